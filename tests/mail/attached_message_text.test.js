'use strict';

// 8-bit text under no Content-Type inside an attached message, sent to Postfix at its defaults (which offer
// 8BITMIME) by every member that writes the message: it arrives labelled with the charset that reads it, at
// every depth, so that Python's email reads the text; a labelled attached message and a signed one arrive in
// the bytes they came in. Text that holds the bytes windows-1252 leaves undefined has tests of its own.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { generateKeyPair, python, succeeds } = require('../support');
const { attached, inner, mixed, startAttachedMessageSends, twoDeep, utf8Part } = require('../support/attached_message');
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
