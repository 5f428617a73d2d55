'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');
const { quorvan, fails, run, succeeds, tempFolder } = require('../../support');
const { samples, pem, spki } = require('./samples');

function loaded(method, ...args) {
  const key = new quorvan.PublicKey();
  succeeds(key, key[method](...args));
  return key;
}

// The SubjectPublicKeyInfo that certificates carry.
const standardDer = (key) => key.GetDer(key.KeyType !== 'rsa');

for (const [name, sample] of Object.entries(samples)) {
  test(`${name}: every form gives the same key`, () => {
    const key = loaded('LoadFromBinary', spki(sample));
    assert.deepEqual(standardDer(key), spki(sample));

    const texts = [pem(sample), key.GetPem(true), key.GetPem(false), key.GetXml(), key.GetEncoded(true, 'base64')];
    if (name !== 'dsa') texts.push(key.GetJwk());
    for (const text of texts) assert.deepEqual(standardDer(loaded('LoadFromString', text)), spki(sample));

    const file = tempFolder().path('key');
    for (const [save, ...args] of [['SaveDerFile', true], ['SavePemFile', false], ['SaveXmlFile']]) {
      succeeds(key, key[save](...args, file));
      assert.deepEqual(standardDer(loaded('LoadFromFile', file)), spki(sample));
    }
  });
}

test('PKCS#1 and explicit curve parameters are those of OpenSSL', () => {
  const pkcs1 = crypto.createPublicKey(samples.rsa).export({ type: 'pkcs1', format: 'pem' });
  assert.equal(loaded('LoadBase64', pkcs1).GetPem(true), pkcs1.replaceAll('\n', '\r\n'));

  for (const name of ['p256', 'p521', 'secp256k1', 'brainpool']) {
    const args = ['ec', '-pubout', '-param_enc', 'explicit', '-outform', 'der'];
    const explicit = run('openssl', args, { input: pem(samples[name]) });
    assert.deepEqual(loaded('LoadFromBinary', spki(samples[name])).GetDer(false), explicit);
  }
});

// Just enough DER to take a SubjectPublicKeyInfo apart and put it together again.
function derItems(bytes) {
  const items = [];
  for (let at = 0; at < bytes.length; ) {
    const tag = bytes[at];
    let size = bytes[at + 1];
    let start = at + 2;
    if (size & 0x80) {
      start += size & 0x7f;
      size = [...bytes.subarray(at + 2, start)].reduce((total, byte) => total * 256 + byte, 0);
    }
    const content = bytes.subarray(start, start + size);
    items.push({ tag, content, items: tag & 0x20 ? derItems(content) : null });
    at = start + size;
  }
  return items;
}

function derBytes({ tag, content, items }) {
  const body = items ? Buffer.concat(items.map(derBytes)) : content;
  const size = body.length < 0x80 ? [body.length] : body.length < 0x100 ? [0x81, body.length] : [0x82, body.length >> 8, body.length & 0xff];
  return Buffer.concat([Buffer.from([tag, ...size]), body]);
}

test('explicit curve parameters load only when every number, the cofactor too, matches the curve', () => {
  const args = ['ec', '-pubout', '-param_enc', 'explicit', '-outform', 'der'];
  const explicit = run('openssl', args, { input: pem(samples.p256) });
  assert.deepEqual(loaded('LoadFromBinary', explicit).GetDer(false), explicit);

  const altered = (change) => {
    const [info] = derItems(explicit);
    const parameters = info.items[0].items[1].items;
    change(parameters);
    return derBytes(info);
  };
  const integer = (...bytes) => ({ tag: 0x02, content: Buffer.from(bytes), items: null });
  const cases = {
    'no cofactor': (fields) => fields.pop(),
    'a cofactor of -1': (fields) => fields.splice(5, 1, integer(0xff)),
    'a cofactor of 2': (fields) => fields.splice(5, 1, integer(2)),
    'the order as cofactor': (fields) => fields.splice(5, 1, fields[4]),
    'a field after the cofactor': (fields) => fields.push(integer(1)),
    'another order': (fields) => fields.splice(4, 1, integer(0x00, ...fields[4].content.subarray(1).map((byte, i) => (i === 31 ? byte ^ 2 : byte)))),
  };
  for (const [name, change] of Object.entries(cases)) {
    const key = new quorvan.PublicKey();
    assert.equal(key.LoadFromBinary(altered(change)), false, name);
  }
  assert.deepEqual(loaded('LoadFromBinary', altered(() => {})).GetDer(false), explicit);
});

test('points load from coordinates, from bare Base64 and from XML Signature', () => {
  const jwk = samples.p256.export({ format: 'jwk' });
  const [x, y] = [jwk.x, jwk.y].map((text) => Buffer.from(text, 'base64url').toString('hex'));
  const point = Buffer.from(`04${x}${y}`, 'hex').toString('base64');
  const xml = `<d:ECKeyValue><d:NamedCurve URI="urn:oid:1.2.840.10045.3.1.7"/><d:PublicKey>${point}</d:PublicKey></d:ECKeyValue>`;

  for (const key of [loaded('LoadEcdsa', 'P-256', x, y), loaded('LoadBase64', point), loaded('LoadFromString', xml)]) {
    assert.deepEqual(standardDer(key), spki(samples.p256));
  }

  const other = new quorvan.PublicKey();
  fails(other, other.LoadEcdsa('P-256', y, x), /curve/);
});

test('sizes are whole bytes, and an empty object has no forms', () => {
  const n = Buffer.alloc(128, 0x7f).toString('base64url');
  assert.equal(loaded('LoadFromString', JSON.stringify({ kty: 'RSA', n, e: 'AQAB' })).KeySize, 1024);
  assert.equal(loaded('LoadEd25519', '11'.repeat(32)).KeySize, 256);

  const key = new quorvan.PublicKey();
  fails(key, key.LoadEd25519('11'.repeat(31)), /must be 32 bytes/);
  fails(key, key.GetDer(true), /No public key/);
  assert.deepEqual([key.KeyType, key.KeySize, key.GetPem(true)], ['empty', 0, null]);
});

test('markers inside Base64, DER or a comment mean nothing', () => {
  const words = 'AAAABEGINAAAKeyValuePublicKeyAAA';
  for (const bytes of [Buffer.from(words, 'base64'), Buffer.from('-----BEGIN ssh-rsa "kty"')]) {
    const n = Buffer.concat([Buffer.of(0x7f, 1), bytes, Buffer.alloc(40, 1)]).toString('base64url');
    const der = crypto.createPublicKey({ key: { kty: 'RSA', n, e: 'AQAB' }, format: 'jwk' }).export({ type: 'pkcs1', format: 'der' });
    const data = new quorvan.BinData();
    data.AppendBinary(der);
    assert.deepEqual(loaded('LoadBd', data).GetDer(true), der);
    assert.deepEqual(loaded('LoadBase64', der.toString('base64')).GetDer(true), der);
  }

  const line = `ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI${'A'.repeat(43)} -----BEGIN PuTTY-User-Key-File KeyValue`;
  assert.equal(loaded('LoadFromString', line).KeyType, 'ed25519');
});
