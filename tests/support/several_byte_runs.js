'use strict';

// Runs of several-byte characters with no byte below '0' among them, longer than 4 KiB, between "A" and
// "b\r\n", in each charset of one-byte units whose characters may take several bytes and that keeps no state,
// with byte takes that cut one of them: the text after a take begins at the character after the cut, however
// long the run before it. The characters' text is as Python's codecs read their bytes.
// [charset, [bytes, text]...]
const CHARACTERS = [
  ['utf-8', ['e697a5', '\u65e5'], ['c3a9', '\u00e9'], ['f09f9880', '\u{1f600}'], ['7a', 'z']],
  ['shift_jis', ['8a8a', '\u6ed1'], ['b1', '\uff71'], ['835c', '\u30bd']],
  ['x-mac-japanese', ['8a8a', '\u6ed1']],
  ['euc-jp', ['b0a1', '\u4e9c'], ['8eb1', '\uff71']],
  ['gbk', ['d6d0', '\u4e2d'], ['8140', '\u4e02']],
  ['gb2312', ['d6d0', '\u4e2d'], ['b0a1', '\u554a']],
  ['gb18030', ['d6d0', '\u4e2d'], ['81308130', '\u0080'], ['a2e3', '\u20ac'], ['35', '5'], ['9439fc36', '\u{1f600}']],
  ['big5', ['a4a4', '\u4e2d'], ['a5bf', '\u6b63']],
  ['euc-kr', ['b0a1', '\uac00'], ['c7d1', '\ud55c']],
  ['ks_c_5601-1987', ['b0a1', '\uac00'], ['8141', '\uac02']],
  ['johab', ['8861', '\uac00'], ['d931', '\u3000']],
];

// [charset, bytes, [the sizes of the byte takes, the text after them]...]: one take one byte into the last
// several-byte character, the same in takes of 1,000 bytes, and one take one byte into a character part way.
const LONG_RUNS = CHARACTERS.map(([charset, ...characters]) => {
  const run = [];
  for (let k = 0, size = 0; size < 4600; ++k) {
    run.push(characters[(k * k + 3 * k) % characters.length]);
    size += run.at(-1)[0].length / 2;
  }
  const bytes = Buffer.from(`41${run.map(([hex]) => hex).join('')}620d0a`, 'hex');
  // The take ends one byte into character `index`; the text after it starts at the next one.
  const cutInto = (index) => {
    while (run[index][0].length === 2) --index;
    const count = 1 + run.slice(0, index).reduce((sum, [hex]) => sum + hex.length / 2, 0) + 1;
    return [count, `${run.slice(index + 1).map(([, text]) => text).join('')}b\r\n`];
  };
  const [last, afterLast] = cutInto(run.length - 1);
  const inPieces = [...Array(Math.floor(last / 1000)).fill(1000), last % 1000].filter((n) => n !== 0);
  const [middle, afterMiddle] = cutInto(Math.floor(run.length * 0.6));
  return [charset, bytes, [[last], afterLast], [inPieces, afterLast], [[middle], afterMiddle]];
});

module.exports = { LONG_RUNS };
