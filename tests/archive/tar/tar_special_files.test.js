'use strict';

// A FIFO, a socket or a device at a name that a TAR archive lists is stored as GNU tar stores it at its
// defaults: a FIFO and a device as entries of their own kind without data, a socket not at all. None becomes
// an empty regular file, and the write opens none of them, so that it never waits at a FIFO. GNU tar and
// Python's tarfile list and extract what was written.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { jsonFromChild, python, root, run, tempFolder } = require('../../support');

const work = tempFolder();
const dir = work.path('src');
fs.mkdirSync(path.join(dir, 'sub'), { recursive: true });
fs.writeFileSync(path.join(dir, 'sub', 'r.txt'), 'regular');
run('mkfifo', [path.join(dir, 'sub', 'f')]);
run('python3', ['-c', 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', path.join(dir, 'sub', 's')]);

// Every format and compression, each with the folder and its special files listed by name too, and
// /dev/null: the names of the archives written, or null where the write did not end.
const writes = [['gnu', 'WriteTar'], ['ustar', 'WriteTar'], ['pax', 'WriteTar'], ['gnu', 'WriteTarGz'], ['pax', 'WriteTarBz2']];
const written = () => jsonFromChild(`
  const quorvan = require(${JSON.stringify(root)});
  const out = [];
  for (const [format, write] of ${JSON.stringify(writes)}) {
    const tar = Object.assign(new quorvan.Tar(), { WriteFormat: format });
    tar.AddDirRoot(${JSON.stringify(dir)});
    tar.AddFile2(${JSON.stringify(path.join(dir, 'sub', 'f'))}, 'named/f');
    tar.AddFile2(${JSON.stringify(path.join(dir, 'sub', 's'))}, 'named/s');
    tar.AddFile2('/dev/null', 'named/null');
    const file = ${JSON.stringify(work.path(''))} + '/' + format + '-' + write + '.tar';
    out.push([file, tar[write](file), tar.LastErrorText.includes('A socket is not archived')]);
  }
  console.log(JSON.stringify(out));
`, { timeout: 60_000 });

test('a FIFO and a device are stored as such, a socket is left out with a log line, and the write never waits', async () => {
  const archives = await written();
  assert.ok(archives, 'the write did not end');
  const wrong = [];
  const check = (holds, what) => { if (!holds) wrong.push(what); };
  for (const [file, ok, logged] of archives) {
    const name = path.basename(file);
    check(ok && logged, `${name}: written ${ok}, the socket logged ${logged}`);
    // GNU tar's listing: the kind of each entry and its name; a device with its numbers.
    const listing = run('tar', ['-tvf', file]).toString().trim().split('\n')
      .map((line) => { const f = line.split(/\s+/); return `${f[0][0]} ${f.at(-1)}${f[0][0] === 'c' ? ` ${f[2]}` : ''}`; })
      .sort();
    const gnuListing = ['- sub/r.txt', 'c named/null 1,3', 'd sub/', 'p named/f', 'p sub/f'].sort();
    check(JSON.stringify(listing) === JSON.stringify(gnuListing), `${name}: GNU tar lists ${listing}`);

    const byPython = python(`
import tarfile
with tarfile.open(data) as archive:
    print(json.dumps(sorted([m.name, m.type.decode(), m.size, m.devmajor, m.devminor] for m in archive.getmembers())))
`, file);
    const pythonListing = [['named/f', '6', 0, 0, 0], ['named/null', '3', 0, 1, 3], ['sub', '5', 0, 0, 0],
      ['sub/f', '6', 0, 0, 0], ['sub/r.txt', '0', 7, 0, 0]];
    check(JSON.stringify(byPython) === JSON.stringify(pythonListing), `${name}: tarfile lists ${JSON.stringify(byPython)}`);

    // Extracted, the FIFO is a FIFO again, beside the regular file.
    const into = work.path(`${path.basename(file)}.x`);
    fs.mkdirSync(into);
    run('tar', ['-xf', file, '-C', into, '--exclude', 'named/null']);
    for (const at of ['sub/f', 'named/f']) check(fs.lstatSync(path.join(into, at)).isFIFO(), `${name}: ${at} is extracted as no FIFO`);
    check(fs.readFileSync(path.join(into, 'sub', 'r.txt'), 'utf8') === 'regular', `${name}: r.txt`);
    for (const at of ['sub/s', 'named/s']) check(!fs.existsSync(path.join(into, at)), `${name}: ${at} is extracted`);
  }
  assert.deepEqual(wrong, []);
});
