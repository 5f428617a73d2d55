'use strict';

// What the tree walks make of remote and local names, against vsftpd, proftpd and pure-ftpd (LIST and MLSD) and
// OpenSSH: a name is saved as it stands, never over another; names of blanks are kept; a name that the protocol
// cannot carry, or that cannot be a local name, is passed over and named in the log, the walk goes on and fails.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, fails, succeeds, tempFolder } = require('../support');
const { sshKey, startSshd, user } = require('../support/sshd');
const ftpPeers = require('./ftp/peers');

// Each file holds its own name. "n:x" is not "x", nor is "n:.." a way up; "a\b" is one name; "~" and "~x" name
// no home directory.
const plain = ['x', 'n:x', 'n:..', 'a\\b', ' ', '   ', 'trail ', '  lead', 'sub/x', 'sub/n:x', 'sub/ ', '  /y', '~', '~x', '~d/~'];
// Every byte but '/' and NUL, once each, as in "f\x01".
const everyByte = [];
for (let byte = 1; byte < 256; byte++) if (byte !== 0x2f) everyByte.push(Buffer.from([0x66, byte]));

const asBuffer = (name) => (Buffer.isBuffer(name) ? name : Buffer.from(name));
const text = (name) => asBuffer(name).toString('latin1');

function writeTree(root, names) {
  for (const name of names) {
    const file = Buffer.concat([Buffer.from(`${root}/`), asBuffer(name)]);
    if (!Buffer.isBuffer(name)) fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(file, asBuffer(name));
  }
}

/** The files below `root` as "path=content" in hex, so that every byte of a name shows. */
function treeOf(root, prefix = Buffer.alloc(0)) {
  const folder = prefix.length ? Buffer.concat([Buffer.from(`${root}/`), prefix]) : Buffer.from(root);
  return fs.readdirSync(folder, { withFileTypes: true, encoding: 'buffer' }).flatMap((entry) => {
    const name = prefix.length ? Buffer.concat([prefix, Buffer.from('/'), entry.name]) : entry.name;
    if (entry.isDirectory()) return treeOf(root, name);
    return [`${name.toString('hex')}=${fs.readFileSync(Buffer.concat([Buffer.from(`${root}/`), name])).toString('hex')}`];
  }).sort();
}

const expected = (names) => names.map((name) => `${asBuffer(name).toString('hex')}=${asBuffer(name).toString('hex')}`).sort();

/** How the log names what it passed over: quoted-printable, as "f=0D". */
const quoted = (name) =>
  [...asBuffer(name)].map((b) => (b < 0x21 || b === 0x3d || b > 0x7e ? `=${b.toString(16).toUpperCase().padStart(2, '0')}` : String.fromCharCode(b))).join('');

// What each server will not do of itself: pure-ftpd serves no name with a control character or a backslash,
// and stores a blank of an uploaded name as '_'.
const pureFtpd = { refuses: /[\x01-\x1f\x7f\\]/, alters: /[\x01-\x20\x7f\\]/ };
const ftpServers = [
  { label: 'vsftpd LIST', start: () => ftpPeers.startVsftpd(), mlsd: false },
  { label: 'proftpd MLSD', start: () => ftpPeers.startProftpd(), mlsd: true, skip: ftpPeers.missingProftpd() },
  { label: 'proftpd LIST', start: () => ftpPeers.startProftpd(), mlsd: false, skip: ftpPeers.missingProftpd() },
  { label: 'pure-ftpd MLSD', start: () => ftpPeers.startPureFtpd(), mlsd: true, skip: ftpPeers.missingPureFtpd(), ...pureFtpd },
  { label: 'pure-ftpd LIST', start: () => ftpPeers.startPureFtpd(), mlsd: false, skip: ftpPeers.missingPureFtpd(), ...pureFtpd },
];

/** A logged-in Ftp2 on a fresh server, in its remote directory `work`, which is `remote` on disk. */
async function ftpSession({ start, mlsd }) {
  const server = await start();
  const remote = path.join(server.root, 'work');
  fs.mkdirSync(remote);
  server.open?.(remote);
  const ftp = ftpPeers.clientFor(server, server.username ? { Username: server.username, Password: server.password } : {});
  ftp.AllowMlsd = mlsd;
  succeeds(ftp, ftp.Connect());
  succeeds(ftp, ftp.ChangeRemoteDir('work'));
  return { ftp, remote, server };
}

// A command ends at CR or LF, so no name that holds one can be sent.
const ftpSendable = (name) => !/[\r\n]/.test(text(name));
const unsendable = ['f\r', 'f\n'];

for (const server of ftpServers) {
  const served = (name) => !server.refuses?.test(text(name));
  const kept = (name) => !server.alters?.test(text(name));

  test(`Ftp2 on ${server.label}: DownloadTree and SyncLocalTree save every name as it stands`, { skip: server.skip }, async () => {
    const { ftp, remote } = await ftpSession(server);
    writeTree(remote, plain);
    const start = succeeds(ftp, ftp.GetCurrentRemoteDir());
    const whole = plain.every(served);
    for (const download of [(local) => ftp.DownloadTree(local), (local) => ftp.SyncLocalTree(local, 0)]) {
      const local = tempFolder().path('down');
      assert.equal(download(local), whole, ftp.LastErrorText);
      assert.deepEqual(treeOf(local), expected(plain.filter(served)));
      assert.equal(succeeds(ftp, ftp.GetCurrentRemoteDir()), start);
    }
    // A name of blanks is a name to GetFile too. proftpd takes blanks alone for no name at all.
    const file = tempFolder().path('blanks');
    if (server.label.startsWith('proftpd')) {
      fails(ftp, ftp.GetFile('   ', file), '500');
    } else {
      succeeds(ftp, ftp.GetFile('   ', file));
      assert.equal(fs.readFileSync(file, 'utf8'), '   ');
    }
    assert.doesNotMatch(ftp.LastErrorText, /name is empty/);

    // With names of every byte: one with CR is named in the log and passed over, and the walk fails. One with
    // LF breaks its listing line, and is not seen as itself.
    writeTree(remote, everyByte);
    for (const download of [(local) => ftp.DownloadTree(local), (local) => ftp.SyncLocalTree(local, 0)]) {
      const local = tempFolder().path('every');
      assert.equal(download(local), false, ftp.LastErrorText);
      assert.deepEqual(treeOf(local), expected([...plain, ...everyByte].filter((name) => served(name) && ftpSendable(name))));
      if (served('f\r')) assert.ok(ftp.LastErrorText.includes(quoted('f\r')), ftp.LastErrorText);
    }
  });

  test(`Ftp2 on ${server.label}: PutTree and SyncRemoteTree send every name that a command can carry`, { skip: server.skip }, async () => {
    const { ftp, remote, server: peer } = await ftpSession(server);
    const names = [...plain, ...everyByte].filter((name) => kept(name) || !ftpSendable(name));
    const local = tempFolder().path('up');
    writeTree(local, names);
    for (const [method, upload] of [
      ['PutTree', () => ftp.PutTree(local)],
      ['SyncRemoteTree', () => ftp.SyncRemoteTree(local, 0)],
    ]) {
      fs.mkdirSync(path.join(remote, method));
      peer.open?.(path.join(remote, method));
      succeeds(ftp, ftp.ChangeRemoteDir(method));
      assert.equal(upload(), false, `${method}\n${ftp.LastErrorText}`);
      for (const name of unsendable) assert.ok(ftp.LastErrorText.includes(quoted(name)), `${method}\n${ftp.LastErrorText}`);
      assert.deepEqual(treeOf(path.join(remote, method)), expected(names.filter(ftpSendable)), method);
      succeeds(ftp, ftp.ChangeRemoteDir('..'));
    }
  });
}

for (const server of ftpServers) {
  test(`Ftp2 on ${server.label}: the pattern operations and the plan move names of "~" as they stand, and MGetFiles saves no file over another`, { skip: server.skip }, async () => {
    const { ftp, remote, server: peer } = await ftpSession(server);
    const tilde = ['~', '~x', '~root'];
    // Six remote names that come to three local ones once :"|<>?* are made "_".
    const twins = { n_x: ['n:x', 'n_x'], a_b: ['a?b', 'a*b', 'a_b'], plain: ['plain'] };
    writeTree(remote, [...tilde, ...Object.values(twins).flat()]);
    const down = tempFolder().path('m');
    fs.mkdirSync(down);
    assert.equal(ftp.MGetFiles('*', down), -1, ftp.LastErrorText);
    const log = ftp.LastErrorText;
    assert.match(log, /already saved under this local name/);
    assert.match(log, /Not all files transferred/);
    assert.deepEqual(fs.readdirSync(down).sort(), [...tilde, ...Object.keys(twins)].sort());
    for (const name of tilde) assert.equal(fs.readFileSync(path.join(down, name), 'utf8'), name);
    // Of each group the first downloaded stays, and the log names the others as passed over.
    const passedOver = [...log.matchAll(/local name, so this one is passed over\.\r?\n\s*name: (.*?)\r?\n/g)].map((m) => m[1]);
    assert.equal(passedOver.length, 3, log);
    for (const [local, names] of Object.entries(twins)) {
      const kept = names.filter((name) => !passedOver.includes(quoted(name)));
      assert.equal(kept.length, 1, `${local}: ${kept}\n${log}`);
      assert.equal(fs.readFileSync(path.join(down, local), 'utf8'), kept[0]);
    }

    assert.equal(succeeds(ftp, ftp.DeleteMatching('*')), tilde.length + 6, ftp.LastErrorText);
    assert.deepEqual(fs.readdirSync(remote), []);

    const up = tempFolder().path('up');
    writeTree(up, [...tilde, '~d/~']);
    assert.equal(succeeds(ftp, ftp.MPutFiles(up)), tilde.length, ftp.LastErrorText);
    assert.deepEqual(treeOf(remote), expected(tilde));

    // A listing whose entries have no type: GetIsDirectory asks the server by changing into the entry.
    ftp.AllowMlsd = false;
    ftp.PreferNlst = true;
    ftp.ClearDirCache();
    const count = succeeds(ftp, ftp.GetDirCount());
    const names = Array.from({ length: count }, (_, i) => ftp.GetFilename(i));
    // pure-ftpd lists "." and ".." too.
    assert.deepEqual(names.filter((name) => !['.', '..'].includes(name)).sort(), [...tilde].sort());
    for (const name of tilde) assert.equal(ftp.GetIsDirectory(names.indexOf(name)), false, name);
    ftp.PreferNlst = false;
    ftp.AllowMlsd = server.mlsd;

    succeeds(ftp, ftp.DeleteTree());
    assert.deepEqual(fs.readdirSync(remote), []);
    const plan = succeeds(ftp, ftp.CreatePlan(up));
    const start = succeeds(ftp, ftp.GetCurrentRemoteDir());
    succeeds(ftp, ftp.PutPlan(plan, ''));
    assert.deepEqual(treeOf(remote), expected([...tilde, '~d/~']));
    succeeds(ftp, ftp.ChangeRemoteDir(start));
    // Every remote file is missing from an empty folder.
    const empty = tempFolder().path('empty');
    fs.mkdirSync(empty);
    succeeds(ftp, ftp.SyncDeleteRemote(empty));
    assert.deepEqual(treeOf(remote), []);
    succeeds(ftp, ftp.DeleteTree());
    assert.deepEqual(fs.readdirSync(remote), []);
  });
}

const openssh = startSshd({ Subsystem: 'sftp /usr/lib/openssh/sftp-server' });

// SCP's C and D lines end at LF: our client sends no name that holds one, and OpenSSH sends it as "\^J".
// SFTP carries every name.
const sshClients = {
  Scp: {
    async connect() {
      const ssh = (await openssh).connect();
      const scp = new quorvan.Scp();
      succeeds(scp, scp.UseSsh(ssh));
      return scp;
    },
    sends: (name) => !text(name).includes('\n'),
    received: (name) => Buffer.from(text(name).replace('\n', '\\^J'), 'latin1'),
  },
  SFtp: {
    async connect() {
      const sftp = new quorvan.SFtp();
      succeeds(sftp, sftp.Connect('127.0.0.1', (await openssh).port));
      succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
      succeeds(sftp, sftp.InitializeSftp());
      return sftp;
    },
    sends: () => true,
    received: asBuffer,
  },
};

for (const [name, { connect, sends, received }] of Object.entries(sshClients)) {
  test(`${name}: SyncTreeDownload and SyncTreeUpload move every name that the protocol carries, as it stands`, async () => {
    const client = await connect();
    const names = [...plain, ...everyByte];
    const remote = tempFolder().path('remote');
    writeTree(remote, names);
    const local = tempFolder().path('down');
    succeeds(client, client.SyncTreeDownload(remote, local, 0, true));
    assert.deepEqual(treeOf(local), names.map((name) => `${received(name).toString('hex')}=${asBuffer(name).toString('hex')}`).sort());

    const source = tempFolder().path('up');
    writeTree(source, names);
    const back = tempFolder().path('back');
    fs.mkdirSync(back);
    assert.equal(client.SyncTreeUpload(source, back, 0, true), names.every(sends), client.LastErrorText);
    assert.deepEqual(treeOf(back), expected(names.filter(sends)));
  });
}
