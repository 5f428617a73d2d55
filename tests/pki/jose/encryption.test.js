'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');
const zlib = require('node:zlib');
const { fails, python, quorvan, succeeds } = require('../../support');
const { altered, encode, json, makeKey, secretKey } = require('./keys');

const { BinData, Jwe, StringBuilder } = quorvan;
const rsa = makeKey('rsa', { modulusLength: 2048 });
const password = { password: 'pässword', jwk: { kty: 'oct', k: encode('pässword') } };
const pbes2 = { p2s: encode('some salt'), p2c: 100 };
const keySizes = { 'A128CBC-HS256': 32, 'A192CBC-HS384': 48, 'A256CBC-HS512': 64, A128GCM: 16, A192GCM: 24, A256GCM: 32 };
const content = 'Grüße, 世界. '.repeat(9);

function keyFor(alg, enc) {
  if (alg.startsWith('RSA')) return rsa;
  if (alg.startsWith('PBES2')) return password;
  return secretKey(alg === 'dir' ? keySizes[enc] : alg.slice(1, 4) / 8);
}

function withKey(key, index = 0, jwe = new Jwe()) {
  if (key.password) jwe.SetPassword(index, key.password);
  if (key.secret) jwe.SetWrappingKey(index, key.jwk.k, 'base64url');
  if (key.ours) succeeds(jwe, jwe.SetPublicKey(index, key.ourPublic) && jwe.SetPrivateKey(index, key.ours));
  return jwe;
}

function sender(header, key, settings) {
  const jwe = Object.assign(withKey(key), settings);
  jwe.SetProtectedHeader(json(header));
  return jwe;
}

const encrypt = (jwe) => succeeds(jwe, jwe.Encrypt(content, 'utf-8'));
const decrypt = (text, jwe, index = 0) => (jwe.LoadJwe(text) ? jwe.Decrypt(index, 'utf-8') : null);

// A compact A128GCM message made with node:crypto.
function nodeJwe(header, wrap, plaintext = content, cek = crypto.randomBytes(16)) {
  const encoded = encode({ ...header, enc: 'A128GCM' });
  const iv = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-128-gcm', cek, iv).setAAD(Buffer.from(encoded));
  const ciphertext = Buffer.concat([cipher.update(plaintext), cipher.final()]);
  return [encoded, ...[wrap(cek), iv, ciphertext, cipher.getAuthTag()].map((part) => part.toString('base64url'))].join('.');
}

// jwcrypto opens each of ours, and answers with one of its own under the same algorithms.
const jwcrypto = `from jwcrypto import jwk, jwe
allowed = jwe.default_allowed_algs + ['RSA1_5']
def answer(case):
    key, ours = jwk.JWK(**case['jwk']), jwe.JWE(algs=allowed)
    ours.deserialize(case['text'], key)
    theirs = jwe.JWE(ours.payload, json.dumps(case['header']), aad=ours.objects.get('aad'), algs=allowed)
    theirs.add_recipient(key)
    return theirs.serialize(case['compact'])
print(json.dumps([answer(case) for case in data]))`;

test('every algorithm and serialisation crosses over to jwcrypto and back', () => {
  const algs = [
    ...['dir', 'RSA1_5', 'RSA-OAEP', 'RSA-OAEP-256', 'A128KW', 'A192KW', 'A256KW', 'A128GCMKW', 'A192GCMKW', 'A256GCMKW'],
    ...['PBES2-HS256+A128KW', 'PBES2-HS384+A192KW', 'PBES2-HS512+A256KW'],
  ];
  const forms = [{}, { PreferCompact: false }, { PreferCompact: false, PreferFlattened: false }];
  const cases = algs.flatMap((alg, row) =>
    Object.keys(keySizes).map((enc, column) => {
      const header = { alg, enc, ...(column % 2 ? { zip: 'DEF' } : {}) };
      const key = keyFor(alg, enc);
      const jwe = sender({ ...header, ...(key.password ? pbes2 : {}) }, key, forms[(row + column) % 3]);
      jwe.SetAad('in the clear', 'utf-8');
      return { header, key, text: encrypt(jwe), compact: jwe.PreferCompact };
    }),
  );

  const theirs = python(jwcrypto, cases.map(({ key, ...rest }) => ({ ...rest, jwk: key.jwk })));
  cases.forEach(({ key, header }, i) => {
    const jwe = withKey(key);
    assert.equal(decrypt(theirs[i], jwe), content, `${JSON.stringify(header)}\n${jwe.LastErrorText}`);
  });
});

test('the key-wrap example of RFC 7516 decrypts', () => {
  const text = [
    encode('{"alg":"A128KW","enc":"A128CBC-HS256"}'),
    '6KB707dM9YTIgHtLvtgWQ8mKwboJW3of9locizkDTHzBC2IlrT1oOQ',
    'AxY8DCtDaGlsbGljb3RoZQ',
    'KDlTtXchhZTGufMYmOYGS4HffxPSUrfmqCHXaI9wOGY',
    'U0m_YmjN04DJvceFICbCVQ',
  ].join('.');
  assert.equal(decrypt(text, withKey({ secret: true, jwk: { k: 'GawgguFyGrWKav7AX4VKUg' } })), 'Live long and prosper.');
});

test('recipients of different kinds each open the message alone', () => {
  const recipients = [{ alg: 'RSA-OAEP' }, { alg: 'A256GCMKW' }, { alg: 'PBES2-HS256+A128KW', ...pbes2 }];
  const keys = recipients.map(({ alg }) => keyFor(alg));
  const jwe = new Jwe();
  jwe.SetUnprotectedHeader(json({ cty: 'text' }));
  jwe.SetProtectedHeader(json({ enc: 'A256GCM' }));
  recipients.forEach((header, i) => withKey(keys[i], i, jwe).SetRecipientHeader(i, json({ ...header, kid: `Key${i}` })));

  const bytes = new BinData();
  const text = new StringBuilder();
  bytes.AppendString(content, 'utf-8');
  succeeds(jwe, jwe.EncryptBd(bytes, text));
  const forPeer = ({ jwk }, i) => ({ jwk, text: text.GetAsString(), header: { alg: recipients[i].alg, enc: 'A128GCM' }, compact: true });
  python(jwcrypto, keys.map(forPeer));

  keys.forEach((key, i) => {
    const reader = withKey(key, i);
    succeeds(reader, reader.LoadJweSb(text));
    assert.deepEqual([reader.NumRecipients, reader.FindRecipient('kid', `key${i}`, false), reader.FindRecipient('kid', `key${i}`, true)], [3, i, -1]);
    succeeds(reader, reader.DecryptBd(i, bytes));
  });
  assert.equal(bytes.GetString('utf-8'), content.repeat(4));
});

test('the longer OAEP digests agree with node:crypto', () => {
  for (const bits of [384, 512]) {
    const [alg, oaepHash] = [`RSA-OAEP-${bits}`, `sha${bits}`];
    const theirs = nodeJwe({ alg }, (cek) => crypto.publicEncrypt({ key: rsa.publicKey, oaepHash }, cek));
    assert.equal(decrypt(theirs, withKey(rsa)), content);

    const wrapped = Buffer.from(encrypt(sender({ alg, enc: 'A128GCM' }, rsa)).split('.')[1], 'base64url');
    assert.equal(crypto.privateDecrypt({ key: rsa.privateKey, oaepHash }, wrapped).length, 16);
  }
});

test('a stored PBES2 message with a bare salt is still read', () => {
  const kek = crypto.pbkdf2Sync(password.password, 'some salt', pbes2.p2c, 16, 'sha256');
  const wrap = (cek) => crypto.createCipheriv('id-aes128-wrap', kek, Buffer.alloc(8, 0xa6)).update(cek);
  assert.equal(decrypt(nodeJwe({ alg: 'PBES2-HS256+A128KW', ...pbes2 }, wrap), withKey(password)), content);
});

test('the compact form takes in the recipient header, and the GCM key wrap never repeats a nonce', () => {
  const key = secretKey(16);
  const jwe = sender({ enc: 'A128GCM', iv: encode('twelve bytes') }, key);
  jwe.SetRecipientHeader(0, json({ alg: 'A128GCMKW' }));

  const texts = [encrypt(jwe), encrypt(jwe)];
  const nonces = texts.map((text) => JSON.parse(Buffer.from(text.split('.')[0], 'base64url')).iv);
  assert.equal(new Set([...nonces, encode('twelve bytes')]).size, 3);
  assert.equal(decrypt(texts[1], withKey(key)), content);
});

// Each length modulo 3 ends the Base64url text of the ciphertext differently.
test('a compact message of any length is appended to the builder and opens with node:crypto', () => {
  const key = secretKey(32);
  const jwe = sender({ alg: 'dir', enc: 'A256GCM' }, key);
  for (const size of [0, 1, 2, 3, 4, 5, (1 << 20) + 1]) {
    const plaintext = crypto.randomBytes(size);
    const [bytes, text] = [new BinData(), new StringBuilder()];
    bytes.AppendBinary(plaintext);
    text.Append('before ');
    succeeds(jwe, jwe.EncryptBd(bytes, text));

    const whole = text.GetAsString();
    assert.ok(whole.startsWith('before ') && text.Length === whole.length, String(size));
    const [header, wrapped, iv, ciphertext, tag] = whole.slice('before '.length).split('.');
    assert.match(whole, /^before [\w-]+\.\.[\w-]+\.[\w-]*\.[\w-]+$/);
    const decipher = crypto.createDecipheriv('aes-256-gcm', key.secret, Buffer.from(iv, 'base64url'));
    decipher.setAAD(Buffer.from(header)).setAuthTag(Buffer.from(tag, 'base64url'));
    const opened = Buffer.concat([decipher.update(Buffer.from(ciphertext, 'base64url')), decipher.final()]);
    assert.ok(wrapped === '' && opened.equals(plaintext), String(size));
  }
});

test('forgeries give no content', () => {
  for (const [alg, enc] of [['A128KW', 'A128CBC-HS256'], ['A128GCMKW', 'A256GCM'], ['RSA1_5', 'A128GCM']]) {
    const key = keyFor(alg);
    const good = encrypt(sender({ alg, enc }, key));
    const reader = withKey(key);
    const forged = [...[0, 1, 2, 3, 4].map((part) => altered(good, part)), good.slice(0, -6), `${good}","aad":"`, `${good}.`];
    for (const text of forged) {
      assert.equal(decrypt(good, reader), content);
      reader.LoadJwe(text);
      assert.equal(reader.Decrypt(0, 'utf-8'), null, text);
    }
  }
});

test('bad RSA1_5 padding cannot be told from a bad tag', () => {
  const good = encrypt(sender({ alg: 'RSA1_5', enc: 'A128CBC-HS256' }, rsa));
  const reader = withKey(rsa);
  const [badPadding, badTag] = [1, 4].map((part) => decrypt(altered(good, part), reader) ?? reader.LastErrorText);
  assert.equal(badPadding, badTag);
});

test('what cannot be encrypted soundly is refused', () => {
  for (const [header, key, reason] of [
    [{ alg: 'dir' }, secretKey(16), 'The enc header param is missing.'],
    [{ alg: 'dir', enc: 'A64GCM' }, secretKey(16), 'Unsupported enc'],
    [{ alg: 'dir', enc: 'A256GCM' }, secretKey(16), 'Need 32-byte CEK for A256GCM'],
    [{ alg: 'A128KW', enc: 'A128GCM' }, secretKey(24), /does not match the alg[^]*wrapKeySize: 128/],
    [{ alg: 'ECDH-ES', enc: 'A128GCM' }, rsa, 'Unsupported alg'],
    [{ alg: 'PBES2-HS256+A128KW', enc: 'A128GCM', ...pbes2, p2c: 1e6 }, password, 'not a reasonable value'],
  ]) {
    const jwe = sender(header, key);
    fails(jwe, jwe.Encrypt(content, 'utf-8'), reason);
  }

  const jwe = withKey(secretKey(16), 1, sender({ alg: 'dir', enc: 'A128GCM' }, secretKey(16)));
  fails(jwe, jwe.Encrypt(content, 'utf-8'), 'only one recipient');
  fails(jwe, jwe.SetPassword(1001, ''), 'invalid index');
});

test('inflation and the list of recipients are bounded', () => {
  const key = secretKey(16);
  const jwe = withKey(key);
  const bomb = zlib.deflateRawSync(Buffer.alloc(257 << 20), { level: 1 });
  fails(jwe, decrypt(nodeJwe({ alg: 'dir', zip: 'DEF' }, () => Buffer.alloc(0), bomb, key.secret), jwe), 'Failed to zip inflate');
  fails(jwe, jwe.LoadJwe(JSON.stringify({ recipients: Array(1002).fill({}) })), 'too many recipients');
});
