'use strict';

const assert = require('node:assert/strict');
const { randomBytes } = require('node:crypto');
const { compare } = require('./harness');
const { quorvan, run, tempFolder } = require('../tests/support');

const { BinData, Charset } = quorvan;
const size = 64 << 20;

async function encodings() {
  const bytes = randomBytes(size);
  const data = new BinData();
  data.AppendBinary(bytes);

  for (const encoding of ['base64', 'hex']) {
    const text = bytes.toString(encoding);
    const common = { peerName: 'Buffer', floor: 0.5, bytes: size };
    await compare(`encode ${encoding}`, {
      ours: () => data.GetEncoded(encoding),
      peer: () => bytes.toString(encoding),
      check: (ours, theirs) => assert.ok(ours.toLowerCase() === theirs.toLowerCase()),
      ...common,
    });
    await compare(`decode ${encoding}`, {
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

async function toUtf8(name, iconvName, sample) {
  const folder = tempFolder();
  const charset = new Charset();
  charset.ToCharset = name;
  const unit = charset.ConvertFromUnicode(sample);
  const input = folder.write('input', Buffer.alloc(size - (size % unit.length), unit));

  charset.FromCharset = name;
  charset.ToCharset = 'utf-8';
  const ours = (output) => charset.ConvertFileNoPreamble(input, output);
  const peer = (output) => run('iconv', ['-f', iconvName, '-t', 'UTF-8', '-o', output, input]);

  // The timed runs leave the disk out of it.
  await compare(`a file from ${name} to UTF-8`, {
    ours: () => ours('/dev/null'),
    peer: () => peer('/dev/null'),
    check() {
      ours(folder.path('ours'));
      peer(folder.path('theirs'));
      assert.ok(folder.read('ours').equals(folder.read('theirs')));
    },
    peerName: 'iconv',
    floor: 1.5,
    bytes: size,
  });
}

module.exports = async () => {
  await encodings();
  await toUtf8('shift_jis', 'CP932', '今日は天気がよいので、公園まで ABC 123 歩きました。');
  await toUtf8('windows-1252', 'CP1252', 'Le bœuf et le café coûtent très cher à Noël, mais on y va quand même. ');
};
