'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan } = require('../support');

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

test('what URL would read otherwise', () => {
  for (const [text, expected] of [
    ['server', { Host: 'server', HostType: 'dns', Path: '/' }],
    ['wss://10.0.0.1/', { Port: 443, Ssl: false, HostType: 'ipv4' }],
    ['http://[fe80::1%4]:0', { Host: 'fe80::1', HostType: 'ipv6', Port: 80 }],
    ['http://u@\t[fe80::1]:81/', { Host: 'fe80::1', HostType: 'ipv6', Port: 81 }],
    ['ftp://u:p:w@server/f?x#y&z', { Password: 'p:w', Query: 'x#y&z', Frag: '' }],
  ]) {
    const url = parse(text);
    for (const [name, value] of Object.entries(expected)) assert.equal(url[name], value, `${name} of ${text}`);
  }
  for (const text of [' ', 'file:///c:/dir/f.txt']) assert.equal(new Url().ParseUrl(text), false);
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
