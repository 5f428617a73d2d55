'use strict';

// Text in a charset that the caller names, written or read by SFtp, Scp, Ftp2, Http and HttpRequest against
// OpenSSH, vsftpd and Node's HTTP server: what the charset cannot carry fails the call, with a log line that
// names the charset, and nothing is written; what it can carry goes whole, both ways.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, root, startNodePeer, succeeds, tempFolder } = require('../support');
const { sshKey, startSshd, user } = require('../support/sshd');
const { clientFor, startVsftpd } = require('./ftp/peers');

// What each charset lacks, and what it carries with its bytes.
const lacking = [
  ['日本x', 'windows-1252'],
  ['€ž日', 'iso-8859-2'],
];
const carried = { text: 'café €', charset: 'windows-1252', bytes: Buffer.from('636166e92080', 'hex') };
// Bytes that are not text in the charset, and bytes that are.
// Shift_JIS is read as code page 932, which has no character 85 40 (and reads FF as U+F8F3, as Python's cp932 does).
const invalid = [
  [Buffer.from('636166c3a9', 'hex'), 'us-ascii'],
  [Buffer.from('61854062', 'hex'), 'shift_jis'],
];
const valid = { bytes: Buffer.from('636166e9', 'hex'), charset: 'windows-1252', text: 'café' };

// The log of a row's failing call, where the row makes another call after it.
let rowLog = null;
const logOf = (object) => rowLog ?? object.LastErrorText;

const sb = (text = '') => {
  const builder = new quorvan.StringBuilder();
  builder.Append(text);
  return builder;
};

// Each writer takes (object, name, text, charset) and returns the call's result; `written(name)` gives the bytes
// that arrived, or null.
const sshWriters = {
  'Scp.UploadString': { cls: 'Scp', run: (scp, file, text, charset) => scp.UploadString(file, text, charset) },
  'SFtp.UploadSb': { cls: 'SFtp', run: (sftp, file, text, charset) => sftp.UploadSb(sb(text), file, charset, false) },
  ...Object.fromEntries(
    [
      ['WriteFileText', (sftp, handle, charset, text) => sftp.WriteFileText(handle, charset, text)],
      ['WriteFileText32', (sftp, handle, charset, text) => sftp.WriteFileText32(handle, 0, charset, text)],
      ['WriteFileText64', (sftp, handle, charset, text) => sftp.WriteFileText64(handle, 0, charset, text)],
      ['WriteFileText64s', (sftp, handle, charset, text) => sftp.WriteFileText64s(handle, '0', charset, text)],
    ].map(([member, write]) => [
      `SFtp.${member}`,
      {
        cls: 'SFtp',
        run(sftp, file, text, charset) {
          const handle = succeeds(sftp, sftp.OpenFile(file, 'writeOnly', 'createTruncate'));
          const result = write(sftp, handle, charset, text);
          rowLog = sftp.LastErrorText;
          succeeds(sftp, sftp.CloseHandle(handle));
          return result;
        },
      },
    ]),
  ),
};
const sshReaders = {
  'Scp.DownloadString': { cls: 'Scp', run: (scp, file, charset) => scp.DownloadString(file, charset) },
  'SFtp.DownloadSb': {
    cls: 'SFtp',
    run(sftp, file, charset) {
      const target = sb();
      return sftp.DownloadSb(file, charset, target) ? target.GetAsString() : null;
    },
  },
  ...Object.fromEntries(
    [
      ['ReadFileText', (sftp, handle, charset) => sftp.ReadFileText(handle, 100, charset)],
      ['ReadFileText32', (sftp, handle, charset) => sftp.ReadFileText32(handle, 0, 100, charset)],
      ['ReadFileText64', (sftp, handle, charset) => sftp.ReadFileText64(handle, 0, 100, charset)],
      ['ReadFileText64s', (sftp, handle, charset) => sftp.ReadFileText64s(handle, '0', 100, charset)],
    ].map(([member, read]) => [
      `SFtp.${member}`,
      {
        cls: 'SFtp',
        run(sftp, file, charset) {
          const handle = succeeds(sftp, sftp.OpenFile(file, 'readOnly', 'openExisting'));
          const text = read(sftp, handle, charset);
          rowLog = sftp.LastErrorText;
          succeeds(sftp, sftp.CloseHandle(handle));
          return text;
        },
      },
    ]),
  ),
};
const ftpWriters = {
  'Ftp2.PutFileFromTextData': (ftp, name, text, charset) => ftp.PutFileFromTextData(name, text, charset),
  'Ftp2.AppendFileFromTextData': (ftp, name, text, charset) => ftp.AppendFileFromTextData(name, text, charset),
  'Ftp2.PutFileSb': (ftp, name, text, charset) => ftp.PutFileSb(sb(text), charset, false, name),
};
const ftpReaders = {
  'Ftp2.GetFileSb': (ftp, name, charset) => {
    const target = sb();
    return ftp.GetFileSb(name, charset, target) ? target.GetAsString() : null;
  },
  'Ftp2.GetRemoteFileTextC': (ftp, name, charset) => ftp.GetRemoteFileTextC(name, charset),
};
// Each HTTP writer sends the text to `url`; the server records what arrives.
const httpWriters = {
  'Http.PText': (http, url, text, charset) => http.PText('PUT', url, text, charset, 'text/plain', false, false) !== null,
  'Http.PTextSb': (http, url, text, charset) => http.PTextSb('PUT', url, sb(text), charset, 'text/plain', false, false) !== null,
  'Http.PutText': (http, url, text, charset) => http.PutText(url, text, charset, 'text/plain', false, false) !== null,
  'Http.PostXml': (http, url, text, charset) => http.PostXml(url, `<a>${text}</a>`, charset) !== null,
  // The server stands in for the service, as the proxy that every request goes through.
  'Http.S3_UploadString': (http, url, text, charset) => {
    const port = Number(new URL(url).port);
    const settings = { ProxyDomain: '127.0.0.1', ProxyPort: port, AwsAccessKey: 'key', AwsSecretKey: 'secret', S3Ssl: false };
    return Object.assign(http, settings).S3_UploadString(text, charset, 'text/plain', 'bucket', path.basename(url));
  },
};
// HttpRequest's writers take the text into the request; a refusal there is the failure.
const requestWriters = {
  'HttpRequest.AddStringForUpload': (request, text, charset) => request.AddStringForUpload('f', 'f.txt', text, charset),
  'HttpRequest.AddStringForUpload2': (request, text, charset) => request.AddStringForUpload2('f', 'f.txt', text, charset, 'text/plain'),
  'HttpRequest.LoadBodyFromString': (request, text, charset) => request.LoadBodyFromString(text, charset),
  'HttpRequest.LoadBodyFromSb': (request, text, charset) => request.LoadBodyFromSb(sb(text), charset),
};
// Each HTTP reader gets the file `name` from the server on `port`, and gives back the object and the text.
const httpReaders = {
  'Http.DownloadSb': (port, name, charset) => {
    const http = new quorvan.Http();
    const target = sb();
    return [http, http.DownloadSb(`http://127.0.0.1:${port}/${name}`, charset, target) ? target.GetAsString() : null];
  },
  'Http.S3_DownloadString': (port, name, charset) => {
    // As for S3_UploadString.
    const settings = { ProxyDomain: '127.0.0.1', ProxyPort: port, AwsAccessKey: 'key', AwsSecretKey: 'secret', S3Ssl: false };
    const http = Object.assign(new quorvan.Http(), settings);
    return [http, http.S3_DownloadString('bucket', name, charset)];
  },
};

test('every member of these classes with a charset parameter has a row', () => {
  const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const members = [];
  for (const cls of ['SFtp', 'Scp', 'Ftp2', 'Http', 'HttpRequest']) {
    const body = declarations.slice(declarations.indexOf(`export class ${cls} {`)).split('\n}')[0];
    for (const [, name, params] of body.matchAll(/^ {2}([A-Z]\w*)\(([^)]*)\)/gm)) {
      if (!name.endsWith('Async') && /\bcharset\b/i.test(params)) members.push(`${cls}.${name}`);
    }
  }
  const rows = new Set(
    [sshWriters, sshReaders, ftpWriters, ftpReaders, httpWriters, requestWriters, httpReaders].flatMap(Object.keys),
  );
  assert.deepEqual(members.filter((member) => !rows.has(member)), []);
});

const openssh = startSshd({ Subsystem: 'sftp internal-sftp' });

test('SFtp and Scp against OpenSSH', async () => {
  const server = await openssh;
  const sftp = new quorvan.SFtp();
  succeeds(sftp, sftp.Connect('127.0.0.1', server.port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  const scp = new quorvan.Scp();
  succeeds(scp, scp.UseSsh(server.connect()));
  const objects = { SFtp: sftp, Scp: scp };
  const folder = tempFolder();

  for (const [member, { cls, run }] of Object.entries(sshWriters)) {
    const object = objects[cls];
    for (const [text, charset] of lacking) {
      rowLog = null;
      const file = folder.path(`${member}-${charset}`);
      if (member.startsWith('SFtp.WriteFileText')) fs.writeFileSync(file, '');
      assert.equal(run(object, file, text, charset), false, `${member} ${charset}`);
      assert.match(logOf(object), new RegExp(charset, "i"), `${member} ${charset}: the log names the charset\n${logOf(object)}`);
      rowLog = null;
      assert.equal(fs.readFileSync(file, { flag: 'a+' }).length, 0, `${member} ${charset}: nothing was written`);
    }
    const file = folder.path(`${member}-whole`);
    succeeds(object, run(object, file, carried.text, carried.charset), member);
    assert.deepEqual(fs.readFileSync(file), carried.bytes, member);
  }

  for (const [member, { cls, run }] of Object.entries(sshReaders)) {
    const object = objects[cls];
    for (const [bytes, charset] of invalid) {
      rowLog = null;
      const file = folder.write(`${member}-${charset}`, bytes);
      assert.equal(run(object, file, charset), null, `${member} ${charset}`);
      assert.match(logOf(object), new RegExp(charset, "i"), `${member} ${charset}: the log names the charset\n${logOf(object)}`);
    }
    const file = folder.write(`${member}-whole`, valid.bytes);
    assert.equal(run(object, file, valid.charset), valid.text, member);
  }
  sftp.Disconnect();
});

test('Ftp2 against vsftpd', async () => {
  const peer = await startVsftpd();
  const ftp = clientFor(peer);
  succeeds(ftp, ftp.Connect());
  const remote = (name) => path.join(peer.root, name);
  let n = 0;
  for (const [member, run] of Object.entries(ftpWriters)) {
    for (const [text, charset] of lacking) {
      rowLog = null;
      const name = `w${n++}`;
      assert.equal(run(ftp, name, text, charset), false, `${member} ${charset}`);
      assert.match(ftp.LastErrorText, new RegExp(charset, 'i'), `${member} ${charset}: the log names the charset`);
      assert.equal(fs.existsSync(remote(name)), false, `${member} ${charset}: nothing was written`);
    }
    const name = `w${n++}`;
    succeeds(ftp, run(ftp, name, carried.text, carried.charset), member);
    assert.deepEqual(fs.readFileSync(remote(name)), carried.bytes, member);
  }
  for (const [member, run] of Object.entries(ftpReaders)) {
    for (const [bytes, charset] of invalid) {
      rowLog = null;
      const name = `r${n++}`;
      fs.writeFileSync(remote(name), bytes);
      assert.equal(run(ftp, name, charset), null, `${member} ${charset}`);
      assert.match(ftp.LastErrorText, new RegExp(charset, 'i'), `${member} ${charset}: the log names the charset`);
    }
    const name = `r${n++}`;
    fs.writeFileSync(remote(name), valid.bytes);
    assert.equal(run(ftp, name, valid.charset), valid.text, member);
  }
  ftp.Disconnect();
});

// Serves the bytes of the file named by the path, and records each request's body under its path.
function fileServer(folder) {
  const fs = require('fs');
  const path = require('path');
  return require('http').createServer((request, response) => {
    const name = path.join(folder, path.basename(request.url));
    if (request.method === 'GET') return response.end(fs.existsSync(name) ? fs.readFileSync(name) : '');
    const parts = [];
    request.on('data', (part) => parts.push(part));
    request.on('end', () => {
      fs.writeFileSync(name, Buffer.concat(parts));
      response.end('ok');
    });
  });
}

test("Http and HttpRequest against Node's HTTP server", async () => {
  const folder = tempFolder();
  const { port } = await startNodePeer(fileServer, folder.path());
  const url = (name) => `http://127.0.0.1:${port}/${name}`;
  const http = new quorvan.Http();
  let n = 0;
  for (const [member, run] of Object.entries(httpWriters)) {
    for (const [text, charset] of lacking) {
      rowLog = null;
      const name = `w${n++}`;
      assert.equal(run(http, url(name), text, charset), false, `${member} ${charset}`);
      assert.match(http.LastErrorText, new RegExp(charset, 'i'), `${member} ${charset}: the log names the charset`);
      assert.equal(fs.existsSync(folder.path(name)), false, `${member} ${charset}: nothing was sent`);
    }
    const name = `w${n++}`;
    succeeds(http, run(http, url(name), carried.text, carried.charset), member);
    assert.ok(fs.readFileSync(folder.path(name)).includes(carried.bytes), member);
  }
  for (const [member, run] of Object.entries(requestWriters)) {
    for (const [text, charset] of lacking) {
      rowLog = null;
      const request = new quorvan.HttpRequest();
      assert.equal(run(request, text, charset), false, `${member} ${charset}`);
      assert.match(request.LastErrorText, new RegExp(charset, 'i'), `${member} ${charset}: the log names the charset`);
    }
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: `/w${n}` });
    succeeds(request, run(request, carried.text, carried.charset), member);
    succeeds(http, http.SynchronousRequest('127.0.0.1', port, false, request), member);
    assert.ok(fs.readFileSync(folder.path(`w${n++}`)).includes(carried.bytes), member);
  }
  for (const [member, run] of Object.entries(httpReaders)) {
    for (const [bytes, charset] of invalid) {
      rowLog = null;
      const name = `r${n++}`;
      folder.write(name, bytes);
      const [object, text] = run(port, name, charset);
      assert.equal(text, null, `${member} ${charset}`);
      assert.match(logOf(object), new RegExp(charset, "i"), `${member} ${charset}: the log names the charset\n${logOf(object)}`);
    }
    const name = `r${n++}`;
    folder.write(name, valid.bytes);
    const [object, text] = run(port, name, valid.charset);
    assert.equal(text, valid.text, `${member}\n${object.LastErrorText}`);
  }
});
