'use strict';

// A caller's text that would go into an IMAP, POP3 or SMTP command line fails its call when it holds a CR, LF
// or NUL anywhere, at either end too: nothing is sent, and the connection serves the next command. A recording
// server shows what reached the wire; Dovecot, aiosmtpd and Postfix show that the ordinary commands still work.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { quorvan, fails, lineBreakRows: broken, runTask, startNodePeer, succeeds, tempFolder } = require('../support');
const { startDovecot, users } = require('../support/dovecot');
const { startDovecotPop3 } = require('../support/dovecot_pop3');
const { startSmtpSink } = require('../support/smtp_sink');
const { startPostfix } = require('../support/postfix');

const refusal = /CR, LF or NUL|line break|holds a NUL character/;

// A server that appends every byte it receives to `log` and answers each line as `kind` ('imap', 'pop3' or
// 'smtp') would, enough for a session of plain commands.
function recordingServer({ kind, log }) {
  return require('net').createServer((socket) => {
    const send = (text) => socket.write(`${text}\r\n`);
    send({ imap: '* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] recorder', pop3: '+OK recorder', smtp: '220 recorder ESMTP' }[kind]);
    let buffered = '';
    let inData = false;
    socket.on('error', () => {}).on('data', (chunk) => {
      require('fs').appendFileSync(log, chunk);
      buffered += chunk.toString('latin1');
      for (let end; (end = buffered.indexOf('\n')) >= 0;) {
        const line = buffered.slice(0, end).replace(/\r$/, '');
        buffered = buffered.slice(end + 1);
        if (inData) {
          if (line === '.') {
            inData = false;
            send('250 queued');
          }
          continue;
        }
        const words = line.split(' ');
        if (kind === 'imap') {
          const [tag, name = ''] = words;
          const command = name.toUpperCase();
          if (command === 'CAPABILITY') send('* CAPABILITY IMAP4rev1 AUTH=PLAIN QUOTA');
          if (command === 'SELECT' || command === 'EXAMINE') send('* 0 EXISTS');
          send(`${tag} OK ${command || 'empty'} done`);
        } else if (kind === 'pop3') {
          const command = words[0].toUpperCase();
          if (command === 'CAPA') send('+OK\r\nUSER\r\nUIDL\r\n.');
          else if (command === 'STAT') send('+OK 0 0');
          else if (command === 'UIDL' || command === 'LIST') send('+OK\r\n.');
          else send('+OK');
        } else {
          const command = words[0].toUpperCase();
          if (command === 'EHLO') send('250-recorder\r\n250 8BITMIME');
          else if (command === 'DATA') {
            inData = true;
            send('354 go on');
          } else if (command === 'QUIT') send('221 bye');
          else send('250 ok');
        }
      }
    });
  });
}

async function startRecording(kind) {
  const log = tempFolder().write(`${kind}.bin`, '');
  const peer = await startNodePeer(recordingServer, { kind, log });
  let seen = 0;
  // The bytes received since the last look.
  const received = () => {
    const bytes = fs.readFileSync(log);
    const added = bytes.subarray(seen);
    seen = bytes.length;
    return added.toString('latin1');
  };
  return Object.assign(peer, { received });
}

const peers = {};
before(async () => {
  for (const kind of ['imap', 'pop3', 'smtp']) peers[kind] = await startRecording(kind);
});
after(async () => {
  for (const peer of Object.values(peers)) await peer.stop?.();
});

// Runs each member over each row: every call fails with a clear reason and sends nothing.
function refusesUnsent(object, peer, members, wrong) {
  for (const [member, call, base] of members) {
    peer.received();
    for (const [row, text] of broken(base)) {
      const result = call(text);
      const failed = result === null || result === false || (Buffer.isBuffer(result) && !object.LastMethodSuccess);
      if (!failed || object.LastMethodSuccess) wrong.push(`${member}, ${row}: succeeded`);
      else if (!refusal.test(object.LastErrorText)) wrong.push(`${member}, ${row}: ${object.LastErrorText.split("\r\n").slice(-5, -3).join(" | ")}`);
      const sent = peer.received();
      if (sent) wrong.push(`${member}, ${row}: sent ${JSON.stringify(sent)}`);
    }
  }
}

test('IMAP: raw commands and every command that carries a caller\'s name send nothing with a break in it', async () => {
  const imap = Object.assign(new quorvan.Imap(), { Port: peers.imap.port, ReadTimeout: 10 });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', 'secret'));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const oneMessage = () => {
    const set = new quorvan.MessageSet();
    set.InsertId(1);
    set.HasUids = false;
    return set;
  };
  // An e-mail that names its message, as a fetched one does.
  const fetched = () => {
    const email = new quorvan.Email();
    email.AddHeaderField('qvx-imap-uid', '1');
    email.AddHeaderField('qvx-imap-isUid', 'YES');
    return email;
  };
  const members = [
    ['SendRawCommand', (text) => imap.SendRawCommand(text), 'NOOP'],
    ['SendRawCommandB', (text) => imap.SendRawCommandB(text), 'NOOP'],
    ['SendRawCommandC', (text) => imap.SendRawCommandC(Buffer.from(text, 'latin1')), 'NOOP'],
    // Bytes that are not UTF-8 around the break.
    ['SendRawCommandC, not UTF-8', (text) => imap.SendRawCommandC(Buffer.from(text, 'latin1')), 'XNOOP \xe9\xff'],
    ['CreateMailbox', (text) => imap.CreateMailbox(text), 'new box'],
    ['ExamineMailbox', (text) => imap.ExamineMailbox(text), 'some box'],
    ['RenameMailbox', (text) => imap.RenameMailbox('INBOX.a', text), 'other box'],
    ['GetQuota', (text) => imap.GetQuota(text), 'root x'],
    ['ListMailboxes', (text) => imap.ListMailboxes('', text), 'a *'],
    ['Search', (text) => imap.Search(text, true), 'SUBJECT hello'],
    // Values that were trimmed before they went out: a break at an end fails the call as one inside does.
    ['SetFlag', (text) => imap.SetFlag(1, false, text, 1), 'Seen'],
    ['StoreFlags', (text) => imap.StoreFlags(1, false, text, 1), '\\Seen $Label1'],
    ['SetFlags', (text) => imap.SetFlags(oneMessage(), text, 0), 'Flagged'],
    ['SetMailFlag', (text) => imap.SetMailFlag(fetched(), text, 1), 'Draft'],
    ['Sort, keys', (text) => imap.Sort(text, 'UTF-8', 'ALL', false), 'REVERSE DATE'],
    ['Sort, charset', (text) => imap.Sort('DATE', text, 'ALL', false), 'UTF-8'],
    ['Sort, criteria', (text) => imap.Sort('DATE', 'UTF-8', text, false), 'SUBJECT hello'],
    ['ThreadCmd, algorithm', (text) => imap.ThreadCmd(text, 'UTF-8', 'ALL', false), 'REFERENCES'],
    ['ThreadCmd, charset', (text) => imap.ThreadCmd('REFERENCES', text, 'ALL', false), 'UTF-8'],
    ['ThreadCmd, criteria', (text) => imap.ThreadCmd('REFERENCES', 'UTF-8', text, true), 'SUBJECT hello'],
    ['SetQuota, resource', (text) => imap.SetQuota('', text, 10), 'STORAGE'],
  ];
  const wrong = [];
  refusesUnsent(imap, peers.imap, members, wrong);
  // The same through a task.
  const task = imap.SendRawCommandAsync('NOOP\r\n');
  await runTask(task);
  if (task.GetResultString() !== null) wrong.push('SendRawCommandAsync: succeeded');
  if (peers.imap.received()) wrong.push('SendRawCommandAsync: sent');
  assert.deepEqual(wrong, []);

  // The session goes on: the next commands go out and are answered.
  assert.match(succeeds(imap, imap.SendRawCommand('  NOOP  ')), /OK NOOP done/);
  assert.match(peers.imap.received(), /^\S+ NOOP\r\n$/);
  assert.ok(imap.Capability()?.includes('QUOTA'), imap.LastErrorText);
});

test('POP3: a raw command with a break sends nothing', async () => {
  const mailman = Object.assign(new quorvan.MailMan(), {
    MailHost: '127.0.0.1', MailPort: peers.pop3.port, PopUsername: 'anna', PopPassword: 'secret', ReadTimeout: 10,
  });
  succeeds(mailman, mailman.Pop3BeginSession());
  const wrong = [];
  refusesUnsent(mailman, peers.pop3, [
    ['Pop3SendRawCommand', (text) => mailman.Pop3SendRawCommand(text, ''), 'NOOP'],
    ['Pop3SendRawCommand, windows-1252', (text) => mailman.Pop3SendRawCommand(text, 'windows-1252'), 'TOP é'],
  ], wrong);
  assert.deepEqual(wrong, []);
  assert.equal(succeeds(mailman, mailman.Pop3SendRawCommand('NOOP', '')), '+OK\r\n');
  assert.equal(peers.pop3.received(), 'NOOP\r\n');
});

test('SMTP: a raw command with a break sends nothing, encoded as Base64 or not', async () => {
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: peers.smtp.port, ReadTimeout: 10 });
  succeeds(mailman, mailman.OpenSmtpConnection());
  const wrong = [];
  refusesUnsent(mailman, peers.smtp, [
    ['SmtpSendRawCommand', (text) => mailman.SmtpSendRawCommand(text, '', false), 'VRFY someone'],
    ['SmtpSendRawCommand, windows-1252', (text) => mailman.SmtpSendRawCommand(text, 'windows-1252', false), 'VRFY é'],
    ['SmtpSendRawCommand, Base64', (text) => mailman.SmtpSendRawCommand(text, '', true), 'anna secret'],
  ], wrong);
  const task = mailman.SmtpSendRawCommandAsync('NOOP\r\n', '', false);
  await runTask(task);
  if (task.GetResultString() !== null) wrong.push('SmtpSendRawCommandAsync: succeeded');
  if (peers.smtp.received()) wrong.push('SmtpSendRawCommandAsync: sent');
  assert.deepEqual(wrong, []);

  assert.match(succeeds(mailman, mailman.SmtpSendRawCommand('NOOP', '', false)), /^250 ok/);
  assert.equal(peers.smtp.received(), 'NOOP\r\n');
  succeeds(mailman, mailman.SmtpSendRawCommand('anna secret', '', true));
  assert.equal(peers.smtp.received(), `${Buffer.from('anna secret').toString('base64')}\r\n`);
});

test('Dovecot: raw commands with a break fail, plain and under TLS, and the session goes on', async () => {
  const dovecot = await startDovecot();
  try {
    for (const settings of [{ Port: dovecot.port }, { Port: dovecot.port, StartTls: true }]) {
      const imap = Object.assign(new quorvan.Imap(), { RequireSslCertVerify: false, ...settings });
      succeeds(imap, imap.Connect('127.0.0.1'));
      succeeds(imap, imap.Login('anna', users.anna));
      const wrong = [];
      for (const [row, text] of broken('NOOP')) {
        if (imap.SendRawCommand(text) !== null) wrong.push(`SendRawCommand, ${row}`);
        if (imap.SendRawCommandC(Buffer.from(text)).length || imap.LastMethodSuccess) wrong.push(`SendRawCommandC, ${row}`);
      }
      assert.deepEqual(wrong, []);
      fails(imap, imap.SendRawCommand('CAPABILITY\r\n'), refusal);
      assert.match(succeeds(imap, imap.SendRawCommand('NOOP')), /OK/);
      assert.match(succeeds(imap, imap.SendRawCommand('CAPABILITY')), /^\* CAPABILITY IMAP4rev1[^]* OK /);
      assert.match(succeeds(imap, imap.SendRawCommandB('NOOP')).toString(), /OK/);
      succeeds(imap, imap.Logout());
    }
  } finally {
    await dovecot.stop();
  }
});

test('Dovecot POP3: a raw command with a break fails, and NOOP and CAPA still answer', async () => {
  const dovecot = await startDovecotPop3();
  try {
    dovecot.deliver('anna', ['From: ann@example.com\r\nSubject: one\r\n\r\nbody\r\n']);
    const mailman = Object.assign(new quorvan.MailMan(), {
      MailHost: '127.0.0.1', MailPort: dovecot.port, PopUsername: 'anna', PopPassword: 'secret-1', ReadTimeout: 20,
    });
    succeeds(mailman, mailman.Pop3BeginSession());
    for (const [row, text] of broken('NOOP')) assert.equal(mailman.Pop3SendRawCommand(text, ''), null, row);
    assert.equal(mailman.Pop3SendRawCommand('NOOP', ''), '+OK\r\n');
    assert.match(mailman.Pop3SendRawCommand('CAPA', ''), /^\+OK[^]*\r\n\.\r\n$/);
    succeeds(mailman, mailman.Pop3EndSession());
  } finally {
    await dovecot.stop();
  }
});

test('aiosmtpd and Postfix: a raw command with a break fails, and EHLO, NOOP and HELP still answer', async () => {
  for (const start of [() => startSmtpSink('plain'), () => startPostfix()]) {
    const server = await start();
    try {
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20 });
      succeeds(mailman, mailman.OpenSmtpConnection());
      for (const [row, text] of broken('NOOP')) {
        assert.equal(mailman.SmtpSendRawCommand(text, '', false), null, row);
        assert.match(mailman.LastErrorText, refusal);
      }
      assert.match(succeeds(mailman, mailman.SmtpSendRawCommand('EHLO client.test', '', false)), /^250[ -]/);
      assert.match(succeeds(mailman, mailman.SmtpSendRawCommand('NOOP', '', false)), /^250 /);
      assert.match(succeeds(mailman, mailman.SmtpSendRawCommand('HELP', '', false)), /^[25]\d\d /m);
      succeeds(mailman, mailman.CloseSmtpConnection());
    } finally {
      await server.stop();
    }
  }
});
