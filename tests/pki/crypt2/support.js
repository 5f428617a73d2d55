'use strict';

const { Crypt2 } = require('../../support').quorvan;

const makeCrypt = (settings = {}) => Object.assign(new Crypt2(), { EncodingMode: 'hex', ...settings });

// Calls EncryptBytes or DecryptBytes on pieces of `size` bytes, and ends with an empty one.
function inChunks(crypt, method, data, size) {
  const results = [];
  for (let at = 0; at < data.length + size; at += size) {
    Object.assign(crypt, { FirstChunk: at === 0, LastChunk: at >= data.length });
    results.push(crypt[method](data.subarray(at, at + size)));
  }
  crypt.FirstChunk = true;
  return Buffer.concat(results);
}

const runCipher = (cipher, data) => Buffer.concat([cipher.update(data), cipher.final()]);

module.exports = { makeCrypt, inChunks, runCipher };
