'use strict';

// A comment beside a parameter's value in Content-Type and Content-Disposition is no part of the value: an
// unquoted value ends where a comment opens, and one before the value is passed over, so the boundary and the
// file name are what Python's email reads, by every loader, and every written form keeps the parts. The
// received header goes out as it came, and a DKIM signature over it still verifies.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');
const { dkimpyKey } = require('../support/dkimpy');

// Each shape is written for the boundary "bb" and for the file name "a.txt" (in place of VALUE).
const shapes = [
  'VALUE',
  'VALUE (comment)',
  'VALUE(comment)',
  'VALUE (a (nested) comment)',
  '"VALUE" (comment)',
  '(comment) VALUE',
  '(comment) "VALUE"',
  'VALUE\r\n (folded comment)',
  'VALUE (comment); x=y',
];
// The RFC 2231 form of the boundary beside them, with a comment after its value.
const extended = "bb*=us-ascii''bb (comment)";

const messageOf = (shape) => {
  const boundary = shape === extended ? "boundary*=us-ascii''bb (comment)" : `boundary=${shape.replace('VALUE', 'bb')}`;
  const filename = shape === extended ? 'filename=a.txt' : `filename=${shape.replace('VALUE', 'a.txt')}`;
  return Buffer.from('From: a@example.com\r\nTo: b@example.com\r\nSubject: parameters\r\nMIME-Version: 1.0\r\n' +
    `Content-Type: multipart/mixed; ${boundary}\r\n\r\n` +
    '--bb\r\nContent-Type: text/plain\r\n\r\npart one\r\n' +
    `--bb\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; ${filename}\r\n\r\npart two\r\n--bb--\r\n`);
};

// Python's reading of each message: its boundary, its parts' bodies and the last part's file name.
const pythonReads = (messages) => python(`
import email, email.policy
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed), policy=email.policy.default)
    parts = m.get_payload() if m.is_multipart() else []
    out.append([m.get_boundary(), [p.get_content().strip() for p in parts], parts[-1].get_filename() if parts else None])
print(json.dumps(out))`, messages.map((bytes) => Buffer.from(bytes).toString('hex')));

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'parameter-comments-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

const emailLoaders = {
  SetFromMimeBytes: (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; },
  SetFromMimeText: (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(bytes.toString('latin1'))); return e; },
  LoadEml: (bytes) => {
    const file = path.join(scratch, 'm.eml');
    fs.writeFileSync(file, bytes);
    const e = new quorvan.Email();
    succeeds(e, e.LoadEml(file));
    return e;
  },
};
const mimeLoaders = {
  LoadMimeBytes: (bytes) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(bytes)); return m; },
  LoadMime: (bytes) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMime(bytes.toString('latin1'))); return m; },
};
// What each form writes after the load, as MIME bytes.
const emailForms = {
  GetMime: (e) => Buffer.from(e.GetMime(), 'latin1'),
  'Email.LoadXmlString': (e) => { const x = new quorvan.Email(); succeeds(x, x.LoadXmlString(e.GetXml())); return Buffer.from(x.GetMime(), 'latin1'); },
  'EmailBundle reload': (e) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(e));
    const again = new quorvan.EmailBundle();
    succeeds(again, again.LoadXmlString(bundle.GetXml()));
    return Buffer.from(again.GetEmail(0).GetMime(), 'latin1');
  },
};
const mimeForms = {
  GetMimeBytes: (m) => Buffer.from(m.GetMimeBytes()),
  'Mime.LoadXml': (m) => { const x = new quorvan.Mime(); succeeds(x, x.LoadXml(m.GetXml())); return Buffer.from(x.GetMimeBytes()); },
};

const all = [...shapes, extended];
const messages = all.map(messageOf);
const expected = pythonReads(messages);

test('a comment beside a parameter value leaves the boundary and file name as Python reads them, by every loader', () => {
  assert.deepEqual(expected.map((read) => read[0]), all.map(() => 'bb'));
  const wrong = [];
  all.forEach((shape, i) => {
    const [boundary, bodies, filename] = expected[i];
    for (const [loader, load] of Object.entries(emailLoaders)) {
      const e = load(messages[i]);
      const got = [e.NumAttachments, e.NumAttachments > 0 ? e.GetAttachmentFilename(0) : null, (e.GetPlainTextBody() ?? '').trim()];
      const want = [1, filename, bodies[0]];
      if (JSON.stringify(got) !== JSON.stringify(want)) wrong.push(`${JSON.stringify(shape)} ${loader}: ${JSON.stringify(got)}`);
    }
    for (const [loader, load] of Object.entries(mimeLoaders)) {
      const m = load(messages[i]);
      const got = [m.GetHeaderFieldAttribute('Content-Type', 'boundary'), m.NumParts, m.NumParts > 1 ? m.GetPart(1).Filename : null];
      const want = [boundary, 2, filename];
      if (JSON.stringify(got) !== JSON.stringify(want)) wrong.push(`${JSON.stringify(shape)} ${loader}: ${JSON.stringify(got)}`);
    }
  });
  assert.deepEqual(wrong, []);
});

test('every written form of such a message keeps its parts for Python, and the received header as it came', () => {
  const rows = [];
  all.forEach((shape, i) => {
    for (const [loader, load] of Object.entries(emailLoaders)) {
      for (const [form, write] of Object.entries(emailForms)) rows.push([`${JSON.stringify(shape)} ${loader} ${form}`, i, write(load(messages[i]))]);
    }
    for (const [loader, load] of Object.entries(mimeLoaders)) {
      for (const [form, write] of Object.entries(mimeForms)) rows.push([`${JSON.stringify(shape)} ${loader} ${form}`, i, write(load(messages[i]))]);
    }
  });
  const reads = pythonReads(rows.map((row) => row[2]));
  const wrong = rows.map(([name, i], at) => JSON.stringify(reads[at]) === JSON.stringify(expected[i]) ? null
    : `${name}: ${JSON.stringify(reads[at])}`).filter(Boolean);
  assert.deepEqual(wrong, []);
  // The direct writers put out the Content-Type field as it was received.
  const typeLine = (bytes) => bytes.toString('latin1').match(/^Content-Type: multipart[^]*?\r\n(?![ \t])/m)[0];
  const changed = rows.filter(([name, i, out]) => /GetMime(Bytes)?$/.test(name) && typeLine(out) !== typeLine(messages[i]))
    .map(([name]) => name);
  assert.deepEqual(changed, []);
});

test('a DKIM signature over a Content-Type with a comment beside the boundary still verifies after a load', () => {
  const dkim = dkimpyKey();
  const signed = all.map((shape, i) => dkim.sign(messages[i], { include_headers: ['from', 'to', 'subject', 'content-type'] }));
  const written = [];
  for (const bytes of signed) {
    for (const load of Object.values(emailLoaders)) written.push(emailForms.GetMime(load(bytes)));
    for (const load of Object.values(mimeLoaders)) written.push(mimeForms.GetMimeBytes(load(bytes)));
  }
  assert.deepEqual(dkim.verify(written), written.map(() => true));
});

test('a header field set with a comment beside a parameter is written with the value that it is read as', () => {
  // A caller's value holds no line break.
  const given = shapes.filter((shape) => !shape.includes('\n'));
  const heads = given.map((shape) => {
    const m = new quorvan.Mime();
    succeeds(m, m.SetBodyFromPlainText('x'));
    succeeds(m, m.SetHeaderField('Content-Disposition', `attachment; filename=${shape.replace('VALUE', 'a.txt')}`));
    assert.equal(m.Filename, 'a.txt', shape);
    return Buffer.from(`${m.GetEntireHead()}\r\n\r\nx\r\n`, 'latin1').toString('hex');
  });
  assert.deepEqual(python(`
import email, email.policy
print(json.dumps([email.message_from_bytes(bytes.fromhex(h), policy=email.policy.compat32).get_filename() for h in data]))`, heads),
  given.map(() => 'a.txt'));
});
