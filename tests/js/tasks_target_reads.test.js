'use strict';

// What a task of an object writes on it (what the session learned, the last reply, a setting that a call
// changes for a while) is read and set under the object's lock: a use of such a property while the task runs
// waits for it, and gives what it left. A setting that the task only reads is set under the lock too. Each row runs in a fresh Node, where the thread-sanitizer build
// reports a read or set made beside the task's own write, and the process fails.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { inFreshNode, patternBytes, startPeer, tempFolder } = require('../support');
const { keyPath, startSshd, user } = require('../support/sshd');
const ftpPeers = require('../transfer/ftp/peers');
const { startRestEcho, startWsEcho } = require('../net/rest/peers');

// Starts the task that `setup` makes on its target, and reads `props` (and sets `sets`) until it ends.
const watch = async (quorvan, { setup, props, sets, ...argument }) => {
  const { target, start } = eval(`(${setup})`)(quorvan, argument);
  const task = start(target);
  const ended = new Promise((resolve) => task.Run(resolve));
  const read = () => Object.fromEntries(props.map((name) => [name, target[name]]));
  while (!task.Finished) {
    for (const [name, value] of sets) target[name] = value;
    read();
  }
  const { TaskSuccess } = await ended;
  console.log(JSON.stringify({ done: TaskSuccess, values: read(), log: TaskSuccess ? '' : target.LastErrorText }));
};

function readsBesideTask(setup, argument, props, sets = []) {
  const output = inFreshNode(watch, { setup: String(setup), props, sets, ...argument }, { timeout: 120_000 });
  const { done, values, log } = JSON.parse(output);
  assert.ok(done, log);
  return values;
}

const ftpConnecting = (quorvan, { port }) => ({
  target: Object.assign(new quorvan.Ftp2(), { Hostname: '127.0.0.1', Port: port, Username: 'tester', Password: 'secret' }),
  start: (ftp) => ftp.ConnectAsync(),
});
const ftpUploading = (quorvan, { port, file }) => {
  const ftp = Object.assign(new quorvan.Ftp2(), { Hostname: '127.0.0.1', Port: port, Username: 'tester', Password: 'secret' });
  if (!ftp.Connect()) throw new Error(ftp.LastErrorText);
  return { target: ftp, start: () => ftp.PutFileAsync(file, 'uploaded') };
};
const sftpInitializing = (quorvan, { port, user, key }) => {
  const sftp = new quorvan.SFtp();
  const sshKey = new quorvan.SshKey();
  sshKey.FromOpenSshPrivateKey(require('fs').readFileSync(key, 'utf8'));
  if (!sftp.Connect('127.0.0.1', port) || !sftp.AuthenticatePk(user, sshKey)) throw new Error(sftp.LastErrorText);
  return { target: sftp, start: () => sftp.InitializeSftpAsync() };
};
const restRequesting = (quorvan, { port }) => {
  const rest = new quorvan.Rest();
  if (!rest.Connect('127.0.0.1', port, false, true)) throw new Error(rest.LastErrorText);
  return { target: rest, start: () => rest.FullRequestNoBodyAsync('GET', '/bytes/1000000') };
};
const spiderCrawling = (quorvan, { url }) => {
  const spider = new quorvan.Spider();
  spider.Initialize(url);
  return { target: spider, start: () => spider.CrawlNextAsync() };
};
const webSocketReading = (quorvan, { port }) => {
  const rest = new quorvan.Rest();
  const ws = new quorvan.WebSocket();
  const opened = rest.Connect('127.0.0.1', port, false, false) && ws.UseConnection(rest) && ws.AddClientHeaders() &&
    rest.FullRequestNoBody('GET', '/') !== null && ws.ValidateServerHandshake() && ws.SendFrame('x'.repeat(1 << 20), true);
  if (!opened) throw new Error(ws.LastErrorText + rest.LastErrorText);
  return { target: ws, start: () => ws.ReadFrameAsync() };
};

test('what a task learns of its FTP session, and the settings that it changes for a while, wait for it (pyftpdlib)', async () => {
  const server = await ftpPeers.startPyftpd();
  try {
    const settings = ['AuthSsl', 'AuthTls', 'AutoFeat', 'AutoFix', 'IdleTimeoutMs', 'KeepSessionLog', 'Passive', 'PassiveUseHostAddr', 'Port', 'ProxyMethod', 'ReadTimeout', 'Ssl', 'UseEpsv'];
    const connected = readsBesideTask(ftpConnecting, { port: server.port }, ['ConnectVerified', 'LoginVerified', 'HasModeZ', ...settings], [['IdleTimeoutMs', 60_000]]);
    assert.deepEqual([connected.ConnectVerified, connected.LoginVerified, connected.Port, connected.IdleTimeoutMs], [true, true, server.port, 60_000]);

    const file = tempFolder().write('upload', patternBytes(4 << 20));
    const uploaded = readsBesideTask(ftpUploading, { port: server.port, file }, ['PartialTransfer', 'RestartNext', 'AllocateSize', 'PreferNlst', 'ProgressMonSize64', ...settings], [['RestartNext', false], ['AutoXcrc', false], ['LargeFileMeasures', false], ['AutoGetSizeForProgress', false]]);
    assert.deepEqual([uploaded.PartialTransfer, uploaded.RestartNext], [false, false]);
  } finally {
    await server.stop();
  }
});

test('the protocol version that InitializeSftp learns waits for it, and so does a set of MaxPacketSize (OpenSSH)', async () => {
  const server = await startSshd({ Subsystem: 'sftp /usr/lib/openssh/sftp-server' });
  try {
    const values = readsBesideTask(sftpInitializing, { port: server.port, user, key: keyPath('user', 'ed25519') }, ['ProtocolVersion'], [['MaxPacketSize', 32_768]]);
    assert.equal(values.ProtocolVersion, 3);
  } finally {
    await server.stop();
  }
});

test('the status of a Rest response waits for the task that reads it, and a set of its settings too (node http)', async () => {
  const web = await startRestEcho();
  try {
    assert.deepEqual(readsBesideTask(restRequesting, { port: web.port }, ['ResponseStatusCode'], [['IdleTimeoutMs', 30_000], ['PercentDoneOnSend', false]]), { ResponseStatusCode: 200 });
  } finally {
    await web.stop();
  }
});

test('a set of the settings that a crawl reads waits for it (python3 http.server)', async () => {
  const served = tempFolder();
  // Many links, so that the crawl spends a while on them.
  served.write('page', `<html>${Array.from({ length: 5000 }, (_, i) => `<a href="/next${i}?x=1">next</a>`).join('')}</html>`);
  const web = await startPeer('/usr/bin/python3', (port) => ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', served.path('')]);
  try {
    const values = readsBesideTask(spiderCrawling, { url: `http://127.0.0.1:${web.port}/page` }, ['NumSpidered', 'NumUnspidered'], [['ChopAtQuery', false], ['AvoidHttps', false]]);
    assert.deepEqual(values, { NumSpidered: 1, NumUnspidered: 5000 });
  } finally {
    await web.stop();
  }
});

test('the state of the WebSocket frame read waits for the task that reads it, and a set of its settings too (python3-websockets)', async () => {
  const websocket = await startWsEcho();
  try {
    const frame = readsBesideTask(webSocketReading, { port: websocket.port }, ['FrameOpcodeInt', 'FinalFrame', 'CloseReceived', 'CloseStatusCode', 'NeedSendPong', 'PongConsumed', 'ReadFrameFailReason'], [['PingAutoRespond', true], ['IdleTimeoutMs', 30_000]]);
    assert.deepEqual(frame, { FrameOpcodeInt: 1, FinalFrame: true, CloseReceived: false, CloseStatusCode: 0, NeedSendPong: false, PongConsumed: false, ReadFrameFailReason: 0 });
  } finally {
    await websocket.stop();
  }
});
