'use strict';

// Email.RemoveHeaderField of a Content-Type or Content-Transfer-Encoding that the writers would put out again
// (the body needs it to be read: a charset, 8-bit bytes, an encoding) fails with the reason and leaves the
// message as it was; where the body needs neither, the field goes, from the getters and from what GetMime
// writes alike. Python's email reads the same text in what is written either way.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python } = require('../support');
const { emailOf } = require('../support/loaders');

const head = 'From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
const shapes = {
  'quoted-printable iso-8859-2': ['Content-Type: text/plain; charset=iso-8859-2\r\n' +
    'Content-Transfer-Encoding: quoted-printable\r\n\r\np=B1=E6\r\n', 'pąć'],
  '8bit iso-8859-1': ['Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n',
    'café'],
  'base64 binary bytes': ['Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n' +
    'AAEC/w==\r\n', '\x00\x01\x02\xff'],
  'base64 7-bit bytes': ['Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n', '%PDF'],
  '7bit us-ascii': ['Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\nhello\r\n',
    'hello'],
};
// [shape, name removed, whether the field goes]
const rows = [
  ['quoted-printable iso-8859-2', 'Content-Type', false],
  ['quoted-printable iso-8859-2', 'content-type', false],
  ['quoted-printable iso-8859-2', 'Content-Transfer-Encoding', false],
  ['8bit iso-8859-1', 'Content-Type', false],
  ['8bit iso-8859-1', 'CONTENT-TRANSFER-ENCODING', false],
  ['base64 binary bytes', 'Content-Transfer-Encoding', false],
  // The body needs no field of these: they go, as they went before.
  ['base64 binary bytes', 'Content-Type', true],
  ['base64 7-bit bytes', 'Content-Transfer-Encoding', true],
  ['7bit us-ascii', 'Content-Type', true],
  ['7bit us-ascii', 'Content-Transfer-Encoding', true],
  ['quoted-printable iso-8859-2', 'Content-Disposition', true],
];

const fieldIn = (mime, name) => new RegExp(`^${name}:`, 'im').test(mime.split('\r\n\r\n')[0]);

test('a content field that the body needs is kept with the reason; one it does not need goes', () => {
  const outcomes = rows.map(([shape, name, goes]) => {
    const bytes = Buffer.from(`${head}${shapes[shape][0]}`, 'latin1');
    const e = emailOf(bytes);
    const before = e.GetMime();
    e.RemoveHeaderField(name);
    const success = e.LastMethodSuccess === goes;
    const reason = e.LastErrorText.includes('the field was not removed');
    const written = e.GetMime();
    const gone = goes ? e.GetHeaderField(name) === null && !fieldIn(written, name) : written === before &&
      e.GetHeaderField(name) !== null && reason;
    return { row: `${shape}: ${name}`, success, gone, bytes: Buffer.from(e.GetMimeBinary()).toString('hex') };
  });
  assert.deepEqual(outcomes.filter((o) => !o.success || !o.gone).map((o) => o.row), []);
  // What is written reads as the text or bytes that came.
  const read = python(`
import email
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed))
    out.append(m.get_payload(decode=True).decode(m.get_content_charset() or 'latin-1'))
print(json.dumps(out))`, outcomes.map((o) => o.bytes));
  assert.deepEqual(read.map((t, i) => t.startsWith(shapes[rows[i][0]][1]) ? '' : `${rows[i][0]}: ${t}`)
    .filter(Boolean), []);
});
