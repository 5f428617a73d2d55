'use strict';

// `Cert`: loading, fields and exports, against Node, openssl and certtool.

const assert = require('node:assert/strict');
const { X509Certificate, createHash, createPublicKey, verify } = require('node:crypto');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, fails, run, runText, succeeds, tempFolder } = require('../../support');
const { awkwardNames, makeKeyPem, makeRoot, makeSelfSigned, subjectDer } = require('../../support/certificates');

const folder = tempFolder();
const root = makeRoot('/C=US/O=Example, Inc./CN=Root');
const leaf = root.issue('/C=DE/ST=Bayern/L=München/O=Org/OU=Unit/CN=Leaf/emailAddress=leaf@example.com/title=Boss', {
  key: 'rsa',
  serial: '8F12',
  san: 'DNS:a.example,IP:10.0.0.1,email:one@example.com,email:two@example.com,URI:https://a.example/?a&b',
  notBefore: new Date('1950-01-01T00:00:00Z'),
  notAfter: new Date('9999-12-31T23:59:59Z'),
  extensions: [
    'keyUsage = digitalSignature, keyEncipherment',
    'extendedKeyUsage = OCSPSigning, serverAuth, 1.3.6.1.5.5.7.3.21',
    'authorityInfoAccess = caIssuers;URI:http://ca.example/, OCSP;URI:http://ocsp.example/',
  ],
});

function loaded(bytes) {
  const cert = new quorvan.Cert();
  succeeds(cert, cert.LoadFromBinary(Buffer.from(bytes)));
  return cert;
}

const patched = (der, from, to) => Buffer.from(der.toString('latin1').replaceAll(from, to), 'latin1');
const pick = (object, expected) => Object.fromEntries(Object.keys(expected).map((name) => [name, object[name]]));

test('every property', () => {
  const expected = {
    CertVersion: 3,
    SerialNumber: '008F12',
    SerialDecimal: '36626',
    SubjectDN: 'C=DE, ST=Bayern, L=München, O=Org, OU=Unit, CN=Leaf, E=leaf@example.com, Title=Boss',
    IssuerDN: 'C=US, O="Example, Inc.", CN=Root',
    ...{ SubjectC: 'DE', SubjectS: 'Bayern', SubjectL: 'München', SubjectO: 'Org', SubjectOU: 'Unit' },
    ...{ SubjectCN: 'Leaf', SubjectE: 'leaf@example.com', IssuerCN: 'Root', IssuerO: 'Example, Inc.', IssuerL: '' },
    ValidFromStr: 'Sun, 01 Jan 1950 00:00:00 GMT',
    ValidToStr: 'Fri, 31 Dec 9999 23:59:59 GMT',
    ...{ Expired: false, IsRoot: false, SelfSigned: false, Revoked: false },
    IntendedKeyUsage: 0xa0,
    ExtendedKeyUsage: 'serverAuth,OCSPSigning',
    ...{ ForServerAuthentication: true, ForClientAuthentication: false, ForSecureEmail: true, ForCodeSigning: false },
    OcspUrl: 'http://ocsp.example/',
    Rfc822Name: 'one@example.com,two@example.com',
    AuthorityKeyId: root.cert().SubjectKeyId,
  };
  const cert = loaded(leaf.der);
  assert.deepEqual(pick(cert, expected), expected);
  assert.equal(Buffer.from(cert.AuthorityKeyId, 'base64').length, 20);
  assert.equal(cert.GetSubjectPart('2.5.4.12'), 'Boss');
  fails(cert, cert.GetSubjectPart('1.2.3'), 'Unrecognized certificate subject part');
  assert.match(cert.GetExtensionAsXml('2.5.29.37'), /<oid>1\.3\.6\.1\.5\.5\.7\.3\.21<\/oid>/);
  assert.equal(cert.GetValidToDt().GetAsTimestamp(false), '9999-12-31T23:59:59Z');
  assert.deepEqual(cert.SubjectAlternativeName.match(/(?<=>)[^<\s]+/g), [
    ...['a.example', 'one@example.com', 'two@example.com', 'https://a.example/?a&amp;b'],
  ]);

  const info = runText('certtool', ['--certificate-info', '--infile', leaf.path]);
  assert.ok(info.includes(`sha1:${cert.Sha1Thumbprint.toLowerCase()}`));
  assert.ok(info.includes(`pin-sha256:${cert.GetSpkiFingerprint('sha256', 'base64')}`));
  assert.equal(makeSelfSigned('/CN=Old', { version1: true }).cert().CertVersion, 0);
});

test('every root of the system agrees with Node, and is trusted', () => {
  const bundle = fs.readFileSync('/etc/ssl/certs/ca-certificates.crt', 'latin1');
  for (const pem of bundle.match(/-----BEGIN[^]+?END CERTIFICATE-----/g)) {
    const [cert, peer] = [loaded(pem), new X509Certificate(pem)];
    const { CN = '' } = peer.toLegacyObject().subject;
    assert.equal(cert.SubjectCN, [CN].flat()[0]);
    assert.equal(cert.Sha1Thumbprint, peer.fingerprint.replaceAll(':', ''));
    assert.equal(BigInt(cert.SerialDecimal), BigInt(`0x${peer.serialNumber}`));
    assert.equal(Date.parse(cert.ValidFromStr), Date.parse(peer.validFrom));
    assert.equal(Date.parse(cert.ValidToStr), Date.parse(peer.validTo));
    assert.ok(createPublicKey(cert.ExportPublicKey().GetPem(true)).equals(peer.publicKey), peer.subject);
    assert.ok(cert.VerifySignature(), cert.LastErrorText);
    assert.equal(cert.TrustedRoot, !cert.Expired, cert.LastErrorText);
  }
});

test('every form loads', () => {
  const bagArgs = ['crl2pkcs7', '-nocrl', '-certfile', leaf.path, '-certfile', root.path];
  const bags = [run('openssl', bagArgs), run('openssl', [...bagArgs, '-outform', 'DER'])];
  const base64 = leaf.der.toString('base64');
  const forms = [
    ...[leaf.der, `text before\n${leaf.pem}${root.pem}`, leaf.pem.replace(/-----END.*/, ''), base64, ...bags],
    ...[Buffer.from(leaf.pem).toString('base64'), Buffer.from(`\ufeff${base64}`, 'utf16le'), Buffer.from(base64, 'utf16le')],
  ];
  for (const form of forms) assert.deepEqual(loaded(form).ExportCertDer(), leaf.der);
  for (const bag of bags) assert.equal(loaded(bag).FindIssuer().SubjectCN, 'Root');

  const cert = new quorvan.Cert();
  const loads = { LoadPem: leaf.pem, LoadFromBase64: base64, SetFromEncoded: base64, LoadFromFile: leaf.path };
  for (const [method, argument] of Object.entries(loads)) {
    succeeds(cert, cert[method](argument));
    assert.equal(cert.SubjectCN, 'Leaf');
    fails(cert, cert[method]('nonsense'));
    assert.equal(cert.ExportCertPem(), null);
  }
});

test('what is no certificate does not load', () => {
  const cert = new quorvan.Cert();
  const request = run('openssl', ['req', '-new', '-key', leaf.keyPath, '-subj', '/CN=x', '-outform', 'DER']);
  const emptyBag = run('openssl', ['crl2pkcs7', '-nocrl']);
  const badDate = patched(leaf.der, '500101000000Z', '501301000000Z');
  for (const bytes of [Buffer.alloc(0), Buffer.from('3003020101', 'hex'), request, emptyBag, badDate, leaf.der.subarray(0, -1)]) {
    fails(cert, cert.LoadFromBinary(bytes));
  }
});

test('a certificate cannot pose as another', () => {
  const withNul = loaded(patched(makeSelfSigned('/CN=bank.example_.evil', { san: 'DNS:bank.example_.evil' }).der, '_.evil', '\0.evil'));
  assert.equal(withNul.SubjectCN, 'bank.example\\00.evil');
  assert.match(withNul.SubjectAlternativeName, /bank\.example\\00\.evil/);

  const smuggler = makeSelfSigned('/CN=Outer', { extensions: [`1.2.3.4 = DER:${Buffer.from(root.pem).toString('hex')}`] });
  assert.equal(loaded(smuggler.der).SubjectCN, 'Outer');
  assert.equal(makeRoot('/O=Same').issue('/CN=Same').cert().IsRoot, false);
});

test('a name value that is not text of its type fails its getter, the DN shows its bytes, and the XML keeps them', () => {
  const made = makeSelfSigned('/CN=aQQb/O=org');
  const cases = [
    // Bytes that no reading gives as text of the type: OpenSSL does not load the first.
    ['0c04 61515162', '0c04 61818162', 'UTF8String', true],
    ['0c04 61515162', '1304 61818162', 'PrintableString', false],
    ['0c04 61515162', '1604 61818162', 'IA5String', false],
    ['0c04 61515162', '1404 61818162', 'T61String', false],
    ['0c04 61515162', '1e04 d8000061', 'BMPString', true],
  ];
  for (const [from, to, type, opensslRefuses] of cases) {
    const der = Buffer.from(made.der.toString('hex').replaceAll(from.replace(' ', ''), to.replace(' ', '')), 'hex');
    const x509 = spawnSync('openssl', ['x509', '-inform', 'DER', '-noout', '-subject'], { input: der });
    assert.equal(x509.status !== 0, opensslRefuses, type);
    const cert = loaded(der);
    assert.equal(cert.SubjectCN, null, type);
    assert.match(cert.LastErrorText, new RegExp(`SubjectCN[\\s\\S]*not text of its string type[\\s\\S]*type: ${type}`));
    assert.equal(cert.GetSubjectPart('CN'), null);
    assert.equal(cert.SubjectO, 'org');
    // RFC 4514's form for a value that is not text: '#' and the hexadecimal of its DER.
    assert.equal(cert.SubjectDN, `CN=#${to.replace(' ', '')}, O=org`);
    // The XML form writes every such value alike: its tag and its bytes, which read back as they were.
    const xml = cert.ExportCertXml();
    const [tag, content] = [parseInt(to.slice(0, 2), 16), Buffer.from(to.slice(5), 'hex').toString('base64')];
    assert.ok(xml?.includes(`<universal tag="${tag}" constructed="0">${content}\r\n</universal>`), `${type} ${xml}`);
    const asn = new quorvan.Asn();
    succeeds(asn, asn.LoadAsnXml(xml));
    assert.deepEqual(asn.GetBinaryDer(), der, type);
  }
  // Text that a legacy type reads whole is kept: UTF-8 or code page 1252 in a PrintableString, as OpenSSL shows.
  const latin = loaded(Buffer.from(made.der.toString('hex').replaceAll('0c0461515162', '130461e9e962'), 'hex'));
  assert.equal(latin.SubjectCN, 'aééb');
  assert.equal(loaded(makeSelfSigned('/CN=café 日本').der).SubjectCN, 'café 日本');
});

test('names that openssl writes under each string mask read as openssl shows them, in every getter, finder and export', () => {
  const key = folder.write('mask/key.pem', makeKeyPem());
  const name = { CN: 'café Ærø', L: 'Zürich', O: 'Øresund' };
  // Each mask, and the string type that openssl chooses under it for these names.
  const masks = [['default', 'T61STRING'], ['nombstr', 'T61STRING'], ['utf8only', 'UTF8STRING'], ['pkix', 'BMPSTRING']];
  for (const [mask, type] of masks) {
    const config = folder.write(
      `mask/${mask}.cnf`,
      `[req]\nprompt = no\nutf8 = yes\nstring_mask = ${mask}\ndistinguished_name = name\n[name]\n${Object.entries(name).map(([k, v]) => `${k} = ${v}`).join('\n')}\n`,
    );
    const pem = runText('openssl', ['req', '-x509', '-new', '-key', key, '-config', config, '-days', '1']);
    const shown = runText('openssl', ['x509', '-noout', '-subject', '-issuer', '-nameopt', 'utf8,sep_comma_plus_space,show_type'], { input: pem });
    const expected = Object.entries(name).map(([k, v]) => `${k}=${type}:${v}`).join(', ');
    assert.equal(shown, `subject=${expected}\nissuer=${expected}\n`, mask);
    if (type === 'T61STRING') {
      // Latin-1 bytes: café is 63 61 66 E9.
      const der = run('openssl', ['x509', '-outform', 'DER'], { input: pem }).toString('latin1');
      assert.ok(der.includes(`\x14\x08café Ærø`), mask);
    }

    const cert = new quorvan.Cert();
    succeeds(cert, cert.SetFromEncoded(pem));
    const getters = {
      ...{ SubjectCN: name.CN, SubjectL: name.L, SubjectO: name.O, IssuerCN: name.CN, IssuerL: name.L, IssuerO: name.O },
      ...{ SubjectDN: 'CN=café Ærø, L=Zürich, O=Øresund', IssuerDN: 'CN=café Ærø, L=Zürich, O=Øresund' },
    };
    assert.deepEqual(pick(cert, getters), getters, mask);
    assert.deepEqual([cert.GetSubjectPart('CN'), cert.GetSubjectPart('2.5.4.7')], [name.CN, name.L], mask);

    const store = new quorvan.CertStore();
    succeeds(store, store.LoadPemStr(pem));
    const finds = [['FindCertBySubjectCN', 'café Ærø'], ['FindCertBySubjectO', 'Øresund'], ['FindCertBySubject', 'Zürich']];
    for (const [method, value] of finds) assert.equal(store[method](value)?.SubjectCN, name.CN, `${mask} ${method}`);

    // The XML form holds the same text, and reads back into the same DER.
    const xml = cert.ExportCertXml();
    const element = { T61STRING: 't61', UTF8STRING: 'utf8' }[type];
    if (element) assert.ok(xml.includes(`<${element}>café Ærø</${element}>`), `${mask} ${xml}`);
    const asn = new quorvan.Asn();
    succeeds(asn, asn.LoadAsnXml(xml));
    assert.deepEqual(asn.GetBinaryDer(), cert.ExportCertDer(), mask);
    assert.equal(asn.AsnToXml(), xml, mask);
  }
});

test('exports', () => {
  const cert = leaf.cert();
  assert.equal(cert.ExportCertPem(), leaf.pem.replaceAll('\n', '\r\n'));
  assert.equal(cert.GetEncoded(), cert.ExportCertPem().replace(/-----.*\r\n/g, ''));
  assert.deepEqual(Buffer.from(cert.X509PKIPathv1(), 'base64').subarray(4), leaf.der);
  assert.match(cert.ExportCertXml(), /<int>008F12<\/int>/);

  succeeds(cert, cert.ExportCertPemFile(folder.path('a.pem')));
  succeeds(cert, cert.PemFileToDerFile(folder.path('a.pem'), folder.path('a.der')));
  succeeds(cert, cert.SaveToFile(folder.path('b.der')));
  assert.deepEqual([folder.read('a.der'), folder.read('b.der')], [leaf.der, leaf.der]);
  fails(cert, cert.PemFileToDerFile(folder.path('a.der'), folder.path('c.der')));

  const ocsp = runText('openssl', ['ocsp', '-issuer', root.path, '-cert', leaf.path, '-req_text']);
  assert.ok(ocsp.includes(`Issuer Name Hash: ${cert.HashOf('issuerdn', 'sha1', 'hex')}`));
  const issuerKey = createPublicKey(root.keyPem).export({ type: 'spki', format: 'der' });
  assert.equal(cert.HashOf('IssuerPublicKey', 'sha256', 'base64'), createHash('sha256').update(issuerKey).digest('base64'));
  for (const name of ['sha-265', 'whirlpool']) {
    fails(cert, cert.HashOf('IssuerPublicKey', name, 'base64'), 'Unsupported hash algorithm.');
    fails(cert, cert.GetSpkiFingerprint(name, 'base64'), 'Unsupported hash algorithm.');
  }
});

test('private keys', () => {
  const [cert, key, rsa] = [leaf.cert(), new quorvan.PrivateKey(), new quorvan.Rsa()];
  assert.equal(cert.HasPrivateKey(), false);
  fails(cert, cert.ExportPrivateKey(), 'Failed to export private key.');
  fails(rsa, rsa.SetX509Cert(cert, true));

  key.LoadPem(makeKeyPem());
  fails(cert, cert.SetPrivateKey(key), 'This is not the private key for this certificate.');
  key.LoadPem(leaf.keyPem);
  succeeds(cert, cert.SetPrivateKey(key));
  assert.equal(cert.ExportPrivateKey().GetPkcs8Pem(), key.GetPkcs8Pem());
  assert.equal(cert.GetPrivateKeyPem(), key.GetPkcs1Pem());

  succeeds(rsa, rsa.SetX509Cert(cert, true));
  rsa.LittleEndian = false;
  assert.ok(verify('sha256', Buffer.from('text'), leaf.pem, rsa.SignBytes(Buffer.from('text'), 'sha256')));
  assert.throws(() => cert.SetPrivateKey(cert.ExportPublicKey()), TypeError);
});

test('an empty object, and smart cards', () => {
  const cert = new quorvan.Cert();
  const expected = { SubjectCN: '', Expired: false, CertVersion: 0, TrustedRoot: false, SignatureVerified: false };
  assert.deepEqual(pick(cert, expected), expected);
  assert.ok(cert.GetValidFromDt());
  assert.deepEqual([cert.CheckRevoked(), cert.LastMethodSuccess], [-1, false]);
  assert.deepEqual([cert.CheckSmartCardPin(), cert.ExportCertDer().length], [-1, 0]);
  fails(cert, cert.LoadFromSmartcard(''), 'Smart cards are not supported on this platform.');
});

// SubjectDN once wrote RFC 4514's escapes, which the readers of DN texts took for characters of the values;
// before that it showed only the first attribute of each RDN.
test('SubjectDN quotes what a value needs, and a DN text in that form or that of RFC 4514 gives the same DER', () => {
  const issuer = makeRoot('/C=US/O=Acme+OU=Unit/CN=x');
  assert.equal(loaded(issuer.der).SubjectDN, 'C=US, O=Acme + OU=Unit, CN=x');
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(makeKeyPem()));
  for (const { subject, dn } of awkwardNames) {
    const made = makeSelfSigned(subject);
    const cert = loaded(made.der);
    assert.deepEqual([cert.SubjectDN, cert.IssuerDN], [dn, dn], subject);
    // Logs name the certificate in the same form, on one line.
    const roots = new quorvan.TrustedRoots();
    succeeds(roots, roots.AddCert(cert));
    assert.ok(!roots.LastErrorText.includes('line\n'), roots.LastErrorText);
    const rfc4514 = runText('openssl', ['x509', '-noout', '-subject', '-nameopt', 'esc_2253,esc_ctrl,utf8,sep_comma_plus'], { input: made.pem })
      .replace(/^subject=|\n$/g, '');
    // The text parser makes the directory name of a request.
    for (const text of [dn, rfc4514, ` ${dn}\n`]) {
      const csr = new quorvan.Csr();
      succeeds(csr, csr.AddSan('directoryName', text));
      const request = new quorvan.BinData();
      succeeds(csr, csr.GenCsrBd(key, request));
      assert.ok(Buffer.from(request.GetBinary()).includes(subjectDer(made.der)), `${subject}: ${JSON.stringify(text)}`);
    }
  }
});
