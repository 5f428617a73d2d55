'use strict';

// The members that write given bytes as one RFC 2047 encoded word under a given label: bytes that are not text in
// the label are refused, naming the charset, where Python's strict codec refuses them; what they write otherwise
// Python's email.header reads back as the text of the bytes.
const assert = require('node:assert/strict');
const test = require('node:test');
const { python, quorvan } = require('../support');

// Bytes (hex) and the label.
const rows = [
  ['fffe61', 'utf-8'],
  ['61ed a080'.replace(' ', ''), 'utf-8'],
  ['81', 'shift_jis'],
  ['6181', 'shift_jis'],
  ['e9', 'us-ascii'],
  ['a4', 'euc-jp'],
  ['c3a9', 'utf-8'],
  ['8140', 'shift_jis'],
  ['fffe6100', 'utf-16'],
  ['e9', 'iso-8859-1'],
  ['a4a2', 'euc-jp'],
];
const pythonTexts = python(
  `
out = []
for h, label in data:
    try: out.append(bytes.fromhex(h).decode(label))
    except UnicodeError: out.append(None)
print(json.dumps(out))`,
  rows,
);

// Each writer gives [object, the word or null].
const writers = {
  'Email.QEncodeBytes': (bytes, label) => {
    const email = new quorvan.Email();
    return [email, email.QEncodeBytes(bytes, label)];
  },
  'Email.BEncodeBytes': (bytes, label) => {
    const email = new quorvan.Email();
    return [email, email.BEncodeBytes(bytes, label)];
  },
  'Xml.QEncodeContent': (bytes, label) => {
    const xml = Object.assign(new quorvan.Xml(), { Tag: 'a' });
    return [xml, xml.QEncodeContent(label, bytes) ? xml.Content : null];
  },
  'Xml.BEncodeContent': (bytes, label) => {
    const xml = Object.assign(new quorvan.Xml(), { Tag: 'a' });
    return [xml, xml.BEncodeContent(label, bytes) ? xml.Content : null];
  },
};

test('bytes that are not text in the label are refused; the rest reads back as their text', () => {
  const words = [];
  const wrong = [];
  rows.forEach(([hex, label], row) => {
    for (const [member, write] of Object.entries(writers)) {
      const [object, word] = write(Buffer.from(hex, 'hex'), label);
      if (pythonTexts[row] === null) {
        if (word !== null) wrong.push(`${member} ${label} ${hex}: ${word}`);
        else if (!object.LastErrorText.includes(`Charset: ${label}`)) wrong.push(`${member} ${label}: no charset logged`);
      } else if (word === null) {
        wrong.push(`${member} ${label} ${hex} refused\n${object.LastErrorText}`);
      } else {
        words.push([member, word, pythonTexts[row]]);
      }
    }
  });
  assert.deepEqual(wrong, []);
  const read = python(
    `
from email.header import decode_header
out = []
for member, word, text in data:
    (raw, charset), = decode_header(word)
    out.append(raw.decode(charset) == text or f"{member}: {word}")
print(json.dumps(out))`,
    words,
  );
  assert.deepEqual(read.filter((ok) => ok !== true), []);
});

test('with no name the bytes are checked under the label that the word carries', () => {
  // The word's label, and whether Python's strict codec reads the bytes under it; an empty label is one that no
  // reader knows, so Email.BEncodeBytes writes it over any bytes.
  const samples = ['fffe41', 'c3a9'];
  const strict = python(
    `
out = []
for h in data:
    try: bytes.fromhex(h).decode('utf-8'); out.append(True)
    except UnicodeError: out.append(False)
print(json.dumps(out))`,
    samples,
  );
  assert.deepEqual(strict, [false, true]);
  const wrong = [];
  for (const [member, write] of Object.entries(writers)) {
    samples.forEach((hex, row) => {
      const [, word] = write(Buffer.from(hex, 'hex'), '');
      const label = word?.match(/^=\?([^?]*)\?/)?.[1];
      const expected = member === 'Email.BEncodeBytes' ? '' : strict[row] ? 'utf-8' : undefined;
      if (label !== expected) wrong.push(`${member} ${hex}: ${word}`);
    });
  }
  assert.deepEqual(wrong, []);
});
