'use strict';

// A folded header value goes in encoded words of at most 75 characters each, frame and charset name included,
// in every charset the header is written in, and Python's email reads back the text that was given.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, python } = require('../support');

// Charset of the e-mail, and a text of its script repeated past one word.
const rows = [
  ['utf-8', 'Привет мир '],
  ['iso-8859-1', 'Grüße aus Köln '],
  ['iso-8859-1', '\u{1F600} Grüße aus Köln '],
  ['windows-1252', 'Œuvre façade — '],
  ['windows-1251', 'Привет мир '],
  ['iso-8859-2', 'Zażółć gęślą '],
  ['koi8-r', 'Привет мир '],
  ['shift_jis', '日本語のテキスト'],
  ['gb18030', '中文文本测试'],
  ['utf-16', 'Привет мир '],
];

const written = rows.map(([charset, text]) => {
  const email = new quorvan.Email();
  email.Charset = charset;
  email.From = 'a@example.org';
  email.Subject = text.repeat(12).trim();
  email.Body = 'x';
  return { charset, subject: email.Subject, mime: email.GetMime() };
});
const read = python(`
import email, email.policy
print(json.dumps([str(email.message_from_string(m, policy=email.policy.default)['Subject']) for m in data]))
`, written.map((row) => row.mime));

for (const [index, { charset, subject, mime }] of written.entries()) {
  test(`a folded Subject in ${charset} (${subject.slice(0, 6)}...) goes in words of at most 75`, () => {
    const header = mime.slice(0, mime.indexOf('\r\n\r\n'));
    const words = header.match(/=\?[^?]+\?[QB]\?[^?]*\?=/gi) ?? [];
    assert.ok(words.length > 1, header);
    assert.deepEqual(words.filter((word) => word.length > 75), []);
    assert.equal(read[index], subject);
  });
}
