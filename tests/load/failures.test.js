'use strict';

// A peer that dies, a full disk and an abort: each call fails, says why, and leaves an earlier file whole.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const zlib = require('node:zlib');
const { quorvan, fails, patternBytes, startNodePeer, succeeds, tempFolder } = require('../support');
const { makeSelfSigned } = require('../support/certificates');
const { connect } = require('../net/connection/support');
const { startNginx } = require('../net/http/peers');
const { startSshd } = require('../support/sshd');

const folder = tempFolder();
const earlier = patternBytes(100_000, 2);
const payload = patternBytes(2 << 20, 3);
const sources = {
  file: folder.write('payload.bin', payload),
  gzip: folder.write('payload.gz', zlib.gzipSync(payload)),
  tar: folder.path('payload.tar'),
  zip: folder.path('payload.zip'),
};

let nginx;
before(async () => {
  nginx = await startNginx();
  nginx.folder.write('www/payload.bin', payload);
  spawnSync('tar', ['-cf', sources.tar, '-C', folder.path(), 'payload.bin']);
  const zip = new quorvan.Zip();
  succeeds(zip, zip.NewZip(sources.zip));
  succeeds(zip, zip.AppendFiles(sources.file, false));
  succeeds(zip, zip.WriteZip());
});

// Each writes `target`, or a file "payload.bin" in its folder, by a call on a new object of its class.
const writers = {
  'Http.Download': (http, target, url = `${nginx.url}/payload.bin`) => http.Download(url, target),
  'Gzip.CompressFile': (gzip, target) => gzip.CompressFile(sources.file, target),
  'Gzip.UncompressFile': (gzip, target) => gzip.UncompressFile(sources.gzip, target),
  'Zip.WriteZip': (zip, target) =>
    succeeds(zip, zip.NewZip(target) && zip.AppendFiles(sources.file, false)) && zip.WriteZip(),
  'Zip.Unzip': (zip, target) => succeeds(zip, zip.OpenZip(sources.zip)) && zip.Unzip(path.dirname(target)),
  'Tar.WriteTar': (tar, target) => succeeds(tar, tar.AddFile(sources.file)) && tar.WriteTar(target),
  'Tar.WriteTarGz': (tar, target) => succeeds(tar, tar.AddFile(sources.file)) && tar.WriteTarGz(target),
  'Tar.Untar': (tar, target) => tar.Untar(sources.tar),
};

// These report no progress, and so cannot be aborted.
const plainWriters = {
  'Gzip.WriteFile': (gzip, target) => gzip.WriteFile(target, payload),
  'FileAccess.WriteEntireFile': (files, target) => files.WriteEntireFile(target, payload),
  'FileAccess.WriteEntireTextFile': (files, target) =>
    files.WriteEntireTextFile(target, payload.toString('hex'), 'utf-8', false),
  'FileAccess.FileCopy': (files, target) => files.FileCopy(sources.file, target, false),
  // The file holds every byte, which ISO-8859-2 reads each as a character (windows-1252 leaves five out).
  'FileAccess.ReplaceStrings': (files, target) =>
    files.ReplaceStrings(target, 'iso-8859-2', new TextDecoder('iso-8859-2').decode(Buffer.from([earlier.find(Boolean)])), 'x'.repeat(1000)),
  'FileAccess.ReassembleFile': (files, target) => {
    const parts = folder.path('parts');
    fs.mkdirSync(parts, { recursive: true });
    return succeeds(files, files.SplitFile(sources.file, 'part', 'p', 300_000, parts)) &&
      files.ReassembleFile(parts, 'part', 'p', target);
  },
};

/** Runs a writer on a new object with these properties, and returns the object and the result. */
function write(name, target, properties = {}, ...more) {
  const object = Object.assign(new quorvan[name.split('.')[0]](), properties);
  // The TLS peers' certificates are of no trusted authority.
  if (object instanceof quorvan.Http) Object.assign(object, { ReadTimeout: 60, RequireSslCertVerify: false });
  if (object instanceof quorvan.Tar) object.UntarFromDir = path.dirname(target);
  const writer = writers[name] ?? plainWriters[name];
  return [object, writer(object, target, ...more)];
}

/** The earlier file is there as it was, alone in its folder. */
function assertWhole(target, name) {
  assert.ok(fs.readFileSync(target).equals(earlier), `${name} damaged the earlier file`);
  assert.deepEqual(fs.readdirSync(path.dirname(target)), [path.basename(target)], name);
}

// A peer that announces the payload, sends a part of it, and then dies or, with `stall`, waits.
const startBreakingPeer = (options) =>
  startNodePeer(
    ({ tls, stall, size, identity }) => {
      const module = require(tls ? 'https' : 'http');
      return module.createServer(identity ?? {}, (request, response) => {
        response.writeHead(200, { 'Content-Length': String(size) });
        response.write(Buffer.alloc(size / 8), () => stall || process.kill(process.pid, 'SIGKILL'));
      });
    },
    { size: payload.length, ...options },
  );

test('a peer that dies in mid-transfer fails the download, the socket and the channel', async () => {
  const { keyPem: key, pem: cert } = makeSelfSigned('/CN=localhost');
  for (const tls of [false, true]) {
    const peer = await startBreakingPeer({ tls, identity: { key, cert } });
    const target = folder.write(`killed/${tls}/payload.bin`, earlier);
    const url = `${tls ? 'https' : 'http'}://127.0.0.1:${peer.port}/`;
    const [http, result] = write('Http.Download', target, {}, url);
    fails(http, result, 'connection closed');
    assert.match(http.LastErrorText, /Failed to read response body/);
    assertWhole(target, 'Http.Download');
  }

  const dying = await startNodePeer(() =>
    require('net').createServer((c) => c.write(Buffer.alloc(1 << 20), () => process.kill(process.pid, 'SIGKILL'))),
  );
  const socket = connect(dying.port);
  fails(socket, socket.ReceiveBytesN(4 << 20), 'connection closed');

  const sshd = await startSshd();
  const ssh = sshd.connect();
  // The shell kills the server's process of this connection before it can report the command's end.
  const channel = ssh.QuickCmdSend('head -c 300000 /dev/zero; kill -9 $PPID');
  fails(ssh, ssh.ChannelReceiveToClose(channel), 'Socket connection lost');
  assert.equal(ssh.IsConnected, false);
  await sshd.stop();
});

// A tmpfs of 1 MiB, for a full disk. Mounting one needs root and a kernel or container that allows it.
const disk = (() => {
  const mountPoint = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvan-disk-'));
  const options = ['-t', 'tmpfs', '-o', 'size=1m,mode=0700', 'quorvan-test', mountPoint];
  const mounted = spawnSync('mount', options, { encoding: 'utf8' });
  if (mounted.status !== 0) {
    fs.rmdirSync(mountPoint);
    const why = (mounted.stderr || mounted.error?.message || '').split('\n')[0];
    return { reason: `A tmpfs cannot be mounted here: ${why}` };
  }
  let isMounted = true;
  const unmount = () => {
    if (isMounted && spawnSync('umount', ['--lazy', mountPoint]).status === 0) fs.rmdirSync(mountPoint);
    isMounted = false;
  };
  after(unmount);
  process.on('exit', unmount);
  return { path: (...names) => path.join(mountPoint, ...names) };
})();

/** Empties the disk, and fills it up to `room` bytes. */
function fill(room) {
  for (const name of fs.readdirSync(disk.path())) fs.rmSync(disk.path(name), { recursive: true });
  const filler = fs.openSync(disk.path('filler'), 'w');
  try {
    for (const chunk = Buffer.alloc(64 << 10); ; ) fs.writeSync(filler, chunk);
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
  } finally {
    fs.closeSync(filler);
  }
  fs.truncateSync(disk.path('filler'), Math.max(0, fs.statSync(disk.path('filler')).size - room));
}

test('a full disk fails each writer, and leaves the earlier file', { skip: disk.reason }, () => {
  for (const name of [...Object.keys(writers), ...Object.keys(plainWriters)]) {
    fill((64 << 10) + earlier.length);
    const target = disk.path(name, 'payload.bin');
    fs.mkdirSync(path.dirname(target));
    fs.writeFileSync(target, earlier);

    const [object, result] = write(name, target);
    fails(object, result, 'No space left on device');
    assertWhole(target, name);
  }
});

test('a full disk fails the extraction of many small files, and says why', { skip: disk.reason }, () => {
  const tree = folder.path('small');
  fs.mkdirSync(tree, { recursive: true });
  const text = 'x'.repeat(2000);
  for (let i = 0; i < 200; i++) fs.writeFileSync(path.join(tree, `f${i}.txt`), text);
  const archive = folder.path('small.tgz');
  spawnSync('tar', ['-czf', archive, '-C', tree, '.']);

  fill(64 << 10);
  const out = disk.path('small');
  const tar = Object.assign(new quorvan.Tar(), { UntarFromDir: out });
  fails(tar, tar.UntarGz(archive), 'No space left on device');
  assert.match(tar.LastErrorText, /Failed to write tar data to output/);
  // Only the file that failed is incomplete; none after it is left empty.
  const written = fs.readdirSync(out).map((name) => fs.readFileSync(path.join(out, name), 'utf8'));
  assert.ok(written.length < 200);
  assert.ok(written.filter((content) => content !== text).length <= 1, `${written.length} files`);
});

test('a block received to a full disk is taken back, and comes again', { skip: disk.reason }, async () => {
  const sent = payload.subarray(0, 300_000);
  const serve = (bytes) => require('net').createServer((c) => c.end(Buffer.from(bytes, 'hex')));
  const peer = await startNodePeer(serve, sent.toString('hex'));
  fill((64 << 10) + earlier.length);
  const target = disk.path('received.bin');
  fs.writeFileSync(target, earlier);

  const socket = connect(peer.port);
  let failures = 0;
  for (let size = earlier.length; size < earlier.length + sent.length; size = fs.statSync(target).size) {
    if (socket.ReceiveBytesToFile(target)) continue;
    fails(socket, false, 'No space left on device');
    assert.equal(fs.statSync(target).size, size);
    assert.equal(++failures, 1);
    fs.rmSync(disk.path('filler'));
  }
  assert.equal(failures, 1);
  assert.ok(fs.readFileSync(target).equals(Buffer.concat([earlier, sent])));
});

test('an abort stops each writer, and leaves the earlier file', async () => {
  // The download can only end by the abort.
  const stalling = await startBreakingPeer({ stall: true });
  for (const name of Object.keys(writers)) {
    const target = folder.write(`aborted/${name}/payload.bin`, earlier);
    let checks = 0;
    const properties = { HeartbeatMs: 1, AbortCheck: () => ++checks > 0 };
    const [object, result] = write(name, target, properties, `http://127.0.0.1:${stalling.port}/`);
    fails(object, result, /abort/i);
    assert.ok(checks > 0, name);
    assertWhole(target, name);
  }
  await stalling.stop();
});
