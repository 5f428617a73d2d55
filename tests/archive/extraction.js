'use strict';

// What the tests of extraction share: archives made by the tools, every member that extracts names with their
// folders, and what a folder holds after.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { folderTree, quorvan, run, runTask, succeeds } = require('../support');

const digest = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex').slice(0, 16);

// Each archive of `names` with their `contents`, made in `work` by zip, tar, gzip, bzip2 and compress.
function archives(work, names, contents) {
  const src = path.join(work, 'src');
  for (const name of names) {
    fs.mkdirSync(path.join(src, path.dirname(name)), { recursive: true });
    fs.writeFileSync(path.join(src, name), contents[name]);
  }
  const at = (name) => path.join(work, name);
  run('zip', ['-q', at('a.zip'), ...names], { cwd: src });
  run('tar', ['-cf', at('a.tar'), ...names], { cwd: src });
  run('tar', ['-czf', at('a.tar.gz'), ...names], { cwd: src });
  run('tar', ['-cjf', at('a.tar.bz2'), ...names], { cwd: src });
  run('tar', ['--use-compress-program=compress', '-cf', at('a.tar.Z'), ...names], { cwd: src });
  return { zip: at('a.zip'), tar: at('a.tar'), gz: at('a.tar.gz'), bz2: at('a.tar.bz2'), z: at('a.tar.Z') };
}

const tree = (dir) => folderTree(dir);

// The tree that unzip and tar extract of the archives `a` into folders of `work`; the two agree.
function extractedByTools(a, work) {
  const reference = {};
  for (const [tool, args] of [['zip', ['unzip', '-q', a.zip, '-d']], ['tar', ['tar', '-xf', a.tar, '-C']]]) {
    const dir = path.join(work, `by-${tool}`);
    fs.mkdirSync(dir);
    run(args[0], [...args.slice(1), dir]);
    reference[tool] = tree(dir);
  }
  assert.deepEqual(reference.zip, reference.tar);
  return reference.zip;
}

// Every member that extracts archives of `count` names with their folders, as (archives, out, set) => [object,
// whether it succeeded]; `set` gives the object its callbacks before the call. ExtractMatching takes 'd/*', and
// ZipEntry.Extract the entry 'd/a.bin'.
function extractors(count) {
  const openZip = (file, set) => {
    const zip = new quorvan.Zip();
    succeeds(zip, zip.OpenZip(file));
    return set(zip);
  };
  const untar = (out, set) => set(Object.assign(new quorvan.Tar(), { UntarFromDir: out }));
  return {
    'Zip.Unzip': (a, out, set) => { const z = openZip(a.zip, set); return [z, z.Unzip(out) === count]; },
    'Zip.UnzipMatching': (a, out, set) => { const z = openZip(a.zip, set); return [z, z.UnzipMatching(out, '*', false) === count]; },
    'Zip.UnzipNewer': (a, out, set) => { const z = openZip(a.zip, set); return [z, z.UnzipNewer(out) >= 0]; },
    'Zip.Extract': (a, out, set) => { const z = openZip(a.zip, set); return [z, z.Extract(out)]; },
    'Zip.ExtractMatching': (a, out, set) => { const z = openZip(a.zip, set); return [z, z.ExtractMatching(out, 'd/*')]; },
    'Zip.ExtractNewer': (a, out, set) => { const z = openZip(a.zip, set); return [z, z.ExtractNewer(out)]; },
    'Zip.UnzipAsync': async (a, out, set) => {
      const z = openZip(a.zip, set);
      return [z, (await runTask(z.UnzipAsync(out))).GetResultInt() === count];
    },
    'ZipEntry.Extract': (a, out, set) => {
      const e = set(openZip(a.zip, (o) => o).GetEntryByName('d/a.bin'));
      return [e, e.Extract(out)];
    },
    'Tar.Untar': (a, out, set) => { const t = untar(out, set); return [t, t.Untar(a.tar) === count]; },
    'Tar.UntarFromMemory': (a, out, set) => { const t = untar(out, set); return [t, t.UntarFromMemory(fs.readFileSync(a.tar)) === count]; },
    'Tar.UntarGz': (a, out, set) => { const t = untar(out, set); return [t, t.UntarGz(a.gz)]; },
    'Tar.UntarBz2': (a, out, set) => { const t = untar(out, set); return [t, t.UntarBz2(a.bz2)]; },
    'Tar.UntarZ': (a, out, set) => { const t = untar(out, set); return [t, t.UntarZ(a.z)]; },
    'Gzip.UnTarGz': (a, out, set) => { const g = set(new quorvan.Gzip()); return [g, g.UnTarGz(a.gz, out, true)]; },
    'UnixCompress.UnTarZ': (a, out, set) => { const u = set(new quorvan.UnixCompress()); return [u, u.UnTarZ(a.z, out, true)]; },
  };
}

module.exports = { archives, digest, extractedByTools, extractors, tree };
