'use strict';

// The ways in which the client proves who it is, each judged by an independent verifier.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { join } = require('node:path');
const { before, test } = require('node:test');
const { quorvan, fails, python, root, run, startNodePeer, succeeds, tempFolder } = require('../../support');
const { makeRoot, trustRoots } = require('../../support/certificates');
const { newHttp, startEcho } = require('./peers');

let echo;
before(async () => (echo = await startEcho()));

const get = (http, url) => JSON.parse(succeeds(http, http.QuickGetStr(url)));
const throughEcho = (properties) => newHttp({ ProxyDomain: '127.0.0.1', ProxyPort: echo.port, ...properties });

test('a client certificate is shown to a verified server, and the session is resumed', async () => {
  const authority = makeRoot('/CN=Authority');
  const server = authority.issue('/CN=localhost', { san: 'DNS:localhost' });
  const { port } = await startNodePeer(
    (options) => {
      const sessions = new Map();
      return require('https')
        .createServer({ ...options, requestCert: true, maxVersion: 'TLSv1.2' }, ({ socket }, response) =>
          response.end(JSON.stringify([socket.getPeerCertificate().subject.CN, socket.isSessionReused()])),
        )
        .on('newSession', (id, session, done) => done(void sessions.set(id.toString('hex'), session)))
        .on('resumeSession', (id, done) => done(null, sessions.get(id.toString('hex'))));
    },
    { key: server.keyPem, cert: server.pem, ca: authority.pem },
  );
  const url = `https://localhost:${port}/`;
  const http = newHttp({ RequireSslCertVerify: true });
  succeeds(http, http.SetSslClientCertPfx(authority.issue('/CN=Ann', { key: 'rsa' }).pfxPath('pw'), 'pw'));
  fails(http, http.QuickGetStr(url), /certificate/i);

  trustRoots(authority);
  http.SetRequestHeader('Connection', 'close');
  assert.deepEqual(get(http, url), ['Ann', false]);
  assert.deepEqual(get(http, url), ['Ann', true]);
});

test('Negotiate logs in with a ticket from a KDC', (context) => {
  const folder = tempFolder();
  process.env.KRB5_CONFIG = process.env.KRB5_KDC_PROFILE = folder.path('krb5.conf');
  process.env.KRB5RCACHEDIR = folder.path();
  const kerberos = (...args) => run('/usr/bin/python3', [join(root, 'tests/auth/kerberos_peer.py'), ...args]).toString();
  kerberos('start', folder.path());
  context.after(() => kerberos('stop', folder.path()));

  const http = throughEcho({ NegotiateAuth: true, Login: 'ann', Password: 'secret', LoginDomain: 'example.test' });
  const url = echo.reply(401, { 'WWW-Authenticate': 'Negotiate' }).replace(echo.url, 'http://www.example.test');
  const [scheme, token] = get(http, url).headers.authorization.split(' ');
  assert.equal(scheme, 'Negotiate');
  assert.match(kerberos('accept', Buffer.from(token, 'base64').toString('hex')), /^ann@EXAMPLE.TEST /);
});

test('oauthlib verifies an RSA signature', () => {
  const pair = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(pair.privateKey.export({ type: 'pkcs8', format: 'pem' })));
  const http = newHttp({ OAuth1: true, OAuthConsumerKey: 'k', OAuthSigMethod: 'RSA-SHA256' });
  succeeds(http, http.SetOAuthRsaKey(key));

  const program = `
from oauthlib.common import Request
from oauthlib.oauth1.rfc5849 import signature as s
r = Request('http://' + data['headers']['host'] + data['url'])
found = dict(s.collect_parameters(r.uri_query, headers=data['headers'], exclude_oauth_signature=False))
r.signature = found.pop('oauth_signature')
r.params = list(found.items())
print(json.dumps(s.verify_rsa_sha256(r, data['key'])))`;
  const request = get(http, `${echo.url}/p?b=1%202`);
  assert.ok(python(program, { ...request, key: pair.publicKey.export({ type: 'spki', format: 'pem' }) }));
});

test('botocore agrees with S3 signatures of version 2 and with presigned URLs', () => {
  const http = throughEcho({ AwsAccessKey: 'key', AwsSecretKey: 'secret', S3Ssl: false, AwsSignatureVersion: 2 });
  succeeds(http, http.S3_UploadString('text', 'utf-8', 'text/plain', 'bucket', 'a b'));
  const request = JSON.parse(http.LastResponseBody);
  const version2 = `
from urllib.parse import urlsplit
from botocore import auth, awsrequest, credentials
s = auth.HmacV1Auth(credentials.Credentials('key', 'secret'))
s._get_date = lambda: data['headers']['date']
r = awsrequest.AWSRequest(data['method'], data['url'], data['headers'])
print(json.dumps(s.get_signature(r.method, urlsplit(r.url), r.headers, auth_path='/bucket/a%20b')))`;
  assert.equal(request.headers.authorization, `AWS key:${python(version2, request)}`);

  const url = new URL(succeeds(http, http.S3_GenPresignedUrl('PUT', true, 'bucket', 'a b', 60, 's3')));
  const presigned = `
from botocore import auth, awsrequest, credentials
r = awsrequest.AWSRequest('PUT', data['url'])
r.context['timestamp'] = data['date']
s = auth.S3SigV4QueryAuth(credentials.Credentials('key', 'secret'), 's3', 'us-east-1', 60)
s._modify_request_before_signing(r)
print(json.dumps(s.signature(s.string_to_sign(r, s.canonical_request(r)), r)))`;
  const expected = python(presigned, { url: url.origin + url.pathname, date: url.searchParams.get('X-Amz-Date') });
  assert.equal(url.searchParams.get('X-Amz-Signature'), expected);
});
