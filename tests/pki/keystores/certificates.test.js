'use strict';

// The certificates that Pem, Pfx and JavaKeyStore take and give, as openssl and keytool see them.

const assert = require('node:assert/strict');
const { X509Certificate, createPrivateKey } = require('node:crypto');
const { test } = require('node:test');
const { fails, quorvan, run, runText, succeeds, tempFolder } = require('../../support');
const { makeRoot } = require('../../support/certificates');

const { JavaKeyStore, Pem, Pfx, PrivateKey, XmlCertVault } = quorvan;
const folder = tempFolder();
const root = makeRoot('/CN=Root');
const intermediate = root.issueCa('/CN=Intermediate');
const leaf = intermediate.issue('/CN=Leaf', { key: 'rsa' });
const other = makeRoot('/CN=Other');
const password = 'store password';

const subjectsIn = (pem) => (pem.match(/-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----/g) ?? []).map((block) => new X509Certificate(block).subject);
const keytool = (...args) => runText('keytool', ['-noprompt', ...args]);

/** The leaf and its key, with no issuers known to it. */
function loneLeaf() {
  const cert = new quorvan.Cert();
  succeeds(cert, cert.SetFromEncoded(leaf.pem));
  succeeds(cert, cert.SetPrivateKeyPem(leaf.keyPem));
  return cert;
}

function vaultOfIssuers() {
  const vault = new XmlCertVault();
  succeeds(vault, vault.AddCertString(intermediate.pem) && vault.AddCertString(root.pem));
  return vault;
}

test('Pem adds, gives and removes certificates, and openssl reads what it writes', () => {
  const pem = new Pem();
  succeeds(pem, pem.AddCert(leaf.cert(), true));
  succeeds(pem, pem.AddCert(other.cert(), false));
  assert.deepEqual([0, 1, 2, 3].map((index) => pem.GetCert(index).SubjectCN), ['Leaf', 'Intermediate', 'Root', 'Other']);
  assert.equal(pem.GetCert(4), null);
  fails(pem, pem.RemoveCert(4));

  succeeds(pem, pem.RemoveCert(1));
  const written = folder.write('bundle.pem', pem.ToPem());
  assert.deepEqual(subjectsIn(folder.read('bundle.pem', 'latin1')), ['CN=Leaf', 'CN=Root', 'CN=Other']);
  const printed = runText('openssl', ['crl2pkcs7', '-nocrl', '-certfile', written]);
  assert.deepEqual(subjectsIn(runText('openssl', ['pkcs7', '-print_certs'], { input: printed })), ['CN=Leaf', 'CN=Root', 'CN=Other']);

  // A bundle from openssl, as a DER file.
  const p7b = folder.path('bundle.p7b');
  run('openssl', ['crl2pkcs7', '-nocrl', '-certfile', intermediate.path, '-certfile', root.path, '-outform', 'DER', '-out', p7b]);
  const loaded = new Pem();
  succeeds(loaded, loaded.LoadP7bFile(p7b));
  assert.deepEqual([loaded.NumCerts, loaded.GetCert(0).SubjectCN, loaded.GetCert(1).SubjectCN], [2, 'Intermediate', 'Root']);
  fails(loaded, loaded.LoadP7bFile(written));
  assert.equal(loaded.NumCerts, 0);
});

test('a key added to a Pem with its chain reaches a PFX that openssl opens', () => {
  const key = new PrivateKey();
  succeeds(key, key.LoadPem(leaf.keyPem));
  const pem = new Pem();
  succeeds(pem, pem.AddPrivateKey2(key, leaf.cert().GetCertChain()));
  assert.deepEqual([pem.NumPrivateKeys, pem.NumCerts], [1, 3]);

  const path = folder.path('from-pem.pfx');
  const pfx = pem.ToPfx();
  succeeds(pfx, pfx.ToFile(password, path));
  const opened = runText('openssl', ['pkcs12', '-in', path, '-passin', `pass:${password}`, '-nodes']);
  assert.deepEqual(subjectsIn(opened), ['CN=Leaf', 'CN=Intermediate', 'CN=Root']);
  assert.ok(createPrivateKey(opened).equals(createPrivateKey(leaf.keyPem)));
});

test('the issuers in a vault complete the chains of Pfx and JavaKeyStore', () => {
  // A PFX with the leaf alone: its certificates find their issuers in the vault.
  const pfx = new Pfx();
  const alone = folder.path('alone.pfx');
  run('openssl', ['pkcs12', '-export', '-in', leaf.path, '-inkey', leaf.keyPath, '-out', alone, '-passout', `pass:${password}`]);
  succeeds(pfx, pfx.LoadPfxFile(alone, password));
  assert.equal(pfx.NumCerts, 1);
  assert.deepEqual([pfx.GetCert(0).GetCertChain().NumCerts, pfx.GetCert(0).GetCertChain().ReachesRoot], [1, false]);
  succeeds(pfx, pfx.UseCertVault(vaultOfIssuers()));
  assert.deepEqual([pfx.GetCert(0).GetCertChain().NumCerts, pfx.GetCert(0).GetCertChain().ReachesRoot], [3, true]);

  const store = new JavaKeyStore();
  fails(store, store.AddPrivateKey(loneLeaf(), 'leaf', password));
  succeeds(store, store.UseCertVault(vaultOfIssuers()));
  succeeds(store, store.AddPrivateKey(loneLeaf(), 'leaf', password));
  const path = folder.path('chain.jks');
  succeeds(store, store.ToFile(password, path));
  assert.match(keytool('-list', '-v', '-keystore', path, '-storepass', password), /Certificate chain length: 3/);
});

test('the trusted certificates of a keytool store', () => {
  const path = folder.path('trust.jks');
  for (const [alias, certificate] of [['first', root], ['second', other]]) {
    keytool('-importcert', '-alias', alias, '-file', certificate.path, '-keystore', path, '-storetype', 'JKS', '-storepass', password);
  }
  const store = new JavaKeyStore();
  succeeds(store, store.LoadFile(password, path));
  const found = [0, 1].map((index) => [store.GetTrustedCertAlias(index), store.GetTrustedCert(index).SubjectCN]).sort();
  assert.deepEqual(found, [['first', 'Root'], ['second', 'Other']]);
  assert.equal(store.GetTrustedCert(2), null);
  assert.equal(store.FindTrustedCert('SECOND', false).GetEncoded().replace(/\s/g, ''), other.der.toString('base64'));
});
