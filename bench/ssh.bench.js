'use strict';

const { once } = require('node:events');
const net = require('node:net');
const { commandPeer, compare, pythonPeer, selfTimed } = require('./harness');

// Our side connects and logs in for each round, outside its time; ssh does in each run, and what a run that
// moves no data takes is its start-up, which is subtracted.
const { quorvan, patternBytes, runText, startNodePeer, startPeer, succeeds, tempFolder } = require('../tests/support');
const { keyPath, logIn, startSshd, user } = require('../tests/support/sshd');

const size = 256 * 1024 * 1024;
const roundTrips = 2000;

function clientOptions(port) {
  const options = ['StrictHostKeyChecking=no', 'UserKnownHostsFile=/dev/null', 'KexAlgorithms=curve25519-sha256'];
  return ['-q', '-F', '/dev/null', '-i', keyPath('user', 'ed25519'), '-l', user, '-p', port, ...options.map((option) => `-o${option}`)];
}

// Times `work(ssh)` on a fresh logged-in connection, without the login.
function afterLogin(ssh, work) {
  const start = process.hrtime.bigint();
  const result = work(ssh);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  ssh.Disconnect();
  return selfTimed(result, seconds);
}

function upload(ssh, bytes) {
  const channel = ssh.QuickCmdSend('cat | wc -c');
  succeeds(ssh, ssh.ChannelSendData(channel, bytes) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
  return Number(ssh.GetReceivedText(channel, 'utf-8'));
}

function download(ssh, path) {
  const channel = ssh.QuickCmdSend(`cat ${path}`);
  let count = 0;
  while (ssh.ChannelReadAndPoll2(channel, 1000, 256 * 1024) > 0) count += ssh.GetReceivedData(channel).length;
  return count;
}

async function echoAll(port, bytes) {
  let count = 0;
  for await (const chunk of net.connect({ port, host: '127.0.0.1', allowHalfOpen: true }).end(bytes)) count += chunk.length;
  return count;
}

async function pingPong(port) {
  const socket = net.connect({ port, host: '127.0.0.1', noDelay: true });
  for (let trip = 0; trip < roundTrips; trip++) {
    socket.write('ping');
    await once(socket, 'data');
  }
  socket.destroy();
}

module.exports = async () => {
  const server = await startSshd();
  const bytes = patternBytes(size);
  const path = tempFolder().write('data', bytes);
  const bulk = { peerName: 'ssh', bytes: size, rounds: 3 };
  const floors = {
    'chacha20-poly1305@openssh.com': { upload: 0.83, 8192: 0.47, 32768: 0.96 },
    'aes128-ctr': { upload: 0.79, 8192: 0.47, 32768: 1.0 },
  };

  for (const ForceCipher of ['chacha20-poly1305@openssh.com', 'aes128-ctr']) {
    const command = `ssh ${clientOptions(server.port).join(' ')} -c ${ForceCipher} -m hmac-sha1 127.0.0.1`;
    const name = ForceCipher.split('@')[0];
    const ssh = (shell) => () => Number(runText('sh', ['-c', shell]));
    const peer = await commandPeer(ssh(`${command} 'cat | wc -c' < /dev/null`));
    await compare(`upload, ${name}`, {
      ...bulk,
      floor: floors[ForceCipher].upload,
      ours: () => afterLogin(server.connect({ ForceCipher }), (ssh) => upload(ssh, bytes)),
      peer: peer.time(ssh(`${command} 'cat | wc -c' < ${path}`)),
    });

    // The first is our default, and the second what ssh announces, with the same window of 2 MiB. sshd sends
    // one packet per turn of its loop while it reads 32 KiB a turn from cat, so with the smaller packets it
    // takes four times the turns, and its buffer fills up to the window, which it then keeps moving and
    // growing. It is sshd that is busy then, not this side: with aes128-ctr, sshd spent 1.46 s of processor time
    // on 256 MB in packets of 8192 and 0.67 s in packets of 32768, while this side spent 0.66 s and 0.42 s.
    for (const MaxPacketSize of [8192, 32768]) {
      await compare(`download, ${name}, packets of ${MaxPacketSize}`, {
        ...bulk,
        floor: floors[ForceCipher][MaxPacketSize],
        ours: () => afterLogin(server.connect({ ForceCipher, MaxPacketSize }), (ssh) => download(ssh, path)),
        peer: peer.time(ssh(`${command} cat ${path} | wc -c`)),
      });
    }
  }

  const echo = await startNodePeer(() =>
    require('net').createServer({ allowHalfOpen: true, noDelay: true }, (socket) => socket.on('error', () => {}).pipe(socket)),
  );
  const tunnel = logIn(new quorvan.SshTunnel(), server.port, { ListenBindIpAddress: '127.0.0.1', DestHostname: '127.0.0.1', DestPort: echo.port });
  succeeds(tunnel, tunnel.BeginAccepting(0));
  const forwarder = await startPeer('ssh', (port) => [...clientOptions(server.port), '-N', '-L', `127.0.0.1:${port}:127.0.0.1:${echo.port}`, '127.0.0.1']);

  const half = bytes.subarray(size / 2);
  await compare('tunnel, both ways at once', {
    ...bulk,
    peerName: 'ssh -L',
    floor: 0.9,
    ours: () => echoAll(tunnel.ListenPort, half),
    peer: () => echoAll(forwarder.port, half),
  });
  await compare(`tunnel, ${roundTrips} round trips`, {
    peerName: 'ssh -L',
    floor: 0.8,
    ours: () => pingPong(tunnel.ListenPort),
    peer: () => pingPong(forwarder.port),
  });

  // A pattern wait over output that has all come, so that the search alone is timed: 4 MiB of one letter
  // before a pattern of 63 of it and another, where a try at each place reads far into the pattern.
  const outputPath = tempFolder().write('output', Buffer.from(`${'a'.repeat(4 * 1024 * 1024)}${'A'.repeat(63)}B`));
  const pattern = `${'a'.repeat(63)}b`;
  const waiter = server.connect();
  const waitOver = (caseSensitive) => {
    const channel = succeeds(waiter, waiter.QuickCmdSend(`cat ${outputPath}`));
    succeeds(waiter, waiter.ChannelReceiveToClose(channel));
    const start = process.hrtime.bigint();
    const found = waiter.ChannelReceiveUntilMatch(channel, caseSensitive ? pattern.toUpperCase() : pattern, 'utf-8', caseSensitive);
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    waiter.GetReceivedData(channel);
    waiter.ChannelRelease(channel);
    return selfTimed(found, seconds);
  };
  await compare('wait ignoring case, 4 MiB', {
    peerName: 'case-sensitive wait',
    ours: () => waitOver(false),
    peer: () => waitOver(true),
  });
  const python = await pythonPeer(
    `import re\ntext = open(${JSON.stringify(outputPath)}, 'rb').read()\nwanted = re.compile(re.escape(${JSON.stringify(pattern)}.encode()), re.I)`,
    'result = wanted.search(text) is not None',
  );
  await compare('wait ignoring case, 4 MiB', {
    peerName: "Python's re, IGNORECASE",
    ours: () => waitOver(false),
    peer: () => python.run(),
  });
  await python.close();

  // A wait that starts before the output comes and looks again as each packet comes: `match` behind a long run
  // of characters in `charset`, against Python's decode of the whole file and a find in its text.
  const waitRow = async (name, file, match, charset, codec) => {
    const wait = () => {
      const channel = succeeds(waiter, waiter.QuickCmdSend(`cat ${file}`));
      const start = process.hrtime.bigint();
      succeeds(waiter, waiter.ChannelReceiveUntilMatch(channel, match, charset, true));
      const seconds = Number(process.hrtime.bigint() - start) / 1e9;
      succeeds(waiter, waiter.ChannelReceiveToClose(channel));
      const text = waiter.GetReceivedTextS(channel, match, charset);
      waiter.ChannelRelease(channel);
      return selfTimed(text.length, seconds);
    };
    const decoder = await pythonPeer(
      '',
      `text = open(data, 'rb').read().decode('${codec}')\nresult = len(text[:text.index(${JSON.stringify(match)}) + ${match.length}])`,
    );
    await compare(name, {
      peerName: "Python's decode and find",
      ours: wait,
      peer: () => decoder.run(file),
      floor: 0.12,
      bytes: 2e6,
      rounds: 3,
    });
    await decoder.close();
  };
  // "\\" behind "ソ" (83 5C) in shift_jis, whose second byte is that of "\\".
  const sjisPath = tempFolder().write('sjis', Buffer.concat([Buffer.from('835c'.repeat(1e6), 'hex'), Buffer.from('\\')]));
  await waitRow('wait for "\\" behind 1,000,000 "ソ", shift_jis', sjisPath, '\\', 'shift_jis', 'shift_jis');
  // "AB" behind pairs that each hold "AB" (41 42) in iso-2022-jp: the wait decodes on from where its last look
  // stopped.
  const jisPath = tempFolder().write('jis', Buffer.concat([Buffer.from('1b2442' + '4142'.repeat(1e6) + '1b2842', 'hex'), Buffer.from('AB')]));
  await waitRow('wait for "AB" behind 1,000,000 pairs, iso-2022-jp', jisPath, 'AB', 'iso-2022-jp', 'iso2022_jp');
};
