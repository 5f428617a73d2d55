'use strict';

// Signing and verifying a large document, and one with many references, against xmlsec1 on the same files.
// Our side has its key loaded and the document in memory; xmlsec1 loads its key and reads the file in each
// run, and what it takes on a document of one small element is its start-up, which is subtracted.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { commandPeer, compare } = require('./harness');
const { makeKeys } = require('../tests/xmldsig/support');

const { PrivateKey, PublicKey, XmlDSig, XmlDSigGen } = require('..');
const peerName = 'xmlsec1';
const N1 = 'http://www.w3.org/2000/09/xmldsig#';
const exc = 'http://www.w3.org/2001/10/xml-exc-c14n#';

function xmlsec(keys, args) {
  const result = spawnSync('xmlsec1', args, { cwd: keys.path(), maxBuffer: Infinity });
  assert.equal(result.status, 0, result.stderr.toString());
  return true;
}

function bigDocument(megabytes) {
  const rows = [];
  for (let i = 0, size = 0; size < megabytes << 20; i++) {
    const row = `<x:row n="${i}" kind="item" xmlns:x="urn:x"><name>Row &amp; number ${i}</name><v b="2" a="1">${'data '.repeat(8)}</v></x:row>\n`;
    rows.push(row);
    size += row.length;
  }
  return `<doc xmlns="urn:d">\n${rows.join('')}</doc>`;
}

function manyReferences(count) {
  const items = [];
  for (let i = 0; i < count; i++) items.push(`<item Id="i${i}" n="${i}"><v>${'value '.repeat(20)}</v></item>\n`);
  return `<doc xmlns="urn:d">\n${items.join('')}</doc>`;
}

// An item holding `depth` nested elements, whose signing once took time cubic in the depth.
function nested(depth) {
  return `<doc xmlns="urn:d">\n<item Id="i0">${'<e>'.repeat(depth)}${'</e>'.repeat(depth)}</item>\n</doc>`;
}

function template(document, uris) {
  const references = uris.map((uri) => `<Reference URI="${uri}"><Transforms>` +
    (uri === '' ? `<Transform Algorithm="${N1}enveloped-signature"/>` : '') +
    `<Transform Algorithm="${exc}"/></Transforms><DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/>` +
    '<DigestValue/></Reference>').join('');
  const signature = `<Signature xmlns="${N1}"><SignedInfo><CanonicalizationMethod Algorithm="${exc}"/>` +
    `<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>${references}</SignedInfo>` +
    '<SignatureValue/></Signature>';
  return document.replace(/<\/doc>$/, `${signature}</doc>`);
}

async function pair(keys, name, document, ids, floors) {
  const key = new PrivateKey();
  assert.ok(key.LoadPemFile(keys.path('rsa.pem')));
  const gen = new XmlDSigGen();
  gen.SetPrivateKey(key);
  gen.SigLocation = 'doc';
  gen.KeyInfoType = 'None';
  for (const id of ids) gen.AddSameDocRef(id, 'sha256', 'EXCL_C14N', '', '');
  keys.write(`${name}.tpl.xml`, template(document, ids.map((id) => (id ? `#${id}` : ''))));
  const idArgs = ids.some(Boolean) ? ['--id-attr:Id', 'item'] : [];

  const tiny = `<doc xmlns="urn:d">\n<item Id="i0" n="0"><v>value</v></item>\n</doc>`;
  keys.write('tiny.tpl.xml', template(tiny, ids.map((id) => (id ? '#i0' : '')).slice(0, 1)));
  const sign = (file) => () => xmlsec(keys, ['--sign', '--privkey-pem', 'rsa.pem', ...idArgs, '--output', `${file}.peer.xml`, `${file}.tpl.xml`]);
  const signPeer = await commandPeer(sign('tiny'));
  let signed;
  await compare(`sign ${name}`, {
    ours: () => Boolean((signed = gen.CreateXmlDSig(document))),
    peer: signPeer.time(sign(name)),
    peerName,
    floor: floors.sign,
    bytes: document.length,
    rounds: 3,
  });
  keys.write(`${name}.ours.xml`, signed);
  const dsig = new XmlDSig();
  const publicKey = new PublicKey();
  assert.ok(publicKey.LoadFromFile(keys.path('rsa.pub')));
  dsig.SetPublicKey(publicKey);
  const verify = (file) => () => xmlsec(keys, ['--verify', '--pubkey-pem', 'rsa.pub', ...idArgs, file]);
  const verifyPeer = await commandPeer(verify('tiny.peer.xml'));
  await compare(`verify ${name}`, {
    ours: () => dsig.LoadSignature(signed) && dsig.VerifySignature(true),
    peer: verifyPeer.time(verify(`${name}.ours.xml`)),
    peerName,
    floor: floors.verify,
    bytes: document.length,
    rounds: 3,
  });
}

module.exports = async () => {
  const keys = makeKeys();
  spawnSync('openssl', ['pkey', '-in', 'rsa.pem', '-pubout', '-out', 'rsa.pub'], { cwd: keys.path() });
  await pair(keys, 'a 20 MiB document', bigDocument(20), [''], { sign: 2.3, verify: 3.0 });
  const ids = Array.from({ length: 500 }, (_, i) => `i${i}`);
  await pair(keys, '500 references', manyReferences(500), ids, { sign: 24, verify: 15 });
  await pair(keys, 'an item 8,000 deep', nested(8000), ['i0'], { sign: 50, verify: 100 });
};
