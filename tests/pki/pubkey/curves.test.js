'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');
const { generateKeyPair, quorvan, run } = require('../../support');
const { lenientCopies, signWithSignOctet } = require('./der_signatures');

const message = Buffer.from('Attack at dawn');
const brainpool = [160, 192, 224, 256, 320, 384, 512].map((bits) => `brainpoolP${bits}r1`);
const prng = new quorvan.Prng();

function publicKeyFrom(peerKey) {
  const key = new quorvan.PublicKey();
  assert.ok(key.LoadFromString(peerKey.export({ type: 'spki', format: 'pem' })));
  return key;
}

for (const curve of ['prime192v1', 'secp224r1', 'prime256v1', 'secp384r1', 'secp521r1', 'secp256k1', ...brainpool]) {
  test(`ECDSA and ECDH on ${curve} agree with node:crypto`, () => {
    const ecc = new quorvan.Ecc();
    const generated = ecc.GenEccKey(curve, prng).GetPkcs8Pem();
    assert.match(String(run('openssl', ['pkey', '-check', '-noout'], { input: generated })), /Key is valid/);

    // P-256 runs often enough to meet leading zero bytes, which P-521 has half of the time.
    for (let round = 0; round < (curve === 'prime256v1' ? 300 : 6); ++round) {
      const own = ecc.GenEccKey(curve, prng);
      const ownAtPeer = crypto.createPublicKey(own.GetPublicKey().GetPem(true));
      const peer = crypto.generateKeyPairSync('ec', { namedCurve: curve });
      const peerKey = publicKeyFrom(peer.publicKey);

      ecc.RawSignature = round % 2 === 0;
      const dsaEncoding = ecc.RawSignature ? 'ieee-p1363' : 'der';
      const hash = ['sha1', 'sha256', 'sha512'][round % 3];
      const digest = crypto.createHash(hash).update(message).digest('hex');
      const ours = ecc.SignHashENC(digest, 'hex', own);
      const theirs = crypto.sign(hash, message, { key: peer.privateKey, dsaEncoding }).toString('hex');
      assert.ok(crypto.verify(hash, message, { key: ownAtPeer, dsaEncoding }, Buffer.from(ours, 'hex')));
      assert.ok(ecc.VerifyHashENC(digest, theirs, 'hex', peerKey));
      assert.equal(ecc.VerifyHashENC(digest, ours, 'hex', peerKey), false);

      const secret = crypto.diffieHellman({ privateKey: peer.privateKey, publicKey: ownAtPeer });
      assert.equal(ecc.SharedSecretENC(own, peerKey, 'base64'), secret.toString('base64'));
    }
  });
}

test('a raw ECDSA signature may begin like DER', () => {
  const ecc = Object.assign(new quorvan.Ecc(), { RawSignature: true });
  const key = ecc.GenEccKey2('P-256', '01', 'hex');
  let signature = '';
  while (!signature.startsWith('30')) signature = ecc.SignHashENC('AB', 'hex', key);
  assert.ok(ecc.VerifyHashENC('AB', signature, 'hex', key.GetPublicKey()));
});

test('an ECDSA signature in DER must be strict DER, as OpenSSL has it', () => {
  const peer = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  const key = publicKeyFrom(peer.publicKey);
  const ecc = new quorvan.Ecc();
  const digest = crypto.createHash('sha256').update(message).digest('hex');
  const der = signWithSignOctet(() => crypto.sign('sha256', message, peer.privateKey));
  assert.ok(ecc.VerifyHashENC(digest, der.toString('hex'), 'hex', key));
  for (const [name, copy] of Object.entries(lenientCopies(der))) {
    assert.equal(crypto.verify('sha256', message, peer.publicKey, copy), false, name);
    assert.equal(ecc.VerifyHashENC(digest, copy.toString('hex'), 'hex', key), false, name);
  }
});

test('Ecc refuses zeros, unknown curves and keys that do not belong together', () => {
  const ecc = new quorvan.Ecc();
  const key = ecc.GenEccKey('P-256', prng);
  assert.equal(ecc.VerifyHashENC('AB', '00'.repeat(64), 'hex', key.GetPublicKey()), false);
  assert.equal(ecc.GenEccKey('P-255', prng), null);
  for (const scalar of ['00', 'FF'.repeat(32)]) assert.equal(ecc.GenEccKey2('P-256', scalar, 'hex'), null);
  assert.equal(ecc.SignHashENC('AB', 'hex', new quorvan.PrivateKey()), null);
  assert.equal(ecc.SharedSecretENC(key, ecc.GenEccKey('secp256k1', prng).GetPublicKey(), 'hex'), null);
  assert.match(ecc.LastErrorText, /ECC curves are different/);
});

test('Ed25519 signatures equal those of node:crypto for a message of any length', () => {
  const eddsa = new quorvan.EdDSA();
  for (let size = 0; size < 3000; size += 59) {
    const key = eddsa.GenEd25519Key(prng);
    const data = crypto.randomBytes(size);
    const bd = new quorvan.BinData();
    bd.AppendBinary(data);

    const expected = crypto.sign(null, data, key.GetPkcs8Pem()).toString('base64');
    assert.equal(eddsa.SignBdENC(bd, 'base64', key), expected);
    assert.ok(eddsa.VerifyBdENC(bd, expected, 'base64', key.GetPublicKey()));
    bd.AppendByte(0);
    assert.equal(eddsa.VerifyBdENC(bd, expected, 'base64', key.GetPublicKey()), false);
  }
});

test('X25519 agrees with node:crypto and RFC 7748, and refuses a point of small order', () => {
  const eddsa = new quorvan.EdDSA();
  for (let round = 0; round < 50; ++round) {
    const [a, b] = [generateKeyPair('x25519'), generateKeyPair('x25519')];
    const [own, peer] = [a, b].map((pair) => pair.privateKey.export({ format: 'jwk' }));
    const secret = crypto.diffieHellman({ privateKey: a.privateKey, publicKey: b.publicKey });
    assert.equal(eddsa.X25519PublicKeyENC(own.d, 'base64url'), own.x);
    assert.equal(eddsa.X25519SharedSecretENC(own.d, peer.x, 'base64url'), secret.toString('base64url'));
  }

  const nine = '09'.padEnd(64, '0');
  assert.equal(eddsa.X25519SharedSecretENC(nine, nine, 'hex'), '422C8E7A6227D7BCA1350B3E2BB7279F7897B87BB6854B783C60E80311AE3079');
  for (const peer of ['00'.repeat(32), '01'.padEnd(64, '0'), '09']) assert.equal(eddsa.X25519SharedSecretENC(nine, peer, 'hex'), null);
});
