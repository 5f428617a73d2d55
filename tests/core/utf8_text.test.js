'use strict';

// Bytes are UTF-8 text by one test, the one the crossing into JavaScript applies: encoded surrogates (ED A0 80),
// which Python's UTF-8 codec refuses, are no UTF-8 text to any reader, and fare as another byte that UTF-8 lacks
// (FF) does, never read with success into text that JavaScript then cannot be given: a received body reads
// with U+FFFD for each, as Python's lenient reading gives it.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const test = require('node:test');
const { quorvan, python, tempFolder } = require('../support');

const bad = { surrogate: Buffer.from('61eda080', 'hex'), ff: Buffer.from('61ff62', 'hex') };

test('encoded surrogates are not UTF-8 text on any path that reads bytes as text', () => {
  // What Python's codecs make of each: refused as UTF-8, and the text that ANSI reads.
  const readings = python(`
out = []
for h in json.loads(data):
    try:
        bytes.fromhex(h).decode('utf-8'); out.append(None)
    except UnicodeDecodeError:
        out.append(bytes.fromhex(h).decode('cp1252'))
        out.append(bytes.fromhex(h).decode('utf-8', 'replace'))
print(json.dumps(out))`, JSON.stringify(Object.values(bad).map((b) => b.toString('hex'))));
  assert.deepEqual(readings, ['a\u00ed\u00a0\u20ac', 'a\ufffd\ufffd\ufffd', 'a\u00ffb', 'a\ufffdb']);
  const lenient = (bytes) => readings[bytes === bad.ff ? 3 : 1];

  const folder = tempFolder();
  const body = (bytes) =>
    Buffer.concat([Buffer.from('Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n'), bytes, Buffer.from('\r\n')]);
  const paths = {
    // Text that is not UTF-8 under a UTF-8 label reads with U+FFFD for what is not, naming the charset.
    'Mime.GetMimeSb': (bytes) => {
      const mime = new quorvan.Mime();
      mime.LoadMimeBytes(body(bytes));
      const sb = new quorvan.StringBuilder();
      return [mime.GetMimeSb(sb), sb.GetAsString().endsWith(`\r\n\r\n${lenient(bytes)}\r\n`), /Charset: utf-8/.test(mime.LastErrorText)];
    },
    'Mime.GetMime': (bytes) => {
      const mime = new quorvan.Mime();
      mime.LoadMimeBytes(body(bytes));
      return [mime.GetMime().endsWith(`\r\n\r\n${lenient(bytes)}\r\n`), mime.LastMethodSuccess];
    },
    'Email.Body': (bytes) => {
      const email = new quorvan.Email();
      email.SetFromMimeBytes(body(bytes));
      return [email.Body === `${lenient(bytes)}\r\n`, email.LastMethodSuccess];
    },
    // A file that is not UTF-8 is read as ANSI.
    'StringArray.LoadFromFile': (bytes) => {
      const array = new quorvan.StringArray();
      const file = folder.write(`lines-${bytes.toString('hex')}`, Buffer.concat([Buffer.from('ok\n'), bytes, Buffer.from('\n')]));
      return [array.LoadFromFile(file), array.Count, array.GetString(1) === readings[bytes === bad.ff ? 2 : 0]];
    },
  };
  for (const [path, read] of Object.entries(paths)) {
    assert.deepEqual(read(bad.surrogate), read(bad.ff), path);
  }
});
