'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');
const { quorvan, fails, run } = require('../../support');
const { lenientCopies, signWithSignOctet } = require('./der_signatures');

const message = Buffer.from('Attack at dawn');

test('DSA keys pass the check of OpenSSL, and signatures work both ways in both forms', () => {
  const parameters = String(run('openssl', ['dsaparam', '1024']));
  const dsa = new quorvan.Dsa();
  for (const generate of [() => dsa.GenerateKey(1024), () => dsa.GenerateKey(2048), () => dsa.GenerateKeyFromParamsPem(parameters)]) {
    assert.ok(generate() && dsa.VerifyKey());
    const pem = dsa.ExportPrivateKeyObj().GetPkcs8Pem();
    assert.match(String(run('openssl', ['pkey', '-pubcheck', '-noout'], { input: pem })), /Key is valid/);

    const key = crypto.createPrivateKey(pem);
    for (let round = 0; round < 60; ++round) {
      dsa.RawSignature = round % 2 === 0;
      const options = { key, dsaEncoding: dsa.RawSignature ? 'ieee-p1363' : 'der' };
      const hash = ['sha1', 'sha256', 'sha512'][round % 3];
      const digest = crypto.createHash(hash).update(message).digest('hex');
      assert.ok(crypto.verify(hash, message, options, Buffer.from(dsa.SignHashENC(digest, 'hex'), 'hex')));
      assert.ok(dsa.VerifyHashENC(digest, crypto.sign(hash, message, options).toString('hex'), 'hex'));
    }
  }

  assert.equal(dsa.VerifyHashENC('11'.repeat(20), '3006020100020100', 'hex'), false);
  assert.ok(dsa.ImportPublicKey(dsa.ExportPublicKey()));
  assert.equal(dsa.SignHashENC('11'.repeat(20), 'hex'), null);
  assert.equal(dsa.GenerateKey(1000), false);
  assert.equal(dsa.GenerateKeyFromParamsPem('no parameters'), false);

  const withoutP = dsa.ExportPublicKey().replace(/<P>[^<]*<\/P>/, '');
  fails(dsa, dsa.ImportPublicKey(withoutP), 'Unable to find P');
});

test('a DSA signature in DER must be strict DER, as OpenSSL has it', () => {
  const dsa = new quorvan.Dsa();
  assert.ok(dsa.GenerateKey(2048));
  const key = crypto.createPrivateKey(dsa.ExportPrivateKeyObj().GetPkcs8Pem());
  const digest = crypto.createHash('sha256').update(message).digest('hex');
  const der = signWithSignOctet(() => crypto.sign('sha256', message, key));
  assert.ok(dsa.VerifyHashENC(digest, der.toString('hex'), 'hex'));
  for (const [name, copy] of Object.entries(lenientCopies(der))) {
    assert.equal(crypto.verify('sha256', message, key, copy), false, name);
    assert.equal(dsa.VerifyHashENC(digest, copy.toString('hex'), 'hex'), false, name);
  }
});

test('Diffie-Hellman agrees with node:crypto', () => {
  const dh = new quorvan.Dh();
  const groups = [
    ['modp14', () => true, 3],
    ['modp2', () => dh.UseGroup(2), 300], // Often enough to meet a leading zero byte.
    ['modp15', (peer) => dh.SetPG(peer.getPrime('hex'), '2'), 1],
  ];
  for (const [name, choose, rounds] of groups) {
    const peer = crypto.getDiffieHellman(name);
    const peerValue = peer.generateKeys('hex');
    assert.ok(choose(peer));
    assert.equal(dh.P.toLowerCase(), peer.getPrime('hex'));
    for (let round = 0; round < rounds; ++round) {
      const expected = peer.computeSecret(dh.CreateE(512), 'hex', 'hex');
      assert.equal(dh.ComputeSecret(peerValue).toLowerCase(), expected);
    }
  }
});

test('Diffie-Hellman refuses values and groups that give the secret away', () => {
  const dh = new quorvan.Dh();
  const nearP = (offset) => (BigInt(`0x${dh.P}`) + offset).toString(16);
  assert.equal(dh.ComputeSecret('05'), null);

  dh.CreateE(512);
  for (const value of ['', 'xy', '0', '1', nearP(-1n), nearP(0n), nearP(2n)]) assert.equal(dh.ComputeSecret(value), null);
  for (const [p, g] of [['0', '2'], ['17', '5'], [nearP(1n), '2'], [dh.P, '1'], [dh.P, nearP(-1n)]]) {
    assert.equal(dh.SetPG(p, g), false);
  }
});
