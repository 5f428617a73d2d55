'use strict';

// An attached message that a writer puts out again for one of its parts (text in UTF-16, 8-bit text under no
// Content-Type) keeps the preamble and epilogue of each of its multiparts, as it does where it goes out as it
// came: Python's email reads the same ones in what Email and Mime write as in the message loaded, whether
// its lines end in LF or in CR LF.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');

// Strings are Latin-1 bytes.
const carried = (nl, leaf) => `Subject: in${nl}MIME-Version: 1.0${nl}Content-Type: multipart/mixed; boundary="IN"${nl}` +
  `${nl}pre one${nl}pre two${nl}--IN${nl}${leaf(nl)}${nl}--IN${nl}Content-Type: multipart/alternative; boundary="AL"${nl}` +
  `${nl}inner pre${nl}--AL${nl}Content-Type: text/plain${nl}${nl}alt${nl}--AL--${nl}inner epi${nl}` +
  `${nl}--IN--${nl}epi one${nl}`;
const leaves = {
  'UTF-16 text': (nl) => `Content-Type: text/plain; charset=utf-16${nl}${nl}\xff\xfei\x00`,
  '8-bit text under no type': (nl) => `Content-Disposition: inline${nl}${nl}caf\xe9`,
  // The ordinary path: nothing to write again, the message goes as it came.
  'ASCII text': (nl) => `Content-Type: text/plain${nl}${nl}plain`,
};
const outer = (inner) => Buffer.from('From: a@example.test\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: multipart/mixed; boundary="B"\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nx\r\n--B\r\n' +
  `Content-Type: message/rfc822\r\n\r\n${inner}\r\n--B--\r\n`, 'latin1');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'frames-'));
after(() => fs.rmSync(folder, { recursive: true, force: true }));
const loaders = {
  'Email.SetFromMimeBytes': (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; },
  'Email.LoadEml': (bytes) => {
    const file = path.join(folder, 'm.eml');
    fs.writeFileSync(file, bytes);
    const e = new quorvan.Email();
    succeeds(e, e.LoadEml(file));
    return e;
  },
  'Mime.LoadMimeBytes': (bytes) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(bytes)); return m; },
};
const writers = {
  'Email.GetMimeBinary': (e) => e instanceof quorvan.Email && Buffer.from(e.GetMimeBinary()),
  'Email.GetMime': (e) => e instanceof quorvan.Email && Buffer.from(e.GetMime()),
  'Mime.GetMime': (m) => m instanceof quorvan.Mime && Buffer.from(m.GetMime()),
  'Mime.GetMimeBytes': (m) => m instanceof quorvan.Mime && Buffer.from(m.GetMimeBytes()),
};

// The preamble and epilogue of each multipart inside the attached message, their line ends as CR LF.
const frames = (messages) => python(`
import email
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed))
    inner = [p for p in m.walk() if p.get_content_type() == 'message/rfc822'][0].get_payload(0)
    norm = lambda s: None if s is None else s.replace('\\r\\n', '\\n')
    out.append([[norm(p.preamble), norm(p.epilogue)] for p in inner.walk() if p.is_multipart()])
print(json.dumps(out))`, messages.map((b) => b.toString('hex')));

test('an attached message written again keeps its preambles and epilogues', () => {
  const rows = [];
  for (const [leafName, leaf] of Object.entries(leaves)) {
    for (const nl of ['\n', '\r\n']) {
      const input = outer(carried(nl, leaf));
      for (const [loaderName, load] of Object.entries(loaders)) {
        const loaded = load(input);
        for (const [writerName, write] of Object.entries(writers)) {
          const written = write(loaded);
          if (written) rows.push([`${leafName}, ${JSON.stringify(nl)}, ${loaderName}, ${writerName}`, input, written]);
        }
      }
    }
  }
  const read = frames(rows.flatMap(([, input, written]) => [input, written]));
  const wrong = rows.filter((row, i) => JSON.stringify(read[2 * i]) !== JSON.stringify(read[2 * i + 1]))
    .map(([name]) => name);
  assert.deepEqual(read[0], [['pre one\npre two', 'epi one\n'], ['inner pre', 'inner epi\n']]);
  assert.deepEqual(wrong, []);
});

test('a nested epilogue kept as read ends before the next delimiter, which keeps its line and its part', () => {
  // The alternative's epilogue ("e2") stands right before the next delimiter; a part follows it.
  const inner = (nl) => `Subject: in${nl}MIME-Version: 1.0${nl}Content-Type: multipart/mixed; boundary="IN"${nl}${nl}` +
    `--IN${nl}Content-Type: multipart/alternative; boundary="AL"${nl}${nl}--AL${nl}Content-Type: text/plain${nl}${nl}a${nl}` +
    `--AL${nl}Content-Type: text/plain; charset=utf-16${nl}${nl}\xff\xfeh\x00i\x00${nl}--AL--${nl}e2${nl}` +
    `--IN${nl}Content-Type: text/plain${nl}${nl}y${nl}--IN--${nl}`;
  const read = (messages) => python(`
import email
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed))
    carried = [p for p in m.walk() if p.get_content_type() == 'message/rfc822'][0].get_payload(0)
    out.append([[p.get_content_type(), (p.epilogue or '').strip() if p.is_multipart() else p.get_payload(decode=True).hex()]
                for p in carried.walk()])
print(json.dumps(out))`, messages.map((b) => b.toString('hex')));
  const got = [];
  const cases = [];
  for (const nl of ['\r\n', '\n']) {
    const bytes = outer(inner(nl));
    for (const [loader, load] of Object.entries(loaders)) {
      const object = load(bytes);
      for (const [writer, write] of Object.entries(writers)) {
        const written = write(object);
        if (!written) continue;
        cases.push(`${JSON.stringify(nl)} ${loader} ${writer}`);
        got.push(bytes, written);
      }
    }
  }
  const parts = read(got);
  const failed = cases.filter((_, i) => JSON.stringify(parts[2 * i + 1]) !== JSON.stringify(parts[2 * i]))
    .map((name, i) => `${name}: ${JSON.stringify(parts[2 * cases.indexOf(name) + 1])}`);
  assert.deepEqual(failed, []);
});
