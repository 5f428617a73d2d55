'use strict';

// Signing, checked by the peers: qpdf --check for the file, pdfsig for PKCS#1 v1.5 signatures, and
// openssl cms -verify over the byte ranges for PSS and ECDSA.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, fails, run, runTask, runText, startNodePeer, succeeds, tempFolder } = require('../support');
const { makeAuthority } = require('../pki/cms/support');
const { expired, makeRoot } = require('../support/certificates');
const { appendRevision, appendSignature, opensslSign, qpdf, simplePdf, stream } = require('./support');

const { Pdf, Cert, PrivateKey, JsonObject } = quorvan;

const folder = tempFolder();
const root = makeRoot();
const rsa = root.issue('/CN=RSA Signer', { key: 'rsa' });
const ec = root.issue('/CN=EC Signer', { key: 'ec' });

function signerFor(pdf, who) {
  const cert = new Cert();
  const key = new PrivateKey();
  assert.ok(cert.LoadFromFile(who.path) && key.LoadPemFile(who.keyPath));
  succeeds(pdf, pdf.SetSigningCert2(cert, key));
}

function options(values = {}) {
  const json = new JsonObject();
  for (const [name, value] of Object.entries(values)) json.UpdateString(name, String(value));
  return json;
}

let count = 0;
function sign(input, who = rsa, values = { signingAlgorithm: 'pkcs1' }) {
  const pdf = new Pdf();
  succeeds(pdf, pdf.LoadFile(input));
  signerFor(pdf, who);
  const output = folder.path(`signed${++count}.pdf`);
  succeeds(pdf, pdf.SignPdf(options(values), output));
  qpdf(['--check', output]);
  return output;
}

function ourVerdicts(file) {
  const pdf = new Pdf();
  succeeds(pdf, pdf.LoadFile(file));
  return Array.from({ length: pdf.NumSignatures }, (_, i) => pdf.VerifySignature(i, new JsonObject()));
}

const pdfsigVerdicts = (file) => [...runText('pdfsig', [file]).matchAll(/Signature Validation: (.*)/g)].map((m) => m[1]);

// openssl checks the CMS of signature `index` over the bytes its /ByteRange names.
function opensslVerifies(file, index = 0) {
  const bytes = fs.readFileSync(file);
  const [a, b, c, d] = [...bytes.toString('latin1').matchAll(/\/ByteRange\s*\[(\d+) (\d+) (\d+) (\d+)\]/g)][index].slice(1).map(Number);
  const der = Buffer.from(bytes.subarray(b + 1, c - 1).toString('latin1'), 'hex');
  const signed = Buffer.concat([bytes.subarray(a, a + b), bytes.subarray(c, c + d)]);
  run('openssl', ['cms', '-verify', '-binary', '-inform', 'DER', '-in', folder.write('cms.der', der),
    '-content', folder.write('content.bin', signed), '-CAfile', root.path, '-purpose', 'any', '-out', '/dev/null']);
  return true;
}

test('a first signature rewrites the file, a second is appended, and pdfsig finds both valid', () => {
  const once = sign(folder.write('plain.pdf', simplePdf(2)));
  assert.deepEqual(pdfsigVerdicts(once), ['Signature is Valid.']);
  assert.match(runText('pdfsig', [once]), /Total document signed/);
  const twice = sign(once);
  assert.deepEqual(pdfsigVerdicts(twice), ['Signature is Valid.', 'Signature is Valid.']);
  assert.deepEqual(ourVerdicts(twice), [true, true]);
  // The second was appended: the first file is its prefix.
  assert.deepEqual(fs.readFileSync(twice).subarray(0, fs.statSync(once).size), fs.readFileSync(once));
  // The first certifies the document; the second is an approval.
  const text = fs.readFileSync(twice, 'latin1');
  assert.equal([...text.matchAll(/\/TransformMethod\s*\/DocMDP/g)].length, 1);
  assert.match(text, /\/T \(Signature2\)[\s\S]*\/T \(Signature3\)/);
});

test('PSS by default and ECDSA verify with openssl over the byte ranges', () => {
  const input = folder.write('for-cms.pdf', simplePdf(1));
  const pss = sign(input, rsa, {});
  assert.ok(opensslVerifies(pss));
  assert.match(runText('openssl', ['cms', '-cmsout', '-print', '-inform', 'DER', '-in', folder.path('cms.der')]), /rsassaPss/);
  const ecdsa = sign(input, ec, {});
  assert.ok(opensslVerifies(ecdsa));
  assert.deepEqual(ourVerdicts(ecdsa), [true]);
});

test('signs what qpdf writes: object streams, linearized and encrypted files, which stay encrypted', () => {
  const source = folder.write('qpdf-source.pdf', simplePdf(3));
  const forms = [
    ['--object-streams=generate'],
    ['--linearize'],
    ['--allow-weak-crypto', '--encrypt', '', 'owner', '128', '--use-aes=n', '--'],
    ['--object-streams=generate', '--encrypt', '', 'owner', '128', '--use-aes=y', '--'],
    ['--object-streams=generate', '--encrypt', '', 'owner', '256', '--'],
  ];
  for (const form of forms) {
    const input = folder.path('qpdf-form.pdf');
    qpdf([source, ...form, input]);
    const once = sign(input, rsa, { signingAlgorithm: 'pkcs1', reason: 'Überprüft' });
    const twice = sign(once);
    assert.deepEqual(pdfsigVerdicts(twice), ['Signature is Valid.', 'Signature is Valid.'], form.join(' '));
    assert.deepEqual(ourVerdicts(twice), [true, true], form.join(' '));
    const encrypted = form.includes('--encrypt');
    assert.equal(/File is not encrypted/.test(runText('qpdf', ['--check', twice])), !encrypted, form.join(' '));
    if (encrypted) assert.ok(!fs.readFileSync(twice, 'latin1').includes('Signature2'), 'a field name in the clear');
    assert.equal(runText('qpdf', ['--show-npages', twice]).trim(), '3');
  }
});

test('each SignPdf starts from the loaded document, and the async form signs the same way', async () => {
  const pdf = new Pdf();
  succeeds(pdf, pdf.LoadFile(folder.write('again.pdf', simplePdf(1))));
  signerFor(pdf, rsa);
  const values = options({ signingAlgorithm: 'pkcs1' });
  for (const name of ['first.pdf', 'second.pdf']) succeeds(pdf, pdf.SignPdf(values, folder.path(name)));
  const task = pdf.SignPdfAsync(values, folder.path('async.pdf'));
  await runTask(task);
  assert.ok(task.GetResultBool(), pdf.LastErrorText);
  for (const name of ['first.pdf', 'second.pdf', 'async.pdf']) {
    qpdf(['--check', folder.path(name)]);
    assert.deepEqual(pdfsigVerdicts(folder.path(name)), ['Signature is Valid.'], name);
  }
});

test('signing fails on an invalid earlier signature, a missing page, or without a certificate', () => {
  const tampered = appendSignature(simplePdf(1), opensslSign(folder, rsa));
  tampered.write('X', tampered.indexOf('(Page 1)') + 1, 'latin1');
  const cases = [
    [tampered, (pdf) => signerFor(pdf, rsa), {}, 'An earlier signature is not valid'],
    [simplePdf(2), (pdf) => signerFor(pdf, rsa), { page: 3 }, 'Page number too large.'],
    [appendSignature(simplePdf(1), opensslSign(folder, root.issue('/CN=Old', { key: 'rsa', ...expired }))),
      (pdf) => signerFor(pdf, rsa), {}, 'has expired'],
    [simplePdf(1), () => {}, {}, 'No signing certificates'],
  ];
  for (const [bytes, prepare, values, reason] of cases) {
    const pdf = new Pdf();
    succeeds(pdf, pdf.LoadFile(folder.write('case.pdf', bytes)));
    prepare(pdf);
    const output = folder.path('not-written.pdf');
    fails(pdf, pdf.SignPdf(options(values), output), reason);
    assert.equal(fs.existsSync(output), false);
  }
});

// A policy whose hashAlg was empty once signed with success and without the policy that was asked for; one
// whose hash was not Base64, or not of its algorithm's length, was signed as a 3-byte digest.
test('a signature policy reaches the CMS that openssl prints, and one without a member, with an unknown hashAlg or with a hash that is not its digest fails', () => {
  const digest = require('node:crypto').createHash('sha384').update('policy').digest('base64');
  const policy = { 'policyId.id': '1.2.3.4', 'policyId.uri': 'http://p.example/', 'policyId.hash': digest };
  const printed = (file) => {
    const bytes = fs.readFileSync(file);
    const [, b, c] = [...bytes.toString('latin1').matchAll(/\/ByteRange\s*\[(\d+) (\d+) (\d+) (\d+)\]/g)][0].slice(1).map(Number);
    const der = Buffer.from(bytes.subarray(b + 1, c - 1).toString('latin1'), 'hex');
    return runText('openssl', ['cms', '-cmsout', '-print', '-inform', 'DER', '-in', folder.write('policy.der', der)]);
  };
  const signed = printed(sign(folder.write('policy.pdf', simplePdf(1)), rsa, { signingAlgorithm: 'pkcs1', ...policy, 'policyId.hashAlg': 'SHA-384' }));
  assert.match(signed, /sigPolicyId[\s\S]*1\.2\.3\.4[\s\S]*sha384/);

  const sha256 = require('node:crypto').createHash('sha256').update('policy').digest('base64');
  const wrong = [{ 'policyId.hashAlg': '' }, { 'policyId.hashAlg': 'sha384x' }, { 'policyId.id': ' ' }, { 'policyId.hash': '!!!' }, { 'policyId.hash': 'AAAA' }, { 'policyId.hash': sha256 }];
  for (const values of wrong.map((change) => ({ ...policy, 'policyId.hashAlg': 'sha384', ...change }))) {
    const pdf = new Pdf();
    succeeds(pdf, pdf.LoadFile(folder.path('policy.pdf')));
    signerFor(pdf, rsa);
    const output = folder.path('no-policy.pdf');
    fails(pdf, pdf.SignPdf(options(values), output), 'signature policy');
    assert.equal(fs.existsSync(output), false);
  }
});

test('the options reach the signature: page, reason, label, locks and DocMDP permissions', () => {
  const file = sign(folder.write('three.pdf', simplePdf(3)), rsa, {
    signingAlgorithm: 'pkcs1', page: 2, reason: 'Approved', location: 'Oslo', contactInfo: 'a@example.com',
    sigTextLabel: 'Approval', 'docMDP.accessPermissions': 1, lockAfterSigning: true, annotReadOnly: true,
  });
  // Blanks before a delimiter are not significant.
  const compact = (text) => text.replace(/\s+(?=[/[<(])/g, '');
  const text = compact(fs.readFileSync(file, 'latin1'));
  for (const part of ['/Reason (Approved)', '/Location (Oslo)', '/ContactInfo (a@example.com)', '/T (Approval)',
    '/P 1/Type/TransformParams', '/Lock <</Action /All', '/F 196', '/Ff 1', '/Prop_Build<</App<</Name/Quorvan#20PDF#20Lib/OS[/Linux]'])
    assert.ok(text.includes(compact(part)), part);
  const json = runText('qpdf', ['--json', '--json-key=acroform', file]);
  assert.match(json, /"pageposfrom1": 2/);
  assert.deepEqual(pdfsigVerdicts(file), ['Signature is Valid.']);
});

test('a time-stamp token from openssl ts behind a local server, and non-ASCII names in UTF-16', async () => {
  const authority = makeAuthority();
  const server = await startNodePeer(
    ([config, query]) =>
      require('http').createServer(async (request, response) => {
        require('fs').writeFileSync(query, Buffer.concat(await request.toArray()));
        const reply = require('child_process').execFileSync('openssl', ['ts', '-reply', '-config', config, '-queryfile', query]);
        response.writeHead(200, { 'Content-Type': 'application/timestamp-reply' }).end(reply);
      }),
    [authority.configPath, folder.path('query')],
  );
  const file = sign(folder.write('stamped.pdf', simplePdf(1)), rsa, {
    signingAlgorithm: 'pkcs1', 'timestampToken.enabled': true, 'timestampToken.tsaUrl': `http://127.0.0.1:${server.port}/`,
    'timestampToken.requestTsaCert': true, sigTextLabel: 'Größe', reason: 'Überprüft',
  });
  const report = runText('pdfsig', [file]);
  assert.match(report, /Signature is Valid\./);
  assert.match(report, /Signature Field Name: Größe/);
  const text = fs.readFileSync(file, 'latin1');
  assert.ok(!/\/M\s*\(D:/.test(text), 'a time-stamped signature has no /M');
  assert.ok(text.includes(`/T (\xFE\xFF${Buffer.from('Größe', 'utf16le').swap16().toString('latin1')})`) || /\/T <FEFF/.test(text));
  const pdf = new Pdf();
  succeeds(pdf, pdf.LoadFile(file));
  const json = new JsonObject();
  assert.ok(pdf.VerifySignature(0, json), pdf.LastErrorText);
  assert.match(json.Emit(), /timestampToken|1\.2\.840\.113549\.1\.9\.16\.2\.14/);
});

test('fills the first empty signature field instead of making one', () => {
  const bytes = simplePdf(1, {
    catalog: '/AcroForm << /Fields [5 0 R] >>',
    extra: ['<< /FT /Sig /T (Empty) /Type /Annot /Subtype /Widget /Rect [100 100 300 150] /P 3 0 R /TU (Sign here) >>'],
  });
  const file = sign(folder.write('empty-field.pdf', bytes), rsa, { signingAlgorithm: 'pkcs1', 'appearance.fillUnsignedSignatureField': true });
  const report = runText('pdfsig', [file]);
  assert.match(report, /Signature Field Name: Empty/);
  assert.deepEqual(pdfsigVerdicts(file), ['Signature is Valid.']);
  const pdf = new Pdf();
  succeeds(pdf, pdf.LoadFile(file));
  assert.equal(pdf.NumSignatures, 1);
  assert.ok(!fs.readFileSync(file, 'latin1').includes('Sign here'));

  const none = new Pdf();
  succeeds(none, none.LoadFile(folder.write('no-field.pdf', simplePdf(1))));
  signerFor(none, rsa);
  fails(none, none.SignPdf(options({ 'appearance.fillUnsignedSignatureField': true }), folder.path('x.pdf')), 'Failed to find unsigned signature field.');
});

test('objects of a later generation keep it when signed', () => {
  // The page and the catalog have generation 1.
  let text = simplePdf(1).toString('latin1');
  text = text.replace('1 0 obj', '1 1 obj').replace('3 0 obj', '3 1 obj').replace(/3 0 R/g, '3 1 R');
  const entries = text.match(/\d{10} \d{5} n /g);
  for (const entry of [entries[0], entries[2]]) text = text.replace(entry, entry.replace(/ 00000 n $/, ' 00001 n '));
  text = text.replace('/Root 1 0 R', '/Root 1 1 R');
  const source = folder.write('generations.pdf', Buffer.from(text, 'latin1'));
  qpdf(['--check', source]);
  for (const input of [source, folder.write('generations-enc.pdf', Buffer.alloc(0))]) {
    if (input !== source) qpdf([source, '--encrypt', '', 'owner', '256', '--', input]);
    const twice = sign(sign(input));
    assert.deepEqual(pdfsigVerdicts(twice), ['Signature is Valid.', 'Signature is Valid.'], input);
  }
});

test('the XMP dates and instance are renewed in place, in the clear when the document keeps metadata so', () => {
  const old = { modify: '2020-01-01T10:00:00+01:00', metadata: '2020-01-01T09:00:00Z', instance: 'uuid:00000000-0000-4000-8000-000000000000' };
  const xmp = `<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description><xmp:ModifyDate>${old.modify}</xmp:ModifyDate>` +
    `<xmp:MetadataDate>${old.metadata}</xmp:MetadataDate><xmpMM:InstanceID>${old.instance}</xmpMM:InstanceID>` +
    '</rdf:Description></rdf:RDF></x:xmpmeta>';
  const source = folder.write('xmp.pdf', simplePdf(1, { catalog: '/Metadata 5 0 R', extra: [stream(xmp, '/Type /Metadata /Subtype /XML')] }));
  const clear = folder.path('xmp-clear.pdf');
  qpdf([source, '--encrypt', '', 'owner', '256', '--cleartext-metadata', '--', clear]);
  for (const input of [source, clear]) {
    const text = fs.readFileSync(sign(input), 'latin1');
    const value = (name) => new RegExp(`<${name}>([^<]*)</${name}>`).exec(text)?.[1];
    const modify = value('xmp:ModifyDate');
    assert.match(modify, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/, input);
    assert.notEqual(modify, old.modify);
    assert.match(value('xmp:MetadataDate'), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.match(value('xmpMM:InstanceID'), /^uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.notEqual(value('xmpMM:InstanceID'), old.instance);
  }
});

test('a file that another signer signed gets a table-based update that keeps its signature', () => {
  const theirs = folder.write('theirs.pdf', appendSignature(simplePdf(1), opensslSign(folder, ec)));
  const ours = sign(theirs);
  assert.match(fs.readFileSync(ours, 'latin1').slice(fs.statSync(theirs).size), /\nxref\n[\s\S]*trailer/);
  assert.deepEqual(pdfsigVerdicts(ours), ['Signature is Valid.', 'Signature is Valid.']);
  assert.deepEqual(ourVerdicts(ours), [true, true]);
});

test('a file with a very high object number is rewritten without a row for every number below it', () => {
  const sparse = folder.write('sparse.pdf', appendRevision(simplePdf(1), { 2000000000: '<< /Note (far away) >>' }));
  const file = sign(sparse);
  // pdfsig refuses a /Size this large, so qpdf --check (in `sign`) and our verifier judge the file.
  assert.ok(fs.statSync(file).size < 100_000);
  assert.deepEqual(ourVerdicts(file), [true]);
});
