'use strict';

// A multipart that holds no parts yet (made by NewMultipart*, or left so by RemovePart) takes no body of its
// own from Mime.SetBody, SetBodyFromEncoded or SetBodyFromBinary: it would go out before any delimiter,
// where Python's email reads a preamble and no part. They fail with the reason and change nothing; the
// parts appended later are written as ever, and a leaf takes a body as it did.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');

const starts = {
  NewMultipartMixed: () => { const m = new quorvan.Mime(); succeeds(m, m.NewMultipartMixed()); return m; },
  NewMultipartAlternative: () => { const m = new quorvan.Mime(); succeeds(m, m.NewMultipartAlternative()); return m; },
  'every part removed': () => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMime('MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="B"\r\n\r\n--B\r\n' +
      'Content-Type: text/plain\r\n\r\nx\r\n--B--\r\n'));
    succeeds(m, m.RemovePart(0));
    return m;
  },
};
const setters = {
  SetBody: (m) => m.SetBody('NEWBODY'),
  SetBodyFromEncoded: (m) => m.SetBodyFromEncoded('base64', 'TkVXQk9EWQ=='),
  SetBodyFromBinary: (m) => m.SetBodyFromBinary(Buffer.from('NEWBODY')),
};

test('a multipart without parts refuses a body of its own and changes nothing', () => {
  const wrong = [];
  for (const [start, make] of Object.entries(starts)) {
    for (const [setter, set] of Object.entries(setters)) {
      const m = make();
      const before = m.GetMime();
      set(m);
      const refused = m.LastMethodSuccess === false &&
        m.LastErrorText.includes('a body of its own would be read as no part');
      if (!refused || m.GetMime() !== before) wrong.push(`${start}, ${setter}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('parts appended after a refusal are written; a leaf takes each body as before', () => {
  const m = starts.NewMultipartMixed();
  m.SetBody('NEWBODY');
  const part = new quorvan.Mime();
  succeeds(part, part.SetBodyFromPlainText('the part'));
  succeeds(m, m.AppendPart(part));
  const leaves = Object.values(setters).map((set) => {
    const leaf = new quorvan.Mime();
    leaf.ContentType = 'application/octet-stream';
    succeeds(leaf, set(leaf));
    return Buffer.from(leaf.GetMimeBytes()).toString('hex');
  });
  const read = python(`
import email
out = []
for hexed in data:
    msg = email.message_from_bytes(bytes.fromhex(hexed))
    out.append([msg.get_content_type(), [p.get_payload(decode=True).decode() for p in msg.walk() if not p.is_multipart()],
                [str(d) for d in msg.defects]])
print(json.dumps(out))`, [Buffer.from(m.GetMimeBytes()).toString('hex'), ...leaves]);
  assert.deepEqual(read, [['multipart/mixed', ['the part'], []],
    ...leaves.map(() => ['application/octet-stream', ['NEWBODY'], []])]);
});
