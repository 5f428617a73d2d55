'use strict';

// The tree walks of SFtp and Scp, stopped halfway by each way out of a call, against OpenSSH: the call fails,
// leaves the object as the docs say, sends nothing on a session that has ended, and a second run completes the tree.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, patternBytes, succeeds, tempFolder } = require('../support');
const { sshKey, startSshd, user } = require('../support/sshd');

const openssh = startSshd({ Subsystem: 'sftp internal-sftp' });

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
 * The ways out of a call. `arm(object, target, ssh)` sets the callbacks of `object` so that the call stops just
 * after `stopAfter` files have arrived whole at `target`; `ssh` is the connection under it, if any. `keepsSsh`:
 * whether that connection stays.
 */
const ways = [
  { name: 'AbortCheck true', keepsSsh: true, arm: (object, target) => stopIn(object, target, () => true) },
  {
    name: 'PercentDone true',
    keepsSsh: true,
    arm(object, target) {
      object.PercentDone = () => wholeFiles(target) >= stopAfter;
    },
  },
  {
    name: 'a throw from AbortCheck',
    keepsSsh: true,
    arm: (object, target) =>
      stopIn(object, target, () => {
        throw new Error('stopped by the test');
      }),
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
    name: 'the Ssh under it disconnected from AbortCheck',
    keepsSsh: false,
    needsSsh: true,
    arm: (object, target, ssh) => stopIn(object, target, () => void ssh.Disconnect()),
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
 * `SyncedFiles` listing only files that arrived whole.
 */
function stoppedCall(object, way, member, target) {
  if (way.name.includes('throw')) {
    assert.throws(member, /stopped by the test/);
  } else {
    assert.equal(member(), false, object.LastErrorText);
  }
  assert.equal(object.LastMethodSuccess, false, way.name);
  assert.equal(object.AbortCurrent, false, `${way.name}: an abort that was taken leaves AbortCurrent false`);
  assert.ok(wholeFiles(target) <= stopAfter + 1, `${way.name}: the walk went on after the stop`);
  const files = object.SyncedFiles.split('\r\n').filter((line) => names.includes(line));
  for (const name of files) assert.ok(isWhole(target, name), `${way.name}: ${name} is listed as synced but is not whole`);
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

async function sftpSession(sftp, jump) {
  const { port } = await openssh;
  if (jump) {
    succeeds(sftp, sftp.ConnectThroughSsh(jump, '127.0.0.1', port));
  } else {
    succeeds(sftp, sftp.Connect('127.0.0.1', port));
  }
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  return sftp;
}

for (const { member, modes } of walks) {
  for (const through of ['directly', 'through an Ssh']) {
    test(`SFtp.${member} ${through}, stopped by each way out, ends the session and sends nothing more`, async () => {
      for (const way of ways) {
        if (way.needsSsh && through === 'directly') continue;
        const jump = through === 'directly' ? null : (await openssh).connect();
        const sftp = await sftpSession(new quorvan.SFtp(), jump);
        const target = tempFolder().path();
        way.arm(sftp, target, jump);
        const label = `${way.name}: `;
        stoppedCall(sftp, way, () => walk(sftp, member, target, modes[0]), target);
        assert.equal(sftp.IsConnected, false, `${label}an abort or a lost connection ends the session`);
        if (jump) {
          assert.equal(jump.IsConnected, way.keepsSsh, `${label}the Ssh under it`);
          if (way.keepsSsh) assert.equal(jump.QuickCommand('echo kept', 'utf-8'), 'kept\n', `${label}the Ssh goes on`);
        }

        // Connect and authenticate again, as the docs say, and the walk completes.
        Object.assign(sftp, { AbortCheck: () => false, PercentDone: () => false, HeartbeatMs: 0 });
        await sftpSession(sftp);
        succeeds(sftp, walk(sftp, member, target, modes[1]));
        checkTree(target);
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
      way.arm(scp, target, ssh);
      stoppedCall(scp, way, () => walk(scp, member, target, modes[0]), target);
      assert.equal(ssh.IsConnected, way.keepsSsh, `${way.name}: the Ssh`);

      Object.assign(scp, { AbortCheck: () => false, PercentDone: () => false, HeartbeatMs: 0 });
      if (!ssh.IsConnected) {
        ssh = (await openssh).connect();
        succeeds(scp, scp.UseSsh(ssh));
      }
      succeeds(scp, walk(scp, member, target, modes[1]));
      checkTree(target);
    }
  });
}
