'use strict';

const assert = require('node:assert/strict');
const { before, test } = require('node:test');
const { quorvan, fails, patternBytes, python, runTask, startNodePeer, succeeds, tempFolder, until } = require('../../support');
const { MULTIBYTE_MATCHES } = require('../../support/multibyte_matches');
const { connect, listen, newSocket, patience, socketPair, startEchoServer } = require('./support');

const hex = (text) => Buffer.from(text.replaceAll(' ', ''), 'hex');

let echo;
before(async () => (echo = await startEchoServer()));

test('every send form puts the expected bytes on the wire', () => {
  const binData = new quorvan.BinData();
  binData.AppendEncoded('00010203040506070809', 'hex');
  const builder = new quorvan.StringBuilder();
  builder.Append('é');

  const cases = [
    [(s) => s.SendBytes(hex('00ff')), '00ff'],
    [(s) => s.SendBd(binData, 7, 100), '070809'],
    [(s) => s.SendBd(binData, 2, 2), '0203'],
    [(s) => s.SendBd(binData, 8, 0), '0809'],
    [(s) => s.SendBytesENC('AQI=', 'base64'), '0102'],
    [(s) => s.SendString('é€'), 'e980'],
    [(s) => s.SendSb(builder), 'c3a9', { StringCharset: 'utf-8' }],
    [(s) => s.SendString('a😀'), '6100 3dd8 00de', { StringCharset: 'utf-16' }],
    [(s) => s.SendByte(0x1ff), 'ff'],
    [(s) => s.SendInt16(0x1234, true), '1234'],
    [(s) => s.SendInt16(0x1234, false), '3412'],
    [(s) => s.SendInt32(-2, true), 'fffffffe'],
    [(s) => s.SendCount(256), '00010000'],
    [(s) => s.SendCount(256), '00000100', { BigEndian: false }],
  ];
  for (const [send, expected, properties] of cases) {
    const socket = connect(echo.port, properties);
    succeeds(socket, send(socket) && socket.SendByte(0x7e));
    assert.deepEqual(socket.ReceiveUntilByte(0x7e), hex(`${expected} 7e`), String(send));
  }
});

test('every receive form takes its part of one stream', () => {
  const socket = connect(echo.port);
  const binData = new quorvan.BinData();
  const numbers = hex('fe fe fffe fffe 01020304 00000100 ff');
  socket.SendBytes(Buffer.concat([Buffer.from('one\r\ntwo--abcdef;x\ny;12'), numbers, Buffer.from('rest')]));

  assert.equal(socket.ReceiveToCRLF(), 'one\r\n');
  assert.equal(socket.ReceiveUntilMatch('--'), 'two--');
  assert.equal(socket.ReceiveBytesN(0).length, 0);
  assert.equal(socket.ReceiveBytesN(2).toString(), 'ab');
  assert.equal(socket.ReceiveNBytesENC(2, 'hex'), '6364');
  assert.equal(socket.ReceiveStringUntilByte(0x3b), 'ef');
  assert.ok(socket.ReceiveUntilByteBd(10, binData) && socket.ReceiveBdN(2, binData));
  assert.equal(binData.GetString('utf-8'), 'x\ny;');
  assert.equal(socket.ReceiveStringMaxN(2), '12');

  const integers = [
    [() => socket.ReceiveByte(true), 254],
    [() => socket.ReceiveByte(false), -2],
    [() => socket.ReceiveInt16(true, false), -2],
    [() => socket.ReceiveInt16(false, true), 0xfeff],
    [() => socket.ReceiveInt32(false), 0x04030201],
  ];
  for (const [receive, expected] of integers) assert.equal(receive() && socket.ReceivedInt, expected);
  assert.equal(socket.ReceiveCount(), 65536);
  assert.deepEqual(socket.ReceiveUntilByte(300), hex('ff'));

  const folder = tempFolder();
  succeeds(socket, socket.ReceiveBytesToFile(folder.write('out', 'the ')));
  assert.equal(folder.read('out', 'utf8'), 'the rest');
  assert.equal(socket.ReceivedCount, 42);
});

test('a refused call says why', () => {
  const socket = connect(echo.port);
  const cases = [
    [newSocket(), (s) => s.SendByte(1), 'SendFailReason', 2, 'No connection is established'],
    [newSocket(), (s) => s.ReceiveString(), 'ReceiveFailReason', 2, 'No connection is established'],
    [socket, (s) => s.SendString(''), 'SendFailReason', 4, 'Size of data to send is zero.'],
    [socket, (s) => s.SendBd(new quorvan.BinData(), 0, 0), 'SendFailReason', 4, 'Nothing to send.'],
    [socket, (s) => s.SendString('日本'), 'SendFailReason', 11, 'The text holds what StringCharset cannot carry.'],
    [socket, (s) => s.ReceiveStringMaxN(0), 'ReceiveFailReason', 4, 'maxBytes is 0'],
    [socket, (s) => s.ReceiveUntilMatch(''), 'ReceiveFailReason', 4, 'Match string is zero length.'],
  ];
  for (const [target, call, property, code, reason] of cases) {
    fails(target, call(target), reason);
    assert.deepEqual([target[property], target.LastMethodFailed], [code, true], reason);
  }
});

test('the counts and the encoded send fail with LastMethodSuccess false, in their tasks too', async () => {
  const [socket, peer] = socketPair();
  const [closed, closing] = socketPair();
  closing.SendString('ab');
  closing.Close(1);
  const listener = listen();
  const taken = listener.ListenPort;
  const rows = [
    [newSocket, 'ReceiveCount', [], -1, 'No connection is established'],
    [() => closed, 'ReceiveCount', [], -1, 'closed'],
    [newSocket, 'SelectForReading', [0], -1],
    [newSocket, 'SelectForWriting', [0], -1],
    [newSocket, 'BindAndListenPortRange', [taken, taken, 5], -1, 'Failed to find usable port in range'],
    [() => socket, 'SendBytesENC', ['zz', 'hex'], false, 'Failed to decode'],
    [newSocket, 'SendBytesENC', ['AQI=', 'base64'], false, 'No connection is established'],
  ];
  for (const [target, name, args, failure, reason] of rows) {
    const object = target();
    assert.equal(object[name](...args), failure, name);
    assert.equal(object.LastMethodSuccess, false, name);
    if (reason) assert.match(object.LastErrorText, new RegExp(reason), name);
    if (!object[`${name}Async`]) continue;
    const task = target()[`${name}Async`](...args);
    await runTask(task);
    const result = failure === false ? task.GetResultBool() : task.GetResultInt();
    assert.deepEqual([result, task.TaskSuccess], [failure, false], `${name}Async`);
  }
  succeeds(socket, socket.SendBytesENC('AQI=', 'base64'));
  assert.equal(peer.ReceiveBytesN(2).toString('hex'), '0102');
  listener.Close(1);
});

test('a failed read loses nothing, even after the peer has closed', () => {
  const data = new quorvan.BinData();
  data.AppendString('before', 'utf-8');
  const reads = [
    (s) => s.ReceiveBytesN(4_000_000_000),
    (s) => s.ReceiveBytesN(10),
    (s) => s.ReceiveBdN(10, data),
    (s) => s.ReceiveUntilByteBd(0, data),
    (s) => s.ReceiveInt32(true),
    (s) => s.ReceiveStringMaxN(10),
    (s) => s.ReceiveUntilByte(0),
    (s) => s.ReceiveStringUntilByte(0),
    (s) => s.ReceiveToCRLF(),
  ];
  const [socket, peer] = socketPair();
  peer.SendString('abc');
  while (!socket.PollDataAvailable());

  socket.MaxReadIdleMs = 5;
  // ReceiveStringMaxN gives the whole characters held without a wait (a cut one: see below).
  const waits = reads.filter((read) => !String(read).includes('ReceiveStringMaxN'));
  for (const read of waits) {
    fails(socket, read(socket));
    assert.equal(socket.ReceiveFailReason, 5, String(read));
    assert.equal(data.GetString('utf-8'), 'before', String(read));
  }

  peer.Close(1);
  socket.MaxReadIdleMs = patience;
  // ReceiveStringMaxN gives what is left once the peer has closed.
  for (const read of waits) {
    fails(socket, read(socket));
    assert.equal(socket.ReceiveFailReason, 10, String(read));
    assert.equal(data.GetString('utf-8'), 'before', String(read));
  }
  assert.equal(socket.IsConnected, false);
  assert.equal(socket.ReceiveStringMaxN(2), 'ab');
  assert.equal(socket.ReceiveString(), 'c');

  fails(socket, socket.ReceiveString(), 'Socket connection closed.');
  fails(socket, socket.ReceiveString(), 'No connection is established');
});

test('a character that is split between reads comes out whole', () => {
  const cases = [
    ['utf-8', '61 f09f', '9880', '😀'],
    ['utf-16', '6100 3dd8 00', 'de', '😀'],
    ['utf-16be', '0061 d83d', 'de00', '😀'],
    ['utf-32', '61000000 00f6', '0100', '😀'],
    ['shift_jis', '61 93', 'fa', '日'],
  ];
  for (const [StringCharset, first, second, character] of cases) {
    const [socket, peer] = socketPair({ StringCharset });
    peer.SendBytes(hex(first));
    assert.equal(socket.ReceiveString(), 'a', StringCharset);

    peer.SendBytes(hex(second));
    const builder = new quorvan.StringBuilder();
    succeeds(socket, socket.ReceiveSb(builder));
    assert.equal(builder.GetAsString(), character, StringCharset);
  }
});

test('ReceiveStringMaxN gives a character longer than maxBytes whole, and the rest after the peer closes', async () => {
  // A peer that writes the bytes of the hexadecimal line it is sent, then closes.
  const writer = await startNodePeer(() =>
    require('net').createServer((c) => c.on('error', () => {}).once('data', (line) => c.end(Buffer.from(line.toString().trim(), 'hex')))));
  // [StringCharset, Python's codec, bytes, maxBytes]
  const rows = [
    ['utf-8', 'utf-8', '6162636465', 3],
    ['utf-8', 'utf-8', '61 f09f9880', 3],
    ['utf-8', 'utf-8', 'c3a9 62', 1],
    ['utf-16', 'utf-16-le', '6100 3dd8 00de 6200', 3],
    ['utf-32', 'utf-32-le', '00f60100 62000000', 2],
    ['shift_jis', 'shift_jis', '93fa 61', 1],
    ['windows-1252', 'cp1252', '80 61 62', 2],
  ];
  const want = python('print(json.dumps([bytes.fromhex(h).decode(c) for c, h in data]))', rows.map(([, codec, bytes]) => [codec, bytes.replaceAll(' ', '')]));
  const wrong = [];
  rows.forEach(([StringCharset, , bytes, maxBytes], row) => {
    const socket = connect(writer.port, { StringCharset });
    succeeds(socket, socket.SendBytes(Buffer.from(`${bytes.replaceAll(' ', '')}\n`)));
    const pieces = [];
    for (let piece; (piece = socket.ReceiveStringMaxN(maxBytes)) !== null && pieces.length < 20;) pieces.push(piece);
    // Each piece is at most maxBytes long, or one character.
    const long = pieces.filter((piece) => [...piece].length > 1 && Buffer.byteLength(piece) > maxBytes && StringCharset === 'utf-8');
    if (pieces.join('') !== want[row] || long.length > 0) wrong.push(`${StringCharset} ${bytes} by ${maxBytes}: ${JSON.stringify(pieces)}`);
    socket.Close(1);
  });
  assert.deepEqual(wrong, []);
});

test("received bytes under a name that says the byte order are text from the first byte, as Python's codec reads them", () => {
  // The bytes of a mark of either order first, and in "utf-16" a mark that goes.
  const rows = [
    ['utf-16le', 'utf-16-le', 'feff7800'], ['utf-16le', 'utf-16-le', 'fffe7800'], ['utf-16be', 'utf-16-be', 'fffe0078'],
    ['utf-32le', 'utf-32-le', 'feff000078000000'], ['utf-16', 'utf-16', 'feff0078'],
  ];
  const want = python('print(json.dumps([bytes.fromhex(h).decode(c) for c, h in data]))', rows.map(([, codec, bytes]) => [codec, bytes]));
  const wrong = rows.filter(([StringCharset, , bytes], i) => {
    const [socket, peer] = socketPair({ StringCharset });
    peer.SendBytes(hex(bytes));
    return socket.ReceiveString() !== want[i];
  });
  assert.deepEqual(wrong.map(([charset, , bytes]) => `${charset} ${bytes}`), []);
});

test('under "utf-16" and "utf-32" the first text of a connection gives the order for all of it, as Python\'s codec reads the whole', () => {
  // Each piece arrives in a read of its own; only the stream's first bytes can be a mark.
  const rows = [
    ['utf-16', 'utf-16', 'feff 0078 0041'], ['unicode', 'utf-16', 'feff 0078 0041'],
    ['utf-16', 'utf-16', '7800 feff 4100'], ['utf-16', 'utf-16', 'fffe 7800 fffe'], ['utf-16', 'utf-16', '0000 feff 7800'],
    ['utf-32', 'utf-32', '0000feff 00000078 00000041'], ['utf-32', 'utf-32', 'fffe0000 78000000 fffe0000'],
    ['utf-16be', 'utf-16-be', 'feff 0078'],
    // A surrogate pair split between reads, in the order the mark gave.
    ['unicode', 'utf-16', 'feff 0061 d83d de00 0062'],
  ];
  const want = python('print(json.dumps([bytes.fromhex(h).decode(c) for c, h in data]))', rows.map(([, codec, pieces]) => [codec, pieces.replaceAll(' ', '')]));
  const wrong = rows.filter(([StringCharset, , pieces], i) => {
    const [socket, peer] = socketPair({ StringCharset });
    const got = pieces.split(' ').map((piece) => (peer.SendBytes(hex(piece)), socket.ReceiveString()));
    return got.join('') !== want[i];
  });
  assert.deepEqual(wrong.map(([charset, , pieces]) => `${charset} ${pieces}`), []);
});

test('under "utf-16" and "utf-32" a match and a byte to stop at are in the order of the received text', () => {
  const reads = [
    ['ToCRLF', (s) => s.ReceiveToCRLF(), ''],
    ['UntilMatch', (s) => s.ReceiveUntilMatch('\r\n'), ''],
    ['UntilByte', (s) => s.ReceiveStringUntilByte(10), '\n'],
  ];
  // The last row's mark came with an earlier text; the stray byte of a little-endian line stays no longer.
  const rows = [
    ['utf-16', 'utf-16', '', 'feff0078000d000a 0041'], ['utf-32', 'utf-32', '', '0000feff000000780000000d0000000a 00000041'],
    ['utf-16', 'utf-16', '', '78000d000a00 4100'], ['utf-16', 'utf-16', 'feff0079', '0078000d000a 0041'],
  ];
  const want = python('print(json.dumps([bytes.fromhex(h).decode(c) for c, h in data]))', rows.map(([, codec, first, line]) => [codec, (first + line).split(' ')[0]]));
  const wrong = [];
  rows.forEach(([StringCharset, , first, line], i) => {
    for (const [name, read, leftOut] of reads) {
      const [socket, peer] = socketPair({ StringCharset });
      peer.SendBytes(hex(first));
      const before = first ? socket.ReceiveString() : '';
      peer.SendBytes(hex(line));
      const got = [before + read(socket), socket.ReceiveString()];
      if (got[0] !== want[i].slice(0, want[i].length - leftOut.length) || got[1] !== 'A') wrong.push(`${name} ${StringCharset} ${first}${line}: ${JSON.stringify(got)}`);
    }
  });
  assert.deepEqual(wrong, []);
});

test('a match of U+0000 after a character whose last byte is zero is the character after it', () => {
  const rows = [['utf-16', '610000006200', 'a\0'], ['utf-16le', '610000006200', 'a\0'], ['utf-32', '610000000000000062000000', 'a\0']];
  const wrong = rows.filter(([StringCharset, bytes, want]) => {
    const [socket, peer] = socketPair({ StringCharset });
    peer.SendBytes(hex(bytes));
    return socket.ReceiveUntilMatch('\0') !== want;
  });
  assert.deepEqual(wrong, []);
});

test('a match in UTF-16 starts on a character', () => {
  const socket = connect(echo.port, { StringCharset: 'utf-16' });
  const line = '\u0d41\u0a00\u4100\r\n';
  socket.SendString(`${line}next`);
  assert.equal(socket.ReceiveToCRLF(), line);

  // A peer that closes before the match leaves what it sent readable.
  const [near, far] = socketPair({ StringCharset: 'utf-16' });
  far.SendBytes(hex('6100 0d00'));
  far.Close(1);
  fails(near, near.ReceiveToCRLF(), 'Failed to receive to matching bytes.');
  assert.deepEqual(near.ReceiveBytesN(4), hex('6100 0d00'));
});

test('a match or a byte to stop at is a character, never a byte inside one, in every split of the bytes', () => {
  const wrong = [];
  for (const { charset, match, bytes, upToMatch, after } of MULTIBYTE_MATCHES) {
    const reads = [['UntilMatch', (s) => s.ReceiveUntilMatch(match), upToMatch]];
    if (match.length === 1 && match.charCodeAt(0) < 0x80) reads.push(['UntilByte', (s) => s.ReceiveStringUntilByte(match.charCodeAt(0)), upToMatch.slice(0, -1)]);
    for (const [name, read, want] of reads) {
      for (let split = 0; split <= bytes.length; ++split) {
        const [socket, peer] = socketPair({ StringCharset: charset });
        peer.SendBytes(bytes.subarray(0, split));
        peer.SendBytes(bytes.subarray(split));
        peer.Close(1);
        const got = [read(socket), socket.ReceiveString()];
        if (got[0] !== want || got[1] !== after) wrong.push(`${name} ${charset} ${bytes.toString('hex')} at ${split}: ${JSON.stringify(got)}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

test('one thread sends on a clone while another receives', async () => {
  const bytes = patternBytes(24 << 20);
  const socket = connect(echo.port);
  const sending = runTask(socket.CloneSocket().SendBytesAsync(bytes));

  const percents = [];
  socket.PercentDone = (percent) => void percents.push(percent);
  assert.ok(succeeds(socket, socket.ReceiveBytesN(bytes.length)).equals(bytes));
  assert.equal((await sending).GetResultBool(), true);
  assert.equal(percents.at(-1), 100);
  assert.ok(socket.RcvBytesPerSec > 0 && socket.SendBytesPerSec > 0);
});

test('closing a clone ends the wait of the original', async () => {
  const [socket] = socketPair();
  const clone = socket.CloneSocket();
  const receiving = runTask(socket.ReceiveBytesAsync());
  clone.Close(1);
  await receiving;
  assert.equal(socket.ReceiveFailReason, 10);
});

test('a reset, a full pipe and an abort each have their code', async () => {
  const rude = await startNodePeer(() => require('net').createServer((c) => c.once('data', () => c.resetAndDestroy())));
  const reset = connect(rude.port);
  reset.SendByte(1);
  fails(reset, reset.ReceiveBytes(), 'WSAECONNRESET');
  assert.equal(reset.ReceiveFailReason, 7);
  fails(reset, reset.SendByte(1));
  assert.equal(reset.SendFailReason, 7);

  const [socket, silent] = socketPair({ MaxSendIdleMs: 20, SoSndBuf: 8192 });
  fails(socket, socket.SendBytes(Buffer.alloc(32 << 20)), 'Socket send idle timeout');
  assert.equal(socket.SendFailReason, 5);

  let heartbeats = 0;
  Object.assign(socket, { HeartbeatMs: 1, AbortCheck: () => ++heartbeats === 3 });
  fails(socket, socket.ReceiveToCRLF(), 'aborted by application');
  assert.equal(socket.ReceiveFailReason, 6);

  socket.AbortCheck = () => true;
  fails(socket, socket.SendByte(1));
  assert.equal(socket.SendFailReason, 6);
  assert.ok(silent.IsConnected);
});

test('a task that waits can be aborted', async () => {
  const [socket, silent] = socketPair();
  let done = false;
  runTask(socket.ReceiveStringAsync()).then(() => (done = true));
  await until(() => ((socket.AbortCurrent = true), done));
  assert.equal(socket.ReceiveFailReason, 6);
  assert.ok(silent.IsConnected);
});

test('a throttle sets a least duration', () => {
  for (const throttle of ['BandwidthThrottleUp', 'BandwidthThrottleDown']) {
    const socket = connect(echo.port, { [throttle]: 100_000 });
    const start = performance.now();
    socket.SendBytes(Buffer.alloc(40_000));
    assert.equal(socket.ReceiveBytesN(40_000).length, 40_000);
    assert.ok(performance.now() - start > 250, throttle);
  }
});

test('the session log shows each byte once', () => {
  const socket = connect(echo.port, { KeepSessionLog: true });
  socket.SendString('one\r\ntwo');
  socket.ReceiveToCRLF();
  socket.ReceiveBytesN(3);
  assert.match(socket.SessionLog, /^\s*SendString.*one\\r\\n\s*two\s+ReceiveUntilMatch.*one\\r\\n\s+ReceiveN.*two\s*$/s);

  socket.SessionLogEncoding = 'hex';
  assert.match(socket.SessionLog, /6F6E/);
  socket.ClearSessionLog();
  assert.equal(socket.SessionLog.trim(), '');
});

test('ReceiveStringMaxN gives the whole characters held at once, and fails for a cut one only when nothing more comes', () => {
  // [StringCharset, Python's codec, bytes held]: put back by a count that ran out, then by a file write
  // that failed, and read in takes of at most 100 bytes until the wait for more ends.
  const rows = [
    ['utf-8', 'utf-8', '68656c6c6f'], ['utf-8', 'utf-8', '61 c3a9 62'], ['utf-16', 'utf-16', 'feff 0061 00e9'],
    ['utf-32le', 'utf-32-le', '61000000 e9000000'], ['shift_jis', 'shift_jis', '93fa 61'], ['iso-2022-jp', 'iso2022_jp', '1b2442 467c 1b2842 78'],
  ];
  const want = python('print(json.dumps([bytes.fromhex(h).decode(c) for c, h in data]))', rows.map(([, codec, bytes]) => [codec, bytes.replaceAll(' ', '')]));
  const folder = tempFolder();
  const wrong = [];
  rows.forEach(([StringCharset, , bytes], row) => {
    const [socket, peer] = socketPair({ StringCharset, MaxReadIdleMs: 300 });
    const held = hex(bytes);
    peer.SendBytes(held);
    const binData = new quorvan.BinData();
    const counted = socket.ReceiveBdN(held.length + 1, binData);
    const written = socket.ReceiveBytesToFile(folder.path('missing/x'));
    const pieces = [];
    for (let piece; pieces.length < 10 && (piece = socket.ReceiveStringMaxN(100)) !== null;) pieces.push(piece);
    if (counted || written || pieces.join('') !== want[row]) wrong.push(`${StringCharset} ${bytes}: ${counted} ${written} ${JSON.stringify(pieces)}`);
    socket.Close(1);
    peer.Close(1);
  });
  assert.deepEqual(wrong, []);

  // A character that the bytes held cut: the whole ones before it come, then the wait ends with the reason,
  // and the cut character comes whole with its rest.
  const [socket, peer] = socketPair({ StringCharset: 'utf-8', MaxReadIdleMs: 300 });
  peer.SendBytes(hex('6162 c3'));
  assert.equal(socket.ReceiveBdN(4, new quorvan.BinData()), false);
  assert.equal(socket.ReceiveStringMaxN(100), 'ab');
  assert.equal(socket.ReceiveStringMaxN(100), null);
  assert.equal(socket.ReceiveFailReason, 5);
  assert.match(socket.LastErrorText, /The bytes end inside a character/);
  peer.SendBytes(hex('a9'));
  assert.equal(socket.ReceiveStringMaxN(100), '\u00e9');
});

test('under "utf-16" and "utf-32" a mark that a byte receive took gives the order of the text after it', () => {
  // [StringCharset, bytes, how many a byte receive takes first, the text after them]
  const rows = [
    ['utf-16', 'feff 0061 0062', 2, 'ab'], ['utf-16', 'feff 0061 0062', 1, 'ab'], ['utf-16', 'feff 0061 0062', 4, 'b'],
    ['utf-16', 'fffe 6100 6200', 2, 'ab'], ['unicode', 'feff 0061 0062', 2, 'ab'],
    ['utf-32', '0000feff 00000061 00000062', 4, 'ab'], ['utf-32', '0000feff 00000061 00000062', 2, 'ab'],
    ['utf-32', '0000feff 00000061 00000062', 8, 'b'], ['utf-32', 'fffe0000 61000000 62000000', 4, 'ab'],
  ];
  // Each byte receive that can take the count.
  const takes = [
    ['ReceiveBytesN', (s, n) => s.ReceiveBytesN(n) !== null],
    ['ReceiveBdN', (s, n) => s.ReceiveBdN(n, new quorvan.BinData())],
    ['ReceiveNBytesENC', (s, n) => s.ReceiveNBytesENC(n, 'hex') !== null],
  ];
  const wrong = [];
  for (const [StringCharset, bytes, count, want] of rows) {
    for (const [name, take] of takes) {
      const [socket, peer] = socketPair({ StringCharset, MaxReadIdleMs: 300 });
      peer.SendBytes(hex(bytes));
      // All of them held first: a count that runs out gives them back.
      const early = socket.ReceiveBdN(hex(bytes).length + 1, new quorvan.BinData());
      const taken = take(socket, count);
      const text = socket.ReceiveString();
      if (early || !taken || text !== want) wrong.push(`${name}(${count}) ${StringCharset} ${bytes}: ${JSON.stringify(text)}`);
      socket.Close(1);
      peer.Close(1);
    }
    // The match receives look for their match in that order, in whole units after the mark's rest.
    const last = want.slice(-1);
    for (const [name, receive, text] of [
      ['ReceiveUntilMatch', (s) => s.ReceiveUntilMatch(last), want],
      ['ReceiveStringUntilByte', (s) => s.ReceiveStringUntilByte(last.charCodeAt(0)), want.slice(0, -1)],
    ]) {
      const [socket, peer] = socketPair({ StringCharset, MaxReadIdleMs: 300 });
      peer.SendBytes(hex(bytes));
      socket.ReceiveBdN(hex(bytes).length + 1, new quorvan.BinData());
      socket.ReceiveBytesN(count);
      const got = receive(socket);
      if (got !== text) wrong.push(`ReceiveBytesN(${count}); ${name} ${StringCharset} ${bytes}: ${JSON.stringify(got)}`);
      socket.Close(1);
      peer.Close(1);
    }
  }
  assert.deepEqual(wrong, []);
});

test('under "utf-16" a limit that holds the mark and part of the first character gives that character whole', () => {
  // [bytes, limit, the texts of the receives]
  const rows = [
    ['fffe 6100 e900', 3, ['a', '\u00e9']],
    ['fffe 6100 e900', 2, ['a', '\u00e9']],
    ['feff 0061 00e9', 5, ['a', '\u00e9']],
    ['6100 e900', 1, ['a', '\u00e9']],
  ];
  const wrong = [];
  for (const [bytes, limit, want] of rows) {
    const [socket, peer] = socketPair({ StringCharset: 'utf-16', MaxReadIdleMs: 300 });
    peer.SendBytes(hex(bytes));
    socket.ReceiveBdN(hex(bytes).length + 1, new quorvan.BinData());
    const got = want.map(() => socket.ReceiveStringMaxN(limit));
    if (JSON.stringify(got) !== JSON.stringify(want)) wrong.push(`${bytes} under ${limit}: ${JSON.stringify(got)}`);
    socket.Close(1);
    peer.Close(1);
  }
  assert.deepEqual(wrong, []);
});
