'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { test } = require('node:test');
const { generateKeyPair, quorvan, run, tempFolder } = require('../../support');

const { RSA_NO_PADDING, RSA_PKCS1_PADDING, RSA_PKCS1_PSS_PADDING } = crypto.constants;
const message = Buffer.from('Attack at dawn');
const pemOf = (key) => key.export({ type: key.type === 'private' ? 'pkcs8' : 'spki', format: 'pem' });
const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });

function rsaWith(key, settings = {}) {
  const rsa = Object.assign(new quorvan.Rsa(), settings);
  assert.ok(key.type === 'private' ? rsa.ImportPrivateKey(pemOf(key)) : rsa.ImportPublicKey(pemOf(key)));
  return rsa;
}

test('generated keys have the size asked for and pass the check of OpenSSL', () => {
  const rsa = new quorvan.Rsa();
  for (const bits of [512, 1025, 2048]) {
    assert.ok(rsa.GenerateKey(bits));
    assert.equal(rsa.NumBits, bits);
    const verdict = run('openssl', ['pkey', '-check', '-noout'], { input: rsa.ExportPrivateKeyObj().GetPkcs8Pem() });
    assert.match(String(verdict), /Key is valid/);
    assert.ok(rsa.VerifyPrivateKey(rsa.ExportPrivateKey()));
  }
  for (const bits of [511, 8193]) {
    assert.equal(rsa.GenerateKey(bits), false);
    assert.match(rsa.LastErrorText, /RSA key size out of range/);
  }
});

test('PKCS#1 v1.5 signatures equal those of node:crypto for every hash', () => {
  const rsa = rsaWith(privateKey);
  for (const hash of ['md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512', 'sha3-256', 'sha3-512']) {
    const expected = crypto.sign(hash, message, privateKey);
    assert.deepEqual(rsa.SignBytes(message, hash), expected, hash);
    assert.deepEqual(rsa.SignHash(crypto.createHash(hash).update(message).digest(), hash), expected);
    assert.ok(rsaWith(publicKey).VerifyBytes(message, hash, expected));
  }
  assert.equal(rsa.SignBytesENC(message, 'sah256'), null);
  assert.equal(rsa.SignHash(message, 'sha256').length, 0);
});

// "sha512/256" once matched SHA-512 by its letters: a SHA-512 signature passed under that name, and a real
// SHA-512/256 signature (which the library cannot compute) failed as a mismatch.
test('hash names match whole in every padding, and a name the registry lacks fails with its name', () => {
  const signer = rsaWith(privateKey);
  const verifier = rsaWith(publicKey);
  const sha512 = crypto.sign('sha512', message, privateKey);
  const truncated = crypto.sign('sha512-256', message, privateKey);
  for (const settings of [{ OaepPadding: false }, { OaepPadding: true }]) {
    Object.assign(signer, settings);
    Object.assign(verifier, settings);
    for (const name of ['sha512/256', 'sha512/224', 'sha512x', 'sha256foo', 'rsa-sha256', 'hmac-sha1']) {
      assert.equal(signer.SignBytes(message, name).length, 0, name);
      assert.match(signer.LastErrorText, /Unsupported hash algorithm/);
      assert.ok(signer.LastErrorText.includes(name));
      assert.equal(verifier.VerifyBytes(message, name, settings.OaepPadding ? signer.SignBytes(message, 'sha512') : sha512), false);
    }
    assert.equal(verifier.VerifyBytes(message, 'sha512/256', truncated), false);
  }
  Object.assign(signer, { OaepPadding: false });
  for (const name of ['SHA-512', 'sha512', 'Sha 512', 'SHA_512', 'sha512 digest']) assert.deepEqual(signer.SignBytes(message, name), sha512, name);
  assert.deepEqual(signer.SignBytes(message, 'SHA3-256'), crypto.sign('sha3-256', message, privateKey));

  for (const [OaepHash, OaepMgfHash] of [['sha512/256', 'sha1'], ['sha256', 'sha256foo']]) {
    const rsa = rsaWith(publicKey, { OaepPadding: true, OaepHash, OaepMgfHash });
    assert.equal(rsa.EncryptBytes(message, false).length, 0);
    assert.match(rsa.LastErrorText, /Unsupported hash algorithm/);
  }
  const pss = rsaWith(privateKey, { OaepPadding: true, OaepMgfHash: 'sha512/256' });
  assert.equal(pss.SignBytes(message, 'sha256').length, 0);
});

test('PSS works both ways at every alignment, and a long salt is shortened', () => {
  // The odd sizes make half of all signatures begin with a zero byte, or the encoding one byte short.
  for (const bits of [1024, 1025, 1026, 1031]) {
    const rsa = Object.assign(new quorvan.Rsa(), { OaepPadding: true });
    rsa.GenerateKey(bits);
    const key = { key: rsa.ExportPrivateKeyObj().GetPkcs8Pem(), padding: RSA_PKCS1_PSS_PADDING };
    const longest = Math.ceil((bits - 1) / 8) - 32 - 2;
    for (const [hash, asked, saltLength] of [['sha1', -1, 20], ['sha384', 0, 0], ['sha256', 222, longest]]) {
      Object.assign(rsa, { OaepMgfHash: hash, PssSaltLen: asked });
      assert.ok(crypto.verify(hash, message, { ...key, saltLength }, rsa.SignBytes(message, hash)));
      assert.ok(rsa.VerifyBytes(message, hash, crypto.sign(hash, message, key)));
    }
  }
});

test('encryption works both ways, up to the capacity of the block', () => {
  const cases = [
    [{}, ['rsa_padding_mode:pkcs1'], 245],
    [{ OaepPadding: true }, ['rsa_padding_mode:oaep'], 214],
    [{ OaepPadding: true, OaepHash: 'sha256' }, ['rsa_padding_mode:oaep', 'rsa_oaep_md:sha256', 'rsa_mgf1_md:sha1'], 190],
  ];
  const keyPath = tempFolder().write('key.pem', pemOf(privateKey));
  for (const [settings, options, capacity] of cases) {
    const peer = (mode, input) =>
      run('openssl', ['pkeyutl', mode, '-inkey', keyPath, ...options.flatMap((o) => ['-pkeyopt', o])], { input });
    const rsa = rsaWith(privateKey, settings);
    const data = Buffer.alloc(capacity).fill(7, 2);
    assert.deepEqual(peer('-decrypt', rsa.EncryptBytes(data, false)), data);
    assert.deepEqual(rsa.DecryptBytes(peer('-encrypt', data), true), data);
    assert.equal(rsa.EncryptBytesENC(Buffer.alloc(capacity + 1), false), null);
  }
});

test('the string, ENC and Bd forms follow Charset, EncodingMode, LittleEndian and NoUnpad', () => {
  const rsa = rsaWith(privateKey, { EncodingMode: 'hex', LittleEndian: true });
  const hexOf = (block) => Buffer.from(block).reverse().toString('hex').toUpperCase();
  const latin = Buffer.from('Grüße', 'latin1');

  const unhashed = hexOf(crypto.privateEncrypt({ key: privateKey, padding: RSA_PKCS1_PADDING }, latin));
  assert.equal(rsa.OpenSslSignStringENC('Grüße'), unhashed);
  assert.equal(rsa.EncryptStringENC('Grüße', true), unhashed);
  assert.equal(rsa.OpenSslVerifyStringENC(unhashed), 'Grüße');
  assert.deepEqual(rsa.DecryptBytesENC(unhashed, false), latin);
  assert.ok(rsa.VerifyStringENC('Grüße', 'sha1', hexOf(crypto.sign('sha1', latin, privateKey))));

  rsa.Charset = 'utf-8';
  assert.equal(rsa.SignStringENC('Grüße', 'sha1'), hexOf(crypto.sign('sha1', Buffer.from('Grüße'), privateKey)));

  const [data, signature] = [new quorvan.BinData(), new quorvan.BinData()];
  data.AppendBinary(message);
  assert.ok(rsa.SignBd(data, 'sha256', signature) && rsa.VerifyBd(data, 'sha256', signature));
  assert.ok(rsa.EncryptBd(data, false) && rsa.DecryptBd(data, true));
  assert.equal(rsa.DecryptBd(data, true), false);
  assert.deepEqual(data.GetBinary(), message);

  rsa.NoUnpad = true;
  const block = rsa.DecryptBytes(rsa.EncryptBytes(message, false), true);
  assert.deepEqual([block.length, block[0], block[1]], [256, 0, 2]);
});

test('the DigestInfo may lack its NULL, but nothing may follow it', () => {
  const rsa = rsaWith(publicKey);
  const digest = crypto.createHash('sha1').update(message).digest('hex');
  const accepts = (hex) => rsa.VerifyBytes(message, 'sha1', crypto.privateEncrypt(privateKey, Buffer.from(hex, 'hex')));
  assert.ok(accepts(`301f300706052b0e03021a0414${digest}`));
  assert.equal(accepts(`3021300906052b0e03021a05000414${digest}00`), false);
  assert.equal(accepts(`3022300a06052b0e03021a0501ff0414${digest}`), false);
  assert.equal(rsa.VerifyBytes(message, 'sha1', Buffer.alloc(256, 0xff)), false);
});

test('every kind of bad padding leaves the same log', () => {
  const rsa = rsaWith(privateKey, { VerboseLogging: true });
  const logs = [[1, 2], [0, 1], [0, 2], [0, 2, 1, 0]].map((head) => {
    const block = Buffer.alloc(256, 9).fill(Buffer.from(head), 0, head.length);
    assert.equal(rsa.DecryptString(crypto.publicEncrypt({ key: publicKey, padding: RSA_NO_PADDING }, block), true), null);
    return rsa.LastErrorText.replace(/\(\d+ms\)/g, '');
  });
  assert.equal(new Set(logs).size, 1);
});

test('unsound and unsuitable keys are refused', () => {
  const jwk = privateKey.export({ format: 'jwk' });
  const rsa = new quorvan.Rsa();
  for (const change of [{ n: 'AA' }, { n: `${jwk.n.slice(0, -2)}AA` }, { e: 'AQ' }, { dp: jwk.dq }, { qi: jwk.dq }]) {
    const text = JSON.stringify({ ...jwk, ...change });
    assert.equal(rsa.VerifyPrivateKey(text), false);
    if (!change.qi) assert.equal(rsa.ImportPrivateKey(text) && rsa.SignBytesENC(message, 'sha1') !== null, false);
  }
  assert.equal(rsa.ImportPrivateKey(pemOf(publicKey)), false);
  assert.equal(rsa.ImportPrivateKey(pemOf(crypto.generateKeyPairSync('ed25519').privateKey)), false);
  assert.deepEqual([rsa.NumBits, rsa.ExportPublicKeyObj(), rsa.LastMethodSuccess], [0, null, false]);
});

test('a signature that is not one is an answer to the Verify methods, and VerifyBd stores it as its success', () => {
  const rsa = rsaWith(publicKey);
  const bd = new quorvan.BinData();
  assert.deepEqual([rsa.VerifyBytes(message, 'sha1', message), rsa.LastMethodSuccess], [false, true]);
  assert.deepEqual([rsa.VerifyBd(bd, 'sha1', bd), rsa.LastMethodSuccess], [false, false]);
  assert.deepEqual([rsa.SignBd(bd, 'sha1', bd), rsa.LastMethodSuccess], [false, false]);
});

test('SnkToXml reads the key blobs that OpenSSL writes', () => {
  const snk = tempFolder().path('key.snk');
  const rsa = rsaWith(privateKey);
  for (const [options, expected] of [[[], rsa.ExportPrivateKey()], [['-pubout'], rsa.ExportPublicKey()]]) {
    run('openssl', ['rsa', '-outform', 'MSBLOB', '-out', snk, ...options], { input: pemOf(privateKey) });
    assert.equal(rsa.SnkToXml(snk), expected);
  }
  fs.truncateSync(snk, 100);
  assert.equal(rsa.SnkToXml(snk), null);
});
