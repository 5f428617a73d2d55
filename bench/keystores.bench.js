'use strict';

const assert = require('node:assert/strict');
const { commandPeer, compare } = require('./harness');
const { quorvan, run, tempFolder } = require('../tests/support');
const { makeRoot } = require('../tests/support/certificates');

module.exports = async () => {
  const { pem } = makeRoot('/CN=Root').issue('/CN=Leaf', { key: 'rsa' });
  // openssl's start-up is what it takes on a bundle of one certificate, and is subtracted.
  const openssl = (path) => () => run('openssl', ['crl2pkcs7', '-nocrl', '-certfile', path]);
  const peer = await commandPeer(openssl(tempFolder().write('one.pem', pem)));
  for (const [count, floor] of [[500, 13], [5000, 11]]) {
    const path = tempFolder().write('bundle.pem', pem.repeat(count));
    await compare(`read and rewrite ${count} certificates`, {
      ours() {
        const bundle = new quorvan.Pem();
        bundle.LoadPemFile(path, '');
        return bundle.ToPem();
      },
      peer: peer.time(openssl(path)),
      check: (ours) => assert.equal(ours.split('BEGIN').length - 1, count),
      peerName: 'openssl crl2pkcs7',
      floor,
    });
  }
};
