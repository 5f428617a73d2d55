'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');
const { quorvan, fails, python, succeeds } = require('../support');

const { OAuth1, PrivateKey } = quorvan;

const pemOf = (key) => key.export({ type: 'pkcs8', format: 'pem' });
const rsa = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });

function loadKey(key) {
  const privateKey = new PrivateKey();
  succeeds(privateKey, privateKey.LoadPem(pemOf(key)));
  return privateKey;
}

function signer(properties, params = {}) {
  const oauth = Object.assign(new OAuth1(), properties);
  for (const [name, value] of Object.entries(params)) succeeds(oauth, oauth.AddParam(name, value));
  return oauth;
}

function generate(oauth) {
  succeeds(oauth, oauth.Generate());
  return oauth;
}

test('the request for a photo in RFC 5849', () => {
  const properties = {
    OauthUrl: 'http://photos.example.net/photos',
    OauthVersion: '',
    ConsumerKey: 'dpf43f3p2l4k3l03',
    ConsumerSecret: 'kd94hf93k423kf44',
    Token: 'nnch734d00sl2jdk',
    TokenSecret: 'pfkkdhi9sl3r4s00',
    Timestamp: '137131202',
    Nonce: 'chapoH',
  };
  const oauth = generate(signer(properties, { size: 'original', file: 'vacation.jpg' }));

  assert.equal(oauth.Signature, 'MdpQcU8iPSUjWoN/UDMsK2sui9I=');
  assert.equal(oauth.EncodedSignature, 'MdpQcU8iPSUjWoN%2FUDMsK2sui9I%3D');
  assert.equal(oauth.HmacKey, 'kd94hf93k423kf44&pfkkdhi9sl3r4s00');
  assert.equal(
    oauth.GeneratedUrl,
    'http://photos.example.net/photos?file=vacation.jpg&oauth_consumer_key=dpf43f3p2l4k3l03&oauth_nonce=chapoH' +
      '&oauth_signature_method=HMAC-SHA1&oauth_timestamp=137131202&oauth_token=nnch734d00sl2jdk&size=original',
  );
});

const oauthlibHeader = `
from urllib.parse import urlencode
from oauthlib.oauth1 import Client
client = Client(data['ConsumerKey'], data['ConsumerSecret'], data['Token'], data['TokenSecret'], data['callback'],
                data['SignatureMethod'], rsa_key=data['key'], nonce=data['Nonce'], timestamp=data['Timestamp'])
_, headers, _ = client.sign(data['OauthUrl'] + '?' + urlencode(data['params']), data['OauthMethod'])
print(json.dumps(headers['Authorization']))`;

for (const method of ['HMAC-SHA1', 'HMAC-SHA256', 'RSA-SHA1', 'RSA-SHA256']) {
  test(`${method} gives the header that oauthlib gives`, () => {
    const properties = {
      SignatureMethod: method,
      OauthMethod: 'POST',
      OauthUrl: 'https://example.com:8443/a%20b/c',
      ConsumerKey: 'key "one"',
      ConsumerSecret: 'sé&cret',
      Token: 'to,ken',
      TokenSecret: '+/=',
      Nonce: 'n~1',
      Timestamp: '1704450600',
    };
    const params = { status: "Привет, 世界 😀!*'()", a: '', a1: '100%', 'a b': '=&', é: '+' };
    const callback = 'https://client.example/?x=1';
    const oauth = signer(properties, { ...params, oauth_callback: callback });
    succeeds(oauth, oauth.SetRsaKey(loadKey(rsa.privateKey)));
    generate(oauth);

    const expected = python(oauthlibHeader, { ...properties, params, callback, key: pemOf(rsa.privateKey) });
    assert.deepEqual(oauth.AuthorizationHeader.split(', ').sort(), expected.replace('OAuth ', '').split(', ').sort());

    if (method.startsWith('RSA')) {
      assert.ok(crypto.verify(method, Buffer.from(oauth.BaseString), rsa.publicKey, Buffer.from(oauth.Signature, 'base64')));
      assert.equal(oauth.HmacKey, '');
    }
  });
}

test('parameters are replaced and removed, and empty fields are left out', () => {
  const oauth = signer({}, { a: '1', b: '2', '': 'nameless' });
  oauth.AddParam('a', 'x y');
  assert.equal(oauth.RemoveParam('b'), true);
  assert.equal(oauth.RemoveParam('b'), false);

  assert.equal(generate(oauth).QueryString, 'a=x%20y&oauth_signature_method=HMAC-SHA1&oauth_version=1.0');
  assert.equal(oauth.HmacKey, '&');
});

test('the realm is signed only with INCLUDE_REALM', () => {
  const oauth = generate(signer({ Realm: 'photos' }, { REALM: 'other' }));
  assert.match(oauth.QueryString, /^oauth_/);
  assert.match(oauth.GeneratedUrl, /REALM=other/);
  assert.doesNotMatch(oauth.AuthorizationHeader, /realm/i);

  oauth.UncommonOptions = 'INCLUDE_REALM';
  assert.match(generate(oauth).QueryString, /^REALM=other&.*&realm=photos$/);
  assert.match(oauth.AuthorizationHeader, /oauth_version="1.0", realm="photos", oauth_signature="[^"]+"$/);
});

test('a method that cannot sign fails, and leaves no earlier signature', () => {
  const ecKey = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey;
  for (const [method, key, reason] of [
    ['RSA-SHA512', rsa.privateKey, 'Unrecognized OAUTH signature method'],
    ['RSA-SHA224', rsa.privateKey, 'Unrecognized OAUTH signature method'],
    ['hmac-sha1', null, 'Unrecognized OAUTH signature method'],
    ['PLAINTEXT', null, 'PLAINTEXT method not yet implemented'],
    ['RSA-SHA256', null, 'No RSA key has been provided'],
    ['RSA-SHA256', ecKey, 'Failed to parse RSA key'],
  ]) {
    const oauth = generate(new OAuth1());
    oauth.SignatureMethod = method;
    if (key) succeeds(oauth, oauth.SetRsaKey(loadKey(key)));

    fails(oauth, oauth.Generate(), reason);
    assert.equal(oauth.Signature + oauth.AuthorizationHeader + oauth.GeneratedUrl, '');
    assert.ok(oauth.BaseString.includes(method));
  }
});

test('an empty key is refused, and takes the old one away', () => {
  const oauth = signer({ SignatureMethod: 'RSA-SHA1' });
  succeeds(oauth, oauth.SetRsaKey(loadKey(rsa.privateKey)));
  fails(oauth, oauth.SetRsaKey(new PrivateKey()));
  fails(oauth, oauth.Generate(), 'No RSA key has been provided');
});

test('nonces and timestamps', () => {
  const oauth = new OAuth1();
  succeeds(oauth, oauth.GenNonce(16));
  const first = oauth.Nonce;
  assert.match(first, /^[0-9A-F]{32}$/);

  fails(oauth, oauth.GenNonce(0));
  assert.equal(oauth.Nonce, first);
  oauth.GenNonce(16);
  assert.notEqual(oauth.Nonce, first);
  oauth.GenNonce(5000);
  assert.equal(oauth.Nonce.length, 4096);

  succeeds(oauth, oauth.GenTimestamp());
  assert.ok(Math.abs(oauth.Timestamp - Date.now() / 1000) < 600);
});

test('a verbose log shows the base string, but no secret and no signature', () => {
  const oauth = generate(signer({ VerboseLogging: true, ConsumerSecret: 'hidden', TokenSecret: 'hidden' }));
  const log = oauth.LastErrorText;
  assert.ok(log.includes(oauth.BaseString));
  assert.ok(!log.includes('hidden') && !log.includes(oauth.Signature));
});

test('the URL is signed as the request sends it: without blanks or a byte-order mark, and none with a line end', () => {
  const properties = {
    ConsumerKey: 'k', ConsumerSecret: 's', Token: 't', TokenSecret: 'u', Nonce: 'n', Timestamp: '1', OauthMethod: 'GET',
  };
  const expected = python(`
import base64, hmac, hashlib
from urllib.parse import quote
enc = lambda s: quote(s, safe='~')
params = '&'.join(f'{k}={enc(v)}' for k, v in sorted({'oauth_consumer_key': 'k', 'oauth_nonce': 'n',
    'oauth_signature_method': 'HMAC-SHA1', 'oauth_timestamp': '1', 'oauth_token': 't', 'oauth_version': '1.0'}.items()))
base = '&'.join(['GET', enc(data), enc(params)])
print(json.dumps([base, base64.b64encode(hmac.new(b's&u', base.encode(), hashlib.sha1).digest()).decode()]))`,
  'http://h.test/p');
  for (const url of ['http://h.test/p', '\ufeffhttp://h.test/p', ' http://h.test/p ', '\t\ufeff http://h.test/p\t']) {
    const oauth = generate(signer({ ...properties, OauthUrl: url }));
    assert.deepEqual([oauth.BaseString, oauth.Signature], expected, JSON.stringify(url));
    assert.match(oauth.GeneratedUrl, /^http:\/\/h\.test\/p\?oauth_consumer_key=k&/, JSON.stringify(url));
  }
  for (const url of ['http://h.test/p\r\nX: y', 'http://h.test/p\n', 'http://h.test/p\u0000x']) {
    const oauth = signer({ ...properties, OauthUrl: url });
    fails(oauth, oauth.Generate(), 'holds CR, LF or NUL');
    assert.deepEqual([oauth.BaseString, oauth.Signature, oauth.GeneratedUrl], ['', '', ''], JSON.stringify(url));
  }
});
