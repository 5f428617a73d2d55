'use strict';

// A Mime part's Charset set to a name that chooses no charset ("default", "x-user-defined") before or after
// its text: the text goes in UTF-8 and is labelled so, by every writer of the part, and Python's email reads
// the text given. A named charset is the ordinary path: its text goes in it, under its own label.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, python, succeeds, tempFolder } = require('../support');

const text = 'café “x”';
const folder = tempFolder();
const writers = {
  GetMimeBytes: (m) => Buffer.from(succeeds(m, m.GetMimeBytes())),
  GetMimeBd: (m) => { const bd = new quorvan.BinData(); succeeds(m, m.GetMimeBd(bd)); return Buffer.from(bd.GetBinary()); },
  SaveMime: (m) => { const file = folder.path(`m${Math.random().toString(36).slice(2)}.eml`); succeeds(m, m.SaveMime(file)); return fs.readFileSync(file); },
};
// Each setter of the text, with the charset set before or after it.
const setters = {
  'Charset, SetBodyFromPlainText': (m, cs) => { m.Charset = cs; succeeds(m, m.SetBodyFromPlainText(text)); },
  'SetBodyFromPlainText, Charset': (m, cs) => { succeeds(m, m.SetBodyFromPlainText(text)); m.Charset = cs; },
  'SetBodyFromHtml, Charset': (m, cs) => { succeeds(m, m.SetBodyFromHtml(`<p>${text}</p>`)); m.Charset = cs; },
  'Charset, SetBodyFromXml': (m, cs) => { m.Charset = cs; succeeds(m, m.SetBodyFromXml(`<a>${text}</a>`)); },
  'Charset, SetBody': (m, cs) => { m.Charset = cs; m.SetBody(text); },
  'a part: Charset, SetBody, AppendPart': (m, cs) => {
    const part = new quorvan.Mime();
    part.Charset = cs;
    part.SetBody(text);
    succeeds(m, m.NewMultipartMixed());
    succeeds(m, m.AppendPart(part));
  },
};
const names = { default: 'utf-8', 'x-user-defined': 'utf-8', ' default ': 'utf-8', 'windows-1252': 'windows-1252',
  'utf-8': 'utf-8' };

test('text under a charset name that chooses none is labelled utf-8 by every writer, as Python reads it', () => {
  const rows = [];
  for (const [setter, set] of Object.entries(setters)) {
    for (const [name, label] of Object.entries(names)) {
      const mime = new quorvan.Mime();
      set(mime, name);
      for (const [writer, write] of Object.entries(writers)) {
        rows.push({ row: `${setter}, ${JSON.stringify(name)}, ${writer}`, label, bytes: write(mime).toString('latin1') });
      }
    }
  }
  const read = python(`
import email, email.policy
out = []
for raw in data:
    m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.compat32)
    leaf = [p for p in m.walk() if not p.is_multipart()][0]
    cs = leaf.get_content_charset()
    try: got = (leaf.get_payload(decode=True) or b'').decode(cs or 'us-ascii')
    except Exception: got = 'undecodable'
    out.append([cs, got])
print(json.dumps(out, ensure_ascii=False))
`, rows.map(({ bytes }) => bytes));
  const wrong = rows.map(({ row, label }, i) => [row, read[i], label])
    .filter(([, [cs, got], label]) => cs !== label || !got.includes(text));
  assert.deepEqual(wrong, []);
});

test('Charset reads utf-8 after a name that chooses none, and an unknown name changes nothing', () => {
  const mime = new quorvan.Mime();
  mime.Charset = 'x-user-defined';
  assert.equal(mime.Charset, 'utf-8');
  mime.Charset = 'iso-8859-2';
  mime.Charset = 'no-such-charset';
  assert.equal(mime.Charset, 'iso-8859-2');
  assert.match(mime.LastErrorText, /Unknown charset/);
});
