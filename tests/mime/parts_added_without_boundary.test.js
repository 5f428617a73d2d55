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
const { python, quorvan, run, succeeds, tempFolder } = require('../support');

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
// The own body is the first part, as a body that came as a part is: the member that sets the plain text
// alternative takes its place, as it takes that of a loaded text/plain part.
const replacesOwnBody = new Set(['AddPlainTextAlternativeBody']);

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
    const replaces = [...replacesOwnBody].some((member) => name.startsWith(`Email.${member} `));
    if (body && (replaces ? own.length > 1 : own.length !== 1)) wrong.push({ name, texts });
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
    if ([...replacesOwnBody].some((member) => name.startsWith(`Email.${member},`))) {
      const [defects, , leaves] = read[i];
      if (defects.length || leaves.length !== 1 || leaves[0][2] !== 'plain') wrong.push({ name, defects, leaves });
      return;
    }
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

// A loaded body that the parts now go after, as every reader must find it: its lines whole in one text/plain
// leaf, and the added part a leaf of its own. The boundary kept from the load is one that a line of the body
// may begin with (a reader such as Dovecot ends the body there whatever follows on the line); a close
// delimiter with text around it and no part before it divides nothing, and that text is the body.
const framedBodies = [
  { name: 'a line --b1x', body: 'line\r\n--b1x\r\nmore' },
  { name: 'a line --b1--x', body: 'line\r\n--b1--x\r\nmore' },
  { name: 'a line --b1 x', body: 'line\r\n--b1 x\r\nmore' },
  { name: 'a line --b1x, quoted-printable', body: 'line\r\n--b1x=3D\r\nmore', encoding: 'quoted-printable', text: 'line\r\n--b1x=\r\nmore' },
  { name: 'a preamble, a close delimiter, an epilogue', body: 'PREAMBLE\r\n--b1--\r\nEPILOGUE' },
  { name: 'a preamble and a close delimiter', body: 'PREAMBLE\r\n--b1--' },
  { name: 'a close delimiter and an epilogue', body: '--b1--\r\nEPILOGUE' },
];
const framedMessage = ({ body, encoding }) => Buffer.from('From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
  `Content-Type: multipart/mixed; boundary="b1"\r\n${encoding ? `Content-Transfer-Encoding: ${encoding}\r\n` : ''}\r\n${body}\r\n`, 'latin1');
const framedAdders = {
  'Email.AddStringAttachment': (b) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(b)); succeeds(e, e.AddStringAttachment('a.txt', 'ADDED')); return e.GetMimeBinary(); },
  'Mime.AppendPart': (b) => {
    const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(b));
    const part = new quorvan.Mime(); succeeds(part, part.SetBodyFromPlainText('ADDED')); succeeds(m, m.AppendPart(part)); return m.GetMimeBytes();
  },
  'Mime.ConvertToMultipartMixed': (b) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(b)); succeeds(m, m.ConvertToMultipartMixed()); return m.GetMimeBytes(); },
  'Email, loaded and written': (b) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(b)); return e.GetMimeBinary(); },
  'Mime, loaded and written': (b) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(b)); return m.GetMimeBytes(); },
};
const framedRows = () => framedBodies.flatMap((shape) => Object.entries(framedAdders).map(([member, make]) =>
  ({ name: `${member}, ${shape.name}`, shape, adds: !member.includes('written') && member !== 'Mime.ConvertToMultipartMixed', written: Buffer.from(make(framedMessage(shape))) })));
// Where nothing is added, the text goes back as it came, or, wrapped, as the one leaf.
const framedFaults = ({ shape, adds, name }, defects, leaves, written) => {
  const text = shape.text ?? shape.body;
  if (name.includes('written')) return written.includes(Buffer.from(`\r\n\r\n${shape.body}\r\n`, 'latin1')) ? [] : [{ written: written.toString('latin1') }];
  const faults = [];
  const own = leaves.filter((leaf) => leaf.replace(/\r\n$/, '') === text);
  if (own.length !== 1) faults.push({ leaves });
  if (adds && !leaves.includes('ADDED') && !leaves.includes('ADDED\r\n')) faults.push({ added: leaves });
  if (leaves.length !== (adds ? 2 : 1)) faults.push({ count: leaves.length });
  if (defects.length) faults.push({ defects });
  return faults;
};

test('a body that holds the kept boundary or a close delimiter stays one part beside the added one, as Python reads it', () => {
  const rows = framedRows();
  const read = python(`
import email, email.policy
out = []
for hex in data:
    msg = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.default)
    out.append([[type(d).__name__ for p in msg.walk() for d in p.defects],
                [p.get_payload(decode=True).decode('latin1') for p in msg.walk() if not p.is_multipart()]])
print(json.dumps(out))`, rows.map(({ written }) => written.toString('hex')));
  const wrong = rows.map((row, i) => ({ name: row.name, faults: framedFaults(row, ...read[i], row.written) })).filter(({ faults }) => faults.length);
  assert.deepEqual(wrong, []);
});

test('Dovecot at its defaults finds the body and the added part where they were written', async (t) => {
  const { startDovecot } = require('../support/dovecot');
  const dovecot = await startDovecot();
  t.after(() => dovecot.stop());
  const rows = framedRows().filter(({ adds }) => adds);
  dovecot.store('anna', rows.map(({ written }) => written));
  // Each message's parts as Dovecot cuts them: BODY[1] and BODY[2], and whether there is a BODY[3].
  const read = python(`
import imaplib
c = imaplib.IMAP4('127.0.0.1', data['port']); c.login('anna', data['password']); c.select('INBOX', readonly=True)
out = []
for i in range(1, data['count'] + 1):
    typ, d = c.fetch(str(i), '(BODYSTRUCTURE BODY.PEEK[1] BODY.PEEK[2])')
    parts = [x[1].decode('latin1') for x in d if isinstance(x, tuple)]
    out.append([d[0][0].decode('latin1').count('("text"') + d[0][0].decode('latin1').count('("TEXT"'), parts])
c.logout()
print(json.dumps(out))`, { port: dovecot.port, password: require('../support/dovecot').users.anna, count: rows.length });
  const wrong = [];
  rows.forEach(({ name, shape }, i) => {
    const [leaves, [first, second]] = read[i];
    const text = shape.body;
    if (leaves !== 2 || first?.replace(/\r\n$/, '') !== text || second?.replace(/\r\n$/, '') !== 'ADDED') wrong.push({ name, leaves, first, second });
  });
  assert.deepEqual(wrong, []);
});

// AppendToBody over the own body: the part that it becomes keeps the charset that the rule gives it and the
// form of its bytes, its byte order mark too; bytes that are not text in its charset fail the call, which
// leaves the message as it was.
test('AppendToBody keeps the own body\'s charset and form, and a failed call changes nothing', () => {
  const utf16 = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('caf\u00e9\r\n', 'utf16le')]);
  const utf16be = Buffer.concat([Buffer.from([0xfe, 0xff]), Buffer.from('caf\u00e9\r\n', 'utf16le').swap16()]);
  const rows = [
    { name: 'UTF-8 bytes, no charset', type: 'multipart/mixed', body: Buffer.from('caf\u00e9\r\n'), charset: 'utf-8', bytes: Buffer.from('caf\u00e9\r\n X') },
    { name: 'utf-16 with its mark', type: 'multipart/mixed; charset=utf-16', body: utf16, charset: 'utf-16', bytes: Buffer.concat([utf16, Buffer.from(' X', 'utf16le')]) },
    { name: 'utf-16 with the big-endian mark', type: 'multipart/mixed; charset=utf-16', body: utf16be, charset: 'utf-16', bytes: Buffer.concat([utf16be, Buffer.from(' X', 'utf16le').swap16()]) },
    { name: 'a label not known here over Latin-1 bytes', type: 'multipart/mixed; charset=x-weird', body: Buffer.from('caf\xe9\r\n', 'latin1'), charset: 'x-weird', bytes: Buffer.from('caf\xe9\r\n X', 'latin1') },
    { name: 'a label not known here over UTF-8 bytes', type: 'multipart/mixed; charset=x-weird', body: Buffer.from('caf\u00e9\r\n'), charset: 'x-weird', bytes: Buffer.from('caf\u00e9\r\n X') },
    { name: 'utf-8 with its mark', type: 'multipart/alternative; charset=utf-8', body: Buffer.from('\ufeffcaf\u00e9\r\n'), charset: 'utf-8', bytes: Buffer.from('\ufeffcaf\u00e9\r\n X') },
    { name: 'utf-8 label over Latin-1 bytes', type: 'multipart/mixed; charset=utf-8', body: Buffer.from('caf\xe9\r\n', 'latin1'), fails: true },
    { name: 'no charset, Latin-1 bytes', type: 'multipart/mixed', body: Buffer.from('caf\xe9\r\n', 'latin1'), fails: true },
  ];
  const wrong = [];
  const written = [];
  for (const row of rows) {
    const source = Buffer.concat([Buffer.from(`From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: ${row.type}\r\n\r\n`), row.body]);
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(source));
    const before = Buffer.from(e.GetMimeBinary());
    e.AppendToBody(' X');
    if (row.fails) {
      if (e.LastMethodSuccess || !before.equals(Buffer.from(e.GetMimeBinary()))) wrong.push({ name: row.name, changed: e.GetMime() });
    } else {
      if (!e.LastMethodSuccess) wrong.push({ name: row.name, failed: true });
      written.push({ row, hex: Buffer.from(e.GetMimeBinary()).toString('hex') });
    }
  }
  const read = python(`
import email, email.policy
out = []
for hex in data:
    msg = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.default)
    out.append([[p.get_content_type(), p.get_param('charset'), p.get_payload(decode=True).hex()] for p in msg.walk() if not p.is_multipart()])
print(json.dumps(out))`, written.map(({ hex }) => hex));
  written.forEach(({ row }, i) => {
    const want = [['text/plain', row.charset, row.bytes.toString('hex')]];
    if (JSON.stringify(read[i]) !== JSON.stringify(want)) wrong.push({ name: row.name, read: read[i], want });
  });
  assert.deepEqual(wrong, []);
});

// Every byte order mark stays before the text and names the order it goes in, UTF-32's too, and the text goes
// to the own body that `Body` reads wherever it stands: at the top or in a multipart one or two levels down.
test('AppendToBody keeps each byte order mark and its order, over an own body at any depth', () => {
  const forms = {
    'utf-8': [[0xef, 0xbb, 0xbf], (t) => Buffer.from(t)],
    'utf-16le': [[0xff, 0xfe], (t) => Buffer.from(t, 'utf16le')],
    'utf-16be': [[0xfe, 0xff], (t) => Buffer.from(t, 'utf16le').swap16()],
    'utf-32le': [[0xff, 0xfe, 0, 0], (t) => Buffer.concat([...t].map((c) => { const b = Buffer.alloc(4); b.writeUInt32LE(c.codePointAt(0)); return b; }))],
    'utf-32be': [[0, 0, 0xfe, 0xff], (t) => Buffer.concat([...t].map((c) => { const b = Buffer.alloc(4); b.writeUInt32BE(c.codePointAt(0)); return b; }))],
  };
  const shapes = [['utf-8', 'utf-8'], ['utf-16le', 'utf-16'], ['utf-16be', 'utf-16'], ['utf-32le', 'utf-32'], ['utf-32be', 'utf-32'], ['utf-32le', 'utf-32le'], ['utf-32be', 'utf-32be']];
  const text = 'caf\u00e9\r\n';
  const rows = [];
  for (const [form, label] of shapes) for (const depth of [0, 1, 2]) {
    const [mark, encode] = forms[form];
    let entity = Buffer.concat([Buffer.from(`Content-Type: multipart/mixed; charset=${label}; boundary=m1\r\nContent-Transfer-Encoding: binary\r\n\r\n`), Buffer.from(mark), encode(text)]);
    for (let level = depth; level > 0; level--) entity = Buffer.concat([Buffer.from(`Content-Type: multipart/mixed; boundary=o${level}\r\n\r\n--o${level}\r\n`), entity, Buffer.from(`\r\n--o${level}--\r\n`)]);
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.concat([Buffer.from('From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n'), entity])));
    e.AppendToBody('Z\u017e');
    rows.push({ name: `${form} under ${label}, depth ${depth}`, ok: e.LastMethodSuccess, body: e.Body, mark: Buffer.from(mark).toString('hex'), depth, hex: Buffer.from(e.GetMimeBinary()).toString('hex') });
  }
  const read = python(`
import email, email.policy
out = []
for hex in data:
    msg = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.default)
    def leaves(p, depth):
        return [l for x in p.get_payload() for l in leaves(x, depth + 1)] if p.is_multipart() else [[depth, p.get_payload(decode=True).hex(), p.get_content_charset()]]
    found = leaves(msg, 0)
    out.append([[d, h, cs, bytes.fromhex(h).decode(cs or 'latin1', 'replace').lstrip('\\ufeff')] for d, h, cs in found])
print(json.dumps(out))`, rows.map(({ hex }) => hex));
  const wrong = [];
  rows.forEach((row, i) => {
    const leaves = read[i];
    const why = [];
    if (!row.ok) why.push('failed');
    if (row.body?.replace(/^\ufeff/, '') !== `${text}Z\u017e`) why.push(`Body ${JSON.stringify(row.body)}`);
    if (leaves.length !== 1) why.push(`${leaves.length} leaves`);
    else {
      const [depth, hex, , decoded] = leaves[0];
      if (depth !== row.depth + 1) why.push(`leaf at depth ${depth}`);
      if (!hex.startsWith(row.mark)) why.push(`begins ${hex.slice(0, 8)}`);
      if (decoded !== `${text}Z\u017e`) why.push(`Python reads ${JSON.stringify(decoded)}`);
    }
    if (why.length) wrong.push(`${row.name}: ${why.join('; ')}`);
  });
  assert.deepEqual(wrong, []);
});

// A label that names no charset known here goes on the part that the own body becomes, over its bytes, by
// Email and Mime alike.
test('a charset label not known here stays on the own body\'s part, for Email and Mime', () => {
  const source = Buffer.from('From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; charset=x-nosuch\r\n\r\ncaf\xe9\r\n', 'latin1');
  const e = new quorvan.Email();
  succeeds(e, e.SetFromMimeBytes(source));
  succeeds(e, e.AddStringAttachment('a.txt', 'S'));
  const m = new quorvan.Mime();
  succeeds(m, m.LoadMimeBytes(source));
  succeeds(m, adders.Mime.AppendPart(m));
  const read = python(`
import email, email.policy
print(json.dumps([[[p.get_param('charset'), p.get_payload(decode=True).hex()] for p in email.message_from_bytes(bytes.fromhex(h), policy=email.policy.default).walk() if not p.is_multipart()][0] for h in data]))`,
  [e.GetMimeBinary(), m.GetMimeBytes()].map((b) => Buffer.from(b).toString('hex')));
  assert.deepEqual(read, [['x-nosuch', '636166e90d0a'], ['x-nosuch', '636166e90d0a']]);
});

// A multipart/signed of its own body alone, wrapped: one part between its delimiters, and no empty second.
test('ConvertToMultipartMixed over a multipart/signed of one part writes that part alone', () => {
  const m = new quorvan.Mime();
  succeeds(m, m.LoadMimeBytes(Buffer.from('MIME-Version: 1.0\r\nContent-Type: multipart/signed; protocol="application/pkcs7-signature"; micalg=sha-256\r\n\r\nown\r\n')));
  succeeds(m, m.ConvertToMultipartMixed());
  const read = python(`
import email, email.policy
msg = email.message_from_bytes(bytes.fromhex(data), policy=email.policy.default)
print(json.dumps([[type(d).__name__ for p in msg.walk() for d in p.defects], [p.get_payload(decode=True).decode('latin1') for p in msg.walk() if not p.is_multipart()]]))`,
  Buffer.from(m.GetMimeBytes()).toString('hex'));
  assert.deepEqual(read, [[], ['own\r\n']]);
});

// A multipart/signed whose body divides into no part holds that body as its own: every writer gives it back,
// at the top and as a part, and Python reads it there.
test('a multipart/signed with its own body and no part keeps that body in every writer', () => {
  const signed = 'Content-Type: multipart/signed; boundary="s1"; protocol="application/pkcs7-signature"; micalg=sha-256\r\n';
  const sources = {
    top: `MIME-Version: 1.0\r\n${signed}\r\nsigned own text\r\n`,
    'close delimiter with text around': `MIME-Version: 1.0\r\n${signed}\r\npre\r\n--s1--\r\nsigned own text\r\n`,
    nested: `MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="o1"\r\n\r\n--o1\r\n${signed}\r\nsigned own text\r\n--o1--\r\n`,
  };
  const writers = {
    GetMime: (m) => m.GetMime(),
    GetMimeBytes: (m) => Buffer.from(m.GetMimeBytes()).toString('latin1'),
    GetMimeSb: (m) => {
      const sb = new quorvan.StringBuilder();
      succeeds(m, m.GetMimeSb(sb));
      return sb.GetAsString();
    },
    SaveMime: (m, name) => (succeeds(m, m.SaveMime(folder.path(name))), fs.readFileSync(folder.path(name), 'latin1')),
  };
  const rows = [];
  for (const [shape, source] of Object.entries(sources)) {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMime(source));
    for (const [writer, write] of Object.entries(writers)) rows.push({ name: `${writer}, ${shape}`, shape, text: write(m, `signed-${rows.length}.eml`) });
    if (shape === 'top') rows.push({ name: 'GetEntireBody, top', entire: m.GetEntireBody() });
  }
  const wrong = rows.filter((row) => row.entire !== undefined && !row.entire.includes('signed own text')).map((row) => row.name);
  // The body goes as it came; Python takes the text after a close delimiter for an epilogue, and reads the
  // other two shapes.
  for (const row of rows) {
    if (row.text !== undefined && !row.text.replace(/\r\n--o1--\r\n$/, '').endsWith(sources[row.shape].slice(sources[row.shape].indexOf('\r\n\r\n') + 4).replace(/\r\n--o1--\r\n$/, '')))
      wrong.push({ name: row.name, written: row.text });
  }
  const written = rows.filter((row) => row.text !== undefined && row.shape !== 'close delimiter with text around');
  const read = python(`
import email, email.policy
out = []
for hex in data:
    msg = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.default)
    signed = [p for p in msg.walk() if p.get_content_type() == 'multipart/signed'][0]
    out.append(signed.get_payload() if isinstance(signed.get_payload(), str) else [p.get_payload() for p in signed.get_payload()])
print(json.dumps(out))`, written.map(({ text }) => Buffer.from(text, 'latin1').toString('hex')));
  written.forEach(({ name }, i) => {
    if (typeof read[i] !== 'string' || !read[i].includes('signed own text')) wrong.push({ name, read: read[i] });
  });
  assert.deepEqual(wrong, []);
});

// A multipart/signed of an empty body or of a close delimiter alone is written as it was read, by Mime and
// Email, at the top and as a part: no part made up, no delimiter dropped; Python reads it as it read the source.
test('a multipart/signed of an empty body or a lone close delimiter is written as it was read', () => {
  const signed = 'Content-Type: multipart/signed; protocol="application/pkcs7-signature"; micalg=sha-256; boundary=s1\r\n\r\n';
  const rows = [];
  for (const [shape, body] of [['empty', ''], ['close delimiter', '--s1--\r\n'], ['close delimiter after text', 'pre\r\n--s1--\r\n']]) {
    for (const depth of [0, 1]) {
      const source = depth ? `MIME-Version: 1.0\r\nSubject: t\r\nContent-Type: multipart/mixed; boundary=top\r\n\r\n--top\r\n${signed}${body}\r\n--top--\r\n` : `MIME-Version: 1.0\r\nSubject: t\r\n${signed}${body}`;
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(Buffer.from(source)));
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(Buffer.from(source)));
      for (const [writer, out] of [['Mime.GetMimeBytes', m.GetMimeBytes()], ['Mime.GetMime', m.GetMime()], ['Email.GetMimeBinary', e.GetMimeBinary()], ['Email.GetMime', e.GetMime()]]) {
        rows.push({ name: `${writer}, ${shape}, depth ${depth}`, body, source, out: Buffer.from(out).toString('latin1') });
      }
    }
  }
  const read = python(`
import email, email.policy
def shape(p):
    return [p.get_content_type(), [shape(x) for x in p.get_payload()] if p.is_multipart() else p.get_payload()]
print(json.dumps([[shape(email.message_from_bytes(bytes.fromhex(h), policy=email.policy.default)) for h in pair] for pair in data]))`,
  rows.map(({ source, out }) => [Buffer.from(source).toString('hex'), Buffer.from(out, 'latin1').toString('hex')]));
  const wrong = [];
  rows.forEach((row, i) => {
    const at = row.out.indexOf('boundary=s1\r\n\r\n') + 'boundary=s1\r\n\r\n'.length;
    if (!row.out.slice(at).startsWith(row.body) || row.out.slice(at, at + row.body.length + 4).includes('--s1\r\n')) wrong.push({ name: row.name, written: row.out.slice(at) });
    if (JSON.stringify(read[i][0]) !== JSON.stringify(read[i][1])) wrong.push({ name: row.name, source: read[i][0], written: read[i][1] });
  });
  assert.deepEqual(wrong, []);
});

// A multipart's own body that a signer covers goes as its first part, between delimiters: Python finds the
// text there with no defect, and openssl verifies the signature over it, for Mime's signers and Email's.
test('a signed multipart of its own body has a boundary, and its body is the first part', () => {
  const { makeRoot } = require('../support/certificates');
  const ca = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = ca.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(ann.keyPem));
  const head = 'From: ann@example.com\r\nTo: bob@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const shapes = {
    'no boundary': 'Content-Type: multipart/mixed\r\n\r\nown text\r\n',
    'a boundary that divides nothing': 'Content-Type: multipart/mixed; boundary=b1\r\n\r\nown text\r\n',
  };
  const signers = {
    'Mime.AddDetachedSignaturePk': (source) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMime(source));
      succeeds(m, m.AddDetachedSignaturePk(ann.cert(), key));
      return m.GetMime();
    },
    'Mime.AddDetachedSignature2': (source) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMime(source));
      succeeds(m, m.AddDetachedSignature2(ann.cert({ withKey: true }), true));
      return m.GetMime();
    },
    'Email.SendSigned, RenderToMime': (source) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(source));
      succeeds(e, e.SetSigningCert(ann.cert({ withKey: true })));
      e.SendSigned = true;
      const mailman = new quorvan.MailMan();
      const out = mailman.RenderToMime(e);
      assert.ok(out, mailman.LastErrorText);
      return out;
    },
  };
  const rows = [];
  for (const [shape, body] of Object.entries(shapes)) for (const [signer, sign] of Object.entries(signers)) rows.push({ name: `${signer}, ${shape}`, out: sign(head + body) });
  const read = python(`
import email, email.policy
out = []
for hex in data:
    msg = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.default)
    out.append([[type(d).__name__ for p in msg.walk() for d in p.defects], [[p.get_content_type(), p.get_content()] for p in msg.walk() if p.get_content_maintype() == 'text']])
print(json.dumps(out))`, rows.map(({ out }) => Buffer.from(out, 'latin1').toString('hex')));
  const wrong = [];
  rows.forEach((row, i) => {
    if (JSON.stringify(read[i]) !== JSON.stringify([[], [['text/plain', 'own text\r\n']]])) wrong.push({ name: row.name, read: read[i] });
    const verified = folder.path(`verified-${i}.eml`);
    run('openssl', ['smime', '-verify', '-CAfile', ca.path, '-purpose', 'any', '-out', verified], { input: Buffer.from(row.out, 'latin1') });
  });
  assert.deepEqual(wrong, []);
});

// A close delimiter with text around it and no part before it: a reader finds a multipart that closed
// without parts, with that text its preamble and epilogue. Every signer signs it as it stands, rather than
// as a text part that holds the delimiter. So it does where the delimiter is in the text that base64 or
// quoted-printable carries: a soft line break before it joins it to the text before it once decoded, and the
// body is written again as its decoded text gives it, which a reader takes for the body of a multipart.
test('a multipart of a preamble, a lone close delimiter and an epilogue is signed as it was read', () => {
  const { makeRoot } = require('../support/certificates');
  const ca = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = ca.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(ann.keyPem));
  const head = 'From: ann@example.com\r\nTo: bob@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const shapes = {
    mixed: 'Content-Type: multipart/mixed; boundary="OB"\r\n\r\npreamble text\r\n--OB--\r\nepilogue text\r\n',
    'alternative, 8bit': 'Content-Type: multipart/alternative; boundary=OB\r\nContent-Transfer-Encoding: 8bit\r\n\r\npreamble text\r\n--OB--  \r\nepilogue text\r\n',
    'text before only': 'Content-Type: multipart/mixed; boundary="OB"\r\n\r\npreamble text\r\n--OB--\r\n',
    base64: `Content-Type: multipart/mixed; boundary="OB"\r\nContent-Transfer-Encoding: base64\r\n\r\n${Buffer.from('pre\r\n--OB--\r\nepi\r\n').toString('base64')}\r\n`,
  };
  // Written again from its decoded text, with the reading that text gives.
  const rewritten = {
    'quoted-printable, soft break': ['Content-Type: multipart/mixed; boundary="OB"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\npre=\r\n--OB--\r\nepi\r\n',
      ['multipart/mixed', ['InvalidMultipartContentTransferEncodingDefect', 'StartBoundaryNotFoundDefect', 'MultipartInvariantViolationDefect'], 'pre--OB--\r\nepi\r\n', null, '']],
  };
  const mime = (sign) => (source) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMime(source));
    succeeds(m, sign(m));
    return m.GetMime();
  };
  const email = (opaque) => (source) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeText(source));
    succeeds(e, e.SetSigningCert(ann.cert({ withKey: true })));
    e.SendSigned = true;
    e.OpaqueSigning = opaque;
    const mailman = new quorvan.MailMan();
    const out = mailman.RenderToMime(e);
    assert.ok(out, mailman.LastErrorText);
    return out;
  };
  const signers = {
    'Mime.AddDetachedSignature': mime((m) => m.AddDetachedSignature(ann.cert({ withKey: true }))),
    'Mime.AddDetachedSignature2': mime((m) => m.AddDetachedSignature2(ann.cert({ withKey: true }), true)),
    'Mime.AddDetachedSignaturePk': mime((m) => m.AddDetachedSignaturePk(ann.cert(), key)),
    'Mime.AddDetachedSignaturePk2': mime((m) => m.AddDetachedSignaturePk2(ann.cert(), key, false)),
    'Mime.ConvertToSigned': mime((m) => m.ConvertToSigned(ann.cert({ withKey: true }))),
    'Mime.ConvertToSignedPk': mime((m) => m.ConvertToSignedPk(ann.cert(), key)),
    'Email.SendSigned, RenderToMime': email(false),
    'Email.SendSigned and OpaqueSigning, RenderToMime': email(true),
  };
  const rows = [];
  for (const [shape, body] of Object.entries(shapes)) {
    for (const [signer, sign] of Object.entries(signers)) {
      const verified = folder.path(`lone-close-${rows.length}.eml`);
      run('openssl', ['smime', '-verify', '-CAfile', ca.path, '-purpose', 'any', '-out', verified], { input: Buffer.from(sign(head + body), 'latin1') });
      rows.push({ name: `${signer}, ${shape}`, source: body, content: fs.readFileSync(verified) });
    }
  }
  for (const [shape, [body, reading]] of Object.entries(rewritten)) {
    for (const [signer, sign] of Object.entries(signers)) {
      const verified = folder.path(`lone-close-${rows.length}.eml`);
      run('openssl', ['smime', '-verify', '-CAfile', ca.path, '-purpose', 'any', '-out', verified], { input: Buffer.from(sign(head + body), 'latin1') });
      rows.push({ name: `${signer}, ${shape}`, source: body, content: fs.readFileSync(verified), reading });
    }
  }
  // Python reads the signed content as it reads the multipart that was loaded.
  const read = python(`
import email, email.policy
def reading(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    payload = msg.get_payload()
    return [msg.get_content_type(), [type(d).__name__ for d in msg.defects], payload if isinstance(payload, str) else [p.get_content_type() for p in payload], msg.preamble, msg.epilogue]
print(json.dumps([[reading(bytes.fromhex(source)), reading(bytes.fromhex(content))] for source, content in data]))`, rows.map(({ source, content }) => [Buffer.from(source, 'latin1').toString('hex'), content.toString('hex')]));
  const wrong = [];
  rows.forEach((row, i) => {
    const [source, signed] = read[i];
    if (row.reading) {
      if (JSON.stringify(signed) !== JSON.stringify(row.reading)) wrong.push({ name: row.name, signed });
      return;
    }
    const asRead = row.content.toString('latin1').includes(row.source.slice(row.source.indexOf('\r\n\r\n')));
    if (!asRead || JSON.stringify(signed) !== JSON.stringify(source)) wrong.push({ name: row.name, asRead, source, signed });
  });
  assert.deepEqual(wrong, []);
});

// The setters and adders of bodies find the own body where a reader finds it, among the parts: the result
// is the one that the same body, loaded as the multipart's first part, gives.
test('body setters and alternative and related adders treat the own body as the first part it becomes', () => {
  const members = {
    SetTextBody: (e) => e.SetTextBody('NEW', 'text/plain'),
    SetHtmlBody: (e) => e.SetHtmlBody('<p>NEW</p>'),
    SetMbPlainTextBody: (e) => e.SetMbPlainTextBody('utf-8', Buffer.from('NEW')),
    AddHtmlAlternativeBody: (e) => e.AddHtmlAlternativeBody('<p>H</p>'),
    AddiCalendarAlternativeBody: (e) => e.AddiCalendarAlternativeBody('BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n', 'REQUEST'),
    AddRelatedString: (e) => e.AddRelatedString('r.txt', 'R', 'utf-8'),
    AddRelatedFile: (e) => e.AddRelatedFile(image),
  };
  const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const tree = (m) => (m.NumParts ? `${m.ContentType}(${[...Array(m.NumParts).keys()].map((i) => tree(m.GetPart(i))).join(',')})`
    : `${m.ContentType}:${(m.GetBodyDecoded() ?? "").trim().slice(0, 12)}`);
  const wrong = [];
  for (const type of ['multipart/mixed', 'multipart/alternative']) {
    for (const [member, call] of Object.entries(members)) {
      const made = [`${head}Content-Type: ${type}\r\n\r\nold body\r\n`,
        `${head}Content-Type: ${type}; boundary=t1\r\n\r\n--t1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nold body\r\n--t1--\r\n`].map((text) => {
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeText(text));
        call(e);
        const m = new quorvan.Mime();
        succeeds(m, m.LoadMime(e.GetMime()));
        return tree(m);
      });
      if (made[0] !== made[1]) wrong.push({ name: `${member} under ${type}`, own: made[0], asPart: made[1] });
    }
  }
  assert.deepEqual(wrong, []);
});

// A multipart/related whose first part is a mixed or alternative multipart is turned inside out by the Email
// loader. One that holds a body of its own and no parts takes that body out with it as its first part, a text
// part: every body reader gives it, the related part keeps the image as its one item, and what is written
// holds it where Python's get_body and Dovecot find it. A related part inside a related part is no such
// repair and keeps the body where it came; nor is a mixed one inside a related part inside a mixed one.
test('the Email loaders keep the own body of a multipart that is the first part of a multipart/related', async () => {
  const { startDovecot, users } = require('../support/dovecot');
  const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const related = (inner) => `Content-Type: multipart/related; boundary="T"\r\n\r\n--T\r\nContent-Type: multipart/${inner}; boundary="OB"\r\n\r\nOWN BODY\r\n--T\r\nContent-Type: image/png\r\nContent-ID: <a@x>\r\n\r\nPNG\r\n--T--\r\n`;
  const places = {
    'at the top': (inner) => head + related(inner),
    'first in a mixed part beside a text': (inner) => `${head}Content-Type: multipart/mixed; boundary="M"\r\n\r\n--M\r\n${related(inner)}--M\r\nContent-Type: text/plain\r\n\r\nsib\r\n--M--\r\n`,
  };
  const rows = [];
  const kept = [];
  for (const inner of ['mixed', 'alternative', 'related']) {
    for (const [place, source] of Object.entries(places)) {
      for (const [loader, load] of Object.entries({
        SetFromMimeText: (e) => e.SetFromMimeText(source(inner)),
        SetFromMimeBytes: (e) => e.SetFromMimeBytes(Buffer.from(source(inner), 'latin1')),
      })) {
        const e = new quorvan.Email();
        succeeds(e, load(e));
        const name = `${loader}, related > ${inner}, ${place}`;
        const written = Buffer.from(e.GetMimeBinary()).toString('latin1');
        // Inside a mixed part the repair looks for no mixed part below it.
        if (inner === 'mixed' && place !== 'at the top') continue;
        if (inner === 'related') {
          if (place === 'at the top') kept.push({ name, written });
          continue;
        }
        rows.push({
          name, written,
          read: {
            Body: e.Body.trim(), GetPlainTextBody: (e.GetPlainTextBody() ?? '').trim(), GetHtmlBody: e.GetHtmlBody(),
            alternative: e.NumAlternatives > 0 ? (e.GetAlternativeBody(0) ?? '').trim() : null,
            NumRelatedItems: e.NumRelatedItems, related0: e.GetRelatedContentType(0),
          },
        });
      }
    }
  }
  const want = { Body: 'OWN BODY', GetPlainTextBody: 'OWN BODY', GetHtmlBody: null, alternative: 'OWN BODY', NumRelatedItems: 1, related0: 'image/png' };
  assert.deepEqual(rows.filter((row) => JSON.stringify(row.read) !== JSON.stringify(want)).map(({ name, read }) => ({ name, read })), []);
  const bodies = python(`
import email, email.policy
out = []
for hex in data:
    msg = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.default)
    b = msg.get_body(preferencelist=('plain', 'html'))
    out.append(b.get_content().strip() if b else None)
print(json.dumps(out))`, rows.map(({ written }) => Buffer.from(written, 'latin1').toString('hex')));
  assert.deepEqual(rows.filter((row, i) => bodies[i] !== 'OWN BODY').map((row) => ({ name: row.name, read: bodies[rows.indexOf(row)] })), []);
  const asCame = python(`
import email, email.policy
out = []
for hex in data:
    msg = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.compat32)
    first = msg.get_payload()[0]
    out.append([msg.get_content_type(), first.get_content_type(), first.get_payload() if isinstance(first.get_payload(), str) else None])
print(json.dumps(out))`, kept.map(({ written }) => Buffer.from(written, 'latin1').toString('hex')));
  assert.deepEqual(asCame.filter((read) => JSON.stringify(read) !== JSON.stringify(['multipart/related', 'multipart/related', 'OWN BODY\r\n'])), []);
  // Dovecot's BODYSTRUCTURE names a text/plain part of the body's size (8 bytes: the line break before a
  // delimiter is the delimiter's).
  const dovecot = await startDovecot();
  dovecot.store('anna', rows.map(({ written }) => Buffer.from(written, 'latin1')));
  const structures = python(`
import imaplib
c = imaplib.IMAP4('127.0.0.1', data[0]); c.login('anna', data[1]); c.select('INBOX')
t, d = c.fetch('1:*', '(BODYSTRUCTURE)')
print(json.dumps([x.decode('latin1') if isinstance(x, bytes) else x[0].decode('latin1') + x[1].decode('latin1') for x in d]))`, [dovecot.port, users.anna]);
  assert.equal(structures.length, rows.length);
  assert.deepEqual(rows.filter((row, i) => !/\("text" "plain" \([^)]*\) NIL NIL "7bit" 8 /i.test(structures[i]))
    .map((row) => ({ name: row.name, structure: structures[rows.indexOf(row)] })), []);
});

// Wide text as the own body of a multipart one level down goes, signed for sending, as the message's own
// does: in its first part, in an encoding that DATA carries; openssl verifies it and Python reads its bytes.
test('a UTF-16 or UTF-32 own body below the top is signed for sending in its first part, encoded', async () => {
  const { startSmtpSink } = require('../support/smtp_sink');
  const sink = await startSmtpSink();
  const { makeRoot } = require('../support/certificates');
  const ca = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = ca.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const head = 'From: ann@example.com\r\nTo: bob@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const utf32le = (text) => Buffer.concat([...text].map((c) => { const b = Buffer.alloc(4); b.writeUInt32LE(c.codePointAt(0)); return b; }));
  const bodies = {
    'utf-16, little-endian mark': ['utf-16', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('H\u00e9llo', 'utf16le')])],
    'utf-16, big-endian mark': ['utf-16', Buffer.concat([Buffer.from([0xfe, 0xff]), Buffer.from('H\u00e9llo', 'utf16le').swap16()])],
    'utf-32, little-endian mark': ['utf-32', utf32le('\ufeffH\u00e9llo')],
  };
  const rows = [];
  for (const [shape, [charset, bytes]] of Object.entries(bodies)) {
    const source = Buffer.concat([Buffer.from(`${head}Content-Type: multipart/mixed; boundary="L"\r\n\r\n--L\r\nContent-Type: multipart/mixed; boundary="OB"; charset=${charset}\r\n\r\n`, 'latin1'),
      bytes, Buffer.from('\r\n--L\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--L--\r\n', 'latin1')]);
    for (const opaque of [false, true]) {
      const name = `${shape}${opaque ? ', opaque' : ''}`;
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(source));
      succeeds(e, e.SetSigningCert(ann.cert({ withKey: true })));
      e.SendSigned = true;
      e.OpaqueSigning = opaque;
      // Sent to the sink, as DATA carries it.
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
      if (!mailman.SendEmail(e)) {
        rows.push({ name, refused: mailman.LastErrorText.split('\n').find((line) => /NUL/.test(line))?.trim() ?? 'refused' });
        continue;
      }
      const out = sink.lastReceived();
      const verified = folder.path(`wide-own-${rows.length}.eml`);
      run('openssl', ['smime', '-verify', '-CAfile', ca.path, '-purpose', 'any', '-out', verified], { input: out });
      rows.push({ name, bytes, nul: out.includes(0), content: fs.readFileSync(verified) });
    }
  }
  const signed = rows.filter((row) => row.content);
  const read = python(`
import email, email.policy
out = []
for hex in data:
    msg = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.compat32)
    own = msg.get_payload()[0]
    leaf = own.get_payload()[0] if own.is_multipart() else own
    out.append([own.get_content_type(), leaf.get_content_type(), str(leaf.get('Content-Transfer-Encoding', '')).lower(), leaf.get_payload(decode=True).hex()])
print(json.dumps(out))`, signed.map(({ content }) => content.toString('hex')));
  const wrong = rows.filter((row) => !row.content).map(({ name, refused }) => ({ name, refused }));
  signed.forEach((row, i) => {
    const [own, leaf, encoding, bytes] = read[i];
    if (row.nul || own !== 'multipart/mixed' || leaf !== 'text/plain' || !['base64', 'quoted-printable'].includes(encoding) ||
        bytes !== row.bytes.toString('hex'))
      wrong.push({ name: row.name, nul: row.nul, read: read[i] });
  });
  await sink.stop();
  assert.deepEqual(wrong, []);
});

// A multipart/alternative goes in no transfer encoding of its own, but one whose own body is no 8-bit text
// (UTF-16 under base64 or quoted-printable) keeps its encoding, at the top and one level down, so that every
// writer gives its bytes as they came: GetMime, GetMimeBinary, the encrypted render (decrypted by openssl)
// and an unsigned send to the sink, which DATA carries without a NUL. Python decodes the same bytes.
test('an alternative multipart whose own body is no 8-bit text keeps its transfer encoding', async () => {
  const { startSmtpSink } = require('../support/smtp_sink');
  const sink = await startSmtpSink();
  const { makeRoot } = require('../support/certificates');
  const ca = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const bob = ca.issue('/CN=Bob', { key: 'rsa', san: 'email:bob@example.com' });
  const head = 'From: ann@example.com\r\nTo: bob@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const wide = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('hi\r\n', 'utf16le')]);
  const qp = [...wide].map((b) => `=${b.toString(16).toUpperCase().padStart(2, '0')}`).join('');
  const encodings = { base64: wide.toString('base64'), 'quoted-printable': qp };
  const rows = [];
  for (const [encoding, encoded] of Object.entries(encodings)) {
    const own = `Content-Type: multipart/alternative; boundary="OB"; charset=utf-16\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n${encoded}\r\n`;
    const places = {
      'at the top': [head + own, 0],
      'one level down': [`${head}Content-Type: multipart/mixed; boundary="L"\r\n\r\n--L\r\n${own}--L\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--L--\r\n`, 1],
    };
    for (const [place, [source, depth]] of Object.entries(places)) {
      const load = () => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(source)); return e; };
      const name = (writer) => `${encoding}, ${place}, ${writer}`;
      // What Python decodes from the source, which each writer is to give again.
      rows.push({ name: name('as loaded'), depth, bytes: Buffer.from(source, 'latin1'), source: true });
      rows.push({ name: name('GetMimeBinary'), depth, bytes: Buffer.from(load().GetMimeBinary()) });
      rows.push({ name: name('GetMime'), depth, bytes: Buffer.from(load().GetMime(), 'latin1') });
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
      const encrypted = load();
      succeeds(encrypted, encrypted.SetEncryptCert(bob.cert()));
      encrypted.SendEncrypted = true;
      const rendered = Buffer.from(succeeds(mailman, mailman.RenderToMimeBytes(encrypted)));
      const decrypted = folder.path(`wide-alternative-${rows.length}.eml`);
      run('openssl', ['smime', '-decrypt', '-recip', bob.path, '-inkey', bob.keyPath, '-out', decrypted], { input: rendered });
      rows.push({ name: name('RenderToMimeBytes, SendEncrypted'), depth, bytes: fs.readFileSync(decrypted) });
      const sent = load();
      if (!mailman.SendEmail(sent)) rows.push({ name: name('SendEmail'), refused: mailman.LastErrorText.split('\n').find((line) => /NUL/.test(line))?.trim() ?? 'refused' });
      else rows.push({ name: name('SendEmail'), depth, bytes: sink.lastReceived(), data: true });
    }
  }
  await sink.stop();
  const written = rows.filter((row) => row.bytes);
  const read = python(`
import email, email.policy
out = []
for depth, hex in data:
    msg = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.compat32)
    own = msg if depth == 0 else msg.get_payload()[0]
    out.append([own.get_content_type(), str(own.get('Content-Transfer-Encoding', '')).lower(), (own.get_payload(decode=True) or b'').hex()])
print(json.dumps(out))`, written.map(({ depth, bytes }) => [depth, bytes.toString('hex')]));
  const wrong = rows.filter((row) => row.refused).map(({ name, refused }) => ({ name, refused }));
  let loaded;
  written.forEach((row, i) => {
    if (row.source) loaded = read[i][2];
    const [type, encoding, bytes] = read[i];
    if ((row.data && row.bytes.includes(0)) || type !== 'multipart/alternative' || !Object.keys(encodings).includes(encoding) ||
        !bytes.startsWith(wide.toString('hex')) || bytes !== loaded)
      wrong.push({ name: row.name, read: read[i] });
  });
  assert.deepEqual(wrong, []);
});

// Mime's signers give a multipart below the top that holds its own body a first part of that body, as
// Email's signed renders do, so that a reader of the signed content finds a part there. openssl verifies
// each, Python reads the parts without a defect.
test('Mime signers give an own-body multipart below the top its body as its first part', () => {
  const { makeRoot } = require('../support/certificates');
  const ca = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = ca.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(ann.keyPem));
  const signers = {
    AddDetachedSignature: (m) => m.AddDetachedSignature(ann.cert({ withKey: true })),
    AddDetachedSignature2: (m) => m.AddDetachedSignature2(ann.cert({ withKey: true }), true),
    AddDetachedSignaturePk: (m) => m.AddDetachedSignaturePk(ann.cert(), key),
    AddDetachedSignaturePk2: (m) => m.AddDetachedSignaturePk2(ann.cert(), key, true),
    ConvertToSigned: (m) => m.ConvertToSigned(ann.cert({ withKey: true })),
  };
  const head = 'From: ann@example.com\r\nTo: bob@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const own = 'Content-Type: multipart/alternative\r\n\r\nplain own text\r\n';
  const shapes = {
    'one level down': [`${head}Content-Type: multipart/mixed; boundary="m"\r\n\r\n--m\r\n${own}--m\r\nContent-Type: text/plain\r\n\r\nsib\r\n--m--\r\n`, [0]],
    'two levels down': [`${head}Content-Type: multipart/mixed; boundary="m"\r\n\r\n--m\r\nContent-Type: multipart/mixed; boundary="n"\r\n\r\n--n\r\n${own}--n--\r\n--m\r\nContent-Type: text/plain\r\n\r\nsib\r\n--m--\r\n`, [0, 0]],
  };
  const rows = [];
  for (const [shape, [source, path]] of Object.entries(shapes)) {
    for (const [signer, sign] of Object.entries(signers)) {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMime(source));
      succeeds(m, sign(m));
      const verified = folder.path(`own-below-${rows.length}.eml`);
      run('openssl', ['smime', '-verify', '-CAfile', ca.path, '-purpose', 'any', '-out', verified], { input: m.GetMimeBytes() });
      rows.push({ name: `${signer}, ${shape}`, path, content: fs.readFileSync(verified) });
    }
  }
  const read = python(`
import email, email.policy
out = []
for path, hex in data:
    msg = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.compat32)
    own = msg
    for i in path: own = own.get_payload()[i]
    first = own.get_payload()[0] if own.is_multipart() else None
    out.append([own.get_content_type(), [type(d).__name__ for d in own.defects], first.get_content_type() if first else None, first.get_payload().strip() if first else None])
print(json.dumps(out))`, rows.map(({ path, content }) => [path, content.toString('hex')]));
  const want = ['multipart/alternative', [], 'text/plain', 'plain own text'];
  assert.deepEqual(rows.filter((row, i) => JSON.stringify(read[i]) !== JSON.stringify(want)).map((row) => ({ name: row.name, read: read[rows.indexOf(row)] })), []);
});
