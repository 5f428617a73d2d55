'use strict';

const assert = require('node:assert/strict');
const { once } = require('node:events');
const fs = require('node:fs');
const readline = require('node:readline');

const { quorvan, inFreshNode, patternBytes, runText, tempFolder } = require('../tests/support');
const { commandPeer, compare, pythonPeer, report } = require('./harness');

const { DirTree, Stream } = quorvan;

function copyByLoop(from, to) {
  const [source, sink] = [fs.openSync(from, 'r'), fs.openSync(to, 'w')];
  const chunk = Buffer.allocUnsafe(65536);
  for (let count; (count = fs.readSync(source, chunk)) > 0; ) fs.writeSync(sink, chunk, 0, count);
  [source, sink].forEach((descriptor) => fs.closeSync(descriptor));
}

function megabytesOfRun({ Stream }, files) {
  const peakKb = () => /VmHWM:\s*(\d+)/.exec(require('fs').readFileSync('/proc/self/status', 'latin1'))[1];
  const idle = peakKb();
  Object.assign(new Stream(), files).RunStream();
  console.log(((peakKb() - idle) / 1024).toFixed(1));
}

async function pump(folder) {
  const files = { SourceFile: folder.path('source'), SinkFile: folder.path('sink') };
  const piece = patternBytes(1e7);
  for (let i = 0; i < 100; i++) fs.appendFileSync(files.SourceFile, piece);

  const copying = (copy) => () => {
    copy(files.SourceFile, files.SinkFile);
    const { size } = fs.statSync(files.SinkFile);
    fs.rmSync(files.SinkFile);
    return size;
  };
  const ours = copying(() => assert.ok(Object.assign(new Stream(), files).RunStream()));
  const work = { ours, bytes: 1e9, rounds: 3 };

  await compare('RunStream, 1 GB', { ...work, peer: copying(copyByLoop), peerName: 'read and write', floor: 0.9 });
  await compare('RunStream, 1 GB', { ...work, peer: copying(fs.copyFileSync), peerName: 'fs.copyFileSync', floor: 1.4 });
  report('RunStream, memory above idle', `${inFreshNode(megabytesOfRun, files)} MB (at most 64)`);
  Object.values(files).forEach((file) => fs.rmSync(file));
}

async function lines(folder) {
  const SourceFile = folder.write('lines', '2024-01-05T10:30:00Z GET /index.html 200 1043 example.org\r\n'.repeat(1e6));

  await compare('ReadToCRLF, a million lines', {
    ours() {
      const stream = Object.assign(new Stream(), { SourceFile });
      let count = 0;
      while (stream.ReadToCRLF() !== null) count++;
      return count;
    },
    async peer() {
      const reader = readline.createInterface({ input: fs.createReadStream(SourceFile), crlfDelay: Infinity });
      let count = 0;
      await once(reader.on('line', () => count++), 'close');
      return count;
    },
    peerName: 'readline',
    floor: 0.57,
  });
}

async function tree(folder) {
  const BaseDir = folder.path('tree');
  for (let i = 0; i < 1e5; i++) folder.write(`tree/${i % 10}/${i % 1000}/file${i}.txt`, '');
  // find's start-up, what it takes on a folder of one file, is subtracted.
  folder.write('one/file.txt', '');
  const find = await commandPeer(() => runText('find', [folder.path('one'), '-mindepth', '1']));

  await compare('DirTree, 100,000 files', {
    ours() {
      const walk = Object.assign(new DirTree(), { BaseDir });
      const paths = [];
      for (let more = walk.BeginIterate(); more; more = walk.AdvancePosition()) paths.push(walk.FullPath);
      return paths;
    },
    peer: find.time(() => runText('find', [BaseDir, '-mindepth', '1']).trimEnd().split('\n')),
    check: (ours, theirs) => assert.deepEqual(ours.sort(), theirs.sort()),
    peerName: 'find',
    floor: 0.72,
  });
}

// A wait for "\\" behind a long run of "ソ" (83 5C), whose second byte is that of "\\", in shift_jis.
async function shiftJisWait(folder) {
  const SourceFile = folder.write('sjis', Buffer.concat([Buffer.from('835c'.repeat(1e6), 'hex'), Buffer.from('\\')]));
  const python = await pythonPeer(
    '',
    "text = open(data, 'rb').read().decode('shift_jis')\nresult = len(text[:text.index('\\\\') + 1])",
  );
  await compare('ReadUntilMatch "\\" behind 1,000,000 "ソ", shift_jis', {
    ours() {
      const stream = Object.assign(new Stream(), { SourceFile, StringCharset: 'shift_jis', DefaultChunkSize: 65536 });
      return stream.ReadUntilMatch('\\').length;
    },
    peer: () => python.run(SourceFile),
    peerName: "Python's decode and find",
    bytes: 2e6,
    rounds: 3,
  });
  await python.close();
}

// ReadString until EndOfStream over 4 MiB of 0xA0 in shift_jis, each read failing on its byte.
async function shiftJisFailures() {
  const size = 4 << 20;
  const python = await pythonPeer(`blob = b'\\xa0' * ${size}`, "result = blob.decode('shift_jis', 'replace').count('\\ufffd')");
  await compare('ReadString until EndOfStream over 4 MiB of 0xA0, shift_jis', {
    ours() {
      const stream = Object.assign(new Stream(), { StringCharset: 'shift_jis' });
      stream.SetSourceBytes(Buffer.alloc(size, 0xa0));
      let failures = 0;
      while (!stream.EndOfStream) if (stream.ReadString() === null) ++failures;
      return failures;
    },
    peer: () => python.run(),
    peerName: "Python's decode with 'replace'",
    calls: size,
    rounds: 3,
  });
  await python.close();
}

// ReadNBytes in takes of 64 KiB over 64 MiB with no byte below '0', the last take cutting a character, then
// the text after it: a run of "中" in utf-8 and in gbk, and bytes of 0x30 to 0xFF under the default charset.
// The peer copies the same pieces out of a Buffer and decodes the same text with TextDecoder.
async function cutRuns() {
  const size = 64 << 20;
  const high = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) high[i] = 0x30 + ((i * 7919) % 0xd0);
  const rows = [
    ['utf-8', Buffer.from('e4b8ad', 'hex'), 'a run of "中", utf-8', 0.27],
    // gbk follows its characters through the run, which holds no byte that gives a character's start.
    ['gbk', Buffer.from('d6d0', 'hex'), 'a run of "中", gbk', 0.06],
    ['utf-8', null, 'bytes 0x30 to 0xFF, utf-8', 0.28],
  ];
  for (const [charset, character, label, floor] of rows) {
    const count = Math.floor(size / (character ? character.length : 1));
    const run = character ? Buffer.alloc(count * character.length, character) : high;
    const bytes = Buffer.concat([Buffer.from('41', 'hex'), run, Buffer.from('b\r\n')]);
    // One byte into the last "中", or all of the run.
    const taken = character ? bytes.length - 3 - character.length + 1 : bytes.length - 3;
    const pieces = (take) => {
      let total = 0;
      for (let left = taken; left > 0; left -= 65536) total += take(Math.min(65536, left)).length;
      return total;
    };
    await compare(`ReadNBytes in 64 KiB takes, then ReadToCRLF: 64 MiB of ${label}`, {
      ours() {
        const stream = Object.assign(new Stream(), { StringCharset: charset });
        stream.SetSourceBytes(bytes);
        return [pieces((n) => stream.ReadNBytes(n)), stream.ReadToCRLF()];
      },
      peer() {
        let at = 0;
        const total = pieces((n) => Buffer.from(bytes.subarray(at, (at += n))));
        return [total, new TextDecoder(charset).decode(bytes.subarray(bytes.length - 3))];
      },
      peerName: 'Buffer copies',
      floor,
      bytes: size,
      rounds: 5,
    });
  }
}

module.exports = async () => {
  await cutRuns();
  for (const benchmark of [pump, lines, tree, shiftJisWait, shiftJisFailures]) await benchmark(tempFolder());
};
