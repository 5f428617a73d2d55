'use strict';

// A part that holds parts takes only a multipart type: a Content-Type of another set over it, by any member,
// fails with its reason and leaves the message as it was, every part written. A multipart type in its place,
// and any type over a part of no parts, are set as before. Python's email reads what is written.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');

const reason = 'The part holds parts, which only a multipart type carries; the Content-Type was not set.';
const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
const single = Buffer.from(`${head}Content-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n`);
const multipart = Buffer.from(`${head}Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n` +
  'Content-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n--b\r\nContent-Type: application/octet-stream\r\n' +
  'Content-Disposition: attachment; filename="a.bin"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b--\r\n');
const loaded = (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; };
// [shape, the e-mail]: loaded as a multipart, or made one by the members that add parts.
const emails = [
  ['loaded multipart', () => loaded(multipart)],
  ['text, then AddStringAttachment', () => { const e = loaded(single); succeeds(e, e.AddStringAttachment('a.txt', 'data')); return e; }],
  ['text, then AddHtmlAlternativeBody', () => { const e = loaded(single); succeeds(e, e.AddHtmlAlternativeBody('<p>x</p>')); return e; }],
  ['text, then SetHtmlBody and AddDataAttachment', () => {
    const e = loaded(single);
    e.SetHtmlBody('<p>x</p>');
    succeeds(e, e.AddDataAttachment('a.bin', Buffer.from([0, 1, 2])));
    return e;
  }],
];
// [member, sets the type and says whether it succeeded]
const emailSetters = [
  ['AddHeaderField', (e, type) => { e.AddHeaderField('Content-Type', type); return e.LastMethodSuccess; }],
  ['AddHeaderField2', (e, type) => { e.AddHeaderField2('Content-Type', type); return e.LastMethodSuccess; }],
];
const mimeSetters = [
  ['SetHeaderField', (m, type) => m.SetHeaderField('Content-Type', type)],
  ['AddHeaderField', (m, type) => m.AddHeaderField('Content-Type', type)],
  ['ContentType', (m, type) => {
    // 'multipart/mixed/x' is refused there first as a type with more than its media type.
    try { m.ContentType = type.split(';')[0]; return true; } catch (error) {
      assert.ok(error.message.includes(reason) || error.message.includes('the media type alone'), error.message);
      return false;
    }
  }],
];
// Beside the other types, values that only a loose reading takes for a multipart: Python's email reads each as
// no multipart.
const types = ['text/plain; charset=iso-8859-1', 'text/html', 'application/octet-stream', 'message/rfc822',
  '', 'multipart/mixed/x', 'multipart /mixed', '(c) multipart/mixed'];

// Python's leaves of each message: type and decoded bytes.
const leaves = (messages) => python(`
import email
print(json.dumps([[[p.get_content_type(), (p.get_payload(decode=True) or b'').hex()] for p in email.message_from_bytes(bytes.fromhex(m)).walk() if not p.is_multipart()] for m in data]))`,
messages.map((b) => Buffer.from(b).toString('hex')));

test('a type that is no multipart, set over parts, fails and leaves every part', () => {
  const cells = [];
  for (const [shape, make] of emails) for (const [member, set] of emailSetters) for (const type of types) {
    const e = make();
    const before = Buffer.from(e.GetMimeBinary());
    const done = set(e, type);
    cells.push([`Email ${shape} / ${member} ${type}`, done, e.LastErrorText.includes(reason), before, e.GetMimeBinary(), e.NumAttachments]);
  }
  for (const [member, set] of mimeSetters) for (const type of types) {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(multipart));
    const before = Buffer.from(m.GetMimeBytes());
    const done = set(m, type);
    cells.push([`Mime multipart / ${member} ${type}`, done, member === 'ContentType' || m.LastErrorText.includes(reason), before, m.GetMimeBytes(), m.NumParts]);
  }
  const read = leaves(cells.flatMap(([, , , before, after]) => [before, after]));
  const wrong = [];
  cells.forEach(([name, done, logged, before, after], i) => {
    if (done !== false || !logged) wrong.push(`${name}: succeeded ${done}, reason logged ${logged}`);
    if (!Buffer.from(after).equals(before)) wrong.push(`${name}: the message changed`);
    if (read[2 * i].length < 2 || JSON.stringify(read[2 * i + 1]) !== JSON.stringify(read[2 * i])) {
      wrong.push(`${name}: Python reads ${JSON.stringify(read[2 * i + 1])}`);
    }
  });
  assert.deepEqual(wrong, []);
});

test('a multipart type over parts, and any type over a part of none, are set as before', () => {
  for (const [shape, make] of emails) for (const [member, set] of emailSetters) {
    const e = make();
    const before = leaves([e.GetMimeBinary()])[0];
    assert.equal(set(e, 'multipart/alternative'), true, `${shape} / ${member}`);
    const after = Buffer.from(e.GetMimeBinary());
    assert.match(after.toString(), /^Content-Type: multipart\/alternative; boundary=/m, `${shape} / ${member}`);
    assert.deepEqual(leaves([after])[0], before, `${shape} / ${member}`);
  }
  for (const [member, set] of emailSetters) {
    const e = loaded(single);
    assert.equal(set(e, 'text/html'), true, member);
    assert.deepEqual(leaves([e.GetMimeBinary()])[0], [['text/html', Buffer.from('hello\r\n').toString('hex')]], member);
  }
  for (const [member, set] of mimeSetters) {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(single));
    assert.equal(set(m, 'text/html'), true, member);
    assert.deepEqual(leaves([m.GetMimeBytes()])[0], [['text/html', Buffer.from('hello\r\n').toString('hex')]], member);
  }
});
