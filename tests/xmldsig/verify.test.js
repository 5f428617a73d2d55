'use strict';

// Signatures that xmlsec1 made, verified here; and one forged document for each way of forging them.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { quorvan, fails, python, run, succeeds } = require('../support');
const { N1, methods, digests, canons, makeKeys, signer, xmlsecSign, xmlsecVerifies } = require('./support');

const keys = makeKeys();
const exc = canons.exc;
const prefixList = '<InclusiveNamespaces xmlns="http://www.w3.org/2001/10/xml-exc-c14n#" PrefixList="y #default"/>';

function reference(kind, digest, canon) {
  const digestPart = `<DigestMethod Algorithm="${digests[digest]}"/><DigestValue/>`;
  const transform = (algorithm, inner = '') => `<Transform Algorithm="${algorithm}">${inner}</Transform>`;
  switch (kind) {
    case 'enveloped':
      return `<Reference URI=""><Transforms>${transform(`${N1}enveloped-signature`)}${transform(canons[canon])}` +
        `</Transforms>${digestPart}</Reference>`;
    case 'xpointer':
      return `<Reference URI="#xpointer(/)"><Transforms>${transform(`${N1}enveloped-signature`)}` +
        `${transform(canons[canon])}</Transforms>${digestPart}</Reference>`;
    case 'id':
      return `<Reference URI="#i1"><Transforms>${transform(exc, prefixList)}</Transforms>${digestPart}</Reference>`;
    case 'object':
      return `<Reference URI="#obj"><Transforms>${transform(canons[canon])}</Transforms>${digestPart}</Reference>`;
    case 'base64':
      return `<Reference URI="#b64"><Transforms>${transform(`${N1}base64`)}</Transforms>${digestPart}</Reference>`;
    case 'external':
      return `<Reference URI="data.txt">${digestPart}</Reference>`;
  }
  throw new Error(kind);
}

const keyInfos = {
  cert: '<KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo>',
  keyValue: '<KeyInfo><KeyValue/></KeyInfo>',
  none: '',
};

function template({ method, digest = 'sha256', canon = 'c14n', refs, keyInfo = 'cert' }) {
  const objects = [
    refs.includes('object') ? '<Object Id="obj"><o:data xmlns:o="urn:o">in\tthe object</o:data></Object>' : '',
    refs.includes('base64') ? '<Object Id="b64">aGVsbG8g\n  <p a="x>y">d29y</p>bGQ=</Object>' : '',
  ].join('');
  return '<?xml version="1.0"?>\n<!-- before -->\n<doc xmlns="urn:d" xmlns:x="urn:x" xmlns:y="urn:y" xml:lang="en">\n' +
    '  <x:item Id="i1" b="2" a="1">text &amp; more<!-- inside --><y:e/></x:item>\n' +
    `  <Signature xmlns="${N1}"><SignedInfo><CanonicalizationMethod Algorithm="${canons[canon]}"/>` +
    `<SignatureMethod Algorithm="${methods[method]}"/>${refs.map((kind) => reference(kind, digest, canon)).join('')}` +
    `</SignedInfo><SignatureValue/>${method.startsWith('hmac') ? '' : keyInfos[keyInfo]}${objects}</Signature>\n</doc>\n`;
}

const table = [
  { method: 'rsa-sha256', digest: 'sha256', canon: 'c14n', refs: ['enveloped'] },
  { method: 'rsa-sha1', digest: 'sha1', canon: 'exc', refs: ['enveloped', 'id'] },
  { method: 'rsa-sha512', digest: 'sha512', canon: 'c14n-comments', refs: ['xpointer', 'object'], keyInfo: 'keyValue' },
  { method: 'ecdsa-sha256', digest: 'sha384', canon: 'exc-comments', refs: ['enveloped', 'object'] },
  { method: 'ecdsa-sha384', digest: 'sha256', canon: 'c14n11', refs: ['id', 'base64'] },
  { method: 'dsa-sha1', digest: 'sha1', canon: 'c14n', refs: ['enveloped'], keyInfo: 'keyValue' },
  { method: 'dsa-sha1', digest: 'sha256', canon: 'exc', refs: ['object', 'id'] },
  { method: 'hmac-sha256', digest: 'sha256', canon: 'exc', refs: ['enveloped', 'external'] },
  { method: 'rsa-sha256', digest: 'sha512', canon: 'c14n', refs: ['external', 'enveloped'], keyInfo: 'keyValue' },
  { method: 'rsa-sha256', digest: 'sha256', canon: 'exc', refs: ['id', 'object', 'enveloped'], crlf: true },
];

const external = 'external data\r\n';

function loaded(signed) {
  const dsig = new quorvan.XmlDSig();
  succeeds(dsig, dsig.LoadSignature(signed));
  return dsig;
}

test('signatures by xmlsec1 verify', () => {
  for (const row of table) {
    const made = xmlsecSign(keys, template(row), row.method, { files: { 'data.txt': external } });
    // CR LF line ends read as LF, so they change no digest.
    const signed = row.crlf ? made.replace(/\n/g, '\r\n') : made;
    const dsig = loaded(signed);
    if (row.method.startsWith('hmac')) succeeds(dsig, dsig.SetHmacKey('a shared secret', 'ascii'));
    assert.equal(dsig.NumReferences, row.refs.length);
    const externalIndex = row.refs.indexOf('external');
    if (externalIndex >= 0) {
      assert.ok(succeeds(dsig, dsig.IsReferenceExternal(externalIndex)));
      assert.equal(dsig.ReferenceUri(externalIndex), 'data.txt');
      fails(dsig, dsig.VerifySignature(true), 'No external data defined');
      assert.equal(dsig.RefFailReason, 2);
      dsig.IgnoreExternalRefs = true;
      succeeds(dsig, dsig.VerifySignature(true));
      dsig.IgnoreExternalRefs = false;
      dsig.ExternalRefDirs = `/nonexistent;${keys.path()}`;
    }
    for (let i = 0; i < row.refs.length; i++) assert.ok(dsig.VerifyReferenceDigest(i), `${row.refs[i]} ${dsig.LastErrorText}`);
    assert.ok(dsig.VerifySignature(true), `${JSON.stringify(row)}\n${dsig.LastErrorText}`);
    if (!row.method.startsWith('hmac')) {
      const key = dsig.GetPublicKey();
      assert.equal(key.KeyType, { rsa: 'rsa', ecdsa: 'ecc', dsa: 'dsa' }[row.method.split('-')[0]]);
    }
  }
});

test('markup that an entity stands for is read, located and digested as its elements', () => {
  const part = '<item Id="i2">in the entity &amp; more<y/></item>';
  const dtd = `<!DOCTYPE doc [<!ENTITY part "${part.replace(/"/g, "'")}">]>\n`;
  const refs = reference('enveloped', 'sha256', 'c14n') +
    `<Reference URI="#i2"><DigestMethod Algorithm="${digests.sha256}"/><DigestValue/></Reference>`;
  const signature = `<Signature xmlns="${N1}"><SignedInfo><CanonicalizationMethod Algorithm="${canons.c14n}"/>` +
    `<SignatureMethod Algorithm="${methods['rsa-sha256']}"/>${refs}</SignedInfo><SignatureValue/>${keyInfos.cert}</Signature>`;
  // xmlsec1 signs the text with the markup written out; then the entity takes its place again.
  const made = xmlsecSign(keys, `${dtd}<doc><box>${part}</box>${signature}</doc>\n`, 'rsa-sha256');
  assert.ok(made.includes(part), made);
  const signed = made.replace(part, '&part;');
  const dsig = loaded(signed);
  assert.equal(dsig.NumReferences, 2);
  for (let i = 0; i < 2; i++) assert.ok(dsig.VerifyReferenceDigest(i), `${i} ${dsig.LastErrorText}`);
  succeeds(dsig, dsig.VerifySignature(true));
  // A second element with the id, outside the entity, makes the reference ambiguous.
  const twice = loaded(signed.replace('<box>', '<box><item Id="i2"/>'));
  assert.ok(!twice.VerifyReferenceDigest(1));
  assert.equal(twice.RefFailReason, 5);
});

// A reader that expands entities (xmllint --noent, and xmlsec1 after it) once saw other content than what
// verified here: a parameter entity that declares an entity first, or a default, and an external entity that
// adds an element of the signed Id before the signed one. Parameter entities are now read as that reader reads
// them, so that what they change fails the check here as it does in xmlsec1.
test('entities whose text is not read here fail the load; those read here are read as a reader that expands them does', () => {
  const item = '<x:item Id="i1" b="2" a="1">text &amp; more<!-- inside --><y:e/></x:item>';
  const signed = xmlsecSign(keys, template({ method: 'rsa-sha256', canon: 'exc', refs: ['id'] }), 'rsa-sha256');
  assert.ok(signed.includes(item), signed);
  const withDtd = (subset, from = item, to = from, base = signed) => base.replace(from, to).replace('<doc ', `<!DOCTYPE doc [${subset}]><doc `);
  // The key written in KeyValue: RSA by xmlsec1, EC here (xmlsec1 writes no EC key value).
  const rsaValue = xmlsecSign(keys, template({ method: 'rsa-sha256', canon: 'exc', refs: ['id'], keyInfo: 'keyValue' }), 'rsa-sha256');
  const ecGen = signer(keys, 'ec', { withCert: false });
  ecGen.SigLocation = 'doc';
  succeeds(ecGen, ecGen.AddSameDocRef('', 'sha256', 'EXCL_C14N', '', ''));
  const ecValue = ecGen.CreateXmlDSig(`<doc xmlns="urn:d" xmlns:x="urn:x" xmlns:y="urn:y">${item}</doc>`);
  succeeds(ecGen, ecValue !== null);
  const modulus = /<Modulus>([^<]*)</.exec(rsaValue)[1];
  const exponent = /<Exponent>([^<]*)</.exec(rsaValue)[1];
  const point = /PublicKey>([^<]*)</.exec(ecValue)[1];
  const other = item.replace('text', '1000');
  const otherAsValue = other.replace(/"/g, '&#34;');
  keys.write('evil.xml', `<x:item xmlns:x="urn:x" Id="i1">1000</x:item>`);
  const digestValue = /<DigestValue>([^<]*)</.exec(signed)[1];
  const signatureValue = /<SignatureValue>([^<]*)</.exec(signed)[1];
  const rows = [
    // The values of the signature written through entities, nested too, verify as they do once expanded.
    [withDtd(`<!ENTITY dv "${digestValue}">`, `>${digestValue}<`, '>&dv;<'), null, digestValue, true],
    [withDtd(`<!ENTITY d2 "${digestValue.slice(4)}"><!ENTITY dv "${digestValue.slice(0, 4)}&d2;">`, `>${digestValue}<`, '>&dv;<'), null, digestValue, true],
    [withDtd(`<!ENTITY sv "${signatureValue}">`, `>${signatureValue}<`, '>&sv;<'), null, signatureValue, true],
    [withDtd(`<!ENTITY m "${modulus}">`, `>${modulus}<`, '>&m;<', rsaValue), null, modulus, true],
    [withDtd(`<!ENTITY e "${exponent.trim()}">`, `>${exponent}<`, '>\n&e;\n<', rsaValue), null, exponent.trim(), true],
    [withDtd(`<!ENTITY p "${point}">`, `PublicKey>${point}<`, 'PublicKey>&p;<', ecValue), null, point, true, 'ec'],
    // What reads the same everywhere: an internal entity, and a parameter entity declared but not used.
    [withDtd('<!ENTITY t "text"><!ENTITY % p "<!ENTITY t \'1000\'>">', 'text &amp;', '&t; &amp;'), null, 'text &amp;'],
    [withDtd(`<!ENTITY % pe "<!ENTITY e '${otherAsValue}'>">%pe;<!ENTITY e '${item}'>`, item, '&e;'), null, '1000'],
    [withDtd('<!ENTITY % p "<!ATTLIST x:item currency CDATA \'BTC\'>">%p;'), null, 'currency="BTC"'],
    [withDtd('<!ENTITY x SYSTEM "evil.xml">', item, `&x;${item}`), 'entity whose text is not known', '1000'],
    [withDtd('<!ENTITY i "&x;"><!ENTITY x SYSTEM "evil.xml">', item, `&i;${item}`), 'entity whose text is not known', '1000'],
  ];
  for (const [xml, reason, seen, verifies, kind = 'rsa'] of rows) {
    const dsig = new quorvan.XmlDSig();
    const expanded = run('xmllint', ['--noent', '--dtdattr', '-'], { input: xml, cwd: keys.path() }).toString();
    assert.ok(expanded.includes(seen), expanded);
    keys.write('expanded.xml', expanded);
    const peer = spawnSync('xmlsec1', ['--verify', '--pubkey-cert-pem', `${kind}.crt`, '--id-attr:Id', 'item', 'expanded.xml'], { cwd: keys.path() });
    if (reason) {
      assert.notEqual(peer.status, 0, xml);
      fails(dsig, dsig.LoadSignature(xml), reason);
      fails(dsig, dsig.CanonicalizeXml(xml, 'C14N', false));
      continue;
    }
    succeeds(dsig, dsig.LoadSignature(xml));
    if (verifies) assert.equal(peer.status, 0, `${peer.stderr}`);
    assert.equal(dsig.VerifySignature(true), peer.status === 0, xml);
    if (peer.status !== 0) continue;
    // What docs/xmldsig.md gives as the way to read the signed data.
    const read = new quorvan.Xml();
    succeeds(read, read.LoadXml(dsig.CanonicalizeXml(xml, 'C14N', false)));
    assert.equal(read.SearchForAttribute(null, 'x:item', 'Id', 'i1').Content, 'text & more');
  }
  // Without a DTD an undeclared entity is no better known; nor is one whose text holds a '&' that begins no
  // reference.
  const unknown = [
    signed.replace('</doc>', '&nbsp;</doc>'),
    signed.replace(' a="1"', ' a="&u;"'),
    withDtd('<!ENTITY i "a &#38; b">', 'text &amp;', '&i; &amp;'),
  ];
  for (const xml of unknown) {
    const dsig = new quorvan.XmlDSig();
    fails(dsig, dsig.LoadSignature(xml), 'entity whose text is not known');
  }
});

// The issue's decoy: an Order that a reader finds first by Id o1, put before the signed one.
function signOrder() {
  const gen = signer(keys, 'rsa', { withCert: false });
  gen.SigLocation = 'Doc';
  succeeds(gen, gen.AddSameDocRef('o1', 'sha256', 'EXCL_C14N', '', ''));
  return gen;
}

const order = '<Doc><Order Id="o1"><Amount>10</Amount></Order></Doc>';
const escaped = (c) => [...c].map((u) => `U+${u.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`).join(' ');
// The first and the last character of each range of NameStartChar past ASCII (XML 1.0 fifth edition).
const nameStarts = ['\u00C0', '\u00D6', '\u00D8', '\u00F6', '\u00F8', '\u02FF', '\u0370', '\u037D', '\u037F', '\u1FFF',
  '\u200C', '\u200D', '\u2070', '\u218F', '\u2C00', '\u2FEF', '\u3001', '\uD7FF', '\uF900', '\uFDCF', '\uFDF0',
  '\uFFFD', '\u{10000}', '\u{EFFFF}', ':', '_'];
const withDecoy = (xml, dtd, tag) => dtd + xml.replace('<Doc>', `<Doc>${tag}<Amount>1000</Amount></Order>`);

// What xmllint --noent --dtdattr shows: is the first Order with Id o1 the decoy?
function xmllintSeesDecoy(xml) {
  const expanded = run('xmllint', ['--noent', '--dtdattr', '-'], { input: xml, cwd: keys.path() }).toString();
  const reader = new quorvan.Xml();
  succeeds(reader, reader.LoadXml(expanded));
  return reader.SearchForAttribute(null, 'Order', 'Id', 'o1').GetChildContent('Amount') === '1000';
}

// However the decoy spells Id o1, it is counted as the canonical form writes it.
test('two elements of one id, however the id is spelt, fail in verification and in signing', () => {
  const gen = signOrder();
  const signed = gen.CreateXmlDSig(order);
  succeeds(gen, signed);
  const rows = [
    ['', '<Order Id="&#111;1">'],
    ['', '<Order Id="o&#x31;">'],
    ['<!DOCTYPE Doc [<!ENTITY i "o1">]>', '<Order Id="&i;">'],
    ['<!DOCTYPE Doc [<!ATTLIST Order Id CDATA "o1">]>', '<Order>'],
    ['<!DOCTYPE Doc [<!ATTLIST Order Id CDATA #FIXED "o1">]>', '<Order>'],
    ['<!DOCTYPE Doc [<!ENTITY i "o1"><!ATTLIST Order Id CDATA "&i;">]>', '<Order>'],
    ['<!DOCTYPE Doc [<!ATTLIST Order Id ID #IMPLIED>]>', '<Order Id=" o1">'],
    ['<!DOCTYPE Doc [<!ATTLIST Order Id NMTOKEN #IMPLIED>]>', '<Order Id="o1  ">'],
    ['<!DOCTYPE Doc [<!ATTLIST Order Id NMTOKEN #IMPLIED>]>', '<Order Id="\r\no1\t">'],
  ];
  for (const [dtd, tag] of rows) {
    const xml = withDecoy(signed, dtd, tag);
    assert.ok(xmllintSeesDecoy(xml), xml);
    const dsig = loaded(xml);
    assert.ok(!dsig.VerifySignature(true), xml);
    assert.equal(dsig.RefFailReason, 5, xml);
    fails(gen, gen.CreateXmlDSig(withDecoy(order, dtd, tag)), 'Two elements carry');
  }
  // A character reference is no blank, so its type keeps it: the decoy's Id is another one, for xmllint too.
  const kept = withDecoy(signed, '<!DOCTYPE Doc [<!ATTLIST Order Id NMTOKEN #IMPLIED>]>', '<Order Id="o1&#10;">');
  assert.ok(!xmllintSeesDecoy(kept));
  const dsig = loaded(kept);
  succeeds(dsig, dsig.VerifySignature(true));
  const read = new quorvan.Xml();
  succeeds(read, read.LoadXml(dsig.CanonicalizeXml(kept, 'C14N', false)));
  assert.equal(read.SearchForAttribute(null, 'Order', 'Id', 'o1').GetChildContent('Amount'), '10');
  // The signed element is found by its id however it is spelt, as xmlsec1 finds it.
  const spelt = gen.CreateXmlDSig(order.replace('Id="o1"', 'Id="o&#x31;"'));
  succeeds(gen, spelt);
  succeeds(dsig, dsig.LoadSignature(spelt));
  succeeds(dsig, dsig.VerifySignature(true));
  keys.write('spelt.xml', spelt);
  run('xmlsec1', ['--verify', '--pubkey-cert-pem', 'rsa.crt', '--id-attr:Id', 'Order', 'spelt.xml'], { cwd: keys.path() });
});

// An enumeration or a notation type collapses the blanks of an Id as ID does: a decoy whose Id reads o1 so,
// before or after the signed element, is a second element with that id, in verification and in signing.
test('an Id under an enumerated or notation type counts as the canonical form writes it', () => {
  const wsu = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd';
  const soap = 'http://schemas.xmlsoap.org/soap/envelope/';
  const shapes = [
    // The element, the name of its id, and where its document holds it.
    ['Order', 'Id', (element) => `<Doc>${element}</Doc>`],
    ['Order', 'ID', (element) => `<Doc>${element}</Doc>`],
    ['Order', 'wsu:Id', (element) => `<Doc xmlns:wsu="${wsu}">${element}</Doc>`],
    ['soap:Body', 'wsu:Id', (element) => `<soap:Envelope xmlns:soap="${soap}" xmlns:wsu="${wsu}">` +
      `<soap:Header/>${element}</soap:Envelope>`],
  ];
  for (const [name, idName, document] of shapes) {
    const root = document('').match(/^<([^ >]+)/)[1];
    const gen = signer(keys, 'rsa', { withCert: false });
    gen.SigLocation = root === 'Doc' ? 'Doc' : `${root}|soap:Header`;
    succeeds(gen, gen.AddSameDocRef('o1', 'sha256', 'EXCL_C14N', '', ''));
    const genuine = `<${name} ${idName}="o1"><Amount>10</Amount></${name}>`;
    const decoy = `<${name} ${idName}=" o1 "><Amount>1000</Amount></${name}>`;
    const signed = succeeds(gen, gen.CreateXmlDSig(document(genuine)));
    for (const type of ['(o1|x)', 'NOTATION (o1|x)']) {
      const dtd = `<!DOCTYPE ${root} [<!ATTLIST ${name} ${idName} ${type} #IMPLIED>]>\n`;
      for (const [before, after] of [[decoy, ''], ['', decoy]]) {
        const row = `${name} ${idName} ${type} ${before ? 'before' : 'after'}`;
        const xml = dtd + signed.replace(genuine, before + genuine + after);
        // xmllint reads the decoy's Id as o1, and xmlsec1 refuses the document.
        const expanded = run('xmllint', ['--noent', '--dtdattr', '-'], { input: xml }).toString();
        assert.equal(expanded.match(/ (?:wsu:)?I[dD]="o1"/g).length, 2, row);
        keys.write('enumerated.xml', xml);
        const checked = spawnSync('xmlsec1', ['--verify', '--pubkey-cert-pem', 'rsa.crt', '--id-attr:' +
          idName.replace('wsu:', ''), name.replace('soap:', `${soap}:`), 'enumerated.xml'], { cwd: keys.path() });
        assert.notEqual(checked.status, 0, row);
        const dsig = loaded(xml);
        fails(dsig, dsig.VerifySignature(true), 'Two elements carry the referenced id.');
        assert.equal(dsig.RefFailReason, 5, row);
        fails(gen, gen.CreateXmlDSig(dtd + document(before + genuine + after)), 'Two elements carry');
      }
      // Alone, the element signs and verifies with its Id so declared, here and in xmlsec1.
      const alone = succeeds(gen, gen.CreateXmlDSig(dtd + document(genuine.replace('"o1"', '" o1"'))));
      succeeds(loaded(alone), loaded(alone).VerifySignature(true));
      keys.write('enumerated.xml', alone);
      run('xmlsec1', ['--verify', '--pubkey-cert-pem', 'rsa.crt', '--id-attr:' + idName.replace('wsu:', ''),
        name.replace('soap:', `${soap}:`), 'enumerated.xml'], { cwd: keys.path() });
    }
  }
});

// The verifier reads an element that an entity brings as any other; so does the signer, which then refuses a
// second element with the referenced id as the verifier and xmlsec1 do.
test('an element that an entity brings carries its id for the signer too', () => {
  const gen = signOrder();
  const dtd = '<!DOCTYPE Doc [<!ENTITY dec "<Order Id=\'o1\'><Amount>1000</Amount></Order>">]>\n';
  const withEntity = dtd + order.replace('<Doc>', '<Doc>&dec;');
  fails(gen, gen.CreateXmlDSig(withEntity), 'Two elements carry the referenced id.');
  const forged = dtd + succeeds(gen, gen.CreateXmlDSig(order)).replace('<Doc>', '<Doc>&dec;');
  const dsig = loaded(forged);
  fails(dsig, dsig.VerifySignature(true), 'Two elements carry the referenced id.');
  assert.equal(dsig.RefFailReason, 5);
  assert.notEqual(xmlsecVerifies(keys, forged, 'rsa', { idNodes: ['Order'] }), true);
  // An entity in the document that brings an element with an object's id.
  const objects = signer(keys, 'rsa', { withCert: false });
  objects.SigLocation = 'Doc';
  succeeds(objects, objects.AddObject('obj', '<Amount>10</Amount>', '', ''));
  succeeds(objects, objects.AddObjectRef('obj', 'sha256', 'EXCL_C14N', '', ''));
  fails(objects, objects.CreateXmlDSig(withEntity.replace(/o1/g, 'obj')), 'Two elements carry the referenced id.');
  // Without the second element the entity's content is signed as the verifier reads it.
  const single = dtd.replace('Id=\'o1\'', 'Id=\'o2\'') + order.replace('<Doc>', '<Doc>&dec;');
  const signed = succeeds(gen, gen.CreateXmlDSig(single));
  succeeds(loaded(signed), loaded(signed).VerifySignature(true));
});

// The signature's own objects are part of the signed document: an id that both an object and the document
// carry has two carriers for the verifier and xmlsec1, so the signer refuses it, whichever side is referenced.
test('an id that the signature\'s object carries, beside the document or alone, is refused by the signer', () => {
  const entity = '<!DOCTYPE Doc [<!ENTITY d "<Data Id=\'o1\'>v</Data>">]>';
  // [document, object content, reference: by the document's id or to the object]
  const rows = [
    [order, '<Data Id="o1">v</Data>', 'same'],
    [entity + order, '&d;', 'same'],
    [order.replace('"o1"', '"obj1"'), '<Data>v</Data>', 'object'],
    [order, '<Data><Data Id="obj1">v</Data></Data>', 'object'],
  ];
  for (const [document, content, kind] of rows) {
    const gen = signer(keys, 'rsa', { withCert: false });
    gen.SigLocation = 'Doc';
    succeeds(gen, gen.AddObject('obj1', content, '', ''));
    if (kind === 'same') succeeds(gen, gen.AddSameDocRef('o1', 'sha256', 'EXCL_C14N', '', ''));
    else succeeds(gen, gen.AddObjectRef('obj1', 'sha256', 'EXCL_C14N', '', ''));
    fails(gen, gen.CreateXmlDSig(document), 'Two elements carry the referenced id.');
  }
  // An id that the object alone carries is out of reach of a reference into the document, and the refusal
  // says where it was found.
  for (const [document, content] of [[order.replace('"o1"', '"o2"'), '<Data Id="o1">v</Data>'], [entity + order.replace('"o1"', '"o2"'), '&d;']]) {
    const gen = signOrder();
    succeeds(gen, gen.AddObject('obj1', content, '', ''));
    fails(gen, gen.CreateXmlDSig(document), /carried only by the signature's own Object or KeyInfo[^]*id: o1[^]*element: Data/);
    assert.doesNotMatch(gen.LastErrorText, /Did not find/);
  }
  // With ids of their own, the object and the element sign, and both verifiers accept the result.
  const gen = signOrder();
  succeeds(gen, gen.AddObject('obj1', '<Data Id="o2">v</Data>', '', ''));
  succeeds(gen, gen.AddObjectRef('obj1', 'sha256', 'EXCL_C14N', '', ''));
  const signed = succeeds(gen, gen.CreateXmlDSig(order));
  succeeds(loaded(signed), loaded(signed).VerifySignature(true));
  assert.equal(xmlsecVerifies(keys, signed, 'rsa', { idNodes: ['Order'] }), true);
});

// A same-document reference to an id of the signature's own elements is refused, and the refusal names the
// element that carries it; a reference into the document beside it signs as ever.
test('a same-document reference to an id of the signature itself is refused, naming its carrier', () => {
  const rows = [
    ['SignedInfoId', (gen) => { gen.SignedInfoId = 's1'; }, 'SignedInfo'],
    ['SigValueId', (gen) => { gen.SigValueId = 's1'; }, 'SignatureValue'],
    ['SigId', (gen) => { gen.SigId = 's1'; }, 'Signature'],
    ["a reference's Id", (gen) => { succeeds(gen, gen.SetRefIdAttr('o1', 's1')); }, 'Reference'],
    ["an Object's Id", (gen) => { succeeds(gen, gen.AddObject('s1', '<Data>v</Data>', '', '')); }, 'Object'],
  ];
  const wrong = [];
  for (const [row, give, carrier] of rows) {
    const gen = signOrder();
    give(gen);
    succeeds(gen, gen.AddSameDocRef('s1', 'sha256', 'EXCL_C14N', '', ''));
    const signed = gen.CreateXmlDSig(order);
    const named = new RegExp(`carried only by the signature's own ${carrier}, not by the document[^]*id: s1`);
    if (signed || !named.test(gen.LastErrorText) || /Object or KeyInfo/.test(gen.LastErrorText))
      wrong.push([row, signed ? 'signed' : gen.LastErrorText.match(/The referenced id[^\n]*/)?.[0]]);
  }
  assert.deepEqual(wrong, []);
  const gen = signOrder();
  gen.SignedInfoId = 's1';
  const signed = succeeds(gen, gen.CreateXmlDSig(order));
  succeeds(loaded(signed), loaded(signed).VerifySignature(true));
  assert.equal(xmlsecVerifies(keys, signed, 'rsa', { idNodes: ['Order'] }), true);
});

// A same-document reference to the id that KeyInfoId gives signs the KeyInfo, whichever was set first: the id in
// force when signing counts, and both verifiers accept the result, alone or beside a reference into the document.
test('a reference to KeyInfoId signs the KeyInfo whether the id is set before the reference or after', () => {
  const signed = [];
  for (const beside of [false, true]) {
    for (const keyInfoFirst of [true, false]) {
      const where = `${keyInfoFirst ? 'KeyInfoId first' : 'reference first'}${beside ? ', beside o1' : ''}`;
      const gen = beside ? signOrder() : Object.assign(signer(keys, 'rsa', { withCert: false }), { SigLocation: 'Doc' });
      gen.KeyInfoType = 'KeyValue';
      if (keyInfoFirst) gen.KeyInfoId = 'ki';
      succeeds(gen, gen.AddSameDocRef('ki', 'sha256', 'EXCL_C14N', '', ''));
      if (!keyInfoFirst) gen.KeyInfoId = 'ki';
      const xml = gen.CreateXmlDSig(order);
      assert.notEqual(xml, null, `${where}: ${gen.LastErrorText}`);
      assert.match(xml, /<ds:Reference URI="#ki">[^]*<ds:KeyInfo Id="ki">/, where);
      succeeds(loaded(xml), loaded(xml).VerifySignature(true));
      assert.equal(xmlsecVerifies(keys, xml, 'rsa', { idNodes: ['Order', 'KeyInfo'] }), true, where);
      signed.push(xml);
    }
  }
  assert.equal(signed[0], signed[1]);
  assert.equal(signed[2], signed[3]);
  // The id in force counts: a KeyInfo given another id since leaves the reference with no carrier.
  const gen = Object.assign(signer(keys, 'rsa', { withCert: false }), { SigLocation: 'Doc', KeyInfoType: 'KeyValue', KeyInfoId: 'ki' });
  succeeds(gen, gen.AddSameDocRef('ki', 'sha256', 'EXCL_C14N', '', ''));
  gen.KeyInfoId = 'k2';
  fails(gen, gen.CreateXmlDSig(order), 'Did not find same-document Reference Id');
});

// XML forbids a '<' in an attribute value, through an entity too; xmllint refuses such a document, and so
// do the loader, the canonicaliser and the signer, wherever the attribute stands.
test('markup through an entity in an attribute value fails the load, the signing and the canonical form', () => {
  const gen = signOrder();
  const signed = succeeds(gen, gen.CreateXmlDSig(order));
  const dsig = new quorvan.XmlDSig();
  const rows = [
    ['<!ENTITY e "<b>x</b>">', '<Note a="&e;"/>'],
    ['<!ENTITY e "<b>x</b>"><!ENTITY f "y&e;">', '<Note a="&f;"/>'],
    ['<!ENTITY e "&#60;b/>">', '<Note a="&e;"/>'],
    ['<!ENTITY e "<b>x</b>"><!ATTLIST Note a CDATA "&e;">', '<Note/>'],
    ['<!ENTITY e "<b>x</b>"><!ATTLIST Unused a CDATA "&e;">', '<Note/>'],
  ];
  for (const [declarations, note] of rows) {
    const dtd = `<!DOCTYPE Doc [${declarations}]>\n`;
    for (const xml of [dtd + signed.replace('</Doc>', `${note}</Doc>`),
      dtd + signed.replace('<Amount>10', `${note}<Amount>10`)]) {
      assert.notEqual(spawnSync('xmllint', ['--noout', '-'], { input: xml }).status, 0, xml);
      assert.equal(dsig.CanonicalizeXml(xml, 'C14N', false), null, xml);
      fails(dsig, dsig.LoadSignature(xml), 'holds \'<\'');
      fails(gen, gen.CreateXmlDSig(xml.replace(/<Signature[\s\S]*<\/Signature>/, '')), 'not well-formed');
    }
  }
  // A character reference to '<' that the entity's replacement keeps as a reference is text.
  const escaped = '<!DOCTYPE Doc [<!ENTITY e "&#38;#60;b/>">]>\n' + signed.replace('</Doc>', '<Note a="&e;"/></Doc>');
  assert.equal(spawnSync('xmllint', ['--noout', '-'], { input: escaped }).status, 0);
  succeeds(loaded(escaped), loaded(escaped).VerifySignature(true));
});

// The loader, the signer and the canonicaliser read the prolog, the internal subset and the tags through the
// same scanners: a document that one refuses as not well-formed, all refuse, as xmllint and xmlsec1 do. A
// second DOCTYPE could give a decoy the signed id by a default.
test('a document that is not well-formed fails every load, the verification, the signing and the canonical form', () => {
  const gen = signOrder();
  const signed = succeeds(gen, gen.CreateXmlDSig(order));
  const before = (prolog) => (xml) => prolog + xml;
  const subset = (declarations) => before(`<!DOCTYPE Doc [${declarations}]>`);
  const inDoc = (markup) => (xml) => xml.replace('<Doc>', `<Doc>${markup}`);
  const rows = [
    ['two empty subsets', before('<!DOCTYPE Doc []><!DOCTYPE Doc []>')],
    ['two without subsets', before('<!DOCTYPE Doc>\n<!DOCTYPE Doc>\n')],
    ['one naming another root', before('<!DOCTYPE Doc><!DOCTYPE Other>')],
    ['a comment between two', before('<!DOCTYPE Doc><!-- between --><!DOCTYPE Doc>')],
    ['a processing instruction between two', before('<!DOCTYPE Doc><?pi x?><!DOCTYPE Doc>')],
    ['a second giving a decoy the id', (xml) => withDecoy(xml, '<!DOCTYPE Doc []><!DOCTYPE Doc [<!ATTLIST Order Id ID "o1">]>', '<Order>')],
    ['a DOCTYPE after the root', (xml) => `${xml}<!DOCTYPE Doc>`],
    ['a DOCTYPE inside the root', (xml) => xml.replace('<Doc>', '<Doc><!DOCTYPE Doc>')],
    ['a DOCTYPE naming nothing', before('<!DOCTYPE>')],
    ['a subset naming nothing', before('<!DOCTYPE [<!ENTITY t "x">]>')],
    ['a "<" in a default of no element here', subset('<!ATTLIST Note a CDATA "<">')],
    ['a "<" in a default of the signed element', subset('<!ATTLIST Order a CDATA "<">')],
    ['a "<" in an apostrophed default', subset("<!ATTLIST Note a CDATA 'x<y'>")],
    ['a "<" in a default declared again', subset('<!ATTLIST Note a CDATA "x"><!ATTLIST Note a CDATA "<">')],
    ['a "<" in a fixed default', subset('<!ATTLIST Note a CDATA #FIXED "<">')],
    ['text in the subset', subset('<!ENTITY t "x"> junk ')],
    ['a tag in the subset', subset('<x>')],
    ['a declaration of no kind', subset('<!FOO>')],
    ['"--" in a comment of the subset', subset('<!-- a -- b -->')],
    ['a processing instruction without a target', subset('<? x?>')],
    ['a subset closed by "]]>"', subset('<!ENTITY t "x">]')],
    ['an entity with more than its value', subset('<!ENTITY t "x" "y">')],
    ['an attribute without its default', subset('<!ATTLIST Order a CDATA>')],
    ['an attribute without its type', subset('<!ATTLIST Order a>')],
    ['an element declaration naming nothing', subset('<!ELEMENT>')],
    // The XML declaration, and processing instructions that take its name.
    ['a second XML declaration', before('<?xml version="1.0"?><?xml version="1.0"?>')],
    ['an XML declaration after a comment', before('<!-- c --><?xml version="1.0"?>')],
    ['an XML declaration after white space', before(' <?xml version="1.0"?>')],
    ['an XML declaration inside the root', inDoc('<?xml version="1.0"?>')],
    ['an XML declaration without a version', before('<?xml encoding="UTF-8"?>')],
    ['an XML declaration without anything', before('<?xml?>')],
    ['a version 2.0', before('<?xml version="2.0"?>')],
    ['the encoding before the version', before('<?xml encoding="UTF-8" version="1.0"?>')],
    ['standalone "maybe"', before('<?xml version="1.0" standalone="maybe"?>')],
    ['an unknown pseudo-attribute', before('<?xml version="1.0" junk="1"?>')],
    ['quotes that do not match', before('<?xml version=\'1.0"?>')],
    ['a processing instruction named XML', before('<?XML version="1.0"?>')],
    ['a processing instruction named xMl inside', inDoc('<?xMl x?>')],
    ['an XML declaration in the subset', subset('<?xml version="1.0"?>')],
    // Declarations of the subset.
    ['a DOCTYPE naming no name', before('<!DOCTYPE 1Doc>')],
    ['a raw "&" in an entity', subset('<!ENTITY t "a&b">')],
    ['"&;" in an entity', subset('<!ENTITY t "&;">')],
    ['a reference to NUL in an entity', subset('<!ENTITY t "&#0;">')],
    ['a reference to a surrogate in an entity', subset('<!ENTITY t "&#xD800;">')],
    ['a reference to U+FFFE in an entity', subset('<!ENTITY t "&#xFFFE;">')],
    ['an entity without quotes', subset('<!ENTITY t x>')],
    ['an entity named by no name', subset('<!ENTITY 1t "x">')],
    ['an external entity without its literal', subset('<!ENTITY t SYSTEM>')],
    ['an attribute of no type', subset('<!ATTLIST Note a BOGUS "x">')],
    ['an enumeration without "|"', subset('<!ATTLIST Note a (x y) "x">')],
    ['a notation type without a list', subset('<!ATTLIST Note a NOTATION "x">')],
    ['an attribute list of no element', subset('<!ATTLIST 1Note a CDATA "x">')],
    ['an attribute named by no name', subset('<!ATTLIST Note 1a CDATA "x">')],
    ['an element of no content', subset('<!ELEMENT Note BOGUS>')],
    ['an element of two separators', subset('<!ELEMENT Note (a,|b)>')],
    ['mixed content without "*"', subset('<!ELEMENT Note (#PCDATA|a)>')],
    ['an element named by no name', subset('<!ELEMENT 1Note ANY>')],
    ['a notation without an identifier', subset('<!NOTATION n>')],
    // The document element.
    ['"]]>" in text', inDoc('<Note>a ]]> b</Note>')],
    ['an element named by no name', inDoc('<1Note/>')],
    ['an element name with ";"', inDoc('<No;te/>')],
    ['an attribute named by no name', inDoc('<Note 1a="x"/>')],
    ['an attribute name with ";"', inDoc('<Note a;b="x"/>')],
    ['a reference to a surrogate', inDoc('<Note a="&#xDFFF;"/>')],
    ['an empty document after a declaration', () => '<?xml version="1.0"?>'],
    // The productions of XML 1.0 (fifth edition) for names: characters that no name holds, and those that
    // only follow its first.
    ...['\u00B7', '\u0300', '\u203F', '-', '.', '9'].map((c) => [`${escaped(c)} at the start of a name`, inDoc(`<${c}a/>`)]),
    ...['\u00D7', '\u00F7', '\u037E', '\u2000', '\u200B', '\u2041', '\u3000', '\uFDD0', '\u2190', '\u2FF0', '\u{F0000}'].flatMap((c) => [
      [`${escaped(c)} in an element name`, inDoc(`<a${c}b/>`)],
      [`${escaped(c)} in an attribute name`, inDoc(`<Note a${c}b="1"/>`)],
      [`${escaped(c)} in a processing instruction's target`, inDoc(`<?p${c}q x?>`)],
      [`${escaped(c)} in an entity's name`, subset(`<!ENTITY t${c}u "x">`)],
    ]),
    // The white space, literals and tokens of the declarations (XML 1.0 sections 3.2, 3.3, 4.2 and 4.7).
    ['no space after <!ENTITY', subset('<!ENTITYe "v">')],
    ['no space after <!ATTLIST', subset('<!ATTLISTOrder Id ID #IMPLIED>')],
    ['no space after <!ELEMENT', subset('<!ELEMENTNote ANY>')],
    ['no space after <!NOTATION', subset('<!NOTATIONn SYSTEM "n">')],
    ['no space after the "%" of a parameter entity', subset('<!ENTITY %p "x">')],
    ['no space between an enumeration and its default', subset('<!ATTLIST Note a (x|y)#IMPLIED>')],
    ['no space between a default and the next attribute', subset('<!ATTLIST Note a CDATA "x"b CDATA #IMPLIED>')],
    ['no space after #FIXED', subset('<!ATTLIST Note a CDATA #FIXED"x">')],
    ['an empty enumeration', subset('<!ATTLIST Note a () #IMPLIED>')],
    ['a "[" in a public identifier', subset('<!NOTATION n PUBLIC "[">')],
    ['a "[" in an entity\'s public identifier', subset('<!ENTITY e PUBLIC "a[b" "e.xml">')],
    // The constraints on entities.
    ['an entity in a default before its declaration', subset('<!ATTLIST Note a CDATA "&e;"><!ENTITY e "v">')],
    ['an entity in a default through one declared after it', subset('<!ENTITY e "&f;"><!ATTLIST Note a CDATA "&e;"><!ENTITY f "v">')],
    ['"]]>" brought into content by an entity', (xml) => subset('<!ENTITY e "]]>">')(inDoc('<Note>&e;</Note>')(xml))],
    ['"]]>" by a character reference in an entity', (xml) => subset('<!ENTITY e "]]&#62;">')(inDoc('<Note>&e;</Note>')(xml))],
    ['"]]>" through a second entity', (xml) => subset('<!ENTITY e "x]]>"><!ENTITY f "&e;">')(inDoc('<Note>&f;</Note>')(xml))],
    ['a parameter entity inside a declaration', subset('<!ENTITY % q "\'x\'"><!ATTLIST Note a CDATA %q;>')],
    ['a parameter entity declared after its use', subset('%p;<!ENTITY % p "<!ENTITY t \'x\'>">')],
    ['a parameter entity that is no declaration', subset('<!ENTITY % p "text">%p;')],
    ['a parameter entity that opens a section', subset('<!ENTITY % p "<![INCLUDE[<!ENTITY t \'x\'>]]>">%p;')],
    ['a parameter entity whose declaration is cut', subset('<!ENTITY % p "<!ATTLIST Note a CDATA">%p;')],
    // A declared encoding that the bytes of the string are not in, that is not known, or that a signed text
    // would be read otherwise in.
    ...['x-nonsense', 'UTF-16', 'UTF-32', 'EBCDIC-US', 'UTF-7'].map((name) =>
      [`the encoding ${name} declared over UTF-8`, before(`<?xml version="1.0" encoding="${name}"?>`)]),
    ['US-ASCII declared over a letter that it lacks', (xml) => `<?xml version="1.0" encoding="US-ASCII"?>${inDoc('<Note>\u00E9</Note>')(xml)}`],
    // Characters that XML does not allow, wherever they stand.
    ...['\x01', '\x0B', '\x1F', '\uFFFE', '\uFFFF'].flatMap((c) => {
      const name = `U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
      return [
        [`${name} in text`, inDoc(`<Note>a${c}b</Note>`)],
        [`${name} in an attribute`, inDoc(`<Note a="a${c}b"/>`)],
        [`${name} in a comment`, inDoc(`<!--a${c}b-->`)],
        [`${name} in a processing instruction`, inDoc(`<?p a${c}b?>`)],
        [`${name} in CDATA`, inDoc(`<![CDATA[a${c}b]]>`)],
        [`${name} in an entity`, subset(`<!ENTITY t "a${c}b">`)],
        [`${name} in the prolog`, before(`<!--a${c}b-->`)],
      ];
    }),
  ];
  const dsig = new quorvan.XmlDSig();
  for (const [what, change] of rows) {
    const xml = change(signed);
    assert.notEqual(spawnSync('xmllint', ['--noout', '-'], { input: xml }).status, 0, what);
    assert.notEqual(xmlsecVerifies(keys, xml, 'rsa', { idNodes: ['Order'] }), true, what);
    for (const version of ['C14N', 'EXCL_C14N']) assert.equal(dsig.CanonicalizeXml(xml, version, false), null, what);
    assert.equal(dsig.CanonicalizeFragment(change(order), 'o1', 'EXCL_C14N', '', false), null, what);
    // Each refused load leaves no document loaded, not the one loaded before it.
    const bytes = new quorvan.BinData();
    succeeds(bytes, bytes.AppendString(xml, 'utf-8'));
    const builder = new quorvan.StringBuilder();
    builder.Append(xml);
    for (const load of [() => dsig.LoadSignature(xml), () => dsig.LoadSignatureBd(bytes), () => dsig.LoadSignatureSb(builder)]) {
      succeeds(dsig, dsig.LoadSignature(signed));
      assert.equal(load(), false, what);
      fails(dsig, dsig.VerifySignature(true), 'No signature is loaded.');
    }
    fails(gen, gen.CreateXmlDSig(change(order)), 'not well-formed');
    const unsigned = new quorvan.StringBuilder();
    unsigned.Append(change(order));
    fails(gen, gen.CreateXmlDSigSb(unsigned), 'not well-formed');
  }
  // Their well-formed neighbours verify here and in xmlsec1, and are signed.
  const sound = [
    subset('<!ATTLIST Note a CDATA "&lt;" b CDATA #IMPLIED c CDATA #REQUIRED d CDATA #FIXED \'x>y\'>'),
    subset('<!-- a - b --><?pi x?><!ENTITY t "x" ><!ELEMENT Note ANY> '),
    before('<!DOCTYPE Doc>\n<!-- after -->\n<?pi x?>\n'),
    before('<?xml version="1.0" encoding="windows-1252" standalone="no" ?>\n<?xml-stylesheet href="a"?>'),
    before('<?xml version="1.1"?>'),
    subset('<!ELEMENT Note (#PCDATA|a)*><!ELEMENT a (b?,(c|d)*)+><!ELEMENT e EMPTY><!ELEMENT f (#PCDATA)>' +
      '<!NOTATION n PUBLIC "p"><!NOTATION m SYSTEM "m"><!ENTITY u SYSTEM "u" NDATA n>' +
      '<!ATTLIST Note a (x|y) "z" b NOTATION (n|m) #IMPLIED c NMTOKENS "1 -2">' +
      '<!ENTITY t "&#x85;&#x7F;&u; &#x10000;">'),
    inDoc('<Note a="\x7F\u0085&#x85;">\x7F\u0085\uFEFF]]&gt;]>]</Note><N\u00E9 a\u00E9="1"/>'),
    // Names of the characters that each range of the productions allows, first and last, and those that only
    // follow the first.
    inDoc(nameStarts.map((c, i) => `<${c}\u00B7\u0300\u036F\u203F\u2040-.9${i}${c} ${c}a="1"/><?${c}x y?>`).join('')),
    // Parameter entities declared and used between declarations, comments and processing instructions among
    // them, and an entity whose "]]>" stands in an attribute.
    subset('<!ENTITY % d "<!ATTLIST Note a CDATA \'x\'>"> %d;'),
    subset('<!ENTITY % d "<!-- c --><?pi x?> <!ENTITY &#37; e \'<!ENTITY t &#34;deep&#34;>\'>">%d; %e; <!-- %d; -->'),
    (xml) => subset('<!ENTITY e "]]>">')(inDoc('<Note a="&e;"/>')(xml)),
    (xml) => subset('<!ENTITY e "v"><!ATTLIST Note a CDATA "&e;">')(inDoc('<Note/>')(xml)),
    before('<?xml version="1.0" encoding="windows-1252"?>'),
    before('<?xml version="1.0" encoding="US-ASCII"?>'),
  ];
  for (const change of sound) {
    const xml = change(signed);
    assert.equal(spawnSync('xmllint', ['--noout', '-'], { input: xml }).status, 0, xml);
    assert.equal(xmlsecVerifies(keys, xml, 'rsa', { idNodes: ['Order'] }), true, xml);
    succeeds(loaded(xml), loaded(xml).VerifySignature(true));
    // What is signed here, xmlsec1 verifies.
    const ours = succeeds(gen, gen.CreateXmlDSig(change(order)));
    assert.equal(xmlsecVerifies(keys, ours, 'rsa', { idNodes: ['Order'] }), true, ours);
    const builder = new quorvan.StringBuilder();
    builder.Append(change(order));
    succeeds(gen, gen.CreateXmlDSigSb(builder));
    succeeds(loaded(builder.GetAsString()), loaded(builder.GetAsString()).VerifySignature(true));
  }
});

// An entity's replacement text is read as content is: what stands in its CDATA sections, comments and
// processing instructions is no reference, and its markup must be well-formed. The signer refused W3C's
// valid-sa-114, whose CDATA section holds "&foo;", though the loader and the canonical form took it.
test('entities whose text holds CDATA, comments, instructions, elements and references are read as xmllint reads them, on every path', () => {
  const withEntity = (declarations, doc = order.replace('<Amount>10</Amount>', '<Amount>10</Amount>&e;')) =>
    `<!DOCTYPE Doc [${declarations}]>${doc}`;
  const sound = [
    '<!ENTITY e "<![CDATA[&foo;]]>">',
    '<!ENTITY e "<![CDATA[a &#38; b &#60;c/> ]] >]]>">',
    '<!ENTITY e "<!-- &x; &#38; --><?pi &y; &#38;?>t">',
    '<!ENTITY e "<p a=\'&#38;#60;&q;\'><b>&f;</b><c/></p>"><!ENTITY f "in &#38;amp; f"><!ENTITY q "v">',
    '<!ENTITY c "<![CDATA[&z;<]]>"><!ENTITY e "<p>&c;</p>">',
    '<!ENTITY e "&#60;p&#62;x&#60;/p&#62;&#60;![CDATA[&#38;w;]]&#62;">',
    '<!ENTITY e "<![CDATA[]]]]><![CDATA[>]]>">',
  ].map((declarations) => withEntity(declarations));
  const canonical = (xml, flag) => run('xmllint', [flag, '-'], { input: xml }).toString();
  const dsig = new quorvan.XmlDSig();
  // W3C's case itself, as its own document.
  const sa114 = '<!DOCTYPE doc [<!ENTITY e "<![CDATA[&foo;]]>">]><doc>&e;</doc>';
  assert.equal(canonical(sa114, '--c14n'), '<doc>&amp;foo;</doc>');
  assert.equal(succeeds(dsig, dsig.CanonicalizeXml(sa114, 'C14N', false)), '<doc>&amp;foo;</doc>');
  const gen114 = signer(keys, 'rsa', { withCert: false });
  gen114.SigLocation = 'doc';
  succeeds(gen114, gen114.AddSameDocRef('', 'sha256', 'C14N', '', ''));
  const signed114 = succeeds(gen114, gen114.CreateXmlDSig(sa114));
  assert.equal(xmlsecVerifies(keys, run('xmllint', ['--noent', '-'], { input: signed114 }).toString(), 'rsa'), true);
  succeeds(loaded(signed114), loaded(signed114).VerifySignature(true));

  for (const xml of sound) {
    for (const [flag, version] of [['--c14n', 'C14N'], ['--exc-c14n', 'EXCL_C14N']]) {
      assert.equal(succeeds(dsig, dsig.CanonicalizeXml(xml, version, true)), canonical(xml, flag), `${version} ${xml}`);
    }
    const fragment = canonical(xml, '--exc-c14n').match(/<Order[\s\S]*<\/Order>/)[0];
    assert.equal(succeeds(dsig, dsig.CanonicalizeFragment(xml, 'o1', 'EXCL_C14N', '', true)), fragment, xml);

    const gen = signOrder();
    succeeds(gen, gen.AddSameDocRef('', 'sha256', 'C14N', '', ''));
    const builder = new quorvan.StringBuilder();
    builder.Append(xml);
    const unsigned = new quorvan.StringBuilder();
    unsigned.Append(xml);
    assert.match(succeeds(gen, gen.ConstructSignedInfo(unsigned)), /^<ds:SignedInfo/, xml);
    succeeds(gen, gen.CreateXmlDSigSb(builder));
    for (const signed of [succeeds(gen, gen.CreateXmlDSig(xml)), builder.GetAsString()]) {
      assert.ok(signed.includes('<Amount>10</Amount>&e;'), signed);
      // xmlsec1 reads the entities once xmllint has put their markup in place.
      const expanded = run('xmllint', ['--noent', '-'], { input: signed }).toString();
      assert.equal(xmlsecVerifies(keys, expanded, 'rsa', { idNodes: ['Order'] }), true, signed);
      const bytes = new quorvan.BinData();
      succeeds(bytes, bytes.AppendString(signed, 'utf-8'));
      const text = new quorvan.StringBuilder();
      text.Append(signed);
      for (const load of [(d) => d.LoadSignature(signed), (d) => d.LoadSignatureBd(bytes), (d) => d.LoadSignatureSb(text)]) {
        const verifier = new quorvan.XmlDSig();
        succeeds(verifier, load(verifier));
        assert.equal(succeeds(verifier, verifier.VerifySignature(true)), true, signed);
      }
    }
  }

  // Their malformed twins: a CDATA section or a comment left open, "]]>" outside a CDATA section, "<!" that
  // opens neither, directly and through a second entity.
  const broken = [
    '<!ENTITY e "<![CDATA[&foo;">',
    '<!ENTITY e "<b/>]]>">',
    '<!ENTITY e "<![CDATA[x]]>]]>">',
    '<!ENTITY e "<!-- x">',
    '<!ENTITY e "<!ELEMENT x ANY>">',
    '<!ENTITY c "<![CDATA[x"><!ENTITY e "<p>&c;</p>">',
  ].map((declarations) => withEntity(declarations));
  const gen = signOrder();
  for (const xml of broken) {
    assert.notEqual(spawnSync('xmllint', ['--noout', '-'], { input: xml }).status, 0, xml);
    for (const version of ['C14N', 'EXCL_C14N']) assert.equal(dsig.CanonicalizeXml(xml, version, false), null, xml);
    assert.equal(dsig.CanonicalizeFragment(xml, 'o1', 'EXCL_C14N', '', false), null, xml);
    const builder = new quorvan.StringBuilder();
    builder.Append(xml);
    const bytes = new quorvan.BinData();
    succeeds(bytes, bytes.AppendString(xml, 'utf-8'));
    for (const load of [(d) => d.LoadSignature(xml), (d) => d.LoadSignatureBd(bytes), (d) => d.LoadSignatureSb(builder)]) {
      assert.equal(load(new quorvan.XmlDSig()), false, xml);
    }
    fails(gen, gen.CreateXmlDSig(xml), 'not well-formed');
    fails(gen, gen.CreateXmlDSigSb(builder), 'not well-formed');
    assert.equal(gen.ConstructSignedInfo(builder), null, xml);
  }
});

// A character reference in an entity's text gives its character in an attribute value, where white space
// written as itself is a blank (XML 1.0 section 3.3.3). xmllint --c14n makes a blank of both, which libxml2 is
// known to do, so the oracle is Python's expat; xmlsec1 computes the character too.
test('a character reference through an entity in an attribute value is its character, as expat reads it, and xmlsec1 verifies what is signed', () => {
  const rows = [
    ['a tab', '<!ENTITY e "a&#38;#9;b">'],
    ['a line feed, through a second entity', '<!ENTITY e "x&f;"><!ENTITY f "&#38;#10;y">'],
    ['a carriage return', '<!ENTITY e "a&#38;#13;b">'],
    ['a tab and a line feed', '<!ENTITY e "a&#38;#9;b&#38;#10;c">'],
    // White space written as itself becomes a blank.
    ['a tab written as itself', '<!ENTITY e "a&#9;b">'],
  ];
  const documents = rows.map(([name, declarations]) => [name, `<!DOCTYPE Doc [${declarations}]>${order.replace('<Doc>', '<Doc at="&e;">')}`]);
  const values = python(`import xml.parsers.expat
out = []
for text in data:
    values = []
    parser = xml.parsers.expat.ParserCreate()
    parser.StartElementHandler = lambda name, attributes: values.append(attributes.get('at'))
    parser.Parse(text, True)
    out.append(values[0])
print(json.dumps(out))`, documents.map(([, xml]) => xml));
  const escapes = { '\t': '&#x9;', '\n': '&#xA;', '\r': '&#xD;' };
  const dsig = new quorvan.XmlDSig();
  for (const [index, [name, xml]] of documents.entries()) {
    const canonical = succeeds(dsig, dsig.CanonicalizeXml(xml, 'C14N', false));
    assert.equal(canonical.match(/<Doc at="([^"]*)"/)[1], values[index].replace(/[\t\n\r]/g, (c) => escapes[c]), name);
    if (name.includes('itself')) continue;
    const gen = signer(keys, 'rsa');
    gen.SigLocation = 'Doc';
    succeeds(gen, gen.AddSameDocRef('', 'sha256', 'C14N', '', ''));
    const signed = succeeds(gen, gen.CreateXmlDSig(xml));
    assert.equal(xmlsecVerifies(keys, signed, 'rsa'), true, name);
    succeeds(loaded(signed), loaded(signed).VerifySignature(true));
  }
  // What xmlsec1 signs, verifies here.
  const [, xml] = documents[3];
  const peer = xmlsecSign(keys, xml.replace('</Doc>', `<Signature xmlns="${N1}"><SignedInfo>` +
    `<CanonicalizationMethod Algorithm="${canons.c14n}"/><SignatureMethod Algorithm="${methods['rsa-sha256']}"/>` +
    `<Reference URI="">${'<Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/></Transforms>'}` +
    `<DigestMethod Algorithm="${digests.sha256}"/><DigestValue/></Reference></SignedInfo><SignatureValue/>${keyInfos.cert}</Signature></Doc>`), 'rsa-sha256');
  assert.ok(peer);
  const verifier = loaded(peer);
  assert.equal(succeeds(verifier, verifier.VerifySignature(true)), true);
});

// Line ends are normalised in the input alone (XML 1.0 section 2.11): a CR that a reference in an entity's
// literal gives stays a CR in content, in a CDATA section or markup of the replacement, and through a parameter
// entity; in an attribute value it is a blank, as all white space that an entity brings. It was read as LF.
// Python's expat is the oracle; xmllint --c14n makes an LF of it, as libxml2 normalises such text again.
test('a CR from a reference in an entity\'s literal stays a CR, as expat reads it, and xmlsec1 verifies what is signed', () => {
  const rows = [
    ['text', '<!ENTITY e "a&#13;b">', '&e;'],
    ['CR LF', '<!ENTITY e "a&#13;&#10;b">', '&e;'],
    ['a CDATA section', '<!ENTITY e "<![CDATA[a&#13;b]]>">', '&e;'],
    ['markup', '<!ENTITY e "<Note>a&#13;&#10;b</Note>">', '&e;'],
    ['markup with an attribute', '<!ENTITY e "<Note at=\'x&#13;&#10;y\'>a&#13;b</Note>">', '&e;'],
    ['through a second entity', '<!ENTITY e "x&f;"><!ENTITY f "a&#13;b">', '&e;'],
    ['declared by a parameter entity', '<!ENTITY % p "<!ENTITY e \'a&#38;#13;b\'>">%p;', '&e;'],
    ['an attribute value', '<!ENTITY e "a&#13;&#10;b">', '<Note at="&e;"/>'],
    ['markup whose attribute holds both', '<!ENTITY e "<Note at=&#34;&#13;&#38;#13;&#34;>&#13;</Note>">', '&e;'],
    ['content and an attribute, beside a reference of the document', '<!ENTITY e "a&#13;b">', '<Note at="&e;">&e;&#13;</Note>'],
    // Line ends written as themselves are LF, in the literal and in the document.
    ['CR LF written as itself', '<!ENTITY e "a\r\nb\rc">', '&e;\r\n'],
  ];
  const documents = rows.map(([name, declarations, use]) =>
    [name, `<!DOCTYPE Doc [${declarations}]>${order.replace('<Amount>', `${use}<Amount>`)}`]);
  const expat = python(`import xml.parsers.expat
out = []
for text in data:
    pieces = []
    parser = xml.parsers.expat.ParserCreate()
    parser.SetParamEntityParsing(xml.parsers.expat.XML_PARAM_ENTITY_PARSING_ALWAYS)
    parser.StartElementHandler = lambda name, attributes: pieces.append(attributes.get('at', ''))
    parser.CharacterDataHandler = pieces.append
    parser.Parse(text, True)
    out.append(''.join(pieces))
print(json.dumps(out))`, documents.map(([, xml]) => xml));
  const dsig = new quorvan.XmlDSig();
  for (const [index, [name, xml]] of documents.entries()) {
    const canonical = succeeds(dsig, dsig.CanonicalizeXml(xml, 'C14N', false));
    // The characters of the canonical form, as expat hands them over.
    const read = canonical.replace(/<[^>]*?(?: at="([^"]*)")?\/?>/g, (tag, at) => at ?? '')
      .replace(/&#x([0-9A-F]+);/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)))
      .replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
    assert.equal(JSON.stringify(read), JSON.stringify(expat[index]), name);
    const gen = signer(keys, 'rsa');
    gen.SigLocation = 'Doc';
    succeeds(gen, gen.AddSameDocRef('', 'sha256', 'C14N', '', ''));
    const signed = succeeds(gen, gen.CreateXmlDSig(xml));
    succeeds(loaded(signed), loaded(signed).VerifySignature(true));
    // xmlsec1 digests no entity reference in content; it is given the document as expat expands it.
    assert.equal(xmlsecVerifies(keys, expandedByExpat(signed), 'rsa'), true, name);
  }
});

// The document as expat reads it, its parameter entities included, without its DTD, written with references
// for the characters that a reader would change.
function expandedByExpat(xml) {
  return python(`import xml.parsers.expat
out = []
def text(value, attribute):
    value = value.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;').replace('\\r', '&#13;')
    return value.replace('"', '&quot;').replace('\\t', '&#9;').replace('\\n', '&#10;') if attribute else value
parser = xml.parsers.expat.ParserCreate()
parser.SetParamEntityParsing(xml.parsers.expat.XML_PARAM_ENTITY_PARSING_ALWAYS)
parser.StartElementHandler = lambda name, attributes: out.append('<%s%s>' % (name, ''.join(' %s="%s"' % (k, text(v, True)) for k, v in attributes.items())))
parser.EndElementHandler = lambda name: out.append('</%s>' % name)
parser.CharacterDataHandler = lambda data: out.append(text(data, False))
parser.Parse(data, True)
print(json.dumps(''.join(out)))`, xml);
}

// The bytes of a document are read in the encoding that their mark or their zero bytes give, and their XML
// declaration must name one that they can be in, as for xmllint: one that is not known, another width of
// characters, or one that lacks a byte of the text fails the load. UTF-8 declared over UTF-16 is read, as
// xmllint reads it. UTF-7, which xmllint reads, is refused: a '+' there begins other characters, so a signed
// text would read one way here and another to a reader of its bytes as ASCII. A string is taken as its UTF-8 bytes would be: the members that
// take one, and the signer, refuse what LoadSignatureBd refuses of those bytes.
test('an XML declaration that names an encoding the bytes are not in, and bytes that are no UTF-8, fail LoadSignatureBd and the string members', () => {
  const gen = signOrder();
  const signed = succeeds(gen, gen.CreateXmlDSig(order));
  const withLetter = (xml) => xml.replace('<Doc>', '<Doc><Note>caf\u00E9</Note>');
  const mark = Buffer.from([0xef, 0xbb, 0xbf]);
  // Each form with the string whose UTF-8 bytes it is, where there is one: the binding takes one mark off a
  // string, as the reading of bytes does.
  const forms = {
    'UTF-8': [(xml) => Buffer.from(xml), (xml) => xml],
    'UTF-8 with a mark': [(xml) => Buffer.concat([mark, Buffer.from(xml)]), (xml) => `\uFEFF${xml}`],
    'UTF-8 with two marks': [(xml) => Buffer.concat([mark, mark, Buffer.from(xml)]), (xml) => `\uFEFF\uFEFF${xml}`],
    'UTF-8 with an accented letter': [(xml) => Buffer.from(withLetter(xml)), withLetter],
    'Latin-1 with an accented letter': [(xml) => Buffer.from(withLetter(xml), 'latin1')],
    'UTF-16LE with a mark': [(xml) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(xml, 'utf16le')])],
    'UTF-16LE': [(xml) => Buffer.from(xml, 'utf16le')],
  };
  let refused = 0;
  for (const encoding of ['UTF-8', 'UTF-16', 'utf-16le', 'UTF-32', 'ISO-8859-1', 'windows-1252', 'Shift_JIS', 'US-ASCII',
    'UTF-7', 'EBCDIC-US', 'bogus-x', '']) {
    const declaration = `<?xml version="1.0"${encoding && ` encoding="${encoding}"`}?>`;
    for (const [form, [encode, asString]] of Object.entries(forms)) {
      const bytes = encode(declaration + signed);
      const what = `${encoding} in ${form}`;
      const readHere = encoding !== 'UTF-7';
      const sound = readHere && spawnSync('xmllint', ['--noout', '-'], { input: bytes }).status === 0;
      const soundUnsigned = readHere && spawnSync('xmllint', ['--noout', '-'], { input: encode(declaration + order) }).status === 0;
      const data = new quorvan.BinData();
      succeeds(data, data.AppendEncoded(bytes.toString('hex'), 'hex'));
      // A refused load leaves no document loaded, not the one before.
      const dsig = loaded(signed);
      assert.equal(dsig.LoadSignatureBd(data), sound, what);
      if (sound) {
        succeeds(dsig, dsig.VerifySignature(true));
      } else {
        refused += 1;
        assert.match(dsig.LastErrorText, /encoding|byte-order mark|UTF-8/, what);
        fails(dsig, dsig.VerifySignature(true), 'No signature is loaded.');
      }
      if (!asString) continue;
      const xml = asString(declaration + signed);
      const builder = new quorvan.StringBuilder();
      builder.Append(xml);
      for (const load of [() => dsig.LoadSignature(xml), () => dsig.LoadSignatureSb(builder)]) {
        succeeds(dsig, dsig.LoadSignature(signed));
        assert.equal(load(), sound, `${what}, as a string`);
        assert.equal(dsig.VerifySignature(true), sound, `${what}, as a string`);
      }
      assert.equal(dsig.CanonicalizeXml(xml, 'C14N', false) !== null, sound, `${what}, canonicalised`);
      assert.equal(dsig.CanonicalizeFragment(xml, 'o1', 'EXCL_C14N', '', false) !== null, sound, `${what}, canonicalised`);
      const document = asString(declaration + order);
      const unsigned = new quorvan.StringBuilder();
      unsigned.Append(document);
      assert.equal(gen.CreateXmlDSigSb(unsigned), soundUnsigned, `${what}, signed`);
      const made = gen.CreateXmlDSig(document);
      assert.equal(made !== null, soundUnsigned, `${what}, signed`);
      if (sound) assert.equal(xmlsecVerifies(keys, made, 'rsa', { idNodes: ['Order'] }), true, what);
    }
  }
  assert.ok(refused >= 40, `${refused}`);

  // ISO-8859-1 gives every byte its own code point, the C1 controls too, as xmllint and xmlsec1 read it: a
  // signature over them verifies from the bytes. The same letters under windows-1252 are other characters.
  const latin = succeeds(gen, gen.CreateXmlDSig('<?xml version="1.0" encoding="ISO-8859-1"?>' +
    '<Doc><Order Id="o1"><Amount>\u0080\u0081\u009D\u00E9\u00FF</Amount></Order></Doc>'));
  for (const [encoding, sound] of [['ISO-8859-1', true], ['windows-1252', false]]) {
    const bytes = Buffer.from(latin.replace('ISO-8859-1', encoding), 'latin1');
    keys.write('latin.xml', bytes);
    const peer = spawnSync('xmlsec1', ['--verify', '--pubkey-cert-pem', 'rsa.crt', '--id-attr:Id', 'Order', 'latin.xml'], { cwd: keys.path() });
    assert.equal(peer.status === 0, sound, encoding);
    const data = new quorvan.BinData();
    succeeds(data, data.AppendEncoded(bytes.toString('hex'), 'hex'));
    const dsig = new quorvan.XmlDSig();
    if (encoding === 'ISO-8859-1') succeeds(dsig, dsig.LoadSignatureBd(data));
    assert.equal(dsig.LoadSignatureBd(data) && dsig.VerifySignature(true), sound, encoding);
  }

  // Bytes that are no UTF-8, or UTF-8 for a character that XML does not allow, fail wherever they stand.
  const [head, tail] = [signed.slice(0, signed.indexOf('<Doc>') + 5), signed.slice(signed.indexOf('<Doc>') + 5)];
  const inserted = (hex, where) => Buffer.concat([Buffer.from(head + where[0]), Buffer.from(hex, 'hex'),
    Buffer.from(where[1] + tail)]);
  const places = [['<Note>', '</Note>'], ['<Note a="', '"/>'], ['<!--', '-->']];
  for (const [hex, sound] of [['e9', false], ['c0af', false], ['e282', false], ['eda080', false], ['f4908080', false],
    ['efbfbf', false], ['ff', false], ['f48fbfbf', true], ['c3a9', true], ['c285', true], ['efbbbf', true]]) {
    for (const where of places) {
      const bytes = inserted(hex, where);
      assert.equal(spawnSync('xmllint', ['--noout', '-'], { input: bytes }).status === 0, sound, hex);
      const data = new quorvan.BinData();
      succeeds(data, data.AppendEncoded(bytes.toString('hex'), 'hex'));
      const dsig = new quorvan.XmlDSig();
      assert.equal(dsig.LoadSignatureBd(data), sound, `${hex} in ${where[0]}`);
      if (sound) succeeds(dsig, dsig.VerifySignature(true));
    }
  }
});

test('a DOCTYPE that names an external subset fails, where a reader that loads it sees the decoy', () => {
  const gen = signOrder();
  const signed = gen.CreateXmlDSig(order);
  succeeds(gen, signed);
  keys.write('ext.dtd', '<!ATTLIST Order Id CDATA "o1">');
  for (const dtd of ['<!DOCTYPE Doc SYSTEM "ext.dtd">', '<!DOCTYPE Doc PUBLIC "-//Example//Order" \'ext.dtd\' [<!ENTITY t "x">]>']) {
    const xml = withDecoy(signed, dtd, '<Order>');
    assert.ok(xmllintSeesDecoy(xml), xml);
    const dsig = new quorvan.XmlDSig();
    fails(dsig, dsig.LoadSignature(xml), "The document's DTD is outside it, and is not read.");
    fails(dsig, dsig.CanonicalizeXml(xml, 'C14N', false), 'DTD is outside it');
    fails(gen, gen.CreateXmlDSig(withDecoy(order, dtd, '<Order>')), 'DTD is outside it');
  }
});

// Canonical XML adds the defaults of the internal subset; xmlsec1 at its defaults does not, so each refuses
// the other's signature of such a document.
test('defaults of the internal subset are signed as canonical XML has them', () => {
  const dtd = '<!DOCTYPE Doc [<!ATTLIST Amount currency CDATA "EUR">]>\n';
  const gen = signOrder();
  const ours = gen.CreateXmlDSig(dtd + order);
  succeeds(gen, ours);
  succeeds(loaded(ours), loaded(ours).VerifySignature(true));
  const template = dtd + order.replace('</Doc>', `<Signature xmlns="${N1}"><SignedInfo>` +
    `<CanonicalizationMethod Algorithm="${exc}"/><SignatureMethod Algorithm="${methods['rsa-sha256']}"/>` +
    `<Reference URI="#o1"><Transforms><Transform Algorithm="${exc}"/></Transforms>` +
    `<DigestMethod Algorithm="${digests.sha256}"/><DigestValue/></Reference></SignedInfo><SignatureValue/></Signature></Doc>`);
  keys.write('defaults.xml', template);
  run('xmlsec1', ['--sign', '--privkey-pem', 'rsa.pem', '--id-attr:Id', 'Order', '--output', 'signed-defaults.xml',
    'defaults.xml'], { cwd: keys.path() });
  const theirs = loaded(keys.read('signed-defaults.xml', 'utf8'));
  const key = new quorvan.PublicKey();
  succeeds(key, key.LoadFromFile(keys.path('rsa.pem')));
  succeeds(theirs, theirs.SetPublicKey(key));
  assert.ok(!theirs.VerifySignature(true));
  assert.equal(theirs.RefFailReason, 1);
});

// A signed item, with what decides its digest and the signature's spelt as `spell` gives it.
function spelledTemplate(dtd, spell = {}) {
  const { uri = 'URI="#o1"', transform = `"${exc}"`, digest = `"${digests.sha256}"`, canon = `"${exc}"`,
    method = `"${methods['rsa-sha256']}"` } = spell;
  return `<?xml version="1.0"?>\n${dtd}<doc><item Id="o1"><Amount>10</Amount></item><Signature xmlns="${N1}">` +
    `<SignedInfo><CanonicalizationMethod Algorithm=${canon}/><SignatureMethod Algorithm=${method}/>` +
    `<Reference ${uri}><Transforms><Transform Algorithm=${transform}/></Transforms>` +
    `<DigestMethod Algorithm=${digest}/><DigestValue/></Reference></SignedInfo><SignatureValue/>` +
    '<KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature></doc>';
}

// What a reference acts on is what the signed SignedInfo holds: each value is read with its references and
// entities resolved and its blanks collapsed as its type asks, as xmlsec1 reads it.
test('a reference URI and the algorithms of SignedInfo are read as the canonical form writes them', () => {
  const entity = (name, value) => `<!DOCTYPE doc [<!ENTITY ${name} "${value}">]>\n`;
  // The DTD, the spelling given to xmlsec1, and one given to its output, which writes references as text.
  const rows = [
    ['', {}, ['URI="#o1"', 'URI="#o&#x31;"']],
    [entity('u', '#o1'), { uri: 'URI="&u;"' }],
    [entity('u', '#&#111;1'), { uri: 'URI="&u;"' }],
    ['<!DOCTYPE doc [<!ATTLIST Reference URI NMTOKEN #IMPLIED>]>\n', {}, ['URI="#o1"', 'URI=" #o1\t"']],
    ['', {}, [`Transform Algorithm="${exc}"`, `Transform Algorithm="${exc.replace('#', '&#x23;')}"`]],
    [entity('x', exc), { transform: '"&x;"' }],
    [entity('d', digests.sha256), { digest: '"&d;"' }],
    [entity('c', exc), { canon: '"&c;"' }],
    [entity('m', methods['rsa-sha256']), { method: '"&m;"' }],
  ];
  for (const [dtd, spell, [from, to] = []] of rows) {
    let signed = xmlsecSign(keys, spelledTemplate(dtd, spell), 'rsa-sha256');
    if (from) {
      assert.ok(signed.includes(from), signed);
      signed = signed.replace(from, to);
    }
    assert.equal(xmlsecVerifies(keys, signed, 'rsa'), true, signed);
    const dsig = loaded(signed);
    assert.equal(dsig.ReferenceUri(0), '#o1', signed);
    assert.deepEqual([dsig.IsReferenceExternal(0), dsig.LastMethodSuccess], [false, true]);
    succeeds(dsig, dsig.VerifySignature(true));
  }

  // A URI that the DTD gives by default is the one digested. xmlsec1 acts on it too, but signs a SignedInfo
  // without it, where canonical XML adds it: the digest holds, and the signature value does not.
  const defaulted = xmlsecSign(keys, spelledTemplate('<!DOCTYPE doc [<!ATTLIST Reference URI CDATA "#o1">]>\n',
    { uri: '' }), 'rsa-sha256');
  assert.ok(defaulted.includes('<Reference>'), defaulted);
  assert.equal(xmlsecVerifies(keys, defaulted, 'rsa'), true);
  const dsig = loaded(defaulted);
  assert.equal(dsig.ReferenceUri(0), '#o1');
  succeeds(dsig, dsig.VerifyReferenceDigest(0));
  fails(dsig, dsig.VerifySignature(true), 'RSA verify hash found the signature to be invalid.');
});

// A forger who spells the signed URI of an enveloping signature as a default of the DTD, where a reader
// that takes the Reference for one without a URI would digest the signature's last Object.
test('a Reference URI given by a default names the element that it names in the signed bytes', () => {
  const object = '<Object Id="obj"><Amount>10</Amount></Object>';
  const signed = xmlsecSign(keys, spelledTemplate('', { uri: 'URI="#obj"' })
    .replace('</KeyInfo>', `</KeyInfo>${object}`), 'rsa-sha256');
  succeeds(loaded(signed), loaded(signed).VerifySignature(true));
  const forged = signed.replace('<doc>', '<!DOCTYPE doc [<!ATTLIST Reference URI CDATA "#obj">]>\n<doc>')
    .replace('<Reference URI="#obj">', '<Reference>')
    .replace(object, object.replace('10', '1000') + object);
  assert.notEqual(forged, signed);
  // A reader of the document finds the Object of that id with the changed amount.
  const expanded = run('xmllint', ['--dtdattr', '-'], { input: forged }).toString();
  const reader = new quorvan.Xml();
  succeeds(reader, reader.LoadXml(expanded));
  assert.equal(reader.SearchForAttribute(null, 'Object', 'Id', 'obj').GetChildContent('Amount'), '1000');
  assert.notEqual(xmlsecVerifies(keys, forged, 'rsa'), true);
  const dsig = loaded(forged);
  fails(dsig, dsig.VerifySignature(true), 'Two elements carry the referenced id.');
  assert.equal(dsig.RefFailReason, 5);
});

test('external data given by the caller', () => {
  const row = { method: 'rsa-sha256', refs: ['external'] };
  const signed = xmlsecSign(keys, template(row), row.method, { files: { 'data.txt': external } });
  const dsig = loaded(signed);
  const data = new quorvan.BinData();
  data.AppendString(external, 'utf-8');
  assert.ok(dsig.SetRefDataBd(0, data));
  succeeds(dsig, dsig.VerifySignature(true));
  assert.ok(!dsig.SetRefDataBd(101, data));
  assert.ok(dsig.SetRefDataFile(0, keys.path('data.txt')));
  succeeds(dsig, dsig.VerifySignature(true));
  // A name that climbs out of the directories is not found there.
  const climbing = signed.replace('URI="data.txt"', `URI="../${require('node:path').basename(keys.path())}/data.txt"`);
  const other = loaded(climbing);
  other.ExternalRefDirs = keys.path();
  assert.ok(!other.VerifyReferenceDigest(0));
  assert.equal(other.RefFailReason, 2);
});

test('certificates and keys after a check', () => {
  const signed = xmlsecSign(keys, template({ method: 'rsa-sha256', refs: ['enveloped'] }), 'rsa-sha256');
  const dsig = loaded(signed);
  const certs = new quorvan.StringArray();
  succeeds(dsig, dsig.GetCerts(certs));
  const der = Buffer.from(fs.readFileSync(keys.path('rsa.crt'), 'utf8').replace(/-----[^-]+-----|\s/g, ''), 'base64');
  assert.equal(certs.GetString(0), der.toString('base64'));
  assert.ok(dsig.GetKeyInfo().GetXml().includes('X509Certificate'));
  succeeds(dsig, dsig.VerifySignature(false));

  // SetPublicKey makes its key the only one.
  const wrong = new quorvan.PublicKey();
  succeeds(wrong, wrong.LoadFromFile(keys.path('ec.pem')));
  succeeds(dsig, dsig.SetPublicKey(wrong));
  fails(dsig, dsig.VerifySignature(true), 'found the signature to be invalid');
});

// Each takes a genuine signature, over the whole document or over one element by id, and changes it as a
// forger would.
const forgeries = [
  ['changed content', 'whole', (s) => s.replace('text &amp; more', 'text &amp; less'), 'calculatedDigest'],
  ['content after the signature', 'whole', (s) => s.replace('</Signature>', '</Signature><x:added/>'),
    'calculatedDigest'],
  ['a second SignedInfo beside the genuine one', 'id', (s) => s.replace('<SignatureValue>',
    '<SignedInfo><CanonicalizationMethod Algorithm="x"/></SignedInfo><SignatureValue>'), 'more than one SignedInfo'],
  ['a second element with the referenced id', 'id', (s) => s.replace('</doc>', '<x:item Id="i1">forged</x:item></doc>'),
    'Two elements carry'],
  ['a wrapped copy of the signed element', 'id',
    (s) => s.replace(/<x:item Id="i1"[\s\S]*?<\/x:item>/, (m) => `<x:item Id="i1">forged</x:item><z>${m}</z>`),
    'Two elements carry'],
  ['an unknown signature method', 'id', (s) => s.replace(/xmldsig-more#rsa-sha256/, 'xmldsig-more#rsa-sha3-256'),
    'Unsupported signature method'],
  ['the forger\'s certificate', 'id', (s) => s.replace(/<X509Certificate>[^<]+/, `<X509Certificate>${
    fs.readFileSync(keys.path('ec.crt'), 'utf8').replace(/-----[^-]+-----|\s/g, '')}`), 'found the signature to be invalid'],
  ['a truncated document', 'id', (s) => s.slice(0, s.lastIndexOf('</doc>')), 'ends inside'],
  ['a repeated attribute', 'id', (s) => s.replace('b="2"', 'b="2" b="3"'), 'repeated'],
  ['text after the document element', 'id', (s) => `${s}more`, 'Text outside'],
  ['text after the padding of the signature value', 'id', (s) => s.replace(/(==\s*)<\/SignatureValue>/, '$1Zm9v</SignatureValue>'),
    'SignatureValue'],
  ['mismatched end tags', 'id', (s) => s.replace('<y:e/>', '<y:e>').replace('</x:item>', '</y:e></x:item>')
    .replace('<y:e></y:e>', '<y:e></x:item>'), null],
];

test('forged documents fail', () => {
  const signed = {
    whole: xmlsecSign(keys, template({ method: 'rsa-sha256', canon: 'exc', refs: ['enveloped'] }), 'rsa-sha256'),
    id: xmlsecSign(keys, template({ method: 'rsa-sha256', canon: 'exc', refs: ['id'] }), 'rsa-sha256'),
  };
  for (const genuine of Object.values(signed)) succeeds(loaded(genuine), loaded(genuine).VerifySignature(true));
  for (const [what, kind, forge, reason] of forgeries) {
    const dsig = new quorvan.XmlDSig();
    const text = forge(signed[kind]);
    assert.notEqual(text, signed[kind], what);
    const ok = dsig.LoadSignature(text) && dsig.VerifySignature(true);
    assert.equal(ok, false, what);
    if (reason) assert.ok(dsig.LastErrorText.includes(reason), `${what}\n${dsig.LastErrorText}`);
  }
});

// The signature value is checked before the references: what a wrong key or a changed SignedInfo gives is
// its error, and no reference is digested for it; a changed document with its genuine SignedInfo fails in its
// reference as before.
test('the signature value is checked with the key before the references are digested', () => {
  const signed = xmlsecSign(keys, template({ method: 'rsa-sha256', canon: 'exc', refs: ['id', 'enveloped'] }),
    'rsa-sha256');
  const right = new quorvan.PublicKey();
  succeeds(right, right.LoadFromFile(keys.path('rsa.pem')));
  const wrong = new quorvan.PublicKey();
  succeeds(wrong, wrong.LoadFromFile(keys.path('ec.pem')));
  const changed = signed.replace('text &amp; more', 'text &amp; less');
  const rows = [
    // Document, key, result, RefFailReason, a text of the log, whether the references were digested, and
    // whether the value alone verifies.
    [signed, right, true, 0, 'The RSA signature was verified.', true, true],
    [signed, null, true, 0, 'The RSA signature was verified.', true, true],
    [changed, right, false, 1, 'Failed to verify reference digest', true, true],
    [signed, wrong, false, 0, 'found the signature to be invalid', false, false],
    [changed, wrong, false, 0, 'found the signature to be invalid', false, false],
    [signed.replace(/<DigestValue>[^<]/, '<DigestValue>A'), right, false, 0, 'found the signature to be invalid',
      false, false],
  ];
  for (const [xml, key, result, reason, text, digested, valueVerifies] of rows) {
    const dsig = loaded(xml);
    dsig.VerboseLogging = true;
    if (key) succeeds(dsig, dsig.SetPublicKey(key));
    assert.equal(dsig.VerifySignature(true), result, dsig.LastErrorText);
    assert.equal(dsig.RefFailReason, reason, dsig.LastErrorText);
    assert.ok(dsig.LastErrorText.includes(text), dsig.LastErrorText);
    assert.equal(dsig.LastErrorText.includes('calculatedDigest'), digested, dsig.LastErrorText);
    assert.equal(dsig.VerifySignature(false), valueVerifies);
  }
});

test('an HMAC signature needs the key, and takes no other', () => {
  const row = { method: 'hmac-sha256', refs: ['enveloped'] };
  const signed = xmlsecSign(keys, template(row), row.method);
  const dsig = loaded(signed);
  fails(dsig, dsig.VerifySignature(true), 'No HMAC key available');
  succeeds(dsig, dsig.SetHmacKey('wrong', 'ascii'));
  fails(dsig, dsig.VerifySignature(true), 'HMAC validation failed');
  // A value cut short is a forgery too.
  const cut = loaded(signed.replace(/<SignatureValue>([^<]+)</, (m, v) => `<SignatureValue>${Buffer.from(v, 'base64').subarray(0, 10).toString('base64')}<`));
  succeeds(cut, cut.SetHmacKey('a shared secret', 'ascii'));
  fails(cut, cut.VerifySignature(true), 'HMAC validation failed');
  // With the key set, an RSA signature does not verify.
  const rsa = loaded(xmlsecSign(keys, template({ method: 'rsa-sha256', refs: ['enveloped'] }), 'rsa-sha256'));
  succeeds(rsa, rsa.SetHmacKey('a shared secret', 'ascii'));
  fails(rsa, rsa.VerifySignature(true), 'not an HMAC');
});

test('several signatures, and the selector', () => {
  const one = xmlsecSign(keys, template({ method: 'rsa-sha256', refs: ['id'] }), 'rsa-sha256');
  // A second, deeper signature over the same element.
  const inner = one.match(/<Signature[\s\S]*<\/Signature>/)[0];
  const doubled = one.replace('<y:e/>', `<y:e>${inner}</y:e>`);
  const dsig = loaded(doubled);
  assert.equal(dsig.NumSignatures, 2);
  dsig.Selector = 7;
  assert.equal(dsig.Selector, 1);
  dsig.Selector = -3;
  assert.equal(dsig.Selector, 0);
  // The inner copy changed the element that both sign.
  assert.ok(!dsig.VerifyReferenceDigest(0));
  assert.equal(dsig.RefFailReason, 1);
  assert.ok(dsig.LastMethodSuccess);

  const none = loaded('<a/>');
  assert.equal(none.NumSignatures, 0);
  assert.equal(none.NumReferences, 0);
  assert.equal(none.GetKeyInfo(), null);
  assert.ok(!none.LastMethodSuccess);
  assert.ok(!none.VerifySignature(true));
});

test('keys from WS-Security tokens', () => {
  const wsse = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd';
  const wsu = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd';
  const der = (kind) => Buffer.from(fs.readFileSync(keys.path(`${kind}.crt`), 'utf8').replace(/-----[^-]+-----|\s/g, ''), 'base64');
  const sequence = (...items) => {
    const body = Buffer.concat(items);
    const length = body.length < 128 ? Buffer.from([body.length]) : Buffer.from([0x82, body.length >> 8, body.length & 255]);
    return Buffer.concat([Buffer.from([0x30]), length, body]);
  };
  const x509v3 = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3';
  const pkiPath = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509PKIPathv1';
  const thumbprint = (kind) => require('node:crypto').createHash('sha1').update(der(kind)).digest('base64');
  const cases = [
    [x509v3, der('rsa'), `<wsse:Reference URI="#tok"/>`, true],
    [pkiPath, sequence(der('ec'), der('rsa')), `<wsse:Reference URI="#tok"/>`, true],
    [x509v3, der('rsa'), `<wsse:KeyIdentifier ValueType="${x509v3.replace('X509v3', 'ThumbprintSHA1')}">${thumbprint('rsa')}</wsse:KeyIdentifier>`, true],
    // The forger's certificate in the token: its key does not verify the victim's signature.
    [x509v3, der('ec'), `<wsse:Reference URI="#tok"/>`, false],
  ];
  for (const [valueType, token, reference, verifies] of cases) {
    const envelope = `<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" xmlns:wsse="${wsse}" xmlns:wsu="${wsu}">` +
      `<s:Header><wsse:Security><wsse:BinarySecurityToken wsu:Id="tok" ValueType="${valueType}">${token.toString('base64')}` +
      '</wsse:BinarySecurityToken></wsse:Security></s:Header><s:Body wsu:Id="body">payload</s:Body></s:Envelope>';
    const gen = new quorvan.XmlDSigGen();
    const key = new quorvan.PrivateKey();
    succeeds(key, key.LoadPemFile(keys.path('rsa.pem')));
    succeeds(gen, gen.SetPrivateKey(key));
    gen.SigLocation = 's:Envelope|s:Header|wsse:Security';
    gen.KeyInfoType = 'Custom';
    gen.CustomKeyInfoXml = `<wsse:SecurityTokenReference>${reference}</wsse:SecurityTokenReference>`;
    succeeds(gen, gen.AddSameDocRef('body', 'sha256', 'EXCL_C14N', '', ''));
    const signed = gen.CreateXmlDSig(envelope);
    assert.ok(signed, gen.LastErrorText);
    const dsig = loaded(signed);
    assert.equal(dsig.VerifySignature(true), verifies, `${valueType} ${reference}\n${dsig.LastErrorText}`);
    if (verifies) assert.equal(dsig.GetPublicKey().KeyType, 'rsa');
  }
});

test('a certificate named by its subject, in a vault or in the document', () => {
  require('node:child_process').execFileSync('openssl', ['req', '-x509', '-new', '-key', 'rsa.pem', '-subj',
    '/C=XX/O=Acme, Inc./OU=A\\+B/CN=named signer', '-days', '2', '-out', 'named.crt'], { cwd: keys.path() });
  // An empty comment too, which canonicalises as any other.
  const named = template({ method: 'rsa-sha256', canon: 'exc', refs: ['enveloped'] })
    .replace('<KeyInfo><X509Data><X509Certificate/>', '<KeyInfo><X509Data><X509SubjectName/>')
    .replace('<!-- inside -->', '<!---->');
  keys.write('named-template.xml', named);
  run('xmlsec1', ['--sign', '--privkey-pem', 'rsa.pem,named.crt', '--output', 'named.xml', 'named-template.xml'], { cwd: keys.path() });
  const signed = keys.read('named.xml', 'utf8');
  const written = signed.match(/<X509SubjectName>([^<]*)</)[1];
  assert.equal(written, 'CN=named signer,OU=A\\+B,O=Acme\\, Inc.,C=XX');
  const der = fs.readFileSync(keys.path('named.crt'), 'utf8').replace(/-----[^-]+-----|\s/g, '');
  const cert = new quorvan.Cert();
  succeeds(cert, cert.LoadFromFile(keys.path('named.crt')));
  const decoy = new quorvan.Cert();
  succeeds(decoy, decoy.LoadFromFile(keys.path('rsa.crt')));

  const withVault = (text) => {
    const dsig = loaded(text);
    const vault = new quorvan.XmlCertVault();
    succeeds(vault, vault.AddCert(decoy));
    succeeds(vault, vault.AddCert(cert));
    succeeds(dsig, dsig.UseCertVault(vault));
    return dsig;
  };
  const bare = loaded(signed);
  fails(bare, bare.VerifySignature(true), 'No public key available');
  // KeyInfo is not signed, so each spelling of the name still verifies when it names the certificate.
  for (const [text, found] of [
    [written, true],
    ['CN=named signer, OU=A\\+B, O="Acme, Inc.", C=XX', true],
    ['cn=Named  Signer,ou=A\\2BB,o=Acme\\2C Inc.,c=xx', true],
    ['OID.2.5.4.3=named signer,2.5.4.11=A\\+B,O=Acme\\, Inc.,C=XX', true],
    ['C=XX, O=Acme\\, Inc., OU=A\\+B, CN=named signer', true],
    ['CN=named signer,OU=A\\+B,O=Acme\\, Inc.', false],
    ['CN=named signer,O=Acme\\, Inc.,OU=A\\+B,C=XX', false],
    ['CN=named signer+OU=A\\+B,O=Acme\\, Inc.,C=XX', false],
  ]) {
    const dsig = withVault(signed.replace(written, text));
    assert.equal(dsig.VerifySignature(true), found, `${text}\n${dsig.LastErrorText}`);
    if (found) {
      const certs = new quorvan.StringArray();
      succeeds(dsig, dsig.GetCerts(certs));
      assert.equal(certs.GetString(0), der);
    }
  }
  // The document's own certificate, outside KeyInfo, is found without a vault.
  const carried = loaded(signed.replace('</KeyInfo>', `</KeyInfo><Object><X509Data><X509Certificate>${der}</X509Certificate></X509Data></Object>`));
  succeeds(carried, carried.VerifySignature(true));
});

test('reference URIs, unknown digests, and the signatures that follow', () => {
  keys.write('a&b.bin', external);
  const row = { method: 'rsa-sha256', refs: ['enveloped', 'external'] };
  const signed = xmlsecSign(keys, template(row).replace('URI="data.txt"', 'URI="a&amp;b.bin"'), row.method);
  const dsig = loaded(signed);
  assert.equal(dsig.ReferenceUri(1), 'a&b.bin');
  assert.ok(dsig.IsReferenceExternal(1));
  dsig.ExternalRefDirs = keys.path();
  succeeds(dsig, dsig.VerifySignature(true));

  // An algorithm without support is named as such, not taken for a changed document.
  const sha3 = 'http://www.w3.org/2007/05/xmldsig-more#sha3-256';
  const unknown = loaded(signed.replace(`Algorithm="${digests.sha256}"`, `Algorithm="${sha3}"`));
  assert.ok(!unknown.VerifyReferenceDigest(0));
  assert.equal(unknown.RefFailReason, 99);
  assert.ok(unknown.LastErrorText.includes('Unsupported digest algorithm') && unknown.LastErrorText.includes(sha3), unknown.LastErrorText);

  // A signature appended right after the whole-document one is not covered by it, and the log says so.
  const signature = signed.match(/<Signature[\s\S]*<\/Signature>/)[0];
  const appended = signature.replace('</Signature>', '<Object Id="late">not covered</Object></Signature>');
  const twice = loaded(signed.replace(signature, signature + appended));
  twice.ExternalRefDirs = keys.path();
  assert.equal(twice.NumSignatures, 2);
  succeeds(twice, twice.VerifySignature(true));
  assert.match(twice.LastErrorText, /followingSignaturesTakenOut: 1/);
  assert.doesNotMatch(loaded(signed).LastErrorText, /TakenOut/);
});

// A key pinned by the caller and then replaced by one that fails leaves no key, and nothing verifies until a
// key is set: a signature's own KeyInfo key never stands in for the one the caller named.
test('after a failed or refused key set nothing verifies, not even by the KeyInfo key of the signature', () => {
  const gen = signer(keys, 'ec', { withCert: true });
  gen.KeyInfoType = 'X509Data+KeyValue';
  gen.SigLocation = 'doc';
  succeeds(gen, gen.AddSameDocRef('', 'sha256', 'C14N', '', ''));
  const signed = gen.CreateXmlDSig('<doc><a>text</a></doc>');
  assert.ok(signed, gen.LastErrorText);
  assert.equal(xmlsecVerifies(keys, signed, 'ec'), true);
  const publicOf = (kind) => {
    const key = new quorvan.PrivateKey();
    succeeds(key, key.LoadPemFile(keys.path(`${kind}.pem`)));
    return key.GetPublicKey();
  };
  const pinned = publicOf('rsa');
  const failures = [
    ['an empty key', (v) => v.SetPublicKey(new quorvan.PublicKey())],
    ['a certificate', (v) => v.SetPublicKey(new quorvan.Cert())],
    ['null', (v) => v.SetPublicKey(null)],
    ['an empty HMAC key', (v) => v.SetHmacKey('', 'ascii')],
    ['an HMAC key that does not decode', (v) => v.SetHmacKey('zz', 'hex')],
    ['an HMAC key holding a NUL', (v) => v.SetHmacKey('secret\0', 'ascii')],
  ];
  for (const pin of ['public', 'hmac']) {
    for (const [name, fail] of failures) {
      const verifier = new quorvan.XmlDSig();
      succeeds(verifier, verifier.LoadSignature(signed));
      if (pin === 'public') succeeds(verifier, verifier.SetPublicKey(pinned));
      else succeeds(verifier, verifier.SetHmacKey('a shared secret', 'ascii'));
      assert.equal(verifier.VerifySignature(true), false, `${pin} pinned`);
      let result;
      try {
        result = fail(verifier);
      } catch (e) {
        assert.ok(e instanceof TypeError, `${name}: ${e}`);
      }
      assert.notEqual(result, true, name);
      assert.equal(verifier.VerifySignature(true), false, `${pin} pinned, then ${name}`);
      assert.match(verifier.LastErrorText, /no signature verifies until a key is set/, name);
      succeeds(verifier, verifier.LoadSignature(signed));
      assert.equal(verifier.VerifySignature(true), false, `${pin} pinned, then ${name}, loaded again`);
      // A good key set afterwards verifies as before: an HMAC key that stood went with the failure.
      succeeds(verifier, verifier.SetPublicKey(publicOf('ec')));
      assert.equal(verifier.VerifySignature(true), true, `${name}, then the signer's key: ${verifier.LastErrorText}`);
    }
  }
  // With no key ever set, the KeyInfo key verifies, as documented.
  const open = new quorvan.XmlDSig();
  succeeds(open, open.LoadSignature(signed));
  assert.equal(open.VerifySignature(true), true);
});

// Each key setter, succeeding, failing or refused, after a key of either kind, then VerifySignature of an HMAC
// and an RSA signature that xmlsec1 made: a good set verifies its own kind only, whatever stood before; a
// failure or refusal leaves no key of either kind, so nothing verifies, and a key set afterwards verifies its
// own kind only.
test('a key set replaces the keys of both kinds, and a failed or refused one releases them', () => {
  const docs = {
    hmac: xmlsecSign(keys, template({ method: 'hmac-sha256', refs: ['enveloped'] }), 'hmac-sha256'),
    rsa: xmlsecSign(keys, template({ method: 'rsa-sha256', refs: ['enveloped'] }), 'rsa-sha256'),
  };
  for (const doc of Object.values(docs)) assert.ok(doc);
  const rsaKey = () => {
    const key = new quorvan.PrivateKey();
    succeeds(key, key.LoadPemFile(keys.path('rsa.pem')));
    return key.GetPublicKey();
  };
  const setters = {
    public: (v) => v.SetPublicKey(rsaKey()),
    hmac: (v) => v.SetHmacKey('a shared secret', 'ascii'),
  };
  const verifies = (v) =>
    Object.fromEntries(Object.entries(docs).map(([kind, doc]) => {
      succeeds(v, v.LoadSignature(doc));
      return [kind, v.VerifySignature(true)];
    }));
  const only = (kind) => ({ hmac: kind === 'hmac', rsa: kind === 'public' });
  const none = { hmac: false, rsa: false };
  const calls = [
    ['SetPublicKey', 'good', setters.public, true],
    ['SetPublicKey', 'failed: an empty key', (v) => v.SetPublicKey(new quorvan.PublicKey()), false],
    ['SetPublicKey', 'refused: a certificate', (v) => v.SetPublicKey(new quorvan.Cert()), false],
    ['SetPublicKey', 'refused: null', (v) => v.SetPublicKey(null), false],
    ['SetHmacKey', 'good', setters.hmac, true],
    ['SetHmacKey', 'failed: empty', (v) => v.SetHmacKey('', 'ascii'), false],
    ['SetHmacKey', 'failed: no hex', (v) => v.SetHmacKey('zz', 'hex'), false],
    ['SetHmacKey', 'refused: a NUL', (v) => v.SetHmacKey('a shared secret\0', 'ascii'), false],
  ];
  for (const before of [null, 'public', 'hmac']) {
    for (const [member, outcome, call, good] of calls) {
      const row = `${before ?? 'no key'}, then ${member} ${outcome}`;
      for (const after of Object.keys(setters)) {
        const verifier = new quorvan.XmlDSig();
        if (before) succeeds(verifier, setters[before](verifier));
        let result;
        try {
          result = call(verifier);
        } catch (e) {
          assert.ok(e instanceof TypeError, `${row}: ${e}`);
        }
        assert.equal(result === true, good, row);
        if (good) assert.deepEqual(verifies(verifier), only(member === 'SetHmacKey' ? 'hmac' : 'public'), row);
        if (good) continue;
        assert.deepEqual(verifies(verifier), none, row);
        assert.match(verifier.LastErrorText, /no signature verifies until a key is set/, row);
        succeeds(verifier, setters[after](verifier));
        assert.deepEqual(verifies(verifier), only(after), `${row}, then a good ${after} key`);
      }
    }
  }
});

// SignedInfo, its references and SignatureValue carry ids of their own in the signed document; the signer
// counts them as the verifier does. A reference into SignedInfo or SignatureValue, or to an element that holds
// them, cannot be digested before they are written, so it is refused.
test('the ids that the signature itself carries are counted by the signer', () => {
  const own = {
    SignedInfoId: (gen, id) => { gen.SignedInfoId = id; },
    SigValueId: (gen, id) => { gen.SigValueId = id; },
    SigId: (gen, id) => { gen.SigId = id; },
    KeyInfoId: (gen, id) => { gen.KeyInfoId = id; },
    'Reference Id': (gen, id) => { succeeds(gen, gen.SetRefIdAttr('o1', id)); },
  };
  const withOwn = (carrier, id) => {
    const gen = signOrder();
    gen.KeyInfoType = 'KeyValue';
    own[carrier](gen, id);
    return gen;
  };
  // [carrier, reference, reason]: the same-document id o1 beside it, or an Object reference to it.
  const rows = Object.keys(own).flatMap((carrier) => [[carrier, 'same', 'Two elements carry the referenced id.']])
    .concat(['SignedInfoId', 'SigValueId', 'SigId', 'Reference Id'].map((carrier) => [carrier, 'object', 'is carried by SignedInfo or SignatureValue']));
  for (const [carrier, kind, reason] of rows) {
    const gen = withOwn(carrier, kind === 'same' ? 'o1' : 's1');
    if (kind === 'object') succeeds(gen, gen.AddObjectRef('s1', 'sha256', 'EXCL_C14N', '', ''));
    assert.equal(gen.CreateXmlDSig(order), null, `${carrier} ${kind}`);
    assert.match(gen.LastErrorText, new RegExp(reason), `${carrier} ${kind}`);
  }
  // Ids of their own everywhere sign, and both verifiers accept the result.
  const gen = withOwn('SignedInfoId', 'si');
  gen.SigValueId = 'sv';
  gen.SigId = 'sig';
  gen.KeyInfoId = 'ki';
  succeeds(gen, gen.SetRefIdAttr('o1', 'r1'));
  succeeds(gen, gen.AddObject('obj', '<Data>v</Data>', '', ''));
  succeeds(gen, gen.AddObjectRef('obj', 'sha256', 'EXCL_C14N', '', ''));
  const signed = succeeds(gen, gen.CreateXmlDSig(order));
  assert.match(signed, /<ds:SignedInfo Id="si">[^]*<ds:Reference Id="r1"[^]*<ds:SignatureValue Id="sv">/);
  succeeds(loaded(signed), loaded(signed).VerifySignature(true));
  assert.equal(xmlsecVerifies(keys, signed, 'rsa', { idNodes: ['Order'] }), true);
});

// The file that a reference's URI names in ExternalRefDirs comes from the signature: only a regular file is
// read there. A pipe, a socket or a device (also behind a link) fails the reference at once, with a log line,
// whether the data is hashed as it is read or canonicalised first.
test('an external reference finds only a regular file in ExternalRefDirs', () => {
  const { jsonLinesFromChild, root, tempFolder } = require('../support');
  const c14n = `<Transforms><Transform Algorithm="${canons.c14n}"/></Transforms>`;
  const xml = '<data a="1">external</data>\n';
  const rows = [];
  for (const transformed of [false, true]) {
    const row = { method: 'rsa-sha256', refs: ['enveloped', 'external'] };
    const text = transformed ? template(row).replace('<Reference URI="data.txt">', `<Reference URI="data.txt">${c14n}`) : template(row);
    const signed = xmlsecSign(keys, text, row.method, { files: { 'data.txt': transformed ? xml : external } });
    for (const shape of ['regular file', 'pipe', 'socket', 'link to a pipe', 'link to /dev/zero']) {
      const dir = tempFolder().path('');
      const at = path.join(dir, 'data.txt');
      if (shape === 'regular file') fs.writeFileSync(at, transformed ? xml : external);
      else if (shape === 'pipe') run('mkfifo', [at]);
      else if (shape === 'socket') run('python3', ['-c', 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', at]);
      else if (shape === 'link to a pipe') {
        run('mkfifo', [path.join(dir, 'p')]);
        fs.symlinkSync(path.join(dir, 'p'), at);
      } else fs.symlinkSync('/dev/zero', at);
      rows.push({ row: `${transformed ? 'c14n' : 'plain'}, ${shape}`, signed, dir, regular: shape === 'regular file' });
    }
  }
  // A pipe with no writer would hold the call: the calls run in another process, killed if they never end.
  const child = `
    const quorvan = require(${JSON.stringify(root)});
    for (const row of ${JSON.stringify(rows)}) {
      const dsig = new quorvan.XmlDSig();
      dsig.LoadSignature(row.signed);
      dsig.ExternalRefDirs = row.dir;
      const digest = dsig.VerifyReferenceDigest(1);
      const log = dsig.LastErrorText;
      console.log(JSON.stringify({ row: row.row, digest, signature: dsig.VerifySignature(true), log: log + dsig.LastErrorText }));
    }`;
  const ran = jsonLinesFromChild(child);
  const results = new Map(ran.lines.map((line) => [line.row, line]));
  const wrong = [];
  for (const { row, regular } of rows) {
    const result = results.get(row);
    if (!result) wrong.push(`${row}: no answer${ran.error ? ` (${ran.error.code})` : ''}`);
    else if (regular ? !(result.digest && result.signature) : result.digest || result.signature) wrong.push(`${row}: ${result.digest} ${result.signature}`);
    else if (!regular && (result.log.match(/A pipe, a socket or a device stands at the file's name/g) || []).length !== 2)
      wrong.push(`${row}: the log says nothing of it`);
  }
  assert.deepEqual(wrong, []);
});

// A file that the caller named earlier (SetRefDataFile, AddExternalFileRef) is read only when the digest is
// made or checked, and only where a regular file still stands.
test('a file named for a reference is read only where a regular file stands when the digest is made', () => {
  const { jsonLinesFromChild, root, tempFolder } = require('../support');
  const row = { method: 'rsa-sha256', refs: ['enveloped', 'external'] };
  const signed = xmlsecSign(keys, template(row), row.method, { files: { 'data.txt': external } });
  const rows = [];
  for (const shape of ['regular file', 'pipe', 'link to /dev/zero']) {
    const at = path.join(tempFolder().path(''), 'data.txt');
    if (shape === 'regular file') fs.writeFileSync(at, external);
    else if (shape === 'pipe') run('mkfifo', [at]);
    else fs.symlinkSync('/dev/zero', at);
    for (const member of ['SetRefDataFile', 'AddExternalFileRef']) rows.push({ row: `${member}, ${shape}`, member, at, regular: shape === 'regular file' });
  }
  const child = `
    const quorvan = require(${JSON.stringify(root)});
    for (const row of ${JSON.stringify(rows)}) {
      let ok, log;
      if (row.member === 'SetRefDataFile') {
        const dsig = new quorvan.XmlDSig();
        dsig.LoadSignature(${JSON.stringify(signed)});
        dsig.SetRefDataFile(1, row.at);
        ok = dsig.VerifyReferenceDigest(1);
        log = dsig.LastErrorText;
      } else {
        const gen = new quorvan.XmlDSigGen();
        gen.SetHmacKey('a shared secret', 'ascii');
        gen.KeyInfoType = 'None';
        gen.SigLocation = 'doc';
        gen.AddExternalFileRef('data.txt', row.at, 'sha256', '');
        ok = !!gen.CreateXmlDSig('<doc/>') && gen.LastMethodSuccess;
        log = gen.LastErrorText;
      }
      console.log(JSON.stringify({ row: row.row, ok, log }));
    }`;
  const ran = jsonLinesFromChild(child);
  const results = new Map(ran.lines.map((line) => [line.row, line]));
  const wrong = [];
  for (const { row, regular } of rows) {
    const result = results.get(row);
    if (!result) wrong.push(`${row}: no answer${ran.error ? ` (${ran.error.code})` : ''}`);
    else if (result.ok !== regular) wrong.push(`${row}: ${result.ok} ${result.log.slice(-300)}`);
    else if (!regular && !/A pipe, a socket or a device stands at the file's name/.test(result.log)) wrong.push(`${row}: the log says nothing of it`);
  }
  assert.deepEqual(wrong, []);
});
