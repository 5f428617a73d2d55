'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { python, quorvan, run } = require('../support');
const { builder, scratchFile } = require('./helpers');

const { BinData } = quorvan;

// The text before, the call, its result, and the text after it if that differs.
const calls = [
  ['a', ['AppendEncoded', Buffer.from([0xfb, 0xff]), 'base64url'], true, 'a-_8'],
  ['a', ['AppendEncoded', Buffer.from('x'), 'unknown'], false],
  ['', ['AppendInt64', -(2 ** 40)], true, '-1099511627776'],
  ['a', ['AppendLine', '\uFEFFb', true], true, 'a\uFEFFb\r\n'],
  ['Привет', ['Contains', 'пРИ', false], true],
  ['÷', ['Contains', '×', false], false],
  ['котик кот_', ['ContainsWord', 'КОТ', false], false],
  ['«кот» 猫', ['ReplaceWord', 'кот', 'пёс'], 1, '«пёс» 猫'],
  ['Éa', ['ContentsEqual', 'éA', false], true],
  ['xÉ', ['EndsWith', 'é', false], true],
  ['Éx', ['StartsWith', 'é', true], false],
  ['éÉe', ['ReplaceNoCase', 'É', 'ab'], 2, 'ababe'],
  ['ß÷ÿя', ['ToUppercase'], true, 'ß÷ŸЯ'],
  ['&amp;lt;&#128512;&eacute;', ['EntityDecode'], true, '<😀é'],
  ['a|b|c', ['GetAfterFinal', '|', true], 'c', 'a|b'],
  ['abc', ['GetBefore', '|', true], 'abc', ''],
  ['[1] k [2]', ['GetAfterBetween', 'k', '[', ']'], '2'],
  ['a[b', ['GetBetween', '[', ']'], null],
  ['a,"b,""c""",d', ['GetNth', 1, ',', true, false], 'b,"c"'],
  ['a→b', ['GetNth', 1, '→', false, false], 'b'],
  ['a,b', ['GetNth', -1, ',', false, false], null],
  ['a', ['SetNth', 3, 'x', ',', false, false], true, 'a,,,x'],
  ['1\r\n2\r\n3', ['LastNLines', 2, false], '2\n3'],
  ['a[aa]a[c]', ['ReplaceBetween', '[', ']', 'a', 'b'], 2, 'a[bb]a[c]'],
  ['1<2>3<4>', ['ReplaceAllBetween', '<', '>', 'x', true], true, '1x3<4>'],
  ['a/b/c', ['ReplaceAfterFinal', '/', 'x'], true, 'a/b/x'],
  ['aaa', ['Replace', 'aa', 'b'], 1, 'ba'],
  ['aaa', ['Replace', '', 'b'], 0],
  ['a\nb\rc\r\n', ['ToCRLF'], true, 'a\r\nb\r\nc\r\n'],
  ['\ta\r\n b  ', ['TrimInsideSpaces'], true, ' a b '],
  ['bücher', ['PunyEncode'], true, 'bcher-kva'],
  ['é', ['Encode', 'hex', 'utf-16'], true, 'E900'],
  ['6Q==', ['Decode', 'unknown', 'ansi'], true, 'é'],
  ['0OIl', ['Decode', 'base58', 'utf-8'], false],
];

test('each method gives its result and leaves its text', () => {
  for (const [before, [method, ...args], result, after = before] of calls) {
    const text = builder(before);
    assert.deepEqual([text[method](...args), text.GetAsString()], [result, after], `${method} on ${before}`);
  }
});

test('an encoded word names the charset that its bytes are in', () => {
  const samples = [
    ['café', 'iso-8859-1', 'q'],
    ['café €', 'windows-1252', 'b'],
    ['日本語', 'shift_jis', 'b'],
    ['Привет', 'koi8-r', 'q'],
    ['naïve', 'utf-8', 'q'],
  ];
  const words = samples.map(([text, charset, encoding]) => builder(text).GetEncoded(encoding, charset));
  const decoded = python(
    'import email.header as h\nprint(json.dumps([str(h.make_header(h.decode_header(w))) for w in data]))',
    words,
  );
  assert.deepEqual(decoded, samples.map(([text]) => text));
});

test('Length follows appends and removals from the front', () => {
  const text = builder();
  let model = '';
  for (let step = 0; step < 500; step++) {
    const piece = ['é|', '😀😀', 'abc|'][step % 3];
    text.Append(piece);
    model += piece;
    if (step % 5 > 2) {
      const end = model.indexOf('|');
      assert.equal(text.GetBefore('|', true), model.slice(0, end));
      model = model.slice(end + 1);
    }
    if (step % 7 > 1) assert.equal(text.Length, model.length);
  }
  text.AppendSb(text);
  assert.equal(text.GetAsString(), model + model);
});

// Each range of a text's bytes, as Python's strict decoder reads it: text whole is appended; a range that cuts
// a character at either end is no text, and fails, appending nothing, whatever the appends before or after it.
test('AppendBd appends a range whole or not at all, as a strict decoder reads it', () => {
  const text = 'aé😀日\0b';
  const bytes = new BinData();
  bytes.AppendString(text, 'utf-8');
  const size = Buffer.byteLength(text);
  const ranges = [];
  for (let from = 0; from < size; from++) for (let to = from + 1; to <= size; to++) ranges.push([from, to]);
  const decoded = python(`
whole = data['text'].encode('utf-8')
out = []
for a, b in data['ranges']:
    try: out.append(whole[a:b].decode('utf-8'))
    except UnicodeDecodeError: out.append(None)
print(json.dumps(out))`, { text, ranges });
  for (const [index, [from, to]] of ranges.entries()) {
    const where = `bytes ${from} to ${to}`;
    const sb = builder('x');
    const count = to === size && from > 0 ? 0 : to - from;
    assert.equal(sb.AppendBd(bytes, 'utf-8', from, count), decoded[index] !== null, where);
    assert.equal(sb.GetAsString(), `x${decoded[index] ?? ''}`, where);
    assert.equal(sb.Length, 1 + (decoded[index]?.length ?? 0), where);
    // What follows is appended after the text, with nothing held back in between.
    assert.ok(sb.AppendBd(bytes, 'utf-8', 0, 0), where);
    assert.equal(sb.GetAsString(), `x${decoded[index] ?? ''}${text}`, where);
  }
  assert.equal(decoded.filter((piece) => piece === null).length > 0, true);
  assert.equal(builder().AppendBd(bytes, 'utf-8', 1, 2 ** 31 - 1), false);
  // An offset at or past the end, so every range of an empty BinData, is refused and appends nothing.
  for (const [data, offset] of [[new BinData(), 0], [bytes, size], [bytes, size + 1]]) {
    const sb = builder('x');
    assert.deepEqual([sb.AppendBd(data, 'utf-8', offset, 0), sb.GetAsString()], [false, 'x'], `offset ${offset}`);
  }
});

test('AppendBd keeps every byte, NULs at the end included', () => {
  for (const [hex, expected] of [['6100', 'a\0'], ['00', '\0'], ['610000', 'a\0\0'], ['00610000', '\0a\0\0']]) {
    const bytes = new BinData();
    assert.ok(bytes.AppendEncoded(hex, 'hex'));
    const text = builder('x');
    assert.ok(text.AppendBd(bytes, 'utf-8', 0, 0), hex);
    assert.equal(text.Length, 1 + expected.length, hex);
    assert.equal(text.GetEncoded('hex', 'utf-8').toLowerCase(), `78${hex}`);
  }
});

test('Obfuscate keeps its stored form', () => {
  const reference = `
import base64, hashlib, sys
t = bytearray(base64.b64encode(sys.stdin.buffer.read())); n = len(t); j = 0; p = list(range(n))
d = hashlib.md5((sum(t) * n).to_bytes(8, 'little')).digest()
for i in range(n): j = (j + d[i % 16] + p[i]) % n; p[i], p[j] = p[j], p[i]
for i in range(n): t[i], t[p[i]] = t[p[i]], t[i]
sys.stdout.buffer.write(t)`;
  const input = 'A text with ünïcödé 😀';
  const text = builder(input);
  text.Obfuscate();
  assert.equal(text.GetAsString(), run('/usr/bin/python3', ['-c', reference], { input }).toString());
  text.Unobfuscate();
  assert.equal(text.GetAsString(), input);
});

test('"-verify" examines the whole file', () => {
  const file = scratchFile(Buffer.concat([Buffer.alloc(200_000, 'a'), Buffer.from([0xff])]));
  assert.equal(builder().LoadFile(file, 'utf-8-verify'), false);
  assert.equal(builder().LoadFile(file, 'us-ascii-verify'), false);
  assert.equal(builder().LoadFile(file, 'windows-1252-verify'), true);
});

test('files keep their mark and report lost characters', () => {
  const file = scratchFile();
  assert.ok(builder('é😀').WriteFile(file, 'utf-16', true));
  assert.deepEqual(fs.readFileSync(file), Buffer.from('\uFEFFé😀', 'utf16le'));

  const text = builder('old');
  assert.ok(text.LoadFile(file, 'utf-8'));
  fs.utimesSync(file, 1, 1);
  assert.ok(text.WriteFileIfModified(file, 'utf-16', true));
  assert.equal(fs.statSync(file).mtimeMs, 1000);

  // A character that the charset lacks fails the write, and the file stays as it was.
  assert.equal(text.WriteFile(file, 'ansi', false), false);
  assert.deepEqual(fs.readFileSync(file), Buffer.from('\uFEFFé😀', 'utf16le'));
});
