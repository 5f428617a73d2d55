'use strict';

// A text that a member makes of bytes (decrypted, decoded, inflated, decompressed, read from a file, a byte
// buffer or a server) holds every one of them: a NUL at their end is a character of the text, as Buffer's
// toString reads it. The members are drawn from the declarations, so that one added later needs a row here.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { after, before, test } = require('node:test');
const { generateKeyPair, quorvan, run, startNodePeer, succeeds, tempFolder } = require('../support');
const { sshKey, startSshd, user } = require('../support/sshd');
const { clientFor, startVsftpd } = require('../transfer/ftp/peers');

const classes = quorvan[Symbol.for('quorvan.declarations')];
const folder = tempFolder();

// A string made of a Buffer, or read in a charset, or a text read out of something that holds bytes, given
// back or added to a builder or a secure string.
const readsBytes = /Decrypt|Decode|Inflate|Decompress|Uncompress|Unzip|ToString|GetString|GetStr$|TextChunk|TextFile|ToUnicode|VerifyString(ENC)?$|LoadText|^Read(String|ToCRLF|UntilMatch)$/;
const holdsText = new Set(['StringBuilder', 'SecureString']);
function membersMakingText() {
  const found = new Set();
  for (const { name, methods } of classes) {
    for (const method of methods.filter(({ runsTask }) => !runsTask)) {
      const takes = (test) => method.parameters.some(test);
      const intoText = takes(({ type }) => holdsText.has(type));
      const inCharset = takes((parameter) => /charset/i.test(parameter.name));
      const fromBuffer = method.type === 'string' && takes(({ type }) => type === 'Buffer');
      const named = readsBytes.test(method.name) || (holdsText.has(name) && /^(LoadFile|AppendBd)$/.test(method.name));
      const givesText = method.type === 'string' || holdsText.has(name) || intoText;
      if ((givesText && (fromBuffer || named)) || (method.type === 'string' && inCharset) ||
        (intoText && inCharset && /^(Get|Download|Fetch|Read)/.test(method.name))) found.add(`${name}.${method.name}`);
    }
  }
  return [...found];
}

// What the selection finds that is not a text of the bytes it was given.
const notTextOfBytes = {
  'an encoding of bytes, which holds no NUL': [
    'Compression.CompressBytesENC', 'Compression.BeginCompressBytesENC', 'Compression.MoreCompressBytesENC',
    'Crypt2.EncryptBytesENC', 'Crypt2.DecryptEncoded', 'Crypt2.HashBytesENC', 'Crypt2.MacBytesENC', 'Crypt2.Encode',
    'Crypt2.SignBytesENC', 'Crypt2.OpaqueSignBytesENC', 'Crypt2.CompressBytesENC', 'Crypt2.Pbkdf1', 'Crypt2.Pbkdf2',
    'Crypt2.EncodeString', 'Email.BEncodeBytes', 'Email.QEncodeBytes', 'Email.BEncodeString', 'Email.QEncodeString',
    'Gzip.Encode', 'Gzip.CompressStringENC', 'Gzip.DeflateStringENC', 'Jwe.Encrypt', 'Rsa.EncryptBytesENC',
    'Rsa.SignBytesENC', 'Rsa.OpenSslSignBytesENC', 'StringBuilder.GetEncoded',
  ],
  'decodes a text given as a string, not bytes': [
    'Charset.UrlDecodeStr', 'Charset.HtmlDecodeToStr', 'Http.UrlDecode', 'Xml.DecodeEntities',
    'StringBuilder.EntityDecode', 'StringBuilder.PunyDecode',
  ],
  'a name found in the bytes, or given to them': ['Charset.GetHtmlCharset', 'Email.AddRelatedData', 'Email.AddRelatedString'],
  'a text that was set as a string': ['Rss.GetString', 'Rss.MGetString', 'StringArray.GetString', 'Csv.SaveToString'],
  'gives bytes, not a text': ['StringBuilder.GetDecoded'],
  'a reply line of SMTP or POP3, which its line break ends': ['MailMan.SmtpSendRawCommand', 'MailMan.Pop3SendRawCommand'],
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

// A message with the bytes as its attachment, as a server would send it: the Imap takes what the e-mail holds.
const withAttachment = (bytes) => {
  const made = new quorvan.Email();
  succeeds(made, made.AddDataAttachment2('data.bin', bytes, 'application/octet-stream'));
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeText(made.GetMime()));
  return email;
};
const withRelated = (bytes) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetHtmlBody('<img src="cid:data">'));
  succeeds(email, email.AddRelatedData('data.bin', bytes));
  return email;
};
// The payload is read without checking the signature, which no row needs.
const jwsOf = (bytes) => {
  const jws = new quorvan.Jws();
  const header = Buffer.from(JSON.stringify({ alg: 'HS256' })).toString('base64url');
  const signature = crypto.createHmac('sha256', 'key').update(`${header}.${bytes.toString('base64url')}`).digest('base64url');
  succeeds(jws, jws.LoadJws(`${header}.${bytes.toString('base64url')}.${signature}`));
  return jws;
};

const streamOf = (bytes) => Object.assign(new quorvan.Stream(), { SourceFile: fileOf(bytes), StringCharset: 'utf-8' });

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
  'Email.GetAttachmentString': (bytes) => withAttachment(bytes).GetAttachmentString(0, 'utf-8'),
  'Email.GetAttachmentStringCrLf': (bytes) => withAttachment(bytes).GetAttachmentStringCrLf(0, 'utf-8'),
  'Email.GetRelatedString': (bytes) => withRelated(bytes).GetRelatedString(0, 'utf-8'),
  'Email.GetRelatedStringCrLf': (bytes) => withRelated(bytes).GetRelatedStringCrLf(0, 'utf-8'),
  'FileAccess.ReadNextFragment': (bytes) => {
    const files = new quorvan.FileAccess();
    succeeds(files, files.OpenForRead(fileOf(Buffer.concat([Buffer.from('<a>'), bytes, Buffer.from('</a>')]))));
    const fragment = builderText((builder) => files.ReadNextFragment(true, '<a>', '</a>', 'utf-8', builder) === 1);
    files.FileClose();
    return fragment.slice('<a>'.length, -'</a>'.length);
  },
  'FileAccess.ReadEntireTextFile': (bytes) => new quorvan.FileAccess().ReadEntireTextFile(fileOf(bytes), 'utf-8'),
  'Gzip.UncompressFileToString': (bytes) => new quorvan.Gzip().UncompressFileToString(fileOf(zlib.gzipSync(bytes)), 'utf-8'),
  'Gzip.UncompressString': (bytes) => new quorvan.Gzip().UncompressString(zlib.gzipSync(bytes), 'utf-8'),
  'Gzip.UncompressStringENC': (bytes) => new quorvan.Gzip().UncompressStringENC(zlib.gzipSync(bytes).toString('base64'), 'utf-8', 'base64'),
  'Gzip.InflateStringENC': (bytes) => new quorvan.Gzip().InflateStringENC(zlib.deflateRawSync(bytes).toString('hex'), 'utf-8', 'hex'),
  'HtmlToText.ReadFileToString': (bytes) => new quorvan.HtmlToText().ReadFileToString(fileOf(bytes), 'utf-8'),
  'HtmlToXml.ReadFileToString': (bytes) => new quorvan.HtmlToXml().ReadFileToString(fileOf(bytes), 'utf-8'),
  'Imap.FetchAttachmentString': (bytes) => new quorvan.Imap().FetchAttachmentString(withAttachment(bytes), 0, 'utf-8'),
  'Imap.FetchAttachmentSb': (bytes) => builderText((builder) => new quorvan.Imap().FetchAttachmentSb(withAttachment(bytes), 0, 'utf-8', builder)),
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
  'Jws.GetPayload': (bytes) => jwsOf(bytes).GetPayload('utf-8'),
  'Jws.GetPayloadSb': (bytes) => builderText((builder) => jwsOf(bytes).GetPayloadSb('utf-8', builder)),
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
  'SshKey.LoadText': (bytes) => new quorvan.SshKey().LoadText(fileOf(bytes)),
  'Stream.ReadString': (bytes) => streamOf(bytes).ReadString(),
  'Stream.ReadToCRLF': (bytes) => streamOf(bytes).ReadToCRLF(),
  'Stream.ReadUntilMatch': (bytes) => streamOf(Buffer.concat([bytes, Buffer.from('END')])).ReadUntilMatch('END').slice(0, -'END'.length),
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

// The servers: OpenSSH with its SFTP server, vsftpd, and an HTTP server that answers a GET with the bytes
// that the last step of the path holds in hex, and any other request with its own body.
let sshd;
let vsftpd;
let webPeer;
before(async () => {
  [sshd, vsftpd, webPeer] = await Promise.all([
    startSshd({ Subsystem: 'sftp /usr/lib/openssh/sftp-server' }),
    startVsftpd(),
    startNodePeer(() => require('node:http').createServer(async (request, response) => {
      const body = request.method === 'GET' ? Buffer.from(request.url.split('/').pop(), 'hex') : Buffer.concat(await request.toArray());
      response.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' }).end(body);
    })),
  ]);
});
after(() => [sshd, vsftpd, webPeer].forEach((peer) => peer?.stop()));

const onSsh = (command, read) => {
  const ssh = sshd.connect({ StderrToStdout: false });
  const channel = ssh.QuickCmdSend(command);
  succeeds(ssh, channel >= 0 && ssh.ChannelReceiveToClose(channel));
  return read(ssh, channel);
};
const sftpSession = () => {
  const sftp = new quorvan.SFtp();
  succeeds(sftp, sftp.Connect('127.0.0.1', sshd.port) && sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  return sftp;
};
const sftpRead = (bytes, read) => {
  const sftp = sftpSession();
  const handle = sftp.OpenFile(fileOf(bytes), 'readOnly', 'openExisting');
  succeeds(sftp, handle !== null);
  const text = read(sftp, handle);
  sftp.CloseHandle(handle);
  return text;
};
const ftpSession = () => {
  const ftp = clientFor(vsftpd);
  succeeds(ftp, ftp.Connect());
  return ftp;
};
let ftpFiles = 0;
const ftpFileOf = (bytes) => {
  const name = `text${(ftpFiles += 1)}.bin`;
  fs.writeFileSync(path.join(vsftpd.root, name), bytes);
  return name;
};
const viaProxy = () => Object.assign(new quorvan.Http(), { ProxyDomain: '127.0.0.1', ProxyPort: webPeer.port });
const urlOf = (bytes) => `http://127.0.0.1:${webPeer.port}/${bytes.toString('hex')}`;

const serverRoutes = {
  'Ftp2.GetFileSb': (bytes) => builderText((builder) => ftpSession().GetFileSb(ftpFileOf(bytes), 'utf-8', builder)),
  'Ftp2.GetRemoteFileTextC': (bytes) => ftpSession().GetRemoteFileTextC(ftpFileOf(bytes), 'utf-8'),
  'Http.QuickGetStr': (bytes) => new quorvan.Http().QuickGetStr(urlOf(bytes)),
  'Http.PostBinary': (bytes) => new quorvan.Http().PostBinary(urlOf(Buffer.alloc(0)), bytes, 'application/octet-stream', false, false),
  'Http.PutBinary': (bytes) => new quorvan.Http().PutBinary(urlOf(Buffer.alloc(0)), bytes, 'application/octet-stream', false, false),
  'Http.PutText': (bytes) => new quorvan.Http().PutText(urlOf(Buffer.alloc(0)), bytes.toString(), 'utf-8', 'text/plain', false, false),
  'Http.DownloadSb': (bytes) => builderText((builder) => new quorvan.Http().DownloadSb(urlOf(bytes), 'utf-8', builder)),
  'Http.S3_DownloadString': (bytes) => {
    const http = Object.assign(viaProxy(), { AwsAccessKey: 'key', AwsSecretKey: 'secret', S3Ssl: false });
    return http.S3_DownloadString('bucket', bytes.toString('hex'), 'utf-8');
  },
  'Rest.FullRequestBinary': (bytes) => {
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect('127.0.0.1', webPeer.port, false, false));
    return rest.FullRequestBinary('POST', '/', bytes);
  },
  'Scp.DownloadString': (bytes) => {
    const scp = new quorvan.Scp();
    succeeds(scp, scp.UseSsh(sshd.connect()));
    return scp.DownloadString(fileOf(bytes), 'utf-8');
  },
  'SFtp.DownloadSb': (bytes) => builderText((builder) => sftpSession().DownloadSb(fileOf(bytes), 'utf-8', builder)),
  'SFtp.ReadFileText': (bytes) => sftpRead(bytes, (sftp, handle) => sftp.ReadFileText(handle, bytes.length, 'utf-8')),
  'SFtp.ReadFileText32': (bytes) => sftpRead(bytes, (sftp, handle) => sftp.ReadFileText32(handle, 0, bytes.length, 'utf-8')),
  'SFtp.ReadFileText64': (bytes) => sftpRead(bytes, (sftp, handle) => sftp.ReadFileText64(handle, 0, bytes.length, 'utf-8')),
  'SFtp.ReadFileText64s': (bytes) => sftpRead(bytes, (sftp, handle) => sftp.ReadFileText64s(handle, '0', bytes.length, 'utf-8')),
  'Ssh.QuickCommand': (bytes) => sshd.connect().QuickCommand(`cat ${fileOf(bytes)}`, 'utf-8'),
  'Ssh.GetReceivedText': (bytes) => onSsh(`cat ${fileOf(bytes)}`, (ssh, channel) => ssh.GetReceivedText(channel, 'utf-8')),
  'Ssh.GetReceivedTextS': (bytes) => onSsh(`cat ${fileOf(Buffer.concat([bytes, Buffer.from('END')]))}`,
    (ssh, channel) => ssh.GetReceivedTextS(channel, 'END', 'utf-8').slice(0, -'END'.length)),
  'Ssh.PeekReceivedText': (bytes) => onSsh(`cat ${fileOf(bytes)}`, (ssh, channel) => ssh.PeekReceivedText(channel, 'utf-8')),
  'Ssh.GetReceivedStderrText': (bytes) => onSsh(`cat ${fileOf(bytes)} >&2`, (ssh, channel) => ssh.GetReceivedStderrText(channel, 'utf-8')),
};
// Their references say that the text shows a NUL as a blank, as the text of an HTTP response body does.
const readsNulAsBlank = new Set(['Ftp2.GetRemoteFileTextC', 'Http.QuickGetStr', 'Http.PostBinary', 'Http.PutBinary', 'Http.PutText']);

test('each member that makes a text of bytes has a row, or a reason why it makes none', () => {
  const reasoned = new Set([...Object.values(notTextOfBytes).flat(), ...readInPieces]);
  const rows = [...Object.keys(routes), ...Object.keys(serverRoutes)];
  const selected = membersMakingText();
  assert.deepEqual(selected.filter((name) => !rows.includes(name) && !reasoned.has(name)), [], 'members with no row');
  assert.deepEqual([...rows, ...reasoned].filter((name) => !selected.includes(name)), [], 'rows of no member');
});

const endings = ['tail\u0000', 'tail\u0000\u0000', '\u0000', 'mid\u0000dle', 'caf\u00e9\u0000'];

// What each row gave that is not what Buffer reads of the same bytes, or what the member's reference says.
function lostBy(table) {
  const lost = [];
  for (const [name, route] of Object.entries(table)) {
    for (const text of endings) {
      const bytes = Buffer.from(text);
      const expected = readsNulAsBlank.has(name) ? bytes.toString('utf8').replaceAll('\0', ' ') : bytes.toString('utf8');
      const read = route(bytes);
      if (read !== expected) lost.push(`${name}(${JSON.stringify(text)}) gave ${JSON.stringify(read)}`);
    }
  }
  return lost;
}

test('the text holds every byte it was made of, NULs at its end included, as Buffer reads them', () => {
  assert.deepEqual(lostBy(routes), []);
});

test('so does a text read from a server, from OpenSSH, vsftpd and an HTTP server', () => {
  assert.deepEqual(lostBy(serverRoutes), []);
});

test('a text encrypted, encoded or compressed by one member comes back whole from its inverse', () => {
  const crypt = Object.assign(aes(), { EncodingMode: 'base64' });
  const sealed = crypt.EncryptStringENC('tail\u0000');
  assert.equal(sealed, encrypted(Buffer.from('tail\u0000')).toString('base64'));
  assert.equal(crypt.DecryptStringENC(sealed), 'tail\u0000');

  const data = new quorvan.BinData();
  succeeds(data, data.AppendEncoded('616200', 'hex'));
  assert.equal(data.GetString('utf-8'), 'ab\u0000');
  // "ansi" names the bytes themselves, as an encoding.
  assert.equal(data.GetEncoded('ansi'), 'ab\u0000');
  assert.equal(builderText((builder) => builder.AppendEncoded(Buffer.from('ab\u0000\u0000'), 'ansi')), 'ab\u0000\u0000');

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
