'use strict';

// Walks that are stopped while they are in a subdirectory, on vsftpd and proftpd: by AbortCheck, PercentDone,
// a callback that throws and AbortCurrent. Each fails, leaves the session in the remote directory that it began
// in, with AbortCurrent false, and the same walk then runs whole. A walk whose connection the server ends says so.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { fails, succeeds, tempFolder } = require('../../support');
const { clientFor, missingProftpd, startProftpd, startScripted, startVsftpd } = require('./peers');

// Every file is below a subdirectory, three deep, so that an abort asked for on entering d1 meets the walk away
// from where it began.
const tree = {};
for (const dir of ['d0', 'd0/d1', 'd0/d1/d2', 'd3']) {
  for (let i = 0; i < 6; i++) tree[`${dir}/f${i}.txt`] = `${dir} ${i} `.repeat(2000);
}

function writeTree(root, files) {
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), content);
  }
}

/** "name=length" for each file below `root`. */
function treeOf(root, prefix = '') {
  return fs.readdirSync(path.join(root, prefix), { withFileTypes: true }).flatMap((entry) => {
    const name = path.join(prefix, entry.name);
    if (entry.isDirectory()) return treeOf(root, name);
    return [`${name}=${fs.statSync(path.join(root, name)).size}`];
  }).sort();
}

const local = tempFolder();
const source = local.path('source');
writeTree(source, tree);

// Each walk with what it needs of the remote directory first, and whether it moves file data (PercentDone).
const walks = [
  { name: 'DownloadTree', remote: true, data: true, run: (ftp) => ftp.DownloadTree(tempFolder().path('down')) },
  { name: 'SyncLocalTree', remote: true, data: true, run: (ftp) => ftp.SyncLocalTree(tempFolder().path('sync'), 0) },
  { name: 'DirTreeXml', remote: true, data: false, run: (ftp) => ftp.DirTreeXml() },
  { name: 'DeleteTree', remote: true, data: false, run: (ftp) => ftp.DeleteTree() },
  { name: 'PutTree', remote: false, data: true, run: (ftp) => ftp.PutTree(source) },
  { name: 'SyncRemoteTree', remote: false, data: true, run: (ftp) => ftp.SyncRemoteTree(source, 0) },
];

// How each way asks for the abort once the walk has entered d1. AbortCheck is asked at most every HeartbeatMs,
// which has passed when the callback that arms it returns.
const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
const ways = [
  { name: 'AbortCheck true', set: (ftp, armed) => { ftp.HeartbeatMs = 1; ftp.AbortCheck = () => armed(); }, onArm: () => pause(5) },
  {
    name: 'PercentDone true',
    data: true,
    set: (ftp, armed) => {
      // An upload walk has a total, and so a percentage, only when it measures the tree first.
      ftp.AutoGetSizeForProgress = true;
      ftp.PercentDone = () => armed();
    },
  },
  {
    name: 'a throw',
    throws: true,
    set: (ftp, armed) => {
      ftp.HeartbeatMs = 1;
      ftp.AbortCheck = () => {
        if (armed()) throw new Error('stop');
        return false;
      };
    },
    onArm: () => pause(5),
  },
  { name: 'AbortCurrent', set: () => {}, onArm: (ftp) => { ftp.AbortCurrent = true; } },
];

const servers = [
  { label: 'vsftpd', start: () => startVsftpd() },
  { label: 'proftpd', start: () => startProftpd(), skip: missingProftpd() },
];

/** A logged-in Ftp2 in the remote directory `work`, whose content `fresh(walk)` replaces with what the walk needs. */
async function session(server) {
  const peer = await server.start();
  const remote = path.join(peer.root, 'work');
  fs.mkdirSync(remote);
  const ftp = clientFor(peer, peer.username ? { Username: peer.username, Password: peer.password } : {});
  succeeds(ftp, ftp.Connect());
  succeeds(ftp, ftp.ChangeRemoteDir('work'));
  const start = succeeds(ftp, ftp.GetCurrentRemoteDir());
  // The session stays in `work`, so only what it holds is replaced.
  const fresh = (walk) => {
    for (const name of fs.readdirSync(remote)) fs.rmSync(path.join(remote, name), { recursive: true });
    if (walk.remote) writeTree(remote, tree);
  };
  return { peer, ftp, remote, start, fresh };
}

for (const server of servers) {
  test(`${server.label}: a walk stopped in a subdirectory returns to where it began`, { skip: server.skip }, async () => {
    const { peer, ftp, remote, start, fresh } = await session(server);
    for (const walk of walks) {
      for (const way of ways) {
        if (way.data && !walk.data) continue;
        const row = `${walk.name}, ${way.name}`;
        fresh(walk);
        // Armed from the CWD into d1 until the walk has returned.
        const state = { armed: false, on: true };
        ftp.ProgressInfo = (name, value) => {
          if (!state.on || state.armed || name !== 'FtpCmdSent' || !/^CWD (.*\/)?d1\r\n$/.test(value)) return;
          state.armed = true;
          way.onArm?.(ftp);
        };
        ftp.HeartbeatMs = 0;
        ftp.AutoGetSizeForProgress = false;
        way.set(ftp, () => state.on && state.armed);
        if (way.throws) {
          assert.throws(() => walk.run(ftp), /stop/, row);
        } else {
          const result = walk.run(ftp);
          assert.ok(result === false || result === null, `${row}\n${ftp.LastErrorText}`);
        }
        state.on = false;
        assert.ok(state.armed, row);
        assert.equal(ftp.AbortCurrent, false, row);
        assert.equal(succeeds(ftp, ftp.GetCurrentRemoteDir()), start, `${row}\n${ftp.LastErrorText}`);

        // The same walk runs whole from there, on what it began with (proftpd overwrites no file): an upload
        // is not nested in the subdirectory that it left.
        fresh(walk);
        succeeds(ftp, walk.run(ftp), row);
        assert.equal(succeeds(ftp, ftp.GetCurrentRemoteDir()), start, row);
        if (!walk.remote) assert.deepEqual(treeOf(remote), treeOf(source), row);
      }
    }
    ftp.Disconnect();
    await peer.stop();
  });
}

test('a walk whose connection the server ends while it is in a subdirectory says that it could not go back', async () => {
  const basic = { USER: '331 Password please', PASS: '230 Welcome', SYST: '215 UNIX Type: L8', FEAT: '211 End', PWD: '257 "/w" is the current directory' };
  const bye = '421 Service not available, closing control connection.';
  const listing = 'drwxr-xr-x 2 u g 0 Jan 01  2024 d0\r\n';
  const upload = tempFolder().path('up');
  writeTree(upload, { 'd0/d1/f.txt': 'f' });
  const rows = [
    ['DownloadTree', (ftp) => ftp.DownloadTree(tempFolder().path('down'))],
    ['DirTreeXml', (ftp) => ftp.DirTreeXml()],
    ['DeleteTree', (ftp) => ftp.DeleteTree()],
    ['PutTree', (ftp) => ftp.PutTree(upload)],
    ['SyncRemoteTree', (ftp) => ftp.SyncRemoteTree(upload, 0)],
  ];
  for (const [name, run] of rows) {
    // The first CWD enters d0; the second, to d0 again or to d0/d1, is answered by the end of the session.
    const server = await startScripted({ replies: { ...basic, CWD: ['250 ok', bye] }, data: { LIST: listing }, hangUp: true });
    const ftp = clientFor(server);
    succeeds(ftp, ftp.Connect());
    const result = run(ftp);
    assert.ok(result === false || result === null, name);
    fails(ftp, false, 'The control connection is gone, so the walk could not return to the remote directory where it began.');
    assert.match(ftp.LastErrorText, /startDir: \/w/, name);
    assert.equal(ftp.IsConnected, false, name);
    await server.stop();
  }
});

// The members that act on many files one by one stop at an abort, asked for as the first file's command goes out,
// and send no command for another file.
const loops = [
  { name: 'MGetFiles', word: 'RETR', run: (ftp) => ftp.MGetFiles('d0/*.txt', tempFolder().path()) },
  { name: 'MPutFiles', word: 'STOR', run: (ftp) => ftp.MPutFiles(`${source}/d0/*.txt`) },
  { name: 'DeleteMatching', word: 'DELE', run: (ftp) => ftp.DeleteMatching('d0/*.txt') },
  { name: 'PutPlan', word: 'STOR', run: (ftp) => ftp.PutPlan(succeeds(ftp, ftp.CreatePlan(source)), '') },
];

for (const server of servers) {
  test(`${server.label}: the loops over many files stop at an abort`, { skip: server.skip }, async () => {
    const { peer, ftp, start, fresh } = await session(server);
    for (const loop of loops) {
      fresh({ remote: true });
      const sent = [];
      let on = true;
      ftp.ProgressInfo = (name, value) => {
        if (!on || name !== 'FtpCmdSent' || !value.startsWith(`${loop.word} `)) return;
        sent.push(value.trim());
        ftp.AbortCurrent = true;
      };
      fails(ftp, loop.run(ftp));
      on = false;
      assert.equal(sent.length, 1, `${loop.name}: ${sent}`);
      assert.equal(ftp.AbortCurrent, false, loop.name);
      succeeds(ftp, ftp.ChangeRemoteDir(start));
      assert.equal(succeeds(ftp, ftp.MGetFiles('d3/*.txt', tempFolder().path())), 6, loop.name);
    }
    ftp.Disconnect();
    await peer.stop();
  });
}
