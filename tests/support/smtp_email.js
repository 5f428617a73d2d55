'use strict';

// The fixture of the tests that send Email and EmailBundle objects through aiosmtpd: the sink, what it
// stored, a client for it, and the messages, merges and send paths that several of them share.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { quorvan, python, run, startPeer, succeeds, tempFolder, withQueueFolder } = require('.');

// The throwaway certificate of the sink, for the tests' own servers too.
const folder = tempFolder();
run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
  '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);

let server;
/** Starts the sink that the tests' clients send to: aiosmtpd with STARTTLS, storing each message it takes. */
async function startSmtpEmailSink() {
  const mail = tempFolder();
  server = await startPeer('/usr/bin/python3', (port) => [
    path.join(__dirname, '../mail/smtp_server.py'), 'starttls', String(port), mail.path(''), folder.path('cert.pem'), folder.path('key.pem')]);
  server.mail = mail;
}
const stopSmtpEmailSink = async () => server?.stop();
/** The running sink. */
const sink = () => server;

// What the server stored since `from`: the sender, the recipients and the message of each transaction.
function received(from = 0) {
  const names = fs.readdirSync(server.mail.path('')).filter((name) => name.endsWith('.eml'))
    .sort((a, b) => parseInt(a) - parseInt(b)).slice(from);
  return names.map((name) => {
    const text = fs.readFileSync(server.mail.path(name), 'latin1');
    const cut = text.indexOf('\n');
    const [sender, recipients, , options] = text.slice(0, cut).split(' ');
    return { sender, recipients: recipients.split(','), options: options ? options.split(',') : [], data: text.slice(cut + 1) };
  });
}

const count = () => received().length;

// The test servers have certificates of no trusted authority; verification has tests of its own.
function client(settings = {}) {
  const mailman = new quorvan.MailMan();
  Object.assign(mailman, { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20, SmtpUsername: 'ann',
    SmtpPassword: 'secret pw', RequireSslCertVerify: false, ...settings });
  return mailman;
}

function composed() {
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Hello', From: 'Ann <ann@example.com>', Body: '.first line\r\nsecond\r\n' });
  email.AddTo('Bob', 'bob@example.org');
  email.AddTo('', 'carl@example.org');
  email.AddCC('', 'dora@example.org');
  email.AddBcc('', 'eve@example.org');
  email.AddBcc('', 'BOB@example.org');
  return email;
}

const listed = (array) => Array.from({ length: array.Count }, (_, index) => array.GetString(index));

// The merge of docs/email.md: `name` goes into the subject, the body and the recipient's name.
function merge(name, { html = false } = {}) {
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Hi {{name}}', From: 'Ann <ann@example.com>' });
  if (html) {
    email.SetHtmlBody('<html><body><p>Dear {{name}}</p></body></html>');
  } else {
    email.Body = 'Dear {{name}}';
  }
  email.AddTo('{{name}}', '{{addr}}');
  email.SetReplacePattern('{{name}}', name);
  email.SetReplacePattern('{{addr}}', 'zoe@example.org');
  return email;
}

// Each message as Python reads it: the addresses of one field, the length of its longest header line,
// whether it is all 7-bit, and the field's text.
function addressesAsPython(messages) {
  return python(
    `
import email, email.policy
out = []
for field, hex in data:
    raw = bytes.fromhex(hex)
    m = email.message_from_bytes(raw, policy=email.policy.default)
    header = raw.split(b'\\r\\n\\r\\n')[0].split(b'\\r\\n')
    # Every field read as an address list, whether Python knows its name as one or not.
    values = [m.policy.header_factory('to', ''.join(v.splitlines())) for k, v in m.raw_items() if k.lower() == field.lower()]
    out.append([[[a.display_name, a.addr_spec] for v in values for a in v.addresses],
                max(len(line) for line in header), all(b < 0x80 for b in raw), str(m[field])])
print(json.dumps(out))`,
    messages.map(([field, bytes]) => [field, Buffer.from(bytes).toString('hex')]),
  );
}

// Encoded words that stand for a name and an address of their own.
const evilWord = `=?utf-8?b?${Buffer.from('Eve <evil@evil.test>').toString('base64')}?=`;

// The XML of an e-mail from ann@example.com to zoe@example.org, with the address elements of `tags` holding
// `value`.
function xmlWithAddress(tags, value) {
  const source = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b' });
  source.AddTo('', 'zoe@example.org');
  let xml = source.GetXml();
  for (const tag of tags) xml = xml.replace(new RegExp(`(<${tag}>\\s*<address[^>]*>\\s*<addr>)[^<]*`), (_, start) => start + value);
  assert.equal(xml === source.GetXml(), tags.length === 0);
  return xml;
}

const mimeText = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n\r\nbody\r\n';

/**
 * Every path that sends, each called as `send(mailman, from, to)` with a sender and a comma-separated list of
 * recipients; SendEmail and SendBundle send `composed()`. A queue file is one that `writer` wrote, with the sender,
 * the recipients and the DSN settings of the call put into it.
 */

function sendPaths(writer) {
  const queued = withQueueFolder((queue) => {
    succeeds(writer, writer.SendEmail(composed()));
    return fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]), 'latin1');
  });
  const queueFile = (m, from, to) => {
    let file = queued;
    for (const [name, value] of [['x-from', from], ['x-bounceAddr', from], ['x-recipients', to]])
      file = file.replace(new RegExp(`^${name}: .*(\r\n[ \t].*)*$`, 'm'), () => `${name}: ${value}`);
    const dsn = [['x-dsnNotify', m.DsnNotify], ['x-dsnRet', m.DsnRet], ['x-dsnEnvid', m.DsnEnvid]].filter(([, v]) => v);
    return Buffer.from(dsn.map(([name, value]) => `${name}: ${value}\r\n`).join('') + file, 'latin1');
  };
  const folder = tempFolder();
  let lists = 0;
  const bundle = () => {
    const emails = new quorvan.EmailBundle();
    succeeds(emails, emails.AddEmail(composed()));
    return emails;
  };
  return {
    SendMime: (m, from, to) => m.SendMime(from, to, mimeText),
    SendMimeBytes: (m, from, to) => m.SendMimeBytes(from, to, Buffer.from(mimeText)),
    SendMimeBd: (m, from, to) => {
      const bd = new quorvan.BinData();
      bd.AppendString(mimeText, 'utf-8');
      return m.SendMimeBd(from, to, bd);
    },
    // One address a line, with an empty line between, which names no recipient.
    SendMimeToList: (m, from, to) => m.SendMimeToList(from, folder.write(`list${lists++}.txt`, `${to.split(', ').join('\r\n\r\n')}\r\n`), mimeText),
    QuickSend: (m, from, to) => m.QuickSend(from, to, 'subject', 'body', '127.0.0.1'),
    'a queue file': (m, from, to) => m.SendMimeBytes('', '', queueFile(m, from, to)),
    SendEmail: (m) => m.SendEmail(composed()),
    SendBundle: (m) => m.SendBundle(bundle()),
  };
}

const takesEmail = (name) => name === 'SendEmail' || name === 'SendBundle';

// A list with each address bare, its name left off.
const bare = (list) => list.replace(/[^,]*<([^>]*)>/g, '$1').trim();

module.exports = { addressesAsPython, bare, client, composed, count, evilWord, folder, listed, merge, mimeText, received, sendPaths, sink, startSmtpEmailSink, stopSmtpEmailSink, takesEmail, xmlWithAddress };
