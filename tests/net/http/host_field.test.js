'use strict';

// The Host field and the absolute target through a proxy name the port unless it is the scheme's own, as
// Python's http.client writes them.
const assert = require('node:assert/strict');
const path = require('node:path');
const { before, test } = require('node:test');
const { quorvan, fails, python, startPeer, succeeds } = require('../../support');

const shapes = [['http', 80], ['http', 443], ['https', 443], ['https', 80], ['http', 8080]];
// The Host value that http.client writes for each shape.
const expected = python(`
import http.client
out = []
for scheme, port in data:
    kind = http.client.HTTPSConnection if scheme == 'https' else http.client.HTTPConnection
    c = kind('127.0.0.1', port)
    c.putrequest('GET', '/b')
    out.append(next(l for l in c._buffer if l.startswith(b'Host:')).decode()[6:])
print(json.dumps(out))
`, shapes);
const rows = shapes.map(([scheme, port], i) => ({ url: `${scheme}://127.0.0.1:${port}/b`, scheme, host: expected[i] }));

let proxy;  // Python's http.server, answering each request with its target and fields.
let proxy6;  // The same on ::1.
const echoPeer = (address) => startPeer('/usr/bin/python3', (port) => [path.join(__dirname, 'echo_peer.py'), String(port), address]);
before(async () => ([proxy, proxy6] = await Promise.all([echoPeer('127.0.0.1'), echoPeer('::1')])));
const hostIn = (head) => /\r\nHost: ([^\r]*)\r\n/.exec(head)?.[1];

test('the members that write a request head name the port unless it is the scheme\'s own', () => {
  assert.deepEqual(expected, ['127.0.0.1', '127.0.0.1:443', '127.0.0.1', '127.0.0.1:80', '127.0.0.1:8080']);
  const writers = [
    ['Http.RenderGet', () => new quorvan.Http(), (o, url) => o.RenderGet(url)],
  ];
  for (const [member, make, write] of writers) {
    for (const { url, host } of rows) {
      const object = make();
      assert.equal(hostIn(succeeds(object, write(object, url))), host, `${member} ${url}`);
    }
  }
});

test('through a proxy, Http and Upload send the target to the port that the URL names', () => {
  for (const { url, host } of rows.filter((row) => row.scheme === 'http')) {
    const http = Object.assign(new quorvan.Http(), { ProxyDomain: '127.0.0.1', ProxyPort: proxy.port });
    const seen = JSON.parse(succeeds(http, http.QuickGetStr(url)));
    assert.deepEqual([seen.path, seen.headers.Host], [`http://${host}/b`, host], `Http ${url}`);

    const upload = Object.assign(new quorvan.Upload(), {
      Hostname: '127.0.0.1',
      Port: Number(new URL(url).port || 80),
      Path: '/b',
      Expect100Continue: false,
      ProxyDomain: '127.0.0.1',
      ProxyPort: proxy.port,
    });
    upload.AddParam('a', '1');
    succeeds(upload, upload.BlockingUpload());
    const posted = JSON.parse(upload.ResponseBodyStr);
    assert.deepEqual([posted.path, posted.headers.Host], [`http://${host}/b`, host], `Upload ${url}`);
  }
});

test('Rest.Connect removes a prefix after a leading blank, and refuses a URL with a port or a path', () => {
  for (const given of ['127.0.0.1', ' http://127.0.0.1', '\thttps://127.0.0.1 ']) {
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect(given, proxy.port, false, false));
    const seen = JSON.parse(succeeds(rest, rest.FullRequestNoBody('GET', '/r')));
    assert.deepEqual([seen.path, seen.headers.Host], ['/r', `127.0.0.1:${proxy.port}`], JSON.stringify(given));
  }
  for (const given of [` http://127.0.0.1:${proxy.port}`, 'http://127.0.0.1/', `http://127.0.0.1:${proxy.port}/p?q=1`, 'http://u:pw@127.0.0.1/']) {
    const rest = new quorvan.Rest();
    fails(rest, rest.Connect(given, proxy.port, false, false), 'a URL with a port or a path');
    assert.doesNotMatch(rest.LastErrorText, /pw@/, given);
  }
});

test('Rest writes its Host field as http.client does, and refuses a host name that holds a port', () => {
  // Each host as given, its server's port, and the Host value that Python's http.client writes for it.
  const [v4, v6] = python(`
import http.client
out = []
for host, port in data:
    c = http.client.HTTPConnection(host, port)
    c.putrequest('GET', '/r')
    out.append(next(l for l in c._buffer if l.startswith(b'Host:')).decode()[6:])
print(json.dumps(out))
`, [['127.0.0.1', proxy.port], ['::1', proxy6.port]]);
  for (const [given, port, host] of [['::1', proxy6.port, v6], ['[::1]', proxy6.port, v6], ['http://[::1]', proxy6.port, v6], ['127.0.0.1', proxy.port, v4]]) {
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect(given, port, false, false));
    const seen = JSON.parse(succeeds(rest, rest.FullRequestNoBody('GET', '/r')));
    assert.equal(seen.headers.Host, host, given);
  }
  assert.deepEqual([v4, v6], [`127.0.0.1:${proxy.port}`, `[::1]:${proxy6.port}`]);
  for (const given of [`127.0.0.1:${proxy.port}`, '127.0.0.1:', 'http://127.0.0.1:', `[::1]:${proxy6.port}`, '[::1]:', 'u:pw@127.0.0.1']) {
    const rest = new quorvan.Rest();
    fails(rest, rest.Connect(given, proxy.port, false, false), /holds a port|a URL with a port/);
    assert.doesNotMatch(rest.LastErrorText, /pw@/, given);
  }
});
