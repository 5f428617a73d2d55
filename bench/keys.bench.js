'use strict';

const crypto = require('node:crypto');
const quorvan = require('..');
const { compare } = require('./harness');

const loads = 1000;
const kinds = [
  ['RSA-2048', 'rsa', { modulusLength: 2048 }, 34],
  ['P-256', 'ec', { namedCurve: 'P-256' }, 18],
  ['P-521', 'ec', { namedCurve: 'P-521' }, 3.3],
  ['Ed25519', 'ed25519', undefined, 20],
];

// The last of many keys.
function repeat(load) {
  for (let i = 1; i < loads; i++) load();
  return load();
}

function loadPem(pem) {
  const key = new quorvan.PrivateKey();
  key.LoadPem(pem);
  return key;
}

module.exports = async () => {
  for (const [name, type, options, floor] of kinds) {
    const pem = crypto.generateKeyPairSync(type, options).privateKey.export({ type: 'pkcs8', format: 'pem' });
    await compare(`${loads} PEM loads, ${name}`, {
      ours: () => repeat(() => loadPem(pem)).GetPkcs8(),
      peer: () => repeat(() => crypto.createPrivateKey(pem)).export({ type: 'pkcs8', format: 'der' }),
      peerName: 'crypto.createPrivateKey',
      floor,
    });
  }
};
