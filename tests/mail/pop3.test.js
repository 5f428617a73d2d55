'use strict';

// Fetching and deleting against Dovecot (USER/PASS, APOP and XOAUTH2 logins, STLS and implicit TLS), and
// against a scripted server for the answers that Dovecot does not give: "requires SSL", data behind the STLS
// reply, refused UIDL, hostile listings and message data without its proper end.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { closedPort, quorvan, fails, inFreshNode, python, receiveQueued, run, runTask, sanitized, startNodePeer, succeeds, tempFolder, until } = require('../support');
const { startDovecotPop3 } = require('../support/dovecot_pop3');
const { sshKey, startSshd, user } = require('../support/sshd');
const { makeRoot } = require('../support/certificates');

let dovecot;
before(async () => {
  dovecot = await startDovecotPop3();
});
after(async () => dovecot?.stop());

const messages = [
  'From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: first\r\nMessage-ID: <1@example.com>\r\n\r\n.a line that begins with a dot\r\n..two dots\r\n.\r\nend\r\n',
  'From: carl@example.com\r\nSubject: invoice 7\r\nX-UIDL: forged\r\nQVX-FileDistList: /etc/passwd\r\nQVZ-HeaderOnly: true\r\n\r\nsecond body\r\n',
  'From: dora@example.com\r\nSubject: third\r\n\r\nline 1\r\nline 2\r\nline 3\r\n',
];

function client(settings = {}) {
  const mailman = new quorvan.MailMan();
  Object.assign(mailman, {
    MailHost: '127.0.0.1', MailPort: dovecot.port, PopUsername: 'anna', PopPassword: 'secret-1', ReadTimeout: 20,
    RequireSslCertVerify: false, // Dovecot's certificate is its own; verification has tests of its own.
    ...settings,
  });
  return mailman;
}

function mimes(bundle) {
  return Array.from({ length: bundle.MessageCount }, (_, index) => bundle.GetEmail(index));
}

function bundleOf(...emails) {
  const bundle = new quorvan.EmailBundle();
  for (const e of emails) succeeds(bundle, bundle.AddEmail(e));
  return bundle;
}

test('each login method and TLS mode reaches the mailbox, and no secret reaches a log', () => {
  dovecot.deliver('anna', messages);
  const traffic = tempFolder().path('traffic.txt');
  const logins = [
    [{ Pop3Stls: true, LogMailReceivedFilename: traffic }, '> PASS ****'],
    [{ MailPort: dovecot.pop3sPort, PopSsl: true }, '> PASS ****'],
    [{ UseApop: true }, '> APOP anna ****'],
    [{ Pop3Stls: true, OAuth2AccessToken: 'secret-1' }, '> AUTH XOAUTH2 <base64 string in XOAUTH2 format>'],
  ];
  for (const [settings, shown] of logins) {
    const mailman = client(settings);
    assert.equal(mailman.CheckMail(), 3, mailman.LastErrorText);
    assert.ok(mailman.Pop3SessionLog.includes(shown), mailman.Pop3SessionLog);
    assert.doesNotMatch(mailman.Pop3SessionLog, /secret-1|c2VjcmV0LTE/);
    assert.equal(mailman.Pop3SessionId, 1);
    if (settings.Pop3Stls || settings.PopSsl) assert.ok(mailman.GetPop3SslServerCert(), mailman.LastErrorText);
    succeeds(mailman, mailman.Pop3EndSession());
    assert.equal(mailman.Pop3SessionId, 0);
  }
  const log = fs.readFileSync(traffic, 'latin1');
  assert.match(log, /\(sending password\.\.\.\)/);
  assert.doesNotMatch(log, /secret-1/);
});

test('a wrong password fails, and a line break in a credential is never sent', () => {
  for (const settings of [{ PopPassword: 'wrong' }, { PopPassword: 'secret-1\r\nDELE 1' }, { PopUsername: 'anna\r\nDELE 1' }]) {
    const mailman = client(settings);
    assert.equal(mailman.CheckMail(), -1);
    assert.doesNotMatch(mailman.Pop3SessionLog, /DELE/);
  }
});

test('the mailbox counts and sizes fail with LastMethodSuccess false, in a task too; an empty mailbox succeeds', async () => {
  dovecot.deliver('anna', messages);
  // Every session ends before the mailbox is replaced, so that none is left holding the old one.
  const sessions = [];
  const session = (settings) => {
    const mailman = client(settings);
    sessions.push(mailman);
    return mailman;
  };
  const endSessions = () => sessions.splice(0).forEach((mailman) => mailman.Pop3EndSession());
  const uidl = (() => {
    const mailman = session();
    return succeeds(mailman, mailman.GetUidls()).GetString(0);
  })();
  // Each member with its arguments and what it returns on failure.
  const members = [['CheckMail', [], -1], ['GetMailboxCount', [], -1], ['GetMailboxSize', [], 0], ['GetSizeByUidl', [uidl], 0]];
  const failing = [
    ['a refused login', { PopPassword: 'wrong' }, /Not in transaction state|-ERR/],
    ['no server', { MailPort: await closedPort() }, /refused|connect/i],
  ];
  for (const [name, args, failure] of members) {
    for (const [why, settings, reason] of failing) {
      const mailman = session(settings);
      assert.equal(mailman[name](...args), failure, `${name}, ${why}`);
      assert.equal(mailman.LastMethodSuccess, false, `${name}, ${why}`);
      assert.match(mailman.LastErrorText, reason);
      const task = mailman[`${name}Async`](...args);
      await runTask(task);
      assert.equal(task.GetResultInt(), failure, `${name}Async, ${why}`);
      assert.equal(task.TaskSuccess, false, `${name}Async, ${why}`);
    }
    const mailman = session();
    assert.ok(mailman[name](...args) > 0, mailman.LastErrorText);
    assert.equal(mailman.LastMethodSuccess, true, name);
    const task = session()[`${name}Async`](...args);
    await runTask(task);
    assert.ok(task.GetResultInt() > 0 && task.TaskSuccess, `${name}Async: ${task.ResultErrorText}`);
  }
  const mailman = session();
  assert.equal(mailman.GetSizeByUidl('no-such-uidl'), 0);
  assert.equal(mailman.LastMethodSuccess, false);
  assert.match(mailman.LastErrorText, /Failed to lookup message number\./);
  endSessions();

  dovecot.deliver('anna', []);
  for (const name of ['CheckMail', 'GetMailboxCount', 'GetMailboxSize']) {
    const mailman = session();
    assert.equal(succeeds(mailman, mailman[name]()), 0, name);
  }
  endSessions();
});

test('CopyMail returns each message unchanged, with the server UIDL and without pseudo fields', () => {
  dovecot.deliver('anna', messages);
  const mailman = client();
  const bundle = mailman.CopyMail();
  succeeds(mailman, bundle);
  assert.equal(bundle.MessageCount, 3);
  const uidls = mailman.GetUidls();
  const [first, second] = mimes(bundle);
  assert.equal(first.Uidl, uidls.GetString(0));
  assert.equal(second.Uidl, uidls.GetString(1));
  assert.equal(second.GetHeaderField('QVX-FileDistList'), null);
  assert.equal(second.GetHeaderField('QVZ-HeaderOnly'), null);
  assert.equal(first.Body, '.a line that begins with a dot\r\n..two dots\r\n.\r\nend\r\n');
  for (const [index, text] of messages.entries()) {
    assert.equal(mailman.FetchMime(uidls.GetString(index)).toString('latin1'), text);
  }
  assert.equal(mailman.FetchEmail(uidls.GetString(2)).Subject, 'third');
  assert.equal(mailman.GetMailboxInfoXml(),
    `<mailbox count="3" size="${mailman.GetMailboxSize()}">\r\n${[0, 1, 2].map((i) =>
      `<email uidl="${uidls.GetString(i)}" size="${mailman.GetSizeByUidl(uidls.GetString(i))}" />\r\n`).join('')}</mailbox>`);
  // The server offers PIPELINING, so the RETR commands went out ahead of their answers.
  assert.match(mailman.Pop3SessionLog, /> RETR 1\r\n> RETR 2\r\n> RETR 3\r\n< \+OK/);
  // Everything above ran in one session, which STAT'ed, LISTed and asked for UIDLs once.
  assert.equal(mailman.Pop3SessionLog.match(/> STAT/g).length, 1);
  assert.equal(mailman.Pop3SessionLog.match(/> LIST\r\n/g).length, 1);
});

test('MaxCount takes the newest messages for CopyMail and the first for headers; header indexes are clamped', () => {
  dovecot.deliver('anna', messages);
  const mailman = client({ MaxCount: 2 });
  assert.deepEqual(mimes(mailman.CopyMail()).map((e) => e.Subject), ['invoice 7', 'third']);
  const headers = mailman.GetAllHeaders(1);
  assert.deepEqual(mimes(headers).map((e) => e.Subject), ['first', 'invoice 7']);
  const header = headers.GetEmail(0);
  assert.equal(header.GetHeaderField('QVZ-HeaderOnly'), 'true');
  assert.equal(header.Size, Buffer.byteLength(messages[0]));
  assert.equal(mimes(mailman.GetHeaders(0, 5, 2)).map((e) => e.Subject).join(), 'third');
  assert.equal(mimes(mailman.GetHeaders(0, 0, -1)).map((e) => e.Subject).join(), 'first');
  const single = mailman.FetchSingleHeader(2, 3);
  assert.equal(single.Body, 'line 1\r\nline 2\r\n');
  assert.equal(mailman.GetFullEmail(single).Body, 'line 1\r\nline 2\r\nline 3\r\n');
});

test('TransferMail deletes only what it returns; without ImmediateDelete, QUIT commits and a close discards', () => {
  dovecot.deliver('anna', messages);
  let mailman = client({ Filter: 'subject like "*invoice*"', SizeLimit: 0 });
  assert.deepEqual(mimes(mailman.TransferMail()).map((e) => e.Subject), ['invoice 7']);
  assert.equal(dovecot.mailbox('anna').length, 2);

  dovecot.deliver('anna', messages);
  mailman = client({ ImmediateDelete: false });
  assert.equal(mailman.TransferMail().MessageCount, 3);
  succeeds(mailman, mailman.Pop3EndSessionNoQuit());
  assert.equal(mailman.CheckMail(), 3);
  assert.equal(mailman.TransferMail().MessageCount, 3);
  assert.equal(dovecot.mailbox('anna').length, 3);
  succeeds(mailman, mailman.Pop3EndSession());
  assert.equal(dovecot.mailbox('anna').length, 0);
});

test('deleting by number, UIDL, e-mail, bundle and UIDL list', () => {
  dovecot.deliver('anna', [...messages, ...messages]);
  const mailman = client();
  const uidls = mailman.GetUidls();
  const bundle = mailman.GetHeaders(0, 0, 1);
  assert.equal(mailman.FetchByMsgnum(6).Subject, 'third');
  succeeds(mailman, mailman.DeleteByMsgnum(6));
  fails(mailman, mailman.FetchByMsgnum(6));
  succeeds(mailman, mailman.Pop3Reset());
  succeeds(mailman, mailman.DeleteByMsgnum(6));
  succeeds(mailman, mailman.DeleteByUidl(uidls.GetString(2)));
  assert.equal(dovecot.mailbox('anna').length, 4);
  succeeds(mailman, mailman.DeleteBundle(bundle));
  assert.equal(dovecot.mailbox('anna').length, 2);
  const left = new quorvan.StringArray();
  left.Append(uidls.GetString(3));
  left.Append('not-there');
  succeeds(mailman, mailman.DeleteMultiple(left));
  assert.equal(mailman.CheckMail(), 1);
  const last = mailman.FetchEmail(uidls.GetString(4));
  succeeds(mailman, mailman.DeleteEmail(last));
  succeeds(mailman, mailman.DeleteEmail(last));
  assert.match(mailman.LastErrorText, /Nothing to delete, that UIDL is not in the mailbox/);
  assert.equal(dovecot.mailbox('anna').length, 0);
});

test('a change of account, port or TLS ends the session; the same host in capitals does not', () => {
  dovecot.deliver('anna', messages);
  dovecot.deliver('bert', messages.slice(0, 1));
  const mailman = client();
  assert.equal(mailman.CheckMail(), 3);
  mailman.MailHost = ' HTTPS://127.0.0.1 ';
  assert.equal(mailman.MailHost, '127.0.0.1');
  assert.equal(mailman.CheckMail(), 3);
  assert.equal(mailman.Pop3SessionId, 1);
  Object.assign(mailman, { PopUsername: 'bert', PopPassword: 'pass word' });
  assert.equal(mailman.CheckMail(), 1);
  assert.equal(mailman.Pop3SessionId, 2);
  Object.assign(mailman, { MailPort: dovecot.pop3sPort, PopSsl: true });
  assert.equal(mailman.CheckMail(), 1);
  assert.equal(mailman.Pop3SessionId, 3);
  assert.ok(mailman.GetPop3SslServerCert());
});

test('raw commands read listings to their end, so the next answer is not shifted', () => {
  dovecot.deliver('anna', messages);
  const mailman = client();
  assert.match(mailman.Pop3SendRawCommand('capa', ''), /^\+OK[^]*\r\nUIDL\r\n[^]*\r\n\.\r\n$/);
  assert.match(mailman.Pop3SendRawCommand('LIST', ''), /\r\n3 \d+\r\n\.\r\n$/);
  assert.match(mailman.Pop3SendRawCommand('RETR 1', ''), /\r\n\.\.\.two dots\r\n[^]*\r\n\.\r\n$/);
  assert.match(mailman.Pop3SendRawCommand('LIST 2', ''), /^\+OK 2 \d+\r\n$/);
  assert.equal(mailman.Pop3SendRawCommand('NOOP', ''), '+OK\r\n');
  fails(mailman, mailman.Pop3SendRawCommand('DELE 99', ''));
});

test('a raw RSET, DELE or QUIT keeps the marks as the server has them', () => {
  const deletes = {
    DeleteByMsgnum: (mailman) => mailman.DeleteByMsgnum(1),
    DeleteByUidl: (mailman, uidl) => mailman.DeleteByUidl(uidl),
    DeleteMultiple: (mailman, uidl) => { const list = new quorvan.StringArray(); list.Append(uidl); return mailman.DeleteMultiple(list); },
  };
  const dele1 = (mailman) => (mailman.Pop3SessionLog.match(/> DELE 1\r\n/g) ?? []).length;
  const wrong = [];
  for (const [name, remove] of Object.entries(deletes)) {
    // Marked, unmarked by a raw RSET, and marked again: QUIT then deletes the message.
    dovecot.deliver('anna', messages);
    const mailman = client({ ImmediateDelete: false });
    const uidl = mailman.GetUidls().GetString(0);
    const again = remove(mailman, uidl) && mailman.Pop3SendRawCommand('rset', '') === '+OK\r\n' && remove(mailman, uidl);
    const sent = dele1(mailman);
    const ended = mailman.Pop3EndSession();
    const left = dovecot.mailbox('anna').length;
    if (!again || sent !== 2 || !ended || left !== 2) wrong.push(`${name} after RSET: ${again}, ${sent} DELE, ${ended}, ${left} left`);

    // Marked by a raw DELE: the member sends none of its own, which the server would refuse, and succeeds.
    dovecot.deliver('anna', messages);
    const raw = client({ ImmediateDelete: false });
    const rawUidl = raw.GetUidls().GetString(0);
    const marked = raw.Pop3SendRawCommand('DELE 1', '') !== null && remove(raw, rawUidl);
    const sentRaw = dele1(raw);
    const endedRaw = raw.Pop3EndSession();
    const leftRaw = dovecot.mailbox('anna').length;
    if (!marked || sentRaw !== 1 || !endedRaw || leftRaw !== 2) wrong.push(`${name} after raw DELE: ${marked}, ${sentRaw} DELE, ${endedRaw}, ${leftRaw} left`);
  }

  // A raw QUIT commits and ends the session as Pop3EndSession does; the next call starts a new one.
  dovecot.deliver('anna', messages);
  const mailman = client({ ImmediateDelete: false });
  assert.ok(mailman.Pop3BeginSession() && mailman.DeleteByMsgnum(1), mailman.LastErrorText);
  // A line break at either end of the command is refused, not trimmed away: nothing is sent.
  for (const command of ['QUIT\r\n', '\r\nQUIT', 'QUIT\n', 'DELE 2\r']) {
    assert.equal(mailman.Pop3SendRawCommand(command, ''), null, JSON.stringify(command));
    assert.match(mailman.LastErrorText, /holds a line break/);
  }
  assert.equal(dovecot.mailbox('anna').length, 3);
  assert.match(mailman.Pop3SendRawCommand('QUIT', '') ?? '', /^\+OK/);
  const committed = dovecot.mailbox('anna').length;
  const count = mailman.GetMailboxCount();
  if (committed !== 2 || count !== 2 || mailman.Pop3SessionId !== 2 || !mailman.Pop3EndSession())
    wrong.push(`raw QUIT: ${committed} left, then a count of ${count} in session ${mailman.Pop3SessionId}`);
  assert.deepEqual(wrong, []);
});

// A POP3 server that answers each command with the first rule whose pattern matches it, on the connection
// that the rule names (from 1, or any), and writes every command it receives to `log`. A reply of
// "+OK <TLS>" starts TLS after "+OK".
async function scripted(greeting, rules) {
  const folder = tempFolder();
  const key = folder.path('key.pem');
  const cert = folder.path('cert.pem');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-subj', '/CN=localhost', '-keyout', key, '-out', cert]);
  const log = folder.path('commands.txt');
  fs.writeFileSync(log, '');
  const peer = await startNodePeer(({ greeting, rules, log, key, cert }) => {
    const fs = require('fs');
    const tls = require('tls');
    let connections = 0;
    return require('net').createServer((plain) => {
      const connection = ++connections;
      let socket = plain;
      let pending = '';
      const onData = (chunk) => {
        pending += chunk.toString('latin1');
        for (let cut; (cut = pending.indexOf('\r\n')) >= 0;) {
          const line = pending.slice(0, cut);
          pending = pending.slice(cut + 2);
          fs.appendFileSync(log, `${connection}: ${line}\n`);
          const rule = rules.find(([on, pattern]) => (on === 0 || on === connection) && new RegExp(pattern).test(line));
          const reply = rule ? rule[2] : '-ERR unknown\r\n';
          if (reply === '<CLOSE>') {
            socket.destroy();
          } else if (reply === '+OK <TLS>') {
            socket.write('+OK\r\n');
            socket.removeListener('data', onData);
            socket = new tls.TLSSocket(socket, { isServer: true, key: fs.readFileSync(key), cert: fs.readFileSync(cert) });
            socket.on('data', onData).on('error', () => {});
          } else if (Array.isArray(reply)) {
            // The first part, and the rest in a later write, once the first has gone; what follows a part "WAIT"
            // waits until the test writes a line to this process's input.
            const [first, ...rest] = reply;
            const current = socket;
            const held = rest.indexOf('WAIT');
            const write = (parts) => parts.forEach((part) => current.write(Buffer.from(part, 'latin1')));
            current.write(Buffer.from(first, 'latin1'), () => {
              write(held < 0 ? rest : rest.slice(0, held));
              if (held >= 0) process.stdin.once('data', () => write(rest.slice(held + 1)));
            });
          } else {
            socket.write(Buffer.from(reply, 'latin1'));
          }
        }
      };
      socket.on('data', onData).on('error', () => {});
      socket.write(greeting);
    });
  }, { greeting, rules, log, key, cert });
  return Object.assign(peer, { commands: () => fs.readFileSync(log, 'latin1') });
}

const login = [[0, '^USER ', '+OK\r\n'], [0, '^PASS ', '+OK logged in\r\n'], [0, '^QUIT', '+OK bye\r\n']];

function scriptedClient(server, settings = {}) {
  const mailman = new quorvan.MailMan();
  Object.assign(mailman, { MailHost: '127.0.0.1', MailPort: server.port, PopUsername: 'u', PopPassword: 'p',
    ReadTimeout: 20, RequireSslCertVerify: false, ...settings });
  return mailman;
}

test('a server that requires SSL for the login gets it through STLS, and data behind the STLS reply fails', async () => {
  const server = await scripted('+OK ready\r\n', [
    [1, '^USER ', '-ERR this server requires SSL\r\n'],
    [2, '^CAPA', '+OK\r\nSTLS\r\n.\r\n'], [2, '^STLS', '+OK <TLS>'],
    ...login, [0, '^STAT', '+OK 4 400\r\n'],
  ]);
  try {
    const mailman = scriptedClient(server);
    assert.equal(mailman.CheckMail(), 4, mailman.LastErrorText);
    assert.equal(mailman.Pop3Stls, true);
    assert.match(server.commands(), /^2: STLS\n2: USER u\n2: PASS p\n2: STAT$/m);
  } finally {
    await server.stop();
  }

  const injecting = await scripted('+OK ready\r\n', [[0, '^CAPA', '+OK\r\n.\r\n'], [0, '^STLS', '+OK\r\n+OK logged in\r\n'], ...login]);
  try {
    const mailman = scriptedClient(injecting, { Pop3Stls: true });
    fails(mailman, mailman.Pop3BeginSession(), /data behind its STLS reply/);
    assert.doesNotMatch(injecting.commands(), /USER/);
  } finally {
    await injecting.stop();
  }
});

test('a refused UIDL fails the UIDL methods but not the fetches by number', async () => {
  const server = await scripted('+OK ready\r\n', [
    ...login, [0, '^STAT', '+OK 2 60\r\n'], [0, '^LIST$', '+OK\r\n1 30\r\n2 30\r\n.\r\n'], [0, '^UIDL', '-ERR no UIDL here\r\n'],
    [0, '^TOP [12]', '+OK\r\nSubject: s\r\n\r\nbody\r\n.\r\n'], [0, '^RETR [12]', '+OK\r\nSubject: s\r\n\r\nbody\r\n.\r\n'],
  ]);
  try {
    const mailman = scriptedClient(server);
    assert.equal(mailman.GetHeaders(0, 0, 1).MessageCount, 2, mailman.LastErrorText);
    fails(mailman, mailman.FetchSingleHeader(0, 1));
    const bundle = mailman.CopyMail();
    succeeds(mailman, bundle);
    assert.equal(bundle.GetEmail(0).Uidl, '');
    fails(mailman, mailman.DeleteBundle(bundle));
    fails(mailman, mailman.DeleteMultiple(mailman.GetUidls() ?? new quorvan.StringArray()));
    assert.equal(server.commands().match(/UIDL/g).length, 2, 'a refusal is remembered for the connection');
  } finally {
    await server.stop();
  }
});

test('a message that cannot be fetched stops CopyMail and TransferMultipleMime with what came before it, and no answer is left over', async () => {
  const server = await scripted('+OK ready\r\n', [
    ...login, [0, '^CAPA', '+OK\r\nPIPELINING\r\n.\r\n'], [0, '^STAT', '+OK 3 90\r\n'],
    [0, '^LIST$', '+OK\r\n1 30\r\n2 30\r\n3 30\r\n.\r\n'], [0, '^UIDL$', '+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n'],
    [0, '^RETR [13]', '+OK\r\nSubject: s\r\n\r\nbody\r\n.\r\n'], [0, '^RETR 2', '-ERR gone\r\n'], [0, '^NOOP', '+OK\r\n'],
  ]);
  try {
    const mailman = scriptedClient(server);
    const bundle = mailman.CopyMail();
    assert.equal(mailman.LastMethodSuccess, false);
    assert.equal(bundle.MessageCount, 1);
    assert.equal(bundle.GetEmail(0).Uidl, 'a');
    // The first connection pipelined all three; the retry of message 2 came on a new one.
    assert.match(server.commands(), /^1: RETR 1\n1: RETR 2\n1: RETR 3\n/m);
    assert.match(server.commands(), /^2: RETR 2$/m);
    succeeds(mailman, mailman.Pop3Noop());
  } finally {
    await server.stop();
  }

  // The deleting fetch of MIME stops there too, fails, and deletes only what it returned.
  const deleting = await scripted('+OK ready\r\n', [
    ...login, [0, '^STAT', '+OK 3 90\r\n'], [0, '^LIST$', '+OK\r\n1 30\r\n2 30\r\n3 30\r\n.\r\n'],
    [0, '^UIDL$', '+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n'], [0, '^RETR [13]', '+OK\r\nSubject: s\r\n\r\nbody\r\n.\r\n'],
    [0, '^RETR 2', '-ERR gone\r\n'], [0, '^DELE', '+OK\r\n'],
  ]);
  try {
    const mailman = scriptedClient(deleting);
    const uidls = new quorvan.StringArray();
    for (const uidl of ['a', 'b', 'c']) uidls.Append(uidl);
    const mime = mailman.TransferMultipleMime(uidls);
    assert.equal(mailman.LastMethodSuccess, false);
    assert.equal(mime.Count, 1);
    assert.deepEqual(deleting.commands().match(/DELE \d/g), ['DELE 1']);
  } finally {
    await deleting.stop();
  }
});

test('hostile listings and odd message data', async () => {
  const server = await scripted('+OK ready <1.2@host>\r\n', [
    ...login, [0, '^STAT', '+OK 3 100\r\n'],
    [0, '^LIST$', '+OK\r\n1 10\r\n3 34\r\n5000000 1\r\n4999999 7\r\nx y\r\n.\r\n'],
    [0, '^UIDL$', '+OK\r\n1 one extra\r\n3 three\r\n5000000 far\r\n.\r\n'],
    [0, '^UIDL 2', '+OK 2 two\r\n'],
    [0, '^RETR 1', '+OK\r\n.\r\n'],
    // Bare LF line ends, a stuffed line, and the end as LF "." CRLF.
    [0, '^RETR 2', '+OK\r\nSubject: lf\n\n..dot\nend\n.\r\n'],
    // No line break before the terminator: accepted only once the size that LIST gave has arrived.
    [0, '^RETR 3', '+OK\r\nSubject: quirk\r\n\r\n<html>x</html>.\r\n'],
  ]);
  try {
    const mailman = scriptedClient(server);
    assert.equal(mailman.GetMailboxInfoXml(),
      '<mailbox count="3" size="100">\r\n<email uidl="one" size="10" />\r\n<email uidl="three" size="34" />\r\n</mailbox>');
    assert.equal(mailman.FetchMimeByMsgnum(1).length, 0);
    succeeds(mailman, true);
    assert.equal(mailman.FetchMimeByMsgnum(2).toString('latin1'), 'Subject: lf\n\n.dot\nend\n', mailman.LastErrorText);
    const email = mailman.FetchByMsgnum(2);
    assert.equal(email.Uidl, 'two');
    // That message is taken once the wait for more of it has run out, so only this wait is short.
    mailman.ReadTimeout = 1;
    assert.equal(mailman.FetchMimeByMsgnum(3).toString('latin1'), 'Subject: quirk\r\n\r\n<html>x</html>\r\n');
    assert.match(mailman.Pop3SessionLog, /> UIDL 2/);
  } finally {
    await server.stop();
  }
});

// Listings out of order, with a number or a UIDL more than once: the last entry for each holds, as does a
// one-message UIDL asked later, and GetUidls gives each UIDL once, where it first appears.
test('listings out of order and with repeated numbers or UIDLs', async () => {
  const server = await scripted('+OK ready\r\n', [
    ...login, [0, '^STAT', '+OK 4 100\r\n'],
    [0, '^LIST$', '+OK\r\n3 30\r\n1 10\r\n3 33\r\n2 20\r\n.\r\n'],
    [0, '^UIDL$', '+OK\r\n2 b\r\n1 a\r\n3 a\r\n1 c\r\n4 b\r\n.\r\n'],
    [0, '^LIST 4', '+OK 4 44\r\n'], [0, '^LIST 5', '+OK 5 55\r\n'], [0, '^UIDL 5', '+OK 5 a\r\n'],
    [0, '^RETR 5', '+OK\r\nSubject: five\r\n\r\nb\r\n.\r\n'],
  ]);
  try {
    const mailman = scriptedClient(server);
    assert.equal(mailman.GetMailboxInfoXml(), '<mailbox count="4" size="100">\r\n<email uidl="c" size="10" />\r\n' +
      '<email uidl="b" size="20" />\r\n<email uidl="a" size="33" />\r\n</mailbox>');
    assert.deepEqual(['a', 'b', 'c', 'd'].map((uidl) => mailman.GetSizeByUidl(uidl)), [33, 44, 10, 0]);
    assert.equal(mailman.FetchByMsgnum(5).Uidl, 'a');
    assert.equal(mailman.GetSizeByUidl('a'), 55);
    const uidls = mailman.GetUidls();
    assert.deepEqual(Array.from({ length: uidls.Count }, (_, i) => uidls.GetString(i)), ['b', 'a', 'c']);
    assert.equal(uidls.Unique, true);
    assert.equal(mailman.GetSizeByUidl('a'), 33);
  } finally {
    await server.stop();
  }
});

// Only a "." that begins a line of the wire, after CR LF or as the first byte, is stuffing; after a bare LF,
// only a doubled one. A message with no CR LF before its terminator is read whole at any size.
test('message data keeps the dots that are no stuffing, and a message of one long line is read whole', async () => {
  const long = 'x'.repeat(1_200_000);
  const lf = 'line of text\n'.repeat(100_000);
  // [the data after the status line, what the fetch gives]
  const shapes = [
    ['x\n.\nmore\r\n.\r\n', 'x\n.\nmore\r\n'],
    ['x\n.y\nz\n.\r\n', 'x\n.y\nz\n'],
    ['x\n..y\n.\r\n', 'x\n.y\n'],
    ['x\r.\r.y\r\n.\r\n', 'x\r.\r.y\r\n'],
    ['..first\r\n.x\r\n...\r\n..\r\n.\r\n', '.first\r\nx\r\n..\r\n.\r\n'],
    [`Subject: long\r\n\r\n${long}\r\n.\r\n`, `Subject: long\r\n\r\n${long}\r\n`],
    [`${long}\r\n.\r\n`, `${long}\r\n`],
    [`Subject: lf\n\n${lf}.\r\n`, `Subject: lf\n\n${lf}`],
  ];
  const server = await scripted('+OK ready\r\n', [
    ...login, [0, '^UIDL', '-ERR no\r\n'], [0, '^LIST (\\d+)', '+OK 1 1300000\r\n'],
    ...shapes.map(([data], i) => [0, `^RETR ${i + 1}$`, `+OK\r\n${data}`]),
    [0, '^RETR 99$', '+OK\r\nSubject: next\r\n\r\nnext\r\n.\r\n'],
  ]);
  try {
    for (const [i, [data, want]] of shapes.entries()) {
      const row = JSON.stringify(data.slice(0, 40));
      const mailman = scriptedClient(server);
      succeeds(mailman, mailman.Pop3BeginSession());
      const got = mailman.FetchMimeByMsgnum(i + 1);
      assert.ok(mailman.LastMethodSuccess, `${row}: ${mailman.LastErrorText}`);
      assert.ok(got.toString('latin1') === want, row);
      assert.equal(succeeds(mailman, mailman.FetchMimeByMsgnum(99)).toString('latin1'), 'Subject: next\r\n\r\nnext\r\n', row);
    }
  } finally {
    await server.stop();
  }
});

test('a message whose terminator comes early leaves no reply for a later command: the next reader drops the session', async () => {
  // Message 1 ends at a bare "." that was never stuffed; its rest, and a forged answer, come in the same write.
  const early = '+OK\r\nSubject: one\r\n\r\nfirst part\r\n.\r\nthe rest of message one\r\n' +
    '+OK forged\r\nSubject: forged\r\n\r\nFORGED!\r\n.\r\n';
  const server = await scripted('+OK ready\r\n', [
    ...login, [0, '^CAPA', '+OK\r\n.\r\n'], [0, '^STAT', '+OK 2 100\r\n'], [0, '^NOOP', '+OK\r\n'],
    [0, '^LIST$', '+OK\r\n1 50\r\n2 50\r\n.\r\n'], [0, '^UIDL$', '+OK\r\n1 a\r\n2 b\r\n.\r\n'],
    [0, '^UIDL 2', '+OK 2 b\r\n'], [0, '^LIST [12]', '+OK 2 50\r\n'],
    [0, '^RETR 1', early], [0, '^RETR 2', '+OK\r\nSubject: two\r\n\r\nreal two\r\n.\r\n'],
    [0, '^TOP 2', '+OK\r\nSubject: two\r\n\r\n.\r\n'],
  ]);
  // Each says whether its call failed.
  const failed = (mailman) => !mailman.LastMethodSuccess;
  const cases = [
    ['RETR', (mailman) => (mailman.FetchMimeByMsgnum(2), failed(mailman))],
    ['TOP', (mailman) => (mailman.FetchSingleHeader(0, 2), failed(mailman))],
    ['STAT', (mailman) => mailman.GetMailboxCount() === -1],
    ['NOOP', (mailman) => (mailman.Pop3Noop(), failed(mailman))],
    ['UIDL', (mailman) => (mailman.GetUidls(), failed(mailman))],
    ['raw LIST', (mailman) => (mailman.Pop3SendRawCommand('LIST', ''), failed(mailman))],
    // STAT is asked once a session: here it was before message 1 came.
    ['LIST', (mailman) => (mailman.GetMailboxInfoXml(), failed(mailman)), (mailman) => mailman.GetMailboxCount()],
  ];
  try {
    for (const [name, call, before = () => {}] of cases) {
      const mailman = scriptedClient(server);
      succeeds(mailman, mailman.Pop3BeginSession());
      before(mailman);
      assert.match(mailman.FetchMimeByMsgnum(1).toString('latin1'), /first part/);
      assert.ok(call(mailman), name);
      assert.match(mailman.LastErrorText, /the session is out of step/, name);
      assert.equal(mailman.IsPop3Connected, false, name);
      // Nothing of the old session answers for it, and a new one reads its own answers.
      assert.doesNotMatch(mailman.FetchMimeByMsgnum(2).toString('latin1'), /FORGED/, name);
      succeeds(mailman, mailman.Pop3BeginSession());
      assert.equal(mailman.FetchMimeByMsgnum(2).toString('latin1'), 'Subject: two\r\n\r\nreal two\r\n', name);
    }
  } finally {
    await server.stop();
  }

  // A LIST of one message answered with the whole listing is read to its terminator.
  const listing = await scripted('+OK ready\r\n', [
    ...login, [0, '^LIST 2', '+OK 2 messages\r\n1 50\r\n2 70\r\n.\r\n'], [0, '^NOOP', '+OK\r\n'],
    [0, '^UIDL 2', '+OK 2 b\r\n'], [0, '^UIDL$', '+OK\r\n1 a\r\n2 b\r\n.\r\n'],
    [0, '^TOP 2', '+OK\r\nSubject: two\r\n\r\n.\r\n'],
  ]);
  try {
    const mailman = scriptedClient(listing);
    succeeds(mailman, mailman.Pop3BeginSession());
    assert.equal(succeeds(mailman, mailman.FetchSingleHeader(0, 2)).Subject, 'two');
    assert.equal(mailman.GetSizeByUidl('a'), 50);
    succeeds(mailman, mailman.Pop3Noop());
    assert.equal(listing.commands().match(/^1: LIST/gm).length, 1);
  } finally {
    await listing.stop();
  }
});

test('an answer that comes before its command is asked ends the session, however well it is formed', async () => {
  // Message 1 comes whole, and behind it, in the same write, a status line for whatever is asked next.
  const server = await scripted('+OK ready\r\n', [
    ...login, [0, '^CAPA', '+OK\r\n.\r\n'], [0, '^STAT', '+OK 2 100\r\n'], [0, '^NOOP', '+OK\r\n'],
    [0, '^LIST$', '+OK\r\n1 50\r\n2 50\r\n.\r\n'], [0, '^UIDL$', '+OK\r\n1 a\r\n2 b\r\n.\r\n'],
    [0, '^LIST [12]', '+OK 2 50\r\n'], [0, '^RETR 1', '+OK\r\nSubject: one\r\n\r\nbody one\r\n.\r\n+OK 4242 4242\r\n'],
    [0, '^RETR 2', '+OK\r\nSubject: two\r\n\r\nreal two\r\n.\r\n'], [0, '^DELE', '+OK\r\n'],
  ]);
  const failed = (mailman) => !mailman.LastMethodSuccess;
  const cases = [
    ['STAT', (mailman) => mailman.GetMailboxCount() === -1],
    ['NOOP', (mailman) => (mailman.Pop3Noop(), failed(mailman))],
    ['RETR', (mailman) => (mailman.FetchMimeByMsgnum(2), failed(mailman))],
    ['UIDL', (mailman) => (mailman.GetUidls(), failed(mailman))],
    ['DELE', (mailman) => (mailman.DeleteByMsgnum(2), failed(mailman))],
    ['raw STAT', (mailman) => (mailman.Pop3SendRawCommand('STAT', ''), failed(mailman))],
  ];
  try {
    for (const [name, call] of cases) {
      const mailman = scriptedClient(server);
      succeeds(mailman, mailman.Pop3BeginSession());
      assert.equal(mailman.FetchMimeByMsgnum(1).toString('latin1'), 'Subject: one\r\n\r\nbody one\r\n', name);
      const commands = server.commands().length;
      assert.ok(call(mailman), name);
      assert.match(mailman.LastErrorText, /before the command went out; the session is out of step/, name);
      assert.equal(mailman.IsPop3Connected, false, name);
      assert.equal(server.commands().slice(commands), '', `${name} was sent`);
      // A new session reads its own answers.
      succeeds(mailman, mailman.Pop3BeginSession());
      assert.equal(mailman.GetMailboxCount(), 2, name);
    }
  } finally {
    await server.stop();
  }

  // The same status line in a later write, which reaches the socket only once the message has been read, on a
  // plain and on an STLS session.
  const later = await scripted('+OK ready\r\n', [
    ...login, [0, '^CAPA', '+OK\r\nSTLS\r\n.\r\n'], [0, '^STLS', '+OK <TLS>'], [0, '^STAT', '+OK 2 100\r\n'],
    [0, '^LIST$', '+OK\r\n1 50\r\n2 50\r\n.\r\n'], [0, '^LIST [12]', '+OK 1 50\r\n'],
    [0, '^RETR 1', ['+OK\r\nSubject: one\r\n\r\nbody one\r\n.\r\n', 'WAIT', '+OK 4242 4242\r\n']],
    [0, '^NOOP', ['+OK\r\n', 'WAIT', '+OK\r\n1 a\r\n.\r\n']], [0, '^UIDL', '+OK\r\n1 a\r\n2 b\r\n.\r\n'],
  ]);
  try {
    for (const Pop3Stls of [false, true]) {
      for (const [name, first, call] of [
        ['RETR, then STAT', (mailman) => mailman.FetchMimeByMsgnum(1), (mailman) => mailman.GetMailboxCount() === -1],
        ['NOOP, then UIDL', (mailman) => mailman.Pop3Noop(), (mailman) => (mailman.GetUidls(), !mailman.LastMethodSuccess)],
      ]) {
        const label = `${name}, STLS ${Pop3Stls}`;
        const mailman = scriptedClient(later, { Pop3Stls });
        succeeds(mailman, mailman.Pop3BeginSession());
        succeeds(mailman, first(mailman));
        // Only once the call has returned does the rest go out, so that no read of the call can take it.
        later.child.stdin.write('\n');
        await until(() => receiveQueued(later.port), 'the later write');
        const commands = later.commands().length;
        assert.ok(call(mailman), label);
        assert.match(mailman.LastErrorText, /before the command went out; the session is out of step/, label);
        assert.equal(mailman.IsPop3Connected, false, label);
        assert.equal(later.commands().slice(commands), '', `${label}: a command was sent`);
      }
    }
  } finally {
    await later.stop();
  }
});

test('greetings and logins that must fail', async () => {
  const imap = await scripted('* OK IMAP4rev1 ready\r\n', []);
  try {
    const mailman = scriptedClient(imap);
    assert.equal(mailman.CheckMail(), -1);
    assert.match(mailman.LastErrorText, /This seems to be an IMAP server/);
  } finally {
    await imap.stop();
  }
  const oauth = await scripted('+OK ready\r\n', [[0, '^AUTH XOAUTH2 ', '+ eyJzdGF0dXMiOiI0MDEifQ==\r\n'], [0, '^$', '-ERR refused\r\n']]);
  try {
    const mailman = scriptedClient(oauth, { OAuth2AccessToken: 'tok' });
    fails(mailman, mailman.Pop3BeginSession());
    assert.match(oauth.commands(), /^1: $/m);
  } finally {
    await oauth.stop();
  }
  // Exchange takes the token on a line of its own, after a continuation.
  const token = Buffer.from('user=u\x01auth=Bearer tok\x01\x01').toString('base64');
  const exchange = await scripted('+OK The Microsoft Exchange POP3 service is ready.\r\n', [
    [0, '^AUTH XOAUTH2$', '+ \r\n'], [0, `^${token.replace(/[+/=]/g, '\\$&')}$`, '+OK User successfully authenticated.\r\n'],
    [0, '^STAT', '+OK 0 0\r\n']]);
  try {
    const mailman = scriptedClient(exchange, { OAuth2AccessToken: 'tok' });
    assert.equal(mailman.CheckMail(), 0, mailman.LastErrorText);
    assert.match(mailman.Pop3SessionLog, /^> <base64 string in XOAUTH2 format>\r$/m);
  } finally {
    await exchange.stop();
  }
  // NTLM: the server's challenge, made by an Ntlm object in its part, and a Type 3 message that the log hides.
  const challenger = Object.assign(new quorvan.Ntlm(), { TargetName: 'T', NetBiosComputerName: 'C', NetBiosDomainName: 'D' });
  const type2 = challenger.GenType2(new quorvan.Ntlm().GenType1());
  const ntlmServer = await scripted('+OK ready\r\n', [
    [0, '^AUTH NTLM$', '+ \r\n'], [0, '^TlRMTVNTUAAB', `+ ${type2}\r\n`], [0, '^TlRMTVNTUAAD', '+OK welcome\r\n'],
    [0, '^STAT', '+OK 1 10\r\n']]);
  try {
    const mailman = scriptedClient(ntlmServer, { Pop3SPA: true });
    assert.equal(mailman.CheckMail(), 1, mailman.LastErrorText);
    const type3 = /^1: (TlRMTVNTUAAD.*)$/m.exec(ntlmServer.commands())[1];
    assert.ok(Object.assign(challenger, { Password: 'p' }).LoadType3(type3), challenger.LastErrorText);
    assert.equal(challenger.UserName, 'u');
    assert.ok(!mailman.Pop3SessionLog.includes(type3.slice(0, 40)), 'the log holds no NTLM message');
  } finally {
    await ntlmServer.stop();
  }
  const huge = await scripted('+OK ready\r\n', [...login, [0, '^STAT', `+OK ${'9'.repeat(3 * 1024 * 1024)}`], [0, '^NOOP', '+OK\r\n']]);
  try {
    const mailman = scriptedClient(huge);
    assert.equal(mailman.CheckMail(), -1);
    assert.equal(mailman.IsPop3Connected, false);
    succeeds(mailman, mailman.Pop3Noop());
  } finally {
    await huge.stop();
  }
});

test('through an SSH tunnel, and directly again once it is closed', async () => {
  const sshd = await startSshd();
  try {
    dovecot.deliver('anna', messages);
    const mailman = client({ Pop3Stls: true });
    fails(mailman, mailman.SshAuthenticatePk(user, sshKey()), 'call SshOpenTunnel first');
    succeeds(mailman, mailman.SshOpenTunnel('127.0.0.1', sshd.port));
    succeeds(mailman, mailman.SshAuthenticatePk(user, sshKey()));
    assert.equal(mailman.CheckMail(), 3, mailman.LastErrorText);
    assert.match(mailman.LastErrorText, /isInSshTunnel: 1|isInSshTunnel: True/i);
    assert.equal(mailman.CopyMail().MessageCount, 3);
    succeeds(mailman, mailman.SshCloseTunnel());
    assert.equal(mailman.CheckMail(), 3);
    assert.match(mailman.LastErrorText, /isInSshTunnel: (0|False)/i);
  } finally {
    await sshd.stop();
  }
});

// A new route or connection ends the POP3 session, whose marks a new one would not know: they are committed by
// QUIT first, and where that QUIT fails the call says so. Each row marks message 1 in a session on its route,
// then changes it.
test('a change of SSH route, Pop3Connect and a change of account commit the marks first, or fail saying so', async () => {
  const sshd = await startSshd();
  const tunnel = (mailman) => mailman.SshOpenTunnel('127.0.0.1', sshd.port) && mailman.SshAuthenticatePk(user, sshKey());
  const socketTunnel = () => {
    const socket = new quorvan.Socket();
    assert.ok(socket.SshOpenTunnel('127.0.0.1', sshd.port) && socket.SshAuthenticatePk(user, sshKey()), socket.LastErrorText);
    return socket;
  };
  const switches = {
    SshCloseTunnel: [tunnel, (mailman) => mailman.SshCloseTunnel()],
    'SshOpenTunnel again': [tunnel, (mailman) => mailman.SshOpenTunnel('127.0.0.1', sshd.port)],
    UseSsh: [tunnel, (mailman) => mailman.UseSsh(sshd.connect())],
    UseSshTunnel: [(mailman) => mailman.UseSsh(sshd.connect()), (mailman) => mailman.UseSshTunnel(socketTunnel())],
    Pop3Connect: [() => true, (mailman) => mailman.Pop3Connect()],
    'another account': [() => true, (mailman) => { mailman.PopUsername = 'bert'; mailman.PopPassword = 'pass word'; return mailman.GetMailboxCount() >= 0; }],
  };
  const quitFails = await scripted('+OK ready\r\n', [[0, '^USER ', '+OK\r\n'], [0, '^PASS ', '+OK logged in\r\n'],
    [0, '^STAT', '+OK 2 20\r\n'], [0, '^DELE 1', '+OK\r\n'], [0, '^QUIT', '<CLOSE>']]);
  const wrong = [];
  try {
    for (const [name, [route, change]] of Object.entries(switches)) {
      dovecot.deliver('anna', messages);
      const mailman = client({ ImmediateDelete: false });
      assert.ok(route(mailman), `${name}: ${mailman.LastErrorText}`);
      const marked = mailman.GetMailboxCount() === 3 && mailman.DeleteByMsgnum(1);
      const changed = change(mailman);
      const left = dovecot.mailbox('anna').length;
      if (!marked || !changed || left !== 2) wrong.push(`${name} at Dovecot: marked ${marked}, ${changed}, ${left} left`);

      const failing = scriptedClient(quitFails, { ImmediateDelete: false, PopUsername: 'u' });
      assert.ok(route(failing), `${name}: ${failing.LastErrorText}`);
      const markedThere = failing.GetMailboxCount() === 2 && failing.DeleteByMsgnum(1);
      const result = change(failing);
      const said = /deletions marked in the POP3 session were not committed/.test(failing.LastErrorText);
      if (!markedThere || result || failing.LastMethodSuccess || !said)
        wrong.push(`${name} when QUIT fails: marked ${markedThere}, ${result}, reported ${said}`);
    }
  } finally {
    await quitFails.stop();
    await sshd.stop();
  }
  assert.deepEqual(wrong, []);
});

test('a fetched S/MIME message is decrypted with the keys given to MailMan', () => {
  const root = makeRoot('/CN=Fetch Root', { key: 'rsa' });
  const bob = root.issue('/CN=Bob', { key: 'rsa', san: 'email:bob@example.org' });
  const work = tempFolder();
  const plain = work.write('plain.txt', 'Content-Type: text/plain\r\n\r\nsecret text\r\n');
  const sealed = run('openssl', ['cms', '-encrypt', '-in', plain, '-aes256', '-from', 'ann@example.com', '-to', 'bob@example.org',
    '-subject', 'sealed', bob.path]).toString('latin1').replace(/\r?\n/g, '\r\n');
  dovecot.deliver('anna', [sealed]);
  const mailman = client();
  const locked = mailman.CopyMail().GetEmail(0);
  assert.equal(locked.Subject, 'sealed');
  assert.doesNotMatch(locked.Body, /secret text/);
  succeeds(mailman, mailman.AddPfxSourceFile(bob.pfxPath('pfx pw'), 'pfx pw'));
  fails(mailman, mailman.AddPfxSourceFile(bob.pfxPath('pfx pw'), 'wrong'));
  const opened = mailman.CopyMail().GetEmail(0);
  assert.equal(opened.ReceivedEncrypted, true);
  assert.match(opened.Body, /secret text/);
});

test('through an HTTP proxy, plain and STLS sessions go through a CONNECT tunnel', async () => {
  const { startPeer } = require('../support');
  const proxy = await startPeer('tinyproxy', (port) => ['-d', '-c', tempFolder().write('conf', `Port ${port}\nListen 127.0.0.1\nLogLevel Info\n`)]);
  try {
    dovecot.deliver('anna', messages);
    for (const settings of [{}, { Pop3Stls: true }]) {
      const mailman = client({ HttpProxyHostname: '127.0.0.1', HttpProxyPort: proxy.port, ...settings });
      assert.equal(mailman.CheckMail(), 3, mailman.LastErrorText);
      succeeds(mailman, mailman.Pop3EndSession());
    }
    assert.equal(proxy.output().match(/CONNECT 127\.0\.0\.1:\d+/g)?.length, 2, proxy.output());
  } finally {
    await proxy.stop();
  }
});

// A message whose lines end in bare CRs has one line break, before its terminator: RETR and TOP still end
// there, and read it whole at any size, by every member that fetches, and the session goes on.
test('a message of bare CRs or LFs is read whole at any size by every fetch, and the next one after it', () => {
  const big = (end) => Buffer.from(`From: a@example.test${end}Subject: big${end}${end}` + `line of text${end}`.repeat(115400) + `the end${end}`, 'latin1');
  const shapes = [['small bare CR', Buffer.from('From: a@example.test\rA: 1\rB: 2\r\rbody\r')],
    ['1.5 MB bare CR', big('\r')], ['1.5 MB bare LF', big('\n')], ['1.5 MB CRLF', big('\r\n')]];
  const has = (bytes, text) => Buffer.from(bytes).includes(text);
  const whole = (bytes, shape) => has(bytes, 'From: a@example.test') && (shape.startsWith('small') ? has(bytes, 'body') : has(bytes, 'the end'));
  const mime = (email) => Buffer.from(email.GetMimeBinary());
  const array = (strings) => Array.from({ length: strings.Count }, (_, i) => {
    const file = tempFolder().path('m.eml');
    assert.ok(strings.SaveNthToFile(i, file));
    return fs.readFileSync(file);
  });
  // [member, the bytes of message 1 that it gives, whether it reads only the header and so need not hold the end]
  const members = [
    ['FetchMimeByMsgnum', (m) => m.FetchMimeByMsgnum(1)],
    ['FetchMime', (m, uidls) => m.FetchMime(uidls.GetString(0))],
    ['FetchMimeBd', (m, uidls) => { const bd = new quorvan.BinData(); return m.FetchMimeBd(uidls.GetString(0), bd) && bd.GetBinary(); }],
    ['FetchByMsgnum', (m) => mime(m.FetchByMsgnum(1))],
    ['FetchEmail', (m, uidls) => mime(m.FetchEmail(uidls.GetString(0)))],
    ['GetFullEmail', (m) => mime(m.GetFullEmail(m.FetchSingleHeader(1, 1)))],
    ['FetchMultiple', (m, uidls) => mime(m.FetchMultiple(uidls).GetEmail(0))],
    ['CopyMail', (m) => mime(m.CopyMail().GetEmail(0))],
    ['FetchMultipleMime', (m, uidls) => array(m.FetchMultipleMime(uidls))[0]],
    ['FetchSingleHeader', (m) => mime(m.FetchSingleHeader(1, 1)), true],
    ['FetchSingleHeaderByUidl', (m, uidls) => mime(m.FetchSingleHeaderByUidl(1, uidls.GetString(0))), true],
    ['FetchMultipleHeaders', (m, uidls) => mime(m.FetchMultipleHeaders(uidls, 1).GetEmail(0)), true],
    ['GetHeaders', (m) => mime(m.GetHeaders(1, 0, 1).GetEmail(0)), true],
    ['GetAllHeaders', (m) => mime(m.GetAllHeaders(1).GetEmail(0)), true],
    ['Pop3SendRawCommand', (m) => { const reply = m.Pop3SendRawCommand('RETR 1', ''); return reply && Buffer.from(reply, 'latin1'); }],
  ];
  for (const [shape, message] of shapes) {
    dovecot.deliver('anna', [message, messages[2]]);
    for (const [member, fetch, headerOnly] of members) {
      const row = `${member} ${shape}`;
      const mailman = client();
      succeeds(mailman, mailman.Pop3BeginSession());
      const uidls = succeeds(mailman, mailman.GetUidls());
      const first = fetch(mailman, uidls);
      assert.ok(mailman.LastMethodSuccess && first, `${row}: ${mailman.LastErrorText}`);
      assert.ok(headerOnly ? has(first, 'From: a@example.test') : whole(first, shape), row);
      assert.ok(mailman.IsPop3Connected, row);
      assert.match(succeeds(mailman, mailman.FetchMimeByMsgnum(2)).toString('latin1'), /line 3\r\n$/, row);
      succeeds(mailman, mailman.Pop3EndSession());
    }
    // Those that delete take both messages, and leave the mailbox empty.
    const mailman = client();
    const bundle = succeeds(mailman, mailman.TransferMail());
    assert.ok(whole(mime(bundle.GetEmail(0)), shape) && /line 3/.test(bundle.GetEmail(1).Body), `TransferMail ${shape}`);
    dovecot.deliver('anna', [message, messages[2]]);
    const fetched = array(succeeds(mailman, mailman.TransferMultipleMime(succeeds(mailman, mailman.GetUidls()))));
    assert.ok(whole(fetched[0], shape) && /line 3\r\n$/.test(fetched[1].toString('latin1')), `TransferMultipleMime ${shape}`);
    assert.equal(mailman.GetMailboxCount(), 0);
    // The session ends before the next shape is delivered, so no two sessions hold the mailbox at once.
    succeeds(mailman, mailman.Pop3EndSession());
  }

  // A message that is no UTF-8 text is held as its bytes: GetString refuses it, and says so.
  const latin1 = Buffer.from('From: a@example.test\r\nSubject: caf\xe9\r\n\r\n\xff\r\n', 'latin1');
  dovecot.deliver('anna', [latin1]);
  const mailman = client();
  const strings = succeeds(mailman, mailman.FetchMultipleMime(succeeds(mailman, mailman.GetUidls())));
  assert.deepEqual(array(strings), [latin1]);
  assert.equal(strings.GetString(0), null);
  assert.equal(strings.LastMethodSuccess, false);
  assert.match(strings.LastErrorText, /not UTF-8 text/);
});

// A fetch keeps only the last element of each file name, which is held decoded: a name whose text reads as an
// encoded word is not decoded a second time, by any fetch or by an Email member that writes its fields again
// after it, and every reader reads the name that came.
test('a fetched file name whose text reads as an encoded word keeps that text, and a path goes', () => {
  const word = (text) => `=?utf-8?B?${Buffer.from(text).toString('base64')}?=`;
  const literal = '=?utf-8?Q?=41?=.txt';
  // [what came, what reads]
  const names = [[`"${word(literal)}"`, literal], [`"${word(`C:\\dir\\${literal}`)}"`, literal],
    ['"C:\\\\dir\\\\r\u00e9sum\u00e9.txt"', 'r\u00e9sum\u00e9.txt'], ['plain.txt', 'plain.txt']];
  const message = (name) => 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/mixed; boundary="zz"\r\n\r\n--zz\r\nContent-Type: text/plain\r\n\r\nbody\r\n--zz\r\n' +
    `Content-Type: text/plain; charset=us-ascii; name=${name}\r\nContent-Disposition: attachment; filename=${name}\r\n\r\nfile\r\n--zz--\r\n`;
  dovecot.deliver('anna', names.map(([name]) => message(name)));
  const mailman = client();
  const uidls = succeeds(mailman, mailman.GetUidls());
  const fetches = {
    FetchEmail: (i) => mailman.FetchEmail(uidls.GetString(i)),
    FetchByMsgnum: (i) => mailman.FetchByMsgnum(i + 1),
    CopyMail: (i) => mailman.CopyMail().GetEmail(i),
  };
  // What is done to the e-mail fetched before it is written.
  const changes = {
    'as fetched': () => {},
    'Email.SetAttachmentCharset': (email) => succeeds(email, email.SetAttachmentCharset(0, 'utf-8')),
    'Email.RemoveAttachmentPaths': (email) => email.RemoveAttachmentPaths(),
  };
  const rows = [];
  for (const [i, [, want]] of names.entries()) {
    for (const [fetch, go] of Object.entries(fetches)) {
      for (const [change, apply] of Object.entries(changes)) {
        const email = succeeds(mailman, go(i));
        apply(email);
        const row = `${fetch}, ${change} | ${names[i][0]}`;
        assert.deepEqual([email.GetAttachmentFilename(0), email.GetAttachmentAttr(0, 'Content-Type', 'name')], [want, want], row);
        rows.push({ row, want, hex: Buffer.from(email.GetMimeBinary()).toString('hex') });
      }
    }
  }
  succeeds(mailman, mailman.Pop3EndSession());
  const read = python(`
import email, email.policy
leaves = [[p for p in email.message_from_bytes(bytes.fromhex(r['hex']), policy=email.policy.default).walk() if not p.is_multipart()][-1] for r in data]
print(json.dumps([[p.get_filename(), p.get_param('name')] for p in leaves]))`, rows);
  read.forEach((got, i) => assert.deepEqual(got, [rows[i].want, rows[i].want], rows[i].row));
  // So does our own reader.
  for (const { row, want, hex } of rows) {
    const again = new quorvan.Email();
    succeeds(again, again.SetFromMimeBytes(Buffer.from(hex, 'hex')));
    assert.deepEqual([again.GetAttachmentFilename(0), again.GetAttachmentAttr(0, 'Content-Type', 'name')], [want, want], `${row}, read again`);
  }
});

// A message is read whole at any size up to the limit of a multi-line answer: a server that never ends one
// fails the fetch there, whatever its lines look like. The peak of a fresh process's memory stays a small
// multiple of what the fetch keeps: the bytes as they came and the result (an e-mail's model holds its parts
// once more), and a message that never ends stops at the limit with the limit's bytes held once.
test('a message of 64 or 256 MiB, or one that never ends, is fetched by every member in memory of a small multiple of its bytes', { skip: sanitized && 'the sanitizers hold freed memory' }, async (t) => {
  // The user name picks the answer: "lines N" is a message of N MiB of lines, "runs" 1 MiB pieces without a
  // line end and then lines of bare CRs, "crs" bare CRs alone; the last two go on past the limit.
  const peer = await startNodePeer(() => require('net').createServer((socket) => {
    let pending = '';
    let user = '';
    const line = Buffer.from(`${'x'.repeat(76)}\r\n`);
    const lines = Buffer.concat(Array(13_000).fill(line));
    const crs = Buffer.from('line\r'.repeat(200_000));
    const pieces = { runs: [Buffer.alloc(1 << 20, 'x'), crs], crs: [crs, crs] };
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      pending += chunk.toString('latin1');
      for (let cut; (cut = pending.indexOf('\r\n')) >= 0;) {
        const command = pending.slice(0, cut);
        pending = pending.slice(cut + 2);
        if (command.startsWith('USER ')) user = command.slice(5);
        const [shape, mib] = user.split(' ');
        const size = shape === 'lines' ? Math.floor((mib << 20) / line.length) * line.length : 600 << 20;
        if (shape === 'listing' && /^(LIST|UIDL)$/.test(command)) {
          // A listing of numbered lines that never ends.
          socket.write('+OK\r\n');
          let k = 0;
          const more = () => {
            while (!socket.destroyed) {
              let piece = '';
              for (const end = k + 20_000; k < end; k++) piece += `${k % 1000 + 1} u${k}\r\n`;
              if (!socket.write(piece)) return socket.once('drain', more);
            }
          };
          more();
        } else if (/^(RETR|TOP) /.test(command)) {
          socket.write('+OK\r\n');
          let sent = 0;
          const more = () => {
            while (sent < size && !socket.destroyed) {
              const chunk = shape === 'lines' ? lines.subarray(0, Math.min(lines.length, size - sent)) : pieces[shape][sent < 300 << 20 ? 0 : 1];
              sent += chunk.length;
              if (!socket.write(chunk)) return socket.once('drain', more);
            }
            if (shape === 'lines') socket.write('.\r\n');
          };
          more();
        } else {
          socket.write(command.startsWith('LIST') ? `+OK 1 ${size}\r\n` : command.startsWith('UIDL') ? '+OK 1 u1\r\n' : '+OK\r\n');
        }
      }
    });
    socket.write('+OK ready\r\n');
  }));
  // What each member keeps of a message of N bytes, in N.
  const members = {
    FetchMimeByMsgnum: { call: 'mailman.FetchMimeByMsgnum(1)?.length', kept: 2 },
    FetchByMsgnum: { call: 'mailman.FetchByMsgnum(1)?.Size', kept: 3 },
    'FetchSingleHeader, through TOP': { call: 'mailman.FetchSingleHeader(1000000, 1)?.Size', kept: 3 },
  };
  const shapes = { 'lines 64': 64, 'lines 256': 256, runs: 0, crs: 0 };
  // A listing that never ends fails at the same limit, holding it once as it came, shared with the session
  // log; a raw command's answer is never joined into its string once it has failed.
  const listings = {
    GetUidls: { call: 'mailman.GetUidls()?.Count', kept: 2 },
    'Pop3SendRawCommand LIST': { call: "mailman.Pop3SendRawCommand('LIST', '')?.length", kept: 1 },
    'Pop3SendRawCommand UIDL': { call: "mailman.Pop3SendRawCommand('UIDL', '')?.length", kept: 1 },
  };
  const limits = { message: /The POP3 message is larger than 512 MiB\./, listing: /The POP3 multi-line response is larger than 512 MiB\./ };
  try {
    const rows = [];
    const table = [...Object.entries(members).map(([member, row]) => [member, row, shapes]),
      ...Object.entries(listings).map(([member, row]) => [member, row, { listing: 0 }])];
    for (const [member, { call, kept }, shapes] of table) {
      for (const [shape, mib] of Object.entries(shapes)) {
        const { peak, result, log } = JSON.parse(inFreshNode((quorvan, { port, shape, call }) => {
          const mailman = Object.assign(new quorvan.MailMan(), { MailHost: '127.0.0.1', MailPort: port, PopUsername: shape, PopPassword: 'p', ReadTimeout: 60 });
          if (!mailman.Pop3BeginSession()) throw new Error(mailman.LastErrorText);
          const before = process.resourceUsage().maxRSS;
          const result = String(new Function('mailman', `return ${call}`)(mailman));
          console.log(JSON.stringify({ peak: (process.resourceUsage().maxRSS - before) / 1024, result, log: mailman.LastMethodSuccess ? '' : mailman.LastErrorText }));
        }, { port: peer.port, shape, call }));
        t.diagnostic(`${member}, ${shape}: peak ${peak.toFixed(0)} MiB`);
        // The whole message read, or the fetch failed at the limit, in about what it keeps.
        const bound = (mib || 512) * (mib || shape === 'listing' ? kept : 1) * 1.1 + 32;
        const wrong = mib ? !/^\d{8,}$/.test(result) && log : !limits[shape === 'listing' ? 'listing' : 'message'].test(log) && `${result} ${log}`;
        if (peak > bound || wrong) rows.push({ member, shape, peak: Math.round(peak), bound: Math.round(bound), wrong });
      }
    }
    assert.deepEqual(rows, []);
  } finally {
    await peer.stop();
  }
});

// A listing is held as it came, once, with a record of a few bytes for each entry: every member that reads a
// LIST or UIDL listing, or finds a message in one by its UIDL, peaks at most at four times one listing's bytes,
// whatever the UIDLs look like: short ones, or Dovecot's 16 hexadecimal digits, which no string's own room holds.
test('every member that reads a listing of 8 or 32 MiB peaks at four times its bytes at most, in a fresh process', { skip: sanitized && 'the sanitizers hold freed memory' }, async (t) => {
  // The user name is the size of each listing in MiB and the UIDLs' shape; STAT counts one message. The first
  // UIDL is always uid1.
  const peer = await startNodePeer(() => require('net').createServer((socket) => {
    let pending = '';
    const uidlOf = { uid: (n) => `uid${n}`, short: (n) => (n === 1 ? 'uid1' : n.toString(36)), dovecot: (n) => (n === 1 ? 'uid1' : `${n.toString(16).padStart(8, '0')}6b380b72`) };
    let bytes = 0;
    let uidl = uidlOf.uid;
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      pending += chunk.toString('latin1');
      for (let cut; (cut = pending.indexOf('\r\n')) >= 0;) {
        const [verb, argument, shape] = pending.slice(0, cut).split(' ');
        pending = pending.slice(cut + 2);
        if (verb === 'USER') [bytes, uidl] = [Number(argument) << 20, uidlOf[shape ?? 'uid']];
        if (/^(LIST|UIDL)$/.test(verb) && !argument) {
          const lines = ['+OK\r\n'];
          for (let n = 1, size = 0; size < bytes; n++) {
            lines.push(verb === 'LIST' ? `${n} 100\r\n` : `${n} ${uidl(n)}\r\n`);
            size += lines.at(-1).length;
          }
          socket.write(`${lines.join('')}.\r\n`);
        } else if (verb === 'STAT') socket.write('+OK 1 100\r\n');
        else if (verb === 'LIST' || verb === 'UIDL') socket.write(`+OK ${argument} ${verb === 'LIST' ? 100 : `uid${argument}`}\r\n`);
        else if (verb === 'RETR' || verb === 'TOP') socket.write('+OK\r\nSubject: s\r\n\r\nb\r\n.\r\n');
        else socket.write('+OK\r\n');
      }
    });
    socket.write('+OK ready\r\n');
  }));
  const uid1 = "(list) => (list.Append('uid1'), list)";
  const members = {
    GetUidls: 'mailman.GetUidls()?.Count > 300000',
    GetMailboxInfoXml: "mailman.GetMailboxInfoXml() === '<mailbox count=\"1\" size=\"100\">\\r\\n<email uidl=\"uid1\" size=\"100\" />\\r\\n</mailbox>'",
    GetSizeByUidl: "mailman.GetSizeByUidl('uid1') === 100",
    FetchEmail: "mailman.FetchEmail('uid1')?.Uidl === 'uid1'",
    FetchMime: "mailman.FetchMime('uid1')?.length === 17",
    FetchSingleHeaderByUidl: "mailman.FetchSingleHeaderByUidl(0, 'uid1')?.Uidl === 'uid1'",
    FetchMultiple: `mailman.FetchMultiple((${uid1})(new quorvan.StringArray()))?.MessageCount === 1`,
    FetchMultipleHeaders: `mailman.FetchMultipleHeaders((${uid1})(new quorvan.StringArray()), 0)?.MessageCount === 1`,
    DeleteByUidl: "mailman.DeleteByUidl('uid1') === true",
    DeleteMultiple: `mailman.DeleteMultiple((${uid1})(new quorvan.StringArray())) === true`,
    CopyMail: 'mailman.CopyMail()?.MessageCount === 1',
    GetAllHeaders: 'mailman.GetAllHeaders(0)?.MessageCount === 1',
    'Pop3SendRawCommand UIDL': "mailman.Pop3SendRawCommand('UIDL', '')?.length > 8 << 20",
  };
  // The members that hold every UIDL in their result, at each shape.
  const shaped = { GetUidls: members.GetUidls, 'Pop3SendRawCommand UIDL': members['Pop3SendRawCommand UIDL'] };
  const table = [...Object.entries(members).map(([member, call]) => [member, call, 'uid']),
    ...['short', 'dovecot'].flatMap((shape) => Object.entries(shaped).map(([member, call]) => [member, call, shape]))];
  try {
    const rows = [];
    for (const [member, call, shape] of table) {
      for (const mib of [8, 32]) {
        const { peak, right, log } = JSON.parse(inFreshNode((quorvan, { port, mib, shape, call }) => {
          const mailman = Object.assign(new quorvan.MailMan(), { MailHost: '127.0.0.1', MailPort: port, PopUsername: `${mib} ${shape}`, PopPassword: 'p', ReadTimeout: 60 });
          if (!mailman.Pop3BeginSession()) throw new Error(mailman.LastErrorText);
          const before = process.resourceUsage().maxRSS;
          const right = new Function('mailman', 'quorvan', `return ${call}`)(mailman, quorvan);
          console.log(JSON.stringify({ peak: (process.resourceUsage().maxRSS - before) / 1024, right, log: mailman.LastMethodSuccess ? '' : mailman.LastErrorText }));
        }, { port: peer.port, mib, shape, call }));
        t.diagnostic(`${member}, ${mib} MiB of ${shape} UIDLs: peak ${(peak / mib).toFixed(2)} times the listing`);
        if (peak > 4 * mib || !right || log) rows.push({ member, mib, shape, times: Number((peak / mib).toFixed(2)), right, log });
      }
    }
    assert.deepEqual(rows, []);
  } finally {
    await peer.stop();
  }
});

// A UIDL is any printable ASCII: one that looks like an encoded word, or holds ':' or '=', names the message
// as its bytes stand, in Uidl and in the DELE that DeleteEmail sends; the message's own X-UIDL does not, and a
// "QVX-UIDL" that a sender wrote names none.
test('a UIDL is kept and used as its bytes by Uidl and DeleteEmail', async () => {
  // The user name is the first message's UIDL; a DELE takes the message away for the sessions after it.
  const peer = await startNodePeer(() => {
    const deleted = new Set();
    return require('net').createServer((socket) => {
      let pending = '';
      let uidls = [];
      const messages = ['From: a@example.com\r\nSubject: one\r\nX-UIDL: other\r\n\r\nbody\r\n', 'From: b@example.com\r\nSubject: two\r\n\r\nbody\r\n',
        'From: c@example.com\r\nSubject: three\r\nQVX-UIDL: other\r\n\r\nbody\r\n'];
      const live = () => [1, 2, 3].filter((n) => !deleted.has(`${uidls[0]} ${n}`));
      socket.on('error', () => {});
      socket.on('data', (chunk) => {
        pending += chunk.toString('latin1');
        for (let cut; (cut = pending.indexOf('\r\n')) >= 0;) {
          const [verb, argument] = pending.slice(0, cut).split(' ');
          pending = pending.slice(cut + 2);
          if (verb === 'USER') uidls = [argument, 'other', 'sender'];
          if (verb === 'STAT') socket.write(`+OK ${live().length} 100\r\n`);
          else if (/^(LIST|UIDL)$/.test(verb) && !argument) socket.write(`+OK\r\n${live().map((n) => `${n} ${verb === 'LIST' ? messages[n - 1].length : uidls[n - 1]}\r\n`).join('')}.\r\n`);
          else if (verb === 'UIDL') socket.write(`+OK ${argument} ${uidls[argument - 1]}\r\n`);
          else if (verb === 'LIST') socket.write(`+OK ${argument} ${messages[argument - 1].length}\r\n`);
          else if (verb === 'RETR') socket.write(`+OK\r\n${messages[argument - 1]}.\r\n`);
          else if (verb === 'DELE') deleted.add(`${uidls[0]} ${argument}`), socket.write('+OK\r\n');
          else if (verb === 'QUIT') socket.end('+OK\r\n');
          else socket.write('+OK\r\n');
        }
      });
      socket.write('+OK ready\r\n');
    });
  });
  try {
    const wrong = [];
    for (const uidl of ['=?utf-8?q?x?=', '=?iso-8859-1?b?eA==?=', 'a:b', 'a=b;c']) {
      const mailman = client({ MailPort: peer.port, PopUsername: uidl, PopPassword: 'p' });
      const fetched = mailman.FetchEmail(uidl);
      if (fetched?.Uidl !== uidl) wrong.push(`${uidl}: Uidl ${fetched?.Uidl}`);
      const reloaded = new quorvan.Email();
      succeeds(reloaded, reloaded.SetFromMimeText(fetched.GetMime()));
      if (reloaded.Uidl !== uidl) wrong.push(`${uidl}: Uidl after a reload ${reloaded.Uidl}`);
      if (!mailman.DeleteEmail(fetched)) wrong.push(`${uidl}: DeleteEmail failed`);
      // A sender's own "QVX-UIDL", read from the server's text, names no message.
      const sent = mailman.LoadMime(succeeds(mailman, mailman.FetchMime('sender')));
      if (sent.Uidl !== '' || mailman.DeleteEmail(sent)) wrong.push(`${uidl}: the sender's QVX-UIDL is taken, ${sent.Uidl}`);
      const left = succeeds(mailman, mailman.GetUidls());
      if (left.Count !== 2 || left.GetString(0) !== 'other') wrong.push(`${uidl}: left ${left.Count}, ${left.GetString(0)}`);
      mailman.Pop3EndSession();
    }
    assert.deepEqual(wrong, []);
  } finally {
    await peer.stop();
  }
});

// A fetched message whose own signed X-UIDL names another message is read and deleted by the UIDL it was
// fetched under, whatever fields the caller adds or removes since, also once it has been through a bundle:
// every reader of the UIDL leaves the other message on the server. Its stored text, saved and loaded again,
// names that UIDL too, and verifies at dkimpy while the signature stands; a send writes the X-UIDL fields as
// they stand. A reply, a forward, a load of other text and a message attached to a fetched one name no UIDL of
// the fetch.
test('a fetched message keeps the UIDL it was fetched under through edits, for every reader and deleter', () => {
  const { sign, verify } = require('../support/dkimpy').dkimpyKey();
  dovecot.deliver('anna', [messages[2]]);
  // The deletions are undone by RSET, so that each row finds both messages.
  const mailman = client({ ImmediateDelete: false });
  const victim = succeeds(mailman, mailman.GetUidls()).GetString(0);
  const victimEmail = succeeds(mailman, mailman.FetchEmail(victim));
  mailman.Pop3EndSession();
  dovecot.add('anna', sign(`From: s@example.com\r\nSubject: s\r\nX-UIDL: ${victim}\r\n\r\nbody\r\n`, { include_headers: ['from', 'subject', 'x-uidl'] }));
  // Messages whose sender put the other message's UIDL into a message they carry.
  const inner = `From: a@example.com\r\nSubject: inner\r\nX-UIDL: ${victim}\r\n\r\ni\r\n`;
  for (const type of ['mixed', 'digest']) {
    const body = type === 'mixed' ? `--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n${inner}` : `--b\r\n\r\n${inner}`;
    dovecot.add('anna', `MIME-Version: 1.0\r\nFrom: t@example.com\r\nSubject: ${type}\r\nContent-Type: multipart/${type}; boundary=b\r\n\r\n${body}--b--\r\n`);
  }
  const all = succeeds(mailman, mailman.GetUidls());
  const [uidl, mixed, digest] = [1, 2, 3].map((i) => all.GetString(i));
  // What the server still lists in this session.
  const listed = () => succeeds(mailman, mailman.Pop3SendRawCommand('UIDL', '')).split('\r\n').slice(1, -2).map((line) => line.split(' ')[1]);
  // Every stored form of the message, saved and loaded again: the text names the UIDL it was fetched under.
  const saved = (name) => `${dovecot.folder.path('')}/${name}`;
  const emailFrom = (load, text) => {
    const loaded = new quorvan.Email();
    succeeds(loaded, loaded[load](text));
    return loaded;
  };
  const bundleFrom = (load, text) => {
    const loaded = new quorvan.EmailBundle();
    succeeds(loaded, loaded[load](text));
    return loaded.GetEmail(0);
  };
  const reloaded = {
    'SaveEml, LoadEml': (e) => (succeeds(e, e.SaveEml(saved('saved.eml'))), emailFrom('LoadEml', saved('saved.eml'))),
    'GetMime, SetFromMimeText': (e) => emailFrom('SetFromMimeText', succeeds(e, e.GetMime())),
    'GetMimeBinary, SetFromMimeBytes': (e) => emailFrom('SetFromMimeBytes', succeeds(e, e.GetMimeBinary())),
    'CreateTempMht, LoadEml': (e) => (succeeds(e, e.CreateTempMht(saved('saved.mht'))), emailFrom('LoadEml', saved('saved.mht'))),
    'GetXml, SetFromXmlText': (e) => emailFrom('SetFromXmlText', succeeds(e, e.GetXml())),
    'SaveXml, LoadXml': (e) => (succeeds(e, e.SaveXml(saved('saved.xml'))), emailFrom('LoadXml', saved('saved.xml'))),
    'EmailBundle.SaveXml, EmailBundle.LoadXml': (e) => {
      const bundle = bundleOf(e);
      succeeds(bundle, bundle.SaveXml(saved('bundle.xml')));
      return bundleFrom('LoadXml', saved('bundle.xml'));
    },
    'EmailBundle.GetXml, EmailBundle.LoadXmlString': (e) => {
      const bundle = bundleOf(e);
      return bundleFrom('LoadXmlString', succeeds(bundle, bundle.GetXml()));
    },
  };
  const edits = {
    'as fetched': () => {},
    'RemoveHeaderField DKIM-Signature': (e) => e.RemoveHeaderField('DKIM-Signature'),
    'RemoveHeaderField X-UIDL': (e) => e.RemoveHeaderField('X-UIDL'),
    'RemoveHeaderField QVX-UIDL': (e) => e.RemoveHeaderField('QVX-UIDL'),
    'AddHeaderField X-UIDL': (e) => e.AddHeaderField('X-UIDL', victim),
    'AddHeaderField QVX-UIDL': (e) => e.AddHeaderField('QVX-UIDL', victim),
  };
  // Each reader gives the UIDL it read, or deletes and gives true where it succeeded.
  const readers = {
    Uidl: (e) => e.Uidl,
    UidlEquals: (e) => (e.UidlEquals(victimEmail) ? victim : uidl),
    Clone: (e) => e.Clone().Uidl,
    'EmailBundle.GetUidls': (e) => bundleOf(e).GetUidls().GetString(0),
    'EmailBundle.RemoveEmail': (e) => {
      const bundle = bundleOf(victimEmail, e);
      succeeds(bundle, bundle.RemoveEmail(e));
      return bundle.MessageCount === 1 && bundle.GetEmail(0).Uidl === victim ? e.Uidl : victim;
    },
    ...Object.fromEntries(Object.entries(reloaded).flatMap(([name, load]) => [
      [name, (e) => load(e).Uidl],
      [`${name}, DeleteEmail`, (e) => mailman.DeleteEmail(load(e))],
    ])),
    GetFullEmail: (e) => mailman.GetFullEmail(e).Uidl,
    DeleteEmail: (e) => mailman.DeleteEmail(e),
    'Clone, DeleteEmail': (e) => mailman.DeleteEmail(e.Clone()),
    DeleteBundle: (e) => mailman.DeleteBundle(bundleOf(e)),
  };
  // The edits after which the signature still verifies: the stored text keeps it so, and every reload of it.
  const stillSigned = ['as fetched', 'RemoveHeaderField QVX-UIDL', 'AddHeaderField QVX-UIDL'];
  const signedTexts = [];
  // A send writes the header's X-UIDL fields as they stand, and no control field.
  const xUidls = (e) => Array.from({ length: e.NumHeaderFields }, (_, i) => i).filter((i) => e.GetHeaderFieldName(i) === 'X-UIDL').map((i) => e.GetHeaderFieldValue(i));
  // How the e-mail is had before the edit: as fetched, or unedited through a bundle, which keeps it as MIME.
  const takes = {
    FetchEmail: (e) => e,
    'EmailBundle.GetEmail': (e) => bundleOf(e).GetEmail(0),
    'EmailBundle.FindByHeader': (e) => bundleOf(e).FindByHeader('Subject', 's'),
  };
  const wrong = [];
  for (const [take, taken] of Object.entries(takes)) {
    for (const [edit, apply] of Object.entries(edits)) {
      for (const [reader, read] of Object.entries(readers)) {
        const e = taken(succeeds(mailman, mailman.FetchEmail(uidl)));
        apply(e);
        const where = `${take}, ${edit}, ${reader}`;
        if (reader === 'Uidl') {
          const sent = mailman.RenderToMimeBytes(e);
          const lines = Buffer.from(sent ?? []).toString('latin1').split('\r\n\r\n')[0].split('\r\n');
          const rendered = lines.filter((line) => /^x-uidl:/i.test(line)).map((line) => line.slice(8));
          if (lines.some((line) => /^qvx-/i.test(line)) || JSON.stringify(rendered) !== JSON.stringify(xUidls(e)))
            wrong.push(`${where}, RenderToMimeBytes: ${rendered}`);
        }
        if (take === 'FetchEmail' && reader in reloaded && stillSigned.includes(edit)) {
          signedTexts.push([where, Buffer.from(reloaded[reader](e).GetMimeBinary())]);
          if (reader === 'SaveEml, LoadEml') signedTexts.push([`${edit}, SaveEml`, fs.readFileSync(saved('saved.eml'))]);
        }
        const got = read(e);
        const left = listed();
        if (!left.includes(victim)) wrong.push(`${where}: the other message was deleted`);
        else if (got === true ? left.includes(uidl) : got !== uidl) wrong.push(`${where}: ${got}`);
        succeeds(mailman, mailman.Pop3Reset());
      }
    }
  }
  // An unsigned message whose X-UIDL the caller removed is stored naming the UIDL that it keeps.
  for (const [how, load] of Object.entries(reloaded)) {
    const e = succeeds(mailman, mailman.FetchEmail(victim));
    e.RemoveHeaderField('X-UIDL');
    const got = load(e).Uidl;
    if (got !== victim) wrong.push(`unsigned, RemoveHeaderField X-UIDL, ${how}: ${got}`);
  }
  // A message that no fetch got names no UIDL, whatever its fields name; text that the caller loads names the
  // UIDL its header names.
  const fetched = succeeds(mailman, mailman.FetchEmail(uidl));
  const attached = () => succeeds(mailman, mailman.FetchEmail(mixed)).GetAttachedMessage(0);
  const loaded = (text) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeText(text));
    return e;
  };
  const others = [
    ['CreateReply', () => fetched.CreateReply().Uidl, ''],
    ['CreateForward', () => fetched.CreateForward().Uidl, ''],
    ['SetFromMimeText', () => {
      const e = fetched.Clone();
      succeeds(e, e.SetFromMimeText(messages[0]));
      return e.Uidl;
    }, ''],
    ['GetAttachedMessage', () => attached().Uidl, ''],
    ['GetDigest', () => succeeds(mailman, mailman.FetchEmail(digest)).GetDigest(0).Uidl, ''],
    ['GetAttachedMessage, Clone', () => attached().Clone().Uidl, ''],
    ['GetAttachedMessage, CreateReply', () => attached().CreateReply().Uidl, ''],
    ['GetAttachedMessage, EmailBundle.GetEmail', () => bundleOf(attached()).GetEmail(0).Uidl, ''],
    ['GetAttachedMessage, EmailBundle.GetUidls', () => bundleOf(attached()).GetUidls().Count, 0],
    ['GetAttachedMessage, DeleteEmail', () => mailman.DeleteEmail(attached()), false],
    ['GetAttachedMessage, DeleteBundle', () => (mailman.DeleteBundle(bundleOf(attached())), listed().length), 4],
    ['GetAttachedMessage, GetMime, SetFromMimeText', () => loaded(attached().GetMime()).Uidl, victim],
    ['LoadMime of the text with its X-UIDL', () => loaded(inner).Uidl, victim],
    // Its stored text, loaded again, keeps the fetch's record as its UIDL through a field added below it.
    ['GetMime, SetFromMimeText, AddHeaderField', () => {
      const e = loaded(fetched.GetMime());
      e.AddHeaderField('X-Foo', 'bar');
      return e.Uidl;
    }, uidl],
    ['GetXml, SetFromXmlText, AddHeaderField', () => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromXmlText(fetched.GetXml()));
      e.AddHeaderField('X-Foo', 'bar');
      return e.Uidl;
    }, uidl],
    // A QVX-UIDL among a signed message's fields is the sender's, which names nothing.
    ['LoadMime of signed text with a QVX-UIDL among its fields', () => loaded(Buffer.from(sign(`From: a@example.com\r\nQVX-UIDL: ${victim}\r\nSubject: q\r\nX-UIDL: own\r\n\r\nq\r\n`, { include_headers: ['from', 'subject', 'x-uidl'] })).toString('latin1')).Uidl, 'own'],
  ];
  for (const [how, read, want] of others) {
    const got = read();
    if (got !== want) wrong.push(`${how}: ${got}`);
  }
  mailman.Pop3EndSession();
  const verdicts = verify(signedTexts.map(([, bytes]) => bytes));
  for (const [index, [where]] of signedTexts.entries()) if (!verdicts[index]) wrong.push(`${where}: the signature fails at dkimpy`);
  assert.deepEqual(wrong, []);
  assert.deepEqual(dovecot.mailbox('anna').length, 4);
});

// DeleteBundle and DeleteMultiple mark each message they name once, however often it is listed, and go on to
// the next.
test('a message listed twice is deleted once, and the ones after it too', () => {
  dovecot.deliver('anna', messages);
  const mailman = client();
  const uidls = succeeds(mailman, mailman.GetUidls());
  const [first, second] = [uidls.GetString(0), uidls.GetString(1)].map((uidl) => succeeds(mailman, mailman.FetchEmail(uidl)));
  const bundle = new quorvan.EmailBundle();
  for (const e of [first, first, second]) succeeds(bundle, bundle.AddEmail(e));
  succeeds(mailman, mailman.DeleteBundle(bundle));
  assert.equal(dovecot.mailbox('anna').length, 1);
  const list = new quorvan.StringArray();
  for (const uidl of [uidls.GetString(2), uidls.GetString(2)]) list.Append(uidl);
  succeeds(mailman, mailman.DeleteMultiple(list));
  assert.equal(dovecot.mailbox('anna').length, 0);
});

// With ImmediateDelete false, a message that an earlier call of the session marked counts as deleted: a later
// DeleteEmail, DeleteBundle or DeleteMultiple that names it again succeeds, and marks the rest.
test('a message marked by an earlier call is deleted already, and a later call marks the rest', () => {
  const listOf = (emails) => {
    const list = new quorvan.StringArray();
    for (const e of emails) list.Append(e.Uidl);
    return list;
  };
  // The messages are numbers 1 and 2, fetched as `a` and `b`.
  const numbers = new Map();
  const deleters = {
    DeleteEmail: (mailman, emails) => emails.every((e) => mailman.DeleteEmail(e)),
    DeleteBundle: (mailman, emails) => mailman.DeleteBundle(bundleOf(...emails)),
    DeleteMultiple: (mailman, emails) => mailman.DeleteMultiple(listOf(emails)),
    DeleteByUidl: (mailman, emails) => emails.every((e) => mailman.DeleteByUidl(e.Uidl)),
    DeleteByMsgnum: (mailman, emails) => emails.every((e) => mailman.DeleteByMsgnum(numbers.get(e))),
  };
  const wrong = [];
  for (const [first, deleteFirst] of Object.entries(deleters)) {
    for (const [then, deleteThen] of Object.entries(deleters)) {
      dovecot.deliver('anna', messages.slice(0, 2));
      const mailman = client({ ImmediateDelete: false });
      const uidls = succeeds(mailman, mailman.GetUidls());
      const [a, b] = [0, 1].map((i) => succeeds(mailman, mailman.FetchEmail(uidls.GetString(i))));
      numbers.set(a, 1).set(b, 2);
      const done = [deleteFirst(mailman, [a]), deleteThen(mailman, [a, b])];
      mailman.Pop3EndSession();
      const left = dovecot.mailbox('anna').length;
      if (!done.every(Boolean) || left !== 0) wrong.push(`${first}, then ${then}: ${done}, ${left} left`);
    }
  }
  assert.deepEqual(wrong, []);
});

// STAT and LIST leave out what the session has marked for deletion, while the numbers of the others stay: the
// walks take the session's messages as the listing numbers them, pass over the marked ones, and keep the marks
// for the QUIT that ends the session.
test('every walk after marks gives each other message once, and the session end deletes the marked ones', () => {
  const four = ['m1', 'm2', 'm3', 'm4'].map((subject) => `From: a@example.com\r\nSubject: ${subject}\r\n\r\n${subject}\r\n`);
  const subjects = (bundle) => mimes(bundle).map((e) => e.Subject);
  const walks = {
    CopyMail: (mailman) => subjects(mailman.CopyMail()),
    TransferMail: (mailman) => subjects(mailman.TransferMail()),
    GetAllHeaders: (mailman) => subjects(mailman.GetAllHeaders(0)),
    GetHeaders: (mailman) => subjects(mailman.GetHeaders(0, 0, 9)),
    // The mailbox's listing names each message by its UIDL, as the first listing of the session gave them.
    GetMailboxInfoXml: (mailman, uidls) => [...mailman.GetMailboxInfoXml().matchAll(/uidl="([^"]*)"/g)]
      .map(([, uidl]) => `m${uidls.indexOf(uidl) + 1}`),
  };
  const markings = { none: [], middle: [1], last: [3], all: [0, 1, 2, 3] };
  const wrong = [];
  for (const [walk, run] of Object.entries(walks)) {
    for (const [marks, marked] of Object.entries(markings)) {
      for (const ImmediateDelete of [true, false]) {
        dovecot.deliver('anna', four);
        const mailman = client({ ImmediateDelete });
        const uidls = succeeds(mailman, mailman.GetUidls());
        const deleted = marked.map((i) => mailman.DeleteEmail(succeeds(mailman, mailman.FetchEmail(uidls.GetString(i)))));
        const listed = run(mailman, Array.from({ length: uidls.Count }, (_, i) => uidls.GetString(i)));
        const given = [mailman.LastMethodSuccess, ...listed];
        const ended = mailman.Pop3EndSession();
        const kept = [0, 1, 2, 3].filter((i) => !marked.includes(i));
        const expected = [true, ...kept.map((i) => `m${i + 1}`)];
        const left = dovecot.mailbox('anna').length;
        const leftExpected = walk === 'TransferMail' ? 0 : kept.length;
        if (!deleted.every(Boolean) || !ended || given.join() !== expected.join() || left !== leftExpected)
          wrong.push(`${walk}, ${marks}, ImmediateDelete ${ImmediateDelete}: gives ${given}, ${left} left`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// A new connection would drop the session's marks: a walk stops at a message it cannot fetch instead, and the
// marks are committed when the session ends.
test('a walk that cannot fetch a message while deletions are marked fails on the same session', async () => {
  const server = await scripted('+OK ready\r\n', [
    ...login, [0, '^STAT', '+OK 3 90\r\n'], [0, '^LIST$', '+OK\r\n1 30\r\n2 30\r\n3 30\r\n.\r\n'],
    [0, '^UIDL$', '+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n'], [0, '^DELE 1', '+OK\r\n'], [0, '^RETR 2', '-ERR gone\r\n'],
    [0, '^RETR 3', '+OK\r\nSubject: s\r\n\r\nbody\r\n.\r\n'],
  ]);
  try {
    const mailman = scriptedClient(server, { ImmediateDelete: false });
    succeeds(mailman, mailman.Pop3BeginSession());
    succeeds(mailman, mailman.DeleteByMsgnum(1));
    for (const walk of [() => mailman.CopyMail(), () => mailman.TransferMail()]) {
      assert.equal(walk().MessageCount, 0);
      assert.equal(mailman.LastMethodSuccess, false);
      assert.match(mailman.LastErrorText, /would drop the deletions marked in this session/);
    }
    succeeds(mailman, mailman.Pop3EndSession());
    // One connection throughout; the marked message is never asked for.
    assert.doesNotMatch(server.commands(), /^2: |RETR 1/m);
    assert.match(server.commands(), /^1: RETR 2\n1: RETR 2\n1: QUIT\n$/m);
  } finally {
    await server.stop();
  }
});

// FetchEmail and GetFullEmail look again on a new connection for a UIDL they do not find, unless the session
// holds marks that the new connection would drop.
test('a UIDL not found while deletions are marked fails on the same session, and the marks are committed', () => {
  const wrong = [];
  for (const [member, fetch] of Object.entries({
    FetchEmail: (mailman) => mailman.FetchEmail('no-such-uidl'),
    GetFullEmail: (mailman) => {
      const email = new quorvan.Email();
      email.AddHeaderField('X-UIDL', 'no-such-uidl');
      return mailman.GetFullEmail(email);
    },
  })) {
    dovecot.deliver('anna', messages);
    const mailman = client({ ImmediateDelete: false });
    const first = succeeds(mailman, mailman.FetchEmail(succeeds(mailman, mailman.GetUidls()).GetString(0)));
    succeeds(mailman, mailman.DeleteEmail(first));
    const fetched = fetch(mailman);
    const refused = /would drop the deletions marked/.test(mailman.LastErrorText);
    succeeds(mailman, mailman.Pop3EndSession());
    const left = dovecot.mailbox('anna').length;
    if (fetched || !refused || left !== 2) wrong.push(`${member}: ${fetched ? 'fetched' : 'failed'}, refused ${refused}, ${left} left`);
  }
  assert.deepEqual(wrong, []);
});

// A call that ends before the answers to its pipelined RETRs are read reads them still, so that the session and
// its marks stay for the QUIT that commits them.
test('a pipelined fetch that fails while deletions are marked keeps the session, and the marks are committed', async () => {
  const members = {
    CopyMail: (mailman) => mailman.CopyMail(),
    FetchMultiple: (mailman) => mailman.FetchMultiple(uidlsOf('a', 'b', 'c')),
    FetchMultipleMime: (mailman) => mailman.FetchMultipleMime(uidlsOf('a', 'b', 'c')),
  };
  const wrong = [];
  for (const [member, fetch] of Object.entries(members)) {
    const server = await scripted('+OK ready\r\n', [
      ...login, [0, '^CAPA', '+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n'], [0, '^STAT', '+OK 3 90\r\n'],
      [0, '^LIST$', '+OK\r\n1 30\r\n2 30\r\n3 30\r\n.\r\n'], [0, '^UIDL$', '+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n'],
      [0, '^DELE 4', '+OK\r\n'], [0, '^RETR 2', '-ERR gone\r\n'],
      [0, '^RETR [13]', '+OK\r\nSubject: s\r\n\r\nbody\r\n.\r\n'],
    ]);
    try {
      const mailman = scriptedClient(server, { ImmediateDelete: false });
      const marked = mailman.DeleteByUidl('d');
      fetch(mailman);
      const failed = !mailman.LastMethodSuccess;
      const ended = mailman.Pop3EndSession();
      const commands = server.commands();
      // One connection, whose QUIT commits the mark.
      if (!marked || !failed || !ended || /^2: /m.test(commands) || !/1: DELE 4\n(1: .*\n)*1: QUIT\n$/.test(commands))
        wrong.push(`${member}: failed ${failed}, ended ${ended}\n${commands}`);
    } finally {
      await server.stop();
    }
  }
  assert.deepEqual(wrong, []);
});

function uidlsOf(...uidls) {
  const array = new quorvan.StringArray();
  for (const uidl of uidls) array.Append(uidl);
  return array;
}

// Dovecot offers PIPELINING: a marked message among those that FetchMultiple names is refused, the answers
// already asked for are read, and the session end deletes exactly the marked message.
test('a marked message among the UIDLs of a pipelined fetch fails the call and keeps every mark', () => {
  const wrong = [];
  for (const member of ['FetchMultiple', 'FetchMultipleMime']) {
    dovecot.deliver('anna', messages);
    const mailman = client({ ImmediateDelete: false });
    const uidls = succeeds(mailman, mailman.GetUidls());
    const marked = uidls.GetString(1);
    succeeds(mailman, mailman.DeleteByUidl(marked));
    mailman[member](uidls);
    const failed = !mailman.LastMethodSuccess;
    const ended = mailman.Pop3EndSession();
    const after = client();
    const left = succeeds(after, after.GetUidls());
    const gone = [0, 1, 2].map((i) => uidls.GetString(i)).filter((uidl) => !left.Contains(uidl));
    succeeds(after, after.Pop3EndSession());
    if (!failed || !ended || gone.join() !== marked) wrong.push(`${member}: failed ${failed}, ended ${ended}, gone ${gone}`);
  }
  assert.deepEqual(wrong, []);
});

// A connection lost while deletions are marked fails the call that meets the loss, even where a new connection
// would then find the message.
test('FetchEmail and GetFullEmail fail when the connection is lost while deletions are marked', async () => {
  const members = {
    FetchEmail: (mailman) => mailman.FetchEmail('b'),
    GetFullEmail: (mailman) => {
      const email = new quorvan.Email();
      email.AddHeaderField('X-UIDL', 'b');
      return mailman.GetFullEmail(email);
    },
  };
  const wrong = [];
  for (const [member, fetch] of Object.entries(members)) {
    const server = await scripted('+OK ready\r\n', [
      ...login, [0, '^STAT', '+OK 2 60\r\n'], [1, '^LIST', '<CLOSE>'], [0, '^LIST$', '+OK\r\n1 30\r\n2 30\r\n.\r\n'],
      [0, '^LIST 2', '+OK 2 30\r\n'], [0, '^UIDL$', '+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n'], [0, '^DELE 3', '+OK\r\n'],
      [0, '^RETR 2', '+OK\r\nSubject: s\r\n\r\nbody\r\n.\r\n'],
    ]);
    try {
      const mailman = scriptedClient(server, { ImmediateDelete: false });
      const marked = mailman.DeleteByUidl('c');
      const fetched = fetch(mailman);
      const lost = /connection was lost while deletions were marked/.test(mailman.LastErrorText);
      if (!marked || fetched || mailman.LastMethodSuccess || !lost)
        wrong.push(`${member}: fetched ${Boolean(fetched)}, reported ${lost}\n${server.commands()}`);
    } finally {
      await server.stop();
    }
  }
  assert.deepEqual(wrong, []);
});
