'use strict';

// A charset name that chooses none ("default", "x-user-defined"), in any case, set on an Email or a Mime part
// that named another charset, chooses UTF-8 in place of it: the text set after it arrives at Postfix whole and
// labelled utf-8, as Python's email reads it. A charset that carries the text is the ordinary path.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, python, succeeds } = require('../support');
const { startPostfix } = require('../support/postfix');

let server;
before(async () => {
  server = await startPostfix();
});
after(async () => server.stop());

const from = 'ann@example.com';
const to = 'bob@example.org';
const client = () => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port,
  ReadTimeout: 20 });

// Each sends `text` after the charset was set to iso-8859-1 and then to `name`, and gives the Charset read back.
const members = {
  'Email.Charset, SendEmail': (mailman, id, name, text) => {
    const email = Object.assign(new quorvan.Email(), { Subject: id, From: from, Charset: 'iso-8859-1' });
    succeeds(email, email.AddTo('', to));
    email.Charset = name;
    email.Body = text;
    succeeds(mailman, mailman.SendEmail(email));
    return email.Charset;
  },
  'Mime.Charset, SendMime': (mailman, id, name, text) => {
    const mime = new quorvan.Mime();
    mime.Charset = 'iso-8859-1';
    mime.Charset = name;
    succeeds(mime, mime.SetBodyFromPlainText(text));
    succeeds(mime, mime.SetHeaderField('Subject', id));
    const sent = mime.GetMime();
    assert.notEqual(sent, null, `${id}: ${mime.LastErrorText}`);
    succeeds(mailman, mailman.SendMime(from, to, sent));
    return mime.Charset;
  },
};
// [name, the charset label and Charset read back, the text]
const rows = [
  ...['default', 'Default', 'DEFAULT', ' "default" ', 'x-user-defined', 'X-User-Defined'].map((name) => [name, 'utf-8', 'café ☃ 日本']),
  ['utf-8', 'utf-8', 'café ☃ 日本'],
  ['iso-8859-1', 'iso-8859-1', 'naïve café'],
];

test('a charset name that chooses none, in any case, sends the text whole in UTF-8, as Python reads it', () => {
  const sent = [];
  for (const [member, send] of Object.entries(members)) {
    rows.forEach(([name, label, text], n) => {
      const id = `none${sent.length}x${n}`;
      const mailman = client();
      let charset;
      try {
        charset = send(mailman, id, name, text);
      } catch (error) {
        charset = `refused: ${error.message.split('\n').find((line) => /failed|refused|lacks/i.test(line))}`;
      }
      mailman.CloseSmtpConnection();
      sent.push({ row: `${member} ${JSON.stringify(name)}`, id, label, text, charset });
    });
  }
  const arrived = (id) => server.arrived([`Subject: ${id}\n`, `Subject: ${id}\r`]);
  const read = python(`
import email, email.policy
out = []
for raw in data:
    m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.default)
    leaf = next(p for p in m.walk() if not p.is_multipart())
    out.append([leaf.get_content_charset(), leaf.get_content().rstrip('\\r\\n')])
print(json.dumps(out, ensure_ascii=False))
`, sent.map(({ id }) => arrived(id)));
  const wrong = sent.map(({ row, label, text, charset }, i) => [row, read[i], charset, [label, text], label])
    .filter(([, got, charset, want, label]) => JSON.stringify(got) !== JSON.stringify(want) || charset !== label);
  assert.deepEqual(wrong, []);
});
