'use strict';

// Every member that sends attributes, at servers of versions 3, 5 and 6: the open of an upload carries the
// local file's times (and from version 5 its bits), which a server that cannot keep some of them refuses whole.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const { quorvan, patternBytes, runTask, succeeds, tempFolder } = require('../../support');
const { sshKey, startSshd, user } = require('../../support/sshd');

const capped = (version) => `sftp /usr/bin/python3 ${path.join(__dirname, 'version_cap.py')} ${version}`;
const servers = [
  ['internal-sftp', 'sftp internal-sftp', true, 3],
  ['gesftpserver v3', 'sftp /usr/libexec/gesftpserver', true, 3],
  ['gesftpserver v5', capped(5), false, 5],
  ['gesftpserver v6', 'sftp /usr/libexec/gesftpserver', false, 6],
];

const content = patternBytes(70_001, 3);
const date2001 = new Date(Date.UTC(2001, 0, 1));

/** Runs `member` of `sftp` with `args`, or its Async twin when `async`, and gives its boolean result. */
async function call(sftp, async, member, ...args) {
  if (!async) return succeeds(sftp, sftp[member](...args));
  const task = sftp[`${member}Async`](...args);
  await runTask(task);
  assert.equal(task.TaskSuccess, true, `${member}Async\n${task.ResultErrorText}`);
  return true;
}

// Each row: a member that sends attributes, and what the server must then hold.
const rows = {
  'UploadFileByName': async (sftp, folder, async) => {
    await call(sftp, async, 'UploadFileByName', folder.path('remote/up'), folder.path('a.bin'));
    assert.deepEqual(folder.read('remote/up'), content);
  },
  'UploadFileByName of a read-only hidden file': async (sftp, folder, async) => {
    await call(sftp, async, 'UploadFileByName', folder.path('remote/up'), folder.path('.ro'));
    assert.deepEqual(folder.read('remote/up'), content);
  },
  'ResumeUploadFileByName over a partial file': async (sftp, folder, async) => {
    fs.writeFileSync(folder.path('remote/part'), content.subarray(0, 1000));
    await call(sftp, async, 'ResumeUploadFileByName', folder.path('remote/part'), folder.path('a.bin'));
    assert.deepEqual(folder.read('remote/part'), content);
  },
  'ResumeUploadFileByName with nothing there': async (sftp, folder, async) => {
    await call(sftp, async, 'ResumeUploadFileByName', folder.path('remote/new'), folder.path('a.bin'));
    assert.deepEqual(folder.read('remote/new'), content);
  },
  'SyncTreeUpload': async (sftp, folder, async) => {
    await call(sftp, async, 'SyncTreeUpload', folder.path('tree'), folder.path('remote'), 0, true);
    assert.deepEqual(folder.read('remote/t1'), content);
    assert.deepEqual(folder.read('remote/sub/t2'), content);
  },
  'CopyFileAttr': async (sftp, folder, async) => {
    fs.writeFileSync(folder.path('remote/c'), 'c');
    await call(sftp, async, 'CopyFileAttr', folder.path('a.bin'), folder.path('remote/c'), false);
    assert.equal(fs.statSync(folder.path('remote/c')).mtimeMs, date2001.getTime());
  },
  'UploadFile by handle': async (sftp, folder, async) => {
    const handle = succeeds(sftp, sftp.OpenFile(folder.path('remote/h'), 'writeOnly', 'createTruncate'));
    await call(sftp, async, 'UploadFile', handle, folder.path('a.bin'));
    succeeds(sftp, sftp.CloseHandle(handle));
    assert.deepEqual(folder.read('remote/h'), content);
  },
  'SetPermissions, SetLastModifiedTimeStr, SetLastAccessTimeStr': async (sftp, folder, async) => {
    const target = folder.path('remote/s');
    fs.writeFileSync(target, 's');
    await call(sftp, async, 'SetPermissions', target, false, 0o604);
    await call(sftp, async, 'SetLastModifiedTimeStr', target, false, 'Mon, 01 Jan 2001 00:00:00 GMT');
    await call(sftp, async, 'SetLastAccessTimeStr', target, false, 'Tue, 02 Jan 2001 00:00:00 GMT');
    const status = fs.statSync(target);
    assert.equal(status.mode & 0o777, 0o604);
    assert.equal(status.mtimeMs, date2001.getTime());
    assert.equal(status.atimeMs, date2001.getTime() + 86_400_000);
  },
  'SetOwnerAndGroup to the owner it has': async (sftp, folder, async) => {
    const target = folder.path('remote/o');
    fs.writeFileSync(target, 'o');
    const v3 = sftp.ProtocolVersion === 3;
    const owner = v3 ? String(os.userInfo().uid) : sftp.GetFileOwner(target, true, false);
    const group = v3 ? String(os.userInfo().gid) : sftp.GetFileGroup(target, true, false);
    await call(sftp, async, 'SetOwnerAndGroup', target, false, owner, group);
  },
  // Not an attribute write, but the other half of what an open sends: the disposition holds whatever the access.
  'OpenFile "readOnly" with a truncating disposition': async (sftp, folder, async) => {
    for (const disposition of ['createTruncate', 'truncateExisting']) {
      fs.writeFileSync(folder.path('remote/keep'), 'keep');
      const handle = async ? await openAsync(sftp, disposition, folder) : sftp.OpenFile(folder.path('remote/keep'), 'readOnly', disposition);
      assert.ok(handle, sftp.LastErrorText);
      succeeds(sftp, sftp.CloseHandle(handle));
      assert.equal(fs.readFileSync(folder.path('remote/keep'), 'utf8'), '', disposition);
    }
  },
};

async function openAsync(sftp, disposition, folder) {
  const task = sftp.OpenFileAsync(folder.path('remote/keep'), 'readOnly', disposition);
  await runTask(task);
  return task.GetResultString();
}

for (const [name, subsystem, forceV3, version] of servers) {
  test(`members that send attributes, at ${name}`, async (t) => {
    const server = startSshd({ Subsystem: subsystem });
    const { port } = await server;
    const sftp = Object.assign(new quorvan.SFtp(), { ForceV3: forceV3 });
    succeeds(sftp, sftp.Connect('127.0.0.1', port));
    succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
    succeeds(sftp, sftp.InitializeSftp());
    assert.equal(sftp.ProtocolVersion, version);
    for (const [row, check] of Object.entries(rows)) {
      for (const async of [false, true]) {
        await t.test(`${row}${async ? ' (Async)' : ''}`, async () => {
          const folder = tempFolder();
          fs.mkdirSync(folder.path('remote'));
          for (const file of ['a.bin', '.ro', 'tree/t1', 'tree/sub/t2']) {
            fs.mkdirSync(path.dirname(folder.path(file)), { recursive: true });
            fs.writeFileSync(folder.path(file), content);
            fs.utimesSync(folder.path(file), date2001, date2001);
          }
          fs.chmodSync(folder.path('.ro'), 0o444);
          await check(sftp, folder, async);
        });
      }
    }
    sftp.Disconnect();
  });
}
