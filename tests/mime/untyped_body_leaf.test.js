'use strict';

// A leaf whose Content-Type names no type that can be read (`; charset=us-ascii`, `text`, a comment alone) is
// the text/plain body for every member that finds, counts, adds or removes bodies, as it is for the body
// setters and GetPlainTextBody: each does with it what it does with its twin typed text/plain. Python's email
// reads the bodies that the adders leave, under compat32 and policy.default, and the text that the XML form
// carries, labelled with the charset that wrote it.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const util = require('node:util');
const { python, quorvan } = require('../support');
const { emailOf } = require('../support/loaders');
const { startDovecot, users } = require('../support/dovecot');

const top = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
const multipart = (type, parts) => `Content-Type: ${type}; boundary="b"\r\n\r\n` +
  parts.map((part) => `--b\r\n${part}`).join('') + '--b--\r\n';
const leaf = (type, body = 'plain') => `Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${body}\r\n`;
const html = 'Content-Type: text/html; charset=us-ascii\r\n\r\n<p>H</p>\r\n';
const attachment = 'Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="a.bin"\r\n' +
  'Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n';
const inlinePlain = 'Content-Type: text/plain; charset=us-ascii\r\nContent-Disposition: inline\r\n\r\nsecond\r\n';
const email = (body) => emailOf(Buffer.from(top + body, 'latin1'));

const TWIN = 'text/plain; charset=us-ascii';
const untyped = ['; charset=us-ascii', 'text', '(c); charset=us-ascii', 'text; charset=us-ascii'];

// The texts/plain that are no attachment, as Python reads them under each policy.
const pythonTexts = (bytes) => python(`
import email, email.policy
raw = bytes.fromhex(data)
out = []
for policy in (email.policy.compat32, email.policy.default):
    texts = []
    for part in email.message_from_bytes(raw, policy=policy).walk():
        if part.is_multipart() or part.get_content_type() != 'text/plain': continue
        if (part.get('Content-Disposition') or '').startswith('attachment'): continue
        try:
            if policy is email.policy.compat32:
                texts.append(part.get_payload(decode=True).decode(part.get_content_charset() or 'us-ascii'))
            else:
                texts.append(part.get_content())
        except (LookupError, UnicodeError) as error:
            texts.append(type(error).__name__)
    out.append(texts)
print(json.dumps(out))`, Buffer.from(bytes).toString('hex'));

// [what, what the twin gives, the reading of an e-mail whose body leaf is of the type given]
const rows = [
  ['mixed[leaf, inline text/plain]: GetPlainTextBody and NumAlternatives', ['plain\r\nsecond', 1], (type) => {
    const e = email(multipart('multipart/mixed', [leaf(type), inlinePlain]));
    return [e.GetPlainTextBody(), e.NumAlternatives];
  }],
  ['alternative[leaf, another of its kind, html]: NumAlternatives, GetPlainTextBody', [2, 'one'], (type) => {
    const second = type === TWIN ? 'text/plain' : type === 'text' ? '; charset=us-ascii' : 'text';
    const e = email(multipart('multipart/alternative', [leaf(type, 'one'), leaf(second, 'two'), html]));
    return [e.NumAlternatives, e.GetPlainTextBody()];
  }],
  ['mixed[leaf, attachment]: AddPlainTextAlternativeBody takes the place of the body',
    [1, null, 'n\u00e9', [['n\u00e9'], ['n\u00e9']]], (type) => {
      const e = email(multipart('multipart/mixed', [leaf(type), attachment]));
      assert.equal(e.AddPlainTextAlternativeBody('n\u00e9'), true);
      return [e.NumAlternatives, e.GetAlternativeBody(1), e.GetPlainTextBody(), pythonTexts(e.GetMimeBinary())];
    }],
  ['alternative[leaf, html]: RemovePlainTextAlternative', [null, false, 1, [[], []]], (type) => {
    const e = email(multipart('multipart/alternative', [leaf(type), html]));
    e.RemovePlainTextAlternative();
    return [e.GetPlainTextBody(), e.HasPlainTextBody(), e.NumAlternatives, pythonTexts(e.GetMimeBinary())];
  }],
  ['mixed[leaf, attachment]: GetNumPartsOfType, GetNthTextPartOfType', [1, 'plain', 1], (type) => {
    const e = email(multipart('multipart/mixed', [leaf(type), attachment]));
    return [e.GetNumPartsOfType('text/plain', false, false), e.GetNthTextPartOfType(0, 'text/plain', false, false),
      e.GetNumPartsOfType('text/plain', false, true)];
  }],
  ['a single leaf: GetNumPartsOfType, GetNthTextPartOfType', [1, 'plain\r\n'], (type) => {
    const e = email(leaf(type));
    return [e.GetNumPartsOfType('text/plain', false, false), e.GetNthTextPartOfType(0, 'text/plain', false, false)];
  }],
  ['mixed[leaf, attachment]: SetHtmlBody makes the leaf its alternative', [1, 'plain', [['plain'], ['plain']]],
    (type) => {
      const e = email(multipart('multipart/mixed', [leaf(type), attachment]));
      e.SetHtmlBody('<p>x</p>');
      const texts = pythonTexts(e.GetMimeBinary());
      return [e.GetAlternativeBody(1) === null ? 0 : 1, e.GetPlainTextBody(), texts.map((t) => t.map((s) => s.replace(/\r/g, '')))];
    }],
  ...[
    ['mixed[leaf, attachment]: Body', (type) => multipart('multipart/mixed', [leaf(type), attachment]),
      (e) => { e.Body = 'n\u00e9'; }, 'n\u00e9'],
    ['alternative[leaf, html]: SetTextBody', (type) => multipart('multipart/alternative', [leaf(type), html]),
      (e) => e.SetTextBody('n\u00e9', 'text/plain'), 'n\u00e9'],
    // A field with no charset parameter keeps its bytes as they came (email_part_charsets.test.js).
    ['the leaf alone: Charset = iso-8859-2', (type) => leaf(type, 'caf\xe9'),
      (e) => { e.Charset = 'iso-8859-2'; }, 'caf\u00e9\r\n', (type) => type.includes('charset=')],
  ].map(([what, body, edit, text, only]) => [`${what}, then GetXml and SetFromXmlText`, [text, [[text], [text]]], (type) => {
    const e = email(body(type));
    edit(e);
    const loaded = new quorvan.Email();
    assert.equal(loaded.SetFromXmlText(e.GetXml()), true);
    return [loaded.GetPlainTextBody(), pythonTexts(loaded.GetMimeBinary())];
  }, only]),
];

test('an untyped body leaf is found, counted, replaced and removed as its text/plain twin', () => {
  const wrong = [];
  for (const [what, expected, reading, only = () => true] of rows) {
    assert.deepEqual(reading(TWIN), expected, `${what}: the twin`);
    for (const type of untyped.filter(only)) {
      const got = reading(type);
      if (!util.isDeepStrictEqual(got, expected)) wrong.push(`${what}: ${type}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, [], `${wrong.length} wrong`);
});

test('Mime.SetBody over an untyped leaf whose label names no charset labels the text as its twin does', () => {
  const labelled = (type) => {
    const mime = new quorvan.Mime();
    assert.equal(mime.LoadMimeBytes(Buffer.from(`MIME-Version: 1.0\r\n${leaf(type, 'caf\xe9')}`, 'latin1')), true);
    mime.SetBody('n\u00e9');
    const bytes = Buffer.from(mime.GetMimeBytes());
    const charset = /charset=([^;\r\n]*)/.exec(bytes.toString('latin1'))?.[1];
    return [charset, pythonTexts(bytes)];
  };
  const twin = labelled('text/plain; charset=');
  assert.deepEqual(twin, ['windows-1252', [['n\u00e9'], ['n\u00e9']]]);
  const wrong = ['; charset=', '(c); charset=', 'text; charset=', 'text; charset=(c)']
    .map((type) => [type, labelled(type)]).filter(([, got]) => !util.isDeepStrictEqual(got, twin));
  assert.deepEqual(wrong, []);
});

// Every shape of a field that names no readable type, a bare top-level type among them, against its twin: the
// readers, the counters, the adders and the setters take each as text/plain, as both Python policies do.
const shapes = ['; charset=us-ascii', 'text', '(c); charset=', 'multipart', 'image'];
const bareRows = [
  ['alternative[leaf, html]: GetPlainTextBody, GetNthTextPartOfType, GetNumPartsOfType, NumAlternatives, ' +
    'GetAlternativeContentType(0), Python', ['plain', 'plain', 1, 2, 'text/plain', [['plain'], ['plain']]], (type) => {
    const e = email(multipart('multipart/alternative', [leaf(type), html]));
    return [e.GetPlainTextBody(), e.GetNthTextPartOfType(0, 'text/plain', false, false),
      e.GetNumPartsOfType('text/plain', false, false), e.NumAlternatives, e.GetAlternativeContentType(0),
      pythonTexts(e.GetMimeBinary())];
  }],
  ['alternative[leaf, html]: AddPlainTextAlternativeBody, then the readers and Python',
    ['n\u00e9', 2, [['n\u00e9'], ['n\u00e9']]], (type) => {
      const e = email(multipart('multipart/alternative', [leaf(type), html]));
      assert.equal(e.AddPlainTextAlternativeBody('n\u00e9'), true);
      return [e.GetPlainTextBody(), e.NumAlternatives, pythonTexts(e.GetMimeBinary())];
    }],
  ['the leaf alone: SetHtmlBody, reloaded', [true, null, [[], []]], (type) => {
    const e = email(leaf(type, 'old'));
    e.SetHtmlBody('<p>x</p>');
    const back = emailOf(Buffer.from(e.GetMimeBinary()));
    return [back.GetHtmlBody() !== null, back.GetPlainTextBody(), pythonTexts(e.GetMimeBinary())];
  }],
  ['the leaf alone and empty: AddHtmlAlternativeBody', [1, false, [[], []]], (type) => {
    const e = email(`Content-Type: ${type}\r\n\r\n`);
    assert.equal(e.AddHtmlAlternativeBody('<p>x</p>'), true);
    return [e.NumAlternatives, e.HasPlainTextBody(), pythonTexts(e.GetMimeBinary())];
  }],
];

test('a leaf whose type is bare or missing is text/plain to every reader, counter and adder, as to Python', () => {
  const wrong = [];
  for (const [what, expected, reading] of bareRows) {
    assert.deepEqual(reading(TWIN), expected, `${what}: the twin`);
    for (const type of shapes) {
      const got = reading(type);
      if (!util.isDeepStrictEqual(got, expected)) wrong.push(`${what}: ${type}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, [], `${wrong.length} wrong`);
});

test('Mime.SetBody and SetBodyFromEncoded under a field that names no type nor charset label the text', () => {
  const wrong = [];
  for (const type of ['text/plain', 'text', '; format=flowed', 'multipart', 'image']) {
    for (const [member, set] of [['SetBody', (m) => m.SetBody('n\u00e9')],
      ['SetBodyFromEncoded', (m) => m.SetBodyFromEncoded('base64', Buffer.from('n\u00e9').toString('base64'))]]) {
      const mime = new quorvan.Mime();
      assert.equal(mime.LoadMime(`Content-Type: ${type}\r\n\r\nold\r\n`), true);
      if (set(mime) === false) {
        wrong.push(`${member} under ${type}: refused`);
        continue;
      }
      const got = pythonTexts(Buffer.from(mime.GetMimeBytes()));
      if (!util.isDeepStrictEqual(got, [['n\u00e9'], ['n\u00e9']])) wrong.push(`${member} under ${type}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, [], `${wrong.length} wrong`);
});

test('AddPlainTextAlternativeBody over an untyped leaf beside an attachment writes a label Dovecot reads', async () => {
  const shapesAndTwin = [TWIN, ...shapes];
  const texts = shapesAndTwin.map((type) => {
    const e = email(multipart('multipart/mixed', [leaf(type), attachment]));
    assert.equal(e.AddPlainTextAlternativeBody('n\u00e9'), true);
    return Buffer.from(e.GetMimeBinary());
  });
  const server = await startDovecot();
  try {
    server.store('anna', texts);
    const structures = python(`
import imaplib
m = imaplib.IMAP4('127.0.0.1', data['port'])
m.login('anna', data['password'])
m.select('INBOX')
print(json.dumps([r.decode('latin-1') for r in m.fetch('1:*', '(BODYSTRUCTURE)')[1]]))`, { port: server.port, password: users.anna });
    // The first leaf of each, its type and subtype and its parameters: text/plain with a charset named.
    const firstLeaves = structures.map((line) => /\("([^"]*)" "([^"]*)" (NIL|\([^)]*\))/.exec(line)?.slice(1, 4).join(' '));
    const wrong = firstLeaves.map((read, i) => `${shapesAndTwin[i]}: ${read}`)
      .filter((row) => !/: text plain \("charset" "[\w-]+"\)$/i.test(row));
    assert.deepEqual(wrong, []);
  } finally {
    await server.stop();
  }
});

// A bare `multipart` names no type, a boundary beside it or not: the part is one text/plain leaf, which no
// reader splits at the boundary's lines and every setter fills whole, as Python (both policies) and Dovecot
// read it (Dovecot as one leaf whose type it leaves blank). The field stays as it came.
const DELIMITED = 'line1\r\n--zz\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n--zz--\r\nafter\r\n';
const bareMultipart = (type) => `${top}Content-Type: ${type}\r\n\r\n` +
  'pre\r\n--zz\r\nContent-Type: text/html\r\n\r\n<p>in part</p>\r\n--zz\r\n' +
  'Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=a.bin\r\n\r\nAAA\r\n--zz--\r\n';
const bareBody = bareMultipart('x').split('\r\n\r\n').slice(1).join('\r\n\r\n');
const bareTypes = ['multipart; boundary="zz"', 'MULTIPART; boundary=zz', 'multipart/; boundary="zz"'];

// Python's reading of one message under each policy: whether it is multipart, its type, its text.
const pythonLeaf = (bytes) => python(`
import email, email.policy
raw = bytes.fromhex(data)
out = []
for policy in (email.policy.compat32, email.policy.default):
    m = email.message_from_bytes(raw, policy=policy)
    text = None if m.is_multipart() else m.get_payload(decode=True).decode('latin-1')
    out.append([m.is_multipart(), m.get_content_type(), text])
print(json.dumps(out))`, Buffer.from(bytes).toString('hex'));

const loaders = [
  ['Mime.LoadMime', (text) => { const m = new quorvan.Mime(); assert.equal(m.LoadMime(text), true); return m; }],
  ['Mime.LoadMimeBytes', (text) => {
    const m = new quorvan.Mime();
    assert.equal(m.LoadMimeBytes(Buffer.from(text, 'latin1')), true);
    return m;
  }],
];
const emailLoaders = [
  ['Email.SetFromMimeText', (text) => { const e = new quorvan.Email(); assert.equal(e.SetFromMimeText(text), true); return e; }],
  ['Email.SetFromMimeBytes', (text) => emailOf(Buffer.from(text, 'latin1'))],
];

test('a bare multipart with a boundary loads as one text/plain leaf in every loader, as Python reads it', () => {
  const wrong = [];
  for (const type of bareTypes) {
    const text = bareMultipart(type);
    const expected = [[false, 'text/plain', bareBody], [false, 'text/plain', bareBody]];
    const py = pythonLeaf(Buffer.from(text, 'latin1'));
    if (!util.isDeepStrictEqual(py, expected) && type !== 'multipart/; boundary="zz"')
      wrong.push(`python ${type}: ${JSON.stringify(py)}`);
    for (const [name, load] of loaders) {
      const m = load(text);
      const got = [m.NumParts, m.IsMultipart(), m.IsPlainText(), m.GetBodyDecoded(), m.ContentType];
      const want = [0, false, true, bareBody, type.split(';')[0].toLowerCase()];
      if (!util.isDeepStrictEqual(got, want)) wrong.push(`${name} ${type}: ${JSON.stringify(got)}`);
      const again = pythonLeaf(Buffer.from(m.GetMimeBytes()));
      if (!util.isDeepStrictEqual(again, py)) wrong.push(`${name} ${type} written: ${JSON.stringify(again)}`);
    }
    for (const [name, load] of emailLoaders) {
      const e = load(text);
      const got = [e.GetPlainTextBody(), e.GetHtmlBody(), e.NumAttachments, e.NumAlternatives, e.Body];
      const want = [bareBody, null, 0, 1, bareBody];
      if (!util.isDeepStrictEqual(got, want)) wrong.push(`${name} ${type}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, [], `${wrong.length} wrong`);
});

test('text holding delimiter lines set under a bare multipart reloads whole, as Python reads it', () => {
  const leafText = `${top}Content-Type: multipart; boundary="zz"\r\n\r\nold\r\n`;
  const setters = [
    ['Mime.SetBody', () => { const m = new quorvan.Mime(); m.LoadMime(leafText); m.SetBody(DELIMITED); return m.GetMimeBytes(); }],
    ['Mime.SetBodyFromEncoded', () => {
      const m = new quorvan.Mime();
      m.LoadMime(leafText);
      return m.SetBodyFromEncoded('7bit', DELIMITED) ? m.GetMimeBytes() : null;
    }],
    ['Email.Body', () => { const e = email(leafText.slice(top.length)); e.Body = DELIMITED; return e.GetMimeBinary(); }],
    ['Email.SetTextBody', () => {
      const e = email(leafText.slice(top.length));
      e.SetTextBody(DELIMITED, 'text/plain');
      return e.GetMimeBinary();
    }],
    ['Email.AppendToBody', () => {
      const e = email(leafText.slice(top.length));
      e.AppendToBody(DELIMITED);
      return e.GetMimeBinary();
    }],
  ];
  const wrong = [];
  for (const [name, set] of setters) {
    const written = set();
    if (!written) {
      wrong.push(`${name}: refused`);
      continue;
    }
    const bytes = Buffer.from(written);
    const whole = name === 'Email.AppendToBody' ? `old\r\n${DELIMITED}` : DELIMITED;
    const m = new quorvan.Mime();
    m.LoadMimeBytes(bytes);
    const e = emailOf(bytes);
    const got = [m.NumParts, m.GetBodyDecoded().replace(/\r\n$/, ''), e.Body.replace(/\r\n$/, ''),
      pythonLeaf(bytes).map(([multi, type, text]) => [multi, type, text && text.replace(/\r\n$/, '')])];
    const w = whole.replace(/\r\n$/, '');
    const want = [0, w, w, [[false, 'text/plain', w], [false, 'text/plain', w]]];
    if (!util.isDeepStrictEqual(got, want)) wrong.push(`${name}: ${JSON.stringify(got)}`);
  }
  assert.deepEqual(wrong, [], `${wrong.length} wrong`);
});

test('Dovecot reads a bare multipart with a boundary as one text/plain leaf, as the loaders do', async () => {
  const text = Buffer.from(bareMultipart('multipart; boundary="zz"'), 'latin1');
  const server = await startDovecot();
  try {
    server.store('anna', [text]);
    const [structure] = python(`
import imaplib
m = imaplib.IMAP4('127.0.0.1', data['port'])
m.login('anna', data['password'])
m.select('INBOX')
print(json.dumps([r.decode('latin-1') for r in m.fetch('1', '(BODYSTRUCTURE)')[1]]))`, { port: server.port, password: users.anna });
    // One leaf, not a multipart of parts, whose body is every byte after the header.
    const size = /BODYSTRUCTURE \("[^"]*" "[^"]*" (?:NIL|\([^)]*\)) NIL NIL "7bit" (\d+) /i.exec(structure)?.[1];
    assert.equal(Number(size), Buffer.byteLength(bareBody), structure);
    const m = new quorvan.Mime();
    assert.equal(m.LoadMimeBytes(text), true);
    assert.deepEqual([m.NumParts, m.IsPlainText()], [0, true]);
  } finally {
    await server.stop();
  }
});

// Mime's type questions, Email's page made for a plain text, its XML form, the mail merge and AddRelatedString
// ask the one reading too.
test('the Mime type questions, CreateTempMht, the XML form, the merge and AddRelatedString read an untyped leaf as text/plain', () => {
  const wrong = [];
  for (const field of [TWIN, 'text', 'multipart', '; charset=us-ascii', null]) {
    const m = new quorvan.Mime();
    m.LoadMime(`MIME-Version: 1.0\r\n${field === null ? '' : `Content-Type: ${field}\r\n`}\r\nhello\r\n`);
    if (!m.IsPlainText() || !m.IsText() || m.IsHtml() || m.IsImage()) wrong.push(`Mime ${field}: ${m.IsPlainText()} ${m.IsText()}`);
  }
  const dir = require('node:fs').mkdtempSync(require('node:path').join(require('node:os').tmpdir(), 'untyped-'));
  try {
    for (const type of [TWIN, 'text', 'image', 'multipart', '(c)']) {
      const e = email(`Content-Type: ${type}\r\n\r\nhello\r\n`);
      const file = e.CreateTempMht(require('node:path').join(dir, 'x.mht'));
      const page = file ? require('node:fs').readFileSync(file, 'latin1') : '';
      if (!/^content-type: text\/html/im.test(page)) wrong.push(`CreateTempMht ${type}: ${/^content-type:.*$/im.exec(page)}`);
    }
  } finally {
    require('node:fs').rmSync(dir, { recursive: true, force: true });
  }
  for (const type of [TWIN, 'text', 'image', '(c)']) {
    const e = email(`Content-Type: ${type}\r\n\r\nhello\r\n`);
    e.Body = 'set \u00e9';
    const back = new quorvan.Email();
    assert.equal(back.LoadXmlString(e.GetXml()), true);
    const texts = pythonTexts(back.GetMimeBinary()).map((t) => t.map((s) => s.replace(/\r\n$/, '')));
    if (!util.isDeepStrictEqual(texts, [['set \u00e9'], ['set \u00e9']])) wrong.push(`XML ${type}: ${JSON.stringify(texts)}`);
  }
  for (const type of [TWIN, 'text', 'image', 'multipart', '; charset=us-ascii']) {
    const e = email(`Content-Type: ${type}\r\n\r\nhello {{n}}\r\n`);
    e.SetReplacePattern('{{n}}', 'Ann');
    const rendered = new quorvan.MailMan().RenderToMime(e);
    const texts = rendered === null ? null : pythonTexts(Buffer.from(rendered, 'latin1'));
    if (!util.isDeepStrictEqual(texts, [['hello Ann\r\n'], ['hello Ann\r\n']])) wrong.push(`RenderToMime ${type}: ${JSON.stringify(texts)}`);
  }
  for (const type of [TWIN, 'text', 'multipart']) {
    const e = email(multipart('multipart/mixed', [leaf(type, 'hello untyped'), attachment]));
    e.AddRelatedString('r.txt', 'rel', 'utf-8');
    const got = [e.GetPlainTextBody(), e.NumAttachments, pythonTexts(e.GetMimeBinary())[1][0]];
    if (!util.isDeepStrictEqual(got, ['hello untyped', 1, 'hello untyped'])) wrong.push(`AddRelatedString ${type}: ${JSON.stringify(got)}`);
  }
  assert.deepEqual(wrong, [], `${wrong.length} wrong`);
});

// `multipart/` with nothing after the '/' names no type either. The editors, the XML form and Mime's setters
// take the leaf loaded under it as the text that the loaders read, as they take its twin under text/plain: no
// reload reads their delimiter lines as the text, nor a setter refuses the leaf as a multipart.
const LEAF_TWIN = 'text/plain; boundary="zz"';
const emptySubtypes = ['multipart/; boundary="zz"', 'Multipart/ ; boundary=zz', 'multipart/(c); boundary="zz"'];
const bodyStructures = async (messages) => {
  const server = await startDovecot();
  try {
    server.store('anna', messages);
    return python(`
import imaplib
m = imaplib.IMAP4('127.0.0.1', data['port'])
m.login('anna', data['password'])
m.select('INBOX')
print(json.dumps([r.decode('latin-1') for r in m.fetch('1:*', '(BODYSTRUCTURE)')[1]]))`, { port: server.port, password: users.anna });
  } finally {
    await server.stop();
  }
};
// A structure as its shape: its leaves by their transfer encodings, in order, and its enclosures by subtype.
// Dovecot gives a leaf under `multipart/` no type and no line count, the leaf that the loaders read.
const shapeOf = (structure) => (structure.match(/"(?:7bit|8bit|binary|base64|quoted-printable)"|\) "\w+" \("boundary"/gi) ?? [])
  .join(' ').toLowerCase();
// Python's leaves under each policy, their texts in order, whatever type it names (`multipart/` as it stands).
const pythonLeaves = (bytes) => python(`
import email, email.policy
raw = bytes.fromhex(data)
out = []
for policy in (email.policy.compat32, email.policy.default):
    out.append([p.get_payload(decode=True).decode(p.get_content_charset() or 'latin-1', 'replace').strip()
                for p in email.message_from_bytes(raw, policy=policy).walk() if not p.is_multipart()])
print(json.dumps(out))`, Buffer.from(bytes).toString('hex'));
const editors = [
  ['AddRelatedString', (e) => e.AddRelatedString('r.txt', 'REL', 'utf-8')],
  ['AddRelatedData', (e) => e.AddRelatedData('r.bin', Buffer.from('REL'))],
  ['AddHtmlAlternativeBody', (e) => e.AddHtmlAlternativeBody('<p>h</p>')],
  ['SetHtmlBody', (e) => e.SetHtmlBody('<p>h</p>')],
  ['AppendToBody', (e) => e.AppendToBody(' more')],
  ['AddiCalendarAlternativeBody', (e) => e.AddiCalendarAlternativeBody('BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n', 'REQUEST')],
  ['Body, then GetXml and LoadXmlString', (e) => {
    e.Body = 'caf\u00e9\r\n';
    const back = new quorvan.Email();
    assert.equal(back.LoadXmlString(e.GetXml()), true);
    return back;
  }],
  ['Body, then EmailBundle GetXml and LoadXmlString', (e) => {
    e.Body = 'caf\u00e9\r\n';
    const bundle = new quorvan.EmailBundle();
    bundle.AddEmail(e);
    const back = new quorvan.EmailBundle();
    assert.equal(back.LoadXmlString(bundle.GetXml()), true);
    return back.GetEmail(0);
  }],
];

test('the editors and the XML form over a leaf loaded under multipart/ do as over its text/plain twin, as Python and Dovecot read it', async () => {
  const edited = (type, edit) => {
    const e = email(`Content-Type: ${type}\r\n\r\nHello\r\n`);
    const result = edit(e);
    return Buffer.from((typeof result === 'object' && result !== null ? result : e).GetMimeBinary());
  };
  const reading = (bytes) => {
    const back = emailOf(bytes);
    return [back.GetPlainTextBody(), back.GetHtmlBody() !== null, back.NumAttachments, back.NumRelatedItems,
      pythonLeaves(bytes)];
  };
  const wrong = [];
  const written = [];
  for (const [name, edit] of editors) {
    const twin = edited(LEAF_TWIN, edit);
    written.push(twin);
    for (const type of emptySubtypes) {
      const bytes = edited(type, edit);
      written.push(bytes);
      const got = reading(bytes);
      if (!util.isDeepStrictEqual(got, reading(twin))) wrong.push(`${name} under ${type}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, [], `${wrong.length} wrong`);
  const structures = (await bodyStructures(written)).map(shapeOf);
  const per = emptySubtypes.length + 1;
  const unlike = editors.flatMap(([name], i) => emptySubtypes
    .filter((type, j) => structures[i * per + 1 + j] !== structures[i * per])
    .map((type, j) => `${name} under ${type}: ${structures[i * per + 1 + j]} (twin ${structures[i * per]})`));
  assert.deepEqual(unlike, []);
});

test('Mime.SetBody, SetBodyFromEncoded and SetBodyFromBinary fill a leaf loaded under multipart/', () => {
  const wrong = [];
  for (const type of [LEAF_TWIN, ...emptySubtypes]) {
    for (const [member, set] of [['SetBody', (m) => { m.SetBody('new'); return m.LastMethodSuccess; }],
      ['SetBodyFromEncoded', (m) => m.SetBodyFromEncoded('base64', Buffer.from('new').toString('base64'))],
      ['SetBodyFromBinary', (m) => m.SetBodyFromBinary(Buffer.from('new'))]]) {
      const m = new quorvan.Mime();
      assert.equal(m.LoadMime(`MIME-Version: 1.0\r\nContent-Type: ${type}\r\n\r\nold\r\n`), true);
      const reading = [m.IsPlainText(), m.IsMultipart()];
      const ok = set(m);
      const got = [reading, ok, ok && pythonLeaf(Buffer.from(m.GetMimeBytes()))
        .map(([multi, , text]) => [multi, text.replace(/\r\n$/, '')])];
      // Python names the type as the field gives it, and reads the part as one leaf.
      if (!util.isDeepStrictEqual(got, [[true, false], true, [[false, 'new'], [false, 'new']]]))
        wrong.push(`${member} under ${type}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, [], `${wrong.length} wrong`);
});

// An earlier writer gave the parts of a bare `multipart` under that type in the XML form (the fixtures): every
// loader of the form reads them as the multipart they were written as, under multipart/mixed, so that what it
// writes is read with its parts by the loaders, by Python and by Dovecot. Parts under a type that carries none
// fail the load with the reason.
const path = require('node:path');
const fs = require('node:fs');
const fixtureDir = path.join(__dirname, 'fixtures');
const formFile = path.join(fixtureDir, 'bare_multipart_parts.xml');
const bundleFile = path.join(fixtureDir, 'bare_multipart_parts_bundle.xml');
const xmlLoaders = [
  ['Email.LoadXml', (dir, form) => { const e = new quorvan.Email(); return e.LoadXml(form) ? e : e.LastErrorText; }],
  ['Email.LoadXmlString', (dir, form, text) => {
    const e = new quorvan.Email();
    return e.LoadXmlString(text) ? e : e.LastErrorText;
  }],
  ['Email.SetFromXmlText', (dir, form, text) => {
    const e = new quorvan.Email();
    return e.SetFromXmlText(text) ? e : e.LastErrorText;
  }],
  ['MailMan.LoadXmlEmail', (dir, form) => { const m = new quorvan.MailMan(); return m.LoadXmlEmail(form) ?? m.LastErrorText; }],
  ['MailMan.LoadXmlEmailString', (dir, form, text) => {
    const m = new quorvan.MailMan();
    return m.LoadXmlEmailString(text) ?? m.LastErrorText;
  }],
  ['MailMan.LoadXmlFile', (dir, form, text, bundle) => {
    const m = new quorvan.MailMan();
    return m.LoadXmlFile(bundle)?.GetEmail(0) ?? m.LastErrorText;
  }],
  ['MailMan.LoadXmlString', (dir, form, text, bundle, bundleText) => {
    const m = new quorvan.MailMan();
    return m.LoadXmlString(bundleText)?.GetEmail(0) ?? m.LastErrorText;
  }],
  ['EmailBundle.LoadXml', (dir, form, text, bundle) => {
    const b = new quorvan.EmailBundle();
    return b.LoadXml(bundle) ? b.GetEmail(0) : b.LastErrorText;
  }],
  ['EmailBundle.LoadXmlString', (dir, form, text, bundle, bundleText) => {
    const b = new quorvan.EmailBundle();
    return b.LoadXmlString(bundleText) ? b.GetEmail(0) : b.LastErrorText;
  }],
  ['Mime.LoadXml', (dir, form, text) => { const m = new quorvan.Mime(); return m.LoadXml(text) ? m : m.LastErrorText; }],
  ['Mime.LoadXmlFile', (dir, form) => { const m = new quorvan.Mime(); return m.LoadXmlFile(form) ? m : m.LastErrorText; }],
];
const mimeOf = (loaded) => Buffer.from(loaded instanceof quorvan.Mime ? loaded.GetMimeBytes() : loaded.GetMimeBinary());
// Python's reading under each policy: whether multipart, and each leaf's type and text.
const pythonParts = (bytes) => python(`
import email, email.policy
raw = bytes.fromhex(data)
out = []
for policy in (email.policy.compat32, email.policy.default):
    m = email.message_from_bytes(raw, policy=policy)
    out.append([m.is_multipart(), [[p.get_content_type(), p.get_payload(decode=True).decode('latin-1').strip()]
                                   for p in m.walk() if not p.is_multipart()]])
print(json.dumps(out))`, Buffer.from(bytes).toString('hex'));

test('an XML form of a bare multipart over parts loads as that multipart in every XML loader, as Python and Dovecot read what it writes', async () => {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'bare-form-'));
  const wrong = [];
  const written = [];
  try {
    const forms = {
      'as written': (text) => text,
      'multipart/': (text) => text.replace('>multipart</content-type>', '>multipart/</content-type>'),
      'MULTIPART, no boundary': (text) => text.replace('<content-type boundary="zz">multipart<', '<content-type>MULTIPART<'),
    };
    const leaves = [['text/plain', 'one'], ['text/html', '<b>two</b>']];
    for (const [shape, change] of Object.entries(forms)) {
      const text = change(fs.readFileSync(formFile, 'utf8'));
      const bundleText = change(fs.readFileSync(bundleFile, 'utf8'));
      const form = path.join(dir, 'form.xml');
      const bundle = path.join(dir, 'bundle.xml');
      fs.writeFileSync(form, text);
      fs.writeFileSync(bundle, bundleText);
      for (const [name, load] of xmlLoaders) {
        const loaded = load(dir, form, text, bundle, bundleText);
        if (typeof loaded === 'string') {
          wrong.push(`${name} ${shape}: refused: ${loaded.split('\n').slice(-3).join(' ')}`);
          continue;
        }
        const bytes = mimeOf(loaded);
        written.push(bytes);
        const m = new quorvan.Mime();
        m.LoadMimeBytes(bytes);
        const got = [m.NumParts, m.ContentType, pythonParts(bytes)];
        const want = [2, 'multipart/mixed', [[true, leaves], [true, leaves]]];
        if (!util.isDeepStrictEqual(got, want)) wrong.push(`${name} ${shape}: ${JSON.stringify(got)}`);
      }
    }
    assert.deepEqual(wrong, [], `${wrong.length} wrong`);
    const structures = await bodyStructures(written);
    const notParts = structures.filter((s) => !/\("text" "plain" .*\("text" "html" .* "mixed"/i.test(s));
    assert.deepEqual(notParts, []);
    // Parts under a type that no reader takes for a multipart would be lost: the load fails with the reason.
    for (const type of ['text/plain', 'application/octet-stream']) {
      const text = fs.readFileSync(formFile, 'utf8').replace('>multipart</content-type>', `>${type}</content-type>`);
      const bundleText = fs.readFileSync(bundleFile, 'utf8').replace('>multipart</content-type>', `>${type}</content-type>`);
      const form = path.join(dir, 'form.xml');
      const bundle = path.join(dir, 'bundle.xml');
      fs.writeFileSync(form, text);
      fs.writeFileSync(bundle, bundleText);
      for (const [name, load] of xmlLoaders) {
        const loaded = load(dir, form, text, bundle, bundleText);
        if (typeof loaded !== 'string' || !loaded.includes('no multipart, which would lose them'))
          wrong.push(`${name} ${type}: ${typeof loaded === 'string' ? loaded.slice(-200) : 'loaded'}`);
      }
    }
    assert.deepEqual(wrong, [], `${wrong.length} wrong`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
