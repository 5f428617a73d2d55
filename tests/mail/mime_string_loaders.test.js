'use strict';

// MIME text handed to the string loaders, as RenderToMime gives it: each part is read as the text given,
// whatever charset its label names (UTF-8 being the ordinary path), at the top, in a multipart and in an
// attached message. What the loaded object writes is read strictly by Python's email, and a message loaded
// from RenderToMime's text and sent arrives at Postfix with the same text.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');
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

// Text that the charset on its label lacks, in every charset: characters it has no byte for, and those that it
// would write as a look-alike (a no-break space as a space, the yen sign as a backslash), which Python's codecs
// refuse. Every string loader reads such text as it always has, with the log line that says so, and keeps every
// character: an e-mail in the UTF-8 bytes of the text given, a Mime as the text itself.
test('text that its label\'s charset lacks or would write as a look-alike is kept whole by every string loader, and the log says so', () => {
  const rows = [
    ...['\u0080', '\u0081', '\u008d', '\u008f', '\u0090', '\u009d'].map((c) => ['windows-1252', `a${c}b`]),
    ['iso-8859-1', 'a日b'], ['shift_jis', 'café'], ['koi8-r', 'a€b'],
    ...['shift_jis', 'us-ascii', 'euc-kr', 'iso-2022-jp', 'gb2312', 'big5'].map((c) => [c, 'a\u00a0b']),
    ['shift_jis', '¥100'],
  ];
  const lacks = /holds characters that the charset on its label lacks/;
  const kept = {
    ...Object.fromEntries(Object.entries(loaders).filter(([name]) => !name.startsWith('Mime.')).map(([name]) => [name, (text, mime) => {
      const email = new quorvan.Email();
      const ok = name === 'MailMan.LoadMime' ? null : undefined;
      const m = new quorvan.MailMan();
      const sb = new quorvan.StringBuilder();
      sb.Append(mime);
      const loaded = { 'Email.SetFromMimeText': () => email.SetFromMimeText(mime) && email,
        'Email.LoadEml': () => email.LoadEml(mime) && email,
        'Email.SetFromMimeSb': () => email.SetFromMimeSb(sb) && email,
        'MailMan.LoadMime': () => m.LoadMime(mime) }[name]() ?? ok;
      const log = name === 'MailMan.LoadMime' ? m.LastErrorText : email.LastErrorText;
      return loaded && lacks.test(log) && { mime: Buffer.from(loaded.GetMimeBinary()).toString('hex'), text };
    }])),
    ...Object.fromEntries(['Mime.LoadMime', 'Mime.LoadMimeSb'].map((name) => [name, (text, mime) => {
      const m = new quorvan.Mime();
      const sb = new quorvan.StringBuilder();
      sb.Append(mime);
      const ok = name === 'Mime.LoadMime' ? m.LoadMime(mime) : m.LoadMimeSb(sb);
      return ok && lacks.test(m.LastErrorText) && m.GetBodyDecoded() === `${text}\r\n`;
    }])),
    'Bounce.ExamineMime': (text, mime) => {
      const bounce = new quorvan.Bounce();
      return bounce.ExamineMime(mime) && lacks.test(bounce.LastErrorText);
    },
  };
  const wrong = [];
  const written = [];
  for (const [charset, text] of rows) {
    const mime = `From: ${from}\r\nTo: ${to}\r\nSubject: lacks\r\nMIME-Version: 1.0\r\n` +
      `Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${text}\r\n`;
    for (const [loader, keeps] of Object.entries(kept)) {
      const result = keeps(text, mime);
      if (!result) wrong.push(`${charset} ${JSON.stringify(text)}, ${loader}`);
      else if (result !== true) written.push({ row: `${charset} ${JSON.stringify(text)}, ${loader}`, ...result });
    }
  }
  // What an e-mail writes holds the UTF-8 bytes of the text, as Python decodes the body from its transfer encoding.
  const read = python(`
import email, email.policy
print(json.dumps([r['row'] for r in data if r['text'].encode() not in email.message_from_bytes(bytes.fromhex(r['mime']), policy=email.policy.compat32).get_payload(decode=True)]))`, written);
  assert.deepEqual([...wrong, ...read], []);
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
  const arrived = (id) => server.arrived(`<${id}@example.com>`);
  const read = readLeaves(sent.map(({ id }) => arrived(id)));
  const wrong = sent.map(({ row, ok, want }, i) => [row, ok, read[i], want])
    .filter(([, ok, got, want]) => ok !== true || JSON.stringify(got) !== JSON.stringify(want));
  assert.deepEqual(wrong, []);
});
