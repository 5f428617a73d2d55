'use strict';

// HTTP Digest against lighttpd, which checks the answers itself.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { before, after, test } = require('node:test');
const { quorvan, fails, startNodePeer, startPeer, succeeds, tempFolder } = require('../support');

const realm = 'Lab, east';
const password = 'päss wörd';
const folder = tempFolder();
let lighttpd;

before(async () => {
  // lighttpd asks for UTF-8, so the login goes in UTF-8 too.
  const line = (login) => `${login}:${realm}:${crypto.createHash('md5').update(`${login}:${realm}:${password}`).digest('hex')}\n`;
  const users = folder.write('users', line('ann') + line('Jörg'));
  for (const area of ['both', 'md5', 'sha256']) folder.write(`www/${area}/a.txt`, `inside ${area}`);

  // "both" sends one WWW-Authenticate field for each algorithm, SHA-256 first.
  const areas = { both: 'SHA-256|MD5', md5: 'MD5', sha256: 'SHA-256' };
  const rules = Object.entries(areas).map(
    ([area, algorithm]) =>
      `"/${area}/" => ("method" => "digest", "algorithm" => "${algorithm}", "realm" => "${realm}", "require" => "valid-user")`,
  );
  const config = (port) => `
    server.document-root = "${folder.path('www')}"
    server.bind = "127.0.0.1"
    server.port = ${port}
    server.errorlog = "${folder.path('error.log')}"
    server.modules += ("mod_auth", "mod_authn_file")
    auth.backend = "htdigest"
    auth.backend.htdigest.userfile = "${users}"
    auth.require = (${rules.join(', ')})`;
  lighttpd = await startPeer('/usr/sbin/lighttpd', (port) => ['-D', '-f', folder.write('conf', config(port))]);
});

after(() => lighttpd?.stop());

test('lighttpd lets in the right password only, whichever field offers MD5, with a login beyond ASCII', () => {
  // The query is part of what the answer signs.
  const url = (area) => `http://127.0.0.1:${lighttpd.port}/${area}/a.txt?name=a%20b&é`;
  const login = (Login, Password) => Object.assign(new quorvan.Http(), { Login, Password, DigestAuth: true, VerboseLogging: true });

  for (const [area, user] of [['both', 'ann'], ['md5', 'Jörg']]) {
    const http = login(user, password);
    assert.equal(succeeds(http, http.QuickGetStr(url(area))), `inside ${area}`);
    assert.equal(http.LastErrorText.includes(password), false);

    const wrong = login(user, 'pass word');
    fails(wrong, wrong.QuickGetStr(url(area)), 'because of HTTP response code');
    assert.equal(wrong.LastStatus, 401);
  }

  const http = login('ann', password);
  fails(http, http.QuickGetStr(url('sha256')), 'The server offers no Digest challenge that can be answered.');
});

test('without charset=UTF-8 the login goes in Windows-1252, and one that it cannot carry whole is never sent', async () => {
  // A server that checks the answer for the login's bytes as Windows-1252 would give them, and records each one.
  const record = tempFolder().path('authorizations');
  const peer = await startNodePeer((record) => {
    const crypto = require('node:crypto');
    const md5 = (...parts) => crypto.createHash('md5').update(Buffer.concat(parts.map((p) => Buffer.from(p, 'latin1')))).digest('hex');
    return require('node:http').createServer((request, response) => {
      const authorization = request.headers.authorization;
      if (!authorization) {
        response.writeHead(401, { 'WWW-Authenticate': 'Digest realm="r", nonce="abc", qop="auth"' }).end();
        return;
      }
      require('node:fs').appendFileSync(record, `${authorization}\n`);
      const field = (name) => new RegExp(`${name}="?([^",]*)`).exec(Buffer.from(authorization, 'latin1').toString('latin1'))[1];
      const ha1 = md5(field('username'), ':r:', 'p');
      const expected = md5(ha1, ':abc:', field('nc'), ':', field('cnonce'), ':auth:', md5(`${request.method}:${field('uri')}`));
      response.writeHead(field('response') === expected ? 200 : 403).end(Buffer.from(field('username'), 'latin1').toString('hex'));
    });
  }, record);

  const url = `http://127.0.0.1:${peer.port}/a`;
  const sent = () => (require('node:fs').existsSync(record) ? require('node:fs').readFileSync(record, 'latin1') : '');
  for (const [Login, bytes] of [['ann', '616e6e'], ['café', '636166e9'], ['€', '80']]) {
    const http = Object.assign(new quorvan.Http(), { Login, Password: 'p', DigestAuth: true });
    assert.equal(succeeds(http, http.QuickGetStr(url)), bytes);
  }
  const before = sent();
  for (const Login of ['日本x', '😀', 'aā']) {
    const http = Object.assign(new quorvan.Http(), { Login, Password: 'p', DigestAuth: true });
    fails(http, http.QuickGetStr(url), 'Charset: windows-1252');
  }
  assert.equal(sent(), before);
  peer.stop();
});
