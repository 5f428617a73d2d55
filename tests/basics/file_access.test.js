'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const { fails, quorvan, patternBytes, root, run, runText, tempFolder } = require('../support');

const { BinData, DirTree, FileAccess, QvDateTime, StringBuilder } = quorvan;

const files = new FileAccess();
const text = (file) => fs.readFileSync(file, 'utf8');
const sh = (command) => runText('sh', ['-c', command]);

// Makes a new folder the current one, with these files in it.
function enter(contents = {}) {
  const folder = tempFolder();
  process.chdir(folder.path());
  for (const [name, content] of Object.entries(contents)) folder.write(name, content);
}

// Permissions mean nothing to root.
function withoutPrivileges(work) {
  if (process.geteuid() !== 0) return work();
  sh('chown -R 65534 .');
  process.seteuid(65534);
  try {
    work();
  } finally {
    process.seteuid(0);
  }
}

test('the open file is written, read, sought and cut', () => {
  enter({ 'a\\b:c': 'earlier' });
  assert.ok(files.OpenForWrite('a\\b:c') && files.AppendUtf8BOM() && files.AppendText('é', 'utf-16be'));
  assert.ok(files.OpenForAppend('a\\b:c') && files.AppendAnsi('€') && files.FileWrite(Buffer.from('0123')));
  assert.equal(fs.readFileSync('a\\b:c', 'hex'), 'efbbbf00e98030313233');
  // Text that the charset lacks is not written short of a character.
  assert.ok(files.OpenForAppend('a\\b:c'));
  fails(files, files.AppendText('a中b', 'iso-8859-1'), 'The text has characters that the charset lacks.');
  const builder = new StringBuilder();
  builder.Append('中');
  fails(files, files.AppendSb(builder, 'windows-1252'), 'The text has characters that the charset lacks.');
  files.FileClose();
  assert.equal(fs.readFileSync('a\\b:c', 'hex'), 'efbbbf00e98030313233');

  const data = new BinData();
  assert.ok(files.OpenForReadWrite('a\\b:c') && files.FileSeek(-4, 2) && files.FileReadBd(3, data));
  assert.equal(files.EndOfFile, false);
  assert.equal(files.FileRead(2 ** 31 - 1).toString(), '3');
  assert.equal(files.EndOfFile, true);
  assert.equal(files.FileReadBd(-1, data), false);

  assert.ok(files.FileSeek(0, 0) && files.FileWriteBd(data, 1, 0) && files.AppendBd(data) && files.Truncate());
  assert.equal(text('a\\b:c'), '12012');
  assert.deepEqual([files.GetNumBlocks(2), files.GetNumBlocks(0)], [3, -1]);
  assert.ok(files.ReadBlockBd(2, 2, data));
  assert.equal(data.GetBinary().toString(), '2');
  assert.equal(files.ReadBlockBd(3, 2, data), false);

  files.FileClose();
  assert.equal(files.AppendUnicodeBOM(), false);
  assert.match(files.LastErrorText, /File not open/);
  assert.equal(files.WriteEntireFile('/dev/full', Buffer.from('x')), false);
});

test('a failed open says why, and only writing makes a file writable', () => {
  enter({ file: 'content', locked: '' });
  const [read, write] = [0x80000000, 0x40000000];
  const cases = [
    ['missing', read, 3, 2],
    ['file/below', read, 3, 2],
    ['.', read, 3, 1],
    ['file', write, 1, 3],
    ['file', read, 5, 3],
    ['file', read, 6, 3],
    ['file', 0x10000000, 4, 0],
    ['new', write, 1, 0],
  ];
  for (const [name, access, disposition, error] of cases) {
    assert.deepEqual([files.FileOpen(name, access, 0, disposition, 128), files.FileOpenError], [error === 0, error]);
  }
  assert.equal(text('file'), 'content');
  assert.deepEqual([files.OpenForReadWrite('file/below'), files.FileOpenError], [false, 2]);
  assert.doesNotMatch(files.LastErrorText, /Retry/);

  withoutPrivileges(() => {
    fs.chmodSync('locked', 0);
    assert.equal(files.OpenForRead('locked'), false);
    assert.doesNotMatch(files.LastErrorText, /Retry/);
    // Only this open tries once more when access is denied, as another program may hold the file a moment.
    assert.equal(files.OpenForReadWrite('locked'), false);
    assert.equal(files.FileOpenErrorMsg, 'Access denied.');
    assert.equal(files.LastErrorText.match(/Failed to open file/g).length, 2);
    assert.match(files.LastErrorText, /Retry after access was denied\.\.\./);
    assert.equal(fs.statSync('locked').mode & 0o777, 0);
    assert.ok(files.OpenForWrite('locked'));
    assert.equal(fs.statSync('locked').mode & 0o777, 0o200);
  });
  files.FileClose();
});

test('an open refused for its path leaves no file open and says that the opening failed, as a failed open does', () => {
  enter({ file: 'content', other: 'other' });
  const openers = {
    OpenForRead: (path) => files.OpenForRead(path),
    OpenForWrite: (path) => files.OpenForWrite(path),
    OpenForAppend: (path) => files.OpenForAppend(path),
    OpenForReadWrite: (path) => files.OpenForReadWrite(path),
    FileOpen: (path) => files.FileOpen(path, 0x80000000, 0, 3, 128),
  };
  const wrong = [];
  for (const [name, open] of Object.entries(openers)) {
    fs.writeFileSync('file', 'content');
    assert.ok(files.OpenForRead('other'));
    assert.deepEqual([files.FileOpenError, files.FileOpenErrorMsg], [0, 'Success.']);
    assert.equal(open('file\0'), false, name);
    assert.equal(text('file'), 'content', name);
    assert.match(files.LastErrorText, /holds a NUL character at position 4/, name);
    const after = [files.FileOpenError, files.FileOpenErrorMsg, files.FileRead(8).toString()];
    if (JSON.stringify(after) !== JSON.stringify([3, 'General (non-specific) open error.', ''])) wrong.push(`${name}: ${JSON.stringify(after)}`);
    // The next open that can be made is made as ever.
    assert.ok(open('file'), name);
    assert.deepEqual([files.FileOpenError, files.FileOpenErrorMsg], [0, 'Success.'], name);
    files.FileClose();
  }
  assert.deepEqual(wrong, []);
});

test('the block and fragment readers fail with LastMethodSuccess false; no more fragments is a success', () => {
  enter({ ten: '0123456789' });
  const data = new BinData();
  // Each call with the file open, and what it returns on failure.
  const calls = [
    ['GetNumBlocks, no file', false, () => files.GetNumBlocks(4), -1, 'No file is open.'],
    ['GetNumBlocks, block size 0', true, () => files.GetNumBlocks(0), -1, 'Invalid blockSize'],
    ['ReadBlockBd, no file', false, () => files.ReadBlockBd(0, 4, data), false, 'No file is open.'],
    ['ReadBlockBd, past the end', true, () => files.ReadBlockBd(3, 4, data), false, 'Position beyond end of file.'],
    ['ReadNextFragment, no file', false, () => files.ReadNextFragment(true, '1', '2', 'utf-8', new StringBuilder()), -1],
    ['ReadNextFragment, no marker', true, () => files.ReadNextFragment(true, '', '2', 'utf-8', new StringBuilder()), -1, 'empty'],
  ];
  for (const [what, open, call, failure, reason] of calls) {
    if (open) assert.ok(files.OpenForRead('ten'));
    assert.equal(call(), failure, what);
    assert.equal(files.LastMethodSuccess, false, what);
    if (reason) assert.match(files.LastErrorText, new RegExp(reason), what);
    files.FileClose();
  }
  assert.ok(files.OpenForRead('ten'));
  assert.deepEqual([files.GetNumBlocks(4), files.LastMethodSuccess], [3, true]);
  assert.deepEqual([files.ReadBlockBd(2, 4, data), data.GetString('utf-8'), files.LastMethodSuccess], [true, '89', true]);
  const builder = new StringBuilder();
  assert.deepEqual([files.ReadNextFragment(true, '1', '2', 'utf-8', builder), builder.GetAsString()], [1, '12']);
  assert.deepEqual([files.ReadNextFragment(false, '1', '2', 'utf-8', builder), files.LastMethodSuccess], [0, true]);
  files.FileClose();
});

test('a sparse file of 5 GiB', () => {
  enter();
  sh('truncate -s 5G big && printf tail >>big');
  assert.deepEqual([files.FileSize('big'), files.LastMethodSuccess, files.FileSize('missing')], [-1, false, -1]);
  assert.deepEqual([files.FileSizeStr('big'), files.FileType('big')], [sh('stat --printf %s big'), 1]);
  assert.ok(files.OpenForRead('big'));
  assert.equal(files.ReadBlock(5 * 1024, 1024 * 1024).toString(), 'tail');
  files.FileClose();

  const tree = new DirTree();
  assert.ok(tree.BeginIterate());
  assert.deepEqual([tree.FileSize64, tree.FileSize32], [5 * 2 ** 30 + 4, 0]);
});

test('fragments come in the order of the file, whatever their size and charset', () => {
  const tag = 'r'.repeat(70000);
  const records = ['<r id="1">é</r>', '<r>2</r>', `<r\n>${'x'.repeat(200000)}</r>`];
  const xml = `${'-'.repeat(65535)}<rr>${records.join('\n')}<r>open`;
  enter({ 'utf-8': xml, 'utf-16': Buffer.from(xml, 'utf16le'), long: `${'-'.repeat(200000)}<${tag}>.` });

  const next = (...args) => {
    const builder = new StringBuilder();
    return files.ReadNextFragment(...args, builder) === 1 ? builder.GetAsString() : null;
  };
  for (const charset of ['utf-8', 'utf-16']) {
    assert.ok(files.OpenForRead(charset));
    const found = [true, false, false, false, true].map((restart) => next(restart, '<r>', '</r>', charset));
    assert.deepEqual(found, [...records, null, records[0]]);
  }

  assert.ok(files.OpenForRead('long'));
  assert.equal(next(true, `<${tag}>`, '.', 'utf-8'), `<${tag}>.`);
  assert.equal(files.ReadNextFragment(true, '', '.', 'utf-8', new StringBuilder()), -1);
  files.FileClose();
});

test('whole files, in charsets and encodings', () => {
  enter();
  assert.ok(files.WriteEntireTextFile('text', 'Aé', 'utf-16', true));
  assert.equal(files.ReadBinaryToEncoded('text', 'hex'), 'FFFE4100E900');
  assert.equal(files.ReadEntireTextFile('text', 'utf-16'), 'Aé');
  fails(files, files.WriteEntireTextFile('text', 'a中b', 'iso-8859-1', false), 'The text has characters that the charset lacks.');
  assert.equal(files.ReadEntireTextFile('text', 'utf-16'), 'Aé');
  assert.ok(files.WriteEntireTextFile('text', 'aéb€', 'iso-8859-15', false));
  assert.equal(run('iconv', ['-f', 'ISO-8859-15', '-t', 'UTF-8', 'text']).toString(), 'aéb€');
  assert.equal(files.ReadBinaryToEncoded('text', 'no such'), null);
  assert.deepEqual(files.ReadEntireFile('/proc/version'), fs.readFileSync('/proc/version'));

  assert.deepEqual([files.GenBlockId(5, 4, 'base64'), files.GenBlockId(12345, 4, 'hex')], [btoa('0005'), null]);
  assert.match(files.GetTempFilename('dir', 'a.b.c'), /^dir\/a\.b_[A-Z0-9]{4}\.c$/);
  const parts = ['GetDirectoryName', 'GetFileName', 'GetFileNameWithoutExtension', 'GetExtension'];
  assert.deepEqual(parts.map((part) => files[part]('a.d/b.tar.gz')), ['a.d/', 'b.tar.gz', 'b.tar', '.gz']);
  assert.equal(files.GetExtension('a.d/b'), '');
});

// A file that is not all text in the charset is not searched: the count is -1, the log names the charset, and
// the file stays as it was.
test('ReplaceStrings matches whole characters only, in a file that is text in the charset', () => {
  enter();
  const cases = [
    ['utf-8', '41c3a941', 'A', 2, '2dc3a92d'],
    ['ignored', 'fffe004100014100', 'A', 1, 'fffe004100012d00'],
    ['shift_jis', '955c5c5c', '\\\\', 1, '955c2d'],
    ['iso-2022-jp', '1b244224411b284241', 'A', 1, '1b244224411b28422d'],
    ['utf-8', '41', '', -1, '41'],
    ['us-ascii', '4163c3a941', 'A', -1, '4163c3a941'],
    ['utf-8', '41ff41', 'A', -1, '41ff41'],
    ['shift_jis', '41ff41', 'A', -1, '41ff41'],
    ['windows-1252', '418141', 'A', -1, '418141'],
    ['us-ascii', '416341', 'A', 2, '2d632d'],
  ];
  for (const [charset, before, existing, count, after] of cases) {
    fs.writeFileSync('file', before, 'hex');
    const row = `${charset} ${before}`;
    assert.equal(files.ReplaceStrings('file', charset, existing, '-'), count, row);
    assert.equal(files.LastMethodSuccess, count >= 0, row);
    assert.equal(fs.readFileSync('file', 'hex'), after, row);
    if (count < 0 && existing) assert.match(files.LastErrorText, new RegExp(`charset: ${charset}`), row);
  }
  assert.equal(files.ReplaceStrings('missing', 'utf-8', 'A', '-'), -1);
  assert.equal(files.LastMethodSuccess, false);
});

test('parts agree with split, and a failed reassembly spares the output', () => {
  enter({ whole: patternBytes(700001), out: 'earlier' });
  assert.equal(files.ReassembleFile('.', 'p', 'spl', 'out'), false);
  assert.ok(files.SplitFile('whole', ' p', '.spl', 300000, '.'));
  sh('split -b 300000 -a 1 --numeric-suffixes=1 whole q && for n in 1 2 3; do cmp q$n p$n.spl || exit; done');

  fs.mkdirSync('p4.spl');
  assert.equal(files.ReassembleFile('.', 'p', 'spl', 'out'), false);
  assert.equal(text('out'), 'earlier');
  assert.ok(files.DirDelete('p4.spl') && files.ReassembleFile('.', 'p', 'spl', 'out'));
  // Files that differ are an answer, not a failure.
  assert.deepEqual([files.FileContentsEqual('whole', 'out'), files.FileContentsEqual('q1', 'q2'), files.LastMethodSuccess], [true, false, true]);
  sh('cmp whole out');
});

test('copying and renaming never lose a file', () => {
  enter({ a: 'A', b: 'B' });
  fs.linkSync('a', 'same');
  assert.equal(files.FileCopy('a', 'same', false) || files.FileCopy('a', 'b', true), false);
  assert.equal(files.FileRename('a', 'b'), false);
  assert.equal(text('a') + text('b'), 'AB');

  const date = new QvDateTime();
  date.SetFromTimestamp('2001-02-03T04:05:06Z');
  assert.ok(files.SetFileTimes('a', date, new QvDateTime(), date) && files.FileCopy('a', 'b', false));
  assert.equal(files.SetLastModified('missing', date), false);

  // /dev/shm is another file system.
  const elsewhere = `/dev/shm/${path.basename(process.cwd())}`;
  assert.ok(files.FileRename('b', elsewhere) && files.FileRename(elsewhere, 'c'));
  assert.equal(sh('cat c; stat -c " %Y" c; ls -A'), 'A 981173106\na\nc\nsame\n');
  assert.equal(files.GetLastModified('c').DiffSeconds(date), 0);
  assert.equal(files.GetFileTime('a', 1).GetAsUnixTimeStr(false), sh('stat --printf %X a'));
  assert.ok(files.FileDelete('c') && files.FileDelete('c') && files.FileExists3('c') === 0);
});

test('directories are made and deleted without following links', () => {
  enter({ 'outside/kept': '', 'tree/!first': '', 'tree/sub/deep/file': '' });
  sh('ln -s ../outside tree/out && ln -s .. tree/sub/cycle && ln -s outside link');
  assert.ok(files.DirAutoCreate('tree/x/y/file') && fs.statSync('tree/x/y').isDirectory());
  assert.equal(files.DirEnsureExists('outside/kept') || files.DirCreate('tree') || files.DirDelete('tree'), false);
  assert.equal(files.TreeDelete('tre*') || files.TreeDelete('outside/kept'), false);

  assert.ok(files.TreeDelete('tree') && files.TreeDelete('tree') && files.TreeDelete('link/'));
  assert.equal(sh('find . | sort'), '.\n./outside\n./outside/kept\n');
});

test('links and shortcuts', () => {
  const shortcut = fs.readFileSync(path.join(root, 'fuzz/seeds/shell_link/shortcut'));
  const stuck = Buffer.from(shortcut).fill(1, 78, 79);
  enter({ file: '', 'good.lnk': shortcut, 'stuck.lnk': stuck, 'cut.lnk': shortcut.subarray(0, 100) });

  assert.ok(files.SymlinkCreate('file', 'link'));
  assert.equal(files.SymlinkCreate('missing', 'dangling'), false);
  assert.equal(fs.readlinkSync('link'), path.resolve('file'));

  const names = ['missing', 'file', '.', 'link', 'good.lnk', 'good', 'stuck.lnk', 'cut', '/dev/null'];
  assert.deepEqual(names.map((name) => files.FileType(name)), [0, 1, 2, 3, 4, 4, 1, 0, 99]);
  const targets = ['link', 'good', 'file'].map((name) => files.SymlinkTarget(name));
  assert.deepEqual(targets, [fs.realpathSync('file'), 'C:/b.txt', null]);

  // A whole-file write through a link replaces the file that it names, and the link stays.
  assert.ok(files.WriteEntireFile('link', Buffer.from('new')));
  assert.deepEqual([fs.readlinkSync('link'), fs.readFileSync('file', 'utf8')], [path.resolve('file'), 'new']);
});

test('DirTree finds what find finds, breadth first', () => {
  enter({ 't/b/t/back\\slash': '123', 't/B': '', 't/a/.hidden': '', 't/c': '' });
  fs.symlinkSync('..', 't/a/cycle');

  const tree = Object.assign(new DirTree(), { BaseDir: './t' });
  const walk = (property) => {
    const found = [];
    for (tree.BeginIterate(); !tree.DoneIterating; tree.AdvancePosition()) found.push(property());
    return found;
  };
  assert.deepEqual(
    walk(() => tree.RelativePath + (tree.IsDirectory ? '/' : `=${tree.FileSize32}`)),
    ['B=0', 'a/', 'b/', 'c=0', 'a/.hidden=0', 'a/cycle/', 'b/t/', 'b/t/back\\slash=3'],
  );
  assert.deepEqual(walk(() => tree.FullPath).sort(), sh('find "$(pwd -P)/t" -mindepth 1').trim().split('\n').sort());

  tree.Recurse = false;
  assert.equal(walk(() => tree.FullUncPath).length, 4);
  tree.BaseDir = 'missing';
  assert.deepEqual([tree.BeginIterate(), tree.DoneIterating, tree.FullPath], [false, true, '']);
});
