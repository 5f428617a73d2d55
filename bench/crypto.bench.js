'use strict';

const crypto = require('node:crypto');
const { truncateSync } = require('node:fs');
const { inFreshNode, quorvan, tempFolder } = require('../tests/support');
const { compare, report } = require('./harness');

const mebibyte = 1 << 20;
const data = crypto.randomBytes(64 * mebibyte);
const key = crypto.randomBytes(32);
const makeCrypt = (settings) => Object.assign(new quorvan.Crypt2(), settings);

// Runs both on `count` pieces of `size` bytes.
function inCalls(name, size, count, floor, ours, peer) {
  const repeated = (work) => () => {
    let result;
    for (let i = 0; i < count; i++) result = work(data.subarray(i * size, (i + 1) * size));
    return result;
  };
  return compare(name, { ours: repeated(ours), peer: repeated(peer), peerName: 'node:crypto', floor, bytes: size * count });
}

async function hashes() {
  for (const [name, floor] of Object.entries({ md5: 0.95, sha1: 0.9, sha256: 0.9, sha512: 0.8, 'sha3-256': 0.93 })) {
    const crypt = makeCrypt({ HashAlgorithm: name });
    await inCalls(`${name}, 64 MiB`, data.length, 1, floor, (d) => crypt.HashBytes(d), (d) => crypto.createHash(name).update(d).digest());
  }

  const crypt = makeCrypt({ HashAlgorithm: 'sha256' });
  crypt.SetMacKeyBytes(key);
  await inCalls('sha256, 64 bytes', 64, 100000, 1.1, (d) => crypt.HashBytes(d), (d) => crypto.createHash('sha256').update(d).digest());
  await inCalls('HMAC-sha256, 64 bytes', 64, 100000, 1.5, (d) => crypt.MacBytes(d), (d) => crypto.createHmac('sha256', key).update(d).digest());
  await compare('PBKDF2-sha256, 200,000 rounds', {
    ours: () => crypt.Pbkdf2('password', 'utf-8', 'sha256', 'c2FsdA==', 200000, 256, 'base64'),
    peer: () => crypto.pbkdf2Sync('password', 'salt', 200000, 32, 'sha256').toString('base64'),
    peerName: 'node:crypto',
    floor: 2.2,
  });
}

async function ciphers() {
  for (const [name, CryptAlgorithm, CipherMode, ivSize, floor, size = mebibyte] of [
    ['aes-256-gcm', 'aes', 'gcm', 12, 1.2],
    ['aes-256-ctr', 'aes', 'ctr', 16, 1.1],
    ['aes-256-cbc', 'aes', 'cbc', 16, 0.96],
    ['chacha20-poly1305', 'chacha20', 'aead', 12, 0.87],
    ['chacha20-poly1305', 'chacha20', 'aead', 12, 0.92, 16384],
  ]) {
    const IV = crypto.randomBytes(ivSize);
    const crypt = makeCrypt({ CryptAlgorithm, CipherMode, SecretKey: key, IV });
    const peer = (d) => {
      const cipher = crypto.createCipheriv(name, key, IV, { authTagLength: 16 });
      const encrypted = cipher.update(d);
      cipher.final();
      return encrypted;
    };
    await inCalls(`${name}, ${size / 1024} KiB calls`, size, data.length / size, floor, (d) => crypt.EncryptBytes(d).subarray(0, size), peer);
  }
}

function fileMemory() {
  const path = tempFolder().write('large', '');
  truncateSync(path, 256 * mebibyte);
  const encrypt = ({ Crypt2 }, file) => {
    const crypt = new Crypt2();
    crypt.RandomizeKey();
    const idle = process.memoryUsage.rss();
    if (!crypt.QvEncryptFile(file, file)) throw new Error(crypt.LastErrorText);
    const peak = /VmHWM:\s*(\d+)/.exec(require('fs').readFileSync('/proc/self/status', 'latin1'))[1];
    console.log(((1024 * peak - idle) / 1e6).toFixed(1));
  };
  report('memory to encrypt a file of 256 MiB', `${inFreshNode(encrypt, path)} MB (at most 64)`);
}

module.exports = async () => {
  await hashes();
  await ciphers();
  fileMemory();
};
