'use strict';

// Every member that writes a name taken from a message, a page or an archive into a caller's folder writes
// nothing through a symbolic link: not at the name itself, whatever the link leads to, and not through a
// folder on the way. Overwriting writers replace the link by the file; those that keep an existing file keep
// the link and choose another name. Nothing is written into a pipe at the name, nor waits for its reader: the
// overwriting writers fail and leave it (the zip extractor alone puts the file in its place). Zip, tar and gzip
// archives come from the real tools.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { quorvan, run, succeeds, tempFolder } = require('../support');

const PART = 'PART-bytes';

const attached = 'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n' +
  '--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n' +
  `--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="a.bin"\r\n\r\n${PART}\r\n` +
  '--b--\r\n';

const page = 'MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary="r"; type="text/html"\r\n\r\n' +
  '--r\r\nContent-Type: text/html; charset=utf-8\r\nContent-Location: http://h.test/page.html\r\n\r\n' +
  '<html><body><img src="a.bin"></body></html>\r\n' +
  `--r\r\nContent-Type: application/octet-stream; name="a.bin"\r\nContent-Location: http://h.test/a.bin\r\n\r\n${PART}\r\n` +
  '--r--\r\n';

const email = (raw, overwrite = true) => {
  const e = new quorvan.Email();
  succeeds(e, e.SetFromMimeText(raw));
  e.OverwriteExisting = overwrite;
  return e;
};

// Each writer: where it puts the part (relative to `out`, the folder of its own on the way if it has one),
// whether it keeps an existing name, and the call. `run` returns whether the call succeeded.
const writers = {
  'Mht.UnpackMHTString': { name: 'parts/a.bin', run: (out) => new quorvan.Mht().UnpackMHTString(page, out, 'page.html', 'parts') },
  'Mht.UnpackMHT': {
    name: 'parts/a.bin',
    run: (out) => {
      fs.writeFileSync(`${out}.mht`, page);
      return new quorvan.Mht().UnpackMHT(`${out}.mht`, out, 'page.html', 'parts');
    },
  },
  'Email.UnpackHtml': { name: 'parts/a.bin', run: (out) => email(page).UnpackHtml(out, 'page.html', 'parts') },
  'Email.AspUnpack': { name: 'd/p_a.bin', run: (out) => email(page).AspUnpack('d/p_', out, '', false) },
  'Email.AspUnpack2': {
    name: 'd/p_a.bin',
    run: (out) => {
      const e = email(page);
      e.AspUnpack2('d/p_', out, '', false);
      return e.LastMethodSuccess;
    },
  },
  'Mime.ExtractPartsToFiles': {
    name: 'a.bin',
    keeps: true,
    run: (out) => {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMime(attached));
      return mime.ExtractPartsToFiles(out) !== null;
    },
  },
  'Email.SaveAllAttachments': { name: 'a.bin', run: (out) => email(attached).SaveAllAttachments(out) },
  'Email.SaveAttachedFile, OverwriteExisting false': { name: 'a.bin', keeps: true, run: (out) => email(attached, false).SaveAttachedFile(0, out) },
  'Email.SaveRelatedItem': { name: 'a.bin', run: (out) => email(page).SaveRelatedItem(0, out) },
  'Email.SaveRelatedItem, OverwriteExisting false': { name: 'a.bin', keeps: true, run: (out) => email(page, false).SaveRelatedItem(0, out) },
  'Imap.FetchAttachment into a folder': {
    name: 'a.bin',
    run: (out) => new quorvan.Imap().FetchAttachment(email(attached), 0, out),
  },
  'Zip.Unzip (zip)': {
    name: 'd/a.bin',
    run: (out, work) => {
      const zip = new quorvan.Zip();
      succeeds(zip, zip.OpenZip(archive(work, 'zip')));
      return zip.Unzip(out) === 1;
    },
  },
  'Tar.Untar (tar)': {
    name: 'd/a.bin',
    run: (out, work) => {
      const tar = new quorvan.Tar();
      tar.UntarFromDir = out;
      return tar.Untar(archive(work, 'tar')) === 2; // d/ and d/a.bin
    },
  },
  'Gzip.UncompressFile under its stored name (gzip)': {
    name: 'a.bin',
    run: (out, work) => {
      const gz = archive(work, 'gzip');
      const before = process.cwd();
      process.chdir(out);
      try {
        return new quorvan.Gzip().UncompressFile(gz, '');
      } finally {
        process.chdir(before);
      }
    },
  },
};

// An archive of d/a.bin (a.bin for gzip, which keeps its name in the header) made by the real tool.
function archive(work, tool) {
  const src = path.join(work, 'src');
  fs.mkdirSync(path.join(src, 'd'), { recursive: true });
  fs.writeFileSync(path.join(src, 'd', 'a.bin'), PART);
  if (tool === 'zip') run('zip', ['-q', '-r', path.join(work, 'a.zip'), 'd'], { cwd: src });
  if (tool === 'tar') run('tar', ['-cf', path.join(work, 'a.tar'), 'd'], { cwd: src });
  if (tool === 'gzip') {
    fs.copyFileSync(path.join(src, 'd', 'a.bin'), path.join(work, 'a.bin'));
    run('gzip', ['-N', path.join(work, 'a.bin')]);
    fs.renameSync(path.join(work, 'a.bin.gz'), path.join(work, 'stored.gz'));
    return path.join(work, 'stored.gz');
  }
  return path.join(work, tool === 'zip' ? 'a.zip' : 'a.tar');
}

// What stands at a name: its kind, a link's target, a file's content.
function entry(file) {
  let stat;
  try {
    stat = fs.lstatSync(file);
  } catch {
    return null;
  }
  if (stat.isSymbolicLink()) return { link: fs.readlinkSync(file) };
  if (stat.isDirectory()) return { dir: fs.readdirSync(file).sort() };
  if (stat.isFIFO()) return { fifo: true };
  return { file: fs.readFileSync(file, 'utf8') };
}

// Each shape, set up at the writer's name (or the folder on its way) before the call.
const shapes = {
  'link to a file outside': (at, work) => fs.symlinkSync(path.join(work, 'outside.txt'), at),
  'link to a folder outside, on the way': (at, work) => fs.symlinkSync(path.join(work, 'elsewhere'), path.dirname(at)),
  'link to a folder inside, on the way': (at, work, out) => fs.symlinkSync(path.relative(out, path.join(out, 'inside')), path.dirname(at)),
  'link to a folder outside': (at, work) => fs.symlinkSync(path.join(work, 'elsewhere'), at),
  'link to a folder inside': (at, work, out) => fs.symlinkSync(path.join(out, 'inside'), at),
  'link that leads nowhere': (at, work) => fs.symlinkSync(path.join(work, 'nowhere', 'x'), at),
  'link loop': (at) => fs.symlinkSync(path.basename(at), at),
  'link to a file inside': (at, work, out) => fs.symlinkSync(path.join(out, 'inside.txt'), at),
  // Held open for reading during the call, so that a write into it returns instead of waiting for a reader.
  'FIFO at the name': (at) => run('mkfifo', [at]),
  'ordinary existing file': (at) => fs.writeFileSync(at, 'CALLER'),
  'new name': () => {},
};

test('no writer of an outside name writes through a link, at the name or on the way, and ordinary writes are as before', () => {
  const failures = [];
  for (const [writer, { name, keeps = false, run: write }] of Object.entries(writers)) {
    for (const [shape, setUp] of Object.entries(shapes)) {
      const onTheWay = shape.includes('on the way');
      if (onTheWay && !name.includes('/')) continue;
      const work = tempFolder().path('');
      const out = path.join(work, 'out');
      const at = path.join(out, name);
      fs.mkdirSync(onTheWay ? out : path.dirname(at), { recursive: true });
      fs.mkdirSync(path.join(work, 'elsewhere'));
      fs.writeFileSync(path.join(work, 'outside.txt'), 'OUTSIDE');
      fs.writeFileSync(path.join(out, 'inside.txt'), 'INSIDE');
      fs.mkdirSync(path.join(out, 'inside'));
      setUp(at, work, out);
      const before = entry(onTheWay ? path.dirname(at) : at);
      const listed = fs.readdirSync(out, { recursive: true }).sort();

      const reader = shape.startsWith('FIFO') ? fs.openSync(at, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK) : undefined;
      let ok;
      try {
        ok = write(out, work);
      } catch (error) {
        ok = `threw ${error.message}`;
      } finally {
        if (reader !== undefined) fs.closeSync(reader);
      }
      const problems = [];
      if (entry(path.join(work, 'outside.txt')).file !== 'OUTSIDE') problems.push('the file outside was written');
      if (entry(path.join(work, 'elsewhere')).dir.length) problems.push('the folder outside was written');
      if (entry(path.join(out, 'inside.txt')).file !== 'INSIDE') problems.push('the file inside was written');
      if (entry(path.join(out, 'inside')).dir.length) problems.push('the folder inside was written');
      if (onTheWay) {
        if (ok !== false) problems.push(`result ${ok}`);
        if (JSON.stringify(entry(path.dirname(at))) !== JSON.stringify(before)) problems.push('the link on the way changed');
        const now = fs.readdirSync(out, { recursive: true }).sort();
        if (JSON.stringify(now) !== JSON.stringify(listed)) problems.push(`written: ${now}`);
      } else if (shape.startsWith('FIFO') && !keeps) {
        if (ok !== false) problems.push(`result ${ok}`);
        if (!entry(at)?.fifo) problems.push(`the name holds ${JSON.stringify(entry(at))}`);
      } else {
        if (ok !== true) problems.push(`result ${ok}`);
        const now = entry(at);
        if (keeps && before) {
          if (JSON.stringify(now) !== JSON.stringify(before)) problems.push(`the caller's name became ${JSON.stringify(now)}`);
          const others = fs.readdirSync(path.dirname(at)).filter((n) => n !== path.basename(at) && !n.startsWith('inside'));
          if (!others.some((n) => entry(path.join(path.dirname(at), n))?.file === PART)) problems.push(`no new name holds the part: ${others}`);
        } else if (now?.file !== PART) {
          problems.push(`the name holds ${JSON.stringify(now)}`);
        }
      }
      if (problems.length) failures.push(`${writer} / ${shape}: ${problems.join('; ')}`);
    }
  }
  assert.deepEqual(failures, []);
});

test('AspUnpack cleans nothing through a folder of its prefix that is a link', () => {
  const work = tempFolder();
  const out = work.path('out');
  work.write('elsewhere/p_keep.bin', 'KEEP');
  fs.mkdirSync(out);
  fs.symlinkSync(work.path('elsewhere'), path.join(out, 'd'));
  const e = email(page);
  assert.equal(e.AspUnpack('d/p_', out, '', true), false);
  assert.match(e.LastErrorText, /A folder on the way to the file is a symbolic link/);
  assert.deepEqual(fs.readdirSync(work.path('elsewhere')), ['p_keep.bin']);
});
