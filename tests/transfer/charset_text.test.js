'use strict';

// Text in a charset that the caller names, written or read by SFtp, Scp, Ftp2, Http, HttpRequest and Rest against
// OpenSSH, vsftpd and Node's HTTP server: what the charset cannot carry fails the call, with a log line that
// names the charset, and nothing is written; what it can carry goes whole, both ways.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { python, quorvan, root, startNodePeer, succeeds, tempFolder } = require('../support');
const { sshKey, startSshd, user } = require('../support/sshd');
const { clientFor, startVsftpd } = require('./ftp/peers');

// What each charset lacks, and what it carries with its bytes.
const lacking = [
  ['日本x', 'windows-1252'],
  ['€ž日', 'iso-8859-2'],
  // windows-1252's characters at 0x80-0x9F, which ISO-8859-1 is read as but lacks.
  ['a€b', 'iso-8859-1'],
  // GBK's own character, which HZ (GB2312 alone) lacks.
  ['中碁', 'hz-gb-2312'],
  // The yen sign, which a writer of Shift_JIS would put as the backslash that every reader reads.
  ['C:¥temp', 'shift_jis'],
];
const carried = { text: 'café €', charset: 'windows-1252', bytes: Buffer.from('636166e92080', 'hex') };
// Text that other charsets carry, in our names and Python's, with the bytes that Python's codecs give.
const carriedToo = [
  ['日本x', 'shift_jis', 'shift_jis'],
  ['Łódź', 'iso-8859-2', 'iso-8859-2'],
  ['한국', 'euc-kr', 'euc-kr'],
  ['a€', 'utf-16le', 'utf-16le'],
  ['中文~x', 'hz-gb-2312', 'hz'],
];
const pythonBytes = (rows) => {
  const source = 'import json,sys\nfor t,c in json.load(sys.stdin): print(t.encode(c).hex())';
  const out = require('node:child_process').execFileSync('python3', ['-c', source], { input: JSON.stringify(rows) });
  return out.toString().trim().split('\n').map((line) => Buffer.from(line, 'hex'));
};
// Bytes that are not text in the charset, and bytes that are.
// Shift_JIS is read as code page 932, which has no character 85 40 (and reads FF as U+F8F3, as Python's cp932 does).
const invalid = [
  [Buffer.from('636166c3a9', 'hex'), 'us-ascii'],
  [Buffer.from('61854062', 'hex'), 'shift_jis'],
  // GBK's eight-bit pairs are no HZ.
  [Buffer.from('d6d0cec4', 'hex'), 'hz-gb-2312'],
];
const valid = { bytes: Buffer.from('636166e9', 'hex'), charset: 'windows-1252', text: 'café' };
const markedText = '\ufeffxé';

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
// Rest sends a text body, or a form's values, in the charset of the request's Content-Type, and the server records
// them under the path. A form's values are percent-encoded.
const restWriters = {
  'Rest.FullRequestString': (rest, name, text) => rest.FullRequestString('POST', `/${name}`, text) !== null,
  'Rest.SendReqStringBody': (rest, name, text) => rest.SendReqStringBody('POST', `/${name}`, text),
  'Rest.FullRequestSb': (rest, name, text) => rest.FullRequestSb('POST', `/${name}`, sb(text), sb()),
  'Rest.SendReqSb': (rest, name, text) => rest.SendReqSb('POST', `/${name}`, sb(text)),
  'Rest.FullRequestFormUrlEncoded': (rest, name, text, charset) => {
    rest.AddHeader('Content-Type', `application/x-www-form-urlencoded; charset=${charset}`);
    rest.AddQueryParam('v', text);
    return rest.FullRequestFormUrlEncoded('POST', `/${name}`) !== null;
  },
};
const unescaped = (body) =>
  Buffer.from(
    body.toString('latin1').replace(/\+/g, ' ').replace(/%([0-9A-F]{2})/gi, (_, code) => String.fromCharCode(parseInt(code, 16))),
    'latin1',
  );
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
    // A text that begins with U+FEFF arrives with it: the character is the caller's, not a mark to drop.
    const marked = folder.path(`${member}-marked`);
    if (member.startsWith('SFtp.WriteFileText')) fs.writeFileSync(marked, '');
    succeeds(object, run(object, marked, markedText, 'utf-8'), member);
    assert.deepEqual(fs.readFileSync(marked), Buffer.from(markedText), `${member} of a leading U+FEFF`);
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
    const marked = `w${n++}`;
    succeeds(ftp, run(ftp, marked, markedText, 'utf-8'), member);
    assert.deepEqual(fs.readFileSync(remote(marked)), Buffer.from(markedText), `${member} of a leading U+FEFF`);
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
  // A name in CommandCharset is sent whole or not at all: the yen sign would go as a backslash, naming another file.
  ftp.CommandCharset = 'shift_jis';
  assert.equal(ftp.PutFileFromTextData('a¥b.txt', 'x', 'utf-8'), false);
  assert.match(ftp.LastErrorText, /command charset/i);
  succeeds(ftp, ftp.PutFileFromTextData('日本.txt', 'x', 'utf-8'));
  assert.deepEqual(fs.readdirSync(peer.root, { encoding: 'buffer' }).filter((name) => name.includes('.txt')).map(String),
    [Buffer.from('93fa967b2e747874', 'hex').toString()]);
  ftp.CommandCharset = 'utf-8';
  // GetRemoteFileTextData reads Windows-1252, which has no character for five of its bytes.
  for (const [bytes, text] of [[Buffer.from('618162', 'hex'), null], [Buffer.from('619d62', 'hex'), null],
    [Buffer.from('63616680e9', 'hex'), 'caf€é']]) {
    const name = `r${n++}`;
    fs.writeFileSync(remote(name), bytes);
    assert.equal(ftp.GetRemoteFileTextData(name), text, bytes.toString('hex'));
    if (text === null) assert.match(ftp.LastErrorText, /windows-1252/i, 'the log names the charset');
  }
  ftp.Disconnect();
});

// Names that the server sends, read under CommandCharset (the reply to PWD) and DirListingCharset (a listing):
// each reader gives the name of the folder entered, or of the one file it holds. Under utf-8 a name is taken
// as it stands, so that a walk saves it as it is.
const nameReaders = {
  'Ftp2.GetCurrentRemoteDir': (ftp) => ftp.GetCurrentRemoteDir()?.split('/').pop() ?? null,
  'Ftp2.GetDirCount': (ftp) => (ftp.GetDirCount() === 1 ? ftp.GetFilename(0) : null),
  'Ftp2.GetTextDirListing': (ftp) => ftp.GetTextDirListing('*')?.match(/ (\S+)\r\n$/)?.[1] ?? null,
  'Ftp2.GetXmlDirListing': (ftp) => ftp.GetXmlDirListing('*')?.match(/<name>([^<]*)<\/name>/)?.[1] ?? null,
};
// [the name's bytes, the charset it is read under, the charset in which it is sent to enter its folder]
const badNames = [
  [Buffer.from('636166c3a9', 'hex'), 'us-ascii', 'utf-8'],
];
const goodNames = [
  [Buffer.from('636166e9', 'hex'), 'windows-1252', 'windows-1252', 'café'],
  [Buffer.from('636166c3a9', 'hex'), 'utf-8', 'utf-8', 'café'],
  [Buffer.from('93fa967b', 'hex'), 'shift_jis', 'shift_jis', '日本'],
];

test('Ftp2 reads the names that vsftpd sends in CommandCharset and DirListingCharset, or fails', async () => {
  const peer = await startVsftpd();
  let n = 0;
  for (const [member, read] of Object.entries(nameReaders)) {
    for (const [bytes, charset, sentIn, text] of [...badNames, ...goodNames]) {
      const row = `${member} ${hex(bytes)} ${charset}`;
      const folder = Buffer.concat([Buffer.from(`${peer.root}/n${n}/`), bytes]);
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(Buffer.concat([folder, Buffer.from('/'), bytes]), 'x');
      // vsftpd announces UTF8, so the charsets are set once the session has begun.
      const ftp = clientFor(peer, { CommandCharset: sentIn });
      succeeds(ftp, ftp.Connect());
      ftp.CommandCharset = sentIn;
      succeeds(ftp, ftp.ChangeRemoteDir(`n${n++}/${new TextDecoder(sentIn).decode(bytes)}`), row);
      Object.assign(ftp, { CommandCharset: charset, DirListingCharset: charset });
      const name = read(ftp);
      if (text) {
        assert.equal(name, text, `${row}\n${ftp.LastErrorText}`);
      } else {
        assert.equal(name, null, `${row}: ${JSON.stringify(name)}`);
        assert.match(ftp.LastErrorText, new RegExp(`Charset: ${charset}`, 'i'), `${row}: the log names the charset`);
      }
      ftp.Disconnect();
    }
  }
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
  const wire = pythonBytes(carriedToo.map(([text, , codec]) => [text, codec]));
  const alsoCarried = carriedToo.map(([text, charset], i) => ({ text, charset, bytes: wire[i] }));
  let n = 0;
  for (const [member, run] of Object.entries(httpWriters)) {
    for (const [text, charset] of lacking) {
      rowLog = null;
      const name = `w${n++}`;
      assert.equal(run(http, url(name), text, charset), false, `${member} ${charset}`);
      assert.match(http.LastErrorText, new RegExp(charset, 'i'), `${member} ${charset}: the log names the charset`);
      assert.equal(fs.existsSync(folder.path(name)), false, `${member} ${charset}: nothing was sent`);
    }
    for (const { text, charset, bytes } of [carried, ...alsoCarried]) {
      const name = `w${n++}`;
      succeeds(http, run(http, url(name), text, charset), `${member} ${charset}`);
      assert.ok(fs.readFileSync(folder.path(name)).includes(bytes), `${member} ${charset}`);
    }
  }
  for (const [member, run] of Object.entries(requestWriters)) {
    for (const [text, charset] of lacking) {
      rowLog = null;
      const request = new quorvan.HttpRequest();
      assert.equal(run(request, text, charset), false, `${member} ${charset}`);
      assert.match(request.LastErrorText, new RegExp(charset, 'i'), `${member} ${charset}: the log names the charset`);
    }
    for (const { text, charset, bytes } of [carried, ...alsoCarried]) {
      const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: `/w${n}` });
      succeeds(request, run(request, text, charset), `${member} ${charset}`);
      succeeds(http, http.SynchronousRequest('127.0.0.1', port, false, request), member);
      assert.ok(fs.readFileSync(folder.path(`w${n++}`)).includes(bytes), `${member} ${charset}`);
    }
  }
  for (const [member, run] of Object.entries(restWriters)) {
    const rest = (charset) => {
      const client = new quorvan.Rest();
      succeeds(client, client.Connect('127.0.0.1', port, false, false));
      client.AddHeader('Content-Type', `text/plain; charset=${charset}`);
      return client;
    };
    for (const [text, charset] of lacking) {
      const name = `w${n++}`;
      const client = rest(charset);
      assert.equal(run(client, name, text, charset), false, `${member} ${charset}`);
      assert.match(client.LastErrorText, new RegExp(charset, 'i'), `${member} ${charset}: the log names the charset`);
      assert.equal(fs.existsSync(folder.path(name)), false, `${member} ${charset}: nothing was sent`);
    }
    for (const { text, charset, bytes } of [carried, ...alsoCarried]) {
      const name = `w${n++}`;
      const client = rest(charset);
      succeeds(client, run(client, name, text, charset), `${member} ${charset}`);
      if (member.startsWith('Rest.SendReq')) {
        assert.equal(client.ReadResponseHeader(), 200, member);
        succeeds(client, client.ReadRespBodyString(), member);
      }
      assert.ok(unescaped(fs.readFileSync(folder.path(name))).includes(bytes), `${member} ${charset}`);
    }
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

// Members that convert in memory or to a local file. A writer takes (text, charset) and a reader (bytes, charset);
// each gives [object, call, state], where `call()` makes the call and `state()` tells what the object or the file
// holds, which a failure leaves as it was, or as the fourth item says.
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const bd = (bytes) => {
  const data = new quorvan.BinData();
  data.AppendBinary(bytes);
  return data;
};
const localFolder = tempFolder();
let fileNumber = 0;
const localWriters = {
  'BinData.AppendString': (text, charset) => {
    const data = bd(Buffer.from('z'));
    return [data, () => data.AppendString(text, charset), () => hex(data.GetBinary())];
  },
  'BinData.AppendSb': (text, charset) => {
    const data = bd(Buffer.from('z'));
    return [data, () => data.AppendSb(sb(text), charset), () => hex(data.GetBinary())];
  },
  'BinData.AppendPadded': (text, charset) => {
    const data = bd(Buffer.from('z'));
    return [data, () => data.AppendPadded(text, charset, true, 12), () => hex(data.GetBinary())];
  },
  'StringBuilder.GetEncoded': (text, charset) => {
    const builder = sb(text);
    return [builder, () => builder.GetEncoded('hex', charset), () => builder.GetAsString()];
  },
  'StringBuilder.Encode': (text, charset) => {
    const builder = sb(text);
    return [builder, () => builder.Encode('hex', charset), () => builder.GetAsString()];
  },
  ...Object.fromEntries(
    ['WriteFile', 'WriteFileIfModified'].map((member) => [
      `StringBuilder.${member}`,
      (text, charset) => {
        const builder = sb(text);
        const file = localFolder.path(`f${fileNumber++}`);
        return [builder, () => builder[member](file, charset, false), () => fs.existsSync(file) && hex(fs.readFileSync(file))];
      },
    ]),
  ),
  ...Object.fromEntries(
    [
      ['AppendText', (access, text, charset) => access.AppendText(text, charset)],
      ['AppendSb', (access, text, charset) => access.AppendSb(sb(text), charset)],
    ].map(([member, write]) => [
      `FileAccess.${member}`,
      (text, charset) => {
        const access = new quorvan.FileAccess();
        const file = localFolder.write(`f${fileNumber++}`, 'z');
        const call = () => {
          succeeds(access, access.OpenForAppend(file));
          const result = write(access, text, charset);
          const log = access.LastErrorText;
          access.FileClose();
          return [result, log];
        };
        return [access, call, () => hex(fs.readFileSync(file))];
      },
    ]),
  ),
  'FileAccess.WriteEntireTextFile': (text, charset) => {
    const access = new quorvan.FileAccess();
    const file = localFolder.path(`f${fileNumber++}`);
    return [access, () => access.WriteEntireTextFile(file, text, charset, false), () => fs.existsSync(file) && hex(fs.readFileSync(file))];
  },
  'Charset.WriteStringToFile': (text, charset) => {
    const converter = new quorvan.Charset();
    const file = localFolder.path(`f${fileNumber++}`);
    return [converter, () => converter.WriteStringToFile(text, file, charset), () => fs.existsSync(file) && hex(fs.readFileSync(file))];
  },
  'Crypt2.EncodeString': (text, charset) => {
    const crypt = new quorvan.Crypt2();
    return [crypt, () => crypt.EncodeString(text, charset, 'hex'), () => null];
  },
  'Crypt2.StringToBytes': (text, charset) => {
    const crypt = new quorvan.Crypt2();
    return [crypt, () => crypt.StringToBytes(text, charset), () => null];
  },
};
const localReaders = {
  'BinData.GetString': (bytes, charset) => {
    const data = bd(bytes);
    return [data, () => data.GetString(charset), () => hex(data.GetBinary())];
  },
  'BinData.GetTextChunk': (bytes, charset) => {
    const data = bd(bytes);
    return [data, () => data.GetTextChunk(0, bytes.length, charset), () => hex(data.GetBinary())];
  },
  'StringBuilder.AppendBd': (bytes, charset) => {
    const builder = sb('z');
    return [builder, () => builder.AppendBd(bd(bytes), charset, 0, 0) ? builder.GetAsString().slice(1) : null, () => builder.GetAsString()];
  },
  'StringBuilder.Decode': (bytes, charset) => {
    const builder = sb(hex(bytes));
    return [builder, () => builder.Decode('hex', charset) ? builder.GetAsString() : null, () => builder.GetAsString()];
  },
  'StringBuilder.LoadFile': (bytes, charset) => {
    const builder = sb('z');
    const file = localFolder.write(`f${fileNumber++}`, bytes);
    // A failed load empties the builder, as its docs say.
    return [builder, () => builder.LoadFile(file, charset) ? builder.GetAsString() : null, () => builder.GetAsString(), ''];
  },
  'FileAccess.ReadEntireTextFile': (bytes, charset) => {
    const access = new quorvan.FileAccess();
    const file = localFolder.write(`f${fileNumber++}`, bytes);
    return [access, () => access.ReadEntireTextFile(file, charset), () => hex(fs.readFileSync(file))];
  },
  // Each of these loads a file in a charset as StringBuilder.LoadFile does.
  'Charset.ReadFileToString': (bytes, charset) => {
    const converter = new quorvan.Charset();
    const file = localFolder.write(`f${fileNumber++}`, bytes);
    return [converter, () => converter.ReadFileToString(file, charset), () => null];
  },
  'StringArray.LoadFromFile2': (bytes, charset) => {
    const array = new quorvan.StringArray();
    const file = localFolder.write(`f${fileNumber++}`, bytes);
    return [array, () => (array.LoadFromFile2(file, charset) ? array.GetString(0) : null), () => array.Count];
  },
  'SecureString.LoadFile': (bytes, charset) => {
    const secure = new quorvan.SecureString();
    const file = localFolder.write(`f${fileNumber++}`, bytes);
    return [secure, () => (secure.LoadFile(file, charset) ? secure.Access() : null), () => secure.Access()];
  },
  'Crypt2.BytesToString': (bytes, charset) => {
    const crypt = new quorvan.Crypt2();
    return [crypt, () => crypt.BytesToString(bytes, charset), () => null];
  },
  'Crypt2.DecodeString': (bytes, charset) => {
    const crypt = new quorvan.Crypt2();
    return [crypt, () => crypt.DecodeString(hex(bytes), charset, 'hex'), () => null];
  },
};
// Members with a charset that convert no caller's text: a byte-order mark, a search, and a password's key.
const convertNoText = ['BinData.AppendBom', 'BinData.FindString', 'Crypt2.Pbkdf1', 'Crypt2.Pbkdf2'];

test('BinData, StringBuilder, FileAccess and Crypt2 fail on text or bytes that the charset cannot carry, changing nothing', () => {
  const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const members = [];
  for (const cls of ['BinData', 'StringBuilder', 'Crypt2']) {
    const body = declarations.slice(declarations.indexOf(`export class ${cls} {`)).split('\n}')[0];
    for (const [, name, params] of body.matchAll(/^ {2}([A-Z]\w*)\(([^)]*)\)/gm)) {
      if (!name.endsWith('Async') && /\bcharset\b/i.test(params)) members.push(`${cls}.${name}`);
    }
  }
  const rows = new Set([...Object.keys(localWriters), ...Object.keys(localReaders), ...convertNoText]);
  assert.deepEqual(members.filter((member) => !rows.has(member)), []);

  const failed = (object, outcome, row) => {
    const [result, log] = Array.isArray(outcome) ? outcome : [outcome, object.LastErrorText];
    // Bytes come back empty, with LastMethodSuccess false.
    const empty = result?.length === 0 && object.LastMethodSuccess === false;
    assert.ok(result === null || result === false || empty, `${row}: ${JSON.stringify(result)}`);
    if ('LastErrorText' in object) assert.match(log, new RegExp(row.split(' ')[1], 'i'), row);
  };
  for (const [member, run] of Object.entries(localWriters)) {
    for (const [text, charset] of [...lacking, ['日本', 'us-ascii']]) {
      const [object, call, state] = run(text, charset);
      const before = state();
      failed(object, call(), `${member} ${charset}`);
      assert.deepEqual(state(), before, `${member} ${charset}: the object changed`);
    }
    const [object, call, state] = run(carried.text, carried.charset);
    const outcome = call();
    const result = Array.isArray(outcome) ? outcome[0] : outcome;
    assert.ok(result !== null && result !== false, `${member}: ${'LastErrorText' in object ? object.LastErrorText : ''}`);
    const got = result === true ? state() : typeof result === 'string' ? result : hex(result);
    assert.ok(String(got).toLowerCase().includes(hex(carried.bytes)), `${member}: ${got}`);
  }
  for (const [member, run] of Object.entries(localReaders)) {
    for (const [bytes, charset] of [...invalid, [Buffer.from('61ff62', 'hex'), 'utf-8']]) {
      const [object, call, state, after] = run(bytes, charset);
      const before = after ?? state();
      failed(object, call(), `${member} ${charset}`);
      assert.deepEqual(state(), before, `${member} ${charset}: the object changed`);
    }
    const [, call] = run(valid.bytes, valid.charset);
    assert.equal(call(), valid.text, member);
  }
});

// Mail, shell, socket and stream members. What the charset cannot carry, and bytes that are not text in it.
const lackingMore = [...lacking, ['😀', 'shift_jis'], ['😀', 'us-ascii']];
const invalidMore = [
  ...invalid,
  [Buffer.from('61c32862', 'hex'), 'utf-8'],
  [Buffer.from('610000d86200', 'hex'), 'utf-16'],
  [Buffer.from('61e697', 'hex'), 'utf-8'],
  // An encoded surrogate, which is not UTF-8 text even where a fast path skips the converter.
  [Buffer.from('61eda08062', 'hex'), 'utf-8'],
];
const namesCharset = (log, charset, row) =>
  assert.match(log, new RegExp(charset, 'i'), `${row}: the log names the charset\n${log}`);

// A line server that answers every line with `answer` (after `greeting`) and records each line it reads.
function lineServer({ file, greeting, answers }) {
  const fs = require('fs');
  return require('net').createServer((socket) => {
    socket.write(greeting);
    let pending = Buffer.alloc(0);
    socket.on('data', (data) => {
      pending = Buffer.concat([pending, data]);
      for (let end; (end = pending.indexOf('\r\n')) >= 0; pending = pending.subarray(end + 2)) {
        const line = pending.subarray(0, end);
        fs.appendFileSync(file, `${line.toString('hex')}\n`);
        const word = line.toString('latin1').split(' ')[0].toUpperCase();
        socket.write(answers[word] ?? answers['']);
        if (word === 'QUIT') socket.end();
      }
    });
  });
}
const linesIn = (file) =>
  fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n').map((hex) => Buffer.from(hex, 'hex')) : [];

test('MailMan raw commands fail before anything is sent', async () => {
  const folder = tempFolder();
  const pop3 = { file: folder.path('pop3'), greeting: '+OK ready\r\n', answers: { '': '+OK done\r\n' } };
  const smtp = {
    file: folder.path('smtp'),
    greeting: '220 ready\r\n',
    answers: { EHLO: '250-here\r\n250 8BITMIME\r\n', QUIT: '221 bye\r\n', '': '250 done\r\n' },
  };
  const pop3Peer = await startNodePeer(lineServer, pop3);
  const smtpPeer = await startNodePeer(lineServer, smtp);
  const settings = { MailHost: '127.0.0.1', MailPort: pop3Peer.port, PopUsername: 'u', PopPassword: 'p' };
  const mailman = Object.assign(new quorvan.MailMan(), settings, { SmtpHost: '127.0.0.1', SmtpPort: smtpPeer.port });
  const rows = {
    'MailMan.Pop3SendRawCommand': [pop3.file, (text, charset) => mailman.Pop3SendRawCommand(`DELE ${text}1`, charset)],
    'MailMan.SmtpSendRawCommand': [
      smtp.file,
      (text, charset) => mailman.SmtpSendRawCommand(`RCPT TO:<${text}a@example.test>`, charset, false),
    ],
  };
  for (const [member, [file, run]] of Object.entries(rows)) {
    for (const [text, charset] of lackingMore) {
      assert.equal(run(text, charset), null, `${member} ${charset}`);
      namesCharset(mailman.LastErrorText, charset, `${member} ${charset}`);
    }
    assert.ok(succeeds(mailman, run(carried.text, carried.charset)).length > 0, member);
    // Nothing but the session's own lines and the one command went out.
    const sent = linesIn(file).filter((line) => /^(DELE|RCPT)/.test(line.toString('latin1')));
    assert.equal(sent.length, 1, `${member}: ${sent.map((line) => line.toString('hex'))}`);
    assert.ok(sent[0].includes(carried.bytes), `${member}: ${sent[0].toString('hex')}`);
  }
  mailman.Pop3EndSession();
  mailman.CloseSmtpConnection();
});

test('SFtp paths and names in FilenameCharset, and Ssh.QuickCommand, against OpenSSH', async () => {
  const server = await openssh;
  const sftp = new quorvan.SFtp();
  succeeds(sftp, sftp.Connect('127.0.0.1', server.port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  const folder = tempFolder();
  const existing = folder.write('existing', 'x');
  fs.mkdirSync(folder.path('emptyDir'));
  // Every request that carries a path, each given one that the charset cannot carry.
  const writers = {
    CreateDir: (p) => sftp.CreateDir(p),
    RemoveDir: (p) => sftp.RemoveDir(p),
    RemoveFile: (p) => sftp.RemoveFile(p),
    OpenFile: (p) => sftp.OpenFile(p, 'writeOnly', 'createTruncate'),
    OpenDir: (p) => sftp.OpenDir(p),
    RenameFileOrDir: (p) => sftp.RenameFileOrDir(existing, p),
    SymLink: (p) => sftp.SymLink(existing, p),
    HardLink: (p) => sftp.HardLink(existing, p),
    ReadLink: (p) => sftp.ReadLink(p),
    RealPath: (p) => sftp.RealPath(folder.path(''), path.basename(p)),
    SetPermissions: (p) => sftp.SetPermissions(p, false, 0o600),
  };
  for (const [member, run] of Object.entries(writers)) {
    for (const [text, charset] of lackingMore) {
      sftp.FilenameCharset = charset;
      const result = run(folder.path(`n${text}`));
      assert.ok(result === false || result === null, `SFtp.${member} ${charset}: ${result}`);
      namesCharset(sftp.LastErrorText, charset, `SFtp.${member} ${charset}`);
    }
  }
  assert.deepEqual(fs.readdirSync(folder.path('')).sort(), ['emptyDir', 'existing'], 'nothing was made on the server');
  sftp.FilenameCharset = carried.charset;
  succeeds(sftp, sftp.CreateDir(folder.path(carried.text)));
  assert.ok(fs.existsSync(Buffer.concat([Buffer.from(`${folder.path('')}/`), carried.bytes])), 'the name is in the charset');

  // Names read back: a listing and a link's target.
  const names = fs.mkdirSync(folder.path('names'), { recursive: true }) ?? folder.path('names');
  const list = (charset) => {
    sftp.FilenameCharset = charset;
    const handle = succeeds(sftp, sftp.OpenDir(names));
    const dir = sftp.ReadDir(handle);
    rowLog = sftp.LastErrorText;
    succeeds(sftp, sftp.CloseHandle(handle));
    return dir && Array.from({ length: dir.NumFilesAndDirs }, (_, i) => dir.GetFilename(i));
  };
  const link = path.join(names, 'link');
  const readLink = (charset) => {
    sftp.FilenameCharset = charset;
    const target = sftp.ReadLink(link);
    rowLog = sftp.LastErrorText;
    return target;
  };
  const nameBytes = (bytes) => Buffer.concat([Buffer.from(`${names}/`), bytes]);
  for (const [bytes, charset] of invalid) {
    fs.rmSync(names, { recursive: true, force: true });
    fs.mkdirSync(names);
    fs.writeFileSync(nameBytes(bytes), '');
    fs.symlinkSync(bytes, link);
    for (const [member, read] of [['ReadDir', list], ['ReadLink', readLink]]) {
      assert.equal(read(charset), null, `SFtp.${member} ${charset}`);
      namesCharset(rowLog, charset, `SFtp.${member} ${charset}`);
    }
  }
  fs.rmSync(names, { recursive: true, force: true });
  fs.mkdirSync(names);
  fs.writeFileSync(nameBytes(valid.bytes), '');
  fs.symlinkSync(valid.bytes, link);
  assert.deepEqual(list(valid.charset).sort(), ['link', valid.text].sort());
  assert.equal(readLink(valid.charset), valid.text);
  sftp.Disconnect();

  const ssh = new quorvan.Ssh();
  succeeds(ssh, ssh.Connect('127.0.0.1', server.port));
  succeeds(ssh, ssh.AuthenticatePk(user, sshKey()));
  const printf = (bytes) => `printf '${[...bytes].map((byte) => `\\${byte.toString(8).padStart(3, '0')}`).join('')}'`;
  for (const [bytes, charset] of invalidMore) {
    assert.equal(ssh.QuickCommand(printf(bytes), charset), null, `Ssh.QuickCommand ${charset}`);
    namesCharset(ssh.LastErrorText, charset, `Ssh.QuickCommand ${charset}`);
  }
  assert.equal(succeeds(ssh, ssh.QuickCommand(printf(valid.bytes), valid.charset)), valid.text);
  // A pattern to wait for, in the charset of the output.
  const matchers = {
    ChannelReceiveUntilMatch: (channel, pattern, charset) => ssh.ChannelReceiveUntilMatch(channel, pattern, charset, true),
    ChannelReceiveUntilMatchN: (channel, pattern, charset) => {
      const patterns = new quorvan.StringArray();
      patterns.Append(pattern);
      return ssh.ChannelReceiveUntilMatchN(channel, patterns, charset, true);
    },
  };
  for (const [member, match] of Object.entries(matchers)) {
    const channel = ssh.OpenSessionChannel();
    succeeds(ssh, ssh.SendReqExec(channel, printf(Buffer.concat([valid.bytes, Buffer.from('\n')]))));
    for (const [text, charset] of lackingMore) {
      assert.equal(match(channel, `*${text}*`, charset), false, `Ssh.${member} ${charset}`);
      namesCharset(ssh.LastErrorText, charset, `Ssh.${member} ${charset}`);
    }
    succeeds(ssh, match(channel, `*${valid.text}*`, valid.charset), `Ssh.${member}`);
    ssh.ChannelRelease(channel);
  }
  ssh.Disconnect();
});

// Sends the bytes of each hexadecimal line that it reads, and records everything else that arrives.
function byteServer(file) {
  const fs = require('fs');
  return require('net').createServer((socket) => {
    socket.on('data', (data) => {
      const text = data.toString('latin1');
      if (/^[0-9a-f]+\n$/.test(text)) return socket.write(Buffer.from(text.trim(), 'hex'));
      fs.appendFileSync(file, data);
    });
  });
}

test('Socket and Stream text in StringCharset', async () => {
  const folder = tempFolder();
  const file = folder.path('arrived');
  const peer = await startNodePeer(byteServer, file);
  const connect = (charset) => {
    const socket = Object.assign(new quorvan.Socket(), { MaxReadIdleMs: 5000 });
    succeeds(socket, socket.Connect('127.0.0.1', peer.port, false, 5000));
    socket.StringCharset = charset;
    return socket;
  };
  // Each reader is given bytes that end as it reads to; a failure leaves them all to be read as bytes.
  const readers = {
    ReceiveString: [(s) => s.ReceiveString(), ''],
    ReceiveSb: [(s) => (s.ReceiveSb(sb()) ? s.LastMethodSuccess : null), ''],
    ReceiveStringMaxN: [(s) => s.ReceiveStringMaxN(100), ''],
    ReceiveToCRLF: [(s) => s.ReceiveToCRLF(), '\r\n'],
    ReceiveUntilMatch: [(s) => s.ReceiveUntilMatch('\r\n'), '\r\n'],
    // This one gives the text without the byte.
    ReceiveStringUntilByte: [(s) => { const text = s.ReceiveStringUntilByte(10); return text === null ? null : `${text}\n`; }, '\n'],
  };
  for (const [member, [read, end]] of Object.entries(readers)) {
    // A character cut at the end of what has arrived waits for the rest, where nothing marks an end.
    for (const [bytes, charset] of end ? invalidMore : invalidMore.filter(([b]) => b.length !== 3)) {
      // The end in the charset: CR LF is two units in UTF-16.
      const whole = Buffer.concat([bytes, Buffer.from(end, charset === 'utf-16' ? 'utf16le' : 'latin1')]);
      const socket = connect(charset);
      socket.SendBytes(Buffer.from(`${whole.toString('hex')}\n`));
      assert.equal(read(socket), null, `Socket.${member} ${charset}`);
      namesCharset(socket.LastErrorText, charset, `Socket.${member} ${charset}`);
      assert.equal(Buffer.from(socket.ReceiveBytes()).toString('hex'), whole.toString('hex'), `Socket.${member} ${charset}: the bytes are kept`);
      socket.Close(1000);
    }
    const socket = connect(valid.charset);
    socket.SendBytes(Buffer.from(`${Buffer.concat([valid.bytes, Buffer.from(end)]).toString('hex')}\n`));
    const text = read(socket);
    assert.ok(text === true || text === valid.text + end, `Socket.${member}: ${JSON.stringify(text)}`);
    socket.Close(1000);
  }
  for (const member of ['SendString', 'SendSb']) {
    const socket = connect('utf-8');
    for (const [text, charset] of lackingMore) {
      socket.StringCharset = charset;
      assert.equal(member === 'SendString' ? socket.SendString(text) : socket.SendSb(sb(text)), false, `Socket.${member} ${charset}`);
      namesCharset(socket.LastErrorText, charset, `Socket.${member} ${charset}`);
    }
    socket.StringCharset = carried.charset;
    succeeds(socket, member === 'SendString' ? socket.SendString(`${carried.text}.`) : socket.SendSb(sb(`${carried.text}.`)));
    socket.Close(1000);
  }
  await peer.stop();
  // Only the ordinary texts arrived.
  assert.equal(fs.readFileSync(file).toString('hex'), Buffer.concat([carried.bytes, Buffer.from('.'), carried.bytes, Buffer.from('.')]).toString('hex'));

  const streamReaders = {
    ReadString: [(s) => s.ReadString(), ''],
    ReadSb: [(s) => (s.ReadSb(sb()) ? true : null), ''],
    ReadToCRLF: [(s) => s.ReadToCRLF(), '\r\n'],
    ReadUntilMatch: [(s) => s.ReadUntilMatch('\r\n'), '\r\n'],
  };
  for (const [member, [read, end]] of Object.entries(streamReaders)) {
    for (const [bytes, charset] of invalidMore) {
      const whole = Buffer.concat([bytes, Buffer.from(end, charset === 'utf-16' ? 'utf16le' : 'latin1')]);
      const stream = Object.assign(new quorvan.Stream(), { StringCharset: charset });
      succeeds(stream, stream.SetSourceBytes(whole));
      // A read fails on the malformed sequence, which it takes (the text before it may come first), so a loop
      // until the end ends.
      const results = [];
      for (let n = 0; n < 10 && !stream.EndOfStream; ++n) {
        results.push(read(stream));
        if (results.at(-1) === null) namesCharset(stream.LastErrorText, charset, `Stream.${member} ${charset}`);
      }
      assert.ok(results.includes(null), `Stream.${member} ${charset}: ${JSON.stringify(results)}`);
      assert.equal(stream.EndOfStream, true, `Stream.${member} ${charset}: the loop ends`);
    }
    const stream = Object.assign(new quorvan.Stream(), { StringCharset: valid.charset });
    succeeds(stream, stream.SetSourceBytes(Buffer.concat([valid.bytes, Buffer.from(end)])));
    const text = read(stream);
    assert.ok(text === true || text === valid.text + end, `Stream.${member}: ${JSON.stringify(text)}`);
  }
});

// Members of the mail and document classes. A writer gives [object, call, state, written], where `written(result)`
// gives the bytes that the ordinary text became; a reader gives [object, call, state].
const fromQ = (word) =>
  Buffer.from(word.replace(/_/g, ' ').replace(/=([0-9A-F]{2})/gi, (_, hex) => String.fromCharCode(parseInt(hex, 16))), 'latin1');
const fromPercent = (text) =>
  Buffer.from(text.replace(/%([0-9A-F]{2})/gi, (_, hex) => String.fromCharCode(parseInt(hex, 16))), 'latin1');
const wordBytes = (word, decode) => decode(/^=\?[^?]+\?[BQ]\?(.*)\?=$/.exec(word)[1]);
const mailWriters = {
  'Email.BEncodeString': (text, charset) => {
    const email = new quorvan.Email();
    return [email, () => email.BEncodeString(text, charset), () => null, (word) => wordBytes(word, (b) => Buffer.from(b, 'base64'))];
  },
  'Email.QEncodeString': (text, charset) => {
    const email = new quorvan.Email();
    return [email, () => email.QEncodeString(text, charset), () => null, (word) => wordBytes(word, fromQ)];
  },
  'Email.GetMbHeaderField': (text, charset) => {
    const email = Object.assign(new quorvan.Email(), { Subject: text });
    return [email, () => email.GetMbHeaderField('Subject', charset), () => email.Subject, Buffer.from];
  },
  'Email.GetMbHtmlBody': (text, charset) => {
    const email = new quorvan.Email();
    email.SetHtmlBody(`<html><body>${text}</body></html>`);
    return [email, () => email.GetMbHtmlBody(charset), () => email.GetHtmlBody(), Buffer.from];
  },
  'Email.SetEdifactBody': (text, charset) => {
    const email = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'kept' });
    const call = () => (email.SetEdifactBody(text, 'n', 'f.edi', charset), email.LastMethodSuccess);
    const body = () => Buffer.from(email.GetMime().split('\r\n\r\n')[1], 'base64');
    return [email, call, () => email.GetMime(), body];
  },
  'Mime.UrlEncodeBody': (text, charset) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.SetBodyFromPlainText(text));
    const call = () => (mime.UrlEncodeBody(charset), mime.LastMethodSuccess);
    return [mime, call, () => mime.GetBodyDecoded(), () => fromPercent(mime.GetBodyDecoded())];
  },
  'XmlDSigGen.AddExternalTextRef': (text, charset) => {
    const gen = new quorvan.XmlDSigGen();
    return [gen, () => gen.AddExternalTextRef('a.txt', sb(text), charset, false, 'sha256', ''), () => null, null];
  },
  'Csv.SaveFile2': (text, charset) => {
    const csv = new quorvan.Csv();
    succeeds(csv, csv.SetCell(0, 0, text));
    const file = localFolder.path(`f${fileNumber++}`);
    return [csv, () => csv.SaveFile2(file, charset), () => fs.existsSync(file), () => fs.readFileSync(file)];
  },
};
mailWriters['Stream.SetSourceString'] = (text, charset) => {
  const stream = new quorvan.Stream();
  return [stream, () => stream.SetSourceString(text, charset), () => null, () => Buffer.from(stream.ReadBytes())];
};
// These already refused what the charset lacks; the rows keep it so.
for (const member of ['AddRelatedString', 'AddRelatedString2', 'AddStringAttachment2']) {
  mailWriters[`Email.${member}`] = (text, charset) => {
    const email = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'kept' });
    const call = () => (email[member]('a.txt', text, charset), email.LastMethodSuccess);
    return [email, call, () => email.GetMime(), null];
  };
}
const mailReaders = {
  ...Object.fromEntries(
    ['GetAttachmentString', 'GetAttachmentStringCrLf', 'GetRelatedString', 'GetRelatedStringCrLf'].map((member) => [
      `Email.${member}`,
      (bytes, charset) => {
        const email = new quorvan.Email();
        succeeds(email, member.includes('Attachment') ? email.AddDataAttachment('a.bin', bytes) : email.AddRelatedData('a.bin', bytes));
        return [email, () => email[member](0, charset), () => email.GetMime()];
      },
    ]),
  ),
  'Email.SetMbHtmlBody': (bytes, charset) => {
    const email = new quorvan.Email();
    email.SetHtmlBody('kept');
    return [email, () => (email.SetMbHtmlBody(charset, bytes) ? email.GetHtmlBody() : null), () => email.GetHtmlBody()];
  },
  'Email.SetFromMimeBytes2': (bytes, charset) => {
    const email = Object.assign(new quorvan.Email(), { Subject: 'kept' });
    const mime = Buffer.concat([Buffer.from('Subject: '), bytes, Buffer.from('\r\n\r\nbody\r\n')]);
    return [email, () => (email.SetFromMimeBytes2(mime, charset) ? email.Subject : null), () => email.Subject];
  },
  'Csv.LoadFile2': (bytes, charset) => {
    const csv = new quorvan.Csv();
    const file = localFolder.write(`f${fileNumber++}`, Buffer.concat([bytes, Buffer.from('\n')]));
    return [csv, () => (csv.LoadFile2(file, charset) ? csv.GetCell(0, 0) : null), () => csv.NumRows];
  },
};
// Each reader with the charsets in which it does not read: GetAttachmentString reads bytes that are UTF-8 as UTF-8,
// and GetRelatedString reads a related item as it does.
const readsAsBytes = {
  'Email.GetAttachmentString': ['us-ascii'],
  'Email.GetAttachmentStringCrLf': ['us-ascii'],
  'Email.GetRelatedString': ['us-ascii'],
  'Email.GetRelatedStringCrLf': ['us-ascii'],
};

test('Email, Mime, XmlDSigGen and Csv fail on text or bytes that the charset cannot carry, changing nothing', () => {
  for (const [member, make] of Object.entries(mailWriters)) {
    for (const [text, charset] of lackingMore) {
      const [object, call, state] = make(text, charset);
      const before = state();
      const result = call();
      // Bytes come back empty.
      assert.ok(result === null || result === false || result.length === 0, `${member} ${charset}: ${JSON.stringify(result)}`);
      assert.equal(object.LastMethodSuccess, false, `${member} ${charset}`);
      namesCharset(object.LastErrorText, charset, `${member} ${charset}`);
      assert.deepEqual(state(), before, `${member} ${charset}: the object changed`);
    }
    const [object, call, , written] = make(carried.text, carried.charset);
    const result = call();
    assert.ok(result !== null && result !== false, `${member}\n${object.LastErrorText}`);
    if (written) assert.ok(written(result).includes(carried.bytes), `${member}: ${written(result).toString('hex')}`);
  }
  for (const [member, make] of Object.entries(mailReaders)) {
    for (const [bytes, charset] of invalidMore.filter(([, charset]) => !readsAsBytes[member]?.includes(charset))) {
      const [object, call, state] = make(bytes, charset);
      const before = state();
      assert.equal(call(), null, `${member} ${charset}`);
      namesCharset(object.LastErrorText, charset, `${member} ${charset}`);
      assert.deepEqual(state(), before, `${member} ${charset}: the object changed`);
    }
    const [object, call] = make(valid.bytes, valid.charset);
    assert.equal(call(), valid.text, `${member}\n${object.LastErrorText}`);
  }
});

test('Imap.FetchAttachmentString, FetchAttachmentSb and SearchCharset against Dovecot', async () => {
  const { startDovecot, users } = require('../support/dovecot');
  const server = await startDovecot();
  try {
    // Seven-bit text in a stateful charset, which reads as other characters than its bytes.
    const shifted = { bytes: Buffer.from('~{8=<~~} x'), charset: 'hz-gb-2312', text: '附件 x' };
    const rows = [...invalidMore, [valid.bytes, valid.charset], [shifted.bytes, shifted.charset]];
    // Parts whose label says whether their bytes begin with a mark, with the name of Python's codec for it.
    const labelled = [
      ['utf-16le', 'utf-16-le', 'fffe7800'], ['UTF-16BE', 'utf-16-be', 'feff0078'],
      ['unicodeFFFE', 'utf-16-be', 'feff0078'], ['utf-32le', 'utf-32-le', 'fffe000078000000'],
      ['utf-16', 'utf-16', 'fffefffe7800'], ['utf-16', 'utf-16', 'fffe7800'],
    ];
    const labelledText = python('print(json.dumps([bytes.fromhex(h).decode(c) for _, c, h in data]))', labelled);
    const attachment = ([bytes], i) => [
      '--b1',
      `Content-Type: application/octet-stream; name="a${i}.bin"`,
      `Content-Disposition: attachment; filename="a${i}.bin"`,
      'Content-Transfer-Encoding: base64',
      '',
      bytes.toString('base64'),
    ];
    const mime = [
      'Subject: bytes',
      'MIME-Version: 1.0',
      'Content-Type: multipart/mixed; boundary="b1"',
      '',
      '--b1',
      'Content-Type: text/plain',
      '',
      'text',
      ...rows.flatMap(attachment),
      ...labelled.flatMap(([label, , hex], i) => [
        '--b1',
        `Content-Type: text/plain; charset=${label}; name="t${i}.txt"`,
        `Content-Disposition: attachment; filename="t${i}.txt"`,
        'Content-Transfer-Encoding: base64',
        '',
        Buffer.from(hex, 'hex').toString('base64'),
      ]),
      '--b1--',
      '',
    ].join('\r\n');
    // The second message is found by its subject in the search charset.
    python(
      "import imaplib\nm = imaplib.IMAP4('127.0.0.1', data['port'])\nm.login('anna', data['password'])\n" +
        "for mime in data['mimes']: m.append('INBOX', None, None, mime.encode())\nprint(1)",
      { port: server.port, password: users.anna, mimes: [mime, 'Subject: =?utf-8?Q?caf=C3=A9?=\r\n\r\nx\r\n'] },
    );
    const imap = Object.assign(new quorvan.Imap(), { Port: server.port, AutoDownloadAttachments: false });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    const email = succeeds(imap, imap.FetchSingle(1, false));
    const readers = {
      FetchAttachmentString: (i, charset) => imap.FetchAttachmentString(email, i, charset),
      FetchAttachmentSb: (i, charset) => {
        const target = sb('kept');
        const ok = imap.FetchAttachmentSb(email, i, charset, target);
        return ok ? target.GetAsString() : (assert.equal(target.GetAsString(), 'kept'), null);
      },
    };
    // An attachment reads as Email.GetAttachmentString reads it: 8-bit UTF-8 bytes as UTF-8.
    for (const [member, read] of Object.entries(readers)) {
      invalidMore.forEach(([bytes, charset], i) => {
        if (readsAsBytes['Email.GetAttachmentString'].includes(charset)) {
          assert.equal(read(i, charset), bytes.toString('utf8'), `Imap.${member} ${charset}`);
          return;
        }
        assert.equal(read(i, charset), null, `Imap.${member} ${charset}`);
        namesCharset(imap.LastErrorText, charset, `Imap.${member} ${charset}`);
      });
      for (const [i, { charset, text }] of [[rows.length - 2, valid], [rows.length - 1, shifted]]) {
        assert.equal(read(i, charset), text, `Imap.${member} ${charset}\n${imap.LastErrorText}`);
      }
      // The part's label is the server's, whether the e-mail holds the part or not.
      const misread = labelled.filter(([label], i) => read(rows.length + i, label) !== labelledText[i]);
      assert.deepEqual(misread.map(([label, , hex]) => `Imap.${member} ${label} ${hex}`), []);
    }
    // Attachments already downloaded are read from the email, in the charset named as well.
    imap.AutoDownloadAttachments = true;
    const whole = succeeds(imap, imap.FetchSingle(1, false));
    assert.equal(succeeds(imap, imap.FetchAttachmentString(whole, rows.length - 1, shifted.charset)), shifted.text);
    assert.equal(succeeds(whole, whole.GetAttachmentString(rows.length - 1, shifted.charset)), shifted.text);
    const held = labelled.filter(([label], i) =>
      imap.FetchAttachmentString(whole, rows.length + i, label) !== labelledText[i] ||
      whole.GetAttachmentString(rows.length + i, label) !== labelledText[i]);
    assert.deepEqual(held.map(([label, , hex]) => `${label} ${hex}`), []);
    for (const [text, charset] of lackingMore) {
      imap.SearchCharset = charset;
      assert.equal(imap.Search(`SUBJECT "${text}"`, false), null, `Imap.SearchCharset ${charset}`);
      namesCharset(imap.LastErrorText, charset, `Imap.SearchCharset ${charset}`);
    }
    imap.SearchCharset = valid.charset;
    const found = succeeds(imap, imap.Search(`SUBJECT "${valid.text}"`, false));
    assert.equal(found.ToCommaSeparatedStr(), '2', imap.LastErrorText);
    // SORT and THREAD name their charset themselves.
    const named = {
      Sort: (criteria, charset) => imap.Sort('SUBJECT', charset, criteria, false)?.ToCommaSeparatedStr() ?? null,
      ThreadCmd: (criteria, charset) => imap.ThreadCmd('ORDEREDSUBJECT', charset, criteria, false)?.Emit() ?? null,
    };
    for (const [member, run] of Object.entries(named)) {
      for (const [text, charset] of lackingMore) {
        assert.equal(run(`SUBJECT "${text}"`, charset), null, `Imap.${member} ${charset}`);
        namesCharset(imap.LastErrorText, charset, `Imap.${member} ${charset}`);
      }
      assert.match(succeeds(imap, run(`SUBJECT "${valid.text}"`, valid.charset)), /2/, `Imap.${member}`);
    }
    imap.Disconnect();
  } finally {
    await server.stop();
  }
});

// Members of these classes with a charset that convert no caller's text here, each with its reason.
const notConverting = {
  'Email.BEncodeBytes': 'its own table',
  'Email.QEncodeBytes': 'its own table',
  'Email.SetAttachmentCharset': 'sets a label',
  'Email.GetMbPlainTextBody': 'its own table',
  'Email.SetMbPlainTextBody': 'its own table',
  'Ssh.ChannelSendString': 'its own table',
  'Ssh.GetReceivedText': 'its own table',
  'Ssh.GetReceivedTextS': 'its own table',
  'Ssh.GetReceivedStderrText': 'its own table',
  'Ssh.PeekReceivedText': 'its own table',
};

test('every member of the mail, shell and document classes with a charset parameter has a row or a reason', () => {
  const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const members = [];
  for (const cls of ['Email', 'Mime', 'XmlDSigGen', 'Csv', 'Imap', 'Ssh', 'MailMan', 'Stream', 'Socket']) {
    const body = declarations.slice(declarations.indexOf(`export class ${cls} {`)).split('\n}')[0];
    for (const [, name, params] of body.matchAll(/^ {2}([A-Z]\w*)\(([^)]*)\)/gm)) {
      if (!name.endsWith('Async') && /\bcharset\b/i.test(params)) members.push(`${cls}.${name}`);
    }
  }
  const rows = new Set([
    ...Object.keys(mailWriters),
    ...Object.keys(mailReaders),
    ...Object.keys(notConverting),
    'MailMan.Pop3SendRawCommand',
    'MailMan.SmtpSendRawCommand',
    'Imap.FetchAttachmentString',
    'Imap.FetchAttachmentSb',
    'Imap.Sort',
    'Imap.ThreadCmd',
    'Ssh.QuickCommand',
    'Ssh.ChannelReceiveUntilMatch',
    'Ssh.ChannelReceiveUntilMatchN',
  ]);
  assert.deepEqual(members.filter((member) => !rows.has(member)), []);
});

// Further members that take text to or from a charset that the caller names, or that a `Charset` property
// names. Each reader row gets bytes that a real peer made (gzip, Python's zlib) or a local file.
const { run, runText } = require('../support');
const gzipOf = (bytes) => run('gzip', ['-c', '-n'], { input: bytes });
const deflatedOf = (bytes) => Buffer.from(python('import zlib, base64\nc = zlib.compressobj(9, zlib.DEFLATED, -15)\nprint(json.dumps(base64.b64encode(c.compress(bytes.fromhex(data)) + c.flush()).decode()))', hex(bytes)), 'base64');
const moreWriters = {
  'Email.GetMbPlainTextBody': (text, charset) => {
    const email = Object.assign(new quorvan.Email(), { Body: text });
    return [email, () => email.GetMbPlainTextBody(charset), () => email.Body];
  },
  'Email.GetMbHtmlBody': (text, charset) => {
    const email = new quorvan.Email();
    email.SetHtmlBody(`<p>${text}</p>`);
    return [email, () => email.GetMbHtmlBody(charset), () => email.GetHtmlBody()];
  },
  'Email.GetMbHeaderField': (text, charset) => {
    const email = Object.assign(new quorvan.Email(), { Subject: text });
    return [email, () => email.GetMbHeaderField('Subject', charset), () => email.Subject];
  },
  'Mime.UrlEncodeBody': (text, charset) => {
    const mime = new quorvan.Mime();
    mime.SetBodyFromPlainText(text);
    const call = () => {
      mime.UrlEncodeBody(charset);
      if (!mime.LastMethodSuccess) return false;
      return Buffer.from(mime.GetBodyDecoded().replace(/%([0-9A-F]{2})/gi, (_, code) => String.fromCharCode(parseInt(code, 16))), 'latin1');
    };
    return [mime, call, () => hex(mime.GetBodyBinary())];
  },
  ...Object.fromEntries(
    ['SetBodyFromPlainText', 'SetBodyFromHtml', 'SetBodyFromXml'].map((member) => [
      `Mime.${member}`,
      (text, charset) => {
        const mime = Object.assign(new quorvan.Mime(), { Charset: charset });
        return [mime, () => mime[member](text), () => hex(mime.GetMimeBytes())];
      },
    ]),
  ),
};
const zipEntry = (bytes) => {
  const zip = new quorvan.Zip();
  zip.NewZip(localFolder.path(`f${fileNumber++}.zip`));
  zip.AppendData('e.txt', bytes);
  return zip.GetEntryByName('e.txt');
};
// The bytes of an encoded word of RFC 2047.
const encodedWordBytes = (word) => {
  if (word === null) return null;
  const [, , form, text] = word.split('?');
  if (form === 'B') return Buffer.from(text, 'base64');
  return Buffer.from(text.replace(/_/g, ' ').replace(/=([0-9A-F]{2})/gi, (_, code) => String.fromCharCode(parseInt(code, 16))), 'latin1');
};
Object.assign(moreWriters, {
  'Zip.AppendString2': (text, charset) => {
    const zip = new quorvan.Zip();
    zip.NewZip(localFolder.path(`f${fileNumber++}.zip`));
    return [zip, () => zip.AppendString2('e.txt', text, charset)?.Inflate() ?? null, () => zip.NumEntries];
  },
  ...Object.fromEntries(
    ['AppendString', 'ReplaceString'].map((member) => [
      `ZipEntry.${member}`,
      (text, charset) => {
        const entry = zipEntry(Buffer.from('z'));
        return [entry, () => entry[member](text, charset), () => hex(entry.Inflate())];
      },
    ]),
  ),
  ...Object.fromEntries(
    ['BEncodeString', 'QEncodeString'].map((member) => [
      `Email.${member}`,
      (text, charset) => {
        const email = new quorvan.Email();
        return [email, () => encodedWordBytes(email[member](text, charset)), () => null];
      },
    ]),
  ),
  'Email.SetEdifactBody': (text, charset) => {
    const email = Object.assign(new quorvan.Email(), { Body: 'z' });
    const call = () => {
      email.SetEdifactBody(text, 'n', 'f.edi', charset);
      return email.LastMethodSuccess;
    };
    return [email, call, () => hex(Buffer.from(email.GetMime().split('\r\n\r\n').slice(1).join(''), email.Body === 'z' ? 'latin1' : 'base64'))];
  },
});
let rsaKeyPem = null;
const rsaKey = () => {
  const rsa = Object.assign(new quorvan.Rsa(), { EncodingMode: 'base64' });
  if (!rsaKeyPem) {
    succeeds(rsa, rsa.GenerateKey(1024));
    rsaKeyPem = rsa.ExportPrivateKey();
  }
  succeeds(rsa, rsa.ImportPrivateKey(rsaKeyPem));
  return rsa;
};
const moreReaders = {
  'Gzip.UncompressString': (bytes, charset) => {
    const gzip = new quorvan.Gzip();
    return [gzip, () => gzip.UncompressString(gzipOf(bytes), charset), () => null];
  },
  'Gzip.UncompressStringENC': (bytes, charset) => {
    const gzip = new quorvan.Gzip();
    return [gzip, () => gzip.UncompressStringENC(gzipOf(bytes).toString('base64'), charset, 'base64'), () => null];
  },
  'Gzip.UncompressFileToString': (bytes, charset) => {
    const gzip = new quorvan.Gzip();
    const file = localFolder.write(`f${fileNumber++}.gz`, gzipOf(bytes));
    return [gzip, () => gzip.UncompressFileToString(file, charset), () => null];
  },
  'Gzip.InflateStringENC': (bytes, charset) => {
    const gzip = new quorvan.Gzip();
    return [gzip, () => gzip.InflateStringENC(deflatedOf(bytes).toString('base64'), charset, 'base64'), () => null];
  },
  // Under the `Charset` property.
  'Compression.DecompressString': (bytes, charset) => {
    const compression = Object.assign(new quorvan.Compression(), { Algorithm: 'deflate', Charset: charset });
    return [compression, () => compression.DecompressString(deflatedOf(bytes)), () => null];
  },
  'Csv.LoadFile2': (bytes, charset) => {
    const csv = new quorvan.Csv();
    csv.LoadFromString('z\n');
    const file = localFolder.write(`f${fileNumber++}.csv`, bytes);
    // A failed load empties the table, as every loader of Csv does.
    return [csv, () => (csv.LoadFile2(file, charset) ? csv.GetCell(0, 0) : null), () => csv.NumRows, 0];
  },
  'StringTable.AppendFromFile': (bytes, charset) => {
    const table = new quorvan.StringTable();
    table.Append('z');
    const file = localFolder.write(`f${fileNumber++}`, bytes);
    return [table, () => (table.AppendFromFile(100, charset, file) ? table.StringAt(1) : null), () => table.Count];
  },
  'FileAccess.ReadNextFragment': (bytes, charset) => {
    const access = new quorvan.FileAccess();
    const builder = sb('z');
    const file = localFolder.write(`f${fileNumber++}`, Buffer.concat([Buffer.from('<a>'), bytes, Buffer.from('</a>')]));
    const call = () => {
      succeeds(access, access.OpenForRead(file));
      const found = access.ReadNextFragment(true, '<a>', '</a>', charset, builder);
      const log = access.LastErrorText;
      // The fragment that could not be read is found again.
      const again = found === 1 || access.ReadNextFragment(false, '<a>', '</a>', 'iso-8859-1', builder) === 1;
      access.FileClose();
      if (found !== 1) assert.ok(again, 'the fragment is still there');
      return [found === 1 ? builder.GetAsString().slice(4, -4) : found === -1 ? null : found, log];
    };
    return [access, call, () => builder.GetAsString().slice(0, 1)];
  },
  ...Object.fromEntries(
    [
      ['UnzipToString', (entry, charset) => entry.UnzipToString(0, charset)],
      ['UnzipToSb', (entry, charset, builder) => (entry.UnzipToSb(0, charset, builder) ? builder.GetAsString().slice(1) : null)],
    ].map(([member, read]) => [
      `ZipEntry.${member}`,
      (bytes, charset) => {
        const entry = zipEntry(bytes);
        const builder = sb('z');
        return [entry, () => read(entry, charset, builder), () => builder.GetAsString()];
      },
    ]),
  ),
  // Under the `Charset` property, what openssl encrypted.
  'Crypt2.DecryptStringENC': (bytes, charset) => {
    const [key, iv] = ['00112233445566778899aabbccddeeff', '0f0e0d0c0b0a09080706050403020100'];
    const crypt = Object.assign(new quorvan.Crypt2(), { CryptAlgorithm: 'aes', KeyLength: 128, EncodingMode: 'base64', Charset: charset });
    crypt.SetEncodedKey(key, 'hex');
    crypt.SetEncodedIV(iv, 'hex');
    const encrypted = run('openssl', ['enc', '-aes-128-cbc', '-K', key, '-iv', iv], { input: bytes }).toString('base64');
    return [crypt, () => crypt.DecryptStringENC(encrypted), () => null];
  },
  'Rsa.DecryptStringENC': (bytes, charset) => {
    const rsa = rsaKey();
    rsa.Charset = charset;
    const publicKey = localFolder.write(`f${fileNumber++}.pem`, rsa.ExportPublicKeyObj().GetPem(false));
    const encrypted = run('openssl', ['pkeyutl', '-encrypt', '-pubin', '-inkey', publicKey], { input: bytes }).toString('base64');
    return [rsa, () => rsa.DecryptStringENC(encrypted, true), () => null];
  },
  'Email.SetMbPlainTextBody': (bytes, charset) => {
    const email = Object.assign(new quorvan.Email(), { Body: 'z' });
    return [email, () => (email.SetMbPlainTextBody(charset, bytes) ? email.GetPlainTextBody() : null), () => email.Body];
  },
  'Email.SetMbHtmlBody': (bytes, charset) => {
    const email = Object.assign(new quorvan.Email(), { Body: 'z' });
    return [email, () => (email.SetMbHtmlBody(charset, bytes) ? email.GetHtmlBody() : null), () => email.Body];
  },
};

// A zip entry names no charset: its text asked for in iso-8859-1 is written in windows-1252, as it is read.
const unlabelledLatin1 = ['Zip.AppendString2'];

test('the further members fail on text or bytes that the charset cannot carry, changing nothing', () => {
  const failed = (object, outcome, row) => {
    const [result, log] = Array.isArray(outcome) ? outcome : [outcome, object.LastErrorText];
    const empty = result?.length === 0 && object.LastMethodSuccess === false;
    assert.ok(result === null || result === false || empty, `${row}: ${JSON.stringify(result)}`);
    assert.match(log, new RegExp(row.split(' ')[1], 'i'), `${row}\n${log}`);
  };
  for (const [member, run] of Object.entries(moreWriters)) {
    const rows = [...lacking, ['日本', 'us-ascii']];
    for (const [text, charset] of rows.filter(([, c]) => c !== 'iso-8859-1' || !unlabelledLatin1.includes(member))) {
      const [object, call, state] = run(text, charset);
      const before = state();
      failed(object, call(), `${member} ${charset}`);
      assert.deepEqual(state(), before, `${member} ${charset}: the object changed`);
    }
    const [object, call, state] = run(carried.text, carried.charset);
    const result = call();
    assert.ok(result !== null && result !== false, `${member}: ${object.LastErrorText}`);
    const got = result === true ? state() : hex(result);
    assert.ok(got.includes(hex(carried.bytes)), `${member}: ${got}`);
  }
  for (const [member, run] of Object.entries(moreReaders)) {
    for (const [bytes, charset] of [...invalid, [Buffer.from('61ff62', 'hex'), 'utf-8']]) {
      const [object, call, state, after] = run(bytes, charset);
      const before = after ?? state();
      failed(object, call(), `${member} ${charset}`);
      assert.deepEqual(state(), before, `${member} ${charset}: the object changed`);
    }
    const [object, call] = run(valid.bytes, valid.charset);
    const outcome = call();
    assert.equal(Array.isArray(outcome) ? outcome[0] : outcome, valid.text, `${member}\n${object.LastErrorText}`);
  }
});

test('a CRC, a key from a password and a replacement in a file are of the text the charset carries', () => {
  const crc = new quorvan.ZipCrc();
  const crypt = new quorvan.Crypt2();
  const salt = '0011223344556677';
  const numbers = {
    'ZipCrc.CrcString': [crc, (text, charset) => crc.CrcString(text, charset), 0],
    'ZipCrc.CrcSb': [crc, (text, charset) => crc.CrcSb(sb(text), charset), 0],
    'Crypt2.Pbkdf1': [crypt, (text, charset) => crypt.Pbkdf1(text, charset, 'sha1', salt, 5, 128, 'hex'), null],
    'Crypt2.Pbkdf2': [crypt, (text, charset) => crypt.Pbkdf2(text, charset, 'sha256', salt, 5, 128, 'hex'), null],
    // Under the `Charset` property: a password the charset cannot carry leaves the key as it was.
    'Crypt2.GenEncodedSecretKey': [crypt, (text, charset) => Object.assign(crypt, { Charset: charset, KeyLength: 128 }).GenEncodedSecretKey(text, 'hex'), null],
    'Crypt2.SetSecretKeyViaPassword': [
      crypt,
      (text, charset) => {
        Object.assign(crypt, { Charset: charset, KeyLength: 128 }).SetEncodedKey('00'.repeat(16), 'hex');
        crypt.SetSecretKeyViaPassword(text);
        const [success, log] = [crypt.LastMethodSuccess, crypt.LastErrorText];
        const key = crypt.GetEncodedKey('hex');
        // A failure leaves the key that was set.
        return [success || key !== '00'.repeat(16) ? key : null, success, log];
      },
      null,
    ],
  };
  // A row's call gives its result, or [result, LastMethodSuccess, LastErrorText] where it makes further calls.
  const outcome = (object, value) => (Array.isArray(value) ? value : [value, object.LastMethodSuccess, object.LastErrorText]);
  // A charset that no converter knows carries no text either; Crypt2's Charset property takes its default for
  // one, by its own rule.
  const lackingOrUnknown = [...lacking, ['é', 'bogus-cs']];
  for (const [member, [object, call, failure]] of Object.entries(numbers)) {
    for (const [text, charset] of member.startsWith('Crypt2.Pbkdf') || !member.startsWith('Crypt2.') ? lackingOrUnknown : lacking) {
      const [result, success, log] = outcome(object, call(text, charset));
      assert.equal(result, failure, `${member} ${charset}`);
      assert.equal(success, false, `${member} ${charset}`);
      assert.match(log, new RegExp(charset, 'i'), `${member} ${charset}`);
    }
  }
  // openssl's key from the password without salt: its first 16 bytes are MD5 of the password's bytes.
  const passwordFile = localFolder.write(`f${fileNumber++}`, carried.bytes);
  const opensslKey = runText('openssl', ['enc', '-aes-128-cbc', '-md', 'md5', '-nosalt', '-P', '-pass', `file:${passwordFile}`]).match(/^key=(\w+)/m)[1];
  // Python's zlib and hashlib over the bytes that windows-1252 gives.
  const [crc32, pbkdf1, pbkdf2] = python(
    [
      'import zlib, hashlib',
      'password, salt = bytes.fromhex(data[0]), bytes.fromhex(data[1])',
      'key = hashlib.sha1(password + salt).digest()',
      'for _ in range(4): key = hashlib.sha1(key).digest()',
      'crc = zlib.crc32(password)',
      'print(json.dumps([crc - (1 << 32) if crc >= 1 << 31 else crc, key[:16].hex().upper(), hashlib.pbkdf2_hmac("sha256", password, salt, 5, 16).hex().upper()]))',
    ].join('\n'),
    [hex(carried.bytes), salt],
  );
  const expected = {
    'ZipCrc.CrcString': crc32,
    'ZipCrc.CrcSb': crc32,
    'Crypt2.Pbkdf1': pbkdf1,
    'Crypt2.Pbkdf2': pbkdf2,
    'Crypt2.GenEncodedSecretKey': opensslKey,
    'Crypt2.SetSecretKeyViaPassword': opensslKey,
  };
  for (const [member, [object, call]] of Object.entries(numbers)) {
    const [result, , log] = outcome(object, call(carried.text, carried.charset));
    assert.equal(result, expected[member], `${member}\n${log}`);
  }

  const access = new quorvan.FileAccess();
  for (const [text, charset] of lackingOrUnknown) {
    const file = localFolder.write(`f${fileNumber++}`, 'a-b-c');
    assert.equal(access.ReplaceStrings(file, charset, '-', text), -1, `ReplaceStrings ${charset}`);
    assert.match(access.LastErrorText, new RegExp(charset, 'i'), `ReplaceStrings ${charset}`);
    assert.equal(fs.readFileSync(file, 'latin1'), 'a-b-c', `ReplaceStrings ${charset}: the file changed`);
  }
  const file = localFolder.write(`f${fileNumber++}`, 'a-b-c');
  assert.equal(access.ReplaceStrings(file, carried.charset, '-', carried.text), 2);
  assert.deepEqual(fs.readFileSync(file), Buffer.concat([Buffer.from('a'), carried.bytes, Buffer.from('b'), carried.bytes, Buffer.from('c')]));
});

// What Python's email reads from the message that the bodies set from bytes in a charset give.
test("bodies set from bytes in a charset read back whole in Python's email", () => {
  const rows = [];
  for (const member of ['SetMbPlainTextBody', 'SetMbHtmlBody']) {
    const email = Object.assign(new quorvan.Email(), { Subject: 's', From: 'a@example.test' });
    succeeds(email, email[member](carried.charset, carried.bytes), member);
    rows.push([member.includes('Html') ? 'html' : 'plain', email.GetMimeBinary().toString('base64')]);
  }
  for (const member of ['SetBodyFromPlainText', 'SetBodyFromHtml']) {
    const mime = Object.assign(new quorvan.Mime(), { Charset: carried.charset });
    succeeds(mime, mime[member](carried.text), member);
    rows.push([member.includes('Html') ? 'html' : 'plain', mime.GetMimeBytes().toString('base64')]);
  }
  // A text body from a file keeps the file's bytes in the charset the part names, or the call fails.
  const fromFile = (charset, bytes) => {
    const mime = Object.assign(new quorvan.Mime(), { Charset: charset });
    succeeds(mime, mime.SetBodyFromPlainText('kept'));
    return [mime, mime.SetBodyFromFile(localFolder.write(`f${fileNumber++}.txt`, bytes))];
  };
  const [fromCarried, loaded] = fromFile(carried.charset, carried.bytes);
  succeeds(fromCarried, loaded, 'SetBodyFromFile');
  rows.push(['plain', fromCarried.GetMimeBytes().toString('base64')]);
  const [lacking, refused] = fromFile('us-ascii', valid.bytes);
  assert.equal(refused, false, 'SetBodyFromFile us-ascii');
  namesCharset(lacking.LastErrorText, 'us-ascii', 'SetBodyFromFile');
  assert.equal(lacking.GetBodyDecoded(), 'kept');
  const read = python(
    [
      'import base64, email, email.policy',
      'out = []',
      'for kind, mime in data:',
      '    message = email.message_from_bytes(base64.b64decode(mime), policy=email.policy.default)',
      '    part = message.get_body((kind,))',
      '    out.append([part.get_content_charset(), part.get_content()])',
      'print(json.dumps(out))',
    ].join('\n'),
    rows,
  );
  for (const [charset, content] of read) {
    assert.equal(charset, carried.charset);
    assert.ok(content.includes(carried.text), content);
  }
  const email = new quorvan.Email();
  const words = [email.BEncodeString(carried.text, carried.charset), email.QEncodeString(carried.text, carried.charset)];
  const decoded = python('import email.header\nprint(json.dumps([str(email.header.make_header(email.header.decode_header(word))) for word in data]))', words);
  assert.deepEqual(decoded, [carried.text, carried.text]);
});

test('SFtp refuses a path that FilenameCharset cannot carry, and XmlDSig a reference text, against OpenSSH', async () => {
  const server = await openssh;
  const sftp = new quorvan.SFtp();
  succeeds(sftp, sftp.Connect('127.0.0.1', server.port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  const folder = tempFolder();
  sftp.FilenameCharset = 'windows-1252';
  // Written short of what it lacks, each path would name the file "x" beside it.
  folder.write('x', 'kept');
  for (const [text, charset] of lacking) {
    sftp.FilenameCharset = charset;
    const paths = [folder.path(text), folder.path(`${text}.new`)];
    const calls = {
      RemoveFile: () => sftp.RemoveFile(paths[0]),
      RenameFileOrDir: () => sftp.RenameFileOrDir(folder.path('x'), paths[1]),
      OpenFile: () => sftp.OpenFile(paths[0], 'writeOnly', 'createTruncate') !== null,
      CreateDir: () => sftp.CreateDir(paths[0]),
      GetFileSize64: () => sftp.GetFileSize64(paths[0], false, false) >= 0,
    };
    for (const [member, call] of Object.entries(calls)) {
      assert.equal(call(), false, `SFtp.${member} ${charset}`);
      assert.match(sftp.LastErrorText, new RegExp(charset, 'i'), `SFtp.${member} ${charset}`);
    }
    assert.deepEqual(fs.readdirSync(folder.path()), ['x']);
  }
  sftp.FilenameCharset = carried.charset;
  const handle = succeeds(sftp, sftp.OpenFile(folder.path(carried.text), 'writeOnly', 'createTruncate'));
  succeeds(sftp, sftp.CloseHandle(handle));
  assert.ok(fs.readdirSync(folder.path(), { encoding: 'buffer' }).some((name) => name.equals(carried.bytes)));
  sftp.Disconnect();

  const builder = sb(lacking[0][0]);
  const dsig = new quorvan.XmlDSig();
  assert.equal(dsig.SetRefDataSb(0, builder, lacking[0][1]), false);
  assert.match(dsig.LastErrorText, /windows-1252/i);
  const gen = new quorvan.XmlDSigGen();
  assert.equal(gen.AddExternalTextRef('a.txt', builder, lacking[0][1], false, 'sha256', ''), false);
  assert.match(gen.LastErrorText, /windows-1252/i);
  succeeds(gen, gen.AddExternalTextRef('a.txt', sb(carried.text), carried.charset, false, 'sha256', ''));
});

test("Ssh's text getters against OpenSSH leave what they cannot read", async () => {
  const server = await openssh;
  const ssh = server.connect({ StderrToStdout: false });
  const octal = (bytes) => [...bytes].map((byte) => `\\${byte.toString(8).padStart(3, '0')}`).join('');
  // Each reader takes what `printf` wrote to the channel (to stderr for the stderr reader).
  const readers = {
    'Ssh.GetReceivedText': [(channel, charset) => ssh.GetReceivedText(channel, charset), ''],
    'Ssh.GetReceivedTextS': [(channel, charset) => ssh.GetReceivedTextS(channel, 'Z', charset), 'Z'],
    'Ssh.PeekReceivedText': [(channel, charset) => ssh.PeekReceivedText(channel, charset), ''],
    'Ssh.GetReceivedStderrText': [(channel, charset) => ssh.GetReceivedStderrText(channel, charset), '', ' >&2'],
  };
  for (const [member, [read, suffix, redirect = '']] of Object.entries(readers)) {
    for (const [bytes, charset] of [...invalid, [valid.bytes, valid.charset]]) {
      const whole = Buffer.concat([bytes, Buffer.from(suffix)]);
      const channel = ssh.QuickCmdSend(`printf '${octal(whole)}'${redirect}`);
      succeeds(ssh, ssh.ChannelReceiveToClose(channel));
      const text = read(channel, charset);
      if (bytes === valid.bytes) {
        assert.equal(text, valid.text + suffix, `${member}\n${ssh.LastErrorText}`);
        continue;
      }
      assert.equal(text, null, `${member} ${charset}`);
      assert.match(ssh.LastErrorText, new RegExp(charset, 'i'), `${member} ${charset}`);
      const left = redirect ? ssh.GetReceivedStderr(channel) : ssh.GetReceivedData(channel);
      assert.deepEqual(left, whole, `${member} ${charset}: the bytes are still there`);
    }
  }
  for (const [bytes, charset] of invalid) {
    assert.equal(ssh.QuickCommand(`printf '${octal(bytes)}'`, charset), null, `QuickCommand ${charset}`);
    assert.match(ssh.LastErrorText, new RegExp(charset, 'i'), `QuickCommand ${charset}`);
  }
  assert.equal(ssh.QuickCommand(`printf '${octal(valid.bytes)}'`, valid.charset), valid.text);

  // A pattern that the charset cannot carry matches nothing in its place.
  for (const [text, charset] of lacking) {
    // cat ends when the channel closes, so no session outlives its test and none waits on the server's limit.
    const channel = ssh.QuickCmdSend('printf "x"; cat');
    assert.equal(ssh.ChannelReceiveUntilMatch(channel, text, charset, true), false, `ChannelReceiveUntilMatch ${charset}`);
    assert.match(ssh.LastErrorText, new RegExp(charset, 'i'));
    ssh.ChannelSendClose(channel);
    succeeds(ssh, ssh.ChannelReceiveToClose(channel));
    const ended = ssh.QuickCmdSend('true');
    assert.equal(ssh.GetReceivedTextS(ended, text, charset), null, `GetReceivedTextS ${charset}`);
    // Each session is closed on both sides before the next opens: sshd serves ten at once on a connection.
    succeeds(ssh, ssh.ChannelReceiveToClose(ended));
  }
  for (const [text, charset] of lacking) {
    const channel = ssh.QuickCmdSend('cat');
    const patterns = new quorvan.StringArray();
    patterns.Append(text);
    assert.equal(ssh.ChannelReceiveUntilMatchN(channel, patterns, charset, true), false, `ChannelReceiveUntilMatchN ${charset}`);
    assert.match(ssh.LastErrorText, new RegExp(charset, 'i'));
    assert.equal(ssh.ChannelSendString(channel, text, charset), false, `ChannelSendString ${charset}`);
    assert.match(ssh.LastErrorText, new RegExp(charset, 'i'));
    ssh.ChannelSendClose(channel);
    succeeds(ssh, ssh.ChannelReceiveToClose(channel));
  }
  const channel = ssh.QuickCmdSend(`printf '${octal(carried.bytes)}!'`);
  succeeds(ssh, ssh.ChannelReceiveUntilMatch(channel, `${carried.text}!`, carried.charset, true));
  ssh.Disconnect();
});

test("Gzip's and UnixCompress's text writers fail on what the charset lacks, and gzip reads what they write", () => {
  const writers = {
    'Gzip.CompressString': (gzip, text, charset) => gzip.CompressString(text, charset),
    'Gzip.CompressStringENC': (gzip, text, charset) => Buffer.from(gzip.CompressStringENC(text, charset, 'base64') ?? '', 'base64'),
    'Gzip.CompressStringToFile': (gzip, text, charset) => {
      const file = localFolder.path(`f${fileNumber++}.gz`);
      return gzip.CompressStringToFile(text, charset, file) ? fs.readFileSync(file) : Buffer.alloc(0);
    },
    'UnixCompress.CompressString': (compress, text, charset) => compress.CompressString(text, charset),
    'UnixCompress.CompressStringToFile': (compress, text, charset) => {
      const file = localFolder.path(`f${fileNumber++}.Z`);
      return compress.CompressStringToFile(text, charset, file) ? fs.readFileSync(file) : Buffer.alloc(0);
    },
  };
  for (const [member, write] of Object.entries(writers)) {
    const object = new quorvan[member.split('.')[0]]();
    for (const [text, charset] of lacking) {
      assert.equal(write(object, text, charset).length, 0, `${member} ${charset}`);
      assert.match(object.LastErrorText, new RegExp(charset, 'i'), `${member} ${charset}`);
    }
    // gzip also reads the .Z form.
    assert.deepEqual(run('gzip', ['-dc'], { input: write(object, carried.text, carried.charset) }), carried.bytes, member);
  }
  const gzip = new quorvan.Gzip();
  for (const [text, charset] of lacking) {
    assert.equal(gzip.DeflateStringENC(text, charset, 'base64'), null, `Gzip.DeflateStringENC ${charset}`);
    assert.match(gzip.LastErrorText, new RegExp(charset, 'i'));
  }
  const deflated = gzip.DeflateStringENC(carried.text, carried.charset, 'base64');
  assert.equal(python('import zlib, base64\nprint(json.dumps(zlib.decompress(base64.b64decode(data), -15).hex()))', deflated), hex(carried.bytes));
});

test('every member with a charset of these classes has a row', () => {
  const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const classes = ['Gzip', 'UnixCompress', 'Compression', 'ZipCrc', 'Zip', 'ZipEntry', 'Csv', 'StringTable', 'FileAccess', 'Ssh', 'Mime', 'XmlDSig', 'XmlDSigGen'];
  const members = [];
  for (const cls of classes) {
    const body = declarations.slice(declarations.indexOf(`export class ${cls} {`)).split('\n}')[0];
    for (const [, name, params] of body.matchAll(/^ {2}([A-Z]\w*)\(([^)]*)\)/gm)) {
      if (!name.endsWith('Async') && /\bcharset\b/i.test(params)) members.push(`${cls}.${name}`);
    }
  }
  const elsewhere = {
    // Rows of the tables and tests above that are not in the tables by name.
    'ZipCrc.CrcString': 'the CRC test',
    'ZipCrc.CrcSb': 'the CRC test',
    'FileAccess.ReplaceStrings': 'the CRC test',
    'FileAccess.AppendSb': 'localWriters',
    'FileAccess.AppendText': 'localWriters',
    'FileAccess.WriteEntireTextFile': 'localWriters',
    'FileAccess.ReadEntireTextFile': 'localReaders',
    'Ssh.GetReceivedText': 'the Ssh test',
    'Ssh.GetReceivedTextS': 'the Ssh test',
    'Ssh.PeekReceivedText': 'the Ssh test',
    'Ssh.GetReceivedStderrText': 'the Ssh test',
    'Ssh.QuickCommand': 'the Ssh test',
    'Ssh.ChannelReceiveUntilMatch': 'the Ssh test',
    'Ssh.ChannelReceiveUntilMatchN': 'the Ssh test',
    'Ssh.ChannelSendString': 'the Ssh test',
    'XmlDSig.SetRefDataSb': 'the SFtp and XmlDSig test',
    'XmlDSigGen.AddExternalTextRef': 'the SFtp and XmlDSig test',
    'Csv.SaveFile2': 'below',
    'StringTable.SaveToFile': 'below',
    'UnixCompress.UncompressFileToString': 'CodecCall::toText, as Gzip.UncompressFileToString',
    'UnixCompress.UncompressString': 'CodecCall::toText, as Gzip.UncompressString',
  };
  const rows = new Set([...Object.keys(moreWriters), ...Object.keys(moreReaders), ...Object.keys(elsewhere),
    'Gzip.CompressString', 'Gzip.CompressStringENC', 'Gzip.CompressStringToFile', 'Gzip.DeflateStringENC',
    'UnixCompress.CompressString', 'UnixCompress.CompressStringToFile', 'Compression.DecompressString']);
  assert.deepEqual(members.filter((member) => !rows.has(member)), []);

  // The table savers leave the file as it was.
  for (const [text, charset] of lacking) {
    const file = localFolder.write(`f${fileNumber++}`, 'kept');
    const csv = new quorvan.Csv();
    csv.SetCell(0, 0, text);
    assert.equal(csv.SaveFile2(file, charset), false);
    assert.match(csv.LastErrorText, new RegExp(charset, 'i'));
    const table = new quorvan.StringTable();
    table.Append(text);
    assert.equal(table.SaveToFile(charset, false, file), false);
    assert.equal(fs.readFileSync(file, 'latin1'), 'kept');
  }
});

test("Tar reads the names in Python's tarfile archives strictly in Charset, and writes no file under another name", () => {
  const archive = (names) =>
    python(
      [
        'import base64, io, tarfile',
        'out = io.BytesIO()',
        "with tarfile.open(fileobj=out, mode='w', format=tarfile.USTAR_FORMAT, encoding='latin-1') as archive:",
        '    for name in data:',
        '        info = tarfile.TarInfo(name)',
        '        info.size = 1',
        "        archive.addfile(info, io.BytesIO(b'x'))",
        'print(json.dumps(base64.b64encode(out.getvalue()).decode()))',
      ].join('\n'),
      names,
    );
  const rows = [
    [['ab.txt', 'a\x81b.txt'], null],
    [['ab.txt', 'a\xe9b.txt'], ['ab.txt', 'aéb.txt']],
  ];
  for (const [names, written] of rows) {
    const folder = tempFolder();
    const file = folder.write('names.tar', Buffer.from(archive(names), 'base64'));
    const tar = Object.assign(new quorvan.Tar(), { Charset: 'windows-1252', UntarFromDir: folder.path('out') });
    const listing = tar.ListXml(file);
    const count = tar.Untar(file);
    const found = fs.existsSync(folder.path('out')) ? fs.readdirSync(folder.path('out')).sort() : [];
    if (written) {
      assert.equal(count, 2, tar.LastErrorText);
      assert.deepEqual(found, written);
      assert.ok(listing.includes('<name>aéb.txt</name>'), listing);
    } else {
      assert.equal(listing, null);
      assert.ok(count < 0, `${count}`);
      namesCharset(tar.LastErrorText, 'windows-1252', 'Untar');
      assert.deepEqual(found.filter((name) => name !== 'ab.txt'), []);
    }
  }
});

// A charset that has a name but no converter here cannot be written: the text would go in UTF-8 under its name.
// cp949 is Korean, as iconv and Python write it; what ISO-8859-1 lacks goes in another label where one is chosen.
test('a charset without a converter fails every conversion of text into it, naming it; cp949 is Korean', () => {
  const unwritable = [['Ąb', 'iso-8859-10'], ['Ḃb', 'iso-8859-14'], ['Șb', 'iso-8859-16'], ['Жb', 'x-unknown-zz']];
  const members = {
    'Crypt2.EncodeString': (text, charset) => { const c = new quorvan.Crypt2(); return [c, c.EncodeString(text, charset, 'hex')]; },
    'StringBuilder.GetEncoded': (text, charset) => [null, sb(text).GetEncoded('hex', charset)],
    'Email.QEncodeString': (text, charset) => { const e = new quorvan.Email(); return [e, e.QEncodeString(text, charset)]; },
    'Email.BEncodeString': (text, charset) => { const e = new quorvan.Email(); return [e, e.BEncodeString(text, charset)]; },
    'BinData.AppendString': (text, charset) => { const b = new quorvan.BinData(); return [null, b.AppendString(text, charset) ? b.GetEncoded('hex') : null]; },
  };
  for (const [member, run] of Object.entries(members)) {
    for (const [text, charset] of unwritable) {
      const [object, result] = run(text, charset);
      assert.equal(result, null, `${member} ${charset}`);
      if (object) {
        assert.equal(object.LastMethodSuccess, false, `${member} ${charset}`);
        namesCharset(object.LastErrorText, charset, `${member} ${charset}`);
      }
    }
  }
  // What the members write in cp949 and under iso-8859-1 reads at Python as the text.
  const e = new quorvan.Email();
  assert.equal(new quorvan.Crypt2().EncodeString('한b', 'cp949', 'hex').toLowerCase(), pythonBytes([['한b', 'cp949']])[0].toString('hex'));
  const words = [e.QEncodeString('한b', 'cp949'), e.BEncodeString('한b', 'cp949'), e.QEncodeString('aéb', 'iso-8859-1'), e.QEncodeString('aéb', '')];
  const built = Object.assign(new quorvan.Email(), { Charset: 'iso-8859-1', Subject: 'Preis 5 €', Body: 'café 5 €', FromAddress: 'a@example.org' });
  succeeds(built, built.AddTo('', 'b@example.org'));
  succeeds(built, built.AddStringAttachment('a€b.txt', 'x'));
  const read = python(`import email, email.policy
from email.header import decode_header, make_header
m = email.message_from_bytes(bytes.fromhex(data[1]), policy=email.policy.default)
print(json.dumps([[str(make_header(decode_header(w))) for w in data[0]], str(m['Subject']), m.get_body().get_content(),
  [p.get_filename() for p in m.iter_attachments()]]))`, [words, Buffer.from(built.GetMimeBinary()).toString('hex')]);
  assert.deepEqual(read, [['한b', '한b', 'aéb', 'aéb'], 'Preis 5 €', 'café 5 €', ['a€b.txt']]);
});

// A name that no converter knows carries no text: what would be written or read in it fails, naming it, rather
// than going in UTF-8 under that name.
test("StringBuilder's charset members and Socket's StringCharset fail in a charset name that no converter knows", async () => {
  const unknown = 'x-unknown-zz';
  const folder = tempFolder();
  const utf8 = Buffer.from('café');
  const bd = () => { const b = new quorvan.BinData(); b.AppendBinary(utf8); return b; };
  // Each row gives the call's result in `charset` and what the builder or file holds after it.
  const members = {
    AppendBd: (charset) => { const s = sb('x'); return [s.AppendBd(bd(), charset, 0, 0), s.GetAsString()]; },
    Decode: (charset) => { const s = sb(utf8.toString('hex')); return [s.Decode('hex', charset), s.GetAsString()]; },
    Encode: (charset) => { const s = sb('café'); return [s.Encode('hex', charset), s.GetAsString()]; },
    GetEncoded: (charset) => { const r = sb('café').GetEncoded('hex', charset); return [r !== null, r]; },
    LoadFile: (charset) => { const s = sb('x'); return [s.LoadFile(folder.write('in', utf8), charset), s.GetAsString()]; },
    WriteFile: (charset) => { const f = folder.write('out', 'kept'); return [sb('café').WriteFile(f, charset, false), fs.readFileSync(f, 'latin1')]; },
    WriteFileIfModified: (charset) => { const f = folder.write('out2', 'kept'); return [sb('café').WriteFileIfModified(f, charset, false), fs.readFileSync(f, 'latin1')]; },
  };
  const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const body = declarations.slice(declarations.indexOf('export class StringBuilder {')).split('\n}')[0];
  const declared = [...body.matchAll(/^ {2}([A-Z]\w*)\(([^)]*)\)/gm)].filter(([, , p]) => /\bcharset\b/i.test(p)).map(([, n]) => n);
  assert.deepEqual(declared.filter((member) => !members[member]), []);
  const unchanged = { AppendBd: 'x', Decode: utf8.toString('hex'), Encode: 'café', GetEncoded: null, LoadFile: '', WriteFile: 'kept', WriteFileIfModified: 'kept' };
  for (const [member, run] of Object.entries(members)) {
    assert.deepEqual(run(unknown), [false, unchanged[member]], `StringBuilder.${member} ${unknown}`);
    const [ok] = run('utf-8');
    assert.equal(ok, true, `StringBuilder.${member} utf-8`);
  }

  // The setter keeps the name; the text sent or received in it fails naming it, and the bytes stay to be read.
  const file = folder.path('arrived');
  const peer = await startNodePeer(byteServer, file);
  const socket = Object.assign(new quorvan.Socket(), { MaxReadIdleMs: 5000 });
  succeeds(socket, socket.Connect('127.0.0.1', peer.port, false, 5000));
  socket.StringCharset = unknown;
  assert.equal(socket.StringCharset, unknown);
  for (const [member, send] of [['SendString', (s) => s.SendString('café')], ['SendSb', (s) => s.SendSb(sb('café'))]]) {
    assert.equal(send(socket), false, `Socket.${member}`);
    namesCharset(socket.LastErrorText, unknown, `Socket.${member}`);
  }
  socket.SendBytes(Buffer.from(`${Buffer.concat([utf8, Buffer.from('\r\n')]).toString('hex')}\n`));
  assert.equal(socket.ReceiveToCRLF(), null);
  namesCharset(socket.LastErrorText, unknown, 'Socket.ReceiveToCRLF');
  socket.StringCharset = 'utf-8';
  assert.equal(socket.ReceiveToCRLF(), 'café\r\n');
  succeeds(socket, socket.SendString('ok.'));
  socket.Close(1000);
  await peer.stop();
  assert.equal(fs.readFileSync(file, 'latin1'), 'ok.');
});

// An encoded word is labelled with the MIME name of the charset that its bytes are in, which Python reads.
test('QEncodeString and BEncodeString label a word with the name of the charset its bytes are in', () => {
  // [charset, text]: spellings of known names, UTF-16 without a byte-order mark, and GBK's bytes beyond GB2312.
  const rows = [
    ...['', ' ', 'default', '"default"', 'x-user-defined', 'bom-utf-8', 'no-bom:utf-8', 'oem', "'oem'", 'ISO-8859-1', 'latin1', 'windows-1252',
      'iso8859-1', 'iso88591', 'cp-1252', 'win-1252', 'utf-16le', 'utf-16', 'utf-16be', 'ucs-2'].map((charset) => [charset, 'café']),
    ...['gbk', 'gb18030', 'cp936', 'cp-936', 'gb2312', 'GB2312', 'euc-cn', '"gbk"', "'gbk'", ' gbk '].map((charset) => [charset, '丂中']),
    ...['gb2312', 'gbk', '"gb2312"'].map((charset) => [charset, '中文']),
  ];
  const email = new quorvan.Email();
  const words = rows.flatMap(([charset, text]) => [email.QEncodeString(text, charset), email.BEncodeString(text, charset)]);
  assert.ok(words.every((word) => word !== null), JSON.stringify(words));
  const read = python(`from email.header import decode_header
out = []
for w in data:
    (b, c), = decode_header(w)
    out.append(b.decode(c))
print(json.dumps(out))`, words);
  assert.deepEqual(read, rows.flatMap(([, text]) => [text, text]));
  for (const word of words) assert.match(word, /^=\?[a-z0-9-]+\?[BQ]\?/i, word);
  // GBK's bytes are labelled gb2312 only where GB2312 holds every character; GB18030's keep its name.
  rows.forEach(([charset, text], i) => {
    if (!/gb|936|euc/i.test(charset)) return;
    const label = charset === 'gb18030' ? 'gb18030' : text === '中文' ? 'gb2312' : 'gbk';
    for (const word of words.slice(2 * i, 2 * i + 2)) assert.ok(word.startsWith(`=?${label}?`), `${charset} ${word}`);
  });
});

// A word of GBK's bytes is labelled gb2312 exactly where Python's gb2312 codec reads the same character from them.
test('a GBK word is labelled gb2312 only for the characters that GB2312 readers take from its bytes', () => {
  const cells = python(`out = []
for lead in list(range(0xA1, 0xFF)) + [0x81, 0xFE]:
    for trail in list(range(0xA1, 0xFF)) + [0x40, 0x80]:
        b = bytes([lead, trail])
        try:
            c = b.decode('gbk')
        except UnicodeDecodeError:
            continue
        try:
            strict = b.decode('gb2312') == c
        except UnicodeDecodeError:
            strict = False
        out.append([c, 'gb2312' if strict else 'gbk'])
print(json.dumps(out))`);
  const email = new quorvan.Email();
  const wrong = cells.filter(([c, label]) => !email.BEncodeString(`a${c}`, 'gb2312').startsWith(`=?${label}?`));
  assert.deepEqual(wrong.slice(0, 5), []);
  assert.ok(cells.filter(([, label]) => label === 'gb2312').length > 7000);
});

// ISO-8859-1 lacks windows-1252's characters at 0x80-0x9F: they take the error action as 日 does.
test("Charset's conversions to ISO-8859-1 treat windows-1252's characters at 0x80-0x9F by ErrorAction", () => {
  const folder = tempFolder();
  const input = folder.write('in', 'a€b日cé');
  // The bytes of each action, as the Part gives them, for € and 日 alike.
  const rows = [
    [0, '616263e9'],
    [1, '613f623f63e9'],
    [2, Buffer.from('a&#xE282AC;b&#xE697A5;c').toString('hex') + 'e9'],
    [7, '61e282ac62e697a563e9'],
    [8, '616263e9'],
  ];
  for (const [action, hex] of rows) {
    const make = () => {
      const c = Object.assign(new quorvan.Charset(), { FromCharset: 'utf-8', ToCharset: 'iso-8859-1', ErrorAction: action });
      c.SetErrorString('?', 'us-ascii');
      return c;
    };
    const data = make();
    assert.equal(Buffer.from(data.ConvertData(Buffer.from('a€b日cé'))).toString('hex'), hex, `ConvertData ${action}`);
    assert.equal(data.LastMethodSuccess, false, `ConvertData ${action}`);
    const file = make();
    const out = folder.path(`out${action}`);
    succeeds(file, file.ConvertFileNoPreamble(input, out));
    assert.equal(fs.readFileSync(out).toString('hex'), hex, `ConvertFileNoPreamble ${action}`);
  }
  // Text that ISO-8859-1 carries converts whole.
  const c = Object.assign(new quorvan.Charset(), { FromCharset: 'utf-8', ToCharset: 'iso-8859-1' });
  assert.equal(Buffer.from(c.ConvertData(Buffer.from('café'))).toString('hex'), '636166e9');
  assert.equal(c.LastMethodSuccess, true);
});

// No charset name is the ANSI code page for writing as for reading, so a file written so reads back.
test('StringBuilder writes and reads a file under no charset name in the same code page', () => {
  const file = tempFolder().path('ansi.txt');
  const sb = new quorvan.StringBuilder();
  sb.Append('café');
  succeeds(sb, sb.WriteFile(file, '', false));
  assert.equal(fs.readFileSync(file).toString('hex'), '636166e9');
  const back = new quorvan.StringBuilder();
  succeeds(back, back.LoadFile(file, ''));
  assert.equal(back.GetAsString(), 'café');
});

// A name that no converter knows carries no text: every member of the tables above that converts in memory or to
// a local file fails in it, naming it, and changes nothing, as do Charset's conversions after its setters refused
// it; the spellings of known names convert as they did.
test('the members of the local tables and Charset fail in a charset name that no converter knows', () => {
  const unknown = ['bogus-cs', 'x-nope', 'utf-9'];
  // [charset, the text written, its bytes, the bytes read, their text]
  const known = [
    ['latin1', 'café', '636166e9'],
    ['cp1252', 'café', '636166e9'],
    ['iso8859-1', 'café', '636166e9'],
    ['utf8', 'café', '636166c3a9'],
    ['ascii', 'caf', '636166'],
    ['ucs-2', 'café', '630061006600e900'],
    ['', 'caf', '636166'],
  ];
  // The Charset properties of Mime and Crypt2 take no unknown name, by their own rule (Mime keeps utf-8, Crypt2
  // its default), and read back the charset that the text is then in.
  const setterRule = ['Mime.SetBodyFromPlainText', 'Mime.SetBodyFromHtml', 'Mime.SetBodyFromXml', 'Crypt2.DecryptStringENC'];
  const writers = Object.entries({ ...localWriters, ...moreWriters, ...mailWriters }).filter(([m]) => !setterRule.includes(m));
  const readers = Object.entries({ ...localReaders, ...moreReaders, ...mailReaders }).filter(([m]) => !setterRule.includes(m));
  const failed = (object, outcome, row, charset) => {
    const [result, log] = Array.isArray(outcome) ? outcome : [outcome, object.LastErrorText];
    const empty = result?.length === 0 && object.LastMethodSuccess === false;
    assert.ok(result === null || result === false || empty, `${row}: ${JSON.stringify(result)}`);
    if ('LastErrorText' in object) namesCharset(log, charset, row);
  };
  for (const [member, run] of writers) {
    for (const charset of unknown) {
      const [object, call, state] = run('café', charset);
      const before = state();
      failed(object, call(), `${member} ${charset}`, charset);
      assert.deepEqual(state(), before, `${member} ${charset}: the object changed`);
    }
    for (const [charset, text, bytes] of known) {
      const [object, call, state, written] = run(text, charset);
      const outcome = call();
      const result = Array.isArray(outcome) ? outcome[0] : outcome;
      assert.ok(result !== null && result !== false, `${member} '${charset}'\n${object.LastErrorText}`);
      const got = written ? hex(written(result)) : result === true ? state() : typeof result === 'string' ? result : hex(result);
      // A state that is no hex, such as a whole message, is not searched.
      if (charset && /^[0-9a-f]+$/i.test(got)) assert.ok(got.toLowerCase().includes(bytes), `${member} ${charset}: ${got}`);
    }
  }
  for (const [member, run] of readers) {
    for (const charset of unknown) {
      const [object, call, state, after] = run(Buffer.from('caf'), charset);
      const before = after ?? state();
      failed(object, call(), `${member} ${charset}`, charset);
      assert.deepEqual(state(), before, `${member} ${charset}: the object changed`);
    }
    // These rows put ASCII bytes round the bytes, which no UTF-16 text holds.
    const wrapped = ['Csv.LoadFile2', 'FileAccess.ReadNextFragment', 'Email.SetFromMimeBytes2'];
    for (const [charset, text, bytes] of known.filter(([c]) => c !== 'ucs-2' || !wrapped.includes(member))) {
      const [object, call] = run(Buffer.from(bytes, 'hex'), charset);
      const outcome = call();
      assert.equal(Array.isArray(outcome) ? outcome[0] : outcome, text, `${member} '${charset}'\n${object.LastErrorText}`);
    }
  }

  // Charset keeps its last charset when a setter refuses a name, and converts nothing until a known one is set.
  const folder = tempFolder();
  const input = folder.write('in.txt', 'café');
  const conversions = {
    ConvertData: (c) => c.ConvertData(Buffer.from('café')),
    ConvertFromUnicode: (c) => c.ConvertFromUnicode('café'),
    ConvertFromUtf16: (c) => c.ConvertFromUtf16(Buffer.from('café', 'utf16le')),
    ConvertToUtf16: (c) => c.ConvertToUtf16(Buffer.from('café')),
    ConvertToUnicode: (c) => c.ConvertToUnicode(Buffer.from('café')),
    ConvertFile: (c) => c.ConvertFile(input, folder.path('out1')),
    ConvertFileNoPreamble: (c) => c.ConvertFileNoPreamble(input, folder.path('out2')),
    ConvertHtml: (c) => c.ConvertHtml(Buffer.from('<html><body>café</body></html>')),
    ConvertHtmlFile: (c) => c.ConvertHtmlFile(input, folder.path('out3')),
    HtmlEntityDecode: (c) => c.HtmlEntityDecode(Buffer.from('caf&eacute;')),
    HtmlEntityDecodeFile: (c) => c.HtmlEntityDecodeFile(input, folder.path('out4')),
  };
  const uses = { ConvertFromUnicode: ['ToCharset'], ConvertFromUtf16: ['ToCharset'], ConvertToUtf16: ['FromCharset'], ConvertToUnicode: ['FromCharset'] };
  for (const [member, convert] of Object.entries(conversions)) {
    for (const property of uses[member] ?? ['FromCharset', 'ToCharset']) {
      for (const charset of unknown) {
        const converter = Object.assign(new quorvan.Charset(), { [property]: charset });
        assert.equal(converter[property], 'utf-8', `${property} ${charset}`);
        const result = convert(converter);
        assert.ok(result === null || result === false || result.length === 0, `Charset.${member} ${property} ${charset}`);
        assert.equal(converter.LastMethodSuccess, false, `Charset.${member} ${property} ${charset}`);
        namesCharset(converter.LastErrorText, charset, `Charset.${member} ${property} ${charset}`);
        converter[property] = 'latin1';
        const again = convert(converter);
        assert.ok(again !== null && again !== false, `Charset.${member} ${property} latin1\n${converter.LastErrorText}`);
      }
    }
  }
  assert.deepEqual(fs.readdirSync(folder.path('')).sort(), ['in.txt', 'out1', 'out2', 'out3', 'out4']);
});

// No charset name (empty, blanks or quotes alone) is one charset for a member's writer and its reader, so what one
// writes the other reads: windows-1252, or UTF-8 where the member reads it so and where JSON must be.
const jweSecret = require('node:crypto').randomBytes(16);
const jweOf = (bytes) => {
  const nodeCrypto = require('node:crypto');
  const header = Buffer.from(JSON.stringify({ alg: 'dir', enc: 'A128GCM' })).toString('base64url');
  const iv = nodeCrypto.randomBytes(12);
  const cipher = nodeCrypto.createCipheriv('aes-128-gcm', jweSecret, iv).setAAD(Buffer.from(header));
  const sealed = Buffer.concat([cipher.update(bytes), cipher.final()]);
  return [header, '', ...[iv, sealed, cipher.getAuthTag()].map((part) => part.toString('base64url'))].join('.');
};
const jweBytes = (token) => {
  const [header, , iv, sealed, tag] = token.split('.');
  const decipher = require('node:crypto').createDecipheriv('aes-128-gcm', jweSecret, Buffer.from(iv, 'base64url'));
  decipher.setAAD(Buffer.from(header)).setAuthTag(Buffer.from(tag, 'base64url'));
  return Buffer.concat([decipher.update(Buffer.from(sealed, 'base64url')), decipher.final()]);
};
const newJwe = () => {
  const object = new quorvan.Jwe();
  succeeds(object, object.SetWrappingKey(0, jweSecret.toString('base64url'), 'base64url'));
  return object;
};
const fileOf = (bytes) => localFolder.write(`f${fileNumber++}`, bytes);
const writtenFile = (write) => {
  const file = localFolder.path(`f${fileNumber++}`);
  return write(file) && fs.readFileSync(file);
};
// [writer of text in a charset to bytes, reader of those bytes, what no name is, and whether the writer marks
// UTF-8]. The compressed and encrypted forms are made and opened by gzip, ncompress and node:crypto.
const unnamedPairs = {
  'BinData.AppendString/GetString': [
    (text, charset) => { const data = new quorvan.BinData(); return data.AppendString(text, charset) && Buffer.from(data.GetBinary()); },
    (bytes, charset) => bd(bytes).GetString(charset),
    'windows-1252',
  ],
  'StringBuilder.WriteFile/LoadFile': [
    (text, charset) => writtenFile((file) => sb(text).WriteFile(file, charset, false)),
    (bytes, charset) => { const builder = sb(); return builder.LoadFile(fileOf(bytes), charset) ? builder.GetAsString() : null; },
    'windows-1252',
  ],
  'StringBuilder.GetEncoded/Decode': [
    (text, charset) => { const encoded = sb(text).GetEncoded('hex', charset); return encoded !== null && Buffer.from(encoded, 'hex'); },
    (bytes, charset) => { const builder = sb(hex(bytes)); return builder.Decode('hex', charset) ? builder.GetAsString() : null; },
    'windows-1252',
  ],
  'FileAccess.WriteEntireTextFile/ReadEntireTextFile': [
    (text, charset) => writtenFile((file) => new quorvan.FileAccess().WriteEntireTextFile(file, text, charset, false)),
    (bytes, charset) => new quorvan.FileAccess().ReadEntireTextFile(fileOf(bytes), charset),
    'utf-8',
  ],
  'FileAccess.AppendText/ReadEntireTextFile': [
    (text, charset) => writtenFile((file) => {
      const access = new quorvan.FileAccess();
      const written = access.OpenForAppend(file) && access.AppendText(text, charset);
      access.FileClose();
      return written;
    }),
    (bytes, charset) => new quorvan.FileAccess().ReadEntireTextFile(fileOf(bytes), charset),
    'utf-8',
  ],
  'Crypt2.StringToBytes/BytesToString': [
    (text, charset) => { const crypt = new quorvan.Crypt2(); const bytes = crypt.StringToBytes(text, charset); return crypt.LastMethodSuccess && Buffer.from(bytes); },
    (bytes, charset) => new quorvan.Crypt2().BytesToString(bytes, charset),
    'windows-1252',
  ],
  'Crypt2.EncodeString/DecodeString': [
    (text, charset) => { const encoded = new quorvan.Crypt2().EncodeString(text, charset, 'hex'); return encoded !== null && Buffer.from(encoded, 'hex'); },
    (bytes, charset) => new quorvan.Crypt2().DecodeString(hex(bytes), charset, 'hex'),
    'windows-1252',
  ],
  'Charset.WriteStringToFile/ReadFileToString': [
    (text, charset) => writtenFile((file) => new quorvan.Charset().WriteStringToFile(text, file, charset)),
    (bytes, charset) => new quorvan.Charset().ReadFileToString(fileOf(bytes), charset),
    'windows-1252',
  ],
  'Gzip.CompressString/UncompressString': [
    (text, charset) => { const gzip = new quorvan.Gzip(); const data = gzip.CompressString(text, charset); return gzip.LastMethodSuccess && run('gzip', ['-d', '-c'], { input: data }); },
    (bytes, charset) => new quorvan.Gzip().UncompressString(gzipOf(bytes), charset),
    'windows-1252',
  ],
  'Gzip.CompressStringENC/UncompressStringENC': [
    (text, charset) => { const data = new quorvan.Gzip().CompressStringENC(text, charset, 'base64'); return data !== null && run('gzip', ['-d', '-c'], { input: Buffer.from(data, 'base64') }); },
    (bytes, charset) => new quorvan.Gzip().UncompressStringENC(gzipOf(bytes).toString('base64'), charset, 'base64'),
    'windows-1252',
  ],
  'UnixCompress.CompressString/UncompressString': [
    (text, charset) => { const compress = new quorvan.UnixCompress(); const data = compress.CompressString(text, charset); return compress.LastMethodSuccess && run('compress', ['-d', '-c'], { input: data }); },
    (bytes, charset) => new quorvan.UnixCompress().UncompressString(run('compress', ['-c', '-f'], { input: bytes }), charset),
    'windows-1252',
    true,
  ],
  'Jws.SetPayload/GetPayload': [
    (text, charset) => {
      const jws = new quorvan.Jws();
      const data = new quorvan.BinData();
      return jws.SetPayload(text, charset, false) && jws.GetPayloadBd(data) && Buffer.from(data.GetBinary());
    },
    (bytes, charset) => { const jws = new quorvan.Jws(); jws.SetPayloadBd(bd(bytes)); return jws.GetPayload(charset); },
    'utf-8',
  ],
  'Jwe.Encrypt/Decrypt': [
    (text, charset) => {
      const jwe = newJwe();
      const header = new quorvan.JsonObject();
      header.Load(JSON.stringify({ alg: 'dir', enc: 'A128GCM' }));
      jwe.SetProtectedHeader(header);
      const token = jwe.Encrypt(text, charset);
      return token !== null && jweBytes(token);
    },
    (bytes, charset) => { const jwe = newJwe(); succeeds(jwe, jwe.LoadJwe(jweOf(bytes))); return jwe.Decrypt(0, charset); },
    'utf-8',
  ],
};
const unnamedText = 'café €';
const inCharset = { 'utf-8': Buffer.from(unnamedText), 'windows-1252': Buffer.from('636166e92080', 'hex') };

test("a member's writers and readers take no charset name for the same charset, and the known names as before", () => {
  const rows = Object.entries(unnamedPairs).flatMap(([pair, [write, read, unnamed, marksUtf8]]) =>
    [['', unnamed], [' ', unnamed], ['""', unnamed], ['utf-8', 'utf-8'], ['windows-1252', 'windows-1252']].map(
      ([charset, meant]) => ({ pair, write, read, charset, meant, marksUtf8 })),
  );
  const failures = [];
  for (const { pair, write, read, charset, meant, marksUtf8 } of rows) {
    const bytes = write(unnamedText, charset);
    const expected = inCharset[meant];
    const written = marksUtf8 && meant === 'utf-8' ? Buffer.concat([Buffer.from('efbbbf', 'hex'), expected]) : expected;
    if (!bytes || !written.equals(bytes)) failures.push(`${pair} ${JSON.stringify(charset)} wrote ${bytes && hex(bytes)}, not ${meant}`);
    const text = read(expected, charset);
    if (text !== unnamedText) failures.push(`${pair} ${JSON.stringify(charset)} read ${meant} as ${JSON.stringify(text)}`);
  }
  assert.deepEqual(failures, []);
});

test("Jws's payload under no charset name is UTF-8, which Python's json reads from the token", () => {
  const key = require('node:crypto').randomBytes(32);
  const tokens = ['', ' ', '""', 'utf-8'].map((charset) => {
    const jws = new quorvan.Jws();
    succeeds(jws, jws.SetMacKey(0, key.toString('base64url'), 'base64url'));
    const header = new quorvan.JsonObject();
    header.Load('{"alg":"HS256"}');
    succeeds(jws, jws.SetProtectedHeader(0, header));
    succeeds(jws, jws.SetPayload('{"n":"café €"}', charset, false));
    return succeeds(jws, jws.CreateJws());
  });
  const read = python(`import base64, hashlib, hmac
key, tokens = bytes.fromhex(data[0]), data[1]
def part(text):
    return base64.urlsafe_b64decode(text + '=' * (-len(text) % 4))
out = []
for t in tokens:
    header, payload, mac = t.split('.')
    good = hmac.compare_digest(part(mac), hmac.new(key, (header + '.' + payload).encode(), hashlib.sha256).digest())
    out.append([good, json.loads(part(payload))['n']])
print(json.dumps(out))`, [hex(key), tokens]);
  assert.deepEqual(read, tokens.map(() => [true, 'café €']));
});

// A received body without a charset is read as windows-1252, whose five undefined bytes are the control
// characters of the same numbers: Email keeps them through its writers, which Python reads, and Mime reads
// them as text; a strict reading in windows-1252 still refuses them.
// An unchanged body goes back under the field and in the bytes it came with, which Python reads as it reads the
// message that came; the text forms, and a Mime read from one, give the text.
test("a body without a charset keeps windows-1252's undefined bytes through the Email writers", () => {
  const rows = [
    ['undefined bytes', 'x \x81\x8d\x8f\x90\x9d café €'],
    ['defined bytes only', 'x café €'],
  ];
  const outputs = [];
  for (const [, text] of rows) {
    const body = Buffer.concat([Buffer.from(text.replace('€', '\x80'), 'latin1'), Buffer.from('\r\n')]);
    const source = Buffer.concat([Buffer.from('From: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n'), body]);
    const loaded = () => { const email = new quorvan.Email(); succeeds(email, email.SetFromMimeBytes(source)); return email; };
    assert.equal(loaded().Body, `${text}\r\n`);
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(source));
    assert.equal(mime.GetBodyDecoded(), `${text}\r\n`);
    assert.ok(Buffer.from(mime.GetMimeBytes()).equals(source));
    const writers = {
      GetMimeBinary: (email) => Buffer.from(email.GetMimeBinary()),
      Clone: (email) => Buffer.from(email.Clone().GetMimeBinary()),
      GetMime: (email) => Buffer.from(email.GetMime(), 'latin1'),
      'a Subject change': (email) => { email.Subject = 'changed'; return Buffer.from(email.GetMimeBinary()); },
      'Mime round': (email) => { const again = new quorvan.Mime(); succeeds(again, again.LoadMime(email.GetMime())); return Buffer.from(again.GetMimeBytes()); },
    };
    outputs.push({ writer: 'as it came', text, bytes: hex(source) });
    for (const [writer, write] of Object.entries(writers)) outputs.push({ writer, text, bytes: hex(write(loaded())) });
  }
  const read = python(`from email import message_from_bytes, policy
print(json.dumps([message_from_bytes(bytes.fromhex(o['bytes']), policy=policy.default).get_content().replace('\\r\\n', '\\n') for o in data]))`, outputs);
  const asCame = new Set(['GetMimeBinary', 'Clone', 'a Subject change']);
  const source = (at) => read[outputs.findIndex(({ writer, text }) => writer === 'as it came' && text === outputs[at].text)];
  assert.deepEqual(read.map((content, at) => [outputs[at].writer, content]),
    outputs.map(({ writer, text }, at) => [writer, asCame.has(writer) || writer === 'as it came' ? source(at) : `${text}\n`]));
  // Those go back in the very bytes of the body.
  const bodyOf = (bytes) => Buffer.from(bytes, 'hex').toString('latin1').split('\r\n\r\n').slice(1).join('\r\n\r\n');
  for (const { writer, text, bytes } of outputs.filter(({ writer }) => asCame.has(writer))) {
    assert.equal(bodyOf(bytes), bodyOf(outputs.find((o) => o.writer === 'as it came' && o.text === text).bytes), writer);
  }

  const strict = new quorvan.FileAccess().ReadEntireTextFile(fileOf(Buffer.from('78816e', 'hex')), 'windows-1252');
  assert.equal(strict, null);
});

// Windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D undefined. A received body that holds them, under no
// charset, us-ascii, iso-8859-1 or windows-1252, in any transfer encoding and at any depth, reads as text
// with the control characters of the same numbers, and every writer puts back the bytes that came, which
// Python reads and over which a signature made by python3-dkim still verifies.
test('undefined windows-1252 bytes: received text reads whole and goes back as it came', () => {
  const { generateKeyPairSync } = require('node:crypto');
  const { privateKey, publicKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  const key = privateKey.export({ type: 'pkcs8', format: 'pem' });
  const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
  const bytes = Buffer.from('x \x81\x8d\x8f\x90\x9d caf\xe9', 'latin1');
  const text = 'x \u0081\u008d\u008f\u0090\u009d café';
  const encodings = {
    '8bit': (b) => b.toString('latin1'),
    '7bit': (b) => b.toString('latin1'),
    'quoted-printable': (b) => b.toString('latin1').replace(/[\x80-\xff=]/g, (c) => `=${c.charCodeAt(0).toString(16).toUpperCase()}`),
    base64: (b) => b.toString('base64'),
  };
  const labels = { none: '', 'us-ascii': '; charset=us-ascii', 'iso-8859-1': '; charset=iso-8859-1', 'windows-1252': '; charset=windows-1252' };
  const rows = [];
  for (const [encoding, encode] of Object.entries(encodings)) {
    for (const [label, parameter] of Object.entries(labels)) {
      for (const multipart of [false, true]) {
        const leaf = `Content-Type: text/plain${parameter}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n${encode(bytes)}\r\n`;
        const head = 'From: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
        const source = multipart ? `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\n${leaf}--b1--\r\n` : head + leaf;
        rows.push({ row: `${encoding} ${label} ${multipart ? 'multipart' : 'single part'}`, source: Buffer.from(source, 'latin1') });
      }
    }
  }
  // python3-dkim signs each at its defaults, but for the fields: a single part's Content-Type may be labelled
  // anew, as a reader needs, while its bytes stay.
  const signed = python(`import base64, dkim
print(json.dumps([base64.b64encode(dkim.sign(base64.b64decode(m), b'sel', b'example.org', data['key'].encode(),
    include_headers=[b'from', b'to', b'subject']) + base64.b64decode(m)).decode() for m in data['messages']]))`,
  { key, messages: rows.map(({ source }) => source.toString('base64')) }).map((b64) => Buffer.from(b64, 'base64'));

  const writers = {
    'Email.GetMimeBinary': (raw) => loadedEmail(raw).GetMimeBinary(),
    'Email.Clone': (raw) => loadedEmail(raw).Clone().GetMimeBinary(),
    'Email.GetMimeBd': (raw) => {
      const email = loadedEmail(raw);
      const out = new quorvan.BinData();
      succeeds(email, email.GetMimeBd(out));
      return out.GetBinary();
    },
    'MailMan.RenderToMimeBd': (raw) => {
      const mailman = Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false });
      const out = new quorvan.BinData();
      succeeds(mailman, mailman.RenderToMimeBd(loadedEmail(raw), out));
      return out.GetBinary();
    },
    'Mime.GetMimeBytes': (raw) => loadedMime(raw).GetMimeBytes(),
  };
  const written = [];
  rows.forEach(({ row }, index) => {
    const raw = signed[index];
    const email = loadedEmail(raw);
    const mime = loadedMime(raw);
    const part = row.endsWith('multipart') ? mime.GetPart(0) : mime;
    const getters = {
      'Email.Body': email.Body,
      'Email.GetPlainTextBody': email.GetPlainTextBody(),
      'Email.GetMbPlainTextBody(utf-8)': Buffer.from(email.GetMbPlainTextBody('utf-8')).toString('utf8'),
      'Mime.GetBodyDecoded': part.GetBodyDecoded(),
    };
    for (const [getter, got] of Object.entries(getters)) assert.equal(got?.replace(/\r\n$/, ''), text, `${row} ${getter}`);
    for (const [writer, write] of Object.entries(writers)) written.push({ row, writer, out: Buffer.from(write(raw)) });
  });
  const read = python(`import base64, dkim, email
from email import policy
out = []
for m in data['messages']:
    b = base64.b64decode(m)
    leaf = next(p for p in email.message_from_bytes(b, policy=policy.default).walk() if p.get_content_type() == 'text/plain')
    out.append([leaf.get_payload(decode=True).hex(), leaf.get_content(), dkim.verify(b, dnsfunc=lambda name, timeout=5: data['record'].encode())])
print(json.dumps(out))`, { record, messages: written.map(({ out }) => out.toString('base64')) });
  // The line end before a delimiter is the delimiter's, and base64 has none of its own.
  const payload = (row) => bytes.toString('hex') + (row.endsWith('multipart') || row.startsWith('base64') ? '' : '0d0a');
  // Every writer, at every depth and in every transfer encoding, puts back the bytes under the field they
  // came with, and the signature holds.
  assert.deepEqual(
    written.map((w, at) => [w.row, w.writer, read[at][0], read[at][2]]),
    written.map((w) => [w.row, w.writer, payload(w.row), true]),
  );
});

// A label the caller sets over received Latin bytes takes them only where it reads them as their text:
// ISO-8859-1 none of windows-1252's characters at 0x80-0x9F, windows-1252 none of the five it leaves undefined.
test('a charset set over received Latin text writes bytes that the new label reads as the text', () => {
  const bodies = { quotes: ['\x93hi\x94 \x80 5', '\u201chi\u201d \u20ac 5'], undefined: ['x\x81\x9d', 'x\u0081\u009d'] };
  const rows = [];
  for (const [name, [bytes, text]] of Object.entries(bodies)) {
    for (const label of ['', '; charset=us-ascii', '; charset=iso-8859-1', '; charset=windows-1252']) {
      for (const charset of ['iso-8859-1', 'windows-1252']) {
        for (const multipart of [false, true]) {
          const leaf = `Content-Type: text/plain${label}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${bytes}\r\n`;
          const head = 'From: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
          const source = multipart ? `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\n${leaf}--b1--\r\n` : head + leaf;
          const email = loadedEmail(Buffer.from(source, 'latin1'));
          // The charset that the message already reads in is no change, and its bytes go back as they came.
          if (email.Charset === charset) continue;
          email.Charset = charset;
          rows.push({ row: `${name} under "${label}" set ${charset} ${multipart ? 'multipart' : 'single part'}`, text, out: Buffer.from(email.GetMimeBinary()) });
        }
      }
    }
  }
  const read = python(`import base64, email
from email import policy
out = []
for m in data['messages']:
    leaf = next(p for p in email.message_from_bytes(base64.b64decode(m), policy=policy.default).walk() if p.get_content_type() == 'text/plain')
    out.append(leaf.get_content().rstrip())
print(json.dumps(out))`, { messages: rows.map(({ out }) => out.toString('base64')) });
  assert.deepEqual(read.map((got, at) => [rows[at].row, got]), rows.map(({ row, text }) => [row, text]));
});

function loadedEmail(raw) {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(raw));
  return email;
}

function loadedMime(raw) {
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(raw));
  return mime;
}
