'use strict';

// The tables against other programs, each code page against one that did not supply its table if there is one.

const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');

const quorvan = require('../..');

const { Charset } = quorvan;
const { run } = require('../support');

const range = (first, last) => Array.from({ length: last - first + 1 }, (_, i) => first + i);

// A peer takes jobs of a charset name and a list of byte arrays. For each array it gives the text, or '' if it
// is not valid.
function python(jobs) {
  const script = `import json, sys
def read(name, code):
    try: return bytes(code).decode(name)
    except UnicodeError: return ""
json.dump([[read(name, code) for code in codes] for name, codes in json.load(sys.stdin)], sys.stdout)`;
  return JSON.parse(run('python3', ['-c', script], { input: JSON.stringify(jobs) }));
}

function perl(jobs) {
  const script = `use strict; use Encode; use JSON::PP;
sub read_code { my ($name, $code) = @_; my $text = eval { decode($name, pack("C*", @$code), Encode::FB_CROAK) }; defined $text ? $text : "" }
my $jobs = JSON::PP->new->utf8->decode(do { local $/; <STDIN> });
print JSON::PP->new->utf8->encode([map { my ($name, $codes) = @$_; [map { read_code($name, $_) } @$codes] } @$jobs]);`;
  return JSON.parse(run('perl', ['-e', script], { input: JSON.stringify(jobs) }));
}

function java(jobs) {
  const input = jobs.map(([name, codes]) => [name, ...codes.map((code) => Buffer.from(code).toString('hex'))].join(' '));
  const output = run('java', [path.join(__dirname, '../support/charset_decoder.java')], { input: `${input.join('\n')}\n` });
  const textOf = (units) => (units === '-' ? '' : Buffer.from(units, 'hex').swap16().toString('utf16le'));
  return output.toString().trimEnd().split('\n').map((line) => line.split(' ').map(textOf));
}

function textDecoder(jobs) {
  return jobs.map(([name, codes]) => {
    const decoder = new TextDecoder(name);
    return codes.map((code) => decoder.decode(Uint8Array.from(code))).map((text) => (text.includes('\ufffd') ? '' : text));
  });
}

const SINGLES = range(1, 0xff).map((byte) => [byte]);
const PAIRS = range(0x81, 0xfe).flatMap((lead) => range(0x31, 0xfe).map((trail) => [lead, trail]));

// A pattern excuses the codes on which the peer follows another edition, or we keep an entry of our own.
const PYTHON_PAGES = [
  ...range(1250, 1258).map((n) => [n, `cp${n}`]),
  ...[37, 437, 500, 737, 775, 850, 852, 855, 857, 858, 860, 861, 862, 863, 865, 866, 869, 874, 1140].map((n) => [
    n,
    `cp${String(n).padStart(3, '0')}`,
  ]),
  [864, 'cp864', /25/],
  [875, 'cp875', /6a|74|d[cd]|e[1cd]|f[cd]/],
  [1026, 'cp1026', /9d|bc/],
  [20273, 'cp273', /bc/],
  [20424, 'cp424', /78|8f/],
  ...[2, 3, 4, 5, 6, 7, 8, 9].map((n) => [28590 + n, `iso8859_${n}`]),
  [28591, 'cp1252'],
  [28603, 'iso8859_13'],
  [28605, 'iso8859_15'],
  [38598, 'iso8859_8'],
  [708, 'iso8859_6'],
  [720, 'cp720'],
  [20127, 'ascii'],
  [21866, 'koi8_u'],
  [10006, 'mac_greek'],
  [10007, 'mac_cyrillic'],
  [10010, 'mac_romanian'],
  [10029, 'mac_latin2'],
  [10079, 'mac_iceland'],
  [10081, 'mac_turkish'],
  [10082, 'mac_croatian'],
  // Windows gives A0 and FD to FF private-use characters; no reader of Shift_JIS takes them, and nor do we.
  [932, 'cp932', /^(a0|f[d-f])$/],
  [936, 'gbk'],
  [949, 'cp949'],
  [950, 'cp950', /^c6[a-f].|^c7../],
  [1361, 'johab', /^84[45]./],
  [51949, 'euc_kr'],
];
const TEXT_DECODER_PAGES = [
  [20866, 'koi8-r'],
  [10000, 'macintosh'],
  // The NEC and IBM rows of code page 932 are read and written under this name, as web readers read them.
  [51932, 'euc-jp', /^[89].$|^8ee./],
  // EUC-KR with the syllables of the Unified Hangul Code; this reader takes a lead byte alone for a C1 control.
  [51949, 'euc-kr', /^[89].$/],
];
// Perl follows z/OS in 1047 and swaps NL and LF (15 and 25), against IBM's table and iconv.
const PERL_PAGES = [
  [55000, 'gsm0338'],
  [1047, 'cp1047', /^(15|25)$/],
];
// Java too takes EBCDIC NL (15) for LF, and follows other editions on a few codes.
const JAVA_PAGES = [
  ...[273, 277, 280, 284, 297].map((n) => [20000 + n, `IBM${n}`, /^15$/]),
  ...range(1141, 1149).map((n) => [n, `IBM0${n}`, /^15$/]),
  [20838, 'IBM-Thai', /^15$/],
  [21025, 'x-IBM1025', /^15$/],
  [20278, 'IBM278', /^(15|71|e0)$/],
  [20285, 'IBM285', /^(15|a1)$/],
  [20420, 'IBM420', /^(15|45)$/],
  [870, 'IBM870', /^(15|b0)$/],
  [20871, 'IBM871', /^(15|4a|c0)$/],
  [10017, 'x-MacUkraine'],
];
const DOUBLE_BYTE = [932, 936, 949, 950, 1361, 51932, 51949];
const GSM_ESCAPES = range(0, 0x7f).map((code) => [0x1b, code]);

const toHex = (code) => Buffer.from(code).toString('hex');

function candidatesOf(codePage) {
  if (DOUBLE_BYTE.includes(codePage)) return [...SINGLES, ...PAIRS];
  return codePage === 55000 ? [...SINGLES, ...GSM_ESCAPES] : SINGLES;
}

// Reads all that the peer can read, and has the peer read what we write of it.
function compare(peer, pages) {
  const tables = peer(pages.map(([codePage, name]) => [name, candidatesOf(codePage)]));

  const written = pages.map(([codePage, name, excused, readOnly], page) => {
    const candidates = candidatesOf(codePage);
    const isCompared = (_, i) => tables[page][i].length === 1 && !excused?.test(toHex(candidates[i]));
    const text = tables[page].filter(isCompared).join('');
    const isWritten = (c, i) => isCompared(c, i) && !readOnly?.test(toHex(candidates[i]));
    const kept = tables[page].filter(isWritten).join('');
    // ISO-8859-1 is read as windows-1252 but written without its characters at 0x80-0x9F.
    const writable = codePage === 28591 ? [...kept].filter((c) => c.codePointAt(0) <= 0xff).join('') : kept;

    const charset = new Charset();
    charset.FromCharset = charset.ToCharset = charset.CodePageToCharset(codePage);
    assert.ok(charset.ConvertToUnicode(Buffer.from(candidates.filter(isCompared).flat())) === text, `reading ${name}`);
    return { name, text: writable, bytes: [...charset.ConvertFromUnicode(writable)] };
  });

  const readBack = peer(written.map(({ name, bytes }) => [name, [bytes]]));
  written.forEach(({ name, text }, page) => assert.ok(readBack[page][0] === text, `writing ${name}`));
}

test('the tables agree with Python', () => compare(python, PYTHON_PAGES));
test('the tables agree with TextDecoder', () => compare(textDecoder, TEXT_DECODER_PAGES));
test('GSM 03.38 and EBCDIC 1047 agree with Perl', () => compare(perl, PERL_PAGES));
test('the EBCDIC tables and Mac Ukrainian agree with Java', () => compare(java, JAVA_PAGES));

// ISO 8859 against iconv, every byte and every character of the Latin, Cyrillic, Greek, Arabic and Hebrew pages
// both ways, so that a character the page lacks is seen to be refused. iso-8859-1 is read as windows-1252 and
// written without windows-1252's characters at 0x80-0x9F.
test('the ISO 8859 tables agree with iconv byte by byte, both ways', () => {
  const ISO_PAGES = [
    ...[2, 3, 4, 5, 6, 7, 8, 9, 13, 15].map((n) => [28590 + n, `ISO-8859-${n}`]),
    // Read as windows-1252, written as ISO-8859-1.
    [28591, 'CP1252', 'ISO-8859-1'],
    [38598, 'ISO-8859-8'],
  ];
  // One code to a line; iconv -c leaves the line of a code it cannot convert empty.
  const iconvLines = (from, to, pieces) => {
    const input = Buffer.concat(pieces.flatMap((piece) => [piece, Buffer.from('\n')]));
    const { stdout, error } = spawnSync('iconv', ['-c', '-f', from, '-t', to], { input });
    if (error) throw error;
    return splitLines(stdout).slice(0, pieces.length);
  };
  const splitLines = (bytes) => {
    const lines = [];
    for (let start = 0, end; (end = bytes.indexOf(0x0a, start)) !== -1; start = end + 1) lines.push(bytes.subarray(start, end));
    return lines;
  };

  const bytes = range(1, 0xff).filter((byte) => byte !== 0x0a);
  const decodedBy = (name) => iconvLines(name, 'UTF-8', bytes.map((byte) => Buffer.from([byte]))).map(String);
  const characters = new Set(range(1, 0x7f).map((code) => String.fromCharCode(code)).filter((c) => c !== '\n'));
  for (const name of [...ISO_PAGES.map(([, theirs]) => theirs), ...range(1250, 1258).map((n) => `CP${n}`)])
    for (const text of decodedBy(name)) if (text) characters.add(text);

  const charset = new Charset();
  for (const [codePage, name, writtenName = name] of ISO_PAGES) {
    charset.FromCharset = charset.ToCharset = charset.CodePageToCharset(codePage);
    const theirs = decodedBy(name);
    const ours = bytes.map((byte) => charset.ConvertToUnicode(Buffer.from([byte])));
    assert.deepEqual(
      bytes.filter((_, i) => ours[i] !== theirs[i]).map((byte) => byte.toString(16)),
      [],
      `reading ${name}`,
    );

    const written = iconvLines('UTF-8', writtenName, [...characters].map((c) => Buffer.from(c)));
    const differing = [...characters].filter((c, i) => !charset.ConvertFromUnicode(c).equals(written[i]));
    assert.deepEqual(differing.map((c) => `U+${c.codePointAt(0).toString(16)}`), [], `writing ${writtenName}`);
  }
});

test('whole texts agree with iconv in both directions', () => {
  const samples = {
    'Grüße, café! [1+1=2] ': { ibm01047: 'IBM1047', ibm01141: 'IBM1141', ibm277: 'IBM277', ibm297: 'IBM297' },
    'Привет, мир ': { cp1025: 'IBM1025', ibm880: 'IBM880', 'x-mac-ukrainian': 'MAC-UK' },
    '日本語のテキスト, text\r\n': { 'iso-2022-jp': 'ISO-2022-JP', 'euc-jp': 'EUC-JP', shift_jis: 'CP932' },
    '한국어 글, text\r\n': { 'iso-2022-kr': 'ISO-2022-KR', 'euc-kr': 'EUC-KR', johab: 'JOHAB' },
    'A+é~中😀-\n': { 'utf-7': 'UTF-7', 'utf-16be': 'UTF-16BE', 'utf-32': 'UTF-32LE' },
  };
  for (const [sample, names] of Object.entries(samples)) {
    // The characters in a scrambled order, so that every one meets every other.
    const characters = [...sample];
    const text = range(1, 5000).map((i) => characters[((i * i * 7919) >>> 5) % characters.length]).join('');

    for (const [ours, theirs] of Object.entries(names)) {
      const charset = Object.assign(new Charset(), { FromCharset: ours, ToCharset: ours });
      assert.ok(run('iconv', ['-f', theirs, '-t', 'UTF-8'], { input: charset.ConvertFromUnicode(text) }).toString() === text, ours);

      charset.ToCharset = 'utf-8';
      assert.ok(charset.ConvertData(run('iconv', ['-f', 'UTF-8', '-t', theirs], { input: text })).toString() === text, ours);
    }
  }
});

test('case mapping agrees with JavaScript wherever one character maps to one', () => {
  const charset = new Charset();
  const characters = range(1, 0xa6ff).map((unit) => String.fromCharCode(unit));
  const newerThanOurTables = /[\u019b\u0264\u1c89\u1c8a]/;

  for (const [ours, theirs] of [['UpperCase', 'toUpperCase'], ['LowerCase', 'toLowerCase']]) {
    const mapped = charset[ours](characters.join(''));
    const differing = characters.filter((c, i) => c[theirs]().length === 1 && c[theirs]() !== mapped[i]);
    assert.deepEqual(differing.filter((c) => !newerThanOurTables.test(c)), []);
  }
});

// A NUL byte is a character: of every code page, of ISO-2022, of UTF-16 and UTF-32, and in UTF-7 as "+AAA-".
// Each charset that converts writes "\0ab\0c\0" as iconv writes it, or as TextDecoder reads it when iconv does
// not know the name, and reads back what it wrote. (In GSM 03.38 byte 0 is "@", and U+0000 has no code.)
test('a NUL is kept by every charset, as iconv and TextDecoder keep it', () => {
  const TEXT = Buffer.from('\0ab\0c\0');
  const names = new Set(['utf-8', 'utf-16', 'utf-16be', 'utf-32', 'utf-32be', 'utf-7', 'iso-2022-jp', 'iso-2022-kr', 'ansi', 'oem', 'ibm037']);
  const charset = new Charset();
  for (let codePage = 100; codePage < 66000; codePage++) names.add(charset.CodePageToCharset(codePage));
  names.delete(null);
  names.delete('gsm');

  const convert = (from, to, bytes) => {
    const converter = Object.assign(new Charset(), { FromCharset: from, ToCharset: to });
    const out = converter.ConvertData(bytes);
    return converter.LastMethodSuccess ? out : null;
  };
  // iconv's name of ours, tried in turn: UTF-16 and UTF-32 without a byte-order mark.
  const iconvNames = (name) => [
    { unicode: 'UTF-16LE', 'utf-16': 'UTF-16LE', unicodefffe: 'UTF-16BE', 'utf-32': 'UTF-32LE' }[name] ?? name,
    name.replace(/^ibm0(?=\d{4})/, 'IBM').replace(/^x-mac-/, 'MAC'),
  ];
  const iconvBytes = (name) => {
    for (const theirs of iconvNames(name)) {
      const { status, stdout } = spawnSync('iconv', ['-f', 'UTF-8', '-t', theirs], { input: TEXT });
      if (status === 0) return stdout;
    }
    return null;
  };
  const textDecoder = (name) => {
    try {
      return new TextDecoder(name);
    } catch {
      return null;
    }
  };

  const comparedWithIconv = [];
  for (const name of names) {
    if (!convert('utf-8', name, Buffer.from('ab'))) continue;
    const ours = convert('UTF-8', name, TEXT);
    const theirs = iconvBytes(name);
    if (theirs) {
      assert.equal(ours?.toString('hex'), theirs.toString('hex'), `writing ${name}`);
      comparedWithIconv.push(name);
    } else if (textDecoder(name)) {
      assert.equal(textDecoder(name).decode(ours), TEXT.toString(), `writing ${name}`);
    }
    assert.equal(convert(name, 'utf-8', ours)?.toString('hex'), TEXT.toString('hex'), `reading ${name}`);

    // StringBuilder keeps a NUL that ends the bytes too.
    const data = new quorvan.BinData();
    assert.ok(data.AppendBinary(ours));
    const text = new quorvan.StringBuilder();
    assert.ok(text.AppendBd(data, name, 0, 0), name);
    assert.equal(text.GetEncoded('hex', 'utf-8'), TEXT.toString('hex').toUpperCase(), `AppendBd ${name}`);
  }
  // The pages most used, and the many others that iconv knows, were compared with it.
  for (const name of ['us-ascii', 'iso-8859-1', 'windows-1252', 'utf-16', 'ibm037', 'shift_jis', 'utf-7', 'iso-2022-kr'])
    assert.ok(comparedWithIconv.includes(name), name);
  assert.ok(comparedWithIconv.length > 80, comparedWithIconv.length);
});

// A strict writer fails on a character that the page has no code for, rather than writing a look-alike that
// reads back as another character. Python refuses each of these too.
test('a character written as a look-alike fails the strict writers', () => {
  const writers = {
    'BinData.AppendString': (text, charset) => {
      const data = new quorvan.BinData();
      return data.AppendString(text, charset) ? data.GetEncoded('hex') : null;
    },
    'StringBuilder.GetEncoded': (text, charset) => {
      const builder = new quorvan.StringBuilder();
      builder.Append(text);
      return builder.GetEncoded('hex', charset);
    },
    'Charset.ConvertFromUnicode': (text, charset) => {
      const converter = new Charset();
      converter.ToCharset = charset;
      const bytes = converter.ConvertFromUnicode(text);
      return converter.LastMethodSuccess ? Buffer.from(bytes).toString('hex') : null;
    },
    'Crypt2.EncodeString': (text, charset) => new quorvan.Crypt2().EncodeString(text, charset, 'hex'),
  };
  const cases = [{ charset: 'johab', codec: 'johab', character: '\u20a9', ordinary: 'A\\B \uac00\ud7a3' }];
  const script = `import sys
try: print(sys.argv[2].encode(sys.argv[1]).hex())
except UnicodeError: print("-")`;
  for (const { charset, codec, character, ordinary } of cases) {
    assert.equal(run('python3', ['-c', script, codec, character]).toString().trim(), '-');
    const expected = run('python3', ['-c', script, codec, ordinary]).toString().trim();
    for (const [name, write] of Object.entries(writers)) {
      assert.equal(write(`A${character}B`, charset), null, `${name} ${charset} U+${character.codePointAt(0).toString(16)}`);
      assert.equal(write(ordinary, charset)?.toLowerCase(), expected, `${name} ${charset} ordinary text`);
    }
  }
});

// Code page 950 leaves C6 A1 to C8 FE to users and 51932 has no codes of three bytes; Python's big5 and euc_jp
// read kana, Cyrillic and JIS X 0212 there. What Python reads is not written under these names either.
test('big5 reads its user rows as private use and euc-jp has no JIS X 0212, unlike Python', () => {
  const rows = [
    ['big5', 'big5', 'c7f3', '\uf7a0'],
    ['big5', 'big5', 'c7b4', '\uf761'],
    ['big5', 'big5', 'c6a1', '\uf6b1'],
    ['euc-jp', 'euc_jp', '8fabb1', null],
    ['euc-jp', 'euc_jp', '8fb0a1', null],
  ];
  const theirs = python(rows.map(([, codec, hex]) => [codec, [[...Buffer.from(hex, 'hex')]]])).map(([text]) => text);
  rows.forEach(([name, , hex, ours], i) => {
    const label = `${name} ${hex}`;
    assert.equal([...theirs[i]].length, 1, label);
    const charset = Object.assign(new Charset(), { FromCharset: name, ToCharset: name });
    const bytes = Buffer.from(hex, 'hex');
    assert.equal(charset.VerifyData(name, bytes), ours !== null, label);
    if (ours !== null) {
      assert.equal(charset.ConvertToUnicode(bytes), ours, label);
      assert.equal(Buffer.from(charset.ConvertFromUnicode(ours)).toString('hex'), hex, label);
    }
    charset.ConvertFromUnicode(theirs[i]);
    assert.equal(charset.LastMethodSuccess, false, `${label} writing ${theirs[i]}`);
  });
});
