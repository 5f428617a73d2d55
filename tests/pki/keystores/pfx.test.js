'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { createPrivateKey, generateKeyPairSync } = require('node:crypto');
const { readFileSync, statSync } = require('node:fs');
const { test } = require('node:test');
const { fails, quorvan, runText, succeeds, tempFolder } = require('../../support');
const { makeRoot } = require('../../support/certificates');

const { Pem, Pfx } = quorvan;
const folder = tempFolder();
const root = makeRoot('/CN=Root');
const intermediate = root.issueCa('/CN=Intermediate');
const leaf = intermediate.issue('/O=Example/CN=Leaf', { key: 'rsa' });
const longPassword = 'a pässword of well over thirty-two characters in all';

const sameKey = (a, b) => createPrivateKey(a).equals(createPrivateKey(b));
const countOf = (label, pem) => pem.split(`-----BEGIN ${label}-----`).length - 1;

function load(path, password) {
  const pfx = new Pfx();
  succeeds(pfx, pfx.LoadPfxFile(path, password));
  return pfx;
}

function opensslReads(pfx, password) {
  const path = folder.path('ours.pfx');
  succeeds(pfx, pfx.ToFile(password, path));
  assert.equal(statSync(path).mode & 0o777, 0o600);
  return runText('openssl', ['pkcs12', '-in', path, '-passin', `pass:${password}`, '-nodes']);
}

test('every kind of file from openssl loads, with the key on its certificate', () => {
  for (const [password, ...args] of [
    ['secret'],
    ['secret', '-legacy'],
    ['', '-legacy'],
    [longPassword, '-legacy'],
    ['secret', '-macalg', 'sha512', '-keypbe', 'aes-128-cbc', '-certpbe', 'PBE-SHA1-3DES'],
    ['secret', '-keypbe', 'NONE', '-certpbe', 'NONE', '-nomaciter'],
    ['secret', '-nomac'],
  ]) {
    const pfx = load(leaf.pfxPath(password, args), password);
    assert.deepEqual([pfx.NumCerts, pfx.NumPrivateKeys], [3, 1], args.join(' '));
    assert.ok(sameKey(pfx.GetCert(0).ExportPrivateKey().GetPkcs8Pem(), leaf.keyPem));
    assert.equal(pfx.GetCert(0).GetCertChain().NumCerts, 3);
  }
});

test('openssl reads what we write, under each scheme and order', () => {
  for (const [password, settings] of [
    ['secret', {}],
    ['', {}],
    [longPassword, {}],
    [longPassword, { AlgorithmId: 'pbes2' }],
    ['secret', { AlgorithmId: 'pbes2', Pbes2CryptAlg: '3des-cbc', Pbes2HmacAlg: 'hmacWithSha512' }],
    ['secret', { UncommonOptions: 'LegacyOrder' }],
  ]) {
    const pfx = Object.assign(new Pfx(), settings);
    succeeds(pfx, pfx.AddCert(leaf.cert({ withKey: true }), true));
    const pem = opensslReads(pfx, password);
    assert.equal(countOf('CERTIFICATE', pem), 3);
    assert.ok(sameKey(pem, leaf.keyPem));
  }
});

// The schemes of the key bags and of the encrypted certificates, as `openssl pkcs12 -info` names them.
function schemesOf(path, password) {
  const result = spawnSync('openssl', ['pkcs12', '-info', '-noout', '-in', path, '-passin', `pass:${password}`]);
  assert.equal(result.status, 0, String(result.stderr));
  return String(result.stderr).split('\n').filter((line) => /Keybag|Encrypted data/.test(line));
}

test('keys are shrouded under PBES2 unless AlgorithmId is set, and certificates under AlgorithmId', () => {
  const pbes2 = (cipher, prf) => `PBES2, PBKDF2, ${cipher}, Iteration 2000, PRF ${prf}`;
  const aes256 = pbes2('AES-256-CBC', 'hmacWithSHA256');
  const tripleDes = 'pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2000';
  const withLeaf = (settings) => {
    const pfx = Object.assign(new Pfx(), settings);
    succeeds(pfx, pfx.AddCert(leaf.cert({ withKey: true }), true));
    return pfx;
  };
  const legacyFile = load(leaf.pfxPath('secret', ['-legacy']), 'secret');
  assert.equal(legacyFile.AlgorithmId, 'pbeWithSHAAnd3_KeyTripleDES_CBC');

  for (const [pfx, keys, certs] of [
    [withLeaf({}), aes256, tripleDes],
    [withLeaf({ Pbes2CryptAlg: 'aes128', Pbes2HmacAlg: 'sha512' }), pbes2('AES-128-CBC', 'hmacWithSHA512'), tripleDes],
    [withLeaf({ AlgorithmId: 'pbes2' }), aes256, aes256],
    [withLeaf({ AlgorithmId: 'pbeWithSHAAnd3_KeyTripleDES_CBC' }), tripleDes, tripleDes],
    [legacyFile, aes256, tripleDes],
  ]) {
    assert.ok(sameKey(opensslReads(pfx, 'secret'), leaf.keyPem));
    const expected = [`Shrouded Keybag: ${keys}`, `PKCS7 Encrypted data: ${certs}`];
    assert.deepEqual(schemesOf(folder.path('ours.pfx'), 'secret'), expected);
  }
});

test('each key and the certificates are encrypted under a salt and an IV of their own', () => {
  const hexMatches = (hex, pattern) => [...hex.matchAll(pattern)].filter(({ index }) => index % 2 === 0);
  for (const settings of [{}, { AlgorithmId: 'pbes2' }]) {
    const pfx = Object.assign(new Pfx(), settings);
    for (const holder of [intermediate.issue('/CN=First'), intermediate.issue('/CN=Second')]) {
      succeeds(pfx, pfx.AddCert(holder.cert({ withKey: true }), false));
    }
    assert.equal(countOf('PRIVATE KEY', opensslReads(pfx, 'secret')), 2);

    // PBE and PBKDF2 parameters alike begin with the salt and the iteration count.
    const der = readFileSync(folder.path('ours.pfx')).toString('hex');
    const salts = hexMatches(der, /0408([0-9a-f]{16})020207d0/g).map((match) => match[1]);
    assert.deepEqual([salts.length, new Set(salts).size], [3, 3]);
    if (settings.AlgorithmId) {
      const ivs = hexMatches(der, /060960864801650304012a0410([0-9a-f]{32})/g).map((match) => match[1]);
      assert.deepEqual([ivs.length, new Set(ivs).size], [3, 3]);
    }
  }
});

test('attributes go from openssl through PEM text and back', () => {
  const first = load(leaf.pfxPath('secret', ['-name', 'Zoë', '-LMK', '-CSP', 'A provider']), 'secret');
  assert.equal(first.LastJsonData().StringOf('authenticatedSafe.contentInfo[0].safeBag[0].attrs.friendlyName'), 'Zoë');
  assert.deepEqual([first.AlgorithmId, first.GetSafeBagAttr(true, 0, 'storageProvider')], ['pbes2', 'A provider']);
  assert.equal(first.FindCertByLocalKeyId(first.GetSafeBagAttr(true, 0, 'localKeyId'), 'decimal').SubjectCN, 'Leaf');
  // A decimal id is a number: an id whose first byte is zero must still be found by it.
  const withZero = load(leaf.pfxPath('secret'), 'secret');
  succeeds(withZero, withZero.SetSafeBagAttr(false, 1, 'localKeyId', '00017f', 'hex'));
  assert.equal(withZero.GetSafeBagAttr(false, 1, 'localKeyId'), '383');
  for (const [id, encoding] of [['383', 'decimal'], ['00017f', 'hex']]) {
    assert.equal(withZero.FindCertByLocalKeyId(id, encoding)?.SubjectCN, withZero.GetCert(1).SubjectCN, encoding);
  }

  succeeds(first, first.SetSafeBagAttr(true, 0, 'keyName', 'two\nlines', ''));
  succeeds(first, first.SetSafeBagAttr(false, 0, 'enhancedKeyUsage', 'clientAuth,1.2.3', ''));
  const text = first.ToPemEx(true, false, false, false, 'aes256', 'inner');
  assert.match(text, /^subject=\/O=Example\/CN=Leaf\r$/m);

  const second = new Pfx();
  succeeds(second, second.LoadPem(text, 'inner'));
  const pem = opensslReads(second, 'secret');
  for (const line of ['friendlyName: two lines', 'Microsoft Local Key set: <No Values>', '1.3.6.1.4.1.311.17.3.9: 30 0E']) {
    assert.ok(pem.includes(line), `${line}\n${pem}`);
  }
});

test('a wrong password, a changed byte or a key that does not open leaves nothing', () => {
  const bytes = readFileSync(leaf.pfxPath('secret', ['-certpbe', 'NONE']));
  const withFourthElement = Buffer.concat([bytes, Buffer.from('0500', 'hex')]);
  withFourthElement.writeUInt16BE(bytes.readUInt16BE(2) + 2, 2);

  const pfx = new Pfx();
  for (const [data, password, reason] of [
    [bytes, 'wrong', 'integrity verification failed'],
    [Buffer.from(bytes).fill('x', 200, 204), 'secret', 'integrity verification failed'],
    [withFourthElement, 'secret', 'Failed to get authenticated safe.'],
    [bytes, '{"privKeys":"wrong"}', 'Failed to process Pkcs8ShroudedKeyBag.'],
  ]) {
    fails(pfx, pfx.LoadPfxBytes(data, password), reason);
    assert.equal(pfx.NumCerts, 0);
  }

  succeeds(pfx, pfx.LoadPfxBytes(bytes, '{"integrity":"secret","skipPrivateKeys":true}'));
  assert.deepEqual([pfx.NumCerts, pfx.NumPrivateKeys], [3, 0]);
  succeeds(pfx, pfx.LoadPfxFile(leaf.pfxPath('{braces}'), '{braces}'));
});

test('issuers are told apart by their bytes, and a key never joins a stranger', () => {
  const namesake = root.issueCa('/CN=Intermediate').issue('/CN=Other');
  const pfx = load(leaf.pfxPath('secret'), 'secret');
  succeeds(pfx, pfx.AddCert(namesake.cert({ withKey: true }), true));
  assert.deepEqual([pfx.NumCerts, pfx.NumPrivateKeys], [5, 2]);

  fails(pfx, pfx.AddPrivateKey(pfx.GetPrivateKey(0), namesake.cert().GetCertChain()), 'does not match');
  fails(pfx, pfx.AddCert(root.cert(), false), 'no private key');
  fails(pfx, pfx.LoadPem(leaf.keyPem + root.pem, ''), 'Failed to find/build certificate chain');
});

test('traditional keys are written under the cipher asked for, and read from openssl under each', () => {
  const dsa = generateKeyPairSync('dsa', { modulusLength: 1024, divisorLength: 160 }).privateKey;
  for (const keyPem of [leaf.keyPem, dsa.export({ type: 'pkcs8', format: 'pem' })]) {
    const pem = new Pem();
    succeeds(pem, pem.LoadPem(keyPem, ''));
    pem.PrivateKeyFormat = 'pkcs1';
    const plain = pem.ToPemEx(false, false, false, false, '', '');
    assert.doesNotMatch(plain, /ENCRYPTED|DEK-Info/);
    assert.ok(sameKey(plain, keyPem));

    for (const [encryptAlg, dekInfo] of [
      ['aes128', 'AES-128-CBC,[0-9A-F]{32}'],
      ['aes192', 'AES-192-CBC,[0-9A-F]{32}'],
      [' AES256 ', 'AES-256-CBC,[0-9A-F]{32}'],
      ['3des', 'DES-EDE3-CBC,[0-9A-F]{16}'],
    ]) {
      const text = pem.ToPemEx(false, false, false, false, encryptAlg, 'pässword');
      assert.match(text, new RegExp(`^Proc-Type: 4,ENCRYPTED\r\nDEK-Info: ${dekInfo}\r$`, 'm'));
      assert.ok(sameKey(runText('openssl', ['pkey', '-passin', 'pass:pässword'], { input: text }), keyPem), encryptAlg);
    }
  }

  for (const cipher of ['-aes128', '-aes192', '-aes256', '-des3']) {
    const args = ['rsa', '-in', leaf.keyPath, '-traditional', cipher, '-passout', 'pass:secret'];
    const pem = new Pem();
    succeeds(pem, pem.LoadPem(runText('openssl', args), 'secret'));
    assert.ok(sameKey(pem.GetPrivateKey(0).GetPkcs8Pem(), leaf.keyPem), cipher);
  }
});

test('a Pem sorts what it reads by kind, and openssl reads it back', () => {
  const request = runText('openssl', ['req', '-new', '-key', leaf.keyPath, '-subj', '/CN=Request']);
  const bundle = runText('openssl', ['crl2pkcs7', '-nocrl', '-certfile', intermediate.path, '-certfile', root.path]);
  const publicKey = runText('openssl', ['pkey', '-in', leaf.keyPath, '-pubout']);
  const encrypted = runText('openssl', ['rsa', '-in', leaf.keyPath, '-traditional', '-aes128', '-passout', 'pass:secret']);
  const text = `${leaf.pem}remark\n${request}${bundle}${encrypted}${publicKey}`;

  const pem = new Pem();
  succeeds(pem, pem.LoadPem(text, 'secret'));
  assert.deepEqual([pem.NumCerts, pem.NumCsrs, pem.NumPrivateKeys, pem.NumPublicKeys], [3, 1, 1, 1]);
  assert.equal(pem.GetEncodedItem('cert', '', 'hex', 2), root.der.toString('hex').toUpperCase());
  assert.equal(pem.ToPfx().NumCerts, 3);

  pem.PrivateKeyFormat = ' PKCS1 ';
  const written = pem.ToPemEx(false, false, false, true, '', '');
  const labels = [...written.matchAll(/BEGIN (.*)-----/g)].map((match) => match[1]);
  assert.deepEqual(labels, ['PUBLIC KEY', 'RSA PRIVATE KEY', 'CERTIFICATE REQUEST', 'CERTIFICATE']);
  assert.match(runText('openssl', ['req', '-noout', '-subject'], { input: written }), /Request/);

  fails(pem, pem.LoadPem(text, 'wrong'), 'Failed to load private key...');
  assert.deepEqual([pem.NumCerts, pem.NumPrivateKeys], [3, 0]);

  pem.AppendMode = true;
  succeeds(pem, pem.LoadP7b(Buffer.from(bundle.replace(/-----.*-----/g, ''), 'base64')));
  fails(pem, pem.LoadPem(root.pem + leaf.pem.slice(0, -40), ''));
  assert.equal(pem.NumCerts, 6);
});
