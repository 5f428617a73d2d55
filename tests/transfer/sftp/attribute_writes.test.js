'use strict';

// Every member that sends attributes, at servers of versions 3 to 6: the open of an upload carries the local
// file's times (and from version 5 its bits), which a server that cannot keep some of them refuses whole.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const { quorvan, patternBytes, runTask, succeeds, tempFolder } = require('../../support');
const { sshKey, startSshd, user } = require('../../support/sshd');

const capped = (version, ...more) =>
  `sftp /usr/bin/python3 ${path.join(__dirname, 'version_cap.py')} ${version} ${more.join(' ')}`;
// Version 4 has no list of what the server can set: gesftpserver refuses a block with a creation time.
const servers = [
  ['internal-sftp', 'sftp internal-sftp', true, 3],
  ['gesftpserver v3', 'sftp /usr/libexec/gesftpserver', true, 3],
  ['gesftpserver v4', capped(4), false, 4],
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

function connect(port, forceV3) {
  const sftp = Object.assign(new quorvan.SFtp(), { ForceV3: forceV3 });
  succeeds(sftp, sftp.Connect('127.0.0.1', port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  return sftp;
}

for (const [name, subsystem, forceV3, version] of servers) {
  test(`members that send attributes, at ${name}`, async (t) => {
    const server = startSshd({ Subsystem: subsystem });
    const { port } = await server;
    const sftp = connect(port, forceV3);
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

// What the server says it can set, in entries that replace gesftpserver's own at the end of its FXP_VERSION: the
// attribute flags and bits first. A list cut short says nothing: the upload meets the refusal of the creation
// time as at version 4, and the copy is refused for the bits, which gesftpserver cannot set either.
const u32 = (n) => (n >>> 0).toString(16).padStart(8, '0');
const sshString = (hex) => u32(hex.length / 2) + hex;
const nameHex = (version) => Buffer.from(version === 5 ? 'supported' : 'supported2').toString('hex');
const supportedRows = {
  'says it can set nothing': {
    tail: (v) => sshString(nameHex(v)) + sshString('00'.repeat(8)),
    copies: false,
    copyLog: /can set none of the local file's attributes/,
  },
  'says it can set the modification time alone': {
    tail: (v) => sshString(nameHex(v)) + sshString(u32(0x20) + u32(0)),
    copies: true,
    copyLog: /attributesNotSettable: 0x318/,
  },
  'gives an entry too short to read': {
    tail: (v) => sshString(nameHex(v)) + sshString('000001'),
    copies: false,
    initLog: /too short to say what the server can set/,
  },
  'cuts the list inside the data length': {
    tail: (v) => sshString(nameHex(v)) + '0000',
    copies: false,
    initLog: /Unable to parse extension data; the extension is taken as absent/,
  },
  'cuts the list inside the data': {
    tail: (v) => sshString(nameHex(v)) + u32(100) + '000001ad',
    copies: false,
    initLog: /Unable to parse extension data; the extension is taken as absent/,
  },
  'gives a data length of 0xffffffff': {
    tail: (v) => sshString(nameHex(v)) + 'ffffffff',
    copies: false,
    initLog: /Unable to parse extension data; the extension is taken as absent/,
  },
  'gives data of 256 KiB': {
    tail: (v) => sshString(nameHex(v)) + sshString('00'.repeat(256 * 1024)),
    copies: false,
    initLog: /Unable to parse extension data; the extension is taken as absent/,
  },
};

for (const version of [5, 6]) {
  test(`a version ${version} server's list of what it can set`, async (t) => {
    const shape = tempFolder().path('shape');
    fs.writeFileSync(shape, '');
    const { port } = await startSshd({ Subsystem: capped(version, shape) });
    for (const [row, { tail, copies, initLog, copyLog }] of Object.entries(supportedRows)) {
      await t.test(row, () => {
        fs.writeFileSync(shape, tail(version));
        const folder = tempFolder();
        const local = folder.write('local', content);
        fs.utimesSync(local, date2001, date2001);
        const remote = folder.write('remote', 'r');
        const before = fs.statSync(remote).mtimeMs;
        const sftp = connect(port, false);
        assert.equal(sftp.ProtocolVersion, version);
        if (initLog) assert.match(sftp.LastErrorText, initLog);
        // What the server says it cannot set is left out; a copy of which it can set nothing fails unsent.
        assert.equal(sftp.CopyFileAttr(local, remote, false), copies, sftp.LastErrorText);
        if (copyLog) assert.match(sftp.LastErrorText, copyLog);
        if (initLog) {
          // Sent again without the creation time, the bits are refused too: the caller's status is that last
          // refusal, and the log names both.
          assert.match(sftp.LastErrorText, /with the creation time \(SSH_FX_BAD_MESSAGE\) and without it \(SSH_FX_OP_UNSUPPORTED\)/);
          assert.deepEqual([sftp.LastStatusCode, sftp.LastStatusMessage], [8, 'operation not supported']);
        }
        assert.equal(fs.statSync(remote).mtimeMs, copies ? date2001.getTime() : before);
        // The upload carries what is left, or an empty block, and its content arrives whole.
        succeeds(sftp, sftp.UploadFileByName(folder.path('up'), local));
        assert.deepEqual(folder.read('up'), content);
        sftp.Disconnect();
      });
    }
  });
}
