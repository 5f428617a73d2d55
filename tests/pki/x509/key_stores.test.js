'use strict';

// The certificate classes with the PFX files of openssl and the trust stores of keytool.

const assert = require('node:assert/strict');
const { createPrivateKey } = require('node:crypto');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, fails, run, runTask, runText, succeeds, tempFolder } = require('../../support');
const { makeRoot, pemOf } = require('../../support/certificates');

const folder = tempFolder();
const root = makeRoot('/CN=Root');
const leaf = root.issueCa('/CN=Intermediate').issue('/CN=Leaf');
const pfxPath = leaf.pfxPath('secret');
const pfxBytes = fs.readFileSync(pfxPath);

const isLeafKey = (pem) => createPrivateKey(pem).equals(createPrivateKey(leaf.keyPem));

test('Cert loads a PFX with its key and issuers', () => {
  const cert = new quorvan.Cert();
  const data = new quorvan.BinData();
  data.LoadBinary(pfxBytes);
  for (const [method, source] of Object.entries({ LoadPfxFile: pfxPath, LoadPfxData: pfxBytes, LoadPfxBd: data })) {
    succeeds(cert, cert[method](source, 'secret'));
    assert.deepEqual([cert.SubjectCN, cert.GetCertChain().NumCerts, isLeafKey(cert.GetPrivateKeyPem())], ['Leaf', 3, true]);
    fails(cert, cert[method](source, 'wrong'));
    assert.equal(cert.SubjectCN, '');
  }
  fails(cert, cert.LoadPfxFile(leaf.pfxPath('secret', ['-nokeys']), 'secret'), 'no private key');
});

test('openssl reads what Cert exports', () => {
  const cert = leaf.cert();
  fails(cert, cert.ExportToPfxData('secret', true), 'Failed to export private key.');
  cert.SetPrivateKeyPem(leaf.keyPem);

  for (const includeChain of [true, false]) {
    succeeds(cert, cert.ExportToPfxFile(folder.path('out.pfx'), 'secret', includeChain));
    const pem = runText('openssl', ['pkcs12', '-in', folder.path('out.pfx'), '-passin', 'pass:secret', '-nodes']);
    const certificates = pem.match(/-----BEGIN CERTIFICATE[^]+?END CERTIFICATE-----\n/g).join('');
    assert.equal(certificates, pemOf(includeChain ? leaf.chain : [leaf]));
    assert.ok(isLeafKey(pem));
  }
});

test('CertStore loads a PFX', () => {
  const store = new quorvan.CertStore();
  fails(store, store.LoadPfxData(pfxBytes, 'wrong'));
  succeeds(store, store.LoadPfxFile(pfxPath, 'secret'));
  assert.deepEqual([store.NumCertificates, store.FindCertBySubjectCN('Leaf').HasPrivateKey()], [3, true]);
});

test('TrustedRoots takes a Java trust store', async () => {
  const [roots, keyStore] = [new quorvan.TrustedRoots(), new quorvan.JavaKeyStore()];
  fails(roots, roots.AddJavaKeyStore(keyStore));

  const storeArgs = ['-keystore', folder.path('trust.jks'), '-storetype', 'JKS', '-storepass', 'changeit'];
  run('keytool', ['-importcert', '-noprompt', '-alias', 'root', '-file', root.path, ...storeArgs]);
  succeeds(keyStore, keyStore.LoadFile('changeit', folder.path('trust.jks')));

  const task = roots.AddJavaKeyStoreAsync(keyStore);
  await runTask(task);
  assert.ok(task.GetResultBool());
  assert.ok(leaf.cert().GetCertChain().IsRootTrusted(roots));
});
