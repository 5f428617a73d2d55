'use strict';

// LastMethodSuccess reports every failure, whatever the member's result: a check that could not run fails.
// One that ran gives its answer as its result; the flag is then true, or the result for the checks that store it.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');
const { closedPort, generateKeyPair, quorvan, tempFolder } = require('../support');

const { BinData, Jws, Rsa } = quorvan;
const message = Buffer.from('Attack at dawn');
const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });

function hs256(key, claims) {
  const input = `${Buffer.from('{"alg":"HS256"}').toString('base64url')}.${Buffer.from(claims).toString('base64url')}`;
  return `${input}.${crypto.createHmac('sha256', key).update(input).digest('base64url')}`;
}

test('a signature check that could not run fails, and one that ran keeps its answer', () => {
  const keyed = new Rsa();
  assert.ok(keyed.ImportPublicKey(publicKey.export({ type: 'spki', format: 'pem' })));
  const signature = crypto.sign('sha256', message, privateKey);
  const forged = crypto.sign('sha256', Buffer.from('Attack at dusk'), privateKey);
  const bd = (bytes) => {
    const data = new BinData();
    data.AppendBinary(bytes);
    return data;
  };

  const token = hs256('the key', '{"n":1}');
  const jws = (key) => {
    const object = new Jws();
    if (key) assert.ok(object.SetMacKey(0, key, 'ascii'));
    assert.ok(object.LoadJws(token));
    return object;
  };

  // A time stamp by openssl: as it is, with a byte of its signed content or of its SignerInfo flipped, and
  // checked against another authority; and replies that give a status in place of a token.
  const { makeAuthority } = require('../pki/cms/support');
  const { makeSelfSigned } = require('../support/certificates');
  const { identity, configPath } = makeAuthority();
  const stampFolder = tempFolder();
  const { run } = require('../support');
  const query = stampFolder.write('query', run('openssl', ['ts', '-query', '-digest', 'aa'.repeat(32), '-sha256', '-cert', '-no_nonce']));
  const stamp = run('openssl', ['ts', '-reply', '-config', configPath, '-queryfile', query]);
  const stampWith = (bytes) => bd(bytes);
  const imprintAt = stamp.indexOf(Buffer.alloc(32, 0xaa));
  const stampFlipped = (at) => {
    const copy = Buffer.from(stamp);
    copy[at] ^= 1;
    return copy;
  };
  const statusReply = (status) => Buffer.from([0x30, 0x05, 0x30, 0x03, 0x02, 0x01, status]);
  const http = () => new quorvan.Http();
  assert.ok(imprintAt > 0);

  for (const [label, object, call, result, success] of [
    // Bytes that the charset rejects are the answer, as the valid ones are.
    ['Charset.VerifyData, valid UTF-8', new quorvan.Charset(), (o) => o.VerifyData('utf-8', Buffer.from('Grüße')), true, true],
    ['Charset.VerifyData, C3 28 in UTF-8', new quorvan.Charset(), (o) => o.VerifyData('utf-8', Buffer.from([0xc3, 0x28])), false, true],
    ['Charset.VerifyFile, C3 28 in UTF-8', new quorvan.Charset(), (o) => o.VerifyFile('utf-8', stampFolder.write('bad.txt', Buffer.from([0xc3, 0x28]))), false, true],
    ['Http.VerifyTimestampReply, the token', http(), (o) => o.VerifyTimestampReply(stampWith(stamp), identity.cert()), 0, true],
    ['Http.VerifyTimestampReply, its signed content changed', http(), (o) => o.VerifyTimestampReply(stampWith(stampFlipped(imprintAt)), identity.cert()), -2, false],
    ['Http.VerifyTimestampReply, its signature changed', http(), (o) => o.VerifyTimestampReply(stampWith(stampFlipped(stamp.length - 10)), identity.cert()), -2, false],
    ['Http.VerifyTimestampReply, another authority', http(), (o) => o.VerifyTimestampReply(stampWith(stamp), makeSelfSigned('/CN=Other TSA').cert()), -2, false],
    ['Http.VerifyTimestampReply, rejection', http(), (o) => o.VerifyTimestampReply(stampWith(statusReply(2)), identity.cert()), 2, true],
    ['Http.VerifyTimestampReply, waiting', http(), (o) => o.VerifyTimestampReply(stampWith(statusReply(3)), identity.cert()), 3, true],
    ['Http.VerifyTimestampReply, revocationWarning', http(), (o) => o.VerifyTimestampReply(stampWith(statusReply(4)), identity.cert()), 4, true],
    ['Http.VerifyTimestampReply, revocationNotification', http(), (o) => o.VerifyTimestampReply(stampWith(statusReply(5)), identity.cert()), 5, true],
    ['Http.VerifyTimestampReply, not a reply', http(), (o) => o.VerifyTimestampReply(stampWith(Buffer.from('junk')), identity.cert()), -1, false],
    ['Rsa without a key', new Rsa(), (rsa) => rsa.VerifyBytes(message, 'sha256', signature), false, false],
    ['Rsa, the wrong hash name', keyed, (rsa) => rsa.VerifyBytes(message, 'sha999', signature), false, false],
    ['Rsa, a forged signature', keyed, (rsa) => rsa.VerifyBytes(message, 'sha256', forged), false, true],
    ['Rsa, the signature', keyed, (rsa) => rsa.VerifyBytes(message, 'sha256', signature), true, true],
    ['Rsa.VerifyBd, a forged signature', keyed, (rsa) => rsa.VerifyBd(bd(message), 'sha256', bd(forged)), false, false],
    // Jws.Validate's result is all its answer, -1 included.
    ['Jws without a key', jws(), (object) => object.Validate(0), -1, true],
    ['Jws, index -1', jws('the key'), (object) => object.Validate(-1), -1, true],
    ['Jws, another key', jws('not the key'), (object) => object.Validate(0), 0, true],
    ['Jws, the key', jws('the key'), (object) => object.Validate(0), 1, true],
    // So are these XmlDSig members' results, a reference or an index that is not there included.
    ['XmlDSig.IsReferenceExternal, nothing loaded', new quorvan.XmlDSig(), (o) => o.IsReferenceExternal(0), false, true],
    ['XmlDSig.SetRefDataBd, index 101', new quorvan.XmlDSig(), (o) => o.SetRefDataBd(101, new BinData()), false, true],
    ['XmlDSig.SetRefDataFile, index -1', new quorvan.XmlDSig(), (o) => o.SetRefDataFile(-1, __filename), false, true],
    ['XmlDSig.SetRefDataSb, index 101', new quorvan.XmlDSig(), (o) => o.SetRefDataSb(101, new quorvan.StringBuilder(), ''), false, true],
    ['XmlDSig.SetRefDataBd, index 100', new quorvan.XmlDSig(), (o) => o.SetRefDataBd(100, new BinData()), true, true],
  ]) {
    object.LastMethodSuccess = !success;
    assert.deepEqual([call(object), object.LastMethodSuccess], [result, success], label);
    if (label.startsWith('Http.')) assert.match(object.LastErrorText, success ? /Success\.\r\n {2}--/ : /Failed\.\r\n {2}--/, label);
  }
});

test('members named for their failures report them, in LastMethodSuccess and in TaskSuccess', async () => {
  const missing = tempFolder().path('missing');
  const unconnected = { Ssh: new quorvan.Ssh(), SFtp: new quorvan.SFtp() };
  for (const [object, member, args, result] of [
    [new quorvan.ZipCrc(), 'FileCrc', [missing], 0],
    [new quorvan.Tar(), 'VerifyTar', [missing], false],
    [new quorvan.Xmp(), 'LoadAppFile', [missing], false],
    [new quorvan.Cache(), 'DeleteOlderStr', ['garbage'], -1],
    [new quorvan.Atom(), 'AddElementXml', ['entry', 'no markup'], -1],
    [new quorvan.Cert(), 'VerifySignature', [], false],
    [new quorvan.Charset(), 'VerifyFile', ['utf-8', missing], false],
    [new quorvan.Charset(), 'VerifyFile', ['no-such-charset', __filename], false],
    [new quorvan.Charset(), 'VerifyData', ['no-such-charset', Buffer.from('a')], false],
    [new quorvan.FileAccess(), 'FileContentsEqual', [__filename, missing], false],
    [new quorvan.Xmp(), 'RemoveArray', [new quorvan.Xml(), 'dc:subject'], false],
    [new quorvan.Xmp(), 'RemoveStruct', [new quorvan.Xml(), 'my:s'], false],
    [new quorvan.Email(), 'AddRelatedHeader', [3, 'X-A', 'b'], undefined],
    [unconnected.Ssh, 'SendReqWindowChange', [0, 80, 24, 0, 0], false],
    [unconnected.SFtp, 'ReadFileBd', ['handle', 10, new BinData()], false],
    [unconnected.Ssh, 'ChannelRead', [0], -1],
    [unconnected.Ssh, 'ChannelReadAndPoll2', [0, 10, 0], -1],
    [unconnected.Ssh, 'WaitForChannelMessage', [0], -2],
    [unconnected.Ssh, 'QuickCmdCheck', [0], -2],
    [new quorvan.Http(), 'VerifyTimestampReply', [new BinData(), new quorvan.Cert()], -1],
    [Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: await closedPort() }), 'IsSmtpDsnCapable', [], false],
    [new quorvan.QvDateTime(), 'SetFromDateTime', [false, new Date(NaN)], false],
    [new BinData(), 'RemoveChunk', [-1, 1], false],
    [new quorvan.Xmp(), 'RemoveSimple', [new quorvan.Xml(), 'dc:title'], false],
  ]) {
    object.LastMethodSuccess = true;
    assert.deepEqual([object[member](...args), object.LastMethodSuccess], [result, false], member);
    if (!object[`${member}Async`]) continue;

    const task = object[`${member}Async`](...args);
    await new Promise((resolve) => task.Run(resolve));
    assert.equal(task.TaskSuccess, false, member);
  }
});

// Every member that checks a signature, a MAC or a digest: a good one, a bad one, and one that cannot be
// checked. The bad one is false; LastMethodSuccess is then true, and the log does not end "Failed.", except for
// the checks that store their result, whose flag is false and whose log ends "Failed." as for a failure.
test('every signature check gives its answer, with the flag of its rule, and fails when it cannot run', () => {
  const { makeRoot } = require('../support/certificates');
  const { makeKeys, xmlsecSign } = require('../xmldsig/support');
  const { appendSignature, opensslSign, simplePdf } = require('../pdf/support');
  const { run, runText, succeeds } = require('../support');
  const folder = tempFolder();
  const loaded = (Class, method, ...args) => {
    const object = new quorvan[Class]();
    succeeds(object, object[method](...args));
    return object;
  };
  const bd = (bytes) => {
    const data = new BinData();
    data.AppendBinary(Buffer.from(bytes));
    return data;
  };
  const flipped = (bytes, at = -10) => {
    const copy = Buffer.from(bytes);
    copy[(copy.length + at) % copy.length] ^= 1;
    return copy;
  };
  const publicPem = publicKey.export({ type: 'spki', format: 'pem' });
  const publicKeyOf = (pem) => loaded('PublicKey', 'LoadFromString', pem);
  const rsa = loaded('Rsa', 'ImportPublicKey', publicPem);
  rsa.EncodingMode = 'base64';
  const signature = crypto.sign('sha256', message, privateKey);
  const forged = flipped(signature);
  const digest = crypto.createHash('sha256').update(message).digest();

  // CMS, detached and opaque, by openssl.
  const signer = makeRoot('/CN=Signer');
  const dataPath = folder.write('data.txt', message);
  const cms = (...args) => run('openssl', ['cms', '-sign', '-binary', '-md', 'sha256', '-signer', signer.path,
    '-inkey', signer.keyPath, '-in', dataPath, '-outform', 'DER', ...args]);
  const detached = cms();
  const opaque = cms('-nodetach');
  const crypt2 = () => Object.assign(new quorvan.Crypt2(), { EncodingMode: 'base64', Charset: 'utf-8' });
  const otherPath = folder.write('other.txt', 'Attack at dusk');
  const sigPath = folder.write('data.p7s', detached);
  const p7m = (bytes) => folder.write('data.p7m', bytes);
  const tamperedOpaque = Buffer.from(opaque.toString('latin1').replace('Attack at dawn', 'Attack at dusk'), 'latin1');
  const builder = (text) => {
    const sb = new quorvan.StringBuilder();
    sb.Append(text);
    return sb;
  };

  // Keys of other kinds, signed by node:crypto.
  const ed = crypto.generateKeyPairSync('ed25519');
  const ec = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const dsaKeys = crypto.generateKeyPairSync('dsa', { modulusLength: 1024, divisorLength: 160 });
  const pemOf = (key) => key.export({ type: 'spki', format: 'pem' });
  const edSignature = crypto.sign(null, message, ed.privateKey);
  const ecSignature = crypto.sign('sha256', message, ec.privateKey);
  const dsaSignature = crypto.sign('sha256', message, dsaKeys.privateKey);
  const dsa = loaded('Dsa', 'ImportPublicKey', pemOf(dsaKeys.publicKey));

  // Certificates, one with its signature spoilt.
  const issuer = makeRoot('/CN=Issuer');
  const leaf = issuer.issue('/CN=Leaf');
  const spoiltDer = flipped(Buffer.from(leaf.pem.replace(/-----[^-]+-----|\s/g, ''), 'base64'), -5);
  const spoiltPem = `-----BEGIN CERTIFICATE-----\n${spoiltDer.toString('base64')}\n-----END CERTIFICATE-----\n`;
  const certOf = (pem) => {
    const cert = new quorvan.Cert();
    succeeds(cert, cert.SetFromEncoded(issuer.pem));
    succeeds(cert, cert.SetFromEncoded(pem));
    return cert;
  };

  // An XML signature by xmlsec1, with its value spoilt, and with the signed text changed.
  const keys = makeKeys();
  const N1 = 'http://www.w3.org/2000/09/xmldsig#';
  const template = `<doc><item Id="i1">signed text</item><Signature xmlns="${N1}"><SignedInfo>` +
    '<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>' +
    '<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>' +
    `<Reference URI=""><Transforms><Transform Algorithm="${N1}enveloped-signature"/></Transforms>` +
    '<DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference></SignedInfo>' +
    '<SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature></doc>';
  const xml = xmlsecSign(keys, template, 'rsa-sha256');
  const xmlSpoilt = xml.replace(/<SignatureValue>(.)/, (_, first) => `<SignatureValue>${first === 'A' ? 'B' : 'A'}`);
  const xmlChanged = xml.replace('signed text', 'other text');
  const dsig = (text) => loaded('XmlDSig', 'LoadSignature', text);

  // JOSE, signed by node:crypto.
  const segment = (json) => Buffer.from(JSON.stringify(json)).toString('base64url');
  const hsToken = hs256('the key', '{"n":1}');
  const rsInput = `${segment({ alg: 'RS256' })}.${segment({ n: 1 })}`;
  const rsToken = `${rsInput}.${crypto.sign('sha256', Buffer.from(rsInput), privateKey).toString('base64url')}`;
  const jws = (key) => {
    const object = new Jws();
    if (key) assert.ok(object.SetMacKey(0, key, 'ascii'));
    assert.ok(object.LoadJws(hsToken));
    return object;
  };

  // A request by openssl, and one with its signature spoilt.
  const requestPem = runText('openssl', ['req', '-new', '-key', leaf.keyPath, '-subj', '/CN=Request']);
  const requestDer = Buffer.from(requestPem.replace(/-----[^-]+-----|\s/g, ''), 'base64');
  const spoiltRequest = `-----BEGIN CERTIFICATE REQUEST-----\n${flipped(requestDer, -5).toString('base64')}\n-----END CERTIFICATE REQUEST-----\n`;

  // DKIM and DomainKeys, and a message signed by openssl as S/MIME.
  const mail = 'From: a@example.com\r\nTo: b@example.org\r\nSubject: s\r\n\r\nAttack at dawn\r\n';
  const dkimSigner = new quorvan.Dkim();
  Object.assign(dkimSigner, { DkimDomain: 'example.com', DkimSelector: 'sel', DomainKeyDomain: 'example.com', DomainKeySelector: 'sel' });
  const signingKey = loaded('PrivateKey', 'LoadPem', privateKey.export({ type: 'pkcs8', format: 'pem' }));
  succeeds(dkimSigner, dkimSigner.SetDkimPrivateKey(signingKey));
  succeeds(dkimSigner, dkimSigner.SetDomainKeyPrivateKey(signingKey));
  const dkimSigned = bd(mail);
  succeeds(dkimSigner, dkimSigner.DkimSign(dkimSigned));
  const domainKeySigned = bd(mail);
  succeeds(dkimSigner, dkimSigner.DomainKeySign(domainKeySigned));
  const changedBody = (data) => bd(data.GetString('utf-8').replace('Attack at dawn', 'Attack at dusk'));
  const dkim = () => loaded('Dkim', 'LoadPublicKey', 'sel', 'example.com', publicPem);
  const smime = runText('openssl', ['cms', '-sign', '-md', 'sha256', '-signer', signer.path, '-inkey', signer.keyPath, '-in', dataPath]);
  const mime = (text) => loaded('Mime', 'LoadMime', text);

  // A PDF signed by openssl, and one whose signed bytes changed.
  const pdfSigned = appendSignature(simplePdf(1), opensslSign(folder, signer));
  const pdf = (bytes) => loaded('Pdf', 'LoadBd', bd(bytes));
  // A byte of the first revision, which the signature covers.
  const pdfAltered = flipped(pdfSigned, 20);

  const secure = (hash) => {
    const text = new quorvan.SecureString();
    text.MaintainHash = hash;
    assert.ok(text.Append('Attack at dawn'));
    return text;
  };
  const hashHex = crypto.createHash('sha256').update('Attack at dawn').digest('hex');

  // A token in its time and one past it; an archive encrypted by Info-ZIP.
  const now = Math.floor(Date.now() / 1000);
  const timed = (exp) => hs256('k', JSON.stringify({ exp }));
  const zipPath = folder.path('secret.zip');
  run('zip', ['-q', '-j', '-P', 'right', zipPath, dataPath]);
  const zip = (password) => {
    const object = loaded('Zip', 'OpenZip', zipPath);
    object.DecryptPassword = password;
    return object;
  };

  // An archive by GNU tar: cut short, with a header's checksum spoilt, and junk.
  const tarPath = folder.path('data.tar');
  run('tar', ['-cf', tarPath, '-C', folder.path('.'), 'data.txt']);
  const tarBytes = require('node:fs').readFileSync(tarPath);
  const tarFile = (name, bytes) => folder.write(name, bytes);
  const tar = () => new quorvan.Tar();

  // bcrypt's published vector.
  const bcryptHash = '$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW';

  // [member, [object, call] of a good check, of a bad one, of one that cannot run]
  const table = [
    ['Rsa.VerifyBytes', [rsa, (o) => o.VerifyBytes(message, 'sha256', signature)], [rsa, (o) => o.VerifyBytes(message, 'sha256', forged)], [new Rsa(), (o) => o.VerifyBytes(message, 'sha256', signature)]],
    ['Rsa.VerifyBytesENC', [rsa, (o) => o.VerifyBytesENC(message, 'sha256', signature.toString('base64'))], [rsa, (o) => o.VerifyBytesENC(message, 'sha256', forged.toString('base64'))], [rsa, (o) => o.VerifyBytesENC(message, 'sha999', signature.toString('base64'))]],
    ['Rsa.VerifyString', [rsa, (o) => o.VerifyString('Attack at dawn', 'sha256', signature)], [rsa, (o) => o.VerifyString('Attack at dusk', 'sha256', signature)], [new Rsa(), (o) => o.VerifyString('Attack at dawn', 'sha256', signature)]],
    ['Rsa.VerifyStringENC', [rsa, (o) => o.VerifyStringENC('Attack at dawn', 'sha256', signature.toString('base64'))], [rsa, (o) => o.VerifyStringENC('Attack at dawn', 'sha256', forged.toString('base64'))], [new Rsa(), (o) => o.VerifyStringENC('Attack at dawn', 'sha256', '')]],
    ['Rsa.VerifyHash', [rsa, (o) => o.VerifyHash(digest, 'sha256', signature)], [rsa, (o) => o.VerifyHash(digest, 'sha256', forged)], [new Rsa(), (o) => o.VerifyHash(digest, 'sha256', signature)]],
    ['Rsa.VerifyHashENC', [rsa, (o) => o.VerifyHashENC(digest.toString('base64'), 'sha256', signature.toString('base64'))], [rsa, (o) => o.VerifyHashENC(digest.toString('base64'), 'sha256', forged.toString('base64'))], [new Rsa(), (o) => o.VerifyHashENC('', 'sha256', '')]],
    ['Rsa.VerifyBd', [rsa, (o) => o.VerifyBd(bd(message), 'sha256', bd(signature))], [rsa, (o) => o.VerifyBd(bd(message), 'sha256', bd(forged))], [new Rsa(), (o) => o.VerifyBd(bd(message), 'sha256', bd(signature))]],
    ['Crypt2.VerifyBytes', [crypt2(), (o) => o.VerifyBytes(message, detached)], [crypt2(), (o) => o.VerifyBytes(Buffer.from('Attack at dusk'), detached)], [crypt2(), (o) => o.VerifyBytes(message, Buffer.alloc(0))]],
    ['Crypt2.VerifyBytesENC', [crypt2(), (o) => o.VerifyBytesENC(message, detached.toString('base64'))], [crypt2(), (o) => o.VerifyBytesENC(Buffer.from('Attack at dusk'), detached.toString('base64'))], [crypt2(), (o) => o.VerifyBytesENC(message, '')]],
    ['Crypt2.VerifyString', [crypt2(), (o) => o.VerifyString('Attack at dawn', detached)], [crypt2(), (o) => o.VerifyString('Attack at dusk', detached)], [crypt2(), (o) => o.VerifyString('Attack at dawn', Buffer.alloc(0))]],
    ['Crypt2.VerifyStringENC', [crypt2(), (o) => o.VerifyStringENC('Attack at dawn', detached.toString('base64'))], [crypt2(), (o) => o.VerifyStringENC('Attack at dusk', detached.toString('base64'))], [crypt2(), (o) => o.VerifyStringENC('Attack at dawn', '')]],
    ['Crypt2.VerifySbENC', [crypt2(), (o) => o.VerifySbENC(builder('Attack at dawn'), detached.toString('base64'))], [crypt2(), (o) => o.VerifySbENC(builder('Attack at dusk'), detached.toString('base64'))], [crypt2(), (o) => o.VerifySbENC(builder('Attack at dawn'), '')]],
    ['Crypt2.VerifyBdENC', [crypt2(), (o) => o.VerifyBdENC(bd(message), detached.toString('base64'))], [crypt2(), (o) => o.VerifyBdENC(bd('Attack at dusk'), detached.toString('base64'))], [crypt2(), (o) => o.VerifyBdENC(bd(message), '')]],
    ['Crypt2.VerifyDetachedSignature', [crypt2(), (o) => o.VerifyDetachedSignature(dataPath, sigPath)], [crypt2(), (o) => o.VerifyDetachedSignature(otherPath, sigPath)], [crypt2(), (o) => o.VerifyDetachedSignature(dataPath, folder.path('missing'))]],
    ['Crypt2.VerifyP7S', [crypt2(), (o) => o.VerifyP7S(dataPath, sigPath)], [crypt2(), (o) => o.VerifyP7S(otherPath, sigPath)], [crypt2(), (o) => o.VerifyP7S(folder.path('missing'), sigPath)]],
    ['Crypt2.VerifyP7M', [crypt2(), (o) => o.VerifyP7M(p7m(opaque), folder.path('out1'))], [crypt2(), (o) => o.VerifyP7M(p7m(tamperedOpaque), folder.path('out2'))], [crypt2(), (o) => o.VerifyP7M(folder.path('missing'), folder.path('out3'))]],
    ['EdDSA.VerifyBdENC', [new quorvan.EdDSA(), (o) => o.VerifyBdENC(bd(message), edSignature.toString('hex'), 'hex', publicKeyOf(pemOf(ed.publicKey)))], [new quorvan.EdDSA(), (o) => o.VerifyBdENC(bd(message), flipped(edSignature).toString('hex'), 'hex', publicKeyOf(pemOf(ed.publicKey)))], [new quorvan.EdDSA(), (o) => o.VerifyBdENC(bd(message), edSignature.toString('hex'), 'hex', publicKeyOf(publicPem))]],
    ['Ecc.VerifyHashENC', [new quorvan.Ecc(), (o) => o.VerifyHashENC(digest.toString('hex'), ecSignature.toString('hex'), 'hex', publicKeyOf(pemOf(ec.publicKey)))], [new quorvan.Ecc(), (o) => o.VerifyHashENC(flipped(digest).toString('hex'), ecSignature.toString('hex'), 'hex', publicKeyOf(pemOf(ec.publicKey)))], [new quorvan.Ecc(), (o) => o.VerifyHashENC(digest.toString('hex'), ecSignature.toString('hex'), 'hex', publicKeyOf(publicPem))]],
    // An encoding that is not known: the arguments cannot be read, so the check cannot run.
    ...['', 'nothing'].flatMap((encoding) => [
      [`Ecc.VerifyHashENC, encoding ${JSON.stringify(encoding)}`, null, null, [new quorvan.Ecc(), (o) => o.VerifyHashENC(digest.toString('hex'), ecSignature.toString('hex'), encoding, publicKeyOf(pemOf(ec.publicKey)))]],
      [`Dsa.VerifyHashENC, encoding ${JSON.stringify(encoding)}`, null, null, [dsa, (o) => o.VerifyHashENC(digest.toString('hex'), dsaSignature.toString('hex'), encoding)]],
      [`EdDSA.VerifyBdENC, encoding ${JSON.stringify(encoding)}`, null, null, [new quorvan.EdDSA(), (o) => o.VerifyBdENC(bd(message), edSignature.toString('hex'), encoding, publicKeyOf(pemOf(ed.publicKey)))]],
    ]),
    ['Dsa.VerifyHashENC', [dsa, (o) => o.VerifyHashENC(digest.toString('hex'), dsaSignature.toString('hex'), 'hex')], [dsa, (o) => o.VerifyHashENC(flipped(digest, 0).toString('hex'), dsaSignature.toString('hex'), 'hex')], [new quorvan.Dsa(), (o) => o.VerifyHashENC(digest.toString('hex'), dsaSignature.toString('hex'), 'hex')]],
    ['Cert.VerifySignature', [certOf(leaf.pem), (o) => o.VerifySignature()], [certOf(spoiltPem), (o) => o.VerifySignature()], [new quorvan.Cert(), (o) => o.VerifySignature()]],
    ['CertChain.VerifyCertSignatures', [certOf(leaf.pem).GetCertChain(), (o) => o.VerifyCertSignatures()], [certOf(spoiltPem).GetCertChain(), (o) => o.VerifyCertSignatures()], [new quorvan.CertChain(), (o) => o.VerifyCertSignatures()]],
    ['XmlDSig.VerifySignature', [dsig(xml), (o) => o.VerifySignature(true)], [dsig(xmlSpoilt), (o) => o.VerifySignature(true)], [new quorvan.XmlDSig(), (o) => o.VerifySignature(true)]],
    ['XmlDSig.VerifySignature, the digests', [dsig(xmlChanged), (o) => o.VerifySignature(false)], [dsig(xmlChanged), (o) => o.VerifySignature(true)], [dsig(xml.replace(/<KeyInfo>.*<\/KeyInfo>/s, '')), (o) => o.VerifySignature(true)]],
    ['XmlDSig.VerifyReferenceDigest', [dsig(xml), (o) => o.VerifyReferenceDigest(0)], [dsig(xmlChanged), (o) => o.VerifyReferenceDigest(0)], [dsig(xml), (o) => o.VerifyReferenceDigest(5)]],
    ['XmlDSig.VerifyReferenceDigest, nothing loaded', null, null, [new quorvan.XmlDSig(), (o) => o.VerifyReferenceDigest(0)]],
    ['Jws.Validate', [jws('the key'), (o) => o.Validate(0)], [jws('not the key'), (o) => o.Validate(0)], [jws(), (o) => o.Validate(0)]],
    ['Jws.Validate, index -1', null, null, [jws('the key'), (o) => o.Validate(-1)]],
    ['Jwt.VerifyJwt', [new quorvan.Jwt(), (o) => o.VerifyJwt(hsToken, 'the key')], [new quorvan.Jwt(), (o) => o.VerifyJwt(hsToken, 'not the key')], [new quorvan.Jwt(), (o) => o.VerifyJwt('not a token', 'the key')]],
    ['Jwt.VerifyJwtPk', [new quorvan.Jwt(), (o) => o.VerifyJwtPk(rsToken, publicKeyOf(publicPem))], [new quorvan.Jwt(), (o) => o.VerifyJwtPk(`${rsInput}.${forged.toString('base64url')}`, publicKeyOf(publicPem))], [new quorvan.Jwt(), (o) => o.VerifyJwtPk(rsToken, publicKeyOf(pemOf(ec.publicKey)))]],
    ['Csr.VerifyCsr', [loaded('Csr', 'LoadCsrPem', requestPem), (o) => o.VerifyCsr()], [loaded('Csr', 'LoadCsrPem', spoiltRequest), (o) => o.VerifyCsr()], [new quorvan.Csr(), (o) => o.VerifyCsr()]],
    ['Dkim.DkimVerify', [dkim(), (o) => o.DkimVerify(0, dkimSigned)], [dkim(), (o) => o.DkimVerify(0, changedBody(dkimSigned))], [dkim(), (o) => o.DkimVerify(0, bd(mail))]],
    ['Dkim.DomainKeyVerify', [dkim(), (o) => o.DomainKeyVerify(0, domainKeySigned)], [dkim(), (o) => o.DomainKeyVerify(0, changedBody(domainKeySigned))], [dkim(), (o) => o.DomainKeyVerify(0, bd(mail))]],
    ['Mime.Verify', [mime(smime), (o) => o.Verify()], [mime(smime.replace('Attack at dawn', 'Attack at dusk')), (o) => o.Verify()], [mime(mail), (o) => o.Verify()]],
    ['Pdf.VerifySignature', [pdf(pdfSigned), (o) => o.VerifySignature(0, new quorvan.JsonObject())], [pdf(pdfAltered), (o) => o.VerifySignature(0, new quorvan.JsonObject())], [pdf(pdfSigned), (o) => o.VerifySignature(1, new quorvan.JsonObject())]],
    ['SecureString.VerifyHash', [secure('sha256'), (o) => o.VerifyHash(hashHex, 'hex')], [secure('sha256'), (o) => o.VerifyHash(hashHex.replace(/^./, (c) => (c === '0' ? '1' : '0')), 'hex')], [secure(''), (o) => o.VerifyHash(hashHex, 'hex')]],
    ['Jwt.IsTimeValid', [new quorvan.Jwt(), (o) => o.IsTimeValid(timed(now + 3600), 0)], [new quorvan.Jwt(), (o) => o.IsTimeValid(timed(now - 3600), 0)], [new quorvan.Jwt(), (o) => o.IsTimeValid('not a token', 0)]],
    ['Jwt.IsTimeValid, abc', null, null, [new quorvan.Jwt(), (o) => o.IsTimeValid('abc', 0)]],
    ['Zip.VerifyPassword', [zip('right'), (o) => o.VerifyPassword()], [zip('wrong'), (o) => o.VerifyPassword()], null],
    ['Tar.VerifyTar', [tar(), (o) => o.VerifyTar(tarPath)], [tar(), (o) => o.VerifyTar(tarFile('short.tar', tarBytes.subarray(0, 1024)))], [tar(), (o) => o.VerifyTar(folder.path('missing.tar'))]],
    ['Tar.VerifyTar, a bad checksum', null, [tar(), (o) => o.VerifyTar(tarFile('sum.tar', flipped(tarBytes, 100)))], null],
    ['Tar.VerifyTar, junk', null, [tar(), (o) => o.VerifyTar(tarFile('junk.tar', Buffer.alloc(4096, 'junk')))], null],
    ['Crypt2.BCryptVerify', [crypt2(), (o) => o.BCryptVerify('U*U', bcryptHash)], [crypt2(), (o) => o.BCryptVerify('px', bcryptHash)], [crypt2(), (o) => o.BCryptVerify('px', 'not a hash')]],
    ['Crypt2.OpaqueVerifyBd', [crypt2(), (o) => o.OpaqueVerifyBd(bd(opaque))], [crypt2(), (o) => o.OpaqueVerifyBd(bd(tamperedOpaque))], [crypt2(), (o) => o.OpaqueVerifyBd(bd('not a message'))]],
  ];

  // The checks whose result is also their success; every other one gives its answer with the flag true, and
  // those of `always` even when they cannot run.
  const stored = new Set(['Rsa.VerifyBd', 'Crypt2.VerifySbENC', 'Crypt2.VerifyBdENC', 'XmlDSig.VerifySignature',
    'Jwt.VerifyJwt', 'Jwt.VerifyJwtPk', 'Csr.VerifyCsr', 'Dkim.DkimVerify', 'Dkim.DomainKeyVerify', 'Mime.Verify',
    'Pdf.VerifySignature', 'SecureString.VerifyHash', 'Ecc.VerifyHashENC', 'Dsa.VerifyHashENC', 'EdDSA.VerifyBdENC',
    'Crypt2.BCryptVerify', 'Crypt2.OpaqueVerifyBd']);
  const always = new Set(['CertChain.VerifyCertSignatures', 'XmlDSig.VerifyReferenceDigest', 'Jws.Validate', 'Jwt.IsTimeValid']);

  const endsFailed = (object) => /\n {4}Failed\.\r\n {2}--[^\r]*\r\n--QuorvanLog\r\n$/.test(object.LastErrorText);
  const declared = new Map(quorvan[Symbol.for('quorvan.declarations')].flatMap(({ name, methods }) =>
    methods.map((method) => [`${name}.${method.name}`, method])));
  for (const [member, good, bad, unrunnable] of table) {
    const storing = stored.has(member.split(',')[0]);
    // Its reference says which rule it has, and that the result is the answer.
    const { doc } = declared.get(member.split(',')[0]);
    assert.match(doc, /The result is the answer/, member);
    assert.match(doc, storing ? /`LastMethodSuccess` is the result/ : /`LastMethodSuccess` stays true/, member);
    const answers = always.has(member.split(',')[0]);
    for (const [kind, row, result, success] of [['good', good, true, true], ['bad', bad, false, !storing], ['cannot run', unrunnable, false, answers]]) {
      if (!row) continue;
      const [object, call] = row;
      object.LastMethodSuccess = !success;
      const answer = call(object);
      const expected = member.startsWith('Jws.Validate') ? { good: 1, bad: 0, 'cannot run': -1 }[kind] : result;
      const log = object.LastErrorText;
      assert.deepEqual([answer, object.LastMethodSuccess], [expected, success], `${member}, ${kind}\n${log}`);
      // A SecureString keeps no log.
      if (log === undefined) continue;
      assert.equal(endsFailed(object), !success, `${member}, ${kind}: the log ends as the flag says\n${log}`);
      if (kind === 'bad') assert.match(log, /The answer is no\./, `${member}, ${kind}`);
      if (member.includes(', encoding')) assert.match(log, /The encoding is not known, so the signature cannot be checked\./, member);
    }
  }

  // Each member that checks a signature or a digest is in the table; the others check something else.
  const others = ['Charset.VerifyData', 'Charset.VerifyFile', 'Dsa.VerifyKey', 'Http.VerifyTimestampReply',
    'MailMan.VerifyPopConnection', 'MailMan.VerifyPopLogin', 'MailMan.VerifyRecips', 'MailMan.VerifySmtpConnection',
    'MailMan.VerifySmtpLogin', 'Rsa.VerifyPrivateKey', 'WebSocket.ValidateServerHandshake'];
  const members = quorvan[Symbol.for('quorvan.declarations')].flatMap(({ name, methods }) =>
    methods.filter((method) => /^(Verify|Validate)/.test(method.name) && !method.name.endsWith('Async')).map((method) => `${name}.${method.name}`));
  const tabled = new Set(table.map(([member]) => member.split(',')[0]));
  assert.deepEqual(members.filter((member) => !tabled.has(member) && !others.includes(member)), []);

  // The checks of keys and of recovered data store their result, and their references say so.
  for (const member of ['Dsa.VerifyKey', 'Rsa.VerifyPrivateKey', 'Rsa.OpenSslVerifyBd']) {
    assert.match(declared.get(member).doc, /The result is the answer, and `LastMethodSuccess` is the result/, member);
  }
});
