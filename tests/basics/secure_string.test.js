'use strict';

const assert = require('node:assert/strict');
const { createHash } = require('node:crypto');
const { test } = require('node:test');
const { quorvan } = require('../support');
const { builder, scratchFile } = require('./helpers');

const { SecureString } = quorvan;

const sha256 = (text) => createHash('sha256').update(text).digest('hex');

test('appends add up, and wipe a builder', () => {
  const secret = new SecureString();
  const text = builder('ß');
  assert.ok(secret.Append('a') && secret.AppendSb(text) && secret.AppendSecure(secret));
  assert.deepEqual([secret.Access(), text.Length], ['aßaß', 0]);

  const other = new SecureString();
  assert.equal(secret.SecStrEquals(other), false);
  other.Append('aßaß');
  assert.ok(secret.SecStrEquals(other));
});

test('the digest follows a load, and ReadOnly refuses one', () => {
  const secret = new SecureString();
  secret.Append('old');
  assert.equal(secret.VerifyHash('', 'hex'), false);
  secret.MaintainHash = ' sha256 ';
  assert.equal(secret.HashVal('hexlower'), sha256('old'));

  assert.ok(secret.LoadFile(scratchFile('new'), 'utf-8'));
  assert.deepEqual(['old', 'new'].map((text) => secret.VerifyHash(sha256(text), 'hex')), [false, true]);

  secret.ReadOnly = true;
  assert.equal(secret.LoadFile(scratchFile('newer'), 'utf-8') || secret.Append('x'), false);
  const other = new SecureString();
  other.Append('x');
  assert.deepEqual([secret.AppendSecure(other), secret.LastMethodSuccess], [false, false]);
  assert.equal(secret.Access(), 'new');
});
