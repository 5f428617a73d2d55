'use strict';

const fs = require('node:fs');
const { commandPeer, compare, pythonPeer, report } = require('./harness');

// Our clients connect and log in before the rounds. OpenSSH's sftp and scp do in each run: what a run that moves
// nothing (sftp) or an empty file (scp) takes is their start-up, and is subtracted.
const { quorvan, patternBytes, run, succeeds, tempFolder } = require('../tests/support');
const { keyPath, logIn, sshKey, startSshd, user } = require('../tests/support/sshd');

const size = 256 * 1024 * 1024;
const largeSize = 1024 * 1024 * 1024;
const treeFiles = 2000;

function clientOptions(port) {
  const options = ['StrictHostKeyChecking=no', 'UserKnownHostsFile=/dev/null', 'KexAlgorithms=curve25519-sha256'];
  return ['-q', '-F', '/dev/null', '-i', keyPath('user', 'ed25519'), '-P', String(port), ...options.map((o) => `-o${o}`)];
}

/** OpenSSH's sftp in batch mode, running `commands`. */
function sftpClient(port, commands) {
  run('sftp', [...clientOptions(port), '-b', '-', `${user}@127.0.0.1`], { input: commands.join('\n') });
}

/** The class of ssh2-sftp-client, which scripts/bench_peers.sh installs, or null when it is not there. */
function nodeSftpClass() {
  try {
    return require(require.resolve('ssh2-sftp-client', { paths: [`${__dirname}/../build/bench-peers`] }));
  } catch {
    return null;
  }
}

/** OpenSSH's scp with the SCP protocol (-O), not its SFTP one. */
function scpClient(port, args) {
  run('scp', ['-O', ...clientOptions(port), ...args]);
}

module.exports = async () => {
  const server = await startSshd({ Subsystem: 'sftp /usr/lib/openssh/sftp-server' });
  const sftp = new quorvan.SFtp();
  succeeds(sftp, sftp.Connect('127.0.0.1', server.port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());

  const folder = tempFolder();
  const source = folder.write('source', patternBytes(size));
  const sameFile = (a, b) => () => {
    if (fs.statSync(a).size !== fs.statSync(b).size) throw new Error(`${a} and ${b} differ`);
  };
  const empty = folder.write('empty', '');
  const sftpPeer = await commandPeer(() => sftpClient(server.port, []));
  const bulk = { peerName: 'sftp', bytes: size, rounds: 3 };

  await compare('SFTP upload of 256 MB', {
    floor: 0.99,
    ours: () => succeeds(sftp, sftp.UploadFileByName(folder.path('up-ours'), source)),
    peer: sftpPeer.time(() => sftpClient(server.port, [`put ${source} ${folder.path('up-peer')}`])),
    ...bulk,
    check: sameFile(folder.path('up-ours'), folder.path('up-peer')),
  });
  await compare('SFTP download of 256 MB', {
    floor: 0.8,
    ours: () => succeeds(sftp, sftp.DownloadFileByName(source, folder.path('down-ours'))),
    peer: sftpPeer.time(() => sftpClient(server.port, [`get ${source} ${folder.path('down-peer')}`])),
    ...bulk,
    check: sameFile(folder.path('down-ours'), folder.path('down-peer')),
  });

  // At version 6, against gesftpserver: OpenSSH's sftp speaks version 3 to the same server, with the same file.
  const six = await startSshd({ Subsystem: 'sftp /usr/libexec/gesftpserver' });
  const sftp6 = Object.assign(new quorvan.SFtp(), { ForceV3: false });
  succeeds(sftp6, sftp6.Connect('127.0.0.1', six.port));
  succeeds(sftp6, sftp6.AuthenticatePk(user, sshKey()));
  succeeds(sftp6, sftp6.InitializeSftp());
  if (sftp6.ProtocolVersion !== 6) throw new Error(`gesftpserver spoke version ${sftp6.ProtocolVersion}`);
  const sixPeer = await commandPeer(() => sftpClient(six.port, []));
  await compare('SFTP upload of 256 MB at version 6', {
    floor: 0.95,
    ours: () => succeeds(sftp6, sftp6.UploadFileByName(folder.path('six-ours'), source)),
    peer: sixPeer.time(() => sftpClient(six.port, [`put ${source} ${folder.path('six-peer')}`])),
    ...{ ...bulk, peerName: 'sftp (version 3)' },
    check: sameFile(folder.path('six-ours'), folder.path('six-peer')),
  });
  sftp6.Disconnect();

  // ssh2-sftp-client logs in before the rounds too. Each side's file is removed, untimed, before its run: the
  // server's truncation of a gigabyte that the kernel is still writing back would weigh on one side more than on
  // the other. At their defaults, the server decrypts its AES-GCM, which our client does not offer, for less than
  // our ChaCha20-Poly1305, and handles its writes of 32 KiB faster than our 32,000 bytes; the second row gives
  // both sides the same cipher and the same writes.
  const large = folder.write('large', patternBytes(largeSize));
  const NodeSftp = nodeSftpClass();
  const largeRow = async (name, floor, options) => {
    if (!NodeSftp) return report(name, 'skipped: ssh2-sftp-client is not installed (scripts/bench_peers.sh)');
    const peer = new NodeSftp();
    const privateKey = fs.readFileSync(keyPath('user', 'ed25519'));
    await peer.connect({ host: '127.0.0.1', port: server.port, username: user, privateKey, ...options });
    await compare(name, {
      floor,
      ours: () => succeeds(sftp, sftp.UploadFileByName(folder.path('large-ours'), large)),
      peer: () => peer.fastPut(large, folder.path('large-peer')),
      ...{ peerName: 'ssh2-sftp-client', bytes: largeSize, rounds: 3 },
      check: sameFile(folder.path('large-ours'), folder.path('large-peer')),
      prepare: (side) => fs.rmSync(folder.path(`large-${side}`), { force: true }),
    });
    await peer.end();
  };
  await largeRow('SFTP upload of 1 GiB', 0.74, {});
  sftp.UploadChunkSize = 32 * 1024;
  await largeRow('SFTP upload of 1 GiB, same cipher and writes', 1.1, {
    algorithms: { cipher: ['chacha20-poly1305@openssh.com'] },
  });
  sftp.UploadChunkSize = 32_000;
  for (const name of ['large', 'large-ours', 'large-peer']) fs.rmSync(folder.path(name), { force: true });

  const tree = tempFolder();
  for (let i = 0; i < treeFiles; i++) tree.write(`d${i % 20}/f${i}.txt`, patternBytes(100 + (i % 900), i));
  const target = tempFolder();
  let round = 0;
  await compare(`SFTP tree of ${treeFiles} small files`, {
    ours: () => {
      const root = target.path(`ours-${round++}`);
      fs.mkdirSync(root);
      succeeds(sftp, sftp.SyncTreeUpload(tree.path(), root, 0, true));
    },
    peer: sftpPeer.time(() => {
      const root = target.path(`peer-${round++}`);
      sftpClient(server.port, [`put -r ${tree.path()} ${root}`]);
    }),
    ...{ peerName: 'sftp', floor: 0.91, rounds: 3, check: () => {} },
  });

  // Text reads until Eof over bytes that are never text: each read fails with its bytes. Python decodes the same
  // file in the same pieces, each bad byte a U+FFFD; both sides count the bad bytes.
  const invalidText = folder.write('invalid-text', Buffer.alloc(1024 * 1024, 0xff));
  const decoder = await pythonPeer(
    'import codecs',
    `decoder = codecs.getincrementaldecoder('utf-8')('replace')
result = 0
with open(${JSON.stringify(invalidText)}, 'rb') as f:
    while piece := f.read(32768):
        result += decoder.decode(piece).count('\\ufffd')
result += decoder.decode(b'', True).count('\\ufffd')`,
  );
  await compare('SFTP text reads of 1 MiB of invalid UTF-8', {
    ours: () => {
      const handle = sftp.OpenFile(invalidText, 'readOnly', 'openExisting');
      let failed = 0;
      while (!sftp.Eof(handle))
        if (sftp.ReadFileText(handle, 32768, 'utf-8') === null) failed += sftp.LastReadNumBytes(handle);
      succeeds(sftp, sftp.CloseHandle(handle));
      return failed;
    },
    peer: () => decoder.run(),
    ...{ peerName: 'Python errors=replace', bytes: 1024 * 1024, rounds: 3 },
  });
  await decoder.close();
  sftp.Disconnect();

  const scp = new quorvan.Scp();
  succeeds(scp, scp.UseSsh(logIn(new quorvan.Ssh(), server.port, { MaxPacketSize: 32768 })));
  const remote = (name) => `${user}@127.0.0.1:${folder.path(name)}`;
  const scpPeer = await commandPeer(() => scpClient(server.port, [empty, remote('scp-empty')]));
  const scpBulk = { peerName: 'scp -O', bytes: size, rounds: 3 };
  await compare('SCP upload of 256 MB', {
    floor: 1.2,
    ours: () => succeeds(scp, scp.UploadFile(source, folder.path('scp-up-ours'))),
    peer: scpPeer.time(() => scpClient(server.port, [source, remote('scp-up-peer')])),
    ...scpBulk,
    check: sameFile(folder.path('scp-up-ours'), folder.path('scp-up-peer')),
  });
  await compare('SCP download of 256 MB', {
    floor: 0.88,
    ours: () => succeeds(scp, scp.DownloadFile(source, folder.path('scp-down-ours'))),
    peer: scpPeer.time(() => scpClient(server.port, [remote('source'), folder.path('scp-down-peer')])),
    ...scpBulk,
    check: sameFile(folder.path('scp-down-ours'), folder.path('scp-down-peer')),
  });
  await compare(`SCP tree of ${treeFiles} small files`, {
    ours: () => {
      const root = target.path(`scp-ours-${round++}`);
      fs.mkdirSync(root);
      succeeds(scp, scp.SyncTreeUpload(tree.path(), root, 0, true));
    },
    peer: scpPeer.time(() => scpClient(server.port, ['-r', tree.path(), `${user}@127.0.0.1:${target.path(`scp-peer-${round++}`)}`])),
    ...{ peerName: 'scp -O -r', floor: 0.86, rounds: 3, check: () => {} },
  });
};
