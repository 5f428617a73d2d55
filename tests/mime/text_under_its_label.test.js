'use strict';

// A text part is read in the charset that its label names, whatever its transfer encoding: bytes that look like
// a byte-order mark choose the byte order only under a UTF-16 or UTF-32 label, and under any other label they
// are text in that charset. Every writer gives back the bytes that came, Python's email reads them as the text
// that GetBodyDecoded gives, attached or not, and a signature over them verifies at openssl.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, run, succeeds, tempFolder } = require('../support');
const { makeRoot } = require('../support/certificates');

const folder = tempFolder();
const utf32 = (text, bigEndian) => {
  const points = [...text].map((c) => c.codePointAt(0));
  const bytes = Buffer.alloc(points.length * 4);
  points.forEach((p, i) => (bigEndian ? bytes.writeUInt32BE(p, i * 4) : bytes.writeUInt32LE(p, i * 4)));
  return bytes;
};

// [label, the bytes of the part, the text they hold (null where the label is no charset name)]
const rows = [
  ['iso-8859-1', Buffer.from('ÿþabc café', 'latin1'), 'ÿþabc café'],
  ['iso-8859-1', Buffer.from('þÿab', 'latin1'), 'þÿab'],
  ['iso-8859-1', Buffer.from('ï»¿café', 'latin1'), 'ï»¿café'],
  ['windows-1252', Buffer.from([0xff, 0xfe, 0x80, 0x20, 0x78]), 'ÿþ€ x'],
  ['utf-32', utf32('\ufeffaé€😀'), 'aé€😀'],
  ['utf-32be', utf32('\ufeffaé€😀'), 'aé€😀'],
  ['utf-32be', utf32('\ufeffaé€😀', true), 'aé€😀'],
  ['utf-32le', utf32('\ufeffaé€'), 'aé€'],
  ['x-utf-32', utf32('\ufeffaé€'), null],
  // Bytes that another charset reads too are text in the label's, whatever the text says of its charset;
  // windows-1252's characters at 0x80-0x9F under iso-8859-1 keep that label.
  ['iso-8859-1', Buffer.from('utf-8 café ñ'), 'utf-8 cafÃ© Ã±'],
  ['iso-8859-1', Buffer.from([0x93, 0x71, 0x94, 0x20, 0x80, 0xe9]), null],
  ['koi8-r', Buffer.from([0xff, 0xfe, 0xd0, 0xd2, 0xc9, 0xd7]), 'ЪЧприв'],
  ['shift_jis', Buffer.from([0x93, 0xfa, 0x96, 0x7b, 0x8c, 0xea]), '日本語'],
  // The ordinary parts, as they always were.
  ['iso-8859-1', Buffer.from('café crème', 'latin1'), 'café crème'],
  ['utf-8', Buffer.from('café € 😀'), 'café € 😀'],
  ['utf-16', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('aé€', 'utf16le')]), 'aé€'],
];

const qp = (bytes) => [...bytes].map((b) => (b >= 33 && b <= 126 && b !== 61 ? String.fromCharCode(b)
  : `=${b.toString(16).toUpperCase().padStart(2, '0')}`)).join('').replace(/(.{72})/g, '$1=\r\n');
const encoded = {
  'quoted-printable': qp,
  base64: (bytes) => bytes.toString('base64'),
  '8bit': (bytes) => bytes.toString('latin1'),
};

const message = (label, bytes, encoding, attached) => Buffer.from('From: a@example.test\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n' +
  `plain\r\n--b\r\nContent-Type: text/plain; charset=${label}\r\nContent-Transfer-Encoding: ${encoding}\r\n` +
  (attached ? 'Content-Disposition: attachment; filename="t.txt"\r\n' : '') +
  `\r\n${encoded[encoding](bytes)}\r\n--b--\r\n`, 'latin1');

const cases = rows.flatMap(([label, bytes, text]) => Object.keys(encoded).flatMap((encoding) =>
  [false, true].map((attached) => ({
    name: `${label} ${bytes.subarray(0, 4).toString('hex')} ${encoding}${attached ? ' attached' : ''}`,
    label, bytes, text, encoding, message: message(label, bytes, encoding, attached),
  }))));

const mimeLoaders = {
  LoadMimeBytes: (m, bytes) => m.LoadMimeBytes(bytes),
  LoadMime: (m, bytes) => m.LoadMime(bytes.toString('latin1')),
  'LoadXml(GetXml)': (m, bytes) => {
    const first = new quorvan.Mime();
    succeeds(first, first.LoadMimeBytes(bytes));
    const xml = first.GetXml();
    return xml !== null && m.LoadXml(xml);
  },
};
const emailLoaders = {
  SetFromMimeBytes: (e, bytes) => e.SetFromMimeBytes(bytes),
  SetFromMimeText: (e, bytes) => e.SetFromMimeText(bytes.toString('latin1')),
  // The XML forms, Email's own and Mime's, read back.
  'LoadXmlString(GetXml)': (e, bytes) => {
    const first = new quorvan.Email();
    succeeds(first, first.SetFromMimeBytes(bytes));
    const xml = first.GetXml();
    return xml !== null && e.LoadXmlString(xml);
  },
  'SetFromXmlText(Mime GetXml)': (e, bytes) => {
    const first = new quorvan.Mime();
    succeeds(first, first.LoadMimeBytes(bytes));
    const xml = first.GetXml();
    return xml !== null && e.SetFromXmlText(xml);
  },
};

// A loader of MIME given as a string takes the text of an 8-bit part, not its bytes.
const takes = (loader, row) => row.encoding !== '8bit' || !/^(LoadMime|SetFromMimeText)$/.test(loader);

// Python's reading of the second leaf of each message: its label, its bytes and their text in that label.
const pythonLeaves = (messages) => python(`
import email
out = []
for m in data:
    leaves = [p for p in email.message_from_bytes(bytes.fromhex(m)).walk() if not p.is_multipart()]
    if len(leaves) != 2:
        out.append([None, None, None])
        continue
    part = leaves[1]
    payload = part.get_payload(decode=True)
    try:
        text = payload.decode(part.get_content_charset())
    except (LookupError, TypeError, UnicodeDecodeError):
        text = None
    out.append([part.get_content_charset(), payload.hex(), text])
print(json.dumps(out))`, messages.map((b) => Buffer.from(b).toString('hex')));

test('a text part keeps its bytes in every writer, read as its label says, as Python reads them', () => {
  const wrong = [];
  const check = (label, what, actual, expected) => {
    if (actual !== expected) wrong.push(`${label} ${what}: ${JSON.stringify(actual)}, not ${JSON.stringify(expected)}`);
  };
  const hex = (bytes) => (bytes ? Buffer.from(bytes).toString('hex') : null);
  const written = [];
  for (const row of cases) {
    for (const [loader, load] of Object.entries(mimeLoaders).filter(([name]) => takes(name, row))) {
      const label = `${row.name} / ${loader}`;
      const mime = new quorvan.Mime();
      if (!load(mime, row.message)) {
        wrong.push(`${label}: not loaded`);
        continue;
      }
      const part = mime.GetPart(1);
      check(label, 'GetBodyBinary', hex(part.GetBodyBinary()), hex(row.bytes));
      const saved = `body-${written.length}.txt`;
      check(label, 'SaveBody', part.SaveBody(folder.path(saved)) ? hex(folder.read(saved)) : null, hex(row.bytes));
      // A mark that chose the byte order goes as the text is read; other bytes are text.
      if (row.text !== null) check(label, 'GetBodyDecoded', part.GetBodyDecoded(), row.text);
      written.push([label, row, mime.GetMimeBytes()]);
    }
    for (const [loader, load] of Object.entries(emailLoaders).filter(([name]) => takes(name, row))) {
      const email = new quorvan.Email();
      succeeds(email, load(email, row.message));
      written.push([`${row.name} / Email ${loader}`, row, email.GetMimeBinary()]);
    }
  }
  const readable = written.filter(([label, , out]) => out !== null || wrong.push(`${label}: no MIME written`) < 0);
  pythonLeaves(readable.map(([, , out]) => out)).forEach(([charset, bytes, text], i) => {
    const [label, row] = readable[i];
    // Email's reading of an XML form labels text that leads with a byte-order mark by the mark, as utf-16le.
    const byMark = row.label === 'utf-32le' && /Email \w+\(.*GetXml\)/.test(label);
    check(label, 'label', charset, byMark ? 'utf-32' : row.label);
    check(label, 'bytes', bytes, hex(row.bytes));
    // Python's codec of a label that names the byte order does not follow a mark of the other order.
    const otherOrder = row.label === 'utf-32be' && row.bytes[0] === 0xff;
    if (row.text !== null && !otherOrder) check(label, 'text', text?.replace(/^\ufeff/, ''), row.text);
  });
  assert.equal(wrong.length, 0, `${wrong.length} cells:\n${wrong.join('\n')}`);
});

test('a signature over a loaded Latin-1 or UTF-32 part verifies at openssl with the bytes that came', () => {
  const root = makeRoot();
  const alice = root.issue('/CN=Alice', { key: 'rsa' });
  const chosen = cases.filter((row) => row.message.includes('quoted-printable') &&
    [0, 2, 5].some((i) => row.bytes === rows[i][1]));
  const verified = chosen.map((row, i) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(row.message));
    succeeds(mime, mime.AddDetachedSignature(alice.cert({ withKey: true })));
    const signed = folder.write(`signed-${i}.eml`, Buffer.from(succeeds(mime, mime.GetMimeBytes())));
    return run('openssl', ['cms', '-verify', '-CAfile', root.path, '-in', signed]);
  });
  pythonLeaves(verified).forEach(([, hex], i) => assert.equal(hex, chosen[i].bytes.toString('hex'), chosen[i].name));
});

test('HTML that holds UTF-16LE bytes keeps them under a label not known here, and is read as UTF-16 under none', () => {
  const html = Buffer.from('<p>hi é</p>', 'utf16le');
  const marked = Buffer.concat([Buffer.from([0xff, 0xfe]), html]);
  // [label, bytes, the label and bytes written]
  const shapes = [
    ['x-unknown-cs', html, 'x-unknown-cs', html],
    ['x-unknown-cs', marked, 'x-unknown-cs', marked],
    ['iso-8859-1', html, 'iso-8859-1', html],
    ['', html, 'utf-8', Buffer.from('<p>hi é</p>')],
  ];
  const written = shapes.flatMap(([label, bytes]) => [false, true].map((mixed) => {
    const part = `Content-Type: text/html${label ? `; charset=${label}` : ''}\r\nContent-Transfer-Encoding: base64\r\n\r\n` +
      `${bytes.toString('base64')}\r\n`;
    const text = 'From: a@example.test\r\nMIME-Version: 1.0\r\n' + (mixed
      ? `Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b\r\n${part}--b--\r\n`
      : part);
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(text));
    return email.GetMimeBinary();
  }));
  const read = python(`
import email
out = []
for m in data:
    part = [p for p in email.message_from_bytes(bytes.fromhex(m)).walk() if p.get_content_type() == 'text/html'][0]
    out.append([part.get_content_charset(), part.get_payload(decode=True).hex()])
print(json.dumps(out))`, written.map((b) => Buffer.from(b).toString('hex')));
  assert.deepEqual(read, shapes.flatMap(([, , label, bytes]) => [0, 1].map(() => [label, bytes.toString('hex')])));
});

// Each writer of an e-mail and of a MIME entity, and each XML form read back and written again, names the
// charset of each part's bytes as the part came: a label not known here, us-ascii over 8-bit bytes and
// Email.Charset chosen since the load among them.
test('every writer and both XML forms give each part its bytes under the label it came with', () => {
  // [label, bytes, whether the text forms of Mime read them in that label]
  const parts = [
    ['x-unknown-cs', latin1('abc caf\xe9'), false],
    ['x-unknown-cs', Buffer.from('café ok'), false],
    ['x-utf-32', utf32('\ufeffa'), false],
    ['us-ascii', latin1('caf\xe9'), false],
    ['us-ascii', latin1('plain ascii'), true],
    ['iso-8859-1', latin1('caf\xe9'), true],
    ['koi8-r', latin1('\xd0\xd2\xc9\xd7'), true],
    ['utf-8', Buffer.from('café €'), true],
  ];
  const source = (label, bytes, shape, encoding) => {
    const part = `Content-Type: text/plain; charset=${label}\r\nContent-Transfer-Encoding: ${encoding}\r\n` +
      (shape === 'attached' ? 'Content-Disposition: attachment; filename="t.txt"\r\n' : '') +
      `\r\n${encoded[encoding](bytes)}\r\n`;
    return latin1('From: a@example.test\r\nMIME-Version: 1.0\r\n' + (shape === 'top' ? part
      : `Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nplain\r\n--b\r\n${part}--b--\r\n`));
  };
  const loaded = (mime, charset) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(mime));
    if (charset) email.Charset = charset;
    return email;
  };
  const reloaded = (xml) => {
    const email = new quorvan.Email();
    succeeds(email, email.LoadXmlString(xml));
    return email.GetMimeBinary();
  };
  const text = (s) => ({ text: s });
  const emailWriters = {
    GetMime: (e) => text(succeeds(e, e.GetMime())),
    GetMimeSb: (e) => { const sb = new quorvan.StringBuilder(); succeeds(e, e.GetMimeSb(sb)); return text(sb.GetAsString()); },
    GetMimeBd: (e) => { const bd = new quorvan.BinData(); succeeds(e, e.GetMimeBd(bd)); return bd.GetBinary(); },
    SaveEml: (e) => { const name = `w-${folder.count = (folder.count ?? 0) + 1}.eml`; succeeds(e, e.SaveEml(folder.path(name))); return folder.read(name); },
    'GetXml, LoadXmlString': (e) => reloaded(succeeds(e, e.GetXml())),
    'SaveXml, LoadXml': (e) => {
      const name = `w-${folder.count = (folder.count ?? 0) + 1}.xml`;
      succeeds(e, e.SaveXml(folder.path(name)));
      const again = new quorvan.Email();
      succeeds(again, again.LoadXml(folder.path(name)));
      return again.GetMimeBinary();
    },
    'EmailBundle GetXml, LoadXmlString': (e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      const again = new quorvan.EmailBundle();
      succeeds(again, again.LoadXmlString(succeeds(bundle, bundle.GetXml())));
      return again.GetEmail(0).GetMimeBinary();
    },
  };
  const mimeWriters = {
    GetMime: (m) => text(succeeds(m, m.GetMime())),
    GetMimeBd: (m) => { const bd = new quorvan.BinData(); succeeds(m, m.GetMimeBd(bd)); return bd.GetBinary(); },
    'GetXml, LoadXml': (m) => { const again = new quorvan.Mime(); succeeds(again, again.LoadXml(succeeds(m, m.GetXml()))); return again.GetMimeBytes(); },
  };
  const rows = [];
  for (const [label, bytes, readAsText] of parts) {
    for (const shape of ['top', 'mixed', 'attached']) {
      for (const encoding of ['base64', '8bit']) {
        const mime = source(label, bytes, shape, encoding);
        // A top-level 8-bit body ends in the line end before the end of the message.
        const expected = [label, Buffer.concat([bytes, latin1(shape === 'top' && encoding === '8bit' ? '\r\n' : '')]).toString('hex')];
        const name = `${label} ${bytes.subarray(0, 4).toString('hex')} ${shape} ${encoding}`;
        for (const [writer, write] of Object.entries(emailWriters)) rows.push([`${name} Email.${writer}`, write(loaded(mime)), expected]);
        for (const [writer, write] of Object.entries(mimeWriters)) {
          // The text form of a Mime is read in the charset of its first 8-bit text part, where it is one.
          if (writer === 'GetMime' && encoding === '8bit' && !readAsText) continue;
          const entity = new quorvan.Mime();
          succeeds(entity, entity.LoadMimeBytes(mime));
          rows.push([`${name} Mime.${writer}`, write(entity), expected]);
        }
      }
    }
  }
  // The charset chosen since the load is the one every writer names, the XML forms too.
  for (const shape of ['top', 'mixed']) {
    const mime = source('iso-8859-1', latin1('caf\xe9 body'), shape, 'quoted-printable');
    for (const [writer, write] of Object.entries(emailWriters)) {
      rows.push([`Charset utf-8 ${shape} Email.${writer}`, write(loaded(mime, 'utf-8')),
        ['utf-8', Buffer.from(shape === 'top' ? 'café body\r\n' : 'café body').toString('hex')]]);
    }
  }
  // A text result is given to Python as the bytes of the charset that it was read in.
  const read = python(`
import email
out = []
for m, charset in data:
    raw = m.encode(charset, 'replace') if charset else bytes.fromhex(m)
    part = [p for p in email.message_from_bytes(raw).walk() if not p.is_multipart()][-1]
    out.append([part.get_content_charset(), (part.get_payload(decode=True) or b'').hex()])
print(json.dumps(out))`, rows.map(([, out, [label]]) => (out.text !== undefined
    ? [out.text, /^(iso-8859-1|koi8-r)$/.test(label) ? label : 'utf-8'] : [out.toString('hex'), null])));
  const wrong = rows.flatMap(([name, , expected], i) => (JSON.stringify(read[i]) === JSON.stringify(expected) ? []
    : [`${name}: ${JSON.stringify(read[i])}, not ${JSON.stringify(expected)}`]));
  assert.equal(wrong.length, 0, `${wrong.length} of ${rows.length} rows:\n${wrong.join('\n')}`);
});

// 8-bit bytes under a label that reads none of them (us-ascii, or a charset not known here) are read as
// windows-1252 by the MIME load, but for UTF-8 that sent under us-ascii without a transfer encoding holds a
// Latin letter and is no windows-1252 text, which it reads as UTF-8: [label, body, the codec that Python reads
// the bytes with, under each transfer encoding]. 0x9D is no windows-1252 character, and reads as U+009D.
const latin1 = (text) => Buffer.from(text, 'latin1');
const eightBitBodies = [
  ...['x-unknown-cs', 'unknown-8bit', 'x-utf-32', 'us-ascii'].map((label) => [label, latin1('caf\xe9 \x93q\x94'), () => 'cp1252']),
  ['us-ascii', Buffer.from('café “q” ü'), (encoding) => (encoding === '8bit' ? 'utf-8' : 'cp1252')],
  ['us-ascii', Buffer.from('café'), () => 'cp1252'],
];
// Python's reading of the first text part of each message, with the codec of each row.
const firstTextRead = (rows) => python(`
import codecs
import email
codecs.register_error('c1', lambda e: (chr(e.object[e.start]), e.start + 1))
out = []
for m, codec in data:
    parts = [p for p in email.message_from_bytes(bytes.fromhex(m)).walk() if p.get_content_maintype() == 'text']
    out.append(parts[0].get_payload(decode=True).decode(codec, 'c1') if parts else None)
print(json.dumps(out))`, rows);

// The e-mail read back from each loader of its XML form gives the same text from every getter as the MIME load,
// as Python reads those bytes.
test('the getters of an e-mail read back from its XML form read 8-bit bytes under us-ascii or an unknown label as the MIME load does', () => {
  const source = (type, label, bytes, shape, encoding) => {
    const part = `Content-Type: ${type}; charset=${label}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n${encoded[encoding](bytes)}\r\n`;
    return latin1('From: a@example.test\r\nTo: b@example.test\r\nSubject: t\r\nMIME-Version: 1.0\r\n' + (shape === 'top' ? part
      : `Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n${part}--b\r\nContent-Type: application/octet-stream\r\n` +
        'Content-Disposition: attachment; filename="a.bin"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAE=\r\n--b--\r\n'));
  };
  const loaders = {
    LoadXmlString: (xml) => { const e = new quorvan.Email(); succeeds(e, e.LoadXmlString(xml)); return e; },
    SetFromXmlText: (xml) => { const e = new quorvan.Email(); succeeds(e, e.SetFromXmlText(xml)); return e; },
    'SaveXml, LoadXml': (xml, email) => {
      const name = `g-${folder.count = (folder.count ?? 0) + 1}.xml`;
      succeeds(email, email.SaveXml(folder.path(name)));
      const e = new quorvan.Email();
      succeeds(e, e.LoadXml(folder.path(name)));
      return e;
    },
    'MailMan.LoadXmlEmailString': (xml) => { const m = new quorvan.MailMan(); return succeeds(m, m.LoadXmlEmailString(xml)); },
    'EmailBundle.LoadXmlString': (xml, email) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(email));
      const again = new quorvan.EmailBundle();
      succeeds(again, again.LoadXmlString(succeeds(bundle, bundle.GetXml())));
      return again.GetEmail(0);
    },
    // A second trip through the form, and a copy of what it gave.
    'LoadXmlString twice, Clone': (xml) => {
      const e = new quorvan.Email();
      succeeds(e, e.LoadXmlString(xml));
      const again = new quorvan.Email();
      succeeds(again, again.LoadXmlString(succeeds(e, e.GetXml())));
      return succeeds(again, again.Clone());
    },
  };
  const getters = (e, type) => ({
    ...(type === 'text/html' ? { GetHtmlBody: e.GetHtmlBody() } : { Body: e.Body, GetPlainTextBody: e.GetPlainTextBody() }),
    GetNthTextPartOfType: e.GetNthTextPartOfType(0, type, false, false),
    GetAlternativeBodyByContentType: e.GetAlternativeBodyByContentType(type),
  });
  const rows = [];
  for (const [label, bytes, codec] of eightBitBodies) {
    for (const type of ['text/plain', 'text/html']) {
      for (const shape of ['top', 'mixed']) {
        for (const encoding of Object.keys(encoded)) {
          const mime = source(type, label, bytes, shape, encoding);
          const email = new quorvan.Email();
          succeeds(email, email.SetFromMimeBytes(mime));
          const name = `${type} ${label} ${JSON.stringify(bytes.toString('latin1'))} ${shape} ${encoding}`;
          const row = (getter, value) => rows.push([`${name} ${getter}`, mime, codec(encoding), value]);
          for (const [getter, value] of Object.entries(getters(email, type))) row(`MIME load ${getter}`, value);
          for (const [loader, load] of Object.entries(loaders)) {
            for (const [getter, value] of Object.entries(getters(load(succeeds(email, email.GetXml()), email), type))) {
              row(`${loader} ${getter}`, value);
            }
          }
        }
      }
    }
  }
  const read = firstTextRead(rows.map(([, mime, codec]) => [mime.toString('hex'), codec]));
  const trim = (s) => (typeof s === 'string' ? s.replace(/\s+$/, '') : s);
  const wrong = rows.flatMap(([name, , , value], i) => (trim(value) === trim(read[i]) ? []
    : [`${name}: ${JSON.stringify(value)}, not ${JSON.stringify(read[i])}`]));
  assert.equal(wrong.length, 0, `${wrong.length} of ${rows.length} rows:\n${wrong.join('\n')}`);
});

// Mime's XML form holds such a part in the bytes that came, as Email's does: GetXml gives it, each loader of the
// form reads it as the MIME load does, as Python reads the bytes, and the writers put the same bytes out again.
// The ordinary part under utf-8 or iso-8859-1, and 7-bit text under us-ascii, read as they did.
test("Mime's XML form keeps 8-bit bytes under us-ascii and reads them as the MIME load does", () => {
  const bodies = [
    ...eightBitBodies.filter(([label]) => label === 'us-ascii'),
    ['utf-8', Buffer.from('café “q” ü'), () => 'utf-8'],
    ['iso-8859-1', latin1('caf\xe9 \xfc'), () => 'latin-1'],
    // The same reading of UTF-8 under another single-byte label, whose charset lacks its text.
    ['iso-8859-1', Buffer.from('café “q” ü'), (encoding) => (encoding === '8bit' ? 'utf-8' : 'cp1252')],
    ['us-ascii', latin1('plain text'), () => 'ascii'],
  ];
  const loaders = {
    'GetXml, LoadXml': (m) => { const x = new quorvan.Mime(); succeeds(x, x.LoadXml(succeeds(m, m.GetXml()))); return x; },
    'SaveXml, LoadXmlFile': (m) => {
      const file = folder.path(`m-${folder.count = (folder.count ?? 0) + 1}.xml`);
      succeeds(m, m.SaveXml(file));
      const x = new quorvan.Mime();
      succeeds(x, x.LoadXmlFile(file));
      return x;
    },
    'GetXml twice': (m) => {
      const x = new quorvan.Mime();
      succeeds(x, x.LoadXml(succeeds(m, m.GetXml())));
      const again = new quorvan.Mime();
      succeeds(again, again.LoadXml(succeeds(x, x.GetXml())));
      return again;
    },
  };
  const rows = [];
  for (const [label, bytes, codec] of bodies) {
    for (const shape of ['top', 'alternative']) {
      for (const encoding of Object.keys(encoded)) {
        const leaf = `Content-Type: text/plain; charset=${label}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n${encoded[encoding](bytes)}\r\n`;
        const mime = latin1(shape === 'top' ? leaf : 'Content-Type: multipart/alternative; boundary="a"\r\n\r\n--a\r\n' +
          `${leaf}--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>x</p>\r\n--a--\r\n`);
        const m = new quorvan.Mime();
        succeeds(m, m.LoadMimeBytes(mime));
        const text = (x) => (shape === 'top' ? x : succeeds(x, x.GetPart(0))).GetBodyDecoded();
        const name = `${label} ${JSON.stringify(bytes.toString('latin1'))} ${shape} ${encoding}`;
        const row = (path, value, written) => rows.push([`${name} ${path}`, mime, codec(encoding), value, written]);
        // A writer or loader that fails makes a row that fails, and the table goes on.
        const attempt = (get) => { try { return get(); } catch { return null; } };
        const written = (x) => attempt(() => Buffer.from(succeeds(x, x.GetMimeBytes()))) ?? Buffer.alloc(0);
        row('LoadMimeBytes', text(m), written(m));
        for (const [loader, load] of Object.entries(loaders)) {
          const x = attempt(() => load(m));
          row(loader, x && text(x), x ? written(x) : Buffer.alloc(0));
        }
      }
    }
  }
  const read = firstTextRead(rows.flatMap(([, mime, codec, , written]) => [[mime.toString('hex'), codec],
    [written.toString('hex'), codec]]));
  const trim = (s) => (typeof s === 'string' ? s.replace(/\s+$/, '') : s);
  const wrong = rows.flatMap(([name, , , value], i) => {
    const [came, written] = [read[2 * i], read[2 * i + 1]];
    return trim(value) === trim(came) && written === came ? []
      : [`${name}: ${JSON.stringify(value)} and written ${JSON.stringify(written)}, not ${JSON.stringify(came)}`];
  });
  assert.equal(wrong.length, 0, `${wrong.length} of ${rows.length} rows:\n${wrong.join('\n')}`);
});

// A text result carries 8bit HTML in a multipart as it carries 8bit plain text: quoted-printable, its bytes
// under the label that came, the page not rewritten.
test('8bit HTML in a multipart keeps its label and bytes in the text forms of an e-mail, as Python reads them', () => {
  const parts = [
    ['unknown-8bit', latin1('<p>caf\xe9 \x93</p>')],
    ['x-unknown-cs', latin1('<p>h\0i\0</p>')],
    ['x-utf-32', utf32('<p>é</p>')],
    ['us-ascii', latin1('<p>caf\xe9</p>')],
    ['koi8-r', latin1('<p>\xd0\xd2\xc9</p>')],
    ['utf-8', Buffer.from('<p>café €</p>')],
  ];
  const writers = {
    GetMime: (e) => succeeds(e, e.GetMime()),
    GetMimeSb: (e) => { const sb = new quorvan.StringBuilder(); succeeds(e, e.GetMimeSb(sb)); return sb.GetAsString(); },
    GetMimeBinary: (e) => Buffer.from(e.GetMimeBinary()).toString('latin1'),
  };
  const rows = [];
  for (const [label, bytes] of parts) {
    const mime = Buffer.concat([latin1('From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n' +
      '--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nplain\r\n--b\r\n' +
      `Content-Type: text/html; charset=${label}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), bytes, latin1('\r\n--b--\r\n')]);
    for (const [writer, write] of Object.entries(writers)) {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(mime));
      const out = write(email);
      // The text forms hold 7-bit text alone.
      if (writer !== 'GetMimeBinary') assert.ok(/^[\x01-\x7f]*$/.test(out), `${label} ${writer}`);
      rows.push([`${label} ${writer}`, Buffer.from(out, 'latin1').toString('hex'), [label, bytes.toString('hex')]]);
    }
  }
  const read = python(`
import email
out = []
for m in data:
    part = [p for p in email.message_from_bytes(bytes.fromhex(m)).walk() if p.get_content_type() == 'text/html'][0]
    out.append([part.get_content_charset(), part.get_payload(decode=True).hex()])
print(json.dumps(out))`, rows.map(([, hex]) => hex));
  const wrong = rows.flatMap(([name, , expected], i) => (JSON.stringify(read[i]) === JSON.stringify(expected) ? []
    : [`${name}: ${JSON.stringify(read[i])}, not ${JSON.stringify(expected)}`]));
  assert.equal(wrong.length, 0, `${wrong.length} of ${rows.length} rows:\n${wrong.join('\n')}`);
});

// UTF-8 bytes that the load took as UTF-8 under a single-byte label stand only under that label: once the
// caller names another charset, by whichever member, the text is written in it or not at all, never its
// UTF-8 bytes under the new label. The label kept, or named again, they go back as they came.
test('UTF-8 bytes read under us-ascii or iso-8859-1 are not written under a charset the caller names since, by any member', () => {
  const relabels = {
    Charset: (part, label) => { part.Charset = label; },
    SetHeaderField: (part, label) => succeeds(part, part.SetHeaderField('Content-Type', `text/plain; charset=${label}`)),
    'RemoveHeaderField, AddHeaderField': (part, label) => {
      succeeds(part, part.RemoveHeaderField('Content-Type', true));
      succeeds(part, part.AddHeaderField('Content-Type', `text/plain; charset=${label}`));
    },
    // A second Content-Type takes the place of the first.
    AddHeaderField: (part, label) => succeeds(part, part.AddHeaderField('Content-Type', `text/plain; charset=${label}`)),
  };
  const carries = { 'us-ascii': (text) => /^[\x00-\x7f]*$/.test(text), 'iso-8859-1': (text) => /^[\x00-\xff]*$/.test(text) };
  const rows = [];
  // Text that only the UTF-8 reading takes whole (its bytes hold one that windows-1252 leaves undefined): one
  // that iso-8859-1 lacks, and one that it carries, tried where iso-8859-1 is the label at the end.
  const texts = ['caf\u00e9 \u201cq\u201d\r\n', 'caf\u00e9 \u00c1\r\n'];
  for (const text of texts) {
    for (const [from, labels] of [['us-ascii', ['iso-8859-1']], ['iso-8859-1', ['us-ascii']], ['us-ascii', []],
      ['iso-8859-1', []], ['us-ascii', ['iso-8859-1', 'us-ascii']]]) {
      for (const [member, relabel] of Object.entries(relabels)) {
        if ((!labels.length && member !== 'Charset') || (text !== texts[0] && (labels.at(-1) ?? from) !== 'iso-8859-1')) continue;
        for (const shape of ['alone', 'in a multipart']) {
          for (const viaXml of [false, true]) {
            const leaf = `Content-Type: text/plain; charset=${from}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${text}`;
            const loaded = new quorvan.Mime();
            succeeds(loaded, loaded.LoadMimeBytes(Buffer.from(shape === 'alone' ? leaf
              : `Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n${leaf}--b\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--b--\r\n`)));
            let whole = loaded;
            if (viaXml) {
              whole = new quorvan.Mime();
              succeeds(whole, whole.LoadXml(loaded.GetXml()));
            }
            const part = shape === 'alone' ? whole : succeeds(whole, whole.GetPart(0));
            for (const label of labels) relabel(part, label);
            const last = labels.at(-1) ?? from;
            rows.push({
              name: `${JSON.stringify(text)} ${[from, ...labels].join(' -> ')} by ${member}, ${shape}${viaXml ? ', after the XML form' : ''}`,
              text, kept: last === from, written: carries[last](text), out: Buffer.from(whole.GetMimeBytes()),
            });
          }
        }
      }
    }
  }
  const read = python(
    'import email\nfrom email import policy\nout = []\nfor h in data:\n' +
      '  m = email.message_from_bytes(bytes.fromhex(h), policy=policy.default)\n' +
      '  out.append([p.get_content() for p in m.walk() if p.get_content_type() == "text/plain"][0] if h else None)\n' +
      'print(json.dumps(out))',
    rows.map(({ out }) => out.toString('hex')));
  // Kept, the bytes that came or the text in the label's charset; else the text in the new charset where it
  // carries it, and no writing where not. The last line end of a part is its delimiter's.
  const reads = (i, text) => read[i] !== null && read[i].replace(/\r\n$/, '') === text.replace(/\r\n$/, '');
  const wrong = rows.flatMap(({ name, text, kept, written, out }, i) =>
    ((kept ? out.includes(Buffer.from(text)) || reads(i, text) : written ? reads(i, text) : out.length === 0) ? []
      : [`${name}: ${JSON.stringify(read[i])}`]));
  assert.deepEqual(wrong, []);
});

// us-ascii reads 8-bit bytes only as they came under it: bytes that came under another label (iso-8859-1,
// windows-1252, none) and are relabelled us-ascii, by whichever member, are written in us-ascii or not at all,
// and every writer fails, naming it, where us-ascii lacks a character. Bytes that came under us-ascii go back
// under it as they came; a relabel to a charset that carries the text writes it there. An e-mail names a
// charset that carries the text where the one asked for lacks it.
test('Latin-1 bytes that came under another label are never written under us-ascii, by any writer', () => {
  const leafOf = (label, encoding) => `Content-Type: text/plain${label ? `; charset=${label}` : ''}\r\n` +
    `Content-Transfer-Encoding: ${encoding}\r\n\r\n${encoding === '8bit' ? 'caf\xe9' : 'caf=E9'}\r\n`;
  const sourceOf = (label, encoding, shape) => latin1('From: a@example.test\r\nMIME-Version: 1.0\r\n' + (shape === 'alone'
    ? leafOf(label, encoding)
    : `Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n${leafOf(label, encoding)}--b\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--b--\r\n`));
  const relabels = {
    Charset: (part, label) => { part.Charset = label; },
    SetHeaderField: (part, label) => succeeds(part, part.SetHeaderField('Content-Type', `text/plain; charset=${label}`)),
    'RemoveHeaderField, AddHeaderField': (part, label) => {
      succeeds(part, part.RemoveHeaderField('Content-Type', true));
      succeeds(part, part.AddHeaderField('Content-Type', `text/plain; charset=${label}`));
    },
    // A second Content-Type takes the place of the first.
    AddHeaderField: (part, label) => succeeds(part, part.AddHeaderField('Content-Type', `text/plain; charset=${label}`)),
  };
  const bytesOf = (x) => (x === null || x === undefined ? null : Buffer.from(x));
  const saved = (save) => {
    const name = `relabel-${folder.count = (folder.count ?? 0) + 1}`;
    return save(folder.path(name)) ? folder.read(name) : null;
  };
  const mimeWriters = {
    GetMimeBytes: (m) => bytesOf(m.GetMimeBytes()),
    // The text forms, whose 8-bit text is in the charset written.
    GetMime: (m) => m.GetMime(),
    GetMimeBd: (m) => { const bd = new quorvan.BinData(); return m.GetMimeBd(bd) ? bytesOf(bd.GetBinary()) : null; },
    GetMimeSb: (m) => { const sb = new quorvan.StringBuilder(); return m.GetMimeSb(sb) ? sb.GetAsString() : null; },
    SaveMime: (m) => saved((path) => m.SaveMime(path)),
    'GetXml, LoadXml': (m) => {
      const xml = m.GetXml();
      if (xml === null) return null;
      const again = new quorvan.Mime();
      succeeds(again, again.LoadXml(xml));
      return bytesOf(again.GetMimeBytes());
    },
  };
  // [label came under, labels named since, the label written or null where every writer fails]
  const paths = [
    ['iso-8859-1', ['us-ascii'], null],
    ['windows-1252', ['us-ascii'], null],
    ['', ['us-ascii'], null],
    ['iso-8859-1', ['windows-1252', 'us-ascii'], null],
    // The ordinary paths: kept, named again, or named in a charset that carries the text.
    ['us-ascii', ['us-ascii'], 'us-ascii'],
    ['us-ascii', ['iso-8859-1', 'us-ascii'], 'us-ascii'],
    ['us-ascii', ['iso-8859-1'], 'iso-8859-1'],
    ['iso-8859-1', ['windows-1252'], 'windows-1252'],
    ['iso-8859-1', ['utf-8'], 'utf-8'],
  ];
  const rows = [];
  for (const [from, labels, written] of paths) {
    for (const encoding of ['8bit', 'quoted-printable']) {
      for (const shape of ['alone', 'in a multipart']) {
        const source = sourceOf(from, encoding, shape);
        for (const [member, relabel] of Object.entries(relabels)) {
          for (const viaXml of [false, true]) {
            for (const [writer, write] of Object.entries(mimeWriters)) {
              // 8-bit bytes kept under us-ascii are no text that a text form can hold.
              if (/^GetMime(Sb)?$/.test(writer) && encoding === '8bit' && from === 'us-ascii' && written === 'us-ascii') continue;
              const loaded = new quorvan.Mime();
              succeeds(loaded, loaded.LoadMimeBytes(source));
              let whole = loaded;
              if (viaXml) {
                whole = new quorvan.Mime();
                succeeds(whole, whole.LoadXml(loaded.GetXml()));
              }
              const part = shape === 'alone' ? whole : succeeds(whole, whole.GetPart(0));
              for (const label of labels) relabel(part, label);
              const out = write(whole);
              rows.push({
                name: `Mime ${from || 'none'} -> ${labels.join(' -> ')} ${encoding} ${shape} by ${member}${viaXml ? ' after the XML form' : ''}, ${writer}`,
                written, kept: from === 'us-ascii' && written === 'us-ascii', out,
                codec: typeof out === 'string' ? (written === 'utf-8' || written === 'windows-1252' ? written : 'latin-1') : null,
                failed: !whole.LastMethodSuccess && /Charset: us-ascii/.test(whole.LastErrorText),
              });
            }
          }
        }
      }
    }
  }
  // Email's writers over the same relabels: the charset chosen carries the text.
  const emailWriters = {
    GetMimeBinary: (e) => bytesOf(succeeds(e, e.GetMimeBinary())),
    GetMime: (e) => bytesOf(succeeds(e, e.GetMime())),
    GetMimeBd: (e) => { const bd = new quorvan.BinData(); succeeds(e, e.GetMimeBd(bd)); return bytesOf(bd.GetBinary()); },
    SaveEml: (e) => saved((path) => succeeds(e, e.SaveEml(path))),
    RenderToMimeBytes: (e) => { const mailman = new quorvan.MailMan(); return bytesOf(succeeds(mailman, mailman.RenderToMimeBytes(e))); },
    'GetXml, LoadXmlString': (e) => {
      const again = new quorvan.Email();
      succeeds(again, again.LoadXmlString(succeeds(e, e.GetXml())));
      return bytesOf(succeeds(again, again.GetMimeBinary()));
    },
    'EmailBundle GetXml, LoadXmlString': (e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      const again = new quorvan.EmailBundle();
      succeeds(again, again.LoadXmlString(succeeds(bundle, bundle.GetXml())));
      return bytesOf(again.GetEmail(0).GetMimeBinary());
    },
  };
  const emailRelabels = {
    Charset: (e) => { e.Charset = 'us-ascii'; },
    AddHeaderField: (e) => e.AddHeaderField('Content-Type', 'text/plain; charset=us-ascii'),
  };
  for (const from of ['iso-8859-1', 'windows-1252', '', 'us-ascii']) {
    for (const encoding of ['8bit', 'quoted-printable']) {
      for (const [member, relabel] of Object.entries(emailRelabels)) {
        for (const [writer, write] of Object.entries(emailWriters)) {
          const email = new quorvan.Email();
          succeeds(email, email.SetFromMimeBytes(sourceOf(from, encoding, 'alone')));
          relabel(email);
          // Named again over the field that came, us-ascii keeps the bytes that came under it.
          rows.push({ name: `Email ${from || 'none'} -> us-ascii ${encoding} by ${member}, ${writer}`,
            written: 'any', kept: from === 'us-ascii' && member === 'Charset', out: write(email) });
        }
      }
    }
  }
  const read = python(
    'import email\nfrom email import policy\nout = []\nfor h, codec in data:\n' +
      '  if h is None:\n    out.append(None)\n    continue\n' +
      '  raw = h.encode(codec, "replace") if codec else bytes.fromhex(h)\n' +
      '  m = email.message_from_bytes(raw, policy=policy.default)\n' +
      '  p = [p for p in m.walk() if p.get_content_type() == "text/plain"][0]\n' +
      '  out.append([p.get_content_charset(), p.get_payload(decode=True).hex(), p.get_content()])\n' +
      'print(json.dumps(out))',
    rows.map(({ out, codec }) => (!out || !out.length ? [null, null]
      : typeof out === 'string' ? [out, codec] : [out.toString('hex'), null])));
  const wrong = rows.flatMap((row, i) => {
    const got = read[i];
    // Kept: the bytes that came, under us-ascii. Written: the text, under the label named or one that carries it.
    const holds = row.written === null ? got === null && row.failed
      : row.kept ? got !== null && got[0] === 'us-ascii' && got[1].startsWith('636166e9')
        : got !== null && (row.written === 'any' || got[0] === row.written) && got[2].replace(/\r?\n$/, '') === 'café';
    return holds ? [] : [`${row.name}: ${JSON.stringify(got)}`];
  });
  assert.equal(wrong.length, 0, `${wrong.length} of ${rows.length} rows:\n${wrong.join('\n')}`);
});

// 7-bit text relabelled us-ascii goes under the message's charset from the writers; the XML form names the
// same charset, so that an e-mail read back from it is written as the e-mail itself.
test("Email's XML form names the charset that its writers give 7-bit text relabelled us-ascii", () => {
  const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const sources = {
    'iso-8859-1 at the top': `${head}Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\nplain\r\n`,
    'windows-1252 at the top': `${head}Content-Type: text/plain; charset=windows-1252\r\n\r\nplain\r\n`,
    'us-ascii as it came': `${head}Content-Type: text/plain; charset=us-ascii\r\n\r\nplain\r\n`,
  };
  const relabelled = (mime) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(latin1(mime)));
    email.RemoveHeaderField('Content-Type');
    email.AddHeaderField('Content-Type', 'text/plain; charset=us-ascii');
    return email;
  };
  const routes = {
    'GetXml, LoadXmlString': (e) => {
      const again = new quorvan.Email();
      succeeds(again, again.LoadXmlString(succeeds(e, e.GetXml())));
      return again;
    },
    'SaveXml, LoadXml': (e) => {
      const name = `r-${folder.count = (folder.count ?? 0) + 1}.xml`;
      succeeds(e, e.SaveXml(folder.path(name)));
      const again = new quorvan.Email();
      succeeds(again, again.LoadXml(folder.path(name)));
      return again;
    },
  };
  const charset = (bytes) => /charset="?([^";\r\n]+)/i.exec(Buffer.from(bytes).toString('latin1'))?.[1].toLowerCase();
  const wrong = [];
  for (const [source, mime] of Object.entries(sources)) {
    const written = charset(relabelled(mime).GetMimeBinary());
    for (const [route, reread] of Object.entries(routes)) {
      const again = charset(reread(relabelled(mime)).GetMimeBinary());
      if (again !== written) wrong.push(`${source}, ${route}: ${again}, where the writers give ${written}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// 8-bit bytes under us-ascii, in any of its names, stay as they came while nothing names a charset; once the
// caller sets Charset or a text Content-Type, the part goes out as the text the e-mail reads in them, in the
// charset that its label names, after the XML form as after a MIME load. An attachment keeps its bytes.
test('8-bit text under us-ascii goes out in the label written once a charset is named, after the XML form too', () => {
  const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const leaf = (label) => `Content-Type: text/plain; charset=${label}\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncafé ž\r\n`;
  const shapes = {
    alone: (label) => head + leaf(label),
    'in an alternative': (label) => `${head}Content-Type: multipart/alternative; boundary="b"\r\n\r\n--b\r\n${leaf(label)}` +
      '--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>x</p>\r\n--b--\r\n',
    attached: (label) => `${head}Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n` +
      `--b\r\n${leaf(label).replace('\r\n', '\r\nContent-Disposition: attachment; filename="a.txt"\r\n')}--b--\r\n`,
  };
  const edits = {
    none: () => {},
    'Charset utf-8': (e) => { e.Charset = 'utf-8'; },
    'Charset iso-8859-2': (e) => { e.Charset = 'iso-8859-2'; },
    'AddHeaderField Content-Type': (e) => succeeds(e, e.AddHeaderField('Content-Type', 'text/plain; charset=utf-8')),
    'AddHeaderField2 Content-Type': (e) => succeeds(e, e.AddHeaderField2('Content-Type', 'text/plain; charset=utf-8')),
  };
  const loads = {
    SetFromMimeBytes: (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; },
    'GetXml, LoadXmlString': (bytes) => {
      const first = loads.SetFromMimeBytes(bytes);
      const e = new quorvan.Email();
      succeeds(e, e.LoadXmlString(succeeds(first, first.GetXml())));
      return e;
    },
  };
  const rows = [];
  for (const label of ['us', 'US-ASCII', 'us-ascii', 'ascii', 'utf-8', 'iso-8859-1']) {
    for (const [shape, make] of Object.entries(shapes)) {
      for (const [edit, apply] of Object.entries(edits)) {
        if (shape !== 'alone' && edit.startsWith('AddHeaderField')) continue;
        for (const [load, read] of Object.entries(loads)) {
          const e = read(Buffer.from(make(label)));
          apply(e);
          rows.push({
            name: `${label} ${shape}, ${load}, ${edit}`, label: label.toLowerCase(), shape, edit,
            usAscii: /^(us|us-ascii|ascii)$/i.test(label),
            body: shape === 'attached' ? null : succeeds(e, e.GetPlainTextBody()).replace(/\r\n$/, ''),
            out: Buffer.from(succeeds(e, e.GetMimeBinary())),
          });
        }
      }
    }
  }
  // Python's reading of the text leaf that came (the second of an attachment's message): its label and text.
  const read = python(`import email
out = []
for h in data:
    leaves = [p for p in email.message_from_bytes(bytes.fromhex(h)).walk() if not p.is_multipart()]
    p = leaves[1] if len(leaves) > 1 and leaves[1].get_filename() else leaves[0]
    payload = p.get_payload(decode=True)
    try:
        text = payload.decode(p.get_content_charset() or 'ascii')
    except (LookupError, UnicodeDecodeError):
        text = None
    out.append([p.get_content_charset(), payload.hex(), text])
print(json.dumps(out))`, rows.map(({ out }) => out.toString('hex')));
  const came = Buffer.from('café ž').toString('hex');
  const wrong = rows.flatMap((row, at) => {
    const [label, hex, text] = read[at];
    // An attachment, and bytes under us-ascii where nothing named a charset, as they came under their label
    // (the XML form names us-ascii by that name); else the e-mail's text, which the label written reads in
    // the bytes written.
    const kept = row.shape === 'attached' || (row.usAscii && row.edit === 'none');
    const holds = kept ? (label === row.label || (row.usAscii && label === 'us-ascii')) && hex.startsWith(came)
      : text !== null && text.replace(/\r?\n$/, '') === row.body;
    return holds ? [] : [`${row.name}: ${JSON.stringify(read[at])}`];
  });
  assert.deepEqual(wrong, []);
});

// SetAttachmentCharset labels received bytes again without rewriting them, but us-ascii labels 7-bit bytes
// only: over 8-bit bytes that came under another label it fails and the part keeps its label.
test('SetAttachmentCharset refuses us-ascii over 8-bit bytes that came under another label', () => {
  const source = (label, body) => latin1('From: a@example.test\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\n' +
    `Content-Type: text/plain; charset=${label}\r\nContent-Disposition: attachment; filename="a.txt"\r\n` +
    `Content-Transfer-Encoding: 8bit\r\n\r\n${body}\r\n--b--\r\n`);
  // [label that came, body, charset set, whether it is taken, the label then written]
  const rows = [
    ['iso-8859-1', 'caf\xe9', 'us-ascii', false, 'iso-8859-1'],
    ['iso-8859-1', 'caf\xe9', 'US', false, 'iso-8859-1'],
    ['windows-1252', '\x93q\x94', 'ascii', false, 'windows-1252'],
    // The ordinary uses: bytes that came under us-ascii, 7-bit bytes, and another charset.
    ['us-ascii', 'caf\xe9', 'us-ascii', true, 'us-ascii'],
    ['iso-8859-1', 'cafe', 'us-ascii', true, 'us-ascii'],
    ['iso-8859-1', 'caf\xe9', 'iso-8859-2', true, 'iso-8859-2'],
  ];
  const outs = rows.map(([label, body, charset]) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(source(label, body)));
    return [e.SetAttachmentCharset(0, charset), Buffer.from(succeeds(e, e.GetMimeBinary()))];
  });
  const labels = python(`import email
print(json.dumps([[p for p in email.message_from_bytes(bytes.fromhex(h)).walk() if p.get_filename()][0].get_content_charset() for h in data]))`,
  outs.map(([, out]) => out.toString('hex')));
  const wrong = rows.flatMap(([label, body, charset, taken, written], at) =>
    (outs[at][0] === taken && labels[at] === written && outs[at][1].includes(latin1(body)) ? []
      : [`${label} ${JSON.stringify(body)} -> ${charset}: ${outs[at][0]} ${labels[at]}`]));
  assert.deepEqual(wrong, []);
});
