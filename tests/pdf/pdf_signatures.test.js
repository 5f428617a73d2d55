'use strict';

// Verifying signatures that openssl made over the byte ranges, the forged ranges that must fail, and
// poppler's pdfsig as a second opinion on the files.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, runText, tempFolder } = require('../support');
const { makeRoot } = require('../support/certificates');
const { appendRevision, appendSignature, opensslSign, qpdf, setByteRange, simplePdf } = require('./support');

const { Pdf, BinData, JsonObject } = quorvan;

const folder = tempFolder();
const root = makeRoot();
const signers = {
  rsa: [root.issue('/CN=RSA Signer', { key: 'rsa' }), []],
  'rsa-pss': [root.issue('/CN=PSS Signer', { key: 'rsa' }), ['-keyopt', 'rsa_padding_mode:pss']],
  ecdsa: [root.issue('/CN=EC Signer', { key: 'ec' }), []],
};

function signed(kind = 'rsa', options = {}) {
  const [cert, args] = signers[kind];
  return appendSignature(simplePdf(2), opensslSign(folder, cert, args), options);
}

function verify(bytes, index = 0) {
  const pdf = new Pdf();
  const data = new BinData();
  data.AppendBinary(bytes);
  assert.ok(pdf.LoadBd(data), pdf.LastErrorText);
  const json = new JsonObject();
  const valid = pdf.VerifySignature(index, json);
  return { valid, json, log: pdf.LastErrorText, pdf };
}

test('verifies what openssl signs: PKCS#1 v1.5, PSS and ECDSA, and pdfsig agrees on the files', () => {
  for (const kind of Object.keys(signers)) {
    const bytes = signed(kind);
    const { valid, json, log } = verify(bytes);
    assert.ok(valid, `${kind}\n${log}`);
    assert.equal(json.BoolOf('validated'), true);
    assert.equal(json.StringOf('signatureDictionary./SubFilter'), '/adbe.pkcs7.detached');
    assert.equal(json.StringOf('signatureDictionary./Name'), 'Tester');
    assert.ok(json.HasMember('pkcs7.verify'), json.Emit());
    const report = runText('pdfsig', [folder.write(`${kind}.pdf`, bytes)]);
    assert.match(report, /Signature is Valid\./, kind);
  }
});

test('a signature over a file that changed since is invalid', () => {
  const bytes = signed();
  const at = bytes.indexOf('(Page 1)');
  bytes.write('X', at + 1, 'latin1');
  const { valid, json } = verify(bytes);
  assert.equal(valid, false);
  assert.equal(json.BoolOf('validated'), false);
});

test('an update appended after the signature leaves its verdict, and says so', () => {
  const bytes = appendRevision(signed(), { 3: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>' });
  const { valid, log } = verify(bytes);
  assert.ok(valid, log);
  assert.match(log, /The document was changed after this signature\./);
});

test('every forged /ByteRange is refused', () => {
  const signedBytes = signed();
  const { valid } = verify(signedBytes);
  assert.ok(valid);
  const text = signedBytes.toString('latin1');
  const [a, b, c, d] = /\/ByteRange \[(\d+) (\d+) (\d+) (\d+)\]/.exec(text).slice(1).map(Number);
  const forgeries = [
    ['not starting at 0', [1, b - 1, c, d], 'does not start at the beginning'],
    ['a gap shifted into the /Contents', [0, b + 2, c, d], 'not the /Contents of this signature'],
    ['a gap wider than /Contents', [0, b - 10, c, d], 'not the /Contents of this signature'],
    ['an end short of %%EOF', [0, b, c, d - 10], 'does not end at the end of a revision'],
    ['an end beyond the file', [0, b, c, d + 1], '/ByteRange exceeded PDF size.'],
    ['a negative length', [0, b, c, -d], 'negative'],
    ['a number that is no integer', [0, b, c, `${d}.0`], 'not an integer'],
    ['six numbers', [0, b, c, 5, c + 5, d - 5], 'four integers'],
    ['two numbers', [0, a + b], 'four integers'],
  ];
  for (const [what, values, reason] of forgeries) {
    const result = verify(setByteRange(signedBytes, values));
    assert.equal(result.valid, false, what);
    assert.equal(result.json.BoolOf('validated'), false, what);
    assert.ok(result.log.includes(reason), `${what}\n${result.log}`);
  }

  // A new dictionary that copies the signature's range and value, written as a later update, covers
  // nothing of its own.
  const contents = /\/Contents (<[0-9A-F]+>)/.exec(text)[1];
  const sigNumber = /(\d+) 0 obj\n<< \/Type \/Sig/.exec(text)[1];
  const forged = appendRevision(signedBytes, {
    [sigNumber]: `<< /Type /Sig /SubFilter /adbe.pkcs7.detached /ByteRange [${a} ${b} ${c} ${d}] /Contents ${contents} /Name (Mallory) >>`,
  });
  const result = verify(forged);
  assert.equal(result.valid, false);
  assert.match(result.log, /not the \/Contents of this signature/);
});

test('a document time-stamp verifies against its message imprint', () => {
  const tsa = root.issue('/CN=Stamper', { key: 'rsa', extensions: ['extendedKeyUsage = critical,timeStamping'] });
  const config = folder.write('tsa.cnf', `[tsa]\ndefault_tsa = here\n[here]\nserial = ${folder.write('tsaserial', '01\n')}\n` +
    `signer_cert = ${tsa.path}\nsigner_key = ${tsa.keyPath}\nsigner_digest = sha256\ndefault_policy = 1.2.3.4\ndigests = sha256\n` +
    `ess_cert_id_alg = sha256\n`);
  const stamp = (data) => {
    const query = folder.path('query.tsq');
    runText('openssl', ['ts', '-query', '-data', folder.write('stamped.bin', data), '-sha256', '-cert', '-out', query]);
    runText('openssl', ['ts', '-reply', '-config', config, '-queryfile', query, '-token_out', '-out', folder.path('token.der')]);
    return require('node:fs').readFileSync(folder.path('token.der'));
  };
  const bytes = appendSignature(simplePdf(1), stamp, { subFilter: '/ETSI.RFC3161' });
  const { valid, log } = verify(bytes);
  assert.ok(valid, log);

  const changed = Buffer.from(bytes);
  changed.write('X', changed.indexOf('(Page 1)') + 1, 'latin1');
  const result = verify(changed);
  assert.equal(result.valid, false);
  assert.match(result.log, /message imprint is not the digest/);
});

test('PKCS#1 signatures of SHA-1 with the certificate in /Cert', () => {
  const [cert] = signers.rsa;
  const rawSign = (data) => {
    const digestSig = runText('openssl', ['dgst', '-sha1', '-sign', cert.keyPath, '-hex', folder.write('r.bin', data)]);
    const signature = Buffer.from(digestSig.trim().split('= ').pop(), 'hex');
    return Buffer.concat([Buffer.from([0x04, 0x82, signature.length >> 8, signature.length & 255]), signature]);
  };
  const certHex = require('node:fs').readFileSync(cert.path, 'latin1').replace(/-----[^-]+-----|\s/g, '');
  const der = Buffer.from(certHex, 'base64').toString('hex');
  const bytes = appendSignature(simplePdf(1), rawSign, { subFilter: `/adbe.x509.rsa_sha1 /Cert <${der}>` });
  const { valid, log, json } = verify(bytes);
  assert.ok(valid, log);
  // Hexadecimal strings show as hex, and long ones as the text "<hex_data>".
  assert.equal(json.StringOf('signatureDictionary./Cert'), '<hex_data>');
});

test('an encrypted file keeps its signature value as stored', () => {
  const source = folder.write('plain-signed.pdf', signed());
  qpdf([source, '--encrypt', '', 'owner', '256', '--', folder.path('enc.pdf')]);
  const pdf = new Pdf();
  assert.ok(pdf.LoadFile(folder.path('enc.pdf')), pdf.LastErrorText);
  const json = new JsonObject();
  // qpdf rewrote the file, so the range no longer matches, but the value is read undamaged.
  assert.equal(pdf.VerifySignature(0, json), false);
  assert.match(pdf.LastErrorText, /ByteRange/);
});

test('names, keys and strings reach the JSON escaped', () => {
  const [cert] = signers.rsa;
  const injected = '/adbe.pkcs7.detached /A#22#3Atrue,#22b (") /Quoted (T"e\\\\r}) /U (\xFE\xFF\x00"\x00:)';
  const bytes = appendSignature(simplePdf(1), opensslSign(folder, cert), { subFilter: injected });
  const { json, valid } = verify(bytes);
  assert.ok(valid);
  assert.equal(json.StringOf('signatureDictionary./A":true,"b'), '"');
  assert.equal(json.StringOf('signatureDictionary./Quoted'), 'T"e\\r}');
  assert.equal(json.StringOf('signatureDictionary./U'), '":');
});

test('GetSignerCert gives the certificate that signed, once the signature verified', () => {
  const { Cert } = quorvan;
  const [cert] = signers.ecdsa;
  const fingerprint = runText('openssl', ['x509', '-in', cert.path, '-noout', '-fingerprint', '-sha1']);
  const { pdf } = verify(signed('ecdsa'));
  const signer = new Cert();
  assert.ok(pdf.GetSignerCert(0, signer), pdf.LastErrorText);
  assert.equal(signer.SubjectCN, 'EC Signer');
  assert.equal(signer.Sha1Thumbprint, fingerprint.trim().split('=').pop().replace(/:/g, ''));

  // Not before a verification, nor of a signature that failed, nor past the last one.
  const data = new BinData();
  data.AppendBinary(signed());
  const unverified = new Pdf();
  assert.ok(unverified.LoadBd(data));
  assert.equal(unverified.GetSignerCert(0, new Cert()), false);
  assert.match(unverified.LastErrorText, /No last signer certs object found\./);
  const tampered = signed();
  tampered.write('X', tampered.indexOf('(Page 1)') + 1, 'latin1');
  const failed = verify(tampered).pdf;
  assert.equal(failed.GetSignerCert(0, new Cert()), false);
  assert.equal(pdf.GetSignerCert(1, new Cert()), false);
  assert.match(pdf.LastErrorText, /Index out of range\./);
});

test('VerifySignature out of range fills the JSON with "validated" false', () => {
  const { pdf } = verify(signed());
  const json = new JsonObject();
  assert.equal(pdf.VerifySignature(1, json), false);
  assert.equal(json.BoolOf('validated'), false);
  assert.match(pdf.LastErrorText, /Index out of range\./);
});

test('what a signature covers, read from /ByteRange as docs/pdf.md does, agrees with pdfsig', () => {
  const whole = signed();
  const later = appendRevision(signed(), { 3: '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>' });
  for (const [what, bytes, total] of [['signed as it stands', whole, true], ['changed after signing', later, false]]) {
    const { valid, json } = verify(bytes);
    assert.ok(valid, what);
    const range = (i) => json.IntOf(`signatureDictionary./ByteRange[${i}]`);
    assert.equal(range(0), 0, what);
    assert.equal(range(2) + range(3) === bytes.length, total, what);
    const report = runText('pdfsig', [folder.write(`coverage-${total}.pdf`, bytes)]);
    assert.match(report, total ? /- Total document signed/ : /- Not total document signed/, what);
  }
});

test('a failed or refused load leaves no document, so the signature of the file loaded before is not verified', () => {
  const path = folder.write('signed.pdf', signed());
  qpdf(['--check', path]);
  const loads = [
    ['a missing file', (pdf) => pdf.LoadFile(folder.path('missing.pdf'))],
    ['a folder', (pdf) => pdf.LoadFile(folder.path(''))],
    ['a path that holds a NUL', (pdf) => pdf.LoadFile(`${path}\u0000.txt`)],
    ['bytes that are no PDF', (pdf) => { const data = new BinData(); data.AppendString('no PDF', 'utf-8'); return pdf.LoadBd(data); }],
    ['an object of another class', (pdf) => { assert.throws(() => pdf.LoadBd(new JsonObject()), TypeError); return false; }],
  ];
  for (const [what, load] of loads) {
    const pdf = new Pdf();
    assert.equal(pdf.LoadFile(path), true, pdf.LastErrorText);
    assert.deepEqual([pdf.NumSignatures, pdf.VerifySignature(0, new JsonObject())], [1, true], what);
    assert.equal(load(pdf), false, what);
    assert.deepEqual([pdf.NumSignatures, pdf.NumPages, pdf.VerifySignature(0, new JsonObject())], [0, 0, false], what);
  }
});
