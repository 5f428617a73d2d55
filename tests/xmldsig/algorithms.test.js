'use strict';

// Every signature method of the XML signature page, both ways: xmlsec1 signs and we verify, we sign and
// xmlsec1 verifies. RSA-PSS, which xmlsec1 lacks, is checked by node:crypto in sign.test.js.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, succeeds } = require('../support');
const { N1, makeKeys, signer, xmlsecSign, xmlsecVerifies } = require('./support');

const keys = makeKeys();
const more = 'http://www.w3.org/2001/04/xmldsig-more#';
const enc = 'http://www.w3.org/2001/04/xmlenc#';
const dsig11 = 'http://www.w3.org/2009/xmldsig11#';

const digestUris = {
  sha1: `${N1}sha1`, sha224: `${more}sha224`, sha256: `${enc}sha256`, sha384: `${more}sha384`,
  sha512: `${enc}sha512`, md5: `${more}md5`, ripemd160: `${enc}ripemd160`,
};

const hashes = {
  rsa: ['sha1', 'sha224', 'sha256', 'sha384', 'sha512', 'md5', 'ripemd160'],
  ecdsa: ['sha1', 'sha224', 'sha256', 'sha384', 'sha512'],
  dsa: ['sha1', 'sha256'],
  hmac: ['sha1', 'sha224', 'sha256', 'sha384', 'sha512', 'md5', 'ripemd160'],
};

function methodUri(kind, hash) {
  if (hash === 'sha1' && kind !== 'ecdsa') return `${N1}${kind}-sha1`;
  return `${kind === 'dsa' ? dsig11 : more}${kind}-${hash}`;
}

const certFile = { rsa: 'rsa', ecdsa: 'ec', dsa: 'dsa' };

const document = '<?xml version="1.0"?>\n<doc xmlns="urn:d"><item Id="i1">text &amp; more</item></doc>\n';

function template(kind, hash) {
  const keyInfo = kind === 'hmac' ? '' : '<KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo>';
  return document.replace('</doc>', `<Signature xmlns="${N1}"><SignedInfo>` +
    '<CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>' +
    `<SignatureMethod Algorithm="${methodUri(kind, hash)}"/><Reference URI=""><Transforms>` +
    `<Transform Algorithm="${N1}enveloped-signature"/></Transforms><DigestMethod Algorithm="${digestUris[hash]}"/>` +
    `<DigestValue/></Reference></SignedInfo><SignatureValue/>${keyInfo}</Signature></doc>`);
}

function signerFor(kind) {
  if (kind === 'hmac') return signer(keys, 'hmac');
  const gen = signer(keys, certFile[kind]);
  gen.KeyInfoType = 'X509Data';
  return gen;
}

test('every listed signature method, signed by xmlsec1 and by us', () => {
  for (const [kind, list] of Object.entries(hashes)) {
    for (const hash of list) {
      const label = `${kind}-${hash}`;
      const theirs = xmlsecSign(keys, template(kind, hash), label);
      const dsig = new quorvan.XmlDSig();
      succeeds(dsig, dsig.LoadSignature(theirs));
      if (kind === 'hmac') succeeds(dsig, dsig.SetHmacKey('a shared secret', 'ascii'));
      assert.ok(dsig.VerifySignature(true), `${label}\n${dsig.LastErrorText}`);

      const gen = signerFor(kind);
      gen.SigLocation = 'doc';
      gen.SignedInfoDigestMethod = hash;
      gen.SignedInfoCanonAlg = 'EXCL_C14N';
      succeeds(gen, gen.AddSameDocRef('i1', hash, 'EXCL_C14N', '', ''));
      const ours = gen.CreateXmlDSig(document);
      assert.ok(ours, `${label}\n${gen.LastErrorText}`);
      assert.ok(ours.includes(`Algorithm="${methodUri(kind, hash)}"`), label);
      assert.ok(ours.includes(`Algorithm="${digestUris[hash]}"`), label);
      assert.equal(xmlsecVerifies(keys, ours, kind === 'hmac' ? 'hmac' : certFile[kind], { idAttr: 'Id' }), true, label);
    }
  }
});
