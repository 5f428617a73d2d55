'use strict';

// ReadUntilMatch and ReadToCRLF in charsets that shift state: a match is a character as the stream decodes
// it in the state that the reads before left, inside a shifted run too, at every chunk size. Python's codecs
// write the bytes.

const assert = require('node:assert/strict');
const { test } = require('node:test');

const { python, quorvan, runTask } = require('../support');

// [charset, Python's codec, text, match]: the match stands inside a run of pairs or of base64.
const ROWS = [
  ['iso-2022-jp', 'iso2022_jp', '\u65e5\u672c|x\r\n\u4e9c\u65e5\u5516y', '\u65e5'],
  ['iso-2022-jp', 'iso2022_jp', 'a\u4e9c\u5516\u4e9c\r\n\u5516', '\u5516'],
  ['hz-gb-2312', 'hz', '\u4e2d\u6587D\r\n\u6587\u4e2d', '\u4e2d'],
  ['utf-7', 'utf-7', 'a\u65e5\u672c\u65e5b\r\n\u672c', '\u672c'],
  ['iso-2022-kr', 'iso2022_kr', '\ud55c\uad6d\uc5b4\r\n\uad6d', '\uad6d'],
  // A match of two characters whose first stands alone before it, and twice in a row: a wait that goes on
  // from where its last search ended still finds a match that the pieces cut.
  ['iso-2022-jp', 'iso2022_jp', 'a\u65e5x\u65e5\u65e5\u672cc\r\n\u65e5x\u65e5\u672c', '\u65e5\u672c'],
  ['hz-gb-2312', 'hz', '\u4e2dx\u4e2d\u4e2d\u6587D\r\n\u4e2d\u6587', '\u4e2d\u6587'],
  ['utf-7', 'utf-7', 'a\u65e5x\u65e5\u65e5\u672cb\r\n\u65e5\u672c', '\u65e5\u672c'],
  // A match that ends the text inside a run: the shift back after it is in the same read.
  ['iso-2022-jp', 'iso2022_jp', 'x\u65e5', '\u65e5'],
  ['hz-gb-2312', 'hz', 'x\u4e2d', '\u4e2d'],
  ['iso-2022-kr', 'iso2022_kr', 'a\ud55c', '\ud55c'],
  ['utf-7', 'utf-7', 'x\u20ac', '\u20ac'],
];
const ENCODED = python('print(json.dumps([t.encode(c).hex() for _, c, t, _m in data]))', ROWS);

// The text in the pieces that the reads give: each up to and with the next match, and then the rest. A shift
// back after a match goes with it, in whatever chunk it comes, so there are as many reads at every chunk size.
const piecesOf = (text, match) => text.split(match).map((piece, i, all) => (i < all.length - 1 ? piece + match : piece)).filter(Boolean);

const streamOf = (charset, bytes, chunk) => {
  const stream = new quorvan.Stream();
  stream.StringCharset = charset;
  if (chunk) stream.DefaultChunkSize = chunk;
  stream.SetSourceBytes(bytes);
  return stream;
};

test('ReadUntilMatch finds a character inside a shifted run, at every chunk size', async () => {
  const wrong = [];
  for (const [row, [charset, , text, match]] of ROWS.entries()) {
    const bytes = Buffer.from(ENCODED[row], 'hex');
    const want = piecesOf(text, match);
    for (const chunk of [0, 1, 2, 3, 5, 8]) {
      for (const async of [false, true]) {
        const stream = streamOf(charset, bytes, chunk);
        const got = [];
        while (!stream.EndOfStream && got.length < 20) {
          got.push(async ? (await runTask(stream.ReadUntilMatchAsync(match))).GetResultString() : stream.ReadUntilMatch(match));
        }
        if (JSON.stringify(got) !== JSON.stringify(want)) wrong.push(`${charset} ${ENCODED[row]} chunk ${chunk}${async ? ' async' : ''}: ${JSON.stringify(got)}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// A line read, then a match read, then the rest: each read takes on from where the one before stopped.
test('a line read and a match read in a shifted charset continue one another', () => {
  const wrong = [];
  for (const [row, [charset, , text, match]] of ROWS.entries()) {
    if (!text.includes('\r\n')) continue;
    const bytes = Buffer.from(ENCODED[row], 'hex');
    const line = text.slice(0, text.indexOf('\r\n') + 2);
    const after = text.slice(line.length);
    const want = [line, ...piecesOf(after, match)];
    for (const chunk of [0, 1, 4]) {
      const stream = streamOf(charset, bytes, chunk);
      const got = [stream.ReadToCRLF()];
      while (!stream.EndOfStream && got.length < 20) got.push(stream.ReadUntilMatch(match));
      if (JSON.stringify(got) !== JSON.stringify(want)) wrong.push(`${charset} chunk ${chunk}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, []);
});
