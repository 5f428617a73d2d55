'use strict';

// Text reads over bytes that are not text: every loop until EndOfStream ends, each failed read takes the
// malformed sequence as the decoder reports it, and what follows is read on in the state the text had reached.
// Python's codecs are the oracle.

const assert = require('node:assert/strict');
const { test } = require('node:test');

const { jsonFromChild, python, quorvan, runTask } = require('../support');
const { LONG_RUNS } = require('../support/several_byte_runs');
const { CUT_THEN_SHIFTED } = require('../support/cut_then_shifted');

const { Stream, StringBuilder } = quorvan;

// [charset, text, malformed sequences]. The texts end in a byte that cannot follow a lead byte, and the
// sequences are ones on which the decoders here and Python's agree (see below for those that do not).
const ROWS = [
  ['utf-8', 'aé€😀z', ['ff', 'e381', 'eda080', 'f09f98', 'c0']],
  ['utf-16le', 'aé€😀z', ['00dc', '00d8']],
  ['utf-16be', 'aé€😀z', ['dc00', 'd800']],
  ['utf-16', 'aé€😀z', ['00dc', '00d8']],
  ['utf-32', 'aé😀z', ['00d80000', 'ffffffff']],
  ['shift_jis', 'aｱ表示.', ['ff']],
  ['gb18030', 'a中文.', ['ff']],
  ['big5', 'a中文.', ['ff']],
  ['euc-kr', 'a한국.', ['ff']],
  ['iso-2022-jp', 'a日本b', ['ff', '80']],
  ['windows-1252', 'aé€z', ['81', '8d']],
  ['us-ascii', 'abcz', ['80', 'ff']],
];

// Each sequence at each offset of the text, as Python decodes it with one U+FFFD for each error. In
// iso-2022-jp, offsets inside an escape and inside a pair of a two-byte run are left out: Python reads an escape
// that it does not know as its bytes, takes a pair with a bad second byte as one error and then reads the rest of
// the run as errors, where the decoder here rejects the bytes one by one and reads on. A lone surrogate before the
// mark of "utf-16" is left out too: Python then reads the mark as U+FEFF, and the stream as a mark.
const CASES = python(`
cases = []
for cs, text, bads in data:
  good = text.encode(cs)
  escapes = set()
  if cs == 'iso-2022-jp':
    for at in range(len(good)):
      if good[at] == 0x1b: escapes.update(range(at + 1, at + 3 + (good[at + 1] == 0x24)))
    run = good.index(b'\x1b$B') + 3
    escapes.update(range(run + 1, good.index(b'\x1b(B'), 2))
  for bad in bads:
    for at in range(len(good) + 1):
      if at in escapes or (cs == 'utf-16' and at == 0): continue
      data = good[:at] + bytes.fromhex(bad) + good[at:]
      cases.append([cs, data.hex(), data.decode(cs, 'replace')])
print(json.dumps(cases))
`, ROWS);

// "utf-16" after a big-endian mark, which sets the order of the rest: each lone surrogate at each offset after
// the mark.
const BIG_ENDIAN_CASES = python(`
good = b'\\xfe\\xff' + 'aé€😀z'.encode('utf-16-be')
cases = []
for bad in ['dc00', 'd800']:
  for at in range(2, len(good) + 1):
    data = good[:at] + bytes.fromhex(bad) + good[at:]
    cases.append(['utf-16', data.hex(), data.decode('utf-16', 'replace')])
print(json.dumps(cases))
`);

// Runs in a child with a fail-safe: a loop that does not end is a row that fails, not a test that hangs.
function readLoops(cases) {
  return jsonFromChild(`
    const { Stream, StringBuilder } = require(${JSON.stringify(require.resolve('../..'))});
    const reads = {
      ReadString: (s) => s.ReadString(),
      ReadSb: (s) => { const b = new StringBuilder(); return s.ReadSb(b) ? b.GetAsString() : null; },
      ReadToCRLF: (s) => s.ReadToCRLF(),
      ReadUntilMatch: (s) => s.ReadUntilMatch('z'),
    };
    // A line read that meets a malformed sequence fails, taking the text of the line before it.
    const lineEnds = { ReadToCRLF: '\\r\\n', ReadUntilMatch: 'z' };
    const lineWant = (want, end) => want.split('\\ufffd').map((piece, at, all) => {
      if (at === all.length - 1) return piece;
      const ends = piece.lastIndexOf(end);
      return ends < 0 ? '' : piece.slice(0, ends + end.length);
    }).join('\\ufffd');
    const wrong = [];
    let rows = 0;
    for (const [cs, hex, text] of ${JSON.stringify(cases)}) {
      const bytes = Buffer.from(hex, 'hex');
      for (const size of [1, 2, 3, 7, 0]) for (const [name, read] of Object.entries(reads)) for (const fed of [false, true]) {
        ++rows;
        const want = lineEnds[name] ? lineWant(text, lineEnds[name]) : text;
        const s = new Stream();
        s.StringCharset = cs;
        if (fed) {
          const writer = new Stream();
          s.SetSourceStream(writer);
          for (let at = 0; at < bytes.length; at += size || bytes.length) writer.WriteBytes(bytes.subarray(at, at + (size || bytes.length)));
          writer.WriteClose();
        } else {
          if (size) s.DefaultChunkSize = size;
          s.SetSourceBytes(bytes);
        }
        let got = '';
        const failures = [];
        for (let n = 0; !s.EndOfStream && n <= 2 * bytes.length + 4; ++n) {
          const text = read(s);
          if (text === null) failures.push(/not all text in the charset[^]*Charset: /.test(s.LastErrorText) && /Offset: \\d+/.test(s.LastErrorText) && !s.LastMethodSuccess);
          got += text ?? '\\ufffd';
        }
        if (!s.EndOfStream || got !== want || failures.includes(false))
          wrong.push(name + ' ' + cs + ' ' + hex + ' in chunks of ' + (size || 'all') + (fed ? ' written' : '') + ': ' + JSON.stringify(got) + (s.EndOfStream ? '' : ' without an end'));
      }
    }
    console.log(JSON.stringify({ rows, wrong }));
  `, { timeout: 120_000 });
}

test('every text read over bytes that are not text ends, and reads as Python decodes with replacement, a line read failing whole', async () => {
  const result = await readLoops([...CASES, ...BIG_ENDIAN_CASES]);
  assert.ok(result, 'the loops did not end');
  assert.ok(result.rows > 9000, String(result.rows));
  assert.deepEqual(result.wrong, []);
});

test('a failed read takes the malformed sequence alone: the cut unit and the shift state after it stay', async () => {
  const hex = (text) => Buffer.from(text.replace(/ /g, ''), 'hex');
  // [charset, pieces written, the reads' results]
  const rows = [
    // Half a UTF-16 unit of the next character, and a mark's byte order, after a lone surrogate.
    ['utf-16le', ['00 dc 61', '00 62 00 63 00 0a 00'], [null, 'abc\n']],
    ['utf-16', ['fe ff 00 61 dc', '00 00', '62'], ['a', null, 'b']],
    ['utf-32', ['00 00 fe ff 00 00 00 61 00 00 d8 00 00', '00 00 62'], ['a', null, 'b']],
    // The shift state of iso-2022-jp goes on past a byte that is not text in the middle of a kanji run.
    ['iso-2022-jp', ['61 1b 24 42 46 7c ff', '4b 5c 1b 28 42 62'], ['a日', null, '本b']],
    ['utf-8', ['41 42 ff 43'], ['AB', null, 'C']],
    // A gb18030 lead that a byte after its second breaks: the lead alone is the sequence, and its second
    // byte is a character (Python: 'a\ufffd6\r\n', 'ab中文\ufffd9\ufffd\ufffd6\r\n').
    ['gb18030', ['61 fc 36 0d 0a'], ['a', null, '6\r\n']],
    ['gb18030', ['61 62 d6 d0 ce c4 94 39 ff fc 36 0d 0a'], ['ab中文', null, '9', null, null, '6\r\n']],
  ];
  const wrong = [];
  for (const [StringCharset, pieces, want] of rows) {
    const writer = new Stream(), reader = Object.assign(new Stream(), { StringCharset });
    assert.ok(reader.SetSourceStream(writer));
    for (const piece of pieces) assert.ok(writer.WriteBytes(hex(piece)));
    assert.ok(writer.WriteClose());
    const got = [];
    for (let n = 0; !reader.EndOfStream && n < 10; ++n) {
      const text = reader.ReadString();
      if (text !== '') got.push(text);
    }
    if (JSON.stringify(got) !== JSON.stringify(want)) wrong.push(`${StringCharset} ${pieces}: ${JSON.stringify(got)}`);
  }
  assert.deepEqual(wrong, []);
});

test('an async read fails on the malformed sequence alone, and a time-out keeps the bytes', async () => {
  const source = Object.assign(new Stream(), { StringCharset: 'shift_jis' });
  assert.ok(source.SetSourceBytes(Buffer.from('61ff955c', 'hex')));
  const got = [];
  for (let n = 0; n < 10 && !source.EndOfStream; ++n) {
    const task = await runTask(source.ReadStringAsync());
    got.push(task.GetResultString());
  }
  assert.deepEqual(got, ['a', null, '表']);

  const [writer, reader] = [new Stream(), Object.assign(new Stream(), { ReadTimeoutMs: 1, StringCharset: 'utf-16le' })];
  assert.ok(reader.SetSourceStream(writer) && writer.WriteBytes(Buffer.from('61', 'hex')));
  assert.deepEqual([reader.ReadString(), reader.ReadFailReason], [null, 1]);
  assert.ok(writer.WriteBytes(Buffer.from('00', 'hex')) && writer.WriteClose());
  assert.equal(reader.ReadString(), 'a');
});

// A utf-7 run's pending bits and HZ's GB mode are state too: the characters of a run before a malformed end
// come in the read before it, and what follows a failed read is read in the state the decoder reached, at every
// chunking. Python's decode with replacement gives one U+FFFD for each error here.
test('utf-7 runs and HZ shifts read on as the decoder does after a malformed sequence, at every chunk size', () => {
  const rows = [
    ['utf-7', 'a+\x80+Bek-'],
    ['utf-7', 'a+2D3eAA+-\x80+BekF3AXVBd0-z'],
    ['utf-7', 'a+2D3eAA\x80b+AOk-'],
    ['utf-7', 'ab+AOkA6Q-\x80c'],
    ['hz-gb-2312', 'a~{VPND~xVPND~}'],
    ['hz-gb-2312', 'a~{VP\x80ND~}b'],
    ['hz-gb-2312', '~{VP~}a~x~{ND~}'],
  ].map(([cs, text]) => [cs, Buffer.from(text, 'latin1').toString('hex')]);
  const want = python(`print(json.dumps([bytes.fromhex(h).decode(cs, 'replace') for cs, h in data]))`, rows);
  const wrong = [];
  rows.forEach(([cs, hex], row) => {
    for (const size of [1, 2, 3, 5, 7, 0]) {
      const s = new Stream();
      s.StringCharset = cs;
      if (size) s.DefaultChunkSize = size;
      s.SetSourceBytes(Buffer.from(hex, 'hex'));
      let got = '';
      for (let n = 0; !s.EndOfStream && n < 100; ++n) got += s.ReadString() ?? '\ufffd';
      if (got !== want[row]) wrong.push(`${cs} ${hex} in chunks of ${size || 'all'}: ${JSON.stringify(got)}`);
    }
  });
  assert.deepEqual(wrong, []);
});

// In gb18030 a read that ends inside a four-byte code leaves its start with the bytes, so that where the
// bytes after it break it the lead alone is the malformed sequence and what follows it is read again, as when
// the code comes whole: the same text at every chunk size, as Python's decoder gives it. Python reads a code
// of four-byte shape that stands for nothing (84 31 A5 30, E3 32 9A 36, FE 39 FE 39) as an error of its lead
// alone and then drops bytes after the next error; such a code is one error of its four bytes here, as the
// WHATWG decoder reads it, at every chunk size too.
test('gb18030 reads the same at every chunk size where a byte breaks a four-byte code', () => {
  // A code of four bytes past the ranges (leads 84 and E3 past U+FFFF and U+10FFFF, 85 to 8F, E4 to FE) is
  // its lead byte alone, as Python's codec reads it; each row goes on after it, where Python's reading of a
  // cut code at the very end of its input does not come in.
  const rows = [
    '61fc360d0a', '616281308130813081308130d6d0cec4', '6181308130ff8130d2', '618431a439e3329a35e3329a3641424344',
    '8431a530614142', '90308130fe39fe39d6d0', '843581305a41', '853081305a41', '8f39fe39d6d0', 'e3329a367841',
    'e4308130d6d0', 'fe39fe397841',
  ];
  const want = python(`print(json.dumps([bytes.fromhex(h).decode('gb18030', 'replace') for h in data]))`, rows);
  rows.push('61813081ff3062');
  want.push('a\ufffd0\ufffd\ufffd0b');
  const wrong = [];
  rows.forEach((hex, row) => {
    for (const size of [1, 2, 3, 4, 5, 0]) {
      const s = Object.assign(new Stream(), { StringCharset: 'gb18030' });
      if (size) s.DefaultChunkSize = size;
      s.SetSourceBytes(Buffer.from(hex, 'hex'));
      let got = '';
      for (let n = 0; !s.EndOfStream && n < 100; ++n) got += s.ReadString() ?? '\ufffd';
      if (got !== want[row]) wrong.push(`${hex} in chunks of ${size || 'all'}: ${JSON.stringify(got)}`);
    }
  });
  assert.deepEqual(wrong, []);
});

// Every four-byte code of the Basic Multilingual Plane (81 30 81 30, U+0080, to 84 31 A4 39, U+FFFF), the
// first past it, and the first and last of the other planes, one after another, read as Python's codec reads
// them, in chunks that cut the codes everywhere. Python keeps the first edition's 81 35 F4 37 = U+1E3F, which
// GB18030-2005 moved to A8 BC, giving the code U+E7C7. A code that stands for no character is its lead byte
// alone, as above, and the bytes after it are read again.
test('gb18030 four-byte codes read as Python reads them', () => {
  const codes = [];
  for (let index = 0; index <= 39420; ++index) {
    const b = [Math.floor(index / 12600) + 0x81, Math.floor(index / 1260) % 10 + 0x30, Math.floor(index / 10) % 126 + 0x81, index % 10 + 0x30];
    codes.push(Buffer.from(b).toString('hex'));
  }
  codes.push('90308130', '90308131', 'e3329a35', 'e3329a36');
  // Letters after them all, so that Python reads the last code as it reads the others.
  const hex = `${codes.join('')}41424344`;
  const [want] = python(`print(json.dumps([bytes.fromhex(data[0]).decode('gb18030', 'replace').replace('\\u1e3f', '\\ue7c7')]))`, [hex]);
  for (const size of [0, 7]) {
    const s = Object.assign(new Stream(), { StringCharset: 'gb18030' });
    if (size) s.DefaultChunkSize = size;
    s.SetSourceBytes(Buffer.from(hex, 'hex'));
    let text = '';
    for (let n = 0; !s.EndOfStream && n < 100000; ++n) text += s.ReadString() ?? '\ufffd';
    const got = [...text];
    const expected = [...want];
    const at = got.findIndex((character, i) => character !== expected[i]);
    assert.deepEqual([got.length, at, got.slice(at, at + 5).join('')], [expected.length, -1, ''], `chunks of ${size || 'all'}`);
  }
});

test('under "utf-16" and "utf-32" a mark that a byte read took gives the order of the text read after it', () => {
  // [StringCharset, bytes, how many a byte read takes first, the text after them]
  const rows = [
    ['utf-16', 'feff00610062', 2, 'ab'], ['utf-16', 'fffe61006200', 2, 'ab'], ['utf-16', '00610062', 2, '\u6200'],
    ['utf-32', '0000feff0000006100000062', 4, 'ab'], ['utf-32', 'fffe00006100000062000000', 4, 'ab'],
    // A mark that the byte read cut: its rest goes with the text, which reads in its order.
    ['utf-16', 'feff00610062', 1, 'ab'], ['utf-16', 'fffe61006200', 1, 'ab'],
    ['utf-32', '0000feff0000006100000062', 2, 'ab'], ['utf-32', 'fffe00006100000062000000', 3, 'ab'],
    ['utf-32', 'fffe00006100000062000000', 1, 'ab'],
  ];
  const reads = [
    ['ReadNBytes', (s, n) => s.ReadNBytes(n) !== null],
    ['ReadNBytesENC', (s, n) => s.ReadNBytesENC(n, 'hex') !== null],
    ['ReadBytes', (s, n) => ((s.DefaultChunkSize = n), s.ReadBytes()?.length === n)],
  ];
  const wrong = [];
  for (const [StringCharset, bytes, count, want] of rows) {
    for (const [name, read] of reads) {
      const stream = Object.assign(new Stream(), { StringCharset });
      assert.ok(stream.SetSourceBytes(Buffer.from(bytes, 'hex')));
      const taken = read(stream, count);
      stream.DefaultChunkSize = 65536;
      const text = stream.ReadString();
      if (!taken || text !== want) wrong.push(`${name}(${count}) ${StringCharset} ${bytes}: ${JSON.stringify(text)}`);
      // A match read after the same bytes finds its match in that order.
      const again = Object.assign(new Stream(), { StringCharset });
      again.SetSourceBytes(Buffer.from(bytes, 'hex'));
      read(again, count);
      again.DefaultChunkSize = 65536;
      const upTo = again.ReadUntilMatch(want.slice(-1));
      if (upTo !== want) wrong.push(`${name}(${count}) ${StringCharset} ${bytes}, ReadUntilMatch: ${JSON.stringify(upTo)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('a shift out reads as a control among pairs and is no text elsewhere unless katakana follow: every read moves on', () => {
  // [charset, bytes, read, what the reads until EndOfStream give, a failure as U+FFFD; those of a match or
  // line read one by one]
  const rows = [
    // A shift out before ASCII fails the read that meets it, which takes it alone.
    ['iso-2022-jp', '0e7a414243', 'ReadUntilMatch', ['\ufffd', 'z', 'ABC']],
    ['iso-2022-jp', '0e7a414243', 'ReadString', '\ufffdzABC'],
    ['iso-2022-jp', '410e0f42', 'ReadString', 'A\ufffd\x0fB'],
    // Among pairs it is a control, as Python reads it; a pair that the end cuts fails.
    ['iso-2022-jp', '1b24420e1b28427a414243', 'ReadUntilMatch', ['\x0ez', 'ABC']],
    ['iso-2022-jp', '1b24420e0e0e0e41', 'ReadString', '\x0e\x0e\x0e\x0e\ufffd'],
    // Before katakana it shifts, and the shift in ends them.
    ['iso-2022-jp', '0e41420f43', 'ReadString', 'ﾁﾂC'],
    ['iso-2022-jp', '0e410f7a41', 'ReadUntilMatch', ['ﾁz', 'A']],
    // In HZ a control inside a GB run is no text; the shift back after it ends the run.
    ['hz-gb-2312', '7e7b0e7e7d0d0a4142', 'ReadToCRLF', ['\ufffd', '\r\n', 'AB']],
    ['hz-gb-2312', '7e7b0e7e7d0d0a4142', 'ReadString', '\ufffd\r\nAB'],
  ];
  const reads = { ReadString: (s) => s.ReadString(), ReadToCRLF: (s) => s.ReadToCRLF(), ReadUntilMatch: (s) => s.ReadUntilMatch('z') };
  const wrong = [];
  for (const [cs, hex, name, want] of rows) {
    for (const size of [1, 2, 3, 0]) {
      const s = Object.assign(new Stream(), { StringCharset: cs });
      if (size) s.DefaultChunkSize = size;
      s.SetSourceBytes(Buffer.from(hex, 'hex'));
      const got = [];
      for (let n = 0; !s.EndOfStream && n < 20; ++n) got.push(reads[name](s) ?? '\ufffd');
      const text = Array.isArray(want) ? got : got.join('');
      if (JSON.stringify(text) !== JSON.stringify(want) || !s.EndOfStream)
        wrong.push(`${name} ${cs} ${hex} in chunks of ${size || 'all'}: ${JSON.stringify(text)}${s.EndOfStream ? '' : ' without an end'}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// A byte read consumes its bytes and the text after it reads as if they had been decoded: the byte order and
// the shift state move past them, and a character or shift that it cut goes with it whole, at every chunk
// size and for every text read.
test('text read after a byte read that cuts a character, a mark or a shift reads on past the cut', () => {
  // [StringCharset, bytes, [bytes taken, the text after them]...]
  const rows = [
    ['utf-32', 'fffe000061000000620000000d0000000a000000', [1, 'ab\r\n'], [2, 'ab\r\n'], [3, 'ab\r\n'], [5, 'b\r\n']],
    ['utf-16le', '610062000d000a00', [1, 'b\r\n'], [3, '\r\n']],
    ['utf-16le', '3dd800de62000d000a00', [1, 'b\r\n'], [2, 'b\r\n'], [3, 'b\r\n']],
    ['utf-16be', '00610062000d000a', [1, 'b\r\n']],
    ['utf-16', 'fffe610062000d000a00', [3, 'b\r\n']],
    ['iso-2022-jp', '781b2442302130221b28420d0a', [2, '\u4e9c\u5516\r\n'], [3, '\u4e9c\u5516\r\n'], [4, '\u4e9c\u5516\r\n'], [5, '\u5516\r\n']],
    ['utf-7', '612b4147454159672d620d0a', [2, 'abb\r\n'], [3, 'bb\r\n'], [4, 'bb\r\n'], [5, 'b\r\n'], [8, 'b\r\n']],
    ['hz-gb-2312', '617e7b30217e7d0d0a', [1, '\u554a\r\n'], [2, '\u554a\r\n'], [3, '\u554a\r\n'], [4, '\r\n']],    ['utf-8', '61c3a9620d0a', [2, 'b\r\n']],
    ['utf-8', '61f09f9880620d0a', [2, 'b\r\n'], [4, 'b\r\n']],
    ['shift_jis', '61835c93fab1620d0a', [2, '\u65e5\uff71b\r\n'], [4, '\uff71b\r\n']],
    ['gb18030', '61d6d09439fc36a2e3620d0a', [2, '\u{1f600}\u20acb\r\n'], [4, '\u20acb\r\n'], [6, '\u20acb\r\n'], [8, 'b\r\n']],
  ];
  const all = (stream, read) => {
    const pieces = [];
    for (let n = 0; !stream.EndOfStream && n < 40; ++n) pieces.push(read(stream) ?? '\ufffd');
    return pieces.join('');
  };
  const reads = [
    ['ReadString', (s) => all(s, (t) => t.ReadString())],
    ['ReadSb', (s) => all(s, (t) => { const sb = new StringBuilder(); return t.ReadSb(sb) ? sb.GetAsString() : null; })],
    ['ReadToCRLF', (s) => all(s, (t) => t.ReadToCRLF())],
    ['ReadUntilMatch', (s, want) => all(s, (t) => t.ReadUntilMatch([...want].at(-3) ?? '\r'))],
  ];
  const wrong = [];
  for (const [StringCharset, hex, ...takes] of rows) {
    for (const [count, want] of takes) {
      for (const chunk of [1, 2, 3, 4, 5, 64]) {
        for (const [name, read] of reads) {
          const stream = Object.assign(new Stream(), { StringCharset, DefaultChunkSize: chunk });
          stream.SetSourceBytes(Buffer.from(hex, 'hex'));
          const taken = stream.ReadNBytes(count);
          const got = read(stream, want);
          if (taken?.length !== count || got !== want) wrong.push(`${StringCharset} ${hex} ${count} chunk ${chunk} ${name}: ${JSON.stringify(got)}`);
        }
      }
    }
  }
  assert.deepEqual(wrong, []);
});

test('a byte read that cuts a character after a long run of several-byte characters is followed by the next one', () => {
  const wrong = [];
  for (const [StringCharset, bytes, ...takes] of LONG_RUNS) {
    for (const [sizes, want] of takes) {
      for (const name of ['ReadString', 'ReadToCRLF']) {
        const stream = Object.assign(new Stream(), { StringCharset });
        stream.SetSourceBytes(bytes);
        for (const size of sizes) stream.ReadNBytes(size);
        const pieces = [];
        for (let n = 0; !stream.EndOfStream && n < 5000; ++n) pieces.push(stream[name]() ?? '\ufffd');
        const got = pieces.join('');
        if (got !== want) wrong.push(`${StringCharset} ${sizes.length} takes of ${sizes.at(-1)} ${name}: ${JSON.stringify(got.slice(0, 8))}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// A change of StringCharset keeps the place of a character that byte reads cut, and the bytes not read: a
// StringCharset changed for one byte read and back reads on at the character after the cut, and one that
// comes into use only after the run outgrew the bytes kept reads exact text or fails, leaving every byte
// after the cut, never text from a guessed place; a read in a charset that shifts state reads on from the
// cut byte, and the read after it in the charset of the cut begins where it ended.
test('a change of StringCharset keeps the place of a cut character and the bytes not read', () => {
  const wrong = [];
  const drain = (stream, name) => {
    const pieces = [];
    for (let piece; !stream.EndOfStream && pieces.length < 5000 && (piece = stream[name]()) !== null;) pieces.push(piece);
    return pieces.length === 0 ? null : pieces.join('');
  };
  for (const [charset, bytes, [[last], afterLast], , [[middle], afterMiddle]] of LONG_RUNS) {
    const others = ['utf-8', 'iso-8859-1', 'utf-16le', 'iso-2022-jp', charset === 'big5' ? 'gbk' : 'big5'].filter((c) => c !== charset);
    for (const [count, want] of [[last, afterLast], [middle, afterMiddle]]) {
      for (const other of others) {
        for (const name of ['ReadString', 'ReadToCRLF']) {
          const stream = Object.assign(new Stream(), { StringCharset: charset });
          stream.SetSourceBytes(bytes);
          for (const [size, under] of [[count - 2, charset], [1, other], [1, charset]]) {
            stream.StringCharset = under;
            stream.ReadNBytes(size);
          }
          stream.StringCharset = charset;
          const got = drain(stream, name);
          if (got !== want) wrong.push(`${charset} via ${other} ${count} ${name}: ${JSON.stringify(got?.slice(0, 8))}`);

          const late = Object.assign(new Stream(), { StringCharset: other });
          late.SetSourceBytes(bytes);
          late.ReadNBytes(count);
          late.StringCharset = charset;
          const text = late[name]();
          const failed = text === null && !late.LastMethodSuccess;
          const left = failed ? late.ReadNBytes(bytes.length - count) : null;
          if (failed ? !Buffer.from(left ?? []).equals(bytes.subarray(count)) : (text + (drain(late, name) ?? '')) !== want)
            wrong.push(`${charset} under ${other} ${count} ${name}: ${JSON.stringify(text?.slice(0, 8))}`);
        }
      }
    }
  }
  for (const [charset, bytes, cut, shifted, first, after] of CUT_THEN_SHIFTED) {
    for (const name of ['ReadToCRLF', 'ReadUntilMatch']) {
      const stream = Object.assign(new Stream(), { StringCharset: charset });
      stream.SetSourceBytes(bytes);
      const taken = stream.ReadNBytes(cut).length;
      stream.StringCharset = shifted;
      const got = [stream.ReadUntilMatch('C')];
      stream.StringCharset = charset;
      got.push(name === 'ReadToCRLF' ? stream.ReadToCRLF() : stream.ReadUntilMatch('GH\r\n'));
      if (taken !== cut || JSON.stringify(got) !== JSON.stringify([first, after]))
        wrong.push(`${charset} ${bytes.length} after ${cut} ${shifted} ${name}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('text read in one charset leaves the place of a UTF-16 unit or a character cut in another where Python has it', () => {
  const utf16 = (text) => Buffer.from(text, 'utf16le').toString('hex');
  // [bytes, bytes read first, charset and read in between, charset and read last, what Python reads from the
  // first character that starts after the bytes taken before]
  const rows = [
    ['d6d0cec4b1ed0d0a', 0, 'windows-1252', (s) => s.ReadUntilMatch('\u00d6'), 'gbk', (s) => s.ReadString(), '\u6587\u8868\r\n'],
    ['d6d0cec4b1ed0d0a', 1, 'windows-1252', (s) => s.ReadUntilMatch('\u00d0'), 'gbk', (s) => s.ReadToCRLF(), '\u6587\u8868\r\n'],
    ['61a4a4a4e50d0a', 0, 'windows-1252', (s) => s.ReadUntilMatch('a\u00a4'), 'big5', (s) => s.ReadToCRLF(), '\u6587\r\n'],
    ['61e4b8ade696870d0a', 0, 'windows-1252', (s) => s.ReadUntilMatch('a\u00e4'), 'utf-8', (s) => s.ReadToCRLF(), '\u6587\r\n'],
    [utf16('\u4e2dA\u{1f600}\u00e9\r\n'), 0, 'windows-1252', (s) => s.ReadUntilMatch('-'), 'utf-16le', (s) => s.ReadToCRLF(), 'A\u{1f600}\u00e9\r\n'],
    [utf16('\u4e2dA\u{1f600}\u00e9\r\n'), 0, 'gbk', (s) => s.ReadUntilMatch('A'), 'utf-16le', (s) => s.ReadToCRLF(), '\u{1f600}\u00e9\r\n'],
    [utf16('\u2d41\u4e2d\r\n'), 0, 'utf-8', (s) => s.ReadUntilMatch('A-'), 'utf-16le', (s) => s.ReadToCRLF(), '\u4e2d\r\n'],
  ];
  const wrong = [];
  for (const [hex, cut, between, read, last, readLast, want] of rows) {
    const stream = new Stream();
    stream.SetSourceBytes(Buffer.from(hex, 'hex'));
    if (cut) stream.ReadNBytes(cut);
    stream.StringCharset = between;
    const first = read(stream);
    stream.StringCharset = last;
    const got = readLast(stream);
    if (first === null || got !== want) wrong.push(`${hex} ${between} ${JSON.stringify(first)}, then ${last}: ${JSON.stringify(got)}`);
  }
  assert.deepEqual(wrong, []);
});

// Where the stream ends inside the character that a byte read cut, the bytes left of it are no text: the read
// fails on them, as on any character cut short. Where it ends at the cut, or after a whole rest, nothing is
// left, and the read gives no text, as at any end.
test('a text read where the stream ends inside the character that a byte read cut fails', () => {
  // [StringCharset, bytes, bytes taken, the text read after them (null: a failure)]
  const rows = [
    ['utf-8', '61f09f98', 2, null],
    ['utf-8', '61f09f98', 3, null],
    ['gb18030', '618130', 2, null],
    ['shift_jis', '6183', 2, ''],
    ['utf-8', '61c3', 2, ''],
    ['utf-8', '61c3a9', 2, ''],
  ];
  const wrong = [];
  for (const [StringCharset, hex, count, want] of rows) {
    for (const name of ['ReadString', 'ReadToCRLF']) {
      if (name === 'ReadToCRLF' && want !== null) continue;
      const stream = Object.assign(new Stream(), { StringCharset });
      stream.SetSourceBytes(Buffer.from(hex, 'hex'));
      stream.ReadNBytes(count);
      const got = [stream[name](), stream.LastMethodSuccess];
      if (JSON.stringify(got) !== JSON.stringify([want, want !== null])) wrong.push(`${StringCharset} ${hex} ${count} ${name}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// [bytes, the match, the bytes that follow the text read to it]: in UTF-7 the read ends where the match's
// character ends, so the base64 bytes of the character after it stay, with the shift that opens their run.
const UTF7_MATCH_ENDS = [
  ['b+Zyw-d\r\n', 'b', '+Zyw-d\r\n'],
  ['b+AGEAYgBj-d', 'a', 'AYgBj-d'],
  ['ab+Zyw-\r\n', '\u672c', '\r\n'],
];

test('in utf-7 a read to a match ends at the end of its character', () => {
  const wrong = [];
  for (const [text, match, rest] of UTF7_MATCH_ENDS) {
    for (const chunk of [1, 2, 3, 64]) {
      const stream = Object.assign(new Stream(), { StringCharset: 'utf-7', DefaultChunkSize: chunk });
      stream.SetSourceBytes(Buffer.from(text, 'latin1'));
      stream.ReadUntilMatch(match);
      const left = Buffer.from(stream.ReadNBytes(rest.length)).toString('latin1');
      if (left !== rest) wrong.push(`${JSON.stringify(text)} ${match} chunk ${chunk}: ${JSON.stringify(left)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('a byte read after a text read that stopped inside a character of a charset that shifts state gives its bytes', () => {
  // [StringCharset, bytes, DefaultChunkSize, the text read, the byte read after it, the text after that]
  const rows = [
    ['iso-2022-jp', '611b244230214 67c1b284262'.replace(/ /g, ''), 5, 'a', '30', '\u65e5b'],
    ['iso-2022-jp', '611b2442302146 7c1b284262'.replace(/ /g, ''), 7, 'a\u4e9c', '46', 'b'],
    ['hz-gb-2312', '617e7b56504e447e7d62', 4, 'a', '56', '\u6587b'],
    ['hz-gb-2312', '617e7b56504e447e7d62', 6, 'a\u4e2d', '4e', 'b'],
  ];
  const wrong = [];
  for (const [StringCharset, hex, DefaultChunkSize, text, byte, after] of rows) {
    const stream = Object.assign(new Stream(), { StringCharset, DefaultChunkSize });
    stream.SetSourceBytes(Buffer.from(hex, 'hex'));
    const got = [stream.ReadString(), Buffer.from(stream.ReadNBytes(1)).toString('hex')];
    const pieces = [];
    for (let n = 0; !stream.EndOfStream && n < 20; ++n) pieces.push(stream.ReadString() ?? '\ufffd');
    got.push(pieces.join(''));
    if (JSON.stringify(got) !== JSON.stringify([text, byte, after])) wrong.push(`${StringCharset} chunk ${DefaultChunkSize}: ${JSON.stringify(got)}`);
  }
  assert.deepEqual(wrong, []);
});
