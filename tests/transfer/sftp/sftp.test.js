'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, fails, patternBytes, runTask, startPeer, succeeds, tempFolder } = require('../../support');
const { sshKey, startSshd, user } = require('../../support/sshd');

const sftpServer = 'sftp /usr/lib/openssh/sftp-server';
const openssh = startSshd({ Subsystem: sftpServer });

/** An SFtp logged in to `server` with SFTP initialised. */
async function session(server = openssh, properties = {}) {
  const { port } = await server;
  const sftp = Object.assign(new quorvan.SFtp(), properties);
  succeeds(sftp, sftp.Connect('127.0.0.1', port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  return sftp;
}

test('the remote file facts fail with -1 and LastMethodSuccess false, in their tasks too; a missing file exists as 0', async () => {
  const sftp = await session();
  const missing = `${tempFolder().path()}/nothing`;
  const unconnected = new quorvan.SFtp();
  const rows = [
    [sftp, 'GetFileSize64', [missing, true, false], 'a missing file'],
    [sftp, 'GetFileSize32', [missing, true, false], 'a missing file'],
    [sftp, 'GetFilePermissions', [missing, true, false], 'a missing file'],
    [sftp, 'AccumulateBytes', ['no-such-handle', 5], 'an unknown handle'],
    [unconnected, 'FileExists', [missing, true], 'no connection'],
    [unconnected, 'GetFileSize64', [missing, true, false], 'no connection'],
  ];
  for (const [object, name, args, why] of rows) {
    assert.equal(object[name](...args), -1, `${name}, ${why}`);
    assert.equal(object.LastMethodSuccess, false, `${name}, ${why}`);
    if (!object[`${name}Async`]) continue;
    const task = object[`${name}Async`](...args);
    await runTask(task);
    assert.deepEqual([task.GetResultInt(), task.TaskSuccess], [-1, false], `${name}Async, ${why}`);
  }
  assert.equal(succeeds(sftp, sftp.FileExists(missing, true)), 0);
});

test('files of sizes around the chunk limits go up and come back unchanged', async () => {
  const sftp = await session();
  assert.equal(sftp.ProtocolVersion, 3);
  const folder = tempFolder();
  for (const size of [0, 1, 31_999, 32_000, 32_001, 32_768, 65_537, 3_000_001]) {
    const content = patternBytes(size, size);
    const local = folder.write(`in-${size}`, content);
    succeeds(sftp, sftp.UploadFileByName(folder.path(`remote-${size}`), local));
    assert.equal(sftp.XferByteCount64, size);
    assert.deepEqual(folder.read(`remote-${size}`), content);
    succeeds(sftp, sftp.DownloadFileByName(folder.path(`remote-${size}`), folder.path(`out-${size}`)));
    assert.deepEqual(folder.read(`out-${size}`), content, `size ${size}`);
  }

  const bytes = new quorvan.BinData();
  assert.ok(bytes.AppendEncoded('prefix:', 'ascii'));
  succeeds(sftp, sftp.DownloadBd(folder.path('remote-65537'), bytes));
  assert.deepEqual(bytes.GetBinary(), Buffer.concat([Buffer.from('prefix:'), patternBytes(65_537, 65_537)]));
  const text = new quorvan.StringBuilder();
  assert.ok(text.Append('grün'));
  succeeds(sftp, sftp.UploadSb(text, folder.path('text'), 'iso-8859-1', false));
  assert.deepEqual(folder.read('text'), Buffer.from('gr\xfcn', 'latin1'));
  const back = new quorvan.StringBuilder();
  succeeds(sftp, sftp.DownloadSb(folder.path('text'), 'iso-8859-1', back));
  assert.equal(back.GetAsString(), 'grün');
  succeeds(sftp, sftp.UploadBd(bytes, folder.path('bd')));
  assert.equal(bytes.NumBytes, 65_544, 'the BinData stays as it was');
  assert.deepEqual(folder.read('bd'), bytes.GetBinary());

  fails(sftp, sftp.DownloadFileByName(folder.path('missing'), folder.path('never')), 'SSH_FX_NO_SUCH_FILE');
  assert.equal(sftp.LastStatusCode, 2);
  assert.equal(fs.existsSync(folder.path('never')), false);
  fails(sftp, sftp.UploadFileByName(folder.path('x'), folder.path('no-local-file')), 'could not be opened');
});

test('directories, names, links and attributes', async () => {
  const sftp = await session();
  const folder = tempFolder();
  const root = folder.path('tree');
  succeeds(sftp, sftp.CreateDir(root));
  fails(sftp, sftp.CreateDir(root), 'SSH_FX_FAILURE');
  folder.write('tree/b.txt', 'bb');
  folder.write('tree/a.txt', 'a');
  folder.write('tree/.hidden', 'hhh');
  succeeds(sftp, sftp.CreateDir(`${root}/sub`));

  const listing = (properties) => {
    Object.assign(sftp, { IncludeDotDirs: false, ReadDirMustMatch: '', ReadDirMustNotMatch: '', ...properties });
    const handle = sftp.OpenDir(root);
    const dir = sftp.ReadDir(handle);
    succeeds(sftp, sftp.CloseHandle(handle));
    dir.Sort('filename', true);
    return Array.from({ length: dir.NumFilesAndDirs }, (_, i) => dir.GetFilename(i));
  };
  assert.deepEqual(listing(), ['.hidden', 'a.txt', 'b.txt', 'sub']);
  assert.deepEqual(listing({ IncludeDotDirs: true }), ['.', '..', '.hidden', 'a.txt', 'b.txt', 'sub']);
  assert.deepEqual(listing({ ReadDirMustMatch: '*.txt' }), ['a.txt', 'b.txt']);
  assert.deepEqual(listing({ ReadDirMustNotMatch: '*.txt;.*' }), ['sub']);

  sftp.ReadDirMustNotMatch = '';
  const handle = sftp.OpenDir(root);
  const dir = sftp.ReadDir(handle);
  sftp.CloseHandle(handle);
  dir.Sort('size', true);
  const smallest = dir.GetFileObject(0);
  assert.equal(smallest.Filename, 'a.txt');
  assert.equal(smallest.Size64, 1);
  assert.equal(smallest.IsRegular, true);
  const sub = Array.from({ length: dir.NumFilesAndDirs }, (_, i) => dir.GetFileObject(i)).find((f) => f.Filename === 'sub');
  assert.equal(sub.IsDirectory, true);

  assert.equal(sftp.FileExists(`${root}/a.txt`, true), 1);
  assert.equal(sftp.FileExists(`${root}/sub`, true), 2);
  assert.equal(sftp.FileExists(`${root}/nothing`, true), 0);
  assert.equal(sftp.GetFileSize64(`${root}/b.txt`, true, false), 2);
  assert.equal(sftp.GetFileSizeStr(`${root}/b.txt`, true, false), '2');
  assert.equal(sftp.GetFileSize32(`${root}/nothing`, true, false), -1);

  succeeds(sftp, sftp.SetPermissions(`${root}/a.txt`, false, 0o600));
  assert.equal(fs.statSync(`${root}/a.txt`).mode & 0o777, 0o600);
  assert.equal(sftp.GetFilePermissions(`${root}/a.txt`, true, false) & 0o777, 0o600);
  assert.equal(sftp.GetFileOwner(`${root}/a.txt`, true, false), String(process.getuid()));
  assert.equal(sftp.GetFileGroup(`${root}/a.txt`, true, false), String(process.getgid()));
  succeeds(sftp, sftp.SetOwnerAndGroup(`${root}/a.txt`, false, String(process.getuid()), String(process.getgid())));
  fails(sftp, sftp.SetOwnerAndGroup(`${root}/a.txt`, false, 'root', 'root'), 'as numbers only');

  // Version 3 sets both times at once: each setter keeps the other time.
  sftp.UtcMode = true;
  succeeds(sftp, sftp.SetLastModifiedTimeStr(`${root}/a.txt`, false, 'Tue, 15 Nov 1994 08:12:31 GMT'));
  succeeds(sftp, sftp.SetLastAccessTimeStr(`${root}/a.txt`, false, 'Wed, 01 Jan 2020 00:00:00 GMT'));
  const stat = fs.statSync(`${root}/a.txt`);
  assert.equal(stat.mtimeMs, Date.UTC(1994, 10, 15, 8, 12, 31));
  assert.equal(stat.atimeMs, Date.UTC(2020, 0, 1));
  assert.equal(sftp.GetFileLastModifiedStr(`${root}/a.txt`, true, false), 'Tue, 15 Nov 1994 08:12:31 GMT');
  assert.equal(sftp.GetFileLastModifiedDt(`${root}/a.txt`, true, false).GetAsUnixTime(false), 784887151);
  assert.equal(sftp.GetFileLastModifiedDt(`${root}/nothing`, true, false), null);
  fails(sftp, sftp.SetCreateTimeStr(`${root}/a.txt`, false, 'Tue, 15 Nov 1994 08:12:31 GMT'), 'no creation time');

  const local = folder.write('local-times', 'x');
  fs.utimesSync(local, 1_000_000_000, 1_100_000_000);
  succeeds(sftp, sftp.CopyFileAttr(local, `${root}/b.txt`, false));
  assert.equal(fs.statSync(`${root}/b.txt`).mtimeMs, 1_100_000_000_000);

  succeeds(sftp, sftp.RenameFileOrDir(`${root}/b.txt`, `${root}/sub/c.txt`));
  assert.equal(folder.read('tree/sub/c.txt', 'utf8'), 'bb');
  succeeds(sftp, sftp.SymLink(`${root}/sub/c.txt`, `${root}/link`));
  assert.equal(fs.readlinkSync(`${root}/link`), `${root}/sub/c.txt`);
  assert.equal(sftp.ReadLink(`${root}/link`), `${root}/sub/c.txt`);
  assert.equal(sftp.FileExists(`${root}/link`, false), 3);
  succeeds(sftp, sftp.HardLink(`${root}/sub/c.txt`, `${root}/hard`));
  assert.equal(fs.statSync(`${root}/hard`).ino, fs.statSync(`${root}/sub/c.txt`).ino);
  assert.equal(sftp.RealPath(`${root}/sub/..`, ''), root);
  assert.equal(sftp.RealPath(root, 'sub'), `${root}/sub`);

  fails(sftp, sftp.RemoveDir(`${root}/sub`), 'SSH_FX_FAILURE');
  succeeds(sftp, sftp.RemoveFile(`${root}/sub/c.txt`));
  succeeds(sftp, sftp.RemoveDir(`${root}/sub`));
  fails(sftp, sftp.RemoveFile(`${root}/sub/c.txt`), 'SSH_FX_NO_SUCH_FILE');
  assert.equal(fs.existsSync(`${root}/sub`), false);
});

test('reads and writes by handle, beyond 4 GiB too', async () => {
  const sftp = await session();
  const folder = tempFolder();
  const file = folder.write('handle.bin', Buffer.alloc(500, 1));

  const writer = sftp.OpenFile(file, 'writeOnly', 'openExisting');
  assert.match(writer, /^[0-9A-F]+$/);
  succeeds(sftp, sftp.WriteFileBytes(writer, Buffer.from('first')));
  succeeds(sftp, sftp.WriteFileText(writer, 'utf-8', 'second'));
  const beyond = 5 * 2 ** 30;
  succeeds(sftp, sftp.WriteFileBytes64(writer, beyond, Buffer.from('far')));
  succeeds(sftp, sftp.WriteFileBytes64s(writer, String(beyond + 3), Buffer.from('ther')));
  fails(sftp, sftp.WriteFileText(writer, 'iso-8859-1', '€ and ✓'), 'cannot be converted');
  succeeds(sftp, sftp.Fsync(writer));
  succeeds(sftp, sftp.CloseHandle(writer));
  assert.equal(fs.statSync(file).size, beyond + 7);
  const head = Buffer.alloc(511);
  const fd = fs.openSync(file, 'r');
  fs.readSync(fd, head, 0, 511, 0);
  fs.closeSync(fd);
  assert.equal(head.subarray(500).toString(), 'firstsecond');

  const reader = sftp.OpenFile(file, 'readOnly', 'openExisting');
  assert.deepEqual(sftp.ReadFileBytes32(reader, 500, 5), Buffer.from('first'));
  assert.equal(sftp.ReadFileText64(reader, beyond, 7, 'ascii'), 'farther');
  assert.deepEqual(sftp.ReadFileBytes(reader, 3), Buffer.alloc(3, 1), 'explicit offsets leave the position alone');
  assert.equal(sftp.LastReadNumBytes(reader), 3);
  assert.equal(sftp.Eof(reader), false);
  assert.equal(sftp.GetFileSize64(reader, true, true), beyond + 7);

  assert.deepEqual(sftp.ReadFileBytes64(reader, beyond + 5, 100), Buffer.from('er'));
  assert.equal(sftp.Eof(reader), false, 'a short read is no end of file');
  assert.deepEqual(sftp.ReadFileBytes64(reader, beyond + 7, 100), Buffer.alloc(0));
  assert.equal(sftp.Eof(reader), true);
  assert.equal(sftp.LastReadFailed(reader), false);
  assert.deepEqual(sftp.ReadFileBytes(reader, 10), Buffer.alloc(0));
  assert.match(sftp.LastErrorText, /Already at end-of-file/);
  assert.deepEqual(sftp.ReadFileBytes32(reader, 0, 2), Buffer.alloc(2, 1), 'an offset still reads after EOF');
  succeeds(sftp, sftp.CloseHandle(reader));
  assert.equal(sftp.Eof(reader), true);
  assert.equal(sftp.LastReadFailed(reader), true);
  assert.equal(sftp.LastReadNumBytes(reader), 0);

  const small = folder.write('small', 'abcdefgh');
  const accumulate = sftp.OpenFile(small, 'readOnly', 'openExisting');
  assert.equal(sftp.AccumulateBytes(accumulate, 5), 5);
  assert.equal(sftp.AccumulateBytes(accumulate, 5), 3);
  assert.equal(sftp.AccumulateBuffer.toString(), 'abcdefgh');
  const data = new quorvan.BinData();
  assert.equal(sftp.ReadFileBd(accumulate, 5, data), true);
  assert.equal(data.NumBytes, 0);
  sftp.ClearAccumulateBuffer();
  assert.equal(sftp.AccumulateBuffer.length, 0);
  sftp.CloseHandle(accumulate);

  const byHandle = sftp.OpenFile(folder.path('by-handle'), 'writeOnly', 'createTruncate');
  succeeds(sftp, sftp.UploadFile(byHandle, small));
  succeeds(sftp, sftp.CloseHandle(byHandle));
  const download = sftp.OpenFile(folder.path('by-handle'), 'readOnly', 'openExisting');
  succeeds(sftp, sftp.DownloadFile(download, folder.path('by-handle-back')));
  sftp.CloseHandle(download);
  assert.equal(folder.read('by-handle-back', 'utf8'), 'abcdefgh');
  assert.equal(sftp.ReadFileBytes('00', 1).length, 0);
  assert.equal(sftp.LastMethodSuccess, false);
  assert.match(sftp.LastErrorText, /Invalid handle/);
});

// Read from each transfer's PercentDone callback, which runs while the data is under way.
test('XferByteCount64 rises as the data moves', async (t) => {
  const size = 3_000_000;
  const folder = tempFolder();
  const source = folder.write('counted', patternBytes(size, 5));
  const transfers = [
    ['UploadFileByName', (sftp) => sftp.UploadFileByName(folder.path('up'), source)],
    ['DownloadFileByName', (sftp) => sftp.DownloadFileByName(source, folder.path('down'))],
  ];
  for (const [name, run] of transfers) await t.test(name, async () => {
    const sftp = await session();
    const seen = [];
    sftp.PercentDone = (percent) => {
      if (percent > 0 && percent < 100) seen.push(sftp.XferByteCount64);
    };
    succeeds(sftp, run(sftp));
    assert.ok(seen.some((bytes) => bytes > 0), `${name}: ${seen.slice(0, 5)}`);
    assert.ok(seen.every((bytes, i) => bytes < size && (i === 0 || bytes >= seen[i - 1])), `${name}: ${seen.slice(0, 5)}`);
    assert.equal(sftp.XferByteCount64, size);
  });
});

test('resumes both ways, and refuses what cannot be resumed', async () => {
  const sftp = await session();
  const folder = tempFolder();
  const content = patternBytes(1_000_000, 3);
  const whole = folder.write('whole', content);
  folder.write('remote-part', content.subarray(0, 300_001));
  succeeds(sftp, sftp.ResumeUploadFileByName(folder.path('remote-part'), whole));
  assert.deepEqual(folder.read('remote-part'), content);
  assert.equal(sftp.XferByteCount64, 699_999);
  succeeds(sftp, sftp.ResumeUploadFileByName(folder.path('remote-part'), whole), 'nothing is missing');

  folder.write('local-part', content.subarray(0, 123_457));
  succeeds(sftp, sftp.ResumeDownloadFileByName(whole, folder.path('local-part')));
  assert.deepEqual(folder.read('local-part'), content);
  succeeds(sftp, sftp.ResumeDownloadFileByName(whole, folder.path('local-part')));
  assert.deepEqual(folder.read('local-part'), content);

  // A copy longer than its source is no part of it: the resume fails, saying which side is longer, and
  // neither file changes.
  const older = new Date('2020-02-02T02:02:02Z');
  const longer = Buffer.concat([content, Buffer.from('0123456789')]);
  for (const [name, bytes] of [['longer', longer], ['whole', content]]) {
    folder.write(name, bytes);
    fs.utimesSync(folder.path(name), older, older);
  }
  const unchanged = (name, bytes) => {
    assert.deepEqual(folder.read(name), bytes, name);
    assert.equal(fs.statSync(folder.path(name)).mtimeMs, older.getTime(), name);
  };
  fails(sftp, sftp.ResumeDownloadFileByName(whole, folder.path('longer')), 'The local file is longer than the remote file');
  fails(sftp, sftp.ResumeUploadFileByName(folder.path('longer'), whole), 'The remote file is longer than the local file');
  unchanged('longer', longer);
  unchanged('whole', content);
  assert.equal(sftp.XferByteCount64, 0);
});

test('a refused write or read fails the transfer, keeps its status, and the session goes on', async () => {
  const sftp = await session();
  const folder = tempFolder();
  const local = folder.write('data', patternBytes(200_000));
  fails(sftp, sftp.UploadFileByName('/dev/full', local), 'SSH_FX_FAILURE');
  // The status is the refused write's, not that of the close after it.
  assert.equal(sftp.LastStatusCode, 4);
  assert.notEqual(sftp.LastStatusMessage, 'Success');
  const small = folder.write('tiny', 'x');
  fails(sftp, sftp.UploadFileByName('/dev/full', small), 'Failed to upload file.');
  assert.equal(sftp.LastStatusCode, 4);
  const bytes = new quorvan.BinData();
  assert.ok(bytes.AppendBinary(patternBytes(100_000)));
  fails(sftp, sftp.UploadBd(bytes, '/dev/full'), 'SSH_FX_FAILURE');
  assert.equal(sftp.LastStatusCode, 4);
  // So with a refused read: a directory opens as a file, but refuses to be read.
  for (const download of [() => sftp.DownloadFileByName(folder.path(''), folder.path('from-dir')),
    () => sftp.DownloadBd(folder.path(''), new quorvan.BinData())]) {
    fails(sftp, download());
    assert.equal(sftp.LastStatusCode, 4, `${download}`);
  }
  succeeds(sftp, sftp.UploadFileByName(folder.path('after'), local));
  assert.deepEqual(folder.read('after'), folder.read('data'));
});

test('a key exchange in mid-transfer, and a server that checks on the client', async () => {
  const server = startSshd({ Subsystem: sftpServer, RekeyLimit: '256K', ClientAliveInterval: '1' });
  const sftp = await session(server);
  const folder = tempFolder();
  const content = patternBytes(4_000_000, 9);
  const local = folder.write('big', content);
  succeeds(sftp, sftp.UploadFileByName(folder.path('up'), local));
  succeeds(sftp, sftp.DownloadFileByName(folder.path('up'), folder.path('down')));
  assert.deepEqual(folder.read('down'), content);
});

test('tree synchronisation both ways; a second run transfers nothing', async () => {
  const sftp = await session();
  const local = tempFolder();
  const remote = tempFolder();
  local.write('a.txt', 'a');
  local.write('back\\slash.txt', 'a backslash is part of a name');
  local.write('d\\e/zz', 'in a folder with a backslash');
  local.write('skip.log', 'log');
  local.write('sub/b.txt', 'bb');
  local.write('sub/deeper/c.txt', 'ccc');
  local.write('excluded/d.txt', 'd');
  fs.symlinkSync(local.path('sub'), local.path('sub/deeper/loop'));
  Object.assign(sftp, { SyncMustNotMatch: '*.log', SyncMustNotMatchDir: 'excluded' });

  const percents = [];
  sftp.PercentDone = (percent) => void percents.push(percent);
  succeeds(sftp, sftp.SyncTreeUpload(local.path(), remote.path(), 2, true));
  assert.equal(percents.at(-1), 100);
  assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'the whole tree is one amount of work');
  const listed = (text) => text.split('\r\n').filter(Boolean).sort();
  assert.deepEqual(listed(sftp.SyncedFiles), [
    'a.txt', 'back\\slash.txt', 'd\\e', 'd\\e/zz', 'sub', 'sub/b.txt', 'sub/deeper', 'sub/deeper/c.txt',
  ]);
  assert.equal(remote.read('sub/deeper/c.txt', 'utf8'), 'ccc');
  assert.equal(remote.read('back\\slash.txt', 'utf8'), 'a backslash is part of a name');
  assert.equal(fs.existsSync(remote.path('excluded')), false);
  assert.equal(fs.existsSync(remote.path('skip.log')), false);
  assert.equal(fs.statSync(remote.path('a.txt')).mtimeMs, Math.floor(fs.statSync(local.path('a.txt')).mtimeMs / 1000) * 1000);
  succeeds(sftp, sftp.SyncTreeUpload(local.path(), remote.path(), 2, true));
  assert.equal(sftp.SyncedFiles, '');
  succeeds(sftp, sftp.SyncTreeUpload(local.path(), remote.path(), 3, false));
  assert.equal(sftp.SyncedFiles, '');

  const back = tempFolder();
  Object.assign(sftp, { SyncMustNotMatch: '', SyncMustNotMatchDir: '' });
  remote.write('sparse', Buffer.alloc(0));
  fs.truncateSync(remote.path('sparse'), 10_000);
  succeeds(sftp, sftp.SyncTreeDownload(remote.path(), back.path('new-root'), 2, true));
  // What went up comes back under the same names: a backslash is an ordinary character here.
  assert.deepEqual(listed(sftp.SyncedFiles), ['a.txt', 'back\\slash.txt', 'd\\e/zz', 'sparse', 'sub/b.txt', 'sub/deeper/c.txt']);
  assert.equal(back.read('new-root/sub/deeper/c.txt', 'utf8'), 'ccc');
  assert.equal(back.read('new-root/back\\slash.txt', 'utf8'), 'a backslash is part of a name');
  assert.equal(back.read('new-root/d\\e/zz', 'utf8'), 'in a folder with a backslash');
  assert.equal(back.read('new-root/sparse').length, 10_000);
  succeeds(sftp, sftp.SyncTreeDownload(remote.path(), back.path('new-root'), 2, true));
  assert.equal(sftp.SyncedFiles, '');
  succeeds(sftp, sftp.SyncTreeDownload(remote.path(), back.path('new-root'), 5, true));
  assert.equal(sftp.SyncedFiles, '');

  fails(sftp, sftp.SyncTreeDownload(remote.path(), back.path('x'), 4, true), 'Not a valid mode');
  // A local file where a remote folder must go fails the download; without recursion the folder is not needed.
  const blocked = tempFolder();
  blocked.write('sub', 'a file, not a folder');
  fails(sftp, sftp.SyncTreeDownload(remote.path(), blocked.path(), 0, true), 'A local file stands where the remote directory would go.');
  assert.match(sftp.LastErrorText, /notALocalDirectory/);
  succeeds(sftp, sftp.SyncTreeDownload(remote.path(), blocked.path(), 0, false));
  assert.equal(blocked.read('sub', 'utf8'), 'a file, not a folder');
  fails(sftp, sftp.SyncTreeDownload(remote.path(), back.path('missing-root'), 99, true), 'does not exist');
  assert.equal(fs.existsSync(remote.path('a.txt')), true);
  fs.rmSync(back.path('new-root/a.txt'));
  succeeds(sftp, sftp.SyncTreeDownload(remote.path(), back.path('new-root'), 99, true));
  assert.deepEqual(listed(sftp.SyncedFiles), ['a.txt']);
  assert.equal(fs.existsSync(remote.path('a.txt')), false);
  fails(sftp, sftp.SyncTreeUpload(local.path(), remote.path('nowhere'), 0, true), 'remote base directory does not exist');
});

test('states, properties and the async twins', async () => {
  const sftp = new quorvan.SFtp();
  assert.equal(sftp.ClientIdentifier, 'SSH-2.0-PuTTY_Release_0.70');
  assert.equal(sftp.ForceV3, true);
  sftp.MaxPacketSize = 100;
  assert.equal(sftp.MaxPacketSize, 256);
  sftp.UploadChunkSize = 0;
  assert.equal(sftp.UploadChunkSize, 32_000);
  for (const [name, read] of [['ecdsa', 'RSA'], ['ssh-dss', 'DSS'], ['Dsa', 'DSS'], ['ssh-ed25519', 'RSA'], ['rsa', 'RSA']]) {
    sftp.HostKeyAlg = name;
    assert.equal(sftp.HostKeyAlg, read, name);
  }
  sftp.IdleTimeoutMs = -5;
  assert.equal(sftp.IdleTimeoutMs, 0);
  assert.equal(sftp.Add64('9000000000', '1'), '9000000001');
  assert.equal(sftp.GetFilePermissions('/', true, false), -1);
  fails(sftp, sftp.CreateDir('/tmp/x'), 'Must first connect to the SSH server.');

  const { port } = await openssh;
  succeeds(sftp, sftp.Connect('127.0.0.1', port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  fails(sftp, sftp.CreateDir('/tmp/x'), 'Must first have an open SFTP channel');
  const init = sftp.InitializeSftpAsync();
  await runTask(init);
  assert.equal(init.TaskSuccess, true);
  fails(sftp, sftp.InitializeSftp(), 'already called once');

  const folder = tempFolder();
  const local = folder.write('async', patternBytes(300_000));
  const progress = [];
  sftp.PercentDone = (percent) => {
    progress.push(percent);
  };
  succeeds(sftp, sftp.UploadFileByName(folder.path('async-remote'), local));
  assert.equal(progress.at(-1), 100);
  const download = sftp.DownloadFileByNameAsync(folder.path('async-remote'), folder.path('async-back'));
  await runTask(download);
  assert.equal(download.TaskSuccess, true);
  assert.deepEqual(folder.read('async-back'), folder.read('async'));
  const dirTask = sftp.OpenDirAsync(folder.path());
  await runTask(dirTask);
  const handle = dirTask.GetResultString();
  const readTask = sftp.ReadDirAsync(handle);
  await runTask(readTask);
  const dir = new quorvan.SFtpDir();
  dir.LoadTaskResult(readTask);
  assert.equal(dir.NumFilesAndDirs, 3);

  sftp.AbortCheck = () => true;
  sftp.HeartbeatMs = 1;
  sftp.KeepSessionLog = true;
  fails(sftp, sftp.DownloadFileByName(folder.path('async-remote'), folder.path('aborted')), 'abort');
  assert.equal(sftp.IsConnected, false, 'an abort ends the session');
  assert.match(sftp.SessionLog, /CHANNEL_DATA|SSH_MSG/, 'the session log outlives the connection');
});

test('through SOCKS5 and HTTP proxies', async () => {
  const socks = await startPeer('microsocks', (port) => ['-i', '127.0.0.1', '-p', port, '-u', 'ann', '-P', 'secret']);
  const conf = (port) => tempFolder().write('conf', `Port ${port}\nListen 127.0.0.1\nBasicAuth ann secret\n`);
  const http = await startPeer('tinyproxy', (port) => ['-d', '-c', conf(port)]);
  const folder = tempFolder();
  folder.write('seen.txt', 'x');
  for (const proxy of [
    { SocksVersion: 5, SocksHostname: '127.0.0.1', SocksPort: socks.port, SocksUsername: 'ann', SocksPassword: 'secret' },
    { HttpProxyHostname: '127.0.0.1', HttpProxyPort: http.port, HttpProxyUsername: 'ann', HttpProxyPassword: 'secret' },
  ]) {
    const sftp = await session(openssh, proxy);
    assert.equal(sftp.FileExists(folder.path('seen.txt'), true), 1);
    sftp.Disconnect();
    // The proxy is really in the way: with a wrong password there is no connection.
    const refused = Object.assign(new quorvan.SFtp(), proxy, proxy.SocksVersion ? { SocksPassword: 'wrong' } : { HttpProxyPassword: 'wrong' });
    fails(refused, refused.Connect('127.0.0.1', (await openssh).port));
  }
});

test('through another SSH connection', async () => {
  const server = await openssh;
  const sftp = new quorvan.SFtp();
  fails(sftp, sftp.ConnectThroughSsh(new quorvan.Ssh(), '127.0.0.1', server.port), 'no SSH connection exists');
  const jump = server.connect();
  succeeds(sftp, sftp.ConnectThroughSsh(jump, '127.0.0.1', server.port));
  fails(sftp, sftp.AuthenticatePw(user, 'wrong'), '');
  assert.notEqual(sftp.AuthFailReason, 0);
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  const folder = tempFolder();
  succeeds(sftp, sftp.UploadBd(Object.assign(new quorvan.BinData(), {}), folder.path('empty')));
  assert.equal(folder.read('empty').length, 0);
  sftp.Disconnect();
  assert.equal(jump.IsConnected, true, 'the other connection stays');
});

test('version 6, with gesftpserver', async () => {
  const server = startSshd({ Subsystem: 'sftp /usr/libexec/gesftpserver' });
  const sftp = await session(server, { ForceV3: false, UtcMode: true });
  assert.equal(sftp.ProtocolVersion, 6);
  const folder = tempFolder();
  const content = patternBytes(200_001, 6);
  const bytes = new quorvan.BinData();
  assert.ok(bytes.AppendBinary(content));
  succeeds(sftp, sftp.UploadBd(bytes, folder.path('six')));
  assert.deepEqual(folder.read('six'), content);
  succeeds(sftp, sftp.DownloadFileByName(folder.path('six'), folder.path('back')));
  assert.deepEqual(folder.read('back'), content);

  const owner = require('node:os').userInfo().username;
  assert.equal(sftp.GetFileOwner(folder.path('six'), true, false).split('@')[0], owner);
  succeeds(sftp, sftp.SetLastModifiedTimeStr(folder.path('six'), false, 'Sat, 01 Jan 2000 00:00:00 GMT'));
  assert.equal(fs.statSync(folder.path('six')).mtimeMs, Date.UTC(2000, 0, 1));
  assert.equal(sftp.GetFileLastModifiedStr(folder.path('six'), true, false), 'Sat, 01 Jan 2000 00:00:00 GMT');
  succeeds(sftp, sftp.SetPermissions(folder.path('six'), false, 0o640));
  assert.equal(fs.statSync(folder.path('six')).mode & 0o777, 0o640);
  assert.equal(sftp.GetFileSize64(folder.path('six'), true, false), 200_001);

  succeeds(sftp, sftp.CreateDir(folder.path('dir')));
  const handle = sftp.OpenFile(folder.path('dir/by-handle'), 'writeOnly', 'createTruncate');
  succeeds(sftp, sftp.WriteFileBytes64(handle, 3, Buffer.from('xyz')));
  succeeds(sftp, sftp.CloseHandle(handle));
  assert.deepEqual(folder.read('dir/by-handle'), Buffer.from('\0\0\0xyz'));
  succeeds(sftp, sftp.SymLink(folder.path('six'), folder.path('dir/link')));
  assert.equal(fs.readlinkSync(folder.path('dir/link')), folder.path('six'));
  assert.equal(sftp.FileExists(folder.path('dir/link'), false), 3);
  succeeds(sftp, sftp.HardLink(folder.path('six'), folder.path('dir/hard')));
  assert.equal(fs.statSync(folder.path('dir/hard')).ino, fs.statSync(folder.path('six')).ino);
  assert.equal(sftp.RealPath(folder.path(), 'dir'), folder.path('dir'));

  const dirHandle = sftp.OpenDir(folder.path('dir'));
  const listing = sftp.ReadDir(dirHandle);
  sftp.CloseHandle(dirHandle);
  listing.Sort('filename', true);
  assert.deepEqual(Array.from({ length: listing.NumFilesAndDirs }, (_, i) => listing.GetFilename(i)), ['by-handle', 'hard', 'link']);
  const entry = listing.GetFileObject(0);
  assert.equal(entry.Size64, 6);
  assert.equal(entry.Owner.split('@')[0], owner);
  assert.equal(entry.IsRegular, true);

  succeeds(sftp, sftp.RenameFileOrDir(folder.path('dir/hard'), folder.path('dir/renamed')));
  succeeds(sftp, sftp.RemoveFile(folder.path('dir/renamed')));
  assert.equal(fs.existsSync(folder.path('dir/renamed')), false);
});

test('servers known by their identification line get gentler transfers', async () => {
  const folder = tempFolder();
  // sftp-server logs every read and write with its offset and length.
  const withAddendum = (addendum) => {
    const log = folder.path(`${addendum}.log`);
    const server = startSshd({ Subsystem: `${sftpServer} -e -l DEBUG3 2>>${log}`, VersionAddendum: addendum });
    const requests = (kind) =>
      [...fs.readFileSync(log, 'utf8').matchAll(new RegExp(`: ${kind} "[^"]*" \\(handle \\d+\\) off (\\d+) len (\\d+)`, 'g'))].map(
        (m) => [Number(m[1]), Number(m[2])],
      );
    return { server, requests };
  };
  const content = patternBytes(50_000, 4);
  const local = folder.write('local', content);

  // One write of 8 KiB at a time, for this upload and every later one of the object.
  const xlight = withAddendum('xlightftpd');
  const gentle = await session(xlight.server, { VerboseLogging: true });
  assert.match(gentle.ServerIdentifier, /xlightftpd/);
  succeeds(gentle, gentle.UploadFileByName(folder.path('up'), local));
  assert.deepEqual(folder.read('up'), content);
  assert.deepEqual(new Set(xlight.requests('write').map(([, len]) => len)), new Set([8192, 50_000 % 8192]));
  assert.equal(gentle.UploadChunkSize, 8192);
  assert.match(gentle.LastErrorText, /Treading lightly/);
  assert.match(gentle.LastErrorText, /sendAheadMaxCount: 1/);
  const bytes = new quorvan.BinData();
  assert.ok(bytes.AppendBinary(content));
  succeeds(gentle, gentle.UploadBd(bytes, folder.path('up-bd')));
  assert.match(gentle.LastErrorText, /sendAheadMaxCount: 1/);

  // Reads to the end of the file whatever size the server gave.
  const core = withAddendum('SSHD-CORE-1.4.0');
  const reader = await session(core.server, { VerboseLogging: true });
  succeeds(reader, reader.DownloadFileByName(folder.path('up'), folder.path('down')));
  assert.deepEqual(folder.read('down'), content);
  assert.ok(core.requests('read').some(([offset]) => offset >= content.length), 'a read past the end');
  const plain = await session(xlight.server);
  succeeds(plain, plain.DownloadFileByName(folder.path('up'), folder.path('down2')));
  assert.ok(xlight.requests('read').every(([offset]) => offset < content.length), 'no read past a known size');

  // The object's own choice of the same gentleness, and one status reply awaited after each write.
  const chosen = await session(core.server, { UncommonOptions: 'TreadLightly', VerboseLogging: true });
  succeeds(chosen, chosen.UploadFileByName(folder.path('up2'), local));
  assert.equal(chosen.UploadChunkSize, 8192);
  const one = await session(core.server, { SyncDirectives: 'NoUploadPreSend', VerboseLogging: true });
  succeeds(one, one.UploadFileByName(folder.path('up3'), local));
  assert.match(one.LastErrorText, /The NoUploadPreSend directive is in effect/);
  assert.match(one.LastErrorText, /sendAheadMaxCount: 1/);
  assert.equal(one.UploadChunkSize, 32_000);
  assert.deepEqual(folder.read('up3'), content);
});

test('a server that answers in awkward ways', async () => {
  const folder = tempFolder();
  const modeFile = folder.write('mode', 'reorder');
  const script = path.join(__dirname, 'awkward_server.py');
  const server = startSshd({ Subsystem: `sftp /usr/bin/python3 ${script} ${modeFile}` });
  const expected = Buffer.from(Array.from({ length: 100_000 }, (_, i) => (i * 7 + 3) % 251));
  const withMode = async (mode, properties) => {
    fs.writeFileSync(modeFile, mode);
    return session(server, properties);
  };

  // Short replies, in reverse order: placed by offset, and the gaps asked for again.
  const reorder = await withMode('reorder');
  succeeds(reorder, reorder.DownloadFileByName('/f', folder.path('reordered')));
  assert.deepEqual(folder.read('reordered'), expected);
  const bytes = new quorvan.BinData();
  succeeds(reorder, reorder.DownloadBd('/f', bytes));
  assert.deepEqual(bytes.GetBinary(), expected);

  // A reply that comes after its call gave up answers nothing else. Only the call that must give up waits
  // for a short time.
  const late = await withMode('late');
  late.IdleTimeoutMs = 1000;
  assert.equal(late.FileExists('/first', true), -1);
  late.IdleTimeoutMs = 30_000;
  assert.equal(late.GetFileSize64('/second', true, false), 100_000, late.LastErrorText);

  const failing = await withMode('failwrite');
  fails(failing, failing.UploadBd(bytes, '/upload'), 'disk full');
  succeeds(failing, failing.UploadFileByName('/small', folder.write('small', 'tiny')));

  const longData = await withMode('longdata');
  fails(longData, longData.DownloadFileByName('/f', folder.path('long')), 'more data than was requested');

  const coz = await withMode('coz');
  succeeds(coz, coz.DownloadFileByName('/f', folder.path('coz')));
  assert.deepEqual(folder.read('coz'), expected);
  assert.match(coz.LastErrorText, /Choosing not to fetch file attributes/);
  assert.match(coz.LastErrorText, /The server is an IBM mainframe/);
  const reads = fs.readFileSync(`${modeFile}.reads`, 'utf8').split('\n').filter(Boolean).map(Number);
  assert.deepEqual(new Set(reads), new Set([32_755]), 'the larger reads of that server');

  // Only CoreFTP has "./x" opened as "x" after refusing it.
  const coreFtp = startSshd({ Subsystem: `sftp /usr/bin/python3 ${script} ${modeFile}`, VersionAddendum: 'CoreFTP' });
  const refused = await withMode('coreftp');
  assert.equal(refused.OpenFile('./f', 'readOnly', 'openExisting'), null);
  assert.equal(refused.LastStatusCode, 3);
  const retried = await session(coreFtp);
  const handle = retried.OpenFile('./f', 'readOnly', 'openExisting');
  assert.ok(handle, retried.LastErrorText);
  assert.match(retried.LastErrorText, /retryWithoutDotSlash/);
  succeeds(retried, retried.CloseHandle(handle));

  const badAttrs = await withMode('badattrs');
  assert.equal(badAttrs.GetFileSize64('/f', true, false), -1);
  assert.match(badAttrs.LastErrorText, /Failed to unpack ATTRS/);

  // A name that would leave the local root, or is no name at all, fails the download and never reaches the disk.
  const names = await withMode('names');
  const local = folder.path('names-root');
  fails(names, names.SyncTreeDownload('/remote', local, 0, true), 'The server listed a name that cannot be a file name.');
  assert.deepEqual(fs.readdirSync(local), ['good.txt']);
  assert.equal(fs.existsSync(folder.path('escape.txt')), false);
  assert.match(names.LastErrorText, /unsafeRemoteName/);

  // A listing that never ends fails in bounded time, and so does a synchronisation that reads it.
  const endless = await withMode('endless');
  endless.IdleTimeoutMs = 300;
  const dirHandle = endless.OpenDir('/remote');
  assert.ok(dirHandle, endless.LastErrorText);
  assert.equal(endless.ReadDir(dirHandle), null);
  assert.match(endless.LastErrorText, /The directory listing did not end/);
  fails(endless, endless.SyncTreeDownload('/remote', folder.path('endless'), 0, true), 'did not end');

  for (const [mode, reason] of [
    ['huge', 'Invalid FXP message length'],
    ['badversion', 'version above 6'],
  ]) {
    fs.writeFileSync(modeFile, mode);
    const sftp = new quorvan.SFtp();
    succeeds(sftp, sftp.Connect('127.0.0.1', (await server).port));
    succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
    fails(sftp, sftp.InitializeSftp(), reason);
  }
});

// A file of /proc claims 0 bytes and one of /sys a page. The uploads send what cat reads; a resumed one
// compares the bytes there are with what sshd holds, not the size claimed (with an empty remote file the
// claimed 0 made the resume a success that sent nothing).
test('a file whose size the system gives wrongly goes up whole, resumed too', async () => {
  const sftp = await session();
  const folder = tempFolder();
  const sysFile = '/sys/kernel/mm/transparent_hugepage/enabled';
  const wrong = [];
  for (const [index, at] of ['/proc/version', ...(fs.existsSync(sysFile) ? [sysFile] : [])].entries()) {
    const expected = fs.readFileSync(at);
    const rows = [
      ['UploadFileByName', `whole-${index}`, () => sftp.UploadFileByName(folder.path(`whole-${index}`), at)],
      ['ResumeUploadFileByName over an empty file', `empty-${index}`, () => {
        folder.write(`empty-${index}`, '');
        return sftp.ResumeUploadFileByName(folder.path(`empty-${index}`), at);
      }],
      ['ResumeUploadFileByName over a part', `part-${index}`, () => {
        folder.write(`part-${index}`, expected.subarray(0, 10));
        return sftp.ResumeUploadFileByName(folder.path(`part-${index}`), at);
      }],
    ];
    for (const [member, name, send] of rows) {
      if (!send()) wrong.push(`${member}(${at}): ${sftp.LastErrorText.split('\n')[0]}`);
      else if (!folder.read(name).equals(expected)) wrong.push(`${member}(${at}): ${folder.read(name).length} bytes stored of ${expected.length}`);
    }
  }
  assert.deepEqual(wrong, []);
});
