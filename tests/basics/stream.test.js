'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const zlib = require('node:zlib');
const { setImmediate: nextTurn } = require('node:timers/promises');

const { quorvan, patternBytes, runTask, tempFolder, until } = require('../support');
const { MULTIBYTE_MATCHES } = require('../support/multibyte_matches');

const { BinData, Compression, Stream, StringBuilder } = quorvan;

const stream = (properties) => Object.assign(new Stream(), properties);
const fileWith = (content) => tempFolder().write('file', content);

function over(content, properties) {
  const source = stream(properties);
  assert.ok(source.SetSourceBytes(Buffer.from(content)));
  return source;
}

function readAll(source) {
  const data = new BinData();
  while (!source.EndOfStream) assert.ok(source.ReadBd(data));
  return data.GetBinary();
}

test('each read leaves the log of that read alone', () => {
  const source = over('one\r\ntwo');
  const logOf = (method, ...lines) =>
    ['QuorvanLog:', `  ${method}:`, '    QuorvanVersion: 0.1.0', ...lines.map((line) => `    ${line}`), `  --${method}`, '--QuorvanLog', ''].join('\r\n');
  const reads = [
    [() => source.ReadUntilMatch(''), logOf('ReadUntilMatch', 'Match string is zero length.', 'Failed.')],
    [() => source.ReadToCRLF(), logOf('ReadToCRLF', 'Success.')],
    [() => source.ReadToCRLF(), logOf('ReadToCRLF', 'Success.')],
    [() => source.ReadToCRLF(), logOf('ReadToCRLF', 'Failed.')],
  ];
  for (const [read, log] of reads) {
    read();
    assert.equal(source.LastErrorText, log);
  }
});

test('lines, matches, counts and chunks continue one another', () => {
  const source = over('one\r\ntwo;12345rest\r\nlast');
  assert.equal(source.ReadToCRLF(), 'one\r\n');
  assert.deepEqual([source.DataAvailable, source.EndOfStream], [true, false]);
  assert.equal(source.ReadUntilMatch(';'), 'two;');
  assert.equal(source.ReadNBytesENC(100, 'hex'), null);
  assert.equal(source.ReadNBytesENC(2, 'hex'), '3132');

  source.DefaultChunkSize = 3;
  assert.equal(source.ReadBytes().toString(), '345');
  assert.equal(source.ReadString(), 'res');
  assert.deepEqual([source.ReadToCRLF(), source.ReadToCRLF(), source.ReadToCRLF()], ['t\r\n', 'last', null]);
  assert.deepEqual([source.ReadString(), source.ReadFailReason, source.EndOfStream], ['', 3, true]);

  const short = over('a\r\nbc');
  short.ReadToCRLF();
  assert.deepEqual([short.ReadNBytes(5).toString(), short.LastMethodSuccess], ['bc', false]);

  const reset = over('a\r\nstale');
  reset.ReadToCRLF();
  reset.Reset();
  reset.SetSourceString('fresh', 'utf-8');
  assert.equal(reset.ReadString(), 'fresh');
});

test('no chunk size cuts a character', () => {
  for (const [StringCharset, text] of [['utf-8', 'aé€😀z'], ['utf-16', 'aé€😀z'], ['shift_jis', 'a表示z']]) {
    for (const DefaultChunkSize of [1, 2, 3, 5]) {
      const source = stream({ StringCharset, DefaultChunkSize });
      const builder = new StringBuilder();
      assert.ok(source.SetSourceString(text, StringCharset));
      while (!source.EndOfStream) assert.ok(source.ReadSb(builder));
      assert.equal(builder.GetAsString(), text);
    }
  }
});

test('ReadUntilMatch under UTF-16 and UTF-32 looks in the order of the text, at the start of a character', () => {
  const utf32be = (text) => Buffer.concat([...text].map((ch) => { const unit = Buffer.alloc(4); unit.writeUInt32BE(ch.codePointAt(0)); return unit; }));
  // [StringCharset, bytes, text up to the first 'Z' that is a character, what a first ReadString takes]
  const rows = [
    // 'Z' in little-endian bytes is the start of U+5A00 in big-endian ones.
    ['utf-16', Buffer.concat([Buffer.from('feff', 'hex'), Buffer.from('\u5a00xZyz', 'utf16le').swap16()]), '\u5a00xZ'],
    // 5A 00 stands at an odd offset inside U+5A41 U+0000.
    ['utf-16le', Buffer.from('\u5a41\u0000Zq', 'utf16le'), '\u5a41\u0000Z'],
    ['utf-32', Buffer.concat([Buffer.from('0000feff', 'hex'), utf32be('aZ\u0000Zb')]), 'aZ'],
    ['utf-16', Buffer.from('ab\u5a41Zc', 'utf16le'), 'ab\u5a41Z'],
  ];
  const wrong = [];
  for (const [StringCharset, bytes, want] of rows) {
    for (const DefaultChunkSize of [1, 2, 3, 64]) {
      const where = `${StringCharset} ${bytes.toString('hex')} in chunks of ${DefaultChunkSize}`;
      if (over(bytes, { StringCharset, DefaultChunkSize }).ReadUntilMatch('Z') !== want) wrong.push(where);
      // After a first read has taken the order from the mark, and maybe half a character.
      if (DefaultChunkSize > 3) continue;
      const source = over(bytes, { StringCharset, DefaultChunkSize });
      const first = source.ReadString();
      if (first + source.ReadUntilMatch('Z') !== want) wrong.push(`${where}, after ReadString`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('ReadToCRLF under UTF-16 and UTF-32 reads line by line, in the order of the text', () => {
  const utf32be = (text) => Buffer.concat([...text].map((ch) => { const unit = Buffer.alloc(4); unit.writeUInt32BE(ch.codePointAt(0)); return unit; }));
  // [StringCharset, bytes]: each holds the lines "ab\r\n" and "cd\r\n".
  const rows = [
    ['utf-16le', Buffer.from('ab\r\ncd\r\n', 'utf16le')],
    ['utf-16', Buffer.from('ab\r\ncd\r\n', 'utf16le')],
    ['utf-16', Buffer.from('\ufeffab\r\ncd\r\n', 'utf16le').swap16()],
    ['utf-16be', Buffer.from('ab\r\ncd\r\n', 'utf16le').swap16()],
    ['utf-32', Buffer.concat([Buffer.from('0000feff', 'hex'), utf32be('ab\r\ncd\r\n')])],
    ['utf-32be', utf32be('ab\r\ncd\r\n')],
  ];
  const wrong = [];
  for (const [StringCharset, bytes] of rows) {
    for (const DefaultChunkSize of [1, 3, 64]) {
      const source = over(bytes, { StringCharset, DefaultChunkSize });
      const lines = [source.ReadToCRLF(), source.ReadToCRLF()];
      if (JSON.stringify(lines) !== JSON.stringify(['ab\r\n', 'cd\r\n'])) wrong.push(`${StringCharset} ${bytes.toString('hex')} in chunks of ${DefaultChunkSize}: ${JSON.stringify(lines)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('ReadUntilMatch in a charset of characters of several bytes ends at a character, never inside one', () => {
  const wrong = [];
  for (const { charset: StringCharset, match, bytes, upToMatch, after } of MULTIBYTE_MATCHES) {
    for (const DefaultChunkSize of [1, 2, 3, 64]) {
      const source = over(bytes, { StringCharset, DefaultChunkSize });
      const got = [source.ReadUntilMatch(match), ''];
      // A read gives at most a chunk; the rest is read to the end.
      for (let read = 0; !source.EndOfStream && read < bytes.length; ++read) got[1] += source.ReadString() ?? '';
      if (got[0] !== upToMatch || got[1] !== after) wrong.push(`${StringCharset} ${bytes.toString('hex')} in chunks of ${DefaultChunkSize}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('a read that fails on bytes that are not text takes them and leaves the byte order that the text took', () => {
  const hex = (text) => Buffer.from(text.replace(/ /g, ''), 'hex');
  // [StringCharset, a mark and 'a', a unit that is no character, 'bz']
  const rows = [
    ['utf-16', 'feff 0061', 'd800', '0062 007a'],
    ['utf-32', '0000feff 00000061', '0000d800', '00000062 0000007a'],
    ['utf-16', 'fffe 6100', '00d8', '6200 7a00'],
  ];
  const reads = { ReadString: (s) => s.ReadString(), ReadUntilMatch: (s) => s.ReadUntilMatch('z') };
  const wrong = [];
  for (const [StringCharset, first, bad, rest] of rows) {
    for (const [name, read] of Object.entries(reads)) {
      const writer = stream(), reader = stream({ StringCharset });
      assert.ok(reader.SetSourceStream(writer) && writer.WriteBytes(hex(first)));
      const got = [reader.ReadString()];
      assert.ok(writer.WriteBytes(hex(bad + rest)) && writer.WriteClose());
      got.push(read(reader), read(reader));
      const want = ['a', null, 'bz'];
      if (JSON.stringify(got) !== JSON.stringify(want)) wrong.push(`${name} ${first}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('the name of a binary-to-text encoding as StringCharset gives the bytes in that encoding', () => {
  assert.equal(over([0xab, 0x01], { StringCharset: 'hex' }).ReadString(), 'AB01');
  assert.equal(over('ab\r\ncd', { StringCharset: 'hex' }).ReadToCRLF(), '61620D0A');
  assert.equal(over('hi', { StringCharset: 'base64' }).ReadString(), 'aGk=');

  const builder = new StringBuilder();
  assert.ok(over('abc', { StringCharset: 'hexlower' }).ReadSb(builder));
  assert.equal(builder.GetAsString(), '616263');

  // Written text is decoded the other way.
  const [writer, reader] = [stream({ StringCharset: 'hex' }), new Stream()];
  assert.ok(writer.SetSinkStream(reader) && writer.WriteString('414243') && writer.WriteClose());
  assert.equal(readAll(reader).toString(), 'ABC');
});

test('a source file is read whole or by parts', () => {
  const bytes = patternBytes(2500);
  const SourceFile = fileWith(bytes);
  for (const SourceFilePart of [0, 2, 3]) {
    const part = bytes.subarray(SourceFilePart * 1000, SourceFilePart * 1000 + 1000);
    const source = stream({ SourceFile, SourceFilePart, SourceFilePartSize: 1000, DefaultChunkSize: 300 });
    assert.equal(source.Length, part.length);
    assert.deepEqual([readAll(source), source.NumReceived, source.NumSent], [part, part.length, part.length]);
  }
  assert.deepEqual(readAll(stream({ SourceFile: '/proc/version' })), fs.readFileSync('/proc/version'));

  const declared = stream({ Length: 5e9 });
  assert.deepEqual([declared.Length, declared.Length32, stream({ Length32: -5 }).Length], [5e9, 0, -1]);
});

test('writes reach a sink file in the charset, until it is closed', () => {
  const SinkFile = fileWith('earlier');
  const sink = stream({ SinkFile, StringCharset: 'utf-16', StringBom: true });
  assert.ok(sink.WriteString('a') && sink.WriteString('b') && sink.WriteByte(0x1ff) && sink.WriteClose());
  assert.deepEqual([sink.WriteByte(0), sink.WriteFailReason, sink.IsWriteClosed], [false, 3, true]);

  const more = stream({ SinkFile, SinkFileAppend: true, StringCharset: 'us-ascii' });
  assert.ok(more.WriteBytesENC('0102', 'hex'));
  assert.equal(more.WriteString('€'), false);
  assert.equal(fs.readFileSync(SinkFile, 'hex'), 'fffe6100fffe6200ff0102');
});

test('RunStream copies, reports, and fails when it should', () => {
  const bytes = patternBytes(300000);
  const [SourceFile, SinkFile] = [fileWith(Buffer.concat([Buffer.from('head\r\n'), bytes])), fileWith('')];
  const events = [];
  const copy = stream({ SourceFile, SinkFile, ProgressInfo: (name, value) => events.push(`${name}=${value}`) });
  assert.equal(copy.ReadToCRLF(), 'head\r\n');
  assert.ok(copy.RunStream());
  assert.deepEqual(fs.readFileSync(SinkFile), bytes);
  assert.deepEqual(events, ['stream=starting', 'stream=finished', 'success=1']);

  const missing = stream({ SourceFile: `${SourceFile}.missing`, SinkFile });
  assert.equal(missing.ReadString(), null);
  assert.deepEqual([missing.RunStream(), missing.ReadFailReason, fs.statSync(SinkFile).size], [false, 4, 300000]);

  const unreadable = stream({ SourceFile: '/proc/self/mem', SinkFile });
  assert.deepEqual([unreadable.RunStream(), unreadable.ReadFailReason], [false, 4]);
  const full = stream({ SourceFile, SinkFile: '/dev/full' });
  assert.deepEqual([full.RunStream(), full.WriteFailReason], [false, 4]);
  // A run that fails part way leaves the earlier sink file as it was.
  const aborted = stream({ SourceFile, SinkFile, PercentDone: () => true });
  assert.deepEqual([aborted.RunStream(), aborted.ReadFailReason], [false, 2]);
  assert.match(aborted.LastErrorText, /Source read aborted by application callback\./);
  assert.deepEqual(fs.readFileSync(SinkFile), bytes);
  const damaged = stream({ SinkFile });
  assert.ok(damaged.SetSourceBytes(Buffer.concat([zlib.deflateRawSync(bytes).subarray(0, 50000), Buffer.alloc(9, 0xff)])));
  assert.equal(Object.assign(new Compression(), { Algorithm: 'deflate' }).DecompressStream(damaged), false);
  assert.deepEqual(fs.readFileSync(SinkFile), bytes);

  assert.ok(over('', { SinkFile }).RunStream());
  assert.equal(fs.statSync(SinkFile).size, 0);
});

test('a reader on a worker is woken by writes, and a time-out loses nothing', async () => {
  const [writer, reader] = [stream(), stream({ ReadTimeoutMs: 1 })];
  assert.ok(writer.SetSinkStream(reader) && writer.WriteString('half'));
  assert.deepEqual([reader.ReadToCRLF(), reader.ReadFailReason], [null, 1]);

  reader.ReadTimeoutMs = 60000;
  const line = runTask(reader.ReadToCRLFAsync());
  await nextTurn();
  assert.ok(writer.WriteString(' and half\r\nend') && writer.WriteClose());
  assert.equal((await line).GetResultString(), 'half and half\r\n');
  assert.equal(readAll(reader).toString(), 'end');
});

test('a running stream is fed and drained at once, beyond the high-water mark', async () => {
  const bytes = patternBytes(10 << 20);
  const pipe = stream();
  const pump = runTask(pipe.RunStreamAsync());
  const reading = runTask(pipe.ReadNBytesAsync(bytes.length - 1));
  for (let at = 0; at < bytes.length; at += 1 << 20) assert.ok(pipe.WriteBytes(bytes.subarray(at, at + (1 << 20))));

  assert.equal(pipe.RunStream(), false);
  assert.ok(pipe.WriteClose());
  assert.ok((await pump).GetResultBool());
  assert.ok(Buffer.concat([(await reading).GetResultBytes(), readAll(pipe)]).equals(bytes));
  assert.deepEqual([pipe.NumReceived, pipe.NumSent], [2 * bytes.length, bytes.length]);
});

test('a pump that waits for its source can be stopped', async () => {
  for (const stop of [(task) => task.Cancel(), (task, pipe) => (pipe.AbortCurrent = true)]) {
    const [writer, pipe] = [stream(), stream({ SinkFile: fileWith(''), ReadTimeoutMs: 1 })];
    assert.ok(pipe.SetSourceStream(writer) && writer.WriteByte(1));

    const task = pipe.RunStreamAsync();
    const ended = runTask(task);
    await until(() => pipe.NumSent > 0);
    stop(task, pipe);
    assert.deepEqual([(await ended).GetResultBool(), pipe.ReadFailReason], [false, 2]);
  }
});

test('a reader of a linked stream is told when the pump that fills it fails part way', async () => {
  const bytes = patternBytes(600_000);
  const packed = zlib.deflateSync(bytes);
  const raw = zlib.deflateRawSync(bytes);
  const changed = (at, data = packed) => Buffer.from(data).fill(data[at] ^ 0x55, at, at + 1);
  const cases = [
    ['zlib', packed.subarray(0, packed.length >> 1), 'cut in half'],
    ['deflate', raw.subarray(0, raw.length - 100), 'raw deflate cut short'],
    ['zlib', changed(packed.length >> 1), 'corrupted in the middle'],
    ['zlib', changed(packed.length - 1), 'a wrong Adler-32'],
    ['zlib', packed, null],
  ];
  for (const [Algorithm, input, damage] of cases) {
    const [source, reader] = [stream(), stream()];
    assert.ok(source.SetSourceBytes(input) && source.SetSinkStream(reader));
    const pump = runTask(Object.assign(new Compression(), { Algorithm }).DecompressStreamAsync(source));
    const data = new BinData();
    let failed = false;
    while (!reader.EndOfStream && !failed) failed = !reader.ReadBd(data);
    assert.equal((await pump).GetResultBool(), !damage, damage);
    if (!damage) {
      assert.ok(data.GetBinary().equals(bytes));
      continue;
    }
    // The end comes as a failure, once what arrived has been read; then the stream is at its end.
    assert.deepEqual([failed, reader.ReadFailReason, reader.LastMethodSuccess], [true, 4, false], damage);
    assert.match(reader.LastErrorText, /failed before the end of its data/);
    assert.equal(reader.EndOfStream, true);
  }

  // A writer that closes its stream ends the reader's data as before.
  const [writer, reader] = [stream(), stream()];
  assert.ok(writer.SetSinkStream(reader) && writer.WriteString('all') && writer.WriteClose());
  assert.deepEqual([readAll(reader).toString(), reader.EndOfStream], ['all', true]);
});
