'use strict';

// A call that the binding refuses before it starts (a NUL in a string that cannot hold one, a call from a
// callback while the object's command is in flight, a setting that cannot be sent) is a failure of that
// call. A member that returns nothing throws the reason, since nobody reads LastMethodSuccess after it; a
// load whose own failure releases what the object held releases it when it is refused too.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { quorvan, run, tempFolder } = require('../support');
const { startEcho } = require('../net/http/peers');
const { qpdf, simplePdf } = require('../pdf/support');

const classes = quorvan[Symbol.for('quorvan.declarations')];
const plainValues = { string: 'x', number: 0, boolean: false, Buffer: Buffer.alloc(0), Date: new Date(0) };
const valueFor = ({ type }) => (type in plainValues ? plainValues[type] : new quorvan[type]());
const nulIn = (text) => `${text}\u0000x`;
const refusalOf = (name, position) => `The argument ${name} holds a NUL character at position ${position}, which it cannot hold; nothing was done.`;

// What an object shows of itself: every property that it can read, but for its log, a tree's serial
// number, and the name of the archive that a failed OpenZip takes and a refused one cannot.
const unshown = new Set(['LastErrorText', 'LastErrorXml', 'LastErrorHtml', 'LastMethodSuccess', 'DebugLogFilePath', 'TreeId', 'FileName']);
function shown(owner, object) {
  return Object.fromEntries(owner.properties.filter(({ name }) => !unshown.has(name))
    .map(({ name }) => [name, String(object[name])]));
}

// Whatever the calls below leave behind, they leave in an empty folder.
const startFolder = process.cwd();
const work = tempFolder();
before(() => process.chdir(work.path('')));
after(() => process.chdir(startFolder));

test('every member that returns nothing throws a TypeError for a NUL that it refuses, and changes nothing', () => {
  const rows = [];
  for (const owner of classes) {
    for (const method of owner.methods.filter((m) => m.type === 'void' && !m.runsTask)) {
      for (const [index, parameter] of method.parameters.entries()) {
        if (parameter.type === 'string' && parameter.exact) rows.push({ owner, method, index, parameter });
      }
    }
  }
  const wrong = [];
  for (const { owner, method, index, parameter } of rows) {
    const label = `${owner.name}.${method.name}(${parameter.name})`;
    const object = new quorvan[owner.name]();
    const before = shown(owner, object);
    const args = method.parameters.map(valueFor).with(index, 'ab\u0000cd');
    let thrown = null;
    try {
      object[method.name](...args);
    } catch (error) {
      thrown = error;
    }
    if (!(thrown instanceof TypeError) || thrown.message !== refusalOf(parameter.name, 2)) {
      wrong.push(`${label}: ${thrown ? thrown.message : 'did not throw'}`);
      continue;
    }
    assert.equal(object.LastMethodSuccess, false, label);
    if ('LastErrorText' in object) assert.ok(object.LastErrorText.includes(refusalOf(parameter.name, 2)), label);
    assert.deepEqual(shown(owner, object), before, label);
  }
  assert.deepEqual(wrong, []);
  const labels = rows.map(({ owner, method }) => `${owner.name}.${method.name}`);
  assert.ok(labels.includes('Upload.AddFileReference') && labels.includes('Upload.AddCustomHeader'));
  assert.ok(rows.length > 100, `only ${rows.length} rows`);

  // The same members with plain text do not throw; a member that returns something still returns its failure.
  const upload = new quorvan.Upload();
  upload.AddCustomHeader('X-A', '1');
  assert.equal(upload.LastMethodSuccess, true);
  const xml = new quorvan.Xml();
  assert.equal(xml.LoadXml('<a/>\u0000'), false);
  assert.match(xml.LastErrorText, /The argument textOrPath holds a NUL character at position 4/);
});

test('an Upload whose part or header is refused throws before it sends, and Node\'s HTTP server gets it whole once mended', async () => {
  const echo = await startEcho();
  try {
    const file = work.write('part.txt', 'the part');
    const refusedCalls = [
      (upload) => upload.AddFileReference('file', nulIn(file)),
      (upload) => upload.AddFileReference(nulIn('file'), file),
      (upload) => upload.AddCustomHeader('X-Part', nulIn('1')),
    ];
    for (const refused of refusedCalls) {
      const upload = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: echo.port, Path: '/' });
      const sent = [];
      // The caller's own sequence: the refusal stops it before BlockingUpload runs without the part.
      assert.throws(() => {
        refused(upload);
        sent.push(upload.BlockingUpload());
      }, { name: 'TypeError', message: /holds a NUL character at position/ });
      assert.deepEqual(sent, []);
      assert.equal(upload.LastMethodSuccess, false);

      // What was refused was not kept: the upload that follows has neither the part nor the header.
      upload.AddParam('a', '1');
      assert.equal(upload.BlockingUpload(), true, upload.LastErrorText);
      const seen = JSON.parse(upload.ResponseBodyStr);
      assert.ok(!seen.body.includes('the part') && seen.headers['x-part'] === undefined, seen.body);
    }

    const upload = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: echo.port, Path: '/' });
    upload.AddFileReference('file', file);
    upload.AddCustomHeader('X-Part', '1');
    assert.equal(upload.BlockingUpload(), true, upload.LastErrorText);
    const seen = JSON.parse(upload.ResponseBodyStr);
    const form = await new Response(Buffer.from(seen.body, 'latin1'), { headers: seen.headers }).formData();
    assert.deepEqual([await form.get('file').text(), seen.headers['x-part']], ['the part', '1']);
  } finally {
    await echo.stop();
  }
});

// The fixtures of the loaders, made by OpenSSL, xmlsec1, ssh-keygen, keytool, zip and qpdf.
const made = tempFolder();
const fixtures = {};
before(() => {
  const openssl = (...args) => run('openssl', args, { cwd: made.path('') });
  openssl('genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048', '-out', 'key.pem');
  openssl('req', '-x509', '-new', '-key', 'key.pem', '-subj', '/CN=refusals/emailAddress=r@example.org', '-days', '2', '-out', 'cert.pem');
  openssl('genpkey', '-genparam', '-algorithm', 'DSA', '-pkeyopt', 'dsa_paramgen_bits:1024', '-out', 'dsa.param');
  openssl('genpkey', '-paramfile', 'dsa.param', '-out', 'dsa.pem');
  openssl('req', '-new', '-key', 'key.pem', '-subj', '/CN=request', '-out', 'csr.pem');
  openssl('x509', '-in', 'cert.pem', '-outform', 'DER', '-out', 'cert.der');
  openssl('pkcs12', '-export', '-in', 'cert.pem', '-inkey', 'key.pem', '-passout', 'pass:secret', '-out', 'key.pfx');
  openssl('pkcs8', '-topk8', '-in', 'key.pem', '-v2', 'aes256', '-passout', 'pass:secret', '-out', 'key.enc.pem');
  openssl('pkcs8', '-topk8', '-in', 'key.pem', '-v2', 'aes256', '-passout', 'pass:secret', '-outform', 'DER', '-out', 'key.enc.der');
  openssl('pkcs8', '-topk8', '-in', 'key.pem', '-nocrypt', '-outform', 'DER', '-out', 'key.der');
  openssl('rsa', '-in', 'key.pem', '-traditional', '-out', 'key.pkcs1.pem');
  openssl('pkey', '-in', 'key.pem', '-pubout', '-out', 'public.pem');
  run('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'refusals', '-f', made.path('ssh')]);
  run('keytool', ['-importkeystore', '-srckeystore', made.path('key.pfx'), '-srcstoretype', 'PKCS12', '-srcstorepass', 'secret',
    '-destkeystore', made.path('store.jks'), '-deststoretype', 'JKS', '-deststorepass', 'secret', '-destkeypass', 'secret', '-noprompt']);
  made.write('a.txt', 'in the archive');
  run('zip', ['-q', made.path('a.zip'), 'a.txt'], { cwd: made.path('') });
  made.write('checked.pdf', simplePdf(2), 'latin1');
  qpdf(['--check', made.path('checked.pdf')]);

  const document = '<doc><item Id="i1">text</item></doc>';
  const template = document.replace('</doc>', '<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>' +
    '<CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>' +
    '<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/><Reference URI="#i1">' +
    '<DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference></SignedInfo>' +
    '<SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature></doc>');
  made.write('template.xml', template);
  run('xmlsec1', ['--sign', '--privkey-pem', 'key.pem,cert.pem', '--id-attr:Id', 'item', '--output', 'signed.xml', 'template.xml'],
    { cwd: made.path('') });

  const base64url = (value) => Buffer.from(value).toString('base64url');
  const signingInput = `${base64url('{"alg":"HS256"}')}.${base64url('payload')}`;
  const jwsMac = crypto.createHmac('sha256', 'a shared secret').update(signingInput).digest('base64url');
  const jweKey = crypto.randomBytes(32);
  const jweHeader = base64url('{"alg":"dir","enc":"A256GCM"}');
  const iv = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', jweKey, iv).setAAD(Buffer.from(jweHeader));
  const sealed = Buffer.concat([cipher.update('payload'), cipher.final()]);
  const eml = 'From: a@example.org\r\nTo: b@example.org\r\nSubject: loaded\r\nMIME-Version: 1.0\r\n\r\nbody\r\n';
  const email = new quorvan.Email();
  assert.ok(email.SetFromMimeText(eml));
  const bundle = new quorvan.EmailBundle();
  assert.ok(bundle.AddEmail(email));
  Object.assign(fixtures, {
    signed: made.read('signed.xml', 'utf8'),
    jws: `${signingInput}.${jwsMac}`,
    jwe: [jweHeader, '', iv.toString('base64url'), sealed.toString('base64url'), cipher.getAuthTag().toString('base64url')].join('.'),
    eml,
    emlPath: made.write('loaded.eml', eml),
    emailXml: email.GetXml(),
    emailXmlPath: made.write('email.xml', email.GetXml()),
    bundleXml: bundle.GetXml(),
    bundleXmlPath: made.write('bundle.xml', bundle.GetXml()),
    mimeXml: (() => { const mime = new quorvan.Mime(); assert.ok(mime.LoadMime(eml)); return mime.GetXml(); })(),
    rss: '<rss version="2.0"><channel><title>t</title><item><title>i</title></item></channel></rss>',
    atom: '<feed xmlns="http://www.w3.org/2005/Atom"><title>t</title><entry><title>e</title></entry></feed>',
    jwk: JSON.stringify(crypto.createPrivateKey(made.read('key.pem', 'utf8')).export({ format: 'jwk' })),
  });
});

const missing = () => made.path('missing', 'file');
const bytesOf = (name) => fs.readFileSync(made.path(name));
const binData = (bytes) => { const data = new quorvan.BinData(); assert.ok(data.AppendBinary(bytes)); return data; };
const readPem = (name) => made.read(name, 'utf8');
const builder = (text) => { const sb = new quorvan.StringBuilder(); assert.ok(sb.Append(text)); return sb; };
const x5c = (...certs) => { const jwk = new quorvan.JsonObject(); assert.ok(jwk.Load(JSON.stringify({ x5c: certs }))); return jwk; };

// For each class: a load that succeeds, and what shows that something is loaded, beside the properties.
const loaded = {
  XmlDSig: [(o) => o.LoadSignature(fixtures.signed), (o) => [o.NumSignatures, o.VerifySignature(true)]],
  Cert: [(o) => o.LoadPem(readPem('cert.pem')), (o) => [o.SubjectCN, o.GetEncoded()]],
  PrivateKey: [(o) => o.LoadPem(readPem('key.pem')), (o) => [o.GetPkcs8ENC('base64')]],
  PublicKey: [(o) => o.LoadFromString(readPem('public.pem')), (o) => [o.GetXml()]],
  Csr: [(o) => o.LoadCsrPem(readPem('csr.pem')), (o) => [o.CommonName, o.GetSubjectField('2.5.4.3')]],
  Pfx: [(o) => o.LoadPfxFile(made.path('key.pfx'), 'secret'), (o) => [o.NumCerts, o.NumPrivateKeys]],
  Pem: [(o) => o.LoadPem(readPem('cert.pem') + readPem('key.pem'), ''), (o) => [o.NumCerts, o.NumPrivateKeys]],
  CertStore: [(o) => o.LoadPemStr(readPem('cert.pem')), (o) => [o.NumCertificates]],
  JavaKeyStore: [(o) => o.LoadFile('secret', made.path('store.jks')), (o) => [o.NumPrivateKeys]],
  Rsa: [(o) => o.ImportPrivateKey(readPem('key.pem')), (o) => [o.NumBits, o.ExportPublicKey()]],
  Dsa: [(o) => o.ImportPrivateKey(readPem('dsa.pem')), (o) => [o.NumBits, o.ExportPublicKey()]],
  SshKey: [(o) => o.FromOpenSshPrivateKey(readPem('ssh')), (o) => [o.IsPrivateKey, o.ToOpenSshPublicKey()]],
  Jws: [(o) => o.LoadJws(fixtures.jws), (o) => [o.NumSignatures, o.GetPayload('utf-8')]],
  Jwe: [(o) => o.LoadJwe(fixtures.jwe), (o) => [o.NumRecipients]],
  Asn: [(o) => o.LoadBinaryFile(made.path('cert.der')), (o) => [o.NumSubItems, o.GetEncodedDer('base64')]],
  JsonObject: [(o) => o.Load('{"a":1}'), (o) => [o.Emit()]],
  JsonArray: [(o) => o.Load('[1,2]'), (o) => [o.Emit()]],
  Xml: [(o) => o.LoadXml('<a><b>1</b></a>'), (o) => [o.GetXml()]],
  Mime: [(o) => o.LoadMime(fixtures.eml), (o) => [o.GetMime()]],
  Email: [(o) => o.SetFromMimeText(fixtures.eml), (o) => [o.Subject, o.GetMime()]],
  EmailBundle: [(o) => o.LoadXmlString(fixtures.bundleXml), (o) => [o.MessageCount]],
  Zip: [(o) => o.OpenZip(made.path('a.zip')), (o) => [o.NumEntries]],
  Pdf: [(o) => o.LoadFile(made.path('checked.pdf')), (o) => [o.NumPages]],
  Rss: [(o) => o.LoadRssString(fixtures.rss), (o) => [o.ToXmlString()]],
  Atom: [(o) => o.LoadXml(fixtures.atom), (o) => [o.ToXmlString()]],
  Csv: [(o) => o.LoadFromString('a,b\n1,2\n'), (o) => [o.SaveToString()]],
  BinData: [(o) => o.AppendString('held', 'utf-8'), (o) => [o.GetEncoded('hex')]],
  StringBuilder: [(o) => o.Append('held'), (o) => [o.GetAsString()]],
  StringArray: [(o) => o.Append('held'), (o) => [o.Count, o.Serialize()]],
  MessageSet: [(o) => o.FromCompactString('1:3'), (o) => [o.ToCompactString()]],
  Url: [(o) => o.ParseUrl('http://good.test/p?q=1'), (o) => [o.PathWithQueryParams]],
  ServerSentEvent: [(o) => o.LoadEvent('event: old\ndata: old\n'), () => []],
  QvDateTime: [(o) => o.SetFromRfc822('Mon, 02 Jan 2023 03:04:05 +0000'), (o) => [o.GetAsTimestamp(false) === '2023-01-02T03:04:05Z']],
  XmlCertVault: [(o) => o.AddCertString(readPem('cert.pem')), (o) => [o.GetXml()]],
  TrustedRoots: [(o) => o.LoadCaCertsPem(made.path('cert.pem')), (o) => [o.NumCerts]],
  HttpRequest: [(o) => o.LoadBodyFromString('held', 'utf-8'), (o) => [o.GenerateRequestText()]],
  SecureString: [(o) => o.Append('held'), (o) => [o.Access()]],
  HtmlToXml: [(o) => { o.Html = '<p>held</p>'; return true; }, (o) => [o.ToXml()]],
  CertChain: [(o) => o.LoadX5C(x5c(bytesOf('cert.der').toString('base64'))), (o) => [o.NumCerts]],
};

// Each loader, with arguments that fail on their own; the refused call has a NUL in its first string that
// refuses one. The two must leave the object alike.
const loaders = [
  ['XmlDSig', 'LoadSignature', () => ['<Doc>not closed']],
  ['Cert', 'LoadFromFile', () => [missing()]],
  ['Cert', 'LoadPem', () => ['-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n']],
  ['Cert', 'LoadFromBase64', () => ['AAAA']],
  ['Cert', 'SetFromEncoded', () => ['AAAA']],
  ['Cert', 'LoadPfxFile', () => [made.path('key.pfx'), 'wrong']],
  ['Cert', 'LoadPfxData', () => [bytesOf('key.pfx'), 'wrong']],
  ['Cert', 'LoadPfxBd', () => [binData(bytesOf('key.pfx')), 'wrong']],
  ['Cert', 'LoadByCommonName', () => ['no such name']],
  ['Cert', 'LoadByEmailAddress', () => ['nobody@example.org']],
  ['Cert', 'LoadByIssuerAndSerialNumber', () => ['no such name', '01']],
  ['Cert', 'LoadBySubjectOid', () => ['2.5.4.3', 'no such name']],
  // A hash that does not decode fails before the stores are searched, and keeps the certificate.
  ['Cert', 'LoadByThumbprint', () => ['zz', 'hex']],
  ['PrivateKey', 'LoadAnyFormat', () => [binData(bytesOf('key.enc.der')), 'wrong']],
  ['PrivateKey', 'LoadAnyFormatFile', () => [missing(), '']],
  ['PrivateKey', 'LoadPem', () => ['-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n']],
  ['PrivateKey', 'LoadPemFile', () => [missing()]],
  ['PrivateKey', 'LoadEncryptedPem', () => [readPem('key.enc.pem'), 'wrong']],
  ['PrivateKey', 'LoadEncryptedPemFile', () => [made.path('key.enc.pem'), 'wrong']],
  ['PrivateKey', 'LoadPkcs1File', () => [missing()]],
  ['PrivateKey', 'LoadPkcs8File', () => [missing()]],
  ['PrivateKey', 'LoadPkcs8Encrypted', () => [bytesOf('key.enc.der'), 'wrong']],
  ['PrivateKey', 'LoadPkcs8EncryptedFile', () => [made.path('key.enc.der'), 'wrong']],
  ['PrivateKey', 'LoadJwk', () => ['{"kty":"RSA"}']],
  ['PrivateKey', 'LoadXml', () => ['<RSAKeyValue/>']],
  ['PrivateKey', 'LoadXmlFile', () => [missing()]],
  ['PrivateKey', 'LoadEd25519', () => ['zz', '']],
  ['PublicKey', 'LoadFromString', () => ['not a key']],
  ['PublicKey', 'LoadBase64', () => ['AAAA']],
  ['PublicKey', 'LoadFromFile', () => [missing()]],
  ['PublicKey', 'LoadEcdsa', () => ['no such curve', '01', '02']],
  ['PublicKey', 'LoadEd25519', () => ['zz']],
  ['Csr', 'LoadCsrPem', () => ['-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n-----END CERTIFICATE REQUEST-----\n']],
  ['Pfx', 'LoadPfxFile', () => [made.path('key.pfx'), 'wrong']],
  ['Pfx', 'LoadPfxBytes', () => [bytesOf('key.pfx'), 'wrong']],
  ['Pfx', 'LoadPfxEncoded', () => [bytesOf('key.pfx').toString('base64'), 'base64', 'wrong']],
  ['Pfx', 'LoadPem', () => [readPem('key.enc.pem'), 'wrong']],
  ['Pem', 'LoadPem', () => [readPem('key.enc.pem'), 'wrong']],
  ['Pem', 'LoadPemFile', () => [made.path('key.enc.pem'), 'wrong']],
  // A file that cannot be read fails before anything is forgotten.
  ['Pem', 'LoadP7bFile', () => [missing()]],
  ['CertStore', 'LoadPemStr', () => ['not a certificate']],
  ['CertStore', 'LoadPemFile', () => [missing()]],
  ['CertStore', 'LoadPfxData', () => [bytesOf('key.pfx'), 'wrong']],
  ['CertStore', 'LoadPfxFile', () => [made.path('key.pfx'), 'wrong']],
  ['JavaKeyStore', 'LoadFile', () => ['wrong', made.path('store.jks')]],
  ['JavaKeyStore', 'LoadBinary', () => ['wrong', bytesOf('store.jks')]],
  ['JavaKeyStore', 'LoadBd', () => ['wrong', binData(bytesOf('store.jks'))]],
  ['JavaKeyStore', 'LoadEncoded', () => ['wrong', bytesOf('store.jks').toString('base64'), 'base64']],
  ['Rsa', 'ImportPrivateKey', () => ['not a key']],
  ['Rsa', 'ImportPublicKey', () => ['not a key']],
  ['Dsa', 'ImportPrivateKey', () => ['not a key']],
  ['Dsa', 'ImportPublicKey', () => ['not a key']],
  ['SshKey', 'FromOpenSshPrivateKey', () => ['-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n']],
  ['SshKey', 'FromOpenSshPublicKey', () => ['ssh-ed25519 AAAA']],
  ['SshKey', 'FromPuttyPrivateKey', () => ['PuTTY-User-Key-File-2: ssh-rsa\n']],
  ['SshKey', 'FromRfc4716PublicKey', () => ['---- BEGIN SSH2 PUBLIC KEY ----\nAAAA\n---- END SSH2 PUBLIC KEY ----\n']],
  ['SshKey', 'FromXml', () => ['<RSAKeyValue/>']],
  ['Jws', 'LoadJws', () => ['a.b']],
  ['Jwe', 'LoadJwe', () => ['a.b']],
  ['Asn', 'LoadBinaryFile', () => [missing()]],
  ['Asn', 'LoadEncoded', () => ['zz', 'hex']],
  ['Asn', 'LoadAsnXml', () => ['<nothing/>']],
  ['JsonObject', 'Load', () => ['{"a":']],
  ['JsonObject', 'LoadFile', () => [missing()]],
  ['JsonObject', 'LoadPredefined', () => ['no such name']],
  ['JsonArray', 'Load', () => ['[1,']],
  // The class keeps its tree when a load fails; its text loaders take anything.
  ['Xml', 'LoadXmlFile', () => [missing()]],
  ['Xml', 'LoadXmlFile2', () => [missing(), true]],
  ['Mime', 'LoadMimeFile', () => [missing()]],
  ['Mime', 'LoadXml', () => ['<not mime']],
  ['Mime', 'LoadXmlFile', () => [missing()]],
  ['Email', 'LoadEml', () => [missing()]],
  ['Email', 'LoadXmlString', () => ['<not xml']],
  ['Email', 'SetFromXmlText', () => ['<not xml']],
  ['Email', 'LoadXml', () => [missing()]],
  ['EmailBundle', 'LoadXml', () => [missing()]],
  ['Zip', 'OpenZip', () => [missing()]],
  ['Pdf', 'LoadFile', () => [missing()]],
  ['Rss', 'LoadRssString', () => ['<rss']],
  ['Rss', 'LoadRssFile', () => [missing()]],
  ['Atom', 'LoadXml', () => ['<feed']],
  ['Csv', 'LoadFile', () => [missing()]],
  ['Csv', 'LoadFile2', () => [missing(), 'utf-8']],
  ['BinData', 'LoadEncoded', () => ['zz', 'hex']],
  ['BinData', 'LoadFile', () => [missing()]],
  ['StringBuilder', 'LoadFile', () => [missing(), 'utf-8']],
  ['StringArray', 'LoadFromFile', () => [missing()]],
  ['StringArray', 'LoadFromFile2', () => [missing(), 'utf-8']],
  ['MessageSet', 'FromCompactString', () => ['1:x']],
  // Loaders of bytes and objects: the refusal is an object of another class.
  ['Asn', 'LoadBinary', () => [Buffer.from('3003', 'hex')]],
  ['Asn', 'LoadBd', () => [binData(Buffer.from('3003', 'hex'))]],
  ['Cert', 'LoadFromBinary', () => [Buffer.from('3003', 'hex')]],
  ['Cert', 'LoadFromBd', () => [binData(Buffer.from('3003', 'hex'))]],
  ['CertChain', 'LoadX5C', () => [x5c('AAAA')]],
  ['Csv', 'LoadFromString', () => ['']],
  ['Email', 'SetFromMimeBytes', () => [Buffer.alloc(0)]],
  ['Email', 'SetFromMimeBd', () => [binData(Buffer.alloc(0))]],
  ['Email', 'SetFromMimeBytes2', () => [Buffer.alloc(0), 'utf-8']],
  ['Email', 'SetFromMimeSb', () => [builder('')]],
  ['Email', 'SetFromMimeText', () => ['']],
  ['EmailBundle', 'LoadXmlString', () => ['<email_bundle><mime_message><header/><body encoding="base64">@@@@</body></mime_message></email_bundle>']],
  ['JavaKeyStore', 'LoadJwkSet', () => ['wrong', x5c()]],
  ['JsonArray', 'LoadSb', () => [builder('[1,')]],
  ['JsonObject', 'LoadSb', () => [builder('{"a":')]],
  ['JsonObject', 'LoadBd', () => [binData(Buffer.from('{"a":'))]],
  ['Jwe', 'LoadJweSb', () => [builder('a.b')]],
  ['Jws', 'LoadJwsSb', () => [builder('a.b')]],
  ['Mime', 'LoadMime', () => ['']],
  ['Mime', 'LoadMimeBytes', () => [Buffer.alloc(0)]],
  ['Mime', 'LoadMimeBd', () => [binData(Buffer.alloc(0))]],
  ['Mime', 'LoadMimeSb', () => [builder('')]],
  ['Pdf', 'LoadBd', () => [binData(Buffer.from('not a PDF'))]],
  ['Pem', 'LoadP7b', () => [Buffer.from('3003', 'hex')]],
  ['PrivateKey', 'LoadPkcs1', () => [Buffer.from('3003', 'hex')]],
  ['PrivateKey', 'LoadPkcs8', () => [Buffer.from('3003', 'hex')]],
  ['PublicKey', 'LoadFromBinary', () => [Buffer.from('3003', 'hex')]],
  ['PublicKey', 'LoadBd', () => [binData(Buffer.from('3003', 'hex'))]],
  ['PublicKey', 'LoadEd25519', () => ['zz']],
  ['XmlDSig', 'LoadSignatureBd', () => [binData(Buffer.from('<Doc>not closed'))]],
  ['XmlDSig', 'LoadSignatureSb', () => [builder('<Doc>not closed')]],
  ['Xml', 'LoadXml', () => ['<a>not closed']],
  ['Xml', 'LoadXml2', () => ['<a>not closed', true]],
  ['Xml', 'LoadSb', () => [builder('<a>not closed'), true]],
  ['Xml', 'LoadBd', () => [binData(Buffer.from('<a>not closed')), true]],
  ['Zip', 'OpenFromMemory', () => [Buffer.from('not a zip')]],
  ['Zip', 'OpenFromByteData', () => [Buffer.from('not a zip')]],
  ['Zip', 'OpenBd', () => [binData(Buffer.from('not a zip'))]],
  ['BinData', 'LoadBinary', () => [Buffer.alloc(0)]],
  ['Url', 'ParseUrl', () => ['']],
  ['ServerSentEvent', 'LoadEvent', () => ['']],
  ['QvDateTime', 'SetFromRfc822', () => ['not a date']],
  ['QvDateTime', 'SetFromTimestamp', () => ['not a date']],
  ['XmlCertVault', 'LoadXml', () => ['<not a vault']],
  ['XmlCertVault', 'LoadXmlFile', () => [missing()]],
  ['TrustedRoots', 'LoadCaCertsPem', () => [missing()]],
  ['HttpRequest', 'LoadBodyFromFile', () => [missing()]],
  ['HttpRequest', 'LoadBodyFromString', () => ['', 'no such charset']],
  ['HttpRequest', 'LoadBodyFromSb', () => [builder(''), 'no such charset']],
  ['HttpRequest', 'LoadBodyFromBytes', () => [Buffer.alloc(0)]],
  ['HttpRequest', 'LoadBodyFromBd', () => [binData(Buffer.alloc(0))]],
  ['SecureString', 'LoadFile', () => [missing(), 'utf-8']],
  ['HtmlToXml', 'SetHtmlFromFile', () => [missing()]],
];

// The members that load, parse or set an object from text, bytes or a file, by their names, which have no row
// above, each with the reason.
const leftOut = [
  [/\.Load(TaskCaller|TaskResult)$/, 'takes the caller or the result of a finished Task, no text, bytes or file'],
  [/^MailMan\.(Load|Open)/, 'gives a new object, or opens a session; the MailMan holds no document'],
  [/^(SFtp\.Open|Ssh\.Open)/, 'opens a handle or a channel on the server; no document of the object'],
  [/^Rsa\.OpenSsl/, 'signs or verifies with the key; the key is loaded by ImportPrivateKey and ImportPublicKey'],
  [/^Ntlm\.Parse/, 'describes a message as text; the object is not changed'],
  [/^Http\.ParseOcspReply$/, 'fills the JsonObject given; the Http holds no document'],
  [/^SshKey\.LoadText$/, 'returns the text of a file; the key is not changed'],
  [/^QvDateTime\.SetFrom(CurrentSystemTime|UnixTime|UnixTime64|DateTime|DateTimeTicks|DosDate|OleDate|NtpTime|DtObj)$/,
    'sets the time from a number, a Date or a DtObj, which nothing refuses and which always succeeds'],
  [/^Mime\.SetBodyFrom/, 'replaces the body of the part, which a failure leaves as it was; the header stays'],
  [/^FileAccess\.OpenFor/, 'opens a file handle: a failure leaves no file open, which FileOpenError shows'],
  [/^Dkim\.LoadPublicKey/, 'adds a key to the table of keys by selector and domain; no document is replaced'],
  [/^Cert\.LoadFromSmartcard$/, 'no smart card is reachable here: it always fails, before and after'],
  [/^HttpRequest\.SetFromUrl$/, 'sets the path and query; a property, not a load that can fail'],
  [/^StringArray\.LoadFromText$/, 'appends the lines of the text; it returns nothing and never fails'],
  [/^Xml\.SetBinaryContentFromFile$/, 'sets the content of the current node; the tree stays'],
  [/^Xmp\.Load/, 'reads the XMP of a JPEG or TIFF file; no fixture made by another tool holds one here'],
  [/^Ntlm\.LoadType3$/, 'reads a client\'s message into the fields; no fixture of a client\'s message is made by another tool here'],
];

// Loaders that replace what the object held and take any text, as their references say.
const neverFails = new Set(['Csv.LoadFromString', 'BinData.LoadBinary', 'ServerSentEvent.LoadEvent',
  'HttpRequest.LoadBodyFromString', 'HttpRequest.LoadBodyFromSb', 'HttpRequest.LoadBodyFromBytes', 'HttpRequest.LoadBodyFromBd',
  'JavaKeyStore.LoadJwkSet']);

// Loaders that take any text and replace what the object held, but keep it when refused: an Email and a Mime
// keep their message, and an Xml its tree.
const keeps = new Set(['Email.SetFromMimeBytes', 'Email.SetFromMimeBd', 'Email.SetFromMimeBytes2', 'Email.SetFromMimeSb',
  'Email.SetFromMimeText', 'Mime.LoadMime', 'Mime.LoadMimeBytes', 'Mime.LoadMimeBd', 'Mime.LoadMimeSb', 'Xml.LoadXml', 'Xml.LoadXml2',
  'Xml.LoadSb', 'Xml.LoadBd']);

// What stands in for an argument of the right class: an object of another.
const wrongObject = (type) => (type === 'StringArray' ? new quorvan.Url() : new quorvan.StringArray());

test('every load, refused for a NUL or an object of another class, leaves the object as its own failure does', () => {
  const pattern = /^(Load|Parse|From|Open)|^Set.*From/;
  const members = classes.flatMap((c) => c.methods.filter((m) => pattern.test(m.name) && !m.name.endsWith('Async'))
    .map((m) => `${c.name}.${m.name}`));
  const tabled = new Set(loaders.map(([name, member]) => `${name}.${member}`));
  const reasoned = (label) => leftOut.some(([match]) => match.test(label));
  assert.deepEqual(members.filter((label) => !tabled.has(label) && !reasoned(label)), [], 'neither in the table nor left out');

  const unlike = [];
  for (const [name, member, argumentsOf] of loaders) {
    const owner = classes.find((c) => c.name === name);
    const method = owner.methods.find((m) => m.name === member);
    const [load, probe] = loaded[name];
    const state = (object) => ({ ...shown(owner, object), probed: JSON.stringify(probe(object)) });
    const fresh = () => {
      const object = new quorvan[name]();
      assert.ok(load(object), `${name}: ${object.LastErrorText}`);
      return object;
    };
    const label = `${name}.${member}`;

    // The arguments of a row fail the call on their own; for a loader that never fails, they are empty, and
    // the load of nothing is what a refusal must leave.
    const failing = fresh();
    const own = keeps.has(label) ? false : failing[member](...argumentsOf());
    if (own && own !== -1 && !neverFails.has(label)) {
      unlike.push(`${label} did not fail on its own`);
      continue;
    }
    const expected = state(failing);

    // A NUL in the first string that refuses one, and an object of another class for the first object or
    // Buffer.
    const refusals = [];
    const text = method.parameters.findIndex((p) => p.type === 'string' && p.exact);
    if (text >= 0) refusals.push(['a NUL', (args) => args.with(text, nulIn(args[text]))]);
    const object = method.parameters.findIndex((p) => p.type === 'Buffer' || p.type in quorvan);
    if (object >= 0) refusals.push(['an object of another class', (args) => args.with(object, wrongObject(method.parameters[object].type))]);
    assert.ok(refusals.length > 0, label);
    for (const [what, refuse] of refusals) {
      const refusing = fresh();
      let refused;
      try {
        refused = refusing[member](...refuse(argumentsOf()));
      } catch (error) {
        assert.equal(error.name, 'TypeError', `${label}, ${what}`);
      }
      assert.ok(!refused || refused === -1, `${label}, ${what}`);
      assert.equal(refusing.LastMethodSuccess, false, `${label}, ${what}`);
      const after = state(refusing);
      const differing = Object.keys(expected).filter((key) => after[key] !== expected[key]);
      if (differing.length > 0) unlike.push(`${label}, ${what}: ${differing.map((key) => `${key} ${after[key]}, not ${expected[key]}`).join('; ')}`.slice(0, 300));
    }
  }
  assert.deepEqual(unlike, []);

  // Every member whose failure releases what it held is in the table above.
  const declared = classes.flatMap((c) => c.methods.filter((m) => m.failureReleases).map((m) => `${c.name}.${m.name}`));
  assert.deepEqual(declared.filter((label) => !tabled.has(label)), []);
});

test('a signature load refused for a NUL releases the document that xmlsec1 signed, so nothing verifies', () => {
  const dsig = new quorvan.XmlDSig();
  assert.ok(dsig.LoadSignature(fixtures.signed));
  assert.deepEqual([dsig.NumSignatures, dsig.VerifySignature(true)], [1, true]);
  const forged = '<Doc><Order Id="o1"><Amount>1000000</Amount></Order></Doc>\u0000';
  assert.equal(dsig.LoadSignature(forged), false);
  assert.match(dsig.LastErrorText, /The argument xml holds a NUL character at position 58/);
  assert.deepEqual([dsig.NumSignatures, dsig.VerifySignature(true)], [0, false]);

  // The builder and the bytes are no strings of the caller's: the load itself fails on the NUL, and releases
  // the document as every failed load does.
  const builder = new quorvan.StringBuilder();
  assert.ok(builder.Append(forged));
  const bytes = new quorvan.BinData();
  assert.ok(bytes.AppendString(forged, 'utf-8'));
  for (const load of [() => dsig.LoadSignatureSb(builder), () => dsig.LoadSignatureBd(bytes)]) {
    assert.ok(dsig.LoadSignature(fixtures.signed));
    assert.equal(load(), false);
    assert.deepEqual([dsig.NumSignatures, dsig.VerifySignature(true)], [0, false]);
  }
});
