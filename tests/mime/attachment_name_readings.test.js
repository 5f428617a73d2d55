'use strict';

// One reading of an attachment's file name and of its Content-Type's parameters, whichever way the part came:
// the setters, the getter, a reload of what is written (MIME and XML), the load of the same field, and the
// name that SaveAllAttachments writes; Python's email reads what the setters write as the getter does.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');

const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
const mixed = (fields) => `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n` +
  `--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b1\r\n${fields}\r\n\r\nhi\r\n--b1--\r\n`;

const composed = () => {
  const e = new quorvan.Email();
  e.Body = 'b';
  succeeds(e, e.AddStringAttachment('a.txt', 'hi'));
  return e;
};
const loaded = (text) => {
  const e = new quorvan.Email();
  succeeds(e, e.SetFromMimeBytes(Buffer.from(text, 'latin1')));
  return e;
};
const fromMime = (e) => loaded(e.GetMime());
const fromXml = (e) => {
  const again = new quorvan.Email();
  succeeds(again, again.SetFromXmlText(e.GetXml()));
  return again;
};
const savedNames = (e) => {
  const folder = tempFolder();
  succeeds(e, e.SaveAllAttachments(folder.path('')));
  return fs.readdirSync(folder.path(''));
};
// Python's file name of the last leaf, by compat32 and policy.default.
const pythonNames = (texts) => python(`
import email, email.policy
out = []
for text in data:
    row = []
    for policy in (email.policy.compat32, email.policy.default):
        m = email.message_from_string(text, policy=policy)
        row.append([p for p in m.walk() if not p.is_multipart()][-1].get_filename())
    out.append(row)
print(json.dumps(out))`, texts);

// [row, the attachment's e-mail, the name that every reading gives, whether Python reads what is written]
const rows = [
  ['AddAttachmentHeader, a quoted pair in a comment', () => {
    const e = composed();
    e.AddAttachmentHeader(0, 'Content-Disposition', 'attachment; filename=a.txt (\\) x) y');
    return e;
  }, 'a.txt () x) y', true],
  ['SetAttachmentDisposition, a quoted pair in a comment', () => {
    const e = composed();
    succeeds(e, e.SetAttachmentDisposition(0, 'attachment; filename=a.txt (\\) x) y'));
    return e;
  }, 'a.txt () x) y', true],
  ['loaded, a quoted pair in a comment',
    () => loaded(mixed('Content-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt (\\) x) y')),
    'a.txt () x) y', false],
  ['SetAttachmentFilename, blanks', () => {
    const e = composed();
    succeeds(e, e.SetAttachmentFilename(0, '   '));
    return e;
  }, 'a.txt', true],
  ['loaded, a filename of blanks',
    () => loaded(mixed('Content-Type: text/plain; name="a.txt"\r\nContent-Disposition: attachment; filename="   "')),
    'a.txt', false],
  ['loaded, an unquoted filename of two words',
    () => loaded(mixed('Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=b c.txt')),
    'b c.txt', false],
];

test('a file name reads the same in the setters, the getter, the loader, both reloads and the saver', () => {
  const wrong = [];
  const written = [];
  for (const [row, make, name, byPython] of rows) {
    const e = make();
    const readings = {
      getter: e.GetAttachmentFilename(0),
      mime: fromMime(e).GetAttachmentFilename(0),
      xml: fromXml(e).GetAttachmentFilename(0),
      xmlThenMime: fromMime(fromXml(e)).GetAttachmentFilename(0),
    };
    for (const [how, got] of Object.entries(readings))
      if (got !== name) wrong.push(`${row}: ${how} ${JSON.stringify(got)}`);
    const saved = savedNames(e);
    if (saved.length !== 1 || saved[0] !== name) wrong.push(`${row}: saved ${JSON.stringify(saved)}`);
    if (byPython) written.push([row, e.GetMime(), name]);
  }
  pythonNames(written.map(([, text]) => text)).forEach((names, i) => {
    const [row, , name] = written[i];
    if (names.some((got) => got !== name)) wrong.push(`${row}: Python ${JSON.stringify(names)}`);
  });
  assert.deepEqual(wrong, []);
});

test('an empty Content-Disposition leaves the part what a reload counts, and SetAttachmentFilename names it then', () => {
  const wrong = [];
  const adders = [
    ['text', (e) => e.AddStringAttachment('a.txt', 'hi'), 0],
    ['bytes', (e) => e.AddDataAttachment('a.bin', Buffer.from([1, 2, 3])), 1],
  ];
  for (const [row, add, count] of adders) {
    const e = new quorvan.Email();
    e.Body = 'b';
    succeeds(e, add(e));
    e.AddAttachmentHeader(0, 'Content-Disposition', '');
    const counts = [e.NumAttachments, fromMime(e).NumAttachments, fromXml(e).NumAttachments];
    if (counts.some((n) => n !== count)) wrong.push(`${row}: counts ${counts}`);
    // A part still counted is renamed as one that never had a disposition; one no longer counted has no index.
    const renamed = e.SetAttachmentFilename(0, 'x.txt');
    if (renamed !== (count === 1)) wrong.push(`${row}: renamed ${renamed}`);
    if (renamed) {
      const field = e.GetAttachmentHeader(0, 'Content-Disposition');
      if (field !== 'attachment; filename="x.txt"') wrong.push(`${row}: field ${JSON.stringify(field)}`);
      const names = [e.GetAttachmentFilename(0), fromMime(e).GetAttachmentFilename(0), fromXml(e).GetAttachmentFilename(0)];
      if (names.some((n) => n !== 'x.txt')) wrong.push(`${row}: names ${JSON.stringify(names)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('a Content-Type parameter given in both forms is its RFC 2231 one for every reader', () => {
  const type = "text/plain; charset*=''iso-8859-2; charset=us-ascii";
  const bytes = (text) => Buffer.from(text, 'latin1');
  const body = '\xb1\xb6\r\n';
  const lone = `${head}Content-Type: ${type}\r\nContent-Disposition: attachment; filename=a.txt\r\n` +
    `Content-Transfer-Encoding: 8bit\r\n\r\n${body}`;
  const part = mixed(`Content-Type: ${type}\r\nContent-Disposition: attachment; filename=a.txt\r\n` +
    'Content-Transfer-Encoding: 8bit').replace('\r\n\r\nhi\r\n--b1--', `\r\n\r\n${body}--b1--`);
  const wrong = [];
  const texts = [];
  for (const [row, text] of [['lone attachment', lone], ['part', part]]) {
    const e = loaded(text);
    const charset = e.GetAttachmentAttr(0, 'Content-Type', 'charset');
    if (charset !== 'iso-8859-2') wrong.push(`${row}: GetAttachmentAttr ${JSON.stringify(charset)}`);
    for (const [how, again] of [['loaded', e], ['mime', fromMime(e)], ['xml', fromXml(e)]]) {
      const got = again.GetAttachmentString(0, 'iso-8859-2');
      if (got?.replace(/\r\n$/, '') !== 'ąś') wrong.push(`${row}: ${how} text ${JSON.stringify(got)}`);
    }
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(bytes(text)));
    if (row === 'lone attachment' && m.Charset !== 'iso-8859-2') wrong.push(`${row}: Mime.Charset ${m.Charset}`);
    texts.push([row, e.GetMime()]);
  }
  // What is written is read by Python's email as the text it holds.
  const read = python(`
import email, email.policy
out = []
for text in data:
    m = email.message_from_string(text, policy=email.policy.default)
    out.append([p for p in m.walk() if not p.is_multipart()][-1].get_content())
print(json.dumps(out))`, texts.map(([, text]) => text));
  read.forEach((got, i) => {
    if (got.replace(/\r?\n$/, '') !== 'ąś') wrong.push(`${texts[i][0]}: Python ${JSON.stringify(got)}`);
  });
  assert.deepEqual(wrong, []);
});
