'use strict';

// A member that reads a named file as its source, piece by piece, reads a regular file, or one that a link
// names, and nothing else: a pipe without a writer, a link to one, a socket and a device each fail at once
// with a reason in the log, where a pipe or /dev/zero would hold the call for ever and /dev/null would be
// stored as an empty file. Each member runs those rows in a child of its own, so that a call that waits
// fails its row instead of the run. A regular file and a link to it give the same bytes, which the real
// tools read back.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const { test } = require('node:test');
const { jsonFromChild, quorvan, root, run, tempFolder } = require('../support');

const folder = tempFolder();
const content = Buffer.from('The quick brown fox, caf\u00e9, jumps over the lazy dog.\n'.repeat(40), 'latin1');

// Member, and the text of a call on `quorvan` that reads the source `at` and writes beside `out`; the call's
// value says whether it succeeded, and what it made is read back from `out` or returned.
const members = [
  ['Gzip.CompressFile', `(() => { const o = new quorvan.Gzip(); return [o, o.CompressFile(at, out)]; })()`],
  ['Gzip.CompressFile2', `(() => { const o = new quorvan.Gzip(); return [o, o.CompressFile2(at, 'n.txt', out)]; })()`],
  ['Gzip.CompressFileToMem', `(() => { const o = new quorvan.Gzip(); return [o, o.CompressFileToMem(at)]; })()`],
  ['Bz2.CompressFile', `(() => { const o = new quorvan.Bz2(); return [o, o.CompressFile(at, out)]; })()`],
  ['Bz2.CompressFileToMem', `(() => { const o = new quorvan.Bz2(); return [o, o.CompressFileToMem(at)]; })()`],
  ['UnixCompress.CompressFile', `(() => { const o = new quorvan.UnixCompress(); return [o, o.CompressFile(at, out)]; })()`],
  ['UnixCompress.CompressFileToMem', `(() => { const o = new quorvan.UnixCompress(); return [o, o.CompressFileToMem(at)]; })()`],
  ['Compression.CompressFile', `(() => { const o = new quorvan.Compression(); o.Algorithm = 'deflate'; return [o, o.CompressFile(at, out)]; })()`],
  ['Crypt2.HashFileENC', `(() => { const o = new quorvan.Crypt2(); o.HashAlgorithm = 'sha256'; o.EncodingMode = 'hex'; return [o, o.HashFileENC(at)]; })()`],
  ['Crypt2.CrcFile', `(() => { const o = new quorvan.Crypt2(); const crc = o.CrcFile('crc32', at); return [o, o.LastMethodSuccess && crc]; })()`],
  ['Charset.ConvertFile', `(() => { const o = new quorvan.Charset(); o.FromCharset = 'windows-1252'; o.ToCharset = 'utf-8'; return [o, o.ConvertFile(at, out)]; })()`],
  ['FileAccess.SplitFile', `(() => { const o = new quorvan.FileAccess(); require('fs').mkdirSync(out); return [o, o.SplitFile(at, 'p', 'part', 1000, out)]; })()`],
  ['Tar.CreateDeb (control)', `(() => { const o = new quorvan.Tar(); return [o, o.CreateDeb(at, dataTar, out)]; })()`],
  ['Tar.CreateDeb (data)', `(() => { const o = new quorvan.Tar(); return [o, o.CreateDeb(controlTar, at, out)]; })()`],
  // The archive that it writes onto is the file read at the name.
  ['Zip.QuickAppend', `(() => { const o = new quorvan.Zip(); o.NewZip(out); o.AppendString('b.txt', 'b'); return [o, o.QuickAppend(at)]; })()`],
];

// The child that runs one member over every shape: whether it succeeded, and its log.
const childFor = (call, shapes) => `
  const quorvan = require(${JSON.stringify(root)});
  const dataTar = ${JSON.stringify(folder.path('data.tar'))}, controlTar = ${JSON.stringify(folder.path('control.tar'))};
  const outcome = {};
  for (const [shape, at] of Object.entries(${JSON.stringify(shapes)})) {
    const out = ${JSON.stringify(folder.path('out'))} + '-' + Math.random();
    const [object, result] = ${call};
    const empty = Buffer.isBuffer(result) && result.length === 0;
    outcome[shape] = { ok: result !== null && result !== false && !empty && object.LastMethodSuccess !== false,
      log: object.LastErrorText, wrote: require('fs').existsSync(out) && !require('fs').statSync(out).isDirectory() };
  }
  console.log(JSON.stringify(outcome));`;

function tars() {
  fs.mkdirSync(folder.path('deb'), { recursive: true });
  fs.writeFileSync(folder.path('deb/control'), 'Package: t\nVersion: 1\n');
  run('tar', ['-cf', folder.path('control.tar'), '-C', folder.path('deb'), 'control']);
  run('tar', ['-cf', folder.path('data.tar'), '-C', folder.path('deb'), 'control']);
}

test('every reader of a named source refuses a pipe, a link to one, a socket and a device at once', async () => {
  tars();
  run('mkfifo', [folder.path('fifo')]);
  fs.symlinkSync(folder.path('fifo'), folder.path('link-to-fifo'));
  fs.symlinkSync('/dev/null', folder.path('link-to-null'));
  const server = net.createServer().listen(folder.path('socket'));
  await new Promise((resolve) => server.once('listening', resolve));
  const shapes = {
    'a pipe without a writer': folder.path('fifo'),
    'a link to a pipe': folder.path('link-to-fifo'),
    'a socket': folder.path('socket'),
    '/dev/zero': '/dev/zero',
    '/dev/null': '/dev/null',
    'a link to /dev/null': folder.path('link-to-null'),
  };
  try {
    const outcomes = await Promise.all(members.map(([, call]) => jsonFromChild(childFor(call, shapes), { timeout: 30_000 })));
    const wrong = [];
    for (const [index, [member]] of members.entries()) {
      if (!outcomes[index]) {
        wrong.push(`${member}: no answer (a call waited)`);
        continue;
      }
      for (const shape of Object.keys(shapes)) {
        const { ok, log, wrote } = outcomes[index][shape];
        if (ok) wrong.push(`${member} read ${shape}`);
        if (!/A pipe, a socket or a device stands at the file's name: nothing is read from it\./.test(log))
          wrong.push(`${member}, ${shape}: no reason logged`);
        if (wrote) wrong.push(`${member}, ${shape}: an output was left`);
      }
    }
    assert.deepEqual(wrong, []);
  } finally {
    server.close();
  }
});

// How each member's output is read back by a real tool: the bytes that it read from its source. The other
// members' values are compared as they stand.
const fromTool = (command, args) => ({ out, result }) =>
  run(command, Buffer.isBuffer(result) ? args : [...args, out], Buffer.isBuffer(result) ? { input: result } : {});
const readBack = {
  'Gzip.CompressFile': fromTool('gzip', ['-dc']),
  'Gzip.CompressFile2': fromTool('gzip', ['-dc']),
  'Gzip.CompressFileToMem': fromTool('gzip', ['-dc']),
  'Bz2.CompressFile': fromTool('bzip2', ['-dc']),
  'Bz2.CompressFileToMem': fromTool('bzip2', ['-dc']),
  'UnixCompress.CompressFile': fromTool('gzip', ['-dc']),
  'UnixCompress.CompressFileToMem': fromTool('gzip', ['-dc']),
  'Compression.CompressFile': ({ out }) => require('node:zlib').inflateRawSync(fs.readFileSync(out)),
  // The UTF-8 file begins with its byte-order mark.
  'Charset.ConvertFile': ({ out }) => Buffer.from(fs.readFileSync(out).toString('utf8').replace(/^\ufeff/, ''), 'latin1'),
  'FileAccess.SplitFile': ({ out }) => Buffer.concat(fs.readdirSync(out).sort().map((name) => fs.readFileSync(`${out}/${name}`))),
};

test('a regular file and a link to it are read whole, with the same outputs', () => {
  tars();
  fs.writeFileSync(folder.path('source.txt'), content);
  fs.symlinkSync(folder.path('source.txt'), folder.path('link-to-source'));
  const made = (member, call, at, index) => {
    const out = folder.path(`made-${index}-${member.replace(/\W+/g, '_')}`);
    const dataTar = folder.path('data.tar'), controlTar = folder.path('control.tar');
    const [object, result] = new Function('quorvan', 'require', 'at', 'out', 'dataTar', 'controlTar', `return ${call};`)(
      quorvan, require, at, out, dataTar, controlTar);
    assert.ok(result !== null && result !== false && object.LastMethodSuccess !== false, `${member}(${at}): ${object.LastErrorText}`);
    return { out, result };
  };
  // Zip.QuickAppend reads an archive, which its own tests give it.
  for (const [member, call] of members.filter(([name]) => name !== 'Zip.QuickAppend')) {
    const [plain, linked] = [folder.path('source.txt'), folder.path('link-to-source')].map((at, i) => made(member, call, at, i));
    if (readBack[member]) {
      assert.deepEqual(readBack[member](plain), content, member);
      assert.deepEqual(readBack[member](linked), content, member);
    } else if (typeof plain.result !== 'boolean') {
      assert.deepEqual(linked.result, plain.result, member);
    }
  }
  const hex = new quorvan.Crypt2();
  Object.assign(hex, { HashAlgorithm: 'sha256', EncodingMode: 'hex' });
  const digest = run('openssl', ['dgst', '-sha256', '-r', folder.path('link-to-source')]).toString().split(' ')[0];
  assert.equal(hex.HashFileENC(folder.path('link-to-source')).toLowerCase(), digest);
});
