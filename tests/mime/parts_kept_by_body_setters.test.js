'use strict';

// A part that holds parts keeps its multipart type: the members that would drop it or put a type of a body
// in its place (Email.RemoveHeaderField, Mime.RemoveHeaderField, Mime.SetBodyFromPlainText, SetBodyFromHtml,
// SetBodyFromXml, SetBodyFromFile) fail with the reason and leave every byte of the message as it was, at
// the top and in a nested part, and so do the members that set a body, which the parts would leave
// unwritten (Mime.SetBody, SetBodyFromEncoded, SetBodyFromBinary). On a part without parts they do what they
// did. Python's email reads what is written, and what an SMTP server receives of the e-mail sent after the
// refusal.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { python, quorvan, run, startPeer, succeeds, tempFolder } = require('../support');

const reason = 'The part holds parts, which only a multipart type carries; the Content-Type was not set.';
const bodyReason = 'The part holds parts, which are written in place of a body of its own; the body was not set.';
const folder = tempFolder();
fs.writeFileSync(folder.path('note.txt'), 'file text\n');
fs.writeFileSync(folder.path('dot.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 1]));

const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
const mixed = 'Content-Type: multipart/mixed; boundary="BB"\r\n\r\n--BB\r\nContent-Type: text/plain\r\n\r\none\r\n' +
  '--BB\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="a.bin"\r\n' +
  'Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--BB--\r\n';
const multipart = Buffer.from(head + mixed);
// The same multipart as the first part of another.
const nested = Buffer.from(`${head}Content-Type: multipart/mixed; boundary="AA"\r\n\r\n--AA\r\n${mixed}\r\n` +
  '--AA\r\nContent-Type: text/plain\r\n\r\nlast\r\n--AA--\r\n');
const single = Buffer.from(`${head}Content-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n`);

// [member, what it does to the part; true where it succeeded]
const mimeMembers = [
  ['SetBodyFromPlainText', (m) => m.SetBodyFromPlainText('new t\u00e9xt')],
  ['SetBodyFromHtml', (m) => m.SetBodyFromHtml('<p>new</p>')],
  ['SetBodyFromXml', (m) => m.SetBodyFromXml('<a>new</a>')],
  ['SetBodyFromFile .txt', (m) => m.SetBodyFromFile(folder.path('note.txt'))],
  ['SetBodyFromFile .png', (m) => m.SetBodyFromFile(folder.path('dot.png'))],
  ["RemoveHeaderField('Content-Type', false)", (m) => { m.RemoveHeaderField('Content-Type', false); return m.LastMethodSuccess; }],
  ["RemoveHeaderField('content-type', true)", (m) => { m.RemoveHeaderField('content-type', true); return m.LastMethodSuccess; }],
];
// Members that set no type, only a body, refused with their own reason.
const mimeBodyMembers = [
  ['SetBody', (m) => { m.SetBody('new'); return m.LastMethodSuccess; }],
  ["SetBodyFromEncoded('base64')", (m) => m.SetBodyFromEncoded('base64', 'bmV3')],
  ["SetBodyFromEncoded('quoted-printable')", (m) => m.SetBodyFromEncoded('quoted-printable', 'new=C3=A9')],
  ["SetBodyFromEncoded('8bit')", (m) => m.SetBodyFromEncoded('8bit', 'new')],
  ['SetBodyFromBinary', (m) => m.SetBodyFromBinary(Buffer.from('new'))],
];
const emailMembers = [
  ["RemoveHeaderField('Content-Type')", (e) => { e.RemoveHeaderField('Content-Type'); return e.LastMethodSuccess; }],
  ["RemoveHeaderField('CONTENT-TYPE')", (e) => { e.RemoveHeaderField('CONTENT-TYPE'); return e.LastMethodSuccess; }],
];
const loadedEmail = (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; };
// E-mails that hold parts: loaded so, or made so by the members that add them.
const emails = [
  ['loaded multipart', () => loadedEmail(multipart)],
  ['loaded nested multipart', () => loadedEmail(nested)],
  ['Body, then AddStringAttachment', () => {
    const e = Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: 's', Body: 'b' });
    e.AddTo('', 'b@example.test');
    succeeds(e, e.AddStringAttachment('a.txt', 'data'));
    return e;
  }],
  ['text, then AddHtmlAlternativeBody', () => { const e = loadedEmail(single); succeeds(e, e.AddHtmlAlternativeBody('<p>x</p>')); return e; }],
];

// Python's type of each message and its leaves: type and decoded bytes.
const reads = (messages) => python(`
import email
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed))
    out.append([m.get_content_type(), [[p.get_content_type(), (p.get_payload(decode=True) or b'').hex()] for p in m.walk() if not p.is_multipart()]])
print(json.dumps(out))`, messages.map((b) => Buffer.from(b).toString('hex')));

test('a member that would drop the type of a part holding parts fails and changes nothing', async (t) => {
  const cells = [];
  const members = [...mimeMembers.map(([member, act]) => [member, act, reason]),
    ...mimeBodyMembers.map(([member, act]) => [member, act, bodyReason])];
  for (const [member, act, why] of members) for (const [shape, bytes, part] of [['top', multipart, null], ['nested part', nested, 0]]) {
    const top = new quorvan.Mime();
    succeeds(top, top.LoadMimeBytes(bytes));
    const target = part === null ? top : top.GetPart(part);
    const before = Buffer.from(top.GetMimeBytes());
    const done = act(target);
    cells.push([`Mime ${shape} / ${member}`, done, target.LastErrorText.includes(why), before, Buffer.from(top.GetMimeBytes())]);
  }
  const sent = [];
  for (const [member, act] of emailMembers) for (const [shape, make] of emails) {
    const e = make();
    const before = Buffer.from(e.GetMimeBinary());
    const done = act(e);
    cells.push([`Email ${shape} / ${member}`, done, e.LastErrorText.includes(reason), before, Buffer.from(e.GetMimeBinary())]);
    sent.push([`Email ${shape} / ${member}`, e, before]);
  }
  const read = reads(cells.flatMap(([, , , before, after]) => [before, after]));
  const wrong = [];
  cells.forEach(([name, done, logged, before, after], i) => {
    if (done !== false || !logged) wrong.push(`${name}: succeeded ${done}, reason logged ${logged}`);
    if (!after.equals(before)) wrong.push(`${name}: the message changed`);
    if (!read[2 * i][0].startsWith('multipart/') || JSON.stringify(read[2 * i + 1]) !== JSON.stringify(read[2 * i])) {
      wrong.push(`${name}: Python reads ${JSON.stringify(read[2 * i + 1])}`);
    }
  });
  assert.deepEqual(wrong, []);

  // The e-mail sent after the refusal arrives with every part.
  const mail = tempFolder();
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
    '-keyout', mail.path('key.pem'), '-out', mail.path('cert.pem')]);
  fs.mkdirSync(mail.path('in'));
  const smtpd = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../mail/smtp_server.py'), 'plain',
    String(port), mail.path('in'), mail.path('cert.pem'), mail.path('key.pem')]);
  t.after(() => smtpd.stop());
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtpd.port });
  const arrived = [];
  for (const [name, e] of sent) {
    succeeds(mailman, mailman.SendEmail(e));
    const files = fs.readdirSync(mail.path('in')).sort((a, b) => parseInt(a) - parseInt(b));
    const received = fs.readFileSync(mail.path(`in/${files.at(-1)}`));
    // The server's first line is the envelope.
    arrived.push([name, received.subarray(received.indexOf('\n') + 1)]);
  }
  const got = reads(arrived.map(([, bytes]) => bytes));
  const wanted = reads(sent.map(([, , before]) => before));
  arrived.forEach(([name], i) => assert.deepEqual(got[i][1], wanted[i][1], name));
});

test('on a part without parts the members set and remove the type as before', () => {
  const hex = (text) => Buffer.from(text).toString('hex');
  // [member, Python's leaves after it]
  const rows = [
    ['SetBodyFromPlainText', [['text/plain', hex('new t\u00e9xt')]]],
    ['SetBodyFromHtml', [['text/html', hex('<p>new</p>')]]],
    ['SetBodyFromXml', [['text/xml', hex('<a>new</a>')]]],
    ['SetBodyFromFile .txt', [['text/plain', hex('file text\n')]]],
    ['SetBodyFromFile .png', [['image/png', '89504e470d0a1a0a0001']]],
    // No Content-Type is text/plain to every reader; the body stays.
    ["RemoveHeaderField('Content-Type', false)", [['text/plain', hex('hello\r\n')]]],
    ['SetBody', [['text/plain', hex('new')]]],
    ["SetBodyFromEncoded('base64')", [['text/plain', hex('new')]]],
    ["SetBodyFromEncoded('quoted-printable')", [['text/plain', hex('new\u00e9')]]],
    ['SetBodyFromBinary', [['text/plain', hex('new')]]],
  ];
  const out = [];
  for (const [member, leaves] of rows) {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(single));
    const act = [...mimeMembers, ...mimeBodyMembers].find(([name]) => name === member)[1];
    assert.equal(act(m), true, member);
    out.push([member, Buffer.from(m.GetMimeBytes()), leaves]);
  }
  const e = loadedEmail(single);
  e.RemoveHeaderField('Content-Type');
  succeeds(e, true);
  assert.doesNotMatch(e.GetMimeBinary().toString(), /^Content-Type:/im);
  out.push(['Email RemoveHeaderField', Buffer.from(e.GetMimeBinary()), [['text/plain', hex('hello\r\n')]]]);
  const read = reads(out.map(([, bytes]) => bytes));
  out.forEach(([member, , leaves], i) => assert.deepEqual(read[i][1], leaves, member));
});
