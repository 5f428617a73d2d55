'use strict';

// Faults that a careless client would have: a broken answer taken as good, credentials that follow a redirect,
// lines added to a request, secrets in the log.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { before, test } = require('node:test');
const { quorvan, closedPort, fails, python, startNodePeer, succeeds, tempFolder } = require('../../support');
const { makeSelfSigned } = require('../../support/certificates');
const { codedAnswers, newHttp, startEcho, startLengths } = require('./peers');

const folder = tempFolder();
let echo;
before(async () => (echo = await startEcho()));

const get = (http, url) => JSON.parse(succeeds(http, http.QuickGetStr(url)));
const seen = (http, response) => JSON.parse(succeeds(http, response).BodyStr);
const throughEcho = (properties) => newHttp({ ProxyDomain: '127.0.0.1', ProxyPort: echo.port, ...properties });

test('every kind of request fails on a broken answer, and reads text by its media type', () => {
  const ok = 'HTTP/1.1 200 OK\r\n';
  const calls = {
    quick: (http, url) => http.QuickGetStr(url),
    full: (http, url) => http.PostBinary(url, Buffer.from('a'), 'a/b', false, false),
    request: (http, url) => http.PText('PUT', url, 'a', 'utf-8', 'text/plain', false, false)?.BodyStr ?? null,
  };
  for (const [answer, expected] of [
    [`${ok}Content-Length: 9\r\n\r\ncut`, null],
    [`${ok}Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n`, null],
    [`${ok}Content-Type: application/json; charset=utf-8\r\n\r\n"\xc3\xa9"`, '"é"'],
    [`${ok}Content-Type: application/json\r\nContent-Length: 4\r\n\r\n"\xc3\xa9"`, '"é"'],
    [`${ok}Content-Type: text/plain\r\nContent-Encoding: gzip\r\n\r\n\x1f\x8c${'a'.repeat(20)}`, `\x1f\u0152${'a'.repeat(20)}`],
    [`HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n`, ''],
  ]) {
    for (const [kind, call] of Object.entries(calls)) assert.equal(call(newHttp(), echo.raw(answer)), expected, `${kind}: ${answer}`);
  }
  const chunked = `${ok}Transfer-Encoding: chunked\r\n\r\n`;
  for (const [answer, reason] of [
    [`${chunked}3\r\nabc`, 'Failed to read trailing CRLF after chunk.'],
    [`${chunked}3\r\nabc\r`, 'chunk response error 1'],
    [`${chunked}3\r\nabcd\r\n0\r\n\r\n`, 'chunk response error 2'],
    [`${chunked}3\r\nabc\r\n0\r\n`, 'chunk response error 3'],
    [`${chunked}5\r\nabc`, 'Failed to read chunk data.'],
    ['HTTP/1.1 OK\r\n\r\n', 'Failed to set response header.'],
  ]) {
    const http = newHttp();
    fails(http, http.QuickGetStr(echo.raw(answer)), reason);
  }
});

test('a connection left with unread bytes is not used again', () => {
  const http = newHttp({ MaxResponseSize: 100 });
  fails(http, http.QuickGetStr(`${echo.url}/${'a'.repeat(200)}`), 'MaxResponseSize');
  http.MaxResponseSize = 0;
  assert.equal(get(http, `${echo.url}/b`).url, '/b');
});

test('a Content-Length that is not one number fails the answer and ends the connection, repeats of one value do not', async () => {
  const server = await startLengths();
  const http = newHttp();
  const url = `http://127.0.0.1:${server.port}`;
  let connection = succeeds(http, http.QuickGetStr(`${url}/`));
  for (const [values, body] of [
    ['5|5', 'abcde'],
    ['5, 5', 'abcde'],
    ['5|2', null],
    ['5, 2', null],
    ['2|5', null],
    ['5|x', null],
    ['0x5', null],
    ['1 2', null],
    ['+5', null],
  ]) {
    assert.equal(http.QuickGetStr(`${url}/${encodeURIComponent(values)}`), body, values);
    if (body === null) assert.match(http.LastErrorText, /Content-Length fields do not give one length/);
    const now = succeeds(http, http.QuickGetStr(`${url}/`));
    assert.equal(now === connection, body !== null, values);
    connection = now;
  }
  await server.stop();
});

test('transfer codings frame the body as chunked, override a Content-Length, and are decoded or fail', () => {
  for (const [answer, expected, reason] of codedAnswers()) {
    const http = newHttp();
    const body = http.QuickGetStr(echo.raw(answer));
    const shown = answer.slice(0, 120);
    if (expected === null) fails(http, body, reason);
    else assert.equal(succeeds(http, body), expected, shown);
  }
});

test('a header of more than a mebibyte is refused', async () => {
  const server = await startNodePeer(() =>
    require('net').createServer((socket) =>
      socket.once('data', () => socket.end(`HTTP/1.1 200 OK\r\nX-Large: ${'a'.repeat(1 << 20)}\r\n\r\n`)),
    ),
  );
  const http = newHttp();
  fails(http, http.QuickGetStr(`http://127.0.0.1:${server.port}/`), 'too large');
});

test('no credentials follow a redirect to another host or from https to http', async () => {
  const elsewhere = `//localhost:${echo.port}/`;
  const identity = makeSelfSigned('/CN=localhost');
  const secure = await startNodePeer(
    ([options, location]) =>
      require('https').createServer(options, (_, response) => response.writeHead(302, { Location: location }).end()),
    [{ key: identity.keyPem, cert: identity.pem }, `${echo.url}/`],
  );
  const credentials = { Login: 'me', Password: 'pw', BasicAuth: true };
  for (const [properties, url] of [
    [credentials, echo.reply(302, { Location: elsewhere })],
    [{ OAuth1: true, OAuthConsumerKey: 'k', OAuthConsumerSecret: 's' }, echo.reply(302, { Location: elsewhere })],
    [{ AuthToken: 'token' }, echo.reply(307, { Location: elsewhere })],
  ]) {
    const http = newHttp(properties);
    http.SetRequestHeader('Cookie', 'a=1');
    const { headers } = get(http, url);
    assert.deepEqual([headers.authorization, headers.cookie, headers.host], [undefined, undefined, `localhost:${echo.port}`]);
  }
  const downgraded = newHttp(credentials);
  downgraded.SetRequestHeader('Cookie', 'a=1');
  const { headers } = get(downgraded, `https://127.0.0.1:${secure.port}/`);
  assert.deepEqual([headers.authorization, headers.cookie], [undefined, undefined]);

  // A challenge from the other host is not answered with the caller's password; a login in the Location is.
  const http = newHttp({ Login: 'me', Password: 'pw' });
  const challenge = `${elsewhere}?status=401&fields=${Buffer.from(JSON.stringify({ 'WWW-Authenticate': 'Digest realm="r", nonce="n"' })).toString('hex')}`;
  fails(http, http.QuickGetStr(echo.reply(302, { Location: challenge })), 'statusCode: 401');
  const withLogin = get(newHttp({ BasicAuth: true }), echo.reply(302, { Location: `http://ann:pw2@localhost:${echo.port}/` }));
  assert.equal(withLogin.headers.authorization, `Basic ${btoa('ann:pw2')}`);
});

// Each member that follows redirects, called on a URL; what it got as text, or null.
const following = {
  quick: (http, url) => http.QuickGetStr(url),
  full: (http, url) => http.PostBinary(url, Buffer.from('a'), 'a/b', false, false),
  request: (http, url) => http.PText('PUT', url, 'a', 'utf-8', 'text/plain', false, false)?.BodyStr ?? null,
};

test('a redirect to a scheme other than http or https fails the call, and nothing more is asked', () => {
  for (const location of ['ftp://127.0.0.1/f', 'FILE:///etc/passwd', 'gopher://127.0.0.1:70/1', 'data:text/plain,a',
    'javascript:alert(1)', 'mailto:a@example.test']) {
    for (const [kind, call] of Object.entries(following)) {
      const http = newHttp();
      const before = get(newHttp(), echo.url).count;
      fails(http, call(http, echo.reply(302, { Location: location })), 'scheme is not http or https; it is not followed');
      assert.equal(http.FinalRedirectUrl, location, `${kind}: ${location}`);
      assert.equal(get(newHttp(), echo.url).count, before + 2, `${kind}: ${location}`);
    }
  }
  // Its ordinary twins are followed.
  for (const location of [`${echo.url}/a`, `HTTP://127.0.0.1:${echo.port}/a`, '/a', 'a']) {
    for (const [kind, call] of Object.entries(following)) {
      const http = newHttp();
      assert.equal(JSON.parse(succeeds(http, call(http, echo.reply(302, { Location: location })))).url, '/a', `${kind}: ${location}`);
    }
  }
});

// RFC 3986, section 5.2.2, read leniently as browsers do: a Location that names the page's scheme without "//"
// is a reference on the same server.
test('a Location with the page\'s scheme and no "//" is followed as urljoin reads it', () => {
  const locations = ['http:a', 'HTTP:/a', 'http:a?x=1', 'http:../a', 'http:a/b:c@d', 'http:/u:pw@127.0.0.1/a'];
  const base = echo.reply(302, {});
  const theirs = python(`
from urllib.parse import urljoin, urlsplit
out = []
for location in data:
    u = urlsplit(urljoin(${JSON.stringify(base)}, location))
    out.append(u.path + ('?' + u.query if u.query else ''))
print(json.dumps(out))`, locations);
  locations.forEach((location, i) => {
    for (const [kind, call] of Object.entries(following)) {
      const http = newHttp();
      assert.equal(JSON.parse(succeeds(http, call(http, echo.reply(302, { Location: location })))).url, theirs[i], `${kind}: ${location}`);
    }
  });
});

// Such a Location that begins with a login instead, with or without the page's scheme, names a login that the
// caller never gave, whose password (which may hold '/', '?' or '#') would otherwise become a path on this
// server: it is not followed, and nothing more is asked.
test('a Location that begins with a login and a host without "//" is not followed', () => {
  const host = `127.0.0.1:${echo.port}`;
  for (const location of ['http:user:pw@127.0.0.1/a', `http:u:Sec/ret9@${host}/ok`, `HTTPS:u:Sec?ret9@${host}/ok`,
    `u:Sec?ret9@${host}/ok`, `u:Sec#ret9@${host}/ok`, `u:pw@${host}/ok`]) {
    for (const [kind, call] of Object.entries(following)) {
      const http = newHttp();
      const before = get(newHttp(), echo.url).count;
      fails(http, call(http, echo.reply(302, { Location: location })), 'begins with a login and a host without "//"; it is not followed');
      assert.equal(get(newHttp(), echo.url).count, before + 2, `${kind}: ${location}`);
    }
  }
});

test('a URL that begins with a login, its password and a host, without "//", is fetched from that host', () => {
  for (const url of [`user:pw@127.0.0.1:${echo.port}/ok`, `user:pw@localhost:${echo.port}/ok`, `http:user:pw@127.0.0.1:${echo.port}/ok`]) {
    for (const [kind, call] of Object.entries(following)) {
      const http = newHttp();
      assert.equal(JSON.parse(succeeds(http, call(http, url))).url, '/ok', `${kind}: ${url}`);
    }
  }
});

// A URL of another scheme is refused, nothing sent, whether it names the scheme with "//" or, before a login,
// with a single ':': there the scheme is no login, whose password would go out in the clear.
test('a URL is fetched over HTTP only where its scheme is http or https', () => {
  const host = `127.0.0.1:${echo.port}`;
  for (const url of [`ftp://user:pw@${host}/ok`, `WSS://${host}/ok`, `ws://${host}/ok`, `file://${host}/ok`,
    `ftp:user:pw@${host}/ok`, `wss:user:pw@${host}/ok`, `file:user:pw@${host}/ok`, `FTPS:user:pw@${host}/ok`]) {
    for (const [kind, call] of Object.entries(following)) {
      const http = newHttp({ BasicAuth: true });
      const before = get(newHttp(), echo.url).count;
      fails(http, call(http, url), 'The URL\'s scheme is not http or https; nothing was sent.');
      assert.equal(get(newHttp(), echo.url).count, before + 1, `${kind}: ${url}`);
    }
  }
});

// A fragment alone, or with the page's scheme before it, or an empty reference, names the page that brought
// it, query and all.
test('a Location that is a fragment or empty keeps the query of the request, as urljoin reads it', () => {
  const references = ['#f', '#', 'http:#f', '?y=2#f', ''];
  const requests = references.map((location) => new URL(echo.reply(302, { Location: location })));
  const theirs = python(`
from urllib.parse import urljoin, urlsplit
out = []
for base, reference in data:
    u = urlsplit(urljoin(base, reference))
    out.append([u.path + ('?' + u.query if u.query else ''), u.fragment])
print(json.dumps(out))`, references.map((reference, i) => [requests[i].href, reference]));
  references.forEach((reference, i) => {
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect('127.0.0.1', echo.port, false, false));
    succeeds(rest, rest.FullRequestNoBody('GET', requests[i].pathname + requests[i].search));
    const url = succeeds(rest, rest.RedirectUrl());
    assert.deepEqual([url.PathWithQueryParams, url.Frag], theirs[i], reference);
  });
});

test('no part of a fragment is sent, in a URL or a Location, whatever it holds', () => {
  // A '#' in a query with an '&' after it is a value's, as the Url tests show.
  for (const fragment of ['#frag?x=1', '#a#b', '#x?y#z', '#?', '#/c?d=1']) {
    for (const [kind, call] of Object.entries(following)) {
      for (const [url, expected] of [
        [`${echo.url}/p${fragment}`, '/p'],
        [`${echo.url}/p?q=1${fragment}`, '/p?q=1'],
        [echo.reply(302, { Location: `/r${fragment}` }), '/r'],
      ]) {
        const http = newHttp();
        assert.equal(JSON.parse(succeeds(http, call(http, url))).url, expected, `${kind}: ${url}`);
      }
    }
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET' });
    request.SetFromUrl(`${echo.url}/p${fragment}`);
    const http = newHttp();
    assert.equal(seen(http, http.SynchronousRequest('127.0.0.1', echo.port, false, request)).url, '/p', `SetFromUrl: ${fragment}`);
  }
});

test('nothing from a setting or a field can add a line to a request', () => {
  const evil = 'a\r\nX-Evil: 1';
  const request = () => Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/' });
  // What would end a line of the head fails the request, which sends nothing.
  for (const [what, change] of [
    ['verb', (r) => (r.HttpVerb = 'PO\r\nST')],
    ['version', (r) => (r.HttpVersion = '1.\r\n1')],
    ['content type', (r) => (r.ContentType = `text/plain\r\nX-Evil: 1`)],
    ['field name', (r) => r.AddHeader(`X-A\r\nX-Evil`, '1')],
    ['field value', (r) => r.AddHeader('X-A', evil)],
  ]) {
    const r = request();
    const http = newHttp();
    change(r);
    fails(http, http.SynchronousRequest('127.0.0.1', echo.port, false, r), 'holds CR, LF or NUL; nothing was sent');
  }
  // A path is sent as written or not at all; a parameter is percent-encoded.
  {
    const r = request();
    r.Path = `/${evil}`;
    const http = newHttp();
    fails(http, http.SynchronousRequest('127.0.0.1', echo.port, false, r), 'path or query holds CR, LF or NUL; nothing was sent');
  }
  {
    const r = request();
    r.AddParam(evil, evil);
    const http = newHttp();
    const { headers } = seen(http, http.SynchronousRequest('127.0.0.1', echo.port, false, r));
    assert.equal(headers['x-evil'], undefined);
  }
  const http = newHttp({ Login: 'me', Password: 'pw', BasicAuth: true });
  assert.equal(get(http, `http://127.0.0.1:${echo.port}/`).headers['x-evil'], undefined);

  // Parameter names keep their '&', '=' and '#'.
  const form = new quorvan.HttpRequest();
  form.AddParam('a&b=c#', 'x y');
  const { body } = seen(http, http.PostUrlEncoded(echo.url, form));
  assert.deepEqual([...new URLSearchParams(body)], [['a&b=c#', 'x y']]);
});

// A parameter name loses its blanks only: a line break in it is encoded wherever the name is written, as one
// read from a URL's query is, and Python reads the name back whole, or the form-data name as encoded.
test('a parameter name with a line break is sent encoded, whole, by every way a request writes it', () => {
  const synchronous = (http, r) => http.SynchronousRequest('127.0.0.1', echo.port, false, r);
  const added = (r) => r.AddParam('a\r\nX-Evil: 1', 'v');
  const fromUrl = (r) => r.SetFromUrl('http://example.test/?a%0D%0AX-Evil:1=v');
  const rows = [];
  for (const [name, fill] of [['AddParam', added], ['SetFromUrl', fromUrl]]) {
    for (const [form, properties, send] of [
      ['query', { HttpVerb: 'GET' }, synchronous],
      ['urlencoded', { HttpVerb: 'POST', ContentType: 'application/x-www-form-urlencoded' }, synchronous],
      ['PostUrlEncoded', {}, (http, r) => http.PostUrlEncoded(echo.url, r)],
      ['form-data', { HttpVerb: 'POST', ContentType: 'multipart/form-data' }, synchronous],
    ]) {
      const r = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ...properties });
      fill(r);
      assert.equal(r.GetParamName(0), 'a\r\nX-Evil:1', name);
      const http = newHttp();
      const { url, headers, body } = seen(http, send(http, r));
      assert.equal(headers['x-evil'], undefined, `${name}, ${form}`);
      rows.push([`${name}, ${form}`, form, url, headers['content-type'] || '', body]);
    }
  }
  const read = python(`
import email, urllib.parse
out = []
for row, form, url, ctype, body in data:
  if form == 'query': out.append(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
  elif form == 'form-data':
    m = email.message_from_bytes(('Content-Type: ' + ctype + '\\r\\n\\r\\n' + body).encode('latin1'))
    out.append([(p.get_param('name', header='content-disposition'), p.get_payload(), p.keys()) for p in m.get_payload()])
  else: out.append(urllib.parse.parse_qsl(body))
print(json.dumps(out))`, rows);
  read.forEach((got, i) => {
    const expected = rows[i][1] === 'form-data' ? [['a%0D%0AX-Evil:1', 'v', ['Content-Disposition']]] : [['a\r\nX-Evil:1', 'v']];
    assert.deepEqual(got, expected, rows[i][0]);
  });
  // The same cleaning finds the parameter to remove.
  const r = new quorvan.HttpRequest();
  added(r);
  r.RemoveParam('a\r\nX-Evil: 1');
  assert.equal(r.GetParamName(0), null);
});

test('an upload names its port and agent, and adds no line', async () => {
  const upload = Object.assign(new quorvan.Upload(), {
    Hostname: 'example.test',
    Port: 8080,
    Path: 'p\r\nX-Evil: 1',
    ProxyDomain: '127.0.0.1',
    ProxyPort: echo.port,
  });
  upload.AddCustomHeader('User-Agent', 'agent');
  upload.AddCustomHeader('X-A', '1\r\nX-Evil: 2');
  upload.AddParam('a', '1');
  fails(upload, upload.BlockingUpload(), 'holds CR, LF or NUL; nothing was sent');
  upload.AddCustomHeader('X-A', '1');
  fails(upload, upload.BlockingUpload(), 'The request\'s path or query holds CR, LF or NUL; nothing was sent');
  upload.Path = 'p';
  succeeds(upload, upload.BlockingUpload());
  const { url, headers } = JSON.parse(upload.ResponseBodyStr);
  assert.ok(url.startsWith('http://example.test:8080/p'), url);
  assert.deepEqual([headers.host, headers['user-agent'], headers['x-evil']], ['example.test:8080', 'agent', undefined]);

  // Only a 200 is success, but any answer is kept.
  Object.assign(upload, { Hostname: '127.0.0.1', Port: echo.port, ProxyDomain: '', Path: '/?status=201' });
  fails(upload, upload.BlockingUpload(), 'not 200');
  assert.deepEqual([upload.ResponseStatus, JSON.parse(upload.ResponseBodyStr).method], [201, 'POST']);

  // An upload that gets no answer shows none.
  upload.Port = await closedPort();
  fails(upload, upload.BlockingUpload());
  assert.deepEqual([upload.ResponseStatus, upload.ResponseBodyStr, upload.ResponseHeader], [0, '', '']);
});

test('the error log shows no password, token, cookie or signature', () => {
  const secret = 'S3cr3tValue';
  for (const [properties, url, setUp] of [
    [{ Login: 'me', Password: secret, BasicAuth: true }, echo.url],
    [{}, `http://me:${secret}@127.0.0.1:${echo.port}/`],
    [{ AuthToken: secret }, echo.url],
    [{}, echo.url, (http) => http.SetRequestHeader('Cookie', `a=${secret}`)],
    [{}, echo.reply(200, { 'Set-Cookie': `a=${secret}` })],
    [{ OAuth1: true, OAuthConsumerKey: 'k', OAuthConsumerSecret: secret, OAuthTokenSecret: secret }, echo.url],
  ]) {
    const http = newHttp({ VerboseLogging: true, ...properties });
    setUp?.(http);
    get(http, url);
    const log = http.LastErrorText;
    for (const form of [secret, btoa(`me:${secret}`)]) assert.ok(!log.includes(form), `${url}\n${log}`);
  }

  const http = throughEcho({ VerboseLogging: true, AwsAccessKey: 'key', AwsSecretKey: secret, S3Ssl: false });
  const { headers } = JSON.parse(succeeds(http, http.S3_ListBucketObjects('bucket')));
  const signature = headers.authorization.split('Signature=')[1];
  assert.ok(!http.LastErrorText.includes(signature) && !http.LastErrorText.includes(secret));
});

// Each way a URL text reaches a log, as a URL of its own or as a Location; whether the call succeeds does not
// matter here.
test('no log shows the password of a login, however the URL is written', () => {
  const secret = 'S3cr3tValue';
  const host = `127.0.0.1:${echo.port}`;
  const forms = [`user:${secret}@${host}/ok`, `http:user:${secret}@${host}/ok`, `http:/user:${secret}@${host}/ok`,
    `http://user:${secret}@${host}/ok`, `//user:${secret}@${host}/ok`, `HTTPS:user:${secret}@[::1`,
    `mailto:user:${secret}@b.test`, `ftp:user:${secret}@${host}/x`, `user:${secret}@/x`, `x:y:${secret}@b.test?q`,
    `http:u:a/${secret}@${host}/ok`, `u:a?${secret}@${host}/ok`, `u:a/${secret}@${host}/ok`, `u:a#${secret}@${host}/ok`];
  const paths = {
    url: (url) => [newHttp({ VerboseLogging: true }), (http) => http.QuickGetStr(url)],
    location: (url) => [newHttp({ VerboseLogging: true }), (http) => http.QuickGetStr(echo.reply(302, { Location: url }))],
    domain: (url) => [newHttp({ VerboseLogging: true }), (http) => http.GetDomain(url)],
    rest: (url) => {
      const rest = Object.assign(new quorvan.Rest(), { VerboseLogging: true });
      succeeds(rest, rest.Connect('127.0.0.1', echo.port, false, false));
      const { pathname, search } = new URL(echo.reply(302, { Location: url }));
      succeeds(rest, rest.FullRequestNoBody('GET', pathname + search));
      return [rest, () => rest.RedirectUrl()];
    },
    canonical: (url) => [Object.assign(new quorvan.Spider(), { VerboseLogging: true }), (spider) => spider.CanonicalizeUrl(url)],
  };
  for (const form of forms) {
    for (const [name, path] of Object.entries(paths)) {
      const [object, call] = path(form);
      call(object);
      assert.ok(!object.LastErrorText.includes(secret), `${name}: ${form}\n${object.LastErrorText}`);
    }
  }
});

test('cookies match a domain only at a dot', () => {
  const http = throughEcho({ CookieDir: 'memory' });
  const set = (host, cookie) => get(http, `http://${host}/?status=200&fields=${Buffer.from(JSON.stringify({ 'Set-Cookie': cookie })).toString('hex')}`);
  set('www.example.test', 'a=1; Domain=example.test');
  set('www.example.test', 'b=2; Domain=ample.test');
  const cookieOf = (host) => get(http, `http://${host}/`).headers.cookie;
  assert.deepEqual(['sub.example.test', 'badexample.test', 'ample.test'].map(cookieOf), ['a=1', undefined, undefined]);
});

test('S3 sends its sub-resources and a lower-case hash, and a resume offers no gzip', () => {
  const http = throughEcho({ AwsAccessKey: 'key', AwsSecretKey: 'secret', S3Ssl: false, AwsSubResources: 'acl' });
  succeeds(http, http.S3_UploadString('text', 'utf-8', 'text/plain', 'bucket', 'a'));
  const { url, headers } = JSON.parse(http.LastResponseBody);
  assert.match(url, /^http:\/\/bucket.s3.amazonaws.com\/a\?acl=?$/);
  assert.equal(headers['x-amz-content-sha256'], crypto.createHash('sha256').update('text').digest('hex'));

  // The echo ignores the range, so its whole answer replaces the file.
  const path = folder.write('resumed', 'x');
  succeeds(http, newHttp().ResumeDownload(echo.url, path));
  const { headers: asked } = JSON.parse(folder.read('resumed', 'utf8'));
  assert.deepEqual([asked.range, asked['accept-encoding'] ?? ''], ['bytes=1-', '']);
});

test('a request fails on a missing body file, the cache on a long ETag, a token on an error status', () => {
  const http = newHttp();
  const missing = folder.path('missing.bin');
  for (const prepare of [(r) => r.AddFileForUpload('file', missing), (r) => r.StreamBodyFromFile(missing)]) {
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/' });
    prepare(request);
    fails(http, http.SynchronousRequest('127.0.0.1', echo.port, false, request));
  }

  const cache = new quorvan.Cache();
  cache.AddRoot(folder.path('cache'));
  fails(cache, cache.SaveToCacheNoExpire('key', 'e'.repeat(9000), Buffer.from('a')), 'ETag');

  const claims = new quorvan.Hashtable();
  const refusal = '{"access_token":"x"}';
  claims.AddStr('aud', echo.raw(`HTTP/1.1 400 Bad\r\nContent-Length: ${refusal.length}\r\n\r\n${refusal}`));
  const account = makeSelfSigned('/CN=Account', { key: 'rsa' }).cert({ withKey: true });
  fails(http, http.G_SvcOauthAccessToken2(claims, 60, account));
});

test('a Content-Length beyond 32 bits reads whole', () => {
  const http = newHttp();
  const answer = 'HTTP/1.1 200 OK\r\nContent-Length: 5000000123\r\n\r\n';
  const response = succeeds(http, http.QuickRequest('HEAD', echo.raw(answer)));
  assert.equal(response.ContentLength, 5000000123);
});
