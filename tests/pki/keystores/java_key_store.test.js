'use strict';

const assert = require('node:assert/strict');
const { createPrivateKey } = require('node:crypto');
const { test } = require('node:test');
const { fails, quorvan, runText, succeeds, tempFolder } = require('../../support');
const { makeRoot } = require('../../support/certificates');

const { JavaKeyStore, JsonObject, Pem, Pfx, StringBuilder } = quorvan;
const folder = tempFolder();
const root = makeRoot('/CN=Root');
const leaf = root.issueCa('/CN=Intermediate').issue('/CN=Leaf');
const password = 'store password';
const secret = '000102030405060708090A0B0C0D0E0F';

const isLeafKey = (key) => createPrivateKey(key.GetPkcs8Pem()).equals(createPrivateKey(leaf.keyPem));
const keytool = (...args) => runText('keytool', ['-noprompt', ...args]);

function convert(from, fromType, to, toType) {
  const source = ['-srckeystore', from, '-srcstoretype', fromType, '-srcstorepass', password];
  keytool('-importkeystore', ...source, '-destkeystore', to, '-deststoretype', toType, '-deststorepass', password);
}

function load(path) {
  const store = new JavaKeyStore();
  succeeds(store, store.LoadFile(password, path));
  return store;
}

function fullStore() {
  const store = new JavaKeyStore();
  succeeds(store, store.AddPrivateKey(leaf.cert({ withKey: true }), '', password));
  succeeds(store, store.AddTrustedCert(makeRoot('/CN=Partner').cert(), 'partner'));
  succeeds(store, store.AddSecretKey(secret, 'hex', ' AES ', 'secret', password));
  return store;
}

test('a JKS file from keytool loads, and is written back byte for byte', () => {
  const path = folder.path('theirs.jks');
  convert(leaf.pfxPath(password, ['-name', 'server']), 'pkcs12', path, 'jks');

  const store = load(path);
  assert.ok(isLeafKey(store.FindPrivateKey(password, 'SERVER', false)));
  assert.deepEqual([store.GetCertChain(0).NumCerts, store.FindCertChain('SERVER', true)], [3, null]);
  assert.deepEqual(store.ToBinary(password), folder.read('theirs.jks'));

  fails(store, store.GetPrivateKey('wrong', 0), 'Failed to load private key.');
  fails(store, store.LoadFile('wrong', path), 'keyed digest verification failed.');
  fails(store, store.LoadBinary(password, folder.read('theirs.jks').subarray(0, -20)), 'no digest found');
  fails(store, store.LoadFile(password, leaf.pfxPath(password)), 'This is actually a PFX file');
});

test('keytool opens every kind of our entries and seals them anew', () => {
  const [ours, theirs] = [folder.path('ours.jceks'), folder.path('theirs.jceks')];
  const written = fullStore();
  succeeds(written, written.SetAlias(2, 0, ' renamed ') && written.ToFile(password, ours));
  convert(ours, 'jceks', theirs, 'jceks');

  const store = load(theirs);
  assert.deepEqual([store.GetPrivateKeyAlias(0), store.FindTrustedCert('partner', true).SubjectCN], ['renamed', 'Partner']);
  assert.equal(store.GetSecretKey(password, 0, 'hex'), secret);
  assert.ok(isLeafKey(store.GetPrivateKey(password, 0)));
  fails(store, store.GetSecretKey('wrong', 0, 'hex'), 'Failed to unseal key.');
});

test('a store converts to Pem, Pfx and a JWK set, and back', () => {
  const store = fullStore();
  const [pem, pfx] = [store.ToPem(password), store.ToPfx(password)];
  assert.deepEqual([pem.NumCerts, pem.NumPrivateKeys, pfx.NumCerts, pfx.NumPrivateKeys], [4, 1, 4, 1]);
  for (const again of [pem.ToJks('again', 'new'), pfx.ToJavaKeyStore('again', 'new')]) {
    assert.ok(isLeafKey(again.FindPrivateKey('new', 'again', true)));
  }
  fails(store, store.ToPem('wrong'), 'opens none of the keys');

  // A secret key under another password hides only itself.
  store.AddSecretKey(secret, 'hex', 'AES', 'hidden', 'another');
  store.AddSecretKey(secret, 'hex', 'HmacSHA256', 'last', password);
  const text = new StringBuilder();
  succeeds(store, store.ToJwkSet(password, text));
  const { keys } = JSON.parse(text.GetAsString());
  assert.deepEqual(keys.map(({ kid, alg }) => [kid, alg]), [['Leaf', undefined], ['secret', 'AES'], ['last', 'HmacSHA256']]);
  assert.ok(createPrivateKey({ key: keys[0], format: 'jwk' }).equals(createPrivateKey(leaf.keyPem)));

  const set = new JsonObject();
  set.LoadSb(text);
  succeeds(store, store.LoadJwkSet('new', set));
  assert.deepEqual([store.GetPrivateKeyAlias(0), store.NumTrustedCerts, store.GetSecretKey('new', 1, 'hex')], ['leaf', 1, secret]);
});

test('every certificate of a Pem reaches Java', () => {
  const pem = new Pem();
  pem.LoadPem(root.pem + leaf.pem, '');
  pem.ToJks('ca', password).ToFile(password, folder.path('trust.jks'));
  assert.match(keytool('-list', '-keystore', folder.path('trust.jks'), '-storepass', password), /contains 2 entries/);
});

test('editing checks its arguments and keeps secrets out of the log', () => {
  const store = fullStore();
  succeeds(store, store.ChangePassword(0, password, 'new'));
  assert.ok(isLeafKey(store.GetPrivateKey('new', 0)));

  fails(store, store.ChangePassword(0, 'new', ' '), 'Password cannot be the empty string.');
  fails(store, store.RemoveEntry(3, 0), 'invalidEntryType: 3');
  fails(store, store.AddSecretKey('ABCDEF', 'hex', 'AES', 'short', password), 'Invalid secret key.');
  assert.doesNotMatch(store.LastErrorText, /ABCDEF/);

  const rootless = new Pfx();
  rootless.AddCert(leaf.cert({ withKey: true }), false);
  fails(store, store.AddPfx(rootless, 'alias', password), 'not completed to a root');
  store.RequireCompleteChain = false;
  succeeds(store, store.AddPfx(rootless, 'alias', password) && store.RemoveEntry(2, 0));
  assert.deepEqual([store.NumPrivateKeys, store.GetTrustedCertAlias(1)], [1, 'cn=leaf']);
});
