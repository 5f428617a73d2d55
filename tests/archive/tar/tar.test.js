'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const { dirname } = require('node:path');
const { test } = require('node:test');
const { gzipSync } = require('node:zlib');
const { fails, patternBytes, python, quorvan, run, succeeds, tempFolder } = require('../../support');

const deepName = `${'d'.repeat(90)}/${'f'.repeat(70)}.txt`;
const tree = {
  'readme.txt': 'Read me.',
  'empty': '',
  'bin/start.sh': '#!/bin/sh\n',
  'docs/readme.txt': 'x'.repeat(512),
  'docs/größe 日本.bin': patternBytes(300_001),
  [deepName]: 'deep',
};
const modified = new Date('2020-02-03T04:05:06Z');
const lzw = '--use-compress-program=compress -f';

function makeTree(files = tree) {
  const folder = tempFolder();
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(dirname(folder.path(name)), { recursive: true });
    fs.utimesSync(folder.write(name, content), modified, modified);
  }
  return folder.path();
}

const filesIn = (root) => run('find', [root, '-type', 'f', '-printf', '%P\n']).toString().split('\n').filter(Boolean).sort();
const assertSameTree = (a, b) => run('diff', ['-r', '--no-dereference', a, b]);
const newTar = (settings = {}) => Object.assign(new quorvan.Tar(), { UntarFromDir: tempFolder().path('out') }, settings);

function gnuTar(root, ...options) {
  const path = tempFolder().path('archive');
  run('tar', ['-c', '-f', path, ...options, '-C', root, ...fs.readdirSync(root).sort()]);
  return path;
}

/** An archive by Python's tarfile, from `{ name, text, ...TarInfo attributes }`. */
function pythonTar(entries, globalRecords = {}) {
  const program = `
import io, json, tarfile
out = io.BytesIO()
with tarfile.open(fileobj=out, mode='w', format=tarfile.PAX_FORMAT, pax_headers=data['globalRecords']) as archive:
    for entry in data['entries']:
        content = entry.pop('text', '').encode()
        info = tarfile.TarInfo()
        info.size = len(content)
        for key, value in entry.items(): setattr(info, key, value.encode() if key == 'type' else value)
        archive.addfile(info, io.BytesIO(content))
print(json.dumps(out.getvalue().hex()))`;
  return Buffer.from(python(program, { entries, globalRecords }), 'hex');
}

test('GNU tar extracts each form and each compression that we write', () => {
  const root = makeTree();
  fs.symlinkSync('readme.txt', `${root}/link`);
  fs.symlinkSync(deepName, `${root}/long link`);

  for (const [WriteFormat, method] of [['gnu', 'WriteTar'], ['posix', 'WriteTarGz'], ['star', 'WriteTarBz2']]) {
    const tar = newTar({ WriteFormat });
    const folder = tempFolder();
    succeeds(tar, tar.AddDirRoot(root));
    succeeds(tar, tar[method](folder.path('archive')));
    run('tar', ['-xf', 'archive', '--one-top-level=out'], { cwd: folder.path() });
    assertSameTree(root, folder.path('out'));
    assert.deepEqual(fs.statSync(folder.path('out/empty')).mtime, modified);
  }
});

test('the headers carry the prefixes, modes and owners that are set', () => {
  const root = makeTree();
  const tar = newTar({ DirPrefix: 'top//', FileMode: 0o600, DirMode: 0o700, UserId: 3_000_000, UserName: 'ada' });
  tar.MustNotMatch = '*.bin';
  tar.AddFile(`${root}/bin/start.sh`);
  tar.AddFile2(`${root}/readme.txt`, 'other\\name');
  tar.AddDirRoot2('manual', `${root}/docs`);
  const path = tempFolder().path('a.tar');
  succeeds(tar, tar.WriteTar(path));

  const list = 'import json, tarfile; print(json.dumps([[m.name, m.mode, m.uid, m.uname] for m in tarfile.open(data)]))';
  assert.deepEqual(python(list, path), [
    ['top/start.sh', 0o755, 3_000_000, 'ada'],
    ['other/name', 0o600, 3_000_000, 'ada'],
    ['top/manual/readme.txt', 0o600, 3_000_000, 'ada'],
  ]);
});

test('an archive leaves itself out, and a failed write keeps the earlier one', () => {
  const root = makeTree({ 'a.txt': 'a' });
  const path = `${root}/self.tar`;
  const tar = newTar({ WriteFormat: 'ustar' });
  tar.AddDirRoot(root);
  succeeds(tar, tar.WriteTar(path) && tar.WriteTar(path));

  tar.AddFile2(`${root}/a.txt`, `${'p'.repeat(180)}/name`);
  fails(tar, tar.WriteTar(path), 'Max lengths for ustar format');
  assert.equal(run('tar', ['-tf', path]).toString(), 'a.txt\n');
  assert.deepEqual(filesIn(root), ['a.txt', 'self.tar']);
});

test('a directory that cannot be listed fails the write, as it fails GNU tar', { skip: process.geteuid() !== 0 && 'needs root to change users' }, () => {
  const root = makeTree({ 'a.txt': 'a', 'locked/b.txt': 'b' });
  fs.chmodSync(`${root}/locked`, 0o300);
  run('chown', ['-R', '65534', root]);
  const tar = newTar();
  tar.AddDirRoot(root);
  process.seteuid(65534);
  try {
    fails(tar, tar.WriteTar(`${root}/out.tar`), /Failed to list directory[^]*locked/);
    assert.equal(spawnSync('tar', ['-cf', `${root}/gnu.tar`, '-C', root, 'a.txt', 'locked']).status, 2);
  } finally {
    process.seteuid(0);
  }
  assert.equal(fs.existsSync(`${root}/out.tar`), false);
});

test('a file that changes its size fails the write, and so does an abort', () => {
  const root = makeTree({ 'log.txt': 'short' });
  const path = tempFolder().path('a.tar');
  const tar = newTar({ ProgressInfo: () => fs.appendFileSync(`${root}/log.txt`, ' and longer') });
  tar.AddDirRoot(root);
  fails(tar, tar.WriteTar(path), 'changed its size');

  const aborting = newTar({ PercentDone: () => true });
  aborting.AddDirRoot(makeTree());
  fails(aborting, aborting.WriteTarGz(path), /abort/i);
  assert.equal(fs.existsSync(path), false);
});

test('we extract each form and each compression that GNU tar writes', () => {
  const root = makeTree();
  const cases = [
    ['Untar', '--format=gnu'],
    ['Untar', '--format=ustar'],
    ['UntarGz', '--format=pax', '--gzip'],
    ['UntarBz2', '--bzip2'],
    ['UntarZ', lzw],
  ];
  for (const [method, ...options] of cases) {
    const tar = newTar();
    assert.equal(tar[method](gnuTar(root, ...options)), method === 'Untar' ? 9 : true, tar.LastErrorText);
    assertSameTree(root, tar.UntarFromDir);
    assert.deepEqual(fs.statSync(`${tar.UntarFromDir}/empty`).mtime, modified);
  }

  for (const [Class, method, option] of [['Gzip', 'UnTarGz', '--gzip'], ['UnixCompress', 'UnTarZ', lzw]]) {
    const [object, out] = [new quorvan[Class](), tempFolder().path('out')];
    succeeds(object, object[method](gnuTar(root, option), out, true));
    assertSameTree(root, out);
  }
});

test('patterns, a maximum and discarded paths select what is written', () => {
  const path = gnuTar(makeTree(), '--sort=name');
  const cases = [
    [{ MustMatch: 'README.TXT' }, 2, ['docs/readme.txt', 'readme.txt']],
    [{ MustMatch: 'README.TXT', UntarCaseSensitive: true }, 0, []],
    [{ MustMatch: '*readme*', MustNotMatch: 'readme.txt' }, 1, ['docs/readme.txt']],
    [{ MustMatch: '*.sh', UntarDiscardPaths: true }, 1, ['start.sh']],
    [{ UntarMaxCount: 2 }, 2, ['bin/start.sh']],
    [{ SuppressOutput: true }, 9, []],
  ];
  for (const [settings, count, files] of cases) {
    const tar = newTar({ UntarFromDir: tempFolder().path(), ...settings });
    assert.equal(tar.Untar(path), count);
    assert.deepEqual(filesIn(tar.UntarFromDir), files);
  }
});

test('no entry leaves the folder, by its name or through a link', () => {
  const folder = tempFolder();
  const [out, outside] = ['out', 'outside'].map((name) => fs.mkdirSync(folder.path(name), { recursive: true }));
  fs.symlinkSync(outside, `${out}/door`);
  fs.symlinkSync(folder.write('outside/precious', 'kept'), `${out}/alias`);
  const tar = newTar({ UntarFromDir: out, NoAbsolutePaths: false });

  const names = ['../a', 'C:../b', 'x\\..\\..\\c', '/rooted', 'alias', 'trap/d'];
  const trap = { name: 'snare', type: '2', linkname: outside };
  assert.equal(tar.UntarFromMemory(pythonTar([trap, ...names.map((name) => ({ name, text: 'evil' }))])), 4);
  assert.deepEqual(filesIn(out), ['alias', 'rooted', 'snare', 'trap/d']);

  assert.equal(tar.UntarFromMemory(pythonTar([{ name: 'door/new/e', text: 'evil' }])), -1);
  assert.match(tar.LastErrorText, /A folder on the way is a symbolic link/);
  assert.deepEqual(fs.readdirSync(outside), ['precious']);
  assert.equal(fs.readFileSync(`${outside}/precious`, 'utf8'), 'kept');
});

test('PAX records and long names apply to their entry, and are no files', () => {
  const name = `line\nbreak/${'long/'.repeat(250)}file`;
  const archive = pythonTar([{ name, text: 'found', uid: 5_000_000, mode: 0o640, mtime: 1_600_000_000.5 }], { comment: 'all' });
  const tar = newTar({ CaptureXmlListing: true });
  assert.equal(tar.UntarFromMemory(archive), 1);
  assert.equal(fs.statSync(`${tar.UntarFromDir}/${name}`).mtimeMs, 1_600_000_000_000);
  assert.match(tar.XmlListing, /<mode octal="640">416<\/mode>\r\n\t\t<uid>5000000</);
  assert.equal(tar.UntarFirstMatchingToMemory(archive, '*').toString(), 'found');
  fails(tar, tar.UntarFirstMatchingToMemory(archive, '*.txt'), 'No match found to extract.');

  const root = makeTree();
  fs.symlinkSync(deepName, `${root}/${'l'.repeat(120)}`);
  const path = gnuTar(root, '--format=gnu');
  const data = new quorvan.BinData();
  succeeds(tar, tar.UntarFirstMatchingToBd(path, deepName, data));
  assert.equal(data.GetString('utf-8'), 'deep');
  const listing = tar.ListXml(path);
  run('xmllint', ['--noout', '-'], { input: listing });
  assert.ok(listing.includes(`<longFilename>${'l'.repeat(120)}</longFilename>`));
});

test('a size above 8 GiB is read, and its data passed over', () => {
  const program = `
import tarfile
with open(data, 'wb') as out:
    for name, size, form in [('a', 9 << 30, tarfile.GNU_FORMAT), ('b', 9 << 30, tarfile.PAX_FORMAT), ('c', 0, tarfile.GNU_FORMAT)]:
        info = tarfile.TarInfo(name)
        info.size = size
        out.write(info.tobuf(form))
        out.seek(size, 1)
    out.write(bytes(1024))
print(0)`;
  const path = tempFolder().path('sparse.tar');
  python(program, path);
  const tar = newTar({ MustMatch: 'c' });
  assert.equal(tar.Untar(path), 1, tar.LastErrorText);
});

test('damage is a failure', () => {
  const good = pythonTar([{ name: 'a', text: 'x'.repeat(1000) }, { name: 'b', text: 'y' }]);
  const flipped = (bytes, at) => Buffer.from(bytes.with(at, bytes.at(at) ^ 1));
  const hugeRecord = pythonTar([{ name: 'a', pax_headers: { comment: 'c'.repeat(100_000) } }]);
  const cutRecords = pythonTar([{ name: 'a', pax_headers: { comment: 'c'.repeat(600) } }]).subarray(0, 900);
  const cases = [
    ['VerifyTar', flipped(good, 1536), 'checksum'],
    ['VerifyTar', good.subarray(0, 2560), 'Failed to read TAR header.'],
    ['VerifyTar', Buffer.from('PK\x03\x04'.padEnd(512)), 'This is a .zip archive'],
    ['UntarGz', gzipSync(good.subarray(0, 700)), 'Unexpected end of archive file.'],
    ['UntarGz', gzipSync(good.subarray(0, 1600)), 'Improperly terminated TAR archive.'],
    ['UntarGz', flipped(gzipSync(good), -6), /checksum|CRC/i],
    ['UntarGz', gzipSync(hugeRecord), 'Invalid size in PAX extended header.'],
    ['VerifyTar', cutRecords, 'Failed to read PAX extended header.'],
    ['UntarGz', gzipSync(cutRecords), 'Unexpected end of archive file.\\s+unTarGz failed.'],
  ];
  for (const [method, bytes, reason] of cases) {
    const tar = newTar();
    assert.equal(tar[method](tempFolder().write('archive', bytes)), false, reason);
    assert.match(tar.LastErrorText, new RegExp(reason));
  }

  // A count of -1 is a failure, for LastMethodSuccess too.
  const cut = good.subarray(0, 700);
  for (const untar of [(tar) => tar.Untar(tempFolder().write('archive', cut)), (tar) => tar.UntarFromMemory(cut)]) {
    const tar = newTar();
    assert.equal(untar(tar), -1);
    assert.equal(tar.LastMethodSuccess, false);
  }

  const tar = newTar();
  const twoMembers = Buffer.concat([gzipSync(good.subarray(0, 777)), gzipSync(good.subarray(777, 2560))]);
  succeeds(tar, tar.UntarGz(tempFolder().write('archive', twoMembers)));
  assert.deepEqual(filesIn(tar.UntarFromDir), ['a', 'b']);
});

// A large file is written under a temporary name, a small one of a compressed archive in place and whole.
test('a member cut short leaves no file, and spares an earlier one of its name', () => {
  const archive = fs.readFileSync(gnuTar(makeTree({ 'a.txt': 'aaa', 'big.bin': patternBytes(3 << 20), 'small.bin': patternBytes(60_000) })));
  const cut = (name, kept) => archive.subarray(0, archive.indexOf(Buffer.from(name)) + 512 + kept);
  const cases = [
    ['Untar', cut('big.bin', 524_800), 'big.bin'],
    ['UntarGz', gzipSync(cut('big.bin', 524_800)), 'big.bin'],
    ['Untar', cut('small.bin', 30_000), 'small.bin'],
    ['UntarGz', gzipSync(cut('small.bin', 30_000)), 'small.bin'],
  ];
  for (const [method, bytes, name] of cases) {
    for (const earlier of [null, 'earlier']) {
      const tar = newTar();
      if (earlier) {
        fs.mkdirSync(tar.UntarFromDir, { recursive: true });
        fs.writeFileSync(`${tar.UntarFromDir}/${name}`, earlier);
      }
      fails(tar, tar[method](tempFolder().write('archive', bytes)), 'Unexpected end of archive file.');
      const left = fs.readdirSync(tar.UntarFromDir);
      assert.deepEqual(left.filter((file) => file.startsWith('.') || file === name), earlier ? [name] : [], `${method} ${name}`);
      if (earlier) assert.equal(fs.readFileSync(`${tar.UntarFromDir}/${name}`, 'utf8'), earlier);
    }
  }
});

test('a name too long for the file system fails its member alone, as with GNU tar', () => {
  const long = 'n'.repeat(300);
  const archive = pythonTar([
    { name: 'a', text: 'first' },
    { name: long, text: 'lost' },
    { name: `${long}/inner`, text: 'lost' },
    { name: 'big', text: 'b'.repeat(2 << 20) },
    { name: 'z', text: 'last' },
  ]);
  const peer = tempFolder().path();
  const verdict = spawnSync('tar', ['-x', '-f', '-', '-C', peer], { input: archive });
  assert.match(String(verdict.stderr), /File name too long/);
  for (const [method, bytes] of [['Untar', archive], ['UntarGz', gzipSync(archive)]]) {
    const tar = newTar();
    fails(tar, tar[method](tempFolder().write('archive', bytes)), 'Not all files extracted successfully.');
    assert.match(tar.LastErrorText, /too long for the file system/);
    assertSameTree(peer, tar.UntarFromDir);
  }
});

// The archive is inflated on a second thread, ahead of the files being written.
test('an abort or damage stops the extraction of a large archive', () => {
  const files = Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`f${i}.bin`, patternBytes(100_000, i + 1)]));
  const archive = fs.readFileSync(gnuTar(makeTree(files), '--gzip'));
  const path = tempFolder().write('archive.tgz', archive);

  let calls = 0;
  const aborting = newTar({ PercentDone: () => ++calls === 3 });
  fails(aborting, aborting.UntarGz(path), /abort/i);
  assert.ok(filesIn(aborting.UntarFromDir).length < 30);

  const damaged = tempFolder().write('damaged.tgz', Buffer.from(archive.with(archive.length >> 1, ~archive[archive.length >> 1] & 255)));
  const tar = newTar();
  fails(tar, tar.UntarGz(damaged), 'unTarGz inflate failed (2)');
  const gzip = new quorvan.Gzip();
  fails(gzip, gzip.UnTarGz(damaged, tempFolder().path('out'), true), 'unTarGz inflate failed (1)');
});

// Small files are finished on other threads; names are still taken in the archive's order.
test('of entries with one name among many small files, the last wins as with GNU tar', () => {
  const many = Object.fromEntries(Array.from({ length: 300 }, (_, i) => [`f${i}.txt`, `file ${i}\n`.repeat(i % 50)]));
  const versions = ['first', 'second', 'x'.repeat(2 << 20)].map((text) => makeTree({ 'dup.txt': text }));
  const path = gnuTar(makeTree(many), '--sort=name');
  for (const root of versions) run('tar', ['-r', '-f', path, '-C', root, 'dup.txt']);
  run('tar', ['-r', '-f', path, '-C', versions[1], 'dup.txt']);
  const archive = tempFolder().write('archive.tgz', gzipSync(fs.readFileSync(path)));

  const peer = tempFolder().path();
  run('tar', ['-x', '-z', '-f', archive, '-C', peer]);
  const tar = newTar();
  succeeds(tar, tar.UntarGz(archive));
  assertSameTree(peer, tar.UntarFromDir);
  assert.equal(fs.readFileSync(`${tar.UntarFromDir}/dup.txt`, 'utf8'), 'second');
  assert.equal(filesIn(tar.UntarFromDir).length, 301);
});

test('dpkg-deb reads our package', () => {
  const folder = tempFolder();
  const control = 'Package: demo\nVersion: 1.0\nArchitecture: all\nMaintainer: Ada\nDescription: A demo\n';
  const tar = newTar();
  tar.AddFile(folder.write('control', control));
  succeeds(tar, tar.WriteTarGz(folder.path('control.tar.gz')));
  const root = makeTree();
  fs.renameSync(gnuTar(root, '--xz'), folder.path('data.tar.xz'));

  const [controlPath, dataPath, debPath] = ['control.tar.gz', 'data.tar.xz', 'demo.deb'].map((name) => folder.path(name));
  succeeds(tar, tar.CreateDeb(controlPath, dataPath, debPath));
  assert.equal(run('dpkg-deb', ['--field', debPath]).toString(), control);
  run('dpkg-deb', ['--extract', debPath, folder.path('out')]);
  assertSameTree(root, folder.path('out'));
});
