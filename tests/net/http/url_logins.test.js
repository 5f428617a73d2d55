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

// No log line shows the password of a URL's login, as written or escaped: a user name that decodes to a user
// and a password ("u%3Apw") is sent as them, and the login that the URL gives the request is a user and a
// password too. A URL without a login is logged as it stands.
test('no log line shows the password of a URL login, escaped or not, quiet or verbose', async (t) => {
  const nginx = await startNginx({ tls: true, users: { u: 'Sec9ret' } });
  t.after(() => nginx.stop());
  const roots = new quorvan.TrustedRoots();
  succeeds(roots, roots.LoadCaCertsPem(nginx.identity.path));
  succeeds(roots, roots.Activate());
  t.after(() => roots.Deactivate());
  const members = {
    'Http.QuickGetStr': (verbose, url) => {
      const http = Object.assign(new quorvan.Http(), { VerboseLogging: verbose });
      return [http, http.QuickGetStr(url)];
    },
    'Http.Download': (verbose, url) => {
      const http = Object.assign(new quorvan.Http(), { VerboseLogging: verbose });
      return [http, http.Download(url, nginx.folder.path('download.txt')) ? 'admitted' : null];
    },
    'Mht.GetMHT': (verbose, url) => {
      const mht = Object.assign(new quorvan.Mht(), { VerboseLogging: verbose });
      return [mht, mht.GetMHT(url)];
    },
  };
  const base = `127.0.0.1:${nginx.port}/basic/index.txt`;
  // [login, whether nginx admits it]
  const logins = [['u:Sec9ret', true], ['u%3ASec9ret', false], ['u%3aSec9ret', false], ['u%3A%53ec9ret', false], ['u:%53ec9ret', true]];
  const wrong = [];
  for (const [member, fetch] of Object.entries(members)) {
    for (const verbose of [false, true]) {
      for (const [login, admitted] of logins) {
        const [object, got] = fetch(verbose, `https://${login}@${base}`);
        const row = `${member} ${login} verbose=${verbose}`;
        if ((got?.includes('admitted') ?? false) !== admitted) wrong.push(`${row}: ${got === null ? 'refused' : 'admitted'}`);
        const shown = object.LastErrorText.split('\n').filter((line) => /ec9ret/.test(line));
        if (shown.length) wrong.push(`${row} logged ${shown.map((line) => line.trim()).join(' | ')}`);
      }
      const [object] = fetch(verbose, `https://${base}`);
      if (!object.LastErrorText.includes(`https://${base}`)) wrong.push(`${member} verbose=${verbose} logged no plain URL`);
    }
  }
  assert.deepEqual(wrong, []);
});
