'use strict';

// A login written in a URL is percent-decoded once before it is sent, as RFC 3986 (section 3.2.1) reads
// user information: "u:p%40ss@" logs in as "u" with the password "p@ss". nginx checks the Basic
// credentials over TLS, where every member sends them at its defaults.

const assert = require('node:assert/strict');
const { test } = require('node:test');

const { quorvan, succeeds } = require('../../support');
const { startNginx } = require('./peers');

test('a percent-encoded login in the URL logs in as its decoded text', async (t) => {
  // nginx ends a password of its file at ':'.
  const users = { u: 'p@ss', 'a b': 'y%z/\u00e9', plain: 'pw' };
  const nginx = await startNginx({ tls: true, users });
  t.after(() => nginx.stop());
  const roots = new quorvan.TrustedRoots();
  succeeds(roots, roots.LoadCaCertsPem(nginx.identity.path));
  succeeds(roots, roots.Activate());
  t.after(() => roots.Deactivate());

  const members = {
    'Http.QuickGetStr': (url) => new quorvan.Http().QuickGetStr(url),
    'Http.QuickGetStr, BasicAuth': (url) => Object.assign(new quorvan.Http(), { BasicAuth: true }).QuickGetStr(url),
    'Http.Download': (url) => {
      const http = new quorvan.Http();
      const file = nginx.folder.path('download.txt');
      return http.Download(url, file) ? nginx.folder.read('download.txt', 'utf8') : null;
    },
    'Mht.GetMHT': (url) => new quorvan.Mht().GetMHT(url),
  };
  const logins = [
    ['u:p%40ss', true], ['a%20b:y%25z%2F%C3%A9', true], ['plain:pw', true], ['pl%61in:%70w', true],
    // Decoded once: "%2540" is the three characters "%40", which is not u's password.
    ['u:p%2540ss', false], ['u:p%40s', false],
  ];
  const wrong = Object.entries(members).flatMap(([name, fetch]) => logins.flatMap(([login, admitted]) => {
    const got = fetch(`https://${login}@127.0.0.1:${nginx.port}/basic/index.txt`);
    return (got?.includes('admitted') ?? false) === admitted ? [] : [`${name} ${login}: ${got === null ? 'refused' : 'admitted'}`];
  }));
  assert.deepEqual(wrong, []);

  // What decodes to a CR, LF or NUL would end a line of the request, and fails it unsent, leaving the caller's
  // own login in place for the next call.
  for (const login of ['u%0D%0AX-Forged:%20y:pw', 'u:p%0Aw', 'u%00v:pw']) {
    const http = Object.assign(new quorvan.Http(), { Login: 'u', Password: 'p@ss' });
    assert.equal(http.QuickGetStr(`https://${login}@127.0.0.1:${nginx.port}/basic/index.txt`), null, login);
    assert.match(http.LastErrorText, /CR, LF or NUL; nothing was sent/, login);
    assert.deepEqual([http.Login, http.Password], ['u', 'p@ss'], login);
    assert.match(succeeds(http, http.QuickGetStr(`https://127.0.0.1:${nginx.port}/basic/index.txt`)), /admitted/, login);
  }
});
