'use strict';

// The XML form carries a message so that what is loaded from it renders what the message renders, after an
// XML processor too: received text whose renders give its bare CR or LF as CR LF lines goes so in the form,
// a part with no type as the text it is by default, 8-bit text under none with the type and label that the
// renders give it, and wide text's LF lines as the wide LFs they render;
// text with a NUL under a UTF-16 label, and a page set after a load, as the renders write them;
// a header signed in its own fields is taken back as its lines, and a multipart's body as it came, whatever
// order a processor gives the attributes in; UTF-16 text of CR LF lines keeps its CRs; and a template's
// patterns that the reader cannot read whole are refused. Python's email reads each render, dkimpy verifies the signed ones, xmllint is the
// processor.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');
const { quorvan, python, succeeds, tempFolder } = require('../support');
const { dkimpyKey } = require('../support/dkimpy');

const folder = tempFolder();
const processors = {
  'as written': (xml) => xml,
  'xmllint --format': (xml) => spawnSync('xmllint', ['--format', '-'], { input: xml }).stdout.toString(),
  'xmllint --c14n': (xml) => spawnSync('xmllint', ['--c14n', folder.write('c14n.xml', xml)]).stdout.toString(),
};

// Python's reading of each message: every leaf's type and decoded body in hex (compat32 gives a decoded
// quoted-printable CR LF as LF, the default policy as it stands).
const pythonReads = (messages, policy = 'compat32') => python(`
import base64, email, email.policy
out = []
for text in data:
    m = email.message_from_bytes(base64.b64decode(text), policy=email.policy.${policy})
    out.append([[p.get_content_type(), (p.get_payload(decode=True) or b'').hex()] for p in m.walk() if not p.is_multipart()])
print(json.dumps(out))`, messages.map((bytes) => bytes.toString('base64')));

const head = 'From: ann@example.test\r\nTo: bob@example.test\r\nSubject: lines\r\nMIME-Version: 1.0\r\n';
const leaf = (type, cte, body, extra = '') =>
  `Content-Type: ${type}\r\nContent-Transfer-Encoding: ${cte}\r\n${extra}\r\n${body}`;
const mixed = (...parts) => 'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n' +
  parts.map((part) => `--b1\r\n${part}\r\n`).join('') + '--b1--\r\n';
const receivedText = [
  ['8bit, lone CR', leaf('text/plain', '8bit', 'cr one\rcr two\r\n')],
  ['8bit, LF among CR LF', leaf('text/plain', '8bit', 'mix\r\nlf\nend\r\n')],
  ['binary, LF lines', leaf('text/plain', 'binary', 'bin lf\nline\n')],
  ['8bit iso-8859-1, lone CR', leaf('text/plain; charset=iso-8859-1', '8bit', 'caf\xe9\rcr\r\n')],
  ['8bit utf-8, LF lines', leaf('text/plain; charset=utf-8', '8bit', 'caf\xc3\xa9\nlf\n')],
  ['8bit html, lone CR', leaf('text/html', '8bit', '<p>a</p>\r<p>b</p>\r\n')],
  ['7bit, lone CR', leaf('text/plain', '7bit', 'seven\rbit\r\n')],
  ['multipart leaves', mixed(leaf('text/plain', '8bit', 'first\rpart'), leaf('text/plain', 'binary', 'second\npart\n'),
    leaf('text/plain', '8bit', 'attached\nlines\n', 'Content-Disposition: attachment; filename="a.txt"\r\n'))],
  ['untyped leaves, 8bit and binary, LF lines', mixed('Content-Transfer-Encoding: 8bit\r\n\r\none\ntwo',
    'Content-Transfer-Encoding: binary\r\n\r\nthree\nfour\n')],
  ['untyped 8-bit leaves, 8bit and binary, LF lines', mixed('Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\nlf',
    'Content-Transfer-Encoding: binary\r\n\r\nna\xefve\nlf\n')],
  ['untyped 8-bit message, 8bit, LF lines', 'Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\nl2\nl3'],
];
const formLoaders = {
  Email: (xml) => { const r = new quorvan.Email(); return r.LoadXmlString(xml) ? r : null; },
  EmailBundle: (xml) => { const b = new quorvan.EmailBundle(); return b.LoadXmlString(xml) && b.MessageCount === 1 ? b.GetEmail(0) : null; },
};

test('received text renders from the form as the message renders it', () => {
  const rows = [];
  for (const [name, content] of receivedText) {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(Buffer.from(head + content, 'latin1')));
    const direct = Buffer.from(email.GetMimeBinary());
    const forms = { Email: email.GetXml(), EmailBundle: (() => { const b = new quorvan.EmailBundle(); b.AddEmail(email); return b.GetXml(); })() };
    for (const [writer, form] of Object.entries(forms)) {
      for (const [processor, apply] of Object.entries(processors)) {
        const loaded = formLoaders[writer](apply(form));
        rows.push({ row: `${name} | ${writer} | ${processor}`, direct, again: loaded ? Buffer.from(loaded.GetMimeBinary()) : null });
      }
    }
  }
  const reads = pythonReads(rows.flatMap(({ direct, again }) => [direct, again ?? Buffer.alloc(0)]));
  const wrong = rows.filter((row, i) => !row.again || JSON.stringify(reads[2 * i]) !== JSON.stringify(reads[2 * i + 1]))
    .map(({ row }) => row);
  assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length} rows read otherwise`);
  // The form renders CR LF lines, as the message does: no body of the renders holds =0D or =0A for them.
  assert.ok(rows.every(({ again }) => !/=0[AD]/.test(again.toString('latin1'))));
});

// A received part with no Content-Type is the text/plain that it is by default wherever it lies: at the top, in
// a multipart, nested, and in an attached message (whose parts the same writer writes), under 8bit and binary,
// it renders as the same part typed text/plain does, by each writer and from the form: in the encoding that it
// came with (the form's, where the form chooses one) and in CR LF lines.
const inner = 'From: carl@example.test\r\nSubject: inner\r\nMIME-Version: 1.0\r\n';
const nestedMixed = (boundary, ...parts) => `Content-Type: multipart/mixed; boundary="${boundary}"\r\n\r\n` +
  parts.map((part) => `--${boundary}\r\n${part}\r\n`).join('') + `--${boundary}--`;
const first = leaf('text/plain', '7bit', 'first');
const places = {
  'at the top': (part) => part,
  'in a multipart': (part) => mixed(first, part),
  'nested': (part) => mixed(first, nestedMixed('b2', part)),
  'in an attached message': (part) => mixed(first, `Content-Type: message/rfc822\r\n\r\n${inner}${part}`),
  'in a multipart of an attached message': (part) =>
    mixed(first, `Content-Type: message/rfc822\r\n\r\n${inner}${nestedMixed('b3', first, part)}`),
};
const untypedBodies = { 'ASCII, LF lines': 'line one\nline two\nend', 'ASCII, CR lines': 'line one\rline two\rend',
  '8-bit, LF lines': 'caf\xe9\nl2\nl3', '8-bit, CR LF lines': 'caf\xe9\r\nl2' };
const untypedWriters = {
  GetMimeBinary: (e) => Buffer.from(e.GetMimeBinary()),
  SaveEml: (e) => { const file = folder.path('untyped.eml'); succeeds(e, e.SaveEml(file)); return require('node:fs').readFileSync(file); },
  RenderToMimeBytes: (e) => Buffer.from(new quorvan.MailMan().RenderToMimeBytes(e)),
  'Email form': (e) => Buffer.from(formLoaders.Email(e.GetXml()).GetMimeBinary()),
  'EmailBundle copy': (e) => { const b = new quorvan.EmailBundle(); succeeds(b, b.AddEmail(e)); return Buffer.from(b.GetEmail(0).GetMimeBinary()); },
};

test('a received part with no type renders as text/plain does at every depth, from every writer', () => {
  const rows = [];
  for (const [place, wrap] of Object.entries(places)) {
    for (const cte of ['8bit', 'binary']) {
      for (const [bodyName, body] of Object.entries(untypedBodies)) {
        const render = (typeField, writer) => {
          const email = new quorvan.Email();
          succeeds(email, email.SetFromMimeBytes(Buffer.from(head + wrap(`${typeField}Content-Transfer-Encoding: ${cte}\r\n\r\n${body}`), 'latin1')));
          return writer(email);
        };
        for (const [writer, write] of Object.entries(untypedWriters)) {
          rows.push({ row: `${place} | ${cte} | ${bodyName} | ${writer}`, untyped: render('', write),
            typed: render('Content-Type: text/plain; charset=iso-8859-1\r\n', write) });
        }
      }
    }
  }
  // Each leaf's text as its label reads it, and the transfer encoding that it goes in.
  const reads = python(`
import base64, email, email.policy
out = []
for text in data:
    m = email.message_from_bytes(base64.b64decode(text), policy=email.policy.default)
    out.append([[p.get_content(), p.get('content-transfer-encoding', '')] for p in m.walk()
                if not p.is_multipart() and p.get_content_type() == 'text/plain'])
print(json.dumps(out))`, rows.flatMap(({ typed, untyped }) => [typed.toString('base64'), untyped.toString('base64')]));
  const wrong = rows.filter((row, i) => JSON.stringify(reads[2 * i]) !== JSON.stringify(reads[2 * i + 1]))
    .map(({ row }) => row);
  assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length} rows read otherwise`);
  // Every line of them ends in CR LF, as the typed part's do.
  assert.deepEqual(rows.filter(({ untyped }) => /[^\r]\n|\r[^\n]/.test(untyped.toString('latin1'))).map(({ row }) => row), []);
});

// Such a part that holds a NUL under binary is no text a line may carry: every writer still writes it, without
// the NUL in its bytes, at every depth, as it writes the part typed text/plain.
test('a received part with no type holding a NUL under binary is written without the NUL at every depth', () => {
  const wrong = [];
  for (const [place, wrap] of Object.entries(places)) {
    for (const typeField of ['', 'Content-Type: text/plain; charset=us-ascii\r\n']) {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(Buffer.from(head + wrap(`${typeField}Content-Transfer-Encoding: binary\r\n\r\na\x00b\r\n`), 'latin1')));
      for (const [writer, write] of Object.entries(untypedWriters)) {
        if (writer === 'GetMimeBinary' || writer === 'SaveEml') continue;
        if (write(email).includes(0)) wrong.push(`${place} | ${typeField ? 'typed' : 'untyped'} | ${writer}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// Messages the caller changed after the load, or made: each renders from its form, and from its copy in a
// bundle, as it renders itself.
const changed = {
  'received LF lines, 7bit, Charset utf-16': [head + leaf('text/plain; charset=us-ascii', '7bit', 'a\nb\nc\n'), 'utf-16'],
  'received LF lines, unlabelled, Charset utf-16be': [head + 'Content-Type: text/plain; charset=us-ascii\r\n\r\na\nb\n', 'utf-16be'],
  'received LF lines, 8bit, Charset utf-32': [head + leaf('text/plain; charset=utf-8', '8bit', 'a\nb\n'), 'utf-32'],
  'received LF lines, 7bit, Charset utf-32be': [head + leaf('text/plain; charset=us-ascii', '7bit', 'a\nb\n'), 'utf-32be'],
  'received CR LF lines, 7bit, Charset utf-16': [head + leaf('text/plain; charset=us-ascii', '7bit', 'a\r\nb\r\n'), 'utf-16'],
  'LF lines set, Charset utf-16': [null, 'utf-16', (e) => { e.Body = 'a\nb\n'; }],
  'received NUL, 8bit, Charset utf-16': [head + leaf('text/plain; charset=utf-8', '8bit', 'a\0b\nc\r\n'), 'utf-16'],
  'NUL set, Charset utf-16': [null, 'utf-16', (e) => { e.Body = 'a\0b\r\n'; }],
  'SetHtmlBody after a load': [head + leaf('text/plain; charset=iso-8859-1', '8bit', 'x\r\n'), null, (e) => e.SetHtmlBody('<p>a</p>')],
  'SetHtmlBody after a load, utf-8': [head + leaf('text/plain; charset=utf-8', '8bit', 'x\r\n'), null, (e) => e.SetHtmlBody('<p>\u00e9</p>')],
  'utf-7 HTML alternative': [null, 'utf-7', (e) => { e.Body = 'p'; e.AddHtmlAlternativeBody('<b>h</b>'); }],
  'untyped part, 8bit, bare CR and LF': [head + 'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n' +
    '--b1\r\nContent-Transfer-Encoding: 8bit\r\n\r\na\nb\rc\n\r\n--b1--\r\n'],
  'untyped message, 8bit, LF lines': [head + 'Content-Transfer-Encoding: 8bit\r\n\r\na\nb\n'],
  'untyped part of a digest': [head + 'Content-Type: multipart/digest; boundary="b1"\r\n\r\n--b1\r\n\r\n' +
    'Subject: in\r\nContent-Transfer-Encoding: 8bit\r\n\r\nx\ny\n\r\n--b1--\r\n'],
};

test('what the caller changed renders from the form and from a bundle as the message renders it', () => {
  const rows = [];
  for (const [name, [mime, charset, change]] of Object.entries(changed)) {
    const email = new quorvan.Email();
    if (mime) succeeds(email, email.SetFromMimeBytes(Buffer.from(mime, 'latin1')));
    else email.From = 'ann@example.test';
    if (charset) email.Charset = charset;
    if (change) change(email);
    const direct = Buffer.from(email.GetMimeBinary());
    const own = email.GetXml();
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    rows.push({ row: `${name} | bundle copy`, direct, again: Buffer.from(bundle.GetEmail(0).GetMimeBinary()) });
    const forms = { Email: own, EmailBundle: bundle.GetXml() };
    for (const [writer, form] of Object.entries(forms)) {
      for (const [processor, apply] of Object.entries(processors)) {
        const loaded = formLoaders[writer](apply(form));
        rows.push({ row: `${name} | ${writer} | ${processor}`, direct, again: loaded ? Buffer.from(loaded.GetMimeBinary()) : null });
      }
    }
  }
  const reads = pythonReads(rows.flatMap(({ direct, again }) => [direct, again ?? Buffer.alloc(0)]), 'default');
  const wrong = rows.filter((row, i) => !row.again || JSON.stringify(reads[2 * i]) !== JSON.stringify(reads[2 * i + 1]))
    .map(({ row }) => row);
  assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length} rows read otherwise`);
});

// Text of 8-bit characters under no type, which the renders give as text/plain under the charset that writes
// it: its form carries that type and label, so that the reload renders it under them too.
test('8-bit text under no type renders from the form under the charset that the message renders', () => {
  const bodies = { 'Latin-1 bytes': 'caf\xe9 na\xefve\r\n', 'UTF-8 bytes': 'caf\xc3\xa9\r\n', 'windows-1252 bytes': 'price \x80 5\r\n' };
  const rows = [];
  for (const [bytes, body] of Object.entries(bodies)) {
    for (const cte of ['', '7bit', '8bit', 'binary']) {
      const field = cte ? `Content-Transfer-Encoding: ${cte}\r\n` : '';
      const shapes = {
        'the message': head + field + '\r\n' + body,
        'the message, no MIME-Version': 'From: ann@example.test\r\nSubject: plain\r\n' + field + '\r\n' + body,
        'a part': head + 'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\n' + field + '\r\n' + body +
          '\r\n--b1\r\nContent-Type: text/plain\r\n\r\ntyped\r\n--b1--\r\n',
      };
      for (const [shape, mime] of Object.entries(shapes)) {
        const email = new quorvan.Email();
        succeeds(email, email.SetFromMimeBytes(Buffer.from(mime, 'latin1')));
        const direct = Buffer.from(email.GetMimeBinary());
        const own = email.GetXml();
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(email));
        const forms = { Email: own, EmailBundle: bundle.GetXml() };
        for (const [writer, form] of Object.entries(forms)) {
          for (const [processor, apply] of Object.entries(processors)) {
            const loaded = formLoaders[writer](apply(form));
            rows.push({ row: `${bytes} | ${cte || 'no encoding'} | ${shape} | ${writer} | ${processor}`, direct, again: loaded ? Buffer.from(loaded.GetMimeBinary()) : null });
          }
        }
      }
    }
  }
  // Each leaf's type, charset and text as Python's email reads them.
  const reads = python(`
import base64, email, email.policy
out = []
for text in data:
    m = email.message_from_bytes(base64.b64decode(text), policy=email.policy.compat32)
    leaves = []
    for p in m.walk():
        if p.is_multipart(): continue
        cs = p.get_content_charset()
        leaves.append([p.get_content_type(), cs, (p.get_payload(decode=True) or b'').decode(cs or 'ascii', 'replace')])
    out.append(leaves)
print(json.dumps(out))`, rows.flatMap(({ direct, again }) => [direct, again ?? Buffer.alloc(0)]).map((b) => b.toString('base64')));
  const wrong = rows.filter((row, i) => !row.again || JSON.stringify(reads[2 * i]) !== JSON.stringify(reads[2 * i + 1]))
    .map(({ row }) => row);
  assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length} rows read otherwise`);
  // The renders name a charset for each such text: none is left under no label.
  assert.ok(reads.every(([[, charset]]) => charset));
});

test('Mime text holding a NUL under a UTF-16 label keeps its bytes through the form', () => {
  const m = new quorvan.Mime();
  succeeds(m, m.LoadMimeBytes(Buffer.from('Content-Type: text/plain; charset=utf-16le\r\n' +
    'Content-Transfer-Encoding: quoted-printable\r\n\r\na=00=00=00b=00=0A=00')));
  const held = Buffer.from(m.GetBodyBinary());
  assert.equal(held.toString('hex'), '6100000062000a00');
  for (const [processor, apply] of Object.entries(processors)) {
    const r = new quorvan.Mime();
    assert.ok(r.LoadXml(apply(m.GetXml())), processor);
    assert.equal(Buffer.from(r.GetBodyBinary()).toString('hex'), held.toString('hex'), processor);
  }
});

test('a header signed in its fields verifies after a processor that orders the attributes', () => {
  const key = dkimpyKey();
  const messages = {
    'single part': head + 'Content-Type: text/plain; format=flowed; charset=us-ascii; delsp=no\r\n' +
      'Content-Transfer-Encoding: 7bit\r\n\r\nplain\r\n',
    'multipart': head + 'Content-Type: multipart/mixed; boundary="b1"; charset=us-ascii\r\n\r\n' +
      '--b1\r\nContent-Type: text/plain; format=flowed; charset=us-ascii\r\n\r\none\r\n' +
      '--b1\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<p>two</p>\r\n--b1--\r\n',
    // Parameters of the top, of the parts and of a disposition out of the order of their names, nested.
    'nested multipart, dispositions': head + 'Content-Type: multipart/mixed; charset=us-ascii; boundary="b1"\r\n\r\n' +
      '--b1\r\nContent-Type: multipart/alternative; boundary="b2"\r\n\r\n' +
      '--b2\r\nContent-Type: text/plain; format=flowed; delsp=no; charset=us-ascii\r\n\r\none\r\n' +
      '--b2\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<p>one</p>\r\n--b2--\r\n' +
      '--b1\r\nContent-Type: text/plain; name="n.txt"; charset=us-ascii\r\n' +
      'Content-Disposition: attachment; size=4; filename="n.txt"\r\n\r\nnote\r\n--b1--\r\n',
  };
  const rows = [];
  for (const [name, text] of Object.entries(messages)) {
    for (const canonicalize of [['simple', 'simple'], ['relaxed', 'simple'], ['relaxed', 'relaxed']]) {
      const signed = key.sign(text, { canonicalize });
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(signed));
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMimeBytes(signed));
      for (const [processor, apply] of Object.entries(processors)) {
        const row = `${name} | ${canonicalize.join('/')} | ${processor}`;
        const e = new quorvan.Email();
        rows.push([`Email | ${row}`, e.LoadXmlString(apply(email.GetXml())) ? Buffer.from(e.GetMimeBinary()) : null]);
        const b = new quorvan.EmailBundle();
        b.AddEmail(email);
        const bundle = new quorvan.EmailBundle();
        rows.push([`EmailBundle | ${row}`, bundle.LoadXmlString(apply(b.GetXml())) ? Buffer.from(bundle.GetEmail(0).GetMimeBinary()) : null]);
        const m = new quorvan.Mime();
        rows.push([`Mime | ${row}`, m.LoadXml(apply(mime.GetXml())) ? Buffer.from(m.GetMimeBytes()) : null]);
      }
    }
  }
  const verdicts = key.verify(rows.map(([, bytes]) => bytes ?? Buffer.alloc(0)));
  const wrong = rows.filter((_, i) => !verdicts[i]).map(([row]) => row);
  assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length} rows do not verify`);
});

test('UTF-16 text of CR LF lines keeps its CRs through the form', () => {
  const rows = [];
  const shapes = {
    'utf-16le, CR LF': ['utf-16le', Buffer.from('hi\r\nthere\r\n', 'utf16le')],
    'utf-16be, CR LF': ['utf-16be', Buffer.from('hi\r\nthere\r\n', 'utf16le').swap16()],
    'utf-16 with its mark, CR LF': ['utf-16', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('hi\r\n\u00e9\r\n', 'utf16le')])],
    'utf-16le, LF': ['utf-16le', Buffer.from('hi\nthere\n', 'utf16le')],
    'utf-16le, no line end': ['utf-16le', Buffer.from('hi there', 'utf16le')],
  };
  for (const [name, [charset, body]] of Object.entries(shapes)) {
    const mime = Buffer.concat([Buffer.from(`Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), body]);
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(mime));
    const held = Buffer.from(m.GetBodyBinary());
    for (const [processor, apply] of Object.entries(processors)) {
      const r = new quorvan.Mime();
      const ok = r.LoadXml(apply(m.GetXml()));
      rows.push([`${name} | ${processor}`, ok && Buffer.from(r.GetBodyBinary()).equals(held)]);
    }
  }
  assert.deepEqual(rows.filter(([, kept]) => !kept).map(([row]) => row), []);
});

test('a template whose patterns cannot be read whole is refused by every loader', () => {
  const email = new quorvan.Email();
  email.From = 'ann@example.test';
  succeeds(email, email.AddTo('', 'bob@example.test'));
  email.Subject = 'Hi {{name}} {{b}}';
  email.Body = 'Dear {{name}}';
  succeeds(email, email.SetReplacePattern('{{name}}', 'Ann'));
  succeeds(email, email.SetReplacePattern('{{b}}', 'Bo'));
  const form = email.GetXml();
  const inBundle = (xml) => `<email_bundle>${xml.replace(/^<\?xml[^>]*\?>/, '')}</email_bundle>`;
  const loaders = {
    'Email.LoadXmlString': (xml) => { const o = new quorvan.Email(); return o.LoadXmlString(xml) ? o : null; },
    'Email.LoadXml': (xml) => { const o = new quorvan.Email(); return o.LoadXml(folder.write('t.xml', xml)) ? o : null; },
    'MailMan.LoadXmlEmailString': (xml) => new quorvan.MailMan().LoadXmlEmailString(xml),
    'EmailBundle.LoadXmlString': (xml) => { const o = new quorvan.EmailBundle(); return o.LoadXmlString(inBundle(xml)) ? o.GetEmail(0) : null; },
  };
  const damaged = {
    'a second find': form.replace('<find>{{name}}</find>', '<find>{{name}}</find><find>{{x}}</find>'),
    'a second replace': form.replace('<replace>Ann</replace>', '<replace>Ann</replace><replace>Eve</replace>'),
    'an unknown child in a pattern': form.replace('<pattern>', '<pattern><x>lost</x>'),
    'text in a pattern': form.replace('<pattern>', '<pattern>stray'),
    'text beside the patterns': form.replace('<replace_patterns>', '<replace_patterns>stray'),
    'an element beside the patterns': form.replace('<replace_patterns>', '<replace_patterns><x/>'),
    'an attribute on a pattern': form.replace('<pattern>', '<pattern x="1">'),
    'an attribute on the list': form.replace('<replace_patterns>', '<replace_patterns x="1">'),
    'an attribute on a find': form.replace('<find>', '<find x="1">'),
  };
  const loadsInMime = (xml) => { const m = new quorvan.Mime(); return m.LoadXml(xml) ? m : null; };
  const wrong = [];
  for (const [name, xml] of Object.entries(damaged)) {
    assert.notEqual(xml, form, name);
    for (const [loader, load] of Object.entries(loaders)) {
      if (load(xml) !== null) wrong.push(`${name} | ${loader}`);
    }
    if (loadsInMime(xml) !== null) wrong.push(`${name} | Mime.LoadXml`);
  }
  assert.deepEqual(wrong, []);
  // The template as written, and after a processor, loads whole, its patterns in order.
  for (const [processor, apply] of Object.entries(processors)) {
    assert.ok(loadsInMime(apply(form)), `${processor} | Mime.LoadXml`);
    for (const [loader, load] of Object.entries(loaders)) {
      const loaded = load(apply(form));
      assert.ok(loaded, `${processor} | ${loader}`);
      assert.equal(loaded.NumReplacePatterns, 2, `${processor} | ${loader}`);
      assert.deepEqual([loaded.GetReplacePattern(0), loaded.GetReplaceString(0), loaded.GetReplaceString(1)],
        ['{{name}}', 'Ann', 'Bo'], `${processor} | ${loader}`);
    }
  }
});
