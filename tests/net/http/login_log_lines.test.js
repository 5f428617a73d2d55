'use strict';

// Every log line that shows a login or a URL shows it through one mask: the password of a URL's login, written
// or escaped ("u%3Apw@"), and what follows the ':' of a login, which Basic sends as the password's start. A
// login without a ':' and a URL without a login are logged as they stand. nginx and tinyproxy are the peers.

const assert = require('node:assert/strict');
const { test } = require('node:test');

const { quorvan, startPeer, tempFolder } = require('../../support');
const { startNginx } = require('./peers');

const folder = tempFolder();

test('no log line shows the password of a login or of a URL, whichever member logs it', async (t) => {
  const nginx = await startNginx({ users: { me: 'pw' } });
  t.after(() => nginx.stop());
  const config = (port) => folder.write('proxy.conf', `Port ${port}\nListen 127.0.0.1\nBasicAuth me pw\n`);
  const proxy = await startPeer('tinyproxy', (port) => ['-d', '-c', config(port)]);
  t.after(() => proxy.stop());
  const P = nginx.port;
  const members = {
    'Socket.Connect with a URL': (arg) => {
      const socket = new quorvan.Socket();
      socket.Connect(arg, P, false, 5000);
      return socket;
    },
    'Http.ProxyLogin, Basic': (login) => {
      const http = Object.assign(new quorvan.Http(), { ProxyDomain: '127.0.0.1', ProxyPort: proxy.port, ProxyLogin: login, ProxyPassword: 'pw', ProxyAuthMethod: 'basic' });
      http.QuickGetStr(`${nginx.url}/index.txt`);
      return http;
    },
    'Socket.HttpProxyUsername': (login) => {
      const socket = Object.assign(new quorvan.Socket(), { HttpProxyHostname: '127.0.0.1', HttpProxyPort: proxy.port, HttpProxyUsername: login, HttpProxyPassword: 'pw' });
      socket.Connect('127.0.0.1', P, false, 5000);
      return socket;
    },
    'Http.Login with a domain, Basic': (login) => {
      const http = Object.assign(new quorvan.Http(), { Login: login, Password: 'pw', BasicAuth: true });
      http.QuickGetStr(`${nginx.url}/basic/index.txt`);
      return http;
    },
    'Mht.WebSiteLogin with a domain': (login) => {
      const mht = Object.assign(new quorvan.Mht(), { WebSiteLogin: login, WebSitePassword: 'pw' });
      mht.GetMHT(`${nginx.url}/basic/index.txt`);
      return mht;
    },
  };
  // [member, what it is given, the lines it must log]
  const rows = [
    ['Socket.Connect with a URL', `http://u%3ApwQZ@127.0.0.1:${P}/`, [`arg1: http://u%3A****@127.0.0.1:${P}/`]],
    ['Socket.Connect with a URL', `http://127.0.0.1:${P}/x?a=b`, [`arg1: http://127.0.0.1:${P}/x?a=b`]],
    ['Http.ProxyLogin, Basic', 'u:pwQZ', ['proxyLogin: u:****']],
    ['Http.ProxyLogin, Basic', 'me', ['proxyLogin: me']],
    ['Socket.HttpProxyUsername', 'u:pwQZ', ['proxyUsername: u:****']],
    ['Socket.HttpProxyUsername', 'me', ['proxyUsername: me']],
    ['Http.Login with a domain, Basic', 'D\\u:pwQZ', ['loginValue: D\\u:****', 'Set http.Login = "u:****"']],
    ['Http.Login with a domain, Basic', 'D\\me', ['loginValue: D\\me', 'Set http.Login = "me"']],
    ['Mht.WebSiteLogin with a domain', 'D\\u:pwQZ', ['loginValue: D\\u:****', 'Set http.Login = "u:****"']],
  ];
  const wrong = [];
  for (const [member, given, expected] of rows) {
    const lines = members[member](given).LastErrorText.split('\n').map((line) => line.trim());
    const shown = lines.filter((line) => line.includes('pwQZ'));
    if (shown.length) wrong.push(`${member} ${given} logged ${shown.join(' | ')}`);
    for (const line of expected) if (!lines.includes(line)) wrong.push(`${member} ${given} logged no "${line}"`);
  }
  assert.deepEqual(wrong, []);
});
