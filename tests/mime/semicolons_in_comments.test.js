'use strict';

// A comment inside a Content-Type or Content-Disposition may hold a ';', which starts no parameter: every
// reader and writer of the parameters reads the comment as a comment, as Python's email (policy.default)
// does. An unquoted value before a comment is the token, as Python's email (policy.default) and Dovecot read
// it: the comment stays a comment.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, python, succeeds } = require('../support');

// Each field, and the parameters that Python reads otherwise than the text says (none now).
const rows = [
  ['Content-Type: text/plain; name="a"; x=1 (c;d)', {}],
  ['Content-Type: text/plain; name="a" (c;d); x=1', {}],
  ['Content-Type: text/plain; name="a"; x="1" (c;d); y=2', {}],
  ['Content-Type: text/plain; charset="utf-8" (a (nested; b) c); format=flowed', {}],
  ['Content-Type: text/plain; charset="utf-8" (a \\) ; b); format=flowed', {}],
  ['Content-Type: text/plain; name="a (b" (c; d); e=1', {}],
  ['Content-Type: text/plain (x; y); charset="iso-8859-1"', {}],
  ['Content-Type: text/plain; charset="iso-8859-1" (was; charset=utf-8)', {}],
  ['Content-Type: application/pdf; name="a.pdf" (old; name=b.pdf)', {}],
  ['Content-Type: text/plain; name="a" (c; charset=x)', {}],
  ['Content-Disposition: attachment; filename=a.txt (note; two)', {}],
  ['Content-Disposition: attachment; filename="a.txt" (note; two); size=3', {}],
  ['Content-Disposition: attachment; filename="a.txt" (x; filename=b.txt)', {}],
  // Comments before a name are no part of it, and an '=' in them starts no value.
  ['Content-Type: text/plain; (see RFC=2045); charset="iso-8859-1"', {}],
  ['Content-Type: text/plain; (c) charset=iso-8859-1', {}],
  ['Content-Type: text/plain; (x; charset=evil) charset=iso-8859-1', {}],
  ['Content-Type: text/plain; (q="x;y") charset=iso-8859-1', {}],
  ['Content-Type: application/octet-stream; (c;name=evil.exe) name="good.bin"', {}],
  ['Content-Disposition: attachment; (c;filename=evil.exe) filename="good.txt"', {}],
  ['Content-Disposition: attachment (a;b); filename="a.txt"', {}],
  ['Content-Disposition: attachment; (a=b) filename="a.txt"', {}],
  // Comments and blanks around the '=' are no part of the name or the value (RFC 2045, section 5.1: CFWS).
  ['Content-Type: text/plain; charset (c) = (d) "iso-8859-1"; format = flowed', {}],
  ['Content-Type: application/pdf; name(x=y)="a.pdf"', {}],
  ['Content-Disposition: attachment; filename = (f;g) "a.txt"', {}],
];

const fieldName = (row) => row.split(':')[0];
const message = (row) =>
  `From: a@example.com\r\nTo: b@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n${row}\r\n\r\nbody\r\n`;

// Python's parameters of the field in each message, in policy.default, in the first part that holds it (the
// e-mail's own writer puts an attachment's fields in a part of a multipart).
const pythonParameters = (messages, names) => python(`
import email, email.policy
out = []
for raw, name in data:
  m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.default)
  out.append(next((dict(p[name].params) for p in m.walk() if p[name] is not None), None))
print(json.dumps(out))`, messages.map((text, i) => [text, names[i]]));

const expectedOf = (byPython, whole) => ({ ...byPython, ...whole });
// Parameters compared whatever their order.
const same = (a, b) => JSON.stringify(Object.entries(a).sort()) === JSON.stringify(Object.entries(b).sort());

function mimeOf(text) {
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(Buffer.from(text, 'latin1')));
  return mime;
}

const oursOf = (mime, name, keys) =>
  Object.fromEntries(keys.map((key) => [key, mime.GetHeaderFieldAttribute(name, key)]));

test('a parameter after or around a comment that holds a semicolon reads as Python reads it', () => {
  const byPython = pythonParameters(rows.map(([row]) => message(row)), rows.map(([row]) => fieldName(row)));
  const failures = [];
  rows.forEach(([row, whole], i) => {
    const expected = expectedOf(byPython[i], whole);
    const mime = mimeOf(message(row));
    const ours = oursOf(mime, fieldName(row), Object.keys(expected));
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(Buffer.from(message(row), 'latin1')));
    // The loader reads the file name (or the type's name) and the charset from the same fields.
    const fileName = expected.filename ?? (email.NumAttachments > 0 ? expected.name : undefined);
    // The loader takes the blanks out of an unquoted file name.
    const unquoted = (name) => (whole.filename !== undefined ? name.replace(/[ \t]/g, '') : name);
    const read = {
      ...(fileName !== undefined && { filename: unquoted(email.GetAttachmentFilename(0)) }),
      ...(expected.charset !== undefined && { charset: [mime.Charset, email.Charset].map((c) => c.toLowerCase()) }),
    };
    const wanted = {
      ...(fileName !== undefined && { filename: unquoted(fileName) }),
      ...(expected.charset !== undefined && { charset: [expected.charset, expected.charset] }),
    };
    if (!same(ours, expected) || !same(read, wanted))
      failures.push({ row, expected, ours, read });
  });
  assert.deepEqual(failures, []);
});

const multipart = (type) => 'From: a@example.com\r\nMIME-Version: 1.0\r\n' +
  `Content-Type: multipart/mixed; ${type}\r\n\r\n` +
  '--bb\r\nContent-Type: text/plain\r\n\r\none\r\n--zz\r\n--bb\r\nContent-Type: text/html\r\n\r\n<p>two</p>\r\n--bb--\r\n';

// Python's part count (0 where it reads no multipart) of each message.
const pythonPartCounts = (texts) => python(`
import email, email.policy
out = []
for raw in data:
  m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.default)
  out.append(len(m.get_payload()) if m.is_multipart() else 0)
print(json.dumps(out))`, texts);

test('a boundary given again inside a comment, or after one before its name or around its "=", delimits the parts', () => {
  const types = ['boundary="bb" (old; boundary=zz)', '(c;boundary=zz) boundary="bb"', '(c) boundary=bb',
    '(a=b) boundary=bb', 'boundary (c) = "bb"', 'boundary = (c=d) "bb"', 'boundary(c)=bb'];
  const counts = pythonPartCounts(types.map(multipart));
  const failures = [];
  types.forEach((type, i) => {
    const text = multipart(type);
    const mime = mimeOf(text);
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(Buffer.from(text, 'latin1')));
    const got = [mime.NumParts, mime.Boundary, email.GetPlainTextBody()?.trim(), email.GetHtmlBody()?.trim()];
    const wanted = [counts[i], 'bb', 'one\r\n--zz', '<p>two</p>'];
    if (JSON.stringify(got) !== JSON.stringify(wanted)) failures.push({ type, got, wanted });
  });
  assert.deepEqual(failures, []);
});

test('a writer that adds the boundary keeps a comment before it a comment, and the parts with it', () => {
  const twoParts = (mime) => {
    const part = new quorvan.Mime();
    part.SetBodyFromPlainText('two');
    succeeds(mime, mime.AppendPart(part));
    return mime.GetMime();
  };
  const writes = {
    'Mime.SetHeaderField, AppendPart': () => {
      const mime = mimeOf('MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\none\r\n');
      mime.SetHeaderField('Content-Type', 'multipart/mixed; (see RFC=2045)');
      succeeds(mime, mime.LastMethodSuccess);
      return twoParts(mime);
    },
    'Mime.ContentType set, AppendPart': () => {
      const mime = mimeOf('MIME-Version: 1.0\r\nContent-Type: text/plain; (z;q=evil)\r\n\r\none\r\n');
      mime.ContentType = 'multipart/mixed';
      return twoParts(mime);
    },
  };
  const outs = Object.values(writes).map((write) => write());
  const counts = pythonPartCounts(outs);
  const ours = outs.map((out) => mimeOf(out).NumParts);
  assert.deepEqual({ python: counts, ours }, { python: outs.map(() => 2), ours: outs.map(() => 2) },
    outs.join('\n'));
});

test('a disposition is read without its comments', () => {
  // A comment separates as a blank does: "attach(x)ment" is of the type "attach".
  const dispositions = ['attachment (a;b)', 'attachment (a;b); filename="a.txt"', '(c) attachment',
    'attachment(x)', 'inline (a;b)', 'attach(x)ment; filename=a.txt', 'attach (x) ment; filename=a.txt',
    'attach ment; filename=a.txt'];
  const texts = dispositions.map((disposition) => 'From: a@example.com\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/mixed; boundary=bb\r\n\r\n--bb\r\nContent-Type: text/plain\r\n' +
    `Content-Disposition: ${disposition}\r\n\r\nATT\r\n--bb--\r\n`);
  const byPython = python(`
import email, email.policy
parts = [email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.default).get_payload()[0]
  for raw in data]
print(json.dumps([[p.is_attachment(), p['content-disposition'].content_disposition] for p in parts]))`, texts);
  const ours = texts.map((text) => {
    const part = mimeOf(text).GetPart(0);
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(Buffer.from(text, 'latin1')));
    return [part.IsAttachment(), email.NumAttachments > 0, part.Disposition];
  });
  assert.deepEqual(ours, byPython.map(([is, type]) => [is, is, type]));
});

// Each writer that rebuilds the field, given a loaded message, as the bytes that it writes.
const writers = {
  'Mime.SetHeaderField with the value read': (text, name) => {
    const mime = mimeOf(text);
    mime.SetHeaderField(name, mime.GetHeaderField(name));
    succeeds(mime, mime.LastMethodSuccess);
    return mime.GetMime();
  },
  'Mime.Charset set': (text) => {
    const mime = mimeOf(text);
    mime.Charset = 'utf-8';
    return mime.GetMime();
  },
  'Email.GetXml, LoadXmlString': (text) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(Buffer.from(text, 'latin1')));
    const again = new quorvan.Email();
    succeeds(again, again.LoadXmlString(email.GetXml()));
    return again.GetMime();
  },
};

test('a writer keeps a semicolon in a comment inside the comment', () => {
  const cases = [];
  for (const [row, whole] of rows) {
    for (const [writer, write] of Object.entries(writers)) {
      cases.push({ row, whole, writer, out: write(message(row), fieldName(row)) });
    }
  }
  const before = pythonParameters(cases.map(({ row }) => message(row)), cases.map(({ row }) => fieldName(row)));
  const after = pythonParameters(cases.map(({ out }) => out), cases.map(({ row }) => fieldName(row)));
  const failures = [];
  cases.forEach(({ row, whole, writer }, i) => {
    const expected = { ...before[i] };
    // Setting the charset gives it; a value read whole may be written back quoted, comment and all.
    if (writer === 'Mime.Charset set' && fieldName(row) === 'Content-Type') expected.charset = 'utf-8';
    const got = { ...after[i] };
    for (const key of Object.keys(whole)) {
      // The e-mail's loader takes the blanks out of an unquoted file name.
      if (got[key] === whole[key] || got[key] === whole[key].replace(/[ \t]/g, '')) got[key] = expected[key];
    }
    if (!same(got, expected)) failures.push({ row, writer, expected, got: after[i] });
  });
  assert.deepEqual(failures, []);
});

test('a comment holding 8-bit text before a name or beside a type is written as a comment, name and type as they are', () => {
  const text = 'From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="bb"\r\n\r\n' +
    '--bb\r\nContent-Type: text/html (c\u00f3mment); charset=us-ascii\r\n\r\none\r\n--bb\r\n' +
    'Content-Type: text/plain; (c\u00f3mment;name=z.exe) name="a.txt"\r\n' +
    'Content-Disposition: attachment (c\u00f3); (c\u00f3mment;filename=z.exe) filename="a.txt"\r\n\r\ntwo\r\n' +
    '--bb--\r\n';
  const bytes = Buffer.from(text, 'utf8');
  const outs = {
    'Mime.GetMime': () => {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMimeBytes(bytes));
      return Buffer.from(mime.GetMime(), 'utf8');
    },
    'Email.GetMime': () => {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(bytes));
      return Buffer.from(email.GetMime(), 'utf8');
    },
    'Email.Charset set, GetMime': () => {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(bytes));
      email.Charset = 'iso-8859-1';
      return Buffer.from(email.GetMime(), 'utf8');
    },
  };
  const written = Object.entries(outs).map(([writer, write]) => [writer, write()]);
  const byPython = python(`
import email, email.policy
out = []
for raw in data:
  m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.default)
  p = m.get_payload()[1]
  out.append([m.get_payload()[0]['content-type'].content_type, p.get_param('name'), p.get_filename(), p.is_attachment()])
print(json.dumps(out))`, written.map(([, out]) => out.toString('latin1')));
  const got = written.map(([writer, out], i) => {
    const part = new quorvan.Mime();
    succeeds(part, part.LoadMimeBytes(out));
    const [first, second] = [part.GetPart(0), part.GetPart(1)];
    return [writer, byPython[i], [first.ContentType, second.Name, second.Filename, second.IsAttachment()]];
  });
  const wanted = ['text/html', 'a.txt', 'a.txt', true];
  assert.deepEqual(got, written.map(([writer]) => [writer, wanted, wanted]));
});
