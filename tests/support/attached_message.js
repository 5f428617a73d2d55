'use strict';

// Messages that carry an attached message, and every member that writes one on its way to Postfix at its
// defaults (which offer 8BITMIME): the fixture of the tests of how the text inside an attached message is
// labelled when it goes out.

const fs = require('node:fs');
const { quorvan, runTask, succeeds, tempFolder, withQueueFolder } = require('.');
const { readLeaves } = require('./charset_mime');
const { emailOf } = require('./loaders');
const { startPostfix } = require('./postfix');

// Strings are Latin-1 bytes.
const head = (id) => 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: t\r\n' +
  `Message-ID: <${id}@example.com>\r\nMIME-Version: 1.0\r\n`;
const mixed = (id, ...parts) => `${head(id)}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n` +
  parts.map((part) => `--b1\r\n${part}\r\n`).join('') + '--b1--\r\n';
const utf8Part = 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xc3\xbc outer';
const attached = (message) => `Content-Type: message/rfc822\r\n\r\n${message}`;
const inner = 'From: carl@example.org\r\nSubject: inner\r\n\r\n';
// An attached message with a multipart of its own: an attached message in it whose text is `deep`, and a part
// with no header whose text is `bare`.
const twoDeep = (deep, bare) => attached(
  'From: carl@example.org\r\nSubject: mid\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b2"\r\n\r\n' +
  `--b2\r\nContent-Type: message/rfc822\r\n\r\n${inner}${deep}\r\n--b2\r\n\r\n${bare}\r\n--b2--`);

const from = 'ann@example.com';
const to = 'bob@example.org';

// Each text leaf read strictly in the charset its label names, us-ascii where it names none (RFC 2045).
const readByPython = (messages) => readLeaves(messages).map((texts) => texts.map(([, text]) => text));

/**
 * Starts the server. Resolves with `client(settings)`, a MailMan for it; `arrived(id)`, the text that it
 * queued of the message whose Message-ID is `<id@example.com>` ('' for none); `everyWriter(shapes)`, which sends
 * each shape's message by every member and gives the rows `sent` ({ row, ok, id, texts }) and those of them
 * that failed or whose leaves Python does not read as the shape's texts (`wrong`); and `stop()`.
 */
async function startAttachedMessageSends() {
  const server = await startPostfix();
  const client = (settings = {}) => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port,
    ReadTimeout: 20, AutoGenMessageId: false, ...settings });

  const members = {
    SendEmail: (m, bytes) => m.SendEmail(emailOf(bytes)),
    SendBundle: (m, bytes) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(emailOf(bytes)));
      return m.SendBundle(bundle);
    },
    SendEmailAsync: async (m, bytes) => {
      const task = m.SendEmailAsync(emailOf(bytes));
      await runTask(task);
      return task.GetResultBool();
    },
    SendBundleAsync: async (m, bytes) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(emailOf(bytes)));
      const task = m.SendBundleAsync(bundle);
      await runTask(task);
      return task.GetResultBool();
    },
    'GetMimeBinary, SendMimeBytes': (m, bytes) => m.SendMimeBytes(from, to, emailOf(bytes).GetMimeBinary()),
    'RenderToMimeBytes, SendMimeBytesAsync': async (m, bytes) => {
      const task = m.SendMimeBytesAsync(from, to, m.RenderToMimeBytes(emailOf(bytes)));
      await runTask(task);
      return task.GetResultBool();
    },
    'RenderToMime, SendMime': (m, bytes) => {
      const text = m.RenderToMime(emailOf(bytes));
      return text !== null && m.SendMime(from, to, text);
    },
    'SaveEml, SendMimeBytes': (m, bytes) => {
      const file = tempFolder().path('m.eml');
      const email = emailOf(bytes);
      succeeds(email, email.SaveEml(file));
      return m.SendMimeBytes(from, to, fs.readFileSync(file));
    },
    'SendQ file, SendMimeBytes': (m, bytes) => withQueueFolder((queue) => {
      const writer = client({ UncommonOptions: 'SendQ' });
      succeeds(writer, writer.SendEmail(emailOf(bytes)));
      return m.SendMimeBytes('', '', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])));
    }),
  };

  const arrived = (id) => server.arrived(`<${id}@example.com>`);

  // Ids and the count of messages held run on over every call, so that each message is found by its own id
  // once every message sent so far is in the queue.
  let n = 0;
  let held = 0;
  async function everyWriter(shapes) {
    const sent = [];
    for (const [shape, [make, texts]] of Object.entries(shapes)) {
      for (const [member, send] of Object.entries(members)) {
        const id = `att${n++}`;
        const mailman = client();
        const ok = await send(mailman, Buffer.from(make(id), 'latin1'));
        mailman.CloseSmtpConnection();
        sent.push({ row: `${shape}, ${member}`, ok, id, texts });
      }
    }
    // Once every message is in the queue, so that each is listed and read once.
    held += sent.filter(({ ok }) => ok === true).length;
    server.queued(held);
    const read = readByPython(sent.map(({ id }) => arrived(id)));
    const wrong = sent.map(({ row, ok, texts }, i) => [row, ok, read[i], texts])
      .filter(([, ok, got, texts]) => ok !== true || JSON.stringify(got) !== JSON.stringify(texts));
    return { wrong, sent };
  }

  return { client, arrived, everyWriter, stop: () => server.stop() };
}

module.exports = { attached, head, inner, mixed, startAttachedMessageSends, twoDeep, utf8Part };
