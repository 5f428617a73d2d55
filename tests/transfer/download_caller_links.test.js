'use strict';

// The local path that a caller gives a one-file download is the caller's own: a symbolic link there is followed
// as any path of the caller's is. The link stays, and the file it names takes the new content; a link that
// leads nowhere is replaced by the file. Against vsftpd, pyftpdlib, OpenSSH and Python's http.server.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, startPeer, succeeds, tempFolder } = require('../support');
const { sshKey, startSshd, user } = require('../support/sshd');
const ftpPeers = require('./ftp/peers');

const payload = 'PAYLOAD-one-file';

// What stands at the caller's path, and what must stand there and beside it afterwards.
const shapes = [
  { shape: 'nothing', make: () => {}, expect: () => ({ 'a.bin': payload }) },
  { shape: 'a file', make: (dir) => fs.writeFileSync(path.join(dir, 'a.bin'), 'EARLIER'), expect: () => ({ 'a.bin': payload }) },
  {
    shape: 'a link to a file in another folder',
    make: (dir, other) => fs.symlinkSync(path.join(other, 'target'), path.join(dir, 'a.bin')),
    expect: (other) => ({ 'a.bin': `-> ${path.join(other, 'target')}` }),
    target: payload,
  },
  {
    shape: 'a dangling link',
    make: (dir, other) => fs.symlinkSync(path.join(other, 'nowhere'), path.join(dir, 'a.bin')),
    expect: () => ({ 'a.bin': payload }),
  },
];

function entries(dir) {
  const out = {};
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    out[entry.name] = entry.isSymbolicLink() ? `-> ${fs.readlinkSync(full)}` : fs.readFileSync(full, 'latin1');
  }
  return out;
}

function runShapes(member, download) {
  for (const row of shapes) {
    const folder = tempFolder();
    const dir = folder.path('local');
    const other = folder.path('other');
    fs.mkdirSync(dir);
    fs.mkdirSync(other);
    fs.writeFileSync(path.join(other, 'target'), 'EARLIER');
    row.make(dir, other);
    const { result, log } = download(path.join(dir, 'a.bin'));
    const label = `${member}, ${row.shape}\n${log}`;
    assert.equal(result, true, label);
    assert.deepEqual(entries(dir), row.expect(other), label);
    assert.equal(fs.readFileSync(path.join(other, 'target'), 'latin1'), row.target ?? 'EARLIER', label);
  }
}

const ftpServers = [
  ['vsftpd', () => ftpPeers.startVsftpd(), {}],
  ['pyftpdlib', () => ftpPeers.startPyftpd(), { Username: 'tester', Password: 'secret' }],
];
for (const [label, start, login] of ftpServers) {
  test(`Ftp2.GetFile on ${label} follows a link at the caller's path`, async () => {
    const server = await start();
    const remote = path.join(server.root, 'one');
    fs.mkdirSync(remote);
    server.open?.(remote);
    fs.writeFileSync(path.join(remote, 'a.bin'), payload);
    const ftp = ftpPeers.clientFor(server, login);
    succeeds(ftp, ftp.Connect());
    succeeds(ftp, ftp.ChangeRemoteDir('one'));
    runShapes('GetFile', (local) => ({ result: ftp.GetFile('a.bin', local), log: ftp.LastErrorText }));
  });
}

const openssh = startSshd({ Subsystem: 'sftp internal-sftp' });

test("SFtp.DownloadFileByName and Scp.DownloadFile on OpenSSH follow a link at the caller's path", async () => {
  const { port } = await openssh;
  const remote = tempFolder().path('remote');
  fs.mkdirSync(remote);
  fs.writeFileSync(path.join(remote, 'a.bin'), payload);
  const sftp = new quorvan.SFtp();
  succeeds(sftp, sftp.Connect('127.0.0.1', port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  runShapes('SFtp.DownloadFileByName', (local) => ({ result: sftp.DownloadFileByName(path.join(remote, 'a.bin'), local), log: sftp.LastErrorText }));
  const scp = new quorvan.Scp();
  succeeds(scp, scp.UseSsh((await openssh).connect()));
  runShapes('Scp.DownloadFile', (local) => ({ result: scp.DownloadFile(path.join(remote, 'a.bin'), local), log: scp.LastErrorText }));
});

test("Http.Download at Python's http.server follows a link at the caller's path", async () => {
  const site = tempFolder();
  site.write('a.bin', payload);
  const server = await startPeer('python3', (port) => ['-m', 'http.server', '--bind', '127.0.0.1', '--directory', site.path(''), String(port)]);
  try {
    const http = new quorvan.Http();
    runShapes('Http.Download', (local) => ({ result: http.Download(`http://127.0.0.1:${server.port}/a.bin`, local), log: http.LastErrorText }));
  } finally {
    await server.stop();
  }
});
