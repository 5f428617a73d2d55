'use strict';

// A charset named on a multipart itself labels none of its parts, which carry their own (RFC 2046): every
// text result reads each part under its own label, whatever the multipart names (UTF-16 and UTF-32, in which
// no delimiter line can be read, included), keeps the parameter as written, and hands the text to a string
// sender so that Python's email reads each part as the text that came. The byte writers keep the bytes.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, succeeds } = require('../support');
const { charsetMessages, leaves, readLeaves } = require('../support/charset_mime');
const { startPostfix } = require('../support/postfix');

let server;
before(async () => {
  server = await startPostfix();
});
after(async () => server.stop());

const from = 'ann@example.com';
const to = 'bob@example.org';
// Parts in three charsets; Mime's text results read a message in the charset of its first 8-bit text part,
// so theirs is of parts in one charset.
const fixtures = {
  mixed: [['iso-8859-1', 'crème'], ['shift_jis', '日本'], ['windows-1252', '“quoted” – café']],
  single: [['iso-8859-1', 'crème'], ['us-ascii', 'plain'], ['iso-8859-1', 'naïve']],
};
const labels = ['utf-16', '"UTF-32"', 'utf-16le', 'iso-8859-2'];
const made = charsetMessages(fixtures, { from, to, idPrefix: 'mc' });
const labelled = (fixture, label) => Buffer.from(made[fixture].replace('multipart/mixed; boundary="b1"',
  `multipart/mixed; charset=${label}; boundary="b1"`), 'latin1');

const email = (bytes) => {
  const e = new quorvan.Email();
  succeeds(e, e.SetFromMimeBytes(bytes));
  return e;
};
const mime = (bytes) => {
  const m = new quorvan.Mime();
  succeeds(m, m.LoadMimeBytes(bytes));
  return m;
};
const render = () => Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false });
const viaSb = (fill) => {
  const sb = new quorvan.StringBuilder();
  return fill(sb) ? sb.GetAsString() : null;
};
const textResults = {
  'Email.GetMime': (b) => email(b).GetMime(),
  'Email.GetMimeSb': (b) => viaSb((sb) => email(b).GetMimeSb(sb)),
  'MailMan.RenderToMime': (b) => render().RenderToMime(email(b)),
  'MailMan.RenderToMimeSb': (b) => viaSb((sb) => render().RenderToMimeSb(email(b), sb)),
  'Mime.GetMime': (b) => mime(b).GetMime(),
  'Mime.GetMimeSb': (b) => viaSb((sb) => mime(b).GetMimeSb(sb)),
};
const byteWriters = {
  'Email.GetMimeBinary': (b) => email(b).GetMimeBinary(),
  'MailMan.RenderToMimeBytes': (b) => render().RenderToMimeBytes(email(b)),
  'Mime.GetMimeBytes': (b) => mime(b).GetMimeBytes(),
};
const keepsLabel = (text, label) => text.includes(`charset=${label}`);

test('every text result reads each part under its own label, sent so through SendMime', () => {
  const sent = [];
  let n = 0;
  for (const label of labels) {
    for (const [member, give] of Object.entries(textResults)) {
      const fixture = member.startsWith('Mime.') ? 'single' : 'mixed';
      const row = `${label}, ${member}`;
      const text = give(labelled(fixture, label));
      if (text === null || !keepsLabel(text, label)) {
        sent.push({ row, fixture, got: text === null ? 'null' : 'label lost' });
        continue;
      }
      const id = `mcs${n++}`;
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port,
        ReadTimeout: 20, AutoGenMessageId: false });
      const ok = mailman.SendMime(from, to, text.replace(/<mc\d+@example\.com>/, `<${id}@example.com>`));
      mailman.CloseSmtpConnection();
      sent.push({ row, fixture, ok, id });
    }
  }
  const arrived = (id) => server.arrived(`<${id}@example.com>`);
  const reached = sent.filter((s) => s.id);
  const read = readLeaves(reached.map(({ id }) => arrived(id)));
  reached.forEach((s, i) => { s.got = s.ok === true ? read[i] : 'not sent'; });
  assert.deepEqual(sent.map(({ row, got }) => [row, got]), sent.map(({ row, fixture }) => [row, leaves(fixtures[fixture])]));
});

test('the byte writers keep the bytes and the multipart\'s label as they came', () => {
  const got = [];
  for (const label of labels) {
    for (const [member, give] of Object.entries(byteWriters)) {
      const out = give(labelled('mixed', label));
      got.push([`${label}, ${member}`, out !== null && keepsLabel(Buffer.from(out).toString('latin1'), label),
        out === null ? null : readLeaves([Buffer.from(out).toString('latin1')])[0]]);
    }
  }
  assert.deepEqual(got, got.map(([row]) => [row, true, leaves(fixtures.mixed)]));
});
