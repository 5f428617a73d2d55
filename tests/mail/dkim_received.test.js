'use strict';

// A message that was read and not changed goes out as it came, so that a DKIM signature over it, in either
// canonical form, still verifies at python3-dkim and OpenDKIM from every writer, and as aiosmtpd takes it from
// SendEmail. What a setter makes is written as it always was.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, generateKeyPair, python, run, startPeer, succeeds, tempFolder } = require('../support');
const { openDkimVerifier } = require('../support/opendkim');
const { startPostfix } = require('../support/postfix');

const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
const privatePem = privateKey.export({ type: 'pkcs8', format: 'pem' });
const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
const signedFields = ['from', 'to', 'cc', 'subject', 'date', 'message-id', 'mime-version', 'content-type',
  'content-transfer-encoding', 'x-long', 'x-empty', 'x-note'];

const folder = tempFolder();

// Odd but valid shapes: folds with tabs and runs of blanks, lines past 78, encoded words, no blank after the
// colon, an empty field, a parameter named twice, folded parameters in the parts, and a 7bit label over 8-bit
// bytes.
const head = 'Date: Tue, 29 Dec 2026 01:00:00 +0000\r\nMessage-ID: <1@example.com>\r\n';
// A message of an attachment of `size` bytes in base64 lines of 76, which `tail` follows before the delimiter of
// a text part.
const attached = (size, tail) =>
  `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: a\r\n${head}MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n` +
  '--b\r\nContent-Type: application/octet-stream; name="a.bin"\r\nContent-Disposition: attachment; filename="a.bin"\r\n' +
  `Content-Transfer-Encoding: base64\r\n\r\n${Buffer.alloc(size, 7).toString('base64').replace(/.{1,76}/g, '$&\r\n')}${tail}` +
  '--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n';
const messages = {
  folded: 'Received: from a.example.com (a [127.0.0.1])\r\n\tby b.example.com with ESMTP id 1;\r\n  Tue, 29 Dec 2026 01:00:00 +0000\r\n' +
    `From: Ann <ann@example.com>\r\nTo: bob@example.org,\r\n  carol@example.org\r\nSubject: a folded\r\n\tsubject  with   blanks \r\n${head}` +
    'MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n\tcharset="us-ascii"\r\n\r\nhello\r\n',
  long: `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: ${'word '.repeat(30)}end\r\nX-Long: ${'x'.repeat(120)}\r\n${head}` +
    'ARC-Seal: i=1; a=rsa-sha256; t=1; cv=none; d=example.com; s=x;\r\n b=abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789AB\r\n  cdef==\r\n\r\nhello\r\n',
  words: `From: =?utf-8?Q?Ren=C3=A9?= <rene@example.com>\r\nTo: bob@example.org\r\nSubject: =?utf-8?B?w6ljb2xl?= =?utf-8?Q?_et_caf=C3=A9?=\r\n${head}\r\nhello\r\n`,
  // An encoded word beside a byte that is text in no charset: the field goes in the bytes that came.
  wordBeside81: `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: =?utf-8?Q?caf=C3=A9?= a\x81b\r\n${head}\r\nhello\r\n`,
  untidy: `From:ann@example.com\r\nTo:\tbob@example.org\r\nCc: "Doe, J." <j@example.org> (desk)\r\nSubject:\ttabbed\tsubject\r\nX-Empty:\r\n${head}` +
    'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii; charset=iso-8859-1\r\n\r\nhello\r\n',
  parts: `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: parts\r\n${head}MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary="b1"\r\n\r\n` +
    '--b1\r\nContent-Type: text/plain;\r\n charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9\r\n' +
    `--b1\r\nContent-Type: application/octet-stream;\r\n\tname="a.bin"\r\nContent-Disposition: attachment;\r\n\tfilename="a.bin"\r\nContent-Transfer-Encoding: base64\r\n\r\n${Buffer.alloc(120, 7).toString('base64').replace(/.{76}/g, '$&\r\n')}\r\n\r\n--b1--\r\n`,
  // The CRLF before a delimiter is the delimiter's: a base64 part and a nested multipart that end right there
  // gain no empty line.
  atDelimiter: `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: d\r\n${head}MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n` +
    '--b\r\nContent-Type: multipart/alternative; boundary=c\r\n\r\n--c\r\nContent-Type: text/plain\r\n\r\nhi\r\n--c\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n--c--\r\n' +
    '--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAwQ=\r\n--b--\r\n',
  sevenBitLabel: `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n${head}MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n` +
    'Content-Transfer-Encoding: 7bit\r\n\r\ncaf\xe9\r\n',
  // The same boundary named twice delimits the parts alike for every reader, so the field goes as it came.
  boundaryAlike: `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: b\r\n${head}MIME-Version: 1.0\r\n` +
    'Content-Type: multipart/mixed; boundary="b2"; boundary="b2"\r\n\r\n--b2\r\nContent-Type: text/plain\r\n\r\nA\r\n' +
    '--b2\r\nContent-Type: text/plain\r\n\r\nB\r\n--b2--\r\n',
  // Attachments whose base64 fills its last line, in Python's layout (a line end before the delimiter) and
  // ending at the delimiter.
  filled57: attached(57, '\r\n'),
  filled114: attached(114, ''),
};

// Python's own mailer lays out an attachment of 57 and of 114 bytes, whose base64 fills its last line.
for (const [size, text] of python(`import email.message, email.policy
out = []
for size in data:
    m = email.message.EmailMessage()
    for k, v in (('From', 'ann@example.com'), ('To', 'bob@example.org'), ('Subject', 'p'),
                 ('Date', 'Tue, 29 Dec 2026 01:00:00 +0000'), ('Message-ID', '<2@example.com>')):
        m[k] = v
    m.set_content('hello')
    m.add_attachment(bytes(range(size)), maintype='application', subtype='octet-stream', filename='a.bin')
    out.append([size, m.as_bytes(policy=email.policy.SMTP).decode('ascii')])
print(json.dumps(out))`, [57, 114])) {
  messages[`python${size}`] = text;
}

const pythonSigns = (texts, canon) =>
  python(
    `import base64, dkim
c = data['canon'].encode()
out = []
for m in data['msgs']:
    b = base64.b64decode(m)
    sig = dkim.sign(b, b'sel', b'example.com', data['key'].encode(), canonicalize=(c, c),
        include_headers=[h.encode() for h in data['headers']])
    out.append(base64.b64encode(sig + b).decode())
print(json.dumps(out))`,
    { msgs: texts.map((text) => Buffer.from(text, 'latin1').toString('base64')), canon, key: privatePem, headers: signedFields },
  ).map((b64) => Buffer.from(b64, 'base64'));

const pythonVerifies = (list) =>
  python(
    `import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['msgs']]))`,
    { msgs: list.map((bytes) => bytes.toString('base64')), record },
  );

const openDkimVerifies = openDkimVerifier(folder, record);

let smtp;
before(async () => {
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
    '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);
  const mail = tempFolder();
  smtp = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, 'smtp_server.py'), 'starttls',
    String(port), mail.path(''), folder.path('cert.pem'), folder.path('key.pem')]);
  smtp.mail = mail;
});
after(() => smtp?.stop());

const loaded = (bytes) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(bytes));
  return email;
};

function sentByEmail(bytes) {
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtp.port, SmtpUsername: 'ann',
    SmtpPassword: 'secret pw', RequireSslCertVerify: false, ReadTimeout: 20, AutoGenMessageId: false });
  const before = new Set(fs.readdirSync(smtp.mail.path('')));
  succeeds(mailman, mailman.SendEmail(loaded(bytes)));
  const [name] = fs.readdirSync(smtp.mail.path('')).filter((file) => !before.has(file));
  const stored = fs.readFileSync(smtp.mail.path(name));
  return stored.subarray(stored.indexOf('\n') + 1);
}

// Every way a read message is written again. A received text part that no one changed keeps the transfer
// encoding it came with, but in Email's text form, which holds text alone and gives 8-bit text a 7-bit one.
const writers = {
  'Email.GetMimeBinary': (bytes) => loaded(bytes).GetMimeBinary(),
  'Email.GetMime': (bytes) => Buffer.from(loaded(bytes).GetMime(), 'latin1'),
  'Email.Clone': (bytes) => loaded(bytes).Clone().GetMimeBinary(),
  'Email.LoadEml': (bytes) => {
    const email = new quorvan.Email();
    succeeds(email, email.LoadEml(folder.write('in.eml', bytes)));
    return email.GetMimeBinary();
  },
  'MailMan.LoadEml': (bytes) => new quorvan.MailMan().LoadEml(folder.write('in.eml', bytes)).GetMimeBinary(),
  // A send makes a new Message-ID unless it is told to keep the one that the message has.
  'MailMan.RenderToMimeBytes': (bytes) =>
    Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false }).RenderToMimeBytes(loaded(bytes)),
  'EmailBundle.GetEmail': (bytes) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(loaded(bytes)));
    return bundle.GetEmail(0).GetMimeBinary();
  },
  'MailMan.SendEmail at aiosmtpd': sentByEmail,
  'Mime.GetMimeBytes': (bytes) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(bytes));
    return mime.GetMimeBytes();
  },
  'Mime.GetMime': (bytes) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMime(bytes.toString('latin1')));
    const text = mime.GetMime();
    assert.equal(typeof text, 'string', mime.LastErrorText);
    return Buffer.from(text, 'latin1');
  },
};
// A text result re-encodes 8-bit text that is no text as it came, and shows the byte 81 as U+FFFD.
const reencodes = (writer, name) => (name === 'sevenBitLabel' && writer === 'Email.GetMime') ||
  (name === 'wordBeside81' && /GetMime$/.test(writer));

test('a signature over a read message verifies from every writer, in both canonical forms, at python3-dkim and OpenDKIM', () => {
  const names = Object.keys(messages);
  for (const canon of ['simple', 'relaxed']) {
    const signed = pythonSigns(names.map((name) => messages[name]), canon);
    const rows = [];
    names.forEach((name, index) => {
      for (const [writer, write] of Object.entries(writers)) {
        if (!reencodes(writer, name)) rows.push({ row: `${canon} ${name} ${writer}`, bytes: write(signed[index]) });
      }
    });
    const verdicts = pythonVerifies(rows.map(({ bytes }) => bytes));
    assert.deepEqual(rows.filter((_, i) => verdicts[i] !== true).map(({ row }) => row), [], 'python3-dkim');
    // OpenDKIM fails the untidy shapes under simple header canonicalisation even as they were signed; it is
    // asked about the rows whose source it verifies.
    const sources = signed.map((bytes) => openDkimVerifies(bytes));
    const known = names.filter((_, i) => sources[i] !== null);
    const untidy = canon === 'simple' ? ['untidy'] : [];
    assert.deepEqual(known.filter((name) => !sources[names.indexOf(name)]), untidy.filter((name) => known.includes(name)));
    const refused = rows.filter(({ row }) => sources[names.indexOf(row.split(' ')[1])] === true)
      .filter(({ bytes }) => openDkimVerifies(bytes) === false).map(({ row }) => row);
    assert.deepEqual(refused, [], 'OpenDKIM');
  }
});

// The repeated parameter goes out as it came, and the XML form, which could hold only one of the two, is
// refused alike by each of its writers.
test('a received Content-Type that names a parameter twice is written as it came, by every XML writer too, whose reload writes it so', () => {
  const text = messages.untidy;
  const field = 'Content-Type: text/plain; charset=us-ascii; charset=iso-8859-1\r\n';
  for (const [writer, write] of Object.entries(writers)) {
    assert.ok(write(Buffer.from(text, 'latin1')).toString('latin1').includes(field), writer);
  }
  const email = loaded(Buffer.from(text, 'latin1'));
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(email));
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMime(text));
  const again = {
    Email: (xml) => { const e = new quorvan.Email(); succeeds(e, e.LoadXmlString(xml)); return e.GetMime(); },
    EmailBundle: (xml) => { const b = new quorvan.EmailBundle(); succeeds(b, b.LoadXmlString(xml)); return b.GetEmail(0).GetMime(); },
    Mime: (xml) => { const m = new quorvan.Mime(); succeeds(m, m.LoadXml(xml)); return m.GetMime(); },
  };
  for (const [what, object, xml] of [['Email', email, () => email.GetXml()], ['EmailBundle', bundle, () => bundle.GetXml()],
    ['Mime', mime, () => mime.GetXml()]]) {
    assert.ok(again[what](succeeds(object, xml())).toLowerCase().includes(field.toLowerCase()), what);
  }
});

// Every writer of either class that puts out a whole message, a part or a header, given the loaded object;
// null where it fails. A header writer gives the header alone.
// MIME text carries text, and its 8-bit text is UTF-8.
const textBytes = (text) => (typeof text === 'string' ? Buffer.from(text, 'utf8') : null);
const sbBytes = (write) => {
  const sb = new quorvan.StringBuilder();
  return write(sb) ? textBytes(sb.GetAsString()) : null;
};
const bdBytes = (write) => {
  const bd = new quorvan.BinData();
  return write(bd) ? Buffer.from(bd.GetBinary()) : null;
};
const fileBytes = (save) => {
  const file = folder.path('written.eml');
  fs.rmSync(file, { force: true });
  return save(file) ? fs.readFileSync(file) : null;
};
const emailWriters = {
  'Email.GetMimeBinary': (e) => e.GetMimeBinary(),
  'Email.GetMime': (e) => textBytes(e.GetMime()),
  'Email.GetMimeSb': (e) => sbBytes((sb) => e.GetMimeSb(sb)),
  'Email.GetMimeBd': (e) => bdBytes((bd) => e.GetMimeBd(bd)),
  'Email.SaveEml': (e) => fileBytes((file) => e.SaveEml(file)),
  'Email.Clone': (e) => e.Clone().GetMimeBinary(),
  'Email.Header': (e) => textBytes(e.Header),
  'MailMan.RenderToMimeBytes': (e) => Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false }).RenderToMimeBytes(e),
  'EmailBundle.AddEmail': (e) => {
    const bundle = new quorvan.EmailBundle();
    return bundle.AddEmail(e) ? bundle.GetEmail(0).GetMimeBinary() : null;
  },
};
const mimeWriters = {
  'Mime.GetMimeBytes': (m) => m.GetMimeBytes(),
  'Mime.GetMime': (m) => textBytes(m.GetMime()),
  'Mime.GetMimeSb': (m) => sbBytes((sb) => m.GetMimeSb(sb)),
  'Mime.GetMimeBd': (m) => bdBytes((bd) => m.GetMimeBd(bd)),
  'Mime.SaveMime': (m) => fileBytes((file) => m.SaveMime(file)),
  'Mime.GetEntireHead': (m) => textBytes(m.GetEntireHead()),
  'Mime.NewMessageRfc822': (m) => {
    const outer = new quorvan.Mime();
    return outer.NewMessageRfc822(m) ? Buffer.from(outer.GetBodyBinary()) : null;
  },
  'Mime.AppendPart': (m) => {
    const outer = new quorvan.Mime();
    succeeds(outer, outer.NewMultipartMixed());
    return outer.AppendPart(m) ? outer.GetMimeBytes() : null;
  },
};
// Each Mime writer is given the object loaded from the bytes, and from the text, which the same reader reads.
// The text of MIME bytes: UTF-8 where they are, as a mailer's 8-bit text is, else a character for each byte.
const asText = (bytes) => (Buffer.from(bytes.toString('utf8')).equals(bytes) ? bytes.toString('utf8') : bytes.toString('latin1'));
function everyWriter(bytes, each) {
  for (const [name, write] of Object.entries(emailWriters)) {
    const email = loaded(bytes);
    each(name, write(email), email);
  }
  for (const [name, write] of Object.entries(mimeWriters)) {
    const loads = [['', (m) => m.LoadMimeBytes(bytes)], [' from text', (m) => m.LoadMime(asText(bytes))]];
    // A string that holds a NUL is no MIME text, and LoadMime refuses it.
    for (const [how, load] of bytes.includes(0) ? loads.slice(0, 1) : loads) {
      const mime = new quorvan.Mime();
      succeeds(mime, load(mime));
      each(name + how, write(mime), mime);
    }
  }
}
const headerOnly = (writer) => writer.includes('Header') || writer.includes('GetEntireHead');
const onePart = (head, part) => 'From: a@example.test\r\nTo: b@example.test\r\nMIME-Version: 1.0\r\n' +
  `Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n${part}--o--\r\n`;

// A received Content-Type that names its boundary twice is written from what was read, at the top and in a
// part: as it came, it would name a boundary other than the one that delimits the parts written, and a reader
// that takes the first would lose part B. Any piece of the extended form names it, and the reader prefers it.
test('a Content-Type that names its boundary twice is written from what was read by every writer, as Python reads it', () => {
  const inner = '--a\r\nContent-Type: text/plain\r\n\r\nA\r\n--b\r\nContent-Type: text/plain\r\n\r\nB\r\n--b--\r\n--a--\r\n';
  const rows = [];
  const pieces = ['*1=b', '*2=b', '*00=b', '*01=b', "*1*=b", "*00*=''b"].map((piece) => `boundary=a; boundary${piece}`);
  for (const type of ['boundary=a; boundary=b', 'Boundary=a; BOUNDARY=b', 'boundary="a"; boundary="b"', "boundary=a; boundary*=''b", ...pieces]) {
    const field = `Content-Type: multipart/mixed; ${type}\r\n`;
    for (const [where, text] of [['top', `From: a@example.test\r\nTo: b@example.test\r\nMIME-Version: 1.0\r\n${field}\r\n${inner}`],
      ['nested', onePart('', `${field}\r\n${inner}\r\n`)]]) {
      everyWriter(Buffer.from(text, 'latin1'), (writer, bytes) => {
        const row = `${writer} ${where} ${type}`;
        assert.ok(bytes && bytes.length, row);
        if (headerOnly(writer)) {
          if (where === 'top') assert.match(bytes.toString('latin1'), /Content-Type: multipart\/mixed; boundary="?b"?(\r\n|$)/, row);
        } else {
          rows.push({ row, bytes });
        }
      });
    }
    // The same message attached to another, taken out as an e-mail of its own.
    const attached = loaded(Buffer.from(onePart('', `Content-Type: message/rfc822\r\n\r\nFrom: a@example.test\r\nMIME-Version: 1.0\r\n${field}\r\n${inner}\r\n`), 'latin1'));
    const message = attached.GetAttachedMessage(0);
    assert.ok(message, type);
    rows.push({ row: `Email.GetAttachedMessage ${type}`, bytes: Buffer.from(message.GetMimeBinary()) });
  }
  const read = python(`import base64, email, email.policy
out = []
for m in data:
    msg = email.message_from_bytes(base64.b64decode(m), policy=email.policy.default)
    out.append([p.get_content().strip() for p in msg.walk() if not p.is_multipart()])
print(json.dumps(out))`, rows.map(({ bytes }) => bytes.toString('base64')));
  assert.deepEqual(rows.filter((_, i) => JSON.stringify(read[i]) !== '["B"]').map(({ row }) => row), []);
});

// A quoted value ends at its closing quote: a comment after it is no part of the boundary, to our reader as to
// Python's, and every writer delimits the parts by the boundary that they came under.
test('a comment after a quoted boundary is a comment, to the reader and every writer, top and nested', () => {
  const field = 'Content-Type: multipart/mixed; boundary="a" (c)\r\n';
  const inner = '--a\r\nContent-Type: text/plain\r\n\r\nA\r\n--a\r\nContent-Type: text/plain\r\n\r\nB\r\n--a--\r\n';
  const rows = [];
  for (const [where, text] of [['top', `From: a@example.test\r\nTo: b@example.test\r\nMIME-Version: 1.0\r\n${field}\r\n${inner}`],
    ['nested', onePart('', `${field}\r\n${inner}\r\n`)]]) {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(Buffer.from(text, 'latin1')));
    const part = where === 'top' ? mime : mime.GetPart(0);
    assert.deepEqual([part.Boundary, part.NumParts], ['a', 2], where);
    everyWriter(Buffer.from(text, 'latin1'), (writer, bytes) => {
      assert.ok(bytes && bytes.length, `${writer} ${where}`);
      if (!headerOnly(writer)) rows.push({ row: `${writer} ${where}`, bytes });
    });
  }
  const read = python(`import base64, email, email.policy
out = []
for m in data:
    msg = email.message_from_bytes(base64.b64decode(m), policy=email.policy.default)
    out.append([p.get_content().strip() for p in msg.walk() if not p.is_multipart()])
print(json.dumps(out))`, rows.map(({ bytes }) => bytes.toString('base64')));
  assert.deepEqual(rows.filter((_, i) => JSON.stringify(read[i]) !== '["A","B"]').map(({ row }, i) => `${row} ${read[i]}`), []);
});

// No writer puts a NUL on a line. A Content-Type whose type and subtype were read is written from what was read,
// and a reader takes the charset that the object reads; a field that holds a NUL as it would be written, a type
// that could not be read among them, fails every writer with a line that names it, as it fails the sends.
test('a received header field holding a NUL fails every writer, but a Content-Type read apart from it, top and nested', () => {
  const fields = {
    type: 'Content-Type: text/pl\0ain\r\n',
    encoding: 'Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\0x\r\n',
    other: 'Content-Type: text/plain\r\nX-Note: a\0b\r\n',
    charset: 'Content-Type: text/plain; charset=us-ascii\0x\r\n',
    // A NUL that a value gives as it is read, as the extended form may.
    'extended name': "Content-Type: text/plain; name*=''a%00b.txt\r\n",
    'extended boundary': "Content-Type: multipart/mixed; boundary*=''a%00b\r\n",
  };
  const bodyOf = (shape) => (shape === 'extended boundary' ? '--a\0b\r\nContent-Type: text/plain\r\n\r\nA\r\n--a\0b--\r\n' : 'body\r\n');
  const rows = [];
  for (const [shape, field] of Object.entries(fields)) {
    for (const [where, text] of [['top', `From: a@example.test\r\nTo: b@example.test\r\nMIME-Version: 1.0\r\n${field}\r\n${bodyOf(shape)}`],
      ['nested', onePart('', `${field}\r\n${bodyOf(shape)}`)]]) {
      everyWriter(Buffer.from(text, 'latin1'), (writer, bytes, object) => {
        const row = `${writer} ${where} ${shape}`;
        // A writer leaves the e-mail as it was: the render decides after it as it decides on a fresh load.
        if (object instanceof quorvan.Email && !writer.startsWith('MailMan.'))
          assert.equal(Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false }).RenderToMimeBytes(object).length, 0, `${row}: rendered after it`);
        // A header writer writes the top header alone, which holds no NUL where the part does.
        if (shape !== 'charset' && !(headerOnly(writer) && where === 'nested')) {
          assert.ok(!bytes || !bytes.length, `${row}: written`);
          // An e-mail loaded apart, whose writer's log this is.
          if (writer === 'Email.GetMimeBinary' || writer === 'Mime.GetMimeBytes')
            assert.match(object.LastErrorText, /holds a NUL, which no line of a message may carry|holds a CR, LF or NUL/, row);
          return;
        }
        // The render, as every send, refuses a message holding a NUL in any field it was loaded with, before
        // it connects, whatever the writer would make of the field.
        if (writer.startsWith('MailMan.')) return assert.ok(!bytes.length, row);
        assert.ok(bytes && bytes.length && !bytes.includes(0), `${row}: ${bytes}`);
        const part = object instanceof quorvan.Mime && where === 'nested' ? object.GetPart(0) : object;
        // A text part that names no charset is us-ascii (RFC 2045, section 5.2), to us as to Python.
        if (!headerOnly(writer)) rows.push({ row, bytes, charset: part.Charset || 'us-ascii' });
      });
    }
  }
  // The header of a message carried as a part goes out as its lines too.
  const carried = onePart('', 'Content-Type: message/rfc822\r\n\r\nFrom: x@example.test\r\nSubject: in\0ner\r\n\r\ninner\r\n');
  everyWriter(Buffer.from(carried, 'latin1'), (writer, bytes) => {
    if (!headerOnly(writer)) assert.ok(!bytes || !bytes.length, `${writer} carried: written`);
  });
  const read = python(`import base64, email, email.policy
out = []
for m in data:
    msg = email.message_from_bytes(base64.b64decode(m), policy=email.policy.default)
    out.append([p.get_content_charset('us-ascii') for p in msg.walk() if not p.is_multipart()])
print(json.dumps(out))`, rows.map(({ bytes }) => bytes.toString('base64')));
  assert.deepEqual(rows.filter(({ charset }, i) => JSON.stringify(read[i]) !== JSON.stringify([charset])).map(({ row }, i) => `${row} ${read[i]}`), []);
});

// A received text part is written with the label that says how its bytes are read: a charset named but not
// read (one holding a NUL) leaves the text read as unlabelled 8-bit text is, and each writer's output reads as
// its output of the same part labelled iso-8859-1 does, where Mime wrote no label over the same bytes. The
// parameters that came are kept and none is added: format=flowed only where the part said it.
test('a received text part keeps the parameters it came with, and a charset label that reads its bytes, from every writer', () => {
  const types = {
    'charset NUL': ['text/plain; charset="iso-8859-1\0"', []],
    'charset NUL, flowed': ['text/plain; charset="iso-8859-1\0"; format=flowed; delsp=yes', ['delsp', 'format']],
    'charset NUL, fixed': ['text/plain; charset="iso-8859-1\0"; format=fixed', ['format']],
  };
  const written = (type, where) => {
    const part = `Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n`;
    const text = where === 'top' ? `From: a@example.test\r\nTo: b@example.test\r\nMIME-Version: 1.0\r\n${part}` : onePart('', part);
    const out = {};
    everyWriter(Buffer.from(text, 'latin1'), (writer, bytes) => { out[writer] = bytes; });
    return out;
  };
  const rows = [];
  for (const [shape, [type, params]] of Object.entries(types)) {
    for (const where of ['top', 'nested']) {
      const labelled = written(type.replace('\0', ''), where);
      for (const [writer, bytes] of Object.entries(written(type, where))) {
        const row = `${writer} ${where} ${shape}`;
        if (writer.startsWith('MailMan.')) {
          assert.ok(!bytes.length, row);
        } else if (!headerOnly(writer)) {
          assert.ok(bytes && bytes.length && !bytes.includes(0), row);
          rows.push({ row, bytes: bytes.toString('base64'), labelled: labelled[writer].toString('base64'), params });
        }
      }
    }
  }
  const wrong = python(`import base64, email, email.policy
def read(b):
    msg = email.message_from_bytes(base64.b64decode(b), policy=email.policy.default)
    return [[p.get_content(), sorted(k for k, _ in p.get_params()[1:] if k != 'charset')]
            for p in msg.walk() if not p.is_multipart()]
out = []
for r in data:
    got, want = read(r['bytes']), read(r['labelled'])
    if len(got) != 1 or got[0][0] != want[0][0] or got[0][1] != r['params']: out.append([r['row'], got, want])
print(json.dumps(out))`, rows);
  assert.deepEqual(wrong, []);
});

// A charset named in the extended form and read as no charset (its NUL given as %00) is labelled as the bytes
// are read, as the plain form is, by the byte writers of both classes, top and nested.
test('a charset named in the extended form that cannot be read is labelled as the bytes are read', () => {
  const part = "Content-Type: text/plain; charset*=''iso-8859-1%00\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n";
  const rows = [];
  for (const text of [`From: a@example.test\r\nTo: b@example.test\r\nMIME-Version: 1.0\r\n${part}`, onePart('', part)]) {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(Buffer.from(text, 'latin1')));
    rows.push(Buffer.from(mime.GetMimeBytes()).toString('base64'), Buffer.from(loaded(Buffer.from(text, 'latin1')).GetMimeBinary()).toString('base64'));
  }
  const read = python(`import base64, email, email.policy
print(json.dumps([[p.get_content().strip() for p in email.message_from_bytes(base64.b64decode(b), policy=email.policy.default).walk()
                   if not p.is_multipart()] for b in data]))`, rows);
  assert.deepEqual(read, rows.map(() => ['café']));
});

// MIME given as text is read by the reader of MIME bytes: a CR before the CR LF of a fold leaves the fold in
// its field, and the field after it in the header, where the text reader ended the header there.
test('MIME text and MIME bytes are read alike, and ordinary received messages are written as they came', async () => {
  const fold = Buffer.from('From: a@example.test\r\nSubject: a\r\r\n b\r\nX-After: c\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: text/plain\r\nX-Part: p\r\r\n q\r\nX-After: d\r\n\r\nbody\r\n--o--\r\n', 'latin1');
  const text = fold.toString('latin1');
  const sb = new quorvan.StringBuilder();
  sb.Append(text);
  const loaders = {
    'Email.SetFromMimeBytes': [new quorvan.Email(), (e) => e.SetFromMimeBytes(fold)],
    'Email.SetFromMimeText': [new quorvan.Email(), (e) => e.SetFromMimeText(text)],
    'Email.SetFromMimeSb': [new quorvan.Email(), (e) => e.SetFromMimeSb(sb)],
    'Mime.LoadMimeBytes': [new quorvan.Mime(), (m) => m.LoadMimeBytes(fold)],
    'Mime.LoadMime': [new quorvan.Mime(), (m) => m.LoadMime(text)],
    'Mime.LoadMimeSb': [new quorvan.Mime(), (m) => m.LoadMimeSb(sb)],
  };
  for (const [loader, [object, load]] of Object.entries(loaders)) {
    succeeds(object, load(object));
    const part = object instanceof quorvan.Mime ? object.GetPart(0) : object.GetPart ? null : null;
    assert.deepEqual([object.GetHeaderField('Subject'), object.GetHeaderField('X-After')], ['a b', 'c'], loader);
    if (part) assert.deepEqual([part.GetHeaderField('X-Part'), part.GetHeaderField('X-After'), part.GetBodyDecoded()], ['p q', 'd', 'body'], loader);
    else assert.equal(object.GetPlainTextBody(), 'body', loader);
  }

  // Messages as Python's email writes them and as Postfix queues one: every Mime writer, from the bytes and from
  // the text, gives them back byte for byte, and the e-mail reads the text as it reads the bytes.
  const made = python(`import base64
from email.message import EmailMessage
from email.policy import SMTP
m = EmailMessage(); m['From'] = 'Ann <ann@example.com>'; m['To'] = 'bob@example.org'; m['Subject'] = 'Grüße aus Köln, ' * 4
m.set_content('plain\\n'); m.add_alternative('<p>html é</p>', subtype='html')
m.add_attachment(bytes(range(256)), maintype='application', subtype='octet-stream', filename='data.bin')
inner = EmailMessage(); inner['From'] = 'x@example.com'; inner['Subject'] = 'inner'; inner.set_content('inner é\\n')
o = EmailMessage(); o['From'] = 'a@example.com'; o['Subject'] = 'fwd'; o.set_content('see attached\\n'); o.add_attachment(inner)
print(json.dumps([base64.b64encode(x.as_bytes(policy=SMTP)).decode() for x in (m, o)]))`).map((b64) => Buffer.from(b64, 'base64'));
  const postfix = await startPostfix();
  try {
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    const email = loaded(made[0]);
    succeeds(mailman, mailman.SendEmail(email));
    const [held] = postfix.held();
    made.push(Buffer.from(postfix.content(held.queue_id).replace(/\n/g, '\r\n'), 'latin1'));
  } finally {
    await postfix.stop();
  }
  assert.match(made[2].toString("latin1"), /^Received: from .*\r\n\tby mx\.test \(Postfix\)/m);
  made.forEach((source, index) => {
    everyWriter(source, (writer, bytes) => {
      if (writer.startsWith('Mime.') && !headerOnly(writer) && !['Mime.NewMessageRfc822', 'Mime.AppendPart'].includes(writer.split(' ')[0]))
        assert.ok(bytes.equals(source), `${index} ${writer}`);
    });
    const fromText = new quorvan.Email();
    succeeds(fromText, fromText.SetFromMimeText(asText(source)));
    assert.ok(fromText.GetMimeBinary().equals(loaded(source).GetMimeBinary()), `${index} Email.SetFromMimeText`);
  });
});

// A message of our own, and one in Python's layout, with a line end after the base64 and after a nested
// closing delimiter, is written again byte for byte.
test('a message of our own and one in the usual layout keep the empty line before a delimiter, byte for byte', () => {
  const email = new quorvan.Email();
  Object.assign(email, { From: 'ann@example.com', Subject: 's', Body: 'plain' });
  email.AddTo('', 'bob@example.org');
  succeeds(email, email.SetHtmlBody('<p>html</p>'));
  succeeds(email, email.AddDataAttachment('a.bin', Buffer.from([0, 1, 2, 3, 4])));
  const own = email.GetMimeBinary();
  assert.match(own.toString('latin1'), /AAECAwQ=\r\n\r\n--/);
  const python = Buffer.from(messages.atDelimiter.replace('AAECAwQ=\r\n--b', 'AAECAwQ=\r\n\r\n--b').replace('--c--\r\n--b', '--c--\r\n\r\n--b'), 'latin1');
  for (const source of [own, python]) {
    for (const [writer, write] of Object.entries(writers)) {
      if (writer.includes('SendEmail') || writer.includes('RenderToMime')) continue;
      assert.deepEqual(write(source).toString('latin1'), source.toString('latin1'), writer);
    }
  }
});

// Whatever the length of its last line, a base64 attachment is followed by the line ends it came with, none,
// one or two, and then by its delimiter; one built here keeps the empty line that its writing ends in.
test('a read base64 attachment of any size keeps the line ends before its delimiter in every writer', () => {
  const sizes = Array.from({ length: 201 }, (_, n) => n);
  const failed = [];
  for (const [writer, write] of Object.entries(writers)) {
    // A send is a connection for each row: the sizes around a full line stand for the rest.
    const some = writer.includes('SendEmail') ? [0, 1, 56, 57, 58, 113, 114, 171, 200] : sizes;
    for (const size of some) {
      for (const tail of ['', '\r\n', '\r\n\r\n']) {
        const source = attached(size, tail);
        const written = write(Buffer.from(source, 'latin1')).toString('latin1');
        if (!written.endsWith(source.slice(source.indexOf('--b\r\n')))) failed.push(`${writer} ${size} ${JSON.stringify(tail)}`);
      }
    }
  }
  assert.deepEqual(failed, []);
  const email = new quorvan.Email();
  Object.assign(email, { From: 'ann@example.com', Subject: 's', Body: 'plain' });
  succeeds(email, email.AddDataAttachment2('a.bin', Buffer.alloc(57, 7), 'application/octet-stream'));
  assert.match(email.GetMimeBinary().toString('latin1'), /BwcH\r\n\r\n\r\n--/);
});

// What the caller sets is made as it always was: folded within 78, a 7-bit label given 8-bit text made 8bit,
// and a received field that a setter changes written from its new value.
test('fields and bodies that a setter makes are written as made, beside the received ones', () => {
  const email = loaded(Buffer.from(messages.folded, 'latin1'));
  email.Subject = `${'word '.repeat(30)}end`;
  succeeds(email, email.AddHeaderField('X-Made', 'a\tb'));
  const written = email.GetMimeBinary().toString('latin1');
  const header = written.slice(0, written.indexOf('\r\n\r\n'));
  assert.ok(header.split('\r\n').filter((line) => !line.startsWith('Received:')).every((line) => line.length <= 78), header);
  assert.ok(header.includes('To: bob@example.org,\r\n  carol@example.org\r\n'), header);
  assert.match(header, /\r\nSubject: word word[^\r]*(\r\n [^\r]*)+ end\r\n/);
  const read = python(`import email, email.policy
m = email.message_from_string(data, policy=email.policy.default)
print(json.dumps([str(m['subject']), str(m['x-made']), m.get_content_charset()]))`, written);
  assert.deepEqual(read, [`${'word '.repeat(30)}end`, 'a\tb', 'us-ascii']);

  // The received Content-Type is made again once the charset changes, and the body follows it.
  email.Charset = 'utf-8';
  email.Body = 'caf\u00e9';
  assert.match(email.GetMimeBinary().toString('latin1'), /Content-Type: text\/plain; charset=utf-8/);

  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(Buffer.from(messages.sevenBitLabel, 'latin1')));
  assert.match(mime.GetMimeBytes().toString('latin1'), /Content-Transfer-Encoding: 7bit\r\n\r\ncaf\xe9/);
  succeeds(mime, mime.SetBodyFromPlainText('d\u00e9j\u00e0'));
  const made = mime.GetMimeBytes().toString('latin1');
  assert.match(made, /Content-Transfer-Encoding: 8bit/);
  assert.equal(python(`import email
print(json.dumps(email.message_from_bytes(data.encode('latin1')).get_payload(decode=True).decode(email.message_from_bytes(data.encode('latin1')).get_content_charset())))`, made), 'd\u00e9j\u00e0');
});

// Received 8-bit text that no charset here reads as labelled (a name not known, none, us-ascii), a 7bit label
// over 8-bit bytes, and 8-bit header text under us-ascii: left alone, each goes
// out in the bytes, transfer encoding and labels that came, at the top and in a multipart, so that a signature
// over it verifies at python3-dkim and OpenDKIM and Python reads what came. Text set on the part is written anew.
test('received 8-bit text under a label that does not read it goes out as it came from every byte writer', () => {
  const labels = ['x-mac-roman', 'windows-936', 'x-unknown', 'utf8mb4', null, 'us-ascii'];
  const bodies = { b0a1: '\xb0\xa1', 8140: '\x81\x40', cafe: 'caf\xe9' };
  const leaf = (label, body, encoding = '8bit') =>
    `Content-Type: text/plain${label ? `; charset=${label}` : ''}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n${body}\r\n`;
  const top = (head = 'Subject: s\r\n') => `From: ann@example.com\r\nTo: bob@example.org\r\n${head}Date: Tue, 29 Dec 2026 01:00:00 +0000\r\n` +
    'Message-ID: <r@example.com>\r\nMIME-Version: 1.0\r\n';
  const shapes = {};
  for (const label of labels) {
    for (const [name, body] of Object.entries(bodies)) {
      shapes[`${label} ${name} single`] = top() + leaf(label, body);
      shapes[`${label} ${name} multipart`] = `${top()}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n` +
        `Content-Type: text/plain; charset=us-ascii\r\n\r\nfirst\r\n--b\r\n${leaf(label, body)}--b--\r\n`;
    }
  }
  for (const label of ['iso-8859-1', 'us-ascii', null]) {
    shapes[`${label} 7bit label single`] = top() + leaf(label, 'caf\xe9', '7bit');
    shapes[`${label} 7bit label multipart`] = `${top()}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n${leaf(label, 'caf\xe9', '7bit')}--b--\r\n`;
  }
  shapes['us-ascii 8-bit header'] = top('Subject: caf\xe9 ok\r\nX-Note: caf\xe9\r\n') + leaf('us-ascii', 'hello');
  const writers = {
    'Email.GetMimeBinary': (e) => e.GetMimeBinary(),
    'Email.GetMimeBd': (e) => bdBytes((bd) => e.GetMimeBd(bd)),
    'Email.Clone': (e) => e.Clone().GetMimeBinary(),
    'Email.SaveEml': (e) => fileBytes((file) => e.SaveEml(file)),
    'MailMan.RenderToMimeBd': (e) => bdBytes((bd) => Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false }).RenderToMimeBd(e, bd)),
    'MailMan.SendEmail at aiosmtpd': (e) => sentByEmail(e.GetMimeBinary()),
  };
  const names = Object.keys(shapes);
  for (const canon of ['relaxed', 'simple']) {
    const signed = pythonSigns(names.map((name) => shapes[name]), canon);
    const rows = [];
    names.forEach((name, index) => {
      for (const [writer, write] of Object.entries(writers)) {
        rows.push({ row: `${canon} ${name} ${writer}`, source: signed[index], bytes: write(loaded(signed[index])) });
      }
    });
    const verdicts = pythonVerifies(rows.map(({ bytes }) => bytes));
    assert.deepEqual(rows.filter((_, i) => verdicts[i] !== true).map(({ row }) => row), [], 'python3-dkim');
    if (canon === 'relaxed') {
      const sources = new Map(names.map((name, i) => [name, openDkimVerifies(signed[i])]));
      const refused = rows.filter(({ row }) => sources.get(row.split(' ').slice(1, -2).join(' ').replace(/ MailMan.*| Email.*/, '')) !== false)
        .filter(({ bytes }) => openDkimVerifies(bytes) === false).map(({ row }) => row);
      assert.deepEqual(refused, [], 'OpenDKIM');
    }
    // Python reads the labels, the transfer encoding, the header text and the bytes of each part as in what came.
    const differ = python(`import base64, email
def read(b):
    m = email.message_from_bytes(base64.b64decode(b))
    return [m['subject'], m['x-note'], [[p.get_content_type(), p.get_param('charset'), p['content-transfer-encoding'],
            p.get_payload(decode=True).hex()] for p in m.walk() if not p.is_multipart()]]
print(json.dumps([r[0] for r in data if read(r[1]) != read(r[2])]))`,
    rows.map(({ row, source, bytes }) => [row, source.toString('base64'), Buffer.from(bytes).toString('base64')]));
    assert.deepEqual(differ, []);
  }

  // Text set on such a part, and a Subject set over 8-bit header text, are written anew, as Python reads them.
  const made = [];
  for (const name of ['x-mac-roman b0a1 single', 'x-unknown 8140 single', 'us-ascii cafe single', 'null cafe single']) {
    const email = loaded(Buffer.from(shapes[name], 'latin1'));
    email.Body = 'Neu ĳ €';
    made.push([name, email.GetMimeBinary().toString('base64')]);
  }
  const headed = loaded(Buffer.from(shapes['us-ascii 8-bit header'], 'latin1'));
  headed.Subject = 'neu ĳ';
  const read = python(`import base64, email, email.policy
out = []
for name, b in data:
    m = email.message_from_bytes(base64.b64decode(b), policy=email.policy.default)
    out.append([str(m['subject'])] + [p.get_content().strip() for p in m.walk() if not p.is_multipart()])
print(json.dumps(out))`, [...made, ['header', headed.GetMimeBinary().toString('base64')]]);
  assert.deepEqual(read, [['s', 'Neu ĳ €'], ['s', 'Neu ĳ €'], ['s', 'Neu ĳ €'], ['s', 'Neu ĳ €'], ['neu ĳ', 'hello']]);
});

// 8-bit header text under a top part that names no charset (no Content-Type, or a multipart), raw UTF-8 header
// text (RFC 6532) and header text under a charset of two bytes a character: left alone, each field goes out in
// the bytes it came in from every byte writer and through Postfix, so that the signature verifies at
// python3-dkim and OpenDKIM and Python reads what came; the text result still puts such text in encoded words.
test('received 8-bit header fields go out as they came from Email and Mime, under any label that came with them', async () => {
  const head = (fields) => `${fields}To: bob@example.org\r\nDate: Tue, 29 Dec 2026 01:00:00 +0000\r\nMessage-ID: <h@example.com>\r\nMIME-Version: 1.0\r\n`;
  const latin = head('From: Ren\xe9 Ma\xeftre <ann@example.com>\r\nSubject: caf\xe9 cr\xe8me\r\nX-Note: d\xe9j\xe0 vu\r\n');
  const utf8 = head('From: Ren\xc3\xa9 <ann@example.com>\r\nSubject: caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\r\nX-Note: \xc3\xbc\r\n');
  const mixed = (leafType) => `Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: ${leafType}\r\n\r\nhello\r\n--b--\r\n`;
  const shapes = {
    'latin no Content-Type': `${latin}\r\nhello\r\n`,
    'latin multipart us-ascii leaf': latin + mixed('text/plain; charset=us-ascii'),
    'latin multipart utf-8 leaf': latin + mixed('text/plain; charset=utf-8'),
    'latin multipart unlabelled leaf': latin + mixed('text/plain'),
    'utf-8 no Content-Type': `${utf8}\r\nhello\r\n`,
    'utf-8 multipart us-ascii leaf': utf8 + mixed('text/plain; charset=us-ascii'),
    'utf-8 text utf-8': `${utf8}Content-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n`,
    'gb2312 text': `${head('From: ann@example.com\r\nSubject: \xb0\xa1 ok\r\n')}Content-Type: text/plain; charset=gb2312\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xb0\xa1\r\n`,
    'euc-jp text': `${head('From: ann@example.com\r\nSubject: \xb0\xa1 ok\r\n')}Content-Type: text/plain; charset=euc-jp\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xb0\xa1\r\n`,
    // A label of one byte a character names the body's charset, not the header's.
    'latin text iso-8859-1': `${latin}Content-Type: text/plain; charset=iso-8859-1\r\n\r\nhello\r\n`,
    'latin text windows-1252': `${latin}Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n`,
    'latin text utf-8': `${latin}Content-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n`,
    'utf-8 text iso-8859-1': `${utf8}Content-Type: text/plain; charset=iso-8859-1\r\n\r\nhello\r\n`,
    'utf-8 text koi8-r': `${utf8}Content-Type: text/plain; charset=koi8-r\r\n\r\nhello\r\n`,
  };
  const postfix = await startPostfix();
  const names = Object.keys(shapes);
  try {
    const throughPostfix = (e) => {
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20, AutoGenMessageId: false });
      const before = new Set(postfix.queued());
      succeeds(mailman, mailman.SendEmail(e));
      const [held] = postfix.heldSince(before);
      return Buffer.from(postfix.content(held.queue_id).replace(/\n/g, '\r\n'), 'latin1');
    };
    // Email's and Mime's byte writers alike: the one rule of a received field keeps its bytes in both.
    const asMime = (bytes) => {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMimeBytes(bytes));
      return mime;
    };
    const writers = {
      'Email.GetMimeBinary': (bytes) => loaded(bytes).GetMimeBinary(),
      'Email.SaveEml': (bytes) => fileBytes((file) => loaded(bytes).SaveEml(file)),
      'MailMan.RenderToMimeBytes': (bytes) => Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false }).RenderToMimeBytes(loaded(bytes)),
      'MailMan.SendEmail at Postfix': (bytes) => throughPostfix(loaded(bytes)),
      'Mime.GetMimeBytes': (bytes) => asMime(bytes).GetMimeBytes(),
      'Mime.GetMimeBd': (bytes) => bdBytes((bd) => asMime(bytes).GetMimeBd(bd)),
      'Mime.SaveMime': (bytes) => fileBytes((file) => asMime(bytes).SaveMime(file)),
      'Mime.NewMessageRfc822': (bytes) => {
        const outer = new quorvan.Mime();
        return outer.NewMessageRfc822(asMime(bytes)) ? Buffer.from(outer.GetBodyBinary()) : null;
      },
    };
    for (const canon of ['relaxed', 'simple']) {
      const signed = pythonSigns(names.map((name) => shapes[name]), canon);
      const rows = [];
      names.forEach((name, index) => {
        for (const [writer, write] of Object.entries(writers)) {
          rows.push({ row: `${canon} ${name} ${writer}`, source: signed[index], bytes: write(signed[index]) });
        }
      });
      const verdicts = pythonVerifies(rows.map(({ bytes }) => bytes));
      assert.deepEqual(rows.filter((_, i) => verdicts[i] !== true).map(({ row }) => row), [], 'python3-dkim');
      if (canon === 'relaxed') {
        const refused = rows.filter(({ source, bytes }) => openDkimVerifies(source) === true && openDkimVerifies(bytes) === false);
        assert.deepEqual(refused.map(({ row }) => row), [], 'OpenDKIM');
      }
      const differ = python(`import base64, email
def read(b):
    m = email.message_from_bytes(base64.b64decode(b))
    return [m['from'], m['subject'], m['x-note'], [[p.get_content_type(), p.get_param('charset'),
            p.get_payload(decode=True).hex()] for p in m.walk() if not p.is_multipart()]]
print(json.dumps([r[0] for r in data if read(r[1]) != read(r[2])]))`,
      rows.map(({ row, source, bytes }) => [row, source.toString('base64'), Buffer.from(bytes).toString('base64')]));
      assert.deepEqual(differ, []);
    }
  } finally {
    await postfix.stop();
  }

  // The text result holds no 8-bit header byte, and Python reads its words as the text that came.
  const texts = names.map((name) => loaded(Buffer.from(shapes[name], 'latin1')).GetMime());
  assert.deepEqual(texts.map((text) => /[^\x00-\x7f]/.test(text.slice(0, text.indexOf('\r\n\r\n')))), names.map(() => false));
  const read = python(`import email, email.policy
print(json.dumps([str(email.message_from_string(t, policy=email.policy.default)['subject']) for t in data]))`, texts);
  assert.deepEqual(read, ['café crème', 'café crème', 'café crème', 'café crème', 'café 日本', 'café 日本', 'café 日本', '啊 ok', '亜 ok',
    'café crème', 'café crème', 'café crème', 'café 日本', 'café 日本']);

  // A Subject set anew is written as made, the From beside it as it came, and Python reads both.
  const made = names.filter((name) => !/gb2312|euc-jp/.test(name)).map((name) => {
    const email = loaded(Buffer.from(shapes[name], 'latin1'));
    email.Subject = 'neu ĳ';
    return email.GetMimeBinary().toString('base64');
  });
  const setRead = python(`import base64, email, email.policy
print(json.dumps([[str(m['subject']), [str(d) for d in m['subject'].defects]] for m in (email.message_from_bytes(base64.b64decode(b), policy=email.policy.default) for b in data)]))`, made);
  assert.deepEqual(setRead, made.map(() => ['neu ĳ', []]));
  for (const [index, text] of made.entries()) {
    const name = names.filter((n) => !/gb2312|euc-jp/.test(n))[index];
    const from = Buffer.from(text, 'base64').toString('latin1').match(/^From: [^\r]*/m)[0];
    assert.equal(from, shapes[name].match(/^From: [^\r]*/m)[0], name);
  }

  // A charset that the caller sets on the message or the part is the one its header is written in.
  // UTF-8 text under UTF-8 goes as it came, as ever.
  const chosen = [['latin text iso-8859-1', 'utf-8'], ['utf-8 text iso-8859-1', 'windows-1252']].flatMap(([name, charset]) => {
    const raw = Buffer.from(shapes[name], 'latin1');
    const email = loaded(raw);
    email.Charset = charset;
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(raw));
    mime.Charset = charset;
    return [email.GetMimeBinary(), mime.GetMimeBytes()];
  });
  assert.deepEqual(chosen.map((bytes) => /^Subject: =\?[\w-]+\?[QB]\?[ -~]+\?=\r$/m.test(bytes.toString('latin1'))), [true, true, true, true]);
  const chosenRead = python(`import base64, email, email.policy
print(json.dumps([str(email.message_from_bytes(base64.b64decode(b), policy=email.policy.default)['subject']) for b in data]))`,
  chosen.map((bytes) => bytes.toString('base64')));
  assert.deepEqual(chosenRead, ['café crème', 'café crème', 'café 日本', 'café 日本']);
});

// A header field under a charset of two bytes a character reads in that charset, as Python reads it, after
// UTF-8 where its bytes are UTF-8; a sequence the charset lacks reads as U+FFFD, with a log line, never as no text.
test('8-bit header text under a multi-byte label reads in the label, a sequence it lacks as U+FFFD', () => {
  const labels = ['gb2312', 'cp936', 'euc-cn', 'gbk', 'gb18030', 'big5', 'shift_jis', 'euc-jp', 'euc-kr', 'ks_c_5601-1987'];
  const subjects = { pair: "\xb0\xa1 ok", utf8: "caf\xc3\xa9", lacking: "\xb0\xa1 \x81 ok" };
  const rows = [];
  for (const label of labels) {
    for (const [kind, subject] of Object.entries(subjects)) {
      const text = `From: ann@example.com\r\nSubject: ${subject}\r\nX-Note: ${subject}\r\nMIME-Version: 1.0\r\n` +
        `Content-Type: text/plain; charset=${label}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${subject}`;
      const email = loaded(Buffer.from(text, 'latin1'));
      rows.push({ label, kind, subject, read: [email.Subject, email.GetHeaderField('X-Note')], body: email.Body });
    }
  }
  const expected = python(`import codecs
out = []
for label, kind, s in data:
    b = s.encode('latin1')
    name = {'cp936': 'gbk', 'euc-cn': 'gb2312', 'ks_c_5601-1987': 'cp949'}.get(label, label)
    t = b.decode('utf-8') if kind == 'utf8' else b.decode(name, errors='replace')
    out.append([t, t])
print(json.dumps(out))`, rows.map(({ label, kind, subject }) => [label, kind, subject]));
  // Python's readers and ours may part on which lone bytes a Microsoft code page maps: a field reads as the
  // body of the same bytes does there.
  const wanted = rows.map(({ kind, body }, i) => (kind === 'lacking' ? [body, body] : expected[i]));
  assert.deepEqual(rows.map(({ label, kind, read }) => [label, kind, read]), rows.map(({ label, kind }, i) => [label, kind, wanted[i]]));
  const lacking = rows.filter(({ kind }) => kind === 'lacking');
  assert.deepEqual(lacking.filter(({ read }) => !read[0].includes('\ufffd')).map(({ label }) => label), []);
});

// Text under a charset of two bytes a character that holds a sequence the charset lacks is held in the bytes
// that came: left alone, it goes out in them and in its transfer encoding (8bit, 7bit or none) from every byte
// writer and SendEmail, so that python3-dkim verifies it; valid text beside it is the ordinary case. Text set
// since is written anew, and Python reads it as set.
test('a received multi-byte leaf holding what its charset lacks goes out in its bytes and transfer encoding', () => {
  const labels = ['shift_jis', 'euc-jp', 'big5', 'gb2312', 'gbk', 'euc-kr'];
  const bodies = { lacks817f: 'a\x81\x7fb', lacksC37f: 'a\xc3\x7fb', loneFf: 'a\xffb', endsInLead: 'a\x81', valid: 'a\xb0\xa1b' };
  const shapes = [];
  for (const label of labels) {
    for (const encoding of ['8bit', '7bit', null]) {
      for (const [kind, body] of Object.entries(bodies)) {
        shapes.push({ row: `${label} ${encoding ?? 'unlabelled'} ${kind}`,
          text: `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n${head}MIME-Version: 1.0\r\n` +
            `Content-Type: text/plain; charset=${label}\r\n${encoding ? `Content-Transfer-Encoding: ${encoding}\r\n` : ''}\r\n${body}\r\n` });
      }
    }
  }
  const signed = pythonSigns(shapes.map(({ text }) => text), 'relaxed');
  const writers = {
    'Email.GetMimeBinary': (e) => e.GetMimeBinary(),
    'Email.GetMimeBd': (e) => bdBytes((bd) => e.GetMimeBd(bd)),
    'Email.SaveEml': (e) => fileBytes((file) => e.SaveEml(file)),
    'MailMan.RenderToMimeBytes': (e) => Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false }).RenderToMimeBytes(e),
    'MailMan.RenderToMimeBd': (e) => bdBytes((bd) => Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false }).RenderToMimeBd(e, bd)),
  };
  const rows = [];
  shapes.forEach(({ row }, index) => {
    for (const [writer, write] of Object.entries(writers)) rows.push({ row: `${row} ${writer}`, source: signed[index], bytes: write(loaded(signed[index])) });
    rows.push({ row: `${row} MailMan.SendEmail`, source: signed[index], bytes: sentByEmail(signed[index]) });
  });
  assert.deepEqual(rows.filter(({ source, bytes }) => !Buffer.from(bytes).equals(source)).map(({ row }) => row), []);
  const verdicts = pythonVerifies(rows.map(({ bytes }) => Buffer.from(bytes)));
  assert.deepEqual(rows.filter((_, i) => verdicts[i] !== true).map(({ row }) => row), []);

  const set = shapes.filter(({ row }) => row.endsWith('lacks817f')).map(({ text }) => {
    const email = loaded(Buffer.from(text, 'latin1'));
    email.Body = 'neu 日本 ĳ';
    return email.GetMimeBinary().toString('base64');
  });
  const read = python(`import base64, email, email.policy
print(json.dumps([email.message_from_bytes(base64.b64decode(b), policy=email.policy.default).get_content() for b in data]))`, set);
  assert.deepEqual(read, set.map(() => 'neu 日本 ĳ'));
});

// A charset that the caller sets, to any name, on the message or on a part, top or nested, multipart too, is
// the one that its received 8-bit fields are made in: the charset a field was read in too, though its bytes
// could go as they came, since no reader reads 8-bit header text but UTF-8. Python reads each as the text.
test('received 8-bit header fields are made in the charset that the caller sets, whichever it is, from every byte writer', async () => {
  const top = (field, type) => `From: ann@example.com\r\nTo: bob@example.org\r\n${field}\r\nMIME-Version: 1.0\r\nContent-Type: ${type}\r\n`;
  const leaf = (charset) => `${top('Subject: s', `text/plain; charset=${charset}`)}Content-Transfer-Encoding: 8bit\r\n\r\nbody\r\n`;
  const sjis = '\x93\xfa\x96\x7b\x8c\xea x';
  const multipart = (inner) => `${top('Subject: caf\xe9', 'multipart/mixed; boundary="x"')}\r\n--x\r\n${inner}\r\n\r\nhello\r\n--x--\r\n`;
  // [row, message, charset set, part whose Charset Mime sets (null: the top), field that Python reads, its text]
  const shapes = [
    ['shift_jis under its own label', leaf('shift_jis').replace('Subject: s', `Subject: ${sjis}`), 'shift_jis', null, 'subject', '日本語 x'],
    ['euc-jp under its own label', leaf('euc-jp').replace('Subject: s', 'Subject: \xc6\xfc\xcb\xdc'), 'euc-jp', null, 'subject', '日本'],
    ['gb2312 under its own label', leaf('gb2312').replace('Subject: s', 'Subject: \xd6\xd0\xce\xc4'), 'gb2312', null, 'subject', '中文'],
    ['big5 under its own label', leaf('big5').replace('Subject: s', 'Subject: \xa4\xa4\xa4\xe5'), 'big5', null, 'subject', '中文'],
    ['latin under iso-8859-1, shift_jis', leaf('iso-8859-1').replace('Subject: s', 'Subject: caf\xe9'), 'shift_jis', null, 'subject', 'café'],
    ['latin under iso-8859-1, us-ascii', leaf('iso-8859-1').replace('Subject: s', 'Subject: caf\xe9'), 'us-ascii', null, 'subject', 'café'],
    ['latin multipart top, utf-8', multipart('Content-Type: text/plain; charset=us-ascii'), 'utf-8', null, 'subject', 'café'],
    ['latin multipart top, iso-8859-1', multipart('Content-Type: text/plain; charset=us-ascii'), 'iso-8859-1', null, 'subject', 'café'],
    ['latin multipart top, windows-1252', multipart('Content-Type: text/plain'), 'windows-1252', null, 'subject', 'café'],
    ['shift_jis nested part', multipart(`Content-Type: text/plain; charset=shift_jis\r\nX-Note: ${sjis}`), 'shift_jis', 0, 'x-note', '日本語 x'],
  ];
  const postfix = await startPostfix();
  const rows = [];
  try {
    const throughPostfix = (e) => {
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20, AutoGenMessageId: false });
      const before = new Set(postfix.held().map((entry) => entry.queue_id));
      if (!mailman.SendEmail(e)) return null;
      const [held] = postfix.held().filter((entry) => !before.has(entry.queue_id));
      return Buffer.from(postfix.content(held.queue_id).replace(/\n/g, '\r\n'), 'latin1');
    };
    const writers = {
      ...Object.fromEntries(['Email.GetMimeBinary', 'Email.GetMime', 'Email.GetMimeSb', 'Email.GetMimeBd', 'Email.SaveEml',
        'Email.Header', 'MailMan.RenderToMimeBytes'].map((name) => [name, { email: emailWriters[name] }])),
      'MailMan.SendEmail at Postfix': { email: throughPostfix },
      ...Object.fromEntries(['Mime.GetMimeBytes', 'Mime.GetMime', 'Mime.GetMimeSb', 'Mime.GetMimeBd', 'Mime.SaveMime']
        .map((name) => [name, { mime: mimeWriters[name] }])),
    };
    for (const [row, message, charset, part, field, text] of shapes) {
      const raw = Buffer.from(message, 'latin1');
      for (const [writer, { email: writeEmail, mime: writeMime }] of Object.entries(writers)) {
        let bytes;
        if (writeEmail) {
          const email = loaded(raw);
          email.Charset = charset;
          bytes = writeEmail(email);
        } else {
          const mime = new quorvan.Mime();
          succeeds(mime, mime.LoadMimeBytes(raw));
          (part === null ? mime : mime.GetPart(part)).Charset = charset;
          bytes = writeMime(mime);
        }
        // The header alone is read as a message of no body.
        if (bytes && writer === 'Email.Header') bytes = Buffer.concat([bytes, Buffer.from('\r\n\r\n')]);
        if (writer !== 'Email.Header' || part === null) rows.push({ row: `${row} ${writer}`, bytes, part: part === null ? 0 : part + 1, field, text });
      }
    }
  } finally {
    await postfix.stop();
  }
  assert.deepEqual(rows.filter(({ bytes }) => !bytes).map(({ row }) => row), []);
  const read = python(`import base64, email, email.policy
out = []
for b, part, field in data:
    m = email.message_from_bytes(base64.b64decode(b), policy=email.policy.default)
    value = list(m.walk())[part][field]
    out.append(None if value is None else str(value))
print(json.dumps(out))`, rows.map(({ bytes, part, field }) => [Buffer.from(bytes).toString('base64'), part, field]));
  assert.deepEqual(rows.map((r, i) => [r.row, read[i], r.text]).filter(([, got, text]) => got !== text), []);

  // Loaded again, the message is no longer the caller's choice: a field no one touched goes in its bytes.
  const raw = Buffer.from(shapes[0][1], 'latin1');
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(raw));
  mime.Charset = 'shift_jis';
  succeeds(mime, mime.LoadMimeBytes(raw));
  const email = loaded(raw);
  email.Charset = 'shift_jis';
  succeeds(email, email.SetFromMimeBytes(raw));
  for (const bytes of [mime.GetMimeBytes(), email.GetMimeBinary()]) assert.ok(bytes.includes(Buffer.from(`Subject: ${sjis}\r\n`, 'latin1')));
});

// 8-bit header text that names no charset and is not UTF-8 reads as windows-1252 from every getter, its bytes
// A4-BF too, which once made the header be taken for UTF-8 and the field for no text; the header of a part
// under a multi-byte label reads whole from Email.Header, as GetMime writes it. Set, a charset makes such a
// field in it from every writer, as Python reads it; unset, the field goes in its bytes, under a signature.
test('unlabelled 8-bit header fields read as windows-1252 from every getter and writer, and Header reads whole', async () => {
  const fields = 'From: \xa4\xa4 <ann@example.com>\r\nTo: bob@example.org\r\nSubject: \xa4\xa4\xa4\xe5\r\nX-Note: \xe5\xa4 \xb5\r\n' +
    'Date: Tue, 29 Dec 2026 01:00:00 +0000\r\nMessage-ID: <u@example.com>\r\nMIME-Version: 1.0\r\n';
  const shapes = {
    'multipart top': `${fields}Content-Type: multipart/mixed; boundary="x"\r\n\r\n--x\r\nContent-Type: text/plain; charset=big5\r\n\r\nbody\r\n--x--\r\n`,
    'no Content-Type': `${fields}\r\nbody\r\n`,
    'us-ascii': `${fields}Content-Type: text/plain; charset=us-ascii\r\n\r\nbody\r\n`,
  };
  const names = Object.keys(shapes);
  const windows1252 = python(`import base64
print(json.dumps([[base64.b64decode(b).decode('cp1252') for b in row] for row in data]))`,
  [['\xa4\xa4', '\xa4\xa4\xa4\xe5', '\xe5\xa4 \xb5'].map((text) => Buffer.from(text, 'latin1').toString('base64'))])[0];
  const [fromName, subject, note] = windows1252;
  const mimeOf = (bytes) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(bytes));
    return mime;
  };
  // What Python reads from a header or a message: the From's display name, Subject and X-Note.
  const pyRead = (list) => python(`import base64, email, email.policy
out = []
for b in data:
    m = email.message_from_bytes(base64.b64decode(b), policy=email.policy.default)
    out.append([m['from'].addresses[0].display_name, str(m['subject']), str(m['x-note'])])
print(json.dumps(out))`, list.map((bytes) => Buffer.from(bytes).toString('base64')));
  const asMessage = (writer, bytes) => (bytes && headerOnly(writer) ? Buffer.concat([bytes, Buffer.from('\r\n\r\n')]) : bytes);

  // The getters, nothing set.
  const got = names.flatMap((name) => {
    const raw = Buffer.from(shapes[name], 'latin1');
    const email = loaded(raw);
    const mime = mimeOf(raw);
    const at = (object, field) => [...Array(object.NumHeaderFields).keys()].find((i) => object.GetHeaderFieldName(i) === field);
    return [
      [`${name} Email getters`, [email.FromName, email.Subject, email.GetHeaderField('X-Note')]],
      [`${name} Email.From, GetHeaderFieldValue`, [email.From, email.GetHeaderFieldValue(at(email, 'Subject'))]],
      [`${name} Mime getters`, [mime.GetHeaderField('Subject'), mime.GetHeaderFieldValue(at(mime, 'X-Note'))]],
    ];
  });
  assert.deepEqual(got, names.flatMap((name) => [[`${name} Email getters`, windows1252],
    [`${name} Email.From, GetHeaderFieldValue`, [`${fromName} <ann@example.com>`, subject]], [`${name} Mime getters`, [subject, note]]]));

  // Set to each charset, every writer makes the fields in it; Python reads the text that the getters gave.
  const postfix = await startPostfix();
  const rows = [];
  try {
    const throughPostfix = (e) => {
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20, AutoGenMessageId: false });
      const before = new Set(postfix.held().map((entry) => entry.queue_id));
      if (!mailman.SendEmail(e)) return null;
      const [held] = postfix.held().filter((entry) => !before.has(entry.queue_id));
      return Buffer.from(postfix.content(held.queue_id).replace(/\n/g, '\r\n'), 'latin1');
    };
    const email = { ...Object.fromEntries(['Email.GetMimeBinary', 'Email.GetMime', 'Email.Header', 'MailMan.RenderToMimeBytes']
      .map((writer) => [writer, emailWriters[writer]])), 'MailMan.SendEmail at Postfix': throughPostfix };
    const mime = Object.fromEntries(['Mime.GetMimeBytes', 'Mime.GetMime', 'Mime.GetEntireHead'].map((writer) => [writer, mimeWriters[writer]]));
    for (const name of names) {
      const raw = Buffer.from(shapes[name], 'latin1');
      for (const charset of ['utf-8', 'windows-1252', 'iso-8859-1', 'shift_jis']) {
        for (const [writer, write] of Object.entries(email)) {
          const e = loaded(raw);
          e.Charset = charset;
          rows.push({ row: `${name} ${charset} ${writer}`, bytes: asMessage(writer, write(e)) });
        }
        for (const [writer, write] of Object.entries(mime)) {
          const m = mimeOf(raw);
          m.Charset = charset;
          rows.push({ row: `${name} ${charset} ${writer}`, bytes: asMessage(writer, write(m)) });
        }
      }
    }
  } finally {
    await postfix.stop();
  }
  assert.deepEqual(rows.filter(({ bytes }) => !bytes).map(({ row }) => row), []);
  const read = pyRead(rows.map(({ bytes }) => bytes));
  assert.deepEqual(rows.map(({ row }, i) => [row, read[i]]).filter(([, r]) => JSON.stringify(r) !== JSON.stringify(windows1252)), []);

  // Unset, the text forms make the fields as the getters read them too, and the byte writers keep the bytes
  // that came, under a DKIM signature that python3-dkim verifies.
  const texts = names.flatMap((name) => {
    const raw = Buffer.from(shapes[name], 'latin1');
    return [asMessage('Header', emailWriters['Email.Header'](loaded(raw))), emailWriters['Email.GetMime'](loaded(raw)),
      asMessage('GetEntireHead', mimeWriters['Mime.GetEntireHead'](mimeOf(raw)))];
  });
  assert.deepEqual(pyRead(texts), texts.map(() => windows1252));
  const signed = pythonSigns(names.map((name) => shapes[name]), 'relaxed');
  const kept = signed.flatMap((bytes) => [loaded(bytes).GetMimeBinary(), mimeOf(bytes).GetMimeBytes(),
    Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false }).RenderToMimeBytes(loaded(bytes)), sentByEmail(bytes)]);
  assert.ok(kept.every((bytes) => bytes.includes(Buffer.from('\r\nSubject: \xa4\xa4\xa4\xe5\r\n', 'latin1'))));
  assert.deepEqual(pythonVerifies(kept), kept.map(() => true));

  // Under a multi-byte label, nothing set, Header gives the header as GetMime writes it, and Python reads its
  // Subject as the getter does.
  const multiByte = [['shift_jis', '\x93\xfa\x96\x7b'], ['euc-jp', '\xc6\xfc\xcb\xdc'], ['gb2312', '\xd6\xd0\xce\xc4'],
    ['big5', '\xa4\xa4\xa4\xe5'], ['euc-kr', '\xc7\xd1\xb1\xb9']].map(([charset, text]) => loaded(Buffer.from(
    `From: ann@example.com\r\nSubject: ${text}\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=${charset}\r\n\r\nbody\r\n`, 'latin1')));
  const headers = multiByte.map((e) => {
    const header = e.Header;
    assert.equal(e.LastMethodSuccess, true);
    assert.equal(header, e.GetMime().slice(0, e.GetMime().indexOf('\r\n\r\n')));
    return header;
  });
  const subjects = python(`import email, email.policy
print(json.dumps([str(email.message_from_string(h + '\\r\\n\\r\\n', policy=email.policy.default)['subject']) for h in data]))`, headers);
  assert.deepEqual(subjects, multiByte.map((e) => e.Subject));
  assert.deepEqual(subjects, ['日本', '日本', '中文', '中文', '한국']);

  // A byte that no charset of the header reads (81 in windows-1252) shows as U+FFFD in Header, as in GetMime.
  const unread = loaded(Buffer.from('From: ann@example.com\r\nSubject: a\x81b\r\nMIME-Version: 1.0\r\n\r\nbody\r\n', 'latin1'));
  assert.equal(unread.Header, 'From: ann@example.com\r\nSubject: a\ufffdb\r\nMIME-Version: 1.0');
  assert.equal(unread.LastMethodSuccess, true);
  assert.equal(unread.GetMime().split('\r\n')[1], 'Subject: a\ufffdb');
});
