'use strict';

// The head that names an HTML body's charset is made once, in every charset the body goes out in: also where
// the charset does not write the page's markup as ASCII bytes (UTF-7 writes '<' in base64, EBCDIC in other
// bytes), where it had been looked for in the bytes written and the page wrapped a second time. Python's
// e-mail package at policy.default reads each message.
const assert = require('node:assert/strict');
const test = require('node:test');
const { python, quorvan } = require('../support');

// [Charset, page]
const ROWS = [
  ['utf-7', '<p>日本 x</p>'],
  ['utf-7', '<html><body><p>a+b é</p></body></html>'],
  ['ibm037', '<p>abc é</p>'],
  ['ibm500', '<p>abc é</p>'],
  ['utf-8', '<p>日本 x</p>'],
  ['windows-1252', '<p>abc é</p>'],
  ['shift_jis', '<p>日本 x</p>'],
  ['iso-2022-jp', '<p>日本 x</p>'],
  ['hz-gb-2312', '<p>中文 x</p>'],
  ['utf-16', '<p>日本 x</p>'],
];

test('an HTML body has one head naming its charset, as Python reads the message', () => {
  const messages = ROWS.map(([charset, page]) => {
    const email = new quorvan.Email();
    email.Charset = charset;
    email.SetHtmlBody(page);
    return Buffer.from(email.GetMimeBinary()).toString('base64');
  });
  const read = python(
    `import base64, email
from email import policy
out = []
for raw in data:
    part = email.message_from_bytes(base64.b64decode(raw), policy=policy.default).get_body(('html',))
    out.append([part.get_content_charset(), part.get_content()])
print(json.dumps(out))`,
    messages,
  );
  const wrong = [];
  ROWS.forEach(([charset, page], row) => {
    const [label, html] = read[row];
    const inner = page.replace(/^<html><body>|<\/body><\/html>$/g, '');
    const again = new quorvan.Email();
    assert.ok(again.SetFromMimeBytes(Buffer.from(messages[row], 'base64')));
    const ours = again.GetHtmlBody();
    const want = `<html><head><META http-equiv="Content-Type" content="text/html;charset=${label}"></head><body>${inner}</body></html>`;
    if (html !== want || ours !== html) {
      wrong.push(`${charset} ${page}: ${label} ${JSON.stringify(html)}, ours ${JSON.stringify(ours)}`);
    }
  });
  assert.deepEqual(wrong, []);
});
