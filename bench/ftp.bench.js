'use strict';

// FTP against curl on vsftpd: a large file each way, plain and with TLS, and a tree of small files; and the
// parse of a long listing. Our client connects and logs in before the rounds; curl does in each of its runs,
// and what a run that moves one empty file takes is its start-up, which is subtracted.
const fs = require('node:fs');
const path = require('node:path');
const { commandPeer, compare, pythonPeer, report, timed } = require('./harness');
const { patternBytes, run, succeeds, tempFolder } = require('../tests/support');
const { clientFor, startPyftpd, startScripted, startVsftpd } = require('../tests/transfer/ftp/peers');

const size = 256 * 1024 * 1024;
const treeDirs = 20;
const filesPerDir = 100;
const listingLines = 100_000;

const same = (a, b) => {
  if (a !== b) throw new Error(`${a} != ${b}`);
};

async function transfers(tls, floors) {
  const server = await startVsftpd({ tls });
  const folder = tempFolder();
  const source = folder.write('source.bin', patternBytes(size, 5));
  fs.copyFileSync(source, path.join(server.root, 'big.bin'));
  const empty = folder.write('empty.bin', '');
  fs.copyFileSync(empty, path.join(server.root, 'empty.bin'));
  const ftp = clientFor(server, tls ? { AuthTls: true } : {});
  succeeds(ftp, ftp.Connect());
  const url = `ftp://127.0.0.1:${server.port}`;
  const curlTls = tls ? ['--ssl-reqd', '-k'] : [];
  const label = tls ? 'TLS' : 'plain';
  const curlGet = (name) => () => (run('curl', ['-s', ...curlTls, `${url}/${name}`, '-o', folder.path('curl.bin')]), fs.statSync(folder.path('curl.bin')).size);
  const curlPut = (from) => () => (run('curl', ['-s', ...curlTls, '-T', from, `${url}/curl-up.bin`]), fs.statSync(path.join(server.root, 'curl-up.bin')).size);

  await compare(`FTP download 256 MB, ${label}`, {
    ours: () => (succeeds(ftp, ftp.GetFile('big.bin', folder.path('ours.bin'))), fs.statSync(folder.path('ours.bin')).size),
    peer: (await commandPeer(curlGet('empty.bin'))).time(curlGet('big.bin')),
    peerName: 'curl',
    floor: floors.down,
    bytes: size,
    rounds: 3,
    check: same,
  });
  await compare(`FTP upload 256 MB, ${label}`, {
    ours: () => (succeeds(ftp, ftp.PutFile(source, 'ours-up.bin')), fs.statSync(path.join(server.root, 'ours-up.bin')).size),
    peer: (await commandPeer(curlPut(empty))).time(curlPut(source)),
    peerName: 'curl',
    floor: floors.up,
    bytes: size,
    rounds: 3,
    check: same,
  });
  ftp.Disconnect();
  await server.stop();
}

async function tree() {
  const server = await startVsftpd();
  const folder = tempFolder();
  const local = folder.path('tree');
  const config = [];
  for (let d = 0; d < treeDirs; d++) {
    fs.mkdirSync(path.join(local, `d${d}`), { recursive: true });
    for (let f = 0; f < filesPerDir; f++) {
      const file = path.join(local, `d${d}`, `f${f}.txt`);
      fs.writeFileSync(file, `small file ${d}/${f}\n`);
      config.push(`upload-file = "${file}"`, `url = "ftp://127.0.0.1:${server.port}/curl/d${d}/f${f}.txt"`);
    }
  }
  const configPath = folder.write('curl.conf', `${config.join('\n')}\n`);
  const onePath = folder.write('one.conf', `${config.slice(0, 2).join('\n').replace('/curl/', '/one/')}\n`);
  const ftp = clientFor(server);
  succeeds(ftp, ftp.Connect());
  fs.mkdirSync(path.join(server.root, 'ours'));
  succeeds(ftp, ftp.ChangeRemoteDir('ours'));
  const count = (root) => fs.readdirSync(root, { recursive: true }).length;
  const curlConfig = (file, root) => () => (run('curl', ['-s', '--ftp-create-dirs', '-K', file]), count(path.join(server.root, root)));
  await compare(`FTP tree of ${treeDirs * filesPerDir} small files up`, {
    ours: () => (succeeds(ftp, ftp.PutTree(local)), count(path.join(server.root, 'ours'))),
    peer: (await commandPeer(curlConfig(onePath, 'one'))).time(curlConfig(configPath, 'curl')),
    peerName: 'curl',
    floor: 1.2,
    rounds: 3,
    check: same,
  });
  ftp.Disconnect();
  await server.stop();
}

// DeleteTree of 20 folders of 10 folders each, a file in every one, at pyftpdlib, which lists by MLSD; the peer
// is Python's ftplib walking the same tree by MLSD.
async function deleteTree() {
  const server = await startPyftpd();
  const top = path.join(server.root, 'gone');
  const prepare = () => {
    for (let d = 0; d < 20; d++)
      for (let s = 0; s < 10; s++) {
        fs.mkdirSync(path.join(top, `d${d}`, `s${s}`), { recursive: true });
        fs.writeFileSync(path.join(top, `d${d}`, `s${s}`, 'f.txt'), 'x');
      }
  };
  const ftp = clientFor(server, { Username: 'tester', Password: 'secret' });
  succeeds(ftp, ftp.Connect());
  const python = await pythonPeer(
    `import ftplib\nftp = ftplib.FTP()\nftp.connect('127.0.0.1', ${server.port})\nftp.login('tester', 'secret')
def gone(folder):
    for name, facts in list(ftp.mlsd(folder)):
        if facts['type'] == 'dir':
            gone(folder + '/' + name)
            ftp.rmd(folder + '/' + name)
        elif facts['type'] == 'file':
            ftp.delete(folder + '/' + name)`,
    "gone('/gone')\nresult = 0",
  );
  await compare('FTP DeleteTree of 220 folders, MLSD', {
    prepare,
    ours: () => (succeeds(ftp, ftp.ChangeRemoteDir('/gone')), succeeds(ftp, ftp.DeleteTree()), fs.readdirSync(top).length),
    peer: async () => {
      const outcome = await python.run();
      same(fs.readdirSync(top).length, 0);
      return outcome;
    },
    peerName: "Python's ftplib",
    floor: 0.7,
    rounds: 3,
    check: same,
  });
  await python.close();
  ftp.Disconnect();
  await server.stop();
}

async function listing() {
  const lines = [];
  for (let i = 0; i < listingLines; i++) lines.push(`-rw-r--r--   1 owner group ${i * 7} Jan 15 10:30 file-${i}.txt`);
  const server = await startScripted({ replies: {}, data: { LIST: `${lines.join('\r\n')}\r\n` } });
  const ftp = clientFor(server, { AutoFeat: false });
  succeeds(ftp, ftp.Connect());
  const times = [];
  for (let round = 0; round < 3; round++) {
    ftp.ClearDirCache();
    const { result, seconds } = await timed(() => ftp.GetDirCount());
    same(result, listingLines);
    times.push(seconds);
  }
  times.sort((a, b) => a - b);
  report(`FTP listing of ${listingLines} Unix lines, fetched and parsed`, `${(times[1] * 1e3).toFixed(0)} ms`);
  await server.stop();
}

module.exports = async () => {
  await transfers(false, { down: 1.8, up: 1.0 });
  await transfers(true, { down: 1.2, up: 0.87 });
  await tree();
  await deleteTree();
  await listing();
};
