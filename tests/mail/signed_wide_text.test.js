'use strict';

// Text in UTF-16 or UTF-32 under no transfer encoding, in a body signed in the message's own header (DKIM) or
// in the signed part of a multipart/signed, holds its line ends as characters: its 0x0D and 0x0A bytes are
// halves of them, not lines. So does data that is bytes, not lines (binary, 8bit, or a NUL or a byte above
// 0x7F in no transfer encoding). The byte writers give such a body back as it came, whether the message's
// lines end in CR LF or LF alone, at the top and inside an attached message, and dkimpy verifies what they
// write; the sends, whose DATA makes every line end CR LF, refuse it with a reason rather than change it. A
// message that holds no such bytes is written byte for byte as before.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { after, before, test } = require('node:test');
const { quorvan, python, run, succeeds, tempFolder, withQueueFolder } = require('../support');
const { startSmtpSink } = require('../support/smtp_sink');
const { dkimpyKey } = require('../support/dkimpy');

const folder = tempFolder();
const text = 'a\r\nb\nc €';
const units = (t, size, bigEndian) => {
  const out = Buffer.alloc([...t].length * size);
  [...t].forEach((c, i) => {
    const code = c.codePointAt(0);
    if (size === 2) bigEndian ? out.writeUInt16BE(code, i * 2) : out.writeUInt16LE(code, i * 2);
    else bigEndian ? out.writeUInt32BE(code, i * 4) : out.writeUInt32LE(code, i * 4);
  });
  return out;
};
// Each charset by its label, and marked: the label names no byte order, the mark gives it.
const charsets = [
  ['utf-16le', units(text, 2, false)],
  ['utf-16be', units(text, 2, true)],
  ['utf-16', Buffer.concat([Buffer.from([0xff, 0xfe]), units(text, 2, false)])],
  ['utf-16', Buffer.concat([Buffer.from([0xfe, 0xff]), units(text, 2, true)])],
  ['utf-32le', units(text, 4, false)],
  ['utf-32', Buffer.concat([Buffer.from([0, 0, 0xfe, 0xff]), units(text, 4, true)])],
  // Data, under no charset: with a NUL, and in 8-bit bytes with an LF alone.
  [null, Buffer.from('A\0\rB\nC', 'latin1')],
  [null, Buffer.from('AB\n\xffC', 'latin1')],
];
// What Python's email reads of the part: its text, or the base64 of its data.
const expected = (charset, bytes) => (charset ? text : bytes.toString('base64'));

const { sign: dkimSigned, verify: dkimVerify } = dkimpyKey();
const keys = tempFolder();
run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=signer.example.test', '-days', '2',
  '-keyout', keys.path('key.pem'), '-out', keys.path('cert.pem')]);

const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: wide\r\nMIME-Version: 1.0\r\n';
const partOf = (charset, bytes, encoding) => Buffer.concat([Buffer.from(
  `Content-Type: ${charset ? `text/plain; charset=${charset}` : 'application/octet-stream'}\r\n` +
  (encoding ? `Content-Transfer-Encoding: ${encoding}\r\n` : '') + 'Content-ID: <w@example.test>\r\n\r\n'), bytes]);
// The message of a shape, its frames in CR LF or LF alone (never the wide bytes): the part alone under a DKIM
// signature, after a text part under one, or as the signed part of a multipart/signed; at the top, or inside an
// attached message.
function messageOf({ charset, bytes, encoding, shape, lf, depth, unsigned }) {
  const frame = (t) => Buffer.from(lf ? t.replace(/\r\n/g, '\n') : t, 'latin1');
  const part = partOf(charset, bytes, encoding);
  let message;
  if (shape === 'smime') {
    const signed = run('openssl', ['smime', '-sign', '-binary', '-in', keys.write('part.bin', part), '-signer',
      keys.path('cert.pem'), '-inkey', keys.path('key.pem')]);
    // Its frames in the message's line ends around the part's bytes as they are.
    const start = signed.indexOf(part);
    const lines = (bytes) => Buffer.from(bytes.toString('latin1').replace(/\r?\n/g, lf ? '\n' : '\r\n'), 'latin1');
    message = Buffer.concat([frame(head.replace('MIME-Version: 1.0\r\n', '')), lines(signed.subarray(0, start)), part,
      lines(signed.subarray(start + part.length))]);
  } else {
    const body = shape === 'alone' ? Buffer.concat([frame(head), frame(part.subarray(0, part.indexOf('\r\n\r\n') + 4).toString('latin1')), bytes])
      : Buffer.concat([frame(`${head}Content-Type: multipart/mixed; boundary=BB\r\n\r\n--BB\r\nContent-Type: text/plain\r\n\r\nhi\r\n--BB\r\n`),
        frame(part.subarray(0, part.indexOf('\r\n\r\n') + 4).toString('latin1')), bytes, frame('\r\n--BB--\r\n')]);
    // dkimpy signs lines that end in CR LF; an LF-only message gets a field of the same form.
    message = unsigned ? body : lf ? Buffer.concat([Buffer.from('DKIM-Signature: v=1; a=rsa-sha256; d=example.com; ' +
      's=sel; h=from; bh=x; b=y\n'), body]) : dkimSigned(body.toString('latin1'));
  }
  if (!depth) return message;
  return Buffer.concat([frame(`${head}Content-Type: multipart/mixed; boundary=OO\r\n\r\n--OO\r\nContent-Type: text/plain\r\n\r\n` +
    'see it\r\n--OO\r\nContent-Type: message/rfc822\r\n\r\n'), message, frame('\r\n--OO--\r\n')]);
}

const rows = [];
for (const [charset, bytes] of charsets) {
  for (const encoding of [null, '8bit', 'binary']) {
    for (const shape of ['alone', 'mixed', 'smime']) {
      for (const lf of [false, true]) {
        for (const depth of [0, 1]) rows.push({ charset, bytes, encoding, shape, lf, depth });
      }
    }
  }
}
const nameOf = (r) => `${r.charset ?? 'data'} ${r.bytes.subarray(0, 2).toString('hex')} ${r.encoding ?? 'none'} ${r.shape}` +
  `${r.lf ? ' LF' : ''}${r.depth ? ' attached' : ''}`;
for (const row of rows) row.message = messageOf(row);

const loadedEmail = (mime) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(mime));
  return email;
};
const loadedMime = (mime) => {
  const part = new quorvan.Mime();
  succeeds(part, part.LoadMimeBytes(mime));
  return part;
};
const saved = (save) => {
  const file = folder.path(`w${Math.random().toString(36).slice(2)}.eml`);
  save(file);
  return fs.readFileSync(file);
};
const writers = {
  'Email.GetMimeBinary': (mime) => Buffer.from(loadedEmail(mime).GetMimeBinary()),
  'Email.SaveEml': (mime) => saved((file) => { const e = loadedEmail(mime); succeeds(e, e.SaveEml(file)); }),
  'Mime.GetMimeBytes': (mime) => { const m = loadedMime(mime); return Buffer.from(succeeds(m, m.GetMimeBytes())); },
  'Mime.SaveMime': (mime) => saved((file) => { const m = loadedMime(mime); succeeds(m, m.SaveMime(file)); }),
};

// The wide part's decoded text, or the base64 of a data part, as Python's email reads each message, through
// attached messages.
const partTexts = (messages) => python(`
import email, base64
out = []
for b in data:
    m = email.message_from_bytes(base64.b64decode(b))
    p = next((x for x in m.walk() if x.get('Content-ID') == '<w@example.test>'), None)
    b = None if p is None else p.get_payload(decode=True)
    out.append(None if p is None else base64.b64encode(b).decode() if p.get_content_maintype() != 'text' else b.decode(p.get_content_charset(), 'replace').lstrip('\\ufeff'))
print(json.dumps(out))`, messages.map((m) => m.toString('base64')));

test('the byte writers keep signed UTF-16 and UTF-32 text and data as they came, as Python reads them and dkimpy verifies them', () => {
  const written = [];
  for (const row of rows) {
    for (const [writer, write] of Object.entries(writers)) written.push({ where: `${writer}, ${nameOf(row)}`, row, out: write(row.message) });
  }
  const texts = partTexts(written.map((w) => w.out));
  // The e-mail takes a multipart/signed apart as it loads it, and writes the part again.
  const kept = (w) => (w.row.shape === 'smime' && w.where.startsWith('Email.')) ||
    w.out.includes(w.row.bytes);
  assert.deepEqual(written.filter((w, i) => texts[i] !== expected(w.row.charset, w.row.bytes) || !kept(w))
    .map((w) => w.where), []);
  // What dkimpy signed (lines in CR LF, at the top) verifies as written.
  const dkim = written.filter((w) => w.row.shape !== 'smime' && !w.row.lf && !w.row.depth);
  const verdicts = dkimVerify(dkim.map((w) => w.out));
  assert.deepEqual(dkim.filter((w, i) => !verdicts[i]).map((w) => w.where), []);
});

let sink;
before(async () => { sink = await startSmtpSink('plain'); });
after(async () => sink?.stop());

test('a send refuses signed wide text and data that DATA would change, and sends them where they are in no signed body', () => {
  const mailman = () => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
  const sends = {
    SendEmail: (m, mime) => m.SendEmail(loadedEmail(mime)),
    SendMimeBytes: (m, mime) => m.SendMimeBytes('ann@example.com', 'bob@example.org', loadedEmail(mime).GetMimeBinary()),
  };
  const wrong = [];
  const sent = [];
  // Besides the rows above, UTF-16 that holds no NUL, whose LF bytes DATA would make CR LF, and each shape
  // unsigned, which goes quoted-printable.
  const noNul = 'ԊА';
  const more = [false, true].flatMap((lf) => [0, 1].flatMap((depth) => ['alone', 'mixed'].flatMap((shape) =>
    [false, true].map((unsigned) => ({ charset: 'utf-16le', bytes: units(noNul, 2, false), encoding: 'binary', shape, lf,
      depth, unsigned, text: noNul })))));
  for (const row of [...rows.filter((r) => r.shape !== 'smime'), ...more, ...rows.filter((r) => r.shape !== 'smime')
    .map((r) => ({ ...r, unsigned: true }))]) {
    const message = row.unsigned || row.text ? messageOf(row) : row.message;
    for (const [name, send] of Object.entries(sends)) {
      const m = mailman();
      const before = sink.files().length;
      const where = `${name}, ${nameOf(row)}${row.unsigned ? ' unsigned' : ''}`;
      if (send(m, message)) sent.push({ where, out: sink.lastReceived(), text: row.text ?? expected(row.charset, row.bytes) });
      else if (row.unsigned || !/nothing was sent|UTF-16 or UTF-32/.test(m.LastErrorText) || sink.files().length !== before) wrong.push(`${where}: ${m.LastErrorText.match(/.*nothing was sent.*|.*UTF-16.*/g)}`);
    }
  }
  const texts = partTexts(sent.map((s) => s.out));
  assert.deepEqual([...wrong, ...sent.filter((s, i) => texts[i] !== s.text).map((s) => `${s.where}: changed`)], []);
});

test('a message of ASCII lines, signed or not, is written byte for byte as it came', () => {
  const plain = [
    Buffer.from(`${head}Content-Type: text/plain\r\n\r\nline one\r\nline two\r\n`),
    Buffer.from(`${head}Content-Type: text/plain\r\n\r\nline one\r\nline two\r\n`.replace(/\r\n/g, '\n')),
  ];
  const signed = plain.map((m) => dkimSigned(m.toString('latin1')));
  for (const message of [...signed, Buffer.concat([Buffer.from('DKIM-Signature: v=1; d=example.com; s=sel; b=y\n'), plain[1]])]) {
    const expected = message.toString('latin1').replace(/\r?\n/g, '\r\n');
    for (const [writer, write] of Object.entries(writers)) assert.equal(write(message).toString('latin1'), expected, writer);
  }
});

// A store of LF lines gives the signed part's own header in LF too; its lines were signed in CR LF, its wide
// bytes as they are.
const storedInLf = (row) => {
  const part = partOf(row.charset, row.bytes, row.encoding);
  const header = part.subarray(0, part.indexOf('\r\n\r\n') + 4);
  const at = row.message.indexOf(header);
  return Buffer.concat([row.message.subarray(0, at), Buffer.from(header.toString('latin1').replace(/\r\n/g, '\n'), 'latin1'),
    row.message.subarray(at + header.length)]);
};
const inFile = (mime) => folder.write(`in${Math.random().toString(36).slice(2)}.eml`, mime);
const keptSigned = (mime) => {
  const mailman = Object.assign(new quorvan.MailMan(), { AutoUnwrapSecurity: false });
  return succeeds(mailman, mailman.LoadEml(inFile(mime)));
};
// The signed part as it stands between its delimiters, verified against the signature that follows it.
const smimeVerifies = (mime) => {
  const text = mime.toString('latin1');
  const boundary = text.match(/boundary="?([^";\r\n]+)/)[1];
  const delimiter = new RegExp(`\r?\n--${boundary.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(--)?\r?\n`, 'g');
  const [opening, middle, closing] = [...text.matchAll(delimiter)];
  if (!closing) return false;
  const start = opening.index + opening[0].length;
  const signature = text.slice(middle.index + middle[0].length, closing.index);
  const der = Buffer.from(signature.slice(signature.search(/\r?\n\r?\n/)), 'base64');
  return spawnSync('openssl', ['cms', '-verify', '-binary', '-noverify', '-inform', 'DER', '-in', inFile(der),
    '-content', inFile(mime.subarray(start, middle.index)), '-out', '/dev/null']).status === 0;
};

test('a multipart/signed stored in LF lines goes out with its wide bytes as signed, and openssl verifies it', () => {
  const lfWriters = {
    'Mime.GetMimeBytes': writers['Mime.GetMimeBytes'],
    'Mime.SaveMime': writers['Mime.SaveMime'],
    'Mime.GetMimeBd': (mime) => { const m = loadedMime(mime); const bd = new quorvan.BinData(); succeeds(m, m.GetMimeBd(bd)); return Buffer.from(bd.GetBinary()); },
    'MailMan.LoadEml.GetMimeBinary': (mime) => Buffer.from(keptSigned(mime).GetMimeBinary()),
  };
  const wrong = [];
  for (const row of rows.filter((r) => r.shape === 'smime' && r.lf)) {
    const message = storedInLf(row);
    // The render for a send refuses the NULs of wide text in the signed bytes, as SendEmail does before it
    // connects (to a port where nothing listens).
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: 9 });
    if (mailman.RenderToMimeBytes(keptSigned(message)).length !== 0 || mailman.SmtpFailReason !== 'DataFailure' ||
      mailman.SendEmail(keptSigned(message)) || mailman.SmtpFailReason !== 'DataFailure')
      wrong.push(`MailMan.RenderToMimeBytes, ${nameOf(row)}: not refused as SendEmail refuses it`);
    for (const [writer, write] of Object.entries(lfWriters)) {
      const out = write(message);
      // An attached message that holds such bytes is kept as it came, in its own LF lines.
      if (!out.includes(row.bytes) || (!row.depth && !smimeVerifies(out))) wrong.push(`${writer}, ${nameOf(row)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('a text result of a signed body of UTF-16 or UTF-32 text fails with the reason, with or without a mark', () => {
  const members = {
    'Email.GetMime': (e) => e.GetMime(),
    'Email.GetMimeSb': (e) => e.GetMimeSb(new quorvan.StringBuilder()),
    'Mime.GetMime': (e, mime) => { const m = loadedMime(mime); const t = m.GetMime(); return { log: m, result: t }; },
  };
  const wrong = [];
  // Besides the rows above, UTF-16 of ASCII alone, whose every byte is below 0x80.
  const ascii16 = ['utf-16le', 'utf-16be'].flatMap((charset) => ['alone', 'mixed', 'smime'].map((shape) => {
    const row = { charset, bytes: units('line one\nline two\n', 2, charset.endsWith('be')), encoding: null, shape };
    return { ...row, message: messageOf(row) };
  }));
  const cases = [...rows.filter((r) => !r.lf && !r.depth && (r.encoding === null || r.encoding === '8bit')), ...ascii16];
  for (const row of cases) {
    const email = row.shape === 'smime' ? keptSigned(row.message) : loadedEmail(row.message);
    for (const [member, call] of Object.entries(members)) {
      const got = call(email, row.message);
      const [object, result] = got && got.log ? [got.log, got.result] : [email, got];
      if ((result !== null && result !== false) ||
          !/UTF-16 or UTF-32 or data that holds a CR or LF alone in no transfer encoding/.test(object.LastErrorText)) {
        wrong.push(`${member}, ${nameOf(row)}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
  // ASCII text under the same signatures still gives its text, the signed bytes as they came.
  const ascii = partOf('us-ascii', Buffer.from('line one\r\nline two'));
  const smime = run('openssl', ['smime', '-sign', '-binary', '-in', keys.write('ascii.bin', ascii), '-signer',
    keys.path('cert.pem'), '-inkey', keys.path('key.pem')]);
  const dkim = dkimSigned(`${head}Content-Type: text/plain; charset=us-ascii\r\n\r\nline one\r\nline two\r\n`);
  for (const [email, message] of [[keptSigned(Buffer.concat([Buffer.from(head), smime])), null], [loadedEmail(dkim), dkim]]) {
    const shown = Buffer.from(succeeds(email, email.GetMime()), 'latin1');
    assert.ok(message ? dkimVerify([shown])[0] : smimeVerifies(shown), shown.toString('latin1'));
  }
});

test('SendQ queues nothing that SendEmail refuses under a signature, for the same reason', () => {
  const mailman = (options = {}) => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: 25, ...options });
  const ascii = dkimSigned(`${head}Content-Type: text/plain\r\n\r\nline one\r\nline two\r\n`);
  withQueueFolder((queue) => {
    const wrong = [];
    for (const row of rows.filter((r) => r.shape !== 'smime' && !r.lf)) {
      const sender = mailman({ UncommonOptions: 'SendQ' });
      const reason = /holds .* in the bytes that were signed, which SMTP DATA cannot carry/;
      if (sender.SendEmail(loadedEmail(row.message)) || !reason.test(sender.LastErrorText) ||
          fs.readdirSync(queue.path('')).length) wrong.push(nameOf(row));
    }
    assert.deepEqual(wrong, []);
    const sender = mailman({ UncommonOptions: 'SendQ' });
    succeeds(sender, sender.SendEmail(loadedEmail(ascii)));
    const [name] = fs.readdirSync(queue.path(''));
    assert.ok(fs.readFileSync(queue.path(name)).includes(ascii.subarray(ascii.indexOf('\r\n\r\n'))));
  });
});

// The XML form carries the signed part's bytes beside its tree, its wide text and NUL data too: every form
// read back gives the part as it was signed, where the tree would re-encode it, and openssl verifies it.
test('every XML form of a multipart/signed over wide text or data gives back the part as signed, and openssl verifies it', () => {
  const emailFrom = (load) => (xml) => { const e = new quorvan.Email(); succeeds(e, load(e, xml)); return Buffer.from(e.GetMimeBinary()); };
  const mimeFrom = (xml) => { const m = new quorvan.Mime(); succeeds(m, m.LoadXml(xml)); return Buffer.from(succeeds(m, m.GetMimeBytes())); };
  const forms = {
    'Email.GetXml, then Email.LoadXmlString': (mime) => emailFrom((e, x) => e.LoadXmlString(x))(keptSigned(mime).GetXml()),
    'Email.GetXml, then Email.SetFromXmlText': (mime) => emailFrom((e, x) => e.SetFromXmlText(x))(keptSigned(mime).GetXml()),
    'Email.SaveXml, then Email.LoadXml': (mime) => {
      const email = keptSigned(mime);
      const file = folder.path(`x${Math.random().toString(36).slice(2)}.xml`);
      succeeds(email, email.SaveXml(file));
      return emailFrom((e, f) => e.LoadXml(f))(file);
    },
    'Mime.GetXml, then Mime.LoadXml': (mime) => { const m = loadedMime(mime); return mimeFrom(succeeds(m, m.GetXml())); },
  };
  const wrong = [];
  for (const row of rows.filter((r) => r.shape === 'smime' && !r.lf)) {
    for (const [form, write] of Object.entries(forms)) {
      const out = write(row.message);
      if (!out.includes(row.bytes) || (!row.depth && !smimeVerifies(out))) wrong.push(`${form}, ${nameOf(row)}`);
    }
  }
  assert.deepEqual(wrong, []);
});
