'use strict';

// A string crosses whole, a leading U+FEFF included: it is a character of the caller's text. Members whose
// string is content give the bytes of the whole text, as Buffer and node:crypto do; readers of a document
// given as a string pass over a leading U+FEFF as they pass over the byte-order mark of its file.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { test } = require('node:test');
const { python, quorvan, root, run, runTask, startNodePeer, succeeds, tempFolder } = require('../support');
const { makeSelfSigned } = require('../support/certificates');

const mark = '\uFEFF';
const text = `${mark}x\u00e9${mark}`;
const utf8 = (given) => Buffer.from(given, 'utf8');

// The members of index.d.ts whose name and parameter say that a string is content to hash, encrypt,
// encode, build, write or send, as [class, member].
function declaredMembers(pattern, parameter) {
  const members = [];
  let owner = null;
  for (const line of fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8').split('\n')) {
    const declared = line.match(/^export class (\w+)/);
    if (declared) owner = declared[1];
    const member = line.match(pattern);
    if (owner && member && !member[1].endsWith('Async') && member[2].split(', ').some((p) => parameter.test(p)))
      members.push(`${owner}.${member[1]}`);
  }
  return members;
}

const contentMembers = declaredMembers(
  /^ {2}((?:Hash|Mac|Encode|Encrypt|Compress|BeginCompress|MoreCompress|Deflate|Crc|Append|Prepend|Insert|Replace|Write|Send|Upload|Set(?:String|\w*Body|Payload|SourceString|Aad|MacKeyString)|Add\w*String|Add\w*Body|UpdateString|StringToBytes|Sign|OpenSslSign|OpaqueSign|MySqlAesEncrypt|ConvertFromUnicode|EntityEncode|SaveText)\w*)\(([^)]*)\): /,
  /^(text|content|html|payload|aad|value|stringToSend|pingData|reason|key|textData|body|bodyText)\??: string$/);

// Members that the regular expression takes whose string is not content, or that need a server.
const notContent = {
  'Asn.AppendTime': 'a time, not text',
  'Mime.SetBodyFromEncoded': 'an encoded body, not its text',
  'Zip.AppendDataEncoded': 'encoded bytes, not text',
  'XmlCertVault.AddCertString': 'a certificate, a document read below',
  'FileAccess.AppendAnsi': 'ANSI has no U+FEFF',
  'Ssh.SendReqSetEnv': 'a value of a request to an SSH server',
  'Ftp2.AppendFileFromTextData': 'a transfer, checked at vsftpd in the transfer tests',
  'Rest.SendReqStringBody': 'a request to an HTTP server',
  'SFtp.WriteFileText': 'a transfer, checked at OpenSSH in the transfer tests',
  'SFtp.WriteFileText32': 'a transfer, checked at OpenSSH in the transfer tests',
  'SFtp.WriteFileText64': 'a transfer, checked at OpenSSH in the transfer tests',
  'SFtp.WriteFileText64s': 'a transfer, checked at OpenSSH in the transfer tests',
  'Scp.UploadString': 'a transfer, checked at OpenSSH in the transfer tests',
  'WebSocket.SendClose': 'a frame to a WebSocket server',
  'WebSocket.SendFrame': 'a frame to a WebSocket server',
  'WebSocket.SendPing': 'a frame to a WebSocket server',
  'Crypt2.SignString': 'a CMS signature, made with a certificate that the signing tests hold',
  'Crypt2.SignStringENC': 'a CMS signature, made with a certificate that the signing tests hold',
  'Crypt2.OpaqueSignString': 'a CMS signature, made with a certificate that the signing tests hold',
  'Crypt2.OpaqueSignStringENC': 'a CMS signature, made with a certificate that the signing tests hold',
};

const folder = tempFolder();
const fileOf = (write) => {
  const file = folder.path(`${folder.count = (folder.count ?? 0) + 1}.out`);
  return write(file) ? fs.readFileSync(file) : null;
};
const hex = (encoded) => Buffer.from(encoded, 'hex');
const crc32 = (bytes) => {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) crc = (crc >>> 1) ^ (0xEDB88320 & -(crc & 1));
  }
  return ~crc >>> 0;
};
const rsaKeys = crypto.generateKeyPairSync('rsa', { modulusLength: 1024 });
const rsa = () => {
  const key = new quorvan.Rsa();
  succeeds(key, key.ImportPrivateKey(rsaKeys.privateKey.export({ type: 'pkcs1', format: 'pem' })));
  return Object.assign(key, { EncodingMode: 'hex', Charset: 'utf-8', LittleEndian: false });
};
const aes = () => Object.assign(new quorvan.Crypt2(), {
  CryptAlgorithm: 'aes', CipherMode: 'cbc', KeyLength: 128, Charset: 'utf-8', EncodingMode: 'hex',
  SecretKey: Buffer.alloc(16, 7), IV: Buffer.alloc(16, 9),
});
const aesOf = (bytes) => {
  const cipher = crypto.createCipheriv('aes-128-cbc', Buffer.alloc(16, 7), Buffer.alloc(16, 9));
  return Buffer.concat([cipher.update(bytes), cipher.final()]);
};
const hashing = () => Object.assign(new quorvan.Crypt2(), { HashAlgorithm: 'sha256', Charset: 'utf-8', EncodingMode: 'hex' });
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest();
const macing = () => {
  const mac = Object.assign(hashing(), { MacAlgorithm: 'hmac' });
  mac.SetMacKeyString('k');
  return mac;
};
const hmac = (key, bytes) => crypto.createHmac('sha256', key).update(bytes).digest();
const deflating = () => Object.assign(new quorvan.Compression(), { Algorithm: 'deflate', Charset: 'utf-8', EncodingMode: 'hex' });
const jsonObject = () => new quorvan.JsonObject();
const jsonArray = (...values) => {
  const array = new quorvan.JsonArray();
  for (const value of values) array.AddStringAt(-1, value);
  return array;
};
const builder = (given = '') => {
  const sb = new quorvan.StringBuilder();
  sb.Append(given);
  return sb;
};
const strings = (...values) => {
  const array = new quorvan.StringArray();
  for (const value of values) array.Append(value);
  return array;
};
const zipOf = (add) => {
  const zip = new quorvan.Zip();
  zip.NewZip(folder.path('made.zip'));
  add(zip);
  const entries = run('/usr/bin/unzip', ['-p', zipFile(zip.WriteToMemory())]);
  return entries;
};
const zipFile = (bytes) => {
  const file = folder.path(`${folder.count = (folder.count ?? 0) + 1}.zip`);
  fs.writeFileSync(file, bytes);
  return file;
};
const ungzipFile = (file) => run('/usr/bin/gzip', ['-dc', file]);
const bunzipped = (bytes) => {
  const made = Buffer.from(bytes);
  const text = run('/usr/bin/bzip2', ['-dc'], { input: made.subarray(8) });
  return made.readUInt32LE(4) === text.length ? text : null;
};
const base64url = (part) => Buffer.from(part, 'base64url');

// The bytes of a MIME message for Python's email, and how a leaf part holds the text given: as it is, after
// the byte-order mark that a part of text in UTF-8 begins with, or inside the HTML page made of it.
const email = (make, holds = 'whole') => {
  const message = Object.assign(new quorvan.Email(), { Charset: 'utf-8' });
  make(message);
  return { mime: Buffer.from(message.GetMimeBinary()), holds };
};
const mimePart = (make) => {
  const part = Object.assign(new quorvan.Mime(), { Charset: 'utf-8' });
  make(part);
  return { mime: Buffer.from(part.GetMimeBytes()), holds: 'whole' };
};
const partHolds = {
  whole: (leaf, given) => leaf.equals(utf8(given)),
  marked: (leaf, given) => leaf.equals(utf8(`${mark}${given}`)),
  page: (leaf, given) => leaf.includes(utf8(`>${given}<`)),
};

// [member, what it makes of `given`, what that must be: bytes, or a function of the given text's bytes]
const drivers = {
  'BinData.AppendPadded': (t) => {
    const bd = new quorvan.BinData();
    bd.AppendPadded(t, 'utf-8', true, 12);
    return [bd.GetBinary(), Buffer.concat([utf8(t), Buffer.alloc(12 - utf8(t).length, ' ')])];
  },
  'BinData.AppendString': (t) => {
    const bd = new quorvan.BinData();
    bd.AppendString(t, 'utf-8');
    return [bd.GetBinary(), utf8(t)];
  },
  'Asn.AppendString': (t) => {
    const asn = new quorvan.Asn();
    asn.AppendSequence();
    const sequence = asn.GetLastSubItem();
    sequence.AppendString('utf8', t);
    return [hex(sequence.GetEncodedDer('hex')), Buffer.concat([Buffer.from([0x30, utf8(t).length + 2, 0x0C, utf8(t).length]), utf8(t)])];
  },
  'Cache.SaveTextNoExpire': (t) => cached((cache) => cache.SaveTextNoExpire('k1', '', t), 'k1', t),
  'Cache.SaveTextStr': (t) => cached((cache) => cache.SaveTextStr('k2', 'Sat, 01 Jan 2050 00:00:00 GMT', '', t), 'k2', t),
  'Cache.SaveTextDt': (t) => {
    const expiry = new quorvan.QvDateTime();
    expiry.SetFromRfc822('Sat, 01 Jan 2050 00:00:00 GMT');
    return cached((cache) => cache.SaveTextDt('k3', expiry, '', t), 'k3', t);
  },
  'Charset.ConvertFromUnicode': (t) => [Object.assign(new quorvan.Charset(), { ToCharset: 'utf-8' }).ConvertFromUnicode(t), utf8(t)],
  'Charset.EntityEncodeDec': (t) => [utf8(new quorvan.Charset().EntityEncodeDec(t).replace(/&#(\d+);/g, (_, n) => String.fromCodePoint(n))), utf8(t)],
  'Charset.EntityEncodeHex': (t) => [utf8(new quorvan.Charset().EntityEncodeHex(t).replace(/&#x([0-9a-f]+);/gi, (_, n) => String.fromCodePoint(parseInt(n, 16)))), utf8(t)],
  'Charset.WriteStringToFile': (t) => [fileOf((file) => new quorvan.Charset().WriteStringToFile(t, file, 'utf-8')), utf8(t)],
  'HtmlToText.WriteStringToFile': (t) => [fileOf((file) => new quorvan.HtmlToText().WriteStringToFile(t, file, 'utf-8')), utf8(t)],
  'HtmlToXml.WriteStringToFile': (t) => [fileOf((file) => new quorvan.HtmlToXml().WriteStringToFile(t, file, 'utf-8')), utf8(t)],
  'FileAccess.WriteEntireTextFile': (t) => [fileOf((file) => new quorvan.FileAccess().WriteEntireTextFile(file, t, 'utf-8', false)), utf8(t)],
  'FileAccess.AppendText': (t) => [fileOf((file) => {
    const access = new quorvan.FileAccess();
    return access.OpenForWrite(file) && access.AppendText(t, 'utf-8') && (access.FileClose(), true);
  }), utf8(t)],
  'SshKey.SaveText': (t) => [fileOf((file) => new quorvan.SshKey().SaveText(t, file)), utf8(t)],
  'Compression.CompressString': (t) => [zlib.inflateRawSync(deflating().CompressString(t)), utf8(t)],
  'Compression.CompressStringENC': (t) => [zlib.inflateRawSync(hex(deflating().CompressStringENC(t))), utf8(t)],
  'Compression.BeginCompressString': (t) => {
    const deflate = deflating();
    return [zlib.inflateRawSync(Buffer.concat([deflate.BeginCompressString(t), deflate.EndCompressBytes()])), utf8(t)];
  },
  'Compression.BeginCompressStringENC': (t) => {
    const deflate = deflating();
    return [zlib.inflateRawSync(hex(deflate.BeginCompressStringENC(t) + deflate.EndCompressBytesENC())), utf8(t)];
  },
  'Compression.MoreCompressString': (t) => {
    const deflate = deflating();
    const bytes = [deflate.BeginCompressString('a'), deflate.MoreCompressString(t), deflate.EndCompressBytes()];
    return [zlib.inflateRawSync(Buffer.concat(bytes)), utf8(`a${t}`)];
  },
  'Compression.MoreCompressStringENC': (t) => {
    const deflate = deflating();
    const bytes = deflate.BeginCompressStringENC('a') + deflate.MoreCompressStringENC(t) + deflate.EndCompressBytesENC();
    return [zlib.inflateRawSync(hex(bytes)), utf8(`a${t}`)];
  },
  // Four bytes of magic, the length, and the text in bzip2.
  'Crypt2.CompressString': (t) => [bunzipped(Object.assign(new quorvan.Crypt2(), { Charset: 'utf-8' }).CompressString(t)), utf8(t)],
  'Crypt2.CompressStringENC': (t) => [bunzipped(hex(Object.assign(new quorvan.Crypt2(), { Charset: 'utf-8', EncodingMode: 'hex' }).CompressStringENC(t))), utf8(t)],
  'Crypt2.EncodeString': (t) => [hex(new quorvan.Crypt2().EncodeString(t, 'utf-8', 'hex')), utf8(t)],
  'Crypt2.StringToBytes': (t) => [new quorvan.Crypt2().StringToBytes(t, 'utf-8'), utf8(t)],
  'Crypt2.EncryptString': (t) => [aes().EncryptString(t), aesOf(utf8(t))],
  'Crypt2.EncryptStringENC': (t) => [hex(aes().EncryptStringENC(t)), aesOf(utf8(t))],
  'Crypt2.MySqlAesEncrypt': (t) => {
    const cipher = crypto.createCipheriv('aes-128-ecb', Buffer.concat([Buffer.from('pw'), Buffer.alloc(14)]), null);
    const expected = Buffer.concat([cipher.update(utf8(t)), cipher.final()]);
    return [hex(Object.assign(new quorvan.Crypt2(), { Charset: 'utf-8' }).MySqlAesEncrypt(t, 'pw')), expected];
  },
  'Crypt2.HashString': (t) => [hashing().HashString(t), sha256(utf8(t))],
  'Crypt2.HashStringENC': (t) => [hex(hashing().HashStringENC(t)), sha256(utf8(t))],
  'Crypt2.HashBeginString': (t) => {
    const hash = hashing();
    hash.HashBeginString(t);
    return [hash.HashFinal(), sha256(utf8(t))];
  },
  'Crypt2.HashMoreString': (t) => {
    const hash = hashing();
    hash.HashBeginString('a');
    hash.HashMoreString(t);
    return [hash.HashFinal(), sha256(utf8(`a${t}`))];
  },
  'Crypt2.SetMacKeyString': (t) => {
    const mac = Object.assign(hashing(), { MacAlgorithm: 'hmac' });
    mac.SetMacKeyString(t);
    return [mac.MacString('a'), hmac(utf8(t), utf8('a'))];
  },
  'Crypt2.MacString': (t) => [macing().MacString(t), hmac('k', utf8(t))],
  'Crypt2.MacStringENC': (t) => [hex(macing().MacStringENC(t)), hmac('k', utf8(t))],
  'Email.SetHtmlBody': (t) => email((message) => message.SetHtmlBody(t), 'page'),
  'Email.SetTextBody': (t) => email((message) => message.SetTextBody(t, 'text/plain')),
  'Email.AddPlainTextAlternativeBody': (t) => email((message) => message.AddPlainTextAlternativeBody(t)),
  'Email.AddHtmlAlternativeBody': (t) => email((message) => message.AddHtmlAlternativeBody(t), 'page'),
  'Email.AddiCalendarAlternativeBody': (t) => email((message) => message.AddiCalendarAlternativeBody(t, 'REQUEST')),
  'Email.AppendToBody': (t) => email((message) => {
    message.SetTextBody('', 'text/plain');
    message.AppendToBody(t);
  }),
  'Email.AddStringAttachment': (t) => email((message) => message.AddStringAttachment('a.txt', t)),
  'Email.AddStringAttachment2': (t) => email((message) => message.AddStringAttachment2('a.txt', t, 'utf-8'), 'marked'),
  'Email.AddRelatedString': (t) => email((message) => message.AddRelatedString('a.txt', t, 'utf-8'), 'marked'),
  'Email.AddRelatedString2': (t) => email((message) => message.AddRelatedString2('a.txt', t, 'utf-8'), 'marked'),
  'Mime.SetBody': (t) => mimePart((part) => part.SetBody(t)),
  'Mime.SetBodyFromPlainText': (t) => mimePart((part) => part.SetBodyFromPlainText(t)),
  'Mime.SetBodyFromHtml': (t) => mimePart((part) => part.SetBodyFromHtml(t)),
  'Gzip.CompressString': (t) => [zlib.gunzipSync(new quorvan.Gzip().CompressString(t, 'utf-8')), utf8(t)],
  'Gzip.CompressStringENC': (t) => [zlib.gunzipSync(hex(new quorvan.Gzip().CompressStringENC(t, 'utf-8', 'hex'))), utf8(t)],
  'Gzip.CompressStringToFile': (t) => {
    const file = folder.path('text.gz');
    new quorvan.Gzip().CompressStringToFile(t, 'utf-8', file);
    return [ungzipFile(file), utf8(t)];
  },
  'Gzip.DeflateStringENC': (t) => [zlib.inflateRawSync(hex(new quorvan.Gzip().DeflateStringENC(t, 'utf-8', 'hex'))), utf8(t)],
  'UnixCompress.CompressString': (t) => {
    const file = folder.path('text.Z');
    fs.writeFileSync(file, new quorvan.UnixCompress().CompressString(t, 'no-bom:utf-8'));
    return [ungzipFile(file), utf8(t)];
  },
  'UnixCompress.CompressStringToFile': (t) => {
    const file = folder.path('file.Z');
    new quorvan.UnixCompress().CompressStringToFile(t, 'no-bom:utf-8', file);
    return [ungzipFile(file), utf8(t)];
  },
  'HttpRequest.AddStringForUpload': (t) => uploaded((request) => request.AddStringForUpload('f', 'a.txt', t, 'utf-8'), t),
  'HttpRequest.AddStringForUpload2': (t) => uploaded((request) => request.AddStringForUpload2('f', 'a.txt', t, 'utf-8', 'text/plain'), t),
  'JsonArray.AddStringAt': (t) => [utf8(JSON.parse(jsonArray(t).Emit())[0]), utf8(t)],
  'JsonArray.SetStringAt': (t) => {
    const array = jsonArray('a');
    array.SetStringAt(0, t);
    return [utf8(JSON.parse(array.Emit())[0]), utf8(t)];
  },
  'JsonObject.AppendString': (t) => {
    const json = jsonObject();
    json.AppendString('k', t);
    return [utf8(JSON.parse(json.Emit()).k), utf8(t)];
  },
  'JsonObject.AddStringAt': (t) => {
    const json = jsonObject();
    json.AddStringAt(-1, 'k', t);
    return [utf8(JSON.parse(json.Emit()).k), utf8(t)];
  },
  'JsonObject.SetStringAt': (t) => {
    const json = jsonObject();
    json.AppendString('k', 'a');
    json.SetStringAt(0, t);
    return [utf8(JSON.parse(json.Emit()).k), utf8(t)];
  },
  'JsonObject.SetStringOf': (t) => {
    const json = jsonObject();
    json.SetStringOf('k', t);
    return [utf8(JSON.parse(json.Emit()).k), utf8(t)];
  },
  'JsonObject.UpdateString': (t) => {
    const json = jsonObject();
    json.UpdateString('k', t);
    return [utf8(JSON.parse(json.Emit()).k), utf8(t)];
  },
  'Jws.SetPayload': (t) => {
    const jws = new quorvan.Jws();
    const header = jsonObject();
    header.AppendString('alg', 'HS256');
    jws.SetProtectedHeader(0, header);
    jws.SetMacKey(0, 'c2VjcmV0', 'base64');
    jws.SetPayload(t, 'utf-8', false);
    const [protectedPart, payload, signature] = jws.CreateJws().split('.');
    assert.deepEqual(base64url(signature), hmac('secret', `${protectedPart}.${payload}`));
    return [base64url(payload), utf8(t)];
  },
  'Jwe.Encrypt': (t) => [jweOf((jwe) => jwe.Encrypt(t, 'utf-8')).content, utf8(t)],
  'Jwe.SetAad': (t) => [jweOf((jwe) => {
    jwe.SetAad(t, 'utf-8');
    return jwe.Encrypt('{}', 'utf-8');
  }).aad, utf8(t)],
  'Rsa.EncryptString': (t) => [crypto.publicDecrypt(rsaKeys.publicKey, rsa().EncryptString(t, true)), utf8(t)],
  'Rsa.EncryptStringENC': (t) => [crypto.publicDecrypt(rsaKeys.publicKey, hex(rsa().EncryptStringENC(t, true))), utf8(t)],
  'Rsa.SignString': (t) => [rsa().SignString(t, 'sha256'), crypto.sign('sha256', utf8(t), rsaKeys.privateKey)],
  'Rsa.SignStringENC': (t) => [hex(rsa().SignStringENC(t, 'sha256')), crypto.sign('sha256', utf8(t), rsaKeys.privateKey)],
  'Rsa.OpenSslSignString': (t) => [crypto.publicDecrypt(rsaKeys.publicKey, rsa().OpenSslSignString(t)), utf8(t)],
  'Rsa.OpenSslSignStringENC': (t) => [crypto.publicDecrypt(rsaKeys.publicKey, hex(rsa().OpenSslSignStringENC(t))), utf8(t)],
  'Rss.SetString': (t) => {
    const rss = new quorvan.Rss();
    rss.SetString('title', t);
    return [utf8(rss.GetString('title')), utf8(t)];
  },
  'SecureString.Append': (t) => {
    const secure = new quorvan.SecureString();
    secure.Append(t);
    return [utf8(secure.Access()), utf8(t)];
  },
  'Stream.SetSourceString': (t) => {
    const stream = new quorvan.Stream();
    stream.SetSourceString(t, 'utf-8');
    return [stream.ReadBytes(), utf8(t)];
  },
  'Stream.WriteString': (t) => [fileOf((file) => {
    const stream = Object.assign(new quorvan.Stream(), { SinkFile: file, StringCharset: 'utf-8' });
    return stream.WriteString(t) && stream.WriteClose();
  }), utf8(t)],
  'StringArray.Append': (t) => [utf8(strings(t).GetString(0)), utf8(t)],
  'StringArray.Prepend': (t) => {
    const array = strings('a');
    array.Prepend(t);
    return [utf8(array.GetString(0)), utf8(t)];
  },
  'StringArray.InsertAt': (t) => {
    const array = strings('a');
    array.InsertAt(0, t);
    return [utf8(array.GetString(0)), utf8(t)];
  },
  'StringArray.ReplaceAt': (t) => {
    const array = strings('a');
    array.ReplaceAt(0, t);
    return [utf8(array.GetString(0)), utf8(t)];
  },
  'StringBuilder.Append': (t) => [utf8(builder(t).GetAsString()), utf8(t)],
  'StringBuilder.AppendLine': (t) => {
    const sb = builder();
    sb.AppendLine(t, false);
    return [utf8(sb.GetAsString()), utf8(`${t}\n`)];
  },
  'StringBuilder.Prepend': (t) => {
    const sb = builder('a');
    sb.Prepend(t);
    return [utf8(sb.GetAsString()), utf8(`${t}a`)];
  },
  'StringBuilder.SetString': (t) => {
    const sb = builder('a');
    sb.SetString(t);
    return [utf8(sb.GetAsString()), utf8(t)];
  },
  // A U+FEFF is found and written where the text holds one, first or not.
  'StringBuilder.Replace': (t) => replaced((sb) => sb.Replace(mark, '[]'), t),
  'StringBuilder.ReplaceFirst': (t) => replaced((sb) => sb.ReplaceFirst(mark, '[]'), t, 1),
  'StringBuilder.ReplaceNoCase': (t) => replaced((sb) => sb.ReplaceNoCase(mark, '[]'), t),
  'StringBuilder.ReplaceI': (t) => replaced((sb) => sb.ReplaceI(mark, 42), t, Infinity, '42'),
  'StringBuilder.ReplaceWord': (t) => {
    const sb = builder(`a ${t} b`);
    sb.ReplaceWord(t, 'W');
    return [utf8(sb.GetAsString()), utf8('a W b')];
  },
  'StringBuilder.ReplaceBetween': (t) => {
    const sb = builder(`${mark}<${mark}>`);
    sb.ReplaceBetween('<', '>', mark, t);
    return [utf8(sb.GetAsString()), utf8(`${mark}<${t}>`)];
  },
  'StringTable.Append': (t) => {
    const table = new quorvan.StringTable();
    table.Append(t);
    return [utf8(table.StringAt(0)), utf8(t)];
  },
  'Xml.AppendToContent': (t) => {
    const xml = Object.assign(new quorvan.Xml(), { Tag: 'a' });
    xml.AppendToContent(t);
    return [utf8(xml.Content), utf8(t)];
  },
  'Zip.AppendString': (t) => [zipOf((zip) => zip.AppendString('a.txt', t)), utf8(t)],
  'Zip.AppendString2': (t) => [zipOf((zip) => zip.AppendString2('a.txt', t, 'utf-8')), utf8(t)],
  'ZipEntry.AppendString': (t) => [zipOf((zip) => zip.AppendString2('a.txt', 'a', 'utf-8').AppendString(t, 'utf-8')), utf8(`a${t}`)],
  'ZipEntry.ReplaceString': (t) => [zipOf((zip) => zip.AppendString2('a.txt', 'a', 'utf-8').ReplaceString(t, 'utf-8')), utf8(t)],
  'ZipCrc.CrcString': (t) => [Buffer.from([new quorvan.ZipCrc().CrcString(t, 'utf-8')]), Buffer.from([crc32(utf8(t))])],
  'Socket.SendString': 'below, against a peer',
};

function cached(save, key, t) {
  const cache = new quorvan.Cache();
  cache.AddRoot(folder.path('cache'));
  cache.Level = 0;
  succeeds(cache, save(cache));
  return [Buffer.from(cache.FetchFromCache(key)), utf8(t)];
}

function uploaded(add, t) {
  const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/u' });
  add(request);
  const sent = Buffer.from(request.GenerateRequestText(), 'utf8');
  return [sent.includes(utf8(`\r\n\r\n${t}\r\n`)) ? utf8(t) : sent, utf8(t)];
}

function replaced(replace, t, times = Infinity, by = '[]') {
  const sb = builder(`a${t}`);
  replace(sb);
  let count = 0;
  const expected = `a${t}`.replace(/\uFEFF/g, (found) => (count++ < times ? by : found));
  return [utf8(sb.GetAsString()), utf8(expected)];
}

function jweOf(encrypt) {
  const jwe = new quorvan.Jwe();
  const header = jsonObject();
  header.AppendString('alg', 'dir');
  header.AppendString('enc', 'A128GCM');
  jwe.SetProtectedHeader(header);
  jwe.SetWrappingKey(0, '000102030405060708090a0b0c0d0e0f', 'hex');
  const made = JSON.parse(Object.assign(jwe, { PreferCompact: false, PreferFlattened: true }) && toJson(encrypt(jwe)));
  const aad = made.aad ? base64url(made.aad) : Buffer.alloc(0);
  const decipher = crypto.createDecipheriv('aes-128-gcm', hex('000102030405060708090a0b0c0d0e0f'), base64url(made.iv));
  decipher.setAAD(Buffer.from(made.aad ? `${made.protected}.${made.aad}` : made.protected, 'ascii'));
  decipher.setAuthTag(base64url(made.tag));
  return { content: Buffer.concat([decipher.update(base64url(made.ciphertext)), decipher.final()]), aad };
}

// The compact form as the flattened JSON one, which can also carry additional data.
function toJson(serialized) {
  if (serialized.startsWith('{')) return serialized;
  const [protectedPart, , iv, ciphertext, tag] = serialized.split('.');
  return JSON.stringify({ protected: protectedPart, iv, ciphertext, tag });
}

test('every member whose string is content gives the bytes of the whole text, a leading U+FEFF included', () => {
  const undriven = contentMembers.filter((member) => !drivers[member] && !notContent[member]);
  assert.deepEqual(undriven, [], 'a content member with no row');
  assert.ok(contentMembers.length > 100, `only ${contentMembers.length} members were drawn`);

  const wrong = [];
  const mails = [];
  for (const [member, drive] of Object.entries(drivers)) {
    if (typeof drive !== 'function') continue;
    for (const given of [text, `${mark}${mark}a`]) {
      let made;
      try {
        made = drive(given);
      } catch (error) {
        wrong.push(`${member}: ${error.message.split('\n')[0]}`);
        continue;
      }
      if (made.mime) {
        mails.push([member, made, given]);
        continue;
      }
      const [got, expected] = made;
      if (!got || !Buffer.from(got).equals(expected)) wrong.push(`${member} of ${JSON.stringify(given)}: ${got && Buffer.from(got).toString('hex')}`);
    }
  }
  // Python's email reads each leaf part in the charset that labels it.
  const leaves = python(`
import email, email.policy
def leaves(m):
    message = email.message_from_bytes(bytes.fromhex(m), policy=email.policy.default)
    return [part.get_payload(decode=True).hex() for part in message.walk() if not part.is_multipart()]
print(json.dumps([leaves(m) for m in data]))`, mails.map(([, { mime }]) => mime.toString('hex')));
  mails.forEach(([member, { holds }, given], i) => {
    // A text part may end with the line break that MIME adds.
    const found = leaves[i].some((leaf) => partHolds[holds](hex(leaf.replace(/(0d)?0a$/, '')), given));
    if (!found) wrong.push(`${member} of ${JSON.stringify(given)}: ${leaves[i].join(' ')}`);
  });
  assert.deepEqual(wrong, []);
});

test("an Async twin's string and its task's text result cross whole", async () => {
  const compressing = deflating().CompressStringAsync(text);
  await runTask(compressing);
  assert.deepEqual(zlib.inflateRawSync(compressing.GetResultBytes()), utf8(text));
  const inflating = deflating().DecompressStringENCAsync(zlib.deflateRawSync(utf8(`a${text}`)).toString('hex'));
  await runTask(inflating);
  assert.equal(inflating.GetResultString(), `a${text}`);
});

test('a U+FEFF goes over a socket and is matched there as a character', async () => {
  const peer = await startNodePeer(() => require('node:net').createServer((socket) => {
    let held = Buffer.alloc(0);
    socket.on('data', (data) => {
      held = Buffer.concat([held, data]);
      const end = held.indexOf(10);
      if (end >= 0) socket.end(`${held.subarray(0, end).toString('hex')}\na${held.subarray(0, end + 1).toString('latin1')}`, 'latin1');
    });
  }));
  try {
    const socket = Object.assign(new quorvan.Socket(), { StringCharset: 'utf-8' });
    succeeds(socket, socket.Connect('127.0.0.1', peer.port, false, 5000));
    succeeds(socket, socket.SendString(`${text}\n`));
    assert.equal(socket.ReceiveUntilMatch('\n'), `${utf8(text).toString('hex')}\n`);
    // The match is the U+FEFF of the line that the peer sends back.
    assert.equal(socket.ReceiveUntilMatch(mark), `a${mark}`);
    assert.equal(socket.ReceiveUntilMatch(`${mark}\n`), `x\u00e9${mark}\n`);
    socket.Close(1000);
  } finally {
    await peer.stop();
  }
});

test('a name or a path that begins with U+FEFF is that name', () => {
  const names = tempFolder();
  names.write('f.txt', 'plain');
  names.write(`${mark}f.txt`, 'marked');
  const here = process.cwd();
  process.chdir(names.path());
  try {
    const sb = new quorvan.StringBuilder();
    succeeds(sb, sb.LoadFile(`${mark}f.txt`, 'utf-8'));
    assert.equal(sb.GetAsString(), 'marked');
    succeeds(sb, sb.WriteFile(`${mark}g.txt`, 'utf-8', false));
    assert.equal(fs.readFileSync(names.path(`${mark}g.txt`), 'utf8'), 'marked');
    assert.equal(fs.existsSync(names.path('g.txt')), false);
  } finally {
    process.chdir(here);
  }
  const json = new quorvan.JsonObject();
  json.AppendString(`${mark}k`, 'v');
  assert.deepEqual(Object.keys(JSON.parse(json.Emit())), [`${mark}k`]);
});

test('every settable string property keeps a leading U+FEFF', () => {
  const lost = [];
  let tried = 0;
  for (const declared of quorvan[Symbol.for('quorvan.declarations')]) {
    let object;
    try {
      object = new quorvan[declared.name]();
    } catch {
      continue;
    }
    for (const { name, type, writable, listed } of declared.properties) {
      // A setting that takes only the names of a list throws on 'v1'.
      if (type !== 'string' || !writable || listed || name === 'DebugLogFilePath') continue;
      object[name] = 'v1';
      if (object[name] !== 'v1') continue;
      // A property that refuses what it does not know, a charset's name, keeps what it had.
      object[name] = `${mark}v2`;
      if (object[name] === 'v1') continue;
      tried++;
      if (object[name] !== `${mark}v2`) lost.push(`${declared.name}.${name}`);
    }
  }
  assert.deepEqual(lost, []);
  assert.ok(tried > 300, `only ${tried} properties were tried`);
});

// Documents that each reader loads, and what it then holds. Each row: [member, document, load(text) -> what
// the object holds], and where the class reads the same document from a file, load of that file.
const certificate = makeSelfSigned('/CN=Mark Test');
const ecKey = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
const rsaPem = rsaKeys.privateKey.export({ type: 'pkcs1', format: 'pem' });
const mime = 'From: a@b.test\r\nSubject: hi\r\nContent-Type: text/plain\r\n\r\nbody\r\n';
const loadedEmail = new quorvan.Email();
loadedEmail.SetFromMimeText(mime);
const bundle = new quorvan.EmailBundle();
bundle.AddEmail(loadedEmail);
const sshKey = new quorvan.SshKey();
sshKey.FromOpenSshPrivateKey(rsaPem);
const tokens = (() => {
  const jwt = new quorvan.Jwt().CreateJwt('{"alg":"HS256"}', '{"a":1}', 'secret');
  const jws = new quorvan.Jws();
  const header = jsonObject();
  header.AppendString('alg', 'HS256');
  jws.SetProtectedHeader(0, header);
  jws.SetMacKey(0, 'c2VjcmV0', 'base64');
  jws.SetPayload('pay', 'utf-8', false);
  const jwe = new quorvan.Jwe();
  const jweHeader = jsonObject();
  jweHeader.AppendString('alg', 'dir');
  jweHeader.AppendString('enc', 'A128GCM');
  jwe.SetProtectedHeader(jweHeader);
  jwe.SetWrappingKey(0, '000102030405060708090a0b0c0d0e0f', 'hex');
  return { jwt, jws: jws.CreateJws(), jwe: jwe.Encrypt('pay', 'utf-8') };
})();
const signer = () => {
  const gen = Object.assign(new quorvan.XmlDSigGen(), { SigLocation: 'a' });
  gen.AddSameDocRef('', 'sha256', 'C14N', '', '');
  gen.SetHmacKey('secret', 'ascii');
  return gen;
};
const signed = signer().CreateXmlDSig('<a>t</a>');
const sbOf = (document) => builder(document);
const jweKeyed = (jwe) => jwe.SetWrappingKey(0, '000102030405060708090a0b0c0d0e0f', 'hex');

const documents = [
  ['Xml.LoadXml', '<a x="1">t</a>', (d) => { const x = new quorvan.Xml(); return [x.LoadXml(d), x.GetXml()]; }, (f) => { const x = new quorvan.Xml(); return [x.LoadXmlFile(f), x.GetXml()]; }],
  ['Xml.LoadXml2', '<a x="1">t</a>', (d) => { const x = new quorvan.Xml(); return [x.LoadXml2(d, true), x.GetXml()]; }],
  ['Xml.LoadSb', '<a x="1">t</a>', (d) => { const x = new quorvan.Xml(); return [x.LoadSb(sbOf(d), true), x.GetXml()]; }],
  ['JsonObject.Load', '{"a":1}', (d) => { const x = jsonObject(); return [x.Load(d), x.Emit()]; }, (f) => { const x = jsonObject(); return [x.LoadFile(f), x.Emit()]; }],
  ['JsonObject.LoadSb', '{"a":1}', (d) => { const x = jsonObject(); return [x.LoadSb(sbOf(d)), x.Emit()]; }],
  ['JsonArray.Load', '[1,"b"]', (d) => { const x = new quorvan.JsonArray(); return [x.Load(d), x.Emit()]; }, (f) => { const x = new quorvan.JsonArray(); return [x.Load(f), x.Emit()]; }],
  ['JsonArray.LoadSb', '[1,"b"]', (d) => { const x = new quorvan.JsonArray(); return [x.LoadSb(sbOf(d)), x.Emit()]; }],
  ['Csv.LoadFromString', 'a,b\n1,2\n', (d) => { const x = Object.assign(new quorvan.Csv(), { HasColumnNames: true }); return [x.LoadFromString(d), x.GetColumnName(0), x.GetCell(0, 1)]; }, (f) => { const x = Object.assign(new quorvan.Csv(), { HasColumnNames: true }); return [x.LoadFile2(f, 'utf-8'), x.GetColumnName(0), x.GetCell(0, 1)]; }],
  ['StringArray.LoadFromText', 'a\nb\n', (d) => { const x = new quorvan.StringArray(); x.LoadFromText(d); return [x.Count, x.GetString(0)]; }, (f) => { const x = new quorvan.StringArray(); return [x.LoadFromFile(f) && x.Count, x.GetString(0)]; }],
  ['ServerSentEvent.LoadEvent', 'event: e\ndata: d\n\n', (d) => { const x = new quorvan.ServerSentEvent(); return [x.LoadEvent(d), x.EventName, x.Data]; }],
  ['Email.SetFromMimeText', mime, (d) => { const x = new quorvan.Email(); return [x.SetFromMimeText(d), x.From, x.Subject, x.Body]; }, (f) => { const x = new quorvan.Email(); return [x.LoadEml(f), x.From, x.Subject, x.Body]; }],
  ['Email.SetFromMimeSb', mime, (d) => { const x = new quorvan.Email(); return [x.SetFromMimeSb(sbOf(d)), x.From, x.Subject, x.Body]; }],
  ['Email.LoadXmlString', loadedEmail.GetXml(), (d) => { const x = new quorvan.Email(); return [x.LoadXmlString(d), x.Subject]; }, (f) => { const x = new quorvan.Email(); return [x.LoadXml(f), x.Subject]; }],
  ['Email.SetFromXmlText', loadedEmail.GetXml(), (d) => { const x = new quorvan.Email(); return [x.SetFromXmlText(d), x.Subject]; }],
  ['EmailBundle.LoadXmlString', bundle.GetXml(), (d) => { const x = new quorvan.EmailBundle(); return [x.LoadXmlString(d), x.MessageCount]; }, (f) => { const x = new quorvan.EmailBundle(); return [x.LoadXml(f), x.MessageCount]; }],
  ['MailMan.LoadMime', mime, (d) => [new quorvan.MailMan().LoadMime(d)?.Subject]],
  ['MailMan.LoadXmlEmailString', loadedEmail.GetXml(), (d) => [new quorvan.MailMan().LoadXmlEmailString(d)?.Subject], (f) => [new quorvan.MailMan().LoadXmlEmail(f)?.Subject]],
  ['MailMan.LoadXmlString', bundle.GetXml(), (d) => [new quorvan.MailMan().LoadXmlString(d)?.MessageCount], (f) => [new quorvan.MailMan().LoadXmlFile(f)?.MessageCount]],
  ['Mime.LoadMime', mime, (d) => { const x = new quorvan.Mime(); return [x.LoadMime(d), x.GetEntireHead()]; }, (f) => { const x = new quorvan.Mime(); return [x.LoadMimeFile(f), x.GetEntireHead()]; }],
  ['Mime.LoadMimeSb', mime, (d) => { const x = new quorvan.Mime(); return [x.LoadMimeSb(sbOf(d)), x.GetEntireHead()]; }],
  ['Mime.LoadXml', (() => { const m = new quorvan.Mime(); m.LoadMime(mime); return m.GetXml(); })(), (d) => { const x = new quorvan.Mime(); return [x.LoadXml(d), x.GetEntireHead()]; }, (f) => { const x = new quorvan.Mime(); return [x.LoadXmlFile(f), x.GetEntireHead()]; }],
  ['Cert.LoadPem', certificate.pem, (d) => { const x = new quorvan.Cert(); return [x.LoadPem(d), x.SubjectCN]; }, (f) => { const x = new quorvan.Cert(); return [x.LoadFromFile(f), x.SubjectCN]; }],
  ['Cert.SetFromEncoded', certificate.pem, (d) => { const x = new quorvan.Cert(); return [x.SetFromEncoded(d), x.SubjectCN]; }],
  ['Cert.LoadFromBase64', certificate.pem, (d) => { const x = new quorvan.Cert(); return [x.LoadFromBase64(d), x.SubjectCN]; }],
  ['Cert.SetPrivateKeyPem', certificate.keyPem, (d) => { const x = new quorvan.Cert(); x.LoadPem(certificate.pem); return [x.SetPrivateKeyPem(d), x.HasPrivateKey()]; }],
  ['CertStore.LoadPemStr', certificate.pem, (d) => { const x = new quorvan.CertStore(); return [x.LoadPemStr(d), x.NumCertificates]; }, (f) => { const x = new quorvan.CertStore(); return [x.LoadPemFile(f), x.NumCertificates]; }],
  ['Pem.LoadPem', certificate.pem, (d) => { const x = new quorvan.Pem(); return [x.LoadPem(d, ''), x.NumCerts]; }, (f) => { const x = new quorvan.Pem(); return [x.LoadPemFile(f, ''), x.NumCerts]; }],
  ['Pfx.LoadPem', certificate.pem + certificate.keyPem, (d) => { const x = new quorvan.Pfx(); return [x.LoadPem(d, ''), x.NumCerts]; }],
  ['PrivateKey.LoadPem', rsaPem, (d) => { const x = new quorvan.PrivateKey(); return [x.LoadPem(d), x.BitLength]; }, (f) => { const x = new quorvan.PrivateKey(); return [x.LoadPemFile(f), x.BitLength]; }],
  ['PrivateKey.LoadEncryptedPem', rsaPem, (d) => { const x = new quorvan.PrivateKey(); return [x.LoadEncryptedPem(d, ''), x.BitLength]; }],
  ['PrivateKey.LoadJwk', JSON.stringify(ecKey.privateKey.export({ format: 'jwk' })), (d) => { const x = new quorvan.PrivateKey(); return [x.LoadJwk(d), x.BitLength]; }],
  ['PrivateKey.LoadXml', (() => { const k = new quorvan.PrivateKey(); k.LoadPem(rsaPem); return k.GetXml(); })(), (d) => { const x = new quorvan.PrivateKey(); return [x.LoadXml(d), x.BitLength]; }, (f) => { const x = new quorvan.PrivateKey(); return [x.LoadXmlFile(f), x.BitLength]; }],
  ['PublicKey.LoadFromString', ecKey.publicKey.export({ type: 'spki', format: 'pem' }), (d) => { const x = new quorvan.PublicKey(); return [x.LoadFromString(d), x.KeySize]; }, (f) => { const x = new quorvan.PublicKey(); return [x.LoadFromFile(f), x.KeySize]; }],
  ['Rsa.ImportPrivateKey', rsaPem, (d) => { const x = new quorvan.Rsa(); return [x.ImportPrivateKey(d), x.NumBits]; }],
  ['Rsa.ImportPublicKey', rsaKeys.publicKey.export({ type: 'spki', format: 'pem' }), (d) => { const x = new quorvan.Rsa(); return [x.ImportPublicKey(d), x.NumBits]; }],
  ['SshKey.FromOpenSshPrivateKey', rsaPem, (d) => { const x = new quorvan.SshKey(); return [x.FromOpenSshPrivateKey(d), x.ToOpenSshPublicKey()]; }],
  ['SshKey.FromOpenSshPublicKey', sshKey.ToOpenSshPublicKey(), (d) => { const x = new quorvan.SshKey(); return [x.FromOpenSshPublicKey(d), x.ToOpenSshPublicKey()]; }],
  ['SshKey.FromPuttyPrivateKey', sshKey.ToPuttyPrivateKey(false), (d) => { const x = new quorvan.SshKey(); return [x.FromPuttyPrivateKey(d), x.ToOpenSshPublicKey()]; }, (f) => { const x = new quorvan.SshKey(); return [x.FromPuttyPrivateKey(x.LoadText(f)), x.ToOpenSshPublicKey()]; }],
  ['SshKey.FromRfc4716PublicKey', sshKey.ToRfc4716PublicKey(), (d) => { const x = new quorvan.SshKey(); return [x.FromRfc4716PublicKey(d), x.ToOpenSshPublicKey()]; }],
  ['SshKey.FromXml', sshKey.ToXml(), (d) => { const x = new quorvan.SshKey(); return [x.FromXml(d), x.ToOpenSshPublicKey()]; }],
  ['Jwt.VerifyJwt', tokens.jwt, (d) => [new quorvan.Jwt().VerifyJwt(d, 'secret'), new quorvan.Jwt().GetPayload(d)]],
  ['Jws.LoadJws', tokens.jws, (d) => { const x = new quorvan.Jws(); return [x.LoadJws(d), x.NumSignatures, x.GetPayload('utf-8')]; }],
  ['Jws.LoadJwsSb', tokens.jws, (d) => { const x = new quorvan.Jws(); return [x.LoadJwsSb(sbOf(d)), x.NumSignatures, x.GetPayload('utf-8')]; }],
  ['Jwe.LoadJwe', tokens.jwe, (d) => { const x = new quorvan.Jwe(); const r = x.LoadJwe(d); jweKeyed(x); return [r, x.Decrypt(0, 'utf-8')]; }],
  ['Jwe.LoadJweSb', tokens.jwe, (d) => { const x = new quorvan.Jwe(); const r = x.LoadJweSb(sbOf(d)); jweKeyed(x); return [r, x.Decrypt(0, 'utf-8')]; }],
  ['Rss.LoadRssString', '<rss><channel><title>T</title></channel></rss>', (d) => { const x = new quorvan.Rss(); return [x.LoadRssString(d), x.GetChannel(0)?.GetString('title')]; }, (f) => { const x = new quorvan.Rss(); return [x.LoadRssFile(f), x.GetChannel(0)?.GetString('title')]; }],
  ['Atom.LoadXml', '<feed xmlns="http://www.w3.org/2005/Atom"><title>T</title></feed>', (d) => { const x = new quorvan.Atom(); return [x.LoadXml(d), x.GetElement('title', 0)]; }],
  ['Asn.LoadAsnXml', '<sequence><int>01</int></sequence>', (d) => { const x = new quorvan.Asn(); return [x.LoadAsnXml(d), x.GetEncodedDer('hex')]; }],
  ['XmlDSig.LoadSignature', signed, (d) => { const x = new quorvan.XmlDSig(); const r = x.LoadSignature(d); x.SetHmacKey('secret', 'ascii'); return [r, x.NumSignatures, x.VerifySignature(true)]; }],
  ['XmlDSig.LoadSignatureSb', signed, (d) => { const x = new quorvan.XmlDSig(); const r = x.LoadSignatureSb(sbOf(d)); x.SetHmacKey('secret', 'ascii'); return [r, x.NumSignatures, x.VerifySignature(true)]; }],
  ['XmlDSig.CanonicalizeXml', '<a  b="1"/>', (d) => [new quorvan.XmlDSig().CanonicalizeXml(d, 'C14N', false)]],
  ['XmlDSig.CanonicalizeFragment', '<a><b Id="x">y</b></a>', (d) => [new quorvan.XmlDSig().CanonicalizeFragment(d, 'x', 'C14N', '', false)]],
  ['XmlDSigGen.CreateXmlDSig', '<a>t</a>', (d) => [signer().CreateXmlDSig(d)]],
  ['XmlDSigGen.CreateXmlDSigSb', '<a>t</a>', (d) => { const sb = sbOf(d); return [signer().CreateXmlDSigSb(sb), sb.GetAsString()]; }],
  ['HtmlToText.ToText', '<p>x</p>', (d) => [new quorvan.HtmlToText().ToText(d)], (f) => { const x = new quorvan.HtmlToText(); return [x.ToText(x.ReadFileToString(f, 'utf-8'))]; }],
  ['HtmlToXml.Html', '<p>x</p>', (d) => [Object.assign(new quorvan.HtmlToXml(), { Html: d }).ToXml()]],
  ['Mht.HtmlToEML', '<html><body>x</body></html>', (d) => [new quorvan.Mht().HtmlToEML(d)?.replace(/boundary=.*|--.*|Date:.*|Message-ID:.*|X-.*/g, '')]],
];

// Each row [member, text, read(text), readFile(path)] read with a leading U+FEFF and, where it has a file form,
// from a file with a byte-order mark, as it reads without: the rows that read otherwise, and those that read
// nothing at all, which would differ in neither way.
function readsOtherwiseWithMark(rows) {
  const wrong = [];
  const files = tempFolder();
  for (const [member, text, read, readFile] of rows) {
    const plain = JSON.stringify(read(text));
    const marked = JSON.stringify(read(`${mark}${text}`));
    if (marked !== plain) wrong.push(`${member}: ${marked.slice(0, 120)} for ${plain.slice(0, 120)}`);
    if (!JSON.parse(plain).every(Boolean)) wrong.push(`${member}: reads nothing`);
    if (!readFile) continue;
    const file = files.write(`${member}.txt`, Buffer.concat([Buffer.from('efbbbf', 'hex'), utf8(text)]));
    const fromFile = JSON.stringify(readFile(file));
    if (fromFile !== plain) wrong.push(`${member} file: ${fromFile.slice(0, 120)} for ${plain.slice(0, 120)}`);
  }
  return wrong;
}

test('a document given as a string or a builder with a leading U+FEFF loads as its file with a byte-order mark', () => {
  assert.deepEqual(readsOtherwiseWithMark(documents), []);
});

// Values read from a string: a leading U+FEFF is passed over. A token, a key, a list of lines and an encoded
// text have a file form whose mark is passed over; a URL, a date and a message set never begin with U+FEFF,
// so the mark is passed over as the blanks around them are. Each row: [member, value, read(value)], and
// where the value has a file form, read of that file.
const peerKey = (() => {
  const keys = tempFolder();
  run('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'peer comment', '-f', keys.path('ed')]);
  return fs.readFileSync(keys.path('ed.pub'), 'utf8');
})();
const ed25519Hex = 'd75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a';
const values = [
  ['Jwt.GetHeader', tokens.jwt, (v) => [new quorvan.Jwt().GetHeader(v), new quorvan.Jwt().GetPayload(v)]],
  ['SshKey.FromOpenSshPublicKey', peerKey, (v) => { const x = new quorvan.SshKey(); return [x.FromOpenSshPublicKey(v), x.Comment, x.ToOpenSshPublicKey()]; }, (f) => { const x = new quorvan.SshKey(); return [x.FromOpenSshPublicKey(f), x.Comment, x.ToOpenSshPublicKey()]; }],
  ['StringTable.AppendFromSb', 'one\ntwo\n', (v) => { const x = new quorvan.StringTable(); return [x.AppendFromSb(sbOf(v)), x.Count, x.StringAt(0)]; }, (f) => { const x = new quorvan.StringTable(); return [x.AppendFromFile(1000, 'utf-8', f), x.Count, x.StringAt(0)]; }],
  ['Crypt2.Decode hex', '6162', (v) => [new quorvan.Crypt2().Decode(v, 'hex')?.toString('hex')]],
  ['Crypt2.Decode base64', 'YWI=', (v) => [new quorvan.Crypt2().Decode(v, 'base64')?.toString('hex')]],
  ['StringBuilder.Decode hex', '6162', (v) => { const x = sbOf(v); return [x.Decode('hex', 'utf-8'), x.GetAsString()]; }],
  ['PublicKey.LoadEd25519', ed25519Hex, (v) => { const x = new quorvan.PublicKey(); return [x.LoadEd25519(v), x.KeyType]; }],
  ['Url.ParseUrl', 'https://u:p@h.test:81/p?q=1', (v) => { const x = new quorvan.Url(); return [x.ParseUrl(v), x.Host, x.Port, x.Path, x.Ssl, x.Login]; }],
  ['HttpRequest.SetFromUrl', 'http://h.test:81/p?q=1', (v) => { const x = new quorvan.HttpRequest(); x.SetFromUrl(v); return [x.Path, x.GenerateRequestText()]; }],
  ['Http.GetDomain', 'https://h.test:81/p', (v) => [new quorvan.Http().GetDomain(v)]],
  ['Http.GetUrlPath', 'https://h.test:81/p', (v) => [new quorvan.Http().GetUrlPath(v)]],
  ['QvDateTime.SetFromRfc822', 'Mon, 04 Jan 2027 01:00:00 +0000', (v) => { const x = new quorvan.QvDateTime(); return [x.SetFromRfc822(v), x.GetAsTimestamp(false)]; }],
  ['QvDateTime.SetFromTimestamp', '2027-01-04T01:00:00Z', (v) => { const x = new quorvan.QvDateTime(); return [x.SetFromTimestamp(v), x.GetAsTimestamp(false)]; }],
  ['Email.EmailDateStr', 'Mon, 04 Jan 2027 01:00:00 +0000', (v) => { const x = new quorvan.Email(); x.EmailDateStr = v; return [x.EmailDateStr, x.GetMime().includes('\nDate: Mon, 04 Jan 2027')]; }],
  ['Gzip.LastModStr', 'Mon, 04 Jan 2027 01:00:00 GMT', (v) => { const x = new quorvan.Gzip(); x.LastModStr = v; return [x.LastModStr]; }],
  ['MessageSet.FromCompactString', '1:3,5', (v) => { const x = new quorvan.MessageSet(); return [x.FromCompactString(v), x.Count, x.ToCompactString()]; }],
];

test('a value given as a string with a leading U+FEFF reads as it does without it, and as its file', () => {
  assert.deepEqual(readsOtherwiseWithMark(values), []);
});

test("a request's URL with a leading U+FEFF reaches the server that the URL names", async () => {
  const peer = await startNodePeer(() => require('node:http').createServer((request, response) => response.end(`got ${request.url}`)));
  try {
    const url = `http://127.0.0.1:${peer.port}/p?q=1`;
    for (const given of [url, `${mark}${url}`]) {
      const http = new quorvan.Http();
      assert.equal(http.QuickGetStr(given), 'got /p?q=1', http.LastErrorText);
      const sb = builder();
      succeeds(http, http.DownloadSb(given, 'utf-8', sb));
      assert.equal(sb.GetAsString(), 'got /p?q=1');
    }
  } finally {
    await peer.stop();
  }
});
