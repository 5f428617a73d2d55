'use strict';

// A quoted parameter value followed by a comment is the text between the quotes. Where the field is written
// again (8-bit text beside the value in a text result, a member that rebuilds the field, the XML forms), it
// reads back as that value, at the top and in nested parts, and a comment stays after the value it followed.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, python, succeeds } = require('../support');
const { dkimpyKey } = require('../support/dkimpy');

const message = ({ top = '', text = '', inner = '', type = '', disposition = '' } = {}) =>
  'From: a@example.com\r\nTo: b@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
  `Content-Type: multipart/mixed; boundary="bb" (comment)${top}\r\n\r\npre\r\n` +
  `--bb\r\nContent-Type: text/plain; charset="utf-8" (c1)${text}\r\n\r\nx\r\n` +
  `--bb\r\nContent-Type: multipart/alternative; boundary="cc" (inner)${inner}\r\n\r\n` +
  '--cc\r\nContent-Type: text/plain\r\n\r\ny\r\n--cc\r\nContent-Type: text/html\r\n\r\n<p>z</p>\r\n--cc--\r\n' +
  `--bb\r\nContent-Type: application/pdf; name="a.pdf" (c2)${type}\r\n` +
  `Content-Disposition: attachment; filename="a.pdf" (c3)${disposition}\r\n` +
  'Content-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--bb--\r\n';

const fixtures = {
  'as 7-bit text': message(),
  '8-bit beside the top boundary': message({ top: '; name="caf\u00e9"' }),
  '8-bit beside every nested value': message({
    text: '; name="\u00e9"', inner: '; name="\u00e9t\u00e9"', type: '; y="\u00e9"', disposition: '; x="\u00e9"',
  }),
  'encoded words in quotes': message().replace(/name="a\.pdf"/g, 'name="=?utf-8?B?w6kucGRm?="'),
};
const fileName = (text) => (text.includes('?B?w6kucGRm') ? '\u00e9.pdf' : 'a.pdf');

// Each writer, given the bytes of a fixture, as the bytes that it writes.
const writers = {
  'Email.GetMimeBinary': (bytes) => Buffer.from(emailOf(bytes).GetMimeBinary()),
  'Email.GetMime': (bytes) => Buffer.from(emailOf(bytes).GetMime(), 'latin1'),
  'Email from text, GetMime': (bytes) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(bytes.toString('utf8')));
    return Buffer.from(email.GetMime(), 'latin1');
  },
  'Email.GetXml, LoadXmlString': (bytes) => {
    const email = new quorvan.Email();
    succeeds(email, email.LoadXmlString(emailOf(bytes).GetXml()));
    return Buffer.from(email.GetMimeBinary());
  },
  'EmailBundle.GetXml, LoadXmlString': (bytes) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(emailOf(bytes)));
    const again = new quorvan.EmailBundle();
    succeeds(again, again.LoadXmlString(bundle.GetXml()));
    return Buffer.from(again.GetEmail(0).GetMimeBinary());
  },
  'Mime.GetMimeBytes': (bytes) => Buffer.from(mimeOf(bytes).GetMimeBytes()),
  'Mime.GetMime': (bytes) => Buffer.from(mimeOf(bytes).GetMime(), 'latin1'),
  'Mime.LoadMime, GetMime': (bytes) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMime(bytes.toString('utf8')));
    return Buffer.from(mime.GetMime(), 'latin1');
  },
  'Mime.GetXml, LoadXml': (bytes) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadXml(mimeOf(bytes).GetXml()));
    return Buffer.from(mime.GetMimeBytes());
  },
  'Mime.SetHeaderField with the values read': (bytes) => {
    const mime = mimeOf(bytes);
    const attachment = mime.GetPart(2);
    for (const [part, name] of [[mime, 'Content-Type'], [attachment, 'Content-Type'], [attachment, 'Content-Disposition']]) {
      part.SetHeaderField(name, part.GetHeaderField(name));
      succeeds(part, part.LastMethodSuccess);
    }
    return Buffer.from(mime.GetMime(), 'latin1');
  },
  'Mime.Charset set': (bytes) => {
    const mime = mimeOf(bytes);
    mime.Charset = 'utf-8';
    return Buffer.from(mime.GetMimeBytes());
  },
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

// What a reader takes of the message: the type of every leaf part, the charset of the first and the file
// name of the last.
const summary = (leaves) => [leaves.map(([type]) => type), leaves[0]?.[1] ?? null, leaves.at(-1)?.[2] ?? null];

// Python's reading of each message in both policies, an encoded word in a file name decoded as compat32 leaves it.
const pythonReads = (list) => python(`
import email, email.header, email.policy
def name(p):
  f = p.get_filename()
  return f and str(email.header.make_header(email.header.decode_header(f)))
out = []
for raw in data:
  out.append([[[p.get_content_type(), p.get_content_charset(), name(p)]
               for p in email.message_from_bytes(raw.encode('latin-1'), policy=policy).walk()
               if not p.is_multipart()]
              for policy in (email.policy.default, email.policy.compat32)])
print(json.dumps(out))`, list.map((bytes) => bytes.toString('latin1'))).map((policies) => policies.map(summary));

// Our reading of the same message.
function oursReads(bytes) {
  const leaves = [];
  const walk = (part) => {
    if (part.NumParts === 0) {
      leaves.push([part.ContentType, part.Charset || null, part.Filename || null]);
      return;
    }
    for (let i = 0; i < part.NumParts; ++i) walk(part.GetPart(i));
  };
  walk(mimeOf(bytes));
  return summary(leaves);
}

const fieldsWithComments = (bytes) =>
  bytes.toString('latin1').split('\r\n').filter((line) => /^Content-(Type|Disposition):.*" \(/i.test(line));

test('a quoted value with a comment after it reads back as the value from every writer', () => {
  const cases = [];
  for (const [fixture, text] of Object.entries(fixtures)) {
    const bytes = Buffer.from(text, 'utf8');
    for (const [writer, write] of Object.entries(writers)) {
      cases.push({ name: `${fixture}, ${writer}`, text, bytes, out: write(bytes) });
    }
  }
  const reads = pythonReads(cases.map(({ out }) => out));
  const failures = [];
  cases.forEach(({ name, text, bytes, out }, i) => {
    const expected = [['text/plain', 'text/plain', 'text/html', 'application/pdf'], 'utf-8', fileName(text)];
    const [byDefault, byCompat32] = reads[i];
    const ours = oursReads(out);
    // compat32 takes a comment after quotes into the value: it is an oracle only where no comment is left.
    const kept = fieldsWithComments(out);
    const ok = JSON.stringify(byDefault) === JSON.stringify(expected) &&
      JSON.stringify(ours) === JSON.stringify(expected) &&
      (kept.length > 0 || JSON.stringify(byCompat32) === JSON.stringify(expected)) &&
      // A comment stays a comment, after the value that it followed.
      kept.every((line) => line.match(/"[^"]*" \([^)]*\)/g).every((s) => bytes.toString('latin1').includes(s)));
    if (!ok) failures.push({ name, byDefault, byCompat32, ours, kept });
  });
  assert.deepEqual(failures, []);
});

test('a signature over quoted values with comments verifies wherever the signed field and the body go as they came', () => {
  const { sign, verify } = dkimpyKey();
  const included = { include_headers: ['from', 'to', 'subject', 'content-type'] };
  const cases = [fixtures['as 7-bit text'], fixtures['8-bit beside the top boundary']].flatMap((text) => {
    const signed = sign(Buffer.from(text, 'utf8'), included);
    const field = signed.toString('latin1').match(/^Content-Type: multipart\/mixed.*$/m)[0];
    const body = (bytes) => bytes.toString('latin1').split('\r\n\r\n').slice(1).join('\r\n\r\n');
    return Object.entries(writers).filter(([name]) => !name.includes('Charset')).map(([, write]) => {
      const out = write(signed);
      const asCame = out.toString('latin1').split('\r\n').includes(field) && body(out) === body(signed);
      return { out, asCame };
    });
  });
  // The binary writers keep the field as it came in both messages, so the signature holds there.
  assert.ok(cases.filter(({ asCame }) => asCame).length >= 4);
  assert.deepEqual(verify(cases.map(({ out }) => out)), cases.map(({ asCame }) => asCame));
});
