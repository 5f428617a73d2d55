'use strict';

// A received text part that nobody changed is written with the Content-Type and the bytes it came with,
// whatever charset its siblings name, so that a DKIM signature over the message still verifies at dkimpy;
// a part whose text is set is given a charset that carries it. aiosmtpd receives what SendEmail sends.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { generateKeyPairSync } = require('node:crypto');
const { after, before, test } = require('node:test');
const { quorvan, python, run, startPeer, succeeds, tempFolder } = require('../support');

const folder = tempFolder();
let smtp;
before(async () => {
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
    '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);
  const mail = tempFolder();
  smtp = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../mail/smtp_server.py'), 'starttls',
    String(port), mail.path(''), folder.path('cert.pem'), folder.path('key.pem')]);
  smtp.mail = mail;
});
after(() => smtp?.stop());

const { privateKey, publicKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
const signed = ['from', 'to', 'subject', 'date', 'message-id', 'mime-version', 'content-type'];

function dkimpySign(messages, canonicalization) {
  return python(`import base64, dkim
out = []
for raw in data['messages']:
    msg = base64.b64decode(raw)
    sig = dkim.sign(msg, b'sel', b'example.test', data['key'].encode(), canonicalize=(data['c'].encode(),) * 2,
                    include_headers=[h.encode() for h in data['headers']])
    out.append(base64.b64encode(sig + msg).decode())
print(json.dumps(out))`, { messages: messages.map((m) => m.toString('base64')), key: privateKey.export({ type: 'pkcs8', format: 'pem' }),
    c: canonicalization, headers: signed }).map((m) => Buffer.from(m, 'base64'));
}

function dkimpyVerify(messages) {
  return python(`import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['messages']]))`,
  { messages: messages.map((m) => m.toString('base64')), record });
}

const top = (type) => 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nDate: Fri, 1 Jan 2027 10:00:00 +0000\r\n' +
  `Message-ID: <m1@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/${type}; boundary=o\r\n\r\n`;
// The first leaf's field; its text is ASCII.
const leaves = {
  'no charset': 'Content-Type: text/plain',
  'us-ascii': 'Content-Type: text/plain; charset=us-ascii',
  '"US-ASCII"': 'Content-Type: text/plain; charset="US-ASCII"',
  'iso-8859-1': 'Content-Type: text/plain; charset=iso-8859-1',
  'windows-1252': 'Content-Type: text/plain; charset=windows-1252',
  'utf-8': 'Content-Type: text/plain; charset=utf-8',
  'format=flowed': 'Content-Type: text/plain; format=flowed',
  'iso-2022-jp': 'Content-Type: text/plain; charset=iso-2022-jp',
  '7bit': 'Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit',
  'text/csv': 'Content-Type: text/csv',
  'text/html': 'Content-Type: text/html',
  'text/html us-ascii': 'Content-Type: text/html; charset=us-ascii',
};
const sibling = (charset, encoding, body) => [`Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: ${encoding}`, body];
const siblings = {
  'koi8-r': sibling('koi8-r', '7bit', 'abc'),
  'koi8-r base64': sibling('koi8-r', 'base64', Buffer.from('d0d2c9d7c5d4', 'hex').toString('base64')),
  shift_jis: sibling('shift_jis', '7bit', 'abc'),
  big5: sibling('big5', '7bit', 'abc'),
  'euc-kr': sibling('euc-kr', '7bit', 'abc'),
  gb2312: sibling('gb2312', '7bit', 'abc'),
  'utf-8': sibling('utf-8', '7bit', 'cafe y'),
  'utf-8 base64': sibling('utf-8', 'base64', 'Y2Fmw6k='),
};
// HTML goes beside its plain text in an alternative, which the writers keep as it came.
const source = (leaf, [field, body]) => Buffer.from(`${top(leaf.includes('html') ? 'alternative' : 'mixed')}--o\r\n` +
  `${leaf}\r\n\r\n${leaf.includes('html') ? '<p>hi</p>' : 'plain ascii line'}\r\n--o\r\n${field}\r\n\r\n${body}\r\n--o--\r\n`);

const mailman = () => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtp.port, SmtpUsername: 'ann',
  SmtpPassword: 'secret pw', RequireSslCertVerify: false, ReadTimeout: 20, AutoGenMessageId: false });
const received = () => fs.readdirSync(smtp.mail.path('')).filter((name) => name.endsWith('.eml'))
  .sort((a, b) => parseInt(a) - parseInt(b));
const bd = (fill) => {
  const data = new quorvan.BinData();
  succeeds(data, fill(data));
  return data.GetBinary();
};
const render = () => Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false });
// Every writer of a whole e-mail; null for the sends, whose messages are read at the server.
const writers = {
  GetMimeBinary: (e) => e.GetMimeBinary(),
  GetMime: (e) => Buffer.from(e.GetMime(), 'latin1'),
  GetMimeBd: (e) => bd((data) => e.GetMimeBd(data)),
  Clone: (e) => e.Clone().GetMimeBinary(),
  SaveEml: (e) => { const file = folder.path(`w${Math.random()}.eml`); succeeds(e, e.SaveEml(file)); return fs.readFileSync(file); },
  RenderToMimeBytes: (e) => render().RenderToMimeBytes(e),
  RenderToMimeBd: (e) => bd((data) => render().RenderToMimeBd(e, data)),
  SendEmail: null,
  SendBundle: null,
};

// A forwarded message beside a labelled text part, as Python's email writes a forward; and messages that
// name no charset, whose Charset is set to what it reads ('').
const forward = (label) => Buffer.from(`${top('mixed')}--o\r\nContent-Type: text/plain${label}\r\n\r\nfwd\r\n--o\r\n` +
  'Content-Type: message/rfc822\r\n\r\nFrom: c@example.test\r\nSubject: in\r\n\r\ninner\r\n--o--\r\n');
const noCharset = {
  single: 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nDate: Fri, 1 Jan 2027 10:00:00 +0000\r\n' +
    'Message-ID: <m1@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello\r\n',
  alternative: `${top('alternative')}--o\r\nContent-Type: text/plain\r\n\r\nhello\r\n--o\r\nContent-Type: text/html\r\n\r\n` +
    '<p>hello</p>\r\n--o--\r\n',
};
const charsetAsRead = (e) => { e.Charset = e.Charset; };

test('a received message of text parts in other charsets, signed by dkimpy, still verifies from every writer', () => {
  const sources = [];
  for (const [leafName, leaf] of Object.entries(leaves))
    for (const [siblingName, shape] of Object.entries(siblings)) sources.push([`${leafName} + ${siblingName}`, source(leaf, shape)]);
  for (const label of ['', '; charset=utf-8', '; charset=us-ascii', '; charset=iso-8859-1'])
    sources.push([`message/rfc822 beside text/plain${label}`, forward(label)]);
  for (const [name, text] of Object.entries(noCharset)) sources.push([`${name} of no charset, Charset set as read`, Buffer.from(text), charsetAsRead]);
  const sender = mailman();
  const bundle = new quorvan.EmailBundle();
  const sentBefore = received().length;
  const rows = [];
  for (const canonicalization of ['simple', 'relaxed']) {
    const signedSources = dkimpySign(sources.map(([, bytes]) => bytes), canonicalization);
    sources.forEach(([name, , prepare], at) => {
      rows.push({ row: `${name}, ${canonicalization}, source`, bytes: signedSources[at] });
      for (const [writer, write] of Object.entries(writers)) {
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeBytes(signedSources[at]));
        prepare?.(e);
        if (writer === 'SendEmail') succeeds(sender, sender.SendEmail(e));
        if (writer === 'SendBundle') succeeds(bundle, bundle.AddEmail(e));
        rows.push({ row: `${name}, ${canonicalization}, ${writer}`, bytes: write ? write(e) : writer });
      }
    });
  }
  succeeds(sender, sender.SendBundle(bundle));
  sender.CloseSmtpConnection();
  const sent = received().slice(sentBefore).map((name) => {
    const text = fs.readFileSync(smtp.mail.path(name));
    return text.subarray(text.indexOf('\n') + 1);
  });
  const bySend = { SendEmail: sent.slice(0, bundle.MessageCount), SendBundle: sent.slice(bundle.MessageCount) };
  for (const row of rows) if (typeof row.bytes === 'string') row.bytes = bySend[row.bytes].shift();
  assert.deepEqual([bySend.SendEmail.length, bySend.SendBundle.length], [0, 0]);
  const verdicts = dkimpyVerify(rows.map(({ bytes }) => bytes));
  const failed = rows.filter((_, at) => verdicts[at] !== true).map(({ row }) => row);
  assert.deepEqual(failed, []);
});

test('a received part whose text is set takes a charset for it, and its untouched sibling keeps its own', () => {
  const raw = source(leaves['us-ascii'], siblings['koi8-r base64']);
  for (const [writer, write] of Object.entries(writers)) {
    if (!write) continue;
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(raw));
    e.Body = 'Preis 5 €';
    const [first, second] = python(`import email
m = email.message_from_bytes(bytes.fromhex(data))
print(json.dumps([[p.get_content_charset(), p.get_payload(decode=True).decode(p.get_content_charset() or 'ascii')]
                  for p in m.get_payload()]))`, write(e).toString('hex'));
    assert.equal(first[1].replace(/\r\n$/, ''), 'Preis 5 €', writer);
    assert.notEqual(first[0], 'us-ascii', writer);
    assert.deepEqual(second, ['koi8-r', 'привет'], writer);
    assert.ok(write(e).includes(`Content-Transfer-Encoding: base64\r\n\r\n${siblings['koi8-r base64'][1]}\r\n`), writer);
  }
});

test('a charset set on a received message re-encodes its text parts, and one set to the same leaves them', () => {
  const raw = source(leaves['us-ascii'], siblings['koi8-r base64']);
  for (const [charset, labels] of [['utf-8', ['utf-8', 'utf-8']], ['us-ascii', ['us-ascii', 'koi8-r']]]) {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(raw));
    e.Charset = charset;
    const read = python(`import email
m = email.message_from_bytes(bytes.fromhex(data))
print(json.dumps([[p.get_content_charset(), p.get_payload(decode=True).decode(p.get_content_charset())] for p in m.get_payload()]))`,
    e.GetMimeBinary().toString('hex'));
    assert.deepEqual(read.map(([label, text]) => [label, text.replace(/\r\n$/, '')]),
      [[labels[0], 'plain ascii line'], [labels[1], 'привет']], charset);
  }
});
