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
// Files whose text breaks off: the loop ends, the text before the bad bytes is given, and a read fails.
const broken = [
  ['utf-8 cut at the end', Buffer.concat([Buffer.from('hello'), hex('e282')]), 'utf-8'],
  ['utf-8 lone surrogate', hex('eda080 f09f9880 62'), 'utf-8'],
  ['utf-8 invalid byte', hex('6162 ff 6364'), 'utf-8'],
  ['utf-8 lead before ASCII', hex('61 e2 41 42'), 'utf-8'],
  ['utf-8 cut mark', hex('efbb41'), 'utf-8'],
  ['utf-16 odd length', Buffer.concat([hex('fffe'), Buffer.from('abc', 'utf16le'), hex('41')]), 'utf-16'],
  ['utf-16 lone surrogate', hex('fffe 6100 00d8 6200'), 'utf-16'],
  ['utf-32 cut at the end', hex('fffe0000 61000000 6200'), 'utf-32'],
  ['shift_jis cut at the end', hex('61 62 82'), 'shift_jis'],
  ['utf-7 eight-bit byte', hex('61 2b4147 80 62'), 'utf-7'],
  ['iso-2022-jp cut at the end', hex('61 1b2442 2422 24'), 'iso-2022-jp'],
];
const sizes = [1, 2, 3, 4, 5, 6, 7, 8, 9, 4096];

function utf32be(text) {
  const out = Buffer.alloc([...text].length * 4);
  [...text].forEach((c, i) => out.writeUInt32BE(c.codePointAt(0), i * 4));
  return out;
}

/** Python's decode of each file, fed in pieces to its incremental decoder; for a broken file, of the bytes
 * before the sequence that broke it. */
function pythonTexts(rows) {
  const program = String.raw`
import codecs, json, sys
out = []
for bytes_hex, name in json.load(sys.stdin):
    data = bytes.fromhex(bytes_hex)
    try:
        decoder = codecs.getincrementaldecoder(name)()
        text = ''.join(decoder.decode(data[i:i + 3]) for i in range(0, len(data), 3)) + decoder.decode(b'', True)
        out.append({'text': text})
    except UnicodeDecodeError:
        try:
            data.decode(name)
        except UnicodeDecodeError as e:
            out.append({'before': data[:e.start].decode(name)})
print(json.dumps(out))`;
  const input = JSON.stringify(rows.map(([, bytes, charset, python]) => [bytes.toString('hex'), python ?? charsets[charset]]));
  return JSON.parse(execFileSync('python3', ['-c', program], { input }).toString());
}

/** Reads the handle with `read` until Eof, at most `cap` times. */
function readAll(sftp, handle, read, cap) {
  const got = { text: '', reads: 0, failures: 0, before: null, numBytes: 0, ended: false, unflagged: 0 };
  while (got.reads < cap) {
    if (sftp.Eof(handle)) {
      got.ended = true;
      break;
    }
    const text = read();
    got.reads += 1;
    got.numBytes += sftp.LastReadNumBytes(handle);
    if (text === null) {
      got.failures += 1;
      if (!sftp.LastReadFailed(handle)) got.unflagged += 1;
      if (got.before === null) got.before = got.text;
    } else {
      got.text += text;
    }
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

test('a loop over text that breaks off ends, gives the text before the break, and a read fails', async () => {
  const sftp = await session();
  const dir = tempFolder();
  const expected = pythonTexts(broken);
  const wrong = [];
  broken.forEach(([what, bytes, charset], i) => {
    assert.ok('before' in expected[i], what);
    const remote = dir.write(`b${i}`, bytes);
    for (const n of sizes) {
      const handle = sftp.OpenFile(remote, 'readOnly', 'openExisting');
      const got = readAll(sftp, handle, () => sftp.ReadFileText(handle, n, charset), 4 * bytes.length + 4);
      if (!got.ended || got.failures === 0 || got.unflagged !== 0 || got.before !== expected[i].before)
        wrong.push(`${what}, ${charset}, numBytes ${n}: ${JSON.stringify(got)} want before ${JSON.stringify(expected[i].before)}`);
      succeeds(sftp, sftp.CloseHandle(handle));
    }
  });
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

test.after(async () => (await openssh).stop());
