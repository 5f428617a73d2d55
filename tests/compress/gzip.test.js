'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const zlib = require('node:zlib');
const { quorvan, fails, succeeds, tempFolder } = require('../support');
const { filter, samples } = require('./samples');

const gzip = (settings) => Object.assign(new quorvan.Gzip(), settings);
const join = (...parts) => Buffer.concat(parts.map((part) => Buffer.from(part)));

test('every level agrees with gzip', () => {
  assert.equal(gzip().CompressMemory(Buffer.alloc(0)).toString('hex', 0, 10), '1f8b080000000000000b');
  for (let level = 0; level <= 9; level++) {
    const ours = gzip({ CompressionLevel: level, Filename: 'a', Comment: 'b', ExtraData: Buffer.from('cd\0\0') });
    assert.ok(filter('gzip', ['-d'], ours.CompressMemory(samples.mixed)).equals(samples.mixed));
    assert.ok(ours.UncompressMemory(zlib.gzipSync(samples.mixed, { level })).equals(samples.mixed));
  }
});

test('the header is written and examined', () => {
  const header = { Filename: 'café.txt', Comment: 'naïve', ExtraData: Buffer.from([1, 2, 3]) };
  const writer = gzip({ ...header, LastModStr: 'Sun, 09 Sep 2001 01:46:40 GMT' });
  const reader = gzip();
  succeeds(reader, reader.ExamineMemory(writer.CompressMemory(samples.text)));
  for (const [name, value] of Object.entries(header)) assert.deepEqual(reader[name], value);
  assert.equal(Date.parse(reader.LastModStr), 1e12);

  writer.ExtraData = Buffer.alloc(65536);
  fails(writer, writer.CompressMemory(samples.text), '65,535');
});

test('all members are read, among junk, and each must be sound', () => {
  const ours = gzip();
  const member = zlib.gzipSync('one ');
  const file = join('junk', member, '\0\0', member, filter('compress', ['-f'], 'two'));
  assert.equal(succeeds(ours, ours.UncompressMemory(file)).toString(), 'one one two');

  const flipped = (at) => member.map((byte, i) => (i === member.length - at ? byte ^ 1 : byte));
  const cases = [
    [flipped(8), 'checksum or length'],
    [flipped(4), 'checksum or length'],
    [member.subarray(0, -3), 'nReceived: 5'],
    // All the blocks are there; only what would check them is not.
    [member.subarray(0, -8), 'End of stream encountered prior to CRC32 and ISIZE.'],
    [join(member, member.subarray(0, 12)), 'Failed to inflate'],
    [join('PK', member), 'zip archive'],
    [join(''), '1st gzip signature'],
  ];
  for (const [data, reason] of cases) fails(ours, ours.UncompressMemory(data), reason);

});

test('an output file gets its name and time, and is never the input', () => {
  const folder = tempFolder();
  const ours = gzip();
  const original = folder.write('a.txt', samples.text);
  fs.utimesSync(original, 1e9, 1e9);
  succeeds(ours, ours.CompressFile(original, folder.path('.')));
  fs.rmSync(original);
  succeeds(ours, ours.UncompressFile(folder.path('a.txt.gz'), folder.path('.')));
  assert.equal(fs.statSync(original).mtimeMs, 1e12);
  assert.equal(ours.Filename, original);

  process.chdir(folder.path('.'));
  for (const [Filename, written] of [['../../b.txt', 'b.txt'], ['x/..', 'ungzip.dat']]) {
    const reader = gzip();
    succeeds(reader, reader.UncompressMemToFile(gzip({ Filename }).CompressString('text', 'utf-8'), ''));
    assert.equal(fs.readFileSync(written, 'utf8'), 'text');
  }

  const dotless = folder.write('dotless', zlib.gzipSync('text'));
  fails(ours, ours.UncompressFile(dotless, folder.path('.')), 'is the input');
});

test('progress is reported, and can abort', () => {
  const ours = gzip({ PercentDone: () => true });
  fails(ours, ours.UncompressMemory(zlib.gzipSync(samples.mixed)), /abort/i);
});

test('encoded text, and XFDL in both forms', () => {
  const ours = gzip();
  assert.equal(zlib.inflateRawSync(Buffer.from(ours.DeflateStringENC('é', 'utf-8', 'hex'), 'hex')).toString(), 'é');
  assert.equal(ours.InflateStringENC(zlib.deflateRawSync('é').toString('hex'), 'utf-8', 'hex'), 'é');
  assert.equal(ours.UncompressStringENC(ours.CompressStringENC('é', 'ansi', 'base64'), 'ansi', 'base64'), 'é');

  const halves = ['<?xml version="1.0" encoding="utf-8"?>', '<form>é</form>'];
  const block = (packed) => join([0, packed.length, 0, 0], packed);
  const form = (kind, body) => `application/vnd.xfdl; content-encoding="${kind}"\n${body.toString('base64')}`;
  const blocks = join(...halves.map((half) => block(zlib.deflateSync(half))));
  assert.equal(ours.XfdlToXml(form('asc-gzip', blocks)), halves.join(''));
  assert.equal(ours.XfdlToXml(form('base64-gzip', zlib.gzipSync(halves.join('')))), halves.join(''));
  fails(ours, ours.XfdlToXml(form('asc-gzip', block([0x78]))), 'Failed to get compressed data');
});
