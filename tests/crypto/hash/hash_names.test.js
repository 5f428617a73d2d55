'use strict';

// Every member that takes a hash name goes through the one table: a name of the table gives the digest that
// node:crypto gives for it, and any other text fails, one that holds a known name included.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');
const { quorvan, fails, runText, succeeds, tempFolder } = require('../../support');
const { makeRoot } = require('../../support/certificates');

const root = makeRoot('/CN=Hash Names');
const { privateKey, publicKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
const message = Buffer.from('hash names');
const secret = '12345678901234567890';

// RFC 4226, 5.3, over a counter of 8 bytes.
function hotp(name, counter, digits) {
  const mac = crypto.createHmac(name, secret).update(Buffer.from(counter.toString(16).padStart(16, '0'), 'hex')).digest();
  const at = mac[mac.length - 1] & 15;
  return String((mac.readUInt32BE(at) & 0x7fffffff) % 10 ** digits).padStart(digits, '0');
}

function loaded(Class, method, text) {
  const object = new quorvan[Class]();
  succeeds(object, object[method](text));
  return object;
}

const cert = loaded('Cert', 'LoadPem', root.pem);
const publicKeyObject = loaded('PublicKey', 'LoadFromString', publicKey.export({ type: 'spki', format: 'pem' }));
const rsa = new quorvan.Rsa();
assert.ok(rsa.ImportPrivateKey(privateKey.export({ type: 'pkcs8', format: 'pem' })));
const spki = crypto.createPublicKey(root.keyPem).export({ type: 'spki', format: 'der' });
const jwk = JSON.stringify(publicKey.export({ format: 'jwk' }), ['e', 'kty', 'n']);
const digest = (name, data, encoding) => crypto.createHash(name).update(data).digest(encoding);

// Each member: what it gives for a name, or null when it fails; and what node:crypto gives for the digest.
const members = {
  'Crypt2.HashAlgorithm': [
    (name) => {
      const crypt = Object.assign(new quorvan.Crypt2(), { EncodingMode: 'hexlower' });
      // A setting cannot hold a NUL: it throws and keeps the name it had.
      if (name.includes('\0')) return assert.throws(() => (crypt.HashAlgorithm = name), TypeError) ?? null;
      crypt.HashAlgorithm = name;
      return crypt.HashStringENC('abc');
    },
    (node) => digest(node, 'abc', 'hex'),
  ],
  'Crypt2.Pbkdf1': [
    (name) => new quorvan.Crypt2().Pbkdf1('pass', 'utf-8', name, '21', 2, 128, 'hexlower'),
    (node) => digest(node, digest(node, 'pass!')).subarray(0, 16).toString('hex'),
  ],
  'Crypt2.Pbkdf2': [
    (name) => new quorvan.Crypt2().Pbkdf2('pass', 'utf-8', name, 'c2FsdA==', 3, 256, 'base64'),
    (node) => crypto.pbkdf2Sync('pass', 'salt', 3, 32, node).toString('base64'),
  ],
  'Crypt2.Hotp': [
    (name) => new quorvan.Crypt2().Hotp(secret, 'ascii', '2a', 8, -1, name),
    (node) => hotp(node, 42, 8),
  ],
  'Crypt2.Totp': [
    (name) => new quorvan.Crypt2().Totp(secret, 'ascii', '0', '1111111109', 30, 8, -1, name),
    (node) => hotp(node, Math.floor(1111111109 / 30), 8),
  ],
  'Cert.GetSpkiFingerprint': [(name) => cert.GetSpkiFingerprint(name, 'base64'), (node) => digest(node, spki, 'base64')],
  'Cert.HashOf': [(name) => cert.HashOf('SubjectPublicKey', name, 'base64'), (node) => digest(node, spki, 'base64')],
  'PublicKey.GetJwkThumbprint': [(name) => publicKeyObject.GetJwkThumbprint(name), (node) => digest(node, jwk, 'base64url')],
  'Rsa.SignBytes': [
    (name) => {
      const signature = rsa.SignBytes(message, name);
      return rsa.LastMethodSuccess ? signature.toString('base64') : null;
    },
    (node) => crypto.sign(node, message, privateKey).toString('base64'),
  ],
  'Rsa.VerifyBytes': [
    (name) => rsa.VerifyBytes(message, name, crypto.sign('sha384', message, privateKey)) || null,
    (node) => node === 'sha384' || null,
  ],
};

const known = [['sha256', 'sha256'], ['SHA-384', 'sha384'], ['Sha3-256', 'sha3-256'], ['sha512', 'sha512']];
// SHA-512/256 and SHA-512/224 are digests of their own, which the library does not compute.
const unknown = ['sha512-256', 'sha512/256', 'sha512/224', 'sha256foo', 'rsa-sha256', 'hmac-sha256', 'sha256\0x', 'sha\u{0}256', ''];

test('every member that takes a hash name gives node:crypto\'s digest for a name of the table, and fails for any other', () => {
  assert.notEqual(digest('sha512-256', 'abc', 'hex'), digest('sha512', 'abc', 'hex').slice(0, 64));
  for (const [member, [ours, theirs]] of Object.entries(members)) {
    for (const [name, node] of known) assert.equal(ours(name), theirs(node), `${member} ${name}`);
    for (const name of unknown) assert.equal(ours(name), null, `${member} ${JSON.stringify(name)}`);
  }
});

test('a setting that names no hash reads back whole and fails what needs it', () => {
  for (const name of ['sha512/256', 'hmac-sha256', 'sha256 x']) {
    const crypt = Object.assign(new quorvan.Crypt2(), { HashAlgorithm: name });
    assert.equal(crypt.HashAlgorithm, name);
    fails(crypt, crypt.HashStringENC('abc'), 'Unsupported hash algorithm.');

    const csr = Object.assign(new quorvan.Csr(), { CommonName: 'Name', HashAlgorithm: name });
    fails(csr, csr.GenCsrPem(loaded('PrivateKey', 'LoadPem', root.keyPem)), 'Unsupported hash algorithm.');

    const oaep = Object.assign(new quorvan.Rsa(), { OaepPadding: true, OaepHash: name });
    assert.ok(oaep.ImportPublicKey(publicKey.export({ type: 'spki', format: 'pem' })));
    fails(oaep, oaep.EncryptBytes(message, false), 'Unsupported hash algorithm.');
  }
  const csr = Object.assign(new quorvan.Csr(), { CommonName: 'Name', HashAlgorithm: 'SHA-384' });
  const pem = succeeds(csr, csr.GenCsrPem(loaded('PrivateKey', 'LoadPem', root.keyPem)));
  assert.match(runText('openssl', ['req', '-verify', '-text', '-noout'], { input: pem }), /sha384/i);
});

test('a NUL in a hash name fails the call and names the argument', () => {
  const crypt = new quorvan.Crypt2();
  fails(crypt, crypt.Pbkdf2('pass', 'utf-8', 'sha256\0x', 'c2FsdA==', 3, 256, 'base64'), 'The argument hashAlg holds a NUL character');
});

test('an OCSP request names its hash as openssl reads it, SHA-1 when none is named, and fails for another name', () => {
  const http = new quorvan.Http();
  const request = (hashAlg) => {
    const description = new quorvan.JsonObject();
    const cert = { hashAlg, issuerNameHash: 'AAAA', issuerKeyHash: 'AAAA', serialNumber: '01' };
    succeeds(description, description.Load(JSON.stringify({ request: [{ cert }] })));
    const der = new quorvan.BinData();
    return http.CreateOcspRequest(description, der) ? der.GetBinary() : null;
  };
  const folder = tempFolder();
  const hashOf = (der) => runText('openssl', ['ocsp', '-reqin', folder.write('request.der', der), '-req_text']).match(/Hash Algorithm: (\S+)/)[1];
  for (const [name, expected] of [['SHA-384', 'sha384'], ['', 'sha1']]) assert.equal(hashOf(request(name)), expected);
  for (const name of ['sha384x', 'rsa-sha256', 'sha512/256']) fails(http, request(name), 'Unsupported hash algorithm.');
});

test('every setting that names an algorithm, outside the classes that talk to servers, throws on a NUL', () => {
  // SecureString is one of those classes for the passwords that it carries; its hash name is not sent.
  const settings = quorvan[Symbol.for('quorvan.declarations')]
    .filter(({ name, talksToServer }) => !talksToServer || name === 'SecureString')
    .flatMap(({ name, properties }) =>
      properties
        .filter((p) => p.type === 'string' && p.writable && /Alg|Hash|Digest|Cipher|Mac|Prf|Curve/.test(p.name))
        .map((p) => [name, p]),
    );
  const keeping = settings.filter(([, property]) => !property.refusesNul).map(([name, { name: p }]) => `${name}.${p}`);
  assert.deepEqual(keeping, []);

  const named = settings.map(([name, { name: p }]) => `${name}.${p}`);
  for (const member of ['SecureString.MaintainHash', 'Crypt2.HashAlgorithm', 'Crypt2.OaepHash', 'Csr.MgfHashAlg', 'Email.SigningHashAlg', 'Mime.OaepMgfHash', 'Rsa.OaepHash', 'XmlDSigGen.SignedInfoDigestMethod']) {
    assert.ok(named.includes(member), member);
  }
  for (const [name, { name: property }] of settings) {
    const object = new quorvan[name]();
    const before = object[property];
    assert.throws(() => (object[property] = 'sha256\0x'), {
      name: 'TypeError',
      message: `The property ${property} holds a NUL character at position 6, which it cannot hold; it keeps its value.`,
    });
    assert.equal(object[property], before, `${name}.${property}`);
  }
});
