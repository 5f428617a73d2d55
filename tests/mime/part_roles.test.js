'use strict';

// Which part is an attached message, and what a setter of one parameter leaves alone, against what
// Python's email package reads in the same bytes.

const assert = require('node:assert/strict');
const test = require('node:test');
const { python, quorvan, succeeds } = require('../support');

const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: roles\r\nMIME-Version: 1.0\r\n';

test('setting one parameter of a loaded Mime part changes only that parameter', () => {
  const rows = [
    ['text/plain; charset=utf-8', (m) => { m.Name = 'notes.txt'; }, 'text/plain; charset=utf-8; name="notes.txt"'],
    ['text/plain; charset=utf-8; format=flowed', (m) => { m.Name = 'notes.txt'; },
      'text/plain; charset=utf-8; format=flowed; name="notes.txt"'],
    ['text/plain; charset=utf-8', (m) => { m.Charset = 'iso-8859-1'; }, 'text/plain; charset=iso-8859-1'],
    // A new type is a new part's: text/plain flowed, as a part made here is.
    ['text/html; charset=utf-8', (m) => { m.ContentType = 'text/plain'; }, 'text/plain; charset=utf-8; format=flowed'],
  ];
  const wrong = [];
  for (const [type, set, want] of rows) {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMime(`Content-Type: ${type}\r\n\r\nhello\r\n`));
    set(mime);
    const field = mime.GetMime().split('\r\n')[0];
    if (field !== `Content-Type: ${want}`) wrong.push([type, field]);
  }
  assert.deepEqual(wrong, []);
});

test('a part of a digest without a type is an attached message to every loader, and is written back so', () => {
  const inner = 'From: carl@example.org\r\nSubject: inner\r\nContent-Type: text/plain; charset=iso-8859-1\r\n' +
    '\r\ncaf\xe9\r\n';
  const digest = (typeLine) => `${head}Content-Type: multipart/digest; boundary="d"\r\n\r\n--d\r\n${typeLine}\r\n` +
    `${inner}--d--\r\n`;
  const bytes = (text) => Buffer.from(text, 'latin1');
  const loaders = {
    SetFromMimeBytes: (e, t) => e.SetFromMimeBytes(bytes(t)),
    SetFromMimeText: (e, t) => e.SetFromMimeText(bytes(t).toString('latin1')),
    'Mime then SetFromMimeBytes': (e, t) => {
      const m = new quorvan.Mime();
      return m.LoadMimeBytes(bytes(t)) && e.SetFromMimeBytes(m.GetMimeBytes());
    },
    'GetXml then SetFromXmlText': (e, t) => {
      const first = new quorvan.Email();
      return first.SetFromMimeBytes(bytes(t)) && e.SetFromXmlText(first.GetXml());
    },
  };
  const wrong = [];
  // The part without a type, and the ordinary one that names message/rfc822.
  for (const typeLine of ['', 'Content-Type: message/rfc822\r\n']) {
    for (const [loader, load] of Object.entries(loaders)) {
      const email = new quorvan.Email();
      const row = `${JSON.stringify(typeLine)}, ${loader}`;
      if (!load(email, digest(typeLine))) {
        wrong.push([row, 'not loaded']);
        continue;
      }
      const attached = email.NumAttachedMessages === 1 ? email.GetAttachedMessage(0) : null;
      const written = email.GetMimeBinary().toString('latin1');
      const got = [email.NumAttachedMessages, email.NumDigests, attached && attached.Body.trim(),
        attached && attached.Subject, written.includes(`--d\r\n${typeLine}\r\nFrom: carl`)];
      if (JSON.stringify(got) !== JSON.stringify([1, 1, 'café', 'inner', true])) wrong.push([row, got]);
    }
  }
  // Python's email reads the message in what is written.
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(bytes(digest(''))));
  const read = python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
inner = m.get_payload()[0]
print(json.dumps([inner.get_content_type(), inner.get_payload()[0]['Subject'], inner.get_payload()[0].get_content().strip()]))
`, email.GetMimeBinary().toString('latin1'));
  assert.deepEqual(read, ['message/rfc822', 'inner', 'café']);
  assert.deepEqual(wrong, []);
});
