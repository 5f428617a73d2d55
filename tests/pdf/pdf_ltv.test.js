'use strict';

// "ltvOcsp": OCSP replies made by openssl ocsp behind a local server, and a CRL that openssl ca made, served
// by node:http. A reply is believed only from the issuer or its OCSP responder; a revoked signer fails.

const assert = require('node:assert/strict');
const { X509Certificate } = require('node:crypto');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, fails, run, runText, startNodePeer, succeeds, tempFolder } = require('../support');
const { makeRoot, makeSelfSigned } = require('../support/certificates');
const { qpdf, simplePdf } = require('./support');

const { Pdf, Cert, PrivateKey, JsonObject, Http } = quorvan;

const folder = tempFolder();

// Serves what `${state}.json` says: for /ocsp the reply of openssl ocsp with those arguments, for /crl the
// bytes of that file. Each request is counted.
async function startResponder() {
  return startNodePeer(
    (state) =>
      require('http').createServer(async (request, response) => {
        const fs = require('fs');
        const { ocsp, crl } = JSON.parse(fs.readFileSync(`${state}.json`));
        const body = Buffer.concat(await request.toArray());
        fs.appendFileSync(`${state}.log`, `${request.url}\n`);
        if (request.url.startsWith('/ocsp')) {
          fs.writeFileSync(`${state}.req`, body);
          require('child_process').execFileSync('openssl', ['ocsp', ...ocsp, '-reqin', `${state}.req`, '-respout', `${state}.resp`]);
          response.writeHead(200, { 'Content-Type': 'application/ocsp-response' }).end(fs.readFileSync(`${state}.resp`));
        } else if (crl) {
          response.writeHead(200, { 'Content-Type': 'application/pkix-crl' }).end(fs.readFileSync(crl));
        } else {
          response.writeHead(404).end();
        }
      }),
    folder.path('state'),
  );
}

// A CRL of `root` that lists `revoked` (certificates), in DER.
function crlOf(root, revoked = []) {
  const index = revoked.map((cert) => `R\t491231000000Z\t200101000000Z\t${new X509Certificate(cert.pem).serialNumber}\tunknown\t/CN=x\n`).join('');
  const config = folder.write('ca.cnf', `[ca]\ndefault_ca = d\n[d]\ndatabase = ${folder.write('crl-index.txt', index)}\n` +
    `crlnumber = ${folder.write('crlnumber', '01\n')}\ndefault_md = sha256\ndefault_crl_days = 30\n`);
  run('openssl', ['ca', '-gencrl', '-config', config, '-keyfile', root.keyPath, '-cert', root.path, '-out', folder.path('crl.pem')]);
  run('openssl', ['crl', '-in', folder.path('crl.pem'), '-outform', 'DER', '-out', folder.path(`crl${revoked.length}.der`)]);
  return folder.path(`crl${revoked.length}.der`);
}

function signWithLtv(who, values = {}, issuer = who.issuer) {
  const pdf = new Pdf();
  succeeds(pdf, pdf.LoadFile(folder.write('input.pdf', simplePdf(1))));
  const cert = new Cert();
  const key = new PrivateKey();
  assert.ok(cert.LoadFromFile(who.path) && key.LoadPemFile(who.keyPath));
  succeeds(pdf, pdf.SetSigningCert2(cert, key));
  // The issuer travels with the signature, and answers for the signer.
  const chain = new Cert();
  if (issuer) assert.ok(chain.LoadFromFile(issuer.path) && pdf.AddSigningCert(chain));
  pdf.SetHttpObj(new Http());
  const json = new JsonObject();
  json.UpdateBool('ltvOcsp', true);
  json.UpdateString('signingAlgorithm', 'pkcs1');
  json.UpdateBool('invisibleSignature', true);
  for (const [name, value] of Object.entries(values)) json.UpdateString(name, value);
  const output = folder.path('ltv.pdf');
  fs.rmSync(output, { force: true });
  return { pdf, ok: pdf.SignPdf(json, output), output };
}

// The revocation-information attribute of the signature's CMS, as openssl prints it.
function cmsOf(file) {
  const bytes = fs.readFileSync(file);
  const [, , b, c] = /\/ByteRange\s*\[(\d+) (\d+) (\d+) (\d+)\]/.exec(bytes.toString('latin1')).map(Number);
  const padded = Buffer.from(bytes.subarray(b + 1, c - 1).toString('latin1'), 'hex');
  // The signature is padded with zeros to fill its room: keep the one BER item.
  const end = (at) => {
    let pos = at + 1;
    if ((padded[at] & 0x1f) === 0x1f) while (padded[pos++] & 0x80);
    const first = padded[pos++];
    if (first === 0x80) {
      while (padded[pos] !== 0 || padded[pos + 1] !== 0) pos = end(pos);
      return pos + 2;
    }
    const count = first & 0x80 ? first & 0x7f : 0;
    const length = count ? padded.readUIntBE(pos, count) : first;
    return pos + count + length;
  };
  const der = padded.subarray(0, end(0));
  return runText('openssl', ['cms', '-cmsout', '-print', '-inform', 'DER', '-in', folder.write('ltv.der', der)]);
}

test('ltvOcsp signs in the OCSP reply and the CRL of the signer, and fails for a revoked or forged answer', async () => {
  const responder = await startResponder();
  const base = `http://127.0.0.1:${responder.port}`;
  const root = makeRoot();
  const signer = root.issue('/CN=LTV Signer', {
    key: 'rsa',
    extensions: [`authorityInfoAccess = OCSP;URI:${base}/ocsp`, `crlDistributionPoints = URI:${base}/crl`],
  });
  const serial = new X509Certificate(signer.pem).serialNumber;
  const good = folder.write('good.txt', `V\t491231000000Z\t\t${serial}\tunknown\t/CN=LTV Signer\n`);
  const revoked = folder.write('revoked.txt', `R\t491231000000Z\t200101000000Z\t${serial}\tunknown\t/CN=LTV Signer\n`);
  const delegate = root.issue('/CN=Responder', { extensions: ['extendedKeyUsage = OCSPSigning'] });
  const forger = makeSelfSigned('/CN=Forger', { extensions: ['extendedKeyUsage = OCSPSigning'] });
  const by = (who, index) => ['-index', index, '-CA', root.path, '-rsigner', who.path, '-rkey', who.keyPath];
  const cases = [
    // OCSP arguments, CRL, failure reason (none: signed).
    [by(root, good), crlOf(root)],
    [by(delegate, good), crlOf(root)],
    [by(root, good), null],
    [by(root, revoked), crlOf(root), 'OCSP reply indicates certificate status is Revoked.'],
    [by(forger, good), crlOf(root), 'not signed by the issuer or by its responder'],
    [by(root, good), crlOf(root, [signer]), 'revoked by its issuer'],
  ];
  for (const [ocsp, crl, reason] of cases) {
    folder.write('state.json', JSON.stringify({ ocsp, crl }));
    const { pdf, ok, output } = signWithLtv(signer);
    if (reason) {
      fails(pdf, ok, reason);
      assert.ok(pdf.LastErrorText.includes('OCSP check(s) failed.'));
      assert.equal(fs.existsSync(output), false);
      continue;
    }
    succeeds(pdf, ok);
    qpdf(['--check', output]);
    assert.match(runText('pdfsig', [output]), /Signature is Valid\./);
    const printed = cmsOf(output);
    assert.match(printed, /1\.2\.840\.113583\.1\.1\.8/, 'the revocation-information attribute');
    // openssl parses the attribute: the CRLs are [0], the OCSP replies [1] with the basic response in hex.
    const attribute = printed.slice(printed.indexOf('1.2.840.113583.1.1.8'), printed.indexOf('signatureAlgorithm:', printed.indexOf('1.2.840.113583.1.1.8')));
    const reply = fs.readFileSync(folder.path('state.resp')).toString('hex').toUpperCase();
    const dumps = [...attribute.matchAll(/HEX DUMP\]:([0-9A-F]{200,})/g)].map((m) => m[1]);
    assert.ok(dumps.some((dump) => reply.includes(dump)), 'the OCSP reply is in the attribute');
    assert.equal(/d=1 +hl=\d+ l= *\d+ cons: +cont \[ 0 \]/.test(attribute), Boolean(crl), 'the CRL is in it');
  }
  assert.match(fs.readFileSync(folder.path('state.log'), 'utf8'), /\/crl\n\/ocsp\n/);
});

test('a signer without an OCSP responder signs with ltvOcsp; one whose issuer is unknown cannot be asked', () => {
  const root = makeRoot();
  const offline = root.issue('/CN=Offline', { key: 'rsa' });
  const { pdf, ok, output } = signWithLtv(offline, {}, null);
  succeeds(pdf, ok);
  assert.ok(pdf.LastErrorText.includes('Unable to find the issuer certificate'));
  assert.match(runText('pdfsig', [output]), /Signature is Valid\./);
  const orphan = root.issue('/CN=Orphan', { key: 'rsa', extensions: ['authorityInfoAccess = OCSP;URI:http://127.0.0.1:9/ocsp'] });
  const refused = signWithLtv(orphan, {}, null);
  fails(refused.pdf, refused.ok, 'Failed to find issuer cert.');
});

test('a further signing brings the security store up to date: /VRI, /Certs once each, OCSP replies', async () => {
  const responder = await startResponder();
  const root = makeRoot();
  const first = root.issue('/CN=First Signer', { key: 'rsa', extensions: [`authorityInfoAccess = OCSP;URI:http://127.0.0.1:${responder.port}/ocsp`] });
  const second = root.issue('/CN=Second Signer', { key: 'rsa' });
  const serial = new X509Certificate(first.pem).serialNumber;
  const state = (flag) => folder.write(`index-${flag}.txt`, `${flag}\t491231000000Z\t${flag === 'R' ? '200101000000Z' : ''}\t${serial}\tunknown\t/CN=First Signer\n`);
  folder.write('state.json', JSON.stringify({ ocsp: ['-index', state('V'), '-CA', root.path, '-rsigner', root.path, '-rkey', root.keyPath] }));

  const sign = (input, who, values) => {
    const pdf = new Pdf();
    succeeds(pdf, pdf.LoadFile(input));
    const cert = new Cert();
    const key = new PrivateKey();
    const chain = new Cert();
    assert.ok(cert.LoadFromFile(who.path) && key.LoadPemFile(who.keyPath) && chain.LoadFromFile(root.path));
    succeeds(pdf, pdf.SetSigningCert2(cert, key));
    succeeds(pdf, pdf.AddSigningCert(chain));
    pdf.SetHttpObj(new Http());
    const json = new JsonObject();
    json.UpdateString('signingAlgorithm', 'pkcs1');
    for (const [name, value] of Object.entries(values)) json.UpdateString(name, String(value));
    const output = folder.path(`dss-${++dssCount}.pdf`);
    return { pdf, ok: pdf.SignPdf(json, output), output };
  };
  const dssOf = (file, options = '') => {
    const pdf = new Pdf();
    pdf.UncommonOptions = options;
    succeeds(pdf, pdf.LoadFile(file));
    const json = new JsonObject();
    succeeds(pdf, pdf.GetDss(json));
    return JSON.parse(json.Emit());
  };

  const once = sign(folder.write('dss-plain.pdf', simplePdf(1)), first, {});
  succeeds(once.pdf, once.ok);
  assert.deepEqual(dssOf(once.output), {});

  const twice = sign(once.output, second, { ltvOcsp: true });
  succeeds(twice.pdf, twice.ok);
  qpdf(['--check', twice.output]);
  assert.deepEqual([...runText('pdfsig', [twice.output]).matchAll(/Signature Validation: (.*)/g)].map((m) => m[1]), ['Signature is Valid.', 'Signature is Valid.']);
  const store = dssOf(twice.output);
  // The key of the one /VRI entry is the SHA-1 of the first signature's /Contents.
  const bytes = fs.readFileSync(once.output);
  const [, , b, c] = /\/ByteRange\s*\[(\d+) (\d+) (\d+) (\d+)\]/.exec(bytes.toString('latin1')).map(Number);
  const contents = Buffer.from(bytes.subarray(b + 1, c - 1).toString('latin1'), 'hex');
  const vriKey = `/${require('node:crypto').createHash('sha1').update(contents).digest('hex').toUpperCase()}`;
  assert.deepEqual(Object.keys(store['/VRI']), [vriKey]);
  const ders = store['/Certs'].map((cert) => new X509Certificate(Buffer.from(cert.der, 'base64')).subject);
  assert.deepEqual(ders.sort(), ['CN=First Signer', 'CN=Test Root'].sort());
  assert.equal(store['/OCSPs'].length, 1);
  // qpdf reads the same store from the catalog.
  const json = JSON.parse(runText('qpdf', ['--json=2', '--json-key=qpdf', twice.output]));
  const objects = json.qpdf[1];
  const catalog = objects[`obj:${objects.trailer.value['/Root']}`].value;
  const dss = objects[`obj:${catalog['/DSS']}`].value;
  assert.deepEqual(Object.keys(dss).sort(), ['/Certs', '/OCSPs', '/VRI']);

  // A third signing adds what is new and keeps the /VRI.
  const thrice = sign(twice.output, first, { ltvOcsp: true });
  succeeds(thrice.pdf, thrice.ok);
  const later = dssOf(thrice.output, 'NoDssCertDer');
  assert.deepEqual(later['/VRI'], store['/VRI']);
  assert.equal(later['/Certs'].length, 3);
  assert.ok(later['/Certs'].every((cert) => !('der' in cert)));
  assert.equal(later['/OCSPs'].length, 1, 'the reply in the store still covers the first signer');

  // An earlier signer that the responder reports revoked stops the signing.
  folder.write('state.json', JSON.stringify({ ocsp: ['-index', state('R'), '-CA', root.path, '-rsigner', root.path, '-rkey', root.keyPath] }));
  const refused = sign(once.output, second, { ltvOcsp: true });
  fails(refused.pdf, refused.ok, 'OCSP check for cert (CN=First Signer)');
  assert.equal(fs.existsSync(refused.output), false);
});
let dssCount = 0;
