'use strict';

// A parameter value without quotes that holds a blank or a '(' keeps what its Part reads of it: a file name
// keeps its extension, and a signed message whose boundary is followed by a comment is read as its parts
// through the XML forms.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, python } = require('../support');
const { dkimpyKey } = require('../support/dkimpy');

const multipart = (boundary, name) =>
  'From: a@example.com\r\nTo: b@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
  `Content-Type: multipart/mixed; boundary=${boundary}\r\n\r\npre\r\n--bb\r\nContent-Type: text/plain\r\n\r\nx\r\n` +
  `--bb\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=${name}\r\n` +
  'Content-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--bb--\r\n';

test('an unquoted file name with a blank and a parenthesis keeps its extension', () => {
  const e = new quorvan.Email();
  assert.ok(e.SetFromMimeText(multipart('bb', 'report (1).pdf')));
  assert.match(e.GetAttachmentFilename(0), /^report ?\(1\)\.pdf$/);
});

test('a signed message whose boundary a comment follows is read as its parts by every loader and XML form', () => {
  // Python's email in its compat32 policy reads the comment as part of the boundary: the field reads two ways,
  // so the parts are written as this reader and policy.default read them, which the signature does not cover.
  const { sign } = dkimpyKey();
  const signed = sign(multipart('bb (comment)', 'a.pdf'), { include_headers: ['from', 'to', 'subject', 'content-type'] });
  const loaded = new quorvan.Email();
  assert.ok(loaded.SetFromMimeBytes(signed));
  const email = new quorvan.Email();
  assert.ok(email.LoadXmlString(loaded.GetXml()));
  const bundle = new quorvan.EmailBundle();
  assert.ok(bundle.AddEmail(loaded));
  const again = new quorvan.EmailBundle();
  assert.ok(again.LoadXmlString(bundle.GetXml()));
  const mime = new quorvan.Mime();
  assert.ok(mime.LoadMimeBytes(signed));
  const fromXml = new quorvan.Mime();
  assert.ok(fromXml.LoadXml(mime.GetXml()));
  const outputs = [loaded.GetMimeBinary(), email.GetMimeBinary(), again.GetEmail(0).GetMimeBinary(), fromXml.GetMimeBytes()];
  const byPython = python(`
import email, email.policy
print(json.dumps([[p.get_content_type() for p in email.message_from_bytes(bytes(b), policy=email.policy.default).walk()] for b in data]))`,
  outputs.map((bytes) => [...Buffer.from(bytes)]));
  const parts = ['multipart/mixed', 'text/plain', 'application/pdf'];
  assert.deepEqual(byPython, outputs.map(() => parts));
  assert.deepEqual([loaded, email, again.GetEmail(0)].map((e) => [e.NumAttachments, e.GetAttachmentFilename(0)]),
    [[1, 'a.pdf'], [1, 'a.pdf'], [1, 'a.pdf']]);
  assert.deepEqual([mime.NumParts, fromXml.NumParts], [2, 2]);
});

test('a Content-Type of 1 MB of parameters that open comments no ")" closes is read and written whole', () => {
  // Without a boundary, the writer adds one after them.
  const value = `multipart/mixed${';('.repeat(500_000)}`;
  const mime = new quorvan.Mime();
  assert.ok(mime.LoadMime('Content-Type: text/plain\r\n\r\nx\r\n'));
  mime.SetHeaderField('Content-Type', value);
  assert.ok(mime.LastMethodSuccess, mime.LastErrorText);
  const boundary = mime.Boundary;
  assert.match(boundary, /^-+\d+$/);
  // The comments that no ")" closes run to the end of the field: they go before the boundary is added, as
  // other readers would read them into the value before them or end them at the end of the line.
  const closed = `multipart/mixed; boundary="${boundary}"`;
  assert.deepEqual([mime.ContentType, mime.GetHeaderField('Content-Type') === closed], ['multipart/mixed', true]);
  const again = new quorvan.Mime();
  assert.ok(again.LoadMime(mime.GetMime()));
  assert.equal(again.Boundary, boundary);
});

test('a "(" that no ")" closes in a Content-Type runs to the end of the field for every reader and writer', () => {
  const types = ['multipart/mixed (unclosed; boundary=bb', 'multipart/mixed(unclosed; boundary="bb"',
    'multipart/mixed (c) (unclosed; boundary=bb', 'multipart/mixed; boundary="bb" (unclosed',
    'multipart/mixed (a; boundary=zz) (b; boundary=bb', 'multipart/mixed; (c;boundary=zz) boundary=bb; x=(y'];
  const texts = types.map((type) => `From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: ${type}\r\n\r\n` +
    'pre\r\n--bb\r\nContent-Type: text/plain\r\n\r\nA\r\n--bb--\r\n');
  // Python's email in policy.default, which takes the rest of the field after such a '(' for a comment, as
  // Dovecot does: where it names no boundary before the '(', it finds no parts.
  const byPython = python(`
import email, email.policy
out = []
for raw in data:
  m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.default)
  out.append(len(m.get_payload()) if m.is_multipart() else 0)
print(json.dumps(out))`, texts);
  const got = texts.map((text, i) => {
    const mime = new quorvan.Mime();
    assert.ok(mime.LoadMime(text));
    const xml = mime.GetXml();
    assert.notEqual(xml, null, mime.LastErrorText);
    const fromXml = new quorvan.Mime();
    assert.ok(fromXml.LoadXml(xml));
    const email = new quorvan.Email();
    assert.ok(email.SetFromMimeText(text));
    const boundary = mime.NumParts ? 'bb' : null;
    return [mime.ContentType, mime.Boundary || null, mime.GetHeaderFieldAttribute('Content-Type', 'boundary'),
      mime.NumParts, fromXml.NumParts, email.Body.trim() === 'A' ? 1 : 0, email.GetXml() !== null,
      mime.GetMime().includes(`Content-Type: ${types[i]}`), boundary];
  });
  assert.deepEqual(got, byPython.map((parts) => {
    const boundary = parts ? 'bb' : null;
    return ['multipart/mixed', boundary, boundary, parts, parts, parts, true, true, boundary];
  }));
});
