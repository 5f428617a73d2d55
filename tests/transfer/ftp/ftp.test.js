'use strict';

// Ftp2 against vsftpd and pyftpdlib.
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, fails, patternBytes, runTask, startPeer, succeeds, tempFolder } = require('../../support');
const { clientFor, startPyftpd, startVsftpd } = require('./peers');

const plain = startVsftpd();
const tls = startVsftpd({ tls: true });

/** A logged-in Ftp2 on `server`. */
async function session(server, settings = {}) {
  const ftp = clientFor(await server, settings);
  succeeds(ftp, ftp.Connect());
  return ftp;
}

const modes = [
  ['plain, passive', plain, {}],
  ['plain, active', plain, { Passive: false }],
  ['plain, EPSV', plain, { UseEpsv: true }],
  ['plain, active with UseEpsv', plain, { UseEpsv: true, Passive: false }],
  ['AUTH TLS, passive', tls, { AuthTls: true }],
  ['AUTH TLS, active', tls, { AuthTls: true, Passive: false }],
  ['AUTH SSL, passive', tls, { AuthSsl: true }],
  ['AUTH TLS, clear data', tls, { AuthTls: true, DataProtection: 'clear' }],
];

for (const [name, server, settings] of modes) {
  test(`files go up and come back unchanged: ${name}`, async () => {
    const ftp = await session(server, settings);
    const { root } = await server;
    const folder = tempFolder();
    for (const size of [0, 1, 65_536, 1_000_001]) {
      const content = patternBytes(size, size);
      const local = folder.write(`in-${size}`, content);
      const remote = `${name.replace(/\W+/g, '-')}-${size}`;
      succeeds(ftp, ftp.PutFile(local, remote));
      assert.deepEqual(fs.readFileSync(path.join(root, remote)), content, `size ${size}`);
      succeeds(ftp, ftp.GetFile(remote, folder.path(`out-${size}`)));
      assert.deepEqual(folder.read(`out-${size}`), content, `size ${size}`);
      assert.deepEqual(succeeds(ftp, ftp.GetRemoteFileBinaryData(remote)), content);
    }
    if (settings.AuthTls || settings.AuthSsl) assert.match(ftp.TlsVersion, /TLS/);
    succeeds(ftp, ftp.Disconnect());
  });
}

test('text, bytes and appends', async () => {
  const ftp = await session(plain);
  const { root } = await plain;
  succeeds(ftp, ftp.PutFileFromTextData('text.txt', 'grün\n', 'iso-8859-1'));
  assert.deepEqual(fs.readFileSync(path.join(root, 'text.txt')), Buffer.from('gr\xfcn\n', 'latin1'));
  succeeds(ftp, ftp.AppendFileFromTextData('text.txt', 'más\n', 'iso-8859-1'));
  assert.equal(succeeds(ftp, ftp.GetRemoteFileTextC('text.txt', 'iso-8859-1')), 'grün\nmás\n');
  succeeds(ftp, ftp.AppendFileFromBinaryData('text.txt', Buffer.from('!')));
  assert.equal(fs.readFileSync(path.join(root, 'text.txt'), 'latin1'), 'gr\xfcn\nm\xe1s\n!');

  const sb = new quorvan.StringBuilder();
  assert.ok(sb.Append('ünïcode'));
  succeeds(ftp, ftp.PutFileSb(sb, 'utf-8', true, 'sb.txt'));
  assert.deepEqual(fs.readFileSync(path.join(root, 'sb.txt')), Buffer.from('\ufeffünïcode'));
  fails(ftp, ftp.PutFileSb(sb, 'no-such-charset', false, 'sb2.txt'), 'invalidCharset');
  fails(ftp, ftp.PutFileSb(sb, 'us-ascii', false, 'sb2.txt'), 'Failed to convert StringBuilder string');
  assert.ok(!fs.existsSync(path.join(root, 'sb2.txt')));
  const back = new quorvan.StringBuilder();
  succeeds(ftp, ftp.GetFileSb('sb.txt', 'utf-8', back));
  assert.equal(back.GetAsString(), 'ünïcode');

  const bd = new quorvan.BinData();
  assert.ok(bd.AppendEncoded('prefix:', 'ascii'));
  succeeds(ftp, ftp.GetFileBd('text.txt', bd));
  assert.equal(bd.GetBinary().toString('latin1'), 'prefix:gr\xfcn\nm\xe1s\n!');
  succeeds(ftp, ftp.PutFileBd(bd, 'bd.bin'));
  assert.deepEqual(fs.readFileSync(path.join(root, 'bd.bin')), bd.GetBinary());
  const local = tempFolder().write('append.bin', 'tail');
  succeeds(ftp, ftp.AppendFile(local, 'bd.bin'));
  assert.ok(fs.readFileSync(path.join(root, 'bd.bin'), 'latin1').endsWith('!tail'));
});

test('downloads and uploads resume where they stopped', async () => {
  const ftp = await session(plain);
  const { root } = await plain;
  const content = patternBytes(300_000, 7);
  fs.writeFileSync(path.join(root, 'whole.bin'), content);
  const folder = tempFolder();
  folder.write('part.bin', content.subarray(0, 100_000));
  ftp.RestartNext = true;
  succeeds(ftp, ftp.GetFile('whole.bin', folder.path('part.bin')));
  assert.deepEqual(folder.read('part.bin'), content);
  assert.equal(ftp.RestartNext, false);
  assert.equal(ftp.AsyncBytesReceived64, 200_000);

  fs.writeFileSync(path.join(root, 'upload.bin'), content.subarray(0, 123_456));
  ftp.RestartNext = true;
  succeeds(ftp, ftp.PutFile(folder.write('source.bin', content), 'upload.bin'));
  assert.deepEqual(fs.readFileSync(path.join(root, 'upload.bin')), content);
  assert.equal(ftp.AsyncBytesSent64, 300_000 - 123_456);

  // A server that already has the whole file.
  ftp.RestartNext = true;
  fails(ftp, ftp.PutFile(folder.path('source.bin'), 'upload.bin'), 'Already at end-of-file');

  // In pieces too, after the part that is there; but not when the server holds all of it.
  fs.writeFileSync(path.join(root, 'large.bin'), content.subarray(0, 100_000));
  ftp.RestartNext = true;
  succeeds(ftp, ftp.LargeFileUpload(folder.path('source.bin'), 'large.bin', 65_536));
  assert.deepEqual(fs.readFileSync(path.join(root, 'large.bin')), content);
  assert.equal(ftp.AsyncBytesSent64, 200_000);
  ftp.RestartNext = true;
  fails(ftp, ftp.LargeFileUpload(folder.path('source.bin'), 'large.bin', 65_536), 'Unable to resume upload.');
  assert.match(ftp.LastErrorText, /Already at end-of-file/);
  assert.equal(ftp.RestartNext, false);

  // A copy longer than its source is no part of it: vsftpd sends nothing after a REST past the end, and says
  // 226. The resume fails, saying which side is longer, and neither file changes.
  const older = new Date('2020-02-02T02:02:02Z');
  const longer = Buffer.concat([content, Buffer.from('0123456789')]);
  const stamped = (file, bytes) => {
    fs.writeFileSync(file, bytes);
    fs.utimesSync(file, older, older);
    return file;
  };
  const unchanged = (file, bytes) => {
    assert.deepEqual(fs.readFileSync(file), bytes, file);
    assert.equal(fs.statSync(file).mtimeMs, older.getTime(), file);
  };
  const local = stamped(folder.path('longer.bin'), longer);
  const remote = stamped(path.join(root, 'whole.bin'), content);
  ftp.RestartNext = true;
  fails(ftp, ftp.GetFile('whole.bin', local), 'The local file is longer than the remote file');
  assert.equal(ftp.RestartNext, false);
  unchanged(local, longer);
  const bd = new quorvan.BinData();
  bd.AppendBinary(longer);
  ftp.RestartNext = true;
  fails(ftp, ftp.GetFileBd('whole.bin', bd), 'The local file is longer than the remote file');
  assert.deepEqual(bd.GetBinary(), longer);
  stamped(remote, longer);
  for (const upload of [() => ftp.PutFile(folder.path('source.bin'), 'whole.bin'),
    () => ftp.LargeFileUpload(folder.path('source.bin'), 'whole.bin', 65_536)]) {
    ftp.RestartNext = true;
    fails(ftp, upload(), 'The remote file is longer than the local file');
    unchanged(remote, longer);
  }
  // The whole file, resumed at its end, is already there.
  stamped(remote, content);
  stamped(local, content);
  ftp.RestartNext = true;
  succeeds(ftp, ftp.GetFile('whole.bin', local));
  assert.deepEqual(fs.readFileSync(local), content);

  // "NextDownloadStartLoc" starts the next download at that byte.
  assert.equal(ftp.SendCommand('NextDownloadStartLoc 299990'), 'OK');
  assert.deepEqual(succeeds(ftp, ftp.GetRemoteFileBinaryData('whole.bin')), content.subarray(299_990));
});

test('an upload needs a local name, and a file without a size is still sent', async () => {
  const ftp = await session(plain);
  const { root } = await plain;
  fails(ftp, ftp.PutFile('', 'nameless.bin'), 'Local filename argument is an empty string!');
  fails(ftp, ftp.PutFile(tempFolder().write('named.bin', 'x'), ' '), 'Remote filename argument is an empty string!');

  const fifo = tempFolder().path('pipe');
  execFileSync('mkfifo', [fifo]);
  const writer = spawn('sh', ['-c', 'printf "through a pipe" > "$0"', fifo], { stdio: 'ignore' });
  const exited = new Promise((resolve) => writer.on('exit', resolve));
  succeeds(ftp, ftp.PutFile(fifo, 'piped.txt'));
  assert.equal(await exited, 0);
  assert.match(ftp.LastErrorText, /Percent done event callbacks are disabled for this call\./);
  assert.equal(fs.readFileSync(path.join(root, 'piped.txt'), 'utf8'), 'through a pipe');
});

test('a connect without SYST and FEAT says so, and sizes then come from a listing', async () => {
  const ftp = await session(plain, { AutoSyst: false, AutoFeat: false, VerboseLogging: true });
  assert.match(ftp.LastErrorText, /Did not automatically send SYST[^]*Did not automatically send FEAT/);
  const { root } = await plain;
  fs.writeFileSync(path.join(root, 'sized.txt'), '123456');
  // The pattern is kept as given, blanks included (" x/*.txt" names the folder " x").
  ftp.ListPattern = ' *.none\t';
  assert.equal(ftp.GetSizeByName64('sized.txt'), 6);
  assert.match(ftp.LastErrorText, /Fetching directory listing for file size information\.\./);
  assert.equal(ftp.ListPattern, ' *.none\t');
});

test('a failed download leaves the local file as it was', async () => {
  const ftp = await session(plain);
  const folder = tempFolder();
  const local = folder.write('keep.txt', 'precious');
  fails(ftp, ftp.GetFile('missing.txt', local));
  assert.equal(ftp.LastReply.slice(0, 3), '550');
  assert.equal(folder.read('keep.txt', 'utf8'), 'precious');
  fails(ftp, ftp.GetRemoteFileBinaryData('missing.txt'));
});

test('directories, names and the listing cache', async () => {
  const ftp = await session(plain);
  const { root } = await plain;
  succeeds(ftp, ftp.CreateRemoteDir('tree'));
  succeeds(ftp, ftp.ChangeRemoteDir('tree'));
  assert.equal(succeeds(ftp, ftp.GetCurrentRemoteDir()), path.join(root, 'tree'));
  succeeds(ftp, ftp.PutFileFromTextData('a file.txt', '12345', 'utf-8'));
  succeeds(ftp, ftp.PutFileFromTextData('ünï.txt', 'x', 'utf-8'));
  succeeds(ftp, ftp.CreateRemoteDir('sub'));
  assert.equal(ftp.GetDirCount(), 3);
  const names = [0, 1, 2].map((i) => ftp.GetFilename(i)).sort();
  assert.deepEqual(names, ['a file.txt', 'sub', 'ünï.txt']);
  const index = names.indexOf('a file.txt');
  const at = [0, 1, 2].find((i) => ftp.GetFilename(i) === 'a file.txt');
  assert.ok(index >= 0);
  assert.equal(ftp.GetSize(at), 5);
  assert.equal(ftp.GetIsDirectory(at), false);
  assert.equal(ftp.GetIsDirectory([0, 1, 2].find((i) => ftp.GetFilename(i) === 'sub')), true);
  assert.equal(ftp.GetPermType(at), 'unix');
  assert.match(ftp.GetPermissions(at), /^-rw/);
  assert.equal(ftp.GetSizeByName('a file.txt'), 5);
  assert.equal(ftp.GetFilename(3), null);

  const xml = succeeds(ftp, ftp.GetXmlDirListing('*'));
  assert.match(xml, /<dir lastModTime="\d{8}-\d{6}"[^>]*>sub<\/dir>/);
  assert.match(xml, /<name>a file.txt<\/name>\r\n    <size>5<\/size>/);
  const nlst = succeeds(ftp, ftp.NlstXml('*'));
  assert.match(nlst, /<e>a file.txt<\/e>/);
  assert.match(succeeds(ftp, ftp.GetTextDirListing('*')), /a file\.txt/);

  succeeds(ftp, ftp.RenameRemoteFile('a file.txt', 'renamed.txt'));
  assert.ok(fs.existsSync(path.join(root, 'tree', 'renamed.txt')));
  succeeds(ftp, ftp.DeleteRemoteFile('renamed.txt'));
  fails(ftp, ftp.DeleteRemoteFile('renamed.txt'));
  succeeds(ftp, ftp.RemoveRemoteDir('sub'));
  succeeds(ftp, ftp.ChangeRemoteDir('..'));
  ftp.ClearDirCache();
  assert.ok(ftp.GetDirCount() >= 1);
});

// vsftpd lists a name as it is after the blank that ends the time column: blanks at either end are part of it.
test('names that end or begin with blanks come down whole', async () => {
  const ftp = await session(plain);
  const { root } = await plain;
  const names = ['trail ', '  both ', 'plain'];
  fs.mkdirSync(path.join(root, 'blanks'));
  for (const name of names) fs.writeFileSync(path.join(root, 'blanks', name), `<${name}>`);
  succeeds(ftp, ftp.ChangeRemoteDir('blanks'));
  const listed = Array.from({ length: ftp.GetDirCount() }, (_, i) => ftp.GetFilename(i));
  assert.deepEqual(listed.sort(), [...names].sort());

  const folder = tempFolder();
  for (const name of names) {
    succeeds(ftp, ftp.GetFile(name, folder.path(name)));
    assert.equal(fs.readFileSync(folder.path(name), 'utf8'), `<${name}>`);
  }
  const down = folder.path('tree');
  succeeds(ftp, ftp.DownloadTree(down));
  assert.deepEqual(fs.readdirSync(down).map((name) => fs.readFileSync(path.join(down, name), 'utf8')).sort(), names.map((name) => `<${name}>`).sort());
});

test('commands with line breaks or characters the charset lacks are not sent', async () => {
  const ftp = await session(plain, { KeepSessionLog: true });
  fails(ftp, ftp.DeleteRemoteFile('x\r\nDELE y'), 'CR, LF or NUL');
  fails(ftp, ftp.Quote('NOOP\nDELE y'), 'CR, LF or NUL');
  ftp.CommandCharset = 'ansi';
  fails(ftp, ftp.CreateRemoteDir('日本'), 'cannot hold');
  assert.doesNotMatch(ftp.SessionLog, /DELE y|MKD/);
});

test('without PassiveUseHostAddr, a server that announces another address is reached at its own', async () => {
  // vsftpd listens on 127.0.0.1 but names 127.0.0.2 in its PASV replies.
  const server = await startVsftpd({ options: { pasv_address: '127.0.0.2' } });
  const ftp = clientFor(server, { PassiveUseHostAddr: false });
  succeeds(ftp, ftp.Connect());
  const content = patternBytes(100_000, 7);
  succeeds(ftp, ftp.PutFileFromBinaryData('probe.bin', content));
  assert.equal(ftp.PassiveUseHostAddr, true);
  assert.deepEqual(succeeds(ftp, ftp.GetRemoteFileBinaryData('probe.bin')), content);
  assert.ok(!ftp.LastErrorText.includes('rejected quickly'));
});

test('TLS with session reuse on data connections, and implicit TLS', async () => {
  const reuse = await startVsftpd({ tls: true, reuse: true });
  // vsftpd's default require_ssl_reuse refuses data connections that do not resume the control connection's
  // session, which TLS 1.3 cannot; the refusal says what to set, and each refusal ends vsftpd's session.
  fs.writeFileSync(path.join(reuse.root, 'there.bin'), 'content');
  const transfers = [
    (ftp) => ftp.PutFileFromBinaryData('refused.bin', Buffer.from('x')),
    (ftp) => ftp.GetRemoteFileBinaryData('there.bin') && ftp.LastMethodSuccess,
    (ftp) => ftp.GetDirCount() >= 0,
  ];
  for (const transfer of transfers) {
    const refused = clientFor(reuse, { AuthTls: true });
    succeeds(refused, refused.Connect());
    assert.equal(refused.TlsVersion, 'TLS 1.3');
    fails(refused, transfer(refused), 'resumes in TLS 1.2 only: set SslProtocol = "TLS 1.2"');
  }
  for (const name of ['there.bin', 'refused.bin']) fs.rmSync(path.join(reuse.root, name), { force: true });

  const ftp = clientFor(reuse, { AuthTls: true, SslProtocol: 'TLS 1.2' });
  succeeds(ftp, ftp.Connect());
  const content = patternBytes(200_000, 3);
  succeeds(ftp, ftp.PutFileFromBinaryData('reused.bin', content));
  assert.deepEqual(succeeds(ftp, ftp.GetRemoteFileBinaryData('reused.bin')), content);
  assert.equal(ftp.GetDirCount(), 1);

  const implicit = await startVsftpd({ implicit: true });
  const secure = clientFor(implicit, { Ssl: true });
  succeeds(secure, secure.Connect());
  assert.match(secure.LastErrorText, /Using Implicit SSL/);
  succeeds(secure, secure.PutFileFromBinaryData('implicit.bin', content));
  assert.deepEqual(succeeds(secure, secure.GetRemoteFileBinaryData('implicit.bin')), content);
  assert.equal(secure.TlsVersion.startsWith('TLS'), true);
});

// The data connections of a server that names Microsoft drop to TLS 1.0 only where SslProtocol names a range that
// holds it (RFC 8996): at the default they keep its range, and vsftpd at its defaults gets TLS 1.2 or higher.
test('the Microsoft workaround keeps TLS 1.0 to a setting that names it', async () => {
  const server = await startVsftpd({ tls: true, options: { ftpd_banner: 'Microsoft FTP Service' } });
  fs.writeFileSync(path.join(server.root, 'there.bin'), 'content');
  const fallsBack = 'Using TLS 1.0 for the data connection';
  for (const [SslProtocol, dropped] of [['', false], ['TLS 1.2 or highr', false], ['TLS 1.1 or higher', false], ['TLS 1.0 or higher', true], ['SSL 3.0 or higher', true]]) {
    const ftp = clientFor(server, { AuthTls: true, SslProtocol, VerboseLogging: true });
    succeeds(ftp, ftp.SetOption('Microsoft-TLS-1.2-Workaround'));
    succeeds(ftp, ftp.Connect());
    const listed = ftp.GetDirCount();
    assert.equal(ftp.LastErrorText.includes(fallsBack), dropped, `${SslProtocol}\n${ftp.LastErrorText}`);
    if (!dropped) assert.equal(listed, 1, ftp.LastErrorText);
    ftp.Disconnect();
  }
});

test('a refused AUTH closes the connection, and private data is never sent clear', async () => {
  const ftp = clientFor(await plain, { AuthTls: true });
  fails(ftp, ftp.Connect());
  assert.equal(ftp.ConnectFailReason, 201);
  assert.equal(ftp.IsConnected, false);

  const clearOnly = clientFor(await plain, { DataProtection: 'private' });
  succeeds(clearOnly, clearOnly.Connect());
  fails(clearOnly, clearOnly.PutFileFromTextData('secret.txt', 'secret', 'utf-8'), 'private');
  assert.ok(!fs.existsSync(path.join((await plain).root, 'secret.txt')));
});

test('pyftpdlib: MLSD, MFMT and ASCII mode', async () => {
  const server = await startPyftpd({ tls: true });
  const ftp = clientFor(server, { Username: 'tester', Password: 'secret', AuthTls: true, KeepSessionLog: true });
  succeeds(ftp, ftp.Connect());
  assert.match(ftp.SessionLog, /PASS \*\*\*\*/);
  assert.doesNotMatch(ftp.SessionLog + ftp.LastErrorText, /secret/);
  fs.writeFileSync(path.join(server.root, 'lines.txt'), 'one\ntwo\n');
  fs.mkdirSync(path.join(server.root, 'folder'));
  assert.equal(ftp.GetDirCount(), 2);
  const file = [0, 1].find((i) => ftp.GetFilename(i) === 'lines.txt');
  assert.equal(ftp.GetPermType(file), 'mlsd');
  assert.equal(ftp.GetSize(file), 8);
  assert.equal(ftp.GetIsDirectory(1 - file), true);

  succeeds(ftp, ftp.SetRemoteFileDateTimeStr('Tue, 15 Jan 2019 10:30:00 GMT', 'lines.txt'));
  assert.equal(fs.statSync(path.join(server.root, 'lines.txt')).mtime.toISOString(), '2019-01-15T10:30:00.000Z');

  succeeds(ftp, ftp.SetTypeAscii());
  assert.equal(succeeds(ftp, ftp.GetRemoteFileTextData('lines.txt')), 'one\r\ntwo\r\n');
  succeeds(ftp, ftp.SetTypeBinary());
  assert.equal(succeeds(ftp, ftp.GetRemoteFileTextData('lines.txt')), 'one\ntwo\n');

  const bad = clientFor(server, { Username: 'tester', Password: 'wrong' });
  fails(bad, bad.Connect());
  assert.equal(bad.ConnectFailReason, 301);
  assert.doesNotMatch(bad.LastErrorText, /wrong/);
});

test('the Async twins run on a worker and count their bytes', async () => {
  const ftp = await session(plain);
  const content = patternBytes(500_000, 9);
  const put = await runTask(ftp.PutFileFromBinaryDataAsync('async.bin', content));
  assert.equal(put.GetResultBool(), true, put.ResultErrorText);
  const get = await runTask(ftp.GetRemoteFileBinaryDataAsync('async.bin'));
  assert.deepEqual(get.GetResultBytes(), content);
  assert.equal(ftp.AsyncBytesReceived64, 500_000);
  assert.ok(ftp.DownloadTransferRate > 0 && ftp.UploadTransferRate > 0);

  // Read while the task runs: never falling, and whole at the end.
  const fresh = await session(plain);
  const task = fresh.GetRemoteFileBinaryDataAsync('async.bin');
  const counts = [];
  const done = runTask(task);
  while (!task.Finished) {
    counts.push(fresh.AsyncBytesReceived64);
    await new Promise(setImmediate);
  }
  await done;
  assert.ok(counts.every((bytes, i) => i === 0 || bytes >= counts[i - 1]), JSON.stringify(counts));
  assert.equal(fresh.AsyncBytesReceived64, 500_000);
});

// Each transfer is read from its own PercentDone callback, which runs while the data is under way, and then
// after it ends.
test('byte counts rise as the data moves, and the rate of the last transfer stays', async (t) => {
  const { root } = await plain;
  const size = 3_000_000;
  const content = patternBytes(size, 12);
  fs.writeFileSync(path.join(root, 'counted.bin'), content);
  const folder = tempFolder();
  const source = folder.write('counted.bin', content);
  const received = ['AsyncBytesReceived64', 'AsyncBytesReceived', 'DownloadTransferRate'];
  const sent = ['AsyncBytesSent64', 'AsyncBytesSent', 'UploadTransferRate'];
  const transfers = [
    ['GetFile', received, (ftp) => ftp.GetFile('counted.bin', folder.path('got.bin'))],
    ['GetRemoteFileBinaryData', received, (ftp) => ftp.GetRemoteFileBinaryData('counted.bin')],
    ['GetFile in ASCII mode', received, (ftp) => ftp.SetTypeAscii() && ftp.GetFile('counted.bin', folder.path('a.bin'))],
    ['PutFile', sent, (ftp) => ftp.PutFile(source, 'put.bin')],
    ['PutFileFromBinaryData', sent, (ftp) => ftp.PutFileFromBinaryData('put.bin', content)],
    ['AppendFile', sent, (ftp) => ftp.DeleteRemoteFile('put.bin') && ftp.AppendFile(source, 'put.bin')],
    ['LargeFileUpload', sent, (ftp) => ftp.LargeFileUpload(source, 'large.bin', 1_000_000)],
  ];
  for (const [name, [count, low, rate], run] of transfers) await t.test(name, async () => {
    const ftp = await session(plain);
    const seen = [];
    ftp.PercentDone = (percent) => {
      if (percent > 0 && percent < 100) seen.push([ftp[count], ftp[low]]);
    };
    assert.ok(run(ftp), `${name}: ${ftp.LastErrorText}`);
    // An upload counts a chunk once the socket has taken it, after the progress that the chunk makes.
    assert.ok(seen.some(([bytes]) => bytes > 0), `${name}: ${JSON.stringify(seen.slice(0, 5))}`);
    assert.ok(seen.every(([bytes, low32], i) => bytes < size && low32 === bytes && (i === 0 || bytes >= seen[i - 1][0])),
      `${name}: ${JSON.stringify(seen.slice(0, 5))}`);
    assert.equal(ftp[count], size, name);
    assert.ok(ftp[rate] > 0, `${name}: ${rate} ${ftp[rate]}`);
  });
});

test('through a SOCKS5 proxy and an HTTP CONNECT proxy', async () => {
  const socks = await startPeer('microsocks', (port) => ['-i', '127.0.0.1', '-p', port, '-u', 'ann', '-P', 'secret']);
  const http = await startPeer('tinyproxy', (port) => [
    ...['-d', '-c', tempFolder().write('conf', `Port ${port}\nListen 127.0.0.1\n`)],
  ]);
  const content = patternBytes(300_000, 11);
  const viaSocks = { SocksVersion: 5, SocksHostname: '127.0.0.1', SocksPort: socks.port, SocksUsername: 'ann', SocksPassword: 'secret' };
  // Active mode cannot go through an HTTP proxy, so the transfer goes passive.
  const viaHttp = { HttpProxyHostname: '127.0.0.1', HttpProxyPort: http.port, Passive: false };
  for (const settings of [viaSocks, viaHttp]) {
    const ftp = await session(tls, { AuthTls: true, ...settings });
    succeeds(ftp, ftp.PutFileFromBinaryData('proxied.bin', content));
    assert.deepEqual(succeeds(ftp, ftp.GetRemoteFileBinaryData('proxied.bin')), content);
    assert.ok(ftp.GetDirCount() >= 1);
  }
});

test('PercentDone climbs to 100 with the size from SIZE', async () => {
  const ftp = await session(plain, { AutoGetSizeForProgress: true });
  const { root } = await plain;
  fs.writeFileSync(path.join(root, 'progress.bin'), patternBytes(2_000_000, 4));
  const seen = [];
  ftp.PercentDone = (percent) => void seen.push(percent);
  succeeds(ftp, ftp.GetFile('progress.bin', tempFolder().path('progress.bin')));
  assert.equal(ftp.ProgressMonSize64, 2_000_000);
  assert.ok(seen.length > 0 && seen.at(-1) === 100, `seen ${seen}`);
});
