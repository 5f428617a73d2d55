'use strict';

// Calls that take more than one plain exchange.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');
const { quorvan, fails, patternBytes, run, startNodePeer, startPeer, succeeds, tempFolder } = require('../../support');
const { makeSelfSigned } = require('../../support/certificates');
const { makeAuthority, signerWith } = require('../../pki/cms/support');
const { newHttp, startEcho } = require('./peers');

const folder = tempFolder();
const urlOf = ({ port }) => `http://127.0.0.1:${port}`;

test('the legs of NTLM share a connection, and only the last has the body', async () => {
  const server = await startNodePeer((_, { Ntlm }) =>
    require('http').createServer(async (request, response) => {
      const legs = (request.socket.legs ??= []);
      legs.push(Buffer.concat(await request.toArray()).toString());
      const token = request.headers.authorization?.slice('NTLM '.length);
      const ntlm = Object.assign(new Ntlm(), { TargetName: 'SERVER' });
      if (legs.length === 3) return response.end(JSON.stringify([legs, ntlm.LoadType3(token) && ntlm.UserName]));
      response.writeHead(401, { 'WWW-Authenticate': ['Negotiate', token ? `NTLM ${ntlm.GenType2(token)}` : 'NTLM'] }).end();
    }),
  );
  const http = newHttp({ Login: 'me', Password: 'pw' });
  assert.deepEqual(JSON.parse(succeeds(http, http.XmlRpc(urlOf(server), '<a/>'))), [['<a/>', '', '<a/>'], 'me']);
});

test('a dead connection is retried, a silent one is not, and an early refusal is heard', async () => {
  const server = await startNodePeer(() => {
    let count = 0;
    return require('http').createServer(({ url, socket }, response) => {
      count++;
      if (url === '/refuse') return response.writeHead(413, { Connection: 'close' }).end();
      if (url === '/loop') return response.writeHead(302, { Location: '/loop' }).end();
      if (url === '/drop' && socket.isUsed) return socket.destroy();
      socket.isUsed = true;
      if (url !== '/silent') response.end(String(count));
    });
  });
  const http = newHttp();
  const post = (path, body = Buffer.from('a')) => http.PostBinary(urlOf(server) + path, body, 'a/b', false, false);
  assert.deepEqual([post('/'), post('/drop')], ['1', '3']);
  http.ReadTimeout = 1;
  fails(http, post('/silent'));
  http.ReadTimeout = 60;
  assert.equal(post('/'), '5');
  fails(http, post('/refuse', Buffer.alloc(32 << 20)), 'responseStatus: 413');
  fails(http, post('/loop'), 'Too many redirects');
});

test('progress rises to the end, through SOCKS too, and can abort', async () => {
  const echo = await startEcho();
  const socks = await startPeer('microsocks', (port) => ['-i', '127.0.0.1', '-p', port]);
  const http = newHttp({ SocksVersion: 5, SocksHostname: '127.0.0.1', SocksPort: socks.port });
  const put = () => http.PBinary('PUT', echo.url, patternBytes(1 << 20), 'a/b', true, true);
  const percents = [];
  http.PercentDone = (percent) => void percents.push(percent);
  assert.equal(JSON.parse(succeeds(http, put()).BodyStr).headers['content-encoding'], 'gzip');
  assert.ok(percents.length > 2 && percents.at(-1) === 100, String(percents));
  http.PercentDone = () => true;
  fails(http, put());
});

test('a time stamp from openssl verifies only under its authority', () => {
  const { identity, configPath } = makeAuthority();
  const http = newHttp();
  const [request, reply] = [new quorvan.BinData(), new quorvan.BinData()];
  fails(http, http.CreateTimestampRequest('sha-265', patternBytes(32).toString('base64'), '', true, true, request), 'Unsupported hash algorithm.');
  succeeds(http, http.CreateTimestampRequest('sha256', patternBytes(32).toString('base64'), '', true, true, request));
  const query = folder.write('query', request.GetBinary());
  reply.AppendBinary(run('openssl', ['ts', '-reply', '-config', configPath, '-queryfile', query]));
  // A token that was checked and does not verify gives a negative count, which fails the call.
  assert.deepEqual([http.VerifyTimestampReply(reply, identity.cert()), http.LastMethodSuccess], [0, true]);
  assert.deepEqual([http.VerifyTimestampReply(reply, makeSelfSigned('/CN=Other').cert()), http.LastMethodSuccess], [-2, false]);
  assert.match(http.LastErrorText, /The answer is no\.\r\n +Failed\.\r\n +--VerifyTimestampReply/);
});

test('a service account signs its escaped claims', async () => {
  const server = await startNodePeer(() =>
    require('http').createServer(async (request, response) => {
      const form = new URLSearchParams(Buffer.concat(await request.toArray()).toString());
      response.end(JSON.stringify({ access_token: form.get('assertion') }));
    }),
  );
  const account = makeSelfSigned('/CN=Account', { key: 'rsa' });
  const claims = new quorvan.Hashtable();
  for (const pair of Object.entries({ iss: 'a"b', scope: 's', aud: urlOf(server) })) claims.AddStr(...pair);
  const http = newHttp();
  const [header, body, signature] = succeeds(http, http.G_SvcOauthAccessToken2(claims, 60, account.cert({ withKey: true }))).split('.');
  assert.equal(JSON.parse(Buffer.from(body, 'base64url')).iss, 'a"b');
  assert.ok(crypto.verify('sha256', Buffer.from(`${header}.${body}`), account.pem, Buffer.from(signature, 'base64url')));
});

test('a signer fetches its time stamp with a login that does not stay on the client', async () => {
  const authority = await startNodePeer(
    ([config, query]) =>
      require('http').createServer(async (request, response) => {
        require('fs').writeFileSync(query, Buffer.concat(await request.toArray()));
        if (request.headers.authorization !== `Basic ${btoa('me:pw')}`) return response.writeHead(403).end();
        const args = ['ts', '-reply', '-config', config, '-queryfile', query];
        response.end(require('child_process').execFileSync('openssl', args));
      }),
    [makeAuthority().configPath, folder.path('received')],
  );
  const timestampToken = { enabled: true, tsaUrl: urlOf(authority), tsaUsername: 'me', tsaPassword: 'pw', requestTsaCert: true };
  const crypt = signerWith(makeSelfSigned('/CN=Signer'), { SigningAttributes: JSON.stringify({ timestampToken }) });
  assert.ok(succeeds(crypt, crypt.SignBytes(Buffer.from('a'))).includes('Test TSA'));

  const http = newHttp({ Login: 'own' });
  crypt.SetTsaHttpObj(http);
  succeeds(crypt, crypt.SignBytes(Buffer.from('a')));
  assert.deepEqual([http.LastStatus, http.Login, http.BasicAuth], [200, 'own', false]);
});

// The length of a body from a file is given before the body: a file that grows while it is sent fails the
// call, where the server would be given fewer bytes than the file holds with success.
test('a body from a file that grows while it is sent fails, as the file changed its size', async () => {
  const echo = await startEcho();
  const sends = {
    'Http.PFile': (http, at) => http.PFile('PUT', echo.url, at, 'a/b', false, false),
    'HttpRequest.StreamBodyFromFile': (http, at) => {
      const request = new quorvan.HttpRequest();
      request.HttpVerb = 'PUT';
      request.Path = '/';
      assert.ok(request.StreamBodyFromFile(at), request.LastErrorText);
      return http.SynchronousRequest('127.0.0.1', echo.port, false, request);
    },
  };
  for (const [member, send] of Object.entries(sends)) {
    const at = folder.write(`growing-${member}.bin`, patternBytes(1 << 20));
    const http = newHttp();
    let grown = false;
    http.PercentDone = () => {
      if (!grown) require('node:fs').appendFileSync(at, 'more');
      grown = true;
    };
    fails(http, send(http, at), 'The file changed its size');
    assert.ok(grown, member);
    http.PercentDone = null;
    const whole = folder.write(`whole-${member}.bin`, patternBytes(1 << 20));
    succeeds(http, send(http, whole));
  }
});
