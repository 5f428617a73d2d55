'use strict';

// An extraction makes every file inside a folder it holds open from the caller's folder: a folder that is
// swapped for a link while the extraction goes on is not followed, and the archive's own link entries
// become files, through which no later entry is written. The archives come from zip, tar, gzip, bzip2 and
// compress, or from Python's zipfile and tarfile where they hold links; unzip and tar extract the ordinary
// ones as the reference.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { quorvan, run, succeeds, tempFolder } = require('../support');
const extraction = require('./extraction');

const { digest, extractedByTools, tree } = extraction;

// The first file is large, so that progress is reported while it is written; the others come after it.
const NAMES = ['d/a.bin', 'd/b.bin', 'd/e/c.bin', 'top.txt'];
const contents = {
  'd/a.bin': Buffer.from(crypto.randomBytes(3 << 19).toString('hex')),
  'd/b.bin': Buffer.from('b content'),
  'd/e/c.bin': Buffer.from('c content'),
  'top.txt': Buffer.from('top'),
};

const archives = (work) => extraction.archives(work, NAMES, contents);
// The members that extract names with their folders, each writing every name.
const extractors = Object.fromEntries(Object.entries(extraction.extractors(NAMES.length))
  .filter(([member]) => !/Newer|Matching$|ZipEntry|Async/.test(member) || member === 'Zip.UnzipMatching'));
const openZip = (file) => {
  const zip = new quorvan.Zip();
  succeeds(zip, zip.OpenZip(file));
  return zip;
};
const untar = (out) => Object.assign(new quorvan.Tar(), { UntarFromDir: out });

test('a folder swapped for a link while an archive is extracted is not followed; ordinary extraction is as unzip and tar give it', async () => {
  const work = tempFolder().path('');
  const a = archives(work);
  const reference = extractedByTools(a, work);

  const failures = [];
  for (const [member, extract] of Object.entries(extractors)) {
    const plain = path.join(work, `${member}-plain`);
    fs.mkdirSync(plain);
    const [object, ok] = await extract(a, plain, (o) => o);
    if (!ok) failures.push(`${member}, ordinary: ${object.LastErrorText.slice(-300)}`);
    else if (JSON.stringify(tree(plain)) !== JSON.stringify(reference)) failures.push(`${member}, ordinary: ${JSON.stringify(tree(plain))}`);

    // From the first progress report, while d/a.bin is written, `d` is moved aside and a link to a folder
    // outside takes its name; the outside folder holds a file of each name, which must stay as it is.
    const base = path.join(work, member.replace(/\W+/g, '_'));
    const [out, outside] = [path.join(base, 'out'), path.join(base, 'outside')];
    fs.mkdirSync(out, { recursive: true });
    fs.mkdirSync(path.join(outside, 'e'), { recursive: true });
    for (const name of ['a.bin', 'b.bin', 'e/c.bin']) fs.writeFileSync(path.join(outside, name), 'OUTSIDE');
    const before = tree(outside);
    let swapped = false;
    const swap = () => {
      if (swapped || !fs.existsSync(path.join(out, 'd'))) return;
      fs.renameSync(path.join(out, 'd'), path.join(out, 'moved'));
      fs.symlinkSync(outside, path.join(out, 'd'));
      swapped = true;
    };
    const [swappedObject, result] = await extract(a, out, (o) => Object.assign(o, { PercentDone: swap }));
    const log = swappedObject.LastErrorText.slice(-400);
    if (!swapped) failures.push(`${member}: no progress was reported while d/a.bin was written`);
    if (JSON.stringify(tree(outside)) !== JSON.stringify(before)) failures.push(`${member}, swapped: outside ${JSON.stringify(tree(outside))} ${log}`);
    if (!fs.lstatSync(path.join(out, 'd')).isSymbolicLink()) failures.push(`${member}, swapped: the link went`);
    // The folder's files keep going where it was begun.
    const moved = fs.existsSync(path.join(out, 'moved')) ? tree(path.join(out, 'moved')) : {};
    const wanted = { 'a.bin': digest(contents['d/a.bin']), 'b.bin': digest(contents['d/b.bin']), e: '/', 'e/c.bin': digest(contents['d/e/c.bin']) };
    if (JSON.stringify(moved) !== JSON.stringify(wanted)) failures.push(`${member}, swapped: moved ${JSON.stringify(moved)} ${log}`);
    if (result !== true) failures.push(`${member}, swapped: ${result} ${log}`);
  }
  assert.deepEqual(failures, []);
});

// Archives whose own entries are links: a symbolic link `d` to the folder outside, a hard link `h` to `d`,
// then files below each. Each link entry becomes a file, and the files below it are refused.
const PYTHON = String.raw`
import io, sys, tarfile, zipfile
kind, target, out = sys.argv[1:4]
if kind == 'tar':
    with tarfile.open(out, 'w') as t:
        for name, typ, link in [('d', tarfile.SYMTYPE, target), ('h', tarfile.LNKTYPE, 'd')]:
            info = tarfile.TarInfo(name); info.type = typ; info.linkname = link; t.addfile(info)
        for name in ['d/x.txt', 'h/y.txt']:
            info = tarfile.TarInfo(name); info.size = 4; t.addfile(info, io.BytesIO(b'evil'))
else:
    with zipfile.ZipFile(out, 'w') as z:
        info = zipfile.ZipInfo('d'); info.create_system = 3; info.external_attr = 0o120777 << 16
        z.writestr(info, target)
        z.writestr('d/x.txt', 'evil')
`;

test('the archive\'s own link entries become files, and no later entry is written through them', () => {
  const work = tempFolder().path('');
  const failures = [];
  for (const kind of ['tar', 'zip']) {
    const base = path.join(work, kind);
    const [out, outside] = [path.join(base, 'out'), path.join(base, 'outside')];
    fs.mkdirSync(out, { recursive: true });
    fs.mkdirSync(outside);
    const archive = path.join(base, `links.${kind}`);
    run('python3', ['-c', PYTHON, kind, outside, archive]);
    const [object, count] = kind === 'tar'
      ? (() => { const t = untar(out); return [t, t.Untar(archive)]; })()
      : (() => { const z = openZip(archive); return [z, z.Unzip(out)]; })();
    const log = object.LastErrorText.slice(-400);
    if (count !== -1) failures.push(`${kind}: ${count} ${log}`);
    if (fs.readdirSync(outside).length !== 0) failures.push(`${kind}: outside ${fs.readdirSync(outside)}`);
    for (const name of kind === 'tar' ? ['d', 'h'] : ['d']) {
      if (!fs.lstatSync(path.join(out, name)).isFile()) failures.push(`${kind}: ${name} is no file`);
    }
    if (kind === 'zip' && fs.readFileSync(path.join(out, 'd'), 'utf8') !== outside) failures.push('zip: d does not hold the link\'s text');
    if (!/Cannot create the directory/.test(object.LastErrorText)) failures.push(`${kind}: ${log}`);
  }
  assert.deepEqual(failures, []);
});

// Gzip's header name: only its last part, in the current folder, through the same walk; a link that stands
// at that name is replaced, and the file has the header's time, as gzip -dN gives it.
test('Gzip writes the header\'s name in the current folder, never through a link there', () => {
  const folder = tempFolder();
  const work = folder.path('work');
  const outside = folder.path('outside');
  fs.mkdirSync(work);
  fs.mkdirSync(outside);
  const source = path.join(folder.path(), 'x.txt');
  fs.writeFileSync(source, 'named content');
  const mtime = new Date('2011-05-06T07:08:09Z');
  fs.utimesSync(source, mtime, mtime);
  run('gzip', ['-k', '-N', source]);
  const archive = `${source}.gz`;
  const byGzip = folder.path('by-gzip');
  fs.mkdirSync(byGzip);
  fs.copyFileSync(archive, path.join(byGzip, 'renamed.gz'));
  run('gzip', ['-d', '-N', path.join(byGzip, 'renamed.gz')]);

  fs.writeFileSync(path.join(outside, 'theirs'), 'OUTSIDE');
  const cwd = process.cwd();
  try {
    process.chdir(work);
    const shapes = { nothing: null, 'a link to a file outside': 'theirs', 'a dangling link': 'nowhere' };
    for (const [shape, target] of Object.entries(shapes)) {
      for (const member of ['UncompressFile', 'UncompressMemToFile']) {
        fs.rmSync('x.txt', { force: true });
        if (target) fs.symlinkSync(path.join(outside, target), 'x.txt');
        const gzip = new quorvan.Gzip();
        const ok = member === 'UncompressFile' ? gzip.UncompressFile(archive, '') : gzip.UncompressMemToFile(fs.readFileSync(archive), '');
        succeeds(gzip, ok);
        assert.equal(gzip.Filename, 'x.txt');
        assert.equal(fs.lstatSync('x.txt').isFile(), true, `${member}, ${shape}`);
        assert.equal(fs.readFileSync('x.txt', 'utf8'), fs.readFileSync(path.join(byGzip, 'x.txt'), 'utf8'));
        assert.equal(fs.statSync('x.txt').mtimeMs, fs.statSync(path.join(byGzip, 'x.txt')).mtimeMs);
        assert.deepEqual(fs.readdirSync(outside), ['theirs']);
        assert.equal(fs.readFileSync(path.join(outside, 'theirs'), 'utf8'), 'OUTSIDE');
      }
    }
  } finally {
    process.chdir(cwd);
  }
});
