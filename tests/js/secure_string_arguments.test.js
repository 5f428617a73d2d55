'use strict';

// The members of other classes that take a SecureString, each against a peer that sees the secret.

const assert = require('node:assert/strict');
const { createCipheriv, createDecipheriv, randomBytes } = require('node:crypto');
const path = require('node:path');
const { test } = require('node:test');
const { quorvan, fails, runTask, startNodePeer, startPeer, succeeds } = require('../support');
const { keyPath, sshKey } = require('../support/sshd');

const { Crypt2, Http, SecureString, Ssh, SshTunnel } = quorvan;

function secure(text) {
  const secret = new SecureString();
  succeeds(secret, secret.Append(text));
  return secret;
}

test('Crypt2 enciphers the text of a SecureString in its Charset, as node:crypto does', () => {
  const [key, iv] = [randomBytes(32), randomBytes(16)];
  const crypt = Object.assign(new Crypt2(), {
    CryptAlgorithm: 'aes', CipherMode: 'cbc', KeyLength: 256, SecretKey: key, IV: iv, EncodingMode: 'base64', Charset: 'windows-1252',
  });
  const text = 'grün €';
  const cipher = createCipheriv('aes-256-cbc', key, iv);
  const expected = Buffer.concat([cipher.update(Buffer.from([0x67, 0x72, 0xfc, 0x6e, 0x20, 0x80])), cipher.final()]);
  assert.equal(crypt.EncryptSecureENC(secure(text)), expected.toString('base64'));

  // The decrypted text is appended, and what cannot be decrypted leaves the string as it was.
  const out = secure('> ');
  succeeds(crypt, crypt.DecryptSecureENC(expected.toString('base64'), out));
  assert.equal(out.Access(), `> ${text}`);
  const decipher = createDecipheriv('aes-256-cbc', key, iv);
  assert.equal(Buffer.concat([decipher.update(expected), decipher.final()]).toString('latin1'), 'gr\xfcn \x80');

  assert.equal(crypt.DecryptSecureENC(expected.subarray(0, 10).toString('base64'), out), false);
  assert.equal(out.Access(), `> ${text}`);
});

test('Ssh and SshTunnel log in with the texts of SecureStrings', async () => {
  const script = path.join(__dirname, '../net/ssh/login_server.py');
  const server = await startPeer('/usr/bin/python3', (port) => [script, String(port), keyPath('host', 'ed25519')]);

  for (const Class of [Ssh, SshTunnel]) {
    const connected = () => {
      const client = Object.assign(new Class(), { ReadTimeoutMs: 60_000 });
      succeeds(client, client.Connect('127.0.0.1', server.port));
      return client;
    };

    const client = connected();
    fails(client, client.AuthenticateSecPw(secure('plain'), secure('wrong')), 'invalid login');
    assert.doesNotMatch(client.LastErrorText, /wrong/);
    // The server takes the password in ANSI, as for AuthenticatePw.
    succeeds(client, client.AuthenticateSecPw(secure('plain'), secure('grün')));
    fails(client, client.AuthenticateSecPw(secure('plain'), secure('grün')), 'Already authenticated.');

    // A password alone is only half of what "both" needs.
    const half = connected();
    fails(half, half.AuthenticateSecPw(secure('both'), secure('secret')), 'partial success');
    const both = connected();
    const task = await runTask(both.AuthenticateSecPwPkAsync(secure('both'), secure('secret'), sshKey()));
    assert.ok(task.GetResultBool(), task.ResultErrorText);
    fails(both, both.AuthenticateSecPw(secure('both'), secure('secret')), 'Already authenticated.');
  }
});

test('Http sends the password of a SecureString, and keeps it out of the log', async () => {
  const server = await startNodePeer(() =>
    require('http').createServer((request, response) => {
      const expected = `Basic ${Buffer.from('me:a secret').toString('base64')}`;
      if (request.headers.authorization === expected) return response.end('in');
      response.writeHead(401, { 'WWW-Authenticate': 'Basic realm="r"' }).end();
    }),
  );
  const http = Object.assign(new Http(), { Login: 'me', BasicAuth: true });
  succeeds(http, http.SetSecurePassword(secure('a secret')));
  assert.equal(succeeds(http, http.QuickGetStr(`http://127.0.0.1:${server.port}/`)), 'in');
  assert.doesNotMatch(http.LastErrorText, /a secret|YSBzZWNyZXQ/);

  succeeds(http, http.SetSecurePassword(secure('another')));
  fails(http, http.QuickGetStr(`http://127.0.0.1:${server.port}/`), '401');
});
