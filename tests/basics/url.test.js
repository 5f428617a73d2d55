'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan } = require('../support');

const { Url } = quorvan;

function parse(text) {
  const url = new Url();
  assert.ok(url.ParseUrl(text), text);
  return url;
}

test('the parts agree with URL', () => {
  const defaultPorts = { 'http:': 80, 'https:': 443, 'ws:': 80, 'wss:': 443, 'ftp:': 21 };
  for (const text of [
    'HTTPS://Host/a/b?x=1#top',
    'http://user:pw@host',
    'http://a?x=@b/',
    'http://a#@b/',
    'http://u:p@evil@host:81/a b',
    'http://a:8080/x',
    'http://[FE80::1]:8443/p',
    'ftp://host/f',
    'FTP://host:2121/x',
    'ws://host/',
    'wss://host/',
  ]) {
    const ours = parse(text);
    const { hostname, port, protocol, username, pathname, search, hash } = new URL(text);
    assert.deepEqual(
      [ours.Host, ours.Port, ours.Login, ours.PathWithQueryParams, ours.Frag],
      [hostname.replace(/[[\]]/g, ''), +port || defaultPorts[protocol], username, pathname + search, hash.slice(1)],
    );
  }
});

// A scheme without "//" has no authority, and the fragment begins at the first '#' of the path, whatever
// follows it: neither a login, a host nor a fragment comes from elsewhere in the text.
test('the scheme, the authority and the fragment are read as urllib.parse reads them', () => {
  const texts = [
    'mailto:a@b.test',
    'MAILTO:user:pw@b.test',
    'file:///etc/passwd',
    'file://server/share/f.txt',
    'data:text/plain,a@b',
    'javascript:alert(1)',
    'urn:isbn:0451450523',
    'http://h/p#frag?x=1',
    'http://h/p#a#b',
    'http://h/p#x?y#z',
    'http://h/p?a=1#frag?b',
    'http://h/p?q=1#a#b',
    'http://h/p?#f?',
  ];
  const theirs = python(`
from urllib.parse import urlsplit
out = []
for t in data:
    u = urlsplit(t)
    out.append([u.hostname or '', u.username or '', u.path or '/', u.query, u.fragment])
print(json.dumps(out))`, texts);
  texts.forEach((text, i) => {
    const url = new Url();
    const parsed = url.ParseUrl(text);
    const [host, login, path, query, fragment] = theirs[i];
    // A URL without a host fails, keeping what was read; its path is no page of a server.
    const expected = host ? [true, host, login, path, query, fragment] : [false, '', '', url.Path, '', ''];
    assert.deepEqual([parsed, url.Host, url.Login, url.Path, url.Query, url.Frag], expected, text);
  });
  // A host and its port written without a scheme are still a host and a port.
  assert.deepEqual(['Host', 'Port', 'Path'].map((name) => parse('localhost:8080/x?y')[name]), ['localhost', 8080, '/x']);
});

// urllib.parse reads "user" in "user:pw@host" as a scheme; a text that begins as a login with its password
// and a host, or names an http scheme with a single ':' before one, is that authority all the same.
test('a login and a host written without "//" are still the authority', () => {
  for (const [text, expected] of [
    ['user:pw@host/x', ['host', 80, false, 'user', 'pw', '/x']],
    ['user:pw@host:8080/x?q', ['host', 8080, false, 'user', 'pw', '/x']],
    ['user:p:w@[::1]:81', ['::1', 81, false, 'user', 'p:w', '/']],
    ['http:user:pw@host/x', ['host', 80, false, 'user', 'pw', '/x']],
    ['HTTPS:user:pw@host/x', ['host', 443, true, 'user', 'pw', '/x']],
    // So is another protocol's scheme, with that scheme's port: read as a login, its user would be the scheme.
    ['ftp:user:pw@host/x', ['host', 21, false, 'user', 'pw', '/x']],
    ['wss:user:pw@host/x', ['host', 443, false, 'user', 'pw', '/x']],
    ['file:user:pw@host:9/x', ['host', 9, false, 'user', 'pw', '/x']],
    // Any other is the login of a text without a scheme.
    ['foo:user:pw@host/x', ['host', 80, false, 'foo', 'user:pw', '/x']],
  ]) {
    const url = parse(text);
    assert.deepEqual([url.Host, url.Port, url.Ssl, url.Login, url.Password, url.Path], expected, text);
  }
  for (const text of ['news:user:pw@host.test', 'mailto:user:pw@b.test', 'http:/user:pw@host/x', 'http:x',
    'user:p/w@host', 'user:pw@/x', 'http:user:pw@h%0a/x', 'javascript:a(\'user:pw@h\')']) {
    const url = new Url();
    assert.equal(url.ParseUrl(text), false, text);
    assert.equal(url.Host, '', text);
  }
});

// A login without a password is still the login; a port above 65535, or one with anything but digits, is
// refused, not wrapped or cut; an explicit 0 is the port, and a one-letter host with a port is no drive letter.
test('a login without a password and the range of a port are read as urllib.parse reads them', () => {
  const texts = ['http://user@host.test/x', 'user@host.test/x', 'http:user@host.test/x', 'http://user:@host.test/x',
    'http://h.test:65535/x', 'http://h.test:00080/x', 'http://h.test:0/x', 'http://h.test:65536/x',
    'http://h.test:99999/x', 'http://h.test:4295985457/x', 'https://u@[::1]:70000/x',
    // A sign or a blank before the digits makes the text no port, whatever its value would wrap to.
    'http://h.test:+70000/x', 'http://h.test:+80/x', 'http://h.test:\t70000/x', 'http://h.test:-4294967216/x',
    'http://h.test:+4294967376/x', 'https://[::1]:+443/x',
    'http://h.test:80abc/x', 'http://h.test:1e3/x', 'http://h.test:8%30/x', 'http://h.test:/x', 'https://[::1]:0/x',
    'http://a:0/', 'http://a:8080/x', 'https://a/x', 'ws://b:0'];
  const theirs = python(`
from urllib.parse import urlsplit
out = []
for t in data:
    u = urlsplit(t if '//' in t else '//' + (t.split(':', 1)[1] if t.startswith('http:') else t))
    try:
        out.append([u.hostname, u.username or '', u.port])
    except ValueError:
        out.append(None)
print(json.dumps(out))`, texts);
  texts.forEach((text, i) => {
    const url = new Url();
    const parsed = url.ParseUrl(text);
    if (!theirs[i]) {
      assert.equal(parsed, false, text);
      assert.equal(url.Host, '', text);
      return;
    }
    const [host, login, port] = theirs[i];
    assert.deepEqual([parsed, url.Host, url.Login, url.Port], [true, host, login, port ?? (text.startsWith('https') ? 443 : 80)], text);
  });
});

test('what URL would read otherwise', () => {
  for (const [text, expected] of [
    ['server', { Host: 'server', HostType: 'dns', Path: '/' }],
    ['wss://10.0.0.1/', { Port: 443, Ssl: false, HostType: 'ipv4' }],
    ['ftps://h.test/x', { Port: 990, Ssl: false }],
    ['http://[fe80::1%4]:0', { Host: 'fe80::1', HostType: 'ipv6', Port: 0 }],
    ['http://u@\t[fe80::1]:81/', { Host: 'fe80::1', HostType: 'ipv6', Port: 81 }],
    ['ftp://u:p:w@server/f?x#y&z', { Password: 'p:w', Query: 'x#y&z', Frag: '' }],
  ]) {
    const url = parse(text);
    for (const [name, value] of Object.entries(expected)) assert.equal(url[name], value, `${name} of ${text}`);
  }
  // After a bracketed address comes ':' and the port or the end of the authority, nothing else. A text
  // refused for naming no host leaves the parts as the failure of an empty text does.
  const parts = (url) => [url.Host, url.Port, url.Ssl, url.Login, url.Password, url.Path, url.Query, url.Frag];
  const none = new Url();
  none.ParseUrl('');
  for (const text of [' ', 'file:///c:/dir/f.txt', 'file://c:/dir/f.txt', 'c:/dir/f.txt', 'c:/x', 'file:///dir/f',
    'http://[::1]19181/x', 'http://[::1]x:80/', 'http://u@[::1]]:80/', 'https://[::1] :80/', 'http://[::1:80/x']) {
    const url = new Url();
    assert.ok(url.ParseUrl('https://old.test:444/old?x=1#f'));
    assert.deepEqual([url.ParseUrl(text), parts(url)], [false, parts(none)], text);
  }
});

test('a text with a control character is no URL: refused wherever it stands, and the parts cleared', () => {
  const parts = (url) => [url.Host, url.Port, url.Ssl, url.Login, url.Password, url.Path, url.Query, url.Frag];
  // The parts that the failure of an empty text leaves.
  const none = new Url();
  assert.equal(none.ParseUrl(''), false);
  for (const c of ['\x01', '\x08', '\x0b', '\x0c', '\x1b', '\x1f', '\x7f']) {
    for (const text of [`garbage ${c} text`, `http://ho${c}st/p`, `http://host/p${c}q`, `http://host/p?q=${c}`, `http://host/p#${c}`, `http://u${c}:pw@host/`, `${c}http://host/`]) {
      const url = new Url();
      assert.ok(url.ParseUrl('https://old.test:444/old?x=1#f'));
      assert.equal(url.ParseUrl(text), false, JSON.stringify(text));
      assert.equal(url.LastMethodSuccess, false);
      assert.deepEqual(parts(url), parts(none), JSON.stringify(text));
    }
  }
  // A TAB is white space, and a byte above 0x7F is no control character.
  assert.equal(parse('\thttp://host/p\t').Host, 'host');
  assert.equal(parse('http://host/caf\u00e9\u0085').Path, '/caf\u00e9\u0085');
});
