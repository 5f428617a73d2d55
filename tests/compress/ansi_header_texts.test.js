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

test('a read gzip header whose name or comment is not Windows-1252 text fails every reading call, naming it', () => {
  const folder = tempFolder();
  // gzip -N stores the file's own name; 0x81 is a byte that Windows-1252 leaves unassigned.
  const named = Buffer.from(folder.path('a\x81b'), 'latin1');
  fs.writeFileSync(named, 'hello');
  // The name reaches gzip through the shell's pattern, which keeps its bytes.
  execFileSync('sh', ['-c', 'gzip -kN a?b'], { cwd: folder.path() });
  const fromGzip = fs.readFileSync(Buffer.concat([named, Buffer.from('.gz')]));
  assert.equal(fromGzip.subarray(10, 14).toString('hex'), '61816200');
  // The same member with a comment (FCOMMENT) of those bytes and a plain name.
  const body = fromGzip.subarray(14);
  const commented = Buffer.concat([fromGzip.subarray(0, 3), Buffer.from([0x18]), fromGzip.subarray(4, 10),
    Buffer.from('ok\0a\x81b\0', 'latin1'), body]);
  for (const [label, data] of [['name', fromGzip], ['comment', commented]]) {
    const file = folder.write(`${label}.gz`, data);
    const calls = [
      ['ExamineFile', (g) => g.ExamineFile(file)],
      ['ExamineMemory', (g) => g.ExamineMemory(data)],
      ['UncompressFileToString', (g) => g.UncompressFileToString(file, 'utf-8')],
      ['UncompressMemory', (g) => g.UncompressMemory(data)],
      ['UncompressFile', (g) => g.UncompressFile(file, folder.path(`${label}.out`))],
    ];
    for (const [name, call] of calls) {
      const gzip = new quorvan.Gzip();
      const result = call(gzip);
      fails(gzip, result === null || result === false ? false : result, /Charset: windows-1252/);
      assert.equal(gzip.LastMethodSuccess, false, `${label} ${name}`);
      // The text that is not Windows-1252 is not taken.
      assert.deepEqual([gzip.Filename, gzip.Comment], [label === 'name' ? '' : 'ok', ''], `${label} ${name}`);
    }
    assert.ok(!fs.existsSync(folder.path(`${label}.out`)), label);
  }
  // gzip itself takes the member.
  assert.equal(execFileSync('gzip', ['-dc'], { input: commented }).toString(), 'hello');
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
