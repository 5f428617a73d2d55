'use strict';

// Extraction never goes through a link that stands below the caller's folder, wherever it leads, inside
// the folder too; and an extraction that fails or is stopped puts back the caller's links at entries' names
// that its files replaced. The archives come from zip, tar, gzip, bzip2 and compress, and unzip and tar
// extract the ordinary ones as the reference.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { quorvan, succeeds, tempFolder } = require('../support');
const extraction = require('./extraction');

const { extractedByTools, tree } = extraction;

// The files of every archive, in the order in which each tool stores them.
const NAMES = ['d/a.bin', 'd/b.bin', 'top.txt'];

// Each archive of NAMES made by its tool in `work`; the bytes are random, so that progress goes by size.
const archives = (work, contents) => extraction.archives(work, NAMES, contents);
const extractors = extraction.extractors(NAMES.length);

const small = () => Object.fromEntries(NAMES.map((name) => [name, `${name} content`]));
const none = (object) => object;

test('no extractor goes through a folder link below its folder, wherever it leads; ordinary extraction is as unzip and tar give it', async () => {
  const work = tempFolder().path('');
  const a = archives(work, small());
  const reference = extractedByTools(a, work);

  // Each shape sets up `out` (and `outside`) before the call; `d` is the archive's folder.
  const shapes = {
    'a link inside, relative': (out) => (fs.mkdirSync(path.join(out, 'real')), fs.symlinkSync('real', path.join(out, 'd'))),
    'a link inside, absolute': (out) => (fs.mkdirSync(path.join(out, 'real')), fs.symlinkSync(path.join(out, 'real'), path.join(out, 'd'))),
    'a link to the folder itself': (out) => fs.symlinkSync('.', path.join(out, 'd')),
    'a chain of links inside': (out) => {
      fs.mkdirSync(path.join(out, 'real'));
      fs.symlinkSync('real', path.join(out, 'via'));
      fs.symlinkSync('via', path.join(out, 'd'));
    },
    'a link outside': (out, outside) => fs.symlinkSync(outside, path.join(out, 'd')),
  };
  const failures = [];
  for (const [member, extract] of Object.entries(extractors)) {
    // The ordinary extraction: what unzip and tar write (one entry, or the matching ones, where it says so).
    {
      const out = path.join(work, `${member}-plain`);
      fs.mkdirSync(out);
      const [object, ok] = await extract(a, out, none);
      const wanted = Object.fromEntries(Object.entries(reference).filter(([name]) =>
        member === 'ZipEntry.Extract' ? 'd/a.bin'.startsWith(name) : member === 'Zip.ExtractMatching' ? name.startsWith('d') : true));
      if (!ok) failures.push(`${member}, ordinary: ${object.LastErrorText.slice(-300)}`);
      else if (JSON.stringify(tree(out)) !== JSON.stringify(wanted)) failures.push(`${member}, ordinary: ${JSON.stringify(tree(out))}`);
    }
    for (const [shape, setUp] of Object.entries(shapes)) {
      const base = path.join(work, `${member}-${shape}`.replace(/[^\w.-]+/g, '_'));
      const [out, outside] = [path.join(base, 'out'), path.join(base, 'outside')];
      fs.mkdirSync(out, { recursive: true });
      fs.mkdirSync(outside);
      setUp(out, outside);
      const before = tree(base);
      const [object, ok] = await extract(a, out, none);
      // Entries elsewhere may still be written; nothing goes where the link leads, and the link stays.
      const after = Object.fromEntries(Object.entries(tree(base)).filter(([name]) => name !== 'out/top.txt'));
      if (ok !== false) failures.push(`${member}, ${shape}: succeeded`);
      else if (!/A folder on the way is a symbolic link/.test(object.LastErrorText)) failures.push(`${member}, ${shape}: ${object.LastErrorText.slice(-300)}`);
      if (JSON.stringify(after) !== JSON.stringify(before)) failures.push(`${member}, ${shape}: ${JSON.stringify(after)}`);
    }
  }
  assert.deepEqual(failures, []);
});

test('an extraction that fails or is stopped puts back the caller\'s links that its files replaced', async () => {
  const big = (seed) => crypto.createHash('sha512').update(seed).digest().toString('hex').repeat(2000);
  const contents = { 'd/a.bin': big('a'), 'd/b.bin': big('b'), 'top.txt': 'top' };
  const work = tempFolder().path('');
  const a = archives(work, contents);
  // Damaged copies: the zip's second entry fails its CRC, the tar ends inside the second file.
  const zipBytes = fs.readFileSync(a.zip);
  zipBytes[zipBytes.indexOf('d/b.bin') + 200] ^= 1;
  const damaged = { ...a, zip: path.join(work, 'damaged.zip'), tar: path.join(work, 'cut.tar') };
  fs.writeFileSync(damaged.zip, zipBytes);
  const tarBytes = fs.readFileSync(a.tar);
  fs.writeFileSync(damaged.tar, tarBytes.subarray(0, tarBytes.indexOf('d/b.bin') + 512 + 1000));

  // What makes the call fail after d/a.bin is complete: a folder at d/b.bin's name (the Newer members pass
  // over a name that is newer), a damaged entry, or PercentDone past half the bytes stopping the call or
  // throwing.
  const stopPastHalf = (object) => Object.assign(object, { PercentDone: (percent) => percent >= 60 });
  const throwPastHalf = (object) => Object.assign(object, {
    PercentDone: (percent) => {
      if (percent >= 60) throw new Error('stop');
    },
  });
  const everyMember = Object.keys(extractors).filter((member) => !/ZipEntry|Newer/.test(member));
  const causes = {
    'a folder at a later name': { members: everyMember, archive: a, set: none, setUp: (out) => fs.mkdirSync(path.join(out, 'd', 'b.bin')) },
    'a damaged later entry': { members: ['Zip.Unzip', 'Zip.Extract', 'Tar.Untar', 'Tar.UntarFromMemory'], archive: damaged, set: none },
    'PercentDone past half': { members: ['Zip.Unzip', 'Zip.UnzipMatching', 'Zip.Extract', 'Tar.Untar'], archive: a, set: stopPastHalf },
    'PercentDone throwing past half': { members: ['Zip.Unzip', 'Tar.Untar'], archive: a, set: throwPastHalf },
  };
  const failures = [];
  for (const [cause, { members, archive, setUp = () => {}, set }] of Object.entries(causes)) {
    for (const member of members) {
      const base = path.join(work, `${member}-${cause}`.replace(/[^\w.-]+/g, '_'));
      const out = path.join(base, 'out');
      fs.mkdirSync(path.join(out, 'd'), { recursive: true });
      fs.writeFileSync(path.join(base, 'outside.txt'), 'OUTSIDE');
      fs.symlinkSync(path.join(base, 'outside.txt'), path.join(out, 'd', 'a.bin'));
      fs.symlinkSync(path.join(base, 'nowhere'), path.join(out, 'top.txt'));
      setUp(out);
      const before = tree(base);
      let ok;
      try {
        [, ok] = await extractors[member](archive, out, set);
      } catch (error) {
        ok = error.message === 'stop' ? false : error.message;
      }
      // A file made at a new name may stay (an extraction keeps what it wrote); the caller's names are as
      // they were.
      const after = tree(base);
      delete after['out/d/b.bin'];
      const kept = { ...before };
      delete kept['out/d/b.bin'];
      if (ok !== false) failures.push(`${member}, ${cause}: succeeded`);
      if (JSON.stringify(after) !== JSON.stringify(kept)) failures.push(`${member}, ${cause}: ${JSON.stringify(after)}`);
      if (cause === 'a folder at a later name' && before['out/d/b.bin'] !== tree(base)['out/d/b.bin']) failures.push(`${member}, ${cause}: the folder went`);
    }
  }
  assert.deepEqual(failures, []);

  // Finished, the files take the links' places, and nothing is written where they lead.
  const out = path.join(work, 'finished');
  fs.mkdirSync(path.join(out, 'd'), { recursive: true });
  fs.symlinkSync(path.join(work, 'outside.txt'), path.join(out, 'd', 'a.bin'));
  fs.writeFileSync(path.join(work, 'outside.txt'), 'OUTSIDE');
  const zip = new quorvan.Zip();
  succeeds(zip, zip.OpenZip(a.zip));
  assert.equal(zip.Unzip(out), 3);
  assert.equal(fs.readFileSync(path.join(out, 'd', 'a.bin'), 'utf8'), contents['d/a.bin']);
  assert.equal(fs.lstatSync(path.join(out, 'd', 'a.bin')).isFile(), true);
  assert.equal(fs.readFileSync(path.join(work, 'outside.txt'), 'utf8'), 'OUTSIDE');
});

test('a file behind a folder link on the way is not taken for an existing name', async () => {
  const work = tempFolder().path('');
  const a = archives(work, small());
  // Newer than every entry, behind `d`, a link to a folder outside: were they looked at, each entry of d would
  // be passed over as existing and not older, and the call would succeed.
  const members = {
    'Zip.UnzipNewer': (o) => o,
    'Zip.ExtractNewer': (o) => o,
    'Zip.Unzip, OverwriteExisting off': (o) => Object.assign(o, { OverwriteExisting: false }),
    'Zip.Extract, OverwriteExisting off': (o) => Object.assign(o, { OverwriteExisting: false }),
  };
  const failures = [];
  for (const [row, set] of Object.entries(members)) {
    const base = path.join(work, row.replace(/[^\w.-]+/g, '_'));
    const [out, outside] = [path.join(base, 'out'), path.join(base, 'outside')];
    fs.mkdirSync(out, { recursive: true });
    fs.mkdirSync(outside);
    for (const name of ['a.bin', 'b.bin']) fs.writeFileSync(path.join(outside, name), 'OUTSIDE');
    fs.symlinkSync(outside, path.join(out, 'd'));
    const before = tree(base);
    const [object, ok] = await extractors[row.split(',')[0]](a, out, set);
    const after = Object.fromEntries(Object.entries(tree(base)).filter(([name]) => name !== 'out/top.txt'));
    if (ok !== false || !/A folder on the way is a symbolic link/.test(object.LastErrorText)) failures.push(`${row}: ${ok} ${object.LastErrorText.slice(-300)}`);
    if (JSON.stringify(after) !== JSON.stringify(before)) failures.push(`${row}: ${JSON.stringify(after)}`);
  }
  assert.deepEqual(failures, []);

  // Ordinary use: a file of the entry's own name, newer, is passed over, and the rest extracted.
  const out = path.join(work, 'ordinary');
  fs.mkdirSync(path.join(out, 'd'), { recursive: true });
  fs.writeFileSync(path.join(out, 'd', 'a.bin'), 'MINE');
  const zip = new quorvan.Zip();
  succeeds(zip, zip.OpenZip(a.zip));
  assert.equal(zip.UnzipNewer(out), 2, zip.LastErrorText);
  assert.equal(fs.readFileSync(path.join(out, 'd', 'a.bin'), 'utf8'), 'MINE');
  assert.equal(fs.readFileSync(path.join(out, 'd', 'b.bin'), 'utf8'), 'd/b.bin content');
});
