'use strict';

// The MIME text results read each part in the charset that its own label names, an attached message by its
// own labels, as a reader of each part does: no part is read in the charset of another, and UTF-16 and
// UTF-32 (with or without a byte-order mark, whatever the byte order) are never taken for 8-bit text.
// Python's email reads each part of the same bytes; every text that it reads in a part that the result
// carries as text stands in the result, and the result holds no U+FFFD and no NUL.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');

const latin1 = (text) => Buffer.from(text, 'latin1');
const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
const leaf = (charset, bytes, encoding = '8bit') => Buffer.concat([
  latin1(`Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n`),
  bytes, latin1('\r\n')]);
const attached = (inner) => Buffer.concat([latin1('Content-Type: message/rfc822\r\n\r\n' +
  'From: c@example.test\r\nSubject: inner\r\n'), inner]);
const mixed = (...parts) => Buffer.concat([latin1(`${head}Content-Type: multipart/mixed; boundary="BB"\r\n\r\n`),
  ...parts.flatMap((part) => [latin1('--BB\r\n'), part]), latin1('--BB--\r\n')]);
const utf8 = (text) => Buffer.from(text, 'utf8');
const utf16be = (text) => Buffer.from(text, 'utf16le').swap16();
const utf32le = (text) => Buffer.concat([...text].map((c) => {
  const unit = Buffer.alloc(4);
  unit.writeUInt32LE(c.codePointAt(0));
  return unit;
}));

// [name, the message's bytes]
const messages = [
  ['iso-8859-1, then utf-8', mixed(leaf('iso-8859-1', latin1('caf\u00e9')), leaf('utf-8', utf8('caf\u00e9 \u20ac')))],
  ['utf-8, then koi8-r', mixed(leaf('utf-8', utf8('caf\u00e9')), leaf('koi8-r', Buffer.from([0xf0, 0xd2, 0xc9])))],
  ['iso-8859-2, then iso-8859-1', mixed(leaf('iso-8859-2', Buffer.from([0xf8])), leaf('iso-8859-1', latin1('\u00e6')))],
  ['utf-32le first', mixed(leaf('utf-32le', utf32le('h\u00e9'), 'binary'), leaf('iso-8859-1', latin1('caf\u00e9')))],
  ['windows-1252 attached message', mixed(leaf('utf-8', utf8('top \u00e9')),
    attached(leaf('windows-1252', latin1('inner \x80 caf\u00e9'))))],
  ['utf-32le attached message', mixed(leaf('iso-8859-1', latin1('caf\u00e9')),
    attached(leaf('utf-32le', utf32le('h\u00e9\r\n'), 'binary')))],
  ['utf-32 attached message, marked', mixed(leaf('iso-8859-1', latin1('caf\u00e9')),
    attached(leaf('utf-32', Buffer.concat([Buffer.from([0xff, 0xfe, 0, 0]), utf32le('h\u00e9')]), 'binary')))],
  ['utf-16 attached message, marked big-endian', mixed(leaf('iso-8859-1', latin1('caf\u00e9')),
    attached(leaf('utf-16', Buffer.concat([Buffer.from([0xfe, 0xff]), utf16be('h\u00e9')]), 'binary')))],
  ['utf-16be attached message', mixed(leaf('koi8-r', Buffer.from([0xf0])), attached(leaf('utf-16be', utf16be('h\u00e9'), 'binary')))],
  // Ordinary text, read as before.
  ['one iso-8859-1 part', Buffer.concat([latin1(head), leaf('iso-8859-1', latin1('caf\u00e9'))])],
  ['utf-8 throughout', mixed(leaf('utf-8', utf8('caf\u00e9')), leaf('utf-8', utf8('\u20ac')),
    attached(leaf('utf-8', utf8('inner \u00e9'))))],
];

// Each leaf of each message as Python's email reads it: its text, whether its charset is UTF-16 or UTF-32,
// and whether it lies in an attached message.
const pythonLeaves = (all) => python(`
import base64, codecs, email, email.policy
out = []
def walk(part, carried, found):
    if part.get_content_type() == 'message/rfc822':
        return walk(part.get_payload(0), True, found)
    if part.is_multipart():
        for sub in part.iter_parts(): walk(sub, carried, found)
        return
    charset = part.get_content_charset()
    wide = bool(charset) and codecs.lookup(charset).name.startswith(('utf-16', 'utf-32'))
    found.append({'text': part.get_content().strip(), 'wide': wide, 'carried': carried})
for raw in data:
    found = []
    walk(email.message_from_bytes(base64.b64decode(raw), policy=email.policy.default), False, found)
    out.append(found)
print(json.dumps(out))`, all.map((bytes) => Buffer.from(bytes).toString('base64')));
const leaves = pythonLeaves(messages.map(([, bytes]) => bytes));

const loadedMime = (bytes) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(bytes)); return m; };
const loadedEmail = (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; };
const intoBuilder = (o) => { const sb = new quorvan.StringBuilder(); succeeds(o, o.GetMimeSb(sb)); return sb.GetAsString(); };

// [member, its text result, which leaves it carries as text]. Mime writes a wide body at the top in
// quoted-printable and a wide attached message as it is; Email writes every body beside an attached
// message in a transfer encoding, and a wide one inside it too.
const mimeCarries = (leaf) => !leaf.wide || leaf.carried;
const emailCarries = (leaf) => leaf.carried && !leaf.wide;
const members = [
  ['Mime.GetMime', (bytes) => { const m = loadedMime(bytes); return succeeds(m, m.GetMime()); }, mimeCarries],
  ['Mime.GetMimeSb', (bytes) => intoBuilder(loadedMime(bytes)), mimeCarries],
  ['Mime.GetEntireBody', (bytes) => { const m = loadedMime(bytes); return succeeds(m, m.GetEntireBody()); }, mimeCarries],
  ['Email.GetMime', (bytes) => { const e = loadedEmail(bytes); return succeeds(e, e.GetMime()); }, emailCarries],
  ['Email.GetMimeSb', (bytes) => intoBuilder(loadedEmail(bytes)), emailCarries],
  ['MailMan.RenderToMime', (bytes) => { const mm = new quorvan.MailMan(); return succeeds(mm, mm.RenderToMime(loadedEmail(bytes))); }, emailCarries],
];

test('every text result reads each part in its own charset, as Python reads the part', () => {
  const wrong = [];
  for (const [member, textOf, carries] of members) {
    messages.forEach(([name, bytes], index) => {
      const text = textOf(bytes).replaceAll('\r\n', '\n');
      const missing = leaves[index].filter((leaf) => carries(leaf) && !text.includes(leaf.text));
      if (missing.length || /[\ufffd\0]/.test(text))
        wrong.push(`${member}, ${name}: ${JSON.stringify(missing.map((leaf) => leaf.text))} in ${JSON.stringify(text)}`);
    });
  }
  assert.deepEqual(wrong, []);
});

test('a text result loads back as the text of each part, as Python reads the bytes then written', () => {
  const written = messages.flatMap(([, bytes]) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMime(loadedMime(bytes).GetMime()));
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(loadedEmail(bytes).GetMime()));
    return [mime.GetMimeBytes(), email.GetMimeBinary()];
  });
  const texts = (found) => found.map((leaf) => leaf.text);
  const read = pythonLeaves(written);
  messages.forEach(([name], index) => {
    assert.deepEqual(texts(read[2 * index]), texts(leaves[index]), `Mime: ${name}`);
    assert.deepEqual(texts(read[2 * index + 1]), texts(leaves[index]), `Email: ${name}`);
  });
});

test('a body whose bytes its charset lacks shows them as U+FFFD, the rest of the message as it is', () => {
  const bytes = mixed(leaf('utf-8', latin1('bad \xff')), leaf('iso-8859-1', latin1('caf\u00e9')));
  for (const [member, textOf] of members.slice(0, 3)) {
    const text = textOf(bytes);
    assert.ok(text.includes('bad \ufffd') && text.includes('caf\u00e9'), `${member}: ${JSON.stringify(text)}`);
  }
});
