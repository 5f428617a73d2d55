'use strict';

// A loaded multipart whose Content-Type names no boundary holds no parts. A member that adds a part to it
// gives it a fresh boundary, as a new multipart has, beside what its field holds, so that the parts are
// written between delimiters and read back: by our loader, and by Python's email at its default policy. The
// body that such a multipart holds becomes a text part, first among those it held, so that nothing of it is
// lost.
// The members are drawn from the declarations; those that add no part name their reason.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');

const folder = tempFolder();
const file = folder.write('note.txt', 'file text\r\n');
const image = folder.write('pic.png', Buffer.from('89504e470d0a1a0a', 'hex'));

const types = ['multipart/mixed', 'multipart/alternative', 'multipart/related; type="text/html"', 'multipart/mixed (c); x=1'];
const binData = () => {
  const data = new quorvan.BinData();
  data.AppendBinary(Buffer.from('bytes'));
  return data;
};
const data = Buffer.from('bytes');

const adders = {
  Mime: {
    AppendPart: (m) => {
      const part = new quorvan.Mime();
      succeeds(part, part.SetBodyFromPlainText('appended'));
      return m.AppendPart(part);
    },
    AppendPartFromFile: (m) => m.AppendPartFromFile(file),
  },
  Email: {
    AddAttachmentBd: (e) => e.AddAttachmentBd('a.bin', binData(), 'application/octet-stream'),
    AddDataAttachment: (e) => e.AddDataAttachment('a.bin', data),
    AddDataAttachment2: (e) => e.AddDataAttachment2('a.bin', data, 'application/octet-stream'),
    AddFileAttachment: (e) => e.AddFileAttachment(file) !== null,
    AddFileAttachment2: (e) => e.AddFileAttachment2(file, 'text/plain'),
    AddHtmlAlternativeBody: (e) => e.AddHtmlAlternativeBody('<p>html</p>'),
    AddPlainTextAlternativeBody: (e) => e.AddPlainTextAlternativeBody('plain'),
    AddRelatedBd: (e) => e.AddRelatedBd('r.bin', binData()) !== null,
    AddRelatedBd2: (e) => e.AddRelatedBd2(binData(), 'r.bin'),
    AddRelatedData: (e) => e.AddRelatedData('r.bin', data) !== null,
    AddRelatedData2: (e) => (e.AddRelatedData2(data, 'r.bin'), e.LastMethodSuccess),
    AddRelatedFile: (e) => e.AddRelatedFile(image) !== null,
    AddRelatedFile2: (e) => e.AddRelatedFile2(image, 'pic.png'),
    AddRelatedString: (e) => e.AddRelatedString('r.txt', 'related', 'utf-8') !== null,
    AddRelatedString2: (e) => (e.AddRelatedString2('r.txt', 'related', 'utf-8'), e.LastMethodSuccess),
    AddStringAttachment: (e) => e.AddStringAttachment('a.txt', 'text'),
    AddStringAttachment2: (e) => e.AddStringAttachment2('a.txt', 'text', 'utf-8'),
    AddiCalendarAlternativeBody: (e) => e.AddiCalendarAlternativeBody('BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n', 'REQUEST'),
    AppendToBody: (e) => (e.AppendToBody('more text'), true),
    AttachMessage: (e) => e.AttachMessage(Buffer.from('From: x@example.test\r\nSubject: inner\r\n\r\ninner body\r\n')),
  },
};
// The members whose names say they add something that is no part, or that build a new multipart of their own.
const addsNoPart = {
  AddContentLength: 'a header field', AddHeaderField: 'a header field', AddHeaderField2: 'a header field',
  AddAttachmentHeader: 'a field of an attachment', AddRelatedHeader: 'a field of a related item',
  AddTo: 'a recipient', AddCC: 'a recipient', AddBcc: 'a recipient', AddMultipleTo: 'recipients',
  AddMultipleCC: 'recipients', AddMultipleBcc: 'recipients',
  AddEncryptCert: 'a certificate', AddDecryptCert: 'a certificate', AddPfxSourceData: 'a key store',
  AddPfxSourceFile: 'a key store',
  AddDetachedSignature: 'wraps the part in a new multipart/signed with a boundary of its own',
  AddDetachedSignature2: 'the same', AddDetachedSignaturePk: 'the same', AddDetachedSignaturePk2: 'the same',
};

test('every member that adds a part is in the table', () => {
  const declarations = fs.readFileSync(require.resolve('../../index.d.ts'), 'utf8');
  for (const cls of Object.keys(adders)) {
    const start = declarations.indexOf(`export class ${cls} {`);
    const body = declarations.slice(start, declarations.indexOf('\nexport class', start + 1));
    const drawn = [...new Set([...body.matchAll(/^ {2}((?:Append|Add|Attach)\w*)\(/gm)].map((m) => m[1]))]
      .filter((name) => !name.endsWith('Async'));
    assert.deepEqual(drawn.filter((name) => !adders[cls][name] && !addsNoPart[name]), [], cls);
  }
});

// A body of its own, which a multipart without a boundary holds as one text: it becomes the first part.
const ownBody = 'own body text';

test('a part added to a loaded multipart without a boundary gets one, and is read back', () => {
  const cases = [];
  const unwritten = [];
  for (const [type, body] of types.flatMap((t) => [[t, ''], [t, `${ownBody}\r\n`]])) {
    const head = `From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: ${type}\r\n\r\n${body}`;
    for (const [cls, members] of Object.entries(adders)) {
      for (const [member, add] of Object.entries(members)) {
        const object = new quorvan[cls]();
        succeeds(object, cls === 'Mime' ? object.LoadMime(head) : object.SetFromMimeText(head));
        const name = `${cls}.${member} under ${type}${body ? ', with a body' : ''}`;
        const added = add(object);
        const written = object.GetMime();
        if (added !== true || written === null) {
          unwritten.push({ name, added, reason: object.LastErrorText.match(/^\s*(A part that holds[^\n]*)/m)?.[1] });
          continue;
        }
        const again = new quorvan.Mime();
        succeeds(again, again.LoadMime(written));
        // What the field held stays beside the boundary, where the message is still of its type (an
        // attachment makes a multipart/related the first part of a new multipart/mixed).
        const field = again.GetHeaderField('Content-Type');
        const [media, ...pieces] = type.split(';');
        const kept = !field.startsWith(media) || pieces.every((piece) => field.includes(piece.trim()));
        cases.push({ name, written, ours: again.NumParts, kept, body: Boolean(body) });
      }
    }
  }
  // Python's email at its default policy: the top-level parts and the leaves under them.
  const read = cases.length === 0 ? [] : python(`
import email, email.policy
out = []
for text in data:
    msg = email.message_from_string(text, policy=email.policy.default)
    parts = msg.get_payload() if msg.is_multipart() else []
    leaves = [p for p in msg.walk() if not p.is_multipart()]
    texts = [p.get_payload(decode=True).decode('utf-8', 'replace').strip() for p in leaves if p.get_content_type() == 'text/plain']
    out.append([msg.get_boundary(), len(parts), len(leaves), texts])
print(json.dumps(out))`, cases.map(({ written }) => written));
  const wrong = [...unwritten];
  cases.forEach(({ name, ours, kept, body }, i) => {
    const [boundary, parts, leaves, texts] = read[i];
    // The multipart's own body is a text/plain leaf of its own beside what was added.
    if (body && !texts.includes(ownBody)) wrong.push({ name, texts });
    // At least one part, the same number by both readers, and every leaf that was added found.
    if (!boundary || parts < 1 || parts !== ours || leaves < 1) wrong.push({ name, boundary, parts, ours, leaves });
    if (!kept) wrong.push({ name, kept });
  });
  assert.deepEqual(wrong, []);
});

test('a loaded multipart without a boundary and without an added part is written as it came', () => {
  const text = 'From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n\r\n';
  const m = new quorvan.Mime();
  succeeds(m, m.LoadMime(text));
  assert.equal(m.GetMime().split('\r\n')[2], 'Content-Type: multipart/mixed');
  const e = new quorvan.Email();
  succeeds(e, e.SetFromMimeText(text));
  assert.match(e.GetMime(), /^Content-Type: multipart\/mixed\r$/m);
});
