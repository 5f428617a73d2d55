'use strict';

// GB18030 text under each name that reads it (gb18030, gbk, gb2312, cp936), through every member that reads or
// writes bytes in a named charset, against Python's gb18030 codec. The names read GB18030 as web browsers read
// their GBK: the pairs of GBK with the characters that GB18030 gives some of them, the codes of four bytes, and
// the single byte 0x80 as the euro.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, python } = require('../support');

const NAMES = ['gb18030', 'gbk', 'gb2312', 'cp936'];

// [what, hex]; the text is what Python's gb18030 reads, unless given.
const READABLE = [
  ['the euro at A2 E3', '41a2e342'],
  ['the euro at 0x80, which Python refuses', '418042', 'A€B'],
  ['U+0080, the first code of four bytes', '4181308130'],
  ['U+00E5 between pairs', '81308a39a8a6'],
  ['U+FFFF, the last of the plane', '8431a439'],
  ['U+10000 and U+10FFFF', '90308130e3329a35'],
  ['U+20000 between ASCII', '419532823642'],
  ['characters that GB18030 has where GBK has private ones', 'a8bfa989a995fe50fe55fe51'],
  // The edition of 2005 moved U+1E3F to A8 BC, and U+E7C7 to its old code; Python keeps the earlier edition.
  ['the character that GB18030-2005 moved', 'a8bc8135f437', '\u1e3f\ue7c7'],
  ['ordinary GBK text', 'd6d0cec4b2e2cad48140fe4f41a1a4'],
  ['euro, four bytes and GBK in one text', 'a2e3813081309030813041d6d0cec4'],
];

// Bytes of no character: a code of four bytes beyond those of the plane or beyond U+10FFFF, whose lead byte
// alone is none, the bytes after it read again, as Python reads them where more follow; and one cut short.
const UNDEFINED = [
  ['after U+FFFF', '418431a5304243'],
  ['after U+10FFFF', '41e3329a36424344'],
  ['with a lead past the ranges', '4185308130424344'],
  ['a code cut short', '41813081'],
];

function mimeOf(charset, bytes) {
  const head = `From: a@example.com\r\nSubject: t\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=${charset}\r\n` +
    'Content-Transfer-Encoding: 8bit\r\n\r\n';
  return Buffer.concat([Buffer.from(head), bytes, Buffer.from('\r\n')]);
}

// Each gives the text that it reads from `bytes` in `charset`, or null where it refuses them.
const READERS = {
  'Charset.ConvertData': (bytes, charset) => {
    const converter = Object.assign(new quorvan.Charset(), { FromCharset: charset, ToCharset: 'utf-8' });
    const out = converter.ConvertData(bytes);
    return out && Buffer.from(out).toString();
  },
  'Charset.ConvertToUnicode': (bytes, charset) =>
    Object.assign(new quorvan.Charset(), { FromCharset: charset }).ConvertToUnicode(bytes),
  'BinData.GetString': (bytes, charset) => {
    const data = new quorvan.BinData();
    data.AppendBinary(bytes);
    return data.GetString(charset);
  },
  'StringBuilder.AppendBd': (bytes, charset) => {
    const data = new quorvan.BinData();
    data.AppendBinary(bytes);
    const sb = new quorvan.StringBuilder();
    return sb.AppendBd(data, charset, 0, 0) ? sb.GetAsString() : null;
  },
  'Email.Body of a received part': (bytes, charset) => {
    const email = new quorvan.Email();
    assert.ok(email.SetFromMimeBytes(mimeOf(charset, bytes)), email.LastErrorText);
    return email.Body.replace(/\r\n$/, '');
  },
};
// Those that do not stop at bytes of no character, which they pass over as their charset's rules say. A received
// body that is not all text in its charset is read by rules of its own, which the tests of received text cover.
const LENIENT = new Set(['Charset.ConvertData', 'Charset.ConvertToUnicode']);
const OWN_RULES = new Set(['Email.Body of a received part']);

test('GB18030 text reads whole under each of its names, through each reader', () => {
  let theirs = python(`
out = []
for h in data:
    try: out.append(bytes.fromhex(h).decode('gb18030'))
    except UnicodeDecodeError: out.append(None)
    out.append(bytes.fromhex(h).decode('gb18030', 'ignore'))
print(json.dumps(out))`, [...READABLE, ...UNDEFINED].map(([, hex]) => hex));
  // Whole, and with what is no character passed over.
  const passedOver = theirs.filter((_, i) => i % 2 === 1);
  theirs = theirs.filter((_, i) => i % 2 === 0);

  READABLE.forEach(([what, hex, ours], i) => {
    const expected = ours ?? theirs[i];
    assert.ok(typeof expected === 'string', what);
    for (const charset of NAMES) {
      for (const [reader, read] of Object.entries(READERS)) {
        assert.equal(read(Buffer.from(hex, 'hex'), charset), expected, `${reader} ${charset}: ${what}`);
      }
    }
  });
  UNDEFINED.forEach(([what, hex], i) => {
    assert.equal(theirs[READABLE.length + i], null, what);
    for (const charset of NAMES) {
      for (const [reader, read] of Object.entries(READERS)) {
        if (OWN_RULES.has(reader)) continue;
        const text = read(Buffer.from(hex, 'hex'), charset);
        // What reads on passes over what Python's codec passes over, and never gives the bytes as another
        // character.
        if (LENIENT.has(reader)) assert.equal(text, passedOver[READABLE.length + i], `${reader} ${charset}: ${what}`);
        else assert.equal(text, null, `${reader} ${charset}: ${what}`);
      }
    }
  });
});

// Each gives the bytes of `text` in `charset`, or null where the charset lacks one of its characters.
const WRITERS = {
  'Charset.ConvertFromUnicode': (text, charset) => {
    const converter = Object.assign(new quorvan.Charset(), { ToCharset: charset });
    const out = converter.ConvertFromUnicode(text);
    return converter.LastMethodSuccess ? Buffer.from(out) : null;
  },
  'Charset.ConvertData': (text, charset) => {
    const converter = Object.assign(new quorvan.Charset(), { FromCharset: 'utf-8', ToCharset: charset });
    const out = converter.ConvertData(Buffer.from(text));
    return converter.LastMethodSuccess ? Buffer.from(out) : null;
  },
  'BinData.AppendString': (text, charset) => {
    const data = new quorvan.BinData();
    return data.AppendString(text, charset) ? Buffer.from(data.GetBinary()) : null;
  },
  'StringBuilder.GetEncoded': (text, charset) => {
    const sb = new quorvan.StringBuilder();
    sb.Append(text);
    const hex = sb.GetEncoded('hex', charset);
    return hex === null ? null : Buffer.from(hex, 'hex');
  },
};

test('GB18030 text is written in pairs, and under gb18030 in codes of four bytes, that Python reads back', () => {
  // U+1E3F goes to the pair of GB18030-2005, which Python's earlier edition reads as U+E7C7; U+E7C7 goes to the
  // code of four bytes that the pair's character had before. The euro goes to the pair A2 E3 under gb18030, which
  // every reader of GB18030 reads, and under euc-cn, and to the single byte 0x80 under the others, as browsers
  // write it for GBK; the others write pairs only, as browsers' GBK does, and none of the table's private cells.
  const pairs = [['中文 é ·', null], ['⺁〾⿰ǹ', null], ['ḿ', 'a8bc']];
  // Private characters at pairs to which GB18030 gives other characters, characters of four bytes, U+F8F5,
  // which code page 936 has at the single byte 0xFF that no reader of GB18030 reads, and the private cells
  // A3 A0 and AA A1, which only readers of GB18030 read.
  const fourBytes = [['\ue7c7', '8135f437'], ['\ue76c\ue815', null], ['A\u0080B', '418130813042'],
    ['\u00a0\u00b8', null], ['A\u{10000}B\u{1F600}\u{10FFFF}', null], ['\uf8f5', '8339fe30'], ['\ue5e5\ue000', 'a3a0aaa1']];
  const rows = [];
  for (const charset of [...NAMES, 'euc-cn']) {
    for (const [writer, write] of Object.entries(WRITERS)) {
      const euro = write('€', charset);
      assert.equal(euro?.toString('hex'), ['gb18030', 'euc-cn'].includes(charset) ? 'a2e3' : '80', `${writer} ${charset} euro`);
      for (const [text, hex] of charset === 'gb18030' ? [...pairs, ...fourBytes] : pairs) {
        const bytes = write(text, charset);
        assert.ok(bytes, `${writer} ${charset} ${escape(text)}`);
        if (hex) assert.equal(bytes.toString('hex'), hex, `${writer} ${charset} ${escape(text)}`);
        else rows.push([`${writer} ${charset} ${escape(text)}`, bytes.toString('hex'), text]);
      }
      if (charset === 'gb18030') continue;
      for (const [text] of fourBytes) {
        assert.equal(write(text, charset), null, `${writer} ${charset} ${escape(text)}`);
      }
    }
  }
  const read = python(`print(json.dumps([[w, bytes.fromhex(h).decode('gb18030')] for w, h, _ in data]))`, rows);
  assert.deepEqual(read, rows.map(([what, , text]) => [what, text]));
});

test('every character of the Basic Multilingual Plane is written under gb18030 as Python reads it back, and read as written', () => {
  // All but the surrogates and the two characters on which Python follows the earlier edition.
  const characters = [];
  for (let c = 0x80; c <= 0xffff; c++) {
    if ((c < 0xd800 || c > 0xdfff) && ![0x1e3f, 0xe7c7].includes(c)) characters.push(String.fromCharCode(c));
  }
  const text = characters.join('');
  const bytes = WRITERS['BinData.AppendString'](text, 'gb18030');
  assert.ok(bytes);
  const [theirs] = python(`print(json.dumps([bytes.fromhex(data).decode('gb18030')]))`, bytes.toString('hex'));
  assert.ok(theirs === text, 'Python reads the written plane back');
  assert.equal(READERS['BinData.GetString'](bytes, 'gb18030'), text);
});

test('gb18030 and gb18030-2000 look up as code page 54936, whose Charset properties give "gb18030"; the GBK names as 936', () => {
  const charset = new quorvan.Charset();
  const names = [['gb18030', 54936, 'gb18030'], ['GB18030', 54936, 'gb18030'], ['gb18030-2000', 54936, 'gb18030'],
    ['gbk', 936, 'gb2312'], ['cp936', 936, 'gb2312'], ['gb2312', 936, 'gb2312']];
  for (const [name, codePage, canonical] of names) {
    assert.equal(charset.CharsetToCodePage(name), codePage, name);
    for (const type of ['Compression', 'Crypt2', 'Email', 'Mime', 'Rsa']) {
      const object = new quorvan[type]();
      object.Charset = name;
      assert.equal(object.Charset, canonical, `${type} ${name}`);
    }
  }
  assert.equal(charset.CodePageToCharset(54936), 'gb18030');
  assert.equal(charset.CodePageToCharset(936), 'gb2312');
});
