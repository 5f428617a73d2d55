'use strict';

// A received text leaf whose bytes are not all text in its multi-byte charset is held in those bytes under its
// label while nothing changes it. A setter that gives the leaf new text writes that text under a label that
// carries it; Python's email reads what is written.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, python } = require('../support');

// Each charset's leaf: a character, then a lead byte before 7F, which can end no pair.
const held = {
  shift_jis: '93fa817f20',
  'euc-jp': 'c6fca17f20',
  gbk: 'c8d5817f20',
  big5: 'a4e9a47f20',
  'euc-kr': 'c0cfa17f20',
};
const textLeaf = (type, charset) => Buffer.concat([
  Buffer.from(`Content-Type: ${type}; charset=${charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`),
  Buffer.from(held[charset], 'hex')]);
const other = (type) => type === 'text/plain'
  ? 'Content-Type: text/html; charset=us-ascii\r\n\r\n<p>x</p>'
  : 'Content-Type: text/plain; charset=us-ascii\r\n\r\nx';
const shapes = {
  leaf: (leaf) => [Buffer.alloc(0), leaf],
  alternative: (leaf, type) => [Buffer.from('Content-Type: multipart/alternative; boundary="b1"\r\n\r\n--b1\r\n'),
    leaf, Buffer.from(`\r\n--b1\r\n${other(type)}\r\n--b1--`)],
  mixed: (leaf) => [Buffer.from('Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\n'), leaf,
    Buffer.from('\r\n--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; ' +
      'filename="a.bin"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b1--')],
};
const message = (shape, type, charset) => Buffer.concat([
  Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: held\r\nMIME-Version: 1.0\r\n'),
  ...shapes[shape](textLeaf(type, charset), type), Buffer.from('\r\n')]);

const text = 'new \u00fc text \u65e5';
const setters = {
  'text/plain': {
    Body: (e) => { e.Body = text; },
    SetTextBody: (e) => e.SetTextBody(text, 'text/plain'),
    AddPlainTextAlternativeBody: (e) => assert.equal(e.AddPlainTextAlternativeBody(text), true),
  },
  'text/html': {
    SetHtmlBody: (e) => e.SetHtmlBody(`<p>${text}</p>`),
    AddHtmlAlternativeBody: (e) => assert.equal(e.AddHtmlAlternativeBody(`<p>${text}</p>`), true),
  },
};

// What Python's email reads in each message's leaf of the type: its charset and its text.
const pythonReads = (rows) => python(`
import email
from email import policy
out = []
for raw, kind in data:
    m = email.message_from_bytes(bytes.fromhex(raw), policy=policy.default)
    leaf = next(p for p in m.walk() if p.get_content_type() == kind)
    out.append([leaf.get_content_charset(), leaf.get_content()])
print(json.dumps(out))`, rows.map(([bytes, type]) => [bytes.toString('hex'), type]));

test('a setter writes its text over a held leaf under a label that carries it', () => {
  const rows = [];
  for (const charset of Object.keys(held)) {
    for (const shape of Object.keys(shapes)) {
      for (const [type, named] of Object.entries(setters)) {
        for (const [name, set] of Object.entries(named)) {
          const e = new quorvan.Email();
          assert.equal(e.SetFromMimeBytes(message(shape, type, charset)), true);
          set(e);
          const shown = type === 'text/plain' ? e.GetPlainTextBody() : e.GetHtmlBody();
          rows.push({ cell: `${charset} ${shape} ${name}`, type, shown, out: e.GetMimeBinary() });
        }
      }
    }
  }
  const read = pythonReads(rows.map(({ out, type }) => [out, type]));
  const wrong = rows.map(({ cell, shown }, i) => (shown?.includes(text) && read[i][1].includes(text)
    ? null : `${cell}: ours ${JSON.stringify(shown)}, Python ${JSON.stringify(read[i])}`)).filter(Boolean);
  assert.deepEqual(wrong, []);
});

test('a held leaf left alone, or whose text a setter refuses to edit, goes out in its bytes', () => {
  for (const charset of Object.keys(held)) {
    for (const shape of Object.keys(shapes)) {
      const source = message(shape, 'text/plain', charset);
      const e = new quorvan.Email();
      assert.equal(e.SetFromMimeBytes(source), true);
      e.Subject = 'changed';
      const alone = e.GetMimeBinary();
      assert.ok(alone.includes(Buffer.from(held[charset], 'hex')), `${charset} ${shape}`);
      assert.match(alone.toString('latin1'), new RegExp(`charset="?${charset}"?`, 'i'));
      // Where the body read is the held text, appending would lose its bytes; an alternative's is its HTML.
      e.AppendToBody(' more');
      assert.equal(e.LastMethodSuccess, shape === 'alternative', `${charset} ${shape} AppendToBody`);
      assert.ok(e.GetMimeBinary().includes(Buffer.from(held[charset], 'hex')), `${charset} ${shape} after it`);
    }
  }
});

test('the same setters over a leaf that was text in its charset', () => {
  const valid = Buffer.concat([Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: t\r\n' +
    'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=shift_jis\r\n\r\n'), Buffer.from('93fa', 'hex')]);
  const rows = Object.values(setters['text/plain']).map((set) => {
    const e = new quorvan.Email();
    assert.equal(e.SetFromMimeBytes(valid), true);
    set(e);
    assert.equal(e.GetPlainTextBody(), text);
    return [e.GetMimeBinary(), 'text/plain'];
  });
  for (const [, content] of pythonReads(rows)) assert.equal(content.trimEnd(), text);
});
