'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const quorvan = require('..');
const { compare, cpuHas } = require('./harness');

const message = Buffer.alloc(64, 'message');
const hashOfMessage = () => crypto.createHash('sha256').update(message).digest('hex');

function keyPair(type, options) {
  const pair = crypto.generateKeyPairSync(type, options);
  const ourPrivate = new quorvan.PrivateKey();
  assert.ok(ourPrivate.LoadPem(pair.privateKey.export({ type: 'pkcs8', format: 'pem' })));
  return { ...pair, ourPrivate, ourPublic: ourPrivate.GetPublicKey() };
}

function race(name, floor, ours, peer) {
  const repeated = (work) => () => Array.from({ length: 500 }, work).every((result) => result === true || result?.length > 0);
  return compare(`${name}, 500 times`, { ours: repeated(ours), peer: repeated(peer), peerName: 'node:crypto', floor });
}

async function rsa() {
  const { privateKey, publicKey, ourPrivate } = keyPair('rsa', { modulusLength: 2048 });
  const ours = new quorvan.Rsa();
  ours.ImportPrivateKeyObj(ourPrivate);
  const sign = () => crypto.sign('sha256', message, privateKey);
  const signature = sign();

  // With AVX-512 IFMA, the powers modulo both primes are worked side by side.
  await race('RSA-2048 signing', cpuHas('avx512ifma') ? 1.2 : 0.98, () => ours.SignBytes(message, 'sha256'), sign);
  await race(
    'RSA-2048 verifying',
    1.1,
    () => ours.VerifyBytes(message, 'sha256', signature),
    () => crypto.verify('sha256', message, publicKey, signature),
  );
}

async function p256() {
  const { privateKey, publicKey, ourPrivate, ourPublic } = keyPair('ec', { namedCurve: 'P-256' });
  const ours = new quorvan.Ecc();
  const sign = () => crypto.sign('sha256', message, privateKey);
  const signature = sign();

  await race('P-256 signing', 1.0, () => ours.SignHashENC(hashOfMessage(), 'hex', ourPrivate), sign);
  await race(
    'P-256 verifying',
    1.0,
    () => ours.VerifyHashENC(hashOfMessage(), signature.toString('hex'), 'hex', ourPublic),
    () => crypto.verify('sha256', message, publicKey, signature),
  );
  await race(
    'P-256 ECDH',
    1.6,
    () => ours.SharedSecretENC(ourPrivate, ourPublic, 'hex'),
    () => crypto.diffieHellman({ privateKey, publicKey }),
  );
}

async function curve25519() {
  const { privateKey, publicKey, ourPrivate, ourPublic } = keyPair('ed25519');
  const ours = new quorvan.EdDSA();
  const bd = new quorvan.BinData();
  bd.AppendBinary(message);
  const sign = () => crypto.sign(null, message, privateKey);
  const signature = sign();

  await race('Ed25519 signing', 2.1, () => ours.SignBdENC(bd, 'hex', ourPrivate), sign);
  await race(
    'Ed25519 verifying',
    1.7,
    () => ours.VerifyBdENC(bd, signature.toString('hex'), 'hex', ourPublic),
    () => crypto.verify(null, message, publicKey, signature),
  );

  const pair = crypto.generateKeyPairSync('x25519');
  const { d, x } = pair.privateKey.export({ format: 'jwk' });
  await race('X25519', 0.88, () => ours.X25519SharedSecretENC(d, x, 'base64url'), () => crypto.diffieHellman(pair));
}

module.exports = async () => {
  await rsa();
  await p256();
  await curve25519();
};
