'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { quorvan, root } = require('../tests/support');
const { compare, report } = require('./harness');

/** The library's own sources, repeated. They are far longer than deflate's window. */
function sourceText(size) {
  const folder = path.join(root, 'src');
  const names = fs.readdirSync(folder, { recursive: true }).filter((name) => /\.(cpp|h)$/.test(name));
  return Buffer.alloc(size, Buffer.concat(names.sort().map((name) => fs.readFileSync(path.join(folder, name)))));
}

module.exports = async () => {
  const gzip = new quorvan.Gzip();
  const text = sourceText(32 << 20);
  const packed = zlib.gzipSync(text);
  const common = { peerName: 'node:zlib', rounds: 3 };

  await compare('gzip, level 6, 32 MiB', {
    ...common,
    ours: () => gzip.CompressMemory(text),
    peer: () => zlib.gzipSync(text),
    check: (ours) => assert.ok(zlib.gunzipSync(ours).equals(text)),
    bytes: text.length,
    floor: 1.3,
  });
  report('its size, over that of node:zlib', `${(gzip.CompressMemory(text).length / packed.length).toFixed(3)} (at most 1.02)`);

  await compare('gunzip, 32 MiB', {
    ...common,
    ours: () => gzip.UncompressMemory(packed),
    peer: () => zlib.gunzipSync(packed),
    bytes: text.length,
    floor: 0.9,
  });

  const messages = Array.from({ length: 10000 }, (_, i) => text.subarray(i * 1024, (i + 1) * 1024));
  await compare('gzip and gunzip, 10,000 messages of 1 KiB', {
    ...common,
    ours: () => messages.map((message) => gzip.UncompressMemory(gzip.CompressMemory(message))),
    peer: () => messages.map((message) => zlib.gunzipSync(zlib.gzipSync(message))),
    floor: 1.4,
  });
};
