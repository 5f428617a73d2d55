'use strict';

// A received text part whose charset label names no charset to other readers (blank, an extended value
// with no name, charset*=utf-8'' whose value is empty, a name of one letter) stays as it came while its
// bytes are those that came; text that a caller sets in its place goes out labelled with the charset that
// wrote its bytes, through every setter and writer of Email and Mime, after the MIME load and after the
// XML forms alike. Python's email reads the text that was set. A label that names a charset is written as
// it was before.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');
const { emailOf, mimeOf } = require('../support/loaders');
const { startSmtpSink } = require('../support/smtp_sink');

const folder = tempFolder();
const labels = ['charset=""', "charset*=''", "charset*=\"''\"", "charset*=utf-8''", "charset*=utf-8'en'",
  "charset=\"utf-8''\"", "charset*=''x", 'charset=x'];
// Labels that name a charset, and none at all: the ordinary message.
const ordinary = ['charset=utf-8', 'charset=iso-8859-1', 'charset=windows-1252', ''];
const text = 'new t\u00e9 na\u00efve';
const message = (label) => Buffer.from('From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\n' +
  `MIME-Version: 1.0\r\nContent-Type: text/plain${label ? '; ' + label : ''}\r\n` +
  'Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9 na\xefve\r\n', 'latin1');

// [setter, the leaf's type, what sets it]
const emailSetters = [
  ['Body', 'text/plain', (e) => { e.Body = text; }],
  ['SetTextBody', 'text/plain', (e) => e.SetTextBody(text, 'text/plain')],
  ['SetHtmlBody', 'text/html', (e) => e.SetHtmlBody(`<p>${text}</p>`)],
  ['AddPlainTextAlternativeBody', 'text/plain', (e) => succeeds(e, e.AddPlainTextAlternativeBody(text))],
  ['AddHtmlAlternativeBody', 'text/html', (e) => succeeds(e, e.AddHtmlAlternativeBody(`<p>${text}</p>`))],
  ['AppendToBody', 'text/plain', (e) => { e.Body = 'new '; e.AppendToBody(text.slice(4)); }],
];
const mimeSetters = [
  ['SetBodyFromPlainText', 'text/plain', (m) => succeeds(m, m.SetBodyFromPlainText(text))],
  ['SetBody', 'text/plain', (m) => m.SetBody(text)],
  ['SetBodyFromHtml', 'text/html', (m) => succeeds(m, m.SetBodyFromHtml(`<p>${text}</p>`))],
  ['SetBodyFromXml', 'text/xml', (m) => succeeds(m, m.SetBodyFromXml(`<a>${text}</a>`))],
  ['SetBodyFromEncoded', 'text/plain', (m) => succeeds(m, m.SetBodyFromEncoded('8bit', text))],
];
const emailForms = {
  'MIME load': (e) => e,
  'Email XML form': (e) => { const x = new quorvan.Email(); succeeds(x, x.LoadXmlString(e.GetXml())); return x; },
  'EmailBundle XML form': (e) => {
    const b = new quorvan.EmailBundle();
    const back = new quorvan.EmailBundle();
    succeeds(b, b.AddEmail(e));
    succeeds(back, back.LoadXmlString(b.GetXml()));
    return back.GetEmail(0);
  },
};
const mimeForms = {
  'MIME load': (m) => m,
  'Mime XML form': (m) => { const x = new quorvan.Mime(); succeeds(x, x.LoadXml(m.GetXml())); return x; },
};
const emailWriters = {
  GetMimeBinary: (e) => Buffer.from(e.GetMimeBinary()),
  GetMime: (e) => Buffer.from(e.GetMime(), 'utf8'),
  SaveEml: (e) => { const file = folder.path('e.eml'); succeeds(e, e.SaveEml(file)); return folder.read('e.eml'); },
  RenderToMimeBytes: (e) => Buffer.from(new quorvan.MailMan().RenderToMimeBytes(e)),
  'GetXml>LoadXmlString>GetMimeBinary': (e) => {
    const x = new quorvan.Email();
    succeeds(x, x.LoadXmlString(e.GetXml()));
    return Buffer.from(x.GetMimeBinary());
  },
  'Clone>GetMimeBinary': (e) => Buffer.from(e.Clone().GetMimeBinary()),
  // Set below, once the SMTP peer is up: what it received of the message sent.
  SendEmail: null,
};
const mimeWriters = {
  GetMimeBytes: (m) => Buffer.from(m.GetMimeBytes()),
  'GetXml>LoadXml>GetMimeBytes': (m) => {
    const x = new quorvan.Mime();
    succeeds(x, x.LoadXml(m.GetXml()));
    return Buffer.from(x.GetMimeBytes());
  },
  GetMimeBd: (m) => { const bd = new quorvan.BinData(); succeeds(m, m.GetMimeBd(bd)); return Buffer.from(bd.GetBinary()); },
  SaveMime: (m) => { const file = folder.path('m.eml'); succeeds(m, m.SaveMime(file)); return folder.read('m.eml'); },
};

// Python's reading of the last leaf of the type: its charset parameter and its text, or why it has none.
const pythonReads = (cells) => python(`
import email, email.policy
out = []
for hexed, media in data:
    try:
        try:
            m = email.message_from_bytes(bytes.fromhex(hexed), policy=email.policy.default)
        except IndexError:
            # This policy fails on the whole message over charset*="''" in any part, which a received part
            # beside the leaf keeps as it came: the leaf is then read by the older policy.
            m = email.message_from_bytes(bytes.fromhex(hexed))
            leaf = [p for p in m.walk() if p.get_content_type() == media][-1]
            name = leaf.get_content_charset()
            out.append([str(name), leaf.get_payload(decode=True).decode(name)])
            continue
        leaf = [p for p in m.walk() if p.get_content_type() == media][-1]
        out.append([str(leaf.get_param('charset')), leaf.get_content()])
    except Exception as error:
        out.append(['', 'unreadable: ' + type(error).__name__])
print(json.dumps(out))`, cells.map(([, bytes, media]) => [bytes.toString('hex'), media]));

const cellsOf = (make, setters, forms, writers, labelList) => {
  const cells = [];
  for (const label of labelList) for (const [setter, media, set] of setters) for (const [form, via] of Object.entries(forms)) {
    for (const [writer, write] of Object.entries(writers)) {
      const target = via(make(message(label)));
      set(target);
      cells.push([`[${label}] ${setter} after the ${form}, ${writer}`, write(target), media]);
    }
  }
  return cells;
};

test('text set over a label that names no charset goes out under the charset that wrote it', async (t) => {
  const smtpd = await startSmtpSink();
  t.after(() => smtpd.stop());
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtpd.port });
  emailWriters.SendEmail = (e) => {
    succeeds(mailman, mailman.SendEmail(e));
    return smtpd.lastReceived();
  };
  const cells = [...cellsOf(emailOf, emailSetters, emailForms, emailWriters, labels),
    ...cellsOf(mimeOf, mimeSetters, mimeForms, mimeWriters, labels)];
  const read = pythonReads(cells);
  const wrong = cells.flatMap(([name], i) =>
    read[i][1].includes(text) ? [] : [`${name}: charset ${read[i][0]}, ${JSON.stringify(read[i][1])}`]);
  assert.deepEqual(wrong, []);
});

test('text set under a label that names a charset, or under none, keeps that label', () => {
  const { SendEmail, ...byteWriters } = emailWriters;
  const cells = [...cellsOf(emailOf, emailSetters, { 'MIME load': (e) => e }, byteWriters, ordinary),
    ...cellsOf(mimeOf, mimeSetters, { 'MIME load': (m) => m }, mimeWriters, ordinary)];
  const read = pythonReads(cells);
  const wrong = [];
  cells.forEach(([name], i) => {
    const label = name.match(/^\[([^\]]*)\]/)[1];
    const [charset, got] = read[i];
    if (!got.includes(text)) wrong.push(`${name}: ${JSON.stringify(got)}`);
    // A named label stays, as its writers wrote it before (windows-1252 and iso-8859-1 carry the text).
    if (label && charset.toLowerCase() !== label.slice('charset='.length)) wrong.push(`${name}: charset ${charset}`);
  });
  assert.deepEqual(wrong, []);
});

test('the bytes that came stay under the label that came while no text replaces them', () => {
  for (const label of labels) {
    const e = emailOf(message(label));
    const m = mimeOf(message(label));
    for (const out of [Buffer.from(e.GetMimeBinary()), Buffer.from(m.GetMimeBytes())]) {
      const written = out.toString('latin1');
      assert.ok(written.includes(`text/plain; ${label}\r\n`), `${label}: ${written}`);
      assert.ok(written.includes('caf\xe9 na\xefve'), `${label}: ${written}`);
    }
  }
});
