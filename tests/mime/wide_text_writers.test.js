'use strict';

// Text in UTF-16 and UTF-32 through every writer of Email and Mime, the text results among them, as Python's
// email reads what each writes: a part that came 8bit, 7bit or binary keeps its characters, after another
// part and inside an attached message too, and an HTML page goes
// whole in its charset, the head that the writer gives it included. The loader gives a part the charset that a META tag names only where its
// media type is text/html.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');

const folder = tempFolder();
const text = 'caf\u00e9\r\nline2\r\n';
const wide = {
  'utf-16le': Buffer.from(text, 'utf16le'),
  'utf-16be': Buffer.from(text, 'utf16le').swap16(),
  'utf-32': Buffer.from([...text].flatMap((c) => [c.codePointAt(0), 0, 0, 0])),
  'utf-32be': Buffer.from([...text].flatMap((c) => [0, 0, 0, c.codePointAt(0)])),
  // Spellings of the same charsets that hold no "utf-": the charset table reads them as it does those above.
  utf16: Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]),
  utf_32be: Buffer.from([...text].flatMap((c) => [0, 0, 0, c.codePointAt(0)])),
};

const bundled = (email) => {
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(email));
  return bundle;
};
let saved = 0;
const writers = {
  GetMime: (email) => Buffer.from(succeeds(email, email.GetMime()), 'utf8'),
  GetMimeBinary: (email) => email.GetMimeBinary(),
  SaveEml: (email) => {
    const file = folder.path(`saved${saved++}.eml`);
    succeeds(email, email.SaveEml(file));
    return fs.readFileSync(file);
  },
  'GetXml, LoadXmlString': (email) => {
    const again = new quorvan.Email();
    succeeds(again, again.LoadXmlString(succeeds(email, email.GetXml())));
    return again.GetMimeBinary();
  },
  'EmailBundle.AddEmail, GetEmail': (email) => bundled(email).GetEmail(0).GetMimeBinary(),
  'EmailBundle GetXml, LoadXmlString': (email) => {
    const bundle = bundled(email);
    const again = new quorvan.EmailBundle();
    succeeds(again, again.LoadXmlString(succeeds(bundle, bundle.GetXml())));
    return again.GetEmail(0).GetMimeBinary();
  },
  Clone: (email) => email.Clone().GetMimeBinary(),
  'MailMan.RenderToMime': (email) => {
    const mailman = new quorvan.MailMan();
    return Buffer.from(succeeds(mailman, mailman.RenderToMime(email)), 'utf8');
  },
  // A built e-mail gives the Mime object the bytes that it writes.
  'Mime.GetMime': (email, mime = email.GetMimeBinary()) => {
    const entity = new quorvan.Mime();
    succeeds(entity, entity.LoadMimeBytes(mime));
    return Buffer.from(succeeds(entity, entity.GetMime()), 'utf8');
  },
  'Mime.GetMimeBytes': (email, mime = email.GetMimeBinary()) => {
    const entity = new quorvan.Mime();
    succeeds(entity, entity.LoadMimeBytes(mime));
    return Buffer.from(succeeds(entity, entity.GetMimeBytes()));
  },
};

// Each message's leaves of `type`: their charset and their text, or the bytes where the charset does not read
// them.
const leaves = (messages, type) => python(`
import email, email.policy
out = []
for m in data:
    parts = []
    for p in email.message_from_bytes(bytes.fromhex(m), policy=email.policy.compat32).walk():
        if p.get_content_type() != '${type}': continue
        raw = p.get_payload(decode=True)
        try: parts.append([p.get_content_charset(), raw.decode(p.get_content_charset())])
        except (UnicodeDecodeError, LookupError): parts.append([p.get_content_charset(), raw.hex()])
    out.append(parts)
print(json.dumps(out))`, messages.map((bytes) => Buffer.from(bytes).toString('hex')));

test('a received UTF-16 or UTF-32 part that came 8bit, 7bit or binary keeps its text from every writer', () => {
  const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: t\r\nMIME-Version: 1.0\r\n';
  const rows = [];
  for (const [charset, bytes] of Object.entries(wide)) {
    for (const encoding of ['8bit', '7bit', 'binary']) {
      const part = `Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n`;
      const shapes = {
        alone: Buffer.concat([Buffer.from(head + part), bytes]),
        'in a multipart': Buffer.concat([Buffer.from(`${head}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n${part}`),
          bytes, Buffer.from('\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAE=\r\n--b--\r\n')]),
        'after a text part': Buffer.concat([Buffer.from(`${head}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n` +
          `Content-Type: text/plain; charset=us-ascii\r\n\r\nhi\r\n--b\r\n${part}`), bytes, Buffer.from('\r\n--b--\r\n')]),
        'in an attached message': Buffer.concat([Buffer.from(`${head}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n` +
          `Content-Type: message/rfc822\r\n\r\nFrom: c@example.test\r\nSubject: inner\r\nMIME-Version: 1.0\r\n${part}`),
          bytes, Buffer.from('\r\n--b--\r\n')]),
      };
      for (const [shape, mime] of Object.entries(shapes)) {
        for (const [writer, write] of Object.entries(writers)) {
          const email = new quorvan.Email();
          succeeds(email, email.SetFromMimeBytes(mime));
          rows.push([`${charset} ${encoding} ${shape}, ${writer}`, charset, write(email, mime)]);
        }
      }
    }
  }
  const read = leaves(rows.map(([, , bytes]) => bytes), 'text/plain');
  // The part before the wide one is "hi" in us-ascii. A label may come back in another spelling of the same
  // charset ("utf16" as "utf-16").
  const spelling = (charset) => charset.toLowerCase().replace(/[-_]/g, '');
  assert.deepEqual(rows.map(([row], i) => [row, read[i]]).filter(([row, parts], i) =>
    JSON.stringify(parts.filter(([charset]) => charset !== 'us-ascii').map(([charset, body]) => [spelling(charset), body])) !==
    JSON.stringify([[spelling(rows[i][1]), text]])), []);
});

test('an HTML page in UTF-16 or UTF-32 is written whole in its charset, its head naming it, by every writer', () => {
  const rows = [];
  for (const charset of ['utf-32', 'utf-32be', 'utf-16', 'utf-16be']) {
    // The charset chosen before the page is set, or after it.
    for (const order of ['before', 'after']) {
      for (const [writer, write] of Object.entries(writers)) {
        const email = new quorvan.Email();
        Object.assign(email, { From: 'a@example.test', Subject: 't' });
        succeeds(email, email.AddTo('', 'b@example.test'));
        if (order === 'before') email.Charset = charset;
        succeeds(email, email.SetHtmlBody('<p>caf\u00e9</p>'));
        succeeds(email, email.AddPlainTextAlternativeBody('caf\u00e9'));
        if (order === 'after') email.Charset = charset;
        rows.push([`${charset} set ${order}, ${writer}`, write(email)]);
      }
    }
  }
  const read = leaves(rows.map(([, bytes]) => bytes), 'text/html');
  const page = (label) => `<html><head><META http-equiv="Content-Type" content="text/html;charset=${label}">` +
    '</head><body><p>caf\u00e9</p></body></html>';
  assert.deepEqual(rows.map(([row], i) => [row, read[i]]).filter(([, parts]) =>
    parts.length !== 1 || parts[0][1] !== page(parts[0][0])), []);
});

test('the META charset of a page is taken only where the media type is text/html, not where "text/html" stands elsewhere', () => {
  const page = Buffer.concat([Buffer.from('<meta charset="koi8-r">'), Buffer.from([0xc1, 0x89, 0xe9])]);
  const types = {
    'application/octet-stream; name="text/html"': '',
    'application/x-text/html': '',
    'image/png (text/html)': '',
    'application/octet-stream': '',
    'text/html': 'koi8-r',
    'Text/HTML (a page)': 'koi8-r',
  };
  const rows = [];
  for (const [type, expected] of Object.entries(types)) {
    for (const encoding of ['8bit', 'base64']) {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMimeBytes(Buffer.concat([Buffer.from(`Content-Type: ${type}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n`),
        encoding === 'base64' ? Buffer.from(page.toString('base64')) : page, Buffer.from('\r\n')])));
      const field = /^Content-Type:[^\r]*/m.exec(Buffer.from(mime.GetMimeBytes()).toString('latin1'))[0];
      const body = Buffer.from(mime.GetBodyBinary()).subarray(0, page.length);
      rows.push([`${type}, ${encoding}`, mime.Charset, /charset=/i.test(field), body.equals(page)]);
    }
  }
  assert.deepEqual(rows.filter(([row, charset, labelled, kept]) =>
    charset !== types[row.replace(/, \w+$/, '')] || labelled !== (charset !== '') || !kept), []);
});
