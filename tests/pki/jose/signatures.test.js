'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');
const { fails, python, quorvan, succeeds } = require('../../support');
const { altered, encode, json, makeKey, secretKey } = require('./keys');

const { BinData, Jws, Jwt, StringBuilder } = quorvan;
const ec = (namedCurve) => makeKey('ec', { namedCurve });
const rsa = makeKey('rsa', { modulusLength: 2048 });
const ed25519 = makeKey('ed25519');
const mac = secretKey(64);
const keys = {
  ...{ HS256: mac, HS384: mac, HS512: mac },
  ...{ RS256: rsa, RS384: rsa, RS512: rsa, PS256: rsa, PS384: rsa, PS512: rsa },
  ...{ ES256: ec('P-256'), ES384: ec('P-384'), ES512: ec('P-521'), ES256K: ec('secp256k1') },
};
const payload = 'Grüße, 世界';

function setKey(jws, index, key) {
  if (key.secret) return succeeds(jws, jws.SetMacKey(index, key.jwk.k, 'base64url'));
  succeeds(jws, jws.SetPrivateKey(index, key.ours) && jws.SetPublicKey(index, key.ourPublic));
}

function signer(header, key, settings) {
  const jws = Object.assign(new Jws(), settings);
  jws.SetPayload(payload, 'utf-8', false);
  jws.SetProtectedHeader(0, json(header));
  setKey(jws, 0, key);
  return jws;
}

function validate(text, key) {
  const jws = new Jws();
  setKey(jws, 0, key);
  return jws.LoadJws(text) ? jws.Validate(0) : 'unloadable';
}

function nodeToken(alg, hash, key, claims = {}, dsaEncoding = 'ieee-p1363') {
  const input = `${encode({ alg })}.${encode(claims)}`;
  return `${input}.${crypto.sign(hash, Buffer.from(input), { key: key.privateKey, dsaEncoding }).toString('base64url')}`;
}

test('every JWS algorithm and serialisation crosses over to jwcrypto and back', () => {
  const forms = [{}, { PreferCompact: false }, { PreferCompact: false, PreferFlattened: false }];
  const cases = Object.entries(keys).flatMap(([alg, key]) =>
    forms.map((form) => {
      const jws = signer({ alg }, key, form);
      return { alg, jwk: key.jwk, text: succeeds(jws, jws.CreateJws()), compact: form === forms[0] };
    }),
  );
  assert.deepEqual(Object.keys(JSON.parse(cases[1].text)), ['payload', 'protected', 'signature']);
  assert.deepEqual(Object.keys(JSON.parse(cases[2].text)), ['payload', 'signatures']);

  const theirs = python(
    `from jwcrypto import jwk, jws
def answer(case):
    key, ours = jwk.JWK(**case['jwk']), jws.JWS()
    ours.deserialize(case['text'], key)
    theirs = jws.JWS(ours.payload)
    theirs.add_signature(key, None, json.dumps({'alg': case['alg']}))
    return theirs.serialize(case['compact'])
print(json.dumps([answer(case) for case in data]))`,
    cases,
  );
  cases.forEach(({ alg }, i) => {
    const jws = new Jws();
    setKey(jws, 0, keys[alg]);
    succeeds(jws, jws.LoadJws(theirs[i]));
    assert.deepEqual([jws.Validate(0), jws.GetPayload('utf-8')], [1, payload], alg);
  });
});

test('the HS256 example of RFC 7515 validates, line breaks in its header and all', () => {
  const k = 'AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow';
  const header = encode('{"typ":"JWT",\r\n "alg":"HS256"}');
  const claims = encode('{"iss":"joe",\r\n "exp":1300819380,\r\n "http://example.com/is_root":true}');
  assert.equal(validate(` ${header}.${claims}.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk\n`, { secret: true, jwk: { k } }), 1);
});

test('several signatures over a binary payload keep their own headers and keys', () => {
  const bytes = new BinData();
  bytes.AppendEncoded('00ff00', 'hex');
  const jws = signer({ alg: 'ES384' }, keys.ES384);
  jws.SetPayloadBd(bytes);
  jws.SetUnprotectedHeader(2, json({ alg: ' hs256 ', kid: 'third' }));
  setKey(jws, 2, mac);

  const out = new StringBuilder();
  out.Append(' ');
  fails(jws, jws.CreateJwsSb(out), 'No headers set for index');
  assert.equal(out.GetAsString(), ' ');

  jws.SetProtectedHeader(1, json({ alg: 'none' }));
  succeeds(jws, jws.CreateJwsSb(out) && jws.LoadJwsSb(out));
  assert.deepEqual([0, 1, 2, 3, -1].map((index) => jws.Validate(index)), [1, -1, 1, -1, -1]);
  assert.deepEqual([jws.NumSignatures, jws.GetUnprotectedHeader(2).StringOf('kid'), jws.GetProtectedHeader(2)], [3, 'third', null]);
  jws.GetPayloadBd(bytes);
  assert.equal(bytes.GetEncoded('hex'), '00FF0000FF00');
});

test('forgeries pass neither Jws nor Jwt', () => {
  const jwt = new Jwt();
  const good = nodeToken('ES256', 'sha256', keys.ES256, { sub: 'me' });
  const [header, claims, signature] = good.split('.');
  const publicPem = rsa.ourPublic.GetPem(false);
  const cases = [
    ['altered header', altered(good, 0), keys.ES256],
    ['altered claims', altered(good, 1), keys.ES256],
    ['altered signature', altered(good, 2), keys.ES256],
    ['cut signature', good.slice(0, -2), keys.ES256],
    ['no signature', `${header}.${claims}.`, keys.ES256],
    ['foreign character', `${header}.${claims}.${signature.slice(0, 9)}!${signature.slice(9)}`, keys.ES256],
    ['a fourth part', `${good}.`, keys.ES256],
    ['none', `${encode({ alg: 'none' })}.${claims}.`, keys.ES256],
    ['MAC under the public key', jwt.CreateJwt('HS256', '{}', publicPem), rsa],
    ['ES256 on P-384', nodeToken('ES256', 'sha256', keys.ES384), keys.ES384],
    ['ES256 on Ed25519', nodeToken('ES256', null, ed25519), ed25519],
    ['EdDSA on P-256', nodeToken('EdDSA', 'sha256', keys.ES256), keys.ES256],
    ['unknown name', nodeToken('XY256', 'sha256', rsa), rsa],
    ['ES256 in DER', nodeToken('ES256', 'sha256', keys.ES256, { sub: 'me' }, 'der'), keys.ES256],
    ['ES384 in DER', nodeToken('ES384', 'sha384', keys.ES384, { sub: 'me' }, 'der'), keys.ES384],
  ];
  assert.deepEqual([validate(good, keys.ES256), jwt.VerifyJwtPk(good, keys.ES256.ourPublic)], [1, true]);
  for (const [name, token, key] of cases) {
    assert.notEqual(validate(token, key), 1, name);
    assert.equal(jwt.VerifyJwtPk(token, key.ourPublic), false, name);
    assert.ok(!jwt.LastErrorText.includes(claims), name);
  }
  assert.equal(validate(altered(good, 1), keys.ES256), 0);
});

test('a Jws refuses to sign what does not fit, and a failed load leaves nothing', () => {
  for (const [header, key, reason] of [
    [{ alg: 'ES256' }, keys.ES384, 'curve does not match'],
    [{ alg: 'RS256' }, keys.ES256, 'Need an RSA private key'],
    [{ alg: 'EdDSA' }, rsa, 'Unsupported alg'],
    [{ alg: 'HS256' }, rsa, 'No MAC key'],
    [{ kid: 'no alg' }, mac, 'needs the alg in the protected header'],
  ]) {
    const jws = signer(header, key);
    fails(jws, jws.CreateJws(), reason);
  }

  const jws = signer({ alg: 'HS256' }, mac, { PreferCompact: false });
  const { payload, ...good } = JSON.parse(jws.CreateJws());
  for (const signatures of [[good, {}], Array(1002).fill(good)]) {
    fails(jws, jws.LoadJws(JSON.stringify({ payload, signatures })));
    assert.deepEqual([jws.NumSignatures, jws.GetPayload('utf-8'), jws.Validate(0)], [0, '', -1]);
  }
});

test('tokens cross over to PyJWT and back', () => {
  const jwt = new Jwt();
  const secret = 'a shared secret of more than enough length, even for SHA-512: ünïcode';
  const cases = ['HS256', 'HS384', 'HS512', 'RS256', 'RS384', 'RS512', 'ES256', 'ES384', 'ES512'].map((alg) => {
    const { ours, ourPublic } = keys[alg];
    const token = ours ? jwt.CreateJwtPk(alg, '{ "sub": "me" }', ours) : jwt.CreateJwt(alg, '{ "sub": "me" }', secret);
    return { alg, token, signing: ours?.GetPkcs8Pem() ?? secret, verifying: ourPublic?.GetPem(true) ?? secret };
  });
  assert.deepEqual([jwt.GetHeader(cases[0].token), jwt.GetPayload(cases[0].token)], ['{"alg":"HS256","typ":"JWT"}', '{"sub":"me"}']);

  const theirs = python(
    `import jwt
print(json.dumps([jwt.encode(jwt.decode(c['token'], c['verifying'], [c['alg']]), c['signing'], c['alg']) for c in data]))`,
    cases,
  );
  cases.forEach(({ alg }, i) => {
    const { ourPublic } = keys[alg];
    succeeds(jwt, ourPublic ? jwt.VerifyJwtPk(theirs[i], ourPublic) : jwt.VerifyJwt(theirs[i], secret));
  });
  fails(jwt, jwt.VerifyJwt(theirs[0], 'another secret'), 'JWT signature verification failed.');
});

test('Jwt also verifies EdDSA and RSA named by its digest', () => {
  const jwt = new Jwt();
  succeeds(jwt, jwt.VerifyJwtPk(nodeToken('EdDSA', null, ed25519), ed25519.ourPublic));
  fails(jwt, jwt.VerifyJwtPk(nodeToken('ES256', 'sha256', keys.ES256, {}, 'der'), keys.ES256.ourPublic), 'R and S');
  succeeds(jwt, jwt.VerifyJwtPk(nodeToken('urn:example#rsa-sha384', 'sha384', rsa), rsa.ourPublic));
  fails(jwt, jwt.CreateJwtPk('{"alg":"PS256"}', '{}', rsa.ours), 'must be for ECC or RSA');
  fails(jwt, jwt.CreateJwt('hs256', '{}', ''));

  jwt.AutoCompact = false;
  assert.equal(jwt.GetPayload(jwt.CreateJwt('{}', ' not JSON ', 'k')), ' not JSON ');
});

test('IsTimeValid reads whole numbers, and answers no for claims that it cannot read', () => {
  const jwt = new Jwt();
  const hourAgo = jwt.GenNumericDate(-3600);
  // Every result is the answer, with LastMethodSuccess true: outside its time, or claims that cannot be read.
  for (const [claims, leeway, valid] of [
    ['{}', 0, true],
    [`{"exp":${hourAgo}}`, 0, false],
    [`{"exp":${hourAgo}}`, 7200, true],
    [`{"exp":"${hourAgo}"}`, 2 ** 31 - 1, true],
    [`{"nbf":${hourAgo}.5,"exp":9e10}`, 0, true],
    [`{"nbf":${hourAgo + 2 ** 32}}`, 0, false],
    ['{"exp":"soon"}', 0, false],
    ['{"exp":"inf"}', 0, false],
    ['{"nbf":null}', 0, false],
    ['no claims', 0, false],
  ]) {
    jwt.LastMethodSuccess = false;
    assert.deepEqual([jwt.IsTimeValid(`e30.${encode(claims)}.`, leeway), jwt.LastMethodSuccess], [valid, true], claims);
  }
  assert.ok(jwt.GenNumericDate(2 ** 31 - 1) > 2 ** 31);
});

// Anyone can make the MAC of an empty key, so no check takes one.
test('an empty MAC key verifies no token in Jws or Jwt', () => {
  const header = encode({ alg: 'HS256', typ: 'JWT' });
  const claims = encode({ sub: 'admin' });
  const forged = `${header}.${claims}.${crypto.createHmac('sha256', Buffer.alloc(0)).update(`${header}.${claims}`).digest('base64url')}`;
  for (const encoding of ['ascii', 'hex', 'base64', 'base64url']) {
    const jws = new Jws();
    succeeds(jws, jws.LoadJws(forged));
    jws.SetMacKey(0, '', encoding);
    assert.notEqual(jws.Validate(0), 1, encoding);
    assert.match(jws.LastErrorText, /An empty MAC key verifies nothing/, encoding);
  }
  const bytes = new Jws();
  succeeds(bytes, bytes.LoadJws(forged));
  bytes.SetMacKeyBd(0, new BinData());
  assert.notEqual(bytes.Validate(0), 1);
  const jwt = new Jwt();
  fails(jwt, jwt.VerifyJwt(forged, ''));
  assert.match(jwt.LastErrorText, /An empty MAC key verifies nothing/);
  // A token under a real key still verifies.
  const real = `${header}.${claims}.${crypto.createHmac('sha256', 'k').update(`${header}.${claims}`).digest('base64url')}`;
  succeeds(jwt, jwt.VerifyJwt(real, 'k'));
});

// Nothing is signed with an empty MAC key either, in any form of Jws or in Jwt: its MAC is one anyone can
// make. A real key signs as before, and jwcrypto verifies the token.
test('an empty MAC key signs no token in Jws or Jwt', () => {
  const forms = {
    compact: { PreferCompact: true },
    flattened: { PreferCompact: false, PreferFlattened: true },
    general: { PreferCompact: false, PreferFlattened: false },
  };
  const signed = [];
  for (const alg of ['HS256', 'HS384', 'HS512']) {
    for (const [form, settings] of Object.entries(forms)) {
      const keyings = {
        'SetMacKey ascii': (jws, key) => jws.SetMacKey(0, key, 'ascii'),
        'SetMacKey base64url': (jws, key) => jws.SetMacKey(0, Buffer.from(key).toString('base64url'), 'base64url'),
        SetMacKeyBd: (jws, key) => {
          const bytes = new BinData();
          bytes.AppendString(key, 'utf-8');
          return jws.SetMacKeyBd(0, bytes);
        },
      };
      for (const [keying, setMac] of Object.entries(keyings)) {
        const row = `${alg} ${form} ${keying}`;
        const make = (key) => {
          const jws = Object.assign(new Jws(), settings);
          jws.SetPayload(payload, 'utf-8', false);
          jws.SetProtectedHeader(0, json({ alg }));
          setMac(jws, key);
          return jws;
        };
        const empty = make('');
        assert.equal(empty.CreateJws(), null, row);
        assert.match(empty.LastErrorText, /An empty MAC key verifies nothing and signs nothing/, row);
        fails(empty, empty.CreateJwsSb(new StringBuilder()));
        const token = make('a shared secret').CreateJws();
        assert.ok(token, row);
        signed.push({ alg, text: token });
      }
    }
    const jwt = new Jwt();
    assert.equal(jwt.CreateJwt(alg, '{"sub":"admin"}', ''), null, alg);
    assert.match(jwt.LastErrorText, /An empty MAC key verifies nothing and signs nothing/, alg);
    const token = jwt.CreateJwt(alg, '{"sub":"admin"}', 'a shared secret');
    assert.ok(token, jwt.LastErrorText);
    signed.push({ alg, text: token });
  }
  const verified = python(
    `from jwcrypto import jwk, jws
key = jwk.JWK(kty='oct', k=jwk.base64url_encode(b'a shared secret'))
def check(case):
    token = jws.JWS()
    token.deserialize(case['text'])
    token.verify(key, case['alg'])
    return True
print(json.dumps([check(c) for c in data]))`,
    signed,
  );
  assert.deepEqual(verified, signed.map(() => true));
});

test('a payload that its charset cannot carry is refused, and the payload set before stays', () => {
  const setters = {
    SetPayload: (jws, text, charset) => jws.SetPayload(text, charset, false),
    SetPayloadSb: (jws, text, charset) => {
      const builder = new StringBuilder();
      builder.Append(text);
      return jws.SetPayloadSb(builder, charset, false);
    },
  };
  for (const [name, set] of Object.entries(setters)) {
    for (const [text, charset] of [['a¥b', 'shift_jis'], ['日', 'windows-1252'], ['é', 'us-ascii']]) {
      const jws = new Jws();
      jws.SetPayload(payload, 'utf-8', false);
      assert.equal(set(jws, text, charset), false, `${name}, ${charset}`);
      assert.match(jws.LastErrorText, new RegExp(charset), `${name}, ${charset}`);
      assert.equal(jws.GetPayload('utf-8'), payload, `${name}, ${charset}`);
    }
  }
});
