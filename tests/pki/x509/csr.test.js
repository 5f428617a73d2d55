'use strict';

// `Csr` against openssl.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { createPublicKey, generateKeyPairSync } = require('node:crypto');
const { test } = require('node:test');
const { quorvan, fails, runText, succeeds, tempFolder } = require('../../support');
const { makeKeyPem } = require('../../support/certificates');

const folder = tempFolder();
const k256 = generateKeyPairSync('ec', { namedCurve: 'secp256k1' }).privateKey.export({ type: 'pkcs8', format: 'pem' });
const pems = { k256, ...Object.fromEntries(['rsa', 'rsa1024', 'ec', 'p521', 'ed25519'].map((kind) => [kind, makeKeyPem(kind)])) };

function key(kind) {
  const result = new quorvan.PrivateKey();
  succeeds(result, result.LoadPem(pems[kind]));
  return result;
}

/** What openssl makes of a request, which it must find well signed. */
function describe(pem) {
  const { stdout, stderr } = spawnSync('openssl', ['req', '-verify', '-text', '-noout', '-nameopt', 'utf8,show_type'], { input: pem });
  assert.match(`${stdout}${stderr}`, /verify OK/);
  return `${stdout}`;
}

const opensslRequest = (kind, ...args) => runText('openssl', ['req', '-new', '-key', folder.write(kind, pems[kind]), ...args]);

function load(pem) {
  const csr = new quorvan.Csr();
  succeeds(csr, csr.LoadCsrPem(pem));
  return csr;
}

test('openssl accepts every kind of signature', () => {
  const cases = [
    ['rsa', {}, /sha256WithRSAEncryption/],
    ['rsa', { HashAlgorithm: 'sha-1' }, /sha1WithRSAEncryption/],
    ['rsa', { HashAlgorithm: 'md5' }, /sha256WithRSAEncryption/],
    ['rsa', { PssPadding: true }, /Salt Length: 0xDE/],
    ['rsa', { PssPadding: true, HashAlgorithm: 'SHA512', MgfHashAlg: 'SHA384' }, /mgf1 with sha384\s+Salt Length: 0xBE/],
    ['rsa1024', { PssPadding: true }, /Salt Length: 0x5E/],
    ['ec', { HashAlgorithm: 'SHA1', PssPadding: true }, /ecdsa-with-SHA256/],
    ['p521', { HashAlgorithm: 'SHA512' }, /ecdsa-with-SHA512/],
    ['k256', {}, /secp256k1/],
  ];
  for (const [kind, properties, expected] of cases) {
    const csr = Object.assign(new quorvan.Csr(), { CommonName: 'Name', ...properties });
    const pem = succeeds(csr, csr.GenCsrPem(key(kind)));
    assert.match(describe(pem), expected);

    const [again, publicKey] = [load(pem), new quorvan.PublicKey()];
    succeeds(again, again.VerifyCsr());
    succeeds(again, again.GetPublicKey(publicKey));
    assert.ok(createPublicKey(publicKey.GetPem(true)).equals(createPublicKey(pems[kind])));
  }

  const csr = new quorvan.Csr();
  fails(csr, csr.GenCsrPem(key('ed25519')), 'Private key must be an RSA or ECC private key.');
  fails(csr, csr.GetPublicKey(new quorvan.PublicKey()));
  fails(csr, csr.VerifyCsr());
});

// "sha256foo" once signed with SHA-256 and "sha512/256" with SHA-512, by the letters that the names hold.
test('hash names match whole, and a name that is no hash fails the signature', () => {
  for (const [properties, name] of [
    [{ HashAlgorithm: 'sha256foo' }, 'sha256foo'],
    [{ HashAlgorithm: 'sha512/256' }, 'sha512/256'],
    [{ HashAlgorithm: 'rsa-sha384' }, 'rsa-sha384'],
    [{ HashAlgorithm: '' }, ''],
    [{ PssPadding: true, MgfHashAlg: 'sha1x' }, 'sha1x'],
  ]) {
    const csr = Object.assign(new quorvan.Csr(), { CommonName: 'Name', ...properties });
    fails(csr, csr.GenCsrPem(key('rsa')), 'Unsupported hash algorithm.');
    assert.ok(csr.LastErrorText.includes(`hashAlgorithm: ${name}`), csr.LastErrorText);
    assert.equal(csr.GenCsrBd(key('ec'), new quorvan.BinData()), name === 'sha1x', name);
  }
  for (const [name, expected] of [
    ['SHA-384', /sha384WithRSAEncryption/],
    ['sha 512', /sha512WithRSAEncryption/],
    ['Sha_1', /sha1WithRSAEncryption/],
  ]) {
    const csr = Object.assign(new quorvan.Csr(), { CommonName: 'Name', HashAlgorithm: name });
    assert.match(describe(succeeds(csr, csr.GenCsrPem(key('rsa')))), expected, name);
  }
});

test('the subject keeps its order and its string types', () => {
  const csr = Object.assign(new quorvan.Csr(), { Country: 'DE', State: 'gone', CommonName: 'old', EmailAddress: 'a@b.c' });
  Object.assign(csr, { State: ' ', CommonName: 'Größe' });
  succeeds(csr, csr.SetSubjectField('2.5.4.5', '42', 'printablestring'));
  fails(csr, csr.SetSubjectField('no oid', 'x', ''));
  // A value that its string type cannot hold fails, and the subject keeps what it had.
  fails(csr, csr.SetSubjectField('2.5.4.5', '4²', 'printablestring'), 'string type lacks');
  fails(csr, csr.SetSubjectField('2.5.4.5', 'Größe', 'IA5String'), 'string type lacks');
  assert.throws(() => { csr.Country = 'DÜ'; }, RangeError);
  assert.throws(() => { csr.EmailAddress = 'ä@b.c'; }, RangeError);
  assert.deepEqual([csr.Country, csr.EmailAddress, csr.GetSubjectField('2.5.4.5')], ['DE', 'a@b.c', '42']);
  assert.equal(csr.GetSubjectField('2.5.4.8'), null);

  const data = new quorvan.BinData();
  succeeds(csr, csr.GenCsrBd(key('ec'), data));
  const pem = runText('openssl', ['req', '-inform', 'DER'], { input: data.GetBinary() });
  const subject = 'C=PRINTABLESTRING:DE, CN=UTF8STRING:Größe, emailAddress=IA5STRING:a@b.c, serialNumber=PRINTABLESTRING:42';
  assert.ok(describe(pem).includes(subject), describe(pem));
});

test('a subject that openssl writes in T61String or UTF8String reads as openssl shows it', () => {
  const name = { CN: 'café Ærø', L: 'Zürich' };
  const masks = [['default', 'T61STRING'], ['nombstr', 'T61STRING'], ['utf8only', 'UTF8STRING']];
  for (const [mask, type] of masks) {
    const config = folder.write(
      `${mask}.cnf`,
      `[req]\nprompt = no\nutf8 = yes\nstring_mask = ${mask}\ndistinguished_name = name\n[name]\nCN = ${name.CN}\nL = ${name.L}\n`,
    );
    const pem = opensslRequest('ec', '-config', config);
    assert.ok(describe(pem).includes(`Subject: CN=${type}:${name.CN}, L=${type}:${name.L}`), mask);
    const csr = load(pem);
    assert.deepEqual(
      [csr.CommonName, csr.Locality, csr.GetSubjectField('2.5.4.3'), csr.GetSubjectField('2.5.4.7')],
      [name.CN, name.L, name.CN, name.L],
      mask,
    );
  }
});

test('alternative names are encoded properly, or fail', () => {
  const cases = [
    [' DNSName ', 'a.example', 'DNS:a.example'],
    ['unknown', 'b.example', 'DNS:b.example'],
    ['rfc822Name', 'a@example.com', 'email:a@example.com'],
    ['uniformResourceIndicator', 'https://a.example/', 'URI:https://a.example/'],
    ['IPAddress', '10.0.0.1', 'IP Address:10.0.0.1'],
    ['registeredID', '1.2.3.4', 'Registered ID:1.2.3.4'],
    ['directoryName', 'O=Org, CN=Name', 'DirName:/O=Org/CN=Name'],
    ['otherName', '1.3.6.1.4.1.311.20.2.3;UTF8:user@example.com', 'UPN:'],
    ['ipaddress', '10.0.0.256'],
    ['ipaddress', '::1'],
    ['registeredID', 'text'],
    ['directoryName', 'text'],
    ['otherName', 'text'],
    ['x400Address', 'text'],
  ];
  for (const [type, value, expected] of cases) {
    const csr = new quorvan.Csr();
    csr.AddSan(type, value);
    const pem = csr.GenCsrPem(key('ec'));
    assert.ok(expected ? describe(pem).includes(expected) : pem === null, `${type} ${value}`);
  }
});

test('a request of openssl is read, checked and signed anew with its attributes', () => {
  const config = folder.write(
    'request.cnf',
    `[req]\nprompt = no\ndistinguished_name = name\nattributes = attributes\nreq_extensions = extensions
     [name]\nCN = Theirs\n[attributes]\nchallengePassword = secret
     [extensions]\nkeyUsage = critical, digitalSignature\nsubjectAltName = DNS:a.example, IP:10.0.0.1`,
  );
  const pem = opensslRequest('rsa', '-config', config, '-sigopt', 'rsa_padding_mode:pss');
  const csr = load(pems.ec + pem);
  succeeds(csr, csr.VerifyCsr());
  assert.deepEqual([csr.CommonName, csr.GetSubjectField('2.5.29.17')], ['Theirs', 'a.example,10.0.0.1']);
  fails(csr, csr.LoadCsrPem(pems.ec));

  csr.CommonName = 'Ours';
  fails(csr, csr.VerifyCsr());
  csr.AddSan('dnsName', 'new.example');
  const text = describe(csr.GenCsrPem(key('ec')));
  for (const kept of [/challengePassword\s*:secret/, /Key Usage: critical/, /DNS:new.example\n/]) assert.match(text, kept);

  const der = Buffer.from(pem.replace(/-----.*/g, ''), 'base64').toString('latin1');
  const body = Buffer.from(der.replace('Theirs', 'Forged'), 'latin1').toString('base64');
  const forged = load(`-----BEGIN CERTIFICATE REQUEST-----\n${body}\n-----END CERTIFICATE REQUEST-----\n`);
  fails(forged, forged.VerifyCsr(), 'RSA signature');
});
