'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { fails, patternBytes, quorvan, succeeds } = require('../../support');
const { makeRoot } = require('../../support/certificates');
const { cms, der, file, folder, itemAt, lastJson, newCrypt, octets, oid, oids, sequence, set } = require('./support');

const root = makeRoot();
const [alice, bob] = ['Alice', 'Bob'].map((name) => root.issue(`/CN=${name}`, { key: 'rsa' }));
const carol = root.issue('/CN=Carol');
const content = patternBytes(2500);

const newPki = (properties) => newCrypt({ CryptAlgorithm: 'pki', ...properties });
const opensslDecrypt = (message, { path, keyPath }) => cms(['-decrypt', '-recip', path, '-inkey', keyPath], message);

function cryptOf(identity, properties) {
  const [crypt, cert] = [newPki(properties), identity.cert({ withKey: true })];
  succeeds(crypt, crypt.SetEncryptCert(cert));
  succeeds(crypt, crypt.SetDecryptCert(cert));
  return crypt;
}

test('OpenSSL opens our envelopes', () => {
  const cases = [
    ['aes', 100, 'aes 128'],
    ['aes', 160, 'aes 192'],
    ['aes', 256, 'aes 256', { OaepPadding: true }],
    ['aes', 256, 'aes 256', { OaepPadding: true, OaepHash: 'sha1', OaepMgfHash: 'sha512' }],
    ['3des', 128, '3des 168', { UncommonOptions: 'MsLegacyEncrypt' }],
    ['des', 40, 'des 40'],
    ['rc2', 40, 'rc2 40'],
    ['rc2', 256, 'rc2 128'],
    ['arc4', 128, 'arc4 128'],
  ];
  for (const [Pkcs7CryptAlg, KeyLength, expected, properties] of cases) {
    const crypt = cryptOf(alice, { Pkcs7CryptAlg, KeyLength, ...properties });
    for (const plain of [content, Buffer.alloc(0)]) {
      const message = succeeds(crypt, crypt.EncryptBytes(plain));
      assert.deepEqual(opensslDecrypt(message, alice), plain, expected);
      assert.deepEqual(succeeds(crypt, crypt.DecryptBytes(message)), plain);
      const { name, keySize } = lastJson(crypt).pkcs7.decrypt[0].alg;
      assert.equal(`${name} ${keySize}`, expected);
    }
  }
});

test('we open those of OpenSSL', () => {
  const oaep = ['-keyopt', 'rsa_padding_mode:oaep'];
  const cases = [
    ...['-aes128', '-des3', '-des', '-rc2-40-cbc', '-rc2-64-cbc', '-rc2', '-rc4'].map((cipher) => [cipher]),
    ['-aes256', '-stream'],
    ['-aes256', '-keyid', '-recip', bob.path],
    ['-aes256', '-recip', carol.path, '-pwri_password', 'secret'],
    ['-aes256', ...oaep],
    ['-aes256', ...oaep, '-keyopt', 'rsa_mgf1_md:sha256', '-keyopt', 'rsa_oaep_label:0102'],
  ];
  for (const args of cases) {
    const message = cms(['-encrypt', '-recip', alice.path, ...args], content);
    for (const crypt of args.includes(bob.path) ? [cryptOf(alice), cryptOf(bob)] : [cryptOf(alice)]) {
      assert.deepEqual(succeeds(crypt, crypt.DecryptBytes(message)), content);
    }
  }
});

test('each of several recipients opens a file, also in constructed form', (context) => {
  const [crypt, global] = [cryptOf(alice), new quorvan.Global()];
  global.UsePkcsConstructedEncoding = true;
  context.after(() => (global.UsePkcsConstructedEncoding = false));
  crypt.AddEncryptCert(bob.cert());
  succeeds(crypt, crypt.QvEncryptFile(file(content), folder.path('envelope')));

  const message = folder.read('envelope');
  for (const identity of [alice, bob]) assert.deepEqual(opensslDecrypt(message, identity), content);
  assert.deepEqual(itemAt(message, 1, 0, 2, 2).children.map(({ length }) => length - 4), [1000, 1000, 512]);
  assert.deepEqual(crypt.DecryptBytes(itemAt(message, 1, 0).whole), content);
});

test('the key comes from a PFX, a vault, the caller or a store', () => {
  const message = cms(['-encrypt', '-aes128', '-recip', alice.path, '-recip', bob.path], content);
  const [vault, key, pfxPath] = [new quorvan.XmlCertVault(), new quorvan.PrivateKey(), bob.pfxPath('secret')];
  succeeds(vault, vault.AddCert(bob.cert({ withKey: true })));
  succeeds(key, key.LoadPem(bob.keyPem));

  const sources = [
    (crypt) => crypt.AddPfxSourceFile(pfxPath, 'secret'),
    (crypt) => crypt.AddPfxSourceData(fs.readFileSync(pfxPath), 'secret') && crypt.SetDecryptCert(bob.cert()),
    (crypt) => crypt.UseCertVault(vault),
    (crypt) => crypt.SetDecryptCert2(bob.cert(), key),
  ];
  for (const provideKey of sources) {
    const crypt = newPki();
    fails(crypt, crypt.DecryptBytes(message), 'No certificate with private key found.');
    succeeds(crypt, provideKey(crypt));
    assert.deepEqual(succeeds(crypt, crypt.DecryptBytes(message)), content);
    assert.equal(crypt.GetDecryptCert().SubjectCN, 'Bob');
  }
});

test('a stored key that may not be exported decrypts and signs', () => {
  const dave = root.issue('/CN=Dave', { key: 'rsa1024' });
  const stored = { 'certs/MY/dave.pem': `KeyContainer: dave\n${dave.pem}`, 'keys/dave.pem': `Exportable: no\n${dave.keyPem}` };
  for (const [name, text] of Object.entries(stored)) {
    const target = path.join(process.env.XDG_DATA_HOME, 'quorvan', name);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, text, { mode: 0o600 });
  }

  const crypt = newPki();
  assert.deepEqual(succeeds(crypt, crypt.DecryptBytes(cms(['-encrypt', '-recip', dave.path], content))), content);
  const cert = crypt.GetDecryptCert();
  succeeds(crypt, crypt.SetSigningCert(cert));
  cms(['-verify', '-CAfile', root.path], crypt.OpaqueSignBytes(content));
  fails(cert, cert.ExportPrivateKey(), 'not exportable');
});

/** An envelope for a recipient whom nobody knows, so that only the last-recipient rule can open it. */
function envelope(encryptedKey, cipherOid, iv, encrypted, keyAlgorithm = '1.2.840.113549.1.1.1') {
  const recipient = sequence(der(2, '\x02'), der(0x80, 'id'), sequence(oid(keyAlgorithm)), octets(encryptedKey));
  const info = sequence(oid(oids.data), sequence(oid(cipherOid), octets(iv)), der(0x80, encrypted));
  return sequence(oid('1.2.840.113549.1.7.3'), der(0xa0, sequence(der(2, '\x02'), set(recipient), info)));
}

const wrap = (key) => crypto.publicEncrypt({ key: alice.pem, padding: crypto.constants.RSA_PKCS1_PADDING }, key);
const encryptRaw = (cipher, key, iv, data) => crypto.createCipheriv(cipher, key, iv).setAutoPadding(false).update(data);

test('a bad key and bad padding fail alike', () => {
  const [crypt, key, iv] = [cryptOf(alice), patternBytes(16), patternBytes(16, 2)];
  const sealed = (encryptedKey, plain) =>
    envelope(encryptedKey, '2.16.840.1.101.3.4.1.2', iv, encryptRaw('aes-128-cbc', key, iv, plain));
  const padded = Buffer.from('fifteen letters\x01');
  assert.equal(crypt.DecryptString(sealed(wrap(key), padded)), 'fifteen letters');

  crypt.VerboseLogging = true;
  const messages = [
    sealed(wrap(key), Buffer.from('fifteen letters\x02')),
    sealed(wrap(key.subarray(1)), padded),
    sealed(Buffer.alloc(256, 1), padded),
  ];
  const logs = messages.map((message) => {
    fails(crypt, crypt.DecryptBytes(message), 'Symmetric decryption failed.');
    return crypt.LastErrorText.replace(/\(\d+ms\)/g, '');
  });
  for (const log of logs) assert.equal(log, logs[0]);
  assert.equal(crypt.GetDecryptCert(), null);
});

test('a DES key of five bytes is still read', () => {
  const [short, iv] = [patternBytes(5), patternBytes(8, 2)];
  const tripled = Buffer.concat(Array(3).fill(Buffer.concat([short], 8)));
  const encrypted = encryptRaw('des-ede3-cbc', tripled, iv, Buffer.from('content\x01'));
  assert.equal(cryptOf(alice).DecryptString(envelope(wrap(short), '1.3.14.3.2.7', iv, encrypted)), 'content');
});

test('other messages and recipients', () => {
  const crypt = newPki();
  fails(crypt, crypt.AddEncryptCert(new quorvan.Cert()), 'No certificate');
  fails(crypt, crypt.EncryptBytes(content), 'No encryption certificates were specified.');
  crypt.AddEncryptCert(carol.cert());
  fails(crypt, crypt.EncryptBytes(content), 'Failed to RSA encrypt symmetric key.');

  assert.deepEqual(crypt.DecryptBytes(cms(['-data_create'], content)), content);
  crypt.SetSigningCert(carol.cert({ withKey: true }));
  fails(crypt, crypt.DecryptBytes(crypt.OpaqueSignBytes(content)), 'Not enveloped');
  fails(crypt, crypt.DecryptBytes(cryptOf(alice).EncryptBytes(content).subarray(0, -16)), 'Not PKCS7 DER');
  fails(crypt, crypt.DecryptBytes(cms(['-digest_create'], content)), 'Failed to load PKCS7_DIGESTED_DATA XML');

  const [owner, iv] = [cryptOf(alice), patternBytes(16, 2)];
  const unknownTransport = envelope(wrap(patternBytes(16)), '2.16.840.1.101.3.4.1.2', iv, patternBytes(16), '1.2.3.4');
  fails(owner, owner.DecryptBytes(unknownTransport), 'Unsupported public key algorithm (3)');
});

// Crypt2, Mime and Email take the same names for an envelope's cipher, whole, in any case and with blanks around,
// and refuse any other name, keeping theirs. A name of triple DES writes it whatever the key length; "des"
// leaves the choice to the key length.
test('the content cipher of an envelope is chosen by the same names in Crypt2, Mime and Email', () => {
  const mimeEnvelope = (Pkcs7CryptAlg, Pkcs7KeyLength, plain) => {
    const mime = new quorvan.Mime();
    Object.assign(mime, { Pkcs7CryptAlg, Pkcs7KeyLength });
    succeeds(mime, mime.SetBodyFromBinary(plain));
    succeeds(mime, mime.Encrypt(alice.cert()));
    return { readBack: mime.Pkcs7CryptAlg, smime: Buffer.from(mime.GetMime()) };
  };
  const canonical = { rijndael: 'aes', '3des': 'des', tripledes: 'des', tdes: 'des', rc4: 'arc4', arcfour: 'arc4' };
  for (const [name, expected, keyLength = 192] of [
    ['aes', 'aes-192-cbc'], [' AES ', 'aes-192-cbc'], ['Rijndael', 'aes-192-cbc'],
    ['3des', 'des-ede3-cbc'], ['DES', 'des-ede3-cbc'], ['tripledes', 'des-ede3-cbc'], ['TDES', 'des-ede3-cbc'],
    ['3des', 'des-ede3-cbc', 40], [' TripleDES', 'des-ede3-cbc', 40], ['tdes', 'des-ede3-cbc', 40], ['des', 'des-cbc', 40],
    ['rc2', 'rc2-cbc'], ['Arc4', 'rc4'], ['rc4', 'rc4'], ['ArcFour', 'rc4'],
  ]) {
    const lowered = name.trim().toLowerCase();
    const readBack = canonical[lowered] ?? lowered;
    const crypt = cryptOf(alice, { Pkcs7CryptAlg: name, KeyLength: keyLength });
    assert.equal(crypt.Pkcs7CryptAlg, readBack, name);
    const message = succeeds(crypt, crypt.EncryptBytes(content));
    assert.deepEqual(opensslDecrypt(message, alice), content, name);
    assert.match(cms(['-cmsout', '-print', '-inform', 'DER'], message).toString(), new RegExp(`algorithm: ${expected}`, 'i'), name);

    const email = new quorvan.Email();
    Object.assign(email, { Subject: 's', From: 'ann@example.com', Body: 'secret text\r\n', Pkcs7CryptAlg: name, Pkcs7KeyLength: keyLength, SendEncrypted: true });
    assert.equal(email.Pkcs7CryptAlg, readBack, name);
    succeeds(email, email.AddEncryptCert(alice.cert()));
    const rendered = new quorvan.MailMan().RenderToMimeBytes(email);
    assert.match(cms(['-cmsout', '-print', '-inform', 'SMIME'], rendered).toString(), new RegExp(`algorithm: ${expected}`, 'i'), `Email ${name}`);
    assert.match(cms(['-decrypt', '-recip', alice.path, '-inkey', alice.keyPath, '-inform', 'SMIME'], rendered).toString('latin1'), /secret text/);

    const { readBack: mimeReadBack, smime } = mimeEnvelope(name, keyLength, content);
    assert.equal(mimeReadBack, readBack, `Mime ${name}`);
    const opened = new quorvan.Mime();
    succeeds(opened, opened.LoadMime(cms(['-decrypt', '-recip', alice.path, '-inkey', alice.keyPath, '-inform', 'SMIME'], smime).toString('latin1')));
    assert.deepEqual(opened.GetBodyBinary(), content, name);
    assert.match(cms(['-cmsout', '-print', '-inform', 'SMIME'], smime).toString(), new RegExp(`algorithm: ${expected}`, 'i'), name);
  }

  const crypt = cryptOf(alice, { Pkcs7CryptAlg: 'rc2' });
  const [mime, email] = [new quorvan.Mime(), new quorvan.Email()];
  Object.assign(mime, { Pkcs7CryptAlg: 'rc2' });
  Object.assign(email, { Pkcs7CryptAlg: 'rc2' });
  const refused = ['twofish', 'chacha20', 'blowfish2', 'pki', 'none', 'pbes2', '', 'aes-128-cbc', 'aes256', 'ecb'];
  // Names that hold or begin like a name of the list, and spellings of it that the list does not give.
  refused.push('aes-rc4', 'rc4-drop', 'arcfour128', 'rijn', 'rjindael', 'rijndael256', 't-des', '3-des', 'triple-des', 'de-s', 'des3');
  for (const name of refused) {
    for (const object of [crypt, mime, email]) {
      assert.throws(() => (object.Pkcs7CryptAlg = name), {
        name: 'RangeError',
        message: /^The property Pkcs7CryptAlg refuses the value: .*The names are "aes", "rijndael", "des", "3des", "tripledes", "tdes", "rc2", "arc4", "rc4", "arcfour", in any case\. It keeps its value\.$/,
      }, `${object.constructor.name} ${JSON.stringify(name)}`);
    }
  }
  assert.deepEqual([crypt.Pkcs7CryptAlg, mime.Pkcs7CryptAlg, email.Pkcs7CryptAlg], ['rc2', 'rc2', 'rc2']);
  assert.match(cms(['-cmsout', '-print', '-inform', 'DER'], succeeds(crypt, crypt.EncryptBytes(content))).toString(), /rc2-cbc/i);
});
