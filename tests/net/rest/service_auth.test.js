'use strict';

// Azure Storage and SAS signatures, and the service tokens of Azure AD and Google, against their peers.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { before, test } = require('node:test');
const { quorvan, fails, generateKeyPair, python, run, succeeds, tempFolder } = require('../../support');
const { startRestEcho, startServiceTokens } = require('./peers');

const folder = tempFolder();
let echo;
before(async () => (echo = await startRestEcho()));

const connectedRest = () => {
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', echo.port, false, false));
  return rest;
};

test('python3-azure-storage agrees with the SharedKey signature of blob requests', () => {
  const key = crypto.randomBytes(64).toString('base64');
  const azure = Object.assign(new quorvan.AuthAzureStorage(), { Account: 'account', AccessKey: key, Scheme: 'SharedKey', Service: 'Blob' });
  const rest = connectedRest();
  succeeds(rest, rest.SetAuthAzureStorage(azure));
  rest.AddHeader('x-ms-blob-type', 'BlockBlob');
  rest.AddHeader('Content-Type', 'text/plain');
  const program = `
from types import SimpleNamespace
from urllib.parse import urlsplit, parse_qsl
from azure.storage.blob._shared.authentication import SharedKeyCredentialPolicy
h = {k: v for k, v in data['headers'].items() if k != 'authorization'}
url = 'http://h' + data['url']
r = SimpleNamespace(http_request=SimpleNamespace(method=data['method'], url=url, headers=h, query=dict(parse_qsl(urlsplit(url).query))), context=SimpleNamespace(transport=None))
SharedKeyCredentialPolicy('account', data['key']).on_request(r)
print(json.dumps(h['Authorization']))`;
  for (const request of [
    JSON.parse(succeeds(rest, rest.FullRequestString('PUT', '/container/blob.txt', 'hello'))),
    JSON.parse(succeeds(rest, rest.FullRequestNoBody('GET', '/container?restype=container&comp=list'))),
  ]) {
    assert.equal(request.headers.authorization, python(program, { ...request, key }), request.url);
    assert.equal(request.headers['x-ms-version'], '2014-02-14');
  }
  assert.equal(rest.Authorization, '');
});

test('a SAS token signs its template, and a request without one is not sent', () => {
  const key = crypto.randomBytes(32);
  const sas = Object.assign(new quorvan.AuthAzureSAS(), { AccessKey: key.toString('base64'), StringToSign: 'signedpermissions,signedstart,signedexpiry,,' });
  sas.SetTokenParam('signedpermissions', 'sp', 'r');
  sas.SetTokenParam('signedexpiry', 'se', '2030-01-01T00:00:00Z');
  const token = new URLSearchParams(succeeds(sas, sas.GenerateToken()));
  assert.deepEqual([...token.keys()], ['sp', 'se', 'sig']);
  const expected = crypto.createHmac('sha256', key).update('r\n\n2030-01-01T00:00:00Z\n\n').digest('base64');
  assert.equal(token.get('sig'), expected);

  const rest = connectedRest();
  succeeds(rest, rest.SetAuthAzureSas(sas));
  const sent = JSON.parse(succeeds(rest, rest.FullRequestNoBody('GET', '/queue')));
  assert.match(sent.headers.authorization, /^SharedAccessSignature sp=r&se=2030-01-01T00%3A00%3A00Z&sig=/);
  sas.AccessKey = '';
  fails(rest, rest.FullRequestNoBody('GET', '/queue'), 'Failed to generate SAS token.');
});

test('Azure AD and Google give tokens that Rest sends, with a JSON key or a P12 store', async () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const tokens = await startServiceTokens(publicKey.export({ type: 'spki', format: 'pem' }));
  const socket = () => {
    const connection = new quorvan.Socket();
    succeeds(connection, connection.Connect('127.0.0.1', tokens.port, false, 10_000));
    return connection;
  };

  const ad = Object.assign(new quorvan.AuthAzureAD(), { TenantId: 'tenant', ClientId: 'id', ClientSecret: 's"ecret', Resource: 'https://r' });
  succeeds(ad, ad.ObtainAccessToken(socket()));
  assert.equal(ad.AccessToken, 'ad-token');
  assert.ok(ad.Valid && ad.NumSecondsRemaining > 3500 && ad.NumSecondsRemaining <= 3599);
  assert.doesNotMatch(ad.LastErrorText, /ecret/);
  ad.ClientSecret = 'wrong';
  fails(ad, ad.ObtainAccessToken(socket()), 'non-success response status code.');
  assert.equal(ad.Valid, false);
  fails(new quorvan.AuthAzureAD(), new quorvan.AuthAzureAD().ObtainAccessToken(socket()));
  // An answer that is not UTF-8 is refused by the JSON parser, which says where.
  const latin1 = Object.assign(new quorvan.AuthAzureAD(), { TenantId: 'latin1', ClientId: 'id', ClientSecret: 's"ecret', Resource: 'https://r' });
  fails(latin1, latin1.ObtainAccessToken(socket()), 'The JSON is not UTF-8 text');
  assert.match(latin1.LastErrorText, /offset: 18/);
  assert.deepEqual([latin1.Valid, latin1.AccessToken], [false, '']);

  const pem = privateKey.export({ type: 'pkcs8', format: 'pem' });
  const google = Object.assign(new quorvan.AuthGoogle(), {
    JsonKey: JSON.stringify({ type: 'service_account', client_email: 'svc"@example.iam', private_key: pem }),
    Scope: 'https://www.googleapis.com/auth/drive',
    SubEmailAddress: 'user@example.com',
    ExpireNumSeconds: 600,
  });
  succeeds(google, google.ObtainAccessToken(socket()));
  assert.equal(google.AccessToken, 'g-token-for-svc"@example.iam-user@example.com');

  folder.write('key.pem', pem);
  run('openssl', ['req', '-x509', '-new', '-key', folder.path('key.pem'), '-subj', '/CN=svc', '-days', '1', '-out', folder.path('cert.pem')]);
  run('openssl', ['pkcs12', '-export', '-inkey', folder.path('key.pem'), '-in', folder.path('cert.pem'), '-passout', 'pass:notasecret', '-out', folder.path('key.p12')]);
  const pfx = new quorvan.Pfx();
  succeeds(pfx, pfx.LoadPfxFile(folder.path('key.p12'), 'notasecret'));
  const fromP12 = Object.assign(new quorvan.AuthGoogle(), { EmailAddress: 'p12@example.iam', Scope: 's', ExpireNumSeconds: 600 });
  succeeds(fromP12, fromP12.SetP12(pfx));
  succeeds(fromP12, fromP12.ObtainAccessToken(socket()));
  assert.equal(fromP12.AccessToken, 'g-token-for-p12@example.iam-');

  // Each reader of a token answer refuses bytes that are not UTF-8, an unescaped control character and a
  // text cut short, with the reason and the offset.
  const googleKey = JSON.stringify({ type: 'service_account', client_email: 'svc@example.iam', private_key: pem });
  const readers = {
    'AuthAzureAD': (hex) => {
      const reader = Object.assign(new quorvan.AuthAzureAD(), { TenantId: `raw-${hex}`, ClientId: 'id', ClientSecret: 's', Resource: 'https://r' });
      return [reader, reader.ObtainAccessToken(socket()), () => reader.AccessToken];
    },
    'AuthGoogle': (hex) => {
      const reader = Object.assign(new quorvan.AuthGoogle(), { JsonKey: googleKey, Scope: 's', SubEmailAddress: `raw-${hex}`, ExpireNumSeconds: 600 });
      return [reader, reader.ObtainAccessToken(socket()), () => reader.AccessToken];
    },
    'Http.G_SvcOauthAccessToken2': (hex) => {
      const http = new quorvan.Http();
      const claims = new quorvan.Hashtable();
      for (const [name, value] of [['iss', 'svc@example.iam'], ['scope', 's'], ['aud', `http://127.0.0.1:${tokens.port}/raw/${hex}`]]) claims.AddStr(name, value);
      const cert = new quorvan.Cert();
      const key = new quorvan.PrivateKey();
      succeeds(cert, cert.LoadFromFile(folder.path('cert.pem')));
      succeeds(key, key.LoadPem(pem));
      succeeds(cert, cert.SetPrivateKey(key));
      const token = http.G_SvcOauthAccessToken2(claims, 600, cert);
      return [http, token !== null, () => token ?? ''];
    },
  };
  const answers = [
    ['an ordinary answer', '{"access_token":"t\\u00e9","expires_in":600}', 'té', null, null],
    ['a raw NUL', '{"access_token":"a\0b"}', '', 18, 'control character'],
    ['a raw TAB', '{"access_token":"a\tb"}', '', 18, 'control character'],
    ['a Latin-1 letter', '{"access_token":"caf\xe9"}', '', 20, 'not UTF-8'],
    ['cut inside a character', '{"access_token":"a\xe6\x97', '', 18, 'not UTF-8'],
    ['a raw 01 after CR LF and blanks', '\r\n  {"access_token":"a\x01b"}', '', 22, 'control character'],
  ];
  const seen = [];
  const expected = [];
  for (const [reader, make] of Object.entries(readers)) {
    for (const [what, text, token, offset, reason] of answers) {
      const [object, ok, tokenOf] = make(Buffer.from(text, 'latin1').toString('hex'));
      const told = offset === null || (object.LastErrorText.includes(reason) && object.LastErrorText.includes(`offset: ${offset}`));
      seen.push([reader, what, ok, tokenOf(), told]);
      expected.push([reader, what, offset === null, token, true]);
    }
  }
  assert.deepEqual(seen, expected);

  const rest = connectedRest();
  succeeds(rest, rest.SetAuthGoogle(google));
  assert.equal(JSON.parse(succeeds(rest, rest.FullRequestNoBody('GET', '/'))).headers.authorization, `Bearer ${google.AccessToken}`);
  rest.ClearAuth();
  succeeds(rest, rest.SetAuthAzureAD(new quorvan.AuthAzureAD()));
  fails(rest, rest.FullRequestNoBody('GET', '/'), 'No Azure AD access token.');
  await tokens.stop();
});

test('the Walmart signature verifies with the public key', () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const util = new quorvan.AuthUtil();
  const url = 'https://marketplace.walmartapis.com/v3/items';
  const answer = JSON.parse(succeeds(util, util.WalmartSignature(url, ' consumer ', privateKey.export({ type: 'pkcs8', format: 'pem' }), 'GET')));
  assert.match(answer.timestamp, /^\d+000$/);
  assert.match(answer.correlation_id, /^[0-9A-F]{16}$/);
  const signed = `consumer\n${url}\nGET\n${answer.timestamp}\n`;
  assert.ok(crypto.verify('sha256', Buffer.from(signed), publicKey, Buffer.from(answer.signature, 'base64')));
  fails(util, util.WalmartSignature(url, 'c', 'not a key', 'GET'), 'Invalid private key.');
});

test('Http signs in to a SharePoint stand-in and keeps the site cookie', async () => {
  const { makeSelfSigned } = require('../../support/certificates');
  const { startSharePoint } = require('./peers');
  const peer = await startSharePoint(makeSelfSigned('/CN=contoso.sharepoint.com'));
  const login = (user, password, site = 'https://contoso.sharepoint.com/sites/a') => {
    const http = Object.assign(new quorvan.Http(), { ProxyDomain: '127.0.0.1', ProxyPort: peer.port, RequireSslCertVerify: false });
    const secret = new quorvan.SecureString();
    secret.Append(password);
    return [http, http.SharePointOnlineAuth(site, user, secret, new quorvan.JsonObject())];
  };

  const [http, signedIn] = login('ann@contoso.com', 'p<&ss');
  assert.ok(signedIn, http.LastErrorText);
  assert.doesNotMatch(http.LastErrorText, /p<&ss|p&lt;|t=tok/);
  const page = JSON.parse(succeeds(http, http.QuickGetStr('https://contoso.sharepoint.com/sites/a/page')));
  assert.equal(page.headers.cookie, 'SPOIDCRL=cookie-value');
  assert.equal(page.headers.authorization, undefined);

  fails(...login('ann@contoso.com', 'wrong'), 'gave no security token');
  fails(...login('bob@federated.example', 'x'), 'federated realm is not supported');
  fails(...login('ann@contoso.com', 'p<&ss', 'http://contoso.sharepoint.com/sites/a'), 'must be reached over https');
  await peer.stop();
});
