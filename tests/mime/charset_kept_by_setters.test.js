'use strict';

// Setting one parameter of a part's Content-Type keeps the others, its charset label among them, also where
// that label names a charset unknown here: the body keeps the label it came with, as Python's email reads it.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, python, succeeds } = require('../support');

// The Content-Disposition line, if any, leaves the rule as it is: an attachment's body is held as its bytes,
// under the label it came with.
const part = (label, disposition = '') => Buffer.from(
  `MIME-Version: 1.0\r\nContent-Type: text/plain; charset=${label}; x-a=1\r\n` +
  (disposition ? `Content-Disposition: ${disposition}\r\n` : '') +
  'Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n', 'latin1');

const setters = {
  Name: (mime) => { mime.Name = 'a.txt'; },
  ContentType: (mime) => { mime.ContentType = 'text/html'; },
};

test('a setter of one Content-Type parameter keeps the charset label and the other parameters', () => {
  // A comment beside an unquoted label is no part of it, and goes into no quotes.
  const labels = ['iso-8859-1', 'x-mac-unknown', '"x unknown"', 'windows-1250', 'iso-8859-2 (c)',
    'x-mac-unknown (c)'];
  const dispositions = ['', 'inline', 'attachment', 'attachment; filename=a.bin'];
  const cases = [];
  for (const label of labels) {
    for (const disposition of dispositions) {
      for (const [setter, set] of Object.entries(setters)) {
        const mime = new quorvan.Mime();
        succeeds(mime, mime.LoadMimeBytes(part(label, disposition)));
        set(mime);
        cases.push({ label, disposition, setter, out: Buffer.from(mime.GetMimeBytes()) });
      }
    }
  }
  const byPython = python(`
import email, email.policy
out = []
for raw in data:
  m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.default)
  out.append([m.get_content_charset(), m['content-type'].params.get('x-a'), m.get_payload(decode=True).hex()])
print(json.dumps(out))`, cases.map(({ out }) => out.toString('latin1')));
  const got = cases.map(({ label, disposition, setter }, i) => [label, disposition, setter, ...byPython[i]]);
  const wanted = cases.map(({ label, disposition, setter }) => [label, disposition, setter,
    label.replace(/"/g, '').replace(/ \(c\)$/, '').toLowerCase(), '1',
    Buffer.from('caf\xe9\r\n', 'latin1').toString('hex')]);
  assert.deepEqual(got, wanted);
});

test('a charset chosen or removed replaces a label unknown here', () => {
  const chosen = new quorvan.Mime();
  succeeds(chosen, chosen.LoadMimeBytes(part('x-mac-unknown')));
  chosen.Charset = 'utf-8';
  assert.match(chosen.GetMime(), /charset=utf-8/);
  assert.doesNotMatch(chosen.GetMime(), /x-mac-unknown/);
});
