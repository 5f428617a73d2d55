'use strict';

// A message signed in its own header goes out in the shape that it came in: a message that is nothing but
// an attachment stays one, a text and an HTML body side by side stay where they were, and a uuencoded file
// stays in the text, so that its body, written as it came, sits under the fields that it came with, while
// the tree that the editors see is repaired on load as an unsigned message's is. A
// Content-Type that readers take two ways (two media types, a parameter given twice, a plain boundary beside
// the pieces of an extended one) keeps no body as it came, at any depth: the parts are written as this reader
// reads them, under that field as it came where it names the boundary twice, which the signature covers.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, python, succeeds, tempFolder } = require('../support');
const { dkimpyKey } = require('../support/dkimpy');
const { openDkimVerifier } = require('../support/opendkim');
const { startPostfix } = require('../support/postfix');
const { arrivals, startSmtpSink } = require('../support/smtp_sink');

const folder = tempFolder();
const { record, sign: dkimSigned, verify: dkimVerify } = dkimpyKey();
const openDkimVerifies = openDkimVerifier(folder, record);

const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: signed\r\nMIME-Version: 1.0\r\n';
const pdf = Buffer.from('%PDF-1.4\n% a small file\n%%EOF\n');
const attachment = (fields, body) => `${head}${fields}Content-Disposition: attachment; filename="a.bin"\r\n\r\n${body}`;
// [shape, the message before it is signed, the attachment's bytes]
const shapes = [
  ['a base64 PDF alone', attachment('Content-Type: application/pdf; name="a.bin"\r\nContent-Transfer-Encoding: base64\r\n',
    `${pdf.toString('base64')}\r\n`), pdf],
  ['a text attachment alone', attachment('Content-Type: text/plain; charset=us-ascii\r\n', 'hello\r\n'), Buffer.from('hello\r\n')],
  ['an HTML attachment alone', attachment('Content-Type: text/html\r\n', '<p>hello</p>\r\n'), Buffer.from('<p>hello</p>\r\n')],
  ['an attachment alone that Outlook marks', attachment('X-MS-Has-Attach: yes\r\nContent-Type: application/octet-stream\r\n' +
    'Content-Transfer-Encoding: base64\r\n', `${pdf.toString('base64')}\r\n`), pdf],
  ['a text and an HTML body in multipart/mixed', `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\n` +
    'Content-Type: text/plain\r\n\r\nhello\r\n--b1\r\nContent-Type: text/html\r\n\r\n<p>hello</p>\r\n--b1--\r\n', null],
  ['a uuencoded file in the text', `${head}Content-Type: text/plain; charset=us-ascii\r\n\r\nsee below\r\n` +
    'begin 644 a.txt\r\n%:&5L;&\\*\r\n`\r\nend\r\n', null],
  ['an alternative inside multipart/related', `${head}Content-Type: multipart/related; type="multipart/alternative"; ` +
    'boundary="r1"\r\n\r\n--r1\r\nContent-Type: multipart/alternative; boundary="a1"\r\n\r\n--a1\r\n' +
    'Content-Type: text/plain\r\n\r\nhi\r\n--a1\r\nContent-Type: text/html\r\n\r\n<img src="cid:i1">\r\n--a1--\r\n' +
    `--r1\r\nContent-Type: image/png\r\nContent-ID: <i1>\r\nContent-Transfer-Encoding: base64\r\n\r\n${pdf.toString('base64')}\r\n` +
    '--r1--\r\n', null],
].map(([shape, message, bytes]) => ({ shape, signed: dkimSigned(message), bytes }));

const loaders = {
  'Email.SetFromMimeBytes': (mime) => {
    const email = new quorvan.Email();
    return succeeds(email, email.SetFromMimeBytes(mime)) && email;
  },
  'Email.SetFromMimeText': (mime) => {
    const email = new quorvan.Email();
    return succeeds(email, email.SetFromMimeText(mime.toString('latin1'))) && email;
  },
  'Email.LoadEml': (mime) => {
    const email = new quorvan.Email();
    return succeeds(email, email.LoadEml(folder.write('in.eml', mime))) && email;
  },
  'MailMan.LoadEml': (mime) => new quorvan.MailMan().LoadEml(folder.write('in.eml', mime)),
  'MailMan.LoadMime': (mime) => new quorvan.MailMan().LoadMime(mime.toString('latin1')),
};
const writers = {
  'Email.GetMimeBinary': (email) => Buffer.from(email.GetMimeBinary()),
  'Email.GetMime': (email) => Buffer.from(email.GetMime(), 'latin1'),
  'MailMan.RenderToMimeBytes': (email) => Buffer.from(new quorvan.MailMan().RenderToMimeBytes(email)),
};

// Python's reading of each message: the type of every part, and the attachment's file name and bytes.
const pythonReads = (list) => python(`
import base64, email
out = []
for m in data:
    msg = email.message_from_bytes(base64.b64decode(m))
    files = [p for p in msg.walk() if p.get_filename() and not p.is_multipart()]
    out.append({'types': [p.get_content_type() for p in msg.walk()],
                'file': [files[0].get_filename(), base64.b64encode(files[0].get_payload(decode=True)).decode()] if files else None})
print(json.dumps(out))`, list.map((bytes) => bytes.toString('base64')));

let postfix;
let aiosmtpd;
before(async () => {
  postfix = await startPostfix();
  aiosmtpd = await startSmtpSink('plain');
});
after(() => Promise.all([postfix, aiosmtpd].filter(Boolean).map((server) => server.stop())));

test('a message signed in its header goes in the shape it came in, by every loader, writer and send', () => {
  const peers = {
    Postfix: [postfix, arrivals(() => postfix.queued(), (id) => postfix.content(id))],
    aiosmtpd: [aiosmtpd, arrivals(aiosmtpd.files, aiosmtpd.read)],
  };
  const rows = [];
  const wrong = [];
  for (const { shape, signed, bytes } of shapes) {
    for (const [loader, load] of Object.entries(loaders)) {
      for (const [writer, write] of Object.entries(writers)) rows.push({ where: `${shape}, ${loader}, ${writer}`, out: write(load(signed)), bytes });
      for (const [peer, [server, arrived]] of Object.entries(peers)) {
        const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port });
        const sent = mailman.SendEmail(load(signed));
        const added = arrived();
        mailman.CloseSmtpConnection();
        if (!sent || added.length !== 1) wrong.push({ where: `${shape}, ${loader}, SendEmail to ${peer}`, sent, added: added.length });
        else rows.push({ where: `${shape}, ${loader}, SendEmail to ${peer}`, out: added[0], bytes, peer });
      }
    }
    // With its signature removed, the message is written from its tree, the attachment whole in it.
    const email = loaders['Email.SetFromMimeBytes'](signed);
    email.RemoveHeaderField('DKIM-Signature');
    rows.push({ where: `${shape}, unsigned after the load`, out: writers['Email.GetMimeBinary'](email), bytes, unsigned: true });
  }
  const verdicts = dkimVerify(rows.map(({ out }) => out));
  const reads = pythonReads(rows.map(({ out }) => out));
  const original = pythonReads(shapes.map(({ signed }) => signed));
  rows.forEach(({ where, out, bytes, peer, unsigned }, i) => {
    const shape = shapes.findIndex((row) => where.startsWith(`${row.shape},`));
    if (!unsigned && !verdicts[i]) wrong.push({ where, dkimpy: false });
    if (!unsigned && JSON.stringify(reads[i].types) !== JSON.stringify(original[shape].types)) wrong.push({ where, types: reads[i].types });
    if (bytes && JSON.stringify(reads[i].file) !== JSON.stringify(['a.bin', bytes.toString('base64')])) wrong.push({ where, file: reads[i].file });
    if (peer === 'Postfix' && / Email\.SetFromMimeBytes, /.test(where) && openDkimVerifies(out) === false) wrong.push({ where, openDkim: false });
  });
  assert.deepEqual(wrong.map(({ where }) => where), [], JSON.stringify(wrong.slice(0, 3)));
});

// The Content-Types that Python's email reads otherwise than this reader: the first of two boundaries, the
// plain one beside the pieces of an extended one, the first of two charsets, text/plain for a type that
// holds two slashes. Each given at the top, in a part, and in a part of an attached message.
const twoWays = [
  ['a boundary given twice', 'multipart/mixed; boundary="b1"; boundary="b2"'],
  ['a plain boundary beside an extended one', 'multipart/mixed; boundary="b1"; boundary*0="b"; boundary*1="2"'],
  ['the pieces of an extended boundary beside a plain one', 'multipart/mixed; boundary*0="b"; boundary*1="2"; boundary="b1"'],
  ['two media types', 'multipart/mixed, text/plain; boundary="b2"'],
  ['a media type among the parameters', 'multipart/mixed; text/plain; boundary="b1"'],
  ['a charset given twice', 'multipart/mixed; boundary="b1"; charset=utf-8; charset=iso-8859-1'],
  ['a plain name beside an extended one of other text', 'multipart/mixed; boundary="b1"; name="a.txt"; name*=us-ascii\'\'b.txt'],
  // Python's email in its compat32 policy reads the comment as part of the boundary.
  ['a comment after the boundary', 'multipart/mixed; boundary="b1" (boundary="b2")'],
  // compat32 ends the parameter at the ';' in a comment before the name, or takes the comment into the name.
  ['a comment before the boundary that holds another', 'multipart/mixed; (c;boundary=b2) boundary="b1"'],
  ['a comment before the boundary', 'multipart/mixed; (c) boundary="b1"'],
  // compat32 takes a comment before the '=' into the name, and one after it into the value.
  ['a comment around the "=" of the boundary', 'multipart/mixed; boundary (c) = (d) "b1"'],
];
// Parts under b1 read as one text, under b2 as another.
const bothBoundaries = '--b1\r\nContent-Type: text/plain\r\n\r\none\r\n--b1--\r\n--b2\r\nContent-Type: text/html\r\n\r\n<p>two</p>\r\n--b2--\r\n';
const depths = {
  'at the top': (type) => `${head}Content-Type: ${type}\r\n\r\n${bothBoundaries}`,
  'in a part': (type) => `${head}Content-Type: multipart/mixed; boundary="a0"\r\n\r\n--a0\r\nContent-Type: ${type}\r\n\r\n` +
    `${bothBoundaries}--a0--\r\n`,
  'in an attached message': (type) => `${head}Content-Type: multipart/mixed; boundary="a0"\r\n\r\n--a0\r\n` +
    'Content-Type: text/plain\r\n\r\nsee attached\r\n--a0\r\nContent-Type: message/rfc822\r\n\r\n' +
    `From: cy@example.net\r\nSubject: attached\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="c0"\r\n\r\n` +
    `--c0\r\nContent-Type: ${type}\r\n\r\n${bothBoundaries}--c0--\r\n--a0--\r\n`,
};
// Each gives what it loaded and the log of the load.
const mimeLoaders = {
  'Email.SetFromMimeBytes': (mime) => {
    const email = loaders['Email.SetFromMimeBytes'](mime);
    return [email, email.LastErrorText];
  },
  'MailMan.LoadEml': (mime) => {
    const mailman = new quorvan.MailMan();
    return [succeeds(mailman, mailman.LoadEml(folder.write('in.eml', mime))), mailman.LastErrorText];
  },
  'Mime.LoadMimeBytes': (mime) => {
    const loaded = new quorvan.Mime();
    return [succeeds(loaded, loaded.LoadMimeBytes(mime)) && loaded, loaded.LastErrorText];
  },
};
const written = (object) => Buffer.from(object instanceof quorvan.Mime ? object.GetMimeBytes() : object.GetMimeBinary());

test('a signed body under a Content-Type that readers take two ways goes as the parts, at any depth', () => {
  const notKept = /names two media types or a parameter twice.*the parts are written/s;
  const rows = [];
  for (const [shape, type] of twoWays) {
    for (const [depth, message] of Object.entries(depths)) {
      const signed = dkimSigned(message(type));
      // A field that names its boundary twice goes as it came, the parts under the boundary that this reader
      // read, which is the one that the field names to it: the bytes are those signed, and read as they were.
      const asSigned = /; *boundary.*; *boundary/.test(type);
      for (const [loader, load] of Object.entries(mimeLoaders)) {
        const [loaded, said] = load(signed);
        // The same message unsigned is written from the tree as this reader reads it.
        rows.push({ where: `${shape}, ${depth}, ${loader}`, out: written(loaded), logged: notKept.test(said), asSigned,
          tree: asSigned ? signed : written(load(Buffer.from(message(type), 'latin1'))[0]) });
      }
    }
  }
  const reads = pythonReads(rows.flatMap(({ out, tree }) => [out, tree]));
  const verdicts = dkimVerify(rows.filter(({ asSigned }) => asSigned).map(({ out }) => out));
  const verified = rows.map(({ asSigned, out }) => !asSigned || (verdicts.shift() && openDkimVerifies(out) !== false));
  const wrong = rows.filter(({ logged }, i) => !logged || !verified[i] ||
    JSON.stringify(reads[2 * i].types) !== JSON.stringify(reads[2 * i + 1].types));
  assert.deepEqual(wrong.map(({ where }) => where), []);
});

// The field as it came is kept only while a signature stands over it: with the DKIM field removed after the
// load, or the part taken into an unsigned message, it is written as an unsigned message's is, so that
// Python's email reads the parts that this reader wrote.
test('a field that names its boundary twice is repaired once no signature stands over it', () => {
  const type = 'multipart/mixed; boundary="b1"; boundary="b2"';
  const sink = arrivals(aiosmtpd.files, aiosmtpd.read);
  const sent = (email) => {
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: aiosmtpd.port });
    const done = mailman.SendEmail(email);
    mailman.CloseSmtpConnection();
    return done ? sink()[0] : null;
  };
  // [writer, what it writes of the message loaded from these bytes, with its DKIM field removed when `unsign`]
  const writers = {
    'Email.GetMimeBinary': (mime, unsign) => Buffer.from(unsigned(mimeLoaders['Email.SetFromMimeBytes'](mime)[0], unsign).GetMimeBinary()),
    'Email.GetMime': (mime, unsign) => Buffer.from(unsigned(mimeLoaders['Email.SetFromMimeBytes'](mime)[0], unsign).GetMime()),
    'Email, SendEmail to aiosmtpd': (mime, unsign) => sent(unsigned(mimeLoaders['Email.SetFromMimeBytes'](mime)[0], unsign)),
    'Mime.GetMimeBytes': (mime, unsign) => Buffer.from(unsigned(mimeLoaders['Mime.LoadMimeBytes'](mime)[0], unsign).GetMimeBytes()),
    'Mime.GetMime': (mime, unsign) => Buffer.from(unsigned(mimeLoaders['Mime.LoadMimeBytes'](mime)[0], unsign).GetMime()),
    // A part of a signed Mime appended to a new, unsigned one.
    'Mime.AppendPart of a part': (mime) => {
      const moved = new quorvan.Mime();
      moved.NewMultipartMixed();
      succeeds(moved, moved.AppendPart(mimeLoaders['Mime.LoadMimeBytes'](mime)[0].GetPart(0)));
      return Buffer.from(moved.GetMimeBytes());
    },
  };
  function unsigned(object, unsign) {
    if (unsign) succeeds(object, object instanceof quorvan.Mime ? object.RemoveHeaderField('DKIM-Signature', true)
      : object.RemoveHeaderField('DKIM-Signature') !== false);
    return object;
  }
  const rows = [];
  for (const [depth, message] of Object.entries({ 'at the top': depths['at the top'], 'in a part': depths['in a part'] })) {
    for (const [writer, write] of Object.entries(writers)) {
      if (writer.includes('AppendPart') && depth === 'at the top') continue;
      // The same message never signed is what the writer's tree gives.
      rows.push({ where: `${writer}, ${depth}`, out: write(dkimSigned(message(type)), true),
        tree: write(Buffer.from(message(type), 'latin1'), false) });
    }
  }
  const reads = pythonReads(rows.flatMap(({ out, tree }) => [out ?? Buffer.alloc(0), tree ?? Buffer.alloc(0)]));
  const wrong = rows.filter(({ out, tree }, i) => !out || !tree || /boundary="b1"; boundary="b2"/.test(out.toString('latin1')) ||
    JSON.stringify(reads[2 * i].types) !== JSON.stringify(reads[2 * i + 1].types) || !reads[2 * i].types.includes('text/html'));
  // The header alone, as GetMime writes it.
  const entireHead = (mime, unsign) => unsigned(mimeLoaders['Mime.LoadMimeBytes'](mime)[0], unsign).GetEntireHead();
  const message = depths['at the top'](type);
  if (entireHead(dkimSigned(message), true) !== entireHead(Buffer.from(message, 'latin1'), false)) wrong.push({ where: 'Mime.GetEntireHead' });
  assert.deepEqual(wrong.map(({ where }) => where), []);
});

// Shapes that every reader takes alike keep the body as it came, and dkimpy verifies it.
test('a signed body whose Content-Type names a parameter once, or twice alike, is kept and verifies', () => {
  const alike = ['multipart/mixed; boundary="b1"; boundary="b1"', 'multipart/mixed; boundary*0="b"; boundary*1="1"',
    'multipart/mixed; boundary="b1"; charset=us-ascii'];
  // A plain name beside the pieces of an extended one that give the same text, an encoded word among them,
  // over base64 in lines of 64, which the tree would wrap otherwise.
  const names = ['application/pdf; name="a.pdf"; name*=us-ascii\'\'a.pdf',
    'application/pdf; name="=?utf-8?q?caf=C3=A9.pdf?="; name*=utf-8\'\'caf%C3%A9.pdf'];
  const lines = Buffer.alloc(300, 7).toString('base64').match(/.{1,64}/g).join('\r\n');
  const named = (type) => `${head}Content-Type: multipart/mixed; boundary="a0"\r\n\r\n--a0\r\nContent-Type: ${type}\r\n` +
    `Content-Transfer-Encoding: base64\r\n\r\n${lines}\r\n--a0--\r\n`;
  const messages = [...alike.flatMap((type) => Object.values(depths).map((message) => message(type))), ...names.map(named)];
  const out = messages.flatMap((message) => {
    const signed = dkimSigned(message);
    return Object.values(mimeLoaders).map((load) => written(load(signed)[0]));
  });
  assert.deepEqual(dkimVerify(out), out.map(() => true));
});

// The tree that a signed message loads into is repaired as any other's, so the editors act on it as they do
// on an unsigned message; an edit then writes the tree. With the signature removed after the load, the same.
test('edits of a signed message loaded in its own shape act as on the repaired tree', () => {
  const [lone, , , , textAndHtml] = shapes;
  // [edit, shape, act, attachments after it, a text written, a text not written]
  const edits = [
    ['AddPlainTextAlternativeBody beside a lone attachment', lone, (email) => email.AddPlainTextAlternativeBody('alt'), 1, 'alt'],
    ['DropAttachments of a lone attachment', lone, (email) => email.DropAttachments(), 0],
    ['DropSingleAttachment(0) of a lone attachment', lone, (email) => assert.ok(email.DropSingleAttachment(0)), 0],
    ['SetHtmlBody over a text and an HTML body in mixed', textAndHtml, (email) => email.SetHtmlBody('<p>new</p>'), 0,
      '<p>new</p>', '<p>hello</p>'],
  ];
  const rows = edits.flatMap(([edit, { signed, bytes }, act, attachments, shown, gone]) => [true, false].map((keepsSignature) => {
    const email = loaders['Email.SetFromMimeBytes'](signed);
    if (!keepsSignature) email.RemoveHeaderField('DKIM-Signature');
    act(email);
    return { where: `${edit}${keepsSignature ? '' : ', signature removed'}`, count: email.NumAttachments, attachments,
      out: writers['Email.GetMimeBinary'](email), file: attachments && bytes ? ['a.bin', bytes.toString('base64')] : null, shown, gone };
  }));
  const reads = pythonReads(rows.map(({ out }) => out));
  const wrong = rows.filter(({ count, attachments, out, file, shown, gone }, i) =>
    count !== attachments || JSON.stringify(reads[i].file) !== JSON.stringify(file) ||
    (shown && !out.includes(shown)) || (gone && out.includes(gone)));
  assert.deepEqual(wrong.map(({ where }) => where), []);
});

// A lone attachment whose Content-Disposition names its file twice gives an XML form, as an unsigned one does.
test('the XML form of a signed lone attachment that names its file twice holds the attachment', () => {
  const signed = dkimSigned(`${head}Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n` +
    `Content-Disposition: attachment; filename="a.bin"; filename="b.bin"\r\n\r\n${pdf.toString('base64')}\r\n`);
  const xml = loaders['Email.SetFromMimeBytes'](signed).GetXml();
  assert.ok(xml);
  const email = new quorvan.Email();
  succeeds(email, email.SetFromXmlText(xml));
  assert.equal(email.NumAttachments, 1);
  assert.deepEqual(Buffer.from(email.GetAttachmentData(0)), pdf);
});

// An e-mail's copy in a bundle reads as the e-mail: the body kept as it came is read again with the repairs
// that the e-mail's load made, and not with them where its loader made none.
test('the copy of a signed message in a bundle reads as the message it was given, edited alike', () => {
  const image = `--r1\r\nContent-Type: image/png\r\nContent-ID: <i1>\r\nContent-Transfer-Encoding: base64\r\n\r\n${pdf.toString('base64')}\r\n--r1--\r\n`;
  const related = [
    ['a related part around a mixed one', `${head}Content-Type: multipart/related; boundary="r1"\r\n\r\n--r1\r\n` +
      'Content-Type: multipart/mixed; boundary="m1"\r\n\r\n--m1\r\nContent-Type: text/html\r\n\r\n<img src="cid:i1">\r\n' +
      `--m1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename="a.bin"\r\n` +
      `Content-Transfer-Encoding: base64\r\n\r\n${pdf.toString('base64')}\r\n--m1--\r\n${image}`],
    ['a related part in a mixed one around a related one', `${head}Content-Type: multipart/mixed; boundary="o1"\r\n\r\n` +
      '--o1\r\nContent-Type: multipart/related; boundary="r1"\r\n\r\n--r1\r\nContent-Type: multipart/mixed; boundary="m1"\r\n\r\n' +
      '--m1\r\nContent-Type: text/plain\r\n\r\nhi\r\n--m1\r\nContent-Type: text/html\r\n\r\n<img src="cid:i1">\r\n--m1--\r\n' +
      `${image}--o1--\r\n`],
    ['two related parts in a mixed one', `${head}Content-Type: multipart/mixed; boundary="o1"\r\n\r\n` +
      '--o1\r\nContent-Type: multipart/related; boundary="r2"\r\n\r\n--r2\r\nContent-Type: text/html\r\n\r\n' +
      `<img src="cid:i1">\r\n--r2--\r\n--o1\r\nContent-Type: multipart/related; boundary="r1"\r\n\r\n${image}--o1--\r\n`],
  ].map(([shape, message]) => ({ shape, signed: dkimSigned(message) })).concat(shapes.slice(-1));
  const getters = (email) => JSON.stringify([email.NumAttachments, email.NumAlternatives, email.NumRelatedItems,
    email.GetHeaderField('Content-Type').replace(/;[^]*/, ''), email.GetHtmlBody(), email.GetPlainTextBody()]);
  const loads = {
    'Email.SetFromMimeBytes': loaders['Email.SetFromMimeBytes'],
    'MailMan.LoadMime': loaders['MailMan.LoadMime'],
  };
  const rows = [];
  const wrong = [];
  for (const { shape, signed } of related) {
    for (const [loader, load] of Object.entries(loads)) {
      const where = `${shape}, ${loader}`;
      const email = load(signed);
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(email));
      const copy = bundle.GetEmail(0);
      if (getters(copy) !== getters(email)) wrong.push({ where, original: getters(email), copy: getters(copy) });
      rows.push({ where, out: Buffer.from(copy.GetMimeBinary()) });
      // The same edit of each writes the parts in the same order.
      for (const edited of [email, copy]) succeeds(edited, edited.AddStringAttachment('b.txt', 'added'));
      rows.push({ where: `${where}, edited`, out: Buffer.from(copy.GetMimeBinary()), twin: Buffer.from(email.GetMimeBinary()) });
    }
  }
  const verdicts = dkimVerify(rows.map(({ out }) => out));
  const reads = pythonReads(rows.flatMap(({ out, twin }) => (twin ? [out, twin] : [out])));
  rows.forEach(({ where, twin }, i) => {
    const at = rows.slice(0, i).reduce((n, row) => n + (row.twin ? 2 : 1), 0);
    if (!twin && !verdicts[i]) wrong.push({ where, dkimpy: false });
    if (twin && JSON.stringify(reads[at].types) !== JSON.stringify(reads[at + 1].types)) wrong.push({ where, copy: reads[at].types, original: reads[at + 1].types });
  });
  assert.deepEqual(wrong, []);
});
