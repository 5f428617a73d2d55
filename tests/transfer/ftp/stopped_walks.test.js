'use strict';

// Walks that are stopped while they are in a subdirectory, on vsftpd and proftpd: by AbortCheck, PercentDone,
// a callback that throws, AbortCurrent and the Cancel of a task. Each fails, leaves the session in the remote
// directory that it began in, with AbortCurrent false, and the same walk then runs whole. A walk whose connection
// the server ends says so; one whose callback calls Disconnect is refused that call and runs whole.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { fails, latestSession, runTask, signalEach, startNodePeer, succeeds, tempFolder, until } = require('../../support');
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
  { name: 'SyncDeleteRemote', remote: true, data: false, run: (ftp) => ftp.SyncDeleteRemote(tempFolder().path()) },
  { name: 'PutTree', remote: false, data: true, run: (ftp) => ftp.PutTree(source) },
  { name: 'SyncRemoteTree', remote: false, data: true, run: (ftp) => ftp.SyncRemoteTree(source, 0) },
  { name: 'SyncRemoteTree2', remote: false, data: true, run: (ftp) => ftp.SyncRemoteTree2(source, 0, true, false) },
];

// How each way asks for the abort once the walk has entered d1: `set(ftp, armed)` before the call, `onArm(ftp,
// peer)` from ProgressInfo as the command that arms it goes out. AbortCheck is asked at most every HeartbeatMs,
// which has passed when the callback that arms it returns. `throws`: the call throws; `completes`: the way stops
// nothing, and the call runs whole; `ends`: the connection is gone.
const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
const stop = () => {
  throw new Error('stop');
};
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
    name: 'a throw from AbortCheck',
    throws: true,
    set: (ftp, armed) => {
      ftp.HeartbeatMs = 1;
      ftp.AbortCheck = () => armed() && stop();
    },
    onArm: () => pause(5),
  },
  {
    name: 'a throw from PercentDone',
    data: true,
    throws: true,
    set: (ftp, armed) => {
      ftp.AutoGetSizeForProgress = true;
      ftp.PercentDone = () => armed() && stop();
    },
  },
  { name: 'a throw from ProgressInfo', throws: true, set: () => {}, onArm: stop },
  { name: 'AbortCurrent', set: () => {}, onArm: (ftp) => { ftp.AbortCurrent = true; } },
  {
    name: 'its own Disconnect from ProgressInfo',
    completes: true,
    set: () => {},
    onArm: (ftp) => {
      assert.equal(ftp.Disconnect(), false);
      assert.match(ftp.LastErrorText, /made from a callback/);
    },
  },
  { name: 'the server killed', ends: true, set: () => {}, onArm: (ftp, peer) => signalEach(latestSession(peer), 'SIGKILL') },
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
  // Logs in again, where a way out ended the connection, and goes to `work`.
  const login = () => {
    succeeds(ftp, ftp.Connect());
    succeeds(ftp, ftp.ChangeRemoteDir('work'));
    return succeeds(ftp, ftp.GetCurrentRemoteDir());
  };
  const start = login();
  // The session stays in `work`, so only what it holds is replaced.
  const fresh = (walk) => {
    for (const name of fs.readdirSync(remote)) fs.rmSync(path.join(remote, name), { recursive: true });
    if (walk.remote) writeTree(remote, tree);
  };
  return { peer, ftp, remote, start, fresh, login };
}

/**
 * Checks how a call that `way` stopped ended, where it began in `start` (null: where it ends is not said). The callbacks ask for no abort once
 * `state.on` is false, as it is when the call has returned.
 */
function stopped(ftp, way, row, call, start, state) {
  const run = () => {
    try {
      return call();
    } finally {
      state.on = false;
    }
  };
  if (way.throws) {
    assert.throws(run, /stop/, row);
  } else if (way.completes) {
    succeeds(ftp, run(), row);
  } else {
    const result = run();
    assert.ok(result === false || result === null || result === -1, `${row}\n${ftp.LastErrorText}`);
  }
  assert.equal(ftp.AbortCurrent, false, row);
  if (way.ends) {
    assert.equal(ftp.IsConnected, false, row);
    return;
  }
  if (start !== null) assert.equal(succeeds(ftp, ftp.GetCurrentRemoteDir()), start, `${row}\n${ftp.LastErrorText}`);
}

for (const server of servers) {
  test(`${server.label}: a walk stopped in a subdirectory returns to where it began`, { skip: server.skip }, async () => {
    const { peer, ftp, remote, start, fresh, login } = await session(server);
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
          way.onArm?.(ftp, peer);
        };
        ftp.HeartbeatMs = 0;
        ftp.AutoGetSizeForProgress = false;
        way.set(ftp, () => state.on && state.armed);
        stopped(ftp, way, row, () => walk.run(ftp), start, state);
        assert.ok(state.armed, row);
        if (way.ends) {
          assert.match(ftp.LastErrorText, /The control connection is gone, so the walk could not return/, row);
          assert.equal(login(), start, row);
        }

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
  const basic = { USER: '331 Password please', PASS: '230 Welcome', SYST: '215 UNIX Type: L8', FEAT: '211 End', PWD: '257 "/w" is the current directory', NLST: '450 No files found' };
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
// and send no command for another file. PutPlan goes to the directories that its plan names, and stays there.
const loops = [
  { name: 'MGetFiles', word: 'RETR', run: (ftp) => ftp.MGetFiles('d0/*.txt', tempFolder().path()) },
  { name: 'MPutFiles', word: 'STOR', run: (ftp) => ftp.MPutFiles(`${source}/d0/*.txt`) },
  { name: 'DeleteMatching', word: 'DELE', run: (ftp) => ftp.DeleteMatching('d0/*.txt') },
  { name: 'PutPlan', word: 'STOR', stays: true, run: (ftp) => ftp.PutPlan(succeeds(ftp, ftp.CreatePlan(source)), '') },
  { name: 'SyncLocalDir', word: 'RETR', cwd: 'd0', run: (ftp) => ftp.SyncLocalDir(tempFolder().path(), 0) },
];

for (const server of servers) {
  test(`${server.label}: the loops over many files stop at an abort`, { skip: server.skip }, async () => {
    const { peer, ftp, start, fresh, login } = await session(server);
    for (const loop of loops) {
      for (const way of ways) {
        if (way.data && loop.word === 'DELE') continue;
        const row = `${loop.name}, ${way.name}`;
        // An upload meets no file of the same name, which proftpd would refuse to overwrite.
        fresh({ remote: loop.word !== 'STOR' });
        if (loop.cwd) succeeds(ftp, ftp.ChangeRemoteDir(loop.cwd));
        const here = loop.stays ? null : succeeds(ftp, ftp.GetCurrentRemoteDir());
        const sent = [];
        const state = { armed: false, on: true };
        ftp.ProgressInfo = (name, value) => {
          if (!state.on || name !== 'FtpCmdSent' || !value.startsWith(`${loop.word} `)) return;
          sent.push(value.trim());
          if (state.armed) return;
          state.armed = true;
          way.onArm?.(ftp, peer);
        };
        ftp.HeartbeatMs = 0;
        ftp.AutoGetSizeForProgress = false;
        way.set(ftp, () => state.on && state.armed);
        stopped(ftp, way, row, () => loop.run(ftp), here, state);
        // The server may have carried out the command before it was killed, and the next one is sent before
        // the end of the connection can be seen.
        if (!way.ends) assert.equal(sent.length === 1, !way.completes, `${row}: ${sent}`);
        if (way.ends) login();
        succeeds(ftp, ftp.ChangeRemoteDir(start));
        fresh({ remote: true });
        assert.equal(succeeds(ftp, ftp.MGetFiles('d3/*.txt', tempFolder().path())), 6, row);
      }
    }
    ftp.Disconnect();
    await peer.stop();
  });
}

/**
 * A relay of the control connection to `port`, in another process since the calls block this one. Once the file
 * `when` holds a pattern, the first command line that it matches is held back, with all that follows it, and the
 * file `held` says so; the bytes go on once the file `release` exists, and then the three files are removed.
 */
function holdingRelay({ port, when, held, release }) {
  const net = require('net');
  const fs = require('fs');
  return net.createServer((client) => {
    const upstream = net.connect(port, '127.0.0.1');
    let pending = '';
    let holding = false;
    const pass = () => {
      for (let end = pending.indexOf('\r\n'); !holding && end >= 0; end = pending.indexOf('\r\n')) {
        const line = pending.slice(0, end);
        if (fs.existsSync(when) && !fs.existsSync(held) && new RegExp(fs.readFileSync(when, 'utf8')).test(line)) {
          holding = true;
          fs.writeFileSync(held, line);
          const timer = setInterval(() => {
            if (!fs.existsSync(release)) return;
            clearInterval(timer);
            for (const file of [when, held, release]) fs.rmSync(file, { force: true });
            holding = false;
            upstream.write(pending.slice(0, end + 2), 'latin1');
            pending = pending.slice(end + 2);
            pass();
          }, 5);
          return;
        }
        upstream.write(pending.slice(0, end + 2), 'latin1');
        pending = pending.slice(end + 2);
      }
    };
    client.on('data', (bytes) => {
      pending += bytes.toString('latin1');
      pass();
    });
    upstream.pipe(client);
    for (const [end, other] of [[client, upstream], [upstream, client]]) {
      end.on('error', () => {});
      end.on('close', () => other.destroy());
    }
  });
}

for (const server of servers) {
  test(`${server.label}: walks and loops run as tasks and cancelled return to where they began`, { skip: server.skip }, async () => {
    const peer = await server.start();
    const remote = path.join(peer.root, 'work');
    fs.mkdirSync(remote);
    const folder = tempFolder();
    const files = { when: folder.path('when'), held: folder.path('held'), release: folder.path('release') };
    const relay = await startNodePeer(holdingRelay, { port: peer.port, ...files });
    const ftp = clientFor(relay, peer.username ? { Username: peer.username, Password: peer.password } : {});
    succeeds(ftp, ftp.Connect());
    succeeds(ftp, ftp.ChangeRemoteDir('work'));
    const start = succeeds(ftp, ftp.GetCurrentRemoteDir());
    const rows = [
      ...walks.map((walk) => ({ ...walk, when: '^CWD (.*/)?d1$' })),
      ...loops.map((loop) => ({ ...loop, loop: true, remote: loop.word !== 'STOR', when: `^${loop.word} ` })),
    ];
    // The Async twin of the member that the row is named after, with the same arguments.
    const twinOf = (row) => ({
      get: (target, member) =>
        member === row.name ? (...args) => target[`${member}Async`](...args) : typeof target[member] === 'function' ? target[member].bind(target) : target[member],
    });
    for (const row of rows) {
      for (const name of fs.readdirSync(remote)) fs.rmSync(path.join(remote, name), { recursive: true });
      if (row.remote) writeTree(remote, tree);
      if (row.cwd) succeeds(ftp, ftp.ChangeRemoteDir(row.cwd));
      const here = row.stays ? null : succeeds(ftp, ftp.GetCurrentRemoteDir());
      fs.writeFileSync(files.when, row.when);
      const task = row.run(new Proxy(ftp, twinOf(row)));
      const ended = runTask(task);
      // The task waits for the answer to the command held back; the cancel is asked before it can come.
      await until(() => fs.existsSync(files.held), `${row.name} to send ${row.when}`);
      task.Cancel();
      fs.writeFileSync(files.release, '');
      await ended;
      assert.equal(task.Status, 'aborted', `${row.name}\n${task.ResultErrorText}`);
      assert.equal(task.TaskSuccess, false, row.name);
      assert.equal(ftp.AbortCurrent, false, row.name);
      if (here !== null) assert.equal(succeeds(ftp, ftp.GetCurrentRemoteDir()), here, `${row.name}\n${task.ResultErrorText}`);
      succeeds(ftp, ftp.ChangeRemoteDir(start));

      // Then the member runs whole.
      for (const name of fs.readdirSync(remote)) fs.rmSync(path.join(remote, name), { recursive: true });
      if (row.remote) writeTree(remote, tree);
      if (row.cwd) succeeds(ftp, ftp.ChangeRemoteDir(row.cwd));
      succeeds(ftp, row.run(ftp), row.name);
      succeeds(ftp, ftp.ChangeRemoteDir(start));
      if (!row.remote && !row.loop) assert.deepEqual(treeOf(remote), treeOf(source), row.name);
    }
    ftp.Disconnect();
    await relay.stop();
    await peer.stop();
  });
}
