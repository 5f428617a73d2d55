'use strict';

// A multipart whose Content-Type holds text after its subtype ("multipart/mixed/extra") is read as that
// multipart by every loader, and is held and written as it: what the loaders read as parts, Python's email
// reads as parts in what GetMime writes, and a reload reads the same, at the top and in a nested part.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, tempFolder } = require('../support');

const leaf = (text) => `Content-Type: text/plain\r\n\r\n${text}\r\n`;
const message = (top, inner) => 'From: a@example.test\r\nMIME-Version: 1.0\r\n' +
  `Content-Type: ${top}; boundary=zz\r\n\r\n--zz\r\n` +
  `Content-Type: ${inner}; boundary=yy\r\n\r\n--yy\r\n${leaf('one')}--yy\r\n${leaf('two')}--yy--\r\n` +
  `--zz\r\n${leaf('three')}--zz--\r\n`;
const TWIN = ['multipart/mixed', 'multipart/alternative'];
const shapes = [
  ['multipart/mixed/extra', 'multipart/alternative'],
  ['multipart/mixed', 'multipart/alternative/extra'],
  ['Multipart/Mixed/x/y (c)', 'multipart/alternative/ extra (c)'],
];

// Python's leaves, by policy: the texts in order, and whether the top is a multipart.
const pythonReads = (bytes) => python(`
import email, email.policy
out = []
for policy in (email.policy.compat32, email.policy.default):
    m = email.message_from_bytes(bytes.fromhex(data), policy=policy)
    out.append([m.is_multipart(), [p.get_payload().strip() for p in m.walk() if not p.is_multipart()]])
print(json.dumps(out))`, Buffer.from(bytes).toString('hex'));

const folder = tempFolder();
const loaders = [
  ['LoadMime', (mime, text) => mime.LoadMime(text)],
  ['LoadMimeBytes', (mime, text) => mime.LoadMimeBytes(Buffer.from(text, 'latin1'))],
  ['LoadMimeFile', (mime, text) => mime.LoadMimeFile(folder.write('m.eml', text))],
  ['LoadXml', (mime, text) => mime.LoadXml(xmlOf(text))],
  ['LoadXmlFile', (mime, text) => mime.LoadXmlFile(folder.write('m.xml', xmlOf(text)))],
];
// The XML form of the twin, with the types of the row in place of its own.
function xmlOf(text) {
  const [top, inner] = [/^Content-Type: ([^;]*);/m.exec(text)[1], /^Content-Type: (multipart\/alt[^;]*);/mi.exec(text)[1]];
  const twin = new quorvan.Mime();
  assert.equal(twin.LoadMime(message(...TWIN)), true);
  return twin.GetXml().replace(`>${TWIN[0]}<`, `>${top.replace(/[()]/g, '')}<`).replace(`>${TWIN[1]}<`, `>${inner.replace(/[()]/g, '')}<`);
}

const reading = (mime) => {
  const written = Buffer.from(mime.GetMimeBytes());
  const again = new quorvan.Mime();
  assert.equal(again.LoadMimeBytes(written), true);
  const first = mime.GetPart(0);
  return {
    NumParts: mime.NumParts, first: [first.NumParts, first.GetPart(1)?.GetBodyDecoded().trim()],
    reloaded: [again.NumParts, again.GetPart(0).NumParts], python: pythonReads(written),
  };
};

test('a multipart typed with text after its subtype is held, written and reloaded as the multipart it was read as', () => {
  const twin = new quorvan.Mime();
  assert.equal(twin.LoadMime(message(...TWIN)), true);
  const expected = reading(twin);
  assert.deepEqual(expected.python, [[true, ['one', 'two', 'three']], [true, ['one', 'two', 'three']]]);
  const wrong = [];
  for (const [top, inner] of shapes) {
    for (const [name, load] of loaders) {
      const mime = new quorvan.Mime();
      if (!load(mime, message(top, inner))) {
        wrong.push(`${name} ${top} / ${inner}: false`);
        continue;
      }
      const got = reading(mime);
      if (JSON.stringify(got) !== JSON.stringify(expected)) wrong.push(`${name} ${top} / ${inner}: ${JSON.stringify(got)}`);
    }
    // The e-mail loaders read it through the same tree, and write it so too.
    const email = new quorvan.Email();
    assert.equal(email.SetFromMimeBytes(Buffer.from(message(top, inner), 'latin1')), true);
    const python = pythonReads(email.GetMimeBinary());
    if (JSON.stringify(python) !== JSON.stringify(expected.python)) wrong.push(`Email ${top} / ${inner}: ${JSON.stringify(python)}`);
  }
  assert.deepEqual(wrong, []);
});
