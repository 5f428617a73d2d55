'use strict';

// Email against Python's email package and openssl's S/MIME commands.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { fails, python, quorvan, run, succeeds, tempFolder } = require('../support');
const { makeRoot } = require('../support/certificates');

const folder = tempFolder();
const pythonEmail = path.join(__dirname, 'python_email.py');
const root = makeRoot();
const [alice, bob] = ['Alice', 'Bob'].map((name) =>
  root.issue(`/CN=${name}`, { key: 'rsa', san: `email:${name.toLowerCase()}@example.com` }),
);

let count = 0;
const file = (content) => folder.write(`in-${++count}`, content);

// What Python's email package reads in a message: the header fields asked for, and each part.
function pythonReads(mime, fields = []) {
  return python(
    `
import email, email.policy
m = email.message_from_bytes(data['mime'].encode('latin-1'), policy=email.policy.default)
parts = [{'type': p.get_content_type(), 'name': p.get_filename(),
          'body': p.get_content() if p.get_content_maintype() == 'text' else (p.get_payload(decode=True) or b'').hex()}
         for p in m.walk() if not p.is_multipart()]
print(json.dumps({'fields': {f: m[f] for f in data['fields']}, 'parts': parts}))`,
    { mime: Buffer.from(mime).toString('latin1'), fields },
  );
}

// The display name and address of each mailbox that Python's email reads in the fields.
function pythonAddresses(mime, fields) {
  return python(
    `
import email, email.policy
m = email.message_from_bytes(data['mime'].encode('latin-1'), policy=email.policy.default)
print(json.dumps({f: [[a.display_name, a.addr_spec] for a in m[f].addresses] for f in data['fields']}))`,
    { mime, fields },
  );
}

function loaded(mime, setup = () => {}) {
  const email = new quorvan.Email();
  setup(email);
  succeeds(email, email.SetFromMimeBytes(Buffer.from(mime)));
  return email;
}

function composed() {
  const email = new quorvan.Email();
  email.Subject = 'Grüße — ünïcode subject';
  email.From = 'Zoë <zoe@example.org>';
  succeeds(email, email.AddTo('Doe, Jane', 'jane@example.org'));
  succeeds(email, email.AddCC('', 'carl@example.net'));
  succeeds(email, email.AddBcc('Hidden', 'hidden@example.net'));
  email.Body = 'Plain text: Größe\n';
  succeeds(email, email.AddHtmlAlternativeBody('<p>Привет</p>'));
  succeeds(email, email.AddDataAttachment('Übersicht 2026.bin', Buffer.from([0, 1, 2, 255, 13, 10])));
  return email;
}

test('what is composed in any order reads back in Python', () => {
  const email = composed();
  const read = pythonReads(email.GetMimeBinary(), ['Subject', 'To', 'Cc', 'Bcc', 'From']);
  assert.equal(read.fields.Subject, 'Grüße — ünïcode subject');
  assert.equal(read.fields.From, 'Zoë <zoe@example.org>');
  assert.match(read.fields.To, /"Doe, Jane" <jane@example.org>/);
  assert.equal(read.fields.Cc, 'carl@example.net');
  assert.equal(read.fields.Bcc, null);
  const byType = Object.fromEntries(read.parts.map((part) => [part.type, part]));
  assert.equal(byType['text/plain'].body.trim(), 'Plain text: Größe');
  assert.match(byType['text/html'].body, /<p>Привет<\/p>/);
  assert.equal(byType['application/octet-stream'].name, 'Übersicht 2026.bin');
  assert.equal(byType['application/octet-stream'].body, '000102ff0d0a');
});

test('a message that Python composes is read part by part', () => {
  const eml = folder.path('python.eml');
  run('/usr/bin/python3', [pythonEmail, 'compose', eml]);
  const email = new quorvan.Email();
  succeeds(email, email.LoadEml(eml));
  assert.match(email.Subject, /^Größenordnung — lange Zeile/);
  assert.equal(email.FromName, 'Zoë Ångström');
  assert.equal(email.NumTo, 2);
  assert.equal(email.GetToName(0), 'Doe, Jane');
  assert.equal(email.GetToAddr(1), 'bob@example.net');
  assert.match(email.GetPlainTextBody(), /^Hello, plain world\./);
  const names = Array.from({ length: email.NumAttachments }, (_, i) => email.GetAttachmentFilename(i));
  assert.ok(names.includes('Übersicht der Jahresergebnisse für das Geschäftsjahr 2026 (endgültig).bin'), names);
  const binary = email.GetAttachmentData(names.indexOf(names.find((name) => name.endsWith('.bin'))));
  assert.equal(binary.length, 5023);
  assert.ok(binary.subarray(5000).equals(Buffer.from('\r\n--not a delimiter\r\n\x00\x00', 'latin1')));
  const latin = names.indexOf('café.txt');
  assert.equal(email.GetAttachmentData(latin).toString('latin1'), 'Café crème, naïve façade\r\n');
});

test('parameters in their RFC 2231 forms are read as Python reads them', () => {
  const mime = [
    'From: a@example.org', 'To: b@example.org', 'Subject: parameters', 'MIME-Version: 1.0',
    "Content-Type: multipart/mixed; boundary*=us-ascii''XYZ", '',
    '--XYZ', "Content-Type: text/plain; charset*=us-ascii'en'iso-8859-1", '', 'caf\xe9 cr\xe8me', '',
    '--XYZ', "Content-Type: application/octet-stream; name*0*=utf-8''%E2%82%AC; name*1=\" 1%.bin\"",
    'Content-Transfer-Encoding: base64', '', 'AAEC', '',
    '--XYZ', 'Content-Type: application/pdf',
    "Content-Disposition: attachment; filename*1*=%20report.pdf; filename*0*=UTF-8'de'%C3%9Cbersicht",
    'Content-Transfer-Encoding: base64', '', 'JVBERi0=', '',
    '--XYZ--', '',
  ].join('\r\n');
  const read = pythonReads(Buffer.from(mime, 'latin1'));
  assert.deepEqual(read.parts.map((part) => part.name), [null, '€ 1%.bin', 'Übersicht report.pdf']);

  const email = loaded(Buffer.from(mime, 'latin1'));
  assert.equal(email.GetPlainTextBody().trim(), read.parts[0].body.trim());
  assert.equal(email.NumAttachments, 2);
  for (const index of [0, 1]) {
    assert.equal(email.GetAttachmentFilename(index), read.parts[index + 1].name);
    assert.equal(email.GetAttachmentData(index).toString('hex'), read.parts[index + 1].body);
  }
  const parts = new quorvan.Mime();
  succeeds(parts, parts.LoadMimeBytes(Buffer.from(mime, 'latin1')));
  assert.equal(parts.NumParts, 3);
  assert.equal(parts.Boundary, 'XYZ');
  assert.equal(parts.GetPart(2).Filename, 'Übersicht report.pdf');
  assert.equal(parts.GetHeaderFieldAttribute('Content-Type', 'boundary'), 'XYZ');
});

test('groups give their members, and comments are no part of an address, as in Python', () => {
  // RFC 5322, Appendix A.1.3, A.5 and A.6.3.
  const fields = {
    From: 'Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>',
    To: 'A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;, John Doe <jdoe@machine(comment).  example>',
    Cc: 'Undisclosed recipients:;',
    Bcc: '(Empty list)(start)Hidden recipients  :(nobody(that I know))  ;, Mary Smith <mary@x.test>',
  };
  const mime = `${Object.entries(fields).map(([name, value]) => `${name}: ${value}\r\n`).join('')}Subject: groups\r\n\r\nbody\r\n`;
  const python = pythonAddresses(mime, Object.keys(fields));
  const email = loaded(mime);
  // Our names keep their comments; Python's leave them out.
  const withoutComments = (name) => name.replace(/\s*\((?:\\.|[^()\\])*\)/g, '');
  const ours = {
    From: [[email.FromName, email.FromAddress]],
    To: Array.from({ length: email.NumTo }, (_, i) => [email.GetToName(i), email.GetToAddr(i)]),
    Cc: Array.from({ length: email.NumCC }, (_, i) => [email.GetCcName(i), email.GetCcAddr(i)]),
    Bcc: Array.from({ length: email.NumBcc }, (_, i) => [email.GetBccName(i), email.GetBccAddr(i)]),
  };
  for (const name of Object.keys(fields)) {
    assert.deepEqual(ours[name].map(([display, address]) => [withoutComments(display), address]), python[name], name);
  }
  assert.equal(email.NumCC, 0);
  // A loaded group is written back as it came.
  assert.match(email.GetMime(), /^To: A Group:Ed Jones <c@a\.test>,joe@where\.test,/m);
});

test('AddMultipleTo, AddMultipleCC and AddMultipleBcc read a comment after an address as its name, as AddTo does', () => {
  const members = [
    ['AddMultipleTo', 'To', (e, i) => e.GetToName(i), (e, i) => e.GetToAddr(i)],
    ['AddMultipleCC', 'Cc', (e, i) => e.GetCcName(i), (e, i) => e.GetCcAddr(i)],
    ['AddMultipleBcc', null, (e, i) => e.GetBccName(i), (e, i) => e.GetBccAddr(i)],
  ];
  const expected = [['Carl', 'carl@example.test'], ['Bob', 'bob@example.test'], ['', 'dan@example.test']];
  for (const [member, field, nameOf, addressOf] of members) {
    const email = Object.assign(new quorvan.Email(), { From: 'ann@example.test', Subject: 's', Body: 'b' });
    succeeds(email, email[member]('carl@example.test (Carl), Bob <bob@example.test>, dan@example.test'));
    assert.deepEqual(expected.map((_, i) => [nameOf(email, i), addressOf(email, i)]), expected, member);
    if (field) assert.deepEqual(pythonAddresses(email.GetMime(), [field])[field], expected, member);
  }
});

test('a refused AddHeaderField2 leaves the message as it was; an accepted one chooses the charset its text needs', () => {
  const header = (email) => email.GetMime().split('\r\n\r\n')[0].replace(/^(Date|Message-ID):.*\r\n/gim, '');
  const made = () => {
    const email = Object.assign(new quorvan.Email(), { From: 'ann@example.test', Subject: 's', Body: 'b' });
    email.AddHeaderField('Return-Path', '<held@example.test>');
    return email;
  };
  for (const field of ['Return-Path', 'QVX-Bounce-Address', 'Cc', 'Sender', 'Errors-To']) {
    const email = made();
    const before = header(email);
    email.AddHeaderField2(field, 'a\u0085b@example.test');
    assert.equal(email.LastMethodSuccess, false, field);
    assert.equal(header(email), before, field);
    assert.equal(email.Charset, 'us-ascii', field);
  }
  const email = made();
  succeeds(email, email.AddHeaderField2('X-Test', 'café'));
  assert.equal(email.Charset, 'iso-8859-1');
  assert.equal(pythonReads(email.GetMime(), ['X-Test']).fields['X-Test'], 'café');
});

test('a Return-Path is written in angle brackets whatever the charset of the message', () => {
  const rows = [
    ['nothing else', '<held@example.test>', () => {}],
    ['Charset iso-8859-1', '<held@example.test>', (e) => { e.Charset = 'iso-8859-1'; }],
    ['Charset utf-8', '<held@example.test>', (e) => { e.Charset = 'utf-8'; }],
    ['Charset shift_jis', '<held@example.test>', (e) => { e.Charset = 'shift_jis'; }],
    ['an 8-bit field added', '<held@example.test>', (e) => succeeds(e, e.AddHeaderField2('X-Test', 'café'))],
    ['an address beyond ASCII', '<jörg@example.test>', (e) => { e.Charset = 'utf-8'; }],
  ];
  for (const [label, path, change] of rows) {
    const email = Object.assign(new quorvan.Email(), { From: 'ann@example.test', Subject: 's', Body: 'b' });
    succeeds(email, email.AddHeaderField('Return-Path', path.slice(1, -1)));
    change(email);
    const mime = email.GetMime();
    assert.match(mime, new RegExp(`^Return-Path: ${path}\r$`, 'm'), label);
    assert.equal(pythonReads(mime, ['Return-Path']).fields['Return-Path'], path, label);
    assert.equal(email.GetHeaderField('Return-Path'), path, label);
  }
});

// The decoded bytes and charset of every part that Python's email calls an attachment or names a file.
function pythonAttachments(mime) {
  return python(
    `
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps({p.get_filename(): [(p.get_payload(decode=True) or b'').hex(), p.get_content_charset()]
                  for p in m.walk() if p.get_filename()}))`,
    Buffer.from(mime).toString('latin1'),
  );
}

test('text attachments in other charsets keep their bytes through loading, saving and the XML form', () => {
  const eml = folder.path('python-latin.eml');
  run('/usr/bin/python3', [pythonEmail, 'compose', eml]);
  const latin1 = Buffer.from('Café crème, naïve façade\r\n', 'latin1').toString('hex');
  const sent = pythonAttachments(fs.readFileSync(eml));
  assert.deepEqual(sent['café.txt'], [latin1, 'iso-8859-1']);

  // Attachments without a disposition, or inline with a name, count as well.
  const extra = [
    'Content-Type: text/plain; charset=windows-1251; name="cyr.txt"\r\nContent-Transfer-Encoding: base64\r\n\r\n' +
      Buffer.from([0xcf, 0xf0, 0xe8, 0xe2, 0xe5, 0xf2]).toString('base64'),
    'Content-Type: text/plain; name="bare.txt"\r\nContent-Disposition: inline; filename="bare.txt"\r\n\r\nna\xefve',
  ];
  const message = Buffer.concat([
    Buffer.from('Subject: charsets\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nGrüße\r\n'),
    Buffer.from(extra.map((part) => `--b\r\n${part}\r\n`).join('') + '--b--\r\n', 'latin1'),
  ]);
  const expected = pythonAttachments(message);

  for (const [name, mime, wanted] of [
    ['python', fs.readFileSync(eml), sent],
    ['hand-made', message, expected],
  ]) {
    const email = loaded(mime);
    const names = Array.from({ length: email.NumAttachments }, (_, i) => email.GetAttachmentFilename(i));
    for (const [file, [hex]] of Object.entries(wanted)) {
      assert.equal(email.GetAttachmentData(names.indexOf(file)).toString('hex'), hex, `${name}: ${file}`);
    }
    const directory = folder.path(`saved-${name}`);
    fs.mkdirSync(directory);
    succeeds(email, email.SaveAllAttachments(directory));
    const fromXml = new quorvan.Email();
    succeeds(fromXml, fromXml.SetFromXmlText(email.GetXml()));
    for (const copy of [email, loaded(email.GetMimeBinary()), fromXml]) {
      const again = pythonAttachments(copy.GetMimeBinary());
      for (const file of ['café.txt', 'cyr.txt', 'bare.txt'].filter((f) => f in wanted)) {
        assert.deepEqual(again[file], wanted[file], `${name}: ${file}`);
        assert.equal(fs.readFileSync(path.join(directory, file)).toString('hex'), wanted[file][0], `${name}: ${file}`);
      }
    }
  }
  // munpack, a second reader, saves the base64 one as it came.
  const unpacked = folder.path('munpack');
  fs.mkdirSync(unpacked);
  const written = path.join(unpacked, 'message.eml');
  fs.writeFileSync(written, loaded(message).GetMimeBinary());
  run('munpack', ['-q', '-C', unpacked, written]);
  assert.equal(fs.readFileSync(path.join(unpacked, 'cyr.txt')).toString('hex'), expected['cyr.txt'][0]);

  // The text of such an attachment, read as a body, is still Unicode.
  const single = loaded(
    Buffer.from(
      'Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\nContent-Type: text/plain; charset=iso-8859-1\r\n' +
        'Content-Disposition: inline; filename=x.txt\r\n\r\ncaf\xe9',
      'latin1',
    ),
  );
  assert.equal(single.GetPlainTextBody(), 'café');
  // Quoted in a forward, it becomes text in one charset.
  const forwarded = pythonReads(single.CreateForward().GetMimeBinary());
  assert.match(forwarded.parts[0].body, /^-----Original Message-----\r?\n[^]*Subject: Grüße\r?\n\r?\ncafé$/);
});

test('the XML form keeps blind copies, and a UTF-16 EML file loads', () => {
  const email = composed();
  const copy = new quorvan.Email();
  succeeds(copy, copy.SetFromXmlText(email.GetXml()));
  assert.equal(copy.GetBccAddr(0), 'hidden@example.net');
  assert.equal(copy.Subject, email.Subject);
  assert.equal(copy.GetAttachmentData(0).toString('hex'), '000102ff0d0a');

  const utf16 = folder.write('utf16.eml', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(email.GetMime(), 'utf16le')]));
  const fromFile = new quorvan.Email();
  succeeds(fromFile, fromFile.LoadEml(utf16));
  assert.equal(fromFile.Subject, email.Subject);
});

test('a failed load leaves the message, and a loaded Buffer is not changed', () => {
  const email = composed();
  fails(email, email.LoadEml(folder.path('missing.eml')));
  fails(email, email.SetFromXmlText('<not xml'));
  assert.equal(email.Subject, 'Grüße — ünïcode subject');

  const mime = Buffer.from('Subject: x\r\nContent-Type: text/plain\r\n\r\nbody\r\n.\r\n');
  const before = Buffer.from(mime);
  loaded(mime);
  assert.ok(mime.equals(before));
});

test('attachments are saved inside the directory whatever their names say', () => {
  const hostile = [
    'Content-Type: multipart/mixed; boundary=b',
    '',
    ...['../../escape.txt', '..\\..\\back.txt', '/etc/abs.txt', '..'].flatMap((name) => [
      '--b',
      `Content-Type: text/plain; name="${name}"`,
      `Content-Disposition: attachment; filename="${name}"`,
      '',
      `from ${name}`,
    ]),
    '--b--',
    '',
  ].join('\r\n');
  const email = loaded(hostile);
  const directory = folder.path('saved', 'inner');
  fs.mkdirSync(directory, { recursive: true });
  succeeds(email, email.SaveAllAttachments(directory));
  assert.deepEqual(fs.readdirSync(directory).sort(), ['abs.txt', 'attach4.dat', 'back.txt', 'escape.txt']);
  assert.deepEqual(fs.readdirSync(folder.path('saved')), ['inner']);
});

test('attachments named by a URL are saved under the type\'s name or a generated one; uuencoded ones as the file', () => {
  const part = (disposition, type, body) =>
    `--b\r\nContent-Type: ${type}\r\nContent-Transfer-Encoding: base64\r\n` +
    `Content-Disposition: ${disposition}\r\n\r\n${body}\r\n`;
  const mime = [
    'Content-Type: multipart/mixed; boundary="b"\r\n',
    'text\r\n',
    part('attachment; filename="https://example.com/pics/logo.png"', 'image/png; name="logo.png"', 'AAEC'),
    part('attachment; filename="http://example.com/get?id=7"', 'application/octet-stream', 'AwQF'),
    '--b--\r\n',
  ].join('\r\n');
  const email = loaded(mime);
  // An attachment whose bytes are a uuencoded block (Python's binascii makes its line), marked so.
  const uu = python(`import binascii\nprint(json.dumps(binascii.b2a_uu(b'uu text').decode()))`, {});
  email.AddDataAttachment('inner.uu', Buffer.from(`begin 644 inner.txt\r\n${uu}\`\r\nend\r\n`));
  email.AddAttachmentHeader(2, 'Content-Transfer-Encoding', 'uuencode');
  const directory = folder.path('url-names');
  succeeds(email, email.SaveAllAttachments(directory));
  assert.match(email.LastErrorText, /Was UU encoded/);
  const saved = fs.readdirSync(directory).sort();
  assert.equal(saved.length, 3);
  assert.match(saved[0], /^attachment_[A-Z0-9]{4}\.dat$/);
  assert.deepEqual(saved.slice(1), ['inner.uu', 'logo.png']);
  assert.equal(fs.readFileSync(path.join(directory, saved[0])).toString('hex'), '030405');
  assert.equal(fs.readFileSync(path.join(directory, 'logo.png')).toString('hex'), '000102');
  assert.equal(fs.readFileSync(path.join(directory, 'inner.uu'), 'latin1'), 'uu text');
});

test('recipients, paths and body types that say nothing are refused with the reason', () => {
  const email = new quorvan.Email();
  const cases = [
    [() => email.AddTo('Name', '  '), 'No Email Address was provided'],
    [() => email.AddCC('Name', ''), 'No Email Address was provided'],
    [() => email.AddBcc('Name', '\t'), 'No Email Address was provided'],
    [() => email.AddMultipleTo('  '), 'No email addresses.'],
    [() => email.AddMultipleCC(';;'), 'No valid email addresses found.'],
    [() => email.SaveEml(' '), 'The filename parameter is missing'],
    [() => email.SaveXml(''), 'The filename parameter is missing'],
    [() => email.SaveEml(folder.path('missing-dir', 'x.eml')), 'Failed to create EML file.'],
    [() => email.AddFileAttachment(folder.path('missing.bin')), 'Failed to add file attachment'],
  ];
  for (const [call, reason] of cases) fails(email, call(), reason);
  assert.equal(email.NumTo + email.NumCC + email.NumBcc, 0);
  succeeds(email, email.AddMultipleTo('a@example.com; B <b@example.com>'));
  assert.deepEqual([email.GetToAddr(0), email.GetToAddr(1), email.GetToName(1)], ['a@example.com', 'b@example.com', 'B']);

  email.SetTextBody('<p>hi</p>', ' text/HTML; charset=utf-8 ');
  assert.equal(email.HasHtmlBody(), true);
  assert.equal(email.GetHtmlBody(), '<p>hi</p>');
  email.SetTextBody('plain', '');
  assert.match(email.LastErrorText, /Using default text\/plain content-type\./);
  assert.equal(email.GetPlainTextBody(), 'plain');
});

test('line breaks cannot add header fields', () => {
  const email = new quorvan.Email();
  assert.throws(() => { email.Subject = 'one\r\nBcc: victim@example.com'; }, RangeError);
  email.AddHeaderField('X-Note', 'a\r\nX-Injected: yes');
  assert.equal(email.LastMethodSuccess, false);
  email.AddHeaderField('Bad\r\nName', 'v');
  assert.equal(email.LastMethodSuccess, false);
  fails(email, email.AddTo('Eve\r\nBcc: x@example.com', 'eve@example.com'), 'The name holds a CR or LF');
  succeeds(email, email.AddTo('Eve', 'eve@example.com'));
  const read = pythonReads(email.GetMimeBinary(), ['Bcc', 'X-Injected', 'Subject']);
  assert.equal(read.fields.Bcc, null);
  assert.equal(read.fields['X-Injected'], null);
});

// RFC 5322, section 3.6.8: a field name is printable US-ASCII but ':'. Any other byte ends the header for
// Python's email, and every later field would be read as body text.
test('a field name outside printable US-ASCII is refused by every member that takes one; a received one is kept', () => {
  const start = () => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 's', From: 'ann@example.com', Body: 'body text' });
    succeeds(email, email.AddStringAttachment('a.txt', 'att'));
    email.AddRelatedString('b.txt', 'hi', 'utf-8');
    const mime = new quorvan.Mime();
    succeeds(mime, mime.SetBodyFromPlainText('body text'));
    return { email, mime };
  };
  const members = [
    ['Email.AddHeaderField', ({ email }, name) => [email, email.AddHeaderField(name, 'v')]],
    ['Email.AddHeaderField2', ({ email }, name) => [email, email.AddHeaderField2(name, 'v')]],
    ['Email.AddAttachmentHeader', ({ email }, name) => [email, email.AddAttachmentHeader(0, name, 'v')]],
    ['Email.AddRelatedHeader', ({ email }, name) => [email, email.AddRelatedHeader(0, name, 'v')]],
    ['Mime.SetHeaderField', ({ mime }, name) => [mime, mime.SetHeaderField(name, 'v')]],
    ['Mime.AddHeaderField', ({ mime }, name) => [mime, mime.AddHeaderField(name, 'v')]],
  ];
  for (const name of ['X-Name-é', 'X-日本', 'X-A\tB', 'X-A\x01B', 'X-A\x7fB', 'X-A\u00a0B']) {
    for (const [member, add] of members) {
      const objects = start();
      const before = [objects.email.GetMime(), objects.mime.GetMime()];
      const [target, result] = add(objects, name);
      const row = `${member} ${JSON.stringify(name)}`;
      if (result !== undefined) assert.equal(result, false, row);
      fails(target, false, 'A header field name holds a character other than printable US-ASCII');
      assert.deepEqual([objects.email.GetMime(), objects.mime.GetMime()], before, row);
    }
  }
  // Ordinary names, a blank and quotes made '-' as before, and the fields after them read as fields.
  const { email, mime } = start();
  for (const [name, value] of [['X-Plain', 'p'], ['X-A B', 'b'], ['X-"q"', 'q'], ['X-After', 'after']]) {
    email.AddHeaderField(name, value);
    assert.equal(email.LastMethodSuccess, true, name);
    succeeds(mime, mime.AddHeaderField(name, value));
  }
  // A received message's fields are read and written as they came.
  const received = new quorvan.Email();
  succeeds(received, received.SetFromMimeText('From: ann@example.com\r\nX-Name-é: v\r\nSubject: s\r\n\r\nbody text\r\n'));
  assert.match(received.GetMime(), /\r\nX-Name-é: v\r\n/);
  const read = python(`
import email, email.policy
out = []
for text in data:
    m = email.message_from_bytes(text.encode('utf-8'), policy=email.policy.default)
    out.append([m['X-Plain'], m['X-A-B'], m['X--q-'], m['X-After'], m.defects])
print(json.dumps(out, default=str))`, [email.GetMime(), mime.GetMime()]);
  assert.deepEqual(read, [['p', 'b', 'q', 'after', []], ['p', 'b', 'q', 'after', []]]);
});

test('AddHeaderField2 keeps fields of the same name, and PrependHeaders puts it first', () => {
  const email = new quorvan.Email();
  email.Subject = 'fields';
  email.AddHeaderField('X-Tag', 'one');
  email.AddHeaderField('X-Tag', 'two');
  email.AddHeaderField2('X-Tag', 'three');
  assert.equal(email.LastMethodSuccess, true);
  email.AddHeaderField2('X-Tag', 'fünf\r\nX-Injected: yes');
  assert.equal(email.LastMethodSuccess, false);
  email.PrependHeaders = true;
  email.AddHeaderField2('X-First', 'front');
  email.AddHeaderField2('From', 'Bare Name');
  email.AddHeaderField2(' ', 'v');
  assert.equal(email.LastMethodSuccess, false);
  assert.equal(email.FromName, '');
  const read = python(
    `
import email, email.policy
m = email.message_from_bytes(data['mime'].encode('latin-1'), policy=email.policy.default)
print(json.dumps({'first': m.keys()[0], 'tags': [str(v) for v in m.get_all('X-Tag')],
                  'injected': m['X-Injected']}))`,
    { mime: email.GetMimeBinary().toString('latin1') },
  );
  assert.deepEqual(read, { first: 'X-First', tags: ['two', 'three'], injected: null });
});

test('header fields by index are the fields at those positions, as Mime and Python give them', () => {
  const mime = 'Received: from a by b; Mon, 1 Jan 2024 00:00:00 +0000\r\nX-Tag: one\r\n' +
    'Received: from c by d; Mon, 1 Jan 2024 00:00:01 +0000\r\nTo: ann@example.com\r\nX-Tag: two\r\n' +
    'Subject: index\r\n\r\nbody\r\n';
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeText(mime));
  email.AddTo('Bob', 'bob@example.com');
  const fields = (object) => Array.from({ length: object.NumHeaderFields },
    (_, i) => [object.GetHeaderFieldName(i), object.GetHeaderFieldValue(i)]);
  const saved = email.GetMime();
  const other = new quorvan.Mime();
  succeeds(other, other.LoadMime(saved));
  const read = python(
    `
import email, email.policy
m = email.message_from_string(data, policy=email.policy.default)
print(json.dumps([[k, str(v)] for k, v in m.items()]))`,
    saved,
  );
  assert.deepEqual(fields(email), read);
  assert.deepEqual(fields(email), fields(other));
  assert.equal(email.GetHeaderFieldValue(2), 'from c by d; Mon, 1 Jan 2024 00:00:01 +0000');
  assert.deepEqual([email.GetHeaderFieldName(99), email.GetHeaderFieldValue(-1)], ['', '']);
});

test('every edit of the Date field is what the date reads afterwards', () => {
  const unix = (email) => email.GetDt().GetAsUnixTime(false);
  const local = (email) => Date.parse(email.LocalDateStr) / 1000;
  const expected = (text) => python(
    `
import email.utils
print(int(email.utils.parsedate_to_datetime(data).timestamp()))`,
    text,
  );
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeText('Date: Tue, 2 Jan 2024 03:04:05 +0100\r\nSubject: d\r\n\r\nbody\r\n'));
  assert.equal(unix(email), expected('Tue, 2 Jan 2024 03:04:05 +0100'));
  const edits = [
    ['AddHeaderField', 'Wed, 3 Jan 2024 10:00:00 -0500'],
    ['AddHeaderField2', 'Thu, 4 Jan 2024 11:12:13 +0000'],
    ['EmailDateStr', 'Fri, 5 Jan 2024 01:02:03 +0000'],
  ];
  for (const [edit, text] of edits) {
    if (edit === 'EmailDateStr') email.EmailDateStr = text;
    else email[edit]('Date', text);
    assert.equal(email.EmailDateStr, text, edit);
    assert.equal(unix(email), expected(text), edit);
    assert.equal(local(email), expected(text), edit);
    assert.equal(unix(email.Clone()), expected(text), edit);
  }
  email.EmailDateStr = 'no date at all';
  assert.equal(email.EmailDateStr, 'Fri, 5 Jan 2024 01:02:03 +0000', 'a text that is no date changes nothing');
  email.RemoveHeaderField('Date');
  const now = Date.now() / 1000;
  assert.equal(email.EmailDateStr, '');
  assert.equal(email.NumDaysOld, -9999);
  for (const read of [unix(email), local(email)]) assert.ok(Math.abs(read - now) < 3600, `${read} is not now`);
  succeeds(email, email.SetFromMimeText('Subject: undated\r\n\r\nbody\r\n'));
  assert.ok(Math.abs(unix(email) - now) < 3600);
});

test('8-bit text in addresses, ids and dates: only display names and comments are encoded, as Python reads them', () => {
  const fields = [
    'From: "Jöhn Doe" <jdoe@machine.example>',
    'From: Jöhn Doe <jdoe@machine.example>',
    'From: "Dœ, Jöhn" <jdoe@machine.example>, ann@example.com',
    'From: jdoe@machine.example (Jöhn Doe)',
    'Disposition-Notification-To: "Jöhn" <jdoe@machine.example>',
    'Reply-To: Zoë <zoë@exämple.example>',
    'To: Ännä <a@example.com>, Bö <b@example.com>',
    'Message-ID: <jöhn.1@machine.example>',
    'In-Reply-To: <a@x.example> <ö@y.example>',
    'References: <a@x.example> (Jöhn) <ö@y.example>',
    'Date: Mon, 1 Jan 2024 00:00:00 +0000 (Mönday)',
    `References: ${'<a@x.example> (Jöhn (Dœ)) '.repeat(12)}<ö@y.example>`,
    'Subject: Grüße',
  ];
  // A From of several mailboxes names the one that sent it in Sender, without which no render takes it.
  const sender = (field) => (/^From: .*, /.test(field) ? 'Sender: ann@example.com\r\n' : '');
  const inputs = fields.map((field) => Buffer.from(`${field}\r\n${sender(field)}Subject: s\r\n\r\nbody\r\n`.replace(/^Subject: Grüße\r\nSubject: s/, 'Subject: Grüße'), 'utf8'));
  const mailman = new quorvan.MailMan();
  mailman.AutoGenMessageId = false;
  const saved = inputs.map((input) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(input));
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(input));
    return [email.GetMimeBinary(), mailman.RenderToMimeBytes(email), mime.GetMimeBytes()]
      .map((bytes) => bytes.toString('latin1'));
  });
  // Python reads each field of the input, and of what each of the three wrote.
  const read = python(
    `
import email, email.policy, email.utils
def text(s): return s.encode('utf-8', 'surrogateescape').decode('utf-8')
def reading(raw, name):
    m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.default)
    v = m[name]
    if hasattr(v, 'addresses'): return [[text(a.display_name), text(a.addr_spec)] for a in v.addresses]
    if hasattr(v, 'datetime'): return [v.datetime.isoformat()]
    if name == 'Disposition-Notification-To': return [list(a) for a in email.utils.getaddresses([text(str(v))])]
    return [text(str(v))]
out = []
for raw, written in zip(data['inputs'], data['saved']):
    name = raw.split(':')[0]
    out.append([reading(raw, name)] + [reading(w, name) for w in written])
print(json.dumps(out))`,
    { inputs: inputs.map((input) => input.toString('latin1')), saved },
  );
  read.forEach(([expected, ...got], i) => {
    for (const one of got) assert.deepEqual(one, expected, fields[i]);
    assert.notDeepEqual(expected, [], fields[i]);
  });
  // A received field that nothing changed goes as it came, in its UTF-8 bytes, so that a signature over it
  // holds; a field set anew leaves nothing but an address or an identifier in 8-bit, folded within 78.
  for (const [i, written] of saved.entries()) {
    const came = Buffer.from(fields[i], 'utf8').toString('latin1');
    for (const text of written) {
      const header = text.split('\r\n\r\n')[0].split('\r\n');
      assert.ok(header.every((l) => (l.length <= 78 || l === came) && l.trim() !== ''), `${fields[i]}: ${header.map((l) => l.length)}`);
      const line = text.split('\r\n').find((l) => l.startsWith(fields[i].split(':')[0]));
      assert.equal(line, came, fields[i]);
    }
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(inputs[i]));
    if (fields[i].startsWith('Subject')) email.Subject = 'Grüße';
    else succeeds(email, email.AddHeaderField(fields[i].split(':')[0], fields[i].slice(fields[i].indexOf(':') + 2)));
    const line = email.GetMimeBinary().toString('latin1').split('\r\n').find((l) => l.startsWith(fields[i].split(':')[0]));
    assert.match(line.replace(/<[^>]*>/g, '').replace(/\S+@\S+/g, ''), /^[\x20-\x7e]*$/, `${fields[i]} set gave ${line}`);
  }
});

// openssl smime writes what an S/MIME mail program sends.
function smime(args, input, recipients = []) {
  return run('openssl', ['smime', ...args, '-in', file(input), ...recipients]);
}

const plainMime = 'Content-Type: text/plain; charset=utf-8\r\n\r\nSigned text: Größe\r\n';
const withHeader = (mime) => Buffer.concat([Buffer.from('From: alice@example.com\r\nSubject: S/MIME\r\n'), mime]);
const signedBy = (identity, extra = []) =>
  withHeader(smime(['-sign', '-signer', identity.path, '-inkey', identity.keyPath, ...extra], plainMime));
const encryptedTo = (identity, content) => withHeader(smime(['-encrypt', '-aes256'], content, [identity.path]));
const withPfx = (identity) => (email) =>
  succeeds(email, email.AddPfxSourceFile(identity.pfxPath('secret'), 'secret'));

function flip(mime, marker) {
  const changed = Buffer.from(mime);
  const at = changed.indexOf(marker);
  changed[at] ^= 1;
  return changed;
}

test('signatures that openssl makes verify, and a changed byte is caught', () => {
  const cases = [
    { name: 'detached', mime: signedBy(alice), valid: true },
    { name: 'opaque', mime: signedBy(alice, ['-nodetach']), valid: true },
    { name: 'detached, changed content', mime: flip(signedBy(alice), 'Signed text'), valid: false },
  ];
  for (const { name, mime, valid } of cases) {
    const email = loaded(mime);
    if (!valid) assert.match(email.LastErrorText, /Not all signatures were valid/, name);
    assert.equal(email.ReceivedSigned, true, name);
    assert.equal(email.SignaturesValid, valid, name);
    assert.equal(email.Subject, 'S/MIME', name);
    assert.match(email.GetPlainTextBody(), /igned text: Größe/, name);
    if (valid) assert.equal(email.SignedBy, 'Alice', name);
  }
});

test('malformed signed and enveloped layers count as failures', () => {
  const boundary = (parts) =>
    [
      'Subject: bad',
      'Content-Type: multipart/signed; protocol="application/pkcs7-signature"; micalg=sha-256; boundary=s',
      '',
      ...parts.flatMap((part) => ['--s', part]),
      '--s--',
      '',
    ].join('\r\n');
  const signature = (bytes) =>
    `Content-Type: application/pkcs7-signature\r\nContent-Transfer-Encoding: base64\r\n\r\n${bytes.toString('base64')}`;
  const text = 'Content-Type: text/plain\r\n\r\nhello';
  const opaqueGarbage = (type) =>
    `Subject: bad\r\nContent-Type: application/pkcs7-mime; smime-type=${type}; name=smime.p7m\r\n` +
    `Content-Transfer-Encoding: base64\r\n\r\n${Buffer.from('not a CMS message at all').toString('base64')}\r\n`;
  const cases = [
    { name: 'signature that does not parse', mime: boundary([text, signature(Buffer.from('garbage'))]) },
    { name: 'three parts', mime: boundary([text, text, signature(Buffer.from('x'))]) },
    { name: 'signed-data that does not parse', mime: opaqueGarbage('signed-data'), signed: true },
    { name: 'enveloped-data that does not parse', mime: opaqueGarbage('enveloped-data'), encrypted: true },
  ];
  for (const { name, mime, encrypted } of cases) {
    const email = loaded(mime);
    if (encrypted) {
      assert.equal(email.ReceivedEncrypted, true, name);
      assert.equal(email.Decrypted, false, name);
    } else {
      assert.equal(email.ReceivedSigned, true, name);
      assert.equal(email.SignaturesValid, false, name);
    }
  }
});

test('messages that openssl encrypts are decrypted with the recipient key only', () => {
  const email = loaded(encryptedTo(bob, plainMime), withPfx(bob));
  assert.equal(email.ReceivedEncrypted, true);
  assert.equal(email.Decrypted, true);
  assert.equal(email.EncryptedBy, 'Bob');
  assert.equal(email.GetPlainTextBody().trim(), 'Signed text: Größe');

  const stranger = loaded(encryptedTo(bob, plainMime), withPfx(alice));
  assert.equal(stranger.Decrypted, false);
  assert.equal(stranger.GetPlainTextBody(), null);

  // Signed, then encrypted: both layers come off, and a failure in one stays a failure.
  const both = loaded(encryptedTo(bob, signedBy(alice)), withPfx(bob));
  assert.equal(both.Decrypted, true);
  assert.equal(both.SignaturesValid, true);
  assert.equal(both.SignedBy, 'Alice');
  assert.equal(both.GetPlainTextBody().trim(), 'Signed text: Größe');

  const tampered = loaded(encryptedTo(bob, flip(signedBy(alice), 'Signed text')), withPfx(bob));
  assert.equal(tampered.Decrypted, true);
  assert.equal(tampered.SignaturesValid, false);
});

test('bundles keep copies, share what they give out, and write their XML last first', () => {
  const bundle = new quorvan.EmailBundle();
  for (const [subject, to] of [['b', 'y@example.com'], ['a', 'x@example.com'], ['b', 'w@example.com']]) {
    const email = new quorvan.Email();
    email.Subject = subject;
    succeeds(email, email.AddTo('', to));
    succeeds(email, email.AddBcc('', `bcc-${to}`));
    succeeds(bundle, bundle.AddEmail(email));
    email.Subject = 'changed later';
  }
  assert.equal(bundle.MessageCount, 3);
  assert.equal(bundle.GetEmail(0).Subject, 'b');
  assert.equal(bundle.GetEmail(0).GetBccAddr(0), 'bcc-y@example.com');

  bundle.GetEmail(1).Subject = 'A';
  assert.equal(bundle.GetEmail(1).Subject, 'A');
  assert.equal(bundle.FindByHeader('Subject', 'a'), null);
  assert.equal(bundle.FindByHeader('Subject', 'A').GetToAddr(0), 'x@example.com');

  bundle.SortBySubject(true);
  const order = (b) => Array.from({ length: b.MessageCount }, (_, i) => b.GetEmail(i).GetToAddr(0));
  assert.deepEqual(order(bundle), ['x@example.com', 'y@example.com', 'w@example.com']);

  const xml = bundle.GetXml();
  assert.ok(xml.startsWith('<email_bundle>\n') && xml.endsWith('</email_bundle>\n'));
  const again = new quorvan.EmailBundle();
  succeeds(again, again.LoadXmlString(xml));
  assert.deepEqual(order(again), ['w@example.com', 'y@example.com', 'x@example.com']);
  assert.equal(again.GetEmail(0).GetBccAddr(0), 'bcc-w@example.com');

  fails(bundle, bundle.RemoveEmailByIndex(-1), 'Email bundle index out of range.');
  succeeds(bundle, bundle.RemoveEmail(bundle.GetEmail(0)));
  assert.deepEqual(order(bundle), ['y@example.com', 'w@example.com']);
});

test('sending settings: a key that is not the certificate\'s is refused, and a clone keeps PSS and OAEP', () => {
  const email = composed();
  const wrongKey = new quorvan.PrivateKey();
  succeeds(wrongKey, wrongKey.LoadPem(bob.keyPem));
  fails(email, email.SetSigningCert2(alice.cert(), wrongKey), 'not the private key');
  assert.equal(email.GetSigningCert(), null);
  const rightKey = new quorvan.PrivateKey();
  succeeds(rightKey, rightKey.LoadPem(alice.keyPem));
  succeeds(email, email.SetSigningCert2(alice.cert(), rightKey));

  Object.assign(email, { SigningAlg: 'pss', OaepPadding: true, OaepHash: 'sha384', SendSigned: true });
  const copy = email.Clone();
  assert.deepEqual([copy.SigningAlg, copy.OaepPadding, copy.OaepHash, copy.SendSigned], ['RSASSA-PSS', true, 'sha384', true]);

  // Each name of the signature schemes signs with its scheme, as openssl reads the rendered message.
  const mailman = new quorvan.MailMan();
  for (const [name, shown] of [[' RSASSA-PSS ', 'RSASSA-PSS'], ['Pss', 'RSASSA-PSS'], ['pkcs1-v1_5', 'PKCS1-V1_5'],
    ['RSASSA-PKCS1-V1_5', 'PKCS1-V1_5'], ['', 'PKCS1-V1_5']]) {
    Object.assign(email, { SigningAlg: name, SigningHashAlg: 'sha256', OaepPadding: false });
    assert.equal(email.SigningAlg, shown, name);
    const rendered = succeeds(mailman, mailman.RenderToMimeBytes(email));
    const printed = run('openssl', ['cms', '-cmsout', '-print', '-in', file(rendered)]).toString();
    assert.equal(printed.match(/signatureAlgorithm:\s*algorithm: (\w+)/)[1], shown === 'RSASSA-PSS' ? 'rsassaPss' : 'sha256WithRSAEncryption', name);
  }
});

test('NO_FORMAT_FLOWED switches format=flowed off for every e-mail', () => {
  const other = composed();
  const email = new quorvan.Email();
  try {
    email.UncommonOptions = 'NO_FORMAT_FLOWED';
    other.Body = 'again';
    assert.doesNotMatch(other.GetMime(), /format=flowed/);
  } finally {
    email.UncommonOptions = '';
  }
  other.Body = 'once more';
  assert.match(other.GetMime(), /format=flowed/);
});

test('parts by type, and attached messages that may not name local files', () => {
  assert.equal(loaded('Content-Type: text/plain\r\n\r\none part').GetNumPartsOfType('text/plain', false, false), 1);
  const email = composed();
  assert.equal(email.GetNumPartsOfType('text/plain', false, false), 1);
  assert.equal(email.GetNthTextPartOfType(0, 'text/html', false, false).includes('Привет'), true);

  const inner = 'QVX-FileDistList: /etc/passwd\r\nSubject: inner\r\nContent-Type: text/plain\r\n\r\nhi\r\n';
  succeeds(email, email.AttachMessage(Buffer.from(inner)));
  assert.equal(email.NumAttachedMessages, 1);
  const attached = email.GetAttachedMessage(0);
  assert.equal(attached.Subject, 'inner');
  assert.equal(attached.GetHeaderField('QVX-FileDistList'), null);
  assert.equal(python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([p.get_content_type() for p in m.walk()]))`, email.GetMimeBinary().toString('latin1')).includes('message/rfc822'), true);
});

test('a related part around the alternative or the mixed part is nested the right way round on load', () => {
  const shape = (email) =>
    python(`
import email, email.policy
def tree(p):
    return [p.get_content_type(), [tree(s) for s in p.iter_parts()]] if p.is_multipart() else p.get_content_type()
print(json.dumps(tree(email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default))))`,
    email.GetMimeBinary().toString('latin1'));
  const part = (type, body) => `Content-Type: ${type}\r\n\r\n${body}`;
  const multipart = (type, boundary, parts) =>
    `Content-Type: ${type}; boundary=${boundary}\r\n\r\n` +
    parts.map((p) => `--${boundary}\r\n${p}\r\n`).join('') + `--${boundary}--\r\n`;
  const png = 'Content-Type: image/png\r\nContent-ID: <i@x>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0K';
  const alternative = multipart('multipart/alternative', 'a', [part('text/plain', 'p'), part('text/html', '<img src="cid:i@x">')]);
  const mixed = multipart('multipart/mixed', 'm', [part('text/html', '<img src="cid:i@x">'), part('application/pdf; name=a.pdf', 'pdf')]);
  assert.deepEqual(shape(loaded(`Subject: alt\r\n${multipart('multipart/related', 'r', [alternative, png])}`)), [
    'multipart/alternative', ['text/plain', ['multipart/related', ['text/html', 'image/png']]],
  ]);
  assert.deepEqual(shape(loaded(`Subject: mix\r\n${multipart('multipart/related', 'r', [mixed, png])}`)), [
    'multipart/mixed', [['multipart/related', ['text/html', 'image/png']], 'application/pdf'],
  ]);
});

test('the sending pseudo fields', () => {
  const email = new quorvan.Email();
  email.From = 'ann@example.com';
  assert.equal(email.BounceAddress, 'ann@example.com');
  email.Sender = 'bounces@example.com';
  assert.deepEqual([email.BounceAddress, email.Sender, email.GetHeaderField('Sender')], ['bounces@example.com', 'bounces@example.com', null]);
  email.ReturnReceipt = true;
  assert.equal(email.GetHeaderField('QVX-ReturnReceipt'), 'YES');
  email.ReturnReceipt = false;
  assert.equal(email.ReturnReceipt, false);
  email.FileDistList = '  /srv/list.txt\r\nBcc: x ';
  assert.equal(email.FileDistList, '/srv/list.txtBcc: x');
  email.FileDistList = '';
  assert.equal(email.GetHeaderField('QVX-FileDistList'), null);
});

test('bodies and fields as bytes in a charset', () => {
  const email = new quorvan.Email();
  succeeds(email, email.SetMbPlainTextBody('iso-8859-1', Buffer.from('caf\xe9', 'latin1')));
  assert.equal(email.GetPlainTextBody().trim(), 'café');
  assert.equal(email.GetMbPlainTextBody('windows-1252').toString('latin1').trim(), 'caf\xe9');
  email.Subject = 'Grüße';
  assert.equal(email.GetMbHeaderField('Subject', 'iso-8859-1').toString('latin1'), 'Gr\xfc\xdfe');
  assert.equal(email.GetMbHeaderField('Subject', 'no-such-charset').length, 0);
  assert.equal(email.LastMethodSuccess, false);
  assert.match(email.LastErrorText, /Charset: no-such-charset/);
  const missing = email.GetMbHeaderField('X-None', 'utf-8');
  assert.equal(missing.length, 0);
  assert.equal(email.LastMethodSuccess, true);
  succeeds(email, email.AddDataAttachment('a.bin', Buffer.from('na\xefve', 'latin1')));
  assert.equal(email.GetAttachmentString(0, 'iso-8859-1'), 'naïve');
  // What Python reads is the same text.
  assert.equal(pythonReads(email.GetMimeBinary()).parts[0].body.trim(), 'café');
});

test('keys and certificates given for S/MIME: a key apart, a vault, a chain and the recipient', () => {
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(bob.keyPem));
  const decrypted = loaded(encryptedTo(bob, plainMime), (email) => succeeds(email, email.SetDecryptCert2(bob.cert(), key)));
  assert.equal(decrypted.Decrypted, true);
  const refused = new quorvan.Email();
  fails(refused, refused.SetDecryptCert2(alice.cert(), key));

  const vault = new quorvan.XmlCertVault();
  succeeds(vault, vault.AddPfxFile(bob.pfxPath('secret'), 'secret'));
  assert.equal(loaded(encryptedTo(bob, plainMime), (email) => succeeds(email, email.UseCertVault(vault))).Decrypted, true);

  const signed = loaded(signedBy(alice), (email) => succeeds(email, email.SetDecryptCert(root.cert({ withKey: true }))));
  assert.equal(signed.SignaturesValid, true);
  assert.equal(succeeds(signed, signed.GetSignedByCertChain()).NumCerts, 2);
  assert.match(succeeds(signed, signed.FindIssuer(alice.cert())).SubjectDN, /Root/);

  const outgoing = new quorvan.Email();
  succeeds(outgoing, outgoing.AddEncryptCert(alice.cert()));
  succeeds(outgoing, outgoing.SetEncryptCert(bob.cert()));
  assert.match(succeeds(outgoing, outgoing.GetEncryptCert()).SubjectDN, /Bob/);
  const none = new quorvan.Email();
  fails(none, none.GetEncryptCert(), 'No encrypt certificate has been set for this email.');
});

// Python's reading of address texts, one field each: the text that str() of the field gives.
function pythonAddressTexts(texts) {
  return python(
    `
import email.policy
print(json.dumps([str(email.policy.default.header_factory('Reply-To', t)) for t in data]))`,
    texts,
  );
}

test('the sender fields read in UTF-8 without encoded words, as Python reads them', () => {
  const mime = [
    'From: =?utf-8?q?Ren=C3=A9e?= <r@example.org>',
    'Reply-To: =?utf-8?q?Ren=C3=A9e=2C_X?= <x@example.org>',
    'Sender: =?iso-8859-1?q?Ren=E9e?= <s@example.org>',
    'Subject: s', '', 'body', '',
  ].join('\r\n');
  const read = pythonReads(mime, ['From', 'Reply-To', 'Sender']).fields;
  const email = loaded(mime);
  assert.deepEqual([email.From, email.ReplyTo, email.Sender], [read.From, read['Reply-To'], read.Sender]);
  assert.deepEqual(read, { From: 'Renée <r@example.org>', 'Reply-To': '"Renée, X" <x@example.org>', Sender: 'Renée <s@example.org>' });

  // Set through the properties, in Unicode or as encoded words typed out, they read back the same.
  for (const from of ['Renée <r@example.org>', '=?utf-8?q?Ren=C3=A9e?= <r@example.org>']) {
    const typed = new quorvan.Email();
    typed.From = from;
    // Reply-To is a list of mailboxes: a name with a comma is quoted, as the reader gives it back.
    typed.ReplyTo = '"Renée, X" <x@example.org>';
    typed.Sender = 'Renée <s@example.org>';
    assert.deepEqual([typed.From, typed.FromName, typed.ReplyTo, typed.Sender], [read.From, 'Renée', read['Reply-To'], read.Sender]);
    assert.deepEqual(pythonReads(typed.GetMimeBinary(), ['From', 'Reply-To']).fields, { From: read.From, 'Reply-To': read['Reply-To'] });
  }
  const two = 'Reply-To: =?utf-8?q?Ren=C3=A9e?= <r@example.org>, =?utf-8?b?Wm/Dqw==?= <z@example.org>';
  assert.equal(loaded(`${two}\r\n\r\nbody\r\n`).ReplyTo, pythonReads(`${two}\r\n\r\n`, ['Reply-To']).fields['Reply-To']);

  const names = new quorvan.Email();
  names.From = 'Zoë Ångström <zoe@example.org>';
  assert.deepEqual(pythonAddressTexts([names.From]), ['Zoë Ångström <zoe@example.org>']);
  // An encoded word inside quotes is no encoded word (RFC 2047, section 5), so a name is never quoted round one.
  succeeds(names, names.AddTo('Renée J. [QA]', 'r@example.org'));
  assert.doesNotMatch(names.GetMime(), /"=\?/);
  assert.equal(names.GetTo(0), '"Renée J. [QA]" <r@example.org>');
});

test('no header line passes 78 characters where a fold or encoded words can bring it within, as Python reads it back', () => {
  const long = 'x'.repeat(2000);
  const cases = [
    ['Subject', long],
    ['Subject', `Re: see ${'y'.repeat(300)} and ${'z'.repeat(90)} ${'w'.repeat(120)} then short words to end`],
    ['Subject', `${'a'.repeat(70)} b`],
    ['Subject', `Grüße ${'é'.repeat(900)}`],
    ['X-Note', `=?utf-8?q?typed?= ${'q'.repeat(1500)}`],
  ];
  const email = new quorvan.Email();
  for (const [name, value] of cases) {
    const one = new quorvan.Email();
    succeeds(one, one.AddHeaderField(name, value));
    const mime = one.GetMimeBinary();
    const lines = mime.toString('latin1').split('\r\n\r\n')[0].split('\r\n');
    assert.ok(lines.every((line) => line.length <= 78), `${name}: ${lines.map((line) => line.length)}`);
    assert.equal(pythonReads(mime, [name]).fields[name], one.GetHeaderField(name));
  }
  email.Subject = long;
  email.From = `${'f'.repeat(1200)} <f@example.org>`;
  email.ReplyTo = `${'Ré'.repeat(400)} <r@example.org>`;
  succeeds(email, email.AddTo('y'.repeat(1200), 'y@example.org'));
  succeeds(email, email.AddTo('Bob', 'bob@example.org'));
  succeeds(email, email.AddCC(`Doe, ${'j'.repeat(100)}`, 'j@example.org'));
  // A file name that no line can hold goes out in the numbered pieces of RFC 2231.
  const fileNames = [`${'n'.repeat(1100)}.txt`, `${'Überblick '.repeat(150)}.pdf`];
  for (const name of fileNames) succeeds(email, email.AddDataAttachment(name, Buffer.from(name)));

  // Saved to a file, loaded again and saved once more, as a user would.
  const saved = folder.path('long.eml');
  succeeds(email, email.SaveEml(saved));
  const again = new quorvan.Email();
  succeeds(again, again.LoadEml(saved));
  for (const mime of [fs.readFileSync(saved), again.GetMimeBinary()]) {
    const lines = mime.toString('latin1').split('\r\n\r\n')[0].split('\r\n');
    assert.ok(lines.every((line) => line.length <= 78), lines.map((line) => line.length).join());
    const fields = ['Subject', 'From', 'Reply-To', 'To', 'Cc'];
    const python = pythonReads(mime, ['Subject']);
    assert.deepEqual([python.fields.Subject, python.parts.map((part) => part.name).filter(Boolean)], [long, fileNames]);
    // Python puts a blank between the encoded words of a display name, where RFC 2047 (section 6.2) drops the
    // white space between them; the names here have none of their own.
    const read = pythonAddresses(mime.toString('latin1'), fields.slice(1));
    for (const list of Object.values(read)) for (const entry of list) entry[0] = entry[0].replaceAll(' ', '');
    assert.deepEqual(read, {
      From: [['f'.repeat(1200), 'f@example.org']],
      'Reply-To': [['Ré'.repeat(400), 'r@example.org']],
      To: [['y'.repeat(1200), 'y@example.org'], ['Bob', 'bob@example.org']],
      Cc: [[`Doe,${'j'.repeat(100)}`, 'j@example.org']],
    });
  }
  assert.deepEqual([again.Subject, again.FromName, again.GetToName(0), again.GetCcName(0)], [long, 'f'.repeat(1200), 'y'.repeat(1200), `Doe, ${'j'.repeat(100)}`]);
  assert.deepEqual([again.GetAttachmentFilename(0), again.GetAttachmentFilename(1)], fileNames);
});

test('a parameter that no line can hold goes out in RFC 2231 pieces, ASCII or not, and Python reads it back', () => {
  const names = [`${'n'.repeat(1100)}.txt`, `${"a b;c,d'e(f) "}`.repeat(80) + '.txt', `${'Überblick '.repeat(120)}.pdf`];
  const quoted = (name) => name.replaceAll('\\', '\\\\').replaceAll('"', '\\"');
  for (const name of names) {
    const email = new quorvan.Email();
    email.Body = 'x';
    succeeds(email, email.AddDataAttachment(name, Buffer.from('data')));
    const loaded = new quorvan.Email();
    succeeds(loaded, loaded.SetFromMimeBytes(Buffer.from('Subject: one line\r\nMIME-Version: 1.0\r\n' +
      `Content-Type: application/octet-stream; name="${quoted(name)}"\r\n` +
      `Content-Disposition: attachment; filename="${quoted(name)}"\r\nContent-Transfer-Encoding: base64\r\n\r\nZGF0YQ==\r\n`)));
    // The same name loaded as one extended value in an attachment, which keeps its field as it was read.
    const encoded = [...Buffer.from(name)].map((byte) => (/[A-Za-z0-9.]/.test(String.fromCharCode(byte))
      ? String.fromCharCode(byte) : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`)).join('');
    const withExtended = 'Subject: one line\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n' +
      '--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b\r\nContent-Type: application/octet-stream\r\n' +
      `Content-Disposition: attachment; filename*=utf-8'en'${encoded}\r\nContent-Transfer-Encoding: base64\r\n\r\n` +
      'ZGF0YQ==\r\n--b--\r\n';
    const extended = new quorvan.Email();
    succeeds(extended, extended.SetFromMimeBytes(Buffer.from(withExtended)));
    const extendedMime = new quorvan.Mime();
    succeeds(extendedMime, extendedMime.LoadMime(withExtended));
    const mime = new quorvan.Mime();
    succeeds(mime, mime.SetBodyFromBinary(Buffer.from('data')));
    succeeds(mime, mime.AddHeaderField('Content-Disposition', `attachment; filename="${quoted(name)}"`));
    for (const saved of [email.GetMimeBinary(), loaded.GetMimeBinary(), extended.GetMimeBinary(), extendedMime.GetMimeBytes(),
      mime.GetMimeBytes()]) {
      const text = saved.toString('latin1');
      const lines = text.split('\r\n');
      assert.ok(lines.every((line) => line.length <= 78), `${name.slice(0, 20)}: ${lines.map((l) => l.length).filter((n) => n > 78)}`);
      const read = python(
        `
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
p = [p for p in m.walk() if p.get_filename()][0]
print(json.dumps([p.get_filename(), p.get_param('name')]))`,
        text,
      );
      assert.equal(read[0], name);
      if (read[1] !== null) assert.equal(read[1], name);
    }
  }
});

// Such text left alone goes back in its bytes and under its label, which Python reads as they came; text set on
// the part is written in a charset that carries it, and says so.
test('8-bit text in a charset of unknown name keeps its bytes and label, and text set on it is written anew', () => {
  const rows = [];
  for (const charset of ['X-UNKNOWN', 'unknown-8bit', 'x-user-defined']) {
    for (const [body, encoding] of [[Buffer.from('Envoyé\r\n'), '8bit'], [Buffer.from('Envoy=C3=A9\r\n'), 'quoted-printable']]) {
      const mime = Buffer.concat([
        Buffer.from(`From: a@example.org\r\nSubject: t\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n`),
        body,
      ]);
      const email = loaded(mime);
      assert.equal(email.GetPlainTextBody(), 'Envoyé\r\n');
      const saved = email.GetMimeBinary();
      assert.ok(saved.includes(body) && saved.includes(`charset=${charset}`), `${charset} ${encoding}`);
      assert.equal(loaded(saved).GetPlainTextBody(), 'Envoyé\r\n');
      email.Body = 'Neu é';
      rows.push({ row: `${charset} ${encoding}`, came: mime.toString('hex'), saved: saved.toString('hex'), set: email.GetMimeBinary().toString('hex') });
    }
  }
  const read = python(`import email, email.policy
def leaf(h):
    return email.message_from_bytes(bytes.fromhex(h), policy=email.policy.default)
out = []
for r in data:
    came, saved, made = leaf(r['came']), leaf(r['saved']), leaf(r['set'])
    out.append([saved.get_content_charset() == came.get_content_charset(),
                saved.get_payload(decode=True) == came.get_payload(decode=True), made.get_content_charset(), made.get_content()])
print(json.dumps(out))`, rows);
  rows.forEach(({ row }, i) => assert.deepEqual(read[i], [true, true, 'iso-8859-1', 'Neu é'], row));
});

test('the date of a loaded message is its Date field as Python reads it, in copies, bundles and odd headers', () => {
  const headers = [
    'Date: Tue, 2 Jan 2024 03:04:05 +0100\r\nSubject: plain\r\n',
    'date: Wed, 3 Jan 2024 10:00:00 -0500\r\nSubject: lower case\r\n',
    'Date: Thu, 4 Jan 2024\r\n 11:12:13 +0000\r\nSubject: folded\r\n',
    'Date: Fri, 5 Jan 2024 01:02:03 +0000\r\nDate: Sat, 6 Jan 2024 01:02:03 +0000\r\nSubject: twice\r\n',
    'Delivery-Date: Sun, 7 Jan 2024 08:09:10 +0000\r\nSubject: delivered\r\n',
  ];
  const expected = python(
    `
import email.utils
print(json.dumps([int(email.utils.parsedate_to_datetime(d).timestamp()) for d in data['dates']]))
`,
    { dates: ['Tue, 2 Jan 2024 03:04:05 +0100', 'Wed, 3 Jan 2024 10:00:00 -0500', 'Thu, 4 Jan 2024 11:12:13 +0000',
      'Fri, 5 Jan 2024 01:02:03 +0000', 'Sun, 7 Jan 2024 08:09:10 +0000'] },
  );
  const unix = (email) => email.GetDt().GetAsUnixTime(false);
  const bundle = new quorvan.EmailBundle();
  headers.forEach((header, i) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(`${header}\r\nbody\r\n`));
    const copy = email.Clone();
    assert.equal(unix(email), expected[i], header);
    assert.equal(unix(copy), expected[i], header);
    bundle.AddEmail(copy);
  });
  bundle.SortByDate(true);
  const sorted = Array.from({ length: headers.length }, (_, i) => unix(bundle.GetEmail(i)));
  assert.deepEqual(sorted, [...expected].sort((a, b) => a - b));
});
