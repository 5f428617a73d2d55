'use strict';

// FileAccess.ReadNextFragment finds its markers among the characters that the file's bytes decode to, as
// Python's decode-then-find does: never at a byte inside a character of several bytes, and in a charset that
// shifts state (iso-2022-jp, hz, utf-7) as the characters that the bytes there are read as.
const assert = require('node:assert/strict');
const test = require('node:test');
const { python, quorvan, tempFolder } = require('../support');

// [charset, Python's codec, the file (text, or { hex }), begin marker, end marker]
const ROWS = [
  // 83 5C, 'ソ', and 95 5C, '表', hold the byte of '\'.
  ['shift_jis', 'shift_jis', '[ソ\\x]y', '[', '\\'],
  ['shift_jis', 'shift_jis', '[表]\\x', '[', '\\'],
  ['shift_jis', 'shift_jis', 'ソ\\a\\表\\b\\', '\\', '\\'],
  // A5 5C, '功'.
  ['big5', 'big5', '<功\\x>', '<', '\\'],
  // Between ~{ and ~}, 3C 3E is '季'.
  ['hz-gb-2312', 'hz', '<季>', '<', '>'],
  ['hz-gb-2312', 'hz', 'x中y中z', '中', '中'],
  // After ESC $ B, 30 3E is '鮎': the text holds no '>'.
  ['iso-2022-jp', 'iso2022_jp', '<鮎', '<', '>'],
  ['iso-2022-jp', 'iso2022_jp', 'x本y本z', '本', '本'],
  // A long run of one shift across the 64 KiB that the file is read in.
  ['iso-2022-jp', 'iso2022_jp', `${'鮎'.repeat(40000)}<a>${'鮎'.repeat(10)}<b>`, '<', '>'],
  ['shift_jis', 'shift_jis', `${'ソ\\'.repeat(30000)}[${'ソ'.repeat(30000)}\\x`, '[', '\\'],
  // '<' and '>' as written directly, and a run of base64 between.
  ['utf-7', 'utf_7', { hex: '3c2b5a65566e4c412d3e' }, '<', '>'],
  ['utf-7', 'utf_7', 'a日b日c', '日', '日'],
  // The ordinary cases, at the charsets most files are in.
  ['utf-8', 'utf_8', '<r>é</r> <r>ü</r>', '<r>', '</r>'],
  ['windows-1252', 'cp1252', '<r>é€</r> <r>ü</r>', '<r>', '</r>'],
];

// Per row: the file's bytes, and the fragments that decoding it and finding the markers gives.
const WANT = python(
  `out = []
for codec, text, begin, end in data:
    raw = bytes.fromhex(text['hex']) if isinstance(text, dict) else text.encode(codec)
    text = raw.decode(codec)
    found, at = [], 0
    while True:
        start = text.find(begin, at)
        stop = text.find(end, start + 1) if start >= 0 else -1
        if stop < 0: break
        found.append(text[start:stop + len(end)])
        at = stop + len(end)
    out.append([raw.hex(), found])
print(json.dumps(out))`,
  ROWS.map(([, codec, text, begin, end]) => [codec, text, begin, end]),
);

const files = new quorvan.FileAccess();

/** Every fragment of the file in turn, then the result of the call after the last. */
function fragments(file, charset, begin, end) {
  assert.ok(files.OpenForRead(file), files.LastErrorText);
  const found = [];
  for (let restart = true; ; restart = false) {
    const builder = new quorvan.StringBuilder();
    const result = files.ReadNextFragment(restart, begin, end, charset, builder);
    if (result !== 1) {
      files.FileClose();
      return [found, result];
    }
    found.push(builder.GetAsString());
  }
}

test('markers are found among the characters of the file, as Python decodes them', () => {
  const folder = tempFolder();
  const wrong = [];
  ROWS.forEach(([charset, , , begin, end], row) => {
    const [hex, want] = WANT[row];
    const file = folder.write(`f${row}`, Buffer.from(hex, 'hex'));
    const [found, last] = fragments(file, charset, begin, end);
    const shown = (list) => JSON.stringify(list.map((text) => (text.length > 40 ? `${text.slice(0, 20)}…${text.length}` : text)));
    if (JSON.stringify(found) !== JSON.stringify(want) || last !== 0) {
      wrong.push(`${charset} ${begin}${end} row ${row}: ${shown(found)} then ${last}, Python ${shown(want)}`);
    }
  });
  assert.deepEqual(wrong, []);
});

test('a fragment that is not text in the charset fails, naming it, and is found again', () => {
  const folder = tempFolder();
  // Code page 932 has no character 85 40.
  const file = folder.write('bad', Buffer.from('3c613e3c85403e3c623e', 'hex'));
  assert.ok(files.OpenForRead(file));
  const next = (restart) => {
    const builder = new quorvan.StringBuilder();
    return [files.ReadNextFragment(restart, '<', '>', 'shift_jis', builder), builder.GetAsString()];
  };
  assert.deepEqual(next(true), [1, '<a>']);
  for (let again = 0; again < 2; again++) {
    assert.deepEqual(next(false), [-1, '']);
    assert.match(files.LastErrorText, /Charset: shift_jis/);
  }
  assert.deepEqual(next(true), [1, '<a>']);
  files.FileClose();
});
