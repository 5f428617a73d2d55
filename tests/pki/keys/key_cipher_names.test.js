'use strict';

// Every member that chooses how a private key is encrypted takes the same names, each meaning its cipher as
// OpenSSL reads it, and refuses any other rather than fall back to another cipher.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { createPrivateKey } = require('node:crypto');
const { test } = require('node:test');
const { fails, quorvan, runText, succeeds, tempFolder } = require('../../support');
const { makeRoot } = require('../../support/certificates');

const { Pem, Pfx, PrivateKey } = quorvan;
const folder = tempFolder();
const leaf = makeRoot('/CN=Root').issue('/CN=Leaf', { key: 'rsa' });
const sameKey = (a, b) => createPrivateKey(a).equals(createPrivateKey(b));

// Each spelling, and the cipher as OpenSSL names it in asn1parse, in DEK-Info and in `pkcs12 -info`.
const spellings = {
  'aes-128-cbc': ['aes128', 'aes-128', 'aes128-cbc', 'AES-128-CBC'],
  'aes-192-cbc': ['aes192', 'AES-192', ' aes192-cbc ', 'aes-192-cbc'],
  'aes-256-cbc': ['aes256', 'aes-256', 'aes256-cbc', 'Aes-256-Cbc'],
  'des-ede3-cbc': ['3des', 'DES3', '3des-cbc', 'des-ede3-cbc'],
};
const unknown = ['aes-512', 'aes256-ctr', 'nonsense', '', 'des-cbc', '2.16.840.1.101.3.4.1.42', 'aes256\u0000'];
const cipherNames = /The names are "aes128", .* "des-ede3-cbc", in any case\./;

// The cipher of an ENCRYPTED PRIVATE KEY block, and its key as OpenSSL decrypts it with its defaults.
function opensslPkcs8(pem, password) {
  const path = folder.write('key.pem', pem);
  const parsed = runText('openssl', ['asn1parse', '-in', path]);
  const key = runText('openssl', ['pkcs8', '-in', path, '-passin', `pass:${password}`]);
  return [parsed.match(/:(aes-\d+-cbc|des-ede3-cbc)\n/)[1], key];
}

// The schemes of the key bags and of the certificates in a PFX as `openssl pkcs12 -info` names them, and
// whether OpenSSL finds the key in it.
function opensslPkcs12(pfx) {
  const path = folder.path('key.pfx');
  succeeds(pfx, pfx.ToFile('pä', path));
  const info = spawnSync('openssl', ['pkcs12', '-info', '-noout', '-in', path, '-passin', 'pass:pä']);
  assert.equal(info.status, 0, String(info.stderr));
  const scheme = (label) => {
    const line = String(info.stderr).match(new RegExp(`^${label}: (.*)$`, 'm'))[1];
    const pbes2 = line.match(/^PBES2, PBKDF2, ([A-Z0-9-]+),/);
    return pbes2 ? pbes2[1].toLowerCase() : line.replace(/, Iteration .*/, '');
  };
  const plain = runText('openssl', ['pkcs12', '-in', path, '-passin', 'pass:pä', '-nodes', '-nocerts']);
  return [
    { cipher: scheme('Shrouded Keybag'), decrypts: sameKey(plain, leaf.keyPem) },
    scheme('PKCS7 Encrypted data'),
  ];
}

function keyHolders() {
  const key = new PrivateKey();
  succeeds(key, key.LoadPem(leaf.keyPem));
  const pem = new Pem();
  succeeds(pem, pem.LoadPem(leaf.keyPem, ''));
  const pfx = new Pfx();
  succeeds(pfx, pfx.AddCert(leaf.cert({ withKey: true }), false));
  return { key, pem, pfx };
}

// How each member writes a key under a cipher name: the cipher that OpenSSL finds, and whether it decrypts.
const writers = {
  'PrivateKey.Pkcs8EncryptAlg'({ key }, name) {
    key.Pkcs8EncryptAlg = name;
    const [cipher, plain] = opensslPkcs8(key.GetPkcs8EncryptedPem('pä'), 'pä');
    return [cipher, sameKey(plain, leaf.keyPem)];
  },
  'Pem.ToPemEx'({ pem }, name) {
    pem.PrivateKeyFormat = 'pkcs8';
    const [cipher, plain] = opensslPkcs8(pem.ToPemEx(false, false, false, false, name, 'pä'), 'pä');
    return [cipher, sameKey(plain, leaf.keyPem)];
  },
  'Pem.ToPemEx, traditional'({ pem }, name) {
    pem.PrivateKeyFormat = 'pkcs1';
    const text = pem.ToPemEx(false, false, false, false, name, 'pä');
    const plain = runText('openssl', ['pkey', '-passin', 'pass:pä'], { input: text });
    return [text.match(/^DEK-Info: ([A-Z0-9-]+),/m)[1].toLowerCase(), sameKey(plain, leaf.keyPem)];
  },
  'Pfx.ToPemEx'({ pfx }, name) {
    const [cipher, plain] = opensslPkcs8(pfx.ToPemEx(false, false, true, false, name, 'pä'), 'pä');
    return [cipher, sameKey(plain, leaf.keyPem)];
  },
  'Pfx.Pbes2CryptAlg'({ pfx }, name) {
    pfx.Pbes2CryptAlg = name;
    const [keys] = opensslPkcs12(pfx);
    return [keys.cipher, keys.decrypts];
  },
};

test('each spelling of a cipher writes that cipher, in every member, and OpenSSL reads it back', () => {
  const holders = keyHolders();
  for (const [writer, write] of Object.entries(writers)) {
    for (const [cipher, names] of Object.entries(spellings)) {
      for (const name of names) {
        const [found, decrypts] = write(holders, name);
        assert.deepEqual([found, decrypts], [cipher, true], `${writer} ${JSON.stringify(name)}`);
      }
    }
  }
});

test('the PFX schemes are taken in each spelling, and cover the keys once set', () => {
  const tripleDes = 'pbeWithSHA1And3-KeyTripleDES-CBC';
  const { pfx } = keyHolders();
  assert.deepEqual(opensslPkcs12(pfx), [{ cipher: 'aes-256-cbc', decrypts: true }, tripleDes]);
  for (const [name, keys, certs] of [
    ['pbeWithSHAAnd3_KeyTripleDES_CBC', tripleDes, tripleDes],
    [' PBEWITHSHAAND3-KEYTRIPLEDES-CBC ', tripleDes, tripleDes],
    ['pbes2', 'aes-256-cbc', 'aes-256-cbc'],
    ['PBES2', 'aes-256-cbc', 'aes-256-cbc'],
  ]) {
    const { pfx } = keyHolders();
    pfx.AlgorithmId = name;
    assert.equal(pfx.AlgorithmId, name);
    assert.deepEqual(opensslPkcs12(pfx), [{ cipher: keys, decrypts: true }, certs], name);
  }
});

test('a name that is none of them is refused, and nothing is written under another cipher', () => {
  const holders = keyHolders();
  const { key, pem, pfx } = holders;
  const refusal = (property) => ({
    name: 'RangeError',
    message: new RegExp(`^The property ${property} refuses the value: .*${cipherNames.source} It keeps its value\\.$`),
  });
  const pfxSchemes = /The names are "pbeWithSHAAnd3_KeyTripleDES_CBC", "pbeWithSHAAnd3-KeyTripleDES-CBC", "pbes2"/;

  for (const name of unknown) {
    assert.throws(() => (key.Pkcs8EncryptAlg = name), name.includes('\u0000') ? TypeError : refusal('Pkcs8EncryptAlg'));
    assert.throws(() => (pfx.Pbes2CryptAlg = name), name.includes('\u0000') ? TypeError : refusal('Pbes2CryptAlg'));
    for (const holder of [pem, pfx]) {
      const line = name.includes('\u0000') ? /holds a NUL character at position 6/ : cipherNames;
      for (const noKeys of [false, true]) {
        const result = holder.ToPemEx(false, noKeys, false, false, name || 'none', 'pä');
        assert.deepEqual([result, holder.LastMethodSuccess], [null, false]);
        fails(holder, result, line);
      }
    }
  }
  for (const name of ['aes256', 'aes-256-cbc', 'nonsense', '', '1.2.840.113549.1.12.1.3', 'pbeWithSHAAnd40BitRC2-CBC']) {
    assert.throws(() => (pfx.AlgorithmId = name), { name: 'RangeError', message: pfxSchemes });
  }
  const listed = quorvan[Symbol.for('quorvan.declarations')].flatMap(({ name, properties }) =>
    properties.filter((property) => property.listed).map((property) => `${name}.${property.name}`),
  );
  // Each setting that takes only the names of a list; the ciphers, modes and envelope ciphers are tested with
  // Crypt2. The others that refuse a value refuse a character that their ASN.1 string type lacks, or a line
  // break inside a header text.
  const refusingOtherwise = ['Asn.ContentStr', 'Csr.Country', 'Csr.EmailAddress', 'Email.Subject', 'Email.FromName', 'Email.Mailer', 'Email.Charset', 'Email.PreferredCharset',
    'Mime.ContentType', 'Mime.Charset', 'Mime.Filename', 'Mime.Disposition', 'Mime.Encoding', 'Mime.Name'];
  assert.deepEqual(listed.filter((name) => !refusingOtherwise.includes(name)), ['Crypt2.CryptAlgorithm', 'Crypt2.CipherMode', 'Crypt2.Pkcs7CryptAlg', 'Crypt2.SigningAlg', 'Dkim.DkimAlg',
    'Email.SigningAlg', 'Email.Pkcs7CryptAlg', 'Mime.SigningAlg', 'Mime.Pkcs7CryptAlg', 'Pfx.AlgorithmId', 'Pfx.Pbes2CryptAlg',
    'Pfx.Pbes2HmacAlg', 'PrivateKey.Pkcs8EncryptAlg', 'XmlDSigGen.SigningAlg']);
  assert.deepEqual(
    [key.Pkcs8EncryptAlg, pfx.Pbes2CryptAlg, pfx.AlgorithmId],
    ['aes256', 'aes256-cbc', 'pbeWithSHAAnd3_KeyTripleDES_CBC'],
  );
  assert.deepEqual(opensslPkcs12(pfx), [{ cipher: 'aes-256-cbc', decrypts: true }, 'pbeWithSHA1And3-KeyTripleDES-CBC']);
});

// The PRF of PBKDF2 in a PFX's key bags, as `openssl pkcs12 -info` names it.
function opensslPrf(pfx) {
  const path = folder.path('prf.pfx');
  succeeds(pfx, pfx.ToFile('pä', path));
  const info = spawnSync('openssl', ['pkcs12', '-info', '-noout', '-in', path, '-passin', 'pass:pä']);
  assert.equal(info.status, 0, String(info.stderr));
  return String(info.stderr).match(/^Shrouded Keybag: PBES2, PBKDF2, .*, PRF (\w+)$/m)[1];
}

test('the PRF of PBES2 is taken in the spellings of the PRFs it writes, and any other is refused', () => {
  // Each name in the forms of the table, with the blanks, cases, '-' and '_' that it allows, and each OID.
  const spellings = [];
  for (const [bits, oid] of [['1', '7'], ['224', '8'], ['256', '9'], ['384', '10'], ['512', '11']]) {
    const prf = `hmacWithSHA${bits}`;
    for (const name of [`hmacWithSha${bits}`, `hmacSha${bits}`, `sha${bits}`, ` HMAC-WITH-SHA-${bits} `,
      `hmac_sha_${bits}`, `Sha-${bits}`, `1.2.840.113549.2.${oid}`]) spellings.push([name, prf]);
  }
  for (const [name, prf] of spellings) {
    const { pfx } = keyHolders();
    pfx.Pbes2HmacAlg = name;
    assert.equal(pfx.Pbes2HmacAlg, name);
    assert.equal(opensslPrf(pfx), prf, name);
    // Python's cryptography reads the file too, key and certificate.
    if (name.startsWith('hmacWith')) {
      const script = 'import sys\nfrom cryptography.hazmat.primitives.serialization import pkcs12\n' +
        'key, cert, _ = pkcs12.load_key_and_certificates(open(sys.argv[1], "rb").read(), "pä".encode())\n' +
        'print(key.key_size, cert is not None)';
      assert.equal(runText('python3', ['-c', script, folder.path('prf.pfx')]).trim(), '2048 True', name);
    }
  }

  const { pfx } = keyHolders();
  pfx.Pbes2HmacAlg = 'sha384';
  // Near misses, and the PRFs and digests that are only read: a digest's OID is no PRF, and HMAC-MD5 is not
  // written, by its name or by its OID.
  for (const name of ['sha 512', 'hmacWithSha521', 'nonsense', '', '1.2.3.4', 'hmacWithSha1024',
    'hmacWithSha512-256', 'hmacWithSha512/256', 'sha256x', 'xsha256', 'hmacWithSha3-256', 'sha256\0',
    '1.2.840.113549.2.2', '1.2.840.113549.2.4', '1.2.840.113549.2.5', '1.2.840.113549.2.6', '1.2.840.113549.2.9.',
    'hmacWithMd5', 'md5']) {
    assert.throws(() => (pfx.Pbes2HmacAlg = name), {
      name: name.includes('\0') ? 'TypeError' : 'RangeError',
      message: name.includes('\0') ? /NUL/ : /^The property Pbes2HmacAlg refuses the value: .*"hmacWithSha512".*or the OIDs 1\.2\.840\.113549\.2\.7,/,
    }, name);
  }
  assert.equal(pfx.Pbes2HmacAlg, 'sha384');
  assert.equal(opensslPrf(pfx), 'hmacWithSHA384');
});

test('a PFX whose keys were under a cipher that is only read is saved under AES-256', () => {
  const path = leaf.pfxPath('pä', ['-keypbe', 'des-cbc', '-certpbe', 'aes-128-cbc', '-legacy']);
  const pfx = new Pfx();
  succeeds(pfx, pfx.LoadPfxFile(path, 'pä'));
  assert.deepEqual([pfx.AlgorithmId, pfx.Pbes2CryptAlg], ['pbes2', 'des-cbc']);
  assert.deepEqual(opensslPkcs12(pfx), [{ cipher: 'aes-256-cbc', decrypts: true }, 'aes-256-cbc']);
});
