'use strict';

// A DKIM signature in a message's own header covers every byte of its body: the preamble and epilogue of a
// multipart, each part's header, and each body in the lines of its transfer encoding as they came. An e-mail
// loaded from such bytes goes out with its body as it came, by every send, render and AppendMail, so that
// dkimpy and OpenDKIM verify what arrives; bytes that a transport cannot carry as they are (a CR alone, a
// line longer than the 998 bytes SMTP DATA carries) fail the call with nothing sent, wherever they lie.
// IMAP stores lines of any length, so AppendMail carries a long line that the sends refuse.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { isDeepStrictEqual } = require('node:util');
const { after, before, test } = require('node:test');
const { generateKeyPair, quorvan, python, run, runTask, startPeer, succeeds, tempFolder, withQueueFolder } = require('../support');
const { domainKeySignedWithoutList, domainKeysFailing } = require('../support/domainkeys');
const { makeRoot } = require('../support/certificates');
const { startDovecot, users } = require('../support/dovecot');
const { startDovecotPop3 } = require('../support/dovecot_pop3');
const { dkimpyKey } = require('../support/dkimpy');
const { mailManRenders } = require('../support/loaders');
const { openDkimVerifier } = require('../support/opendkim');
const { startPostfix } = require('../support/postfix');
const { arrivals } = require('../support/smtp_sink');

const folder = tempFolder();
// dkimpy signs at its defaults; it verifies many messages in one run.
const { record, sign: dkimSigned, verify: dkimVerify } = dkimpyKey();

const openDkimVerifies = openDkimVerifier(folder, record);

const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: signed\r\nMIME-Version: 1.0\r\n';
const text = 'Content-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n';
const multipart = (preamble, parts, epilogue = '') => `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n` +
  `${preamble}--b1\r\n${parts.join('\r\n--b1\r\n')}\r\n--b1--\r\n${epilogue}`;
const data = Buffer.alloc(300, 7).toString('base64');
const base64In64 = 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n' +
  `${data.match(/.{1,64}/g).join('\r\n')}\r\n`;
const softBreaksAt40 = 'Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n' +
  `${'abcdefghij'.repeat(4)}=\r\n${'klmnopqrst'.repeat(4)}=\r\nend\r\n`;
const long = 'x'.repeat(999);
// A signed message in a file stored with LF line ends, which every verifier reads as lines of CR LF; a CR
// alone among them is no line end, and a transport of lines would make it one.
const storedWithLf = (signed) => Buffer.from(signed.toString('latin1').replaceAll('\r\n', '\n'), 'latin1');

// [case, the message before it is signed, what DATA cannot carry of it, what an IMAP store cannot, how the
// signed bytes are stored]
const rows = [
  ['an ordinary multipart', multipart('', [text])],
  ['a preamble and an epilogue', multipart('This is a multi-part message in MIME format.\r\n', [text], 'the end\r\n')],
  ['a base64 body in lines of 64', multipart('', [text, base64In64])],
  ['a base64 message in lines of 64', `${head}${base64In64}`],
  ['quoted-printable with soft breaks at 40', multipart('', [softBreaksAt40])],
  ['a CR alone in the preamble', multipart('pre\ramble\r\n', [text]), 'a CR alone', 'a CR alone'],
  ['a CR alone in the epilogue', multipart('', [text], 'e\rf\r\n'), 'a CR alone', 'a CR alone'],
  ['a CR alone in the preamble, stored with LF ends', multipart('pre\ramble\r\n', [text]), 'a CR alone', 'a CR alone', undefined, undefined, storedWithLf],
  ['a CR alone in the text, stored with LF ends', `${head}Content-Type: text/plain\r\n\r\none\rtwo\r\n`, 'a CR alone', 'a CR alone', undefined, undefined, storedWithLf],
  ['a long line in the preamble', multipart(`${long}\r\n`, [text]), 'a line longer than 998 bytes'],
  ['a long line in the epilogue', multipart('', [text], `${long}\r\n`), 'a line longer than 998 bytes'],
  ['a long line in a part header', multipart('', [`X-Long: ${long}\r\n${text}`]), 'a line longer than 998 bytes'],
  ['a long line in the text', `${head}Content-Type: text/plain\r\n\r\n${long}\r\n`, 'a line longer than 998 bytes'],
  // A field of 8-bit bytes that the signature lists goes as it came, which made again would be encoded
  // words; one that it does not list is made again within the limit, as unsigned, by the sends of an
  // e-mail (those of MIME as it is given send it as it is, and refuse it).
  ...[['8-bit bytes', '\xe9'.repeat(1200)], ['bytes that no charset reads', '\x81'.repeat(1200)], ['ASCII', 'a'.repeat(1200)]].map(([what, field]) =>
    [`a long line of ${what} in a field`, `${head}X-Long: ${field}\r\n${text}`, 'a line longer than 998 bytes',
      undefined, { include_headers: ['from', 'to', 'subject', 'x-long'] }]),
  // Under simple header canonicalization every fold counts: a field of bytes that no charset reads goes with
  // the folds it came with, none, even where it has blanks to fold at.
  ...[['short', `${'\x81'.repeat(77)} ab`], ['past 998 a line', `${'\x81'.repeat(100)} `.repeat(12).trim(), 'a line longer than 998 bytes']].map(([what, field, unfit]) =>
    [`a field of bytes that no charset reads with blanks, ${what}, signed simple`, `${head}X-Long: ${field}\r\n${text}`, unfit,
      undefined, { canonicalize: ['simple', 'simple'], include_headers: ['from', 'to', 'subject', 'x-long'] }, unfit,
      undefined, true]),
  ...[['8-bit bytes', '\xe9'.repeat(1200)], ['UTF-8', '\xc3\xa9'.repeat(600)], ['FF FE', '\xff\xfe'.repeat(600)]].map(([what, field]) =>
    [`a long line of ${what} in a field it does not list`, `${head}X-Long: ${field}\r\n${text}`, undefined, undefined, {},
      'a line longer than 998 bytes']),
].map(([shape, message, unfitForData, unfitForStore, options, unfitAsGiven = unfitForData, stored = (signed) => signed,
  eightBitHeader = false]) =>
  ({ shape, signed: stored(dkimSigned(message, options)), unfitForData, unfitForStore, unfitAsGiven, eightBitHeader }));
// The sends refuse a signed header of 8-bit bytes where the server offers no 8BITMIME; a text render shows
// bytes that no charset reads as text, which no signature over those bytes covers, and a string given to a
// send holds text, not those bytes.
const givenAsText = (member) => /^SendMime(ToList)?(Async)?$/.test(member);
const sendsOf = (row) => Object.keys(sends).filter((member) => !(row.eightBitHeader && givenAsText(member)));

const email = (mime) => {
  const message = new quorvan.Email();
  succeeds(message, message.SetFromMimeBytes(mime));
  return message;
};
const loadedMime = (bytes) => {
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(bytes));
  return mime;
};
const bd = (mime) => {
  const bytes = new quorvan.BinData();
  succeeds(bytes, bytes.AppendBinary(mime));
  return bytes;
};
// The messages that Dovecot stores in anna's inbox from now on, each as its file's bytes.
const storedFromNow = () => {
  const maildir = (name) => path.join(dovecot.maildir('anna'), name);
  return arrivals(() => ['new', 'cur'].flatMap((sub) =>
    fs.existsSync(maildir(sub)) ? fs.readdirSync(maildir(sub)).map((name) => path.join(sub, name)) : []),
  (name) => fs.readFileSync(maildir(name)));
};
// The members that append an e-mail to the inbox, each giving its result.
const mailAppenders = (imap) => ({
  AppendMail: (e) => imap.AppendMail('INBOX', e),
  AppendMailAsync: async (e) => {
    const task = imap.AppendMailAsync('INBOX', e);
    await runTask(task);
    return task.GetResultBool();
  },
});
const [from, to] = ['ann@example.com', 'bob@example.org'];
const list = folder.write('list.txt', `${to}\n`);
const args = {
  SendEmail: (mime) => [email(mime)],
  SendBundle: (mime) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email(mime)));
    return [bundle];
  },
  SendMimeBytes: (mime) => [from, to, mime],
  SendMime: (mime) => [from, to, mime.toString('latin1')],
  SendMimeBd: (mime) => [from, to, bd(mime)],
  SendMimeToList: (mime) => [from, list, mime.toString('latin1')],
};
const sends = Object.fromEntries(Object.entries(args).flatMap(([member, given]) => [
  [member, (mailman, mime) => mailman[member](...given(mime))],
  [`${member}Async`, async (mailman, mime) => {
    const task = mailman[`${member}Async`](...given(mime));
    await runTask(task);
    return task.GetResultBool();
  }],
]));
sends['SendEmail, loaded by MailMan.LoadEml'] = (mailman, mime) =>
  mailman.SendEmail(succeeds(mailman, mailman.LoadEml(folder.write('in.eml', mime))));
// The queue file is written (no server is reached), then sent as it stands; a refusal leaves no file.
sends['SendQ, its file sent'] = (mailman, mime) => withQueueFolder((queue) => {
  mailman.UncommonOptions = 'SendQ';
  const queued = mailman.SendEmail(email(mime));
  mailman.UncommonOptions = '';
  const [name, ...more] = fs.readdirSync(queue.path(''));
  if (!queued) return name === undefined ? false : 'refused, but queued';
  return more.length === 0 && mailman.SendMimeBytes('', '', fs.readFileSync(queue.path(name)));
});
sends['RenderToMimeBytes, then SendMimeBytes'] = (mailman, mime) => {
  const rendered = mailman.RenderToMimeBytes(email(mime));
  return rendered.length > 0 && mailman.SendMimeBytes(from, to, rendered);
};

let postfix;
let postfixSevenBit;
let aiosmtpd;
let dovecot;
before(async () => {
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
    '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);
  postfix = await startPostfix();
  postfixSevenBit = await startPostfix('smtpd_discard_ehlo_keywords = 8bitmime');
  dovecot = await startDovecot();
  const mail = tempFolder();
  aiosmtpd = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, 'smtp_server.py'), 'starttls',
    String(port), mail.path(''), folder.path('cert.pem'), folder.path('key.pem')]);
  // Each message as it arrived, after the line of its envelope.
  aiosmtpd.files = () => fs.readdirSync(mail.path('')).filter((name) => name.endsWith('.eml'));
  aiosmtpd.read = (name) => {
    const bytes = fs.readFileSync(mail.path(name));
    return bytes.subarray(bytes.indexOf(0x0a) + 1);
  };
});
after(() => Promise.all([postfix, postfixSevenBit, dovecot, aiosmtpd].filter(Boolean).map((server) => server.stop())));

const queue = (server) => arrivals(() => server.queued(), (id) => server.content(id));

test('every send delivers a message signed in its header that dkimpy and OpenDKIM verify, or refuses it before MAIL FROM', async () => {
  const peers = {
    Postfix: [postfix, {}, queue(postfix)],
    'Postfix without 8BITMIME': [postfixSevenBit, {}, queue(postfixSevenBit)],
    'aiosmtpd, STARTTLS': [aiosmtpd, { StartTLS: true, RequireSslCertVerify: false },
      arrivals(aiosmtpd.files, aiosmtpd.read)],
  };
  const wrong = [];
  const delivered = [];
  for (const [peer, [server, extra, arrived]] of Object.entries(peers)) {
    for (const row of rows) {
      const { shape, signed, unfitForData: unfitForEmail, unfitAsGiven, eightBitHeader } = row;
      for (const member of sendsOf(row)) {
        const send = sends[member];
        const where = `${member}, ${shape}, ${peer}`;
        const unfitForData = (member.startsWith('SendMime') ? unfitAsGiven : unfitForEmail) ??
          (eightBitHeader && server === postfixSevenBit ? '8-bit bytes' : undefined);
        const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port, ...extra });
        const result = await send(mailman, signed);
        const added = arrived();
        const got = { result, stored: added.length };
        const want = unfitForData ? { result: false, stored: 0, refusal: true, mailFrom: false } : { result: true, stored: 1 };
        if (unfitForData) {
          got.refusal = unfitForData === '8-bit bytes'
            ? /covers 8-bit bytes, which the server, offering no 8BITMIME.*nothing was sent/.test(mailman.LastErrorText)
            : new RegExp(`holds ${unfitForData} in the bytes that were signed`).test(mailman.LastErrorText);
          got.mailFrom = /MAIL FROM/.test(mailman.SmtpSessionLog);
        }
        if (!isDeepStrictEqual(got, want)) wrong.push({ where, got });
        if (!unfitForData && added.length === 1) delivered.push([where, added[0]]);
        mailman.CloseSmtpConnection();
      }
    }
  }
  const verdicts = dkimVerify(delivered.map(([, bytes]) => bytes));
  delivered.forEach(([where], i) => verdicts[i] || wrong.push({ where, dkimpy: false }));
  // OpenDKIM over what SendEmail delivered to Postfix.
  for (const [where, bytes] of delivered.filter(([where]) => /^SendEmail, .*, Postfix$/.test(where))) {
    if (openDkimVerifies(bytes) === false) wrong.push({ where, openDkim: false });
  }
  assert.deepEqual(wrong, []);
  const deliverable = rows.flatMap((row) => sendsOf(row).filter((member) =>
    !(member.startsWith('SendMime') ? row.unfitAsGiven : row.unfitForData)).map(() => (row.eightBitHeader ? 2 : 3)));
  assert.equal(delivered.length, deliverable.reduce((sum, peers) => sum + peers, 0));
});

test('the renders give a message signed in its header as it was signed, or refuse it', () => {
  const renders = {
    ...mailManRenders,
    // The byte writers of the e-mail give the bytes as they were signed, whatever they hold.
    'Email.GetMimeBinary': (mailman, e) => Buffer.from(succeeds(e, e.GetMimeBinary())),
  };
  const wrong = [];
  const rendered = [];
  for (const { shape, signed, unfitForData, eightBitHeader } of rows) {
    for (const [member, render] of Object.entries(renders)) {
      const mailman = new quorvan.MailMan();
      const out = render(mailman, email(signed));
      const refuses = unfitForData && member.startsWith('Render');
      if (!refuses && eightBitHeader && /^RenderToMime(Sb)?$/.test(member)) {
        if (out === null) wrong.push({ where: `${member}, ${shape}`, out: null });
        continue;
      }
      if (refuses) {
        // The text renders find it where they write a text result, whose lines of CR LF would change it.
        if (out !== null || !/holds .* in the bytes that were signed.*nothing was rendered|under a signature in the header .*or a CR alone.*would not cover what it shows/s.test(mailman.LastErrorText))
          wrong.push({ where: `${member}, ${shape}`, out: out?.length });
      } else if (out === null) {
        wrong.push({ where: `${member}, ${shape}`, out: null });
      } else {
        rendered.push([`${member}, ${shape}`, out]);
      }
    }
  }
  const verdicts = dkimVerify(rendered.map(([, bytes]) => bytes));
  rendered.forEach(([where], i) => verdicts[i] || wrong.push({ where, dkimpy: false }));
  assert.deepEqual(wrong, []);
});

// A signed field past 998 bytes a line, of 8-bit bytes that a charset reads or none, or of ASCII: made again
// it would be encoded words, which the signature does not cover, so the byte writers and the XML form give it
// as it came (the sends and renders refuse it, as the rows above show); unsigned, it is made again within the
// limit as before.
test('a signed field past 998 a line goes as it came to the byte writers and the XML form', () => {
  const writers = {
    'Email.GetMimeBinary': (e) => Buffer.from(succeeds(e, e.GetMimeBinary())),
    'Email.SaveEml': (e) => {
      const file = folder.path('long.eml');
      succeeds(e, e.SaveEml(file));
      return fs.readFileSync(file);
    },
    'Email.GetXml, then SetFromXmlText': (e) => {
      const again = new quorvan.Email();
      succeeds(again, again.SetFromXmlText(succeeds(e, e.GetXml())));
      return Buffer.from(succeeds(again, again.GetMimeBinary()));
    },
  };
  const wrong = [];
  const written = [];
  // Bytes that no charset reads, with no blank to fold at, go unsigned as they came too.
  // A 7-bit field goes to the XML form as its text, which the reader makes again.
  for (const [field, foldsUnsigned = true, viaXml = true] of [['\xe9'.repeat(991)], ['\xe9'.repeat(1200)], ['\xff\xfe'.repeat(600)],
    [`caf\xe9 ${'\xe9'.repeat(1000)}`], ['\x81'.repeat(1200), false], ['a'.repeat(1200), true, false]]) {
    const message = `${head.replace('Subject: signed', `Subject: signed\r\nX-Long: ${field}`)}${text}`;
    const signed = dkimSigned(message, { include_headers: ['from', 'to', 'subject', 'x-long'] });
    const shape = `X-Long of ${field.length} bytes`;
    for (const [writer, write] of Object.entries(writers)) {
      if (!viaXml && writer.includes('GetXml')) continue;
      const out = write(email(signed));
      // The XML form names its fields in lower case, as it always has.
      if (!out.toString('latin1').toLowerCase().includes(`\r\nx-long: ${field}\r\n`.toLowerCase())) wrong.push(`${writer}, ${shape}: not as it came`);
      written.push([`${writer}, ${shape}`, out]);
    }
    const unsigned = Buffer.from(email(Buffer.from(message, 'latin1')).GetMimeBinary()).toString('latin1');
    if (foldsUnsigned && unsigned.split('\r\n').some((line) => line.length > 998)) wrong.push(`unsigned, ${shape}: over 998`);
  }
  const verdicts = dkimVerify(written.map(([, out]) => out));
  written.forEach(([where, out], i) => {
    if (!verdicts[i]) wrong.push(`${where}: dkimpy fails`);
    if (openDkimVerifies(out) === false) wrong.push(`${where}: OpenDKIM fails`);
  });
  assert.deepEqual(wrong, []);
});

// A NUL, which UTF-16 text holds, goes on no line of a message: a signed field that came with one cannot go as
// it came, and the byte writers refuse it; the sends refuse it before they connect. Unsigned, it is refused
// too: no encoded word carries a NUL that the line itself held.
test('a signed field holding a NUL fails the byte writers and the sends', async () => {
  const utf16 = (text) => Buffer.from(text, 'utf16le').toString('latin1');
  const message = (field) => `${head.replace('Subject: signed', `Subject: signed\r\nX-Long: ${field}`)}${text}`;
  const wrong = [];
  for (const field of [utf16('h\u00e9llo'), utf16('h\u00e9llo '.repeat(100))]) {
    const signed = dkimSigned(message(field), { include_headers: ['from', 'to', 'subject', 'x-long'] });
    const shape = `X-Long of ${field.length} bytes`;
    const e = email(signed);
    if (e.GetMimeBinary().length !== 0 || !/signed header field holds a NUL/.test(e.LastErrorText)) wrong.push(`GetMimeBinary, ${shape}`);
    if (e.SaveEml(folder.path('nul.eml')) || !/signed header field holds a NUL/.test(e.LastErrorText)) wrong.push(`SaveEml, ${shape}`);
    const unsigned = email(Buffer.from(message(field), 'latin1'));
    if (unsigned.GetMimeBinary().length !== 0 || !/header field holds a NUL/.test(unsigned.LastErrorText))
      wrong.push(`unsigned, ${shape}: written`);
  }
  for (const field of [utf16('h\u00e9llo'), utf16('h\u00e9llo '.repeat(100))]) {
    const signed = dkimSigned(message(field), { include_headers: ['from', 'to', 'subject', 'x-long'] });
    const arrived = arrivals(aiosmtpd.files, aiosmtpd.read);
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: aiosmtpd.port, StartTLS: true, RequireSslCertVerify: false });
    if (mailman.SendEmail(email(signed)) || arrived().length !== 0 || /MAIL FROM/.test(mailman.SmtpSessionLog) ||
      !/The header field X-Long holds a NUL; nothing was sent/.test(mailman.LastErrorText)) wrong.push(`SendEmail, X-Long of ${field.length} bytes`);
  }
  assert.deepEqual(wrong, []);
});

// A DomainKey signature without h= covers the fields below it, and no other (RFC 4870, section 3.3): a long
// field above it is unsigned and is made again within 998 bytes a line, by the byte writers and the sends, as
// any unsigned field; below it the field is signed, goes as it came and the sends refuse it. A DKIM signature's
// h= names fields wherever they stand. What the signature covers arrives as it was signed.
test('a long field above a DomainKey signature without h= is unsigned; one that DKIM h= lists is signed wherever it stands', async () => {
  const { privateKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const message = `${head}${text}`;
  const dk = (over) => domainKeySignedWithoutList(privateKey, over, 'nofws');
  const fields = { '7-bit': `X-Long: ${'abcdefg '.repeat(149)}\r\n`, 'UTF-8': `X-Long: ${'caf\xc3\xa9 x '.repeat(149)}\r\n` };
  const above = (field, signed) => `${field}${signed}`;
  // [shape, the message, the bytes that arrive as they are, whether the field is signed, dkimpy verifies]
  const rows = [
    ...Object.entries(fields).map(([what, field]) => [`a ${what} field above a DomainKey signature without h=`, above(field, dk(message)), dk(message), false]),
    ['a 7-bit field below a DomainKey signature without h=', dk(`${fields['7-bit']}${message}`), dk(`${fields['7-bit']}${message}`), true],
    // One signing for both: a signature made a second later carries another time.
    ...[dkimSigned(message).toString('latin1')].map((signed) => ['a 7-bit field above a DKIM signature whose h= leaves it out', above(fields['7-bit'], signed), signed, false, true]),
    ['a 7-bit field above a DKIM signature whose h= lists it', (() => {
      const signed = dkimSigned(`${fields['7-bit']}${message}`, { include_headers: ['from', 'to', 'subject', 'x-long'] }).toString('latin1');
      return above(fields['7-bit'], signed.replace(fields['7-bit'], ''));
    })(), null, true],
  ];
  const sends = {
    SendEmail: (mailman, e) => mailman.SendEmail(e),
    SendBundle: (mailman, e) => {
      const bundle = new quorvan.EmailBundle();
      bundle.AddEmail(e);
      return mailman.SendBundle(bundle);
    },
  };
  const wrong = [];
  const longest = (bytes) => Math.max(...bytes.toString('latin1').split('\r\n').map((line) => line.length));
  for (const [shape, bytes, asSigned, signed, verifies] of rows) {
    const written = Buffer.from(email(Buffer.from(bytes, 'latin1')).GetMimeBinary());
    if (written.includes(Buffer.from(fields['7-bit'], 'latin1')) !== signed || (longest(written) > 998) === !signed)
      wrong.push(`GetMimeBinary, ${shape}: longest line ${longest(written)}`);
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: aiosmtpd.port, StartTLS: true, RequireSslCertVerify: false, AutoGenMessageId: false });
    if ((mailman.RenderToMimeBytes(email(Buffer.from(bytes, 'latin1'))).length === 0) !== signed) wrong.push(`RenderToMimeBytes, ${shape}`);
    for (const [member, send] of Object.entries(sends)) {
      const arrived = arrivals(aiosmtpd.files, aiosmtpd.read);
      const result = send(mailman, email(Buffer.from(bytes, 'latin1')));
      const [got, ...more] = arrived();
      if (signed) {
        if (result || got || !/holds a line longer than 998 bytes in the bytes that were signed/.test(mailman.LastErrorText))
          wrong.push(`${member}, ${shape}: not refused`);
      } else if (!result || more.length !== 0 || !got || longest(got) > 998 || !got.includes(Buffer.from(asSigned, 'latin1')) ||
        (verifies && !dkimVerify([got])[0])) {
        wrong.push(`${member}, ${shape}: not delivered as signed`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// The same field may stand both above a DomainKey signature without h=, unsigned, and below it, signed: each
// copy is judged where it stands, so the one below goes as it came and the one above is made again within
// 998 bytes a line, by every byte writer, at the top and in an attached message. Each signature is checked
// over the canonical text of the fields below it and the body.
test('twin fields above, between and below DomainKey signatures without h= are each judged where they stand', () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const twin = `X-Long: ${'a'.repeat(600)} ${'b'.repeat(600)}\r\n`;
  const message = `${head}${text}`;
  // [the message, given how to sign, and the signatures it holds]
  const shapes = {
    'above and below one signature': [(dk) => `${twin}${dk(`${twin}${message}`)}`, 1],
    'above, between and below two signatures': [(dk) => `${twin}${dk(`${twin}${dk(`${twin}${message}`)}`)}`, 2],
  };
  const attached = (inner) => `${head}Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n` +
    `Content-Type: message/rfc822\r\n\r\n${inner}\r\n--b--\r\n`;
  const innerOf = (out) => {
    const start = out.indexOf('\r\n\r\n', out.indexOf('message/rfc822')) + 4;
    return out.slice(start, out.lastIndexOf('\r\n--b'));
  };
  // Each loader's writers: its bytes, GetMimeBd and its file.
  const writers = Object.fromEntries([['Email', email, 'GetMimeBinary', 'SaveEml'], ['Mime', loadedMime, 'GetMimeBytes', 'SaveMime']]
    .flatMap(([owner, load, bytes, save]) => [
      [`${owner}.${bytes}`, (mime) => Buffer.from(load(mime)[bytes]())],
      [`${owner}.GetMimeBd`, (mime) => {
        const [out, loaded] = [new quorvan.BinData(), load(mime)];
        succeeds(loaded, loaded.GetMimeBd(out));
        return Buffer.from(out.GetBinary());
      }],
      [`${owner}.${save}`, (mime) => {
        const loaded = load(mime);
        succeeds(loaded, loaded[save](folder.path('twin.eml')));
        return fs.readFileSync(folder.path('twin.eml'));
      }],
    ]));
  const wrong = [];
  for (const canon of ['simple', 'nofws']) {
    const dk = (over) => domainKeySignedWithoutList(privateKey, over, canon);
    for (const [shape, [make, signatures]] of Object.entries(shapes)) {
      for (const [depth, wrap, unwrap] of [['at the top', (m) => m, (o) => o], ['attached', attached, innerOf]]) {
        const signed = make(dk);
        for (const [writer, write] of Object.entries(writers)) {
          const where = `${writer}, ${shape}, ${canon}, ${depth}`;
          const out = unwrap(write(Buffer.from(wrap(signed), 'latin1')).toString('latin1'));
          const count = out.split('DomainKey-Signature:').length - 1;
          const failing = domainKeysFailing(out, publicKey);
          if (count !== signatures || failing.length !== 0) wrong.push(`${where}: ${count} signatures, failing ${failing}`);
          // At the top the unsigned copy above is made again within the limit; an attached message goes whole
          // as it came.
          const [first] = out.split(/\r\n(?![ \t])/);
          if (wrap === attached || !first.startsWith('X-Long:')) continue;
          if (first.split('\r\n').some((line) => line.length > 998)) wrong.push(`${where}: the unsigned copy is not folded`);
        }
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// The sends and renders of an e-mail, each giving the bytes that arrived or were rendered, or null.
const sent = (send) => (mailman, e) => {
  const arrived = arrivals(aiosmtpd.files, aiosmtpd.read);
  // Told sent, it has arrived; told refused, nothing has.
  const told = send(mailman, e);
  const [got = null] = arrived();
  return told || got ? got : null;
};
const toAiosmtpd = () => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: aiosmtpd.port,
  StartTLS: true, RequireSslCertVerify: false, AutoGenMessageId: false });
const members = {
  SendEmail: sent((mailman, e) => mailman.SendEmail(e)),
  SendBundle: sent((mailman, e) => {
    const bundle = new quorvan.EmailBundle();
    return bundle.AddEmail(e) && mailman.SendBundle(bundle);
  }),
  ...mailManRenders,
};

// The sends and renders leave out a Return-Path, a Bcc, a From of a name alone and the QVX- control fields;
// one that a signature covers (below a DomainKey signature without h=, or listed by h=) would leave the
// signature failing, so the message is refused, naming the field, with nothing sent. One that no signature
// covers is left out and the signatures still verify. A field that the send adds for a control field
// (Disposition-Notification-To for QVX-ReturnReceipt, Bcc for QVX-Bcc) goes below every field, so a
// DomainKey signature without h= above it would cover it: that too is refused, naming the added field.
test('a field that the sends leave out fails them and the renders where a signature covers it; one it leaves out is left out', () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const message = `${head}${text}`;
  // [the field's name, its line, the message it goes into, the field that the send adds for it]
  const fields = [
    ['Return-Path', 'Return-Path: <bounce@example.com>', message],
    ['Bcc', 'Bcc: carl@example.net', message],
    ['From', 'From: Ann Example', message.replace('From: ann@example.com\r\n', '')],
    ['QVX-Bounce-Address', 'QVX-Bounce-Address: bounce@example.com', message],
    ['QVX-ReturnReceipt', 'QVX-ReturnReceipt: YES', message, 'Disposition-Notification-To'],
    ['QVX-Bcc', 'QVX-Bcc: carl@example.net', message, 'Bcc'],
  ];
  // [field, shape, the message, what the refusal says where a signature covers a field left out or added]
  const rows = fields.flatMap(([name, line, rest, added]) => {
    const signed = `${line}\r\n${rest}`;
    const lower = name.toLowerCase();
    const [leftOut, addedBelow] = [`covers its ${name},`, added && `covers the ${added} that a send adds,`];
    return [
      ...['simple', 'nofws'].flatMap((canon) => {
        const dk = (over) => domainKeySignedWithoutList(privateKey, over, canon);
        return [[`above a DomainKey signature without h=, ${canon}`, `${line}\r\n${dk(rest)}`, addedBelow],
          [`below a DomainKey signature without h=, ${canon}`, dk(signed), leftOut]];
      }),
      ['listed by a DomainKey h=', domainKeySignedWithoutList(privateKey, signed, 'nofws', 'example.com', [...new Set([lower, 'from', 'to', 'subject'])]), leftOut],
      ['named by a DKIM h=', dkimSigned(signed, { include_headers: [...new Set(['from', lower, 'to'])], sign_any_field: true }).toString('latin1'), leftOut],
      // dkimpy signs a From whatever it is asked.
      ...(name === 'From' ? [] : [['left out of a DKIM h=', dkimSigned(signed, { include_headers: ['from', 'to', 'subject'] }).toString('latin1'), undefined]]),
    ].map(([shape, bytes, covered]) => [name, line, shape, bytes, covered]);
  });
  const wrong = [];
  const dkimGiven = [];
  for (const [name, line, shape, bytes, covered] of rows) {
    for (const [member, call] of Object.entries(members)) {
      const where = `${member}, ${name} ${shape}`;
      const mailman = toAiosmtpd();
      const got = call(mailman, email(Buffer.from(bytes, 'latin1')));
      if (covered) {
        if (got !== null || mailman.SmtpFailReason !== 'DataFailure' || !mailman.LastErrorText.includes(covered))
          wrong.push(`${where}: not refused`);
      } else if (!got || got.includes(Buffer.from(line)) || domainKeysFailing(got.toString('latin1'), publicKey).length !== 0) {
        wrong.push(`${where}: not given without it, as signed`);
      } else if (got.includes(Buffer.from('DKIM-Signature'))) {
        dkimGiven.push([where, got]);
      }
    }
  }
  dkimVerify(dkimGiven.map(([, got]) => got)).forEach((verifies, i) => verifies || wrong.push(`${dkimGiven[i][0]}: dkimpy fails it`));
  assert.ok(dkimGiven.length > 0);
  assert.deepEqual(wrong, []);
});

// A merge that changes bytes that a signature in the header covers (a signature's own field, a field that h=
// lists, counted from the bottom as often as h= lists its name, or the body that bh= covers within its l=)
// would leave the signature failing: every send and render refuses the message, naming what the merge
// changed, with nothing sent. What is judged is the message as the send writes it: a merge elsewhere that
// makes the writer choose another charset or transfer encoding, or write a field of the XML form otherwise
// than it came, changes a signed field too. A merge into a field that no signature covers, into the body
// past l=, or into an unsigned message goes on, loaded from MIME or from the XML form.
test('a merge into bytes that a signature in the header covers is refused by the sends and renders; one into unsigned bytes goes', () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const message = (subject, to, extra, body) =>
    `From: ann@example.com\r\nTo: ${to}\r\nSubject: ${subject}\r\n${extra}MIME-Version: 1.0\r\n${text.replace('hello', body)}`;
  const listed = { include_headers: ['from', 'to', 'subject'] };
  const plain = message('Hi', 'bob@example.org', 'X-Note: {{name}}\r\n', 'hello');
  const unmerged = message('Hi', 'bob@example.org', '', 'hello');
  const pastLength = (options) => Buffer.concat([dkimSigned(plain, { ...options, length: true }), Buffer.from('P.S. {{name}}\r\n')]);
  // Two X-A fields, one of them to be merged, under a list that names x-a `times` times.
  const twins = (top, bottom, times) => dkimSigned(`X-A: ${top}\r\n${message('Hi', 'bob@example.org', `X-A: ${bottom}\r\n`, 'hello')}`,
    { include_headers: ['from', ...Array(times).fill('x-a')] });
  // l=0 over an empty relaxed body: no byte of the body is signed, so a merge appended to it changes nothing.
  const noLength = (options) => Buffer.concat([dkimSigned(message('Hi', 'bob@example.org', '', ''), { ...options, canonicalize: ['relaxed', 'relaxed'], length: true }),
    Buffer.from('P.S. {{name}}\r\n')]);
  // A Subject whose run of blanks a merge narrows: it reads alike only where each signature over it reads
  // it relaxed (DKIM) or without blanks (DomainKey nofws).
  const blanks = message('Hi  there', 'bob@example.org', '', 'hello');
  const dkimOverBlanks = (...canons) => canons.reduce((bytes, canon) => dkimSigned(bytes, { ...listed, canonicalize: [canon, 'relaxed'] }), Buffer.from(blanks));
  const domainKeyOverBlanks = (canon) => Buffer.from(domainKeySignedWithoutList(privateKey, blanks, canon), 'latin1');
  // [shape, the message as loaded, what the refusal names (none: it goes, with the merged text in it), by
  // form where the forms differ, the pattern and its replacement]
  const rows = [
    ['a Subject that h= lists', dkimSigned(message('Hi {{name}}', 'bob@example.org', '', 'hello')), 'Subject'],
    ['a Subject below a DomainKey signature without h=', Buffer.from(domainKeySignedWithoutList(privateKey, message('Hi {{name}}', 'bob@example.org', '', 'hello'), 'nofws'), 'latin1'),
      'Subject'],
    ['a To that h= lists', dkimSigned(message('Hi', '{{name}} <bob@example.org>', '', 'hello')), 'To'],
    ['the body under bh=', dkimSigned(message('Hi', 'bob@example.org', '', 'Dear {{name}}')), 'body'],
    ['the body under bh= and l=', dkimSigned(message('Hi', 'bob@example.org', '', 'Dear {{name}}'), { length: true }), 'body'],
    ['the DKIM signature\'s s=', dkimSigned(unmerged, listed), 'DKIM-Signature', 's=sel', 's=abc'],
    ['the DKIM signature\'s d=', dkimSigned(unmerged, listed), 'DKIM-Signature', 'd=example.com', 'd=example.net'],
    ['the DomainKey signature\'s s=', Buffer.from(domainKeySignedWithoutList(privateKey, unmerged, 'nofws'), 'latin1'), 'DomainKey-Signature', 's=sel;', 's=abc;'],
    ['the body past l= in non-ASCII, Content-Type listed', pastLength({}), 'Content-Type', '{{name}}', 'Zo\u00eb'],
    ['the body past l=, Content-Type listed', pastLength({})],
    ['the lower of two X-A that h= lists once', twins('fixed', '{{name}}', 1), 'X-A'],
    ['the upper of two X-A that h= lists twice', twins('{{name}}', 'fixed', 2), 'X-A'],
    ['the upper of two X-A that h= lists once', twins('{{name}}', 'fixed', 1)],
    ['a field that h= leaves out', dkimSigned(plain, listed)],
    ['the body past l=', pastLength(listed)],
    ['the body under l=0, h= listed', noLength(listed)],
    ['the body under l=0, Content-Type signed', noLength({})],
    ['blanks narrowed in a Subject that a relaxed h= lists', dkimOverBlanks('relaxed'), undefined, '  ', ' '],
    ['blanks narrowed in a Subject that a simple h= lists', dkimOverBlanks('simple'), 'Subject', '  ', ' '],
    ['blanks narrowed in a Subject that a relaxed and a simple h= list', dkimOverBlanks('simple', 'relaxed'), 'Subject', '  ', ' '],
    ['blanks narrowed in a Subject below a DomainKey signature without h=, nofws', domainKeyOverBlanks('nofws'), undefined, '  ', ' '],
    ['blanks narrowed in a Subject below a DomainKey signature without h=, simple', domainKeyOverBlanks('simple'), 'Subject', '  ', ' '],
    ['an unsigned message', Buffer.from(message('Hi {{name}}', '{{name}} <bob@example.org>', '', 'Dear {{name}}'))],
  ];
  const forms = {
    mime: (e) => e,
    xml: (e) => {
      const loaded = new quorvan.Email();
      succeeds(loaded, loaded.LoadXmlString(e.GetXml()));
      return loaded;
    },
  };
  const wrong = [];
  const verified = [];
  for (const [shape, bytes, refusal, pattern = '{{name}}', replacement = 'Bob'] of rows) {
    for (const [form, loaded] of Object.entries(forms)) {
      for (const [member, call] of Object.entries(members)) {
        const where = `${member}, ${form}, ${shape}`;
        const merging = email(bytes);
        succeeds(merging, merging.SetReplacePattern(pattern, replacement));
        const mailman = toAiosmtpd();
        const got = call(mailman, loaded(merging));
        if (refusal) {
          // The log names the field as the message holds it, which the XML form gives in lower case.
          if (got !== null || mailman.SmtpFailReason !== 'DataFailure' || !mailman.LastErrorText.toLowerCase().includes(`covers its ${refusal.toLowerCase()}, which the merge`))
            wrong.push(`${where}: not refused`);
          continue;
        }
        if (!got || got.includes(pattern) || !got.toString('latin1').includes(replacement)) {
          wrong.push(`${where}: not given merged`);
          continue;
        }
        if (bytes.includes('DKIM-Signature')) verified.push([where, got]);
        // The XML form writes a DomainKey signature's own field otherwise than it came, merged or not.
        if (form === 'mime' && domainKeysFailing(got.toString('latin1'), publicKey).length !== 0) wrong.push(`${where}: a DomainKey signature fails`);
      }
    }
  }
  dkimVerify(verified.map(([, got]) => got)).forEach((verifies, i) => verifies || wrong.push(`${verified[i][0]}: dkimpy fails it`));
  // OpenDKIM too, on what one render gives of each shape and form: the merge is judged alike for every member.
  for (const [where, got] of verified.filter(([where]) => where.startsWith('RenderToMime,'))) {
    if (openDkimVerifies(got) === false) wrong.push(`${where}: OpenDKIM fails it`);
  }
  assert.deepEqual(wrong, []);
  // Seven shapes go, from MIME and from the XML form alike, which keeps the signed header as it came.
  assert.equal(verified.length, 14 * Object.keys(members).length);
});

// An e-mail asking for a receipt gives its control fields in its MIME; signed so by a DomainKey signature
// without h= and loaded again, the send would leave them out and add a Disposition-Notification-To below the
// signature: it is refused, with nothing sent.
test('an e-mail asking for a receipt, signed from its MIME by a DomainKey signature without h=, is refused by the send; a control field added since is left out', () => {
  const { privateKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const own = Object.assign(new quorvan.Email(), { From: from, Subject: 's', Body: 'b', ReturnReceipt: true });
  assert.ok(own.AddTo('', to));
  const loaded = new quorvan.Email();
  assert.ok(loaded.SetFromMimeText(domainKeySignedWithoutList(privateKey, own.GetMime(), 'simple')));
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: aiosmtpd.port, StartTLS: true, RequireSslCertVerify: false, AutoGenMessageId: false });
  const arrived = arrivals(aiosmtpd.files, aiosmtpd.read);
  assert.equal(mailman.SendEmail(loaded), false);
  assert.equal(mailman.SmtpFailReason, 'DataFailure');
  assert.match(mailman.LastErrorText, /covers its QVX-[A-Za-z-]+, which a send leaves out/);
  assert.deepEqual(arrived(), []);
  // A control field added after the load, as a fetch adds its own, was never signed: the render leaves it out.
  const { privateKey: key, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const fetched = email(Buffer.from(domainKeySignedWithoutList(key, `${head}${text}`, 'simple'), 'latin1'));
  fetched.AddHeaderField('qvx-imap-uid', '7');
  const rendered = mailman.RenderToMime(fetched);
  assert.ok(rendered !== null && !rendered.includes('qvx-imap-uid'), mailman.LastErrorText);
  assert.deepEqual(domainKeysFailing(rendered, publicKey), []);
});

test('AppendMail stores a message signed in its header as it was signed, a long line too, and refuses a CR alone', async () => {
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  const stored = storedFromNow();
  const appenders = mailAppenders(imap);
  const wrong = [];
  const appended = [];
  for (const { shape, signed, unfitForStore } of rows) {
    for (const [member, append] of Object.entries(appenders)) {
      const where = `${member}, ${shape}`;
      const result = await append(email(signed));
      const added = stored();
      const got = { result, stored: added.length };
      if (unfitForStore) got.refusal = /holds a CR alone in the bytes that were signed.*nothing was appended/s.test(imap.LastErrorText);
      const want = unfitForStore ? { result: false, stored: 0, refusal: true } : { result: true, stored: 1 };
      if (!isDeepStrictEqual(got, want)) wrong.push({ where, got });
      if (added.length === 1) appended.push([where, added[0]]);
    }
  }
  const verdicts = dkimVerify(appended.map(([, bytes]) => bytes));
  appended.forEach(([where], i) => verdicts[i] || wrong.push({ where, dkimpy: false }));
  assert.deepEqual(wrong, []);
  succeeds(imap, imap.Disconnect());
});

// The three ways a message signed in its header is handed on: each gives the bytes that were rendered, that
// arrived at aiosmtpd or that Dovecot stored, or null where it refused.
const handedOn = (imap, stored) => {
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: aiosmtpd.port, StartTLS: true, RequireSslCertVerify: false, AutoGenMessageId: false });
  const ways = {
    RenderToMimeBytes: (e) => {
      const out = Buffer.from(mailman.RenderToMimeBytes(e));
      return out.length === 0 ? null : out;
    },
    SendEmail: (e) => {
      const arrived = arrivals(aiosmtpd.files, aiosmtpd.read);
      const told = mailman.SendEmail(e);
      const [got = null] = arrived();
      return told ? got : null;
    },
    AppendMail: (e) => {
      const told = imap.AppendMail('INBOX', e);
      const added = stored();
      return told && added.length === 1 ? added[0] : null;
    },
  };
  return { mailman, ways };
};

// A fetch adds its record of the server's copy (the qvx-imap- fields) below the signatures, where a
// DomainKey signature without h= covers every field; the sends, the renders and AppendMail leave the record
// out, which gives back the signed bytes, also once the message was saved and loaded again. A control field
// that came inside the signed bytes cannot be left out so: AppendMail refuses it, as the sends do, with
// nothing stored.
test('a fetched message signed in its header goes as it was signed after a save and a load; the sends and AppendMail refuse a control field that the signature covers', async () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const message = (id, above = '') => `${above}${head}Message-ID: <${id}@example.com>\r\n${text}`;
  // [shape, the signed message, whether it is checked by DomainKey (else dkimpy)]
  const signatures = [
    ['a DomainKey signature without h=, simple', (id) => domainKeySignedWithoutList(privateKey, message(id), 'simple'), true],
    ['a DomainKey signature without h=, nofws', (id) => domainKeySignedWithoutList(privateKey, message(id), 'nofws'), true],
    ['a DKIM signature', (id) => dkimSigned(message(id)).toString('latin1'), false],
  ];
  const signedMessages = signatures.map(([, sign], k) => sign(`fetched-${k}`));
  dovecot.store('anna', signedMessages.map((bytes) => Buffer.from(bytes, 'latin1')));
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const fetch = (k) => {
    const found = succeeds(imap, imap.Search(`HEADER Message-ID "<fetched-${k}@example.com>"`, true));
    assert.equal(found.Count, 1);
    return succeeds(imap, imap.FetchSingle(found.GetId(0), true));
  };
  const fetched = signatures.map((_, k) => fetch(k));
  const stored = storedFromNow();
  const loadings = {
    'as fetched': (e) => e,
    'SaveEml, LoadEml': (e) => {
      const file = folder.path('fetched.eml');
      succeeds(e, e.SaveEml(file));
      assert.match(fs.readFileSync(file, 'latin1'), /^qvx-imap-uid:/im);
      const loaded = new quorvan.Email();
      succeeds(loaded, loaded.LoadEml(file));
      return loaded;
    },
    'GetMime, SetFromMimeText': (e) => {
      const loaded = new quorvan.Email();
      succeeds(loaded, loaded.SetFromMimeText(e.GetMime()));
      return loaded;
    },
    'GetMimeBinary, SetFromMimeBytes': (e) => email(succeeds(e, e.GetMimeBinary())),
    Clone: (e) => succeeds(e, e.Clone()),
    // A setting's control field added after the load, or before it, stands below the record, and is no
    // signed field.
    'GetMime, SetFromMimeText, then BounceAddress': (e) => {
      const loaded = new quorvan.Email();
      succeeds(loaded, loaded.SetFromMimeText(e.GetMime()));
      loaded.BounceAddress = 'bounce@example.com';
      return loaded;
    },
    'BounceAddress, then GetMime, SetFromMimeText': (e) => {
      const set = e.Clone();
      set.BounceAddress = 'bounce@example.com';
      const loaded = new quorvan.Email();
      succeeds(loaded, loaded.SetFromMimeText(set.GetMime()));
      return loaded;
    },
  };
  const { mailman, ways } = handedOn(imap, stored);
  const wrong = [];
  const dkimGiven = [];
  signatures.forEach(([shape, , domainKey], k) => {
    for (const [loading, load] of Object.entries(loadings)) {
      for (const [way, give] of Object.entries(ways)) {
        const where = `${way}, ${shape}, ${loading}`;
        const got = give(load(fetched[k]));
        if (got === null) wrong.push(`${where}: refused`);
        else if (/^qvx-/im.test(got.toString('latin1'))) wrong.push(`${where}: a qvx- field is given`);
        else if (!domainKey) dkimGiven.push([where, got]);
        else if (domainKeysFailing(got.toString('latin1'), publicKey).length !== 0) wrong.push(`${where}: the DomainKey signature fails`);
      }
    }
  });
  dkimVerify(dkimGiven.map(([, got]) => got)).forEach((verifies, i) => verifies || wrong.push(`${dkimGiven[i][0]}: dkimpy fails it`));
  // A message that came from elsewhere with "qvx-imap-" fields of its own: only the fetch's record, below every
  // field and naming the message, is taken as never signed, and only where no h= lists it.
  const endingIn = (id, fields) => `${head}Message-ID: <${id}@example.com>\r\n${text.replace('\r\n\r\n', `\r\n${fields}\r\n`)}`;
  const record = 'qvx-imap-uid: 5\r\nqvx-imap-isUid: YES\r\nqvx-imap-flagged: YES\r\n';
  const dkimListing = (mime, names) => dkimSigned(mime, { include_headers: ['from', ...names, 'to'], sign_any_field: true }).toString('latin1');
  // [shape, the signed message, the control field named in the refusal]
  const covered = [
    ['below a DomainKey signature without h=', domainKeySignedWithoutList(privateKey, message('own', 'QVX-Note: kept\r\n'), 'simple'), 'QVX-Note'],
    ['listed by a DKIM h=', dkimListing(message('own', 'QVX-Bounce-Address: b@example.com\r\n'), ['qvx-bounce-address']), 'QVX-Bounce-Address'],
    ['above the fields it came with, below a DomainKey signature without h=', domainKeySignedWithoutList(privateKey, message('own', 'qvx-imap-flagged: YES\r\n'), 'simple'), 'qvx-imap-flagged'],
    ['alone at the end, below a DomainKey signature without h=', domainKeySignedWithoutList(privateKey, endingIn('own', 'QVX-IMAP-Flagged: YES\r\n'), 'simple'), 'QVX-IMAP-Flagged'],
    ['of a name no fetch writes, above a record, below a DomainKey signature without h=', domainKeySignedWithoutList(privateKey, endingIn('own', `qvx-imap-note: mine\r\n${record}`), 'nofws'), 'qvx-imap-note'],
    ['listed by a DKIM h=, alone', dkimListing(message('own', 'qvx-imap-flagged: YES\r\n'), ['qvx-imap-flagged']), 'qvx-imap-flagged'],
    ['listed by a DKIM h=, in a record at the end', dkimListing(endingIn('own', record), ['qvx-imap-uid']), 'qvx-imap-uid'],
  ];
  const appenders = mailAppenders(imap);
  for (const [shape, signed, name] of covered) {
    for (const [member, append] of Object.entries(appenders)) {
      const result = await append(email(Buffer.from(signed, 'latin1')));
      const got = { result, stored: stored().length, refusal: imap.LastErrorText.includes(`covers its ${name}, which an append leaves out`) };
      if (!isDeepStrictEqual(got, { result: false, stored: 0, refusal: true })) wrong.push({ where: `${member}, ${name} ${shape}`, got });
    }
    for (const [way, give] of Object.entries(ways).filter(([member]) => member !== 'AppendMail')) {
      const got = { given: give(email(Buffer.from(signed, 'latin1'))) !== null, reason: mailman.SmtpFailReason, refusal: mailman.LastErrorText.includes(`covers its ${name}, which a send leaves out`) };
      if (!isDeepStrictEqual(got, { given: false, reason: 'DataFailure', refusal: true })) wrong.push({ where: `${way}, ${name} ${shape}`, got });
    }
  }
  assert.deepEqual(wrong, []);
  succeeds(imap, imap.Disconnect());
});

// The IMAP and POP3 fetches drop every control field of the server's text. Where a signature in the header
// covers one, the signature fails already: the e-mail says so, and the sends, the renders and AppendMail
// refuse it, also as cloned, bundled, and saved and loaded again in each form. One that no signature covers
// goes, and the message verifies.
test('a control field that a fetch drops from a signed header fails the sends, renders and AppendMail of every IMAP and POP3 fetch member and reload', async () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const message = (id, above = '') => `${above}${head}Message-ID: <${id}@example.com>\r\n${text}`;
  // [shape, the signed message, the field dropped under a signature (else none), checked by DomainKey (else dkimpy)]
  const rows = [
    ['QVX-Note below a DomainKey signature without h=', domainKeySignedWithoutList(privateKey, message('drop-0', 'QVX-Note: kept\r\n'), 'simple'), 'QVX-Note', true],
    ['qvz-size listed by a DKIM h=', dkimSigned(message('drop-1', 'qvz-size: 9\r\n'), { include_headers: ['from', 'qvz-size', 'to'], sign_any_field: true }).toString('latin1'), 'qvz-size', false],
    ['QVX-Note above a DomainKey signature without h=', `QVX-Note: unsigned\r\n${domainKeySignedWithoutList(privateKey, message('drop-2'), 'nofws')}`, undefined, true],
    ['QVX-Note that a DKIM h= leaves out', dkimSigned(message('drop-3', 'QVX-Note: unsigned\r\n')).toString('latin1'), undefined, false],
  ];
  const messages = rows.map(([, signed]) => Buffer.from(signed, 'latin1'));
  dovecot.store('anna', messages);
  const pop = await startDovecotPop3();
  pop.deliver('anna', messages);
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
  const popman = Object.assign(new quorvan.MailMan(), { MailHost: '127.0.0.1', MailPort: pop.port, PopUsername: 'anna', PopPassword: pop.users.anna });
  try {
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    succeeds(popman, popman.Pop3BeginSession());
    const uidls = succeeds(popman, popman.GetUidls());
    const found = (k, uids) => {
      const set = succeeds(imap, imap.Search(`HEADER Message-ID "<drop-${k}@example.com>"`, uids));
      assert.equal(set.Count, 1);
      return set;
    };
    const fetchers = {
      FetchSingle: (k) => imap.FetchSingle(found(k, true).GetId(0), true),
      FetchBundle: (k) => imap.FetchBundle(found(k, true)).GetEmail(0),
      FetchSequence: (k) => imap.FetchSequence(found(k, false).GetId(0), 1).GetEmail(0),
      'FetchSingle, Clone': (k) => imap.FetchSingle(found(k, true).GetId(0), true).Clone(),
      // A bundle keeps the e-mail as the object, mark and all.
      'FetchSingle, EmailBundle.AddEmail': (k) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(imap.FetchSingle(found(k, true).GetId(0), true)));
        return bundle.GetEmail(0);
      },
      'POP3 FetchByMsgnum': (k) => popman.FetchByMsgnum(k + 1),
      'POP3 FetchEmail': (k) => popman.FetchEmail(uidls.GetString(k)),
      'POP3 FetchMultiple': (k) => popman.FetchMultiple(uidls).GetEmail(k),
      'POP3 CopyMail': (k) => popman.CopyMail().GetEmail(k),
      'POP3 GetFullEmail': (k) => popman.GetFullEmail(popman.FetchSingleHeader(0, k + 1)),
    };
    const reloaded = (load) => (e) => {
      const loaded = new quorvan.Email();
      succeeds(loaded, load(loaded, e));
      return loaded;
    };
    // The XML form keeps no DomainKey signature as it was signed: there, only the refusals are judged.
    const reloads = {
      'as fetched': (e) => e,
      'GetMime, SetFromMimeText': reloaded((loaded, e) => loaded.SetFromMimeText(e.GetMime())),
      'SaveEml, LoadEml': reloaded((loaded, e) => {
        const file = folder.path('dropped.eml');
        succeeds(e, e.SaveEml(file));
        return loaded.LoadEml(file);
      }),
      'GetXml, SetFromXmlText': reloaded((loaded, e) => loaded.SetFromXmlText(e.GetXml())),
    };
    const stored = storedFromNow();
    const { mailman, ways: handed } = handedOn(imap, stored);
    // Each way with the object whose LastErrorText says why it refused.
    const ways = Object.fromEntries(Object.entries(handed).map(([way, give]) => [way, (e) => [give(e), way === 'AppendMail' ? imap : mailman]]));
    // Each fetched before any append stores a copy.
    const fetched = Object.entries(fetchers).map(([member, fetch]) => [member, rows.map((_, k) => fetch(k))]);
    const wrong = [];
    const dkimGiven = [];
    for (const [member, emails] of fetched) {
      rows.forEach(([shape, , dropped, domainKey], k) => {
        for (const [reload, load] of Object.entries(reloads)) {
          for (const [way, give] of Object.entries(ways)) {
            const where = `${way}, ${member}, ${reload}, ${shape}`;
            const [got, by] = give(load(emails[k]));
            if (dropped) {
              const refused = { given: got !== null, refusal: by.LastErrorText.includes(`covers its ${dropped}, which the fetch dropped`) };
              if (by === mailman) refused.reason = mailman.SmtpFailReason;
              if (!isDeepStrictEqual(refused, { given: false, refusal: true, ...(by === mailman ? { reason: 'DataFailure' } : {}) })) wrong.push({ where, refused });
            } else if (reload.startsWith('GetXml')) continue;
            else if (got === null) wrong.push(`${where}: refused`);
            else if (!domainKey) dkimGiven.push([where, got]);
            else if (domainKeysFailing(got.toString('latin1'), publicKey).length !== 0) wrong.push(`${where}: the DomainKey signature fails`);
          }
        }
      });
    }
    dkimVerify(dkimGiven.map(([, got]) => got)).forEach((verifies, i) => verifies || wrong.push(`${dkimGiven[i][0]}: dkimpy fails it`));
    assert.deepEqual(wrong, []);
    succeeds(popman, popman.Pop3EndSession());
  } finally {
    imap.Disconnect();
    await pop.stop();
  }
});

// A POP3 fetch records the server's UIDL in an X-UIDL field below every field the message came with, where a
// DomainKey signature without h= covers it. The sends, the renders and AppendMail leave that record out, so
// the message goes as it was signed, also once saved and loaded again; the e-mail keeps it. An X-UIDL that the
// message came with, among its fields or listed by an h=, goes with it as it was signed, and one that an h=
// names but the message lacks is not written; the e-mail still keeps the server's UIDL. A control field set
// before a save and a load was never signed.
test('a message signed in its header and fetched over POP3 goes as it was signed by every fetch member, send, render and AppendMail', async () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const message = (id, above = '') => `${above}${head}Message-ID: <${id}@example.com>\r\n${text}`;
  const own = 'X-UIDL: from-elsewhere\r\n';
  // [shape, the signed message, whether it is checked by DomainKey (else dkimpy), the X-UIDL written: the
  // message's own, the fetch's record (true) or none]
  const signatures = [
    ['a DomainKey signature without h=, simple', domainKeySignedWithoutList(privateKey, message('pop-0'), 'simple'), true],
    ['a DomainKey signature without h=, nofws', domainKeySignedWithoutList(privateKey, message('pop-1'), 'nofws'), true],
    ['a DKIM signature', dkimSigned(message('pop-2')).toString('latin1'), false, true],
    ['a DomainKey signature without h= over its own X-UIDL among its fields', domainKeySignedWithoutList(privateKey, message('pop-3', own), 'simple'), true, 'from-elsewhere'],
    ['a DomainKey signature without h= over its own X-UIDL last', domainKeySignedWithoutList(privateKey, `${head}Message-ID: <pop-4@example.com>\r\n${text.replace('\r\n\r\n', `\r\n${own}\r\n`)}`, 'nofws'), true, 'from-elsewhere'],
    ['a DKIM signature whose h= names an X-UIDL that the message lacks', dkimSigned(message('pop-5'), { include_headers: ['from', 'to', 'subject', 'x-uidl'] }).toString('latin1'), false],
    ['a DKIM signature whose h= lists its own X-UIDL', dkimSigned(message('pop-6', own), { include_headers: ['from', 'to', 'subject', 'x-uidl'] }).toString('latin1'), false, 'from-elsewhere'],
  ];
  const pop = await startDovecotPop3();
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
  try {
    pop.deliver('anna', signatures.map(([, signed]) => Buffer.from(signed, 'latin1')));
    const popman = Object.assign(new quorvan.MailMan(), { MailHost: '127.0.0.1', MailPort: pop.port, PopUsername: 'anna', PopPassword: pop.users.anna });
    succeeds(popman, popman.Pop3BeginSession());
    const uidls = succeeds(popman, popman.GetUidls());
    const fetchers = {
      FetchByMsgnum: (k) => popman.FetchByMsgnum(k + 1),
      FetchEmail: (k) => popman.FetchEmail(uidls.GetString(k)),
      FetchMultiple: (k) => popman.FetchMultiple(uidls).GetEmail(k),
      CopyMail: (k) => popman.CopyMail().GetEmail(k),
      GetFullEmail: (k) => popman.GetFullEmail(popman.FetchSingleHeader(0, k + 1)),
    };
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    const stored = storedFromNow();
    const loadings = {
      'as fetched': (e) => e,
      'SaveEml, LoadEml': (e) => {
        const file = folder.path('pop3-fetched.eml');
        succeeds(e, e.SaveEml(file));
        const loaded = new quorvan.Email();
        succeeds(loaded, loaded.LoadEml(file));
        return loaded;
      },
      'GetMime, SetFromMimeText, then BounceAddress': (e) => {
        const loaded = new quorvan.Email();
        succeeds(loaded, loaded.SetFromMimeText(e.GetMime()));
        loaded.BounceAddress = 'bounce@example.com';
        return loaded;
      },
      'BounceAddress and a control field, then GetMime, SetFromMimeText': (e) => {
        const set = e.Clone();
        set.BounceAddress = 'bounce@example.com';
        succeeds(set, set.AddHeaderField('QVX-Tag', 'mine'));
        const loaded = new quorvan.Email();
        succeeds(loaded, loaded.SetFromMimeText(set.GetMime()));
        return loaded;
      },
    };
    const { ways } = handedOn(imap, stored);
    const wrong = [];
    const dkimGiven = [];
    const judge = (where, got, domainKey, uidl) => {
      if (got === null) return wrong.push(`${where}: refused`);
      const lines = got.toString('latin1');
      const written = [...lines.matchAll(/^X-UIDL:[ \t]*(.*?)\r?$/gim)].map(([, value]) => value);
      if (!isDeepStrictEqual(written, uidl === undefined ? [] : [uidl])) wrong.push({ where, written });
      if (!domainKey) dkimGiven.push([where, got]);
      else if (domainKeysFailing(lines, publicKey).length !== 0) wrong.push(`${where}: the DomainKey signature fails`);
    };
    for (const [member, fetch] of Object.entries(fetchers)) {
      signatures.forEach(([shape, , domainKey, writes], k) => {
        const fetched = fetch(k);
        if (!fetched || fetched.Uidl !== uidls.GetString(k)) return wrong.push(`${member}, ${shape}: no X-UIDL`);
        for (const [loading, load] of Object.entries(loadings)) {
          for (const [way, give] of Object.entries(ways)) {
            const e = load(fetched);
            const given = give(e);
            judge(`${way}, ${member}, ${shape}, ${loading}`, given, domainKey, writes === true ? e.Uidl : writes);
            if (e.Uidl !== uidls.GetString(k)) wrong.push(`${way}, ${member}, ${shape}, ${loading}: the e-mail lost its X-UIDL`);
          }
        }
      });
    }
    succeeds(popman, popman.Pop3EndSession());
    // An X-UIDL that came with the message, from elsewhere: it stands among the signed fields or h= lists it.
    const came = [
      ['among the fields below a DomainKey signature without h=', domainKeySignedWithoutList(privateKey, message('own-0', own), 'simple'), true],
      ['at the end, listed by a DKIM h=', dkimSigned(`${head}Message-ID: <own-1@example.com>\r\n${own}${text}`, { include_headers: ['from', 'to', 'x-uidl'] }).toString('latin1'), false],
    ];
    for (const [shape, signed, domainKey] of came) {
      for (const [way, give] of Object.entries(ways)) judge(`${way}, X-UIDL ${shape}`, give(email(Buffer.from(signed, 'latin1'))), domainKey, 'from-elsewhere');
    }
    dkimVerify(dkimGiven.map(([, got]) => got)).forEach((verifies, i) => verifies || wrong.push(`${dkimGiven[i][0]}: dkimpy fails it`));
    assert.deepEqual(wrong, []);
  } finally {
    imap.Disconnect();
    await pop.stop();
  }
});

// The POP3 fetch's own record of the server's UIDL is no field of the message, wherever a signature covers
// the fields below it, also once saved and loaded again: the sends leave it out and the message goes as it
// was signed. A server's text that ends in an X-UIDL, or holds a "QVX-UIDL", carries no such record: its own
// X-UIDL goes as it was signed, a control field that a signature covers below it is refused, and a "QVX-UIDL" that the sender wrote names no
// message. A plain fetched message goes at the MailMan's defaults.
test('a POP3 fetch\'s record of the UIDL is told from fields that a server\'s text came with', async () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const message = (id, above = '', below = '') => `${above}${head}Message-ID: <${id}@example.com>\r\n${below}${text}`;
  const both = domainKeySignedWithoutList(privateKey, dkimSigned(message('both'), { include_headers: ['from', 'subject', 'x-uidl'] }).toString('latin1'), 'simple');
  const pop = await startDovecotPop3();
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
  try {
    const victim = 'victim-uidl';
    const ownSigned = dkimSigned(message('own', '', `X-UIDL: ${victim}\r\n`), { include_headers: ['from', 'subject', 'x-uidl'] }).toString('latin1');
    pop.deliver('anna', [both, message('plain'), message('sender', '', `QVX-UIDL: ${victim}\r\n`), ownSigned].map((m) => Buffer.from(m, 'latin1')));
    const popman = Object.assign(new quorvan.MailMan(), { MailHost: '127.0.0.1', MailPort: pop.port, PopUsername: 'anna', PopPassword: pop.users.anna });
    const uidls = succeeds(popman, popman.GetUidls());
    imap.Connect('127.0.0.1');
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    dovecot.store('anna', [Buffer.from(message('sender', '', `QVX-UIDL: ${victim}\r\n`), 'latin1'),
      Buffer.from(domainKeySignedWithoutList(privateKey, `${head}Message-ID: <f3@example.com>\r\n${text.replace('\r\n\r\n', '\r\nX-UIDL: abc\r\nQVX-Bounce-Address: evil@evil.test\r\n\r\n')}`, 'simple'), 'latin1')]);
    const ownLast = `${head}Message-ID: <own-last@example.com>\r\n${text.replace('\r\n\r\n', '\r\nX-UIDL: abc\r\n\r\n')}`;
    dovecot.store('anna', [Buffer.from(domainKeySignedWithoutList(privateKey, ownLast, 'simple'), 'latin1')]);
    succeeds(imap, imap.SelectMailbox('INBOX'));
    const [senderText, f3Text, ownLastText] = [-2, -1, 0].map((n) => succeeds(imap, imap.FetchSingleAsMime(imap.NumMessages + n, false)));
    const { mailman, ways } = handedOn(imap, storedFromNow());
    ways.SendBundle = (e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      const arrived = arrivals(aiosmtpd.files, aiosmtpd.read);
      const told = mailman.SendBundle(bundle);
      const [got = null] = arrived();
      return told ? got : null;
    };
    const loadings = {
      'as fetched': (e) => e,
      'GetMime, SetFromMimeText': (e) => email(Buffer.from(e.GetMime(), 'latin1')),
      'SaveEml, LoadEml': (e) => {
        succeeds(e, e.SaveEml(folder.path('record.eml')));
        const loaded = new quorvan.Email();
        succeeds(loaded, loaded.LoadEml(folder.path('record.eml')));
        return loaded;
      },
      'GetXml, SetFromXmlText': (e) => {
        const loaded = new quorvan.Email();
        succeeds(loaded, loaded.SetFromXmlText(e.GetXml()));
        return loaded;
      },
    };
    const wrong = [];
    const dkimGiven = [];
    const fetched = succeeds(popman, popman.FetchEmail(uidls.GetString(0)));
    for (const [loading, load] of Object.entries(loadings)) {
      for (const [way, give] of Object.entries(ways)) {
        const e = load(fetched);
        const where = `${way}, DKIM h=x-uidl and a DomainKey without h=, ${loading}`;
        const got = give(e);
        if (got === null) wrong.push(`${where}: refused, ${/covers its [^,]*/.exec(mailman.LastErrorText + imap.LastErrorText)}`);
        else if (domainKeysFailing(got.toString('latin1'), publicKey).length !== 0) wrong.push(`${where}: the DomainKey signature fails`);
        else dkimGiven.push([where, got]);
        if (e.Uidl !== uidls.GetString(0)) wrong.push(`${where}: Uidl ${e.Uidl}`);
      }
    }
    dkimVerify(dkimGiven.map(([, got]) => got)).forEach((verifies, i) => verifies || wrong.push(`${dkimGiven[i][0]}: dkimpy fails it`));
    // A message whose own signed X-UIDL names another: the fetch's record stays its UIDL after fields are
    // added below it, by a setter or by a render's new Message-ID.
    const edits = {
      AddHeaderField: (e) => e.AddHeaderField('X-Note', 'seen'),
      AddCC: (e) => e.AddCC('', 'c@example.org'),
      'RenderToMime at defaults': (e) => {
        const renderer = new quorvan.MailMan();
        succeeds(renderer, renderer.RenderToMime(e));
      },
    };
    for (const [edit, apply] of Object.entries(edits)) {
      const e = succeeds(popman, popman.FetchEmail(uidls.GetString(3)));
      apply(e);
      if (e.Uidl !== uidls.GetString(3)) wrong.push(`its own signed X-UIDL, then ${edit}: Uidl ${e.Uidl}`);
    }
    // A server's text ending in an X-UIDL and a control field below a DomainKey signature without h=.
    const f3 = new quorvan.Email();
    succeeds(f3, f3.SetFromMimeText(f3Text));
    for (const [way, give] of Object.entries(ways)) {
      if (give(f3) !== null) wrong.push(`${way}, a server's X-UIDL and QVX-Bounce-Address: not refused`);
    }
    // One whose own X-UIDL is its last field goes with it, as it was signed.
    for (const [way, give] of Object.entries(ways)) {
      const got = give(email(Buffer.from(ownLastText, 'latin1')));
      if (got === null || domainKeysFailing(got.toString('latin1'), publicKey).length !== 0 || !/^X-UIDL: abc\r$/m.test(got.toString('latin1')))
        wrong.push(`${way}, a server's text ending in its own X-UIDL: ${got === null ? 'refused' : 'not as signed'}`);
    }
    // The sender's own "QVX-UIDL" read from the server's text.
    const raw = {
      'FetchMime, LoadMime': () => popman.LoadMime(succeeds(popman, popman.FetchMime(uidls.GetString(2)))),
      'IMAP FetchSingleAsMime, SetFromMimeText': () => email(Buffer.from(senderText, 'latin1')),
    };
    for (const [how, read] of Object.entries(raw)) {
      const e = read();
      if (e.Uidl !== '' || e.UidlEquals(e)) wrong.push(`${how}: Uidl ${e.Uidl}`);
    }
    // The ordinary path at the defaults.
    const defaults = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: aiosmtpd.port, StartTLS: true, RequireSslCertVerify: false });
    const plain = succeeds(popman, popman.FetchEmail(uidls.GetString(1)));
    const arrived = arrivals(aiosmtpd.files, aiosmtpd.read);
    if (!defaults.SendEmail(plain) || !/Message-ID: <plain@example\.com>|^Subject: signed/m.test(arrived()[0]?.toString('latin1'))) wrong.push('the plain fetched message at the defaults');
    popman.Pop3EndSession();
    assert.deepEqual(wrong, []);
  } finally {
    imap.Disconnect();
    await pop.stop();
  }
});

// Every appender ends the message in one line end; the blanks and tabs that end its last line are its own,
// and a signature over the body (simple, as dkimpy signs it by default) covers them.
test('every appender stores a message whose last line ends in a blank or a tab as it was signed', async () => {
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  const stored = storedFromNow();
  const textual = (append) => (mime) => append(mime.toString('latin1'));
  const appenders = {
    ...Object.fromEntries(Object.entries(mailAppenders(imap)).map(([member, append]) => [member, (mime) => append(email(mime))])),
    AppendMime: textual((text) => imap.AppendMime('INBOX', text)),
    AppendMimeWithFlags: textual((text) => imap.AppendMimeWithFlags('INBOX', text, true, false, false, false)),
    AppendMimeWithFlagsSb: textual((text) => {
      const sb = new quorvan.StringBuilder();
      succeeds(sb, sb.Append(text));
      return imap.AppendMimeWithFlagsSb('INBOX', sb, true, false, false, false);
    }),
    AppendMimeWithDateStr: textual((text) => imap.AppendMimeWithDateStr('INBOX', text, 'Tue, 5 Jan 2021 10:00:00 +0000')),
  };
  const endings = { 'a blank': 'hello \r\n', 'a tab': 'hello\t\r\n', 'a line of blanks': 'hello\r\n  \r\n', 'a blank and no line end': 'hello ' };
  const wrong = [];
  const appended = [];
  for (const [ending, body] of Object.entries(endings)) {
    const signed = dkimSigned(`${head}Content-Type: text/plain; charset=us-ascii\r\n\r\n${body}`);
    for (const [member, append] of Object.entries(appenders)) {
      const where = `${member}, ${ending} at the end`;
      const got = { result: await append(signed), stored: stored() };
      if (got.result !== true || got.stored.length !== 1) wrong.push({ where, result: got.result, stored: got.stored.length });
      else appended.push([where, got.stored[0]]);
    }
  }
  dkimVerify(appended.map(([, bytes]) => bytes)).forEach((verifies, i) => verifies || wrong.push({ where: appended[i][0], dkimpy: false }));
  assert.deepEqual(wrong, []);
  succeeds(imap, imap.Disconnect());
});

// A caller's change to a body leaves the tree to be written: the signature no longer covers it, and the
// message goes as any other.
test('an e-mail signed in its header and changed since goes as its tree writes it', () => {
  const { signed } = rows.find((row) => row.shape === 'a preamble and an epilogue');
  const e = email(signed);
  succeeds(e, e.AddStringAttachment('added.txt', 'added'));
  const mailman = new quorvan.MailMan();
  const out = Buffer.from(mailman.RenderToMimeBytes(e)).toString('latin1');
  assert.match(out, /added\.txt/);
  // The preamble that came stays before the first delimiter, as any loaded message keeps it.
  assert.match(out, /\r\n\r\nThis is a multi-part message in MIME format\.\r\n--b1\r\n/);
  // A header field changed leaves the body as it came.
  const kept = email(signed);
  succeeds(kept, kept.AddHeaderField('X-Note', 'added'));
  assert.match(Buffer.from(kept.GetMimeBinary()).toString('latin1'), /This is a multi-part message[^]*the end\r\n$/);
});

// The body goes as it came only while a signature in the header covers it: once the field is removed, the
// message is written as the same message loaded without it, by every send, the render and AppendMail, so that
// a NUL, a CR alone, a long line or 8-bit text for a server without 8BITMIME takes its usual encoding.
test('a message whose header signature is removed after the load goes as the same message unsigned', async () => {
  const bodies = {
    'a NUL in the text': 'Content-Type: text/plain; charset=us-ascii\r\n\r\na\0b\r\n',
    'a long line in the text': `Content-Type: text/plain; charset=us-ascii\r\n\r\n${long}\r\n`,
    'a CR alone in the preamble': 'Content-Type: multipart/mixed; boundary="b1"\r\n\r\np\rq\r\n--b1\r\n' +
      `${text}--b1--\r\n`,
    '8-bit text': 'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n',
  };
  const signatures = {
    'DKIM-Signature': (message) => dkimSigned(message),
    'DomainKey-Signature': (message) => Buffer.from(`DomainKey-Signature: a=rsa-sha1; d=example.com; s=sel; c=simple; q=dns; b=AAAA\r\n${message}`, 'latin1'),
  };
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  const stored = storedFromNow();
  const peers = {
    'aiosmtpd, STARTTLS': [aiosmtpd, { StartTLS: true, RequireSslCertVerify: false }, arrivals(aiosmtpd.files, aiosmtpd.read)],
    'Postfix without 8BITMIME': [postfixSevenBit, {}, queue(postfixSevenBit)],
  };
  const paths = {
    SendEmail: (mailman, e) => mailman.SendEmail(e),
    SendBundle: (mailman, e) => {
      const bundle = new quorvan.EmailBundle();
      return bundle.AddEmail(e) && mailman.SendBundle(bundle);
    },
    'RenderToMimeBytes, then SendMimeBytes': (mailman, e) => {
      const rendered = mailman.RenderToMimeBytes(e);
      return rendered.length > 0 && mailman.SendMimeBytes(from, to, rendered);
    },
  };
  // The body after the top header, as it arrived.
  const bodyOf = (bytes) => {
    const at = bytes.indexOf('\r\n\r\n');
    return at < 0 ? null : bytes.subarray(at + 4).toString('latin1');
  };
  const wrong = [];
  for (const [field, sign] of Object.entries(signatures)) {
    for (const [shape, body] of Object.entries(bodies)) {
      const message = `${head}${body}`;
      const outcome = async (edited, send) => {
        const e = email(edited ? sign(message) : Buffer.from(message, 'latin1'));
        if (edited) e.RemoveHeaderField(field);
        const result = await send(e);
        return result;
      };
      for (const [peer, [server, extra, arrived]] of Object.entries(peers)) {
        for (const [member, send] of Object.entries(paths)) {
          const got = [];
          for (const edited of [false, true]) {
            const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port, ...extra });
            const result = await outcome(edited, (e) => send(mailman, e));
            const added = arrived();
            got.push({ result, bodies: added.map(bodyOf) });
            mailman.CloseSmtpConnection();
          }
          if (!isDeepStrictEqual(got[1], got[0]) || !got[0].result) wrong.push({ where: `${member}, ${field}, ${shape}, ${peer}`, got });
        }
      }
      const got = [];
      for (const edited of [false, true]) {
        const result = await outcome(edited, (e) => imap.AppendMail('INBOX', e));
        got.push({ result, bodies: stored().map(bodyOf) });
      }
      if (!isDeepStrictEqual(got[1], got[0]) || !got[0].result) wrong.push({ where: `AppendMail, ${field}, ${shape}`, got });
    }
  }
  succeeds(imap, imap.Disconnect());
  assert.deepEqual(wrong.map(({ where }) => where), [], JSON.stringify(wrong.slice(0, 3)));
});

// A part added after the load is written by the tree in base64, whatever bytes it holds: none of them is
// signed, and the message goes as one unsigned does. So does SendSigned's own signature part.
test('a part added to a message signed in its header goes in base64 by every send, render and AppendMail', async () => {
  const { signed } = rows.find((row) => row.shape === 'a preamble and an epilogue');
  const bytes = Buffer.from([0, 1, 2, 0xff, 0, 0x0d, 0x0a, 0, 0x0d, 0x2e, 0x0d, 0x0a]);
  const file = folder.write('b.bin', bytes);
  const root = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = root.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const edits = {
    AddFileAttachment: (e) => e.AddFileAttachment(file) !== null,
    AddDataAttachment: (e) => e.AddDataAttachment('b.bin', bytes),
    ZipAttachments: (e) => e.AddFileAttachment(file) !== null && e.ZipAttachments('b.zip'),
    SendSigned: (e) => {
      e.SendSigned = true;
      return e.SetSigningCert(ann.cert({ withKey: true }));
    },
  };
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  const stored = storedFromNow();
  const arrived = queue(postfix);
  const paths = {
    'SendEmail to Postfix': (e) => {
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port });
      const result = mailman.SendEmail(e);
      return [result, arrived(), mailman.LastErrorText];
    },
    RenderToMimeBytes: (e) => {
      const mailman = new quorvan.MailMan();
      const out = mailman.RenderToMimeBytes(e);
      return [out.length > 0, out.length > 0 ? [Buffer.from(out)] : [], mailman.LastErrorText];
    },
    'AppendMail to Dovecot': (e) => {
      const result = imap.AppendMail('INBOX', e);
      return [result, stored(), imap.LastErrorText];
    },
  };
  const wrong = [];
  const written = [];
  for (const [edit, apply] of Object.entries(edits)) {
    for (const [member, write] of Object.entries(paths)) {
      // SendSigned is a setting of the sends and renders; AppendMail stores the message as it stands.
      if (edit === 'SendSigned' && member.startsWith('AppendMail')) continue;
      const e = email(signed);
      assert.ok(apply(e), edit);
      const [result, out, said] = write(e);
      if (!result || out.length !== 1) wrong.push({ where: `${edit}, ${member}`, result, said: said.match(/.*(signed|NUL).*/)?.[0] });
      else written.push([`${edit}, ${member}`, edit, out[0]]);
    }
  }
  // Python reads the attachment back, inside the zip for ZipAttachments, and openssl verifies what is signed.
  const read = python(`
import base64, email, io, zipfile
out = []
for m, edit in data:
    msg = email.message_from_bytes(base64.b64decode(m))
    leaves = {p.get_filename(): p for p in msg.walk() if p.get_filename()}
    if edit == 'SendSigned':
        out.append(sorted(p.get_content_type() for p in msg.walk()))
        continue
    part = leaves.get('b.zip' if edit == 'ZipAttachments' else 'b.bin')
    payload = part.get_payload(decode=True) if part else b''
    if edit == 'ZipAttachments' and payload:
        payload = zipfile.ZipFile(io.BytesIO(payload)).read('b.bin')
    out.append([part['Content-Transfer-Encoding'] if part else None, base64.b64encode(payload).decode()])
print(json.dumps(out))`, written.map(([, edit, out]) => [out.toString('base64'), edit]));
  written.forEach(([where, edit, out], i) => {
    if (edit === 'SendSigned') {
      const check = spawnSync('openssl', ['smime', '-verify', '-noverify', '-in', folder.write('signed.eml', out), '-out', '/dev/null']);
      if (check.status !== 0 || !read[i].includes('application/pkcs7-signature')) wrong.push({ where, openssl: `${check.stderr}`, types: read[i] });
    } else if (!isDeepStrictEqual(read[i], ['base64', bytes.toString('base64')])) {
      wrong.push({ where, read: read[i] });
    }
  });
  succeeds(imap, imap.Disconnect());
  assert.deepEqual(wrong.map(({ where }) => where), [], JSON.stringify(wrong.slice(0, 3)));
});
