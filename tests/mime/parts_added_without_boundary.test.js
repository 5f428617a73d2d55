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
    AppendToBody: (e) => (e.AppendToBody('more text'), e.LastMethodSuccess),
    AttachMessage: (e) => e.AttachMessage(Buffer.from('From: x@example.test\r\nSubject: inner\r\n\r\ninner body\r\n')),
  },
};
// The members that wrap a part's content in a new multipart: a multipart without a boundary goes in as one
// that holds its body as its first part, between delimiters of its own.
const wrappers = {
  ConvertToMultipartMixed: (m) => m.ConvertToMultipartMixed(),
  ConvertToMultipartAlt: (m) => m.ConvertToMultipartAlt(),
};
const everyAdder = { Mime: { ...adders.Mime, ...wrappers }, Email: adders.Email };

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
    for (const [cls, members] of Object.entries(everyAdder)) {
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
    // The multipart's own body is a text/plain leaf of its own beside what was added, once; text appended
    // to the body goes after it in that leaf.
    const own = texts.filter((text) => text === ownBody || (name.includes('AppendToBody') && text.startsWith(`${ownBody}\r\n`)));
    if (body && own.length !== 1) wrong.push({ name, texts });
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

// The own body as it came, in bytes: the part that it becomes carries the charset that stood on the multipart,
// or, where none did, the one that its bytes hold (us-ascii, utf-8) or none, over the same bytes; it keeps
// their transfer encoding, and the multipart takes one that may carry parts. A boundary that divides none of
// the body leaves it a body of its own as well. Python's email reads every part, its bytes and no defect.
const ownBodies = [
  { name: 'charset=iso-8859-1 on the multipart, 8bit E9', type: 'multipart/mixed; charset=iso-8859-1', encoding: '8bit', body: 'caf\xe9 own', charset: 'iso-8859-1', bytes: 'caf\xe9 own' },
  { name: 'no charset, 8bit UTF-8', type: 'multipart/mixed', encoding: '8bit', body: 'caf\xc3\xa9 own', charset: 'utf-8', bytes: 'caf\xc3\xa9 own' },
  { name: 'no charset, 8bit E9', type: 'multipart/mixed', encoding: '8bit', body: 'caf\xe9 own', charset: null, bytes: 'caf\xe9 own' },
  { name: 'no charset, base64', type: 'multipart/mixed', encoding: 'base64', body: 'aGVsbG8gYjY0IGJvZHk=', charset: 'us-ascii', bytes: 'hello b64 body' },
  { name: 'no charset, quoted-printable E9', type: 'multipart/alternative', encoding: 'quoted-printable', body: 'caf=E9 own', charset: null, bytes: 'caf\xe9 own' },
  { name: 'charset=iso-8859-2, quoted-printable', type: 'multipart/mixed; charset=iso-8859-2', encoding: 'quoted-printable', body: '=B1=E6 own', charset: 'iso-8859-2', bytes: '\xb1\xe6 own' },
  { name: 'a boundary that divides none of the body', type: 'multipart/mixed; boundary="XX"', encoding: null, body: 'no delimiter text', charset: 'us-ascii', bytes: 'no delimiter text' },
];
const ownBodyMessage = ({ type, encoding, body }) => Buffer.from(`From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: ${type}\r\n${encoding ? `Content-Transfer-Encoding: ${encoding}\r\n` : ''}\r\n${body}\r\n`, 'latin1');

// For each message: its defects, the transfer encodings of its multiparts, and each leaf's type, charset and
// decoded bytes (as latin1 text, the trailing line end left out).
const pythonReads = (messages) => python(`
import email, email.policy
out = []
for hex in data:
    msg = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.default)
    defects = [type(d).__name__ for p in msg.walk() for d in p.defects]
    multiparts = [str(p.get('Content-Transfer-Encoding', '')).lower() for p in msg.walk() if p.is_multipart()]
    leaves = [[p.get_content_type(), p.get_param('charset'), p.get_payload(decode=True).rstrip(b'\\r\\n').decode('latin1'),
               p.get_payload(decode=True).decode(p.get_param('charset') or 'latin1', 'replace')]
              for p in msg.walk() if not p.is_multipart()]
    out.append([defects, multiparts, leaves])
print(json.dumps(out))`, messages.map((m) => Buffer.from(m, 'latin1').toString('hex')));

// The row of the own body among what Python read, and what is wrong with the message. Where text was
// appended to the body, the own body's text goes before it in the one part, in whatever charset carries both.
const ownBodyFaults = (shape, [defects, multiparts, leaves], appended = '') => {
  const faults = [];
  const text = new TextDecoder(shape.charset ?? 'latin1').decode(Buffer.from(shape.bytes, 'latin1'));
  const own = appended
    ? leaves.filter(([, , , read]) => read.includes(text))
    : leaves.filter(([, , bytes]) => bytes === shape.bytes);
  if (own.length !== 1) faults.push({ own: own.length, leaves });
  else if (appended && !(own[0][0] === 'text/plain' && own[0][3].replace(/\r\n$/, '').endsWith(appended)))
    faults.push({ appended: own[0] });
  else if (!appended && (own[0][0] !== 'text/plain' || own[0][1] !== shape.charset)) faults.push({ label: own[0].slice(0, 2) });
  if (defects.length) faults.push({ defects });
  const unfit = multiparts.filter((encoding) => !['', '7bit', '8bit', 'binary'].includes(encoding));
  if (unfit.length) faults.push({ multipart: unfit });
  return faults;
};

test('the own body becomes its first part in its bytes, under its charset and transfer encoding, for every adder', () => {
  const rows = [];
  const wrong = [];
  for (const shape of ownBodies) {
    for (const [cls, members] of Object.entries(everyAdder)) {
      for (const [member, add] of Object.entries(members)) {
        const object = new quorvan[cls]();
        succeeds(object, cls === 'Mime' ? object.LoadMimeBytes(ownBodyMessage(shape)) : object.SetFromMimeBytes(ownBodyMessage(shape)));
        const name = `${cls}.${member}, ${shape.name}`;
        // Text cannot go after bytes that are text in no charset known: the call fails and changes nothing.
        if (member === 'AppendToBody' && shape.charset === null) {
          const before = object.GetMime();
          if (add(object) !== false || object.GetMime() !== before) wrong.push({ name, appendedToNoCharset: true });
          continue;
        }
        if (add(object) !== true) {
          wrong.push({ name, added: false });
          continue;
        }
        const written = cls === 'Mime' ? object.GetMimeBytes() : object.GetMimeBinary();
        rows.push({ name, shape, written: Buffer.from(written).toString('latin1') });
      }
    }
  }
  const read = pythonReads(rows.map(({ written }) => written));
  rows.forEach(({ name, shape }, i) => {
    const faults = ownBodyFaults(shape, read[i], name.startsWith('Email.AppendToBody') ? 'more text' : '');
    if (faults.length) wrong.push({ name, faults });
  });
  assert.deepEqual(wrong, []);
});

test('Mime.AppendPart and Email make the same part of the same own body', () => {
  const wrong = [];
  for (const shape of ownBodies) {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(ownBodyMessage(shape)));
    succeeds(m, adders.Mime.AppendPart(m));
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(ownBodyMessage(shape)));
    succeeds(e, e.AddStringAttachment('a.txt', 'text'));
    const [fromMime, fromEmail] = pythonReads([Buffer.from(m.GetMimeBytes()), Buffer.from(e.GetMimeBinary())]
      .map((b) => b.toString('latin1')));
    const label = (reading) => reading[2].find(([, , bytes]) => bytes === shape.bytes)?.slice(0, 2);
    if (JSON.stringify(label(fromMime)) !== JSON.stringify(label(fromEmail)))
      wrong.push({ name: shape.name, mime: label(fromMime), email: label(fromEmail) });
  }
  assert.deepEqual(wrong, []);
});

test('Postfix at its defaults takes the message with the own body as its first part, and Python reads it there', async (t) => {
  const { startPostfix } = require('../support/postfix');
  const postfix = await startPostfix();
  t.after(() => postfix.stop());
  const client = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port });
  const sent = [];
  ownBodies.forEach((shape, i) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(ownBodyMessage(shape)));
    succeeds(e, e.AddStringAttachment('a.txt', 'text'));
    e.AddHeaderField('X-Mark', `own-body-email-${i}`);
    succeeds(client, client.SendEmail(e));
    sent.push({ shape, mark: `own-body-email-${i}` });
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(ownBodyMessage(shape)));
    succeeds(m, adders.Mime.AppendPart(m));
    succeeds(m, m.SetHeaderField('X-Mark', `own-body-mime-${i}`));
    succeeds(client, client.SendMimeBytes('a@example.test', 'b@example.test', m.GetMimeBytes()));
    sent.push({ shape, mark: `own-body-mime-${i}` });
  });
  const arrived = sent.map(({ mark }) => postfix.arrived(mark));
  assert.deepEqual(sent.filter((_, i) => !arrived[i]).map(({ mark }) => mark), []);
  const read = pythonReads(arrived);
  const wrong = sent.map(({ shape, mark }, i) => ({ mark, faults: ownBodyFaults(shape, read[i]) }))
    .filter(({ faults }) => faults.length);
  assert.deepEqual(wrong, []);
});
