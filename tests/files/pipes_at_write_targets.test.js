'use strict';

// A member that writes a local file at a caller's path writes into whatever stands there: a pipe that
// somebody reads gets the bytes whole, and /dev/null takes them. A pipe that nobody reads fails the call at
// once, with a reason in the log, where the open waited for a reader for ever. Each member runs in a child
// of its own, so that a call that waits is ended by the bound and its row reads "did not end".

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const http = require('node:http');
const { test } = require('node:test');
const { jsonFromChild, quorvan, root, run, tempFolder } = require('../support');
const { keyPath, startSshd, user } = require('../support/sshd');
const { startVsftpd } = require('../transfer/ftp/peers');

const folder = tempFolder();
const content = 'The quick brown fox, caf\u00e9, jumps over the lazy dog.\n'.repeat(50);

// Member, and the text of a call on `quorvan` that writes the file `at`; it gives the object and the call's
// value. `src`, `gz`, `bz`, `parts`, `url`, and the ports of sshd and vsftpd are ready in the child.
const members = [
  ['FileAccess.FileCopy', `(() => { const o = new quorvan.FileAccess(); return [o, o.FileCopy(src, at, false)]; })()`],
  ['FileAccess.WriteEntireFile', `(() => { const o = new quorvan.FileAccess(); return [o, o.WriteEntireFile(at, Buffer.from(text))]; })()`],
  ['FileAccess.WriteEntireTextFile', `(() => { const o = new quorvan.FileAccess(); return [o, o.WriteEntireTextFile(at, text, 'utf-8', false)]; })()`],
  ['FileAccess.OpenForWrite', `(() => { const o = new quorvan.FileAccess(); return [o, o.OpenForWrite(at) && o.FileWrite(Buffer.from(text)) && (o.FileClose(), true)]; })()`],
  ['FileAccess.OpenForAppend', `(() => { const o = new quorvan.FileAccess(); return [o, o.OpenForAppend(at) && o.AppendText(text, 'utf-8') && (o.FileClose(), true)]; })()`],
  ['FileAccess.OpenForReadWrite', `(() => { const o = new quorvan.FileAccess(); return [o, o.OpenForReadWrite(at) && o.FileWrite(Buffer.from(text)) && (o.FileClose(), true)]; })()`],
  ['FileAccess.ReassembleFile', `(() => { const o = new quorvan.FileAccess(); return [o, o.ReassembleFile(parts, 'p', 'part', at)]; })()`],
  ['BinData.WriteFile', `(() => { const o = new quorvan.BinData(); o.AppendString(text, 'utf-8'); return [o, o.WriteFile(at)]; })()`],
  ['StringBuilder.WriteFile', `(() => { const o = new quorvan.StringBuilder(); o.Append(text); return [o, o.WriteFile(at, 'utf-8', false)]; })()`],
  ['Gzip.UncompressFile', `(() => { const o = new quorvan.Gzip(); return [o, o.UncompressFile(gz, at)]; })()`],
  ['Gzip.CompressFile', `(() => { const o = new quorvan.Gzip(); return [o, o.CompressFile(src, at)]; })()`],
  ['Bz2.UncompressFile', `(() => { const o = new quorvan.Bz2(); return [o, o.UncompressFile(bz, at)]; })()`],
  ['Bz2.CompressFile', `(() => { const o = new quorvan.Bz2(); return [o, o.CompressFile(src, at)]; })()`],
  ['Compression.CompressFile', `(() => { const o = new quorvan.Compression(); o.Algorithm = 'deflate'; return [o, o.CompressFile(src, at)]; })()`],
  ['Charset.ConvertFile', `(() => { const o = new quorvan.Charset(); o.FromCharset = 'utf-8'; o.ToCharset = 'utf-8'; return [o, o.ConvertFile(src, at)]; })()`],
  ['Stream.SinkFile', `(() => { const o = new quorvan.Stream(); o.SinkFile = at; return [o, o.WriteBytes(Buffer.from(text)) && o.WriteClose()]; })()`],
  ['Tar.WriteTar', `(() => { const o = new quorvan.Tar(); o.AddFile2(src, 'a.txt'); return [o, o.WriteTar(at)]; })()`],
  ['Xml.SaveXml', `(() => { const o = new quorvan.Xml(); o.Tag = 'a'; o.Content = text; return [o, o.SaveXml(at)]; })()`],
  ['Email.SaveEml', `(() => { const o = new quorvan.Email(); o.Subject = 's'; o.Body = text; return [o, o.SaveEml(at)]; })()`],
  ['Mime.SaveMime', `(() => { const o = new quorvan.Mime(); o.SetBodyFromPlainText(text); return [o, o.SaveMime(at)]; })()`],
  ['JsonObject.WriteFile', `(() => { const o = new quorvan.JsonObject(); o.UpdateString('a', text); return [o, o.WriteFile(at)]; })()`],
  ['HttpRequest.GenerateRequestFile', `(() => { const o = new quorvan.HttpRequest(); o.Path = '/a'; return [o, o.GenerateRequestFile(at)]; })()`],
  ['Http.Download', `(() => { const o = new quorvan.Http(); return [o, o.Download(url, at)]; })()`],
  ['SFtp.DownloadFileByName', `(() => { const o = new quorvan.SFtp(); o.Connect('127.0.0.1', sshPort); o.AuthenticatePk(user, key()); o.InitializeSftp(); return [o, o.DownloadFileByName(src, at)]; })()`],
  ['Scp.DownloadFile', `(() => { const ssh = new quorvan.Ssh(); ssh.Connect('127.0.0.1', sshPort); ssh.AuthenticatePk(user, key()); const o = new quorvan.Scp(); o.UseSsh(ssh); return [o, o.DownloadFile(src, at)]; })()`],
  ['Ftp2.GetFile', `(() => { const o = new quorvan.Ftp2(); Object.assign(o, { Hostname: '127.0.0.1', Port: ftpPort, ReadTimeout: 10, AutoFix: false }); o.Connect(); return [o, o.GetFile('source.txt', at)]; })()`],
];

// The child that runs one member at a pipe nobody reads, at /dev/null, at a pipe that `cat` reads and at a
// regular file, in that order: whether each call succeeded, and its log.
const childFor = (call, targets) => `
  const quorvan = require(${JSON.stringify(root)});
  const text = ${JSON.stringify(content)};
  const src = ${JSON.stringify(folder.path('source.txt'))}, gz = ${JSON.stringify(folder.path('source.txt.gz'))};
  const bz = ${JSON.stringify(folder.path('source.txt.bz2'))}, parts = ${JSON.stringify(folder.path('parts'))};
  const { url, sshPort, ftpPort, user } = ${JSON.stringify(targets)};
  const key = () => { const k = new quorvan.SshKey(); k.FromOpenSshPrivateKey(require('fs').readFileSync(${JSON.stringify(targets.keyFile)}, 'utf8')); return k; };
  const outcome = {};
  for (const [shape, at] of Object.entries(${JSON.stringify(targets.shapes)})) {
    const [object, result] = ${call};
    outcome[shape] = { ok: result !== null && result !== false && object.LastMethodSuccess !== false, log: object.LastErrorText };
  }
  console.log(JSON.stringify(outcome));`;

test('every writer of a local file fails at once on a pipe with no reader, and writes into one that is read', async () => {
  fs.writeFileSync(folder.path('source.txt'), content);
  run('sh', ['-c', 'gzip -c source.txt > source.txt.gz && bzip2 -c source.txt > source.txt.bz2'], { cwd: folder.path() });
  fs.mkdirSync(folder.path('parts'));
  for (let start = 0, number = 1; start < content.length; start += 1000, number++)
    fs.writeFileSync(folder.path('parts', `p${number}.part`), Buffer.from(content).subarray(start, start + 1000));
  const server = http.createServer((request, response) => response.end(content)).listen(0, '127.0.0.1');
  await once(server, 'listening');
  const url = `http://127.0.0.1:${server.address().port}/a.txt`;
  const [sshd, vsftpd] = await Promise.all([startSshd({ Subsystem: 'sftp internal-sftp' }), startVsftpd()]);
  fs.writeFileSync(`${vsftpd.root}/source.txt`, content);
  const peers = { url, sshPort: sshd.port, ftpPort: vsftpd.port, user, keyFile: keyPath('user', 'ed25519') };
  try {
    const wrong = [];
    await Promise.all(members.map(async ([member, call], index) => {
      const unread = folder.path(`unread-${index}`), read = folder.path(`read-${index}`), regular = folder.path(`regular-${index}`);
      run('mkfifo', [unread, read]);
      const reader = spawn('cat', [read], { stdio: ['ignore', 'pipe', 'ignore'] });
      const received = [];
      reader.stdout.on('data', (chunk) => received.push(chunk));
      const ended = once(reader, 'close');
      const shapes = { 'a pipe with no reader': unread, '/dev/null': '/dev/null', 'a pipe that is read': read, 'a regular file': regular };
      const outcome = await jsonFromChild(childFor(call, { shapes, ...peers }), { timeout: 30_000 });
      if (!outcome) {
        reader.kill();
        wrong.push(`${member}: did not end`);
        return;
      }
      await ended;
      const row = (shape) => outcome[shape];
      if (row('a pipe with no reader').ok) wrong.push(`${member} wrote into a pipe with no reader`);
      // BinData and StringBuilder keep no log.
      if (outcome['a pipe with no reader'].log !== undefined &&
          !/A pipe with no reader stands at the file's name: nothing is written into it\./.test(row('a pipe with no reader').log))
        wrong.push(`${member}, a pipe with no reader: no reason logged`);
      for (const shape of ['/dev/null', 'a pipe that is read', 'a regular file'])
        if (!row(shape).ok) wrong.push(`${member} failed at ${shape}`);
      if (row('a regular file').ok && !Buffer.concat(received).length) wrong.push(`${member}: the reader got nothing`);
      // Tar writes a time into its header, the e-mail a date and an id: the others write the same bytes.
      if (!/Tar|Email|Mime|Gzip.CompressFile/.test(member) && fs.existsSync(regular) &&
          !Buffer.concat(received).equals(fs.readFileSync(regular)))
        wrong.push(`${member}: the reader got other bytes than the file`);
    }));
    assert.deepEqual(wrong.sort(), []);
  } finally {
    server.close();
  }
});

// OpenForReadWrite and OpenForAppend open a pipe to be written only: what is written reaches its reader, and
// a read fails with a log line that says why, where it failed with the system's "Bad file descriptor" alone.
// At a regular file both read what it holds.
test('a pipe that OpenForReadWrite or OpenForAppend opened is written, and a read from it fails with the reason', () => {
  const wrong = [];
  for (const open of ['OpenForReadWrite', 'OpenForAppend']) {
    const pipe = folder.path(`read-write-${open}`);
    run('mkfifo', [pipe]);
    // A reader of this process's own, opened without waiting, so that the open for writing finds one.
    const reader = fs.openSync(pipe, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
    const file = new quorvan.FileAccess();
    try {
      if (!file[open](pipe) || !file.FileWrite(Buffer.from('abc'))) wrong.push(`${open}: the pipe was not written`);
      // Read before the reader takes the bytes: a handle that read the pipe too would take them back at once.
      const read = file.FileRead(3);
      if (file.LastMethodSuccess) wrong.push(`${open}: a read from the pipe gave ${read?.length} bytes`);
      else if (!/The file was opened for writing only, as a pipe is by OpenForReadWrite and OpenForAppend: it cannot be read\./.test(file.LastErrorText))
        wrong.push(`${open}: no reason logged for the read`);
      const bd = new quorvan.BinData();
      if (file.FileReadBd(3, bd)) wrong.push(`${open}: FileReadBd read from the pipe`);
      file.FileClose();
      const got = Buffer.alloc(8);
      let count = 0;
      try {
        count = fs.readSync(reader, got, 0, 8, null);
      } catch (error) {
        if (error.code !== 'EAGAIN') throw error;
      }
      if (got.toString('latin1', 0, count) !== 'abc') wrong.push(`${open}: the reader got ${JSON.stringify(got.toString('latin1', 0, count))}`);
    } finally {
      fs.closeSync(reader);
    }

    const regular = folder.path(`regular-${open}.txt`);
    fs.writeFileSync(regular, 'xyz');
    if (!file[open](regular) || !file.FileWrite(Buffer.from('abc'))) wrong.push(`${open}: the regular file was not written`);
    file.FileSeek(0, 0);
    const read = file.FileRead(6);
    const expected = open === 'OpenForAppend' ? 'xyzabc' : 'abc';
    if (read === null || Buffer.from(read).toString('latin1') !== expected) wrong.push(`${open}: the regular file read ${read && Buffer.from(read).toString('latin1')}`);
    file.FileClose();
  }
  assert.deepEqual(wrong, []);
});
