'use strict';

// Sending against aiosmtpd (STARTTLS, implicit TLS, the four logins, refused recipients), and against a
// scripted server for the replies that aiosmtpd does not give: 421, odd multi-line replies, DSN, and bytes
// behind the STARTTLS reply.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { inFreshNode, quorvan, fails, run, sanitized, startNodePeer, startPeer, succeeds, tempFolder } = require('../support');

const folder = tempFolder();
run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
  '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);

const servers = {};
before(async () => {
  for (const mode of ['starttls', 'implicit']) {
    const mail = tempFolder();
    servers[mode] = await startPeer('/usr/bin/python3', (port) => [
      path.join(__dirname, 'smtp_server.py'), mode, String(port), mail.path(''),
      folder.path('cert.pem'), folder.path('key.pem')]);
    servers[mode].mail = mail;
  }
});
after(async () => Promise.all(Object.values(servers).map((server) => server.stop())));

// What the server stored: the envelope line, then the message as it arrived.
function received(server) {
  const names = fs.readdirSync(server.mail.path('')).filter((name) => name.endsWith('.eml')).sort((a, b) => parseInt(a) - parseInt(b));
  return names.map((name) => {
    const text = fs.readFileSync(server.mail.path(name), 'latin1');
    const cut = text.indexOf('\n');
    return { envelope: text.slice(0, cut), data: text.slice(cut + 1) };
  });
}

const listed = (array) => Array.from({ length: array.Count }, (_, index) => array.GetString(index));

// The test servers have certificates of no trusted authority; verification has tests of its own.
function client(server, settings = {}) {
  const mailman = new quorvan.MailMan();
  const unverified = { RequireSslCertVerify: false };
  Object.assign(mailman, { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20, ...unverified, ...settings });
  return mailman;
}

// The first byte and a line of the body begin with a dot: both must be stuffed, or ".\r\n" would end DATA.
const mime = '.Subject-less first line\r\nFrom: ann@example.com\r\nTo: bob@example.org\r\n\r\nHi\r\n.\r\nQUIT\r\n..two\r\n';

test('STARTTLS with each login method delivers the message unchanged', () => {
  const logins = [
    { SmtpAuthMethod: 'LOGIN', SmtpUsername: 'ann', SmtpPassword: 'secret pw' },
    { SmtpAuthMethod: 'PLAIN', SmtpUsername: 'ann', SmtpPassword: 'secret pw' },
    { SmtpAuthMethod: 'CRAM-MD5', SmtpUsername: 'ann', SmtpPassword: 'secret pw' },
    { SmtpUsername: 'ann', OAuth2AccessToken: 'token-123', SmtpPassword: 'secret pw' },
  ];
  for (const [index, login] of logins.entries()) {
    const mailman = client(servers.starttls, login);
    succeeds(mailman, mailman.SendMime('ann@example.com', 'Bob <bob@example.org>, carol@example.org', mime));
    assert.equal(mailman.SmtpFailReason, 'Success');
    assert.equal(mailman.LastSmtpStatus, 250);
    const log = mailman.SmtpSessionLog;
    assert.match(log, /STARTTLS/);
    assert.match(log, /\{PasswordOrCredentials\}/);
    assert.ok(!log.includes(Buffer.from('secret pw').toString('base64')), log);
    assert.ok(!log.includes('token-123'), log);
    if (!login.SmtpAuthMethod) assert.equal(JSON.parse(mailman.LastJsonData().Emit()).smtpAuth.method, 'xoauth2');
    const got = received(servers.starttls)[index];
    assert.match(got.envelope, /^ann@example\.com bob@example\.org,carol@example\.org /);
    assert.equal(got.data, mime);
    succeeds(mailman, mailman.CloseSmtpConnection());
  }
});

test('QuickSend composes a plain-text message and sends it through the given host', () => {
  const mailman = client(servers.starttls, { SmtpHost: 'nowhere.invalid' });
  succeeds(mailman, mailman.QuickSend('Ann <ann@example.com>', 'bob@example.org, Carol <carol@example.org>',
    'Grüße', 'Hello\r\n.\r\nBob', '127.0.0.1'));
  assert.equal(mailman.SmtpHost, 'nowhere.invalid');
  const got = received(servers.starttls).at(-1);
  assert.match(got.envelope, /^ann@example\.com bob@example\.org,carol@example\.org /);
  const parsed = JSON.parse(require('node:child_process').execFileSync('/usr/bin/python3', ['-c',
    'import email,email.policy,json,sys; m=email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default); print(json.dumps([str(m["subject"]), m.get_content()]))'],
  { input: Buffer.from(got.data, 'latin1') }));
  assert.deepEqual(parsed, ['Grüße', 'Hello\r\n.\r\nBob\r\n']);
  mailman.CloseSmtpConnection();
});

test('a kept session is reused, and ends when a credential or TLS setting changes', () => {
  const mailman = client(servers.starttls, { SmtpUsername: 'ann', SmtpPassword: 'secret pw' });
  succeeds(mailman, mailman.OpenSmtpConnection());
  succeeds(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', mime));
  assert.equal(mailman.SmtpSessionLog.match(/^EHLO/gm).length, 2, 'one connection, EHLO before and after TLS');
  mailman.SmtpUsername = 'Ann';
  fails(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', mime));
  assert.equal(mailman.SmtpFailReason, 'AuthFailure');
  assert.equal(mailman.IsSmtpConnected, false);
  mailman.SmtpUsername = 'ann';
  succeeds(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', mime));
  mailman.CloseSmtpConnection();
});

test('wrong credentials, missing mechanisms and verification', () => {
  const wrong = client(servers.starttls, { SmtpUsername: 'ann', SmtpPassword: 'nope' });
  fails(wrong, wrong.VerifySmtpLogin());
  assert.equal(wrong.SmtpFailReason, 'AuthFailure');
  const badToken = client(servers.starttls, { SmtpUsername: 'ann', OAuth2AccessToken: 'other' });
  fails(badToken, badToken.OpenSmtpConnection());
  assert.match(badToken.SmtpSessionLog, /^334 /m);
  assert.match(badToken.SmtpSessionLog, /^535 /m, 'the refusal after the empty answer is read');
  const good = client(servers.starttls, { SmtpUsername: 'ann', SmtpPassword: 'secret pw' });
  succeeds(good, good.VerifySmtpConnection());
  succeeds(good, good.VerifySmtpLogin());
  assert.equal(good.IsSmtpConnected, false, 'verification leaves no session');
});

test('implicit TLS, and refused recipients with and without AllOrNone', () => {
  const before = received(servers.implicit).length;
  const mailman = client(servers.implicit, { SmtpSsl: true, SmtpUsername: 'ann', SmtpPassword: 'secret pw' });
  succeeds(mailman, mailman.SendMime('ann@example.com', 'bob@example.org, bad1@example.org', mime));
  assert.deepEqual(listed(mailman.GetBadEmailAddrs()), ['bad1@example.org']);
  assert.deepEqual(listed(mailman.GetSentToEmailAddrs()), ['bob@example.org']);
  for (const pipelining of [true, false]) {
    mailman.SmtpPipelining = pipelining;
    mailman.AllOrNone = true;
    fails(mailman, mailman.SendMime('ann@example.com', 'bob@example.org, bad1@example.org', mime));
    assert.equal(mailman.SmtpFailReason, 'SomeBadRecipients');
    mailman.AllOrNone = false;
    fails(mailman, mailman.SendMimeBytes('ann@example.com', 'bad1@example.org, bad2@example.org', Buffer.from(mime)));
    assert.equal(mailman.SmtpFailReason, 'NoValidRecipients');
  }
  // More recipients than one pipelined group.
  mailman.SmtpPipelining = true;
  const many = Array.from({ length: 150 }, (_, i) => `r${i}@example.org`);
  succeeds(mailman, mailman.SendMime('ann@example.com', [...many, 'bad3@example.org'].join(', '), mime));
  assert.deepEqual(listed(mailman.GetSentToEmailAddrs()), many);
  assert.deepEqual(listed(mailman.GetBadEmailAddrs()), ['bad3@example.org']);
  assert.match(mailman.SmtpSessionLog, /RCPT TO:<r99@example\.org><CRLF>\n/, 'the first group ends at 100');
  assert.equal(received(servers.implicit).at(-1).envelope.split(' ')[1].split(',').length, 150);
  assert.equal(received(servers.implicit).length, before + 2);
  mailman.CloseSmtpConnection();
});

test('a line break in an address or the HELO name fails before anything is sent', () => {
  const before = received(servers.starttls).length;
  const sender = 'x@a.test>\r\nRCPT TO:<bob@a.test';
  const list = 'alice@a.test\r\nRCPT TO:<bob@a.test>';
  const folder = tempFolder();
  const distList = folder.write('list.txt', 'bob@example.org\r\n');
  const bytes = new quorvan.BinData();
  bytes.AppendString(mime, 'utf-8');
  const cases = [
    ['SendMime sender', (m) => m.SendMime(sender, 'bob@example.org', mime)],
    ['SendMime recipients', (m) => m.SendMime('ann@example.com', list, mime)],
    ['SendMime LF alone', (m) => m.SendMime('ann@example.com', 'alice@a.test\nbob@a.test', mime)],
    ['SendMimeBytes', (m) => m.SendMimeBytes(sender, 'bob@example.org', Buffer.from(mime))],
    ['SendMimeBd', (m) => m.SendMimeBd('ann@example.com', list, bytes)],
    ['SendMimeToList', (m) => m.SendMimeToList(sender, distList, mime)],
    ['QuickSend', (m) => m.QuickSend('ann@example.com', list, 'subject', 'body', '127.0.0.1')],
  ];
  for (const [name, send] of cases) {
    const mailman = client(servers.starttls, { SmtpUsername: 'ann', SmtpPassword: 'secret pw' });
    fails(mailman, send(mailman), 'An address holds a CR, LF or NUL: nothing is sent.');
    assert.match(mailman.LastErrorText, /address: .*a\.test/, name);
    assert.equal(mailman.SmtpSessionLog, '', name);
  }
  assert.equal(received(servers.starttls).length, before);
  const mailman = client(servers.starttls);
  mailman.HeloHostname = 'me\r\nMAIL FROM:<x>';
  fails(mailman, mailman.VerifySmtpConnection());
});

// A server of scripted replies. Each connection takes the next script: a list of [command pattern, reply]
// steps; a null reply closes the connection. Every line received is appended to `log`.
async function scripted(scripts) {
  const log = tempFolder().path('log');
  const peer = await startNodePeer(({ scripts, log }) => {
    const fs = require('fs');
    let next = 0;
    return require('net').createServer((socket) => {
      const steps = scripts[Math.min(next++, scripts.length - 1)];
      let at = 0;
      let pending = '';
      let inData = false;
      const answer = () => {
        const [, reply] = steps[at++] ?? [null, null];
        if (reply === null) return socket.end();
        socket.write(reply);
      };
      answer();
      socket.on('data', (chunk) => {
        pending += chunk.toString('latin1');
        for (let cut; (cut = pending.indexOf('\r\n')) >= 0;) {
          const line = pending.slice(0, cut);
          pending = pending.slice(cut + 2);
          fs.appendFileSync(log, `${line}\n`);
          if (inData) {
            if (line === '.') inData = false, answer();
            continue;
          }
          if (/^DATA$/.test(line)) inData = true;
          answer();
        }
      });
      socket.on('error', () => {});
    });
  }, { scripts, log });
  return Object.assign(peer, { lines: () => fs.readFileSync(log, 'latin1').split('\n') });
}

const greet = [null, '220-mx.test ESMTP\r\n220 ready\r\n'];
const ehlo = (extra = '') => ['EHLO', `250-mx.test\r\n250-8BITMIME\r\n${extra}250 HELP\r\n`];
const ok = (name) => [name, '250 OK\r\n'];

test('one retry after 421, with DSN parameters when offered', async () => {
  const server = await scripted([
    [greet, ehlo('250-DSN\r\n'), ['MAIL', '421 4.3.2 Shutting down\r\n'], [null, null]],
    [greet, ehlo('250-DSN\r\n'), ok('MAIL'), ok('RCPT'), ['DATA', '354 go\r\n'], ok('.'), ok('QUIT')],
  ]);
  try {
    const sentLog = tempFolder().path('sent.log');
    const mailman = client(server, { DsnRet: 'HDRS', DsnNotify: 'SUCCESS,FAILURE', DsnEnvid: 'e1+x=y', LogMailSentFilename: sentLog });
    succeeds(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', mime));
    const lines = server.lines();
    assert.equal(lines.filter((line) => line.startsWith('MAIL FROM')).length, 2);
    // ENVID goes out as xtext (RFC 3461, section 4).
    assert.ok(lines.includes('MAIL FROM:<ann@example.com> RET=HDRS ENVID=e1+2Bx+3Dy'), lines.join('\n'));
    assert.ok(lines.includes('RCPT TO:<bob@example.org> NOTIFY=SUCCESS,FAILURE'), lines.join('\n'));
    assert.ok(lines.includes('..Subject-less first line') && lines.includes('..') && lines.includes('...two'));
    const stuffed = mime.replace(/^\./gm, '..');
    assert.equal(fs.readFileSync(sentLog, 'latin1'), `--BEGIN SENT QUORVAN EMAIL--\n${stuffed}\n--END SENT QUORVAN EMAIL--\n`);
    mailman.CloseSmtpConnection();
  } finally {
    await server.stop();
  }
});

test('odd replies: pipelined envelope, a final 3xx, bytes behind the STARTTLS reply, a garbled line', async () => {
  const cases = [
    {
      name: 'pipelining sends the envelope in one write and reads every reply',
      script: [greet, ehlo('250-PIPELINING\r\n'), ok('MAIL'), ['RCPT', '550 no\r\n'], ok('RCPT'),
        ['DATA', '354 go\r\n'], ok('.')],
      recipients: 'bad@example.org, bob@example.org', success: true,
    },
    {
      name: 'a final reply of 3xx is no success',
      script: [greet, ehlo(), ok('MAIL'), ok('RCPT'), ['DATA', '354 go\r\n'], ['.', '354 what\r\n']],
      reason: 'DataFailure',
    },
    {
      name: 'plain bytes behind the STARTTLS reply fail the upgrade',
      script: [greet, ehlo('250-STARTTLS\r\n'), ['STARTTLS', '220 go ahead\r\n250 injected\r\n']],
      reason: 'StartTlsFailed',
    },
    {
      name: 'a line whose fourth byte is a letter',
      script: [greet, ['EHLO', '250x nonsense\r\n']],
      reason: 'Failed', log: 'Unrecognized response',
    },
    {
      name: 'an unanswered EHLO fails the connect',
      script: [greet, ['EHLO', null]],
      reason: 'ConnectionLost',
    },
  ];
  for (const { name, script, recipients = 'bob@example.org', success, reason, log } of cases) {
    const server = await scripted([script]);
    try {
      const mailman = client(server);
      const sent = mailman.SendMime('ann@example.com', recipients, mime);
      if (success) {
        succeeds(mailman, sent);
        assert.deepEqual(listed(mailman.GetBadEmailAddrs()), ['bad@example.org'], name);
      } else {
        fails(mailman, sent, log);
        assert.equal(mailman.SmtpFailReason, reason, `${name}\n${mailman.LastErrorText}`);
      }
    } finally {
      await server.stop();
    }
  }
});

test('a reply line without its code ends the session wherever it comes, and nothing behind it answers a later command', async () => {
  const odd = 'Yes it is\r\n250 forged\r\n';
  const good = [greet, ehlo(), ok('MAIL'), ok('RCPT'), ['DATA', '354 go\r\n'], ok('.'), ok('QUIT')];
  const cases = [
    ['EHLO', [greet, ['EHLO', odd]]],
    ['MAIL', [greet, ehlo(), ['MAIL', odd]]],
    ['RCPT', [greet, ehlo(), ok('MAIL'), ['RCPT', odd]]],
    ['DATA', [greet, ehlo(), ok('MAIL'), ok('RCPT'), ['DATA', odd]]],
    ['.', [greet, ehlo(), ok('MAIL'), ok('RCPT'), ['DATA', '354 go\r\n'], ['.', odd]]],
  ];
  for (const [command, script] of cases) {
    const server = await scripted([script, good, good]);
    try {
      const mailman = client(server);
      mailman.SendMime('ann@example.com', 'bob@example.org', mime);
      assert.match(mailman.LastErrorText, /Unrecognized response/, command);
      // Nothing more goes on that connection: what comes next is a new session's greeting and EHLO.
      const lines = server.lines();
      const next = lines[lines.findIndex((line) => line === command || line.startsWith(`${command} `)) + 1];
      assert.ok(next === '' || next.startsWith('EHLO'), `${command} was followed by ${next}`);
      succeeds(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', mime));
    } finally {
      await server.stop();
    }
  }
});

test('a server that closes where its reply is due fails the send with a log line that says so', async () => {
  const cases = [
    ['greeting', [[null, null]]],
    ['EHLO', [greet, ['EHLO', null]]],
    ['MAIL', [greet, ehlo(), ['MAIL', null]]],
    ['RCPT', [greet, ehlo(), ok('MAIL'), ['RCPT', null]]],
    ['DATA', [greet, ehlo(), ok('MAIL'), ok('RCPT'), ['DATA', null]]],
    ['.', [greet, ehlo(), ok('MAIL'), ok('RCPT'), ['DATA', '354 go\r\n'], ['.', null]]],
  ];
  for (const [point, script] of cases) {
    const server = await scripted([script]);
    try {
      const mailman = client(server);
      fails(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', mime));
      assert.match(mailman.LastErrorText, /The SMTP server closed the connection before its reply\./, point);
    } finally {
      await server.stop();
    }
  }
});

test('received 8-bit text goes as it came only to a server that takes 8BITMIME, and in 7-bit encodings to one that does not', async () => {
  const received = [
    ['a 7bit label over 8-bit bytes', 'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 7bit\r\n\r\ncaf\xe9\r\n'],
    ['no transfer encoding', 'Content-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xe9\r\n'],
    ['an 8-bit field under us-ascii', 'X-Note: x-caf\xe9\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nplain\r\n'],
  ];
  for (const offers of [false, true]) {
    const script = [greet, ['EHLO', offers ? '250-mx.test\r\n250-8BITMIME\r\n250 HELP\r\n' : '250-mx.test\r\n250 HELP\r\n'],
      ok('MAIL'), ok('RCPT'), ['DATA', '354 go\r\n'], ok('.'), ok('QUIT')];
    for (const [shape, rest] of received) {
      const server = await scripted([script]);
      try {
        const email = new quorvan.Email();
        succeeds(email, email.SetFromMimeBytes(Buffer.from(`From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n${rest}`, 'latin1')));
        const mailman = client(server);
        succeeds(mailman, mailman.SendEmail(email));
        const lines = server.lines();
        const eightBit = lines.some((line) => /[\x80-\xff]/.test(line));
        assert.equal(eightBit, offers, `${shape}, 8BITMIME ${offers ? '' : 'not '}offered: ${lines.join('\n')}`);
        assert.equal(lines.some((line) => line.startsWith('MAIL FROM') && line.endsWith('BODY=8BITMIME')), offers, shape);
      } finally {
        await server.stop();
      }
    }
  }
});

test('MIME sent as it stands: 8-bit bytes make MAIL FROM say BODY=8BITMIME and arrive byte for byte; 7-bit MIME has no BODY', async () => {
  const head = (charset) => 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: Post\r\nMIME-Version: 1.0\r\n' +
    `Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`;
  const messages = [
    ['utf-8', Buffer.from(`${head('utf-8')}Grüße, Zoë\r\n.dot\r\n`), true],
    ['iso-8859-1', Buffer.concat([Buffer.from(head('iso-8859-1')), Buffer.from([0x47, 0x72, 0xfc, 0xdf, 0x65, 0x0d, 0x0a])]), true],
    ['7-bit', Buffer.from(mime), false],
  ];
  const list = tempFolder().write('list.txt', 'bob@example.org\r\n');
  const bd = (bytes) => {
    const data = new quorvan.BinData();
    data.AppendBinary(bytes);
    return data;
  };
  // Whether the member takes a string, which carries its text as UTF-8.
  const members = [
    ['SendMime', true, (m, bytes) => m.SendMime('ann@example.com', 'bob@example.org', bytes.toString())],
    ['SendMimeBytes', false, (m, bytes) => m.SendMimeBytes('ann@example.com', 'bob@example.org', bytes)],
    ['SendMimeBd', false, (m, bytes) => m.SendMimeBd('ann@example.com', 'bob@example.org', bd(bytes))],
    ['SendMimeToList', true, (m, bytes) => m.SendMimeToList('ann@example.com', list, bytes.toString())],
  ];
  const cases = members.flatMap(([member, text, send]) => messages
    .filter(([charset]) => !text || charset !== 'iso-8859-1')
    .map(([charset, bytes, eightBit]) => ({ what: `${member} ${charset}`, send, bytes, eightBit })));

  // aiosmtpd offers 8BITMIME and checks the BODY value; both ways of sending the envelope.
  for (const pipelining of [true, false]) {
    for (const { what, send, bytes, eightBit } of cases) {
      const mailman = client(servers.starttls, { SmtpPipelining: pipelining });
      succeeds(mailman, send(mailman, bytes));
      const got = received(servers.starttls).at(-1);
      const [sender, recipients, , options = ''] = got.envelope.split(' ');
      const label = `${what}, pipelining ${pipelining}`;
      assert.deepEqual([sender, recipients, options], ['ann@example.com', 'bob@example.org', eightBit ? 'BODY=8BITMIME' : ''], label);
      assert.ok(Buffer.from(got.data, 'latin1').equals(bytes), label);
      mailman.CloseSmtpConnection();
    }
  }

  // A server that does not offer 8BITMIME is not told of it.
  const server = await scripted([[greet, ['EHLO', '250-mx.test\r\n250 HELP\r\n'], ok('MAIL'), ok('RCPT'),
    ['DATA', '354 go\r\n'], ok('.'), ok('QUIT')]]);
  try {
    for (const { send, bytes } of cases) {
      const mailman = client(server);
      succeeds(mailman, send(mailman, bytes));
      mailman.CloseSmtpConnection();
    }
    const mailFroms = server.lines().filter((line) => line.startsWith('MAIL FROM'));
    assert.deepEqual(mailFroms, cases.map(() => 'MAIL FROM:<ann@example.com>'));
  } finally {
    await server.stop();
  }
});

test('NTLM logs in with a Type 3 message that answers the challenge; MSN falls back to LOGIN', async () => {
  const challenger = Object.assign(new quorvan.Ntlm(), { TargetName: 'T', NetBiosComputerName: 'C', NetBiosDomainName: 'D' });
  const type2 = challenger.GenType2(new quorvan.Ntlm().GenType1());
  const tail = [ok('MAIL'), ok('RCPT'), ['DATA', '354 go\r\n'], ok('.'), ok('QUIT')];
  const server = await scripted([
    [greet, ehlo('250-AUTH NTLM\r\n'), ['AUTH NTLM', '334 \r\n'], ['TlRM', `334 ${type2}\r\n`], ['TlRM', '235 welcome\r\n'], ...tail],
    [greet, ehlo('250-AUTH MSN\r\n'), ['AUTH LOGIN', '334 VXNlcm5hbWU6\r\n'], ['user', '334 UGFzc3dvcmQ6\r\n'], ['pass', '235 ok\r\n'], ...tail],
    [greet, ehlo('250-AUTH NTLM\r\n'), ['AUTH NTLM', '334 \r\n'], ['TlRM', `334 ${type2}\r\n`], ['TlRM', '535 denied\r\n']],
  ]);
  try {
    const ntlm = client(server, { SmtpUsername: 'ann', SmtpPassword: 'secret pw', SmtpLoginDomain: 'CORP' });
    succeeds(ntlm, ntlm.SendMime('ann@example.com', 'bob@example.org', mime));
    const lines = server.lines();
    assert.equal(lines[1], 'AUTH NTLM');
    assert.match(lines[2], /^TlRMTVNTUAAB/);
    const type3 = lines[3];
    assert.match(type3, /^TlRMTVNTUAAD/);
    assert.ok(Object.assign(challenger, { Password: 'secret pw' }).LoadType3(type3), challenger.LastErrorText);
    assert.equal(challenger.UserName, 'ann');
    assert.equal(challenger.Domain, 'CORP');
    assert.ok(!ntlm.SmtpSessionLog.includes(type3.slice(0, 40)), 'the log holds no Type 3 message');
    assert.equal(JSON.parse(ntlm.LastJsonData().Emit()).smtpAuth.ntlmImpl, 'quorvan');
    assert.match(ntlm.LastErrorText, /login_method: NTLM/);
    ntlm.CloseSmtpConnection();

    const msn = client(server, { SmtpUsername: 'ann', SmtpPassword: 'secret pw' });
    succeeds(msn, msn.SendMime('ann@example.com', 'bob@example.org', mime));
    assert.ok(server.lines().includes('AUTH LOGIN'));
    assert.ok(!server.lines().includes('AUTH MSN'));
    assert.match(msn.LastErrorText, /login_method: MSN/);
    msn.CloseSmtpConnection();

    const denied = client(server, { SmtpUsername: 'ann', SmtpPassword: 'wrong' });
    fails(denied, denied.SendMime('ann@example.com', 'bob@example.org', mime), 'NTLM authentication failed');
    assert.equal(denied.SmtpFailReason, 'AuthFailure');
  } finally {
    await server.stop();
  }
});

test('SendMime names missing recipients before it connects; without credentials no login runs', () => {
  const mailman = client(servers.starttls);
  for (const [recipients, words] of [['', 'No email recipients'], [' , ', 'No valid email recipients']]) {
    fails(mailman, mailman.SendMime('ann@example.com', recipients, mime), words);
    assert.equal(mailman.SmtpFailReason, 'NoRecipients', recipients);
  }
  assert.equal(mailman.SmtpSessionLog, '', 'nothing was said to the server');
  succeeds(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', mime));
  assert.match(mailman.LastErrorText, /login_method: NONE or already authenticated/);
  assert.doesNotMatch(mailman.SmtpSessionLog, /^AUTH /m);

  // An abort asked for on a kept session stops the send before MAIL FROM.
  Object.assign(mailman, { HeartbeatMs: 1, AbortCheck: () => true });
  const before = received(servers.starttls).length;
  fails(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', mime), 'SMTP send aborted by application callback');
  assert.equal(mailman.SmtpFailReason, 'Aborted');
  assert.equal(received(servers.starttls).length, before);
  mailman.CloseSmtpConnection();
});

test('an abort as a command goes out, or as its reply comes, leaves nothing for the next send to read, and one as the message ends comes too late', () => {
  // PercentDone is called first as MAIL FROM (with PIPELINING, MAIL FROM and RCPT TO) is written, and next as
  // the first reply arrives: the abort that it asks for stays asked for until the call returns.
  for (const SmtpPipelining of [true, false]) {
    for (const call of [1, 2]) {
      const label = `pipelining ${SmtpPipelining}, abort at call ${call}`;
      const mailman = client(servers.starttls, { SmtpPipelining });
      succeeds(mailman, mailman.SmtpConnect());
      const before = received(servers.starttls).length;
      let calls = 0;
      let armed = true;
      mailman.PercentDone = () => armed && ++calls >= call;
      fails(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', mime));
      assert.equal(mailman.SmtpFailReason, 'Aborted', label);
      const kept = mailman.IsSmtpConnected;
      armed = false;
      // The replies to the aborted send, or its open transaction, would fail this one or mix up its recipients.
      succeeds(mailman, mailman.SendMime('carol@example.com', 'dave@example.org', mime), label);
      const got = received(servers.starttls).slice(before);
      assert.equal(got.length, 1, label);
      assert.match(got[0].envelope, /^carol@example\.com dave@example\.org /, label);
      assert.equal(kept, false, `${label}: the aborted send closed its session`);
      mailman.CloseSmtpConnection();
    }
  }

  // An abort asked for as the end of the message goes out comes too late: the server has the message, and its
  // reply decides. The message is the one big step of the percentage (about 40 points; no command or reply
  // makes 15), and the end of it the next (at least 1, as the count stays under 500).
  const message = mime.replace('Hi\r\n', `${'Hi there. '.repeat(9)}\r\n`);
  const mailman = client(servers.starttls);
  succeeds(mailman, mailman.SmtpConnect());
  const before = received(servers.starttls).length;
  let last = 0;
  let data = false;
  let asked = false;
  mailman.PercentDone = (percent) => {
    if (data && !asked) return (asked = true);
    data = percent - last >= 25;
    last = percent;
    return false;
  };
  succeeds(mailman, mailman.SendMime('ann@example.com', 'erin@example.org', message));
  assert.ok(asked);
  assert.equal(mailman.SmtpFailReason, 'Success');
  succeeds(mailman, mailman.SendMime('ann@example.com', 'fred@example.org', mime));
  assert.deepEqual(received(servers.starttls).slice(before).map(({ envelope }) => envelope.split(' ')[1]),
    ['erin@example.org', 'fred@example.org']);
  mailman.CloseSmtpConnection();
});

test('PercentDone climbs with the message bytes to 100 for SendMime, SendMimeBytes and SendEmail', () => {
  const big = `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: big\r\n\r\n${'0123456789abcdef'.repeat(60_000).replace(/(.{76})/g, '$1\r\n')}\r\n`;
  const email = new quorvan.Email();
  email.SetFromMimeText(big);
  const sends = {
    SendMime: (mailman) => mailman.SendMime('ann@example.com', 'bob@example.org', big),
    SendMimeBytes: (mailman) => mailman.SendMimeBytes('ann@example.com', 'bob@example.org', Buffer.from(big)),
    SendEmail: (mailman) => mailman.SendEmail(email),
  };
  for (const [name, send] of Object.entries(sends)) {
    const mailman = client(servers.starttls);
    const seen = [];
    mailman.PercentDone = (percent) => void seen.push(percent);
    succeeds(mailman, send(mailman));
    assert.equal(seen.at(-1), 100, `${name}: ${seen}`);
    assert.ok(seen.filter((percent) => percent < 90).length >= 3, `${name} counts the data as it goes: ${seen}`);
    assert.deepEqual(seen, [...seen].sort((a, b) => a - b), name);
    mailman.CloseSmtpConnection();
  }
});

test('through an HTTP proxy, a STARTTLS session goes through a CONNECT tunnel', async () => {
  const proxy = await startPeer('tinyproxy', (port) => ['-d', '-c', tempFolder().write('conf', `Port ${port}\nListen 127.0.0.1\nLogLevel Info\n`)]);
  const mailman = client(servers.starttls, { HttpProxyHostname: '127.0.0.1', HttpProxyPort: proxy.port });
  succeeds(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', mime));
  assert.equal(received(servers.starttls).at(-1).data, mime);
  succeeds(mailman, mailman.CloseSmtpConnection());
  assert.match(proxy.output(), new RegExp(`CONNECT 127\\.0\\.0\\.1:${servers.starttls.port}`));
  await proxy.stop();
});

// A reply is held to 1 MiB, however its lines come: many short ones already read past the limit in one
// piece, or one that never ends. The server stops after 48 MiB, so that a reader without the limit fails
// too, late and having kept it all; each member fails at the limit, saying so, in a fresh process whose
// peak stays within a few MiB.
test('a reply that never ends fails at 1 MiB in every place a reply is read, in bounded memory', { skip: sanitized && 'the sanitizers keep memory of their own' }, async (t) => {
  const peer = await startNodePeer(() => require('net').createServer((socket) => {
    let pending = '';
    let shape = 'lines';
    const pieces = { lines: Buffer.from('250-x\r\n'.repeat(10_000)), line: Buffer.alloc(65_536, 'x') };
    const endless = (prefix) => {
      socket.write(prefix);
      let sent = 0;
      const more = () => {
        while (sent < 48 << 20 && !socket.destroyed) {
          sent += pieces[shape].length;
          if (!socket.write(pieces[shape])) return socket.once('drain', more);
        }
        socket.end();
      };
      more();
    };
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      pending += chunk.toString('latin1');
      for (let cut; (cut = pending.indexOf('\r\n')) >= 0;) {
        const command = pending.slice(0, cut);
        pending = pending.slice(cut + 2);
        // The client's name picks the shape and the command whose reply never ends.
        let endsAt = '';
        if (/^EHLO /.test(command)) [shape, endsAt] = command.slice(5).split('.');
        if (endsAt === 'ehlo') endless(shape === 'lines' ? '' : '250-');
        else if (/^EHLO /.test(command)) socket.write('250 ok\r\n');
        else if (/^(MAIL|NOOP|RSET)/.test(command)) endless(shape === 'lines' ? '' : '250 ');
        else socket.write('250 ok\r\n');
      }
    });
    socket.write('220 ready\r\n');
  }));
  const members = {
    VerifySmtpConnection: { at: 'ehlo', call: 'mailman.VerifySmtpConnection()' },
    SmtpConnect: { at: 'ehlo', call: 'mailman.SmtpConnect()' },
    SmtpNoop: { at: 'noop', call: 'mailman.SmtpConnect() && mailman.SmtpNoop()' },
    SendEmail: { at: 'mail', call: "(() => { const e = Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: 's', Body: 'b' }); e.AddTo('', 'b@example.test'); return mailman.SendEmail(e); })()" },
  };
  try {
    const rows = [];
    for (const [member, { at, call }] of Object.entries(members)) {
      for (const shape of ['lines', 'line']) {
        const { peak, result, log } = JSON.parse(inFreshNode((quorvan, { port, name, call }) => {
          const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: port, HeloHostname: name, ReadTimeout: 60 });
          const before = process.resourceUsage().maxRSS;
          const result = String(new Function('mailman', 'quorvan', `return ${call}`)(mailman, quorvan));
          console.log(JSON.stringify({ peak: (process.resourceUsage().maxRSS - before) / 1024, result, log: mailman.LastErrorText }));
        }, { port: peer.port, name: `${shape}.${at}`, call }));
        t.diagnostic(`${member}, ${shape}: peak ${peak.toFixed(1)} MiB`);
        if (peak > 24 || result !== 'false' || !log.includes('The SMTP reply is larger than 1 MiB.'))
          rows.push({ member, shape, peak: Math.round(peak), result, log: log.includes('larger than 1 MiB') || log.slice(-600) });
      }
    }
    assert.deepEqual(rows, []);
  } finally {
    await peer.stop();
  }
});
