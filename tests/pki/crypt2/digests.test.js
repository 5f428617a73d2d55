'use strict';

const assert = require('node:assert/strict');
const { createHash, createHmac, pbkdf2Sync, randomBytes } = require('node:crypto');
const { writeFileSync } = require('node:fs');
const { test } = require('node:test');
const { fails, runText, tempFolder } = require('../../support');
const { makeCrypt } = require('./support');

const peer = (program, ...args) => runText(program, args).trim();

test('hashes, HMACs and PBKDF2 agree with node:crypto', () => {
  const path = tempFolder().path('data');
  const data = randomBytes(300001);
  writeFileSync(path, data);

  for (const name of ['md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512', 'sha3-224', 'sha3-512', 'ripemd160']) {
    const crypt = makeCrypt({ HashAlgorithm: name });
    assert.equal(crypt.HashAlgorithm, name);
    const expected = createHash(name).update(data).digest();
    crypt.HashBeginBytes(data.subarray(0, 77));
    crypt.HashMoreBytes(data.subarray(77));
    assert.deepEqual([crypt.HashFinal(), crypt.HashBytes(data), crypt.HashFile(path)], [expected, expected, expected]);
    assert.deepEqual(crypt.HashFinal(), createHash(name).digest());

    crypt.SetMacKeyString('key');
    assert.deepEqual(crypt.MacBytes(data), createHmac(name, 'key').update(data).digest());
    assert.equal(crypt.Pbkdf2('pass', 'utf-8', name, 'c2FsdA==', 5, 800, 'base64'), pbkdf2Sync('pass', 'salt', 5, 100, name).toString('base64'));
  }
});

test('HashAlgorithm takes each documented name in any case, and a name that it does not know fails what needs it', () => {
  const path = tempFolder().write('data', 'abc');
  const known = [
    ['SHA-1', 'sha1'], ['Sha224', 'sha224'], [' sha256 ', 'sha256'], ['SHA-384', 'sha384'], ['sha512', 'sha512'],
    ['SHA3-224', 'sha3-224'], ['sha3256', 'sha3-256'], ['Sha3-384', 'sha3-384'], ['sha3-512', 'sha3-512'], ['MD5', 'md5'],
    ['RipeMD160', 'ripemd160'],
  ];
  for (const [HashAlgorithm, name] of known) {
    const crypt = makeCrypt({ HashAlgorithm });
    assert.equal(crypt.HashAlgorithm, name);
    assert.equal(crypt.HashFileENC(path), peer('openssl', 'dgst', `-${name}`, '-r', path).split(' ')[0].toUpperCase(), HashAlgorithm);
    assert.equal(crypt.Pbkdf2('pass', 'utf-8', HashAlgorithm, 'c2FsdA==', 5, 160, 'base64'), pbkdf2Sync('pass', 'salt', 5, 20, name).toString('base64'));
  }
  for (const name of ['md2', 'md4', 'ripemd128', 'ripemd256', 'ripemd320', 'haval', 'GOST R 34.11-94', 'sha256-tree-hash', 'sha256-tree-combine']) {
    assert.equal(makeCrypt({ HashAlgorithm: name.toUpperCase() }).HashAlgorithm, name);
  }

  for (const name of ['sha-265', 'sha2', 'shaa256', 'whirlpool', '']) {
    const crypt = makeCrypt({ HashAlgorithm: name });
    assert.equal(crypt.HashAlgorithm, name);
    crypt.SetMacKeyString('key');
    for (const call of ['HashStringENC', 'HashFile', 'MacStringENC', 'HashBeginString']) {
      fails(crypt, crypt[call](call === 'HashFile' ? path : 'abc'), 'Unsupported hash algorithm.');
    }
    fails(crypt, crypt.Pbkdf2('pass', 'utf-8', name, 'c2FsdA==', 5, 160, 'base64'), 'Unsupported hash algorithm.');
    crypt.HashAlgorithm = 'sha256';
    assert.equal(crypt.HashStringENC('abc'), createHash('sha256').update('abc').digest('hex').toUpperCase());
  }
});

test('the bit counter passes 2^32', () => {
  const [crypt, expected, piece] = [makeCrypt(), createHash('sha1'), randomBytes(1 << 20)];
  for (let i = 0; i < 513; i++) {
    crypt.HashMoreBytes(piece);
    expected.update(piece);
  }
  assert.deepEqual(crypt.HashFinal(), expected.digest());
});

test('HAVAL takes its size from KeyLength; hashes without a result fail', () => {
  const haval = makeCrypt({ HashAlgorithm: 'haval', KeyLength: 200, HavalRounds: 9, EncodingMode: 'hexlower' });
  assert.equal(haval.HashStringENC('abc'), peer('php', '-r', 'echo hash("haval192,5", "abc");'));
  for (const HashAlgorithm of ['gost', 'sha256-tree-combine']) assert.equal(makeCrypt({ HashAlgorithm }).HashStringENC('abc'), null);
});

test('CRCs are signed, and a missing file is a failure', () => {
  const [crypt, path] = [makeCrypt(), tempFolder().path('data')];
  assert.deepEqual([crypt.CrcFile('crc-32', path), crypt.LastMethodSuccess], [0, false]);
  writeFileSync(path, '123456789');
  assert.deepEqual([crypt.CrcFile('crc-32', path), crypt.LastMethodSuccess], [-873187034, true]);
  assert.equal(crypt.CrcBytes('any', Buffer.from('123456789')), -873187034);
});

test('hashing a file can be aborted', () => {
  const path = tempFolder().path('data');
  writeFileSync(path, randomBytes(1 << 20));
  const crypt = makeCrypt({ PercentDone: () => true });
  assert.equal(crypt.HashFileENC(path), null);
  assert.match(crypt.LastErrorText, /Digest SHA1 aborted by application/);
});

test('bcrypt agrees with crypt(3) and logs no hash', () => {
  const crypt = makeCrypt({ BCryptWorkFactor: 4, VerboseLogging: true });
  for (const password of ['', 'secret', '$2b$grüß', 'x'.repeat(80)]) {
    const hash = crypt.BCryptHash(password);
    assert.equal(peer('perl', '-e', 'print crypt($ARGV[0], $ARGV[1])', '--', password, hash), hash);
    assert.ok(crypt.BCryptVerify(password, hash));
    assert.equal(crypt.BCryptVerify(`!${password}`, hash), false);
    assert.ok(!crypt.LastErrorText.includes(hash.slice(29)));
  }
  for (const malformed of ['', '$2c$04$' + 'a'.repeat(53), '$2a$03$' + 'a'.repeat(53), '$2a$04$' + '!'.repeat(53)]) {
    assert.equal(crypt.BCryptVerify('secret', malformed), false);
  }
});

test('one-time passwords of RFC 4226 and RFC 6238', () => {
  const [crypt, secret] = [makeCrypt(), '12345678901234567890'];
  assert.equal(crypt.Hotp(secret, 'ascii', '01', 6, -1, 'sha1'), '287082');
  assert.equal(crypt.Totp(secret, 'ascii', '0', '1111111109', 30, 8, -1, 'sha1'), '07081804');
  assert.equal(crypt.Totp(secret, 'ascii', '0', '20000000000', 30, 8, -1, 'sha1'), '65353130');

  // oathtool agrees for the other hashes, lengths and time steps.
  const hex = Buffer.from(secret).toString('hex');
  for (const [hash, digits, now, step] of [['sha256', 7, 1234567890, 45], ['sha512', 8, 20000000000, 60]]) {
    const theirs = peer('oathtool', `--totp=${hash}`, '-d', `${digits}`, '-s', `${step}s`, '--now', `@${now}`, hex);
    assert.equal(crypt.Totp(hex, 'hex', '0', `${now}`, step, digits, -1, hash), theirs);
  }
  assert.equal(crypt.Hotp(hex, 'hex', '100000000', 6, -1, 'sha1'), peer('oathtool', '--hotp', '-c', '4294967296', hex));

  // A step below 1 second counts as 1, a start before 1970 as 0, and a time before the start or before 1970
  // gives the counter 0, each with a log line; oathtool computes the same codes from the step and time that
  // stand in.
  for (const [startTime, time, step, theirStep, theirTime, logged] of [
    ['0', '59', 0, 1, 59, 'step of 1 second'],
    ['0', '59', -30, 1, 59, 'step of 1 second'],
    ['0', '-1', 30, 30, 0, 'counter is 0'],
    ['100', '40', 30, 30, 0, 'counter is 0'],
    ['0', '59', 30, 30, 59, null],
    ['-50', '59', 30, 30, 59, 'start time of 0'],
    ['-60', '0', 30, 30, 0, 'start time of 0'],
    ['-9223372036854775808', '-30', 30, 30, 0, 'start time of 0'],
  ]) {
    const theirs = peer('oathtool', '--totp', '-d', '8', '-s', `${theirStep}s`, '--now', `@${theirTime}`, hex);
    assert.equal(crypt.Totp(hex, 'hex', startTime, time, step, 8, -1, 'sha1'), theirs, `${startTime} ${time} ${step}`);
    const told = /step of 1 second|counter is 0|start time of 0/.exec(crypt.LastErrorText);
    assert.equal(logged === null ? told : crypt.LastErrorText.includes(logged), logged === null ? null : true, `${startTime} ${time} ${step}`);
  }

  // Some offsets lie beyond the end of a 16-byte MAC.
  for (let counter = 16; counter < 48; counter++) {
    const mac = createHmac('md5', secret).update(Buffer.from([0, 0, 0, 0, 0, 0, 0, counter])).digest();
    assert.equal(crypt.Hotp(secret, 'ascii', counter.toString(16), 6, -1, 'md5') === null, (mac[15] & 15) > 12);
  }
});

test('pass-phrase keys, MySQL and the utilities', () => {
  const crypt = makeCrypt();
  const md5 = (text) => createHash('md5').update(text).digest();
  assert.deepEqual(crypt.GenerateSecretKey('pass'), Buffer.concat([md5('pass'), md5('cGFzcw==')]));
  assert.equal(crypt.Pbkdf1('pass', 'utf-8', 'md5', '21', 2, 256, 'hexlower'), md5(md5('pass!')).toString('hex'));
  assert.equal(crypt.MySqlAesEncrypt('text', 'password'), 'F6BD0FA8DCB7F8CD4A2FAABC54668044');
  assert.equal(crypt.MySqlAesDecrypt('F6BD0FA8DCB7F8CD4A2FAABC54668044', 'password'), 'text');
  assert.equal(crypt.EncodeInt(-2, 5, false, 'hex'), '00FFFFFFFE');
  assert.equal(crypt.ByteSwap4321(Buffer.from('abcdef')).toString(), 'dcbafe');
  assert.equal(crypt.TrimEndingWith('abcxyzxyz', 'xyz'), 'abc');
  assert.equal(crypt.ReEncode(crypt.EncodeString('é', 'utf-8', 'base64'), 'base64', 'hex'), 'C3A9');
  assert.match(crypt.GenerateUuid(), /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});
