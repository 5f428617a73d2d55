'use strict';

// Received text in a declared charset: bytes that are not text in it are kept through loading, rendering and
// sending, and every reader that shows them as text shows U+FFFD for what the charset lacks, with the charset
// named in the log, as mail readers show it; the byte results keep every byte.
// Python's email says what the bytes and the text are; aiosmtpd receives what is sent.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, fails, python, run, startPeer, succeeds, tempFolder } = require('../support');

const folder = tempFolder();
const message = (charset, body, type = 'text/plain') => Buffer.concat([
  Buffer.from(`From: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\nMIME-Version: 1.0\r\n` +
    `Content-Type: ${type}; charset=${charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`),
  body, Buffer.from('\r\n')]);

// What Python's email reads in each message: its charset, the payload's bytes, and the text, or null.
function pythonReads(messages) {
  return python(`
import email
out = []
for raw in data:
    m = email.message_from_bytes(bytes.fromhex(raw))
    if m.is_multipart(): m = m.get_payload(0)
    payload = m.get_payload(decode=True)
    try: text = payload.decode(m.get_content_charset())
    except UnicodeDecodeError: text = None
    out.append([m.get_content_charset(), payload.hex(), text])
print(json.dumps(out))`, messages.map((bytes) => Buffer.from(bytes).toString('hex')));
}

// The bytes as Python reads them, each sequence that the charset lacks as U+FFFD.
const lenient = (hex, charset) => python(`print(json.dumps(bytes.fromhex(data[0]).decode(data[1], 'replace')))`, [hex, charset]);

// Windows-1252 is not among them: its five undefined bytes are read as the control characters of the same
// numbers, so that every byte of a body in it is text.
// A byte that cannot continue a pair is read on its own after the U+FFFD of the lead byte before it.
const broken = [
  ['shift_jis', '6182'],
  ['shift_jis', '61817f62'],
  ['big5', '61c37f62'],
  ['gb2312', '61817f2062'],
  ['ks_c_5601-1987', '61817f62'],
  ['euc-jp', '61b07f62'],
  ['us-ascii', '636166c3a9'],
  ['utf-8', '61ff62'],
];
const ordinary = [
  ['windows-1252', Buffer.from('café€ „x“', 'latin1').fill(0x80, 4, 5).fill(0x84, 6, 7).fill(0x93, 8, 9)],
  ['iso-8859-2', Buffer.from('ae6c75bb6f75e86bfd', 'hex')],
  ['shift_jis', Buffer.from('93fa967b8cea', 'hex')],
  ['utf-8', Buffer.from('café 日本', 'utf8')],
].map(([charset, bytes]) => [charset, bytes.toString('hex')]);

const loaders = {
  'Email.SetFromMimeBytes': (raw) => [new quorvan.Email(), (e) => e.SetFromMimeBytes(raw)],
  'Email.LoadEml': (raw) => [new quorvan.Email(), (e) => e.LoadEml(folder.write('m.eml', raw))],
  'Email.SetFromMimeBd': (raw) => [new quorvan.Email(), (e) => e.SetFromMimeBd(bd(raw))],
  'Mime.LoadMimeBytes': (raw) => [new quorvan.Mime(), (m) => m.LoadMimeBytes(raw)],
  'Mime.LoadMimeFile': (raw) => [new quorvan.Mime(), (m) => m.LoadMimeFile(folder.write('m.eml', raw))],
  'Mime.LoadMimeBd': (raw) => [new quorvan.Mime(), (m) => m.LoadMimeBd(bd(raw))],
};
function bd(bytes) {
  const data = new quorvan.BinData();
  data.AppendBinary(bytes);
  return data;
}
const sbText = (fill) => {
  const sb = new quorvan.StringBuilder();
  return fill(sb) ? sb.GetAsString() : null;
};
const bodyOf = (mime) => (mime == null ? mime : mime.slice(mime.indexOf('\r\n\r\n') + 4));

// The readers that show the body, or the whole message, as text: each gives what Python reads.
const readers = {
  Email: {
    Body: (e) => e.Body,
    GetPlainTextBody: (e) => e.GetPlainTextBody(),
  },
  Mime: {
    GetMime: (m) => bodyOf(m.GetMime()),
    GetMimeSb: (m) => bodyOf(sbText((sb) => m.GetMimeSb(sb))),
    GetEntireBody: (m) => m.GetEntireBody(),
    GetBodyDecoded: (m) => m.GetBodyDecoded(),
    GetBodyEncoded: (m) => m.GetBodyEncoded(),
  },
};
const bytesOf = (object) => (object instanceof quorvan.Email ? object.GetMimeBinary() : object.GetMimeBytes());

let smtp;
before(async () => {
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
    '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);
  const mail = tempFolder();
  smtp = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../mail/smtp_server.py'), 'starttls',
    String(port), mail.path(''), folder.path('cert.pem'), folder.path('key.pem')]);
  smtp.mail = mail;
});
after(() => smtp?.stop());

test('well-formed text in each charset reads as Python reads it, from every loader and reader', () => {
  const raws = ordinary.map(([charset, hex]) => message(charset, Buffer.from(hex, 'hex')));
  const expected = pythonReads(raws);
  raws.forEach((raw, index) => {
    const text = `${expected[index][2]}`;
    for (const [loader, make] of Object.entries(loaders)) {
      const [object, load] = make(raw);
      succeeds(object, load(object));
      for (const [reader, read] of Object.entries(readers[loader.split('.')[0]])) {
        const shown = read(object);
        assert.equal(object.LastMethodSuccess, true, `${loader} ${reader} ${ordinary[index][0]}`);
        assert.equal(shown.replace(/\r\n$/, ''), text.replace(/\r\n$/, ''), `${loader} ${reader} ${ordinary[index][0]}`);
      }
      assert.deepEqual(pythonReads([bytesOf(object)])[0].slice(1), expected[index].slice(1), `${loader} bytes`);
    }
  });
});

test('bytes that are not text in the declared charset load, stay exactly, and every text reader shows U+FFFD for them', () => {
  const raws = broken.map(([charset, hex]) => message(charset, Buffer.from(hex, 'hex')));
  const expected = pythonReads(raws);
  raws.forEach((raw, index) => {
    const [charset, hex] = broken[index];
    assert.equal(expected[index][2], null, `Python decodes ${hex} as ${charset}`);
    for (const [loader, make] of Object.entries(loaders)) {
      const [object, load] = make(raw);
      succeeds(object, load(object));
      const kind = loader.split('.')[0];
      for (const [reader, read] of Object.entries(readers[kind])) {
        // The decoded body reads 8-bit text labelled US-ASCII as Latin-1, which drops no byte.
        if (charset === 'us-ascii' && (kind === 'Email' || reader === 'GetBodyDecoded')) {
          assert.equal(read(object).replace(/\r\n$/, ''), Buffer.from(hex, 'hex').toString('latin1'));
          continue;
        }
        // As Python reads them leniently: what the charset lacks is U+FFFD, and the rest is text.
        const shown = read(object);
        assert.equal(object.LastMethodSuccess, true, `${loader} ${reader} ${charset}`);
        assert.equal(shown.replace(/\r\n$/, ''), lenient(hex, charset), `${loader} ${reader} ${charset}`);
      }
      // What Python reads in the rendered bytes is the payload that came in, and so it is after the XML form.
      const copy = kind === 'Email' ? new quorvan.Email() : new quorvan.Mime();
      succeeds(copy, kind === 'Email' ? copy.SetFromXmlText(object.GetXml()) : copy.LoadXml(object.GetXml()));
      for (const [what, written] of [['rendered', object], ['from XML', copy]]) {
        assert.equal(pythonReads([bytesOf(written)])[0][1], `${hex}0d0a`, `${loader} ${charset} ${what}`);
      }
    }
  });
});

test('a loaded message with such bytes is sent with them as they came, and one of well-formed text as Python reads it', () => {
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtp.port, SmtpUsername: 'ann',
    SmtpPassword: 'secret pw', RequireSslCertVerify: false, ReadTimeout: 20 });
  for (const [charset, hex] of [...broken, ...ordinary]) {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(message(charset, Buffer.from(hex, 'hex'))));
    succeeds(mailman, mailman.SendEmail(email));
  }
  const sent = fs.readdirSync(smtp.mail.path('')).filter((name) => name.endsWith('.eml')).sort((a, b) => parseInt(a) - parseInt(b))
    .map((name) => { const text = fs.readFileSync(smtp.mail.path(name)); return text.subarray(text.indexOf('\n') + 1); });
  const read = pythonReads(sent);
  [...broken, ...ordinary].forEach(([charset, hex], index) => {
    assert.equal(read[index][1], `${hex}0d0a`, charset);
  });
});

test('MailMan renders such a message as bytes whole, refuses it as text, and refuses a merge into it', () => {
  const mailman = new quorvan.MailMan();
  // An e-mail reads 8-bit text labelled US-ASCII as Latin-1, and writes it so.
  const rows = [...broken.map(([charset, hex]) => [charset, hex, charset === 'us-ascii' ? Buffer.from(hex, 'hex').toString('latin1') : null]),
    ...ordinary.map((row) => [...row, undefined])];
  const expected = pythonReads(rows.map(([charset, hex]) => message(charset, Buffer.from(hex, 'hex'))));
  rows.forEach(([charset, hex, text], index) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(message(charset, Buffer.from(hex, 'hex'))));
    assert.equal(pythonReads([succeeds(mailman, mailman.RenderToMimeBytes(email))])[0][1], `${hex}0d0a`, charset);
    const sb = new quorvan.StringBuilder();
    for (const shown of [bodyOf(mailman.RenderToMime(email)), bodyOf(sbText((b) => mailman.RenderToMimeSb(email, b)))]) {
      if (text === null) fails(mailman, shown ?? false, `Charset: ${charset}`);
      else assert.equal(succeeds(mailman, shown), `${text ?? expected[index][2]}\r\n`.replace(/\r\n\r\n$/, '\r\n'), charset);
    }
    if (text !== null) return;
    // A pattern is replaced where the body is text in its charset, or UTF-8 bytes edited as they are; in a body
    // that would have to be converted to be edited, a merge that would edit it fails.
    const merged = new quorvan.Email();
    succeeds(merged, merged.SetFromMimeBytes(message(charset, Buffer.concat([Buffer.from('NAME '), Buffer.from(hex, 'hex')]))));
    merged.SetReplacePattern('ABSENT', 'x');
    assert.equal(pythonReads([succeeds(mailman, mailman.RenderToMimeBytes(merged))])[0][1], `4e414d4520${hex}0d0a`, charset);
    merged.SetReplacePattern('NAME', 'Zoë');
    if (charset === 'utf-8') {
      assert.equal(pythonReads([succeeds(mailman, mailman.RenderToMimeBytes(merged))])[0][1], `5a6fc3ab20${hex}0d0a`);
    } else {
      fails(mailman, mailman.RenderToMimeBytes(merged), 'A body that holds the pattern is not all text in its charset.');
    }
  });
});

test('RenderToMime reads each part in its own charset and each UTF-8 header as UTF-8, wherever the 8-bit text lies', () => {
  const mailman = new quorvan.MailMan();
  const head = 'From: ann@example.org\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  // Strings are Latin-1 bytes; a buffer stands as it is.
  const bytesOf = (...pieces) => Buffer.concat(pieces.map((piece) => (Buffer.isBuffer(piece) ? piece : Buffer.from(piece, 'latin1'))));
  const mixed = (...parts) => [`${head}Content-Type: multipart/mixed; boundary="b"\r\n\r\n`,
    ...parts.flatMap((part) => ['--b\r\n', ...[part].flat(), '\r\n']), '--b--\r\n'];
  const text = (charset, body) => [`Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`, body];
  const ascii = ('a'.repeat(70) + '\r\n').repeat(900);
  const utf8Message = Buffer.from('From: zoë@bücher.example\r\nSubject: in\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: text/plain; charset=utf-8\r\n\r\ninner ünïcode\r\n');
  const rows = {
    '8-bit part after 60,000 bytes of ASCII': [mixed(text('us-ascii', ascii), text('iso-8859-1', 'caf\xe9 late')), ['café late']],
    'Latin-1 part, then Shift_JIS part': [mixed(text('iso-8859-1', 'caf\xe9'), text('shift_jis', Buffer.from('93fa967b8cea', 'hex'))),
      ['café', '日本語']],
    'Latin-1 part, then a message with a UTF-8 From and body': [
      mixed(text('iso-8859-1', 'caf\xe9'), ['Content-Type: message/rfc822\r\n\r\n', utf8Message]),
      ['café', 'From: zoë@bücher.example', 'inner ünïcode']],
    // Given a type, it goes quoted-printable in the bytes that its label names.
    '8-bit text under no Content-Type': [[`${head}\r\ncaf\xe9\r\n`], ['charset=iso-8859-1', '\r\ncaf=E9\r\n']],
    // An attached message is read by its own bytes, whatever its neighbours are written in.
    'UTF-8 part, then a message of 8-bit text under no Content-Type': [
      mixed(text('utf-8', Buffer.from('über')), ['Content-Type: message/rfc822\r\n\r\n', 'From: x@example.com\r\n\r\ninner caf\xe9']),
      ['über', 'inner caf=E9']],
    'UTF-8 part, then a multipart message with a Latin-1 Subject': [
      mixed(text('utf-8', Buffer.from('über')), ['Content-Type: message/rfc822\r\n\r\n',
        'From: x@example.com\r\nSubject: caf\xe9\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="in"\r\n\r\n',
        '--in\r\n', ...text('iso-8859-1', 'na\xefve'), '\r\n--in--']),
      ['über', 'Subject: café', 'naïve']],
    'UTF-8 part, then a message under an unknown charset': [
      mixed(text('utf-8', Buffer.from('über')), ['Content-Type: message/rfc822\r\n\r\n',
        'From: x@example.com\r\nMIME-Version: 1.0\r\n', ...text('x-unknown-8', 'na\xefve')]),
      ['über', 'naïve']],
  };
  const failed = Object.entries(rows).filter(([, [pieces, wanted]]) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(bytesOf(...pieces)));
    const rendered = mailman.RenderToMime(email);
    // Nothing is read in another part's charset.
    return rendered === null || !wanted.every((want) => rendered.includes(want)) ||
      /[\u0080-\u00ff]{2}|\ufffd/.test(rendered);
  }).map(([row]) => row);
  assert.deepEqual(failed, []);
});

// The members that take the body as text to build on it fail, naming the charset, and leave the e-mail as it
// was; a body that is text in its charset is built on as always, and Python reads the result.
test('members that build on a body not all text in its charset fail without losing a byte', () => {
  for (const [charset, hex] of broken) {
    const raw = message(charset, Buffer.from(hex, 'hex'));
    for (const [name, call] of [
      ['CreateForward', (e) => e.CreateForward()],
      ['CreateReply', (e) => e.CreateReply()],
      ['AppendToBody', (e) => e.AppendToBody('x')],
    ]) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(raw));
      const before = e.GetMimeBinary().toString('hex');
      const result = call(e);
      if (charset === 'us-ascii' || charset === 'utf-8') {
        // Relabelled iso-8859-1, whose bytes are all text, or UTF-8 kept as bytes: built on, every byte kept.
        const [[, payload]] = pythonReads([(result ?? e).GetMimeBinary()]);
        assert.ok(payload.includes(hex), `${charset} ${name}: ${payload}`);
        continue;
      }
      fails(e, result ?? false, /charset/i);
      assert.equal(e.GetMimeBinary().toString('hex'), before, `${charset} ${name}`);
    }
  }
  const made = [];
  for (const [charset, hex] of ordinary) {
    for (const name of ['CreateForward', 'CreateReply', 'AppendToBody']) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(message(charset, Buffer.from(hex, 'hex'))));
      const out = name === 'AppendToBody' ? (succeeds(e, e.AppendToBody('x')), e) : succeeds(e, e[name]());
      made.push(out.GetMimeBinary());
    }
  }
  const read = pythonReads(made);
  ordinary.forEach(([charset, hex], i) => {
    const want = read[i * 3][2] !== null && python(`print(json.dumps(bytes.fromhex(data[0]).decode(data[1])))`, [hex, charset]);
    for (let k = 0; k < 3; k++) assert.ok(read[i * 3 + k][2]?.includes(want), `${charset} #${k}: ${JSON.stringify(read[i * 3 + k])}`);
  });
});

// Header words as Python's email reads them: compat32 joins the bytes of adjacent words of one charset before
// reading them, as mailers that split a character between two words expect; the default policy reads a UTF-8
// Subject and parameter so too. Where joined bytes are not text, the words that hold text still read, a
// character split between two of them included, and only a word that is not text stays as written, where
// Python shows U+FFFD for its bad bytes. Whitespace between two encoded words goes, whether or not they read.
const lineBreakWord = `=?utf-8?B?${Buffer.from('hi\r\nBcc: evil@evil.test').toString('base64')}?=`;

test('adjacent encoded words of one charset read as one text, and a blank beside plain text stays, on every reader', () => {
  const subject = '日本語の長い件名です。😀 絵文字も入ります。'.repeat(4);
  const long = python(`from email.message import EmailMessage
m = EmailMessage(); m['Subject'] = data[0]; m.set_content('x')
print(json.dumps(m.as_bytes().decode().split('Subject: ')[1].split('\\nContent-Type')[0].replace('\\n', '\\r\\n')))`, [subject]);
  // A mailer that cuts the bytes at a fixed count, through characters, and folds each word onto a line.
  const bytes = Buffer.from(subject);
  const cut = [];
  for (let at = 0; at < bytes.length; at += 31) cut.push(`=?UTF-8?B?${bytes.subarray(at, at + 31).toString('base64')}?=`);
  assert.ok(cut.some((word) => {
    const raw = Buffer.from(word.slice(10, -2), 'base64');
    return !Buffer.from(raw.toString()).equals(raw);
  }), 'some word ends inside a character');
  // Many characters split over words, and then one cut short.
  const cutShort = [...Array(133).fill(['=?utf-8?Q?=E6?=', '=?utf-8?Q?=97?=', '=?utf-8?Q?=A5?=']).flat(), '=?utf-8?Q?=E6?=', '=?utf-8?Q?=97?='];
  // [the words, what every reader gives]
  const shapes = [
    ['=?utf-8?Q?caf=C3?= =?utf-8?Q?=A9?=', 'café'],
    ['=?utf-8?B?Y2Fmww==?= =?utf-8?B?qQ==?=', 'café'],
    ['=?utf-8?Q?caf=C3?=\r\n =?UTF-8?B?qQ==?=', 'café'],
    ['=?shift_jis?Q?=82?= =?shift_jis?Q?=A0?=', 'あ'],
    ['=?ISO-8859-1?Q?Andr=E9?= Pirard', 'André Pirard'],
    ['Dr. =?utf-8?Q?a?=   =?utf-8?Q?b?= c', 'Dr. ab c'],
    [long, subject],
    [cut.join('\r\n '), subject],
    // Not text in their charsets: shown as written, with no blank between two words, and one beside plain text.
    ['=?utf-8?Q?caf=C3=A9?= =?windows-1252?Q?a=81b?=', 'café=?windows-1252?Q?a=81b?='],
    ['=?utf-8?Q?caf=C3?= x =?utf-8?Q?=A9?=', '=?utf-8?Q?caf=C3?= x =?utf-8?Q?=A9?='],
    ['=?utf-8?Q?=C3?= =?utf-8?Q?=A9?= =?utf-8?Q?=C3?=', 'é=?utf-8?Q?=C3?='],
    // A bad word hides no word beside it, nor a character split between two of them.
    ['=?utf-8?Q?=FF?= =?utf-8?Q?caf=C3=A9?=', '=?utf-8?Q?=FF?=café'],
    ['=?utf-8?Q?caf=C3=A9?= =?utf-8?B?/w==?=', 'café=?utf-8?B?/w==?='],
    ['=?utf-8?Q?x?= =?utf-8?Q?=FF?= =?utf-8?Q?y?= =?utf-8?Q?z?=', 'x=?utf-8?Q?=FF?=yz'],
    ['=?shift_jis?Q?=82=A0?= =?shift_jis?Q?=82?=', 'あ=?shift_jis?Q?=82?='],
    ['=?utf-8?Q?caf=C3?= =?utf-8?Q?=A9?= =?utf-8?Q?=FF?=', 'café=?utf-8?Q?=FF?='],
    ['=?utf-8?Q?=FF?= =?utf-8?Q?caf=C3?= =?utf-8?Q?=A9x?=', '=?utf-8?Q?=FF?=caféx'],
    ['=?utf-8?Q?=FF?=\r\n =?utf-8?Q?caf=C3?=\r\n\t=?utf-8?Q?=A9?=', '=?utf-8?Q?=FF?=café'],
    ['=?utf-8?Q?caf=C3?= =?utf-8?Q?x?= =?utf-8?Q?=C3?= =?utf-8?Q?=A9?=', '=?utf-8?Q?caf=C3?=xé'],
    ['=?utf-8?Q?a=FF?= =?utf-8?Q?=C3?= =?utf-8?Q?=A9?=', '=?utf-8?Q?a=FF?=é'],
    ['=?iso-2022-jp?B?GyRCJDIbKEI=?= =?iso-2022-jp?Q?=FF?= =?iso-2022-jp?B?GyRCJDIbKEI=?=', 'げ=?iso-2022-jp?Q?=FF?=げ'],
    [`=?UTF-8?B?/w==?=\r\n ${cut.join('\r\n ')}`, `=?UTF-8?B?/w==?=${subject}`],    // A character split between a word that is not text and one that is reads with the one that is, and
    // stays in the word shown as written. The third column is what Python reads of the joined bytes.
    ['=?utf-8?Q?caf=C3?= =?utf-8?Q?=A9=FF?=', 'café=?utf-8?Q?=A9=FF?=', 'café\ufffd'],
    ['=?utf-8?B?Y2Fmww==?= =?utf-8?B?qf8=?=', 'café=?utf-8?B?qf8=?=', 'café\ufffd'],
    ['=?utf-8?Q?=FF=C3?= =?utf-8?Q?=A9?=', '=?utf-8?Q?=FF=C3?=é', '\ufffdé'],
    ['=?shift_jis?Q?=82?= =?shift_jis?Q?=A0=82=7F?=', 'あ=?shift_jis?Q?=A0=82=7F?=', 'あ\ufffd\x7f'],
    ['=?euc-jp?Q?=A4?= =?euc-jp?Q?=A2=FF?=', 'あ=?euc-jp?Q?=A2=FF?=', 'あ\ufffd'],
    ['=?euc-jp?Q?=FF=A4?= =?euc-jp?Q?=A2?=', '=?euc-jp?Q?=FF=A4?=あ', '\ufffdあ'],
    // A byte that ends the character before a break is read once: the word it lies in, whose rest is no
    // text, is shown as written.
    ['=?big5?Q?=A4?= =?big5?Q?=A4=A4_?=', '中=?big5?Q?=A4=A4_?=', '中\ufffd '],
    ['=?gbk?Q?=C4?= =?gbk?Q?=E3=BA_?=', '你=?gbk?Q?=E3=BA_?=', '你\ufffd '],
    ['=?euc-kr?Q?=BE?= =?euc-kr?Q?=C8=B3_?=', '안=?euc-kr?Q?=C8=B3_?=', '안\ufffd '],
    ['=?euc-jp?Q?=A4?= =?euc-jp?Q?=B3=A4A?=', 'こ=?euc-jp?Q?=B3=A4A?=', 'こ\ufffdA'],
    // EUC-JP's codes of three bytes are not known here: one is no character of two, wherever the words part it.
    ['=?euc-jp?Q?=A4=A2=8F?= =?euc-jp?Q?=B0?= =?euc-jp?Q?=A1?=', '=?euc-jp?Q?=A4=A2=8F?==?euc-jp?Q?=B0?==?euc-jp?Q?=A1?=', 'あ丂'],
    ['=?euc-jp?Q?=8F=B0?= =?euc-jp?Q?=A1?=', '=?euc-jp?Q?=8F=B0?==?euc-jp?Q?=A1?=', '丂'],
    ['=?euc-jp?Q?=A4=A2=8F?= =?euc-jp?Q?=B0=A1?= =?euc-jp?Q?=A4=A2?=', '=?euc-jp?Q?=A4=A2=8F?==?euc-jp?Q?=B0=A1?=あ', 'あ丂あ'],
    // A word whose text is itself an encoded word reads as that text.
    ['=?utf-8?B?PT91dGYtOD9RPz00MT89?=', '=?utf-8?Q?=41?=', '=?utf-8?Q?=41?='],
    // A character begun in one word, continued in the next and cut short by the end of the run or by a bad
    // word: the words it lies in are shown as written, and the words before them read.
    ['=?utf-8?Q?=E6?= =?utf-8?Q?=97=A5?= =?utf-8?Q?=E6?= =?utf-8?Q?=97?=', '日=?utf-8?Q?=E6?==?utf-8?Q?=97?=', '日\ufffd'],
    ['=?utf-8?Q?caf=C3?= =?utf-8?Q?=A9_=E6?= =?utf-8?Q?=97?=', 'café=?utf-8?Q?=A9_=E6?==?utf-8?Q?=97?=', 'café \ufffd'],
    ['=?utf-8?B?Y2Fmww==?= =?utf-8?B?qSDm?= =?utf-8?B?lw==?= =?utf-8?B?/w==?=', 'café=?utf-8?B?qSDm?==?utf-8?B?lw==?==?utf-8?B?/w==?=',
      'café \ufffd\ufffd'],
    ['=?euc-jp?Q?=A4?= =?euc-jp?Q?=A2=8F?= =?euc-jp?Q?=B0?=', 'あ=?euc-jp?Q?=A2=8F?==?euc-jp?Q?=B0?=', 'あ\ufffd'],
    [`${cutShort.join('\r\n ')}`, `${'日'.repeat(133)}=?utf-8?Q?=E6?==?utf-8?Q?=97?=`, `${'日'.repeat(133)}\ufffd`],
    // Where the word that begins it holds text too, that word is shown whole as written.
    ['=?utf-8?Q?caf=C3=A9_=E6?= =?utf-8?Q?=97?=', '=?utf-8?Q?caf=C3=A9_=E6?==?utf-8?Q?=97?=', 'café \ufffd'],
    ['=?utf-8?Q?caf=C3=A9_=F0?= =?utf-8?Q?=9F?= =?utf-8?Q?=98?=', '=?utf-8?Q?caf=C3=A9_=F0?==?utf-8?Q?=9F?==?utf-8?Q?=98?=', 'café \ufffd'],
    ['=?utf-8?Q?caf=C3=A9_=E6?= =?utf-8?Q?=97?= =?utf-8?Q?=FF?=', '=?utf-8?Q?caf=C3=A9_=E6?==?utf-8?Q?=97?==?utf-8?Q?=FF?=',
      'café \ufffd\ufffd'],
    ['=?utf-8?Q?caf=C3=A9_=E6?= =?utf-8?Q?=97?= =?utf-8?Q?ok?=', '=?utf-8?Q?caf=C3=A9_=E6?==?utf-8?Q?=97?=ok', 'café \ufffdok'],
    ['=?utf-8?Q?caf=C3=A9?= =?utf-8?Q?=E6?= =?utf-8?Q?=97?=', 'café=?utf-8?Q?=E6?==?utf-8?Q?=97?=', 'café\ufffd'],
    ['=?utf-8?B?Y2Fmw6kg5g==?= =?utf-8?B?lw==?=', '=?utf-8?B?Y2Fmw6kg5g==?==?utf-8?B?lw==?=', 'café \ufffd'],
    ['=?euc-jp?Q?=A4=A2=8F?= =?euc-jp?Q?=B0?=', '=?euc-jp?Q?=A4=A2=8F?==?euc-jp?Q?=B0?=', 'あ\ufffd'],
    ['=?utf-8?Q?caf=C3=A9_=E6?= =?utf-8?Q?=97?= tail', '=?utf-8?Q?caf=C3=A9_=E6?==?utf-8?Q?=97?= tail', 'café \ufffd tail'],
    // A charset that is not known: its UTF-8 text reads, other bytes and a zero byte are shown as written,
    // and the words beside them read.
    ['Re =?utf-8?Q?caf=C3=A9?= =?x-unknown?Q?=FF?=', 'Re café=?x-unknown?Q?=FF?=', 'Re café\ufffd'],
    // Python's own names for Big5 and GB2312.
    ['=?big5_tw?b?pKSk5bT6uNW80MNEpOWmcg==?=', '中文測試標題文字'],
    ['=?eucgb2312_cn?b?1tDOxA==?= =?utf-8?Q?abc?=', '中文abc'],
    ['=?x-unknown?Q?a=00b?=', '=?x-unknown?Q?a=00b?=', 'a\x00b'],
    ['=?x-unknown?Q?hello?= =?x-unknown?Q?caf=C3?= =?x-unknown?Q?=A9?=', 'hellocafé', 'hellocaf\ufffd\ufffd'],
    // A line break that a word holds is text, given whole.
    [lineBreakWord, 'hi\r\nBcc: evil@evil.test'],
    ['=?utf-8?Q?a=0Db?= =?utf-8?Q?=0Ac?=', 'a\rb\nc'],
  ];
  const raws = shapes.map(([words]) => Buffer.from(`From: ${words} <a@example.org>\r\nTo: ${words} <b@example.org>\r\n` +
    `Subject: ${words}\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n` +
    `Content-Type: text/plain\r\n\r\nx\r\n--b\r\nContent-Type: application/octet-stream\r\n` +
    `Content-Disposition: attachment; filename="${words}"\r\n\r\nabc\r\n--b--\r\n`, 'latin1'));
  const wordForm = /=\?[^?\s]+\?[QB]\?[^?\s]*\?=/gi;
  const peer = python(`import codecs, email, email.utils, re
from email import policy
from email.header import decode_header, make_header
def default(words):
    return str(email.message_from_bytes(b'Subject: ' + words + b'\\r\\n\\r\\nx', policy=policy.default)['Subject'])
out = []
for h in data:
    raw = bytes.fromhex(h)
    old = email.message_from_bytes(raw)
    try: name, subject = (str(make_header(decode_header(email.utils.parseaddr(old['From'])[0]))),
                          str(make_header(decode_header(old['Subject']))))
    except (UnicodeDecodeError, UnicodeEncodeError, LookupError): name = subject = None
    new = email.message_from_bytes(raw, policy=policy.default)
    alone = {w.decode(): default(w) for w in re.findall(rb'=\\?[^?\\s]+\\?[QBqb]\\?[^?\\s]*\\?=', old['Subject'].encode())}
    lenient = ''
    for b, c in decode_header(old['Subject']):
        try: codecs.lookup(c or 'ascii')
        except LookupError: c = None
        lenient += b if isinstance(b, str) else b.decode(c or 'ascii', 'replace')
    out.append([subject, name, str(new['Subject']), next(new.iter_attachments()).get_filename(), alone, lenient])
print(json.dumps(out))`, raws.map((raw) => raw.toString('hex')));

  shapes.forEach(([words, text, joined], index) => {
    const [subject, name, subjectNow, filename, alone, lenient] = peer[index];
    if (joined !== undefined) {
      assert.equal(lenient, joined, words);
    } else if (text.includes('=?')) {
      // Python finds no text in those bytes either: it reads the same, with each word shown here as written
      // read alone, its bad bytes as U+FFFD.
      assert.equal(subject, null, words);
      assert.equal(subjectNow, text.replace(wordForm, (word) => alone[word]), words);
    } else {
      assert.deepEqual([subject, name], [text, text], words);
      // The default policy reads each Shift_JIS word alone, and finds no text in a cut character.
      if (!subjectNow.includes('\ufffd')) assert.deepEqual([subjectNow, filename], [text, text], words);
    }
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(raws[index]));
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(raws[index]));
    const attachment = mime.GetPart(1);
    const fromXml = new quorvan.Email();
    succeeds(fromXml, fromXml.SetFromXmlText(email.GetXml()));
    const mimeFromXml = new quorvan.Mime();
    succeeds(mimeFromXml, mimeFromXml.LoadXml(mime.GetXml()));
    for (const [reader, read] of [
      ['Email.Subject', () => email.Subject],
      ['Email.FromName', () => email.FromName],
      ['Email.GetToName', () => email.GetToName(0)],
      ['Email.GetAttachmentFilename', () => email.GetAttachmentFilename(0)],
      ['Mime.GetHeaderField', () => mime.GetHeaderField('Subject')],
      ['part filename', () => attachment.GetHeaderFieldAttribute('Content-Disposition', 'filename')],
      ['Email from its XML', () => fromXml.Subject],
      ['Email FromName from its XML', () => fromXml.FromName],
      ['Mime from its XML', () => mimeFromXml.GetHeaderField('Subject')],
      ['StringBuilder.Decode', () => {
        const builder = new quorvan.StringBuilder();
        builder.SetString(words.replace('\r\n', ''));
        return builder.Decode('q', 'utf-8') ? builder.GetAsString() : null;
      }],
    ]) {
      assert.equal(read(), text, `${reader}: ${JSON.stringify(words)}`);
    }
  });

  // A quoted word keeps the blank after it as well.
  const quoted = new quorvan.Email();
  succeeds(quoted, quoted.SetFromMimeBytes(Buffer.from('From: "Ann" Lee <a@example.org>\r\nTo: "Bo" =?utf-8?Q?M=C3=BCller?= <b@example.org>\r\nSubject: s\r\n\r\nx\r\n')));
  assert.deepEqual([quoted.FromName, quoted.GetToName(0)], python(`import email.utils
print(json.dumps([email.utils.parseaddr(a)[0] for a in data]))`, ['"Ann" Lee <a@example.org>', '"Bo" Müller <b@example.org>']));
});

// Header text is decoded once, where it is read: no getter, XML form, reply or forward decodes it again, so a
// word whose text is itself an encoded word, or a word shown as written that reads otherwise alone, comes back
// as the same text from every member. Python's email says what that text is.
test('header text is decoded once, by every member that gives it back', () => {
  const wordOf = (text) => `=?utf-8?B?${Buffer.from(text).toString('base64')}?=`;
  // [the Subject as it comes, what every member gives, or null where Python reads it so]
  const shapes = [
    [wordOf('=?utf-8?Q?=41?=')],
    [wordOf('=?x-unknown?Q?=FF?= cafe')],
    [`Re: ${wordOf('x =?iso-8859-1?Q?Andr=E9?= y')}`],
    ['=?euc-jp?B?pA==?= =?euc-jp?B?s6TzpMukwaQ=?=', '\u3053=?euc-jp?B?s6TzpMukwaQ=?='],
    ['=?big5?Q?=A4?= =?big5?Q?=A4=A4_?=', '\u4e2d=?big5?Q?=A4=A4_?='],
    ['=?utf-8?Q?caf=C3=A9?= plain'],
    ['plain =?x-unknown?Q?=FF?=', 'plain =?x-unknown?Q?=FF?='],
  ];
  const raws = shapes.map(([subject]) => Buffer.from(`From: a@example.org\r\nTo: b@example.org\r\nSubject: ${subject}\r\n` +
    'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nx\r\n'));
  const peer = python(`import email
from email import policy
print(json.dumps([str(email.message_from_bytes(bytes.fromhex(h), policy=policy.default)['Subject']) for h in data]))`,
  raws.map((raw) => raw.toString('hex')));
  const afterPrefix = (prefix) => (text) => (text?.startsWith(prefix) ? text.slice(prefix.length) : `(${text})`);
  const members = {
    'Email.Subject': (e) => e.Subject,
    'Email.GetHeaderField': (e) => e.GetHeaderField('Subject'),
    'Email.GetHeaderFieldValue': (e) => e.GetHeaderFieldValue(2),
    'Mime.GetHeaderField': (e, m) => m.GetHeaderField('Subject'),
    'Mime.GetHeaderFieldValue': (e, m) => m.GetHeaderFieldValue(2),
    'Email.GetXml, LoadXmlString': (e) => {
      const x = new quorvan.Email();
      return x.LoadXmlString(e.GetXml()) ? x.Subject : null;
    },
    'Email.GetXml, SetFromXmlText': (e) => {
      const x = new quorvan.Email();
      return x.SetFromXmlText(e.GetXml()) ? x.Subject : null;
    },
    'Mime.GetXml, LoadXml': (e, m) => {
      const x = new quorvan.Mime();
      return x.LoadXml(m.GetXml()) ? x.GetHeaderField('Subject') : null;
    },
    'EmailBundle.GetXml, LoadXmlString': (e) => {
      const bundle = new quorvan.EmailBundle();
      bundle.AddEmail(e);
      const back = new quorvan.EmailBundle();
      return back.LoadXmlString(bundle.GetXml()) ? back.GetEmail(0)?.Subject : null;
    },
    'MailMan.LoadXmlString': (e) => {
      const bundle = new quorvan.EmailBundle();
      bundle.AddEmail(e);
      return new quorvan.MailMan().LoadXmlString(bundle.GetXml())?.GetEmail(0)?.Subject;
    },
    'Email.CreateReply': (e) => afterPrefix('RE: ')(e.CreateReply()?.Subject),
    'Email.CreateForward': (e) => afterPrefix('FW: ')(e.CreateForward()?.Subject),
    'Email.CreateReply, GetMimeBinary, read again': (e) => {
      const x = new quorvan.Email();
      return x.SetFromMimeBytes(e.CreateReply().GetMimeBinary()) ? afterPrefix('RE: ')(x.Subject) : null;
    },
    'Email.GetMimeBinary, read again': (e) => {
      const x = new quorvan.Email();
      return x.SetFromMimeBytes(e.GetMimeBinary()) ? x.Subject : null;
    },
    'Mime.GetMimeBytes, read again': (e, m) => {
      const x = new quorvan.Mime();
      return x.LoadMimeBytes(m.GetMimeBytes()) ? x.GetHeaderField('Subject') : null;
    },
  };
  shapes.forEach(([subject, ours], index) => {
    const text = ours ?? peer[index];
    if (ours === undefined) assert.ok(!text.includes('\ufffd'), subject);
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(raws[index]));
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(raws[index]));
    assert.equal(email.GetHeaderFieldName(2), 'Subject');
    for (const [member, read] of Object.entries(members)) {
      assert.equal(read(email, mime), text, `${member}: ${JSON.stringify(subject)}`);
    }
  });
});

// A zero byte decoded from a word comes back in the text, whatever the charset; the writers refuse it.
test('a zero byte in an encoded word reads as the same character in every charset', () => {
  const words = ['=?utf-8?Q?a=00b?=', '=?utf-8?B?YQBi?=', '=?iso-8859-1?Q?a=00b?=', '=?utf-16be?B?AGEAAABi?='];
  for (const word of words) {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(Buffer.from(`From: a@example.org\r\nSubject: ${word}\r\n\r\nx\r\n`)));
    assert.equal(email.Subject, 'a\u0000b', word);
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(Buffer.from(`Subject: ${word}\r\n\r\nx\r\n`)));
    assert.equal(mime.GetHeaderField('Subject'), 'a\u0000b', word);
  }
});

// Raw header bytes that are not text in the header's charset go into every XML form as a word of the "8bit"
// charset, and come back from it as the same bytes, never as U+FFFD; an ordinary field is unchanged.
test('the XML forms keep raw header bytes that are not text in the header charset, and read them back as they were', () => {
  const raw = Buffer.from('From: J\x81y <a@example.org>\r\nTo: b@example.org\r\nSubject: x\x81y\r\nX-A: p\x81q\r\n' +
    'X-B: café\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=windows-1252; name="f\x81g.txt"\r\n\r\nhi\r\n', 'latin1');
  const writers = {
    'Email.GetXml': [() => new quorvan.Email(), (e) => e.SetFromMimeBytes(raw), (e) => e.GetXml(), (e, x) => e.SetFromXmlText(x)],
    'Email.SaveXml': [() => new quorvan.Email(), (e) => e.SetFromMimeBytes(raw),
      (e) => (e.SaveXml(folder.path('e.xml')) ? folder.read('e.xml', 'utf8') : null), (e) => e.LoadXml(folder.path('e.xml'))],
    'Mime.GetXml': [() => new quorvan.Mime(), (m) => m.LoadMimeBytes(raw), (m) => m.GetXml(), (m, x) => m.LoadXml(x)],
    'Mime.SaveXml': [() => new quorvan.Mime(), (m) => m.LoadMimeBytes(raw),
      (m) => (m.SaveXml(folder.path('m.xml')) ? folder.read('m.xml', 'utf8') : null), (m) => m.LoadXmlFile(folder.path('m.xml'))],
  };
  const written = [];
  for (const [writer, [make, load, write, read]] of Object.entries(writers)) {
    const object = make();
    succeeds(object, load(object));
    const xml = succeeds(object, write(object));
    assert.ok(!xml.includes('\ufffd'), `${writer}\n${xml}`);
    const copy = make();
    succeeds(copy, read(copy, xml));
    written.push(Buffer.from(copy instanceof quorvan.Email ? copy.GetMimeBinary() : copy.GetMimeBytes()));
    // Twice over, the same.
    const again = make();
    succeeds(again, read(again, write(copy)));
    assert.equal(Buffer.from(again instanceof quorvan.Email ? again.GetMimeBinary() : again.GetMimeBytes()).toString('hex'),
      written.at(-1).toString('hex'), writer);
  }
  const read = python(`import email
out = []
for h in data:
    m = email.message_from_bytes(bytes.fromhex(h))
    raw = {k.lower(): v for k, v in m.raw_items()}
    out.append([raw[k].encode('ascii', 'surrogateescape').hex() for k in ('from', 'subject', 'x-a', 'content-type')] + [str(m['X-B'])])
print(json.dumps(out))`, written.map((bytes) => bytes.toString('hex')));
  Object.keys(writers).forEach((writer, index) => {
    const [from, subject, a, type, b] = read[index];
    assert.ok(Buffer.from(from, 'hex').includes(Buffer.from('J\x81y', 'latin1')), `${writer} From`);
    assert.equal(Buffer.from(subject, 'hex').toString('latin1'), 'x\x81y', `${writer} Subject`);
    assert.equal(Buffer.from(a, 'hex').toString('latin1'), 'p\x81q', `${writer} X-A`);
    assert.ok(Buffer.from(type, 'hex').includes(Buffer.from('f\x81g.txt', 'latin1')), `${writer} Content-Type`);
    assert.match(b, /caf/, `${writer} X-B`);
  });
});

// 8-bit UTF-8 text beside an encoded word is read as UTF-8, as Python reads it, whatever charset the word
// names and whether or not the word reads: the writers and the XML forms give it back as the same text,
// however often it goes round, with or without MIME-Version.
test('8-bit text beside an encoded word of another charset reads as UTF-8 and keeps its text through every XML round trip', () => {
  const words = ['=?windows-1252?Q?=81?=', '=?x-unknown?Q?=FF?=', '=?utf-8?Q?=FF?=', '=?iso-8859-1?Q?=E9?=', '=?utf-8?Q?=C3=A9?='];
  const heads = ['', 'MIME-Version: 1.0\r\n', 'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n'];
  const sources = words.flatMap((word) => heads.map((head) => ({
    word, head, raw: Buffer.from(`From: a@example.org\r\nTo: b@example.org\r\nSubject: café ${word}\r\n${head}\r\nx\r\n`),
  })));
  const peer = python(`import email, email.policy
print(json.dumps([str(email.message_from_bytes(bytes.fromhex(h), policy=email.policy.default)['Subject']) for h in data]))`,
  sources.map(({ raw }) => raw.toString('hex')));
  const email = (raw) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(raw)); return e; };
  const bundleOf = (e) => { const b = new quorvan.EmailBundle(); succeeds(b, b.AddEmail(e)); return b; };
  const xmlFile = (text) => folder.write('round.xml', text);
  const trips = {
    'Email.GetXml, LoadXmlString': (e) => { const c = new quorvan.Email(); succeeds(c, c.LoadXmlString(e.GetXml())); return c; },
    'Email.GetXml, LoadXml': (e) => { const c = new quorvan.Email(); succeeds(c, c.LoadXml(xmlFile(e.GetXml()))); return c; },
    'Email.GetXml, MailMan.LoadXmlEmailString': (e) => new quorvan.MailMan().LoadXmlEmailString(e.GetXml()),
    'EmailBundle.GetXml, LoadXmlString': (e) => {
      const b = new quorvan.EmailBundle();
      succeeds(b, b.LoadXmlString(bundleOf(e).GetXml()));
      return b.GetEmail(0);
    },
    'EmailBundle.GetXml, LoadXml': (e) => {
      const b = new quorvan.EmailBundle();
      succeeds(b, b.LoadXml(xmlFile(bundleOf(e).GetXml())));
      return b.GetEmail(0);
    },
    'EmailBundle.AddEmail': (e) => bundleOf(e).GetEmail(0),
    'GetMimeBinary, SetFromMimeBytes': (e) => email(e.GetMimeBinary()),
    'Mime.GetXml, LoadXml': (e) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(e.GetMimeBinary()));
      const c = new quorvan.Mime();
      succeeds(c, c.LoadXml(m.GetXml()));
      return email(c.GetMimeBytes());
    },
  };
  const wordForm = /=\?[^?\s]+\?[QB]\?[^?\s]*\?=/gi;
  sources.forEach(({ word, head, raw }, index) => {
    const loaded = email(raw);
    // Python shows a word that does not read as U+FFFD, where it is shown here as written.
    assert.equal(loaded.Subject.replace(wordForm, '\ufffd'), peer[index], `${word} ${JSON.stringify(head)}`);
    for (const [trip, go] of Object.entries(trips)) {
      let copy = loaded;
      for (let round = 1; round <= 3; round++) {
        copy = go(copy);
        assert.equal(copy.Subject, loaded.Subject, `${trip} round ${round}: ${word} ${JSON.stringify(head)}`);
      }
    }
  });
});

// A part labelled 7bit whose bytes are 8-bit is written 8bit by every writer, whichever order set them; text
// given with 7bit to SetBodyFromEncoded is written in the part's charset. Python reads what each wrote.
test('a 7bit label over 8-bit text is written 8bit by every Mime writer, in the part charset', () => {
  const setups = {
    'SetBody, then Encoding 7bit': (m) => { m.SetBody('café€'); m.Encoding = '7bit'; return true; },
    'SetBodyFromEncoded 7bit': (m) => m.SetBodyFromEncoded('7bit', 'café€'),
    'SetBodyFromEncoded 8bit': (m) => m.SetBodyFromEncoded('8bit', 'café€'),
    'SetBody, then a 7bit header field': (m) => m.SetBody('café€') && m.SetHeaderField('Content-Transfer-Encoding', '7bit'),
  };
  const bd = () => new quorvan.BinData();
  const writers = {
    // The text writers give the message as text, which Python is given in the charset it names.
    GetMime: (m) => m.GetMime(),
    GetMimeSb: (m) => sbText((sb) => m.GetMimeSb(sb)),
    GetMimeBytes: (m) => Buffer.from(m.GetMimeBytes()),
    GetMimeBd: (m) => { const data = bd(); return m.GetMimeBd(data) ? Buffer.from(data.GetBinary()) : null; },
    SaveMime: (m) => (m.SaveMime(folder.path('7.eml')) ? fs.readFileSync(folder.path('7.eml')) : null),
    'the XML form': (m) => { const copy = new quorvan.Mime(); return copy.LoadXml(m.GetXml()) ? Buffer.from(copy.GetMimeBytes()) : null; },
  };
  const made = [];
  for (const [setup, set] of Object.entries(setups)) {
    for (const [writer, write] of Object.entries(writers)) {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.SetBodyFromPlainText('x'));
      mime.Charset = 'windows-1252';
      succeeds(mime, set(mime));
      const bytes = write(mime);
      assert.ok(mime.LastMethodSuccess && bytes, `${setup} ${writer}\n${mime.LastErrorText}`);
      made.push([`${setup} ${writer}`, bytes]);
    }
  }
  const read = python(`import email
out = []
for h in data:
    m = email.message_from_bytes(h.encode('windows-1252') if isinstance(h, str) else bytes.fromhex(h['hex']))
    out.append([m['Content-Transfer-Encoding'], m.get_payload(decode=True).rstrip(b'\\r\\n').hex(), m.get_content_charset()])
print(json.dumps(out))`, made.map(([, written]) => (typeof written === 'string' ? written : { hex: written.toString('hex') })));
  made.forEach(([row], index) => assert.deepEqual(read[index], ['8bit', '636166e980', 'windows-1252'], row));

  // Text that the charset cannot carry fails, and leaves the part as it was.
  const mime = new quorvan.Mime();
  succeeds(mime, mime.SetBodyFromPlainText('x'));
  mime.Charset = 'windows-1252';
  const before = Buffer.from(mime.GetMimeBytes()).toString('hex');
  fails(mime, mime.SetBodyFromEncoded('8bit', '日本'), 'windows-1252');
  assert.equal(Buffer.from(mime.GetMimeBytes()).toString('hex'), before);
});

// The members that rewrite an HTML body, or copy it into a page, read it whole: one not all text in its charset
// fails naming it, with the e-mail unchanged and no page written; an ordinary one is rewritten with every
// character, as Python reads it.
test('members that rewrite an HTML or plain body not all text in its charset fail without losing a byte', () => {
  const image = '<img src="data:image/png;base64,QQ1CCkM=">';
  const html = (hex) => Buffer.concat([Buffer.from('<p>c'), Buffer.from(hex, 'hex'), Buffer.from(`!${image}</p>`)]);
  const members = [
    ['UnSpamify', 'text/html', (e) => (e.UnSpamify(), e.LastMethodSuccess)],
    ['ConvertInlineImages', 'text/html', (e) => e.ConvertInlineImages()],
    ['CreateTempMht', 'text/html', (e) => e.CreateTempMht(folder.path('h.mht'))],
    ['CreateTempMht', 'text/plain', (e) => e.CreateTempMht(folder.path('p.mht'))],
    ['AspUnpack2', 'text/plain', (e) => e.AspUnpack2('u_', folder.path(''), '', false)],
  ];
  for (const [charset, hex] of broken.filter(([charset]) => charset !== 'us-ascii' && charset !== 'utf-8')) {
    for (const [name, type, call] of members) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(message(charset, html(hex), type)));
      const before = e.GetMimeBinary().toString('hex');
      fs.rmSync(folder.path(type === 'text/html' ? 'h.mht' : 'p.mht'), { force: true });
      fails(e, call(e) || false, new RegExp(charset, 'i'));
      assert.equal(e.GetMimeBinary().toString('hex'), before, `${charset} ${name} ${type}`);
      assert.ok(!fs.existsSync(folder.path(type === 'text/html' ? 'h.mht' : 'p.mht')), `${name} wrote`);
    }
  }
  const made = [];
  const rows = [];
  for (const [charset, hex] of ordinary) {
    for (const [name, type, call] of members) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(message(charset, html(hex), type)));
      const result = call(e);
      assert.ok(result, `${charset} ${name}`);
      // The page that AspUnpack2 returns stands as the HTML part of a message, for Python to read alike.
      made.push(name === 'CreateTempMht' ? fs.readFileSync(result) : name === 'AspUnpack2'
        ? Buffer.concat([Buffer.from('Content-Type: text/html; charset=utf-8\r\n\r\n'), result]) : e.GetMimeBinary());
      rows.push([charset, hex, name, type]);
    }
  }
  const read = python(`
import email
out = []
for raw in data:
    m = email.message_from_bytes(bytes.fromhex(raw))
    out.append(''.join(p.get_payload(decode=True).decode(p.get_content_charset() or 'ascii')
                       for p in m.walk() if p.get_content_type() == 'text/html'))
print(json.dumps(out))`, made.map((bytes) => bytes.toString('hex')));
  rows.forEach(([charset, hex, name, type], i) => {
    const want = python(`print(json.dumps(bytes.fromhex(data[0]).decode(data[1])))`, [hex, charset]);
    // A plain body goes into the page escaped, so its text stands between the markup.
    const text = type === 'text/plain' ? want.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;') : want;
    assert.ok(read[i].includes(`c${text}!`), `${charset} ${name} ${type}: ${read[i]}`);
  });
});

// A reply, a forward and a report quote the original's header, decoded, into a body that came as us-ascii or
// in a charset of its own: the body goes in a charset that holds the quoted text, under an encoding that
// holds its bytes, so that every writer writes it, aiosmtpd takes it and Python reads the quoted text.
test('a reply, forward or report quoting a header beyond ASCII is labelled so by every writer, as Python and aiosmtpd read it', () => {
  const head = 'From: =?utf-8?q?J=C3=BCrgen?= <ann@example.com>\r\nTo: =?iso-8859-1?q?Zo=EB?= <bob@example.org>\r\n' +
    'Subject: =?utf-8?q?R=C3=A9union?=\r\nDate: Thu, 31 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n';
  const part = (type, charset, body, cte = '') => `Content-Type: ${type}; charset="${charset}"\r\n${cte}\r\n${body}\r\n`;
  const sources = {
    multipart: `${head}Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n${part('text/plain', 'us-ascii', 'hello')}--b--\r\n`,
    'single part': head + part('text/plain', 'us-ascii', 'hello'),
    'HTML only': `${head}Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n${part('text/html', 'us-ascii', '<p>hello</p>')}--b--\r\n`,
    '8-bit alternative': `${head}Content-Type: multipart/alternative; boundary="b"\r\n\r\n` +
      `--b\r\n${part('text/plain', 'iso-8859-1', 'caf\xe9', 'Content-Transfer-Encoding: 8bit\r\n')}` +
      `--b\r\n${part('text/html', 'iso-8859-1', '<p>caf\xe9</p>', 'Content-Transfer-Encoding: 8bit\r\n')}--b--\r\n`,
    // As Python's compat32 policy writes a message whose Subject it was given as a Header.
    compat32: python(`
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.header import Header
m = MIMEMultipart(); m['From'] = 'ann@example.com'; m['To'] = 'bob@example.org'
m['Subject'] = Header('Réunion', 'utf-8'); m.attach(MIMEText('hello', 'plain', 'us-ascii'))
print(json.dumps(m.as_string().replace('\\n', '\\r\\n')))`, null),
  };
  const report = 'Réunion reçue';
  const derivations = {
    CreateReply: (e) => e.CreateReply(),
    CreateForward: (e) => e.CreateForward(),
    CreateDsn: (e) => e.CreateDsn(report, '<Final-Recipient>rfc822; bob@example.org</Final-Recipient>', true),
    CreateMdn: (e) => e.CreateMdn(report, '<Final-Recipient>rfc822; bob@example.org</Final-Recipient>', true),
  };
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtp.port, SmtpUsername: 'ann',
    SmtpPassword: 'secret pw', RequireSslCertVerify: false, ReadTimeout: 20 });
  const sentBefore = fs.readdirSync(smtp.mail.path('')).filter((name) => name.endsWith('.eml')).length;
  const rows = [];
  const sends = [];
  for (const [source, raw] of Object.entries(sources)) {
    for (const [derivation, derive] of Object.entries(derivations)) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(Buffer.from(raw, 'latin1')));
      const made = succeeds(e, derive(e));
      const row = `${source} ${derivation}`;
      const want = derivation === 'CreateDsn' || derivation === 'CreateMdn' ? [report] :
        ['Subject: Réunion', ...(source === 'compat32' ? [] : ['Jürgen', 'Zoë'])];
      rows.push({ row: `${row} GetMime`, mime: Buffer.from(succeeds(made, made.GetMime())).toString('hex'), want });
      rows.push({ row: `${row} GetMimeBinary`, mime: made.GetMimeBinary().toString('hex'), want });
      rows.push({ row: `${row} RenderToMimeBytes`, mime: succeeds(mailman, mailman.RenderToMimeBytes(made)).toString('hex'), want });
      made.AddTo('', 'bob@example.org');
      succeeds(mailman, mailman.SendEmail(made));
      sends.push({ row: `${row} SendEmail`, want });
    }
  }
  const sent = fs.readdirSync(smtp.mail.path('')).filter((name) => name.endsWith('.eml')).sort((a, b) => parseInt(a) - parseInt(b))
    .slice(sentBefore).map((name) => { const text = fs.readFileSync(smtp.mail.path(name)); return text.subarray(text.indexOf('\n') + 1); });
  assert.equal(sent.length, sends.length);
  sends.forEach((send, i) => rows.push({ ...send, mime: sent[i].toString('hex') }));
  // Every text part: its bytes fit its transfer encoding, and the first holds the quoted text.
  const wrong = python(`
import email, email.policy
out = []
for r in data:
    m = email.message_from_bytes(bytes.fromhex(r['mime']), policy=email.policy.default)
    texts = [p for p in m.walk() if p.get_content_maintype() == 'text']
    problems = [type(d).__name__ for p in m.walk() for d in p.defects]
    for p in texts:
        raw = p.get_payload(decode=False).encode('utf-8', 'surrogateescape')
        if p.get('Content-Transfer-Encoding', '7bit').lower() == '7bit' and any(b > 127 for b in raw):
            problems.append('8-bit bytes under 7bit')
    try:
        text = texts[0].get_content()
        problems += ['missing ' + w for w in r['want'] if w not in text]
    except Exception as e:
        problems.append('unreadable: %s' % e)
    if problems: out.append([r['row'], problems])
print(json.dumps(out))`, rows);
  assert.deepEqual(wrong, []);
});

// A line break that a received word holds is read whole, and every writer that carries the text on writes it
// in an encoded word again, never as a line of its own: Python finds no Bcc field, and the text that came.
test('a line break from an encoded word goes back into an encoded word on every path that writes the text', () => {
  const text = 'hi\r\nBcc: evil@evil.test';
  const raw = Buffer.from(`From: ${lineBreakWord} <ann@example.com>\r\nTo: bob@example.org\r\nSubject: ${lineBreakWord}\r\n` +
    `X-Note: ${lineBreakWord}\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n`);
  const longText = `${'a name too long for one encoded word '.repeat(3)}\r\nBcc: evil@evil.test`;
  const longName = Buffer.from(raw.toString().replace(`From: ${lineBreakWord}`,
    `From: =?utf-8?B?${Buffer.from(longText).toString('base64')}?=`));
  const loaded = (bytes = raw) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(bytes));
    return e;
  };
  // The getters of addresses give the name whole, its line break a quoted pair in the address text.
  const withReplyTo = new quorvan.Email();
  succeeds(withReplyTo, withReplyTo.SetFromMimeBytes(Buffer.from(raw.toString().replace('To: ', `Reply-To: ${lineBreakWord} <r@example.com>\r\nTo: `))));
  const quoted = text.replace(/[\r\n]/g, '\\$&');
  assert.deepEqual([withReplyTo.From, withReplyTo.ReplyTo, withReplyTo.FromName],
    [`"${quoted}" <ann@example.com>`, `"${quoted}" <r@example.com>`, text]);
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtp.port, SmtpUsername: 'ann',
    SmtpPassword: 'secret pw', RequireSslCertVerify: false, ReadTimeout: 20 });
  const sentBefore = fs.readdirSync(smtp.mail.path('')).filter((name) => name.endsWith('.eml')).length;
  // [path, the bytes written, the fields that hold the text, the name that the To field holds]
  const rows = [];
  const add = (row, bytes, fields, toName = null) => rows.push({ row, mime: Buffer.from(bytes).toString('hex'), fields, toName });
  const set = (fill) => {
    const e = new quorvan.Email();
    e.From = 'ann@example.com';
    e.AddTo('', 'bob@example.org');
    fill(e);
    return e;
  };
  const writers = {
    GetMimeBinary: (e) => e.GetMimeBinary(),
    GetMime: (e) => succeeds(e, e.GetMime()),
    RenderToMimeBytes: (e) => succeeds(mailman, mailman.RenderToMimeBytes(e)),
  };
  const emails = {
    // Written again, not as it came: the charset of the header changed.
    'loaded, Charset utf-8': [() => { const e = loaded(); e.Charset = 'utf-8'; return e; }, ['Subject', 'X-Note']],
    CreateReply: [() => succeeds(loaded(), loaded().CreateReply()), ['Subject'], 'RE: '],
    // A name that no one line holds is written in encoded words of its own, the line break among them.
    'CreateReply, a long name': [() => { const e = loaded(longName); return succeeds(e, e.CreateReply()); }, ['Subject'], 'RE: '],
    CreateForward: [() => succeeds(loaded(), loaded().CreateForward()), ['Subject'], 'FW: '],
    'Subject given the word': [() => set((e) => { e.Subject = lineBreakWord; }), ['Subject']],
    'AddHeaderField given the word': [() => set((e) => succeeds(e, e.AddHeaderField('X-Note', lineBreakWord))), ['X-Note']],
    'Email XML string': [() => { const e = new quorvan.Email(); succeeds(e, e.LoadXmlString(loaded().GetXml())); return e; }, ['Subject', 'X-Note']],
    'Email XML file': [() => { const e = new quorvan.Email(); succeeds(e, e.LoadXml(folder.write('lb.xml', loaded().GetXml()))); return e; }, ['Subject', 'X-Note']],
  };
  const sends = [];
  for (const [name, [make, fields, prefix = '']] of Object.entries(emails)) {
    const e = make();
    for (const field of fields) assert.equal(e.GetHeaderField(field), (field === 'Subject' ? prefix : '') + text, `${name} ${field}`);
    const wants = fields.map((field) => [field, (field === 'Subject' ? prefix : '') + text]);
    const toName = { CreateReply: text, 'CreateReply, a long name': longText }[name] ?? null;
    if (toName) assert.equal(e.GetToName(0), toName);
    for (const [writer, write] of Object.entries(writers)) add(`${name} ${writer}`, write(e), wants, toName);
    if (!e.NumTo) e.AddTo('', 'bob@example.org');
    succeeds(mailman, mailman.SendEmail(e));
    sends.push({ row: `${name} SendEmail`, fields: wants, toName });
  }
  const mime = () => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(raw)); return m; };
  const mimes = {
    'Mime.SetHeaderField given the word': () => { const m = new quorvan.Mime(); succeeds(m, m.SetHeaderField('Subject', lineBreakWord)); return m; },
    'Mime.Charset utf-8': () => { const m = mime(); m.Charset = 'utf-8'; return m; },
    'Mime XML': () => { const m = new quorvan.Mime(); succeeds(m, m.LoadXml(mime().GetXml())); return m; },
  };
  for (const [name, make] of Object.entries(mimes)) {
    const m = make();
    assert.equal(m.GetHeaderField('Subject'), text, name);
    add(`${name} GetMimeBytes`, succeeds(m, m.GetMimeBytes()), [['Subject', text]]);
    add(`${name} GetMime`, succeeds(m, m.GetMime()), [['Subject', text]]);
  }
  // A caller's own text with the line break is refused, as before.
  const caller = new quorvan.Email();
  assert.throws(() => { caller.Subject = text; }, RangeError);
  fails(caller, caller.AddHeaderField('X-Note', text));

  const sent = fs.readdirSync(smtp.mail.path('')).filter((name) => name.endsWith('.eml')).sort((a, b) => parseInt(a) - parseInt(b))
    .slice(sentBefore).map((name) => { const bytes = fs.readFileSync(smtp.mail.path(name)); return bytes.subarray(bytes.indexOf('\n') + 1); });
  assert.equal(sent.length, sends.length);
  sends.forEach((send, i) => rows.push({ ...send, mime: sent[i].toString('hex') }));
  const wrong = python(`
import email, email.utils
from email.header import decode_header, make_header
out = []
for r in data:
    m = email.message_from_bytes(bytes.fromhex(r['mime']))
    problems = [k for k in m.keys() if k.lower() == 'bcc']
    for field, want in r['fields']:
        got = str(make_header(decode_header(m[field]))) if m[field] is not None else None
        if got != want: problems.append([field, got])
    if r['toName'] is not None:
        name = str(make_header(decode_header(email.utils.parseaddr(m['To'])[0])))
        if name != r['toName']: problems.append(['To', name])
    if problems: out.append([r['row'], problems])
print(json.dumps(out))`, rows);
  assert.deepEqual(wrong, []);
});

// A received 8-bit field goes out in its bytes while the caller sets nothing; setting the charset, to any name,
// the label's own included, makes it in that charset, as Python reads it. A body set sets no field: under a label
// that still reads the text, the field goes as it came, so it reads as the received message does.
test('a charset set to the label the part came with makes received 8-bit fields in it, on every writer and the send', () => {
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtp.port, SmtpUsername: 'ann',
    SmtpPassword: 'secret pw', RequireSslCertVerify: false, ReadTimeout: 20 });
  // [label, the Subject's bytes, its text]
  const labels = [
    ['iso-8859-1', Buffer.from('caf\xe9 na\xefve', 'latin1'), 'café naïve'],
    ['windows-1252', Buffer.from('caf\xe9 \x80', 'latin1'), 'café €'],
    ['koi8-r', Buffer.from('d0d2c9d7c5d4', 'hex'), 'привет'],
  ];
  const email = (raw) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(raw)); return e; };
  const mime = (raw) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(raw)); return m; };
  // [case, what it writes, whether the field goes as it came]
  const cases = (label) => [
    ['nothing set', (raw) => email(raw).GetMimeBinary(), true],
    ['Mime, nothing set', (raw) => mime(raw).GetMimeBytes(), true],
    ['Email.Body set', (raw) => { const e = email(raw); e.Body = 'new body'; return e.GetMimeBinary(); }, true],
    ['Mime.SetBody', (raw) => { const m = mime(raw); succeeds(m, m.SetBody('new body')); return m.GetMimeBytes(); }, true],
    ...[label, label.toUpperCase(), 'utf-8'].flatMap((name) => [
      [`Email.Charset ${name}`, (raw) => { const e = email(raw); e.Charset = name; return e.GetMimeBinary(); }, false],
      [`Email.Charset ${name}, sent`, (raw) => {
        const e = email(raw);
        e.Charset = name;
        succeeds(mailman, mailman.SendEmail(e));
        const sent = fs.readdirSync(smtp.mail.path('')).filter((file) => file.endsWith('.eml'))
          .sort((a, b) => parseInt(a) - parseInt(b)).at(-1);
        const bytes = fs.readFileSync(smtp.mail.path(sent));
        return bytes.subarray(bytes.indexOf('\n') + 1);
      }, false],
      [`Mime.Charset ${name}`, (raw) => { const m = mime(raw); m.Charset = name; return m.GetMimeBytes(); }, false],
    ]),
  ];
  const rows = [];
  const wrong = [];
  for (const [label, bytes, text] of labels) {
    const line = Buffer.concat([Buffer.from('Subject: '), bytes]);
    const raw = Buffer.concat([Buffer.from('From: a@example.test\r\nTo: b@example.test\r\n'), line,
      Buffer.from(`\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=${label}\r\n\r\nbody\r\n`)]);
    for (const [name, write, asCame] of cases(label)) {
      const out = Buffer.from(write(raw));
      const where = `${label}: ${name}`;
      const header = out.subarray(0, out.indexOf('\r\n\r\n'));
      if (header.includes(line) !== asCame || (!asCame && !header.every((byte) => byte < 0x80)))
        wrong.push(`${where}: ${header.toString('latin1')}`);
      rows.push({ where, want: asCame ? null : text, hex: out.toString('hex'), source: raw.toString('hex') });
    }
  }
  const read = python(`import email, email.policy
subject = lambda h: str(email.message_from_bytes(bytes.fromhex(h), policy=email.policy.default)['subject'])
print(json.dumps([[subject(r['hex']), subject(r['source'])] for r in data]))`, rows);
  // Python reads a field made again as the text; one that went as it came as it reads the received message.
  rows.forEach(({ where, want }, i) => { if (read[i][0] !== (want ?? read[i][1])) wrong.push(`${where}: Python ${read[i][0]}`); });
  assert.deepEqual(wrong, []);
});

// A name that an encoded word gives a quote, a backslash or a line break is given back quoted, so that the
// address text names the mailbox it came with.
test('every getter of an address text quotes a decoded name so that Python reads the same mailbox', () => {
  const word = (text) => `=?utf-8?B?${Buffer.from(text).toString('base64')}?=`;
  const names = ['x" <evil@evil.test>\r\n', 'x\\" <evil@evil.test>', 'a\r\nb', 'Ann Lee'];
  const getters = {
    From: ['From', (e) => e.From],
    ReplyTo: ['Reply-To', (e) => e.ReplyTo],
    Sender: ['Sender', (e) => e.Sender],
    GetTo: ['To', (e) => e.GetTo(0)],
    GetCC: ['Cc', (e) => e.GetCC(0)],
    GetBcc: ['Bcc', (e) => e.GetBcc(0)],
    'EmailBundle.GetEmail': ['From', (e) => { const b = new quorvan.EmailBundle(); succeeds(b, b.AddEmail(e)); return b.GetEmail(0).From; }],
    'Email.GetXml, LoadXmlString': ['To', (e) => { const c = new quorvan.Email(); succeeds(c, c.LoadXmlString(e.GetXml())); return c.GetTo(0); }],
  };
  const rows = [];
  for (const name of names) {
    for (const [getter, [field, get]] of Object.entries(getters)) {
      const e = new quorvan.Email();
      const others = ['From', 'To'].filter((own) => own !== field).map((own) => `${own}: ${own[0].toLowerCase()}@example.org\r\n`).join('');
      succeeds(e, e.SetFromMimeBytes(Buffer.from(`${others}${field}: ${word(name)} <m@example.org>\r\nSubject: s\r\n\r\nx\r\n`)));
      rows.push({ getter, name, text: get(e) });
    }
  }
  const peer = python(`import email.utils
print(json.dumps([email.utils.getaddresses([t]) for t in data]))`, rows.map(({ text }) => text));
  rows.forEach(({ getter, name, text }, index) => {
    assert.deepEqual(peer[index], [[name, 'm@example.org']], `${getter} ${JSON.stringify(name)}: ${JSON.stringify(text)}`);
  });
});

// A received file name is held decoded; a part made again from it gives it to its field in a word.
test('a received single-part file name that decodes to a line break is written by every writer, in a word', () => {
  const word = `=?utf-8?B?${Buffer.from('a\r\nb.txt').toString('base64')}?=`;
  const raw = Buffer.from('From: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
    `Content-Type: text/plain; charset=utf-8\r\nContent-Disposition: attachment; filename="${word}"\r\n\r\nbody\r\n`);
  const email = () => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(raw)); return e; };
  const writers = {
    'Email.GetMime': () => email().GetMime(),
    'Email.GetMimeBinary': () => email().GetMimeBinary()?.toString(),
    'MailMan.RenderToMime': () => new quorvan.MailMan().RenderToMime(email()),
    'Email.SaveEml': () => { const e = email(); succeeds(e, e.SaveEml(folder.path('s.eml'))); return fs.readFileSync(folder.path('s.eml'), 'utf8'); },
    'Mime.Disposition, GetMime': () => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(raw));
      m.Disposition = 'inline';
      return m.GetMime();
    },
  };
  const texts = Object.entries(writers).map(([writer, write]) => {
    const text = write();
    assert.equal(typeof text, 'string', writer);
    assert.doesNotMatch(text.replace(/\r\n/g, ''), /[\r\n]/, `${writer}: a bare line break`);
    return text;
  });
  const peer = python(`import email, email.policy
out = []
for t in data:
    m = email.message_from_string(t, policy=email.policy.default)
    out.append([p.get_filename() for p in m.walk() if p.get_filename()])
print(json.dumps(out))`, texts);
  for (const names of peer) assert.deepEqual(names, ['a\r\nb.txt']);
  const again = new quorvan.Email();
  succeeds(again, again.SetFromMimeText(texts[0]));
  assert.equal(again.GetAttachmentFilename(0), 'a\r\nb.txt');
});

// A header whose 8-bit text is UTF-8 beside a word of another charset is read as UTF-8, and written so.
test('UTF-8 text beside a word of another charset is written as it reads: an unchanged From byte for byte', () => {
  const name = 'Jörg =?iso-8859-1?Q?M=FCller?=';
  const heads = {
    From: `From: ${name} <a@example.org>\r\nTo: b@example.org\r\n`,
    To: `From: a@example.org\r\nTo: ${name} <b@example.org>\r\n`,
    Cc: `From: a@example.org\r\nTo: b@example.org\r\nCc: ${name} <c@example.org>\r\n`,
    'Reply-To': `From: a@example.org\r\nTo: b@example.org\r\nReply-To: ${name} <r@example.org>\r\n`,
    Sender: `From: a@example.org\r\nTo: b@example.org\r\nSender: ${name} <s@example.org>\r\n`,
    'X-Note': `From: a@example.org\r\nTo: b@example.org\r\nX-Note: ${name}\r\n`,
  };
  const writers = {
    'Email.GetMimeBinary': (raw) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(raw)); return e.GetMimeBinary(); },
    'Email.GetMime': (raw) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(raw)); return Buffer.from(e.GetMime()); },
    'Mime.GetMimeBytes': (raw) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(raw)); return m.GetMimeBytes(); },
    'Mime.GetMime': (raw) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(raw)); return Buffer.from(m.GetMime()); },
  };
  const rows = [];
  for (const [field, head] of Object.entries(heads)) {
    const raw = Buffer.from(`${head}Subject: x\r\n\r\nbody\r\n`);
    rows.push({ field, writer: 'source', hex: raw.toString('hex') });
    for (const [writer, write] of Object.entries(writers)) {
      const out = write(raw);
      if (field === 'From') assert.ok(out.toString('latin1').startsWith(Buffer.from(head.split('\r\n')[0]).toString('latin1')), writer);
      rows.push({ field, writer, hex: out.toString('hex') });
    }
  }
  const peer = python(`import email, email.policy
print(json.dumps([str(email.message_from_bytes(bytes.fromhex(r['hex']), policy=email.policy.default)[r['field']]) for r in data]))`, rows);
  rows.forEach(({ field, writer }, index) => {
    assert.match(peer[index], /^Jörg Müller/, `${field} ${writer}`);
    assert.equal(peer[index], peer[index - (index % 5)], `${field} ${writer}`);
  });
});

// 8-bit text beside a word of any charset, under any part charset: each writer gives what Python reads as the
// text that the getters read, and the unchanged From of UTF-8 text byte for byte. Latin-1 text beside a UTF-8
// word is read in the header's code page, as it is without a word.
test('8-bit text beside a word of any charset reads as the getters read it from every writer', () => {
  const latin1 = (text) => Buffer.from(text, 'latin1');
  const shapes = [
    ['From', Buffer.from('From: Jörg =?utf-8?Q?M=C3=BCller?= <a@example.org>'), 'Jörg Müller <a@example.org>'],
    ['From', Buffer.from('From: Jörg =?iso-8859-1?Q?M=FCller?= <a@example.org>'), 'Jörg Müller <a@example.org>'],
    ['Subject', latin1('Subject: Gr\xFC\xDFe =?utf-8?Q?M=C3=BCller?='), 'Grüße Müller'],
    ['Subject', latin1('Subject: Gr\xFC\xDFe =?shift_jis?B?k/qWe4zq?='), 'Grüße 日本語'],
  ];
  const types = ['iso-8859-1', 'windows-1252', 'utf-8', null];
  const email = (raw) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(raw)); return e; };
  const mime = (raw) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(raw)); return m; };
  const writers = {
    'Email.GetMimeBinary': (raw) => email(raw).GetMimeBinary(),
    'Email.GetMime': (raw) => Buffer.from(email(raw).GetMime()),
    'Email.SetFromMimeText, GetMimeBinary': (raw) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(email(raw).GetMime()));
      return e.GetMimeBinary();
    },
    'Email.SaveEml': (raw) => { const e = email(raw); succeeds(e, e.SaveEml(folder.path('w.eml'))); return fs.readFileSync(folder.path('w.eml')); },
    'Email.Clone': (raw) => email(raw).Clone().GetMimeBinary(),
    'Email.GetXml, SetFromXmlText': (raw) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromXmlText(email(raw).GetXml()));
      return e.GetMimeBinary();
    },
    'Email, another field changed': (raw) => { const e = email(raw); e.AddHeaderField('X-Other', 'y'); return e.GetMimeBinary(); },
    'Mime.GetMimeBytes': (raw) => mime(raw).GetMimeBytes(),
    'Mime.GetMime': (raw) => Buffer.from(mime(raw).GetMime()),
    'Mime, another field changed': (raw) => { const m = mime(raw); succeeds(m, m.SetHeaderField('X-Other', 'y')); return m.GetMimeBytes(); },
    'Mime.GetXml, LoadXml': (raw) => { const m = new quorvan.Mime(); succeeds(m, m.LoadXml(mime(raw).GetXml())); return m.GetMimeBytes(); },
  };
  const rows = [];
  for (const [field, line, text] of shapes) {
    for (const type of types) {
      const others = ['From: z@example.org', 'To: b@example.org', 'Subject: s'].filter((l) => !l.startsWith(`${field}:`));
      const raw = Buffer.concat([line, Buffer.from(`\r\n${others.join('\r\n')}\r\nMIME-Version: 1.0\r\n` +
        (type ? `Content-Type: text/plain; charset=${type}\r\n` : '') + '\r\nbody\r\n')]);
      const loaded = email(raw);
      const read = field === 'From' ? `${loaded.FromName} <${loaded.FromAddress}>` : loaded.Subject;
      assert.equal(read, text, `${line} ${type}`);
      for (const [writer, write] of Object.entries(writers)) {
        const out = Buffer.from(write(raw));
        // The unchanged writers give a From of UTF-8 text as it came.
        if (field === 'From' && !writer.includes('Xml')) assert.ok(out.includes(line), `${writer}: ${line} ${type}`);
        rows.push({ field, text, where: `${writer}: ${line.toString('latin1')} ${type}`, hex: out.toString('hex'), source: raw.toString('hex') });
      }
    }
  }
  const peer = python(`import email, email.policy
read = lambda h, f: str(email.message_from_bytes(bytes.fromhex(h), policy=email.policy.default)[f])
print(json.dumps([[read(r['hex'], r['field']), read(r['source'], r['field'])] for r in data]))`, rows);
  // Under any label that came with it the field goes in the bytes it came in, which Python reads as it reads
  // what came; the text forms and the XML form write it again.
  rows.forEach(({ text, where }, index) => {
    const [written, asCame] = peer[index];
    const kept = where.includes('Subject: Gr') && !/Xml|GetMime:|SetFromMimeText/.test(where);
    assert.equal(written, kept ? asCame : text, where);
  });
});

// A field of mailboxes that a setter is given is written by the one writer of mailboxes, whichever field and
// setter: a word beside 8-bit text is decoded into the words written, and an entry of 8-bit text without an '@'
// goes in a word, as it does alone. The header stays 7-bit, and Python reads the mailboxes that the setters read.
test('every setter of every field of mailboxes writes 8-bit text beside a word, or without an @, in words', () => {
  const fields = ['From', 'Disposition-Notification-To', 'To', 'Cc', 'Reply-To', 'Sender', 'Resent-To', 'Resent-From'];
  // The e-mail's From holds one mailbox: its setter reads the name before the address, or the first mailbox.
  const values = [
    ['=?utf-8?Q?x?= José <a@example.test>', [['x José', 'a@example.test']], [['x José', 'a@example.test']]],
    ['José, Ann <a@example.test>', [['', 'José'], ['Ann', 'a@example.test']], [['José, Ann', 'a@example.test']]],
    ['Ann <a@example.test>, Zoë', [['Ann', 'a@example.test'], ['', 'Zoë']], [['Ann', 'a@example.test']]],
  ];
  const loaded = () => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(Buffer.from('Subject: s\r\n\r\nbody\r\n')));
    return m;
  };
  const setters = {
    'Mime.SetHeaderField': (field, value) => { const m = loaded(); succeeds(m, m.SetHeaderField(field, value)); return m.GetMimeBytes(); },
    'Mime.AddHeaderField': (field, value) => { const m = loaded(); succeeds(m, m.AddHeaderField(field, value)); return m.GetMimeBytes(); },
    'Email.AddHeaderField': (field, value) => { const e = new quorvan.Email(); e.AddHeaderField(field, value); return e.GetMimeBinary(); },
    'Email.AddHeaderField2': (field, value) => { const e = new quorvan.Email(); e.AddHeaderField2(field, value); return e.GetMimeBinary(); },
  };
  const rows = [];
  for (const field of fields) {
    for (const [value, mailboxes, fromMailbox] of values) {
      for (const [setter, set] of Object.entries(setters)) {
        // The e-mail's Sender holds one mailbox, and its setter takes no list.
        if (setter.startsWith('Email') && field === 'Sender' && mailboxes.length > 1) continue;
        const out = Buffer.from(set(field, value));
        const where = `${setter} ${field}: ${value}`;
        const header = out.subarray(0, out.indexOf('\r\n\r\n'));
        assert.ok(header.every((byte) => byte < 0x80), `${where}: ${header.toString('latin1')}`);
        const want = setter.startsWith('Email') && field === 'From' ? fromMailbox : mailboxes;
        rows.push({ field, want, where, hex: out.toString('hex') });
      }
    }
  }
  // Python has no address header of the receipt field: its decoded text is read as a list.
  const peer = python(`import email, email.policy
from email.utils import getaddresses
def mailboxes(raw, field):
    value = email.message_from_bytes(raw, policy=email.policy.default)[field]
    if value is None: return None
    if not hasattr(value, 'addresses'): return [list(a) for a in getaddresses([str(value)])]
    return [[a.display_name, a.addr_spec] for a in value.addresses]
print(json.dumps([mailboxes(bytes.fromhex(r['hex']), r['field']) for r in data]))`, rows);
  rows.forEach(({ want, where }, index) => assert.deepEqual(peer[index], want, where));
});

// What the writers above give is what goes on the wire.
test('the sends carry those headers as the writers write them, as Python reads them at the server', () => {
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtp.port, SmtpUsername: 'ann',
    SmtpPassword: 'secret pw', RequireSslCertVerify: false, ReadTimeout: 20 });
  const word = `=?utf-8?B?${Buffer.from('a\r\nb.txt').toString('base64')}?=`;
  const email = (raw) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(Buffer.from(raw))); return e; };
  const noList = new quorvan.Mime();
  succeeds(noList, noList.LoadMimeBytes(Buffer.from('From: a@example.org\r\nTo: t@example.org\r\nSubject: s\r\n\r\nbody\r\n')));
  succeeds(noList, noList.SetHeaderField('Cc', 'José <c@example.test> d@example.test'));
  const sends = [
    ['Cc', 'José <c@example.test> d@example.test',
      () => mailman.SendMimeBytes('a@example.org', 't@example.org', noList.GetMimeBytes())],
    ['From', 'Jörg Müller <a@example.org>',
      () => mailman.SendEmail(email('From: Jörg =?iso-8859-1?Q?M=FCller?= <a@example.org>\r\nTo: b@example.org\r\nSubject: x\r\n\r\nbody\r\n'))],
    ['filename', 'a\r\nb.txt',
      () => mailman.SendEmail(email('From: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
        `Content-Type: text/plain; charset=utf-8\r\nContent-Disposition: attachment; filename="${word}"\r\n\r\nbody\r\n`))],
    ['From', 'Jörg Müller <a@example.org>',
      () => mailman.SendEmail(email('From: Jörg =?utf-8?Q?M=C3=BCller?= <a@example.org>\r\nTo: b@example.org\r\nSubject: x\r\n' +
        'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nbody\r\n'))],
  ];
  const before = fs.readdirSync(smtp.mail.path('')).filter((name) => name.endsWith('.eml')).length;
  for (const [field, , send] of sends) assert.equal(send(), true, `${field}: ${mailman.LastErrorText}`);
  const sent = fs.readdirSync(smtp.mail.path('')).filter((name) => name.endsWith('.eml')).sort((a, b) => parseInt(a) - parseInt(b))
    .slice(before).map((name) => { const bytes = fs.readFileSync(smtp.mail.path(name)); return bytes.subarray(bytes.indexOf('\n') + 1); });
  assert.equal(sent.length, sends.length);
  // A 7-bit name goes as its words; UTF-8 text of a received field as it came.
  assert.ok(sent[0].subarray(0, sent[0].indexOf('\r\n\r\n')).every((byte) => byte < 0x80));
  assert.ok(sent[1].includes(Buffer.from('From: Jörg =?iso-8859-1?Q?M=FCller?= <a@example.org>')));
  const read = python(`import email, email.policy
from email.header import decode_header, make_header
out = []
for field, hex in data:
    m = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.default)
    if field == 'filename': out.append([p.get_filename() for p in m.walk() if p.get_filename()][0])
    elif field == 'Cc': out.append(str(make_header(decode_header(email.message_from_bytes(bytes.fromhex(hex))['Cc']))))
    else: out.append(str(m[field]))
print(json.dumps(out))`, sends.map(([field], i) => [field, sent[i].toString('hex')]));
  assert.deepEqual(read, sends.map(([, want]) => want));
});

// A zero byte that an encoded word gave the text is written in an encoded word again: the line holds none,
// so every writer, render and send takes the message, as Python's smtplib sends it, and Python reads the
// same text from each. One that stands on the line itself is still refused by every path.
test('a zero byte from an encoded word goes out encoded on every path, and one on the line itself on none', () => {
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtp.port, SmtpUsername: 'ann',
    SmtpPassword: 'secret pw', RequireSslCertVerify: false, ReadTimeout: 20 });
  const received = (subject) => Buffer.from(`From: a@example.test\r\nTo: b@example.test\r\nSubject: ${subject}\r\n` +
    `X-Note: ${subject}\r\n\r\nx\r\n`, 'latin1');
  // A field of addresses whose name is the text: To, Cc and From are written from their mailboxes where a
  // setter or a merge makes them again, and keep the words they came with otherwise.
  const addressed = (field, name) => {
    const fields = { From: 'a@example.test', To: 'b@example.test', [field]: `${name} <x2@example.test>` };
    return Buffer.from(Object.entries(fields).map(([n, v]) => `${n}: ${v}\r\n`).join('') + 'Subject: s\r\n\r\nx\r\n', 'latin1');
  };
  const emailOf = (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; };
  const bundled = (e) => { const b = new quorvan.EmailBundle(); succeeds(b, b.AddEmail(e)); return b; };
  const fromXml = (xml) => { const e = new quorvan.Email(); return xml != null && e.LoadXmlString(xml) ? e : null; };
  const mimeOf = (bytes) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(bytes)); return m; };
  const mimeFromXml = (xml) => { const m = new quorvan.Mime(); return xml != null && m.LoadXml(xml) ? m : null; };
  const toBytes = (x) => (x == null || x.length === 0 ? null : Buffer.from(x));
  const sendAndRead = (send) => {
    const before = new Set(fs.readdirSync(smtp.mail.path('')));
    if (!send()) return null;
    const name = fs.readdirSync(smtp.mail.path('')).find((file) => file.endsWith('.eml') && !before.has(file));
    const bytes = fs.readFileSync(smtp.mail.path(name));
    return bytes.subarray(bytes.indexOf('\n') + 1);
  };
  // Each path gives the bytes of the message it wrote or sent from the received bytes, or null where it refused.
  const emailPaths = {
    GetMimeBinary: (e) => toBytes(e.GetMimeBinary()),
    RenderToMime: (e) => toBytes(mailman.RenderToMime(e)),
    RenderToMimeBytes: (e) => toBytes(mailman.RenderToMimeBytes(e)),
    RenderToMimeBd: (e) => { const bd = new quorvan.BinData(); return mailman.RenderToMimeBd(e, bd) ? Buffer.from(bd.GetBinary()) : null; },
    RenderToMimeSb: (e) => toBytes(sbText((sb) => mailman.RenderToMimeSb(e, sb))),
    SendEmail: (e) => sendAndRead(() => mailman.SendEmail(e)),
    SendBundle: (e) => sendAndRead(() => mailman.SendBundle(bundled(e))),
    'Email.GetXml, LoadXmlString': (e) => toBytes(fromXml(e.GetXml())?.GetMimeBinary()),
    'EmailBundle.GetXml, LoadXmlString': (e) => {
      const xml = bundled(e).GetXml();
      const b = new quorvan.EmailBundle();
      return xml != null && b.LoadXmlString(xml) ? toBytes(b.GetEmail(0)?.GetMimeBinary()) : null;
    },
  };
  const paths = Object.fromEntries(Object.entries(emailPaths).map(([name, write]) => [name, (src) => write(emailOf(src))]));
  Object.assign(paths, {
    'Mime.GetMimeBytes': (src) => toBytes(mimeOf(src).GetMimeBytes()),
    'Mime.GetXml, LoadXml': (src) => toBytes(mimeFromXml(mimeOf(src).GetXml())?.GetMimeBytes()),
    'Mime.GetXml, LoadXml, sent': (src) => {
      const m = mimeFromXml(mimeOf(src).GetXml());
      const bytes = m?.GetMimeBytes();
      if (bytes == null) return null;
      const again = new quorvan.Email();
      succeeds(again, again.SetFromMimeBytes(Buffer.from(bytes)));
      return sendAndRead(() => mailman.SendEmail(again));
    },
  });
  const rows = [];
  for (const word of ['=?utf-8?Q?a=00b?=', '=?utf-8?B?YQBi?=', '=?iso-8859-1?Q?a=00b_caf=E9?=']) {
    const want = word.startsWith('=?iso') ? 'a\u0000b café' : 'a\u0000b';
    for (const [name, write] of Object.entries(paths)) {
      const bytes = write(received(word));
      assert.ok(bytes, `${word} ${name}`);
      assert.ok(!bytes.subarray(0, bytes.indexOf('\r\n\r\n')).includes(0), `${word} ${name}`);
      rows.push({ row: `${word} ${name}`, mime: bytes.toString('hex'), want });
    }
  }
  const addressRows = [];
  for (const field of ['To', 'Cc', 'From', 'Bcc']) {
    for (const [name, write] of Object.entries(paths)) {
      const bytes = write(addressed(field, '=?utf-8?Q?a=00b?='));
      assert.ok(bytes, `${field} ${name}`);
      assert.ok(!bytes.subarray(0, bytes.indexOf('\r\n\r\n')).includes(0), `${field} ${name}`);
      // A Bcc field goes out in no message that is sent, nor from the XML forms, which keep the blind copies
      // as recipients; how those forms write a name is theirs.
      if (/Xml/.test(name) || (field === 'Bcc' && !/^(GetMimeBinary|Mime.GetMimeBytes)$/.test(name))) continue;
      addressRows.push({ row: `${field} ${name}`, field, mime: bytes.toString('hex') });
    }
  }
  // A merge that leaves the mailboxes alone sends the field as it came; one that changes the address makes
  // the field again from the mailbox, whose name would then stand on the line with its NUL.
  for (const field of ['To', 'Cc', 'From']) {
    const merged = (find, replacement) => { const e = emailOf(addressed(field, '=?utf-8?Q?a=00b?=')); e.SetReplacePattern(find, replacement); return e; };
    const bytes = sendAndRead(() => mailman.SendEmail(merged('zz', 'yy')));
    assert.ok(bytes, `${field} merge that matches nothing: ${mailman.LastErrorText}`);
    addressRows.push({ row: `${field} merge that matches nothing`, field, mime: bytes.toString('hex') });
    assert.equal(mailman.SendEmail(merged('x2@', 'x3@')), false, `${field} merge of the address`);
    assert.equal(mailman.RenderToMime(merged('x2@', 'x3@')), null, `${field} merge of the address`);
  }
  // The NUL on the line: the message loads, and no path writes or sends it.
  const raw = received('a\u0000b');
  assert.equal(emailOf(raw).Subject, 'a\u0000b');
  for (const [name, write] of Object.entries(paths)) assert.equal(write(raw), null, name);
  for (const field of ['To', 'Cc', 'From']) {
    for (const name of ['GetMimeBinary', 'RenderToMime', 'SendEmail', 'SendBundle']) assert.equal(paths[name](addressed(field, 'a\u0000b')), null, `${field} ${name}`);
  }
  // Nor does a name that a caller gives with a NUL: the call refuses it, or the send, where the field's writer
  // would put it on the line.
  const built = {
    AddTo: (e) => e.AddTo('a\u0000b', 'x2@example.test'),
    AddCC: (e) => e.AddCC('a\u0000b', 'x2@example.test'),
    From: (e) => { e.From = 'a\u0000b <x2@example.test>'; return e.LastMethodSuccess; },
  };
  for (const [member, set] of Object.entries(built)) {
    const e = emailOf(received('s'));
    if (set(e) === false) continue;
    assert.equal(mailman.RenderToMime(e), null, member);
    assert.equal(mailman.SendEmail(e), false, member);
    assert.match(mailman.LastErrorText, /holds (CR, LF or )?(a )?NUL/, member);
  }
  const wrongAddresses = python(`
import email
from email.header import decode_header, make_header
out = []
for r in data:
    m = email.message_from_bytes(bytes.fromhex(r['mime']))
    got = m[r['field']] and str(make_header(decode_header(m[r['field']])))
    if got != 'a\\x00b <x2@example.test>': out.append([r['row'], got])
print(json.dumps(out))`, addressRows);
  assert.deepEqual(wrongAddresses, []);

  const wrong = python(`
import email
from email.header import decode_header, make_header
out = []
for r in data:
    m = email.message_from_bytes(bytes.fromhex(r['mime']))
    got = [str(make_header(decode_header(m[f]))) for f in ('Subject', 'X-Note')]
    if got != [r['want']] * 2: out.append([r['row'], got])
print(json.dumps(out))`, rows);
  assert.deepEqual(wrong, []);
});

// An attachment name is decoded once where it is read, and written so that it reads back as the same name on
// every path that writes it again: the XML forms and the disposition setter. Python reads
// each name as it reads the message that came.
test('a received attachment name that reads as other text comes back as the same name from every path', () => {
  const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b\r\n' +
    'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n';
  const shapes = {
    'word of a word': 'Content-Disposition: attachment; filename="=?utf-8?B?PT91dGYtOD9RPz00MT89?="',
    'extended value of a word': "Content-Disposition: attachment; filename*=utf-8''%3D%3Futf-8%3FQ%3F%3D41%3F%3D.txt",
    'word kept as written': 'Content-Disposition: attachment; filename="=?big5?Q?=A4?= =?big5?Q?=A4=A4_?=.txt"',
    ordinary: 'Content-Disposition: attachment; filename="=?utf-8?B?w6lsw6hu?=.txt"',
  };
  const emailOf = (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(Buffer.from(bytes))); return e; };
  const paths = {
    GetMimeBinary: (e) => e.GetMimeBinary(),
    'Email.GetXml, LoadXmlString': (e) => { const x = new quorvan.Email(); succeeds(x, x.LoadXmlString(e.GetXml())); return x.GetMimeBinary(); },
    SetAttachmentDisposition: (e) => { succeeds(e, e.SetAttachmentDisposition(0, 'inline')); return e.GetMimeBinary(); },
    'Mime.GetXml, LoadXml': (e) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(Buffer.from(e.GetMimeBinary())));
      const x = new quorvan.Mime();
      succeeds(x, x.LoadXml(m.GetXml()));
      return x.GetMimeBytes();
    },
  };
  const rows = [];
  for (const [shape, field] of Object.entries(shapes)) {
    const source = Buffer.from(`${head}${field}\r\n\r\nQUJD\r\n--b--\r\n`);
    const name = emailOf(source).GetAttachmentFilename(0);
    // Python shows the lent byte of a word kept as written as U+FFFD, where the word is shown as it came.
    if (shape !== 'word kept as written') rows.push({ row: `${shape} source`, mime: source.toString('hex'), name });
    for (const [path, write] of Object.entries(paths)) {
      const bytes = Buffer.from(write(emailOf(source)));
      assert.equal(emailOf(bytes).GetAttachmentFilename(0), name, `${shape} ${path}`);
      // The field written as it came reads at Python as the source does.
      if (shape !== 'word kept as written' || path !== 'GetMimeBinary') rows.push({ row: `${shape} ${path}`, mime: bytes.toString('hex'), name });
    }
  }
  // Python reads every written name as the name held, and the source's as it.
  const wrong = python(`
import email, email.policy
out = []
for r in data:
    m = email.message_from_bytes(bytes.fromhex(r['mime']), policy=email.policy.default)
    names = [p.get_filename() for p in m.walk() if p.get_filename()]
    if names != [r['name']]: out.append([r['row'], names, r['name']])
print(json.dumps(out))`, rows);
  assert.deepEqual(wrong, []);
});

// A received text part whose text alone changes keeps the Content-Type parameters it came with: a format it
// did not say is not added, since the text is not written flowed and a flowed reader would join a line that
// ends in a blank with the next. A fresh e-mail's text body is labelled flowed, as before.
test('a received text part whose text is set keeps the format it came with, on every member that sets it', () => {
  const text = 'trailing blank \r\nnext line\r\n';
  const setters = {
    Body: (e) => { e.Body = text; },
    SetTextBody: (e) => e.SetTextBody(text, 'text/plain'),
    SetMbPlainTextBody: (e) => e.SetMbPlainTextBody('iso-8859-1', Buffer.from(text, 'latin1')),
    AppendToBody: (e) => { e.AppendToBody(text); },
    // The first text needs another charset, so the field is written anew before the second.
    'Body, twice': (e) => { e.Body = 'caf\u00e9 \u20ac'; e.Body = text; },
    AddPlainTextAlternativeBody: (e) => e.AddPlainTextAlternativeBody(text),
  };
  const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const shapes = {
    'no format': [`${head}Content-Type: text/plain; charset=iso-8859-1\r\n\r\nold\r\n`, null],
    'format=fixed': [`${head}Content-Type: text/plain; charset=iso-8859-1; format=fixed\r\n\r\nold\r\n`, 'fixed'],
    'format=flowed': [`${head}Content-Type: text/plain; charset=iso-8859-1; format=flowed\r\n\r\nold\r\n`, 'flowed'],
    'nested, no format': [`${head}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nold\r\n` +
      '--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=a.bin\r\n\r\nx\r\n--b--\r\n', null],
    'alternative, no format': [`${head}Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nold\r\n` +
      '--b\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n<p>old</p>\r\n--b--\r\n', null],
  };
  const mailman = new quorvan.MailMan();
  const rows = [];
  for (const [shape, [source, format]] of Object.entries(shapes)) {
    for (const [member, set] of Object.entries(setters)) {
      // Beside a part that is not an alternative, the alternative is a fresh part; in an alternative, the
      // text is appended to the HTML body.
      if ((shape.startsWith('nested') && member === 'AddPlainTextAlternativeBody') || (shape.startsWith('alternative') && member === 'AppendToBody')) continue;
      // The line end before a delimiter belongs to the delimiter.
      const want = member === 'AppendToBody' ? `old${shape.startsWith('nested') ? '' : '\n'}${text}` : text;
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(Buffer.from(source)));
      if (set(e) === false) assert.fail(`${shape} ${member}: ${e.LastErrorText}`);
      for (const [writer, bytes] of [['GetMimeBinary', e.GetMimeBinary()], ['RenderToMimeBytes', mailman.RenderToMimeBytes(e)]]) {
        rows.push({ row: `${shape} ${member} ${writer}`, mime: Buffer.from(bytes).toString('hex'), format, text: want.replace(/\r\n/g, '\n') });
      }
    }
  }
  const fresh = new quorvan.Email();
  fresh.From = 'a@example.test';
  fresh.Body = text;
  rows.push({ row: 'fresh Body', mime: Buffer.from(fresh.GetMimeBinary()).toString('hex'), format: 'flowed', text: text.replace(/\r\n/g, '\n') });
  const wrong = python(`
import email, email.policy
out = []
for r in data:
    m = email.message_from_bytes(bytes.fromhex(r['mime']), policy=email.policy.default)
    plain = [p for p in m.walk() if p.get_content_type() == 'text/plain']
    got = [[p.get_param('format'), p.get_content().replace('\\r\\n', '\\n')] for p in plain]
    if got != [[r['format'], r['text']]]: out.append([r['row'], got])
print(json.dumps(out))`, rows);
  assert.deepEqual(wrong, []);
});

// A name given to a setter is the caller's text, encoded words and all: it is written in words of its own,
// never decoded again, and reads back as given, here and in Python's email, in the message and at the server.
test('a name given to a setter holding what reads as an encoded word is written so that it reads back as given', () => {
  const names = ['é =?utf-8?Q?=41?=', '日本 =?utf-8?B?5pel?= x', '=?utf-8?Q?=41?=', 'x =?utf-8?Q?=41?='];
  const setters = {
    FromName: [(e, name) => { e.FromName = name; }, (e) => e.FromName, 'From'],
    AddTo: [(e, name) => succeeds(e, e.AddTo(name, 'b@example.org')), (e) => e.GetToName(0), 'To'],
    AddCC: [(e, name) => succeeds(e, e.AddCC(name, 'c@example.org')), (e) => e.GetCcName(0), 'Cc'],
  };
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtp.port, SmtpUsername: 'ann',
    SmtpPassword: 'secret pw', RequireSslCertVerify: false, ReadTimeout: 20 });
  const rows = [];
  for (const name of names) {
    for (const [setter, [set, get, field]] of Object.entries(setters)) {
      const email = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'x', FromAddress: 'a@example.org' });
      if (setter !== 'AddTo') succeeds(email, email.AddTo('', 'b@example.org'));
      set(email, name);
      assert.equal(get(email), name, setter);
      const written = Buffer.from(email.GetMimeBinary());
      const head = written.subarray(0, written.indexOf('\r\n\r\n'));
      assert.ok(head.every((byte) => byte < 0x80), `${setter} ${name}: ${head}`);
      const again = new quorvan.Email();
      succeeds(again, again.SetFromMimeBytes(written));
      assert.equal(get(again), name, `${setter} ${name}, read again`);
      rows.push({ row: `${setter} ${name}`, field, hex: written.toString('hex') });
      if (setter === 'FromName') {
        const before = fs.readdirSync(smtp.mail.path('')).filter((file) => file.endsWith('.eml')).length;
        assert.equal(mailman.SendEmail(email), true, mailman.LastErrorText);
        const file = fs.readdirSync(smtp.mail.path('')).filter((f) => f.endsWith('.eml')).sort((a, b) => parseInt(a) - parseInt(b))[before];
        const bytes = fs.readFileSync(smtp.mail.path(file));
        rows.push({ row: `${setter} ${name}, sent`, field, hex: bytes.subarray(bytes.indexOf('\n') + 1).toString('hex') });
      }
    }
  }
  const peer = python(`import email, email.policy
print(json.dumps([email.message_from_bytes(bytes.fromhex(r['hex']), policy=email.policy.default)[r['field']].addresses[0].display_name for r in data]))`, rows);
  rows.forEach(({ row }, index) => assert.equal(peer[index], row.split(' ').slice(1).join(' ').replace(/, sent$/, ''), row));
});

// Text held decoded that holds a word that did not read, as a getter gives it, goes out 7-bit beside 8-bit text,
// and reads back as the same text from every writer.
test('text holding a word that does not read beside 8-bit text is written 7-bit by every writer and reads back as given', () => {
  const texts = ['=?utf-8?Q?=FF?=é', '=?gbk?Q?=C4?=\uf8f5', 'RE: =?x-unknown?Q?=FF?= 日本'];
  const received = new quorvan.Email();
  succeeds(received, received.SetFromMimeBytes(Buffer.from('From: a@example.org\r\nTo: b@example.org\r\n' +
    'Subject: =?utf-8?Q?=FF?= =?utf-8?Q?=C3=A9?=\r\n\r\nx\r\n')));
  assert.equal(received.Subject, texts[0]);
  const fresh = () => Object.assign(new quorvan.Email(), { FromAddress: 'a@example.org', Body: 'x' });
  const emailOf = (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; };
  const loaded = (text) => emailOf(Object.assign(fresh(), { Subject: text }).GetMimeBinary());
  // [member, the message written, its text read again]
  const writers = {
    'Email.Subject': (text) => [Object.assign(fresh(), { Subject: text }).GetMimeBinary(), (e) => e.Subject],
    'Email.AddHeaderField': (text) => {
      const e = fresh();
      succeeds(e, e.AddHeaderField('X-Note', text));
      return [e.GetMimeBinary(), (x) => x.GetHeaderField('X-Note')];
    },
    'Mime.SetHeaderField': (text) => {
      const m = new quorvan.Mime();
      succeeds(m, m.SetBodyFromPlainText('x'));
      succeeds(m, m.SetHeaderField('Subject', text));
      return [m.GetMimeBytes(), (x) => x.Subject];
    },
    'Email.CreateReply': (text) => [loaded(text).CreateReply().GetMimeBinary(), (e) => e.Subject.replace(/^RE: /, '')],
    'Email.CreateForward': (text) => [loaded(text).CreateForward().GetMimeBinary(), (e) => e.Subject.replace(/^FW: /, '')],
    'Email.GetXml, LoadXmlString': (text) => {
      const x = new quorvan.Email();
      succeeds(x, x.LoadXmlString(loaded(text).GetXml()));
      return [x.GetMimeBinary(), (e) => e.Subject];
    },
    'received, Subject set again': () => {
      const e = emailOf(received.GetMimeBinary());
      e.Subject = received.Subject;
      return [e.GetMimeBinary(), (x) => x.Subject];
    },
  };
  for (const text of texts) {
    for (const [member, write] of Object.entries(writers)) {
      const [bytes, read] = write(text);
      const written = Buffer.from(bytes);
      const head = written.subarray(0, written.indexOf('\r\n\r\n'));
      assert.ok(head.every((byte) => byte < 0x80), `${member} ${JSON.stringify(text)}: ${head.toString('latin1')}`);
      const want = member.startsWith('received') ? texts[0] : text;
      assert.equal(read(emailOf(written)), want, `${member} ${JSON.stringify(text)}`);
    }
  }
});

// Every line of a received header is a field's or the body's, by one rule at the top and in a part, in every
// loader: the fields and body text that Python's email reads from the same bytes.
test('a header that ends in CR CR LF, in a bare CR within a line, or in no empty line loses no field and no body line in any loader', () => {
  const shapes = [
    'A: 1\r\nB: 2\r\r\nbody\r\n',
    'A: 1\n\r\r\nbody\r\n',
    'A: 1\r\nB: 2\r\nbody line\r\nmore\r\n',
    'A: 1\rX\r\nB: 2\r\n\r\nbody\r\n',
    'B: x\ry\r\n\rbody\r\n',
    'A: 1\r\nB: 2\r\n\r\nbody\r\n',
    'A: 1\r\n: 1\r\nB: 2\r\n\r\nbody\r\n',
  ];
  const part = (shape) => 'Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n' +
    `Content-Type: text/plain\r\n${shape.replace(/\r?\n?$/, '')}\r\n--o--\r\n`;
  const sources = [...shapes.map((shape) => `From: a@example.test\r\n${shape}`),
    ...shapes.map((shape) => `From: a@example.test\r\n${part(shape)}`)];
  const norm = (text) => (text ?? '').replace(/[\r\n]+/g, ' ').trim();
  const expected = python(`
import email, email.policy
out = []
for text in data:
    m = email.message_from_bytes(text.encode('latin-1'), policy=email.policy.compat32)
    leaf = m.get_payload()[0] if m.is_multipart() else m
    out.append([[k + '=' + ' '.join(v.split()) for k, v in leaf.items()], leaf.get_payload()])
print(json.dumps(out))`, sources).map(([fields, body]) => [fields, norm(body)]);
  const loaders = {
    'Email.SetFromMimeBytes': (text) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(Buffer.from(text, 'latin1'))); return e; },
    'Email.SetFromMimeText': (text) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(text)); return e; },
    'Mime.LoadMimeBytes': (text) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(Buffer.from(text, 'latin1'))); return m; },
    'Mime.LoadMime': (text) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMime(text)); return m; },
  };
  // An e-mail's part is read from what its writer gives.
  const leafOf = (object, multipart) => {
    if (!multipart) return object;
    if (object instanceof quorvan.Mime) return object.GetPart(0);
    const written = new quorvan.Mime();
    succeeds(written, written.LoadMimeBytes(object.GetMimeBinary()));
    return written.GetPart(0);
  };
  const rows = [];
  for (const [name, load] of Object.entries(loaders)) {
    sources.forEach((source, index) => {
      const multipart = index >= shapes.length;
      const leaf = leafOf(load(source), multipart);
      const fields = Array.from({ length: leaf.NumHeaderFields }, (_, i) =>
        `${leaf.GetHeaderFieldName(i)}=${leaf.GetHeaderFieldValue(i).split(/\s+/).join(' ')}`);
      const body = leaf instanceof quorvan.Email ? leaf.GetPlainTextBody() : leaf.GetBodyDecoded();
      rows.push([name, index, fields, norm(body)]);
    });
  }
  assert.deepEqual(rows, Object.keys(loaders).flatMap((name) => expected.map(([fields, body], index) => [name, index, fields, body])));
});

// A received boundary is a parameter value, which holds no encoded word: one that looks like a word divides
// the parts as it stands, on every loader, as Python's email finds them, and is written again as it came. A
// file name given as a word, as many mailers send it, is still read as its text.
test('a received boundary that looks like an encoded word divides the parts; a file name word still reads', () => {
  const rows = [];
  for (const boundary of ['=?utf-8?Q?a=C3=A9b?=', '=?iso-8859-1?B?YWI=?=', 'plain-b']) {
    const raw = Buffer.from(`From: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\nMIME-Version: 1.0\r\n` +
      `Content-Type: multipart/mixed; boundary="${boundary}"\r\n\r\n--${boundary}\r\n` +
      'Content-Type: text/plain; charset=us-ascii\r\n\r\none\r\n' +
      `--${boundary}\r\nContent-Type: text/plain; name="=?utf-8?B?w6kudHh0?="\r\n` +
      'Content-Disposition: attachment; filename="=?utf-8?B?w6kudHh0?="\r\n\r\ntwo\r\n' +
      `--${boundary}--\r\n`);
    for (const [loader, make] of Object.entries(loaders)) {
      const [object, load] = make(raw);
      assert.ok(load(object), `${loader}\n${object.LastErrorText}`);
      const isEmail = loader.startsWith('Email');
      const seen = isEmail
        ? [object.NumAttachments, object.GetAttachmentFilename(0), object.Body.trim()]
        : [object.NumParts, object.GetPart(1)?.Filename, object.Boundary];
      const written = isEmail ? object.GetMimeBinary() : object.GetMimeBytes();
      rows.push({ row: `${loader} ${boundary}`, seen, expected: isEmail ? [1, 'é.txt', 'one'] : [2, 'é.txt', boundary], boundary, written });
    }
    rows.push({ row: `as received ${boundary}`, boundary, written: raw });
  }
  const read = python(`
import email
out = []
for raw in data:
    m = email.message_from_bytes(bytes.fromhex(raw))
    out.append([m.get_boundary(), len(m.get_payload()) if m.is_multipart() else 0])
print(json.dumps(out))`, rows.map(({ written }) => written.toString('hex')));
  const failed = rows.filter(({ seen, expected, boundary }, i) =>
    JSON.stringify(seen) !== JSON.stringify(expected) || JSON.stringify(read[i]) !== JSON.stringify([boundary, 2]))
    .map(({ row, seen }) => [row, seen, read[rows.findIndex((r) => r.row === row)]]);
  assert.deepEqual(failed, []);
});

// A received body under us-ascii or ISO-8859-1 is read as windows-1252. Left alone it goes back in the bytes and
// under the label that came; a caller's text set on it, or made from it, goes in a
// charset that carries it, as Python reads it in every writer and at aiosmtpd.
test('a received us-ascii or Latin-1 body keeps its bytes and label, and text set on it goes in a charset that carries it', () => {
  const shapes = {
    'us-ascii 8-bit': message('us-ascii', Buffer.from('old 5 \x80 caf\xe9', 'latin1')),
    'iso-8859-1 with 0x80': message('iso-8859-1', Buffer.from('old 5 \x80 caf\xe9', 'latin1')),
    'iso-8859-1 café': message('iso-8859-1', Buffer.from('old caf\xe9', 'latin1')),
  };
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtp.port, SmtpUsername: 'ann',
    SmtpPassword: 'secret pw', RequireSslCertVerify: false, ReadTimeout: 20 });
  const sentBefore = fs.readdirSync(smtp.mail.path('')).filter((name) => name.endsWith('.eml')).length;
  // [member, what it writes of the loaded e-mail]; null for the send, which is read at the server.
  const writers = {
    'Email.GetMimeBinary': (e) => e.GetMimeBinary(),
    'Email.Clone': (e) => e.Clone().GetMimeBinary(),
    'Email.AddTo': (e) => { succeeds(e, e.AddTo('', 'c@example.org')); return e.GetMimeBinary(); },
    'Email.Subject': (e) => { e.Subject = 'neu'; return e.GetMimeBinary(); },
    'MailMan.RenderToMimeBytes': (e) => new quorvan.MailMan().RenderToMimeBytes(e),
    'Mime.LoadMimeBytes': (e) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(e.GetMimeBinary())); return m.GetMimeBytes(); },
    'MailMan.SendEmail': (e) => { succeeds(mailman, mailman.SendEmail(e)); return null; },
  };
  const rows = [];
  for (const [shape, raw] of Object.entries(shapes)) {
    const [came] = pythonReads([raw]);
    for (const edit of ['left alone', 'Body set']) {
      for (const [member, write] of Object.entries(writers)) {
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeBytes(raw));
        if (edit === 'Body set') e.Body = 'Preis 5 €';
        const asRead = edit === 'Body set' ? 'Preis 5 €' : null;
        rows.push({ row: `${shape}, ${edit}, ${member}`, asRead, came, bytes: write(e) });
      }
    }
    // A reply and a forward quote the body in text of their own.
    for (const member of ['CreateReply', 'CreateForward']) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(raw));
      const made = e[member]();
      rows.push({ row: `${shape}, ${member}`, asRead: made.Body, came, bytes: made.GetMimeBinary() });
    }
  }
  const sent = fs.readdirSync(smtp.mail.path('')).filter((name) => name.endsWith('.eml')).sort((a, b) => parseInt(a) - parseInt(b))
    .slice(sentBefore).map((name) => { const text = fs.readFileSync(smtp.mail.path(name)); return text.subarray(text.indexOf('\n') + 1); });
  for (const row of rows) if (row.bytes === null) row.bytes = sent.shift();
  assert.equal(sent.length, 0);
  const read = pythonReads(rows.map((row) => row.bytes));
  rows.forEach(({ row, asRead, came }, at) => {
    const [charset, payload, text] = read[at];
    // A body that came under us-ascii goes back under it, in the bytes that came, so that a signature over its
    // field and its bytes holds.
    if (asRead === null && row.startsWith('us-ascii')) {
      assert.deepEqual([charset, payload], ['us-ascii', came[1]], row);
    } else if (asRead === null) assert.deepEqual([charset, payload], ['iso-8859-1', came[1]], row);
    else assert.equal(text?.replace(/\r\n$/, ''), asRead.replace(/\r\n$/, ''), `${row}: ${charset}`);
  });
});

// The XML form holds a text body in UTF-8, or in the bytes that came where its UTF-8 would not give them back. A
// received part read back from it is written as the e-mail wrote it before, in the bytes that came under their
// label, and gains no format=flowed that it did not come with: a flowed reader would join a line that ends in a
// blank with the next.
test('a received Latin-1 part read back from the XML form gains no format and reads as it came, in every XML loader', () => {
  const lines = Buffer.from('Preis 5 \x80 \r\nnext line', 'latin1');
  const shapes = {
    'iso-8859-1 with 0x80': message('iso-8859-1', lines),
    'latin1 with 0x80': message('latin1', lines),
    'us-ascii 8-bit': message('us-ascii', lines),
    'alternative, plain part with 0x80': Buffer.from('From: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\n' +
      'MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=zz\r\n\r\n--zz\r\n' +
      'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\nPreis 5 \x80 \r\nnext line\r\n' +
      '--zz\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n<p>x</p>\r\n--zz--\r\n', 'latin1'),
    'iso-8859-1 café': message('iso-8859-1', Buffer.from('caf\xe9 \r\nnext line', 'latin1')),
  };
  const loaders = {
    'Email.SetFromXmlText': (xml) => { const o = new quorvan.Email(); succeeds(o, o.SetFromXmlText(xml)); return o.GetMimeBinary(); },
    'Email.LoadXmlString': (xml) => { const o = new quorvan.Email(); succeeds(o, o.LoadXmlString(xml)); return o.GetMimeBinary(); },
    'EmailBundle.LoadXmlString': (xml) => {
      const o = new quorvan.EmailBundle();
      succeeds(o, o.LoadXmlString(`<email_bundle>${xml.replace(/^<\?xml[^>]*\?>/, '')}</email_bundle>`));
      return o.GetEmail(0).GetMimeBinary();
    },
  };
  const rows = [];
  for (const [shape, raw] of Object.entries(shapes)) {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(raw));
    const before = e.GetMimeBinary();
    for (const [member, load] of Object.entries(loaders)) rows.push([`${shape}, ${member}`, shape, load(e.GetXml()), before]);
  }
  const read = pythonReads(rows.map(([, , bytes]) => bytes));
  const readBefore = pythonReads(rows.map(([, , , before]) => before));
  rows.forEach(([row, shape, bytes], at) => {
    const written = Buffer.from(bytes).toString('latin1');
    const plainType = written.match(/^content-type: text\/plain[^\r]*/im)[0];
    assert.doesNotMatch(plainType, /format/i, row);
    const [charset, payload, text] = read[at];
    const [, payloadBefore, textBefore] = readBefore[at];
    assert.equal(payload, payloadBefore, `${row}: ${charset}`);
    assert.equal(text?.replace(/\r\n$/, ''), textBefore?.replace(/\r\n$/, ''), `${row}: ${charset}`);
    if (shape.endsWith('café')) assert.equal(text?.replace(/\r\n$/, ''), 'café \r\nnext line', row);
    if (shape.endsWith('café')) assert.equal(charset, 'iso-8859-1', row);
  });
});

// A name that a list setter takes is text as its getter gives it: what reads as an encoded word in it, quoted as
// in '"é =?utf-8?Q?=41?="' (a quoted string holds no encoded word, RFC 2047, section 5), goes into a word of its
// own, so that Python reads the name that the getter gives, in every setter of a list and through the XML form.
test('every list setter writes a name as its getter gives it, never decoding a word in it again', () => {
  const values = ['"é =?utf-8?Q?=41?=" <b@example.org>', '"=?utf-8?Q?=41?=" <b@example.org>',
    '"x" =?utf-8?Q?=41?= <b@example.org>', '"Doe, =?utf-8?Q?J?=" <b@example.org>', 'José <b@example.org>'];
  const fresh = () => Object.assign(new quorvan.Email(), { FromAddress: 'a@example.org', Subject: 's', Body: 'x' });
  const xmlRound = (e) => { const x = new quorvan.Email(); succeeds(x, x.LoadXmlString(e.GetXml())); return x; };
  // [member, the e-mail, the field and the getter of its first name]
  const setters = {
    'Email.AddMultipleTo': (v) => { const e = fresh(); succeeds(e, e.AddMultipleTo(v)); return [e, 'To']; },
    'Email.AddMultipleCC': (v) => { const e = fresh(); succeeds(e, e.AddMultipleCC(v)); return [e, 'Cc']; },
    'Email.AddHeaderField To': (v) => { const e = fresh(); succeeds(e, e.AddHeaderField('To', v)); return [e, 'To']; },
    'Email.AddHeaderField Cc': (v) => { const e = fresh(); succeeds(e, e.AddHeaderField('Cc', v)); return [e, 'Cc']; },
    'Email.AddMultipleTo, XML round': (v) => { const e = fresh(); succeeds(e, e.AddMultipleTo(v)); return [xmlRound(e), 'To']; },
    'Email.AddMultipleCC, XML round': (v) => { const e = fresh(); succeeds(e, e.AddMultipleCC(v)); return [xmlRound(e), 'Cc']; },
  };
  const rows = [];
  for (const value of values) {
    for (const [member, set] of Object.entries(setters)) {
      const [e, field] = set(value);
      rows.push([`${member} ${value}`, field, field === 'To' ? e.GetToName(0) : e.GetCcName(0), e.GetMimeBinary()]);
    }
    // The blind copies have no field: their names keep through the XML form.
    const e = fresh();
    succeeds(e, e.AddMultipleBcc(value));
    assert.equal(xmlRound(e).GetBccName(0), e.GetBccName(0), `Email.AddMultipleBcc ${value}`);
  }
  const names = python(`
import email, email.policy
print(json.dumps([email.message_from_bytes(bytes.fromhex(raw), policy=email.policy.default)[field].addresses[0].display_name
  for field, raw in data]))`, rows.map(([, field, , bytes]) => [field, Buffer.from(bytes).toString('hex')]));
  rows.forEach(([row, , name], at) => assert.equal(names[at], name, row));
});

// Multi-byte charsets and UTF-8: a sequence that the charset lacks inside the text, a lead byte that ends it,
// and invalid UTF-8, in each transfer encoding, alone and as the part of a multipart, plain and HTML. Every
// reader of text gives what Python's get_content() gives, U+FFFD for each such sequence, and the readers of
// bytes in a charset fail; the writers keep the bytes.
test('text under a multi-byte charset with bytes it lacks reads with U+FFFD on every reader, in every shape', () => {
  const faults = [
    ['gbk', 'c4e3bac3c420', 'c4e3c4'], ['gb2312', 'c4e3bac3c420', 'c4e3c4'], ['gb18030', 'c4e3bac3c420', 'c4e3c4'],
    ['shift_jis', '93fa967b9320', '93fa93'], ['euc-jp', 'c6fccbdcff20', 'c6fcc6'], ['euc-kr', 'c7d1b1dbff20', 'c7d1c7'],
    ['big5', 'a4a4a4e5a420', 'a4a4a4'], ['iso-2022-jp', null, '1b2442467c46'], ['utf-8', 'e4b8adff20', 'e4b8ade4'],
  ];
  const encoded = (bytes, encoding) => (encoding === 'base64' ? bytes.toString('base64')
    : encoding === 'quoted-printable' ? [...bytes].map((b) => (b > 32 && b < 127 && b !== 61 ? String.fromCharCode(b) : `=${b.toString(16).toUpperCase().padStart(2, '0')}`)).join('')
      : bytes.toString('latin1'));
  const rows = [];
  for (const [charset, inside, atEnd] of faults) {
    for (const hex of [inside && `6162 20${inside}6364`.replace(' ', ''), `616220${atEnd}`].filter(Boolean)) {
      for (const encoding of ['8bit', 'quoted-printable', 'base64']) {
        for (const type of ['text/plain', 'text/html']) {
          for (const multipart of [false, true]) {
            const part = `Content-Type: ${type}; charset=${charset}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n` +
              `${encoded(Buffer.from(hex, 'hex'), encoding)}\r\n`;
            const head = 'From: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\nMIME-Version: 1.0\r\n';
            const raw = Buffer.from(multipart ? `${head}Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n${part}--b--\r\n`
              : head + part, 'latin1');
            rows.push({ name: `${charset} ${hex} ${encoding} ${type} ${multipart ? 'multipart' : 'single'}`, raw, type, multipart, encoding, hex });
          }
        }
      }
    }
  }
  const peer = python(`import email, email.policy
out = []
for h in data:
    m = email.message_from_bytes(bytes.fromhex(h), policy=email.policy.default)
    p = next(m.iter_parts()) if m.is_multipart() else m
    out.append([p.get_content(), p.get_payload(decode=True).hex()])
print(json.dumps(out))`, rows.map(({ raw }) => raw.toString('hex')));
  const utf8 = (bytes) => (bytes == null ? bytes : Buffer.from(bytes).toString('utf8'));
  const written = [];
  rows.forEach(({ name, raw, type, multipart, encoding }, index) => {
    const [text] = peer[index];
    assert.ok(text.includes('\ufffd'), `Python finds a sequence the charset lacks: ${name}`);
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(raw));
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(raw));
    const leaf = multipart ? mime.GetPart(0) : mime;
    const html = type === 'text/html';
    const readers = [
      ['Email.Body', email, () => email.Body],
      [html ? 'GetHtmlBody' : 'GetPlainTextBody', email, () => (html ? email.GetHtmlBody() : email.GetPlainTextBody())],
      ['GetAlternativeBodyByContentType', email, () => email.GetAlternativeBodyByContentType(type)],
      ['Mime.GetBodyDecoded', leaf, () => leaf.GetBodyDecoded()],
    ];
    // A body in 8 bits is its own MIME text; ISO-2022-JP is 7-bit, and the MIME text of it reads as ASCII.
    if (encoding === '8bit' && !name.startsWith('iso-2022-jp')) readers.push(['Mime.GetEntireBody', leaf, () => leaf.GetEntireBody()]);
    for (const [reader, object, read] of readers) {
      const shown = read();
      assert.equal(object.LastMethodSuccess, true, `${reader}: ${name}`);
      assert.equal(shown.replace(/\r\n$/, ''), text.replace(/\r?\n$/, ''), `${reader}: ${name}`);
    }
    // The readers of the text's bytes in a charset fail instead, naming the body's charset: U+FFFD's bytes in
    // place of those that came would be bytes the message never held.
    for (const target of ['utf-8', 'utf-16le']) {
      const reader = html ? 'GetMbHtmlBody' : 'GetMbPlainTextBody';
      const got = email[reader](target);
      assert.deepEqual([utf8(got), email.LastMethodSuccess], ['', false], `${reader}(${target}): ${name}`);
      assert.match(email.LastErrorText, /charset lacks[\s\S]*charset: \S/, `${reader}(${target}): ${name}`);
    }
    written.push(email.GetMimeBinary(), mime.GetMimeBytes());
  });
  // What was read leniently is written as it came.
  const read = python(`import email
out = []
for h in data:
    m = email.message_from_bytes(bytes.fromhex(h))
    p = m.get_payload(0) if m.is_multipart() else m
    out.append(p.get_payload(decode=True).hex())
print(json.dumps(out))`, written.map((bytes) => bytes.toString('hex')));
  rows.forEach(({ name }, index) => {
    assert.deepEqual([read[2 * index], read[2 * index + 1]], [peer[index][1], peer[index][1]], `written: ${name}`);
  });
});

// A multipart whose boundary divides none of its body keeps the 8-bit bytes that came, so the message as
// written is not UTF-8: the text results show U+FFFD for each sequence that is not, as Python reads them
// leniently, and the byte results keep every byte.
test('the MIME text of an e-mail kept in bytes that are not UTF-8 shows U+FFFD for them, and its bytes keep them', () => {
  for (const hex of ['636166e9ff20', 'e6972520c3']) {
    const raw = Buffer.concat([Buffer.from('From: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\nMIME-Version: 1.0\r\n' +
      'Content-Type: multipart/mixed; boundary="zz"\r\n\r\n'), Buffer.from(hex, 'hex'), Buffer.from('no boundary here\r\n')]);
    // Python reads the body whole, as its bytes.
    const payload = python(`import email
print(json.dumps(email.message_from_bytes(bytes.fromhex(data)).get_payload(decode=True).hex()))`, raw.toString('hex'));
    const shown = lenient(payload, 'utf-8');
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(raw));
    for (const [reader, read] of [['GetMime', (e) => e.GetMime()], ['GetMimeSb', (e) => sbText((sb) => e.GetMimeSb(sb))]]) {
      const text = read(email);
      assert.equal(email.LastMethodSuccess, true, `${reader} ${hex}`);
      assert.equal(bodyOf(text), shown, `${reader} ${hex}`);
      assert.match(email.LastErrorText, /U\+FFFD/, `${reader} ${hex}`);
    }
    const bytes = succeeds(email, email.GetMimeBinary());
    assert.equal(bytes.subarray(bytes.indexOf('\r\n\r\n') + 4).toString('hex'), payload);
  }
});

// A received header byte that windows-1252 lacks (81), under no charset and under windows-1252: a property
// that cannot give the field whole is null with LastMethodSuccess false, never null with success; the text
// results show the byte as U+FFFD, as Python's codec reads it with replacement; the byte results keep it.
test('a header byte that windows-1252 lacks: readers fail or show U+FFFD, byte results keep it', () => {
  const charsets = ['windows-1252', 'iso-8859-1', 'utf-8', 'shift_jis', 'koi8-r'];
  // A received field that is text gives its bytes in each charset, as Python's codecs write its text.
  const latin = new quorvan.Email();
  succeeds(latin, latin.SetFromMimeBytes(Buffer.from('Subject: caf\xe9\r\nMIME-Version: 1.0\r\n\r\nbody\r\n', 'latin1')));
  const carry = charsets.slice(0, 3);
  const written = python("print(json.dumps(['caf\\u00e9'.encode(c).hex() for c in data]))", carry);
  assert.deepEqual(carry.map((c) => succeeds(latin, latin.GetMbHeaderField('Subject', c)).toString('hex')), written);
  const headers = ['', 'Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: 8bit\r\n'];
  // Beside a Latin-1 letter, only the byte that windows-1252 lacks shows as U+FFFD; an encoded word beside
  // it shows the text it gives.
  const subjects = {
    'a\x81b': null,
    'a\x81b caf\xe9': null,
    '=?utf-8?Q?caf=C3=A9?= a\x81b': 'Subject: caf\u00e9 a\ufffdb',
    '=?iso-8859-1?Q?caf=E9?= na\xefve \x81': 'Subject: caf\u00e9 na\u00efve \ufffd',
    'a\x81b =?utf-8?B?w6k=?=': 'Subject: a\ufffdb \u00e9',
  };
  for (const [extra, text] of headers.flatMap((extra) => Object.keys(subjects).map((text) => [extra, text]))) {
    const bytes = Buffer.from(`From: A\x81n <a@example.test>\r\nSubject: ${text}\r\nMIME-Version: 1.0\r\n${extra}\r\nbody\r\n`, 'latin1');
    const [shown, from] = python(
      "b = bytes.fromhex(data).decode('cp1252', 'replace')\n" +
        "print(json.dumps([l for l in b.split('\\r\\n') if l.startswith(('Subject:', 'From:'))][::-1]))",
      bytes.toString('hex'));
    const subject = subjects[text] ?? shown;
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(bytes));
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(bytes));
    const mailman = new quorvan.MailMan();
    const readers = {
      'Email.Subject': [email, () => email.Subject],
      'Email.From': [email, () => email.From],
      'Email.FromName': [email, () => email.FromName],
    };
    for (const [name, [owner, read]] of Object.entries(readers)) {
      assert.deepEqual([read(), owner.LastMethodSuccess], [null, false], `${name} ${JSON.stringify(extra)}`);
    }
    // The field as bytes in a charset fails as GetHeaderField is null: no byte dropped, none passed raw.
    for (const charset of charsets) {
      const got = email.GetMbHeaderField('Subject', charset);
      assert.deepEqual([got.toString('hex'), email.LastMethodSuccess], ['', false], `GetMbHeaderField ${charset} ${JSON.stringify(extra)}`);
    }
    const texts = {
      'Email.GetMime': [email, () => email.GetMime()],
      'Email.Header': [email, () => email.Header],
      'Mime.GetMime': [mime, () => mime.GetMime()],
      'Mime.GetEntireHead': [mime, () => mime.GetEntireHead()],
      'MailMan.RenderToMime': [mailman, () => mailman.RenderToMime(email)],
    };
    for (const [name, [owner, read]] of Object.entries(texts)) {
      const text = read();
      assert.equal(owner.LastMethodSuccess, true, `${name} ${JSON.stringify(extra)}`);
      const lines = (text ?? '').split('\r\n');
      assert.deepEqual([lines.find((l) => l.startsWith('Subject:')), lines.find((l) => l.startsWith('From:'))],
        [subject, from], `${name} ${JSON.stringify(extra)} ${JSON.stringify(text)}`);
    }
    const kept = [email.GetMimeBinary(), mime.GetMimeBytes(), mailman.RenderToMimeBytes(email)];
    for (const out of kept) {
      assert.ok(Buffer.from(out).includes(Buffer.from(`Subject: ${text}\r\n`, 'latin1')));
      assert.ok(Buffer.from(out).includes(Buffer.from('From: A\x81n <a@example.test>', 'latin1')));
    }
  }
});

// An attached message's header, at any depth and in a part inside it, is shown by every text result as the
// top header is: each line that is not UTF-8 in the charset of its part's label, or in windows-1252 under none,
// what the charset lacks (81) as U+FFFD. Python's email finds the field's bytes; the byte results keep them.
test('an attached message header reads alike in every text result at every depth, and byte results keep it', () => {
  const wrap = (inner, k) => `From: a@example.test\r\nSubject: outer\r\nMIME-Version: 1.0\r\n` +
    `Content-Type: multipart/mixed; boundary="b${k}"\r\n\r\n--b${k}\r\nContent-Type: text/plain\r\n\r\nx\r\n` +
    `--b${k}\r\nContent-Type: message/rfc822\r\n\r\n${inner}--b${k}--\r\n`;
  const inPart = (field) => 'From: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
    `Content-Type: multipart/mixed; boundary="p"\r\n\r\n--p\r\nContent-Type: text/plain\r\n${field}\r\n\r\nx\r\n--p--\r\n`;
  const plain = (field, label = '') => `From: b@example.test\r\n${field}\r\nMIME-Version: 1.0\r\n${label}\r\ninner body\r\n`;
  const values = ['in\x81ner', 'a\x81b caf\xe9', 'x\x80\x8d\x9dy', 'caf\xe9', Buffer.from('日本 Zoë').toString('latin1'), 'ascii'];
  const rows = [];
  for (const value of values) {
    for (const depth of [1, 2]) {
      const field = `X-Note: ${value}`;
      // An iso-8859-1 label reads as windows-1252, its superset, as mail readers read it.
      const shapes = { unlabelled: plain(field), 'in a part': inPart(field),
        'iso-8859-1': plain(field, 'Content-Type: text/plain; charset=iso-8859-1\r\n'),
        // Bytes that are no UTF-8 under utf-8 or us-ascii read as under no label, as the top header reads them.
        'utf-8': plain(field, 'Content-Type: text/plain; charset=utf-8\r\n'),
        'us-ascii': plain(field, 'Content-Type: text/plain; charset=us-ascii\r\n') };
      for (const [shape, inner] of Object.entries(shapes)) {
        let text = inner;
        for (let k = 0; k < depth; k++) text = wrap(text, k);
        rows.push({ bytes: Buffer.from(text, 'latin1'), name: `${JSON.stringify(value)} depth ${depth} ${shape}` });
      }
    }
  }
  // The field's bytes as Python's email finds them in the nested message, read as UTF-8 where they are, else
  // in windows-1252, what it lacks as U+FFFD.
  const expected = python(
    'import email\nfrom email import policy\nout = []\nfor h in data:\n' +
      '  m = email.message_from_bytes(bytes.fromhex(h), policy=policy.compat32)\n' +
      "  v = [v for p in m.walk() for k, v in p.raw_items() if k.lower() == 'x-note'][0]\n" +
      "  b = v.encode('ascii', 'surrogateescape')\n" +
      "  try: t = b.decode('utf-8')\n" +
      "  except UnicodeDecodeError: t = b.decode('cp1252', 'replace')\n" +
      "  out.append('X-Note: ' + t)\n" +
      'print(json.dumps(out))',
    rows.map(({ bytes }) => bytes.toString('hex')));
  const wrong = [];
  rows.forEach(({ bytes, name }, index) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(bytes));
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(bytes));
    const mailman = new quorvan.MailMan();
    const sb = () => new quorvan.StringBuilder();
    const texts = {
      'Email.GetMime': [email, () => email.GetMime()],
      'Email.GetMimeSb': [email, () => { const out = sb(); return email.GetMimeSb(out) ? out.GetAsString() : null; }],
      'Mime.GetMime': [mime, () => mime.GetMime()],
      'MailMan.RenderToMime': [mailman, () => mailman.RenderToMime(email)],
      'MailMan.RenderToMimeSb': [mailman, () => { const out = sb(); return mailman.RenderToMimeSb(email, out) ? out.GetAsString() : null; }],
    };
    for (const [member, [owner, read]] of Object.entries(texts)) {
      const line = (read() ?? '').split('\r\n').find((l) => l.startsWith('X-Note:'));
      if (!owner.LastMethodSuccess || line !== expected[index]) wrong.push(`${member} ${name}: ${JSON.stringify(line)}`);
    }
    const field = bytes.subarray(bytes.indexOf('X-Note:'), bytes.indexOf('\r\n', bytes.indexOf('X-Note:')));
    const kept = { 'Email.GetMimeBinary': email.GetMimeBinary(), 'Mime.GetMimeBytes': mime.GetMimeBytes(),
      'MailMan.RenderToMimeBytes': mailman.RenderToMimeBytes(email) };
    for (const [member, out] of Object.entries(kept))
      if (!Buffer.from(out).includes(field)) wrong.push(`${member} ${name}: bytes changed`);
  });
  assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length * 8}`);
});

// An unlabelled header whose charset is guessed from its bytes: a line that is UTF-8 text reads as UTF-8
// beside a Latin-1 line, as Python's email reads the received name, and the Latin-1 line as windows-1252;
// under a label the label holds. Nothing set, the received bytes go out as they came.
test('an unlabelled UTF-8 line beside a Latin-1 line reads as UTF-8 where the header is only guessed', () => {
  const names = [Buffer.from('日本'), Buffer.from('При'), Buffer.from('Zoë')];
  const rows = names.flatMap((name) => ['', 'Content-Type: text/plain; charset=iso-8859-1\r\n'].map((label) =>
    Buffer.concat([Buffer.from('From: '), name, Buffer.from(` <a@example.test>\r\nSubject: caf\xe9\r\nMIME-Version: 1.0\r\n${label}\r\nbody\r\n`, 'latin1')])));
  const expected = python(
    'import email\nfrom email import policy\nout = []\nfor h in data:\n' +
      '  b = bytes.fromhex(h)\n  m = email.message_from_bytes(b, policy=policy.default)\n' +
      "  n = m['From'].addresses[0].display_name.encode('utf-8', 'surrogateescape')\n" +
      // An iso-8859-1 label reads as windows-1252, its superset, as mail readers read it.
      "  cs = m.get_content_charset() and 'cp1252'\n" +
      "  out.append([n.decode(cs or 'utf-8'), b.split(b'Subject: ')[1].split(b'\\r\\n')[0].decode('cp1252')])\n" +
      'print(json.dumps(out))',
    rows.map((row) => row.toString('hex')));
  const got = rows.map((bytes) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(bytes));
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(bytes));
    assert.ok(Buffer.from(email.GetMimeBinary()).includes(bytes.subarray(0, bytes.indexOf('\r\nMIME'))));
    return [email.FromName, email.Subject, mime.GetHeaderField('Subject')].join('|');
  });
  assert.deepEqual(got, expected.map(([name, subject]) => [name, subject, subject].join('|')));
});

// Header is the header that GetMime writes, by the same writer: a received Latin-1 Subject under a utf-8
// label, and a top Subject of a multipart whose part names shift_jis, are made in the same words.
test('Email.Header is the header GetMime writes, and Python reads the same Subject in both', () => {
  const messages = [
    'From: a@example.test\r\nSubject: caf\xe9\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n',
    'From: a@example.test\r\nSubject: \x93\xfa\x96\x7b\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="x"\r\n\r\n' +
      '--x\r\nContent-Type: text/plain; charset=shift_jis\r\n\r\nbody\r\n--x--\r\n',
    'From: a@example.test\r\nSubject: plain\r\nMIME-Version: 1.0\r\n\r\nbody\r\n',
  ];
  for (const raw of messages) {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(Buffer.from(raw, 'latin1')));
    const mime = succeeds(email, email.GetMime());
    const header = succeeds(email, email.Header);
    assert.equal(header, mime.slice(0, mime.indexOf('\r\n\r\n')), raw);
    const read = python("import email, email.policy\nprint(json.dumps(str(email.message_from_string(data + '\\r\\n\\r\\n', policy=email.policy.default)['Subject'])))", header);
    assert.equal(read, email.Subject, raw);
  }
});

// A part under no Content-Type, or one that names no type and subtype, is text/plain (RFC 2045, section 5.2):
// the string writers carry its 8-bit text as they carry typed text/plain of the same bytes, never a U+FFFD
// for each byte, nor under a 7bit label.
test('the string writers carry 8-bit text of a part of no type that can be read as typed text/plain', () => {
  const head = 'From: ann@example.org\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  // Each beside the typed field that it is read as.
  const types = {
    'no type': ['', 'Content-Type: text/plain\r\n'],
    'a comment alone': ['Content-Type: (nothing)\r\n', 'Content-Type: text/plain\r\n'],
    'no subtype': ['Content-Type: text\r\n', 'Content-Type: text/plain\r\n'],
    'parameters alone': ['Content-Type: ; format=fixed\r\n', 'Content-Type: text/plain; format=fixed\r\n'],
  };
  const places = {
    top: (leaf) => `${head}${leaf}\r\n`,
    multipart: (leaf) => `${head}Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b\r\n${leaf}\r\n--b--\r\n`,
  };
  const writers = {
    'Email.GetMime': (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e.GetMime(); },
    RenderToMime: (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return new quorvan.MailMan().RenderToMime(e); },
    'Mime.GetMime': (bytes) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(bytes)); return m.GetMime(); },
  };
  // The leaf's transfer encoding as written and its body line.
  const leafOf = (text) => {
    if (text === null) return ['refused', ''];
    const at = text.lastIndexOf('caf');
    const header = text.slice(Math.max(text.lastIndexOf('--b\r\n', at), 0), at);
    return [header.match(/Content-Transfer-Encoding: *(\S+)/i)?.[1] ?? '', text.slice(at, text.indexOf('\r\n', at))];
  };
  const wrong = [];
  for (const cte of ['none', '8bit']) {
    const encodingField = cte === 'none' ? '' : `Content-Transfer-Encoding: ${cte}\r\n`;
    for (const [place, make] of Object.entries(places)) {
      const bytesOf = (typeField) => Buffer.from(make(`${typeField}${encodingField}\r\ncaf\xe9 \xe0 la`), 'latin1');
      for (const [writer, write] of Object.entries(writers)) {
        for (const [type, [typeField, typedField]] of Object.entries(types)) {
          const typedText = write(bytesOf(typedField));
          const typed = leafOf(typedText);
          const text = write(bytesOf(typeField));
          const got = leafOf(text);
          // The same transfer encoding, and no U+FFFD where the typed part has none.
          if ((/\ufffd/.test(text ?? '') && !/\ufffd/.test(typedText ?? '')) || got[0].toLowerCase() === '7bit' ||
              got[0].toLowerCase() !== typed[0].toLowerCase()) wrong.push(`${type}, ${cte}, ${place}, ${writer}: ${JSON.stringify(got)}`);
        }
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// The XML form of such a part under a charset carries its bytes, and the reload reads them as the text that
// they are, as it reads typed text/plain: Python reads the same bytes in what GetMimeBytes writes again.
test('Mime XML round of 8-bit text of a part of no type that can be read keeps its bytes as typed text/plain does', () => {
  const head = 'From: ann@example.org\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const types = ['; charset=iso-8859-1', 'text; charset=iso-8859-1', '/plain; charset=iso-8859-1', '(nothing); charset=iso-8859-1'];
  const bodies = { '8bit': 'caf\xe9\r\n', binary: 'caf\xe9\r\n', '7bit': 'caf\xe9\r\n', 'quoted-printable': 'caf=E9\r\n', base64: 'Y2Fm6Q0K\r\n' };
  const mixed = (leaf) => `Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b\r\n${leaf}\r\n--b--\r\n`;
  const places = {
    top: (leaf) => head + leaf,
    multipart: (leaf) => head + mixed(leaf),
    nested: (leaf) => `${head}Content-Type: message/rfc822\r\n\r\n${head}${mixed(leaf)}`,
  };
  const rows = [];
  for (const type of ['text/plain; charset=iso-8859-1', ...types]) {
    for (const [cte, body] of Object.entries(bodies)) {
      for (const [place, make] of Object.entries(places)) {
        const m = new quorvan.Mime();
        succeeds(m, m.LoadMimeBytes(Buffer.from(make(`Content-Type: ${type}\r\nContent-Transfer-Encoding: ${cte}\r\n\r\n${body}`), 'latin1')));
        const again = new quorvan.Mime();
        succeeds(again, again.LoadXml(m.GetXml()));
        rows.push([type, cte, place, again.GetMimeBytes().toString('hex')]);
      }
    }
  }
  const read = python(`
import email
out = []
for raw in data:
    leaf = [p for p in email.message_from_bytes(bytes.fromhex(raw)).walk() if not p.is_multipart()][-1]
    out.append((leaf.get_payload(decode=True) or b'').hex())
print(json.dumps(out))`, rows.map((row) => row[3]));
  const wrong = rows.map(([type, cte, place], i) => [`${type}, ${cte}, ${place}`, Buffer.from(read[i], 'hex')])
    .filter(([, bytes]) => !bytes.includes(Buffer.from('caf\xe9', 'latin1'))).map(([row, bytes]) => `${row}: ${bytes.toString('hex')}`);
  assert.deepEqual(wrong, []);
});

// Such a part under 8bit, with a lone CR or LF in its text, is written as typed text/plain of the same bytes
// is, in CR LF lines under 8bit, by every writer of bytes at every depth: Python reads the same text in both.
test('8-bit text with lone line ends of a part of no type that can be read goes as typed text/plain does', () => {
  const head = 'From: ann@example.org\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const mixed = (leaf) => `Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b\r\n${leaf}\r\n--b--\r\n`;
  const places = {
    top: (leaf) => head + leaf,
    multipart: (leaf) => head + mixed(leaf),
    nested: (leaf) => `${head}Content-Type: message/rfc822\r\n\r\n${head}${mixed(leaf)}`,
  };
  const loaded = (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; };
  const writers = {
    GetMimeBinary: (e) => e.GetMimeBinary(),
    SaveEml: (e) => { const file = folder.path('lone.eml'); succeeds(e, e.SaveEml(file)); return fs.readFileSync(file); },
    'GetXml, reload': (e) => { const again = new quorvan.Email(); succeeds(again, again.SetFromXmlText(e.GetXml())); return again.GetMimeBinary(); },
  };
  const rows = [];
  for (const [place, make] of Object.entries(places)) {
    for (const [writer, write] of Object.entries(writers)) {
      for (const type of ['text/plain', 'text', '/plain']) {
        const bytes = Buffer.from(make(`Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\na\rb\r\nc\nd\r\n`), 'latin1');
        rows.push([`${type}, ${place}, ${writer}`, write(loaded(bytes))]);
      }
    }
  }
  const read = python(`
import email
out = []
for raw in data:
    leaf = [p for p in email.message_from_bytes(bytes.fromhex(raw)).walk() if not p.is_multipart()][-1]
    out.append([leaf.get('content-transfer-encoding'), (leaf.get_payload(decode=True) or b'').hex()])
print(json.dumps(out))`, rows.map(([, bytes]) => Buffer.from(bytes).toString('hex')));
  const wrong = [];
  for (let i = 0; i < rows.length; i += 3) {
    for (const j of [i + 1, i + 2]) {
      if (JSON.stringify(read[j]) !== JSON.stringify(read[i])) wrong.push(`${rows[j][0]}: ${JSON.stringify(read[j])} beside ${JSON.stringify(read[i])}`);
    }
  }
  assert.deepEqual(wrong, []);
});
