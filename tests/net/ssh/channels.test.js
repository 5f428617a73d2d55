'use strict';

const assert = require('node:assert/strict');
const test = require('node:test');
const { quorvan, closedPort, fails, patternBytes, runTask, succeeds, until } = require('../../support');
const { echoThrough, startSshd } = require('../../support/sshd');

const sshd = startSshd({ AcceptEnv: 'GREETING', Subsystem: 'echo /bin/cat', X11Forwarding: 'yes' });

test('closed channels keep their own output and status until it is taken', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  const channels = [1, 2, 3].map((n) => ssh.QuickCmdSend(`echo out${n}; echo err${n} >&2; exit ${n}`));
  assert.deepEqual(new Set(channels.map(() => succeeds(ssh, ssh.QuickCmdCheck(60_000)))), new Set(channels));
  // Once every command has been taken, there is none left to check.
  assert.deepEqual([ssh.QuickCmdCheck(0), ssh.LastMethodSuccess], [-2, false]);
  assert.equal(ssh.NumOpenChannels, 0);
  ssh.Disconnect();

  channels.forEach((channel, index) => {
    assert.equal(ssh.GetChannelExitStatus(channel), index + 1);
    assert.equal(ssh.GetReceivedText(channel, 'utf-8'), `out${index + 1}\n`);
    assert.equal(ssh.GetReceivedStderrText(channel, 'utf-8'), `err${index + 1}\n`);
    assert.equal(ssh.GetReceivedNumBytes(channel), -1);
  });
});

test('a channel that does not open gives -1 with LastMethodSuccess false, in its task too', async () => {
  const ssh = (await sshd).connect();
  const unconnected = new quorvan.Ssh();
  const rows = [
    [ssh, 'OpenDirectTcpIpChannel', ['127.0.0.1', await closedPort()], 'the server cannot connect'],
    [ssh, 'OpenCustomChannel', ['no-such-type@example.com'], 'the server knows no such type'],
    [unconnected, 'OpenSessionChannel', [], 'no connection'],
    [unconnected, 'QuickCmdSend', ['true'], 'no connection'],
    [unconnected, 'QuickShell', [], 'no connection'],
  ];
  for (const [object, name, args, why] of rows) {
    assert.equal(object[name](...args), -1, `${name}, ${why}`);
    assert.equal(object.LastMethodSuccess, false, `${name}, ${why}`);
    const task = object[`${name}Async`](...args);
    await runTask(task);
    assert.deepEqual([task.GetResultInt(), task.TaskSuccess], [-1, false], `${name}Async, ${why}`);
  }
  assert.ok(succeeds(ssh, ssh.OpenSessionChannel()) >= 0);
});

test('many megabytes both ways, while another channel closes', async () => {
  const ssh = (await sshd).connect({ MaxPacketSize: 1_000_000 });
  const other = ssh.QuickCmdSend('echo done');
  const bytes = patternBytes(20_000_000);
  assert.ok(echoThrough(ssh, bytes).equals(bytes));
  succeeds(ssh, ssh.ChannelReceiveToClose(other));
  assert.equal(ssh.GetReceivedDataN(other, 2).toString(), 'do');
});

test('matching', async () => {
  const ssh = (await sshd).connect();
  const channel = ssh.QuickCmdSend('printf "one TWO \\033[31mthree\\033[0m"');
  succeeds(ssh, ssh.ChannelReceiveToClose(channel));

  const cases = [['two', false, true], ['two', true, false], ['o*T*three', true, true], ['three*one', false, false]];
  for (const [pattern, caseSensitive, found] of cases) {
    assert.equal(ssh.ChannelReceiveUntilMatch(channel, pattern, 'utf-8', caseSensitive), found, pattern);
  }
  const patterns = new quorvan.StringArray();
  for (const pattern of ['four', 'TWO']) patterns.Append(pattern);
  succeeds(ssh, ssh.ChannelReceiveUntilMatchN(channel, patterns, 'utf-8', true));

  assert.equal(ssh.GetReceivedTextS(channel, 'TWO', 'utf-8'), 'one TWO');
  assert.equal(ssh.PeekReceivedText(channel, 'utf-8'), ' three');
});

test('a terminal', async () => {
  const ssh = (await sshd).connect({ CaretControl: true });
  const channel = ssh.OpenSessionChannel();
  assert.deepEqual([ssh.SetTtyMode('ERASE', 1), ssh.LastMethodSuccess], [false, false]);
  assert.equal(succeeds(ssh, ssh.SetTtyMode(' echo ', 0)), true);
  succeeds(ssh, ssh.SendReqPty(channel, 'vt100', 80, 24, 0, 0));
  succeeds(ssh, ssh.SendReqSetEnv(channel, 'GREETING', 'hi'));
  fails(ssh, ssh.SendReqSetEnv(channel, 'OTHER', 'x'), 'Received FAILURE response to env request.');
  succeeds(ssh, ssh.SendReqExec(channel, 'read line; echo $TERM $GREETING $line $(stty size)'));
  succeeds(ssh, ssh.SendReqWindowChange(channel, 100, 40, 0, 0));
  succeeds(ssh, ssh.ChannelSendString(channel, 'a^b^M', 'utf-8'));
  succeeds(ssh, ssh.ChannelReceiveToClose(channel));
  assert.equal(ssh.GetReceivedText(channel, 'utf-8'), 'vt100 hi a^b 40 100\r\n');

  const shell = ssh.QuickShell();
  succeeds(ssh, ssh.ChannelSendString(shell, 'echo $((6 * 7))x; exit\n', 'utf-8'));
  succeeds(ssh, ssh.ChannelReceiveUntilMatch(shell, '42x', 'utf-8', true));
  succeeds(ssh, ssh.ChannelReceiveToClose(shell));
});

test('polls, time-outs and aborts leave the connection usable', async () => {
  const ssh = (await sshd).connect();
  const channel = ssh.OpenSessionChannel();
  succeeds(ssh, ssh.SendReqSubsystem(channel, 'echo'));
  assert.deepEqual([ssh.GetChannelNumber(0), ssh.GetChannelType(0), ssh.GetChannelNumber(1)], [channel, 'session', -1]);
  // A time-out is an answer; a read that cannot be made is a failure.
  assert.deepEqual([ssh.ChannelPoll(channel, 10), ssh.LastMethodSuccess], [-2, true]);
  assert.deepEqual([ssh.ChannelRead(channel + 1), ssh.LastMethodSuccess], [-1, false]);
  assert.deepEqual([ssh.WaitForChannelMessage(0), ssh.LastMethodSuccess], [-1, true]);

  for (const abortCheck of [() => true, () => void (ssh.AbortCurrent = true)]) {
    Object.assign(ssh, { HeartbeatMs: 1, AbortCheck: abortCheck });
    fails(ssh, ssh.ChannelRead(channel), 'Aborted');
    assert.equal(ssh.AbortCurrent, false, 'the abort was taken');
    assert.equal(ssh.IsConnected, true);
  }
  ssh.HeartbeatMs = 0;

  succeeds(ssh, ssh.ChannelSendString(channel, 'abc', 'utf-8'));
  assert.equal(succeeds(ssh, ssh.WaitForChannelMessage(60_000)), channel);
  assert.equal(succeeds(ssh, ssh.ChannelRead(channel)), 3);
  assert.equal(succeeds(ssh, ssh.ChannelReadAndPoll(channel, 10)), 3);
  assert.equal((await runTask(ssh.QuickCommandAsync('echo ok', 'utf-8'))).GetResultString(), 'ok\n');
});

test('a refused channel tells why', async () => {
  const ssh = (await sshd).connect();
  fails(ssh, ssh.OpenDirectTcpIpChannel('127.0.0.1', await closedPort()), 'the connect failed');
  assert.equal(ssh.ChannelOpenFailCode, 2);
  assert.ok(ssh.OpenCustomChannel('session') >= 0);
  assert.equal(ssh.ChannelOpenFailReason, '');
});

test('a signal goes by its bare name', async () => {
  const server = await sshd;
  const ssh = server.connect();
  const channel = ssh.QuickCmdSend('exec sleep 100');
  succeeds(ssh, ssh.SendReqSignal(channel, 'SIGTERM'));

  if (process.getuid() === 0) {
    // sshd reads the request, and then refuses to signal a session of root.
    await until(() => server.output().includes('session signalling requires privilege separation'));
    assert.doesNotMatch(server.output(), /unsupported signal/);
  } else {
    succeeds(ssh, ssh.ChannelReceiveToClose(channel));
    assert.equal(ssh.ChannelReceivedExitStatus(channel), false);
  }
});

test("the server's keep-alives are answered while a command is quiet", async () => {
  // This one asks whether the client is alive after each second without a word, and gives up after three
  // questions in a row go unanswered: a client that never answers is cut off long before the command ends,
  // and one that answers late on a busy machine is not.
  const server = await startSshd({ ClientAliveInterval: 1, ClientAliveCountMax: 3 });
  const ssh = server.connect({ KeepSessionLog: true });
  assert.equal(ssh.QuickCommand('sleep 8; echo awake', 'utf-8'), 'awake\n');
  assert.match(ssh.SessionLog, /TRAN< CHANNEL_REQUEST: channel=\d+\r\nTRAN> IGNORE\r\nTRAN> CHANNEL_FAILURE/);
});

test('an X11 connection that the server forwards is refused', async () => {
  const ssh = (await sshd).connect({ KeepSessionLog: true });
  const channel = ssh.OpenSessionChannel();
  succeeds(ssh, ssh.SendReqX11Forwarding(channel, false, 'MIT-MAGIC-COOKIE-1', '00112233445566778899aabbccddeeff', 0));
  const display = 'd=${DISPLAY#*:}; d=${d%.*}';
  succeeds(ssh, ssh.SendReqExec(channel, `bash -c '${display}; exec 3<>/dev/tcp/127.0.0.1/$((6000 + d)); cat <&3; echo closed'`));
  succeeds(ssh, ssh.ChannelReceiveToClose(channel));
  assert.match(ssh.GetReceivedText(channel, 'utf-8'), /closed\n$/);
  assert.match(ssh.SessionLog, /TRAN< CHANNEL_OPEN\r\nTRAN> CHANNEL_OPEN_FAILURE: x11/);
});
