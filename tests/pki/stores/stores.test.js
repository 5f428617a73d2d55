'use strict';

// `CertStore`, and the folder stores as an administrator would fill them.

const assert = require('node:assert/strict');
const { X509Certificate, createHash, verify } = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { quorvan, fails, succeeds, tempFolder } = require('../../support');
const { expired, makeRoot, pemOf } = require('../../support/certificates');

const userFolder = path.join(process.env.XDG_DATA_HOME, 'quorvan');
const machineFolder = process.env.QUORVAN_MACHINE_DIR;
const root = makeRoot('/CN=Store Root');
const intermediate = root.issueCa('/CN=Store CA');
const alice = intermediate.issue('/C=FR/O=Alice, Ltd/OU=Sales/CN=Alice/emailAddress=Alice@Example.com/serialNumber=77', {
  serial: '8F12',
  san: 'email:first@example.com,email:second@example.com',
});
const thumbprint = new X509Certificate(alice.pem).fingerprint.replaceAll(':', ' ').toLowerCase();

function put(folder, name, content) {
  fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
  fs.writeFileSync(path.join(folder, name), content);
}

test('every finder of CertStore', () => {
  const store = new quorvan.CertStore();
  const renewed = root.issue('/CN=Store CA');
  succeeds(store, store.LoadPemFile(tempFolder().write('all.pem', pemOf([root, intermediate, alice, renewed, root]))));
  succeeds(store, store.LoadPemStr(alice.keyPem + alice.pem));
  assert.deepEqual([store.NumCertificates, store.GetCertificate(3).ExportCertDer(), store.GetCertificate(4)], [4, renewed.der, null]);

  const hits = {
    FindCertByRfc822Name: ['SECOND@example.com', 'alice@example.com'],
    FindCertBySerial: [' 008F12 '],
    FindCertBySha1Thumbprint: [thumbprint],
    FindCertBySubject: ['Alice', 'first@example.com', 'Alice, Ltd', 'Sales', 'FR'],
    FindCertBySubjectCN: ['Alice'],
    FindCertBySubjectE: ['alice@example.com', 'first@example.com'],
    FindCertBySubjectO: ['Alice, Ltd'],
  };
  for (const [method, values] of Object.entries(hits)) {
    for (const value of values) assert.equal(store[method](value)?.HasPrivateKey(), true, `${method} ${value}`);
    for (const value of ['', 'lice']) fails(store, store[method](value));
  }

  store.FindCertBySubjectE('first@example.com');
  assert.match(store.LastErrorText, /Searching by RFC822 name\.\.\./);

  fails(store, store.LoadPemStr(root.path), 'no PEM block');
});

test('reading creates nothing', () => {
  const cert = new quorvan.Cert();
  fails(cert, cert.LoadByCommonName('Alice'), 'Failed to find certificate.');
  assert.deepEqual([fs.existsSync(userFolder), fs.existsSync(machineFolder)], [false, false]);
});

test('Cert finds stored certificates with their keys', () => {
  put(userFolder, 'certs/MY/0.pem', intermediate.issue('/CN=Alice', expired).pem);
  put(userFolder, 'certs/MY/1.pem', intermediate.issue('/O=CN=Alice/CN=Mallory').pem);
  put(userFolder, 'certs/MY/2.pem', alice.pem.slice(0, 200));
  put(userFolder, 'certs/MY/alice.pem', `KeyContainer: ../alice\n${alice.pem}`);
  put(userFolder, 'keys/%2E.%2Falice.pem', alice.keyPem);

  const loads = [
    ['LoadByCommonName', 'Alice'],
    ['LoadByEmailAddress', 'alice@example.COM'],
    ['LoadByEmailAddress', 'second@example.com'],
    ['LoadByIssuerAndSerialNumber', 'Store CA', '8f12'],
    ['LoadByIssuerAndSerialNumber', 'CN=Store CA', '008F12'],
    ['LoadBySubjectOid', '2.5.4.5', '77'],
    ['LoadByThumbprint', thumbprint.replaceAll(' ', ''), 'hex'],
    ['LoadByThumbprint', createHash('md5').update(alice.der).digest('base64'), 'base64'],
    ['LoadPem', alice.pem],
  ];
  const cert = new quorvan.Cert();
  for (const [method, ...args] of loads) {
    succeeds(cert, cert[method](...args));
    assert.deepEqual(cert.ExportCertDer(), alice.der, method);
    assert.equal(succeeds(cert, cert.ExportPrivateKey()).GetPkcs8Pem().length > 0, true);
  }
  fails(cert, cert.LoadByThumbprint('00'.repeat(32), 'hex'), 'Hash must be 16 bytes (md5) or 20 bytes (sha1)');
  assert.equal(cert.SubjectCN, 'Alice');
});

test('a key that is not exportable, or not the right one, stays inside', () => {
  put(machineFolder, 'certs/MY/ca.pem', `KeyContainer: ca\nMachine: yes\n${intermediate.pem}`);
  const cases = [
    [`Exportable: no\n${intermediate.keyPem}`, true, 'not exportable'],
    [`Exportable: perhaps\n${intermediate.keyPem}`, true, 'not exportable'],
    [root.keyPem, false, 'does not match'],
    ['damaged', false, 'does not hold a private key'],
  ];
  for (const [container, hasKey, reason] of cases) {
    put(machineFolder, 'keys/ca.pem', container);
    const cert = new quorvan.Cert();
    succeeds(cert, cert.LoadByCommonName('Store CA'));
    assert.equal(cert.HasPrivateKey(), hasKey);
    fails(cert, cert.ExportPrivateKey(), reason);
    fails(cert, cert.GetPrivateKeyPem());
  }
});

test('a key that is not exportable still signs', () => {
  const signer = root.issue('/CN=Signer', { key: 'rsa' });
  put(userFolder, 'certs/MY/signer.pem', `KeyContainer: signer\n${signer.pem}`);
  put(userFolder, 'keys/signer.pem', `Exportable: no\n${signer.keyPem}`);

  const [cert, rsa] = [new quorvan.Cert(), new quorvan.Rsa()];
  succeeds(cert, cert.LoadByCommonName('Signer'));
  succeeds(rsa, rsa.SetX509Cert(cert, true));
  rsa.LittleEndian = false;
  assert.ok(verify('sha256', Buffer.from('text'), signer.pem, rsa.SignBytes(Buffer.from('text'), 'sha256')));

  fails(rsa, rsa.ExportPrivateKey(), 'non-exportable');
  fails(rsa, rsa.ExportPrivateKeyObj(), 'non-exportable');
  fails(cert, cert.ExportToPfxData('secret', false), 'not exportable');
});

test('only a ROOT store confers trust, and only while the system is trusted', () => {
  const cert = new quorvan.Cert();
  cert.LoadPem(alice.pem);
  put(userFolder, 'certs/CA/root.pem', root.pem);
  assert.deepEqual([cert.GetCertChain().NumCerts, cert.TrustedRoot], [3, false]);

  put(machineFolder, 'certs/ROOT/root.pem', root.pem);
  assert.equal(cert.TrustedRoot, true);
  new quorvan.TrustedRoots().TrustSystemCaRoots = false;
  assert.equal(cert.TrustedRoot, false);
  new quorvan.TrustedRoots().TrustSystemCaRoots = true;

  fs.rmSync(path.join(machineFolder, 'certs/ROOT/root.pem'));
  assert.equal(cert.TrustedRoot, false);
});
