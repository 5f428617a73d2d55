'use strict';

// A byte take that ends inside a several-byte character, then a text read in a charset that shifts state,
// then a text read in the charset of the character: "A", the character, "BCDEFGH\r\n". The read that shifts
// state reads on from the cut byte in its own charset; where it gives text, the text read after it begins
// where that text ended, and where it fails it leaves every byte, so that the text read after it begins at
// the character after the cut. No character is ever lost with success.
const { python } = require('./index');

// [charset, the character's bytes, the bytes of a run before it]
const CHARACTERS = [
  ['gbk', '8140', '8150'.repeat(3000)],
  ['shift_jis', '8a40', '8a8a'.repeat(3000)],
  ['utf-8', 'c3a9'],
  ['utf-8', 'e697a5'],
  ['shift_jis', '835c'],
  ['shift_jis', '8a40'],
  ['euc-jp', 'b0a1'],
  ['euc-jp', '8eb1'],
  ['gb18030', '8140'],
  ['gb18030', '81308130'],
  ['gbk', '8140'],
  ['big5', 'a440'],
];
const SHIFTED = [['iso-2022-jp', 'iso2022_jp'], ['utf-7', 'utf-7']];

// [charset, bytes, bytes taken, shifting charset, the text it reads up to "C" (null: it fails), the text
// after it up to CR LF]
const CUT_THEN_SHIFTED = (() => {
  const rows = [];
  for (const [charset, hex, run = ''] of CHARACTERS) {
    const bytes = Buffer.from(`41${run}${hex}${Buffer.from('BCDEFGH\r\n').toString('hex')}`, 'hex');
    for (let cut = 2 + run.length / 2; cut <= hex.length / 2 + run.length / 2; ++cut) {
      for (const [shifted, codec] of SHIFTED) rows.push([charset, bytes, cut, shifted, codec]);
    }
  }
  // Python reads what the shifting charset gives: the bytes from the cut up to "C", where they are all
  // ASCII that it decodes.
  const firsts = python(
    `out = []
for codec, h in data:
    b = bytes.fromhex(h)
    try:
        out.append(b.decode(codec) if all(x < 0x80 for x in b) else None)
    except UnicodeDecodeError:
        out.append(None)
print(json.dumps(out))`,
    rows.map(([, bytes, cut, , codec]) => [codec, bytes.subarray(cut, bytes.lastIndexOf('C') + 1).toString('hex')]),
  );
  return rows.map(([charset, bytes, cut, shifted], k) => [charset, bytes, cut, shifted, firsts[k], firsts[k] === null ? 'BCDEFGH\r\n' : 'DEFGH\r\n']);
})();

module.exports = { CUT_THEN_SHIFTED };
