'use strict';

const assert = require('node:assert/strict');
const { randomBytes } = require('node:crypto');
const { commandPeer, compare, cpuHas, pythonPeer } = require('./harness');
const { quorvan, run, tempFolder } = require('../tests/support');

const { BinData, Charset, Stream } = quorvan;
const size = 64 << 20;

async function encodings() {
  const bytes = randomBytes(size);
  const data = new BinData();
  data.AppendBinary(bytes);

  // Base64 decoding measured 0.99 to 1.21 on a processor with AVX-512 VBMI, where Buffer's decoder uses it
  // too, and 0.95 to 1.11 with AVX2 alone.
  const base64Decode = cpuHas('avx512vbmi') ? 0.89 : 0.85;
  const floors = { base64: { encode: 1.6, decode: base64Decode }, hex: { encode: 2.7, decode: 1.5 } };
  for (const encoding of ['base64', 'hex']) {
    const text = bytes.toString(encoding);
    const common = { peerName: 'Buffer', bytes: size };
    await compare(`encode ${encoding}`, {
      floor: floors[encoding].encode,
      ours: () => data.GetEncoded(encoding),
      peer: () => bytes.toString(encoding),
      check: (ours, theirs) => assert.ok(ours.toLowerCase() === theirs.toLowerCase()),
      ...common,
    });
    await compare(`decode ${encoding}`, {
      floor: floors[encoding].decode,
      ours() {
        const decoded = new BinData();
        decoded.AppendEncoded(text, encoding);
        return decoded;
      },
      peer: () => Buffer.from(text, encoding),
      check: (ours, theirs) => assert.ok(ours.GetBinary().equals(theirs)),
      ...common,
    });
  }
}

async function toUtf8(name, iconvName, sample, floor) {
  const folder = tempFolder();
  const charset = new Charset();
  charset.ToCharset = name;
  const unit = charset.ConvertFromUnicode(sample);
  const input = folder.write('input', Buffer.alloc(size - (size % unit.length), unit));

  charset.FromCharset = name;
  charset.ToCharset = 'utf-8';
  const ours = (output) => charset.ConvertFileNoPreamble(input, output);
  const iconv = (output, from = input) => run('iconv', ['-f', iconvName, '-t', 'UTF-8', '-o', output, from]);
  const peer = (output) => iconv(output);
  // iconv's start-up, what it takes on one unit of the text, is subtracted.
  const one = folder.write('one', unit);
  const iconvPeer = await commandPeer(() => iconv('/dev/null', one));

  // The timed runs leave the disk out of it.
  await compare(`a file from ${name} to UTF-8`, {
    ours: () => ours('/dev/null'),
    peer: iconvPeer.time(() => peer('/dev/null')),
    check() {
      ours(folder.path('ours'));
      peer(folder.path('theirs'));
      assert.ok(folder.read('ours').equals(folder.read('theirs')));
    },
    peerName: 'iconv',
    floor,
    bytes: size,
  });
}

// A page that the target charset cannot carry fails whole; the time is that of finding the character that it lacks,
// the last of the page, as Python's codec finds it from the same bytes in memory.
async function failingPage() {
  const unit = '<p>今日は天気がよいので、公園まで ABC 123 歩きました。</p>\n';
  const page = Buffer.from(`<html><head><meta charset="utf-8"></head><body>${unit.repeat(Math.ceil((16 << 20) / Buffer.byteLength(unit)))}한</body></html>`);
  const folder = tempFolder();
  const file = folder.write('page.html', page);
  const charset = Object.assign(new Charset(), { FromCharset: 'utf-8', ToCharset: 'shift_jis' });
  const python = await pythonPeer('pages = {}', `
if data not in pages:
    pages[data] = open(data, 'rb').read()
try:
    pages[data].decode('utf-8').encode('shift_jis')
    result = None
except UnicodeEncodeError as e:
    result = 'U+%04X' % ord(e.object[e.start])`);
  await compare('convert a 16 MB page whose last character the target lacks', {
    ours() {
      const out = charset.ConvertHtml(page);
      assert.equal(out.length, 0);
      return (charset.LastErrorText.match(/character: (\S+)/) ?? [])[1];
    },
    peer: () => python.run(file),
    check: (ours, theirs) => assert.equal(ours, theirs),
    peerName: 'Python codec',
    bytes: page.length,
  });
  await python.close();
}

// Many short conversions, each a call of its own: what a call costs beyond its characters, look-alike checks
// included, against Python's codec encoding the same texts one by one.
async function shortCalls() {
  const texts = Array.from({ length: 20000 }, (_, i) => `今日は ABC ${i}`);
  const charset = Object.assign(new Charset(), { FromCharset: 'utf-8', ToCharset: 'shift_jis' });
  const python = await pythonPeer('', `out = [t.encode('cp932') for t in data]
result = out[-1].hex()`);
  await compare('20,000 short ConvertFromUnicode calls to shift_jis', {
    ours() {
      let last;
      for (const text of texts) last = charset.ConvertFromUnicode(text);
      return Buffer.from(last).toString('hex');
    },
    peer: () => python.run(texts),
    peerName: 'Python codec',
    calls: texts.length,
  });
  await python.close();
}

// Line reads over a long run of bytes that are not text: each read fails on what it takes, one byte or one
// unit, so the run costs what its bytes do in every charset, those that shift state and those of wider units
// too. Against Python's decoder with 'replace' and splitlines over the same bytes.
async function failedLineReads() {
  const python = await pythonPeer('held = {}', `
codec, hex = data.split(' ')
if data not in held:
    held[data] = bytes.fromhex(hex)
lines = held[data].decode(codec, 'replace').splitlines()
result = sum(line.count('\\ufffd') for line in lines)`);
  // [StringCharset, Python's codec, the bytes that are no text, how many]
  const runs = [
    ['utf-8', 'utf-8', [0xff], 512 << 10],
    ['iso-2022-jp', 'iso2022_jp', [0x80], 64 << 10],
    ['utf-7', 'utf-7', [0x80], 64 << 10],
    ['utf-16le', 'utf-16-le', [0x00, 0xdc], 64 << 10],
    ['utf-32le', 'utf-32-le', [0x00, 0x00, 0x11, 0x00], 64 << 10],
  ];
  for (const [StringCharset, codec, bad, count] of runs) {
    const bytes = Buffer.concat(Array(count).fill(Buffer.from(bad)));
    const unit = bad.length > 1 ? 'unit' : 'byte';
    await compare(`ReadToCRLF over ${count >> 10} Ki bad ${unit}s in ${StringCharset}, a failed read per ${unit}`, {
      ours() {
        const stream = Object.assign(new Stream(), { StringCharset, DefaultChunkSize: 65536 });
        stream.SetSourceBytes(bytes);
        let failed = 0;
        while (!stream.EndOfStream) if (stream.ReadToCRLF() === null) failed++;
        return failed;
      },
      peer: () => python.run(`${codec} ${bytes.toString('hex')}`),
      peerName: 'Python codec',
      bytes: bytes.length,
    });
  }
  await python.close();
}

// A wait for a character of a shifted run in iso-2022-jp over 4 MiB that come in 64-byte pieces: each piece
// is decoded and searched once. Against Python's incremental decoder, fed the same pieces, a find in each piece
// (the match is one character) and the text joined.
async function shiftedWait() {
  const unit = '今日は天気がよいので公園まで歩きました';
  const text = `${unit.repeat(Math.ceil((4 << 20) / 40))}終`;
  const bytes = Buffer.from(Object.assign(new Charset(), { FromCharset: 'utf-8', ToCharset: 'iso-2022-jp' }).ConvertFromUnicode(text));
  const peer = await pythonPeer('import codecs\nheld = {}', `
if data not in held:
    held[data] = open(data, 'rb').read()
source = held[data]
decoder = codecs.getincrementaldecoder('iso2022_jp')()
pieces = []
for at in range(0, len(source), 64):
    piece = decoder.decode(source[at:at + 64])
    found = piece.find('\u7d42')
    pieces.append(piece if found < 0 else piece[:found + 1])
    if found >= 0:
        break
result = len(''.join(pieces))`);
  const folder = tempFolder();
  const file = folder.write('shifted.txt', bytes);
  await compare('ReadUntilMatch in iso-2022-jp over 4 MiB in 64-byte pieces', {
    ours() {
      const stream = Object.assign(new Stream(), { StringCharset: 'iso-2022-jp', DefaultChunkSize: 64 });
      stream.SetSourceBytes(bytes);
      return stream.ReadUntilMatch('終').length;
    },
    peer: () => peer.run(file),
    peerName: 'Python codec',
    bytes: bytes.length,
  });
  await peer.close();
}

module.exports = async () => {
  await shiftedWait();
  await failedLineReads();
  await shortCalls();
  await failingPage();
  await encodings();
  await toUtf8('shift_jis', 'CP932', '今日は天気がよいので、公園まで ABC 123 歩きました。', 1.8);
  await toUtf8('gb18030', 'GB18030', '今天天气很好，所以我们一起走到公园去了。ABC 123 ⺁ǹ', 1.8);
  await toUtf8('windows-1252', 'CP1252', 'Le bœuf et le café coûtent très cher à Noël, mais on y va quand même. ', 2.5);
};
