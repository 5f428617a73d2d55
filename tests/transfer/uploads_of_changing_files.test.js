'use strict';

// Every upload of a local file sends the file as it stands: one that grows, shrinks or is written over in
// place at its own size while it goes up fails the call, with "The file changed its size while it was
// read." or "The file was written, or its status changed, while it was read." in the log, where the server
// was left with other bytes than the file held when the call began or ended, and the call said success. The
// change is made from the first progress callback, so each row is the same on every run; the same file
// unchanged goes up whole. The servers are OpenSSH's sshd (internal-sftp and scp), vsftpd and an HTTP server
// of Node's, at their defaults.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { patternBytes, quorvan, startNodePeer, succeeds, tempFolder, until } = require('../support');
const { logIn, startSshd } = require('../support/sshd');
const { clientFor, startVsftpd } = require('./ftp/peers');

// Past the size that is counted in memory first, so that the file is read from the disk while it is sent.
const content = patternBytes(1 << 20, 5);
const sizeChanged = /The file changed its size while it was read\./;
// A file that ends before its length may be told of as that, where the length already went out.
const shrunk = /The file changed its size while it was read\.|The local file became shorter while it was sent\.|The file ended early\./;
const written = /The file was written, or its status changed, while it was read\./;
// Each change, and the reason that its failure logs.
const changes = {
  grows: [(at) => fs.appendFileSync(at, 'more'), sizeChanged],
  shrinks: [(at) => fs.truncateSync(at, 1000), shrunk],
  // Other bytes over the first half, through the file's own name: its size stays, its times do not.
  'is rewritten': [
    (at) => {
      const fd = fs.openSync(at, 'r+');
      fs.writeSync(fd, patternBytes(content.length / 2, 9), 0, content.length / 2, 0);
      fs.closeSync(fd);
    },
    written,
  ],
};

// A file older than the clock's tick, as a file to send usually is, so that a write now gives it other times
// on any file system.
function localFile(folder, name) {
  const local = folder.write(name, content);
  const anHourAgo = new Date(Date.now() - 3600_000);
  fs.utimesSync(local, anHourAgo, anHourAgo);
  return local;
}

// Each upload: `send(local, folder)` sends the file `local` (alone in its folder `folder`) and gives the
// call's result, or the result and the log where a later call is needed; `stored(name)` is what the server
// then holds under the file's name `name`.
function sftpUploads(sftp, remote) {
  const at = (name) => path.join(remote, name);
  return {
    'SFtp.UploadFileByName': (local) => sftp.UploadFileByName(at(path.basename(local)), local),
    'SFtp.UploadFile': (local) => {
      const handle = sftp.OpenFile(at(path.basename(local)), 'writeOnly', 'createTruncate');
      const ok = handle !== null && sftp.UploadFile(handle, local);
      const log = sftp.LastErrorText;
      if (handle !== null) sftp.CloseHandle(handle);
      return [ok, log];
    },
    'SFtp.SyncTreeUpload': (local, folder) => sftp.SyncTreeUpload(folder, remote, 0, false),
  };
}

function scpUploads(scp, remote) {
  return {
    'Scp.UploadFile': (local) => scp.UploadFile(local, path.join(remote, path.basename(local))),
    'Scp.SyncTreeUpload': (local, folder) => scp.SyncTreeUpload(folder, remote, 0, false),
  };
}

function ftpUploads(ftp) {
  return {
    'Ftp2.PutFile': (local) => ftp.PutFile(local, path.basename(local)),
    'Ftp2.AppendFile': (local) => ftp.AppendFile(local, path.basename(local)),
    'Ftp2.MPutFiles': (local, folder) => ftp.MPutFiles(path.join(folder, '*')) === 1,
    'Ftp2.PutTree': (local, folder) => ftp.PutTree(folder),
    'Ftp2.SyncRemoteTree': (local, folder) => ftp.SyncRemoteTree(folder, 0),
  };
}

// A chunked body tells of no progress: the change comes between the length that the stream measured when
// it opened the file and the first read.
function restUploads(rest, nonChunked) {
  const withStream = (local, send, changeNow) => {
    const stream = new quorvan.Stream();
    stream.SourceFile = local;
    rest.StreamNonChunked = nonChunked;
    assert.equal(stream.Length, content.length);
    if (!nonChunked) changeNow();
    return send(stream);
  };
  const suffix = nonChunked ? ' (with its length)' : ' (chunked)';
  return {
    [`Rest.FullRequestStream${suffix}`]: (local, folder, changeNow) =>
      withStream(local, (stream) => rest.FullRequestStream('PUT', `/${path.basename(local)}`, stream) !== null, changeNow),
    [`Rest.SendReqStreamBody${suffix}`]: (local, folder, changeNow) =>
      withStream(local, (stream) => {
        if (!rest.SendReqStreamBody('PUT', `/${path.basename(local)}`, stream)) return [false, rest.LastErrorText];
        return rest.ReadResponseHeader() === 200 && rest.ReadRespBodyString() !== null;
      }, changeNow),
  };
}

// Runs every upload of `uploads` for each change and unchanged, on `client`, whose progress callback makes
// the change once some bytes went up (a walk may tell of 0 before it reads the file). Gives the rows that
// went wrong.
function rowsOf(client, uploads, stored, { percentOnSend } = {}) {
  const wrong = [];
  if (percentOnSend) client.PercentDoneOnSend = true;
  for (const [member, send] of Object.entries(uploads)) {
    for (const change of [...Object.keys(changes), 'unchanged']) {
      const folder = tempFolder();
      const name = `${member.replace(/\W+/g, '_')}-${change.replace(/\W+/g, '_')}.bin`;
      const local = localFile(folder, name);
      let changed = false;
      const changeNow = () => {
        if (change !== 'unchanged') changes[change][0](local);
        changed = true;
      };
      client.PercentDone = (percent) => {
        if (!changed && percent >= 1 && percent <= 99) changeNow();
        return false;
      };
      const sent = send(local, folder.path(), changeNow);
      const [ok, log] = Array.isArray(sent) ? sent : [sent, client.LastErrorText];
      client.PercentDone = null;
      const label = `${member}, ${change}`;
      if (change === 'unchanged') {
        if (!ok) wrong.push(`${label}: failed: ${log.split('\n').filter((l) => /fail|error/i.test(l)).slice(-2).join(' | ')}`);
        else if (!content.equals(stored(name) ?? Buffer.alloc(0))) wrong.push(`${label}: the server holds other bytes`);
        continue;
      }
      if (!changed) wrong.push(`${label}: no progress was reported`);
      if (ok) wrong.push(`${label}: success`);
      else if (!changes[change][1].test(log)) wrong.push(`${label}: no reason logged`);
    }
  }
  return wrong;
}

test('an upload of a file that changes while it goes up fails: SFtp at internal-sftp, Scp at sshd', async () => {
  const { port } = await startSshd({ Subsystem: 'sftp internal-sftp' });
  const sftp = logIn(new quorvan.SFtp(), port);
  succeeds(sftp, sftp.InitializeSftp());
  const remote = tempFolder();
  const stored = (name) => fs.readFileSync(remote.path(name), { flag: 'r' });
  assert.deepEqual(rowsOf(sftp, sftpUploads(sftp, remote.path()), stored), []);
  sftp.Disconnect();

  const scp = new quorvan.Scp();
  const ssh = logIn(new quorvan.Ssh(), port);
  succeeds(scp, scp.UseSsh(ssh));
  const scpRemote = tempFolder();
  const scpStored = (name) => fs.readFileSync(scpRemote.path(name), { flag: 'r' });
  assert.deepEqual(rowsOf(scp, scpUploads(scp, scpRemote.path()), scpStored), []);
  ssh.Disconnect();
});

test('an upload of a file that changes while it goes up fails: Ftp2 at vsftpd', async () => {
  const peer = await startVsftpd();
  // The walks tell of progress where they count their work first.
  const ftp = clientFor(peer, { AutoGetSizeForProgress: true });
  succeeds(ftp, ftp.Connect());
  const stored = (name) => {
    const at = path.join(peer.root, name);
    const bytes = fs.existsSync(at) ? fs.readFileSync(at) : null;
    fs.rmSync(at, { force: true });
    return bytes;
  };
  assert.deepEqual(rowsOf(ftp, ftpUploads(ftp), stored), []);
  ftp.Disconnect();
});

// The module's calls block this process, so the server runs in another; it stores each body under its path.
function storingServer(folder) {
  return require('node:http').createServer((request, response) => {
    const pieces = [];
    request.on('data', (piece) => pieces.push(piece));
    request.on('end', () => {
      require('node:fs').writeFileSync(`${folder}/${request.url.slice(1)}`, Buffer.concat(pieces));
      response.end('ok');
    });
  });
}

test('an upload of a file that changes while it goes up fails: Rest stream bodies at an HTTP server', async () => {
  const bodies = tempFolder();
  const server = await startNodePeer(storingServer, bodies.path());
  const stored = (name) => (fs.existsSync(bodies.path(name)) ? bodies.read(name) : null);
  const wrong = [];
  for (const nonChunked of [false, true]) {
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect('127.0.0.1', server.port, false, true));
    wrong.push(...rowsOf(rest, restUploads(rest, nonChunked), stored, { percentOnSend: true }));
    rest.Disconnect(1000);
  }
  assert.deepEqual(wrong, []);
});

// Each body is named by its path. The server notes a body as complete once it holds the bytes that the
// Content-Length gave (in the same read as the last of them, so before it can see the connection close), and
// notes the connection's close for the bodies it carried.
function countingServer(folder) {
  const fs = require('node:fs');
  return require('node:http').createServer((request, response) => {
    const name = request.url.slice(1);
    const expected = Number(request.headers['content-length']);
    const pieces = [];
    let count = 0;
    request.socket.once('close', () => fs.writeFileSync(`${folder}/${name}.closed`, ''));
    request.on('data', (piece) => {
      pieces.push(piece);
      count += piece.length;
      if (count === expected) fs.writeFileSync(`${folder}/${name}.complete`, Buffer.concat(pieces));
    });
    request.on('end', () => {
      // A chunked body is complete once its last chunk came.
      if (Number.isNaN(expected)) fs.writeFileSync(`${folder}/${name}.complete`, Buffer.concat(pieces));
      response.end('ok');
    });
    request.on('error', () => {});
  });
}

// Every Http body from a file: a change fails the call before the body's last bytes go, so the server never
// takes a complete request of the declared length.
test('an upload of a file that changes while it goes up fails: Http bodies from a file, before the body is complete', async () => {
  const bodies = tempFolder();
  const server = await startNodePeer(countingServer, bodies.path());
  const url = (name) => `http://127.0.0.1:${server.port}/${name}`;
  const http = new quorvan.Http();
  const synchronous = (request) => {
    const response = http.SynchronousRequest('127.0.0.1', server.port, false, request);
    return response !== null && response.StatusCode === 200;
  };
  const request = (name, fields) => Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'PUT', Path: `/${name}`, ...fields });
  const half = content.length / 2;
  const members = {
    'Http.PFile': (local, name) => {
      const response = http.PFile('PUT', url(name), local, 'application/octet-stream', false, false);
      return [response !== null && response.StatusCode === 200, http];
    },
    'HttpRequest.StreamBodyFromFile': (local, name) => {
      const rq = request(name);
      assert.ok(rq.StreamBodyFromFile(local));
      return [synchronous(rq), http];
    },
    'HttpRequest.StreamChunkFromFile': (local, name) => {
      const rq = request(name);
      assert.ok(rq.StreamChunkFromFile(local, '0', String(half)));
      return [synchronous(rq), http, content.subarray(0, half)];
    },
    'HttpRequest.AddFileForUpload': (local, name) => {
      const rq = request(name, { HttpVerb: 'POST', ContentType: 'multipart/form-data' });
      assert.ok(rq.AddFileForUpload('file', local));
      return [synchronous(rq), http];
    },
    'Upload.AddFileReference': (local, name, onPercent) => {
      const upload = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: server.port, Path: `/${name}`, PercentDone: onPercent });
      upload.AddFileReference('file', local);
      return [upload.BlockingUpload(), upload];
    },
  };
  const wrong = [];
  for (const [member, send] of Object.entries(members)) {
    for (const change of [...Object.keys(changes), 'unchanged']) {
      const name = `${member.replace(/\W+/g, '_')}-${change.replace(/\W+/g, '_')}`;
      const local = localFile(tempFolder(), `${name}.bin`);
      let changed = false;
      const onPercent = (percent) => {
        if (!changed && percent >= 1 && percent <= 99) {
          if (change !== 'unchanged') changes[change][0](local);
          changed = true;
        }
        return false;
      };
      http.PercentDone = onPercent;
      const [ok, client, sent = content] = send(local, name, onPercent);
      const label = `${member}, ${change}`;
      const complete = () => (fs.existsSync(bodies.path(`${name}.complete`)) ? bodies.read(`${name}.complete`) : null);
      if (change === 'unchanged') {
        if (!ok) wrong.push(`${label}: failed: ${client.LastErrorText.split('\n').filter((l) => /fail|error/i.test(l)).slice(-2).join(' | ')}`);
        else if (!complete()?.includes(sent)) wrong.push(`${label}: the server holds other bytes`);
        continue;
      }
      if (!changed) wrong.push(`${label}: no progress was reported`);
      if (ok) wrong.push(`${label}: success`);
      else if (!changes[change][1].test(client.LastErrorText)) wrong.push(`${label}: no reason logged`);
      // The change came after bytes of the body went, so the server saw the request: the failure closes it.
      await until(() => fs.existsSync(bodies.path(`${name}.closed`)), `the server to see ${label} end`);
      if (complete() !== null) wrong.push(`${label}: the server took a complete request`);
    }
  }
  assert.deepEqual(wrong, []);
});

// The bytes of the first part of a multipart body, decoded as its Content-Encoding says.
function firstPart(body) {
  const text = body.toString('latin1');
  const start = text.indexOf('\r\n\r\n') + 4;
  const bytes = body.subarray(start, text.indexOf('\r\n--', start));
  return /content-encoding: gzip/i.test(text.slice(0, start)) ? require('node:zlib').gunzipSync(bytes) : bytes;
}

// Every Rest request whose body a Stream over a file feeds: a multipart part straight from the file, and a
// body or part from a second stream that RunStream fills from the file. A change fails the call, and the
// server never takes a complete request. A synchronous call with a Content-Length meets the change while it
// sends; an asynchronous or chunked one (which tells no percent), or one that reads its streams first (under
// an AWS signature), meets a file changed after the stream measured it; a pumped stream, a file changed
// while RunStream reads it.
test('a Rest body that a Stream over a changing file feeds fails before the body is complete: multipart parts and pumped streams', async () => {
  const bodies = tempFolder();
  const server = await startNodePeer(countingServer, bodies.path());
  const runTask = (task) => new Promise((resolve) => task.Run(() => resolve(task)));
  const newRest = (name, framing) => {
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect('127.0.0.1', server.port, false, false));
    rest.PercentDoneOnSend = true;
    rest.AddHeader('Content-Type', 'multipart/form-data');
    rest.PartSelector = '1';
    rest.AddHeader('Content-Disposition', `form-data; name="f"; filename="${name}.bin"`);
    // A compressed part sends the request chunked.
    if (framing === 'chunked') rest.AddHeader('Content-Encoding', 'gzip');
    return rest;
  };
  const withPart = (rest, stream) => {
    assert.ok(rest.SetMultipartBodyStream(stream));
    rest.PartSelector = '0';
  };
  const fileStream = (local) => {
    const stream = new quorvan.Stream();
    stream.SourceFile = local;
    assert.equal(stream.Length, content.length);
    return stream;
  };
  const multipart = {
    'Rest.SendReqMultipart': async (rest, name) => rest.SendReqMultipart('POST', `/${name}`) && rest.ReadResponseHeader() === 200,
    'Rest.FullRequestMultipart': async (rest, name) => rest.FullRequestMultipart('POST', `/${name}`) !== null,
    'Rest.SendReqMultipartAsync': async (rest, name) => (await runTask(rest.SendReqMultipartAsync('POST', `/${name}`))).GetResultBool() && rest.ReadResponseHeader() === 200,
    'Rest.FullRequestMultipartAsync': async (rest, name) => (await runTask(rest.FullRequestMultipartAsync('POST', `/${name}`))).GetResultString() !== null,
  };
  // Each row: (local, name, change) gives [ok, the log that tells why, the body's bytes as the server holds them].
  const rows = {};
  for (const framing of ['with its length', 'chunked']) {
    for (const [member, send] of Object.entries(multipart)) {
      rows[`${member}, part from a file (${framing})`] = async (local, name, change) => {
        const rest = newRest(name, framing);
        const stream = fileStream(local);
        withPart(rest, stream);
        if (member.endsWith('Async') || framing === 'chunked') change();
        else rest.PercentDone = (percent) => (percent >= 1 && percent <= 99 && change(), false);
        return [await send(rest, name), rest.LastErrorText, firstPart];
      };
    }
    rows[`Rest.FullRequestMultipart under AWS, part from a file (${framing})`] = async (local, name, change) => {
      const rest = newRest(name, framing);
      const aws = Object.assign(new quorvan.AuthAws(), { AccessKey: 'AKIDEXAMPLE', SecretKey: 'secret', Region: 'us-east-1', ServiceName: 's3' });
      assert.ok(rest.SetAuthAws(aws));
      withPart(rest, fileStream(local));
      change();
      return [rest.FullRequestMultipart('POST', `/${name}`) !== null, rest.LastErrorText, firstPart];
    };
  }
  // `pump` is RunStream by default; the Rest call runs as a task while the pump runs here.
  const runStream = (source, onPercent) => {
    source.PercentDone = onPercent;
    return [source.RunStream(), source];
  };
  const pumped = (send, pump = runStream) => async (local, name, change) => {
    const source = new quorvan.Stream();
    source.SourceFile = local;
    const body = new quorvan.Stream();
    assert.ok(body.SetSourceStream(source));
    const [rest, task, holds] = send(body, name);
    const finished = runTask(task);
    const [run, pumper] = pump(source, (percent) => (percent >= 1 && percent <= 99 && change(), false));
    const ok = (await finished).GetResultString() !== null;
    return [ok && run, run ? rest.LastErrorText : pumper.LastErrorText, holds];
  };
  for (const nonChunked of [false, true]) {
    rows[`Rest.FullRequestStreamAsync, a stream that RunStream fills (${nonChunked ? 'read first' : 'chunked'})`] = pumped((body, name) => {
      const rest = new quorvan.Rest();
      succeeds(rest, rest.Connect('127.0.0.1', server.port, false, false));
      rest.StreamNonChunked = nonChunked;
      return [rest, rest.FullRequestStreamAsync('PUT', `/${name}`, body), (bytes) => bytes];
    });
  }
  rows['Rest.FullRequestStreamAsync, a stream that CompressStream fills (read first)'] = pumped(
    (body, name) => {
      const rest = new quorvan.Rest();
      succeeds(rest, rest.Connect('127.0.0.1', server.port, false, false));
      return [rest, rest.FullRequestStreamAsync('PUT', `/${name}`, body), (bytes) => require('node:zlib').inflateRawSync(bytes)];
    },
    (source, onPercent) => {
      const compression = Object.assign(new quorvan.Compression(), { Algorithm: 'deflate', PercentDone: onPercent });
      return [compression.CompressStream(source), compression];
    },
  );
  rows['Rest.FullRequestMultipartAsync, part from a stream that RunStream fills'] = pumped((body, name) => {
    const rest = newRest(name, 'with its length');
    withPart(rest, body);
    return [rest, rest.FullRequestMultipartAsync('POST', `/${name}`), firstPart];
  });

  const wrong = [];
  for (const [row, send] of Object.entries(rows)) {
    for (const change of [...Object.keys(changes), 'unchanged']) {
      const name = `${row.replace(/\W+/g, '_')}-${change.replace(/\W+/g, '_')}`;
      const local = localFile(tempFolder(), `${name}.bin`);
      let changed = false;
      const changeNow = () => {
        if (!changed && change !== 'unchanged') changes[change][0](local);
        changed = true;
      };
      const [ok, log, holds] = await send(local, name, changeNow);
      const label = `${row}, ${change}`;
      const complete = () => (fs.existsSync(bodies.path(`${name}.complete`)) ? bodies.read(`${name}.complete`) : null);
      if (change === 'unchanged') {
        if (!ok) wrong.push(`${label}: failed: ${log.split('\n').filter((l) => /fail|error/i.test(l)).slice(-2).join(' | ')}`);
        else if (!content.equals(complete() === null ? Buffer.alloc(0) : holds(complete()))) wrong.push(`${label}: the server holds other bytes`);
        continue;
      }
      if (!changed) wrong.push(`${label}: no progress was reported`);
      if (ok) wrong.push(`${label}: success`);
      else if (!changes[change][1].test(log)) wrong.push(`${label}: no reason logged`);
      // A request whose body began to go is closed before the body is complete; one that reads its stream
      // first sends nothing.
      if (!/AWS|read first/.test(row)) await until(() => fs.existsSync(bodies.path(`${name}.closed`)), `the server to see ${label} end`);
      if (complete() !== null) wrong.push(`${label}: the server took a complete request`);
    }
  }
  assert.deepEqual(wrong, []);
});
