'use strict';

// A client that is left at its defaults verifies the server's certificate: against real servers whose
// certificates are of an authority that this process does not trust, each client class refuses before it
// sends anything of its own, and connects once that authority is trusted.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { quorvan, fails, run, startPeer, succeeds, tempFolder } = require('../../support');
const { makeRoot } = require('../../support/certificates');
const { startDovecot, users } = require('../../support/dovecot');
const { startNginx } = require('../http/peers');
const { startVsftpd } = require('../../transfer/ftp/peers');

const refusal = 'Server certificate verification failed.';

/** Trusts the certificates of the PEM file `pemPath` until the end of the test `t`. */
function trustFile(t, pemPath) {
  const roots = new quorvan.TrustedRoots();
  succeeds(roots, roots.LoadCaCertsPem(pemPath));
  succeeds(roots, roots.Activate());
  t.after(() => roots.Deactivate());
}

/** Whether a file holds `text`; a file that was never written holds nothing. */
const holds = (file, text) => fs.existsSync(file) && fs.readFileSync(file, 'latin1').includes(text);

/** A row against nginx over TLS, whose certificate is its own authority; `row(nginx)` gives the rest of it. */
async function nginxRow(t, row) {
  const nginx = await startNginx({ tls: true });
  t.after(() => nginx.stop());
  return { authority: nginx.identity.path, names: ['CN=localhost', 'CN=localhost'], ...row(nginx) };
}

const restSkip = 'or give UseConnection a Socket whose RequireSslCertVerify is false to skip the check.';

/** OAuth2 refreshing a token at nginx's token endpoint, over a Socket of its own when `overSocket`. */
const oauth2Row = (nginx, overSocket) => ({
  client: () => {
    const oauth = Object.assign(new quorvan.OAuth2(), { TokenEndpoint: `https://localhost:${nginx.port}/token`, ClientId: 'app', RefreshToken: 'old' });
    if (overSocket) oauth.UseConnection(new quorvan.Socket());
    return oauth;
  },
  attempt: (oauth) => oauth.RefreshAccessToken(),
  leaked: (oauth) => oauth.AccessToken === 'granted',
});

// Each row starts its server, and gives the PEM file of the server's authority, the subject and issuer of the
// server's certificate, and a client for it. `attempt` is what the client does first; `leaked` tells whether
// anything of the caller's reached the server.
const rows = {
  async Socket(t) {
    const root = makeRoot('/CN=Socket Test Root');
    const identity = root.issue('/CN=localhost', { san: 'DNS:localhost,IP:127.0.0.1' });
    const server = await startPeer('openssl', (port) => [
      ...['s_server', '-quiet', '-accept', `127.0.0.1:${port}`, '-cert', identity.path, '-key', identity.keyPath],
    ]);
    t.after(() => server.stop());
    return {
      authority: root.path,
      names: ['CN=localhost', 'CN=Socket Test Root'],
      client: () => Object.assign(new quorvan.Socket(), { MaxReadIdleMs: 60_000 }),
      attempt: (socket) => socket.Connect('127.0.0.1', server.port, true, 60_000),
      leaked: (socket) => socket.IsConnected,
    };
  },

  async Http(t) {
    const nginx = await startNginx({ tls: true });
    t.after(() => nginx.stop());
    const log = path.join(tempFolder().path(''), 'session.log');
    return {
      authority: nginx.identity.path,
      names: ['CN=localhost', 'CN=localhost'],
      client: () => Object.assign(new quorvan.Http(), { Login: 'ann', Password: 'secret', BasicAuth: true, SessionLogFilename: log }),
      attempt: (http) => http.QuickGetStr(`${nginx.url}/index.txt`) === 'hello',
      leaked: () => holds(log, 'Authorization'),
    };
  },

  async 'MailMan SMTP STARTTLS'(t) {
    const keys = tempFolder();
    run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
      '-keyout', keys.path('key.pem'), '-out', keys.path('cert.pem')]);
    const mail = tempFolder();
    const server = await startPeer('/usr/bin/python3', (port) => [
      path.join(__dirname, '../../mail/smtp_server.py'), 'starttls', String(port), mail.path(''),
      keys.path('cert.pem'), keys.path('key.pem')]);
    t.after(() => server.stop());
    const settings = { SmtpHost: 'localhost', SmtpPort: server.port, StartTLS: true, SmtpUsername: 'ann', SmtpPassword: 'secret pw' };
    return {
      authority: keys.path('cert.pem'),
      names: ['CN=localhost', 'CN=localhost'],
      client: () => Object.assign(new quorvan.MailMan(), { ReadTimeout: 20, ...settings }),
      attempt: (mailman) => mailman.SendMime('ann@example.com', 'bob@example.org', 'Subject: hi\r\n\r\nhi\r\n'),
      // The log has the server's lines, and ours ending in "<CRLF>".
      leaked: (mailman) => /(AUTH|MAIL FROM)[^\n]*<CRLF>/.test(mailman.SmtpSessionLog) || fs.readdirSync(mail.path('')).length > 0,
    };
  },

  async 'Imap STARTTLS'(t) {
    const dovecot = await startDovecot();
    t.after(() => dovecot.stop());
    return {
      authority: dovecot.folder.path('cert.pem'),
      names: ['CN=localhost', 'CN=localhost'],
      client: () => Object.assign(new quorvan.Imap(), { Port: dovecot.port, StartTls: true, KeepSessionLog: true }),
      attempt: (imap) => imap.Connect('localhost') && imap.Login('anna', users.anna),
      leaked: (imap) => /REQUEST----\r\n\S+ (LOGIN|AUTHENTICATE)/.test(imap.SessionLog),
    };
  },

  async 'Ftp2 FTPS'(t) {
    const vsftpd = await startVsftpd({ tls: true });
    t.after(() => vsftpd.stop());
    const settings = { Hostname: '127.0.0.1', Port: vsftpd.port, AuthTls: true, KeepSessionLog: true, ReadTimeout: 10 };
    return {
      authority: vsftpd.identity.path,
      names: ['CN=127.0.0.1', 'CN=127.0.0.1'],
      client: () => Object.assign(new quorvan.Ftp2(), settings),
      attempt: (ftp) => ftp.Connect(),
      leaked: (ftp) => /USER|PASS/.test(ftp.SessionLog),
    };
  },

  // Rest, and WebSocket and OAuth2 through it, skip the check only over a Socket that the application gives.
  Rest: (t) =>
    nginxRow(t, (nginx) => ({
      skip: restSkip,
      client: () => {
        const rest = new quorvan.Rest();
        rest.SetAuthBasic('ann', 'secret');
        return rest;
      },
      attempt: (rest) => rest.Connect('localhost', nginx.port, true, false) && rest.FullRequestNoBody('GET', '/index.txt') === 'hello',
      leaked: (rest) => rest.ResponseStatusCode === 200,
    })),

  // OAuth2 asks its token endpoint through a Rest of its own, or over the Socket given to UseConnection, which
  // speaks for itself.
  OAuth2: (t) => nginxRow(t, (nginx) => ({ skip: restSkip, ...oauth2Row(nginx, false) })),
  'OAuth2 over a Socket': (t) => nginxRow(t, (nginx) => oauth2Row(nginx, true)),

  // Rss, as Atom and Spider, has no way to skip it.
  async Rss(t) {
    const nginx = await startNginx({ tls: true });
    t.after(() => nginx.stop());
    nginx.folder.write('www/feed.rss', '<rss version="2.0"><channel><title>checked</title></channel></rss>');
    return {
      authority: nginx.identity.path,
      names: ['CN=localhost', 'CN=localhost'],
      skip: null,
      client: () => new quorvan.Rss(),
      attempt: (rss) => rss.DownloadRss(`https://localhost:${nginx.port}/feed.rss`),
      leaked: (rss) => rss.NumChannels === 1,
    };
  },
};

for (const [name, start] of Object.entries(rows)) {
  test(`${name} refuses by default a server of an untrusted authority, and takes it once that is trusted`, async (t) => {
    const { authority, names, skip = 'or set RequireSslCertVerify = false to skip the check.', client, attempt, leaked } = await start(t);

    const refusing = client();
    assert.equal(refusing.RequireSslCertVerify ?? true, true);
    fails(refusing, attempt(refusing), refusal);
    assert.equal(leaked(refusing), false, `something reached the server:\n${refusing.LastErrorText}`);
    // The failure names the certificate and the ways past it that the class has, and no other.
    const [subject, issuer] = names;
    const trust = `Trust its authority with TrustedRoots (LoadCaCertsPem or AddCert, then Activate)${skip ? `, ${skip}` : '.'}`;
    for (const text of [`(subject "${subject}", issuer "${issuer}")`, trust]) {
      assert.ok(refusing.LastErrorText.includes(text), `${text}\n${refusing.LastErrorText}`);
    }
    if (!skip) assert.doesNotMatch(refusing.LastErrorText, /RequireSslCertVerify/);

    trustFile(t, authority);
    const trusting = client();
    succeeds(trusting, attempt(trusting));
    assert.equal(leaked(trusting), true, 'the check of what reached the server sees nothing');
  });
}
