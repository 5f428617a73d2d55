'use strict';

// 8-bit text under no Content-Type inside an attached message, sent to Postfix at its defaults (which offer
// 8BITMIME) by every member that writes the message: it arrives labelled with the charset that reads it, at
// every depth, so that Python's email reads the text; a labelled attached message and a signed one arrive in
// the bytes they came in. Text that holds the bytes windows-1252 leaves undefined has tests of its own.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { generateKeyPair, python, quorvan, succeeds } = require('../support');
const { attached, head, inner, mixed, startAttachedMessageSends, twoDeep, utf8Part } = require('../support/attached_message');
const { emailOf } = require('../support/loaders');

let sends;
before(async () => {
  sends = await startAttachedMessageSends();
});
after(async () => sends?.stop());

const labelledInner = 'From: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\nna\xefve';

// Strings are Latin-1 bytes. Each shape gives the texts that Python is to read, leaf by leaf.
const shapes = {
  'Latin-1 text': [(id) => mixed(id, utf8Part, attached(`${inner}inner caf\xe9`)), ['ü outer', 'inner café']],
  'UTF-8 text': [(id) => mixed(id, utf8Part, attached(`${inner}inner caf\xc3\xa9 \xe2\x98\x83`)),
    ['ü outer', 'inner café ☃']],
  'windows-1252 text': [(id) => mixed(id, attached(`${inner}\x93quoted\x94`)), ['“quoted”']],
  'a part of a multipart, two messages deep': [(id) => mixed(id, utf8Part, twoDeep('deep caf\xe9', 'no type cr\xe8me')),
    ['ü outer', 'deep café', 'no type crème']],
  // The ordinary path: a message whose text is labelled goes as it came.
  'labelled text': [(id) => mixed(id, utf8Part, attached(labelledInner)), ['ü outer', 'naïve']],
};

test('8-bit text under no Content-Type in an attached message arrives labelled from every writer', async () => {
  const { wrong, sent } = await sends.everyWriter(shapes);
  assert.deepEqual(wrong, []);
  // The labelled message went in the bytes it came in.
  const labelled = sent.find(({ row }) => row.startsWith('labelled text, SendEmail'));
  assert.ok(sends.arrived(labelled.id).includes(labelledInner.replaceAll('\r\n', '\n')));
});

// A part with no Content-Type under 8bit or binary is the text/plain that it is by default, wherever it lies.
const untyped = (cte, body) => `Content-Transfer-Encoding: ${cte}\r\n\r\n${body}`;
const untypedShapes = {
  '8-bit LF lines under 8bit at the top': [(id) => `${head(id)}${untyped('8bit', 'caf\xe9\nl2\nl3')}\r\n`, ['café\nl2\nl3']],
  '8-bit LF lines under binary in a multipart': [(id) => mixed(id, utf8Part, untyped('binary', 'na\xefve\nl2\n')),
    ['ü outer', 'naïve\nl2']],
  'ASCII LF lines under binary in an attached message': [(id) => mixed(id, utf8Part,
    attached(`From: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n${untyped('binary', 'line one\nline two\nend')}`)),
  ['ü outer', 'line one\nline two\nend']],
  'ASCII CR lines under binary in a multipart of an attached message': [(id) => mixed(id, utf8Part,
    attached('From: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b2"\r\n\r\n' +
      `--b2\r\n${untyped('binary', 'cr one\rcr two')}\r\n--b2--`)), ['ü outer', 'cr one\ncr two']],
  '8-bit LF lines under 8bit in an attached message': [(id) => mixed(id, utf8Part, attached(`${inner.slice(0, -2)}${untyped('8bit', 'cr\xe8me\nl2')}`)),
    ['ü outer', 'crème\nl2']],
};

test('a part with no Content-Type under 8bit or binary arrives as its text from every writer, and its render signed verifies', async () => {
  const { wrong, sent } = await sends.everyWriter(untypedShapes);
  assert.deepEqual(wrong, [], `${wrong.length} of ${sent.length} sends read otherwise`);
  // The untyped leaf went in the encoding that it came with, as text/plain goes, not base64 or quoted-printable.
  const direct = sent.filter(({ row }) => row.endsWith(', SendEmail')).map(({ row, id }) => [row, sends.arrived(id)]);
  const encoded = direct.filter(([, text]) => /base64|quoted-printable/i.test(text)).map(([row]) => row);
  assert.deepEqual(encoded, [], `${encoded.length} of ${direct.length} went encoded`);
  // Each render, signed here, verifies at dkimpy, and so does its signed bytes loaded and rendered again.
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(privateKey.export({ type: 'pkcs8', format: 'pem' })));
  const dkim = Object.assign(new quorvan.Dkim(), { DkimDomain: 'example.com', DkimSelector: 'sel' });
  succeeds(dkim, dkim.SetDkimPrivateKey(key));
  const signed = [];
  for (const [shape, [make]] of Object.entries(untypedShapes)) {
    const bd = new quorvan.BinData();
    succeeds(bd, bd.AppendBinary(emailOf(Buffer.from(make('dk'), 'latin1')).GetMimeBinary()));
    succeeds(dkim, dkim.DkimSign(bd));
    const bytes = Buffer.from(bd.GetBinary());
    signed.push([shape, bytes], [`${shape}, rendered again`, Buffer.from(emailOf(bytes).GetMimeBinary())]);
  }
  const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
  const verdicts = python(`
import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['msgs']]))`,
  { msgs: signed.map(([, bytes]) => bytes.toString('base64')), record });
  assert.deepEqual(signed.filter((_, i) => verdicts[i] !== true).map(([shape]) => shape), []);
});

test('a DKIM-signed attached message with 8-bit text under no Content-Type arrives as it came and verifies', async () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
  const unsigned = 'From: carl@example.org\r\nTo: bob@example.org\r\nSubject: signed\r\n\r\nsigned caf\xe9\r\n';
  const signed = python(`
import dkim
msg = data['msg'].encode('latin-1')
print(json.dumps((dkim.sign(msg, b'sel', b'example.com', data['key'].encode()) + msg).decode('latin-1')))
`, { msg: unsigned, key: privateKey.export({ type: 'pkcs8', format: 'pem' }) });
  const mailman = sends.client();
  succeeds(mailman, mailman.SendEmail(emailOf(Buffer.from(mixed('signed1', utf8Part, attached(signed)), 'latin1'))));
  const queued = sends.arrived('signed1');
  const start = queued.indexOf('DKIM-Signature:');
  const innerArrived = queued.slice(start, queued.indexOf('\n--b1--', start)).replaceAll('\n', '\r\n');
  assert.equal(innerArrived, signed);
  assert.equal(python(`
import dkim
rec = data['record'].encode()
print(json.dumps(dkim.verify(data['msg'].encode('latin-1'), dnsfunc=lambda name, timeout=5: rec)))
`, { msg: innerArrived, record }), true);
});
