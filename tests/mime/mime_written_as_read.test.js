'use strict';

// A Mime loaded from a message signed in its own header (DKIM) writes its body as it came, by every loader and
// writer, so that dkimpy and OpenDKIM verify what it gives; after an edit of the body what is written is the edit,
// and the signature no longer holds. The preamble and epilogue of every multipart, at the top and nested, are
// written as they were read, signed or not, as Python's email reads them.

const assert = require('node:assert/strict');
const { isDeepStrictEqual } = require('node:util');
const { test } = require('node:test');
const { generateKeyPair, python, quorvan, succeeds, tempFolder } = require('../support');
const { openDkimVerifier } = require('../support/opendkim');

const folder = tempFolder();
const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;

// dkimpy at its defaults signs and verifies.
const dkimSigned = (messages) => python(`
import dkim
out = []
for m in data['msgs']:
    msg = m.encode('latin-1')
    out.append((dkim.sign(msg, b'sel', b'example.com', data['key'].encode()) + msg).decode('latin-1'))
print(json.dumps(out))
`, { msgs: messages, key: privateKey.export({ type: 'pkcs8', format: 'pem' }) }).map((m) => Buffer.from(m, 'latin1'));
const dkimVerifies = (list) => list.length === 0 ? [] : python(`
import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['msgs']]))`,
{ msgs: list.map((bytes) => bytes.toString('base64')), record });
const openDkimVerifies = openDkimVerifier(folder, record);

// The preamble and epilogue of each multipart, in the order of Python's walk, with CR LF line ends.
const framesRead = (list) => python(`
import base64, email
out = []
for m in data['msgs']:
    msg = email.message_from_bytes(base64.b64decode(m))
    out.append([[p.preamble, p.epilogue] for p in msg.walk() if p.is_multipart()])
print(json.dumps(out))`, { msgs: list.map((bytes) => bytes.toString('base64')) });

const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: kept\r\nMIME-Version: 1.0\r\n';
const text = 'Content-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n';
const multipart = (type, boundary, preamble, parts, epilogue = '') =>
  `Content-Type: multipart/${type}; boundary="${boundary}"\r\n\r\n${preamble}--${boundary}\r\n` +
  `${parts.join(`\r\n--${boundary}\r\n`)}\r\n--${boundary}--\r\n${epilogue}`;
const base64In = (width, size) => 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n' +
  `${Buffer.from(Array.from({ length: size }, (_, i) => (i * 37) % 256)).toString('base64')
    .match(new RegExp(`.{1,${width}}`, 'g')).join('\r\n')}\r\n`;
const nested = multipart('alternative', 'b2', 'inner preamble\r\n', [text, 'Content-Type: text/html\r\n\r\n<p>hi</p>\r\n'],
  'inner epilogue\r\n');
const carried = `Content-Type: message/rfc822\r\n\r\n${head}${multipart('mixed', 'b3', 'carried preamble\r\n', [text], 'carried end\r\n')}`;
const eightBit = 'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9 cr\xe8me\r\n';

// [shape, the message before it is signed, whether a text result holds it whole]
const shapes = [
  ['a preamble and an epilogue', multipart('mixed', 'b1', 'This is a multi-part message.\r\n', [text], 'the end\r\n'), true],
  ['base64 in lines of 60', multipart('mixed', 'b1', '', [text, base64In(60, 300)]), true],
  ['base64 in lines of 76', multipart('mixed', 'b1', '', [text, base64In(76, 285)]), true],
  ['nested multiparts with frames', multipart('mixed', 'b1', 'outer preamble\r\n', [nested, base64In(64, 200), carried],
    'outer epilogue\r\n'), true],
  // A text result holds text: the 8-bit bytes are read in their charset, as in `Email.GetMime`.
  ['8-bit text', multipart('mixed', 'b1', 'preamble\r\n', [eightBit, base64In(60, 90)], 'epilogue\r\n'), false],
  ['LF line ends', multipart('mixed', 'b1', 'preamble\r\n', [text, base64In(60, 120)], 'the end\r\n')
    .replace(/\r\n/g, '\n'), true],
].map(([shape, body, textHolds]) => ({ shape, unsigned: `${head}${body}`.replace(/\r\n/g, body.includes('\r\n') ? '\r\n' : '\n'), textHolds }));
dkimSigned(shapes.map(({ unsigned }) => unsigned)).forEach((signed, i) => { shapes[i].signed = signed; });

const loaders = {
  LoadMimeBytes: (mime, bytes) => mime.LoadMimeBytes(bytes),
  LoadMimeBd: (mime, bytes) => {
    const bd = new quorvan.BinData();
    succeeds(bd, bd.AppendBinary(bytes));
    return mime.LoadMimeBd(bd);
  },
  LoadMimeFile: (mime, bytes) => mime.LoadMimeFile(folder.write('in.eml', bytes)),
  LoadMime: (mime, bytes) => mime.LoadMime(bytes.toString('latin1')),
  LoadMimeSb: (mime, bytes) => {
    const sb = new quorvan.StringBuilder();
    succeeds(sb, sb.Append(bytes.toString('latin1')));
    return mime.LoadMimeSb(sb);
  },
};
const asText = (string) => string === null ? null : Buffer.from(string, 'latin1');
const writers = {
  GetMimeBytes: (mime) => Buffer.from(mime.GetMimeBytes()),
  GetMimeBd: (mime) => {
    const bd = new quorvan.BinData();
    return mime.GetMimeBd(bd) ? Buffer.from(bd.GetBinary()) : null;
  },
  SaveMime: (mime) => mime.SaveMime(folder.path('out.eml')) ? folder.read('out.eml') : null,
  GetMime: (mime) => asText(mime.GetMime()),
  GetMimeSb: (mime) => {
    const sb = new quorvan.StringBuilder();
    return mime.GetMimeSb(sb) ? asText(sb.GetAsString()) : null;
  },
  'GetEntireHead, GetEntireBody': (mime) => asText(`${mime.GetEntireHead()}\r\n\r\n${mime.GetEntireBody()}`),
};
const textWriters = new Set(['GetMime', 'GetMimeSb', 'GetEntireHead, GetEntireBody']);
const crlf = (bytes) => Buffer.from(bytes.toString('latin1').replace(/\r?\n/g, '\r\n'), 'latin1');

test('a Mime loaded from a message signed in its header writes it as it was signed, by every loader and writer', () => {
  const wrong = [];
  const written = [];
  for (const { shape, signed, textHolds } of shapes) {
    for (const [loader, load] of Object.entries(loaders)) {
      for (const [writer, write] of Object.entries(writers)) {
        if (textWriters.has(writer) && !textHolds) continue;
        const where = `${shape}, ${loader}, ${writer}`;
        const mime = new quorvan.Mime();
        succeeds(mime, load(mime, signed));
        const bytes = write(mime);
        // LF line ends go out as CR LF, which the verifiers read them as.
        if (!bytes || !bytes.equals(crlf(signed))) wrong.push({ where, bytes: bytes?.toString('latin1') });
        if (bytes) written.push([where, bytes]);
      }
    }
  }
  const verdicts = dkimVerifies(written.map(([, bytes]) => bytes));
  written.forEach(([where], i) => verdicts[i] || wrong.push({ where, dkimpy: false }));
  // OpenDKIM over each distinct writing.
  const distinct = new Map(written.map(([where, bytes]) => [bytes.toString('latin1'), where]));
  for (const [bytes, where] of distinct) {
    if (openDkimVerifies(Buffer.from(bytes, 'latin1')) === false) wrong.push({ where, openDkim: false });
  }
  assert.deepEqual(wrong, []);
  assert.equal(written.length, shapes.length * 5 * 6 - 5 * 3);
});

test('after an edit of the body a Mime writes the edit, and a header edit keeps the body as it came', () => {
  const { signed, unsigned } = shapes.find(({ shape }) => shape === 'nested multiparts with frames');
  const loaded = () => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(signed));
    return mime;
  };
  const unsignedWriting = (() => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(Buffer.from(unsigned, 'latin1')));
    return Buffer.from(mime.GetMimeBytes()).toString('latin1');
  })();
  // [edit, what the writing must hold, whether the signature still holds]
  const edits = [
    ['a sub-part given a new body', (m) => succeeds(m, m.GetPart(0).GetPart(0).SetBody('changed')), 'changed', false],
    ['a field added to a sub-part', (m) => succeeds(m, m.GetPart(1).AddHeaderField('X-Part', 'one')), 'X-Part: one', false],
    ['a part appended', (m) => {
      const part = new quorvan.Mime();
      succeeds(part, part.SetBodyFromPlainText('appended'));
      succeeds(m, m.AppendPart(part));
    }, 'appended', false],
    ['the boundary changed', (m) => succeeds(m, m.SetHeaderField('Content-Type', 'multipart/mixed; boundary="other"')),
      '--other--', false],
    ['a field added to the top header', (m) => succeeds(m, m.AddHeaderField('X-Note', 'added')), 'X-Note: added', true],
  ];
  const wrong = [];
  const written = [];
  for (const [edit, change, holds, verifies] of edits) {
    const mime = loaded();
    change(mime);
    const bytes = Buffer.from(mime.GetMimeBytes());
    const string = bytes.toString('latin1');
    // What is not edited stays as it was read, the frames at every depth among it.
    for (const kept of [holds, 'outer preamble', 'inner epilogue', 'carried preamble', 'outer epilogue']) {
      if (!string.includes(kept)) wrong.push({ edit, missing: kept });
    }
    written.push([edit, bytes, verifies]);
  }
  // Without the signature the body is written from the tree, as the same message loaded without it.
  const removed = loaded();
  succeeds(removed, removed.RemoveHeaderField('DKIM-Signature', true));
  if (Buffer.from(removed.GetMimeBytes()).toString('latin1') !== unsignedWriting) wrong.push({ edit: 'signature removed' });
  const verdicts = dkimVerifies(written.map(([, bytes]) => bytes));
  written.forEach(([edit, bytes, verifies], i) => {
    if (verdicts[i] !== verifies) wrong.push({ edit, dkimpy: verdicts[i] });
    if (verifies && !bytes.toString('latin1').endsWith(signed.toString('latin1').slice(signed.indexOf('\r\n\r\n')))) {
      wrong.push({ edit, body: 'not as it came' });
    }
  });
  if (openDkimVerifies(written.at(-1)[1]) === false) wrong.push({ edit: written.at(-1)[0], openDkim: false });
  assert.deepEqual(wrong, []);
});

test('a Mime writes the preamble and epilogue of every multipart as Python reads them, and an ordinary message as it came', () => {
  const ordinary = shapes.filter(({ shape }) => !/LF line ends/.test(shape));
  const paths = {
    ...writers,
    // A copy of the tree keeps them too.
    'AppendPart, then GetPart(0)': (mime) => {
      const outer = new quorvan.Mime();
      succeeds(outer, outer.NewMultipartMixed());
      succeeds(outer, outer.AppendPart(mime));
      return Buffer.from(outer.GetPart(0).GetMimeBytes());
    },
  };
  const wrong = [];
  const cases = [];
  for (const { shape, unsigned, textHolds } of ordinary) {
    const original = Buffer.from(unsigned, 'latin1');
    for (const [path, write] of Object.entries(paths)) {
      if (textWriters.has(path) && !textHolds) continue;
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMimeBytes(original));
      cases.push([`${shape}, ${path}`, original, write(mime)]);
    }
  }
  const read = framesRead(cases.flatMap(([, original, bytes]) => [original, bytes]));
  cases.forEach(([where], i) => {
    if (!isDeepStrictEqual(read[2 * i + 1], read[2 * i])) wrong.push({ where, want: read[2 * i], got: read[2 * i + 1] });
  });
  // Where the writer's own lines are those that came, the message is written byte for byte.
  const plain = Buffer.from(`${head}${multipart('mixed', 'b1', '', [text, base64In(76, 285)])}`, 'latin1');
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(plain));
  if (!Buffer.from(mime.GetMimeBytes()).equals(plain)) wrong.push({ where: 'an ordinary message' });
  assert.deepEqual(wrong, []);
  assert.ok(read.every((frames) => frames.length > 0));
});
