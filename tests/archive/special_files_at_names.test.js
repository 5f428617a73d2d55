'use strict';

// A pipe, a socket or a device at an entry's name belongs to someone else: every extractor leaves it as it
// is, writes nothing into it, waits for no reader, and fails with a log line. An earlier regular file at the
// name is replaced, as ever.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { folderTree, run, tempFolder } = require('../support');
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
