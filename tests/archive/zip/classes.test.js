'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const zlib = require('node:zlib');
const { test } = require('node:test');
const { quorvan, fails, runTask, succeeds, tempFolder } = require('../../support');
const { entriesOf, newZip } = require('./support');

const namesOf = (zip) => entriesOf(zip).map((entry) => entry.FileName);

test('patterns, prefixes and exclusions choose the names', () => {
  const folder = tempFolder();
  for (const name of ['docs/a.txt', 'docs/b.bak', 'docs/sub/c.txt']) folder.write(name, name);

  for (const [settings, pattern, recurse, expected] of [
    [{}, 'docs/*.txt', false, ['docs/a.txt']],
    [{ DiscardPaths: true }, 'docs/*.txt', true, ['a.txt', 'c.txt']],
    [{ PathPrefix: 'backup/' }, 'docs/a.txt', false, ['backup/docs/a.txt']],
    [{}, 'docs', true, ['a.txt', 'b.bak', 'sub', 'sub/c.txt']],
    [{}, folder.path('docs/*.bak'), false, ['b.bak']],
  ]) {
    const zip = newZip({ AppendFromDir: folder.path(), ...settings });
    succeeds(zip, zip.AppendFiles(pattern, recurse));
    assert.deepEqual(namesOf(zip), expected);
  }

  const zip = newZip({ AppendFromDir: folder.path() });
  const exclusions = new quorvan.StringArray();
  exclusions.Append('*.BAK');
  zip.SetExclusions(exclusions);
  zip.ExcludeDir('SUB');
  succeeds(zip, zip.AppendFiles('docs', true));
  assert.deepEqual(namesOf(zip), ['a.txt']);
  fails(zip, zip.AppendFiles('nothing', true), 'File or directory not found.');

  fs.rmSync(folder.path('docs/a.txt'));
  assert.equal(succeeds(zip, zip.WriteToMemory()).length, 22);
});

test('extraction selects by pattern, age and what is at the real target', async () => {
  const folder = tempFolder();
  const zip = newZip({ FileName: folder.path('a.zip') }, { 'dir/a.txt': 'a', 'b.bin': 'b' });
  succeeds(zip, zip.WriteZip());
  const out = folder.path('out');

  assert.equal(zip.UnzipMatching(out, '*.TXT', false), 1);
  assert.equal(zip.UnzipNewer(out), 1);
  fs.utimesSync(folder.path('out/b.bin'), 1, 1);
  assert.equal((await runTask(zip.UnzipNewerAsync(out))).GetResultInt(), 1);

  folder.write('flat/a.txt', 'mine');
  zip.OverwriteExisting = false;
  assert.equal(zip.UnzipInto(folder.path('flat')), 1);
  assert.equal(folder.read('flat/a.txt', 'utf8'), 'mine');
  assert.match(zip.GetDirectoryAsXML(), /<dir name="dir">\s*<file>a.txt<\/file>\s*<\/dir>\s*<file>b.bin</);
});

test('the readers of an entry', () => {
  const text = 'one\r\ntwo\n';
  const zip = newZip();
  assert.equal(zip.AppendCompressed('cut', zlib.deflateRawSync(text).subarray(0, 4)), null);
  zip.AppendBase64('a', zlib.deflateRawSync(text).toString('base64'));
  succeeds(zip, zip.OpenFromMemory(zip.WriteToMemory()));

  const entry = zip.FirstEntry();
  const texts = [0, 1, 2].map((mode) => entry.UnzipToString(mode, 'utf-8'));
  assert.deepEqual(texts, [text, 'one\ntwo\n', 'one\r\ntwo\r\n']);
  assert.equal(zlib.inflateRawSync(entry.Copy()).toString(), text);
  assert.equal(entry.Crc, new quorvan.ZipCrc().CrcString(text, 'utf-8'));

  const stream = new quorvan.Stream();
  succeeds(entry, entry.UnzipToStream(stream));
  assert.equal(stream.ReadBytes().toString(), text);

  zip.CloseZip();
  assert.equal(entry.FileName, '');
  fails(entry, entry.Inflate(), 'not part of an archive');
});

test('ZipCrc', () => {
  const crc = new quorvan.ZipCrc();
  const check = 0xcbf43926 | 0;
  crc.BeginStream();
  for (const piece of ['1234', '56789']) crc.MoreData(Buffer.from(piece));
  assert.equal(crc.FileCrc(tempFolder().write('digits', '123456789')), check);
  assert.equal(crc.FileCrc('/no/such/file'), 0);
  assert.equal(crc.EndStream(), check);
  assert.equal(crc.ToHex(check), 'CBF43926');
});
