'use strict';

// A bundle's saved form is a stored file: it is the same text whether its messages are still the MIME that
// AddEmail kept or have been taken out as e-mails, saving it leaves them as they were, and what is read back
// from it still verifies at dkimpy and reads at Python's email as the messages added.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const fs = require('node:fs');
const { python, quorvan, run, succeeds, tempFolder } = require('../support');
const { smimeKey } = require('../support/smime');
const { dkimpyKey } = require('../support/dkimpy');

const folder = tempFolder();
const head = (subject) =>
  `From: Ann <ann@example.com>\r\nTo: Bob <bob@example.org>, carol@example.org\r\nSubject: ${subject}\r\n` +
  `Date: Sun, 3 Jan 2027 10:00:00 +0000\r\nMessage-ID: <${subject.replace(/\W/g, '')}@example.com>\r\nMIME-Version: 1.0\r\n`;
const smime = smimeKey();
const dkimpy = dkimpyKey();
const latin1 = (text) => Buffer.from(text, 'latin1');

// Each message as its MIME, loaded by SetFromMimeBytes, or as an e-mail made by its setters.
const messages = {
  'signed by openssl': latin1(head('smime') + smime.sign(latin1(
    'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nsigned Gr\xc3\xbc\xc3\x9fe\r\n',
  )).toString('latin1').replace(/^MIME-Version: 1.0\r?\n/m, '')),
  'signed by dkimpy': dkimpy.sign(latin1(head('dkim') +
    'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nsigned body \xc3\xa9\r\n')),
  '8-bit Latin-1': latin1(head('eightbit') +
    'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\nGr\xfc\xdfe caf\xe9\r\n'),
  'attachments and an attached message': latin1(head('attachments') +
    'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n' +
    'Content-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9fe\r\n--b1\r\nContent-Type: application/octet-stream\r\n' +
    'Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename="a.bin"\r\n\r\n' +
    latin1('x\0y'.repeat(100)).toString('base64').replace(/.{76}/g, '$&\r\n') +
    '\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\n' + head('inner') + 'Content-Type: text/plain\r\n\r\ninner\r\n--b1--\r\n'),
  'a Bcc field': latin1(head('bcc') + 'Bcc: Hidden <hidden@example.net>\r\nContent-Type: text/plain\r\n\r\nblind\r\n'),
  'made by setters, with blind copies': () => {
    const email = new quorvan.Email();
    email.Subject = 'made Grüße';
    email.From = 'Ann <ann@example.com>';
    email.AddTo('Bob', 'bob@example.org');
    email.AddBcc('Hidden', 'hidden@example.net');
    email.AddBcc('Zoë', 'zoe@example.net');
    email.SetTextBody('café €', 'text/plain');
    email.SetHtmlBody('<p>café</p>');
    email.AddStringAttachment('n.txt', 'Grüße\r\n.\r\nend');
    email.AddHeaderField('Message-ID', '<made@example.com>');
    email.AddHeaderField('Date', 'Sun, 3 Jan 2027 10:00:00 +0000');
    return email;
  },
};

function emailOf(message) {
  if (typeof message === 'function') return message();
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(message));
  return email;
}

function bundleOf() {
  const bundle = new quorvan.EmailBundle();
  for (const message of Object.values(messages)) succeeds(bundle, bundle.AddEmail(emailOf(message)));
  return bundle;
}

const mimeOfEach = (bundle) => Array.from({ length: bundle.MessageCount }, (_, i) => bundle.GetEmail(i).GetMime());
// The setters' e-mail is given new boundaries by each bundle that it is added to.
const sameBoundaries = (mime) => mime.replace(/-{12}[0-9]{24}/g, 'boundary');

test('a saved bundle is the same text before and after its messages are taken out, and saving leaves them', () => {
  const names = Object.keys(messages);
  const bundle = bundleOf();
  const saved = bundle.GetXml();
  assert.ok(saved.startsWith('<email_bundle>\n') && saved.endsWith('</email_bundle>\n'), saved.slice(0, 40));
  const path = folder.path('bundle.xml');
  succeeds(bundle, bundle.SaveXml(path));
  assert.equal(fs.readFileSync(path, 'utf8'), `<?xml version="1.0" encoding="utf-8" ?>\n${saved}`);
  run('xmllint', ['--noout', path]);
  assert.equal(bundle.GetXml(), saved, 'saved twice');

  // The e-mails given after a save are those that a bundle never saved gives.
  const unsaved = mimeOfEach(bundleOf()).map(sameBoundaries);
  const given = mimeOfEach(bundle);
  names.forEach((name, i) => assert.equal(sameBoundaries(given[i]), unsaved[i], name));
  assert.equal(bundle.GetXml(), saved, 'after every message was taken out');

  // Read back, in reverse order, dkimpy's signature still verifies.
  const again = new quorvan.EmailBundle();
  succeeds(again, again.LoadXml(path));
  assert.equal(again.MessageCount, names.length);
  const loaded = Array.from({ length: again.MessageCount }, (_, i) => Buffer.from(again.GetEmail(i).GetMimeBinary())).reverse();
  assert.deepEqual(dkimpy.verify([loaded[names.indexOf('signed by dkimpy')]]), [true]);
  // Python's email reads each one as it reads the message that was added.
  const readings = (list) => python(`
import base64, email, email.policy
def text(m):
    return [str(m['subject']), [p.get_content() if p.get_content_maintype() == 'text' else base64.b64encode(p.get_payload(decode=True) or b'').decode() for p in m.walk() if not p.is_multipart()]]
print(json.dumps([text(email.message_from_bytes(base64.b64decode(m), policy=email.policy.default)) for m in data]))`,
  list.map((bytes) => bytes.toString('base64')));
  const read = readings(loaded);
  const added = readings(unsaved.map((mime) => Buffer.from(mime)));
  names.forEach((name, i) => assert.deepEqual(read[i], added[i], name));
  assert.deepEqual(read.map(([subject]) => subject), ['smime', 'dkim', 'eightbit', 'attachments', 'bcc', 'made Grüße']);
});

// Messages whose writing settles a label or a transfer encoding: the copy that AddEmail keeps is written so,
// and the e-mail added keeps its own.
const settledByWriting = {
  ...messages,
  'octet-stream, 8bit LF lines': latin1(head('octet') +
    'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: 8bit\r\n\r\na\nb\n'),
  'no type, 8-bit bytes under 7bit': latin1(head('untyped') + 'Content-Transfer-Encoding: 7bit\r\n\r\ncaf\xe9\r\n'),
  'UTF-16 page and its text': () => {
    const email = new quorvan.Email();
    email.From = 'ann@example.com';
    email.Subject = 'wide';
    email.Charset = 'utf-16';
    email.SetHtmlBody('<p>plain</p>');
    email.AddPlainTextAlternativeBody('plain');
    return email;
  },
};

test('AddEmail leaves the e-mail as it was, and the bundle renders and saves it as the e-mail does', () => {
  const rows = [];
  const changed = [];
  for (const [name, message] of Object.entries(settledByWriting)) {
    const email = emailOf(message);
    const form = email.GetXml();
    const mime = Buffer.from(email.GetMimeBinary());
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    if (email.GetXml() !== form) changed.push(`${name} | its form`);
    if (sameBoundaries(Buffer.from(email.GetMimeBinary()).toString('latin1')) !== sameBoundaries(mime.toString('latin1')))
      changed.push(`${name} | its MIME`);
    const again = new quorvan.EmailBundle();
    succeeds(again, again.LoadXmlString(bundle.GetXml()));
    const own = new quorvan.Email();
    succeeds(own, own.LoadXmlString(form));
    rows.push({ name, mime, copies: [bundle.GetEmail(0), again.GetEmail(0), own].map((e) => Buffer.from(e.GetMimeBinary())) });
  }
  // Python's email reads the bundle's copy, the message read from the bundle's form and from the e-mail's
  // own form as it reads the e-mail's MIME: each leaf's type, charset and text.
  const reads = python(`
import base64, email, email.policy
def leaves(b):
    m = email.message_from_bytes(base64.b64decode(b), policy=email.policy.compat32)
    out = []
    for p in m.walk():
        if p.is_multipart(): continue
        body = p.get_payload(decode=True) or b''
        cs = p.get_content_charset()
        out.append([p.get_content_type(), cs, body.decode(cs, 'replace') if cs and p.get_content_maintype() == 'text' else body.hex()])
    return out
print(json.dumps([[leaves(b) for b in row] for row in data]))`, rows.map(({ mime, copies }) => [mime, ...copies].map((b) => b.toString('base64'))));
  const wrong = rows.flatMap(({ name }, i) => ['bundle copy', 'bundle form', 'own form']
    .filter((_, k) => JSON.stringify(reads[i][k + 1]) !== JSON.stringify(reads[i][0])).map((way) => `${name} | ${way}`));
  assert.deepEqual([...changed, ...wrong], [], `${changed.length} e-mails changed by AddEmail, ${wrong.length} readings differ`);
});
