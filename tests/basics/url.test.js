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
