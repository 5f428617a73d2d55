'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { before, test } = require('node:test');
const zlib = require('node:zlib');
const { quorvan, fails, patternBytes, python, run, runTask, startPeer, succeeds, tempFolder, until } = require('../../support');
const { newHttp, startEcho, startNginx } = require('./peers');

const folder = tempFolder();
const data = patternBytes(700_000);
let echo, nginx, secure;
before(async () => ([echo, nginx, secure] = await Promise.all([startEcho(), startNginx(), startNginx({ tls: true })])));

const get = (http, url) => JSON.parse(succeeds(http, http.QuickGetStr(url)));
const seen = (http, response) => JSON.parse(succeeds(http, response).BodyStr);
const formOf = ({ body, headers }) => new Response(Buffer.from(body, 'latin1'), { headers }).formData();

test('files go to nginx and come back, plain and over TLS', async () => {
  for (const server of [nginx, secure]) {
    const http = newHttp();
    server.folder.write('www/gzip/a.txt', 'text '.repeat(50_000));
    assert.equal(http.PFile('PUT', `${server.url}/a.bin`, folder.write('a.bin', data), '', false, false).StatusCode, 201);
    assert.deepEqual(http.QuickGet(`${server.url}/a.bin`), data);
    assert.equal(http.QuickGetStr(`${server.url}/gzip/a.txt`).length, 250_000);
    succeeds(http, http.Download(`${server.url}/gzip/a.txt`, folder.path('a.txt')));
    assert.equal(folder.read('a.txt').length, 250_000);
    assert.equal((await runTask(http.QuickGetStrAsync(`${server.url}/index.txt`))).GetResultString(), 'hello');
    fails(http, http.QuickGetStr(`${server.url}/none`), 'because of HTTP response code');
  }
  const strict = newHttp({ RequireSslCertVerify: true });
  fails(strict, strict.QuickGetStr(`${secure.url}/index.txt`));
});

test('an upload over TLS checks the certificate unless told not to', () => {
  const upload = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: secure.port, Ssl: true, Path: '/' });
  upload.AddParam('a', '1');
  fails(upload, upload.BlockingUpload(), 'Server certificate verification failed.');

  upload.RequireSslCertVerify = false;
  upload.BlockingUpload();
  assert.notEqual(upload.ResponseStatus, 0, upload.LastErrorText);
});

test('downloads resume, and a failure leaves the file as it was', () => {
  const http = newHttp();
  nginx.folder.write('www/b.bin', data);
  const path = folder.write('b.bin', data.subarray(0, 1000));
  succeeds(http, http.ResumeDownload(`${nginx.url}/b.bin`, path));
  for (const url of [`${nginx.url}/none`, echo.raw('HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\ncut')]) {
    fails(http, http.Download(url, path));
    fails(http, http.DownloadAppend(url, path));
  }
  fails(http, http.ResumeDownload(echo.raw('HTTP/1.1 206 OK\r\nContent-Range: bytes 0-0/9\r\n\r\nx'), path));
  assert.deepEqual(folder.read('b.bin'), data);
  succeeds(http, http.ResumeDownload(`${echo.raw('HTTP/1.1 200 OK\r\n\r\nwhole')}`, path));
  assert.equal(folder.read('b.bin', 'utf8'), 'whole');
});

test('responses are framed strictly', () => {
  const chunked = 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n';
  const gzip = (text) => `HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n${zlib.gzipSync(text).toString('latin1')}`;
  for (const [answer, expected] of [
    [`${chunked}2;x=1\r\nab\r\n0\r\nTrailer: 1\r\n\r\n`, 'ab'],
    ['HTTP/1.1 103 Hints\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200\n\nab', 'ab'],
    ['HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n\xe9', 'é'],
    [gzip('inflated'), 'inflated'],
    [gzip('a'.repeat(101)), null],
    [`HTTP/1.1 200 OK\r\n\r\n${'a'.repeat(101)}`, null],
    [`${chunked}zz\r\n`, null],
    [`${chunked}100000000\r\n\r\n`, null],
    [`${chunked}2\r\nab\r\n`, null],
    ['HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n', null],
    ['SSH-2.0\r\n\r\n', null],
  ]) {
    assert.equal(newHttp({ MaxResponseSize: 100 }).QuickGetStr(echo.raw(answer)), expected, answer);
  }
});

test('one connection serves many requests, and nothing can add a line to them', () => {
  const http = newHttp({ AuthToken: 'secret\r\nX-Evil: 1', VerboseLogging: true });
  fails(http, http.QuickGetStr(echo.url), 'holds CR, LF or NUL; nothing was sent');
  assert.doesNotMatch(http.LastErrorText, /secret/);
  http.AuthToken = 'secret';
  http.SetUrlVar('name', 'a b');
  fails(http, http.QuickGetStr(`${echo.url}/{$name}?q=\r\n1`), 'holds CR, LF or NUL');
  const first = get(http, `${echo.url}/{$name}?q=1`);
  assert.deepEqual([first.url, first.headers['x-evil']], ['/a%20b?q=1', undefined]);
  assert.doesNotMatch(http.LastErrorText, /secret/);
  assert.equal(seen(http, http.PostJson(echo.url, '{}')).port, first.port);
});

test('MimicIE and MimicFireFox send the browser User-Agent, each turning the other off', () => {
  const http = newHttp();
  const agents = [];
  for (const [name, on] of [['MimicIE', true], ['MimicFireFox', true], ['MimicFireFox', false]]) {
    http[name] = on;
    agents.push([http.MimicIE, http.MimicFireFox, get(http, echo.url).headers['user-agent'].match(/Edge|Firefox/)?.[0]]);
  }
  assert.deepEqual(agents, [[true, false, 'Edge'], [false, true, 'Firefox'], [false, false, 'Firefox']]);
});

test('redirects keep or drop the body, and take no credentials to another host', () => {
  for (const [status, method, body] of [[301, 'POST', '{}'], [302, 'GET', ''], [303, 'GET', ''], [307, 'POST', '{}']]) {
    const http = newHttp({ Login: 'me', Password: 'pw', BasicAuth: true });
    http.SetRequestHeader('Cookie', 'a=1');
    const { headers, ...rest } = seen(http, http.PostJson(echo.reply(status, { Location: `//localhost:${echo.port}/` }), '{}'));
    assert.deepEqual([rest.method, rest.body, headers.authorization, headers.cookie], [method, body, undefined, undefined]);
    assert.equal(headers.host, `localhost:${echo.port}`);
  }
  const http = newHttp();
  assert.equal(get(http, echo.reply(302, { Location: 'a/../b?c=/../d' })).url, '/b?c=/../d');
});

test('Digest and OAuth 1.0a sign the target that is sent', () => {
  const md5 = (...parts) => crypto.createHash('md5').update(parts.join(':')).digest('hex');
  const http = newHttp({ Login: 'me', Password: 'pw' });
  const { url, headers } = get(http, echo.reply(401, { 'WWW-Authenticate': ['Basic', 'Digest realm="r", nonce="n"'] }));
  assert.ok(headers.authorization.includes(md5(md5('me:r:pw'), 'n', md5('GET', url))));
  fails(http, http.QuickGetStr(echo.reply(401, { 'WWW-Authenticate': 'Basic' })), 'non-secure Basic');

  const oauth = newHttp({ OAuth1: true, OAuthConsumerKey: 'k', OAuthConsumerSecret: 'a,b' });
  const form = new quorvan.HttpRequest();
  form.AddParam('a', 'x y');
  const program = `
from oauthlib.common import Request
from oauthlib.oauth1.rfc5849 import signature as s
r = Request('http://' + data['headers']['host'] + data['url'], 'POST')
found = dict(s.collect_parameters(body=data['body'], headers=data['headers'], exclude_oauth_signature=False))
r.signature = found.pop('oauth_signature')
r.params = list(found.items())
print(json.dumps(s.verify_hmac_sha1(r, 'a,b')))`;
  assert.ok(python(program, seen(oauth, oauth.PostUrlEncoded(`${echo.url}/p?b=1`, form))));
});

test('cookies are kept by their rules, in memory and in files', () => {
  for (const CookieDir of ['memory', folder.path('cookies')]) {
    const http = newHttp({ CookieDir });
    const cookies = ['a=1; Partitioned', 'b[]=2', 'c=3; Secure', 'd=4; Domain=other.test', 'e=5; Path=/e', 'f=6'];
    get(http, echo.reply(200, { 'Set-Cookie': cookies }));
    get(http, echo.reply(200, { 'Set-Cookie': 'f=6; Max-Age=0; Expires=Fri, 01 Jan 2100 00:00:00 GMT' }));
    assert.equal(get(http, echo.url).headers.cookie, 'a=1; b[]=2');
  }

  // Max-Age wins over Expires, and is kept as the time of expiry, in a file that only its owner reads.
  const CookieDir = folder.path('aged');
  get(newHttp({ CookieDir }), echo.reply(200, { 'Set-Cookie': 'g=7; Max-Age=3600; Expires=Fri, 01 Jan 2100 00:00:00 GMT' }));
  const [file] = require('node:fs').readdirSync(CookieDir).map((name) => `${CookieDir}/${name}`);
  const expiry = Date.parse(/expire="([^"]+)"/.exec(require('node:fs').readFileSync(file, 'utf8'))[1]);
  assert.ok(Math.abs(expiry - Date.now() - 3600_000) < 600_000, String(new Date(expiry)));
  assert.equal(require('node:fs').statSync(file).mode & 0o777, 0o600);

  // The file is XML that xmllint reads, and one in the bare form of earlier versions still works.
  const xpath = (expression) => run('xmllint', ['--xpath', expression, file]).toString().trim();
  assert.equal(xpath('string(/cookies/cookie/g)'), '7');
  const fs = require('node:fs');
  fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace(/^<\?xml[^>]*\?>/, '<?xml?>'));
  assert.throws(() => xpath('/'));
  const http = newHttp({ CookieDir });
  assert.equal(get(http, echo.url).headers.cookie, 'g=7');
  get(http, echo.reply(200, { 'Set-Cookie': 'h=8' }));
  assert.ok(fs.readFileSync(file, 'utf8').startsWith('<?xml version="1.0" encoding="utf-8"?>'));
  assert.equal(xpath('concat(/cookies/cookie/g, /cookies/cookie/h)'), '78');
});

test('the cache answers, revalidates and respects no-store', () => {
  const http = newHttp({ FetchFromCache: true, UpdateCache: true });
  http.AddCacheRoot(folder.path('cache'));
  for (const [directives, isKept] of [['max-age=600', true], ['no-cache, no-store', false]]) {
    const url = echo.reply(200, { 'Cache-Control': directives });
    const { port } = get(http, url);
    http.CloseAllConnections();
    assert.equal(get(http, url).port === port, isKept);
  }
  nginx.folder.write('www/stale/a', 'a');
  assert.deepEqual([1, 2].map(() => http.QuickGetStr(`${nginx.url}/stale/a`)), ['a', 'a']);
  assert.match(http.LastErrorText, /statusCode: 304/);

  const cache = new quorvan.Cache();
  cache.AddRoot(folder.path('own'));
  succeeds(cache, cache.SaveTextNoExpire('key', 'e', 'text'));
  const file = require('node:fs').readFileSync(cache.GetFilename('key'));
  assert.equal(file.toString('hex'), `1600000001009afe${'00'.repeat(10)}0100650074657874`);
  succeeds(cache, cache.UpdateExpirationStr('key', 'Thu, 01 Jan 2015 00:00:00 GMT'));
  assert.deepEqual([cache.FetchText('key'), cache.LastHitExpired, cache.DeleteAllExpired()], ['text', true, 1]);
  // A text is stored whole, and read back whole.
  succeeds(cache, cache.SaveTextNoExpire('nul', '', 'a\u0000b'));
  assert.equal(cache.FetchText('nul'), 'a\u0000b');

  // A header of the right size without the marker.
  require('node:fs').writeFileSync(cache.GetFilename('bad'), Buffer.concat([Buffer.from([22, 0, 0, 0]), Buffer.alloc(20)]));
  for (const [read, which] of [[() => cache.FetchText('bad'), 1], [() => cache.GetEtag('bad'), 2], [() => cache.GetExpirationStr('bad'), 3]]) {
    fails(cache, read(), `Not a valid cache file. (${which})`);
  }
});

// After a body is loaded, or a file set to stream, each later load of the body: what Python's http.server then
// gets, and what GenerateRequestText writes. A request has one body, so a load that succeeds replaces the
// bytes or the file before it, and an empty one leaves none. A load of text that fails or is refused leaves no
// body, so nothing of the old one goes out; a file that cannot be read, or a chunk too large, keeps the body,
// as their references say.
test('each load of a request body replaces the body before it, and a failed one leaves what its reference says', async () => {
  const python = await startPeer('/usr/bin/python3', (port) => [require('node:path').join(__dirname, 'echo_peer.py'), String(port)]);
  const wrong = new quorvan.StringArray();
  const builder = new quorvan.StringBuilder();
  assert.ok(builder.Append('{"new":"\u65e5"}'));
  const newFile = folder.write('new-body.json', '{"new":"file"}');
  const priors = [
    ['bytes', (r) => r.LoadBodyFromString('{"old":"body"}', 'utf-8'), '{"old":"body"}'],
    ['a file to stream', (r) => r.StreamBodyFromFile(folder.write('old-body.json', '{"old":"file"}')), '{"old":"file"}'],
  ];
  const kept = 'the body before';
  const rows = [
    ['LoadBodyFromString, a charset that lacks a character', (r) => r.LoadBodyFromString('{"new":"\u65e5"}', 'us-ascii'), false, ''],
    ['LoadBodyFromString, a NUL in the charset', (r) => r.LoadBodyFromString('{"new":1}', 'utf\0-8'), false, ''],
    ['LoadBodyFromSb, a charset that lacks a character', (r) => r.LoadBodyFromSb(builder, 'us-ascii'), false, ''],
    ['LoadBodyFromSb, an object of another class', (r) => r.LoadBodyFromSb(wrong, 'utf-8'), 'TypeError', ''],
    ['LoadBodyFromBytes, an object of another class', (r) => r.LoadBodyFromBytes(wrong), 'TypeError', ''],
    ['LoadBodyFromBd, null', (r) => r.LoadBodyFromBd(null), 'TypeError', ''],
    ['LoadBodyFromFile, a missing file', (r) => r.LoadBodyFromFile(folder.path('missing.json')), false, kept],
    ['LoadBodyFromFile, a folder', (r) => r.LoadBodyFromFile(folder.path('')), false, kept],
    ['StreamChunkFromFile, 4 GB', (r) => r.StreamChunkFromFile(newFile, '0', '4294967296'), false, kept],
    ['StreamChunkFromFile, an offset that is no number', (r) => r.StreamChunkFromFile(newFile, 'abc', '5'), false, kept],
    ['StreamChunkFromFile, an offset with letters after its digits', (r) => r.StreamChunkFromFile(newFile, '1x', '5'), false, kept],
    ['StreamChunkFromFile, an empty count', (r) => r.StreamChunkFromFile(newFile, '1', ''), false, kept],
    ['StreamChunkFromFile, an offset beyond 64 bits', (r) => r.StreamChunkFromFile(newFile, '1'.repeat(23), '5'), false, kept],
    ['LoadBodyFromString, a new body', (r) => r.LoadBodyFromString('{"new":"\u65e5"}', 'utf-8'), true, '{"new":"\u65e5"}'],
    ['LoadBodyFromSb, a new body', (r) => r.LoadBodyFromSb(builder, 'utf-8'), true, '{"new":"\u65e5"}'],
    ['LoadBodyFromBytes, a new body', (r) => r.LoadBodyFromBytes(Buffer.from('{"new":2}')), true, '{"new":2}'],
    ['LoadBodyFromFile, a new body', (r) => r.LoadBodyFromFile(newFile), true, '{"new":"file"}'],
    ['StreamBodyFromFile, a new file', (r) => r.StreamBodyFromFile(newFile), true, '{"new":"file"}'],
    ['StreamChunkFromFile, a chunk of a new file', (r) => r.StreamChunkFromFile(newFile, '1', '5'), true, '"new"'],
    ['StreamChunkFromFile, numbers with blanks around', (r) => r.StreamChunkFromFile(newFile, ' 1', '5 '), true, '"new"'],
    ['LoadBodyFromString, empty', (r) => r.LoadBodyFromString('', 'utf-8'), true, ''],
    ['LoadBodyFromBytes, empty', (r) => r.LoadBodyFromBytes(Buffer.alloc(0)), true, ''],
    ['LoadBodyFromBd, empty', (r) => r.LoadBodyFromBd(new quorvan.BinData()), true, ''],
  ];
  const http = newHttp();
  const seenRows = [];
  const expected = [];
  for (const [prior, loadPrior, priorBody] of priors) {
    for (const [what, load, result, body] of rows) {
      const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ContentType: 'application/json' });
      assert.ok(loadPrior(request), request.LastErrorText);
      let returned;
      try {
        returned = load(request);
      } catch (error) {
        returned = error.name;
      }
      const sent = seen(http, http.SynchronousRequest('127.0.0.1', python.port, false, request)).body;
      const written = request.GenerateRequestText().split('\r\n\r\n').slice(1).join('\r\n\r\n');
      const utf8 = (text) => Buffer.from(text, 'latin1').toString('utf8');
      seenRows.push([`${what}, after ${prior}`, returned, utf8(sent), written]);
      const wanted = body === kept ? priorBody : body;
      expected.push([`${what}, after ${prior}`, result, wanted, wanted]);
    }
  }
  assert.deepEqual(seenRows, expected);
});

test('multipart forms are read by another parser', async () => {
  const path = folder.write('c"d.bin', data);
  const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', ContentType: 'multipart/form-data; boundary=given' });
  request.AddHeader('Expect', '100-continue');
  request.AddParam('a', '1');
  request.AddFileForUpload('file', path);
  const http = newHttp();
  const answers = [seen(http, http.SynchronousRequest('127.0.0.1', echo.port, false, request))];

  const upload = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: echo.port, Path: '/' });
  upload.AddParam('a', '1');
  upload.AddFileReference('file', path);
  succeeds(upload, upload.BlockingUpload());
  succeeds(upload, upload.BeginUpload());
  await until(() => !upload.UploadInProgress);
  assert.deepEqual([upload.UploadSuccess, upload.PercentUploaded], [true, 100]);

  for (const answer of [...answers, JSON.parse(upload.ResponseBodyStr)]) {
    assert.ok(answer.body.includes('filename="c%22d.bin"'));
    const form = await formOf(answer);
    assert.deepEqual([form.get('a'), Buffer.from(await form.get('file').arrayBuffer())], ['1', data]);
  }
});

// A file of /proc claims 0 bytes and one of /sys a page; the body's length goes before it, so it is counted
// from the bytes that cat reads (the claimed 0 sent an empty body with success).
test('a file whose size the system gives wrongly goes whole in each body that names a file', async () => {
  const sysFile = '/sys/kernel/mm/transparent_hugepage/enabled';
  const sources = ['/proc/version', ...(require('node:fs').existsSync(sysFile) ? [sysFile] : []), folder.write('plain.bin', data)];
  const synchronous = (request) => newHttp().SynchronousRequest('127.0.0.1', echo.port, false, request);
  const members = {
    'HttpRequest.StreamBodyFromFile': async (at) => {
      const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'PUT', Path: '/' });
      assert.ok(request.StreamBodyFromFile(at));
      return Buffer.from(seen(newHttp(), synchronous(request)).body, 'latin1');
    },
    'HttpRequest.AddFileForUpload': async (at) => {
      const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ContentType: 'multipart/form-data' });
      assert.ok(request.AddFileForUpload('file', at));
      const form = await formOf(seen(newHttp(), synchronous(request)));
      return Buffer.from(await form.get('file').arrayBuffer());
    },
    'Upload.AddFileReference': async (at) => {
      const upload = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: echo.port, Path: '/' });
      upload.AddFileReference('file', at);
      succeeds(upload, upload.BlockingUpload());
      const form = await formOf(JSON.parse(upload.ResponseBodyStr));
      return Buffer.from(await form.get('file').arrayBuffer());
    },
    'Http.PFile': async (at) => {
      const http = newHttp();
      return Buffer.from(seen(http, http.PFile('PUT', `${echo.url}/`, at, 'text/plain', false, false)).body, 'latin1');
    },
  };
  const wrong = [];
  for (const [member, send] of Object.entries(members)) {
    for (const at of sources) {
      const expected = require('node:fs').readFileSync(at);
      try {
        const got = await send(at);
        if (!got.equals(expected)) wrong.push(`${member}(${at}): ${got.length} bytes sent of ${expected.length}`);
      } catch (error) {
        wrong.push(`${member}(${at}): ${error.message.split('\n')[0]}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

test('text that the charset of a request lacks fails the request, and goes whole in UTF-8', async () => {
  const text = 'Résumé ✓ 日本';
  const fileName = 'Grüße ✓.txt';
  const synchronous = (http, request) => http.SynchronousRequest('127.0.0.1', echo.port, false, request);
  // Each row: the request, how it goes, and what the server read of the text.
  const rows = {
    query: [{ HttpVerb: 'GET' }, (r) => r.AddParam('title', text), synchronous, ({ url }) => new URL(url, 'http://h').searchParams.get('title')],
    form: [{ HttpVerb: 'POST' }, (r) => r.AddParam('title', text), (http, r) => http.PostUrlEncoded(echo.url, r), ({ body }) => new URLSearchParams(body).get('title')],
    'multipart field': [{ HttpVerb: 'POST', ContentType: 'multipart/form-data' }, (r) => r.AddParam('title', text), synchronous, async (answer) => (await formOf(answer)).get('title')],
    'multipart file name': [{ HttpVerb: 'POST' }, (r) => r.AddBytesForUpload('file', fileName, Buffer.from('x')), synchronous, async (answer) => (await formOf(answer)).get('file').name],
  };
  for (const [name, [properties, fill, send, read]] of Object.entries(rows)) {
    const request = Object.assign(new quorvan.HttpRequest(), { Path: '/', ...properties });
    fill(request);
    assert.equal(request.Charset, 'windows-1252');
    const http = newHttp();
    fails(http, send(http, request), 'its Charset, windows-1252, lacks; set Charset = "utf-8"');

    request.Charset = 'utf-8';
    const answer = seen(http, send(http, request));
    assert.equal(await read(answer), name === 'multipart file name' ? fileName : text, name);
  }

  // Text that the charset holds goes in it.
  const held = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/' });
  held.AddParam('title', 'Résumé');
  const http = newHttp();
  assert.equal(seen(http, http.PostUrlEncoded(echo.url, held)).body, 'title=R%E9sum%E9');
  held.AddParam('more', '日本');
  fails(held, held.GetUrlEncodedParams(), 'its Charset, windows-1252, lacks');
});

test('text that the charset of a call lacks fails it before anything is sent, and goes whole in UTF-8', async () => {
  const text = 'Grüße ✓';
  const xml = (charset) => `<?xml version="1.0" encoding="${charset}"?><a>${text}</a>`;
  const http = newHttp();
  const rest = (contentType, send) => {
    const client = new quorvan.Rest();
    succeeds(client, client.Connect('127.0.0.1', echo.port, false, true));
    client.AddHeader('Content-Type', contentType);
    return [client, send(client)];
  };
  const multipart = (charset) =>
    rest('multipart/form-data', (client) => {
      client.PartSelector = '1';
      client.AddHeader('Content-Disposition', 'form-data; name="note"');
      client.AddHeader('Content-Type', `text/plain; charset=${charset}`);
      succeeds(client, client.SetMultipartBodyString(text));
      client.PartSelector = '';
      return client.FullRequestMultipart('POST', '/');
    });
  const request = (fill) => {
    const r = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/' });
    return fill(r) ? [http, http.SynchronousRequest('127.0.0.1', echo.port, false, r)] : [r, false];
  };
  const upload = (path) => {
    const client = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: echo.port, Path: path });
    client.AddParam('a', '1');
    return [client, client.BlockingUpload()];
  };
  const body = ({ body }) => Buffer.from(body, 'latin1').toString();
  const field = (name) => async (answer) => {
    const value = (await formOf(answer)).get(name);
    return typeof value === 'string' ? value : Buffer.from(await value.arrayBuffer()).toString();
  };
  const given = 'pass the charset "utf-8" to send them';
  const declared = 'declare encoding="utf-8" in it to send them';
  const named = 'name charset=utf-8 in the Content-Type to send them';
  // Each row: what sends `text` in a charset that lacks "✓" (whole false) or in UTF-8, returning the object
  // and the result of its call; what the server read; and the way to send such text that the failure names.
  const rows = {
    PText: [(cs) => [http, http.PText('POST', echo.url, text, cs, 'text/plain', false, false)], body, given],
    PTextSb: [(cs) => { const b = new quorvan.StringBuilder(); b.Append(text); return [http, http.PTextSb('PUT', echo.url, b, cs, 'text/plain', false, false)]; }, body, given],
    PostXml: [(cs) => [http, http.PostXml(echo.url, xml(cs), cs)], body, given],
    PutText: [(cs) => [http, http.PutText(echo.url, text, cs, 'text/plain', false, false)], body, given],
    XmlRpc: [(cs) => [http, http.XmlRpc(echo.url, xml(cs))], body, declared],
    'HttpRequest.LoadBodyFromString': [(cs) => request((r) => r.LoadBodyFromString(text, cs)), body, given],
    'HttpRequest.AddStringForUpload': [(cs) => request((r) => r.AddStringForUpload('file', 'a.txt', text, cs)), field('file'), given],
    'Rest.FullRequestString': [(cs) => rest(`text/plain; charset=${cs}`, (c) => c.FullRequestString('PUT', '/', text)), body, named],
    'Rest.SendReqStringBody': [(cs) => rest(`application/xml; charset=${cs}`, (c) => c.SendReqStringBody('PUT', '/', text) && c.ReadResponseHeader() === 200 && c.ReadRespBodyString()), body, named],
    'Rest.FullRequestFormUrlEncoded': [(cs) => rest(`application/x-www-form-urlencoded; charset=${cs}`, (c) => c.AddQueryParam('note', text) && c.FullRequestFormUrlEncoded('POST', '/')), ({ body }) => new URLSearchParams(body).get('note'), named],
    'Rest.FullRequestMultipart': [(cs) => multipart(cs), field('note'), named],
    'Upload.Path': [(cs) => upload(cs === 'utf-8' ? '/%E2%9C%93' : '/✓'), ({ url }) => decodeURIComponent(url), 'percent-encode their UTF-8 bytes'],
  };

  let count = seen(http, http.QuickGetObj(echo.url)).count;
  for (const [name, [send, read, remedy]] of Object.entries(rows)) {
    const charset = name === 'Rest.FullRequestFormUrlEncoded' ? 'iso-8859-1' : 'windows-1252';
    fails(...send(charset), `has characters that its charset, ${charset}, lacks; ${remedy}`);

    const [object, result] = send('utf-8');
    succeeds(object, result);
    const answer = JSON.parse(object instanceof quorvan.Upload ? object.ResponseBodyStr : (result.BodyStr ?? result));
    assert.equal(answer.count, ++count, `${name}: the failing call sent nothing`);
    const got = await read(answer);
    assert.ok(got.includes(name === 'Upload.Path' ? '✓' : text), `${name}: ${got}`);
  }

  // Basic credentials of an upload go in windows-1252, and a password that it lacks is not sent short.
  const login = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: echo.port, Path: '/', Login: 'me', Password: 'pw ✓' });
  fails(login, login.BlockingUpload(), 'windows-1252, the charset of Basic credentials here, lacks');
  assert.equal(seen(http, http.QuickGetObj(echo.url)).count, ++count);
});

test('a part made from text in a charset is labelled with that charset, and Python\'s email reads back the text given', () => {
  const text = 'café œ';
  const http = newHttp();
  const members = {
    AddStringForUpload: (r, cs) => r.AddStringForUpload('f', 'a.txt', text, cs),
    AddStringForUpload2: (r, cs) => r.AddStringForUpload2('f', 'a.txt', text, cs, 'text/plain'),
    'AddStringForUpload, no file name': (r, cs) => r.AddStringForUpload('f', '', text, cs),
  };
  const rows = [];
  for (const [member, add] of Object.entries(members)) {
    for (const charset of ['utf-8', 'windows-1252', 'iso-8859-15', 'utf-16', 'utf-16be', 'bom-utf-16', 'utf-32', '']) {
      const r = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ContentType: 'multipart/form-data' });
      succeeds(r, add(r, charset));
      const { body, headers } = seen(http, http.SynchronousRequest('127.0.0.1', echo.port, false, r));
      rows.push({ what: `${member} ${charset}`, type: headers['content-type'], body: Buffer.from(body, 'latin1').toString('hex') });
    }
  }
  // GBK's bytes go by the name that readers know them by: gb2312 only where it holds every character.
  // Shift_JIS's bytes likewise: ms932 where one of them is Microsoft's own (① ～), which Python's shift_jis
  // does not read; cp949 and cp950 where one is beyond KS X 1001 (똠) or Big5 (碁 €), which euc_kr and big5 do not.
  const wide = [['gbk', '語丂'], ['gb2312', '語丂'], ['cp936', '語丂'], ['gb2312', '中文'], ['gbk', '中文'],
    ['shift_jis', '日本①'], ['shift_jis', '波～'], ['shift_jis', '日本'], ['ks_c_5601-1987', '똠방'], ['uhc', '한국'],
    ['big5', '圍碁 €'], ['cp950', '中文']];
  for (const [charset, chinese] of wide) {
    const r = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ContentType: 'multipart/form-data' });
    succeeds(r, r.AddStringForUpload('f', 'a.txt', chinese, charset));
    const { body, headers } = seen(http, http.SynchronousRequest('127.0.0.1', echo.port, false, r));
    rows.push({ what: `AddStringForUpload ${charset} ${chinese}`, type: headers['content-type'], body: Buffer.from(body, 'latin1').toString('hex'), text: chinese });
  }
  // The type that the caller gives keeps a charset it names.
  const given = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ContentType: 'multipart/form-data' });
  succeeds(given, given.AddStringForUpload2('f', 'a.txt', text, 'utf-16le', 'text/plain; charset=UTF-16LE'));
  const { body, headers } = seen(http, http.SynchronousRequest('127.0.0.1', echo.port, false, given));
  assert.match(Buffer.from(body, 'latin1').toString('latin1'), /Content-Type: text\/plain; charset=UTF-16LE\r\n\r\n/);
  rows.push({ what: 'given label', type: headers['content-type'], body: Buffer.from(body, 'latin1').toString('hex') });
  const read = python(`
import email, email.policy
out = []
for r in data:
    m = email.message_from_bytes(b'Content-Type: ' + r['type'].encode() + b'\\r\\n\\r\\n' + bytes.fromhex(r['body']), policy=email.policy.default)
    part = next(m.iter_parts())
    # A field without a type is UTF-8 text in a form, as browsers send one.
    out.append([r['what'], part.get_content() if part['content-type'] else part.get_payload(decode=True).decode()])
print(json.dumps(out))`, rows);
  assert.deepEqual(read, rows.map(({ what, text: own }) => [what, own ?? text]));
});

test('tinyproxy teaches its login, and carries plain and tunnelled requests', async () => {
  const config = (port) => folder.write('proxy.conf', `Port ${port}\nListen 127.0.0.1\nBasicAuth me pw\n`);
  const proxy = await startPeer('tinyproxy', (port) => ['-d', '-c', config(port)]);
  const http = newHttp({ ProxyDomain: '127.0.0.1', ProxyPort: proxy.port, ProxyLogin: 'me', ProxyPassword: 'pw' });
  for (const { url } of [nginx, secure, nginx]) assert.equal(succeeds(http, http.QuickGetStr(`${url}/index.txt`)), 'hello');

  // An upload goes to the proxy, plain, and through its tunnel over TLS, with TLS to the server itself.
  for (const server of [nginx, secure]) {
    const upload = Object.assign(new quorvan.Upload(), {
      Hostname: '127.0.0.1', Port: server.port, Ssl: server === secure, RequireSslCertVerify: false, Path: '/client', Expect100Continue: false,
      ProxyDomain: '127.0.0.1', ProxyPort: proxy.port, ProxyLogin: 'me', ProxyPassword: 'pw',
    });
    upload.AddParam('a', '1');
    succeeds(upload, upload.BlockingUpload());
    assert.equal(upload.ResponseStatus, 200, server.url);
  }
});

// A proxy may pass "100 Continue" on only once the body has reached the server: the body goes when none has
// come for a while. A final answer in its place still stops it.
test('a request that expects 100 Continue goes through tinyproxy at its defaults, and stops at a refusal', async () => {
  const proxy = await startPeer('tinyproxy', (port) => ['-d', '-c', folder.write('plain.conf', `Port ${port}\nListen 127.0.0.1\n`)]);
  const upload = (fields) => {
    const client = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: echo.port, ...fields });
    client.AddFileReference('f', folder.write('up.txt', 'uploaded'));
    return [client, client.BlockingUpload()];
  };
  const [through, sent] = upload({ Path: '/up', ProxyDomain: '127.0.0.1', ProxyPort: proxy.port });
  assert.equal(through.Expect100Continue, true);
  succeeds(through, sent);
  assert.match(JSON.parse(through.ResponseBodyStr).body, /uploaded/);

  const http = newHttp({ ProxyDomain: '127.0.0.1', ProxyPort: proxy.port });
  const post = (path) => {
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: path, ContentType: 'text/plain' });
    request.AddHeader('Expect', '100-continue');
    succeeds(request, request.LoadBodyFromString('posted', 'utf-8'));
    return http.SynchronousRequest('127.0.0.1', echo.port, false, request);
  };
  const echoed = seen(http, post('/post'));
  assert.deepEqual([echoed.body, echoed.headers.expect], ['posted', '100-continue']);

  // Straight to a server that refuses the expectation: its status is the answer, and the body is not sent.
  const [refused, result] = upload({ Path: '/up?continue=417' });
  assert.deepEqual([result, refused.ResponseStatus], [false, 417]);
  http.ProxyDomain = '';
  assert.equal(succeeds(http, post('/post?continue=417')).StatusCode, 417);
});

test('botocore agrees with the S3 signatures, which do not stay on the object', () => {
  const http = newHttp({ AwsAccessKey: 'key', AwsSecretKey: 'secret', S3Ssl: false, ProxyDomain: '127.0.0.1', ProxyPort: echo.port });
  succeeds(http, http.S3_UploadFile(folder.write('s3', 'text'), 'text/plain', 'Bucket', '/a b?c'));
  const requests = [JSON.parse(http.LastResponseBody), JSON.parse(http.S3_ListBucketObjects('bucket?prefix=a/&max-keys=2'))];
  requests.push(seen(http, http.S3_DeleteMultipleObjects('bucket', new quorvan.StringArray())));
  assert.equal(requests[0].url, 'http://bucket.s3.amazonaws.com/a%20b%3Fc');
  const program = `
from botocore import auth, awsrequest, credentials
h = data['headers']
r = awsrequest.AWSRequest(data['method'], data['url'], {n: h[n] for n in h if n in ('host', 'content-type', 'content-md5') or 'amz' in n})
r.context['timestamp'] = h['x-amz-date']
s = auth.S3SigV4Auth(credentials.Credentials('key', 'secret'), 's3', 'us-east-1')
print(json.dumps(s.signature(s.string_to_sign(r, s.canonical_request(r)), r)))`;
  for (const request of requests) assert.ok(request.headers.authorization.endsWith(python(program, request)), request.url);
  assert.equal(get(http, 'http://other.test/').headers.authorization, undefined);
});

// An empty Charset encodes parameters and names in UTF-8 and the text values of parts in windows-1252, as
// documented; the default, windows-1252, encodes all of them in it.
test('HttpRequest.Charset empty reads as its documentation says', () => {
  const port = Number(new URL(echo.url).port);
  const sent = (charset, contentType) => {
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ContentType: contentType });
    if (charset !== undefined) request.Charset = charset;
    request.AddParam('ñ', 'é');
    const http = newHttp();
    return Buffer.from(seen(http, http.SynchronousRequest('127.0.0.1', port, false, request)).body, 'latin1');
  };
  const form = 'application/x-www-form-urlencoded';
  for (const [charset, body] of [[undefined, '\xf1=%E9'], ['', '\xc3\xb1=%C3%A9'], ['utf-8', '\xc3\xb1=%C3%A9']]) {
    assert.equal(sent(charset, form).toString('latin1'), body, `${charset} form`);
  }
  for (const [charset, name, value] of [[undefined, '\xf1', '\xe9'], ['', '\xc3\xb1', '\xe9'], ['utf-8', '\xc3\xb1', '\xc3\xa9']]) {
    const body = sent(charset, 'multipart/form-data').toString('latin1');
    assert.match(body, new RegExp(`name="${name}"\r\n\r\n${value}\r\n`), `${charset} parts`);
  }
});
