'use strict';

// A message that is one text attachment becomes a part of a multipart when it loads: the attachment keeps its
// Content-Type, each parameter named once as its readers take it, so that the XML forms carry the message and
// the bytes keep the charset that labels them, as Python's email (both policies) reads them.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');

const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
// The bytes are "café" in iso-8859-2, and no UTF-8.
const body = Buffer.from('caf\xe9\r\n', 'latin1');

test('a lone text attachment whose type names a parameter twice or a commented charset loads, writes its XML form and keeps its label', () => {
  const types = [
    'text/plain; charset=iso-8859-2; name=a.txt; x=1; x=2',
    'text/plain; charset=iso-8859-2; name=a.txt; charset=utf-8',
    'text/plain; charset=iso-8859-2; name="a.txt"; name="b.txt"',
    'text/plain; charset=iso-8859-2 (Polish); name="a.txt"',
    'text/plain; charset=iso-8859-2; name="a.txt"',
    "text/plain; charset*=''iso-8859-2; name=\"a.txt\"",
  ];
  const rows = types.flatMap((type) => ['attachment', 'attachment; filename="a.txt"'].map((disposition) => {
    const raw = Buffer.concat([Buffer.from(`${head}Content-Type: ${type}\r\nContent-Disposition: ${disposition}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), body]);
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(raw));
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(e));
    const xml = e.GetXml();
    const again = new quorvan.Email();
    return {
      row: `${type} / ${disposition}`, xml, bundleXml: bundle.GetXml(),
      reloaded: xml !== null && again.SetFromXmlText(xml) ? Buffer.from(again.GetMimeBinary()) : null,
      out: Buffer.from(e.GetMimeBinary()), rendered: Buffer.from(new quorvan.MailMan().RenderToMimeBytes(e)),
    };
  }));
  const texts = rows.flatMap(({ out, rendered, reloaded }) => [out, rendered, reloaded ?? out]);
  const read = python(`
import email, email.policy, base64
out = []
for b in data:
    r = []
    for pol in (email.policy.compat32, email.policy.default):
        m = email.message_from_bytes(base64.b64decode(b), policy=pol)
        p = [q for q in m.walk() if not q.is_multipart()][-1]
        try:
            r.append([p.get_payload(decode=True).decode(p.get_content_charset() or 'us-ascii'), p.get_filename(), m.get_param('x')])
        except Exception as e:
            r.append([type(e).__name__, None, None])
    out.append(r)
print(json.dumps(out))`, texts.map((b) => b.toString('base64')));
  const wrong = rows.flatMap((r, i) => {
    const problems = [];
    if (r.xml === null) problems.push('Email.GetXml null');
    if (r.bundleXml === null) problems.push('EmailBundle.GetXml null');
    if (r.reloaded === null) problems.push('no reload of the XML form');
    ['GetMimeBinary', 'RenderToMimeBytes', 'reload of GetXml'].forEach((writer, w) => {
      for (const [text, name, x] of read[i * 3 + w]) {
        if (text !== 'caf\u00e9\r\n' || name !== 'a.txt' || x !== null) problems.push(`${writer}: Python reads ${JSON.stringify([text, name, x])}`);
      }
    });
    return problems.length ? [`${r.row}: ${[...new Set(problems)].join('; ')}`] : [];
  });
  assert.deepEqual(wrong, []);
});

test('a lone text attachment whose quoted charset holds a ";", a blank or a comment keeps it quoted: no file name, boundary or comment comes of it', () => {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const charsets = ['iso-8859-2; name=evil.exe', 'iso-8859-2; boundary=x', 'iso-8859-2 (x)', 'a b'];
  const rows = charsets.map((charset) => {
    const raw = Buffer.from(`${head}Content-Type: text/plain; charset="${charset}"\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\nsbYgYQ==\r\n`);
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(raw));
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lone-'));
    try {
      e.SaveAllAttachments(dir);
      return { charset, held: e.GetAttachmentFilename(0), disk: fs.readdirSync(dir), out: Buffer.from(e.GetMimeBinary()) };
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
  const read = python(`
import email, email.policy, base64
out = []
for b in data:
    r = []
    for pol in (email.policy.compat32, email.policy.default):
        m = email.message_from_bytes(base64.b64decode(b), policy=pol)
        p = [q for q in m.walk() if not q.is_multipart()][-1]
        r.append([p.get_filename(), p.get_param('boundary'), p.get_content_charset()])
    out.append(r)
print(json.dumps(out))`, rows.map((r) => r.out.toString('base64')));
  const wrong = rows.flatMap((r, i) => {
    const problems = [];
    if (r.held === 'evil.exe' || r.disk.includes('evil.exe')) problems.push(`held ${r.held}, disk ${r.disk}`);
    for (const [name, boundary, charset] of read[i]) {
      if (name !== null || boundary !== null || charset !== r.charset.toLowerCase()) problems.push(`Python reads ${JSON.stringify([name, boundary, charset])}`);
    }
    return problems.length ? [`${r.charset}: ${problems.join('; ')}`] : [];
  });
  assert.deepEqual(wrong, []);
});

test('every loader of a whole message makes a lone text attachment a part alike: a file, text, an mbox and a POP3 fetch from Dovecot', async () => {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const { startDovecotPop3 } = require('../support/dovecot_pop3');
  const types = ['text/plain; charset=iso-8859-2; charset=utf-8; name=a.txt', 'text/plain; charset=iso-8859-2 (latin2); name=a.txt',
    "text/plain; charset*=''iso-8859-2; name=a.txt"];
  const raws = types.map((type) => Buffer.concat([Buffer.from(`${head}Content-Type: ${type}\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), body]));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lone-load-'));
  const dovecot = await startDovecotPop3();
  try {
    dovecot.deliver('anna', raws.map((raw) => raw.toString('latin1')));
    const mailman = new quorvan.MailMan();
    Object.assign(mailman, { MailHost: '127.0.0.1', MailPort: dovecot.port, PopUsername: 'anna', PopPassword: 'secret-1', ReadTimeout: 20 });
    const fetched = succeeds(mailman, mailman.CopyMail());
    const rows = raws.flatMap((raw, i) => {
      const file = path.join(dir, `m${i}.eml`);
      fs.writeFileSync(file, raw);
      const mbx = path.join(dir, `m${i}.mbx`);
      fs.writeFileSync(mbx, Buffer.concat([Buffer.from('From a@example.test Fri Jan  1 00:00:00 2027\r\n'), raw]));
      const e = new quorvan.Email();
      succeeds(e, e.LoadEml(file));
      return [['Email.LoadEml', e], ['MailMan.LoadEml', mailman.LoadEml(file)], ['MailMan.LoadMime', mailman.LoadMime(raw.toString('latin1'))],
        ['MailMan.LoadMbx', mailman.LoadMbx(mbx)?.GetEmail(0)], ['POP3 CopyMail', fetched.GetEmail(i)]].map(([loader, email]) => ({ row: `${loader} ${types[i]}`, email }));
    });
    const texts = rows.map(({ email }) => (email ? Buffer.from(email.GetMimeBinary()) : Buffer.alloc(0)));
    const read = python(`
import email, email.policy, base64
out = []
for b in data:
    m = email.message_from_bytes(base64.b64decode(b), policy=email.policy.compat32)
    p = [q for q in m.walk() if not q.is_multipart()][-1]
    out.append([m.get_content_type(), p.get_content_charset(), p.get_filename()])
print(json.dumps(out))`, texts.map((b) => b.toString('base64')));
    const wrong = rows.flatMap(({ row, email }, i) => {
      if (!email) return [`${row}: not loaded`];
      const problems = [];
      if (email.GetXml() === null) problems.push('GetXml null');
      if (email.NumAttachments !== 1 || email.GetAttachmentFilename(0) !== 'a.txt') problems.push(`attachments ${email.NumAttachments}`);
      if (JSON.stringify(read[i]) !== JSON.stringify(['multipart/mixed', 'iso-8859-2', 'a.txt'])) problems.push(`compat32 reads ${JSON.stringify(read[i])}`);
      return problems.length ? [`${row}: ${problems.join('; ')}`] : [];
    });
    assert.deepEqual(wrong, []);
  } finally {
    await dovecot.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
