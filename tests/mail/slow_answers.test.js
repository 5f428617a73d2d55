'use strict';

// A server that sends each answer a byte at a time, each byte well within ReadTimeout, is cut off once the answer
// as a whole is late: every kind of POP3 answer (one line, listing, message, the answers a pipelined run still
// owes) and every SMTP reply. Each call runs in its own process, which a generous fail-safe ends where the read
// would go on for ever.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { jsonFromChild, root, sanitized, startNodePeer } = require('../support');
const { startDovecotPop3 } = require('../support/dovecot_pop3');

// The user name picks the command whose answer trickles; greeting peers trickle the greeting itself. Every other
// command gets a prompt answer of a mailbox of two messages.
function trickler({ protocol, slow }) {
  const net = require('net');
  const drip = (socket, head, pattern) => {
    socket.write(head);
    let k = 0;
    const timer = setInterval(() => {
      if (socket.destroyed) return clearInterval(timer);
      socket.write(pattern(Math.floor(k / 32))[k % 32] ?? '');
      k++;
    }, 100);
    socket.on('close', () => clearInterval(timer));
  };
  // A line of 32 bytes, so that a byte of it is picked by its place.
  const line = (text) => (n) => text(n).padEnd(30, 'x').slice(0, 30) + '\r\n';
  return net.createServer((socket) => {
    socket.on('error', () => {});
    if (slow === 'greeting') return drip(socket, protocol === 'pop3' ? '+OK' : '220', () => ' waiting'.padEnd(32, '.'));
    let pending = '';
    let user = '';
    let data = false;
    socket.on('data', (chunk) => {
      pending += chunk.toString('latin1');
      for (let cut; (cut = pending.indexOf('\r\n')) >= 0;) {
        const command = pending.slice(0, cut);
        pending = pending.slice(cut + 2);
        if (protocol === 'smtp') {
          if (data) {
            if (command !== '.') continue;
            data = false;
            if (slow === 'DATA') drip(socket, '250', () => ' queued'.padEnd(32, '.'));
            else socket.write('250 queued\r\n');
          } else if (/^EHLO/i.test(command)) {
            if (slow === 'EHLO') drip(socket, '250-host\r\n', line((n) => `250-X-CAP${n}`));
            else socket.write('250-host\r\n250 8BITMIME\r\n');
          } else if (/^DATA/i.test(command)) {
            data = true;
            socket.write('354 go on\r\n');
          } else {
            socket.write(/^QUIT/i.test(command) ? '221 bye\r\n' : '250 ok\r\n');
          }
          continue;
        }
        const word = command.split(' ')[0].toUpperCase();
        if (word === 'USER') user = command.slice(5);
        const trickles = user === word && !command.includes(' ') || user === command ||
          (user === 'drain' && /^RETR [23]$/.test(command));
        if (user === 'drain big' && /^RETR [23]$/.test(command)) {
          // 192 MiB of lines, as fast as the client reads them.
          const lines = Buffer.from(`${'x'.repeat(1022)}\r\n`.repeat(1024));
          let left = 192;
          const more = () => {
            while (left > 0 && !socket.destroyed) {
              left--;
              if (!socket.write(lines)) return socket.once('drain', more);
            }
            if (left === 0) socket.write('.\r\n');
          };
          socket.write('+OK\r\n');
          more();
          continue;
        }
        if (trickles) {
          const listing = !command.includes(' ') && { LIST: (n) => `${n + 1} 10`, UIDL: (n) => `${n + 1} u${n + 1}`, CAPA: (n) => `X-CAP${n}` }[word];
          if (listing) drip(socket, '+OK\r\n', line(listing));
          else if (word === 'RETR' || word === 'TOP') drip(socket, '+OK\r\n', line((n) => `line ${n}`));
          else drip(socket, '+OK', () => ' 2 20'.padEnd(32, '0'));
          continue;
        }
        const answers = {
          STAT: '+OK 3 30\r\n', LIST: '+OK\r\n1 10\r\n2 10\r\n3 10\r\n.\r\n', UIDL: '+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n',
          CAPA: `+OK\r\nUIDL\r\n${user.startsWith('drain') ? 'PIPELINING\r\n' : ''}.\r\n`,
          RETR: user.startsWith('drain') ? '-ERR gone\r\n' : '+OK\r\nSubject: s\r\n\r\nbody\r\n.\r\n',
          TOP: '+OK\r\nSubject: s\r\n\r\n.\r\n',
        };
        const reply = /^(LIST|UIDL) \d/.test(command) ? `+OK ${command.slice(5)} ${word === 'LIST' ? 10 : 'u' + command.slice(5)}\r\n` : answers[word];
        socket.write(reply ?? '+OK\r\n');
      }
    });
    socket.write(protocol === 'pop3' ? '+OK ready\r\n' : '220 ready\r\n');
  });
}

// Runs `call` on a MailMan of `settings` in a fresh process: its result, success and log, or null where the
// fail-safe had to end it.
function callInChild(settings, call) {
  const source = `const quorvan = require(${JSON.stringify(root)});
    const mailman = Object.assign(new quorvan.MailMan(), ${JSON.stringify(settings)});
    const before = process.resourceUsage().maxRSS;
    const result = (${call})(mailman, quorvan);
    const peakMiB = (process.resourceUsage().maxRSS - before) / 1024;
    console.log(JSON.stringify({ result: Boolean(result), success: mailman.LastMethodSuccess, log: mailman.LastErrorText, peakMiB }));`;
  return jsonFromChild(source);
}

const peers = {};
let dovecot;
before(async () => {
  const shapes = { pop3: ['pop3', 'command'], 'pop3 greeting': ['pop3', 'greeting'], 'smtp greeting': ['smtp', 'greeting'],
    'smtp EHLO': ['smtp', 'EHLO'], 'smtp DATA': ['smtp', 'DATA'] };
  for (const [name, [protocol, slow]] of Object.entries(shapes)) peers[name] = await startNodePeer(trickler, { protocol, slow });
  dovecot = await startDovecotPop3();
});
after(async () => {
  for (const peer of Object.values(peers)) await peer.stop();
  await dovecot?.stop();
});

test('an answer trickled a byte at a time fails with a log line, for every POP3 answer and SMTP reply', async () => {
  const pop3 = (user, peer = 'pop3') => ({ MailHost: '127.0.0.1', MailPort: peers[peer].port, PopUsername: user, PopPassword: 'p', ReadTimeout: 1 });
  const smtp = (peer) => ({ SmtpHost: '127.0.0.1', SmtpPort: peers[peer].port, ReadTimeout: 1 });
  const send = (mailman, quorvan) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 's', Body: 'body', From: 'a@example.com' });
    email.AddTo('', 'b@example.com');
    return mailman.SendEmail(email);
  };
  const rows = [
    ['POP3 greeting', pop3('u', 'pop3 greeting'), (m) => m.VerifyPopConnection()],
    ['STAT', pop3('STAT'), (m) => m.GetMailboxCount() >= 0],
    ['LIST', pop3('LIST'), (m) => m.GetMailboxInfoXml()],
    ['LIST n', pop3('LIST 1'), (m) => m.GetSizeByUidl('u1') > 0],
    ['UIDL', pop3('UIDL'), (m) => m.GetUidls()],
    // Without the answer to CAPA the walk goes on in a new session, one command at a time.
    ['CAPA', pop3('CAPA'), (m) => m.CopyMail(), { recovers: true }],
    ['RETR', pop3('RETR 1'), (m) => m.Pop3BeginSession() && m.FetchMimeByMsgnum(1)],
    ['TOP', pop3('TOP 1 1'), (m) => m.FetchSingleHeader(1, 1)],
    ['raw LIST', pop3('LIST'), (m) => m.Pop3SendRawCommand('LIST', '')],
    // RETR 1 is refused while a deletion is marked, so the walk stops on the same session and reads what
    // RETR 2 owes it.
    ['answers owed to a pipelined run', { ...pop3('drain'), ImmediateDelete: false },
      (m) => m.Pop3BeginSession() && m.DeleteByMsgnum(3) && m.CopyMail(), { also: /Reading the answers still due/ }],
    ['SMTP greeting', smtp('smtp greeting'), (m) => m.SmtpConnect()],
    ['EHLO', smtp('smtp EHLO'), (m) => m.SmtpConnect()],
    ['end of DATA', smtp('smtp DATA'), send],
  ];
  const results = await Promise.all(rows.map(([, settings, call]) => callInChild(settings, call.toString())));
  const wrong = [];
  rows.forEach(([name, , , { recovers, also = /./ } = {}], index) => {
    const outcome = results[index];
    if (!outcome) wrong.push(`${name}: still reading when the fail-safe ended it`);
    else if ((outcome.success && !recovers) || !/came too slowly/.test(outcome.log) || !also.test(outcome.log)) wrong.push(`${name}: ${outcome.success}\n${outcome.log.slice(-1500)}`);
  });
  assert.deepEqual(wrong, []);
});

// The answers that a pipelined run still owes when it stops are read to their end and let go as they come: the
// session and its mark stay, for the QUIT that commits it.
test('the answers owed to a pipelined run are read without being held', { skip: sanitized && 'the sanitizers hold freed memory' }, async (t) => {
  const settings = { MailHost: '127.0.0.1', MailPort: peers.pop3.port, PopUsername: 'drain big', PopPassword: 'p', ImmediateDelete: false };
  const outcome = await callInChild(settings, ((m) => {
    const marked = m.Pop3BeginSession() && m.DeleteByMsgnum(3);
    m.CopyMail();
    const failed = !m.LastMethodSuccess && /Reading the answers still due/.test(m.LastErrorText);
    return marked && failed && m.Pop3EndSession() && m.Pop3SessionLog.endsWith('< +OK\r\n> QUIT\r\n< +OK\r\n');
  }).toString());
  assert.ok(outcome?.result, outcome?.log);
  t.diagnostic(`peak ${outcome.peakMiB.toFixed(0)} MiB`);
  assert.ok(outcome.peakMiB < 64, `peak ${outcome.peakMiB} MiB`);
});

// A real server at its defaults, with ReadTimeout at its smallest, never meets the bound.
test('Dovecot answers every fetch in time at the smallest ReadTimeout', () => {
  const { quorvan } = require('../support');
  const big = `From: a@example.com\r\nSubject: big\r\n\r\n${`${'0123456789abcdef'.repeat(4)}\r\n`.repeat(300_000)}`;
  dovecot.deliver('anna', [big, 'From: b@example.com\r\nSubject: small\r\n\r\nsmall\r\n', big]);
  const mailman = Object.assign(new quorvan.MailMan(), {
    MailHost: '127.0.0.1', MailPort: dovecot.port, PopUsername: 'anna', PopPassword: 'secret-1', ReadTimeout: 1,
    ImmediateDelete: false,
  });
  const bundle = mailman.CopyMail();
  assert.ok(mailman.LastMethodSuccess, mailman.LastErrorText);
  assert.deepEqual(Array.from({ length: bundle.MessageCount }, (_, i) => bundle.GetEmail(i).Subject), ['big', 'small', 'big']);
  assert.equal(mailman.GetUidls()?.Count, 3, mailman.LastErrorText);
  assert.ok(mailman.FetchSingleHeader(5, 1), mailman.LastErrorText);
  assert.ok(mailman.FetchMimeByMsgnum(3)?.length >= big.length, mailman.LastErrorText);
  assert.ok(mailman.Pop3EndSession(), mailman.LastErrorText);
});
