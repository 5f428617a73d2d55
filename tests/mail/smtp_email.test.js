'use strict';

// Sending Email and EmailBundle objects through aiosmtpd: the envelope and the message as it arrives, Bcc,
// distribution lists, S/MIME checked by openssl cms, rendering, and the session commands.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { after, before, test } = require('node:test');
const { quorvan, fails, patternBytes, python, run, startNodePeer, startPeer, succeeds, tempFolder, withQueueFolder } = require('../support');
const { makeRoot } = require('../support/certificates');
const { startPostfix } = require('../support/postfix');
const { startDovecotPop3 } = require('../support/dovecot_pop3');
const { startSshd } = require('../support/sshd');

const folder = tempFolder();
run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
  '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);

let server;
before(async () => {
  const mail = tempFolder();
  server = await startPeer('/usr/bin/python3', (port) => [
    path.join(__dirname, 'smtp_server.py'), 'starttls', String(port), mail.path(''), folder.path('cert.pem'), folder.path('key.pem')]);
  server.mail = mail;
});
after(async () => server?.stop());

// What the server stored since `from`: the sender, the recipients and the message of each transaction.
function received(from = 0) {
  const names = fs.readdirSync(server.mail.path('')).filter((name) => name.endsWith('.eml'))
    .sort((a, b) => parseInt(a) - parseInt(b)).slice(from);
  return names.map((name) => {
    const text = fs.readFileSync(server.mail.path(name), 'latin1');
    const cut = text.indexOf('\n');
    const [sender, recipients, , options] = text.slice(0, cut).split(' ');
    return { sender, recipients: recipients.split(','), options: options ? options.split(',') : [], data: text.slice(cut + 1) };
  });
}
const count = () => received().length;

// The test servers have certificates of no trusted authority; verification has tests of its own.
function client(settings = {}) {
  const mailman = new quorvan.MailMan();
  Object.assign(mailman, { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20, SmtpUsername: 'ann',
    SmtpPassword: 'secret pw', RequireSslCertVerify: false, ...settings });
  return mailman;
}

function composed() {
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Hello', From: 'Ann <ann@example.com>', Body: '.first line\r\nsecond\r\n' });
  email.AddTo('Bob', 'bob@example.org');
  email.AddTo('', 'carl@example.org');
  email.AddCC('', 'dora@example.org');
  email.AddBcc('', 'eve@example.org');
  email.AddBcc('', 'BOB@example.org');
  return email;
}

const listed = (array) => Array.from({ length: array.Count }, (_, index) => array.GetString(index));

test('SendEmail: each recipient once in To, Cc, Bcc order, no Bcc field, and the Message-ID that was sent', () => {
  const before = count();
  const mailman = client();
  const email = composed();
  email.BounceAddress = 'bounces@example.com';
  email.ReturnReceipt = true;
  email.AddHeaderField('QVX-Bcc', 'visible@example.org');
  succeeds(mailman, mailman.SendEmail(email));
  const [sent] = received(before);
  assert.equal(sent.sender, 'bounces@example.com');
  assert.deepEqual(sent.recipients, ['bob@example.org', 'carl@example.org', 'dora@example.org', 'eve@example.org']);
  assert.deepEqual(listed(mailman.GetSentToEmailAddrs()), sent.recipients);
  assert.doesNotMatch(sent.data, /^(QVX-|Return-Path|Bcc: eve)/im);
  assert.match(sent.data, /^Bcc: visible@example\.org\r$/m);
  assert.match(sent.data, /^Disposition-Notification-To: <ann@example\.com>\r$/m);
  assert.match(sent.data, /\r\n\.first line\r\n/, 'aiosmtpd stores the message unstuffed');
  assert.ok(sent.data.includes(`Message-ID: ${email.GetHeaderField('Message-ID')}`));
  const first = email.GetHeaderField('Message-ID');
  succeeds(mailman, mailman.SendEmail(email));
  assert.notEqual(email.GetHeaderField('Message-ID'), first);
});

test('long header words arrive in lines that aiosmtpd takes, and Python reads the text that was set', () => {
  const before = count();
  const email = composed();
  email.Subject = `Report ${'x'.repeat(5000)}`;
  email.From = `${'Zoë'.repeat(400)} <ann@example.com>`;
  const mailman = client();
  succeeds(mailman, mailman.SendEmail(email));
  const [sent] = received(before);
  const header = sent.data.split('\r\n\r\n')[0].split('\r\n');
  assert.ok(header.every((line) => line.length <= 78), header.map((line) => line.length).join());
  const read = python(
    `
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([str(m['Subject']), m['From'].addresses[0].display_name]))`,
    sent.data,
  );
  // Python puts a blank between the encoded words of a display name (RFC 2047 drops it).
  assert.deepEqual([read[0], read[1].replaceAll(' ', '')], [email.Subject, 'Zoë'.repeat(400)]);
});

test('an international domain goes out in Punycode, label by label', () => {
  const before = count();
  const mailman = client();
  succeeds(mailman, mailman.SendMime('ann@example.com', 'ann@b\u00fccher.example, bob@mail.m\u00fcnchen.example', 'Subject: x\r\n\r\nx\r\n'));
  assert.deepEqual(received(before)[0].recipients, ['ann@xn--bcher-kva.example', 'bob@mail.xn--mnchen-3ya.example']);
});

test('a loaded e-mail goes to the members of its groups: an empty group is no recipient, even with AllOrNone', () => {
  const before = count();
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeText('From: ann@example.com\r\nTo: Team: bob@example.org, Carl <carl@example.org>;\r\n' +
    'Cc: Undisclosed recipients:;\r\nSubject: groups\r\n\r\nbody\r\n'));
  const mailman = client({ AllOrNone: true });
  succeeds(mailman, mailman.SendEmail(email));
  const [sent] = received(before);
  assert.deepEqual(sent.recipients, ['bob@example.org', 'carl@example.org']);
  assert.match(sent.data, /^To: Team: bob@example\.org, Carl <carl@example\.org>;\r$/m);
});

// Where two long texts part, shown with what follows there; empty when they are equal.
function firstDifference(a, b) {
  let at = 0;
  while (at < a.length && a[at] === b[at]) at++;
  return at === a.length && a.length === b.length ? '' : `${at}: ${JSON.stringify([a.slice(at, at + 40), b.slice(at, at + 40)])}`;
}

test('a large e-mail is written straight into DATA: it arrives as GetMime gives it, and the log shows it stuffed', () => {
  const before = count();
  const folder = tempFolder();
  const mailman = client({ LogMailSentFilename: folder.path('sent.log'), SendBufferSize: 1000 });
  // Lines that begin with a dot at the start of bodies, alone on a line, and all through bodies of several
  // MiB, so that they fall at every place of the pieces the message is written in.
  const lines = Array.from({ length: 120000 }, (_, i) => (i % 3 ? `.line ${i}` : i % 2 ? '.' : `text ${i}`));
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Large', From: 'ann@example.com', Body: `.first\r\n${lines.join('\r\n')}\r\n` });
  email.AddTo('', 'bob@example.org');
  succeeds(email, email.AddDataAttachment('large.bin', patternBytes(4 << 20)));
  succeeds(email, email.AddStringAttachment('dots.txt', `.${lines.join('\r\n')}\r\n.`));
  email.AddAttachmentHeader(1, 'Content-Transfer-Encoding', '7bit');
  const infos = [];
  mailman.ProgressInfo = (name, value) => infos.push(`${name} ${value}`);
  succeeds(mailman, mailman.SendEmail(email));
  assert.ok(infos.includes('SmtpDataSent ...'));

  const mime = email.GetMime().replace(/^QVX-[^\r\n]*\r\n/gm, '');
  assert.ok(mime.includes('\r\n\r\n.first\r\n') && mime.includes('\r\n\r\n.text 0\r\n'));
  assert.ok(mime.length > 6 << 20);
  const [sent] = received(before);
  assert.equal(firstDifference(sent.data, mime), '', 'aiosmtpd unstuffs what it takes');
  const stuffed = `\n${mime}`.replaceAll('\n.', '\n..').slice(1);
  const logged = fs.readFileSync(folder.path('sent.log'), 'latin1');
  assert.equal(firstDifference(logged, `--BEGIN SENT QUORVAN EMAIL--\n${stuffed}\n--END SENT QUORVAN EMAIL--\n`), '');
  assert.match(mailman.SmtpSessionLog, new RegExp(`\\{${stuffed.length} bytes\\}`));
});

// Takes the envelope and DATA, and drops the connection once the message has begun to arrive. Every
// connection and DATA command is written to `log`.
async function droppingServer() {
  const log = tempFolder().path('events.txt');
  fs.writeFileSync(log, '');
  const peer = await startNodePeer(({ log }) => {
    const fs = require('fs');
    return require('net').createServer((socket) => {
      fs.appendFileSync(log, 'connect\n');
      let pending = '';
      let data = -1;
      socket.on('data', (chunk) => {
        if (data >= 0) {
          data += chunk.length;
          if (data > 65536) socket.destroy();
          return;
        }
        pending += chunk.toString('latin1');
        for (let cut; data < 0 && (cut = pending.indexOf('\r\n')) >= 0;) {
          const line = pending.slice(0, cut);
          pending = pending.slice(cut + 2);
          if (/^DATA/i.test(line)) {
            fs.appendFileSync(log, 'DATA\n');
            socket.write('354 go on\r\n');
            data = pending.length;
          } else {
            socket.write(/^EHLO/i.test(line) ? '250-sink\r\n250 PIPELINING\r\n' : '250 OK\r\n');
          }
        }
      });
      socket.on('error', () => {});
      socket.write('220 sink ready\r\n');
    });
  }, { log });
  return Object.assign(peer, { events: () => fs.readFileSync(log, 'latin1') });
}

test('a connection dropped during DATA fails the send, closes the session, and is not retried', async () => {
  const server = await droppingServer();
  try {
    for (const pipelining of [true, false]) {
      const mailman = new quorvan.MailMan();
      Object.assign(mailman, { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20, SmtpPipelining: pipelining });
      const email = composed();
      succeeds(email, email.AddDataAttachment('large.bin', patternBytes(8 << 20)));
      const events = server.events();
      fails(mailman, mailman.SendEmail(email));
      assert.equal(server.events().slice(events.length), 'connect\nDATA\n');
      assert.equal(mailman.SmtpFailReason, 'ConnectionLost');
      assert.equal(mailman.IsSmtpConnected, false);
    }
  } finally {
    await server.stop();
  }
});

test('an abort half way through the message data ends the send with no retry, and nothing is delivered', () => {
  const before = count();
  const mailman = client();
  const email = composed();
  succeeds(email, email.AddDataAttachment('large.bin', patternBytes(8 << 20)));
  let abort = true;
  mailman.PercentDone = (percent) => abort && percent >= 50;
  fails(mailman, mailman.SendEmail(email));
  assert.equal(mailman.SmtpFailReason, 'Aborted');
  assert.match(mailman.LastErrorText, /Aborted by application callback while sending MIME data\./);
  assert.equal(mailman.IsSmtpConnected, false);
  abort = false;
  succeeds(mailman, mailman.SendEmail(composed()));
  assert.equal(count(), before + 1);
});

test('SendBundle sends in order and stops at the first failure; an e-mail without recipients sends nothing', () => {
  const before = count();
  const mailman = client();
  const bundle = new quorvan.EmailBundle();
  for (const subject of ['one', 'two']) {
    const email = composed();
    email.Subject = subject;
    bundle.AddEmail(email);
  }
  succeeds(mailman, mailman.SendBundle(bundle));
  assert.deepEqual(received(before).map(({ data }) => /^Subject: (.*)\r$/m.exec(data)[1]), ['one', 'two']);
  const nobody = new quorvan.Email();
  nobody.From = 'ann@example.com';
  bundle.AddEmail(nobody);
  fails(mailman, mailman.SendBundle(bundle));
  assert.equal(mailman.SmtpFailReason, 'NoRecipients');
  assert.equal(count(), before + 4);
});

test('RenderToMime shows what SendEmail sends, without sending', () => {
  const mailman = new quorvan.MailMan();
  const email = composed();
  email.AddHeaderField('qvx-anything', 'x');
  email.AddHeaderField('DKIM-Signature', 'v=1; d=example.com');
  const text = mailman.RenderToMime(email);
  succeeds(mailman, text);
  assert.match(mailman.LastErrorText, /DKIM signed email MUST be sent using the SendMimeBytes or SendMime methods/);
  assert.doesNotMatch(text, /^(qvx-|Bcc:)/im);
  assert.match(text, /^To: Bob <bob@example\.org>, carl@example\.org\r$/m);
  const bd = new quorvan.BinData();
  bd.AppendString('before\r\n', 'utf-8');
  succeeds(mailman, mailman.RenderToMimeBd(email, bd));
  assert.ok(bd.GetString('utf-8').startsWith('before\r\n'));
  const bytes = mailman.RenderToMimeBytes(email);
  assert.match(bytes.toString('latin1'), /^Subject: Hello\r$/m);
  const sb = new quorvan.StringBuilder();
  succeeds(mailman, mailman.RenderToMimeSb(email, sb));
  assert.match(sb.GetAsString(), /^From: Ann <ann@example\.com>\r$/m);
});

test('RenderToMime reads an international address in the header as the UTF-8 it is written in, and the body in its own charset', () => {
  const mailman = new quorvan.MailMan();
  const loaded = (text) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(Buffer.from(text, 'latin1'))); return e; };
  const rows = [
    ['new', () => Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b' }), 'b'],
    ['loaded without a charset', () => loaded('From: Ann <ann@example.test>\r\nTo: zoe@example.org\r\nSubject: s\r\n\r\nb\r\n'), 'b'],
    ['loaded Latin-1 body', () => loaded('From: Ann <ann@example.test>\r\nTo: zoe@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
      'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\u00e9\r\n'), 'caf\u00e9'],
  ];
  for (const [row, make, body] of rows) {
    const email = make();
    email.AddTo('', 'zoe@example.org');
    email.From = 'd@b\u00fccher.example';
    const text = mailman.RenderToMime(email);
    assert.ok(text !== null, `${row}: ${mailman.LastErrorText}`);
    const bytes = mailman.RenderToMimeBytes(email);
    // Python reads the same bytes so: the address in UTF-8.
    const [from] = python('import email, email.policy\nprint(json.dumps([email.message_from_bytes(bytes.fromhex(data), policy=email.policy.default)["From"]]))', bytes.toString('hex'));
    assert.equal(from, 'd@b\u00fccher.example', row);
    assert.match(text, /^From: d@b\u00fccher\.example\r$/m, row);
    assert.ok(text.includes(`\r\n\r\n${body}`) && !text.includes('\u00c3'), row);
  }
});

test('DATA carries what RenderToMimeBytes gives, on every send path and whatever the body ends with', () => {
  const bodies = {
    'CRLF': 'line1\r\nline2\r\n',
    'no line end': 'line1\r\nline2',
    'CRLF CRLF': 'line1\r\nline2\r\n\r\n',
    'empty': '',
    'a lone dot line': 'line1\r\n.\r\nline2\r\n',
    'a lone dot': 'line1\r\n.',
  };
  const list = tempFolder().write('list.txt', 'bob@example.org\r\n');
  const from = 'ann@example.com';
  const to = 'bob@example.org';
  const paths = {
    SendEmail: (mailman, email) => mailman.SendEmail(email),
    SendMime: (mailman, email, mime) => mailman.SendMime(from, to, mime.toString('latin1')),
    SendMimeBytes: (mailman, email, mime) => mailman.SendMimeBytes(from, to, mime),
    SendMimeBd: (mailman, email, mime) => {
      const bd = new quorvan.BinData();
      bd.AppendBinary(mime);
      return mailman.SendMimeBd(from, to, bd);
    },
    SendMimeToList: (mailman, email, mime) => mailman.SendMimeToList(from, list, mime.toString('latin1')),
    SendBundle: (mailman, email) => {
      const bundle = new quorvan.EmailBundle();
      bundle.AddEmail(email);
      return mailman.SendBundle(bundle);
    },
    // SendEmail writes the queue file, and a fresh object sends it as the queue's service would.
    'a queue file': (mailman, email) => {
      const queue = tempFolder();
      fs.writeFileSync(path.join(key, 'QueueDir'), `${queue.path('')}\n`);
      const writer = client({ AutoGenMessageId: false, UncommonOptions: 'SendQ' });
      succeeds(writer, writer.SendEmail(email));
      const [name] = fs.readdirSync(queue.path(''));
      const sender = Object.assign(new quorvan.MailMan(), { RequireSslCertVerify: false });
      return succeeds(sender, sender.SendMimeBytes('', '', fs.readFileSync(queue.path(name))));
    },
  };
  const key = path.join(process.env.XDG_CONFIG_HOME, 'quorvan/settings/machine/Software/Quorvan Software, Inc./Relvo');
  fs.mkdirSync(key, { recursive: true });
  try {
    for (const [ending, body] of Object.entries(bodies)) {
      const email = new quorvan.Email();
      Object.assign(email, { Subject: 'Ends', From: `Ann <${from}>`, Body: body });
      email.AddTo('Bob', to);
      const mailman = client({ AutoGenMessageId: false });
      const mime = succeeds(mailman, mailman.RenderToMimeBytes(email));
      // A message that does not end its last line has it ended by the terminator's CR LF.
      const expected = mime.toString('latin1') + (mime.toString('latin1').endsWith('\r\n') ? '' : '\r\n');
      for (const [member, send] of Object.entries(paths)) {
        const before = count();
        assert.ok(send(mailman, email, mime), `${member}, ${ending}: ${mailman.LastErrorText}`);
        const sent = received(before);
        assert.equal(sent.length, 1, `${member}, ${ending}`);
        assert.equal(firstDifference(sent[0].data, expected), '', `${member}, ${ending}`);
      }
      mailman.CloseSmtpConnection();
    }
  } finally {
    fs.rmSync(path.join(key, 'QueueDir'), { force: true });
  }
});

// A loaded e-mail goes out as it was loaded, each part in its own transfer encoding, whichever member sends
// it: a bundle keeps the e-mail, not a writing of it in which an 8bit part would already be quoted-printable.
test('a loaded e-mail sends the same DATA through SendEmail, SendBundle and SendMimeBytes of its render', () => {
  const head = 'From: a@example.com\r\nTo: b@example.org\r\nSubject: s\r\nMessage-ID: <s.1@example.com>\r\nMIME-Version: 1.0\r\n';
  const bodies = {
    '8bit': 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9\r\n',
    binary: 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n\x01\xff\xfe\x80 bytes\r\n',
    'multipart with an 8bit part': 'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\n' +
      'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9\r\n--b1--\r\n',
    '7bit over 8-bit bytes': 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\ncaf\xc3\xa9\r\n',
    'quoted-printable': 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9\r\n',
  };
  const loaded = (body) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(Buffer.from(head + body, 'latin1')));
    return email;
  };
  const paths = {
    SendBundle: (mailman, email) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(email));
      return mailman.SendBundle(bundle);
    },
    'SendEmail of EmailBundle.GetEmail': (mailman, email) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(email));
      return mailman.SendEmail(bundle.GetEmail(0));
    },
    'SendMimeBytes of RenderToMimeBytes': (mailman, email) =>
      mailman.SendMimeBytes('a@example.com', 'b@example.org', succeeds(mailman, mailman.RenderToMimeBytes(email))),
  };
  const rows = [];
  for (const [name, body] of Object.entries(bodies)) {
    const mailman = client({ AutoGenMessageId: false });
    let before = count();
    succeeds(mailman, mailman.SendEmail(loaded(body)));
    const [expected] = received(before);
    for (const [member, send] of Object.entries(paths)) {
      before = count();
      assert.ok(send(mailman, loaded(body)), `${member}, ${name}: ${mailman.LastErrorText}`);
      const [sent] = received(before);
      rows.push([member, name, firstDifference(sent.data, expected.data), JSON.stringify(sent.options) === JSON.stringify(expected.options)]);
    }
    mailman.CloseSmtpConnection();
  }
  assert.deepEqual(rows.filter(([, , difference, sameOptions]) => difference !== '' || !sameOptions), []);
});

test('a loaded From in 8-bit arrives with its address, and its name in the bytes it came in', () => {
  const before = count();
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(Buffer.from('From: "Jöhn Doe" <jdoe@machine.example>\r\nTo: bob@example.org\r\n' +
    'Message-ID: <jöhn.1@machine.example>\r\nSubject: 8-bit\r\n\r\nbody\r\n')));
  const mailman = client({ AutoGenMessageId: false });
  succeeds(mailman, mailman.SendEmail(email));
  const [sent] = received(before);
  assert.equal(sent.sender, 'jdoe@machine.example');
  const read = python(
    `
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
a = m['From'].addresses[0]
raw = lambda s: str(s).encode('utf-8', 'surrogateescape').decode('utf-8')
print(json.dumps([raw(a.display_name), a.addr_spec, raw(m['Message-ID'])]))`,
    sent.data,
  );
  assert.deepEqual(read, ['Jöhn Doe', 'jdoe@machine.example', '<jöhn.1@machine.example>']);
});

test('a mail merge: every replace pattern, in order, in the header, bodies and envelope that arrive, and in clones', () => {
  const before = count();
  const mailman = client();
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Hi {{name}}', From: '{{shop}} <shop@example.com>', Body: 'Dear {{name}},\r\nyour {{order}}\r\n' });
  email.AddHtmlAlternativeBody('<p>Dear {{name}}</p>');
  email.AddTo('{{name}}', '{{user}}@example.org');
  email.AddDataAttachment('data.bin', Buffer.from('{{name}}'));
  email.SetReplacePattern('{{order}}', 'order {{number}}');
  email.SetReplacePattern('{{number}}', 'Nº 7');
  email.SetReplacePattern('{{name}}', 'Zoë');
  email.SetReplacePattern('{{user}}', 'zoe');
  email.SetReplacePattern('{{shop}}', 'Café Ünter');
  const patterns = (e) => Array.from({ length: e.NumReplacePatterns }, (_, i) => [e.GetReplacePattern(i), e.GetReplaceString(i)]);
  const copy = email.Clone();
  assert.deepEqual(patterns(copy), patterns(email));
  const rendered = mailman.RenderToMimeBytes(email);
  succeeds(mailman, mailman.SendEmail(copy));
  const [sent] = received(before);
  assert.deepEqual(sent.recipients, ['zoe@example.org']);
  for (const data of [sent.data, rendered.toString('latin1')]) {
    const read = python(
      `
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
to, frm = m['To'].addresses[0], m['From'].addresses[0]
parts = [p.get_content() for p in m.walk() if not p.is_multipart()]
print(json.dumps([str(m['Subject']), frm.display_name, frm.addr_spec, to.display_name, to.addr_spec, parts[0], 'Dear Zoë' in parts[1], parts[2].decode()]))`,
      data,
    );
    assert.deepEqual(read, ['Hi Zoë', 'Café Ünter', 'shop@example.com', 'Zoë', 'zoe@example.org',
      'Dear Zoë,\r\nyour order Nº 7\r\n', true, '{{name}}']);
  }
  assert.equal(email.Subject, 'Hi {{name}}', 'the e-mail itself keeps its patterns');
  assert.equal(email.GetTo(0), '"{{name}}" <{{user}}@example.org>');
});

// The merge of docs/email.md: `name` goes into the subject, the body and the recipient's name.
function merge(name, { html = false } = {}) {
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Hi {{name}}', From: 'Ann <ann@example.com>' });
  if (html) {
    email.SetHtmlBody('<html><body><p>Dear {{name}}</p></body></html>');
  } else {
    email.Body = 'Dear {{name}}';
  }
  email.AddTo('{{name}}', '{{addr}}');
  email.SetReplacePattern('{{name}}', name);
  email.SetReplacePattern('{{addr}}', 'zoe@example.org');
  return email;
}

// What Python reads in a message: the subject, the recipient, the body's text and charset, and the charset
// that an HTML body's META names.
function mergedAsPython(bytes) {
  return python(
    `
import email, email.policy, re
m = email.message_from_bytes(bytes.fromhex(data), policy=email.policy.default)
body = m.get_body(('html', 'plain'))
meta = re.search(r'charset=([-\\w]+)', body.get_content()) if body.get_content_type() == 'text/html' else None
print(json.dumps([str(m['Subject']), m['To'].addresses[0].display_name, m['To'].addresses[0].addr_spec,
                  re.sub(r'<[^>]*>', '', body.get_content()), body.get_content_charset(),
                  meta.group(1).lower() if meta else body.get_content_charset()]))`,
    Buffer.from(bytes).toString('hex'),
  );
}

test('a merge labels its text by the merged values: 7-bit MIME that Python reads whole, rendered and as aiosmtpd takes it', () => {
  const mailman = client();
  for (const name of ['Zoë', '日本', 'Zoë 😀']) {
    for (const html of [false, true]) {
      const before = count();
      const rendered = mailman.RenderToMimeBytes(merge(name, { html }));
      succeeds(mailman, rendered);
      const text = mailman.RenderToMime(merge(name, { html }));
      succeeds(mailman, text);
      succeeds(mailman, mailman.SendEmail(merge(name, { html })));
      const [sent] = received(before);
      assert.deepEqual([sent.recipients, sent.options], [['zoe@example.org'], []]);
      for (const [form, bytes] of [['bytes', rendered], ['text', Buffer.from(text, 'utf8')], ['sent', Buffer.from(sent.data, 'latin1')]]) {
        const what = `${name} ${html ? 'html' : 'text'} ${form}`;
        // Neither 8BITMIME nor SMTPUTF8 is asked for: every byte is 7-bit.
        assert.ok(bytes.every((byte) => byte < 0x80), what);
        const [subject, toName, toAddress, body, charset, meta] = mergedAsPython(bytes);
        assert.deepEqual([subject, toName, toAddress, body.trim()], [`Hi ${name}`, name, 'zoe@example.org', `Dear ${name}`], what);
        assert.equal(meta, charset, what);
      }
    }
  }
});

test('a part loaded as 8bit goes out as it was, and MAIL FROM says BODY=8BITMIME', () => {
  const before = count();
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: 8-bit\r\n' +
    'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nGrüße\r\n')));
  succeeds(email, client().SendEmail(email));
  const [sent] = received(before);
  assert.deepEqual(sent.options, ['BODY=8BITMIME']);
  assert.equal(python(`
import email, email.policy
print(json.dumps(email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default).get_content()))`, sent.data).trimEnd(), 'Grüße');
});

// What MAIL FROM declares is read from the bytes that go into DATA, and a render writes what GetMimeBinary
// writes: a received part that no one changed goes out as it came, a text part labelled 7bit over 8-bit bytes
// too, and 8-bit bytes that go out as they are (a part labelled 8bit, binary data, an attached message or text
// under a 7bit label) bring BODY=8BITMIME, on every path that sends an e-mail.
const eightBitShapes = {
  'text 8bit': ['text/plain; charset=utf-8', '8bit', 'Gr\u00fc\u00dfe\r\n', 'utf8'],
  'text 7bit over 8-bit': ['text/plain; charset=iso-8859-1', '7bit', 'caf\u00e9\r\n', 'latin1'],
  'data 7bit over 8-bit': ['application/octet-stream', '7bit', 'caf\u00e9\r\n', 'latin1'],
  // Labelled text inside: 8-bit text under no Content-Type in an attached message is labelled and goes
  // quoted-printable.
  'message 7bit over 8-bit': ['message/rfc822', '7bit', 'From: c@example.org\r\nSubject: x\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\u00e9\r\n', 'latin1'],
};
function eightBitMessage(type, encoding, body, charset, nested) {
  const part = `Content-Type: ${type}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n${body}`;
  const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: 8-bit\r\nMIME-Version: 1.0\r\n';
  const text = nested ? `${head}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\n${part}--b--\r\n`
    : head + part;
  return Buffer.from(text, charset);
}
const emailSendPaths = {
  SendEmail: (m, e) => m.SendEmail(e),
  SendBundle: (m, e) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(e));
    return m.SendBundle(bundle);
  },
  'SendQ file': (m, e) => withQueueFolder((queue) => {
    const writer = client({ UncommonOptions: 'SendQ', AutoGenMessageId: false, SmtpPort: m.SmtpPort,
      SmtpUsername: m.SmtpUsername, SmtpPassword: m.SmtpPassword });
    succeeds(writer, writer.SendEmail(e));
    const file = fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
    return m.SendMimeBytes('', '', file);
  }),
  'RenderToMimeBytes, SendMimeBytes': (m, e) => m.SendMimeBytes('ann@example.com', 'bob@example.org', m.RenderToMimeBytes(e)),
};

test('BODY=8BITMIME is sent exactly when DATA holds a byte above 0x7F, and the render writes what GetMimeBinary writes, on every send path', () => {
  const rows = [];
  for (const [shape, [type, encoding, body, charset]] of Object.entries(eightBitShapes)) {
    for (const nested of [false, true]) {
      const source = eightBitMessage(type, encoding, body, charset, nested);
      const written = new quorvan.Email();
      succeeds(written, written.SetFromMimeBytes(source));
      const binary = written.GetMimeBinary();
      const rendered = client({ AutoGenMessageId: false }).RenderToMimeBytes(written);
      const what = `${shape}${nested ? ' nested' : ''}`;
      // The 8bit label is sent as it came, and kept by GetMimeBinary's re-encoding only where it is no text.
      if (encoding === '7bit') assert.deepEqual(rendered, binary, what);
      for (const [name, send] of Object.entries(emailSendPaths)) {
        const before = count();
        const email = new quorvan.Email();
        succeeds(email, email.SetFromMimeBytes(source));
        const mailman = client({ AutoGenMessageId: false });
        assert.ok(send(mailman, email), `${what} ${name}\n${mailman.LastErrorText}`);
        const [sent] = received(before);
        const data = Buffer.from(sent.data, 'latin1');
        rows.push([`${what} ${name}`, sent.options.includes('BODY=8BITMIME'), data.some((byte) => byte > 0x7f),
          data.includes('Content-Transfer-Encoding: 7bit\r\n\r\ncaf\xe9', 'latin1') && type.startsWith('text/')]);
      }
    }
  }
  // Declared exactly where 8-bit bytes go, which every shape sends as it came, on every path alike: a text part
  // keeps its 7bit label over them.
  assert.deepEqual(rows.filter(([row, declared, eightBit, kept]) => declared !== eightBit || !eightBit || kept !== row.startsWith('text 7bit')), []);
});

test('Postfix at its defaults is told of the 8-bit bytes that SendEmail sends, a received part under a 7bit label among them', async () => {
  const postfix = await startPostfix();
  try {
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    for (const shape of ['data 7bit over 8-bit', 'text 7bit over 8-bit']) {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(eightBitMessage(...eightBitShapes[shape], false)));
      const known = new Set(postfix.held().map((entry) => entry.queue_id));
      succeeds(mailman, mailman.SendEmail(email));
      const [held] = postfix.held().filter((entry) => !known.has(entry.queue_id));
      assert.equal(/^named_attribute: encoding=8bit$/m.test(held.envelope), true, shape);
      const content = postfix.content(held.queue_id);
      assert.ok(content.includes('Content-Transfer-Encoding: 7bit\n') && !content.includes('caf=E9'), shape);
    }
  } finally {
    await postfix.stop();
  }
});

// A text body that names no charset and holds a NUL beside 8-bit bytes is no text of any charset: every writer
// gives its bytes as they came, under no charset, and one that is UTF-8 with a NUL under utf-8, so that Python
// reads the bytes that were loaded, strictly in any label that they go under; so does what Postfix queues.
test('8-bit bytes beside a NUL under no charset go as they came, with no label that does not read them, from every writer and Postfix', async () => {
  const bodies = {
    'Latin-1 and a NUL': Buffer.from('caf\xe9\x00x', 'latin1'),
    "windows-1252's 0x80 and a NUL": Buffer.from('a\x80\x00b', 'latin1'),
    'UTF-8 and a NUL': Buffer.from('caf\u00e9\x00x'),
    'Latin-1 alone': Buffer.from('caf\xe9x', 'latin1'),
  };
  const heads = { 'text/plain': 'Content-Type: text/plain\r\n', 'text/plain, 8bit': 'Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n', 'no Content-Type': '' };
  const postfix = await startPostfix();
  const rows = [];
  try {
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    let n = 0;
    for (const [bodyName, body] of Object.entries(bodies)) {
      for (const [headName, head] of Object.entries(heads)) {
        const id = `nul${n++}@example.com`;
        const email = new quorvan.Email();
        succeeds(email, email.SetFromMimeBytes(Buffer.concat([Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\n' +
          `Subject: s\r\nMessage-ID: <${id}>\r\nMIME-Version: 1.0\r\n${head}\r\n`), body, Buffer.from('\r\n')])));
        const row = `${bodyName}, ${headName}`;
        const eml = folder.path(`${id}.eml`);
        succeeds(email, email.SaveEml(eml));
        const written = { GetMimeBinary: email.GetMimeBinary(), RenderToMimeBytes: mailman.RenderToMimeBytes(email), SaveEml: fs.readFileSync(eml) };
        for (const [writer, bytes] of Object.entries(written)) rows.push({ row: `${row}, ${writer}`, mime: Buffer.from(bytes).toString('hex'), body: body.toString('hex') });
        const known = new Set(postfix.held().map((entry) => entry.queue_id));
        succeeds(mailman, mailman.SendEmail(email));
        const [held] = postfix.held().filter((entry) => !known.has(entry.queue_id));
        rows.push({ row: `${row}, SendEmail to Postfix`, mime: Buffer.from(postfix.content(held.queue_id), 'latin1').toString('hex'), body: body.toString('hex') });
      }
    }
  } finally {
    await postfix.stop();
  }
  const read = python(`
import email, email.policy
out = []
for row in data:
    m = email.message_from_bytes(bytes.fromhex(row['mime']), policy=email.policy.compat32)
    payload = (m.get_payload(decode=True) or b'').rstrip(b'\\r\\n')
    charset = m.get_content_charset()
    try: readable = charset is None or payload.decode(charset) is not None
    except (UnicodeDecodeError, LookupError): readable = False
    out.append([row['row'], charset, payload.hex() == row['body'], readable])
print(json.dumps(out))`, rows);
  assert.deepEqual(read.filter(([, , same, readable]) => !same || !readable), []);
});

// A loaded message with a part that came 8bit: every path that sends the e-mail writes one DATA for it.
const eightBitLoaded = () => Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: 8-bit\r\n' +
  'Date: Fri, 1 Jan 2027 08:00:00 +0000\r\nMessage-ID: <one@example.com>\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n' +
  'Content-Transfer-Encoding: 8bit\r\n\r\nGr\u00fc\u00dfe aus K\u00f6ln\r\n.dot\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n' +
  'Content-Disposition: attachment; filename="n.txt"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\u00e9t\u00e9\r\n--b--\r\n', 'utf8');
const everyEmailSendPath = {
  ...emailSendPaths,
  'RenderToMime, SendMime': (m, e) => m.SendMime('ann@example.com', 'bob@example.org', m.RenderToMime(e)),
};
function sentOnEveryPath(source, send = (name, email, mailman) => everyEmailSendPath[name](mailman, email)) {
  const sent = {};
  for (const name of Object.keys(everyEmailSendPath)) {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(source));
    const mailman = client({ AutoGenMessageId: false });
    const before = count();
    assert.ok(send(name, email, mailman), `${name}\n${mailman.LastErrorText}`);
    [sent[name]] = received(before);
  }
  return sent;
}

test('every path that sends an e-mail writes the DATA that SendEmail writes: a part that came 8bit goes 8-bit under BODY=8BITMIME, as Python reads it', () => {
  const sent = sentOnEveryPath(eightBitLoaded());
  const data = sent.SendEmail.data;
  assert.ok(data.includes('Content-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9fe'), data);
  const rows = Object.entries(sent).map(([name, { options, data: theirs }]) => [name, options, theirs === data]);
  assert.deepEqual(rows, Object.keys(sent).map((name) => [name, ['BODY=8BITMIME'], true]));
  assert.deepEqual(python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([[p.get_content_type(), p['Content-Transfer-Encoding'], p.get_content()] for p in m.walk() if not p.is_multipart()]))`, data),
  [['text/plain', '8bit', 'Gr\u00fc\u00dfe aus K\u00f6ln\r\n.dot'], ['text/plain', '8bit', '\u00e9t\u00e9']]);
  // Adding an e-mail to a bundle leaves the e-mail as it was.
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(eightBitLoaded()));
  const rendered = client({ AutoGenMessageId: false }).RenderToMimeBytes(email);
  succeeds(new quorvan.EmailBundle(), new quorvan.EmailBundle().AddEmail(email));
  assert.deepEqual(client({ AutoGenMessageId: false }).RenderToMimeBytes(email), rendered);
});

// Every writer of an e-mail leaves it as it was, and the loaders keep the transfer encodings that came: a send
// after any of them writes the DATA that a send of a fresh load writes, its 8bit parts 8-bit.
test('every writer leaves the e-mail as it was and every loader keeps what came: each send after it writes the DATA of a fresh load', () => {
  const files = tempFolder();
  const writers = {
    GetMime: (e) => e.GetMime(),
    GetMimeBinary: (e) => e.GetMimeBinary(),
    GetMimeBd: (e) => e.GetMimeBd(new quorvan.BinData()),
    GetMimeSb: (e) => e.GetMimeSb(new quorvan.StringBuilder()),
    SaveEml: (e) => e.SaveEml(files.path('w.eml')),
    GetXml: (e) => e.GetXml(),
    Header: (e) => e.Header,
    Clone: (e) => e.Clone(),
  };
  const loaders = {
    // The XML writers write such a part quoted-printable; a file that holds it 8bit is loaded as it came.
    'EmailBundle.LoadXml': () => {
      const written = new quorvan.EmailBundle();
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(eightBitLoaded()));
      succeeds(written, written.AddEmail(email));
      const xml = written.GetXml().replaceAll('quoted-printable', '8bit').replace('Gr=C3=BC=C3=9Fe aus K=C3=B6ln', 'Gr\u00fc\u00dfe aus K\u00f6ln');
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.LoadXml(files.write('b.xml', xml)));
      return bundle.GetEmail(0);
    },
    'MailMan.LoadMbx': () => new quorvan.MailMan().LoadMbx(files.write('m.mbx',
      Buffer.concat([Buffer.from('From ann@example.com Fri Jan  1 00:00:00 2027\r\n'), eightBitLoaded()]))).GetEmail(0),
  };
  const fresh = sentOnEveryPath(eightBitLoaded());
  const rows = [];
  for (const [name, write] of Object.entries(writers)) {
    const sent = sentOnEveryPath(eightBitLoaded(), (path, email, mailman) => {
      assert.ok(write(email), name);
      return everyEmailSendPath[path](mailman, email);
    });
    for (const path of Object.keys(sent)) rows.push([`${name} ${path}`, sent[path].data === fresh[path].data]);
  }
  for (const [name, load] of Object.entries(loaders)) {
    for (const [path, send] of Object.entries(everyEmailSendPath)) {
      const before = count();
      const mailman = client({ AutoGenMessageId: false });
      assert.ok(send(mailman, load()), `${name} ${path}\n${mailman.LastErrorText}`);
      const [sent] = received(before);
      // The XML form gives its field names in lower case.
      rows.push([`${name} ${path}`, /Content-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9fe/i.test(sent.data)]);
    }
  }
  assert.deepEqual(rows.filter(([, same]) => !same), []);
});

test('Postfix with and without 8BITMIME stores one message from every send path, declared 8-bit where it offers 8BITMIME', async () => {
  for (const settings of ['', 'smtpd_discard_ehlo_keywords = 8bitmime']) {
    const postfix = await startPostfix(settings);
    try {
      const stored = {};
      for (const [name, send] of Object.entries(everyEmailSendPath)) {
        const email = new quorvan.Email();
        succeeds(email, email.SetFromMimeBytes(eightBitLoaded()));
        const mailman = client({ SmtpPort: postfix.port, SmtpUsername: '', SmtpPassword: '', AutoGenMessageId: false });
        const known = new Set(postfix.held().map((entry) => entry.queue_id));
        assert.ok(send(mailman, email), `${name}\n${mailman.LastErrorText}`);
        const [held] = postfix.held().filter((entry) => !known.has(entry.queue_id));
        // Postfix's own Received field stands first.
        const content = postfix.content(held.queue_id).replace(/^Received:.*\n(?:[ \t].*\n)*/, '');
        stored[name] = [mailman.SmtpSessionLog.includes('MAIL FROM:<ann@example.com> BODY=8BITMIME<CRLF>'), content];
      }
      const [, content] = stored.SendEmail;
      // Without 8BITMIME the parts that came 8bit go quoted-printable, and no byte above 0x7F goes.
      assert.ok(settings === '' ? content.includes('Content-Transfer-Encoding: 8bit\n\nGr\xc3\xbc\xc3\x9fe aus K\xc3\xb6ln\n.dot\n')
        : content.includes('Content-Transfer-Encoding: quoted-printable\n\nGr=C3=BC=C3=9Fe aus K=C3=B6ln\n=2Edot\n') &&
          !/[\x80-\xff]/.test(content), content);
      assert.deepEqual(Object.entries(stored).map(([name, [declared, theirs]]) => [name, declared, theirs === content]),
        Object.keys(stored).map((name) => [name, settings === '', true]), settings);
    } finally {
      await postfix.stop();
    }
  }
});

test('a DKIM-signed message with a part that came 8bit verifies at dkimpy as every send path delivers it', () => {
  const { privateKey, publicKey } = require('node:crypto').generateKeyPairSync('rsa', { modulusLength: 2048 });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(privateKey.export({ type: 'pkcs8', format: 'pem' })));
  const dkim = Object.assign(new quorvan.Dkim(), { DkimDomain: 'example.com', DkimSelector: 'sel' });
  succeeds(dkim, dkim.SetDkimPrivateKey(key));
  const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
  const bd = new quorvan.BinData();
  succeeds(bd, bd.AppendBinary(eightBitLoaded()));
  succeeds(dkim, dkim.DkimSign(bd));
  const sent = sentOnEveryPath(Buffer.from(bd.GetBinary()));
  const verdicts = python(`import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['msgs']]))`,
  { record, msgs: Object.values(sent).map(({ data }) => Buffer.from(data, 'latin1').toString('base64')) });
  assert.deepEqual(Object.keys(sent).map((name, index) => [name, sent[name].options, verdicts[index]]),
    Object.keys(sent).map((name) => [name, ['BODY=8BITMIME'], true]));
});

// A received text leaf whose bytes go out as they came keeps the Content-Type that came, whatever charset a
// sibling names, so a signature over the message holds through every writer and send path.
test('a DKIM-signed message whose text leaf names no charset beside a utf-8 sibling verifies at dkimpy as every path delivers it', () => {
  const { privateKey, publicKey } = require('node:crypto').generateKeyPairSync('rsa', { modulusLength: 2048 });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(privateKey.export({ type: 'pkcs8', format: 'pem' })));
  const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
  const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\nDate: Fri, 1 Jan 2027 10:00:00 +0000\r\n' +
    'Message-ID: <m1@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n';
  const sources = {
    'no charset': 'Content-Type: text/plain\r\n\r\nsee attached\r\n',
    'iso-8859-1': 'Content-Type: text/plain; charset=iso-8859-1\r\n\r\nsee attached\r\n',
  };
  const sibling = 'Content-Type: text/plain; charset=utf-8; name=notes.txt\r\n' +
    'Content-Disposition: attachment; filename=notes.txt\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9\r\n';
  const rows = [];
  const messages = [];
  for (const [label, leaf] of Object.entries(sources)) {
    for (const canon of ['simple', 'relaxed']) {
      const dkim = Object.assign(new quorvan.Dkim(), { DkimDomain: 'example.com', DkimSelector: 'sel', DkimCanon: canon });
      succeeds(dkim, dkim.SetDkimPrivateKey(key));
      const bd = new quorvan.BinData();
      succeeds(bd, bd.AppendBinary(Buffer.from(`${head}--o\r\n${leaf}--o\r\n${sibling}--o--\r\n`, 'latin1')));
      succeeds(dkim, dkim.DkimSign(bd));
      const signed = Buffer.from(bd.GetBinary());
      // The text forms give the 8bit part quoted-printable, as they give every such part.
      const sent = Object.entries(sentOnEveryPath(signed)).filter(([name]) => name !== 'RenderToMime, SendMime');
      for (const [name, { data }] of sent) {
        rows.push([label, canon, name]);
        messages.push(Buffer.from(data, 'latin1').toString('base64'));
      }
    }
  }
  const verdicts = python(`import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['msgs']]))`,
  { record, msgs: messages });
  assert.deepEqual(rows.map((row, index) => [...row, verdicts[index]]), rows.map((row) => [...row, true]));
});

test('SendBundle merges each e-mail as SendEmail does: the bundle keeps its patterns', () => {
  const before = count();
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(merge('Zoë')));
  const kept = bundle.GetEmail(0);
  assert.equal(kept.NumReplacePatterns, 2);
  assert.equal(kept.GetReplaceString2('{{addr}}'), 'zoe@example.org');
  const mailman = client();
  succeeds(mailman, mailman.SendBundle(bundle));
  const [sent] = received(before);
  assert.deepEqual(sent.recipients, ['zoe@example.org']);
  const [subject, toName, toAddress, body] = mergedAsPython(Buffer.from(sent.data, 'latin1'));
  assert.deepEqual([subject, toName, toAddress, body.trim()], ['Hi Zoë', 'Zoë', 'zoe@example.org', 'Dear Zoë']);
});

// A bundle of the e-mails given, in order.
function bundleOf(...emails) {
  const bundle = new quorvan.EmailBundle();
  for (const email of emails) succeeds(bundle, bundle.AddEmail(email));
  return bundle;
}

// The settings folder that SendEmail with "SendQ" writes its queue files into.
// Each message as Python reads it: the addresses of one field, the length of its longest header line,
// whether it is all 7-bit, and the field's text.
function addressesAsPython(messages) {
  return python(
    `
import email, email.policy
out = []
for field, hex in data:
    raw = bytes.fromhex(hex)
    m = email.message_from_bytes(raw, policy=email.policy.default)
    header = raw.split(b'\\r\\n\\r\\n')[0].split(b'\\r\\n')
    # Every field read as an address list, whether Python knows its name as one or not.
    values = [m.policy.header_factory('to', ''.join(v.splitlines())) for k, v in m.raw_items() if k.lower() == field.lower()]
    out.append([[[a.display_name, a.addr_spec] for v in values for a in v.addresses],
                max(len(line) for line in header), all(b < 0x80 for b in raw), str(m[field])])
print(json.dumps(out))`,
    messages.map(([field, bytes]) => [field, Buffer.from(bytes).toString('hex')]),
  );
}

test('a merged display name is written as one set directly: quoted, encoded and folded, on every path that renders or sends it', () => {
  const names = ['Eve, eve@evil.example', 'Müller, Hans', 'Zoë@X', 'O"Neil <x@y.example> (home)', 'a'.repeat(1500)];
  // The field, how the template names `{{name}}` in it, and the address that goes with the name.
  const fields = [
    ['To', (e) => e.AddTo('{{name}}', 'zoe@example.org'), 'zoe@example.org'],
    ['Cc', (e) => e.AddCC('{{name}}', 'cc@example.org'), 'cc@example.org'],
    ['Bcc', (e) => e.AddHeaderField('QVX-Bcc', '{{name}} <bcc@example.org>'), 'bcc@example.org'],
    ['From', (e) => { e.From = '{{name}} <shop@example.com>'; }, 'shop@example.com'],
    ['Reply-To', (e) => { e.ReplyTo = '{{name}} <reply@example.org>'; }, 'reply@example.org'],
    ['Sender', (e) => e.AddHeaderField('Sender', '{{name}} <sender@example.org>'), 'sender@example.org'],
    ...['Disposition-Notification-To', 'Return-Receipt-To', 'Resent-From', 'Resent-Sender', 'Mail-Followup-To']
      .map((field) => [field, (e) => e.AddHeaderField(field, '{{name}} <notes@example.org>'), 'notes@example.org']),
    // A later field of a name is merged in its place, and the one before it stays as it was.
    ['Resent-To', (e) => {
      e.AddHeaderField('Resent-To', 'first@example.org');
      e.AddHeaderField2('Resent-To', '{{name}} <again@example.org>');
    }, 'again@example.org'],
  ];
  const template = (name, setup) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi {{name}}', From: 'Ann <ann@example.com>', Body: 'Dear customer' });
    if (setup !== fields[0][1]) email.AddTo('', 'zoe@example.org');
    setup(email);
    email.SetReplacePattern('{{name}}', name);
    return email;
  };
  const list = tempFolder().write('list.txt', 'member@example.org\r\n');
  const mailman = client();
  const checks = [];
  for (const name of names) {
    const bundle = new quorvan.EmailBundle();
    for (const [field, setup, address] of fields) {
      const expect = (path, bytes) => checks.push({ what: `${field} ${path} ${name.slice(0, 30)}`, field, name, address, bytes });
      expect('RenderToMimeBytes', succeeds(mailman, mailman.RenderToMimeBytes(template(name, setup))));
      expect('RenderToMime', Buffer.from(succeeds(mailman, mailman.RenderToMime(template(name, setup))), 'utf8'));
      const before = count();
      succeeds(mailman, mailman.SendEmail(template(name, setup)));
      expect('SendEmail', Buffer.from(received(before)[0].data, 'latin1'));
      // The members of a list take the place of the recipients, so only the sender's fields remain.
      if (field !== 'To' && field !== 'Cc') {
        const email = template(name, setup);
        email.FileDistList = list;
        succeeds(mailman, mailman.SendEmail(email));
        expect('FileDistList', Buffer.from(received(before + 1)[0].data, 'latin1'));
      }
      withQueueFolder((queue) => {
        const writer = client({ UncommonOptions: 'SendQ' });
        succeeds(writer, writer.SendEmail(template(name, setup)));
        expect('SendQ', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])));
      });
      succeeds(bundle, bundle.AddEmail(template(name, setup)));
    }
    const before = count();
    succeeds(mailman, mailman.SendBundle(bundle));
    assert.equal(count(), before + fields.length);
    received(before).forEach(({ data }, i) => checks.push({ what: `${fields[i][0]} SendBundle ${name.slice(0, 30)}`,
      field: fields[i][0], name, address: fields[i][2], bytes: Buffer.from(data, 'latin1') }));
  }
  const read = addressesAsPython(checks.map(({ field, bytes }) => [field, bytes]));
  checks.forEach(({ what, name, address }, i) => {
    const [addresses, longest, sevenBit] = read[i];
    // Python puts a blank between the encoded words of a display name (RFC 2047 drops it).
    const shown = name.length > 75 ? addresses.map(([n, a]) => [n.replaceAll(' ', ''), a]) : addresses;
    const kept = address === 'again@example.org' ? [['', 'first@example.org']] : [];
    assert.deepEqual(shown, [...kept, [name, address]], what);
    assert.ok(longest <= 78, `${what}: a header line of ${longest}`);
    assert.ok(sevenBit, what);
  });
});

test('a merged address goes out as its setter reads it, the same in the header and the envelope on every path; one merged into nothing is no field', () => {
  const word = `=?utf-8?B?${Buffer.from('evil@evil.test').toString('base64')}?=`;
  // What `{{a}}` is merged with, and the address that the setter reads in it (none for the last two: an
  // encoded word is text of a name, never an address, whatever it stands for), and the name that a comment
  // gives where the pattern stands for the whole mailbox, as the setters read one.
  // A group is no single mailbox: every field, From too, refuses it merged, as its setter does.
  const values = [['bob@example.org', 'bob@example.org'], ['bob:evil@evil.test', 'evil@evil.test'],
    ['bob@example.org (evil@evil.test)', 'bob@example.org', 'evil@evil.test'], [word, null], ['', null]];
  // The field, how the template names `{{a}}` in it, its display name, and where the address goes in the
  // envelope.
  const fields = [
    ['From', (e) => { e.From = 'F <{{a}}>'; }, 'F', 'sender'],
    ['From', (e) => { e.FromName = 'F'; e.FromAddress = '{{a}}'; }, 'F', 'sender'],
    ['From', (e) => { e.From = '{{a}}'; }, '', 'sender'],
    ['Reply-To', (e) => { e.From = 'ann@example.com'; e.ReplyTo = 'R <{{a}}>'; }, 'R', null],
    ['Reply-To', (e) => { e.From = 'ann@example.com'; e.ReplyTo = '{{a}}'; }, '', null],
    ['Cc', (e) => { e.From = 'ann@example.com'; e.AddCC('Name', '{{a}}'); }, 'Name', 'recipient'],
    ['Sender', (e) => { e.From = 'ann@example.com'; e.AddHeaderField('Sender', 'S <{{a}}>'); }, 'S', null],
  ];
  const template = (setup, value) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi', Body: 'Dear customer' });
    email.AddTo('', 'zoe@example.org');
    setup(email);
    email.SetReplacePattern('{{a}}', value);
    return email;
  };
  // Before the merge the address is the pattern, whole.
  const named = template(fields[0][1], '');
  assert.deepEqual([named.From, named.FromName, named.FromAddress], ['F <{{a}}>', 'F', '{{a}}']);
  assert.equal(template(fields[3][1], '').ReplyTo, 'R <{{a}}>');

  const mailman = client();
  const rows = [];
  for (const [field, setup, name, role] of fields) {
    for (const [value, address, commentName] of values) {
      const what = `${field} ${setup} merged with ${JSON.stringify(value)}`;
      const shownName = name || (commentName ?? '');
      // A recipient merged into a name alone is no address, refused as AddCC refuses it; a group is no single
      // mailbox, refused as every setter, From's too, refuses it.
      if ((role === 'recipient' && value === word) || value === 'bob:evil@evil.test') {
        const before = count();
        assert.equal(mailman.RenderToMimeBytes(template(setup, value)).length, 0, what);
        fails(mailman, mailman.SendEmail(template(setup, value)));
        assert.deepEqual([mailman.SmtpFailReason, count()], ['InvalidSetting', before], what);
        continue;
      }
      // aiosmtpd records the null reverse path as "<>".
      const sender = role === 'sender' ? address ?? '<>' : 'ann@example.com';
      const recipients = ['zoe@example.org', ...(role === 'recipient' && address ? [address] : [])];
      const expect = (path, bytes, envelope) => {
        rows.push({ what: `${what}, ${path}`, field, bytes, mailboxes: address ? [[shownName, address]] : [] });
        if (envelope) assert.deepEqual(envelope, [sender, recipients], `${what}, ${path}`);
      };
      expect('RenderToMimeBytes', succeeds(mailman, mailman.RenderToMimeBytes(template(setup, value))));
      for (const [path, send] of [
        ['SendEmail', () => mailman.SendEmail(template(setup, value))],
        ['SendBundle', () => {
          const bundle = new quorvan.EmailBundle();
          succeeds(bundle, bundle.AddEmail(template(setup, value)));
          return mailman.SendBundle(bundle);
        }],
        // The queue file carries the envelope that SendMimeBytes then takes from it.
        ['SendQ', () => withQueueFolder((queue) => {
          const writer = client({ UncommonOptions: 'SendQ' });
          succeeds(writer, writer.SendEmail(template(setup, value)));
          const file = fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
          const reader = Object.assign(new quorvan.MailMan(), { RequireSslCertVerify: false });
          return succeeds(reader, reader.SendMimeBytes('', '', file));
        })],
      ]) {
        const before = count();
        succeeds(mailman, send());
        const [sent] = received(before);
        expect(path, Buffer.from(sent.data, 'latin1'), [sent.sender, sent.recipients]);
      }
    }
  }
  const read = python(`
import email, email.policy
out = []
for field, hex in data:
    raw = bytes.fromhex(hex)
    m = email.message_from_bytes(raw, policy=email.policy.default)
    values = [m.policy.header_factory('to', ''.join(v.splitlines())) for k, v in m.raw_items() if k.lower() == field.lower()]
    out.append([len(values), [[a.display_name, a.addr_spec] for v in values for a in v.addresses]])
print(json.dumps(out))`, rows.map(({ field, bytes }) => [field, Buffer.from(bytes).toString('hex')]));
  rows.forEach(({ what, mailboxes }, i) => {
    assert.deepEqual(read[i], [mailboxes.length, mailboxes], what);
  });
});

test('one list of envelope recipients on every path: what SendEmail refuses, SendBundle, SendQ, the queue writers and the lists refuse before they connect', () => {
  // Recipients that a copy read back from its MIME would take apart at the blank: the setters refuse them, so
  // that no path sends them.
  const emails = [
    ['AddTo', 'a@example.test evil@evil.test'],
    ['AddCC', 'a@example.test\tevil@evil.test'],
    ['AddBcc', 'a@example.test NOTIFY=NEVER'],
  ].map(([member, value]) => (e) => assert.equal(e[member]('', value), false, `${member}(${value})`));
  for (const setup of emails) {
    const email = composed();
    setup(email);
    const paths = {
      SendEmail: (m) => m.SendEmail(email),
      RenderToMimeBytes: (m) => m.RenderToMimeBytes(email),
      VerifyRecips: (m) => m.VerifyRecips(email, new quorvan.StringArray()),
      SendBundle: (m) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(composed()));
        succeeds(bundle, bundle.AddEmail(email));
        return m.SendBundle(bundle);
      },
      'SendBundle from XML': (m) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(email));
        const loaded = new quorvan.EmailBundle();
        succeeds(loaded, loaded.LoadXmlString(bundle.GetXml()));
        return m.SendBundle(loaded);
      },
      SendQ: (m) => withQueueFolder((queue) => {
        m.UncommonOptions = 'SendQ';
        const result = m.SendEmail(email);
        for (const file of fs.readdirSync(queue.path('')))
          assert.doesNotMatch(fs.readFileSync(queue.path(file), 'latin1'), /evil|NOTIFY=NEVER|a@example\.test/);
        return result;
      }),
    };
    for (const [name, send] of Object.entries(paths)) {
      const what = `${name} ${setup}`;
      const mailman = client();
      assert.ok(send(mailman), `${what}\n${mailman.LastErrorText}`);
      assert.doesNotMatch(mailman.SmtpSessionLog, /evil|NOTIFY=NEVER|a@example\.test/, what);
    }
  }
  const before = count();
  // A line of a distribution list with a CR or NUL inside it, on each member that reads such a list.
  const lists = tempFolder();
  for (const line of ['a@example.test\rRSET', 'a@example.test\0RSET', 'a@example.test\r.\rMAIL FROM:<evil@evil.test>']) {
    const file = lists.write(`list${line.length}${line.charCodeAt(14)}.txt`, `member@example.org\r\n${line}\r\n`);
    for (const [name, send] of [
      ['FileDistList', (m) => m.SendEmail(Object.assign(composed(), { FileDistList: file }))],
      ['FileDistList, one message each', (m) => { m.SendIndividual = true; return m.SendEmail(Object.assign(composed(), { FileDistList: file })); }],
      ['SendMimeToList', (m) => m.SendMimeToList('ann@example.com', file, mimeText)],
      ['FileDistList in a bundle', (m) => m.SendBundle(bundleOf(composed(), Object.assign(composed(), { FileDistList: file })))],
      ['FileDistList, VerifyRecips', (m) => m.VerifyRecips(Object.assign(composed(), { FileDistList: file }), new quorvan.StringArray())],
    ]) {
      const mailman = client();
      fails(mailman, send(mailman), 'holds a CR or NUL');
      assert.equal(mailman.SmtpSessionLog, '', `${name} ${JSON.stringify(line)}: nothing was said to the server`);
    }
  }
  assert.equal(count(), before, 'nothing was sent');

  // A queue file holds the recipients as the setters read them, each checked, and sends them as they are.
  withQueueFolder((queue) => {
    const email = composed();
    succeeds(email, email.AddTo('Fay', 'fay@example.org'));
    succeeds(email, email.AddHeaderField2('Cc', 'Gil <gil@example.org>'));
    const writer = client({ UncommonOptions: 'SendQ' });
    succeeds(writer, writer.SendEmail(email));
    const file = fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
    // The field as Python reads it, folded or encoded as a long one may be, less the blanks between the words.
    const listed = python(`
import email, email.policy
m = email.message_from_bytes(bytes.fromhex(data), policy=email.policy.default)
print(json.dumps(str(m['x-recipients'])))`, file.toString('hex'));
    const expected = 'bob@example.org,carl@example.org,fay@example.org,dora@example.org,gil@example.org,eve@example.org';
    assert.equal(listed.replaceAll(' ', ''), expected);
    const at = count();
    const sender = Object.assign(new quorvan.MailMan(), { RequireSslCertVerify: false });
    succeeds(sender, sender.SendMimeBytes('', '', file));
    assert.deepEqual(received(at).map((sent) => sent.recipients.join(',')), [expected]);
  });
  // The ordinary lists still go out: a line of FileDistList is a list of addresses, split at blanks as the raw
  // lists are; a line of SendMimeToList is one address.
  const at = count();
  const mailman = client();
  succeeds(mailman, mailman.SendEmail(Object.assign(composed(), { FileDistList: lists.write('plain.txt', 'member@example.org\r\nx@example.org y@example.org\r\n') })));
  succeeds(mailman, mailman.SendMimeToList('ann@example.com', lists.write('one.txt', 'member@example.org\r\nx@example.org\r\n'), mimeText));
  assert.deepEqual(received(at).map((sent) => sent.recipients.sort()),
    [['member@example.org'], ['x@example.org', 'y@example.org'], ['member@example.org', 'x@example.org']]);
  // Every path that sends an e-mail with a list sends to the list, never to the e-mail's own recipients; the
  // queue, which holds one message, refuses it.
  const plain = lists.write('members.txt', 'member@example.org\r\nx@example.org\r\n');
  const listed = () => Object.assign(composed(), { FileDistList: plain });
  for (const [name, send, expected] of [
    ['SendEmail', (m) => m.SendEmail(listed()), [['member@example.org'], ['x@example.org']]],
    ['SendBundle', (m) => m.SendBundle(bundleOf(listed(), listed())), [['member@example.org'], ['x@example.org'], ['member@example.org'], ['x@example.org']]],
    ['SendBundle, one message in all', (m) => { m.SendIndividual = false; return m.SendBundle(bundleOf(listed())); }, [['member@example.org', 'x@example.org']]],
  ]) {
    const from = count();
    const sender = client();
    succeeds(sender, send(sender));
    assert.deepEqual(received(from).map((sent) => sent.recipients.sort()), expected, name);
    assert.equal(listed().FileDistList, plain, name);
  }
  const checker = client();
  succeeds(checker, checker.VerifyRecips(listed(), new quorvan.StringArray()));
  assert.deepEqual((checker.SmtpSessionLog.match(/RCPT TO:<[^>]*>/g) ?? []).sort(), ['RCPT TO:<member@example.org>', 'RCPT TO:<x@example.org>']);
  withQueueFolder((queue) => {
    const writer = client({ UncommonOptions: 'SendQ' });
    fails(writer, writer.SendEmail(listed()), 'distribution list');
    assert.deepEqual([writer.SmtpFailReason, fs.readdirSync(queue.path(''))], ['InvalidSetting', []]);
  });
  // A line that names no address fails the whole send before it connects, on every reader of the list.
  for (const line of ['N <>', '=?utf-8?q?a@evil.test?=', 'Ann', 'Undisclosed recipients:;', 'a@b@example.test']) {
    const file = lists.write(`none${line.length}.txt`, `carol@example.org\r\n${line}\r\n`);
    for (const [name, send] of [
      ['FileDistList', (m) => m.SendEmail(Object.assign(composed(), { FileDistList: file }))],
      ['FileDistList, one message in all', (m) => { m.SendIndividual = false; return m.SendEmail(Object.assign(composed(), { FileDistList: file })); }],
      ['SendMimeToList', (m) => m.SendMimeToList('ann@example.com', file, mimeText)],
    ]) {
      const from = count();
      const reader = client();
      fails(reader, send(reader));
      assert.deepEqual([reader.SmtpFailReason, reader.SmtpSessionLog, count()], ['InvalidSetting', '', from], `${name} ${line}`);
    }
  }
  // An address that an earlier line named, in any letter case, is one recipient on every reader: a later line
  // that names it beside a new one sends to the new one only, under the name that the line gives it.
  for (const [text, individual, to] of [
    ['bob@example.org\r\nBOB@example.org\r\nBob <Bob@Example.org>\r\n', [['bob@example.org']], []],
    ['BOB@example.org\r\nbob@example.org, carol@example.org\r\n', [['BOB@example.org'], ['carol@example.org']], ['carol@example.org']],
    ['bob@example.org\r\n"Lee, Carol" <carol@example.org> Bob@example.org bob@EXAMPLE.org\r\n', [['bob@example.org'], ['carol@example.org']], ['"Lee, Carol" <carol@example.org>']],
    ['bob@example.org, bob@example.org\r\ng: carol@example.org, BOB@example.org;\r\n', [['bob@example.org'], ['carol@example.org']], ['carol@example.org']],
  ]) {
    const file = lists.write('case.txt', text);
    const from = count();
    const reader = client();
    succeeds(reader, reader.SendEmail(Object.assign(composed(), { FileDistList: file })));
    const each = received(from);
    assert.deepEqual(each.map((sent) => sent.recipients), individual, text);
    assert.deepEqual(each.slice(1).map(({ data }) => /^To: (.*)\r$/m.exec(data)[1]), to, text);
    const whole = individual.flat().sort();
    reader.SendIndividual = false;
    succeeds(reader, reader.SendEmail(Object.assign(composed(), { FileDistList: file })));
    succeeds(reader, reader.SendMimeToList('ann@example.com', file, mimeText));
    assert.deepEqual(received(from + individual.length).map((sent) => sent.recipients.sort()), [whole, whole], text);
  }
  // VerifyRecips, as SendEmail, does not connect for an e-mail without recipients.
  const lonely = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 's', Body: 'b' });
  const verifier = client();
  fails(verifier, verifier.VerifyRecips(lonely, new quorvan.StringArray()));
  assert.deepEqual([verifier.SmtpFailReason, verifier.SmtpSessionLog], ['NoRecipients', '']);
  // FileDistList and SendMimeToList read a line alike, as the raw lists are read.
  for (const [line, expected] of [
    ['a@example.test evil@evil.test', ['a@example.test', 'evil@evil.test']],
    ['Ann <a@example.test>', ['a@example.test']],
    ['a @example.test', ['a@example.test']],
    ['g: a@example.test, b@example.test;', ['a@example.test', 'b@example.test']],
    // An encoded word is a name, whatever it stands for: the line holds no address.
    ['=?utf-8?q?a=40example.test?=', null],
    ['bob:evil@evil.test', ['evil@evil.test']],
  ]) {
    const file = lists.write(`alike${line.length}.txt`, `${line}\r\n`);
    const from = count();
    const both = client();
    both.SendEmail(Object.assign(composed(), { FileDistList: file }));
    both.SendMimeToList('ann@example.com', file, mimeText);
    assert.deepEqual(received(from).map((sent) => sent.recipients.sort()), expected ? [expected, expected] : [], line);
  }
});

// Encoded words that stand for a name and an address of their own.
const evilWord = `=?utf-8?b?${Buffer.from('Eve <evil@evil.test>').toString('base64')}?=`;

// The XML of an e-mail from ann@example.com to zoe@example.org, with the address elements of `tags` holding
// `value`.
function xmlWithAddress(tags, value) {
  const source = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b' });
  source.AddTo('', 'zoe@example.org');
  let xml = source.GetXml();
  for (const tag of tags) xml = xml.replace(new RegExp(`(<${tag}>\\s*<address[^>]*>\\s*<addr>)[^<]*`), (_, start) => start + value);
  assert.equal(xml === source.GetXml(), tags.length === 0);
  return xml;
}

test('every address field, however it was set, merged or not, is read as its setter reads it and written so: the envelope at aiosmtpd, the header as Python reads it', () => {
  const xmlFolder0 = tempFolder();
  const bob = 'Bob <bob@example.org>';
  // The set-up, the patterns, the field looked at, the mailboxes a reader must find in it, and the sender
  // and extra recipients of the envelope; null for an e-mail that every path refuses.
  const addedFields = ['Sender', 'Disposition-Notification-To', 'Resent-From', 'Resent-Sender', 'Resent-To',
    'Errors-To', 'Mail-Followup-To', 'Reply-To'];
  const allAddressFields = [...addedFields, 'Resent-Cc', 'Resent-Bcc', 'Resent-Reply-To', 'Return-Receipt-To', 'Mail-Reply-To',
    'To', 'Cc', 'Bcc'];
  // The field as the e-mail holds it, after GetXml and the reload of what it wrote, which may quote the name.
  const reloadKeeps = (e, field) => {
    const xml = e.GetXml();
    assert.ok(xml, `${field}: GetXml`);
    const back = new quorvan.Email();
    succeeds(back, back.SetFromXmlText(xml));
    const unquoted = (email) => email.GetHeaderField(field)?.replace(/"/g, '');
    assert.equal(unquoted(back), unquoted(e), field);
  };
  const rows = [
    [(e) => { e.From = 'a @example.test'; }, {}, 'From', [['', 'a@example.test']], 'a@example.test'],
    [(e) => { e.From = 'a@ example.test'; }, {}, 'From', [['', 'a@example.test']], 'a@example.test'],
    [(e) => { e.From = 'Ann <a @example.test>'; }, {}, 'From', [['Ann', 'a@example.test']], 'a@example.test'],
    [(e) => { e.From = '{{a}}'; }, { '{{a}}': 'a @example.test' }, 'From', [['', 'a@example.test']], 'a@example.test'],
    [(e) => { e.FromName = 'F'; e.FromAddress = ''; }, {}, 'From', [], '<>'],
    [(e) => { e.AddHeaderField('From', 'F'); }, {}, 'From', [], '<>'],
    [(e) => { e.FromName = 'F'; e.FromAddress = '{{a}}'; }, { '{{a}}': '' }, 'From', [], '<>'],
    // AddHeaderField sets From as the From member does, a pattern kept for the merge; a word without '@' is a
    // name, which gives no field and no reverse path.
    [(e) => { e.AddHeaderField('From', '{{a}}'); }, { '{{a}}': 'bob@example.org' }, 'From', [['', 'bob@example.org']], 'bob@example.org'],
    [(e) => { e.AddHeaderField('From', '{{a}}'); }, { '{{a}}': bob }, 'From', [['Bob', 'bob@example.org']], 'bob@example.org'],
    [(e) => { e.From = 'F'; }, {}, 'From', [], '<>'],
    [(e) => { e.From = 'F <>'; }, {}, 'From', [], '<>'],
    [(e) => { e.SetFromMimeText('From: F\r\nTo: zoe@example.org\r\nSubject: Hi\r\n\r\nDear customer\r\n'); }, {}, 'From', [], '<>'],
    [(e) => { e.From = '{{a}}'; }, { '{{a}}': bob }, 'From', [['Bob', 'bob@example.org']], 'bob@example.org'],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', 'N <bob@example.org>'); }, {}, 'To', [['N', 'bob@example.org']], 'ann@example.com', ['bob@example.org']],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', 'N <{{a}}>'); }, { '{{a}}': 'bob@example.org' }, 'To', [['N', 'bob@example.org']], 'ann@example.com', ['bob@example.org']],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', '{{a}}'); }, { '{{a}}': bob }, 'To', [['Bob', 'bob@example.org']], 'ann@example.com', ['bob@example.org']],
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField('Cc', '{{a}}'); }, { '{{a}}': bob }, 'Cc', [['Bob', 'bob@example.org']], 'ann@example.com', ['zoe@example.org', 'bob@example.org']],
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField2('Cc', 'c@example.org'); e.AddHeaderField2('Cc', 'D <d@example.org>'); }, {}, 'Cc', [['', 'c@example.org'], ['D', 'd@example.org']], 'ann@example.com', ['zoe@example.org', 'c@example.org', 'd@example.org']],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', 'N <{{a}}>'); }, { '{{a}}': 'bob@example.org, evil@evil.test' }, 'To', null],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', 'N <{{a}}>'); }, { '{{a}}': 'Eve <eve@evil.test>' }, 'To', null],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', '{{a}}'); }, { '{{a}}': `${bob}, evil@evil.test` }, 'To', null],
    // AddHeaderField reads To and Cc as AddTo reads an address: what AddTo refuses fails the call and sets no
    // field, so only the recipient set by AddTo goes out.
    ...['AddHeaderField', 'AddHeaderField2'].flatMap((member) => ['To', 'Cc'].flatMap((field) => ['a@example.test evil@evil.test', 'a@x> NOTIFY=NEVER', 'Ann a@example.test',
      'a@example.test Ann', 'a;b', 'Ann <a> evil@evil.test', '<a> <evil@evil.test>', 'Bob <>'].map((value) => [(e) => {
      e.From = 'ann@example.com';
      e[member](field, value);
      assert.equal(e.LastMethodSuccess, false, `${member}(${field}, ${value})`);
      assert.equal(e.GetHeaderField(field), null);
    }, {}, field, field === 'To' ? [['', 'zoe@example.org']] : [], 'ann@example.com']))),
    // The other fields of addresses read and refuse as To does, merged or not: a whole-field pattern is one
    // mailbox, Sender holds one, and a text that is no address is no field.
    ...[...addedFields.filter((field) => field !== 'Reply-To'), 'Bcc'].flatMap((field) => ['bob@example.org, evil@evil.test', 'bob@example.org> NOTIFY=NEVER'].map((value) =>
      [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField(field, '{{a}}'); }, { '{{a}}': value }, field, null])),
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('Sender', 'N <{{a}}>'); }, { '{{a}}': 'bob@example.org, evil@evil.test' }, 'Sender', null],
    ...['Resent-To', 'Sender', 'Errors-To'].flatMap((field) => ['Ann a@example.test', 'a@example.test evil@evil.test', 'Bob <>'].map((value) => [(e) => {
      e.From = 'ann@example.com';
      e.AddHeaderField(field, value);
      assert.equal(e.LastMethodSuccess, false, `AddHeaderField(${field}, ${value})`);
    }, {}, field, [], 'ann@example.com'])),
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('Sender', 'a@example.test, b@example.test'); assert.equal(e.LastMethodSuccess, false); }, {}, 'Sender', [], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('Mail-Followup-To', 'a @example.test, B <b@example.test>'); }, {}, 'Mail-Followup-To', [['', 'a@example.test'], ['B', 'b@example.test']], 'ann@example.com'],
    // A quoted local part, which the address setters refuse, is refused by AddHeaderField and AddHeaderField2 in
    // every field of addresses, with the setters' log line, and the e-mail can still be stored as XML.
    ...['AddHeaderField', 'AddHeaderField2'].flatMap((member) => [...allAddressFields, 'Return-Path'].flatMap((field) =>
      ['"a b"@example.test', 'Ann <"a b"@example.test>'].map((value) => [(e) => {
        e.From = 'ann@example.com';
        e[member](field, value);
        assert.equal(e.LastMethodSuccess, false, `${member}(${field}, ${value})`);
        assert.match(e.LastErrorText, /An entry of the address list is no single mailbox\./, `${member}(${field}, ${value})`);
        assert.equal(e.GetHeaderField(field), null);
        assert.ok(e.GetXml(), `${member}(${field}, ${value}) leaves an e-mail that GetXml writes`);
      }, {}, field, field === 'To' ? [['', 'zoe@example.org']] : [], 'ann@example.com']))),
    // A comment after an address without a name is its name, however the field is set: Python reads it so, and
    // GetXml keeps it for the reload.
    ...['AddHeaderField', 'AddHeaderField2'].flatMap((member) => allAddressFields.filter((field) => field !== 'Bcc').map((field) => [(e) => {
      e.From = 'ann@example.com';
      succeeds(e, e[member](field, 'bob@example.org (Bob Lee)'));
      reloadKeeps(e, field);
    }, {}, field, [['Bob Lee', 'bob@example.org']], 'ann@example.com', ['To', 'Cc'].includes(field) ? ['bob@example.org'] : ['zoe@example.org']])),
    [(e) => { e.From = 'ann@example.com (Ann Lee)'; assert.equal(e.FromName, 'Ann Lee'); reloadKeeps(e, 'From'); }, {}, 'From', [['Ann Lee', 'ann@example.com']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.ReplyTo = 'bob@example.org (Bob)'; reloadKeeps(e, 'Reply-To'); }, {}, 'Reply-To', [['Bob', 'bob@example.org']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; succeeds(e, e.AddTo('', 'bob@example.org (Bob)')); reloadKeeps(e, 'To'); }, {}, 'To', [['Bob', 'bob@example.org']], 'ann@example.com', ['bob@example.org']],
    [(e) => { e.From = 'ann@example.com'; succeeds(e, e.AddTo('Robert', 'bob@example.org (Bob)')); }, {}, 'To', [['Robert', 'bob@example.org']], 'ann@example.com', ['bob@example.org']],
    // The bounce address, however it is set, refuses a control character, C1 among them, and a quoted local part,
    // as the other address setters do, and keeps the address held; From and AddTo refuse a C1 one as they refuse
    // the others.
    ...Object.entries({
      BounceAddress: (e, v) => { e.BounceAddress = v; },
      Sender: (e, v) => { e.Sender = v; },
      AddHeaderField: (e, v) => e.AddHeaderField('QVX-Bounce-Address', v),
      AddHeaderField2: (e, v) => e.AddHeaderField2('QVX-Bounce-Address', v),
    }).flatMap(([member, set]) => ['a\u0001b@example.test', 'a\u007fb@example.test', 'a\u0085b@example.test',
      'Bob\u0001 <bob@example.org>', '"a b"@example.test'].map((value) => [(e) => {
      Object.assign(e, { From: 'ann@example.com', BounceAddress: 'b@example.org' });
      set(e, value);
      assert.equal(e.LastMethodSuccess, false, `${member} ${JSON.stringify(value)}`);
      assert.equal(e.BounceAddress, 'b@example.org');
      assert.ok(e.GetXml(), `${member} ${JSON.stringify(value)}: GetXml`);
    }, {}, 'From', [['', 'ann@example.com']], 'b@example.org'])),
    [(e) => { e.From = 'ann@example.com'; e.From = 'a\u0085b@example.test'; assert.equal(e.LastMethodSuccess, false); }, {}, 'From', [['', 'ann@example.com']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; assert.equal(e.AddTo('', 'a\u0085b@example.test'), false); }, {}, 'To', [['', 'zoe@example.org']], 'ann@example.com'],
    // FromAddress reads its value as the address of From; AddTo joins a spaced '@' as From does.
    [(e) => { e.From = 'ann@example.com'; e.FromAddress = 'a@example.test evil@evil.test'; assert.equal(e.FromAddress, 'ann@example.com'); }, {}, 'From', [['', 'ann@example.com']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.FromAddress = 'g: a@example.test;'; assert.equal(e.FromAddress, 'ann@example.com'); }, {}, 'From', [['', 'ann@example.com']], 'ann@example.com'],
    [(e) => { e.FromName = 'F'; e.FromAddress = 'a @example.test'; }, {}, 'From', [['F', 'a@example.test']], 'a@example.test'],
    [(e) => { e.From = 'ann@example.com'; assert.equal(e.AddTo('', 'a @example.test'), true); assert.equal(e.GetToAddr(0), 'a@example.test'); }, {}, 'To', [['', 'a@example.test']], 'ann@example.com', ['a@example.test']],
    // An encoded word is a display name alone: what it stands for is never read as an address, on any loader.
    ...[
      (e, t) => e.SetFromMimeText(t),
      (e, t) => e.SetFromMimeBytes(Buffer.from(t)),
      (e, t) => e.SetFromMimeBytes2(Buffer.from(t), 'utf-8'),
      (e, t) => { const bd = new quorvan.BinData(); bd.AppendString(t, 'utf-8'); e.SetFromMimeBd(bd); },
      (e, t) => { const sb = new quorvan.StringBuilder(); sb.Append(t); e.SetFromMimeSb(sb); },
      (e, t) => { const file = folder.path('encoded-from.eml'); fs.writeFileSync(file, t); e.LoadEml(file); },
    ].map((load) => [(e) => {
      load(e, `From: =?utf-8?b?${Buffer.from('Eve <evil@evil.test>, x').toString('base64')}?= <a@example.test>\r\nTo: zoe@example.org\r\nSubject: Hi\r\n\r\nDear customer\r\n`);
      assert.equal(e.FromAddress, 'a@example.test');
    }, {}, 'From', [['Eve <evil@evil.test>, x', 'a@example.test']], 'a@example.test']),
    // The bounce address that From gave follows a later FromAddress; one set by the caller stays.
    [(e) => { e.From = 'f@example.test'; e.FromAddress = 'a@example.test'; assert.equal(e.BounceAddress, 'a@example.test'); }, {}, 'From', [['', 'a@example.test']], 'a@example.test'],
    [(e) => { e.From = 'F <f@example.test>'; e.From = 'a@example.test'; }, {}, 'From', [['', 'a@example.test']], 'a@example.test'],
    [(e) => { e.From = 'f@example.test'; e.BounceAddress = 'b@example.test'; e.FromAddress = 'a@example.test'; assert.equal(e.BounceAddress, 'b@example.test'); }, {}, 'From', [['', 'a@example.test']], 'b@example.test'],
    // A CR or LF in any field of addresses fails the call, as in Sender; nothing is cut.
    ...['AddHeaderField', 'AddHeaderField2'].flatMap((member) => ['Resent-From', 'Resent-To', 'Mail-Followup-To', 'Errors-To'].flatMap((field) =>
      ['a@x\rRSET', 'a@x\nRSET'].map((value) => [(e) => {
        e.From = 'ann@example.com';
        e[member](field, value);
        assert.equal(e.LastMethodSuccess, false, `${member}(${field}, ${JSON.stringify(value)})`);
        assert.equal(e.GetHeaderField(field), null);
      }, {}, field, [], 'ann@example.com']))),
    // AddMultipleTo, CC and Bcc read each entry as AddTo does: empty brackets hold no address.
    ...['AddMultipleTo', 'AddMultipleCC', 'AddMultipleBcc'].map((member) => [(e) => {
      e.From = 'ann@example.com';
      assert.equal(e[member]('Ann <>'), false, member);
    }, {}, 'To', [['', 'zoe@example.org']], 'ann@example.com']),
    // AddTo reads its address as From does: two addresses are refused, a comment is no part of it.
    [(e) => { e.From = 'ann@example.com'; assert.equal(e.AddTo('', 'a@example.test evil@evil.test'), false); }, {}, 'To', [['', 'zoe@example.org']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; assert.equal(e.AddCC('', 'a@example.test evil@evil.test'), false); }, {}, 'Cc', [], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; assert.equal(e.AddTo('', 'a(x)@example.test'), true); assert.equal(e.GetToAddr(0), 'a@example.test'); }, {}, 'To', [['', 'a@example.test']], 'ann@example.com', ['a@example.test']],
    // A source route is dropped, as AddMultipleTo and Python read it: the sender is the address after it.
    [(e) => { e.From = '<@a.test,@b.test:c@d.test>'; assert.equal(e.FromAddress, 'c@d.test'); }, {}, 'From', [['', 'c@d.test']], 'c@d.test'],
    [(e) => { e.From = 'Ann <@a.test:c@d.test>'; assert.equal(e.FromAddress, 'c@d.test'); }, {}, 'From', [['Ann', 'c@d.test']], 'c@d.test'],
    [(e) => { e.From = 'ann@example.com'; assert.equal(e.AddMultipleTo('<@a.test,@b.test:c@d.test>'), true); }, {}, 'To', [['', 'c@d.test']], 'ann@example.com', ['c@d.test']],
    // An address element of the XML holds one address alone: a name, a second address, a group or an encoded
    // word in it fails the load, on every XML loader, as AddTo refuses them.
    ...['from', 'to'].flatMap((tag) => ['Ann Lee <a@example.test>', 'a@example.test, evil@evil.test',
      'g: a@example.test;', '=?utf-8?q?a@evil.test?=', `=?utf-8?b?${Buffer.from('evil@evil.test').toString('base64')}?=`].flatMap((value) => [
      (e, xml) => e.SetFromXmlText(xml),
      (e, xml) => { const file = folder.path('address.xml'); fs.writeFileSync(file, xml); return e.LoadXml(file); },
    ].map((load) => [(e) => {
      const source = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b' });
      source.AddTo('', 'zoe@example.org');
      const xml = source.GetXml().replace(`<addr>${tag === 'from' ? 'ann@example.com' : 'zoe@example.org'}</addr>`,
        `<addr>${value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')}</addr>`);
      assert.notEqual(xml, source.GetXml());
      assert.equal(load(e, xml), false, `${tag} ${value} ${load}`);
      e.From = 'ann@example.com';
    }, {}, 'From', [['', 'ann@example.com']], 'ann@example.com']))),
    // An address element of the XML is read as the setters read the same text: a word without '@' is no
    // recipient, nor a bounce address, and is refused before connecting; blanks beside '@' are joined. On every
    // XML loader of an e-mail.
    ...[[['from', 'qvx-bounce-address'], 'Ann', null], [['to'], 'Ann', null],
      [['to'], 'a @example.test', [['', 'a@example.test']], 'ann@example.com', ['a@example.test']],
      [['to'], 'a@ example.test', [['', 'a@example.test']], 'ann@example.com', ['a@example.test']]].flatMap(([tags, value, mailboxes, sender, recipients]) => [
      (e, xml) => e.SetFromXmlText(xml),
      (e, xml) => { const file = folder.path('bare.xml'); fs.writeFileSync(file, xml); return e.LoadXml(file); },
    ].map((load) => [(e) => succeeds(e, load(e, xmlWithAddress(tags, value))), {}, 'To', mailboxes, sender, recipients])),
    // The bounce address of the XML is read as BounceAddress sets it, so that SendQ takes it too.
    [(e) => {
      const source = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b' });
      source.AddTo('', 'zoe@example.org');
      succeeds(e, e.SetFromXmlText(source.GetXml()));
      assert.equal(e.BounceAddress, 'ann@example.com');
    }, {}, 'From', [['', 'ann@example.com']], 'ann@example.com'],
    // The setters of recipients and of the bounce address refuse such a word where it goes out, and the one
    // reading of a loaded field with it.
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'Ann'); }, {}, 'To', null],
    [(e) => { e.From = 'ann@example.com'; e.AddMultipleCC('Ann'); }, {}, 'Cc', null],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', 'Ann'); }, {}, 'To', null],
    [(e) => { e.From = 'ann@example.com'; e.BounceAddress = 'Ann'; }, {}, 'To', null],
    [(e) => { e.SetFromMimeText('From: ann@example.com\r\nTo: Ann\r\nSubject: Hi\r\n\r\nDear customer\r\n'); }, {}, 'To', null],
    // A source route is accepted and left out (RFC 5321, section 4.1.4) by every setter of an address.
    ...['AddTo', 'AddCC', 'AddBcc'].map((member) => [(e) => {
      e.From = 'ann@example.com';
      e.AddTo('', 'zoe@example.org');
      succeeds(e, e[member]('', '<@relay.test:a@example.test>'));
    }, {}, member === 'AddCC' ? 'Cc' : 'Bcc', member === 'AddCC' ? [['', 'a@example.test']] : [], 'ann@example.com', ['zoe@example.org', 'a@example.test']]),
    [(e) => { e.From = 'ann@example.com'; e.BounceAddress = '<@relay.test:b@example.test>'; assert.equal(e.BounceAddress, 'b@example.test'); }, {}, 'From', [['', 'ann@example.com']], 'b@example.test'],
    // A bare encoded word is a name, whatever it stands for: no sender, no recipient, no Reply-To.
    ...[(e, w) => { e.From = w; }, (e, w) => { e.FromAddress = 'ann@example.com'; e.From = w; }].map((set) =>
      [(e) => set(e, evilWord), {}, 'From', [], '<>']),
    [(e) => { e.From = 'ann@example.com'; e.ReplyTo = evilWord; }, {}, 'Reply-To', [], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); assert.equal(e.AddMultipleCC(evilWord), false); }, {}, 'Cc', [], 'ann@example.com'],
    [(e) => { e.SetFromMimeText(`From: ann@example.com\r\nTo: zoe@example.org\r\nCc: ${evilWord}\r\nSubject: Hi\r\n\r\nDear customer\r\n`); }, {}, 'From', [['', 'ann@example.com']], 'ann@example.com'],
    [(e) => { e.SetFromMimeText(`From: ${evilWord}\r\nTo: zoe@example.org\r\nSubject: Hi\r\n\r\nDear customer\r\n`); }, {}, 'From', [], '<>'],
    // The bounce address and Sender, read as the recipient setters read an address: a text that is no single
    // mailbox is kept and fails every path, and so does an encoded word, which is never an address.
    ...['BounceAddress', 'Sender'].flatMap((member) => ['a@example.test evil@evil.test', 'a@example.test, evil@evil.test',
      'Bob <bob@example.org>', 'g: a@example.test;', 'a@example.test;evil@evil.test', '=?utf-8?q?a@evil.test?='].map((value) =>
      [(e) => { e.From = 'ann@example.com'; e[member] = value; }, {}, 'From', null])),
    // An encoded word given as a recipient's address is refused where it is set, merged it fails every path; a
    // sender merged so is a name, as From reads one.
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); assert.equal(e.AddTo('', '=?utf-8?q?a@evil.test?='), false); }, {}, 'To', [['', 'zoe@example.org']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); assert.equal(e.AddCC('', '=?utf-8?q?a@evil.test?='), false); }, {}, 'Cc', [], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', '{{a}}'); }, { '{{a}}': '=?utf-8?q?a@evil.test?=' }, 'To', null],
    [(e) => { e.From = '{{a}}'; e.AddTo('', 'zoe@example.org'); }, { '{{a}}': '=?utf-8?q?a@evil.test?=' }, 'From', [], '<>'],
    // A loaded field of encoded words alone is a name: no sender, and no recipient, and the field is written
    // as it was read.
    [(e) => { e.SetFromMimeText('From: =?utf-8?q?a@evil.test?=\r\nTo: zoe@example.org\r\nSubject: Hi\r\n\r\nDear customer\r\n'); }, {}, 'From', [], '<>'],
    [(e) => { e.SetFromMimeText('From: ann@example.com\r\nTo: bob@example.org, =?utf-8?q?a@evil.test?=\r\nSubject: Hi\r\n\r\nDear customer\r\n'); }, {}, 'To', [['', 'bob@example.org']], 'ann@example.com', ['bob@example.org']],
    [(e) => { e.SetFromMimeText('From: ann@example.com\r\nTo: zoe@example.org\r\nCc: =?utf-8?q?a@evil.test?=, carl@example.org\r\nSubject: Hi\r\n\r\nDear customer\r\n'); }, {}, 'Cc', [['', 'carl@example.org']], 'ann@example.com', ['zoe@example.org', 'carl@example.org']],
    [(e) => { e.SetFromMimeText(new quorvan.MailMan().LoadMime('From: ann@example.com\r\nTo: bob@example.org, =?utf-8?q?a@evil.test?=\r\nSubject: Hi\r\n\r\nDear customer\r\n').GetMime()); }, {}, 'To', [['', 'bob@example.org']], 'ann@example.com', ['bob@example.org']],
    // ReplyTo reads a list of mailboxes as the recipient setters read one: what they refuse leaves the field
    // as it was, and a word without '@' fails every path as such a recipient does.
    ...['a@example.test evil@evil.test', 'a;b', 'N <>', '"a b"@example.test', '=?utf-8?q?a@evil.test?=', 'Ann a@example.test'].map((value) => [(e) => {
      e.From = 'ann@example.com';
      e.ReplyTo = 'keep@example.org';
      e.ReplyTo = value;
      assert.equal(e.LastMethodSuccess, false, `ReplyTo ${value}`);
    }, {}, 'Reply-To', [['', 'keep@example.org']], 'ann@example.com']),
    [(e) => { e.From = 'ann@example.com'; e.ReplyTo = 'a@example.test, B <b@example.test>'; assert.equal(e.LastMethodSuccess, true); }, {}, 'Reply-To', [['', 'a@example.test'], ['B', 'b@example.test']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.ReplyTo = 'g: a@example.test, b@example.test;'; }, {}, 'Reply-To', [['', 'a@example.test'], ['', 'b@example.test']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.ReplyTo = 'Ann'; }, {}, 'Reply-To', null],
    // A field of addresses added by name holds what the setters take: a word without '@' fails every path, as
    // the same word as Sender does.
    ...['Sender', 'Disposition-Notification-To'].flatMap((field) => ['AddHeaderField', 'AddHeaderField2'].map((member) =>
      [(e) => { e.From = 'ann@example.com'; e[member](field, 'Ann'); }, {}, field, null])),
    // An address element of the XML is read as AddTo reads it: a comment and a source route are left out.
    ...['a@example.test (c)', '<@relay.test:a@example.test>'].map((value) =>
      [(e) => { succeeds(e, e.SetFromXmlText(xmlWithAddress(['to'], value.replace(/</g, '&lt;').replace(/>/g, '&gt;')))); },
        {}, 'To', [['', 'a@example.test']], 'ann@example.com', ['a@example.test']]),
    // The sender's international domain goes into MAIL FROM in Punycode, as a recipient's into RCPT TO; the
    // envelope alone is looked at here.
    [(e) => { e.From = 'a@bücher.test'; e.AddTo('', 'r@bücher.test'); }, {}, 'Sender', [], 'a@xn--bcher-kva.test', ['r@xn--bcher-kva.test']],
    // A blind copy, however it comes, is a recipient and no field that the recipients see.
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('Bcc', 'hid@example.org'); assert.equal(e.NumBcc, 1); }, {}, 'Bcc', [], 'ann@example.com', ['zoe@example.org', 'hid@example.org']],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField2('Bcc', 'H <hid@example.org>'); assert.equal(e.NumBcc, 1); }, {}, 'Bcc', [], 'ann@example.com', ['zoe@example.org', 'hid@example.org']],
    [(e) => { e.SetFromMimeText('From: ann@example.com\r\nTo: zoe@example.org\r\nBcc: hid@example.org\r\nSubject: Hi\r\n\r\nDear customer\r\n'); }, {}, 'Bcc', [], 'ann@example.com', ['zoe@example.org', 'hid@example.org']],
    ...addedFields.map((field) => [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField(field, '{{a}}'); },
      { '{{a}}': bob }, field, [['Bob', 'bob@example.org']], 'ann@example.com', ['zoe@example.org']]),
    ...addedFields.map((field) => [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField(field, 'S <{{a}}>'); },
      { '{{a}}': 'bob@example.org' }, field, [['S', 'bob@example.org']], 'ann@example.com', ['zoe@example.org']]),
  ];
  const template = (setup, patterns) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi', Body: 'Dear customer' });
    setup(email);
    if (!email.NumTo && !email.NumCC) email.AddTo('', 'zoe@example.org');
    for (const [find, value] of Object.entries(patterns)) email.SetReplacePattern(find, value);
    return email;
  };
  const mailman = client();
  const paths = [
    ['RenderToMimeBytes', (e) => mailman.RenderToMimeBytes(e)],
    ['SendEmail', (e) => mailman.SendEmail(e)],
    ['SendBundle', (e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      return mailman.SendBundle(bundle);
    }],
    ['SendQ', (e) => withQueueFolder((queue) => {
      const writer = client({ UncommonOptions: 'SendQ' });
      if (!writer.SendEmail(e)) return null;
      const reader = Object.assign(new quorvan.MailMan(), { RequireSslCertVerify: false });
      return succeeds(reader, reader.SendMimeBytes('', '', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]))));
    })],
  ];
  const checks = [];
  for (const [setup, patterns, field, mailboxes, sender, recipients = ['zoe@example.org']] of rows) {
    for (const [name, send] of paths) {
      const what = `${setup} ${JSON.stringify(patterns)}, ${name}`;
      const before = count();
      const result = send(template(setup, patterns));
      if (!mailboxes) {
        assert.ok(name === 'RenderToMimeBytes' ? !result?.length : !result, `${what} is refused`);
        assert.equal(count(), before, what);
        continue;
      }
      assert.ok(result, `${what}\n${mailman.LastErrorText}`);
      let bytes = name === 'RenderToMimeBytes' ? Buffer.from(result) : null;
      if (name !== 'RenderToMimeBytes') {
        const [sent] = received(before);
        assert.deepEqual([sent.sender, sent.recipients], [sender, recipients], what);
        bytes = Buffer.from(sent.data, 'latin1');
      }
      checks.push({ what, field, mailboxes, bytes });
    }
  }
  const read = python(`
import email, email.policy
out = []
for field, hex in data:
    m = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.default)
    values = [m.policy.header_factory('to', ''.join(v.splitlines())) for k, v in m.raw_items() if k.lower() == field.lower()]
    out.append([[a.display_name, a.addr_spec] for v in values for a in v.addresses])
print(json.dumps(out))`, checks.map(({ field, bytes }) => [field, bytes.toString('hex')]));
  checks.forEach(({ what, mailboxes }, i) => assert.deepEqual(read[i], mailboxes, what));

  // The raw sends read their lists as the setters do: a spaced '@' joins its address, a blank between two
  // addresses still parts them.
  for (const [name, send] of [
    ['SendMime', (m) => m.SendMime('Ann <a @example.test>', 'b @example.org, c@example.org d@example.org', mimeText)],
    ['SendMimeBytes', (m) => m.SendMimeBytes('a@example.test', 'b @example.org, c@example.org d@example.org', Buffer.from(mimeText))],
    ['QuickSend', (m) => m.QuickSend('a @example.test', 'b @example.org, c@example.org d@example.org', 's', 'b', '127.0.0.1')],
  ]) {
    const before = count();
    succeeds(mailman, send(mailman));
    const [sent] = received(before);
    assert.deepEqual([sent.sender, sent.recipients], ['a@example.test', ['b@example.org', 'c@example.org', 'd@example.org']], name);
  }
  // Every raw send reads its sender as From reads one: a word without '@', a name alone or encoded words are a
  // name, the null reverse path; what is no single mailbox fails before it connects.
  const senderList = xmlFolder0.write('sender-list.txt', 'b@example.org\r\n');
  const rawSends = {
    SendMime: (m, from) => m.SendMime(from, 'b@example.org', mimeText),
    SendMimeBytes: (m, from) => m.SendMimeBytes(from, 'b@example.org', Buffer.from(mimeText)),
    SendMimeBd: (m, from) => { const bd = new quorvan.BinData(); bd.AppendString(mimeText, 'utf-8'); return m.SendMimeBd(from, 'b@example.org', bd); },
    QuickSend: (m, from) => m.QuickSend(from, 'b@example.org', 's', 'b', '127.0.0.1'),
    SendMimeToList: (m, from) => m.SendMimeToList(from, senderList, mimeText),
  };
  for (const [from, sender] of [['Ann', '<>'], ['postmaster', '<>'], ['N <>', '<>'], ['=?utf-8?q?a@evil.test?=', '<>'],
    ['Bob <bob@example.org>', 'bob@example.org'], ['a@example.test', 'a@example.test'], ['"Lee, Ann" <a@example.test>', 'a@example.test'],
    ['a@example.test(evil@evil.test)', 'a@example.test'], ['<@relay.test,@b.test:a@example.test>', 'a@example.test'], ['a@example.test;', null],
    ['a@example.test evil@evil.test', null], ['a@example.test;evil@evil.test', null], ['a@example.test, evil@evil.test', null],
    ['g: a@example.test;', null]]) {
    for (const [name, send] of Object.entries(rawSends)) {
      const what = `${name} ${from}`;
      const before = count();
      const raw = client();
      if (sender === null) {
        fails(raw, send(raw, from));
        assert.deepEqual([raw.SmtpFailReason, raw.SmtpSessionLog, count()], ['InvalidSetting', '', before], what);
        continue;
      }
      succeeds(raw, send(raw, from));
      const [sent] = received(before);
      assert.deepEqual([sent.sender, sent.recipients], [sender, ['b@example.org']], what);
    }
  }

  // Every XML loader of an e-mail, of a bundle and of the mail client reads an address element alike: a word
  // without '@' fails the send before it connects, a spaced '@' is joined.
  const xmlFolder = tempFolder();
  const written = (name, text) => { const file = xmlFolder.path(name); fs.writeFileSync(file, text); return file; };
  const loaders = {
    'Email.SetFromXmlText': (x) => { const e = new quorvan.Email(); return succeeds(e, e.SetFromXmlText(x)) && e; },
    'Email.LoadXmlString': (x) => { const e = new quorvan.Email(); return succeeds(e, e.LoadXmlString(x)) && e; },
    'Email.LoadXml': (x) => { const e = new quorvan.Email(); return succeeds(e, e.LoadXml(written('e.xml', x))) && e; },
    'MailMan.LoadXmlEmailString': (x) => succeeds(mailman, mailman.LoadXmlEmailString(x)),
    'MailMan.LoadXmlEmail': (x) => succeeds(mailman, mailman.LoadXmlEmail(written('m.xml', x))),
    'EmailBundle.LoadXmlString': (x, b) => { const bundle = new quorvan.EmailBundle(); return succeeds(bundle, bundle.LoadXmlString(b)) && bundle.GetEmail(0); },
    'EmailBundle.LoadXml': (x, b) => { const bundle = new quorvan.EmailBundle(); return succeeds(bundle, bundle.LoadXml(written('b.xml', b))) && bundle.GetEmail(0); },
    'MailMan.LoadXmlString': (x, b) => succeeds(mailman, mailman.LoadXmlString(b)).GetEmail(0),
  };
  for (const [tags, value, expected] of [[['to'], 'Ann', null], [['from', 'qvx-bounce-address'], 'Ann', null],
    [['to'], 'a @example.test', ['ann@example.com', ['a@example.test']]], [['from', 'qvx-bounce-address'], 'a@ example.test', ['a@example.test', ['zoe@example.org']]]]) {
    const xml = xmlWithAddress(tags, value);
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(loaders['Email.SetFromXmlText'](xmlWithAddress([], ''))));
    const bundleXml = bundle.GetXml().replace(/<mime_message>[\s\S]*<\/mime_message>/, () => xml.replace(/^<\?xml[^>]*>\s*/, ''));
    for (const [name, load] of Object.entries(loaders)) {
      const what = `${name} ${tags} ${value}`;
      const before = count();
      const sent = mailman.SendEmail(load(xml, bundleXml));
      assert.equal(sent, !!expected, `${what}\n${mailman.LastErrorText}`);
      if (!expected) {
        assert.equal(mailman.SmtpFailReason, 'InvalidSetting', what);
        assert.equal(count(), before, what);
        continue;
      }
      const [arrived] = received(before);
      assert.deepEqual([arrived.sender, arrived.recipients], expected, what);
    }
  }

  // A text that the setter reads as no address is refused there: words before a spaced '@' are a local part
  // with a blank, a quoted local part.
  const email = new quorvan.Email();
  email.From = 'Ann a @example.test';
  assert.equal(email.FromAddress, '');
  email.AddMultipleTo('Ann a @example.test, b@example.org');
  assert.deepEqual([email.NumTo, email.GetToAddr(0)], [1, 'b@example.org']);
});

test('a merged address is read by its member\'s own setter: what the setter refuses fails the merged send before it connects, as Python and aiosmtpd show', () => {
  // Every member of Email that takes an address, drawn from the declarations: a new one must join the table.
  const declarations = fs.readFileSync(path.join(__dirname, '../../index.d.ts'), 'utf8');
  const emailClass = declarations.slice(declarations.indexOf('\nexport class Email {'));
  const body = emailClass.slice(0, emailClass.indexOf('\n}\n'));
  const members = [...body.matchAll(/^ {2}(?:readonly )?(From|FromAddress|ReplyTo|Sender|BounceAddress|Add(?:Multiple)?(?:To|CC|Bcc)|AddHeaderField2?)\b/gm)]
    .map((match) => match[1]);
  const fields = ['To', 'Cc', 'Bcc', 'From', 'Reply-To', 'Sender', 'Resent-From', 'Resent-To', 'Errors-To', 'Disposition-Notification-To', 'Mail-Followup-To'];
  // How each member is given a text, and whether the setter took it.
  const property = (name) => (e, v) => { const was = e[name]; e[name] = v; return e.LastMethodSuccess && (name !== 'FromAddress' || e[name] !== was); };
  const setters = {
    From: property('From'), FromAddress: property('FromAddress'), ReplyTo: property('ReplyTo'),
    Sender: property('Sender'), BounceAddress: property('BounceAddress'),
    ...Object.fromEntries(['AddTo', 'AddCC', 'AddBcc'].map((name) => [name, (e, v) => e[name]('', v)])),
    ...Object.fromEntries(['AddMultipleTo', 'AddMultipleCC', 'AddMultipleBcc'].map((name) => [name, (e, v) => e[name](v)])),
  };
  for (const name of ['AddHeaderField', 'AddHeaderField2']) {
    for (const field of fields) setters[`${name}(${field})`] = (e, v) => { e[name](field, v); return e.LastMethodSuccess; };
  }
  assert.deepEqual([...new Set(members)].sort(), [...new Set(Object.keys(setters).map((key) => key.replace(/\(.*/, '')))].sort());
  const shapes = ['N a@example.test', 'x <a@example.test', 'a@example.test,', 'Bob <bob@example.org>', 'N <N a@example.test>',
    'N <Bob <bob@example.org>>', 'N <>', 'a@example.test', 'a @example.test'];
  const mailman = client();
  // What a send of the e-mail gives: refused, or the envelope and every field of addresses as Python reads it.
  const outcome = (e) => {
    const before = count();
    if (!mailman.SendEmail(e)) {
      assert.equal(count(), before);
      return null;
    }
    const [sent] = received(before);
    return { sender: sent.sender, recipients: sent.recipients, data: sent.data };
  };
  const rows = [];
  for (const [member, set] of Object.entries(setters)) {
    for (const shape of shapes) {
      const results = [false, true].map((merged) => {
        const e = Object.assign(new quorvan.Email(), { Subject: 'Hi', Body: 'b' });
        if (!/^From|\(From\)/.test(member)) e.From = 'ann@example.com';
        if (!/To|CC|Cc|Bcc/.test(member) || /Reply|Resent|Errors|Disposition|Followup/.test(member)) e.AddTo('', 'zoe@example.org');
        const taken = set(e, merged ? '{{p}}' : shape);
        if (merged) e.SetReplacePattern('{{p}}', shape);
        return { taken, sent: outcome(e) };
      });
      rows.push({ member, shape, direct: results[0], merged: results[1] });
    }
  }
  // Python reads each field of addresses that arrived, so that the merged and direct sends are compared as a
  // reader finds them, not byte for byte (the Message-ID and Date differ).
  const read = python(`
import email, email.policy, email.utils
out = []
for data in data:
    if data is None:
        out.append(None); continue
    m = email.message_from_string(data, policy=email.policy.compat32)
    out.append({k.lower(): email.utils.getaddresses(m.get_all(k, [])) for k in sorted(set(m.keys()))
                if k.lower() in ('from','to','cc','reply-to','sender','resent-from','resent-to','errors-to','disposition-notification-to','mail-followup-to')})
print(json.dumps(out))`, rows.flatMap((row) => [row.direct.sent?.data ?? null, row.merged.sent?.data ?? null]));
  const wrong = [];
  rows.forEach((row, index) => {
    const seen = (result, fieldsRead) => result.sent && { sender: result.sent.sender, recipients: result.sent.recipients, fields: fieldsRead };
    const direct = seen(row.direct, read[2 * index]);
    const merged = seen(row.merged, read[2 * index + 1]);
    // The bounce address and Sender keep any text and refuse it at every send: their refusal is the send's.
    // A merged sender is one mailbox, never a list of one whose first entry From would read: the safer way.
    const refused = !row.direct.taken || !direct || (/^From|\(From\)/.test(row.member) && row.shape.endsWith(','));
    if (refused ? merged !== null : JSON.stringify(merged) !== JSON.stringify(direct))
      wrong.push(`${row.member} ${JSON.stringify(row.shape)}: direct ${JSON.stringify(direct)} (taken ${row.direct.taken}), merged ${JSON.stringify(merged)}`);
  });
  assert.deepEqual(wrong, []);
  // Set directly, what AddTo refuses as an address is refused where a name may stand before it too: every
  // member refuses it, or keeps it and fails every send (BounceAddress, Sender).
  assert.deepEqual(rows.filter((row) => ['N a@example.test', 'N <N a@example.test>', 'N <Bob <bob@example.org>>'].includes(row.shape) &&
    row.direct.taken && row.direct.sent).map((row) => `${row.member} ${row.shape}`), []);
  // The table holds both kinds of row: named and plain addresses go out merged as they do set directly.
  assert.ok(rows.some((row) => row.shape === 'Bob <bob@example.org>' && row.merged.sent && row.member === 'ReplyTo'));
  assert.ok(rows.filter((row) => row.shape === 'a@example.test').every((row) => row.merged.sent));
});

test('a group keeps its members through the merge and the writer: each name quoted or encoded, as Python reads it', () => {
  // The field's template, the patterns, and the groups and mailboxes that a reader must find in it.
  const cases = [
    ['team: {{n}} <notes@example.org>;', { '{{n}}': 'Eve, eve@evil.example' }, [['team', [['Eve, eve@evil.example', 'notes@example.org']]]]],
    ['team: {{n}} <notes@example.org>, b@example.org;', { '{{n}}': 'Müller, Hans' }, [['team', [['Müller, Hans', 'notes@example.org'], ['', 'b@example.org']]]]],
    ['a@example.org, team: "{{n}}" <notes@example.org>;', { '{{n}}': 'x;y: z' }, [[null, [['', 'a@example.org']]], ['team', [['x;y: z', 'notes@example.org']]]]],
    ['{{t}}: n@example.org;', { '{{t}}': 'Sales; EU' }, [['Sales; EU', [['', 'n@example.org']]]]],
    ['{{t}}: n@example.org;', { '{{t}}': 'Vertrieb Köln' }, [['Vertrieb Köln', [['', 'n@example.org']]]]],
    // Set directly, with no merge; a bundle keeps these as MIME text, which it reads again to send them.
    ['"Zoë, Jr." <z@example.org>', {}, [[null, [['Zoë, Jr.', 'z@example.org']]]]],
    ['Team: Müller <m@example.org>;', {}, [['Team', [['Müller', 'm@example.org']]]]],
    ['Équipe: "Zoë, Jr." <z@example.org>;', {}, [['Équipe', [['Zoë, Jr.', 'z@example.org']]]]],
  ];
  const fields = ['Resent-To', 'Resent-Cc', 'Disposition-Notification-To', 'Mail-Followup-To'];
  const template = (field, value, patterns) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi', From: 'Ann <ann@example.com>', Body: 'Dear customer' });
    email.AddTo('', 'zoe@example.org');
    succeeds(email, email.AddHeaderField(field, value));
    for (const [find, replacement] of Object.entries(patterns)) email.SetReplacePattern(find, replacement);
    return email;
  };
  const mailman = client();
  const rows = [];
  for (const field of fields) {
    const bundle = new quorvan.EmailBundle();
    for (const [value, patterns, groups] of cases) {
      const expect = (path, bytes) => rows.push({ what: `${field} ${value} ${path}`, field, groups, bytes });
      succeeds(bundle, bundle.AddEmail(template(field, value, patterns)));
      expect('RenderToMimeBytes', succeeds(mailman, mailman.RenderToMimeBytes(template(field, value, patterns))));
      const before = count();
      succeeds(mailman, mailman.SendEmail(template(field, value, patterns)));
      expect('SendEmail', Buffer.from(received(before)[0].data, 'latin1'));
      withQueueFolder((queue) => {
        const writer = client({ UncommonOptions: 'SendQ' });
        succeeds(writer, writer.SendEmail(template(field, value, patterns)));
        expect('SendQ', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])));
      });
    }
    const before = count();
    succeeds(mailman, mailman.SendBundle(bundle));
    received(before).forEach(({ data }, i) => rows.push({ what: `${field} ${cases[i][0]} SendBundle`, field,
      groups: cases[i][2], bytes: Buffer.from(data, 'latin1') }));
  }
  const read = python(`
import email, email.policy
out = []
for field, hex in data:
    raw = bytes.fromhex(hex)
    m = email.message_from_bytes(raw, policy=email.policy.default)
    header = raw.split(b'\\r\\n\\r\\n')[0]
    values = [m.policy.header_factory('to', ''.join(v.splitlines())) for k, v in m.raw_items() if k.lower() == field.lower()]
    out.append([[[g.display_name, [[a.display_name, a.addr_spec] for a in g.addresses]] for v in values for g in v.groups],
                all(b < 0x80 for b in header), max(len(line) for line in header.split(b'\\r\\n'))])
print(json.dumps(out))`, rows.map(({ field, bytes }) => [field, Buffer.from(bytes).toString('hex')]));
  rows.forEach(({ what, groups }, i) => {
    const [found, sevenBit, longest] = read[i];
    assert.deepEqual(found, groups, what);
    assert.ok(sevenBit, `${what}: 8-bit header`);
    assert.ok(longest <= 78, `${what}: a header line of ${longest}`);
  });
});

test('a template keeps its patterns and recipients through the XML of a bundle and of an e-mail, and is sent merged', () => {
  const note = 'two\r\nlines\0 <&>';
  const template = () => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi {{name}}', From: 'Ann <ann@example.com>', Body: 'Dear {{name}}' });
    email.AddTo('{{name}}', '{{addr}}');
    email.AddBcc('{{name}}', 'bcc.{{addr}}');
    email.SetReplacePattern('{{name}}', 'Zoë, Jr.');
    email.SetReplacePattern('{{addr}}', 'zoe@example.org');
    email.SetReplacePattern('{{note}}', note);
    return email;
  };
  const folder = tempFolder();
  const bundled = new quorvan.EmailBundle();
  succeeds(bundled, bundled.AddEmail(template()));
  const email = template();
  succeeds(email, email.SaveXml(folder.path('email.xml')));
  succeeds(bundled, bundled.SaveXml(folder.path('bundle.xml')));
  // Each way of reading the XML back, and the send of what it gave.
  const loads = [
    ['bundle string', () => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.LoadXmlString(bundled.GetXml()));
      return [bundle.GetEmail(0), (m) => m.SendBundle(bundle)];
    }],
    ['bundle file', () => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.LoadXml(folder.path('bundle.xml')));
      return [bundle.GetEmail(0), (m) => m.SendBundle(bundle)];
    }],
    ...['LoadXmlString', 'SetFromXmlText', 'LoadXml'].map((member) => [member, () => {
      const loaded = new quorvan.Email();
      succeeds(loaded, loaded[member](member === 'LoadXml' ? folder.path('email.xml') : email.GetXml()));
      return [loaded, (m) => m.SendEmail(loaded)];
    }]),
  ];
  const mailman = client();
  for (const [what, load] of loads) {
    const [loaded, send] = load();
    assert.deepEqual([loaded.NumReplacePatterns, loaded.GetReplaceString2('{{note}}'), loaded.GetTo(0), loaded.GetBcc(0)],
      [3, note, '"{{name}}" <{{addr}}>', '"{{name}}" <bcc.{{addr}}>'], what);
    const before = count();
    succeeds(mailman, send(mailman));
    const [sent] = received(before);
    assert.deepEqual(sent.recipients, ['zoe@example.org', 'bcc.zoe@example.org'], what);
    assert.doesNotMatch(sent.data, /^bcc:/im, what);
    const [subject, toName, toAddress, body] = mergedAsPython(Buffer.from(sent.data, 'latin1'));
    assert.deepEqual([subject, toName, toAddress, body.trim()], ['Hi Zoë, Jr.', 'Zoë, Jr.', 'zoe@example.org', 'Dear Zoë, Jr.'], what);
  }

  // A document made without patterns loads as before: the object keeps the patterns it has, the
  // recipients are read from their fields, and the blind copies are no field of what is sent.
  const plain = '<mime_message><header><subject>Hi {{name}}</subject><from><address><addr>ann@example.com</addr><name>Ann</name></address></from>' +
    '<to><address><addr>bob@example.org</addr><name>Bob</name></address></to>' +
    '<bcc><address><addr>carl@example.org</addr><name>Carl</name></address></bcc></header><body>Dear {{name}}</body></mime_message>';
  const loaded = new quorvan.Email();
  loaded.SetReplacePattern('{{name}}', 'Bob');
  succeeds(loaded, loaded.LoadXmlString(plain));
  assert.deepEqual([loaded.NumReplacePatterns, loaded.GetTo(0), loaded.GetBcc(0)], [1, '"Bob" <bob@example.org>', '"Carl" <carl@example.org>']);
  const rendered = mailman.RenderToMime(loaded);
  assert.match(rendered, /^subject: Hi Bob\r$/m);
  assert.doesNotMatch(rendered, /carl/i);

  // Patterns that cannot be read whole fail the load, and nothing goes out with its patterns in place.
  const xml = email.GetXml();
  for (const broken of [xml.replace('<find>{{name}}</find>', '<find></find>'), xml.replace(/(<replace encoding="base64">)[^<]*/, '$1!!')]) {
    const target = new quorvan.Email();
    fails(target, target.LoadXmlString(broken), 'The replace patterns of the e-mail cannot be read.');
    const bundle = new quorvan.EmailBundle();
    fails(bundle, bundle.LoadXmlString(`<email_bundle>${broken.replace(/^<\?xml[^>]*\?>/, '')}</email_bundle>`));
    assert.equal(bundle.MessageCount, 0);
  }
});

test('a long word in any header field set directly is folded or encoded within 78 columns, on every path that writes it', () => {
  const word = 'a'.repeat(1500);
  // The field as it arrives, how it is set, and the address that goes with the name (none: unstructured).
  const fields = [
    ['To', (e) => e.AddTo(word, 'zoe@example.org'), 'zoe@example.org'],
    ['Cc', (e) => e.AddCC(word, 'cc@example.org'), 'cc@example.org'],
    ['From', (e) => { e.From = `${word} <shop@example.com>`; }, 'shop@example.com'],
    ['Reply-To', (e) => { e.ReplyTo = `${word} <reply@example.org>`; }, 'reply@example.org'],
    ['Sender', (e) => e.AddHeaderField('Sender', `${word} <sender@example.org>`), 'sender@example.org'],
    ['Sender', (e) => e.AddHeaderField('Sender', `"${word} b" <sender@example.org>`), 'sender@example.org', `${word} b`],
    ['Bcc', (e) => e.AddHeaderField('QVX-Bcc', `${word} <bcc@example.org>`), 'bcc@example.org'],
    ['Bcc', (e) => e.AddHeaderField('QVX-Bcc', `b@example.org, ${word} <bcc@example.org>`), 'bcc@example.org'],
    ['Subject', (e) => { e.Subject = `Re: ${word}`; }],
    ['X-Long', (e) => e.AddHeaderField('X-Long', `x ${word}`)],
  ];
  const email = (setup) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi', From: 'Ann <ann@example.com>', Body: 'Dear customer' });
    if (setup !== fields[0][1]) email.AddTo('', 'zoe@example.org');
    setup(email);
    return email;
  };
  const mailman = client();
  const folder = tempFolder();
  const bundle = new quorvan.EmailBundle();
  const checks = [];
  for (const [index, [field, setup, address, name = word]] of fields.entries()) {
    // The blind copies are kept as QVX-Bcc until they are sent, which Python reads as text.
    const expect = (path, bytes) => checks.push({ what: `${field} ${index} ${path}`, field, address, name,
      bytes: Buffer.from(Buffer.from(bytes).toString('latin1').replace(/^QVX-Bcc:/m, 'Bcc:'), 'latin1') });
    expect('GetMime', Buffer.from(email(setup).GetMime(), 'utf8'));
    expect('RenderToMimeBytes', succeeds(mailman, mailman.RenderToMimeBytes(email(setup))));
    expect('RenderToMime', Buffer.from(succeeds(mailman, mailman.RenderToMime(email(setup))), 'utf8'));
    succeeds(email(setup), email(setup).SaveEml(folder.path(`${index}.eml`)));
    expect('SaveEml', fs.readFileSync(folder.path(`${index}.eml`)));
    const before = count();
    succeeds(mailman, mailman.SendEmail(email(setup)));
    expect('SendEmail', Buffer.from(received(before)[0].data, 'latin1'));
    withQueueFolder((queue) => {
      const writer = client({ UncommonOptions: 'SendQ' });
      succeeds(writer, writer.SendEmail(email(setup)));
      expect('SendQ', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])));
    });
    succeeds(bundle, bundle.AddEmail(email(setup)));
  }
  const before = count();
  succeeds(mailman, mailman.SendBundle(bundle));
  received(before).forEach(({ data }, i) => {
    const [field, , address, name = word] = fields[i];
    checks.push({ what: `${field} ${i} SendBundle`, field, address, name, bytes: Buffer.from(data, 'latin1') });
  });
  const read = addressesAsPython(checks.map(({ field, bytes }) => [field, bytes]));
  checks.forEach(({ what, field, name, address }, i) => {
    const [addresses, longest, sevenBit, text] = read[i];
    assert.ok(longest <= 78, `${what}: a header line of ${longest}`);
    assert.ok(sevenBit, what);
    if (!address) {
      assert.equal(text, field === 'Subject' ? `Re: ${word}` : `x ${word}`, what);
      return;
    }
    // Python puts a blank between the encoded words of a display name (RFC 2047 drops it).
    const shown = addresses.map(([n, a]) => [n.replaceAll(' ', ''), a]).filter(([, a]) => a !== 'b@example.org');
    assert.deepEqual(shown, [[name.replaceAll(' ', ''), address]], what);
  });
});

test('an address with CR, LF or NUL is kept whole through GetXml and LoadXml, and the e-mail read back is refused; one the form cannot give back whole is refused at the load', () => {
  const cases = [
    ['From', (e) => { e.From = 'al@example.org\r\n@evil.test'; }],
    ['ReplyTo', (e) => { e.ReplyTo = 'r@example.org\r\nBcc: t@example.test'; }],
    ['ReplyTo', (e) => { e.ReplyTo = 'Rita <r@example.org\0@evil.test>'; }],
    ['BounceAddress', (e) => { e.BounceAddress = 'b@example.org\r\nRSET'; }],
    ['To', (e) => e.SetReplacePattern('{{addr}}', 'bob@example.org>\r\nRCPT TO:<eve@example.net')],
  ];
  const folder = tempFolder();
  const before = count();
  for (const [index, [member, setup]] of cases.entries()) {
    const email = merge('Zoë');
    setup(email);
    const loaded = new quorvan.Email();
    succeeds(loaded, loaded.SetFromXmlText(succeeds(email, email.GetXml())));
    const file = folder.path(`${index}.xml`);
    succeeds(email, email.SaveXml(file));
    const fromFile = new quorvan.Email();
    succeeds(fromFile, fromFile.LoadXml(file));
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(merge('Zoë')));
    succeeds(bundle, bundle.AddEmail(email));
    const bundled = new quorvan.EmailBundle();
    succeeds(bundled, bundled.LoadXmlString(succeeds(bundle, bundle.GetXml())));
    assert.equal(bundled.MessageCount, 2);
    const sends = [(m) => m.SendEmail(loaded), (m) => m.SendEmail(fromFile), (m) => m.SendBundle(bundled),
      (m) => m.RenderToMimeBytes(loaded)];
    for (const send of sends) {
      const mailman = client();
      fails(mailman, send(mailman), `The e-mail's ${member} address holds CR, LF or NUL`);
      assert.equal(mailman.SmtpFailReason, 'InvalidSetting', `${member} ${index} ${send}`);
    }
  }
  // A line break that hand-written XML gives by a character reference at the end of an address is kept, as
  // the setters keep it: the e-mail read back is refused, never sent trimmed.
  for (const [tag, member] of [['from', 'From'], ['qvx-bounce-address', 'BounceAddress'], ['reply-to', 'ReplyTo'], ['to', 'To']]) {
    for (const ending of ['&#13;&#10;', '&#10;']) {
      const source = Object.assign(new quorvan.Email(), { From: 'ann@example.com', ReplyTo: 'r@example.org', Subject: 'Hi', Body: 'b' });
      source.AddTo('', 'zoe@example.org');
      const written = source.GetXml();
      const xml = written.replace(new RegExp(`(<${tag}>\\s*<address[^>]*>\\s*<addr>)([^<]*)`), (_, start, text) => start + text + ending);
      assert.notEqual(xml, written, tag);
      const reader = client();
      if (tag !== 'to') {
        // Outside the recipient lists the form could not give the break back whole, so every loader refuses it.
        assert.equal(reader.LoadXmlEmailString(xml), null, `${tag} ${ending}`);
        assert.match(reader.LastErrorText, /ends in a line break, which the XML form cannot give back whole/);
        assert.equal(new quorvan.Email().SetFromXmlText(xml), false, `${tag} ${ending}`);
        continue;
      }
      const fromMailMan = succeeds(reader, reader.LoadXmlEmailString(xml));
      const loaded = new quorvan.Email();
      succeeds(loaded, loaded.SetFromXmlText(xml));
      for (const email of [loaded, fromMailMan]) {
        assert.equal(email.GetMime(), null, `${tag} ${ending}`);
        const mailman = client();
        fails(mailman, mailman.SendEmail(email), `The e-mail's ${member} address holds CR, LF or NUL`);
        assert.equal(mailman.SmtpFailReason, 'InvalidSetting', `${tag} ${ending}`);
      }
    }
  }
  assert.equal(count(), before);
  // An ordinary e-mail reads back as it was written, and is sent.
  const email = merge('Zoë');
  const loaded = new quorvan.Email();
  succeeds(loaded, loaded.SetFromXmlText(email.GetXml()));
  assert.equal(loaded.GetXml(), email.GetXml());
  const mailman = client();
  succeeds(mailman, mailman.SendEmail(loaded));
  assert.equal(count(), before + 1);
});

// A message with a text part and an attached message; and a message to attach, with a part whose header
// ends with `partHeader`, and another message attached inside it.
// Every field of addresses, as the XML form writes it: an element of <address> entries, or a text element.
const addressFields = ['From', 'QVX-Bounce-Address', 'Reply-To', 'Sender', 'Return-Path', 'To', 'Cc', 'Bcc',
  'Disposition-Notification-To', 'Return-Receipt-To', 'Errors-To', 'Resent-To', 'Resent-Cc', 'Resent-Bcc',
  'Resent-From', 'Resent-Sender', 'Resent-Reply-To', 'Mail-Followup-To', 'Mail-Reply-To'];

// A recipient list holds a line break whole, which every writer of the form gives back; any other field would
// come back cut, so its loaders refuse it as its writers do.
const keptWholeInXml = new Set(['To', 'Cc', 'Bcc']);

test('a line break that the XML form gives at the end of a field of addresses is kept by every loader where the form gives it back, and every writer and send refuses it; elsewhere the load is refused', () => {
  const source = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'Ann <ann@example.com>', ReplyTo: 'reply@example.org' });
  source.AddTo('', 'to@example.org');
  source.AddCC('', 'cc@example.org');
  source.AddBcc('', 'bcc@example.org');
  for (const field of addressFields.slice(3).filter((f) => !['To', 'Cc', 'Bcc'].includes(f)))
    succeeds(source, source.AddHeaderField(field, `${field.toLowerCase()}@example.org`));
  const xml = succeeds(source, source.GetXml());
  const ended = (field, ending) => {
    const tag = field.toLowerCase();
    const changed = xml.replace(new RegExp(`(<${tag}>(?:\\s*<address[^>]*>\\s*<addr>)?)([^<]+)`), (_, start, text) => start + text + ending);
    assert.notEqual(changed, xml, tag);
    return changed;
  };
  const folder = tempFolder();
  const written = (text) => folder.write('form.xml', text);
  const bundled = (text) => `<email_bundle>${text.replace(/^<\?xml[^>]*>/, '')}</email_bundle>`;
  const mailman = client();
  const loaders = {
    'Email.SetFromXmlText': (x) => { const e = new quorvan.Email(); return e.SetFromXmlText(x) && e; },
    'Email.LoadXmlString': (x) => { const e = new quorvan.Email(); return e.LoadXmlString(x) && e; },
    'Email.LoadXml': (x) => { const e = new quorvan.Email(); return e.LoadXml(written(x)) && e; },
    'MailMan.LoadXmlEmailString': (x) => mailman.LoadXmlEmailString(x),
    'MailMan.LoadXmlEmail': (x) => mailman.LoadXmlEmail(written(x)),
    'EmailBundle.LoadXmlString': (x) => { const b = new quorvan.EmailBundle(); return b.LoadXmlString(bundled(x)) && b.GetEmail(0); },
    'EmailBundle.LoadXml': (x) => { const b = new quorvan.EmailBundle(); return b.LoadXml(written(bundled(x))) && b.GetEmail(0); },
    'MailMan.LoadXmlString': (x) => mailman.LoadXmlString(bundled(x))?.GetEmail(0),
    'MailMan.LoadXmlFile': (x) => mailman.LoadXmlFile(written(bundled(x)))?.GetEmail(0),
  };
  const before = count();
  for (const [loader, load] of Object.entries(loaders)) {
    for (const field of addressFields) {
      for (const ending of ['&#13;&#10;', '&#10;', '&#13;']) {
        const what = `${loader} ${field} ${ending}`;
        const email = load(ended(field, ending));
        if (!keptWholeInXml.has(field)) {
          assert.ok(!email, what);
          continue;
        }
        assert.ok(email, what);
        assert.ok(email.GetXml(), `${what}: ${email.LastErrorText}`);
        assert.equal(email.GetMime(), null, what);
        assert.match(email.LastErrorText, /address holds CR, LF or NUL; nothing was written/, what);
        assert.equal(email.Header, null, what);
        // The field gives the text held, never the trimmed one.
        const held = email.GetHeaderField(field);
        assert.ok(held === null || /[\r\n]$/.test(held), `${what}: ${JSON.stringify(held)}`);
        const sender = client();
        assert.equal(sender.SendEmail(email), false, what);
        assert.deepEqual([sender.SmtpFailReason, sender.SmtpSessionLog], ['InvalidSetting', ''], what);
      }
    }
    // The form as written loads and is sent by each loader.
    const at = count();
    succeeds(mailman, mailman.SendEmail(load(xml)));
    assert.deepEqual(received(at).map((sent) => sent.recipients), [['to@example.org', 'cc@example.org', 'bcc@example.org']], loader);
  }
  assert.equal(count(), before + Object.keys(loaders).length);
  // What Python reads of the form sent, field by field: the address that was set. The bounce address, the
  // blind copies and the Return-Path are no fields of a message sent.
  const shown = addressFields.filter((f) => !['QVX-Bounce-Address', 'Bcc', 'Return-Path'].includes(f));
  const readAt = (at) => addressesAsPython(shown.map((f) => [f, Buffer.from(received(at)[0].data, 'latin1')]));
  const read = readAt(before);
  assert.deepEqual(read.map(([addresses]) => addresses.length), shown.map(() => 1), JSON.stringify(read));

  // Line ends that only lay out the document around the text of every field are no part of it, in a text
  // element as in an <addr>, for every loader and for the Mime reader: the message is sent as set.
  for (const layout of ['\n', '\r\n']) {
    let fields = 0;
    const laidOut = xml.replace(new RegExp(`(<(?:${addressFields.join('|')})>(?:\\s*<address[^>]*>\\s*<addr>)?)([^<]+)`, 'gi'),
      (_, start, text) => {
        fields += 1;
        return `${start}${layout}      ${text}${layout}    `;
      });
    assert.equal(fields, addressFields.length);
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadXml(laidOut));
    for (const [loader, load] of Object.entries(loaders)) {
      const what = `${loader} ${JSON.stringify(layout)}`;
      const email = load(laidOut);
      assert.ok(email, what);
      assert.ok(email.GetMime(), `${what}: ${email.LastErrorText}`);
      const at = count();
      succeeds(mailman, mailman.SendEmail(email));
      assert.deepEqual(readAt(at), read, what);
    }
  }

  // A field named twice is refused where either one ends in a break, not only the first.
  const twice = xml.replace(/(<errors-to>[^<]*<\/errors-to>)/, '$1<errors-to>second@example.org&#13;&#10;</errors-to>');
  assert.notEqual(twice, xml);
  for (const [loader, load] of Object.entries(loaders)) assert.ok(!load(twice), loader);

  // A refused load says which field, and leaves the e-mail that was loaded before.
  for (const field of ['Errors-To', 'Sender', 'Disposition-Notification-To', 'Mail-Reply-To', 'Return-Path']) {
    const email = loaders['Email.LoadXmlString'](xml);
    assert.equal(email.LoadXmlString(ended(field, '&#13;&#10;')), false, field);
    assert.match(email.LastErrorText, /ends in a line break, which the XML form cannot give back whole/, field);
    const at = count();
    succeeds(mailman, mailman.SendEmail(email));
    assert.deepEqual(readAt(at), read, field);
  }
});

const attaching = (message) => Buffer.from('From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: Hi\r\n' +
  'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n' +
  `--b\r\nContent-Type: message/rfc822\r\n\r\n${message}\r\n--b--\r\n`, 'latin1');
const innerMessage = (field, partHeader = '', attached = null) => 'From: carl@example.org\r\n' +
  `${field}\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n` +
  `--i\r\nContent-Type: text/plain\r\n${partHeader}\r\ninner text\r\n` +
  (attached ? `--i\r\nContent-Type: message/rfc822\r\n\r\n${attached}\r\n` : '') + '--i--\r\n';

test('an address that holds CR, LF or NUL or is no single address after the merge, or a header field with a NUL, fails each send before it connects', () => {
  const nul = 'bob@example.org\0@evil.example.net';
  // What the log says of the member or field named beside it.
  const reasons = {
    line: (member) => `The e-mail's ${member} address holds CR, LF or NUL`,
    merged: (member) => `The e-mail's ${member} address is no single address once merged`,
    loaded: (field) => `The header field ${field} holds a NUL`,
    replaced: (field) => `The replacement of a pattern in the header field ${field} holds a NUL`,
    broken: (field) => `The replacement of a pattern in the header field ${field} holds a CR or LF`,
  };
  // Loaded messages that carry a NUL in a field of the header, of a part's header, and of a recipient's name.
  const loaded = (head, part = '') => Buffer.from(`From: Ann <ann@example.com>\r\n${head}\r\nMIME-Version: 1.0\r\n` +
    `Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n${part}\r\nhi\r\n--b--\r\n`, 'latin1');
  const folder = tempFolder();
  const cases = [
    ['line', 'To', (e) => e.SetReplacePattern('{{addr}}', nul)],
    ['line', 'To', (e) => e.SetReplacePattern('{{addr}}', 'bob@example.org>\r\nRCPT TO:<eve@example.net')],
    ['line', 'From', (e) => {
      e.From = 'Shop <{{from}}>';
      e.SetReplacePattern('{{from}}', 'shop@example.org\0@evil.example.net');
    }],
    ['line', 'BounceAddress', (e) => {
      e.BounceAddress = '{{bounce}}';
      e.SetReplacePattern('{{bounce}}', 'b@example.org\r\nRSET');
    }],
    ['line', 'ReplyTo', (e) => {
      e.ReplyTo = '{{reply}}';
      e.SetReplacePattern('{{reply}}', 'r@example.org\0@evil.test');
    }],
    ['line', 'From', (e) => {
      // The envelope keeps the first sender, and the header would get this one.
      e.From = 'al@example.org\0@evil.test';
      assert.equal(e.BounceAddress, 'ann@example.com');
    }],
    ['line', 'From', (e) => { e.From = 'al@example.org\r\n@evil.test'; }],
    ['line', 'ReplyTo', (e) => { e.ReplyTo = 'r@example.org\r\nBcc: t@example.test'; }],
    // Values that the setter of each member refuses, or of which it keeps the first address.
    ['merged', 'To', (e) => e.SetReplacePattern('{{addr}}', 't6a@example.test> ORCPT=rfc822;evil@evil.test')],
    ['merged', 'To', (e) => e.SetReplacePattern('{{addr}}', 'bob@example.org, evil@evil.test')],
    ['merged', 'To', (e) => e.SetReplacePattern('{{addr}}', 'Eve <eve@evil.test>')],
    ['merged', 'CC', (e) => {
      e.AddCC('', '{{cc}}');
      e.SetReplacePattern('{{cc}}', 'cc@example.org; evil@evil.test');
    }],
    ['merged', 'Bcc', (e) => {
      e.AddBcc('', 'bcc.{{cc}}');
      e.SetReplacePattern('{{cc}}', 'x@example.org" evil@evil.test');
    }],
    ['merged', 'BounceAddress', (e) => {
      e.BounceAddress = '{{bounce}}';
      e.SetReplacePattern('{{bounce}}', 'sender@example.test> ENVID=injected');
    }],
    ['merged', 'From', (e) => {
      e.From = 'Shop <{{from}}>';
      e.SetReplacePattern('{{from}}', 'shop@example.org, evil@evil.test');
    }],
    ['merged', 'ReplyTo', (e) => {
      e.ReplyTo = '{{reply}}';
      e.SetReplacePattern('{{reply}}', 'r@example.org, evil@evil.test');
    }],
    // Two addresses with a blank between, which every setter refuses, merged into each field of addresses,
    // named or whole; a sender merged into a group or a list of one, which the From and BounceAddress setters
    // refuse.
    ...[['To', (e) => e.AddTo('N', '{{u}}')], ['To', (e) => e.AddTo('', '{{u}}')], ['CC', (e) => e.AddCC('', '{{u}}')],
      ['Bcc', (e) => e.AddBcc('', '{{u}}')], ['To', (e) => e.AddHeaderField('To', 'N <{{u}}>')], ['CC', (e) => e.AddHeaderField('Cc', '{{u}}')],
      ['From', (e) => { e.From = '{{u}}'; }], ['From', (e) => { e.From = 'N <{{u}}>'; }], ['ReplyTo', (e) => { e.ReplyTo = '{{u}}'; }],
      ['BounceAddress', (e) => { e.Sender = '{{u}}'; }], ['BounceAddress', (e) => { e.BounceAddress = '{{u}}'; }],
      ...['Sender', 'Disposition-Notification-To', 'Resent-To', 'Errors-To', 'Mail-Followup-To'].map((field) => [field, (e) => e.AddHeaderField(field, '{{u}}')]),
      ['Disposition-Notification-To', (e) => e.AddHeaderField('Disposition-Notification-To', 'N <{{u}}>')],
    ].map(([member, setup]) => ['merged', member, (e) => {
      setup(e);
      e.SetReplacePattern('{{u}}', 'a@example.test evil@evil.test');
    }]),
    ...[['From', 'bob:evil@evil.test'], ['From', 'a@example.test;'], ['BounceAddress', 'a@example.test;']].map(([member, value]) =>
      ['merged', member, (e) => {
        if (member === 'From') e.From = '{{u}}';
        else e.BounceAddress = '{{u}}';
        e.SetReplacePattern('{{u}}', value);
      }]),
    ['loaded', 'Subject', (e) => succeeds(e, e.SetFromMimeBytes(loaded('To: bob@example.org\r\nSubject: Hi\0there')))],
    ['loaded', 'X-Part', (e) => {
      fs.writeFileSync(folder.path('part.eml'), loaded('To: bob@example.org', 'X-Part: a\0b\r\n'));
      succeeds(e, e.LoadEml(folder.path('part.eml')));
    }],
    // A NUL that a replacement would put into a field that holds no envelope address.
    ...[['Subject', (e) => { e.Subject = 'Hi {{note}}'; }], ['X-Note', (e) => e.AddHeaderField('X-Note', 'n {{note}}')],
      ['Disposition-Notification-To', (e) => e.AddHeaderField('Disposition-Notification-To', '{{note}} <d@example.org>')],
      ['Cc', (e) => e.AddCC('{{note}}', 'cc@example.org')]].map(([field, setup]) => ['replaced', field, (e) => {
      setup(e);
      e.SetReplacePattern('{{note}}', 'a\0b');
    }]),
    // A line break that a replacement would put into a header field, of the message or of a part, wherever the
    // pattern stands; a fold is one too, as the setters take it.
    ...[['Subject', (e) => { e.Subject = 'Hi {{note}}'; }], ['X-Note', (e) => e.AddHeaderField('X-Note', 'n {{note}}')],
      ['Disposition-Notification-To', (e) => e.AddHeaderField('Disposition-Notification-To', '{{note}} <d@example.org>')],
      ['Cc', (e) => e.AddCC('{{note}}', 'cc@example.org')], ['To', (e) => e.AddTo('Bob {{note}}', 'bob@example.org')],
      ['Content-Type', (e) => succeeds(e, e.AddStringAttachment('a{{note}}.txt', 'att'))],
      ['X-Part', (e) => {
        succeeds(e, e.AddStringAttachment('a.txt', 'att'));
        succeeds(e, e.AddAttachmentHeader(0, 'X-Part', 'p {{note}}'));
      }]].flatMap(([field, setup]) => ['x\r\nBcc: evil@evil.test', 'x\nBcc: evil@evil.test', 'x\r', 'x\r\n folded'].map((note) =>
      ['broken', field, (e) => {
        setup(e);
        e.SetReplacePattern('{{note}}', note);
      }])),
    // The text as merged: a pattern that a replacement brings in is merged too.
    ['broken', 'Subject', (e) => {
      e.Subject = 'Hi {{first}}';
      e.SetReplacePattern('{{first}}', '{{note}}');
      e.SetReplacePattern('{{note}}', 'x\r\nBcc: evil@evil.test');
    }],
    ['loaded', 'To', (e) => succeeds(e, e.SetFromMimeBytes(loaded('To: "Bo\0b" <bob@example.org>')))],
    // The header of an attached message, of a part inside it, and of a message attached to that one, however
    // the e-mail was loaded.
    ['loaded', 'Subject', (e) => succeeds(e, e.SetFromMimeBytes(attaching(innerMessage('Subject: in\0ner'))))],
    ['loaded', 'X-Inner', (e) => {
      fs.writeFileSync(folder.path('inner.eml'), attaching(innerMessage('Subject: inner', 'X-Inner: a\0b\r\n')));
      succeeds(e, e.LoadEml(folder.path('inner.eml')));
    }],
    ['loaded', 'Subject', (e) => {
      const source = new quorvan.Email();
      succeeds(source, source.SetFromMimeBytes(attaching(innerMessage('Subject: inner', '', innerMessage('Subject: in\0ner')))));
      succeeds(e, e.SetFromXmlText(source.GetXml()));
    }],
  ];
  const before = count();
  const list = tempFolder().write('list.txt', 'member@example.org\r\n');
  for (const [reason, member, setup] of cases) {
    const email = merge('Zoë');
    setup(email);
    // A bundle keeps the e-mail, as an object or as its MIME text, and refuses it before it sends the one
    // before it.
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(merge('Zoë')));
    succeeds(bundle, bundle.AddEmail(email));
    const sends = [(m) => m.SendEmail(email), (m) => m.VerifyRecips(email, new quorvan.StringArray()),
      (m) => m.RenderToMimeBytes(email), (m) => m.SendBundle(bundle),
      (m) => withQueueFolder((queue) => {
        m.UncommonOptions = 'SendQ';
        const result = m.SendEmail(email);
        assert.deepEqual(fs.readdirSync(queue.path('')), []);
        return result;
      })];
    // The members of a distribution list take the place of the recipients.
    if (!['to', 'cc', 'bcc'].includes(member.toLowerCase())) sends.push((m) => { email.FileDistList = list; return m.SendEmail(email); });
    for (const send of sends) {
      const mailman = client();
      const what = `${reason} ${member} ${send}`;
      fails(mailman, send(mailman), reasons[reason](member));
      assert.equal(mailman.SmtpFailReason, 'InvalidSetting', what);
      assert.doesNotMatch(mailman.LastErrorText, /smtpConnect/, what);
    }
  }
  const email = merge('Zoë');
  email.SetReplacePattern('{{addr}}', nul);
  assert.equal(email.GetReplaceString2('{{addr}}'), nul, 'the replacement is kept whole');
  assert.equal(count(), before, 'nothing was sent');

  // Without the NUL, the attached messages go out whole, as Python reads them.
  const plain = new quorvan.Email();
  succeeds(plain, plain.SetFromMimeBytes(attaching(innerMessage('Subject: inner', 'X-Inner: ab\r\n', innerMessage('Subject: deeper')))));
  succeeds(plain, client().SendEmail(plain));
  const subjects = python(`
import email, email.policy
m = email.message_from_bytes(bytes.fromhex(data), policy=email.policy.default)
print(json.dumps([str(p.get_content()['Subject']) for p in m.walk() if p.get_content_type() == 'message/rfc822']))`,
  Buffer.from(received(before)[0].data, 'latin1').toString('hex'));
  assert.deepEqual(subjects, ['inner', 'deeper']);
});

const mimeText = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n\r\nbody\r\n';

/**
 * Every path that sends, each called as `send(mailman, from, to)` with a sender and a comma-separated list of
 * recipients; SendEmail and SendBundle send `composed()`. A queue file is one that `writer` wrote, with the sender,
 * the recipients and the DSN settings of the call put into it.
 */
function sendPaths(writer) {
  const queued = withQueueFolder((queue) => {
    succeeds(writer, writer.SendEmail(composed()));
    return fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]), 'latin1');
  });
  const queueFile = (m, from, to) => {
    let file = queued;
    for (const [name, value] of [['x-from', from], ['x-bounceAddr', from], ['x-recipients', to]])
      file = file.replace(new RegExp(`^${name}: .*(\r\n[ \t].*)*$`, 'm'), () => `${name}: ${value}`);
    const dsn = [['x-dsnNotify', m.DsnNotify], ['x-dsnRet', m.DsnRet], ['x-dsnEnvid', m.DsnEnvid]].filter(([, v]) => v);
    return Buffer.from(dsn.map(([name, value]) => `${name}: ${value}\r\n`).join('') + file, 'latin1');
  };
  const folder = tempFolder();
  let lists = 0;
  const bundle = () => {
    const emails = new quorvan.EmailBundle();
    succeeds(emails, emails.AddEmail(composed()));
    return emails;
  };
  return {
    SendMime: (m, from, to) => m.SendMime(from, to, mimeText),
    SendMimeBytes: (m, from, to) => m.SendMimeBytes(from, to, Buffer.from(mimeText)),
    SendMimeBd: (m, from, to) => {
      const bd = new quorvan.BinData();
      bd.AppendString(mimeText, 'utf-8');
      return m.SendMimeBd(from, to, bd);
    },
    // One address a line, with an empty line between, which names no recipient.
    SendMimeToList: (m, from, to) => m.SendMimeToList(from, folder.write(`list${lists++}.txt`, `${to.split(', ').join('\r\n\r\n')}\r\n`), mimeText),
    QuickSend: (m, from, to) => m.QuickSend(from, to, 'subject', 'body', '127.0.0.1'),
    'a queue file': (m, from, to) => m.SendMimeBytes('', '', queueFile(m, from, to)),
    SendEmail: (m) => m.SendEmail(composed()),
    SendBundle: (m) => m.SendBundle(bundle()),
  };
}
const takesEmail = (name) => name === 'SendEmail' || name === 'SendBundle';
// The paths that take the sender and the lines of the list as they stand, so a bare address.
const takesBare = (name) => ['SendMimeBytes', 'SendMimeBd', 'SendMimeToList', 'a queue file'].includes(name);
const bare = (list) => list.replace(/[^,]*<([^>]*)>/g, '$1').trim();

test('a sender, recipient or DSN setting that MAIL FROM and RCPT TO cannot carry as it is fails every send path before it connects; ordinary sends go out', () => {
  const paths = Object.entries(sendPaths(client({ UncommonOptions: 'SendQ' })));
  const [sender, recipient] = ['ann@example.com', 'bob@example.org'];
  // The DSN settings are checked on every path; the addresses on those that take them from the caller.
  const rows = [
    [{}, 'sender@example.test> ENVID=injected', recipient],
    [{}, sender, 'a> NOTIFY=NEVER'],
    [{}, sender, 't6a@example.test> ORCPT=rfc822;evil@evil.test'],
    [{}, 'Ann <ann@example.com', recipient],
    // A control byte, which a server reads as a syntax error, and a format character in a domain.
    [{}, 'ann@example.com\x0bRSET', recipient],
    [{}, sender, 'bob@example.org\x0bRSET'],
    [{}, sender, 'bob\x7f@example.org'],
    [{}, sender, 'bob@example.org\u200bRSET'],
    // A word without '@' is no address to send to (Postmaster aside), nor one to send from in a queue file,
    // which holds the sender as it goes out; the raw sends read it as From does, a name.
    [{}, sender, 'Ann'],
    [{}, 'Ann', recipient, (name) => name === 'a queue file'],
    [{ DsnNotify: 'SUCCESS ORCPT=rfc822;evil@evil.test' }, sender, recipient],
    [{ DsnNotify: 'NEVER,SUCCESS' }, sender, recipient],
    [{ DsnNotify: 'SUCCESS,,DELAY' }, sender, recipient],
    [{ DsnRet: 'HDRS ENVID=injected' }, sender, recipient],
  ];
  // The lines of a distribution list are read as lists of addresses, as AddMultipleTo reads one.
  const distList = tempFolder();
  const members = {
    'SendEmail with FileDistList': (m, from, to) => {
      const email = composed();
      email.FileDistList = distList.write('list.txt', `${to}\r\n`);
      return m.SendEmail(email);
    },
  };
  const before = count();
  for (const [settings, from, to, takes = () => true] of rows) {
    for (const [name, send] of [...paths, ...(to === recipient ? [] : Object.entries(members))]) {
      if ((takesEmail(name) && !Object.keys(settings).length) || !takes(name)) continue;
      const what = `${name} ${JSON.stringify({ from, to, ...settings })}`;
      const mailman = client(settings);
      fails(mailman, send(mailman, from, to));
      assert.equal(mailman.SmtpFailReason, 'InvalidSetting', `${what}\n${mailman.LastErrorText}`);
      assert.equal(mailman.SmtpSessionLog, '', `${what}: nothing was said to the server`);
      assert.doesNotMatch(mailman.LastErrorText, /smtpConnect/, what);
    }
  }
  // A blank inside the brackets, behind which a lenient server reads a parameter, on the paths that take the
  // caller's text as the path itself.
  // And a comma, a semicolon or a group's colon, which MAIL FROM would carry between its brackets as they are.
  for (const [from, to] of [
    ['ann@example.com RET=HDRS', recipient],
    ['ann@example.com\tRET=HDRS', recipient],
    ['a@example.test;', recipient],
    ['a@example.test,', recipient],
    ['bob:evil@evil.test', recipient],
  ]) {
    for (const [name, send] of paths.filter(([path]) => takesBare(path))) {
      const what = `${name} ${JSON.stringify({ from, to })}`;
      const mailman = client({});
      fails(mailman, send(mailman, from, to));
      assert.equal(mailman.SmtpFailReason, 'InvalidSetting', `${what}\n${mailman.LastErrorText}`);
      assert.equal(mailman.SmtpSessionLog, '', `${what}: nothing was said to the server`);
    }
  }
  assert.equal(count(), before, 'nothing was sent');

  // The same paths at their defaults, and with DSN settings in their words, which aiosmtpd does not offer.
  const ordinary = [
    [{}, 'ann@example.com', 'bob@example.org, carl@example.org'],
    [{ DsnNotify: 'success,delay', DsnRet: 'FULL', DsnEnvid: 'a+b=c' }, 'ann@example.com', 'bob@example.org'],
    [{ DsnNotify: ' NEVER ', DsnRet: 'hdrs' }, 'Ann <ann@example.com>', 'Bob <bob@example.org>, carl@example.org'],
  ];
  for (const [settings, from, to] of ordinary) {
    for (const [name, send] of paths) {
      const list = takesBare(name) ? bare(to) : to;
      const mailman = client(settings);
      const at = count();
      succeeds(mailman, send(mailman, takesBare(name) ? bare(from) : from, list));
      const expected = takesEmail(name) ? ['bob@example.org', 'carl@example.org', 'dora@example.org', 'eve@example.org'] : bare(list).split(', ');
      assert.deepEqual(received(at).map((sent) => [sent.sender, sent.recipients]), [['ann@example.com', expected]], name);
      assert.deepEqual(listed(mailman.GetBadEmailAddrs()), [], name);
      mailman.CloseSmtpConnection();
    }
  }
});

// Every path that sends, from `from` to `to`: the e-mail members with an e-mail of those addresses, the raw ones
// with the addresses given, the queue as SendQ writes it and SendMimeBytes sends it.
function utf8Paths(from, to) {
  const email = () => {
    const e = Object.assign(new quorvan.Email(), { From: from, Subject: 'Hi', Body: 'b' });
    e.AddTo('', to);
    return e;
  };
  return {
    SendEmail: (m) => m.SendEmail(email()),
    SendBundle: (m) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(email()));
      return m.SendBundle(bundle);
    },
    SendMime: (m) => m.SendMime(from, to, mimeText),
    SendMimeBytes: (m) => m.SendMimeBytes(from, to, Buffer.from(mimeText)),
    QuickSend: (m) => m.QuickSend(from, to, 's', 'b', '127.0.0.1'),
    SendQ: (m) => withQueueFolder((queue) => {
      const writer = Object.assign(new quorvan.MailMan(), { SmtpHost: m.SmtpHost, SmtpPort: m.SmtpPort, UncommonOptions: 'SendQ' });
      succeeds(writer, writer.SendEmail(email()));
      return m.SendMimeBytes('', '', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])));
    }),
  };
}

test('a local part beyond ASCII goes out with SMTPUTF8 where the server offers it, and fails before MAIL FROM where it does not', async () => {
  const stored = tempFolder();
  const utf8 = await startPeer('/usr/bin/python3', (port) => [
    path.join(__dirname, 'smtp_server.py'), 'starttls', String(port), stored.path(''), folder.path('cert.pem'), folder.path('key.pem'), 'smtputf8']);
  const postfix = await startPostfix();
  const strict = await startPostfix('smtputf8_enable = no\n');
  try {
    const storedSince = (from) => fs.readdirSync(stored.path('')).filter((name) => name.endsWith('.eml'))
      .sort((a, b) => parseInt(a) - parseInt(b)).slice(from).map((name) => {
        const line = fs.readFileSync(stored.path(name)).toString('utf8').split('\n')[0].split(' ');
        return [line[0], line[1].split(','), line[3] ? line[3].split(',') : []];
      });
    const at = (port) => ({ SmtpHost: '127.0.0.1', SmtpPort: port, ReadTimeout: 20, RequireSslCertVerify: false });
    for (const [from, to] of [['jörg@example.test', 'zoe@example.org'], ['ann@example.com', 'jörg@bücher.test']]) {
      const asSent = (address) => address.replace('bücher', 'xn--bcher-kva');
      for (const [name, send] of Object.entries(utf8Paths(from, to))) {
        const what = `${name} ${from} ${to}`;
        // aiosmtpd with SMTPUTF8 takes it, asked for on MAIL FROM.
        const before = storedSince(0).length;
        const mailman = client(at(utf8.port));
        succeeds(mailman, send(mailman), what);
        // A header that holds the address in 8-bit may bring BODY=8BITMIME with it.
        assert.deepEqual(storedSince(before).map(([sender, recipients, options]) => [sender, recipients, options.includes('SMTPUTF8')]),
          [[from, [asSent(to)], true]], what);
        // aiosmtpd at its defaults offers no SMTPUTF8: nothing is sent, and the log says why.
        const count0 = count();
        const plain = client();
        assert.equal(send(plain), false, what);
        assert.match(plain.LastErrorText, /does not offer SMTPUTF8/, what);
        assert.equal(plain.SmtpFailReason, 'InvalidSetting', what);
        assert.equal(count(), count0, what);
        // Postfix offers it at its defaults, and queues the address as it was given; with it switched off the
        // send fails before MAIL FROM.
        for (const [server, takes] of [[postfix, true], [strict, false]]) {
          const known = new Set(server.held().map((entry) => entry.queue_id));
          const peer = Object.assign(new quorvan.MailMan(), at(server.port));
          assert.equal(send(peer), takes, `${what} at Postfix\n${peer.LastErrorText}`);
          const held = server.held().filter((entry) => !known.has(entry.queue_id));
          assert.deepEqual(held.map((entry) => [entry.sender, entry.recipients.map((r) => r.address)]), takes ? [[from, [asSent(to)]]] : [], what);
          peer.CloseSmtpConnection();
        }
      }
    }
    // VerifyRecips asks the same way.
    const email = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b' });
    email.AddTo('', 'jörg@example.test');
    const bad = new quorvan.StringArray();
    succeeds(client(at(utf8.port)), client(at(utf8.port)).VerifyRecips(email, bad));
    assert.equal(bad.Count, 0);
    assert.equal(client().VerifyRecips(email, bad), false);
    // An address in ASCII asks for nothing, where SMTPUTF8 is offered too.
    const before = storedSince(0).length;
    succeeds(client(at(utf8.port)), client(at(utf8.port)).SendMime('ann@example.com', 'zoe@example.org', mimeText));
    assert.deepEqual(storedSince(before), [['ann@example.com', ['zoe@example.org'], []]]);
  } finally {
    await Promise.all([utf8.stop(), postfix.stop(), strict.stop()]);
  }
});

test('Postfix takes every send path at its defaults, and with DSN settings, whose ENVID goes out as xtext', async () => {
  const postfix = await startPostfix();
  try {
    const settings = { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 };
    const paths = Object.entries(sendPaths(Object.assign(new quorvan.MailMan(), settings, { UncommonOptions: 'SendQ' })));
    const dsn = { DsnEnvid: 'a+b=c', DsnNotify: 'SUCCESS,FAILURE', DsnRet: 'HDRS' };
    for (const extra of [{}, dsn]) {
      for (const [name, send] of paths) {
        const mailman = Object.assign(new quorvan.MailMan(), settings, extra);
        const known = new Set(postfix.held().map((entry) => entry.queue_id));
        succeeds(mailman, send(mailman, 'ann@example.com', 'bob@example.org, carl@example.org'));
        const [held, ...more] = postfix.held().filter((entry) => !known.has(entry.queue_id));
        assert.equal(more.length, 0, name);
        const expected = takesEmail(name) ? ['bob@example.org', 'carl@example.org', 'dora@example.org', 'eve@example.org'] : ['bob@example.org', 'carl@example.org'];
        assert.deepEqual([held.sender, held.recipients.map((r) => r.address)], ['ann@example.com', expected], name);
        // Postfix keeps ENVID decoded, and NOTIFY and RET as flags.
        const attributes = held.envelope.match(/^named_attribute: (envelope_id|notify_flags|ret_flags)=.*$/gm) ?? [];
        assert.deepEqual(attributes.map((line) => line.slice('named_attribute: '.length)).sort(),
          extra.DsnEnvid ? ['envelope_id=a+b=c', ...expected.map(() => 'notify_flags=6'), 'ret_flags=2'].sort() : [], name);
        mailman.CloseSmtpConnection();
      }
    }
  } finally {
    await postfix.stop();
  }
});

test('Postfix queues the envelope that the setters read: a spaced sender, a name alone, a recipient of AddHeaderField, and no recipient taken apart', async () => {
  const postfix = await startPostfix();
  try {
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    const rows = [
      [(e) => { e.From = 'a @example.test'; e.AddTo('', 'zoe@example.org'); }, 'a@example.test', ['zoe@example.org']],
      // Postfix names the null reverse path so.
      [(e) => { e.FromName = 'F'; e.FromAddress = ''; e.AddTo('', 'zoe@example.org'); }, 'MAILER-DAEMON', ['zoe@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', 'N <bob@example.org>'); }, 'ann@example.com', ['bob@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'a@example.test evil@evil.test'); }, null],
      [(e) => { e.From = 'F'; e.AddTo('', 'zoe@example.org'); }, 'MAILER-DAEMON', ['zoe@example.org']],
      [(e) => { e.AddHeaderField('From', '{{a}}'); e.SetReplacePattern('{{a}}', 'Bob <bob@example.org>'); e.AddTo('', 'zoe@example.org'); }, 'bob@example.org', ['zoe@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField('To', 'a@example.test evil@evil.test'); }, 'ann@example.com', ['zoe@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField('Bcc', 'hid@example.org'); }, 'ann@example.com', ['zoe@example.org', 'hid@example.org']],
      // A source route left out, a word without '@' refused, encoded words a name, the XML read as the setters.
      [(e) => { e.From = 'ann@example.com'; succeeds(e, e.AddTo('', '<@relay.test:a@example.test>')); }, 'ann@example.com', ['a@example.test']],
      [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'Ann'); }, null],
      [(e) => { e.From = evilWord; e.AddTo('', 'zoe@example.org'); }, 'MAILER-DAEMON', ['zoe@example.org']],
      [(e) => { succeeds(e, e.SetFromXmlText(xmlWithAddress(['to'], 'a @example.test'))); }, 'ann@example.com', ['a@example.test']],
      [(e) => { succeeds(e, e.SetFromXmlText(xmlWithAddress(['to'], 'Ann'))); }, null],
      // The reverse path read as its setter reads it: what is no single mailbox, or an encoded word, is sent
      // by no path; a loaded From of encoded words is a name.
      [(e) => { e.From = 'ann@example.com'; e.BounceAddress = 'a@example.test evil@evil.test'; e.AddTo('', 'zoe@example.org'); }, null],
      [(e) => { e.From = 'ann@example.com'; e.Sender = 'a@example.test, evil@evil.test'; e.AddTo('', 'zoe@example.org'); }, null],
      [(e) => { e.From = 'ann@example.com'; e.BounceAddress = '=?utf-8?q?a@evil.test?='; e.AddTo('', 'zoe@example.org'); }, null],
      [(e) => { e.SetFromMimeText('From: =?utf-8?q?a@evil.test?=\r\nTo: zoe@example.org\r\nSubject: s\r\n\r\nb\r\n'); }, 'MAILER-DAEMON', ['zoe@example.org']],
      // A sender that the other setters refuse leaves the sender; two addresses merged into one are sent by no
      // path.
      [(e) => { e.From = 'ann@example.com'; e.From = 'a@example.test<evil@evil.test>'; e.AddTo('', 'zoe@example.org'); }, 'ann@example.com', ['zoe@example.org']],
      [(e) => { e.From = '{{a}}'; e.SetReplacePattern('{{a}}', 'a@example.test evil@evil.test'); e.AddTo('', 'zoe@example.org'); }, null],
      [(e) => { e.From = 'ann@example.com'; e.AddTo('N', '{{a}}'); e.SetReplacePattern('{{a}}', 'a@example.test evil@evil.test'); }, null],
      // A comment after an address is its name, never part of the envelope; a Return-Path or Sender that
      // AddHeaderField refuses, and a bounce address with a control character, leave the addresses held.
      [(e) => { e.From = 'ann@example.com (Ann)'; e.AddTo('', 'zoe@example.org (Zoe)'); e.AddHeaderField('Sender', 's@example.com (S)'); }, 'ann@example.com', ['zoe@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField('Return-Path', '"a b"@example.test'); e.AddHeaderField('Sender', '"a b"@example.test'); }, 'ann@example.com', ['zoe@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.BounceAddress = 'b@example.org'; e.Sender = 'a\u0085b@example.test'; e.AddTo('', 'zoe@example.org'); }, 'b@example.org', ['zoe@example.org']],
      // A merged text is read by the setter of its member: what that setter refuses is sent by no path, a name
      // among them where the member takes an address alone; a named or plain mailbox where it takes one goes out.
      ...[[(e) => e.AddTo('', '{{a}}'), 'Bob <bob@example.org>'], [(e) => e.AddBcc('', '{{a}}'), 'x <a@example.test'],
        [(e) => e.AddCC('', '{{a}}'), 'a@example.test,'], [(e) => { e.BounceAddress = '{{a}}'; }, 'Bob <bob@example.org>'],
        [(e) => { e.Sender = '{{a}}'; }, 'N a@example.test'], [(e) => { e.FromAddress = '{{a}}'; }, 'Bob <bob@example.org>'],
        [(e) => e.AddHeaderField('To', '{{a}}'), 'N a@example.test'], [(e) => e.AddHeaderField('Cc', '{{a}}'), 'N <N a@example.test>'],
        [(e) => e.AddMultipleTo('{{a}}'), 'N a@example.test']].map(([set, value]) => [(e) => {
        e.From = 'ann@example.com';
        e.AddTo('', 'zoe@example.org');
        set(e);
        e.SetReplacePattern('{{a}}', value);
      }, null]),
      [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', '{{a}}'); e.SetReplacePattern('{{a}}', 'Bob <bob@example.org>'); }, 'ann@example.com', ['bob@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.AddTo('Bob', '{{a}}'); e.SetReplacePattern('{{a}}', 'bob@example.org'); }, 'ann@example.com', ['bob@example.org']],
      [(e) => { e.From = '{{a}}'; e.AddTo('', 'zoe@example.org'); e.SetReplacePattern('{{a}}', 'Bob <bob@example.org>'); }, 'bob@example.org', ['zoe@example.org']],
    ];
    for (const [setup, sender, recipients] of rows) {
      for (const [name, send] of [['SendEmail', (e) => mailman.SendEmail(e)], ['SendBundle', (e) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(e));
        return mailman.SendBundle(bundle);
      }]]) {
        const email = Object.assign(new quorvan.Email(), { Subject: 'Hi', Body: 'b' });
        setup(email);
        const known = new Set(postfix.held().map((entry) => entry.queue_id));
        const ok = send(email);
        const held = postfix.held().filter((entry) => !known.has(entry.queue_id));
        const what = `${name} ${setup}`;
        if (sender === null) {
          assert.ok(!ok, what);
          assert.deepEqual(held, [], what);
          continue;
        }
        assert.ok(ok, `${what}\n${mailman.LastErrorText}`);
        assert.deepEqual(held.map((entry) => [entry.sender, entry.recipients.map((r) => r.address)]), [[sender, recipients]], what);
      }
    }
    // A list whose later line names an earlier address beside a new one: one message for each address.
    const lists = tempFolder();
    const known = new Set(postfix.held().map((entry) => entry.queue_id));
    const listed = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b',
      FileDistList: lists.write('l.txt', 'BOB@example.org\r\nbob@example.org, carol@example.org\r\n') });
    succeeds(mailman, mailman.SendEmail(listed));
    const held = postfix.held().filter((entry) => !known.has(entry.queue_id));
    assert.deepEqual(held.map((entry) => entry.recipients.map((r) => r.address)).sort(), [['BOB@example.org'], ['carol@example.org']]);
    // A bundle sends it to the list too.
    listed.AddTo('', 'zoe@example.org');
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(listed));
    succeeds(mailman, mailman.SendBundle(bundle));
    const again = postfix.held().filter((entry) => !known.has(entry.queue_id) && !held.some((old) => old.queue_id === entry.queue_id));
    assert.deepEqual(again.map((entry) => entry.recipients.map((r) => r.address)).sort(), [['BOB@example.org'], ['carol@example.org']]);
  } finally {
    await postfix.stop();
  }
});

test('an address that the merge empties is left out of the envelope, as one never set, on every send path', () => {
  // How the template names `{{a}}`, what it is merged with, and the envelope that must arrive.
  const cases = [
    ['To', (e) => e.AddTo('', '{{a}}'), '', ['zoe@example.org'], 'ann@example.com'],
    ['Cc', (e) => e.AddCC('', '{{a}}'), '  ', ['zoe@example.org'], 'ann@example.com'],
    ['Bcc', (e) => e.AddBcc('', '{{a}}'), '', ['zoe@example.org'], 'ann@example.com'],
    ['BounceAddress', (e) => { e.BounceAddress = '{{a}}'; }, '', ['zoe@example.org'], 'ann@example.com'],
    ['BounceAddress', (e) => { e.BounceAddress = '{{a}}'; }, ' \t', ['zoe@example.org'], 'ann@example.com'],
    ['BounceAddress', (e) => { e.BounceAddress = '{{a}}'; }, 'bounce@example.org', ['zoe@example.org'], 'bounce@example.org'],
    ['To', (e) => e.AddTo('', '{{a}}'), 'bob@example.org', ['zoe@example.org', 'bob@example.org'], 'ann@example.com'],
  ];
  const template = ([, setup, value]) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi', From: 'Ann <ann@example.com>', Body: 'Dear customer' });
    email.AddTo('', 'zoe@example.org');
    setup(email);
    email.SetReplacePattern('{{a}}', value);
    return email;
  };
  const sends = [
    ['SendEmail', (m, e) => m.SendEmail(e)],
    ['SendBundle', (m, e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      return m.SendBundle(bundle);
    }],
    // The queue file carries the envelope that a later SendMimeBytes takes from it.
    ['SendQ', (m, e) => withQueueFolder((queue) => {
      m.UncommonOptions = 'SendQ';
      succeeds(m, m.SendEmail(e));
      const [name] = fs.readdirSync(queue.path(''));
      const sender = Object.assign(new quorvan.MailMan(), { RequireSslCertVerify: false });
      return succeeds(sender, sender.SendMimeBytes('', '', fs.readFileSync(queue.path(name))));
    })],
  ];
  for (const row of cases) {
    for (const [path, send] of sends) {
      const what = `${row[0]} merged with ${JSON.stringify(row[2])}, ${path}`;
      const before = count();
      const mailman = client();
      succeeds(mailman, send(mailman, template(row)));
      const [sent] = received(before);
      assert.deepEqual([sent.sender, sent.recipients], [row[4], row[3]], what);
    }
  }
  // With no other recipient, nothing is sent.
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Hi', From: 'Ann <ann@example.com>', Body: 'Dear customer' });
  email.AddTo('', '{{a}}');
  email.SetReplacePattern('{{a}}', '');
  const before = count();
  const mailman = client();
  fails(mailman, mailman.SendEmail(email));
  assert.equal(mailman.SmtpFailReason, 'NoRecipients');
  assert.equal(count(), before);
});

test('S/MIME on sending: detached and opaque signatures, encryption, and both, as openssl cms reads them', () => {
  const root = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = root.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const bob = root.issue('/CN=Bob', { key: 'rsa', san: 'email:bob@example.org' });
  const cases = [
    { name: 'detached', sign: true, check: /multipart\/signed/ },
    { name: 'opaque', sign: true, opaque: true, check: /application\/pkcs7-mime;[^]*smime-type=signed-data/ },
    { name: 'encrypted', encrypt: true, check: /smime-type=enveloped-data/ },
    { name: 'both', sign: true, encrypt: true, check: /smime-type=enveloped-data/ },
  ];
  const work = tempFolder();
  for (const { name, sign, encrypt, opaque, check } of cases) {
    const before = count();
    const mailman = client({ OpaqueSigning: Boolean(opaque) });
    const email = new quorvan.Email();
    Object.assign(email, { Subject: name, From: 'ann@example.com', Body: 'secret text\r\n' });
    email.AddTo('', 'bob@example.org');
    if (sign) {
      succeeds(email, email.SetSigningCert(ann.cert({ withKey: true })));
      Object.assign(email, { SendSigned: true, SigningHashAlg: 'sha256' });
    }
    if (encrypt) {
      succeeds(email, email.AddEncryptCert(bob.cert()));
      Object.assign(email, { SendEncrypted: true, Pkcs7CryptAlg: 'aes', Pkcs7KeyLength: 256, OaepPadding: true });
    }
    succeeds(mailman, mailman.SendEmail(email));
    const [sent] = received(before);
    assert.match(sent.data, check, name);
    let message = work.write(`${name}.eml`, sent.data);
    if (encrypt) {
      const inner = work.path(`${name}.inner`);
      run('openssl', ['cms', '-decrypt', '-in', message, '-recip', bob.path, '-inkey', bob.keyPath, '-out', inner]);
      message = inner;
      if (!sign) assert.match(fs.readFileSync(inner, 'latin1'), /secret text/);
    }
    if (sign) {
      const out = run('openssl', ['cms', '-verify', '-in', message, '-CAfile', root.path, '-purpose', 'any']).toString('latin1');
      assert.match(out, /secret text/, name);
    }
  }
  const mailman = client();
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'x', From: 'ann@example.com', Body: 'x', SendEncrypted: true });
  email.AddTo('', 'nobody@example.org');
  fails(mailman, mailman.SendEmail(email), 'Failed to find one or more certificates for encryption');
  assert.equal(mailman.SmtpFailReason, 'RenderFailed');

  // A hash that is not known is no reason to sign or wrap the key with SHA-1.
  const before = count();
  for (const settings of [{ SendSigned: true, SigningHashAlg: 'sha-265' }, { SendEncrypted: true, OaepPadding: true, OaepHash: 'sha2' }]) {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'x', From: 'ann@example.com', Body: 'x', ...settings });
    email.AddTo('', 'bob@example.org');
    succeeds(email, email.SetSigningCert(ann.cert({ withKey: true })) && email.AddEncryptCert(bob.cert()));
    assert.equal(email[Object.keys(settings)[2]], Object.values(settings)[2]);
    fails(mailman, mailman.SendEmail(email), 'Unsupported hash algorithm.');
  }
  assert.equal(received(before).length, 0);
});

test('distribution lists: one message each, or Bcc batches of 100, and SendMimeToList', () => {
  const list = tempFolder();
  const addresses = (n) => Array.from({ length: n }, (_, i) => `member${i}@example.org`);
  let before = count();
  const mailman = client();
  const email = composed();
  email.FileDistList = list.write('three.txt', `${addresses(3).join('\r\n')}\r\nbad1@example.org\r\n`);
  succeeds(mailman, mailman.SendEmail(email));
  const individual = received(before);
  assert.deepEqual(individual.map(({ recipients }) => recipients), [['member0@example.org'], ['member1@example.org'], ['member2@example.org']]);
  assert.ok(individual.every(({ data }) => /^To: member\d@example\.org\r$/m.test(data)));
  assert.equal(email.FileDistList, list.path('three.txt'));

  before = count();
  mailman.SendIndividual = false;
  email.FileDistList = list.write('many.txt', addresses(250).join('\n'));
  succeeds(mailman, mailman.SendEmail(email));
  const batches = received(before);
  assert.deepEqual(batches.map(({ recipients }) => recipients.length), [100, 100, 50]);
  assert.ok(batches.every(({ data }) => !/^(To|Cc|Bcc):/m.test(data)));

  before = count();
  const mime = 'From: ann@example.com\r\nSubject: list\r\n\r\nhi\r\n';
  succeeds(mailman, mailman.SendMimeToList('ann@example.com', list.write('mime.txt', `${addresses(150).join('\n')}\n member0@example.org \n`), mime));
  assert.deepEqual(received(before).map(({ recipients }) => recipients.length), [100, 50]);
  // A batch whose every recipient is refused does not fail the list.
  succeeds(mailman, mailman.SendMimeToList('ann@example.com', list.write('bad.txt', 'bad1@example.org\nbad2@example.org\n'), mime));
  assert.deepEqual(listed(mailman.GetBadEmailAddrs()), ['bad1@example.org', 'bad2@example.org']);
  assert.equal(count(), before + 2);
  fails(mailman, mailman.SendMimeToList('ann@example.com', list.path('absent.txt'), mime));
});

test('session commands, recipient checks and the server certificate', () => {
  const before = count();
  const mailman = client();
  succeeds(mailman, mailman.SmtpConnect());
  succeeds(mailman, mailman.SmtpAuthenticate());
  succeeds(mailman, mailman.SmtpNoop());
  succeeds(mailman, mailman.SmtpReset());
  const reply = mailman.SmtpSendRawCommand('VRFY someone', '', false);
  succeeds(mailman, reply);
  assert.match(reply, /^25\d /);
  assert.match(mailman.SmtpSendRawCommand('NOOP', '', false), /^250 /);
  fails(mailman, mailman.SmtpSendRawCommand('NOOP\r\nQUIT', '', false));
  assert.ok(mailman.GetSmtpSslServerCert(), mailman.LastErrorText);
  assert.deepEqual([mailman.IsSmtpDsnCapable(), mailman.LastMethodSuccess], [false, true]);

  const email = composed();
  email.AddTo('', 'bad7@example.org');
  const bad = new quorvan.StringArray();
  succeeds(mailman, mailman.VerifyRecips(email, bad));
  assert.deepEqual(listed(bad), ['bad7@example.org']);
  assert.deepEqual(listed(mailman.GetBadEmailAddrs()), ['bad7@example.org']);
  mailman.ClearBadEmailAddresses();
  assert.equal(mailman.GetBadEmailAddrs().Count, 0);
  assert.equal(count(), before, 'no message was sent');
});

test('queue files: SendQ writes one into the configured folder, and SendMimeBytes sends it with its settings', () => {
  const queue = tempFolder();
  const key = path.join(process.env.XDG_CONFIG_HOME, 'quorvan/settings/machine/Software/Quorvan Software, Inc./Relvo');
  const noFolder = client({ UncommonOptions: 'SendQ' });
  fails(noFolder, noFolder.SendEmail(composed()), 'Quorvan relvo may not be installed on this computer');
  fs.mkdirSync(key, { recursive: true });
  fs.writeFileSync(path.join(key, 'QueueDir'), `${queue.path('')}\n`);
  try {
    const before = count();
    const writer = client({ UncommonOptions: 'SendQ' });
    succeeds(writer, writer.SendEmail(composed()));
    succeeds(writer, writer.SendEmail(composed()));
    assert.equal(count(), before, 'nothing was sent');
    const names = fs.readdirSync(queue.path('')).sort();
    assert.equal(names.length, 2);
    assert.match(names[0], /^e_\d{8}_\d{6}_[0-9a-f]{9}[0-9A-F]{8}\.eml$/);
    const file = fs.readFileSync(queue.path(names[0]));
    const sealed = /^x-smtpPassword: (.*)\r$/m.exec(file.toString('latin1'))[1];
    const key128 = require('node:crypto').createHash('md5').update('k4rdzua').digest();
    const decipher = require('node:crypto').createDecipheriv('aes-128-cbc', key128, Buffer.alloc(16));
    assert.equal(Buffer.concat([decipher.update(sealed, 'base64'), decipher.final()]).toString(), 'secret pw');
    assert.doesNotMatch(writer.LastErrorText, new RegExp(sealed.replace(/[+/=]/g, '\\$&')));

    // A fresh object takes host, port and credentials from the file.
    const sender = Object.assign(new quorvan.MailMan(), { RequireSslCertVerify: false });
    succeeds(sender, sender.SendMimeBytes('', '', file));
    assert.equal(sender.SmtpPort, server.port);
    const [sent] = received(before);
    assert.deepEqual(sent.recipients, ['bob@example.org', 'carl@example.org', 'dora@example.org', 'eve@example.org']);
    assert.match(sent.data, /^Subject: Hello\r$/m);
    assert.doesNotMatch(sent.data, /x-RELVO-Version|x-smtpPassword/);
  } finally {
    fs.rmSync(path.join(key, 'QueueDir'));
  }
});

test('SMTP through an SSH tunnel that an Ssh object made', async () => {
  const sshd = await startSshd();
  try {
    const before = count();
    const ssh = sshd.connect();
    const mailman = client({ VerboseLogging: true });
    succeeds(mailman, mailman.UseSsh(ssh));
    succeeds(mailman, mailman.SendEmail(composed()));
    assert.equal(count(), before + 1);
    assert.match(mailman.SmtpSessionLog, /^250/m);
    assert.match(mailman.LastErrorText, /sshOpenChannel/);
    fails(mailman, mailman.UseSsh(new quorvan.Ssh()), 'No SSH transport exists');
  } finally {
    await sshd.stop();
  }
});

test('a bounce address or Reply-To that ends in a line break fails every send before it connects', () => {
  const before = count();
  for (const [member, ending] of [['BounceAddress', '\r\n'], ['BounceAddress', '\n'], ['ReplyTo', '\r\n'], ['ReplyTo', '\r']]) {
    const email = merge('Zoë');
    email[member] = `b@example.org${ending}`;
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    for (const send of [(m) => m.SendEmail(email), (m) => m.SendBundle(bundle), (m) => m.RenderToMimeBytes(email)]) {
      const mailman = client();
      fails(mailman, send(mailman), `The e-mail's ${member} address holds CR, LF or NUL`);
      assert.equal(mailman.SmtpFailReason, 'InvalidSetting', `${member} ${JSON.stringify(ending)} ${send}`);
    }
    // Set again without the line break, it is sent; so it is when its field is removed and added clean.
    email[member] = 'b@example.org';
    const mailman = client();
    succeeds(mailman, mailman.SendEmail(email));
    email[member] = `b@example.org${ending}`;
    const field = member === 'BounceAddress' ? 'QVX-Bounce-Address' : 'Reply-To';
    email.RemoveHeaderField(field);
    email.AddHeaderField(field, 'b@example.org');
    succeeds(email, email.LastMethodSuccess);
    succeeds(mailman, mailman.SendEmail(email));
  }
  assert.equal(count(), before + 8);
});

// The ways an e-mail reaches a send: as it is, and read back from each writer that keeps it.
const rewritten = {
  direct: (e) => e,
  'GetXml and LoadXmlString': (e) => {
    const xml = e.GetXml();
    if (xml === null) return null;
    const copy = new quorvan.Email();
    succeeds(copy, copy.LoadXmlString(xml));
    return copy;
  },
  'GetMime and SetFromMimeText': (e) => {
    const mime = e.GetMime();
    if (mime === null) return null;
    const copy = new quorvan.Email();
    succeeds(copy, copy.SetFromMimeText(mime));
    return copy;
  },
  'bundle XML': (e) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(e));
    const xml = bundle.GetXml();
    if (xml === null) return null;
    const loaded = new quorvan.EmailBundle();
    succeeds(loaded, loaded.LoadXmlString(xml));
    return loaded.GetEmail(0);
  },
  'GetMimeBinary and SetFromMimeBytes': (e) => {
    const mime = e.GetMimeBinary();
    if (!e.LastMethodSuccess) return assert.equal(mime.length, 0) ?? null;
    const copy = new quorvan.Email();
    succeeds(copy, copy.SetFromMimeBytes(mime));
    return copy;
  },
  // The reports enclose the message as its MIME writer gives it.
  'the message that CreateMdn encloses': (e) => {
    const mdn = e.CreateMdn('Displayed.', '<r><Disposition>manual-action/MDN-sent-manually; displayed</Disposition></r>', false);
    return mdn && succeeds(mdn, mdn.GetAttachedMessage(0));
  },
  'the message that CreateDsn encloses': (e) => {
    const dsn = e.CreateDsn('Not delivered.', '<status><Final-Recipient>rfc822; bob@example.org</Final-Recipient><Action>failed</Action><Status>5.1.1</Status></status>', false);
    return dsn && succeeds(dsn, dsn.GetAttachedMessage(0));
  },
};

test('a sender with a line break, however it was set, fails every send, and no writer gives a reload the cut text to send', () => {
  const setters = {
    BounceAddress: (e, v) => { e.BounceAddress = v; },
    Sender: (e, v) => { e.Sender = v; },
    From: (e, v) => { e.From = v; },
    FromAddress: (e, v) => { e.FromAddress = v; },
    'ReplyTo, no From': (e, v) => { e.From = ''; e.ReplyTo = v; },
    'AddHeaderField QVX-Bounce-Address': (e, v) => e.AddHeaderField('QVX-Bounce-Address', v),
    'AddHeaderField2 QVX-Bounce-Address': (e, v) => e.AddHeaderField2('QVX-Bounce-Address', v),
  };
  const values = ['b@example.org\r\n', 'b@example.org\r\nRSET', 'b@example.org\nRSET', '\r\nb@example.org'];
  const before = count();
  for (const [member, set] of Object.entries(setters)) {
    for (const value of values) {
      const make = () => {
        const email = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'ann@example.com' });
        email.AddTo('', 'bob@example.org');
        return [email, set(email, value)];
      };
      // The header members refuse the value, as they refuse it for the other fields of addresses.
      if (member.startsWith('AddHeaderField')) {
        const [email, added] = make();
        assert.equal(Boolean(added), false, `${member} ${JSON.stringify(value)}`);
        assert.equal(email.GetHeaderField('QVX-Bounce-Address'), 'ann@example.com');
        continue;
      }
      for (const [way, read] of Object.entries(rewritten)) {
        const what = `${member} ${JSON.stringify(value)} ${way}`;
        const copy = read(make()[0]);
        // A writer that would cut the address writes nothing.
        if (copy === null) continue;
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(copy));
        for (const send of [(m) => m.SendEmail(copy), (m) => m.SendBundle(bundle), (m) => m.VerifyRecips(copy, new quorvan.StringArray())]) {
          const mailman = client();
          assert.equal(send(mailman), false, what);
          assert.deepEqual([mailman.SmtpFailReason, mailman.SmtpSessionLog], ['InvalidSetting', ''], `${what}\n${mailman.LastErrorText}`);
        }
      }
    }
  }
  assert.equal(count(), before, 'nothing was sent');
  // GetMime writes no cut address, and the XML keeps one whole.
  const email = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'ann@example.com', BounceAddress: 'b@example.org\r\nRSET' });
  email.AddTo('', 'bob@example.org');
  assert.equal(email.GetMime(), null);
  assert.match(email.LastErrorText, /BounceAddress address holds CR, LF or NUL; nothing was written/);
  assert.ok(email.GetXml().includes(Buffer.from('b@example.org\r\nRSET').toString('base64')));
  // The ordinary sender goes out by every way.
  for (const [way, read] of Object.entries(rewritten)) {
    const plain = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'Ann <ann@example.com>', BounceAddress: 'b@example.org' });
    plain.AddTo('', 'bob@example.org');
    const at = count();
    const mailman = client();
    succeeds(mailman, mailman.SendEmail(read(plain)));
    assert.deepEqual(received(at).map((sent) => [sent.sender, sent.recipients]), [['b@example.org', ['bob@example.org']]], way);
  }
});

// Each member that gives header text of a field of addresses, and the field that it reads.
const headerReaders = {
  GetHeaderField: (e, field) => e.GetHeaderField(field),
  GetHeaderFieldValue: (e, field) => {
    const index = Array.from({ length: e.NumHeaderFields }, (_, i) => e.GetHeaderFieldName(i).toLowerCase()).indexOf(field.toLowerCase());
    return e.GetHeaderFieldValue(index);
  },
  GetMbHeaderField: (e, field) => e.GetMbHeaderField(field, 'utf-8').toString('utf8'),
};

test('the Header is refused where GetMime is, and every getter of an address field gives the text held, never one re-read', async () => {
  const rows = [
    ['ReplyTo', 'r@example.org\r\nBcc: evil@evil.test', 'Reply-To'],
    ['ReplyTo', 'r@example.org\r\n', 'Reply-To'],
    ['ReplyTo', 'r@example.org\rX', 'Reply-To'],
    ['From', 'b@example.org\r\n', 'From'],
    ['From', 'b@example.org\r\nRSET', 'From'],
    ['FromAddress', 'b@example.org\r\nRSET', 'From'],
    ['From', 'b@example.org\0x', 'From'],
    ['BounceAddress', 'b@example.org\r\nRSET', 'QVX-Bounce-Address'],
    ['BounceAddress', 'b@example.org\r\n', 'QVX-Bounce-Address'],
    ['Sender', 's@example.org\n', 'QVX-Bounce-Address'],
  ];
  const make = (member, value) => {
    const email = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'ann@example.com' });
    email.AddTo('', 'bob@example.org');
    email[member] = value;
    return email;
  };
  for (const [member, value, field] of rows) {
    const what = `${member} ${JSON.stringify(value)}`;
    const email = make(member, value);
    assert.equal(email.GetMime(), null, what);
    assert.equal(email.Header, null, what);
    assert.equal(email.LastMethodSuccess, false, what);
    assert.match(email.LastErrorText, /address holds CR, LF or NUL; nothing was written/, what);
    assert.equal(email[member], value, what);
    for (const [reader, read] of Object.entries(headerReaders)) assert.equal(read(email, field), value, `${what} ${reader}`);
  }
  // The ordinary header is given, and what it says arrives: at aiosmtpd and Postfix as Python reads it, and
  // at Dovecot as it is stored.
  const email = make('ReplyTo', 'Ray <r@example.org>');
  const header = email.Header;
  succeeds(email, header !== null);
  assert.equal(email.GetHeaderField('Reply-To'), 'Ray <r@example.org>');
  const mime = `${header}\r\n\r\nb\r\n`;
  const at = count();
  const mailman = client();
  succeeds(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', mime));
  const postfix = await startPostfix();
  try {
    const relay = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    succeeds(relay, relay.SendMime('ann@example.com', 'bob@example.org', mime));
    const [held] = postfix.held();
    const stored = postfix.content(held.queue_id).replace(/\n/g, '\r\n');
    const [sent] = received(at);
    const read = python(`
import email, email.policy
print(json.dumps([str(email.message_from_bytes(bytes.fromhex(h), policy=email.policy.default)['Reply-To']) for h in data]))`,
    [sent.data, stored].map((text) => Buffer.from(text, 'latin1').toString('hex')));
    assert.deepEqual(read, ['Ray <r@example.org>', 'Ray <r@example.org>']);
  } finally {
    await postfix.stop();
  }
});

test('every loader reads repeated To, Cc and Bcc fields as one list each: all are recipients, and the render writes one field of each', async () => {
  const mime = 'From: ann@example.com\r\nTo: bob@example.org\r\nTo: carol@example.org\r\nCc: dave@example.org\r\n' +
    'Cc: Erin <erin@example.org>\r\nBcc: fay@example.org\r\nBcc: gil@example.org\r\nSubject: s\r\n\r\nhi\r\n';
  const files = tempFolder();
  const dovecot = await startDovecotPop3();
  try {
    const pop3 = () => Object.assign(new quorvan.MailMan(), {
      MailHost: '127.0.0.1', MailPort: dovecot.port, PopUsername: 'anna', PopPassword: 'secret-1', ReadTimeout: 20 });
    const loaders = {
      'MailMan.LoadMime': () => new quorvan.MailMan().LoadMime(mime),
      'MailMan.LoadEml': () => new quorvan.MailMan().LoadEml(files.write('m.eml', mime)),
      'MailMan.LoadMbx': () => new quorvan.MailMan().LoadMbx(files.write('m.mbx', `From ann@example.com Fri Jan  1 00:00:00 2027\r\n${mime}`)).GetEmail(0),
      'Email.SetFromMimeText': () => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(mime)); return e; },
      'Email.SetFromMimeBytes': () => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(Buffer.from(mime))); return e; },
      'Email.LoadEml': () => { const e = new quorvan.Email(); succeeds(e, e.LoadEml(files.write('e.eml', mime))); return e; },
      'POP3 FetchByMsgnum from Dovecot': () => {
        dovecot.deliver('anna', [mime]);
        const mailman = pop3();
        succeeds(mailman, mailman.Pop3BeginSession());
        const email = succeeds(mailman, mailman.FetchByMsgnum(1));
        succeeds(mailman, mailman.Pop3EndSession());
        return email;
      },
    };
    for (const [name, load] of Object.entries(loaders)) {
      const email = load();
      assert.ok(email, name);
      assert.deepEqual([email.NumTo, email.NumCC, email.NumBcc], [2, 2, 2], name);
      const at = count();
      const mailman = client();
      succeeds(mailman, mailman.SendEmail(email));
      const [sent] = received(at);
      assert.deepEqual(sent.recipients, ['bob@example.org', 'carol@example.org', 'dave@example.org', 'erin@example.org',
        'fay@example.org', 'gil@example.org'], name);
      const read = python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([[a.addr_spec for v in m.get_all(f, []) for a in v.addresses] + [len(m.get_all(f, []))] for f in ('To', 'Cc', 'Bcc')]))`, sent.data);
      assert.deepEqual(read, [['bob@example.org', 'carol@example.org', 1], ['dave@example.org', 'erin@example.org', 1], [0]], name);
    }
  } finally {
    await dovecot.stop();
  }
});

// Texts with no local part, no domain, an empty label or two '@', which no server should be given.
const noMailboxes = ['@example.test', 'a@', '@', 'a@@example.test', 'a@b@example.test', 'a@example..test', 'a@.example.test', 'a@example.test.',
  // A control byte anywhere, which a server reads as a syntax error, or an international domain holding a
  // blank, separator or format character, which no label in Punycode may hold.
  ...['\x0b', '\f', '\x01', '\x1f', '\x7f'].flatMap((c) => [`a@example.test${c}RSET`, `a${c}b@example.test`]),
  ...['\u00a0', '\u2028', '\u200b', '\ufeff'].map((c) => `a@example.test${c}RSET`)];

test('a text that is no mailbox fails every member that would send it, before it connects; ordinary addresses go out at aiosmtpd and Postfix', async () => {
  const lists = tempFolder();
  const email = () => {
    const e = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'ann@example.com' });
    e.AddTo('', 'bob@example.org');
    return e;
  };
  // A setter may refuse the text itself; what it takes, the send refuses.
  const withEmail = (setup) => (m, v) => {
    const e = email();
    if (setup(e, v) === false) return 'refused';
    return m.SendEmail(e);
  };
  const members = {
    AddTo: withEmail((e, v) => e.AddTo('', v)),
    AddCC: withEmail((e, v) => e.AddCC('Name', v)),
    AddBcc: withEmail((e, v) => e.AddBcc('', v)),
    AddMultipleTo: withEmail((e, v) => e.AddMultipleTo(`c@example.org, ${v}`)),
    "AddHeaderField('To')": withEmail((e, v) => Boolean(e.AddHeaderField('To', v))),
    "AddHeaderField('To') kept": withEmail((e, v) => { e.AddHeaderField('To', v); return e.LastMethodSuccess; }),
    "AddHeaderField('Resent-To')": withEmail((e, v) => { e.AddHeaderField('Resent-To', v); return e.LastMethodSuccess; }),
    Sender: withEmail((e, v) => { e.Sender = v; return e.LastMethodSuccess; }),
    'merged From': withEmail((e, v) => { e.From = '{{f}}@example.com'; e.SetReplacePattern('{{f}}@example.com', v); }),
    From: withEmail((e, v) => { e.From = v; return e.LastMethodSuccess; }),
    'From with a BounceAddress': withEmail((e, v) => { e.From = v; const taken = e.LastMethodSuccess; e.BounceAddress = 'b@example.org'; return taken; }),
    BounceAddress: withEmail((e, v) => { e.BounceAddress = v; return e.LastMethodSuccess; }),
    "AddHeaderField('QVX-Bounce-Address')": withEmail((e, v) => Boolean(e.AddHeaderField('QVX-Bounce-Address', v))),
    ReplyTo: withEmail((e, v) => { e.ReplyTo = v; return e.LastMethodSuccess; }),
    'merged To': withEmail((e, v) => { e.AddTo('', '{{a}}'); e.SetReplacePattern('{{a}}', v); }),
    'loaded To': (m, v) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(`From: ann@example.com\r\nTo: ${v}\r\nSubject: s\r\n\r\nb\r\n`));
      return m.SendEmail(e);
    },
    // A received field that the XML form carried, and a reader loaded back.
    ...Object.fromEntries(['From', 'Sender', 'To', 'Cc', 'Bcc', 'Reply-To', 'Disposition-Notification-To'].map((field) => [
      `loaded ${field}, through the XML form`,
      (m, v) => {
        const header = { From: 'ann@example.com', To: 'bob@example.org', [field]: v };
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeText(`${Object.entries(header).map(([n, t]) => `${n}: ${t}\r\n`).join('')}Subject: s\r\n\r\nb\r\n`));
        const copy = new quorvan.Email();
        succeeds(copy, copy.LoadXmlString(e.GetXml()));
        return m.SendEmail(copy);
      },
    ])),
    SendBundle: (m, v) => {
      const e = email();
      e.BounceAddress = v;
      if (!e.LastMethodSuccess) return 'refused';
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      return m.SendBundle(bundle);
    },
    VerifyRecips: (m, v) => {
      const e = email();
      if (!e.AddTo('', v)) return 'refused';
      return m.VerifyRecips(e, new quorvan.StringArray());
    },
    'SendMime sender': (m, v) => m.SendMime(v, 'bob@example.org', mimeText),
    'SendMime recipient': (m, v) => m.SendMime('ann@example.com', v, mimeText),
    'SendMimeBytes recipient': (m, v) => m.SendMimeBytes('ann@example.com', v, Buffer.from(mimeText)),
    QuickSend: (m, v) => m.QuickSend('ann@example.com', v, 's', 'b', '127.0.0.1'),
    SendMimeToList: (m, v) => m.SendMimeToList('ann@example.com', lists.write('l.txt', `bob@example.org\r\n${v}\r\n`), mimeText),
    FileDistList: (m, v) => m.SendEmail(Object.assign(email(), { FileDistList: lists.write('l.txt', `bob@example.org\r\n${v}\r\n`) })),
  };
  const before = count();
  for (const value of noMailboxes) {
    for (const [name, send] of Object.entries(members)) {
      // The header reader drops a byte-order mark wherever a field holds one, so a received To gives the
      // address without it.
      if (name.startsWith('loaded ') && value.includes('\ufeff')) continue;
      const what = `${name} ${JSON.stringify(value)}`;
      const mailman = client();
      const result = send(mailman, value);
      if (result === 'refused') continue;
      assert.equal(result, false, `${what}\n${mailman.SmtpSessionLog}`);
      // A recipient list in which the reader finds no address at all has no recipients.
      assert.ok(['InvalidSetting', 'NoRecipients'].includes(mailman.SmtpFailReason), `${what}\n${mailman.LastErrorText}`);
      assert.equal(mailman.SmtpSessionLog, '', what);
    }
  }
  assert.equal(count(), before, 'nothing was sent');

  // The ordinary addresses: a plus-address, an IDN domain, an address literal and Postmaster as a recipient.
  const ordinary = ['bob+tag@example.org', 'bob@b\u00fccher.example', 'bob@\u65e5\u672c.example', 'bob@[127.0.0.1]', 'Postmaster'];
  const postfix = await startPostfix();
  try {
    for (const to of ordinary) {
      const paths = { AddTo: members.AddTo, 'SendMime recipient': members['SendMime recipient'], 'loaded Cc, through the XML form': members['loaded Cc, through the XML form'] };
      for (const [name, send] of Object.entries(paths)) {
        const at = count();
        const mailman = client();
        succeeds(mailman, send(mailman, to));
        const asSent = to.replace('bücher', 'xn--bcher-kva').replace('\u65e5\u672c', 'xn--wgv71a');
        const expected = name === 'SendMime recipient' ? [asSent] : ['bob@example.org', asSent];
        assert.deepEqual(received(at).map((sent) => sent.recipients), [expected], `${name} ${to}`);
        // Postfix has no user at its own address literal, which it refuses at RCPT TO.
        if (to.includes('[')) continue;
        const peer = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
        const known = new Set(postfix.held().map((entry) => entry.queue_id));
        succeeds(peer, send(peer, to));
        const held = postfix.held().filter((entry) => !known.has(entry.queue_id));
        assert.equal(held.length, 1, `${name} ${to} at Postfix`);
        peer.CloseSmtpConnection();
      }
    }
  } finally {
    await postfix.stop();
  }
});

test('Postmaster alone is a recipient, never a reverse path: every path that sends an e-mail refuses it as its bounce address, the raw ones read it as a name', () => {
  const email = (setup) => {
    const e = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b' });
    e.AddTo('', 'bob@example.org');
    setup(e);
    return e;
  };
  const setups = [(e) => { e.From = 'ann@example.com'; e.BounceAddress = 'postmaster'; },
    (e) => { e.From = 'ann@example.com'; e.Sender = 'Postmaster'; }, (e) => e.AddHeaderField('Return-Path', '<postmaster>')];
  const before = count();
  for (const setup of setups) {
    for (const [name, send] of Object.entries({
      SendEmail: (m, e) => m.SendEmail(e),
      SendBundle: (m, e) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(e));
        return m.SendBundle(bundle);
      },
      VerifyRecips: (m, e) => m.VerifyRecips(e, new quorvan.StringArray()),
      RenderToMimeBytes: (m, e) => m.RenderToMimeBytes(e).length > 0,
      SendQ: (m, e) => withQueueFolder((queue) => {
        m.UncommonOptions = 'SendQ';
        const sent = m.SendEmail(e);
        assert.deepEqual(fs.readdirSync(queue.path('')), [], `${setup} SendQ: no queue file`);
        return sent;
      }),
    })) {
      const mailman = client();
      assert.equal(send(mailman, email(setup)), false, `${setup} ${name}`);
      assert.deepEqual([mailman.SmtpFailReason, mailman.SmtpSessionLog], ['InvalidSetting', ''], `${setup} ${name}\n${mailman.LastErrorText}`);
    }
  }
  assert.equal(count(), before, 'nothing was sent');
  // A raw sender without '@' is a name, as From reads one: the null reverse path. Postmaster is a recipient.
  const mailman = client();
  succeeds(mailman, mailman.SendMime('postmaster', 'Postmaster', mimeText));
  assert.deepEqual(received(before).map((sent) => [sent.sender, sent.recipients]), [['<>', ['Postmaster']]]);
});

test('a local part beyond ASCII in a field of addresses that only the header holds needs SMTPUTF8 as the envelope does', async () => {
  const stored = tempFolder();
  const utf8 = await startPeer('/usr/bin/python3', (port) => [
    path.join(__dirname, 'smtp_server.py'), 'starttls', String(port), stored.path(''), folder.path('cert.pem'), folder.path('key.pem'), 'smtputf8']);
  const strict = await startPostfix('smtputf8_enable = no\n');
  try {
    const storedSince = (from) => fs.readdirSync(stored.path('')).filter((name) => name.endsWith('.eml'))
      .sort((a, b) => parseInt(a) - parseInt(b)).slice(from).map((name) => fs.readFileSync(stored.path(name)).toString('utf8').split('\n')[0].split(' ')[3] ?? '');
    const at = (port) => ({ SmtpHost: '127.0.0.1', SmtpPort: port, ReadTimeout: 20, RequireSslCertVerify: false });
    const fields = {
      ReplyTo: (e) => { e.ReplyTo = 'Jörg <jörg@example.test>'; },
      "AddHeaderField('Sender')": (e) => succeeds(e, e.AddHeaderField('Sender', 'jörg@example.test')),
      "AddHeaderField('Disposition-Notification-To')": (e) => succeeds(e, e.AddHeaderField('Disposition-Notification-To', 'jörg@example.test')),
      "AddHeaderField2('Mail-Followup-To')": (e) => succeeds(e, e.AddHeaderField2('Mail-Followup-To', 'ann@example.com, jörg@example.test')),
    };
    for (const [field, setup] of Object.entries(fields)) {
      const email = () => {
        const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b' });
        e.AddTo('', 'zoe@example.org');
        setup(e);
        return e;
      };
      const paths = {
        SendEmail: (m) => m.SendEmail(email()),
        SendBundle: (m) => {
          const bundle = new quorvan.EmailBundle();
          succeeds(bundle, bundle.AddEmail(email()));
          return m.SendBundle(bundle);
        },
        'a queue file': (m) => withQueueFolder((queue) => {
          const writer = Object.assign(new quorvan.MailMan(), { SmtpHost: m.SmtpHost, SmtpPort: m.SmtpPort, UncommonOptions: 'SendQ' });
          succeeds(writer, writer.SendEmail(email()));
          return m.SendMimeBytes('', '', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])));
        }),
        SendMimeBytes: (m) => m.SendMimeBytes('ann@example.com', 'zoe@example.org',
          Buffer.from(`From: ann@example.com\r\nTo: zoe@example.org\r\nReply-To: jörg@example.test\r\nSubject: s\r\n\r\nb\r\n`)),
      };
      for (const [name, send] of Object.entries(paths)) {
        const what = `${field} ${name}`;
        const before = storedSince(0).length;
        const mailman = client(at(utf8.port));
        succeeds(mailman, send(mailman), what);
        assert.deepEqual(storedSince(before).map((options) => options.split(',').includes('SMTPUTF8')), [true], what);
        const count0 = count();
        const plain = client();
        assert.equal(send(plain), false, what);
        assert.match(plain.LastErrorText, /does not offer SMTPUTF8/, what);
        assert.equal(count(), count0, what);
        const known = new Set(strict.held().map((entry) => entry.queue_id));
        const peer = Object.assign(new quorvan.MailMan(), at(strict.port));
        assert.equal(send(peer), false, `${what} at Postfix without SMTPUTF8`);
        assert.deepEqual(strict.held().filter((entry) => !known.has(entry.queue_id)), [], what);
        peer.CloseSmtpConnection();
      }
    }
    // A name beyond ASCII is encoded, and asks for nothing.
    const before = storedSince(0).length;
    const named = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b', ReplyTo: 'Jörg <joerg@example.test>' });
    named.AddTo('', 'zoe@example.org');
    succeeds(client(), client().SendEmail(named));
    const mailman = client(at(utf8.port));
    succeeds(mailman, mailman.SendEmail(named));
    assert.deepEqual(storedSince(before), ['']);

    // A merge that gives a received field with a comment an address beyond ASCII keeps the comment, in every
    // field of addresses, as Python reads it at the server.
    const merged = [];
    for (const field of ['To', 'Cc', 'Reply-To', 'Sender', 'Disposition-Notification-To']) {
      for (const value of ['"C" <{{P}}@example.test> (c)', '{{P}}@example.test (Zoë)']) {
        const e = new quorvan.Email();
        const to = field === 'To' ? '' : 'To: zoe@example.org\r\n';
        succeeds(e, e.SetFromMimeText(`From: ann@example.com\r\n${to}${field}: ${value}\r\nSubject: s\r\n\r\nb\r\n`));
        e.SetReplacePattern('{{P}}', 'jörg');
        const sentBefore = storedSince(0).length;
        succeeds(mailman, mailman.SendEmail(e));
        assert.deepEqual(storedSince(sentBefore).map((options) => options.split(',').includes('SMTPUTF8')), [true], field);
        const raw = fs.readFileSync(stored.path(`${sentBefore + 1}.eml`));
        merged.push([`${field}: ${value}`, field, raw.subarray(raw.indexOf(10) + 1).toString('hex')]);
      }
    }
    const comments = python(`
import email, email.utils
from email.header import decode_header, make_header
out = []
for what, field, hex in data:
    m = email.message_from_string(bytes.fromhex(hex).decode('utf-8'))
    values = m.get_all(field)
    out.append([[[str(make_header(decode_header(n))), a] for n, a in email.utils.getaddresses(values)], values])
print(json.dumps(out))`, merged);
    comments.forEach(([read, values], i) => {
      const what = merged[i][0];
      assert.deepEqual(read, [[what.includes('Zoë') ? 'Zoë' : 'C', 'jörg@example.test']], what);
      assert.match(values.join(), what.includes('Zoë') ? /^jörg@example\.test \(=\?utf-8\?B\?Wm\/Dqw==\?=\)$/ : /^"C" <jörg@example\.test> \(c\)$/, what);
    });

    // A send of several messages decides before the first goes out: one that needs SMTPUTF8 among ASCII ones
    // fails the whole send at a server without it, and every message goes out at one with it.
    const lists = tempFolder();
    const list = lists.write('mixed.txt', 'bob@example.org\r\njörg@example.test\r\n');
    const ascii = () => {
      const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b' });
      e.AddTo('', 'zoe@example.org');
      return e;
    };
    const several = {
      'SendBundle, the second needing it': (m) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(ascii()));
        const utf = ascii();
        utf.ReplyTo = 'jörg@example.test';
        succeeds(bundle, bundle.AddEmail(utf));
        return m.SendBundle(bundle);
      },
      // The merge decides the header that goes out.
      'SendBundle, the second needing it once merged': (m) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(ascii()));
        succeeds(bundle, bundle.AddEmail(mergedReplyTo()));
        return m.SendBundle(bundle);
      },
      'FileDistList, one message each': (m) => m.SendEmail(Object.assign(ascii(), { FileDistList: list })),
      SendMimeToList: (m) => m.SendMimeToList('ann@example.com', list, mimeText),
    };
    function mergedReplyTo() {
      const e = ascii();
      e.ReplyTo = '{{r}}';
      e.SetReplacePattern('{{r}}', 'jörg@example.test');
      return e;
    }
    for (const [name, send] of Object.entries(several)) {
      const count0 = count();
      const plain = client();
      assert.equal(send(plain), false, name);
      assert.match(plain.LastErrorText, /does not offer SMTPUTF8; nothing was sent/, name);
      assert.deepEqual([plain.SmtpFailReason, count()], ['InvalidSetting', count0], name);
      const known = new Set(strict.held().map((entry) => entry.queue_id));
      const peer = Object.assign(new quorvan.MailMan(), at(strict.port));
      assert.equal(send(peer), false, `${name} at Postfix without SMTPUTF8`);
      assert.deepEqual(strict.held().filter((entry) => !known.has(entry.queue_id)), [], name);
      peer.CloseSmtpConnection();
      const at0 = storedSince(0).length;
      const taker = client(at(utf8.port));
      succeeds(taker, send(taker));
      assert.ok(storedSince(at0).length >= 1, name);
    }
    // VerifyRecips reads the merged header as the send does.
    const verifier = client();
    assert.equal(verifier.VerifyRecips(mergedReplyTo(), new quorvan.StringArray()), false);
    assert.match(verifier.LastErrorText, /does not offer SMTPUTF8/);
    const taker = client(at(utf8.port));
    succeeds(taker, taker.VerifyRecips(mergedReplyTo(), new quorvan.StringArray()));
  } finally {
    await Promise.all([utf8.stop(), strict.stop()]);
  }
});

// A header text that a caller gives with a CR or LF inside would start a field of its own where the break
// stands, and joined it would be another text than the one given: every setter of a header text refuses it and
// keeps what it had, and QuickSend fails before it connects. A line end after the text is no part of it.
test('a header text holding a CR or LF is refused by its setter, keeping the value, and QuickSend sends nothing', () => {
  const breaks = ['\r\nBcc: evil@evil.test', '\nBcc: evil@evil.test', '\rBcc: evil@evil.test', '\r\n folded'];
  const subjectOf = (e) => e.Subject;
  // A Mime object over the e-mail's MIME, one for each e-mail.
  const mimes = new WeakMap();
  const mimeOf = (e) => {
    if (!mimes.has(e)) {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMime(e.GetMime()));
      mimes.set(e, mime);
    }
    return mimes.get(e);
  };
  const header = (name) => (e) => e.GetHeaderField(name);
  // The setter, and what the e-mail shows of the value it keeps.
  const properties = [['Subject', subjectOf], ['FromName', (e) => e.FromName], ['Mailer', header('X-Mailer')]];
  const methods = [
    ['AddHeaderField X-Note', (e, v) => e.AddHeaderField('X-Note', `n${v}`), header('X-Note')],
    ['AddHeaderField Subject', (e, v) => e.AddHeaderField('Subject', `s${v}`), subjectOf],
    ['AddHeaderField2 X-Note', (e, v) => e.AddHeaderField2('X-Note', `n${v}`), header('X-Note')],
    ['Mime.SetHeaderField', (e, v) => mimeOf(e).SetHeaderField('Subject', `s${v}`), (e) => mimeOf(e).GetMime()],
    ['Mime.AddHeaderField', (e, v) => mimeOf(e).AddHeaderField('X-Note', `n${v}`), (e) => mimeOf(e).GetMime()],
    ['AddTo', (e, v) => e.AddTo(`Zoe${v}`, 'zoe@example.org'), (e) => e.NumTo],
    ['AddCC', (e, v) => e.AddCC(`Zoe${v}`, 'zoe@example.org'), (e) => e.NumCC],
    ['AddBcc', (e, v) => e.AddBcc(`Zoe${v}`, 'zoe@example.org'), (e) => e.NumBcc],
    ['SetBinaryBody', (e, v) => e.SetBinaryBody(Buffer.from('x'), 'application/octet-stream', `attachment${v}`, 'x.bin'), (e) => e.GetMime()],
    ['SetAttachmentDisposition', (e, v) => e.SetAttachmentDisposition(0, `inline${v}`), (e) => e.GetMime()],
    ['AddAttachmentHeader', (e, v) => e.AddAttachmentHeader(0, 'X-Part', `p${v}`), (e) => e.GetMime()],
    ['SetAttachmentFilename', (e, v, lead) => e.SetAttachmentFilename(0, fileName('f.bin', v, lead)), (e) => e.GetMime()],
    ['AddRelatedHeader', (e, v) => e.AddRelatedHeader(0, 'X-Related', `r${v}`), (e) => e.GetMime()],
    ['SetRelatedFilename', (e, v, lead) => e.SetRelatedFilename(0, fileName('g.txt', v, lead)), (e) => e.GetMime()],
    ['AddiCalendarAlternativeBody', (e, v) => e.AddiCalendarAlternativeBody('BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n', `REQUEST${v}`), (e) => e.GetMime()],
    ['SetEdifactBody', (e, v) => e.SetEdifactBody('UNA:+.', `order${v}`, 'order.edi', 'utf-8'), (e) => e.GetMime()],
    ['EmailDateStr', (e, v) => { e.EmailDateStr = `Tue, 29 Dec 2026 01:00:00 +0000${v}`; }, header('Date')],
    // A file name becomes the name of a part's Content-Type, Content-Disposition or Content-Location.
    ['AddStringAttachment', (e, v, lead) => e.AddStringAttachment(fileName('f.txt', v, lead), 'd'), (e) => e.GetMime()],
    ['AddStringAttachment2', (e, v, lead) => e.AddStringAttachment2(fileName('f.txt', v, lead), 'd', 'utf-8'), (e) => e.GetMime()],
    ['AddDataAttachment', (e, v, lead) => e.AddDataAttachment(fileName('f.bin', v, lead), Buffer.from('d')), (e) => e.GetMime()],
    ['AddDataAttachment2', (e, v, lead) => e.AddDataAttachment2(fileName('f.bin', v, lead), Buffer.from('d'), 'application/octet-stream'), (e) => e.GetMime()],
    ['AddAttachmentBd', (e, v, lead) => e.AddAttachmentBd(fileName('f.bin', v, lead), binData('d'), 'application/octet-stream'), (e) => e.GetMime()],
    ['AddRelatedString', (e, v, lead) => e.AddRelatedString(fileName('g.txt', v, lead), 'hi', 'utf-8'), (e) => e.GetMime()],
    ['AddRelatedString2', (e, v, lead) => e.AddRelatedString2(fileName('g.txt', v, lead), 'hi', 'utf-8'), (e) => e.GetMime()],
    ['AddRelatedData', (e, v, lead) => e.AddRelatedData(fileName('g.png', v, lead), Buffer.from('d')), (e) => e.GetMime()],
    ['AddRelatedData2', (e, v, lead) => e.AddRelatedData2(Buffer.from('d'), fileName('g.png', v, lead)), (e) => e.GetMime()],
    ['AddRelatedBd', (e, v, lead) => e.AddRelatedBd(fileName('g.png', v, lead), binData('d')), (e) => e.GetMime()],
    ['AddRelatedBd2', (e, v, lead) => e.AddRelatedBd2(binData('d'), fileName('g.png', v, lead)), (e) => e.GetMime()],
    ['AddRelatedFile2', (e, v, lead) => e.AddRelatedFile2(relatedFile, fileName('g.png', v, lead)), (e) => e.GetMime()],
    ['SetBinaryBody filename', (e, v, lead) => e.SetBinaryBody(Buffer.from('x'), 'application/octet-stream', 'attachment', fileName('x.bin', v, lead)), (e) => e.GetMime()],
    ['SetEdifactBody filename', (e, v, lead) => e.SetEdifactBody('UNA:+.', 'order', fileName('order.edi', v, lead), 'utf-8'), (e) => e.GetMime()],
    ['ZipAttachments', (e, v, lead) => e.ZipAttachments(fileName('z.zip', v, lead)), (e) => e.GetMime()],
  ];
  // A file name with the break inside it, or before it: no trimming of the name may drop one.
  const fileName = (name, v, lead) => (lead ? v + name : name.replace('.', `${v}.`));
  const binData = (text) => {
    const data = new quorvan.BinData();
    data.AppendString(text, 'utf-8');
    return data;
  };
  const relatedFile = tempFolder().write('picture.png', 'png');
  // The Mime object's properties that make a header field refuse as the e-mail's do, keeping the value.
  const mimeProperties = { Filename: 'a.txt', Name: 'a.txt', Disposition: 'inline', Encoding: 'base64', ContentType: 'text/plain', Charset: 'utf-8' };
  for (const brk of breaks) {
    for (const [name, shown] of properties) {
      const email = composed();
      email[name] = 'Kept';
      assert.throws(() => { email[name] = `Text${brk}`; }, { name: 'RangeError', message: /^The property \w+ refuses the value: it holds a CR or LF/ }, `${name} ${JSON.stringify(brk)}`);
      assert.equal(shown(email), 'Kept', `${name} ${JSON.stringify(brk)}`);
    }
    for (const [name, value] of Object.entries(mimeProperties)) {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.SetBodyFromPlainText('hi'));
      mime[name] = value;
      const before = mime.GetMime();
      assert.throws(() => { mime[name] = `${value}${brk}`; }, { name: 'RangeError', message: /^The property \w+ refuses the value: it holds a CR or LF/ }, `Mime.${name} ${JSON.stringify(brk)}`);
      assert.deepEqual([mime[name], mime.GetMime()], [value, before], `Mime.${name} ${JSON.stringify(brk)}`);
    }
    for (const [name, set, shown, lead] of methods.flatMap((row) => (row[1].length > 2 ? [row, [...row, true]] : [row]))) {
      const email = composed();
      if (name.includes('Attachment')) succeeds(email, email.AddDataAttachment2('a.bin', Buffer.from('a'), 'application/octet-stream'));
      if (name.includes('Related')) email.AddRelatedString('a.txt', 'hi', 'utf-8');
      const before = shown(email);
      const result = set(email, brk, lead);
      const row = `${name} ${JSON.stringify(brk)}${lead ? ' leading' : ''}`;
      const target = name.startsWith('Mime.') ? mimeOf(email) : email;
      if (typeof result === 'boolean') assert.equal(result, false, row);
      else if (name !== 'EmailDateStr') assert.equal(target.LastMethodSuccess, false, row);
      assert.match(target.LastErrorText, /holds (a )?CR or LF/, row);
      assert.deepEqual(shown(email), before, row);
      assert.doesNotMatch(email.GetMime(), /Bcc: evil|\r\n folded|Textfolded|folded/, row);
    }
    const before = count();
    const mailman = client();
    fails(mailman, mailman.QuickSend('ann@example.com', 'bob@example.org', `s${brk}`, 'body', '127.0.0.1'), 'The subject holds a CR or LF');
    assert.equal(mailman.SmtpFailReason, 'InvalidSetting');
    assert.doesNotMatch(mailman.LastErrorText, /smtpConnect/);
    assert.equal(count(), before, 'nothing was sent');
  }

  // The text as given goes out on every path that renders or sends it, a trailing line end left off.
  const email = composed();
  Object.assign(email, { Subject: 'Hello there\r\n', FromName: 'Ann Lee\n', Mailer: 'Relvo 2\r\n' });
  assert.equal(email.AddHeaderField('X-Note', 'a note\r\n'), undefined);
  assert.equal(email.LastMethodSuccess, true);
  succeeds(email, email.AddStringAttachment('notes 2027.txt\r\n', 'n'));
  const mailman = client();
  const folder = tempFolder();
  succeeds(email, email.SaveEml(folder.path('saved.eml')));
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(email));
  const before = count();
  succeeds(mailman, mailman.SendEmail(email));
  succeeds(mailman, mailman.SendBundle(bundle));
  succeeds(mailman, mailman.QuickSend('Ann Lee <ann@example.com>', 'bob@example.org', 'Hello there\r\n', 'body', '127.0.0.1'));
  const queued = withQueueFolder((queue) => {
    const writer = client({ UncommonOptions: 'SendQ' });
    succeeds(writer, writer.SendEmail(email));
    return fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]), 'latin1');
  });
  const sent = received(before).map(({ data }) => data);
  const renders = [['GetMime', email.GetMime()], ['RenderToMime', succeeds(mailman, mailman.RenderToMime(email))],
    ['SaveEml', fs.readFileSync(folder.path('saved.eml'), 'latin1')], ['SendQ', queued],
    ['SendEmail', sent[0]], ['SendBundle', sent[1]], ['QuickSend', sent[2]]];
  const read = python(`
import email, email.policy
out = []
for text in data:
    m = email.message_from_string(text, policy=email.policy.default)
    out.append([str(m['Subject']), m['From'].addresses[0].display_name, m['X-Mailer'], m['X-Note'],
                [p.get_filename() for p in m.iter_attachments()]])
print(json.dumps(out))`, renders.map(([, text]) => text));
  renders.forEach(([what], i) => {
    const expected = what === 'QuickSend' ? ['Hello there', 'Ann Lee', null, null, []] : ['Hello there', 'Ann Lee', 'Relvo 2', 'a note', ['notes 2027.txt']];
    assert.deepEqual(read[i], expected, what);
  });
});

// A Mime object's field of addresses is what MailMan reads the envelope from once the MIME is loaded as an
// e-mail: a value trimmed of its line end, or cut, would send to another text than the caller's.
test('Mime.SetHeaderField and AddHeaderField refuse CR, LF or NUL anywhere in a field of addresses; an ordinary list arrives whole', () => {
  const start = () => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.SetBodyFromPlainText('hi'));
    succeeds(mime, mime.SetHeaderField('From', 'ann@example.com'));
    succeeds(mime, mime.SetHeaderField('To', 'zoe@example.org'));
    return mime;
  };
  const fields = ['To', 'reply-to', ' Cc ', 'Bcc', 'From', 'Sender', 'Disposition-Notification-To', 'Resent-To'];
  const values = ['r@example.org\r\n', 'r@example.org\n', 'bob@example.org\r\nCc: evil@evil.test', 'r@example.org\0', '\r\nr@example.org'];
  for (const member of ['SetHeaderField', 'AddHeaderField']) {
    for (const field of fields) {
      for (const value of values) {
        const row = `${member} ${JSON.stringify(field)} ${JSON.stringify(value)}`;
        const mime = start();
        const before = mime.GetMime();
        fails(mime, mime[member](field, value), /The value of an address field holds CR, LF or NUL|holds a NUL character/);
        assert.equal(mime.GetMime(), before, row);
      }
    }
  }
  // Other fields keep their reading: a line end after the text is left off.
  const mime = start();
  succeeds(mime, mime.SetHeaderField('Subject', 'Hello\r\n'));
  succeeds(mime, mime.SetHeaderField('To', 'Bob <bob@example.org>, carol@example.org'));
  succeeds(mime, mime.AddHeaderField('Reply-To', 'r@example.org'));
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeText(mime.GetMime()));
  const at = count();
  const mailman = client();
  succeeds(mailman, mailman.SendEmail(email));
  const [sent] = received(at);
  assert.deepEqual([sent.sender, sent.recipients.sort()], ['ann@example.com', ['bob@example.org', 'carol@example.org']]);
  const read = python(`
import email, email.policy
m = email.message_from_string(data, policy=email.policy.default)
print(json.dumps([str(m['Subject']), [a.addr_spec for a in m['To'].addresses], str(m['Reply-To'])]))`, sent.data);
  assert.deepEqual(read, ['Hello', ['bob@example.org', 'carol@example.org'], 'r@example.org']);
});

test('a received From of a group goes out as it came, with a sender that another member gives; with none, no path sends it', async () => {
  const loaded = (from, extra = '') => () => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(`From: ${from}\r\n${extra}To: t@example.test\r\nSubject: s\r\n\r\nx\r\n`));
    return email;
  };
  const bounced = (make) => () => Object.assign(make(), { BounceAddress: 'bounce@example.test' });
  const lists = tempFolder();
  // The e-mail, the From field that arrives (null for none) and the reverse path (null where every path
  // refuses it, "<>" for the null one).
  const rows = [
    [loaded('undisclosed-recipients:;'), null, null],
    [bounced(loaded('undisclosed-recipients:;')), 'undisclosed-recipients:;', 'bounce@example.test'],
    [loaded('undisclosed-recipients:;', 'Reply-To: r@example.test\r\n'), 'undisclosed-recipients:;', 'r@example.test'],
    [loaded('undisclosed-recipients:;', 'Return-Path: <>\r\n'), null, null],
    // A group with a mailbox names its sender; a name alone gives no field and the null reverse path.
    [loaded('team: a@example.test, b@example.test;'), 'team: a@example.test, b@example.test;', 'a@example.test'],
    [loaded('Ann'), undefined, '<>'],
  ];
  const mailman = client();
  const paths = {
    SendEmail: (e) => mailman.SendEmail(e),
    SendBundle: (e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      return mailman.SendBundle(bundle);
    },
    FileDistList: (e) => mailman.SendEmail(Object.assign(e, { FileDistList: lists.write('l.txt', 'd@example.test\r\n') })),
    SendQ: (e) => withQueueFolder((queue) => {
      const writer = client({ UncommonOptions: 'SendQ' });
      if (!writer.SendEmail(e)) return false;
      const file = fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
      return succeeds(mailman, mailman.SendMimeBytes('', '', file));
    }),
  };
  const fromField = (mime) => /^From: (.*)$/m.exec(mime.split('\r\n\r\n')[0])?.[1];
  for (const [make, field, sender] of rows) {
    const what = `${make().GetHeaderField('From')} ${make().BounceAddress}`;
    const rendered = mailman.RenderToMime(make());
    if (sender === null) {
      assert.equal(rendered, null, what);
      assert.match(mailman.LastErrorText, /The e-mail's From address is no single mailbox; nothing was sent\./, what);
    } else {
      assert.equal(fromField(rendered), field, what);
    }
    for (const [name, send] of Object.entries(paths)) {
      const before = count();
      const ok = send(make());
      const sent = received(before);
      if (sender === null) {
        assert.ok(!ok, `${what} ${name}`);
        assert.deepEqual(sent, [], `${what} ${name}`);
        continue;
      }
      assert.ok(ok, `${what} ${name}\n${mailman.LastErrorText}`);
      assert.equal(sent.length, 1, `${what} ${name}`);
      assert.deepEqual([sent[0].sender, fromField(sent[0].data.replace(/\r?\n/g, '\r\n'))], [sender, field], `${what} ${name}`);
    }
  }
  // Postfix at its defaults takes the same envelope, and holds nothing for the e-mail that names no sender.
  const postfix = await startPostfix();
  try {
    const relay = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    for (const [make, field, sender] of rows) {
      const known = new Set(postfix.held().map((entry) => entry.queue_id));
      const ok = relay.SendEmail(make());
      const held = postfix.held().filter((entry) => !known.has(entry.queue_id));
      if (sender === null) {
        assert.ok(!ok);
        assert.equal(relay.SmtpFailReason, 'InvalidSetting');
        assert.deepEqual(held, []);
        continue;
      }
      assert.ok(ok, relay.LastErrorText);
      assert.deepEqual(held.map((entry) => entry.sender), [sender === '<>' ? 'MAILER-DAEMON' : sender]);
      // Postfix writes a From field of its own into a message that has none.
      const stored = postfix.content(held[0].queue_id).replace(/\r?\n/g, '\r\n');
      if (field !== undefined) assert.equal(fromField(stored), field);
    }
  } finally {
    await postfix.stop();
  }
});

test('a merge over a received field of addresses keeps its groups, comments and quoting, and replaces only the pattern, on every path that renders or sends it', () => {
  // The field's text, the patterns, what Python's header registry reads in it (groups of names and
  // addresses), and the names that its address reader takes from the comments, where there are any.
  const cases = [
    ['team: "{{N}}" <a@example.test>, b@example.test;', { '{{N}}': 'Ann' }, [['team', [['Ann', 'a@example.test'], ['', 'b@example.test']]]]],
    ['team: "{{N}}" <a@example.test>, b@example.test;', { '{{N}}': 'Jöhn; x' }, [['team', [['Jöhn; x', 'a@example.test'], ['', 'b@example.test']]]]],
    ['c@example.test ({{N}})', { '{{N}}': 'Ann' }, [[null, [['', 'c@example.test']]]], [['Ann', 'c@example.test']]],
    ['c@example.test ({{N}})', { '{{N}}': 'Zoë) (x' }, [[null, [['', 'c@example.test']]]], [['Zoë) (x', 'c@example.test']]],
    // A comment inside a comment keeps its place, each run of text beyond ASCII in encoded words of its own.
    ['c@example.test (x (y {{N}}))', { '{{N}}': 'Zoë Ünal' }, [[null, [['', 'c@example.test']]]], [['x y Zoë Ünal', 'c@example.test']]],
    ['c@example.test ({{N}} (y) z)', { '{{N}}': 'Zoë' }, [[null, [['', 'c@example.test']]]], [['Zoë y z', 'c@example.test']]],
    ['"{{N}}" <a@example.test>, (c) b@example.test', { '{{N}}': 'Doe, John' },
      [[null, [['Doe, John', 'a@example.test']]], [null, [['', 'b@example.test']]]], [['Doe, John', 'a@example.test'], ['c', 'b@example.test']]],
    ['{{N}} <a@example.test> (x)', { '{{N}}': 'Doe, John' }, [[null, [['Doe, John', 'a@example.test']]]], [['Doe, John', 'a@example.test']]],
    ['{{T}}: a@example.test (x);', { '{{T}}': 'Sales; EU' }, [['Sales; EU', [['', 'a@example.test']]]]],
    ['team: {{N}} <{{A}}> (c);', { '{{N}}': 'Ann', '{{A}}': 'z@example.test' }, [['team', [['Ann', 'z@example.test']]]]],
    // A field without groups or comments is written from its mailboxes, as before.
    ['"{{N}}" <a@example.test>, b@example.test', { '{{N}}': 'Doe, John' }, [[null, [['Doe, John', 'a@example.test']]], [null, [['', 'b@example.test']]]]],
    // A domain literal's colons are its own, beside a comment or in a group.
    ['{{L}}@[IPv6:::1] (c)', { '{{L}}': 'bob' }, [[null, [['', 'bob@[IPv6:::1]']]]]],
    ['team: {{L}}@[IPv6:::1];', { '{{L}}': 'bob' }, [['team', [['', 'bob@[IPv6:::1]']]]]],
    // A pattern across a quote that keeps the mailboxes goes into the text as it stands.
    ['"Ann" <a@example.test> (c)', { 'Ann" <a@': 'Bo" <a@' }, [[null, [['Bo', 'a@example.test']]]]],
  ];
  const fields = ['To', 'Cc', 'Reply-To', 'Resent-Cc'];
  const template = (field, value, patterns) => {
    const email = new quorvan.Email();
    const to = field === 'To' ? '' : 'To: t@example.test\r\n';
    const from = field === 'From' ? '' : 'From: s@example.test\r\n';
    succeeds(email, email.SetFromMimeText(`${from}${to}${field}: ${value}\r\nSubject: s\r\n\r\nx\r\n`));
    for (const [find, replacement] of Object.entries(patterns)) email.SetReplacePattern(find, replacement);
    return email;
  };
  const mailman = client();
  const rows = [];
  for (const field of fields) {
    for (const [value, patterns, groups, named] of cases) {
      const what = `${field}: ${value} ${JSON.stringify(patterns)}`;
      const addresses = groups.flatMap(([, members]) => members.map(([, address]) => address));
      const recipients = [...(field === 'To' ? [] : ['t@example.test']), ...(['To', 'Cc'].includes(field) ? addresses : [])];
      const expect = (path, bytes) => rows.push({ what: `${what}, ${path}`, field, groups, named, bytes });
      expect('RenderToMimeBytes', succeeds(mailman, mailman.RenderToMimeBytes(template(field, value, patterns))));
      for (const [path, send] of [
        ['SendEmail', () => mailman.SendEmail(template(field, value, patterns))],
        ['SendBundle', () => {
          const bundle = new quorvan.EmailBundle();
          succeeds(bundle, bundle.AddEmail(template(field, value, patterns)));
          return mailman.SendBundle(bundle);
        }],
        ['SendQ', () => withQueueFolder((queue) => {
          const writer = client({ UncommonOptions: 'SendQ' });
          succeeds(writer, writer.SendEmail(template(field, value, patterns)));
          const file = fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
          return mailman.SendMimeBytes('', '', file);
        })],
      ]) {
        const before = count();
        succeeds(mailman, send());
        const [sent] = received(before);
        assert.deepEqual(sent.recipients.sort(), [...recipients].sort(), `${what}, ${path}`);
        expect(path, Buffer.from(sent.data, 'latin1'));
      }
    }
  }
  // A replacement that would end a piece, break a line or bring a local part beyond ASCII to a server without
  // SMTPUTF8 is refused on every path before it connects, as in a field without groups or comments.
  const refused = [
    ['team: x <{{A}}> (c);', { '{{A}}': 'a@example.test>, e@evil.test' }, /no single address once merged; nothing was sent/],
    ['c@example.test ({{N}})', { '{{N}}': 'x\r\nBcc: e@evil.test' }, /holds (a CR or LF|CR, LF or NUL); nothing was sent/],
    ['team: "{{N}}" <a@example.test>;', { '{{N}}': 'x\nBcc: e@evil.test' }, /holds (a CR or LF|CR, LF or NUL); nothing was sent/],
    // A pattern across a comment, a quote or angle brackets that would make the field's text read as another
    // mailbox than the field's own, merged one by one: the header and the envelope would differ.
    ['c@example.test (Ann)', { 'test (Ann': 'test, evil@evil.test (x' }, /no single address once merged; nothing was sent/],
    ['"Ann" <a@example.test>', { 'Ann" <a': 'x" <evil@evil.test>, "y" <a' }, /no single address once merged; nothing was sent/],
    ['team: "Ann" <a@example.test>;', { 'Ann" <a@example.test>;': 'x" <a@example.test>, evil@evil.test;' }, /no single address once merged; nothing was sent/, ['To', 'Cc']],
    ['"Ann" <a@example.test> (c)', { 'test> (c': 'test>, evil@evil.test (c' }, /no single address once merged; nothing was sent/],
  ];
  const spans = refused.slice(3);
  // From, and a Bcc that goes out as a field, are read back alike, though no recipient comes from them.
  for (const field of [...fields, 'Sender', 'Mail-Followup-To', 'From', 'QVX-Bcc']) {
    for (const [value, patterns, why, only] of fields.includes(field) ? refused : spans) {
      if (only && !only.includes(field)) continue;
      const what = `${field}: ${value} ${JSON.stringify(patterns)}`;
      assert.equal(mailman.RenderToMimeBytes(template(field, value, patterns)).length, 0, what);
      assert.match(mailman.LastErrorText, why, what);
      const before = count();
      assert.ok(!mailman.SendEmail(template(field, value, patterns)), what);
      assert.equal(mailman.SmtpFailReason, 'InvalidSetting', what);
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(template(field, value, patterns)));
      assert.ok(!mailman.SendBundle(bundle), what);
      withQueueFolder((queue) => {
        assert.ok(!client({ UncommonOptions: 'SendQ' }).SendEmail(template(field, value, patterns)), what);
        assert.deepEqual(fs.readdirSync(queue.path('')), [], what);
      });
      assert.equal(count(), before, what);
    }
  }
  for (const field of ['To', 'Cc']) {
    assert.ok(!mailman.SendEmail(template(field, 'team: x <{{A}}> (c);', { '{{A}}': 'jörg@example.test' })));
    assert.match(mailman.LastErrorText, /the server does not offer SMTPUTF8; nothing was sent/);
  }
  const read = python(`
import email, email.policy, email.utils
from email.header import decode_header, make_header
out = []
for field, hex in data:
    raw = bytes.fromhex(hex)
    m = email.message_from_bytes(raw, policy=email.policy.default)
    texts = [''.join(v.splitlines()) for k, v in m.raw_items() if k.lower() == field.lower()]
    values = [m.policy.header_factory('to', v) for v in texts]
    out.append([[[g.display_name, [[a.display_name, a.addr_spec] for a in g.addresses]] for v in values for g in v.groups],
                [[str(make_header(decode_header(n))), a] for n, a in email.utils.getaddresses(texts)],
                all(b < 0x80 for b in raw.split(b'\\r\\n\\r\\n')[0])])
print(json.dumps(out))`, rows.map(({ field, bytes }) => [field, Buffer.from(bytes).toString('hex')]));
  rows.forEach(({ what, groups, named }, i) => {
    const [found, names, sevenBit] = read[i];
    assert.deepEqual(found, groups, what);
    if (named) assert.deepEqual(names, named, what);
    assert.ok(sevenBit, `${what}: 8-bit header`);
  });
});

// A field of addresses that a setter made is read by the merge check as it will be written, on a fresh e-mail
// as on one written before: a pattern across a name and its address is refused on every path alike.
test('a pattern across the name and address of a recipient or sender made by a setter is refused on every path, on a fresh e-mail and after a writing; one within the name is sent', () => {
  // The setter, which makes the mailbox `Ann <x@example.test>` beside the recipient t@example.test, and the
  // envelope that it gives.
  const setters = [
    ['AddTo', (e) => e.AddTo('Ann', 'x@example.test'), ['t', 'x']],
    ['AddMultipleTo', (e) => e.AddMultipleTo('"Ann" <x@example.test>, u@example.test'), ['t', 'x', 'u']],
    ['AddCC', (e) => e.AddCC('Ann', 'x@example.test'), ['t', 'x']],
    ['AddMultipleCC', (e) => e.AddMultipleCC('"Ann" <x@example.test>'), ['t', 'x']],
    ['AddHeaderField To', (e) => e.AddHeaderField('To', '"Ann" <x@example.test>'), ['x']],
    ['AddHeaderField Cc', (e) => e.AddHeaderField('Cc', '"Ann" <x@example.test>'), ['t', 'x']],
    ['From', (e) => { e.From = 'Ann <x@example.test>'; }, ['t']],
    ['ReplyTo', (e) => { e.ReplyTo = 'Ann <x@example.test>'; }, ['t']],
  ];
  const make = (set, patterns, written) => {
    const email = new quorvan.Email();
    Object.assign(email, { From: 's@example.test', Subject: 's', Body: 'b' });
    email.AddTo('', 't@example.test');
    set(email);
    for (const [find, replacement] of Object.entries(patterns)) email.SetReplacePattern(find, replacement);
    // An e-mail written once before holds the fields that the writing made.
    if (written) assert.ok(email.GetMime().length > 0);
    return email;
  };
  const mailman = client();
  const paths = {
    RenderToMime: (e) => mailman.RenderToMime(e) !== null,
    RenderToMimeBytes: (e) => mailman.RenderToMimeBytes(e).length > 0,
    RenderToMimeSb: (e) => mailman.RenderToMimeSb(e, new quorvan.StringBuilder()),
    RenderToMimeBd: (e) => mailman.RenderToMimeBd(e, new quorvan.BinData()),
    VerifyRecips: (e) => mailman.VerifyRecips(e, new quorvan.StringArray()),
    SendEmail: (e) => mailman.SendEmail(e),
    SendBundle: (e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      return mailman.SendBundle(bundle);
    },
    SendQ: (e) => withQueueFolder((queue) => {
      const ok = client({ UncommonOptions: 'SendQ' }).SendEmail(e);
      assert.equal(fs.readdirSync(queue.path('')).length, ok ? 1 : 0);
      return ok;
    }),
  };
  const span = { 'Ann <x': 'y <evil@evil.test>, z <x' };
  for (const [setter, set] of setters) {
    for (const written of [false, true]) {
      for (const [path, call] of Object.entries(paths)) {
        const what = `${setter}, ${written ? 'written before' : 'fresh'}, ${path}`;
        const before = count();
        assert.equal(call(make(set, span, written)), false, what);
        assert.match(mailman.LastErrorText, /no single address once merged; nothing was sent/, what);
        if (!path.startsWith('Render')) assert.equal(mailman.SmtpFailReason, 'InvalidSetting', what);
        assert.equal(count(), before, what);
      }
    }
  }
  // A pattern within the name goes out merged, the header and envelope as Python and aiosmtpd read them.
  const rows = [];
  for (const [setter, set, envelope] of setters) {
    for (const [path, call] of Object.entries(paths)) {
      if (path.startsWith('Render') || path === 'VerifyRecips' || path === 'SendQ') continue;
      const before = count();
      succeeds(mailman, call(make(set, { Ann: 'Bo' }, false)));
      const [sent] = received(before);
      assert.deepEqual(sent.recipients.sort(), envelope.map((local) => `${local}@example.test`).sort(), `${setter}, ${path}`);
      rows.push([`${setter}, ${path}`, sent.data]);
    }
    const rendered = mailman.RenderToMime(make(set, { Ann: 'Bo' }, false));
    assert.ok(rendered, setter);
    rows.push([`${setter}, RenderToMime`, rendered]);
  }
  const read = python(`
import email, email.policy
out = []
for text in data:
    m = email.message_from_string(text, policy=email.policy.default)
    out.append(sorted([a.display_name, a.addr_spec] for f in ('From', 'To', 'Cc', 'Reply-To') for v in (m.get_all(f) or []) for a in v.addresses))
print(json.dumps(out))`, rows.map(([, text]) => text));
  rows.forEach(([what], i) => {
    const mailboxes = read[i];
    assert.ok(mailboxes.some(([name, address]) => name === 'Bo' && address === 'x@example.test'), `${what}: ${JSON.stringify(mailboxes)}`);
    assert.ok(!mailboxes.some(([name]) => name === 'Ann'), what);
  });
});

// A field name, charset, transfer encoding or file name that holds a line break before its end is refused
// whole, never trimmed or cut: each such member fails with the object as it was, and the ordinary value of
// each goes out as Python reads it.
test('a field name, charset, encoding or file name holding CR, LF or NUL fails its member with the object kept; the ordinary values are sent', () => {
  const shapes = [['\r\n', 'lead'], ['\n', 'lead'], ['\r', 'lead'], ['\r\n\r\n', 'lead'], ['\r\n', 'mid'], ['\n', 'mid'], ['\0', 'lead']];
  const shaped = (value, brk, at) => (at === 'lead' ? brk + value : value.slice(0, 2) + brk + value.slice(2));
  const files = tempFolder();
  const pdf = (name) => files.write(name, '%PDF-1.4 body');
  const withParts = () => {
    const email = composed();
    succeeds(email, email.AddDataAttachment2('a.bin', Buffer.from('a'), 'application/octet-stream'));
    email.AddRelatedString('r.txt', 'hi', 'utf-8');
    return email;
  };
  const mime = () => {
    const part = new quorvan.Mime();
    succeeds(part, part.SetBodyFromPlainText('body'));
    return part;
  };
  // The member, the object it changes, the ordinary value, and the call.
  const members = [
    ['AddHeaderField', withParts, 'X-Abc', (o, v) => o.AddHeaderField(v, 'v')],
    ['AddHeaderField2', withParts, 'X-Abc', (o, v) => o.AddHeaderField2(v, 'v')],
    ['AddAttachmentHeader', withParts, 'X-Abc', (o, v) => o.AddAttachmentHeader(0, v, 'v')],
    ['AddRelatedHeader', withParts, 'X-Abc', (o, v) => o.AddRelatedHeader(0, v, 'v')],
    ['Mime.AddHeaderField', mime, 'X-Abc', (o, v) => o.AddHeaderField(v, 'v')],
    ['Mime.SetHeaderField', mime, 'X-Abc', (o, v) => o.SetHeaderField(v, 'v')],
    ['SetAttachmentCharset', withParts, 'iso-8859-1', (o, v) => o.SetAttachmentCharset(0, v)],
    ['SetMbPlainTextBody', withParts, 'iso-8859-1', (o, v) => o.SetMbPlainTextBody(v, Buffer.from('caf\xe9', 'latin1'))],
    ['SetMbHtmlBody', withParts, 'iso-8859-1', (o, v) => o.SetMbHtmlBody(v, Buffer.from('<p>caf\xe9</p>', 'latin1'))],
    ['SetEdifactBody', withParts, 'iso-8859-1', (o, v) => o.SetEdifactBody('UNA:+.', 'order', 'order.edi', v)],
    ['Email.Charset', withParts, 'iso-8859-1', (o, v) => { o.Charset = v; }],
    ['Mime.SetBodyFromEncoded', mime, 'base64', (o, v) => o.SetBodyFromEncoded(v, 'Ym9keQ==')],
    ['Mime.AppendPartFromFile', mime, 'a.pdf', (o, v) => o.AppendPartFromFile(pdf(v))],
    ['Mime.SetBodyFromFile', mime, 'a.pdf', (o, v) => o.SetBodyFromFile(pdf(v))],
  ];
  for (const [member, make, value, call] of members) {
    for (const [brk, at] of shapes) {
      // A file's own name cannot hold a NUL.
      if (brk === '\0' && member.endsWith('File')) continue;
      const row = `${member} ${JSON.stringify(shaped(value, brk, at))}`;
      const target = make();
      const before = target.GetMime();
      let result;
      let thrown = false;
      try {
        result = call(target, shaped(value, brk, at));
      } catch (error) {
        // A property refuses by throwing, and so does a member that returns nothing, for a NUL.
        assert.match(error.message, /^The property \w+ refuses the value: it holds a CR or LF|holds a NUL character/, row);
        thrown = true;
      }
      if (!thrown) {
        if (typeof result === 'boolean') assert.equal(result, false, row);
        else assert.equal(target.LastMethodSuccess, false, row);
        assert.match(target.LastErrorText, /CR(, | or )LF|NUL/, row);
      }
      assert.equal(target.GetMime(), before, row);
    }
  }

  // The ordinary values, sent through aiosmtpd and read by Python.
  const email = withParts();
  for (const [member, make, value, call] of members) {
    if (make === withParts && member !== 'SetMbHtmlBody' && member !== 'SetEdifactBody') call(email, value);
  }
  succeeds(email, email.LastMethodSuccess);
  const part = mime();
  for (const [member, make, value, call] of members) {
    if (make === mime && member !== 'Mime.SetBodyFromFile' && member !== 'Mime.SetBodyFromEncoded') succeeds(part, call(part, value));
  }
  const single = mime();
  succeeds(single, single.SetBodyFromEncoded('base64', 'Ym9keQ=='));
  const file = mime();
  succeeds(file, file.SetBodyFromFile(pdf('b.pdf')));
  const before = count();
  const mailman = client();
  succeeds(mailman, mailman.SendEmail(email));
  for (const sent of [part, single, file]) {
    succeeds(sent, sent.SetHeaderField('From', 'ann@example.com'));
    succeeds(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', sent.GetMime()));
  }
  const read = python(`
import email, email.policy
out = []
for text in data:
    m = email.message_from_string(text, policy=email.policy.default)
    parts = list(m.walk())
    out.append([[v for p in parts for v in (p.get_all('X-Abc') or [])], [p.get_content_charset() for p in parts],
                [p.get_filename() for p in parts], [p.get_payload(decode=True) == b'body' for p in parts]])
print(json.dumps(out))`, received(before).map(({ data }) => data));
  assert.equal(read.length, 4);
  const [sentEmail, sentPart, sentSingle, sentFile] = read;
  // The e-mail's own header (set, then added), the attachment's and the related item's.
  assert.deepEqual(sentEmail[0], ['v', 'v', 'v', 'v']);
  assert.ok(sentEmail[1].includes('iso-8859-1'));
  assert.ok(sentEmail[2].includes('a.bin'));
  // Added, then set in place of it.
  assert.deepEqual(sentPart[0], ['v']);
  assert.ok(sentPart[2].includes('a.pdf'));
  assert.deepEqual(sentSingle[3], [true]);
  assert.ok(sentFile[2].includes('b.pdf'));
});

// The file names of the S/MIME parts go into a part's header whichever call renders or sends the message: one
// that holds a CR, LF or NUL anywhere fails every such call, and the default and an ordinary name open in
// openssl.
test('an S/MIME file name setting holding CR, LF or NUL fails every render and send of a message it names a part of; ordinary names open in openssl', () => {
  const root = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = root.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const bob = root.issue('/CN=Bob', { key: 'rsa', san: 'email:bob@example.org' });
  const settings = [['P7sSigAttachFilename', 'detached'], ['P7mSigAttachFilename', 'opaque'], ['P7mEncryptAttachFilename', 'encrypted']];
  const secured = (kind) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: kind, From: 'ann@example.com', Body: 'secret text\r\n' });
    email.AddTo('', 'bob@example.org');
    if (kind === 'encrypted') {
      succeeds(email, email.AddEncryptCert(bob.cert()));
      email.SendEncrypted = true;
    } else {
      succeeds(email, email.SetSigningCert(ann.cert({ withKey: true })));
      email.SendSigned = true;
    }
    return email;
  };
  const renders = {
    RenderToMime: (m, e) => m.RenderToMime(e),
    RenderToMimeBytes: (m, e) => m.RenderToMimeBytes(e),
    RenderToMimeBd: (m, e) => {
      const out = new quorvan.BinData();
      return m.RenderToMimeBd(e, out) ? out.GetString('latin1') : null;
    },
    RenderToMimeSb: (m, e) => {
      const out = new quorvan.StringBuilder();
      return m.RenderToMimeSb(e, out) ? out.GetAsString() : null;
    },
    SendEmail: (m, e) => (m.SendEmail(e) ? 'sent' : null),
  };
  const before = count();
  for (const [setting, kind] of settings) {
    for (const value of ['x\0.p7m', 'x.p7m\r', 'x.p7m\n', 'x.p7m\r\n', 'x\r\nX-Inj: 1.p7m', '\nx.p7m']) {
      for (const [name, render] of Object.entries(renders)) {
        const row = `${setting} ${JSON.stringify(value)} ${name}`;
        const mailman = client({ OpaqueSigning: kind === 'opaque' });
        mailman[setting] = value;
        const out = render(mailman, secured(kind));
        assert.ok(out === null || (Buffer.isBuffer(out) && out.length === 0), row);
        assert.equal(mailman.LastMethodSuccess, false, row);
        assert.match(mailman.LastErrorText, new RegExp(`The setting ${setting} holds CR, LF or NUL`), row);
      }
    }
  }
  assert.equal(count(), before, 'nothing was sent');

  // A setting that names no part of the message (a plain one, or one secured the other way) fails nothing:
  // every render writes the message and SendEmail sends it, without the setting's text.
  const plain = () => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'plain', From: 'ann@example.com', Body: 'plain text\r\n' });
    email.AddTo('', 'bob@example.org');
    return email;
  };
  const unused = { plain: [plain, ...settings.map(([setting]) => setting)], detached: [() => secured('detached'), 'P7mSigAttachFilename', 'P7mEncryptAttachFilename'],
    encrypted: [() => secured('encrypted'), 'P7sSigAttachFilename', 'P7mSigAttachFilename'] };
  const sentPlain = [];
  for (const [kind, [make, ...names]] of Object.entries(unused)) {
    for (const setting of names) {
      for (const [name, render] of Object.entries(renders)) {
        const row = `${kind} ${setting} ${name}`;
        const mailman = client();
        mailman[setting] = 'x\r\nX-Inj: 1.p7m';
        const sentBefore = count();
        const out = render(mailman, make());
        assert.equal(mailman.LastMethodSuccess, true, `${row}: ${mailman.LastErrorText}`);
        const text = name === 'SendEmail' ? (assert.equal(count(), sentBefore + 1, row), received(sentBefore)[0].data)
          : Buffer.isBuffer(out) ? out.toString('latin1') : out;
        assert.doesNotMatch(text, /X-Inj/, row);
        if (kind === 'plain' && name === 'SendEmail') sentPlain.push(text);
      }
    }
  }
  const read = python(`
import email, email.policy
out = []
for t in data:
    m = email.message_from_string(t, policy=email.policy.default)
    out.append([m['Subject'], m.get_content().strip(), 'X-Inj' in m])
print(json.dumps(out))`, sentPlain);
  assert.deepEqual(read, settings.map(() => ['plain', 'plain text', false]));

  const work = tempFolder();
  for (const [setting, kind] of settings) {
    for (const value of [null, 'ours.p7m']) {
      const mailman = client({ OpaqueSigning: kind === 'opaque' });
      if (value) mailman[setting] = value;
      const expected = value ?? (kind === 'detached' ? 'smime.p7s' : 'smime.p7m');
      for (const [name, render] of Object.entries(renders)) {
        if (name === 'SendEmail') continue;
        const row = `${setting} ${value} ${name}`;
        const out = render(mailman, secured(kind));
        const text = Buffer.isBuffer(out) ? out.toString('latin1') : out;
        assert.match(text, new RegExp(`filename="?${expected.replace('.', '\\.')}`), row);
        const message = work.write(`${kind}.eml`, text);
        if (kind === 'encrypted') {
          const inner = run('openssl', ['cms', '-decrypt', '-in', message, '-recip', bob.path, '-inkey', bob.keyPath]).toString('latin1');
          assert.match(inner, /secret text/, row);
        } else {
          const inner = run('openssl', ['cms', '-verify', '-in', message, '-CAfile', root.path, '-purpose', 'any']).toString('latin1');
          assert.match(inner, /secret text/, row);
        }
      }
    }
  }
});

// A Reply-To, Sender, To or Cc that is no list of mailboxes, set on a Mime or loaded from the XML form, is
// sent as it was given, never made into a list that names a second mailbox; an ordinary list is unchanged.
test('a field of addresses that is no list of mailboxes arrives as it was given, from a Mime setter or the XML form', () => {
  const mailman = client();
  const values = ['a@example.test evil@evil.test', 'Ann <a@example.test> <evil@evil.test>', 'a@example.test, B <b@example.test>'];
  const rows = [];
  const start = count();
  for (const value of values) {
    for (const field of ['Reply-To', 'Sender', 'To', 'Cc']) {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMime('From: ann@example.com\r\nSubject: s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhi\r\n'));
      succeeds(mime, mime.SetHeaderField(field, value));
      succeeds(mailman, mailman.SendMime('ann@example.com', 'zoe@example.org', mime.GetMime()));
      rows.push({ row: `Mime.SetHeaderField ${field} ${value}, SendMime`, field, value });
      succeeds(mailman, mailman.SendMimeBytes('ann@example.com', 'zoe@example.org', mime.GetMimeBytes()));
      rows.push({ row: `Mime.SetHeaderField ${field} ${value}, SendMimeBytes`, field, value });
    }
    for (const field of ['Reply-To', 'Sender']) {
      const xml = composed().GetXml().replace(/<\/header>/, `<${field.toLowerCase()}>${value.replace(/</g, '&lt;').replace(/>/g, '&gt;')}</${field.toLowerCase()}></header>`);
      const e = new quorvan.Email();
      succeeds(e, e.SetFromXmlText(xml));
      e.Charset = 'utf-8';
      succeeds(mailman, mailman.SendEmail(e));
      rows.push({ row: `Email.SetFromXmlText ${field} ${value}, SendEmail`, field, value });
    }
  }
  const sent = received(start);
  assert.equal(sent.length, rows.length);
  const wrong = python(`
import email, email.utils
out = []
for r in data:
    m = email.message_from_bytes(r['data'].encode('latin-1'))
    values = m.get_all(r['field']) or []
    given = email.utils.getaddresses([r['value']])
    if len(values) != 1 or email.utils.getaddresses(values) != given: out.append([r['row'], values])
print(json.dumps(out))`, rows.map((row, i) => ({ ...row, data: sent[i].data })));
  assert.deepEqual(wrong, []);
});

// A recipient list read from a field or given to AddMultipleTo, CC or Bcc takes the separators that name
// entries (commas, and semicolons for the setters): an entry that is no single mailbox is refused by the
// setters and read as its first address from a received field, as Python's email reads it, so that the
// envelope holds no mailbox that the field does not name as one. A received From list reads its first
// mailbox, a quoted comma after it being part of the next name; From given a group leaves the sender.
test('recipients that no list names, and a sender list or group, reach the envelope as the field names them', () => {
  const mailman = client();
  const start = count();
  const rows = [];
  const malformed = ['a@example.test evil@evil.test', 'a@example.test; evil@evil.test', '<a@example.test> <evil@evil.test>'];
  for (const value of malformed) {
    for (const field of ['To', 'Cc', 'Bcc']) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(`From: s@example.test\r\n${field}: ${value}\r\nSubject: s\r\n\r\nb\r\n`));
      assert.equal(e[field === 'Cc' ? 'NumCC' : `Num${field}`], 1, `${field} ${value}`);
      succeeds(mailman, mailman.SendEmail(e));
      rows.push({ row: `received ${field} ${value}`, field, value, recipients: ['a@example.test'] });
    }
  }
  // The setters refuse an entry of two mailboxes and add none; semicolons alone separate entries.
  for (const member of ['AddMultipleTo', 'AddMultipleCC', 'AddMultipleBcc']) {
    for (const value of ['a@example.test evil@evil.test', '<a@example.test> <evil@evil.test>', 'b@example.test, a@example.test evil@evil.test']) {
      const e = new quorvan.Email();
      e.From = 's@example.test';
      assert.equal(e[member](value), false, `${member} ${value}`);
      assert.equal(e.NumTo + e.NumCC + e.NumBcc, 0, `${member} ${value}`);
    }
    const e = new quorvan.Email();
    e.From = 's@example.test';
    succeeds(e, e[member]('a@example.test; b@example.test'));
    succeeds(mailman, mailman.SendEmail(e));
    rows.push({ row: `${member} with semicolons`, field: member === 'AddMultipleBcc' ? null : member === 'AddMultipleTo' ? 'To' : 'Cc', value: 'a@example.test, b@example.test', recipients: ['a@example.test', 'b@example.test'] });
  }
  const from = new quorvan.Email();
  succeeds(from, from.SetFromMimeText('From: s@example.test, "Doe, J" <o@example.test>\r\nTo: t@example.test\r\nSubject: s\r\n\r\nb\r\n'));
  assert.deepEqual([from.FromAddress, from.FromName], ['s@example.test', '']);
  succeeds(mailman, mailman.SendEmail(from));
  const group = composed();
  group.From = 'team: a@example.test, "B" <b@example.test>;';
  assert.equal(group.LastMethodSuccess, false);
  group.AddHeaderField('From', 'team: a@example.test, "B" <b@example.test>;');
  assert.equal(group.LastMethodSuccess, false);
  assert.equal(group.FromAddress, 'ann@example.com');
  const sent = received(start);
  assert.equal(sent.length, rows.length + 1);
  assert.equal(sent[rows.length].sender, 's@example.test');
  rows.forEach((row, i) => assert.deepEqual(sent[i].recipients, row.recipients, row.row));
  // Python reads each field that was sent as naming the envelope's recipients.
  const wrong = python(`
import email, email.policy
out = []
for r in data:
    if not r['field']: continue
    m = email.message_from_bytes(r['data'].encode('latin-1'), policy=email.policy.default)
    got = [a.addr_spec for a in m[r['field']].addresses] if m[r['field']] else []
    if r['field'] != 'Bcc' and got != r['recipients']: out.append([r['row'], got])
print(json.dumps(out))`, rows.map((row, i) => ({ ...row, data: sent[i].data })));
  assert.deepEqual(wrong, []);
  // A sender that every other address setter refuses, From and AddHeaderField('From') refuse too, keeping the
  // sender; the ordinary forms go out as Python reads them.
  for (const value of ['a@example.test evil@evil.test', 'a@example.test<evil@evil.test>', 'N a@example.test',
    '"N" a@example.test', 'N <a@example.test> trailing', 'a@example.test "N"']) {
    for (const set of [(e) => { e.From = value; }, (e) => e.AddHeaderField('From', value)]) {
      const e = composed();
      set(e);
      assert.deepEqual([e.LastMethodSuccess, e.From], [false, 'Ann <ann@example.com>'], `${set} ${value}`);
      const reply = composed();
      reply.ReplyTo = value;
      assert.equal(reply.LastMethodSuccess, false, `ReplyTo ${value}`);
    }
  }
  for (const [value, name, address] of [['a@example.test', '', 'a@example.test'], ['N <a@example.test>', 'N', 'a@example.test'],
    // A comment after an address without a name is its name, written as one, so that it is not lost.
    ['"N, M" <a@example.test>', 'N, M', 'a@example.test'], ['a@example.test (comment)', 'comment', 'a@example.test'], ['a @example.test', '', 'a@example.test']]) {
    const e = composed();
    e.From = value;
    assert.equal(e.LastMethodSuccess, true, value);
    const at = count();
    succeeds(mailman, mailman.SendEmail(e));
    const [mail] = received(at);
    assert.equal(mail.sender, address, value);
    const read = python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([[a.display_name, a.addr_spec] for a in m['From'].addresses]))`, mail.data);
    assert.deepEqual(read, [[name, address]], value);
  }
});

// A received 8bit part that Charset makes UTF-16 is written by every path as the e-mail writes it: its line
// ends are UTF-16 characters, not CR LF bytes put among them, from a bundle and its XML form too.
test('an 8bit message made UTF-16 by Charset keeps its text from a bundle, its XML form and both sends, as Python reads them', () => {
  const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: t\r\nMIME-Version: 1.0\r\n';
  const part = 'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\nline 2\r\n';
  const shapes = {
    top: head + part,
    mixed: `${head}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n${part}--b\r\n` +
      'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAE=\r\n--b--\r\n',
  };
  const loaded = (mime) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(Buffer.from(mime, 'latin1')));
    email.Charset = 'utf-16';
    return email;
  };
  const bundled = (email) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    return bundle;
  };
  // What arrived, the line end that ends the last line of DATA with it.
  const wire = (data) => Buffer.from(data, 'latin1');
  const paths = {
    GetMimeBinary: (e) => e.GetMimeBinary(),
    'EmailBundle.GetEmail': (e) => bundled(e).GetEmail(0).GetMimeBinary(),
    'EmailBundle GetXml, LoadXmlString': (e) => {
      const bundle = bundled(e);
      const again = new quorvan.EmailBundle();
      succeeds(again, again.LoadXmlString(succeeds(bundle, bundle.GetXml())));
      return again.GetEmail(0).GetMimeBinary();
    },
    SendEmail: (e) => {
      const before = count();
      const mailman = client();
      succeeds(mailman, mailman.SendEmail(e));
      mailman.CloseSmtpConnection();
      return wire(received(before)[0].data);
    },
    SendBundle: (e) => {
      const before = count();
      const mailman = client();
      succeeds(mailman, mailman.SendBundle(bundled(e)));
      mailman.CloseSmtpConnection();
      return wire(received(before)[0].data);
    },
  };
  const rows = Object.entries(shapes).flatMap(([shape, mime]) => Object.entries(paths).map(([name, write]) =>
    [`${shape} ${name}`, Buffer.from(write(loaded(mime))).toString('hex')]));
  const read = python(`
import email
out = []
for m in data:
    part = [p for p in email.message_from_bytes(bytes.fromhex(m)).walk() if p.get_content_type() == 'text/plain'][0]
    raw = part.get_payload(decode=True)
    try:
        out.append([part.get_content_charset(), raw.decode(part.get_content_charset())])
    except UnicodeDecodeError:
        out.append([part.get_content_charset(), raw.hex()])
print(json.dumps(out))`, rows.map(([, hex]) => hex));
  assert.deepEqual(rows.map(([name], i) => [name, ...read[i]]),
    // A part of a multipart ends before the line end of its delimiter.
    rows.map(([name]) => [name, 'utf-16le', name.startsWith('top') ? 'café\r\nline 2\r\n' : 'café\r\nline 2']));
});

// The line end that ends DATA is no part of the text: a single-part message whose text is UTF-16 or UTF-32
// arrives as the text given, however it is sent, at aiosmtpd and at Postfix at their defaults. Text in UTF-8
// and Latin-1 arrives as before, its quoted-printable not ended by a soft line break.
test('a single-part UTF-16 or UTF-32 message arrives as its text from every send, at aiosmtpd and Postfix; UTF-8 and Latin-1 as before', async () => {
  const text = 'caf\u00e9\r\nline2\r\n';
  const built = (charset) => () => {
    const email = new quorvan.Email();
    Object.assign(email, { From: 'ann@example.com', Subject: 't', Charset: charset, Body: text });
    succeeds(email, email.AddTo('', 'bob@example.org'));
    return email;
  };
  const loaded = (charset, encoding, bytes) => () => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(Buffer.concat([Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\n' +
      `Subject: t\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=${charset}\r\n` +
      `Content-Transfer-Encoding: ${encoding}\r\n\r\n`), bytes])));
    return email;
  };
  const sources = {
    'utf-16': built('utf-16'), 'utf-16be': built('utf-16be'), 'utf-32': built('utf-32'), 'utf-32be': built('utf-32be'),
    'utf-16le came 8bit': loaded('utf-16le', '8bit', Buffer.from(text, 'utf16le')),
    'utf-16le came binary': loaded('utf-16le', 'binary', Buffer.from(text, 'utf16le')),
    // Behind a byte-order mark, the label naming no order.
    'utf-16 came 8bit': loaded('utf-16', '8bit', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')])),
    'utf-16 came binary': loaded('utf-16', 'binary', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')])),
    'utf-32 came 7bit': loaded('utf-32', '7bit', Buffer.from([0xff, 0xfe, 0, 0, ...[...text].flatMap((c) => [c.codePointAt(0), 0, 0, 0])])),
    'utf-8': built('utf-8'), 'iso-8859-1': built('iso-8859-1'),
    'iso-8859-1 came 8bit': loaded('iso-8859-1', '8bit', Buffer.from(text, 'latin1')),
  };
  const ordinary = ['utf-8', 'iso-8859-1', 'iso-8859-1 came 8bit'];
  const bundled = (email) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    return bundle;
  };
  const sends = {
    SendEmail: (mailman, email) => mailman.SendEmail(email),
    SendBundle: (mailman, email) => mailman.SendBundle(bundled(email)),
    'SendBundle of its XML form': (mailman, email) => {
      const bundle = bundled(email);
      const again = new quorvan.EmailBundle();
      succeeds(again, again.LoadXmlString(succeeds(bundle, bundle.GetXml())));
      return mailman.SendBundle(again);
    },
    'SendMimeBytes of GetMimeBinary': (mailman, email) =>
      mailman.SendMimeBytes('ann@example.com', 'bob@example.org', email.GetMimeBinary()),
    'SendEmail of Email.LoadXmlString': (mailman, email) => {
      const again = new quorvan.Email();
      succeeds(again, again.LoadXmlString(succeeds(email, email.GetXml())));
      return mailman.SendEmail(again);
    },
    'SendEmail of MailMan.LoadXmlEmailString': (mailman, email) =>
      mailman.SendEmail(succeeds(mailman, mailman.LoadXmlEmailString(succeeds(email, email.GetXml())))),
  };
  const rows = [];
  for (const [source, make] of Object.entries(sources)) {
    for (const [send, call] of Object.entries(sends)) {
      const before = count();
      const mailman = client();
      const sent = call(mailman, make());
      mailman.CloseSmtpConnection();
      rows.push([`${source}, ${send} to aiosmtpd`, sent ? received(before)[0].data : null]);
    }
  }
  // A Mime object's own bytes, sent as they are.
  const mime = new quorvan.Mime();
  Object.assign(mime, { ContentType: 'text/plain', Charset: 'utf-16' });
  succeeds(mime, mime.SetBodyFromPlainText(text));
  for (const charset of ['utf-16', 'utf-32']) {
    mime.Charset = charset;
    const before = count();
    const mailman = client();
    succeeds(mailman, mailman.SendMimeBytes('ann@example.com', 'bob@example.org', mime.GetMimeBytes()));
    mailman.CloseSmtpConnection();
    rows.push([`Mime ${charset}, SendMimeBytes of GetMimeBytes to aiosmtpd`, received(before)[0].data]);
  }
  const postfix = await startPostfix();
  try {
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    for (const source of ['utf-16', 'utf-16be', 'utf-32', 'utf-16le came 8bit', 'utf-16 came 8bit', 'utf-8', 'iso-8859-1']) {
      for (const send of ['SendEmail', 'SendBundle', 'SendBundle of its XML form']) {
        const known = new Set(postfix.held().map((entry) => entry.queue_id));
        const sent = sends[send](mailman, sources[source]());
        const [held] = sent ? postfix.held().filter((entry) => !known.has(entry.queue_id)) : [];
        rows.push([`${source}, ${send} to Postfix`, held ? postfix.content(held.queue_id).replace(/\n/g, '\r\n') : null]);
      }
    }
  } finally {
    await postfix.stop();
  }
  const read = python(`
import email, email.policy
out = []
for m in data:
    if m is None:
        out.append('not sent')
        continue
    part = email.message_from_bytes(m.encode('latin1'), policy=email.policy.compat32)
    out.append(part.get_payload(decode=True).decode(part.get_content_charset(), 'replace'))
print(json.dumps(out))`, rows.map(([, data]) => data));
  assert.deepEqual(rows.map(([row], i) => [row, read[i]]).filter(([, got]) => got !== text), []);
  // Ordinary text ends as it did: in its own line end, which no soft line break follows.
  for (const [row, data] of rows) {
    if (ordinary.some((source) => row.startsWith(`${source},`))) assert.equal(data?.endsWith('=\r\n'), false, row);
  }
});

test('UTF-16 or UTF-32 text without a line-end byte goes quoted-printable from every send, at aiosmtpd and Postfix with and without 8BITMIME, and a signature over it verifies', async () => {
  const text = 'ab\u65e5';
  const bom16 = Buffer.from([0xff, 0xfe]);
  const sources = {
    'utf-16le came binary': ['utf-16le', 'binary', Buffer.from(text, 'utf16le')],
    'utf-16 came binary': ['utf-16', 'binary', Buffer.concat([bom16, Buffer.from(text, 'utf16le')])],
    'utf-32be came binary': ['utf-32be', 'binary', Buffer.from([...text].flatMap((c) => {
      const code = c.codePointAt(0);
      return [0, 0, code >> 8, code & 0xff];
    }))],
    // No NUL either: 8-bit lines of bytes, whose last line end would read as one more character.
    'utf-16le came 8bit, no NUL': ['utf-16le', '8bit', Buffer.from('\u65e5\u672c', 'utf16le')],
    'utf-16le came 8bit, in an attached message': ['utf-16le', '8bit', Buffer.from(text, 'utf16le'), true],
    // Labels that the charset table reads as UTF-16 in other spellings.
    'utf16 came 8bit, in an attached message': ['utf16', '8bit', Buffer.concat([bom16, Buffer.from(text, 'utf16le')]), true],
    'utf_16be came 7bit, in an attached message': ['utf_16be', '7bit', Buffer.from(text, 'utf16le').swap16(), true],
  };
  const expected = { 'utf-16le came 8bit, no NUL': '\u65e5\u672c' };
  const mimeOf = ([charset, encoding, bytes, attached]) => {
    const leaf = Buffer.concat([Buffer.from(`MIME-Version: 1.0\r\nContent-Type: text/plain; charset=${charset}\r\n` +
      `Content-Transfer-Encoding: ${encoding}\r\n\r\n`), bytes]);
    const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: t\r\n';
    return attached ? Buffer.concat([Buffer.from(`${head}MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n` +
      '--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: c@example.com\r\nSubject: inner\r\n'), leaf, Buffer.from('\r\n--b--\r\n')])
      : Buffer.concat([Buffer.from(head), leaf]);
  };
  const loaded = (source) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(mimeOf(sources[source])));
    return email;
  };
  const sends = {
    SendEmail: (mailman, source) => mailman.SendEmail(loaded(source)),
    SendBundle: (mailman, source) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(loaded(source)));
      return mailman.SendBundle(bundle);
    },
    'SendMimeBytes of GetMimeBinary': (mailman, source) =>
      mailman.SendMimeBytes('ann@example.com', 'bob@example.org', loaded(source).GetMimeBinary()),
    'SendMimeBytes of Mime.GetMimeBytes': (mailman, source) => {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMimeBytes(mimeOf(sources[source])));
      return mailman.SendMimeBytes('ann@example.com', 'bob@example.org', mime.GetMimeBytes());
    },
  };
  const rows = [];
  // An attached message goes through the e-mail's writers alone.
  const paths = (source) => (sources[source][3] ? ['SendEmail', 'SendBundle', 'SendMimeBytes of GetMimeBinary'] : Object.keys(sends));
  for (const source of Object.keys(sources)) {
    for (const send of paths(source)) {
      const call = sends[send];
      const before = count();
      const mailman = client();
      const sent = call(mailman, source);
      const error = mailman.LastErrorText;
      mailman.CloseSmtpConnection();
      rows.push([`${source}, ${send} to aiosmtpd`, expected[source] ?? text, sent ? received(before)[0].data : error]);
    }
  }
  const root = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = root.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const work = tempFolder();
  const verified = [];
  for (const settings of ['', 'smtpd_discard_ehlo_keywords = 8bitmime']) {
    const postfix = await startPostfix(settings);
    try {
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
      const at = settings ? 'Postfix without 8BITMIME' : 'Postfix';
      const held = (sent) => {
        const known = new Set(postfix.held().map((entry) => entry.queue_id));
        if (!sent()) return mailman.LastErrorText;
        const [entry] = postfix.held().filter((item) => !known.has(item.queue_id));
        return postfix.content(entry.queue_id).replace(/^Received:.*\n(?:[ \t].*\n)*/, '').replace(/\n/g, '\r\n');
      };
      for (const source of Object.keys(sources)) {
        for (const send of ['SendEmail', 'SendMimeBytes of Mime.GetMimeBytes'].filter((path) => paths(source).includes(path)))
          rows.push([`${source}, ${send} to ${at}`, expected[source] ?? text, held(() => sends[send](mailman, source))]);
        // Signed, the part is signed as it is sent.
        const email = loaded(source);
        succeeds(email, email.SetSigningCert(ann.cert({ withKey: true })));
        email.SendSigned = true;
        const data = held(() => mailman.SendEmail(email));
        const file = work.write(`signed${verified.length}.eml`, data);
        const check = spawnSync('openssl', ['smime', '-verify', '-noverify', '-in', file, '-binary', '-out', '/dev/null']);
        verified.push([`${source}, signed, SendEmail to ${at}`, check.status === 0 ? 'verifies' : check.stderr.toString()]);
      }
    } finally {
      await postfix.stop();
    }
  }
  // Python reads each arrived message's text leaf in its charset.
  const read = python(`
import email, email.policy
out = []
for m in data:
    try:
        leaf = [p for p in email.message_from_bytes(m.encode('latin1'), policy=email.policy.compat32).walk()
                if p.get_content_type() == 'text/plain'][0]
        out.append([leaf['Content-Transfer-Encoding'], leaf.get_payload(decode=True).decode(leaf.get_content_charset())])
    except Exception as e:
        out.append(['unread', m[-300:]])
print(json.dumps(out))`, rows.map(([, , data]) => data));
  assert.deepEqual(rows.map(([row, want], i) => [row, want, read[i]])
    .filter(([, want, [encoding, got]]) => encoding !== 'quoted-printable' || got !== want), []);
  assert.deepEqual(verified.filter(([, result]) => result !== 'verifies'), []);
});
