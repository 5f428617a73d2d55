'use strict';

// Text received in charsets that shift state, in pieces that arrive apart, against Python's decoding of the
// whole stream: each receive reads in the state that the receives before it left, bytes received as bytes
// included.
const assert = require('node:assert/strict');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { python, startPeer, tempFolder } = require('../../support');
const { connect } = require('./support');
const { LONG_RUNS } = require('../../support/several_byte_runs');
const { CUT_THEN_SHIFTED } = require('../../support/cut_then_shifted');

let peer;
before(async () => (peer = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, 'pieces_server.py'), String(port)])));
after(() => peer.stop());

// [StringCharset, Python's codec, text]
const TEXTS = [
  ['iso-2022-jp', 'iso2022_jp', 'a\u4e9c\u5516x\r\n\u65e5\u672c|'],
  ['hz-gb-2312', 'hz', 'a\u4e2d\u6587D\r\n\u4e2dz'],
  ['utf-7', 'utf-7', 'a\u65e5\u672cb\r\n\u00e9-c'],
];
const ENCODED = python('print(json.dumps([t.encode(c).hex() for _, c, t in data]))', TEXTS);

// Each way of receiving text to the end of what came, or to a match in it. The match is a character that
// the text holds inside a shifted run, and the read gives the text up to and with it.
const READS = [
  ['ReceiveString', (s) => s.ReceiveString()],
  ['ReceiveStringMaxN', (s) => s.ReceiveStringMaxN(3)],
  ['ReceiveToCRLF', (s) => s.ReceiveToCRLF()],
  ['ReceiveUntilMatch', (s, text) => s.ReceiveUntilMatch([...text][2])],
];

// The first `split` bytes come and are read until nothing more is at hand, then the rest comes and the peer
// closes. A character or shift that the split cuts waits: the read that waits for it fails and keeps it.
function receivedInTwo(read, charset, bytes, split, text, between = () => '') {
  const socket = connect(peer.port, { StringCharset: charset, MaxReadIdleMs: 50 });
  const pieces = [];
  // At the end a read to a match leaves what follows the last match, which a ReceiveString then takes.
  const readAll = (last) => {
    for (let piece; pieces.length < 40 && (piece = read(socket, text)) !== null;) pieces.push(piece);
    for (let piece; last && pieces.length < 40 && (piece = socket.ReceiveString()) !== null;) pieces.push(piece);
  };
  if (split > 0) {
    socket.SendBytes(Buffer.from(`${bytes.subarray(0, split).toString('hex')}\n`));
    pieces.push(between(socket));
    readAll(false);
  }
  socket.SendBytes(Buffer.from(`${bytes.subarray(split).toString('hex')}\n\n`));
  readAll(true);
  socket.Close(1);
  return pieces.join('');
}

test('text receives in a charset that shifts state read on in the state that the receive before left', () => {
  const wrong = [];
  TEXTS.forEach(([charset, , text], row) => {
    const bytes = Buffer.from(ENCODED[row], 'hex');
    for (const [name, read] of READS) {
      for (let split = 0; split < bytes.length; ++split) {
        const got = receivedInTwo(read, charset, bytes, split, text);
        if (got !== text) wrong.push(`${name} ${charset} ${ENCODED[row]} at ${split}: ${JSON.stringify(got)}`);
      }
    }
  });
  assert.deepEqual(wrong, []);
});

// After "\x1b$B" of iso-2022-jp (a shift to pairs) bytes are taken as bytes; the text after them reads in the
// shifted state that they leave.
test('a byte receive moves the shift state past the bytes that it takes', () => {
  const bytes = Buffer.from('1b24423021302230231b284278', 'hex');
  const takes = [
    ['ReceiveBytesN', (s) => s.ReceiveBytesN(2).length],
    ['ReceiveBdN', (s) => s.ReceiveBdN(2, new (require('../../support').quorvan.BinData)())],
    ['ReceiveByte', (s) => s.ReceiveByte(true) && s.ReceiveByte(true)],
    ['ReceiveInt16', (s) => s.ReceiveInt16(true, true)],
    ['ReceiveUntilByte', (s) => s.ReceiveUntilByte(0x21).length],
  ];
  const wrong = [];
  for (const [name, take] of takes) {
    const socket = connect(peer.port, { StringCharset: 'iso-2022-jp', MaxReadIdleMs: 200 });
    socket.SendBytes(Buffer.from('1b2442\n'));
    const first = socket.ReceiveString();
    socket.SendBytes(Buffer.from(`${bytes.subarray(3).toString('hex')}\n\n`));
    const taken = take(socket);
    const rest = socket.ReceiveToCRLF() ?? socket.ReceiveString();
    if (first !== '' || !taken || rest !== '\u5516\u5a03x') wrong.push(`${name}: ${JSON.stringify([first, taken, rest])}`);
    socket.Close(1);
  }
  assert.deepEqual(wrong, []);
});

test('a pair that a receive cuts from its other byte is not read as two characters', () => {
  const socket = connect(peer.port, { StringCharset: 'iso-2022-jp', MaxReadIdleMs: 200 });
  socket.SendBytes(Buffer.from('1b2442302121\n\n'));
  const got = [socket.ReceiveString(), socket.ReceiveString()];
  socket.Close(1);
  // Python: an error after the first character.
  assert.deepEqual(got, ['\u4e9c', null]);
});

// In UTF-7 a byte receive that ends inside a base64 run leaves the decoder holding the first bits of the
// next character, which goes with the bytes, whatever the bits are: in "+AEEAQg-x" ("ABx") the bits after
// the "A" of the first four or five bytes are all zero, as those after the "c" of "+AGMAQg-x" ("cBx").
test('a UTF-7 character cut by a byte receive goes with the bytes, its held bits all zero too', () => {
  const wrong = [];
  for (const [hex, count, want] of [
    ['2b4145454151672d78', 4, 'x'],
    ['2b4145454151672d78', 5, 'x'],
    ['2b4145454151672d78', 6, 'x'],
    ['2b4145452d78', 4, 'x'],
    ['2b41474d4151672d78', 4, 'x'],
  ]) {
    const socket = connect(peer.port, { StringCharset: 'utf-7', MaxReadIdleMs: 200 });
    socket.SendBytes(Buffer.from(`${hex}\n\n`));
    const taken = socket.ReceiveBytesN(count);
    const pieces = [];
    for (let piece; pieces.length < 5 && (piece = socket.ReceiveString()) !== null;) pieces.push(piece);
    if (taken?.length !== count || pieces.join('') !== want) wrong.push(`${hex} after ${count}: ${JSON.stringify(pieces)}`);
    socket.Close(1);
  }
  assert.deepEqual(wrong, []);
});

// A write that fails gives the bytes back unread: the shift state stays where it was, and the text receive
// after it reads them in it (the pair before the shift back, not the ASCII "0!" after it).
test('ReceiveBytesToFile that cannot write keeps the shift state for the bytes it gives back', () => {
  const socket = connect(peer.port, { StringCharset: 'iso-2022-jp', MaxReadIdleMs: 200 });
  socket.SendBytes(Buffer.from('1b2442\n'));
  const first = socket.ReceiveString();
  socket.SendBytes(Buffer.from('30211b284278\n\n'));
  const folder = tempFolder();
  const written = socket.ReceiveBytesToFile(folder.path('missing/x.bin'));
  const rest = socket.ReceiveString();
  socket.Close(1);
  assert.deepEqual([first, written, rest], ['', false, '\u4e9cx']);
});

// A shift out among pairs of iso-2022-jp is a control; before ASCII it is no text, and a receive over it fails
// rather than giving nothing as success. In HZ a control inside a GB run is no text either.
test('a receive to a match over a shift out reads it as the decoder does', () => {
  // [StringCharset, bytes, receive, what it gives (null: it fails)]
  const rows = [
    ['iso-2022-jp', '1b24420e1b28427a414243', (s) => s.ReceiveUntilMatch('z'), '\x0ez'],
    ['iso-2022-jp', '0e7a414243', (s) => s.ReceiveUntilMatch('z'), null],
    ['iso-2022-jp', '0e41420f7a', (s) => s.ReceiveUntilMatch('z'), 'ﾁﾂz'],
    ['hz-gb-2312', '7e7b0e7e7d0d0a4142', (s) => s.ReceiveToCRLF(), null],
  ];
  const wrong = [];
  for (const [charset, hex, receive, want] of rows) {
    const socket = connect(peer.port, { StringCharset: charset, MaxReadIdleMs: 50 });
    socket.SendBytes(Buffer.from(`${hex}\n\n`));
    const got = receive(socket);
    if (got !== want || socket.LastMethodSuccess !== (want !== null)) wrong.push(`${charset} ${hex}: ${JSON.stringify(got)}`);
    socket.Close(1);
  }
  assert.deepEqual(wrong, []);
});

// A byte receive consumes its bytes and the text after it reads as if they had been decoded: the shift state
// and the units of UTF-16 and UTF-32 move past them, and a character or shift that it cut goes with it whole,
// however the peer's pieces fall and whichever receive reads the text.
test('text received after a byte receive that cuts a character, a mark or a shift reads on past the cut', () => {
  // [StringCharset, bytes, [bytes taken, the text after them]...]
  const rows = [
    ['utf-7', '612b4147454159672d620d0a', [2, 'abb\r\n'], [3, 'bb\r\n'], [4, 'bb\r\n'], [5, 'b\r\n']],
    ['utf-7', '2b3244336541412d0d0a7a0d0a', [2, '\r\nz\r\n'], [5, '\r\nz\r\n']],
    ['utf-16le', '610062000d000a00', [1, 'b\r\n'], [3, '\r\n']],
    ['utf-16le', '3dd800de62000d000a00', [1, 'b\r\n'], [2, 'b\r\n'], [3, 'b\r\n']],
    ['utf-16', 'fffe610062000d000a00', [3, 'b\r\n']],
    ['utf-32', 'fffe000061000000620000000d0000000a000000', [1, 'ab\r\n'], [5, 'b\r\n']],
    ['iso-2022-jp', '781b2442302130221b28420d0a', [2, '\u4e9c\u5516\r\n'], [5, '\u5516\r\n']],
    ['hz-gb-2312', '617e7b30217e7d0d0a', [2, '\u554a\r\n'], [4, '\r\n']],    ['utf-8', '61c3a9620d0a', [2, 'b\r\n']],
    ['utf-8', '61f09f9880620d0a', [2, 'b\r\n'], [4, 'b\r\n']],
    ['shift_jis', '61835c93fab1620d0a', [2, '\u65e5\uff71b\r\n'], [4, '\uff71b\r\n']],
    ['gb18030', '61d6d09439fc36a2e3620d0a', [2, '\u{1f600}\u20acb\r\n'], [4, '\u20acb\r\n'], [6, '\u20acb\r\n'], [8, 'b\r\n']],
  ];
  const drain = (socket, first) => {
    const pieces = [];
    for (let piece = first(socket); pieces.length < 20 && piece !== null; piece = socket.ReceiveString()) pieces.push(piece);
    return pieces.join('');
  };
  const reads = [
    ['ReceiveString', (s) => drain(s, (t) => t.ReceiveString())],
    ['ReceiveToCRLF', (s) => drain(s, (t) => t.ReceiveToCRLF())],
    ['ReceiveUntilMatch', (s, want) => drain(s, (t) => t.ReceiveUntilMatch([...want].at(-3) ?? '\r'))],
  ];
  const wrong = [];
  for (const [charset, hex, ...takes] of rows) {
    const bytes = Buffer.from(hex, 'hex');
    for (const [count, want] of takes) {
      for (const chunk of [1, 2, 3, 4, 64]) {
        const lines = [];
        for (let at = 0; at < bytes.length; at += chunk) lines.push(bytes.subarray(at, at + chunk).toString('hex'));
        for (const [name, read] of reads) {
          const socket = connect(peer.port, { StringCharset: charset, MaxReadIdleMs: 2000 });
          socket.SendBytes(Buffer.from(`${lines.join('\n')}\n\n`));
          const taken = socket.ReceiveBytesN(count);
          const got = read(socket, want);
          if (taken?.length !== count || got !== want) wrong.push(`${charset} ${hex} ${count} chunk ${chunk} ${name}: ${JSON.stringify(got)}`);
          socket.Close(1);
        }
      }
    }
  }
  assert.deepEqual(wrong, []);
});

test('a byte receive that cuts a character after a long run of several-byte characters is followed by the next one', () => {
  const wrong = [];
  for (const [charset, bytes, ...takes] of LONG_RUNS) {
    for (const [sizes, want] of takes) {
      for (const name of ['ReceiveString', 'ReceiveToCRLF']) {
        const socket = connect(peer.port, { StringCharset: charset, MaxReadIdleMs: 2000 });
        socket.SendBytes(Buffer.from(`${bytes.toString('hex')}\n\n`));
        for (const size of sizes) socket.ReceiveBytesN(size);
        const pieces = [];
        for (let piece; pieces.length < 5000 && (piece = socket[name]()) !== null;) pieces.push(piece);
        const got = pieces.join('');
        if (got !== want) wrong.push(`${charset} ${sizes.length} takes of ${sizes.at(-1)} ${name}: ${JSON.stringify(got.slice(0, 8))}`);
        socket.Close(1);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// The place of the cut is followed in each charset that was followed since the run outgrew the few bytes
// kept, through every byte receive after, whichever StringCharset it ran under: a StringCharset changed for
// one receive and back reads on at the character after the cut. One that comes into use only after the run
// outgrew them (other than utf-8, which its last bytes place) cannot place it: the text receive fails and
// leaves the bytes, never giving text from a guessed place.
test('a StringCharset changed part way through byte receives over a long run never gives text from the wrong place', () => {
  const wrong = [];
  const read = (socket, name) => {
    const pieces = [];
    for (let piece; pieces.length < 5000 && (piece = socket[name]()) !== null;) pieces.push(piece);
    return pieces.length === 0 ? null : pieces.join('');
  };
  for (const [charset, bytes, [[last], afterLast], , [[middle], afterMiddle]] of LONG_RUNS) {
    const others = ['utf-8', 'iso-8859-1', 'utf-16le', charset === 'big5' ? 'gbk' : 'big5'].filter((c) => c !== charset);
    for (const [count, want] of [[last, afterLast], [middle, afterMiddle]]) {
      for (const other of others) {
        for (const name of ['ReceiveString', 'ReceiveToCRLF']) {
          // Away and back: every receive is followed, the text is exact.
          const socket = connect(peer.port, { StringCharset: charset, MaxReadIdleMs: 2000 });
          socket.SendBytes(Buffer.from(`${bytes.toString('hex')}\n\n`));
          for (const [size, under] of [[count - 2, charset], [1, other], [1, charset]]) {
            socket.StringCharset = under;
            socket.ReceiveBytesN(size);
          }
          socket.StringCharset = charset;
          const got = read(socket, name);
          if (got !== want) wrong.push(`${charset} via ${other} ${count} ${name}: ${JSON.stringify(got?.slice(0, 8))}`);
          socket.Close(1);

          // Read in a charset that the receives did not follow: the exact text, or a failure that leaves
          // every byte after the cut.
          const late = connect(peer.port, { StringCharset: other, MaxReadIdleMs: 2000 });
          late.SendBytes(Buffer.from(`${bytes.toString('hex')}\n\n`));
          late.ReceiveBytesN(count);
          late.StringCharset = charset;
          const text = late[name]();
          const failed = text === null && !late.LastMethodSuccess;
          const left = failed ? late.ReceiveBytesN(bytes.length - count) : null;
          if (failed ? !Buffer.from(left ?? []).equals(bytes.subarray(count)) : (text + (read(late, name) ?? '')) !== want)
            wrong.push(`${charset} under ${other} ${count} ${name}: ${JSON.stringify(text?.slice(0, 8))}`);
          late.Close(1);
        }
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// A receive in a charset that shifts state, after a byte receive that cut a character of another, reads on
// from the cut byte in its own charset; the receive after it in the charset of the cut begins where that one
// ended, or at the character after the cut where it failed and left the bytes.
test('a receive in a charset that shifts state after a byte receive that cut a character loses nothing after it', () => {
  const takes = [
    ['ReceiveBytesN', (s, n) => s.ReceiveBytesN(n)?.length],
    ['ReceiveNBytesENC', (s, n) => (s.ReceiveNBytesENC(n, 'hex')?.length ?? 0) / 2],
  ];
  const shiftedReads = [
    ['ReceiveUntilMatch', (s) => s.ReceiveUntilMatch('C')],
    ['ReceiveStringMaxN', (s, want) => s.ReceiveStringMaxN(want.length)],
  ];
  const reads = [
    ['ReceiveToCRLF', (s) => s.ReceiveToCRLF()],
    ['ReceiveUntilMatch', (s) => s.ReceiveUntilMatch('GH\r\n')],
  ];
  const wrong = [];
  for (const [charset, bytes, cut, shifted, first, after] of CUT_THEN_SHIFTED) {
    for (const [takeName, take] of takes) {
      for (const [shiftedName, shiftedRead] of shiftedReads) {
        // A receive of a fixed count over bytes that are no text gives the text before them.
        if (shiftedName === 'ReceiveStringMaxN' && first === null) continue;
        for (const [readName, read] of reads) {
          const socket = connect(peer.port, { StringCharset: charset, MaxReadIdleMs: 2000 });
          socket.SendBytes(Buffer.from(`${bytes.toString('hex')}\n\n`));
          const taken = take(socket, cut);
          socket.StringCharset = shifted;
          const got = [shiftedRead(socket, first ?? '')];
          socket.StringCharset = charset;
          got.push(read(socket));
          if (taken !== cut || JSON.stringify(got) !== JSON.stringify([first, after]))
            wrong.push(`${charset} ${bytes.length} ${takeName}(${cut}) ${shifted} ${shiftedName} ${readName}: ${JSON.stringify(got)}`);
          socket.Close(1);
        }
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// After the peer closes, the rest of a character that a byte receive cut, whole or cut short, is no text: a
// text receive that finds nothing else fails as at a closed connection, and leaves the bytes.
test('a text receive that finds only the rest of a cut character before the peer closes fails', () => {
  // [StringCharset, bytes, bytes taken]
  const rows = [
    ['utf-8', '61c3a9', 2],
    ['utf-8', '61f09f98', 2],
    ['gb18030', '6181308130', 2],
    ['shift_jis', '61835c', 2],
  ];
  const wrong = [];
  for (const [charset, hex, count] of rows) {
    for (const name of ['ReceiveString', 'ReceiveStringMaxN']) {
      const socket = connect(peer.port, { StringCharset: charset, MaxReadIdleMs: 2000 });
      socket.SendBytes(Buffer.from(`${hex}\n\n`));
      socket.ReceiveBytesN(count);
      const got = [name === 'ReceiveString' ? socket.ReceiveString() : socket.ReceiveStringMaxN(10), socket.LastMethodSuccess];
      if (JSON.stringify(got) !== JSON.stringify([null, false])) wrong.push(`${charset} ${hex} ${count} ${name}: ${JSON.stringify(got)}`);
      socket.Close(1);
    }
  }
  assert.deepEqual(wrong, []);
});

// A receive over bytes that are no text gives the text before them, however the peer's pieces fall; a
// receive to a match or a line that fails on them leaves every byte it read, as every failed receive does.
test('a receive over bytes that are no text gives the text before them, and a failed one leaves the bytes', () => {
  // [StringCharset, bytes, receive, text before the bad bytes, what the receives give then (null: a failure),
  //  the bytes left after them]
  const rows = [
    ['hz-gb-2312', '617e7b307e7d620d0a', (s) => s.ReceiveString(), 'a\u5265', [null], null],
    ['iso-2022-jp', '610e7a0d0a770d0a', (s) => s.ReceiveToCRLF(), '', [null, null], '610e7a0d0a770d0a'],
    ['iso-2022-jp', '0e7a414243', (s) => s.ReceiveUntilMatch('z'), '', [null, null], '0e7a414243'],
  ];
  const wrong = [];
  for (const [charset, hex, receive, text, after, left] of rows) {
    const bytes = Buffer.from(hex, 'hex');
    for (const chunk of [1, 2, 3, 4, 5, 64]) {
      const lines = [];
      for (let at = 0; at < bytes.length; at += chunk) lines.push(bytes.subarray(at, at + chunk).toString('hex'));
      const socket = connect(peer.port, { StringCharset: charset, MaxReadIdleMs: 2000 });
      socket.SendBytes(Buffer.from(`${lines.join('\n')}\n\n`));
      // The text before the bad bytes may come in more than one piece; then the receives in turn.
      let got = '';
      let piece;
      while (got.length < text.length && (piece = receive(socket)) !== null) got += piece;
      const turns = [];
      for (let n = 0; n < after.length; ++n) turns.push(receive(socket));
      const kept = left === null ? null : Buffer.from(socket.ReceiveBytesN(left.length / 2) ?? []).toString('hex');
      if (got !== text || JSON.stringify(turns) !== JSON.stringify(after) || kept !== left)
        wrong.push(`${charset} ${hex} chunk ${chunk}: ${JSON.stringify([got, turns, kept])}`);
      socket.Close(1);
    }
  }
  assert.deepEqual(wrong, []);
});

test('in utf-7 a receive to a match ends at the end of its character', () => {
  // [bytes, the match, the bytes that follow the text received to it, the sizes of the pieces sent]. A shift
  // back after the match goes with it where it comes in the same piece.
  const rows = [
    ['b+Zyw-d\r\n', 'b', '+Zyw-d\r\n', [1, 3, 64]],
    ['b+AGEAYgBj-d', 'a', 'AYgBj-d', [1, 3, 64]],
    ['ab+Zyw-\r\n', '\u672c', '\r\n', [64]],
  ];
  const wrong = [];
  for (const [text, match, rest, chunks] of rows) {
    const bytes = Buffer.from(text, 'latin1');
    for (const chunk of chunks) {
      const lines = [];
      for (let at = 0; at < bytes.length; at += chunk) lines.push(bytes.subarray(at, at + chunk).toString('hex'));
      const socket = connect(peer.port, { StringCharset: 'utf-7', MaxReadIdleMs: 2000 });
      socket.SendBytes(Buffer.from(`${lines.join('\n')}\n\n`));
      socket.ReceiveUntilMatch(match);
      const left = Buffer.from(socket.ReceiveBytesN(rest.length)).toString('latin1');
      if (left !== rest) wrong.push(`${JSON.stringify(text)} ${match} chunk ${chunk}: ${JSON.stringify(left)}`);
      socket.Close(1);
    }
  }
  assert.deepEqual(wrong, []);
});

// A text receive in one charset that ends inside a character of another, after a byte receive that cut one
// in that other, moves the place of the cut: the text read after it in the other begins at its next whole
// character, as Python reads the stream there, or fails and leaves the bytes.
test('text received in another charset after a byte receive that cut a character moves the cut past its bytes', () => {
  // [charset of the byte receive and the last read, Python's codec, text] and the charsets read in between.
  const texts = [
    ['gbk', 'gbk', '\u4e02\u30a2\u8868\u5f20BCD\r\n', ['shift_jis', 'utf-8', 'euc-jp']],
    ['gb18030', 'gb18030', '\u4e02\u30a2\u8868\u5f20BCD\r\n', ['shift_jis', 'gbk']],
    ['euc-kr', 'euc_kr', '\uac00\ub098\ub2e4\ub77cBCD\r\n', ['euc-jp', 'shift_jis', 'gbk']],
    ['shift_jis', 'shift_jis', '\u30a2\u30a4\u8868\u65e5BCD\r\n', ['gbk', 'euc-kr']],
    ['euc-jp', 'euc_jp', '\u30a2\u30a4\u8868\u65e5BCD\r\n', ['shift_jis', 'gbk']],
    ['utf-8', 'utf-8', '\u00e9\u8868\u00e0\u5f20BCD\r\n', ['gbk', 'shift_jis']],
  ];
  const codecs = Object.fromEntries(texts.map(([charset, codec]) => [charset, codec]));
  const encoded = python('print(json.dumps([t.encode(c).hex() for c, t in data]))', texts.map(([, codec, text]) => [codec, text]));
  const rows = [];
  texts.forEach(([charset, , , others], n) => {
    const bytes = Buffer.from(encoded[n], 'hex');
    for (const other of others) {
      for (let cut = 1; cut < bytes.indexOf('BCD'); ++cut) {
        for (const [name, read] of [['ReceiveStringMaxN(1)', (s) => s.ReceiveStringMaxN(1)], ['ReceiveStringMaxN(2)', (s) => s.ReceiveStringMaxN(2)]]) {
          const socket = connect(peer.port, { StringCharset: charset, MaxReadIdleMs: 2000 });
          socket.SendBytes(Buffer.from(`${bytes.toString('hex')}\n\n`));
          const taken = socket.ReceiveBytesN(cut)?.length;
          socket.StringCharset = other;
          const between = read(socket);
          socket.StringCharset = charset;
          const last = socket.ReceiveToCRLF();
          const logged = last === null && socket.LastErrorText.length > 0;
          const left = last === null ? socket.ReceiveBytes()?.toString('hex') ?? '' : null;
          socket.Close(1);
          rows.push({ charset, other, hex: bytes.toString('hex'), cut, name, taken, between, last, left, logged });
        }
      }
    }
  });
  // Where the text in between stands: its bytes first found at or after the cut; the last read begins at
  // the first character of its own charset that starts at or after their end.
  const wrong = python(`import codecs
def starts(raw, codec):
    decoder = codecs.getincrementaldecoder(codec)()
    out = [0]
    for i in range(len(raw)):
        if decoder.decode(raw[i:i + 1]):
            out.append(i + 1)
    return out
# Code pages that read these charsets alike but for a few more characters.
ALIKE = {'shift_jis': ['shift_jis', 'cp932'], 'euc_kr': ['euc_kr', 'cp949'], 'gbk': ['gbk', 'gb18030'], 'euc_jp': ['euc_jp', 'euc_jis_2004']}
wrong = []
for r, codec, other in data:
    raw = bytes.fromhex(r['hex'])
    at = r['cut']
    if r['between'] is not None:
        at = None
        for name in ALIKE.get(other, [other]):
            try:
                piece = r['between'].encode(name)
            except UnicodeEncodeError:
                continue
            found = raw.find(piece, r['cut'])
            if found >= 0:
                at = found + len(piece)
                break
        # A character that a code page writes with other bytes than those that it reads.
        for begin in range(r['cut'], r['cut'] + 4):
            for end in range(begin + 1, min(len(raw), begin + 8) + 1):
                for name in ALIKE.get(other, [other]):
                    try:
                        if at is None and raw[begin:end].decode(name) == r['between']:
                            at = end
                    except UnicodeDecodeError:
                        pass
    if at is None or r['taken'] != r['cut']:
        wrong.append([r, 'between'])
        continue
    begin = min(s for s in starts(raw, codec) if s >= at)
    want = raw[begin:].decode(codec)
    if r['last'] is None:
        if r['left'] != raw[at:].hex() or not r['logged']:
            wrong.append([r, 'bytes lost'])
    elif r['last'] != want:
        wrong.append([r, want])
print(json.dumps(wrong, ensure_ascii=False))`, rows.map((r) => [r, codecs[r.charset], codecs[r.other] ?? r.other.replace('-', '_')]));
  assert.deepEqual(wrong.map(([r, want]) => `${r.charset} ${r.cut} ${r.other} ${r.name} ${JSON.stringify(r.between)}: ${JSON.stringify(r.last)}, want ${JSON.stringify(want)}`), []);
});

test('a text receive up to a byte in one charset takes that byte too, so a read in another charset after a cut begins at its next character', () => {
  // [charset of the byte receive and the last read, bytes, cut, charset in between, the byte, what Python reads last]
  const rows = [
    ['shift_jis', '41a5815f955c4243440d0a', 3, 'windows-1252', 0x5c, 'BCD\r\n'],
    ['euc-kr', '41b0a1c7d1a4b94243440d0a', 2, 'windows-1252', 0xd1, '\u3149BCD\r\n'],
    ['euc-kr', '41b0a1c7d1a4b94243440d0a', 4, 'utf-8', 0xb9, 'BCD\r\n'],
    ['gbk', '418140b1ed514243440d0a', 2, 'windows-1252', 0x51, 'BCD\r\n'],
    ['utf-8', '41c3a9e697a5e282ac4243440d0a', 2, 'windows-1252', 0x97, '\u20acBCD\r\n'],
  ];
  const wrong = [];
  for (const [charset, hex, cut, other, byte, want] of rows) {
    const socket = connect(peer.port, { StringCharset: charset, MaxReadIdleMs: 2000 });
    socket.SendBytes(Buffer.from(`${hex}\n\n`));
    socket.ReceiveBytesN(cut);
    socket.StringCharset = other;
    const between = socket.ReceiveStringUntilByte(byte);
    socket.StringCharset = charset;
    const last = socket.ReceiveToCRLF();
    socket.Close(1);
    if (between === null || last !== want) wrong.push(`${charset} ${hex} cut ${cut}, ${other} up to ${byte}: ${JSON.stringify(last)}`);
  }
  assert.deepEqual(wrong, []);
});

test('text received in a charset of one-byte units, or none before a byte, leaves the place of a UTF-16 unit or a character cut in another charset where Python has it', () => {
  const utf16 = (text) => Buffer.from(text, 'utf16le').toString('hex');
  // [bytes, bytes received first, charset and receive in between, charset and receive last, what Python reads
  // from the first character that starts after the bytes taken before]
  const rows = [
    [utf16('\u4e2dA\u{1f600}\u00e9\r\n'), 0, 'windows-1252', (s) => s.ReceiveStringUntilByte(0x00), 'utf-16le', (s) => s.ReceiveStringMaxN(4), '\u{1f600}'],
    // The text before the byte ends with one below '0'.
    [utf16('\u2d41\u4e2d\r\n'), 0, 'windows-1252', (s) => s.ReceiveStringUntilByte(0x4e), 'utf-16le', (s) => s.ReceiveToCRLF(), '\r\n'],
    [utf16('\u4e2dA\u{1f600}\u00e9\r\n'), 0, 'windows-1252', (s) => s.ReceiveStringMaxN(1), 'utf-16le', (s) => s.ReceiveStringMaxN(3), 'A'],
    [utf16('\u4e2dA\u{1f600}\u00e9\r\n'), 0, 'gbk', (s) => s.ReceiveUntilMatch('A'), 'utf-16le', (s) => s.ReceiveToCRLF(), '\u{1f600}\u00e9\r\n'],
    // No text comes before the byte: the character that the first byte started is still cut.
    ['d6d0cec4b1ed420d0a', 1, 'utf-8', (s) => s.ReceiveStringUntilByte(0xd0), 'gbk', (s) => s.ReceiveToCRLF(), '\u6587\u8868B\r\n'],
    ['d6d0cec4b1ed0d0a', 1, 'utf-8', (s) => s.ReceiveStringUntilByte(0xd0), 'gbk', (s) => s.ReceiveToCRLF(), '\u6587\u8868\r\n'],
    ['a4a4a4e5420d0a', 1, 'windows-1252', (s) => s.ReceiveStringUntilByte(0xa4), 'big5', (s) => s.ReceiveToCRLF(), '\u6587B\r\n'],
  ];
  const wrong = [];
  for (const [hex, cut, between, receive, last, read, want] of rows) {
    const socket = connect(peer.port, { MaxReadIdleMs: 2000 });
    socket.SendBytes(Buffer.from(`${hex}\n\n`));
    if (cut) socket.ReceiveBytesN(cut);
    socket.StringCharset = between;
    const first = receive(socket);
    socket.StringCharset = last;
    const got = read(socket);
    socket.Close(1);
    if (first === null || got !== want) wrong.push(`${hex} ${between} ${JSON.stringify(first)}, then ${last}: ${JSON.stringify(got)}`);
  }
  assert.deepEqual(wrong, []);
});
