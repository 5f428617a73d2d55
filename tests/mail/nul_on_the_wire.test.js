'use strict';

// SMTP DATA and an IMAP APPEND literal carry no NUL. A message that would hold one as written, in a binary
// body, in an attached message's body or in MIME given as it stands, fails every send and append path before
// a byte of it goes out: Postfix, aiosmtpd over STARTTLS and Dovecot hold nothing of it. Where a writer puts the
// body in a transfer encoding (an e-mail's 8bit text goes quoted-printable, and so does the text/plain without
// a type in an attached message, its binary data base64, as
// `AppendMail` writes binary bodies) the message goes, and no NUL arrives. A NUL in an attachment written in base64 is data like any
// other, and arrives unchanged.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, run, runTask, startPeer, succeeds, tempFolder, withQueueFolder } = require('../support');
const { startPostfix } = require('../support/postfix');
const { startDovecot, users } = require('../support/dovecot');

const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: nul\r\nMIME-Version: 1.0\r\n';
const certs = tempFolder();
run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
  '-keyout', certs.path('key.pem'), '-out', certs.path('cert.pem')]);
// A part signed by OpenSSL over its bytes, a binary body holding a NUL among them: the MIME sends keep them;
// the e-mail, which takes the content out of its signed layer as it loads, writes that data in base64.
const signedBinary = () => {
  const inner = certs.write('inner.mime', 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nbin\0ary\r\n');
  const signed = run('openssl', ['smime', '-sign', '-binary', '-crlfeol', '-in', inner, '-signer', certs.path('cert.pem'),
    '-inkey', certs.path('key.pem')]).toString('latin1');
  return `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: nul\r\n${signed}`;
};
// The shapes that hold a NUL as written, each as MIME.
const shapes = {
  'a binary body': `${head}Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nbin\0ary\r\n`,
  "an attached message's body": `${head}Content-Type: multipart/mixed; boundary="M1"\r\n\r\n--M1\r\n` +
    'Content-Type: text/plain\r\n\r\nouter\r\n--M1\r\nContent-Type: message/rfc822\r\n\r\n' +
    'Subject: inner\r\nFrom: a@example.test\r\n\r\nattached\0body\r\n--M1--\r\n',
  'an 8bit text body': `${head}Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\u00e9 \0 text\r\n`,
  'a binary body in a signed part': signedBinary(),
  'data in an attached message': `${head}Content-Type: multipart/mixed; boundary="M1"\r\n\r\n--M1\r\n` +
    'Content-Type: text/plain\r\n\r\nouter\r\n--M1\r\nContent-Type: message/rfc822\r\n\r\n' +
    'Subject: inner\r\nFrom: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n' +
    'Content-Transfer-Encoding: 8bit\r\n\r\nbin\0ary\r\n--M1--\r\n',
};
const emailOf = (mime) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(Buffer.from(mime, 'latin1')));
  return email;
};
// An ordinary message whose attachment holds NULs, written in base64.
const attachmentBytes = Buffer.from([0, 1, 2, 0, 0, 0x41, 0xff, 0, 0x0d, 0x0a, 0]);
const ordinary = () => {
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'with data', From: 'ann@example.com', Body: 'see the attachment' });
  succeeds(email, email.AddTo('Bob', 'bob@example.org'));
  succeeds(email, email.AddDataAttachment2('data.bin', attachmentBytes, 'application/octet-stream'));
  return email;
};

// Every path that sends `mime`, each as `send(mailman)`; the async forms give their task's result.
function sendPaths(mime, settings) {
  const lists = tempFolder();
  const bytes = Buffer.from(mime, 'latin1');
  const task = async (t) => {
    await runTask(t);
    return t.GetResultBool();
  };
  const bundle = () => {
    const b = new quorvan.EmailBundle();
    succeeds(b, b.AddEmail(emailOf(mime)));
    return b;
  };
  return {
    SendEmail: (m) => m.SendEmail(emailOf(mime)),
    SendEmailAsync: (m) => task(m.SendEmailAsync(emailOf(mime))),
    SendBundle: (m) => m.SendBundle(bundle()),
    SendBundleAsync: (m) => task(m.SendBundleAsync(bundle())),
    SendMime: (m) => m.SendMime('ann@example.com', 'bob@example.org', mime),
    SendMimeBytes: (m) => m.SendMimeBytes('ann@example.com', 'bob@example.org', bytes),
    SendMimeBytesAsync: (m) => task(m.SendMimeBytesAsync('ann@example.com', 'bob@example.org', bytes)),
    SendMimeBd: (m) => {
      const bd = new quorvan.BinData();
      bd.AppendBinary(bytes);
      return m.SendMimeBd('ann@example.com', 'bob@example.org', bd);
    },
    SendMimeToList: (m) => m.SendMimeToList('ann@example.com', lists.write('list.txt', 'bob@example.org\r\n'), mime),
    // The queue file is written (no server is reached), then sent as it stands.
    'SendQ, its file sent': (m) => {
      const file = withQueueFolder((queue) => {
        const writer = Object.assign(new quorvan.MailMan(), settings, { UncommonOptions: 'SendQ' });
        succeeds(writer, writer.SendEmail(emailOf(mime)));
        return fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
      });
      return m.SendMimeBytes('', '', file);
    },
  };
}

// The rows where the writer encodes the body, so that the message goes without a NUL: the attached message's
// body, which has no type, is the text/plain that it is by default, and goes quoted-printable as that does.
const encodes = new Set([
  ...['SendEmail', 'SendEmailAsync', 'SendBundle', 'SendBundleAsync', 'SendQ, its file sent']
    .flatMap((m) => [`${m}, an 8bit text body`, `${m}, a binary body`, `${m}, a binary body in a signed part`,
      `${m}, data in an attached message`, `${m}, an attached message's body`]),
  ...['AppendMail', 'AppendMailAsync'].flatMap((m) => [`${m}, a binary body`, `${m}, an 8bit text body`, `${m}, a binary body in a signed part`,
    `${m}, data in an attached message`, `${m}, an attached message's body`]),
]);

let postfix;
let aiosmtpd;
let dovecot;
before(async () => {
  postfix = await startPostfix();
  const mail = tempFolder();
  aiosmtpd = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, 'smtp_server.py'), 'starttls',
    String(port), mail.path(''), certs.path('cert.pem'), certs.path('key.pem')]);
  aiosmtpd.stored = () => fs.readdirSync(mail.path('')).filter((name) => name.endsWith('.eml')).map((name) => mail.path(name));
  dovecot = await startDovecot();
});
after(async () => Promise.all([postfix, aiosmtpd, dovecot].filter(Boolean).map((server) => server.stop())));

const refusedSend = (mailman, result, where) => {
  assert.equal(result, false, where);
  assert.equal(mailman.SmtpFailReason, 'DataFailure', where);
  assert.match(mailman.LastErrorText, /holds a NUL, which SMTP DATA cannot carry; nothing was sent/, where);
  assert.doesNotMatch(mailman.SmtpSessionLog, /MAIL FROM|DATA/, where);
};

test('every send path refuses a message holding a NUL before MAIL FROM: Postfix and aiosmtpd over STARTTLS hold nothing', async () => {
  const peers = {
    Postfix: { server: postfix, settings: {}, stored: () => new Map(postfix.held().map((entry) => [entry.queue_id, entry])) },
    'aiosmtpd, STARTTLS': { server: aiosmtpd, settings: { StartTLS: true, RequireSslCertVerify: false }, stored: () => new Map(aiosmtpd.stored().map((file) => [file, file])) },
  };
  let refused = 0;
  for (const [peer, { server, settings: extra, stored }] of Object.entries(peers)) {
    const text = (entry) => (peer === 'Postfix' ? postfix.content(entry.queue_id) : fs.readFileSync(entry, 'latin1'));
    const settings = { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20, ...extra };
    for (const [shape, mime] of Object.entries(shapes)) {
      for (const [member, send] of Object.entries(sendPaths(mime, settings))) {
        const where = `${member}, ${shape}, ${peer}`;
        const before = stored();
        const mailman = Object.assign(new quorvan.MailMan(), settings);
        const result = await send(mailman);
        if (encodes.has(`${member}, ${shape}`)) {
          assert.equal(result, true, `${where}: ${mailman.LastErrorText}`);
          const added = [...stored()].filter(([key]) => !before.has(key));
          assert.equal(added.length, 1, where);
          // A body before a delimiter ends without the line end, which is the delimiter's.
          const encoded = { 'an 8bit text body': '=00', 'data in an attached message': 'YmluAGFyeQ==',
            "an attached message's body": 'attached=00body' }[shape] ??
            Buffer.from('bin\0ary\r\n').toString('base64');
          assert.ok(!text(added[0][1]).includes('\0') && text(added[0][1]).includes(encoded), where);
        } else {
          refusedSend(mailman, result, where);
          assert.equal(stored().size, before.size, where);
          refused++;
        }
        // The connection stays usable: the ordinary message goes next on it.
        succeeds(mailman, mailman.SendEmail(ordinary()));
        mailman.CloseSmtpConnection();
      }
    }
  }
  assert.equal(refused, 50);
});

test('an attachment holding NULs in base64 reaches Postfix unchanged, by the e-mail and the MIME sends', () => {
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port });
  const rendered = succeeds(mailman, mailman.RenderToMimeBytes(ordinary()));
  assert.ok(!rendered.includes(0));
  const sends = {
    SendEmail: () => mailman.SendEmail(ordinary()),
    SendMimeBytes: () => mailman.SendMimeBytes('ann@example.com', 'bob@example.org', rendered),
  };
  for (const [member, send] of Object.entries(sends)) {
    const known = new Set(postfix.held().map((entry) => entry.queue_id));
    succeeds(mailman, send());
    const added = postfix.held().filter((entry) => !known.has(entry.queue_id));
    assert.equal(added.length, 1, member);
    const stored = new quorvan.Email();
    succeeds(stored, stored.SetFromMimeBytes(Buffer.from(postfix.content(added[0].queue_id).replace(/\n/g, '\r\n'), 'latin1')));
    assert.equal(stored.NumAttachments, 1, member);
    assert.deepEqual(Buffer.from(succeeds(stored, stored.GetAttachmentData(0))), attachmentBytes, member);
  }
});

function imapSession() {
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port, KeepSessionLog: true });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  return imap;
}
const messagesIn = (imap) => {
  succeeds(imap, imap.SelectMailbox('INBOX'));
  return imap.NumMessages;
};
// The messages of anna's inbox as Dovecot stores them, by their files' names without the flags.
const stored = () => {
  const maildir = dovecot.maildir('anna');
  return new Map(['new', 'cur'].flatMap((folder) => {
    const dir = path.join(maildir, folder);
    return fs.existsSync(dir) ? fs.readdirSync(dir).map((name) => [name.split(':')[0], path.join(dir, name)]) : [];
  }));
};

test('every append path refuses a message holding a NUL, sending no APPEND; the ordinary message appends', async () => {
  const task = async (t) => {
    await runTask(t);
    return t.GetResultBool();
  };
  const date = 'Tue, 5 Jan 2021 10:00:00 +0000';
  const appends = {
    AppendMime: (imap, mime) => imap.AppendMime('INBOX', mime),
    AppendMimeAsync: (imap, mime) => task(imap.AppendMimeAsync('INBOX', mime)),
    AppendMimeWithDateStr: (imap, mime) => imap.AppendMimeWithDateStr('INBOX', mime, date),
    AppendMimeWithFlags: (imap, mime) => imap.AppendMimeWithFlags('INBOX', mime, true, false, false, false),
    AppendMimeWithFlagsSb: (imap, mime) => {
      const sb = new quorvan.StringBuilder();
      sb.Append(mime);
      return imap.AppendMimeWithFlagsSb('INBOX', sb, false, true, false, false);
    },
    AppendMail: (imap, mime) => imap.AppendMail('INBOX', emailOf(mime)),
    AppendMailAsync: (imap, mime) => task(imap.AppendMailAsync('INBOX', emailOf(mime))),
  };
  const imap = imapSession();
  for (const [shape, mime] of Object.entries(shapes)) {
    for (const [member, append] of Object.entries(appends)) {
      const where = `${member}, ${shape}`;
      const before = stored();
      const sent = imap.SessionLog.length;
      const result = await append(imap, mime);
      if (encodes.has(where)) {
        assert.equal(result, true, `${where}: ${imap.LastErrorText}`);
        const added = [...stored()].filter(([key]) => !before.has(key));
        assert.equal(added.length, 1, where);
        assert.ok(!fs.readFileSync(added[0][1], 'latin1').includes('\0'), where);
        continue;
      }
      assert.equal(result, false, where);
      assert.match(imap.LastErrorText, /holds a NUL, which an IMAP literal cannot carry; nothing was appended/, where);
      assert.doesNotMatch(imap.SessionLog.slice(sent), /APPEND/, where);
      assert.deepEqual([...stored().keys()], [...before.keys()], where);
    }
  }
  const before = messagesIn(imap);
  succeeds(imap, imap.AppendMail('INBOX', ordinary()));
  assert.equal(messagesIn(imap), before + 1);
  const fetched = succeeds(imap, imap.FetchSingle(before + 1, false));
  assert.deepEqual(Buffer.from(succeeds(fetched, fetched.GetAttachmentData(0))), attachmentBytes);
  imap.Disconnect();
});
