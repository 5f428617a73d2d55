'use strict';

// A call that the binding refuses before it starts (a NUL in a string that cannot hold one, a call from a
// callback while the object's command is in flight, a setting that cannot be sent) is a failure of that
// call. A member that returns nothing throws the reason, since nobody reads LastMethodSuccess after it; a
// load whose own failure releases what the object held releases it when it is refused too.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { spawnSync } = require('node:child_process');
const { python, quorvan, run, runText, tempFolder } = require('../support');
const { startEcho } = require('../net/http/peers');
const { qpdf, simplePdf } = require('../pdf/support');

const classes = quorvan[Symbol.for('quorvan.declarations')];
// The setters of a key, a certificate or a recipient, by their names.
const keySetters = /^Set\w*(Cert|Key)/;
const plainValues = { string: 'x', number: 0, boolean: false, Buffer: Buffer.alloc(0), Date: new Date(0) };
const valueFor = ({ type }) => (type in plainValues ? plainValues[type] : new quorvan[type]());
const nulIn = (text) => `${text}\u0000x`;
const refusalOf = (name, position) => `The argument ${name} holds a NUL character at position ${position}, which it cannot hold; nothing was done.`;

// What an object shows of itself: every property that it can read, but for its log, a tree's serial
// number, the name of the archive that a failed OpenZip takes and a refused one cannot, and the reason that
// the last open of a file failed, which for a refused open is another reason than its row's own failure.
// A certificate that holds nothing reads the clock for its dates, and so does an e-mail without a Date field,
// so two reads a second apart differ; what each holds is compared through its other properties and the row's
// probe.
const unshown = new Set(['LastErrorText', 'LastErrorXml', 'LastErrorHtml', 'LastMethodSuccess', 'DebugLogFilePath', 'TreeId', 'FileName',
  'FileOpenError', 'FileOpenErrorMsg', 'ValidFrom', 'ValidFromStr', 'ValidTo', 'ValidToStr', 'EmailDateStr', 'LocalDateStr']);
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

// The fixtures of the loaders, made by OpenSSL, xmlsec1, ssh-keygen, keytool, zip, qpdf, libjpeg with
// exiftool, python3-ntlm-auth and dkimpy.
const made = tempFolder();
const fixtures = {};
before(() => {
  const openssl = (...args) => run('openssl', args, { cwd: made.path('') });
  openssl('genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048', '-out', 'key.pem');
  openssl('req', '-x509', '-new', '-key', 'key.pem', '-subj', '/CN=refusals/emailAddress=r@example.org', '-days', '2', '-out', 'cert.pem');
  openssl('genpkey', '-genparam', '-algorithm', 'DSA', '-pkeyopt', 'dsa_paramgen_bits:1024', '-out', 'dsa.param');
  openssl('genpkey', '-paramfile', 'dsa.param', '-out', 'dsa.pem');
  openssl('genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', 'ec.pem');
  openssl('req', '-new', '-key', 'key.pem', '-subj', '/CN=request', '-out', 'csr.pem');
  openssl('x509', '-in', 'cert.pem', '-outform', 'DER', '-out', 'cert.der');
  openssl('pkcs12', '-export', '-in', 'cert.pem', '-inkey', 'key.pem', '-passout', 'pass:secret', '-out', 'key.pfx');
  openssl('pkcs8', '-topk8', '-in', 'key.pem', '-v2', 'aes256', '-passout', 'pass:secret', '-out', 'key.enc.pem');
  openssl('pkcs8', '-topk8', '-in', 'key.pem', '-v2', 'aes256', '-passout', 'pass:secret', '-outform', 'DER', '-out', 'key.enc.der');
  openssl('pkcs8', '-topk8', '-in', 'key.pem', '-nocrypt', '-outform', 'DER', '-out', 'key.der');
  openssl('rsa', '-in', 'key.pem', '-traditional', '-out', 'key.pkcs1.pem');
  openssl('pkey', '-in', 'key.pem', '-pubout', '-out', 'public.pem');
  const serial = runText('openssl', ['x509', '-in', made.path('cert.pem'), '-noout', '-serial']).trim().split('=')[1];
  made.write('index.txt', `V\t991231235959Z\t\t${serial}\tunknown\t/CN=refusals\n`);
  openssl('ocsp', '-issuer', 'cert.pem', '-cert', 'cert.pem', '-no_nonce', '-reqout', 'request.der');
  openssl('ocsp', '-index', 'index.txt', '-CA', 'cert.pem', '-rsigner', 'cert.pem', '-rkey', 'key.pem', '-reqin', 'request.der',
    '-respout', 'reply.der', '-ndays', '1');
  run('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'refusals', '-f', made.path('ssh')]);
  run('keytool', ['-importkeystore', '-srckeystore', made.path('key.pfx'), '-srcstoretype', 'PKCS12', '-srcstorepass', 'secret',
    '-destkeystore', made.path('store.jks'), '-deststoretype', 'JKS', '-deststorepass', 'secret', '-destkeypass', 'secret', '-noprompt']);
  made.write('a.txt', 'in the archive');
  run('zip', ['-q', made.path('a.zip'), 'a.txt'], { cwd: made.path('') });
  made.write('checked.pdf', simplePdf(2), 'latin1');
  qpdf(['--check', made.path('checked.pdf')]);
  made.write('in.ppm', Buffer.concat([Buffer.from('P6 8 8 255\n'), Buffer.alloc(8 * 8 * 3, 90)]));
  run('cjpeg', ['-outfile', made.path('xmp.jpg'), made.path('in.ppm')]);
  run('exiftool', ['-q', '-overwrite_original', '-XMP-dc:Format=held', made.path('xmp.jpg')]);

  // A client's Type 3 message, against a challenge of ours; Python takes MD4 from OpenSSL's legacy provider.
  const server = Object.assign(new quorvan.Ntlm(), { TargetName: 'T', NetBiosComputerName: 'C', NetBiosDomainName: 'D' });
  const config = made.write('openssl.cnf', ['openssl_conf = init', '[init]', 'providers = providers', '[providers]',
    'default = on', 'legacy = on', '[on]', 'activate = 1'].join('\n'));
  fixtures.type3 = runText('/usr/bin/python3', ['-c', `import base64, sys
from ntlm_auth.ntlm import NtlmContext
context = NtlmContext('ann', 'secret', 'Office', 'WS', ntlm_compatibility=3)
context.step()
print(base64.b64encode(context.step(base64.b64decode(sys.stdin.read()))).decode())`],
  { input: server.GenType2(server.GenType1()), env: { ...process.env, OPENSSL_CONF: config } }).trim();

  // A message that dkimpy signs for the selector "sel" of example.org.
  const message = 'From: a@example.org\r\nTo: b@example.org\r\nSubject: signed\r\n\r\nbody\r\n';
  fixtures.dkimSigned = Buffer.from(runText('/usr/bin/python3', ['-c', `import dkim, sys
message = sys.stdin.buffer.read()
key = open(${JSON.stringify(made.path('key.pkcs1.pem'))}, 'rb').read()
sys.stdout.buffer.write(dkim.sign(message, b'sel', b'example.org', key, include_headers=[b'from', b'to', b'subject']) + message)`],
  { input: message }), 'latin1');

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
    jweKey: jweKey.toString('hex'),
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
const ecKey = () => { const key = new quorvan.PrivateKey(); assert.ok(key.LoadPem(readPem('ec.pem'))); return key; };
// The JWK set of the fixture store, its private key with its chain, and then `jwk`.
const jwkSetThen = (jwk) => {
  const store = new quorvan.JavaKeyStore();
  const text = new quorvan.StringBuilder();
  assert.ok(store.LoadFile('secret', made.path('store.jks')) && store.ToJwkSet('secret', text));
  const set = JSON.parse(text.GetAsString());
  assert.ok(set.keys.length > 0 && set.keys[0].x5c);
  const json = new quorvan.JsonObject();
  assert.ok(json.Load(JSON.stringify({ keys: [...set.keys, jwk] })));
  return json;
};
const x5c = (...certs) => { const jwk = new quorvan.JsonObject(); assert.ok(jwk.Load(JSON.stringify({ x5c: certs }))); return jwk; };

// For each class: a load that succeeds, and what shows that something is loaded, beside the properties.
const loaded = {
  XmlDSig: [(o) => o.LoadSignature(fixtures.signed), (o) => [o.NumSignatures, o.VerifySignature(true)]],
  Cert: [(o) => o.LoadPem(readPem('cert.pem')) && o.SetPrivateKeyPem(readPem('key.pem')), (o) => [o.SubjectCN, o.GetEncoded(), o.HasPrivateKey()]],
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
  Jwe: [(o) => o.SetWrappingKey(0, fixtures.jweKey, 'hex') && o.LoadJwe(fixtures.jwe), (o) => [o.NumRecipients, o.Decrypt(0, 'utf-8')]],
  Asn: [(o) => o.LoadBinaryFile(made.path('cert.der')), (o) => [o.NumSubItems, o.GetEncodedDer('base64')]],
  JsonObject: [(o) => o.Load('{"a":1}'), (o) => [o.Emit()]],
  JsonArray: [(o) => o.Load('[1,2]'), (o) => [o.Emit()]],
  Xml: [(o) => o.LoadXml('<a><b>1</b></a>'), (o) => [o.GetXml()]],
  Mime: [(o) => o.LoadMime(fixtures.eml), (o) => [o.GetMime()]],
  Email: [(o) => o.SetFromMimeText(fixtures.eml), (o) => [o.Subject, o.GetMime()]],
  EmailBundle: [(o) => o.LoadXmlString(fixtures.bundleXml), (o) => [o.MessageCount]],
  // A write after a failed or refused open must not replace the archive opened before with what is left.
  Zip: [(o) => o.OpenZip(made.path('a.zip')), (o) => [o.NumEntries, o.FileName === made.path('a.zip')]],
  Pdf: [(o) => o.LoadFile(made.path('checked.pdf')), (o) => [o.NumPages]],
  Rss: [(o) => o.LoadRssString(fixtures.rss), (o) => [o.ToXmlString()]],
  Atom: [(o) => o.LoadXml(fixtures.atom), (o) => [o.ToXmlString()]],
  Csv: [(o) => o.LoadFromString('a,b\n1,2\n'), (o) => [o.SaveToString()]],
  BinData: [(o) => o.AppendString('held', 'utf-8'), (o) => [o.GetEncoded('hex')]],
  StringBuilder: [(o) => o.Append('held'), (o) => [o.GetAsString()]],
  StringArray: [(o) => o.Append('held'), (o) => [o.Count, o.Serialize()]],
  MessageSet: [(o) => o.FromCompactString('1:3'), (o) => [o.ToCompactString()]],
  Url: [(o) => o.ParseUrl('http://good.test/p?q=1'), (o) => [o.PathWithQueryParams]],
  ServerSentEvent: [(o) => o.LoadEvent('event: old\ndata: old\n'), (o) => [o.EventName, o.Data]],
  QvDateTime: [(o) => o.SetFromRfc822('Mon, 02 Jan 2023 03:04:05 +0000'), (o) => [o.GetAsTimestamp(false) === '2023-01-02T03:04:05Z']],
  XmlCertVault: [(o) => o.AddCertString(readPem('cert.pem')), (o) => [o.GetXml()]],
  TrustedRoots: [(o) => o.LoadCaCertsPem(made.path('cert.pem')), (o) => [o.NumCerts]],
  HttpRequest: [(o) => { o.HttpVerb = 'POST'; return o.LoadBodyFromString('held', 'utf-8'); }, (o) => [o.GenerateRequestText()]],
  SecureString: [(o) => o.Append('held'), (o) => [o.Access()]],
  HtmlToXml: [(o) => { o.Html = '<p>held</p>'; return true; }, (o) => [o.ToXml()]],
  CertChain: [(o) => o.LoadX5C(x5c(bytesOf('cert.der').toString('base64'))), (o) => [o.NumCerts]],
  Xmp: [(o) => o.LoadAppFile(made.path('xmp.jpg')), (o) => [o.NumEmbedded, o.NumEmbedded > 0 && o.GetSimpleStr(o.GetEmbedded(0), 'dc:format')]],
  Ntlm: [(o) => { o.NtlmVersion = 2; return o.LoadType3(fixtures.type3); }, (o) => [o.UserName, o.Domain, o.Workstation, o.ClientChallenge]],
  FileAccess: [(o) => o.OpenForRead(made.path('a.txt')), (o) => [o.FileRead(2).toString('hex')]],
  Dkim: [(o) => o.LoadPublicKey('sel', 'example.org', readPem('public.pem')), (o) => [o.DkimVerify(0, binData(fixtures.dkimSigned))]],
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
  ['Cert', 'LoadByThumbprint', () => ['00'.repeat(20), 'hex']],
  ['Cert', 'SetPrivateKeyPem', () => ['-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n']],
  ['Cert', 'LoadFromSmartcard', () => ['no such card']],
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
  ['Pfx', 'LoadPfxFile', () => [missing(), 'secret']],
  ['Pfx', 'LoadPfxFile', () => [made.path(''), 'secret']],
  ['Pfx', 'LoadPfxBytes', () => [bytesOf('key.pfx'), 'wrong']],
  ['Pfx', 'LoadPfxEncoded', () => [bytesOf('key.pfx').toString('base64'), 'base64', 'wrong']],
  ['Pfx', 'LoadPfxEncoded', () => ['zz', 'hex', 'secret']],
  ['Pfx', 'LoadPem', () => [readPem('key.enc.pem'), 'wrong']],
  ['Pfx', 'LoadPem', () => ['garbage', '']],
  ['Pem', 'LoadPem', () => [readPem('key.enc.pem'), 'wrong']],
  // A CERTIFICATE block that holds no certificate fails the load, and no item is left for it.
  ['Pem', 'LoadPem', () => ['-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n', '']],
  ['Pem', 'LoadPemFile', () => [made.path('key.enc.pem'), 'wrong']],
  // Without AppendMode the items go before the file is read.
  ['Pem', 'LoadPemFile', () => [missing(), '']],
  ['Pem', 'LoadP7bFile', () => [missing()]],
  ['CertStore', 'LoadPemStr', () => ['not a certificate']],
  ['CertStore', 'LoadPemFile', () => [missing()]],
  ['CertStore', 'LoadPfxData', () => [bytesOf('key.pfx'), 'wrong']],
  ['CertStore', 'LoadPfxFile', () => [made.path('key.pfx'), 'wrong']],
  // A PKCS #12 file is no key store: the load, which empties the store first, fails at its first bytes.
  ['JavaKeyStore', 'LoadFile', () => ['secret', made.path('key.pfx')]],
  // Every load empties the store first, so a file that cannot be read leaves it as empty as a damaged one.
  ['JavaKeyStore', 'LoadFile', () => ['secret', missing()]],
  ['JavaKeyStore', 'LoadFile', () => ['secret', made.path('')]],
  ['JavaKeyStore', 'LoadEncoded', () => ['secret', 'zz', 'hex']],
  ['JavaKeyStore', 'LoadBinary', () => ['secret', bytesOf('key.pfx')]],
  ['JavaKeyStore', 'LoadBd', () => ['secret', binData(bytesOf('key.pfx'))]],
  ['JavaKeyStore', 'LoadEncoded', () => ['secret', bytesOf('key.pfx').toString('base64'), 'base64']],
  ['Rsa', 'ImportPrivateKey', () => ['not a key']],
  ['Rsa', 'ImportPublicKey', () => ['not a key']],
  ['Dsa', 'ImportPrivateKey', () => ['not a key']],
  ['Dsa', 'ImportPublicKey', () => ['not a key']],
  ['Rsa', 'ImportPrivateKeyObj', () => [ecKey()]],
  ['Rsa', 'ImportPublicKeyObj', () => [ecKey().GetPublicKey()]],
  ['Dsa', 'ImportPrivateKeyObj', () => [ecKey()]],
  ['Dsa', 'ImportPublicKeyObj', () => [ecKey().GetPublicKey()]],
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
  // A path that names a folder is read as a file, which fails.
  ['JsonObject', 'Load', () => [made.path('')]],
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
  ['CertChain', 'LoadX5C', () => [x5c(`${bytesOf('cert.der').toString('base64')}\0`)]],
  ['Csv', 'LoadFromString', () => ['']],
  ['Email', 'SetFromMimeBytes', () => [Buffer.alloc(0)]],
  ['Email', 'SetFromMimeBd', () => [binData(Buffer.alloc(0))]],
  ['Email', 'SetFromMimeBytes2', () => [Buffer.alloc(0), 'utf-8']],
  ['Email', 'SetFromMimeSb', () => [builder('')]],
  ['Email', 'SetFromMimeText', () => ['']],
  ['EmailBundle', 'LoadXmlString', () => ['<email_bundle><mime_message><header/><body encoding="base64">@@@@</body></mime_message></email_bundle>']],
  ['JavaKeyStore', 'LoadJwkSet', () => ['wrong', x5c()]],
  // A set whose good keys come before one that fails loads none of them.
  ['JavaKeyStore', 'LoadJwkSet', () => ['secret', jwkSetThen({ kty: 'zz' })]],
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
  ['Zip', 'OpenFromMemory', () => [Buffer.alloc(0)]],
  ['Zip', 'OpenFromByteData', () => [Buffer.alloc(0)]],
  ['Zip', 'OpenBd', () => [new quorvan.BinData()]],
  ['BinData', 'LoadBinary', () => [Buffer.alloc(0)]],
  ['Url', 'ParseUrl', () => ['']],
  ['Url', 'ParseUrl', () => ['garbage \x01 text']],
  ['ServerSentEvent', 'LoadEvent', () => ['']],
  ['QvDateTime', 'SetFromRfc822', () => ['not a date']],
  ['QvDateTime', 'SetFromTimestamp', () => ['not a date']],
  ['XmlCertVault', 'LoadXml', () => ['<not a vault']],
  ['XmlCertVault', 'LoadXmlFile', () => [missing()]],
  ['TrustedRoots', 'LoadCaCertsPem', () => [missing()]],
  ['HttpRequest', 'LoadBodyFromFile', () => [missing()]],
  ['HttpRequest', 'LoadBodyFromString', () => ['\u4e00', 'windows-1252']],
  ['HttpRequest', 'LoadBodyFromSb', () => [builder('\u4e00'), 'windows-1252']],
  ['HttpRequest', 'LoadBodyFromBytes', () => [Buffer.alloc(0)]],
  ['HttpRequest', 'LoadBodyFromBd', () => [binData(Buffer.alloc(0))]],
  ['SecureString', 'LoadFile', () => [missing(), 'utf-8']],
  ['HtmlToXml', 'SetHtmlFromFile', () => [missing()]],
  ['Xmp', 'LoadAppFile', () => [missing()]],
  ['Xmp', 'LoadFromBuffer', () => [Buffer.from('not an image'), 'png']],
  ['Ntlm', 'LoadType3', () => ['AAAA']],
  ['Ntlm', 'ParseType1', () => ['AAAA']],
  ['Ntlm', 'ParseType2', () => ['AAAA']],
  ['Ntlm', 'ParseType3', () => ['AAAA']],
  ['Mime', 'SetBodyFromFile', () => [missing()]],
  ['Mime', 'SetBodyFromBinary', () => [Buffer.from('new')]],
  ['Mime', 'SetBodyFromHtml', () => ['<p>new</p>']],
  ['Mime', 'SetBodyFromXml', () => ['<new/>']],
  ['Mime', 'SetBodyFromEncoded', () => ['base64', 'bmV3']],
  ['FileAccess', 'OpenForRead', () => [missing()]],
  ['FileAccess', 'OpenForWrite', () => [missing()]],
  ['FileAccess', 'OpenForAppend', () => [missing()]],
  ['FileAccess', 'OpenForReadWrite', () => [missing()]],
  ['FileAccess', 'FileOpen', () => [missing(), 0x80000000, 0, 3, 128]],
  ['Dkim', 'LoadPublicKey', () => ['sel', 'example.org', 'not a key']],
  ['Dkim', 'LoadPublicKeyFile', () => ['sel', 'example.org', missing()]],
  // No name server publishes a key for the selector, so the look-up fails.
  ['Dkim', 'PrefetchPublicKey', () => ['sel', 'example.org']],
  ['Xml', 'SetBinaryContentFromFile', () => [missing(), false, false, '']],
  ['StringArray', 'LoadFromText', () => ['new']],
  ['SshKey', 'LoadText', () => [missing()]],
  // The signature of more bytes than the key's modulus leaves room for fails; so does a signature that is none.
  ['Rsa', 'OpenSslSignBytes', () => [Buffer.alloc(300)]],
  ['Rsa', 'OpenSslSignBytesENC', () => [Buffer.alloc(300)]],
  ['Rsa', 'OpenSslSignBd', () => [binData(Buffer.alloc(300))]],
  ['Rsa', 'OpenSslVerifyBytes', () => [Buffer.from('no signature')]],
  ['Rsa', 'OpenSslVerifyBytesENC', () => ['AAAA']],
  ['Rsa', 'OpenSslVerifyString', () => [Buffer.from('no signature')]],
  ['Rsa', 'OpenSslVerifyStringENC', () => ['AAAA']],
  ['Rsa', 'OpenSslVerifyBd', () => [binData(Buffer.from('no signature'))]],
];

// The members that load, parse, import or set an object from text, bytes or a file, by their names, which have no row
// above, each with the reason.
const leftOut = [
  [/\.Load(TaskCaller|TaskResult)$/, 'takes the caller or the result of a finished Task, no text, bytes or file'],
  [/^MailMan\.(Load|Open)/, 'gives a new object, or opens a session; the MailMan holds no document'],
  [/^(SFtp\.Open|Ssh\.Open)/, 'opens a handle or a channel on the server; no document of the object'],
  [/^Rsa\.OpenSslSignString(ENC)?$/, 'takes any text, a NUL too, so nothing refuses it; it signs with the key, which stays'],
  [/^Http\.ParseOcspReply$/, 'fills the JsonObject given, which the test of OCSP replies below checks; the Http holds no document'],
  [/^QvDateTime\.SetFrom(CurrentSystemTime|UnixTime|UnixTime64|DateTimeTicks|DosDate|NtpTime|DtObj)$/,
    'sets the time from a number or a DtObj, which nothing refuses and which always succeeds'],
  [/^QvDateTime\.SetFrom(DateTime|OleDate)$/,
    'takes a Date or a number, which nothing refuses; an invalid Date, or a day count outside the years 100 to 9999, fails and keeps the time'],
  [/^Mime\.SetBodyFromPlainText$/, 'takes any text, a NUL too, so nothing refuses it, and always succeeds'],
  [/^HttpRequest\.SetFromUrl$/, 'returns nothing and never fails, and takes any text, a NUL too: it sets the path and query'],
  [/^Prng\.ImportEntropy$/, 'adds pools to the generator, which holds no document to release'],
];

// Loaders that replace what the object held and take any text, as their references say.
const neverFails = new Set(['Csv.LoadFromString', 'BinData.LoadBinary', 'ServerSentEvent.LoadEvent', 'JavaKeyStore.LoadJwkSet',
  'HttpRequest.LoadBodyFromBytes', 'HttpRequest.LoadBodyFromBd']);

// Members that take any text or bytes and always succeed, replacing the content or adding to it, so that no
// argument fails them.
const takesAnything = new Set(['Email.SetFromMimeBytes', 'Email.SetFromMimeBd', 'Email.SetFromMimeBytes2', 'Email.SetFromMimeSb',
  'Email.SetFromMimeText', 'Mime.LoadMime', 'Mime.LoadMimeBytes', 'Mime.LoadMimeBd', 'Mime.LoadMimeSb', 'Xml.LoadXml', 'Xml.LoadXml2',
  'Xml.LoadSb', 'Xml.LoadBd', 'Mime.SetBodyFromBinary',
  'Mime.SetBodyFromHtml', 'Mime.SetBodyFromXml', 'Mime.SetBodyFromEncoded', 'StringArray.LoadFromText']);

// The members whose failure, or refusal, keeps what the object held, each with the reason. Every other row
// leaves nothing of the old content for its checks to act on.
const keptWhenRefused = 'refused, it keeps what it held: a refusal is no text that it could take';
const readFirst = 'a file that cannot be read fails before anything is replaced';
const keeps = new Map([
  ...[...takesAnything].map((label) => [label, keptWhenRefused]),
  ['PublicKey.LoadEd25519', 'a key that is not 32 bytes fails before the key held is replaced'],
  ['Csr.LoadCsrPem', 'a PEM text without a request fails and keeps the request held'],
  ['Cert.LoadFromSmartcard', 'the certificate is replaced only by one read from a card, and no card is reachable here'],
  ...['LoadPemStr', 'LoadPemFile', 'LoadPfxData', 'LoadPfxFile'].map((member) => [`CertStore.${member}`,
    'the vault imports what loads and only grows; what fails imports nothing']),
  ['JsonObject.LoadFile', readFirst],
  ['JsonObject.LoadPredefined', 'nothing kept under the name fails before anything is replaced'],
  ['JsonArray.Load', 'a text that is not JSON keeps the array held'],
  ['JsonArray.LoadSb', 'a text that is not JSON keeps the array held'],
  ['Xml.LoadXmlFile', 'the tree stays when a load fails'],
  ['Xml.LoadXmlFile2', 'the tree stays when a load fails'],
  ['Mime.LoadMimeFile', readFirst],
  ['Mime.LoadXml', 'the selected part takes the content of the XML only when it builds a message'],
  ['Mime.LoadXmlFile', 'the selected part takes the content of the XML only when it builds a message'],
  ['Email.LoadEml', readFirst],
  ...['LoadXmlString', 'SetFromXmlText', 'LoadXml'].map((member) => [`Email.${member}`, 'XML that builds no message keeps the message held']),
  ['EmailBundle.LoadXml', 'the messages of the XML are added to those held'],
  ['EmailBundle.LoadXmlString', 'the messages of the XML are added to those held'],
  ['Rss.LoadRssString', 'a document that does not load leaves the previous one'],
  ['Rss.LoadRssFile', 'a document that does not load leaves the previous one'],
  ['Atom.LoadXml', 'a document that does not load leaves the previous one'],
  ['StringArray.LoadFromFile', 'the lines of the file are appended to those held'],
  ['StringArray.LoadFromFile2', 'the lines of the file are appended to those held'],
  ['CertChain.LoadX5C', 'the certificates are appended, and those before a bad entry stay'],
  ['XmlCertVault.LoadXml', 'XML that is no vault leaves it as it was; what a vault indexed stays findable after any load'],
  ['XmlCertVault.LoadXmlFile', readFirst],
  ['TrustedRoots.LoadCaCertsPem', 'the certificates of the file are added to the roots'],
  ['HttpRequest.LoadBodyFromFile', 'the body becomes the bytes of the file only when it is read'],
  ['SecureString.LoadFile', 'the value becomes the text of the file only when it is read'],
  ['HtmlToXml.SetHtmlFromFile', 'the HTML becomes the text of the file only when it is read'],
  ['Ntlm.LoadType3', 'a message that does not decode fails before the fields are set'],
  ...['ParseType1', 'ParseType2', 'ParseType3'].map((member) => [`Ntlm.${member}`, 'describes a message as text; the fields stay']),
  ['Mime.SetBodyFromFile', 'a file that cannot be read leaves the body of the part'],
  ['Xml.SetBinaryContentFromFile', readFirst],
  ['SshKey.LoadText', 'returns the text of a file; the key stays'],
  ...['SignBytes', 'SignBytesENC', 'SignBd', 'VerifyBytes', 'VerifyBytesENC', 'VerifyString', 'VerifyStringENC', 'VerifyBd']
    .map((member) => [`Rsa.OpenSsl${member}`, 'signs or verifies with the key, which stays']),
]);

// For a class whose calls run callbacks, one such call, which runs `inside` from each callback. A refusal
// made there releases nothing: the call in flight is using what the object holds.
let unzipped = 0;
const callingBack = {
  Zip: (zip, inside) => {
    zip.PercentDone = () => { inside(); return false; };
    return zip.Unzip(work.path(`unzipped-${unzipped++}`)) === 1;
  },
};

// What stands in for an argument of the right class: an object of another.
const wrongObject = (type) => (type === 'StringArray' ? new quorvan.Url() : new quorvan.StringArray());

test('every load, refused for a NUL or an object of another class, leaves the object as its own failure does', () => {
  const pattern = /^(Load|Parse|From|Open|Import)|^Set.*From|^FileOpen$/;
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
    // A failure is false, null, -1 or an empty Buffer, or LastMethodSuccess false for a member whose result
    // is an answer.
    const own = takesAnything.has(label) ? false : failing[member](...argumentsOf());
    const failed = !own || own === -1 || own.length === 0 || failing.LastMethodSuccess === false;
    if (!failed && !neverFails.has(label)) {
      unlike.push(`${label} did not fail on its own`);
      continue;
    }
    const expected = state(failing);

    // After its own failure, the checks of the content act on none of what was loaded before, unless the
    // member keeps it.
    const held = JSON.stringify(probe(fresh()));
    if (keeps.has(label) !== (expected.probed === held)) {
      unlike.push(`${label} ${keeps.has(label) ? 'lost' : 'kept'} the content loaded before: ${expected.probed}`.slice(0, 300));
    }

    // A NUL in the first string that refuses one, and an object of another class for the first object or
    // Buffer, or null for the object.
    const refusals = [];
    const text = method.parameters.findIndex((p) => p.type === 'string' && p.exact);
    if (text >= 0) refusals.push(['a NUL', (args) => args.with(text, nulIn(args[text]))]);
    const object = method.parameters.findIndex((p) => p.type === 'Buffer' || p.type in quorvan);
    if (object >= 0) refusals.push(['an object of another class', (args) => args.with(object, wrongObject(method.parameters[object].type))]);
    if (object >= 0 && method.parameters[object].type in quorvan) refusals.push(['null', (args) => args.with(object, null)]);
    assert.ok(refusals.length > 0, label);
    for (const [what, refuse] of refusals) {
      const refusing = fresh();
      let refused;
      try {
        refused = refusing[member](...refuse(argumentsOf()));
      } catch (error) {
        assert.equal(error.name, 'TypeError', `${label}, ${what}`);
      }
      assert.ok(!refused || refused === -1 || refused.length === 0, `${label}, ${what}`);
      assert.equal(refusing.LastMethodSuccess, false, `${label}, ${what}`);
      const after = state(refusing);
      const differing = Object.keys(expected).filter((key) => after[key] !== expected[key]);
      if (differing.length > 0) unlike.push(`${label}, ${what}: ${differing.map((key) => `${key} ${after[key]}, not ${expected[key]}`).join('; ')}`.slice(0, 300));
    }

    // The same refusals from a callback of a call of the object leave it as that call alone leaves it.
    const running = callingBack[name];
    for (const [what, refuse] of running ? refusals : []) {
      const alone = fresh();
      assert.ok(running(alone, () => {}), label);
      const busy = fresh();
      let refusedInside = 0;
      assert.ok(running(busy, () => {
        try {
          busy[member](...refuse(argumentsOf()));
        } catch (error) {
          assert.equal(error.name, 'TypeError', `${label}, ${what}`);
        }
        refusedInside += 1;
      }), `${label}, ${what}: ${busy.LastErrorText}`);
      assert.ok(refusedInside > 0, label);
      if (JSON.stringify(state(busy)) !== JSON.stringify(state(alone))) {
        unlike.push(`${label}, ${what} from a callback: ${JSON.stringify(state(busy))}`.slice(0, 300));
      }
    }
  }
  assert.deepEqual(unlike, []);

  // Every member whose failure releases what it held is in the table above, but for the setters of keys and
  // certificates, which the test below takes.
  const declared = classes.flatMap((c) => c.methods.filter((m) => m.failureReleases).map((m) => `${c.name}.${m.name}`));
  assert.deepEqual(declared.filter((label) => !tabled.has(label) && !keySetters.test(label.split('.')[1])), []);
});

// The setters of keys, certificates and recipients. Each row: the setter given what it takes, given what
// fails it on its own, and then what signs, encrypts or verifies with what it holds, read by OpenSSL,
// xmlsec1 or pdfsig. A member left out of the table names its reason.
const data = Buffer.from('the signed and sealed data');
const signedBy = (subject) => (/CN\s*=\s*refusals/.test(subject) ? 'the certificate set' : `another: ${subject}`);
function cmsSigner(signature) {
  if (signature.length === 0) return 'nothing';
  run('openssl', ['cms', '-verify', '-binary', '-noverify', '-inform', 'DER', '-in', made.write('probe.p7s', signature),
    '-content', made.write('probe.bin', data), '-signer', made.path('signer.pem'), '-out', '/dev/null']);
  return signedBy(runText('openssl', ['x509', '-in', made.path('signer.pem'), '-noout', '-subject']));
}
function cmsOpened(args) {
  const out = runText('openssl', ['cms', '-decrypt', '-inkey', made.path('key.pem'), '-recip', made.path('cert.pem'), ...args]);
  return out.includes(data.toString()) ? 'the certificate set' : `other text: ${out.slice(0, 80)}`;
}
const xmlsecVerifies = (xml, key) => {
  if (!xml) return 'nothing';
  const result = spawnSync('xmlsec1', ['--verify', ...key, made.write('probe.xml', xml)], { encoding: 'utf8' });
  return result.status === 0 ? 'the key set' : `not the key set: ${result.stderr.slice(-200)}`;
};
const referencing = (gen) => {
  gen.SigLocation = 'doc';
  assert.ok(gen.AddSameDocRef('', 'sha256', 'EXCL_C14N', '', ''));
  return gen;
};
const document = '<doc><a>text</a></doc>';
const certOnly = () => { const cert = new quorvan.Cert(); assert.ok(cert.LoadPem(readPem('cert.pem'))); return cert; };
const withKey = () => { const cert = certOnly(); assert.ok(cert.SetPrivateKeyPem(readPem('key.pem'))); return cert; };
const privateKey = () => { const key = new quorvan.PrivateKey(); assert.ok(key.LoadPem(readPem('key.pem'))); return key; };
const publicKey = () => { const key = new quorvan.PublicKey(); assert.ok(key.LoadFromString(readPem('public.pem'))); return key; };
const hmacKey = () => made.read('hmac.bin').toString('hex');
// Keys that DKIM does not sign with: a set of one fails, naming its type, and leaves no key.
const otherKey = (type, options) => () => {
  const key = new quorvan.PrivateKey();
  assert.ok(key.LoadPem(crypto.generateKeyPairSync(type, options).privateKey.export({ type: 'pkcs8', format: 'pem' })));
  return [key];
};
let signedPdfs = 0;
const pdfSigned = (pdf) => {
  assert.ok(pdf.LoadFile(made.path('checked.pdf')), pdf.LastErrorText);
  const output = made.path(`signed-${signedPdfs++}.pdf`);
  if (!pdf.SignPdf(new quorvan.JsonObject(), output)) return 'nothing';
  const names = [...runText('pdfsig', [output]).matchAll(/Signer Certificate Common Name: (.*)/g)].map((m) => m[1]);
  return names.length === 1 ? signedBy(`CN = ${names[0]}`) : `signers: ${names}`;
};
const mailSealed = (email) => {
  Object.assign(email, { Subject: 'sealed', From: 'a@example.org', Body: data.toString(), SendEncrypted: true });
  assert.ok(email.AddTo('', 'b@example.org'));
  const mime = new quorvan.MailMan().RenderToMime(email);
  return mime ? cmsOpened(['-in', made.write('probe.eml', mime)]) : 'nothing';
};

// python3-dkim, with the key record served in place of DNS.
const dkimSigned = (dkim) => {
  Object.assign(dkim, { DkimDomain: 'example.com', DkimSelector: 'sel' });
  const mime = new quorvan.BinData();
  mime.AppendBinary(Buffer.from('From: a@example.com\r\nTo: b@example.org\r\nSubject: s\r\n\r\nbody\r\n'));
  if (!dkim.DkimSign(mime)) return 'nothing';
  const spki = crypto.createPublicKey(readPem('public.pem')).export({ type: 'spki', format: 'der' }).toString('base64');
  const said = python(`import base64, dkim
rec = data['record'].encode()
print(json.dumps(dkim.verify(base64.b64decode(data['msg']), dnsfunc=lambda name, timeout=5: rec)))`,
  { msg: mime.GetEncoded('base64'), record: `v=DKIM1; k=rsa; p=${spki}` });
  return said ? 'the key set' : 'another key';
};
// A DomainKey signature made with the key set verifies by its public half; none is made without a key.
const domainKeySigned = (dkim) => {
  Object.assign(dkim, { DomainKeyDomain: 'example.com', DomainKeySelector: 'sel' });
  const mime = new quorvan.BinData();
  mime.AppendBinary(Buffer.from('From: a@example.com\r\nTo: b@example.org\r\nSubject: s\r\n\r\nbody\r\n'));
  if (!dkim.DomainKeySign(mime)) return 'nothing';
  const checker = new quorvan.Dkim();
  assert.ok(checker.LoadPublicKey('sel', 'example.com', readPem('public.pem')), checker.LastErrorText);
  return checker.DomainKeyVerify(0, mime) ? 'the key set' : 'another key';
};
// [class, member, the arguments that set, the arguments that fail, what then uses what is held]
const keyRows = [
  ['Rsa', 'SetX509Cert', () => [withKey(), true], () => [certOnly(), true], (rsa) => {
    const signature = rsa.SignBytes(data, 'sha256');
    if (signature.length === 0) return 'nothing';
    return crypto.verify('sha256', data, readPem('public.pem'), signature) ? 'the certificate set' : 'another key';
  }],
  ['Crypt2', 'SetSigningCert', () => [withKey()], () => [new quorvan.Cert()], (c) => cmsSigner(c.SignBytes(data))],
  ['Crypt2', 'SetSigningCert2', () => [certOnly(), privateKey()], () => [new quorvan.Cert(), privateKey()], (c) => cmsSigner(c.SignBytes(data))],
  ['Crypt2', 'SetEncryptCert', () => [certOnly()], () => [new quorvan.Cert()], (c) => {
    c.CryptAlgorithm = 'pki';
    const sealed = c.EncryptBytes(data);
    return sealed.length ? cmsOpened(['-inform', 'DER', '-in', made.write('probe.p7m', sealed)]) : 'nothing';
  }],
  // The envelope was made by OpenSSL for the certificate; its key reaches the object only through the setter.
  ['Crypt2', 'SetDecryptCert2', () => [certOnly(), privateKey()], () => [new quorvan.Cert(), privateKey()], (c) => {
    c.CryptAlgorithm = 'pki';
    const opened = c.DecryptBytes(made.read('sealed.p7m'));
    return opened.length ? (opened.equals(data) ? 'the certificate set' : 'other bytes') : 'nothing';
  }],
  ['Pdf', 'SetSigningCert', () => [withKey()], () => [new quorvan.Cert()], pdfSigned],
  ['Pdf', 'SetSigningCert2', () => [certOnly(), privateKey()], () => [new quorvan.Cert(), privateKey()], pdfSigned],
  // A Cert that holds no certificate leaves the list empty, and the call succeeds.
  ['Email', 'SetEncryptCert', () => [certOnly()], () => [new quorvan.Cert()], mailSealed],
  // KeyInfo names the certificate; its private key, once taken, stays when a later certificate fails.
  ['XmlDSigGen', 'SetX509Cert', () => [withKey(), true], () => [new quorvan.Cert(), true], (gen) => {
    gen.KeyInfoType = 'X509Data';
    return xmlsecVerifies(referencing(gen).CreateXmlDSig(document), ['--pubkey-cert-pem', made.path('cert.pem')]);
  }],
  ['XmlDSigGen', 'SetPrivateKey', () => [privateKey()], () => [new quorvan.PrivateKey()],
    (gen) => xmlsecVerifies(referencing(gen).CreateXmlDSig(document), ['--pubkey-pem', made.path('public.pem')])],
  ['XmlDSigGen', 'SetHmacKey', () => [hmacKey(), 'hex'], () => ['zz', 'hex'],
    (gen) => xmlsecVerifies(referencing(gen).CreateXmlDSig(document), ['--hmackey', made.path('hmac.bin')])],
  // Signatures that xmlsec1 made without KeyInfo: only the key set can verify them.
  ['XmlDSig', 'SetPublicKey', () => [publicKey()], () => [new quorvan.PublicKey()], (dsig) => {
    assert.ok(dsig.LoadSignature(made.read('bare.xml', 'utf8')), dsig.LastErrorText);
    return dsig.VerifySignature(true) ? 'the key set' : 'nothing';
  }],
  ['XmlDSig', 'SetHmacKey', () => [hmacKey(), 'hex'], () => ['', 'hex'], (dsig) => {
    assert.ok(dsig.LoadSignature(made.read('hmac.xml', 'utf8')), dsig.LastErrorText);
    return dsig.VerifySignature(true) ? 'the key set' : 'nothing';
  }],
  ['Dkim', 'SetDkimPrivateKey', () => [privateKey()], () => [new quorvan.PrivateKey()], dkimSigned],
  ['Dkim', 'SetDomainKeyPrivateKey', () => [privateKey()], () => [new quorvan.PrivateKey()], domainKeySigned],
  ...[['ec', { namedCurve: 'prime256v1' }, 'ECDSA'], ['ed25519', {}, 'EDDSA']].flatMap(([type, options, named]) => [
    ['Dkim', 'SetDkimPrivateKey', () => [privateKey()], otherKey(type, options), dkimSigned, named],
    ['Dkim', 'SetDomainKeyPrivateKey', () => [privateKey()], otherKey(type, options), domainKeySigned, named],
  ]),
  ['OAuth1', 'SetRsaKey', () => [privateKey()], () => [new quorvan.PrivateKey()], (oauth) => {
    Object.assign(oauth, { SignatureMethod: 'RSA-SHA256', OauthUrl: 'http://example.org/r', OauthMethod: 'GET', ConsumerKey: 'k',
      Nonce: 'n', Timestamp: '1' });
    if (!oauth.Generate()) return 'nothing';
    const signature = Buffer.from(decodeURIComponent(oauth.EncodedSignature), 'base64');
    return crypto.verify('sha256', Buffer.from(oauth.BaseString), readPem('public.pem'), signature) ? 'the key set' : 'another key';
  }],
];

// The setters whose failure keeps what was set before, or that never fail, each with the reason.
const keptKeys = [
  [/^Cert\.SetPrivateKey$/, 'a key that is not the certificate\'s fails and leaves the attached key'],
  [/^Cert\.SetPrivateKeyPem$/, 'in the loaders\' table above'],
  [/^Crypt2\.(SetEncodedKey|SetSecretKeyViaPassword|SetMacKey(Bytes|Encoded|String))$/,
    'a secret that does not decode, or is empty, leaves the key as it was; bytes always set it'],
  [/^(Crypt2|Mime)\.SetVerifyCert$/, 'merges the certificate into those that verification may find, and takes nothing away'],
  [/^Crypt2\.SetDecryptCert$/, 'merges the certificate\'s store, which keeps its key for a later look-up by recipient; its release is the one of SetDecryptCert2'],
  [/^(Email|Imap|MailMan)\.SetDecryptCert2?$/, 'adds the certificate to the repository, which keeps what it held'],
  [/^Email\.SetSigningCert2?$/, 'a certificate that fails leaves the signing certificate as it was'],
  [/^\w+\.SetSslClientCert(Pem|Pfx)?$/, 'released as its failure does; a TLS server checks it in tests/net/http/control.test.js'],
  [/^\w+\.SetSslCertRequirement$/, 'a requirement on the server\'s certificate, no key'],
  [/^Jw[se]\.Set(PublicKey|PrivateKey|MacKey|MacKeyBd|WrappingKey)$/, 'a failure keeps the key of the index in force'],
  [/^Http\.SetOAuthRsaKey$/, 'its key signs only a request to a server: the test below sends one'],
];

test('a key, certificate or recipient setter given what fails it, or refused, leaves nothing for the next signing, sealing or check to use', () => {
  made.write('hmac.bin', crypto.randomBytes(32));
  made.write('data.bin', data);
  run('openssl', ['cms', '-encrypt', '-binary', '-aes256', '-outform', 'DER', '-in', made.path('data.bin'), '-out', made.path('sealed.p7m'),
    made.path('cert.pem')]);
  const unsigned = (method) => `<doc><a>text</a><Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>` +
    '<CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>' +
    `<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#${method}"/><Reference URI="">` +
    '<Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/></Transforms>' +
    '<DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference></SignedInfo>' +
    '<SignatureValue/></Signature></doc>';
  run('xmlsec1', ['--sign', '--privkey-pem', made.path('key.pem'), '--output', made.path('bare.xml'), made.write('bare.tmpl', unsigned('rsa-sha256'))]);
  run('xmlsec1', ['--sign', '--hmackey', made.path('hmac.bin'), '--output', made.path('hmac.xml'), made.write('hmac.tmpl', unsigned('hmac-sha256'))]);

  const members = classes.flatMap((c) => c.methods.filter((m) => keySetters.test(m.name) && !m.name.endsWith('Async'))
    .map((m) => `${c.name}.${m.name}`));
  const tabled = new Set(keyRows.map(([name, member]) => `${name}.${member}`));
  assert.deepEqual(members.filter((label) => !tabled.has(label) && !keptKeys.some(([match]) => match.test(label))), [],
    'neither in the table nor left out');

  const unlike = [];
  for (const [name, member, setting, failing, probe, named] of keyRows) {
    const label = `${name}.${member}`;
    const method = classes.find((c) => c.name === name).methods.find((m) => m.name === member);
    const set = () => {
      const object = new quorvan[name]();
      assert.ok(object[member](...setting()), `${label}: ${object.LastErrorText}`);
      return object;
    };
    const held = probe(set());
    assert.match(held, /^the (certificate|key) set$/, label);

    const failed = set();
    assert.equal(failed[member](...failing()), label === 'Email.SetEncryptCert', label);
    if (named) assert.match(failed.LastErrorText, new RegExp(`RSA keys only; this is an ${named} key`), label);
    const expected = probe(failed);
    if (expected !== 'nothing') unlike.push(`${label} failed and then used ${expected}`);
    // What a failure leaves, a refusal leaves too: the frame does it through the member's declaration.
    if (!method.failureReleases) unlike.push(`${label} declares no release`);

    const refusals = [];
    const object = method.parameters.findIndex((p) => p.type in quorvan);
    if (object >= 0) {
      refusals.push(['an object of another class', (args) => args.with(object, wrongObject(method.parameters[object].type))]);
      refusals.push(['null', (args) => args.with(object, null)]);
    }
    const text = method.parameters.findIndex((p) => p.type === 'string' && p.exact);
    if (text >= 0) refusals.push(['a NUL', (args) => args.with(text, nulIn(args[text]))]);
    for (const [what, refuse] of refusals) {
      const refusing = set();
      let refused;
      try {
        refused = refusing[member](...refuse(setting()));
      } catch (error) {
        assert.equal(error.name, 'TypeError', `${label}, ${what}`);
      }
      assert.ok(!refused && refusing.LastMethodSuccess === false, `${label}, ${what}`);
      const after = probe(refusing);
      if (after !== expected) unlike.push(`${label}, ${what}: then used ${after}`);
    }
  }
  assert.deepEqual(unlike, []);
});

// Null and undefined are no text: a key, password or secret given as one is refused by the conversion with a
// TypeError, never taken as the word "null" or "undefined". Every member and setting that takes one, by its
// declaration; a setting keeps its value.
test('a key, password or secret given as null or undefined is refused, not taken as the word', () => {
  const secret = /key|password|secret/i;
  const plain = (p) => ['string', 'number', 'boolean'].includes(p.type);
  const unlike = [];
  let members = 0;
  for (const c of classes) {
    for (const m of c.methods) {
      const at = m.parameters.findIndex((p) => p.type === 'string' && secret.test(p.name));
      if (m.name.endsWith('Async') || at < 0 || !m.parameters.every(plain)) continue;
      members += 1;
      for (const given of [null, undefined]) {
        const object = new quorvan[c.name]();
        const args = m.parameters.map((p, i) => (i === at ? given : p.type === 'string' ? 'x' : 0));
        try {
          object[m.name](...args);
          unlike.push(`${c.name}.${m.name} took ${given}`);
        } catch (error) {
          const expected = `The argument ${m.parameters[at].name} of ${m.name} takes a string, not ${given}`;
          if (error.name !== 'TypeError' || error.message !== expected) unlike.push(`${c.name}.${m.name}: ${error.message}`);
        }
        if (object.LastMethodSuccess === true) unlike.push(`${c.name}.${m.name} succeeded with ${given}`);
      }
    }
    for (const p of c.properties) {
      if (p.type !== 'string' || !p.writable || !secret.test(p.name)) continue;
      members += 1;
      const object = new quorvan[c.name]();
      const before = object[p.name];
      for (const given of [null, undefined]) {
        assert.throws(() => { object[p.name] = given; }, { name: 'TypeError', message: `The property ${p.name} takes a string, not ${given}` });
        if (object[p.name] !== before) unlike.push(`${c.name}.${p.name} became ${object[p.name]}`);
      }
    }
  }
  assert.ok(members > 100, `${members} members`);
  assert.deepEqual(unlike, []);

  // What was taken before: an HMAC key of the word, which anyone can sign with.
  const jwt = new quorvan.Jwt();
  assert.throws(() => jwt.CreateJwt('{"alg":"HS256"}', '{"sub":"a"}', undefined), TypeError);
  const dsig = new quorvan.XmlDSigGen();
  assert.throws(() => dsig.SetHmacKey(null, 'ascii'), TypeError);
  assert.equal(dsig.LastMethodSuccess, false);
});

// The key of an OAuth 1.0a RSA-SHA256 request, checked by OpenSSL over the signature base that RFC 5849
// builds from the request that Node's HTTP server got.
test('Http.SetOAuthRsaKey given no key, or refused, leaves none for the next RSA-SHA256 request', async () => {
  const echo = await startEcho();
  try {
    const url = `http://127.0.0.1:${echo.port}/r`;
    const encode = (text) => encodeURIComponent(text).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
    const sent = (http) => {
      Object.assign(http, { OAuth1: true, OAuthSigMethod: 'RSA-SHA256', OAuthConsumerKey: 'consumer' });
      const answer = http.QuickGetStr(url);
      if (answer === null) return 'nothing';
      const header = JSON.parse(answer).headers.authorization ?? '';
      const fields = Object.fromEntries([...header.matchAll(/(\w+)="([^"]*)"/g)].map(([, name, value]) => [name, decodeURIComponent(value)]));
      if (!fields.oauth_signature) return 'nothing';
      const signed = Object.entries(fields).filter(([name]) => name !== 'oauth_signature' && name !== 'realm')
        .map(([name, value]) => `${encode(name)}=${encode(value)}`).sort().join('&');
      const base = `GET&${encode(url)}&${encode(signed)}`;
      const key = made.write('oauth.pub', readPem('public.pem'));
      const result = spawnSync('openssl', ['dgst', '-sha256', '-verify', key, '-signature',
        made.write('oauth.sig', Buffer.from(fields.oauth_signature, 'base64'))], { input: base });
      return result.status === 0 ? 'the key set' : 'another key';
    };
    const set = () => {
      const http = new quorvan.Http();
      assert.ok(http.SetOAuthRsaKey(privateKey()), http.LastErrorText);
      return http;
    };
    assert.equal(sent(set()), 'the key set');
    const failed = set();
    assert.equal(failed.SetOAuthRsaKey(new quorvan.PrivateKey()), false);
    const refused = set();
    assert.throws(() => refused.SetOAuthRsaKey(new quorvan.StringArray()), TypeError);
    assert.deepEqual([sent(failed), sent(refused)], ['nothing', 'nothing']);
  } finally {
    await echo.stop();
  }
});

test('calls.md lists a class among those whose loaders release only with the members that the table finds keeping named as exceptions', () => {
  const text = fs.readFileSync(require.resolve('../../docs/calls.md'), 'utf8').replace(/\s+/g, ' ');
  const listed = text.match(/a load that releases what the object held when it fails \(the loaders of (.*?), whether they take/)[1];
  const exceptions = new Map([...listed.matchAll(/`(\w+)`(?: but `(\w+)`)?/g)].map(([, name, member]) => [name, member]));
  const keepSentence = text.match(/A loader whose failure keeps what was loaded keeps it when refused: (.*?)\. /)[1];
  const keepers = [...keepSentence.matchAll(/`(\w+\.\w+)(\*?)`/g)].map(([, named, any]) => (label) => (any ? label.startsWith(named) : label === named));
  for (const label of keeps.keys()) {
    const [name, member] = label.split('.');
    if (!exceptions.has(name)) continue;
    const named = exceptions.get(name) === member || keepers.some((matches) => matches(label));
    assert.ok(named, `${label} keeps what it held, but calls.md says that ${name}'s loaders release it`);
  }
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

// The JsonObject that an OCSP reply fills is emptied first, so that a reply that does not parse leaves no status
// of the last one to be read.
test('a reply that OpenSSL\'s responder made fills the JsonObject, and one that does not parse empties it', () => {
  const http = new quorvan.Http();
  const json = new quorvan.JsonObject();
  assert.equal(http.ParseOcspReply(binData(bytesOf('reply.der')), json), 0, http.LastErrorText);
  assert.deepEqual([json.StringOf('responseTypeName'), json.IntOf('response.cert[0].status')], ['ocspBasic', 0]);
  // A status other than successful comes without a body, as RFC 6960 has it, and is the answer.
  for (const status of [1, 2, 3, 5, 6]) {
    assert.equal(http.ParseOcspReply(binData(Buffer.from([0x30, 3, 0x0a, 1, status])), json), status, http.LastErrorText);
    assert.equal(json.Emit(), JSON.stringify({ responseStatus: status }));
  }
  // A status that no OCSP response has, alone or with a body, is no reply.
  const unknownStatus = ['30030a0163', '30080a0163a003300100', '30030a0104'].map((hex) => Buffer.from(hex, 'hex'));
  for (const reply of [Buffer.from('3003020100', 'hex'), Buffer.from('not DER'), Buffer.alloc(0), ...unknownStatus]) {
    assert.ok(json.Load(JSON.stringify({ responseStatus: 0, response: { cert: [{ status: 0 }] } })));
    assert.equal(http.ParseOcspReply(binData(reply), json), -1, reply.toString('hex'));
    assert.equal(json.Emit(), '{}', reply.toString('hex'));
  }
});

// A failed or refused open leaves no name of the archive opened before, so a write after it fails and unzip
// still lists that archive whole; a good open, a change and a write replace it as before.
test('a write after a failed or refused open of a Zip leaves the archive opened before as zip wrote it', () => {
  const folder = tempFolder();
  const kept = folder.path('keep.zip');
  fs.copyFileSync(made.path('a.zip'), kept);
  const listed = () => runText('unzip', ['-Z1', kept]).trim().split('\n');
  const opens = [
    (zip) => zip.OpenZip(folder.path('other\u0000.zip')),
    (zip) => zip.OpenFromMemory(Buffer.from('not a zip')),
    (zip) => zip.OpenFromByteData(Buffer.alloc(0)),
    (zip) => zip.OpenBd(binData(Buffer.from('not a zip'))),
  ];
  for (const open of opens) {
    const zip = new quorvan.Zip();
    assert.ok(zip.OpenZip(kept), zip.LastErrorText);
    let opened;
    try { opened = open(zip); } catch (error) { assert.equal(error.name, 'TypeError'); }
    assert.ok(!opened, String(open));
    assert.deepEqual([zip.NumEntries, zip.FileName], [0, ''], String(open));
    assert.equal(zip.WriteZipAndClose(), false, String(open));
    assert.deepEqual(listed(), ['a.txt'], String(open));
  }

  // A path that is not there fails on its own, and names that path, not the archive before.
  const zip = new quorvan.Zip();
  assert.ok(zip.OpenZip(kept));
  assert.equal(zip.OpenZip(folder.path('none.zip')), false);
  assert.equal(zip.FileName, folder.path('none.zip'));

  assert.ok(zip.OpenZip(kept));
  assert.ok(zip.AppendString('b.txt', 'added'));
  assert.ok(zip.WriteZipAndClose(), zip.LastErrorText);
  assert.deepEqual(listed(), ['a.txt', 'b.txt']);
  assert.equal(runText('unzip', ['-p', kept, 'b.txt']), 'added');
});
