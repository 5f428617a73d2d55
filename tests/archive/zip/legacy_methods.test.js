'use strict';

// No packaged tool writes shrink or implode, so these streams are put together here, and `unzip` confirms them.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { runText, succeeds, tempFolder } = require('../../support');
const { newZip, openZip } = require('./support');

/** Packs `[value, width]` pairs, lowest bit first. */
function packBits(fields) {
  const bits = fields.flatMap(([value, width]) => Array.from({ length: width }, (_, i) => (value >> i) & 1));
  const bytes = Buffer.alloc(Math.ceil(bits.length / 8));
  bits.forEach((bit, i) => (bytes[i >> 3] |= bit << (i & 7)));
  return bytes;
}

/** Stores the stream, and then makes both headers describe it as the compressed form of `text`. */
function archiveOf({ method, flags, fields, text }) {
  const archive = newZip({}, { 'a.z': packBits(fields) }).WriteToMemory();
  const crc = newZip().AppendString('a', text).Crc;
  for (const start of [6, archive.lastIndexOf('PK\x01\x02') + 8]) {
    archive.writeUInt16LE(flags, start);
    archive.writeUInt16LE(method, start + 2);
    archive.writeInt32LE(crc, start + 8);
    archive.writeUInt32LE(text.length, start + 16);
  }
  return tempFolder().write('a.zip', archive);
}

const codes = (width, ...values) => values.map((value) => [value, width]);

// Trees whose codes all have one length. A code is the inverted symbol, highest bit first.
const flatTree = (length) => codes(8, 2 ** length / 16 - 1, ...Array(2 ** length / 16).fill(0xf0 | (length - 1)));
const symbol = (value, length) => Array.from({ length }, (_, i) => [~value >> (length - 1 - i), 1]);
const match = (lowBits, distance, length) => [[0, 1], [distance - 1, lowBits], ...symbol(0, 6), ...symbol(length, 6)];

const streams = {
  'shrink, with a string used at once, a partial clear and wider codes': {
    method: 1,
    flags: 0,
    fields: [...codes(9, 97, 98, 257, 259, 99, 256, 2, 100, 256, 1), ...codes(10, 258, 259, 257)],
    text: ['a', 'b', 'ab', 'aba', 'c', 'd', 'cd', 'aba', 'ab'].join(''),
  },
  'implode with plain literals': {
    method: 6,
    flags: 0,
    fields: [...flatTree(6), ...flatTree(6), [1, 1], [97, 8], [1, 1], [98, 8], ...match(6, 2, 63), [5, 8]],
    text: 'ab'.repeat(36),
  },
  'implode with coded literals and the large window': {
    method: 6,
    flags: 6,
    fields: [...flatTree(8), ...flatTree(6), ...flatTree(6), [1, 1], ...symbol(120, 8), ...match(7, 1, 4)],
    text: 'x'.repeat(8),
  },
};

for (const [name, stream] of Object.entries(streams)) {
  test(name, () => {
    const path = archiveOf(stream);
    assert.equal(runText('unzip', ['-p', path]), stream.text);
    const entry = openZip(path).FirstEntry();
    assert.equal(succeeds(entry, entry.UnzipToString(0, 'utf-8')), stream.text);
  });
}
