'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { compare, cpuHas } = require('./harness');
const { json, makeKey } = require('../tests/pki/jose/keys');

const { BinData, Jwe, Jwt, StringBuilder } = require('..');
const peerName = 'node:crypto';
const claims = '{"sub":"1234567890","name":"A. User","iat":1516239022}';
const secret = 'thirty-two bytes of shared secret';
const encode = (text) => Buffer.from(text).toString('base64url');

const times = (count, work) => () => {
  let result;
  for (let i = 0; i < count; i++) result = work();
  return result;
};

function nodeSign(alg, sign) {
  const input = `${encode(JSON.stringify({ alg, typ: 'JWT' }))}.${encode(JSON.stringify(JSON.parse(claims)))}`;
  return `${input}.${sign(Buffer.from(input)).toString('base64url')}`;
}

function nodeVerify(token, verify) {
  const [header, payload, signature] = token.split('.');
  const { alg } = JSON.parse(Buffer.from(header, 'base64url'));
  return Boolean(alg) && verify(Buffer.from(`${header}.${payload}`), Buffer.from(signature, 'base64url'));
}

function keyPairCase(jwt, alg, pair) {
  const options = (key) => ({ key, dsaEncoding: 'ieee-p1363' });
  return {
    create: () => jwt.CreateJwtPk(alg, claims, pair.ours),
    accepts: (token) => jwt.VerifyJwtPk(token, pair.ourPublic),
    sign: (input) => crypto.sign('sha256', input, options(pair.privateKey)),
    verify: (input, signature) => crypto.verify('sha256', input, options(pair.publicKey), signature),
  };
}

async function largeMessage() {
  const key = crypto.randomBytes(32);
  const plaintext = crypto.randomBytes(16 << 20);
  const header = { alg: 'dir', enc: 'A256GCM' };
  const [jwe, content] = [new Jwe(), new BinData()];
  content.AppendBinary(plaintext);
  jwe.SetProtectedHeader(json(header));
  jwe.SetWrappingKey(0, key.toString('hex'), 'hex');

  await compare('encrypt 16 MiB with A256GCM', {
    ours() {
      const out = new StringBuilder();
      jwe.EncryptBd(content, out);
      return out.Length;
    },
    peer() {
      const [encoded, iv] = [encode(JSON.stringify(header)), crypto.randomBytes(12)];
      const cipher = crypto.createCipheriv('aes-256-gcm', key, iv).setAAD(Buffer.from(encoded));
      const ciphertext = cipher.update(plaintext);
      cipher.final();
      const parts = [iv, ciphertext, cipher.getAuthTag()];
      return [encoded, '', ...parts.map((part) => part.toString('base64url'))].join('.').length;
    },
    peerName,
    floor: 2.8,
    bytes: plaintext.length,
  });
}

module.exports = async () => {
  const jwt = new Jwt();
  const mac = (input) => crypto.createHmac('sha256', secret).update(input).digest();
  const hs256 = {
    create: () => jwt.CreateJwt('HS256', claims, secret),
    accepts: (token) => jwt.VerifyJwt(token, secret),
    sign: mac,
    verify: (input, signature) => crypto.timingSafeEqual(mac(input), signature),
  };

  for (const [alg, count, signFloor, verifyFloor, { create, accepts, sign, verify }] of [
    ['HS256', 20_000, 1.8, 1.8, hs256],
    ['ES256', 1000, 1.3, 1.1, keyPairCase(jwt, 'ES256', makeKey('ec', { namedCurve: 'P-256' }))],
    ['RS256', 200, cpuHas('avx512ifma') ? 1.2 : 0.99, 1.1, keyPairCase(jwt, 'RS256', makeKey('rsa', { modulusLength: 2048 }))],
  ]) {
    await compare(`make ${count} ${alg} tokens`, {
      ours: times(count, create),
      peer: times(count, () => nodeSign(alg, sign)),
      check: (ours, theirs) => assert.ok(nodeVerify(ours, verify) && accepts(theirs)),
      peerName,
      floor: signFloor,
    });

    const token = create();
    await compare(`verify ${count} ${alg} tokens`, {
      ours: times(count, () => accepts(token)),
      peer: times(count, () => nodeVerify(token, verify)),
      peerName,
      floor: verifyFloor,
    });
  }
  await largeMessage();
};
