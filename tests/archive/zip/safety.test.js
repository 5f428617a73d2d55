'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const { crc32 } = require('node:zlib');
const { fails, run, succeeds, tempFolder } = require('../../support');
const { contentsOf, newZip, openZip, samples } = require('./support');

function reopened(bytes, settings) {
  const zip = newZip(settings);
  succeeds(zip, zip.OpenFromMemory(bytes));
  return zip;
}

test('no name and no link leads out of the target folder', () => {
  const folder = tempFolder();
  const victim = folder.write('outside/victim', 'safe');
  fs.mkdirSync(folder.path('out'));
  fs.symlinkSync(folder.path('outside'), folder.path('out/dirlink'));
  fs.symlinkSync(victim, folder.path('out/filelink'));

  for (const name of ['../outside/victim', 'C:../outside/victim', 'a\\..\\..\\outside\\victim', 'dirlink/victim', 'dirlink/new/x']) {
    const zip = newZip({}, { [name]: 'evil' });
    fails(zip, zip.Unzip(folder.path('out')), 'Not all files extracted successfully.');
    assert.equal(zip.LastMethodSuccess, false);
  }
  assert.equal(newZip({}, { 'filelink': 'new', '/rooted': 'new' }).Unzip(folder.path('out')), 2);
  assert.equal(folder.read('out/rooted', 'utf8'), 'new');
  assert.deepEqual(fs.readdirSync(folder.path('outside')), ['victim']);
  assert.equal(fs.readFileSync(victim, 'utf8'), 'safe');
});

test('a damaged entry gives no bytes and no file, and spares an earlier one', () => {
  const inData = () => 100;
  const inSize = (bytes) => bytes.lastIndexOf('PK\x01\x02') + 25;
  const cases = [
    [{}, inData, 'CRC'],
    [{}, inSize, 'than its header says'],
    [{ Encryption: 4, EncryptPassword: 'p' }, inData, 'authentication code'],
  ];
  for (const [settings, offsetIn, reason] of cases) {
    const bytes = newZip(settings, { 'a.png': 'x'.repeat(999), 'b': 'fine' }).WriteToMemory();
    bytes[offsetIn(bytes)] ^= 1;
    const zip = reopened(bytes, { DecryptPassword: 'p' });
    const entry = zip.GetEntryByIndex(offsetIn === inData ? 0 : 1);
    assert.equal(entry.Inflate().length, 0);
    fails(entry, null, reason);

    const folder = tempFolder();
    fails(entry, entry.Extract(folder.path()));
    assert.deepEqual(fs.readdirSync(folder.path()), []);
    folder.write(entry.FileName, 'earlier');
    fails(zip, zip.Unzip(folder.path()));
    assert.equal(folder.read(entry.FileName, 'utf8'), 'earlier');
  }
});

test('changed encryption settings apply to the entries of an opened archive', () => {
  const path = tempFolder().path('a.zip');
  newZip({ FileName: path, PasswordProtect: true, EncryptPassword: 'clé' }, samples).WriteZipAndClose();
  const before = fs.readFileSync(path);

  const zip = Object.assign(openZip(path), { Encryption: 4, DecryptPassword: 'wrong', EncryptPassword: 'new' });
  fails(zip, zip.WriteZip(), 'failedEntry');
  assert.deepEqual(fs.readFileSync(path), before);

  zip.DecryptPassword = 'clé';
  succeeds(zip, zip.WriteZip());
  assert.equal(zip.FirstEntry().EncryptionKeyLen, 128);
  assert.deepEqual(contentsOf(openZip(path, { DecryptPassword: 'new' })), samples);
});

test('encryption that cannot be done fails the write', () => {
  for (const [settings, reason] of [
    [{ Encryption: 2, EncryptPassword: 'p' }, 'not supported'],
    [{ Encryption: 4 }, 'without a password'],
  ]) {
    const zip = newZip(settings, { a: 'secret' });
    assert.equal(zip.WriteToMemory().length, 0);
    fails(zip, null, reason);
  }
});

test('an abort fails the extraction, and a callback may close the archive', () => {
  const bytes = newZip({}, samples).WriteToMemory();
  const aborted = reopened(bytes, { PercentDone: () => true });
  fails(aborted, aborted.Unzip(tempFolder().path()), 'aborted');

  const closed = reopened(bytes, { PercentDone: () => closed.CloseZip() });
  assert.equal(closed.Unzip(tempFolder().path()), 3);

  // What stood at the entries' names before an aborted extraction still stands there after it.
  const shapes = {
    'a link to a file outside': (folder, name) => fs.symlinkSync(folder.write('outside', 'theirs'), folder.path('out', name)),
    'a dangling link': (folder, name) => fs.symlinkSync(folder.path('nowhere'), folder.path('out', name)),
    'a file': (folder, name) => folder.write(`out/${name}`, 'earlier'),
  };
  const stateOf = (file) => {
    const status = fs.lstatSync(file, { throwIfNoEntry: false });
    if (!status) return 'missing';
    return status.isSymbolicLink() ? `link to ${fs.readlinkSync(file)}` : `file ${fs.readFileSync(file, 'latin1')}`;
  };
  for (const [shape, make] of Object.entries(shapes)) {
    const folder = tempFolder();
    fs.mkdirSync(folder.path('out'));
    for (const name of ['text.txt', 'empty']) make(folder, name);
    const before = ['text.txt', 'empty', '../outside'].map((name) => stateOf(folder.path('out', name)));
    const zip = reopened(bytes, { PercentDone: () => true });
    assert.equal(zip.Unzip(folder.path('out')), -1, shape);
    assert.deepEqual(['text.txt', 'empty', '../outside'].map((name) => stateOf(folder.path('out', name))), before, shape);
  }
});

// Permissions mean nothing to root, so the work is done as nobody.
function withoutPrivileges(folder, work) {
  if (process.geteuid() !== 0) return work();
  fs.chownSync(folder.path(), 65534, 65534);
  process.seteuid(65534);
  try {
    return work();
  } finally {
    process.seteuid(0);
  }
}

test('IgnoreAccessDenied passes over what may not be read or written', () => {
  const folder = tempFolder();
  const bytes = newZip({}, { 'locked/new/a': 'x', 'locked/b': 'y', 'ok': 'z' }).WriteToMemory();
  const zip = reopened(bytes);
  const withDirectory = newZip();
  withDirectory.AppendNewDir('locked/dir');
  const directoryBytes = withDirectory.WriteToMemory();

  withoutPrivileges(folder, () => {
    fs.mkdirSync(folder.path('out'));
    fs.mkdirSync(folder.path('out/locked'), 0o555);
    assert.equal(succeeds(zip, zip.Unzip(folder.path('out'))), 1);
    assert.equal(folder.read('out/ok', 'utf8'), 'z');
    succeeds(zip, reopened(directoryBytes).Unzip(folder.path('out')));

    zip.IgnoreAccessDenied = false;
    fails(zip, zip.Unzip(folder.path('out')), 'Not all files extracted successfully.');
    const directory = reopened(directoryBytes, { IgnoreAccessDenied: false });
    fails(directory, directory.Unzip(folder.path('out')), 'UnzipFailedFilename');
    assert.deepEqual(fs.readdirSync(folder.path('out/locked')), []);

    folder.write('in/readable', 'r');
    fs.chmodSync(folder.write('in/unreadable', 'u'), 0);
    fs.chmodSync(folder.write('in/closed/hidden', 'h'), 0o644);
    fs.chmodSync(folder.path('in/closed'), 0);
    const seen = [];
    const writer = newZip({ FileName: folder.path('a.zip'), ProgressInfo: (name, value) => seen.push([name, value]) });
    succeeds(writer, writer.AppendFiles(folder.path('in'), true));
    succeeds(writer, writer.WriteZipAndClose());
    assert.deepEqual(Object.keys(contentsOf(openZip(folder.path('a.zip')))), ['readable']);
    assert.ok(seen.some(([name, value]) => name === 'fileAccessDenied' && value === 'unreadable'), JSON.stringify(seen));

    const strict = newZip({ IgnoreAccessDenied: false });
    fails(strict, strict.AppendFiles(folder.path('in'), true), 'Failed to add files.');
    fs.chmodSync(folder.path('in/closed'), 0o755);
  });
});

// An archive made by Info-ZIP's zip, with its central directory rewritten by `change`, which gets the one
// central entry and gives the list of entries to write.
function rewritten(folder, files, change) {
  for (const [name, bytes] of Object.entries(files)) folder.write(`in/${name}`, bytes);
  run('zip', ['-q', '-0', '-X', '../a.zip', ...Object.keys(files)], { cwd: folder.path('in') });
  const bytes = fs.readFileSync(folder.path('a.zip'));
  const end = bytes.length - 22;
  const directory = bytes.readUInt32LE(end + 16);
  const central = [];
  for (let at = directory; at < end; ) {
    const size = 46 + bytes.readUInt16LE(at + 28) + bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
    central.push(Buffer.from(bytes.subarray(at, at + size)));
    at += size;
  }
  const entries = change(central, bytes.subarray(0, directory));
  const record = Buffer.from(bytes.subarray(end));
  record.writeUInt16LE(entries.length, 8);
  record.writeUInt16LE(entries.length, 10);
  record.writeUInt32LE(Buffer.concat(entries).length, 12);
  const path = folder.path('b.zip');
  fs.writeFileSync(path, Buffer.concat([bytes.subarray(0, directory), ...entries, record]));
  return path;
}

function renamed(central, name) {
  const copy = Buffer.from(central);
  copy.write(name, 46, 'latin1');
  return copy;
}

// Info-ZIP's unzip refuses the first two as "overlapped components". It reads the sizes of the local header
// where the third changes those of the central directory, and does not compare names.
test('entries that share their data, or whose local header names another file, are refused', () => {
  const zeros = { a: Buffer.alloc(100000), b: Buffer.from('bbbb') };
  const cases = {
    'one header, many names': (central) => [central[0], ...'cdefghij'.split('').map((name) => renamed(central[0], name))],
    'one header, one name': (central) => [central[0], central[0], central[0]],
    'data over the next header': (central, data) => {
      const stretched = Buffer.from(central[0]);
      const covered = data.subarray(31, central[1].readUInt32LE(42) + 30 + 1 + 4);
      stretched.writeUInt32LE(crc32(covered), 16);
      stretched.writeUInt32LE(covered.length, 20);
      stretched.writeUInt32LE(covered.length, 24);
      return [stretched, central[1]];
    },
    'a local header that names another file': (central) => [renamed(central[0], 'x'), central[1]],
  };
  for (const [name, change] of Object.entries(cases)) {
    const folder = tempFolder();
    const path = rewritten(folder, zeros, change);
    const verdict = spawnSync('unzip', ['-t', path]);
    if (name.startsWith('one header')) assert.match(`${verdict.stdout}${verdict.stderr}`, /overlapped components/, name);
    const zip = openZip(path);
    fails(zip, zip.Unzip(folder.path('out')), /overlaps another entry|names another file/);
    const kept = fs.existsSync(folder.path('out')) ? fs.readdirSync(folder.path('out')) : [];
    assert.deepEqual(kept.filter((file) => file !== 'b'), [], name);
  }
});
