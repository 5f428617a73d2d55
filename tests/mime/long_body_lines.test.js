'use strict';

// A 7-bit or 8-bit body may hold no line of more than 998 characters (RFC 5322, section 2.1.1), nor a NUL
// (RFC 2045, section 2.7): every writer of Email and Mime sends such a body quoted-printable, and Python's
// email reads the text back as it was set.
// The SMTP rows go through aiosmtpd, which refuses a longer line, and the DKIM row is verified by python3-dkim.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, generateKeyPair, python, run, runTask, startPeer, succeeds, tempFolder } = require('../support');
const { makeRoot } = require('../support/certificates');

const folder = tempFolder();
run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
  '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);
const root = makeRoot('/CN=Mail Root', { key: 'rsa' });
const ann = root.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });

let server;
before(async () => {
  const mail = tempFolder();
  server = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../mail/smtp_server.py'), 'starttls',
    String(port), mail.path(''), folder.path('cert.pem'), folder.path('key.pem')]);
  server.mail = mail;
});
after(async () => server?.stop());

// The messages that the server stored, in order, without the line of the envelope.
function stored() {
  return fs.readdirSync(server.mail.path('')).filter((name) => name.endsWith('.eml'))
    .sort((a, b) => parseInt(a) - parseInt(b))
    .map((name) => {
      const bytes = fs.readFileSync(server.mail.path(name));
      return bytes.subarray(bytes.indexOf('\n') + 1);
    });
}

function client() {
  const mailman = new quorvan.MailMan();
  Object.assign(mailman, { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20, SmtpUsername: 'ann',
    SmtpPassword: 'secret pw', RequireSslCertVerify: false });
  return mailman;
}

// Each body: the text set, the patterns that a merge applies, and the line that the reader must find.
const line = (length, letter = 'A') => letter.repeat(length);
const bodies = [
  { name: 'short', text: 'first\r\nAAAA\r\nlast\r\n', long: 'AAAA' },
  { name: '998', text: `first\r\n${line(998)}\r\nlast\r\n`, long: line(998) },
  { name: '999', text: `first\r\n${line(999)}\r\nlast\r\n`, long: line(999) },
  { name: '5000', text: `${line(5000)}\r\n`, long: line(5000) },
  { name: '5000 unended', text: line(5000, 'B'), long: line(5000, 'B') },
  { name: 'NUL', text: 'first\r\na\u0000b\r\nlast\r\n', long: 'a\u0000b' },
  { name: 'merged 1,200', text: 'Dear {{name}},\r\nbye\r\n', patterns: { '{{name}}': line(1194, 'M') }, long: `Dear ${line(1194, 'M')},` },
];

function email(body, setup = (e) => { e.Body = body.text; }) {
  const e = new quorvan.Email();
  Object.assign(e, { Subject: 'Lines', From: 'Ann <ann@example.com>' });
  e.AddTo('Bob', 'bob@example.org');
  setup(e);
  for (const [pattern, value] of Object.entries(body.patterns ?? {})) e.SetReplacePattern(pattern, value);
  return e;
}

const html = (body) => `<html><body>\r\n${body.text}\r\n</body></html>\r\n`;

function mime(body, setup = (m) => succeeds(m, m.SetBodyFromPlainText(body.text))) {
  const m = new quorvan.Mime();
  setup(m);
  return m;
}

const sent = (message, send) => {
  const mailman = client();
  const count = stored().length;
  succeeds(mailman, send(mailman, message));
  const messages = stored();
  assert.equal(messages.length, count + 1);
  return messages.at(-1);
};

// Every writer; `merges` marks those that apply replace patterns, whose bodies alone can hold one, and
// `refusesNul` those whose text cannot hold a NUL.
const writers = [
  { name: 'Email.GetMime', write: (b) => Buffer.from(email(b).GetMime(), 'latin1') },
  { name: 'Email.GetMimeBinary', write: (b) => email(b).GetMimeBinary() },
  { name: 'Email.SaveEml', write: (b) => {
    const file = tempFolder().path('out.eml');
    const e = email(b);
    succeeds(e, e.SaveEml(file));
    return fs.readFileSync(file);
  } },
  { name: 'Email HTML body', write: (b) => email(b, (e) => e.SetHtmlBody(html(b))).GetMimeBinary() },
  { name: 'Email plain and HTML', write: (b) => email(b, (e) => {
    e.Body = b.text;
    succeeds(e, e.AddHtmlAlternativeBody(html(b)));
  }).GetMimeBinary() },
  { name: 'Email UTF-8 text', write: (b) => email(b, (e) => { e.Body = `Grüße\r\n${b.text}`; }).GetMimeBinary() },
  { name: 'MailMan.RenderToMimeBytes', merges: true, write: (b) => client().RenderToMimeBytes(email(b)) },
  { name: 'MailMan.RenderToMime, HTML', merges: true, write: (b) => Buffer.from(client().RenderToMime(email(b, (e) => e.SetHtmlBody(html(b)))), 'latin1') },
  { name: 'MailMan.SendEmail', merges: true, write: (b) => sent(email(b), (m, e) => m.SendEmail(e)) },
  { name: 'MailMan.SendBundle', merges: true, write: (b) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email(b)));
    return sent(bundle, (m, e) => m.SendBundle(e));
  } },
  { name: 'Email signed', merges: true, signed: true, write: (b) => client().RenderToMimeBytes(email(b, (e) => {
    e.Body = b.text;
    succeeds(e, e.SetSigningCert(ann.cert({ withKey: true })));
    Object.assign(e, { SendSigned: true, SigningHashAlg: 'sha256' });
  })) },
  { name: 'Mime.SetBodyFromPlainText', write: (b) => mime(b).GetMimeBytes() },
  { name: 'Mime.SetBodyFromHtml', refusesNul: true, write: (b) => mime(b, (m) => succeeds(m, m.SetBodyFromHtml(html(b)))).GetMimeBytes() },
  { name: 'Mime.SaveMime', write: (b) => {
    const file = tempFolder().path('out.eml');
    const m = mime(b);
    succeeds(m, m.SaveMime(file));
    return fs.readFileSync(file);
  } },
  { name: 'Mime loaded', refusesNul: true, write: (b) => mime(b, (m) => succeeds(m, m.LoadMime(
    `Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n${b.text}`))).GetMimeBytes() },
  { name: 'Mime 8bit part', write: (b) => mime(b, (m) => {
    succeeds(m, m.NewMultipartMixed());
    const part = new quorvan.Mime();
    succeeds(part, part.SetBodyFromPlainText(`Grüße\r\n${b.text}`));
    part.Encoding = '8bit';
    succeeds(m, m.AppendPart(part));
  }).GetMimeBytes() },
  { name: 'Mime signed', signed: true, write: (b) => mime(b, (m) => {
    succeeds(m, m.SetBodyFromPlainText(b.text));
    succeeds(m, m.AddDetachedSignature(ann.cert({ withKey: true })));
  }).GetMimeBytes() },
];

// For each message: the lines of each text leaf as Python's email reads them, its transfer encoding, and
// the longest line of the message.
const readByPython = (messages) => python(`import base64, email, email.policy
out = []
for text in data:
    raw = base64.b64decode(text)
    message = email.message_from_bytes(raw, policy=email.policy.default)
    leaves = [[part.get_content().replace('\\r\\n', '\\n').split('\\n'), part.get('Content-Transfer-Encoding', '')]
              for part in message.walk() if part.get_content_maintype() == 'text']
    out.append({'leaves': leaves, 'longest': max(len(line) for line in raw.split(b'\\r\\n'))})
print(json.dumps(out))`, messages.map((bytes) => bytes.toString('base64')));

test('a body line over 998 characters, or a NUL, goes quoted-printable in every writer, and Python reads it back whole', () => {
  const rows = writers.flatMap((writer) => bodies
    .filter((body) => (writer.merges || !body.patterns) && !(writer.refusesNul && body.long.includes('\0')))
    .map((body) => ({ writer, body, bytes: writer.write(body) })));
  const read = readByPython(rows.map((row) => row.bytes));
  // The encoding of the leaf that holds the line; a line of 998 is written as a short one is.
  const encodings = new Map();
  rows.forEach(({ writer, body, bytes }, index) => {
    const what = `${writer.name}, ${body.name}`;
    const { leaves, longest } = read[index];
    assert.ok(longest <= 998, `${what}: a line of ${longest}`);
    const holder = leaves.find(([lines]) => lines.includes(body.long));
    assert.ok(holder, `${what}: the line as it was set`);
    const encoding = holder[1].toLowerCase();
    encodings.set(what, encoding);
    if (body.long.length > 998 || body.long.includes('\0')) assert.equal(encoding, 'quoted-printable', what);
    if (body.name === '998') assert.equal(encoding, encodings.get(`${writer.name}, short`), what);
    if (writer.signed) run('openssl', ['cms', '-verify', '-CAfile', root.path, '-purpose', 'any', '-out', '/dev/null'], { input: bytes });
  });
  // The rows of 998 show what would change: 7-bit text stays 7-bit.
  assert.equal(encodings.get('Email.GetMime, 998'), '7bit');
  assert.equal(encodings.get('Mime.SetBodyFromPlainText, 998'), '7bit');
});

test('a DKIM signature over a merged line of 1,200 characters verifies with python3-dkim after the SMTP path', () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(privateKey.export({ type: 'pkcs8', format: 'pem' })));
  const dkim = Object.assign(new quorvan.Dkim(), { DkimDomain: 'example.com', DkimSelector: 'sel' });
  succeeds(dkim, dkim.SetDkimPrivateKey(key));

  const body = bodies.find((b) => b.patterns);
  for (const DkimCanon of ['simple', 'relaxed']) {
    dkim.DkimCanon = DkimCanon;
    const data = new quorvan.BinData();
    succeeds(data, data.AppendBinary(client().RenderToMimeBytes(email(body))));
    succeeds(dkim, dkim.DkimSign(data));
    const arrived = sent(data.GetBinary(), (m, bytes) => m.SendMimeBytes('ann@example.com', 'bob@example.org', bytes));
    const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
    const verified = python(`import base64, dkim
rec = data['record'].encode()
print(json.dumps(dkim.verify(base64.b64decode(data['msg']), dnsfunc=lambda name, timeout=5: rec)))`,
    { msg: arrived.toString('base64'), record });
    assert.equal(verified, true, DkimCanon);
    const [{ leaves }] = readByPython([arrived]);
    assert.ok(leaves.some(([lines]) => lines.includes(body.long)), DkimCanon);
  }
});

test('a body that goes as it is under an encoding the writer does not know: every render gives what the sends send, or fails as they fail', async () => {
  const { mailManRenders } = require('../support/loaders');
  const sends = {
    SendEmail: (m, e) => m.SendEmail(e),
    SendBundle: (m, e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      return m.SendBundle(bundle);
    },
    SendEmailAsync: async (m, e) => {
      const task = m.SendEmailAsync(e);
      await runTask(task);
      return task.GetResultBool();
    },
  };
  const bodyOf = (bytes) => bytes.toString('latin1').split('\r\n\r\n').slice(1).join('\r\n\r\n');
  const wrong = [];
  // [encoding (none: the writer's own), body line, whether DATA can carry the message]
  for (const [encoding, length, carried] of [[null, 1100, true], ['x-foo', 1100, false], ['x-uuencode (c)', 1100, false],
    ['x-foo', 998, true], ['x-foo', 10, true]]) {
    const composed = () => email({ text: `${line(length)}\r\nlast\r\n` }, (e) => {
      e.SetTextBody(`${line(length)}\r\nlast\r\n`, 'text/plain');
      if (encoding) e.AddHeaderField('Content-Transfer-Encoding', encoding);
    });
    const outs = [];
    for (const [member, render] of Object.entries(mailManRenders)) {
      const mailman = client();
      const out = render(mailman, composed());
      if (carried !== (out !== null) || (!carried && mailman.SmtpFailReason !== 'DataFailure'))
        wrong.push({ encoding, length, member, out: out !== null, reason: mailman.SmtpFailReason });
      if (out) outs.push(bodyOf(out));
    }
    for (const [member, send] of Object.entries(sends)) {
      const mailman = client();
      const count = stored().length;
      const ok = await send(mailman, composed());
      const messages = stored();
      const went = messages.length === count + 1;
      // Refused before anything connects: the server never saw the message.
      if (ok !== carried || went !== carried || (!carried && (mailman.SmtpFailReason !== 'DataFailure' || /MAIL FROM/.test(mailman.LastErrorText))))
        wrong.push({ encoding, length, member, ok, went, reason: mailman.SmtpFailReason });
      if (went) outs.push(bodyOf(messages.at(-1)));
    }
    if (new Set(outs).size > 1) wrong.push({ encoding, length, differ: outs.map((body) => body.length) });
  }
  assert.deepEqual(wrong, []);
});
