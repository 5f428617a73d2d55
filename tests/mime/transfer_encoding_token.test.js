'use strict';

// A Content-Transfer-Encoding is read as its token, comments and case aside (RFC 2045, section 6.1), by every
// reader of it: the loaders decode the body it names, and the render for a send writes what Python's email,
// reading the field's token as well, decodes to the same bytes.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, python, succeeds } = require('../support');

const text = 'hello world, caf\u00e9';
const encoded = {
  base64: Buffer.from(text).toString('base64'),
  'quoted-printable': 'hello world, caf=C3=A9',
};
const values = [['base64 (c)', 'base64'], ['(pre) BASE64 (a (b) c)', 'base64'], ['Base64', 'base64'],
  ['quoted-printable (as sent)', 'quoted-printable'], ['Quoted-Printable (x)', 'quoted-printable']];
const message = (cte, body) => Buffer.from('From: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\n' +
  'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="B"\r\n\r\n' +
  `--B\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: ${cte}\r\n\r\n${body}\r\n` +
  '--B\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="a.bin"\r\n' +
  `Content-Transfer-Encoding: ${cte}\r\n\r\n${body}\r\n--B--\r\n`);

// What each reader gives for the text part and the attachment.
const readers = {
  'Email.GetPlainTextBody, GetAttachmentData': (bytes) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(bytes));
    return [email.GetPlainTextBody(), Buffer.from(email.GetAttachmentData(0)).toString()];
  },
  'Mime.GetBodyDecoded': (bytes) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(bytes));
    return [0, 1].map((index) => mime.GetPart(index).GetBodyDecoded());
  },
  'MailMan.RenderToMimeBytes, read by Python': (bytes) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(bytes));
    const mailman = new quorvan.MailMan();
    const rendered = Buffer.from(succeeds(mailman, mailman.RenderToMimeBytes(email)));
    return python(`
import base64, binascii, email, email.policy, quopri
m = email.message_from_bytes(bytes.fromhex(data), policy=email.policy.default)
out = []
for part in m.iter_parts():
    raw = part.get_payload().encode('ascii')
    cte = part['content-transfer-encoding'].cte
    out.append((base64.b64decode(raw) if cte == 'base64' else quopri.decodestring(raw) if cte == 'quoted-printable' else raw).decode())
print(json.dumps(out))
`, rendered.toString('hex'));
  },
};

for (const [cte, token] of values) {
  test(`a part under "${cte}" reads as ${token} in every reader`, () => {
    const bytes = message(cte, encoded[token]);
    const wrong = Object.entries(readers).filter(([, read]) => {
      const got = read(bytes);
      return got[0] !== text || got[1] !== text;
    }).map(([name]) => name);
    assert.deepEqual(wrong, []);
  });
}
