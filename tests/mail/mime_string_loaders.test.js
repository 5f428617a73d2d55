'use strict';

// MIME text handed to the string loaders, as RenderToMime gives it: each part is read as the text given,
// whatever charset its label names (UTF-8 being the ordinary path), at the top, in a multipart and in an
// attached message. What the loaded object writes is read strictly by Python's email, and a message loaded
// from RenderToMime's text and sent arrives at Postfix with the same text.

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

// Each row: the parts as [charset, text].
const rows = {
  'utf-8': [['utf-8', 'café ☃ 日本']],
  'iso-8859-1': [['iso-8859-1', 'naïve café']],
  'windows-1252': [['windows-1252', '“quoted” – café']],
  'windows-1252, Latin letters alone': [['windows-1252', 'façade, déjà vu']],
  shift_jis: [['shift_jis', '日本語のテキスト']],
  'iso-2022-jp': [['iso-2022-jp', '日本語のテキスト']],
  'a multipart of five charsets': [['iso-8859-1', 'crème'], ['shift_jis', '日本'], ['utf-8', 'ü ☃'],
    ['iso-2022-jp', '日本語'], ['windows-1252', '€ sign']],
  'an attached message': [['iso-8859-1', 'outer café'], ['attached', 'windows-1252', 'inner “text”']],
};

const made = charsetMessages(rows, { from, to, idPrefix: 'ld' });

// A row's message as the text a script holds: RenderToMime of the message loaded from its bytes.
const asText = (name) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(Buffer.from(made[name], 'latin1')));
  const mime = Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false }).RenderToMime(email);
  assert.ok(mime !== null, `${name}: rendered`);
  return mime;
};

// Each loader: the MIME text in, the bytes that the loaded object writes out (null where the load fails).
const loaders = {
  'Email.SetFromMimeText': (mime) => {
    const email = new quorvan.Email();
    return email.SetFromMimeText(mime) ? email.GetMimeBinary() : null;
  },
  'Email.LoadEml': (mime) => {
    const email = new quorvan.Email();
    return email.LoadEml(mime) ? email.GetMimeBinary() : null;
  },
  'Email.SetFromMimeSb': (mime) => {
    const email = new quorvan.Email();
    const sb = new quorvan.StringBuilder();
    sb.Append(mime);
    return email.SetFromMimeSb(sb) ? email.GetMimeBinary() : null;
  },
  'Email.SetFromMimeBytes2 in utf-8': (mime) => {
    const email = new quorvan.Email();
    return email.SetFromMimeBytes2(Buffer.from(mime), 'utf-8') ? email.GetMimeBinary() : null;
  },
  'MailMan.LoadMime': (mime) => new quorvan.MailMan().LoadMime(mime)?.GetMimeBinary() ?? null,
  'Mime.LoadMime': (mime) => {
    const m = new quorvan.Mime();
    return m.LoadMime(mime) ? m.GetMimeBytes() : null;
  },
  'Mime.LoadMimeSb': (mime) => {
    const m = new quorvan.Mime();
    const sb = new quorvan.StringBuilder();
    sb.Append(mime);
    return m.LoadMimeSb(sb) ? m.GetMimeBytes() : null;
  },
};

test('every string loader reads each part of the MIME text as the text given, whatever its label', () => {
  const loads = [];
  for (const [name, parts] of Object.entries(rows)) {
    const mime = asText(name);
    for (const [loader, load] of Object.entries(loaders)) {
      const bytes = load(mime);
      loads.push({ row: `${name}, ${loader}`, bytes, want: leaves(parts) });
    }
  }
  const read = readLeaves(loads.map(({ bytes }) => (bytes ? bytes.toString('latin1') : '')));
  const wrong = loads.map(({ row, bytes, want }, i) => [row, bytes !== null, read[i], want])
    .filter(([, ok, got, want]) => !ok || JSON.stringify(got) !== JSON.stringify(want));
  assert.deepEqual(wrong, []);
});

test('Bounce.ExamineMime reads the text of a notice as the text given, whatever its label', () => {
  const wrong = [];
  for (const [charset, label] of [['utf-8', 'Resposta Automática: “volto” logo.'],
    ['iso-8859-1', 'Resposta Automática: estou fora.'], ['windows-1252', 'Resposta Automática: estou fora.']]) {
    const bounce = new quorvan.Bounce();
    succeeds(bounce, bounce.ExamineMime(`From: bob@example.org\r\nTo: ${from}\r\nSubject: hello\r\n` +
      `MIME-Version: 1.0\r\nContent-Type: text/plain; charset=${charset}\r\n` +
      `Content-Transfer-Encoding: 8bit\r\n\r\n${label}\r\n`));
    if (bounce.BounceData.trim() !== label) wrong.push([charset, bounce.BounceData]);
  }
  assert.deepEqual(wrong, []);
});

test('text that the charset on its label lacks is loaded as it always was', () => {
  // The body is read as bytes under its label, as before: the load succeeds, the text's UTF-8 bytes kept.
  const mime = `From: ${from}\r\nTo: ${to}\r\nSubject: lacks\r\nMIME-Version: 1.0\r\n` +
    'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n日本\r\n';
  // A Mime keeps such text, which its writers do not put under that label, as it did before.
  for (const [loader, load] of Object.entries(loaders).filter(([name]) => !name.startsWith('Mime.'))) {
    const bytes = load(mime);
    assert.ok(bytes !== null, loader);
    assert.ok(bytes.includes(Buffer.from('日本')), loader);
  }
});

test('RenderToMime, SetFromMimeText and SendEmail carry the text given to Postfix', async () => {
  const sent = [];
  let n = 0;
  for (const [name, parts] of Object.entries(rows)) {
    const id = `sent${n++}`;
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(asText(name).replace(/<ld\d+@example\.com>/, `<${id}@example.com>`)));
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port,
      ReadTimeout: 20, AutoGenMessageId: false });
    const ok = mailman.SendEmail(email);
    mailman.CloseSmtpConnection();
    sent.push({ row: name, ok, id, want: leaves(parts) });
  }
  const arrived = (id) => {
    const queued = server.held().find((entry) => server.content(entry.queue_id).includes(`<${id}@example.com>`));
    return queued ? server.content(queued.queue_id) : '';
  };
  const read = readLeaves(sent.map(({ id }) => arrived(id)));
  const wrong = sent.map(({ row, ok, want }, i) => [row, ok, read[i], want])
    .filter(([, ok, got, want]) => ok !== true || JSON.stringify(got) !== JSON.stringify(want));
  assert.deepEqual(wrong, []);
});
