'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const test = require('node:test');
const { fails, patternBytes, quorvan, run, runTask, succeeds } = require('../../support');
const { makeRoot, makeSelfSigned } = require('../../support/certificates');
const { asSigner, cms, file, folder, hash, itemAt, lastJson, newCrypt, oids, signerWith } = require('./support');

const root = makeRoot();
const issuer = root.issueCa('/C=DE/ST=Berlin/O=Example/CN=Issuing CA');
const [rsa, ec, dsa] = ['rsa', 'ec', 'dsa'].map((key) => issuer.issue(`/CN=${key}`, { key }));
const content = patternBytes(2500);
const contentPath = file(content);

const opensslVerify = (message, ...args) => cms(['-verify', '-CAfile', root.path, ...args], message);
const firstSigner = (message) => itemAt(message, 1, 0, -1, 0);

function reportOn(message) {
  const crypt = newCrypt();
  assert.deepEqual(succeeds(crypt, crypt.OpaqueVerifyBytes(message)), content);
  return lastJson(crypt).pkcs7.verify;
}

test('OpenSSL accepts our signatures, with every kind of key and hash', () => {
  const cases = [
    ...['sha1', 'sha256', 'sha384', 'sha512', 'md5', 'sha3-256'].map((name) => [rsa, { HashAlgorithm: name }]),
    ...['sha1', 'sha512'].map((name) => [rsa, { HashAlgorithm: name, SigningAlg: 'pss' }]),
    // Each name of the signature schemes, in other cases and with blanks around.
    ...['RSASSA-PSS', ' rsassa-pss ', 'PSS', 'PKCS1-V1_5', 'rsassa-pkcs1-v1_5\t', ''].map((name) => [rsa, { SigningAlg: name }]),
    ...['sha1', 'sha256', 'sha3-384'].map((name) => [ec, { HashAlgorithm: name }]),
    [dsa, {}],
    [rsa, { SigningAttributes: '{}' }],
    [ec, { SigningAttributes: '{}' }],
    [ec, { CmsOptions: '{"ConstructedOctets":true,"OmitAlgorithmIdNull":true}' }],
    [rsa, { CmsOptions: '{"DigestData":true}', UncommonOptions: 'CmsForceSha1Oid' }],
  ];
  for (const [identity, properties] of cases) {
    const crypt = signerWith(identity, properties);
    const [opaque, detached] = ['OpaqueSignBytes', 'SignBytes'].map((name) => succeeds(crypt, crypt[name](content)));
    assert.deepEqual(opensslVerify(opaque), content);
    if ('SigningAlg' in properties) {
      const scheme = cms(['-cmsout', '-print'], opaque).toString().match(/signatureAlgorithm:\s*algorithm: (\w+)/)[1];
      assert.equal(scheme, /pss/i.test(properties.SigningAlg) ? 'rsassaPss' : 'sha256WithRSAEncryption', JSON.stringify(properties));
    }
    opensslVerify(detached, '-content', contentPath);
    assert.equal(reportOn(opaque).certs.length, 3);
    assert.ok(crypt.VerifyBytes(content, detached), crypt.LastErrorText);
    assert.ok(!crypt.VerifyBytes(content.subarray(1), detached));
  }
});

test('GnuTLS accepts them too', () => {
  for (const identity of [rsa, ec]) {
    const message = file(signerWith(identity).OpaqueSignBytes(content));
    run('certtool', ['--p7-verify', '--inder', '--infile', message, '--load-ca-certificate', root.path]);
  }
});

test('we accept what OpenSSL signs', () => {
  const cases = [
    [rsa, ['-md', 'sha224']],
    [rsa, ['-md', 'sha3-512']],
    [rsa, ['-noattr']],
    [rsa, ['-keyid', '-stream']],
    [rsa, ['-keyopt', 'rsa_padding_mode:pss', '-keyopt', 'rsa_mgf1_md:sha384']],
    [rsa, ['-md', 'sha1', '-keyopt', 'rsa_padding_mode:pss', '-noattr']],
    [ec, ['-cades']],
    [ec, ['-noattr', '-md', 'sha512']],
    [dsa, []],
  ];
  for (const [identity, args] of cases) {
    const crypt = newCrypt();
    const message = cms(['-sign', '-nodetach', ...asSigner(identity), ...args], content);
    assert.deepEqual(succeeds(crypt, crypt.OpaqueVerifyBytes(message)), content);
    const log = crypt.LastErrorText;
    assert.deepEqual(crypt.GetLastCert().ExportCertDer(), identity.der);
    assert.equal(crypt.HasSignatureSigningTime(0), !args.includes('-noattr'));
    // A signature over the content digest itself is logged with a second full stop.
    const kind = new Map([[ec, 'ECC'], [dsa, 'DSA']]).get(identity);
    if (kind) {
      const ending = args.includes('-noattr') ? '\\.\\.' : '\\.';
      assert.match(log, new RegExp(`Verifying ${kind} signature\\.\\.\\.`));
      assert.match(log, new RegExp(`${kind} signature verified${ending}\\s*$`, 'm'));
    }
    if (args.includes('-noattr')) assert.match(log, /SignerInfo message digest is empty\./);
  }

  const crypt = newCrypt();
  const bare = cms(['-sign', '-nocerts', ...asSigner(rsa)], content);
  fails(crypt, crypt.VerifyBytes(content, bare), 'Cannot find the signing certificate.');
  succeeds(crypt, crypt.SetVerifyCert(rsa.cert()));
  succeeds(crypt, crypt.VerifyBytes(content, bare));
  assert.equal(crypt.GetSignerCertChain(0).NumCerts, 3);

  const envelope = cms(['-encrypt', rsa.path], content);
  fails(crypt, crypt.VerifyBytes(content, envelope), 'Cannot verify detached signature -- not a PKCS7 SignedData object.');
  fails(crypt, crypt.OpaqueVerifyBytes(envelope), 'Cannot verify opaque signature -- not a PKCS7 SignedData object.');
});

test('several signers share their chains, and certificates of one subject are all kept', () => {
  const twin = issuer.issue('/CN=rsa');
  const crypt = signerWith(rsa);
  succeeds(crypt, crypt.AddSigningCert(twin.cert({ withKey: true })));
  const message = succeeds(crypt, crypt.OpaqueSignBytes(content));
  opensslVerify(message);
  assert.deepEqual(itemAt(message, 1, 0, 3).children, [root.der, issuer.der, rsa.der, twin.der]);
  assert.match(crypt.LastErrorText, /Skipping this cert because it was already added\.\.\.\s+distinguishedName: .*Issuing CA/);

  succeeds(crypt, crypt.VerifyBytes(content, cms(['-sign', ...asSigner(ec), ...asSigner(dsa)], content)));
  assert.deepEqual([0, 1].map((index) => crypt.GetSignerCert(index).SubjectCN).sort(), ['dsa', 'ec']);
  assert.equal(crypt.NumSignerCerts, 2);
  fails(crypt, crypt.GetSignerCert(2), 'Invalid index.');
  assert.equal(reportOn(signerWith(ec, { IncludeCertChain: false }).OpaqueSignBytes(content)).certs.length, 1);
});

test('every attribute is written in DER order, passes as CAdES, and is reported', () => {
  const policyId = { id: '1.2.3', hash: hash('sha256', 'policy').toString('base64'), hashAlg: 'SHA256', uri: 'http://p/' };
  const contentHint = { text: 'Größe', oid: oids.data };
  const flags = ['signingTime', 'cmsAlgorithmProtection', 'signingCertificateV2', 'sMIMECapabilities', 'encrypKeyPref'];
  const choices = { ...Object.fromEntries(flags.map((name) => [name, 1])), microsoftRecipientInfo: true, policyId, contentHint };
  const message = signerWith(rsa, { SigningAttributes: JSON.stringify(choices) }).OpaqueSignBytes(content);
  opensslVerify(message, '-cades');

  const attributes = itemAt(firstSigner(message).whole, 3).children;
  assert.equal(attributes.length, 10);
  assert.deepEqual(attributes, [...attributes].sort(Buffer.compare));

  const [signer] = reportOn(message).signerInfo;
  const reported = (name, { authAttr } = signer) => Object.values(authAttr).find((entry) => entry.name === name);
  assert.deepEqual({ ...reported('policyId'), der: 0 }, { name: 'policyId', ...policyId, der: 0 });
  assert.equal(reported('contentHint').text, contentHint.text);
  assert.equal(signer.messageDigest, hash('sha256', content).toString('base64'));
  assert.deepEqual([signer.cert.issuerCN, signer.signingAlgName], ['Issuing CA', 'RSA-SHA256-PKCSV-1_5']);

  const epes = { CadesEnabled: true, CadesSigPolicyId: '1.2.3', CadesSigPolicyHash: policyId.hash };
  for (const [uri, version] of [['http://p/', 'signingCertificate'], ['http://icpbrasil/', 'signingCertificateV2']]) {
    const signed = signerWith(ec, { ...epes, CadesSigPolicyUri: uri }).OpaqueSignBytes(content);
    opensslVerify(signed, '-cades');
    const [info] = reportOn(signed).signerInfo;
    assert.ok(reported(version, info));
    assert.equal(reported('policyId', info).hashAlg, 'SHA256');
  }
});

// A hash that was not Base64, or not as long as its algorithm's digests, was once signed as it decoded.
test("a signature policy's digest keeps the algorithm it is named by, and an unknown name or a hash that is not its digest fails the signature", () => {
  const policyWith = (hashAlg, digest) => ({
    signingCertificateV2: 1,
    policyId: { id: '1.2.3', hash: digest.toString('base64'), hashAlg, uri: 'http://p/' },
  });
  const sign = (choices) => signerWith(rsa, { SigningAttributes: JSON.stringify(choices) });
  for (const [hashAlg, name, reportedAs] of [['sha1', 'sha1', 'SHA1'], ['SHA-384', 'sha384', 'SHA384']]) {
    const message = sign(policyWith(hashAlg, hash(name, 'policy'))).OpaqueSignBytes(content);
    opensslVerify(message, '-cades');
    const [signer] = reportOn(message).signerInfo;
    assert.equal(Object.values(signer.authAttr).find((entry) => entry.name === 'policyId').hashAlg, reportedAs);
  }
  for (const hashAlg of ['sha-265', 'whirlpool', 'shaa256']) {
    const crypt = sign(policyWith(hashAlg, hash('sha256', 'policy')));
    fails(crypt, crypt.OpaqueSignBytes(content), 'Unsupported hash algorithm.');
  }
  const notBase64 = 'The signature policy hash is not Base64.';
  const tooShort = 'The signature policy hash is not as long as a digest of';
  const base64 = (name) => hash(name, 'policy').toString('base64');
  for (const [hashAlg, digest, reason] of [['sha256', '!!!', notBase64], ['sha256', 'AAAA', tooShort], ['sha384', base64('sha256'), tooShort], ['md5', base64('sha1'), tooShort]]) {
    const crypt = sign({ policyId: { id: '1.2.3', hash: digest, hashAlg, uri: 'http://p/' } });
    fails(crypt, crypt.OpaqueSignBytes(content), reason);
  }
  // The properties name the digest's algorithm by its length.
  const epes = { CadesEnabled: true, CadesSigPolicyId: '1.2.3', CadesSigPolicyUri: 'http://p/' };
  const message = signerWith(ec, { ...epes, CadesSigPolicyHash: base64('sha1') }).OpaqueSignBytes(content);
  const printed = cms(['-cmsout', '-print'], message).toString();
  const [, printedHash] = printed.match(/sigPolicyId[\s\S]*?OBJECT +:sha1 *\n[^\n]*OCTET STRING +\[HEX DUMP\]:(\w+)/);
  assert.equal(printedHash, hash('sha1', 'policy').toString('hex').toUpperCase());
  for (const [policyHash, reason] of [['!!!', notBase64], ['AAAA', tooShort], ['', tooShort]]) {
    const crypt = signerWith(ec, { ...epes, CadesSigPolicyHash: policyHash });
    fails(crypt, crypt.OpaqueSignBytes(content), reason);
  }
});

test('the default attributes are the content type, the time and the digest', () => {
  const [crypt, data, json] = [signerWith(ec), new quorvan.BinData(), new quorvan.StringBuilder()];
  data.AppendBinary(content);
  succeeds(crypt, crypt.OpaqueSignBd(data));
  succeeds(crypt, crypt.GetSignedAttributes(0, data, json));
  const names = JSON.parse(json.GetAsString()).signedAttributes.map(({ name }) => name);
  assert.deepEqual(names, ['Content Type', 'Signing Time', 'Message Digest']);
  fails(crypt, crypt.GetSignedAttributes(1, data, json), 'signerIndex out of range');

  succeeds(crypt, crypt.OpaqueVerifyBd(data));
  assert.deepEqual(data.GetBinary(), content);
  assert.ok(Math.abs(Date.parse(crypt.GetSignatureSigningTimeStr(0)) - Date.now()) < 3600_000);
});

test('strings, files, Base64 and PEM', () => {
  const crypt = signerWith(ec, { Charset: 'utf-8' });
  opensslVerify(Buffer.from(crypt.SignStringENC('Grüße'), 'base64'), '-content', file('Grüße'));
  succeeds(crypt, crypt.VerifyStringENC('Grüße', crypt.SignStringENC('Grüße')));
  assert.equal(crypt.OpaqueVerifyString(crypt.OpaqueSignString('')), '');

  const pem = `-----BEGIN PKCS7-----\n${crypt.OpaqueSignStringENC('Grüße')}\n-----END PKCS7-----\n`;
  assert.equal(crypt.OpaqueVerifyStringENC(pem), 'Grüße');
  assert.equal(crypt.OpaqueVerifyString(Buffer.from(pem)), 'Grüße');

  succeeds(crypt, crypt.CreateP7M(contentPath, folder.path('m.p7m')));
  succeeds(crypt, crypt.VerifyP7M(folder.path('m.p7m'), folder.path('m')));
  assert.deepEqual(folder.read('m'), content);

  succeeds(crypt, crypt.CreateP7S(contentPath, folder.path('s.p7s')));
  const base64Path = file(folder.read('s.p7s').toString('base64'));
  succeeds(crypt, crypt.VerifyDetachedSignature(contentPath, folder.path('s.p7s')));
  succeeds(crypt, crypt.VerifyP7S(contentPath, base64Path));
  fails(crypt, crypt.VerifyDetachedSignature(contentPath, base64Path));

  // A folder cannot be read, and must not pass for empty content.
  fails(crypt, crypt.VerifyP7S(folder.path(), file(crypt.SignBytes(Buffer.alloc(0)))));
});

test('ITIDA documents are signed in their canonical form', () => {
  const crypt = signerWith(ec, { CmsOptions: '{"CanonicalizeITIDA":true}' });
  const json = '{"documents":[{"a":"x\\"","b":["1",2.50],"c":{"d":true}},{"e":1}]}';
  for (const bytes of [Buffer.from(json), Buffer.from(`\ufeff${json}`, 'utf16le')]) {
    opensslVerify(crypt.SignBytes(bytes), '-content', file('"A""x\\"""B""B""1""B""2.50""C""D""true"'));
  }
  fails(crypt, crypt.SignBytes(Buffer.from('no JSON')), 'Failed to load ITIDA JSON (1)');
  fails(crypt, crypt.SignBytes(Buffer.from(`{"a":${'['.repeat(1e5)}${']'.repeat(1e5)}}`)), 'nested too deeply');
});

test('what cannot be signed fails', () => {
  const cases = [
    [newCrypt(), 'No signing certificate(s) has been set.'],
    [signerWith(ec, { HashAlgorithm: 'haval' }), 'cannot be used'],
    [signerWith(rsa, { HashAlgorithm: 'sha-265' }), 'Unsupported hash algorithm.'],
    [signerWith(ec, { SigningAttributes: '{"signingTime' }), 'not valid JSON'],
    [signerWith(ec, { SigningAttributes: '{"contentHint":{"text":"t","oid":"x"}}' }), 'invalid OID'],
    [signerWith(ec, { SigningAttributes: '{"timestampToken":{"enabled":true}}' }), 'tsaUrl is missing'],
    [signerWith(makeSelfSigned('/CN=Ed', { key: 'ed25519' })), 'signerInfo AlgorithmIdentifier'],
  ];
  for (const [crypt, reason] of cases) fails(crypt, crypt.SignBytes(content), reason);

  const [crypt, key] = [newCrypt(), new quorvan.PrivateKey()];
  succeeds(crypt, crypt.SetSigningCert(ec.cert()));
  fails(crypt, crypt.SignBytes(content), 'does not have the associated private key');
  succeeds(key, key.LoadPem(rsa.keyPem));
  fails(crypt, crypt.SetSigningCert2(ec.cert(), key), 'not the private key');
  succeeds(crypt, crypt.SetSigningCert2(rsa.cert(), key));
  opensslVerify(crypt.OpaqueSignBytes(content));
});

test('signing reports progress, can be aborted, and runs on a worker', async () => {
  const [crypt, large] = [signerWith(ec), file(patternBytes(2 << 20))];
  const percents = [];
  crypt.PercentDone = (percent) => void percents.push(percent);
  succeeds(crypt, crypt.CreateP7S(large, folder.path('large.p7s')));
  assert.ok(percents.length > 2 && percents.at(-1) === 100, `${percents}`);

  crypt.PercentDone = () => void (crypt.AbortCurrent = true);
  fails(crypt, crypt.CreateP7M(large, folder.path('aborted.p7m')), 'Failed to digest data');
  assert.ok(!fs.existsSync(folder.path('aborted.p7m')));

  const task = await runTask(signerWith(ec).OpaqueSignBytesAsync(content));
  assert.deepEqual(opensslVerify(task.GetResultBytes()), content);
});
