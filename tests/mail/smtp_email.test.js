'use strict';

// Sending Email and EmailBundle objects through aiosmtpd: the envelope and the message as it arrives, Bcc,
// distribution lists, S/MIME checked by openssl cms, rendering, and the session commands.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, fails, patternBytes, python, run, runTask, startNodePeer, succeeds, tempFolder, withQueueFolder } = require('../support');
const { dkimpyKey } = require('../support/dkimpy');
const { makeRoot } = require('../support/certificates');
const { emailOf } = require('../support/loaders');
const { smimeKey } = require('../support/smime');
const { startSshd } = require('../support/sshd');
const { client, composed, count, folder, listed, received, sink, startSmtpEmailSink, stopSmtpEmailSink } = require('../support/smtp_email');

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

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

// A send or render that writes nothing leaves the e-mail as it was: a signed message keeps its Message-ID, so
// its bytes still verify at dkimpy. One that goes gives the e-mail the Message-ID that went.
test('the Message-ID changes only on the e-mail whose message went: refused and failed sends leave it, and its signature', async () => {
  const key = dkimpyKey();
  const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: hi\r\nDate: Sun, 03 Jan 2027 08:00:00 +0000\r\n' +
    'Message-ID: <kept@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n';
  const toCrlf = (bytes) => Buffer.from(bytes.toString('latin1').replace(/\r?\n/g, '\r\n'), 'latin1');
  const lf = (bytes) => Buffer.from(bytes.toString('latin1').replace(/\r\n/g, '\n'), 'latin1');
  // Bodies that no send writes under the signature as they are, and one that goes.
  const bodies = { 'a CR alone': 'line1\r.\r\nend\r\n', 'a line over 998 bytes': `${'x'.repeat(1200)}\r\n`, plain: 'one\r\ntwo\r\n' };
  const task = async (t) => (await runTask(t), t.GetResultBool());
  const bundled = (email) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    return [bundle, bundle.GetEmail(0)];
  };
  const bd = () => new quorvan.BinData();
  // Each path as [result, the e-mail that it may stamp].
  const paths = {
    SendEmail: async (m, e) => [m.SendEmail(e), e],
    SendEmailAsync: async (m, e) => [await task(m.SendEmailAsync(e)), e],
    SendQ: async (m, e) => withQueueFolder(() => { m.UncommonOptions = 'SendQ'; return [m.SendEmail(e), e]; }),
    RenderToMime: async (m, e) => [m.RenderToMime(e) !== null, e],
    RenderToMimeBytes: async (m, e) => [m.RenderToMimeBytes(e).length > 0, e],
    RenderToMimeBd: async (m, e) => [m.RenderToMimeBd(e, bd()), e],
    SendBundle: async (m, e) => { const [b, inside] = bundled(e); return [m.SendBundle(b), inside]; },
    SendBundleAsync: async (m, e) => { const [b, inside] = bundled(e); return [await task(m.SendBundleAsync(b)), inside]; },
  };
  const sends = new Set(['SendEmail', 'SendEmailAsync', 'SendBundle', 'SendBundleAsync']);
  const rows = [];
  const expected = [];
  const messages = [];
  for (const store of ['LF', 'CRLF']) {
    for (const [body, text] of Object.entries(bodies)) {
      const signed = key.sign(Buffer.from(head + text, 'latin1'));
      // The plain body goes where a server takes it; sent nowhere (no server, every recipient refused) the send
      // fails before it writes.
      const servers = body === 'plain' ? { 'no server': { SmtpPort: 9 }, 'every recipient refused': {} } : { aiosmtpd: {} };
      for (const [server, settings] of Object.entries(servers)) {
        for (const [name, send] of Object.entries(paths)) {
          if (body === 'plain' && !sends.has(name)) continue;
          const email = new quorvan.Email();
          succeeds(email, email.SetFromMimeBytes(store === 'LF' ? lf(signed) : signed));
          if (server === 'every recipient refused') {
            email.ClearTo();
            email.AddTo('', 'bad@example.org');
          }
          const mailman = client(settings);
          const [ok, stamped] = await send(mailman, email);
          rows.push([store, body, server, name, ok, stamped.GetHeaderField('Message-ID')]);
          expected.push([store, body, server, name, false, '<kept@example.com>']);
          if (server !== 'every recipient refused') messages.push(toCrlf(Buffer.from(stamped.GetMimeBinary())));
        }
      }
    }
  }
  assert.deepEqual(rows, expected);
  assert.ok(key.verify(messages).every(Boolean), JSON.stringify(key.verify(messages)));
  // The message that goes gives the e-mail the Message-ID that it went with.
  for (const [name, send] of Object.entries(paths)) {
    const before = count();
    const email = composed();
    const [ok, stamped] = await send(client(), email);
    const id = stamped.GetHeaderField('Message-ID');
    assert.ok(ok && id && id !== '<kept@example.com>', name);
    if (sends.has(name)) assert.ok(received(before).every(({ data }) => data.includes(`Message-ID: ${id}\r\n`)), name);
  }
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
      const id = email.GetHeaderField('Message-ID');
      fails(mailman, mailman.SendEmail(email));
      assert.equal(server.events().slice(events.length), 'connect\nDATA\n');
      // Without its final dot the message was not delivered: the e-mail keeps its own Message-ID.
      assert.equal(email.GetHeaderField('Message-ID'), id);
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

// Every render gives the bytes that DATA carries for the same e-mail, to a server that offers 8BITMIME as
// aiosmtpd does: a binary body holding a NUL goes base64 at any depth, a preamble that DATA cannot carry is
// left out, and a part that stands signed goes as it was signed. The text renders are compared in the UTF-8
// that their text is written in, where they give one, and MAIL FROM declares BODY=8BITMIME where DATA holds an
// 8-bit byte.
test('the renders give the DATA that SendEmail and SendBundle send, shape by shape', () => {
  const head = 'From: a@example.com\r\nTo: b@example.org\r\nSubject: s\r\nDate: Sun, 3 Jan 2027 10:00:00 +0000\r\n' +
    'Message-ID: <r.1@example.com>\r\nMIME-Version: 1.0\r\n';
  const binaryNul = 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\na\0b\r\n';
  const attached = (inner) => 'Content-Type: multipart/mixed; boundary="B1"\r\n\r\n--B1\r\nContent-Type: text/plain\r\n\r\n' +
    `outer\r\n--B1\r\nContent-Type: message/rfc822\r\n\r\nFrom: x@example.com\r\nSubject: inner\r\nMIME-Version: 1.0\r\n${inner}--B1--\r\n`;
  const { keys, sign, verifiesAsWritten } = smimeKey();
  const dkim = dkimpyKey();
  const shapes = {
    'binary NUL at the top': binaryNul,
    'binary NUL and 8-bit bytes': 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\na\0\xffb\r\n',
    'binary NUL in a part': `Content-Type: multipart/mixed; boundary="P1"\r\n\r\n--P1\r\n${binaryNul}--P1--\r\n`,
    'binary NUL attached': attached(binaryNul),
    'binary NUL attached twice': attached(`Content-Type: message/rfc822\r\n\r\nFrom: y@example.com\r\nMIME-Version: 1.0\r\n${binaryNul}`),
    'NUL in text': 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9 \0 text\r\n',
    'a line past 998': `Content-Type: text/plain\r\n\r\n${'a'.repeat(1200)}\r\n`,
    'a lone CR and LF': 'Content-Type: text/plain\r\n\r\none\rtwo\nthree\r\n',
    '8-bit text': 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9\r\n',
    'plain ASCII': 'Content-Type: text/plain\r\n\r\nplain\r\n',
    'a preamble holding a NUL': 'Content-Type: multipart/mixed; boundary="P1"\r\n\r\npre\0amble\r\n--P1\r\n' +
      'Content-Type: text/plain\r\n\r\nbody\r\n--P1--\r\n',
    // Kept signed as loaded, and sent in the bytes that were signed.
    'signed by openssl': { smime: 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9 signed\r\n' },
    // Its 8-bit data is no text: the text renders give none, as GetMime gives none.
    'signed binary data': { noText: true, smime: 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n\x01\xff data\r\n' },
    'signed by dkimpy': { dkim: 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9\r\n' },
  };
  // Each signed shape is signed once, every call loading the same bytes.
  const loaded = (body) => {
    if (body.smime) {
      const mailman = Object.assign(new quorvan.MailMan(), { AutoUnwrapSecurity: false });
      body.mime ??= keys.write('in.eml', Buffer.concat([Buffer.from(head, 'latin1'), sign(Buffer.from(body.smime, 'latin1'))]));
      return succeeds(mailman, mailman.LoadEml(body.mime));
    }
    if (body.dkim) body.mime ??= dkim.sign(head + body.dkim);
    return emailOf(body.mime ?? Buffer.from(head + body, 'latin1'));
  };
  const bundled = (body) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(loaded(body)));
    return bundle;
  };
  const utf8 = (text) => text === null ? null : Buffer.from(text, 'utf8').toString('latin1');
  const renders = {
    RenderToMimeBytes: (m, e) => m.RenderToMimeBytes(e).toString('latin1'),
    RenderToMimeBd: (m, e) => {
      const bd = new quorvan.BinData();
      return m.RenderToMimeBd(e, bd) ? bd.GetBinary().toString('latin1') : null;
    },
    RenderToMime: (m, e) => utf8(m.RenderToMime(e)),
    RenderToMimeSb: (m, e) => {
      const sb = new quorvan.StringBuilder();
      return m.RenderToMimeSb(e, sb) ? utf8(sb.GetAsString()) : null;
    },
  };
  const sends = {
    SendEmail: (m, body) => m.SendEmail(loaded(body)),
    SendBundle: (m, body) => m.SendBundle(bundled(body)),
  };
  const rows = [];
  for (const [shape, body] of Object.entries(shapes)) {
    const mailman = client({ AutoGenMessageId: false });
    for (const [sender, send] of Object.entries(sends)) {
      const before = count();
      assert.ok(send(mailman, body), `${sender}, ${shape}: ${mailman.LastErrorText}`);
      const [{ data, options }] = received(before);
      assert.ok(!data.includes('\0'), `${sender}, ${shape}`);
      if (body.smime) assert.ok(verifiesAsWritten(Buffer.from(data, 'latin1')), `${sender}, ${shape}`);
      if (body.dkim) assert.deepEqual(dkim.verify([Buffer.from(data, 'latin1')]), [true], `${sender}, ${shape}`);
      // MAIL FROM declares 8-bit data where DATA holds it, and only there.
      if (options.includes('BODY=8BITMIME') !== /[\x80-\xff]/.test(data)) rows.push(`${shape} | ${sender} | BODY | ${options}`);
      for (const [render, give] of Object.entries(renders)) {
        const mime = give(mailman, loaded(body));
        const noText = body.noText && !render.includes('Bytes') && !render.includes('Bd');
        // A message that does not end its last line has it ended by the terminator's CR LF.
        const difference = noText ? (mime === null ? '' : 'a text') : mime === null ? 'null'
          : firstDifference(data, mime.endsWith('\r\n') ? mime : `${mime}\r\n`);
        if (difference !== '') rows.push(`${shape} | ${sender} | ${render} | ${difference}`);
      }
    }
    mailman.CloseSmtpConnection();
  }
  assert.deepEqual(rows, []);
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
    assert.equal(sender.SmtpPort, sink().port);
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
