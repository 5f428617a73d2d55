'use strict';

// 8-bit text in an unencoded piece of an RFC 2231 value (name*1=café after name*0*=utf-8''%C3%A9) is written
// back as it is read, never as an encoded word inside the piece, which no reader decodes there: Python's email
// (policy.default) and the module's own reload read each writer's output as the loaded message.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, python, succeeds } = require('../support');

const message = (piece) => Buffer.from('From: a@example.com\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: multipart/mixed; boundary=bb\r\n\r\n--bb\r\nContent-Type: text/plain\r\n\r\nhi\r\n--bb\r\n' +
  `Content-Type: application/octet-stream; name*0*=utf-8''%C3%A9; name*1=${piece}\r\n` +
  `Content-Disposition: attachment; filename*0*=utf-8''%C3%A9; filename*1=${piece}\r\n\r\nx\r\n--bb--\r\n`, 'latin1');

const loadedMime = (bytes) => {
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(bytes));
  return mime;
};
const loadedEmail = (bytes) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(bytes));
  return email;
};

const writers = {
  'Mime.GetMimeBytes': (bytes) => loadedMime(bytes).GetMimeBytes(),
  'Mime.GetMime': (bytes) => Buffer.from(loadedMime(bytes).GetMime(), 'utf8'),
  'Mime.SetHeaderField with the values read': (bytes) => {
    const mime = loadedMime(bytes);
    const part = mime.GetPart(1);
    for (const name of ['Content-Type', 'Content-Disposition']) part.SetHeaderField(name, part.GetHeaderField(name));
    return mime.GetMimeBytes();
  },
  'Mime.GetXml, LoadXml': (bytes) => {
    const again = new quorvan.Mime();
    succeeds(again, again.LoadXml(loadedMime(bytes).GetXml()));
    return again.GetMimeBytes();
  },
  'Email.GetMimeBinary': (bytes) => loadedEmail(bytes).GetMimeBinary(),
  'Email.Charset set': (bytes) => {
    const email = loadedEmail(bytes);
    email.Charset = 'iso-8859-1';
    return email.GetMimeBinary();
  },
  'Email.GetXml, LoadXmlString': (bytes) => {
    const again = new quorvan.Email();
    succeeds(again, again.LoadXmlString(loadedEmail(bytes).GetXml()));
    return again.GetMimeBinary();
  },
};

test('8-bit text in a numbered RFC 2231 piece reads the same after every writer', () => {
  const pieces = ['caf\xc3\xa9', '"caf\xc3\xa9"'];
  const cases = pieces.flatMap((piece) =>
    Object.entries(writers).map(([writer, write]) => ({ piece, writer, out: Buffer.from(write(message(piece))) })));
  const byPython = python(`
import email, email.policy
out = []
for raw in data:
  p = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.default).get_payload()[1]
  out.append([p.get_param('name'), p.get_filename()])
print(json.dumps(out))`, cases.map(({ out }) => out.toString('latin1')));
  const got = cases.map(({ piece, writer, out }, i) => {
    const part = loadedMime(out).GetPart(1);
    return [piece, writer, byPython[i], [part.Name, part.Filename, loadedEmail(out).GetAttachmentFilename(0)]];
  });
  assert.deepEqual(got, cases.map(({ piece, writer }) => [piece, writer, ['écafé', 'écafé'], ['écafé', 'écafé', 'écafé']]));
});
