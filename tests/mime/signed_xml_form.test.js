'use strict';

// A multipart/signed goes through the XML form with its first part in the bytes that were signed: every
// writer and loader of the form gives them back exactly, so that openssl verifies what is written after the
// round trip, and the part that is shown is the part that is verified.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const fs = require('node:fs');
const { fails, python, quorvan, run, succeeds, tempFolder } = require('../support');
const { makeRoot } = require('../support/certificates');

const folder = tempFolder();
const root = makeRoot();
const alice = root.issue('/CN=Alice', { key: 'rsa' });
let files = 0;
const file = (name, content) => folder.write(`${++files}-${name}`, content);

// The content that openssl signs, shaped as no tree of fields writes it again: names in lower case, a fold,
// blanks kept, a multipart with an attachment, 8-bit text.
const contents = {
  text: 'Content-Type: text/plain; charset=utf-8\r\n\r\nplain part',
  'odd fields': 'content-type:  text/plain;\r\n\tcharset="utf-8"\r\nX-Note:   two  blanks\r\n\r\nplain part \r\nline',
  multipart: 'Content-Type: multipart/mixed;\r\n boundary="M1"\r\n\r\n--M1\r\nContent-Type: text/plain\r\n\r\nplain part\r\n' +
    '--M1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n' +
    'Content-Disposition: attachment; filename="a.bin"\r\n\r\nAAECAwQ=\r\n--M1--',
  '8-bit': 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nplain part: café ☕',
};

// A detached signature by openssl over the content, in a multipart/signed as a mail program sends it.
function signedBy(content) {
  const signature = run('openssl', ['cms', '-sign', '-binary', '-in', file('content.mime', content), '-signer', alice.path,
    '-inkey', alice.keyPath, '-outform', 'DER']);
  return Buffer.from(['From: a@example.test', 'To: b@example.test', 'Subject: signed', 'MIME-Version: 1.0',
    'Content-Type: multipart/signed; protocol="application/pkcs7-signature"; micalg=sha-256; boundary="S1"', '',
    '--S1', content, '--S1', 'Content-Type: application/pkcs7-signature; name=smime.p7s',
    'Content-Transfer-Encoding: base64', 'Content-Disposition: attachment; filename=smime.p7s', '',
    signature.toString('base64').replace(/.{76}/g, '$&\r\n'), '--S1--', ''].join('\r\n'));
}

// The content that openssl verifies in the written message; it throws where the signature fails.
const verified = (mime) => run('openssl', ['cms', '-verify', '-CAfile', root.path, '-in', file('written.eml', mime)]);

const mimeXml = (signed) => {
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(signed));
  return mime.GetXml();
};
const bundleOf = (xml) => `<email_bundle>\n${xml.replace(/^<\?xml[^>]*>\s*/, '')}</email_bundle>\n`;

// Each path from a signed message through the XML form to the MIME that is written. An e-mail read from the
// form keeps the multipart/signed; a bundle unwraps each e-mail, and gives the content that it verified.
const mailman = new quorvan.MailMan();
const mimeFrom = (mime, loaded) => (succeeds(mime, loaded), mime.GetMimeBytes());
const emailFrom = (email, loaded = true) => (succeeds(email, loaded), email.GetMimeBinary());
const fromBundle = (bundle) => {
  assert.ok(bundle && bundle.MessageCount === 1, 'the bundle holds the e-mail');
  const email = bundle.GetEmail(0);
  assert.deepEqual([email.ReceivedSigned, email.SignaturesValid], [true, true], email.LastErrorText);
  return { unwrapped: email.GetMimeBinary() };
};
const paths = {
  'Mime.LoadXml': (xml) => { const m = new quorvan.Mime(); return mimeFrom(m, m.LoadXml(xml)); },
  'Mime.LoadXmlFile': (xml) => { const m = new quorvan.Mime(); return mimeFrom(m, m.LoadXmlFile(file('m.xml', xml))); },
  'Mime.SaveXml, LoadXmlFile': (xml) => {
    const first = new quorvan.Mime();
    succeeds(first, first.LoadXml(xml));
    const saved = folder.path(`${++files}-saved.xml`);
    succeeds(first, first.SaveXml(saved));
    const m = new quorvan.Mime();
    return mimeFrom(m, m.LoadXmlFile(saved));
  },
  'Email.SetFromXmlText': (xml) => { const e = new quorvan.Email(); return emailFrom(e, e.SetFromXmlText(xml)); },
  'Email.LoadXmlString': (xml) => { const e = new quorvan.Email(); return emailFrom(e, e.LoadXmlString(xml)); },
  'Email.LoadXml': (xml) => { const e = new quorvan.Email(); return emailFrom(e, e.LoadXml(file('e.xml', xml))); },
  'MailMan.LoadXmlEmailString': (xml) => emailFrom(mailman.LoadXmlEmailString(xml)),
  'MailMan.LoadXmlEmail': (xml) => emailFrom(mailman.LoadXmlEmail(file('e.xml', xml))),
  // The e-mail's own writers of the form, read back by its loaders and by Mime.
  'Email.GetXml, SetFromXmlText': (xml) => {
    const first = new quorvan.Email();
    succeeds(first, first.SetFromXmlText(xml));
    const e = new quorvan.Email();
    return emailFrom(e, e.SetFromXmlText(first.GetXml()));
  },
  'Email.SaveXml, Mime.LoadXmlFile': (xml) => {
    const first = new quorvan.Email();
    succeeds(first, first.SetFromXmlText(xml));
    const saved = folder.path(`${++files}-saved.xml`);
    succeeds(first, first.SaveXml(saved));
    const m = new quorvan.Mime();
    return mimeFrom(m, m.LoadXmlFile(saved));
  },
  'EmailBundle.LoadXmlString': (xml) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.LoadXmlString(bundleOf(xml)));
    return fromBundle(bundle);
  },
  'EmailBundle.LoadXml': (xml) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.LoadXml(file('b.xml', bundleOf(xml))));
    return fromBundle(bundle);
  },
  'MailMan.LoadXmlString': (xml) => fromBundle(mailman.LoadXmlString(bundleOf(xml))),
  // A bundle keeps an e-mail added to it left signed, as it was given.
  'Email.SetFromXmlText, EmailBundle.AddEmail': (xml) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromXmlText(xml));
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    return emailFrom(bundle.GetEmail(0));
  },
};

test('every writer and loader of the XML form keeps the signed content, which openssl verifies after the round trip', () => {
  const failed = [];
  for (const [shape, content] of Object.entries(contents)) {
    const signed = signedBy(content);
    assert.equal(verified(signed).toString(), content, 'the fixture verifies');
    const xml = mimeXml(signed);
    for (const [name, path] of Object.entries(paths)) {
      try {
        const out = path(xml);
        // A bundle's e-mail is the content that it verified.
        if (out.unwrapped) assert.match(out.unwrapped.toString(), /plain part/);
        else assert.equal(verified(out).toString(), content);
      } catch (e) {
        failed.push(`${shape} / ${name}: ${e.message.split('\n').slice(0, 3).join(' ')}`);
      }
    }
  }
  assert.deepEqual(failed, []);
});

const nested = (levels) => (levels === 0 ? 'Content-Type: text/plain\r\n\r\ndeep'
  : `Content-Type: multipart/mixed; boundary="b${levels}"\r\n\r\n--b${levels}\r\n${nested(levels - 1)}\r\n--b${levels}--`);

test('the part read from the form is the part in its signed bytes: shown, verified and unwrapped alike', () => {
  const content = contents.multipart;
  const xml = mimeXml(signedBy(content));
  // A form whose tree of the first part says other text than the bytes signed.
  const forged = xml.replace('<![CDATA[plain part]]>', '<![CDATA[pay Mallory]]>');
  assert.notEqual(forged, xml);
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadXml(forged));
  assert.equal(mime.GetPart(0).GetPart(0).GetBodyDecoded(), 'plain part');
  assert.equal(verified(mime.GetMimeBytes()).toString(), content);
  succeeds(mime, mime.UnwrapSecurity());
  assert.equal(mime.GetPart(0).GetBodyDecoded(), 'plain part');
  assert.equal(mime.GetPart(1).GetBodyBinary().toString('hex'), '0001020304');

  // Signed bytes that are not what the writer gives fail every loader of Mime and Email, which keep what they
  // held; and a bundle leaves that e-mail out.
  const encoded = xml.match(/<signed_content>([^<]*)<\/signed_content>/)[1];
  for (const [damage, text] of [
    ['a cut group', xml.replace(encoded, encoded.trim().slice(0, -2))],
    ['outside the alphabet', xml.replace(encoded, `@${encoded}`)],
    ['empty', xml.replace(encoded, '')],
    ['parts nested deeper than a load reads', xml.replace(encoded, Buffer.from(nested(70)).toString('base64'))],
    // The form's loaders refuse a header field holding a NUL in its tree, and in its signed bytes alike.
    ['a header field holding a NUL', xml.replace(encoded, Buffer.from('Content-Type: text/plain\r\nX-A: a\0b\r\n\r\nx').toString('base64'))],
  ]) {
    const held = new quorvan.Mime();
    succeeds(held, held.LoadMime('Content-Type: text/plain\r\n\r\nheld\r\n'));
    assert.equal(held.LoadXml(text), false, damage);
    assert.equal(held.GetBodyDecoded(), 'held\r\n', damage);
    const email = new quorvan.Email();
    email.Subject = 'kept';
    assert.equal(email.SetFromXmlText(text), false, damage);
    assert.equal(email.Subject, 'kept', damage);
    const bundle = new quorvan.EmailBundle();
    bundle.LoadXmlString(bundleOf(text));
    assert.equal(bundle.MessageCount, 0, damage);
  }
});

test('a signed message in the form without its signed bytes, as earlier versions wrote it, loads with its content', () => {
  const signed = signedBy(contents.multipart);
  const older = mimeXml(signed).replace(/\s*<signed_content>[^<]*<\/signed_content>/, '');
  assert.doesNotMatch(older, /signed_content/);
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadXml(older));
  const email = new quorvan.Email();
  succeeds(email, email.SetFromXmlText(older));
  const read = python(`
import email
out = []
for m in data:
    msg = email.message_from_bytes(bytes.fromhex(m))
    first = msg.get_payload(0)
    out.append([msg.get_content_type(), first.get_content_type(), first.get_payload(0).get_payload(),
                first.get_payload(1).get_payload(decode=True).hex()])
print(json.dumps(out))`, [mime.GetMimeBytes(), email.GetMimeBinary()].map((b) => Buffer.from(b).toString('hex')));
  for (const parts of read) assert.deepEqual(parts, ['multipart/signed', 'multipart/mixed', 'plain part', '0001020304']);
});

// Kept signed messages, each given to an edit and read by every writer of its MIME: the writers write the
// edited tree (which no longer verifies) and, without an edit, the signed bytes (which verify).
// Quoted-printable text that no writer of the tree gives back so: a blank before a line end, a soft break.
const qpText = 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n' +
  'plain part: caf=C3=A9=20\r\nsoft=\r\nbreak';
const editable = {
  text: qpText,
  attachment: `Content-Type: multipart/mixed; boundary="M1"\r\n\r\n--M1\r\n${qpText}\r\n--M1\r\n` +
    'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n' +
    'Content-Disposition: attachment; filename="a.bin"\r\n\r\nAAECAwQ=\r\n--M1--',
};
const verifies = (mime) => { try { verified(mime); return true; } catch { return false; } };
const emailLoads = {
  'Email.LoadXmlString': (signed) => { const e = new quorvan.Email(); succeeds(e, e.LoadXmlString(mimeXml(signed))); return e; },
  'MailMan.LoadEml, no unwrapping': (signed) => {
    const mm = new quorvan.MailMan();
    mm.AutoUnwrapSecurity = false;
    return mm.LoadEml(file('signed.eml', signed));
  },
};
const emailWriters = {
  GetMimeBinary: (e) => e.GetMimeBinary(),
  GetMime: (e) => Buffer.from(e.GetMime()),
  SaveEml: (e) => { const to = folder.path(`${++files}-saved.eml`); succeeds(e, e.SaveEml(to)); return fs.readFileSync(to); },
  'GetXml, LoadXmlString': (e) => { const r = new quorvan.Email(); succeeds(r, r.LoadXmlString(e.GetXml())); return r.GetMimeBinary(); },
};
// [edit, what the written message then holds, the writers that show it]; null: the signed bytes stay. The XML
// form carries text in UTF-8 and its label, not the charset that the message was given.
const emailEdits = [
  ['text', 'none', () => {}, null],
  ['attachment', 'none', () => {}, null],
  ['attachment', 'Subject, outside the signed part', (e) => { e.Subject = 'après'; }, null],
  ['text', 'Body', (e) => { e.Body = 'CHANGED'; }, /^(?![\s\S]*plain part)[\s\S]*CHANGED/],
  ['text', 'SetTextBody', (e) => e.SetTextBody('CHANGED', 'text/plain'), /^(?![\s\S]*plain part)[\s\S]*CHANGED/],
  ['text', 'AppendToBody', (e) => e.AppendToBody(' CHANGED'), /plain part[\s\S]*CHANGED/],
  ['text', 'Charset', (e) => { e.Charset = 'iso-8859-1'; }, /charset=(")?iso-8859-1/, ['GetMimeBinary', 'GetMime', 'SaveEml']],
  ['attachment', 'DropAttachments', (e) => e.DropAttachments(), /^(?![\s\S]*a\.bin)/],
  ['attachment', 'AddStringAttachment', (e) => e.AddStringAttachment('n.txt', 'new'), /n\.txt/],
  ['attachment', 'SetAttachmentFilename', (e) => e.SetAttachmentFilename(0, 'renamed.bin'), /renamed\.bin/],
];

test('an edit of a kept signed e-mail is written by every writer; the signed bytes go out only while it has none', () => {
  const signed = Object.fromEntries(Object.entries(editable).map(([shape, content]) => [shape, signedBy(content)]));
  const failed = [];
  for (const [load, loadIt] of Object.entries(emailLoads)) {
    for (const [shape, edit, change, holds, shownBy = Object.keys(emailWriters)] of emailEdits) {
      for (const writer of shownBy) {
        const write = emailWriters[writer];
        const row = `${load} / ${shape} / ${edit} / ${writer}`;
        try {
          const email = loadIt(signed[shape]);
          assert.ok(email, 'loaded');
          change(email);
          const out = write(email);
          assert.ok(out && out.length > 0, `written: ${email.LastErrorText.slice(-300)}`);
          if (holds) {
            assert.match(out.toString('latin1'), holds);
            assert.equal(verifies(out), false, 'the edited message does not verify');
          } else {
            assert.equal(verified(out).toString(), editable[shape]);
          }
        } catch (e) {
          failed.push(`${row}: ${e.message.split('\n').slice(0, 2).join(' ')}`);
        }
      }
    }
  }
  assert.deepEqual(failed, []);
});

test('an edit of a kept signed Mime part is written, and its signature is then found invalid', () => {
  const signed = signedBy(editable.attachment);
  const loads = {
    LoadMimeBytes: (m) => m.LoadMimeBytes(signed),
    LoadXml: (m) => m.LoadXml(mimeXml(signed)),
  };
  const writers = {
    GetMimeBytes: (m) => m.GetMimeBytes(),
    GetMime: (m) => Buffer.from(m.GetMime()),
    'GetXml, LoadXml': (m) => { const r = new quorvan.Mime(); succeeds(r, r.LoadXml(m.GetXml())); return r.GetMimeBytes(); },
  };
  const edits = [
    ['none', () => {}, null],
    ['the message Subject', (m) => m.SetHeaderField('Subject', 'changed'), null],
    ['SetBodyFromPlainText of the text part', (m) => m.GetPart(0).GetPart(0).SetBodyFromPlainText('CHANGED'), /CHANGED/],
    ['SetHeaderField of the signed part', (m) => m.GetPart(0).SetHeaderField('X-Added', 'yes'), /X-Added: yes/i],
    ['RemovePart of the attachment', (m) => m.GetPart(0).RemovePart(1), /^(?![\s\S]*a\.bin)/],
  ];
  const failed = [];
  for (const [load, loadIt] of Object.entries(loads)) {
    for (const [edit, change, holds] of edits) {
      for (const [writer, write] of Object.entries(writers)) {
        try {
          const mime = new quorvan.Mime();
          succeeds(mime, loadIt(mime));
          change(mime);
          const out = write(mime);
          if (holds) {
            assert.match(out.toString('latin1'), holds);
            assert.equal(verifies(out), false, 'the edited message does not verify');
          } else {
            assert.equal(verified(out).toString(), editable.attachment);
          }
        } catch (e) {
          failed.push(`${load} / ${edit} / ${writer}: ${e.message.split('\n').slice(0, 2).join(' ')}`);
        }
      }
      // The check of the signature reads the part as it now stands.
      const mime = new quorvan.Mime();
      succeeds(mime, loadIt(mime));
      change(mime);
      if (holds && mime.Verify()) failed.push(`${load} / ${edit} / Verify: a changed part verifies`);
    }
  }
  assert.deepEqual(failed, []);
});

test('a kept signed part whose header holds a NUL fails every writer, as any part does', () => {
  const signed = signedBy('Content-Type: text/plain\r\nX-A: a\0b\r\n\r\nplain part');
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(signed));
  for (const [writer, write] of [['GetMimeBytes', () => mime.GetMimeBytes()], ['GetMime', () => mime.GetMime()]]) {
    const out = write();
    assert.ok(!out || out.length === 0, writer);
    assert.equal(mime.LastMethodSuccess, false, writer);
  }
  const mm = new quorvan.MailMan();
  mm.AutoUnwrapSecurity = false;
  const email = mm.LoadEml(file('nul.eml', signed));
  assert.ok(email, mm.LastErrorText);
  assert.equal(email.GetMimeBinary().length, 0);
  assert.equal(email.LastMethodSuccess, false);
  assert.equal(email.GetMime(), null);
  assert.equal(email.GetXml(), null);
});

test('no writer puts out a NUL held in the signed bytes, in a field name or a parameter as in a value', () => {
  const shapes = {
    'field name': 'Content-Type: text/plain\r\nX-B\0ad: ab\r\n\r\nplain part',
    parameter: 'Content-Type: text/plain; charset="utf\0-8"\r\n\r\nplain part',
  };
  const failed = [];
  for (const [shape, content] of Object.entries(shapes)) {
    const signed = signedBy(content);
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(signed));
    const mm = new quorvan.MailMan();
    mm.AutoUnwrapSecurity = false;
    const email = mm.LoadEml(file('nul.eml', signed));
    assert.ok(email, mm.LastErrorText);
    const written = {
      'Mime.GetMimeBytes': mime.GetMimeBytes(),
      'Mime.GetMime': Buffer.from(mime.GetMime() ?? ''),
      'Email.GetMimeBinary': email.GetMimeBinary(),
      'MailMan.RenderToMimeBytes': mm.RenderToMimeBytes(email),
    };
    for (const [writer, out] of Object.entries(written)) if (out.includes(0)) failed.push(`${shape}, ${writer}`);
  }
  assert.deepEqual(failed, []);
});

// A signature over bytes holding a NUL in a body is checked against those bytes, which no writer then puts out.
// (A NUL in the signed header leaves a tree that cannot be written, so no check can tell it unchanged: such a
// signature is found invalid.)
test('a signature over bytes holding a NUL verifies where openssl verifies it', () => {
  const shapes = {
    '8bit body': 'Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\nsig\0ned',
    'binary body': 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nbin\0ary',
    ordinary: 'Content-Type: text/plain\r\n\r\nsigned body',
  };
  const failed = [];
  for (const [shape, content] of Object.entries(shapes)) {
    const signed = signedBy(content);
    verified(signed);
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(signed));
    if (!mime.UnwrapSecurity()) failed.push(`${shape}, Mime.UnwrapSecurity`);
    const email = new quorvan.MailMan().LoadEml(file('nul.eml', signed));
    if (!email?.SignaturesValid) failed.push(`${shape}, MailMan.LoadEml`);
  }
  assert.deepEqual(failed, []);
});

// At Dovecot: messages fetched without unwrapping keep their signature through the e-mail's and the bundle's
// XML forms, which their loaders then find valid.
test('signed messages fetched over POP3 without unwrapping keep their signature through the XML forms', async () => {
  const { startDovecotPop3 } = require('../support/dovecot_pop3');
  const dovecot = await startDovecotPop3();
  try {
    const messages = Object.values(editable).map(signedBy);
    dovecot.deliver('anna', messages);
    const mm = new quorvan.MailMan();
    Object.assign(mm, { MailHost: '127.0.0.1', MailPort: dovecot.port, PopUsername: 'anna', PopPassword: 'secret-1',
      AutoUnwrapSecurity: false });
    succeeds(mm, mm.Pop3BeginSession());
    const failed = [];
    for (let n = 1; n <= messages.length; n++) {
      const email = mm.FetchByMsgnum(n);
      assert.ok(email, mm.LastErrorText);
      const content = verified(email.GetMimeBinary()).toString();
      for (const [name, load] of Object.entries({
        'Email.LoadXmlString': (x) => { const e = new quorvan.Email(); succeeds(e, e.LoadXmlString(x)); return e; },
        'MailMan.LoadXmlEmailString': (x) => mm.LoadXmlEmailString(x),
      })) {
        try {
          assert.equal(verified(load(email.GetXml()).GetMimeBinary()).toString(), content);
        } catch (e) {
          failed.push(`${n} / ${name}: ${e.message.split('\n')[0]}`);
        }
      }
    }
    succeeds(mm, mm.Pop3EndSession());
    const bundle = mm.CopyMail();
    assert.ok(bundle && bundle.MessageCount === messages.length, mm.LastErrorText);
    const reloaded = new quorvan.EmailBundle();
    succeeds(reloaded, reloaded.LoadXmlString(bundle.GetXml()));
    for (let i = 0; i < reloaded.MessageCount; i++) {
      const email = reloaded.GetEmail(i);
      if (!email.ReceivedSigned || !email.SignaturesValid) failed.push(`bundle ${i}: not valid`);
    }
    assert.deepEqual(failed, []);
  } finally {
    await dovecot.stop();
  }
});

// aiosmtpd at its defaults records what SendEmail puts in DATA: the signed bytes while the e-mail is unedited,
// the edited tree after an edit.
test('SendEmail of a kept signed e-mail sends its signed bytes, or its edit', async () => {
  const path = require('node:path');
  const { startPeer } = require('../support');
  const mail = tempFolder();
  const tls = tempFolder();
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
    '-keyout', tls.path('key.pem'), '-out', tls.path('cert.pem')]);
  const server = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '..', 'mail', 'smtp_server.py'),
    'plain', String(port), mail.path(''), tls.path('cert.pem'), tls.path('key.pem')]);
  try {
    const mm = new quorvan.MailMan();
    Object.assign(mm, { SmtpHost: '127.0.0.1', SmtpPort: server.port, StartTLS: false });
    const failed = [];
    let sent = 0;
    for (const [load, loadIt] of Object.entries(emailLoads)) {
      for (const [shape, edit, change, holds] of emailEdits.filter(([, name]) => ['none', 'Body', 'DropAttachments'].includes(name))) {
        const email = loadIt(signedBy(editable[shape]));
        change(email);
        succeeds(mm, mm.SendEmail(email));
        const text = fs.readFileSync(mail.path(`${++sent}.eml`), 'latin1');
        const data = Buffer.from(text.slice(text.indexOf('\n') + 1), 'latin1');
        try {
          if (holds) {
            assert.match(data.toString('latin1'), holds);
            assert.equal(verifies(data), false, 'the edited message does not verify');
          } else {
            assert.equal(verified(data).toString(), editable[shape]);
          }
        } catch (e) {
          failed.push(`${load} / ${shape} / ${edit}: ${e.message.split('\n')[0]}`);
        }
      }
    }
    assert.deepEqual(failed, []);
  } finally {
    await server.stop();
  }
});

// Every copy of a kept signed e-mail keeps its signed bytes: what the copy writes, what a bundle holding it
// writes into its XML form and what SendBundle puts into aiosmtpd's DATA verify as SendEmail's do; an edit
// made before the copy goes out as the edited tree.
test('a copy of a kept signed e-mail, in a bundle too, is written and sent in its signed bytes', async () => {
  const path = require('node:path');
  const { startPeer } = require('../support');
  const mail = tempFolder();
  const tls = tempFolder();
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
    '-keyout', tls.path('key.pem'), '-out', tls.path('cert.pem')]);
  const server = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '..', 'mail', 'smtp_server.py'),
    'plain', String(port), mail.path(''), tls.path('cert.pem'), tls.path('key.pem')]);
  let sent = 0;
  const received = () => {
    const text = fs.readFileSync(mail.path(`${++sent}.eml`), 'latin1');
    return Buffer.from(text.slice(text.indexOf('\n') + 1), 'latin1');
  };
  const bundleOfOne = (email) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    return bundle;
  };
  try {
    const mm = new quorvan.MailMan();
    Object.assign(mm, { SmtpHost: '127.0.0.1', SmtpPort: server.port, StartTLS: false });
    // Each copy, and what it writes or what the server received from it.
    const copies = {
      'Email.Clone': (e) => e.Clone().GetMimeBinary(),
      'EmailBundle.AddEmail, GetEmail': (e) => bundleOfOne(e).GetEmail(0).GetMimeBinary(),
      'EmailBundle.AddEmail, GetXml, Email.LoadXmlString': (e, edited) => {
        const xml = bundleOfOne(e).GetXml();
        assert.equal(xml.includes('signed_content'), !edited, 'the form carries the signed bytes while unedited');
        const r = new quorvan.Email();
        succeeds(r, r.LoadXmlString(xml.replace(/^<email_bundle>\n|<\/email_bundle>\n$/g, '')));
        return r.GetMimeBinary();
      },
      'EmailBundle.AddEmail, SendBundle': (e) => (succeeds(mm, mm.SendBundle(bundleOfOne(e))), received()),
      'SendEmail': (e) => (succeeds(mm, mm.SendEmail(e)), received()),
    };
    const failed = [];
    for (const [load, loadIt] of Object.entries(emailLoads)) {
      for (const [shape, edit, change, holds] of emailEdits.filter(([, name]) => ['none', 'Body'].includes(name))) {
        for (const [copy, write] of Object.entries(copies)) {
          try {
            const email = loadIt(signedBy(editable[shape]));
            change(email);
            const out = write(email, Boolean(holds));
            if (holds) {
              assert.match(out.toString('latin1'), holds);
              assert.equal(verifies(out), false, 'the edited message does not verify');
            } else {
              assert.equal(verified(out).toString(), editable[shape]);
            }
          } catch (e) {
            failed.push(`${load} / ${shape} / ${edit} / ${copy}: ${e.message.split('\n')[0]}`);
          }
        }
      }
    }
    // The bundle's XML loaders unwrap the e-mail that they read, and find its signature valid.
    const reloaded = new quorvan.EmailBundle();
    const kept = emailLoads['MailMan.LoadEml, no unwrapping'](signedBy(editable.attachment));
    succeeds(reloaded, reloaded.LoadXmlString(bundleOfOne(kept).GetXml()));
    const back = reloaded.GetEmail(0);
    if (!back.ReceivedSigned || !back.SignaturesValid) failed.push('EmailBundle.LoadXmlString: not valid');

    // Signed bytes with a NUL in a header field: every writer of Email and Mime, the XML forms too, fails, and
    // so do the sends, which put nothing into the server.
    const nulShapes = {
      'field name': 'Content-Type: text/plain\r\nX-B\0ad: ab\r\n\r\nplain part',
      parameter: 'Content-Type: text/plain; charset="utf\0-8"\r\n\r\nplain part',
      value: 'Content-Type: text/plain\r\nX-Bad: a\0b\r\n\r\nplain part',
    };
    const nulWriters = {
      'Email.GetMimeBinary': (e) => e.GetMimeBinary().length > 0,
      'Email.GetMime': (e) => e.GetMime() !== null,
      'Email.GetMimeBd': (e) => e.GetMimeBd(new quorvan.BinData()),
      'Email.SaveEml': (e) => e.SaveEml(folder.path(`${++files}-nul.eml`)),
      'Email.Clone, GetMimeBinary': (e) => e.Clone().GetMimeBinary().length > 0,
      'MailMan.RenderToMimeBytes': (e) => mm.RenderToMimeBytes(e).length > 0,
      'EmailBundle.AddEmail, GetEmail': (e) => bundleOfOne(e).GetEmail(0).GetMimeBinary().length > 0,
      'Email.GetXml': (e) => e.GetXml() !== null,
      'EmailBundle.AddEmail, GetXml': (e) => bundleOfOne(e).GetXml() !== null,
      'MailMan.SendEmail': (e) => mm.SendEmail(e),
      'MailMan.SendBundle': (e) => mm.SendBundle(bundleOfOne(e)),
      'Mime.GetMimeBytes': (e, signed) => {
        const m = new quorvan.Mime();
        succeeds(m, m.LoadMimeBytes(signed));
        return m.GetMimeBytes().length > 0;
      },
      'Mime.GetMime': (e, signed) => {
        const m = new quorvan.Mime();
        succeeds(m, m.LoadMimeBytes(signed));
        return m.GetMime() !== null;
      },
      'Mime.GetXml': (e, signed) => {
        const m = new quorvan.Mime();
        succeeds(m, m.LoadMimeBytes(signed));
        return m.GetXml() !== null;
      },
    };
    const before = fs.readdirSync(mail.path('')).length;
    for (const [shape, content] of Object.entries(nulShapes)) {
      const signed = signedBy(content);
      for (const [writer, write] of Object.entries(nulWriters)) {
        const email = emailLoads['MailMan.LoadEml, no unwrapping'](signed);
        assert.ok(email, 'loaded');
        if (write(email, signed)) failed.push(`${shape} / ${writer}: written`);
      }
    }
    if (fs.readdirSync(mail.path('')).length !== before) failed.push('a message holding the NUL was received');
    assert.deepEqual(failed, []);
  } finally {
    await server.stop();
  }
});
