'use strict';

// 8-bit text under no Content-Type inside an attached message, sent to Postfix at its defaults (which offer
// 8BITMIME) by every member that writes the message: it arrives labelled with the charset that reads it, at
// every depth, so that Python's email reads the text; a labelled attached message and a signed one arrive in
// the bytes they came in. Text that holds the bytes windows-1252 leaves undefined has tests of its own.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { generateKeyPair, python, quorvan, succeeds } = require('../support');
const fs = require('node:fs');
const path = require('node:path');
const { makeRoot } = require('../support/certificates');
const { readLeaves } = require('../support/charset_mime');
const { startDovecot, users } = require('../support/dovecot');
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

// A part that holds a NUL under no type, or under a Content-Type that names no type and subtype ("text", a
// comment alone, parameters alone), is the text/plain that it is by default (RFC 2045, section 5.2): under
// none, 7bit, 8bit or an encoding not known here it goes quoted-printable, as text/plain holding a NUL goes,
// at the top, in a multipart, in an attached message at depth one and two and in one that holds a multipart.
const nulTypes = { 'no type': '', 'a comment alone': 'Content-Type: (nothing)\r\n', 'no subtype': 'Content-Type: text\r\n',
  'parameters alone': 'Content-Type: ; charset=us-ascii\r\n', 'text/plain': 'Content-Type: text/plain\r\n' };
const nulEncodings = ['none', '7bit', '8bit', 'x-unknown'];
const innerHead = 'From: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n';
const nulPlaces = {
  top: (id, leaf) => `${head(id)}${leaf}\r\n`,
  multipart: (id, leaf) => mixed(id, utf8Part, leaf),
  'attached message': (id, leaf) => mixed(id, utf8Part, attached(`${innerHead}${leaf}`)),
  'attached message in an attached message': (id, leaf) => mixed(id, utf8Part,
    attached(`${innerHead}Content-Type: multipart/mixed; boundary="b2"\r\n\r\n--b2\r\n${attached(`${innerHead}${leaf}`)}\r\n--b2--`)),
  'multipart of an attached message': (id, leaf) => mixed(id, utf8Part,
    attached(`${innerHead}Content-Type: multipart/mixed; boundary="b2"\r\n\r\n--b2\r\n${leaf}\r\n--b2--`)),
};
const nulShapes = {};
for (const [type, typeField] of Object.entries(nulTypes)) {
  for (const cte of nulEncodings) {
    const leaf = `${typeField}${cte === 'none' ? '' : `Content-Transfer-Encoding: ${cte}\r\n`}\r\na\x00b\r\nl2`;
    for (const [place, make] of Object.entries(nulPlaces)) {
      nulShapes[`${type}, ${cte}, ${place}`] = [(id) => make(id, leaf), place === 'top' ? ['a\x00b\nl2'] : ['ü outer', 'a\x00b\nl2']];
    }
  }
}

// Postfix is sent the rows of each kind: no type under each encoding in every attached place, the other forms
// under x-unknown at the top, in a multipart and in an attached message, and the typed twin.
const sentNulShapes = Object.fromEntries(Object.entries(nulShapes).filter(([shape]) => {
  const [type, cte, place] = shape.split(', ');
  if (type === 'no type') return place.includes('attached');
  if (type === 'text/plain') return cte === 'x-unknown' && (place === 'top' || place === 'attached message');
  return cte === 'x-unknown' && ['top', 'multipart', 'attached message'].includes(place);
}));

test('a NUL in a part of no type that can be read goes quoted-printable as text/plain does, from every writer', async () => {
  const { wrong, sent } = await sends.everyWriter(sentNulShapes);
  assert.deepEqual(wrong.map(([row]) => row), [], `${wrong.length} of ${sent.length} sends failed or read otherwise`);
  // AttachMessage writes such a message as it writes the e-mail's own parts, and the signing render too.
  const root = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = root.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const unfit = [];
  for (const [shape, [make]] of Object.entries(nulShapes)) {
    const bytes = Buffer.from(make('n1'), 'latin1');
    const outer = emailOf(Buffer.from(`${head('n2')}Content-Type: text/plain\r\n\r\nouter\r\n`, 'latin1'));
    succeeds(outer, outer.AttachMessage(bytes));
    const signing = emailOf(bytes);
    signing.SendSigned = true;
    succeeds(signing, signing.SetSigningCert(ann.cert({ withKey: true })));
    const renders = { AttachMessage: outer.GetMimeBinary(), 'SendSigned, RenderToMimeBytes': sends.client().RenderToMimeBytes(signing) };
    for (const [member, out] of Object.entries(renders)) {
      if (out.length === 0 || Buffer.from(out).includes(0)) unfit.push(`${shape}, ${member}`);
    }
  }
  // Imap.AppendMail stores it so at Dovecot, as Python reads it.
  const dovecot = await startDovecot();
  try {
    const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    const files = () => ['new', 'cur'].flatMap((sub) => {
      const folder = path.join(dovecot.maildir('anna'), sub);
      return fs.existsSync(folder) ? fs.readdirSync(folder).map((name) => path.join(folder, name)) : [];
    });
    const stored = [];
    for (const [shape, [make, texts]] of Object.entries(nulShapes)) {
      const before = new Set(files());
      if (!imap.AppendMail('INBOX', emailOf(Buffer.from(make('n3'), 'latin1')))) unfit.push(`${shape}, AppendMail`);
      const added = files().filter((file) => !before.has(file));
      if (added.length !== 1) continue;
      const bytes = fs.readFileSync(added[0]);
      if (bytes.includes(0)) unfit.push(`${shape}, AppendMail`);
      else stored.push([shape, bytes.toString('latin1'), texts]);
    }
    imap.Disconnect();
    const read = readLeaves(stored.map(([, text]) => text)).map((texts) => texts.map(([, text]) => text));
    unfit.push(...stored.filter(([, , texts], i) => JSON.stringify(read[i]) !== JSON.stringify(texts)).map(([shape]) => `${shape}, AppendMail read`));
  } finally {
    await dovecot.stop();
  }
  assert.deepEqual(unfit, []);
});

// Text that came with no type is given text/plain by the renders, in the lines it came in: it is not labelled
// format=flowed, under which a reader joins a line that ends in a blank with the next and takes a leading
// blank away, as typed text/plain is not.
test('a part of no type is not labelled format=flowed by any writer', async () => {
  const body = 'caf\xe9 soft \r\n indented';
  const flowedShapes = {
    '8bit at the top': [(id) => `${head(id)}Content-Transfer-Encoding: 8bit\r\n\r\n${body}\r\n`, ['café soft \n indented']],
    'none in a multipart': [(id) => mixed(id, utf8Part, `\r\n${body}`), ['ü outer', 'café soft \n indented']],
    '8bit in an attached message': [(id) => mixed(id, utf8Part, attached(`${innerHead}Content-Transfer-Encoding: 8bit\r\n\r\n${body}`)),
      ['ü outer', 'café soft \n indented']],
  };
  const { wrong, sent } = await sends.everyWriter(flowedShapes);
  assert.deepEqual(wrong.map(([row]) => row), []);
  const flowed = sent.filter(({ id }) => /format=flowed/i.test(sends.arrived(id))).map(({ row }) => row);
  assert.deepEqual(flowed, []);
  const rendered = Object.entries(flowedShapes).filter(([, [make]]) => {
    const email = emailOf(Buffer.from(make('f1'), 'latin1'));
    return [Buffer.from(email.GetMimeBinary()).toString('latin1'), email.GetMime(), email.GetXml()].some((t) => /format=flowed/i.test(t));
  }).map(([shape]) => shape);
  assert.deepEqual(rendered, []);
});
