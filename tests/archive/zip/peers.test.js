'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { fails, python, run, runText, succeeds, tempFolder } = require('../../support');
const { contentsOf, entriesOf, newZip, openZip, sampleFolder, samples, textsByPython } = require('./support');

const password = 'open sesame';

const ourForms = {
  'deflate': [{}, /Deflate/],
  'bzip2': [{ Zipx: true, ZipxDefaultAlg: 'bzip2' }, /BZip2/],
  'LZMA': [{ Zipx: true, ZipxDefaultAlg: 'lzma' }, /LZMA/],
  'PPMd': [{ Zipx: true, ZipxDefaultAlg: 'ppmd' }, /PPMd/],
  'ZIP64': [{ UncommonOptions: 'ForceZip64' }, /Zip64/],
  'ZipCrypto': [{ PasswordProtect: true }, /ZipCrypto Deflate/],
  'AES-128': [{ Encryption: 4 }, /AES-128/],
  'AES-192': [{ Encryption: 4, EncryptKeyLength: 192 }, /AES-192/],
  'AES-256': [{ Encryption: 4, EncryptKeyLength: 256 }, /AES-256/],
};

for (const [name, [settings, listed]] of Object.entries(ourForms)) {
  test(`other tools read our ${name}`, () => {
    const folder = sampleFolder();
    const zip = newZip({ FileName: folder.path('a.zip'), EncryptPassword: password, ...settings });
    succeeds(zip, zip.AppendFiles(folder.path('in'), true));
    succeeds(zip, zip.WriteZip());
    assert.deepEqual(contentsOf(zip), samples);

    assert.match(runText('7z', ['l', '-slt', zip.FileName]), listed);
    run('7z', ['x', `-p${password}`, `-o${folder.path('out')}`, zip.FileName]);
    run('diff', ['-r', folder.path('in'), folder.path('out')]);
    if (!settings.Encryption && !settings.Zipx) run('unzip', ['-t', '-P', password, zip.FileName]);
  });
}

const theirForms = {
  'stored': 'zip -r0 ../a.zip .',
  'ZIP64': 'zip -r -fz ../a.zip .',
  'streamed ZipCrypto': `zip -r -P '${password}' - . | cat > ../a.zip`,
  'archive behind a stub': 'zip -r ../b.zip . && cat text.txt ../b.zip > ../a.zip',
  'Deflate64': '7z a -mm=Deflate64 ../a.zip .',
  'bzip2': '7z a -mm=BZip2 ../a.zip .',
  'LZMA': '7z a -mm=LZMA ../a.zip .',
  'PPMd under AES-192': `7z a -mm=PPMd -mem=AES192 '-p${password}' ../a.zip .`,
  'ZipCrypto': `7z a '-p${password}' ../a.zip .`,
  'AES-128': `7z a -mem=AES128 '-p${password}' ../a.zip .`,
  'AES-256': `7z a -mem=AES256 '-p${password}' ../a.zip .`,
};

for (const [name, command] of Object.entries(theirForms)) {
  test(`we read and copy their ${name}`, () => {
    const folder = sampleFolder();
    run('sh', ['-c', command], { cwd: folder.path('in') });
    const zip = openZip(folder.path('a.zip'), { DecryptPassword: password });
    assert.equal(zip.VerifyPassword(), true);
    assert.equal(zip.IsPasswordProtected(zip.FileName), name.includes('ZipCrypto'));
    assert.equal(zip.Unzip(folder.path('out')), 3, zip.LastErrorText);
    run('diff', ['-r', folder.path('in'), folder.path('out')]);

    succeeds(zip, zip.WriteZipAndClose());
    run('7z', ['t', `-p${password}`, zip.FileName]);
  });
}

// Each entry is deflated, so the encoder that they share runs through its positions and starts them over.
test('65,536 entries need ZIP64', () => {
  const zip = newZip({ FileName: tempFolder().path('a.zip') });
  for (let i = 0; i < 65_536; i++) zip.AppendString(`${i}`, `${i}`.repeat(9));
  succeeds(zip, zip.WriteZip());
  assert.equal(zip.NumEntries, 65_536);
  assert.match(zip.LastErrorText, /because dirCount > 65535/);
  assert.match(runText('unzip', ['-Zt', zip.FileName]), /^65536 files/);
  assert.match(runText('unzip', ['-tq', zip.FileName]), /No errors detected/);
});

test('names, comments and times reach other tools', () => {
  const files = { 'café.txt': 'a', '日本語.txt': 'b' };
  const zip = newZip({ FileName: tempFolder().path('a.zip'), Comment: 'ünï ☃' }, files);
  Object.assign(zip.FirstEntry(), { Comment: 'note', FileDateTimeStr: 'Fri, 05 Jan 2024 10:30:01 GMT' });
  succeeds(zip, zip.WriteZip());

  assert.deepEqual(textsByPython(zip.FileName), files);
  const comments = `import zipfile
z = zipfile.ZipFile(data)
print(json.dumps([z.comment.decode(), z.infolist()[0].comment.decode()]))`;
  assert.deepEqual(python(comments, zip.FileName), ['ünï ☃', 'note']);
  assert.equal(zip.FirstEntry().FileNameHex, '636166822E747874');
  assert.equal(Date.parse(zip.FirstEntry().FileDateTimeStr), Date.UTC(2024, 0, 5, 10, 30, 1));

  zip.Comment = 'x'.repeat(65_536);
  fails(zip, zip.WriteZip(), '65,535');
});

test('an opened archive is edited and written over itself, under another spelling', () => {
  const folder = tempFolder();
  const zip = newZip({ FileName: folder.path('a.zip') }, { a: '1', b: '2', c: '3', d: '4', e: '5' });
  succeeds(zip, zip.WriteZip());
  const other = newZip({ FileName: folder.path('b.zip') }, { f: '6' });
  succeeds(other, other.WriteZipAndClose());

  succeeds(zip, zip.DeleteEntry(zip.GetEntryByName('A')));
  zip.GetEntryByName('b').FileName = 'dir\\renamed';
  assert.ok(zip.GetEntryByName('dir/renamed'));
  zip.GetEntryByName('c').ReplaceString('three', 'utf-8');
  zip.GetEntryByName('d').AppendData(Buffer.from('4'));
  succeeds(zip, zip.AppendZip(other.FileName));
  zip.FileName = `${folder.path()}/./a.zip`;
  succeeds(zip, zip.WriteZip());
  assert.deepEqual(textsByPython(zip.FileName), { 'dir/renamed': '2', 'c': 'three', 'd': '44', 'e': '5', 'f': '6' });
});

test('QuickAppend adds entries, and an abort leaves the archive as it was', () => {
  const path = tempFolder().path('a.zip');
  const first = newZip({ FileName: path, Comment: 'kept' }, { old: '1' });
  succeeds(first, first.WriteZipAndClose());
  const before = fs.readFileSync(path);

  const aborted = newZip({ PercentDone: (percent) => percent > 50 }, { a: samples['deep/er/noise.bin'], b: samples['deep/er/noise.bin'] });
  fails(aborted, aborted.QuickAppend(path));
  assert.deepEqual(fs.readFileSync(path), before);

  const zip = newZip({}, { new: '2' });
  succeeds(zip, zip.QuickAppend(path));
  assert.deepEqual(textsByPython(path), { new: '2', old: '1' });
  assert.equal(openZip(path).Comment, 'kept');
});

test('the entries of an opened archive are recoded to another method', () => {
  const zip = newZip({ FileName: tempFolder().path('a.zip') }, samples);
  succeeds(zip, zip.WriteZip());
  for (const method of [12, 14, 98, 0, 8]) {
    for (const entry of entriesOf(zip)) entry.CompressionMethod = method;
    succeeds(zip, zip.WriteZip());
    assert.equal(zip.FirstEntry().CompressionMethod, method);
    assert.deepEqual(run('7z', ['x', '-so', zip.FileName, 'text.txt']), samples['text.txt']);
    assert.deepEqual(contentsOf(zip), samples);
  }
});

// The traditional PKWARE header: its last byte, decrypted, is all that a header check compares.
function headerCheckByte(archive, pass) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (value, byte) => (crcTable[(value ^ byte) & 0xff] ^ (value >>> 8)) >>> 0;
  const keys = [0x12345678, 0x23456789, 0x34567890];
  const update = (byte) => {
    keys[0] = crc(keys[0], byte);
    keys[1] = (Math.imul((keys[1] + (keys[0] & 0xff)) >>> 0, 134775813) + 1) >>> 0;
    keys[2] = crc(keys[2], keys[1] >>> 24);
  };
  for (const byte of Buffer.from(pass)) update(byte);

  const start = 30 + archive.readUInt16LE(26) + archive.readUInt16LE(28);
  let plain = 0;
  for (let i = 0; i < 12; ++i) {
    const t = (keys[2] | 2) & 0xffff;
    plain = archive[start + i] ^ ((Math.imul(t, t ^ 1) >>> 8) & 0xff);
    update(plain);
  }
  return plain;
}

// The first entry alone, or an empty one before it, which holds nothing to check beyond its header.
for (const files of [['text.txt'], ['empty', 'text.txt']]) {
  test(`a wrong password whose header check fits by chance is still wrong: ${files.join(', ')}`, () => {
    const folder = sampleFolder();
    run('zip', ['-q', '-j', '-P', password, folder.path('a.zip'), ...files.map((name) => folder.path(`in/${name}`))]);
    const archive = fs.readFileSync(folder.path('a.zip'));
    const check = headerCheckByte(archive, password);
    let lucky = 0;
    while (headerCheckByte(archive, `wrong ${lucky}`) !== check) ++lucky;

    const zip = openZip(folder.path('a.zip'), { DecryptPassword: `wrong ${lucky}` });
    assert.equal(zip.VerifyPassword(), false, zip.LastErrorText);
    assert.match(zip.LastErrorText, /Password is NOT valid/);
    assert.equal(zip.Unzip(folder.path('out')), -1);
    assert.ok(!fs.existsSync(folder.path('out/text.txt')));

    zip.DecryptPassword = password;
    assert.equal(zip.VerifyPassword(), true, zip.LastErrorText);
    assert.equal(zip.Unzip(folder.path('out')), files.length, zip.LastErrorText);
  });
}
