'use strict';

// Tree uploads of SFtp and Scp against OpenSSH, and of Ftp2 against vsftpd (its plans too), over local trees that
// cannot be read whole: each fails and names what it could not read. Root reads every folder, so the clients run
// in a process that lacks the capabilities that let it.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { moduleEnv, root, runText, tempFolder } = require('../support');
const { keyPath, startSshd, user } = require('../support/sshd');
const { startVsftpd } = require('./ftp/peers');

const openssh = startSshd({ Subsystem: 'sftp /usr/lib/openssh/sftp-server' });

/** Runs `upload(quorvan, argument)` in a fresh Node that root's rights to read anything do not reach. */
function uploadApart(upload, argument) {
  const source = `console.log(JSON.stringify((${upload})(require(${JSON.stringify(root)}), ${JSON.stringify(argument)})))`;
  const node = [process.execPath, '-e', source];
  const [command, ...args] =
    process.getuid() === 0 ? ['setpriv', '--bounding-set=-dac_override,-dac_read_search', ...node] : node;
  return JSON.parse(runText(command, args, { env: moduleEnv() }));
}

// Each returns { ok, log } for an upload of the tree `local` into the remote folder `remote`.
function sftpUpload(quorvan, { port, user, key, local, remote }) {
  const sftp = new quorvan.SFtp();
  const sshKey = new quorvan.SshKey();
  sshKey.FromOpenSshPrivateKey(require('node:fs').readFileSync(key, 'utf8'));
  if (!sftp.Connect('127.0.0.1', port) || !sftp.AuthenticatePk(user, sshKey) || !sftp.InitializeSftp())
    return { ok: null, log: sftp.LastErrorText };
  return { ok: sftp.SyncTreeUpload(local, remote, 0, true), log: sftp.LastErrorText };
}

function scpUpload(quorvan, { port, user, key, local, remote }) {
  const ssh = new quorvan.Ssh();
  const sshKey = new quorvan.SshKey();
  sshKey.FromOpenSshPrivateKey(require('node:fs').readFileSync(key, 'utf8'));
  if (!ssh.Connect('127.0.0.1', port) || !ssh.AuthenticatePk(user, sshKey)) return { ok: null, log: ssh.LastErrorText };
  const scp = new quorvan.Scp();
  scp.UseSsh(ssh);
  return { ok: scp.SyncTreeUpload(local, remote, 0, true), log: scp.LastErrorText };
}

function ftpUpload(quorvan, { port, local }) {
  const ftp = Object.assign(new quorvan.Ftp2(), { Hostname: '127.0.0.1', Port: port, ReadTimeout: 10, AutoFix: false });
  if (!ftp.Connect() || !ftp.ChangeRemoteDir('work')) return { ok: null, log: ftp.LastErrorText };
  return { ok: ftp.PutTree(local), log: ftp.LastErrorText };
}

function ftpPlan(quorvan, { port, local }) {
  const ftp = Object.assign(new quorvan.Ftp2(), { Hostname: '127.0.0.1', Port: port, ReadTimeout: 10, AutoFix: false });
  if (!ftp.Connect() || !ftp.ChangeRemoteDir('work')) return { ok: null, log: ftp.LastErrorText };
  return { ok: ftp.CreatePlan(local) !== null, log: ftp.LastErrorText };
}

const clients = {
  'SFtp.SyncTreeUpload': async () => {
    const { port } = await openssh;
    const remote = tempFolder().path();
    return { remote, run: (local) => uploadApart(sftpUpload, { port, user, key: keyPath('user', 'ed25519'), local, remote }) };
  },
  'Scp.SyncTreeUpload': async () => {
    const { port } = await openssh;
    const remote = tempFolder().path();
    return { remote, run: (local) => uploadApart(scpUpload, { port, user, key: keyPath('user', 'ed25519'), local, remote }) };
  },
  'Ftp2.PutTree': async () => {
    const server = await startVsftpd();
    const remote = path.join(server.root, 'work');
    fs.mkdirSync(remote);
    return { remote, run: (local) => uploadApart(ftpUpload, { port: server.port, local }) };
  },
  // Sends nothing, but its plan would fail at such a file.
  'Ftp2.CreatePlan': async () => {
    const server = await startVsftpd();
    fs.mkdirSync(path.join(server.root, 'work'));
    return { run: (local) => uploadApart(ftpPlan, { port: server.port, local }) };
  },
};

// What each tree holds besides a.txt and z/zz.txt, and the path that the failure names.
const unreadable = [
  {
    what: 'a folder that cannot be listed',
    culprit: 'locked',
    make(local) {
      fs.mkdirSync(path.join(local, 'locked'));
      fs.writeFileSync(path.join(local, 'locked', 'lost.txt'), 'never sent');
      fs.chmodSync(path.join(local, 'locked'), 0);
    },
  },
  { what: 'a link that leads nowhere', culprit: 'gone.txt', make: (local) => fs.symlinkSync('/nowhere/at/all', path.join(local, 'gone.txt')) },
  {
    what: 'a link that leads round in a circle',
    culprit: 'l1',
    make(local) {
      fs.symlinkSync('l2', path.join(local, 'l1'));
      fs.symlinkSync('l1', path.join(local, 'l2'));
    },
  },
  { what: 'a link to itself', culprit: 'self', make: (local) => fs.symlinkSync('self', path.join(local, 'self')) },
  {
    what: 'a file of mode 000',
    culprit: 'z/shut.txt',
    make(local) {
      fs.writeFileSync(path.join(local, 'z', 'shut.txt'), 'never sent');
      fs.chmodSync(path.join(local, 'z', 'shut.txt'), 0);
    },
  },
];

function treeWith(make) {
  const local = tempFolder().path('tree');
  fs.mkdirSync(path.join(local, 'z'), { recursive: true });
  fs.writeFileSync(path.join(local, 'a.txt'), 'A');
  fs.writeFileSync(path.join(local, 'z', 'zz.txt'), 'Z');
  make(local);
  return local;
}

/** "name=content" for each file below `folder`. */
function filesOf(folder, prefix = '') {
  return fs.readdirSync(path.join(folder, prefix), { withFileTypes: true }).flatMap((entry) => {
    const name = path.join(prefix, entry.name);
    if (entry.isDirectory()) return filesOf(folder, name);
    return [`${name}=${fs.readFileSync(path.join(folder, name), 'utf8')}`];
  }).sort();
}

for (const [client, connect] of Object.entries(clients)) {
  test(`${client} fails on what it cannot read, and names it`, async () => {
    const { run } = await connect();
    for (const { what, culprit, make } of unreadable) {
      const local = treeWith(make);
      const { ok, log } = run(local);
      assert.equal(ok, false, `${what}\n${log}`);
      assert.ok(log.includes(path.join(local, culprit)), `${what}: the log does not name ${culprit}\n${log}`);
    }
  });

  if (client === 'Ftp2.CreatePlan') continue;

  // A pipe is no file: there is nothing to send, and opening it would wait for a writer. The writer here lets
  // an upload that opens it go on, so that it shows as a remote file rather than as a wait.
  test(`${client} passes over a pipe and sends the rest`, async () => {
    const { remote, run } = await connect();
    const local = treeWith(() => {});
    runText('mkfifo', [path.join(local, 'pipe')]);
    const writer = spawn('sh', ['-c', 'printf sent > "$0"', path.join(local, 'pipe')], { stdio: 'ignore' });
    try {
      const { ok, log } = run(local);
      assert.equal(ok, true, log);
      assert.ok(log.includes(path.join(local, 'pipe')), log);
      assert.deepEqual(filesOf(remote), ['a.txt=A', 'z/zz.txt=Z']);
    } finally {
      writer.kill();
    }
  });
}
