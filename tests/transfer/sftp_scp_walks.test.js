'use strict';

// The tree walks of SFtp and Scp, stopped halfway by each way out of a call, against OpenSSH's internal-sftp and
// against gesftpserver: the call fails, leaves the object as the docs say, sends nothing on a session that has
// ended, and a second run completes the tree.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { latestSession, quorvan, patternBytes, runTask, signalEach, startNodePeer, succeeds, tempFolder, until } = require('../support');
const { logIn, sshKey, startSshd, user } = require('../support/sshd');

const openssh = startSshd({ Subsystem: 'sftp internal-sftp' });
let gesftpserver;
// The SFTP servers; the second starts when the first test needs it.
const sftpServers = () => [
  { label: 'internal-sftp', server: openssh },
  { label: 'gesftpserver', server: (gesftpserver ??= startSshd({ Subsystem: 'sftp /usr/libexec/gesftpserver' })) },
];

const fileSize = 300_000;
const names = Array.from({ length: 30 }, (_, i) => `d${Math.floor(i / 5)}/f${i % 5}`);
const source = tempFolder();
names.forEach((name, i) => source.write(name, patternBytes(fileSize, i)));

// The stop comes once this many files are whole at the target: the fifth is the last of a folder, so that the next
// step is another folder's listing.
const stopAfter = 5;

const isWhole = (root, name) => fs.statSync(path.join(root, name), { throwIfNoEntry: false })?.size === fileSize;
const wholeFiles = (root) => names.filter((name) => isWhole(root, name)).length;

// Waits in a callback without yielding, so that the next wait of the call finds its heartbeat due at once.
const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

/**
 * The ways out of a call. `arm(object, target, ssh, server)` sets the callbacks of `object` so that the call stops
 * just after `stopAfter` files have arrived whole at `target`; `ssh` is the connection under it, if any, and
 * `server` the sshd that serves it. `keepsSsh`: whether that connection stays; `throws`: the call throws;
 * `completes`: nothing stops the call, which runs whole.
 */
const thrown = () => {
  throw new Error('stopped by the test');
};
const ways = [
  { name: 'AbortCheck true', keepsSsh: true, arm: (object, target) => stopIn(object, target, () => true) },
  {
    name: 'PercentDone true',
    keepsSsh: true,
    arm(object, target) {
      object.PercentDone = () => wholeFiles(target) >= stopAfter;
    },
  },
  { name: 'a throw from AbortCheck', keepsSsh: true, throws: true, arm: (object, target) => stopIn(object, target, thrown) },
  {
    name: 'a throw from PercentDone',
    keepsSsh: true,
    throws: true,
    arm(object, target) {
      object.PercentDone = () => wholeFiles(target) >= stopAfter && thrown();
    },
  },
  {
    name: 'a throw from ProgressInfo',
    keepsSsh: true,
    throws: true,
    arm(object, target) {
      object.ProgressInfo = () => wholeFiles(target) >= stopAfter && thrown();
    },
  },
  {
    name: 'AbortCurrent set in AbortCheck',
    keepsSsh: true,
    arm: (object, target) =>
      stopIn(object, target, () => {
        object.AbortCurrent = true;
      }),
  },
  {
    name: 'AbortCurrent set in AbortCheck, which returns true',
    keepsSsh: true,
    arm: (object, target) =>
      stopIn(object, target, () => {
        object.AbortCurrent = true;
        return true;
      }),
  },
  {
    name: 'AbortCurrent set in PercentDone',
    keepsSsh: true,
    arm(object, target) {
      object.PercentDone = () => {
        if (wholeFiles(target) >= stopAfter) object.AbortCurrent = true;
        return false;
      };
    },
  },
  {
    name: 'the Ssh under it disconnected from AbortCheck',
    keepsSsh: false,
    needsSsh: true,
    arm: (object, target, ssh) => stopIn(object, target, () => void ssh.Disconnect()),
  },
  {
    // Its own Disconnect (Scp has none: UseSsh) is refused while its call is in flight, and the call goes on.
    // Disconnect returns nothing, so it throws the refusal.
    name: 'its own Disconnect from AbortCheck',
    keepsSsh: true,
    completes: true,
    arm: (object, target, ssh) =>
      stopIn(object, target, () => {
        if (object.Disconnect) assert.throws(() => object.Disconnect(), { name: 'Error', message: /This call was made from a callback/ });
        else object.UseSsh(ssh);
        assert.equal(object.LastMethodSuccess, false);
        assert.match(object.LastErrorText, /This call was made from a callback/);
        return false;
      }),
  },
  {
    // The server's processes of the latest connection: that of the SFtp itself, or the Ssh that an Scp uses.
    name: 'the server killed from AbortCheck',
    keepsSsh: 'for SFtp',
    arm: (object, target, ssh, server) => stopIn(object, target, () => void signalEach(latestSession(server), 'SIGKILL')),
  },
];

// AbortCheck at every wait of the file that comes before the stop, then `stop` at the first wait after it.
function stopIn(object, target, stop) {
  object.HeartbeatMs = 1;
  let fired = false;
  object.AbortCheck = () => {
    if (fired) return false;
    const whole = wholeFiles(target);
    if (whole >= stopAfter) {
      fired = true;
      return stop();
    }
    if (whole === stopAfter - 1) pause(2);
    return false;
  };
}

/**
 * Calls `member`, which `way` must stop, and checks how it ended: failed, with AbortCurrent false, at once, and with
 * `SyncedFiles` listing only files that arrived whole. Returns false where the way let it run whole.
 */
function stoppedCall(object, way, member, target) {
  if (way.completes) {
    succeeds(object, member());
    assert.equal(wholeFiles(target), names.length, way.name);
    return false;
  }
  if (way.throws) {
    assert.throws(member, /stopped by the test/);
  } else {
    assert.equal(member(), false, object.LastErrorText);
  }
  assert.equal(object.LastMethodSuccess, false, way.name);
  assert.equal(object.AbortCurrent, false, `${way.name}: an abort that was taken leaves AbortCurrent false`);
  assert.ok(wholeFiles(target) <= stopAfter + 1, `${way.name}: the walk went on after the stop`);
  const files = object.SyncedFiles.split('\r\n').filter((line) => names.includes(line));
  for (const name of files) assert.ok(isWhole(target, name), `${way.name}: ${name} is listed as synced but is not whole`);
  return true;
}

function checkTree(target) {
  for (const name of names) assert.deepEqual(fs.readFileSync(path.join(target, name)), source.read(name), name);
}

// Each walk with its mode that transfers everything, and the one that then transfers what is missing or of another
// size. Both take the source first and the target second.
const walks = [
  { member: 'SyncTreeDownload', modes: [0, 5] },
  { member: 'SyncTreeUpload', modes: [0, 4] },
];
const walk = (object, member, target, mode) => object[member](source.path(), target, mode, true);

async function sftpSession(sftp, server, jump) {
  const { port } = await server;
  if (jump) {
    succeeds(sftp, sftp.ConnectThroughSsh(jump, '127.0.0.1', port));
  } else {
    succeeds(sftp, sftp.Connect('127.0.0.1', port));
  }
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  return sftp;
}

const quiet = { AbortCheck: () => false, PercentDone: () => false, ProgressInfo: () => {}, HeartbeatMs: 0 };

for (const { member, modes } of walks) {
  for (const through of ['directly', 'through an Ssh']) {
    test(`SFtp.${member} ${through}, stopped by each way out, ends the session and sends nothing more`, async () => {
      for (const { label: serverLabel, server } of sftpServers()) {
        for (const way of ways) {
          if (way.needsSsh && through === 'directly') continue;
          const label = `${serverLabel}, ${way.name}: `;
          const jump = through === 'directly' ? null : (await openssh).connect();
          // The SFtp's own connection is the latest that its server has.
          const sftp = await sftpSession(new quorvan.SFtp(), server, jump);
          const target = tempFolder().path();
          way.arm(sftp, target, jump, await server);
          if (stoppedCall(sftp, way, () => walk(sftp, member, target, modes[0]), target)) {
            assert.equal(sftp.IsConnected, false, `${label}an abort or a lost connection ends the session`);
          }
          if (jump) {
            assert.equal(jump.IsConnected, Boolean(way.keepsSsh), `${label}the Ssh under it`);
            if (way.keepsSsh) assert.equal(jump.QuickCommand('echo kept', 'utf-8'), 'kept\n', `${label}the Ssh goes on`);
          }

          // Connect and authenticate again, as the docs say, and the walk completes.
          Object.assign(sftp, quiet);
          await sftpSession(sftp, server);
          succeeds(sftp, walk(sftp, member, target, modes[1]));
          checkTree(target);
          sftp.Disconnect();
          jump?.Disconnect();
        }
      }
    });
  }
}

for (const { member, modes } of walks) {
  test(`Scp.${member}, stopped by each way out, keeps the Ssh unless it went`, async () => {
    for (const way of ways) {
      let ssh = (await openssh).connect();
      const scp = new quorvan.Scp();
      succeeds(scp, scp.UseSsh(ssh));
      const target = tempFolder().path();
      way.arm(scp, target, ssh, await openssh);
      stoppedCall(scp, way, () => walk(scp, member, target, modes[0]), target);
      assert.equal(ssh.IsConnected, way.keepsSsh === true, `${way.name}: the Ssh`);
      if (ssh.IsConnected) assert.equal(ssh.QuickCommand('echo kept', 'utf-8'), 'kept\n', `${way.name}: the Ssh goes on`);

      Object.assign(scp, quiet);
      if (!ssh.IsConnected) {
        ssh = (await openssh).connect();
        succeeds(scp, scp.UseSsh(ssh));
      }
      succeeds(scp, walk(scp, member, target, modes[1]));
      checkTree(target);
      ssh.Disconnect();
    }
  });
}

/**
 * A relay to `port`, in another process since the calls block this one, that holds both directions still once
 * `limit` bytes have passed, so that a walk through it cannot end by itself. It says so by creating the file
 * `held`, and lets the bytes flow again once the file `release` exists.
 */
function holdingRelay({ port, limit, held, release }) {
  const net = require('net');
  const fs = require('fs');
  const pairs = [];
  let passed = 0;
  return net.createServer((client) => {
    const upstream = net.connect(port, '127.0.0.1');
    pairs.push(client, upstream);
    for (const [from, to] of [[client, upstream], [upstream, client]]) {
      from.on('data', (bytes) => {
        to.write(bytes);
        passed += bytes.length;
        if (passed < limit || fs.existsSync(held)) return;
        for (const end of pairs) end.pause();
        fs.writeFileSync(held, '');
        const timer = setInterval(() => {
          if (!fs.existsSync(release)) return;
          clearInterval(timer);
          for (const end of pairs) end.resume();
        }, 5);
      });
      from.on('error', () => {});
      from.on('close', () => to.destroy());
    }
  });
}

async function startRelay(port) {
  const folder = tempFolder();
  const files = { held: folder.path('held'), release: folder.path('release') };
  const peer = await startNodePeer(holdingRelay, { port, limit: stopAfter * fileSize, ...files });
  return Object.assign(peer, {
    held: () => until(() => fs.existsSync(files.held)),
    release: () => fs.writeFileSync(files.release, ''),
  });
}

// A walk run as a task, cancelled once the relay under it holds, which it must notice while it waits.
async function cancelledTask(makeTask, target, relay) {
  const task = makeTask();
  const ended = runTask(task);
  await relay.held();
  task.Cancel();
  await ended;
  relay.release();
  assert.equal(task.Status, 'aborted', task.ResultErrorText);
  assert.equal(task.TaskSuccess, false);
  assert.ok(wholeFiles(target) <= stopAfter + 1, 'the walk went on after the cancel');
}

for (const { member, modes } of walks) {
  test(`SFtp.${member} and Scp.${member} as tasks, cancelled halfway, fail and keep what the docs say`, async () => {
    const { port } = await openssh;
    for (const through of ['directly', 'through an Ssh']) {
      const relay = await startRelay(port);
      const jump = through === 'directly' ? null : (await openssh).connect();
      const sftp = await sftpSession(new quorvan.SFtp(), relay, jump);
      const target = tempFolder().path();
      await cancelledTask(() => sftp[`${member}Async`](source.path(), target, modes[0], true), target, relay);
      assert.equal(sftp.AbortCurrent, false, through);
      assert.equal(sftp.IsConnected, false, `${through}: the abort ends the session`);
      if (jump) assert.equal(jump.QuickCommand('echo kept', 'utf-8'), 'kept\n', 'the Ssh under it goes on');
      await sftpSession(sftp, openssh);
      succeeds(sftp, walk(sftp, member, target, modes[1]));
      checkTree(target);
      sftp.Disconnect();
      jump?.Disconnect();
      await relay.stop();
    }

    const relay = await startRelay(port);
    const ssh = logIn(new quorvan.Ssh(), relay.port);
    const scp = new quorvan.Scp();
    succeeds(scp, scp.UseSsh(ssh));
    const target = tempFolder().path();
    await cancelledTask(() => scp[`${member}Async`](source.path(), target, modes[0], true), target, relay);
    assert.equal(scp.AbortCurrent, false);
    assert.equal(ssh.QuickCommand('echo kept', 'utf-8'), 'kept\n', 'the Ssh stays connected');
    succeeds(scp, walk(scp, member, target, modes[1]));
    checkTree(target);
    ssh.Disconnect();
    await relay.stop();
  });
}

test('SFtp.SyncTreeDownload climbs PercentDone once over the whole tree, to 100 only as the call ends, and a stop at half stops halfway', async () => {
  const sftp = await sftpSession(new quorvan.SFtp(), openssh);
  const target = tempFolder().path();
  const percents = [];
  let wholeAtFull;
  sftp.PercentDone = (percent) => {
    percents.push(percent);
    if (percent === 100) wholeAtFull = wholeFiles(target);
  };
  succeeds(sftp, walk(sftp, 'SyncTreeDownload', target, 0));
  checkTree(target);
  assert.ok(percents.every((percent, i) => i === 0 || percent > percents[i - 1]), `one climb: ${percents}`);
  assert.equal(percents.at(-1), 100);
  assert.ok(percents.length > names.length, `each file adds to the climb: ${percents}`);
  assert.equal(wholeAtFull, names.length, 'the scale comes once every file is in place');

  // Nothing left to download: the call still ends at the scale, once.
  percents.length = 0;
  succeeds(sftp, walk(sftp, 'SyncTreeDownload', target, 5));
  assert.deepEqual(percents, [100]);

  // The files are of one size, so half of the work is half of the files.
  const half = tempFolder().path();
  sftp.PercentDone = (percent) => percent >= 50;
  assert.equal(walk(sftp, 'SyncTreeDownload', half, 0), false);
  assert.ok(Math.abs(wholeFiles(half) - names.length / 2) <= 1, `${wholeFiles(half)} files arrived`);
  assert.equal(sftp.IsConnected, false, 'the abort ends the session');
});
