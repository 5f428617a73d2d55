'use strict';

// A peer that sends a TLS handshake, or a proxy's answer, a byte at a time, each byte well within the read
// timeout, is cut off once the handshake or answer as a whole is late: implicit TLS, STLS, STARTTLS and AUTH TLS, and
// the answers of an HTTP proxy and a SOCKS5 proxy. Each call runs in its own process, which a generous fail-safe
// ends where the read would go on for ever.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { jsonFromChild, root, startNodePeer } = require('../support');
const { makeSelfSigned } = require('../support/certificates');

// `mode` names what comes before the trickle: nothing (implicit TLS), a POP3 or SMTP dialogue up to the reply to
// STLS, STARTTLS or AUTH TLS, or a proxy's request. The trickle of a TLS peer is a handshake record that never ends.
function trickler(mode) {
  const net = require('net');
  const drip = (socket, head, fill) => {
    socket.write(head);
    const timer = setInterval(() => (socket.destroyed ? clearInterval(timer) : socket.write(fill)), 100);
    socket.on('close', () => clearInterval(timer));
  };
  // A TLS server speaks after the ClientHello: the record starts once the client has sent its first bytes, so it
  // never comes in the same read as the reply that began TLS.
  const record = Buffer.from([0x16, 0x03, 0x03, 0x40, 0x00, 0x02, 0x00, 0x3f, 0xfc]);
  const tls = (socket) => socket.once('data', () => drip(socket, record, Buffer.from([0x03])));
  return net.createServer((socket) => {
    socket.on('error', () => {});
    if (mode === 'tls') return tls(socket);
    let pending = Buffer.alloc(0);
    let done = false;
    socket.on('data', (chunk) => {
      if (done) return;
      pending = Buffer.concat([pending, chunk]);
      if (mode === 'socks5') {
        // The method, then a reply whose bound name never ends.
        if (pending.length === 3) return socket.write(Buffer.from([5, 0]));
        if (pending.length > 3) {
          done = true;
          drip(socket, Buffer.from([5, 0, 0, 3, 255]), 'x');
        }
        return;
      }
      if (mode === 'http proxy') {
        if (!pending.includes('\r\n\r\n')) return;
        done = true;
        return drip(socket, 'HTTP/1.1 200 Connection established\r\nX-Wait: ', 'x');
      }
      for (let cut; !done && (cut = pending.indexOf('\r\n')) >= 0;) {
        const text = pending.subarray(0, cut).toString('latin1');
        pending = pending.subarray(cut + 2);
        const line = text.toUpperCase();
        const [tag, word] = mode === 'imap' ? [text.split(' ')[0], line.split(' ')[1]] : ['', line];
        const begins = { pop3: ['STLS', '+OK begin'], smtp: ['STARTTLS', '220 go ahead'], ftp: ['AUTH TLS', '234 go ahead'], imap: ['STARTTLS', `${tag} OK begin`] }[mode];
        if (word === begins[0]) {
          done = true;
          socket.write(`${begins[1]}\r\n`);
          tls(socket);
        } else if (mode === 'smtp') {
          socket.write(/^EHLO/.test(line) ? '250-host\r\n250 STARTTLS\r\n' : '250 ok\r\n');
        } else if (mode === 'ftp') {
          socket.write('200 ok\r\n');
        } else if (mode === 'imap') {
          socket.write(`${word === 'CAPABILITY' ? '* CAPABILITY IMAP4rev1 STARTTLS\r\n' : ''}${tag} OK done\r\n`);
        } else {
          socket.write(line === 'CAPA' ? '+OK\r\nSTLS\r\nUIDL\r\n.\r\n' : '+OK\r\n');
        }
      }
    });
    const greeting = { pop3: '+OK ready\r\n', smtp: '220 ready\r\n', ftp: '220 ready\r\n', imap: '* OK ready\r\n' }[mode];
    if (greeting) socket.write(greeting);
  });
}

// Runs `call` on a new object of `type` with `settings` in a fresh process: its result, success and log, or null
// where the fail-safe had to end it.
function callInChild(type, settings, call) {
  const source = `const quorvan = require(${JSON.stringify(root)});
    const object = Object.assign(new quorvan.${type}(), ${JSON.stringify(settings)});
    const result = (${call})(object);
    console.log(JSON.stringify({ result: Boolean(result), success: object.LastMethodSuccess, log: object.LastErrorText }));`;
  return jsonFromChild(source, { timeout: 40_000 });
}

const peers = {};
before(async () => {
  for (const mode of ['tls', 'pop3', 'smtp', 'ftp', 'imap', 'http proxy', 'socks5']) peers[mode] = await startNodePeer(trickler, mode);
});
after(async () => {
  for (const peer of Object.values(peers)) await peer.stop();
});

test('a handshake or proxy answer trickled a byte at a time fails with a log line', async () => {
  const handshake = /The TLS handshake came too slowly/;
  const mail = { RequireSslCertVerify: false, ReadTimeout: 1, PopUsername: 'u', PopPassword: 'p', MailHost: '127.0.0.1' };
  const pop3Through = { ...mail, MailHost: '127.0.0.1', MailPort: 110 };
  const rows = [
    ['POP3 implicit TLS', 'MailMan', { ...mail, MailPort: peers.tls.port, PopSsl: true }, (m) => m.Pop3BeginSession(), handshake],
    ['POP3 STLS', 'MailMan', { ...mail, MailPort: peers.pop3.port, Pop3Stls: true }, (m) => m.Pop3BeginSession(), handshake],
    ['SMTP implicit TLS', 'MailMan', { ...mail, SmtpHost: '127.0.0.1', SmtpPort: peers.tls.port, SmtpSsl: true }, (m) => m.SmtpConnect(), handshake],
    ['SMTP STARTTLS', 'MailMan', { ...mail, SmtpHost: '127.0.0.1', SmtpPort: peers.smtp.port, StartTLS: true }, (m) => m.SmtpConnect(), handshake],
    ['IMAP implicit TLS', 'Imap', { Port: peers.tls.port, Ssl: true, ReadTimeout: 1 }, (o) => o.Connect('127.0.0.1'), handshake],
    ['IMAP STARTTLS', 'Imap', { Port: peers.imap.port, StartTls: true, ReadTimeout: 1 }, (o) => o.Connect('127.0.0.1'), handshake],
    ['FTP AUTH TLS', 'Ftp2', { Hostname: '127.0.0.1', Port: peers.ftp.port, AuthTls: true, ReadTimeout: 1, IdleTimeoutMs: 1000 }, (f) => f.Connect(), handshake],
    ['REST TLS', 'Rest', { IdleTimeoutMs: 1000 }, `(r) => r.Connect('127.0.0.1', ${peers.tls.port}, true, false)`, handshake],
    ['HTTPS', 'Http', { ReadTimeout: 1, RequireSslCertVerify: false }, `(h) => h.QuickGetStr('https://127.0.0.1:${peers.tls.port}/')`, handshake],
    ['Socket TLS', 'Socket', { MaxReadIdleMs: 1000 }, `(s) => s.Connect('127.0.0.1', ${peers.tls.port}, true, 60000)`, handshake],
    ['HTTP proxy CONNECT', 'MailMan', { ...pop3Through, HttpProxyHostname: '127.0.0.1', HttpProxyPort: peers['http proxy'].port }, (m) => m.Pop3BeginSession(), /The HTTP proxy's answer came too slowly/],
    ['SOCKS5 reply', 'MailMan', { ...pop3Through, SocksVersion: 5, SocksHostname: '127.0.0.1', SocksPort: peers.socks5.port }, (m) => m.Pop3BeginSession(), /The SOCKS proxy's reply came too slowly/],
  ];
  // The listener's side: a client whose ClientHello never ends, from a process of its own, for the accept blocks.
  const server = makeSelfSigned('/CN=localhost', { key: 'rsa' });
  const client = (port) => `const c = require('net').connect(${port}, '127.0.0.1', () => {
    c.write(Buffer.from([0x16, 3, 1, 0x40, 0])); setInterval(() => c.write(Buffer.from([1])), 100); });
    c.on('error', () => process.exit()).on('close', () => process.exit()); setTimeout(() => process.exit(), 60000);`;
  rows.push(['TLS server', 'Socket', { MaxReadIdleMs: 1000 }, `(s) => {
    const cert = new quorvan.Cert();
    if (!cert.SetFromEncoded(${JSON.stringify(server.pem)}) || !cert.SetPrivateKeyPem(${JSON.stringify(server.keyPem)})) return true;
    if (!s.InitSslServer(cert) || !s.BindAndListen(0, 5)) return true;
    require('child_process').spawn(process.execPath, ['-e', (${client})(s.ListenPort)], { stdio: 'ignore' });
    return s.AcceptNextConnection(30000);
  }`, handshake]);
  const results = await Promise.all(rows.map(([, type, settings, call]) => callInChild(type, settings, call.toString())));
  const wrong = [];
  rows.forEach(([name, , , , reason], index) => {
    const outcome = results[index];
    if (!outcome) wrong.push(`${name}: still reading when the fail-safe ended it`);
    else if (outcome.success || outcome.result || !reason.test(outcome.log)) wrong.push(`${name}: ${outcome.success}\n${outcome.log.slice(-1500)}`);
  });
  assert.deepEqual(wrong, []);
});
