'use strict';

// From file to file on both sides, since that is how the peer works.

const assert = require('node:assert/strict');
const { patternBytes, quorvan, run, succeeds, tempFolder } = require('../tests/support');
const { makeSelfSigned } = require('../tests/support/certificates');
const { compare } = require('./harness');

module.exports = async () => {
  const bytes = 50 << 20;
  const folder = tempFolder();
  const input = folder.write('input', patternBytes(bytes));
  const [signed, envelope, output] = ['signed', 'envelope', 'output'].map((name) => folder.path(name));
  const identity = makeSelfSigned('/CN=Bench', { key: 'rsa' });
  const signer = ['-signer', identity.path, '-inkey', identity.keyPath, '-md', 'sha256'];

  const crypt = Object.assign(new quorvan.Crypt2(), { HashAlgorithm: 'sha256', CryptAlgorithm: 'pki' });
  const cert = identity.cert({ withKey: true });
  for (const method of ['SetSigningCert', 'SetEncryptCert', 'SetDecryptCert']) succeeds(crypt, crypt[method](cert));

  const cases = [
    ['detached signature', 'CreateP7S', input, output, ['-sign', ...signer]],
    ['opaque signature', 'CreateP7M', input, signed, ['-sign', '-nodetach', ...signer]],
    ['verifying an opaque signature', 'VerifyP7M', signed, output, ['-verify', '-noverify', '-inform', 'DER']],
    ['enveloping', 'QvEncryptFile', input, envelope, ['-encrypt', '-aes256', '-recip', identity.path]],
    ['opening an envelope', 'QvDecryptFile', envelope, output, ['-decrypt', '-inform', 'DER', '-inkey', identity.keyPath]],
  ];
  for (const [name, method, from, to, args] of cases) {
    await compare(`${name}, 50 MiB`, {
      ours: () => crypt[method](from, to),
      peer: () => run('openssl', ['cms', ...args, '-binary', '-outform', 'DER', '-in', from, '-out', folder.path('peer')]),
      check: (succeeded) => assert.ok(succeeded, crypt.LastErrorText),
      peerName: 'openssl cms',
      floor: 1,
      rounds: 3,
      bytes,
    });
  }
};
