'use strict';

// The XML form of a message signed in its own header keeps the body as it came, beside the tree: every XML
// writer of Email and EmailBundle, read back by every XML loader, gives a message that dkimpy and OpenDKIM
// verify, where the tree alone would re-wrap base64, drop a preamble and epilogue and encode 8-bit text.
// Bytes that no longer read as the form's tree are not written in its place.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, python, run, succeeds, tempFolder } = require('../support');
const { dkimpyKey } = require('../support/dkimpy');
const { openDkimVerifier } = require('../support/opendkim');

const folder = tempFolder();
// dkimpy signs at its defaults; it verifies many messages in one run.
const { record, sign: dkimSigned, verify: dkimVerify } = dkimpyKey();
const openDkimVerifies = openDkimVerifier(folder, record);

const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: signed\r\nMIME-Version: 1.0\r\n';
const base64In64 = 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n' +
  `${Buffer.from(Array.from({ length: 300 }, (_, i) => i & 255)).toString('base64').match(/.{1,64}/g).join('\r\n')}\r\n`;
const multipart = `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\npreamble text\r\n--b1\r\n` +
  `Content-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n--b1\r\n${base64In64}--b1--\r\nepilogue\r\n`;
const worded = (subject) => `${head.replace('Subject: signed', `Subject: ${subject}`)}Content-Type: text/plain\r\n\r\nhi\r\n`;
const shapes = {
  'a multipart with a preamble, an epilogue and base64 in lines of 64': multipart,
  // A field of text signed in encoded words comes back in them, not in the words its decoded text makes.
  'a subject in a quoted-printable word': worded('=?utf-8?Q?caf=C3=A9?='),
  'a subject in two folded words of other charsets': worded('=?iso-8859-1?B?Y2Fm6Q==?=\r\n =?UTF-8?q?_cr=C3=A8me?= x'),
  'the same with LF line ends': multipart.replace(/\r\n/g, '\n'),
  '8-bit text': `${head}Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9\r\n`,
  'a base64 message in lines of 64': `${head}${base64In64}`,
  // Shapes that the load repairs for the tree, whose kept body goes under the content fields that came.
  'a lone attachment': `${head}Content-Disposition: attachment; filename="a.bin"\r\n${base64In64}`,
  'a lone attachment that Outlook marks': `${head}X-MS-Has-Attach: yes\r\nContent-Disposition: attachment; filename="a.bin"\r\n${base64In64}`,
  'a uuencoded file in the text': `${head}Content-Type: text/plain; charset=us-ascii\r\n\r\nsee below\r\n` +
    'begin 644 a.txt\r\n%:&5L;&\\*\r\n`\r\nend\r\n',
  'a uuencoded file in a body of no type': `${head}\r\nsee below\r\nbegin 644 a.txt\r\n%:&5L;&\\*\r\n\`\r\nend\r\n`,
  'a text and an HTML body in multipart/mixed': `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\n` +
    'Content-Type: text/plain\r\n\r\nhello\r\n--b1\r\nContent-Type: text/html\r\n\r\n<p>hello</p>\r\n--b1--\r\n',
  // The quotes of a boundary that needs none are signed as they came, whatever the tree would write.
  'a quoted boundary over a text part that names no charset': `${head}Content-Type: multipart/mixed; boundary="BB"\r\n\r\n` +
    `--BB\r\nContent-Type: text/plain\r\n\r\nhello\r\n--BB\r\n${base64In64}--BB--\r\n`,
  'a related part around a mixed one': `${head}Content-Type: multipart/related; boundary="RR"\r\n\r\n--RR\r\n` +
    'Content-Type: multipart/mixed; boundary="MM"\r\n\r\n--MM\r\nContent-Type: text/html\r\n\r\n<img src="cid:i1">\r\n' +
    `--MM\r\nContent-Disposition: attachment; filename="a.bin"\r\n${base64In64}--MM--\r\n--RR\r\nContent-Type: image/png\r\n` +
    `Content-ID: <i1>\r\n${base64In64.replace(/^Content-Type[^\n]*\n/, '')}--RR--\r\n`,
  // The quoting of a label is signed as it came, whichever way the tree would write it.
  'a quoted label over 8-bit text': `${head}Content-Transfer-Encoding: 8bit\r\nContent-Type: text/plain; charset="ISO-8859-1"\r\n\r\n` +
    'caf\xe9\r\n',
  'a label without quotes over 7-bit text': `${head}Content-Type: text/plain; charset=us-ascii\r\n\r\nhi\r\n`,
  'a related part that names its alternative in type=': `${head}Content-Type: multipart/related; type="multipart/alternative"; ` +
    'boundary="RR"\r\n\r\n--RR\r\nContent-Type: multipart/alternative; boundary="AA"\r\n\r\n--AA\r\n' +
    'Content-Type: text/plain\r\n\r\nhi\r\n--AA\r\nContent-Type: text/html\r\n\r\n<img src="cid:i1">\r\n--AA--\r\n' +
    `--RR\r\nContent-Type: image/png\r\nContent-ID: <i1>\r\n${base64In64.replace(/^Content-Type[^\n]*\n/, '')}--RR--\r\n`,
};

// Messages signed with CR LF and stored with LF, holding a CR alone where the form's tree would write a line
// end: the kept bytes alone give what was signed. Their output is judged with CR LF line ends, as a server
// that takes them gives them.
const loneCr = {
  'a CR alone in a single-part body, stored with LF': `${head}Content-Type: text/plain\r\n\r\nline1\rx\r\nend\r\n`,
  'a CR alone in a part\'s body, stored with LF': `${head}Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n` +
    'Content-Type: text/plain\r\n\r\nx\ry\r\n--b--\r\n',
  'a CR alone in a part\'s header, stored with LF': `${head}Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n` +
    'Content-Type: text/plain\r\nX-A: a\rb\r\n\r\nxy\r\n--b--\r\n',
  'a CR alone in a carried message, stored with LF': `${head}Content-Type: message/rfc822\r\n\r\n` +
    'From: c@example.com\r\nSubject: in\r\n\r\nin\rner\r\n',
};
const withCrlf = (bytes) => Buffer.from(bytes.toString('latin1').replace(/\r?\n/g, '\r\n'), 'latin1');
// Each shape signed, as [shape, signed bytes, what makes a message's output what the verifiers judge].
const signedShapes = () => [
  ...Object.entries(shapes).map(([shape, message]) => [shape, dkimSigned(message), (mime) => mime]),
  ...Object.entries(loneCr).map(([shape, message]) =>
    [shape, Buffer.from(dkimSigned(message).toString('latin1').replace(/\r\n/g, '\n'), 'latin1'), withCrlf]),
];

const loaded = (mime) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(mime));
  return email;
};
const bundleOf = (email) => {
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(email));
  return bundle;
};
const saved = (object) => {
  const file = folder.path('form.xml');
  succeeds(object, object.SaveXml(file));
  return file;
};
const emailFrom = (member) => (given) => {
  const email = new quorvan.Email();
  succeeds(email, email[member](given));
  return email;
};
const firstOf = (bundle) => {
  assert.ok(bundle && bundle.MessageCount === 1);
  return bundle.GetEmail(0);
};
const mailman = new quorvan.MailMan();

// [writer of the form, what it gives, readers of that]
const forms = [
  [(email) => email.GetXml(), 'Email.GetXml', {
    'Email.SetFromXmlText': emailFrom('SetFromXmlText'),
    'Email.LoadXmlString': emailFrom('LoadXmlString'),
    'MailMan.LoadXmlEmailString': (xml) => mailman.LoadXmlEmailString(xml),
  }],
  [saved, 'Email.SaveXml', {
    'Email.LoadXml': emailFrom('LoadXml'),
    'MailMan.LoadXmlEmail': (file) => mailman.LoadXmlEmail(file),
  }],
  [(email) => bundleOf(email).GetXml(), 'EmailBundle.GetXml', {
    'EmailBundle.LoadXmlString': (xml) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.LoadXmlString(xml));
      return firstOf(bundle);
    },
    'MailMan.LoadXmlString': (xml) => firstOf(mailman.LoadXmlString(xml)),
  }],
  [(email) => saved(bundleOf(email)), 'EmailBundle.SaveXml', {
    'EmailBundle.LoadXml': (file) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.LoadXml(file));
      return firstOf(bundle);
    },
    'MailMan.LoadXmlFile': (file) => firstOf(mailman.LoadXmlFile(file)),
  }],
];

test('every XML writer read back by every XML loader gives a message that dkimpy and OpenDKIM verify', () => {
  const rows = [];
  for (const [shape, signed, judged] of signedShapes()) {
    for (const [write, writer, readers] of forms) {
      for (const [reader, read] of Object.entries(readers)) {
        const email = read(write(loaded(signed)));
        assert.ok(email, `${shape}, ${writer}, ${reader}`);
        rows.push({ row: `${shape}, ${writer}, then ${reader}`, mime: judged(Buffer.from(email.GetMimeBinary())) });
      }
    }
  }
  const dkimpy = dkimVerify(rows.map(({ mime }) => mime));
  const failed = rows.filter(({ mime }, i) => !dkimpy[i] || openDkimVerifies(mime) === false).map(({ row }) => row);
  assert.deepEqual(failed, []);
});

// The MIME object's form carries the kept body and the content fields as they came, as the e-mail's does.
const mimeForms = {
  'Mime.GetXml, then Mime.LoadXml': (part, again) => again.LoadXml(succeeds(part, part.GetXml())),
  'Mime.SaveXml, then Mime.LoadXmlFile': (part, again) => again.LoadXmlFile(saved(part)),
  // The e-mail's form, which is the same form, and the e-mail's reading of this one.
  'Email.GetXml, then Mime.LoadXml': (part, again) => again.LoadXml(loaded(Buffer.from(succeeds(part, part.GetMimeBytes()))).GetXml()),
  'Email.GetXml of the bytes that came, then Mime.LoadXml': (part, again, signed) => again.LoadXml(loaded(signed).GetXml()),
  'Mime.GetXml, then Email.SetFromXmlText': (part, again) =>
    again.LoadMimeBytes(Buffer.from(emailFrom('SetFromXmlText')(succeeds(part, part.GetXml())).GetMimeBinary())),
};

test('the MIME object\'s XML form read back gives a message that dkimpy and OpenDKIM verify', () => {
  const rows = [];
  for (const [shape, signed, judged] of signedShapes()) {
    for (const [form, readBack] of Object.entries(mimeForms)) {
      const part = new quorvan.Mime();
      succeeds(part, part.LoadMimeBytes(signed));
      const again = new quorvan.Mime();
      succeeds(again, readBack(part, again, signed));
      rows.push({ row: `${shape}, ${form}`, mime: judged(Buffer.from(succeeds(again, again.GetMimeBytes()))) });
    }
  }
  const dkimpy = dkimVerify(rows.map(({ mime }) => mime));
  const failed = rows.filter(({ mime }, i) => !dkimpy[i] || openDkimVerifies(mime) === false).map(({ row }) => row);
  assert.deepEqual(failed, []);
});

// The fields of addresses that a signature covers come back as the text that was signed, whatever mailboxes
// they name: the form's readers would otherwise quote a name or drop the brackets of an address alone.
const addressFields = {
  'a name before an address': 'From: Ann <ann@example.com>\r\nTo: Bob <bob@example.org>\r\n',
  'a name of several words and a dot': 'From: Ann B. Smith <ann@example.com>\r\nTo: bob@example.org\r\n',
  'addresses alone in brackets': 'From: <ann@example.com>\r\nTo: <bob@example.org>\r\n',
  'names in comments': 'From: ann@example.com (Ann)\r\nTo: bob@example.org (Bob)\r\n',
  'names in encoded words': 'From: =?utf-8?q?Ann=C3=A9?= <ann@example.com>\r\nTo: =?iso-8859-1?q?B=F6b?= <bob@example.org>\r\n',
  'folded lists of recipients': 'From: Ann <ann@example.com>\r\nTo: Bob <bob@example.org>, "Cy D" <cy@example.org>,\r\n' +
    ' Eve <eve@example.org>\r\nCc: Dee <dee@example.org>, fay@example.org\r\n',
  'a sender and a reply address': 'From: Ann <ann@example.com>, Bo <bo@example.com>\r\nSender: Sec <sec@example.com>\r\n' +
    'Reply-To: Ann Support <help@example.com>\r\nTo: bob@example.org\r\n',
  'a group': 'From: Ann <ann@example.com>\r\nTo: friends: Bob <bob@example.org>;\r\n',
  // A quoted local part in any field, which no address element carries, leaves the others as they came.
  'a quoted local part in From': 'From: "ann lee"@example.com\r\nTo: Bob <bob@example.org>\r\n',
  'a quoted local part in Cc': 'From: Ann <ann@example.com>\r\nTo: Bob <bob@example.org>\r\n' +
    'Cc: Dee <"dee x"@example.org>\r\n',
  'a quoted local part in Reply-To': 'From: Ann <ann@example.com>\r\nReply-To: "ann help"@example.com\r\n' +
    'To: Bob <bob@example.org>, cy@example.org\r\n',
};

test('every XML writer and loader keeps the signed fields of addresses as they came: dkimpy and OpenDKIM verify', () => {
  const rows = [];
  for (const [shape, fields] of Object.entries(addressFields)) {
    const signed = dkimSigned(`${fields}Subject: signed\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello\r\n`);
    for (const [write, writer, readers] of forms) {
      for (const [reader, read] of Object.entries(readers)) {
        const email = read(write(loaded(signed)));
        assert.ok(email, `${shape}, ${writer}, ${reader}`);
        rows.push({ row: `${shape}, ${writer}, then ${reader}`, mime: Buffer.from(email.GetMimeBinary()) });
      }
    }
    // So does the MIME object's form.
    const part = new quorvan.Mime();
    succeeds(part, part.LoadMimeBytes(signed));
    const again = new quorvan.Mime();
    succeeds(again, again.LoadXml(succeeds(part, part.GetXml())));
    rows.push({ row: `${shape}, Mime.GetXml, then Mime.LoadXml`, mime: Buffer.from(succeeds(again, again.GetMimeBytes())) });
  }
  const dkimpy = dkimVerify(rows.map(({ mime }) => mime));
  const failed = rows.filter(({ mime }, i) => !dkimpy[i] || openDkimVerifies(mime) === false).map(({ row }) => row);
  assert.deepEqual(failed, []);
});

test('a field whose text is a word of the form\'s own 8bit charset comes back as that text: dkimpy verifies, and unsigned it goes as it came', () => {
  const word = (text) => `=?8bit?B?${Buffer.from(text, 'latin1').toString('base64')}?=`;
  const utf8Word = (text) => `=?utf-8?B?${Buffer.from(text).toString('base64')}?=`;
  const rows = [];
  // [the field as it came, its text]: words whose bytes are no UTF-8, which the load reads as the text they
  // are and the form gives back as they came; and UTF-8 words whose text is such a word with bytes that are
  // UTF-8, which read as header text would be decoded a second time. The form writes a field of words of a
  // known charset again from its text, so of those only the text is held to.
  const literal = word('Hello');
  for (const [field, subject] of [
    [word('caf\xe9'), word('caf\xe9')],
    [`re: ${word('\xff\xfe')} and ${word('na\xefve')}`, `re: ${word('\xff\xfe')} and ${word('na\xefve')}`],
    [utf8Word(literal), literal],
    [`x ${utf8Word(literal)} y`, `x ${literal} y`],
    [`=?utf-8?Q?${[...literal].map((c) => `=${c.charCodeAt(0).toString(16).toUpperCase()}`).join('')}?=`, literal],
  ]) {
    const asCame = field === subject;
    const mime = `${head.replace('Subject: signed', `Subject: ${field}`)}Content-Type: text/plain\r\n\r\nhello\r\n`;
    for (const [message, signed] of [[dkimSigned(mime), true], [Buffer.from(mime, 'latin1'), false]]) {
      for (const [write, writer, readers] of forms) {
        for (const [reader, read] of Object.entries(readers)) {
          const email = read(write(loaded(message)));
          const row = `${field}, ${signed ? 'signed' : 'unsigned'}, ${writer}, then ${reader}`;
          assert.ok(email, row);
          const bytes = Buffer.from(email.GetMimeBinary());
          assert.equal(email.Subject, subject, row);
          if (!asCame) continue;
          if (signed) rows.push({ row, bytes });
          // The form names its fields in lower case, as it always has.
          else assert.ok(bytes.toString('latin1').toLowerCase().includes(`\r\nsubject: ${subject.toLowerCase()}\r\n`), row);
        }
      }
    }
  }
  const dkimpy = dkimVerify(rows.map(({ bytes }) => bytes));
  assert.deepEqual(rows.filter((_, i) => !dkimpy[i]).map(({ row }) => row), []);
});

// A message carried under a signature around it is signed bytes: the loader that reads text under no label
// in a charset given keeps it as it came, data with a NUL too, so that the form gives it back whole; an
// unsigned one is still read in that charset.
test('a message carried under a signature in the header comes back from the form as it came, whatever charset the load reads unlabelled text in', () => {
  const carrying = (inner) => `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\n` +
    `Content-Type: text/plain\r\n\r\nouter\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\n${inner}\r\n--b1--\r\n`;
  const inner = (body) => `From: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n${body}`;
  const nulData = inner('Content-Type: application/octet-stream\r\n\r\nAB\0CD\r\n');
  const unlabelled = inner('\r\ncaf\xe9\r\n');
  const rows = [];
  for (const charset of ['utf-8', 'windows-1252']) {
    for (const [shape, message] of [['NUL data', nulData], ['a message inside carrying NUL data', carrying(nulData)]]) {
      const signed = dkimSigned(carrying(message));
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes2(signed, charset));
      for (const [write, writer, readers] of forms) {
        for (const [reader, read] of Object.entries(readers)) {
          const again = read(write(email));
          assert.ok(again, `${shape}, ${charset}, ${writer}, ${reader}`);
          rows.push({ row: `${shape}, read in ${charset}, ${writer}, then ${reader}`, bytes: Buffer.from(again.GetMimeBinary()) });
        }
      }
    }
  }
  const dkimpy = dkimVerify(rows.map(({ bytes }) => bytes));
  assert.deepEqual(rows.filter((_, i) => !dkimpy[i]).map(({ row }) => row), []);
  // Unsigned, the carried text is read in the charset given, as Python's email reads what is written.
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes2(Buffer.from(carrying(unlabelled), 'latin1'), 'windows-1252'));
  const text = python(`
import email, email.policy, base64
m = email.message_from_bytes(base64.b64decode(data['mime']), policy=email.policy.default)
inner = next(p for p in m.walk() if p.get_content_type() == 'message/rfc822').get_payload(0)
print(json.dumps(inner.get_content()))`, { mime: Buffer.from(email.GetMimeBinary()).toString('base64') });
  assert.equal(text.trim(), 'caf\u00e9');
});

test('the kept body is in the form only while the writers give it', () => {
  const signed = dkimSigned(multipart);
  assert.match(loaded(signed).GetXml(), /<header_signed_body>/);
  const unsigned = loaded(Buffer.from(multipart, 'latin1'));
  assert.doesNotMatch(unsigned.GetXml(), /header_signed_body/);
  const removed = loaded(signed);
  succeeds(removed, removed.RemoveHeaderField('DKIM-Signature'));
  assert.doesNotMatch(removed.GetXml(), /header_signed_body/);
  // Removed since, the form is the unsigned load's.
  assert.equal(removed.GetXml(), unsigned.GetXml());
  const edited = loaded(signed);
  succeeds(edited, edited.AddStringAttachment('a.txt', 'added'));
  assert.doesNotMatch(edited.GetXml(), /header_signed_body/);
  // The MIME object's form alike.
  const part = (mime) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(mime));
    return m;
  };
  const signedPart = part(signed);
  assert.match(succeeds(signedPart, signedPart.GetXml()), /<header_signed_body>/);
  const plain = part(Buffer.from(multipart, 'latin1'));
  const plainForm = succeeds(plain, plain.GetXml());
  assert.doesNotMatch(plainForm, /header_signed/);
  const unsignedSince = part(signed);
  succeeds(unsignedSince, unsignedSince.RemoveHeaderField('DKIM-Signature', true));
  assert.equal(unsignedSince.GetXml(), plainForm);
});

test('a form whose kept body does not read as its tree is written from the tree', () => {
  const xml = loaded(dkimSigned(multipart)).GetXml();
  const kept = /<header_signed_body>([^<]*)<\/header_signed_body>/.exec(xml)[1];
  const other = Buffer.from(Buffer.from(kept, 'base64').toString('latin1').replace('hello', 'HELLO'), 'latin1');
  const cases = [
    // The tree edited in the document: the edit is what is written.
    ['the text of the tree edited', xml.replace(/hello/, 'edited'), 'edited'],
    // Other bytes in the element: what is written is what the tree shows.
    ['other bytes kept', xml.replace(kept, other.toString('base64')), 'hello'],
    // No signature left to cover them.
    ['the field removed', xml.replace(/<dkim-signature>[^]*?<\/dkim-signature>/, ''), 'hello'],
  ];
  for (const [name, form, shown] of cases) {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromXmlText(form));
    assert.match(email.LastErrorText, /the parts are written/, name);
    const mime = Buffer.from(email.GetMimeBinary()).toString('latin1');
    assert.ok(mime.includes(`\r\n\r\n${shown}\r\n`) && !mime.includes('preamble text'), name);
    assert.equal(email.GetPlainTextBody().trimEnd(), shown, name);
    // The MIME object reads the same form alike.
    const part = new quorvan.Mime();
    succeeds(part, part.LoadXml(form));
    assert.match(part.LastErrorText, /the parts are written/, name);
    const bytes = Buffer.from(succeeds(part, part.GetMimeBytes())).toString('latin1');
    assert.ok(bytes.includes(`\r\n\r\n${shown}\r\n`) && !bytes.includes('preamble text'), name);
  }
  // Bytes that are no exact base64 fail the load.
  const email = new quorvan.Email();
  assert.equal(email.SetFromXmlText(xml.replace(kept, `${kept.slice(0, 10)}*${kept.slice(11)}`)), false);
  assert.match(email.LastErrorText, /signed body of the XML cannot be read whole/);
});

// The content fields that came over a kept body stand in the form where the repairs of the load gave the
// tree others; fields other than those, or any that are no content fields, leave the tree to be written.
test('a form whose kept body came under other content fields reads them, and no others', () => {
  const xml = loaded(dkimSigned(shapes['a lone attachment'])).GetXml();
  const fields = /<header_signed_fields>([^<]*)<\/header_signed_fields>/.exec(xml)[1];
  assert.match(Buffer.from(fields, 'base64').toString('latin1'), /^Content-Disposition: attachment; filename="a.bin"\r\n/m);
  const cases = [
    ['another type', 'Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n'],
    ['a field that is no content field', 'Content-Transfer-Encoding: base64\r\nBcc: evil@evil.test\r\n'],
  ];
  // Base64 that is not exact is no form that a writer gives, and fails the load.
  const damaged = new quorvan.Email();
  assert.equal(damaged.SetFromXmlText(xml.replace(fields, `*${fields}`)), false);
  assert.match(damaged.LastErrorText, /not exact base64/);
  for (const [name, lines] of cases) {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromXmlText(xml.replace(fields, Buffer.from(lines).toString('base64'))));
    assert.match(email.LastErrorText, /the parts are written/, name);
    const mime = Buffer.from(email.GetMimeBinary()).toString('latin1');
    assert.ok(!mime.includes('evil') && /^Content-Type: multipart\/mixed/m.test(mime), name);
    assert.deepEqual(Buffer.from(email.GetAttachmentData(0)).length, 300, name);
  }
  // An encoding over a multipart body leaves no trace in its parts, and is not taken over it.
  const form = loaded(dkimSigned(multipart)).GetXml();
  const over = /<header_signed_fields>([^<]*)<\/header_signed_fields>/.exec(form)[1];
  const encoded = Buffer.from(`${Buffer.from(over, 'base64').toString('latin1').trimEnd()}\r\nContent-Transfer-Encoding: base64\r\n`);
  const email = new quorvan.Email();
  succeeds(email, email.SetFromXmlText(form.replace(over, encoded.toString('base64'))));
  assert.match(email.LastErrorText, /encode a multipart body: the parts are written/);
  assert.doesNotMatch(Buffer.from(email.GetMimeBinary()).toString('latin1').split('\r\n\r\n')[0], /Content-Transfer-Encoding/);
});

// A part that holds a content field twice reads as other content to another reader: this loader takes the
// last Content-Type, Python's email the first. Such a body is never kept, from MIME or from the form, so
// that what goes out is the parts as the getters read them.
const alternative = `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\npreamble text\r\n--b1\r\n` +
  'Content-Type: multipart/alternative; boundary="b2"\r\n\r\n--b2\r\n' +
  'Content-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n--b2\r\n' +
  'Content-Type: text/html\r\n\r\n<p>hello</p>\r\n--b2--\r\n' +
  // An attached message, which carries another.
  '--b1\r\nContent-Type: message/rfc822\r\n\r\nFrom: cy@example.net\r\nSubject: attached\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: multipart/mixed; boundary="b3"\r\n\r\n--b3\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n' +
  'attached text\r\n--b3\r\nContent-Type: message/rfc822\r\n\r\nFrom: di@example.net\r\nSubject: deeper\r\n' +
  'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\ndeeper text\r\n--b3--\r\n' +
  `--b1\r\n${base64In64}--b1--\r\nepilogue\r\n`;
const pythonWalks = (list) => python(`
import base64, email
print(json.dumps([[p.get_content_type() for p in email.message_from_bytes(base64.b64decode(m)).walk()] for m in data]))`,
list.map((bytes) => Buffer.from(bytes).toString('base64')));
const twice = (field, before) => (text) => text.replace(field, `${before}\r\n${field}`);
// [row, the edit, whether the content types that Python reads show it]. The header of a part ends at a line
// with a blank before its colon, for Python's email as here; a reader that takes it as a field, as RFC 5322
// allows, reads the field twice. An attached message goes as it came, in the parts too, so Python reads the
// first field there.
const repeated = [
  ['a blank before the colon of the first Content-Type',
    twice('Content-Type: text/plain; charset=us-ascii', 'Content-Type : text/html'), true],
  ['a tab before the colon of the second Content-Type',
    (text) => text.replace('Content-Type: text/html\r\n', 'Content-Type: text/html\r\nContent-Type\t: text/plain\r\n'), true],
  ['the attached message\'s own Content-Type twice',
    twice('Content-Type: multipart/mixed; boundary="b3"', 'Content-Type: text/html'), false],
  ['a part of the attached message with two Content-Types',
    twice('Content-Type: text/plain; charset=utf-8', 'Content-Type: text/html'), false],
  ['the message that the attached message carries with two Content-Transfer-Encodings',
    twice('Content-Type: text/plain; charset=iso-8859-1', 'Content-Transfer-Encoding: base64\r\nContent-Transfer-Encoding: 7bit'), false],
  ['the plain text under text/html first', twice('Content-Type: text/plain; charset=us-ascii', 'Content-Type: text/html'), true],
  ['the HTML under text/plain first', twice('Content-Type: text/html\r\n\r\n', 'Content-Type: text/plain'), true],
  ['the attachment under text/html first', twice('Content-Type: application/octet-stream', 'Content-Type: text/html'), true],
  ['the alternative under multipart/mixed first',
    twice('Content-Type: multipart/alternative', 'Content-Type: multipart/mixed; boundary="b2"'), true],
  ['the attachment with two transfer encodings', twice('Content-Transfer-Encoding: base64', 'Content-Transfer-Encoding: 7bit'), false],
  ['the attachment with two dispositions',
    twice('Content-Transfer-Encoding: base64', 'Content-Disposition: inline\r\nContent-Disposition: attachment; filename="a.bin"'), false],
];

test('a signed body whose part repeats a content field goes as the parts, from MIME and from every XML loader', () => {
  const honest = dkimSigned(alternative);
  const honestWalk = pythonWalks([honest])[0];
  // A build whose form keeps no body writes the parts.
  const keptOf = (xml) => /<header_signed_body>([^<]*)<\/header_signed_body>/.exec(xml)?.[1];
  const notKept = /field twice, which readers take differently: the parts are written/;
  const rows = [];
  for (const [row, edit, typed] of repeated) {
    // Signed with the field twice, loaded from MIME by Email and Mime: the load says it writes the parts.
    const signed = dkimSigned(edit(alternative));
    const email = loaded(signed);
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(signed));
    rows.push({ row: `${row}, Email.SetFromMimeBytes`, typed, asParts: notKept.test(email.LastErrorText),
      mime: Buffer.from(email.GetMimeBinary()) });
    rows.push({ row: `${row}, Mime.LoadMimeBytes`, typed, asParts: notKept.test(mime.LastErrorText),
      mime: Buffer.from(mime.GetMimeBytes()) });
    // The honest message's form, its kept body edited so, read back by every XML loader: what goes out has
    // no epilogue, which only the kept bytes hold.
    const source = loaded(honest);
    for (const [write, writer, readers] of forms) {
      let given = write(source);
      const forged = (xml) => {
        const kept = keptOf(xml);
        if (!kept) return xml;
        const bytes = Buffer.from(edit(Buffer.from(kept, 'base64').toString('latin1')), 'latin1');
        return xml.replace(kept, bytes.toString('base64'));
      };
      if (given.endsWith('.xml')) fs.writeFileSync(given, forged(fs.readFileSync(given, 'utf8')));
      else given = forged(given);
      for (const [reader, read] of Object.entries(readers)) {
        const email = read(given);
        assert.ok(email, `${row}, ${writer}, ${reader}`);
        const out = Buffer.from(email.GetMimeBinary());
        rows.push({ row: `${row}, ${writer}, ${reader}`, typed, mime: out, asParts: !out.includes('epilogue') });
      }
    }
  }
  // And Python's email reads the types that the getters read.
  const walks = pythonWalks(rows.map(({ mime }) => mime));
  const failed = rows.filter(({ asParts, typed }, i) =>
    !asParts || (typed && JSON.stringify(walks[i]) !== JSON.stringify(honestWalk)));
  assert.deepEqual(failed.map(({ row }) => row), []);
  // Nor does dkimpy verify what the MIME loads write, but where the parts give the signed bytes again (the
  // 7bit field before base64 changes none of them).
  const fromMime = rows.filter(({ row }) => / (Email\.SetFromMimeBytes|Mime\.LoadMimeBytes)$/.test(row));
  const verified = dkimVerify(fromMime.map(({ mime }) => mime));
  assert.deepEqual(fromMime.filter((_, i) => verified[i]).map(({ row }) => row),
    ['the attachment with two transfer encodings, Email.SetFromMimeBytes',
      'the attachment with two transfer encodings, Mime.LoadMimeBytes']);
});

test('a signed body whose parts repeat other fields is kept and verifies', () => {
  const signed = dkimSigned(twice('Content-Type: text/html\r\n', 'X-Note: one\r\nX-Note: two')(alternative));
  const email = loaded(signed);
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(signed));
  const out = [Buffer.from(email.GetMimeBinary()), Buffer.from(mime.GetMimeBytes()),
    Buffer.from(emailFrom('SetFromXmlText')(email.GetXml()).GetMimeBinary())];
  assert.ok(out.every((bytes) => bytes.includes('epilogue')));
  assert.deepEqual(dkimVerify(out), [true, true, true]);
});

// A message whose top is multipart/signed under a DKIM signature, kept signed: the Email loaders keep both
// signatures; the bundle loaders unwrap the S/MIME layer as their load does, and the body no longer verifies.
test('a top S/MIME layer under DKIM survives the Email XML loaders and is unwrapped by the bundle loaders', () => {
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=signer.example.test', '-days', '2',
    '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);
  fs.writeFileSync(folder.path("inner.mime"), 'Content-Type: text/plain; charset=us-ascii\r\n\r\nsigned text\r\n');
  const smime = run('openssl', ['smime', '-sign', '-crlfeol', '-in', folder.path('inner.mime'), '-signer',
    folder.path('cert.pem'), '-inkey', folder.path('key.pem')]).toString('latin1');
  fs.writeFileSync(folder.path('top.eml'), dkimSigned(head + smime.replace(/^MIME-Version: 1.0\r\n/, '')));
  const opensslVerifies = (bytes) => {
    fs.writeFileSync(folder.path('verify.eml'), bytes);
    try {
      run('openssl', ['smime', '-verify', '-in', folder.path('verify.eml'), '-CAfile', folder.path('cert.pem'),
        '-out', '/dev/null']);
      return true;
    } catch {
      return false;
    }
  };
  const keeping = new quorvan.MailMan();
  keeping.AutoUnwrapSecurity = false;
  const source = keeping.LoadEml(folder.path('top.eml'));
  assert.ok(source);
  const rows = [];
  for (const [write, writer, readers] of forms) {
    const given = write(source);
    for (const [reader, read] of Object.entries(readers)) {
      const mime = Buffer.from(read(given).GetMimeBinary());
      rows.push({ row: `${writer}, ${reader}`, unwraps: reader.includes('Bundle') || /MailMan.LoadXml(File|String)/.test(reader), mime });
    }
  }
  const dkimpy = dkimVerify(rows.map(({ mime }) => mime));
  const seen = rows.map(({ row, mime }, i) => `${row}: ${dkimpy[i] && opensslVerifies(mime) ? 'verifies' : 'unwrapped'}`);
  assert.deepEqual(seen, rows.map(({ row, unwraps }) => `${row}: ${unwraps ? 'unwrapped' : 'verifies'}`));
  assert.ok(rows.filter(({ unwraps }) => unwraps).every(({ mime }) => !mime.includes('multipart/signed') && mime.includes('signed text')));
});
