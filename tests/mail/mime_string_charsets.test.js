'use strict';

// MIME text handed to the string senders, as RenderToMime gives it: each part whose label names a charset
// arrives in that charset, so that Python's email reads the text given, whatever the label (UTF-8 being the
// ordinary path), at the top, in a multipart and in an attached message; text that a label's charset lacks
// fails the call before anything is sent.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, runTask, succeeds, tempFolder } = require('../support');
const { charsetMessages, leaves, readLeaves } = require('../support/charset_mime');
const { startPostfix } = require('../support/postfix');

let server;
before(async () => {
  server = await startPostfix();
});
after(async () => server.stop());

const client = () => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port,
  ReadTimeout: 20, AutoGenMessageId: false });
const from = 'ann@example.com';
const to = 'bob@example.org';

// Each row: the parts as [charset, text], the message made by Python's email in those bytes.
const rows = {
  'utf-8': [['utf-8', 'café ☃ 日本']],
  'iso-8859-1': [['iso-8859-1', 'naïve café']],
  'windows-1252': [['windows-1252', '“quoted” – café']],
  shift_jis: [['shift_jis', '日本語のテキスト']],
  'iso-2022-jp': [['iso-2022-jp', '日本語のテキスト']],
  'a multipart of five charsets': [['iso-8859-1', 'crème'], ['shift_jis', '日本'], ['utf-8', 'ü ☃'], ['iso-2022-jp', '日本語'],
    ['windows-1252', '€ sign']],
  'an attached message': [['iso-8859-1', 'outer café'], ['attached', 'windows-1252', 'inner “text”']],
};

const made = charsetMessages(rows, { from, to, idPrefix: 'cs' });

const loaded = (name) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(Buffer.from(made[name], 'latin1')));
  return email;
};
const distList = () => {
  const file = tempFolder().path('list.txt');
  require('node:fs').writeFileSync(file, `${to}\n`);
  return file;
};
const members = {
  SendMime: (m, mime) => m.SendMime(from, to, mime),
  SendMimeAsync: async (m, mime) => {
    const task = m.SendMimeAsync(from, to, mime);
    await runTask(task);
    return task.GetResultBool();
  },
  SendMimeToList: (m, mime) => m.SendMimeToList(from, distList(), mime),
  SendMimeToListAsync: async (m, mime) => {
    const task = m.SendMimeToListAsync(from, distList(), mime);
    await runTask(task);
    return task.GetResultBool();
  },
};

const arrived = (id, how) => server.arrived(`<${id}@example.com>`, how);

test('every part of a MIME string arrives in the charset on its label, through every string sender', async () => {
  const sent = [];
  let n = 0;
  for (const [name, parts] of Object.entries(rows)) {
    const want = leaves(parts);
    for (const [member, send] of Object.entries(members)) {
      const id = `str${n++}`;
      const mailman = client();
      const mime = mailman.RenderToMime(loaded(name));
      assert.ok(mime !== null, `${name}: rendered`);
      const ok = await send(mailman, mime.replace(/<cs\d+@example\.com>/, `<${id}@example.com>`));
      mailman.CloseSmtpConnection();
      sent.push({ row: `${name}, ${member}`, ok, id, want });
    }
  }
  const read = readLeaves(sent.map(({ id }) => arrived(id)));
  const wrong = sent.map(({ row, ok, want }, i) => [row, ok, read[i], want])
    .filter(([, ok, got, want]) => ok !== true || JSON.stringify(got) !== JSON.stringify(want));
  assert.deepEqual(wrong, []);
});

// A character that the charset would write as a look-alike (a no-break space as a space) is one that it lacks.
test('text that the charset on its label lacks fails a string sender before it connects', async () => {
  const mime = (id, charset, text) => `From: ${from}\r\nTo: ${to}\r\nSubject: lacks\r\nMessage-ID: <${id}@example.com>\r\n` +
    'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\n' +
    'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nfine ☃\r\n--b1\r\n' +
    `Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${text}\r\n--b1--\r\n`;
  let n = 0;
  for (const [charset, text] of [['iso-8859-1', '日本'], ['shift_jis', 'a\u00a0b'], ['us-ascii', 'a\u00a0b']]) {
    for (const [member, send] of Object.entries(members)) {
      const id = `lacks${n++}`;
      const mailman = client();
      const row = `${charset}, ${member}`;
      assert.equal(await send(mailman, mime(id, charset, text)), false, row);
      assert.equal(mailman.SmtpFailReason, 'InvalidSetting', row);
      assert.match(mailman.LastErrorText, new RegExp(charset), row);
      assert.equal(arrived(id, { expected: false }), '', row);
    }
  }
});

// MIME strings written by hand, as a script writes them: labels in every form that readers take, and lines
// ended by LF alone. Each row: the message, and the leaves as [charset, text] that Python reads. A charset
// whose bytes are no superset of ASCII (UTF-16, UTF-32) goes in base64, with no NUL on the wire.
const head = (id) => `From: ${from}\r\nTo: ${to}\r\nSubject: forms\r\nMessage-ID: <${id}@example.com>\r\n` +
  'MIME-Version: 1.0\r\n';
const plain = (label, text, extra = '') => `Content-Type: text/plain; ${label}\r\n${extra}\r\n${text}\r\n`;
const handRows = {
  'charset=iso-8859-1': [plain('charset=iso-8859-1', 'café'), [['iso-8859-1', 'café']]],
  'charset=utf-8': [plain('charset=utf-8', 'café ☃'), [['utf-8', 'café ☃']]],
  'charset=utf-16': [plain('charset=utf-16', 'café\r\nline two'), [['utf-16', 'café\nline two']]],
  'charset=utf-16le, 8bit': [plain('charset=utf-16le', 'café ☃', 'Content-Transfer-Encoding: 8bit\r\n'),
    [['utf-16le', 'café ☃']]],
  'charset=utf-16be, folded 7bit': [plain('charset=utf-16be', 'plain ascii', 'Content-Transfer-Encoding:\r\n 7bit\r\n'),
    [['utf-16be', 'plain ascii']]],
  'charset=utf-32': [plain('charset=utf-32', 'café'), [['utf-32', 'café']]],
  'ASCII, charset=UTF-32': [plain('charset=UTF-32', 'plain ascii'), [['utf-32', 'plain ascii']]],
  'ASCII, charset*0=utf-1; charset*1=6': [plain('charset*0=utf-1; charset*1=6', 'plain ascii'),
    [['utf-16', 'plain ascii']]],
  'ASCII, charset=us-ascii': [plain('charset=us-ascii', 'plain ascii'), [['us-ascii', 'plain ascii']]],
  "charset*=us-ascii''iso-8859-1": [plain("charset*=us-ascii''iso-8859-1", 'café'), [['iso-8859-1', 'café']]],
  'charset*0=iso-8859; charset*1=-1': [plain('charset*0=iso-8859; charset*1=-1', 'café'), [['iso-8859-1', 'café']]],
  'LF line ends, iso-8859-1': [plain('charset=iso-8859-1', 'café').replace(/\r\n/g, '\n'), [['iso-8859-1', 'café']]],
  'LF line ends, multipart of windows-1252 and utf-16': [('Content-Type: multipart/mixed; boundary=b\r\n\r\n' +
    `--b\r\n${plain('charset=windows-1252', '€ sign')}--b\r\n${plain('charset=utf-16', 'a\r\nb')}--b--\r\n`)
    .replace(/\r\n/g, '\n'), [['windows-1252', '€ sign'], ['utf-16', 'a\nb']]],
};

test('MIME strings in the label forms and line ends that readers take arrive in the charset named', async () => {
  const sent = [];
  let n = 0;
  for (const [name, [body, want]] of Object.entries(handRows)) {
    for (const [member, send] of Object.entries(members)) {
      const id = `form${n++}`;
      const mailman = client();
      const headed = body.includes('\r\n') ? head(id) : head(id).replace(/\r\n/g, '\n');
      const ok = await send(mailman, headed + body);
      mailman.CloseSmtpConnection();
      sent.push({ row: `${name}, ${member}`, ok, id, want });
    }
  }
  const queued = sent.map(({ id }) => arrived(id));
  const read = readLeaves(queued);
  const wrong = sent.map(({ row, ok, want }, i) => [row, ok, queued[i].includes('\0'),
    read[i].map(([cs, text]) => [cs, text.replace(/\r\n/g, '\n')]), want])
    .filter(([, ok, nul, got, want]) => ok !== true || nul || JSON.stringify(got) !== JSON.stringify(want));
  assert.deepEqual(wrong, []);
});

test('RenderToMime reads a part labelled in RFC 2231 form in its charset, and SendMime sends it so', async () => {
  const raw = Buffer.concat([Buffer.from(`${head('r2231')}Content-Type: multipart/mixed; boundary=b\r\n\r\n` +
    '--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n☃ x\r\n'),
  Buffer.from("--b\r\nContent-Type: text/plain; charset*=us-ascii''windows-1252\r\nContent-Transfer-Encoding: 8bit" +
    '\r\n\r\n\x80 caf\xe9\r\n--b--\r\n', 'latin1')]);
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(raw));
  const mailman = client();
  const mime = succeeds(mailman, mailman.RenderToMime(email));
  assert.match(mime, /\r\n€ café\r\n/);
  succeeds(mailman, mailman.SendMime(from, to, mime));
  mailman.CloseSmtpConnection();
  assert.deepEqual(readLeaves([arrived('r2231')]), [[['utf-8', '☃ x'], ['windows-1252', '€ café']]]);
});

test('a string sender with no recipient fails with NoRecipients before it reads the MIME text', () => {
  const lacking = `${head('none')}${plain('charset=iso-8859-1', '日本')}`;
  for (const [recipients, mime] of [['', lacking], [' , ', lacking], ['', plain('charset=utf-8', 'fine')]]) {
    const mailman = client();
    assert.equal(mailman.SendMime(from, recipients, mime), false, JSON.stringify(recipients));
    assert.equal(mailman.SmtpFailReason, 'NoRecipients', JSON.stringify(recipients));
  }
});
