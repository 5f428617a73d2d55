'use strict';

// Text that a remote command writes, taken in two pieces split at every byte, against Python's reading of
// the whole.
const assert = require('node:assert/strict');
const test = require('node:test');
const { python, succeeds, utf32 } = require('../../support');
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
