'use strict';

// A text part made from a file or from a caller's bytes is labelled with the charset that its bytes are in, or
// with none: bytes that show their charset (a byte-order mark, UTF-8 beyond ASCII) are labelled with it
// whatever the message's charset, and bytes that show none keep a single-byte charset that the message names.
// Python's email is the reader.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');

const folder = tempFolder();

// [name, the file's text, its bytes, whether the bytes show their own charset, the charsets set by the
// caller that read them as that text]
const files = [
  ['ascii', 'plain note', Buffer.from('plain note'), true, []],
  ['utf-8', 'café € 日本', Buffer.from('café € 日本'), true, ['utf-8']],
  ['utf-8 marked', 'café €', Buffer.from('\ufeffcafé €'), true, ['utf-8']],
  ['utf-16le marked', 'café € 日本', Buffer.from('\ufeffcafé € 日本', 'utf16le'), true, []],
  ['utf-16be marked', 'café €', Buffer.from('\ufeffcafé €', 'utf16le').swap16(), true, []],
  // The UTF-32LE mark and a further character, but UTF-16LE text whose first character is a NUL.
  ['utf-16le marked, a NUL first', '\u0000A', Buffer.from([0xff, 0xfe, 0, 0, 0x41, 0]), true, []],
  // Text of both single-byte charsets alike.
  ['single-byte', 'Grüße, café', Buffer.from('Grüße, café', 'latin1'), false, ['windows-1252', 'iso-8859-1']],
];

const bd = (bytes) => {
  const data = new quorvan.BinData();
  succeeds(data, data.AppendBinary(bytes));
  return data;
};
const zipped = (bytes) => Buffer.from(python(`
import base64, io, zipfile
out = io.BytesIO()
with zipfile.ZipFile(out, 'w') as z: z.writestr('note.txt', bytes.fromhex(data))
print(json.dumps(base64.b64encode(out.getvalue()).decode()))`, bytes.toString('hex')), 'base64');

// Each member that adds or sets a text part from a file or bytes (from the declarations: Add*File*, Add*Data*,
// Add*Bd*, AppendPartFromFile, SetBodyFrom*, SetBinaryBody, and UnzipAttachments, which adds a part for each
// file of an archive), and SetMbPlainTextBody under no charset name, the default. `keeps`: a part that is not
// an attachment keeps a charset that the message or the entity names where it reads the bytes (an attachment
// names only its own).
const email = {
  AddFileAttachment: (e, file) => e.AddFileAttachment(file) !== null,
  AddFileAttachment2: (e, file) => e.AddFileAttachment2(file, 'text/plain'),
  AddDataAttachment: (e, file, bytes) => e.AddDataAttachment('note.txt', bytes),
  AddDataAttachment2: (e, file, bytes) => e.AddDataAttachment2('note.txt', bytes, 'text/plain'),
  AddAttachmentBd: (e, file, bytes) => e.AddAttachmentBd('note.txt', bd(bytes), 'text/plain'),
  AddRelatedFile: { keeps: true, add: (e, file) => e.AddRelatedFile(file) !== null },
  AddRelatedFile2: { keeps: true, add: (e, file) => e.AddRelatedFile2(file, 'note.txt') },
  AddRelatedData: { keeps: true, add: (e, file, bytes) => e.AddRelatedData('note.txt', bytes) !== null },
  AddRelatedData2: { keeps: true, add: (e, file, bytes) => e.AddRelatedData2(bytes, 'note.txt') },
  AddRelatedBd: { keeps: true, add: (e, file, bytes) => e.AddRelatedBd('note.txt', bd(bytes)) !== null },
  AddRelatedBd2: { keeps: true, add: (e, file, bytes) => e.AddRelatedBd2(bd(bytes), 'note.txt') },
  UnzipAttachments: (e, file, bytes) => e.AddDataAttachment('a.zip', zipped(bytes)) && e.UnzipAttachments(),
  SetBinaryBody: { keeps: true, add: (e, file, bytes) => e.SetBinaryBody(bytes, 'text/plain', 'inline', 'note.txt') },
  'SetBinaryBody, no disposition': { keeps: true, add: (e, file, bytes) => e.SetBinaryBody(bytes, 'text/plain', '', '') },
  'SetBinaryBody, an attachment': (e, file, bytes) => e.SetBinaryBody(bytes, 'text/plain', 'attachment', 'note.txt'),
  'SetMbPlainTextBody, no charset': (e, file, bytes) => e.SetMbPlainTextBody('', bytes),
};
const mime = {
  AppendPartFromFile: (m, file) => m.NewMultipartMixed() && m.AppendPartFromFile(file),
  SetBodyFromFile: { keeps: true, add: (m, file) => m.SetBodyFromFile(file) },
  SetBodyFromBinary: { keeps: true, add: (m, file, bytes) => m.SetBodyFromBinary(bytes) },
};

test('a text part made from a file or bytes is labelled with the charset its bytes are in, or none', () => {
  const rows = [];
  for (const charset of [null, 'windows-1252', 'iso-8859-1', 'utf-8']) {
    for (const [name, text, bytes, shows, readBy] of files) {
      const file = folder.write(`${name.replace(/ /g, '_')}/note.txt`, bytes);
      for (const [member, row] of [...Object.entries(email).map(([m, r]) => [`Email.${m}`, r]),
        ...Object.entries(mime).map(([m, r]) => [`Mime.${m}`, r])]) {
        const add = row.add ?? row;
        let written;
        if (member.startsWith('Email.')) {
          const e = new quorvan.Email();
          e.From = 'a@example.test';
          if (charset) e.Charset = charset;
          succeeds(e, e.SetHtmlBody('<p>x</p>'));
          succeeds(e, add(e, file, bytes));
          written = e.GetMimeBinary();
        } else {
          const m = new quorvan.Mime();
          succeeds(m, m.SetBodyFromPlainText('x'));
          if (charset) m.Charset = charset;
          succeeds(m, add(m, file, bytes));
          written = m.GetMimeBytes();
        }
        rows.push({ name: `${member} of a ${name} file, Charset ${charset}`, ...row, charset, text, shows,
          kept: readBy.includes(charset), written: written.toString('hex') });
      }
    }
  }
  // The label of the text/plain leaf, and its text as that label reads it (us-ascii where there is none).
  const read = python(`
import email
out = []
for hexed in data:
    leaf = [p for p in email.message_from_bytes(bytes.fromhex(hexed)).walk() if p.get_content_type() == 'text/plain'][0]
    label = leaf.get_content_charset()
    try: text = leaf.get_payload(decode=True).decode(label or 'us-ascii').removeprefix('\\ufeff')
    except (LookupError, UnicodeDecodeError): text = None
    out.append([label, text])
print(json.dumps(out))`, rows.map((r) => r.written));
  const wrong = rows.flatMap((row, i) => {
    const [label, text] = read[i];
    // No label is ever one that reads the bytes as other text.
    const right = (label === null || text === row.text) && (!row.shows || text === row.text) &&
      (!row.keeps || !row.kept || label === row.charset);
    return right ? [] : [`${row.name}: ${label} ${JSON.stringify(text)}`];
  });
  assert.deepEqual(wrong, []);
  assert.equal(rows.length, 4 * files.length * (Object.keys(email).length + Object.keys(mime).length));
});

