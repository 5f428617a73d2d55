'use strict';

// Texts written in ANSI take Windows-1252 whole or fail, naming it: the gzip header's name and comment, as
// gzip -lvN reads them, and FileAccess.AppendAnsi.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const test = require('node:test');
const { quorvan, fails, succeeds, tempFolder } = require('../support');

const lacking = ['日本x', '😀'];

test('Gzip.Filename and Comment: what Windows-1252 lacks fails every compression; ANSI text is stored as gzip -lvN reads it', () => {
  const folder = tempFolder();
  const input = folder.write('in.txt', 'hello');
  const compressions = [
    ['CompressString', (g) => g.CompressString('hello', 'utf-8')],
    ['CompressMemory', (g) => g.CompressMemory(Buffer.from('hello'))],
    ['CompressFile2', (g) => g.CompressFile2(input, g.Filename, folder.path('out.gz'))],
  ];
  for (const text of lacking) {
    for (const field of ['Filename', 'Comment']) {
      for (const [name, compress] of compressions) {
        const gzip = new quorvan.Gzip();
        gzip[field] = text;
        const result = compress(gzip);
        fails(gzip, result.length === 0 ? false : result, /windows-1252/);
        assert.equal(gzip.LastMethodSuccess, false, `${name} with ${field} ${JSON.stringify(text)}`);
      }
    }
  }

  const gzip = new quorvan.Gzip();
  gzip.Filename = 'café€.txt';
  gzip.Comment = 'naïve';
  const made = succeeds(gzip, gzip.CompressString('hello', 'utf-8'));
  const file = folder.write('ok.gz', made);
  const header = made.subarray(10, made.indexOf(0, made.indexOf(0, 10) + 1));
  assert.equal(header.toString('latin1'), Buffer.from('café\x80.txt\0naïve', 'latin1').toString('latin1'));
  assert.match(execFileSync('gzip', ['-lvN', file]).toString('latin1'), /caf\xe9\x80\.txt/);
  const back = new quorvan.Gzip();
  assert.equal(succeeds(back, back.UncompressFileToString(file, 'utf-8')), 'hello');
  assert.deepEqual([back.Filename, back.Comment], ['café€.txt', 'naïve']);
});

// Every member that reads a header, with the data it gives back.
const readers = (folder, file, data) => [
  ['ExamineFile', (g) => g.ExamineFile(file) && 'hello\n'],
  ['ExamineMemory', (g) => g.ExamineMemory(data) && 'hello\n'],
  ['UncompressFile', (g) => g.UncompressFile(file, folder.path('out')) && folder.read('out', 'utf8')],
  ['UncompressMemToFile', (g) => g.UncompressMemToFile(data, folder.path('out2')) && folder.read('out2', 'utf8')],
  ['UncompressFileToMem', (g) => g.UncompressFileToMem(file)?.toString()],
  ['UncompressMemory', (g) => g.UncompressMemory(data)?.toString()],
  ['UncompressFileToString', (g) => g.UncompressFileToString(file, 'utf-8')],
  ['UncompressString', (g) => g.UncompressString(data, 'utf-8')],
  ['UncompressBd', (g) => {
    const bd = new quorvan.BinData();
    bd.AppendBinary(data);
    return g.UncompressBd(bd) && Buffer.from(bd.GetBinary()).toString();
  }],
];

// gzip stores a file's own name as its bytes: UTF-8 here, and the bytes of the file system where they are not.
function gzipNamed(folder, name) {
  const bytes = Buffer.from(name, 'latin1');
  const sub = folder.path(`g${Math.random().toString(36).slice(2)}`);
  fs.mkdirSync(sub);
  fs.writeFileSync(Buffer.concat([Buffer.from(`${sub}/`), bytes]), 'hello\n');
  // The name reaches gzip through the shell's pattern, which keeps its bytes.
  execFileSync('sh', ['-c', 'gzip -N *'], { cwd: sub });
  const [made] = fs.readdirSync(sub, { encoding: 'buffer' });
  return fs.readFileSync(Buffer.concat([Buffer.from(`${sub}/`), made]));
}

test('a read gzip header gives its data whatever its name and comment hold; the texts are read whole or null', () => {
  const folder = tempFolder();
  const utf8 = (text) => Buffer.from(text).toString('latin1');
  // [name as bytes (latin1), expected Filename, expected Comment, comment bytes or null]
  const rows = [
    [utf8('Łódź.txt'), 'Łódź.txt'],
    [utf8('Ámbar.txt'), 'Ámbar.txt'],
    [utf8('čaj.txt'), 'čaj.txt'],
    [utf8('日本.txt'), '日本.txt'],
    [utf8('café.txt'), 'café.txt'],
    ['caf\xe9\x80.txt', 'café€.txt'],
    ['a\x81b', null],
    ['plain', 'plain', null, 'a\x81b'],
    ['plain', 'plain', 'Łódź', utf8('Łódź')],
  ];
  for (const [bytes, filename, comment = '', commentBytes] of rows) {
    let data = gzipNamed(folder, bytes);
    assert.equal(data.subarray(10, 10 + bytes.length).toString('latin1'), bytes);
    if (commentBytes !== undefined) {
      data = Buffer.concat([data.subarray(0, 3), Buffer.from([data[3] | 0x10]), data.subarray(4, 11 + bytes.length),
        Buffer.from(`${commentBytes}\0`, 'latin1'), data.subarray(11 + bytes.length)]);
    }
    const file = folder.write('in.gz', data);
    // gzip and Python's gzip read the data.
    assert.equal(execFileSync('gzip', ['-dc', file]).toString(), 'hello\n');
    assert.equal(execFileSync('python3', ['-c', 'import gzip, sys; sys.stdout.write(gzip.open(sys.argv[1]).read().decode())', file]).toString(), 'hello\n');
    for (const [name, read] of readers(folder, file, data)) {
      const gzip = new quorvan.Gzip();
      const label = `${name} ${JSON.stringify(bytes)} ${JSON.stringify(commentBytes)}`;
      assert.equal(succeeds(gzip, read(gzip)), 'hello\n', label);
      assert.deepEqual([gzip.Filename, gzip.Comment], [filename, comment], label);
      if (filename === null || comment === null) assert.match(gzip.LastErrorText, /neither UTF-8 nor Windows-1252/, label);
      // A later compression writes the header's texts back: the same texts, or the same bytes where unread.
      const again = succeeds(gzip, gzip.CompressMemory(Buffer.from('x')));
      const reread = new quorvan.Gzip();
      succeeds(reread, reread.ExamineMemory(again));
      assert.deepEqual([reread.Filename, reread.Comment], [filename, comment], label);
      // The name goes back as the bytes it was read from, in UTF-8 where it came so, and gzip -dN gives the
      // file that name again.
      assert.equal(again.subarray(10, 11 + bytes.length).toString('latin1'), `${bytes}\0`, label);
      assert.equal(execFileSync('gzip', ['-dc'], { input: again }).toString(), 'x', label);
      const out = fs.mkdtempSync(folder.path('dN'));
      fs.writeFileSync(`${out}/x.gz`, again);
      execFileSync('gzip', ['-dN', `${out}/x.gz`]);
      assert.deepEqual(fs.readdirSync(out, { encoding: 'buffer' }), [Buffer.from(bytes, 'latin1')], label);
    }
  }

  // UnTarGz and Tar.UntarGz of a tar file that gzip compressed under a UTF-8 name.
  fs.mkdirSync(folder.path('tree'));
  folder.write('tree/a.txt', 'hello\n');
  execFileSync('tar', ['-cf', folder.path('Łódź.tar'), '-C', folder.path('tree'), 'a.txt']);
  execFileSync('gzip', ['-N', folder.path('Łódź.tar')]);
  const tgz = folder.path('Łódź.tar.gz');
  const gzip = new quorvan.Gzip();
  succeeds(gzip, gzip.UnTarGz(tgz, folder.path('x1'), true));
  assert.equal(folder.read('x1/a.txt', 'utf8'), 'hello\n');
  const tar = new quorvan.Tar();
  tar.UntarFromDir = folder.path('x2');
  succeeds(tar, tar.UntarGz(tgz));
  assert.equal(folder.read('x2/a.txt', 'utf8'), 'hello\n');
});

test('a file whose name Windows-1252 cannot hold is compressed with its name in UTF-8, as gzip -dN and gzip -l read it', () => {
  const folder = tempFolder();
  for (const name of ['Łódź.txt', '日本.txt', 'café.txt']) {
    const input = folder.write(name, 'hello\n');
    const compressions = [
      ['CompressFile', (g) => g.CompressFile(input, folder.path('a.gz')) && fs.readFileSync(folder.path('a.gz'))],
      ['CompressFileToMem', (g) => g.CompressFileToMem(input)],
    ];
    for (const [member, compress] of compressions) {
      const label = `${member} ${name}`;
      const gzip = new quorvan.Gzip();
      const data = succeeds(gzip, compress(gzip));
      assert.equal(gzip.Filename, input, label);
      const stored = data.subarray(10, data.indexOf(0, 10));
      // Windows-1252 where it holds the path, else UTF-8.
      assert.deepEqual(stored, Buffer.from(input, name === 'café.txt' ? 'latin1' : 'utf8'), label);
      // gzip -dN restores the stored base name.
      const out = folder.path(`n${member}${name}`);
      fs.mkdirSync(out);
      fs.writeFileSync(`${out}/x.gz`, data);
      if (name !== 'café.txt') {
        execFileSync('gzip', ['-dN', `${out}/x.gz`]);
        assert.deepEqual(fs.readdirSync(out), [name], label);
        assert.equal(fs.readFileSync(`${out}/${name}`, 'utf8'), 'hello\n', label);
        fs.writeFileSync(`${out}/x.gz`, data);
        assert.match(execFileSync('gzip', ['-lN', `${out}/x.gz`]).toString(), new RegExp(`${name.replace('.', '\\.')}\\n`), label);
      }
      assert.equal(execFileSync('python3', ['-c', 'import gzip, sys; sys.stdout.write(gzip.open(sys.argv[1]).read().decode())', `${out}/x.gz`]).toString(), 'hello\n', label);
      // Read back here, the name is the same text.
      const back = new quorvan.Gzip();
      succeeds(back, back.ExamineMemory(data));
      assert.equal(back.Filename, input, label);
    }
  }
  // The name that the caller gives is written in Windows-1252 or not at all.
  const gzip = new quorvan.Gzip();
  fails(gzip, gzip.CompressFile2(folder.path('日本.txt'), '日本.txt', folder.path('b.gz')), /windows-1252/);
});

test('FileAccess.AppendAnsi writes nothing of text that Windows-1252 lacks, and fails naming it', () => {
  const folder = tempFolder();
  const file = folder.path('ansi.txt');
  const access = new quorvan.FileAccess();
  succeeds(access, access.OpenForWrite(file));
  for (const text of lacking) fails(access, access.AppendAnsi(text), /windows-1252/);
  succeeds(access, access.AppendAnsi('café€'));
  access.FileClose();
  assert.equal(fs.readFileSync(file).toString('hex'), Buffer.from('caf\xe9\x80', 'latin1').toString('hex'));
});
