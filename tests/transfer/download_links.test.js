'use strict';

// The downloads that save names a server lists, against vsftpd, pyftpdlib and OpenSSH: a link that stands at
// such a name is replaced by the file, wherever it leads, and a folder link on the way is refused with a log
// line; nothing outside the local folder changes.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, succeeds, tempFolder } = require('../support');
const { sshKey, startSshd, user } = require('../support/sshd');
const ftpPeers = require('./ftp/peers');

const payload = { 'a.bin': 'PAYLOAD-a', 'sub/a.bin': 'PAYLOAD-sub' };

function writeRemote(remote) {
  for (const [name, content] of Object.entries(payload)) {
    fs.mkdirSync(path.dirname(path.join(remote, name)), { recursive: true });
    fs.writeFileSync(path.join(remote, name), content);
  }
}

/** Every entry below `root`, links not followed, with what it holds or where it leads. */
function snapshot(root, rel = '') {
  const out = {};
  for (const entry of fs.readdirSync(path.join(root, rel), { withFileTypes: true })) {
    const name = rel ? `${rel}/${entry.name}` : entry.name;
    const full = path.join(root, name);
    if (entry.isSymbolicLink()) out[name] = `-> ${fs.readlinkSync(full)}`;
    else if (entry.isDirectory()) Object.assign(out, { [name]: 'dir' }, snapshot(root, name));
    else if (entry.isFile()) out[name] = fs.readFileSync(full, 'latin1');
    else out[name] = 'other';
  }
  return out;
}

// What stands in the local folder before the download, and what the download must give. `outside` is a
// folder beside the local one. A FIFO (at `fifo`) is held open for reading, so that a write into it would
// return rather than wait for a reader. A FIFO at the name itself is the caller's: it stays, unwritten, and
// its file fails.
const shapes = [
  { shape: 'nothing', make: () => {}, ok: true },
  { shape: 'a link at the name to a file outside', make: (local, outside) => fs.symlinkSync(path.join(outside, 'theirs'), path.join(local, 'a.bin')), ok: true },
  { shape: 'a dangling link at the name', make: (local, outside) => fs.symlinkSync(path.join(outside, 'nowhere'), path.join(local, 'a.bin')), ok: true },
  { shape: 'a looping link at the name', make: (local) => fs.symlinkSync('a.bin', path.join(local, 'a.bin')), ok: true },
  { shape: 'a link at the name to /dev/null', make: (local) => fs.symlinkSync('/dev/null', path.join(local, 'a.bin')), ok: true },
  { shape: 'a link at the name to a FIFO outside', fifo: (local, outside) => path.join(outside, 'fifo'), make: (local, outside) => fs.symlinkSync(path.join(outside, 'fifo'), path.join(local, 'a.bin')), ok: true },
  { shape: 'a FIFO at the name', fifo: (local) => path.join(local, 'a.bin'), make: () => {}, ok: false, refused: /A pipe, a socket or a device stands at the file's name/ },
  { shape: 'a folder link on the way to a folder outside', tree: true, make: (local, outside) => fs.symlinkSync(outside, path.join(local, 'sub')), ok: false, refused: /symbolic link: nothing is written through it/ },
];
const folderLinkOnTheWay = shapes.at(-1);

function runShape({ make, fifo, tree, ok, refused }, download, isTree) {
  const folder = tempFolder();
  const local = folder.path('out');
  const outside = folder.path('outside');
  fs.mkdirSync(local);
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'theirs'), 'OUTSIDE');
  fs.writeFileSync(path.join(outside, 'a.bin'), 'OUTSIDE');
  let reader;
  if (fifo) {
    require('node:child_process').execFileSync('mkfifo', [fifo(local, outside)]);
    reader = fs.openSync(fifo(local, outside), fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  }
  make(local, outside);
  const before = snapshot(outside);
  try {
    const { result, log } = download(local);
    assert.deepEqual(snapshot(outside), before, log);
    if (!ok) {
      assert.equal(result, false, log);
      assert.match(log, refused);
      if (fifo) assert.ok(fs.lstatSync(fifo(local, outside)).isFIFO(), log);
      return;
    }
    assert.equal(result, true, log);
    const expected = { 'a.bin': payload['a.bin'] };
    if (isTree) Object.assign(expected, { sub: 'dir', 'sub/a.bin': payload['sub/a.bin'] });
    assert.deepEqual(snapshot(local), expected, log);
  } finally {
    if (reader !== undefined) fs.closeSync(reader);
  }
}

async function ftpClient(start, login) {
  const server = await start();
  const remote = path.join(server.root, 'work');
  fs.mkdirSync(remote);
  server.open?.(remote);
  writeRemote(remote);
  const ftp = ftpPeers.clientFor(server, login);
  succeeds(ftp, ftp.Connect());
  // The walks come back to the folder where they began.
  succeeds(ftp, ftp.ChangeRemoteDir('work'));
  return { ftp };
}

const ftpMembers = [
  { member: 'DownloadTree', tree: true, run: (ftp, local) => ftp.DownloadTree(local) },
  { member: 'SyncLocalTree(0)', tree: true, run: (ftp, local) => ftp.SyncLocalTree(local, 0) },
  { member: 'SyncLocalDir(0)', tree: false, run: (ftp, local) => ftp.SyncLocalDir(local, 0) },
  { member: 'MGetFiles', tree: false, run: (ftp, local) => ftp.MGetFiles('*', local) === 1 },
  // Only a regular file is continued: at a link the download starts anew in its place.
  { member: 'DownloadTree with RestartNext', tree: true, run: (ftp, local) => ((ftp.RestartNext = true), ftp.DownloadTree(local)) },
  { member: 'MGetFiles with RestartNext', tree: false, run: (ftp, local) => ((ftp.RestartNext = true), ftp.MGetFiles('*', local) === 1) },
];

const ftpServers = [
  ['vsftpd', () => ftpPeers.startVsftpd(), {}],
  ['pyftpdlib', () => ftpPeers.startPyftpd(), { Username: 'tester', Password: 'secret' }],
];
for (const [label, start, login] of ftpServers) {
  test(`Ftp2 on ${label}: the walks and MGetFiles replace a link at a listed name and refuse a folder link on the way`, async () => {
    const { ftp } = await ftpClient(start, login);
    for (const { member, tree, run } of ftpMembers) {
      for (const row of shapes) {
        if (row.tree && !tree) continue;
        runShape(row, (local) => ({ result: run(ftp, local), log: `${member}, ${row.shape}\n${ftp.LastErrorText}` }), tree);
      }
    }
  });
}

const openssh = startSshd({ Subsystem: 'sftp internal-sftp' });

const sshMembers = {
  'SFtp.SyncTreeDownload': async () => {
    const sftp = new quorvan.SFtp();
    succeeds(sftp, sftp.Connect('127.0.0.1', (await openssh).port));
    succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
    succeeds(sftp, sftp.InitializeSftp());
    return sftp;
  },
  'Scp.SyncTreeDownload': async () => {
    const scp = new quorvan.Scp();
    succeeds(scp, scp.UseSsh((await openssh).connect()));
    return scp;
  },
};

for (const [member, connect] of Object.entries(sshMembers)) {
  test(`${member} on OpenSSH replaces a link at a listed name and refuses a folder link on the way`, async () => {
    const client = await connect();
    const remote = tempFolder().path('remote');
    writeRemote(remote);
    for (const row of shapes) {
      runShape(row, (local) => ({ result: client.SyncTreeDownload(remote, local, 0, true), log: `${row.shape}\n${client.LastErrorText}` }), true);
    }
  });
}

// A folder on the way that is swapped for a link while its file is coming: from the first progress report
// on, `sub` leads to a folder outside, which holds a name for the file being written (a hard link to it) and
// a file of the name being downloaded. The file must take its name in the folder it was begun in, and nothing
// outside changes, neither the content nor the time of the file there.
const big = Buffer.alloc(3 << 20, 'b');

function swapDuringDownload(setHandler, download) {
  const folder = tempFolder();
  const local = folder.path('out');
  const outside = folder.path('outside');
  fs.mkdirSync(path.join(local, 'sub'), { recursive: true });
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'big.bin'), 'OUTSIDE');
  const old = new Date('2001-01-01T00:00:00Z');
  fs.utimesSync(path.join(outside, 'big.bin'), old, old);
  let swapped = false;
  setHandler(() => {
    if (swapped || !fs.existsSync(path.join(local, 'sub'))) return;
    const staging = fs.readdirSync(path.join(local, 'sub')).find((name) => name.endsWith('.part'));
    if (!staging) return;
    fs.renameSync(path.join(local, 'sub'), path.join(local, 'moved'));
    fs.linkSync(path.join(local, 'moved', staging), path.join(outside, staging));
    fs.symlinkSync(outside, path.join(local, 'sub'));
    swapped = true;
  });
  const { result, log } = download(local);
  assert.ok(swapped, `the file was never seen while it came\n${log}`);
  const there = fs.readFileSync(path.join(outside, 'big.bin'));
  assert.equal(there.length > 64 ? `${there.length} bytes of the server's file` : there.toString('latin1'), 'OUTSIDE', log);
  assert.equal(fs.statSync(path.join(outside, 'big.bin')).mtimeMs, old.getTime(), log);
  // Where the walk goes on after the swap, it refuses the link; the file that came stands where it began.
  assert.equal(typeof result, 'boolean');
  assert.ok(fs.readFileSync(path.join(local, 'moved', 'big.bin')).equals(big), log);
}

function writeBigRemote(remote) {
  fs.mkdirSync(path.join(remote, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(remote, 'sub', 'big.bin'), big);
}

for (const [label, start, login] of ftpServers) {
  test(`Ftp2 on ${label}: a folder swapped for a link while its file comes is not followed`, async () => {
    const server = await start();
    const remote = path.join(server.root, 'swap');
    fs.mkdirSync(remote);
    server.open?.(remote);
    writeBigRemote(remote);
    const ftp = ftpPeers.clientFor(server, login);
    ftp.AutoGetSizeForProgress = true;
    succeeds(ftp, ftp.Connect());
    succeeds(ftp, ftp.ChangeRemoteDir('swap'));
    for (const member of ['DownloadTree', 'SyncLocalTree(0)']) {
      swapDuringDownload(
        (handler) => { ftp.PercentDone = handler; },
        (local) => ({ result: member === 'DownloadTree' ? ftp.DownloadTree(local) : ftp.SyncLocalTree(local, 0), log: `${member}\n${ftp.LastErrorText}` }),
      );
    }
  });
}

for (const [member, connect] of Object.entries(sshMembers)) {
  test(`${member} on OpenSSH: a folder swapped for a link while its file comes is not followed`, async () => {
    const client = await connect();
    const remote = tempFolder().path('remote');
    writeBigRemote(remote);
    swapDuringDownload(
      (handler) => { client.PercentDone = handler; },
      (local) => ({ result: client.SyncTreeDownload(remote, local, 0, true), log: client.LastErrorText }),
    );
  });
}

// "Missing only": a link at a listed name is a name that is there, even one that leads nowhere or round in a
// circle, so the walk passes it over and leaves it as it stands; a name that is free is downloaded.
function missingOnly(download) {
  for (const [shape, target] of [['dangling', 'nowhere'], ['loop', 'a.bin']]) {
    const folder = tempFolder();
    const local = folder.path('out');
    fs.mkdirSync(path.join(local, 'sub'), { recursive: true });
    fs.symlinkSync(target === 'nowhere' ? folder.path('nowhere') : path.join(local, 'a.bin'), path.join(local, 'a.bin'));
    const link = fs.readlinkSync(path.join(local, 'a.bin'));
    const { result, log } = download(local);
    assert.equal(result, true, `${shape}\n${log}`);
    assert.deepEqual(snapshot(local), { 'a.bin': `-> ${link}`, sub: 'dir', 'sub/a.bin': payload['sub/a.bin'] }, `${shape}\n${log}`);
  }
}

for (const [label, start, login] of ftpServers) {
  test(`Ftp2.SyncLocalTree(1) on ${label} passes over a link at a listed name`, async () => {
    const { ftp } = await ftpClient(start, login);
    missingOnly((local) => ({ result: ftp.SyncLocalTree(local, 1), log: ftp.LastErrorText }));
  });
}

for (const [member, connect] of Object.entries(sshMembers)) {
  test(`${member}(1) on OpenSSH passes over a link at a listed name`, async () => {
    const client = await connect();
    const remote = tempFolder().path('remote');
    writeRemote(remote);
    missingOnly((local) => ({ result: client.SyncTreeDownload(remote, local, 1, true), log: client.LastErrorText }));
  });
}

// Whatever the mode, a folder link on the way fails the walk: no local file is looked at through it, here
// sub/a.bin outside, which would pass for the local copy.
const modes = [1, 2, 3];

for (const [label, start, login] of ftpServers) {
  test(`Ftp2.SyncLocalTree(1 to 3) on ${label} refuses a folder link on the way`, async () => {
    const { ftp } = await ftpClient(start, login);
    for (const createAll of [true, false]) {
      ftp.SyncCreateAllLocalDirs = createAll;
      for (const mode of modes) {
        runShape(folderLinkOnTheWay, (local) => ({ result: ftp.SyncLocalTree(local, mode), log: `mode ${mode}, SyncCreateAllLocalDirs ${createAll}\n${ftp.LastErrorText}` }), true);
      }
    }
  });
}

for (const [member, connect] of Object.entries(sshMembers)) {
  test(`${member}(1 to 3) on OpenSSH refuses a folder link on the way`, async () => {
    const client = await connect();
    const remote = tempFolder().path('remote');
    writeRemote(remote);
    for (const mode of modes) {
      runShape(folderLinkOnTheWay, (local) => ({ result: client.SyncTreeDownload(remote, local, mode, true), log: `mode ${mode}\n${client.LastErrorText}` }), true);
    }
  });
}

// A link that holds no file (one that leads nowhere, loops, or leads to a loop) at a listed name, in every
// mode: where only being there counts (1) it is there, mode 3 passes it over as no file, and the other modes
// put the file in its place. Every walk, FTP, SFTP and SCP, does the same.
const linksToNothing = {
  dangling: (local, folder) => fs.symlinkSync(folder.path('nowhere'), path.join(local, 'a.bin')),
  loop: (local) => fs.symlinkSync('a.bin', path.join(local, 'a.bin')),
  'link to a loop': (local) => (fs.symlinkSync('loop', path.join(local, 'loop')), fs.symlinkSync('loop', path.join(local, 'a.bin'))),
};

function linkToNothingInEveryMode(download, isTree) {
  const failures = [];
  for (const mode of [0, 1, 2, 3, 5, 6]) {
    for (const [shape, make] of Object.entries(linksToNothing)) {
      const folder = tempFolder();
      const local = folder.path('out');
      fs.mkdirSync(path.join(local, 'sub'), { recursive: true });
      make(local, folder);
      const link = `-> ${fs.readlinkSync(path.join(local, 'a.bin'))}`;
      const before = snapshot(local);
      const { result, log } = download(local, mode);
      const expected = { ...before, 'a.bin': mode === 1 || mode === 3 ? link : payload['a.bin'] };
      if (isTree && mode !== 3) expected['sub/a.bin'] = payload['sub/a.bin'];
      const got = snapshot(local);
      if (result !== true || JSON.stringify(got) !== JSON.stringify(expected))
        failures.push(`mode ${mode}, ${shape}: ${result} ${JSON.stringify(got)}\n${log.slice(-400)}`);
    }
  }
  assert.deepEqual(failures, []);
}

for (const [label, start, login] of ftpServers) {
  test(`Ftp2.SyncLocalTree and SyncLocalDir on ${label}: a link that holds no file at a listed name, in every mode`, async () => {
    const { ftp } = await ftpClient(start, login);
    linkToNothingInEveryMode((local, mode) => ({ result: ftp.SyncLocalTree(local, mode), log: ftp.LastErrorText }), true);
    linkToNothingInEveryMode((local, mode) => ({ result: ftp.SyncLocalDir(local, mode), log: ftp.LastErrorText }), false);
  });
}

for (const [member, connect] of Object.entries(sshMembers)) {
  test(`${member} on OpenSSH: a link that holds no file at a listed name, in every mode`, async () => {
    const client = await connect();
    const remote = tempFolder().path('remote');
    writeRemote(remote);
    linkToNothingInEveryMode((local, mode) => ({ result: client.SyncTreeDownload(remote, local, mode, true), log: client.LastErrorText }), true);
  });
}

// The server's read-only mark and times go on the file while it is still open, and a read-only folder is
// reached from the local root as the files are: a folder swapped for a link meanwhile passes neither on to
// what the link leads to. Where nothing is swapped, the file and the folder come read-only, with the
// server's time.
test('Scp: a read-only file and folder from OpenSSH, with a folder swapped for a link while the file comes', async () => {
  const scp = await sshMembers['Scp.SyncTreeDownload']();
  const remote = tempFolder().path('remote');
  writeBigRemote(remote);
  const time = new Date('2011-02-03T04:05:06Z');
  fs.utimesSync(path.join(remote, 'sub', 'big.bin'), time, time);
  fs.chmodSync(path.join(remote, 'sub', 'big.bin'), 0o444);
  fs.chmodSync(path.join(remote, 'sub'), 0o555);
  const mode = (at) => (fs.statSync(at).mode & 0o777).toString(8);

  const plain = tempFolder().path('plain');
  succeeds(scp, scp.SyncTreeDownload(remote, plain, 0, true));
  const single = tempFolder().path('single.bin');
  succeeds(scp, scp.DownloadFile(path.join(remote, 'sub', 'big.bin'), single));
  for (const file of [path.join(plain, 'sub', 'big.bin'), single]) {
    assert.equal(mode(file), '444', file);
    assert.equal(fs.statSync(file).mtimeMs, time.getTime(), file);
    assert.ok(fs.readFileSync(file).equals(big));
  }
  assert.equal(mode(path.join(plain, 'sub')), '555');

  let outside;
  swapDuringDownload(
    (handler) => { scp.PercentDone = handler; },
    (local) => {
      outside = path.join(path.dirname(local), 'outside');
      fs.chmodSync(outside, 0o755);
      fs.chmodSync(path.join(outside, 'big.bin'), 0o644);
      return { result: scp.SyncTreeDownload(remote, local, 0, true), log: scp.LastErrorText };
    },
  );
  assert.equal(mode(outside), '755', scp.LastErrorText);
  assert.equal(mode(path.join(outside, 'big.bin')), '644', scp.LastErrorText);
  const moved = path.join(path.dirname(outside), 'out', 'moved', 'big.bin');
  assert.equal(mode(moved), '444');
  assert.equal(fs.statSync(moved).mtimeMs, time.getTime());
});
