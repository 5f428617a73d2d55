'use strict';

// Where Email's body setters put a body, as Python's email reads the message written: the text of a message
// whose body is an HTML page (a related enclosure's root too) becomes the page's alternative, the page stays
// the root of its related enclosure, an HTML alternative added under multipart/mixed goes beside the text
// it is the alternative of, and no body takes the place of an attached message.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');
const { emailOf } = require('../support/loaders');

const head = 'From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
const attachment = 'Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="a.bin"\r\n' +
  'Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n';
const image = 'Content-Type: image/png\r\nContent-ID: <i1>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n';
const page = 'Content-Type: text/html\r\n\r\n<p>page<img src="cid:i1"></p>\r\n';
const multipart = (type, boundary, ...parts) => `Content-Type: ${type}; boundary="${boundary}"\r\n\r\n` +
  `${parts.map((p) => `--${boundary}\r\n${p}`).join('')}--${boundary}--\r\n`;
const related = multipart('multipart/related', 'RR', page, image);
const raw = {
  related: `${head}${related}`,
  'mixed with related': `${head}${multipart('multipart/mixed', 'MM', related, attachment)}`,
  'mixed with html': `${head}${multipart('multipart/mixed', 'MM', 'Content-Type: text/html\r\n\r\n<p>page</p>\r\n', attachment)}`,
  'mixed with plain': `${head}${multipart('multipart/mixed', 'MM', 'Content-Type: text/plain\r\n\r\nold text\r\n', attachment)}`,
  'single plain': `${head}Content-Type: text/plain\r\n\r\nold text\r\n`,
  'single html': `${head}Content-Type: text/html\r\n\r\n<p>page</p>\r\n`,
};
const shapes = Object.fromEntries(Object.entries(raw).map(([k, v]) => [k, Buffer.from(v)]));
const inner = 'From: c@example.test\r\nSubject: inner\r\nMIME-Version: 1.0\r\n' +
  multipart('multipart/mixed', 'II', 'Content-Type: text/plain\r\n\r\nin1\r\n',
    attachment.replace('a.bin', 'in.bin'));

// [row, the message, the edit, the tree Python reads, what get_body gives for html first and for plain]
const rows = [
  ['Body = text on related', () => emailOf(shapes.related), (e) => { e.Body = 'new text'; return e.LastMethodSuccess; },
    ['multipart/alternative', ['text/plain', ['multipart/related', ['text/html', 'image/png']]]], 'page', 'new text'],
  ['SetTextBody plain on mixed with related', () => emailOf(shapes['mixed with related']),
    (e) => { e.SetTextBody('new text', 'text/plain'); return e.LastMethodSuccess; },
    ['multipart/mixed', [['multipart/alternative', ['text/plain', ['multipart/related', ['text/html', 'image/png']]]],
      'application/octet-stream']], 'page', 'new text'],
  ['Body = text on mixed with html', () => emailOf(shapes['mixed with html']), (e) => { e.Body = 'new text'; return e.LastMethodSuccess; },
    ['multipart/mixed', [['multipart/alternative', ['text/plain', 'text/html']], 'application/octet-stream']],
    'page', 'new text'],
  ['AddHtmlAlternativeBody on mixed with plain', () => emailOf(shapes['mixed with plain']),
    (e) => e.AddHtmlAlternativeBody('<p>new page</p>'),
    ['multipart/mixed', [['multipart/alternative', ['text/plain', 'text/html']], 'application/octet-stream']],
    'new page', 'old text'],
  ['SetHtmlBody on mixed with plain', () => emailOf(shapes['mixed with plain']), (e) => { e.SetHtmlBody('<p>new page</p>'); return e.LastMethodSuccess; },
    ['multipart/mixed', [['multipart/alternative', ['text/plain', 'text/html']], 'application/octet-stream']],
    'new page', 'old text'],
  ['AddPlainTextAlternativeBody on mixed with related', () => emailOf(shapes['mixed with related']),
    (e) => e.AddPlainTextAlternativeBody('new text'),
    ['multipart/mixed', [['multipart/alternative', ['text/plain', ['multipart/related', ['text/html', 'image/png']]]],
      'application/octet-stream']], 'page', 'new text'],
  ['SetBinaryBody message/rfc822 beside AttachMessage', () => {
    const e = new quorvan.Email();
    e.From = 'a@example.test';
    e.Body = 'hello';
    succeeds(e, e.AttachMessage(Buffer.from(inner)));
    return e;
  }, (e) => e.SetBinaryBody(Buffer.from('Subject: new\r\n\r\nNEWBODY\r\n'), 'message/rfc822', '', ''),
  ['multipart/mixed', ['text/plain', ['message/rfc822', [['multipart/mixed', ['text/plain', 'application/octet-stream']]]],
    ['message/rfc822', ['text/plain']]]], null, 'hello'],
  // The ordinary edits, as they were.
  ['Body = text on mixed with plain', () => emailOf(shapes['mixed with plain']), (e) => { e.Body = 'new text'; return e.LastMethodSuccess; },
    ['multipart/mixed', ['text/plain', 'application/octet-stream']], null, 'new text'],
  ['Body = text on single html', () => emailOf(shapes['single html']), (e) => { e.Body = 'new text'; return e.LastMethodSuccess; },
    'text/plain', null, 'new text'],
  ['AddHtmlAlternativeBody on single plain', () => emailOf(shapes['single plain']),
    (e) => e.AddHtmlAlternativeBody('<p>new page</p>'), ['multipart/alternative', ['text/plain', 'text/html']],
    'new page', 'old text'],
  ['SetHtmlBody on related', () => emailOf(shapes.related), (e) => { e.SetHtmlBody('<p>new page<img src="cid:i1"></p>'); return e.LastMethodSuccess; },
    ['multipart/related', ['text/html', 'image/png']], 'new page', null],
  ['SetBinaryBody image/png on mixed with plain', () => emailOf(shapes['mixed with plain']),
    (e) => e.SetBinaryBody(Buffer.from('PNG'), 'image/png', '', ''),
    ['multipart/mixed', ['text/plain', 'application/octet-stream', 'image/png']], null, 'old text'],
];

test('a body goes where readers take the message body from, beside the attachments', () => {
  const written = rows.map(([name, make, edit]) => {
    const e = make();
    assert.equal(edit(e), true, `${name}: ${e.LastErrorText}`);
    return Buffer.from(e.GetMimeBinary()).toString('hex');
  });
  const read = python(`
import email, email.policy, re
def tree(p):
    if p.get_content_type() == 'message/rfc822':
        return [p.get_content_type(), [tree(c) for c in p.get_payload()]]
    return [p.get_content_type(), [tree(c) for c in p.iter_parts()]] if p.is_multipart() else p.get_content_type()
def text(b):
    if b is None: return None
    t = b.get_content().strip()
    return re.sub('<[^>]*>', '', t).strip()
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed), policy=email.policy.default)
    out.append([tree(m), text(m.get_body(('html',))), text(m.get_body(('plain',)))])
print(json.dumps(out))`, written);
  const wrong = rows.filter(([, , , structure, html, plain], i) =>
    JSON.stringify(read[i]) !== JSON.stringify([structure, html, plain]))
    .map(([name]) => name);
  assert.deepEqual(wrong, []);
});
