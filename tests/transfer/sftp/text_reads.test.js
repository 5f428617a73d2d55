'use strict';

// Text read by handle in pieces, at OpenSSH's sftp-server, against Python's incremental decoders.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const test = require('node:test');
const { quorvan, succeeds, tempFolder } = require('../../support');
const { sshKey, startSshd, user } = require('../../support/sshd');

const openssh = startSshd({ Subsystem: 'sftp /usr/lib/openssh/sftp-server' });

async function session() {
  const { port } = await openssh;
  const sftp = new quorvan.SFtp();
  succeeds(sftp, sftp.Connect('127.0.0.1', port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  return sftp;
}

// Our charset name and Python's.
const charsets = {
  'utf-8': 'utf-8',
  'utf-16': 'utf-16',
  'utf-16be': 'utf-16-be',
  'utf-32': 'utf-32',
  'windows-1252': 'cp1252',
  shift_jis: 'shift_jis',
  'utf-7': 'utf-7',
  'iso-2022-jp': 'iso2022_jp',
  gb18030: 'gb18030',
};

const hex = (text) => Buffer.from(text.replace(/ /g, ''), 'hex');
const wide = 'aé€😀b\ufeffz\u00ff\ud7ff';
// [what the file holds, its bytes, our charset, Python's where it reads the file otherwise]
const files = [
  ['utf-8 text', Buffer.from(`h${wide}😀😀x`), 'utf-8'],
  // A mark that begins UTF-8 text is not part of it; a second one is.
  ['utf-8 with marks', Buffer.concat([hex('efbbbf efbbbf'), Buffer.from(wide)]), 'utf-8', 'utf-8-sig'],
  ['utf-16 little-endian mark', hex('fffe 6100 6200 3dd8 00de 7a00'), 'utf-16'],
  ['utf-16 big-endian mark', Buffer.concat([hex('feff'), Buffer.from(wide, 'utf16le').swap16()]), 'utf-16'],
  // Without a mark it is little-endian; Python's reader of the name wants a mark.
  ['utf-16 without a mark', Buffer.from(wide, 'utf16le'), 'utf-16', 'utf-16-le'],
  ['utf-16be', Buffer.from(`\ufeff${wide}`, 'utf16le').swap16(), 'utf-16be'],
  ['utf-32 big-endian mark', Buffer.concat([hex('0000feff'), utf32be(wide)]), 'utf-32'],
  ['utf-32 little-endian mark', Buffer.concat([hex('fffe0000'), utf32be(wide).swap32()]), 'utf-32'],
  ['windows-1252', hex('61e980 8e9fff 42 0d0a 7a'), 'windows-1252'],
  ['shift_jis', hex('61 82a0 8abf b1 62 8140 5c 7e'), 'shift_jis'],
  ['utf-7', Buffer.from('a+IKzYPd4A-b+-c ~+AP8-+APw'), 'utf-7'],
  ['iso-2022-jp', hex('61 1b2442 2422 3441 1b2842 62 1b2442 2121 1b2842 63'), 'iso-2022-jp'],
  ['utf-7 long shift', Buffer.from('+2D3eANg93gDYPd4A2D3eANg93gA-z'), 'utf-7'],
];
const sizes = [1, 2, 3, 4, 5, 6, 7, 8, 9, 4096];

function utf32be(text) {
  const out = Buffer.alloc([...text].length * 4);
  [...text].forEach((c, i) => out.writeUInt32BE(c.codePointAt(0), i * 4));
  return out;
}

/** Python's decode of each file, fed in pieces to its incremental decoder. */
function pythonTexts(rows) {
  const program = String.raw`
import codecs, json, sys
out = []
for bytes_hex, name in json.load(sys.stdin):
    data = bytes.fromhex(bytes_hex)
    decoder = codecs.getincrementaldecoder(name)()
    text = ''.join(decoder.decode(data[i:i + 3]) for i in range(0, len(data), 3)) + decoder.decode(b'', True)
    out.append({'text': text})
print(json.dumps(out))`;
  const input = JSON.stringify(rows.map(([, bytes, charset, python]) => [bytes.toString('hex'), python ?? charsets[charset]]));
  return JSON.parse(execFileSync('python3', ['-c', program], { input }).toString());
}

/** Reads the handle with `read` until Eof, at most `cap` times. */
function readAll(sftp, handle, read, cap) {
  const got = { text: '', reads: 0, failures: 0, numBytes: 0, ended: false };
  while (got.reads < cap) {
    if (sftp.Eof(handle)) {
      got.ended = true;
      break;
    }
    const text = read();
    got.reads += 1;
    got.numBytes += sftp.LastReadNumBytes(handle);
    if (text === null) got.failures += 1;
    else got.text += text;
  }
  return got;
}

test('a loop of text reads until Eof gives the text of the whole file, split anywhere', async () => {
  const sftp = await session();
  const dir = tempFolder();
  const expected = pythonTexts(files);
  const wrong = [];
  let cells = 0;
  files.forEach(([what, bytes, charset], i) => {
    const remote = dir.write(`f${i}`, bytes);
    for (const n of sizes) {
      const handle = sftp.OpenFile(remote, 'readOnly', 'openExisting');
      assert.ok(handle, sftp.LastErrorText);
      const got = readAll(sftp, handle, () => sftp.ReadFileText(handle, n, charset), 4 * bytes.length + 4);
      cells += 1;
      const ok = got.ended && got.failures === 0 && got.text === expected[i].text && got.numBytes === bytes.length;
      if (!ok) wrong.push(`${what}, ${charset}, numBytes ${n}: ${JSON.stringify(got)} want ${JSON.stringify(expected[i].text)}`);
      succeeds(sftp, sftp.CloseHandle(handle));
    }
  });
  assert.equal(cells, files.length * sizes.length);
  assert.deepEqual(wrong, []);
  sftp.Disconnect();
});

test('reads at an offset keep the byte order of the handle and move its position by what they read', async () => {
  const sftp = await session();
  const dir = tempFolder();
  const open = (name, bytes) => sftp.OpenFile(dir.write(name, bytes), 'readOnly', 'openExisting');

  const ordered = open('be', Buffer.concat([hex('feff'), Buffer.from('abcd', 'utf16le').swap16()]));
  assert.equal(sftp.ReadFileText(ordered, 4, 'utf-16'), 'a');
  assert.equal(sftp.ReadFileText32(ordered, 4, 2, 'utf-16'), 'b');
  assert.equal(sftp.ReadFileText64(ordered, 6, 2, 'utf-16'), 'c');
  // The two offset reads moved the position by 4 bytes, from 4 to 8.
  assert.equal(sftp.ReadFileText(ordered, 2, 'utf-16'), 'd');

  // A mark of four bytes is seen whole, however the reads split it, before an offset read takes its order.
  const wide = open('be32', hex('0000feff 00000041 00000042 00000043'));
  assert.equal(sftp.ReadFileText(wide, 8, 'utf-32'), 'A');
  assert.equal(sftp.ReadFileText32(wide, 8, 8, 'utf-32'), 'BC');

  const plain = open('plain', Buffer.from('abcdef'));
  assert.equal(sftp.ReadFileText32(plain, 2, 2, 'utf-8'), 'cd');
  assert.equal(sftp.ReadFileText(plain, 2, 'utf-8'), 'cd');
  assert.equal(sftp.ReadFileText64s(plain, '5', 9, 'utf-8'), 'f');
  assert.equal(sftp.ReadFileText(plain, 9, 'utf-8'), 'f');
  assert.equal(sftp.LastReadNumBytes(plain), 1);

  // A character longer than numBytes comes in the read that completes it; each read counts its own bytes.
  const emoji = open('emoji', Buffer.from('😀x'));
  const reads = [1, 2, 3, 4, 5].map(() => [sftp.ReadFileText(emoji, 1, 'utf-8'), sftp.LastReadNumBytes(emoji)]);
  assert.deepEqual(reads, [['', 1], ['', 1], ['', 1], ['😀', 1], ['x', 1]]);
  assert.equal(sftp.ReadFileText(emoji, 1, 'utf-8'), '');
  assert.equal(sftp.Eof(emoji), true);
  assert.equal(sftp.LastReadFailed(emoji), false);
  sftp.Disconnect();
});

// Files with bytes that are not text: [what, bytes, our charset, Python's name, Python's name for text that
// starts after a failed read, where the byte order was taken from a mark].
const invalid = [
  ['utf-8 cut at the end', Buffer.concat([Buffer.from('hello'), hex('e282')]), 'utf-8'],
  ['utf-8 lone surrogate', hex('eda080 f09f9880 62'), 'utf-8'],
  ['utf-8 invalid byte', hex('6162 ff 6364'), 'utf-8'],
  ['utf-8 lead before ASCII', hex('61 e2 41 42'), 'utf-8'],
  ['utf-8 cut mark', hex('efbb41'), 'utf-8'],
  ['utf-8 text, a bad byte, text, cut at the end', hex('41 c3a9 ff 42 e697a5 43 e697'), 'utf-8'],
  ['us-ascii with an eight-bit character', hex('636166 c3a9 21'), 'us-ascii', 'ascii'],
  ['utf-16 odd length', Buffer.concat([hex('fffe'), Buffer.from('abc', 'utf16le'), hex('41')]), 'utf-16', 'utf-16', 'utf-16-le'],
  ['utf-16 lone surrogate', hex('fffe 6100 00d8 6200 6300'), 'utf-16', 'utf-16', 'utf-16-le'],
  ['utf-16 big-endian mark, lone surrogate', hex('feff 0061 dc00 0062 0063'), 'utf-16', 'utf-16', 'utf-16-be'],
  // The order that a mark or its absence gave holds past a failure: no mark is read after it, and a U+FEFF
  // there is a character.
  ['utf-16 big-endian mark, a failure at once', hex('feff dc00 0041 0042'), 'utf-16', 'utf-16', 'utf-16-be'],
  ['utf-16 without a mark, a failure, then FE FF', hex('00dc feff 0041 0042'), 'utf-16', 'utf-16', 'utf-16-le'],
  ['utf-16 without a mark, a failure, then FF FE', hex('00dc fffe 4100 4200'), 'utf-16', 'utf-16', 'utf-16-le'],
  ['utf-16le high surrogate before a letter', hex('00d8 4100 4200 4300'), 'utf-16le', 'utf-16-le'],
  ['utf-32 cut at the end', hex('fffe0000 61000000 6200'), 'utf-32', 'utf-32', 'utf-32-le'],
  ['utf-32le code point beyond Unicode', hex('00001100 41000000'), 'utf-32le', 'utf-32-le'],
  ['gb18030 four-byte sequence with a bad last byte', hex('81308141 62 20'), 'gb18030'],
  ['shift_jis cut at the end', hex('41 938c 8b'), 'shift_jis'],
  ['utf-7 eight-bit byte', hex('61 2b4147 80 62'), 'utf-7'],
  // After the failed read the text goes on in the first shift state.
  ['iso-2022-jp bad pair in a double-byte run', hex('4162 1b2442 467c 7f7f 4b5c 1b2842 7a'), 'iso-2022-jp'],
  ['iso-2022-jp cut at the end', hex('61 1b2442 2422 24'), 'iso-2022-jp'],
];

/** Checks each loop against Python: between failed reads, the texts given are Python's decode of the bytes
 * there, begun afresh (what a cut character leaves belongs to the failed read that follows); a failed read's
 * bytes, with those, are not text; and the bytes after the last failure are text to the end. */
function pythonJudge(loops) {
  const program = String.raw`
import codecs, json, sys
out = []
for loop in json.load(sys.stdin):
    data = bytes.fromhex(loop['bytes'])
    problems = []
    text = ''
    start = 0
    def decoder():
        return codecs.getincrementaldecoder(loop['first'] if start == 0 else loop['later'])()
    for begin, end in loop['failed']:
        try:
            text += decoder().decode(data[start:begin], False)
        except UnicodeDecodeError as e:
            # An encoded high surrogate waits for a low one to pair with: the read that shows it alone fails.
            held = data[start + e.start:begin]
            if held[:1] == b'\xed' and len(held) <= 5:
                text += data[start:start + e.start].decode(decoder_name := loop['first'] if start == 0 else loop['later'])
            else:
                problems.append('bytes %d to %d, given with success, are not text: %s' % (start, begin, e))
        # The read fails where what it holds is not text, or cannot go on as text.
        justified = False
        try:
            decoder().decode(data[start:end], end == len(data))
        except UnicodeDecodeError:
            justified = True
        try:
            decoder().decode(data[start:], True)
        except UnicodeDecodeError as e:
            justified = justified or start + e.start < end
        if not justified:
            problems.append('the read of bytes %d to %d failed on text' % (begin, end))
        start = end
    try:
        text += decoder().decode(data[start:], True)
    except UnicodeDecodeError as e:
        problems.append('bytes from %d are not text, and no read failed: %s' % (start, e))
    if text != loop['text']:
        problems.append('text %s, want %s' % (json.dumps(loop['text']), json.dumps(text)))
    out.append(problems)
print(json.dumps(out))`;
  return JSON.parse(execFileSync('python3', ['-c', program], { input: JSON.stringify(loops) }).toString());
}

test('a read that meets bytes that are not text fails with them, and the next read starts after it', async () => {
  const sftp = await session();
  const dir = tempFolder();
  const loops = [];
  const wrong = [];
  invalid.forEach(([what, bytes, charset, first, later], i) => {
    const remote = dir.write(`i${i}`, bytes);
    for (const n of [...sizes, 64, 1 << 20]) {
      const handle = sftp.OpenFile(remote, 'readOnly', 'openExisting');
      const loop = { what: `${what}, numBytes ${n}`, bytes: bytes.toString('hex'), text: '', failed: [] };
      loop.first = first ?? charsets[charset];
      loop.later = later ?? loop.first;
      let used = 0;
      let reads = 0;
      while (!sftp.Eof(handle) && reads++ < 4 * bytes.length + 4) {
        const text = sftp.ReadFileText(handle, n, charset);
        const count = sftp.LastReadNumBytes(handle);
        if (sftp.LastReadFailed(handle) !== (text === null)) wrong.push(`${loop.what}: LastReadFailed wrong`);
        if (text === null) loop.failed.push([used, used + count]);
        else loop.text += text;
        used += count;
      }
      if (!sftp.Eof(handle) || used !== bytes.length || loop.failed.length === 0)
        wrong.push(`${loop.what}: Eof ${sftp.Eof(handle)}, ${used} bytes, ${loop.failed.length} failures`);
      loops.push(loop);
      succeeds(sftp, sftp.CloseHandle(handle));
    }
  });
  pythonJudge(loops).forEach((problems, i) => {
    if (problems.length) wrong.push(`${loops[i].what}: ${problems.join('; ')}`);
  });
  assert.deepEqual(wrong, []);

  // A read fails whole, counting its bytes, and the next one starts at the byte after them.
  const once = sftp.OpenFile(dir.write('once', hex('636166 c3a9')), 'readOnly', 'openExisting');
  const onceGot = [sftp.ReadFileText(once, 64, 'us-ascii'), sftp.LastReadNumBytes(once), sftp.LastReadFailed(once)];
  assert.deepEqual(onceGot, [null, 5, true]);
  assert.match(sftp.LastErrorText, /us-ascii/);
  assert.deepEqual([sftp.ReadFileText(once, 64, 'us-ascii'), sftp.Eof(once)], ['', true]);
  const reads = (bytes, sizes) => {
    const handle = sftp.OpenFile(dir.write('mid', hex(bytes)), 'readOnly', 'openExisting');
    const got = sizes.map((n) => [sftp.ReadFileText(handle, n, 'utf-8'), sftp.LastReadNumBytes(handle)]);
    succeeds(sftp, sftp.CloseHandle(handle));
    return got;
  };
  assert.deepEqual(reads('41 ff 4243 44', [2, 2, 2]), [[null, 2], ['BC', 2], ['D', 1]]);
  // A byte that starts no character fails the read that holds it, last or not.
  assert.deepEqual(reads('6162 ff 6364', [3, 3]), [[null, 3], ['cd', 2]]);
  // A character cut by the read waits; the read that shows it broken fails with it.
  assert.deepEqual(reads('41 e2 4243', [2, 2]), [['A', 2], [null, 2]]);
  sftp.Disconnect();
});

test('a read of another kind or charset goes on from the bytes of a cut character', async () => {
  const sftp = await session();
  const dir = tempFolder();
  // "Ab", then é and 日 in UTF-8; the first read ends inside é.
  const remote = dir.write('cut', hex('4162 c3a9 e697a5 7a'));
  const cases = [
    ['windows-1252', (h) => sftp.ReadFileText(h, 100, 'windows-1252'), 'Ã©æ—¥z'],
    ['another spelling of the charset', (h) => sftp.ReadFileText(h, 100, 'UTF8'), 'é日z'],
    ['ReadFileBytes', (h) => sftp.ReadFileBytes(h, 100).toString('hex'), 'c3a9e697a57a'],
    ['ReadFileText at an offset', (h) => sftp.ReadFileText32(h, 2, 2, 'utf-8'), 'é'],
  ];
  const got = cases.map(([what, second]) => {
    const handle = sftp.OpenFile(remote, 'readOnly', 'openExisting');
    const first = [sftp.ReadFileText(handle, 3, 'utf-8'), sftp.LastReadNumBytes(handle)];
    const result = [what, first, second(handle), sftp.ReadFileText(handle, 100, 'utf-8')];
    succeeds(sftp, sftp.CloseHandle(handle));
    return result;
  });
  assert.deepEqual(got, [
    ['windows-1252', ['Ab', 3], 'Ã©æ—¥z', ''],
    ['another spelling of the charset', ['Ab', 3], 'é日z', ''],
    ['ReadFileBytes', ['Ab', 3], 'c3a9e697a57a', ''],
    // The offset read moves the position by its two bytes, from where the text had given its last.
    ['ReadFileText at an offset', ['Ab', 3], 'é', '日z'],
  ]);
  sftp.Disconnect();
});

test.after(async () => (await openssh).stop());
