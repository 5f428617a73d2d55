'use strict';

// Text in a charset that the caller names, as the crypto, token, archive and compression classes write and read
// it: what the charset cannot carry, or bytes that are not text of it, fail the call with a log line that names
// the charset, and leave the object as it was; what the charset carries gives the bytes, keys, CRCs and texts
// that Python's codecs, hashlib and zlib, openssl, unzip, gzip and compress give.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const test = require('node:test');
const { python, quorvan, run, succeeds, tempFolder } = require('../support');

const folder = tempFolder();
const hex = (bytes) => Buffer.from(bytes).toString('hex');

// Our names and Python's for the same code pages (our utf-16 is little-endian).
const codecs = {
  'windows-1252': 'cp1252',
  'iso-8859-2': 'iso8859_2',
  shift_jis: 'shift_jis',
  gb2312: 'gb2312',
  'hz-gb-2312': 'hz',
  'koi8-r': 'koi8_r',
  'us-ascii': 'ascii',
  'utf-8': 'utf-8',
  'utf-16': 'utf-16-le',
};
// How the log may name each charset.
const logNames = { 'utf-16': /utf-16|unicode/i };
const namesCharset = (charset) => logNames[charset] ?? new RegExp(charset, 'i');

const lacking = [
  ['日本x', 'windows-1252'],
  ['€ž日', 'iso-8859-2'],
  ...['shift_jis', 'gb2312', 'koi8-r', 'us-ascii'].map((charset) => ['😀', charset]),
  ['中碁', 'hz-gb-2312'],
];
const carried = [
  ['café€', 'windows-1252'],
  ['žšč', 'iso-8859-2'],
  ['日本x', 'shift_jis'],
  ['中文', 'gb2312'],
  ['中文~x', 'hz-gb-2312'],
  ['привет', 'koi8-r'],
  ['abc', 'us-ascii'],
  ['a€😀', 'utf-8'],
  ['a€😀', 'utf-16'],
];
const notText = [
  ['636166c3a9', 'us-ascii'],
  ['610000d86200', 'utf-16'],
  ['61c32862', 'utf-8'],
  ['61e697', 'utf-8'],
  ['61eda080', 'utf-8'],
  ['6182', 'shift_jis'],
  ['61ff62', 'shift_jis'],
  ['61d6', 'gb2312'],
  ['d6d0cec4', 'hz-gb-2312'],
  ['617e7862', 'hz-gb-2312'],
];
const text = [
  ['636166e9', 'windows-1252'],
  ['6100ac20', 'utf-16'],
  ['d0d2c9d7c5d4', 'koi8-r'],
  ['8366', 'shift_jis'],
  ['efbbbf63616665', 'utf-8'],
  ['7e7b56504e447e7d7e7e', 'hz-gb-2312'],
];

// Python's verdict on every shape: the bytes of each text, or null where its codec refuses it.
const oracle = python(
  `import codecs, hashlib, base64, zlib
out = {"encoded": [], "decoded": []}
for t, c in data["write"]:
    try:
        b = codecs.encode(t, c)
        key = hashlib.md5(b).digest() + hashlib.md5(base64.b64encode(b)).digest()
        crc = zlib.crc32(b)
        out["encoded"].append({"bytes": b.hex(), "key": key.hex(), "crc": crc - (1 << 32) if crc >= 1 << 31 else crc})
    except UnicodeError:
        out["encoded"].append(None)
for h, c in data["read"]:
    try:
        out["decoded"].append(codecs.decode(bytes.fromhex(h), c).removeprefix("\\ufeff"))
    except UnicodeError:
        out["decoded"].append(None)
print(json.dumps(out))`,
  {
    write: [...lacking, ...carried].map(([t, charset]) => [t, codecs[charset]]),
    read: [...notText, ...text].map(([h, charset]) => [h, codecs[charset]]),
  },
);
const writes = [...lacking, ...carried].map(([t, charset], i) => ({ text: t, charset, want: oracle.encoded[i] }));
const reads = [...notText, ...text].map(([h, charset], i) => ({ bytes: Buffer.from(h, 'hex'), charset, want: oracle.decoded[i] }));
test('the outside codecs refuse every shape that must fail, and carry the others', () => {
  assert.deepEqual(writes.map(({ want }) => want !== null), [...lacking.map(() => false), ...carried.map(() => true)]);
  assert.deepEqual(reads.map(({ want }) => want !== null), [...notText.map(() => false), ...text.map(() => true)]);
});

const sb = (t = '') => {
  const builder = new quorvan.StringBuilder();
  builder.Append(t);
  return builder;
};
const crypt = (charset) => Object.assign(new quorvan.Crypt2(), { CryptAlgorithm: 'none', EncodingMode: 'hex', Charset: charset });

// The entry `name` of the archive that `zip` writes, as unzip reads it.
function unzipped(zip, name) {
  succeeds(zip, zip.WriteZip());
  return hex(run('unzip', ['-p', zip.FileName, name]));
}
function newZip(setUp = () => {}) {
  const zip = new quorvan.Zip();
  zip.NewZip(folder.path(`${crypto.randomUUID()}.zip`));
  setUp(zip);
  return zip;
}

// Each writer gives { object, result: what came out (hex bytes, key or CRC) or null, state: what a failure must
// leave as it was }; `expect` picks the oracle's value for the row.
const writers = {
  'Crypt2.GenerateSecretKey': {
    expect: 'key',
    run(t, charset) {
      const object = Object.assign(new quorvan.Crypt2(), { Charset: charset });
      const key = object.GenerateSecretKey(t);
      return { object, result: object.LastMethodSuccess ? hex(key) : null };
    },
  },
  'Crypt2.GenEncodedSecretKey': {
    expect: 'key',
    run(t, charset) {
      const object = Object.assign(new quorvan.Crypt2(), { Charset: charset });
      const key = object.GenEncodedSecretKey(t, 'hex');
      return { object, result: key === null ? null : key.toLowerCase() };
    },
  },
  'Crypt2.SetSecretKeyViaPassword': {
    expect: 'key',
    run(t, charset) {
      const object = Object.assign(new quorvan.Crypt2(), { Charset: charset });
      object.SetEncodedKey('00'.repeat(32), 'hex');
      const set = object.SetSecretKeyViaPassword(t) !== false && object.LastMethodSuccess;
      return { object, result: set ? hex(object.SecretKey) : null, state: hex(object.SecretKey) };
    },
    before: '00'.repeat(32),
  },
  'Zip.AppendString2': {
    expect: 'bytes',
    run(t, charset) {
      const object = newZip();
      const entry = object.AppendString2('a.txt', t, charset);
      return { object, result: entry ? unzipped(object, 'a.txt') : null, state: String(object.NumEntries) };
    },
    before: '0',
  },
  ...Object.fromEntries(
    ['AppendString', 'ReplaceString'].map((member) => [
      `ZipEntry.${member}`,
      {
        expect: 'bytes',
        run(t, charset) {
          const zip = newZip();
          const object = zip.AppendString2('a.txt', 'Z', 'utf-8');
          const done = object[member](t, charset);
          // As the call left them, before Inflate starts another.
          const verdict = { LastMethodSuccess: object.LastMethodSuccess, LastErrorText: object.LastErrorText };
          const state = hex(object.Inflate());
          const written = done ? unzipped(zip, 'a.txt') : null;
          return { object: verdict, result: written && (member === 'AppendString' ? written.slice(2) : written), state };
        },
        before: '5a',
      },
    ]),
  ),
  'ZipCrc.CrcSb': {
    expect: 'crc',
    run(t, charset) {
      const object = new quorvan.ZipCrc();
      const crc = object.CrcSb(sb(t), charset);
      return { object, result: object.LastMethodSuccess ? crc : null };
    },
  },
};

test('writers', () => {
  for (const [member, { expect, run: write, before }] of Object.entries(writers)) {
    for (const { text: t, charset, want } of writes) {
      const row = `${member} ${JSON.stringify(t)} in ${charset}`;
      const { object, result, state } = write(t, charset);
      if (want === null) {
        assert.equal(result, null, row);
        assert.equal(object.LastMethodSuccess, false, row);
        assert.match(object.LastErrorText, namesCharset(charset), `${row}: the log names the charset`);
        if (before !== undefined) assert.equal(state, before, `${row}: the object is as it was`);
      } else {
        assert.equal(result, want[expect], row);
      }
    }
  }
});

// An RSA key of openssl's, which encrypts for `Rsa` to decrypt.
const rsaKey = folder.path('rsa.pem');
run('openssl', ['genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:1024', '-out', rsaKey]);
const rsaEncrypted = (bytes) =>
  run('openssl', ['pkeyutl', '-encrypt', '-inkey', rsaKey, '-pkeyopt', 'rsa_padding_mode:pkcs1'], { input: bytes });
const rsaSigned = (bytes) =>
  run('openssl', ['pkeyutl', '-sign', '-inkey', rsaKey, '-pkeyopt', 'rsa_padding_mode:pkcs1'], { input: bytes });
// MySQL's AES_ENCRYPT with the password "pw", which it folds into the key 7077 00...
const mySqlEncrypted = (bytes) =>
  run('openssl', ['enc', '-aes-128-ecb', '-K', `7077${'00'.repeat(14)}`], { input: bytes }).toString('hex');
function rsa(charset) {
  const object = Object.assign(new quorvan.Rsa(), { EncodingMode: 'hex', Charset: charset });
  succeeds(object, object.ImportPrivateKey(fs.readFileSync(rsaKey, 'utf8')));
  return object;
}

// A compact JWE of node:crypto's, "dir" with A128GCM, holding `bytes`.
const jweKey = crypto.randomBytes(16);
function jwe(bytes) {
  const header = Buffer.from(JSON.stringify({ alg: 'dir', enc: 'A128GCM' })).toString('base64url');
  const iv = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-128-gcm', jweKey, iv).setAAD(Buffer.from(header));
  const sealed = Buffer.concat([cipher.update(bytes), cipher.final()]);
  const token = [header, ...['', iv, sealed, cipher.getAuthTag()].map((part) => Buffer.from(part).toString('base64url'))];
  const object = new quorvan.Jwe();
  succeeds(object, object.LoadJwe(token.join('.')));
  succeeds(object, object.SetWrappingKey(0, jweKey.toString('base64url'), 'base64url'));
  return object;
}
const jws = (bytes) => {
  const object = new quorvan.Jws();
  const data = new quorvan.BinData();
  data.AppendBinary(bytes);
  object.SetPayloadBd(data);
  return object;
};
const file = (bytes) => folder.write(crypto.randomUUID(), bytes);
const gzipped = (bytes) => run('gzip', ['-c', '-n'], { input: bytes });
const compressed = (bytes) => run('compress', ['-c', '-f'], { input: bytes });
const deflated = (bytes, framing) =>
  Buffer.from(
    python(
      `import zlib\nc = zlib.compressobj(wbits=${framing})\nprint(json.dumps((c.compress(bytes.fromhex(data)) + c.flush()).hex()))`,
      hex(bytes),
    ),
    'hex',
  );
const compression = (charset) => Object.assign(new quorvan.Compression(), { Algorithm: 'deflate', Charset: charset });

// Each reader gives [object, text or null]; one that adds to a builder or secure string starts it with 'Z', which
// a failure must leave alone.
const intoBuilder = (object, add) => {
  const builder = sb('Z');
  const done = add(builder);
  const kept = builder.GetAsString();
  assert.ok(done || kept === 'Z', `a failure left ${JSON.stringify(kept)}`);
  return [object, done ? kept.slice(1) : null];
};
const readers = {
  'Crypt2.DecryptString': (bytes, charset, c = crypt(charset)) => [c, c.DecryptString(bytes)],
  'Crypt2.DecryptStringENC': (bytes, charset, c = crypt(charset)) => [c, c.DecryptStringENC(hex(bytes))],
  'Crypt2.DecryptSb': (bytes, charset, c = crypt(charset)) => {
    const data = new quorvan.BinData();
    data.AppendBinary(bytes);
    return intoBuilder(c, (builder) => c.DecryptSb(data, builder));
  },
  'Crypt2.DecryptSecureENC': (bytes, charset, c = crypt(charset)) => {
    const secure = new quorvan.SecureString();
    secure.Append('Z');
    const done = c.DecryptSecureENC(hex(bytes), secure);
    const kept = secure.Access();
    assert.ok(done || kept === 'Z', `a failure left ${JSON.stringify(kept)}`);
    return [c, done ? kept.slice(1) : null];
  },
  'Crypt2.MySqlAesDecrypt': (bytes, charset, c = crypt(charset)) => [c, c.MySqlAesDecrypt(mySqlEncrypted(bytes), 'pw')],
  'Rsa.DecryptString': (bytes, charset, r = rsa(charset)) => [r, r.DecryptString(rsaEncrypted(bytes), true)],
  'Rsa.DecryptStringENC': (bytes, charset, r = rsa(charset)) => [r, r.DecryptStringENC(hex(rsaEncrypted(bytes)), true)],
  'Rsa.OpenSslVerifyString': (bytes, charset, r = rsa(charset)) => [r, r.OpenSslVerifyString(rsaSigned(bytes))],
  'Rsa.OpenSslVerifyStringENC': (bytes, charset, r = rsa(charset)) => [r, r.OpenSslVerifyStringENC(hex(rsaSigned(bytes)))],
  'Jws.GetPayload': (bytes, charset, j = jws(bytes)) => [j, j.GetPayload(charset)],
  'Jws.GetPayloadSb': (bytes, charset, j = jws(bytes)) => intoBuilder(j, (builder) => j.GetPayloadSb(charset, builder)),
  'Jwe.Decrypt': (bytes, charset, j = jwe(bytes)) => [j, j.Decrypt(0, charset)],
  'Jwe.DecryptSb': (bytes, charset, j = jwe(bytes)) => intoBuilder(j, (builder) => j.DecryptSb(0, charset, builder)),
  ...Object.fromEntries(
    ['UnzipToString', 'UnzipToSb'].map((member) => [
      `ZipEntry.${member}`,
      (bytes, charset) => {
        // Written by zip, read back from the file.
        const source = file(bytes);
        const archive = `${source}.zip`;
        run('zip', ['-j', '-q', archive, source]);
        const zip = new quorvan.Zip();
        succeeds(zip, zip.OpenZip(archive));
        const entry = zip.FirstEntry();
        if (member === 'UnzipToString') return [entry, entry.UnzipToString(0, charset)];
        return intoBuilder(entry, (builder) => entry.UnzipToSb(0, charset, builder));
      },
    ]),
  ),
  'Gzip.UncompressString': (bytes, charset, g = new quorvan.Gzip()) => [g, g.UncompressString(gzipped(bytes), charset)],
  'Gzip.UncompressStringENC': (bytes, charset, g = new quorvan.Gzip()) => [
    g,
    g.UncompressStringENC(gzipped(bytes).toString('base64'), charset, 'base64'),
  ],
  'Gzip.InflateStringENC': (bytes, charset, g = new quorvan.Gzip()) => [
    g,
    g.InflateStringENC(deflated(bytes, -15).toString('base64'), charset, 'base64'),
  ],
  'Gzip.UncompressFileToString': (bytes, charset, g = new quorvan.Gzip()) => [
    g,
    g.UncompressFileToString(file(gzipped(bytes)), charset),
  ],
  'UnixCompress.UncompressString': (bytes, charset, u = new quorvan.UnixCompress()) => [
    u,
    u.UncompressString(compressed(bytes), charset),
  ],
  'UnixCompress.UncompressFileToString': (bytes, charset, u = new quorvan.UnixCompress()) => [
    u,
    u.UncompressFileToString(file(compressed(bytes)), charset),
  ],
  'Compression.DecompressString': (bytes, charset, c = compression(charset)) => [c, c.DecompressString(deflated(bytes, -15))],
  'Compression.DecompressStringENC': (bytes, charset, c = compression(charset)) => [
    c,
    Object.assign(c, { EncodingMode: 'hex' }).DecompressStringENC(hex(deflated(bytes, -15))),
  ],
  'Compression.DecompressSb': (bytes, charset, c = compression(charset)) => {
    const data = new quorvan.BinData();
    data.AppendBinary(deflated(bytes, -15));
    return intoBuilder(c, (builder) => c.DecompressSb(data, builder));
  },
  // In pieces cut inside the text, so that a character may span two of them.
  'Compression.BeginDecompressString': (bytes, charset, c = compression(charset)) => {
    const input = deflated(bytes, -15);
    let got = '';
    const pieces = [
      () => c.BeginDecompressString(input.subarray(0, 2)),
      () => c.MoreDecompressString(input.subarray(2)),
      () => c.EndDecompressString(),
    ];
    for (const piece of pieces) {
      const t = piece();
      if (t === null) return [c, null];
      got += t;
    }
    return [c, got];
  },
};

test('every member of these classes with a charset parameter has a row', () => {
  const members = quorvan[Symbol.for('quorvan.declarations')]
    .filter(({ name }) => ['Jws', 'Jwe', 'Zip', 'ZipEntry', 'Gzip', 'UnixCompress'].includes(name))
    .flatMap(({ name, methods }) =>
      methods
        .filter(({ runsTask, parameters }) => !runsTask && parameters.some((parameter) => /charset/i.test(parameter.name)))
        .map((method) => `${name}.${method.name}`),
    );
  // The writers, which took their text whole before these readers did.
  const elsewhere = /^(Jws\.SetPayload|Jwe\.(Encrypt|SetAad)|Gzip\.(Compress|Deflate)|UnixCompress\.Compress)/;
  const rows = new Set([...Object.keys(writers), ...Object.keys(readers)]);
  assert.deepEqual(members.filter((member) => !rows.has(member) && !elsewhere.test(member)), []);
});

test('readers', () => {
  for (const [member, read] of Object.entries(readers)) {
    for (const { bytes, charset, want } of reads) {
      const row = `${member} ${hex(bytes)} as ${charset}`;
      const [object, got] = read(bytes, charset);
      if (want === null) {
        assert.equal(got, null, row);
        assert.equal(object.LastMethodSuccess, false, row);
        assert.match(object.LastErrorText, namesCharset(charset), `${row}: the log names the charset`);
      } else {
        assert.equal(got, want, `${row}\n${object.LastErrorText}`);
      }
    }
  }
});

// Info-ZIP takes the password's bytes as given, so each spelling is one archive.
test('a decryption password is tried only in the spellings that hold it whole', () => {
  const archive = (password) => {
    const source = file('hello\n');
    const path = `${source}.zip`;
    // The shell's printf gives zip the bytes, which an argument from here would carry as UTF-8.
    const octal = [...Buffer.from(password)].map((byte) => `\\${byte.toString(8).padStart(3, '0')}`).join('');
    run('sh', ['-c', `zip -j -q -P "$(printf '${octal}')" "$0" "$1"`, path, source]);
    return path;
  };
  const opens = (path, password) => {
    const zip = new quorvan.Zip();
    succeeds(zip, zip.OpenZip(path));
    zip.DecryptPassword = password;
    const entry = zip.FirstEntry();
    return entry.Inflate().toString() === 'hello\n' && entry.LastMethodSuccess;
  };
  // Neither windows-1252 (PwdProtCharset "ansi") nor code page 437 holds 日 or 本, and 437 has no €.
  const x = archive('x');
  for (const password of ['日本x', '€x']) assert.equal(opens(x, password), false, password);
  assert.equal(opens(x, 'x'), true);

  const spellings = {
    'utf-8': Buffer.from('café'),
    'windows-1252': Buffer.from('636166e9', 'hex'),
    437: Buffer.from('63616682', 'hex'),
  };
  for (const [charset, bytes] of Object.entries(spellings)) assert.equal(opens(archive(bytes), 'café'), true, charset);
});
