'use strict';

// Every upload of a local file sends the file as it stands: one that grows or shrinks while it goes up fails
// the call with "The file changed its size while it was read." in the log, where the server was left with
// other bytes than the file held when the call began or ended, and the call said success. The change is made
// from the first progress callback, so each row is the same on every run; the same file unchanged goes up
// whole. The servers are OpenSSH's internal-sftp, vsftpd and an HTTP server of Node's, at their defaults.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { patternBytes, quorvan, startNodePeer, succeeds, tempFolder } = require('../support');
const { logIn, startSshd } = require('../support/sshd');
const { clientFor, startVsftpd } = require('./ftp/peers');

// Past the size that is counted in memory first, so that the file is read from the disk while it is sent.
const content = patternBytes(1 << 20, 5);
const changes = {
  grows: (at) => fs.appendFileSync(at, 'more'),
  shrinks: (at) => fs.truncateSync(at, 1000),
};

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
      const name = `${member.replace(/\W+/g, '_')}-${change}.bin`;
      const local = folder.write(name, content);
      let changed = false;
      const changeNow = () => {
        if (change !== 'unchanged') changes[change](local);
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
      else if (!/The file changed its size while it was read\./.test(log)) wrong.push(`${label}: no reason logged`);
    }
  }
  return wrong;
}

test('an upload of a file that changes its size while it goes up fails: SFtp at internal-sftp', async () => {
  const { port } = await startSshd({ Subsystem: 'sftp internal-sftp' });
  const sftp = logIn(new quorvan.SFtp(), port);
  succeeds(sftp, sftp.InitializeSftp());
  const remote = tempFolder();
  const stored = (name) => fs.readFileSync(remote.path(name), { flag: 'r' });
  assert.deepEqual(rowsOf(sftp, sftpUploads(sftp, remote.path()), stored), []);
  sftp.Disconnect();
});

test('an upload of a file that changes its size while it goes up fails: Ftp2 at vsftpd', async () => {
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

test('an upload of a file that changes its size while it goes up fails: Rest stream bodies at an HTTP server', async () => {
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
