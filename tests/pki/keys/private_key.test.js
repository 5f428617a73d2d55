'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, fails, run, succeeds, tempFolder } = require('../../support');
const { samples, pkcs8, pem } = require('./samples');

const legacy = ['-provider', 'legacy', '-provider', 'default'];
const openssl = (args, input) => run('openssl', args, { input });

function loaded(method, ...args) {
  const key = new quorvan.PrivateKey();
  succeeds(key, key[method](...args));
  return key;
}

function binData(bytes) {
  const data = new quorvan.BinData();
  data.AppendBinary(Buffer.from(bytes));
  return data;
}

// One DER item, of less than 128 bytes.
const item = (tag, ...parts) => Buffer.concat([Buffer.of(tag, Buffer.concat(parts).length), ...parts]);
const hex = (digits) => Buffer.from(digits, 'hex');

for (const [name, sample] of Object.entries(samples)) {
  test(`${name}: the plain forms are those of OpenSSL`, () => {
    const key = loaded('LoadPem', pem(sample));
    assert.deepEqual(key.GetPkcs8(), pkcs8(sample));
    assert.equal(key.GetPkcs8Pem(), pem(sample).replaceAll('\n', '\r\n'));
    assert.equal(key.GetPkcs8ENC('base64'), pkcs8(sample).toString('base64'));

    const traditional = name === 'ed25519' ? pem(sample) : String(openssl(['pkey', '-traditional'], pem(sample)));
    assert.equal(key.GetPkcs1Pem(), traditional.replaceAll('\n', '\r\n'));

    for (const form of [traditional, key.GetPkcs1(), key.GetPkcs1ENC('base64'), pkcs8(sample), key.GetXml()]) {
      assert.deepEqual(loaded('LoadAnyFormat', binData(form), '').GetPkcs8(), pkcs8(sample));
    }
  });
}

test('properties name the kind and the size', () => {
  const describe = (key) => `${key.KeyType} ${key.BitLength}`;
  assert.equal(describe(new quorvan.PrivateKey()), 'empty 0');
  assert.deepEqual(
    ['rsa', 'dsa', 'p521', 'ed25519'].map((name) => describe(loaded('LoadPkcs8', pkcs8(samples[name])))),
    ['rsa 1032', 'dsa 1024', 'ecc 528', 'ed25519 256'],
  );
});

test('JWKs and thumbprints agree with node:crypto', () => {
  for (const name of ['rsa', 'p256', 'p521', 'secp256k1', 'ed25519']) {
    const theirs = samples[name].export({ format: 'jwk' });
    const key = loaded('LoadJwk', JSON.stringify(theirs, null, 2));
    assert.deepEqual(key.GetPkcs8(), pkcs8(samples[name]));
    assert.deepEqual(JSON.parse(key.GetJwk()), name === 'ed25519' ? { ...theirs, use: 'sig' } : theirs);

    const canonical = JSON.stringify(theirs, ['crv', 'e', 'kty', 'n', 'x', 'y']);
    assert.equal(key.GetJwkThumbprint('SHA256'), crypto.createHash('sha256').update(canonical).digest('base64url'));
  }
  const key = loaded('LoadJwk', JSON.stringify(samples.p256.export({ format: 'jwk' })));
  fails(key, key.GetJwkThumbprint('sha-265'), 'Unsupported hash algorithm.');

  const other = loaded('LoadPem', pem(samples.dsa));
  fails(other, other.GetJwk(), /JWK format for DSA/);
});

test('every encryption that OpenSSL writes is read, and only with its password', () => {
  const pbes1 = ['MD5-DES', 'SHA1-DES', 'MD5-RC2-64', 'SHA1-RC2-64'];
  const pkcs12 = ['RC4-128', 'RC4-40', '3DES', '2DES', 'RC2-128', 'RC2-40'].map((cipher) => `SHA1-${cipher}`);
  const commands = [
    ...[...pbes1, ...pkcs12].map((scheme) => `pkcs8 -topk8 -v1 PBE-${scheme}`),
    ...['aes128', 'aes192', 'des3', 'des', 'rc2', 'rc2-40-cbc'].map((cipher) => `pkcs8 -topk8 -v2 ${cipher}`),
    ...['MD5', 'SHA1', 'SHA224', 'SHA384', 'SHA512'].map((hash) => `pkcs8 -topk8 -v2 aes256 -v2prf hmacWith${hash}`),
    ...['aes128', 'aes192', 'aes256', 'des3', 'des', 'des-ede3-cfb'].map((cipher) => `pkey -traditional -${cipher}`),
  ];
  const password = 'pässword of more than thirty-two characters';

  for (const command of commands) {
    const text = String(openssl([...command.split(' '), ...legacy, '-passout', `pass:${password}`], pem(samples.p256)));
    const key = new quorvan.PrivateKey();
    assert.ok(key.LoadEncryptedPem(text, password), `${command}\n${key.LastErrorText}`);
    assert.deepEqual(key.GetPkcs8(), pkcs8(samples.p256));
    fails(key, key.LoadEncryptedPem(text, 'wrong'), /Password may be incorrect/);
    assert.equal(key.KeyType, 'empty');
  }

  const legacy3des = String(openssl(['pkey', '-traditional', '-des3', '-passout', 'pass:pw'], pem(samples.p256)));
  const key = new quorvan.PrivateKey();
  const reason = /Unsupported PEM encryption algorithm[\s\S]*algorithm: BF-CBC[\s\S]*Failed to decrypt OPENSSH PEM\./;
  fails(key, key.LoadEncryptedPem(legacy3des.replace('DES-EDE3-CBC', 'BF-CBC'), 'pw'), reason);
});

test('a password in code page 1252 is tried second', () => {
  const passphrase = Buffer.from('pässword', 'latin1');
  for (const type of ['pkcs8', 'sec1']) {
    const text = samples.p256.export({ type, format: 'pem', cipher: 'aes-128-cbc', passphrase });
    loaded('LoadEncryptedPem', text, 'pässword');
  }
});

test('OpenSSL reads the encrypted keys that are written, under AES-256 by default', () => {
  const file = tempFolder().path('key.pem');
  const key = loaded('LoadPem', pem(samples.rsa));
  assert.equal(key.Pkcs8EncryptAlg, 'aes256');
  const ciphers = [
    [undefined, 'aes-256-cbc'],
    ['3des', 'des-ede3-cbc'],
    ['aes128', 'aes-128-cbc'],
    ['aes192', 'aes-192-cbc'],
    [' AES256 ', 'aes-256-cbc'],
  ];
  for (const [setting, cipher] of ciphers) {
    if (setting !== undefined) key.Pkcs8EncryptAlg = setting;
    const der = key.GetPkcs8Encrypted('pä');
    const parsed = String(openssl(['asn1parse', '-inform', 'der'], der));
    // PBKDF2 with 2048 iterations and its default PRF, HMAC-SHA1, which DER leaves out.
    assert.match(parsed, new RegExp(`:PBES2\\n.*\\n.*\\n.*:PBKDF2\\n.*\\n.*\\n.*INTEGER +:0800\\n.*\\n.*:${cipher}\\n`));
    assert.equal(String(openssl(['pkcs8', '-inform', 'der', '-passin', 'pass:pä'], der)), pem(samples.rsa));

    succeeds(key, key.SavePkcs8EncryptedPemFile('pw', file));
    assert.equal(String(openssl(['pkcs8', '-in', file, '-passin', 'pass:pw'])), pem(samples.rsa));
    assert.ok(crypto.createPrivateKey({ key: key.GetPkcs8EncryptedPem('x'), passphrase: 'x' }).equals(samples.rsa));
  }
});

test('the parameters of PBES2 are checked', () => {
  const encrypted = ({ salt, usedSalt = salt, iterations = '01', keyLength = '18' }) => {
    const iv = Buffer.alloc(8);
    const cipher = crypto.createCipheriv('des-ede3-cbc', crypto.pbkdf2Sync('pw', hex(usedSalt), 1, 24, 'sha1'), iv);
    const pbkdf2 = item(0x30, item(4, hex(salt)), item(2, hex(iterations)), item(2, hex(keyLength)));
    const parameters = item(
      0x30,
      item(0x30, item(6, hex('2a864886f70d01050c')), pbkdf2),
      item(0x30, item(6, hex('2a864886f70d0307')), item(4, iv)),
    );
    const body = Buffer.concat([
      item(0x30, item(6, hex('2a864886f70d01050d')), parameters),
      item(4, cipher.update(pkcs8(samples.ed25519)), cipher.final()),
    ]);
    return Buffer.concat([Buffer.of(0x30, 0x81, body.length), body]);
  };

  loaded('LoadPkcs8Encrypted', encrypted({ salt: '01020304' }), 'pw');
  const key = loaded('LoadPkcs8Encrypted', encrypted({ salt: '01020304', usedSalt: '0000000001020304' }), 'pw');
  fails(key, key.LoadPkcs8Encrypted(encrypted({ salt: '01', keyLength: '7fffffff' }), 'pw'), /does not suit the cipher/);
  fails(key, key.LoadPkcs8Encrypted(encrypted({ salt: '01', iterations: '7fffffff' }), 'pw'), /count is too large/);
});

test('PVK files are read', () => {
  for (const strength of ['-pvk-none', '-pvk-weak', '-pvk-strong']) {
    const pvk = openssl(['rsa', ...legacy, '-outform', 'PVK', strength, '-passout', 'pass:word'], pem(samples.rsa));
    const key = loaded('LoadAnyFormat', binData(pvk), 'word');
    assert.deepEqual(key.GetPkcs8(), pkcs8(samples.rsa));
    if (strength !== '-pvk-none') fails(key, key.LoadAnyFormat(binData(pvk), 'other'), /Password may be incorrect/);
  }
});

test('the key of a bundle is found, with explicit parameters and a compressed point', () => {
  const options = ['-param_enc', 'explicit', '-conv_form', 'compressed'];
  const bundle = `text\n${openssl(['ecparam', '-name', 'prime256v1'])}${openssl(['ec', ...options], pem(samples.p256))}`;
  assert.deepEqual(loaded('LoadPem', bundle).GetPkcs8(), pkcs8(samples.p256));
});

test('raw values', () => {
  const publicHex = new quorvan.StringBuilder();
  const toHex = (text) => Buffer.from(text, 'base64url').toString('hex');

  const ed = samples.ed25519.export({ format: 'jwk' });
  for (const [seed, given] of [[toHex(ed.d), ''], [`0420${toHex(ed.d)}`, `00${toHex(ed.x)}`]]) {
    assert.equal(loaded('LoadEd25519', seed, given).GetRawHex(publicHex), toHex(ed.d));
    assert.equal(publicHex.GetAsString(), toHex(ed.x));
  }

  for (const [name, password] of [['p256', ''], ['p521', ''], ['secp256k1', 'Bitcoin']]) {
    const { d, x, y } = samples[name].export({ format: 'jwk' });
    assert.equal(loaded('LoadPkcs8Encrypted', hex(toHex(d)), password).GetRawHex(publicHex), toHex(d));
    assert.equal(publicHex.GetAsString(), `04${toHex(x)}${toHex(y)}`);
  }

  // Scalars whose bytes open as XML or as white space then XML are scalars all the same.
  for (const [curve, password, start] of [['prime256v1', '', '3c'], ['prime256v1', '', '203c'], ['secp256k1', 'bitcoin', '3c3f']]) {
    const d = Buffer.concat([hex(start), crypto.randomBytes(32 - start.length / 2)]);
    const point = crypto.createECDH(curve).setPrivateKey(d).getPublicKey('hex');
    assert.equal(loaded('LoadPkcs8Encrypted', d, password).GetRawHex(publicHex), d.toString('hex'));
    assert.equal(publicHex.GetAsString(), point);
  }

  const other = loaded('LoadPem', pem(samples.rsa));
  fails(other, other.GetRawHex(publicHex), /Must be an Ed25519 or EC key/);
  assert.equal(publicHex.GetAsString(), '');
});

test('Ed25519 keeps its comment, and is read under the OID of X25519', () => {
  const { d, x } = samples.ed25519.export({ format: 'jwk' });
  const start = (version, oid) => [item(2, hex(version)), item(0x30, item(6, hex(oid))), item(4, item(4, Buffer.from(d, 'base64url')))];
  const comment = item(0xa0, item(0x30, item(6, hex('2a864886f70d01090914')), item(0x31, item(12, Buffer.from('me')))));
  const withPublicKey = (bytes) => item(0x30, ...start('01', '2b6570'), comment, item(0x81, Buffer.of(0), bytes));

  const der = withPublicKey(Buffer.from(x, 'base64url'));
  const key = loaded('LoadPkcs8', der);
  assert.deepEqual(key.GetPkcs8(), der);
  assert.deepEqual(loaded('LoadPkcs1', item(0x30, ...start('00', '2b656e'))).GetPkcs1(), pkcs8(samples.ed25519));
  fails(key, key.LoadPkcs8(withPublicKey(Buffer.alloc(32, 1))), /does not equal the PKCS8 stored/);
});

test('what is not a whole private key is refused, and never logged', () => {
  const jwk = (name, changes) => JSON.stringify({ ...samples[name].export({ format: 'jwk' }), ...changes });
  const secret = Buffer.alloc(32, 0x5a);
  const rsaLines = pem(samples.rsa).split('\n');
  const cases = [
    [/public key, not a private/, 'LoadJwk', jwk('rsa', { qi: undefined })],
    [/public key, not a private/, 'LoadXml', loaded('LoadPem', pem(samples.rsa)).GetPublicKey().GetXml()],
    [/valid private key/, 'LoadPem', crypto.createPublicKey(samples.rsa).export({ type: 'spki', format: 'pem' })],
    [/does not equal/, 'LoadJwk', jwk('ed25519', { d: secret.toString('base64url') })],
    [/does not equal/, 'LoadEd25519', '11'.repeat(32), secret.toString('hex')],
    [/does not equal/, 'LoadXml', `<Ed25519KeyValue>${Buffer.concat([secret, secret]).toString('base64')}</Ed25519KeyValue>`],
    [/must be 32 bytes/, 'LoadJwk', jwk('ed25519', { d: 'WlpaWlpa' })],
    [/does not belong/, 'LoadJwk', jwk('p256', { d: secret.toString('base64url') })],
    [/Unrecognized key XML/, 'LoadXml', `<Key>${secret.toString('base64')}</Key>`],
    [/Invalid ASN.1/, 'LoadPkcs8', item(0x30, item(2, hex('00')), item(0x30, item(6, hex('2a03'))), item(4, secret))],
    [/Failed to load private key/, 'LoadPem', [rsaLines[0], rsaLines[1], rsaLines.at(-2)].join('\n')],
    [/encapsulation boundary/, 'LoadPem', rsaLines.slice(0, -2).join('\n')],
    [/not a key in any known format/, 'LoadPem', 'ZZZZZZZZ/no/such/file/of/32.byte'],
  ];

  for (const [reason, method, ...args] of cases) {
    const key = loaded('LoadPem', pem(samples.p256));
    key.VerboseLogging = true;
    fails(key, key[method](...args), reason);
    assert.equal(key.KeyType, 'empty');
    assert.doesNotMatch(key.LastErrorText, /WlpaWlpa|5a5a5a5a|ZZZZZZZZ/i);
  }
});

test('files are private to their owner and load again', () => {
  const file = tempFolder().path('key');
  const key = loaded('LoadPem', pem(samples.rsa));
  const pairs = [
    ['SavePemFile', 'LoadPem'],
    ['SavePkcs8PemFile', 'LoadPemFile'],
    ['SavePkcs1File', 'LoadPkcs1File'],
    ['SavePkcs8File', 'LoadPkcs8File'],
    ['SaveXmlFile', 'LoadXmlFile'],
    ['SavePkcs8EncryptedFile', 'LoadPkcs8EncryptedFile', 'pw'],
    ['SavePkcs8EncryptedPemFile', 'LoadEncryptedPemFile', 'pw'],
  ];

  for (const [save, load, ...password] of pairs) {
    fs.writeFileSync(file, 'earlier');
    fs.chmodSync(file, 0o644);
    succeeds(key, key[save](...password, file));
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    assert.deepEqual(loaded(load, file, ...password).GetPkcs8(), pkcs8(samples.rsa));
  }
});
