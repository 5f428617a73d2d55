'use strict';

// Mime.Charset of a text part held as the bytes that came (an attachment) reads the charset that its
// Content-Type names, as Python's email reads it in the bytes written, before and after the disposition is
// removed; a label that names no charset known here reads "" as before.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python } = require('../support');
const { mimeOf } = require('../support/loaders');

const leaf = (label, disposition) => `Content-Type: text/plain; charset=${label}\r\n` +
  `${disposition ? `Content-Disposition: ${disposition}; filename="f.txt"\r\n` : ''}\r\nbody\r\n`;
const top = (part) => Buffer.from(`MIME-Version: 1.0\r\n${part}`);
const nested = (part) => Buffer.from('MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="B"\r\n\r\n' +
  `--B\r\n${part}--B--\r\n`);

const edits = {
  none: () => {},
  'RemoveHeaderField(Content-Disposition)': (m) => m.RemoveHeaderField('Content-Disposition', true),
  "SetHeaderField(Content-Disposition, '')": (m) => m.SetHeaderField('Content-Disposition', ''),
  "Disposition = ''": (m) => { m.Disposition = ''; },
};
const rows = [];
for (const [where, wrap] of [['top', top], ['part', nested]]) {
  for (const [label, disposition] of [['iso-8859-2', 'attachment'], ['ISO-8859-2', 'attachment'],
    ['iso-8859-2', 'inline'], ['iso-8859-2', null]]) {
    for (const [name, edit] of Object.entries(edits)) {
      rows.push([`${where}, ${label}, ${disposition}, ${name}`, wrap(leaf(label, disposition)), edit, where]);
    }
  }
}

test('Charset reads the label of a text part held as its bytes, as Python reads it', () => {
  const results = rows.map(([, bytes, edit, where]) => {
    const m = mimeOf(bytes);
    const part = where === 'top' ? m : m.GetPart(0);
    edit(part);
    return [part.Charset, Buffer.from(m.GetMimeBytes()).toString('hex')];
  });
  const labels = python(`
import email
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed))
    out.append([p for p in m.walk() if not p.is_multipart()][0].get_content_charset() or '')
print(json.dumps(out))`, results.map(([, hexed]) => hexed));
  assert.deepEqual(rows.filter((row, i) => results[i][0] !== labels[i]).map(([name]) => name), []);
  // A label that names no charset known here reads as none, as before.
  assert.equal(mimeOf(top(leaf('x-unknown', 'attachment'))).Charset, '');
});
