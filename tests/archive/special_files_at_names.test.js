'use strict';

// A pipe, a socket or a device at an entry's name belongs to someone else: every extractor leaves it as it
// is, writes nothing into it, waits for no reader, and fails with a log line. An earlier regular file at the
// name is replaced, as ever.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { folderTree, jsonLinesFromChild, python, root, run, tempFolder } = require('../support');
const extraction = require('./extraction');

const NAMES = ['d/a.bin', 'd/b.bin', 'top.txt'];
const extractors = extraction.extractors(NAMES.length);

// What stands at each name, without opening a pipe.
const kindOf = (full, stat) =>
  stat.isFIFO() ? 'pipe' : stat.isSocket() ? 'socket' : stat.isCharacterDevice() ? 'device' : extraction.digest(fs.readFileSync(full));
const tree = (dir) => folderTree(dir, kindOf);

// Each makes its special file at `at`; a device needs the right to make one, and is left out without it.
const specials = {
  pipe: (at) => run('mkfifo', [at]),
  socket: (at) => run('python3', ['-c', 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', at]),
  device: (at) => run('mknod', [at, 'c', '1', '3']),
};

test('every extractor keeps a pipe, a socket or a device at an entry\'s name and fails; a regular file there is replaced', async () => {
  const work = tempFolder().path('');
  const contents = Object.fromEntries(NAMES.map((name) => [name, `${name} content`]));
  const a = extraction.archives(work, NAMES, contents);
  const failures = [];
  for (const [member, extract] of Object.entries(extractors)) {
    for (const shape of [...Object.keys(specials), 'regular file']) {
      const out = path.join(work, `${member}-${shape}`.replace(/[^\w.-]+/g, '_'));
      const at = path.join(out, 'd', 'a.bin');
      fs.mkdirSync(path.dirname(at), { recursive: true });
      if (shape === 'regular file') fs.writeFileSync(at, 'EARLIER');
      else {
        try {
          specials[shape](at);
        } catch {
          continue;
        }
      }
      const [object, ok] = await extract(a, out, (o) => o);
      const after = tree(out);
      const row = `${member}, ${shape}`;
      // The Newer members pass over a name that is newer than the entry, as each of these is.
      if (member.includes('Newer')) {
        if (!ok || after['d/a.bin'] !== (shape === 'regular file' ? extraction.digest('EARLIER') : shape))
          failures.push(`${row}: ${ok} ${JSON.stringify(after)}`);
        continue;
      }
      if (shape === 'regular file') {
        if (!ok) failures.push(`${row}: failed ${object.LastErrorText.slice(-300)}`);
        else if (fs.readFileSync(at, 'utf8') !== contents['d/a.bin']) failures.push(`${row}: not replaced`);
        continue;
      }
      if (ok !== false) failures.push(`${row}: succeeded`);
      else if (!/A pipe, a socket or a device stands at the file's name/.test(object.LastErrorText))
        failures.push(`${row}: ${object.LastErrorText.slice(-300)}`);
      if (after['d/a.bin'] !== shape) failures.push(`${row}: ${JSON.stringify(after)}`);
    }
  }
  assert.deepEqual(failures, []);
});

// A callback of the extraction runs while an entry is written, under a hidden name beside its own or at its
// own where that was free. A pipe that it puts at the entry's name meanwhile is looked at when the file would
// take the name: the pipe stays, the entry fails with a log line, and the file written goes.
test('a pipe put at an entry\'s name while the entry is written stays, and the entry fails', async () => {
  const work = tempFolder().path('');
  // Large enough that the entry is written in steps, with progress between them, in every archive.
  const contents = Object.fromEntries(NAMES.map((name) => [name, `${name} content`]));
  contents['d/a.bin'] = crypto.randomBytes(3 << 19).toString('hex');
  const a = extraction.archives(work, NAMES, contents);
  const failures = [];
  // An Async member's callbacks reach JavaScript while its work goes on, so when one runs is not known.
  for (const [member, extract] of Object.entries(extractors).filter(([name]) => !name.endsWith('Async'))) {
    for (const shape of ['new name', 'earlier file']) {
      // The Newer members pass over the earlier file, which is newer than the entry.
      if (shape === 'earlier file' && member.includes('Newer')) continue;
      const out = path.join(work, `swap-${member}-${shape}`.replace(/[^\w.-]+/g, '_'));
      const dir = path.join(out, 'd');
      const at = path.join(dir, 'a.bin');
      fs.mkdirSync(dir, { recursive: true });
      if (shape === 'earlier file') fs.writeFileSync(at, 'EARLIER');
      let swapped = false;
      const swap = () => {
        if (swapped || !fs.existsSync(dir)) return;
        const others = fs.readdirSync(dir).filter((name) => name !== 'a.bin' && name !== 'b.bin');
        const written = others.length > 0 || (shape === 'new name' && fs.existsSync(at));
        if (!written) return;
        fs.rmSync(at, { force: true });
        run('mkfifo', [at]);
        swapped = true;
      };
      const [object, ok] = await extract(a, out, (o) => Object.assign(o, { PercentDone: () => { swap(); return false; } }));
      const row = `${member}, ${shape}`;
      const left = fs.readdirSync(dir).filter((name) => name !== 'a.bin' && name !== 'b.bin');
      if (!swapped) failures.push(`${row}: no callback while the entry was written`);
      else if (ok !== false) failures.push(`${row}: succeeded`);
      else if (!/A pipe, a socket or a device stands at the file's name|Something else has taken the file's name/.test(object.LastErrorText))
        failures.push(`${row}: ${object.LastErrorText.slice(-300)}`);
      if (swapped && !fs.lstatSync(at, { throwIfNoEntry: false })?.isFIFO()) failures.push(`${row}: the pipe was replaced`);
      if (left.length) failures.push(`${row}: left ${left}`);
    }
  }
  assert.deepEqual(failures, []);
});

// A listed file is read only when the archive is written or its entry inflated. Whatever has taken its name
// by then and is no regular file is not read: the entry is left out with a log line, and the archive holds
// the other entries, as Python's zipfile reads them.
test('a pipe, a socket or a device at a listed file\'s name by the time Zip writes is left out', () => {
  const work = tempFolder().path('');
  const rows = [];
  for (const shape of ['regular file', 'pipe', 'socket', 'link to a pipe', 'link to /dev/zero']) {
    for (const member of ['WriteZipAndClose', 'WriteToMemory', 'ZipEntry.Inflate']) {
      const dir = path.join(work, `${shape}-${member}`.replace(/[^\w.-]+/g, '_'));
      fs.mkdirSync(path.join(dir, 'in'), { recursive: true });
      for (const name of ['a.txt', 'b.txt']) fs.writeFileSync(path.join(dir, 'in', name), `${name} content`);
      rows.push({ row: `${member}, ${shape}`, shape, member, dir, regular: shape === 'regular file' });
    }
  }
  // The swap comes between the listing and the write; a pipe could hold the write, so it runs in another
  // process, killed if it never ends.
  const child = `
    const fs = require('node:fs'), path = require('node:path'), { execFileSync } = require('node:child_process');
    const quorvan = require(${JSON.stringify(root)});
    for (const row of ${JSON.stringify(rows)}) {
      const zip = new quorvan.Zip();
      zip.NewZip(path.join(row.dir, 'out.zip'));
      zip.AppendFiles(path.join(row.dir, 'in', '*'), true);
      const at = path.join(row.dir, 'in', 'a.txt');
      if (row.shape !== 'regular file') fs.rmSync(at);
      if (row.shape === 'pipe') execFileSync('mkfifo', [at]);
      if (row.shape === 'socket') execFileSync('python3', ['-c', 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', at]);
      if (row.shape === 'link to a pipe') { execFileSync('mkfifo', [at + '.p']); fs.symlinkSync(at + '.p', at); }
      if (row.shape === 'link to /dev/zero') fs.symlinkSync('/dev/zero', at);
      let ok;
      if (row.member === 'WriteZipAndClose') ok = zip.WriteZipAndClose();
      else if (row.member === 'WriteToMemory') {
        const bytes = zip.WriteToMemory();
        ok = !!bytes;
        if (bytes) fs.writeFileSync(path.join(row.dir, 'out.zip'), bytes);
      } else {
        const entry = zip.GetEntryByName('a.txt');
        ok = entry.Inflate().toString() === 'a.txt content' && entry.LastMethodSuccess;
        console.log(JSON.stringify({ row: row.row, ok, log: entry.LastErrorText }));
        continue;
      }
      console.log(JSON.stringify({ row: row.row, ok, log: zip.LastErrorText }));
    }`;
  const ran = jsonLinesFromChild(child);
  const results = new Map(ran.lines.map((line) => [line.row, line]));
  const wrong = [];
  for (const { row, member, dir, regular } of rows) {
    const result = results.get(row);
    if (!result) {
      wrong.push(`${row}: no answer${ran.error ? ` (${ran.error.code})` : ''}`);
      continue;
    }
    const logged = /A pipe, a socket or a device stands at the file's name/.test(result.log);
    if (member === 'ZipEntry.Inflate') {
      if (result.ok !== regular || logged === regular) wrong.push(`${row}: ${result.ok}`);
      continue;
    }
    if (!result.ok) {
      wrong.push(`${row}: failed`);
      continue;
    }
    const held = python(`import zipfile
with zipfile.ZipFile(data) as z:
    print(json.dumps({n: z.read(n).decode() for n in z.namelist()}))`, path.join(dir, 'out.zip'));
    const expected = regular ? { 'a.txt': 'a.txt content', 'b.txt': 'b.txt content' } : { 'b.txt': 'b.txt content' };
    if (JSON.stringify(held) !== JSON.stringify(expected)) wrong.push(`${row}: holds ${JSON.stringify(held)}`);
    if (!regular && !(logged && /failedEntry: a\.txt/.test(result.log))) wrong.push(`${row}: the log says nothing of it`);
  }
  assert.deepEqual(wrong, []);
});
