'use strict';

// SetFromMimeBytes2 reads only the text that names no charset in the caller's charset: the Subject at each
// depth and text parts without a label. A part under a label of its own, and every part whose body is data
// (attachments, other media types, base64), keeps its bytes, at the top and in an attached message. What the
// loaded Email writes is compared with what Python's email reads of the bytes given, the unlabelled text
// decoded in the caller's charset.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { inFreshNode, python, quorvan, run, sanitized, succeeds, tempFolder } = require('../support');
const { makeSelfSigned } = require('../support/certificates');
const { dkimpyKey } = require('../support/dkimpy');

const L = (text) => Buffer.from(text, 'latin1');
const data = Buffer.from([0x41, 0xff, 0x80, 0x42]);
const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0xff, 0x80, 0x0d, 0x0a]);
const subject = 'café déjà';
const inner = 'naïve';
const bodyText = 'façade, état';
const koi8Text = 'Привет, мир';

// The texts that the messages carry, written by Python's codecs in each charset.
const charsets = ['iso-8859-1', 'windows-1251', 'utf-8'];
const written = python(`
print(json.dumps({c + ' ' + t: t.encode(c, 'replace').hex() for c, t in data}))
`, [...charsets.flatMap((c) => [subject, inner, bodyText].map((t) => [c, t])), ['koi8-r', koi8Text]]);
const inCharset = (charset, text) => Buffer.from(written[`${charset} ${text}`], 'hex');

// Each shape: the part's header lines and its body, the unlabelled text in `charset`.
const shapes = {
  'octet-stream, no transfer encoding': () => [
    'Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="d.bin"\r\n', data],
  'octet-stream, 8bit': () => [
    'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: 8bit\r\n' +
      'Content-Disposition: attachment; filename="d.bin"\r\n', data],
  'octet-stream, binary': () => [
    'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n' +
      'Content-Disposition: attachment; filename="d.bin"\r\n', data],
  'octet-stream, base64': () => [
    'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n' +
      'Content-Disposition: attachment; filename="d.bin"\r\n', L(data.toString('base64'))],
  'image/png, 8bit': () => ['Content-Type: image/png\r\nContent-Transfer-Encoding: 8bit\r\n', png],
  'text/plain without a charset, 8bit': (charset) => [
    'Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n', inCharset(charset, bodyText)],
  'text/plain in koi8-r': () => [
    'Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n', inCharset('koi8-r', koi8Text)],
};

// A multipart whose first part is unlabelled text and whose second is the shape, alone or in an attached
// message.
function message(charset, shape, nested) {
  const [fields, body] = shapes[shape](charset);
  const part = Buffer.concat([L(fields), L('\r\n'), body, L('\r\n')]);
  const second = nested
    ? Buffer.concat([L('Content-Type: message/rfc822\r\n\r\nFrom: c@example.test\r\nSubject: '),
      inCharset(charset, inner), L('\r\nMIME-Version: 1.0\r\n'), part])
    : part;
  return Buffer.concat([L('From: a@example.test\r\nSubject: '), inCharset(charset, subject),
    L('\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n' +
      'Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n'), inCharset(charset, bodyText),
    L('\r\n--b\r\n'), second, L('--b--\r\n')]);
}

// Python's reading of each message: the Subject at each depth and each leaf, a text one as its text (in its
// label's charset, else in the row's), any other as its decoded bytes.
const reads = (items) => python(`
import email, email.policy
from email.header import decode_header, make_header
def header(m, charset):
    value = next((v for k, v in m.raw_items() if k.lower() == 'subject'), None)
    if value is None: return None
    raw = value.encode('ascii', 'surrogateescape')
    if any(b > 127 for b in raw): return raw.decode(charset).strip()
    return str(make_header(decode_header(str(value)))).strip()
out = []
for hexed, charset in data:
    m = email.message_from_bytes(bytes.fromhex(hexed), policy=email.policy.compat32)
    subjects, leaves = [], []
    for p in m.walk():
        if p.get_content_type() == 'message/rfc822':
            subjects.append(header(p.get_payload(0), charset))
            continue
        if p.is_multipart(): continue
        payload = p.get_payload(decode=True) or b''
        if p.get_content_maintype() == 'text' and p.get_content_disposition() != 'attachment':
            leaves.append(['text', payload.decode(p.get_content_charset() or charset).strip()])
        else:
            leaves.append([p.get_content_type(), payload.hex()])
    out.append([header(m, charset)] + subjects + leaves)
print(json.dumps(out, ensure_ascii=False))
`, items.map(([bytes, charset]) => [bytes.toString('hex'), charset]));

test('SetFromMimeBytes2 reads only unlabelled text in the charset, and keeps the bytes of every other part', () => {
  const rows = charsets.flatMap((charset) => Object.keys(shapes).flatMap((shape) => [false, true].map((nested) =>
    [`${charset}, ${shape}${nested ? ', in an attached message' : ''}`, charset, message(charset, shape, nested)])));
  // A row that does not load is wrong too; it is read as an empty message.
  const loaded = rows.map(([, charset, bytes]) => {
    const email = new quorvan.Email();
    return email.SetFromMimeBytes2(bytes, charset) ? Buffer.from(email.GetMimeBinary()) : L('\r\n');
  });
  const expected = reads(rows.map(([, charset, bytes]) => [bytes, charset]));
  const got = reads(loaded.map((bytes) => [bytes, 'utf-8']));
  const wrong = rows.map(([name], i) => [name, got[i], expected[i]])
    .filter(([, g, e]) => JSON.stringify(g) !== JSON.stringify(e));
  assert.deepEqual(wrong, []);
  // The texts are those written, so Python's reading of the given bytes is the one intended.
  assert.deepEqual(expected[0].slice(0, 2), [subject, ['text', bodyText]]);
});

test('SetFromMimeBytes2 refuses unlabelled text that is not text in the charset, and keeps the message', () => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(message('iso-8859-1', 'octet-stream, binary', false)));
  // Latin-1 bytes are no UTF-8, but the data part's bytes never were text.
  assert.equal(email.SetFromMimeBytes2(message('iso-8859-1', 'text/plain in koi8-r', false), 'utf-8'), false);
  assert.match(email.LastErrorText, /utf-8/i);
  assert.equal(Buffer.from(email.GetAttachmentData(0)).toString('hex'), data.toString('hex'));
  succeeds(email, email.SetFromMimeBytes2(message('utf-8', 'octet-stream, binary', true), 'utf-8'));
  assert.equal(email.Subject, subject);
});

test('SetFromMimeBytes2 reads a byte that the charset cannot read alike in every header and the body', () => {
  // Each charset's own text with a byte that is no text in it (0xFF, which no reader of Shift_JIS, GB2312 or
  // Big5 reads). A place of the bad text: the Subject, the From name, an attachment's file name, the body.
  const bad = {
    'shift_jis': ['a\x88\x9f\xffb', null], 'gb2312': ['a\xb0\xa1\xffb', null],
    'big5': ['a\xa4\x40\xffb', null], 'euc-jp': ['a\xb0\xa1\xffb', null], 'utf-8': ['a\xe4\xba\x9c\xffb', null],
    'iso-2022-jp': ['a\x1b$B\x30\x21\xff\x1b(Bb', null],
  };
  // The bytes that windows-1252 leaves unassigned, read as Python's cp1252 reads them (it refuses them), one
  // that it assigns (0x80, the euro sign), and one that windows-1250 leaves unassigned.
  const singleByte = [...[0x80, 0x81, 0x8d, 0x8f, 0x90, 0x9d].map((b) => ['windows-1252', b]), ['windows-1250', 0x81]];
  const pythonReads = python(`
codecs = {'windows-1252': 'cp1252', 'windows-1250': 'cp1250'}
def read(c, b):
    try:
        return bytes([0x61, b, 0x62]).decode(codecs[c])
    except UnicodeDecodeError:
        return None
print(json.dumps([read(c, b) for c, b in data], ensure_ascii=False))`, singleByte);
  const rows = [...Object.entries(bad).map(([charset, [bytes, read]]) => [charset, bytes, read]),
    ...singleByte.map(([charset, b], i) => [charset, `a${String.fromCharCode(b)}b`, pythonReads[i]])];
  // The body as it came and in each transfer encoding, in which the same bytes are text alike.
  const qp = (t) => [...L(t)].map((b) => (b < 0x20 || b > 0x7e || b === 0x3d ? `=${b.toString(16).toUpperCase().padStart(2, '0')}` : String.fromCharCode(b))).join('');
  const places = {
    Subject: [(t) => `From: a@example.test\r\nSubject: ${t}\r\n\r\nhi\r\n`, (e) => e.Subject],
    FromName: [(t) => `From: ${t} <a@example.test>\r\nSubject: s\r\n\r\nhi\r\n`, (e) => e.FromName],
    filename: [(t) => 'From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n' +
      'Content-Type: text/plain\r\n\r\nhi\r\n--b\r\nContent-Type: application/octet-stream\r\n' +
      `Content-Disposition: attachment; filename="${t}"\r\n\r\nxx\r\n--b--\r\n`, (e) => e.GetAttachmentFilename(0)],
    Body: [(t) => `From: a@example.test\r\nSubject: s\r\n\r\n${t}`, (e) => e.Body],
    'Body in quoted-printable': [(t) => `From: a@example.test\r\nSubject: s\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n${qp(t)}`,
      (e) => e.Body],
    'Body in base64': [(t) => `From: a@example.test\r\nSubject: s\r\nContent-Transfer-Encoding: base64\r\n\r\n${L(t).toString('base64')}`,
      (e) => e.Body],
  };
  const wrong = [];
  for (const [charset, bytes, read] of rows) {
    for (const [place, [mime, get]] of Object.entries(places)) {
      const email = new quorvan.Email();
      const loaded = email.SetFromMimeBytes2(L(mime(bytes)), charset);
      const got = loaded ? get(email) : null;
      // A refusal says which charset the text is not in.
      if (loaded ? got !== read : read !== null || !email.LastErrorText.includes(charset)) {
        wrong.push(`${charset} ${JSON.stringify(bytes)} ${place}: ${loaded} ${JSON.stringify(got)}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// Python's codecs write each text in the charset of its row.
const encoded = (items) => python(`
print(json.dumps([t.encode(c).hex() for t, c in data]))`, items).map((hex) => Buffer.from(hex, 'hex'));
const decoded = (items) => python(`
print(json.dumps([bytes.fromhex(b).decode(c) for b, c in data], ensure_ascii=False))`,
  items.map(([bytes, charset]) => [bytes.toString('hex'), charset]));
const top = (fields, body) => Buffer.concat([L(`From: a@example.test\r\nSubject: s\r\n${fields}\r\n`), body, L('\r\n')]);
const mixed = (fields, body) => top('Content-Type: multipart/mixed; boundary="b"\r\n',
  Buffer.concat([L(`--b\r\n${fields}\r\n`), body, L('\r\n--b--')]));

test('SetFromMimeBytes2 reads text that names no charset in the charset, by the reading the loader gives each part', () => {
  const japanese = '日本語のテキスト';
  // [row, caller's charset, the charset the text is in, the text, a message of it, the body getter]
  const rows = [
    ...['iso-2022-jp', 'hz-gb-2312', 'utf-7', 'iso-2022-kr'].flatMap((charset) => [top, mixed].map((shape) =>
      [`${charset} in 7-bit bytes, ${shape === top ? 'the message' : 'a part'}`, charset, charset,
        charset === 'iso-2022-kr' ? '한국어 텍스트' : charset === 'hz-gb-2312' ? '中文文本' : japanese, shape,
        'Content-Type: text/plain\r\n', 'GetPlainTextBody'])),
    // Only the last of two Content-Type fields counts: this part is text.
    ['a part typed octet-stream, then text', 'shift_jis', 'shift_jis', japanese, mixed,
      'Content-Type: application/octet-stream\r\nContent-Type: text/plain\r\n', 'GetPlainTextBody'],
    ['quoted-printable', 'shift_jis', 'shift_jis', japanese, mixed,
      'Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n', 'GetPlainTextBody'],
    // HTML under no label reads in the charset that its META names, not the caller's.
    ['HTML naming its charset in a META', 'windows-1252', 'shift_jis',
      `<html><head><meta charset="shift_jis"></head><body>${japanese}</body></html>`, top,
      'Content-Type: text/html\r\n', 'GetHtmlBody'],
  ];
  const texts = encoded(rows.map((row) => [row[3], row[2]]));
  const bodies = texts.map((bytes, i) => rows[i][5].includes('quoted-printable')
    ? L([...bytes].map((b) => `=${b.toString(16).toUpperCase().padStart(2, '0')}`).join('')) : bytes);
  const expected = decoded(texts.map((bytes, i) => [bytes, rows[i][2]]));
  const got = rows.map(([, charset, , , shape, fields, getter], i) => {
    const email = new quorvan.Email();
    return email.SetFromMimeBytes2(shape(fields, bodies[i]), charset) ? email[getter]().trim() : null;
  });
  assert.deepEqual(rows.map(([name], i) => [name, got[i]]), rows.map(([name], i) => [name, expected[i]]));
});

test('SetFromMimeBytes2 keeps the bytes of every part that the e-mail takes as an attachment', () => {
  const bytes = L('caf\xe9 d\xe9j\xe0');
  const rows = [
    ['inline with a filename', 'Content-Type: text/plain\r\nContent-Disposition: inline; filename="i.txt"\r\n'],
    ['named .pem', 'Content-Type: text/plain; name="n.pem"\r\n'],
    ['a Content-Class', 'Content-Type: text/plain\r\nContent-Class: urn:content-classes:message\r\n'],
    ['typed text, then octet-stream', 'Content-Type: text/plain\r\nContent-Type: application/octet-stream\r\n'],
    ['an .mht message', 'Content-Type: message/rfc822\r\nContent-Disposition: attachment; filename="p.mht"\r\n'],
  ];
  const carried = Buffer.concat([L('Subject: in\r\nContent-Type: text/plain\r\n\r\n'), bytes]);
  const table = ['windows-1252', 'shift_jis', 'iso-8859-2'].flatMap((charset) =>
    rows.map(([name, fields]) => [`${charset}, ${name}`, charset, fields, name.includes('.mht') ? carried : bytes]));
  const got = table.map(([name, charset, fields, body]) => {
    const email = new quorvan.Email();
    if (!email.SetFromMimeBytes2(mixed(fields, body), charset) || email.NumAttachments !== 1) return [name, null];
    return [name, Buffer.from(email.GetAttachmentData(0)).subarray(-body.length).equals(body)];
  });
  assert.deepEqual(got, table.map(([name]) => [name, true]));
});

test('SetFromMimeBytes2 labels a whole-message text attachment as SetFromMimeBytes does', () => {
  const message = L('From: a@example.test\r\nSubject: s caf\xe9\r\nContent-Type: text/plain\r\n' +
    'Content-Disposition: attachment; filename="a.txt"\r\n\r\na caf\xe9\r\n');
  const written = [(e) => e.SetFromMimeBytes(message), (e) => e.SetFromMimeBytes2(message, 'windows-1252')]
    .map((load) => {
      const email = new quorvan.Email();
      succeeds(email, load(email));
      return Buffer.from(email.GetMimeBinary()).toString('hex');
    });
  const [plain, given] = python(`
import email, email.policy
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed), policy=email.policy.compat32)
    p = next(p for p in m.walk() if p.get_filename() == 'a.txt')
    out.append([p.get_content_charset(), p.get_payload(decode=True).hex()])
print(json.dumps(out))`, written);
  assert.deepEqual(given, plain);
  assert.deepEqual(given, ['windows-1252', L('a caf\xe9\r\n').toString('hex')]);
});

test('SetFromMimeBytes2 leaves signed unlabelled 8-bit text as it came, so that its signatures verify', () => {
  const folder = tempFolder();
  const signer = makeSelfSigned('/CN=Signer', { key: 'rsa' });
  const content = folder.write('content.txt', L('Content-Type: text/plain\r\n\r\nfa\xe7ade, \xe9tat\r\n'));
  const signed = Buffer.concat([L('From: a@example.test\r\nSubject: signed\r\n'),
    run('openssl', ['smime', '-sign', '-binary', '-signer', signer.path, '-inkey', signer.keyPath, '-in', content])]);
  const results = ['windows-1252', 'iso-8859-2'].map((charset) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes2(signed, charset));
    return [charset, email.ReceivedSigned, email.SignaturesValid];
  });
  assert.deepEqual(results, [['windows-1252', true, true], ['iso-8859-2', true, true]]);
  // Under DKIM the body and the signed header fields go out in the bytes that came, the fields read in the
  // charset all the same.
  const dkim = dkimpyKey();
  const [japanese] = encoded([['日本語', 'shift_jis']]);
  const dkimRows = [
    ['a body', 'windows-1252', L('From: a@example.test\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\nfa\xe7ade\r\n'), 's'],
    ['a body', 'iso-8859-2', L('From: a@example.test\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\nfa\xe7ade\r\n'), 's'],
    ['a Subject', 'windows-1252', L('From: a@example.test\r\nSubject: caf\xe9\r\n\r\nhi\r\n'), 'café'],
    ['a Subject', 'shift_jis', Buffer.concat([L('From: a@example.test\r\nSubject: '), japanese, L('\r\n\r\nhi\r\n')]), '日本語'],
    ['a From name', 'windows-1252', L('From: Andr\xe9 <a@example.test>\r\nSubject: s\r\n\r\nhi\r\n'), 's'],
  ].map(([name, charset, bytes, shown]) => [`${name}, ${charset}`, charset, L(dkim.sign(bytes.toString('latin1'))), shown]);
  const dkimResults = dkimRows.map(([name, charset, bytes]) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes2(bytes, charset));
    return [name, email.Subject, email.FromName, Buffer.from(email.GetMimeBinary())];
  });
  const verdicts = dkim.verify(dkimResults.map((r) => r[3]));
  assert.deepEqual(dkimResults.map(([name, shown, from], i) => [name, shown, from, verdicts[i]]),
    dkimRows.map(([name, , , shown]) => [name, shown, name.includes('From') ? 'André' : '', true]));
});

// An attached message `depth` levels down, its Subject in the caller's charset, beside a data part holding a
// NUL, each level with a Subject of its own.
function carried(subjectBytes, depth) {
  let inner = Buffer.concat([L('Subject: in '), subjectBytes, L('\r\nContent-Type: multipart/mixed; boundary="in"\r\n\r\n' +
    '--in\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nA\x00B\r\n--in--\r\n')]);
  for (let level = depth - 1; level >= 0; level--) {
    inner = Buffer.concat([L(`${level === 0 ? 'From: a@example.test\r\n' : ''}Subject: l${level}\r\n` +
      `Content-Type: multipart/mixed; boundary="b${level}"\r\n\r\n--b${level}\r\nContent-Type: message/rfc822\r\n\r\n`),
    inner, L(`\r\n--b${level}--\r\n`)]);
  }
  return inner;
}

test('SetFromMimeBytes2 reads attached messages at any depth once, and a refusal says why', () => {
  const [japanese] = encoded([['日本語テキスト', 'shift_jis']]);
  const rows = [1, 2, 3, 5].map((depth) => [`${depth} levels`, carried(japanese, depth)]);
  const loaded = rows.map(([, bytes]) => {
    const email = new quorvan.Email();
    return email.SetFromMimeBytes2(bytes, 'shift_jis') ? Buffer.from(email.GetMimeBinary()) : L('\r\n');
  });
  assert.deepEqual(reads(loaded.map((bytes) => [bytes, 'utf-8'])),
    reads(rows.map(([, bytes]) => [bytes, 'shift_jis'])));
  // Text that is not shift_jis, however deep, refuses the load with its reason in the caller's log.
  const refusals = [1, 3].map((depth) => {
    const email = new quorvan.Email();
    return [depth, email.SetFromMimeBytes2(carried(L('caf\xe9'), depth), 'shift_jis'),
      /refused: .*not text in the charset given/.test(email.LastErrorText)];
  });
  assert.deepEqual(refusals, [[1, false, true], [3, false, true]]);
});

test('SetFromMimeBytes2 holds an attached message once however deep, as SetFromMimeBytes does', () => {
  // 48 attached messages, one inside the other, around 4 MiB of unlabelled windows-1252 text.
  let message = `Subject: d\r\nContent-Type: text/plain\r\n\r\n${'caf\xe9 au lait\r\n'.repeat(1 << 18)}`;
  for (let level = 0; level < 48; level++) message = `Subject: c${level}\r\nContent-Type: message/rfc822\r\n\r\n${message}`;
  const file = tempFolder().write('deep.eml', L(message));
  // A sanitizer holds freed memory back for a while; only what the load itself holds is measured.
  const env = sanitized ? { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:quarantine_size_mb=0` } : {};
  const peak = (given) => JSON.parse(inFreshNode((quorvan, { file, given }) => {
    const bytes = require('node:fs').readFileSync(file);
    const before = process.resourceUsage().maxRSS;
    const email = new quorvan.Email();
    const loaded = given ? email.SetFromMimeBytes2(bytes, 'windows-1252') : email.SetFromMimeBytes(bytes);
    console.log(JSON.stringify({ loaded, peak: (process.resourceUsage().maxRSS - before) * 1024 }));
  }, { file, given }, { env }));
  const [plain, given] = [peak(false), peak(true)];
  assert.ok(plain.loaded && given.loaded);
  assert.ok(given.peak < 1.5 * plain.peak + (16 << 20), `${given.peak} bytes at the peak, ${plain.peak} loaded plainly`);
});

test('SetFromMimeBytes2 reads messages attached one inside the other as deep as the loader takes them, and refuses one deeper', () => {
  // `levels` messages each attached alone to the one around it, the innermost in 8-bit text under no charset.
  const chain = (levels, text) => {
    let message = Buffer.concat([L('Subject: in '), text, L('\r\nContent-Type: text/plain\r\n' +
      'Content-Transfer-Encoding: 8bit\r\n\r\n'), text, L('\r\n')]);
    for (let level = 0; level < levels; level++)
      message = Buffer.concat([L(`Subject: w${level}\r\nContent-Type: message/rfc822\r\n\r\n`), message]);
    return message;
  };
  const [polish] = encoded([['ąść żółw', 'iso-8859-2']]);
  const depths = [63, 64, 65];
  // The innermost message as the object reads it, and as Python's email reads what it writes.
  const innermost = depths.map((levels) => {
    let email = new quorvan.Email();
    if (!email.SetFromMimeBytes2(chain(levels, polish), 'iso-8859-2')) return [levels, null];
    const written = Buffer.from(email.GetMimeBinary());
    for (let level = 0; email && level < levels; level++) email = email.GetAttachedMessage(0);
    return [levels, email?.Subject, email?.GetPlainTextBody().trim(), written];
  });
  assert.deepEqual(innermost.map((row) => row.slice(0, 3)), depths.map((levels) => [levels, 'in ąść żółw', 'ąść żółw']));
  assert.deepEqual(reads(innermost.map((row) => [row[3], 'utf-8'])).map((read) => read.at(-1)),
    depths.map(() => ['text', 'ąść żółw']));
  // Text that is no us-ascii is refused at every depth, and a chain deeper than the loader's limit is refused
  // whatever it holds, each with its reason.
  const refusals = [[64, polish], [65, polish], [66, L('plain')]].map(([levels, text]) => {
    const email = new quorvan.Email();
    return [levels, email.SetFromMimeBytes2(chain(levels, text), 'us-ascii'),
      /not text in the charset given|nested too deep|deeper than the limit/.test(email.LastErrorText)];
  });
  assert.deepEqual(refusals, [[64, false, true], [65, false, true], [66, false, true]]);
});

test('SetFromMimeBytes2 keeps a message/global part as it came at every depth, as it keeps other message types', () => {
  // UTF-8 throughout, as such a part holds it (RFC 6532), which iso-8859-2 would read otherwise.
  const part = L('From: a@example.test\r\nSubject: \xc3\xa9t\xc3\xa9\r\nContent-Type: text/plain\r\n\r\n\xc3\xa9t\xc3\xa9\r\n');
  // Each part after a text part, so that an attached message is read as a message, not kept as an attachment;
  // each level has a boundary of its own.
  const after = (level, fields, body) => Buffer.concat([L(`From: a@example.test\r\nSubject: s\r\nContent-Type: ` +
    `multipart/mixed; boundary="b${level}"\r\n\r\n--b${level}\r\nContent-Type: text/plain\r\n\r\nsee\r\n` +
    `--b${level}\r\n${fields}\r\n`), body, L(`\r\n--b${level}--\r\n`)]);
  let message = after(0, 'Content-Type: message/global\r\n', part);
  const rows = [];
  for (const depth of [0, 1, 2]) {
    rows.push([depth, message]);
    message = after(depth + 1, 'Content-Type: message/rfc822\r\n', message);
  }
  const kept = rows.map(([depth, bytes]) => {
    const email = new quorvan.Email();
    return [depth, email.SetFromMimeBytes2(bytes, 'iso-8859-2') && Buffer.from(email.GetMimeBinary()).includes(part)];
  });
  assert.deepEqual(kept, rows.map(([depth]) => [depth, true]));
});
