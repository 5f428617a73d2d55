'use strict';

// A Mime part's Charset set to a name that chooses no charset ("default", "x-user-defined") before or after
// its text: the text goes in UTF-8 and is labelled so, by every writer of the part, and Python's email reads
// the text given. A named charset is the ordinary path: its text goes in it, under its own label. Text set on
// a part that names no charset at all, in any transfer encoding, is written labelled utf-8, while the part's
// own fields stay as set.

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
const names = { default: 'utf-8', Default: 'utf-8', DEFAULT: 'utf-8', 'x-user-defined': 'utf-8', 'X-User-Defined': 'utf-8', 'X-USER-DEFINED': 'utf-8',
  ' default ': 'utf-8', 'windows-1252': 'windows-1252', 'utf-8': 'utf-8' };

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

// Each leaf in the bytes, as [charset, text] read strictly in the charset named (us-ascii where none is).
const leavesByPython = (messages) => python(`
import email, email.policy
out = []
for raw in data:
    m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.compat32)
    texts = []
    for leaf in [p for p in m.walk() if not p.is_multipart()]:
        cs = leaf.get_content_charset()
        try: texts.append([cs, (leaf.get_payload(decode=True) or b'').decode(cs or 'us-ascii')])
        except Exception: texts.append([cs, 'undecodable'])
    out.append(texts)
print(json.dumps(out, ensure_ascii=False))
`, messages);

test('8-bit text set on a part that names no charset is written labelled utf-8, and its fields stay', () => {
  const unlabelled = {
    'SetBody on a new part': (m) => m.SetBody(text),
    'ContentType text/plain, SetBody': (m) => { m.ContentType = 'text/plain'; m.SetBody(text); },
    'ContentType text/html, SetBody': (m) => { m.ContentType = 'text/html'; m.SetBody(text); },
    "SetBodyFromEncoded('8bit') on a new part": (m) => succeeds(m, m.SetBodyFromEncoded('8bit', text)),
    "SetBodyFromEncoded('7bit') on a new part": (m) => succeeds(m, m.SetBodyFromEncoded('7bit', text)),
    "ContentType text/plain, SetBodyFromEncoded('binary')": (m) => {
      m.ContentType = 'text/plain';
      succeeds(m, m.SetBodyFromEncoded('binary', text));
    },
    "SetBodyFromEncoded('quoted-printable') on a new part": (m) =>
      succeeds(m, m.SetBodyFromEncoded('quoted-printable', 'caf=C3=A9 =E2=80=9Cx=E2=80=9D')),
    "ContentType text/html, SetBodyFromEncoded('quoted-printable')": (m) => {
      m.ContentType = 'text/html';
      succeeds(m, m.SetBodyFromEncoded('quoted-printable', 'caf=C3=A9 =E2=80=9Cx=E2=80=9D'));
    },
    "ContentType text/plain, SetBodyFromEncoded('base64')": (m) => {
      m.ContentType = 'text/plain';
      succeeds(m, m.SetBodyFromEncoded('base64', Buffer.from(text).toString('base64')));
    },
    'a part: SetBody, AppendPart': (m) => {
      const part = new quorvan.Mime();
      part.SetBody(text);
      succeeds(m, m.NewMultipartMixed());
      succeeds(m, m.AppendPart(part));
    },
  };
  // The XML form carries the label too, so that the part loaded from it is written labelled.
  const fromXml = (load) => { const again = new quorvan.Mime(); succeeds(again, load(again)); return Buffer.from(succeeds(again, again.GetMimeBytes())); };
  const allWriters = {
    ...writers,
    GetMime: (m) => Buffer.from(succeeds(m, m.GetMime())),
    'GetXml, LoadXml': (m) => fromXml((again) => again.LoadXml(succeeds(m, m.GetXml()))),
    'SaveXml, LoadXmlFile': (m) => {
      const file = folder.path(`m${Math.random().toString(36).slice(2)}.xml`);
      succeeds(m, m.SaveXml(file));
      return fromXml((again) => again.LoadXmlFile(file));
    },
    'GetXml, Email.SetFromXmlText': (m) => {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromXmlText(succeeds(m, m.GetXml())));
      return Buffer.from(succeeds(email, email.GetMimeBinary()));
    },
  };
  const rows = [];
  for (const [setter, set] of Object.entries(unlabelled)) {
    const mime = new quorvan.Mime();
    set(mime);
    const fields = [mime.Charset, mime.GetHeaderField('Content-Type')];
    for (const [writer, write] of Object.entries(allWriters)) {
      rows.push({ row: `${setter}, ${writer}`, bytes: write(mime).toString('latin1') });
    }
    // The part's own fields are those that were set: the label is the writers'.
    assert.deepEqual([mime.Charset, mime.GetHeaderField('Content-Type')], fields, setter);
    assert.equal(mime.Charset, '', setter);
  }
  const read = leavesByPython(rows.map(({ bytes }) => bytes));
  const wrong = rows.map(({ row }, i) => [row, read[i]])
    .filter(([, leaves]) => JSON.stringify(leaves) !== JSON.stringify([['utf-8', text]]));
  assert.deepEqual(wrong, []);

  // What names no charset and is not set text keeps its form: ASCII, bytes that are no UTF-8, loaded bytes.
  const kept = new quorvan.Mime();
  kept.SetBody('plain words');
  assert.equal(Buffer.from(kept.GetMimeBytes()).toString('latin1'), '\r\nplain words');
  succeeds(kept, kept.SetBodyFromEncoded('quoted-printable', 'caf=E9'));
  assert.doesNotMatch(Buffer.from(kept.GetMimeBytes()).toString('latin1'), /charset/);
  // Base64 on a part of no type is bytes, application/octet-stream, and stays unlabelled.
  const bytes = new quorvan.Mime();
  succeeds(bytes, bytes.SetBodyFromEncoded('base64', Buffer.from(text).toString('base64')));
  assert.doesNotMatch(Buffer.from(bytes.GetMimeBytes()).toString('latin1'), /charset/);
  const received = Buffer.from('Content-Type: text/plain\r\n\r\ncaf\xc3\xa9', 'latin1');
  succeeds(kept, kept.LoadMimeBytes(received));
  assert.deepEqual(Buffer.from(kept.GetMimeBytes()), received);
  // A charset set after the text is the label, and the text goes in it.
  const later = new quorvan.Mime();
  later.SetBody(text);
  later.Charset = 'windows-1252';
  assert.deepEqual(leavesByPython([Buffer.from(later.GetMimeBytes()).toString('latin1')]), [[['windows-1252', text]]]);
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
