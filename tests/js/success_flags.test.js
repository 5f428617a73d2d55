'use strict';

// LastMethodSuccess reports every failure, whatever the member's result: a check that could not run fails,
// and one that ran keeps its answer.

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

  for (const [label, object, call, result, success] of [
    ['Rsa without a key', new Rsa(), (rsa) => rsa.VerifyBytes(message, 'sha256', signature), false, false],
    ['Rsa, the wrong hash name', keyed, (rsa) => rsa.VerifyBytes(message, 'sha999', signature), false, false],
    ['Rsa, a forged signature', keyed, (rsa) => rsa.VerifyBytes(message, 'sha256', forged), false, true],
    ['Rsa, the signature', keyed, (rsa) => rsa.VerifyBytes(message, 'sha256', signature), true, true],
    ['Rsa.VerifyBd, a forged signature', keyed, (rsa) => rsa.VerifyBd(bd(message), 'sha256', bd(forged)), false, false],
    ['Jws without a key', jws(), (object) => object.Validate(0), -1, false],
    ['Jws, another key', jws('not the key'), (object) => object.Validate(0), 0, true],
    ['Jws, the key', jws('the key'), (object) => object.Validate(0), 1, true],
  ]) {
    object.LastMethodSuccess = !success;
    assert.deepEqual([call(object), object.LastMethodSuccess], [result, success], label);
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
    [new quorvan.XmlDSig(), 'VerifyReferenceDigest', [0], false],
    [new quorvan.XmlDSig(), 'IsReferenceExternal', [0], false],
    [new quorvan.Cert(), 'VerifySignature', [], false],
    [new quorvan.Charset(), 'VerifyFile', ['utf-8', missing], false],
    [new quorvan.Charset(), 'VerifyFile', ['no-such-charset', __filename], false],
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
    [new quorvan.XmlDSig(), 'SetRefDataBd', [101, new BinData()], false],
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
