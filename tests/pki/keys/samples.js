'use strict';

// Fresh keys of every kind from node:crypto.

const crypto = require('node:crypto');
const { generateKeyPair } = require('../../support');

const generate = (type, options) => generateKeyPair(type, options).privateKey;

const samples = {
  rsa: generate('rsa', { modulusLength: 1032 }),
  dsa: generate('dsa', { modulusLength: 1024, divisorLength: 160 }),
  p256: generate('ec', { namedCurve: 'P-256' }),
  p521: generate('ec', { namedCurve: 'P-521' }),
  secp256k1: generate('ec', { namedCurve: 'secp256k1' }),
  brainpool: generate('ec', { namedCurve: 'brainpoolP320r1' }),
  ed25519: generate('ed25519'),
};

const pkcs8 = (key) => key.export({ type: 'pkcs8', format: 'der' });
const pem = (key) => key.export({ type: 'pkcs8', format: 'pem' });
const spki = (key) => crypto.createPublicKey(key).export({ type: 'spki', format: 'der' });

module.exports = { samples, pkcs8, pem, spki };
