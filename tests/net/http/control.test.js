'use strict';

// What shapes a call besides its request: limits, throttles, the session log, the service clock, and uploads on
// a thread of their own.
const assert = require('node:assert/strict');
const { before, test } = require('node:test');
const { quorvan, fails, patternBytes, python, startNodePeer, succeeds, tempFolder, until } = require('../../support');
const { makeRoot } = require('../../support/certificates');
const { newHttp, startEcho, startNginx } = require('./peers');

const folder = tempFolder();
const urlOf = ({ port }) => `http://127.0.0.1:${port}`;
let echo, nginx, secure;
before(async () => ([echo, nginx, secure] = await Promise.all([startEcho(), startNginx(), startNginx({ tls: true })])));

test('nginx asks for a client certificate, and sees the one that is set', async () => {
  const authority = makeRoot('/CN=Clients');
  const server = await startNginx({ tls: true, clientCa: authority });
  const url = `${server.url}/client`;
  const ann = authority.issue('/CN=Ann', { key: 'rsa' });
  // The TLS engine signs a CertificateVerify with RSA keys only.
  const bob = authority.issue('/CN=Bob', { key: 'rsa' });
  const stranger = makeRoot('/CN=Stranger').issue('/CN=Eve', { key: 'rsa' });
  try {
    const http = newHttp();
    fails(http, http.QuickGetStr(url), 'statusCode: 400');
    for (const [set, name] of [
      [(client) => client.SetSslClientCertPfx(ann.pfxPath('pw'), 'pw'), 'CN=Ann'],
      [(client) => client.SetSslClientCertPem(bob.keyPem + bob.pem, ''), 'CN=Bob'],
      [(client) => client.SetSslClientCert(ann.cert({ withKey: true })), 'CN=Ann'],
      [(client) => client.SetSslClientCertPem(stranger.keyPem + stranger.pem, ''), null],
    ]) {
      const client = newHttp();
      succeeds(client, set(client));
      if (name) assert.equal(succeeds(client, client.QuickGetStr(url)), name);
      else fails(client, client.QuickGetStr(url), 'statusCode: 400');
    }

    // Each member, after a certificate that nginx sees, failed on its own or refused before it starts (a NUL, an
    // object of another class), leaves no client certificate to send, nor a kept connection made with the old
    // one.
    const failures = {
      SetSslClientCert: [() => [new quorvan.Cert()], () => [new quorvan.StringArray()], () => [null]],
      SetSslClientCertPem: [() => ['not a pem', ''], () => [`${bob.keyPem}${bob.pem}\0`, ''], () => [bob.keyPem + bob.pem, 'pw\0']],
      SetSslClientCertPfx: [() => [ann.pfxPath('pw'), 'wrong'], () => [`${ann.pfxPath('pw')}\0`, 'pw'], () => [ann.pfxPath('pw'), 'pw\0']],
    };
    const sent = [];
    for (const [member, rows] of Object.entries(failures)) {
      for (const [index, argumentsOf] of rows.entries()) {
        const client = newHttp();
        succeeds(client, client.SetSslClientCertPem(bob.keyPem + bob.pem, ''));
        assert.equal(succeeds(client, client.QuickGetStr(url)), 'CN=Bob');
        let result;
        try {
          result = client[member](...argumentsOf());
        } catch (error) {
          assert.equal(error.name, 'TypeError', `${member} ${index}`);
        }
        assert.ok(!result && client.LastMethodSuccess === false, `${member} ${index}`);
        const answer = client.QuickGetStr(url);
        if (answer !== null) sent.push(`${member} ${index}: ${answer}`);
      }
    }
    assert.deepEqual(sent, []);
    // Every class that connects declares these members alike.
    const declared = quorvan[Symbol.for('quorvan.declarations')].flatMap((c) => c.methods
      .filter((m) => /^SetSslClientCert(Pem|Pfx)?$/.test(m.name)).map((m) => [`${c.name}.${m.name}`, m.failureReleases]));
    assert.deepEqual([...new Set(declared.map(([label]) => label.split('.')[0]))], ['Ftp2', 'Http', 'Imap', 'MailMan', 'Socket']);
    assert.deepEqual(declared.filter(([, releases]) => !releases), []);
  } finally {
    await server.stop();
  }
});

test('a call that never settles ends after twenty exchanges', async () => {
  const server = await startNodePeer(() => {
    let count = 0;
    return require('http').createServer((request, response) => {
      if (request.url === '/count') return response.end(String(count));
      count++;
      if (!request.headers.authorization) {
        return response.writeHead(401, { 'WWW-Authenticate': 'Digest realm="r", nonce="n"' }).end();
      }
      response.writeHead(302, { Location: `/${count}` }).end();
    });
  });
  const http = newHttp({ Login: 'me', Password: 'pw' });
  fails(http, http.QuickGetStr(`${urlOf(server)}/`), 'Too many requests');
  assert.equal(http.QuickGetStr(`${urlOf(server)}/count`), '20');
});

test('S3 learns the clock of the service from a skewed answer', async () => {
  const server = await startNodePeer(() => {
    const lags = [3600, 60];
    const basic = (ms) => new Date(ms).toISOString().replace(/[-:]|\.\d+/g, '');
    return require('http').createServer(({ headers }, response) => {
      const stamp = headers['x-amz-date'];
      const lag = lags.shift();
      if (lag === undefined) return response.end(JSON.stringify([headers.date, stamp]));

      const sent = Date.parse(stamp.replace(/(....)(..)(..)T(..)(..)(..)Z/, '$1-$2-$3T$4:$5:$6Z'));
      const extended = new Date(sent - lag * 1000).toISOString().replace(/\.\d+/, '');
      const times = `<RequestTime>${basic(sent)}</RequestTime><ServerTime>${extended}</ServerTime>`;
      response.writeHead(403).end(`<Error><Code>RequestTimeTooSkewed</Code>${times}</Error>`);
    });
  });
  const http = newHttp({ AwsAccessKey: 'key', AwsSecretKey: 'secret', S3Ssl: false });
  Object.assign(http, { ProxyDomain: '127.0.0.1', ProxyPort: server.port });
  for (let attempt = 0; attempt < 2; attempt++) fails(http, http.S3_ListBucketObjects('bucket'), 'amzClockSkew');

  const [date, stamp] = JSON.parse(succeeds(http, http.S3_ListBucketObjects('bucket')));
  const asDate = (text) => Date.parse(text.replace(/(....)(..)(..)T(..)(..)(..)Z/, '$1-$2-$3T$4:$5:$6Z'));
  const lag = (Date.parse(date) - asDate(stamp)) / 1000;
  assert.ok(lag >= 3659 && lag <= 3661, String(lag));
});

test('the session log holds what went each way, also inside TLS', () => {
  for (const server of [nginx, secure]) {
    const path = folder.path(`session-${server.port}`);
    const http = newHttp({ SessionLogFilename: path });
    assert.equal(succeeds(http, http.QuickGetStr(`${server.url}/index.txt`)), 'hello');
    const log = require('node:fs').readFileSync(path, 'latin1');
    assert.match(log, /^\r\n---- Sending ----\r\nGET \/index.txt HTTP\/1.1\r\n[^]*\r\n---- Received ----\r\nHTTP\/1.1 200 OK\r\n[^]*\r\n\r\nhello$/);
  }
});

test('the throttles hold a transfer to their rate', () => {
  const size = 300_000;
  nginx.folder.write('www/slow.bin', patternBytes(size));
  const elapsed = (http, transfer) => {
    const started = Date.now();
    transfer(http);
    return Date.now() - started;
  };
  // The first tenth of a second goes unthrottled, so the least time is a little under three seconds.
  const down = elapsed(newHttp({ BandwidthThrottleDown: 100_000 }), (http) => {
    assert.equal(succeeds(http, http.QuickGet(`${nginx.url}/slow.bin`)).length, size);
  });
  const up = elapsed(newHttp({ BandwidthThrottleUp: 100_000 }), (http) => {
    assert.equal(succeeds(http, http.PBinary('PUT', `${nginx.url}/up.bin`, patternBytes(size), 'a/b', false, false)).StatusCode, 201);
  });
  assert.ok(down > 2500 && up > 2500, `${down} and ${up} ms`);
});

test('an upload on its own thread can be aborted while it sends and while it waits', async () => {
  const server = await startNodePeer(() =>
    require('http').createServer((request) => (request.url === '/read' ? request.resume() : request.pause())),
  );
  const path = folder.write('large.bin', patternBytes(32 << 20));
  for (const where of ['/', '/read']) {
    const upload = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: server.port, Path: where });
    upload.IdleTimeoutMs = 600_000;
    upload.AddFileReference('file', path);
    succeeds(upload, upload.BeginUpload());
    if (where === '/read') await until(() => upload.NumBytesSent === upload.TotalUploadSize);
    assert.ok(upload.UploadInProgress);
    upload.AbortUpload();
    await until(() => !upload.UploadInProgress);
    assert.deepEqual([upload.UploadSuccess, upload.ResponseStatus], [false, 0]);
  }
});

test('botocore agrees with an MWS signature, which replaces the earlier one', () => {
  const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/Orders/2013-09-01' });
  const params = { AWSAccessKeyId: 'key', Action: 'ListOrders', SignatureMethod: 'HmacSHA256', SignatureVersion: '2' };
  for (const pair of Object.entries({ ...params, Note: 'a b~*/', Empty: '' })) request.AddParam(...pair);
  for (let count = 0; count < 2; count++) succeeds(request, request.AddMwsSignature('mws.amazonservices.com', 'secret'));

  const http = newHttp();
  const { body } = JSON.parse(succeeds(http, http.PostUrlEncoded(`${echo.url}/Orders/2013-09-01`, request)).BodyStr);
  const program = `
from urllib.parse import parse_qsl
from botocore import auth, awsrequest, credentials
pairs = parse_qsl(data, keep_blank_values=True)
params = dict(pairs)
s = auth.SigV2Auth(credentials.Credentials('key', 'secret'))
r = awsrequest.AWSRequest('POST', 'https://mws.amazonservices.com/Orders/2013-09-01')
print(json.dumps([len(pairs), params['Signature'], s.calc_signature(r, params)[1]]))`;
  const [count, signature, expected] = python(program, body);
  assert.deepEqual([count, signature], [8, expected]);
});
