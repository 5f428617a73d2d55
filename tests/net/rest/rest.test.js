'use strict';

// Requests of `Rest` against Node's HTTP server and nginx: composition, bodies, responses, event streams.
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { before, test } = require('node:test');
const { quorvan, fails, patternBytes, python, run, runTask, startNodePeer, startPeer, succeeds, tempFolder } = require('../../support');
const { codedAnswers, startLengths, startNginx } = require('../http/peers');
const { startRestEcho } = require('./peers');
const { trustRoots } = require('../../support/certificates');

const folder = tempFolder();
let echo;
before(async () => (echo = await startRestEcho()));

const connected = (properties = {}, autoReconnect = true) => {
  const rest = Object.assign(new quorvan.Rest(), properties);
  succeeds(rest, rest.Connect('127.0.0.1', echo.port, false, autoReconnect));
  return rest;
};
const seen = (rest, text) => JSON.parse(succeeds(rest, text));
const hex = (text) => Buffer.from(text, 'latin1').toString('hex');

test('a request carries the composed fields, path and query parameters, and keeps them for the next', () => {
  const rest = connected();
  rest.AddHeader('Accept', 'text/plain');
  rest.AddHeader('Accept', 'application/json');
  rest.AddHeader('X-Empty', 'x');
  rest.AddHeader('X-Empty', '');
  rest.AddPathParam('{id}', '42');
  rest.AddQueryParam('q', 'a b&c');
  rest.AddQueryParams('x=1%2B1&y');

  for (let round = 0; round < 2; round++) {
    const request = seen(rest, rest.FullRequestNoBody('GET', '/items/{id}/{id}?k=v'));
    assert.equal(request.url, '/items/42/42?k=v&q=a%20b%26c&x=1%2B1&y=');
    assert.equal(request.headers.accept, 'application/json');
    assert.equal(request.headers.host, `127.0.0.1:${echo.port}`);
    assert.equal(request.headers['x-empty'], undefined);
  }
  assert.equal(rest.LastRequestStartLine, 'GET /items/42/42?k=v&q=a%20b%26c&x=1%2B1&y= HTTP/1.1\r\n');
  assert.match(rest.LastRequestHeader, /^Accept: application\/json\r\nHost: /);
});

test('no status fails a request, and the response fields can be read', () => {
  const rest = connected();
  const request = seen(rest, rest.FullRequestNoBody('DELETE', '/status/404'));
  assert.equal(request.method, 'DELETE');
  assert.equal(rest.ResponseStatusCode, 404);
  assert.equal(rest.ResponseStatusText, 'Not Found');
  assert.equal(rest.ResponseHdrByName('content-type'), 'application/json');
  assert.equal(rest.ResponseHdrName(0), 'Content-Type');
  assert.equal(rest.ResponseHdrValue(99), null);
  assert.ok(rest.NumResponseHeaders >= 3);

  assert.equal(succeeds(rest, rest.FullRequestNoBody('HEAD', '/')), '');
  assert.equal(rest.ResponseStatusCode, 200);
  assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/')).method, 'GET');

  // A request that fails before any answer shows no status of the one before.
  const single = connected({}, false);
  for (const call of [(r) => r.FullRequestNoBody('GE T', '/'), (r) => r.SendReqNoBody('GE T', '/'), (r) => (r.Disconnect(100), r.FullRequestNoBody('GET', '/'))]) {
    seen(single, single.FullRequestNoBody('GET', '/status/404'));
    fails(single, call(single));
    assert.deepEqual([single.ResponseStatusCode, single.ResponseStatusText], [0, ''], String(call));
  }
});

test('a Content-Length that is not one number fails the answer and ends the connection, repeats of one value do not', async () => {
  const server = await startLengths();
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', server.port, false, true));
  let connection = succeeds(rest, rest.FullRequestNoBody('GET', '/'));
  for (const [values, body] of [['5|5', 'abcde'], ['5, 5', 'abcde'], ['5|2', null], ['2, 5', null], ['0x5', null], ['1 2', null]]) {
    const text = rest.FullRequestNoBody('GET', `/${encodeURIComponent(values)}`);
    if (body === null) fails(rest, text, 'Content-Length fields do not give one length');
    else assert.equal(succeeds(rest, text), body);
    const now = succeeds(rest, rest.FullRequestNoBody('GET', '/'));
    assert.equal(now === connection, body !== null, values);
    connection = now;
  }
  await server.stop();
});

test('bodies go out as text in their charset, bytes, compressed, forms and streams', () => {
  const rest = connected();
  rest.AddHeader('Content-Type', 'text/plain; charset=windows-1252');
  let request = seen(rest, rest.FullRequestString('PUT', '/', 'é€'));
  assert.equal(request.body, '\xe9\x80');
  assert.equal(request.headers['content-length'], '2');

  rest.AddHeader('Content-Type', 'application/json');
  request = seen(rest, rest.FullRequestString('POST', '/', '{"a":"é"}'));
  assert.equal(Buffer.from(request.body, 'latin1').toString(), '{"a":"é"}');

  const bytes = patternBytes(100_000);
  rest.AddHeader('Content-Type', 'application/octet-stream');
  rest.AddHeader('Content-Encoding', 'gzip');
  request = seen(rest, rest.FullRequestBinary('POST', '/', bytes));
  assert.deepEqual(zlib.gunzipSync(Buffer.from(request.body, 'latin1')), bytes);
  rest.AddHeader('Content-Encoding', 'deflate');
  request = seen(rest, rest.FullRequestBinary('POST', '/', bytes));
  assert.deepEqual(zlib.inflateSync(Buffer.from(request.body, 'latin1')), bytes);
  rest.RemoveHeader('Content-Encoding');

  // A form lasts for its own request: the Content-Type stays as it was, and the parameters join the next path.
  rest.ClearAllQueryParams();
  rest.AddQueryParam('note', '100%41 & more');
  rest.AddQueryParam('', 'left out');
  request = seen(rest, rest.FullRequestFormUrlEncoded('POST', '/form'));
  assert.equal(request.headers['content-type'], 'application/x-www-form-urlencoded');
  assert.deepEqual(Object.fromEntries(new URLSearchParams(request.body)), { note: '100%41 & more' });
  request = seen(rest, rest.FullRequestNoBody('GET', '/after'));
  assert.equal(request.url, '/after?note=100%2541%20%26%20more');
  assert.equal(request.headers['content-type'], 'application/octet-stream');
  rest.ClearAllQueryParams();

  const file = folder.write('upload.bin', patternBytes(200_000, 7));
  for (const nonChunked of [true, false]) {
    const stream = Object.assign(new quorvan.Stream(), { SourceFile: file });
    rest.StreamNonChunked = nonChunked;
    request = seen(rest, rest.FullRequestStream('PUT', '/stream', stream));
    assert.deepEqual(Buffer.from(request.body, 'latin1'), patternBytes(200_000, 7));
    assert.equal(request.headers['transfer-encoding'], nonChunked ? undefined : 'chunked');
    assert.equal(request.headers['content-length'], nonChunked ? '200000' : undefined);
  }
});

test('a POST without a body says so, a GET does not', () => {
  const rest = connected();
  assert.equal(seen(rest, rest.FullRequestNoBody('POST', '/')).headers['content-length'], '0');
  assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/')).headers['content-length'], undefined);
});

test('what could split the request line is encoded or refused', () => {
  const rest = connected();
  rest.AddPathParam('{p}', 'a b\r\nX-Injected: 1');
  const request = seen(rest, rest.FullRequestNoBody('GET', '/{p}'));
  assert.equal(request.url, '/a%20b%0D%0AX-Injected:%201');
  assert.equal(request.headers['x-injected'], undefined);
  fails(rest, rest.FullRequestNoBody('GET /x HTTP/1.1\r\nX: y\r\n', '/'), 'not a valid token');

  rest.AddHeader('X-Note', 'one\r\nX-Injected: 2');
  fails(rest, rest.FullRequestNoBody('GET', '/'), 'holds CR, LF or NUL; nothing was sent');
});

test('a CR, LF or NUL in the path fails every member that takes one before anything is sent', () => {
  const members = {
    FullRequestNoBody: (rest, path) => rest.FullRequestNoBody('GET', path),
    FullRequestNoBodyBd: (rest, path) => rest.FullRequestNoBodyBd('GET', path, new quorvan.BinData()) || null,
    FullRequestString: (rest, path) => rest.FullRequestString('PUT', path, 'x'),
    FullRequestMultipart: (rest, path) => rest.FullRequestMultipart('POST', path),
    SendReqNoBody: (rest, path) => rest.SendReqNoBody('GET', path) || null,
    SendReqStringBody: (rest, path) => rest.SendReqStringBody('PUT', path, 'x') || null,
  };
  const rest = connected();
  for (const [name, send] of Object.entries(members)) {
    for (const c of ['\r', '\n', '\r\n', '\0']) {
      const row = `${name} ${JSON.stringify(c)}`;
      assert.equal(send(rest, `/p${c}/a`), null, row);
      assert.match(rest.LastErrorText, /The path holds CR, LF or NUL; nothing was sent|uriPath holds a NUL character/, row);
      // Nothing went out: the next request on the connection reads its own answer.
      assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/next')).url, '/next', row);
    }
  }
  // Another control character is percent-encoded, as before.
  assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/p\x01\x7f/a')).url, '/p%01%7F/a');
});

test('AddMwsSignature signs no path that holds CR, LF or NUL', () => {
  const rest = new quorvan.Rest();
  for (const c of ['\r', '\n', '\r\nX: y', '\0']) {
    assert.equal(rest.AddMwsSignature('GET', `/m${c}`, 'h', 'k'), false, JSON.stringify(c));
    assert.match(rest.LastErrorText, /The path holds CR, LF or NUL; nothing was signed|uriPath holds a NUL character/);
  }
  assert.equal(rest.AddMwsSignature('GET', '/m', 'h', 'k'), true);
});

// A fragment is no part of the request target (RFC 9112, section 3.2): it begins at the first '#' (RFC 3986,
// section 3.5) and is left off by every member that takes a path, as curl leaves it off, and the query
// parameters go after the query, as Python's http.server reads the request line.
test('a fragment of the path is not sent, and the query parameters follow the query, at Python\'s http.server', async () => {
  const seenLines = folder.path('python-request-lines');
  require('node:fs').writeFileSync(seenLines, '');
  const server = await startPeer('/usr/bin/python3', (port) => ['-c', `
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        with open(sys.argv[2], 'a') as out:
            out.write(self.requestline + '\\n')
        self.send_response(200)
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'ok')
    do_GET = do_POST = do_PUT = do_DELETE = answer
    def log_message(self, *args):
        pass
http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()`, String(port), seenLines]);
  try {
    const sends = {
      FullRequestNoBody: (rest, path) => rest.FullRequestNoBody('GET', path),
      FullRequestNoBodySb: (rest, path) => rest.FullRequestNoBodySb('GET', path, new quorvan.StringBuilder()),
      FullRequestString: (rest, path) => rest.FullRequestString('PUT', path, 'x'),
      FullRequestBinary: (rest, path) => rest.FullRequestBinary('POST', path, Buffer.from('x')),
      FullRequestSb: (rest, path) => rest.FullRequestSb('POST', path, new quorvan.StringBuilder(), new quorvan.StringBuilder()),
      FullRequestBd: (rest, path) => rest.FullRequestBd('POST', path, new quorvan.BinData(), new quorvan.StringBuilder()),
      FullRequestFormUrlEncoded: (rest, path) => rest.FullRequestFormUrlEncoded('POST', path),
      'SendReqNoBody, ReadRespBodyString': (rest, path) => rest.SendReqNoBody('DELETE', path) && rest.ReadResponseHeader() >= 0 && rest.ReadRespBodyString(),
    };
    // [path, query parameter added or not]; what Python reads is held against what it reads from curl.
    const rows = [
      ['/a/b#f', false],
      ['/a/b?q=1#f', false],
      ['/a/b#f', true],
      ['/a/b?q=1#f', true],
      ['/a/b?q=1#f&r=2', false],
      ['/a/b?q=1#f&r=2', true],
      ['/a/b#f?z', true],
      ['/a/b#f#g', true],
      ['/a/b?q=1#f#g', true],
      ['/a/b#', true],
      // The ordinary paths, unchanged.
      ['/a/b', false],
      ['/a/b?q=1&r=x%20y', true],
    ];
    const readLine = () => require('node:fs').readFileSync(seenLines, 'latin1').split(' ')[1];
    const curlTarget = (path) => {
      require('node:fs').writeFileSync(seenLines, '');
      run('curl', ['-s', '-o', '/dev/null', `http://127.0.0.1:${server.port}${path}`]);
      return readLine();
    };
    const curlReads = new Map(rows.map(([path]) => [path, curlTarget(path)]));
    const wrong = [];
    for (const [member, send] of Object.entries(sends)) {
      for (const [path, withParam] of rows) {
        const rest = new quorvan.Rest();
        succeeds(rest, rest.Connect('127.0.0.1', server.port, false, true));
        // A form carries its parameters in the body.
        if (withParam && member !== 'FullRequestFormUrlEncoded') rest.AddQueryParam('x', '1');
        require('node:fs').writeFileSync(seenLines, '');
        const result = send(rest, path);
        const line = readLine();
        const target = curlReads.get(path);
        const expected = withParam && member !== 'FullRequestFormUrlEncoded' ? `${target}${target.includes('?') ? '&' : '?'}x=1` : target;
        if (!result || line !== expected) wrong.push(`${member} ${path}${withParam ? ' +x=1' : ''}: ${line}, ${result}`);
      }
    }
    assert.deepEqual(wrong, []);
  } finally {
    await server.stop();
  }
});

test('Basic credentials go to a local server only for the request that they sign', () => {
  const rest = connected();
  rest.SetAuthBasic('user', 'pässword');
  const expected = `Basic ${Buffer.from('user:pässword').toString('base64')}`;
  assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/')).headers.authorization, expected);
  assert.equal(rest.Authorization, '');
  rest.ClearAuth();
  assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/')).headers.authorization, undefined);

  rest.Authorization = 'Bearer abc';
  assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/')).headers.authorization, 'Bearer abc');
});

test('Basic credentials are not sent in the clear to another host', () => {
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.1', echo.port, false, false));
  rest.SetAuthBasic('user', 'secret');
  assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/')).headers.authorization, undefined);
  assert.match(rest.LastErrorText, /disallows using Basic authentication over a non-secure connection/);
  assert.doesNotMatch(rest.LastErrorText, /secret/);
});

test('broken or unusual responses', () => {
  const ok = 'HTTP/1.1 200 OK\r\n';
  const chunked = `${ok}Transfer-Encoding: chunked\r\n\r\n`;
  const gzip = zlib.gzipSync('zipped').toString('latin1');
  // Each answer is sent whole and the server closes, so that none of them can leave the reading waiting.
  for (const [answer, expected, reason] of [
    [`${ok}Content-Length: 9\r\n\r\ncut`, null, 'Failed to read response body.'],
    [`${chunked}3\r\nabc\r\n`, null, 'Failed to get next chunk size.'],
    [`${chunked}zz\r\nabc\r\n0\r\n\r\n`, null, 'Failed to get next chunk size.'],
    [`${chunked}1000000000000000003\r\nabc\r\n0\r\n\r\n`, null, 'Failed to get next chunk size.'],
    [`${chunked}5\r\nabc`, null, 'Failed to read response body chunk.'],
    [`${chunked}3\r\nabc`, null, 'Failed to get CRLF in chunked response data'],
    [`${chunked}3\r\nabc\r`, null, 'internal chunked response error (3)'],
    [`${chunked}3\r\nabcd\r\n0\r\n\r\n`, null, 'internal chunked response error (4)'],
    [`${chunked}3\r\nabc\r\n0\r\nTrailer: t\r\n`, null, 'Failed to get CRLF in chunked response data'],
    [`${ok}Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n3;x=y\r\nabc\r\n0\r\nTrailer: t\r\n\r\n`, 'abc'],
    [`${ok}Content-Encoding: gzip\r\nContent-Length: 8\r\n\r\nnot gzip`, null],
    [`${ok}Content-Encoding: gzip\r\nContent-Length: ${gzip.length}\r\n\r\n${gzip}`, 'zipped'],
    [`${ok}Content-Encoding: br\r\nContent-Length: 2\r\n\r\nbr`, 'br'],
    ['HTTP/1.0 200 OK\r\n\r\nuntil close', 'until close'],
    [`${ok}\r\nunframed`, ''],
    [`HTTP/1.1 102 Processing\r\n\r\n${ok}Content-Length: 2\r\n\r\nok`, 'ok'],
    [`${ok}Content-Type: text/plain; charset=iso-8859-1\r\nContent-Length: 1\r\n\r\n\xe9`, 'é'],
    [`${ok}Content-Type: image/png\r\nContent-Length: 1\r\n\r\nx`, null, 'Non-text response cannot be returned as a string.'],
    ['nonsense\r\n\r\n', null, 'Unrecognized 1st response line.'],
    [' HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok', null, 'Unrecognized 1st response line.'],
    ['HTTP/1.1\r\n\r\n', null, 'Invalid 1st response line.'],
    ['HTTP/1.1 OK\r\n\r\n', null, 'Did not find response status code.'],
    [`${ok}Content-Length: 2`, null, 'End of response header not found.'],
  ]) {
    const rest = connected({}, false);
    const text = rest.FullRequestNoBody('GET', `/raw/${hex(answer)}`);
    if (expected === null) fails(rest, text, reason);
    else assert.equal(succeeds(rest, text), expected, answer.slice(0, 80));
    assert.doesNotMatch(rest.LastErrorText, /Content-Length fields/, answer.slice(0, 80));
  }
});

test('transfer codings frame the body as chunked, override a Content-Length, and are decoded or fail', () => {
  for (const [answer, expected, reason] of codedAnswers()) {
    const rest = connected({}, false);
    const text = rest.FullRequestNoBody('GET', `/raw/${hex(answer)}`);
    if (expected === null) fails(rest, text, reason);
    else assert.equal(succeeds(rest, text), expected, answer.slice(0, 120));
  }
});

test('a header of more than a mebibyte is refused while the server keeps the connection open', async () => {
  const server = await startNodePeer(() =>
    require('net').createServer((socket) =>
      socket.once('data', () => socket.write(`HTTP/1.1 200 OK\r\nX-Long: ${'a'.repeat(1_100_000)}\r\n\r\n`)),
    ),
  );
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', server.port, false, false));
  fails(rest, rest.FullRequestNoBody('GET', '/'), 'End of response header not found.');
});

test('a stream takes the charset of the answer, UTF-8 for JSON, and none from an image', () => {
  for (const [type, charset] of [
    ['text/plain; charset=iso-8859-1', 'iso-8859-1'],
    ['application/json; charset=iso-8859-1', 'utf-8'],
    ['image/png; charset=iso-8859-1', 'windows-1252'],
  ]) {
    const answer = `HTTP/1.1 200 OK\r\nContent-Type: ${type}\r\nContent-Length: 2\r\n\r\nok`;
    const rest = connected({}, false);
    const stream = Object.assign(new quorvan.Stream(), { StringCharset: 'windows-1252', SinkFile: folder.path('typed.txt') });
    succeeds(rest, rest.SetResponseBodyStream(200, true, stream));
    assert.equal(succeeds(rest, rest.FullRequestNoBody('GET', `/raw/${hex(answer)}`)), 'OK');
    assert.equal(stream.StringCharset, charset, type);
  }
});

test('a chunked gzip body that breaks while it is decoded into a stream says so', () => {
  const packed = zlib.gzipSync('x'.repeat(10_000));
  for (const [body, reason] of [
    [`${packed.length.toString(16)}\r\n${packed.toString('latin1')}\r\n0\r\n\r\n`, null],
    [`${packed.length.toString(16)}\r\n${packed.subarray(0, 20).toString('latin1')}`, 'Failed to read compressed response body chunk.'],
    [`20\r\n${'n'.repeat(32)}\r\n0\r\n\r\n`, 'Failed to read response body chunk.'],
  ]) {
    const answer = `HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n${body}`;
    const rest = connected({}, false);
    const sink = folder.path('decoded.txt');
    succeeds(rest, rest.SetResponseBodyStream(200, false, Object.assign(new quorvan.Stream(), { SinkFile: sink })));
    const text = rest.FullRequestNoBody('GET', `/raw/${hex(answer)}`);
    if (reason) {
      fails(rest, text, reason);
    } else {
      assert.equal(succeeds(rest, text), 'OK');
      assert.equal(require('node:fs').readFileSync(sink, 'latin1'), 'x'.repeat(10_000));
    }
  }
});

test('a connection that the server closed is opened again, and only when asked', () => {
  const rest = connected();
  for (let i = 0; i < 3; i++) seen(rest, rest.FullRequestNoBody('GET', '/close'));
  rest.Host = 'named.example';
  for (let i = 0; i < 2; i++) assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/close')).headers.host, 'named.example');
  const once = connected({}, false);
  seen(once, once.FullRequestNoBody('GET', '/close'));
  fails(once, once.FullRequestNoBody('GET', '/'), 'Auto reconnect is not turned on.');
});

test('a body left unread closes the connection before the next request', () => {
  const rest = connected();
  succeeds(rest, rest.SendReqNoBody('GET', '/first'));
  assert.equal(rest.ReadResponseHeader(), 200);
  assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/second')).url, '/second');

  succeeds(rest, rest.SendReqStringBody('PUT', '/split', 'text'));
  assert.equal(rest.ReadResponseHeader(), 200);
  const sb = new quorvan.StringBuilder();
  sb.Append('kept ');
  succeeds(rest, rest.ReadRespSb(sb));
  assert.equal(JSON.parse(sb.GetAsString().slice(5)).body, 'text');
});

test('a stream that ends before its length fails and is not sent again', () => {
  const rest = connected();
  const stream = new quorvan.Stream();
  succeeds(stream, stream.SetSourceBytes(Buffer.from('abc')));
  stream.Length = 10;
  fails(rest, rest.FullRequestStream('PUT', '/', stream), 'ended before its declared size');
});

// A file of /proc claims 0 bytes and one of /sys a page: the body's length is what `cat` reads.
test('a stream from a file whose size the system gives wrong sends the bytes that cat reads', () => {
  for (const at of ['/proc/version', '/sys/devices/system/cpu/online', folder.write('plain.txt', 'plain\n')]) {
    const rest = connected();
    const stream = Object.assign(new quorvan.Stream(), { SourceFile: at });
    assert.equal(seen(rest, rest.FullRequestStream('PUT', '/', stream)).body, run('cat', [at]).toString('latin1'), at);
  }
});

test('a body that fails after its header went out closes the connection, and nginx answers the next request', async (t) => {
  const nginx = await startNginx();
  t.after(() => nginx.stop());
  const missing = () => Object.assign(new quorvan.Stream(), { SourceFile: folder.path('missing.bin') });
  const sendings = {
    chunked: (rest) => {
      rest.StreamNonChunked = false;
      return rest.SendReqStreamBody('PUT', '/up.txt', missing());
    },
    'short stream': (rest) => {
      const stream = new quorvan.Stream();
      succeeds(stream, stream.SetSourceBytes(Buffer.from('abc')));
      stream.Length = 10;
      return rest.SendReqStreamBody('PUT', '/up.txt', stream);
    },
    multipart: (rest) => {
      rest.AddHeader('Content-Type', 'multipart/form-data');
      rest.PartSelector = '1';
      rest.SetMultipartBodyStream(missing());
      rest.PartSelector = '';
      return rest.SendReqMultipart('POST', '/up.txt');
    },
  };
  for (const [name, send] of Object.entries(sendings)) {
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect('127.0.0.1', nginx.port, false, true));
    assert.equal(send(rest), false, name);
    rest.ClearAllHeaders();
    succeeds(rest, rest.SendReqNoBody('GET', '/index.txt'));
    assert.equal(rest.ReadResponseHeader(), 200, `${name}: ${rest.LastErrorText}`);
    assert.equal(succeeds(rest, rest.ReadRespBodyString()), 'hello', name);
    assert.equal(succeeds(rest, rest.FullRequestNoBody('GET', '/index.txt')), 'hello', name);
  }
});

test('responses go to a stream by status, and event streams block by block', () => {
  const rest = connected();
  const sink = folder.path('body.json');
  const stream = Object.assign(new quorvan.Stream(), { SinkFile: sink });
  succeeds(rest, rest.SetResponseBodyStream(-200, true, stream));
  assert.equal(succeeds(rest, rest.FullRequestNoBody('GET', '/to-stream')), 'OK');
  assert.equal(JSON.parse(require('node:fs').readFileSync(sink, 'utf8')).url, '/to-stream');
  assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/status/404')).url, '/status/404');
  rest.ClearResponseBodyStream();

  const events = folder.path('events.txt');
  succeeds(rest, rest.SendReqNoBody('GET', '/events/3'));
  assert.equal(rest.ReadResponseHeader(), 200);
  succeeds(rest, rest.ReadRespBodyStream(Object.assign(new quorvan.Stream(), { SinkFile: events }), true));
  const text = require('node:fs').readFileSync(events, 'latin1');
  assert.equal(text, [0, 1, 2].map((i) => `id: ${i}\r\ndata: event ${i}\r\n\r\n`).join(''));

  const sse = new quorvan.ServerSentEvent();
  succeeds(sse, sse.LoadEvent(text.split('\r\n\r\n')[1]));
  assert.equal(sse.Data, 'event 1\r\n');
  assert.equal(sse.LastEventId, '1');
});

test('event blocks reach the stream with CRLF line ends, whatever line ends the server used', () => {
  const head = 'HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n';
  const chunks = (...pieces) => `${head}Transfer-Encoding: chunked\r\n\r\n${pieces.map((p) => `${p.length.toString(16)}\r\n${p}\r\n`).join('')}0\r\n\r\n`;
  for (const [answer, expected] of [
    [`${head}\r\ndata: a\rdata: b\r\rdata: c\r\r`, 'data: a\r\ndata: b\r\n\r\ndata: c\r\n\r\n'],
    [`${head}\r\ndata: a\r\n\ndata: b\n\n`, 'data: a\r\n\r\ndata: b\r\n\r\n'],
    [`${head}\r\n\n\r\ndata: a\n\r\r\n\ndata: b\r\n\r\ndata: cut`, 'data: a\r\n\r\ndata: b\r\n\r\n'],
    // A CR LF and an empty line split between chunks.
    [chunks('data: a\r', '\n\r', '\ndata: b\r', '\r'), 'data: a\r\n\r\ndata: b\r\n\r\n'],
  ]) {
    const rest = connected({}, false);
    const events = folder.path('mixed.txt');
    succeeds(rest, rest.SendReqNoBody('GET', `/raw/${hex(answer)}`));
    assert.equal(rest.ReadResponseHeader(), 200);
    succeeds(rest, rest.ReadRespBodyStream(Object.assign(new quorvan.Stream(), { SinkFile: events }), true));
    assert.equal(require('node:fs').readFileSync(events, 'latin1'), expected, JSON.stringify(answer));
  }

  // One blank after the colon is the syntax's; the rest of the value is kept.
  const sse = new quorvan.ServerSentEvent();
  for (const [block, data, properties = {}] of [
    ['data:  two\r\n\r\n', ' two\r\n'],
    ['data:two\r\ndata: a \r\ndata:\tb\r\n\r\n', 'two\r\na \r\n\tb\r\n'],
    ['event:  e\rid: 7\rretry: 100\r: note\rdata\r\r', '\r\n', { EventName: ' e', LastEventId: '7', Retry: 100 }],
  ]) {
    succeeds(sse, sse.LoadEvent(block));
    assert.equal(sse.Data, data, JSON.stringify(block));
    for (const [name, value] of Object.entries(properties)) assert.equal(sse[name], value, name);
  }
});

test('PercentDone follows the response body, or the sending with PercentDoneOnSend', () => {
  const size = 8 << 20;
  const rest = connected();
  const percents = [];
  rest.PercentDone = (percent) => void percents.push(percent);
  const rising = (what) => {
    assert.ok(percents.length > 10 && percents.at(-1) === 100, `${what}: ${percents}`);
    assert.ok(percents.every((p, i) => i === 0 || p > percents[i - 1]), `${what}: ${percents}`);
    percents.length = 0;
  };

  const download = new quorvan.BinData();
  succeeds(rest, rest.FullRequestNoBodyBd('GET', `/bytes/${size}`, download));
  assert.equal(download.GetBinary().length, size);
  rising('full download');
  succeeds(rest, rest.SendReqNoBody('GET', `/bytes/${size}`));
  assert.equal(rest.ReadResponseHeader(), 200);
  assert.deepEqual(percents.splice(0), [100]);
  succeeds(rest, rest.ReadRespBd(download));
  rising('read-only download');

  // Inside a full request the sending counts only when asked; a send on its own always counts.
  assert.equal(seen(rest, rest.FullRequestBinary('PUT', '/size', patternBytes(size))).size, size);
  assert.deepEqual(percents.splice(0), [100]);
  rest.PercentDoneOnSend = true;
  assert.equal(seen(rest, rest.FullRequestBinary('PUT', '/size', patternBytes(size))).size, size);
  rising('full upload');
  rest.PercentDoneOnSend = false;
  succeeds(rest, rest.SendReqBinaryBody('PUT', '/size', patternBytes(size)));
  rising('send-only upload');
  assert.equal(rest.ReadResponseHeader(), 200);
  assert.equal(JSON.parse(succeeds(rest, rest.ReadRespBodyString())).size, size);
  assert.deepEqual(percents, [100]);
});

test('debug mode sends nothing and keeps the request', () => {
  const rest = Object.assign(new quorvan.Rest(), { DebugMode: true });
  rest.AddHeader('Content-Type', 'text/plain');
  assert.equal(succeeds(rest, rest.FullRequestString('POST', '/debug', 'body')), '');
  assert.equal(rest.ResponseStatusCode, 201);
  assert.equal(rest.NumResponseHeaders, 0);
  const bd = new quorvan.BinData();
  succeeds(rest, rest.FullRequestNoBodyBd('HEAD', '/', bd));
  rest.FullRequestString('POST', '/debug', 'body');
  rest.GetLastDebugRequest(bd);
  assert.equal(
    Buffer.from(bd.GetBinary()).toString(),
    'POST /debug HTTP/1.1\r\nHost: example.com\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nbody',
  );
});

test('RedirectUrl makes a relative Location absolute', () => {
  const rest = connected();
  const location = (value) =>
    rest.FullRequestNoBody('GET', `/raw/${hex(`HTTP/1.1 302 Found\r\nLocation: ${value}\r\nContent-Length: 0\r\n\r\n`)}`);
  location('/next?a=1');
  const url = rest.RedirectUrl();
  assert.deepEqual([url.Host, url.Port, url.PathWithQueryParams], ['127.0.0.1', echo.port, '/next?a=1']);
  location('//other.example/x');
  assert.equal(rest.RedirectUrl().Host, 'other.example');
  // Any other reference is read against the request that brought it, /raw/<answer>, as urljoin reads it.
  const references = ['ok', 'ok?a=1#f', '../up', 'http:ok', 'http:/ok', 'HTTP://127.0.0.1:1/x'];
  const theirs = python(`
from urllib.parse import urljoin, urlsplit
out = []
for reference in data:
    u = urlsplit(urljoin(${JSON.stringify(`http://127.0.0.1:${echo.port}/raw/answer`)}, reference))
    out.append([u.hostname, u.port or 80, u.path + ('?' + u.query if u.query else ''), u.fragment])
print(json.dumps(out))`, references);
  references.forEach((reference, i) => {
    location(reference);
    const url = succeeds(rest, rest.RedirectUrl());
    assert.deepEqual([url.Host, url.Port, url.PathWithQueryParams, url.Frag], theirs[i], reference);
  });
  // A port that urlsplit refuses, one that would wrap onto the server's own included, gives no URL.
  for (const reference of ['http://127.0.0.1:70000/x', `http://127.0.0.1:+${echo.port + 2 ** 32}/x`, `//127.0.0.1:-${2 ** 32 - echo.port}/x`]) {
    location(reference);
    assert.equal(rest.RedirectUrl(), null, reference);
  }
  // So does one that begins with a login and a host without "//", which names a login the caller never gave.
  for (const reference of ['u:pw@127.0.0.1/x', 'http:u:a/pw@127.0.0.1/x', 'HTTPS:u:a?pw@h/x']) {
    location(reference);
    fails(rest, rest.RedirectUrl(), 'begins with a login and a host without "//"');
    assert.ok(!rest.LastErrorText.includes('pw'), reference);
  }
  // The URL that a verbose log shows holds no password of its login, written or escaped.
  rest.VerboseLogging = true;
  for (const reference of ['http://u:Sec9ret@h.test/x', 'http://u%3ASec9ret@h.test/x', 'http://u%3a%53ec9ret@h.test/x']) {
    location(reference);
    assert.equal(succeeds(rest, rest.RedirectUrl()).Host, 'h.test', reference);
    assert.match(rest.LastErrorText, /url: http:\/\/\S*h\.test\/x/, reference);
    assert.doesNotMatch(rest.LastErrorText, /ec9ret/, reference);
  }
});

test('nginx serves files, gzip and keep-alive requests', async () => {
  const nginx = await startNginx();
  nginx.folder.write('www/gzip/big.txt', 'text '.repeat(10_000));
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', nginx.port, false, true));
  assert.equal(succeeds(rest, rest.FullRequestNoBody('GET', '/index.txt')), 'hello');
  rest.AddHeader('Accept-Encoding', 'gzip');
  assert.equal(succeeds(rest, rest.FullRequestNoBody('GET', '/gzip/big.txt')), 'text '.repeat(10_000));
  assert.equal(rest.ResponseHdrByName('Content-Encoding'), 'gzip');
  assert.equal(succeeds(rest, rest.FullRequestString('PUT', '/put.txt', 'stored')), '');
  assert.equal(require('node:fs').readFileSync(nginx.folder.path('www/put.txt'), 'utf8'), 'stored');
  await nginx.stop();
});

test('OAuth 1.0a signatures, in the header or the query, verify with oauthlib', () => {
  const verify = `
from urllib.parse import urlsplit
from oauthlib.common import Request
from oauthlib.oauth1.rfc5849 import signature as s
form = data['headers'].get('content-type', '').startswith('application/x-www-form-urlencoded')
r = Request('http://' + data['headers']['host'] + data['url'], data['method'])
found = s.collect_parameters(uri_query=urlsplit(data['url']).query, body=data['body'] if form else None,
                             headers=data['headers'], exclude_oauth_signature=False)
found = [(k, v) for k, v in found if k != 'oauth_signature'] + [('oauth_signature', dict(found)['oauth_signature'])]
r.signature = found.pop()[1]
r.params = found
print(json.dumps(s.verify_hmac_sha1(r, 'consumer&secret', 'token secret')))`;
  const oauth = Object.assign(new quorvan.OAuth1(), {
    ConsumerKey: 'key',
    ConsumerSecret: 'consumer&secret',
    Token: 'token',
    TokenSecret: 'token secret',
    Realm: 'photos',
  });
  for (const inQuery of [false, true]) {
    const rest = connected();
    succeeds(rest, rest.SetAuthOAuth1(oauth, inQuery));
    rest.AddQueryParam('a', 'x y');
    const get = seen(rest, rest.FullRequestNoBody('GET', '/signed?b=1%2B1'));
    assert.equal(get.headers.authorization === undefined, inQuery);
    if (!inQuery) assert.match(get.headers.authorization, /^OAuth oauth_token="token", oauth_nonce="[0-9A-F]{64}", .*, oauth_version="1.0",  realm="photos", oauth_signature="/);
    assert.ok(python(verify, get), JSON.stringify(get));
    const form = seen(rest, rest.FullRequestFormUrlEncoded('POST', '/form?c=3'));
    assert.ok(python(verify, form), JSON.stringify(form));
    assert.equal(rest.Authorization, '');
  }
});

test('a server on ::1, connected to or handed over, gets a bracketed Host and an OAuth1 signature that oauthlib verifies', async () => {
  const server = await startRestEcho({ host: '::1' });
  const oauth = Object.assign(new quorvan.OAuth1(), { ConsumerKey: 'key', ConsumerSecret: 'secret', Token: 'token', TokenSecret: 'token secret' });
  // oauthlib builds the base string from the Host as the request carries it, bracketed as a URL writes it.
  const verify = `
from oauthlib.common import Request
from oauthlib.oauth1.rfc5849 import signature as s
r = Request('http://' + data['headers']['host'] + data['url'], data['method'], headers=data['headers'])
found = s.collect_parameters(uri_query='', headers=data['headers'], exclude_oauth_signature=False)
r.signature = dict(found)['oauth_signature']
r.params = [(k, v) for k, v in found if k != 'oauth_signature']
print(json.dumps(s.verify_hmac_sha1(r, 'secret', 'token secret')))`;
  const socket = new quorvan.Socket();
  succeeds(socket, socket.Connect('::1', server.port, false, 5000));
  const ways = {
    'Connect ::1': (rest) => rest.Connect('::1', server.port, false, true),
    'Connect [::1]': (rest) => rest.Connect('[::1]', server.port, false, true),
    UseConnection: (rest) => rest.UseConnection(socket, true),
  };
  const faults = [];
  for (const [way, connect] of Object.entries(ways)) {
    const rest = new quorvan.Rest();
    succeeds(rest, connect(rest));
    succeeds(rest, rest.SetAuthOAuth1(oauth, false));
    const got = seen(rest, rest.FullRequestNoBody('GET', '/v6'));
    if (got.headers.host !== `[::1]:${server.port}`) faults.push(`${way}: Host ${got.headers.host}`);
    if (!python(verify, got)) faults.push(`${way}: signature`);
  }
  assert.deepEqual(faults, []);
  await server.stop();
});

test('a connection that the server dropped while idle is replaced before the answer is lost', async () => {
  const rest = connected();
  const answer = 'HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbye.';
  assert.equal(succeeds(rest, rest.FullRequestNoBody('GET', `/raw/${hex(answer)}`)), 'bye.');
  assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/next')).url, '/next');

  const task = rest.FullRequestNoBodyAsync('GET', '/async');
  await runTask(task);
  assert.equal(JSON.parse(task.GetResultString()).url, '/async');
});

test('nginx takes Basic credentials over TLS', async (t) => {
  const nginx = await startNginx({ tls: true });
  const rest = new quorvan.Rest();
  fails(rest, rest.Connect('127.0.0.1', nginx.port, true, true), 'Server certificate verification failed.');
  const trusted = trustRoots(nginx.identity);
  t.after(() => trusted.Deactivate());
  succeeds(rest, rest.Connect('127.0.0.1', nginx.port, true, true));
  rest.SetAuthBasic('ann', 'secret');
  assert.equal(succeeds(rest, rest.FullRequestNoBody('GET', '/index.txt')), 'hello');
  assert.match(rest.LastRequestHeader, new RegExp(`Authorization: Basic ${btoa('ann:secret')}\r\n`));
  assert.doesNotMatch(rest.LastErrorText, /disallows/);
  await nginx.stop();
});

test('UseConnection sends absolute targets through tinyproxy, and reconnects through it', async () => {
  const proxy = await startPeer('tinyproxy', (port) => ['-d', '-c', tempFolder().write('conf', `Port ${port}\nListen 127.0.0.1\n`)]);
  const socket = Object.assign(new quorvan.Socket(), {
    HttpProxyHostname: '127.0.0.1',
    HttpProxyPort: proxy.port,
    HttpProxyForHttp: true,
  });
  succeeds(socket, socket.Connect('127.0.0.1', echo.port, false, 10_000));
  const rest = new quorvan.Rest();
  succeeds(rest, rest.UseConnection(socket, true));
  assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/via')).url, '/via');
  assert.equal(rest.LastRequestStartLine, `GET http://127.0.0.1:${echo.port}/via HTTP/1.1\r\n`);
  assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/close')).url, '/close');
  // tinyproxy passes "100 Continue" on only after the body, which goes when none has come for a while.
  rest.AddHeader('Expect', '100-continue');
  assert.equal(seen(rest, rest.FullRequestString('POST', '/posted', 'sent')).body, 'sent');
  rest.RemoveHeader('Expect');
  assert.equal(seen(rest, rest.FullRequestNoBody('GET', '/again')).url, '/again');

  // A later Connect forgets the socket: its reconnects go to the new server.
  succeeds(rest, rest.Connect('127.0.0.1', echo.port, false, true));
  assert.equal(rest.LastRequestStartLine.startsWith('GET http'), true);
  seen(rest, rest.FullRequestNoBody('GET', '/close'));
  seen(rest, rest.FullRequestNoBody('GET', '/direct'));
  assert.equal(rest.LastRequestStartLine, 'GET /direct HTTP/1.1\r\n');
  await proxy.stop();
});

test('botocore agrees with the AWS signatures of requests, and with presigned URLs', () => {
  const partFile = folder.write('aws-part.bin', patternBytes(70_000, 5));
  const v4 = `
from botocore import auth, awsrequest, credentials
h = data['headers']
signed = {n: h[n] for n in h if n in ('host', 'content-type', 'content-md5') or n.startswith('x-amz-')}
r = awsrequest.AWSRequest(data['method'], 'http://' + h['host'] + data['url'], signed, data=data['body'].encode('latin1'))
r.context['timestamp'] = h['x-amz-date']
service = data['service']
s = (auth.S3SigV4Auth if service == 's3' else auth.SigV4Auth)(credentials.Credentials('key', 'secret'), service, 'eu-west-2')
print(json.dumps(s.signature(s.string_to_sign(r, s.canonical_request(r)), r)))`;
  for (const service of ['s3', 'sqs']) {
    const aws = Object.assign(new quorvan.AuthAws(), { AccessKey: 'key', SecretKey: 'secret', Region: 'eu-west-2', ServiceName: service });
    const rest = connected();
    succeeds(rest, rest.SetAuthAws(aws));
    rest.AddHeader('Content-Type', 'application/json');
    rest.AddQueryParam('b', 'x y');
    rest.AddQueryParam('a', '1');
    const requests = [
      seen(rest, rest.FullRequestString('POST', '/q/a b', '{"k":1}')),
      seen(rest, rest.FullRequestNoBody('GET', '/list?z=1')),
    ];
    // A multipart body with a stream part is signed over the bytes that the stream gives.
    rest.ClearAllHeaders();
    rest.PartSelector = '1';
    rest.AddHeader('Content-Disposition', 'form-data; name="file"; filename="a.bin"');
    succeeds(rest, rest.SetMultipartBodyStream(Object.assign(new quorvan.Stream(), { SourceFile: partFile })));
    rest.PartSelector = '';
    requests.push(seen(rest, rest.FullRequestMultipart('PUT', '/up')));
    assert.ok(requests[2].body.includes(patternBytes(70_000, 5).toString('latin1')));
    for (const request of requests) {
      const signature = python(v4, { ...request, service });
      assert.match(request.headers.authorization, new RegExp(`^AWS4-HMAC-SHA256 Credential=key/\\d{8}/eu-west-2/${service}/aws4_request,SignedHeaders=.*,Signature=${signature}$`));
      const digest = require('node:crypto').createHash('sha256').update(Buffer.from(request.body, 'latin1')).digest('hex');
      assert.equal(request.headers['x-amz-content-sha256'], digest);
    }
    assert.equal(rest.Authorization, '');
  }

  const aws = Object.assign(new quorvan.AuthAws(), { AccessKey: 'key', SecretKey: 'secret', SignatureVersion: 2, CanonicalizedResourceV2: '/bucket/a' });
  const rest = connected();
  rest.SetAuthAws(aws);
  rest.AddHeader('Content-Type', 'text/plain');
  const request = seen(rest, rest.FullRequestString('PUT', '/bucket/a', 'text'));
  const v2 = `
from urllib.parse import urlsplit
from botocore import auth, awsrequest, credentials
s = auth.HmacV1Auth(credentials.Credentials('key', 'secret'))
s._get_date = lambda: data['headers']['date']
r = awsrequest.AWSRequest(data['method'], 'http://h' + data['url'], data['headers'])
print(json.dumps(s.get_signature(r.method, urlsplit(r.url), r.headers, auth_path='/bucket/a')))`;
  assert.equal(request.headers.authorization, `AWS key:${python(v2, request)}`);
  assert.equal(request.headers['content-md5'], require('node:crypto').createHash('md5').update('text').digest('base64'));

  const url = new URL(succeeds(aws, aws.GenPresignedUrl('PUT', true, 'bucket.s3.amazonaws.com', '/a b', 60, 's3')));
  assert.equal(url.pathname, '/a%20b');
  const presigned = `
from botocore import auth, awsrequest, credentials
r = awsrequest.AWSRequest('PUT', data['url'])
r.context['timestamp'] = data['date']
s = auth.S3SigV4QueryAuth(credentials.Credentials('key', 'secret'), 's3', 'us-east-1', 60)
s._modify_request_before_signing(r)
print(json.dumps(s.signature(s.string_to_sign(r, s.canonical_request(r)), r)))`;
  const expected = python(presigned, { url: url.origin + url.pathname, date: url.searchParams.get('X-Amz-Date') });
  assert.equal(url.searchParams.get('X-Amz-Signature'), expected);
  assert.doesNotMatch(aws.LastErrorText, new RegExp(expected));
});

test('an AWS host corrects the region and service, but a bucket named like a service does not', () => {
  for (const [host, region, service] of [
    ['sqs.eu-west-3.amazonaws.com.invalid', 'eu-west-3', 'sqs'],
    ['logs.s3.us-west-2.amazonaws.com.invalid', 'us-west-2', 's3'],
    ['bucket.s3.dualstack.eu-west-1.amazonaws.com.invalid', 'us-east-1', 's3'],
    ['email.us-east-2.amazonaws.com.invalid', 'us-east-2', 'ses'],
  ]) {
    const aws = Object.assign(new quorvan.AuthAws(), { ServiceName: 's3' });
    const rest = new quorvan.Rest();
    rest.SetAuthAws(aws);
    rest.Connect(host, 443, true, false);
    assert.deepEqual([aws.Region, aws.ServiceName], [region, service], host);
  }
  const aws = new quorvan.AuthAws();
  assert.deepEqual([0, 2, 3, 4, 5].map((v) => ((aws.SignatureVersion = v), aws.SignatureVersion)), [2, 2, 4, 4, 4]);
});

test('multipart bodies in memory, sized and chunked reach Response.formData()', () => {
  const file = folder.write('part.bin', patternBytes(100_000, 3));
  const compose = (rest, streamPart) => {
    rest.ClearAllParts();
    rest.PartSelector = '1';
    rest.AddHeader('Content-Disposition', 'form-data; name="note"');
    rest.AddHeader('Content-Type', 'text/plain; charset=utf-8');
    succeeds(rest, rest.SetMultipartBodyString('één'));
    rest.PartSelector = '3';
    rest.AddHeader('Content-Disposition', 'form-data; name="file"; filename="part.bin"');
    rest.AddHeader('Content-Type', 'application/octet-stream');
    if (streamPart) succeeds(rest, rest.SetMultipartBodyStream(streamPart));
    else succeeds(rest, rest.SetMultipartBodyBinary(patternBytes(100_000, 3)));
    rest.PartSelector = '';
  };
  const rest = connected();
  const unknownLength = new quorvan.Stream();
  succeeds(unknownLength, unknownLength.SetSourceBytes(patternBytes(100_000, 3)));
  for (const [streamPart, framing] of [
    [null, 'content-length'],
    [Object.assign(new quorvan.Stream(), { SourceFile: file }), 'content-length'],
    [unknownLength, 'transfer-encoding'],
  ]) {
    compose(rest, streamPart);
    const answer = seen(rest, rest.FullRequestMultipart('POST', '/form-data'));
    assert.equal(answer.entries.note, 'één');
    assert.deepEqual(answer.entries.file, { file: 'part.bin', type: 'application/octet-stream', text: patternBytes(100_000, 3).toString('latin1') });
    assert.match(answer.headers['content-type'], /^multipart\/form-data; boundary=-{12}(0\d){12}$/);
    assert.ok(answer.headers[framing], framing);
    if (framing === 'content-length') assert.equal(Number(answer.headers['content-length']), answer.body.length);
  }

  // A nested part has a boundary of its own, and a gzip stream part is compressed on the way.
  rest.ClearAllParts();
  rest.PartSelector = '1';
  rest.AddHeader('Content-Type', 'multipart/mixed');
  rest.PartSelector = '1.1';
  rest.AddHeader('Content-Type', 'text/plain');
  rest.SetMultipartBodyString('inner');
  rest.PartSelector = '2';
  rest.AddHeader('Content-Type', 'application/octet-stream');
  rest.AddHeader('Content-Encoding', 'gzip');
  rest.SetMultipartBodyStream(Object.assign(new quorvan.Stream(), { SourceFile: file }));
  rest.PartSelector = '';
  const nested = seen(rest, rest.FullRequestMultipart('POST', '/'));
  assert.equal(nested.headers['transfer-encoding'], 'chunked');
  const [outer] = /boundary=(\S+)/.exec(nested.headers['content-type']).slice(1);
  const inner = /multipart\/mixed; boundary=(\S+)/.exec(nested.body)[1];
  assert.notEqual(inner, outer);
  assert.ok(nested.body.includes(`--${inner}\r\nContent-Type: text/plain\r\n\r\ninner\r\n--${inner}--\r\n`));
  const gzipped = nested.body.split('Content-Encoding: gzip\r\n\r\n')[1].split(`\r\n--${outer}--`)[0];
  assert.deepEqual(zlib.gunzipSync(Buffer.from(gzipped, 'latin1')), patternBytes(100_000, 3));

  rest.PartSelector = '1002';
  fails(rest, rest.SetMultipartBodyString('x'), 'Must first set the PartSelector');
  rest.PartSelector = '';
  fails(rest, rest.SetMultipartBodyString('x'), 'Must first set the PartSelector');
});

test('part header values with non-ASCII text go out as UTF-8, as written, and reach Response.formData()', () => {
  const rest = connected();
  rest.PartSelector = '1';
  rest.AddHeader('Content-Disposition', 'form-data; name="naïve"; filename="résumé €.txt"');
  rest.AddHeader('Content-Type', 'text/plain');
  succeeds(rest, rest.SetMultipartBodyString('x'));
  rest.PartSelector = '';
  const answer = seen(rest, rest.FullRequestMultipart('POST', '/form-data'));
  assert.deepEqual(answer.entries, { naïve: { file: 'résumé €.txt', type: 'text/plain', text: 'x' } });
  const body = Buffer.from(answer.body, 'latin1').toString('utf8');
  assert.ok(body.includes('\r\nContent-Disposition: form-data; name="naïve"; filename="résumé €.txt"\r\n'), body);
});

test('a body waits for 100 Continue when the request expects it, and a refusal in its place is the answer', async () => {
  const { startNodePeer } = require('../../support');
  const peer = await startNodePeer(() =>
    require('http')
      .createServer((request, response) => request.resume().on('end', () => response.end('stored')))
      .on('checkContinue', (request, response) => {
        if (request.url === '/refuse') return response.writeHead(403, { 'Content-Length': 6 }).end('denied');
        response.writeContinue();
        request.resume().on('end', () => response.end('stored'));
      }),
  );
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', peer.port, false, true));
  rest.AddHeader('Expect', '100-continue');
  assert.equal(succeeds(rest, rest.FullRequestString('PUT', '/ok', 'body')), 'stored');
  fails(rest, rest.FullRequestString('PUT', '/refuse', 'body'), 'answered before the request body was sent');
  assert.equal(rest.ResponseStatusCode, 403);
  assert.equal(succeeds(rest, rest.ReadRespBodyString()), 'denied');
  await peer.stop();
});
