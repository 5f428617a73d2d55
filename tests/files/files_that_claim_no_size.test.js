'use strict';

// The files of /proc tell the system a size of 0 and those of /sys a page, yet each reads as many bytes as it
// holds. A member that stores or sends a named file gives what `cat` reads, not what the size says: one
// that must write the length before the data (a tar or ar header, the parts of a split) counts the bytes
// first. GNU tar stores such a file empty; here no data is lost with success. A regular file is stored
// the same as before.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { jsonFromChild, quorvan, root, run, tempFolder } = require('../support');

const folder = tempFolder();
const regular = folder.write('regular.txt', Buffer.from('caf\u00e9 and more\n'.repeat(20_000), 'latin1'));
const sysFile = '/sys/kernel/mm/transparent_hugepage/enabled';
const sources = {
  '/proc/version': '/proc/version',
  ...(fs.existsSync(sysFile) ? { [sysFile]: sysFile } : {}),
  'a regular file of 300,000 bytes': regular,
  'an empty regular file': folder.write('empty.txt', ''),
};

let made = 0;
const fresh = () => folder.path(`out-${++made}`);

// Member, and what it stores from `at`, as the real tools read it back.
const members = {
  'Tar.AddFile, WriteTar': (at) => {
    const tar = new quorvan.Tar(), out = fresh();
    assert.ok(tar.AddFile(at) && tar.WriteTar(out), tar.LastErrorText);
    return run('tar', ['-xOf', out]);
  },
  'Tar.AddFile, WriteTarGz': (at) => {
    const tar = new quorvan.Tar(), out = fresh();
    assert.ok(tar.AddFile(at) && tar.WriteTarGz(out), tar.LastErrorText);
    return run('tar', ['-xzOf', out]);
  },
  'Tar.CreateDeb (control and data)': (at) => {
    const tar = new quorvan.Tar(), out = fresh();
    assert.ok(tar.CreateDeb(at, at, out), tar.LastErrorText);
    const [control, data] = [run('ar', ['p', out, 'control.tar.gz']), run('ar', ['p', out, 'data.tar.gz'])];
    assert.deepEqual(control, data);
    return data;
  },
  'FileAccess.SplitFile': (at) => {
    const files = new quorvan.FileAccess(), out = fresh();
    fs.mkdirSync(out);
    assert.ok(files.SplitFile(at, 'p', 'part', 100_000, out), files.LastErrorText);
    return Buffer.concat(fs.readdirSync(out).sort((a, b) => parseInt(a.slice(1)) - parseInt(b.slice(1)))
      .map((name) => fs.readFileSync(`${out}/${name}`)));
  },
  'FileAccess.FileCopy': (at) => {
    const files = new quorvan.FileAccess(), out = fresh();
    assert.ok(files.FileCopy(at, out, true), files.LastErrorText);
    return fs.readFileSync(out);
  },
  'Gzip.CompressFile': (at) => {
    const gzip = new quorvan.Gzip(), out = fresh();
    assert.ok(gzip.CompressFile(at, out), gzip.LastErrorText);
    return run('gzip', ['-dc', out]);
  },
  'Crypt2.HashFileENC': (at) => {
    const crypt = new quorvan.Crypt2();
    Object.assign(crypt, { HashAlgorithm: 'sha256', EncodingMode: 'hex' });
    const digest = crypt.HashFileENC(at);
    assert.ok(crypt.LastMethodSuccess, crypt.LastErrorText);
    return digest.toLowerCase();
  },
};
const asRead = { 'Crypt2.HashFileENC': (bytes) => require('node:crypto').createHash('sha256').update(bytes).digest('hex') };

test('every member that stores a named file stores the bytes that cat reads, whatever size the file claims', () => {
  const wrong = [];
  for (const [member, store] of Object.entries(members)) {
    for (const [shape, at] of Object.entries(sources)) {
      const expected = (asRead[member] ?? ((b) => b))(run('cat', [at]));
      try {
        const stored = store(at);
        if (!Buffer.from(stored).equals(Buffer.from(expected)))
          wrong.push(`${member}, ${shape}: ${stored.length} bytes stored of ${expected.length}`);
      } catch (error) {
        wrong.push(`${member}, ${shape}: ${error.message.split('\n')[0]}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

test('a /proc file that differs in each process is stored whole from the process that reads it', () => {
  const tar = new quorvan.Tar(), out = fresh();
  assert.ok(tar.AddFile('/proc/self/status') && tar.WriteTar(out), tar.LastErrorText);
  const stored = run('tar', ['-xOf', out]).toString();
  assert.match(stored, /^Name:\t/);
  assert.match(stored, /\nPid:\t\d+\n/);
  assert.match(stored, /\n$/);
});

// /proc/self/pagemap claims 0 bytes and reads without end in practice: past 64 MiB in memory the write fails
// with a reason, and leaves no archive, where it was stored empty with success.
test('a file that claims 0 bytes and holds more than 64 MiB fails the write with a reason', () => {
  const tar = new quorvan.Tar(), out = fresh();
  assert.equal(tar.AddFile('/proc/self/pagemap') && tar.WriteTar(out), false);
  assert.match(tar.LastErrorText, /The file holds more bytes than it claims, more than can be counted in memory\./);
  assert.equal(fs.existsSync(out), false);
});

test('FileCopy refuses a pipe, a socket or a device at the source at once, and makes no copy', async () => {
  run('mkfifo', [folder.path('fifo')]);
  const server = require('node:net').createServer().listen(folder.path('socket'));
  await new Promise((resolve) => server.once('listening', resolve));
  const shapes = { 'a pipe without a writer': folder.path('fifo'), 'a socket': folder.path('socket'), '/dev/zero': '/dev/zero', '/dev/null': '/dev/null' };
  try {
    const outcome = await jsonFromChild(`
      const quorvan = require(${JSON.stringify(root)});
      const out = {};
      for (const [shape, at] of Object.entries(${JSON.stringify(shapes)})) {
        const files = new quorvan.FileAccess(), to = ${JSON.stringify(folder.path('copy'))} + '-' + shape.replace(/\\W+/g, '_');
        out[shape] = { ok: files.FileCopy(at, to, false), log: files.LastErrorText, made: require('fs').existsSync(to) };
      }
      console.log(JSON.stringify(out));`, { timeout: 30_000 });
    assert.ok(outcome, 'no answer (a copy waited)');
    for (const shape of Object.keys(shapes)) {
      assert.equal(outcome[shape].ok, false, shape);
      assert.match(outcome[shape].log, /A pipe, a socket or a device stands at the file's name: nothing is read from it\./, shape);
      assert.match(outcome[shape].log, /Failed to copy file/, shape);
      assert.equal(outcome[shape].made, false, shape);
    }
  } finally {
    server.close();
  }
});

// A part of a file, or a block of it, is found by reading: a file that claims 0 bytes (or a page) still holds
// the parts that `cat` reads. Each row gives the bytes of part or block `index` of 50 bytes.
const pieces = {
  'Stream.SourceFilePart, RunStream': (at, index) => {
    const out = fresh(), stream = new quorvan.Stream();
    Object.assign(stream, { SourceFile: at, SourceFilePartSize: 50, SourceFilePart: index, SinkFile: out });
    const length = stream.Length;
    assert.ok(stream.RunStream(), stream.LastErrorText);
    const written = fs.existsSync(out) ? fs.readFileSync(out) : Buffer.alloc(0);
    assert.equal(length, written.length, `Length ${length} before the run`);
    return written;
  },
  'FileAccess.ReadBlock': (at, index) => {
    const files = new quorvan.FileAccess();
    assert.ok(files.OpenForRead(at), files.LastErrorText);
    const block = files.ReadBlock(index, 50);
    assert.ok(files.LastMethodSuccess, files.LastErrorText);
    files.FileClose();
    return block;
  },
};

test('a part or a block of a file is the slice of what cat reads, whatever size the file claims', () => {
  const wrong = [];
  for (const [member, piece] of Object.entries(pieces)) {
    for (const [shape, at] of Object.entries(sources)) {
      const whole = run('cat', [at]);
      for (const index of new Set([0, 1, Math.floor((whole.length - 1) / 50)])) {
        if (index < 0 || index * 50 >= whole.length) continue;
        const expected = whole.subarray(index * 50, index * 50 + 50);
        try {
          const got = piece(at, index);
          if (!Buffer.from(got).equals(expected)) wrong.push(`${member}, ${shape}, ${index}: ${got.length} bytes of ${expected.length}`);
        } catch (error) {
          wrong.push(`${member}, ${shape}, ${index}: ${error.message.split('\n')[0]}`);
        }
      }
    }
  }
  assert.deepEqual(wrong, []);
});

test('ReadBlock past the end of a file that claims 0 bytes fails with its reason', () => {
  const files = new quorvan.FileAccess();
  assert.ok(files.OpenForRead('/proc/version'), files.LastErrorText);
  const blocks = Math.ceil(run('cat', ['/proc/version']).length / 50);
  files.ReadBlock(blocks, 50);
  assert.equal(files.LastMethodSuccess, false);
  assert.match(files.LastErrorText, /Position beyond end of file\./);
  files.FileClose();
});

test('GetNumBlocks counts the blocks that ReadBlock gives, whatever size the file claims, and keeps the position', () => {
  const wrong = [];
  for (const [shape, at] of Object.entries(sources)) {
    const whole = run('cat', [at]);
    const files = new quorvan.FileAccess();
    assert.ok(files.OpenForRead(at), files.LastErrorText);
    const first = files.FileRead(7);
    const blocks = files.GetNumBlocks(50);
    if (blocks !== Math.ceil(whole.length / 50)) wrong.push(`${shape}: ${blocks} blocks for ${whole.length} bytes`);
    const next = files.FileRead(7);
    if (!Buffer.concat([first, next]).equals(whole.subarray(0, 14))) wrong.push(`${shape}: the position moved`);
    files.FileClose();
  }
  assert.deepEqual(wrong, []);
  // A file open only for writing is counted by its size.
  const files = new quorvan.FileAccess();
  assert.ok(files.OpenForWrite(fresh()) && files.FileWrite(Buffer.from('0123456789')), files.LastErrorText);
  assert.equal(files.GetNumBlocks(4), 3, files.LastErrorText);
  files.FileClose();
});

// /proc is another device than the temporary folder, and its files cannot be removed: the move fails, and the
// copy that it made is taken back.
test('a move across devices whose original cannot be removed fails and leaves no copy', () => {
  const files = new quorvan.FileAccess(), to = fresh();
  assert.equal(files.FileRename('/proc/version', to), false);
  assert.match(files.LastErrorText, /The file was not moved: its original could not be removed\./);
  assert.equal(fs.existsSync(to), false);
});
