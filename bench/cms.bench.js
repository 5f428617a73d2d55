'use strict';

// From file to file on both sides, since that is how the peer works. Our side has its certificates set before
// the rounds; openssl loads its own in each run, which with its start-up is what the same run on an empty file
// takes, and is subtracted.

const assert = require('node:assert/strict');
const { patternBytes, quorvan, run, succeeds, tempFolder } = require('../tests/support');
const { makeSelfSigned } = require('../tests/support/certificates');
const { commandPeer, compare } = require('./harness');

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

  const empty = folder.write('empty', '');
  const [emptySigned, emptyEnvelope] = ['empty-signed', 'empty-envelope'].map((name) => folder.path(name));
  const cases = [
    ['detached signature', 'CreateP7S', [input, empty], output, ['-sign', ...signer], 1.1],
    ['opaque signature', 'CreateP7M', [input, empty], signed, ['-sign', '-nodetach', ...signer], 1.5],
    ['verifying an opaque signature', 'VerifyP7M', [signed, emptySigned], output, ['-verify', '-noverify', '-inform', 'DER'], 1.9],
    ['enveloping', 'QvEncryptFile', [input, empty], envelope, ['-encrypt', '-aes256', '-recip', identity.path], 1.1],
    ['opening an envelope', 'QvDecryptFile', [envelope, emptyEnvelope], output, ['-decrypt', '-inform', 'DER', '-inkey', identity.keyPath], 2.6],
  ];
  const openssl = (args, from, to) => () => run('openssl', ['cms', ...args, '-binary', '-outform', 'DER', '-in', from, '-out', to]);
  openssl(cases[1][4], empty, emptySigned)();
  openssl(cases[3][4], empty, emptyEnvelope)();
  for (const [name, method, [from, emptyFrom], to, args, floor] of cases) {
    const peer = await commandPeer(openssl(args, emptyFrom, folder.path('peer-empty')));
    await compare(`${name}, 50 MiB`, {
      ours: () => crypt[method](from, to),
      peer: peer.time(openssl(args, from, folder.path('peer'))),
      check: (succeeded) => assert.ok(succeeded, crypt.LastErrorText),
      peerName: 'openssl cms',
      floor,
      rounds: 3,
      bytes,
    });
  }
};
