'use strict';

// A distribution list that names no one fails every send that reads it as a send without recipients does:
// before it connects, with "NoRecipients". The ordinary list still reaches Postfix at its defaults.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, runTask, succeeds, tempFolder, utf32 } = require('../support');
const { startPostfix } = require('../support/postfix');

let postfix;
before(async () => {
  postfix = await startPostfix();
});
after(async () => postfix.stop());

const lists = tempFolder();
const mimeText = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: List\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: text/plain; charset=us-ascii\r\n\r\nTo the list.\r\n';

const client = (settings = {}) => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port,
  ReadTimeout: 20, ...settings });
function composed(subject) {
  const email = new quorvan.Email();
  Object.assign(email, { Subject: subject, Body: 'To the list.', From: 'ann@example.com' });
  assert.ok(email.AddTo('', 'bob@example.org'));
  return email;
}
function bundleOf(...emails) {
  const bundle = new quorvan.EmailBundle();
  for (const email of emails) assert.ok(bundle.AddEmail(email));
  return bundle;
}
const taskResult = async (task) => {
  await runTask(task);
  return task.GetResultBool();
};

// Every member that reads a list file, by the name of the file it reads.
const members = [
  ['SendMimeToList', (m, file) => m.SendMimeToList('ann@example.com', file, mimeText)],
  ['SendMimeToListAsync', (m, file) => taskResult(m.SendMimeToListAsync('ann@example.com', file, mimeText))],
  ['SendEmail, FileDistList', (m, file, subject) => m.SendEmail(Object.assign(composed(subject), { FileDistList: file }))],
  ['SendEmail, FileDistList, one message each', (m, file, subject) => {
    m.SendIndividual = true;
    return m.SendEmail(Object.assign(composed(subject), { FileDistList: file }));
  }],
  ['SendEmailAsync, FileDistList', (m, file, subject) =>
    taskResult(m.SendEmailAsync(Object.assign(composed(subject), { FileDistList: file })))],
  ['SendBundle, FileDistList', (m, file, subject) =>
    m.SendBundle(bundleOf(Object.assign(composed(subject), { FileDistList: file })))],
  ['VerifyRecips, FileDistList', (m, file, subject) =>
    m.VerifyRecips(Object.assign(composed(subject), { FileDistList: file }), new quorvan.StringArray())],
];

test('a list file that names no one fails every list send before it connects, with NoRecipients', async () => {
  const empties = { 'empty file': '', 'one LF': '\n', 'blank lines': '   \r\n\r\n\t\n', 'CR LF only': '\r\n\r\n' };
  const queued = postfix.held().length;
  for (const [shape, content] of Object.entries(empties)) {
    const file = lists.write(`${shape.replace(/ /g, '-')}.txt`, content);
    for (const [name, send] of members) {
      const label = `${name}, ${shape}`;
      const mailman = client();
      assert.equal(await send(mailman, file, label), false, label);
      assert.equal(mailman.SmtpFailReason, 'NoRecipients', label);
      assert.match(mailman.LastErrorText, /distribution list is empty|No email recipients/, label);
      assert.equal(mailman.SmtpSessionLog, '', `${label}: nothing was said to the server`);
      assert.equal(mailman.IsSmtpConnected, false, label);
    }
  }
  assert.equal(postfix.held().length, queued, 'nothing was queued');
});

test('the ordinary list reaches Postfix from every list send, each member once', async () => {
  const file = lists.write('members.txt', 'member@example.org\r\n\r\nother@example.org\r\n');
  for (const [name, send] of members) {
    const mailman = client();
    const before = new Set(postfix.held().map((entry) => entry.queue_id));
    assert.equal(await send(mailman, file, name), true, `${name}: ${mailman.LastErrorText}`);
    assert.equal(mailman.SmtpFailReason, 'Success', name);
    const recipients = postfix.held().filter((entry) => !before.has(entry.queue_id))
      .flatMap((entry) => entry.recipients.map((recipient) => recipient.address)).sort();
    // VerifyRecips asks about the members and sends nothing.
    assert.deepEqual(recipients, name.startsWith('VerifyRecips') ? [] : ['member@example.org', 'other@example.org'], name);
    succeeds(mailman, mailman.CloseSmtpConnection());
  }
});

// Under a UTF-16 or UTF-32 mark a list is read whole: a unit that is no text there would otherwise be dropped or
// replaced, and the server given an address that the list does not hold ("bo" and "b" joined across it).
test('a marked list file is read whole, or fails every list send before it connects', async () => {
  const names = 'member@example.org\r\nbo';
  const damaged = {
    'UTF-16LE, lone surrogate': Buffer.concat([Buffer.from('fffe', 'hex'), Buffer.from(names, 'utf16le'),
      Buffer.from('00d8', 'hex'), Buffer.from('b@example.org\r\n', 'utf16le')]),
    'UTF-16LE, odd last byte': Buffer.concat([Buffer.from('fffe', 'hex'), Buffer.from(`${names}b@example.org`, 'utf16le'),
      Buffer.from('0a', 'hex')]),
    'UTF-32LE, surrogate unit': Buffer.concat([Buffer.from('fffe0000', 'hex'), utf32(names),
      Buffer.from('00d80000', 'hex'), utf32('b@example.org\r\n')]),
  };
  const queued = postfix.held().length;
  for (const [shape, content] of Object.entries(damaged)) {
    const file = lists.write(`${shape.replace(/[ ,]+/g, '-')}.txt`, content);
    for (const [name, send] of members) {
      const label = `${name}, ${shape}`;
      const mailman = client();
      assert.equal(await send(mailman, file, label), false, label);
      assert.match(mailman.LastErrorText, /not all text in the form that its byte-order mark names[\s\S]*offset: \d+/, label);
      assert.equal(mailman.SmtpSessionLog, '', `${label}: nothing was said to the server`);
    }
  }
  assert.equal(postfix.held().length, queued, 'nothing was queued');

  const whole = { 'UTF-16LE': Buffer.concat([Buffer.from('fffe', 'hex'), Buffer.from(`${names}b@example.org\r\n`, 'utf16le')]),
    'UTF-32LE': Buffer.concat([Buffer.from('fffe0000', 'hex'), utf32(`${names}b@example.org\r\n`)]) };
  for (const [shape, content] of Object.entries(whole)) {
    const mailman = client();
    const before = new Set(postfix.held().map((entry) => entry.queue_id));
    assert.equal(mailman.SendMimeToList('ann@example.com', lists.write(`${shape}.txt`, content), mimeText), true,
      `${shape}: ${mailman.LastErrorText}`);
    const recipients = postfix.held().filter((entry) => !before.has(entry.queue_id))
      .flatMap((entry) => entry.recipients.map((recipient) => recipient.address)).sort();
    assert.deepEqual(recipients, ['bob@example.org', 'member@example.org'], shape);
    succeeds(mailman, mailman.CloseSmtpConnection());
  }
});
