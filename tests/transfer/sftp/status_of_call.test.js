'use strict';

// LastStatusCode and LastStatusMessage are the status of the call just made, at every member that talks to the
// server: the server's refusal after a failure, 0 and empty after a call that no status answered (a handle, a
// name, attributes or data), and never what an earlier call left.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, root, runTask, succeeds, tempFolder } = require('../../support');
const { sshKey, startSshd, user } = require('../../support/sshd');

const servers = [
  ['internal-sftp', 'sftp internal-sftp', true],
  ['sftp-server', 'sftp /usr/lib/openssh/sftp-server', true],
  ['gesftpserver v3', 'sftp /usr/libexec/gesftpserver', true],
  ['gesftpserver v6', 'sftp /usr/libexec/gesftpserver', false],
];
// gesftpserver asked for at most version 4 or 5.
const capped = (version) => [`gesftpserver v${version}`,
  `sftp /usr/bin/python3 ${path.join(__dirname, 'version_cap.py')} ${version}`, false];

// Members that send no request answered by a status.
const noStatus = new Set(['Add64', 'AuthenticatePk', 'AuthenticatePw', 'AuthenticatePwPk', 'AuthenticateSecPw',
  'AuthenticateSecPwPk', 'ClearAccumulateBuffer', 'ClearCache', 'ClearSessionLog', 'Connect', 'ConnectThroughSsh',
  'Disconnect', 'Eof', 'InitializeSftp', 'LastJsonData', 'LastReadFailed', 'LastReadNumBytes', 'LoadTaskCaller',
  'SendIgnore']);

const NOT_SENT = 'not sent';  // failed before a request went: 0 and empty
const MISSING = 2;
const bad = 'zz';  // no handle's text: refused before anything is sent
function dt0() {
  const d = new quorvan.QvDateTime();
  d.SetFromRfc822('Mon, 01 Jan 2001 00:00:00 GMT');
  return d;
}
const bd = (text = 'data') => {
  const b = new quorvan.BinData();
  b.AppendString(text, 'utf-8');
  return b;
};
const sb = (text = 'text') => {
  const s = new quorvan.StringBuilder();
  s.Append(text);
  return s;
};

// Each row: the member, a call that succeeds and the status it leaves (0 unless given), and a call that fails
// with what it leaves. `c` holds the paths and handles of the row's folder.

// A member whose first argument is a remote file: the row's file, then one that is missing. Each further
// argument is made from the row's paths.
const onFile = (member, ...args) => ({
  ok: (s, c) => s[member](c.file, ...args.map((arg) => arg(c))),
  fail: (s, c) => s[member](c.missing, ...args.map((arg) => arg(c))),
  failed: MISSING,
});
const get = (member) => onFile(member, () => true, () => false);
// Version 3 has no creation time, and gesftpserver refuses one as a bad message: no call of these succeeds.
const setCreate = (member, value) => ({
  fail: (s, c) => s[member](c.file, false, value()),
  failed: (s) => (s.ProtocolVersion === 3 ? NOT_SENT : 5),
});
const set = (member, value) => onFile(member, () => false, value);
const readAt = (member, ...args) => ({
  ok: (s, c) => s[member](c.read, ...args),
  fail: (s) => s[member](bad, ...args),
  failed: NOT_SENT,
});
const writeAt = (member, ...args) => ({
  ok: (s, c) => s[member](c.write, ...args),
  fail: (s) => s[member](bad, ...args),
  failed: NOT_SENT,
});
const rows = {
  AccumulateBytes: readAt('AccumulateBytes', 3),
  CloseHandle: { ok: (s, c) => s.CloseHandle(c.read), fail: (s) => s.CloseHandle(bad), failed: NOT_SENT },
  CopyFileAttr: {
    ok: (s, c) => s.CopyFileAttr(c.local, c.file, false),
    fail: (s, c) => s.CopyFileAttr(c.local, c.missing, false),
    failed: MISSING,
  },
  CreateDir: { ok: (s, c) => s.CreateDir(c.at('made')), fail: (s, c) => s.CreateDir(`${c.missing}/d`), failed: MISSING },
  DownloadBd: onFile('DownloadBd', () => bd()),
  DownloadFile: {
    ok: (s, c) => s.DownloadFile(c.read, c.at('got')),
    fail: (s, c) => s.DownloadFile(bad, c.at('got')),
    failed: NOT_SENT,
  },
  DownloadFileByName: onFile('DownloadFileByName', (c) => c.at('got')),
  DownloadSb: onFile('DownloadSb', () => 'utf-8', () => sb()),
  FileExists: { ok: (s, c) => s.FileExists(c.file, true) === 1, fail: (s, c) => s.FileExists(c.missing, true) === 1, failed: MISSING },
  Fsync: { ok: (s, c) => s.Fsync(c.write), fail: (s) => s.Fsync(bad), failed: NOT_SENT },
  GetFileCreateDt: get('GetFileCreateDt'),
  GetFileCreateTimeStr: get('GetFileCreateTimeStr'),
  GetFileGroup: get('GetFileGroup'),
  GetFileLastAccessDt: get('GetFileLastAccessDt'),
  GetFileLastAccessStr: get('GetFileLastAccessStr'),
  GetFileLastModifiedDt: get('GetFileLastModifiedDt'),
  GetFileLastModifiedStr: get('GetFileLastModifiedStr'),
  GetFileOwner: get('GetFileOwner'),
  GetFilePermissions: { ...get('GetFilePermissions'), ok: (s, c) => s.GetFilePermissions(c.file, true, false) >= 0 },
  GetFileSize32: { ...get('GetFileSize32'), ok: (s, c) => s.GetFileSize32(c.file, true, false) >= 0 },
  GetFileSize64: { ...get('GetFileSize64'), ok: (s, c) => s.GetFileSize64(c.file, true, false) >= 0 },
  GetFileSizeStr: get('GetFileSizeStr'),
  HardLink: onFile('HardLink', (c) => c.at('hard')),
  OpenDir: { ok: (s, c) => s.OpenDir(c.at('dir')), fail: (s, c) => s.OpenDir(c.missing), failed: MISSING },
  OpenFile: onFile('OpenFile', () => 'readOnly', () => 'openExisting'),
  // The listing ends at the end-of-directory status.
  ReadDir: { ok: (s, c) => s.ReadDir(c.dir), okStatus: 1, fail: (s) => s.ReadDir(bad), failed: NOT_SENT },
  ReadFileBd: readAt('ReadFileBd', 3, bd('')),
  ReadFileBytes: readAt('ReadFileBytes', 3),
  ReadFileBytes32: readAt('ReadFileBytes32', 1, 3),
  ReadFileBytes64: readAt('ReadFileBytes64', 1, 3),
  ReadFileBytes64s: readAt('ReadFileBytes64s', '1', 3),
  ReadFileText: readAt('ReadFileText', 3, 'utf-8'),
  ReadFileText32: readAt('ReadFileText32', 1, 3, 'utf-8'),
  ReadFileText64: readAt('ReadFileText64', 1, 3, 'utf-8'),
  ReadFileText64s: readAt('ReadFileText64s', '1', 3, 'utf-8'),
  ReadLink: { ok: (s, c) => s.ReadLink(c.at('link')), fail: (s, c) => s.ReadLink(c.missing), failed: MISSING },
  // gesftpserver resolves a path that names nothing.
  RealPath: {
    ok: (s, c) => s.RealPath(c.file, ''),
    fail: (s, c) => s.RealPath(`${c.missing}/x`, ''),
    failed: MISSING,
    only: (server) => !server.startsWith('gesftpserver'),
  },
  RemoveDir: { ok: (s, c) => s.RemoveDir(c.at('empty')), fail: (s, c) => s.RemoveDir(c.missing), failed: MISSING },
  RemoveFile: onFile('RemoveFile'),
  RenameFileOrDir: onFile('RenameFileOrDir', (c) => c.at('renamed')),
  ResumeDownloadFileByName: onFile('ResumeDownloadFileByName', (c) => c.at('got')),
  ResumeUploadFileByName: {
    ok: (s, c) => s.ResumeUploadFileByName(c.at('up'), c.local),
    fail: (s, c) => s.ResumeUploadFileByName(`${c.missing}/up`, c.local),
    failed: MISSING,
  },
  SetCreateDt: setCreate('SetCreateDt', dt0),
  SetCreateTimeStr: setCreate('SetCreateTimeStr', () => 'Mon, 01 Jan 2001 00:00:00 GMT'),
  SetLastAccessDt: set('SetLastAccessDt', dt0),
  SetLastAccessTimeStr: set('SetLastAccessTimeStr', () => 'Mon, 01 Jan 2001 00:00:00 GMT'),
  SetLastModifiedDt: set('SetLastModifiedDt', dt0),
  SetLastModifiedTimeStr: set('SetLastModifiedTimeStr', () => 'Mon, 01 Jan 2001 00:00:00 GMT'),
  SetOwnerAndGroup: {
    ok: (s, c) => s.SetOwnerAndGroup(c.file, false, ...c.owner(s)),
    fail: (s, c) => s.SetOwnerAndGroup(c.missing, false, ...c.owner(s)),
    failed: MISSING,
  },
  SetPermissions: set('SetPermissions', () => 0o640),
  SymLink: {
    ok: (s, c) => s.SymLink(c.file, c.at('sym')),
    fail: (s, c) => s.SymLink(c.file, `${c.missing}/sym`),
    failed: MISSING,
  },
  SyncTreeDownload: {
    ok: (s, c) => s.SyncTreeDownload(c.at('dir'), c.at('down'), 0, true),
    fail: (s, c) => s.SyncTreeDownload(c.missing, c.at('down'), 0, true),
    failed: MISSING,
  },
  SyncTreeUpload: {
    ok: (s, c) => s.SyncTreeUpload(c.at('dir'), c.at('uptree'), 0, true),
    fail: (s, c) => s.SyncTreeUpload(c.at('dir'), `${c.missing}/x`, 0, true),
    failed: MISSING,
  },
  UploadBd: { ok: (s, c) => s.UploadBd(bd(), c.at('up')), fail: (s, c) => s.UploadBd(bd(), `${c.missing}/up`), failed: MISSING },
  UploadFile: { ok: (s, c) => s.UploadFile(c.write, c.local), fail: (s, c) => s.UploadFile(bad, c.local), failed: NOT_SENT },
  UploadFileByName: {
    ok: (s, c) => s.UploadFileByName(c.at('up'), c.local),
    fail: (s, c) => s.UploadFileByName(`${c.missing}/up`, c.local),
    failed: MISSING,
  },
  UploadSb: {
    ok: (s, c) => s.UploadSb(sb(), c.at('up'), 'utf-8', false),
    fail: (s, c) => s.UploadSb(sb(), `${c.missing}/up`, 'utf-8', false),
    failed: MISSING,
  },
  WriteFileBd: writeAt('WriteFileBd', bd()),
  WriteFileBytes: writeAt('WriteFileBytes', Buffer.from('xy')),
  WriteFileBytes32: writeAt('WriteFileBytes32', 1, Buffer.from('xy')),
  WriteFileBytes64: writeAt('WriteFileBytes64', 1, Buffer.from('xy')),
  WriteFileBytes64s: writeAt('WriteFileBytes64s', '1', Buffer.from('xy')),
  WriteFileText: writeAt('WriteFileText', 'utf-8', 'xy'),
  WriteFileText32: writeAt('WriteFileText32', 1, 'utf-8', 'xy'),
  WriteFileText64: writeAt('WriteFileText64', 1, 'utf-8', 'xy'),
  WriteFileText64s: writeAt('WriteFileText64s', '1', 'utf-8', 'xy'),
};

test('every member of SFtp in the declarations that talks to the server has a row', () => {
  const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const body = declarations.slice(declarations.indexOf('export class SFtp {')).split('\n}')[0];
  const members = [...body.matchAll(/^ {2}([A-Z]\w*)\(/gm)].map(([, name]) => name).filter((name) => !name.endsWith('Async'));
  assert.deepEqual(members.filter((name) => !rows[name] && !noStatus.has(name)), []);
});

/** The paths and handles of one row, in a folder of its own. */
function fixture(sftp) {
  const folder = tempFolder();
  const at = (name) => folder.path(name);
  folder.write('file', 'abcdef');
  folder.write('local', 'local bytes');
  folder.write('dir/inside', 'in');
  folder.write('full/inside', 'in');
  fs.mkdirSync(at('empty'));
  fs.mkdirSync(at('uptree'));
  fs.symlinkSync(at('file'), at('link'));
  const read = succeeds(sftp, sftp.OpenFile(at('file'), 'readOnly', 'openExisting'));
  const write = succeeds(sftp, sftp.OpenFile(at('written'), 'writeOnly', 'createTruncate'));
  const dir = succeeds(sftp, sftp.OpenDir(at('dir')));
  const owner = (s) => (s.ProtocolVersion === 3
    ? [String(process.getuid()), String(process.getgid())]
    : [s.GetFileOwner(at('file'), true, false), s.GetFileGroup(at('file'), true, false)]);
  return { at, file: at('file'), local: at('local'), missing: at('missing'), read, write, dir, owner, full: at('full') };
}

/** Leaves an earlier call's refusal in the status: a directory that is not empty is not removed. */
function leaveStaleStatus(sftp, c) {
  assert.equal(sftp.RemoveDir(c.full), false);
  const stale = [sftp.LastStatusCode, sftp.LastStatusMessage];
  assert.ok(![0, 1, 2].includes(stale[0]), `stale status ${stale}`);
  return stale;
}

for (const [name, subsystem, forceV3] of servers) {
  test(`the status after each call is that call's own, at ${name}`, async (t) => {
    const { port } = await startSshd({ Subsystem: subsystem });
    const sftp = Object.assign(new quorvan.SFtp(), { ForceV3: forceV3 });
    succeeds(sftp, sftp.Connect('127.0.0.1', port));
    succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
    succeeds(sftp, sftp.InitializeSftp());
    const got = {};
    const want = {};
    for (const [member, row] of Object.entries(rows)) {
      if (row.only && !row.only(name)) continue;
      const failed = typeof row.failed === 'function' ? row.failed(sftp) : row.failed;
      for (const [way, call, status] of [['ok', row.ok, row.okStatus ?? 0], ['fail', row.fail, failed]]) {
        if (!call) continue;
        const c = fixture(sftp);
        const stale = leaveStaleStatus(sftp, c);
        const result = call(sftp, c);
        const succeeded = Boolean(result) && sftp.LastMethodSuccess !== false;
        const shown = [sftp.LastStatusCode, sftp.LastStatusMessage];
        const stays = shown[0] === stale[0] && shown[1] === stale[1];
        got[`${member} ${way}`] = { succeeded, status: status === NOT_SENT ? shown : shown[0], stays };
        want[`${member} ${way}`] = { succeeded: way === 'ok', status: status === NOT_SENT ? [0, ''] : status, stays: false };
        for (const handle of [c.read, c.write, c.dir]) sftp.CloseHandle(handle);
      }
    }
    assert.deepEqual(got, want);
    sftp.Disconnect();
  });
}

/** A session logged in and initialized at the server. */
function logIn(port, forceV3 = true) {
  const sftp = Object.assign(new quorvan.SFtp(), { ForceV3: forceV3 });
  succeeds(sftp, sftp.Connect('127.0.0.1', port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  return sftp;
}

// A call refused before it starts, or one that no status answers, is still a call of its own: 0 and empty.
// Members that only read what the object holds keep the status of the call before them.
const threw = (call) => {
  try {
    return call();
  } catch {
    return 'threw';
  }
};
const refusedOrLocal = [
  ['CreateDir, NUL in the path', (s, c) => s.CreateDir(c.at('new\0dir')), false],
  ['RemoveFile, NUL in the path', (s, c) => s.RemoveFile(`${c.file}\0`), false],
  ['ReadFileBytes, NUL in the handle', (s, c) => s.ReadFileBytes(`${c.read}\0`, 3), Buffer.alloc(0)],
  ['CreateDirAsync, NUL in the path', async (s, c) => {
    const task = s.CreateDirAsync(c.at('new\0dir'));
    await runTask(task);
    return task.TaskSuccess && task.GetResultBool();
  }, false],
  ['DownloadBd into a StringBuilder', (s, c) => threw(() => s.DownloadBd(c.file, sb())), 'threw'],
  ['UploadBd of a StringBuilder', (s, c) => threw(() => s.UploadBd(sb(), c.at('up'))), 'threw'],
  ['AuthenticatePk when logged in', (s) => s.AuthenticatePk(user, sshKey()), false],
  ['AuthenticatePw when logged in', (s) => s.AuthenticatePw(user, 'x'), false],
  ['Disconnect', (s) => s.Disconnect(), undefined],
  ['Eof', (s, c) => s.Eof(c.read), false, 'keeps'],
  ['LastReadFailed', (s, c) => s.LastReadFailed(c.read), false, 'keeps'],
  ['LastReadNumBytes', (s, c) => s.LastReadNumBytes(c.read), 0, 'keeps'],
  ['Add64', (s) => s.Add64('1', '2'), '3', 'keeps'],
  ['ClearCache', (s) => s.ClearCache(), undefined, 'keeps'],
];

test('a refused call, and one that no status answers, start with no status; local reads keep it', async (t) => {
  const { port } = await startSshd({ Subsystem: 'sftp internal-sftp' });
  const got = {};
  const want = {};
  for (const [what, call, result, keeps] of refusedOrLocal) {
    const sftp = logIn(port);
    const c = fixture(sftp);
    const stale = leaveStaleStatus(sftp, c);
    got[what] = { result: await call(sftp, c), status: [sftp.LastStatusCode, sftp.LastStatusMessage] };
    want[what] = { result, status: keeps ? stale : [0, ''] };
    sftp.Disconnect();
  }
  assert.deepEqual(got, want);
});

// Servers differ on which path of SSH_FXP_SYMLINK is the link; the link made on disk points where the caller
// said, whether the target is there or not.
test('SymLink makes the link at the second path, naming the first, at each server and version', async (t) => {
  const got = {};
  const want = {};
  for (const [name, subsystem, forceV3] of [...servers, capped(4), capped(5)]) {
    const { port } = await startSshd({ Subsystem: subsystem });
    const sftp = logIn(port, forceV3);
    const folder = tempFolder();
    folder.write('target', 'x');
    for (const target of ['target', 'nothere']) {
      const link = folder.path(`link-to-${target}`);
      const made = sftp.SymLink(folder.path(target), link);
      const onDisk = fs.readdirSync(folder.path())
        .filter((entry) => fs.lstatSync(folder.path(entry)).isSymbolicLink())
        .map((entry) => `${entry} -> ${path.basename(fs.readlinkSync(folder.path(entry)))}`);
      got[`${name} ${target}`] = { made, version: sftp.ProtocolVersion, onDisk };
      want[`${name} ${target}`] = { made: true, version: Number(name.at(-1)) || 3, onDisk: [`link-to-${target} -> ${target}`] };
      for (const entry of onDisk) fs.unlinkSync(folder.path(entry.split(' ')[0]));
    }
    sftp.Disconnect();
  }
  assert.deepEqual(got, want);
});
