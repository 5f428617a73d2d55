'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const test = require('node:test');
const { fails, quorvan, succeeds } = require('../../support');
const { makeSelfSigned } = require('../../support/certificates');
const { attribute, der, itemAt, octets, oid, oids, sequence, signedData, signerInfo } = require('./support');
const { file, folder, hash, lastJson, makeAuthority, newCrypt } = require('./support');

const alice = makeSelfSigned('/CN=Alice', { key: 'rsa', serial: '0A' });
const bob = makeSelfSigned('/CN=Bob');
const authority = makeAuthority();
const [content, forged] = [Buffer.from('Pay 1'), Buffer.from('Pay 1000')];

const typeOf = (type) => attribute(oids.contentType, oid(type));
const digestOf = (...data) => attribute(oids.messageDigest, ...data.map((bytes) => octets(hash('sha256', bytes))));
const attributes = [typeOf(oids.data), digestOf(content)];
const good = signerInfo(alice, { attributes });
const signedWith = (options) => signedData(content, [alice], [signerInfo(alice, options)]);

function withDigestInfo(algorithm, ...trailing) {
  const block = Buffer.concat([sequence(algorithm, octets(hash('sha256', content))), ...trailing]);
  return signedWith({ signature: crypto.privateEncrypt(alice.keyPem, block) });
}

test('unusual but honest messages verify', () => {
  const cases = [
    signedWith({ attributes: [digestOf(content)] }),
    signedWith({ attributes: [...attributes].reverse() }),
    signedData(content, [bob], [signerInfo(bob, { content })], { digests: ['1.2.3'] }),
    withDigestInfo(sequence(oid(oids.sha256))),
    Buffer.concat([signedWith({ attributes }), Buffer.alloc(100)]),
  ];
  const crypt = newCrypt();
  for (const message of cases) assert.deepEqual(succeeds(crypt, crypt.OpaqueVerifyBytes(message)), content);

  const time = attribute(oids.signingTime, der(0x18, '20510203040506Z'));
  succeeds(crypt, crypt.OpaqueVerifyBytes(signedWith({ attributes: [...attributes, time] })));
  assert.equal(crypt.GetSignatureSigningTimeStr(0), 'Fri, 03 Feb 2051 04:05:06 GMT');
});

test('no forgery verifies, and none gives up its content', () => {
  const cases = [
    ['other content', signedData(forged, [alice], [good]), 'SHA256 message digest does not match.'],
    ['no digest', signedWith({ attributes: [typeOf(oids.data)] }), 'No SignerInfo message digest'],
    ['no attribute in the field', signedWith({ attributes: [] }), 'No SignerInfo message digest'],
    ['no content type', signedWith({ attributes: [digestOf(forged)] }), 'does not match'],
    ['two digests', signedWith({ attributes: [...attributes, digestOf(forged)] }), 'more than one'],
    ['two digest values', signedWith({ attributes: [digestOf(content, forged)] }), 'more than one'],
    ['other type', signedData(content, [alice], [good], { type: '1.2.3' }), 'content type'],
    ['no signer', signedData(content, [alice], []), 'Failed to verify signature.'],
    ['a bad signer', signedData(content, [alice, bob], [good, signerInfo(bob, { content: forged })]), 'is invalid'],
    ['an unknown signer', signedData(content, [alice], [signerInfo(bob, { content }), good]), 'Cannot find'],
    ['unlisted digest', signedData(forged, [bob], [signerInfo(bob, { content })], { digests: [] }), 'is invalid'],
    ['bytes behind DigestInfo', withDigestInfo(sequence(oid(oids.sha256)), Buffer.from([0])), 'does not match'],
    ['bytes inside DigestInfo', withDigestInfo(sequence(oid(oids.sha256), octets('x'))), 'does not match'],
    ['another DigestInfo', withDigestInfo(sequence(oid('2.16.840.1.101.3.4.2.8'))), 'does not match'],
    ['cut short', signedWith({ attributes }).subarray(0, -1), 'Failed to decode DER.'],
    ['GOST', signedData(content, [alice], [good], { digests: ['1.2.643.2.2.9'] }), 'GOST'],
  ];
  for (const [name, message, reason] of cases) {
    const crypt = newCrypt({ UncommonOptions: 'MsLegacyVerify' });
    assert.equal(crypt.OpaqueVerifyBytes(message).length, 0, name);
    fails(crypt, null, reason);
    assert.ok(crypt.NumSignerCerts <= 1, name);
  }
});

test('CMS_ALWAYS_EXTRACT delivers the content, and still fails', () => {
  const [crypt, message, data] = [newCrypt(), signedData(forged, [alice], [good]), new quorvan.BinData()];
  data.AppendBinary(message);
  fails(crypt, crypt.OpaqueVerifyBd(data));
  fails(crypt, crypt.VerifyP7M(file(message), folder.path('forged')));
  assert.deepEqual([data.GetBinary(), fs.existsSync(folder.path('forged'))], [message, false]);

  crypt.UncommonOptions = 'CMS_ALWAYS_EXTRACT';
  assert.deepEqual([crypt.OpaqueVerifyBytes(message), crypt.LastMethodSuccess], [forged, false]);
  assert.equal(crypt.OpaqueVerifyString(message), null);
  fails(crypt, crypt.OpaqueVerifyBd(data));
  fails(crypt, crypt.VerifyP7M(file(message), folder.path('forged')));
  assert.deepEqual([data.GetBinary(), folder.read('forged')], [forged, forged]);
});

test('of certificates with one issuer and serial number, the signer is the one whose key verifies', () => {
  const impostor = makeSelfSigned('/CN=Alice', { serial: '0A' });
  const crypt = newCrypt();
  const cases = [
    [[impostor, alice], alice],
    [[alice, impostor], impostor],
    [[impostor], alice],
  ];
  for (const [carried, signer] of cases) {
    succeeds(crypt, crypt.OpaqueVerifyBytes(signedData(content, carried, [signerInfo(signer, { attributes })])));
    assert.deepEqual(crypt.GetSignerCert(0).ExportCertDer(), signer.der);
  }
});

const stampedBy = (makeToken) =>
  signedWith({ attributes, unsigned: (signature) => [attribute(oids.timestampToken, makeToken(signature))] });

function withImprintOf(token, from, to) {
  const changed = Buffer.from(token);
  hash('sha256', to).copy(changed, changed.indexOf(hash('sha256', from)));
  return changed;
}

test('a bad time-stamp token is reported, and fails the signer only on request', () => {
  const [lenient, strict] = [newCrypt(), newCrypt({ CmsOptions: '{"ValidateTimestampTokens":true}' })];
  const tokenReport = (crypt) => lastJson(crypt).pkcs7.verify.signerInfo[0].unauthAttr[oids.timestampToken];

  succeeds(strict, strict.OpaqueVerifyBytes(stampedBy(authority.tokenFor)));
  const { tstInfo, timestampSignatureVerified, verify } = tokenReport(strict);
  assert.deepEqual(
    [timestampSignatureVerified, tstInfo.tsaPolicyId, tstInfo.messageImprint.digestMatches, verify.certs[0].issuerCN],
    [true, '1.2.3.4', true, 'Test TSA'],
  );
  assert.match(tstInfo.genTime, /^\d{14}Z$/);

  const other = authority.tokenFor(content);
  const cases = [
    [() => other, 'imprint hash does not match'],
    [(signature) => withImprintOf(other, content, signature), 'message digest does not match'],
    [() => signedWith({ attributes }), 'no TSTInfo'],
    [() => sequence(), 'not a CMS SignedData'],
  ];
  for (const [makeToken, reason] of cases) {
    succeeds(lenient, lenient.OpaqueVerifyBytes(stampedBy(makeToken)));
    fails(strict, strict.OpaqueVerifyBytes(stampedBy(makeToken)), reason);
  }

  let nested = sequence();
  for (let depth = 0; depth < 12; depth++) nested = stampedBy(() => nested);
  fails(strict, strict.OpaqueVerifyBytes(nested), 'nested too deeply');
});

test('a token verifies over the data that it stamps, and over no other', () => {
  const [crypt, token] = [newCrypt(), authority.tokenFor(content)];
  succeeds(crypt, crypt.VerifyBytes(content, token));
  fails(crypt, crypt.VerifyBytes(forged, token));
  fails(crypt, crypt.VerifyBytes(forged, withImprintOf(token, content, forged)), 'does not match');
});

test('a change to any byte of what is signed is noticed', () => {
  const signer = signerInfo(bob, { attributes });
  const message = signedData(content, [bob], [signer]);
  const crypt = newCrypt();
  for (const part of [content, itemAt(signer, 3).whole, itemAt(signer, 5).whole]) {
    for (let offset = 0; offset < part.length; offset++) {
      const changed = Buffer.from(message);
      changed[message.indexOf(part) + offset] ^= 1;
      fails(crypt, crypt.OpaqueVerifyBytes(changed));
    }
  }
});
