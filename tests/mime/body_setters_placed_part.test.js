'use strict';

// Email's body setters act on the part that took the body, and say so: SetBinaryBody beside an attachment
// adds its part and succeeds, its disposition and file name on that part; a body given in a charset
// relabels the part it went into, never another part of that type deeper in the tree. Python's email
// reads every part of what is written afterwards.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');

const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
// A multipart/mixed whose first part is another, holding a text/plain of its own.
const nested = Buffer.from(`${head}Content-Type: multipart/mixed; boundary="AA"\r\n\r\n--AA\r\n` +
  'Content-Type: multipart/mixed; boundary="BB"\r\n\r\n--BB\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--BB--\r\n' +
  '\r\n--AA\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--AA--\r\n');
const data = Buffer.from([0, 1, 2, 0xff, 0x89]);

const withAttachment = () => {
  const e = new quorvan.Email();
  e.Subject = 's';
  e.From = 'a@example.test';
  e.Body = 'hello';
  succeeds(e, e.AddStringAttachment('a.txt', 'attached'));
  return e;
};
const plain = () => { const e = new quorvan.Email(); e.Body = 'hello'; return e; };
const loaded = (bytes) => () => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; };

// [case, the e-mail, the call, the parts Python reads afterwards: type|disposition|filename|content in hex]
const rows = [
  ['octet-stream beside an attachment', withAttachment,
    (e) => e.SetBinaryBody(data, 'application/octet-stream', '', ''),
    ['text/plain|||hello', 'text/plain|attachment|a.txt|attached', `application/octet-stream|||${data.toString('hex')}`]],
  ['pdf beside an attachment, as an attachment', withAttachment,
    (e) => e.SetBinaryBody(data, 'application/pdf', 'attachment', 'x.pdf'),
    ['text/plain|||hello', 'text/plain|attachment|a.txt|attached', `application/pdf|attachment|x.pdf|${data.toString('hex')}`]],
  ['octet-stream beside an attachment, inline', withAttachment,
    (e) => e.SetBinaryBody(data, 'application/octet-stream', 'inline', 'x.bin'),
    ['text/plain|||hello', 'text/plain|attachment|a.txt|attached', `application/octet-stream|inline|x.bin|${data.toString('hex')}`]],
  ['iso-8859-1 text beside a nested text part', loaded(nested),
    (e) => e.SetMbPlainTextBody('iso-8859-1', Buffer.from('caf\u00e9', 'latin1')),
    ['text/plain|||first', 'text/plain|||caf\u00e9']],
  // The ordinary use: a message of one part takes the bytes, and an empty disposition sets none.
  ['png over a text body', plain, (e) => e.SetBinaryBody(data, 'image/png', '', ''),
    [`image/png|||${data.toString('hex')}`]],
  ['octet-stream over a text body, as an attachment', plain,
    (e) => e.SetBinaryBody(data, 'application/octet-stream', 'attachment', 'y.bin'),
    [`application/octet-stream|attachment|y.bin|${data.toString('hex')}`]],
];

// Every leaf as Python's email reads it: text as its text, anything else as its bytes in hex.
const pythonParts = (messages) => python(`
import base64, email, email.policy
out = []
for raw in data:
    m = email.message_from_bytes(base64.b64decode(raw), policy=email.policy.default)
    found = []
    for p in m.walk():
        if p.is_multipart(): continue
        content = p.get_content().strip() if p.get_content_maintype() == 'text' else p.get_content().hex()
        found.append('|'.join([p.get_content_type(), p.get_content_disposition() or '', p.get_filename() or '', content]))
    out.append(found)
print(json.dumps(out))`, messages.map((bytes) => bytes.toString('base64')));

test('each body setter succeeds with the part it placed, every other part as it was', () => {
  const succeeded = [];
  const written = rows.map(([, make, call]) => {
    const e = make();
    succeeded.push(call(e) === true && e.LastMethodSuccess);
    return e.GetMimeBinary();
  });
  const read = pythonParts(written);
  const wrong = rows.flatMap(([name, , , parts], index) => (succeeded[index] ? [] : [`${name}: failed`])
    .concat(JSON.stringify(read[index]) === JSON.stringify(parts) ? [] : [`${name}: ${JSON.stringify(read[index])}`]));
  assert.deepEqual(wrong, []);
});
