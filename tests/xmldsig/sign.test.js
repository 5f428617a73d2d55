'use strict';

// Signatures made here, checked by xmlsec1; RSA-PSS and ECKeyValue, which it lacks, by node:crypto.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');
const { quorvan, fails, run, succeeds } = require('../support');
const { awkwardNames } = require('../support/certificates');
const { N1, makeKeys, signer: newSigner, xmlsecVerifies } = require('./support');

const keys = makeKeys();

const document = '<?xml version="1.0"?>\n<!-- kept -->\n<doc xmlns="urn:d" xmlns:x="urn:x" xmlns:y="urn:y">\n' +
  '  <x:item Id="i1" b="2" a="1">text &amp; more<!-- inside --><y:e/></x:item>\n  <place/>\n</doc>\n';

const signer = (kind, options) => newSigner(keys, kind, options);

const table = [
  { kind: 'rsa', hash: 'sha256', canon: 'EXCL_C14N', location: 'doc', refs: [['', 'sha256', 'C14N']] },
  { kind: 'rsa', hash: 'sha1', canon: 'C14N', location: 'doc|place', mod: 0, refs: [['i1', 'sha512', 'EXCL_C14N', 'y']] },
  { kind: 'rsa', hash: 'sha512', canon: 'C14N_11', location: 'doc|x:item', mod: 1, refs: [['i1', 'sha1', 'C14N_WithComments'], ['', 'sha384', 'EXCL_C14N']] },
  { kind: 'ec', hash: 'sha256', canon: 'EXCL_C14N_WithComments', location: 'doc|place', mod: 2, refs: [['', 'sha256', 'EXCL_C14N'], ['obj', 'sha256', 'C14N', '', 'object']] },
  { kind: 'ec', hash: 'sha384', canon: 'C14N', location: 'doc', keyInfo: 'X509Data', x509: 'IssuerSerial+Certificate', refs: [['i1', 'sha256', 'C14N']] },
  { kind: 'dsa', hash: 'sha1', canon: 'EXCL_C14N', location: 'doc', keyInfo: 'KeyValue', refs: [['', 'sha1', 'C14N']] },
  { kind: 'dsa', hash: 'sha256', canon: 'C14N', location: 'doc', keyInfo: 'X509Data', refs: [['obj', 'sha256', 'EXCL_C14N', '', 'object']] },
  { kind: 'hmac', hash: 'sha256', canon: 'EXCL_C14N', location: 'doc', refs: [['', 'sha256', 'EXCL_C14N'], ['data.txt', 'sha256', '', '', 'external']] },
  { kind: 'rsa', hash: 'sha256', canon: 'EXCL_C14N', location: '', refs: [['obj', 'sha256', 'EXCL_C14N', '', 'object']] },
  { kind: 'ec', hash: 'sha256', canon: 'C14N', location: 'doc', refs: [['ext.xml', 'sha256', 'C14N', '', 'externalXml']] },
];

const externalXml = '<?xml version="1.0"?>\n<a  b="1" xmlns:u="urn:u"><!--c--><e/></a>\n';

test('xmlsec1 verifies what we sign', () => {
  keys.write('data.txt', 'external data\n');
  keys.write('ext.xml', externalXml);
  for (const row of table) {
    const gen = signer(row.kind);
    gen.SignedInfoDigestMethod = row.hash;
    gen.SignedInfoCanonAlg = row.canon;
    gen.SigLocation = row.location;
    gen.SigLocationMod = row.mod ?? 0;
    if (row.keyInfo) gen.KeyInfoType = row.keyInfo;
    if (row.x509) gen.X509Type = row.x509;
    for (const [id, digest, canon, prefixes = '', kind = 'same'] of row.refs) {
      if (kind === 'object') {
        succeeds(gen, gen.AddObject(id, '<?xml version="1.0"?><o:data xmlns:o="urn:o">in the object</o:data>', '', ''));
        succeeds(gen, gen.AddObjectRef(id, digest, canon, prefixes, ''));
      } else if (kind === 'externalXml') {
        const builder = new quorvan.StringBuilder();
        builder.Append(externalXml);
        succeeds(gen, gen.AddExternalXmlRef(id, builder, digest, canon, ''));
      } else if (kind === 'external') {
        succeeds(gen, gen.AddExternalFileRef(id, keys.path(id), digest, ''));
      } else {
        succeeds(gen, gen.AddSameDocRef(id, digest, canon, prefixes, ''));
      }
    }
    const signed = gen.CreateXmlDSig(row.location ? document : '');
    assert.ok(signed, `${JSON.stringify(row)}\n${gen.LastErrorText}`);
    if (row.location) {
      // The document around the signature is untouched, an empty element aside.
      const cut = signed.replace(/<ds:Signature[\s\S]*<\/ds:Signature>/, '').replace('<place></place>', '<place/>');
      assert.equal(cut, document);
    }
    assert.equal(xmlsecVerifies(keys, signed, row.kind), true, JSON.stringify(row));

    const dsig = new quorvan.XmlDSig();
    succeeds(dsig, dsig.LoadSignature(signed));
    if (row.kind === 'hmac') succeeds(dsig, dsig.SetHmacKey('a shared secret', 'ascii'));
    dsig.ExternalRefDirs = keys.path();
    assert.ok(dsig.VerifySignature(true), dsig.LastErrorText);
  }
});

test('RSA-PSS and ECKeyValue, checked by node:crypto', () => {
  // Each name of the signature schemes, in other cases and with blanks around; for an EC key it has no say.
  for (const [kind, alg] of [['rsa', 'RSASSA-PSS'], ['ec', ''], ['rsa', ' pss '], ['rsa', 'PKCS1-v1_5'], ['rsa', 'RSASSA-PKCS1-V1_5'], ['rsa', '']]) {
    const gen = signer(kind, { withCert: false });
    gen.SigningAlg = alg;
    gen.SigLocation = 'doc';
    succeeds(gen, gen.AddSameDocRef('i1', 'sha256', 'EXCL_C14N', '', ''));
    const signed = gen.CreateXmlDSig(document);
    assert.ok(signed, gen.LastErrorText);
    const builder = new quorvan.StringBuilder();
    builder.Append(document);
    const signedInfo = gen.ConstructSignedInfo(builder);
    // Signing is randomised for both, but SignedInfo is not: what it gives is what was signed.
    assert.match(signedInfo, /^<ds:SignedInfo xmlns:ds="http:\/\/www.w3.org\/2000\/09\/xmldsig#">/);
    const value = Buffer.from(signed.match(/<ds:SignatureValue>([^<]+)/)[1], 'base64');
    let publicKey;
    if (kind === 'rsa' && !/pss/i.test(alg)) {
      assert.match(signed, /<ds:SignatureMethod Algorithm="http:\/\/www.w3.org\/2001\/04\/xmldsig-more#rsa-sha256"/, alg);
      publicKey = crypto.createPublicKey(require('node:fs').readFileSync(keys.path('rsa.pem')));
      assert.ok(crypto.verify('sha256', Buffer.from(signedInfo), { key: publicKey, padding: crypto.constants.RSA_PKCS1_PADDING }, value), alg);
    } else if (kind === 'rsa') {
      assert.ok(signed.includes('xmldsig-more#sha256-rsa-MGF1'));
      publicKey = crypto.createPublicKey(require('node:fs').readFileSync(keys.path('rsa.pem')));
      assert.ok(crypto.verify('sha256', Buffer.from(signedInfo), {
        key: publicKey, padding: crypto.constants.RSA_PKCS1_PSS_PADDING, saltLength: crypto.constants.RSA_PSS_SALTLEN_AUTO,
      }, value));
    } else {
      // The key in its own namespace, read back to a point.
      assert.match(signed, /<ECKeyValue xmlns="http:\/\/www.w3.org\/2009\/xmldsig11#">/);
      const point = Buffer.from(signed.match(/<PublicKey>([^<]+)/)[1], 'base64');
      publicKey = crypto.createPublicKey({ key: { kty: 'EC', crv: 'P-256', x: point.subarray(1, 33).toString('base64url'),
        y: point.subarray(33).toString('base64url') }, format: 'jwk' });
      assert.ok(crypto.verify('sha256', Buffer.from(signedInfo), { key: publicKey, dsaEncoding: 'ieee-p1363' }, value));
    }
    const dsig = new quorvan.XmlDSig();
    succeeds(dsig, dsig.LoadSignature(signed));
    succeeds(dsig, dsig.VerifySignature(true));
  }
});

test('signing fails where it cannot be sound', () => {
  const gen = signer('rsa');
  gen.SigLocation = 'doc';
  succeeds(gen, gen.AddSameDocRef('i1', 'sha256', 'C14N', '', ''));
  const cases = [
    [document.replace('</doc>', '<x:item Id="i1"/></doc>'), 'Two elements carry'],
    [document.replace('Id="i1"', 'Id="i2"'), 'Did not find same-document Reference Id'],
    // An attribute declared of type ID under another name carries no id, here as for the verifier.
    ['<!DOCTYPE doc [<!ATTLIST e myid ID #IMPLIED>]><doc><e myid="i1"/></doc>', 'Did not find same-document Reference Id'],
    [document.replace('</doc>', ''), 'ends inside'],
    ['doc.xml', 'not XML'],
    [document.replace('<place/>', '<place a="1" a="2"/>'), 'repeated'],
  ];
  for (const [xml, reason] of cases) fails(gen, gen.CreateXmlDSig(xml), reason);
  gen.SigLocation = 'nowhere';
  fails(gen, gen.CreateXmlDSig(document), 'location of where to insert');
  gen.SigLocation = 'doc';
  for (const name of ['sha3-256', 'sha-265', 'whirlpool']) {
    gen.SignedInfoDigestMethod = name;
    fails(gen, gen.CreateXmlDSig(document), 'no identifier');
  }
  gen.SignedInfoDigestMethod = 'sha256';
  const misspelt = signer('rsa');
  misspelt.SigLocation = 'doc';
  succeeds(misspelt, misspelt.AddSameDocRef('i1', 'sha-265', 'C14N', '', ''));
  fails(misspelt, misspelt.CreateXmlDSig(document), 'no identifier');
});

// An empty SignedInfoDigestMethod once signed RSA-SHA1 while an empty reference digest was SHA-256.
test('an empty hash name is SHA-256 and any name that is not known fails; nothing falls back to SHA-1', () => {
  const gen = signer('rsa');
  Object.assign(gen, { SigLocation: 'doc', SignedInfoDigestMethod: '' });
  succeeds(gen, gen.AddSameDocRef('i1', '', 'C14N', '', ''));
  const signed = succeeds(gen, gen.CreateXmlDSig(document));
  assert.match(signed, /SignatureMethod Algorithm="http:\/\/www.w3.org\/2001\/04\/xmldsig-more#rsa-sha256"/);
  assert.match(signed, /DigestMethod Algorithm="http:\/\/www.w3.org\/2001\/04\/xmlenc#sha256"/);
  assert.equal(xmlsecVerifies(keys, signed, 'rsa'), true);

  // A NUL is refused where it is set, and the setting keeps its name.
  assert.throws(() => (signer('rsa').SignedInfoDigestMethod = 'sha256\0x'), TypeError);
  for (const name of ['rsa-sha256', 'sha256foo', 'sha512/256']) {
    const named = signer('rsa');
    Object.assign(named, { SigLocation: 'doc', SignedInfoDigestMethod: name });
    succeeds(named, named.AddSameDocRef('i1', 'sha256', 'C14N', '', ''));
    fails(named, named.CreateXmlDSig(document), 'no identifier');
    const builder = new quorvan.StringBuilder();
    builder.Append(document);
    fails(named, named.ConstructSignedInfo(builder), 'no identifier');
    const reference = signer('rsa');
    reference.SigLocation = 'doc';
    succeeds(reference, reference.AddSameDocRef('i1', name, 'C14N', '', ''));
    fails(reference, reference.CreateXmlDSig(document), 'no identifier');
  }

  for (const algorithm of ['', 'urn:unknown#sha-265']) {
    const properties = '<xades:QualifyingProperties xmlns:xades="http://uri.etsi.org/01903/v1.3.2#"><xades:SignedProperties Id="sp">' +
      '<xades:SignedSignatureProperties><xades:SigningCertificate><xades:Cert><xades:CertDigest>' +
      `<ds:DigestMethod Algorithm="${algorithm}"/><ds:DigestValue/></xades:CertDigest></xades:Cert></xades:SigningCertificate>` +
      '</xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties>';
    const xades = signer('rsa');
    Object.assign(xades, { SigLocation: 'doc', KeyInfoType: 'X509Data' });
    succeeds(xades, xades.AddObject('', properties, '', ''));
    succeeds(xades, xades.AddObjectRef('sp', 'sha256', 'EXCL_C14N', '', ''));
    fails(xades, xades.CreateXmlDSig(document), 'names no digest that is known');
  }
});

test('existing signatures stay out of a new signature\'s digest', () => {
  const first = signer('rsa');
  first.SigLocation = 'doc';
  succeeds(first, first.AddSameDocRef('', 'sha256', 'C14N', '', ''));
  const once = first.CreateXmlDSig(document);
  const second = signer('ec');
  second.SigLocation = 'doc';
  succeeds(second, second.AddSameDocRef('', 'sha256', 'C14N', '', ''));
  const twice = second.CreateXmlDSig(once);
  assert.ok(twice.includes('not(ancestor-or-self::ds:Signature)'));
  const dsig = new quorvan.XmlDSig();
  succeeds(dsig, dsig.LoadSignature(twice));
  assert.equal(dsig.NumSignatures, 2);
  dsig.Selector = 1;
  succeeds(dsig, dsig.VerifySignature(true));
  assert.equal(xmlsecVerifies(keys, twice.replace(/<ds:Signature[\s\S]*?<\/ds:Signature>/, ''), 'ec'), true);

  // In a SOAP message with a SAML assertion the assertion's signature is part of what the new one signs.
  const soap = '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>' +
    `<saml:Assertion xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion">${once.match(/<ds:Signature[\s\S]*<\/ds:Signature>/)[0]}` +
    '</saml:Assertion></soap:Body></soap:Envelope>';
  const outer = signer('ec');
  outer.SigLocation = 'soap:Envelope';
  succeeds(outer, outer.AddSameDocRef('', 'sha256', 'C14N', '', ''));
  const wrapped = outer.CreateXmlDSig(soap);
  assert.ok(!wrapped.includes('not(ancestor-or-self'));
  for (const [text, ok] of [[wrapped, true], [wrapped.replace('<ds:SignatureValue>', '<ds:SignatureValue>AAAA'), false]]) {
    const check = new quorvan.XmlDSig();
    succeeds(check, check.LoadSignature(text));
    check.Selector = 0;
    assert.equal(check.VerifySignature(true), ok);
  }
});

test('certificates named in KeyInfo are found in a vault', () => {
  // Names of several RDNs, whose written order is the reverse of the certificate's.
  require('node:child_process').execFileSync('openssl', ['req', '-x509', '-new', '-key', 'rsa.pem', '-subj',
    '/C=XX/O=Org, Ltd./CN=vaulted', '-days', '2', '-out', 'vaulted.crt'], { cwd: keys.path() });
  const cert = new quorvan.Cert();
  succeeds(cert, cert.LoadFromFile(keys.path('vaulted.crt')));
  keys.write('rsa-vaulted.crt', keys.read('vaulted.crt'));
  for (const x509 of ['IssuerSerial', 'SubjectName', 'SKI']) {
    const gen = signer('rsa', { withCert: false });
    succeeds(gen, gen.SetX509Cert(cert, false));
    gen.SigLocation = 'doc';
    gen.KeyInfoType = 'X509Data';
    gen.X509Type = x509;
    succeeds(gen, gen.AddSameDocRef('', 'sha256', 'EXCL_C14N', '', ''));
    const signed = gen.CreateXmlDSig(document);
    assert.ok(!signed.includes('X509Certificate'), x509);
    assert.equal(xmlsecVerifies(keys, signed, 'rsa-vaulted'), true, x509);

    const dsig = new quorvan.XmlDSig();
    succeeds(dsig, dsig.LoadSignature(signed));
    fails(dsig, dsig.VerifySignature(true), 'No public key available');
    const vault = new quorvan.XmlCertVault();
    succeeds(vault, vault.AddCert(cert));
    succeeds(dsig, dsig.UseCertVault(vault));
    succeeds(dsig, dsig.VerifySignature(true));
    const certs = new quorvan.StringArray();
    succeeds(dsig, dsig.GetCerts(certs));
    assert.equal(certs.Count, 1);
  }
});

// The names in KeyInfo once left out all but the first attribute of an RDN, so that no vault found the
// certificate, and a '+' of a value was not escaped; then the reader trimmed the escaped blank at the end of
// "CN=trail\ " and found no name.
test('KeyInfo names every attribute of every RDN, escaped, and a vault or xmlsec1 finds the certificate by it', () => {
  const openssl = (...args) => String(require('node:child_process').execFileSync('openssl', args, { cwd: keys.path() }));
  const text = (xml) => xml.replaceAll('&lt;', '<').replaceAll('&gt;', '>').replaceAll('&amp;', '&');
  const decoy = new quorvan.Cert();
  succeeds(decoy, decoy.LoadFromFile(keys.path('rsa.crt')));
  awkwardNames.forEach(({ subject, xmlsecFinds }, i) => {
    const file = `awkward-${i}`;
    openssl('req', '-x509', '-new', '-key', 'rsa.pem', '-utf8', '-multivalue-rdn', '-subj', subject, '-days', '2', '-out', `${file}.crt`);
    const inCertOrder = openssl('x509', '-in', `${file}.crt`, '-noout', '-subject', '-nameopt', 'esc_2253,esc_ctrl,utf8,sep_comma_plus,sname')
      .replace(/^subject=|\n$/g, '');
    const cert = new quorvan.Cert();
    succeeds(cert, cert.LoadFromFile(keys.path(`${file}.crt`)));
    const vault = new quorvan.XmlCertVault();
    succeeds(vault, vault.AddCert(decoy));
    succeeds(vault, vault.AddCert(cert));
    const verifiesThroughVault = (signed, why) => {
      const dsig = new quorvan.XmlDSig();
      succeeds(dsig, dsig.LoadSignature(signed));
      succeeds(dsig, dsig.UseCertVault(vault));
      assert.equal(dsig.VerifySignature(true), true, `${subject} ${why}\n${dsig.LastErrorText}`);
    };
    for (const [x509, Behaviors] of [['SubjectName', ''], ['IssuerSerial', ''], ['SubjectName+IssuerSerial', 'DnReverseOrder']]) {
      const gen = signer('rsa', { withCert: false });
      succeeds(gen, gen.SetX509Cert(cert, false));
      Object.assign(gen, { SigLocation: 'doc', KeyInfoType: 'X509Data', X509Type: x509, Behaviors });
      succeeds(gen, gen.AddSameDocRef('', 'sha256', 'EXCL_C14N', '', ''));
      const signed = succeeds(gen, gen.CreateXmlDSig(document));
      const names = [...signed.matchAll(/<ds:X509(?:Subject|Issuer)Name>([^<]*)</g)].map(([, name]) => text(name).replace(/(?<!\\), /g, ','));
      assert.equal(names.length, x509.split('+').length);
      if (Behaviors) assert.deepEqual(names, [inCertOrder, inCertOrder]);
      verifiesThroughVault(signed, x509);

      // KeyInfo lies outside what is signed: the names as SubjectDN and openssl write them find the certificate too.
      for (const name of [cert.SubjectDN, inCertOrder]) {
        const escaped = name.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
        verifiesThroughVault(signed.replace(/(<ds:X509(?:Subject|Issuer)Name>)[^<]*/g, (_, tag) => tag + escaped), `${x509} as ${name}`);
      }
      if (!xmlsecFinds) continue;
      keys.write('named.xml', signed);
      run('xmlsec1', ['--verify', '--trusted-pem', `${file}.crt`, '--untrusted-pem', `${file}.crt`,
        '--enabled-reference-uris', 'empty,same-doc', 'named.xml'], { cwd: keys.path() });
    }
  });
});

test('XAdES signed properties are filled in', () => {
  const xades = 'http://uri.etsi.org/01903/v1.3.2#';
  const certDigest = '<xades:CertDigest><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/>' +
    '<ds:DigestValue/></xades:CertDigest>';
  const properties = `<xades:QualifyingProperties xmlns:xades="${xades}" Target="#sig"><xades:SignedProperties Id="sp">` +
    '<xades:SignedSignatureProperties><xades:SigningTime/>' +
    `<xades:SigningCertificate><xades:Cert>${certDigest}<xades:IssuerSerial><ds:X509IssuerName/>` +
    '<ds:X509SerialNumber/></xades:IssuerSerial></xades:Cert></xades:SigningCertificate>' +
    `<xades:SigningCertificateV2><xades:Cert>${certDigest}<xades:IssuerSerialV2/></xades:Cert></xades:SigningCertificateV2>` +
    '</xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties>';
  const gen = signer('rsa');
  gen.SigLocation = 'doc';
  gen.SigId = 'sig';
  gen.KeyInfoType = 'X509Data';
  succeeds(gen, gen.AddSameDocRef('', 'sha256', 'EXCL_C14N', '', ''));
  succeeds(gen, gen.AddObject('', properties, '', ''));
  succeeds(gen, gen.AddObjectRef('sp', 'sha256', 'EXCL_C14N', '', `${xades.replace('v1.3.2#', '')}#SignedProperties`));
  const signed = gen.CreateXmlDSig(document);
  assert.ok(signed, gen.LastErrorText);

  const pem = require('node:fs').readFileSync(keys.path('rsa.crt'));
  const x509 = new crypto.X509Certificate(pem);
  const der = x509.raw;
  const digest = crypto.createHash('sha256').update(der).digest('base64');
  assert.equal(signed.match(/<ds:DigestValue>([^<]+)<\/ds:DigestValue><\/xades:CertDigest>/)[1], digest);
  assert.equal(signed.match(/<ds:X509SerialNumber>([^<]+)/)[1], BigInt(`0x${x509.serialNumber}`).toString());
  assert.equal(signed.match(/<ds:X509IssuerName>([^<]+)/)[1], 'CN=rsa');
  assert.equal(Buffer.from(signed.match(/<xades:IssuerSerialV2>([^<]+)/)[1], 'base64')[0], 0x30);
  const time = Date.parse(signed.match(/<xades:SigningTime>([^<]+)/)[1]);
  assert.ok(Math.abs(time - Date.now()) < 86_400_000);

  assert.equal(xmlsecVerifies(keys, signed, 'rsa', { idNodes: [`${xades}:SignedProperties`] }), true);
  const dsig = new quorvan.XmlDSig();
  succeeds(dsig, dsig.LoadSignature(signed));
  succeeds(dsig, dsig.VerifySignature(true));
});

test('transforms that leave out every signature', () => {
  for (const behavior of ['TransformSignatureXPath', 'TransformSubtractSignature']) {
    const gen = signer('rsa');
    gen.SigLocation = 'doc';
    gen.Behaviors = behavior;
    succeeds(gen, gen.AddSameDocRef('', 'sha256', 'EXCL_C14N', '', ''));
    const signed = gen.CreateXmlDSig(document);
    assert.ok(signed, gen.LastErrorText);
    assert.ok(!signed.includes('enveloped-signature'), behavior);
    assert.ok(signed.includes(behavior.endsWith('XPath') ? 'REC-xpath-19991116' : 'xmldsig-filter2'), behavior);
    assert.equal(xmlsecVerifies(keys, signed, 'rsa'), true, behavior);
    const dsig = new quorvan.XmlDSig();
    succeeds(dsig, dsig.LoadSignature(signed));
    succeeds(dsig, dsig.VerifySignature(true));
  }
});

test('attributes sorted by qualified name, and the verifier\'s retry', () => {
  const xml = '<doc xmlns:a="urn:a"><e Id="e1" z="1" a:b="2"/></doc>';
  const gen = signer('rsa');
  gen.SigLocation = 'doc';
  gen.Behaviors = 'AttributeSortingBug';
  succeeds(gen, gen.AddSameDocRef('e1', 'sha256', 'C14N', '', ''));
  const signed = gen.CreateXmlDSig(xml);
  assert.notEqual(xmlsecVerifies(keys, signed, 'rsa'), true);
  const dsig = new quorvan.XmlDSig();
  succeeds(dsig, dsig.LoadSignature(signed));
  succeeds(dsig, dsig.VerifySignature(true));
  assert.ok(dsig.LastErrorText.includes('having the attribute sorting bug'));
});

test('an element named Signature in another namespace is business data', () => {
  const xml = '<doc xmlns:p="urn:biz"><p:Signature>approved by A</p:Signature></doc>';
  const gen = signer('rsa');
  gen.SigLocation = 'doc';
  succeeds(gen, gen.AddSameDocRef('', 'sha256', 'C14N', '', ''));
  const signed = gen.CreateXmlDSig(xml);
  assert.ok(!signed.includes('ancestor-or-self'));
  assert.equal(xmlsecVerifies(keys, signed, 'rsa'), true);
  const dsig = new quorvan.XmlDSig();
  succeeds(dsig, dsig.LoadSignature(signed.replace('approved by A', 'approved by B')));
  assert.equal(dsig.NumSignatures, 1);
  fails(dsig, dsig.VerifySignature(true), 'calculatedDigest');
});

test('markup that an entity stands for is signed as its elements, as xmlsec1 checks the expanded text', () => {
  const doc = '<!DOCTYPE doc [<!ENTITY part "<e a=\'1\'>in the entity &amp; more<f/></e>">]>\n' +
    '<doc><item Id="i1">&part;</item><place/></doc>\n';
  const gen = signer('rsa');
  gen.SigLocation = 'doc|place';
  succeeds(gen, gen.AddSameDocRef('', 'sha256', 'C14N', '', ''));
  succeeds(gen, gen.AddSameDocRef('i1', 'sha256', 'EXCL_C14N', '', ''));
  const signed = gen.CreateXmlDSig(doc);
  assert.ok(signed, gen.LastErrorText);
  assert.ok(signed.includes('<item Id="i1">&part;</item>'), signed);
  // xmllint writes the text with the entity replaced by its markup, which xmlsec1 reads.
  const expanded = run('xmllint', ['--noent', '-'], { input: signed }).toString();
  assert.equal(xmlsecVerifies(keys, expanded, 'rsa'), true);
  const dsig = new quorvan.XmlDSig();
  succeeds(dsig, dsig.LoadSignature(signed));
  succeeds(dsig, dsig.VerifySignature(true));
  // What the verifier would refuse is not signed.
  for (const [subset, reason] of [['<!ENTITY x SYSTEM "x.xml">', 'entity whose text is not known'], ['<!ENTITY % p SYSTEM "p.xml">%p;', 'external parameter entity']]) {
    const refused = signer('rsa');
    refused.SigLocation = 'doc|place';
    succeeds(refused, refused.AddSameDocRef('i1', 'sha256', 'EXCL_C14N', '', ''));
    fails(refused, refused.CreateXmlDSig(doc.replace('<!DOCTYPE doc [', `<!DOCTYPE doc [${subset}`).replace('<place/>', '&x;<place/>')), reason);
  }
});

// An element that an entity brings was counted against a second carrier but could not be signed by its id.
test('an element is signed by its id wherever it stands, one that an entity brings included, as xmlsec1 checks', () => {
  const entity = '<!ENTITY e "<o Id=\'o1\'>v</o>">';
  const rows = [
    ['in place', '<doc><o Id="o1">v</o></doc>'],
    ['in place, with a subset', '<!DOCTYPE doc [<!ENTITY x "y">]><doc><o Id="o1">v</o></doc>'],
    ['brought by an entity', `<!DOCTYPE doc [${entity}]><doc>&e;</doc>`],
    ['brought by an entity, Id declared ID', `<!DOCTYPE doc [<!ATTLIST o Id ID #IMPLIED>${entity}]><doc>&e;</doc>`],
    ['brought by a nested entity', '<!DOCTYPE doc [<!ENTITY i "<o Id=\'o1\'>v</o>"><!ENTITY e "<p>&i;</p>">]><doc>&e;</doc>'],
  ];
  for (const [name, doc] of rows) {
    const gen = signer('rsa');
    gen.SigLocation = 'doc';
    succeeds(gen, gen.AddSameDocRef('o1', 'sha256', 'EXCL_C14N', '', ''));
    const signed = gen.CreateXmlDSig(doc);
    assert.ok(signed, `${name}: ${gen.LastErrorText}`);
    const dsig = new quorvan.XmlDSig();
    succeeds(dsig, dsig.LoadSignature(signed));
    succeeds(dsig, dsig.VerifySignature(true));
    const expanded = run('xmllint', ['--noent', '-'], { input: signed }).toString();
    assert.equal(xmlsecVerifies(keys, expanded, 'rsa', { idNodes: ['o'] }), true, name);
  }
  // A second carrier, one of them brought by an entity, is refused still; so is an id that nothing carries.
  const gen = signer('rsa');
  gen.SigLocation = 'doc';
  succeeds(gen, gen.AddSameDocRef('o1', 'sha256', 'EXCL_C14N', '', ''));
  fails(gen, gen.CreateXmlDSig(`<!DOCTYPE doc [${entity}]><doc>&e;<o Id="o1">v</o></doc>`), 'Two elements carry');
  fails(gen, gen.CreateXmlDSig(`<!DOCTYPE doc [${entity}]><doc><o Id="o2">v</o></doc>`),
    'Did not find same-document Reference Id');
});

// A parameter entity declared and used was refused as not well-formed, though xmllint reads it. The default
// it declares is signed as canonical XML has it, which xmlsec1 sees once xmllint writes the defaults out.
test('a document whose subset uses a parameter entity is signed with the default that it declares', () => {
  const doc = '<!DOCTYPE Note [<!ENTITY % d "<!ATTLIST Note a CDATA \'x\'>"> %d;]><Note><to>Bob</to></Note>';
  run('xmllint', ['--noout', '-'], { input: doc });
  const gen = signer('rsa');
  gen.SigLocation = 'Note';
  succeeds(gen, gen.AddSameDocRef('', 'sha256', 'C14N', '', ''));
  const signed = succeeds(gen, gen.CreateXmlDSig(doc));
  const dsig = new quorvan.XmlDSig();
  succeeds(dsig, dsig.LoadSignature(signed));
  succeeds(dsig, dsig.VerifySignature(true));
  const withDefaults = run('xmllint', ['--dtdattr', '-'], { input: signed }).toString();
  assert.ok(withDefaults.includes('<Note a="x">'), withDefaults);
  assert.equal(xmlsecVerifies(keys, withDefaults, 'rsa'), true);
  assert.equal(succeeds(dsig, dsig.CanonicalizeXml(doc, 'C14N', false)), '<Note a="x"><to>Bob</to></Note>');
});

test('signing keywords of Behaviors, checked by xmlsec1', () => {
  const ubl = '<Invoice xmlns="urn:inv" xmlns:ext="urn:ext" xmlns:sig="urn:oasis:names:specification:ubl:schema:xsd:CommonSignatureComponents-2">' +
    '<ext:UBLExtensions><ext:UBLExtension><ext:ExtensionContent><sig:UBLDocumentSignatures><!-- sig:UBLDocumentSignatures -->' +
    '<sig:SignatureInformation/></sig:UBLDocumentSignatures></ext:ExtensionContent></ext:UBLExtension></ext:UBLExtensions>' +
    '<Total>10</Total></Invoice>';
  const soap = '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Header>' +
    '<h:Via xmlns:h="urn:h" SOAP-ENV:actor="urn:oasis:names:tc:ebxml-msg:actor:nextMSH">hop</h:Via>' +
    '<h:Keep xmlns:h="urn:h">kept</h:Keep></SOAP-ENV:Header><SOAP-ENV:Body>body</SOAP-ENV:Body></SOAP-ENV:Envelope>';
  const rows = [
    { behaviors: 'NoXmlShorthand', xml: document, location: 'doc',
      check: (s) => s.includes('rsa-sha256"></ds:SignatureMethod>') && s.includes('sha256"></ds:DigestMethod>') &&
        s.includes('enveloped-signature"></ds:Transform>') && !s.includes('"/>') },
    { behaviors: 'OmitAlreadyDefinedSigNamespace', xml: `<doc xmlns:ds="${N1}"><e/></doc>`, location: 'doc',
      check: (s) => s.includes('<ds:Signature>') },
    { behaviors: 'OmitAlreadyDefinedSigNamespace', xml: '<doc><e/></doc>', location: 'doc',
      check: (s) => s.includes(`<ds:Signature xmlns:ds="${N1}">`) },
    { behaviors: 'UBLDocumentSignatures', xml: ubl, location: 'Invoice|ext:UBLExtensions|ext:UBLExtension|ext:ExtensionContent|sig:UBLDocumentSignatures|sig:SignatureInformation',
      check: (s) => s.includes('count(ancestor-or-self::sig:UBLDocumentSignatures | here()') },
    { behaviors: 'ebXmlTransform', xml: soap, location: 'SOAP-ENV:Envelope|SOAP-ENV:Header',
      check: (s) => s.includes('@SOAP-ENV:actor="http://schemas.xmlsoap.org/soap/actor/next"') },
  ];
  for (const row of rows) {
    const gen = signer('rsa');
    gen.SigLocation = row.location;
    gen.Behaviors = row.behaviors;
    succeeds(gen, gen.AddSameDocRef('', 'sha256', 'C14N', '', ''));
    const signed = gen.CreateXmlDSig(row.xml);
    assert.ok(signed, gen.LastErrorText);
    assert.ok(row.check(signed), `${row.behaviors}\n${signed}`);
    assert.equal(xmlsecVerifies(keys, signed, 'rsa'), true, row.behaviors);
  }
});

test('distinguished names in reversed or certificate order, serial numbers in lower-case hex', () => {
  require('node:child_process').execFileSync('openssl', ['req', '-x509', '-new', '-key', 'rsa.pem', '-subj',
    '/C=XX/O=Org/CN=multi', '-set_serial', '0xABCDEF', '-days', '2', '-out', 'multi.crt'], { cwd: keys.path() });
  const properties = '<xades:QualifyingProperties xmlns:xades="http://uri.etsi.org/01903/v1.3.2#"><xades:SignedProperties Id="sp">' +
    '<xades:SignedSignatureProperties><xades:SigningCertificate><xades:Cert><xades:IssuerSerial><ds:X509IssuerName/>' +
    '<ds:X509SerialNumber/></xades:IssuerSerial></xades:Cert></xades:SigningCertificate></xades:SignedSignatureProperties>' +
    '</xades:SignedProperties></xades:QualifyingProperties>';
  for (const [behaviors, dn, serial] of [
    ['', 'CN=multi, O=Org, C=XX', String(0xabcdef)],
    ['DnReverseOrder,IssuerSerialHexLower', 'C=XX, O=Org, CN=multi', '00abcdef'],
  ]) {
    const gen = signer('rsa', { withCert: false });
    const cert = new quorvan.Cert();
    succeeds(cert, cert.LoadFromFile(keys.path('multi.crt')));
    succeeds(gen, gen.SetX509Cert(cert, false));
    gen.Behaviors = behaviors;
    gen.SigLocation = 'doc';
    gen.KeyInfoType = 'X509Data';
    gen.X509Type = 'IssuerSerial+SubjectName';
    succeeds(gen, gen.AddSameDocRef('', 'sha256', 'C14N', '', ''));
    succeeds(gen, gen.AddObject('', properties, '', ''));
    const signed = gen.CreateXmlDSig(document);
    assert.ok(signed, gen.LastErrorText);
    assert.equal(signed.match(/<ds:X509SubjectName>([^<]+)/)[1], dn);
    const names = [...signed.matchAll(/<ds:X509IssuerName>([^<]+)/g)].map((m) => m[1]);
    assert.deepEqual(names, [dn, dn]);
    assert.equal(signed.match(/<ds:X509SerialNumber>([^<]+)<\/ds:X509SerialNumber><\/xades:IssuerSerial>/)[1], serial);
  }
});

test('a certificate chain in KeyInfo and the issuers in SigningCertificate', () => {
  const openssl = (...args) => require('node:child_process').execFileSync('openssl', args, { cwd: keys.path(), stdio: 'pipe' });
  openssl('req', '-x509', '-new', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.pem', '-subj', '/CN=ca',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=keyCertSign', '-days', '2', '-out', 'ca.crt');
  openssl('req', '-new', '-key', 'rsa.pem', '-subj', '/CN=leaf', '-out', 'leaf.csr');
  openssl('x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.crt', '-CAkey', 'ca.pem', '-set_serial', '7', '-days', '2', '-out', 'leaf.crt');
  const vault = new quorvan.XmlCertVault();
  succeeds(vault, vault.AddCertFile(keys.path('ca.crt')));
  const cert = new quorvan.Cert();
  succeeds(cert, cert.LoadFromFile(keys.path('leaf.crt')));
  succeeds(cert, cert.UseCertVault(vault));
  const certDigest = '<xades:CertDigest><ds:DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/><ds:DigestValue/></xades:CertDigest>';
  const properties = '<xades:QualifyingProperties xmlns:xades="http://uri.etsi.org/01903/v1.3.2#"><xades:SignedProperties Id="sp">' +
    `<xades:SignedSignatureProperties><xades:SigningCertificate><xades:Cert>${certDigest}</xades:Cert><xades:Cert>${certDigest}</xades:Cert>` +
    '</xades:SigningCertificate></xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties>';

  const gen = signer('rsa', { withCert: false });
  succeeds(gen, gen.SetX509Cert(cert, false));
  gen.SigLocation = 'doc';
  gen.KeyInfoType = 'X509Data';
  gen.X509Type = 'CertChain';
  succeeds(gen, gen.AddSameDocRef('', 'sha256', 'C14N', '', ''));
  succeeds(gen, gen.AddObject('', properties, '', ''));
  const signed = gen.CreateXmlDSig(document);
  assert.ok(signed, gen.LastErrorText);

  const ders = ['leaf.crt', 'ca.crt'].map((name) => new crypto.X509Certificate(keys.read(name)).raw);
  const written = [...signed.matchAll(/<ds:X509Certificate>([^<]+)/g)].map((m) => m[1]);
  assert.deepEqual(written, ders.map((der) => der.toString('base64')));
  const digests = [...signed.matchAll(/<ds:DigestValue>([^<]+)<\/ds:DigestValue><\/xades:CertDigest>/g)].map((m) => m[1]);
  assert.deepEqual(digests, ders.map((der) => crypto.createHash('sha1').update(der).digest('base64')));

  // xmlsec1 takes the key from the leaf and builds the path to the trusted root from KeyInfo alone.
  keys.write('chain.xml', signed);
  const result = require('node:child_process').spawnSync('xmlsec1', ['--verify', '--trusted-pem', 'ca.crt',
    '--enabled-key-data', 'x509', 'chain.xml'], { cwd: keys.path() });
  assert.equal(result.status, 0, result.stderr.toString());
});

test('an indented signature, with the document\'s own line ends', () => {
  const rows = [
    { xml: '<doc>\n  <e a="1"/>\n</doc>\n', eol: '\n' },
    { xml: '<doc><e a="1"/></doc>', eol: '\r\n' },
    { xml: '', eol: '\r\n' },
  ];
  for (const { xml, eol } of rows) {
    const gen = signer('rsa');
    gen.Behaviors = 'IndentedSignature, ebXmlTransform';
    gen.KeyInfoType = 'X509Data';
    gen.X509Type = 'IssuerSerial,Certificate';
    gen.SigLocation = xml ? 'doc' : '';
    if (xml) succeeds(gen, gen.AddSameDocRef('', 'sha256', 'EXCL_C14N', 'a', ''));
    const content = new quorvan.StringBuilder();
    content.Append('<o:data xmlns:o="urn:o">in the object</o:data>');
    succeeds(gen, gen.AddEnvelopedRef('obj', content, 'sha256', 'C14N', ''));
    const signed = gen.CreateXmlDSig(xml);
    assert.ok(signed, gen.LastErrorText);
    const lines = [`>${eol}  <ds:SignedInfo>${eol}    <ds:CanonicalizationMethod`, `${eol}    <ds:Reference URI=`,
      `${eol}      <ds:Transforms>${eol}        <ds:Transform`, `${eol}          <ds:XPath`, `${eol}        </ds:XPath></ds:Transform>`,
      `${eol}  </ds:SignedInfo>${eol}  <ds:SignatureValue>`, `${eol}  <ds:KeyInfo>${eol}    <ds:X509Data>${eol}      <ds:X509IssuerSerial>` +
      `${eol}        <ds:X509IssuerName>`, `${eol}  <ds:Object Id="obj">${eol}    <o:data`, `</ds:Object>${eol}</ds:Signature>`];
    for (const line of lines) assert.ok(signed.includes(line), `${JSON.stringify(line)}\n${signed}`);
    if (!xml) assert.ok(signed.startsWith('<?xml version="1.0" encoding="UTF-8"?>\r\n<ds:Signature '));
    else assert.equal(signed.replace(/<ds:Signature[\s\S]*<\/ds:Signature>/, ''), xml);
    if (eol === '\n') assert.ok(!signed.includes('\r'));
    assert.equal(xmlsecVerifies(keys, signed, 'rsa'), true, JSON.stringify(xml));
    const dsig = new quorvan.XmlDSig();
    succeeds(dsig, dsig.LoadSignature(signed));
    succeeds(dsig, dsig.VerifySignature(true));
  }
});

test('a compact signed document', () => {
  const xml = '<?xml version="1.0"?>\n<!-- gone -->\n<doc xmlns:x="urn:x">\n  <x:item Id="i1"  a=\'1\'> text </x:item>\n  <place/>\n</doc>\n';
  const gen = signer('rsa');
  gen.Behaviors = 'CompactSignedXml,IndentedSignature';
  gen.SigLocation = 'doc';
  succeeds(gen, gen.AddSameDocRef('i1', 'sha256', 'C14N', '', ''));
  succeeds(gen, gen.AddObject('obj', '<o:data xmlns:o="urn:o">\n  <o:v>1</o:v>\n</o:data>', '', ''));
  succeeds(gen, gen.AddObjectRef('obj', 'sha256', 'EXCL_C14N', '', ''));
  const signed = gen.CreateXmlDSig(xml);
  assert.ok(signed, gen.LastErrorText);
  assert.match(signed, /^<\?xml [^>]*\?>\r?\n<doc xmlns:x="urn:x"><x:item Id="i1" a="1"> text <\/x:item><place\/><ds:Signature /);
  assert.ok(signed.includes('<ds:Object Id="obj"><o:data xmlns:o="urn:o"><o:v>1</o:v></o:data></ds:Object></ds:Signature></doc>'));
  assert.ok(!signed.includes('gone') && !/>\s+</.test(signed.replace(/^<\?xml[^>]*\?>\s*/, '')));
  assert.equal(xmlsecVerifies(keys, signed, 'rsa'), true);

  // A document that the compact form would change, or that is not XML, is not signed.
  const plain = signer('rsa');
  plain.Behaviors = 'CompactSignedXml';
  plain.SigLocation = 'doc';
  succeeds(plain, plain.AddSameDocRef('', 'sha256', 'C14N', '', ''));
  assert.ok(plain.CreateXmlDSig('<doc><e/></doc>').startsWith('<doc><e/><ds:Signature'));
  for (const bad of ['<doc>text<e/>more</doc>', '<doc><e>a<!-- c -->b</e></doc>', '<doc><e></doc>', '<doc><?pi x?><e/></doc>']) {
    fails(plain, plain.CreateXmlDSig(bad), 'cannot be made compact');
  }
});

test('SUNAT invoices are canonicalised inclusively', () => {
  const xml = '<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" ' +
    'xmlns:sac="urn:sunat:names:specification:ubl:peru:schema:xsd:SunatAggregateComponents-1"><sac:Total>1</sac:Total></Invoice>';
  const gen = signer('rsa');
  gen.SigLocation = 'Invoice';
  succeeds(gen, gen.AddSameDocRef('', 'sha256', 'EXCL_C14N', '', ''));
  const signed = gen.CreateXmlDSig(xml);
  assert.ok(gen.LastErrorText.includes('This is a signature for sunat/ubl:peru'));
  assert.equal(gen.SignedInfoCanonAlg, 'C14N');
  assert.ok(!signed.includes('xml-exc-c14n') && signed.includes('REC-xml-c14n-20010315"/>'));
  assert.equal(xmlsecVerifies(keys, signed, 'rsa'), true);
});

test('without a key, SignedInfo can still be made, but no signature', () => {
  const gen = new quorvan.XmlDSigGen();
  const cert = new quorvan.Cert();
  succeeds(cert, cert.LoadFromFile(keys.path('ec.crt')));
  succeeds(gen, gen.SetX509Cert(cert, false));
  gen.SigLocation = 'doc';
  succeeds(gen, gen.AddSameDocRef('i1', 'sha256', 'C14N', '', ''));
  const builder = new quorvan.StringBuilder();
  builder.Append(document);
  // The method is the certificate's.
  assert.match(gen.ConstructSignedInfo(builder), /^<ds:SignedInfo [^>]*>.*<ds:SignatureMethod Algorithm="[^"]*#ecdsa-sha256"/);
  fails(gen, gen.CreateXmlDSig(document), 'If your application called SetX509Cert');
});

test('a private key that is not the certificate\'s does not sign', () => {
  const gen = signer('rsa', { withCert: false });
  const cert = new quorvan.Cert();
  succeeds(cert, cert.LoadFromFile(keys.path('ec.crt')));
  succeeds(gen, gen.SetX509Cert(cert, false));
  gen.SigLocation = 'doc';
  succeeds(gen, gen.AddSameDocRef('', 'sha256', 'C14N', '', ''));
  fails(gen, gen.CreateXmlDSig(document), 'does not match the certificate');
});

test('the certificate\'s own key signs; a certificate without one leaves none set', () => {
  require('node:child_process').execFileSync('openssl', ['pkcs12', '-export', '-inkey', 'ec.pem', '-in', 'ec.crt',
    '-passout', 'pass:pw', '-out', 'ec.pfx'], { cwd: keys.path() });
  const withKey = new quorvan.Cert();
  succeeds(withKey, withKey.LoadPfxFile(keys.path('ec.pfx'), 'pw'));
  const gen = new quorvan.XmlDSigGen();
  succeeds(gen, gen.SetX509Cert(withKey, true));
  gen.KeyInfoType = 'X509Data';
  gen.SigLocation = 'doc';
  succeeds(gen, gen.AddSameDocRef('', 'sha256', 'EXCL_C14N', '', ''));
  const signed = gen.CreateXmlDSig(document);
  assert.equal(xmlsecVerifies(keys, signed, 'ec'), true);

  const bare = new quorvan.Cert();
  succeeds(bare, bare.LoadFromFile(keys.path('rsa.crt')));
  fails(gen, gen.SetX509Cert(bare, true), 'Certificate does not have a private key.');
  // Neither the certificate nor the key that the one before gave is left.
  fails(gen, gen.CreateXmlDSig(document), 'If your application called SetX509Cert, make sure it returned a success status.');
});

test('a key that stays in its container signs, and is checked against the certificate', () => {
  const path = require('node:path');
  const fs = require('node:fs');
  const openssl = (...args) => require('node:child_process').execFileSync('openssl', args, { cwd: keys.path() });
  openssl('genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048', '-out', 'stored.pem');
  openssl('req', '-x509', '-new', '-key', 'stored.pem', '-subj', '/CN=stored', '-days', '2', '-out', 'stored.crt');
  const stored = {
    'certs/MY/stored.pem': `KeyContainer: xmlsig-stored\n${keys.read('stored.crt', 'utf8')}`,
    'keys/xmlsig-stored.pem': `Exportable: no\n${keys.read('stored.pem', 'utf8')}`,
  };
  for (const [name, text] of Object.entries(stored)) {
    const target = path.join(process.env.XDG_DATA_HOME, 'quorvan', name);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, text, { mode: 0o600 });
  }
  const cert = new quorvan.Cert();
  succeeds(cert, cert.LoadFromFile(keys.path('stored.crt')));
  for (const usePrivateKey of [false, true]) {
    const gen = new quorvan.XmlDSigGen();
    succeeds(gen, gen.SetX509Cert(cert, usePrivateKey));
    if (usePrivateKey) assert.ok(gen.LastErrorText.includes('is not exportable'));
    gen.SigLocation = 'doc';
    gen.KeyInfoType = 'KeyValue';
    succeeds(gen, gen.AddSameDocRef('', 'sha256', 'C14N', '', ''));
    if (!usePrivateKey) fails(gen, gen.CreateXmlDSig(document), 'No private key.');
    gen.KeyInfoType = 'X509Data';
    const signed = gen.CreateXmlDSig(document);
    assert.ok(signed, gen.LastErrorText);
    if (!usePrivateKey) assert.ok(gen.LastErrorText.includes('immediate RSA signature validation'));
    assert.equal(xmlsecVerifies(keys, signed, 'stored'), true);
  }
});

// A key set of either kind that fails, or is refused, after a key of the other kind (or of both), then
// CreateXmlDSig: nothing signs, not the key that stood before; xmlsec1 checks what a good set afterwards
// signs. A SetX509Cert that was to give the signing key is such a set; the private key that
// SetX509Cert(cert, true) took stays only when a later certificate alone fails.
test('a failed or refused key set leaves no key of either kind to sign with', () => {
  const rsaKey = () => {
    const key = new quorvan.PrivateKey();
    succeeds(key, key.LoadPemFile(keys.path('rsa.pem')));
    return key;
  };
  const setters = {
    rsa: (g) => g.SetPrivateKey(rsaKey()),
    hmac: (g) => g.SetHmacKey('a shared secret', 'ascii'),
  };
  const failing = [
    ['SetPrivateKey failed: no key', (g) => g.SetPrivateKey(new quorvan.PrivateKey())],
    ['SetPrivateKey refused: a public key', (g) => g.SetPrivateKey(new quorvan.PublicKey())],
    ['SetPrivateKey refused: null', (g) => g.SetPrivateKey(null)],
    ['SetHmacKey failed: empty', (g) => g.SetHmacKey('', 'ascii')],
    ['SetHmacKey failed: no hex', (g) => g.SetHmacKey('zz', 'hex')],
    ['SetX509Cert(cert, true) failed: no certificate', (g) => g.SetX509Cert(new quorvan.Cert(), true)],
    ['SetX509Cert(cert, true) failed: no private key', (g) => {
      const cert = new quorvan.Cert();
      succeeds(cert, cert.LoadFromFile(keys.path('rsa.crt')));
      return g.SetX509Cert(cert, true);
    }],
    ['SetX509Cert refused: a private key, true', (g) => g.SetX509Cert(rsaKey(), true)],
    // Refused, the call is not known to have been for the certificate alone.
    ['SetX509Cert refused: a private key, false', (g) => g.SetX509Cert(rsaKey(), false)],
  ];
  const fresh = () => {
    const g = new quorvan.XmlDSigGen();
    g.KeyInfoType = 'None';
    g.SigLocation = 'doc';
    succeeds(g, g.AddSameDocRef('', 'sha256', 'EXCL_C14N', '', ''));
    return g;
  };
  for (const before of [['rsa'], ['hmac'], ['rsa', 'hmac']]) {
    for (const [what, call] of failing) {
      for (const after of Object.keys(setters)) {
        const row = `${before.join(' and ')}, then ${what}`;
        const gen = fresh();
        for (const kind of before) succeeds(gen, setters[kind](gen));
        let result;
        try {
          result = call(gen);
        } catch (e) {
          assert.ok(e instanceof TypeError, `${row}: ${e}`);
        }
        assert.equal(result === true, false, row);
        assert.equal(gen.CreateXmlDSig(document), null, row);
        succeeds(gen, setters[after](gen));
        const signed = gen.CreateXmlDSig(document);
        assert.equal(xmlsecVerifies(keys, signed, after), true, `${row}, then a good ${after} key`);
      }
    }
  }
  run('openssl', ['pkcs12', '-export', '-inkey', 'rsa.pem', '-in', 'rsa.crt', '-passout', 'pass:pw', '-out', 'kept.pfx'],
    { cwd: keys.path() });
  const withKey = new quorvan.Cert();
  succeeds(withKey, withKey.LoadPfxFile(keys.path('kept.pfx'), 'pw'));
  const gen = fresh();
  succeeds(gen, gen.SetX509Cert(withKey, true));
  fails(gen, gen.SetX509Cert(new quorvan.Cert(), false));
  const signed = gen.CreateXmlDSig(document);
  assert.ok(signed, gen.LastErrorText);
  assert.equal(xmlsecVerifies(keys, signed, 'rsa'), true);
});

// An external reference's URI names data outside the document: one that a verifier reads in the document
// (empty, or "#id", trimmed as it is read) is refused where it is added, and nothing is added.
test('external references: same-document URIs are refused, every other URI signs', () => {
  const payload = 'external data\n';
  const xmlPayload = '<p a="1">external</p>';
  keys.write('same.txt', payload);
  keys.write('same.xml', xmlPayload);
  const adders = {
    Binary: (gen, uri) => {
      const data = new quorvan.BinData();
      data.AppendString(payload, 'utf-8');
      return gen.AddExternalBinaryRef(uri, data, 'sha256', '');
    },
    Text: (gen, uri) => {
      const builder = new quorvan.StringBuilder();
      builder.Append(payload);
      return gen.AddExternalTextRef(uri, builder, 'utf-8', false, 'sha256', '');
    },
    Xml: (gen, uri) => {
      const builder = new quorvan.StringBuilder();
      builder.Append(xmlPayload);
      return gen.AddExternalXmlRef(uri, builder, 'sha256', 'C14N', '');
    },
    File: (gen, uri) => gen.AddExternalFileRef(uri, keys.path('same.txt'), 'sha256', ''),
  };
  const refused = [['#X', 'SigValueId'], ['#X', 'SigId'], ['#X', 'SignedInfoId'], ['#X', 'KeyInfoId'],
    ['#i1', 'a document id'], [' \t#i1\r\n', 'a document id, with white space'], ['', 'the whole document'],
    ['  ', 'the whole document, white space'], ['&#35;i1', 'a document id by a character reference'],
    ['&#x20;&#x23;i1', 'a document id by hexadecimal references'], ['&#32;', 'the whole document, by a reference']];
  for (const [member, add] of Object.entries(adders)) {
    for (const [uri, what] of refused) {
      const gen = signer('rsa');
      gen.SigLocation = 'doc';
      if (what in gen) gen[what] = 'X';
      succeeds(gen, gen.AddSameDocRef('i1', 'sha256', 'C14N', '', ''));
      fails(gen, add(gen, uri), "an empty URI or one that starts with '#' names the document itself");
      // The rest still signs, by both forms, without the refused reference.
      const signed = gen.CreateXmlDSig(document);
      const builder = new quorvan.StringBuilder();
      builder.Append(document);
      succeeds(gen, gen.CreateXmlDSigSb(builder));
      for (const text of [signed, builder.GetAsString()]) {
        assert.equal(text.match(/<ds:Reference /g).length, 1, `${member} ${JSON.stringify(uri)} ${what}`);
        assert.equal(xmlsecVerifies(keys, text, 'rsa'), true, `${member} ${JSON.stringify(uri)} ${what}`);
      }
    }
    // Ordinary URIs: a local name that xmlsec1 reads, a URL and a content id, whose data our verifier is given.
    const file = member === 'Xml' ? 'same.xml' : 'same.txt';
    for (const uri of [file, 'http://example.com/data', 'cid:part1@example.com']) {
      const gen = signer('rsa');
      gen.SigLocation = 'doc';
      succeeds(gen, gen.AddSameDocRef('i1', 'sha256', 'C14N', '', ''));
      succeeds(gen, member === 'File' ? gen.AddExternalFileRef(uri, keys.path(file), 'sha256', '') : add(gen, uri));
      const signed = gen.CreateXmlDSig(document);
      assert.ok(signed.includes(`URI="${uri}"`), `${member} ${uri}\n${gen.LastErrorText}`);
      if (uri === file) assert.equal(xmlsecVerifies(keys, signed, 'rsa'), true, `${member} ${uri}`);
      const dsig = new quorvan.XmlDSig();
      succeeds(dsig, dsig.LoadSignature(signed));
      const data = new quorvan.BinData();
      data.AppendString(member === 'Xml' ? xmlPayload : payload, 'utf-8');
      succeeds(dsig, dsig.SetRefDataBd(1, data));
      assert.ok(dsig.VerifySignature(true), `${member} ${uri}\n${dsig.LastErrorText}`);
    }
  }
});

// A URI is written with its references kept, so one to an entity that XML does not define could never be read:
// every member that adds a reference refuses it. A '&' given as "&amp;" or a character reference signs.
test('a reference URI that refers to an undefined entity is refused when it is added; \'&\' as a character signs', () => {
  const payload = 'entity data\n';
  const content = () => {
    const builder = new quorvan.StringBuilder();
    builder.Append(payload);
    return builder;
  };
  const adders = {
    AddExternalBinaryRef: (gen, uri) => {
      const data = new quorvan.BinData();
      data.AppendString(payload, 'utf-8');
      return gen.AddExternalBinaryRef(uri, data, 'sha256', '');
    },
    AddExternalTextRef: (gen, uri) => gen.AddExternalTextRef(uri, content(), 'utf-8', false, 'sha256', ''),
    AddExternalXmlRef: (gen, uri) => gen.AddExternalXmlRef(uri, content(), 'sha256', 'C14N', ''),
    AddExternalFileRef: (gen, uri) => gen.AddExternalFileRef(uri, keys.write('entity.txt', payload), 'sha256', ''),
    AddSameDocRef: (gen, uri) => gen.AddSameDocRef(uri, 'sha256', 'C14N', '', ''),
    AddObjectRef: (gen, uri) => gen.AddObjectRef(uri, 'sha256', 'C14N', '', ''),
    AddEnvelopedRef: (gen, uri) => gen.AddEnvelopedRef(uri, content(), 'sha256', 'C14N', ''),
  };
  for (const [member, add] of Object.entries(adders)) {
    for (const uri of ['a&x;b.txt', '&foo;', 'http://example.com/d?a=1&b;=2']) {
      const gen = signer('rsa');
      gen.SigLocation = 'doc';
      succeeds(gen, gen.AddSameDocRef('i1', 'sha256', 'C14N', '', ''));
      fails(gen, add(gen, uri), 'refers to an entity that XML does not define');
      const signed = gen.CreateXmlDSig(document);
      assert.ok(signed, `${member} ${uri}\n${gen.LastErrorText}`);
      assert.equal(signed.match(/<ds:Reference /g).length, 1, `${member} ${uri}`);
      assert.equal(xmlsecVerifies(keys, signed, 'rsa'), true, `${member} ${uri}`);
    }
  }
  // A '&' that is part of the name, as "&amp;" or a character reference: xmlsec1 reads the file it names.
  for (const [uri, file] of [['a&amp;b.txt', 'a&b.txt'], ['a&#38;c.txt', 'a&c.txt'], ['a&lt;d.txt', 'a<d.txt']]) {
    for (const member of ['AddExternalBinaryRef', 'AddExternalTextRef']) {
      keys.write(file, payload);
      const gen = signer('rsa');
      gen.SigLocation = 'doc';
      succeeds(gen, gen.AddSameDocRef('i1', 'sha256', 'C14N', '', ''));
      succeeds(gen, adders[member](gen, uri));
      const signed = succeeds(gen, gen.CreateXmlDSig(document));
      assert.equal(xmlsecVerifies(keys, signed, 'rsa'), true, `${member} ${uri}`);
    }
  }
  // A query whose '&' is written "&amp;": our verifier is given its data.
  const gen = signer('rsa');
  gen.SigLocation = 'doc';
  succeeds(gen, adders.AddExternalBinaryRef(gen, 'http://example.com/d?a=1&amp;b=2'));
  const signed = succeeds(gen, gen.CreateXmlDSig(document));
  assert.ok(signed.includes('URI="http://example.com/d?a=1&amp;b=2"'));
  const dsig = new quorvan.XmlDSig();
  succeeds(dsig, dsig.LoadSignature(signed));
  const data = new quorvan.BinData();
  data.AppendString(payload, 'utf-8');
  succeeds(dsig, dsig.SetRefDataBd(0, data));
  assert.ok(dsig.VerifySignature(true), dsig.LastErrorText);
});

// SignedInfo alone is made without the KeyInfo, so a reference to the KeyInfo or into it fails there, saying
// why, while both signing forms sign it and xmlsec1 checks it.
test('a reference to the KeyInfo or into it: signed, and ConstructSignedInfo says why it cannot make SignedInfo', () => {
  const rows = {
    'KeyInfoId and a same-document reference to it': (gen) => {
      gen.KeyInfoId = 'ki';
      succeeds(gen, gen.AddSameDocRef('ki', 'sha256', 'EXCL_C14N', '', ''));
    },
    'a reference to the KeyInfo set before KeyInfoId': (gen) => {
      succeeds(gen, gen.AddSameDocRef('ki', 'sha256', 'C14N', '', ''));
      gen.KeyInfoId = 'ki';
      gen.KeyInfoType = 'X509Data';
    },
    'an object reference into CustomKeyInfoXml': (gen) => {
      gen.KeyInfoType = 'Custom';
      gen.CustomKeyInfoXml = '<ds:KeyName Id="kn">the key</ds:KeyName>';
      succeeds(gen, gen.AddObjectRef('kn', 'sha256', 'EXCL_C14N', '', ''));
    },
  };
  for (const [name, setup] of Object.entries(rows)) {
    const make = () => {
      const gen = signer('rsa');
      gen.SigLocation = 'doc';
      succeeds(gen, gen.AddSameDocRef('i1', 'sha256', 'C14N', '', ''));
      setup(gen);
      return gen;
    };
    const gen = make();
    const signed = gen.CreateXmlDSig(document);
    assert.ok(signed, `${name}\n${gen.LastErrorText}`);
    const builder = new quorvan.StringBuilder();
    builder.Append(document);
    succeeds(gen, gen.CreateXmlDSigSb(builder));
    for (const text of [signed, builder.GetAsString()]) assert.equal(xmlsecVerifies(keys, text, 'rsa'), true, name);
    const only = make();
    const unchanged = new quorvan.StringBuilder();
    unchanged.Append(document);
    fails(only, only.ConstructSignedInfo(unchanged), 'ConstructSignedInfo builds no KeyInfo');
    assert.equal(unchanged.GetAsString(), document);
  }
  // Without a KeyInfo the same object reference is made into SignedInfo.
  const gen = signer('rsa');
  gen.SigLocation = 'doc';
  gen.KeyInfoType = 'None';
  succeeds(gen, gen.AddObject('kn', '<o Id="in">object</o>', '', ''));
  succeeds(gen, gen.AddObjectRef('in', 'sha256', 'EXCL_C14N', '', ''));
  const builder = new quorvan.StringBuilder();
  builder.Append(document);
  assert.match(gen.ConstructSignedInfo(builder) ?? gen.LastErrorText, /^<ds:SignedInfo [^>]*>.*URI="#in"/s);
});

// A same-document or object id is written into the URI with its references kept, and looked up as the verifier
// reads that URI: each spelling of the id signs the element that carries it, and xmlsec1 verifies the result.
test('an id holding a reference that resolves names the element that carries the id it reads as', () => {
  // the id given, the Id attribute as the document writes it
  const ids = [
    ['o&amp;2', 'o&amp;2'],
    ['o&#38;2', 'o&amp;2'],
    ['o&#x0026;2', 'o&amp;2'],
    ['o&2', 'o&amp;2'],
    ['q&quot;1', 'q&quot;1'],
    ['e&#xE9;', 'eé'],
    ['o1', 'o1'],
  ];
  const content = (text) => {
    const builder = new quorvan.StringBuilder();
    builder.Append(text);
    return builder;
  };
  const failures = [];
  for (const [id, written] of ids) {
    for (const member of ['AddSameDocRef', 'AddObjectRef', 'AddEnvelopedRef']) {
      const gen = signer('rsa');
      gen.SigLocation = 'doc';
      let added;
      if (member === 'AddSameDocRef') {
        added = gen.AddSameDocRef(id, 'sha256', 'C14N', '', '');
      } else if (member === 'AddObjectRef') {
        succeeds(gen, gen.AddObject(written, '<o:data xmlns:o="urn:o">in the object</o:data>', '', ''));
        added = gen.AddObjectRef(id, 'sha256', 'C14N', '', '');
      } else {
        added = gen.AddEnvelopedRef(id, content('<o:data xmlns:o="urn:o">enveloped</o:data>'), 'sha256', 'C14N', '');
      }
      const carrier = member === 'AddSameDocRef' ? written : 'other';
      const signed = added ? gen.CreateXmlDSig(`<doc><item Id="${carrier}">two</item></doc>`) : null;
      const verified = signed ? xmlsecVerifies(keys, signed, 'rsa') : null;
      if (verified !== true) failures.push(`${member} ${id}: ${added} ${verified ?? gen.LastErrorText.split('\n').filter((l) => /find|id/.test(l)).join(' ')}`);
    }
  }
  // KeyInfoId is compared as read too: a reference spelt otherwise signs the KeyInfo.
  const gen = signer('rsa');
  gen.SigLocation = 'doc';
  gen.KeyInfoId = 'k&amp;1';
  succeeds(gen, gen.AddSameDocRef('k&#38;1', 'sha256', 'C14N', '', ''));
  const signed = gen.CreateXmlDSig('<doc><item>two</item></doc>');
  const verified = signed ? xmlsecVerifies(keys, signed, 'rsa', { idNodes: ['KeyInfo'] }) : null;
  if (verified !== true) failures.push(`KeyInfoId k&amp;1: ${verified ?? gen.LastErrorText}`);
  assert.deepEqual(failures, []);
});
