'use strict';

const assert = require('node:assert/strict');
const { createCipheriv, pbkdf2Sync, randomBytes } = require('node:crypto');
const { readdirSync, readFileSync, writeFileSync } = require('node:fs');
const { test } = require('node:test');
const { quorvan, fails, run, tempFolder } = require('../../support');
const { makeCrypt, inChunks, runCipher } = require('./support');

const { BinData, SecureString, Stream, StringBuilder } = quorvan;

const openssl = (args, input) =>
  run('openssl', ['enc', '-provider', 'default', '-provider', 'legacy', ...args], { input });

const keyed = (CryptAlgorithm, CipherMode, keySize = 32, ivSize = 16) =>
  makeCrypt({ CryptAlgorithm, CipherMode, SecretKey: randomBytes(keySize), KeyLength: 8 * keySize, IV: randomBytes(ivSize) });

function throughFile(crypt, method, path, data) {
  writeFileSync(path, data);
  assert.ok(crypt[method](path, path), crypt.LastErrorText);
  return readFileSync(path);
}

function throughStream(crypt, method, path, data) {
  writeFileSync(`${path}.in`, data);
  const stream = Object.assign(new Stream(), { SourceFile: `${path}.in`, SinkFile: path });
  assert.ok(crypt[method](stream), crypt.LastErrorText);
  return readFileSync(path);
}

// One call, chunks, a file onto itself and a stream all give `encrypted`, and all read it back.
function checkEveryWay(crypt, plain, encrypted, tag, path) {
  const ways = [
    (way, data) => crypt[`${way}Bytes`](data),
    (way, data) => inChunks(crypt, `${way}Bytes`, data, 7 + (data.length >> 4)),
    (way, data) => inChunks(crypt, `${way}Bytes`, data, 100003),
    (way, data) => throughFile(crypt, `Qv${way}File`, path, data),
    (way, data) => throughStream(crypt, `${way}Stream`, path, data),
  ];
  for (const call of ways) {
    crypt.SetEncodedAuthTag('', 'hex');
    assert.deepEqual(call('Encrypt', plain), encrypted);
    assert.equal(crypt.GetEncodedAuthTag('hexlower'), tag);
    assert.deepEqual(call('Decrypt', encrypted), plain);
    assert.ok(crypt.LastMethodSuccess);
  }
}

for (const [peer, algorithm, mode, keySize, ivSize] of [
  ['aes-128-ecb', 'aes', 'ecb', 16, 0],
  ['aes-256-cbc', 'aes', 'cbc', 32, 16],
  ['aes-192-cfb', 'aes', 'cfb', 24, 16],
  ['aes-128-ofb', 'aes', 'ofb', 16, 16],
  ['aes-256-ctr', 'aes', 'ctr', 32, 16],
  ['aes-256-gcm', 'aes', 'gcm', 32, 12],
  ['aes-128-gcm', 'aes', 'gcm', 16, 60],
  ['des-ede3-cbc', '3des', 'cbc', 24, 8],
  ['chacha20-poly1305', 'chacha20', 'aead', 32, 12],
]) {
  test(`${peer} agrees with node:crypto in every way of calling`, () => {
    const path = tempFolder().path('data');
    const iv = randomBytes(ivSize);
    const crypt = Object.assign(keyed(algorithm, mode, keySize), { IV: iv });
    const hasTag = mode === 'gcm' || mode === 'aead';
    crypt.SetEncodedAad('header', 'ascii');

    for (const size of [0, 1, 16, 63, 64, 700, 300001]) {
      const plain = randomBytes(size);
      const cipher = createCipheriv(peer, crypt.SecretKey, iv, { authTagLength: 16 });
      if (hasTag) cipher.setAAD(Buffer.from('header'));
      const text = runCipher(cipher, plain);
      const tag = hasTag ? cipher.getAuthTag() : Buffer.alloc(0);
      checkEveryWay(crypt, plain, mode === 'aead' ? Buffer.concat([text, tag]) : text, tag.toString('hex'), path);
    }
  });
}

test('the other ciphers give the same bytes in every way of calling', () => {
  const path = tempFolder().path('data');
  for (const algorithm of ['twofish', 'blowfish2', 'blowfish_old', 'rc2', 'arc4', 'chacha20', 'none']) {
    for (const mode of ['cbc', 'cfb', 'ctr']) {
      const crypt = keyed(algorithm, mode, 32, algorithm === 'chacha20' ? 12 : 16);
      for (const plain of [randomBytes(48), randomBytes(131)]) checkEveryWay(crypt, plain, crypt.EncryptBytes(plain), '', path);
    }
  }
  assert.equal(keyed('blowfish_old', 'ofb').EncryptBytes(randomBytes(16)).length, 32);
});

// Large results are built in the Buffer that is returned, which may be larger than they are.
test('large results are Buffers of their own, whatever Buffer.prototype.subarray does', (t) => {
  const crypt = keyed('aes', 'cbc');
  const plain = randomBytes(1 << 20);
  const expected = runCipher(createCipheriv('aes-256-cbc', crypt.SecretKey, crypt.IV), plain);
  const results = [crypt.EncryptBytes(plain), crypt.EncryptBytes(plain)];
  results[0].fill(0);
  assert.ok(Buffer.isBuffer(results[1]));
  assert.deepEqual(results[1], expected);
  assert.deepEqual(crypt.DecryptBytes(expected), plain);

  const subarray = t.mock.method(Buffer.prototype, 'subarray', () => Buffer.alloc(3));
  const decrypted = crypt.DecryptBytes(expected);
  assert.equal(subarray.mock.callCount(), 1);
  subarray.mock.restore();
  assert.deepEqual(decrypted, plain);
});

test('a wrong tag gives no bytes, no file and no hint', () => {
  const folder = tempFolder();
  for (const crypt of [keyed('aes', 'gcm'), keyed('chacha20', 'aead', 32, 12)]) {
    const forged = crypt.EncryptBytes(randomBytes(200000));
    forged[5] ^= 1;
    for (const data of [forged, Buffer.alloc(0)]) {
      assert.equal(crypt.DecryptBytes(data).length, 0);
      assert.equal(crypt.LastMethodSuccess, false);
      assert.doesNotMatch(crypt.LastErrorText, /decryptTag/);

      inChunks(crypt, 'DecryptBytes', data, 50000);
      assert.equal(crypt.LastMethodSuccess, false);

      writeFileSync(folder.path('in'), data);
      assert.equal(crypt.QvDecryptFile(folder.path('in'), folder.path('out')), false);
      assert.deepEqual(readdirSync(folder.path()), ['in']);
    }
  }
});

test('padding schemes, and bad padding is left in place', () => {
  const crypt = keyed('des', 'ecb', 8);
  const plain = Buffer.from('abcde');
  for (const [scheme, tail, isRemoved] of [[0, /^030303$/, true], [1, /^....03$/, true], [2, /^.{6}$/], [3, /^000000$/], [4, /^202020$/]]) {
    crypt.PaddingScheme = scheme;
    const encrypted = crypt.EncryptBytes(plain);
    assert.equal(crypt.DecryptBytes(encrypted).length, isRemoved ? 5 : 8);
    crypt.PaddingScheme = 3;
    assert.match(crypt.DecryptBytes(encrypted).toString('hex', 5), tail);
  }

  const malformed = Buffer.from('abcde\x02\x03\x03');
  const encrypted = crypt.EncryptBytes(malformed);
  crypt.PaddingScheme = 0;
  assert.deepEqual(crypt.DecryptBytes(encrypted), malformed);
});

test('ARC4 and RC2 use the key bytes that are present', () => {
  for (const [CryptAlgorithm, name] of [['arc4', '-rc4'], ['rc2', '-rc2-ecb']]) {
    const crypt = makeCrypt({ CryptAlgorithm, CipherMode: 'ecb', SecretKey: randomBytes(16), KeyLength: 2048 });
    assert.deepEqual(crypt.EncryptString('text'), openssl([name, '-K', crypt.GetEncodedKey('hex')], 'text'));
  }
});

test('"Salted__" counts only after a password, at the start, and for one message', () => {
  const salted = openssl(['-aes-256-cbc', '-md', 'sha256', '-k', 'secret'], 'from OpenSSL');
  const original = Buffer.from(salted);
  const crypt = Object.assign(keyed('aes', 'cbc'), { HashAlgorithm: 'sha256' });
  assert.ok(crypt.DecryptBytes(salted).length > 16);

  crypt.SetSecretKeyViaPassword('secret');
  const { SecretKey, IV } = crypt;
  assert.equal(crypt.DecryptString(salted), 'from OpenSSL');
  assert.equal(inChunks(crypt, 'DecryptBytes', salted, 5).toString(), 'from OpenSSL');
  assert.ok(inChunks(crypt, 'DecryptBytes', Buffer.concat([Buffer.alloc(16), salted]), 16).length > 32);
  assert.deepEqual([crypt.SecretKey, crypt.IV, salted], [SecretKey, IV, original]);
});

test('PBES1 and PBES2', () => {
  const Salt = randomBytes(8);
  const crypt = makeCrypt({ CryptAlgorithm: 'pbes2', PbesAlgorithm: 'aes', PbesPassword: 'pass', Salt, IterationCount: 9 });
  assert.throws(() => { crypt.PbesPassword = 'pass\0cut'; }, /^TypeError: The property PbesPassword holds a NUL character at position 4,/);
  crypt.RandomizeIV();
  const plain = randomBytes(200000);
  const cipher = createCipheriv('aes-256-cbc', pbkdf2Sync('pass', Salt, 9, 32, 'sha1'), crypt.Decode(crypt.GetEncodedIV('hex'), 'hex'));
  assert.deepEqual(throughStream(crypt, 'EncryptStream', tempFolder().path('data'), plain), runCipher(cipher, plain));
  // A triple-DES name derives a whole triple-DES key where KeyLength would give single DES.
  Object.assign(crypt, { PbesAlgorithm: '3des', KeyLength: 56 });
  const iv = crypt.Decode(crypt.GetEncodedIV('hex'), 'hex').subarray(0, 8);
  assert.deepEqual(crypt.EncryptBytes(plain), runCipher(createCipheriv('des-ede3-cbc', pbkdf2Sync('pass', Salt, 9, 24, 'sha1'), iv), plain));
  crypt.KeyLength = 256;

  Object.assign(crypt, { CryptAlgorithm: 'pbes1', PbesAlgorithm: 'des', IterationCount: 1, HashAlgorithm: 'md5' });
  const encrypted = openssl(['-des-cbc', '-md', 'md5', '-k', 'pass', '-S', Salt.toString('hex')], 'text');
  assert.equal(crypt.DecryptString(encrypted), 'text');
});

test('strings, builders, BinData and secure strings', () => {
  const crypt = Object.assign(keyed('aes', 'cbc'), { Charset: 'utf-8' });
  const encrypted = crypt.EncryptBytesENC(Buffer.from('grüß'));
  const [data, builder, secret] = [new BinData(), new StringBuilder(), new SecureString()];

  assert.ok(crypt.DecryptSecureENC(encrypted, secret));
  assert.equal(crypt.EncryptSecureENC(secret), encrypted);
  builder.Append('grüß');
  assert.ok(crypt.EncryptSb(builder, data) && crypt.DecryptBd(data) && crypt.EncryptBd(data));
  assert.equal(data.GetEncoded('hex'), encrypted);
  assert.ok(crypt.DecryptSb(data, builder));
  assert.equal(builder.GetAsString(), 'grüßgrüß');
});

test('what is refused', () => {
  const path = tempFolder().path('data');
  writeFileSync(path, 'text');
  for (const [crypt, call, reason] of [
    [makeCrypt(), (c) => c.EncryptString('text'), /No secret key/],
    [makeCrypt(), (c) => c.QvEncryptFile(path, path), /No secret key/],
    [makeCrypt(), (c) => c.SetEncodedKey('', 'hex'), /Key not set/],
    [keyed('blowfish', 'cbc'), (c) => c.EncryptString('text'), /use "blowfish2"/],
    [keyed('des', 'gcm'), (c) => c.EncryptString('text'), /Incompatible encryption algorithm/],
    [keyed('aes', 'cbc'), (c) => c.DecryptBytes(randomBytes(17)), /not a multiple/],
    [Object.assign(keyed('aes', 'cbc'), { EncodingMode: 'base64' }), (c) => c.DecryptStringENC('!!!'), /does not conform/],
  ]) {
    fails(crypt, call(crypt), reason);
  }
});

// An IV that a mode would cut or fill is another cipher than the caller meant: 24 bytes are XChaCha20's.
test('an IV of a length the mode does not take is refused, not cut', () => {
  for (const [algorithm, mode, ivSize] of [
    ['chacha20', 'aead', 24],
    ['chacha20', 'aead', 16],
    ['chacha20', 'aead', 8],
    ['chacha20', 'ctr', 24],
    ['aes', 'cbc', 24],
    ['aes', 'ctr', 32],
    ['des', 'cfb', 17],
  ]) {
    const crypt = keyed(algorithm, mode, 32, ivSize);
    fails(crypt, crypt.EncryptBytes(randomBytes(40)), /IV length does not fit the cipher mode/);
    fails(crypt, crypt.DecryptBytes(randomBytes(48)), /IV length does not fit the cipher mode/);
  }
  // What the modes take still works, and a DES IV of 16 bytes, as GetEncodedIV shows it, uses its first block.
  const des = keyed('3des', 'cbc', 24, 16);
  const plain = randomBytes(40);
  const expected = runCipher(createCipheriv('des-ede3-cbc', des.SecretKey, des.IV.subarray(0, 8)), plain);
  assert.deepEqual(des.EncryptBytes(plain), expected);
  const aes = keyed('aes', 'gcm', 32, 24);
  assert.equal(aes.EncryptBytes(plain).length, 40, aes.LastErrorText);
});

test('RandomizeIV gives ChaCha20 a whole nonce', () => {
  const crypt = makeCrypt({ CryptAlgorithm: 'chacha20' });
  assert.equal(crypt.RandomizeIV(), undefined);
  assert.match(crypt.GetEncodedIV('hex'), /^..(?!0{22}).{22}$/);
});

// A mode is chosen by the names that the reference gives, in any case and with blanks around; any other name
// throws and keeps the mode, where it used to mean ECB. `openssl enc` decrypts what each name gives. A cipher
// name that CryptAlgorithm does not know throws too, where it used to keep the cipher, "none" included.
test('CipherMode and CryptAlgorithm take the names of the docs and refuse any other, keeping their value', () => {
  const key = randomBytes(16);
  const iv = randomBytes(16);
  // Two equal blocks: ECB would give two equal blocks back.
  const plain = Buffer.concat([Buffer.alloc(32, 'a'), Buffer.from('tail')]);
  for (const [names, peer] of [
    [['cbc', 'CBC', ' cbc '], 'aes-128-cbc'],
    [['ecb', 'Ecb'], 'aes-128-ecb'],
    [['cfb', '\tCFB'], 'aes-128-cfb'],
    [['ofb', 'OFB '], 'aes-128-ofb'],
    [['ctr', 'Ctr'], 'aes-128-ctr'],
  ]) {
    for (const name of names) {
      const crypt = makeCrypt({ CryptAlgorithm: 'aes', KeyLength: 128, SecretKey: key, IV: iv });
      crypt.CipherMode = name;
      assert.equal(crypt.CipherMode, peer.slice(8), name);
      const encrypted = crypt.EncryptBytes(plain);
      const ivArgs = peer.endsWith('ecb') ? [] : ['-iv', iv.toString('hex')];
      assert.deepEqual(openssl(['-d', `-${peer}`, '-K', key.toString('hex'), ...ivArgs], encrypted), plain, name);
    }
  }
  // The AEAD modes, which `openssl enc` does not speak, against node:crypto.
  for (const [name, algorithm, peer, ivSize] of [[' GCM ', 'aes', 'aes-128-gcm', 12], ['Aead', 'chacha20', 'chacha20-poly1305', 12]]) {
    const crypt = makeCrypt({ CryptAlgorithm: algorithm, CipherMode: name, KeyLength: algorithm === 'aes' ? 128 : 256 });
    Object.assign(crypt, { SecretKey: algorithm === 'aes' ? key : Buffer.concat([key, key]), IV: iv.subarray(0, ivSize) });
    assert.equal(crypt.CipherMode, name.trim().toLowerCase());
    const cipher = createCipheriv(peer, crypt.SecretKey, iv.subarray(0, ivSize), { authTagLength: 16 });
    const expected = runCipher(cipher, plain);
    assert.deepEqual(crypt.EncryptBytes(plain).subarray(0, expected.length), expected, name);
  }

  const crypt = makeCrypt({ CryptAlgorithm: 'aes', KeyLength: 128, SecretKey: key, IV: iv, CipherMode: 'ctr', SigningAlg: ' Pss ' });
  const cipherNames = /"aes", "rijndael", "chacha20", "chacha", "twofish", "blowfish2", "blowfish_old", "des", "3des", "tripledes", "tdes", "rc2", "arc4", "rc4", "arcfour", "pbes1", "pbes2", "pki", "none", "blowfish", in any case/;
  // Near misses of the signature schemes, in each class that signs with RSA; the names sign as openssl and
  // xmlsec1 read them in the tests of signing.
  const schemeMisses = ['RSASSA-PPS', 'rsa-ps', 'rsassa-pss-sha256', 'pss2', 'pkcs1', 'PKCS1-V2', 'pkcs1-v1.5', 'rsa', 'p s s', 'pss\0'];
  const schemeNames = /"PKCS1-V1_5", "RSASSA-PKCS1-V1_5", "RSASSA-PSS", "PSS", in any case/;
  const pss = (object) => Object.assign(object, { SigningAlg: 'RSASSA-PSS' });
  for (const [setting, names, list, object = crypt] of [
    ['SigningAlg', schemeMisses, schemeNames],
    ['SigningAlg', schemeMisses, schemeNames, pss(new quorvan.Mime())],
    ['SigningAlg', schemeMisses, schemeNames, pss(new quorvan.Email())],
    ['SigningAlg', schemeMisses, schemeNames, pss(new quorvan.XmlDSigGen())],
    ['CipherMode', ['aes-128-cbc', 'counter', 'xts', '', ' ', 'cb', 'cbcx', 'c b c', 'cfb8', 'ecb-mode', 'gcm-siv', 'cbc\0'], /"cbc", "ecb", "cfb", "ofb", "ctr", "gcm", "aead"/],
    ['CryptAlgorithm', ['aes256', 'aes128', 'aes-128-cbc', 'AES_256', 'serpent', 'xtea', '', ' ', 'ds', 'aes\0',
      'aes-rc4', 'xrc4', 'arcfour128', 'chacha8', 'rijndael256', 'rjin', '3-des', 'triple-des', 'a-e-s'], cipherNames],
  ]) {
    const before = object[setting];
    for (const name of names) {
      assert.throws(() => (object[setting] = name), {
        name: name.includes('\0') ? 'TypeError' : 'RangeError',
        message: name.includes('\0') ? /NUL/ : new RegExp(`^The property ${setting} refuses the value: .*${list.source}`),
      }, `${setting} ${JSON.stringify(name)}`);
    }
    assert.equal(object[setting], before, setting);
  }
  assert.deepEqual(openssl(['-d', '-aes-128-ctr', '-K', key.toString('hex'), '-iv', iv.toString('hex')], crypt.EncryptBytes(plain)), plain);

  // A misspelt cipher after "none" leaves the data unencrypted no longer: the call throws, and "none" stays.
  const clear = makeCrypt({ CryptAlgorithm: 'none' });
  assert.throws(() => (clear.CryptAlgorithm = 'aes256'), RangeError);
  assert.equal(clear.CryptAlgorithm, 'none');
  for (const [name, shown] of [[' AES ', 'aes'], ['Rijndael', 'rijndael'], ['\t3DES', '3des'], ['ChaCha20', 'chacha20'], ['RC4 ', 'rc4']]) {
    clear.CryptAlgorithm = name;
    assert.equal(clear.CryptAlgorithm, shown);
  }
  clear.CryptAlgorithm = 'aes';
  Object.assign(clear, { KeyLength: 128, SecretKey: key, IV: iv, CipherMode: 'cbc' });
  assert.deepEqual(openssl(['-d', '-aes-128-cbc', '-K', key.toString('hex'), '-iv', iv.toString('hex')], clear.EncryptBytes(plain)), plain);

  // The names of triple DES write it at any KeyLength, where a short one used to give single DES; at 112 it
  // is the two-key form, K1 K2 K1. "des" follows KeyLength.
  const desKey = randomBytes(24);
  const twoKey = Buffer.concat([desKey.subarray(0, 16), desKey.subarray(0, 8)]);
  for (const [CryptAlgorithm, KeyLength, peer, peerKey] of [
    ...['3des', 'TripleDES', 'tdes'].flatMap((name) => [40, 56, 168, 192].map((bits) => [name, bits, 'des-ede3-cbc', desKey])),
    ['3des', 112, 'des-ede3-cbc', twoKey],
    ['des', 56, 'des-cbc', desKey.subarray(0, 8)],
    ['des', 168, 'des-ede3-cbc', desKey],
  ]) {
    const crypt = makeCrypt({ CryptAlgorithm, KeyLength, SecretKey: desKey, IV: iv, CipherMode: 'cbc' });
    const encrypted = crypt.EncryptBytes(plain);
    assert.deepEqual(openssl(['-d', `-${peer}`, '-K', peerKey.toString('hex'), '-iv', iv.toString('hex', 0, 8)], encrypted), plain, `${CryptAlgorithm} ${KeyLength}`);
    assert.deepEqual(crypt.DecryptBytes(encrypted), plain);
  }
});
