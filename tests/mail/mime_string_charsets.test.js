'use strict';

// MIME text handed to the string senders, as RenderToMime gives it: each part whose label names a charset
// arrives in that charset, so that Python's email reads the text given, whatever the label (UTF-8 being the
// ordinary path), at the top, in a multipart and in an attached message; text that a label's charset lacks
// fails the call before anything is sent.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, python, runTask, succeeds, tempFolder } = require('../support');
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

// The bytes of each text in its charset, as Latin-1, by Python's codecs.
const encoded = python(`
print(json.dumps({c + ' ' + t: t.encode(c).decode('latin-1') for c, t in data}))
`, Object.values(rows).flat().map((p) => (p[0] === 'attached' ? p.slice(1) : p)));
const leaf = ([charset, text]) => `Content-Type: text/plain; charset=${charset}\r\n` +
  `Content-Transfer-Encoding: ${charset === 'iso-2022-jp' ? '7bit' : '8bit'}\r\n\r\n${encoded[`${charset} ${text}`]}`;
const part = (p) => (p[0] === 'attached'
  ? `Content-Type: message/rfc822\r\n\r\nFrom: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n${leaf(p.slice(1))}`
  : leaf(p));
// A row's message as Latin-1 bytes: one part alone, or a multipart of them.
const made = Object.fromEntries(Object.entries(rows).map(([name, parts], n) => {
  const head = `From: ${from}\r\nTo: ${to}\r\nSubject: charsets\r\nMessage-ID: <cs${n}@example.com>\r\n` +
    'MIME-Version: 1.0\r\n';
  return [name, parts.length === 1 ? `${head}${part(parts[0])}\r\n`
    : `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n` +
      parts.map((p) => `--b1\r\n${part(p)}\r\n`).join('') + '--b1--\r\n'];
}));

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

// Each text leaf read strictly in the charset that its label names.
const readByPython = (messages) => python(`
import email, email.policy
out = []
for raw in data:
    m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.compat32)
    texts = []
    for p in m.walk():
        if p.is_multipart() or p.get_content_type() == 'message/rfc822': continue
        try: texts.append([p.get_content_charset(), (p.get_payload(decode=True) or b'').decode(p.get_content_charset() or 'us-ascii').strip()])
        except Exception: texts.append([p.get_content_charset(), 'undecodable'])
    out.append(texts)
print(json.dumps(out, ensure_ascii=False))
`, messages);

const arrived = (id) => {
  const queued = server.held().find((entry) => server.content(entry.queue_id).includes(`<${id}@example.com>`));
  return queued ? server.content(queued.queue_id) : '';
};

test('every part of a MIME string arrives in the charset on its label, through every string sender', async () => {
  const sent = [];
  let n = 0;
  for (const [name, parts] of Object.entries(rows)) {
    const want = parts.map((p) => (p[0] === 'attached' ? p.slice(1) : p));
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
  const read = readByPython(sent.map(({ id }) => arrived(id)));
  const wrong = sent.map(({ row, ok, want }, i) => [row, ok, read[i], want])
    .filter(([, ok, got, want]) => ok !== true || JSON.stringify(got) !== JSON.stringify(want));
  assert.deepEqual(wrong, []);
});

test('text that the charset on its label lacks fails a string sender before it connects', async () => {
  const mime = (id) => `From: ${from}\r\nTo: ${to}\r\nSubject: lacks\r\nMessage-ID: <${id}@example.com>\r\n` +
    'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\n' +
    'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nfine ☃\r\n--b1\r\n' +
    'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n日本\r\n--b1--\r\n';
  let n = 0;
  for (const [member, send] of Object.entries(members)) {
    const id = `lacks${n++}`;
    const mailman = client();
    assert.equal(await send(mailman, mime(id)), false, member);
    assert.equal(mailman.SmtpFailReason, 'InvalidSetting', member);
    assert.match(mailman.LastErrorText, /iso-8859-1/, member);
    assert.equal(arrived(id), '', member);
  }
});
