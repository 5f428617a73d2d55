'use strict';

// A setter of one parameter changes that parameter and keeps every other one, its comments and its RFC 2231
// pieces as they were read, so that Python's email (policy.default) reads the field as before but for what
// was set; a comment after a value, quoted or not, stays a comment for every reader and getter.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');
const { startDovecot, users } = require('../support/dovecot');
const { startPostfix } = require('../support/postfix');

// Loaded Content-Type values of a text part.
const types = {
  comment: 'text/plain; charset=iso-8859-2 (Polish); x-a="q;v"',
  quotedComment: 'text/plain; charset="iso-8859-2" (Polish); x-a=1',
  tightComment: 'text/plain; charset=iso-8859-2(c);x-a=1',
  commentSemicolon: 'text/plain; charset=iso-8859-2 (a; name=evil.exe); x-a=1',
  commentsEverywhere: 'text/plain; (a) charset (b) = (c) "us-ascii" (d); x-a=(e)1',
  extended: "text/plain; charset=us-ascii; name*=utf-8''%C3%A9t%C3%A9.txt; x-a=1",
  pieces: 'text/plain; charset=us-ascii; name*0="long"; name*1="name.txt"; x-a=1',
  duplicates: 'text/plain; charset=iso-8859-2; charset=utf-8; x-a=1',
  spacing: 'text/plain ;  charset = "us-ascii" ;x-a = 1 ; name = "a b.txt"',
  unquotedName: 'text/plain; charset=us-ascii; name=a.txt (the name)',
};

// [setter, the Content-Type parameter that it names (or null), what it does]
const mimeSetters = [
  ['Charset', 'charset', (m) => { m.Charset = 'utf-8'; }],
  ['Name', 'name', (m) => { m.Name = 'n.txt'; }],
  ['ContentType', null, (m) => { m.ContentType = 'text/html'; }],
  ['Encoding', null, (m) => { m.Encoding = 'base64'; }],
  ['Filename', null, (m) => { m.Filename = 'f.txt'; }],
  ['Disposition', null, (m) => { m.Disposition = 'inline'; }],
  ['SetHeaderField(Content-Type, as it stands)', null,
    (m) => m.SetHeaderField('Content-Type', m.GetHeaderField('Content-Type'))],
];
const emailSetters = [
  ['Email.Charset', 'charset', (e) => { e.Charset = 'utf-8'; }],
  ['Email.SetAttachmentCharset', 'charset', (e) => e.SetAttachmentCharset(0, 'utf-8')],
  ['Email.SetAttachmentFilename', null, (e) => e.SetAttachmentFilename(0, 'f.txt')],
  ['Email.SetAttachmentDisposition', null, (e) => e.SetAttachmentDisposition(0, 'inline')],
];
const setValue = { charset: 'utf-8', name: 'n.txt' };

const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
const leaf = (type) => `Content-Type: ${type}\r\nContent-Transfer-Encoding: 7bit\r\n\r\nbody\r\n`;
const withAttachment = (type) => `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n` +
  `--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b1\r\n${leaf(type).replace('\r\n\r\n',
    '\r\nContent-Disposition: attachment; filename="a.txt"\r\n\r\n')}--b1--\r\n`;

// Python's reading of the last leaf's Content-Type: its parameters in order (RFC 2231 pieces joined, as
// get_params gives them), the type and the defects that policy.default logs.
const pythonReads = (texts) => python(`
import email, email.policy, email.utils
out = []
for text in data:
    m = email.message_from_string(text, policy=email.policy.default)
    p = [q for q in m.walk() if not q.is_multipart()][-1]
    ct = p['content-type']
    params = [[k.lower(), email.utils.collapse_rfc2231_value(v)] for k, v in (p.get_params() or [])[1:]]
    out.append([p.get_content_type(), params, sorted({type(d).__name__ for d in ct.defects}), p.get_content_charset(), p.get_param('name')])
print(json.dumps(out))`, texts);

const reloaded = (text) => {
  const m = new quorvan.Mime();
  succeeds(m, m.LoadMime(text));
  return m;
};
const typeLine = (text) => text.split('\r\n').filter((l) => /^Content-Type:/i.test(l)).at(-1);
const commentsOf = (value) => value.match(/\([^()]*\)/g) ?? [];

test('a parameter setter over a loaded field changes what it names and keeps the rest as Python read it', () => {
  const rows = [];
  for (const [tn, type] of Object.entries(types)) {
    for (const [sn, name, set] of mimeSetters) {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMime(leaf(type)));
      set(m);
      rows.push({ row: `${tn} x Mime.${sn}`, name, before: leaf(type), after: m.GetMime(), ours: [m.Charset, m.Name] });
    }
    for (const [sn, name, set] of emailSetters) {
      const text = sn === 'Email.Charset' ? head + leaf(type) : withAttachment(type);
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(text));
      set(e);
      rows.push({ row: `${tn} x ${sn}`, name, before: text, after: e.GetMime(), ours: null });
    }
  }
  const read = pythonReads(rows.flatMap(({ before, after }) => [before, after]));
  const wrong = [];
  rows.forEach(({ row, name, before, after, ours }, i) => {
    const [was, now] = [read[2 * i], read[2 * i + 1]];
    const others = (params) => JSON.stringify(params.filter(([k]) => k !== name));
    const problems = [];
    if (others(was[1]) !== others(now[1])) problems.push(`other parameters ${others(was[1])} -> ${others(now[1])}`);
    if (name && now[1].find(([k]) => k === name)?.[1] !== setValue[name]) problems.push(`${name} not set`);
    if (now[2].some((d) => !was[2].includes(d))) problems.push(`defects ${now[2]}`);
    // Every comment of the field stays, but one beside the value that the setter replaced.
    const lost = commentsOf(typeLine(before)).filter((c) => !typeLine(after).includes(c));
    if (lost.length && !name) problems.push(`comments lost ${lost}`);
    // Our getters read what Python reads: the first of two, the token before a comment.
    if (ours && (ours[0] !== (now[3] ?? '') || ours[1] !== (now[4] ?? ''))) problems.push(`getters ${ours} vs ${now[3]}, ${now[4]}`);
    if (problems.length) wrong.push(`${row}: ${problems.join('; ')} | ${typeLine(after)}`);
  });
  assert.deepEqual(wrong, []);
});

test('a comment after a parameter value is no part of it for any getter, as Python and every writer read it', () => {
  // [parameter, field, how our getters give it]
  // What follows the token or the quoted string up to the ';' is no part of the value either, quoted strings
  // and words alike.
  const forms = ['v1 (c)', 'v1(c)', 'v1 (c) (d)', 'v1 (c;d)', 'v1 (a \\) b)', '"v1" (c)', 'v1 (open', 'v1 "x"',
    'v1 "(" (c)', 'v1 (c) x', '"v1" "x"', 'v1 "x;y" z'];
  const getters = {
    charset: ['Content-Type', (m) => m.Charset, null],
    name: ['Content-Type', (m) => m.Name, (e) => e.NumAttachments && e.GetAttachmentFilename(0)],
    filename: ['Content-Disposition', (m) => m.Filename, (e) => e.NumAttachments && e.GetAttachmentFilename(0)],
    protocol: ['Content-Type', (m) => m.Protocol, null],
    micalg: ['Content-Type', (m) => m.Micalg, null],
  };
  const value = { charset: 'utf-8', name: 'v1.txt', filename: 'v1.txt', protocol: 'x-v1', micalg: 'sha-256' };
  const rows = [];
  for (const [param, [field, mimeGet, emailGet]] of Object.entries(getters)) {
    for (const form of forms) {
      // An unquoted file name of the Content-Disposition keeps the words after its first, as its reader
      // takes them: "report (1).pdf" is one name.
      if (param === 'filename' && / [^ (]+$/.test(form) && !form.includes('"')) continue;
      const written = form.replace('v1', value[param]);
      const type = field === 'Content-Type'
        ? `application/octet-stream; ${param}=${written}` : 'application/octet-stream';
      const disposition = field === 'Content-Disposition' ? `attachment; ${param}=${written}` : 'attachment';
      const text = `${head}Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n` +
        `--b1\r\nContent-Type: ${type}\r\nContent-Disposition: ${disposition}\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--b1--\r\n`;
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMime(text));
      const part = m.GetPart(1);
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(text));
      rows.push({ row: `${param}=${written}`, param, field, text, ours: [
        mimeGet(part), part.GetHeaderFieldAttribute(field, param), emailGet ? emailGet(e) : value[param],
        // Written again, the field reads the same.
        reloaded(m.GetMime()).GetPart(1).GetHeaderFieldAttribute(field, param),
      ] });
    }
  }
  const byPython = python(`
import email, email.policy
out = []
for text, field, param in data:
    m = email.message_from_string(text, policy=email.policy.default)
    out.append(m.get_payload()[1][field].params.get(param))
print(json.dumps(out))`, rows.map(({ text, field, param }) => [text, field, param]));
  const wrong = rows.flatMap(({ row, param, ours }, i) =>
    byPython[i] !== value[param] || ours.some((got) => String(got).toLowerCase() !== value[param])
      ? [`${row}: ours ${JSON.stringify(ours)}, Python ${byPython[i]}`] : []);
  assert.deepEqual(wrong, []);
});

test('a boundary followed by a comment delimits the parts, for the loaders and Python alike', () => {
  const forms = ['b1 (c)', 'b1(c)', 'b1 (c;d)', 'b1 (open', '"b1" (c)', 'b1', 'b1 "x"', 'b1 (c) x'];
  const texts = forms.map((form) => `${head}Content-Type: multipart/mixed; boundary=${form}\r\n\r\n` +
    '--b1\r\nContent-Type: text/plain; charset=us-ascii (c)\r\n\r\none\r\n--b1\r\nContent-Type: text/html\r\n\r\n<p>two</p>\r\n--b1--\r\n');
  const byPython = python(`
import email, email.policy
print(json.dumps([len(email.message_from_string(t, policy=email.policy.default).get_payload()) for t in data]))`, texts);
  const ours = texts.map((text) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMime(text));
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeText(text));
    const bytes = new quorvan.Email();
    succeeds(bytes, bytes.SetFromMimeBytes(Buffer.from(text)));
    return [m.Boundary, m.NumParts, (e.GetPlainTextBody() ?? '').trim(), (bytes.GetHtmlBody() ?? '').trim()];
  });
  assert.deepEqual(byPython, forms.map(() => 2));
  assert.deepEqual(ours, forms.map(() => ['b1', 2, 'one', '<p>two</p>']));
});

test('a parameter added after an open comment, quote or escape stands where every reader finds it', () => {
  const values = ['multipart/mixed; x=(open\\', 'multipart/mixed; x="open', 'multipart/mixed; x="open\\',
    'multipart/mixed (c\\'];
  const rows = values.map((value) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMime('Content-Type: text/plain\r\n\r\nx\r\n'));
    m.SetHeaderField('Content-Type', value);
    succeeds(m, m.AppendPart((() => { const p = new quorvan.Mime(); p.SetBodyFromPlainText('one'); return p; })()));
    return { value, boundary: m.Boundary, parts: m.NumParts, text: m.GetMime() };
  });
  const byPython = python(`
import email, email.policy
out = []
for text in data:
    m = email.message_from_string(text, policy=email.policy.default)
    out.append([m.get_boundary(), len(m.get_payload()) if m.is_multipart() else 0])
print(json.dumps(out))`, rows.map(({ text }) => text));
  const wrong = rows.flatMap(({ value, boundary, parts, text }, i) =>
    !boundary || byPython[i][0] !== boundary || byPython[i][1] !== parts
      ? [`${value}: ours ${boundary}, Python ${JSON.stringify(byPython[i])} | ${typeLine(text)}`] : []);
  assert.deepEqual(wrong, []);
});

test('a Content-Type added to an e-mail says format=flowed only where it says so', () => {
  const rows = ['text/plain', 'text/plain; charset=iso-8859-2; x-a=1', 'text/plain; format=flowed', 'text/plain; format=fixed'];
  const got = rows.map((type) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeText(`${head}Content-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n`));
    e.AddHeaderField('Content-Type', type);
    return /format=/.test(typeLine(e.GetMime())) ? typeLine(e.GetMime()).match(/format="?(\w+)/)[1] : null;
  });
  assert.deepEqual(got, [null, null, 'flowed', 'fixed']);
});

test('a disposition set over a file name in RFC 2231 pieces keeps the pieces, as every reader read them', () => {
  const dispositions = ["attachment; filename*=utf-8''%C3%A9.txt; size=4", "attachment; filename*0*=utf-8''%C3%A9; filename*1=\".txt\"",
    'attachment; filename="a.txt"; size=4', 'attachment; filename="a.txt"; filename*=utf-8\'\'b.txt'];
  const text = (cd) => `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n` +
    `--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: ${cd}\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--b1--\r\n`;
  const rows = dispositions.flatMap((cd) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMime(text(cd)));
    m.GetPart(1).Disposition = 'inline';
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeText(text(cd)));
    succeeds(e, e.SetAttachmentDisposition(0, 'inline'));
    return [[cd, 'Mime.Disposition', m.GetMime(), m.GetPart(1).Filename], [cd, 'Email.SetAttachmentDisposition', e.GetMime(), e.GetAttachmentFilename(0)]];
  });
  const byPython = python(`
import email, email.policy
out = []
for text in data:
    p = email.message_from_string(text, policy=email.policy.default).get_payload()[1]
    cd = p['content-disposition']
    out.append([cd.content_disposition, p.get_filename(), sorted({type(d).__name__ for d in cd.defects})])
print(json.dumps(out))`, [...dispositions.map(text), ...rows.map(([, , out]) => out)]);
  const before = byPython.slice(0, dispositions.length);
  const wrong = rows.flatMap(([cd, setter, out, ours], i) => {
    const [type, name, defects] = byPython[dispositions.length + i];
    const was = before[dispositions.indexOf(cd)];
    return type === 'inline' && name === was[1] && ours === was[1] && defects.every((d) => was[2].includes(d)) ? []
      : [`${cd} x ${setter}: ${type} ${name} ${defects} ours ${ours} | ${out.split('\r\n').find((l) => /^Content-Disposition/i.test(l))}`];
  });
  assert.deepEqual(wrong, []);
});

test('a setter replaces the whole value its readers read, and a comment left open after it goes with it', () => {
  // The name set is what Python reads, at compat32 and at its default policy.
  const loaded = ['name=a(1).txt', 'name=a (open comment', 'name="a" (open', 'name=a b.txt', 'name=a(open; x-a=1',
    'name=a(1).txt; x-a=1'];
  const rows = loaded.map((param) => {
    const m = reloaded(leaf(`text/plain; charset=utf-8; ${param}`));
    m.Name = 'new.txt';
    return [param, m.GetMime()];
  });
  const read = python(`
import email, email.policy
print(json.dumps([[email.message_from_string(t, policy=p).get_param('name')
                   for p in (email.policy.compat32, email.policy.default)] for t in data]))`, rows.map(([, text]) => text));
  const wrong = rows.flatMap(([param, text], i) =>
    read[i].every((name) => name === 'new.txt') ? [] : [`${param}: ${JSON.stringify(read[i])} | ${typeLine(text)}`]);
  assert.deepEqual(wrong, []);
});

test('a setter of another parameter writes one it did not set as it stood, so no reader reads it otherwise', () => {
  // Values read whole here and cut by other readers ("a(1).txt": Python stops at the '('), and a file name
  // given both plainly and in RFC 2231 form, of which readers differ on which they take.
  const types = ['text/plain; charset=utf-8; name=a(1).txt', 'text/plain; charset=utf-8; name=report (1).pdf',
    'text/plain; charset=utf-8; x-a=b(c)d; name=n.txt'];
  const disposition = "attachment; filename*=utf-8''%C3%A9.txt; filename=plain.txt";
  const text = (type) => `${head}Content-Type: ${type}\r\nContent-Disposition: ${disposition}\r\n\r\nbody\r\n`;
  const edits = {
    'Mime.Charset': (m) => { m.Charset = 'iso-8859-1'; },
    'Mime.ContentType': (m) => { m.ContentType = 'text/html'; },
    'Mime.Disposition': (m) => { m.Disposition = 'inline'; },
    'Mime.SetBodyFromPlainText': (m) => succeeds(m, m.SetBodyFromPlainText('x')),
  };
  const rows = types.flatMap((type) => [...Object.entries(edits).map(([edit, apply]) => {
    const m = reloaded(text(type));
    apply(m);
    return [type, edit, text(type), m.GetMime()];
  }), ...[['Email.SetAttachmentCharset', (e) => succeeds(e, e.SetAttachmentCharset(0, 'iso-8859-1'))],
    ['Email.SetAttachmentDisposition', (e) => succeeds(e, e.SetAttachmentDisposition(0, 'inline'))]].map(([edit, apply]) => {
    // The e-mail's leaf is an attachment beside a text body.
    const mail = `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n` +
      `--b1\r\nContent-Type: ${type.replace('text/plain', 'application/octet-stream')}\r\nContent-Disposition: ${disposition}\r\n\r\nbody\r\n--b1--\r\n`;
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeText(mail));
    apply(e);
    return [type, edit, mail, e.GetMime()];
  })]);
  const read = python(`
import email, email.policy
out = []
for text in data:
    m = [p for p in email.message_from_string(text, policy=email.policy.default).walk() if not p.is_multipart()][-1]
    out.append([[k, str(v)] for k, v in m['content-type'].params.items() if k != 'charset'] + [m.get_filename()])
print(json.dumps(out))`, rows.flatMap(([, , before, after]) => [before, after]));
  const wrong = rows.flatMap(([type, edit, , after], i) =>
    JSON.stringify(read[2 * i]) === JSON.stringify(read[2 * i + 1]) ? []
      : [`${type} x ${edit}: ${JSON.stringify(read[2 * i])} -> ${JSON.stringify(read[2 * i + 1])} | ${typeLine(after)}`]);
  assert.deepEqual(wrong, []);
});

// The members that set a Content-Type parameter or the media type, as the declarations name them: writable
// properties named for one, and the attachment setters of one.
const parameterSetters = () => {
  const declared = fs.readFileSync(path.join(__dirname, '../../index.d.ts'), 'utf8');
  const names = ['charset', 'name', 'boundary', 'protocol', 'micalg', 'contenttype'];
  return ['Mime', 'Email'].flatMap((cls) => {
    const body = declared.slice(declared.indexOf(`export class ${cls} {`)).split('\n}')[0];
    const props = [...body.matchAll(/^ {2}([A-Z]\w*): string;$/gm)].map(([, n]) => n).filter((n) => names.includes(n.toLowerCase()));
    const methods = [...body.matchAll(/^ {2}SetAttachment(\w+)\(index: number, \w+: string\)/gm)]
      .filter(([, n]) => names.includes(n.toLowerCase())).map(([, n]) => `SetAttachment${n}`);
    return [...props, ...methods].map((n) => `${cls}.${n}`);
  });
};

// Dovecot's reading of each text's last leaf: its type and its parameters.
async function dovecotReads(texts) {
  const server = await startDovecot();
  try {
    server.store('anna', texts.map((text) => Buffer.from(text, 'latin1')));
    const structures = python(`
import imaplib
m = imaplib.IMAP4('127.0.0.1', data['port'])
m.login('anna', data['password'])
m.select('INBOX')
print(json.dumps([r.decode('latin-1') for r in m.fetch('1:*', '(BODYSTRUCTURE)')[1]]))`, { port: server.port, password: users.anna });
    return structures.map((line) => {
      // Quoted strings, NIL, numbers and lists, as IMAP writes them.
      const tokens = line.slice(line.indexOf('(BODYSTRUCTURE ') + 15).match(/"(?:[^"\\]|\\.)*"|\(|\)|[^\s()]+/g);
      let at = 0;
      const read = () => {
        const token = tokens[at++];
        if (token === '(') {
          const list = [];
          while (tokens[at] !== ')') list.push(read());
          at++;
          return list;
        }
        return token.startsWith('"') ? token.slice(1, -1).replace(/\\(.)/g, '$1') : token === 'NIL' ? null : token;
      };
      // A multipart is its parts, then its subtype: the last leaf is in the last part.
      let leaf = read();
      while (Array.isArray(leaf[0])) leaf = leaf[leaf.findIndex((item) => !Array.isArray(item)) - 1];
      const params = {};
      for (let i = 0; leaf[2] && i < leaf[2].length; i += 2) params[leaf[2][i].toLowerCase()] = leaf[2][i + 1];
      // The disposition follows the size (and the lines of text) and the MD5: its type and its parameters.
      const [disposition, list] = leaf.slice(7).find((item) => Array.isArray(item) && typeof item[0] === 'string' &&
        (item[1] === null || Array.isArray(item[1]))) ?? [null, null];
      const dispositionParams = {};
      for (let i = 0; list && i < list.length; i += 2) dispositionParams[list[i].toLowerCase()] = list[i + 1];
      return { type: `${leaf[0]}/${leaf[1]}`.toLowerCase(), params, disposition: disposition?.toLowerCase() ?? null, dispositionParams };
    });
  } finally {
    await server.stop();
  }
}

test('every parameter setter replaces a value with the comments and junk after it, and drops a comment left open, for Python and Dovecot alike', async () => {
  // The setters and what each sets.
  const setters = {
    'Mime.Charset': ['charset', 'iso-8859-7', (m) => { m.Charset = 'iso-8859-7'; }],
    'Mime.Name': ['name', 'new.txt', (m) => { m.Name = 'new.txt'; }],
    'Mime.ContentType': ['type', 'text/html', (m) => { m.ContentType = 'text/html'; }],
    'Email.Charset': ['charset', 'iso-8859-7', (e) => { e.Charset = 'iso-8859-7'; }],
    'Email.SetAttachmentCharset': ['charset', 'iso-8859-7', (e) => succeeds(e, e.SetAttachmentCharset(0, 'iso-8859-7'))],
  };
  assert.deepEqual(Object.keys(setters).sort(), parameterSetters().sort());
  const shapes = [
    'text/plain; charset=us-ascii; name=a.txt',
    'text/plain; charset=us-ascii (c) ; name=a.txt; x-a=1',
    'text/plain; charset="utf-8" (c; d) ; name=n.txt',
    'text/plain; name=a.txt (c) ; charset=us-ascii',
    'text/plain; charset="iso-8859-1" (open comment',
    'text/plain; charset=iso-8859-2; name=a.txt (open',
    'text/plain; charset=utf-8 "("; name=n.txt',
    'text/plain; charset=utf-8 "a\\\\b"; name=n.txt',
    'text/plain; charset=us-ascii "x" "y"; name=n.txt',
    'text/plain; charset=us-ascii (c) x; name=n.txt',
    'text/plain; charset=us-ascii; name=a "b" (c); x-a=1',
    'text/plain; name=n.txt; x-a=1 (a "b) c',
    'text/plain; charset=us-ascii; name=a.txt; (open',
    'text/plain; charset = (x) us-ascii (y); name=n.txt',
  ];
  const rows = shapes.flatMap((type) => Object.entries(setters).map(([setter, [param, value, set]]) => {
    let before;
    let object;
    let ours = null;
    if (setter.startsWith('Mime.')) {
      before = leaf(type);
      object = reloaded(before);
      ours = { charset: object.Charset, name: object.Name };
    } else {
      before = setter === 'Email.Charset' ? head + leaf(type) : withAttachment(type);
      object = new quorvan.Email();
      succeeds(object, object.SetFromMimeText(before));
    }
    set(object);
    return { row: `${type} x ${setter}`, param, value, before, after: object.GetMime(), ours };
  }));
  const texts = rows.flatMap(({ before, after }) => [before, after]);
  const py = python(`
import email, email.policy, email.utils
out = []
for text in data:
    leaves = []
    for policy in (email.policy.default, email.policy.compat32):
        p = [q for q in email.message_from_string(text, policy=policy).walk() if not q.is_multipart()][-1]
        leaves.append(p)
    d, c = leaves
    params = lambda p: {k.lower(): email.utils.collapse_rfc2231_value(v) for k, v in (p.get_params() or [])[1:]}
    out.append({'type': d.get_content_type(), 'params': params(d), 'compat32': params(c),
                'defects': sorted(str(x) for x in d['content-type'].defects)})
print(json.dumps(out))`, texts);
  const dove = await dovecotReads(texts);
  const wrong = [];
  rows.forEach(({ row, param, value, after, ours }, i) => {
    const [was, now] = [py[2 * i], py[2 * i + 1]];
    const [doveWas, doveNow] = [dove[2 * i], dove[2 * i + 1]];
    const problems = [];
    // The getters read the loaded field as policy.default or Dovecot read it, where they differ only over a
    // comment left open.
    for (const [key, got] of Object.entries(ours ?? {})) {
      if (got !== (was.params[key] ?? '') && got !== (doveWas.params[key] ?? '')) problems.push(`getter ${key} ${got}`);
    }
    // What was set, every reader reads.
    if (param === 'type') {
      if (now.type !== value || doveNow.type !== value) problems.push(`type ${now.type}, Dovecot ${doveNow.type}`);
    } else if (now.params[param] !== value || now.compat32[param] !== value || doveNow.params[param] !== value) {
      problems.push(`${param}: ${now.params[param]}, compat32 ${now.compat32[param]}, Dovecot ${doveNow.params[param]}`);
    }
    // Every other parameter stays, as it was read where the field was well formed.
    for (const [key, was1] of Object.entries(was.params)) {
      if (key === param) continue;
      if (!(key in now.params)) problems.push(`${key} lost`);
      else if (!was.defects.length && now.params[key] !== was1) problems.push(`${key}: ${was1} -> ${now.params[key]}`);
      // compat32 and Dovecot read what policy.default reads, or what they read of the sender's own text, which
      // the writer may quote or unquote.
      const bare = (text) => text?.replaceAll('"', '');
      for (const [reader, old, got] of [['compat32', was.compat32, now.compat32], ['Dovecot', doveWas.params, doveNow.params]]) {
        if (key in now.params && got[key] !== now.params[key] && bare(got[key]) !== bare(old[key])) problems.push(`${reader} ${key}: ${got[key]}`);
      }
    }
    // Every other parameter reads at policy.default as it did, and compat32 finds no parameter that was not
    // there, an empty one after a last ';' included.
    for (const [key, was1] of Object.entries(was.params)) {
      if (key !== param && key in now.params && now.params[key] !== was1) problems.push(`${key}: ${was1} -> ${now.params[key]}`);
    }
    const gained = Object.keys(now.compat32).filter((key) => key !== param && !(key in was.compat32));
    if (gained.length) problems.push(`compat32 gained ${JSON.stringify(gained)}`);
    // No comment is left open, and no defect is added.
    const added = now.defects.filter((d) => !was.defects.includes(d) || /inside comment/.test(d));
    if (added.length) problems.push(`defects ${added}`);
    if (problems.length) wrong.push(`${row}: ${problems.join('; ')} | ${typeLine(after)}`);
  });
  assert.deepEqual(wrong, []);
});

test('a charset parameter without a value names none: a setter of another labels the bytes that came by what they hold', () => {
  const bodies = { 'UTF-8': Buffer.from('caf\u00e9\r\n'), 'Latin-1': Buffer.from('caf\u00e9\r\n', 'latin1'), ASCII: Buffer.from('cafe\r\n') };
  const text = (type, body) => Buffer.concat([Buffer.from(`${head}Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), body]);
  const edits = { Name: (m) => { m.Name = 'z.txt'; }, ContentType: (m) => { m.ContentType = 'text/html'; } };
  const rows = ['text/plain; name=n; charset=(open', 'text/plain; name=n; charset=', 'text/plain; name=n; charset=""',
    'text/plain; name=n; charset=(c)'].flatMap((type) => Object.entries(bodies).flatMap(([kind, body]) =>
    Object.entries(edits).map(([edit, set]) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(text(type, body)));
      set(m);
      return { row: `${type} over ${kind} x ${edit}`, kind, after: Buffer.from(m.GetMimeBytes()) };
    })));
  const read = python(`
import email, email.policy, base64
out = []
for b in data:
    p = email.message_from_bytes(base64.b64decode(b), policy=email.policy.default)
    try: out.append([p.get_content_charset(), p.get_content()])
    except Exception as e: out.append([p.get_content_charset(), 'unreadable'])
print(json.dumps(out))`, rows.map(({ after }) => after.toString('base64')));
  // Python reads the text that the bytes hold; 7-bit bytes need no label.
  const wrong = rows.flatMap(({ row, kind, after }, i) =>
    read[i][1] === (kind === 'ASCII' ? 'cafe\r\n' : 'caf\u00e9\r\n') && (kind !== 'ASCII' || read[i][0] === null) ? []
      : [`${row}: Python ${JSON.stringify(read[i])} | ${typeLine(after.toString('latin1'))}`]);
  assert.deepEqual(wrong, []);
});

test('a charset set over a label that names none is written, and the bytes that came keep the text they hold', () => {
  const bodies = { 'UTF-8': Buffer.from('caf\u00e9\r\n'), ASCII: Buffer.from('cafe\r\n') };
  const text = (type, body) => Buffer.concat([Buffer.from(`${head}Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), body]);
  const rows = ['text/plain; charset=; name=n', 'text/plain; charset=""; name=n', 'text/plain; charset=(c); name=n',
    'text/plain; charset= (c); name=n'].flatMap((type) => Object.entries(bodies).flatMap(([kind, body]) =>
    ['utf-8', 'iso-8859-7'].filter((set) => kind === 'ASCII' || set === 'utf-8').map((set) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(text(type, body)));
      const before = m.Charset;
      m.Charset = set;
      return { row: `${type} over ${kind}, Charset=${set} (getter before ${JSON.stringify(before)})`, kind, set, before, after: Buffer.from(m.GetMimeBytes()) };
    })));
  const read = python(`
import email, email.policy, base64
out = []
for b in data:
    p = email.message_from_bytes(base64.b64decode(b), policy=email.policy.default)
    try: out.append([p.get_content_charset(), p.get_content()])
    except Exception as e: out.append([p.get_content_charset(), 'unreadable'])
print(json.dumps(out))`, rows.map(({ after }) => after.toString('base64')));
  const wrong = rows.flatMap(({ row, kind, set, after }, i) =>
    read[i][0] === set && read[i][1] === (kind === 'ASCII' ? 'cafe\r\n' : 'caf\u00e9\r\n') ? []
      : [`${row}: Python ${JSON.stringify(read[i])} | ${typeLine(after.toString('latin1'))}`]);
  assert.deepEqual(wrong, []);
});

test('a parameter that no setter touched stays as it stood, in forms that readers end at different places', () => {
  // "iso-8859-2(a)b" is read whole here and cut by Python; a setter of another parameter rewrote it as the
  // reading here took it.
  const types = ['text/plain; charset=iso-8859-2(a)b; name=n.txt', 'text/plain; charset=iso-8859-2 x; name=n.txt'];
  const edits = {
    'Mime.Name': (m) => { m.Name = 'new.txt'; },
    'Mime.ContentType': (m) => { m.ContentType = 'text/html'; },
    'Mime.Filename': (m) => { m.Filename = 'f.txt'; },
  };
  const rows = types.flatMap((type) => Object.entries(edits).map(([edit, apply]) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMime(`${head}${leaf(type)}`));
    apply(m);
    return { row: `${edit} over "${type}"`, type, before: `${head}${leaf(type)}`, after: m.GetMime() };
  }));
  const read = python(`
import email, email.policy
out = []
for text in data:
    m = email.message_from_string(text, policy=email.policy.default)
    out.append(m.get_param('charset'))
print(json.dumps(out))`, rows.flatMap(({ before, after }) => [before, after]));
  const wrong = rows.flatMap(({ row, type, after }, i) => {
    const charset = type.split('; ')[1];
    return typeLine(after).includes(`; ${charset};`) && read[2 * i] === read[2 * i + 1] ? []
      : [`${row}: ${typeLine(after)} | Python ${read[2 * i]} -> ${read[2 * i + 1]}`];
  });
  assert.deepEqual(wrong, []);
});

// Python's reading of the last leaf of each message given in base64, under both policies: its charset, its
// text (or 'unreadable'), its name and its parameters.
const pythonLeaves = (buffers) => python(`
import email, email.policy, base64
out = []
for b in data:
    row = []
    for policy in (email.policy.compat32, email.policy.default):
        m = email.message_from_bytes(base64.b64decode(b), policy=policy)
        p = [q for q in m.walk() if not q.is_multipart()][-1]
        cs = p.get_content_charset()
        try: text = p.get_payload(decode=True).decode(cs or 'ascii')
        except Exception: text = 'unreadable'
        row.append([cs, text, p.get_param('name'), [[k.lower(), email.utils.collapse_rfc2231_value(v)] for k, v in (p.get_params() or [])[1:]]])
    out.append(row)
print(json.dumps(out))`, buffers.map((b) => Buffer.from(b).toString('base64')));

test('a setter over a label that names no charset leaves the part the text its bytes hold, for every writer and the next edit', () => {
  const bodies = { 'UTF-8': Buffer.from('caf\u00e9\r\n'), 'Latin-1': Buffer.from('caf\u00e9\r\n', 'latin1'), ASCII: Buffer.from('cafe\r\n') };
  const labels = ['charset=""', 'charset=', 'charset=(c)', 'charset=\\', 'charset=\\; name="r.txt"', 'charset= \\ '];
  const edits = {
    Name: (m) => { m.Name = 'n.txt'; },
    ContentType: (m) => { m.ContentType = 'text/html'; },
    'Name, then ContentType': (m) => { m.Name = 'n.txt'; m.ContentType = 'text/html'; },
    'Charset=utf-8': (m) => { m.Charset = 'utf-8'; },
  };
  const writers = {
    GetMimeBytes: (m) => m.GetMimeBytes(),
    'GetXml, LoadXml': (m) => { const r = new quorvan.Mime(); succeeds(r, r.LoadXml(m.GetXml())); return r.GetMimeBytes(); },
    'SaveXml, LoadXmlFile': (m) => {
      const file = path.join(fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'qv-')), 'm.xml');
      succeeds(m, m.SaveXml(file));
      const r = new quorvan.Mime(); succeeds(r, r.LoadXmlFile(file));
      fs.rmSync(path.dirname(file), { recursive: true, force: true });
      return r.GetMimeBytes();
    },
  };
  const rows = [];
  for (const label of labels) for (const [kind, body] of Object.entries(bodies)) for (const [edit, set] of Object.entries(edits))
    for (const [wn, write] of Object.entries(writers)) {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(Buffer.concat([Buffer.from(`${head}Content-Type: text/plain; ${label}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), body])));
      set(m);
      rows.push({ row: `${label} over ${kind} x ${edit} x ${wn}`, kind, out: Buffer.from(write(m)) });
    }
  const read = pythonLeaves(rows.map(({ out }) => out));
  const wrong = rows.flatMap(({ row, kind, out }, i) => read[i].every(([, text]) => text === (kind === 'ASCII' ? 'cafe\r\n' : 'caf\u00e9\r\n')) ? []
    : [`${row}: Python ${JSON.stringify(read[i].map(([cs, text]) => [cs, text]))} | ${typeLine(out.toString('latin1'))}`]);
  assert.deepEqual(wrong, []);
});

test('a backslash outside quotes escapes no ";": the parameter after it is read, kept by every setter and written, as Python reads it', () => {
  const types = ['text/plain; charset=\\; name="r.txt"', 'text/plain; charset=us-ascii; x-a=v\\; name="r.txt"',
    'text/plain; x-a=\\; name=r.txt; charset=us-ascii', 'text/plain; charset=us-ascii (c\\); x); name="r.txt"'];
  const rows = [];
  for (const type of types) {
    for (const [sn, , set] of mimeSetters.filter(([sn]) => sn !== 'Name')) {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMime(leaf(type)));
      const name = m.Name;
      set(m);
      rows.push({ row: `${type} x Mime.${sn}`, name, before: Buffer.from(leaf(type)), after: Buffer.from(m.GetMimeBytes()) });
    }
    for (const [sn, , set] of emailSetters) {
      const text = sn === 'Email.Charset' ? head + leaf(type) : withAttachment(type);
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(text));
      set(e);
      rows.push({ row: `${type} x ${sn}`, name: null, before: Buffer.from(text), after: Buffer.from(e.GetMimeBinary()) });
    }
  }
  const read = pythonLeaves(rows.flatMap(({ before, after }) => [before, after]));
  const wrong = rows.flatMap(({ row, name, after }, i) => {
    const [was, now] = [read[2 * i], read[2 * i + 1]];
    const problems = [];
    if (was.some(([, , n]) => n !== 'r.txt')) problems.push(`Python reads the name ${was.map(([, , n]) => n)} before`);
    if (now.some(([, , n]) => n !== 'r.txt')) problems.push(`name after ${now.map(([, , n]) => n)}`);
    if (name !== null && name !== 'r.txt') problems.push(`Name getter ${JSON.stringify(name)}`);
    return problems.length ? [`${row}: ${problems.join('; ')} | ${typeLine(after.toString('latin1'))}`] : [];
  });
  assert.deepEqual(wrong, []);
});

test('a disposition or file name set, and Email writing its own Content-Type, keep the parameters they did not touch as they stood', () => {
  const dispositions = ['attachment; filename=f.pdf word; size=3', 'attachment; filename="f.pdf"; size=3; creation-date="Mon, 1 Jan 2024 00:00:00 +0000"',
    'attachment; filename*0=f; filename*1=.pdf; size=3', 'attachment; x-b=(c) w; filename="f.pdf"'];
  const message = (disposition) => `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n` +
    `--b1\r\nContent-Type: application/pdf; name="f.pdf"\r\nContent-Disposition: ${disposition}\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--b1--\r\n`;
  const setters = {
    'Mime.Disposition': (m) => { m.GetPart(1).Disposition = 'inline'; },
    'Mime.Filename': (m) => { m.GetPart(1).Filename = 'g.pdf'; },
    'Email.SetAttachmentDisposition': (e) => e.SetAttachmentDisposition(0, 'inline'),
    'Email.SetAttachmentFilename': (e) => e.SetAttachmentFilename(0, 'g.pdf'),
  };
  const dispositionOf = (text) => text.replace(/\r\n[ \t]+/g, ' ').split('\r\n').filter((l) => /^content-disposition:/i.test(l)).at(-1);
  const keptOf = (disposition) => disposition.split('; ').slice(1).filter((p) => !p.startsWith('filename'));
  const wrong = [];
  for (const disposition of dispositions) for (const [sn, set] of Object.entries(setters)) {
    let out;
    if (sn.startsWith('Mime')) {
      const m = new quorvan.Mime(); succeeds(m, m.LoadMime(message(disposition))); set(m); out = m.GetMime();
    } else {
      const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(message(disposition))); succeeds(e, set(e)); out = e.GetMime();
    }
    const line = dispositionOf(out);
    const lost = keptOf(disposition).filter((p) => !line.includes(p));
    const type = sn.endsWith('Disposition') ? 'inline' : 'attachment';
    if (lost.length || !line.toLowerCase().startsWith(`content-disposition: ${type}`)) wrong.push(`${sn} over "${disposition}": lost ${lost} | ${line}`);
  }
  // Email writes its own Content-Type over a label that names no charset, or a charset that its text needs.
  const params = 'x-a=(c)v (d); y*0=ab; y*1=cd; Z=Up';
  const edits = {
    Body: (e) => { e.Body = 'new \u017e'; },
    SetTextBody: (e) => e.SetTextBody('new \u017e', 'text/plain'),
    AppendToBody: (e) => e.AppendToBody('Z'),
    Charset: (e) => { e.Charset = 'iso-8859-2'; },
  };
  const rows = [];
  for (const label of ['charset=', 'charset=""', 'charset=\\', 'charset=(c)', 'charset=us-ascii']) for (const [en, edit] of Object.entries(edits)) {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.from(`${head}Content-Type: text/plain; ${label}; ${params}\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\u00e9\r\n`)));
    edit(e);
    const out = Buffer.from(e.GetMimeBinary());
    rows.push({ row: `Email ${en} over "${label}"`, before: Buffer.from(`${head}Content-Type: text/plain; ${label}; ${params}\r\n\r\nx\r\n`), out });
    const line = typeLine(out.toString('latin1').replace(/\r\n[ \t]+/g, ' '));
    const lost = params.split('; ').filter((p) => !line.includes(p));
    if (lost.length) wrong.push(`${rows.at(-1).row}: lost ${lost} | ${line}`);
  }
  // Python reads the parameters that were kept as it read them before.
  const read = pythonLeaves(rows.flatMap(({ before, out }) => [before, out]));
  const others = (p) => JSON.stringify(p.filter(([k]) => k !== 'charset'));
  rows.forEach(({ row }, i) => read[2 * i + 1].forEach(([, , , p], policy) => {
    if (others(p) !== others(read[2 * i][policy][3])) wrong.push(`${row}: Python reads ${others(read[2 * i][policy][3])} -> ${others(p)}`);
  }));
  assert.deepEqual(wrong, []);
});

test('Email.Charset over a label that names no charset, or us-ascii over 8-bit bytes, takes the bytes as the text they hold, on every writer and the send', async () => {
  const bodies = { 'UTF-8': Buffer.from('caf\u00e9\r\n'), 'Latin-1': Buffer.from('caf\u00e9\r\n', 'latin1') };
  // The last two name the charset that reads the bytes: their text is re-encoded as it always was.
  const labels = ['charset=', 'charset=""', 'charset=(c)', 'charset=\\\\', 'charset=\\ \\', 'charset=us-ascii', 'charset=utf-8', 'charset=iso-8859-1'];
  const readsRightly = { 'charset=utf-8': 'UTF-8', 'charset=iso-8859-1': 'Latin-1' };
  const writers = {
    GetMimeBinary: (e) => e.GetMimeBinary(),
    'GetXml, LoadXmlString': (e) => { const r = new quorvan.Email(); succeeds(r, r.LoadXmlString(e.GetXml())); return r.GetMimeBinary(); },
    'EmailBundle GetXml, LoadXmlString': (e) => {
      const b = new quorvan.EmailBundle(); succeeds(b, b.AddEmail(e));
      const r = new quorvan.EmailBundle(); succeeds(r, r.LoadXmlString(b.GetXml()));
      return r.GetEmail(0).GetMimeBinary();
    },
  };
  const server = await startPostfix();
  const rows = [];
  try {
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20 });
    const sent = [];
    for (const label of labels) for (const [kind, body] of Object.entries(bodies)) for (const set of ['utf-8', 'iso-8859-1']) {
      if (readsRightly[label] && readsRightly[label] !== kind) continue;
      const email = () => {
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeBytes(Buffer.concat([Buffer.from(`${head}Content-Type: text/plain; ${label}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), body])));
        e.Charset = set;
        return e;
      };
      for (const [wn, write] of Object.entries(writers)) rows.push({ row: `${label} over ${kind}, Charset=${set} x ${wn}`, set, out: Buffer.from(write(email())) });
      const e = email();
      e.Subject = `cs${sent.length}x`;
      succeeds(mailman, mailman.SendEmail(e));
      sent.push({ row: `${label} over ${kind}, Charset=${set} x SendEmail`, set, mark: e.Subject });
    }
    mailman.CloseSmtpConnection();
    for (const { row, set, mark } of sent) {
      rows.push({ row, set, out: Buffer.from(server.arrived([`Subject: ${mark}\n`, `Subject: ${mark}\r`]).replace(/\r?\n/g, '\r\n'), 'latin1') });
    }
  } finally {
    await server.stop();
  }
  const read = pythonLeaves(rows.map(({ out }) => out));
  const wrong = rows.flatMap(({ row, set, out }, i) => read[i].every(([cs, text]) => cs === set && text === 'caf\u00e9\r\n') ? []
    : [`${row}: Python ${JSON.stringify(read[i].map(([cs, text]) => [cs, text]))} | ${typeLine(out.toString('latin1'))}`]);
  assert.deepEqual(wrong, []);
});

test('a backslash before a quote outside quotes opens no quoted string for any getter or setter, as Dovecot and compat32 read it', async () => {
  const types = ['text/plain; charset=iso-8859-2 \\"; name=n.txt', 'text/plain; x-a=1 \\"; name=n.txt; x-b=2'];
  // [setter, the parameter that it sets and the value]
  const setters = {
    'Mime.Name': ['name', 'z.txt', (m) => { m.Name = 'z.txt'; }],
    'Mime.Charset': ['charset', 'utf-8', (m) => { m.Charset = 'utf-8'; }],
    'Email.Charset': ['charset', 'utf-8', (e) => { e.Charset = 'utf-8'; }],
    'Email.SetAttachmentCharset': ['charset', 'utf-8', (e) => succeeds(e, e.SetAttachmentCharset(0, 'utf-8'))],
  };
  const rows = types.flatMap((type) => Object.entries(setters).map(([sn, [param, value, set]]) => {
    let before;
    let object;
    let name = null;
    if (sn.startsWith('Mime.')) {
      before = leaf(type);
      object = reloaded(before);
      name = object.Name;
    } else {
      before = sn === 'Email.Charset' ? head + leaf(type) : withAttachment(type);
      object = new quorvan.Email();
      succeeds(object, object.SetFromMimeText(before));
    }
    set(object);
    return { row: `${type} x ${sn}`, param, value, name, before, after: object.GetMime() };
  }));
  // The file name setters and the disposition setters, which set none, over a disposition of the same form.
  const disposition = 'attachment; x=1 \\"; filename=a.pdf; size=3';
  const message = `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n` +
    `--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: ${disposition}\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--b1--\r\n`;
  const dispositionSetters = {
    'Mime.Filename': ['attachment', 'b.pdf', (m) => { m.GetPart(1).Filename = 'b.pdf'; }],
    'Mime.Disposition': ['inline', 'a.pdf', (m) => { m.GetPart(1).Disposition = 'inline'; }],
    'Email.SetAttachmentFilename': ['attachment', 'b.pdf', (e) => succeeds(e, e.SetAttachmentFilename(0, 'b.pdf'))],
    'Email.SetAttachmentDisposition': ['inline', 'a.pdf', (e) => succeeds(e, e.SetAttachmentDisposition(0, 'inline'))],
  };
  const dispositionRows = Object.entries(dispositionSetters).map(([sn, [type, filename, set]]) => {
    let name;
    let after;
    if (sn.startsWith('Mime')) {
      const m = new quorvan.Mime(); succeeds(m, m.LoadMime(message)); name = m.GetPart(1).Filename; set(m); after = m.GetMime();
    } else {
      const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(message)); name = e.GetAttachmentFilename(0); set(e); after = e.GetMime();
    }
    return { row: `${disposition} x ${sn}`, type, filename, name, after };
  });
  const texts = [...rows.flatMap(({ before, after }) => [before, after]), ...dispositionRows.map(({ after }) => after)];
  const compat32 = python(`
import email, email.policy
out = []
for text in data:
    p = [q for q in email.message_from_string(text, policy=email.policy.compat32).walk() if not q.is_multipart()][-1]
    out.append([{k.lower(): v for k, v in (p.get_params() or [])[1:]}, p.get_content_disposition(), p.get_filename(),
                p.get_param('size', header='content-disposition')])
print(json.dumps(out))`, texts);
  const dove = await dovecotReads(texts);
  const wrong = [];
  rows.forEach(({ row, param, value, name, after }, i) => {
    const line = typeLine(after);
    const reads = [['compat32', compat32[2 * i][0], compat32[2 * i + 1][0]], ['Dovecot', dove[2 * i].params, dove[2 * i + 1].params]];
    const problems = [];
    if (name !== null && name !== 'n.txt') problems.push(`Name getter ${JSON.stringify(name)}`);
    if ((line.match(/name=/g) ?? []).length !== 1) problems.push('name given twice or lost');
    for (const [reader, was, now] of reads) {
      if (was.name !== 'n.txt') problems.push(`${reader} reads the name ${was.name} before`);
      if (now[param] !== value) problems.push(`${reader} ${param} ${now[param]}`);
      for (const key of Object.keys(was)) if (key !== param && now[key] !== was[key]) problems.push(`${reader} ${key}: ${was[key]} -> ${now[key]}`);
    }
    if (problems.length) wrong.push(`${row}: ${problems.join('; ')} | ${line}`);
  });
  dispositionRows.forEach(({ row, type, filename, name, after }, i) => {
    const [, t, n, size] = compat32[2 * rows.length + i];
    const { disposition: dt, dispositionParams: dp } = dove[2 * rows.length + i];
    const line = after.split('\r\n').find((l) => /^content-disposition:/i.test(l));
    if (name !== 'a.pdf' || (line.match(/filename=/g) ?? []).length !== 1 || t !== type || n !== filename || size !== '3' ||
      dt !== type || dp.filename !== filename || dp.size !== '3') {
      wrong.push(`${row}: getter ${JSON.stringify(name)}, compat32 ${t} ${n} ${size}, Dovecot ${dt} ${JSON.stringify(dp)} | ${line}`);
    }
  });
  assert.deepEqual(wrong, []);
});

test('a disposition setter writes a file name that it did not touch as it stood, so that every reader reads the parameters after it', () => {
  const dispositions = ['attachment; filename=a\\; size=3', 'attachment; filename=a\\b.pdf; size=3', 'attachment; filename="a.pdf"; size=3'];
  const message = (cd) => `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n` +
    `--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: ${cd}\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--b1--\r\n`;
  const setters = {
    'Mime.Disposition': (m) => { m.GetPart(1).Disposition = 'inline'; },
    'Email.SetAttachmentDisposition': (e) => succeeds(e, e.SetAttachmentDisposition(0, 'inline')),
  };
  const rows = dispositions.flatMap((cd) => Object.entries(setters).map(([sn, set]) => {
    let out;
    if (sn.startsWith('Mime')) {
      const m = new quorvan.Mime(); succeeds(m, m.LoadMime(message(cd))); set(m); out = m.GetMime();
    } else {
      const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(message(cd))); set(e); out = e.GetMime();
    }
    return { row: `${sn} over "${cd}"`, before: message(cd), out };
  }));
  const read = python(`
import email, email.policy
out = []
for text in data:
    row = []
    for policy in (email.policy.compat32, email.policy.default):
        p = email.message_from_string(text, policy=policy).get_payload()[1]
        row.append([p.get_filename(), p.get_param('size', header='content-disposition')])
    out.append(row)
print(json.dumps(out))`, rows.flatMap(({ before, out }) => [before, out]));
  // Each policy reads the name and the size it read before, under the new type.
  const wrong = rows.flatMap(({ row, out }, i) => JSON.stringify(read[2 * i]) === JSON.stringify(read[2 * i + 1]) &&
    read[2 * i].every(([, size]) => size === '3') && /^Content-Disposition: inline;/m.test(out) ? []
    : [`${row}: Python ${JSON.stringify(read[2 * i])} -> ${JSON.stringify(read[2 * i + 1])} | ${out.split('\r\n').find((l) => /^content-disposition:/i.test(l))}`]);
  assert.deepEqual(wrong, []);
});

test('the XML forms carry an unquoted value with a backslash so that the reload writes it as it stood, as Python read it', () => {
  const types = ['text/plain; charset=utf-8; x-a=v\\; name="r.txt"', 'text/plain; charset=utf-8\\; name="r.txt"',
    'text/plain; charset=\\; x-a=keep', 'text/plain; charset=utf-8; x-a="v w"; name="r.txt"',
    // Text after the value that an attribute would not carry: compat32 reads it into the value.
    'text/plain; x=a\\"b\\"; name=n.txt; charset=utf-8', 'text/plain; x=1 \\"; name=n.txt; charset=utf-8',
    'text/plain; x=a\\\\"; name=n.txt; charset=utf-8'];
  const writers = {
    'Mime GetXml, LoadXml': (text) => {
      const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(text));
      const r = new quorvan.Mime(); succeeds(r, r.LoadXml(m.GetXml())); return r.GetMimeBytes();
    },
    'Email GetXml, LoadXmlString': (text) => {
      const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(text));
      const r = new quorvan.Email(); succeeds(r, r.LoadXmlString(e.GetXml())); return r.GetMimeBinary();
    },
    'EmailBundle GetXml, LoadXmlString': (text) => {
      const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(text));
      const b = new quorvan.EmailBundle(); succeeds(b, b.AddEmail(e));
      const r = new quorvan.EmailBundle(); succeeds(r, r.LoadXmlString(b.GetXml())); return r.GetEmail(0).GetMimeBinary();
    },
  };
  const rows = types.flatMap((type) => Object.entries(writers).map(([wn, write]) => {
    const before = Buffer.from(`${head}Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncafe\r\n`);
    return { row: `${type} x ${wn}`, before, after: Buffer.from(write(before)) };
  }));
  const read = pythonLeaves(rows.flatMap(({ before, after }) => [before, after]));
  // Each policy reads the parameters that it read before.
  const wrong = rows.flatMap(({ row, after }, i) => read[2 * i].every(([, , , p], policy) => JSON.stringify(p) === JSON.stringify(read[2 * i + 1][policy][3])) ? []
    : [`${row}: Python ${JSON.stringify(read[2 * i].map(([, , , p]) => p))} -> ${JSON.stringify(read[2 * i + 1].map(([, , , p]) => p))} | ${typeLine(after.toString('latin1'))}`]);
  assert.deepEqual(wrong, []);
});

// Python's reading of the last leaf of each message under both policies: its decoded bytes in hex and the
// disposition's file name and size.
const pythonBytes = (buffers) => python(`
import email, email.policy, base64
out = []
for b in data:
    row = []
    for policy in (email.policy.compat32, email.policy.default):
        m = email.message_from_bytes(base64.b64decode(b), policy=policy)
        p = [q for q in m.walk() if not q.is_multipart()][-1]
        row.append([p.get_payload(decode=True).hex(), p.get_param('filename', header='content-disposition'),
                    p.get_param('size', header='content-disposition')])
    out.append(row)
print(json.dumps(out))`, buffers.map((b) => Buffer.from(b).toString('base64')));

test('Email.Charset over a blank or us-ascii label under a type that names none takes the bytes as the text they hold', () => {
  // The field that names no readable type is kept as it came; the text held is the bytes' own, so what is
  // appended joins it in UTF-8 and the bytes that came are not read as windows-1252 first.
  const types = ['(c); charset=', '; charset=', 'text; charset=', '; charset=us-ascii', '(c); charset=us-ascii', 'text/plain; charset='];
  const rows = types.map((type) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.from(`${head}Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9\r\n`, 'latin1')));
    e.Charset = 'utf-8';
    const body = e.Body;
    e.AppendToBody('\u00fc');
    const appended = e.LastMethodSuccess;
    return { row: type, body, appended, out: Buffer.from(e.GetMimeBinary()) };
  });
  const read = pythonBytes(rows.map(({ out }) => out));
  const want = Buffer.from('caf\u00e9\r\n\u00fc').toString('hex');
  const wrong = rows.flatMap(({ row, body, appended, out }, i) => appended && body === 'caf\u00e9\r\n' && read[i].every(([hex]) => hex === want) ? []
    : [`${row}: Body ${JSON.stringify(body)}, appended ${appended}, Python ${read[i].map(([hex]) => hex)} | ${typeLine(out.toString('latin1'))}`]);
  assert.deepEqual(wrong, []);
});

test('Mime.Charset over us-ascii with UTF-8 bytes takes them as the text they hold; other 8-bit bytes are read as before', () => {
  const rows = [['charset=us-ascii', 'caf\xc3\xa9\r\n', 'caf\u00e9\r\n'], ['charset="US-ASCII" (c)', 'caf\xc3\xa9\r\n', 'caf\u00e9\r\n'],
    ['charset=us-ascii', 'caf\xe9\r\n', 'caf\u00e9\r\n'], ['charset=us-ascii', 'cafe\r\n', 'cafe\r\n'],
    ['charset=iso-8859-1', 'caf\xe9\r\n', 'caf\u00e9\r\n']].flatMap(([label, bytes, text]) => ['utf-8', 'iso-8859-1'].map((set) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(Buffer.from(`Content-Type: text/plain; ${label}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${bytes}`, 'latin1')));
    m.Charset = set;
    return { row: `${label} over ${Buffer.from(bytes, 'latin1').toString('hex')}, Charset=${set}`, set, text, out: Buffer.from(m.GetMimeBytes()) };
  }));
  const read = pythonLeaves(rows.map(({ out }) => out));
  const wrong = rows.flatMap(({ row, set, text, out }, i) => read[i].every(([cs, t]) => cs === set && t === text) ? []
    : [`${row}: Python ${JSON.stringify(read[i].map(([cs, t]) => [cs, t]))} | ${typeLine(out.toString('latin1'))}`]);
  assert.deepEqual(wrong, []);
});

test('a disposition setter over a file name with a comment beside it writes the name without the comment', () => {
  const dispositions = ['attachment; filename=a.txt (c); size=3', 'attachment; filename=(c)a.txt; size=3',
    'attachment; filename=a.txt(c); size=3', 'attachment; filename=a.txt; size=3'];
  const message = (cd) => `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n` +
    `--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: ${cd}\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b1--\r\n`;
  const setters = {
    'Mime.Disposition': (cd) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMime(message(cd))); m.GetPart(1).Disposition = 'inline'; return m.GetMimeBytes(); },
    'Email.SetAttachmentDisposition': (cd) => {
      const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(message(cd))); succeeds(e, e.SetAttachmentDisposition(0, 'inline')); return e.GetMimeBinary();
    },
  };
  const rows = dispositions.flatMap((cd) => Object.entries(setters).map(([sn, set]) => ({ row: `${sn} over "${cd}"`, out: Buffer.from(set(cd)) })));
  const read = pythonBytes(rows.map(({ out }) => out));
  // The name is the one the getters read, for both policies, and the size stays.
  const wrong = rows.flatMap(({ row, out }, i) => read[i].every(([hex, name, size]) => hex === '000102' && name === 'a.txt' && size === '3') ? []
    : [`${row}: Python ${JSON.stringify(read[i])} | ${out.toString('latin1').split('\r\n').find((l) => /^content-disposition:/i.test(l))}`]);
  assert.deepEqual(wrong, []);
});

test('a part whose type names none, under us-ascii over 8-bit bytes, keeps every byte as text/plain does, at any depth and by every setter', () => {
  // Python reads each as it reads the same part typed text/plain, or as the text that its bytes hold, in the
  // charset that its label now names; Body gives the same text.
  const types = ['; charset=us-ascii', '(c); charset=us-ascii', 'foo; charset=us-ascii'];
  const twin = 'text/plain; charset=us-ascii';
  const bytes = { 'UTF-8': 'caf\xc3\xa9 \xe6\x97\xa5', 'Latin-1': 'caf\xe9' };
  const part = (type, body) => `Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${body}\r\n`;
  const mixed = (inner) => `Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n` +
    'Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=a.bin\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n' +
    `--b1\r\n${inner}--b1--\r\n`;
  const shapes = {
    top: (type, body) => head + part(type, body),
    multipart: (type, body) => head + mixed(part(type, body)),
    nested: (type, body) => head + mixed(mixed(part(type, body)).replace(/b1/g, 'b2')),
  };
  const setters = {
    'Charset=utf-8': (e) => { e.Charset = 'utf-8'; },
    'Charset=windows-1252': (e) => { e.Charset = 'windows-1252'; },
    "AddHeaderField('Content-Type', '; charset=us-ascii')": (e) => e.AddHeaderField('Content-Type', '; charset=us-ascii'),
    "AppendToBody('+z')": (e) => e.AppendToBody('+z'),
  };
  const rows = [];
  for (const [shape, make] of Object.entries(shapes)) {
    for (const [bn, body] of Object.entries(bytes)) {
      for (const [sn, set] of Object.entries(setters)) {
        // It acts on the top part alone.
        if (shape !== 'top' && sn.startsWith('AddHeaderField')) continue;
        const run = (type) => {
          const e = new quorvan.Email();
          succeeds(e, e.SetFromMimeBytes(Buffer.from(make(type, body), 'latin1')));
          set(e, type);
          return { ok: e.LastMethodSuccess, body: e.Body, out: Buffer.from(e.GetMimeBinary()) };
        };
        const typed = run(twin);
        for (const type of types) rows.push({ row: `${shape} ${JSON.stringify(type)} ${bn} ${sn}`, own: Buffer.from(body, 'latin1').toString(bn === 'UTF-8' ? 'utf8' : 'latin1'), typed, got: run(type) });
      }
    }
  }
  const read = pythonLeaves(rows.flatMap(({ typed, got }) => [typed.out, got.out]));
  const wrong = rows.flatMap(({ row, own, typed, got }, i) => {
    const [want, seen] = [read[2 * i].map(([, text]) => text), read[2 * i + 1].map(([, text]) => text)];
    const kept = (JSON.stringify(seen) === JSON.stringify(want) && got.body === typed.body) ||
      seen.every((text) => text === got.body && text.startsWith(own));
    return got.ok === typed.ok && kept ? []
      : [`${row}: ok ${got.ok}/${typed.ok}, Body ${JSON.stringify(got.body)}/${JSON.stringify(typed.body)}, Python ${JSON.stringify(seen)}/${JSON.stringify(want)} | ${typeLine(got.out.toString('latin1'))}`];
  });
  assert.deepEqual(wrong, []);
});

test('a file name rewritten by a setter goes without the comments beside it or before its name, and one that no setter touched stays as it stood', () => {
  const message = (cd) => `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n` +
    `--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; ${cd}\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b1--\r\n`;
  const setters = {
    'Mime.Disposition': (text) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMime(text)); m.GetPart(1).Disposition = 'inline'; return m.GetMimeBytes(); },
    'Email.SetAttachmentDisposition': (text) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(text)); succeeds(e, e.SetAttachmentDisposition(0, 'inline')); return e.GetMimeBinary(); },
    'Mime.Filename': (text) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMime(text)); m.GetPart(1).Filename = 'b.txt'; return m.GetMimeBytes(); },
    'Email.SetAttachmentFilename': (text) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(text)); succeeds(e, e.SetAttachmentFilename(0, 'b.txt')); return e.GetMimeBinary(); },
  };
  // [disposition parameters, the name that both policies read after a disposition setter (null: each
  // reads what it read of the original, Dovecot and policy.default the first word)]
  const forms = [['filename=a.txt (=?utf-8?q?x?=); size=3', 'a.txt'], ['filename=(=?utf-8?q?x?=)a.txt; size=3', 'a.txt'],
    ['(c) filename=a.txt; size=3', 'a.txt'], ['(c) filename (d) = a.txt; size=3', 'a.txt'],
    ['filename=a.txt (c) x; size=3', null], ['filename=report (1).pdf; size=3', null], ['filename=a.txt x; size=3', null]];
  const rows = forms.flatMap(([cd, name]) => Object.entries(setters).map(([sn, set]) => ({
    row: `${sn} over "${cd}"`, original: Buffer.from(message(cd)), out: Buffer.from(set(message(cd))),
    want: sn.endsWith('Filename') ? 'b.txt' : name,
  })));
  const read = pythonBytes(rows.flatMap(({ original, out }) => [original, out]));
  const wrong = rows.flatMap(({ row, want, out }, i) => {
    const [was, now] = [read[2 * i], read[2 * i + 1]];
    const ok = now.every(([hex, filename, size], p) => hex === '000102' && size === '3' && filename === (want ?? was[p][1]));
    return ok ? [] : [`${row}: Python ${JSON.stringify(now)}, original ${JSON.stringify(was)} | ${out.toString('latin1').split('\r\n').find((l) => /^content-disposition:/i.test(l))}`];
  });
  assert.deepEqual(wrong, []);
});

test('the body set into a part whose type names none, among alternatives, is the plain-text body that the getters read, as Python reads it', () => {
  // The setters take such a leaf as the text/plain body; the getters find it there, as they find its twin.
  const types = ['; charset=us-ascii', '(c); charset=us-ascii', 'foo; charset=us-ascii', '; charset='];
  const twin = 'text/plain; charset=us-ascii';
  const leaf = (type) => `Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9 ok\r\n`;
  const html = 'Content-Type: text/html; charset=us-ascii\r\n\r\n<p>h</p>\r\n';
  const alt = (type, b) => `Content-Type: multipart/alternative; boundary=${b}\r\n\r\n--${b}\r\n${leaf(type)}--${b}\r\n${html}--${b}--\r\n`;
  const shapes = {
    alternative: (type) => head + alt(type, 'b1'),
    'mixed > alternative': (type) => head + 'Content-Type: multipart/mixed; boundary=m1\r\n\r\n--m1\r\n' + alt(type, 'b2') +
      '--m1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=a.bin\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--m1--\r\n',
  };
  const setters = { loaded: () => {}, "Body='n\u00e9'": (e) => { e.Body = 'n\u00e9'; } };
  const rows = [];
  for (const [shape, make] of Object.entries(shapes)) for (const [sn, set] of Object.entries(setters)) {
    const run = (type) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(Buffer.from(make(type), 'latin1')));
      set(e);
      return { plain: e.GetPlainTextBody(), alt: e.GetAlternativeBodyByContentType('text/plain'), out: Buffer.from(e.GetMimeBinary()) };
    };
    const typed = run(twin);
    for (const type of types) rows.push({ row: `${shape} ${JSON.stringify(type)} ${sn}`, typed, got: run(type) });
  }
  const read = python(`
import email, email.policy, base64
out = []
for b in data:
    row = []
    for policy in (email.policy.compat32, email.policy.default):
        m = email.message_from_bytes(base64.b64decode(b), policy=policy)
        p = [q for q in m.walk() if not q.is_multipart()][0]
        try: row.append(p.get_payload(decode=True).decode(p.get_content_charset() or 'ascii'))
        except Exception: row.append('unreadable')
    out.append(row)
print(json.dumps(out))`, rows.map(({ got }) => got.out.toString('base64')));
  const wrong = rows.flatMap(({ row, typed, got }, i) => {
    const same = got.plain !== null && got.plain === typed.plain && got.alt === typed.alt;
    // The 8-bit bytes that came go as they came, under the label that came, which names none that reads them.
    const pythonReads = row.endsWith('loaded') || read[i].every((text) => text.replace(/\r\n/g, '\n') === got.plain.replace(/\r\n/g, '\n'));
    return same && pythonReads ? []
      : [`${row}: GetPlainTextBody ${JSON.stringify(got.plain)}/${JSON.stringify(typed.plain)}, by type ${JSON.stringify(got.alt)}/${JSON.stringify(typed.alt)}, Python ${JSON.stringify(read[i])} | ${typeLine(got.out.toString('latin1'))}`];
  });
  assert.deepEqual(wrong, []);
});

test('a part whose type names none, under a label that names no charset, is labelled with the charset its text is written in', () => {
  // The field is kept as it came; its charset parameter alone names what the bytes are now written in, so
  // that Python reads under both policies the text that Body gives.
  const types = ['; charset=', '(c); charset=', 'text/plain; charset='];
  const leaf = (type) => `Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9 ok\r\n`;
  const shapes = {
    top: (type) => head + leaf(type),
    multipart: (type) => `${head}Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n${leaf(type)}--b1--\r\n`,
  };
  const setters = {
    'Charset=utf-8': (e) => { e.Charset = 'utf-8'; },
    "Body='n\u00e9'": (e) => { e.Body = 'n\u00e9'; },
    "AppendToBody('\u00fc')": (e) => e.AppendToBody('\u00fc'),
  };
  const rows = [];
  for (const [shape, make] of Object.entries(shapes)) for (const [sn, set] of Object.entries(setters)) for (const type of types) {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.from(make(type), 'latin1')));
    set(e);
    rows.push({ row: `${shape} ${JSON.stringify(type)} ${sn}`, ok: e.LastMethodSuccess, body: e.Body, out: Buffer.from(e.GetMimeBinary()) });
  }
  const read = pythonLeaves(rows.map(({ out }) => out));
  const wrong = rows.flatMap(({ row, ok, body, out }, i) => {
    const texts = read[i].map(([, text]) => text.replace(/\r\n/g, '\n'));
    return ok && texts.every((text) => text === body.replace(/\r\n/g, '\n')) ? []
      : [`${row}: ok ${ok}, Body ${JSON.stringify(body)}, Python ${JSON.stringify(texts)} | ${typeLine(out.toString('latin1'))}`];
  });
  assert.deepEqual(wrong, []);
});

test('a text setter of Mime over a part whose type names none writes in its charset or refuses, as over its text/plain twin', () => {
  // Such a part is text/plain: its text goes in the charset it names, which must carry all of it, so that
  // every write of the part gives its bytes.
  const types = ['; charset=us-ascii', '(c); charset=us-ascii', 'text; charset=us-ascii', '; charset=iso-8859-1'];
  const setters = {
    SetBody: (m, text) => { m.SetBody(text); },
    "SetBodyFromEncoded('8bit')": (m, text) => m.SetBodyFromEncoded('8bit', text),
    SetBodyFromPlainText: (m, text) => m.SetBodyFromPlainText(text),
  };
  const run = (type, set, text) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(Buffer.from(`Content-Type: ${type}\r\n\r\ncaf ok\r\n`, 'latin1')));
    set(m, text);
    const ok = m.LastMethodSuccess;
    const out = Buffer.from(m.GetMimeBytes());
    return { ok, out, written: m.LastMethodSuccess };
  };
  const rows = [];
  for (const [sn, set] of Object.entries(setters)) for (const text of ['n\u00e9\u65e5', 'n\u00e9', 'ok']) for (const type of types) {
    const twin = run(type.replace(/^[^;]*/, 'text/plain'), set, text);
    rows.push({ row: `${sn} ${JSON.stringify(text)} over ${JSON.stringify(type)}`, text, twin, got: run(type, set, text) });
  }
  const read = pythonLeaves(rows.map(({ got }) => got.out));
  const wrong = rows.flatMap(({ row, text, twin, got }, i) => {
    const texts = read[i].map(([, t]) => t.replace(/\r\n$/, ''));
    const fine = got.written && got.out.length > 0 && got.ok === twin.ok &&
      texts.every((t) => t === (got.ok ? text : 'caf ok'));
    return fine ? [] : [`${row}: set ${got.ok} (twin ${twin.ok}), written ${got.written} in ${got.out.length} bytes, Python ${JSON.stringify(texts)}`];
  });
  assert.deepEqual(wrong, []);
});

test('after Email.Charset a part whose type names none is written in that charset as its text/plain twin is, as Python reads it', () => {
  // Such a part is kept in the bytes that came while nothing names a charset; once the message takes one, a
  // part whose label names none of the bytes' is text/plain's text, converted and labelled as the twin.
  const labels = ['; charset=us-ascii', '; charset=', '(c); charset=', '; charset=(c)'];
  const bodies = { 'Latin-1': 'caf\xe9 ok\r\n', 'UTF-8': 'caf\xc3\xa9 ok\r\n', 'windows-1252': 'caf\x80\r\n' };
  const leaf = (type, body) => `Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${body}`;
  const shapes = {
    top: (type, body) => head + leaf(type, body),
    mixed: (type, body) => `${head}Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n${leaf(type, body)}--b1--\r\n`,
  };
  const rows = [];
  for (const [shape, make] of Object.entries(shapes)) for (const label of labels) for (const [bn, body] of Object.entries(bodies))
    for (const charset of ['utf-8', 'iso-8859-2', 'windows-1252']) {
      const run = (type) => {
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeBytes(Buffer.from(make(type, body), 'latin1')));
        e.Charset = charset;
        return { body: e.Body.replace(/\r\n$/, ''), out: Buffer.from(e.GetMimeBinary()) };
      };
      rows.push({ row: `${shape} ${JSON.stringify(label)} ${bn} Charset=${charset}`, got: run(label), twin: run(label.replace(/^[^;]*/, 'text/plain')) });
    }
  const read = pythonLeaves(rows.flatMap(({ got, twin }) => [got.out, twin.out]));
  const wrong = rows.flatMap(({ row, got, twin }, i) => {
    const [ours, theirs] = [read[2 * i], read[2 * i + 1]];
    // Python reads what it reads of the twin, which is the text that Body gives wherever it reads the twin.
    const fine = got.body === twin.body && ours.every(([cs, text], p) => cs === theirs[p][0] && text === theirs[p][1] &&
      (text === 'unreadable' || text.replace(/\r\n$/, '') === got.body));
    return fine ? [] : [`${row}: Body ${JSON.stringify(got.body)}, Python ${JSON.stringify(ours.map(([cs, t]) => [cs, t]))}, twin ${JSON.stringify(theirs.map(([cs, t]) => [cs, t]))} | ${typeLine(got.out.toString('latin1'))}`];
  });
  assert.deepEqual(wrong, []);
});

test('a field written again by a setter is folded only between parameters, so that Python reads each name whole', () => {
  // A reader that knows no comments takes what follows an unquoted value up to its ';' into the value: a fold
  // there would put a line break into the name.
  const long = 'x'.repeat(50);
  const fields = [
    `attachment; x-long=${long}; filename=a.txt (c) x`,
    `attachment; filename=${long}.txt (c) x`,
    `attachment; x-long="${long}"; filename=a.txt (c) x y z w; size=3`,
  ];
  const ops = {
    "Mime.Disposition='inline'": (raw) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(raw)); m.Disposition = 'inline'; return m.GetMimeBytes(); },
    "Mime.Name='b.txt'": (raw) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(raw)); m.Name = 'b.txt'; return m.GetMimeBytes(); },
    "Email.SetAttachmentDisposition(0, 'inline')": (raw) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(Buffer.concat([Buffer.from(`${head}Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b1\r\n`), raw, Buffer.from('--b1--\r\n')])));
      succeeds(e, e.SetAttachmentDisposition(0, 'inline'));
      return e.GetMimeBinary();
    },
  };
  const rows = [];
  for (const field of fields) {
    const raw = Buffer.from(`Content-Type: text/plain\r\nContent-Disposition: ${field}\r\n\r\nhi\r\n`);
    rows.push({ row: `loaded ${field}`, out: raw });
    for (const [on, op] of Object.entries(ops)) rows.push({ row: `${on} over ${field}`, out: Buffer.from(op(raw)) });
  }
  const read = python(`
import email, email.policy, base64
out = []
for b in data:
    m = email.message_from_bytes(base64.b64decode(b), policy=email.policy.compat32)
    p = [q for q in m.walk() if not q.is_multipart()][-1]
    out.append(p.get_param('filename', header='content-disposition'))
print(json.dumps(out))`, rows.map(({ out }) => out.toString('base64')));
  // Each edit reads the name that the loaded field gives.
  const wrong = rows.flatMap(({ row, out }, i) => {
    const loaded = read[i - (i % (Object.keys(ops).length + 1))];
    return read[i] === loaded && !/[\r\n]/.test(read[i]) ? [] : [`${row}: compat32 ${JSON.stringify(read[i])}, loaded ${JSON.stringify(loaded)} | ${JSON.stringify(out.toString('latin1').split('\r\n\r\n').filter((h) => /Disposition/.test(h)).pop())}`];
  });
  assert.deepEqual(wrong, []);
});

test('a parameter of no value goes through the XML forms as it came, which policy.default reads, where "" is refused', () => {
  const types = ['text/plain; charset=', 'text/plain; charset= (c)', 'text/plain; x=; charset=us-ascii', 'text/html; charset=; name=a.htm'];
  const rounds = {
    'Email GetXml, SetFromXmlText': (raw) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(raw)); const f = new quorvan.Email(); succeeds(f, f.SetFromXmlText(e.GetXml())); return f.GetMimeBinary(); },
    'Mime GetXml, LoadXml': (raw) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(raw)); const n = new quorvan.Mime(); succeeds(n, n.LoadXml(m.GetXml())); return n.GetMimeBytes(); },
  };
  const rows = [];
  for (const type of types) for (const [rn, round] of Object.entries(rounds)) {
    rows.push({ row: `${rn} ${JSON.stringify(type)}`, out: Buffer.from(round(Buffer.from(`${head}Content-Type: ${type}\r\n\r\ncaf ok\r\n`))) });
  }
  const read = python(`
import email, email.policy, base64
out = []
for b in data:
    m = email.message_from_bytes(base64.b64decode(b), policy=email.policy.default)
    try: out.append(m.get_content().replace('\\r\\n', '\\n'))
    except Exception as e: out.append(type(e).__name__)
print(json.dumps(out))`, rows.map(({ out }) => out.toString('base64')));
  const wrong = rows.flatMap(({ row, out }, i) => read[i] === 'caf ok\n' ? [] : [`${row}: policy.default ${JSON.stringify(read[i])} | ${typeLine(out.toString('latin1'))}`]);
  assert.deepEqual(wrong, []);
});

test('Email.AddHeaderField of a Content-Type that names no readable type keeps its parameters, as Python reads them', () => {
  // Such a field stands as it was given, as a loaded one stands as it came, its charset made to say what the
  // text is written in.
  const values = ['foo; charset=us-ascii', '; charset=us-ascii', '(c); charset=iso-8859-1; x=1', 'foo; charset=utf-8; x=1'];
  const rows = [];
  for (const value of values) for (const body of ['hi', 'n\u00e9']) for (const order of ['Body, then the field', 'the field, then Body']) {
    const e = new quorvan.Email();
    e.From = 'a@example.test';
    if (order.startsWith('Body')) { e.Body = body; succeeds(e, e.AddHeaderField('Content-Type', value)); } else { succeeds(e, e.AddHeaderField('Content-Type', value)); e.Body = body; }
    rows.push({ row: `${JSON.stringify(value)} ${JSON.stringify(body)} ${order}`, value, body, out: Buffer.from(e.GetMimeBinary()) });
  }
  const read = pythonLeaves(rows.map(({ out }) => out));
  const wrong = rows.flatMap(({ row, value, body, out }, i) => {
    const fine = read[i].every(([cs, text, , params]) => cs && text === body &&
      (!value.includes('x=1') || params.some(([k, v]) => k === 'x' && v === '1')));
    return fine ? [] : [`${row}: Python ${JSON.stringify(read[i].map(([cs, t]) => [cs, t]))} | ${typeLine(out.toString('latin1'))}`];
  });
  assert.deepEqual(wrong, []);
});

test('a message that is one attachment keeps every parameter of its Content-Disposition when the e-mail makes it a part, as Python reads them', () => {
  const fields = [
    'attachment; filename=a.txt; size=3',
    'attachment; size=3; filename="a b.txt"; creation-date="Mon, 4 Jan 2027 10:00:00 +0000"',
    'attachment; filename==?utf-8?q?caf=C3=A9.txt?=; x-note=1',
  ];
  const rows = [];
  for (const field of fields) {
    const raw = Buffer.from(`${head}Content-Type: text/plain\r\nContent-Disposition: ${field}\r\n\r\nabc\r\n`);
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(raw));
    rows.push({ row: field, raw, writers: { GetMimeBinary: Buffer.from(e.GetMimeBinary()), RenderToMimeBytes: Buffer.from(new quorvan.MailMan().RenderToMimeBytes(e)) } });
  }
  const texts = rows.flatMap(({ raw, writers }) => [raw, ...Object.values(writers)]);
  const read = python(`
import email, email.policy, base64
out = []
for b in data:
    row = []
    for policy in (email.policy.compat32, email.policy.default):
        m = email.message_from_bytes(base64.b64decode(b), policy=policy)
        p = [q for q in m.walk() if not q.is_multipart()][-1]
        row.append([[k.lower(), str(email.utils.collapse_rfc2231_value(v))] for k, v in (p.get_params(header='content-disposition') or [])[1:] if k.lower() != 'filename'] + [p.get_filename()])
    out.append(row)
print(json.dumps(out))`, texts.map((b) => b.toString('base64')));
  const per = 3;
  const wrong = rows.flatMap(({ row, writers }, i) => Object.keys(writers).flatMap((name, w) => {
    // A name in an encoded word goes quoted, which policy.default then decodes: its parameters are compared.
    const seen = (reading) => reading.map((r) => (row.includes('=?') ? r.slice(0, -1) : r));
    const [loaded, got] = [seen(read[i * per]), seen(read[i * per + 1 + w])];
    return JSON.stringify(got) === JSON.stringify(loaded) ? [] : [`${row} ${name}: Python ${JSON.stringify(got)}, loaded ${JSON.stringify(loaded)}`];
  }));
  assert.deepEqual(wrong, []);
});

test('a parameter whose words or comment no line holds is written within 998, each reader taking its value without a line break', () => {
  // Words after an unquoted value are the value's to compat32: they go with it in numbered pieces. A comment
  // that no line holds is left out, and the value stands alone.
  const words = `word ${'word '.repeat(220)}`.trim();
  const foldedWords = words.replace(/ /g, (m, i) => (i % 60 === 59 ? '\r\n ' : ' '));
  const attached = (disposition) => {
    const e = new quorvan.Email(); e.Body = 'b'; e.AddStringAttachment('a.txt', 'd');
    succeeds(e, e.SetAttachmentDisposition(0, disposition)); return e;
  };
  const rows = {
    'SetAttachmentDisposition, words': [() => attached(`attachment; x=a ${words}; filename=b.txt`), `a ${words}`, 'a'],
    'SetAttachmentDisposition, comment': [() => attached(`attachment; x=a (${words}); filename=b.txt`), 'a', 'a'],
    'loaded folded field + SetAttachmentFilename': [() => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(`${head}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; x=a ${foldedWords}; filename=a.bin\r\n\r\nzz\r\n--b--\r\n`));
      succeeds(e, e.SetAttachmentFilename(0, 'w.bin')); return e;
    }, `a ${words}`, 'a'],
    'AddHeaderField Content-Type': [() => {
      const e = new quorvan.Email(); e.Body = 'b'; succeeds(e, e.AddHeaderField('Content-Type', `foo; x=a ${words}; charset=us-ascii`)); return e;
    }, `a ${words}`, 'a'],
  };
  const outs = Object.entries(rows).map(([row, [make]]) => {
    const e = make();
    const rendered = new quorvan.MailMan().RenderToMimeBytes(e);
    return { row, out: Buffer.from(e.GetMimeBinary()), rendered: rendered ? rendered.length : 0 };
  });
  const read = python(`
import email, email.policy, base64
out = []
for b in data:
    r = []
    for pol in (email.policy.compat32, email.policy.default):
        m = email.message_from_bytes(base64.b64decode(b), policy=pol)
        p = [q for q in m.walk() if not q.is_multipart()][-1]
        h = 'content-disposition' if p.get('content-disposition') else 'content-type'
        v = p.get_param('x', header=h)
        r.append(email.utils.collapse_rfc2231_value(v) if v is not None else None)
    out.append(r)
print(json.dumps(out))`, outs.map(({ out }) => out.toString('base64')));
  const wrong = outs.flatMap(({ row, out, rendered }, i) => {
    const longest = Math.max(...out.toString('latin1').split('\r\n').map((l) => l.length));
    const [, c32, dflt] = Object.values(rows)[i];
    const ok = longest <= 998 && rendered > 0 && read[i][0] === c32 && (read[i][1] === dflt || read[i][1] === c32);
    return ok ? [] : [`${row}: longest ${longest}, rendered ${rendered}, read ${JSON.stringify(read[i]).slice(0, 120)}`];
  });
  assert.deepEqual(wrong, []);
});

test('a quoted value that holds "; " is written unfolded, so that compat32 reads no line break into it', () => {
  const disposition = `attachment; x="${'y'.repeat(60)}; filename=evil.txt"; filename=a.txt`;
  const ways = {
    'Mime.Disposition': () => { const m = new quorvan.Mime(); m.SetHeaderField('Content-Type', 'text/plain'); m.SetBody('hi'); m.Disposition = disposition; return m.GetMimeBytes(); },
    'Mime.SetHeaderField': () => { const m = new quorvan.Mime(); m.SetBody('hi'); m.SetHeaderField('Content-Disposition', disposition); return m.GetMimeBytes(); },
    'Email load + SetAttachmentFilename': () => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(`${head}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: ${disposition}\r\n\r\nzz\r\n--b--\r\n`));
      succeeds(e, e.SetAttachmentFilename(0, 'w.txt')); return e.GetMimeBinary();
    },
  };
  const outs = Object.values(ways).map((f) => Buffer.from(f()).toString('base64'));
  const read = python(`
import email, email.policy, base64
out = []
for b in data:
    r = []
    for pol in (email.policy.compat32, email.policy.default):
        p = [q for q in email.message_from_bytes(base64.b64decode(b), policy=pol).walk() if not q.is_multipart()][-1]
        r.append(p.get_param('x', header='content-disposition'))
    out.append(r)
print(json.dumps(out))`, outs);
  const want = `${'y'.repeat(60)}; filename=evil.txt`;
  const wrong = Object.keys(ways).flatMap((n, i) => (read[i][0] === want && read[i][1] === want ? [] : [`${n}: ${JSON.stringify(read[i])}`]));
  assert.deepEqual(wrong, []);
});

test('an e-mail that is one text attachment keeps the charset of its bytes when its load makes it a part', () => {
  const rows = [['utf-8', Buffer.from('caf\u00e9 x\r\n')], ['iso-8859-1', Buffer.from('caf\xe9 x\r\n', 'latin1')]];
  const outs = rows.map(([charset, body]) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.concat([Buffer.from(`${head}Content-Type: text/plain; charset=${charset}\r\nContent-Disposition: attachment; filename=a.txt; size=3\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), body])));
    return [Buffer.from(e.GetMimeBinary()), Buffer.from(new quorvan.MailMan().RenderToMimeBytes(e))];
  }).flat();
  const read = python(`
import email, email.policy, base64
out = []
for b in data:
    r = []
    for pol in (email.policy.compat32, email.policy.default):
        p = [q for q in email.message_from_bytes(base64.b64decode(b), policy=pol).walk() if not q.is_multipart()][-1]
        try:
            r.append(p.get_payload(decode=True).decode(p.get_content_charset() or 'us-ascii'))
        except Exception as e:
            r.append(type(e).__name__)
    out.append(r)
print(json.dumps(out))`, outs.map((b) => b.toString('base64')));
  const wrong = read.flatMap((r, i) => (r.every((t) => t === 'caf\u00e9 x\r\n') ? [] : [`${rows[i >> 1][0]} ${i & 1 ? 'RenderToMimeBytes' : 'GetMimeBinary'}: ${JSON.stringify(r)}`]));
  assert.deepEqual(wrong, []);
});

test('an untyped Content-Type kept as given goes with the text it labels, and a body of another type replaces it', () => {
  const adders = {
    AddStringAttachment: (e) => e.AddStringAttachment('a.txt', 'data'),
    AddHtmlAlternativeBody: (e) => e.AddHtmlAlternativeBody('<b>h</b>'),
    AddRelatedString: (e) => e.AddRelatedString('r.txt', 'data', 'utf-8'),
    AddDataAttachment: (e) => e.AddDataAttachment('d.bin', Buffer.from('data')),
  };
  const rows = [];
  for (const value of ['; charset=utf-8', '(c); charset=utf-8', ';charset=iso-8859-1']) {
    for (const [n, add] of Object.entries(adders)) {
      const e = new quorvan.Email(); e.Body = 'caf\u00e9'; succeeds(e, e.AddHeaderField('Content-Type', value)); add(e);
      rows.push({ row: `'${value}' then ${n}`, out: Buffer.from(e.GetMimeBinary()), want: 'text/plain caf\u00e9' });
    }
  }
  for (const how of ['AddHeaderField', 'loaded']) {
    const e = new quorvan.Email();
    if (how === 'loaded') succeeds(e, e.SetFromMimeText(`${head}Content-Type: foo; charset=us-ascii\r\n\r\nplain\r\n`));
    else { e.Body = 'plain'; succeeds(e, e.AddHeaderField('Content-Type', 'foo; charset=us-ascii')); }
    e.SetHtmlBody('<b>h</b>');
    rows.push({ row: `${how} 'foo; charset=us-ascii' then SetHtmlBody`, out: Buffer.from(e.GetMimeBinary()), want: 'text/html' });
  }
  const read = python(`
import email, email.policy, base64
out = []
for b in data:
    m = email.message_from_bytes(base64.b64decode(b), policy=email.policy.default)
    p = [x for x in m.walk() if not x.is_multipart()][0]
    out.append(p.get_content_type() + ' ' + p.get_content().strip())
print(json.dumps(out))`, rows.map(({ out }) => out.toString('base64')));
  const wrong = rows.flatMap(({ row, want }, i) => (read[i].startsWith(want) ? [] : [`${row}: ${read[i].slice(0, 40)}`]));
  assert.deepEqual(wrong, []);
});

test('a disposition given with a file name names that one file over any held name, as the getter and Python read it', () => {
  // The file name that the loaded attachment holds, in each shape that a field gives one.
  const held = {
    quoted: 'attachment; filename="a.txt"; size=3',
    words: 'attachment; filename=a b.txt; size=3',
    extended: "attachment; filename*=utf-8''h%C3%A9.txt; size=3",
    both: "attachment; filename=\"h.txt\"; filename*=utf-8''h%C3%A9.txt; size=3",
    pieces: 'attachment; filename*0="lo"; filename*1="ng.txt"; size=3',
  };
  // [value given, the name that it names: null for none, undefined where it gives none and the held one stands]
  const given = [
    ['attachment; filename=b c.txt', 'b c.txt'],
    ['inline; filename=report (1).pdf', 'report (1).pdf'],
    ["inline; filename*=utf-8''b%C3%A9.txt", 'b\u00e9.txt'],
    ['attachment; filename*0="lo"; filename*1="ng b.txt"', 'long b.txt'],
    ['attachment; filename="q;r.txt"; size=9', 'q;r.txt'],
    ['; filename=b.txt', 'b.txt'],
    ['attachment; filename=""', null],
    ['inline; size=9', undefined],
  ];
  const loaded = (field) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeText(`${head}Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nt\r\n--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: ${field}\r\n\r\nx\r\n--b1--\r\n`));
    return e;
  };
  // Each member over a part that holds the field: the name that its getter then gives, the bytes, the XML form.
  const members = {
    SetAttachmentDisposition: (field, value) => {
      const e = loaded(field); const before = e.GetAttachmentFilename(0);
      succeeds(e, e.SetAttachmentDisposition(0, value));
      return { before, name: e.GetAttachmentFilename(0), out: Buffer.from(e.GetMimeBinary()), xml: e.GetXml() };
    },
    AddAttachmentHeader: (field, value) => {
      const e = loaded(field); const before = e.GetAttachmentFilename(0);
      e.AddAttachmentHeader(0, 'Content-Disposition', value);
      return { before, name: e.GetAttachmentFilename(0), out: Buffer.from(e.GetMimeBinary()), xml: e.GetXml(), whole: true };
    },
    'Mime.Disposition': (field, value) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMime(`Content-Type: application/octet-stream\r\nContent-Disposition: ${field}\r\n\r\nx`));
      const before = m.Filename; m.Disposition = value;
      return { before, name: m.Filename || null, out: Buffer.from(m.GetMimeBytes()), xml: m.GetXml() };
    },
  };
  const rows = [];
  for (const [shape, field] of Object.entries(held)) {
    for (const [value, want] of given) {
      for (const [member, run] of Object.entries(members)) rows.push({ row: `${member} ${shape} ${JSON.stringify(value)}`, value, want, field, ...run(field, value) });
    }
  }
  const read = python(`
import email, email.policy, base64
out = []
def name(b, policy):
    try:
        m = email.message_from_bytes(base64.b64decode(b), policy=policy)
        return [q for q in m.walk() if not q.is_multipart()][-1].get_filename()
    except Exception as e:
        return type(e).__name__
for b in data:
    row = [name(b, email.policy.compat32), name(b, email.policy.default)]
    params = email.message_from_bytes(base64.b64decode(b), policy=email.policy.compat32)
    p = [q for q in params.walk() if not q.is_multipart()][-1]
    try:
        got = p.get_params(header='content-disposition') or []
    except Exception as e:
        got = [(type(e).__name__, '')]
    row.append([k.lower() for k, v in got[1:]])
    row.append(got[0][0] if got else None)
    out.append(row)
print(json.dumps(out))`, rows.map(({ out }) => out.toString('base64')));
  const wrong = rows.flatMap((r, i) => {
    const [compat, modern, names, type] = read[i];
    const problems = [];
    if (r.xml === null) problems.push('GetXml null');
    const count = names.filter((n) => n === 'filename').length;
    // A loaded name in both forms that no setter changes stands in both, each reader keeping its reading.
    const standing = r.want === undefined && !r.whole && r.field.includes('filename*=') && r.field.includes('filename=') ? 2 : 1;
    if (names.length - standing + 1 !== new Set(names).size) problems.push(`parameters named twice ${names}`);
    if (r.want === undefined) {
      // Nothing given names a file: the held name stands where the field stands, and a whole field names none.
      if (r.whole ? count !== 0 : count !== standing || r.name !== r.before) problems.push(`held name not kept: ${r.before} -> ${r.name}`);
      if (!names.includes('size') || !r.out.toString().includes('size=9')) problems.push('size=9 not written');
    } else {
      if (count !== (r.want === null ? 0 : 1)) problems.push(`${count} file names`);
      if (r.want !== null && (r.name !== r.want || compat !== r.want || modern !== r.want)) problems.push(`getter ${r.name}, compat32 ${compat}, policy.default ${modern}`);
      if (r.want === null && (compat !== null || modern !== null)) problems.push(`Python reads ${compat}/${modern}`);
    }
    const wantType = r.value.startsWith(';') ? 'attachment' : r.value.split(';')[0];
    if (type !== wantType) problems.push(`type ${type}`);
    return problems.length ? [`${r.row}: ${problems.join('; ')}`] : [];
  });
  assert.deepEqual(wrong, []);
});

test('a value whose ";" or words reach the line\'s end is written within 998, by every setter, each reader taking the parameters as given', () => {
  // The line holds what follows the value up to its ';' and the ';' itself: the value's length is swept
  // across the line's end, in each shape, through each way a field is set.
  const shapes = {
    token: (n) => [`a${'y'.repeat(n)}.txt`, (v) => v],
    quoted: (n) => [`a${'y'.repeat(n)} b.txt`, (v) => `"${v}"`],
    words: (n) => [`a${'y'.repeat(n)}.txt more words`, (v) => v],
    eightBit: (n) => [`é${'y'.repeat(n)}.txt`, (v) => `"${v}"`],
  };
  const withAttachment = () => { const e = new quorvan.Email(); e.Body = 'b'; e.AddStringAttachment('a.txt', 'x'); return e; };
  const ways = {
    'Mime.SetHeaderField Content-Disposition': (v) => { const m = new quorvan.Mime(); m.SetBodyFromPlainText('b'); succeeds(m, m.SetHeaderField('Content-Disposition', `attachment; filename=${v}; size=3`)); return m; },
    'Mime.SetHeaderField Content-Type': (v) => { const m = new quorvan.Mime(); m.SetBodyFromPlainText('b'); succeeds(m, m.SetHeaderField('Content-Type', `text/plain; name=${v}; charset=us-ascii`)); return m; },
    'Email.AddAttachmentHeader': (v) => { const e = withAttachment(); succeeds(e, e.AddAttachmentHeader(0, 'Content-Disposition', `attachment; filename=${v}; size=3`)); return e; },
    'Email.AddHeaderField Content-Type': (v) => { const e = new quorvan.Email(); e.Body = 'b'; succeeds(e, e.AddHeaderField('Content-Type', `text/plain; name=${v}; charset=us-ascii`)); return e; },
    'Email.AddHeaderField Content-Disposition': (v) => { const e = new quorvan.Email(); e.Body = 'b'; succeeds(e, e.AddHeaderField('Content-Disposition', `attachment; filename=${v}; size=3`)); return e; },
  };
  const setters = {
    'Email.SetAttachmentFilename': (name) => { const e = withAttachment(); succeeds(e, e.AddAttachmentHeader(0, 'Content-Disposition', 'attachment; filename=a.txt; size=3')); succeeds(e, e.SetAttachmentFilename(0, name)); return e; },
    'Mime.Filename': (name) => { const m = new quorvan.Mime(); m.SetBodyFromPlainText('b'); succeeds(m, m.SetHeaderField('Content-Disposition', 'attachment; filename=a.txt; size=3')); m.Filename = name; return m; },
  };
  const rows = [];
  for (let n = 930; n <= 1000; n += 1) {
    for (const [shape, make] of Object.entries(shapes)) {
      const [name, written] = make(n);
      for (const [way, set] of Object.entries(ways)) rows.push({ row: `${way}, ${shape} ${n}`, name, make: () => set(written(name)) });
      if (shape !== 'words') for (const [way, set] of Object.entries(setters)) rows.push({ row: `${way}, ${shape} ${n}`, name, make: () => set(name) });
    }
  }
  const outs = rows.map(({ make }) => {
    const o = make();
    const bytes = Buffer.from(o instanceof quorvan.Email ? o.GetMimeBinary() : o.GetMimeBytes());
    const rendered = o instanceof quorvan.Email ? new quorvan.MailMan().RenderToMimeBytes(o) : bytes;
    return { bytes, rendered: rendered ? rendered.length : 0 };
  });
  const read = python(`
import email, email.policy, email.utils, base64
out = []
for b in data:
    r = []
    for pol in (email.policy.compat32, email.policy.default):
        m = email.message_from_bytes(base64.b64decode(b), policy=pol)
        p = [q for q in m.walk() if not q.is_multipart()][-1]
        h = 'content-disposition' if p.get('content-disposition') else 'content-type'
        got = []
        for k in (('filename', 'size') if h == 'content-disposition' else ('name', 'charset')):
            v = p.get_param(k, header=h)
            got.append(email.utils.collapse_rfc2231_value(v) if v is not None else None)
        r.append(got)
    out.append(r)
print(json.dumps(out))`, outs.map(({ bytes }) => bytes.toString('base64')));
  const wrong = rows.flatMap(({ row, name }, i) => {
    const longest = Math.max(...outs[i].bytes.toString('latin1').split('\r\n').map((l) => l.length));
    const [c32, dflt] = read[i];
    const other = row.includes('Content-Type') ? 'us-ascii' : '3';
    // policy.default reads an unquoted value up to its first blank where the value is not in pieces.
    const named = (got) => got[0] === name || (row.includes('words') && got[0] === name.split(' ')[0]);
    const ok = longest <= 998 && outs[i].rendered > 0 && c32[0] === name && named(dflt) &&
      c32[1] === other && dflt[1] === other;
    return ok ? [] : [`${row}: longest ${longest}, rendered ${outs[i].rendered}, read ${JSON.stringify(read[i]).slice(0, 160)}`];
  });
  assert.deepEqual(wrong, []);
});

test('a comment or a caller\'s numbered piece that no line holds is written so that readers take the name they take when short', () => {
  // The field as the caller gives it whole, which the writer folds (AddAttachmentHeader reads a file name
  // of its own first).
  const attached = (disposition) => {
    const m = new quorvan.Mime();
    succeeds(m, m.SetBodyFromPlainText('d'));
    succeeds(m, m.SetHeaderField('Content-Disposition', disposition));
    return Buffer.from(m.GetMimeBytes());
  };
  const long = 'a'.repeat(956);
  // [disposition, compat32's name, policy.default's name]
  const rows = {
    'comment, then a word': [`attachment; filename=a.txt (${'c'.repeat(960)}) w; size=3`, 'a.txt w', 'a.txt'],
    'comment, then words past a line': [`attachment; filename=a.txt (${'c'.repeat(60)}) ${'w'.repeat(990)}; size=3`, `a.txt ${'w'.repeat(990)}`, `a.txt ${'w'.repeat(990)}`],
    'pieces, the first past the line': [`attachment; filename*0=${long}; filename*1=".txt"; size=3`, `${long}.txt`, `${long}.txt`],
    'pieces, the first past any line': [`attachment; filename*1=".txt"; filename*0=${long}${long}; size=3`, `${long}${long}.txt`, `${long}${long}.txt`],
    'extended pieces, the first past the line': [`attachment; filename*0*=utf-8''${long}; filename*1*=%C3%A9.txt; size=3`, `${long}é.txt`, `${long}é.txt`],
  };
  const outs = Object.values(rows).map(([d]) => attached(d));
  const read = python(`
import email, email.policy, email.utils, base64
out = []
for b in data:
    r = []
    for pol in (email.policy.compat32, email.policy.default):
        p = [q for q in email.message_from_bytes(base64.b64decode(b), policy=pol).walk() if q.get('content-disposition')][-1]
        r.append([email.utils.collapse_rfc2231_value(p.get_param('filename', header='content-disposition')), p.get_param('size', header='content-disposition')])
    out.append(r)
print(json.dumps(out))`, outs.map((b) => b.toString('base64')));
  const wrong = Object.entries(rows).flatMap(([row, [, c32, dflt]], i) => {
    const longest = Math.max(...outs[i].toString('latin1').split('\r\n').map((l) => l.length));
    const ok = longest <= 998 && JSON.stringify(read[i]) === JSON.stringify([[c32, '3'], [dflt, '3']]);
    return ok ? [] : [`${row}: longest ${longest}, read ${JSON.stringify(read[i]).replace(/(.)\1{9,}/g, (s, c) => `<${s.length} ${c}>`)}`];
  });
  assert.deepEqual(wrong, []);
});

test('a file name given in RFC 2231 pieces is held as UTF-8 text, each byte its charset lacks a U+FFFD, and reaches the disk so', () => {
  const os = require('node:os');
  const message = `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n` +
    '--b1\r\nContent-Type: text/plain; name="a.txt"\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\nhi\r\n--b1--\r\n';
  // [given, the name held]
  const given = [
    ["inline; filename*=utf-8''%FF.txt", '\ufffd.txt'],
    ["inline; filename*=us-ascii''%E9.txt", '\ufffd.txt'],
    ["inline; filename*=x-unknown''%E9.txt", '\ufffd.txt'],
    ["inline; filename*=x-unknown''%C3%A9.txt", '\u00e9.txt'],
    ["inline; filename*=iso-8859-1''%E9.txt", '\u00e9.txt'],
    ["inline; filename*0*=utf-8''a; filename*1*=iso-8859-1''%E9.txt", "aiso-8859-1''\ufffd.txt"],
  ];
  const wrong = [];
  for (const [value, want] of given) {
    for (const member of ['SetAttachmentDisposition', 'AddAttachmentHeader']) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(message));
      if (member === 'SetAttachmentDisposition') e.SetAttachmentDisposition(0, value);
      else e.AddAttachmentHeader(0, 'Content-Disposition', value);
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'names-'));
      try {
        e.SaveAttachedFile(0, dir);
        const disk = fs.readdirSync(dir, { encoding: 'buffer' }).map((b) => b.toString('hex'));
        const held = e.GetAttachmentFilename(0);
        if (held !== want || disk.join() !== Buffer.from(want).toString('hex'))
          wrong.push(`${member} ${value}: held ${JSON.stringify(held)}, disk ${disk}`);
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    }
  }
  assert.deepEqual(wrong, []);
});

test('a TAB in a file name given is held as the blank that the field holds', () => {
  const message = `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n` +
    '--b1\r\nContent-Type: text/plain; name="a.txt"\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\nhi\r\n--b1--\r\n';
  const wrong = [];
  for (const member of ['SetAttachmentDisposition', 'AddAttachmentHeader']) {
    for (const value of ['attachment; filename="x\tTab.txt"', 'attachment; filename=x\tTab.txt']) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(message));
      if (member === 'SetAttachmentDisposition') e.SetAttachmentDisposition(0, value);
      else e.AddAttachmentHeader(0, 'Content-Disposition', value);
      const again = new quorvan.Email();
      succeeds(again, again.SetFromMimeBytes(Buffer.from(e.GetMimeBinary())));
      const field = e.GetAttachmentHeader(0, 'Content-Disposition');
      if (e.GetAttachmentFilename(0) !== 'x Tab.txt' || again.GetAttachmentFilename(0) !== 'x Tab.txt')
        wrong.push(`${member} ${JSON.stringify(value)}: held ${JSON.stringify(e.GetAttachmentFilename(0))}, field ${JSON.stringify(field)}, reloaded ${JSON.stringify(again.GetAttachmentFilename(0))}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('what a disposition setter leaves named is what is held, counted and read: filename="" names no file, a whole field naming none holds none', async () => {
  const message = (cd) => `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n` +
    `--b1\r\nContent-Type: text/plain; name="a.txt"\r\nContent-Disposition: ${cd}\r\n\r\nhi\r\n--b1--\r\n`;
  const members = {
    SetAttachmentDisposition: (e, v) => e.SetAttachmentDisposition(0, v),
    AddAttachmentHeader: (e, v) => e.AddAttachmentHeader(0, 'Content-Disposition', v),
  };
  const rows = [];
  for (const [cd, value] of [['attachment; filename=a.txt', 'inline; filename=""'], ['attachment; filename=a.txt', 'attachment; filename=""'],
    ['attachment; filename*0="lo"; filename*1="ng.txt"', 'inline; size=9'], ['attachment; filename*0="lo"; filename*1="ng.txt"', 'inline;']]) {
    for (const [member, set] of Object.entries(members)) {
      if (member === 'SetAttachmentDisposition' && !value.includes('filename')) continue;
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(message(cd)));
      set(e, value);
      const out = Buffer.from(e.GetMimeBinary());
      const again = new quorvan.Email();
      succeeds(again, again.SetFromMimeBytes(out));
      const x = new quorvan.Email();
      const xml = e.GetXml();
      rows.push({ row: `${member} ${JSON.stringify(value)} over ${cd}`, out, held: e.GetAttachmentFilename(0) ?? null, count: e.NumAttachments,
        reloaded: again.GetAttachmentFilename(0) ?? null, reloadedCount: again.NumAttachments, xml: xml !== null && x.LoadXmlString(xml) ? x.GetAttachmentFilename(0) ?? null : 'no XML' });
    }
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMime(message(cd)));
    m.GetPart(1).Disposition = value;
    const out = Buffer.from(m.GetMimeBytes());
    const again = new quorvan.Mime();
    succeeds(again, again.LoadMimeBytes(out));
    rows.push({ row: `Mime.Disposition ${JSON.stringify(value)} over ${cd}`, out, held: m.GetPart(1).Filename || null, reloaded: again.GetPart(1).Filename || null });
  }
  // Where the field set names a file, what Python reads of the part; where not, what it reads of the field.
  const read = python(`
import email, email.policy, base64
out = []
for b, named in data:
    r = []
    for pol in (email.policy.compat32, email.policy.default):
        m = email.message_from_bytes(base64.b64decode(b), policy=pol)
        p = [q for q in m.walk() if not q.is_multipart()][-1]
        r.append(p.get_filename() if named else p.get_param('filename', header='content-disposition'))
    out.append(r)
print(json.dumps(out))`, rows.map((r) => [r.out.toString('base64'), r.row.split(' over ')[0].includes('filename')]));
  const doves = await dovecotReads(rows.map((r) => r.out.toString('latin1')));
  const wrong = rows.flatMap((r, i) => {
    const problems = [];
    // The getters give the name that the part's fields name, as Python reads it; none where none is named,
    // the getter's own name of a nameless attachment aside. A whole field that names no file holds none,
    // whatever the Content-Type's name, which this loader too reads only beside an attachment's field.
    const held = r.held === 'attachedFile.txt' ? null : r.held;
    for (const name of read[i]) if (name !== held) problems.push(`Python reads ${name}`);
    if (r.reloaded !== r.held) problems.push(`reloaded ${r.reloaded}`);
    if (r.count !== undefined && r.count !== r.reloadedCount) problems.push(`counted ${r.count}, reloaded ${r.reloadedCount}`);
    if (r.xml !== undefined && r.xml !== r.held) problems.push(`XML reload ${r.xml}`);
    // Dovecot finds the same file name, or none, in the field set and, where that names a file, in the type.
    const dove = doves[i];
    const doveName = dove.dispositionParams.filename ?? (r.row.split(' over ')[0].includes('filename') ? dove.params.name : undefined) ?? null;
    if (doveName !== held) problems.push(`Dovecot reads ${doveName}`);
    return problems.length ? [`${r.row}: held ${r.held}: ${problems.join('; ')}`] : [];
  });
  assert.deepEqual(wrong, []);
});

test('a loaded unquoted file name of words and comments is read whole, as the setters hold it and compat32 reads it', () => {
  const message = (cd) => `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n` +
    `--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: ${cd}\r\n\r\nAAAA\r\n--b1--\r\n`;
  const names = ['a.txt (c) w', 'b c.txt', 'report (1).pdf', 'a.txt'];
  const rows = names.map((name) => {
    const text = message(`attachment; filename=${name}; size=3`);
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeText(text));
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMime(text));
    const set = new quorvan.Email();
    succeeds(set, set.SetFromMimeText(message('attachment; filename=x.bin')));
    set.SetAttachmentDisposition(0, `attachment; filename=${name}`);
    return { name, text, loaded: e.GetAttachmentFilename(0), mime: m.GetPart(1).Filename, setter: set.GetAttachmentFilename(0) };
  });
  const compat = python(`
import email, email.policy
print(json.dumps([email.message_from_string(t, policy=email.policy.compat32).get_payload()[1].get_filename() for t in data]))`, rows.map((r) => r.text));
  const wrong = rows.flatMap((r, i) => (r.loaded === r.name && r.mime === r.name && r.setter === r.name && compat[i] === r.name ? []
    : [`${r.name}: Email ${r.loaded}, Mime ${r.mime}, setter ${r.setter}, compat32 ${compat[i]}`]));
  assert.deepEqual(wrong, []);
});

test('a caller\'s numbered pieces that no line holds: every writer and both sends write the same lines within 998, or all fail', async () => {
  const { startSmtpSink } = require('../support/smtp_sink');
  const { tempFolder } = require('../support');
  const folder = tempFolder();
  const sink = await startSmtpSink('plain');
  try {
    const A = 'a'.repeat(1000);
    const attached = (disposition) => {
      const e = new quorvan.Email(); e.From = 'a@example.test'; e.AddTo('', 'b@example.test'); e.Subject = 's'; e.Body = 'x';
      e.AddStringAttachment('x.txt', 'd'); succeeds(e, e.AddAttachmentHeader(0, 'Content-Disposition', disposition)); return e;
    };
    // Pieces that are no sequence to number again: no line holds them as given, and every writer fails.
    const refused = {
      gap: `attachment; filename*0=${A}; filename*2=b.txt; size=12`,
      repeat: `attachment; filename*0=${A}; filename*0=b.txt`,
      'extended, no charset': `attachment; filename*0*=${A}; filename*1*=b`,
      'number of five digits': `attachment; filename*0=${A}; filename*12345=b`,
      'only piece 1': `attachment; filename*1=${A}; size=12`,
      'unknown charset': `attachment; filename*0*=x-nosuch''${A}%E9; filename*1*=b`,
      'CR LF as %0D%0A': `attachment; filename*0*=utf-8''${A}%0D%0A; filename*1*=b`,
    };
    // Pieces numbered again or kept: [disposition, filename, name] as both Python readers take them, and size 12.
    const renumbered = {
      'two long values': [`attachment; filename*0=${A}; filename*1=b; name*0=${A}; name*1=c; size=12`, `${A}b`, `${A}c`],
      'words in the first piece': [`attachment; filename*0=${A} w; filename*1=b; size=12`, `${A} wb`, null],
      'words in the last piece': [`attachment; filename*0=${A}; filename*1=b w2; size=12`, `${A}b w2`, null],
      // A piece that a line of its own holds stays as given, and a short parameter after it is never cut.
      'a piece ending at column 998': [`attachment; filename*0=${'a'.repeat(985)}; size=12`, 'a'.repeat(985), null],
      // The joined text is read in the first piece's charset and goes as utf-8'' pieces: 7-bit text under a
      // charset that is not known too.
      'iso-8859-1 pieces': [`attachment; filename*0*=iso-8859-1''x%E9; filename*1*=${A}; size=12`, `x\u00e9${A}`, null],
      'ASCII under an unknown charset': [`attachment; filename*0*=x-nope''x; filename*1*=${A}; size=12`, `x${A}`, null],
    };
    const mm = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
    const writers = (disposition) => {
      const e = attached(disposition);
      const m = new quorvan.Mime(); m.SetBodyFromPlainText('x'); succeeds(m, m.SetHeaderField('Content-Disposition', disposition));
      const got = {};
      const take = (name, obj, fn) => { const out = fn(); got[name] = obj.LastMethodSuccess && out != null ? Buffer.from(out) : null; };
      take('Mime.GetMime', m, () => m.GetMime());
      take('Mime.GetMimeBytes', m, () => m.GetMimeBytes());
      take('Mime.SaveMime', m, () => (m.SaveMime(folder.path('m.eml')) ? fs.readFileSync(folder.path('m.eml')) : null));
      take('Email.GetMime', e, () => e.GetMime());
      take('Email.GetMimeBinary', e, () => e.GetMimeBinary());
      take('Email.SaveEml', e, () => (e.SaveEml(folder.path('e.eml')) ? fs.readFileSync(folder.path('e.eml')) : null));
      take('MailMan.RenderToMime', mm, () => mm.RenderToMime(e));
      take('MailMan.RenderToMimeBytes', mm, () => mm.RenderToMimeBytes(e));
      const before = sink.files().length;
      const sent = mm.SendEmail(e);
      got['MailMan.SendEmail'] = sent && sink.files().length > before ? sink.lastReceived() : null;
      const b = new quorvan.EmailBundle(); b.AddEmail(e);
      const bundled = mm.SendBundle(b);
      got['MailMan.SendBundle'] = bundled && sink.files().length > before + (sent ? 1 : 0) ? sink.lastReceived() : null;
      return got;
    };
    const longest = (bytes) => Math.max(...bytes.toString('latin1').split(/\r?\n/).map((l) => l.length));
    const disposition = (bytes) => bytes.toString('latin1').replace(/\r\n[ \t]/g, ' ').split('\r\n').filter((l) => /^Content-Disposition:.*(filename|name)/i.test(l)).at(-1);
    const wrong = [];
    for (const [shape, d] of Object.entries(refused)) {
      for (const [member, out] of Object.entries(writers(d))) {
        if (out) wrong.push(`${shape}, ${member}: succeeded, longest ${longest(out)}`);
      }
    }
    const outs = [];
    for (const [shape, [d, filename, name]] of Object.entries(renumbered)) {
      const got = writers(d);
      for (const [member, out] of Object.entries(got)) {
        if (!out) { wrong.push(`${shape}, ${member}: failed`); continue; }
        if (longest(out) > 998) wrong.push(`${shape}, ${member}: longest ${longest(out)}`);
        if (/size\*/.test(disposition(out) ?? '')) wrong.push(`${shape}, ${member}: size in pieces`);
      }
      if (got['MailMan.SendEmail'] && got['MailMan.SendBundle'] &&
          disposition(got['MailMan.SendEmail']) !== disposition(got['MailMan.SendBundle'])) wrong.push(`${shape}: SendEmail and SendBundle differ`);
      if (got['MailMan.SendEmail']) outs.push({ shape, filename, name, bytes: got['MailMan.SendEmail'] });
    }
    const read = python(`
import email, email.policy, email.utils, base64
out = []
for b in data:
    r = []
    for pol in (email.policy.compat32, email.policy.default):
        p = [q for q in email.message_from_bytes(base64.b64decode(b), policy=pol).walk() if q.get('content-disposition')][-1]
        g = lambda k: (lambda v: email.utils.collapse_rfc2231_value(v) if v is not None else None)(p.get_param(k, header='content-disposition'))
        r.append([g('filename'), g('name'), g('size')])
    out.append(r)
print(json.dumps(out))`, outs.map(({ bytes }) => bytes.toString('base64')));
    outs.forEach(({ shape, filename, name }, i) => {
      const want = JSON.stringify([filename, name, '12']);
      if (JSON.stringify(read[i][0]) !== want || JSON.stringify(read[i][1]) !== want) {
        wrong.push(`${shape}: read ${JSON.stringify(read[i]).replace(/(.)\1{9,}/g, (s, c) => `<${s.length} ${c}>`)}`);
      }
    });
    assert.deepEqual(wrong, []);
  } finally {
    await sink.stop();
  }
});

// Each row makes an e-mail whose last attachment the getter, its own MIME and XML reloaded, the disk, Python's
// email (both policies) and Dovecot must read alike: `name` is the file name all of them find (null: none,
// so the getter gives its generated name), `count` the attachments. `compat32Only` marks a loaded name that
// policy.default and Dovecot read by its first word, as the field stands as it came.
test('the file name held, counted, saved and written agree, as Python and Dovecot read what is written', async () => {
  const os = require('node:os');
  const mixed = (cd, ct = 'application/octet-stream') => `${head}Content-Type: multipart/mixed; boundary=BB\r\n\r\n--BB\r\n` +
    `Content-Type: text/plain\r\n\r\nbody\r\n--BB\r\nContent-Type: ${ct}\r\n${cd === null ? '' : `Content-Disposition: ${cd}\r\n`}` +
    'Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n--BB--\r\n';
  const loaded = (text) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(text)); return e; };
  const made = (edit) => { const e = new quorvan.Email(); e.Subject = 's'; e.Body = 'b'; e.AddStringAttachment('a.txt', 'hello'); edit(e); return e; };
  const rows = [
    { row: 'AddAttachmentHeader CD ""', e: () => made((e) => e.AddAttachmentHeader(0, 'Content-Disposition', '')), count: 0 },
    { row: 'SetAttachmentDisposition filename="" beside filename*=', name: 'x.txt',
      e: () => made((e) => e.SetAttachmentDisposition(0, "attachment; filename=\"\"; filename*=utf-8''x.txt")) },
    { row: 'SetAttachmentFilename over no Content-Disposition', name: 'x y.txt', disposition: 'attachment',
      e: () => { const e = loaded(mixed(null, 'application/octet-stream; name=b.txt')); e.SetAttachmentFilename(0, 'x y.txt'); return e; } },
    { row: 'SetAttachmentDisposition filename=" "', name: null, e: () => made((e) => e.SetAttachmentDisposition(0, 'attachment; filename=" "')) },
    { row: 'loaded filename=" "', name: null, e: () => loaded(mixed('attachment; filename=" "')) },
    { row: 'loaded filename=a.txt (\\) x) y', name: 'a.txt () x) y', compat32Only: 'a.txt (\\) x) y', e: () => loaded(mixed('attachment; filename=a.txt (\\) x) y')) },
  ];
  const built = rows.map((r) => {
    const e = r.e();
    const attachments = e.NumAttachments;
    const held = attachments ? e.GetAttachmentFilename(attachments - 1) : null;
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'held-names-'));
    try {
      const saved = e.SaveAllAttachments(dir);
      const disk = fs.readdirSync(dir);
      const mime = Buffer.from(e.GetMimeBinary());
      const fromMime = loaded(mime.toString('latin1'));
      const fromXml = new quorvan.Email();
      const xml = e.GetXml();
      const xmlCount = xml !== null && fromXml.SetFromXmlText(xml) ? fromXml.NumAttachments : 'no XML';
      return { ...r, attachments, held, saved, disk, mime, counts: [fromMime.NumAttachments, xmlCount],
        reloadedName: fromMime.NumAttachments ? fromMime.GetAttachmentFilename(fromMime.NumAttachments - 1) : null };
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
  const read = python(`
import email, email.policy, base64
out = []
for b in data:
    r = []
    for pol in (email.policy.compat32, email.policy.default):
        m = email.message_from_bytes(base64.b64decode(b), policy=pol)
        r.append([p.get_filename() for p in m.walk() if not p.is_multipart()][-1])
    out.append(r)
print(json.dumps(out))`, built.map(({ mime }) => mime.toString('base64')));
  const dovecot = await dovecotReads(built.map(({ mime }) => mime.toString('latin1')));
  const wrong = built.flatMap((b, i) => {
    const problems = [];
    const count = b.count ?? 1;
    if (b.attachments !== count || b.counts.some((c) => c !== count)) problems.push(`counted ${b.attachments}, reloads ${b.counts}`);
    if (count) {
      const generated = b.name === null;
      if (generated ? /^\s*$/.test(b.held) : b.held !== b.name) problems.push(`held ${JSON.stringify(b.held)}`);
      if (b.reloadedName !== b.held) problems.push(`reload holds ${JSON.stringify(b.reloadedName)}`);
      if (!b.saved || JSON.stringify(b.disk) !== JSON.stringify([b.held])) problems.push(`saved ${b.saved} as ${JSON.stringify(b.disk)}`);
      // A reader that finds no name, or only blanks, names no file.
      const none = (name) => (name ?? '').trim() === '';
      const [compat32, policyDefault] = read[i];
      const d = dovecot[i];
      // Dovecot gives an RFC 2231 value as it stands.
      const extended = d.dispositionParams['filename*']?.replace(/^[^']*'[^']*'/, '');
      const dovecotName = d.dispositionParams.filename ?? (extended === undefined ? null : decodeURIComponent(extended));
      if (b.name === null) {
        if (!none(compat32) || !none(policyDefault) || !none(dovecotName)) problems.push(`Python reads ${JSON.stringify(read[i])}, Dovecot ${dovecotName}`);
      } else {
        if (compat32 !== (b.compat32Only ?? b.name) || (!b.compat32Only && policyDefault !== b.name)) problems.push(`Python reads ${JSON.stringify(read[i])}`);
        if (!b.compat32Only && dovecotName !== b.name) problems.push(`Dovecot reads ${JSON.stringify(d)}`);
      }
      if (b.disposition && d.disposition !== b.disposition) problems.push(`Dovecot reads the disposition ${d.disposition}`);
    }
    return problems.length ? [`${b.row}: ${problems.join('; ')}`] : [];
  });
  assert.deepEqual(wrong, []);
});

test('received numbered pieces that are no sequence are written as they came by every writer, the XML reload and Dovecot alike; only the renders for sending and the sends refuse a line over 998', async () => {
  const { startSmtpSink } = require('../support/smtp_sink');
  const { tempFolder } = require('../support');
  const folder = tempFolder();
  const sink = await startSmtpSink('plain');
  const dovecot = await startDovecot();
  try {
    const A = 'a'.repeat(1000);
    const half = 'a'.repeat(600);
    const message = (disposition) => `${head}Content-Type: multipart/mixed; boundary="BB"\r\n\r\n--BB\r\n` +
      'Content-Type: text/plain\r\n\r\nhi\r\n--BB\r\nContent-Type: application/octet-stream\r\n' +
      `Content-Disposition: attachment; ${disposition}\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n--BB--\r\n`;
    // [the message, whether its lines keep within 998 as it came]; a name given twice goes in the XML form as
    // its text.
    const shapes = {
      'a gap, one line over 998': [message(`filename*0*=utf-8''x; filename*2*=${A}`), false],
      'a gap, folded within 998': [message(`filename*0="x";\r\n filename*2="${half}\r\n ${half}"`), true],
      'a repeat, one line over 998': [message(`filename*0=x; filename*0=${A}; size=3`), false],
    };
    const loaders = {
      SetFromMimeText: (text) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(text)); return e; },
      LoadEml: (text) => {
        fs.writeFileSync(folder.path('in.eml'), Buffer.from(text, 'latin1'));
        const e = new quorvan.Email(); succeeds(e, e.LoadEml(folder.path('in.eml'))); return e;
      },
      'GetXml, LoadXmlString': (text) => {
        const e = loaders.SetFromMimeText(text); const xml = e.GetXml(); assert.ok(xml != null, 'GetXml');
        const again = new quorvan.Email(); succeeds(again, again.LoadXmlString(xml)); return again;
      },
      'EmailBundle GetXml, LoadXmlString': (text) => {
        const b = new quorvan.EmailBundle(); succeeds(b, b.AddEmail(loaders.SetFromMimeText(text)));
        const again = new quorvan.EmailBundle(); succeeds(again, again.LoadXmlString(b.GetXml())); return again.GetEmail(0);
      },
    };
    const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    const stored = () => ['new', 'cur'].flatMap((sub) => {
      const at = path.join(dovecot.maildir('anna'), sub);
      return fs.existsSync(at) ? fs.readdirSync(at).map((name) => path.join(at, name)) : [];
    });
    const mm = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
    const wrong = [];
    const outs = [];
    for (const [shape, [text, fits]] of Object.entries(shapes)) {
      outs.push([`${shape}, as it came`, Buffer.from(text, 'latin1')]);
      for (const [loader, load] of Object.entries(loaders)) {
        const e = load(text);
        const got = {};
        const take = (name, obj, fn) => { const out = fn(); got[name] = obj.LastMethodSuccess && out != null ? Buffer.from(out) : null; };
        take('GetMime', e, () => e.GetMime());
        take('GetMimeBinary', e, () => e.GetMimeBinary());
        take('SaveEml', e, () => (e.SaveEml(folder.path('e.eml')) ? fs.readFileSync(folder.path('e.eml')) : null));
        const forward = e.CreateForward();
        take('CreateForward, GetMime', forward, () => forward.GetMime());
        const b = new quorvan.EmailBundle();
        take('EmailBundle.AddEmail, GetMime', b, () => (b.AddEmail(e) ? b.GetEmail(0).GetMime() : null));
        const before = new Set(stored());
        const appended = imap.AppendMail('INBOX', e);
        const added = stored().filter((file) => !before.has(file));
        // Dovecot keeps the message in LF lines.
        got['Imap.AppendMail'] = appended && added.length === 1
          ? Buffer.from(fs.readFileSync(added[0], 'latin1').replace(/\r?\n/g, '\r\n'), 'latin1') : null;
        for (const [member, out] of Object.entries(got)) {
          if (out) outs.push([`${shape}, ${loader}, ${member}`, out]);
          else wrong.push(`${shape}, ${loader}, ${member}: failed`);
        }
        // The renders for sending and the send refuse a line over 998, and carry the rest.
        const sent = { RenderToMime: mm.RenderToMime(e), RenderToMimeBytes: mm.RenderToMimeBytes(e) };
        const n = sink.files().length;
        sent.SendEmail = mm.SendEmail(e) && sink.files().length > n ? sink.lastReceived() : null;
        for (const [member, out] of Object.entries(sent)) {
          const written = out != null && out.length > 0;
          if (written !== fits) wrong.push(`${shape}, ${loader}, ${member}: ${written ? 'written' : 'refused'}`);
          if (written && member === 'SendEmail') outs.push([`${shape}, ${loader}, ${member}`, Buffer.from(out)]);
        }
      }
    }
    // Every text is read as the message that came: the file name and the size, by both Python readers.
    const read = python(`
import email, email.policy, email.utils, base64
out = []
for b in data:
    r = []
    for pol in (email.policy.compat32, email.policy.default):
        p = [q for q in email.message_from_bytes(base64.b64decode(b), policy=pol).walk() if q.get('content-disposition')][-1]
        g = lambda k: (lambda v: email.utils.collapse_rfc2231_value(v) if v is not None else None)(p.get_param(k, header='content-disposition'))
        r.append([g('filename'), g('size')])
    out.append(r)
print(json.dumps(out))`, outs.map(([, bytes]) => bytes.toString('base64')));
    let came = null;
    outs.forEach(([row], i) => {
      if (row.endsWith(', as it came')) { came = JSON.stringify(read[i]); return; }
      if (JSON.stringify(read[i]) !== came) wrong.push(`${row}: read ${JSON.stringify(read[i]).replace(/(.)\1{9,}/g, (s, c) => `<${s.length} ${c}>`)}`);
    });
    // A Mime loaded with such pieces writes them as they came too.
    for (const [shape, [text]] of Object.entries(shapes)) {
      const m = reloaded(text);
      if (m.GetMime() == null || m.GetMimeBytes().length === 0) wrong.push(`${shape}, Mime.LoadMime: failed`);
    }
    imap.Disconnect();
    assert.deepEqual(wrong, []);
  } finally {
    await sink.stop();
    await dovecot.stop();
  }
});

test('an e-mail whose caller set pieces that are no sequence is not added to a bundle, whose send then sends nothing', async () => {
  const { startSmtpSink } = require('../support/smtp_sink');
  const sink = await startSmtpSink('plain');
  try {
    const e = new quorvan.Email(); e.From = 'a@example.test'; e.AddTo('', 'b@example.test'); e.Subject = 's'; e.Body = 'x';
    e.AddStringAttachment('x.txt', 'd');
    succeeds(e, e.AddAttachmentHeader(0, 'Content-Disposition', `attachment; filename*0*=utf-8''x; filename*2*=${'a'.repeat(1000)}`));
    const b = new quorvan.EmailBundle();
    assert.equal(b.AddEmail(e), false);
    assert.equal(b.MessageCount, 0);
    const mm = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
    assert.equal(mm.SendBundle(b), true);
    assert.equal(sink.files().length, 0);
    // Its copies carry the pieces as the caller set them, and fail alike.
    assert.equal(e.CreateForward().GetMime(), null);
  } finally {
    await sink.stop();
  }
});

test('received pieces that no line holds go as they came from every loader, 8-bit bytes, setters of other parameters and POP3 included, as Python and Dovecot read them', async () => {
  const { startDovecotPop3, users: popUsers } = require('../support/dovecot_pop3');
  const { tempFolder } = require('../support');
  const folder = tempFolder();
  const dovecot = await startDovecot();
  const pop = await startDovecotPop3();
  try {
    const A = 'a'.repeat(1000);
    const half = 'a'.repeat(500);
    const message = (type, disposition) => `${head}Content-Type: multipart/mixed; boundary="BB"\r\n\r\n--BB\r\n` +
      `Content-Type: text/plain\r\n\r\nhi\r\n--BB\r\nContent-Type: ${type}\r\n` +
      `Content-Disposition: ${disposition}\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n--BB--\r\n`;
    const shape = (disposition, type = 'application/octet-stream') => Buffer.from(message(type, disposition), 'latin1');
    // The bytes that came; a text result gives raw E9 as the text that windows-1252 reads, the rest as they are.
    const shapes = {
      'a gap, 7-bit': shape(`attachment; filename*1=${A}; filename*3=c`),
      'a gap, raw E9': shape(`attachment; filename*1=${half}\xe9${half}; filename*3=c`),
      'a gap, UTF-8': shape(`attachment; filename*1=${half}\xc3\xa9${half}; filename*3=c`),
      'a gap, folded, raw E9': shape(`attachment;\r\n filename*1=${A}\xe9;\r\n filename*3=c`),
      'a gap, UTF-8 in another parameter': shape(`attachment; filename*1=${A}; filename*3=c; x=\xc3\xa9`),
      'a gap in the name': shape('attachment', `application/octet-stream; name*1=${A}; name*3=c`),
      'a short gap': shape('attachment; filename*1=b.txt; filename*3=c'),
      'a short piece of an unknown charset': shape("attachment; filename*0*=x-nope''a%E9"),
      // What must still hold on every path.
      'a quoted name': shape('attachment; filename="report.pdf"'),
      'a sequence of 400': shape(`attachment; filename*0=${'a'.repeat(400)}; filename*1=b.txt`),
      'a line of 998': shape(`attachment; filename*1=${'a'.repeat(998 - 'Content-Disposition: attachment; filename*1='.length - 16)}; filename*3=c`),
    };
    const asText = (bytes) => Buffer.from(bytes.toString('utf8').includes('\ufffd') ? bytes.toString('latin1') : bytes.toString('utf8'), 'utf8');
    const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    const stored = () => ['new', 'cur'].flatMap((sub) => {
      const at = path.join(dovecot.maildir('anna'), sub);
      return fs.existsSync(at) ? fs.readdirSync(at).map((name) => path.join(at, name)) : [];
    });
    // POP3 loads each message through Dovecot, once for CopyMail and once for FetchEmail.
    const names = Object.keys(shapes);
    // The last holds a path, which POP3's loaders still take from the name, and from it alone.
    pop.deliver('anna', [...names.map((name) => shapes[name]), shape('attachment; filename="dir/evil.txt"; x=1')]);
    const mm = Object.assign(new quorvan.MailMan(), { MailHost: '127.0.0.1', MailPort: pop.port, PopUsername: 'anna', PopPassword: popUsers.anna });
    const copied = succeeds(mm, mm.CopyMail());
    const uidls = succeeds(mm, mm.GetUidls());
    for (const e of [copied.GetEmail(names.length), mm.FetchEmail(uidls.GetString(names.length))]) {
      assert.equal(e.GetAttachmentFilename(0), 'evil.txt');
      assert.match(e.GetMime(), /Content-Disposition: attachment; filename="?evil\.txt"?; x=1\r\n/);
    }
    const byPop = {};
    names.forEach((name, i) => { byPop[name] = { CopyMail: copied.GetEmail(i), FetchEmail: succeeds(mm, mm.FetchEmail(uidls.GetString(i))) }; });
    const bytesLoad = (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; };
    const emailLoaders = {
      SetFromMimeBytes: (bytes) => bytesLoad(bytes),
      LoadEml: (bytes) => { fs.writeFileSync(folder.path('in.eml'), bytes); const e = new quorvan.Email(); succeeds(e, e.LoadEml(folder.path('in.eml'))); return e; },
      'GetXml, LoadXmlString': (bytes) => { const e = bytesLoad(bytes); const again = new quorvan.Email(); succeeds(again, again.LoadXmlString(succeeds(e, e.GetXml()))); return again; },
      'SaveXml, LoadXml': (bytes) => {
        const e = bytesLoad(bytes); succeeds(e, e.SaveXml(folder.path('e.xml')));
        const again = new quorvan.Email(); succeeds(again, again.LoadXml(folder.path('e.xml'))); return again;
      },
      'EmailBundle GetXml, LoadXmlString': (bytes) => {
        const b = new quorvan.EmailBundle(); succeeds(b, b.AddEmail(bytesLoad(bytes)));
        const again = new quorvan.EmailBundle(); succeeds(again, again.LoadXmlString(succeeds(b, b.GetXml()))); return again.GetEmail(0);
      },
      'SetAttachmentCharset': (bytes) => { const e = bytesLoad(bytes); succeeds(e, e.SetAttachmentCharset(0, 'utf-8')); return e; },
      'MailMan.CopyMail': (bytes, name) => byPop[name].CopyMail,
      'MailMan.FetchEmail': (bytes, name) => byPop[name].FetchEmail,
    };
    const mimeLoad = (bytes) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(bytes)); return m; };
    const mimeLoaders = {
      LoadMimeBytes: mimeLoad,
      'GetXml, LoadXml': (bytes) => { const m = mimeLoad(bytes); const again = new quorvan.Mime(); succeeds(again, again.LoadXml(succeeds(m, m.GetXml()))); return again; },
      // Each setter changes another parameter of the attachment, or its type.
      Charset: (bytes) => { const m = mimeLoad(bytes); m.GetPart(1).Charset = 'utf-8'; return m; },
      ContentType: (bytes) => { const m = mimeLoad(bytes); m.GetPart(1).ContentType = 'application/pdf'; return m; },
      Disposition: (bytes) => { const m = mimeLoad(bytes); m.GetPart(1).Disposition = 'inline'; return m; },
    };
    const outs = [];
    const wrong = [];
    for (const [name, bytes] of Object.entries(shapes)) {
      outs.push([name, 'as it came', bytes, bytes], [name, 'as it came, text', asText(bytes), bytes]);
      const add = (row, out, text) => {
        if (out == null || out.length === 0) wrong.push(`${name}, ${row}: failed`);
        else outs.push([name, row, Buffer.from(out), text]);
      };
      // The XML form holds text: what it gives is that text. A setter of another parameter keeps the bytes.
      const holdsText = (loader) => /Xml/.test(loader);
      for (const [loader, load] of Object.entries(emailLoaders)) {
        const e = load(bytes, name);
        add(`${loader}, GetMime`, e.GetMime(), true);
        add(`${loader}, GetMimeBinary`, e.GetMimeBinary(), holdsText(loader));
        add(`${loader}, SaveEml`, e.SaveEml(folder.path('o.eml')) ? fs.readFileSync(folder.path('o.eml')) : null, holdsText(loader));
        const forward = e.CreateForward();
        add(`${loader}, CreateForward, GetMimeBinary`, forward && forward.GetMimeBinary(), holdsText(loader));
        const before = new Set(stored());
        const appended = imap.AppendMail('INBOX', e);
        const added = stored().filter((file) => !before.has(file));
        // Dovecot keeps the message in LF lines.
        add(`${loader}, Imap.AppendMail`, appended && added.length === 1 ? Buffer.from(fs.readFileSync(added[0], 'latin1').replace(/\r?\n/g, '\r\n'), 'latin1') : null, holdsText(loader));
      }
      for (const [loader, load] of Object.entries(mimeLoaders)) {
        const m = load(bytes);
        add(`Mime ${loader}, GetMime`, m.GetMime(), true);
        add(`Mime ${loader}, GetMimeBytes`, m.GetMimeBytes(), holdsText(loader));
      }
    }
    // Each is read as the message that came, its bytes or its text: the file name and the name, by both
    // Python readers; the setters change what they name alone.
    const read = python(`
import email, email.policy, email.utils, base64
out = []
for b in data:
    r = []
    for pol in (email.policy.compat32, email.policy.default):
        p = [q for q in email.message_from_bytes(base64.b64decode(b), policy=pol).walk() if q.get('content-disposition')][-1]
        g = lambda k, h: (lambda v: email.utils.collapse_rfc2231_value(v) if v is not None else None)(p.get_param(k, header=h))
        r.append([g('filename', 'content-disposition'), g('name', 'content-type'), g('x', 'content-disposition')])
    out.append(r)
print(json.dumps(out))`, outs.map(([, , bytes]) => bytes.toString('base64')));
    const came = {};
    outs.forEach(([name, row, , text], i) => {
      if (row.startsWith('as it came')) { came[`${name}${row.endsWith('text') ? ', text' : ''}`] = JSON.stringify(read[i]); return; }
      const want = came[`${name}${text ? ', text' : ''}`];
      if (JSON.stringify(read[i]) !== want) wrong.push(`${name}, ${row}: read ${JSON.stringify(read[i]).replace(/(.)\1{9,}/g, (s, c) => `<${s.length} ${c}>`)}`);
    });
    imap.Disconnect();
    assert.deepEqual(wrong, []);
  } finally {
    await dovecot.stop();
    await pop.stop();
  }
});

test('a caller\'s pieces that no line holds have no XML form either, so that no reload of one writes them', () => {
  const { tempFolder } = require('../support');
  const folder = tempFolder();
  const A = 'a'.repeat(1000);
  for (const disposition of [`attachment; filename*1=${A}; filename*3=c`, `attachment; filename*0=${A}; filename*0=b`,
    `attachment; filename*0*=x-nope''${A}%E9; filename*1=b`]) {
    const e = new quorvan.Email(); e.From = 'a@example.test'; e.AddTo('', 'b@example.test'); e.Subject = 's'; e.Body = 'x';
    e.AddStringAttachment('x.txt', 'd');
    succeeds(e, e.AddAttachmentHeader(0, 'Content-Disposition', disposition));
    const m = new quorvan.Mime(); m.SetBodyFromPlainText('x'); succeeds(m, m.SetHeaderField('Content-Disposition', disposition));
    for (const [what, object, out] of [
      ['Email.GetXml', e, () => e.GetXml()], ['Email.SaveXml', e, () => e.SaveXml(folder.path('e.xml')) || null],
      ['Email.GetMime', e, () => e.GetMime()], ['Mime.GetXml', m, () => m.GetXml()],
      ['Mime.SaveXml', m, () => m.SaveXml(folder.path('m.xml')) || null], ['Mime.GetMime', m, () => m.GetMime()]]) {
      assert.equal(out(), null, `${what}: ${disposition.slice(0, 24)}`);
      assert.match(object.LastErrorText, /numbered piece of a parameter passes 998/, what);
    }
    assert.ok(!fs.existsSync(folder.path('e.xml')) && !fs.existsSync(folder.path('m.xml')));
  }
});

// Received RFC 2231 pieces of 8-bit bytes that a setter of another parameter keeps go in the bytes that came,
// where the part names no charset, as the field not set does: made again as UTF-8 they would read as two
// characters more at compat32, and as other text at every reader that takes 8-bit headers as they come.
test('received pieces of 8-bit bytes kept by a setter of another parameter keep their bytes, as Python read them', () => {
  const part = (fields) => `Content-Type: application/octet-stream${fields[0]}\r\nContent-Disposition: attachment${fields[1]}\r\n\r\nx\r\n`;
  const pieces = (name) => `;\r\n ${name}*1="caf\xE9";\r\n ${name}*3="zz"`;
  const shapes = { 'Content-Disposition': part(['', pieces('filename')]), 'Content-Type': part([pieces('name'), '']) };
  const mime = (text, edit) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(Buffer.from(`MIME-Version: 1.0\r\n${text}`, 'latin1')));
    edit(m);
    return Buffer.from(m.GetMimeBytes());
  };
  const setters = {
    'Mime.Disposition': (text) => mime(text, (m) => { m.Disposition = 'inline'; }),
    'Mime.ContentType': (text) => mime(text, (m) => { m.ContentType = 'application/x-other'; }),
    'Mime.SetHeaderField Content-Type': (text) => mime(text, (m) => succeeds(m, m.SetHeaderField('Content-Type', m.GetHeaderField('Content-Type')))),
    'Mime.SetHeaderField Content-Disposition': (text) => mime(text, (m) => succeeds(m, m.SetHeaderField('Content-Disposition', 'inline' + m.GetHeaderField('Content-Disposition').slice('attachment'.length)))),
    'Email.SetAttachmentDisposition': (text) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(Buffer.from(`${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b1\r\n${text}--b1--\r\n`, 'latin1')));
      succeeds(e, e.SetAttachmentDisposition(0, 'inline'));
      return e.GetMimeBinary();
    },
  };
  const rows = [];
  for (const [shape, text] of Object.entries(shapes)) {
    for (const [setter, write] of Object.entries(setters)) rows.push([`${shape} ${setter}`, write(text)]);
  }
  const read = python(`
import base64, email, email.policy
out = []
for b64 in data:
    m = email.message_from_bytes(base64.b64decode(b64), policy=email.policy.compat32)
    p = [q for q in m.walk() if not q.is_multipart()][-1]
    out.append([p.get_filename(), p.get_param('name')])
print(json.dumps(out))`, rows.map(([, bytes]) => bytes.toString('base64')));
  rows.forEach(([row, bytes], i) => {
    assert.ok(bytes.includes(Buffer.from('caf\xE9', 'latin1')), row);
    assert.equal(read[i][row.startsWith('Content-Type') ? 1 : 0], 'caf\uFFFDzz', row);
  });
});
