'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const zlib = require('node:zlib');
const { quorvan, fails, succeeds, tempFolder } = require('../support');
const { filter, pieces, samples } = require('./samples');

const compression = (Algorithm, settings) => Object.assign(new quorvan.Compression(), { Algorithm }, settings);
const lzwMagic = Buffer.from([0x1f, 0x9d]);

const peers = {
  deflate: { pack: zlib.deflateRawSync, unpack: zlib.inflateRawSync },
  zlib: { pack: zlib.deflateSync, unpack: zlib.inflateSync },
  bz2: { pack: (data) => filter('bzip2', [], data), unpack: (data) => filter('bzip2', ['-d'], data) },
  lzw: {
    pack: (data) => filter('compress', ['-f'], data).subarray(2),
    unpack: (data) => filter('compress', ['-d'], Buffer.concat([lzwMagic, data])),
  },
};

/** Begin, More and End in one form; returns what each call gave. */
function inPieces(object, form, [first, ...rest]) {
  const call = (step, ...args) => succeeds(object, object[step + form](...args));
  return [call('Begin', first), ...rest.map((piece) => call('More', piece)), call('End')];
}

test('a new object fails until it has an algorithm, which may be named loosely', () => {
  const fresh = new quorvan.Compression();
  fails(fresh, fresh.CompressBytes(samples.text), 'PPMD compression not available');

  const names = { ' Deflate ': 'deflate', bzip2: 'bz2', LZMA: 'lzw', gzip: 'ppmd', 'zlib-deflate': 'zlib' };
  for (const [given, kept] of Object.entries(names)) assert.equal(compression(given).Algorithm, kept);
  assert.equal(compression('zlib', { DeflateLevel: 10 }).DeflateLevel, 6);
});

for (const [name, { pack, unpack }] of Object.entries(peers)) {
  test(`${name} agrees with its peer`, () => {
    const ours = compression(name);
    for (const data of Object.values(samples)) {
      assert.ok(unpack(succeeds(ours, ours.CompressBytes(data))).equals(data));
      assert.ok(succeeds(ours, ours.DecompressBytes(pack(data))).equals(data));
    }
  });
  if (name === 'lzw') continue;

  test(`${name} works in pieces cut anywhere, and on streams`, () => {
    const ours = compression(name);
    const packed = Buffer.concat(inPieces(ours, 'CompressBytes', [...pieces(samples.mixed, 70001)]));
    assert.ok(unpack(packed).equals(samples.mixed));
    if (name === 'zlib') {
      const verbose = compression(name, { VerboseLogging: true });
      inPieces(verbose, 'CompressBytes', [samples.text]);
      assert.match(verbose.LastErrorText, /Adding adler checksum\.[^]*adlerChecksum/);
    }
    const unpacked = inPieces(ours, 'DecompressBytes', [...pieces(pack(samples.text), 7)]);
    assert.ok(Buffer.concat(unpacked).equals(samples.text));

    const folder = tempFolder();
    const stream = (SourceFile, SinkFile) => Object.assign(new quorvan.Stream(), { SourceFile, SinkFile });
    succeeds(ours, ours.CompressStream(stream(folder.write('in', samples.mixed), folder.path('packed'))));
    succeeds(ours, ours.DecompressStream(stream(folder.path('packed'), folder.path('out'))));
    assert.ok(fs.readFileSync(folder.path('out')).equals(samples.mixed));
  });

  test(`${name} data that is cut short fails, and leaves no file`, () => {
    const ours = compression(name);
    const cut = pack(samples.text).subarray(0, -1);
    succeeds(ours, ours.BeginDecompressBytes(cut));
    fails(ours, ours.EndDecompressBytes(), 'ends too soon');
    const notBegun = {
      deflate: ['Inflator not initialized.', 'Deflate not initialized.'],
      zlib: ['Inflator not initialized.', 'Deflate not initialized.'],
      bz2: ['No such operation has been begun.', 'Bzip2 compression stream not initialized.'],
    }[name];
    fails(ours, ours.MoreDecompressBytes(cut), notBegun[0]);
    fails(ours, ours.MoreCompressBytes(cut), notBegun[1]);
    if (name === 'zlib') {
      const badSum = pack(samples.text);
      badSum[badSum.length - 1] ^= 1;
      fails(ours, ours.DecompressBytes(badSum), 'Computed and received Adler checksums do NOT match.');
    }

    const folder = tempFolder();
    fails(ours, ours.DecompressFile(folder.write('cut', cut), folder.path('out')), 'ends too soon');
    assert.ok(!fs.existsSync(folder.path('out')));
  });
}

test('an abort from PercentDone names the step of deflate it stopped, and leaves no file', () => {
  const folder = tempFolder();
  const input = folder.write('in', samples.mixed);
  for (const name of ['deflate', 'zlib']) {
    const ours = compression(name, { PercentDone: () => true });
    fails(ours, ours.CompressBytes(samples.mixed), 'Deflate file aborted by application');
    fails(ours, ours.CompressFile(input, folder.path('out')), 'Deflate file aborted by application');
    assert.ok(!fs.existsSync(folder.path('out')));
    fails(ours, ours.DecompressBytes(peers[name].pack(samples.mixed)), 'Inflate from source failed.');
    fails(ours, ours.BeginCompressBytes(samples.mixed), 'Deflate aborted by application (1)');

    const later = compression(name);
    succeeds(later, later.BeginCompressBytes(samples.text));
    later.PercentDone = () => true;
    fails(later, later.MoreCompressBytes(samples.mixed), 'Deflate aborted by application (2)');
  }
});

// Compression has no AbortCurrent: AbortCheck and PercentDone stop it, for every algorithm, and a call that a
// callback makes of the same object does not take the answer that the callback gives its own call.
test('an AbortCheck answer, and a PercentDone answer after a nested call, stop CompressFile', () => {
  const folder = tempFolder();
  const input = folder.write('in', require('node:crypto').randomBytes(4 << 20));
  for (const name of ['deflate', 'zlib', 'bz2', 'lzw']) {
    let checks = 0;
    const checked = compression(name, { HeartbeatMs: 1, AbortCheck: () => ++checks === 2 });
    assert.equal(checked.CompressFile(input, folder.path('checked')), false, name);
    assert.ok(!fs.existsSync(folder.path('checked')), name);

    let percents = 0;
    let inner;
    const nested = compression(name);
    nested.PercentDone = () => {
      if (inner !== undefined || ++percents !== 2) return false;
      inner = nested.CompressString('x');
      return true;
    };
    assert.equal(nested.CompressFile(input, folder.path('nested')), false, name);
    assert.deepEqual(Buffer.from(inner), Buffer.from(compression(name).CompressString('x')), name);
  }
});

test('Base64 pieces join, whatever cuts characters, groups and lines', () => {
  const words = 'Grüße, 世界 😀 '.repeat(20) + '.';
  for (const EncodingMode of ['base64', 'base64url', 'base64_mime']) {
    for (const Charset of ['utf-8', 'bom:utf-16']) {
      const ours = compression('none', { EncodingMode, Charset });
      const joined = inPieces(ours, 'CompressStringENC', words.split(/(?= )/)).join('');
      assert.equal(ours.DecompressStringENC(joined), words);

      const broken = joined.replace(/.{10}/g, '$&\r\n');
      assert.equal(inPieces(ours, 'DecompressStringENC', [...pieces(broken, 3)]).join(''), words);
    }
  }
});

test('builders are appended to, and a failure leaves a BinData alone', () => {
  const ours = compression('zlib');
  const [builder, data] = [new quorvan.StringBuilder(), new quorvan.BinData()];
  builder.Append('café');
  succeeds(ours, ours.CompressSb(builder, data));
  succeeds(ours, ours.DecompressSb(data, builder));
  assert.equal(builder.GetAsString(), 'cafécafé');

  succeeds(ours, ours.DecompressBd(data));
  fails(ours, ours.DecompressBd(data), 'zlib header');
  assert.equal(data.GetBinary().toString('latin1'), 'café');
});

test('Bz2 reads every stream of a file, and writes nothing for nothing', () => {
  const bz2 = new quorvan.Bz2();
  const two = Buffer.concat([peers.bz2.pack('one, '), peers.bz2.pack('two'), Buffer.alloc(9)]);
  assert.equal(succeeds(bz2, bz2.UncompressMemory(two)).toString(), 'one, two');
  assert.equal(succeeds(bz2, bz2.CompressMemory(Buffer.alloc(0))).length, 0);
  fails(bz2, bz2.UncompressMemory(samples.text), 'Failed to Bzip2 decompress data');
});

test("Crypt2's container must have the length that it claims", () => {
  const crypt = new quorvan.Crypt2();
  const container = succeeds(crypt, crypt.CompressBytes(Buffer.from('abc')));
  assert.equal(container.toString('hex', 0, 12), 'e1a794b303000000425a6833');
  assert.equal(peers.bz2.unpack(container.subarray(8)).toString(), 'abc');
  assert.equal(crypt.InflateBytes(container).toString(), 'abc');

  fails(crypt, crypt.InflateBytes(container.subarray(0, 5)), 'not in the compressed format');
  for (const [length, reason] of [[2, 'longer'], [0xffffffff, 'shorter']]) {
    container.writeUInt32LE(length, 4);
    fails(crypt, crypt.InflateBytes(container), reason);
  }
});

test('UnixCompress reads every width, and gzip too', () => {
  const ours = new quorvan.UnixCompress();
  const packed = [10, 11, 12, 13, 14, 15, 16].map((bits) => filter('compress', ['-f', `-b${bits}`], samples.mixed));
  for (const data of [...packed, zlib.gzipSync(samples.mixed)])
    assert.ok(succeeds(ours, ours.UncompressMemory(data)).equals(samples.mixed));

  assert.equal(ours.CompressMemory(samples.oneByte).toString('hex'), '1f9d904100');
  assert.equal(peers.lzw.unpack(ours.CompressString('a', 'utf-8').subarray(2)).toString('hex'), 'efbbbf61');

  // Neither LZW nor gzip: each method names itself, and leaves no file.
  const folder = tempFolder();
  const neither = folder.write('neither', samples.text);
  const methods = [
    ['UncompressFileToString', 1, neither, 'utf-8'],
    ['UncompressFileToMem', 2, neither],
    ['UncompressString', 3, samples.text, 'utf-8'],
    ['UncompressMemToFile', 4, samples.text, folder.path('out')],
    ['UncompressMemory', 5, samples.text],
    ['UncompressFile', 6, neither, folder.path('out')],
  ];
  for (const [method, number, ...args] of methods) {
    fails(ours, ours[method](...args), `Invalid compressed data (${number})`);
    assert.ok(!fs.existsSync(folder.path('out')), method);
  }

  const damaged = { '1f9d91': 'too large', '1f9d88': 'too small', '1f9d900101': 'LZW failure', '1f9d90410602': 'LZW failure' };
  for (const [hex, reason] of Object.entries(damaged)) fails(ours, ours.UncompressMemory(Buffer.from(hex, 'hex')), reason);
});
