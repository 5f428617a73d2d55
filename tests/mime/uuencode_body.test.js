'use strict';

// A body labelled x-uuencode is decoded only where it is uuencode: a "begin" line and lines of the encoding.
// A body under that label that holds plain text, or a block whose lines are not uuencode, keeps its bytes as
// they came. Every loader and every writer reads the body as Python's email does (get_payload(decode=True)).

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const { quorvan, python, succeeds, tempFolder } = require('../support');
const { startDovecot, users } = require('../support/dovecot');
const { startDovecotPop3 } = require('../support/dovecot_pop3');
const { mailManRenders, mimeOf } = require('../support/loaders');
const { startSmtpSink } = require('../support/smtp_sink');

const folder = tempFolder();

// The decoded body of each message, as Python's email reads it, in Latin-1.
const pythonReads = (messages) => python(`import base64, email
payloads = [email.message_from_bytes(base64.b64decode(m)).get_payload(decode=True) for m in data]
print(json.dumps([p.decode('latin-1') if p is not None else None for p in payloads]))`,
messages.map((bytes) => Buffer.from(bytes).toString('base64')));

const realUu = python(`import binascii
print(json.dumps('begin 644 f.txt\\r\\n' + binascii.b2a_uu(b'hello world').decode().rstrip('\\n') + '\\r\\n\`\\r\\nend'))`);

// [case, body]
const bodies = [
  ['uuencode', realUu],
  ['uuencode after a line of text', `See below.\r\n${realUu}`],
  ['uuencode ended by "end" alone', realUu.replace('\r\n`\r\nend', '\r\nend')],
  ['plain text', 'hello world\r\nline two'],
  ['text that reads as bare lines of uuencode', '#0V%T\r\n`'],
  ['a block whose lines are not uuencode', 'begin 644 f.txt\r\nhello world\r\nend'],
  // A "begin" line of words, or of a mode that is not octal, is text: the block after it is the file.
  ['uuencode after "begin" lines that are text', `begin the meeting at noon\r\nbegin 9 copies\r\n${realUu}`],
  ['text with "begin" lines', 'begin the meeting at noon\r\nbegin 0x1A4 copies\r\nend'],
];
// Python's email decodes the four labels of uuencode alike.
const labels = ['x-uuencode', 'x-uuencode (c)', 'uue', 'X-UUE'];
const messageOf = (label, body) => Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n' +
  `MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: ${label}\r\n\r\n${body}\r\n`, 'latin1');

// Each loader, giving the Email it loaded (or a Mime, which gives its decoded body itself).
const loaders = {
  SetFromMimeBytes: (bytes) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(bytes));
    return e;
  },
  SetFromMimeText: (bytes) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeText(bytes.toString('latin1')));
    return e;
  },
  LoadEml: (bytes) => {
    const e = new quorvan.Email();
    succeeds(e, e.LoadEml(folder.write('m.eml', bytes)));
    return e;
  },
  'MailMan.LoadEml': (bytes) => new quorvan.MailMan().LoadEml(folder.write('m.eml', bytes)),
  'EmailBundle.AddEmail': (bytes) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(loaders.SetFromMimeBytes(bytes)));
    return bundle.GetEmail(0);
  },
  'GetXml, SetFromXmlText': (bytes) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromXmlText(loaders.SetFromMimeBytes(bytes).GetXml()));
    return e;
  },
};

// The bytes of an Email's first attachment as each member reads them, or null where it fails.
const attachmentReaders = {
  GetAttachmentData: (e) => Buffer.from(e.GetAttachmentData(0)),
  GetAttachmentBd: (e) => {
    const bd = new quorvan.BinData();
    return e.GetAttachmentBd(0, bd) ? Buffer.from(bd.GetBinary()) : null;
  },
  SaveAttachedFile: (e, where) => {
    const saved = folder.path(where);
    fs.mkdirSync(saved, { recursive: true });
    return e.SaveAttachedFile(0, saved) ? fs.readFileSync(`${saved}/${fs.readdirSync(saved)[0]}`) : null;
  },
};

test('a body labelled x-uuencode is decoded where it is uuencode and kept where it is not, by every loader and writer', async () => {
  const sink = await startSmtpSink('plain');
  const cases = labels.flatMap((label) => bodies.map(([name, body]) => ({ where: `${label}, ${name}`, message: messageOf(label, body) })));
  // Python's email reads the label as a whole and so leaves a body under "x-uuencode (c)" as it came; the
  // label is read here as its token, the comment left out (RFC 2045, section 6.1), as Python reads "x-uuencode".
  const expected = pythonReads(labels.flatMap(() => bodies.map(([, body]) => messageOf('x-uuencode', body))));
  const wrong = [];
  const written = [];
  cases.forEach(({ where, message }, i) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(message));
    if (mime.GetBodyDecoded() !== expected[i]) wrong.push({ where, loader: 'Mime.GetBodyDecoded', got: mime.GetBodyDecoded() });
    for (const [loader, load] of Object.entries(loaders)) {
      const e = load(message);
      if (e?.Body !== expected[i]) wrong.push({ where, loader, got: e?.Body });
      if (e) written.push([where, loader, 'GetMimeBinary', Buffer.from(e.GetMimeBinary()), i]);
    }
    const e = loaders.SetFromMimeBytes(message);
    for (const [render, write] of Object.entries(mailManRenders)) written.push([where, 'SetFromMimeBytes', render, write(new quorvan.MailMan(), e), i]);
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
    succeeds(mailman, mailman.SendEmail(e));
    written.push([where, 'SetFromMimeBytes', 'SendEmail', sink.lastReceived(), i]);
    written.push([where, 'Mime', 'GetMimeBytes', Buffer.from(mime.GetMimeBytes()), i]);
  });
  const reread = pythonReads(written.map(([, , , bytes]) => bytes ?? Buffer.alloc(0)));
  written.forEach(([where, loader, writer, bytes, i], n) => {
    if (bytes === null || reread[n] !== expected[i]) wrong.push({ where, loader, writer, got: reread[n] });
  });
  await sink.stop();
  assert.deepEqual(wrong, []);
});

test('an attachment labelled uuencode after "begin" lines that are text gives its file, however it came', async (t) => {
  const body = `begin the meeting at noon\r\nbegin 9 copies\r\n${realUu}`;
  const message = Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\n' +
    'Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="f.txt"\r\n' +
    `Content-Transfer-Encoding: x-uuencode\r\n\r\n${body}\r\n--b--\r\n`, 'latin1');
  const [expected] = python(`import base64, email
m = email.message_from_bytes(base64.b64decode(data))
print(json.dumps([m.get_payload(1).get_payload(decode=True).decode('latin-1')]))`, message.toString('base64'));
  assert.equal(expected, 'hello world');

  const imapServer = await startDovecot();
  const popServer = await startDovecotPop3();
  imapServer.store('anna', [message]);
  popServer.deliver('anna', [message]);
  t.after(() => Promise.all([imapServer.stop(), popServer.stop()]));
  const imap = Object.assign(new quorvan.Imap(), { Port: imapServer.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const pop = Object.assign(new quorvan.MailMan(), {
    MailHost: '127.0.0.1', MailPort: popServer.port, PopUsername: 'anna', PopPassword: users.anna, ReadTimeout: 20,
    RequireSslCertVerify: false, // Dovecot's certificate is its own.
  });
  // A part that the caller labels uuencode is decoded where it is read.
  const labelled = new quorvan.Email();
  succeeds(labelled, labelled.AddDataAttachment('f.txt', Buffer.from(`${body}\r\n`, 'latin1')));
  succeeds(labelled, labelled.AddAttachmentHeader(0, 'Content-Transfer-Encoding', 'uuencode'));
  const emails = {
    SetFromMimeBytes: loaders.SetFromMimeBytes(message),
    'Imap.FetchSingle': imap.FetchSingle(1, false),
    'MailMan.CopyMail': pop.CopyMail()?.GetEmail(0),
    'labelled by AddAttachmentHeader': labelled,
  };
  const got = {};
  for (const [source, e] of Object.entries(emails)) {
    for (const [reader, read] of Object.entries(attachmentReaders)) {
      // The body a caller labelled is kept as given until it is read.
      if (source.startsWith('labelled') && reader === 'GetAttachmentData') continue;
      got[`${source}, ${reader}`] = e ? read(e, `${source}-${reader}`)?.toString('latin1') : null;
    }
  }
  got['Mime.GetBodyBinary'] = Buffer.from(mimeOf(message).GetPart(1).GetBodyBinary()).toString('latin1');
  imap.Disconnect();
  assert.deepEqual(got, Object.fromEntries(Object.keys(got).map((key) => [key, expected])));
});

// A block ends at "end", in any case, or at its line of no data, either of them alone, blanks around it aside.
// A block that cannot be read whole (a line that only begins with "end" or with a length of zero, a blank
// line, data after the line of no data, no end before the next "begin" line or the end of the body) is kept
// as it came by the loaders, and never cut by any member.
const file = Buffer.from([...Array(100).keys()]);
const lines = python(`import binascii
print(json.dumps([binascii.b2a_uu(bytes(data[i:i + 45]), backtick=True).decode().rstrip('\\n') for i in range(0, 100, 45)]))`, [...file]);
const [L0, ...rest] = lines;
const endless = [L0, 'endless', ...rest, '`', 'end'];
// [case, lines after the "begin" line, whether the file is read whole (else the body is kept as it came), the
// lines up to the "begin" line]
const shapes = [
  ['whole', [...lines, '`', 'end'], true],
  ['ended by "end" alone', [...lines, 'end'], true],
  ['ended by "end" and blanks', [...lines, 'end \t '], true],
  ['ended by blanks and "end"', [...lines, ' end'], true],
  ['ended by a tab and "end"', [...lines, '\tend'], true],
  ['ended by the line of no data alone', [...lines, '`'], true],
  ['ended by " END "', [...lines, ' END '], true],
  // Mailers and editors add blanks to the end of a line: a tab after the symbols is read as a blank is, as
  // uudecode(1) reads it too.
  ['data lines ending in a tab', [...lines.map((line) => `${line}\t`), '`\t', 'end'], true],
  ['data lines ending in blanks and tabs', [...lines.map((line) => `${line} \t \t`), '`', 'end'], true],
  ['a line "endless" inside', endless, false],
  // "end" in another case, with data after it before the block's "end": a reader that knows only "end" reads
  // " END" as a line of length zero, and on.
  ['a line " END" inside', [L0, ' END', ...rest, '`', 'end'], false],
  ['a line "  END  " inside', [L0, '  END  ', ...rest, '`', 'end'], false],
  ['a line " END" and a tab inside', [L0, ' END\t', ...rest, '`', 'end'], false],
  ['a line " End" inside', [L0, ' End', ...rest, '`', 'end'], false],
  // After the line of no data, as after any other line: "END" is a line of length 37, and " End" one of length
  // zero, with data after them.
  ['a line of no data and "END" inside', [L0, '`', 'END', ...rest, '`', 'end'], false],
  ['a line of no data and " End" inside', [L0, '`', ' End', ...rest, '`', 'end'], false],
  ['a line "end of part 1" inside', [L0, 'end of part 1', ...rest, 'end'], false],
  ['a line of no data and junk inside', [L0, '` \x01junk', ...rest, 'end'], false],
  ['a blank line inside', [L0, '', ...rest, '`', 'end'], false],
  ['data after the line of no data', [L0, '`', ...rest, 'end'], false],
  ['a line with a symbol outside the encoding', [`${L0.slice(0, 10)}abc${L0.slice(13)}`, ...rest, '`', 'end'], false],
  ['a second "begin" line before the data', ['begin 644 f.bin', ...lines, '`', 'end'], false],
  ['a "begin" line after the first line of data', [L0, 'begin 600 g.txt', ...rest, '`', 'end'], false],
  ['a "BEGIN" line of the encoding after the first line of data', [L0, 'BEGIN 600 G.TXT', ...rest, '`', 'end'], false],
  ['no end', lines, false],
  // Found where the loader finds it: after text, after a blank line, in any case.
  ['a line "endless" inside, after a line of text', endless, false, ['See below:', 'begin 644 f.bin']],
  ['a line "endless" inside, after a blank line', endless, false, ['', 'begin 644 f.bin']],
  ['a line "endless" inside, under "BEGIN"', endless, false, ['BEGIN 644 f.bin']],
];
const bodyOf = ([, shape, , head = ['begin 644 f.bin']]) => [...head, ...shape].join('\r\n');
const attachmentMessage = (body, label) => Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\n' +
  'Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="f.bin"\r\n' +
  `Content-Transfer-Encoding: ${label}\r\n\r\n${body}\r\n--b--\r\n`, 'latin1');
const uuCases = ['x-uuencode', 'uuencode', 'uue', 'x-uue'].flatMap((label) => shapes.map((shape) => ({ name: `${label}, ${shape[0]}`, body: bodyOf(shape), whole: shape[2], label, last: shape[1].at(-1) })));

test('a uuencoded attachment gives all of its file or, where its block cannot be read whole, its body as it came or a failure, never part of it', () => {
  const python_ = python(`import base64, email
print(json.dumps([email.message_from_bytes(base64.b64decode(m)).get_payload(1).get_payload(decode=True).decode('latin-1') for m in data]))`,
  uuCases.map(({ body, label }) => attachmentMessage(body, label).toString('base64')));
  // Python reads on past a line of no data, where the block has ended, and takes the end of the body for its
  // end: those are kept as they came here.
  const pythonReadsOn = ['a line of no data and junk inside', 'data after the line of no data', 'no end',
    'a line " END" inside', 'a line "  END  " inside', 'a line " END" and a tab inside', 'a line " End" inside',
    'a line of no data and "END" inside', 'a line of no data and " End" inside',
    // Python takes only "begin" in lower case for a block's first line, and reads this one as data.
    'a "BEGIN" line of the encoding after the first line of data'];
  // In a text body, the whole block that a second "begin" line starts is the attachment.
  const innerBlocks = { 'a second "begin" line before the data': file, 'a "begin" line after the first line of data': file.subarray(45) };
  const readers = {
    ...attachmentReaders,
    GetAttachmentString: (e) => Buffer.from(e.GetAttachmentString(0, 'iso-8859-1') ?? '', 'latin1'),
    ZipAttachments: (e) => {
      if (!e.ZipAttachments('a.zip')) return null;
      const [entry] = python(`import base64, io, zipfile
z = zipfile.ZipFile(io.BytesIO(base64.b64decode(data)))
print(json.dumps([base64.b64encode(z.read(z.namelist()[0])).decode()]))`, Buffer.from(e.GetAttachmentData(0)).toString('base64'));
      return Buffer.from(entry, 'base64');
    },
  };
  // The lenient decoders read every line of the encoding in the block, a corrupt one giving wrong bytes, and
  // lose none; they fail at a line that is not of the encoding, as Python's binascii.a2b_uu does. A line
  // whose length symbol is zero (" End", "` junk") ends the block whatever follows it, as uudecode(1) stops
  // there: they give the bytes before it, as uudecode(1) writes them.
  const stopsAtZero = ['a line " END" inside', 'a line "  END  " inside', 'a line " END" and a tab inside',
    'a line " End" inside', 'a line of no data and "END" inside', 'a line of no data and " End" inside',
    'a line of no data and junk inside', 'data after the line of no data'];
  const notUuencode = ['a line "endless" inside', 'a line "end of part 1" inside',
    'a line with a symbol outside the encoding', 'a second "begin" line before the data', 'a "begin" line after the first line of data',
    'a "BEGIN" line of the encoding after the first line of data'];
  const lenient = {
    'Crypt2.Decode': (body) => {
      const crypt = Object.assign(new quorvan.Crypt2(), { EncodingMode: 'uu' });
      const bytes = crypt.Decode(body, 'uu');
      return crypt.LastMethodSuccess ? bytes : null;
    },
    'BinData.AppendEncoded': (body) => {
      const bd = new quorvan.BinData();
      return bd.AppendEncoded(body, 'uu') ? bd.GetBinary() : null;
    },
  };
  const wrong = [];
  for (const { name, body } of uuCases.filter((c) => c.label === 'uuencode' && c.name.includes('data lines ending in'))) {
    const read = spawnSync('uudecode', ['-o', '/dev/stdout'], { input: `${body}\r\n` });
    if (read.status !== 0 || !read.stdout.equals(file)) wrong.push({ name, member: 'uudecode(1)', got: read.stderr.toString() });
  }
  uuCases.forEach(({ name, body, whole, label, last }, i) => {
    const expected = whole ? file.toString('latin1') : body;
    if (!pythonReadsOn.some((shapeName) => name.endsWith(shapeName))) assert.equal(python_[i], expected, name);
    const message = attachmentMessage(body, label);
    const got = { 'Mime.GetBodyBinary': Buffer.from(mimeOf(message).GetPart(1).GetBodyBinary()) };
    for (const [loader, load] of Object.entries(loaders)) {
      for (const [reader, read] of Object.entries(readers)) got[`${loader}, ${reader}`] = read(load(message), `${i}-${loader}-${reader}`);
    }
    // The members that decode a part still labelled uuencode fail where its block cannot be read whole, rather
    // than give part of the file.
    const failsUnread = (member) => !whole && /(GetAttachmentBd|SaveAttachedFile|ZipAttachments)$/.test(member);
    for (const [member, bytes] of Object.entries(got)) {
      const wanted = failsUnread(member) ? undefined : expected;
      if (bytes?.toString('latin1') !== wanted) wrong.push({ name, member, got: bytes?.toString('latin1') });
    }
    if (label !== 'uuencode') return;
    // The same block in a text body becomes an attachment only when it is read whole through a line that is
    // "end", blanks after it aside, and stays in the text otherwise.
    const inText = loaders.SetFromMimeBytes(Buffer.from(`From: ann@example.com\r\nSubject: s\r\n\r\nSee:\r\n${body}\r\n`, 'latin1'));
    const textGot = inText.NumAttachments === 1 ? Buffer.from(inText.GetAttachmentData(0)).toString('latin1')
      : inText.Body.includes(body) && body;
    const inner = innerBlocks[name.slice('uuencode, '.length)];
    const textWanted = inner ? inner.toString('latin1') : whole && /^end[ \t]*$/.test(last) ? file.toString('latin1') : body;
    if (textGot !== textWanted) wrong.push({ name, member: 'in a text body', got: textGot });
    const refused = notUuencode.some((shapeName) => name.startsWith(`uuencode, ${shapeName}`));
    const stops = stopsAtZero.some((shapeName) => name === `uuencode, ${shapeName}`);
    if (stops) {
      const read = spawnSync('uudecode', ['-o', '/dev/stdout'], { input: `${body}\r\n` }).stdout;
      if (!read.equals(file.subarray(0, 45))) wrong.push({ name, member: 'uudecode(1)', got: read.toString('latin1') });
    }
    for (const [member, decode] of Object.entries(lenient)) {
      const decoded = decode(body);
      const got = decoded === null ? null : Buffer.from(decoded);
      const read = got === null ? refused
        : !refused && (whole ? file.equals(got) : stops ? got.equals(file.subarray(0, 45)) : got.includes(file.subarray(45)));
      if (!read) wrong.push({ name, member, got: got && got.toString('latin1') });
    }
  });
  assert.deepEqual(wrong, []);
});

// Imap's members give the file of a uuencoded attachment as the e-mail's own members give it, fetched with the
// e-mail or on demand: all of it, or a failure where its block cannot be read whole; as text, what the loader
// made of the body.
test('an attachment labelled uuencode gives one answer through Imap and Email', async (t) => {
  const cases = uuCases.filter(({ name }) => /, (whole|ended by blanks and "end"|ended by " END "|a "begin" line after the first line of data|no end|a line "endless" inside(, after a line of text)?)$/.test(name));
  const server = await startDovecot();
  server.store('anna', cases.map(({ body, label }) => attachmentMessage(body, label)));
  t.after(() => server.stop());
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const latin1 = (bytes) => (bytes === null || bytes === undefined ? null : Buffer.from(bytes).toString('latin1'));
  const saved = (e, where) => {
    const into = folder.path(where);
    fs.mkdirSync(into, { recursive: true });
    return imap.FetchAttachment(e, 0, into) ? fs.readFileSync(`${into}/f.bin`) : null;
  };
  const wrong = [];
  cases.forEach(({ name, body, whole }, i) => {
    const full = imap.FetchSingle(i + 1, false);
    const light = imap.FetchSingleHeader(i + 1, false);
    const asFile = whole ? file.toString('latin1') : null;
    const asText = whole ? file.toString('latin1') : body;
    const got = {
      'Email.GetAttachmentBd': [attachmentReaders.GetAttachmentBd(full), asFile],
      'Email.GetAttachmentString': [full.GetAttachmentString(0, 'iso-8859-1'), asText],
    };
    for (const [source, e] of Object.entries({ fetched: full, 'header only': light })) {
      const bd = new quorvan.BinData();
      const bytes = imap.FetchAttachmentBytes(e, 0);
      got[`${source}, FetchAttachmentBytes`] = [imap.LastMethodSuccess ? bytes : null, asFile];
      got[`${source}, FetchAttachmentBd`] = [imap.FetchAttachmentBd(e, 0, bd) ? bd.GetBinary() : null, asFile];
      got[`${source}, FetchAttachment`] = [saved(e, `imap-${i}-${source}`), asFile];
      got[`${source}, FetchAttachmentString`] = [imap.FetchAttachmentString(e, 0, 'iso-8859-1'), asText];
    }
    for (const [member, [bytes, wanted]] of Object.entries(got)) {
      const read = typeof bytes === 'string' ? bytes : latin1(bytes);
      if (read !== wanted) wrong.push({ name, member, got: read });
    }
  });
  imap.Disconnect();
  assert.deepEqual(wrong, []);
});

// An attachment of no bytes is an empty file, under any encoding, whether the e-mail was fetched with it or
// it is fetched on demand.
test('an empty attachment gives no bytes through Imap and Email', async (t) => {
  const encodings = ['base64', 'quoted-printable', '7bit', 'uuencode', 'x-uuencode', 'uue', 'x-uue'];
  const server = await startDovecot();
  server.store('anna', encodings.map((label) => attachmentMessage('', label)));
  t.after(() => server.stop());
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const got = {};
  encodings.forEach((label, i) => {
    const full = imap.FetchSingle(i + 1, false);
    got[`${label}, Email.GetAttachmentBd`] = attachmentReaders.GetAttachmentBd(full)?.length ?? null;
    for (const [source, e] of Object.entries({ fetched: full, 'header only': imap.FetchSingleHeader(i + 1, false) })) {
      const bd = new quorvan.BinData();
      const bytes = imap.FetchAttachmentBytes(e, 0);
      got[`${label}, ${source}, FetchAttachmentBytes`] = imap.LastMethodSuccess ? bytes.length : null;
      got[`${label}, ${source}, FetchAttachmentBd`] = imap.FetchAttachmentBd(e, 0, bd) ? bd.NumBytes : null;
      const into = folder.path(`empty-${i}-${source}`);
      fs.mkdirSync(into, { recursive: true });
      got[`${label}, ${source}, FetchAttachment`] = imap.FetchAttachment(e, 0, into) ? fs.statSync(`${into}/f.bin`).size : null;
      got[`${label}, ${source}, FetchAttachmentString`] = imap.FetchAttachmentString(e, 0, 'iso-8859-1')?.length ?? null;
    }
  });
  imap.Disconnect();
  assert.deepEqual(got, Object.fromEntries(Object.keys(got).map((key) => [key, 0])));
});

// Capitals are symbols of the encoding: a data line that spells "BEGIN " (an encoder that writes zero as a
// blank, as Python's does by default) is data, and only a line of a mode and a name starts another block.
test('a line of data that reads "BEGIN " is decoded by every member, as Python reads it', () => {
  const data = Buffer.concat([Buffer.alloc(90, 'Q'), Buffer.from([0x96, 0x7a, 0x6e, 0x00, 0x01]), Buffer.alloc(29, 2)]);
  const block = python(`import binascii
lines = [binascii.b2a_uu(bytes(data[i:i + 45])).decode().rstrip('\\n') for i in range(0, len(data), 45)]
print(json.dumps('\\r\\n'.join(['begin 644 f.bin', *lines, binascii.b2a_uu(b'').decode().rstrip('\\n'), 'end'])))`, [...data]);
  assert.ok(block.includes('\r\nBEGIN '), 'the block holds a data line that reads "BEGIN "');
  const message = attachmentMessage(block, 'x-uuencode');
  assert.equal(python(`import base64, email
print(json.dumps(base64.b64encode(email.message_from_bytes(base64.b64decode(data)).get_payload(1).get_payload(decode=True)).decode()))`,
  message.toString('base64')), data.toString('base64'));
  const textBody = Buffer.from(`From: ann@example.com\r\nSubject: s\r\n\r\nSee below.\r\n${block}\r\n`, 'latin1');
  const got = {};
  for (const [loader, load] of Object.entries(loaders)) {
    for (const [reader, read] of Object.entries(attachmentReaders)) {
      got[`${loader}, ${reader}`] = read(load(message), `begin-${loader}-${reader}`)?.toString('hex');
      got[`text body, ${loader}, ${reader}`] = read(load(textBody), `text-${loader}-${reader}`)?.toString('hex');
    }
  }
  got['Mime.GetBodyBinary'] = Buffer.from(mimeOf(message).GetPart(1).GetBodyBinary()).toString('hex');
  const crypt = new quorvan.Crypt2();
  const decoded = crypt.Decode(block, 'uu');
  got['Crypt2.Decode'] = crypt.LastMethodSuccess ? Buffer.from(decoded).toString('hex') : null;
  const bd = new quorvan.BinData();
  got['BinData.AppendEncoded'] = bd.AppendEncoded(block, 'uu') ? Buffer.from(bd.GetBinary()).toString('hex') : null;
  assert.deepEqual(got, Object.fromEntries(Object.keys(got).map((key) => [key, data.toString('hex')])));
});

// A line of data is read by the length that its first symbol gives: what follows the symbols of those bytes
// (a sum in letters that are no symbols, a note) is no data, as Python's email and uudecode(1) read it.
test('a line of data with text after its symbols is read by its length by every member, as Python and uudecode read it', () => {
  const data = Buffer.from([...Array(100).keys()].map((i) => (i * 37 + 11) % 256));
  const [head, ...tail] = python(`import binascii
print(json.dumps([binascii.b2a_uu(bytes(data[i:i + 45]), backtick=True).decode().rstrip('\\n') for i in range(0, len(data), 45)]))`, [...data]);
  const after = {
    'a sum in a letter': (line, i) => `${line}${'xyz'[i % 3]}`,
    'a note after a blank': (line) => `${line} part 1 of 3`,
    'a tilde and a brace': (line) => `${line}~{`,
    'a letter after a tab': (line) => `${line}\tq`,
    'only the last line': (line, i, all) => (i === all.length - 1 ? `${line}zz` : line),
  };
  // The line of length zero is read by its length too.
  const noDataLines = { 'a note after the line of no data': '` part 1 of 3', 'letters after a blank of no data': ' xyz' };
  const cases = [
    ...Object.entries(after).map(([name, add]) =>
      ({ name, block: ['begin 644 f.bin', ...[head, ...tail].map(add), '`', 'end'].join('\r\n') })),
    ...Object.entries(noDataLines).map(([name, last]) =>
      ({ name, block: ['begin 644 f.bin', head, ...tail, last, 'end'].join('\r\n') })),
  ];
  const byUudecode = cases.map(({ block }) => {
    const run = spawnSync('uudecode', ['-o', '/dev/stdout'], { input: `${block}\r\n` });
    return run.status === 0 ? run.stdout.toString('hex') : null;
  });
  const byPython = python(`import base64, email
print(json.dumps([base64.b16encode(email.message_from_bytes(base64.b64decode(m)).get_payload(1).get_payload(decode=True)).decode().lower() for m in data]))`,
  cases.map(({ block }) => attachmentMessage(block, 'x-uuencode').toString('base64')));
  const got = [];
  const logs = [];
  cases.forEach(({ name, block }) => {
    const message = attachmentMessage(block, 'x-uuencode');
    const textBody = Buffer.from(`From: ann@example.com\r\nSubject: s\r\n\r\nSee below.\r\n${block}\r\n`, 'latin1');
    const row = {};
    for (const [loader, load] of Object.entries(loaders)) {
      for (const [reader, read] of Object.entries(attachmentReaders)) {
        row[`${loader}, ${reader}`] = read(load(message), `cut-${loader}-${reader}`)?.toString('hex');
        row[`text body, ${loader}, ${reader}`] = read(load(textBody), `cut-text-${loader}-${reader}`)?.toString('hex');
      }
    }
    row['Mime.GetBodyBinary'] = Buffer.from(mimeOf(message).GetPart(1).GetBodyBinary()).toString('hex');
    const crypt = new quorvan.Crypt2();
    const decoded = crypt.Decode(block, 'uu');
    row['Crypt2.Decode'] = crypt.LastMethodSuccess ? Buffer.from(decoded).toString('hex') : null;
    logs.push(crypt.LastErrorText.split('was left out').length - 1);
    const bd = new quorvan.BinData();
    row['BinData.AppendEncoded'] = bd.AppendEncoded(block, 'uu') ? Buffer.from(bd.GetBinary()).toString('hex') : null;
    got.push([name, row]);
  });
  const hex = data.toString('hex');
  assert.deepEqual([byUudecode, byPython], [cases.map(() => hex), cases.map(() => hex)]);
  assert.deepEqual(got, got.map(([name, row]) => [name, Object.fromEntries(Object.keys(row).map((key) => [key, hex]))]));
  // The text left out is logged once for the block, not for each line.
  assert.deepEqual(logs, cases.map(() => 1));
});
