'use strict';

// Texts in charsets of one-byte units whose characters may take several bytes, where the bytes of a match
// first stand inside a character, before the real match. Python's codecs write the bytes and say where the
// first real match ends.
const { python } = require('./index');

// [charset, Python's codec, text, match]
const ROWS = [
  // 83 5C, 'ソ', holds the byte of '\'.
  ['shift_jis', 'shift_jis', 'x\u30bd\\y', '\\'],
  // 83 41, 'ア', holds the byte of 'A'.
  ['shift_jis', 'shift_jis', '\u30a2Ay', 'A'],
  ['big5', 'big5', '\u8a31\\y', '\\'],
  // 81 30 81 30 is U+0080.
  ['gb18030', 'gb18030', 'x\u00800y', '0'],
  ['ks_c_5601-1987', 'cp949', '\uac02Ay', 'A'],
  // Between its escapes, 24 22 is 'あ'.
  ['iso-2022-jp', 'iso2022_jp', '\u3042$"y', '$"'],
  // In charsets that shift state a match of characters beyond ASCII takes its shifts with it, and the text
  // after it stays.
  ['iso-2022-jp', 'iso2022_jp', 'x\u672cyzw', '\u672c'],
  ['utf-7', 'utf_7', 'x\u65e5yz', '\u65e5'],
  ['utf-7', 'utf_7', 'a\u65e5b\u65e5c', '\u65e5'],
  ['hz-gb-2312', 'hz', 'x\u4e2dyz', '\u4e2d'],
];

// Per row: the bytes, and the text up to the end of the first real match.
const WANT = python(
  `out = []
for codec, text, match in data:
    end = text.index(match) + len(match)
    out.append([text.encode(codec).hex(), text[:end], text[end:]])
print(json.dumps(out))`,
  ROWS.map(([, codec, text, match]) => [codec, text, match]),
);

/** Each row with its bytes, the text up to and with the real match, and the text after it. */
const MULTIBYTE_MATCHES = ROWS.map(([charset, codec, text, match], row) => ({
  charset,
  shifts: ['iso-2022-jp', 'utf-7', 'hz-gb-2312'].includes(charset),
  codec,
  match,
  bytes: Buffer.from(WANT[row][0], 'hex'),
  upToMatch: WANT[row][1],
  after: WANT[row][2],
}));

module.exports = { MULTIBYTE_MATCHES };
