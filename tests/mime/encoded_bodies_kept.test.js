'use strict';

// Bytes and labels kept. A body given in base64 or quoted-printable to a part whose type is no text is its
// bytes, as SetBodyFromBinary keeps them; text keeps its reading. Text under a charset parameter that names
// nothing (charset="") or under no label at all goes through both XML forms, Mime's and Email's, and the
// bundle's, as the MIME writers give it: the same label, the same bytes, read as the same text. Python's
// email reads each written part. A type is text by its media type alone, whatever its parameters hold.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');

const folder = tempFolder();
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const qp = (bytes) => [...bytes].map((b) => (b >= 33 && b <= 126 && b !== 61 ? String.fromCharCode(b)
  : `=${b.toString(16).toUpperCase().padStart(2, '0')}`)).join('');

// Python's reading of each message's one leaf: the charset parameter as written, and the decoded payload.
const pythonLeaves = (messages) => python(`
import email, email.policy
out = []
for m in data:
    msg = email.message_from_bytes(bytes.fromhex(m), policy=email.policy.compat32)
    leaves = [p for p in msg.walk() if not p.is_multipart()]
    part = leaves[-1]
    out.append([part.get_param('charset'), part.get_payload(decode=True).rstrip(b'\\r\\n').hex()])
print(json.dumps(out))`, messages.map(hex));

const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0xe9, 0xff, 0x80, 0x41, 0x93]);

test('a body given in a transfer encoding to a part that is no text keeps its bytes in every writer', () => {
  // [type set before the call (null: none), encoding, bytes, charset Python reads (undefined: none)]
  const rows = [
    [null, 'base64', png],
    ['application/octet-stream', 'base64', png],
    ['image/png', 'base64', png],
    ['application/pdf', 'quoted-printable', png],
    ['image/png', 'quoted-printable', png],
    // Text as it always was: its bytes read in its label's charset and written back in them.
    ['text/plain; charset=iso-8859-1', 'quoted-printable', Buffer.from('café naïve', 'latin1'), 'iso-8859-1'],
    ['text/plain; charset=iso-8859-1', 'base64', Buffer.from('café naïve', 'latin1'), 'iso-8859-1'],
    ['text/plain', 'base64', Buffer.from('café € 😀'), 'utf-8'],
  ];
  const setters = {
    SetBodyFromEncoded: (m, type, encoding, bytes) =>
      m.SetBodyFromEncoded(encoding, encoding === 'base64' ? bytes.toString('base64') : qp(bytes)),
    // The members that set the same bytes another way.
    SetBodyFromBinary: (m, type, encoding, bytes) => {
      if (!m.SetBodyFromBinary(bytes)) return false;
      m.Encoding = encoding;
      return true;
    },
  };
  const cells = [];
  const kept = [];
  for (const [type, encoding, bytes, charset] of rows) {
    for (const [setter, set] of Object.entries(setters)) {
      // SetBodyFromBinary reads the bytes as no text; text rows are SetBodyFromEncoded's.
      if (setter === 'SetBodyFromBinary' && charset) continue;
      const name = `${setter} ${type} ${encoding}`;
      const mime = new quorvan.Mime();
      if (type) succeeds(mime, mime.SetHeaderField('Content-Type', type));
      succeeds(mime, set(mime, type, encoding, bytes));
      if (!charset && hex(mime.GetBodyBinary()) !== hex(bytes)) kept.push(`${name} GetBodyBinary`);
      const fromXml = new quorvan.Mime();
      succeeds(fromXml, fromXml.LoadXml(mime.GetXml()));
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(mime.GetMimeBytes()));
      for (const [writer, written] of [['GetMimeBytes', mime.GetMimeBytes()],
        ['GetXml>LoadXml>GetMimeBytes', fromXml.GetMimeBytes()], ['Email GetMimeBinary', email.GetMimeBinary()]])
        cells.push({ name: `${name} / ${writer}`, written, expected: [charset ?? null, hex(bytes)] });
    }
  }
  // The same bytes as an e-mail's binary body.
  const email = new quorvan.Email();
  succeeds(email, email.SetBinaryBody(png, 'image/png', '', ''));
  cells.push({ name: 'Email.SetBinaryBody', written: email.GetMimeBinary(), expected: [null, hex(png)] });

  const read = pythonLeaves(cells.map((cell) => cell.written));
  const wrong = cells.flatMap((cell, i) =>
    (JSON.stringify(read[i]) === JSON.stringify(cell.expected) ? [] : [`${cell.name}: ${JSON.stringify(read[i])}`]));
  assert.deepEqual([...kept, ...wrong], []);
});

test('text under an empty label or none keeps its label and bytes through every XML form', () => {
  // [Content-Type, transfer encoding, the bytes of the part]
  const rows = [
    ['text/plain; charset=""', 'quoted-printable', Buffer.from('café')],
    ['text/plain; charset=""', 'quoted-printable', Buffer.from('café', 'latin1')],
    ['text/plain; charset=""', 'base64', Buffer.from('café')],
    ['text/plain; charset=""', '8bit', Buffer.from('café', 'latin1')],
    ['text/html; charset=""', 'quoted-printable', Buffer.from('<p>café</p>', 'latin1')],
    ['text/plain; charset=" "', 'quoted-printable', Buffer.from('café')],
    ['text/plain', 'quoted-printable', Buffer.from('café naïve', 'latin1')],
    ['text/plain', 'base64', Buffer.from('café naïve', 'latin1')],
    // The ordinary labelled part, as it always was.
    ['text/plain; charset=iso-8859-1', 'quoted-printable', Buffer.from('café', 'latin1')],
  ];
  const body = (encoding, bytes) =>
    encoding === 'base64' ? bytes.toString('base64') : encoding === '8bit' ? bytes.toString('latin1') : qp(bytes);
  const mimeOf = (type, encoding, bytes) => Buffer.from(`Content-Type: ${type}\r\n` +
    `Content-Transfer-Encoding: ${encoding}\r\n\r\n${body(encoding, bytes)}\r\n`, 'latin1');
  const messageOf = (type, encoding, bytes, multipart) => Buffer.concat([
    Buffer.from('From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
      (multipart ? 'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n' +
        'Content-Type: text/plain; charset=utf-8\r\n\r\nfirst\r\n--b\r\n' : '')),
    mimeOf(type, encoding, bytes), Buffer.from(multipart ? '--b--\r\n' : '')]);

  // Each loader gives the object that its writers are checked on, and the text that its getter reads.
  const mimePaths = {
    'Mime LoadMimeBytes': (bytes) => bytes,
    'Mime GetXml>LoadXml': (bytes) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(bytes));
      const x = new quorvan.Mime();
      succeeds(x, x.LoadXml(m.GetXml()));
      return x;
    },
    'Mime SaveXml>LoadXmlFile': (bytes) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(bytes));
      succeeds(m, m.SaveXml(folder.path('part.xml')));
      const x = new quorvan.Mime();
      succeeds(x, x.LoadXmlFile(folder.path('part.xml')));
      return x;
    },
  };
  const emailPaths = {
    'Email SetFromMimeBytes': (bytes) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(bytes));
      return e;
    },
    'Email GetXml>LoadXmlString': (bytes) => {
      const e = emailPaths['Email SetFromMimeBytes'](bytes);
      const x = new quorvan.Email();
      succeeds(x, x.LoadXmlString(e.GetXml()));
      return x;
    },
    'Email SaveXml>LoadXml': (bytes) => {
      const e = emailPaths['Email SetFromMimeBytes'](bytes);
      succeeds(e, e.SaveXml(folder.path('email.xml')));
      const x = new quorvan.Email();
      succeeds(x, x.LoadXml(folder.path('email.xml')));
      return x;
    },
    'EmailBundle GetXml>LoadXmlString': (bytes) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(emailPaths['Email SetFromMimeBytes'](bytes)));
      const x = new quorvan.EmailBundle();
      succeeds(x, x.LoadXmlString(bundle.GetXml()));
      return x.GetEmail(0);
    },
    'Mime GetXml>Email SetFromXmlText': (bytes) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(bytes));
      const e = new quorvan.Email();
      succeeds(e, e.SetFromXmlText(m.GetXml()));
      return e;
    },
  };

  const cells = [];
  const reads = [];
  for (const [type, encoding, bytes] of rows) {
    const row = `${type} ${encoding} ${hex(bytes)}`;
    const part = mimeOf(type, encoding, bytes);
    cells.push({ name: `${row} / as given`, written: part });
    const loaded = new quorvan.Mime();
    succeeds(loaded, loaded.LoadMimeBytes(part));
    const text = loaded.GetBodyDecoded();
    for (const [path, load] of Object.entries(mimePaths)) {
      const m = path === 'Mime LoadMimeBytes' ? loaded : load(part);
      reads.push([`${row} / ${path} GetBodyDecoded`, m.GetBodyDecoded(), text]);
      for (const writer of ['GetMimeBytes', 'GetMimeBd']) {
        const out = writer === 'GetMimeBd' ? (() => { const bd = new quorvan.BinData(); m.GetMimeBd(bd);
          return bd.GetBinary(); })() : m.GetMimeBytes();
        cells.push({ name: `${row} / ${path} ${writer}`, written: out });
      }
    }
    // The caller's own bytes set in the same encoding: the same bytes, but under a label that names no charset
    // they are the caller's text, labelled with the charset that reads them, as the text setters label theirs.
    const relabelled = /charset="\s*"/.test(type) ? 'windows-1252' : undefined;
    if (encoding !== '8bit') {
      const set = new quorvan.Mime();
      succeeds(set, set.SetHeaderField('Content-Type', type));
      succeeds(set, set.SetBodyFromEncoded(encoding, body(encoding, bytes)));
      const x = new quorvan.Mime();
      succeeds(x, x.LoadXml(set.GetXml()));
      reads.push([`${row} / SetBodyFromEncoded GetXml>LoadXml GetBodyDecoded`, x.GetBodyDecoded(),
        set.GetBodyDecoded()]);
      cells.push({ name: `${row} / SetBodyFromEncoded GetMimeBytes`, written: set.GetMimeBytes(), relabelled });
      cells.push({ name: `${row} / SetBodyFromEncoded GetXml>LoadXml GetMimeBytes`, written: x.GetMimeBytes(),
        relabelled });
    }
    for (const multipart of [false, true]) {
      const message = messageOf(type, encoding, bytes, multipart);
      const first = emailPaths['Email SetFromMimeBytes'](message);
      const textOf = (e) => (multipart ? e.GetPlainTextBody() : e.Body);
      for (const [path, load] of Object.entries(emailPaths)) {
        const e = load(message);
        const name = `${row}${multipart ? ' in multipart' : ''} / ${path}`;
        if (!type.startsWith('text/html')) reads.push([`${name} text`, textOf(e), textOf(first)]);
        // An e-mail read from an XML form labels 8-bit text under no label with the charset that it reads
        // it in: the same text, under a label of its own.
        if (type.includes('charset') || path === 'Email SetFromMimeBytes')
          cells.push({ name: `${name} GetMimeBinary`, written: e.GetMimeBinary() });
      }
    }
  }

  // Every writer gives the part what Python reads in the part as it was given: its label and its bytes.
  const read = pythonLeaves(cells.map((cell) => cell.written));
  const wrong = [];
  let given = null;
  cells.forEach((cell, i) => {
    if (cell.name.endsWith('/ as given')) given = read[i];
    else if (JSON.stringify(read[i]) !== JSON.stringify(cell.relabelled ? [cell.relabelled, given[1]] : given))
      wrong.push(`${cell.name}: ${JSON.stringify(read[i])}`);
  });
  const misread = reads.filter(([, actual, expected]) => actual !== expected).map(([name]) => name);
  assert.deepEqual([...misread, ...wrong], []);
});

test('a type is text by its media type alone, not by "text/" in a parameter, a subtype or a comment', () => {
  const latin = Buffer.from('café naïve', 'latin1');
  // [Content-Type, the part's bytes]; Python's reading of the part as given is the answer for every path.
  const rows = [
    ['application/pdf; name="context/a.pdf"', png],
    ['application/octet-stream; name="text/x.bin"', png],
    ['image/png; x-note="see application/xml"', png],
    ['audio/x-text/wav', png],
    ['application/pdf (text/plain)', png],
    ['Application/PDF; Name="TEXT/A.PDF"', png],
    // Ordinary types, as they always were.
    ['application/octet-stream', png],
    ['text/plain; charset=iso-8859-1', latin],
    ['text/html; charset=windows-1252', Buffer.from('<p>caf\xe9 \x93</p>', 'latin1')],
    ['application/xml; charset=iso-8859-1', Buffer.from('<a>caf\xe9</a>', 'latin1')],
  ];
  const leaf = (type, body) => `Content-Type: ${type}\r\nContent-Transfer-Encoding: base64\r\n\r\n${body}\r\n`;
  const messageOf = (type, bytes) => Buffer.from('From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\n' +
    'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="B"\r\n\r\n--B\r\nContent-Type: text/plain\r\n' +
    `\r\nhi\r\n--B\r\n${leaf(type, bytes.toString('base64'))}--B--\r\n`);
  const viaXml = (m) => {
    const x = new quorvan.Mime();
    succeeds(x, x.LoadXml(m.GetXml()));
    return x;
  };
  const viaXmlFile = (m) => {
    succeeds(m, m.SaveXml(folder.path('typed.xml')));
    const x = new quorvan.Mime();
    succeeds(x, x.LoadXmlFile(folder.path('typed.xml')));
    return x;
  };
  // Each gives a Mime holding the part; its writers and GetBodyBinary are checked.
  const mimePaths = {
    LoadMimeBytes: (type, bytes) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(Buffer.from(leaf(type, bytes.toString('base64')))));
      return m;
    },
    'SetBodyFromEncoded base64': (type, bytes) => {
      const m = new quorvan.Mime();
      succeeds(m, m.SetHeaderField('Content-Type', type));
      succeeds(m, m.SetBodyFromEncoded('base64', bytes.toString('base64')));
      return m;
    },
    'SetBodyFromEncoded quoted-printable': (type, bytes) => {
      const m = new quorvan.Mime();
      succeeds(m, m.SetHeaderField('Content-Type', type));
      succeeds(m, m.SetBodyFromEncoded('quoted-printable', qp(bytes)));
      return m;
    },
    'LoadMimeBytes GetXml>LoadXml': (type, bytes) => viaXml(mimePaths.LoadMimeBytes(type, bytes)),
    'LoadMimeBytes SaveXml>LoadXmlFile': (type, bytes) => viaXmlFile(mimePaths.LoadMimeBytes(type, bytes)),
    'SetBodyFromEncoded GetXml>LoadXml': (type, bytes) => viaXml(mimePaths['SetBodyFromEncoded base64'](type, bytes)),
  };
  // Each gives an e-mail read from the message that holds the part second.
  const emailPaths = {
    SetFromMimeBytes: (message) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(message));
      return e;
    },
    'GetXml>LoadXmlString': (message) => {
      const x = new quorvan.Email();
      succeeds(x, x.LoadXmlString(emailPaths.SetFromMimeBytes(message).GetXml()));
      return x;
    },
    'EmailBundle GetXml>LoadXmlString': (message) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(emailPaths.SetFromMimeBytes(message)));
      const x = new quorvan.EmailBundle();
      succeeds(x, x.LoadXmlString(bundle.GetXml()));
      return x.GetEmail(0);
    },
    'Mime GetXml>SetFromXmlText': (message) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(message));
      const e = new quorvan.Email();
      succeeds(e, e.SetFromXmlText(m.GetXml()));
      return e;
    },
  };

  const cells = [];
  const kept = [];
  for (const [type, bytes] of rows) {
    const text = type.includes('charset');
    const given = Buffer.from(leaf(type, bytes.toString('base64')));
    cells.push({ name: `${type} / as given`, written: given });
    for (const [path, load] of Object.entries(mimePaths)) {
      const m = load(type, bytes);
      const name = `${type} / Mime ${path}`;
      if (!text && hex(m.GetBodyBinary()) !== hex(bytes)) kept.push(`${name} GetBodyBinary`);
      const bd = new quorvan.BinData();
      succeeds(m, m.GetMimeBd(bd));
      cells.push({ name: `${name} GetMimeBytes`, written: m.GetMimeBytes() });
      cells.push({ name: `${name} GetMimeBd`, written: bd.GetBinary() });
    }
    const message = messageOf(type, bytes);
    for (const [path, load] of Object.entries(emailPaths)) {
      const e = load(message);
      const name = `${type} / Email ${path}`;
      // An image or audio part without a name or a disposition is no attachment of the e-mail.
      if (!text && e.NumAttachments > 0 && hex(e.GetAttachmentData(0)) !== hex(bytes))
        kept.push(`${name} GetAttachmentData`);
      cells.push({ name: `${name} GetMimeBinary`, written: e.GetMimeBinary() });
    }
  }

  const read = pythonLeaves(cells.map((cell) => cell.written));
  const wrong = [];
  let given = null;
  cells.forEach((cell, i) => {
    if (cell.name.endsWith('/ as given')) given = read[i];
    else if (JSON.stringify(read[i]) !== JSON.stringify(cell.relabelled ? [cell.relabelled, given[1]] : given))
      wrong.push(`${cell.name}: ${JSON.stringify(read[i])}`);
  });
  assert.deepEqual([...kept, ...wrong], []);
});
