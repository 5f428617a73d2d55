'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, fails, run, succeeds, tempFolder } = require('../../support');
const { samples, pem } = require('./samples');

const password = 'pässword';
const comment = 'Zoë on two words';

const keygen = (...args) => String(run('ssh-keygen', args)).trim();
const puttygen = (...args) => String(run('puttygen', args)).trim();
const withoutComment = (line) => line.split(' ', 2).join(' ');
const publicPartOf = (key) => withoutComment(key.ToOpenSshPublicKey());

function loaded(method, text, secret = password) {
  const key = new quorvan.SshKey();
  key.Password = secret;
  succeeds(key, key[method](text));
  return key;
}

// A key file from ssh-keygen, with its public line.
function theirKey(...options) {
  const file = tempFolder().path('id');
  keygen('-q', '-a', '1', '-C', comment, '-f', file, ...options);
  return { file, text: fs.readFileSync(file, 'utf8'), line: fs.readFileSync(`${file}.pub`, 'utf8').trim() };
}

function passwordFileBeside(file) {
  fs.writeFileSync(`${file}.password`, password);
  return `${file}.password`;
}

const kinds = [
  { type: 'rsa', bits: '1024', generate: ['GenerateRsaKey', 1024, 3] },
  { type: 'dsa', bits: '1024', generate: ['GenerateDsaKey', 1024] },
  { type: 'ecdsa', bits: '256', generate: ['GenerateEcdsaKey', 'nistp256'] },
  { type: 'ecdsa', bits: '521', generate: ['GenerateEcdsaKey', 'secp521r1'] },
  { type: 'ed25519', bits: '256', generate: ['GenerateEd25519Key'] },
];

for (const { type, bits, generate } of kinds) {
  test(`${type} ${bits}: the files of OpenSSH and PuTTY load`, () => {
    const { file, text, line } = theirKey('-t', type, '-b', bits, '-N', '');
    const key = loaded('FromOpenSshPrivateKey', text);
    assert.deepEqual([key.KeyType, key.IsPrivateKey, publicPartOf(key)], [type, true, withoutComment(line)]);
    assert.deepEqual([key.IsRsaKey, key.IsDsaKey], [type === 'rsa', type === 'dsa']);
    assert.equal(loaded('FromOpenSshPrivateKey', file).ToXml(), key.ToXml());
    assert.equal(loaded('FromXml', key.ToXml()).ToXml(), key.ToXml());

    assert.equal(loaded('FromOpenSshPublicKey', line).ToOpenSshPublicKey(), line);
    assert.equal(loaded('FromOpenSshPublicKey', `${file}.pub`).Comment, comment);
    assert.equal(loaded('FromXml', `no-pty ${line}`).IsPrivateKey, false);
    assert.equal(publicPartOf(loaded('FromRfc4716PublicKey', keygen('-e', '-f', file))), withoutComment(line));
    assert.equal(loaded('FromRfc4716PublicKey', puttygen(file, '-O', 'public')).Comment, comment);
    if (type !== 'ed25519') assert.ok(keygen('-l', '-E', 'md5', '-f', file).includes(key.GenFingerprint().split(' ')[2]));

    for (const protection of ['/dev/null', passwordFileBeside(file)]) {
      puttygen(file, '-P', '--ppk-param', 'version=2', '--new-passphrase', protection, '-o', `${file}.ppk`);
      const putty = loaded('FromPuttyPrivateKey', fs.readFileSync(`${file}.ppk`, 'utf8'));
      assert.deepEqual([putty.ToXml(), putty.Comment], [key.ToXml(), comment]);
    }
  });

  test(`${type} ${bits}: OpenSSH and PuTTY load a generated key`, () => {
    const file = tempFolder().path('id');
    const key = new quorvan.SshKey();
    succeeds(key, key[generate[0]](...generate.slice(1)));
    key.Password = password;
    key.Comment = comment;

    for (const encrypt of [false, true]) {
      succeeds(key, key.SaveText(key.ToOpenSshPrivateKey(encrypt), file));
      assert.equal(fs.statSync(file).mode & 0o777, 0o600);
      assert.equal(withoutComment(keygen('-y', '-P', encrypt ? password : '', '-f', file)), publicPartOf(key));

      succeeds(key, key.SaveText(key.ToPuttyPrivateKey(encrypt), file));
      const passphrases = ['--old-passphrase', passwordFileBeside(file), '--new-passphrase', '/dev/null'];
      puttygen(file, '-P', ...passphrases, '-O', 'private-openssh-new', '-o', `${file}.new`);
      assert.equal(keygen('-y', '-f', `${file}.new`), key.ToOpenSshPublicKey());
      assert.equal(loaded('FromOpenSshPrivateKey', key.LoadText(`${file}.new`)).ToXml(), key.ToXml());
    }

    succeeds(key, key.SaveText(key.ToRfc4716PublicKey(), file));
    assert.equal(keygen('-i', '-f', file), publicPartOf(key));
  });
}

test('every cipher of OpenSSH is read, and only with its password', () => {
  for (const cipher of String(run('ssh', ['-Q', 'cipher'])).trim().split('\n')) {
    const { text, line } = theirKey('-t', 'ed25519', '-Z', cipher, '-N', password);
    const key = loaded('FromOpenSshPrivateKey', text);
    assert.equal(publicPartOf(key), withoutComment(line), cipher);

    key.Password = 'wrong';
    fails(key, key.FromOpenSshPrivateKey(text), /Check the password/);
    key.Password = '';
    fails(key, key.FromOpenSshPrivateKey(text), /Did you forget/);
    assert.equal(key.KeyType, 'none');
  }
});

test('damaged OpenSSH files are refused', () => {
  const edited = (text, edit) => {
    const [begin, ...lines] = text.trim().split('\n');
    const body = Buffer.from(lines.slice(0, -1).join(''), 'base64');
    edit(body);
    return [begin, body.toString('base64'), lines.at(-1)].join('\n');
  };
  const plain = theirKey('-t', 'ed25519', '-N', '').text;
  const sealed = (cipher) => theirKey('-t', 'ed25519', '-Z', cipher, '-N', password).text;
  const flip = (offset) => (body) => (body[offset < 0 ? body.length + offset : offset] ^= 1);
  const [headerPublicKey, seed] = [70, 170];

  const cases = [
    [/does not equal/, edited(plain, flip(seed))],
    [/fingerprint differs/, edited(plain, flip(headerPublicKey))],
    [/Unsupported SSH key type/, edited(plain, (body) => body.write('xxx', body.lastIndexOf('ssh-ed25519')))],
    [/Unrecognized openssh cipher/, edited(sealed('aes128-ctr'), (body) => body.write('xxx', body.indexOf('aes')))],
    [/Failed to decrypt/, edited(sealed('aes128-gcm@openssh.com'), flip(-1))],
    [/Failed to decrypt/, edited(sealed('chacha20-poly1305@openssh.com'), flip(-1))],
    [/actually a public key/, crypto.createPublicKey(samples.rsa).export({ type: 'spki', format: 'pem' })],
    [/Failed to load file/, 'ZZZZZZZZ'],
  ];
  const key = new quorvan.SshKey();
  key.Password = password;
  for (const [reason, text] of cases) {
    fails(key, key.FromOpenSshPrivateKey(text), reason);
    assert.doesNotMatch(key.LastErrorText, /ZZZZ/);
  }
});

test('PuTTY files are checked', () => {
  const key = loaded('FromPuttyPrivateKey', pem(samples.ed25519));
  const text = key.ToPuttyPrivateKey(true);
  assert.match(text, /^Comment: ed25519-key-\d{8}\r$/m);

  fails(key, key.FromPuttyPrivateKey(text.replace('-key-', '-KEY-')), /MAC does not match/);
  fails(key, key.FromPuttyPrivateKey(text.replace('Private-Lines: 1', 'Private-Lines: 2000000000')), /Invalid Putty Private Key \(7\)/);
  key.Password = 'wrong';
  fails(key, key.FromPuttyPrivateKey(text), /Invalid password/);

  const { file } = theirKey('-t', 'ed25519', '-N', '');
  puttygen(file, '--ppk-param', 'version=3', '-o', `${file}.ppk`);
  fails(key, key.FromPuttyPrivateKey(key.LoadText(`${file}.ppk`)), /Expecting PuTTY-User-Key-File-2/);
});

test('curves go by their own names, and the old ECDSA label is read', () => {
  const key = loaded('FromOpenSshPrivateKey', pem(samples.secp256k1));
  assert.match(key.ToOpenSshPublicKey(), /^ecdsa-sha2-secp256k1 /);
  assert.equal(publicPartOf(loaded('FromOpenSshPublicKey', key.ToOpenSshPublicKey())), publicPartOf(key));

  const old = key.ToOpenSshPrivateKey(false).replaceAll('EC PRIVATE', 'ECDSA PRIVATE');
  assert.equal(loaded('FromOpenSshPrivateKey', old).ToXml(), key.ToXml());
});

test('options, fingerprints and what the writers refuse', () => {
  const rsa = loaded('FromOpenSshPrivateKey', pem(samples.rsa));
  assert.match(rsa.ToOpenSshPrivateKey(true), /DEK-Info: AES-128-CBC,[0-9A-F]{32}\r\n/);
  rsa.UncommonOptions = 'des-ede3-cbc';
  assert.match(rsa.ToOpenSshPrivateKey(true), /DEK-Info: DES-EDE3-CBC,[0-9A-F]{16}\r\n/);
  assert.ok(crypto.createPrivateKey({ key: rsa.ToOpenSshPrivateKey(true), passphrase: password }).equals(samples.rsa));
  assert.match(rsa.GenFingerprint(), /^ssh-rsa 1032 /);

  const key = loaded('FromOpenSshPrivateKey', pem(samples.ed25519), '');
  const digest = crypto.createHash('md5').update(samples.ed25519.export({ format: 'jwk' }).x, 'base64url').digest('hex');
  assert.equal(key.GenFingerprint(), `ssh-ed25519  ${digest.match(/../g).join(':')}`);
  fails(key, key.ToPuttyPrivateKey(true), /password is required/);

  key.Comment = 'one\nssh-rsa AAAA two';
  for (const [method, ...args] of [['ToOpenSshPublicKey'], ['ToRfc4716PublicKey'], ['ToPuttyPrivateKey', 0], ['ToOpenSshPrivateKey', 0]]) {
    fails(key, key[method](...args), /line break/);
  }

  const publicKey = loaded('FromOpenSshPublicKey', rsa.ToOpenSshPublicKey());
  fails(publicKey, publicKey.ToOpenSshPrivateKey(false), /A private key is required/);
  fails(publicKey, publicKey.ToPuttyPrivateKey(false), /Must be a private key/);

  const other = new quorvan.SshKey();
  fails(other, other.ToOpenSshPublicKey(), /Must be a DSA, Ed25519, ECDSA, or RSA key/);
});
