'use strict';

// Every signature method of the XML signature page, both ways: xmlsec1 signs and we verify, we sign and
// xmlsec1 verifies. RSA-PSS, which xmlsec1 lacks, is checked by node:crypto in sign.test.js.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, run, runText, succeeds } = require('../support');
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

// xmlsec1 lacks ECDSA with RIPEMD-160: openssl signs and checks the SignedInfo that xmllint canonicalises.
test('ECDSA with RIPEMD-160 is written under the identifier of RFC 6931, and read under it and the older one', () => {
  const [rfc6931, older] = ['http://www.w3.org/2007/05/xmldsig-more#', more].map((ns) => `${ns}ecdsa-ripemd160`);
  const signedInfo = (text) => {
    keys.write('signed-info.xml', text.match(/<ds:SignedInfo>[\s\S]*<\/ds:SignedInfo>/)[0].replace('<ds:SignedInfo>', `<ds:SignedInfo xmlns:ds="${N1}">`));
    return runText('xmllint', ['--exc-c14n', keys.path('signed-info.xml')]);
  };
  const openssl = (...args) => run('openssl', ['dgst', '-ripemd160', ...args, keys.path('signed.bin')], { cwd: keys.path() });
  // ECDSA-Sig-Value in DER, and the r and s of 32 bytes each that XML signatures hold.
  const toDer = (value) => {
    const integer = (bytes) => {
      const trimmed = Buffer.from(bytes.subarray(bytes.findIndex((b) => b !== 0)));
      const body = trimmed[0] & 0x80 ? Buffer.concat([Buffer.of(0), trimmed]) : trimmed;
      return Buffer.concat([Buffer.of(2, body.length), body]);
    };
    const body = Buffer.concat([integer(value.subarray(0, 32)), integer(value.subarray(32))]);
    return Buffer.concat([Buffer.of(0x30, body.length), body]);
  };
  const fromDer = (der) => {
    const r = der.subarray(4, 4 + der[3]);
    const s = der.subarray(6 + der[3], 6 + der[3] + der[5 + der[3]]);
    return Buffer.concat([r, s].map((n) => Buffer.concat([Buffer.alloc(32), n]).subarray(-32)));
  };

  const gen = signerFor('ecdsa');
  Object.assign(gen, { SigLocation: 'doc', SignedInfoDigestMethod: 'ripemd160', SignedInfoCanonAlg: 'EXCL_C14N' });
  succeeds(gen, gen.AddSameDocRef('i1', 'sha256', 'EXCL_C14N', '', ''));
  const ours = succeeds(gen, gen.CreateXmlDSig(document));
  assert.ok(ours.includes(`Algorithm="${rfc6931}"`));
  keys.write('signed.bin', signedInfo(ours));
  keys.write('value.der', toDer(Buffer.from(ours.match(/<ds:SignatureValue>([^<]*)/)[1], 'base64')));
  assert.match(String(openssl('-prverify', 'ec.pem', '-signature', 'value.der')), /Verified OK/);

  for (const uri of [rfc6931, older]) {
    const text = ours.replace(rfc6931, uri);
    keys.write('signed.bin', signedInfo(text));
    const value = fromDer(openssl('-sign', 'ec.pem'));
    const dsig = new quorvan.XmlDSig();
    succeeds(dsig, dsig.LoadSignature(text.replace(/(<ds:SignatureValue>)[^<]*/, `$1${value.toString('base64')}`)));
    assert.equal(dsig.VerifySignature(true), true, dsig.LastErrorText);
    value[5] ^= 1;
    succeeds(dsig, dsig.LoadSignature(text.replace(/(<ds:SignatureValue>)[^<]*/, `$1${value.toString('base64')}`)));
    assert.equal(dsig.VerifySignature(true), false);
  }
});
