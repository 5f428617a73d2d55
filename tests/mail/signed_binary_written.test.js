'use strict';

// A message kept signed (loaded with AutoUnwrapSecurity off) goes out in the bytes that were signed, by every
// writer of its bytes and by AppendMail, whatever the signed part holds (a NUL in a binary or an 8bit text
// body, a bare CR or LF in a binary body, a signed message attached): openssl verifies what the byte writers
// give and what Dovecot stores, and bytes that a transport cannot carry as they are (a NUL in an IMAP
// literal or in SMTP DATA, a bare CR or LF in DATA) fail the call with nothing stored, never a re-encoded
// copy outside the signature. A binary body is data: the byte writers give it as it stands, the NUL
// included, but for RenderToMimeBytes, which gives what DATA carries (one holding a NUL in base64) and
// refuses, as the sends do, signed bytes that DATA cannot carry, and Python's email reads each of them back
// to the same bytes.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { isDeepStrictEqual } = require('node:util');
const { after, before, test } = require('node:test');
const { generateKeyPair, quorvan, python, run, runTask, startPeer, succeeds, tempFolder } = require('../support');
const { startDovecot, users } = require('../support/dovecot');
const { binDataOf, bundleOf, emailOf, mimeOf } = require('../support/loaders');
const { startPostfix } = require('../support/postfix');
const { smimeKey } = require('../support/smime');

const { keys, sign, verifiesAsWritten } = smimeKey();

const binaryPart = (bytes) => Buffer.concat([
  Buffer.from('Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n'), bytes]);
// The body's bytes, its last line end among them.
const withNul = Buffer.from([0x62, 0x69, 0x6e, 0x00, 0xff, 0x80, 0x61, 0x72, 0x79, 0x0d, 0x0a]);
const withoutNul = Buffer.from([0x62, 0x69, 0x6e, 0xff, 0xfe, 0x80, 0x61, 0x72, 0x79, 0x0d, 0x0a]);
const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: signed data\r\n';
// openssl's detached signature over the part's bytes as they stand.
const signed = (part) => Buffer.concat([Buffer.from(head), sign(part)]);
const verifies = (bytes) => {
  const file = keys.write('verify.eml', bytes);
  try {
    run('openssl', ['smime', '-verify', '-in', file, '-CAfile', keys.path('cert.pem'), '-out', '/dev/null']);
    return true;
  } catch {
    return false;
  }
};
const keptSigned = (bytes) => {
  const mailman = Object.assign(new quorvan.MailMan(), { AutoUnwrapSecurity: false });
  return succeeds(mailman, mailman.LoadEml(keys.write('in.eml', bytes)));
};
// The binary payload as Python's email reads it from a message, at any depth.
const pythonPayload = (bytes) => Buffer.from(python(
  'import email, email.policy, base64\n' +
    "m = email.message_from_bytes(base64.b64decode(data['mime']), policy=email.policy.default)\n" +
    "p = next(x for x in m.walk() if x.get_content_type() in ('application/octet-stream', 'text/plain'))\n" +
    "print(json.dumps(base64.b64encode(p.get_payload(decode=True)).decode()))",
  { mime: bytes.toString('base64') }), 'base64');

const bareLineEnds = Buffer.from('a\nb\rc\xff\r\n', 'latin1');
const textWithNul = Buffer.from('caf\xc3\xa9 \0 x\r\n', 'latin1');
const textPart = Buffer.concat([
  Buffer.from('Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n'), textWithNul]);
const asciiText = Buffer.from('plain signed text\r\n');
const asciiPart = Buffer.concat([
  Buffer.from('Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n'), asciiText]);
// A signed message carried as an attached message (message/rfc822).
const attached = (message) => Buffer.concat([Buffer.from(`${head}MIME-Version: 1.0\r\n` +
  'Content-Type: multipart/mixed; boundary="OUT"\r\n\r\n--OUT\r\nContent-Type: text/html\r\n\r\n<p>see it</p>\r\n' +
  '--OUT\r\nContent-Type: message/rfc822\r\n\r\n'), message, Buffer.from('\r\n--OUT--\r\n')]);
// openssl ends the lines of its own MIME in LF alone.
const crlf = (bytes) => Buffer.from(bytes.toString('latin1').replace(/\r?\n/g, '\r\n'), 'latin1');
// `unfit`: the signed bytes hold what DATA cannot carry as it is; `nul`: what an IMAP literal cannot;
// `sevenBit`: they hold no byte above 0x7F, and go as they stand to a server without 8BITMIME too.
const shapes = {
  'signed, a binary body with a NUL': { mime: signed(binaryPart(withNul)), data: withNul, signed: true, unfit: true, nul: true },
  'signed, a binary body': { mime: signed(binaryPart(withoutNul)), data: withoutNul, signed: true },
  'signed, 7bit text': { mime: signed(asciiPart), data: asciiText, signed: true, sevenBit: true },
  'signed and attached, 8-bit bytes': { mime: attached(crlf(signed(binaryPart(withoutNul)))), data: withoutNul, signed: true },
  'signed, 8bit text with a NUL': { mime: signed(textPart), data: textWithNul, signed: true, unfit: true, nul: true },
  'signed, a binary body with a bare CR and LF': { mime: signed(binaryPart(bareLineEnds)), data: bareLineEnds, signed: true, unfit: true },
  'signed and attached, a bare CR and LF': { mime: attached(signed(binaryPart(bareLineEnds))), data: bareLineEnds, signed: true, unfit: true },
  'a binary body with a NUL': { mime: Buffer.concat([Buffer.from(`${head}MIME-Version: 1.0\r\n`), binaryPart(withNul)]), data: withNul },
};
// Every writer of an e-mail's or a part's bytes.
const writers = {
  'Email.GetMimeBinary': (email) => Buffer.from(succeeds(email, email.GetMimeBinary())),
  'Email.GetMimeBd': (email) => {
    const bd = new quorvan.BinData();
    succeeds(email, email.GetMimeBd(bd));
    return Buffer.from(bd.GetBinary());
  },
  'Email.SaveEml': (email) => {
    const file = tempFolder().path('out.eml');
    succeeds(email, email.SaveEml(file));
    return fs.readFileSync(file);
  },
  'MailMan.RenderToMimeBytes': (email) => {
    const mailman = new quorvan.MailMan();
    return Buffer.from(succeeds(mailman, mailman.RenderToMimeBytes(email)));
  },
  'Mime.GetMimeBytes': (email, mime) => {
    const part = new quorvan.Mime();
    succeeds(part, part.LoadMimeBytes(mime));
    return Buffer.from(succeeds(part, part.GetMimeBytes()));
  },
};

test('the byte writers give a binary body as it stands, and a part kept signed in its signed bytes', () => {
  for (const [shape, { mime, data, signed: isSigned, unfit }] of Object.entries(shapes)) {
    const email = isSigned ? keptSigned(mime) : (() => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(mime));
      return e;
    })();
    for (const [writer, write] of Object.entries(writers)) {
      const where = `${writer}, ${shape}`;
      if (writer === 'MailMan.RenderToMimeBytes' && unfit) {
        const mailman = new quorvan.MailMan();
        assert.equal(mailman.RenderToMimeBytes(email).length, 0, where);
        assert.equal(mailman.SmtpFailReason, 'DataFailure', where);
        continue;
      }
      const bytes = write(email, mime);
      const asSent = writer === 'MailMan.RenderToMimeBytes' && !isSigned && data.includes(0);
      assert.equal(bytes.includes(Buffer.concat([Buffer.from('\r\n\r\n'), data])), !asSent, `${where}: written as it stands`);
      assert.deepEqual(pythonPayload(bytes), data, where);
      if (isSigned) assert.ok(verifiesAsWritten(bytes), where);
    }
  }
});

// The renders for a send refuse what SendEmail refuses, saying so, where the other text results give it.
const refusedAsSent = /A signed part holds .* in the bytes that were signed, which SMTP DATA cannot carry as they are; nothing was rendered/;
const notForSend = (writer) => !writer.startsWith('MailMan.');
// Every text result of an e-mail, or of the MIME object that loads its bytes: the text, null where it fails,
// and the object whose log says why.
const textResults = {
  'Email.GetMime': (email) => [email.GetMime(), email],
  'Email.GetMimeSb': (email) => {
    const sb = new quorvan.StringBuilder();
    return [email.GetMimeSb(sb) ? sb.GetAsString() : null, email];
  },
  'MailMan.RenderToMime': (email) => {
    const mailman = new quorvan.MailMan();
    return [mailman.RenderToMime(email), mailman];
  },
  'MailMan.RenderToMimeSb': (email) => {
    const mailman = new quorvan.MailMan();
    const sb = new quorvan.StringBuilder();
    return [mailman.RenderToMimeSb(email, sb) ? sb.GetAsString() : null, mailman];
  },
  'Mime.GetMime': (email, mime) => {
    const part = new quorvan.Mime();
    succeeds(part, part.LoadMimeBytes(mime));
    const before = Buffer.from(succeeds(part, part.GetMimeBytes()));
    const text = part.GetMime();
    const log = { LastErrorText: part.LastErrorText };
    // The entity is as it was: its bytes are written again as they came.
    assert.deepEqual(Buffer.from(succeeds(part, part.GetMimeBytes())), before);
    return [text, log];
  },
  'Mime.GetMimeSb': (email, mime) => {
    const part = new quorvan.Mime();
    succeeds(part, part.LoadMimeBytes(mime));
    const sb = new quorvan.StringBuilder();
    return [part.GetMimeSb(sb) ? sb.GetAsString() : null, part];
  },
};

// A text result holds text alone: data whose bytes are not all 7-bit goes in it in base64, as a writing in
// 7 bits gives it, at any depth, so that the string read back as UTF-8 gives Python's email the same bytes.
// A part kept signed that holds such data fails it, and the log says why: base64 is not what was signed.
test('the text results give data in base64, never read as text, at the top and in an attached message', () => {
  const unsigned = (bytes) => Buffer.concat([Buffer.from(`${head}MIME-Version: 1.0\r\n`), binaryPart(bytes)]);
  const data = {
    'a binary body': [unsigned(withoutNul), withoutNul],
    'a binary body, its encoding spelled Binary': [Buffer.from(unsigned(withoutNul).toString('latin1').replace(': binary', ': Binary'), 'latin1'), withoutNul],
    'a binary body with a NUL': [unsigned(withNul), withNul],
    'a binary body in an attached message': [attached(unsigned(withoutNul)), withoutNul],
  };
  const wrong = [];
  for (const [shape, [mime, bytes]] of Object.entries(data)) {
    for (const [writer, write] of Object.entries(textResults)) {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(mime));
      const [text] = write(email, mime);
      if (text === null || text.includes('\0') || !pythonPayload(Buffer.from(text, 'utf8')).equals(bytes)) wrong.push(`${writer}, ${shape}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('a text result gives a message attached signed as it was signed where its text reads so, or fails and says why', () => {
  const sbOf = (object, write) => {
    const sb = new quorvan.StringBuilder();
    return write(sb) ? sb.GetAsString() : null;
  };
  // [writer, the object whose text result it is, its text or null]
  const textResults = {
    'Email.GetMime': (mime) => [emailOf(mime), (email) => email.GetMime()],
    'Email.GetMimeSb': (mime) => [emailOf(mime), (email) => sbOf(email, (sb) => email.GetMimeSb(sb))],
    'MailMan.RenderToMime': (mime) => [new quorvan.MailMan(), (mailman) => mailman.RenderToMime(emailOf(mime))],
    'Mime.GetMime': (mime) => [mimeOf(mime), (part) => part.GetMime()],
    'Mime.GetMimeSb': (mime) => [mimeOf(mime), (part) => sbOf(part, (sb) => part.GetMimeSb(sb))],
  };
  const utf16 = Buffer.from('\ufeffcaf\u00e9 \u65e5', 'utf16le');
  const signedAscii = crlf(signed(asciiPart));
  // [the attached message, whether a text result shows it, with its signed part as signed, and what else it
  // must show]
  const rows = {
    '8-bit UTF-8 text': [crlf(signed(Buffer.from('Content-Type: text/plain; charset=utf-8\r\n' +
      'Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9\r\n', 'latin1'))), true],
    // In a text result UTF-16 goes quoted-printable and data base64, which the signature does not cover.
    'UTF-16 text in 8bit': [crlf(signed(Buffer.concat([Buffer.from('Content-Type: text/plain; charset=utf-16\r\n' +
      'Content-Transfer-Encoding: 8bit\r\n\r\n'), utf16]))), false],
    'a binary body': [crlf(signed(binaryPart(withoutNul))), false],
    // What the signature does not cover goes as in any message: the signed message's own header, a raw
    // Latin-1 Subject in it read as text, and a part beside the multipart/signed, its data in base64.
    'a Latin-1 Subject over 7bit signed text': [Buffer.from(signedAscii.toString('latin1')
      .replace('Subject: signed data', 'Subject: caf\xe9 sign\xe9'), 'latin1'), true,
    (text) => text.includes('Subject: caf\u00e9 sign\u00e9')],
    'binary data beside 7bit signed text': [Buffer.concat([Buffer.from(`${head}MIME-Version: 1.0\r\n` +
      'Content-Type: multipart/mixed; boundary="IN"\r\n\r\n--IN\r\n'), binaryPart(withoutNul), Buffer.from('\r\n--IN\r\n'),
    signedAscii.subarray(head.length), Buffer.from('\r\n--IN--\r\n')]), true,
    (text) => pythonPayload(Buffer.from(text, 'utf8')).equals(withoutNul)],
    // The e-mail's text results end every line in CR LF, which would change the LF alone that ends the first
    // line; the MIME object's give the attached message's lines as they came, as they do at the top.
    '8-bit UTF-8 text whose first line ends in an LF alone': [signed(Buffer.from('Content-Type: text/plain; ' +
      'charset=utf-8\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9\r\nend', 'latin1')), (writer) => writer.startsWith('Mime.')],
    '7bit text whose first line ends in an LF alone': [signed(Buffer.from('Content-Type: text/plain\nX-A: b\r\n\r\n' +
      'line1\r\nend')), (writer) => writer.startsWith('Mime.')],
    // SendEmail refuses a line past 998 bytes in the signed bytes, and so does the render for it.
    '7bit text with a line past 998 bytes': [crlf(signed(Buffer.from(`Content-Type: text/plain\r\n\r\n${'x'.repeat(1200)}\r\n`))), notForSend],
  };
  const wrong = [];
  for (const [shape, [message, shownBy, shows = () => true]] of Object.entries(rows)) {
    for (const depth of [1, 2]) {
      const mime = depth === 1 ? attached(message) : attached(attached(message));
      for (const [writer, write] of Object.entries(textResults)) {
        const where = `${writer}, ${shape} at depth ${depth}`;
        const [object, writeText] = write(mime);
        const text = writeText(object);
        const shown = typeof shownBy === 'function' ? shownBy(writer) : shownBy;
        if (shown ? text === null || !verifiesAsWritten(Buffer.from(text, 'utf8')) || !shows(text) : text !== null) wrong.push(where);
        if (!shown && !(/signed content of a multipart\/signed .*so the signature would not cover what it shows/s.test(object.LastErrorText) ||
          (writer.startsWith('MailMan.') && refusedAsSent.test(object.LastErrorText)))) wrong.push(`${where}: why`);
      }
      const email = emailOf(mime);
      if (!verifiesAsWritten(Buffer.from(succeeds(email, email.GetMimeBinary())))) wrong.push(`GetMimeBinary, ${shape}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// Signed content kept as it came goes in a text result as it was signed where its bytes read whole as the
// text shows them (8-bit data in UTF-8), and fails the text result where they do not, the byte writers still
// giving the signed bytes: openssl verifies the text read back as UTF-8.
test('the text results give a part kept signed as it was signed where its bytes are UTF-8, and fail where they are not', () => {
  const eightBit = (bytes) => Buffer.concat([
    Buffer.from('Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: 8bit\r\n\r\n'), bytes]);
  const data = {
    'a binary body': [signed(binaryPart(withoutNul)), false],
    'a binary body with a NUL': [signed(binaryPart(withNul)), false],
    // A NUL is a character of UTF-8 text like any other; the renders for a send, of text and of bytes,
    // refuse what SendEmail refuses, a NUL or a line past 998 bytes in the signed bytes.
    'a binary body of ASCII with a NUL': [signed(binaryPart(Buffer.from('bin\0ary\r\n'))), notForSend],
    'a 7bit text body with a line past 998 bytes': [signed(Buffer.concat([asciiPart.subarray(0, asciiPart.indexOf('plain')),
      Buffer.from(`${'x'.repeat(1200)}\r\n`)])), notForSend],
    'an 8bit text body in UTF-8 with a line past 998 bytes': [signed(Buffer.concat([textPart.subarray(0, textPart.indexOf(0)),
      Buffer.from(`${'\xc3\xa9'.repeat(600)}\r\n`, 'latin1')])), notForSend],
    'an 8bit body of bytes that are no UTF-8': [signed(eightBit(Buffer.from([0x41, 0xff, 0x80, 0xe9, 0x42, 0x0d, 0x0a]))), false],
    'an 8bit body of UTF-8 bytes': [signed(eightBit(Buffer.from('<a>caf\u00e9</a>\r\n'))), true],
    'an 8bit text body in UTF-8': [signed(Buffer.concat([textPart.subarray(0, textPart.indexOf(0)), Buffer.from('\r\n')])), true],
    // The e-mail's text results end every line in CR LF, which would make the LF alone, signed as it is, a
    // line end of two bytes; the MIME object's give the signed bytes as they came.
    'an 8bit text body in UTF-8 with an LF alone': [signed(Buffer.concat([textPart.subarray(0, textPart.indexOf(0)),
      Buffer.from('\nline2\r\n')])), (writer) => writer.startsWith('Mime.')],
    // So would it an LF alone that ends the first line, CR LF ending the rest.
    'a part whose first line ends in an LF alone': [signed(Buffer.from('Content-Type: text/plain\nX-A: b\r\n\r\nline1\r\nend')),
      (writer) => writer.startsWith('Mime.')],
  };
  const wrong = [];
  for (const [shape, [mime, shownBy]] of Object.entries(data)) {
    for (const [writer, write] of Object.entries(textResults)) {
      const shown = typeof shownBy === 'function' ? shownBy(writer) : shownBy;
      const [text, object] = write(keptSigned(mime), mime);
      const where = `${writer}, ${shape}`;
      if (!shown) {
        if (text !== null) wrong.push(`${where}: written`);
        else if (!/so the signature would not cover what it shows/.test(object.LastErrorText) &&
          !(object instanceof quorvan.MailMan && refusedAsSent.test(object.LastErrorText))) wrong.push(`${where}: no reason`);
        else if (object instanceof quorvan.MailMan && object.SmtpFailReason !== 'DataFailure') wrong.push(`${where}: ${object.SmtpFailReason}`);
      } else if (text === null) wrong.push(`${where}: failed`);
      else if (!verifiesAsWritten(Buffer.from(text, 'utf8'))) wrong.push(`${where}: openssl fails`);
    }
    if (!verifiesAsWritten(Buffer.from(keptSigned(mime).GetMimeBinary()))) wrong.push(`Email.GetMimeBinary, ${shape}`);
    if (shownBy === notForSend) {
      const mailman = new quorvan.MailMan();
      if (mailman.RenderToMimeBytes(keptSigned(mime)).length !== 0 || mailman.SmtpFailReason !== 'DataFailure')
        wrong.push(`MailMan.RenderToMimeBytes, ${shape}: rendered what SendEmail refuses`);
    }
  }
  assert.deepEqual(wrong, []);
});

let dovecot;
let postfix;
let postfixSevenBit;
let aiosmtpd;
before(async () => {
  dovecot = await startDovecot();
  postfix = await startPostfix();
  postfixSevenBit = await startPostfix('smtpd_discard_ehlo_keywords = 8bitmime');
  const mail = tempFolder();
  aiosmtpd = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, 'smtp_server.py'), 'starttls',
    String(port), mail.path(''), keys.path('cert.pem'), keys.path('key.pem')]);
  // Each message as it arrived, after the line of its envelope.
  aiosmtpd.stored = () => new Map(fs.readdirSync(mail.path('')).filter((name) => name.endsWith('.eml')).map((name) => {
    const bytes = fs.readFileSync(mail.path(name));
    return [name, bytes.subarray(bytes.indexOf(0x0a) + 1)];
  }));
});
after(() => Promise.all([dovecot, postfix, postfixSevenBit, aiosmtpd].filter(Boolean).map((server) => server.stop())));

// What a server queued, by queue id. Postfix gives its queue files with LF line ends; each is read once.
const queuedTexts = new WeakMap();
const heldBy = (server) => () => {
  if (!queuedTexts.has(server)) queuedTexts.set(server, new Map());
  const texts = queuedTexts.get(server);
  return new Map(server.queued().map((id) => {
    if (!texts.has(id)) texts.set(id, Buffer.from(server.content(id).replace(/\r?\n/g, '\r\n'), 'latin1'));
    return [id, texts.get(id)];
  }));
};

test('the sends deliver a part kept signed in its signed bytes, and refuse what DATA cannot carry with nothing sent', async () => {
  // A server without 8BITMIME takes signed bytes as they stand only where they are 7-bit.
  const peers = {
    Postfix: [postfix, {}, heldBy(postfix)],
    'Postfix without 8BITMIME': [postfixSevenBit, {}, heldBy(postfixSevenBit), true],
    'aiosmtpd, STARTTLS': [aiosmtpd, { StartTLS: true, RequireSslCertVerify: false }, () => aiosmtpd.stored()],
  };
  const sends = {
    SendEmail: (mailman, email) => mailman.SendEmail(email),
    SendBundle: (mailman, email) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(email));
      return mailman.SendBundle(bundle);
    },
    'SendMimeBytes(GetMimeBinary)': (mailman, email) =>
      mailman.SendMimeBytes('ann@example.com', 'bob@example.org', succeeds(email, email.GetMimeBinary())),
  };
  for (const [peer, [server, extra, stored, sevenBitOnly]] of Object.entries(peers)) {
    for (const [shape, { mime, signed: isSigned, unfit, sevenBit }] of Object.entries(shapes)) {
      if (!isSigned) continue;
      for (const [member, send] of Object.entries(sends)) {
        const where = `${member}, ${shape}, ${peer}`;
        const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port, ...extra });
        const before = stored();
        const result = send(mailman, keptSigned(mime));
        const added = [...stored()].filter(([key]) => !before.has(key));
        if (unfit || (sevenBitOnly && !sevenBit)) {
          assert.equal(result, false, where);
          assert.equal(mailman.SmtpFailReason, 'DataFailure', where);
          assert.match(mailman.LastErrorText, unfit ? /SMTP DATA cannot carry/ : /offering no 8BITMIME/, where);
          assert.doesNotMatch(mailman.SmtpSessionLog, /MAIL FROM/, where);
          assert.equal(added.length, 0, where);
        } else {
          assert.equal(result, true, `${where}: ${mailman.LastErrorText}`);
          assert.equal(added.length, 1, where);
          assert.ok(verifiesAsWritten(added[0][1]), where);
        }
        mailman.CloseSmtpConnection();
      }
    }
  }
});

function session() {
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  return imap;
}
// The messages Dovecot stores for anna, as files.
const storedFiles = () => ['new', 'cur'].flatMap((folder) => {
  const dir = path.join(dovecot.maildir('anna'), folder);
  return fs.existsSync(dir) ? fs.readdirSync(dir).map((name) => path.join(dir, name)) : [];
});

test('AppendMail stores a part kept signed in its signed bytes at Dovecot, and refuses one holding a NUL', async () => {
  const imap = session();
  const appenders = {
    AppendMail: (email) => imap.AppendMail('INBOX', email),
    AppendMailAsync: async (email) => {
      const task = imap.AppendMailAsync('INBOX', email);
      await runTask(task);
      return task.GetResultBool();
    },
  };
  // The ordinary signed message, as MIME text: every text appender stores what openssl verifies.
  const text = run('openssl', ['smime', '-sign', '-crlfeol', '-in', keys.write('text.txt', 'signed text\r\n'),
    '-signer', keys.path('cert.pem'), '-inkey', keys.path('key.pem')]).toString('latin1');
  const sb = new quorvan.StringBuilder();
  sb.Append(head + text);
  const textAppenders = {
    AppendMime: () => imap.AppendMime('INBOX', head + text),
    AppendMimeWithFlags: () => imap.AppendMimeWithFlags('INBOX', head + text, true, false, false, false),
    AppendMimeWithDateStr: () => imap.AppendMimeWithDateStr('INBOX', head + text, 'Fri, 01 Jan 2027 10:00:00 +0000'),
    AppendMimeWithFlagsSb: () => imap.AppendMimeWithFlagsSb('INBOX', sb, true, false, false, false),
    AppendMail: () => imap.AppendMail('INBOX', keptSigned(Buffer.from(head + text, 'latin1'))),
  };
  const rows = [
    ...Object.entries(appenders).flatMap(([member, append]) => Object.entries(shapes)
      .filter(([, shape]) => shape.signed)
      .map(([shape, { mime, nul, unfit }]) => [`${member}, ${shape}`, () => append(keptSigned(mime)), !unfit,
        nul ? undefined : /holds a bare CR or LF in the bytes that were signed, which a server stores as lines; nothing was appended/])),
    ...Object.entries(textAppenders).map(([member, append]) => [`${member}, signed text`, append, true]),
  ];
  for (const [where, append, stores, refusal = /The message holds a NUL, which an IMAP literal cannot carry; nothing was appended/] of rows) {
    const before = new Set(storedFiles());
    const result = await append();
    const added = storedFiles().filter((file) => !before.has(file));
    if (stores) {
      assert.equal(result, true, `${where}: ${imap.LastErrorText}`);
      assert.equal(added.length, 1, where);
      // Dovecot keeps its files with LF line ends.
      assert.ok(verifiesAsWritten(Buffer.from(fs.readFileSync(added[0], 'latin1').replace(/\r?\n/g, '\r\n'), 'latin1')), where);
    } else {
      assert.equal(result, false, where);
      assert.match(imap.LastErrorText, refusal, where);
      assert.equal(added.length, 0, where);
    }
  }
  // The session goes on.
  succeeds(imap, imap.SelectMailbox('INBOX'));
  succeeds(imap, imap.Disconnect());
});

// DKIM: a key, dkimpy's signature and its check of a message.
const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
const textMessage = (text) => `${head}MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n` +
  `Content-Transfer-Encoding: 8bit\r\n\r\n${text}\r\n`;
const dkimSigned = (message) => Buffer.from(python(`
import dkim
msg = data['msg'].encode('latin-1')
print(json.dumps((dkim.sign(msg, b'sel', b'example.com', data['key'].encode()) + msg).decode('latin-1')))
`, { msg: message, key: privateKey.export({ type: 'pkcs8', format: 'pem' }) }), 'latin1');
const dkimVerifies = (bytes) => python(`
import dkim, base64
rec = data['record'].encode()
print(json.dumps(dkim.verify(base64.b64decode(data['msg']), dnsfunc=lambda name, timeout=5: rec)))
`, { msg: bytes.toString('base64'), record });
// A message forwarded as an attachment beside a text part, under its own boundary.
const carrying = (message, boundary, text = 'see it') => Buffer.concat([Buffer.from(`${head}MIME-Version: 1.0\r\n` +
  `Content-Type: multipart/mixed; boundary="${boundary}"\r\n\r\n--${boundary}\r\n` +
  `Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${text}\r\n` +
  `--${boundary}\r\nContent-Type: message/rfc822\r\n\r\n`, 'latin1'), message, Buffer.from(`\r\n--${boundary}--\r\n`)]);
// The signed message's bytes as they arrived: from its first field to the line end before the delimiter
// that follows it.
const innermost = (bytes, signedMessage, boundary) => {
  const text = bytes.toString('latin1');
  const first = signedMessage.toString('latin1').split('\r\n')[0];
  const start = text.indexOf(first);
  const end = boundary ? text.indexOf(`\r\n--${boundary}`, start) : text.length;
  return start < 0 || end < 0 ? null : Buffer.from(text.slice(start, end), 'latin1');
};

test('a DKIM-signed message holding 8-bit bytes, or carrying one at any depth, goes as it was signed where 8BITMIME is offered, and not at all where it is not', () => {
  const eightBit = dkimSigned(textMessage('signed caf\xc3\xa9'));
  const sevenBit = dkimSigned(textMessage('signed plain'));
  const domainKeyed = Buffer.concat([Buffer.from('DomainKey-Signature: a=rsa-sha1; c=simple; d=example.com; s=sel; ' +
    'q=dns; b=dGVzdA==\r\n'), Buffer.from(textMessage('signed caf\xc3\xa9'), 'latin1')]);
  // [case, the message, the signed message inside it, the boundary after that one, whether a 7-bit writing
  // would change what is signed, whether dkimpy can verify it].
  const rows = [
    ['DKIM-signed, 8-bit', eightBit, eightBit, null, true, true],
    ['a DKIM-signed 8-bit message attached', carrying(eightBit, 'OUT'), eightBit, 'OUT', true, true],
    ['a DKIM-signed 8-bit message attached two levels deep', carrying(carrying(eightBit, 'IN'), 'OUT'), eightBit, 'IN', true, true],
    ['a message with a DomainKey signature over 8-bit bytes attached', carrying(domainKeyed, 'OUT'), domainKeyed, 'OUT', true, false],
    ['a DKIM-signed 7-bit message attached beside 8-bit text', carrying(sevenBit, 'OUT', 'caf\xc3\xa9'), sevenBit, 'OUT', false, true],
    ['a DKIM-signed 7-bit message inside an attached message of 8-bit text', carrying(carrying(sevenBit, 'IN', 'caf\xc3\xa9'), 'OUT'),
      sevenBit, 'IN', false, true],
  ];
  const sends = {
    SendEmail: (mailman, mime) => {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(mime));
      return mailman.SendEmail(email);
    },
    SendBundle: (mailman, mime) => {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(mime));
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(email));
      return mailman.SendBundle(bundle);
    },
    SendMimeBytes: (mailman, mime) => mailman.SendMimeBytes('ann@example.com', 'bob@example.org', mime),
    SendMime: (mailman, mime) => mailman.SendMime('ann@example.com', 'bob@example.org', mime.toString('utf8')),
  };
  const got = [];
  const want = [];
  for (const [peer, server, sevenBitOnly] of [['Postfix', postfix, false], ['Postfix without 8BITMIME', postfixSevenBit, true]]) {
    for (const [shape, mime, signedMessage, boundary, changedBySevenBits, dkimpy] of rows) {
      for (const [member, send] of Object.entries(sends)) {
        const where = `${member}, ${shape}, ${peer}`;
        const stored = heldBy(server);
        const before = stored();
        const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port });
        const result = send(mailman, mime);
        const added = [...stored()].filter(([key]) => !before.has(key));
        if (sevenBitOnly && changedBySevenBits) {
          got.push({
            where, result, reason: mailman.SmtpFailReason, refusal: /offering no 8BITMIME/.test(mailman.LastErrorText),
            mailFrom: /MAIL FROM/.test(mailman.SmtpSessionLog), stored: added.length,
          });
          want.push({ where, result: false, reason: 'DataFailure', refusal: true, mailFrom: false, stored: 0 });
        } else {
          const arrived = added.length === 1 ? innermost(added[0][1], signedMessage, boundary) : null;
          got.push({
            where, result, stored: added.length,
            // Postfix adds fields to the top header only: a carried message arrives as it was.
            asSigned: !boundary || arrived?.toString('latin1') === signedMessage.toString('latin1'),
            verifies: dkimpy && arrived !== null ? dkimVerifies(arrived) : null,
          });
          want.push({ where, result: true, stored: 1, asSigned: true, verifies: dkimpy ? true : null });
        }
        mailman.CloseSmtpConnection();
      }
    }
  }
  assert.deepEqual(got, want);
});

// DATA carries lines of at most 998 bytes, each ended by CR LF (RFC 5321, section 4.5.3.1.6). Signed bytes
// that hold a longer line, or a CR or LF alone, cannot go as they were signed: a relay breaks the long line,
// and the writers make a lone CR or LF CR LF. DKIM reads an LF alone as CR LF, so that only a CR alone
// changes what it signed. A DKIM-signed attached message is kept as an S/MIME one is.
const sevenBitText = (text) => `${head}MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n` +
  `Content-Transfer-Encoding: 7bit\r\n\r\n${text}\r\n`;

test('a signature over a line longer than 998 bytes or a CR alone, in the message, a part or an attached message at any depth, fails every send before MAIL FROM at every server', async () => {
  const long = 'x'.repeat(1200);
  const longLine = dkimSigned(sevenBitText(`${long}\r\nend`));
  const loneCr = dkimSigned(sevenBitText('one\rtwo'));
  const loneLf = dkimSigned(sevenBitText('one\ntwo'));
  const ordinary = dkimSigned(sevenBitText('signed plain'));
  const unsigned = Buffer.from(`X-Inner: unsigned\r\n${sevenBitText(`${long}\r\nend`)}`);
  const smimeLong = Buffer.concat([Buffer.from(head), crlf(run('openssl', ['smime', '-sign', '-crlfeol', '-in',
    keys.write('long.txt', `${long}\r\n`), '-signer', keys.path('cert.pem'), '-inkey', keys.path('key.pem')]))]);
  const tooLong = /A signed part holds a line longer than 998 bytes in the bytes that were signed, which SMTP DATA cannot carry/;
  const alone = /A signed part holds a CR alone in the bytes that were signed, which SMTP DATA cannot carry/;
  // [case, the message, the refusal, or else the message inside it that arrives as it was and the boundary
  // after it, and whether dkimpy verifies it there].
  const rows = [
    // The message's own signature covers the whole of it, the top being the depth 0 of the attached ones.
    ['a DKIM-signed 7-bit message with a long line', longLine, tooLong],
    ['a DKIM-signed message with a CR alone', loneCr, alone],
    ['a DKIM-signed message with an LF alone', loneLf, null, crlf(loneLf), null, true],
    ['a DKIM-signed message', ordinary, null, ordinary, null, true],
    ['a DKIM-signed 7-bit message with a long line attached beside 8-bit text', carrying(longLine, 'OUT', 'caf\xc3\xa9'), tooLong],
    ['a DKIM-signed 7-bit message with a long line attached', carrying(longLine, 'OUT'), tooLong],
    ['a DKIM-signed message with a long line attached two levels deep', carrying(carrying(longLine, 'IN'), 'OUT', 'caf\xc3\xa9'), tooLong],
    ['an S/MIME-signed message with a long line attached', carrying(smimeLong, 'OUT'), tooLong],
    // The e-mail loaders take the signature off a multipart/signed; the raw sends and a load that keeps it
    // send the part as it was signed.
    ['an S/MIME-signed part with a long line', smimeLong, tooLong, null, null, null, /^SendMime|kept signed/],
    ['a DKIM-signed message with a CR alone attached', carrying(loneCr, 'OUT'), alone],
    ['a DKIM-signed message with an LF alone attached', carrying(loneLf, 'OUT'), null,
      Buffer.from(loneLf.toString('latin1').replace(/(?<!\r)\n/g, '\r\n'), 'latin1'), 'OUT', true],
    ['a DKIM-signed message attached', carrying(ordinary, 'OUT', 'caf\xc3\xa9'), null, ordinary, 'OUT', true],
    ['a DKIM-signed message attached two levels deep', carrying(carrying(ordinary, 'IN'), 'OUT'), null, ordinary, 'IN', true],
    // Unsigned, its long line goes quoted-printable, as the message's own would, to every server.
    ['an unsigned message with a long line attached', carrying(unsigned, 'OUT')],
    // A field that the signature lists goes as it came however long its line.
    ['a DKIM-signed message whose long 8-bit Subject it lists attached', carrying(dkimSigned(sevenBitText('plain')
      .replace('Subject: signed data', `Subject: ${'\xc3\xa9'.repeat(600)}`)), 'OUT'), tooLong, null, null, null,
    /^SendEmail|^SendBundle|^RenderToMimeBytes/],
  ];
  const list = keys.write('list.txt', 'bob@example.org\n');
  const [from, to] = ['ann@example.com', 'bob@example.org'];
  const args = {
    SendEmail: (mime) => [emailOf(mime)],
    SendBundle: (mime) => [bundleOf(mime)],
    SendMimeBytes: (mime) => [from, to, mime],
    SendMime: (mime) => [from, to, mime.toString('utf8')],
    SendMimeBd: (mime) => [from, to, binDataOf(mime)],
    SendMimeToList: (mime) => [from, list, mime.toString('utf8')],
  };
  const sends = Object.fromEntries(Object.entries(args).flatMap(([member, given]) => [
    [member, (mailman, mime) => mailman[member](...given(mime))],
    [`${member}Async`, async (mailman, mime) => {
      const task = mailman[`${member}Async`](...given(mime));
      await runTask(task);
      return task.GetResultBool();
    }],
  ]));
  // A part kept signed, as a load with AutoUnwrapSecurity off leaves it.
  sends['SendEmail, kept signed'] = (mailman, mime) => mailman.SendEmail(keptSigned(mime));
  // The MIME rendered for a send, then sent as bytes: the render itself refuses what the sends refuse under
  // a signature in a header; a part kept signed goes as it was signed, which SendMimeBytes then refuses.
  sends['RenderToMimeBytes, then SendMimeBytes'] = (mailman, mime) => {
    const rendered = mailman.RenderToMimeBytes(emailOf(mime));
    const inHeader = /DKIM-Signature/.test(mime.toString('latin1'));
    return rendered.length > 0 && (mailman.SendMimeBytes(from, to, rendered) || (inHeader ? 'rendered, then refused' : false));
  };
  // What each server took since the last look: Postfix's queue, aiosmtpd's files.
  const queued = (server) => {
    let seen = new Set(server.queued());
    return () => {
      const added = server.queued().filter((id) => !seen.has(id));
      seen = new Set([...seen, ...added]);
      return added.map((id) => Buffer.from(server.content(id).replace(/\r?\n/g, '\r\n'), 'latin1'));
    };
  };
  const filed = () => {
    let seen = new Set(aiosmtpd.stored().keys());
    return () => {
      const added = [...aiosmtpd.stored()].filter(([name]) => !seen.has(name));
      seen = new Set([...seen, ...added.map(([name]) => name)]);
      return added.map(([, bytes]) => bytes);
    };
  };
  const peers = {
    Postfix: [postfix, {}, queued(postfix)],
    'Postfix without 8BITMIME': [postfixSevenBit, {}, queued(postfixSevenBit)],
    'aiosmtpd, STARTTLS': [aiosmtpd, { StartTLS: true, RequireSslCertVerify: false }, filed()],
  };
  const wrong = [];
  for (const [peer, [server, extra, arrivals]] of Object.entries(peers)) {
    for (const [shape, mime, refusal, inner, boundary, verifies, only = /./] of rows) {
      for (const [member, send] of Object.entries(sends).filter(([name]) => only.test(name))) {
        // aiosmtpd refuses a line over 1,000 bytes after DATA; MIME given to send goes as it stands.
        if (shape.startsWith('an unsigned') && member.startsWith('SendMime') && peer.startsWith('aiosmtpd')) continue;
        const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port, ...extra });
        const result = await send(mailman, mime);
        const added = arrivals();
        const got = refusal ? {
          result, reason: mailman.SmtpFailReason, refusal: refusal.test(mailman.LastErrorText),
          mailFrom: /MAIL FROM/.test(mailman.SmtpSessionLog), stored: added.length,
        } : { result, stored: added.length };
        const want = refusal ? { result: false, reason: 'DataFailure', refusal: true, mailFrom: false, stored: 0 }
          : { result: true, stored: 1 };
        if (!refusal && inner && added.length === 1) {
          const arrived = innermost(added[0], inner, boundary);
          // At the top the servers and the sends may add fields; the signature shows whether it is whole.
          got.asSent = !boundary || (arrived?.equals(inner) ?? false);
          got.verifies = verifies && arrived ? dkimVerifies(arrived) : verifies;
          Object.assign(want, { asSent: true, verifies });
        }
        if (!isDeepStrictEqual(got, want)) wrong.push({ where: `${member}, ${shape}, ${peer}`, got });
        mailman.CloseSmtpConnection();
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// Every render for a send refuses, with SendEmail's reason, the signed bytes that SendEmail refuses before it
// connects (to a port where nothing listens), whether the signature is S/MIME or in a header, at any depth.
test('the renders refuse the signed bytes that SendEmail refuses, the byte renders too', () => {
  const smime = (part) => Buffer.concat([Buffer.from(head), crlf(sign(part))]);
  const longText = Buffer.from(`Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n${'a'.repeat(1200)}\r\n`);
  const shapes = {
    'an S/MIME-signed message with a long line attached': [carrying(smime(longText), 'OUT'), emailOf],
    'an S/MIME-signed message with a long line attached two levels deep': [carrying(carrying(smime(longText), 'IN'), 'OUT'), emailOf],
    'an S/MIME-signed message with a bare CR attached': [carrying(smime(binaryPart(bareLineEnds)), 'OUT'), emailOf],
    'a part kept signed with a long line': [smime(longText), keptSigned],
    'a part kept signed with a NUL': [signed(binaryPart(withNul)), keptSigned],
    'a DKIM-signed message with a long line attached': [carrying(dkimSigned(sevenBitText(`${'x'.repeat(1200)}\r\nend`)), 'OUT'), emailOf],
  };
  const renders = {
    RenderToMimeBytes: (m, e) => m.RenderToMimeBytes(e).length > 0,
    RenderToMimeBd: (m, e) => m.RenderToMimeBd(e, new quorvan.BinData()),
    RenderToMime: (m, e) => m.RenderToMime(e) !== null,
    RenderToMimeSb: (m, e) => m.RenderToMimeSb(e, new quorvan.StringBuilder()),
    SendEmail: (m, e) => m.SendEmail(e),
  };
  const wrong = [];
  for (const [shape, [mime, load]] of Object.entries(shapes)) {
    for (const [member, call] of Object.entries(renders)) {
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: 9 });
      if (call(mailman, load(mime)) || mailman.SmtpFailReason !== 'DataFailure' ||
        !/A signed part holds .* in the bytes that were signed/.test(mailman.LastErrorText))
        wrong.push(`${member}, ${shape}: ${mailman.SmtpFailReason}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('the writers of bytes keep a DKIM-signed attached message with a CR alone as it was signed, and AppendMail refuses it', async () => {
  const imap = session();
  const loneCr = dkimSigned(sevenBitText('one\rtwo'));
  const mime = carrying(loneCr, 'OUT');
  // The render for a send refuses it, as the sends do.
  for (const [writer, write] of Object.entries(writers).filter(([name]) => name !== 'MailMan.RenderToMimeBytes')) {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(mime));
    assert.ok(innermost(write(email, mime), loneCr, 'OUT')?.equals(loneCr), writer);
  }
  const mailman = new quorvan.MailMan();
  assert.equal(mailman.RenderToMimeBytes(emailOf(mime)).length, 0);
  assert.equal(mailman.SmtpFailReason, 'DataFailure');
  assert.match(mailman.LastErrorText, /A signed part holds a CR alone in the bytes that were signed.*nothing was rendered/s);
  const appended = (bytes) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(bytes));
    const before = new Set(storedFiles());
    const result = imap.AppendMail('INBOX', email);
    return [result, storedFiles().filter((file) => !before.has(file))];
  };
  const [refused, none] = appended(mime);
  assert.equal(refused, false);
  assert.match(imap.LastErrorText, /holds a bare CR or LF in the bytes that were signed, which a server stores as lines; nothing was appended/);
  assert.deepEqual(none, []);
  // An ordinary one, and one with an LF alone, which DKIM reads as CR LF, are stored and verify.
  for (const text of ['plain', 'one\ntwo']) {
    const signedMessage = dkimSigned(sevenBitText(text));
    const [result, added] = appended(carrying(signedMessage, 'OUT'));
    assert.equal(result, true, imap.LastErrorText);
    assert.equal(added.length, 1);
    // Dovecot keeps its files with LF line ends.
    const stored = Buffer.from(fs.readFileSync(added[0], 'latin1').replace(/\r?\n/g, '\r\n'), 'latin1');
    assert.equal(dkimVerifies(innermost(stored, signedMessage, 'OUT')), true, text);
  }
  succeeds(imap, imap.Disconnect());
});

// A signature in the message's own header covers every body in it as it came. AppendMail writes received text
// in the transfer encoding that it came in, as the sends do, and refuses a body that it would write otherwise.
test('AppendMail stores a message signed in its header as it was signed, or refuses it with nothing stored', () => {
  const imap = session();
  const binary = `${head}MIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n` +
    'Content-Transfer-Encoding: binary\r\n\r\na\0b\r\n';
  // [case, the message signed, the refusal or null]
  const rows = [
    ['a NUL', binary, /holds a NUL in the bytes that were signed/],
    ['a CR alone', sevenBitText('one\rtwo'), /holds a CR alone in the bytes that were signed/],
    // IMAP stores lines of any length: the sends' limit is no store's.
    ['a line longer than 998 bytes', sevenBitText(`${'x'.repeat(999)}\r\nend`), null],
    ['8-bit text', textMessage('signed caf\xc3\xa9'), null],
    ['an LF alone', sevenBitText('one\ntwo'), null],
    ['plain text', sevenBitText('signed plain'), null],
  ];
  const wrong = [];
  for (const [shape, message, refusal] of rows) {
    const signedMessage = dkimSigned(message);
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(signedMessage));
    const before = new Set(storedFiles());
    const result = imap.AppendMail('INBOX', email);
    const added = storedFiles().filter((file) => !before.has(file));
    const got = { result, stored: added.length };
    if (refusal) got.refusal = refusal.test(imap.LastErrorText) && /nothing was appended/.test(imap.LastErrorText);
    // Dovecot keeps its files with LF line ends.
    if (added.length === 1) {
      got.verifies = dkimVerifies(Buffer.from(fs.readFileSync(added[0], 'latin1').replace(/\r?\n/g, '\r\n'), 'latin1'));
    }
    const want = refusal ? { result: false, stored: 0, refusal: true } : { result: true, stored: 1, verifies: true };
    if (!isDeepStrictEqual(got, want)) wrong.push({ shape, got });
  }
  assert.deepEqual(wrong, []);
  succeeds(imap, imap.Disconnect());
});
