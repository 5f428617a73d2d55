'use strict';

// 8-bit text under no Content-Type inside an attached message, sent to Postfix at its defaults (which offer
// 8BITMIME) by every member that writes the message: it arrives labelled with the charset that reads it, at
// every depth, so that Python's email reads the text; a labelled attached message and a signed one arrive in
// the bytes they came in.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { quorvan, generateKeyPair, python, runTask, succeeds, tempFolder, withQueueFolder } = require('../support');
const { readLeaves } = require('../support/charset_mime');
const { startPostfix } = require('../support/postfix');

let server;
before(async () => {
  server = await startPostfix();
});
after(async () => server.stop());

const client = (settings = {}) => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port,
  ReadTimeout: 20, AutoGenMessageId: false, ...settings });

const head = (id) => 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: t\r\n' +
  `Message-ID: <${id}@example.com>\r\nMIME-Version: 1.0\r\n`;
const mixed = (id, ...parts) => `${head(id)}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n` +
  parts.map((part) => `--b1\r\n${part}\r\n`).join('') + '--b1--\r\n';
const utf8Part = 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xc3\xbc outer';
const attached = (message) => `Content-Type: message/rfc822\r\n\r\n${message}`;
const inner = 'From: carl@example.org\r\nSubject: inner\r\n\r\n';
const labelledInner = 'From: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\nna\xefve';

// Strings are Latin-1 bytes. Each shape gives the texts that Python is to read, leaf by leaf.
const shapes = {
  'Latin-1 text': [(id) => mixed(id, utf8Part, attached(`${inner}inner caf\xe9`)), ['ü outer', 'inner café']],
  'UTF-8 text': [(id) => mixed(id, utf8Part, attached(`${inner}inner caf\xc3\xa9 \xe2\x98\x83`)),
    ['ü outer', 'inner café ☃']],
  'windows-1252 text': [(id) => mixed(id, attached(`${inner}\x93quoted\x94`)), ['“quoted”']],
  'a part of a multipart, two messages deep': [(id) => mixed(id, utf8Part, attached(
    'From: carl@example.org\r\nSubject: mid\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b2"\r\n\r\n' +
    `--b2\r\nContent-Type: message/rfc822\r\n\r\n${inner}deep caf\xe9\r\n--b2\r\n\r\nno type cr\xe8me\r\n--b2--`)),
  ['ü outer', 'deep café', 'no type crème']],
  // Bytes that hold both windows-1252's characters at 0x80-0x9F and the five it leaves undefined go in UTF-8,
  // as the top level sends them, and those that hold only the five under iso-8859-1, at every depth.
  'text holding 0x80 and 0x81, at the top level': [(id) => `${head(id)}\r\nMARK \x80 and \x81 caf\xe9\r\n`,
    ['MARK € and \x81 café']],
  'text holding 0x80 and 0x81': [(id) => mixed(id, attached(`${inner}MARK \x80 and \x81 caf\xe9`)),
    ['MARK € and \x81 café']],
  'the five undefined bytes with quotes': [(id) => mixed(id, utf8Part,
    attached(`${inner}x \x81\x8d\x8f\x90\x9d \x93q\x94 y`)), ['ü outer', 'x \x81\x8d\x8f\x90\x9d “q” y']],
  'the five undefined bytes alone': [(id) => mixed(id, attached(`${inner}x \x81\x8d\x8f\x90\x9d caf\xe9`)),
    ['x \x81\x8d\x8f\x90\x9d café']],
  'text holding 0x9D and 0x80, two messages deep': [(id) => mixed(id, attached(
    'From: carl@example.org\r\nSubject: mid\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b2"\r\n\r\n' +
    `--b2\r\nContent-Type: message/rfc822\r\n\r\n${inner}deep \x9d\x80 caf\xe9\r\n--b2\r\n\r\nno type \x90\x9f\r\n--b2--`)),
  ['deep \x9d€ café', 'no type \x90Ÿ']],
  // The ordinary path: a message whose text is labelled goes as it came.
  'labelled text': [(id) => mixed(id, utf8Part, attached(labelledInner)), ['ü outer', 'naïve']],
};

const loaded = (bytes) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(bytes));
  return email;
};
const from = 'ann@example.com';
const to = 'bob@example.org';
const members = {
  SendEmail: (m, bytes) => m.SendEmail(loaded(bytes)),
  SendBundle: (m, bytes) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(loaded(bytes)));
    return m.SendBundle(bundle);
  },
  SendEmailAsync: async (m, bytes) => {
    const task = m.SendEmailAsync(loaded(bytes));
    await runTask(task);
    return task.GetResultBool();
  },
  SendBundleAsync: async (m, bytes) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(loaded(bytes)));
    const task = m.SendBundleAsync(bundle);
    await runTask(task);
    return task.GetResultBool();
  },
  'GetMimeBinary, SendMimeBytes': (m, bytes) => m.SendMimeBytes(from, to, loaded(bytes).GetMimeBinary()),
  'RenderToMimeBytes, SendMimeBytesAsync': async (m, bytes) => {
    const task = m.SendMimeBytesAsync(from, to, m.RenderToMimeBytes(loaded(bytes)));
    await runTask(task);
    return task.GetResultBool();
  },
  'RenderToMime, SendMime': (m, bytes) => {
    const text = m.RenderToMime(loaded(bytes));
    return text !== null && m.SendMime(from, to, text);
  },
  'SaveEml, SendMimeBytes': (m, bytes) => {
    const file = tempFolder().path('m.eml');
    const email = loaded(bytes);
    succeeds(email, email.SaveEml(file));
    return m.SendMimeBytes(from, to, fs.readFileSync(file));
  },
  'SendQ file, SendMimeBytes': (m, bytes) => withQueueFolder((queue) => {
    const writer = client({ UncommonOptions: 'SendQ' });
    succeeds(writer, writer.SendEmail(loaded(bytes)));
    return m.SendMimeBytes('', '', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])));
  }),
};

// Each text leaf read strictly in the charset its label names, us-ascii where it names none (RFC 2045).
const readByPython = (messages) => readLeaves(messages).map((texts) => texts.map(([, text]) => text));

function arrived(id) {
  const queued = server.held().find((entry) => server.content(entry.queue_id).includes(`<${id}@example.com>`));
  return queued ? server.content(queued.queue_id) : '';
}

test('8-bit text under no Content-Type in an attached message arrives labelled from every writer', async () => {
  const sent = [];
  let n = 0;
  for (const [shape, [make, texts]] of Object.entries(shapes)) {
    for (const [member, send] of Object.entries(members)) {
      const id = `att${n++}`;
      const mailman = client();
      const ok = await send(mailman, Buffer.from(make(id), 'latin1'));
      mailman.CloseSmtpConnection();
      sent.push({ row: `${shape}, ${member}`, ok, id, texts });
    }
  }
  const read = readByPython(sent.map(({ id }) => arrived(id)));
  const wrong = sent.map(({ row, ok, texts }, i) => [row, ok, read[i], texts])
    .filter(([, ok, got, texts]) => ok !== true || JSON.stringify(got) !== JSON.stringify(texts));
  assert.deepEqual(wrong, []);
  // The labelled message went in the bytes it came in.
  const labelled = sent.find(({ row }) => row.startsWith('labelled text, SendEmail'));
  assert.ok(arrived(labelled.id).includes(labelledInner.replaceAll('\r\n', '\n')));
});

test('a DKIM-signed attached message with 8-bit text under no Content-Type arrives as it came and verifies', async () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
  const unsigned = 'From: carl@example.org\r\nTo: bob@example.org\r\nSubject: signed\r\n\r\nsigned caf\xe9\r\n';
  const signed = python(`
import dkim
msg = data['msg'].encode('latin-1')
print(json.dumps((dkim.sign(msg, b'sel', b'example.com', data['key'].encode()) + msg).decode('latin-1')))
`, { msg: unsigned, key: privateKey.export({ type: 'pkcs8', format: 'pem' }) });
  const mailman = client();
  succeeds(mailman, mailman.SendEmail(loaded(Buffer.from(mixed('signed1', utf8Part, attached(signed)), 'latin1'))));
  const queued = arrived('signed1');
  const start = queued.indexOf('DKIM-Signature:');
  const innerArrived = queued.slice(start, queued.indexOf('\n--b1--', start)).replaceAll('\n', '\r\n');
  assert.equal(innerArrived, signed);
  assert.equal(python(`
import dkim
rec = data['record'].encode()
print(json.dumps(dkim.verify(data['msg'].encode('latin-1'), dnsfunc=lambda name, timeout=5: rec)))
`, { msg: innerArrived, record }), true);
});
