'use strict';

// Single bytes of the East Asian double-byte charsets that begin no pair and that Windows reads as private-use
// characters (or, in Korean and Big5, as C1 controls): no reader of these labels takes them, so every reader
// here fails on them, as Python's codec of the same name does, and the private-use characters are not written
// as them. Valid text in each label reads as Python reads it, through the same readers.
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { python, quorvan, startPeer, succeeds, tempFolder } = require('../support');
const { sshKey, startSshd, user } = require('../support/sshd');

// [label, Python's codec, the single bytes that no reader of the label reads, valid text in the label]
const LABELS = [
  ['shift_jis', 'shift_jis', [0xa0, 0xfd, 0xfe, 0xff], '日本語のｶﾀｶﾅ'],
  ['big5', 'big5', [0x80, 0xff], '中文字'],
  ['cp950', 'cp950', [0x80, 0xff], '中文字'],
  ['gb2312', 'gb2312', [0xff], '中文字'],
  ['gbk', 'gbk', [0xff], '中文字丂'],
  ['gb18030', 'gb18030', [0xff], '中文字丂\u0080'],
  ['ks_c_5601-1987', 'cp949', [0x80, 0xff], '한국어 글'],
  ['euc-kr', 'euc_kr', [0x80, 0xff], '한국어 글'],
];

const hexOf = (buffer) => Buffer.from(buffer).toString('hex');
const rows = LABELS.flatMap(([label, codec, bytes, text]) => [
  ...bytes.map((byte) => ({ label, codec, bytes: Buffer.from([0x61, byte, 0x62]) })),
  { label, codec, text },
]);
// Python writes the valid texts and reads every row: the text, or null where its codec refuses the bytes.
const oracle = python(
  `out = []
for codec, hexed, text in data:
    raw = bytes.fromhex(hexed) if hexed else text.encode(codec)
    try: out.append([raw.hex(), raw.decode(codec)])
    except UnicodeError: out.append([raw.hex(), None])
json.dump(out, sys.stdout)`,
  rows.map(({ codec, bytes, text }) => [codec, bytes ? hexOf(bytes) : '', text ?? '']),
);
rows.forEach((row, i) => Object.assign(row, { bytes: Buffer.from(oracle[i][0], 'hex'), expected: oracle[i][1] }));

const folder = tempFolder();
const fileOf = (i) => folder.path('site', `${i}.txt`);
rows.forEach(({ bytes }, i) => folder.write(`site/${i}.txt`, bytes));

let http;
const sshd = startSshd({ Subsystem: 'sftp /usr/lib/openssh/sftp-server' });
let sftp;
before(async () => {
  http = await startPeer('/usr/bin/python3', (port) => ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', folder.path('site')]);
  const { port } = await sshd;
  sftp = new quorvan.SFtp();
  succeeds(sftp, sftp.Connect('127.0.0.1', port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
});
after(async () => {
  sftp?.Disconnect();
  await http?.stop();
});

// Each reader gives [the text or null, the object whose LastErrorText tells why].
const viaBuilder = (read) => {
  const sb = new quorvan.StringBuilder();
  return read(sb) ? sb.GetAsString() : null;
};
const readers = {
  'BinData.GetString': ({ bytes, label }) => {
    const data = new quorvan.BinData();
    data.AppendBinary(bytes);
    return [data.GetString(label), data];
  },
  'Charset.VerifyData': ({ bytes, label }) => {
    const charset = Object.assign(new quorvan.Charset(), { FromCharset: label, ToCharset: 'utf-8' });
    return [charset.VerifyData(label, bytes) ? charset.ConvertToUnicode(bytes) : null, charset];
  },
  'StringBuilder.LoadFile': (_, i, label) => {
    const sb = new quorvan.StringBuilder();
    return [sb.LoadFile(fileOf(i), label) ? sb.GetAsString() : null, sb];
  },
  'Http.DownloadSb': (_, i, label) => {
    const client = new quorvan.Http();
    return [viaBuilder((sb) => client.DownloadSb(`http://127.0.0.1:${http.port}/${i}.txt`, label, sb)), client];
  },
  'SFtp.DownloadSb': (_, i, label) => [viaBuilder((sb) => sftp.DownloadSb(fileOf(i), label, sb)), sftp],
};

test("every reader refuses the bytes that Python's codec refuses, and reads valid text as Python does", () => {
  const wrong = [];
  for (const [name, read] of Object.entries(readers)) {
    rows.forEach((row, i) => {
      const [got, object] = read(row, i, row.label);
      const cell = `${name} ${row.label} ${hexOf(row.bytes)}`;
      if (got !== row.expected) wrong.push(`${cell}: ${JSON.stringify(got)}, Python ${JSON.stringify(row.expected)}`);
      else if (got === null && object.LastErrorText !== undefined && !object.LastErrorText.includes(row.label))
        wrong.push(`${cell}: the log does not name the charset`);
    });
  }
  assert.deepEqual(wrong, []);
  assert.ok(rows.every(({ text, expected }) => text === undefined || expected !== null), 'Python reads each valid text');
});

// Windows's code page 932, which Python calls cp932, reads A0 and FD to FF as U+F8F0 to U+F8F3. Every name of
// code page 932 is one charset here, read as the web reads Shift_JIS and windows-31j alike: they are refused.
test('the private-use characters of those bytes are written under no label, and no other name of 932 reads them', () => {
  const writes = (text, label) => {
    const data = new quorvan.BinData();
    return data.AppendString(text, label) ? data.GetEncoded('hex') : null;
  };
  const cases = [
    ['shift_jis', '\uf8f0'], ['shift_jis', '\uf8f1'], ['shift_jis', '\uf8f2'], ['shift_jis', '\uf8f3'],
    ['gbk', '\uf8f5'], ['ks_c_5601-1987', '\uf8f7'], ['big5', '\uf8f8'],
  ];
  assert.deepEqual(cases.filter(([label, character]) => writes(`a${character}b`, label) !== null), []);
  for (const [label, hex] of [['windows-31j', '61a062'], ['cp932', '61ff62'], ['ms932', '61fd62']]) {
    const data = new quorvan.BinData();
    data.AppendBinary(Buffer.from(hex, 'hex'));
    assert.equal(data.GetString(label), null, `${label} ${hex}`);
    assert.equal(new quorvan.Charset().VerifyData(label, Buffer.from(hex, 'hex')), false, `${label} ${hex}`);
  }
  // What the web reads on its own byte under these names stays: U+0080 in 932, the euro sign in 936.
  assert.equal(writes('a\u0080b', 'shift_jis'), '618062');
  assert.equal(writes('a€b', 'gbk'), '618062');
  const data = new quorvan.BinData();
  data.AppendBinary(Buffer.from('618062', 'hex'));
  assert.equal(data.GetString('shift_jis'), 'a\u0080b');
  assert.equal(data.GetString('gbk'), 'a€b');
});
