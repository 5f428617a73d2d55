'use strict';

// A parameter value without quotes that holds a blank or a '(' keeps what its Part reads of it: a file name
// keeps its extension, and a signed message whose boundary is followed by a comment goes through the XML
// form with its signature whole.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan } = require('../support');
const { dkimpyKey } = require('../support/dkimpy');

const multipart = (boundary, name) =>
  'From: a@example.com\r\nTo: b@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
  `Content-Type: multipart/mixed; boundary=${boundary}\r\n\r\npre\r\n--bb\r\nContent-Type: text/plain\r\n\r\nx\r\n` +
  `--bb\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=${name}\r\n` +
  'Content-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--bb--\r\n';

test('an unquoted file name with a blank and a parenthesis keeps its extension', () => {
  const e = new quorvan.Email();
  assert.ok(e.SetFromMimeText(multipart('bb', 'report (1).pdf')));
  assert.match(e.GetAttachmentFilename(0), /^report ?\(1\)\.pdf$/);
});

test('a signature over a boundary followed by a comment verifies after every XML form', () => {
  const { sign, verify } = dkimpyKey();
  const signed = sign(multipart('bb (comment)', 'a.pdf'), { include_headers: ['from', 'to', 'subject', 'content-type'] });
  const loaded = new quorvan.Email();
  assert.ok(loaded.SetFromMimeBytes(signed));
  const email = new quorvan.Email();
  assert.ok(email.LoadXmlString(loaded.GetXml()));
  const bundle = new quorvan.EmailBundle();
  assert.ok(bundle.AddEmail(loaded));
  const again = new quorvan.EmailBundle();
  assert.ok(again.LoadXmlString(bundle.GetXml()));
  const mime = new quorvan.Mime();
  assert.ok(mime.LoadMimeBytes(signed));
  const fromXml = new quorvan.Mime();
  assert.ok(fromXml.LoadXml(mime.GetXml()));
  const outputs = [loaded.GetMimeBinary(), email.GetMimeBinary(), again.GetEmail(0).GetMimeBinary(), fromXml.GetMimeBytes()];
  assert.deepEqual(verify(outputs.map((bytes) => Buffer.from(bytes))), outputs.map(() => true));
});

// Python's email reading each message: in its default policy, which drops the comments beside a token, and in
// compat32, which takes a value as written: [boundary, charset of the first leaf, leaf count] for each.
const pythonReads = (messages) => python(`
import email, email.policy
out = []
for m in data:
    row = []
    for policy in (email.policy.default, email.policy.compat32):
        msg = email.message_from_bytes(bytes.fromhex(m), policy=policy)
        leaves = [p for p in msg.walk() if not p.is_multipart()]
        row.append([msg.get_boundary(), leaves[0].get_content_charset(), len(leaves)])
    out.append(row)
print(json.dumps(out))`, messages.map((m) => Buffer.from(m, 'latin1').toString('hex')));

const mimeViaXml = (mime) => {
  const again = new quorvan.Mime();
  assert.ok(again.LoadXml(mime.GetXml()));
  return again;
};
const emailViaXml = (email) => {
  const again = new quorvan.Email();
  assert.ok(again.LoadXmlString(email.GetXml()));
  return again;
};
const emailViaBundle = (email) => {
  const bundle = new quorvan.EmailBundle();
  assert.ok(bundle.AddEmail(email));
  const again = new quorvan.EmailBundle();
  assert.ok(again.LoadXmlString(bundle.GetXml()));
  return again.GetEmail(0);
};

test('a comment beside a boundary or a charset is no part of it, to every reader and after every XML form', () => {
  const boundaries = ['bb (comment)', 'bb(comment)', '(lead) bb', '"bb" (comment)', 'bb (a;b=c)', 'bb (a (nested) b)'];
  const charsets = ['iso-8859-1 (Latin 1)', '(lead) iso-8859-1', 'iso-8859-1 (a;b)'];
  const rows = [
    ...boundaries.map((b) => ({ type: `multipart/mixed; boundary=${b}`, boundary: 'bb', charset: 'utf-8' })),
    ...charsets.map((c) => ({ type: `text/plain; charset=${c}`, boundary: null, charset: 'iso-8859-1' })),
  ];
  const message = ({ type }) => 'From: a@example.com\r\nTo: b@example.org\r\nSubject: caf\xe9\r\nMIME-Version: 1.0\r\n' +
    `Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n` + (type.startsWith('multipart/')
    ? '--bb\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nx\r\n--bb\r\nContent-Type: application/pdf\r\n' +
      'Content-Disposition: attachment; filename=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--bb--\r\n'
    : 'caf\xe9\r\n');
  const wrong = [];
  const written = [];
  for (const row of rows) {
    const where = row.type;
    const mime = new quorvan.Mime();
    assert.ok(mime.LoadMimeBytes(Buffer.from(message(row), 'latin1')));
    const email = new quorvan.Email();
    assert.ok(email.SetFromMimeBytes(Buffer.from(message(row), 'latin1')));
    const mimes = { 'Mime.LoadMimeBytes': mime, 'Mime.LoadXml': mimeViaXml(mime) };
    const emails = { 'Email.SetFromMimeBytes': email, 'Email.LoadXmlString': emailViaXml(email), EmailBundle: emailViaBundle(email) };
    for (const [loader, m] of Object.entries(mimes)) {
      const part = row.boundary ? m.GetPart(0) : m;
      const got = [m.GetHeaderFieldAttribute('Content-Type', 'boundary'), part?.Charset, m.NumParts];
      const want = [row.boundary, row.charset, row.boundary ? 2 : 0];
      if (JSON.stringify(got) !== JSON.stringify(want)) wrong.push({ where, loader, got });
      if (m.GetHeaderFieldAttribute('Content-Type', 'b') !== null) wrong.push({ where, loader, b: m.GetHeaderFieldAttribute('Content-Type', 'b') });
      written.push({ where, loader, bytes: Buffer.from(m.GetMimeBytes()).toString('latin1') });
    }
    for (const [loader, e] of Object.entries(emails)) {
      const got = [e.Subject, e.GetPlainTextBody(), e.NumAttachments];
      const want = ['café', row.boundary ? 'x' : 'café\r\n', row.boundary ? 1 : 0];
      if (JSON.stringify(got) !== JSON.stringify(want)) wrong.push({ where, loader, got });
      written.push({ where, loader, bytes: Buffer.from(e.GetMimeBinary()).toString('latin1') });
    }
  }
  // What came, and what each writer gives, as Python's email reads it: its default policy reads the readings
  // above, and an XML form gives the value as read, which its compat32 policy reads alike.
  const cameReads = pythonReads(rows.map(message));
  rows.forEach((row, i) => {
    const [boundary, charset, leaves] = cameReads[i][0];
    if (boundary !== row.boundary || charset !== row.charset || leaves !== (row.boundary ? 2 : 1)) wrong.push({ where: row.type, python: cameReads[i][0] });
  });
  pythonReads(written.map(({ bytes }) => bytes)).forEach(([byDefault, byCompat], i) => {
    const row = rows.find(({ type }) => type === written[i].where);
    if (JSON.stringify(byDefault) !== JSON.stringify([row.boundary, row.charset, row.boundary ? 2 : 1])) wrong.push({ ...written[i], bytes: undefined, byDefault });
    if (/Xml|Bundle/.test(written[i].loader) && JSON.stringify(byCompat) !== JSON.stringify(byDefault)) wrong.push({ ...written[i], bytes: undefined, byCompat });
  });
  assert.deepEqual(wrong, []);
});

test('a file name keeps its blanks and parentheses, a ";" inside them included, in either field', () => {
  const rows = [
    ['Content-Type: application/pdf; name=report (1).pdf', /^report \(1\)\.pdf$/],
    ['Content-Type: application/pdf; name=report (1;2).pdf', /^report \(1;2\)\.pdf$/],
    ['Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=report (1;2).pdf', /^report ?\(1;2\)\.pdf$/],
    ['Content-Type: application/pdf\r\nContent-Disposition: attachment (c;d); filename=a.pdf', /^a\.pdf$/],
  ];
  const wrong = rows.filter(([fields, name]) => {
    const e = new quorvan.Email();
    assert.ok(e.SetFromMimeText(multipart('bb', 'x').replace(/Content-Type: application\/pdf\r\nContent-Disposition: [^\r]*/, fields)));
    return !name.test(e.GetAttachmentFilename(0) ?? '');
  });
  assert.deepEqual(wrong.map(([fields]) => fields), []);
});

// [loader, what it loaded] of one signed message, and each writer's bytes of it.
const signedLoads = (signed) => {
  const email = new quorvan.Email();
  assert.ok(email.SetFromMimeBytes(signed));
  const mime = new quorvan.Mime();
  assert.ok(mime.LoadMimeBytes(signed));
  return {
    'Email.SetFromMimeBytes': [email, email.GetMimeBinary()],
    'Email.LoadXmlString': [email, emailViaXml(email).GetMimeBinary()],
    EmailBundle: [email, emailViaBundle(email).GetMimeBinary()],
    'Mime.LoadMimeBytes': [mime, mime.GetMimeBytes()],
    'Mime.LoadXml': [mime, mimeViaXml(mime).GetMimeBytes()],
  };
};

test('a signed body under a boundary beside comments goes as it came, unless its bytes hold parts under the text as written', () => {
  const { sign, verify } = dkimpyKey();
  const head = 'From: a@example.com\r\nTo: b@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const parts = (b) => `pre\r\n--${b}\r\nContent-Type: text/plain\r\n\r\nx\r\n--${b}\r\nContent-Type: text/html\r\n\r\n<p>y</p>\r\n--${b}--\r\n`;
  const shapes = ['bb (comment)', '(lead) bb', '"bb" (comment)', 'bb (a;b=c)'].flatMap((b) => [
    [`${b}, at the top`, `${head}Content-Type: multipart/mixed; boundary=${b}\r\n\r\n${parts('bb')}`],
    [`${b}, in a part`, `${head}Content-Type: multipart/mixed; boundary=a0\r\n\r\n--a0\r\n` +
      `Content-Type: multipart/alternative; boundary=${b}\r\n\r\n${parts('bb')}--a0--\r\n`],
  ]);
  const rows = [];
  for (const [shape, message] of shapes) {
    const signed = sign(message, { include_headers: ['from', 'to', 'subject', 'content-type'] });
    for (const [loader, [, bytes]] of Object.entries(signedLoads(signed))) rows.push({ where: `${shape}, ${loader}`, bytes });
  }
  const verdicts = verify(rows.map(({ bytes }) => Buffer.from(bytes)));
  assert.deepEqual(rows.filter((row, i) => !verdicts[i]).map(({ where }) => where), []);

  // Parts under the boundary as written, which Python's compat32 policy reads, beside those under "bb": the
  // body is not kept, and the log says so.
  const twoWays = `${head}Content-Type: multipart/mixed; boundary=bb (comment)\r\n\r\n${parts('bb')}${parts('bb (comment)')}`;
  const signed = sign(twoWays, { include_headers: ['from', 'to', 'subject', 'content-type'] });
  const email = new quorvan.Email();
  const mime = new quorvan.Mime();
  const said = { Email: email.SetFromMimeBytes(signed) && email.LastErrorText, Mime: mime.LoadMimeBytes(signed) && mime.LastErrorText };
  assert.deepEqual(Object.keys(said).filter((loader) => !/readers take differently/.test(said[loader])), []);
  assert.deepEqual([email.GetXml(), mime.GetXml()].filter((xml) => /header_signed_body/.test(xml)), []);
});

test('a Content-Type made again by its writer keeps the comments beside the boundary where they stood', () => {
  // An 8-bit name beside the boundary has the e-mail's writer make the field again, its name in a word.
  const outputs = ['bb (comment)', '"bb" (comment)', '(lead) bb'].map((boundary) => {
    const e = new quorvan.Email();
    assert.ok(e.SetFromMimeBytes(Buffer.from('From: a@example.com\r\nMIME-Version: 1.0\r\n' +
      `Content-Type: multipart/mixed; boundary=${boundary}; name="café.pdf"\r\n\r\n` +
      '--bb\r\nContent-Type: text/plain\r\n\r\nx\r\n--bb--\r\n')));
    return e.GetMime();
  });
  const reread = outputs.map((text) => {
    const m = new quorvan.Mime();
    assert.ok(m.LoadMime(text));
    return [m.Boundary, m.NumParts];
  });
  assert.deepEqual(reread, outputs.map(() => ['bb', 1]));
  assert.deepEqual(pythonReads(outputs).map(([byDefault]) => byDefault), outputs.map(() => ['bb', null, 1]));
});

test('a tag list holds no comments: its parentheses and their ";" are text', () => {
  const m = new quorvan.Mime();
  assert.ok(m.LoadMime('DKIM-Signature: v=1; z=Subject:a(b|To:c); s=sel (x;y=z)\r\nContent-Type: text/plain; charset=utf-8 (c)\r\n\r\nx\r\n'));
  const got = ['z', 's', 'y'].map((tag) => m.GetHeaderFieldAttribute('DKIM-Signature', tag));
  assert.deepEqual(got, ['Subject:a(b|To:c)', 'sel (x', 'z)']);
  assert.equal(m.GetHeaderFieldAttribute('Content-Type', 'charset'), 'utf-8');
});
