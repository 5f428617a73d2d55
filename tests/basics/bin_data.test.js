'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { createHash } = require('node:crypto');
const { test } = require('node:test');
const { quorvan } = require('../support');
const { builder, scratchFile } = require('./helpers');

const { BinData } = quorvan;

function binData(bytes) {
  const made = new BinData();
  made.LoadBinary(Buffer.from(bytes));
  return made;
}

test('appends write the expected bytes', () => {
  for (const [[method, ...args], hex, result = true] of [
    [['AppendByte', -1], 'ff'],
    [['AppendInt2', 258, true], '0201'],
    [['AppendInt4', 258, false], '00000102'],
    [['AppendBom', 'utf-16be'], 'feff'],
    [['AppendPadded', 'é', 'utf-8', true, 4], 'c3a92020'],
    [['AppendPadded', 'é', 'utf-8', false, 1], '', false],
    [['AppendSb', builder('я'), 'koi8-r'], 'd1'],
    [['AppendString', 'a', 'unknown'], '', false],
    // A charset's "bom:" prefix asks for no mark here: AppendBom appends one.
    [['AppendString', 'A', 'bom:utf-16'], '4100'],
    [['AppendSb', builder('A'), 'bom:utf-8'], '41'],
    [['AppendEncoded', 'QQ==', 'unknown'], '41'],
    [['AppendEncoded', '1,x', 'declist'], '', false],
  ]) {
    const data = new BinData();
    assert.deepEqual([data[method](...args), data.GetBinary().toString('hex')], [result, hex], method);
  }
});

test('encodings agree with Buffer', () => {
  for (let outputLength = 1; outputLength < 70; outputLength++) {
    const bytes = createHash('shake128', { outputLength }).update(String(outputLength)).digest();
    const data = binData(bytes);
    for (const [ours, theirs] of [['base64', 'base64'], ['base64url', 'base64url'], ['hexlower', 'hex']]) {
      assert.equal(data.GetEncodedChunk(1, 9, ours) ?? '', bytes.subarray(1, 10).toString(theirs));
      assert.ok(data.LoadEncoded(bytes.toString(theirs), ours));
      assert.equal(data.GetEncoded(ours), bytes.toString(theirs));
    }
  }
});

test('ranges never leave the data', () => {
  const data = binData('abcde');
  assert.equal(data.GetBinaryChunk(3, 10).toString(), 'de');
  assert.deepEqual([data.GetBinaryChunk(5, 1).length, data.LastMethodSuccess], [0, false]);
  assert.equal(data.GetTextChunk(1, -1, 'utf-8'), null);
  assert.equal(data.GetTextChunk(2 ** 31 - 1, 2 ** 31 - 1, 'utf-8'), null);
  assert.deepEqual([data.FindString('b', -5, 'utf-8'), data.FindString('b', 9, 'utf-8')], [1, -1]);
  assert.ok(data.RemoveChunk(2, 2 ** 31 - 1));
  assert.equal(data.GetString('utf-8'), 'ab');
});

test('data appended to itself survives a file', () => {
  const data = binData('ab');
  for (let i = 0; i < 16; i++) data.AppendBd(data);
  const file = scratchFile();
  const loaded = binData('old');
  assert.ok(data.WriteFile(file) && loaded.LoadFile(file));
  assert.ok(loaded.ContentsEqual(binData('ab'.repeat(65536))));
  assert.deepEqual([loaded.LoadFile(`${file}-missing`), loaded.NumBytes], [false, 0]);
});

test('a file too large to hold is refused before it is read', () => {
  // Sparse: it takes no room on the disk.
  const file = scratchFile();
  fs.writeFileSync(file, '');
  fs.truncateSync(file, 2 ** 32);

  const data = binData('old');
  const text = builder('old');
  const lines = new quorvan.StringArray();
  const files = new quorvan.FileAccess();
  assert.deepEqual([data.LoadFile(file), data.NumBytes], [false, 0]);
  assert.deepEqual([text.LoadFile(file, 'utf-8'), text.Length], [false, 0]);
  assert.deepEqual([files.ReadEntireFile(file).length, files.LastMethodSuccess], [0, false]);
  assert.equal(lines.LoadFromFile(file), false);
  for (const log of [files, lines]) {
    assert.match(log.LastErrorText, /Out of memory for data buffer\r\n.*fileSize: 4294967296\r\n/s);
  }
});
