'use strict';

// What an open leaves in the object: the archive it opened, and nothing of the one before; after a failure,
// no archive at all, so that no later write replaces a file that the caller never had open.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const test = require('node:test');
const { quorvan, fails, runTask, succeeds, tempFolder } = require('../../support');

/** What Python's zipfile reads of an archive: its names, and its comment as hex. */
function pythonReads(file) {
  const script = `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps([[i.filename for i in z.infolist()], z.comment.hex()]))
`;
  return JSON.parse(execFileSync('python3', ['-c', script, file]).toString());
}

/** Info-ZIP archives: `victim` fails to open under code page 1252 (0x81 is unassigned in it), `first` opens. */
function archives() {
  const folder = tempFolder();
  const work = folder.path('src');
  fs.mkdirSync(work);
  fs.writeFileSync(Buffer.from(`${work}/a\x81b`, 'latin1'), 'x');
  fs.writeFileSync(`${work}/c.txt`, 'c');
  fs.writeFileSync(`${work}/Łódź.txt`, 'v');
  fs.writeFileSync(`${work}/one.txt`, '1');
  // The name with 0x81 reaches zip through the shell's pattern, which keeps its bytes.
  execFileSync('sh', ['-c', 'zip -q ../victim.zip a?b c.txt Łódź.txt && echo victim | zip -qz ../victim.zip'], { cwd: work });
  execFileSync('sh', ['-c', 'zip -q ../first.zip one.txt && echo first | zip -qz ../first.zip'], { cwd: work });
  execFileSync('sh', ['-c', 'zip -q ../plain.zip c.txt'], { cwd: work });
  fs.writeFileSync(folder.path('junk.zip'), 'not an archive at all');
  return folder;
}

const state = (zip) => ({ entries: zip.NumEntries, fileName: zip.FileName, comment: zip.Comment, encryption: zip.Encryption });

// Each open that fails, after `first.zip` was opened with AES adopted from it.
const failedOpens = (folder) => [
  ['OpenZip', (z) => z.OpenZip(folder.path('victim.zip'))],
  ['OpenZip of junk', (z) => z.OpenZip(folder.path('junk.zip'))],
  ['OpenZipAsync', async (z) => (await runTask(z.OpenZipAsync(folder.path('victim.zip')))).GetResultBool()],
  ['OpenFromMemory', (z) => z.OpenFromMemory(fs.readFileSync(folder.path('victim.zip')))],
  ['OpenFromByteData', (z) => z.OpenFromByteData(fs.readFileSync(folder.path('junk.zip')))],
  ['OpenBd', (z) => {
    const bd = new quorvan.BinData();
    bd.AppendBinary(fs.readFileSync(folder.path('victim.zip')));
    return z.OpenBd(bd);
  }],
];

const fileWrites = [
  ['WriteZip', (z) => z.WriteZip()],
  ['WriteZipAndClose', (z) => z.WriteZipAndClose()],
  ['WriteZipAsync', async (z) => (await runTask(z.WriteZipAsync())).GetResultBool()],
  ['WriteZipAndCloseAsync', async (z) => (await runTask(z.WriteZipAndCloseAsync())).GetResultBool()],
];

test('a failed open leaves no archive, comment or adopted encryption, and no write replaces a file with what is left', async () => {
  const folder = archives();
  // An AES archive to open first, so that its encryption is adopted.
  const maker = new quorvan.Zip();
  succeeds(maker, maker.OpenZip(folder.path('first.zip')));
  maker.Encryption = 4;
  maker.EncryptPassword = 'secret';
  maker.FileName = folder.path('aes.zip');
  succeeds(maker, maker.WriteZipAndClose());
  const kept = ['victim.zip', 'first.zip', 'aes.zip', 'junk.zip'].map((name) => [name, fs.readFileSync(folder.path(name))]);

  for (const [open, failOpen] of failedOpens(folder)) {
    for (const [write, writeFile] of fileWrites) {
      for (const appended of [false, true]) {
        const label = `${open} then ${appended ? 'AppendString and ' : ''}${write}`;
        const zip = new quorvan.Zip();
        zip.OemCodePage = 1252;
        zip.DecryptPassword = 'secret';
        succeeds(zip, zip.OpenZip(folder.path('aes.zip')));
        assert.deepEqual(state(zip), { entries: 1, fileName: folder.path('aes.zip'), comment: 'first', encryption: 4 }, label);
        assert.equal(await failOpen(zip), false, label);
        assert.deepEqual(state(zip), { entries: 0, fileName: '', comment: '', encryption: 0 }, label);
        if (appended) succeeds(zip, zip.AppendString('new.txt', 'new'));
        assert.equal(await writeFile(zip), false, label);
        for (const [name, bytes] of kept) assert.ok(fs.readFileSync(folder.path(name)).equals(bytes), `${label}: ${name}`);
        // What is left can still be written where the caller names it.
        const out = folder.path('out.zip');
        zip.FileName = out;
        succeeds(zip, zip.AppendString('late.txt', 'late'));
        assert.equal(await writeFile(zip), true, `${label}\n${zip.LastErrorText}`);
        const [names, comment] = pythonReads(out);
        assert.deepEqual(names, appended ? ['new.txt', 'late.txt'] : ['late.txt'], label);
        assert.equal(comment, '', label);
        fs.rmSync(out);
      }
    }
  }
  // Where no file is, the failed open keeps the path, and a write creates it with nothing of the archive before.
  const zip = new quorvan.Zip();
  succeeds(zip, zip.OpenZip(folder.path('first.zip')));
  assert.equal(zip.OpenZip(folder.path('missing.zip')), false);
  assert.deepEqual(state(zip), { entries: 0, fileName: folder.path('missing.zip'), comment: '', encryption: 0 });
  succeeds(zip, zip.AppendString('new.txt', 'new'));
  succeeds(zip, zip.WriteZipAndClose());
  assert.deepEqual(pythonReads(folder.path('missing.zip')), [['new.txt'], '']);
  // Info-ZIP still reads the victim whole.
  assert.match(execFileSync('unzip', ['-l', folder.path('victim.zip')]).toString(), /3 files/);
});

test('every open replaces the comment with the archive’s own, none included, as Python reads what is written', async () => {
  const folder = archives();
  const opens = [
    ['OpenZip', (z, file) => z.OpenZip(file)],
    ['OpenZipAsync', async (z, file) => (await runTask(z.OpenZipAsync(file))).GetResultBool()],
    ['OpenFromMemory', (z, file) => z.OpenFromMemory(fs.readFileSync(file))],
    ['OpenFromByteData', (z, file) => z.OpenFromByteData(fs.readFileSync(file))],
    ['OpenBd', (z, file) => {
      const bd = new quorvan.BinData();
      bd.AppendBinary(fs.readFileSync(file));
      return z.OpenBd(bd);
    }],
  ];
  for (const [name, open] of opens) {
    const zip = new quorvan.Zip();
    zip.Comment = 'set before';
    assert.equal(await open(zip, folder.path('first.zip')), true, name);
    assert.equal(zip.Comment, 'first', name);
    assert.equal(await open(zip, folder.path('plain.zip')), true, name);
    assert.deepEqual([zip.Comment, zip.NumEntries], ['', 1], name);
    zip.FileName = folder.path(`b-${name}.zip`);
    succeeds(zip, zip.WriteZipAndClose());
    assert.deepEqual(pythonReads(folder.path(`b-${name}.zip`)), [['c.txt'], ''], name);
  }
});

test('an archive comment that is text in neither UTF-8 nor the OEM code page reads null; the entries open, and a write keeps its bytes', () => {
  const folder = archives();
  // Info-ZIP stores the comment's bytes as given: here Windows-1252 'café', then 0x81.
  const file = folder.path('victim.zip');
  execFileSync('sh', ['-c', `printf 'caf\\351 \\201\\n' | zip -qz ${file}`]);
  const stored = pythonReads(file)[1];
  assert.match(stored, /^636166e92081/);
  for (const codePage of [932, 1252]) {
    const zip = new quorvan.Zip();
    zip.OemCodePage = codePage;
    const opened = zip.OpenZip(file);
    if (codePage === 1252) {
      // The entry name with 0x81 still fails under 1252, naming it.
      fails(zip, opened, 'OemCodePage: 1252');
      continue;
    }
    succeeds(zip, opened);
    assert.equal(zip.NumEntries, 3);
    assert.equal(zip.Comment, null);
    assert.match(zip.LastErrorText, /OemCodePage: 932/);
    zip.FileName = folder.path('kept.zip');
    succeeds(zip, zip.WriteZipAndClose());
    const [names, comment] = pythonReads(folder.path('kept.zip'));
    assert.equal(names.length, 3);
    assert.equal(comment, stored);
    assert.match(execFileSync('unzip', ['-l', folder.path('kept.zip')]).toString(), /3 files/);
  }
});
