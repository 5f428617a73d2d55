'use strict';

// A multipart whose parameters follow its type with no ';' before them ("multipart/mixed boundary=zz"), or
// after text that is no parameter ("multipart/mixed/extra boundary=zz", `multipart/mixed/x"y;z"; ...`), is read
// with its boundary by every loader, and written with it: GetMime reloads with the same parts, Python's email
// reads them in what is written, aiosmtpd takes both parts from SendEmail, and Dovecot reads the appended
// message as the multipart with its boundary.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');
const { startSmtpSink } = require('../support/smtp_sink');
const { startDovecot, users } = require('../support/dovecot');

const shapes = [
  ['multipart/mixed boundary=zz', 'mixed'],
  ['multipart/mixed (c) boundary=zz', 'mixed'],
  ['multipart/mixed\tboundary=zz', 'mixed'],
  ['multipart/mixed boundary="zz"', 'mixed'],
  ['multipart/alternative boundary=zz', 'alternative'],
  ['multipart/mixed/extra boundary=zz', 'mixed'],
  ['multipart/mixed/x"y;z"; boundary=zz', 'mixed'],
  // The ordinary forms stay as they were.
  ['multipart/mixed; boundary=zz', 'mixed'],
  ['multipart/mixed/extra; boundary=zz', 'mixed'],
];
const messageOf = (type) => 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
  `Content-Type: ${type}\r\n\r\n--zz\r\nContent-Type: text/plain\r\n\r\none\r\n--zz\r\n` +
  'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\ntw\xf6\r\n--zz--\r\n';

// Python's reading of each message, under both policies: whether it is a multipart, its boundary, its leaves.
const pythonReads = (messages) => python(`
import email, email.policy
out = []
for hexed in json.loads(data):
    row = []
    for policy in (email.policy.compat32, email.policy.default):
        m = email.message_from_bytes(bytes.fromhex(hexed), policy=policy)
        row.append([m.get_content_type(), m.get_boundary(), [p.get_payload(decode=True).decode(p.get_content_charset() or 'ascii').strip() for p in m.walk() if not p.is_multipart()]])
    out.append(row)
print(json.dumps(out))`, JSON.stringify(messages.map((bytes) => Buffer.from(bytes).toString('hex'))));
const pythonExpected = (subtype) => Array(2).fill([`multipart/${subtype}`, 'zz', ['one', 'tw\xf6']]);

// Each loader, giving the loaded object or null.
const loaders = (folder) => ({
  'Mime.LoadMime': (text) => { const m = new quorvan.Mime(); return m.LoadMime(text) ? m : null; },
  'Mime.LoadMimeBytes': (text) => { const m = new quorvan.Mime(); return m.LoadMimeBytes(Buffer.from(text, 'latin1')) ? m : null; },
  'Mime.LoadMimeFile': (text) => { const m = new quorvan.Mime(); return m.LoadMimeFile(folder.write('m.eml', Buffer.from(text, 'latin1'))) ? m : null; },
  'Email.SetFromMimeText': (text) => { const e = new quorvan.Email(); return e.SetFromMimeText(text) ? e : null; },
  'Email.SetFromMimeBytes': (text) => { const e = new quorvan.Email(); return e.SetFromMimeBytes(Buffer.from(text, 'latin1')) ? e : null; },
  'Email.LoadEml': (text) => { const e = new quorvan.Email(); return e.LoadEml(folder.write('e.eml', Buffer.from(text, 'latin1'))) ? e : null; },
});

let sink;
let dovecot;
before(async () => {
  sink = await startSmtpSink();
  dovecot = await startDovecot();
});
after(async () => Promise.all([sink, dovecot].filter(Boolean).map((server) => server.stop())));

test('parameters after the type without a ";" are read and written with the boundary by every loader', () => {
  const folder = tempFolder();
  const wrong = [];
  const written = [];
  for (const [type, subtype] of shapes) {
    for (const [name, load] of Object.entries(loaders(folder))) {
      const object = load(messageOf(type));
      if (!object) {
        wrong.push(`${name} ${type}: not loaded`);
        continue;
      }
      const mime = object.GetMime();
      const again = new quorvan.Mime();
      // An e-mail read as one leaf would give the delimiters as its text.
      const parts = object instanceof quorvan.Mime ? object.NumParts : object.GetPlainTextBody().startsWith('one') ? 2 : 1;
      // The text of the Latin-1 leaf is read by its label, in the string loaders too.
      const second = object instanceof quorvan.Mime ? object.GetPart(1)?.GetBodyDecoded().trim() : object.GetPlainTextBody().split('\r\n')[1];
      if (second !== 'tw\xf6' && subtype === 'mixed') wrong.push(`${name} ${type}: the second leaf reads ${JSON.stringify(second)}`);
      if (mime === null || !again.LoadMime(mime) || parts !== 2 || again.NumParts !== 2)
        wrong.push(`${name} ${type}: ${parts} parts, ${JSON.stringify(mime?.match(/^Content-Type:.*$/m)?.[0])}`);
      else written.push([`${name} ${type}`, subtype, Buffer.from(mime, 'latin1')]);
    }
  }
  const read = pythonReads(written.map(([, , bytes]) => bytes));
  written.forEach(([row, subtype], i) => {
    if (JSON.stringify(read[i]) !== JSON.stringify(pythonExpected(subtype))) wrong.push(`${row}: Python ${JSON.stringify(read[i])}`);
  });
  assert.deepEqual(wrong, []);
});

test('SendEmail and AppendMime carry the boundary to aiosmtpd and Dovecot', () => {
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  const wrong = [];
  const sent = [];
  for (const [type, subtype] of shapes) {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(messageOf(type)));
    if (!mailman.SendEmail(email)) wrong.push(`SendEmail ${type}: ${mailman.LastErrorText.split('\n').slice(-3).join(' ')}`);
    else sent.push([type, subtype, sink.lastReceived()]);
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMime(messageOf(type)));
    succeeds(imap, imap.AppendMime('INBOX', succeeds(mime, mime.GetMime())));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    const structure = succeeds(imap, imap.SendRawCommand(`FETCH ${imap.NumMessages} BODYSTRUCTURE`));
    const expected = new RegExp(`\\("text" "plain".*\\)\\("text" "plain".*\\) "${subtype}" \\("boundary" "zz"\\)`, 'i');
    if (!expected.test(structure)) wrong.push(`AppendMime ${type}: ${structure}`);
  }
  const read = pythonReads(sent.map(([, , bytes]) => bytes));
  sent.forEach(([type, subtype], i) => {
    if (JSON.stringify(read[i]) !== JSON.stringify(pythonExpected(subtype))) wrong.push(`SendEmail ${type}: Python ${JSON.stringify(read[i])}`);
  });
  imap.Disconnect();
  assert.deepEqual(wrong, []);
});
