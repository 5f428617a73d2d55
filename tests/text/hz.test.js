'use strict';

// hz-gb-2312 is HZ (RFC 1843): ASCII until "~{", GB2312 in pairs of seven-bit bytes until "~}", and in ASCII "~~"
// for a tilde and a tilde before a line end joining the lines. Every member with a charset argument reaches it through the
// one conversion; the writers and readers here are held against Python's hz codec, and a message against
// Python's email.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, python } = require('../support');

const CHARSET = 'hz-gb-2312';

// Each gives the bytes of `text`, or null where the charset lacks one of its characters.
const WRITERS = {
  'Charset.ConvertFromUnicode': (text) => {
    const converter = Object.assign(new quorvan.Charset(), { ToCharset: CHARSET });
    const out = converter.ConvertFromUnicode(text);
    return converter.LastMethodSuccess ? Buffer.from(out) : null;
  },
  'Charset.ConvertData': (text) => {
    const converter = Object.assign(new quorvan.Charset(), { FromCharset: 'utf-8', ToCharset: CHARSET });
    const out = converter.ConvertData(Buffer.from(text));
    return converter.LastMethodSuccess ? Buffer.from(out) : null;
  },
  'BinData.AppendString': (text) => {
    const data = new quorvan.BinData();
    return data.AppendString(text, CHARSET) ? Buffer.from(data.GetBinary()) : null;
  },
  'StringBuilder.GetEncoded': (text) => {
    const sb = new quorvan.StringBuilder();
    sb.Append(text);
    const hex = sb.GetEncoded('hex', CHARSET);
    return hex === null ? null : Buffer.from(hex, 'hex');
  },
  'Crypt2.StringToBytes': (text) => {
    const crypt = new quorvan.Crypt2();
    const out = crypt.StringToBytes(text, CHARSET);
    return crypt.LastMethodSuccess ? Buffer.from(out) : null;
  },
};

// Each gives the text that it reads from `bytes`, or null where it refuses them.
const READERS = {
  'BinData.GetString': (bytes) => {
    const data = new quorvan.BinData();
    data.AppendBinary(bytes);
    return data.GetString(CHARSET);
  },
  'StringBuilder.AppendBd': (bytes) => {
    const data = new quorvan.BinData();
    data.AppendBinary(bytes);
    const sb = new quorvan.StringBuilder();
    return sb.AppendBd(data, CHARSET, 0, 0) ? sb.GetAsString() : null;
  },
  'Crypt2.BytesToString': (bytes) => {
    const crypt = new quorvan.Crypt2();
    const text = crypt.BytesToString(bytes, CHARSET);
    return crypt.LastMethodSuccess ? text : null;
  },
};

// [what, text]: what GB2312 holds, with the tilde, line ends inside Chinese text, and 〓, whose trail byte is a
// tilde in GB mode.
const WRITABLE = [
  ['ASCII', 'plain text'],
  ['GB2312 text', '中文汉字'],
  ['mixed', 'a中b文c'],
  ['tildes', '~a~~中~'],
  ['line ends inside Chinese text', '中文\r\n汉字\n中\r文'],
  ['the last cell of a row', '〓中'],
  ['the two cells that GBK reads otherwise', '\u30fb\u2015'],
  ['empty', ''],
];
// Characters that GB2312 lacks: GBK's own, GB18030's, beyond the plane, and those that GBK reads at A1 A4 and
// A1 AA, which GB2312's readers take for others.
const REFUSED = ['中碁', 'a\u00b7', '\u2014', '\u1e3f', 'x\u{20000}', '€'];

test('text is written as Python writes HZ, and what GB2312 lacks fails the call', () => {
  const theirs = python(`
out = []
for t in data:
    try: out.append(t.encode('hz').hex())
    except UnicodeEncodeError: out.append(None)
print(json.dumps(out))`, [...WRITABLE.map(([, text]) => text), ...REFUSED]);
  WRITABLE.forEach(([what, text], i) => {
    assert.ok(theirs[i] !== null, what);
    for (const [writer, write] of Object.entries(WRITERS)) {
      assert.equal(write(text)?.toString('hex'), theirs[i], `${writer}: ${what}`);
    }
  });
  REFUSED.forEach((text, i) => {
    assert.equal(theirs[WRITABLE.length + i], null, text);
    for (const [writer, write] of Object.entries(WRITERS)) assert.equal(write(text), null, `${writer}: ${text}`);
  });

  const crypt = new quorvan.Crypt2();
  crypt.StringToBytes('中碁', CHARSET);
  assert.match(crypt.LastErrorText, /hz-gb-2312/);
});

// [what, bytes in latin1]: HZ as other writers give it, with line continuations and shifts that change nothing.
const READABLE = [
  ['a line continuation', 'a~\nb~{VPND~}c'],
  ['a shift back at the end only', 'x~{VPND'],
  ['a pair whose trail is a tilde', '~{!~VP~}'],
];
// Escapes in the mode that has none of them: a tilde, GB mode's start and a line join in GB mode, its end in ASCII.
const WRONG_MODE = ['~{<:~~<:~}', '~{<:~{<:~}', '~{<:~\n<:~}', 'a~}b', '~}'];
// Bytes that are not HZ: an unknown escape, eight-bit bytes (GBK's own form), a pair that GB2312 does not hold,
// a pair cut short at the end, and a tilde at the end.
const BROKEN = ['a~xb', 'a\xd6\xd0b', '~{VP)!~}', '~{VPN', 'a~', ...WRONG_MODE];

test('HZ is read as Python reads it, and what is not HZ is refused', () => {
  // An empty BinData is refused by AppendBd whatever the charset.
  const written = WRITABLE.filter(([, text]) => text !== '');
  const texts = written.map(([, text]) => text);
  const bytes = [...python(`print(json.dumps([t.encode('hz').decode('latin1') for t in data]))`, texts),
    ...READABLE.map(([, hz]) => hz), ...BROKEN];
  const theirs = python(`
out = []
for b in data:
    try: out.append(b.encode('latin1').decode('hz'))
    except UnicodeDecodeError: out.append(None)
print(json.dumps(out))`, bytes);
  const names = [...written, ...READABLE].map(([what]) => what);
  names.forEach((what, i) => {
    assert.ok(theirs[i] !== null, what);
    for (const [reader, read] of Object.entries(READERS)) {
      assert.equal(read(Buffer.from(bytes[i], 'latin1')), theirs[i], `${reader}: ${what}`);
    }
  });
  BROKEN.forEach((hz, i) => {
    assert.equal(theirs[names.length + i], null, hz);
    for (const [reader, read] of Object.entries(READERS)) {
      assert.equal(read(Buffer.from(hz, 'latin1')), null, `${reader}: ${JSON.stringify(hz)}`);
    }
  });
});

test('a message in hz-gb-2312 is read by Python as the text given, and received HZ reads back', () => {
  const body = '中文~\r\n第二行 x';
  const subject = '主题 ~ a';
  const email = new quorvan.Email();
  Object.assign(email, { From: 'a@example.test', Subject: subject, Charset: CHARSET });
  email.AddTo('', 'b@example.test');
  email.Body = body;
  email.AddStringAttachment('a.txt', '中文');
  assert.ok(email.SetAttachmentCharset(0, CHARSET), email.LastErrorText);
  const mime = email.GetMimeBinary();
  assert.ok(mime, email.LastErrorText);
  assert.ok(!Buffer.from(mime).some((byte) => byte >= 0x80), 'HZ is seven-bit');

  const [charset, text, heading, attached] = python(`
import email
from email import policy
m = email.message_from_bytes(bytes.fromhex(data), policy=policy.default)
part = m.get_body(('plain',))
print(json.dumps([part.get_content_charset(), part.get_content(), str(m['subject']),
                  list(m.iter_attachments())[0].get_content()]))`, Buffer.from(mime).toString('hex'));
  assert.equal(charset, CHARSET);
  assert.equal(text.replace(/\r\n/g, '\n').replace(/\n$/, ''), body.replace(/\r\n/g, '\n'));
  assert.equal(heading, subject);
  assert.equal(attached, '中文');

  const received = new quorvan.Email();
  assert.ok(received.SetFromMimeBytes(mime), received.LastErrorText);
  assert.equal(received.Body.replace(/\r\n$/, ''), body);
  assert.equal(received.Subject, subject);

  // A received part that is not HZ shows each broken sequence as U+FFFD, as mail readers show it.
  const head = `From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=${CHARSET}\r\n`;
  const bodies = ['a~xb~{VP~}', '~{<:~~<:~}', 'a~}b', '~}'];
  const shown = python(`
import email
from email import policy
print(json.dumps([email.message_from_bytes(m.encode('latin1'), policy=policy.default).get_content() for m in data]))`,
  bodies.map((body) => `${head}\r\n${body}\r\n`));
  bodies.forEach((body, i) => {
    const broken = new quorvan.Email();
    assert.ok(broken.SetFromMimeBytes(Buffer.from(`${head}\r\n${body}\r\n`, 'latin1')), broken.LastErrorText);
    assert.equal(broken.Body.replace(/\r\n/g, '\n'), shown[i].replace(/\r\n/g, '\n'), body);
  });
});
