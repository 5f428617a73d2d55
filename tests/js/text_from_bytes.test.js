'use strict';

// A text that a member makes of bytes (decrypted, decoded, inflated, decompressed, read from a file or from a
// byte buffer) holds every one of them: a NUL at their end is a character of the text, as Buffer's toString
// reads it. The members are drawn from the declarations, so that one added later needs a row here.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const zlib = require('node:zlib');
const { test } = require('node:test');
const { generateKeyPair, quorvan, run, succeeds, tempFolder } = require('../support');

const classes = quorvan[Symbol.for('quorvan.declarations')];
const folder = tempFolder();

// A string made of a Buffer, or a text read out of something that holds bytes, given back or added to a
// builder or a secure string.
const readsBytes = /Decrypt|Decode|Inflate|Decompress|Uncompress|Unzip|ToString|GetString|TextChunk|TextFile|ToUnicode|VerifyString(ENC)?$/;
const holdsText = new Set(['StringBuilder', 'SecureString']);
function* membersMakingText() {
  for (const { name, methods } of classes) {
    for (const method of methods.filter(({ runsTask }) => !runsTask)) {
      const fromBuffer = method.type === 'string' && method.parameters.some(({ type }) => type === 'Buffer');
      const intoText = method.parameters.some(({ type }) => holdsText.has(type));
      const named = readsBytes.test(method.name) || (holdsText.has(name) && /^(LoadFile|AppendBd)$/.test(method.name));
      if ((method.type === 'string' || holdsText.has(name) || intoText) && (fromBuffer || named)) yield `${name}.${method.name}`;
    }
  }
}

// What the selection finds that is not a text of the bytes it was given.
const notTextOfBytes = {
  'an encoding of bytes, which holds no NUL': [
    'Compression.CompressBytesENC', 'Compression.BeginCompressBytesENC', 'Compression.MoreCompressBytesENC',
    'Crypt2.EncryptBytesENC', 'Crypt2.DecryptEncoded', 'Crypt2.HashBytesENC',
    'Crypt2.MacBytesENC', 'Crypt2.Encode', 'Crypt2.SignBytesENC', 'Crypt2.OpaqueSignBytesENC',
    'Crypt2.CompressBytesENC', 'Email.BEncodeBytes', 'Email.QEncodeBytes', 'Gzip.Encode', 'Rsa.EncryptBytesENC',
    'Rsa.SignBytesENC', 'Rsa.OpenSslSignBytesENC',
  ],
  'decodes a text given as a string, not bytes': [
    'Charset.UrlDecodeStr', 'Charset.HtmlDecodeToStr', 'Http.UrlDecode', 'Xml.DecodeEntities',
    'StringBuilder.EntityDecode', 'StringBuilder.PunyDecode',
  ],
  'a name found in the bytes': ['Charset.GetHtmlCharset', 'Email.AddRelatedData'],
  'a text that was set as a string': ['Rss.GetString', 'Rss.MGetString', 'StringArray.GetString', 'Csv.SaveToString'],
  'gives bytes, not a text': ['StringBuilder.GetDecoded'],
  'the answer of a server': ['Http.PostBinary', 'Http.PutBinary', 'Rest.FullRequestBinary'],
};

const key = crypto.randomBytes(16);
const iv = crypto.randomBytes(16);
const aes = () => {
  const crypt = Object.assign(new quorvan.Crypt2(), { CryptAlgorithm: 'aes', CipherMode: 'cbc', KeyLength: 128, Charset: 'utf-8' });
  crypt.SetEncodedKey(key.toString('hex'), 'hex');
  crypt.SetEncodedIV(iv.toString('hex'), 'hex');
  return crypt;
};
const encrypted = (bytes) => {
  const cipher = crypto.createCipheriv('aes-128-cbc', key, iv);
  return Buffer.concat([cipher.update(bytes), cipher.final()]);
};

// MySQL folds the password into a 16-byte key and encrypts under AES-128 in ECB mode.
const mySqlEncrypted = (bytes, password) => {
  const folded = Buffer.alloc(16);
  Buffer.from(password).forEach((byte, i) => { folded[i % 16] ^= byte; });
  const cipher = crypto.createCipheriv('aes-128-ecb', folded, null);
  return Buffer.concat([cipher.update(bytes), cipher.final()]);
};

const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
const rsa = () => {
  const object = Object.assign(new quorvan.Rsa(), { Charset: 'utf-8', EncodingMode: 'base64' });
  succeeds(object, object.ImportPrivateKey(privateKey.export({ type: 'pkcs8', format: 'pem' })));
  return object;
};
const rsaEncrypted = (bytes) => crypto.publicEncrypt({ key: publicKey, padding: crypto.constants.RSA_PKCS1_PADDING }, bytes);

// The library's bzip2 container: a marker and the length, each 32 bits little-endian, then the stream.
const bzip2Container = (bytes) => {
  const head = Buffer.alloc(8);
  head.writeUInt32LE(0xB394A7E1, 0);
  head.writeUInt32LE(bytes.length, 4);
  return Buffer.concat([head, run('bzip2', ['-c'], { input: bytes })]);
};

let files = 0;
const fileOf = (bytes) => folder.write(`text${(files += 1)}`, bytes);
const compressed = (bytes) => run('compress', ['-c', '-f'], { input: bytes });

const compression = (algorithm) => Object.assign(new quorvan.Compression(), { Algorithm: algorithm, Charset: 'utf-8', EncodingMode: 'base64' });
const inPieces = (object, begin, more, end, data) => {
  const texts = [object[begin](data), object[more](data.subarray(0, 0)), object[end]()];
  succeeds(object, !texts.includes(null));
  return texts.join('');
};

// A compact JWE, "dir" with A256GCM, made by node:crypto.
const jweKey = crypto.randomBytes(32);
const jweOf = (bytes) => {
  const header = Buffer.from(JSON.stringify({ alg: 'dir', enc: 'A256GCM' })).toString('base64url');
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', jweKey, nonce).setAAD(Buffer.from(header));
  const sealed = Buffer.concat([cipher.update(bytes), cipher.final()]);
  return [header, '', nonce.toString('base64url'), sealed.toString('base64url'), cipher.getAuthTag().toString('base64url')].join('.');
};

// A message signed by OpenSSL with the content inside it.
const signer = (() => {
  const keyPath = folder.path('signer.key');
  const certPath = folder.path('signer.pem');
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=Signer', '-days', '2', '-keyout', keyPath, '-out', certPath]);
  return { keyPath, certPath };
})();
const openSslSigned = (bytes) => run('openssl', ['cms', '-sign', '-nodetach', '-binary', '-outform', 'DER', '-signer', signer.certPath, '-inkey', signer.keyPath], { input: bytes });

const zipOf = (bytes) => {
  const inside = folder.write(`zipped${(files += 1)}/entry.txt`, bytes);
  const archive = folder.path(`archive${files}.zip`);
  run('zip', ['-q', '-j', archive, inside]);
  return archive;
};

const binData = (bytes) => {
  const data = new quorvan.BinData();
  succeeds(data, data.AppendBinary(bytes));
  return data;
};
const builderText = (call) => {
  const builder = new quorvan.StringBuilder();
  assert.equal(call(builder), true);
  return builder.GetAsString();
};

// Each member, given bytes, through the way it is meant to be used; the bytes come from a peer where one
// makes them.
const routes = {
  'BinData.GetString': (bytes) => binData(bytes).GetString('utf-8'),
  'BinData.GetTextChunk': (bytes) => binData(Buffer.concat([Buffer.from('<'), bytes, Buffer.from('>')])).GetTextChunk(1, bytes.length, 'utf-8'),
  'Charset.ConvertToUnicode': (bytes) => Object.assign(new quorvan.Charset(), { FromCharset: 'utf-8' }).ConvertToUnicode(bytes),
  'Charset.ReadFileToString': (bytes) => new quorvan.Charset().ReadFileToString(fileOf(bytes), 'utf-8'),
  'Compression.DecompressString': (bytes) => compression('deflate').DecompressString(zlib.deflateRawSync(bytes)),
  'Compression.DecompressStringENC': (bytes) => compression('zlib').DecompressStringENC(zlib.deflateSync(bytes).toString('base64')),
  'Compression.BeginDecompressString': (bytes) => inPieces(compression('deflate'), 'BeginDecompressString', 'MoreDecompressString', 'EndDecompressString', zlib.deflateRawSync(bytes)),
  'Compression.BeginDecompressStringENC': (bytes) => {
    const object = compression('deflate');
    const texts = [object.BeginDecompressStringENC(zlib.deflateRawSync(bytes).toString('base64')), object.MoreDecompressStringENC(''), object.EndDecompressStringENC()];
    return succeeds(object, texts.join(''));
  },
  'Compression.DecompressSb': (bytes) => builderText((builder) => compression('deflate').DecompressSb(binData(zlib.deflateRawSync(bytes)), builder)),
  'Crypt2.DecryptSb': (bytes) => builderText((builder) => aes().DecryptSb(binData(encrypted(bytes)), builder)),
  'Crypt2.DecryptSecureENC': (bytes) => {
    const secure = new quorvan.SecureString();
    assert.equal(Object.assign(aes(), { EncodingMode: 'base64' }).DecryptSecureENC(encrypted(bytes).toString('base64'), secure), true);
    return secure.Access();
  },
  'Crypt2.DecryptString': (bytes) => aes().DecryptString(encrypted(bytes)),
  'Crypt2.DecryptStringENC': (bytes) => Object.assign(aes(), { EncodingMode: 'base64' }).DecryptStringENC(encrypted(bytes).toString('base64')),
  'Crypt2.MySqlAesDecrypt': (bytes) => Object.assign(new quorvan.Crypt2(), { Charset: 'utf-8' }).MySqlAesDecrypt(mySqlEncrypted(bytes, 'pass').toString('hex'), 'pass'),
  'Crypt2.DecodeString': (bytes) => new quorvan.Crypt2().DecodeString(bytes.toString('base64'), 'utf-8', 'base64'),
  'Crypt2.BytesToString': (bytes) => new quorvan.Crypt2().BytesToString(bytes, 'utf-8'),
  'Crypt2.OpaqueVerifyString': (bytes) => Object.assign(new quorvan.Crypt2(), { Charset: 'utf-8' }).OpaqueVerifyString(openSslSigned(bytes)),
  'Crypt2.OpaqueVerifyStringENC': (bytes) => Object.assign(new quorvan.Crypt2(), { Charset: 'utf-8', EncodingMode: 'base64' }).OpaqueVerifyStringENC(openSslSigned(bytes).toString('base64')),
  'Crypt2.InflateString': (bytes) => Object.assign(new quorvan.Crypt2(), { Charset: 'utf-8' }).InflateString(bzip2Container(bytes)),
  'Crypt2.InflateStringENC': (bytes) => Object.assign(new quorvan.Crypt2(), { Charset: 'utf-8', EncodingMode: 'hex' }).InflateStringENC(bzip2Container(bytes).toString('hex')),
  'FileAccess.ReadEntireTextFile': (bytes) => new quorvan.FileAccess().ReadEntireTextFile(fileOf(bytes), 'utf-8'),
  'Gzip.UncompressFileToString': (bytes) => new quorvan.Gzip().UncompressFileToString(fileOf(zlib.gzipSync(bytes)), 'utf-8'),
  'Gzip.UncompressString': (bytes) => new quorvan.Gzip().UncompressString(zlib.gzipSync(bytes), 'utf-8'),
  'Gzip.UncompressStringENC': (bytes) => new quorvan.Gzip().UncompressStringENC(zlib.gzipSync(bytes).toString('base64'), 'utf-8', 'base64'),
  'Gzip.InflateStringENC': (bytes) => new quorvan.Gzip().InflateStringENC(zlib.deflateRawSync(bytes).toString('hex'), 'utf-8', 'hex'),
  'HtmlToText.ReadFileToString': (bytes) => new quorvan.HtmlToText().ReadFileToString(fileOf(bytes), 'utf-8'),
  'HtmlToXml.ReadFileToString': (bytes) => new quorvan.HtmlToXml().ReadFileToString(fileOf(bytes), 'utf-8'),
  'Jwe.Decrypt': (bytes) => {
    const jwe = new quorvan.Jwe();
    succeeds(jwe, jwe.LoadJwe(jweOf(bytes)) && jwe.SetWrappingKey(0, jweKey.toString('base64url'), 'base64url'));
    return jwe.Decrypt(0, 'utf-8');
  },
  'Jwe.DecryptSb': (bytes) => {
    const jwe = new quorvan.Jwe();
    succeeds(jwe, jwe.LoadJwe(jweOf(bytes)) && jwe.SetWrappingKey(0, jweKey.toString('base64url'), 'base64url'));
    return builderText((builder) => jwe.DecryptSb(0, 'utf-8', builder));
  },
  'Mime.GetBodyDecoded': (bytes) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMime(`Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n${bytes.toString('base64')}\r\n`));
    return mime.GetBodyDecoded();
  },
  'Rsa.DecryptString': (bytes) => rsa().DecryptString(rsaEncrypted(bytes), true),
  'Rsa.DecryptStringENC': (bytes) => rsa().DecryptStringENC(rsaEncrypted(bytes).toString('base64'), true),
  'Rsa.OpenSslVerifyString': (bytes) => {
    const object = Object.assign(new quorvan.Rsa(), { Charset: 'utf-8' });
    succeeds(object, object.ImportPublicKey(publicKey.export({ type: 'spki', format: 'pem' })));
    return object.OpenSslVerifyString(crypto.privateEncrypt(privateKey, bytes));
  },
  'Rsa.OpenSslVerifyStringENC': (bytes) => {
    const object = Object.assign(new quorvan.Rsa(), { Charset: 'utf-8', EncodingMode: 'base64' });
    succeeds(object, object.ImportPublicKey(publicKey.export({ type: 'spki', format: 'pem' })));
    return object.OpenSslVerifyStringENC(crypto.privateEncrypt(privateKey, bytes).toString('base64'));
  },
  'SecureString.LoadFile': (bytes) => {
    const secure = new quorvan.SecureString();
    succeeds(secure, secure.LoadFile(fileOf(bytes), 'utf-8'));
    return secure.Access();
  },
  'StringBuilder.AppendBd': (bytes) => builderText((builder) => builder.AppendBd(binData(bytes), 'utf-8', 0, 0)),
  'StringBuilder.Decode': (bytes) => builderText((builder) => builder.Append(bytes.toString('hex')) && builder.Decode('hex', 'utf-8')),
  'StringBuilder.LoadFile': (bytes) => builderText((builder) => builder.LoadFile(fileOf(bytes), 'utf-8')),
  'UnixCompress.UncompressFileToString': (bytes) => new quorvan.UnixCompress().UncompressFileToString(fileOf(compressed(bytes)), 'utf-8'),
  'UnixCompress.UncompressString': (bytes) => new quorvan.UnixCompress().UncompressString(compressed(bytes), 'utf-8'),
  'ZipEntry.UnzipToString': (bytes) => {
    const zip = new quorvan.Zip();
    succeeds(zip, zip.OpenZip(zipOf(bytes)));
    return zip.FirstEntry().UnzipToString(0, 'utf-8');
  },
  'ZipEntry.UnzipToSb': (bytes) => {
    const zip = new quorvan.Zip();
    succeeds(zip, zip.OpenZip(zipOf(bytes)));
    return builderText((builder) => zip.FirstEntry().UnzipToSb(0, 'utf-8', builder));
  },
};
// Read in pieces, each of which may end in a NUL: its row above gives them all three.
const readInPieces = ['Compression.MoreDecompressString', 'Compression.EndDecompressString', 'Compression.MoreDecompressStringENC', 'Compression.EndDecompressStringENC'];

test('each member that makes a text of bytes has a row, or a reason why it makes none', () => {
  const reasoned = new Set([...Object.values(notTextOfBytes).flat(), ...readInPieces]);
  const selected = [...membersMakingText()];
  assert.deepEqual(selected.filter((name) => !(name in routes) && !reasoned.has(name)), [], 'members with no row');
  assert.deepEqual([...Object.keys(routes), ...reasoned].filter((name) => !selected.includes(name)), [], 'rows of no member');
});

const endings = ['tail\u0000', 'tail\u0000\u0000', '\u0000', 'mid\u0000dle', 'caf\u00e9\u0000'];

test('the text holds every byte it was made of, NULs at its end included, as Buffer reads them', () => {
  const lost = [];
  for (const [name, route] of Object.entries(routes)) {
    for (const text of endings) {
      const bytes = Buffer.from(text);
      const read = route(bytes);
      if (read !== bytes.toString('utf8')) lost.push(`${name}(${JSON.stringify(text)}) gave ${JSON.stringify(read)}`);
    }
  }
  assert.deepEqual(lost, []);
});

test('a text encrypted, encoded or compressed by one member comes back whole from its inverse', () => {
  const crypt = Object.assign(aes(), { EncodingMode: 'base64' });
  const sealed = crypt.EncryptStringENC('tail\u0000');
  assert.equal(sealed, encrypted(Buffer.from('tail\u0000')).toString('base64'));
  assert.equal(crypt.DecryptStringENC(sealed), 'tail\u0000');

  const data = new quorvan.BinData();
  succeeds(data, data.AppendEncoded('616200', 'hex'));
  assert.equal(data.GetString('utf-8'), 'ab\u0000');

  const gcm = Object.assign(aes(), { CipherMode: 'gcm', EncodingMode: 'hex' });
  const bzip = Object.assign(new quorvan.Crypt2(), { Charset: 'utf-8', EncodingMode: 'base64' });
  const gzip = new quorvan.Gzip();
  const deflate = compression('deflate');
  const builder = new quorvan.StringBuilder();
  const signing = rsa();
  const pairs = [
    [(text) => gcm.EncryptStringENC(text), (sealed) => gcm.DecryptStringENC(sealed)],
    [(text) => bzip.CompressStringENC(text), (packed) => bzip.InflateStringENC(packed)],
    [(text) => bzip.EncodeString(text, 'utf-8', 'qp'), (encoded) => bzip.DecodeString(encoded, 'utf-8', 'qp')],
    [(text) => gzip.CompressString(text, 'utf-8'), (packed) => gzip.UncompressString(packed, 'utf-8')],
    [(text) => deflate.CompressStringENC(text), (packed) => deflate.DecompressStringENC(packed)],
    [(text) => signing.EncryptStringENC(text, false), (sealed) => signing.DecryptStringENC(sealed, true)],
    [(text) => (builder.SetString(text) && builder.Encode('base64', 'windows-1252') ? builder : null),
      (encoded) => (encoded.Decode('base64', 'windows-1252') ? encoded.GetAsString() : null)],
  ];
  for (const [forward, back] of pairs) {
    for (const text of endings) assert.equal(back(forward(text)), text, `${forward} of ${JSON.stringify(text)}`);
  }
});
