'use strict';

// Received text in a declared charset: bytes that are not text in it are kept through loading, rendering and
// sending, and every reader that shows them as text fails with the charset named, never dropping a byte.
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

const broken = [
  ['windows-1252', '61816280'],
  ['shift_jis', '6182'],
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

test('bytes that are not text in the declared charset load, stay exactly, and fail every text reader, naming it', () => {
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
        const shown = read(object);
        fails(object, shown === '' ? false : shown, `Charset: ${charset}`);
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
