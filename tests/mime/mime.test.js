'use strict';

// Mime's S/MIME against openssl, both ways, and its shared part tree.

const assert = require('node:assert/strict');
const test = require('node:test');
const fs = require('node:fs');
const { fails, python, quorvan, run, succeeds, tempFolder } = require('../support');
const { makeRoot } = require('../support/certificates');

const folder = tempFolder();
const root = makeRoot();
const [alice, bob, carol] = ['Alice', 'Bob', 'Carol'].map((name) => root.issue(`/CN=${name}`, { key: 'rsa' }));
let count = 0;
const file = (content) => folder.write(`in-${++count}`, content);
const openssl = (command, args, input, after = []) => run('openssl', [command, ...args, '-in', file(input), ...after]);
const verifyArgs = ['-verify', '-CAfile', root.path];
const decryptArgs = ({ path, keyPath }) => ['-decrypt', '-recip', path, '-inkey', keyPath];

const content = 'From: alice@example.com\r\nSubject: Hello\r\nContent-Type: text/plain; charset=utf-8\r\n' +
  'Content-Transfer-Encoding: 8bit\r\n\r\nGrüße, line one\r\nline two\r\n';

function mimeOf(text, properties = {}) {
  const mime = Object.assign(new quorvan.Mime(), properties);
  succeeds(mime, mime.LoadMimeBytes(Buffer.from(text)));
  return mime;
}

// One byte changed: the first after `marker`, or in the middle of the body.
const flip = (bytes, marker) => {
  const changed = Buffer.from(bytes);
  const at = marker ? changed.indexOf(marker) : changed.indexOf('\r\n\r\n') + (changed.length - changed.indexOf('\r\n\r\n')) / 2;
  assert.ok(at >= 0);
  changed[Math.floor(at)] ^= 1;
  return changed;
};

test('what we sign, openssl verifies, and a changed byte fails there', () => {
  const cases = [
    { name: 'detached', sign: (m) => m.AddDetachedSignature(alice.cert({ withKey: true })) },
    { name: 'detached, header moved out', sign: (m) => m.AddDetachedSignature2(alice.cert({ withKey: true }), true) },
    { name: 'opaque', sign: (m) => m.ConvertToSigned(alice.cert({ withKey: true })) },
    { name: 'PSS, SHA-256', props: { SigningAlg: 'pss', SigningHashAlg: 'sha256' },
      sign: (m) => m.AddDetachedSignature(alice.cert({ withKey: true })) },
    { name: 'SHA-384', props: { SigningHashAlg: 'SHA-384' }, sign: (m) => m.AddDetachedSignature(alice.cert({ withKey: true })) },
    // Each name of the signature schemes, in other cases and with blanks around.
    ...['RSASSA-PSS', ' Pss ', 'PKCS1-V1_5', 'rsassa-pkcs1-v1_5', ''].map((SigningAlg) => ({ name: `SigningAlg ${JSON.stringify(SigningAlg)}`,
      props: { SigningAlg, SigningHashAlg: 'sha256' }, sign: (m) => m.AddDetachedSignature(alice.cert({ withKey: true })) })),
  ];
  for (const { name, props, sign } of cases) {
    const mime = mimeOf(content, props);
    succeeds(mime, sign(mime));
    const signed = mime.GetMimeBytes();
    // openssl's smime command knows no PSS; its cms command does.
    const out = openssl('cms', verifyArgs, signed).toString();
    assert.match(out, /Grüße, line one/, name);
    if (props && 'SigningAlg' in props) {
      const scheme = openssl('cms', ['-cmsout', '-print'], signed).toString().match(/signatureAlgorithm:\s*algorithm: (\w+)/)[1];
      assert.equal(scheme, /pss/i.test(props.SigningAlg) ? 'rsassaPss' : 'sha256WithRSAEncryption', name);
    }
    assert.throws(() => openssl('cms', verifyArgs, flip(signed, name === 'opaque' ? null : 'line two')), name);
  }
});

test('a signing or OAEP hash that is not known fails, and the message stays as it was', () => {
  for (const [props, act] of [
    [{ SigningHashAlg: 'sha-265' }, (m) => m.AddDetachedSignature(alice.cert({ withKey: true }))],
    [{ SigningHashAlg: 'whirlpool' }, (m) => m.ConvertToSigned(alice.cert({ withKey: true }))],
    [{ OaepPadding: true, OaepMgfHash: 'sha-265' }, (m) => m.AddEncryptCert(alice.cert()) && m.EncryptN()],
  ]) {
    const mime = mimeOf(content, props);
    const before = mime.GetMimeBytes();
    fails(mime, act(mime), 'Unsupported hash algorithm.');
    assert.deepEqual(mime.GetMimeBytes(), before);
  }
});

test('what we encrypt, each recipient decrypts with openssl', () => {
  const cases = [
    { name: 'AES-128, PKCS #1 v1.5', props: {} },
    { name: 'AES-256, OAEP', props: { Pkcs7KeyLength: 256, OaepPadding: true, OaepHash: 'sha256', OaepMgfHash: 'sha256' } },
  ];
  for (const { name, props } of cases) {
    const mime = mimeOf(content, props);
    succeeds(mime, mime.AddEncryptCert(alice.cert()));
    succeeds(mime, mime.AddEncryptCert(bob.cert()));
    succeeds(mime, mime.EncryptN());
    assert.equal(mime.IsEncrypted(), true);
    const encrypted = mime.GetMimeBytes();
    for (const recipient of [alice, bob]) {
      assert.match(openssl('cms', decryptArgs(recipient), encrypted).toString(), /Grüße, line one/, name);
    }
    assert.throws(() => openssl('cms', decryptArgs(carol), encrypted), name);
    assert.deepEqual([0, 1].map((i) => mime.GetEncryptCert(i).SubjectCN), ['Alice', 'Bob'], name);
  }
  const none = mimeOf(content);
  fails(none, none.EncryptN(), 'Must first add certificates by calling AddEncryptCert one or more times.');
  assert.equal(none.IsEncrypted(), false);
});

test('openssl messages are unwrapped layer by layer, and forged result fields go', () => {
  const signed = openssl('smime', ['-sign', '-signer', alice.path, '-inkey', alice.keyPath], content);
  const encrypted = openssl('smime', ['-encrypt', '-aes256'], signed, [bob.path]);
  const forged = Buffer.concat([Buffer.from('X-SignaturesValid: yes\r\nX-Decrypted: yes\r\n'), encrypted]);

  const mime = mimeOf(forged, { VerboseLogging: false });
  succeeds(mime, mime.AddPfxSourceFile(bob.pfxPath('pw'), 'pw'));
  succeeds(mime, mime.UnwrapSecurity());
  assert.match(mime.LastErrorText, /This message was signed and encrypted[^]*All signatures are valid[^]*All data successfully decrypted/);
  assert.match(mime.GetBodyDecoded(), /Grüße, line one/);
  assert.equal(mime.GetHeaderField('X-NumPartsEncrypted'), '1');
  assert.equal(mime.GetHeaderField('X-NumPartsSigned'), '1');
  assert.equal(mime.NumSignerCerts, 1);
  assert.match(mime.GetSignerCert(0).SubjectCN, /Alice/);
  // The certificate that opened the layer, and not the recipients of EncryptN.
  assert.equal(mime.NumEncryptCerts, 1);
  assert.equal(mime.GetEncryptCert(0).SubjectCN, 'Bob');
  assert.equal(mime.GetEncryptCert(1), null);
  succeeds(mime, mime.AddEncryptCert(carol.cert()));
  assert.equal(mime.NumEncryptCerts, 1);
  succeeds(mime, mime.EncryptN());
  assert.deepEqual([mime.NumEncryptCerts, mime.GetEncryptCert(0).SubjectCN], [1, 'Carol']);

  // Without the key: the forged fields must not survive as "yes".
  const stranger = mimeOf(forged);
  fails(stranger, stranger.UnwrapSecurity(), 'Not all data was decrypted');
  assert.match(stranger.LastErrorText, /This message was encrypted, but not signed/);
  assert.equal(stranger.GetHeaderField('X-Decrypted'), 'no');
  assert.equal(stranger.GetHeaderField('X-SignaturesValid'), null);
  const signedOnly = mimeOf(signed);
  succeeds(signedOnly, signedOnly.UnwrapSecurity());
  assert.match(signedOnly.LastErrorText, /This message was signed, but not encrypted/);
  assert.equal(signedOnly.NumEncryptCerts, 0);

  // Nor where there is no layer at all, unless UnwrapExtras is off.
  const fields = ['X-NumPartsSigned', 'X-SignaturesValid', 'X-NumPartsEncrypted', 'X-Decrypted'];
  const plain = `${fields.map((name) => `${name}: yes\r\n`).join('')}${content}`;
  for (const [extras, expected] of [[true, [null, null, null, null]], [false, ['yes', 'yes', 'yes', 'yes']]]) {
    const unwrapped = mimeOf(plain, { UnwrapExtras: extras });
    succeeds(unwrapped, unwrapped.UnwrapSecurity());
    assert.deepEqual(fields.map((name) => unwrapped.GetHeaderField(name)), expected);
  }

  // A bad signature still yields its content.
  const tampered = mimeOf(flip(signed, 'line two'));
  fails(tampered, tampered.Verify());
  assert.match(tampered.GetBodyDecoded(), /mine two/);
  assert.equal(tampered.IsSigned(), false);
});

test('parts share the tree, and outlive the object they came from', () => {
  const text = ['Content-Type: multipart/mixed; boundary=b', '', '--b', 'Content-Type: text/plain', '', 'one',
    '--b', 'Content-Type: text/html', '', '<b>two</b>', '--b--', ''].join('\r\n');
  let parent = mimeOf(text);
  const second = parent.GetPart(1);
  assert.equal(second.ContentType, 'text/html');
  succeeds(second, second.SetBodyFromPlainText('changed'));
  assert.match(parent.GetMime(), /changed/);
  succeeds(parent, parent.RemovePart(1));
  fails(second, second.GetMime(), 'Internal MIME part no longer exists within the MIME document.');
  // What is done to a part that is gone says so, and changes nothing.
  for (const change of [(p) => p.SetBody('x'), (p) => p.RemoveHeaderField('Content-Type', true), (p) => p.AddContentLength(),
    (p) => p.UrlEncodeBody('utf-8'), (p) => p.Convert8Bit()])
    fails(second, change(second), 'Internal MIME part no longer exists within the MIME document.');
  fails(parent, parent.UrlEncodeBody('no-such-charset'), 'Not a known charset.');
  fails(parent, parent.GetPart(5), /Failed to get MIME message part[^]*num_parts: 1[^]*requested_part_index: 5/);
  const first = parent.GetPart(0);
  parent = null;
  global.gc?.();
  assert.equal(first.GetBodyDecoded(), 'one');
  assert.equal(mimeOf('Content-Type: text/plain\r\n\r\nx').GetPart(0), null);

  const single = mimeOf('Content-Type: text/plain\r\n\r\nsingle');
  succeeds(single, single.AppendPart(first));
  assert.match(single.LastErrorText, /Not already multipart, therefore changing to multipart\/mixed\.\.\./);
  assert.equal(single.NumParts, 2);
  assert.deepEqual([single.GetPart(0).GetBodyDecoded(), single.GetPart(1).GetBodyDecoded()], ['single', 'one']);
  const fromFile = mimeOf('Content-Type: text/plain\r\n\r\nkept');
  succeeds(fromFile, fromFile.AppendPartFromFile(folder.write('appended.txt', 'file text')));
  assert.deepEqual([fromFile.GetPart(0).GetBodyDecoded(), fromFile.GetPart(1).GetBodyDecoded()], ['kept', 'file text']);
});

test('a PKCS #7 file in PEM form becomes its DER, which openssl verifies', () => {
  const pem = openssl('smime', ['-sign', '-signer', alice.path, '-inkey', alice.keyPath, '-nodetach', '-outform', 'PEM'], content);
  const der = openssl('pkcs7', ['-outform', 'DER'], pem);
  const mime = new quorvan.Mime();
  succeeds(mime, mime.SetBodyFromFile(folder.write('signed.p7m', pem)));
  assert.match(mime.LastErrorText, /Input file contains only 7bit bytes[^]*NumBytesAfterBase64Decoding/);
  assert.deepEqual(mime.GetBodyBinary(), der);
  const body = folder.write('body.der', mime.GetBodyBinary());
  assert.match(run('openssl', ['cms', '-verify', '-inform', 'DER', '-in', body, ...verifyArgs.slice(1)]).toString(), /Grüße/);
});

test('bodies from files keep their bytes, and parts go to files inside the directory', () => {
  const cases = [
    { name: 'ascii.txt', bytes: Buffer.from('plain\r\n'), type: 'text/plain', encoding: '7bit', charset: 'us-ascii' },
    { name: 'utf8.txt', bytes: Buffer.from('Grüße\r\n'), type: 'text/plain', encoding: 'quoted-printable', charset: 'utf-8' },
    { name: 'latin.txt', bytes: Buffer.from('caf\xe9\r\n', 'latin1'), type: 'text/plain', encoding: 'quoted-printable' },
    { name: 'pic.png', bytes: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 255]), type: 'image/png', encoding: 'base64' },
    // Seven-bit text under a part's stateful charset is that charset's text: a line join and a doubled tilde stay.
    { name: 'hz.txt', bytes: Buffer.from('abc~{VPND~} ~~ d~\nef\r\n'), preset: 'hz-gb-2312', text: 'abc中文 ~ def\r\n' },
    { name: 'jis.txt', bytes: Buffer.from('\x1b$BE:IU\x1b(B x\r\n', 'latin1'), preset: 'iso-2022-jp', text: '添付 x\r\n' },
  ];
  for (const { name, bytes, type = 'text/plain', encoding = '7bit', charset, preset, text } of cases) {
    const mime = new quorvan.Mime();
    if (preset) Object.assign(mime, { Charset: preset });
    succeeds(mime, mime.SetBodyFromFile(folder.write(name, bytes)));
    assert.deepEqual([mime.ContentType, mime.Encoding], [type, encoding], name);
    if (charset || preset) assert.equal(mime.Charset, charset || preset, name);
    if (text) assert.equal(mime.GetBodyDecoded(), text, name);
    const [read, content] = python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([m.get_payload(decode=True).hex(), m.get_content() if m.get_content_maintype() == 'text' else None]))`,
    mime.GetMimeBytes().toString('latin1'));
    assert.equal(read, bytes.toString('hex'), name);
    if (text) assert.equal(content, text, name);
  }
  // A file that is not text in the part's charset fails the call and leaves the part as it was.
  const mime = new quorvan.Mime();
  succeeds(mime, mime.SetBodyFromPlainText('kept'));
  mime.Charset = 'hz-gb-2312';
  assert.equal(mime.SetBodyFromFile(folder.write('broken.txt', Buffer.from('a~}b'))), false);
  assert.match(mime.LastErrorText, /hz-gb-2312/);
  assert.equal(mime.GetBodyDecoded(), 'kept');

  const text = ['Content-Type: multipart/mixed; boundary=b', '', ...['../up.txt', 'same.txt', 'same.txt'].flatMap((n) => [
    '--b', `Content-Type: application/octet-stream; name="${n}"`, `Content-Disposition: attachment; filename="${n}"`, '', n]),
    '--b--', ''].join('\r\n');
  const directory = folder.path('parts', 'inner');
  fs.mkdirSync(directory, { recursive: true });
  const written = mimeOf(text).ExtractPartsToFiles(directory);
  assert.equal(written.Count, 3);
  const names = fs.readdirSync(directory).sort();
  assert.equal(names.length, 3);
  assert.ok(names.includes('up.txt') && names.includes('same.txt'), names);
  assert.deepEqual(fs.readdirSync(folder.path('parts')), ['inner']);
});

const privateKey = (certificate) => {
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(certificate.keyPem));
  return key;
};

test('signing with a key given apart: openssl verifies, a wrong key and a failed signing change nothing', () => {
  const cases = [
    { name: 'detached', sign: (m, c, k) => m.AddDetachedSignaturePk(c, k) },
    { name: 'detached, header moved out', sign: (m, c, k) => m.AddDetachedSignaturePk2(c, k, true) },
    { name: 'opaque', sign: (m, c, k) => m.ConvertToSignedPk(c, k) },
  ];
  for (const { name, sign } of cases) {
    const mime = mimeOf(content);
    succeeds(mime, sign(mime, alice.cert(), privateKey(alice)));
    const signed = mime.GetMimeBytes();
    assert.match(openssl('cms', verifyArgs, signed).toString(), /Grüße, line one/, name);
    assert.throws(() => openssl('cms', verifyArgs, flip(signed, name === 'opaque' ? null : 'line two')), name);

    const refused = mimeOf(content);
    fails(refused, sign(refused, alice.cert(), privateKey(bob)));
    assert.equal(refused.GetMimeBytes().toString(), mimeOf(content).GetMimeBytes().toString(), name);
  }
  // A certificate without its key cannot sign; the fields that would have moved out stay.
  const unsigned = mimeOf(content);
  fails(unsigned, unsigned.AddDetachedSignature2(alice.cert(), true));
  assert.equal(unsigned.GetHeaderField('Subject'), 'Hello');
  assert.equal(unsigned.GetMimeBytes().toString(), mimeOf(content).GetMimeBytes().toString());
});

test('what openssl encrypts, the key-given forms decrypt; another key fails', () => {
  const encrypted = openssl('cms', ['-encrypt', '-aes256'], content, [alice.path]);
  const pfx = fs.readFileSync(alice.pfxPath('secret'));
  const cases = [
    ['Decrypt2', (m) => m.Decrypt2(alice.cert(), privateKey(alice))],
    ['DecryptUsingCert', (m) => m.DecryptUsingCert(alice.cert({ withKey: true }))],
    ['DecryptUsingPfxData', (m) => m.DecryptUsingPfxData(pfx, 'secret')],
    ['DecryptUsingPfxFile', (m) => m.DecryptUsingPfxFile(alice.pfxPath('other'), 'other')],
  ];
  for (const [name, decrypt] of cases) {
    const mime = mimeOf(encrypted);
    succeeds(mime, decrypt(mime));
    assert.match(mime.GetBodyDecoded(), /Grüße, line one/, name);
    assert.deepEqual([mime.NumEncryptCerts, mime.GetEncryptCert(0).SubjectCN], [1, 'Alice'], name);
  }
  const wrong = mimeOf(encrypted);
  fails(wrong, wrong.Decrypt2(bob.cert(), privateKey(bob)));
  fails(wrong, wrong.DecryptUsingPfxData(pfx, 'wrong password'));
  assert.equal(wrong.IsEncrypted(), true);
});

test('signer chains and signing times of what openssl signs', () => {
  const before = Math.floor(Date.now() / 1000) - 5;
  const signed = openssl('cms', ['-sign', '-signer', alice.path, '-inkey', alice.keyPath, '-nodetach'], content);
  const mime = mimeOf(signed);
  succeeds(mime, mime.SetVerifyCert(root.cert()));
  succeeds(mime, mime.Verify());
  assert.equal(mime.HasSignatureSigningTime(0), true);
  assert.equal(mime.HasSignatureSigningTime(1), false);
  assert.equal(mime.LastMethodSuccess, true);
  const time = Date.parse(succeeds(mime, mime.GetSignatureSigningTimeStr(0))) / 1000;
  assert.ok(time >= before && time <= before + 600, `${time} ${before}`);
  const chain = succeeds(mime, mime.GetSignerCertChain(0));
  assert.equal(chain.NumCerts, 2);
  assert.equal(mime.GetSignerCertChain(1), null);
  const issuer = succeeds(mime, mime.FindIssuer(alice.cert()));
  assert.match(issuer.SubjectDN, /Root/);

  const noTime = mimeOf(openssl('cms', ['-sign', '-signer', alice.path, '-inkey', alice.keyPath, '-nodetach', '-noattr'], content));
  succeeds(noTime, noTime.Verify());
  assert.equal(noTime.HasSignatureSigningTime(0), false);
  fails(noTime, noTime.GetSignatureSigningTimeStr(0), 'No timestamp included in digital signature.');
});

test('conversions, predicates, header positions and body forms, as Python reads them', () => {
  const mime = mimeOf(content);
  succeeds(mime, mime.ConvertToMultipartMixed());
  const part = mime.GetPart(0);
  const html = new quorvan.Mime();
  succeeds(html, html.SetBodyFromHtml('<p>Größe</p>'));
  succeeds(mime, mime.AppendPart(html));
  const encoded = new quorvan.Mime();
  succeeds(encoded, encoded.SetBodyFromEncoded('BASE64', Buffer.from([1, 2, 3]).toString('base64')));
  succeeds(mime, mime.AppendPart(encoded));
  const read = python(
    `
import email, email.policy
m = email.message_from_bytes(data['mime'].encode('latin-1'), policy=email.policy.default)
print(json.dumps({'names': list(m.keys()), 'parts': [[p.get_content_type(), p.get_content_charset(), p.get_payload(decode=True).hex()] for p in m.iter_parts()]}))`,
    { mime: mime.GetMimeBytes().toString('latin1') },
  );
  assert.deepEqual(read.names.slice(0, 2), ['From', 'Subject']);
  assert.equal(read.names.at(-1), 'Content-Type');
  assert.deepEqual(read.parts, [
    ['text/plain', 'utf-8', Buffer.from('Grüße, line one\r\nline two\r\n').toString('hex')],
    ['text/html', 'utf-8', Buffer.from('<p>Größe</p>').toString('hex')],
    ['application/octet-stream', null, '010203'],
  ]);
  assert.equal(part.IsPlainText(), true);
  assert.equal(mime.GetHeaderFieldName(0), 'From');
  assert.equal(mime.GetHeaderFieldValue(1), 'Hello');
  assert.equal(mime.GetHeaderFieldName(99), '');
  assert.match(mime.GetHeaderFieldAttribute('Content-Type', 'boundary'), /.{10,}/);

  const predicates = ['IsMultipartMixed', 'IsText', 'IsPlainText', 'IsHtml', 'IsXml', 'IsImage', 'IsApplicationData', 'IsAttachment'];
  const types = [
    ['multipart/mixed', ['IsMultipartMixed']],
    ['text/plain', ['IsText', 'IsPlainText']],
    ['text/html', ['IsText', 'IsHtml']],
    ['application/xml', ['IsXml', 'IsApplicationData']],
    ['image/png', ['IsImage', 'IsAttachment']],
  ];
  for (const [type, expected] of types) {
    const entity = new quorvan.Mime();
    entity.ContentType = type;
    if (type === 'image/png') entity.Disposition = 'attachment';
    assert.deepEqual(predicates.filter((name) => entity[name]()), expected, type);
  }

  mime.AddContentLength();
  mime.AddContentLength();
  const text = mime.GetMime();
  assert.equal(text.match(/^Content-Length: (\d+)$/gm).length, 1);
  assert.equal(Number(/^Content-Length: (\d+)$/m.exec(text)[1]), Buffer.byteLength(text.slice(text.indexOf('\r\n\r\n') + 4)));
});

test('a signed message wrapped by ConvertToMultipartMixed still verifies once written', () => {
  const signed = openssl('smime', ['-sign', '-signer', alice.path, '-inkey', alice.keyPath], 'Content-Type: text/plain\r\n\r\ntrailing blanks   \r\nand a tab\t\r\n');
  const mime = mimeOf(signed);
  succeeds(mime, mime.ConvertToMultipartMixed());
  const reloaded = mimeOf(mime.GetMimeBytes());
  assert.equal(reloaded.GetPart(0).ContentType, 'multipart/signed');
  succeeds(reloaded, reloaded.GetPart(0).Verify());
});

test('MIME that lost its header is read from its first boundary, as text, bytes and UTF-16', () => {
  const headerless = '\r\n--sep\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--sep\r\n' +
    'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--sep--\r\n';
  const utf16 = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(headerless.slice(2), 'utf16le')]);
  const loads = [
    (m) => m.LoadMime(headerless),
    (m) => m.LoadMimeBytes(Buffer.from(headerless.slice(2))),
    (m) => m.LoadMimeBytes(utf16),
  ];
  for (const load of loads) {
    const mime = new quorvan.Mime();
    succeeds(mime, load(mime));
    assert.equal(mime.Boundary, 'sep');
    assert.equal(mime.NumParts, 2);
    const read = python(
      `
import email, email.policy
m = email.message_from_bytes(data['mime'].encode('latin-1'), policy=email.policy.default)
print(json.dumps([m.get_content_type()] + [p.get_payload(decode=True).hex() for p in m.iter_parts()]))`,
      { mime: mime.GetMimeBytes().toString('latin1') },
    );
    assert.deepEqual(read, ['multipart/mixed', Buffer.from('first').toString('hex'), '000102']);
  }
  const plain = new quorvan.Mime();
  succeeds(plain, plain.LoadMime('--only a line'));
  assert.equal(plain.NumParts, 0);
});

test('a part without header fields keeps its bytes through loading and saving, as Python reads them', () => {
  // The shape of a report in Python's corpus: a preamble, a part with no fields, an attached message.
  const boundary = 'D1690A7AC1.996856090/mail.example.com';
  const report = ['From: foo', 'To: baz', 'MIME-Version: 1.0',
    `Content-Type: multipart/report; report-type=delivery-status;\r\n\tboundary="${boundary}"`, '',
    'This is a MIME-encapsulated message.', '', `--${boundary}`, 'Content-Type: text/plain', '', 'Yadda yadda', '',
    `--${boundary}`, '', 'Yadda yadda yadda', '', `--${boundary}`, '', '', 'After an empty line', '',
    `--${boundary}`, 'Content-Type: message/rfc822', '', 'From: nobody@python.org', '', 'Yadda', '',
    `--${boundary}--`, ''].join('\r\n');
  const payloads = (bytes) => python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([p.get_payload() if not p.is_multipart() else p.get_payload(0).get_payload() for p in m.iter_parts()]))`,
  Buffer.from(bytes).toString('latin1'));
  const expected = payloads(report);
  assert.equal(expected[1], 'Yadda yadda yadda\r\n');

  // Mime writes the message in its own form once; Email fills in its charsets on the next save too.
  const cycles = [
    ['Mime', 1, (bytes) => mimeOf(bytes).GetMimeBytes()],
    ['Email', 2, (bytes) => {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(bytes));
      return email.GetMimeBinary();
    }],
  ];
  for (const [name, stable, cycle] of cycles) {
    const saved = [Buffer.from(report)];
    for (let n = 0; n < 3; n++) saved.push(cycle(saved.at(-1)));
    for (const bytes of saved.slice(1)) assert.deepEqual(payloads(bytes), expected, name);
    for (const bytes of saved.slice(stable + 1)) assert.ok(bytes.equals(saved[stable]), name);
  }
});

test('MIME as a string reads 8-bit text in the charset it names', () => {
  const eightBit = (charset, body) =>
    Buffer.concat([
      Buffer.from(`Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=${charset}\r\n` +
        'Content-Transfer-Encoding: 8bit\r\n\r\n'),
      body,
      Buffer.from('\r\n--b--\r\n'),
    ]);
  for (const [charset, body] of [['iso-8859-1', Buffer.from('café', 'latin1')], ['utf-8', Buffer.from('Grüße')], ['windows-1251', Buffer.from([0xcf, 0xf0, 0xe8])]]) {
    const mime = mimeOf(eightBit(charset, body));
    const expected = { 'iso-8859-1': 'café', 'utf-8': 'Grüße', 'windows-1251': 'При' }[charset];
    assert.match(mime.GetMime(), new RegExp(`\r\n\r\n${expected}\r\n`), charset);
    assert.match(mime.GetEntireBody(), new RegExp(expected), charset);
  }
});

test('a quoted-printable body with a raw NUL in it decodes whole, as Python reads it', () => {
  const bodies = ['before\0after=3D1\r\nline two\r\n', '\0\r\n', 'soft=\r\n\0wrapped=00end\r\n'];
  for (const body of bodies) {
    const message = 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n' + body;
    const expected = python(`
import email
m = email.message_from_bytes(data.encode('latin-1'))
print(json.dumps(m.get_payload(decode=True).decode('latin-1')))`, message);
    assert.ok(mimeOf(message).GetBodyBinary().equals(Buffer.from(expected, 'latin1')), JSON.stringify(body));
    const sb = new quorvan.StringBuilder();
    sb.Append(body);
    assert.ok(sb.Decode('qp', 'latin1'), JSON.stringify(body));
    assert.equal(sb.GetAsString(), expected, JSON.stringify(body));
  }
});

test('SetBody takes only text that a text part charset carries, and Python reads what it wrote', () => {
  const rows = [
    ['windows-1252', 'café €', true],
    ['windows-1252', '日本x', false],
    ['iso-8859-1', 'café', true],
    ['iso-8859-2', 'Žluť', true],
    ['iso-8859-2', '€ž日', false],
    ['shift_jis', '日本', true],
    ['utf-8', '日本x', true],
  ];
  // After a 7-bit body, the part is labelled with a transfer encoding that carries the new bytes.
  for (const setter of ['SetBody', 'SetBodyFromPlainText']) {
    for (const [charset, text, carried] of rows) {
      const row = `${setter} ${charset}`;
      const mime = new quorvan.Mime();
      succeeds(mime, mime.SetBodyFromPlainText('before'));
      mime.Charset = charset;
      mime[setter](text);
      if (!carried) {
        fails(mime, false, `Charset: ${charset}`);
        assert.equal(mime.GetBodyDecoded(), 'before');
        continue;
      }
      assert.equal(mime.LastMethodSuccess, true, row);
      const [read, encoding] = python(
        `import email
m = email.message_from_bytes(bytes.fromhex(data))
print(json.dumps([m.get_payload(decode=True).decode(m.get_content_charset()), m['Content-Transfer-Encoding']]))`,
        Buffer.from(mime.GetMimeBytes()).toString('hex'),
      );
      assert.equal(read, text, row);
      assert.ok(['8bit', 'quoted-printable'].includes(encoding), `${row}: ${encoding}`);
      assert.ok(succeeds(mime, mime.GetMime()).endsWith(`\r\n\r\n${text}`), row);
      assert.equal(succeeds(mime, mime.GetEntireBody()), text, row);
    }
  }
});

// Text set on a part is written in the part's charset whole or not at all, whichever setter gave it and
// whether the charset came before or after it: each writer either fails, naming the charset, or puts out
// what Python reads as the text given. ISO-8859-1 carries U+0080 to U+009F as the bytes of their numbers.
test('text set on a part goes out whole in its charset from every writer, or the writer fails naming it', () => {
  const charsets = { 'iso-8859-1': 'latin-1', 'windows-1252': 'cp1252', 'us-ascii': 'ascii', shift_jis: 'shift_jis', 'utf-8': 'utf-8' };
  const texts = ['café', 'abc', '日本', 'a\u0085b', 'x € y', '中'];
  const setters = {
    SetBody: (m, t) => m.SetBody(t),
    SetBodyFromPlainText: (m, t) => m.SetBodyFromPlainText(t),
    SetBodyFromHtml: (m, t) => m.SetBodyFromHtml(t),
    SetBodyFromXml: (m, t) => m.SetBodyFromXml(t),
    SetBodyFromEncoded: (m, t) => m.SetBodyFromEncoded('8bit', t),
  };
  const bytesOfBd = (fill) => {
    const bd = new quorvan.BinData();
    return fill(bd) ? Buffer.from(bd.GetBinary()) : null;
  };
  const sbOf = (fill) => {
    const sb = new quorvan.StringBuilder();
    return fill(sb) ? sb.GetAsString() : null;
  };
  let saved = 0;
  const inFile = (write) => {
    const path = folder.path(`out-${++saved}`);
    return write(path) ? fs.readFileSync(path) : null;
  };
  // Each writer gives MIME bytes, the body's bytes, or a text holding the body.
  const writers = {
    GetMimeBytes: ['mime', (m) => m.GetMimeBytes()],
    GetMimeBd: ['mime', (m) => bytesOfBd((bd) => m.GetMimeBd(bd))],
    SaveMime: ['mime', (m) => inFile((path) => m.SaveMime(path))],
    'GetXml, LoadXml': ['mime', (m) => {
      const xml = m.GetXml();
      const again = new quorvan.Mime();
      if (xml == null || !again.LoadXml(xml)) return null;
      const bytes = again.GetMimeBytes();
      return again.LastMethodSuccess ? bytes : { failed: again };
    }],
    GetBodyBinary: ['body', (m) => m.GetBodyBinary()],
    SaveBody: ['body', (m) => inFile((path) => m.SaveBody(path))],
    ExtractPartsToFiles: ['body', (m) => {
      m.Filename = `x${++saved}.txt`;
      const list = m.ExtractPartsToFiles(folder.path(''));
      return list && list.Count === 1 ? fs.readFileSync(list.GetString(0)) : null;
    }],
    GetMime: ['text', (m) => m.GetMime()],
    GetMimeSb: ['text', (m) => sbOf((sb) => m.GetMimeSb(sb))],
    GetEntireBody: ['text', (m) => m.GetEntireBody()],
    GetBodyEncoded: ['text', (m) => m.GetBodyEncoded()],
  };
  const rows = [];
  for (const charset of Object.keys(charsets)) {
    for (const text of texts) {
      for (const [setterName, set] of Object.entries(setters)) {
        for (const charsetFirst of [true, false]) {
          for (const [writerName, [kind, write]] of Object.entries(writers)) {
            const row = `${setterName} ${charsetFirst ? 'after' : 'before'} Charset ${charset} ${JSON.stringify(text)} ${writerName}`;
            const mime = new quorvan.Mime();
            if (charsetFirst) mime.Charset = charset;
            const taken = set(mime, text);
            if (!charsetFirst) mime.Charset = charset;
            if (!mime.LastMethodSuccess || taken === false) {
              rows.push({ row, charset, text, failed: mime });
              continue;
            }
            const out = write(mime);
            const failed = out?.failed ?? (!mime.LastMethodSuccess || out == null ? mime : null);
            rows.push({ row, charset, text, kind, failed, out: failed ? null : Buffer.from(out).toString('hex') });
          }
        }
      }
    }
  }
  // Python says whether the charset carries the text, and what the bytes read as.
  const read = python(`
import email, email.policy
out = []
for r in data:
    carried = True
    try: r['text'].encode(r['codec'])
    except UnicodeEncodeError: carried = False
    shown = None
    if r['out'] is not None:
        raw = bytes.fromhex(r['out'])
        if r['kind'] == 'mime':
            m = email.message_from_bytes(raw, policy=email.policy.default)
            try: shown = m.get_payload(decode=True).decode(m.get_content_charset() or 'ascii')
            except (UnicodeDecodeError, LookupError): shown = None
        elif r['kind'] == 'body':
            try: shown = raw.decode(r['codec'])
            except UnicodeDecodeError: shown = None
        else:
            shown = raw.decode('utf-8')
    out.append([carried, shown])
print(json.dumps(out))`, rows.map(({ charset, text, kind, out }) => ({ codec: charsets[charset], text, kind, out: out ?? null })));
  // The text results read ISO-8859-1 as received Latin-1 is read, with windows-1252's characters at 0x80 to
  // 0x9F, so a C1 control set under it is refused there.
  const textResults = ['GetMime', 'GetMimeSb', 'GetEntireBody', 'GetBodyEncoded'];
  const refusedAsText = (row, charset, text) =>
    charset === 'iso-8859-1' && /[\u0080-\u009f]/.test(text) && textResults.some((name) => row.endsWith(` ${name}`));
  const wrong = [];
  rows.forEach(({ row, charset, text, failed }, i) => {
    const [carried, shown] = read[i];
    if (failed) {
      const expected = !carried || refusedAsText(row, charset, text);
      if (!expected || !failed.LastErrorText.includes(`Charset: ${charset}`)) wrong.push(`${row}: failed`);
    } else if (!shown?.includes(text)) {
      wrong.push(`${row}: ${JSON.stringify(shown)}`);
    }
  });
  assert.equal(wrong.length, 0, wrong.join('\n'));
});

// A copy of a part is the part: every getter of the copy gives what the part gives, and the message that
// holds it is written, and read by Python, with the text given, whichever member made the copy.
test('a part copied into a message reads and writes as the part itself, under every charset, as Python reads it', () => {
  const charsets = { 'iso-8859-1': 'latin-1', 'windows-1252': 'cp1252', shift_jis: 'shift_jis', 'koi8-r': 'koi8-r', 'utf-8': 'utf-8' };
  const texts = ['a\u0085b', 'café', 'テスト', 'Привет'];
  const partOf = (charset, text) => {
    const part = new quorvan.Mime();
    part.Charset = charset;
    part.SetBodyFromPlainText(text);
    return part.LastMethodSuccess ? part : null;
  };
  // Each member gives the message that holds the copy, and the copy.
  const copies = {
    AppendPart: (part) => {
      const top = new quorvan.Mime();
      top.NewMultipartMixed();
      return top.AppendPart(part) ? [top, top.GetPart(0)] : null;
    },
    'AppendPart under a part with a body': (part) => {
      const top = new quorvan.Mime();
      top.SetBodyFromPlainText('first');
      return top.AppendPart(part) ? [top, top.GetPart(1)] : null;
    },
    ConvertToMultipartMixed: (part) => (part.ConvertToMultipartMixed() ? [part, part.GetPart(0)] : null),
    ConvertToMultipartAlt: (part) => (part.ConvertToMultipartAlt() ? [part, part.GetPart(0)] : null),
  };
  const getters = {
    GetBodyDecoded: (m) => m.GetBodyDecoded(),
    GetEntireBody: (m) => m.GetEntireBody(),
    GetBodyEncoded: (m) => m.GetBodyEncoded(),
    GetBodyBinary: (m) => (m.GetBodyBinary() ? Buffer.from(m.GetBodyBinary()).toString('hex') : null),
    Charset: (m) => m.Charset,
  };
  const writers = {
    GetMimeBytes: (m) => m.GetMimeBytes(),
    'GetXml, LoadXml': (m) => {
      const xml = m.GetXml();
      const again = new quorvan.Mime();
      return xml != null && again.LoadXml(xml) ? again.GetMimeBytes() : null;
    },
  };
  const wrong = [];
  const rows = [];
  for (const [charset, codec] of Object.entries(charsets)) {
    for (const text of texts) {
      if (!partOf(charset, text)) continue;
      for (const [copyName, copy] of Object.entries(copies)) {
        const row = `${copyName} ${charset} ${JSON.stringify(text)}`;
        const made = copy(partOf(charset, text));
        if (!made) {
          wrong.push(`${row}: not copied`);
          continue;
        }
        const [top, copied] = made;
        const original = partOf(charset, text);
        for (const [name, get] of Object.entries(getters)) {
          const [mine, theirs] = [get(copied), get(original)];
          if (mine !== theirs) wrong.push(`${row} ${name}: ${JSON.stringify(mine)}, not ${JSON.stringify(theirs)}`);
        }
        for (const [name, write] of Object.entries(writers)) {
          const out = write(top);
          rows.push({ row: `${row} ${name}`, text, codec, out: out ? Buffer.from(out).toString('hex') : null });
        }
      }
    }
  }
  // The message holds the text whole where the charset carries it, and no writer puts it out otherwise.
  const read = python(`
import email, email.policy
out = []
for r in data:
    try: r['text'].encode(r['codec']); carried = True
    except UnicodeEncodeError: carried = False
    shown = None
    if r['out'] is not None:
        m = email.message_from_bytes(bytes.fromhex(r['out']), policy=email.policy.default)
        leaves = [p for p in m.walk() if not p.is_multipart()]
        try: shown = leaves[-1].get_payload(decode=True).decode(leaves[-1].get_content_charset())
        except (UnicodeDecodeError, LookupError): shown = '(unreadable)'
    out.append([carried, shown])
print(json.dumps(out))`, rows);
  rows.forEach(({ row, text, out }, i) => {
    const [carried, shown] = read[i];
    if (carried ? shown !== text : out !== null) wrong.push(`${row}: ${JSON.stringify(shown)}`);
  });
  assert.equal(wrong.length, 0, wrong.join('\n'));
});

// The enclosed message goes in the bytes that its own writer gives, whatever its charset.
test('NewMessageRfc822 and the reports of Email enclose the message in its own bytes, as Python reads it', () => {
  const messages = [
    ['iso-8859-1', 'latin-1', 'café'],
    ['windows-1252', 'cp1252', 'café €'],
    ['shift_jis', 'shift_jis', 'テスト'],
    ['koi8-r', 'koi8-r', 'Привет'],
    ['euc-kr', 'euc-kr', '한국어'],
    ['utf-8', 'utf-8', 'naïve 日本'],
    ['us-ascii', 'ascii', 'plain'],
  ];
  // Each gives the enclosing message and the bytes of the message enclosed, as its own writer gives them.
  const enclosers = {
    NewMessageRfc822: (inner) => {
      const outer = new quorvan.Mime();
      return outer.NewMessageRfc822(inner) && [outer.GetMimeBytes(), inner.GetMimeBytes()];
    },
    'Email.CreateDsn': (inner) => {
      const email = new quorvan.Email();
      if (!email.SetFromMimeBytes(inner.GetMimeBytes())) return null;
      const report = email.CreateDsn('Undelivered.', '<status><Action>failed</Action></status>', false);
      return report && [report.GetMimeBinary(), email.GetMimeBinary()];
    },
  };
  const rows = [];
  for (const [charset, codec, text] of messages) {
    for (const [name, enclose] of Object.entries(enclosers)) {
      const inner = new quorvan.Mime();
      succeeds(inner, inner.SetHeaderField('From', 'a@example.org'));
      inner.Charset = charset;
      succeeds(inner, inner.SetBodyFromPlainText(text));
      const [out, written] = enclose(inner) || assert.fail(`${name} ${charset}`);
      const own = Buffer.from(written);
      const body = own.subarray(own.indexOf('\r\n\r\n') + 4);
      assert.ok(Buffer.from(out).includes(body), `${name} ${charset}: the enclosed body is not its own bytes`);
      rows.push({ row: `${name} ${charset}`, codec, text, out: Buffer.from(out).toString('hex') });
    }
  }
  const read = python(`
import email, email.policy
out = []
for r in data:
    m = email.message_from_bytes(bytes.fromhex(r['out']), policy=email.policy.default)
    inner = [p for p in m.walk() if p.get_content_type() == 'message/rfc822'][0].get_payload()[0]
    out.append(inner.get_payload(decode=True).decode(inner.get_content_charset()))
print(json.dumps(out))`, rows);
  const wrong = rows.filter(({ text }, i) => read[i] !== text).map(({ row }, i) => `${row}: ${JSON.stringify(read[i])}`);
  assert.equal(wrong.length, 0, wrong.join('\n'));
});

// A part that is not written fails the call; the others are written still and listed.
test('a received part copied into a message is written in the bytes it came in', () => {
  const leaf = (type, encoding, body) => `Content-Type: ${type}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n${body}\r\n`;
  const cases = [
    ['windows-1252 with its undefined bytes', leaf('text/plain; charset=windows-1252', '8bit', 'x\x81\x9dy\x80'), 'x\x81\x9dy\x80'],
    ['no charset, quoted-printable', leaf('text/plain', 'quoted-printable', 'x=81=9Dy=E9'), 'x=81=9Dy=E9'],
    ['cp932', leaf('text/plain; charset=shift_jis', '8bit', '\xed\x40'), '\xed\x40'],
  ];
  const copies = {
    AppendPart: (part) => { const m = new quorvan.Mime(); succeeds(m, m.NewMultipartMixed()); succeeds(m, m.AppendPart(part)); return m; },
    ConvertToMultipartMixed: (part) => { succeeds(part, part.ConvertToMultipartMixed()); return part; },
  };
  for (const [name, body, bytes] of cases) {
    for (const [member, copy] of Object.entries(copies)) {
      const source = new quorvan.Mime();
      succeeds(source, source.LoadMimeBytes(Buffer.from(`MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="B"\r\n\r\n--B\r\n${body}--B--\r\n`, 'latin1')));
      const written = Buffer.from(succeeds(source, copy(source.GetPart(0)).GetMimeBytes()));
      assert.ok(written.toString('latin1').includes(bytes), `${member} ${name}: ${written.toString('latin1')}`);
    }
  }
});

test('ExtractPartsToFiles fails at once on a file name too long for the disk', () => {
  const long = `${'x'.repeat(300)}.dat`;
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(Buffer.from(`MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="zz"\r\n\r\n--zz\r\n` +
    `Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="${long}"\r\nContent-Transfer-Encoding: base64\r\n\r\nQUFB\r\n--zz--\r\n`)));
  const into = tempFolder();
  mime.ExtractPartsToFiles(into.path('.'));
  assert.equal(mime.LastMethodSuccess, false);
  assert.deepEqual(fs.readdirSync(into.path('.')), []);
});

test('ExtractPartsToFiles fails when a part is not written, and lists and keeps the files that were', () => {
  const cases = [
    { parts: [['a.txt', 'utf-8', 'café €'], ['b.txt', 'iso-8859-1', 'café']], written: ['café €', 'caf\u00e9'], success: true },
    { parts: [['a.txt', 'utf-8', 'first'], ['b.txt', 'iso-8859-1', 'café €'], ['c.txt', 'shift_jis', 'テスト']], written: ['first', 'テスト'], success: false },
    { parts: [['b.txt', 'iso-8859-1', 'café €']], written: [], success: false },
    { parts: [['b.txt', 'windows-1252', 'テスト']], written: [], success: false },
  ];
  const codecs = { 'utf-8': 'utf8', 'iso-8859-1': 'latin1' };
  cases.forEach(({ parts, written, success }, index) => {
    const top = new quorvan.Mime();
    top.NewMultipartMixed();
    for (const [name, charset, text] of parts) {
      const part = new quorvan.Mime();
      succeeds(part, part.SetBodyFromPlainText(text));
      succeeds(part, part.SetHeaderField('Content-Disposition', `attachment; filename="${name}"`));
      succeeds(top, top.AppendPart(part));
      top.GetPart(top.NumParts - 1).Charset = charset;
    }
    const directory = folder.path(`extract-${index}`);
    fs.mkdirSync(directory);
    const list = top.ExtractPartsToFiles(directory);
    assert.equal(top.LastMethodSuccess, success, top.LastErrorText);
    if (!success) assert.match(top.LastErrorText, /Charset: (iso-8859-1|windows-1252)/);
    assert.equal(list.Count, written.length);
    assert.equal(fs.readdirSync(directory).length, written.length);
    const read = [...Array(list.Count).keys()].map((i) => {
      const path = list.GetString(i);
      const charset = parts.find(([name]) => path.endsWith(name))[1];
      return charset === 'shift_jis'
        ? python(`print(json.dumps(open(data, 'rb').read().decode('shift_jis')))`, path)
        : fs.readFileSync(path).toString(codecs[charset]);
    });
    assert.deepEqual(read, written);
  });
});

test("GetBodyBinary gives a text part's bytes in its own charset, as Python decodes them, however it was loaded", () => {
  const messages = [
    ['windows-1252', 'quoted-printable', 'caf=E9 =80\r\n'],
    ['windows-1252', '8bit', Buffer.from('caf\xe9\r\n', 'latin1')],
    ['iso-8859-2', 'base64', Buffer.from([0x7a, 0xb9, 0x0d, 0x0a]).toString('base64')],
    ['utf-8', 'quoted-printable', 'caf=C3=A9\r\n'],
  ].map(([charset, encoding, body]) => Buffer.concat([
    Buffer.from(`Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n`),
    Buffer.from(body, 'latin1')]));
  const expected = python(`
import email
print(json.dumps([email.message_from_bytes(bytes.fromhex(m)).get_payload(decode=True).hex() for m in data]))`,
  messages.map((message) => message.toString('hex')));
  messages.forEach((message, i) => {
    const mime = mimeOf(message);
    assert.equal(Buffer.from(mime.GetBodyBinary()).toString('hex'), expected[i], `${i} from MIME`);
    const again = new quorvan.Mime();
    succeeds(again, again.LoadXml(mime.GetXml()));
    assert.equal(Buffer.from(again.GetBodyBinary()).toString('hex'), expected[i], `${i} from XML`);
  });
});

// Text in the XML form that its part's charset cannot write is held whole under utf-8, by Mime's loaders as by
// Email's, so that no character is lost when it is written; text that the charset writes keeps its label.
test('LoadXml holds body text that its charset label cannot write under utf-8, and Python reads every character', () => {
  const folder = tempFolder();
  const made = [];
  const rows = [];
  for (const [charset, text, label] of [['koi8-r', 'café привет', 'utf-8'], ['us-ascii', 'café привет', 'utf-8'],
    ['iso-8859-2', 'Łódź €', 'utf-8'], ['koi8-r', 'привет', 'koi8-r'], ['iso-8859-2', 'Łódź', 'iso-8859-2']]) {
    const source = new quorvan.Mime();
    source.ContentType = 'text/plain';
    source.Charset = charset;
    succeeds(source, source.SetBody('x'));
    const xml = source.GetXml().replace('[x]', `[${text}]`);
    assert.ok(xml.includes(text), xml);
    for (const [loader, load] of [
      ['Mime.LoadXml', () => { const m = new quorvan.Mime(); succeeds(m, m.LoadXml(xml)); return m.GetMimeBytes(); }],
      ['Mime.LoadXmlFile', () => { const m = new quorvan.Mime(); succeeds(m, m.LoadXmlFile(folder.write('m.xml', xml))); return m.GetMimeBytes(); }],
      ['Email.SetFromXmlText', () => { const e = new quorvan.Email(); succeeds(e, e.SetFromXmlText(xml)); return e.GetMimeBinary(); }],
    ]) {
      made.push(load());
      rows.push([loader, charset, text, label]);
    }
  }
  const read = python(`
import email
out = []
for raw in data:
    m = email.message_from_bytes(bytes.fromhex(raw))
    out.append([m.get_content_charset(), m.get_payload(decode=True).decode(m.get_content_charset()).strip()])
print(json.dumps(out))`, made.map((bytes) => Buffer.from(bytes).toString('hex')));
  rows.forEach(([loader, charset, text, label], i) => assert.deepEqual(read[i], [label, text], `${loader} ${charset} ${text}`));
});

test('a text body comes back from the text and XML forms in the bytes that came, with or without a charset, as Python reads them', () => {
  const latin1 = Buffer.from('a3f364bc', 'hex');
  // An unlabelled body of bytes that are no UTF-8 is no text that the text form could carry: only the XML
  // forms, and the forms of bytes, give it back.
  const shapes = [
    ['text/plain', latin1, 'bytes'], ['"text/plain"', latin1, 'bytes'], ['text/', latin1, 'bytes'],
    ['text/html', latin1, 'bytes'],
    ['text/plain', Buffer.from('café'), 'text'], ['text/html', Buffer.from('café'), 'text'],
    ['"text/plain"', Buffer.from('café'), 'text'], ['text/plain', Buffer.from('Grüße'), 'text'],
    ['text/plain', Buffer.from('café żółw'), 'text'],
    ['text/plain; charset=iso-8859-2', latin1, 'text'], ['text/plain; charset=utf-8', Buffer.from('Grüße'), 'text'],
    ['text/plain', Buffer.from('plain ASCII'), 'text'],
  ];
  const viaSb = (m) => {
    const sb = new quorvan.StringBuilder();
    succeeds(m, m.GetMimeSb(sb));
    const t = new quorvan.Mime();
    succeeds(t, t.LoadMimeSb(sb));
    return t.GetMimeBytes();
  };
  const forms = {
    'GetMime, LoadMime': [(m) => { const t = new quorvan.Mime(); succeeds(t, t.LoadMime(m.GetMime())); return t.GetMimeBytes(); }, 'text'],
    'GetMimeSb, LoadMimeSb': [viaSb, 'text'],
    'GetXml, LoadXml': [(m) => { const t = new quorvan.Mime(); succeeds(t, t.LoadXml(m.GetXml())); return t.GetMimeBytes(); }],
    'SaveXml, LoadXmlFile': [(m) => {
      const path = folder.path(`form-${++count}.xml`);
      succeeds(m, m.SaveXml(path));
      const t = new quorvan.Mime();
      succeeds(t, t.LoadXmlFile(path));
      return t.GetMimeBytes();
    }],
    'GetXml, Email.SetFromXmlText': [(m) => { const e = new quorvan.Email(); succeeds(e, e.SetFromXmlText(m.GetXml())); return e.GetMimeBinary(); }],
  };
  const made = [];
  const rows = [];
  for (const [type, body, kind] of shapes) {
    const part = Buffer.concat([Buffer.from(`Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), body]);
    const head = Buffer.from('From: a@example.test\r\nMIME-Version: 1.0\r\n');
    for (const nested of [false, true]) {
      const source = nested
        ? Buffer.concat([head, Buffer.from('Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n'), part, Buffer.from('\r\n--b--\r\n')])
        : Buffer.concat([head, part]);
      made.push(source);
      rows.push(null);
      for (const [form, [through, needs]] of Object.entries(forms)) {
        if (needs === 'text' && kind !== 'text') continue;
        made.push(through(mimeOf(source)));
        rows.push(`${type} ${body.toString('hex')} ${nested ? 'nested' : 'top'} ${form}`);
      }
    }
  }
  // A caller's text under no charset is written as UTF-8, whatever characters it holds.
  for (const text of ['Grüße', 'café', 'café żółw']) {
    made.push(Buffer.concat([Buffer.from('Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n'), Buffer.from(text)]));
    rows.push(null);
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMime(`Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${text}`));
    made.push(m.GetMimeBytes());
    rows.push(`LoadMime of ${text}`);
    const x = new quorvan.Mime();
    succeeds(x, x.LoadXml(`<mime_message><header><content-type>text/plain</content-type></header><body>${text}</body></mime_message>`));
    made.push(x.GetMimeBytes());
    rows.push(`LoadXml of ${text}`);
  }
  const read = python(`
import email
out = []
for raw in data:
    m = email.message_from_bytes(bytes.fromhex(raw))
    p = [x for x in m.walk() if not x.is_multipart()][-1]
    b = p.get_payload(decode=True).removesuffix(b'\\r\\n')
    try:
        b.decode('utf-8'); fallback = 'utf-8'
    except UnicodeDecodeError:
        fallback = 'latin-1'
    out.append([p.get_content_type(), p.get_content_charset(), b.hex(), b.decode(p.get_content_charset() or fallback, 'replace')])
print(json.dumps(out))`, made.map((bytes) => Buffer.from(bytes).toString('hex')));
  let source;
  rows.forEach((row, i) => {
    if (row === null) {
      source = read[i];
    } else if (row.endsWith('Email.SetFromXmlText') && source[1] === null) {
      // The e-mail writes unlabelled text as UTF-8 under its label, as it does when it reads the bytes.
      assert.deepEqual([read[i][0], read[i][3]], [source[0], source[3]], row);
    } else {
      assert.deepEqual(read[i], source, row);
    }
  });
});

test('a type that would make a part of nothing an attached message is refused by every setter, and the part stays as it was', () => {
  const setters = {
    SetHeaderField: (m, type) => m.SetHeaderField('Content-Type', type),
    AddHeaderField: (m, type) => m.AddHeaderField('Content-Type', type),
    'AddHeaderField with blanks': (m, type) => m.AddHeaderField(' Content-Type ', type),
    ContentType: (m, type) => { m.ContentType = type; return true; },
  };
  const empties = {
    'a new part': () => new quorvan.Mime(),
    'an empty text part': () => { const m = new quorvan.Mime(); m.SetHeaderField('X-Kept', '1'); m.ContentType = 'text/plain'; return m; },
    'a part of blank lines': () => { const m = new quorvan.Mime(); succeeds(m, m.SetBodyFromPlainText('\r\n\r\n')); return m; },
  };
  for (const type of ['message/rfc822', 'message/global', 'Message/RFC822; x=1', ' message/rfc822 ', '(c) message/rfc822', 'message/rfc822 (c)']) {
    for (const [setter, set] of Object.entries(setters)) {
      for (const [shape, make] of Object.entries(empties)) {
        const m = make();
        const before = [m.ContentType, m.GetMime()];
        let refusal;
        try {
          assert.equal(set(m, type), false);
          refusal = m.LastErrorText;
        } catch (error) {
          refusal = error.message;
        }
        // ContentType takes the media type alone, and refuses a value that gives parameters before anything else.
        const reason = setter === 'ContentType' && type.includes(';') ? /the media type alone, without parameters/
          : /The message to attach is empty; nothing was attached\./;
        assert.match(refusal, reason, `${setter} ${type} ${shape}`);
        assert.deepEqual([m.ContentType, m.GetMime()], before, `${setter} ${type} ${shape}`);
      }
      // A part that holds a message becomes one, as Python reads it.
      if (type !== type.trim() || type.includes('(') || (setter === 'ContentType' && type.includes(';'))) continue;
      const m = new quorvan.Mime();
      m.SetBody('From: a@example.test\r\nSubject: inner\r\n\r\nhi\r\n');
      set(m, type);
      const outer = Buffer.concat([Buffer.from('From: b@example.test\r\nMIME-Version: 1.0\r\n'), m.GetMimeBytes()]);
      const [read] = python(`
import email
m = email.message_from_bytes(bytes.fromhex(data[0]))
print(json.dumps([[m.get_content_type(), m.get_payload(0)['Subject']]]))`, [outer.toString('hex')]);
      assert.deepEqual(read, [type.split(';')[0].toLowerCase(), 'inner'], `${setter} ${type}`);
    }
  }
});

// A boundary that ends in a blank, a blank one among them, delimits parts that no reader finds (RFC 2046,
// section 5.1.1): a caller's Content-Type that gives one is refused, the part as it was, by every member that
// sets the type; an ordinary boundary is taken, and Python reads the parts.
test('a Content-Type whose boundary ends in a blank is refused by every member that sets it, the part kept', () => {
  const multipart = () => {
    const m = new quorvan.Mime();
    succeeds(m, m.NewMultipartMixed());
    for (const text of ['one', 'two']) {
      const part = new quorvan.Mime();
      succeeds(part, part.SetBodyFromPlainText(text));
      succeeds(m, m.AppendPart(part));
    }
    return m;
  };
  const untyped = () => { const m = new quorvan.Mime(); m.SetBody('--b\r\n\r\none\r\n--b--\r\n'); return m; };
  const email = () => { const e = new quorvan.Email(); e.From = 'ann@example.com'; e.Body = 'x'; return e; };
  const members = {
    'Mime.SetHeaderField': [multipart, (m, v) => m.SetHeaderField('Content-Type', v)],
    'Mime.AddHeaderField': [untyped, (m, v) => m.AddHeaderField('Content-Type', v)],
    // It takes no parameters, a boundary among them.
    'Mime.ContentType': [multipart, (m, v) => { m.ContentType = v; return true; }, /the media type alone, without parameters/],
    'Email.AddHeaderField': [email, (e, v) => (e.AddHeaderField('Content-Type', v), e.LastMethodSuccess)],
    'Email.AddHeaderField2': [email, (e, v) => (e.AddHeaderField2('Content-Type', v), e.LastMethodSuccess)],
  };
  for (const [member, [make, set, reason = /The boundary ends in a blank/]] of Object.entries(members)) {
    for (const boundary of ['" "', '"  "', '"a "', '"\t"', '"b\t"']) {
      const row = `${member} ${boundary}`;
      const object = make();
      const before = object.GetMime();
      let refusal;
      try {
        assert.equal(set(object, `multipart/mixed; boundary=${boundary}`), false, row);
        refusal = object.LastErrorText;
      } catch (error) {
        refusal = error.message;
      }
      assert.match(refusal, reason, row);
      assert.equal(object.GetMime(), before, row);
    }
  }
  const written = [];
  for (const boundary of ['ok', '"a b"', '" a"']) {
    const m = multipart();
    succeeds(m, m.SetHeaderField('Content-Type', `multipart/mixed; boundary=${boundary}`));
    written.push(m.GetMime());
  }
  const read = python(`
import email, email.policy
print(json.dumps([[p.get_content().strip() for p in email.message_from_string(t, policy=email.policy.default).iter_parts()] for t in data]))`, written);
  assert.deepEqual(read, [['one', 'two'], ['one', 'two'], ['one', 'two']]);
});

// A part holds one field of each of its content fields (RFC 2045, RFC 2183): one added again takes the place
// of the one there, as SetHeaderField does, so that the part's own reading of it, and every reader's, is the
// new one; the body is relabelled and written in the new charset or encoding. Other fields are added beside.
test('a content field added a second time replaces the first, in Mime and Email, as Python reads it', () => {
  const source = Buffer.from('From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n' +
    'Content-Transfer-Encoding: 8bit\r\nContent-Disposition: inline\r\nContent-Description: one\r\n' +
    'Content-ID: <a@example.test>\r\nX-Note: one\r\n\r\ncaf\xe9 \xe0\r\n', 'latin1');
  const members = {
    'Mime.AddHeaderField': (name, value) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(source));
      succeeds(m, m.AddHeaderField(name, value));
      return m.GetMimeBytes();
    },
    'Email.AddHeaderField2': (name, value) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(source));
      e.AddHeaderField2(name, value);
      assert.equal(e.LastMethodSuccess, true, name);
      return e.GetMimeBinary();
    },
  };
  // [field, value added, the charset that Python reads the body in]; the field is read as the one value added,
  // but for X-Note, which is added beside the one there.
  const fields = [
    ['Content-Type', 'text/plain; charset=utf-8', 'utf-8'],
    ['content-type', 'text/plain; charset=windows-1252', 'windows-1252'],
    ['Content-Transfer-Encoding', 'base64'],
    ['MIME-Version', '1.0'],
    ['Content-Disposition', 'attachment; filename=b.txt'],
    ['Content-Description', 'two'],
    ['Content-ID', '<b@example.test>'],
    ['X-Note', 'two'],
  ];
  // An e-mail's charset is the message's, which a Content-Type set or added names only where none is set: its
  // Content-Type rows are those of its setter, AddHeaderField.
  const rows = Object.entries(members).flatMap(([member, add]) => fields.filter(([name, , charset]) =>
    !(member.startsWith('Email') && charset)).map(([name, value, charset = 'iso-8859-1']) => ({
    name: `${member} ${name}`, field: name, charset, out: Buffer.from(add(name, value)).toString('hex'),
    values: name === 'X-Note' ? ['one', value] : [value],
  })));
  const read = python(`
import email
out = []
for field, h in data:
    m = email.message_from_bytes(bytes.fromhex(h))
    out.append([[v.replace('"', '') for v in m.get_all(field)], m.get_content_charset(),
                m.get_payload(decode=True).decode(m.get_content_charset(), 'replace')])
print(json.dumps(out))`, rows.map(({ field, out }) => [field, out]));
  const wrong = rows.flatMap(({ name, values, charset }, i) =>
    (JSON.stringify(read[i]) === JSON.stringify([values, charset, 'café à\r\n']) ? [] : [`${name}: ${JSON.stringify(read[i])}`]));
  assert.deepEqual(wrong, []);
});

// A NUL is a character of UTF-8 text: the e-mail keeps it, whether or not a part before names a charset, and
// every writer gives the body back in the bytes that came, read again by its own loader and again written.
test('a NUL in a text body comes back in the bytes that came from every Email writer, as Python reads them', () => {
  const withNul = Buffer.from([0x61, 0x00, 0x62, 0x0d, 0x0a]);
  const binary = Buffer.from('89504e470d0a1a0a0000000d49484452fffe00610d0a', 'hex');
  const shapes = [['text/plain; charset=utf-8', withNul], ['text/html; charset=utf-8', withNul],
    ['text/plain', binary], ['text/html', binary]];
  const email = (load) => (input) => {
    const e = new quorvan.Email();
    succeeds(e, load(e, input));
    return e;
  };
  const pairs = {
    'GetMimeBinary, SetFromMimeBytes': [(e) => e.GetMimeBinary(), email((e, b) => e.SetFromMimeBytes(b))],
    'GetMime, SetFromMimeText': [(e) => e.GetMime(), email((e, t) => e.SetFromMimeText(t))],
    'GetMimeSb, SetFromMimeSb': [(e) => {
      const sb = new quorvan.StringBuilder();
      succeeds(e, e.GetMimeSb(sb));
      return sb;
    }, email((e, sb) => e.SetFromMimeSb(sb))],
    'GetMimeBd, SetFromMimeBd': [(e) => {
      const bd = new quorvan.BinData();
      succeeds(e, e.GetMimeBd(bd));
      return bd;
    }, email((e, bd) => e.SetFromMimeBd(bd))],
    'SaveEml, LoadEml': [(e) => {
      const path = folder.path(`nul-${++count}.eml`);
      succeeds(e, e.SaveEml(path));
      return path;
    }, email((e, path) => e.LoadEml(path))],
  };
  const made = [];
  const rows = [];
  for (const [type, body] of shapes) {
    const leaf = `Content-Type: ${type}\r\nContent-Transfer-Encoding: base64\r\n\r\n${body.toString('base64')}\r\n`;
    for (const nested of [false, true]) {
      const source = 'From: a@example.test\r\nMIME-Version: 1.0\r\n' + (nested
        ? `Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b\r\n${leaf}--b--\r\n`
        : leaf);
      made.push(Buffer.from(source));
      rows.push(null);
      for (const [pair, [write, load]] of Object.entries(pairs)) {
        // Twice round: what the writer labels is read again as the loader reads any message.
        let e = email((x, s) => x.SetFromMimeBytes(Buffer.from(s)))(source);
        for (let hop = 0; hop < 2; hop++) e = load(write(e));
        made.push(e.GetMimeBinary());
        rows.push(`${type} ${nested ? 'nested' : 'top'} ${pair}`);
      }
    }
  }
  const read = python(`
import email
out = []
for raw in data:
    m = email.message_from_bytes(bytes.fromhex(raw))
    p = [x for x in m.walk() if not x.is_multipart()][-1]
    out.append(p.get_payload(decode=True).hex())
print(json.dumps(out))`, made.map((bytes) => bytes.toString('hex')));
  let source;
  rows.forEach((row, i) => {
    if (row === null) source = read[i];
    else assert.equal(read[i], source, row);
  });
});

// A part without a Content-Type is text/plain: with 8-bit bytes that are not UTF-8 it is read as Latin-1 by the
// text forms, as a text/plain part under no charset is, and LoadMime gives back that text, as Python reads it.
test('an 8-bit body without a Content-Type is text in the text forms, read as Latin-1 like unlabelled text/plain', () => {
  const body = Buffer.from('a3f364bc0d0a', 'hex');
  const forms = {
    GetMime: (m) => m.GetMime(),
    GetMimeSb: (m) => {
      const sb = new quorvan.StringBuilder();
      return m.GetMimeSb(sb) ? sb.GetAsString() : null;
    },
  };
  const made = [];
  const rows = [];
  for (const label of ['', 'Content-Type: text/plain\r\n']) {
    const leaf = Buffer.concat([Buffer.from(`${label}Content-Transfer-Encoding: 8bit\r\n\r\n`), body]);
    for (const nested of [false, true]) {
      const source = nested
        ? Buffer.concat([Buffer.from('MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n'), leaf, Buffer.from('--b--\r\n')])
        : Buffer.concat([Buffer.from('MIME-Version: 1.0\r\n'), leaf]);
      made.push(source);
      rows.push(null);
      for (const [form, text] of Object.entries(forms)) {
        const row = `${label ? 'text/plain' : 'no Content-Type'} ${nested ? 'nested' : 'top'} ${form}`;
        const m = mimeOf(source);
        const written = text(m);
        assert.notEqual(written, null, `${row}: ${m.LastErrorText}`);
        const again = new quorvan.Mime();
        succeeds(again, again.LoadMime(written));
        made.push(again.GetMimeBytes());
        rows.push(row);
      }
    }
  }
  const read = python(`
import email
out = []
for raw in data:
    p = [x for x in email.message_from_bytes(bytes.fromhex(raw)).walk() if not x.is_multipart()][-1]
    b = p.get_payload(decode=True)
    try:
        out.append(b.decode(p.get_content_charset() or 'utf-8'))
    except UnicodeDecodeError:
        out.append(b.decode('latin-1'))
print(json.dumps(out))`, made.map((bytes) => Buffer.from(bytes).toString('hex')));
  let source;
  rows.forEach((row, i) => {
    if (row === null) source = read[i];
    else assert.equal(read[i], source, row);
  });
});

// ContentType is the media type alone: a value that gives parameters would be written as part of the type, beside
// the part's own (a second boundary, a second charset), and readers would take other values. It is refused, at
// the top and in a part, and the part stays as it was; the type alone is taken, and Python reads one boundary.
test('ContentType refuses a value that gives parameters, the part kept, and takes a media type alone', () => {
  const shapes = {
    'a multipart at the top': () => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMime('Content-Type: multipart/mixed; boundary="zz"\r\n\r\n--zz\r\nContent-Type: text/plain\r\n\r\none\r\n' +
        '--zz\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--zz--\r\n'));
      return [m, m];
    },
    'a multipart in a part': () => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMime('Content-Type: multipart/mixed; boundary="top"\r\n\r\n--top\r\nContent-Type: multipart/mixed; boundary="zz"\r\n\r\n' +
        '--zz\r\nContent-Type: text/plain\r\n\r\none\r\n--zz\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--zz--\r\n\r\n--top--\r\n'));
      return [m, m.GetPart(0)];
    },
    'a text leaf': () => {
      const m = new quorvan.Mime();
      succeeds(m, m.SetBodyFromPlainText('one'));
      return [m, m];
    },
  };
  for (const value of ['multipart/mixed; boundary=""', 'multipart/mixed; boundary=zz', 'text/plain; charset=x', 'multipart/alternative;',
    'text/plain charset=x', 'multipart/mixed (c); boundary=zz']) {
    for (const [shape, make] of Object.entries(shapes)) {
      const [root, part] = make();
      const before = [part.ContentType, part.Boundary, root.GetMime()];
      assert.throws(() => { part.ContentType = value; }, (error) => error instanceof RangeError &&
        /the media type alone, without parameters/.test(error.message), `${value}, ${shape}`);
      assert.deepEqual([part.ContentType, part.Boundary, root.GetMime()], before, `${value}, ${shape}`);
    }
  }
  const rows = [];
  const made = [];
  for (const [value, type] of [['multipart/alternative', 'multipart/alternative'], [' Multipart/Related ', 'multipart/related'],
    ['multipart/digest', 'multipart/digest']]) {
    for (const [shape, make] of Object.entries(shapes)) {
      if (shape === 'a text leaf') continue;
      const [root, part] = make();
      part.ContentType = value;
      rows.push([`${value}, ${shape}`, type]);
      made.push(root.GetMime());
    }
  }
  const read = python(`
import email, re
out = []
for raw in data:
  m = email.message_from_string(raw)
  p = m.get_payload(0) if m.get_boundary() == 'top' else m
  out.append([p.get_content_type(), len(re.findall('boundary', p['Content-Type'], re.I)), p.get_boundary(), [q.get_payload().strip() for q in p.get_payload()]])
print(json.dumps(out))`, made);
  read.forEach((got, i) => assert.deepEqual(got, [rows[i][1], 1, 'zz', ['one', 'two']], rows[i][0]));
});

// A multipart whose boundary divides none of its body keeps that body as it came: under a base64 or
// quoted-printable label it is the encoded text once, through every writer and reload, as Python reads it
// (a multipart's body is not decoded there), whether it was received so or a text part was re-typed so.
test('a multipart that its boundary does not divide is encoded once under its label, through every writer and reload', () => {
  const head = (encoding) => 'From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="qq"\r\n' +
    `Content-Transfer-Encoding: ${encoding}\r\n\r\n`;
  const bodies = { base64: 'anVzdCB0ZXh0\r\n', 'quoted-printable': 'just =3D text, caf=C3=A9\r\n' };
  const nestedIn = (text) => 'From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="oo"\r\n\r\n' +
    `--oo\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--oo\r\n${text.replace(/^From: .*\r\nMIME-Version: 1\.0\r\n/, '')}\r\n--oo--\r\n`;
  // Each path: a loader and the writer that goes with it.
  const paths = {
    'Mime bytes': (bytes) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(bytes)); return m.GetMimeBytes(); },
    'Mime text': (bytes) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMime(bytes.toString('latin1'))); return Buffer.from(m.GetMime(), 'latin1'); },
    'Email bytes': (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e.GetMimeBinary(); },
    'Email text': (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(bytes.toString('latin1'))); return Buffer.from(e.GetMime(), 'latin1'); },
  };
  // Each source: its first form, and the body text that Python must read in the undivided multipart.
  const sources = [];
  for (const [encoding, body] of Object.entries(bodies)) {
    sources.push([`received ${encoding}`, Buffer.from(head(encoding) + body), body]);
    sources.push([`received ${encoding}, nested`, Buffer.from(nestedIn(head(encoding) + body)), body]);
    const leaf = 'From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n' +
      `Content-Transfer-Encoding: ${encoding}\r\n\r\n${body}`;
    const retypes = {
      ContentType: (m) => { m.ContentType = 'multipart/mixed'; return m.LastMethodSuccess; },
      SetHeaderField: (m) => m.SetHeaderField('Content-Type', 'multipart/mixed; boundary="qq"'),
      'RemoveHeaderField and AddHeaderField': (m) => (m.RemoveHeaderField('Content-Type', true), m.AddHeaderField('Content-Type', 'multipart/mixed; boundary="qq"')),
    };
    for (const [member, retype] of Object.entries(retypes)) {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(Buffer.from(leaf)));
      succeeds(m, retype(m));
      sources.push([`${encoding} text re-typed by Mime.${member}`, m.GetMimeBytes(), null]);
    }
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.from(leaf)));
    succeeds(e, e.AddHeaderField('Content-Type', 'multipart/mixed; boundary="qq"'));
    sources.push([`${encoding} text re-typed by Email.AddHeaderField`, e.GetMimeBinary(), null]);
  }
  const written = [];
  for (const [row, bytes, body] of sources) {
    for (const [path, write] of Object.entries(paths)) {
      const once = write(bytes);
      const twice = write(once);
      assert.equal(write(twice).toString('latin1'), twice.toString('latin1'), `${row}, ${path}: a reload changes it`);
      assert.equal(twice.toString('latin1'), once.toString('latin1'), `${row}, ${path}: a reload changes it`);
      written.push([`${row}, ${path}`, bytes.toString('latin1'), twice.toString('latin1'), body]);
    }
  }
  // Python reads the same body text in what came and in what was written twice.
  const read = python(`
import email
def undivided(text):
    m = email.message_from_bytes(text.encode('latin-1'))
    while m.is_multipart() and m.get_boundary() == 'oo':
        m = m.get_payload()[1]
    p = m.get_payload()
    return p if isinstance(p, str) else None
print(json.dumps([[undivided(a), undivided(b)] for _, a, b, _ in data]))`, written);
  read.forEach(([came, wrote], i) => {
    const [row, , , body] = written[i];
    assert.equal(wrote?.replace(/\r?\n/g, ''), came?.replace(/\r?\n/g, ''), row);
    if (body !== null) assert.equal(came.replace(/\r?\n/g, ''), body.replace(/\r?\n/g, ''), row);
  });
});

// Under a charset other than UTF-8 a NUL is one more character: 8-bit text that holds one is read in the
// charset it names, as it is under base64, and every writer gives back its bytes under its label.
test('8-bit text with a NUL under a charset other than UTF-8 comes back in its bytes and label from every writer', () => {
  const bodies = {
    'Latin-1': Buffer.from([0x61, 0x00, 0x62, 0x20, 0x63, 0x61, 0x66, 0xe9, 0x0d, 0x0a]),
    'UTF-8 bytes': Buffer.from('a\u0000b caf\u00e9 \u017c\u00f3\u0142w\r\n'),
  };
  const writers = {
    'Mime.GetMimeBytes': (bytes) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(bytes)); return m.GetMimeBytes(); },
    'Mime.GetMime': (bytes) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(bytes));
      const again = new quorvan.Mime();
      succeeds(again, again.LoadMime(m.GetMime()));
      return again.GetMimeBytes();
    },
    'Email.GetMimeBinary': (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e.GetMimeBinary(); },
    'Email.GetMime': (bytes) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(bytes));
      const again = new quorvan.Email();
      succeeds(again, again.SetFromMimeText(e.GetMime()));
      return again.GetMimeBinary();
    },
  };
  const rows = [];
  for (const [name, body] of Object.entries(bodies)) {
    for (const charset of ['iso-8859-1', 'windows-1252', 'iso-8859-2', 'us-ascii']) {
      const leaf = (text) => Buffer.concat([Buffer.from(`Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), text]);
      for (const nested of [false, true]) {
        const source = (text) => Buffer.concat([Buffer.from('From: a@example.test\r\nMIME-Version: 1.0\r\n'), nested
          ? Buffer.concat([Buffer.from('Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b\r\n'), leaf(text), Buffer.from('\r\n--b--\r\n')])
          : leaf(text)]);
        for (const [writer, write] of Object.entries(writers)) {
          // The text forms carry the NUL quoted-printable, and such a body labelled iso-8859-1 with bytes of
          // the C1 range (or us-ascii, read as it) may be read again as windows-1252, as a quoted-printable body is.
          const reread = writer.endsWith('GetMime') && ['iso-8859-1', 'us-ascii'].includes(charset) && body.some((byte) => byte >= 0x80 && byte <= 0x9f);
          // Email's text form keeps the label too, 8-bit bytes under us-ascii among them, and carries the bytes
          // quoted-printable.
          const labels = reread ? [charset, 'windows-1252'] : [charset];
          rows.push([`${name} under ${charset}, ${nested ? 'nested' : 'top'}: ${writer}`, labels, body.toString('hex'),
            write(source(body)).toString('hex')]);
        }
      }
    }
  }
  const read = python(`
import email
out = []
def leaf(raw):
    return [x for x in email.message_from_bytes(bytes.fromhex(raw)).walk() if not x.is_multipart()][-1]
for row, labels, body, raw in data:
    p = leaf(raw)
    out.append([p.get_param('charset'), p.get_payload(decode=True).hex()])
print(json.dumps(out))`, rows);
  rows.forEach(([row, labels, body], i) => {
    assert.ok(labels.includes(read[i][0]), `${row}: labelled ${read[i][0]}`);
    assert.equal(read[i][1], body, row);
  });
});

// A string crosses to JavaScript whole: each reader of a body gives a NUL of its text as a NUL, as Python
// reads the part, whatever the shape of the message that holds it.
test('every text reader of Email gives a body with a NUL whole, as Python reads it', () => {
  const text = 'a\u0000b caf\u00e9\r\n';
  const leaf = (type) => `Content-Type: ${type}; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${text}`;
  const shapes = {
    'one part': leaf('text/plain'),
    'mixed, first part': 'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n' + leaf('text/plain') + '--b--\r\n',
    alternative: 'Content-Type: multipart/alternative; boundary="b"\r\n\r\n--b\r\n' + leaf('text/plain') +
      '--b\r\n' + leaf('text/html') + '--b--\r\n',
    'HTML only': leaf('text/html'),
  };
  const readers = {
    Body: (e) => e.Body,
    GetPlainTextBody: (e) => e.GetPlainTextBody(),
    GetHtmlBody: (e) => e.GetHtmlBody(),
    'GetAlternativeBodyByContentType text/plain': (e) => e.GetAlternativeBodyByContentType('text/plain'),
  };
  const sources = Object.values(shapes).map((shape) => `From: a@example.test\r\nMIME-Version: 1.0\r\n${shape}`);
  const wanted = python(`
import email
def first(s):
    return [p for p in email.message_from_bytes(s.encode('utf-8')).walk() if not p.is_multipart()][0]
print(json.dumps([first(s).get_payload(decode=True).decode('utf-8') for s in data]))`, sources);
  Object.keys(shapes).forEach((shape, i) => {
    assert.ok(wanted[i].includes('\u0000'), shape);
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.from(sources[i])));
    for (const [reader, read] of Object.entries(readers)) {
      const got = read(e);
      // A reader that finds no body of its type gives null.
      if (got === null) continue;
      assert.equal(got, wanted[i], `${shape}: ${reader}`);
    }
  });
});

// The 8-bit body of a multipart that its boundary does not divide is written in the bytes that came and read as
// text as the loader read it: in the charset it names, Latin-1 for want of one.
test('Email.Body of a multipart that its boundary does not divide is its text as read, its bytes kept', () => {
  const rows = [
    ['no charset', '', Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x0d, 0x0a]), 'café\r\n'],
    ['iso-8859-2', '; charset=iso-8859-2', Buffer.from([0xa3, 0xf3, 0x64, 0xbc, 0x0d, 0x0a]), 'Łódź\r\n'],
    ['UTF-8 bytes', '', Buffer.from('żółw\r\n'), 'żółw\r\n'],
    // Under a transfer encoding, the decoded bytes are read alike.
    ['quoted-printable, no charset', '', Buffer.from('caf=E9\r\n'), 'café\r\n', 'quoted-printable'],
    ['base64, no charset', '', Buffer.from('Y2Fm6Q0K\r\n'), 'café\r\n', 'base64'],
  ];
  for (const [row, parameter, body, text, encoding] of rows) {
    const label = encoding ? `Content-Transfer-Encoding: ${encoding}\r\n` : '';
    const source = Buffer.concat([Buffer.from('From: a@example.test\r\nMIME-Version: 1.0\r\n' +
      `Content-Type: multipart/mixed; boundary="qq"${parameter}\r\n${label}\r\n`), body]);
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(source));
    assert.equal(e.Body, text, `${row}: Body`);
    assert.ok(e.GetMimeBinary().includes(body), `${row}: the bytes that came`);
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(source));
    assert.equal(m.GetBodyDecoded(), text, `${row}: Mime`);
  }
});

// A caller's file name is text that a header reads as it does a received one: what reads as an encoded word is
// decoded once, when it is set, so the getter, our reload and Python's email read the same name, whichever
// setter took it; ordinary names, long ones in RFC 2231 pieces among them, are kept as given.
test('a file name given to any setter reads the same in its getter, a reload and Python, words decoded once', () => {
  const long = 'Übersicht der Jahresergebnisse für das Geschäftsjahr 2026 (endgültig, zweite Fassung).txt';
  const names = [['=?utf-8?Q?A?=.txt', 'A.txt'], ['é =?utf-8?Q?=41?=.txt', 'é A.txt'], ['plain.txt'], ['résumé.txt'], [long]];
  const email = (name) => {
    const e = Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: 's', Body: 'x' });
    succeeds(e, e.AddTo('', 'b@example.test'));
    if (name !== undefined) succeeds(e, e.AddStringAttachment(name, 'data'));
    return e;
  };
  const emailRead = (e) => [e.GetAttachmentFilename(0), e.GetAttachmentAttr(0, 'Content-Type', 'name')];
  const reloaded = (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; };
  const entity = (set) => {
    const m = new quorvan.Mime();
    succeeds(m, m.NewMultipartMixed());
    const part = new quorvan.Mime();
    succeeds(part, part.SetBody('data'));
    part.ContentType = 'application/octet-stream';
    set(part);
    succeeds(m, m.AppendPart(part));
    return [part, m.GetMimeBytes()];
  };
  // A file's own name comes back with its own extension.
  const asGiven = (name) => name.replace(/\.bin$/, '.txt');
  // [what the setter names: filename, name or both] -> [getter's names, written bytes]
  const setters = {
    'Email.AddStringAttachment': [['filename', 'name'], (name) => { const e = email(name); return [emailRead(e), e.GetMimeBinary()]; }],
    'Email.SetAttachmentFilename': [['filename'], (name) => {
      const e = email('t.txt');
      succeeds(e, e.SetAttachmentFilename(0, name));
      return [[e.GetAttachmentFilename(0)], e.GetMimeBinary()];
    }],
    'Email XML round': [['filename', 'name'], (name) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromXmlText(email(name).GetXml()));
      return [emailRead(e), e.GetMimeBinary()];
    }],
    'Mime.Filename': [['filename'], (name) => {
      const [part, bytes] = entity((p) => { p.Disposition = 'attachment'; p.Filename = name; });
      return [[part.Filename], bytes];
    }],
    'Mime.Name': [['name'], (name) => {
      const [part, bytes] = entity((p) => { p.Name = name; });
      return [[part.Name], bytes];
    }],
    'Mime.SetBodyFromFile': [['filename', 'name'], (name) => {
      const path = folder.write(name.replace(/\.txt$/, '.bin'), 'data');
      const [part, bytes] = entity((p) => succeeds(p, p.SetBodyFromFile(path)));
      return [[part.Filename, part.Name].map(asGiven), bytes];
    }],
  };
  const rows = [];
  for (const [given, want = given] of names) {
    for (const [setter, [fields, go]] of Object.entries(setters)) {
      const row = `${setter} ${given}`;
      const [got, bytes] = go(given);
      assert.deepEqual(got, fields.map(() => want), row);
      const again = reloaded(bytes);
      const [filename, name] = emailRead(again).map((n) => n && asGiven(n));
      assert.deepEqual(fields.map((f) => (f === 'filename' ? filename : name)), fields.map(() => want), `${row}, read again`);
      rows.push({ row, want, fields, hex: Buffer.from(bytes).toString('hex') });
    }
  }
  const read = python(`
import email, email.policy
out = []
for r in data:
    m = email.message_from_bytes(bytes.fromhex(r['hex']), policy=email.policy.default)
    leaf = [p for p in m.walk() if not p.is_multipart()][-1]
    out.append([leaf.get_filename() if f == 'filename' else leaf.get_param('name') for f in r['fields']])
print(json.dumps(out))`, rows);
  read.forEach((got, i) => assert.deepEqual(got.map(asGiven), rows[i].fields.map(() => rows[i].want), rows[i].row));
});

// A received name is held decoded: one whose text reads as an encoded word keeps that text when its field is
// written again, by Mime or by Email, through a change of the Content-Type or its charset, the removal of
// paths, a setter given the name again, or an e-mail that makes a lone attachment a part, and every reader
// reads it; ordinary names read as they did.
test('a received file name whose text reads as an encoded word keeps it through every member that rewrites its field', () => {
  const literal = '=?utf-8?Q?=41?=.txt';
  const long = 'Übersicht der Jahresergebnisse für das Geschäftsjahr 2026 (endgültig, zweite Fassung).txt';
  const word = (text) => `"=?utf-8?B?${Buffer.from(text).toString('base64')}?="`;
  const extended = (text) => `*=utf-8''${encodeURIComponent(text)}`;
  // [the parameters' text after their names, as received, given a path first; what reads]
  const names = [
    [(path) => `=${word(path + literal)}`, literal],
    [(path) => `="${path}plain.txt"`, 'plain.txt'],
    [(path) => `="${path}résumé.txt"`, 'résumé.txt'],
    [(path) => extended(`${path}résumé.txt`), 'résumé.txt'],
    [(path) => `=${word(path + long)}`, long],
    [(path) => `="=?utf-8?Q?${path}r=C3=A9sum=C3=A9.txt?="`, 'résumé.txt'],
  ];
  const part = (type, name) => `Content-Type: ${type}; name${name}\r\nContent-Disposition: attachment; filename${name}\r\n\r\nfile\r\n`;
  const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const single = (name) => Buffer.from(head + part('application/octet-stream', name));
  const multi = (name, type = 'text/plain; charset=us-ascii') => Buffer.from(`${head}Content-Type: multipart/mixed; boundary="zz"\r\n\r\n` +
    `--zz\r\nContent-Type: text/plain\r\n\r\nbody\r\n--zz\r\n${part(type, name)}--zz--\r\n`);
  const loaded = (b) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(b)); return m; };
  const email = (b) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(b)); return e; };
  const mimeRead = (m) => [[m.Filename, m.Name], m.GetMimeBytes()];
  const emailRead = (e) => [[e.GetAttachmentFilename(0), e.GetAttachmentAttr(0, 'Content-Type', 'name')], e.GetMimeBinary()];
  // member -> [whether its name holds a path, which the member drops, and Email's Content-Type keeps; the
  // member, given the name's parameter text, giving the getters' names and the bytes written]
  const members = {
    'Mime.Charset': [false, (n) => { const m = loaded(single(n(''))); m.Charset = 'utf-8'; return mimeRead(m); }],
    'Mime.ContentType': [false, (n) => { const m = loaded(single(n(''))); m.ContentType = 'application/pdf'; return mimeRead(m); }],
    'Email.SetFromMimeBytes of a lone attachment': [false, (n) => emailRead(email(single(n(''))))],
    'Email.RemoveAttachmentPaths of a lone attachment': [true, (n) => { const e = email(single(n('dir/'))); e.RemoveAttachmentPaths(); return emailRead(e); }],
    'Email.RemoveAttachmentPaths': [true, (n) => { const e = email(multi(n('dir/'))); e.RemoveAttachmentPaths(); return emailRead(e); }],
    'Email.SetAttachmentCharset': [false, (n) => { const e = email(multi(n(''))); succeeds(e, e.SetAttachmentCharset(0, 'utf-8')); return emailRead(e); }],
    'Email.Charset': [false, (n) => { const e = email(multi(n(''))); e.Charset = 'iso-8859-1'; return emailRead(e); }],
    'Email.SetAttachmentCharset, GetXml, SetFromXmlText': [false, (n) => {
      const e = email(multi(n('')));
      succeeds(e, e.SetAttachmentCharset(0, 'utf-8'));
      const again = new quorvan.Email();
      succeeds(again, again.SetFromXmlText(e.GetXml()));
      return emailRead(again);
    }],
    'Mime.Charset, GetXml, LoadXml': [false, (n) => {
      const m = loaded(single(n('')));
      m.Charset = 'utf-8';
      const again = new quorvan.Mime();
      succeeds(again, again.LoadXml(m.GetXml()));
      return mimeRead(again);
    }],
    'Email.SetAttachmentFilename given the name as a word': [false, (n) => {
      const e = email(multi(n('')));
      succeeds(e, e.SetAttachmentFilename(0, word(e.GetAttachmentFilename(0)).slice(1, -1)));
      succeeds(e, e.SetAttachmentCharset(0, 'utf-8'));
      return emailRead(e);
    }],
    'Email.AddStringAttachment given the name as a word': [false, (n) => {
      const e = Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: 's', Body: 'x' });
      succeeds(e, e.AddStringAttachment(word(email(multi(n(''))).GetAttachmentFilename(0)).slice(1, -1), 'data'));
      succeeds(e, e.SetAttachmentCharset(0, 'utf-8'));
      return emailRead(e);
    }],
  };
  const rows = [];
  for (const [name, want] of names) {
    for (const [member, [path, go]] of Object.entries(members)) {
      const row = `${member} | ${name('')}`;
      const [got, bytes] = go(name);
      const wants = [want, path && member.startsWith('Email') ? `dir/${want}` : want];
      assert.deepEqual(got, wants, row);
      rows.push({ row, wants, hex: Buffer.from(bytes).toString('hex') });
    }
  }
  const read = python(`
import email, email.policy
out = []
for r in data:
    leaf = [p for p in email.message_from_bytes(bytes.fromhex(r['hex']), policy=email.policy.default).walk() if not p.is_multipart()][-1]
    out.append([leaf.get_filename(), leaf['Content-Type'].params.get('name')])
print(json.dumps(out))`, rows);
  read.forEach((got, i) => assert.deepEqual(got, rows[i].wants, rows[i].row));
  // Our own reader reads what the others read.
  rows.forEach(({ row, wants, hex }) => assert.deepEqual(emailRead(email(Buffer.from(hex, 'hex')))[0], wants, `${row}, read again`));
});

// A charset set on a part of no type makes it text/plain, whichever of Charset and the body comes first, so
// its field names a type and its text goes in that charset.
test('a charset set on a part of no type makes it text in that charset, as Python reads it', () => {
  const rows = [];
  for (const charset of ['windows-1252', 'iso-8859-1', 'utf-8', 'koi8-r', 'shift_jis']) {
    const text = { 'koi8-r': 'привет', shift_jis: '日本' }[charset] ?? 'café';
    const first = new quorvan.Mime();
    first.Charset = charset;
    first.SetBody(text);
    const after = new quorvan.Mime();
    after.SetBody(text);
    after.Charset = charset;
    for (const mime of [first, after]) rows.push([charset, text, mime.GetMimeBytes().toString('latin1')]);
  }
  const read = python(
    `
import email, email.policy
out = []
for m in data:
    e = email.message_from_bytes(m.encode('latin-1'), policy=email.policy.default)
    out.append([e.get_content_type(), e.get_content_charset(), e.get_content()])
print(json.dumps(out))`,
    rows.map(([, , bytes]) => bytes),
  );
  assert.deepEqual(
    read,
    rows.map(([charset, text]) => ['text/plain', charset, text]),
  );
  for (const [, , bytes] of rows) assert.doesNotMatch(bytes, /Content-Type: ;/);
  // No name is the ANSI code page, and makes the part text as a name does.
  for (const name of ['', ' ']) {
    const blank = new quorvan.Mime();
    blank.Charset = name;
    blank.SetBody('café €');
    assert.equal(blank.GetMimeBytes().toString('latin1').split('\r\n')[0], 'Content-Type: text/plain; charset=windows-1252; format=flowed');
    assert.equal(blank.GetMimeBytes().subarray(-6).toString('latin1'), 'café \x80');
  }
});

// A file name whose text reads as an encoded word goes in a word of its own under every charset, so that its
// readers decode it once, to that text.
test('a file name whose text reads as an encoded word reads back as itself under every charset of the message', () => {
  const name = '=?utf-8?Q?x?=.txt';
  const charsets = ['koi8-r', 'gbk', 'shift_jis', 'utf-16le', 'big5', 'euc-kr', 'iso-2022-jp', 'us-ascii', 'utf-8', 'windows-1252'];
  const written = charsets.map((charset) => {
    const email = new quorvan.Email();
    Object.assign(email, { From: 'a@example.org', Charset: charset, Body: 'x' });
    succeeds(email, email.AddStringAttachment('=?utf-8?Q?=3D=3Futf-8=3FQ=3Fx=3F=3D?=.txt', 'd'));
    assert.equal(email.GetAttachmentFilename(0), name, charset);
    const again = new quorvan.Email();
    succeeds(again, again.SetFromMimeBytes(email.GetMimeBinary()));
    assert.equal(again.GetAttachmentFilename(0), name, charset);
    return email.GetMimeBinary().toString('latin1');
  });
  const read = python(
    `
import email, email.policy
print(json.dumps([[p.get_filename() for p in email.message_from_bytes(m.encode('latin-1'), policy=email.policy.default).iter_attachments()] for m in data]))`,
    written,
  );
  assert.deepEqual(read, charsets.map(() => [name]));
});
