'use strict';

// A file name that an encoded word gave a line break or another control character keeps every character
// through the XML forms of Email, EmailBundle and Mime, and the message written from the form reads so in
// Python's email; a parameter that holds a control character of its own, which no attribute carries, makes
// the form fail rather than lose it.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, python, succeeds } = require('../support');

const message = (disposition, type = 'application/pdf') =>
  'From: a@example.com\r\nTo: b@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: multipart/mixed; boundary="bb"\r\n\r\n--bb\r\nContent-Type: text/plain\r\n\r\nx\r\n' +
  `--bb\r\nContent-Type: ${type}\r\nContent-Disposition: ${disposition}\r\n` +
  'Content-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--bb--\r\n';

const names = {
  'CR LF': ['=?utf-8?Q?a=0D=0Ab.txt?=', 'a\r\nb.txt'],
  'LF alone': ['=?utf-8?Q?a=0Ab.txt?=', 'a\nb.txt'],
  'CR LF and a blank': ['=?utf-8?Q?a=0D=0A_b.txt?=', 'a\r\n b.txt'],
  'a control character': ['=?utf-8?Q?a=01b.txt?=', 'a\u0001b.txt'],
  'plain text': ['=?utf-8?Q?caf=C3=A9.txt?=', 'caf\u00e9.txt'],
};

function emailOf(bytes) {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(bytes));
  return email;
}

function mimeOf(bytes) {
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(bytes));
  return mime;
}

// Each XML form, given the bytes of a message, as the file name read back from it and the bytes written then.
const forms = {
  'Email.GetXml, LoadXmlString': (bytes) => {
    const email = new quorvan.Email();
    succeeds(email, email.LoadXmlString(emailOf(bytes).GetXml()));
    return [email.GetAttachmentFilename(0), Buffer.from(email.GetMimeBinary())];
  },
  'EmailBundle.GetXml, LoadXmlString': (bytes) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(emailOf(bytes)));
    const again = new quorvan.EmailBundle();
    succeeds(again, again.LoadXmlString(bundle.GetXml()));
    const email = again.GetEmail(0);
    return [email.GetAttachmentFilename(0), Buffer.from(email.GetMimeBinary())];
  },
  'Mime.GetXml, LoadXml': (bytes) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadXml(mimeOf(bytes).GetXml()));
    return [mime.GetPart(1).Filename, Buffer.from(mime.GetMimeBytes())];
  },
};

test('a decoded file name keeps every character through each XML form', () => {
  const cases = [];
  for (const [label, [written, decoded]] of Object.entries(names)) {
    const bytes = Buffer.from(message(`attachment; filename="${written}"`), 'latin1');
    for (const [form, run] of Object.entries(forms)) {
      const [name, out] = run(bytes);
      cases.push({ label, form, decoded, name, out });
    }
  }
  const read = python(`
import email, email.policy
out = []
for raw in data:
  m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.default)
  out.append([p.get_filename() for p in m.walk() if p.get_filename() is not None])
print(json.dumps(out))`, cases.map(({ out }) => out.toString('latin1')));
  const failures = cases.filter(({ decoded, name }, i) => name !== decoded || JSON.stringify(read[i]) !== JSON.stringify([decoded]))
    .map(({ label, form, name }) => ({ label, form, name, python: read[cases.findIndex((c) => c.label === label && c.form === form)] }));
  assert.deepEqual(failures, []);
});

test('a parameter with a control character of its own fails each XML form', () => {
  const bytes = Buffer.from(message('attachment; filename="a.txt"', 'application/pdf; x="a\u0001b"'), 'latin1');
  const email = emailOf(bytes);
  const mime = mimeOf(bytes);
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(email));
  const outcomes = [email.GetXml(), mime.GetXml(), bundle.GetXml()].map((xml) => xml === null || !xml.includes('x="ab"'));
  assert.deepEqual(outcomes, [true, true, true]);
  assert.match(mime.LastErrorText, /control character/);
});
