'use strict';

// Chains and the decision whom to trust, against `openssl verify` and the NIST test suite.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { X509Certificate, sign } = require('node:crypto');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, fails, inFreshNode, runTask, succeeds, tempFolder } = require('../../support');
const { expired, makeRoot, makeSelfSigned, pemOf, trustRoots } = require('../../support/certificates');

const folder = tempFolder();
const root = makeRoot('/CN=Root');
const rsaRoot = makeRoot('/CN=RSA Root', { key: 'rsa' });
const intermediate = root.issueCa('/CN=Intermediate');
const leaf = intermediate.issue('/CN=Leaf');
const impostor = makeRoot('/CN=Root');

/** A `Cert` for the last of `encodings`, which knows all the others. */
function certKnowing(encodings) {
  const cert = new quorvan.Cert();
  for (const encoded of encodings) succeeds(cert, cert.SetFromEncoded(encoded));
  return cert;
}

function chainOf(...certificates) {
  const [json, chain] = [new quorvan.JsonObject(), new quorvan.CertChain()];
  json.Load(JSON.stringify({ x5c: certificates.map(({ der }) => der.toString('base64')) }));
  succeeds(chain, chain.LoadX5C(json));
  return chain;
}

/** A certificate of `rsaRoot` that openssl would not write: the first `from` is replaced, and it is signed anew. */
function resigned({ der }, from, to) {
  const changed = Buffer.from(der.toString('latin1').replace(from, to), 'latin1');
  const signature = sign('sha256', changed.subarray(4, 8 + changed.readUInt16BE(6)), rsaRoot.keyPem);
  signature.copy(changed, changed.length - signature.length);

  const pem = new X509Certificate(changed).toString();
  const path = folder.write(`${signature.toString('hex', 0, 8)}.pem`, pem);
  return { path, chainPath: path, cert: () => certKnowing([pem]) };
}

test('path validation gives the verdicts of openssl', () => {
  const dsaRoot = makeRoot('/CN=DSA Root', { key: 'dsa' });
  const oldRoot = makeSelfSigned('/CN=Version 1 Root', { version1: true });
  const expiredRoot = makeRoot('/CN=Expired Root', expired);
  const roots = [root, rsaRoot, dsaRoot, oldRoot, expiredRoot];
  const lastCa = root.issueCa('/CN=Last CA', { pathLength: 0 });
  const limits = 'permitted;DNS:good.example, excluded;DNS:secret.good.example, permitted;IP:10.0.0.0/255.0.0.0';
  const limited = root.issueCa('/CN=Limited', { extensions: [`nameConstraints = critical, ${limits}`] });
  const twoKindsOfNames = rsaRoot.issue('/CN=Twice', { san: 'DNS:a', extensions: ['issuerAltName = DNS:b'] });
  const pss = ['rsa_padding_mode:pss'];

  // Each row: the certificate, and what the log says if it is not to be trusted.
  const cases = [
    [root],
    [leaf],
    [dsaRoot.issue('/CN=DSA')],
    [oldRoot.issue('/CN=Under version 1')],
    [rsaRoot.issue('/CN=SHA-1', { digest: 'sha1' })],
    [rsaRoot.issue('/CN=PSS', { signOptions: [...pss, 'rsa_mgf1_md:sha512'] })],
    [rsaRoot.issue('/CN=PSS defaults', { digest: 'sha1', signOptions: [...pss, 'rsa_pss_saltlen:20'] })],
    [root.issueCa('/CN=PSS key', { key: 'rsa-pss' }).issue('/CN=Under a PSS key')],
    [root.issueCa('/CN=P-384', { key: 'p384' }).issue('/CN=SHA-224', { digest: 'sha224' })],
    [lastCa.issue('/CN=Short enough')],
    [limited.issue('/CN=Inside', { san: 'DNS:www.good.example,IP:10.1.2.3' })],
    [impostor, 'This is not a trusted root certificate.'],
    [impostor.issue('/CN=Forged'), 'signature is invalid'],
    [leaf.issue('/CN=Under a leaf'), 'The issuer is not a CA.'],
    [root.issue('/CN=Version 1', { version1: true }).issue('/CN=Under version 1'), 'The issuer is not a CA.'],
    [root.issue('/CN=No', { extensions: ['basicConstraints = CA:TRUE', 'keyUsage = cRLSign'] }).issue('/CN=x'), 'key usage'],
    [lastCa.issueCa('/CN=One more').issue('/CN=Too long'), 'path length'],
    [root.issue('/CN=Old', expired), 'Certificate is expired.'],
    [root.issue('/CN=Early', { notBefore: new Date(Date.now() + 864e5) }), 'not yet valid'],
    [root.issueCa('/CN=Old CA', expired).issue('/CN=x'), 'Certificate is expired.'],
    [expiredRoot.issue('/CN=x'), 'Certificate is expired.'],
    [root.issue('/CN=Odd', { extensions: ['1.2.3.4 = critical, DER:0500'] }), 'unknown critical extension'],
    [resigned(twoKindsOfNames, '\x55\x1d\x12', '\x55\x1d\x11'), 'repeats an extension'],
    [resigned(twoKindsOfNames, '\x01\x01\x0b', '\x01\x01\x0c'), 'two different signature algorithms'],
    [limited.issue('/CN=x', { san: 'DNS:notgood.example' }), 'name constraints'],
    [limited.issue('/CN=x', { san: 'DNS:a.secret.good.example' }), 'name constraints'],
    [limited.issue('/CN=x', { san: 'IP:11.0.0.1' }), 'name constraints'],
    [limited.issue('/CN=bad.example'), 'name constraints'],
  ];

  // Here we are the stricter.
  const stricter = [
    [rsaRoot.issue('/CN=MD5', { digest: 'md5' }), 'broken hash'],
    [limited.issue('/CN=x', { san: 'DNS:*.good.example' }), 'name constraints'],
  ];

  const trusted = trustRoots(...roots);
  const rootsPath = folder.write('roots.pem', pemOf(roots));
  for (const [certificate, reason] of [...cases, ...stricter]) {
    const cert = certificate.cert();
    assert.equal(cert.TrustedRoot, !reason, `${cert.SubjectDN}`);
    if (reason) assert.equal(cert.TrustedRoot || cert.LastErrorText.includes(reason), true, cert.LastErrorText);
  }
  for (const [certificate, reason] of cases) {
    const peer = spawnSync('openssl', ['verify', '-CAfile', rootsPath, '-untrusted', certificate.chainPath, certificate.path]);
    assert.equal(peer.status === 0, !reason, `${peer.stderr}`);
  }
  trusted.Deactivate();
  assert.equal(leaf.cert().TrustedRoot, false, 'implicit trust does not count');
});

test('the NIST path validation suite', () => {
  const directory = '/usr/lib/python3/dist-packages/cryptography_vectors/x509/PKITS_data/certs';
  const read = (name) => fs.readFileSync(`${directory}/${name}`, 'base64');
  const names = fs.readdirSync(directory);
  const cert = certKnowing(names.filter((name) => !name.endsWith('EE.crt')).map(read));

  const trusted = new quorvan.TrustedRoots();
  trusted.AddCert(certKnowing([read('TrustAnchorRootCertificate.crt')]));
  trusted.Activate();

  // Revocation and policies are not checked, and DSA keys do not inherit their parameters.
  const outOfScope = /^Invalid.*(CRL|Revoked|polic|onlyContains|onlySome|distributionPoint|IDP|SerialNumber|BasicSelfIssued(Old|New))|Inheritance/i;
  const cases = names.filter((name) => /^(Valid|Invalid).*EE\.crt$/.test(name) && !outOfScope.test(name));
  const wrong = cases.filter((name) => (cert.SetFromEncoded(read(name)) && cert.TrustedRoot) !== name.startsWith('Valid'));
  trusted.Deactivate();
  assert.deepEqual(wrong, []);
  assert.ok(cases.length > 120);
});

test('the search finds its way among cross-certificates and namesakes', () => {
  const cross = rsaRoot.issueCa('/CN=Root', { key: root.keyPem });
  const namesake = impostor.issueCa('/CN=Intermediate');
  const stale = root.issueCa('/CN=Intermediate', { key: intermediate.keyPem, ...expired });
  const cert = certKnowing([impostor, namesake, stale, cross, root, intermediate, leaf].map(({ pem }) => pem));
  assert.deepEqual(cert.FindIssuer().ExportCertDer(), intermediate.der);
  assert.deepEqual(cert.GetCertChain().GetCert(2).ExportCertDer(), root.der);

  const trusted = trustRoots(rsaRoot);
  assert.ok(cert.TrustedRoot, cert.LastErrorText);
  trusted.Deactivate();

  const a = makeRoot('/CN=A');
  const b = a.issueCa('/CN=B');
  const loop = certKnowing([b.pem, b.issueCa('/CN=A', { key: a.keyPem }).pem]);
  fails(loop, loop.GetCertChain(), 'Detected an infinite certificate issuer loop.');
  assert.equal(loop.TrustedRoot, false);
});

test('signature checks ignore dates and accept any root until a list is activated', () => {
  const cached = leaf.cert();
  assert.ok(cached.VerifySignature());
  assert.ok(root.issue('/CN=Old', expired).cert().SignatureVerified);
  // A chain that reaches no root is an answer, not a failure.
  const unrooted = certKnowing([leaf.pem]);
  assert.deepEqual([unrooted.VerifySignature(), unrooted.LastMethodSuccess], [false, true]);

  const tampered = { der: Buffer.from(leaf.der.toString('latin1').replace('Leaf', 'Loaf'), 'latin1') };
  assert.ok(chainOf(leaf, intermediate, root).VerifyCertSignatures());
  const broken = [[], [leaf, intermediate], [leaf, root], [tampered, intermediate, root], leaf.issue('/CN=x').chain];
  for (const chain of broken) assert.equal(chainOf(...chain).VerifyCertSignatures(), false);

  const trusted = trustRoots(impostor);
  const chain = chainOf(...leaf.chain);
  fails(chain, chain.VerifyCertSignatures(), 'is not the same as the public key');
  assert.equal(chain.IsRootTrusted(trusted), false);
  assert.equal(rsaRoot.cert().VerifySignature(), false);
  assert.ok(cached.VerifySignature());

  // What comes after an activation waits for the next, and the log says so.
  trusted.AddCert(root.cert());
  assert.match(trusted.LastErrorText, /The roots added after Activate take effect at the next Activate/);
  assert.deepEqual([trusted.NumCerts, chain.IsRootTrusted(trusted), chain.VerifyCertSignatures()], [2, true, false]);
  trusted.Activate();
  assert.ok(chain.VerifyCertSignatures());
  assert.equal(certKnowing([intermediate.pem]).GetCertChain().ReachesRoot, true);
  trusted.Deactivate();
});

test('an empty activation lasts, and the switches are for the whole process', () => {
  const answers = inFreshNode((quorvan, pem) => {
    const [first, second, cert] = [new quorvan.TrustedRoots(), new quorvan.TrustedRoots(), new quorvan.Cert()];
    const defaults = [first.TrustSystemCaRoots, first.RejectSelfSignedCerts];
    first.Activate();
    first.Deactivate();
    cert.LoadPem(pem);
    const verified = cert.VerifySignature();

    first.TrustSystemCaRoots = false;
    cert.LoadFromFile('/etc/ssl/certs/ca-certificates.crt');
    console.log(JSON.stringify([...defaults, verified, second.TrustSystemCaRoots, cert.TrustedRoot]));
  }, root.pem);
  assert.deepEqual(JSON.parse(answers), [true, false, false, false, false]);
});

test('CertChain', () => {
  const chain = root.issueCa('/CN=Old CA', expired).issue('/CN=x').cert().GetCertChain();
  assert.deepEqual([chain.NumCerts, chain.NumExpiredCerts, chain.ReachesRoot], [3, 1, true]);
  assert.deepEqual([chain.GetCert(1).SubjectCN, chain.GetCert(3), chain.GetCert(-1)], ['Old CA', null, null]);

  const json = new quorvan.JsonObject();
  json.Load(JSON.stringify({ x5c: [leaf.der.toString('base64'), 'AAAA'] }));
  fails(chain, chain.LoadX5C(json), 'Failed to parse cert at index.');
  assert.deepEqual([chain.NumCerts, chain.ReachesRoot], [4, false]);
});

test('TrustedRoots loads bundles', async () => {
  const roots = new quorvan.TrustedRoots();
  const seen = [];
  roots.ProgressInfo = (name, value) => seen.push(`${name}=${value}`);
  succeeds(roots, roots.LoadCaCertsPem(folder.write('bundle.pem', `# comment\n${pemOf([root, root, rsaRoot])}${leaf.keyPem}`)));
  assert.deepEqual(seen, ['SubjectDN=Root', 'SubjectDN=RSA Root']);
  assert.deepEqual([roots.GetCert(1).SubjectCN, roots.GetCert(2)], ['RSA Root', null]);

  const cut = folder.write('cut.pem', impostor.pem + leaf.pem.slice(0, -40));
  fails(roots, roots.LoadCaCertsPem(cut), 'without a matching end marker');
  assert.equal(roots.NumCerts, 3);
  fails(roots, roots.AddCert(new quorvan.Cert()));

  const task = roots.LoadCaCertsPemAsync(cut);
  await runTask(task);
  assert.deepEqual([task.GetResultBool(), task.TaskSuccess], [false, false]);
});
