'use strict';

// Text that a remote command writes, taken in two pieces split at every byte, against Python's reading of
// the whole.
const assert = require('node:assert/strict');
const test = require('node:test');
const { python, quorvan, succeeds, utf32 } = require('../../support');
const { MULTIBYTE_MATCHES } = require('../../support/multibyte_matches');
const { LONG_RUNS } = require('../../support/several_byte_runs');
const { CUT_THEN_SHIFTED } = require('../../support/cut_then_shifted');
const { startSshd } = require('../../support/sshd');

const sshd = startSshd();

const TEXT = 'A\u00e9\u20ac\ud83d\ude00\ufeffZ\u0000\u5a41!';
const swapped = (bytes) => Buffer.from(bytes).swap16();
const LE16 = Buffer.from(TEXT, 'utf16le');
const BE16 = swapped(LE16);
const MARK = { le16: Buffer.from('fffe', 'hex'), be16: Buffer.from('feff', 'hex'), le32: Buffer.from('fffe0000', 'hex'), be32: Buffer.from('0000feff', 'hex') };

// [charset, Python's codec, bytes]
const ROWS = [
  ['utf-16', 'utf-16', LE16],
  ['utf-16', 'utf-16', Buffer.concat([MARK.le16, LE16])],
  ['utf-16', 'utf-16', Buffer.concat([MARK.be16, BE16])],
  ['utf-16le', 'utf-16-le', LE16],
  ['utf-16be', 'utf-16-be', BE16],
  ['utf-32', 'utf-32', utf32(TEXT)],
  ['utf-32', 'utf-32', Buffer.concat([MARK.le32, utf32(TEXT)])],
  ['utf-32', 'utf-32', Buffer.concat([MARK.be32, utf32(TEXT, true)])],
  ['utf-32le', 'utf-32-le', utf32(TEXT)],
  ['utf-32be', 'utf-32-be', utf32(TEXT, true)],
  ['utf-8', 'utf-8-sig', Buffer.from(`\ufeff${TEXT.replace('\ufeff', '')}`)],
  ['windows-1252', 'cp1252', Buffer.from('41e980ff0d0a', 'hex')],
  ['', 'cp1252', Buffer.from('41e980ff0d0a', 'hex')],
];
const WANT = python('print(json.dumps([bytes.fromhex(h).decode(c) for c, h in data]))', ROWS.map(([, codec, bytes]) => [codec, bytes.toString('hex')]));

// Each way of taking text; `peek` also looks before each take, which must see what the take then gets.
const READS = [
  { name: 'GetReceivedText', command: 'cat', take: (ssh, channel, charset) => ssh.GetReceivedText(channel, charset) },
  { name: 'GetReceivedStderrText', command: 'cat >&2', take: (ssh, channel, charset) => ssh.GetReceivedStderrText(channel, charset) },
  {
    name: 'PeekReceivedText',
    command: 'cat',
    take: (ssh, channel, charset) => {
      const seen = ssh.PeekReceivedText(channel, charset);
      const taken = ssh.GetReceivedText(channel, charset);
      return seen === taken ? taken : `peek ${JSON.stringify(seen)}, take ${JSON.stringify(taken)}`;
    },
  },
];

// The first `split` bytes arrive and are taken, then the rest.
function readInTwo(ssh, { command, take }, charset, bytes, split) {
  const channel = succeeds(ssh, ssh.QuickCmdSend(command));
  if (split > 0) {
    succeeds(ssh, ssh.ChannelSendData(channel, bytes.subarray(0, split)));
    while (ssh.ChannelReadAndPoll2(channel, 60_000, split) < split);
  }
  const first = split > 0 ? take(ssh, channel, charset) : '';
  succeeds(ssh, ssh.ChannelSendData(channel, bytes.subarray(split)));
  succeeds(ssh, ssh.ChannelSendEof(channel));
  succeeds(ssh, ssh.ChannelReceiveToClose(channel));
  const rest = take(ssh, channel, charset);
  return first === null || rest === null ? null : first + rest;
}

test('received text keeps the order its stream took and waits for a cut character', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  const wrong = [];
  ROWS.forEach(([charset, , bytes], row) => {
    for (const read of READS) {
      for (let split = 0; split <= bytes.length; ++split) {
        const got = readInTwo(ssh, read, charset, bytes, split);
        if (got !== WANT[row]) wrong.push(`${read.name} ${charset} ${bytes.toString('hex')} at ${split}: ${JSON.stringify(got)}`);
      }
    }
  });
  assert.deepEqual(wrong, []);
});

// Texts in charsets that shift state, as Python's codecs write them: [charset, Python's codec, text].
const SHIFTING = [
  ['iso-2022-jp', 'iso2022_jp', 'a\u65e5\u672c\u8a9eb\r\n\u30bd\u30fcx\u3042'],
  ['iso-2022-kr', 'iso2022_kr', '\ud55c\uad6d\uc5b4 a\r\n\uac00b\u3000'],
  ['hz-gb-2312', 'hz', '\u4e2d\u6587~x\u6c49\u5b57y'],
  ['utf-7', 'utf-7', 'a\u65e5\u672cb+\u00e9\ud83d\ude00-c'],
];
const SHIFTING_BYTES = python('print(json.dumps([t.encode(c).hex() for c, t in data]))', SHIFTING.map(([, codec, text]) => [codec, text]))
  .map((hex) => Buffer.from(hex, 'hex'));

// Takes of `size` bytes each as they arrive; a character or shift that a take cuts stays for the next.
function readInTakes(ssh, { command, take }, charset, bytes, size) {
  const channel = succeeds(ssh, ssh.QuickCmdSend(command));
  let text = '';
  for (let at = 0; at < bytes.length && text !== null; at += size) {
    const piece = bytes.subarray(at, at + size);
    const waiting = ssh.GetReceivedNumBytes(channel) + piece.length;
    succeeds(ssh, ssh.ChannelSendData(channel, piece));
    while (ssh.ChannelReadAndPoll2(channel, 60_000, waiting) < waiting);
    const got = take(ssh, channel, charset);
    text = got === null ? null : text + got;
  }
  succeeds(ssh, ssh.ChannelSendEof(channel));
  succeeds(ssh, ssh.ChannelReceiveToClose(channel));
  const rest = take(ssh, channel, charset);
  ssh.ChannelRelease(channel);
  return text === null || rest === null ? null : text + rest;
}

test('in a charset that shifts state, takes of any size read as the whole text does in Python', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  const wrong = [];
  SHIFTING.forEach(([charset, , text], row) => {
    for (const read of READS) {
      for (const size of [1, 2, 3, 7]) {
        const got = readInTakes(ssh, read, charset, SHIFTING_BYTES[row], size);
        if (got !== text) wrong.push(`${read.name} ${charset} by ${size}: ${JSON.stringify(got)}`);
      }
    }
  });
  assert.deepEqual(wrong, []);
});

// After a take that ends inside a run of pairs, 30 22 is '唖', not the '0"' that the same bytes are alone.
test('in a charset that shifts state, a wait and GetReceivedTextS read on from the state that the last take left', async () => {
  const ssh = (await sshd).connect();
  const first = Buffer.from('1b24423021', 'hex');
  const rest = Buffer.from('30221b2842302278', 'hex');
  const wrong = [];
  for (const how of ['GetReceivedTextS', 'ChannelReceiveUntilMatch']) {
    const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
    succeeds(ssh, ssh.ChannelSendData(channel, first));
    while (ssh.ChannelReadAndPoll2(channel, 60_000, first.length) < first.length);
    const taken = [ssh.GetReceivedText(channel, 'iso-2022-jp')];
    succeeds(ssh, ssh.ChannelSendData(channel, rest.subarray(0, 2)));
    while (ssh.ChannelReadAndPoll2(channel, 60_000, 2) < 2);
    // Only '唖' has come: neither finds '0"' yet.
    if (how === 'GetReceivedTextS') taken.push(ssh.GetReceivedTextS(channel, '0"', 'iso-2022-jp'));
    else taken.push(Object.assign(ssh, { ReadTimeoutMs: 300 }).ChannelReceiveUntilMatch(channel, '0"', 'iso-2022-jp', true));
    succeeds(ssh, ssh.ChannelSendData(channel, rest.subarray(2)) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
    ssh.ReadTimeoutMs = 0;
    if (how === 'ChannelReceiveUntilMatch') taken.push(ssh.ChannelReceiveUntilMatch(channel, '0"', 'iso-2022-jp', true));
    taken.push(ssh.GetReceivedTextS(channel, '0"', 'iso-2022-jp'), ssh.GetReceivedText(channel, 'iso-2022-jp'));
    const want = how === 'GetReceivedTextS' ? ['亜', '', '唖0"', 'x'] : ['亜', false, true, '唖0"', 'x'];
    if (JSON.stringify(taken) !== JSON.stringify(want)) wrong.push(`${how}: ${JSON.stringify(taken)}`);
    ssh.ChannelRelease(channel);
  }
  assert.deepEqual(wrong, []);
});

// A pattern of pairs is looked for among the characters that the output decodes to from the last take's state,
// where its own bytes, written with their shifts, never stand; the takes together read as Python's decode.
test('in a charset that shifts state, GetReceivedTextS and a wait find a pattern of pairs inside the run that the last take cut', async () => {
  const ssh = (await sshd).connect();
  const stream = '1b24423021' + '30223023' + '1b28420a';
  const [whole] = python("print(json.dumps([bytes.fromhex(h).decode('iso2022_jp') for h in data]))", [stream]);
  const wrong = [];
  for (const how of ['GetReceivedTextS', 'ChannelReceiveUntilMatch']) {
    const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
    const send = (hex) => {
      const waiting = ssh.GetReceivedNumBytes(channel) + hex.length / 2;
      succeeds(ssh, ssh.ChannelSendData(channel, Buffer.from(hex, 'hex')));
      while (ssh.ChannelReadAndPoll2(channel, 60_000, waiting) < waiting);
    };
    send(stream.slice(0, 10));
    const taken = [ssh.GetReceivedText(channel, 'iso-2022-jp')];
    send(stream.slice(10));
    if (how === 'ChannelReceiveUntilMatch') taken.push(Object.assign(ssh, { ReadTimeoutMs: 5000 }).ChannelReceiveUntilMatch(channel, '\u5516', 'iso-2022-jp', true));
    taken.push(ssh.GetReceivedTextS(channel, '\u5516', 'iso-2022-jp'), ssh.GetReceivedText(channel, 'iso-2022-jp'));
    const texts = taken.filter((t) => typeof t === 'string');
    if (JSON.stringify(texts) !== JSON.stringify(['亜', '唖', whole.slice(2)]) || texts.join('') !== whole || taken.includes(false)) wrong.push(`${how}: ${JSON.stringify(taken)}`);
    ssh.ChannelSendEof(channel);
    ssh.ChannelReceiveToClose(channel);
    ssh.ChannelRelease(channel);
  }
  assert.deepEqual(wrong, []);
});

// Between two iso-2022-jp takes that a run of pairs cuts, other takes: one that gives bytes up moves the state
// past them as the stream reads on; a look, a failed take, or bytes that are no text leave it as it was. The
// last take, of 30 23, ends Python's decode of the stream without the byte that is no text.
const BETWEEN = [
  ['GetReceivedData', '1b2842', '0#', (ssh, channel) => ssh.GetReceivedData(channel)],
  ['GetReceivedDataN', '1b284241', '0#', (ssh, channel) => [ssh.GetReceivedDataN(channel, 3), ssh.GetReceivedDataN(channel, 1)]],
  ['GetReceivedStderr', '1b2842', '0#', (ssh, channel) => ssh.GetReceivedStderr(channel), true],
  ['GetReceivedText in utf-8', '1b284241', '0#', (ssh, channel) => ssh.GetReceivedText(channel, 'utf-8')],
  ['GetReceivedData of a pair', '3022', '\u5a03', (ssh, channel) => ssh.GetReceivedData(channel)],
  ['PeekReceivedText in utf-7', '3022', '\u5516\u5a03', (ssh, channel) => ssh.PeekReceivedText(channel, 'utf-7')],
  ['a failed take in hz-gb-2312', '80', '\u5a03', (ssh, channel) => [ssh.GetReceivedText(channel, 'hz-gb-2312'), ssh.GetReceivedData(channel)]],
  ['a failed take in iso-2022-jp', '80', '\u5a03', (ssh, channel) => [ssh.GetReceivedText(channel, 'iso-2022-jp'), ssh.GetReceivedData(channel)]],
];
const BETWEEN_STREAM = python(
  "print(json.dumps([bytes.fromhex('1b24423021' + h.replace('80', '') + '3023').decode('iso2022_jp') for h in data]))",
  BETWEEN.map(([, hex]) => hex));

test('in a charset that shifts state, a take between text takes moves the state past what it takes, and a look or a failure leaves it', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  const wrong = [];
  BETWEEN.forEach(([name, hex, want, between, stderr], row) => {
    const channel = succeeds(ssh, ssh.QuickCmdSend(stderr ? 'cat >&2' : 'cat'));
    const text = () => (stderr ? ssh.GetReceivedStderrText(channel, 'iso-2022-jp') : ssh.GetReceivedText(channel, 'iso-2022-jp'));
    const send = (bytes) => {
      const waiting = ssh.GetReceivedNumBytes(channel) + bytes.length;
      succeeds(ssh, ssh.ChannelSendData(channel, bytes));
      while (ssh.ChannelReadAndPoll2(channel, 60_000, waiting) < waiting);
    };
    send(Buffer.from('1b24423021', 'hex'));
    const taken = [text()];
    send(Buffer.from(hex, 'hex'));
    between(ssh, channel);
    send(Buffer.from('3023', 'hex'));
    taken.push(text());
    if (JSON.stringify(taken) !== JSON.stringify(['亜', want]) || !BETWEEN_STREAM[row].endsWith(want)) wrong.push(`${name}: ${JSON.stringify(taken)}, Python ${JSON.stringify(BETWEEN_STREAM[row])}`);
    ssh.ChannelSendEof(channel);
    ssh.ChannelReceiveToClose(channel);
    ssh.ChannelRelease(channel);
  });
  assert.deepEqual(wrong, []);
});

// Bytes taken before any text take move the state of the charset that the first text take reads in: the
// take reads on as the stream does, and a character that the bytes cut goes with them. [charset, bytes,
// bytes taken, the text after]
const BEFORE_TEXT = [
  ['iso-2022-jp', '1b2442467c4b5c1b28427c', 2, '\u65e5\u672c|'],
  ['iso-2022-jp', '1b2442467c4b5c1b28427c', 3, '\u65e5\u672c|'],
  ['iso-2022-jp', '1b2442467c4b5c1b28427c', 4, '\u672c|'],
  ['iso-2022-jp', '1b2442467c4b5c1b28427c', 5, '\u672c|'],
  ['hz-gb-2312', '7e7b56504e447e7d44', 3, '\u6587D'],
  ['hz-gb-2312', '7e7b56504e447e7d44', 4, '\u6587D'],
  ['utf-7', '2b5a65566e4c412d4c', 1, '\u65e5\u672cL'],
  ['utf-7', '2b5a65566e4c412d4c', 3, '\u672cL'],
  ['utf-7', '2b5a65566e4c412d4c', 4, 'L'],
];

test('in a charset that shifts state, bytes taken before the first text take move the state it reads in', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  const wrong = [];
  for (const [charset, hex, count, want] of BEFORE_TEXT) {
    for (const stderr of [false, true]) {
      const channel = succeeds(ssh, ssh.QuickCmdSend(stderr ? 'cat >&2' : 'cat'));
      const bytes = Buffer.from(hex, 'hex');
      succeeds(ssh, ssh.ChannelSendData(channel, bytes.subarray(0, count)));
      // The first bytes as they come: all of the standard error, or a count of the output.
      if (stderr) {
        for (let got = 0; got < count; got += ssh.GetReceivedStderr(channel).length) ssh.ChannelReadAndPoll(channel, 10_000);
      } else {
        while (ssh.ChannelReadAndPoll2(channel, 60_000, count) < count);
        ssh.GetReceivedDataN(channel, count);
      }
      succeeds(ssh, ssh.ChannelSendData(channel, bytes.subarray(count)));
      succeeds(ssh, ssh.ChannelSendEof(channel));
      succeeds(ssh, ssh.ChannelReceiveToClose(channel));
      const got = stderr ? ssh.GetReceivedStderrText(channel, charset) : ssh.GetReceivedText(channel, charset);
      if (got !== want) wrong.push(`${stderr ? 'GetReceivedStderr' : 'GetReceivedDataN'} ${charset} ${hex} after ${count}: ${JSON.stringify(got)}`);
      ssh.ChannelRelease(channel);
    }
  }
  assert.deepEqual(wrong, []);
});

test('under "utf-16" and "utf-32" a mark that a byte take took gives the order of the text taken after it', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  // [charset, bytes, how many GetReceivedDataN takes first, the text after them]
  const rows = [
    ['utf-16', 'feff00610062', 2, 'ab'], ['utf-16', 'feff00610062', 1, 'ab'], ['utf-16', 'feff00610062', 4, 'b'],
    ['utf-16', 'fffe61006200', 2, 'ab'], ['utf-32', '0000feff0000006100000062', 4, 'ab'],
    ['utf-32', '0000feff0000006100000062', 2, 'ab'], ['utf-32', 'fffe00006100000062000000', 4, 'ab'],
  ];
  const wrong = [];
  for (const [charset, hex, count, want] of rows) {
    const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
    succeeds(ssh, ssh.ChannelSendData(channel, Buffer.from(hex, 'hex')));
    succeeds(ssh, ssh.ChannelSendEof(channel));
    succeeds(ssh, ssh.ChannelReceiveToClose(channel));
    const taken = ssh.GetReceivedDataN(channel, count).length;
    const got = ssh.GetReceivedText(channel, charset);
    if (taken !== count || got !== want) wrong.push(`${charset} ${hex} after ${count}: ${JSON.stringify(got)}`);
    ssh.ChannelRelease(channel);
  }
  // A substring take after a take that cut the mark looks for it in the order that the mark gives.
  for (const [charset, hex, count] of [['utf-16', 'feff00610062', 1], ['utf-32', '0000feff0000006100000062', 3], ['utf-32', 'fffe00006100000062000000', 1]]) {
    const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
    succeeds(ssh, ssh.ChannelSendData(channel, Buffer.from(hex, 'hex')) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
    ssh.GetReceivedDataN(channel, count);
    const got = ssh.GetReceivedTextS(channel, 'b', charset);
    if (got !== 'ab' || !ssh.LastMethodSuccess) wrong.push(`GetReceivedTextS ${charset} ${hex} after ${count}: ${JSON.stringify(got)}`);
    ssh.ChannelRelease(channel);
  }
  assert.deepEqual(wrong, []);
});

test('GetReceivedTextS finds the substring in the order of the stream, at a character', async () => {
  const ssh = (await sshd).connect();
  // [charset, bytes, text taken, text left]
  const rows = [
    // 'Z' in little-endian bytes is the start of U+5A00 in big-endian ones.
    ['utf-16', Buffer.concat([MARK.be16, swapped(Buffer.from('\u5a00xZyz', 'utf16le'))]), '\u5a00xZ', 'yz'],
    // 5A 00 stands at an odd offset inside U+5A41 U+0000.
    ['utf-16le', Buffer.from('\u5a41\u0000Zq', 'utf16le'), '\u5a41\u0000Z', 'q'],
    // and in UTF-32 across the end of a big-endian 'Z' and the start of U+0000.
    ['utf-32', Buffer.concat([MARK.be32, utf32('aZ\u0000Zb', true)]), 'aZ', '\u0000Zb'],
    ['utf-8', Buffer.from('caf\u00e9 Z end'), 'caf\u00e9 Z', ' end'],
  ];
  const wrong = rows.filter(([charset, bytes, taken, left]) => {
    const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
    succeeds(ssh, ssh.ChannelSendData(channel, bytes) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
    const got = [ssh.GetReceivedTextS(channel, 'Z', charset), ssh.GetReceivedText(channel, charset)];
    return got[0] !== taken || got[1] !== left;
  });
  assert.deepEqual(wrong.map(([charset, bytes]) => `${charset} ${bytes.toString('hex')}`), []);
});

test('under an empty charset, the ANSI code page, every byte that has come is a whole character', async () => {
  const ssh = (await sshd).connect();
  const bytes = Buffer.from('78c3e9', 'hex');
  const want = python('print(json.dumps(bytes.fromhex(data).decode("cp1252")))', bytes.toString('hex'));
  const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
  succeeds(ssh, ssh.ChannelSendData(channel, bytes));
  while (ssh.ChannelReadAndPoll2(channel, 60_000, bytes.length) < bytes.length);
  assert.deepEqual([ssh.PeekReceivedText(channel, ''), ssh.GetReceivedText(channel, '')], [want, want]);
  succeeds(ssh, ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
});

test('color codes are taken out of the text read, never out of the bytes of other characters', async () => {
  const ssh = (await sshd).connect();
  // U+5B1B U+6D33 are the bytes of ESC [ 3 m in UTF-16LE.
  const text = 'a\u5b1b\u6d33b \u001b[31mred\u001b[0m!';
  const rows = [
    ['utf-16le', Buffer.from(text, 'utf16le')],
    ['utf-16', Buffer.concat([MARK.be16, swapped(Buffer.from(text, 'utf16le'))])],
    ['utf-32', utf32(text)],
    ['utf-8', Buffer.from(text)],
  ];
  const wrong = rows.filter(([charset, bytes]) => {
    const got = [];
    for (const take of [(c) => ssh.GetReceivedTextS(c, 'b', charset), (c) => ssh.GetReceivedText(c, charset)]) {
      const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
      succeeds(ssh, ssh.ChannelSendData(channel, bytes) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
      got.push(take(channel));
    }
    return got[0] !== 'a\u5b1b\u6d33b' || got[1] !== 'a\u5b1b\u6d33b red!';
  });
  assert.deepEqual(wrong.map(([charset]) => charset), []);
});

// [charset, Python's codec, bytes, pattern, caseSensitive]. The first bytes are sent and the channel ends; the
// wait must say whether a real match has come, which Python finds by decoding each first n bytes.
const BE = (text) => swapped(Buffer.from(text, 'utf16le'));
const MATCH_ROWS = [
  ['utf-16', 'utf-16', Buffer.concat([MARK.be16, BE('x\ud83d\ude00y')]), '\ud83d\ude00', true],
  ['utf-16', 'utf-16', Buffer.concat([MARK.le16, Buffer.from('x\ud83d\ude00y', 'utf16le')]), '\ud83d\ude00', true],
  ['utf-16', 'utf-16', Buffer.from('x\ud83d\ude00y', 'utf16le'), '\ud83d\ude00', true],
  // 41 0D 00 0A 00 41: the bytes of "\r\n" at an odd offset, before the real one.
  ['utf-16', 'utf-16', Buffer.from('\u0d41\u0a00\u4100x\r\ny', 'utf16le'), '\r\n', true],
  ['utf-16le', 'utf-16-le', Buffer.from('\u0d41\u0a00\u4100x\r\ny', 'utf16le'), '\r\n', true],
  // 41 00 0D 00 0A 41 after a big-endian mark, and the same in a big-endian stream of no mark.
  ['utf-16', 'utf-16', Buffer.concat([MARK.be16, BE('\u4100\u0d00\u0a41x\r\ny')]), '\r\n', true],
  ['utf-16be', 'utf-16-be', BE('\u4100\u0d00\u0a41x\r\ny'), '\r\n', true],
  // A U+FEFF after the start is a character.
  ['utf-16', 'utf-16', Buffer.concat([MARK.be16, BE('Ab\ufeffA')]), 'b\ufeffA', true],
  ['utf-16', 'utf-16', Buffer.concat([MARK.be16, BE('xPASSy')]), 'pass', false],
  // Case is that of ASCII letters: 00 61 is U+6100, not 'A' of U+4100 in other case.
  ['utf-16le', 'utf-16-le', Buffer.from('x\u6100\u4100y', 'utf16le'), '\u4100', false],
  ['utf-16', 'utf-16', Buffer.concat([MARK.be16, BE('xaYYbz')]), 'a*b', true],
  ['utf-16le', 'utf-16-le', Buffer.from('xaYYbz', 'utf16le'), 'a*b', true],
  ['utf-32', 'utf-32', Buffer.concat([MARK.be32, utf32('x\ud83d\ude00y', true)]), '\ud83d\ude00', true],
  ['utf-32', 'utf-32', Buffer.concat([MARK.le32, utf32('x\ud83d\ude00y')]), '\ud83d\ude00', true],
  // 00 41 00 00 00 00 00 00: the bytes of 'A' one byte into U+4100.
  ['utf-32', 'utf-32', utf32('\u4100\u0000xAy'), 'A', true],
  // 00 00 01 00 00 00 41 00: the big-endian bytes of 'A' three bytes into U+0100.
  ['utf-32be', 'utf-32-be', utf32('\u0100\u4100xAy', true), 'A', true],
  ['utf-8', 'utf-8', Buffer.from('caf\u00e9 \ud83d\ude00\r\nz'), '\r\n', true],
  ['utf-8', 'utf-8', Buffer.from('caf\u00e9 \ud83d\ude00\r\nz'), 'CAF\u00e9*\ud83d\ude00', false],
  ['unicode', 'utf-8', Buffer.from('caf\u00e9 \ud83d\ude00\r\nz'), '\ud83d\ude00', true],
  ['windows-1252', 'cp1252', Buffer.from('41e980ff0d0a42', 'hex'), '\u00ff\r\n', true],
  ['', 'cp1252', Buffer.from('41e980ff0d0a42', 'hex'), '\u20ac\u00ff', true],
  // Where a character of several bytes holds the bytes of the match, in charsets of one-byte units.
  ...MULTIBYTE_MATCHES.filter(({ shifts }) => !shifts).map(({ charset, codec, bytes, match }) => [charset, codec, bytes, match, true]),
  ['shift_jis', 'shift_jis', Buffer.from('83414179', 'hex'), 'a', false],
  // Ignoring case, 83 61 ('ャ') is not 83 41 ('ア'), though its second byte is the other case of the match's.
  ['shift_jis', 'shift_jis', Buffer.from('836183417a', 'hex'), '\u30a2', false],
  ['shift_jis', 'shift_jis', Buffer.from('78835c5c79', 'hex'), 'x*\\', true],
];
// Per row: how many bytes hold the first real match (0 for none), and the text up to its end.
const MATCH_WANT = python(`
import re
out = []
for codec, hexed, pattern, sensitive in data:
    regex = re.compile('.*?'.join(map(re.escape, pattern.split('*'))), re.S | re.A | (0 if sensitive else re.I))
    stream, needed = bytes.fromhex(hexed), 0
    for n in range(1, len(stream) + 1):
        # What the first n bytes hold, less a character that their end cuts.
        text = stream[:n].decode(codec, 'ignore')
        found = regex.search(text)
        if found:
            needed = n
            break
    out.append([needed, text[:found.end()] if found else None])
print(json.dumps(out))`, MATCH_ROWS.map(([, codec, bytes, pattern, sensitive]) => [codec, bytes.toString('hex'), pattern, sensitive]));

test('ChannelReceiveUntilMatch and its N end at a real match, in the order of the stream', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  const wrong = [];
  MATCH_ROWS.forEach(([charset, , bytes, pattern, sensitive], row) => {
    const [needed, upToMatch] = MATCH_WANT[row];
    assert.ok(needed > 0, `row ${row} has a match`);
    for (const command of ['cat', 'cat >&2']) {
      for (let split = 0; split <= bytes.length; ++split) {
        const channel = succeeds(ssh, ssh.QuickCmdSend(command));
        if (split > 0) succeeds(ssh, ssh.ChannelSendData(channel, bytes.subarray(0, split)));
        succeeds(ssh, ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
        const patterns = new quorvan.StringArray();
        for (const each of ['QQnever', pattern]) patterns.Append(each);
        const got = [ssh.ChannelReceiveUntilMatch(channel, pattern, charset, sensitive), ssh.ChannelReceiveUntilMatchN(channel, patterns, charset, sensitive)];
        const want = split >= needed;
        if (got[0] !== want || got[1] !== want) wrong.push(`${charset} ${JSON.stringify(pattern)} ${command} ${bytes.toString('hex')} at ${split}: ${got}`);
        // What the caller then takes ends at the same match.
        if (command === 'cat' && split === bytes.length && sensitive && !pattern.includes('*')) {
          const reading = { '': 'windows-1252', unicode: 'utf-8' }[charset] ?? charset;
          const taken = ssh.GetReceivedTextS(channel, pattern, reading);
          if (taken !== upToMatch) wrong.push(`GetReceivedTextS ${charset} ${bytes.toString('hex')}: ${JSON.stringify(taken)}`);
        }
        ssh.ChannelRelease(channel);
      }
    }
  });
  assert.deepEqual(wrong, []);
});

test('in a charset that shifts state, a wait and GetReceivedTextS take a match with its shifts and leave what follows', async () => {
  const ssh = (await sshd).connect();
  const wrong = [];
  for (const { charset, match, bytes, upToMatch, after } of MULTIBYTE_MATCHES.filter(({ shifts }) => shifts)) {
    const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
    succeeds(ssh, ssh.ChannelSendData(channel, bytes) && ssh.ChannelSendEof(channel));
    const got = [ssh.ChannelReceiveUntilMatch(channel, match, charset, true)];
    succeeds(ssh, ssh.ChannelReceiveToClose(channel));
    got.push(ssh.GetReceivedTextS(channel, match, charset), ssh.GetReceivedText(channel, charset));
    if (got[0] !== true || got[1] !== upToMatch || got[2] !== after) wrong.push(`${charset} ${bytes.toString('hex')}: ${JSON.stringify(got)}`);
    ssh.ChannelRelease(channel);
  }
  assert.deepEqual(wrong, []);
});

test('GetReceivedTextS looks for its substring in the text without its color codes, in every charset', async () => {
  const ssh = (await sshd).connect();
  const text = 'a\u001b[31mXm\u001b[0mz';
  const charsets = [
    ['utf-8', Buffer.from(text)],
    ['utf-16le', Buffer.from(text, 'utf16le')],
    ['utf-16', Buffer.concat([MARK.be16, swapped(Buffer.from(text, 'utf16le'))])],
    ['utf-32', utf32(text)],
    ['utf-32be', utf32(text, true)],
  ];
  // [substring, text taken, text left]
  const finds = [
    ['m', 'aXm', 'z'],
    ['[', '', 'aXmz'],
    ['X', 'aX', 'mz'],
  ];
  const wrong = [];
  for (const [charset, bytes] of charsets) {
    for (const [substring, taken, left] of finds) {
      const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
      succeeds(ssh, ssh.ChannelSendData(channel, bytes) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
      const got = [ssh.GetReceivedTextS(channel, substring, charset), ssh.GetReceivedText(channel, charset)];
      if (got[0] !== taken || got[1] !== left) wrong.push(`${charset} '${substring}': ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('a wait and a take look in the output as GetReceivedText gives it, its color codes out, and a code cut in two waits for its rest', async () => {
  const ssh = (await sshd).connect();
  // [StripColorCodes, first bytes, the rest, pattern, whether it is found]
  const rows = [
    [true, 'a\u001b[0mb$ ', '', '[0m', false],
    [true, 'a\u001b[0mb$ ', '', 'ab$', true],
    [false, 'a\u001b[0mb$ ', '', '[0m', true],
    [true, 'a\u001b[0', 'mb$ ', '[0', false],
    [true, 'a\u001b[', '0mb$ ', 'a*[', false],
    [true, 'a\u001b[0', 'mb$ ', 'ab', true],
    // Without its end it is text, as GetReceivedText then gives it.
    [true, 'a\u001b[0', '', '[0', true],
  ];
  const charsets = [['utf-8', (text) => Buffer.from(text)], ['utf-16le', (text) => Buffer.from(text, 'utf16le')], ['shift_jis', (text) => Buffer.from(text)]];
  const wrong = [];
  for (const [strip, first, rest, pattern, want] of rows) {
    for (const [charset, encode] of charsets) {
      ssh.StripColorCodes = strip;
      const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
      succeeds(ssh, ssh.ChannelSendData(channel, encode(first)));
      while (ssh.ChannelReadAndPoll2(channel, 60_000, 1) >= 0 && ssh.GetReceivedNumBytes(channel) < encode(first).length);
      if (rest) succeeds(ssh, ssh.ChannelSendData(channel, encode(rest)));
      succeeds(ssh, ssh.ChannelSendEof(channel));
      const got = ssh.ChannelReceiveUntilMatch(channel, pattern, charset, true);
      if (got !== want) wrong.push(`${strip} ${JSON.stringify(first + rest)} ${charset} ${JSON.stringify(pattern)}: ${got}`);
      succeeds(ssh, ssh.ChannelReceiveToClose(channel));
      ssh.ChannelRelease(channel);
    }
  }
  ssh.StripColorCodes = true;
  // The text taken in two takes is the text taken whole: a code cut by the end of the first stays for the second.
  for (const [charset, encode] of charsets) {
    for (const take of [(c) => ssh.GetReceivedText(c, charset), (c) => ssh.GetReceivedTextS(c, '0', charset)]) {
      const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
      succeeds(ssh, ssh.ChannelSendData(channel, encode('a\u001b[0')));
      while (ssh.ChannelReadAndPoll2(channel, 60_000, 1) >= 0 && ssh.GetReceivedNumBytes(channel) < encode('a\u001b[0').length);
      const first = take(channel);
      succeeds(ssh, ssh.ChannelSendData(channel, encode('mb$ ')) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
      const got = first + ssh.GetReceivedText(channel, charset);
      if (got !== 'ab$ ') wrong.push(`two takes ${charset}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// A byte take consumes its bytes and the text after it reads as if they had been decoded: the shift state
// and the units of UTF-16 and UTF-32 move past them, and a character or shift that it cut goes with it whole.
test('text taken after a byte take that cuts a character or a shift reads on past the cut', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  // [charset, bytes, how many GetReceivedDataN takes first, the text after them, a substring of it]
  const rows = [
    ['utf-16le', '610062000d000a00', 1, 'b\r\n', 'b'],
    ['utf-16le', '3dd800de62000d000a00', 2, 'b\r\n', 'b'],
    ['utf-32', 'fffe000061000000620000000d0000000a000000', 5, 'b\r\n', 'b'],
    ['iso-2022-jp', '781b2442302130221b28420d0a', 2, '\u4e9c\u5516\r\n', '\u5516'],
    ['utf-7', '612b4147454159672d620d0a', 3, 'bb\r\n', 'b'],
    ['hz-gb-2312', '617e7b30217e7d0d0a', 4, '\r\n', '\r'],    ['utf-8', '61c3a9620d0a', 2, 'b\r\n', 'b'],
    ['utf-8', '61f09f9880620d0a', 4, 'b\r\n', 'b'],
    ['shift_jis', '61835c93fab1620d0a', 2, '\u65e5\uff71b\r\n', '\uff71'],
    ['shift_jis', '61835c93fab1620d0a', 4, '\uff71b\r\n', 'b'],
    ['gb18030', '61d6d09439fc36a2e3620d0a', 4, '\u20acb\r\n', 'b'],
    ['gb18030', '61d6d09439fc36a2e3620d0a', 8, 'b\r\n', 'b'],
  ];
  const wrong = [];
  for (const [charset, hex, count, want, substring] of rows) {
    for (const take of ['GetReceivedText', 'GetReceivedTextS', 'ChannelReceiveUntilMatch']) {
      const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
      succeeds(ssh, ssh.ChannelSendData(channel, Buffer.from(hex, 'hex')) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
      const taken = ssh.GetReceivedDataN(channel, count).length;
      let got;
      if (take === 'GetReceivedText') got = ssh.GetReceivedText(channel, charset);
      else if (take === 'GetReceivedTextS') got = ssh.GetReceivedTextS(channel, substring, charset) + ssh.GetReceivedText(channel, charset);
      else got = ssh.ChannelReceiveUntilMatch(channel, substring, charset, true) ? ssh.GetReceivedText(channel, charset) : null;
      if (taken !== count || got !== want) wrong.push(`${take} ${charset} ${hex} after ${count}: ${JSON.stringify(got)}`);
      ssh.ChannelRelease(channel);
    }
  }
  assert.deepEqual(wrong, []);
});

test('a byte take that cuts a character after a long run of several-byte characters is followed by the next one', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  const wrong = [];
  // Before any text take the cut is followed in every charset; after one ("A" taken as text first), in that
  // take's charset, or, where the next take names another, from the last bytes (utf-8 reads its cut there).
  const shapes = [['fresh'], ['after a text take'], ['after a latin1 take', 'iso-8859-1']];
  for (const [charset, bytes, ...takes] of LONG_RUNS) {
    for (const [sizes, want] of takes) {
      for (const [shape, first = charset] of shapes) {
        if (first !== charset && charset !== 'utf-8') continue;
        const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
        succeeds(ssh, ssh.ChannelSendData(channel, bytes) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
        const left = [...sizes];
        if (shape !== 'fresh') {
          assert.equal(ssh.GetReceivedTextS(channel, 'A', first), 'A');
          left[0] -= 1;
        }
        for (const size of left) if (size > 0) ssh.GetReceivedDataN(channel, size);
        const got = ssh.GetReceivedText(channel, charset);
        if (got !== want) wrong.push(`${charset} ${shape} ${sizes.length} takes of ${sizes.at(-1)}: ${JSON.stringify(got?.slice(0, 8))}`);
        ssh.ChannelRelease(channel);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// After a text take in another charset the bytes taken as bytes were followed in that one: a text take in
// this charset places the cut from the last bytes only where each of their first bytes reads to the same
// place at the end, and otherwise fails, leaving the bytes; it never gives text from a guessed place. A run
// of two-byte characters whose bytes can all start one is never placed so; it fails unless the cut falls
// between two characters.
test('a text take or a wait in another charset than the last one, after byte takes over a long run, gives exact text or fails', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  const gbkRun = Buffer.from(`41${'d6d0'.repeat(3000)}620d0a`, 'hex');
  const rows = LONG_RUNS.filter(([charset]) => charset !== 'utf-8').map(([charset, bytes, last, , middle]) => [charset, bytes, last, middle]);
  rows.push(['gbk', gbkRun, [[5002], `${'\u4e2d'.repeat(499)}b\r\n`], [[5001], `${'\u4e2d'.repeat(500)}b\r\n`]]);
  const wrong = [];
  for (const [charset, bytes, ...takes] of rows) {
    for (const [[count], want] of takes) {
      for (const first of ['utf-8', 'iso-8859-1']) {
        const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
        succeeds(ssh, ssh.ChannelSendData(channel, bytes) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
        assert.equal(ssh.GetReceivedTextS(channel, 'A', first), 'A');
        ssh.GetReceivedDataN(channel, count - 1);
        // A wait searches the text as the take reads it: it never finds a character that a guessed place
        // makes of the run (D0 D6 is "\u5144" in gbk).
        if (!want.includes('\u5144') && ssh.ChannelReceiveUntilMatch(channel, '\u5144', charset, true))
          wrong.push(`${charset} after ${first} ${count}: the wait found \u5144`);
        const got = ssh.GetReceivedText(channel, charset);
        const failed = got === null && !ssh.LastMethodSuccess;
        const left = failed ? Buffer.from(ssh.GetReceivedData(channel) ?? []) : null;
        const holds = failed ? left.equals(bytes.subarray(count)) : got === want;
        if (!holds) wrong.push(`${charset} after ${first} ${count}: ${JSON.stringify(got?.slice(0, 8))}`);
        ssh.ChannelRelease(channel);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// A take in a charset that shifts state, after a byte take that cut a character of another, reads on from the
// cut byte in its own charset; the take after it in the charset of the cut begins where that one ended, or at
// the character after the cut where it failed and left the bytes.
test('a take in a charset that shifts state after a byte take that cut a character loses nothing after it', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  const shiftedTakes = [
    ['GetReceivedTextS', (channel, shifted) => ssh.GetReceivedTextS(channel, 'C', shifted)],
    ['ChannelReceiveUntilMatch', (channel, shifted) => (ssh.ChannelReceiveUntilMatch(channel, 'C', shifted, true) ? ssh.GetReceivedTextS(channel, 'C', shifted) : null)],
  ];
  const takes = [
    ['GetReceivedText', (channel, charset) => ssh.GetReceivedText(channel, charset)],
    ['GetReceivedTextS', (channel, charset) => ssh.GetReceivedTextS(channel, 'GH\r\n', charset)],
  ];
  const wrong = [];
  for (const [charset, bytes, cut, shifted, first, after] of CUT_THEN_SHIFTED) {
    for (const [shiftedName, shiftedTake] of shiftedTakes) {
      for (const [takeName, take] of takes) {
        const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
        succeeds(ssh, ssh.ChannelSendData(channel, bytes) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
        const taken = ssh.GetReceivedDataN(channel, cut).length;
        const got = [shiftedTake(channel, shifted), take(channel, charset)];
        if (taken !== cut || JSON.stringify(got) !== JSON.stringify([first, after]))
          wrong.push(`${charset} ${bytes.length} after ${cut} ${shifted} ${shiftedName} ${takeName}: ${JSON.stringify(got)}`);
        ssh.ChannelRelease(channel);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// A wait reads the output as the take after it does: where the bytes up to the match are no text in the
// charset, the wait fails as the take would, and leaves them; where they are text, both succeed.
test('a wait over bytes that are no text in its charset fails as the take after it would', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  // [charset, Python's codec, bytes that are no text in it]
  const rows = [
    ['utf-8', 'utf-8', 'ff'], ['utf-8', 'utf-8', 'c3'], ['iso-2022-jp', 'iso2022_jp', '80'], ['iso-2022-jp', 'iso2022_jp', '1b244230ff1b2842'],
    ['utf-7', 'utf-7', '80'], ['shift_jis', 'shift_jis', 'a0'], ['euc-jp', 'euc_jp', 'ff'], ['gb18030', 'gb18030', 'ff'], ['big5', 'big5', '80'],
  ];
  const bad = (hex) => Buffer.from(`61${hex}62787a`, 'hex');
  const good = (charset, codec) => Buffer.from(python('print(json.dumps(data[1].encode(data[0]).hex()))', [codec, 'a\u65e5bxz']), 'hex');
  const waits = [
    ['ChannelReceiveUntilMatch', (channel, charset) => ssh.ChannelReceiveUntilMatch(channel, 'x', charset, true)],
    ['ChannelReceiveUntilMatchN', (channel, charset) => {
      const patterns = new quorvan.StringArray();
      patterns.Append('q');
      patterns.Append('x');
      return ssh.ChannelReceiveUntilMatchN(channel, patterns, charset, true);
    }],
  ];
  const undecodable = python(`out = []
for codec, h in data:
    try:
        bytes.fromhex(h).decode(codec)
        out.append(False)
    except UnicodeDecodeError:
        out.append(True)
print(json.dumps(out))`, rows.map(([, codec, hex]) => [codec, bad(hex).toString('hex')]));
  const wrong = [];
  rows.forEach(([charset, codec, hex], k) => {
    assert.ok(undecodable[k], `${charset} ${hex}`);
    for (const [bytes, isText] of [[bad(hex), false], [good(charset, codec), true]]) {
      for (const [name, wait] of waits) {
        const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
        succeeds(ssh, ssh.ChannelSendData(channel, bytes) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
        const waited = wait(channel, charset);
        const taken = ssh.GetReceivedTextS(channel, 'x', charset);
        const left = ssh.GetReceivedNumBytes(channel);
        if (waited !== isText || (taken !== null) !== isText || left !== (isText ? 1 : bytes.length))
          wrong.push(`${charset} ${bytes.toString('hex')} ${name}: ${waited}, take ${JSON.stringify(taken)}, ${left} left`);
        ssh.ChannelRelease(channel);
      }
    }
  });
  assert.deepEqual(wrong, []);
});

// In a charset that shifts state the match's bytes in the output are not those of the pattern written alone
// (no shift before it, or a shift back that comes later): the wait checks the bytes up to where the match
// ends there, so bytes that are no text after the match leave it true, and bytes that are no text before it
// make it false, as some whole start of the bytes that holds the match reads as text in Python or none does.
test('in a charset that shifts state, a wait checks the bytes up to the end of the match as it stands in the output', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  // [charset, Python's codec, the output, the pattern]
  const rows = [
    ['iso-2022-jp', 'iso2022_jp', '1b2442302130221b2842ff', '亜'], ['iso-2022-jp', 'iso2022_jp', '1b2442302130', '亜'],
    ['iso-2022-jp', 'iso2022_jp', '1b24423021ff', '亜'], ['iso-2022-jp', 'iso2022_jp', '1b2442302130221b284241ff', '唖'],
    ['iso-2022-jp', 'iso2022_jp', '1b244230ff30211b2842', '亜'], ['iso-2022-jp', 'iso2022_jp', '80411b244230211b2842', '亜'],
    ['utf-7', 'utf-7', '612b5a65566e4c41ffff', '日'], ['utf-7', 'utf-7', '612b5a65566e4c412d62ff', 'b'],
    ['utf-7', 'utf-7', '61802b5a65552d', '日'], ['hz-gb-2312', 'hz', '7e7b56504e44ff', '中'],
    ['hz-gb-2312', 'hz', '7e7b56507e7d41ff', 'A'], ['hz-gb-2312', 'hz', '7e7bff56507e7d', '中'],
  ];
  const judged = python(`
out = []
for codec, h, pattern in data:
    raw = bytes.fromhex(h)
    found = False
    for k in range(1, len(raw) + 1):
        try:
            found = pattern in raw[:k].decode(codec)
        except UnicodeDecodeError:
            continue
        if found:
            break
    out.append(found)
print(json.dumps(out))`, rows.map(([, codec, hex, pattern]) => [codec, hex, pattern]));
  const waits = [
    ['ChannelReceiveUntilMatch', (channel, pattern, charset) => ssh.ChannelReceiveUntilMatch(channel, pattern, charset, true)],
    ['ChannelReceiveUntilMatchN', (channel, pattern, charset) => {
      const patterns = new quorvan.StringArray();
      patterns.Append('\u4e01');
      patterns.Append(pattern);
      return ssh.ChannelReceiveUntilMatchN(channel, patterns, charset, true);
    }],
  ];
  const wrong = [];
  rows.forEach(([charset, , hex, pattern], k) => {
    const bytes = Buffer.from(hex, 'hex');
    for (const [name, wait] of waits) {
      const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
      succeeds(ssh, ssh.ChannelSendData(channel, bytes) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
      const waited = wait(channel, pattern, charset);
      const logged = ssh.LastErrorText.includes('The bytes are not all text in the charset.');
      const taken = waited ? ssh.GetReceivedTextS(channel, pattern, charset) : null;
      const left = ssh.GetReceivedNumBytes(channel);
      if (waited !== judged[k] || (waited ? !(taken || '').endsWith(pattern) : !logged || left !== bytes.length))
        wrong.push(`${charset} ${hex} ${pattern} ${name}: ${waited}, take ${JSON.stringify(taken)}, ${left} left, logged ${logged}`);
      ssh.ChannelRelease(channel);
    }
  });
  assert.deepEqual(wrong, []);
});

// The rest of a character that a byte take cut may come in parts: a text take before it has all come gives
// nothing and leaves it, and the take after it has come begins at the next character. Where the output ends
// inside the character, the bytes left of it are a character cut short, and the take fails on them.
test('the rest of a cut character that comes in parts waits across text takes', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  // [charset, bytes, how many come first, the text taken after them, the text taken at the end (null: fails)]
  const rows = [
    ['utf-8', '61f09f988062', 3, '', 'b'],
    ['utf-8', '61f09f988062', 4, '', 'b'],
    ['utf-8', '61e697a562', 3, '', 'b'],
    ['gb18030', '618130813062', 3, '', 'b'],
    ['gb18030', '618130813062', 4, '', 'b'],
    ['utf-8', '61f09f98', 3, '', null],
    ['gb18030', '61813081', 3, '', null],
    ['utf-8', '61c3a9', 2, '', ''],
  ];
  const wrong = [];
  for (const [charset, hex, first, during, atEnd] of rows) {
    const bytes = Buffer.from(hex, 'hex');
    const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
    succeeds(ssh, ssh.ChannelSendData(channel, bytes.subarray(0, first)));
    while (ssh.ChannelReadAndPoll2(channel, 60_000, 1) >= 0 && ssh.GetReceivedNumBytes(channel) < first);
    ssh.GetReceivedDataN(channel, 2);
    const got = [ssh.GetReceivedText(channel, charset)];
    succeeds(ssh, ssh.ChannelSendData(channel, bytes.subarray(first)) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
    got.push(ssh.GetReceivedText(channel, charset));
    if (JSON.stringify(got) !== JSON.stringify([during, atEnd])) wrong.push(`${charset} ${hex} ${first}: ${JSON.stringify(got)}`);
    ssh.ChannelRelease(channel);
  }
  assert.deepEqual(wrong, []);
});

test('in utf-7 GetReceivedTextS and a wait end a take at the end of the match\'s character', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  // [bytes, the match, the bytes that follow the text taken to it]
  const rows = [
    ['b+Zyw-d\r\n', 'b', '+Zyw-d\r\n'],
    ['b+AGEAYgBj-d', 'a', 'AYgBj-d'],
    ['ab+Zyw-\r\n', '\u672c', '\r\n'],
  ];
  const wrong = [];
  for (const [text, match, rest] of rows) {
    const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
    succeeds(ssh, ssh.ChannelSendData(channel, Buffer.from(text, 'latin1')) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
    ssh.GetReceivedTextS(channel, match, 'utf-7');
    const left = Buffer.from(ssh.GetReceivedDataN(channel, rest.length)).toString('latin1');
    if (left !== rest) wrong.push(`${JSON.stringify(text)} ${match}: ${JSON.stringify(left)}`);
    ssh.ChannelRelease(channel);
  }
  assert.deepEqual(wrong, []);
});

// A take in one charset that ends inside a character of another, after a byte take that cut one there,
// moves the place of the cut: the take after it in the other charset begins at its next whole character, as
// Python reads the output from there.
test('text taken in another charset after a byte take that cut a character moves the cut past its bytes', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  // [charset, Python's codec, output, bytes taken, charset of the take between, its text]
  const rows = [
    ['gbk', 'gbk', '8140a5a2b1ed4243440d0a', 2, 'shift_jis', '\uff65'],
    ['gbk', 'gbk', '8140a5a2b1ed4243440d0a', 4, 'shift_jis', '\uff71'],
    ['gb18030', 'gb18030', '8140a5a2b1ed4243440d0a', 2, 'shift_jis', '\uff65'],
    ['euc-kr', 'euc_kr', 'b0a1b3aab4d9b6f34243440d0a', 2, 'shift_jis', '\uff73'],
  ];
  const wanted = python(`
out = []
for codec, h, at in data:
    raw = bytes.fromhex(h)
    decoder = codecs.getincrementaldecoder(codec)()
    starts = [i + 1 for i in range(len(raw)) if decoder.decode(raw[i:i + 1])]
    out.append(raw[min(s for s in starts if s >= at):].decode(codec))
print(json.dumps(out))`.replace('out = []', 'import codecs\nout = []'), rows.map(([, codec, hex, cut]) => [codec, hex, cut + 1]));
  const takes = [
    ['GetReceivedText', (channel, charset) => ssh.GetReceivedText(channel, charset)],
    ['GetReceivedTextS', (channel, charset) => ssh.GetReceivedTextS(channel, 'D\r\n', charset)],
  ];
  const wrong = [];
  rows.forEach(([charset, , hex, cut, other, between], k) => {
    for (const [name, take] of takes) {
      const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
      succeeds(ssh, ssh.ChannelSendData(channel, Buffer.from(hex, 'hex')) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
      const got = [ssh.GetReceivedDataN(channel, cut).length, ssh.GetReceivedTextS(channel, between, other), take(channel, charset)];
      if (JSON.stringify(got) !== JSON.stringify([cut, between, wanted[k]]))
        wrong.push(`${charset} ${hex} ${cut} ${other} ${name}: ${JSON.stringify(got)}, want ${JSON.stringify(wanted[k])}`);
      ssh.ChannelRelease(channel);
    }
  });
  assert.deepEqual(wrong, []);
});

// A wait that meets the end of the output without its match, where the match was never looked for past bytes
// that are no text, says why in the log.
test('a wait that ends at EOF over bytes that are no text logs that they are not', async () => {
  const ssh = (await sshd).connect({ StderrToStdout: false });
  const wrong = [];
  for (const [hex, charset] of [['618130ff78', 'gb18030'], ['61ff78', 'utf-8'], ['6181ff78', 'shift_jis']]) {
    const channel = succeeds(ssh, ssh.QuickCmdSend('cat'));
    succeeds(ssh, ssh.ChannelSendData(channel, Buffer.from(hex, 'hex')) && ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
    const waited = ssh.ChannelReceiveUntilMatch(channel, 'x', charset, true);
    const logged = ssh.LastErrorText.includes('The bytes are not all text in the charset.');
    if (waited || !logged || ssh.GetReceivedNumBytes(channel) !== hex.length / 2) wrong.push(`${charset} ${hex}: ${waited} ${logged}`);
    ssh.ChannelRelease(channel);
  }
  assert.deepEqual(wrong, []);
});
