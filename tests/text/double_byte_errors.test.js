'use strict';

// A lead byte followed by an ASCII byte with which it makes no pair of the table is an error of the lead
// alone: the ASCII byte is read as itself, as Python's codec reads it, through Charset's conversions and
// Stream's strict reads. The short name hz is HZ, as in Python.
const assert = require('node:assert/strict');
const test = require('node:test');
const { python, quorvan } = require('../support');

// [our label, Python's codec, bytes (hex)]: pairs that the table lacks, then pairs that it holds.
const ROWS = [
  ['ks_c_5601-1987', 'cp949', 'c941'],
  ['ks_c_5601-1987', 'cp949', 'e0417a'],
  ['ks_c_5601-1987', 'cp949', 'fe5c7a'],
  ['ks_c_5601-1987', 'cp949', 'c97e'],
  ['shift_jis', 'cp932', '82417a'],
  ['shift_jis', 'cp932', '885c'],
  ['shift_jis', 'cp932', '61987e'],
  ['ks_c_5601-1987', 'cp949', '8141b0a1'],
  ['shift_jis', 'cp932', '82a0815c'],
  ['big5', 'big5', 'a4a4a440'],
  ['gbk', 'gbk', '8140a1a1'],
];
// Python's reading, with each error as U+FFFD.
const expected = python(
  `print(json.dumps([bytes.fromhex(h).decode(codec, 'replace') for codec, h in data]))`,
  ROWS.map(([, codec, hex]) => [codec, hex]),
);

const readers = {
  'Charset.ConvertData': (label, bytes) => {
    const c = Object.assign(new quorvan.Charset(), { FromCharset: label, ToCharset: 'utf-8', ErrorAction: 1 });
    c.SetErrorString('\ufffd', 'utf-8');
    return Buffer.from(c.ConvertData(bytes)).toString();
  },
  // Each failed read stands for one error.
  'Stream.ReadString': (label, bytes) => {
    const s = Object.assign(new quorvan.Stream(), { StringCharset: label });
    s.SetSourceBytes(bytes);
    let text = '';
    for (let n = 0; !s.EndOfStream && n < 10; n++) text += s.ReadString() ?? '\ufffd';
    return text;
  },
};

test('a lead byte before an ASCII byte that ends no pair of it fails alone, as Python reads it', () => {
  const wrong = [];
  ROWS.forEach(([label, , hex], row) => {
    for (const [member, read] of Object.entries(readers)) {
      const got = read(label, Buffer.from(hex, 'hex'));
      if (got !== expected[row]) wrong.push(`${member} ${label} ${hex}: ${JSON.stringify(got)} for ${JSON.stringify(expected[row])}`);
    }
  });
  assert.deepEqual(wrong, []);
});

test('hz names hz-gb-2312, as Python names it', () => {
  // [name, our canonical name, Python's codec, text]
  const names = [
    ['hz', 'hz-gb-2312', 'hz', '中文 ok'],
  ];
  const encoded = python(`print(json.dumps([text.encode(codec).hex() for codec, text in data]))`,
    names.map(([, , codec, text]) => [codec, text]));
  const wrong = [];
  names.forEach(([name, canonical, , text], row) => {
    const bytes = Buffer.from(encoded[row], 'hex');
    const charset = new quorvan.Charset();
    if (charset.CharsetToCodePage(name) !== charset.CharsetToCodePage(canonical)) wrong.push(`${name}: code page`);
    Object.assign(charset, { FromCharset: name, ToCharset: 'utf-8' });
    const read = Buffer.from(charset.ConvertData(bytes)).toString();
    if (read !== text || !charset.LastMethodSuccess) wrong.push(`Charset ${name}: ${JSON.stringify(read)}`);
    const stream = Object.assign(new quorvan.Stream(), { StringCharset: name });
    stream.SetSourceBytes(bytes);
    const streamed = stream.ReadString();
    if (streamed !== text) wrong.push(`Stream ${name}: ${JSON.stringify(streamed)}`);
  });
  // Bytes that are not HZ fail under its short name as under its long one.
  const stream = Object.assign(new quorvan.Stream(), { StringCharset: 'hz' });
  stream.SetSourceBytes(Buffer.from('ff41', 'hex'));
  if (stream.ReadString() !== null) wrong.push('Stream hz: FF read');
  assert.deepEqual(wrong, []);
});
