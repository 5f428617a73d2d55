'use strict';

// The charsets with shift states (iso-2022-jp, iso-2022-kr, hz-gb-2312, utf-7) read only what is text in the
// current mode: a byte that is no part of a pair there is refused by every strict reader and shows as U+FFFD.
// Python's codecs are the judge of what is text.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { quorvan, python, tempFolder } = require('../support');

const withAttachment = (bytes) => {
  const email = new quorvan.Email();
  assert.ok(email.SetFromMimeText(['From: a@example.test', 'MIME-Version: 1.0',
    'Content-Type: multipart/mixed; boundary="B"', '', '--B', 'Content-Type: text/plain', '', 'b', '--B',
    'Content-Type: application/octet-stream; name="a.bin"', 'Content-Transfer-Encoding: base64', '',
    bytes.toString('base64'), '--B--', ''].join('\r\n')), email.LastErrorText);
  return email;
};

// Each gives the text read from `bytes` in `charset`, or null where it refuses them.
const STRICT_READERS = {
  'BinData.GetString': (bytes, charset) => {
    const data = new quorvan.BinData();
    data.AppendBinary(bytes);
    return data.GetString(charset);
  },
  'Crypt2.BytesToString': (bytes, charset) => {
    const crypt = new quorvan.Crypt2();
    const text = crypt.BytesToString(bytes, charset);
    return crypt.LastMethodSuccess ? text : null;
  },
  'Email.GetAttachmentString': (bytes, charset) => withAttachment(bytes).GetAttachmentString(0, charset),
  'Charset.VerifyData': (bytes, charset) => (new quorvan.Charset().VerifyData(charset, bytes) ? '(valid)' : null),
  'Mime.SetBodyFromFile': (bytes, charset, dir) => {
    const file = path.join(dir, 'body.txt');
    fs.writeFileSync(file, bytes);
    const mime = new quorvan.Mime();
    mime.Charset = charset;
    mime.SetBody('kept');
    const before = mime.GetMime();
    if (!mime.SetBodyFromFile(file)) {
      assert.equal(mime.GetMime(), before, 'a refused file leaves the entity as it was');
      return null;
    }
    const mimeBytes = Buffer.from(mime.GetMimeBytes());
    const body = mimeBytes.subarray(mimeBytes.indexOf('\r\n\r\n') + 4).toString('latin1').replace(/\r\n$/, '');
    assert.equal(body, bytes.toString('latin1'), 'the file is sent as its bytes');
    return '(valid)';
  },
};

// [charset, Python's codec or null, bytes in latin1, the text shown]. Python refuses each of these.
const BROKEN = [
  ['iso-2022-jp', 'iso2022_jp', '\x1b$B\x7f\x7f\x1b(B', '\ufffd\ufffd'],
  ['iso-2022-jp', 'iso2022_jp', '\x1b$B0! 0!\x1b(B', '亜\ufffd亜'],
  ['iso-2022-jp', 'iso2022_jp_ext', '\x1b(I1\x7f\x1b(B', 'ｱ\ufffd'],
  ['iso-2022-kr', 'iso2022_kr', '\x1b$)C\x0e\x7f\x7f\x0f', '\ufffd\ufffd'],
  ['iso-2022-kr', 'iso2022_kr', '\x1b$)C\x0e0! 0!\x0f', '가\ufffd가'],
  ['hz-gb-2312', 'hz', '~{VP\nVP~}', '中\ufffd中'],
  ['hz-gb-2312', 'hz', '~{VP VP~}', '中\ufffd中'],
  ['hz-gb-2312', 'hz', '~{VP\x01VP~}', '中\ufffd中'],
  // A pair that GB2312 lacks loses its first byte, and the second starts the next pair, as Python reads it.
  ['hz-gb-2312', 'hz', '~{VPN~}', '中牺\ufffd'],
  ['utf-7', 'utf-7', 'a+AKN-b', 'a£\ufffdb'],
  // Half a surrogate pair is no character (Python gives it as it is), and eight-bit bytes in a seven-bit
  // charset are none either.
  ['utf-7', null, 'a+2D0-b', 'a\ufffdb'],
  ['utf-7', null, 'a+3gA-b', 'a\ufffdb'],
  ['utf-7', null, '+2D0-x', '\ufffdx'],
  ['utf-7', 'utf-7', 'a\xe9b', 'a\ufffdb'],
  ['iso-2022-jp', 'iso2022_jp', 'a\xa4\xa2b', 'a\ufffd\ufffdb'],
  ['iso-2022-jp', 'iso2022_jp', '\x1b$B$"\xa4\xa2\x1b(B', 'あ\ufffd\ufffd'],
  ['iso-2022-kr', 'iso2022_kr', 'a\xb0\xa1b', 'a\ufffd\ufffdb'],
  // A shift out that no katakana follows, and an escape that is none of ISO-2022-JP's, are no text; what
  // follows them is read as before (Python reads a shift out and some of these escapes as controls).
  ['iso-2022-jp', null, 'a\x0eb', 'a\ufffdb'],
  // So is one that ends the text, or that a shift in follows: the shift in is then read as in ASCII, a control.
  ['iso-2022-jp', null, 'ab\x0e', 'ab\ufffd'],
  ['iso-2022-jp', null, 'a\x0e\x0fb', 'a\ufffd\x0fb'],
  ['iso-2022-jp', null, 'a\x1b\x01b', 'a\ufffd\x01b'],
  ['iso-2022-jp', 'iso2022_jp', 'a\x1b$\x01b', 'a\ufffd\x01b'],
  ['iso-2022-jp', 'iso2022_jp', 'a\x1b$(Db', 'a\ufffdb'],
  ['iso-2022-jp', null, 'a\x1bzb', 'a\ufffdb'],
  // ISO-2022-KR rejects an escape that is not its designation as whole, as Python does.
  ['iso-2022-kr', 'iso2022_kr', 'a\x1b$)Ab', 'a\ufffdb'],
  ['iso-2022-kr', 'iso2022_kr', '\x1b$)Ca\x1b$(Db', 'a\ufffdb'],
  ['iso-2022-kr', 'iso2022_kr', 'a\x1b$)', 'a\ufffd'],
  // Python takes a NUL in UTF-7 for text, and drops a shift alone at the end.
  ['utf-7', null, 'a\x00b', 'a\ufffdb'],
  ['utf-7', null, 'a+', 'a\ufffd'],
];
// Controls inside a double-byte run, and DEL among ASCII, are text.
const READABLE = [
  ['iso-2022-jp', 'iso2022_jp', '\x1b$B0!\x01\x1b(B\x7f'],
  ['iso-2022-kr', 'iso2022_kr', '\x1b$)C\x0e0!\x0f \x7f'],
  ['hz-gb-2312', 'hz', '~{VP~}\x7f~~'],
  ['utf-7', 'utf-7', '+ZeVnLIqe-'],
  ['utf-7', 'utf-7', 'a+2D0-+3gA-b'],
];

test('bytes that are not text in the current mode are refused by every strict reader, as Python refuses them', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-stateful-'));
  try {
    const theirs = python(`
out = []
for codec, b in data:
    try: out.append(b.encode('latin1').decode(codec))
    except UnicodeDecodeError: out.append(None)
print(json.dumps(out))`, [...BROKEN, ...READABLE].filter(([, codec]) => codec).map(([, codec, b]) => [codec, b]));
    let i = 0;
    for (const [charset, codec, text] of BROKEN) {
      if (codec) assert.equal(theirs[i++], null, `Python refuses ${JSON.stringify(text)}`);
      for (const [reader, read] of Object.entries(STRICT_READERS)) {
        assert.equal(read(Buffer.from(text, 'latin1'), charset, dir), null, `${reader}: ${charset} ${JSON.stringify(text)}`);
      }
    }
    for (const [charset, , text] of READABLE) {
      const expected = theirs[i++];
      assert.ok(expected !== null, text);
      for (const [reader, read] of Object.entries(STRICT_READERS)) {
        const got = read(Buffer.from(text, 'latin1'), charset, dir);
        assert.equal(got, got === '(valid)' ? '(valid)' : expected, `${reader}: ${charset} ${JSON.stringify(text)}`);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a received body shows each byte that is not text as U+FFFD, and loses none of the rest', () => {
  for (const [charset, , text, shown] of BROKEN) {
    const email = new quorvan.Email();
    const mime = `From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=${charset}\r\n\r\n${text}`;
    assert.ok(email.SetFromMimeBytes(Buffer.from(mime, 'latin1')), email.LastErrorText);
    assert.equal(email.Body.replace(/\r\n$/, ''), shown, `${charset} ${JSON.stringify(text)}`);
    const entity = new quorvan.Mime();
    assert.ok(entity.LoadMimeBytes(Buffer.from(mime, 'latin1')), entity.LastErrorText);
    assert.equal(entity.GetBodyDecoded(), shown, `Mime: ${charset} ${JSON.stringify(text)}`);
  }
});

test('a conversion that drops input succeeds as its error action says, with a log line naming both charsets; entity decoding fails on what the target lacks', () => {
  // [what, conversion, the output]
  const rows = [
    ['ConvertData of invalid utf-8', (c) => Object.assign(c, { FromCharset: 'utf-8', ToCharset: 'windows-1252' })
      .ConvertData(Buffer.from([0x61, 0xff, 0x62])), '6162', /utf-8[\s\S]*windows-1252/],
    ['ConvertToUnicode of a DEL in a Kanji run', (c) => Object.assign(c, { FromCharset: 'iso-2022-jp' })
      .ConvertToUnicode(Buffer.from('a\x1b$B\x7f0!\x1b(B', 'latin1')), 'a亜', /iso-2022-jp[\s\S]*utf-16/],
    ['ConvertToUtf16 of shift_jis 81 20', (c) => Object.assign(c, { FromCharset: 'shift_jis' })
      .ConvertToUtf16(Buffer.from([0x61, 0x81, 0x20])), '61002000', /shift_jis[\s\S]*utf-16/],
    // Half a surrogate pair has no UTF-8 form: it is dropped, never written as ED A0 BD.
    ...[['utf-7', 'a+2D0-b'], ['utf-7', 'a+3gA-b'], ['utf-16le', 'a\0\x3d\xd8b\0'], ['utf-16be', '\0a\xdc\0\0b'],
      ['utf-32be', '\0\0\0a\0\0\xd8\0\0\0\0b']].map(([from, bytes]) => [`ConvertData of ${from} ${JSON.stringify(bytes)}`,
      (c) => Object.assign(c, { FromCharset: from, ToCharset: 'utf-8' }).ConvertData(Buffer.from(bytes, 'latin1')), '6162',
      new RegExp(`${from}[\\s\\S]*utf-8`)]),
  ];
  for (const [what, convert, output, names] of rows) {
    const converter = new quorvan.Charset();
    const out = convert(converter);
    assert.ok(converter.LastMethodSuccess, what);
    assert.equal(typeof out === 'string' ? out : Buffer.from(out).toString('hex'), output, what);
    assert.match(converter.LastErrorText, /invalid in the source charset/, what);
    assert.match(converter.LastErrorText, names, what);
  }

  // Entity decoding: a character that the target lacks fails the call, naming the charset read, the target
  // and the character, for the bytes and the file forms alike; without it the rest is decoded.
  const page = '<html><head><meta charset="utf-8"></head><body>a\u65e5b\xe9</body></html>';
  const entities = page.replace('\u65e5', '&#26085;');
  const folder = tempFolder();
  const output = folder.path('out.html');
  const inFile = (text) => folder.write('in.html', Buffer.from(text, 'latin1'));
  const toFile = (c, text) => (c.HtmlEntityDecodeFile(inFile(text), output) ? folder.read('out.html') : '');
  const html = [
    ['HtmlEntityDecode', 'utf-8', Buffer.from(entities).toString('latin1'), (c, text) => c.HtmlEntityDecode(Buffer.from(text, 'latin1'))],
    ['HtmlEntityDecodeFile', 'utf-8', Buffer.from(entities).toString('latin1'), toFile],
    ['HtmlEntityDecode from iso-2022-jp', 'iso-2022-jp', '<body>a&#26085;b\x1b$B0!\x1b(B&#233;</body>', (c, text) => c.HtmlEntityDecode(Buffer.from(text, 'latin1'))],
    ['HtmlEntityDecodeFile from windows-1252', 'windows-1252', '<body>a&#26085;b&#233;</body>', toFile],
  ];
  for (const [member, from, text, convert] of html) {
    for (const lacking of [true, false]) {
      fs.rmSync(output, { force: true });
      const converter = Object.assign(new quorvan.Charset(), { FromCharset: from, ToCharset: 'windows-1252' });
      const given = lacking ? text : text.replace('&#26085;', '').replace('\x1b$B0!\x1b(B', '').replace('\xe6\x97\xa5', '');
      const out = Buffer.from(convert(converter, given));
      const what = `${member}${lacking ? ' with a character the target lacks' : ''}`;
      if (!lacking) {
        assert.ok(converter.LastMethodSuccess, `${what}: ${converter.LastErrorText}`);
        assert.match(out.toString('latin1'), /<body>ab\xe9<\/body>/, what);
        continue;
      }
      assert.deepEqual([converter.LastMethodSuccess, out.length, fs.existsSync(output)], [false, 0, false], what);
      assert.match(converter.LastErrorText, /cannot carry[\s\S]*Charset: windows-1252\s[\s\S]*character: U\+65E5/, what);
      assert.match(converter.LastErrorText, new RegExp(`fromCharset: ${from}\\b[\\s\\S]*toCharset: windows-1252`), what);
    }
  }

  // Clean text logs neither.
  const clean = Object.assign(new quorvan.Charset(), { FromCharset: 'iso-2022-jp' });
  assert.equal(clean.ConvertToUnicode(Buffer.from('\x1b$B0!\x1b(B', 'latin1')), '亜');
  assert.doesNotMatch(clean.LastErrorText, /invalid in the source/);
  const plain = Object.assign(new quorvan.Charset(), { ToCharset: 'windows-1252' });
  assert.ok(plain.ConvertHtml(Buffer.from('<html><body>caf\xc3\xa9</body></html>', 'latin1')), plain.LastErrorText);
  assert.doesNotMatch(plain.LastErrorText, /dropped/);
});

test('a page converted into its own charset fails on what is not text in it, and copies the rest', () => {
  const folder = tempFolder();
  const page = (charset, body) => `<html><head><meta charset="${charset}"></head><body>${body}</body></html>`;
  const output = folder.path('out.html');
  const members = {
    ConvertHtml: (c, text) => Buffer.from(c.ConvertHtml(Buffer.from(text, 'latin1'))),
    ConvertHtmlFile: (c, text) => (c.ConvertHtmlFile(folder.write('in.html', Buffer.from(text, 'latin1')), output) ?
      fs.readFileSync(output) : Buffer.alloc(0)),
  };
  // [charset, body, what the target reads of the body, or null where the call fails]
  const rows = [
    ['utf-8', 'a\xffb', null],
    ['iso-2022-jp', 'a\x0eb', null],
    ['utf-7', 'a+2D0-b', null],
    ['utf-8', 'caf\xc3\xa9', 'café'],
    ['iso-2022-jp', 'a\x1b$B0!\x1b(Bb', 'a亜b'],
  ];
  for (const [charset, body, read] of rows) {
    for (const [member, convert] of Object.entries(members)) {
      fs.rmSync(output, { force: true });
      const converter = Object.assign(new quorvan.Charset(), { FromCharset: charset, ToCharset: charset });
      const out = convert(converter, page(charset, body));
      const log = converter.LastErrorText;
      const what = `${member} ${charset} ${JSON.stringify(body)}`;
      if (read === null) {
        assert.equal(converter.LastMethodSuccess, false, what);
        assert.equal(out.length, 0, what);
        assert.equal(fs.existsSync(output), false, `${what} writes no file`);
        assert.match(log, new RegExp(`not all text in the charset[\\s\\S]*Charset: ${charset}[\\s\\S]*offset`), what);
        continue;
      }
      assert.ok(converter.LastMethodSuccess && out.length, `${what}: ${log}`);
      assert.ok(converter.VerifyData(charset, out), `${what} gives text in its charset`);
      assert.match(converter.ConvertToUnicode(out) ?? '', new RegExp(`>${read}<`), what);
      assert.ok(out.toString('latin1').includes(`<body>${body}</body>`), `${what} is copied`);
    }
  }
});
