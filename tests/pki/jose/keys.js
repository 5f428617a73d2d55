'use strict';

const crypto = require('node:crypto');
const { generateKeyPair, quorvan, succeeds } = require('../../support');

/** One fresh key in the forms that we, node:crypto and jwcrypto take. */
function makeKey(type, options) {
  const { privateKey, publicKey } = generateKeyPair(type, options);
  const ours = new quorvan.PrivateKey();
  succeeds(ours, ours.LoadPem(privateKey.export({ type: 'pkcs8', format: 'pem' })));
  return { privateKey, publicKey, ours, ourPublic: ours.GetPublicKey(), jwk: privateKey.export({ format: 'jwk' }) };
}

function secretKey(size) {
  const secret = crypto.randomBytes(size);
  return { secret, jwk: { kty: 'oct', k: secret.toString('base64url') } };
}

function json(value) {
  const object = new quorvan.JsonObject();
  succeeds(object, object.Load(JSON.stringify(value)));
  return object;
}

const encode = (value) => Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)).toString('base64url');

/** The compact text with the first character of one part changed. */
function altered(text, index) {
  const parts = text.split('.');
  return parts.with(index, (parts[index][0] === 'A' ? 'B' : 'A') + parts[index].slice(1)).join('.');
}

module.exports = { altered, encode, json, makeKey, secretKey };
