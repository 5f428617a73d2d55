'use strict';

// PercentDone over the walks of SFtp, Scp and Ftp2, against OpenSSH and against vsftpd, proftpd and pure-ftpd:
// each walk climbs once over its whole work, reaches the scale once, when it succeeds, and only then; a walk
// with nothing to move still ends at the scale; a stop at half leaves about half of the files, large or small:
// the commands, replies and listings around small files are many times their bytes, and are no part of the work.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, patternBytes, root, succeeds, tempFolder } = require('../support');
const { sshKey, startSshd, user } = require('../support/sshd');
const { clientFor, missingProftpd, missingPureFtpd, startProftpd, startPureFtpd, startVsftpd } = require('./ftp/peers');

// Each walk that moves files runs with files of each size.
const fileSizes = [300_000, 300];
const nested = Array.from({ length: 30 }, (_, i) => `d${Math.floor(i / 5)}/f${i % 5}`);
// While set, the rows' PercentDone listeners take no note.
let muted = false;
const flat = Array.from({ length: 30 }, (_, i) => `f${String(i).padStart(2, '0')}`);

function writeFiles(folder, names, size) {
  names.forEach((name, i) => {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), patternBytes(size, i));
  });
  return folder;
}
const wholeFiles = (folder, names, size) =>
  names.filter((name) => fs.statSync(path.join(folder, name), { throwIfNoEntry: false })?.size === size).length;
const bySize = (row) => (row.moves ? fileSizes : fileSizes.slice(0, 1)).map((size) => ({ ...row, size }));
const labelOf = (row) => `${row.cls}.${row.member}${row.size === fileSizes[0] ? '' : ` (${row.size} B files)`}`;

// The rows. `from` is where the walk reads (local for uploads, the remote folder for downloads), `to` where it writes.
// `moves`: the walk moves file data; the others only list or delete, and so only end at the scale.
const sshWalks = [
  { cls: 'SFtp', member: 'SyncTreeDownload', run: (o, from, to) => o.SyncTreeDownload(from, to, 0, true) },
  { cls: 'SFtp', member: 'SyncTreeUpload', run: (o, from, to) => o.SyncTreeUpload(from, to, 0, true) },
  { cls: 'Scp', member: 'SyncTreeDownload', run: (o, from, to) => o.SyncTreeDownload(from, to, 0, true) },
  { cls: 'Scp', member: 'SyncTreeUpload', run: (o, from, to) => o.SyncTreeUpload(from, to, 0, true) },
].flatMap((row) => bySize({ ...row, moves: true, names: nested }));

// Ftp2 walks run in the remote folder `work`; a download reads it, an upload writes it.
const ftpWalks = [
  { member: 'DownloadTree', down: true, run: (ftp, to) => ftp.DownloadTree(to) },
  { member: 'SyncLocalTree', down: true, run: (ftp, to) => ftp.SyncLocalTree(to, 0) },
  { member: 'SyncLocalDir', down: true, flat: true, run: (ftp, to) => ftp.SyncLocalDir(to, 0) },
  { member: 'MGetFiles', down: true, flat: true, run: (ftp, to) => ftp.MGetFiles('*', to) >= 0 },
  { member: 'PutTree', run: (ftp, from) => ftp.PutTree(from) },
  { member: 'SyncRemoteTree', run: (ftp, from) => ftp.SyncRemoteTree(from, 0) },
  { member: 'SyncRemoteTree2', run: (ftp, from) => ftp.SyncRemoteTree2(from, 0, true, false) },
  { member: 'MPutFiles', flat: true, run: (ftp, from) => ftp.MPutFiles(`${from}/*`) >= 0 },
  {
    member: 'PutPlan',
    // It counts the plan's lines, and those that only change or make a directory come in runs.
    slack: 4,
    run(ftp, from) {
      // The plan is made by a call of its own, which ends at the scale too and is not counted here.
      muted = true;
      const plan = ftp.CreatePlan(from);
      muted = false;
      return plan !== null && ftp.PutPlan(plan, '');
    },
  },
  { member: 'DirTreeXml', down: true, moves: false, run: (ftp) => ftp.DirTreeXml() !== null },
  { member: 'DeleteTree', down: true, moves: false, run: (ftp) => ftp.DeleteTree() },
  { member: 'SyncDeleteRemote', down: true, moves: false, run: (ftp, to) => ftp.SyncDeleteRemote(to) },
].flatMap((row) => bySize({ moves: true, ...row, cls: 'Ftp2', names: row.flat ? flat : nested }));

// CreatePlan only writes the plan that PutPlan runs, and DeleteMatching a set of DELE commands.
const notWalks = new Set(['Ftp2.CreatePlan', 'Ftp2.DeleteMatching']);

test('every walk of SFtp, Scp and Ftp2 in the declarations has a row', () => {
  const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const walks = [];
  for (const cls of ['SFtp', 'Scp', 'Ftp2']) {
    const body = declarations.slice(declarations.indexOf(`export class ${cls} {`)).split('\n}')[0];
    for (const [, name] of body.matchAll(/^ {2}([A-Z]\w*)\(/gm)) {
      if (!name.endsWith('Async') && /Tree|^Sync|^M(Get|Put)Files$|Plan$|Matching$/.test(name)) walks.push(`${cls}.${name}`);
    }
  }
  const rows = new Set([...sshWalks, ...ftpWalks].map((row) => `${row.cls}.${row.member}`));
  assert.deepEqual(walks.filter((walk) => !rows.has(walk) && !notWalks.has(walk)), []);
});

/**
 * Runs `call` three times through `row`: `setUp(names)` gives back [from, to] with `names` to move, or none.
 * The full run climbs once and reaches 100 once, as the call ends and every file is in place; the empty run
 * gives [100]; a stop at 50 fails the call with about half of the files moved.
 */
function checkWalk(label, object, row, setUp, call) {
  const percents = [];
  let wholeAtFull = -1;
  let [from, to, check] = setUp(row.names);
  object.PercentDone = (percent) => {
    if (muted) return false;
    percents.push(percent);
    if (percent === 100 && row.moves) wholeAtFull = wholeFiles(check, row.names, row.size);
  };
  succeeds(object, call(from, to), label);
  assert.ok(percents.every((p, i) => i === 0 || p > percents[i - 1]), `${label}: one climb: ${percents}`);
  assert.deepEqual(percents.filter((p) => p === 100), [100], `${label}: the scale once: ${percents}`);
  assert.equal(percents.at(-1), 100, label);
  if (!row.moves) return;
  assert.ok(percents.length > 10, `${label}: each file adds to the climb: ${percents}`);
  assert.equal(wholeAtFull, row.names.length, `${label}: the scale comes once every file is in place`);

  percents.length = 0;
  [from, to] = setUp([]);
  succeeds(object, call(from, to), `${label}, nothing to move`);
  assert.deepEqual(percents, [100], `${label}, nothing to move`);

  [from, to, check] = setUp(row.names);
  percents.length = 0;
  object.PercentDone = (percent) => {
    if (muted) return false;
    percents.push(percent);
    return percent >= 50;
  };
  assert.equal(call(from, to), false, `${label}, stopped at 50: ${object.LastErrorText}`);
  assert.ok(!percents.includes(100), `${label}, stopped at 50: ${percents}`);
  const moved = wholeFiles(check, row.names, row.size);
  assert.ok(Math.abs(moved - row.names.length / 2) <= (row.slack ?? 2), `${label}, stopped at 50: ${moved} files moved`);
}

const openssh = startSshd({ Subsystem: 'sftp internal-sftp' });

test('the walks of SFtp and Scp against OpenSSH', async () => {
  const server = await openssh;
  // An abort ends an SFtp session, so each run has a session of its own; Scp rides on an Ssh, which stays.
  const connect = (cls) => {
    if (cls === 'Scp') {
      const scp = new quorvan.Scp();
      succeeds(scp, scp.UseSsh(server.connect()));
      return scp;
    }
    const sftp = new quorvan.SFtp();
    succeeds(sftp, sftp.Connect('127.0.0.1', server.port));
    succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
    succeeds(sftp, sftp.InitializeSftp());
    return sftp;
  };
  for (const row of sshWalks) {
    const object = connect(row.cls);
    let current = object;
    const call = (from, to) => {
      if (row.cls === 'SFtp' && !current.IsConnected) {
        const fresh = connect('SFtp');
        fresh.PercentDone = current.PercentDone;
        current = fresh;
      }
      return row.run(current, from, to);
    };
    const setUp = (names) => {
      const to = tempFolder().path();
      return [writeFiles(tempFolder().path(), names, row.size), to, to];
    };
    // The frame reads the object that the last run used.
    const view = new Proxy({}, { get: (_, key) => current[key], set: (_, key, value) => ((current[key] = value), true) });
    checkWalk(labelOf(row), view, row, setUp, call);
  }
});

const ftpServers = [
  { label: 'vsftpd', start: () => startVsftpd() },
  { label: 'proftpd', start: () => startProftpd(), skip: missingProftpd() },
  { label: 'pure-ftpd', start: () => startPureFtpd(), skip: missingPureFtpd() },
];

for (const server of ftpServers) {
  test(`the walks of Ftp2 against ${server.label}`, { skip: server.skip }, async () => {
    const peer = await server.start();
    const remote = path.join(peer.root, 'work');
    const ftp = clientFor(peer, peer.username ? { Username: peer.username, Password: peer.password } : {});
    // An upload walk measures its tree only when asked to.
    ftp.AutoGetSizeForProgress = true;
    const login = () => {
      succeeds(ftp, ftp.Connect());
      succeeds(ftp, ftp.ChangeRemoteDir('work'));
      return succeeds(ftp, ftp.GetCurrentRemoteDir());
    };
    fs.mkdirSync(remote);
    // pure-ftpd, run by root, writes as another user, which needs the folders open.
    const open = (dir) => {
      peer.open?.(dir);
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) if (entry.isDirectory()) open(path.join(dir, entry.name));
    };
    open(remote);
    const home = login();
    for (const row of ftpWalks) {
      const label = `${server.label}: ${labelOf(row)}`;
      const setUp = (names) => {
        // The session stays in `work`, so only what it holds is replaced.
        for (const name of fs.readdirSync(remote)) fs.rmSync(path.join(remote, name), { recursive: true });
        if (row.down) open(writeFiles(remote, names, row.size));
        const local = tempFolder().path();
        if (!row.down) writeFiles(local, names, row.size);
        return row.down ? [null, local, local] : [local, null, remote];
      };
      const call = (from, to) => {
        if (!ftp.IsConnected) login();
        // A plan's run stays where its last line took it.
        succeeds(ftp, ftp.ChangeRemoteDir(home));
        return row.run(ftp, row.down ? to : from);
      };
      checkWalk(label, ftp, row, setUp, call);
    }
    ftp.Disconnect();
  });
}

// The uploads under the walks: each byte counts once, so a stop at half leaves about half of the file.
test('an Ftp2 upload stopped at half leaves about half of the file on vsftpd', async () => {
  const peer = await startVsftpd();
  const ftp = clientFor(peer);
  succeeds(ftp, ftp.Connect());
  const size = 3_000_000;
  const local = tempFolder().path('big');
  fs.writeFileSync(local, patternBytes(size, 1));
  const uploads = {
    PutFile: (name) => ftp.PutFile(local, name),
    PutFileFromBinaryData: (name) => ftp.PutFileFromBinaryData(name, fs.readFileSync(local)),
  };
  for (const [member, upload] of Object.entries(uploads)) {
    ftp.PercentDone = (percent) => percent >= 50;
    assert.equal(upload(member), false, member);
    const arrived = fs.statSync(path.join(peer.root, member)).size;
    assert.ok(arrived > size * 0.4 && arrived < size * 0.7, `${member}: ${arrived} of ${size} bytes arrived`);
    if (!ftp.IsConnected) succeeds(ftp, ftp.Connect());
  }
  ftp.Disconnect();
});

// A listener changes nothing of what a walk does: a download walk that meets a folder it cannot enter fails there,
// with the files before it downloaded, whether or not PercentDone has it measure the tree first. pure-ftpd serves
// as "nobody", whom a folder's mode can keep out.
test('a download walk stops at a folder it cannot enter, with or without PercentDone, on pure-ftpd', { skip: missingPureFtpd() || process.getuid?.() !== 0 }, async () => {
  const peer = await startPureFtpd();
  const names = ['f0', 'f1', 'a/f0', 'a/f1', 'b/f0', 'c/f0'];
  const walks = {
    DownloadTree: (ftp, to) => ftp.DownloadTree(to),
    SyncLocalTree: (ftp, to) => ftp.SyncLocalTree(to, 0),
  };
  for (const [member, walk] of Object.entries(walks)) {
    for (const listens of [false, true]) {
      const label = `${member}, ${listens ? 'with' : 'without'} PercentDone`;
      const tag = `${member}-${listens}`;
      const remote = path.join(peer.root, tag);
      writeFiles(remote, names, 300);
      for (const dir of ['', 'a', 'c']) peer.open(path.join(remote, dir));
      fs.chmodSync(path.join(remote, 'b'), 0o000);
      const ftp = clientFor(peer, { Username: peer.username, Password: peer.password });
      succeeds(ftp, ftp.Connect());
      succeeds(ftp, ftp.ChangeRemoteDir(tag));
      const percents = [];
      if (listens) ftp.PercentDone = (percent) => void percents.push(percent);
      const local = tempFolder().path();
      assert.equal(walk(ftp, local), false, label);
      // The listing's order is the server's; every file of the folders before 'b' is there, and none of 'b'.
      const got = names.filter((name) => fs.existsSync(path.join(local, name)));
      assert.ok(['f0', 'f1'].every((name) => got.includes(name)) && !got.includes('b/f0'), `${label}: ${got}`);
      assert.ok(!percents.includes(100), `${label}: ${percents}`);
      assert.equal(succeeds(ftp, ftp.GetCurrentRemoteDir()).replace(/\/$/, '').endsWith(tag), true, label);
      fs.chmodSync(path.join(remote, 'b'), 0o777);
      ftp.Disconnect();
    }
  }
});

// A sync that passes over the files already up counts them as done: with every other file of the tree on the
// server, the walk climbs once to 100 as the last file arrives, and a stop at half leaves about half of the rest.
test('a sync upload counts the files it passes over as done, on vsftpd', async () => {
  const peer = await startVsftpd();
  const ftp = clientFor(peer);
  ftp.AutoGetSizeForProgress = true;
  const remote = path.join(peer.root, 'sync');
  const size = 300_000;
  const present = nested.filter((_, i) => i % 2 === 0);
  let home = null;
  const walks = {
    SyncRemoteTree: (from) => ftp.SyncRemoteTree(from, 1),
    SyncRemoteTree2: (from) => ftp.SyncRemoteTree2(from, 1, true, false),
  };
  for (const [member, walk] of Object.entries(walks)) {
    for (const stopAt of [null, 50]) {
      const label = `${member}${stopAt ? `, stopped at ${stopAt}` : ''}`;
      fs.rmSync(remote, { recursive: true, force: true });
      writeFiles(remote, nested, size);
      for (const name of nested) if (!present.includes(name)) fs.rmSync(path.join(remote, name));
      const local = writeFiles(tempFolder().path(), nested, size);
      if (!ftp.IsConnected) succeeds(ftp, ftp.Connect());
      home ??= succeeds(ftp, ftp.GetCurrentRemoteDir());
      succeeds(ftp, ftp.ChangeRemoteDir(home));
      succeeds(ftp, ftp.ChangeRemoteDir('sync'));
      const percents = [];
      let wholeAtFull = -1;
      ftp.PercentDone = (percent) => {
        percents.push(percent);
        if (percent === 100) wholeAtFull = wholeFiles(remote, nested, size);
        return stopAt !== null && percent >= stopAt;
      };
      if (stopAt === null) {
        succeeds(ftp, walk(local), label);
        assert.ok(percents.every((p, i) => i === 0 || p > percents[i - 1]), `${label}: one climb: ${percents}`);
        assert.deepEqual(percents.filter((p) => p === 100), [100], `${label}: ${percents}`);
        assert.equal(wholeAtFull, nested.length, label);
      } else {
        assert.equal(walk(local), false, label);
        assert.ok(!percents.includes(100), `${label}: ${percents}`);
        const sent = wholeFiles(remote, nested, size) - present.length;
        assert.ok(Math.abs(sent - (nested.length - present.length) / 2) <= 2, `${label}: ${sent} files sent`);
      }
    }
  }
  ftp.Disconnect();
});

// A walk with nothing to move reports just 100, whatever it passes over: a tree whose files are all up to date,
// and a tree of folders only. [label, object, the call, what to set up first]
test('a walk with nothing to move reports just 100, on OpenSSH and vsftpd', async () => {
  const server = await openssh;
  const peer = await startVsftpd();
  const sftp = new quorvan.SFtp();
  succeeds(sftp, sftp.Connect('127.0.0.1', server.port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  const scp = new quorvan.Scp();
  succeeds(scp, scp.UseSsh(server.connect()));
  const ftp = clientFor(peer, { AutoGetSizeForProgress: true });
  succeeds(ftp, ftp.Connect());
  const home = succeeds(ftp, ftp.GetCurrentRemoteDir());
  const folders = (folder) => (fs.mkdirSync(path.join(folder, 'x/y'), { recursive: true }), folder);
  let n = 0;
  // Each row gives [object, its walk]; the walk runs once with no listener to bring the tree up, then again.
  const rows = {
    ...Object.fromEntries(
      [1, 2, 5].map((mode) => [`SFtp.SyncTreeUpload mode ${mode}, up to date`, () => {
        const [local, remote] = [writeFiles(tempFolder().path(), nested, 300), tempFolder().path()];
        return [sftp, () => sftp.SyncTreeUpload(local, remote, mode, true), () => sftp.SyncTreeUpload(local, remote, 0, true)];
      }]),
    ),
    ...Object.fromEntries(
      [['SyncRemoteTree', 1], ['SyncRemoteTree', 2], ['SyncRemoteTree2', 1]].map(([member, mode]) => [`Ftp2.${member} mode ${mode}, up to date`, () => {
        const local = writeFiles(tempFolder().path(), nested, 300);
        const name = `up${n++}`;
        fs.mkdirSync(path.join(peer.root, name));
        const walk = (m) => () => {
          succeeds(ftp, ftp.ChangeRemoteDir(`${home}/${name}`));
          return member === 'SyncRemoteTree' ? ftp.SyncRemoteTree(local, m) : ftp.SyncRemoteTree2(local, m, true, false);
        };
        return [ftp, walk(mode), walk(0)];
      }]),
    ),
    'Ftp2.PutPlan, every line done before': () => {
      const local = writeFiles(tempFolder().path(), nested, 300);
      const name = `up${n++}`;
      fs.mkdirSync(path.join(peer.root, name));
      succeeds(ftp, ftp.ChangeRemoteDir(`${home}/${name}`));
      const plan = succeeds(ftp, ftp.CreatePlan(local));
      const done = path.join(tempFolder().path(), 'done.txt');
      const walk = () => (succeeds(ftp, ftp.ChangeRemoteDir(`${home}/${name}`)), ftp.PutPlan(plan, done));
      return [ftp, walk, walk];
    },
    ...Object.fromEntries(
      [['SFtp', sftp], ['Scp', scp]].flatMap(([cls, object]) => [
        [`${cls}.SyncTreeUpload, folders only`, () => {
          const [local, remote] = [folders(tempFolder().path()), tempFolder().path()];
          return [object, () => object.SyncTreeUpload(local, remote, 0, true)];
        }],
        [`${cls}.SyncTreeDownload, folders only`, () => {
          const [remote, local] = [folders(tempFolder().path()), tempFolder().path()];
          return [object, () => object.SyncTreeDownload(remote, local, 0, true)];
        }],
      ]),
    ),
  };
  for (const [label, setUp] of Object.entries(rows)) {
    const [object, walk, bringUp] = setUp();
    let percents = [];
    object.PercentDone = (percent) => void percents.push(percent);
    if (bringUp) succeeds(object, bringUp(), `${label}: bringing the tree up`);
    percents = [];
    succeeds(object, walk(), label);
    assert.deepEqual(percents, [100], label);
  }
  sftp.Disconnect();
  ftp.Disconnect();
});
