'use strict';

// Documents of outside authorities: UBL invoices, ebXML messages, the SII's tax documents and SK-XML
// containers, signed by xmlsec1 (or xmllint and openssl) and checked here, and signed here and checked by xmlsec1.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, fails, succeeds } = require('../support');
const { N1, makeKeys, xmlsecSign, xmlsecVerifies } = require('./support');

const keys = makeKeys();
const more = 'http://www.w3.org/2001/04/xmldsig-more#';
const exc = 'http://www.w3.org/2001/10/xml-exc-c14n#';
const c14n = 'http://www.w3.org/TR/2001/REC-xml-c14n-20010315';
const xpath = 'http://www.w3.org/TR/1999/REC-xpath-19991116';
const filter2 = 'http://www.w3.org/2002/06/xmldsig-filter2';

function signature(uri, transforms, { prefix = 'ds:', declare = false } = {}) {
  const p = prefix;
  const t = transforms.map(([algorithm, inner = '']) => `<${p}Transform Algorithm="${algorithm}">${inner}</${p}Transform>`);
  return `<${p}Signature${declare ? ` xmlns="${N1}"` : ''}><${p}SignedInfo><${p}CanonicalizationMethod Algorithm="${exc}"/>` +
    `<${p}SignatureMethod Algorithm="${more}rsa-sha256"/><${p}Reference URI="${uri}"><${p}Transforms>${t.join('')}` +
    `</${p}Transforms><${p}DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><${p}DigestValue/>` +
    `</${p}Reference></${p}SignedInfo><${p}SignatureValue/><${p}KeyInfo><${p}X509Data><${p}X509Certificate/>` +
    `</${p}X509Data></${p}KeyInfo></${p}Signature>`;
}

/** An XmlDSigGen with the RSA key, the keywords and the location given. */
function rsaSigner(behaviors, location) {
  const gen = new quorvan.XmlDSigGen();
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPemFile(keys.path('rsa.pem')));
  succeeds(gen, gen.SetPrivateKey(key));
  gen.Behaviors = behaviors;
  gen.SigLocation = location;
  return gen;
}

function verifier(text) {
  const dsig = new quorvan.XmlDSig();
  succeeds(dsig, dsig.LoadSignature(text));
  return dsig;
}

const ublXPath = 'count(ancestor-or-self::sig:UBLDocumentSignatures | here()/ancestor::sig:UBLDocumentSignatures[1]) &gt; ' +
  'count(ancestor-or-self::sig:UBLDocumentSignatures)';
const ublFilter = `<f:XPath xmlns:f="${filter2}" Filter="subtract">here()/ancestor::ext:UBLExtensions</f:XPath>` +
  `<f:XPath xmlns:f="${filter2}" Filter="subtract">here()/ancestor::ext:UBLExtensions/ext:UBLExtension</f:XPath>`;

function invoice(sig) {
  // A comment that looks like the holder's tags is not the holder.
  return `<Invoice xmlns="urn:inv" xmlns:ext="urn:ext" xmlns:sig="urn:sig" xmlns:ds="${N1}"><!-- <sig:UBLDocumentSignatures> -->` +
    '<ext:UBLExtensions>\n <ext:UBLExtension><ext:ExtensionContent><sig:UBLDocumentSignatures>' +
    `<sig:SignatureInformation>${sig}</sig:SignatureInformation></sig:UBLDocumentSignatures></ext:ExtensionContent>` +
    '</ext:UBLExtension>\n</ext:UBLExtensions><!-- </ext:UBLExtensions> --><Total>10</Total></Invoice>';
}

test('UBL invoices: the element that holds the signature leaves the digest', () => {
  const rows = [
    { what: 'UBLDocumentSignatures by XPath', transform: [xpath, `<ds:XPath>${ublXPath}</ds:XPath>`] },
    { what: 'UBLExtensions by XPath Filter 2.0', transform: [filter2, ublFilter] },
  ];
  for (const { what, transform } of rows) {
    const signed = xmlsecSign(keys, invoice(signature('', [transform, [exc]])), 'rsa-sha256');
    succeeds(verifier(signed), verifier(signed).VerifySignature(true));
    const forged = verifier(signed.replace('<Total>10', '<Total>99'));
    fails(forged, forged.VerifySignature(true), 'calculatedDigest');
    assert.equal(forged.RefFailReason, 1, what);
  }

  // Our own UBL signature, checked by xmlsec1 and here.
  const gen = rsaSigner('UBLDocumentSignatures',
    'Invoice|ext:UBLExtensions|ext:UBLExtension|ext:ExtensionContent|sig:UBLDocumentSignatures|sig:SignatureInformation');
  succeeds(gen, gen.AddSameDocRef('', 'sha256', 'EXCL_C14N', '', ''));
  const ours = gen.CreateXmlDSig(invoice(''));
  assert.ok(ours, gen.LastErrorText);
  assert.equal(xmlsecVerifies(keys, ours, 'rsa'), true);
  succeeds(verifier(ours), verifier(ours).VerifySignature(true));
});

test('ebXML messages: what is addressed to the next handler is not signed', () => {
  const ebXml = 'not(ancestor-or-self::node()[@SOAP-ENV:actor=&quot;urn:oasis:names:tc:ebxml-msg:actor:nextMSH&quot;] | ' +
    'ancestor-or-self::node()[@SOAP-ENV:actor=&quot;http://schemas.xmlsoap.org/soap/actor/next&quot;])';
  const message = (sig) => '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Header>' +
    '<h:Via xmlns:h="urn:h" SOAP-ENV:actor="urn:oasis:names:tc:ebxml-msg:actor:nextMSH">hop</h:Via>' +
    `<h:Keep xmlns:h="urn:h">kept</h:Keep>${sig}</SOAP-ENV:Header><SOAP-ENV:Body>body</SOAP-ENV:Body></SOAP-ENV:Envelope>`;
  const template = message(signature('', [[`${N1}enveloped-signature`],
    [xpath, `<ds:XPath xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">${ebXml}</ds:XPath>`], [c14n]],
  { declare: false }).replace('<ds:Signature>', `<ds:Signature xmlns:ds="${N1}">`));
  const theirs = xmlsecSign(keys, template, 'rsa-sha256');

  const gen = rsaSigner('ebXmlTransform', 'SOAP-ENV:Envelope|SOAP-ENV:Header');
  succeeds(gen, gen.AddSameDocRef('', 'sha256', 'C14N', '', ''));
  const ours = gen.CreateXmlDSig(message(''));
  assert.equal(xmlsecVerifies(keys, ours, 'rsa'), true);

  for (const signed of [theirs, ours]) {
    succeeds(verifier(signed), verifier(signed).VerifySignature(true));
    const hop = verifier(signed.replace('>hop<', '>next hop<'));
    succeeds(hop, hop.VerifySignature(true));
    const forged = verifier(signed.replace('>kept<', '>changed<'));
    fails(forged, forged.VerifySignature(true), 'calculatedDigest');
    // The actor's prefix is read as bound where the attribute stands, also deep inside a rebinding.
    const next = 'SOAP-ENV:actor="urn:oasis:names:tc:ebxml-msg:actor:nextMSH"';
    const added = verifier(signed.replace('>kept<', `>kept<h:In ${next}><h:Deep/></h:In><`));
    succeeds(added, added.VerifySignature(true));
    const rebound = verifier(signed.replace('>kept<',
      `>kept<h:In xmlns:SOAP-ENV="urn:other"><h:Deep ${next}/></h:In><h:Out ${next}/><`));
    fails(rebound, rebound.VerifySignature(true), 'calculatedDigest');
  }
});

test('SII tax documents: each DTE is checked as it was signed, on its own', () => {
  const dte = '<DTE version="1.0"><Documento ID="F1T33"><Encabezado><Folio>1</Folio></Encabezado></Documento>' +
    signature('#F1T33', [[c14n]], { prefix: '', declare: true }) + '</DTE>';
  keys.write('template.xml', dte);
  const { spawnSync } = require('node:child_process');
  const result = spawnSync('xmlsec1', ['--sign', '--privkey-pem', 'rsa.pem,rsa.crt', '--id-attr:ID', 'Documento',
    '--output', 'signed.xml', 'template.xml'], { cwd: keys.path() });
  assert.equal(result.status, 0, result.stderr.toString());
  const signed = keys.read('signed.xml', 'utf8').replace(/^<\?xml[^>]*>\n/, '');
  const envelope = (ns) => `<EnvioDTE xmlns="${ns}" version="1.0"><SetDTE ID="SetDoc">${signed}</SetDTE></EnvioDTE>`;

  const dsig = verifier(envelope('http://www.sii.cl/SiiDte'));
  succeeds(dsig, dsig.VerifySignature(true));
  // Anywhere else the envelope's namespace is part of the element, so the digest differs; and nothing of the
  // SII document stays with the object.
  succeeds(dsig, dsig.LoadSignature(envelope('urn:elsewhere')));
  fails(dsig, dsig.VerifySignature(true), 'calculatedDigest');
  const forged = verifier(envelope('http://www.sii.cl/SiiDte').replace('<Folio>1<', '<Folio>2<'));
  fails(forged, forged.VerifySignature(true), 'calculatedDigest');

  // The SII's documents get no retry with attributes ordered by qualified name.
  const gen = rsaSigner('AttributeSortingBug', 'doc');
  succeeds(gen, gen.AddSameDocRef('e1', 'sha256', 'C14N', '', ''));
  const sorted = gen.CreateXmlDSig('<doc xmlns:a="urn:a"><e Id="e1" z="1" a:b="2"/></doc>');
  succeeds(verifier(sorted), verifier(sorted).VerifySignature(true));
  const sii = verifier(sorted.replace('<doc ', '<doc about="sii.cl" '));
  fails(sii, sii.VerifySignature(true), 'calculatedDigest');
  assert.ok(!sii.LastErrorText.includes('Retry with duplication'));
});

test('SK-XML containers: SignedInfo was signed without its namespace', () => {
  const { spawnSync } = require('node:child_process');
  const container = (format) => `<SignedDoc format="${format}" version="1.0" xmlns="http://www.sk.ee/DigiDoc/v1.3.0#">` +
    '<DataFile Id="D0" ContentType="EMBEDDED">hello</DataFile>' +
    `<Signature Id="S0" xmlns="${N1}"><SignedInfo><CanonicalizationMethod Algorithm="${c14n}"/>` +
    `<SignatureMethod Algorithm="${N1}rsa-sha1"/><Reference URI="#D0"><DigestMethod Algorithm="${N1}sha1"/><DigestValue/>` +
    '</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature></SignedDoc>';
  keys.write('template.xml', container('SK-XML'));
  const signing = spawnSync('xmlsec1', ['--sign', '--privkey-pem', 'rsa.pem,rsa.crt', '--id-attr:Id', 'DataFile',
    '--output', 'signed.xml', 'template.xml'], { cwd: keys.path() });
  assert.equal(signing.status, 0, signing.stderr.toString());
  const standard = keys.read('signed.xml', 'utf8');
  // The container's own software signed SignedInfo as it stands, without the inherited declaration.
  const signedInfo = standard.match(/<SignedInfo>[\s\S]*<\/SignedInfo>/)[0];
  const canonical = spawnSync('xmllint', ['--c14n', '-'], { input: signedInfo }).stdout;
  const value = spawnSync('openssl', ['dgst', '-sha1', '-sign', keys.path('rsa.pem')], { input: canonical }).stdout;
  const legacy = standard.replace(/<SignatureValue>[^<]*/, `<SignatureValue>${value.toString('base64')}`);

  succeeds(verifier(legacy), verifier(legacy).VerifySignature(true));
  assert.notEqual(xmlsecVerifies(keys, legacy, 'rsa', { idNodes: ['DataFile'] }), true);
  for (const text of [standard, legacy.replace('SK-XML', 'DIGIDOC-XML')]) {
    const dsig = verifier(text);
    fails(dsig, dsig.VerifySignature(true), 'found the signature to be invalid');
  }
});
