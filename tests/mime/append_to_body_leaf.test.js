'use strict';

// AppendToBody writes the text after the body leaf's own: under multipart/mixed the inline texts that Body joins
// to the first are read, not copied into it, and every leaf but the body stays as it was, as Python's email
// reads the message before and after.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan } = require('../support');

const top = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
const leaf = (type, text, fields = '') => `Content-Type: ${type}\r\n${fields}\r\n${text}\r\n`;
const multipart = (type, boundary, parts) => `Content-Type: ${type}; boundary="${boundary}"\r\n\r\n` +
  parts.map((part) => `--${boundary}\r\n${part}`).join('') + `--${boundary}--\r\n`;
const PLAIN = 'text/plain; charset=us-ascii';
const ATTACHED = 'Content-Disposition: attachment; filename="a.txt"\r\n';

// [shape, the message's body, the leaf (in Python's walk, leaves alone) that takes the text]
const rows = [
  ['mixed[plain, plain]', multipart('multipart/mixed', 'b', [leaf(PLAIN, 'one'), leaf(PLAIN, 'two')]), 0],
  ['mixed[plain, inline plain]', multipart('multipart/mixed', 'b',
    [leaf(PLAIN, 'one'), leaf(PLAIN, 'two', 'Content-Disposition: inline\r\n')]), 0],
  ['mixed[untyped, plain latin-1]', multipart('multipart/mixed', 'b',
    [leaf('; charset=us-ascii', 'one'), leaf('text/plain; charset=iso-8859-1', 'tw\xf6', 'Content-Transfer-Encoding: 8bit\r\n')]), 0],
  ['mixed[plain, plain, plain]', multipart('multipart/mixed', 'b', [leaf(PLAIN, 'one'), leaf(PLAIN, 'two'), leaf(PLAIN, 'three')]), 0],
  ['mixed[plain, html]', multipart('multipart/mixed', 'b', [leaf(PLAIN, 'one'), leaf('text/html', '<p>two</p>')]), 1],
  ['mixed[alternative[plain, html], plain]', multipart('multipart/mixed', 'b', [
    multipart('multipart/alternative', 'c', [leaf(PLAIN, 'one'), leaf('text/html', '<p>one</p>')]), leaf(PLAIN, 'two')]), 1],
  ['mixed[plain, attachment]', multipart('multipart/mixed', 'b',
    [leaf(PLAIN, 'one'), leaf(PLAIN, 'two', 'Content-Disposition: attachment; filename="a.txt"\r\n')]), 0],
  ['a plain leaf', leaf(PLAIN, 'one'), 0],
  // An attachment is no body, wherever it stands: the text goes to the first leaf that is not one.
  ['mixed[attachment, plain]', multipart('multipart/mixed', 'b',
    [leaf(PLAIN, 'att', ATTACHED), leaf(PLAIN, 'one')]), 1],
  ['mixed[attachment, plain, inline plain]', multipart('multipart/mixed', 'b',
    [leaf(PLAIN, 'att', ATTACHED), leaf(PLAIN, 'one'), leaf(PLAIN, 'two', 'Content-Disposition: inline\r\n')]), 1],
  ['mixed[mixed[attachment, plain], plain]', multipart('multipart/mixed', 'b', [
    multipart('multipart/mixed', 'c', [leaf(PLAIN, 'att', ATTACHED), leaf(PLAIN, 'one')]), leaf(PLAIN, 'two')]), 1],
  // The body leaf at any depth, found as Body finds it; the plain leaves of the multiparts above it stay.
  ['mixed[mixed[plain, plain], plain]', multipart('multipart/mixed', 'b', [
    multipart('multipart/mixed', 'c', [leaf(PLAIN, 'one'), leaf(PLAIN, 'two')]), leaf(PLAIN, 'three')]), 0],
  ['mixed[mixed[mixed[plain], plain], plain]', multipart('multipart/mixed', 'b', [
    multipart('multipart/mixed', 'c', [multipart('multipart/mixed', 'd', [leaf(PLAIN, 'one')]), leaf(PLAIN, 'two')]),
    leaf(PLAIN, 'three')]), 0],
];

// Python's leaves, decoded by their labels, under both policies.
const leaves = (bytes) => python(`
import email, email.policy
out = []
for policy in (email.policy.compat32, email.policy.default):
    m = email.message_from_bytes(bytes.fromhex(data), policy=policy)
    out.append([p.get_payload(decode=True).decode(p.get_content_charset() or 'ascii').strip()
                for p in m.walk() if not p.is_multipart()])
print(json.dumps(out))`, Buffer.from(bytes).toString('hex'));

test('AppendToBody adds the text to the body leaf alone; the other leaves stay as they were', () => {
  const wrong = [];
  for (const [shape, body, at] of rows) {
    const bytes = Buffer.from(top + body, 'latin1');
    const e = new quorvan.Email();
    assert.equal(e.SetFromMimeBytes(bytes), true);
    const before = leaves(bytes);
    e.AppendToBody(' MORE');
    const after = leaves(e.GetMimeBinary());
    for (const [policy, texts] of after.entries()) {
      const expected = before[policy];
      const changed = texts.map((text, i) => (text === expected[i] ? null : i)).filter((i) => i !== null);
      // Markup and line ends aside: a page is written whole again, and a leaf's own line end stays before the text.
      const words = (text) => text.replace(/<[^>]*>/g, '').replace(/\s+/g, ' ');
      const appended = words(texts[at] ?? '').endsWith(`${words(expected[at])} MORE`);
      if (texts.length !== expected.length || JSON.stringify(changed) !== JSON.stringify([at]) || !appended)
        wrong.push(`${shape} (policy ${policy}): ${JSON.stringify(expected)} -> ${JSON.stringify(texts)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// Body reads no attachment: Python's get_body gives the leaf it starts with, and the inline texts after it join.
test('Body starts at the first leaf that is no attachment', () => {
  const rows = [
    ['mixed[attachment, plain]', [leaf(PLAIN, 'att', ATTACHED), leaf(PLAIN, 'one')], 'one'],
    ['mixed[plain, attachment]', [leaf(PLAIN, 'one'), leaf(PLAIN, 'att', ATTACHED)], 'one'],
    ['mixed[attachment, plain, inline plain]', [leaf(PLAIN, 'att', ATTACHED), leaf(PLAIN, 'one'),
      leaf(PLAIN, 'two', 'Content-Disposition: inline\r\n')], 'one\r\ntwo'],
    ['mixed[mixed[attachment, plain]]', [multipart('multipart/mixed', 'c',
      [leaf(PLAIN, 'att', ATTACHED), leaf(PLAIN, 'one')])], 'one'],
  ];
  const wrong = [];
  for (const [shape, parts, expected] of rows) {
    const bytes = Buffer.from(top + multipart('multipart/mixed', 'b', parts), 'latin1');
    const pythons = python(`
import email, email.policy
m = email.message_from_bytes(bytes.fromhex(data), policy=email.policy.default)
print(json.dumps(m.get_body(preferencelist=('plain',)).get_content().strip()))`, bytes.toString('hex'));
    const e = new quorvan.Email();
    assert.equal(e.SetFromMimeBytes(bytes), true);
    const body = e.Body.trim();
    let plain = e.GetPlainTextBody();
    plain = plain === null ? null : plain.trim();
    if (body !== expected || plain !== expected || !expected.startsWith(pythons))
      wrong.push(`${shape}: Python ${JSON.stringify(pythons)}, Body ${JSON.stringify(body)}, plain ${JSON.stringify(plain)}`);
  }
  assert.deepEqual(wrong, []);
});
