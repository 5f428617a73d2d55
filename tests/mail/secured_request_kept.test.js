'use strict';

// An e-mail that asks to be sent signed or encrypted (SendSigned, SendEncrypted) keeps that request on every
// way it is copied, rendered, stored or written, or the way refuses it: no member gives back a form that
// loses the request and lets the message go, or be stored, in the clear with success. What the SMTP sink and
// Dovecot took is read by openssl.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, fails, run, succeeds, tempFolder, withQueueFolder } = require('../support');
const { makeRoot } = require('../support/certificates');
const { arrivals, startSmtpSink } = require('../support/smtp_sink');
const { startDovecot, users } = require('../support/dovecot');

const SECRET = 'TOP SECRET TEXT';
const root = makeRoot('/CN=Request Root', { key: 'rsa' });
const ann = root.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
const bob = root.issue('/CN=Bob', { key: 'rsa', san: 'email:bob@example.org' });
const work = tempFolder();
let sink;
let dovecot;
let stored;
before(async () => {
  [sink, dovecot] = await Promise.all([startSmtpSink('plain'), startDovecot()]);
  const inbox = dovecot.maildir('anna');
  const names = () => ['new', 'cur'].flatMap((sub) => {
    const dir = path.join(inbox, sub);
    return fs.existsSync(dir) ? fs.readdirSync(dir).map((name) => path.join(sub, name)) : [];
  });
  stored = arrivals(names, (name) => fs.readFileSync(path.join(inbox, name)));
});
after(() => Promise.all([sink?.stop(), dovecot?.stop()]));

const mailMan = () => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
const modes = [
  { name: 'signed', sign: true },
  { name: 'encrypted', encrypt: true },
  { name: 'signed and encrypted', sign: true, encrypt: true },
];
const email = ({ sign, encrypt } = {}) => {
  const e = new quorvan.Email();
  Object.assign(e, { Subject: 's', From: 'ann@example.com', Body: `${SECRET}\r\n` });
  e.AddTo('', 'bob@example.org');
  if (sign) {
    succeeds(e, e.SetSigningCert(ann.cert({ withKey: true })));
    Object.assign(e, { SendSigned: true, SigningHashAlg: 'sha256' });
  }
  if (encrypt) {
    succeeds(e, e.SetEncryptCert(bob.cert()));
    Object.assign(e, { SendEncrypted: true, OaepPadding: true });
  }
  return e;
};

// What openssl finds wrong in a message that `mode` asks for, or null.
function wrongIn(bytes, mode) {
  let text = Buffer.from(bytes).toString('latin1');
  const head = text.slice(0, text.search(/\r?\n\r?\n/));
  if (mode.encrypt) {
    if (!/application\/(x-)?pkcs7-mime[^]*enveloped-data/i.test(head) || text.includes(SECRET)) return 'in the clear';
    try {
      text = run('openssl', ['cms', '-decrypt', '-in', work.write('m.eml', text), '-recip', bob.path, '-inkey', bob.keyPath])
        .toString('latin1');
    } catch {
      return 'openssl cannot decrypt it';
    }
  }
  if (mode.sign) {
    if (!/multipart\/signed/i.test(text.slice(0, text.search(/\r?\n\r?\n/)))) return 'unsigned';
    try {
      text = run('openssl', ['cms', '-verify', '-in', work.write('m.eml', text), '-CAfile', root.path, '-purpose', 'any'])
        .toString('latin1');
    } catch {
      return 'openssl does not verify it';
    }
  }
  return text.includes(SECRET) ? null : 'the content is not the body';
}

// Each way gives the bytes that went out or were stored, or throws where the call failed.
const sent = (mm, send) => {
  const n = sink.files().length;
  assert.equal(send(), true, mm.LastErrorText);
  assert.equal(sink.files().length, n + 1);
  return sink.lastReceived();
};
const carried = {
  'SendEmail': (mm, e) => sent(mm, () => mm.SendEmail(e)),
  'SendEmail of a Clone': (mm, e) => sent(mm, () => mm.SendEmail(e.Clone())),
  'SendEmail to a FileDistList': (mm, e) => {
    e.FileDistList = work.write('list.txt', 'bob@example.org\n');
    return sent(mm, () => mm.SendEmail(e));
  },
  'RenderToMime, sent by SendMime': (mm, e) => {
    const mime = mm.RenderToMime(e);
    assert.ok(mime, mm.LastErrorText);
    return sent(mm, () => mm.SendMime('ann@example.com', 'bob@example.org', mime));
  },
  'RenderToMimeBytes': (mm, e) => mm.RenderToMimeBytes(e),
  'RenderToMimeBd': (mm, e) => {
    const bd = new quorvan.BinData();
    succeeds(mm, mm.RenderToMimeBd(e, bd));
    return bd.GetBinary();
  },
  'RenderToMimeSb': (mm, e) => {
    const sb = new quorvan.StringBuilder();
    succeeds(mm, mm.RenderToMimeSb(e, sb));
    return Buffer.from(sb.GetAsString(), 'latin1');
  },
  // The queue file is written (no server is reached), then sent as it stands.
  'SendQ, its file sent': (mm, e) => withQueueFolder((queue) => {
    mm.UncommonOptions = 'SendQ';
    succeeds(mm, mm.SendEmail(e));
    mm.UncommonOptions = '';
    const [name] = fs.readdirSync(queue.path(''));
    return sent(mm, () => mm.SendMimeBytes('', '', fs.readFileSync(queue.path(name))));
  }),
};

test('every send, render and copy of an e-mail signs and encrypts it as asked, as openssl reads it', () => {
  const wrong = [];
  for (const mode of modes) {
    for (const [way, go] of Object.entries(carried)) {
      const why = wrongIn(go(mailMan(), email(mode)), mode);
      if (why) wrong.push(`${way}, ${mode.name}: ${why}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// A delivery or disposition notice that carries the whole message goes as the message asks to, as a reply or
// a forward does; one that carries its header alone holds none of its text and goes as made.
test('a notice carrying the whole e-mail is signed and encrypted as the e-mail asks', () => {
  const wrong = [];
  for (const mode of modes) {
    for (const [member, made] of [
      ['CreateReply', (e) => e.CreateReply()],
      ['CreateDsn', (e) => e.CreateDsn('Delivered.', '<r><Action>delivered</Action></r>', false)],
      ['CreateMdn', (e) => e.CreateMdn('Read.', '<r><Disposition>displayed</Disposition></r>', false)],
    ]) {
      const notice = made(email(mode));
      assert.ok(notice, member);
      Object.assign(notice, { From: 'ann@example.com' });
      notice.ClearTo();
      notice.AddTo('', 'bob@example.org');
      const why = wrongIn(sent(mailMan(), () => mailMan().SendEmail(notice)), mode);
      if (why) wrong.push(`${member}, ${mode.name}: ${why}`);
    }
  }
  assert.deepEqual(wrong, []);
  const headerOnly = email({ encrypt: true }).CreateDsn('Delivered.', '<r><Action>delivered</Action></r>', true);
  assert.equal(headerOnly.SendEncrypted, false);
  assert.ok(!headerOnly.GetMime().includes(SECRET));
});

// The XML form has no place for the request, its keys or its choices, and an append stores the MIME as it
// stands: each refuses the e-mail. Where one gave a form or stored a copy, the row says what became of it.
const loadedSent = (mm, mode, send) => {
  const n = sink.files().length;
  if (!send() || sink.files().length !== n + 1) return 'the form loads and its send fails';
  return `the form loads and is sent ${wrongIn(sink.lastReceived(), mode) ?? 'secured'}`;
};
const xmlSend = (mm, mode, xml, load) => {
  const e = new quorvan.Email();
  if (!load(e, xml)) return `the form does not load: ${e.LastErrorText}`;
  return loadedSent(mm, mode, () => mm.SendEmail(e));
};
let saved = 0;
const refusing = {
  'Email.GetXml, loaded by LoadXmlString': (mm, e, mode) => {
    const xml = e.GetXml();
    if (xml !== null || e.LastMethodSuccess) return xmlSend(mm, mode, xml, (x, t) => x.LoadXmlString(t));
    fails(e, false, /to be sent signed or encrypted has no XML form/);
    return null;
  },
  'Email.SaveXml, loaded by LoadXml': (mm, e, mode) => {
    const file = work.path(`one-${saved++}.xml`);
    const ok = e.SaveXml(file);
    if (ok || fs.existsSync(file)) return xmlSend(mm, mode, file, (x, f) => x.LoadXml(f));
    fails(e, ok, /to be sent signed or encrypted has no XML form/);
    return null;
  },
  'MailMan.LoadXmlEmailString of GetXml': (mm, e, mode) => {
    const xml = e.GetXml();
    if (xml === null) return null;
    const loaded = mm.LoadXmlEmailString(xml);
    return loaded ? loadedSent(mm, mode, () => mm.SendEmail(loaded)) : 'the form does not load';
  },
  'EmailBundle.LoadXmlString of GetXml, SendBundle': (mm, e, mode) => {
    const xml = e.GetXml();
    if (xml === null) return null;
    const b = new quorvan.EmailBundle();
    if (!b.LoadXmlString(`<email_bundle>${xml.replace(/^<\?xml[^>]*>\s*/, '')}</email_bundle>`)) return 'the form does not load';
    return loadedSent(mm, mode, () => mm.SendBundle(b));
  },
  'Imap.AppendMail at Dovecot': (mm, e, mode) => {
    const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    const ok = imap.AppendMail('INBOX', e);
    const log = imap.LastErrorText;
    imap.Disconnect();
    const added = stored();
    if (ok || added.length) return `appended (${ok}) and stored ${added.length ? wrongIn(added[0], mode) ?? 'secured' : 'nothing'}`;
    assert.match(log, /to be sent signed or encrypted[^]*nothing was appended/);
    return null;
  },
};

test('the XML form and an IMAP append refuse an e-mail to be sent signed or encrypted', () => {
  const wrong = [];
  for (const mode of modes) {
    for (const [way, go] of Object.entries(refusing)) {
      const e = email(mode);
      const why = go(mailMan(), e, mode);
      if (why) wrong.push(`${way}, ${mode.name}: ${why}`);
      // The refusal leaves the e-mail as it was: it still goes out as asked.
      const again = wrongIn(carried.SendEmail(mailMan(), e), mode);
      if (again) wrong.push(`${way}, ${mode.name}, then SendEmail: ${again}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('GetMime and SaveEml give the message unsigned and unencrypted, as it stands before a send', () => {
  for (const mode of modes) {
    const e = email(mode);
    const file = work.path('s.eml');
    succeeds(e, e.SaveEml(file));
    for (const mime of [e.GetMime(), e.GetMimeBinary().toString('latin1'), fs.readFileSync(file, 'latin1')]) {
      assert.doesNotMatch(mime, /pkcs7/i, mode.name);
      assert.match(mime, new RegExp(SECRET), mode.name);
    }
    assert.equal(wrongIn(carried.SendEmail(mailMan(), e), mode), null, mode.name);
  }
});

test('a plain e-mail, and one whose request was taken back, keep their XML form and are appended', () => {
  const taken = email({ sign: true, encrypt: true });
  Object.assign(taken, { SendSigned: false, SendEncrypted: false });
  for (const e of [email(), taken]) {
    const xml = succeeds(e, e.GetXml());
    const back = new quorvan.Email();
    succeeds(back, back.LoadXmlString(xml));
    assert.match(carried.SendEmail(mailMan(), back).toString('latin1'), new RegExp(SECRET));
    succeeds(e, e.SaveXml(work.path('plain.xml')));
    const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.AppendMail('INBOX', e));
    imap.Disconnect();
    const added = stored();
    assert.equal(added.length, 1);
    assert.match(added[0].toString('latin1'), new RegExp(SECRET));
  }
});
