'use strict';

const assert = require('node:assert/strict');
const { createCipheriv, createHash } = require('node:crypto');
const { test } = require('node:test');
const { Prng } = require('../../support').quorvan;

function seeded(...events) {
  const prng = new Prng();
  for (const event of events) prng.AddEntropyBytes(Buffer.from(event));
  return prng;
}

test('one event gives the stream of Fortuna', () => {
  const sha256 = (...pieces) => createHash('sha256').update(Buffer.concat(pieces)).digest();
  const blocks = (key, ...counters) =>
    createCipheriv('aes-256-ecb', key, null).update(Buffer.concat(counters.map((n) => Buffer.concat([Buffer.from([n])], 16))));

  const key = sha256(Buffer.alloc(32), sha256(Buffer.from('\0\x04seed')));
  const prng = seeded('seed');
  assert.deepEqual(prng.GenRandomBytes(20), blocks(key, 1, 2).subarray(0, 20));
  assert.deepEqual(prng.GenRandomBytes(16), blocks(blocks(key, 3, 4), 5));
});

test('all entropy given before the first draw counts', () => {
  const imported = () => {
    const prng = new Prng();
    prng.ImportEntropy(seeded('seed').ExportEntropy());
    return prng;
  };
  const long = 'x'.repeat(32);
  const generators = [seeded(long), seeded(`${long}y`), seeded(long, 'z'), imported(), imported(), new Prng(), new Prng()];
  assert.equal(new Set(generators.map((prng) => prng.GenRandom(16, 'hex'))).size, generators.length);
});

test('integers, strings and passwords keep to their rules', () => {
  const prng = new Prng();
  assert.deepEqual(new Set(Array.from({ length: 300 }, () => prng.RandomInt(1, -1))), new Set([-1, 0, 1]));
  assert.match(prng.RandomString(200, true, false, true), /^[0-9A-Z]{200}$/);
  for (let i = 0; i < 100; i++) {
    assert.match(prng.RandomPassword(6, true, true, '§!', '0O1l'), /^(?=.*\d)(?=.*[a-z])(?=.*[A-Z])(?=.*[§!])[^0O1l]{6}$/);
  }

  assert.equal(prng.RandomString(5, false, false, false), null);
  assert.equal(prng.RandomPassword(5, false, false, '', ''), null);
  assert.equal(prng.RandomPassword(512, true, false, '', '0123456789'), null);
});

test('push ids sort in call order across objects', () => {
  const ids = Array.from({ length: 500 }, () => new Prng().FirebasePushId());
  assert.match(ids[0], /^[-\w]{20}$/);
  assert.deepEqual([...new Set(ids)].sort(), ids);
});
