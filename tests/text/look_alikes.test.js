'use strict';

// A character that a charset would hold only as a look-alike (a no-break space as a blank, the yen sign as a
// backslash, an Arabic-Indic digit as an ASCII one, a half-width katakana as a full-width one) is one that it
// lacks, in every member of Charset, Crypt2, StringBuilder and BinData that writes text in a named charset: the
// call fails, naming the charset, where Python's strict codec fails too; what the charset carries goes as
// Python writes it.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { python, quorvan, root, tempFolder } = require('../support');

// Text, our name of the charset, Python's, and the look-alike's bytes as Windows writes them.
const lacking = [
  ['a\u00a0b', 'shift_jis', 'cp932', '612062'],
  ['C:\u00a5t', 'shift_jis', 'cp932', '433a5c74'],
  ['a\u00a0b', 'us-ascii', 'ascii', '612062'],
  ['a\u00a0b', 'gbk', 'gbk', '612062'],
  ['a\u00a0b', 'big5', 'cp950', '612062'],
  ['a\u00a0b', 'euc-kr', 'euc_kr', '612062'],
  ['a\u00a0b', 'euc-jp', 'euc_jp', '612062'],
  ['x\u0661', 'windows-1256', 'cp1256', '7831'],
  ['x\u06f1', 'iso-8859-6', 'iso8859_6', '7831'],
  ['\uff71x', 'iso-2022-jp', 'iso2022_jp', '1b244225221b284278'],
  ['a\u00a0b', 'iso-2022-kr', 'iso2022_kr', '1b242943612062'],
];
const carried = [
  ['a b\\\uff71', 'shift_jis', 'cp932'],
  ['a b~', 'us-ascii', 'ascii'],
  ['中文 x', 'gbk', 'gbk'],
  ['한국 x', 'euc-kr', 'euc_kr'],
  ['x1\u0628', 'windows-1256', 'cp1256'],
  ['\u30a2x', 'iso-2022-jp', 'iso2022_jp'],
];
const pythonEncodes = python(
  `
out = []
for text, codec in data:
    try: out.append(text.encode(codec).hex())
    except UnicodeError: out.append(None)
print(json.dumps(out))`,
  [...lacking, ...carried].map(([text, , codec]) => [text, codec]),
);

const folder = tempFolder();
const sb = (text) => {
  const builder = new quorvan.StringBuilder();
  builder.Append(text);
  return builder;
};
const charsetTo = (name) => Object.assign(new quorvan.Charset(), { ToCharset: name });
const fileOut = (name) => {
  fs.rmSync(folder.path(name), { force: true });
  return folder.path(name);
};
const readOut = (name) => (fs.existsSync(folder.path(name)) ? fs.readFileSync(folder.path(name)) : null);
const hex = (bytes) => Buffer.from(bytes).toString('hex');

// Each writer gives [object, the bytes written or null where the call failed].
const outcome = (object, ok, bytes) => [object, ok && object.LastMethodSuccess !== false ? hex(bytes) : null];
const writers = {
  'Charset.ConvertData': (text, cs) => {
    const c = charsetTo(cs);
    const out = c.ConvertData(Buffer.from(text));
    return outcome(c, c.LastMethodSuccess, out);
  },
  'Charset.ConvertFromUnicode': (text, cs) => {
    const c = charsetTo(cs);
    const out = c.ConvertFromUnicode(text);
    return outcome(c, c.LastMethodSuccess, out);
  },
  'Charset.ConvertFromUtf16': (text, cs) => {
    const c = charsetTo(cs);
    const out = c.ConvertFromUtf16(Buffer.from(text, 'utf16le'));
    return outcome(c, c.LastMethodSuccess, out);
  },
  'Charset.WriteStringToFile': (text, cs) => {
    const c = new quorvan.Charset();
    return outcome(c, c.WriteStringToFile(text, fileOut('w'), cs), readOut('w'));
  },
  'Charset.ConvertHtml': (text, cs) => {
    const c = charsetTo(cs);
    const page = `<html><head><meta charset="utf-8"></head><body>${text}</body></html>`;
    const out = Buffer.from(c.ConvertHtml(Buffer.from(page))).toString('latin1');
    return outcome(c, c.LastMethodSuccess && out.length > 0, Buffer.from(out.replace(/^.*<body>|<\/body>.*$/gs, ''), 'latin1'));
  },
  'Charset.HtmlEntityDecode': (text, cs) => {
    const c = charsetTo(cs);
    const entities = [...text].map((ch) => (ch.codePointAt(0) > 0x7e ? `&#${ch.codePointAt(0)};` : ch)).join('');
    const out = c.HtmlEntityDecode(Buffer.from(entities));
    return outcome(c, c.LastMethodSuccess && out.length > 0, out);
  },
  'Crypt2.StringToBytes': (text, cs) => {
    const c = new quorvan.Crypt2();
    const out = c.StringToBytes(text, cs);
    return outcome(c, c.LastMethodSuccess, out);
  },
  'Crypt2.EncodeString': (text, cs) => {
    const c = new quorvan.Crypt2();
    const out = c.EncodeString(text, cs, 'hex');
    return outcome(c, out !== null, Buffer.from(out ?? '', 'hex'));
  },
  'StringBuilder.GetEncoded': (text, cs) => {
    const s = sb(text);
    const out = s.GetEncoded('hex', cs);
    return outcome(s, out !== null, Buffer.from(out ?? '', 'hex'));
  },
  'StringBuilder.Encode': (text, cs) => {
    const s = sb(text);
    const ok = s.Encode('hex', cs);
    return outcome(s, ok, Buffer.from(ok ? s.GetAsString() : '', 'hex'));
  },
  'StringBuilder.WriteFile': (text, cs) => {
    const s = sb(text);
    return outcome(s, s.WriteFile(fileOut('s'), cs, false), readOut('s'));
  },
  'StringBuilder.WriteFileIfModified': (text, cs) => {
    const s = sb(text);
    return outcome(s, s.WriteFileIfModified(fileOut('m'), cs, false), readOut('m'));
  },
  'BinData.AppendString': (text, cs) => {
    const d = new quorvan.BinData();
    return outcome(d, d.AppendString(text, cs), d.GetBinary());
  },
  'BinData.AppendSb': (text, cs) => {
    const d = new quorvan.BinData();
    return outcome(d, d.AppendSb(sb(text), cs), d.GetBinary());
  },
};
// Writers whose bytes are not the text's alone: each gives the object and whether the call succeeded.
const derived = {
  // The replacement bytes are the text in the charset, or none.
  'Charset.SetErrorString': (text, cs) => {
    const c = Object.assign(new quorvan.Charset(), { ErrorAction: 1, ToCharset: 'windows-1252' });
    c.SetErrorString(text, cs);
    return [c, c.ConvertFromUnicode('\u4e00').length > 0];
  },
  'Crypt2.Pbkdf1': (text, cs) => {
    const c = new quorvan.Crypt2();
    return [c, c.Pbkdf1(text, cs, 'sha1', '0011', 2, 128, 'hex') !== null];
  },
  'Crypt2.Pbkdf2': (text, cs) => {
    const c = new quorvan.Crypt2();
    return [c, c.Pbkdf2(text, cs, 'sha256', '0011', 2, 128, 'hex') !== null];
  },
  'Crypt2.Charset': (text, cs) => {
    const c = Object.assign(new quorvan.Crypt2(), { Charset: cs, HashAlgorithm: 'sha256', EncodingMode: 'hex' });
    return [c, c.HashStringENC(text) !== null];
  },
  'BinData.AppendPadded': (text, cs) => {
    const d = new quorvan.BinData();
    return [d, d.AppendPadded(text, cs, true, 16)];
  },
  // The look-alike's bytes are there to be found: a text that the charset lacks finds nothing.
  'BinData.FindString': (text, cs, lookAlike = '') => {
    const d = new quorvan.BinData();
    d.AppendBinary(Buffer.from(lookAlike, 'hex'));
    return [d, lookAlike !== '' && d.FindString(text, 0, cs) >= 0];
  },
};
// Members with a charset that write no text in it.
const readers = [
  'Charset.ReadFileToString', 'Charset.VerifyData', 'Charset.VerifyFile', 'Charset.CharsetToCodePage',
  'Charset.CodePageToCharset', 'Charset.GetHtmlCharset', 'Charset.GetHtmlFileCharset', 'Crypt2.BytesToString',
  'Crypt2.DecodeString', 'StringBuilder.AppendBd', 'StringBuilder.Decode', 'StringBuilder.LoadFile',
  'BinData.GetString', 'BinData.GetTextChunk', 'BinData.AppendBom',
];
// The members that write in `ToCharset`, and `ConvertFile`, which the last test takes.
const byToCharset = ['ConvertData', 'ConvertFromUnicode', 'ConvertFromUtf16', 'ConvertHtml', 'HtmlEntityDecode'];

test('every member of these classes with a charset has a row', () => {
  const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const members = [];
  for (const cls of ['Charset', 'Crypt2', 'StringBuilder', 'BinData']) {
    const body = declarations.slice(declarations.indexOf(`export class ${cls} {`)).split('\n}')[0];
    for (const [, name, params] of body.matchAll(/^ {2}([A-Z]\w*)\(([^)]*)\)/gm)) {
      if (!name.endsWith('Async') && /charset/i.test(`${name}(${params})`)) members.push(`${cls}.${name}`);
    }
  }
  const rows = new Set([...Object.keys(writers), ...Object.keys(derived), ...readers]);
  assert.deepEqual(members.filter((member) => !rows.has(member)), []);
  for (const member of byToCharset) assert.ok(writers[`Charset.${member}`], member);
});

test('what the charset holds only as a look-alike fails every writer, as Python fails it', () => {
  const wrong = [];
  lacking.forEach(([text, cs, , lookAlike], row) => {
    assert.equal(pythonEncodes[row], null, `Python encodes ${JSON.stringify(text)} in ${cs}`);
    for (const [member, write] of Object.entries(writers)) {
      const [object, written] = write(text, cs);
      if (written !== null) wrong.push(`${member} ${cs} ${JSON.stringify(text)}: ${written}`);
      // StringBuilder and BinData keep no log.
      else if (object.LastErrorText?.toLowerCase().includes(cs) === false) wrong.push(`${member} ${cs}: no charset in the log`);
    }
    for (const [member, write] of Object.entries(derived)) {
      const [, succeeded] = write(text, cs, lookAlike);
      if (succeeded) wrong.push(`${member} ${cs} ${JSON.stringify(text)}`);
    }
  });
  assert.deepEqual(wrong, []);
});

test('what the charset carries goes as Python writes it', () => {
  const wrong = [];
  carried.forEach(([text, cs], row) => {
    const expected = pythonEncodes[lacking.length + row];
    for (const [member, write] of Object.entries(writers)) {
      const [object, written] = write(text, cs);
      if (written !== expected) wrong.push(`${member} ${cs}: ${written} for ${expected}\n${object.LastErrorText ?? ''}`);
    }
    for (const [member, write] of Object.entries(derived)) {
      if (member === 'BinData.FindString') continue;
      const [object, succeeded] = write(text, cs);
      if (!succeeded) wrong.push(`${member} ${cs}\n${object.LastErrorText ?? ''}`);
    }
  });
  assert.deepEqual(wrong, []);
});

test('Charset takes a look-alike by ErrorAction, and ConvertFile logs it', () => {
  const c = Object.assign(charsetTo('shift_jis'), { ErrorAction: 1 });
  c.SetErrorBytes(Buffer.from('?'));
  assert.equal(hex(c.ConvertFromUnicode('a\u00a0\u00a5b')), hex(Buffer.from('a??b')));
  assert.equal(c.LastMethodSuccess, false);

  // ConvertFile writes what the target carries and only logs what it lacks.
  for (const member of ['ConvertFile', 'ConvertFileNoPreamble']) {
    const file = Object.assign(charsetTo('us-ascii'), { FromCharset: 'utf-8' });
    fs.writeFileSync(folder.path('in'), 'a\u00a0b');
    assert.equal(file[member](folder.path('in'), fileOut('out')), true, file.LastErrorText);
    assert.equal(hex(readOut('out')), '6162', member);
    assert.match(file.LastErrorText, /us-ascii/);
  }
});

test('ErrorAction 6 writes no look-alike in AltToCharset either', () => {
  // Text, the alternate charset, and Python's bytes for the character there (null where its strict codec fails).
  const rows = [
    ['\u00a0', 'shift_jis', null],
    ['\u00a5', 'shift_jis', null],
    ['\uff71', 'iso-2022-jp', null],
    ['\u0661', 'windows-1256', null],
    ['\u00e9', 'windows-1252', 'e9'],
    ['\u3042', 'shift_jis', '82a0'],
  ];
  const codecs = { shift_jis: 'cp932', 'iso-2022-jp': 'iso2022_jp', 'windows-1256': 'cp1256', 'windows-1252': 'cp1252' };
  const fromPython = python(
    `
out = []
for text, codec in data:
    try: out.append(text.encode(codec).hex())
    except UnicodeError: out.append(None)
print(json.dumps(out))`,
    rows.map(([text, alt]) => [text, codecs[alt]]),
  );
  const wrong = [];
  rows.forEach(([text, alt, expected], row) => {
    assert.equal(fromPython[row], expected, `Python: ${alt} ${JSON.stringify(text)}`);
    const c = Object.assign(charsetTo('us-ascii'), { FromCharset: 'utf-8', ErrorAction: 6, AltToCharset: alt });
    const out = hex(c.ConvertFromUnicode(`x${text}y`));
    if (out !== `78${expected ?? ''}79`) wrong.push(`${alt} ${JSON.stringify(text)}: ${out}`);
    // The target lacks the character either way.
    if (c.LastMethodSuccess) wrong.push(`${alt} ${JSON.stringify(text)}: success`);
  });
  assert.deepEqual(wrong, []);
});
