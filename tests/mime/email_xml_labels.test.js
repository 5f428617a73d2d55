'use strict';

// Email's XML form gives back each part as its MIME writers put it: read back, the e-mail writes every text
// part under the label it had (or under none) and in the bytes it had, HTML without a page head it did not
// hold, whichever loader reads the form and whichever writer puts the e-mail out again. Python's email is
// the judge of what each part says.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');
const { startSmtpSink } = require('../support/smtp_sink');

const folder = tempFolder();
const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
const leaf = (type, encoding, body, extra = '') =>
  `Content-Type: ${type}\r\nContent-Transfer-Encoding: ${encoding}\r\n${extra}\r\n${body}\r\n`;
const top = (part) => Buffer.from(head + part, 'latin1');
const mixed = (...parts) => Buffer.from(`${head}Content-Type: multipart/mixed; boundary="bb"\r\n\r\n` +
  parts.map((p) => `--bb\r\n${p}`).join('') + '--bb--\r\n', 'latin1');
const related = (html, type) => Buffer.from(`${head}Content-Type: multipart/related; boundary="rr"\r\n\r\n` +
  `--rr\r\n${leaf(type, '8bit', html)}--rr\r\n` +
  leaf('image/png', 'base64', Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 0xff]).toString('base64'),
    'Content-ID: <pic@x>\r\n') + '--rr--\r\n', 'latin1');
const attached = (type, body) => leaf(type, '8bit', body, 'Content-Disposition: attachment; filename="t.txt"\r\n');

// [name, the message, the charset set on the e-mail before it is written (or none)]
const rows = [
  ['no label, Latin-1 text', top(leaf('text/plain', '8bit', 'caf\xe9')), null],
  ['no label, Latin-1 text in a multipart', mixed(leaf('text/plain', '8bit', 'x'),
    leaf('text/plain', 'quoted-printable', 'caf=E9')), null],
  ['no label, ASCII text', top(leaf('text/plain', '7bit', 'plain')), null],
  ['no label, Latin-1 HTML', top(leaf('text/html', '8bit', '<p>caf\xe9</p>')), null],
  ["charset*=''", top(leaf("text/plain; charset*=''", '8bit', 'caf\xe9')), null],
  ["charset*='' attached", mixed(leaf('text/plain', '7bit', 'x'), attached("text/plain; charset*=''", 'caf\xe9')), null],
  ['HTML shift_jis', top(leaf('text/html; charset=shift_jis', '8bit', '<p>\x93\xfa\x96{</p>')), null],
  ['HTML koi8-r', top(leaf('text/html; charset=koi8-r', '8bit', '<p>\xd0\xd2\xc9</p>')), null],
  ['HTML iso-8859-5', top(leaf('text/html; charset=iso-8859-5', 'quoted-printable', '<p>=BF=E0</p>')), null],
  ['HTML koi8-r, utf-8 meta', top(leaf('text/html; charset=koi8-r', '8bit',
    '<meta charset="utf-8"><p>\xd0\xd2\xc9</p>')), null],
  ['us-ascii HTML beside koi8-r text', mixed(leaf('text/plain; charset=koi8-r', '8bit', '\xd0\xd2\xc9'),
    leaf('text/html; charset=us-ascii', '7bit', '<p>x</p>')), null],
  ['utf-8 HTML beside koi8-r text', mixed(leaf('text/plain; charset=koi8-r', '8bit', '\xd0\xd2\xc9'),
    leaf('text/html; charset=utf-8', '8bit', Buffer.from('<p>café</p>').toString('latin1'))), null],
  ['related HTML koi8-r', related('<p>\xd0\xd2\xc9<img src="cid:pic@x"></p>', 'text/html; charset=koi8-r'), null],
  ['HTML and text, Charset koi8-r', mixed(leaf('text/plain; charset=iso-8859-1', '8bit', 'caf\xe9'),
    leaf('text/html; charset=us-ascii', '7bit', '<p>x</p>')), 'koi8-r'],
  ['windows-1252 text, Charset iso-8859-1', mixed(leaf('text/plain; charset=windows-1252', 'quoted-printable',
    '=93q=94 =80'), leaf('text/html; charset=us-ascii', '7bit', '<p>x</p>')), 'iso-8859-1'],
  ['HTML that the charset set lacks, Charset koi8-r', mixed(leaf('text/plain; charset=us-ascii', '7bit', 'x'),
    leaf('text/html; charset=windows-1252', '8bit', '<p>\xe9</p>')), 'koi8-r'],
  ['attached, label with a blank', mixed(leaf('text/plain', '7bit', 'x'),
    attached('text/plain; charset="x unknown"', 'caf\xe9')), null],
  ['attached, label with a quote', mixed(leaf('text/plain', '7bit', 'x'),
    attached('text/plain; charset="x-un\\"known"', 'caf\xe9')), null],
  ['us-ascii, UTF-8 bytes 8bit', top(leaf('text/plain; charset=us-ascii', '8bit', Buffer.from('café “q” ü').toString('latin1'))), null],
  ['us-ascii, UTF-8 text and HTML 8bit', mixed(leaf('text/plain; charset=us-ascii', '8bit', Buffer.from('café “q”').toString('latin1')),
    leaf('text/html; charset=us-ascii', '8bit', Buffer.from('<p>café “q”</p>').toString('latin1'))), null],
  ...["\"a'b\"", "\"'\"", "\"x''\""].map((label) => [`attached, label ${label}`, mixed(leaf('text/plain', '7bit', 'x'),
    attached(`text/plain; charset=${label}`, Buffer.from('café ☃').toString('latin1'))), null]),
  // Labels that only a lenient reader takes for a charset (dropping the apostrophes, or reading a name of
  // one letter as windows-1252), over bytes that are no UTF-8: each stays as it was written.
  ...["\"utf-8''\"", "\"'iso-8859-1'\"", "\"'utf-8'\"", "x", "*=''x", "*=''X"].map((label) => [`attached, label ${label}`,
    mixed(leaf('text/plain', '7bit', 'x'), attached(`text/plain; charset${label.startsWith('*') ? '' : '='}${label}`, 'caf\xe9')), null]),
  ['label "utf-8\'\'", Latin-1 text', top(leaf('text/plain; charset="utf-8\'\'"', '8bit', 'caf\xe9')), null],
  ['Latin-1 text, Charset us-ascii', top(leaf('text/plain; charset=iso-8859-1', '8bit', 'caf\xe9 na\xefve')), 'us-ascii'],
  ['Latin-1 HTML, Charset us-ascii', top(leaf('text/html; charset=iso-8859-1', '8bit', '<p>caf\xe9</p>')), 'us-ascii'],
  // Latin-1 and windows-1252 are read keeping every byte, windows-1252's undefined five and UTF-8 taken by
  // the label alike, and an HTML page so read gains no head on the way.
  ['windows-1252, undefined bytes 8bit', top(leaf('text/plain; charset=windows-1252', '8bit', 'caf\xe9 \x81\x8d')), null],
  ['windows-1252, undefined bytes QP', top(leaf('text/plain; charset=windows-1252', 'quoted-printable', 'caf=E9 =81=8D')), null],
  ['iso-8859-1, UTF-8 bytes QP', top(leaf('text/plain; charset=iso-8859-1', 'quoted-printable',
    'caf=C3=A9 =E2=80=9Cq=E2=80=9D')), null],
  ['windows-1252, UTF-8 bytes base64', top(leaf('text/plain; charset=windows-1252', 'base64',
    Buffer.from('café “q”').toString('base64'))), null],
  ['windows-1252 HTML, UTF-8 bytes 8bit', mixed(leaf('text/html; charset=windows-1252', '8bit',
    Buffer.from('<p>café “q”</p>').toString('latin1'))), null],
  ['windows-1252 related HTML, UTF-8 bytes', related(Buffer.from('<p>café “q”<img src="cid:pic@x"></p>').toString('latin1'),
    'text/html; charset=windows-1252'), null],
  // The ordinary e-mail.
  ['windows-1252 text', top(leaf('text/plain; charset=windows-1252', 'quoted-printable', 'caf=E9 =93q=94')), null],
  ['iso-8859-1 HTML', top(leaf('text/html; charset=iso-8859-1', '8bit', '<p>caf\xe9</p>')), null],
  ['utf-8 text', top(leaf('text/plain; charset=utf-8', '8bit', Buffer.from('café €').toString('latin1'))), null],
  ['related HTML utf-8', related(Buffer.from('<p>café<img src="cid:pic@x"></p>').toString('latin1'),
    'text/html; charset=utf-8'), null],
];

const paths = {
  'GetXml>LoadXmlString': (e) => {
    const x = new quorvan.Email();
    return x.LoadXmlString(e.GetXml()) ? x : null;
  },
  'SaveXml>LoadXml': (e) => {
    const x = new quorvan.Email();
    const file = folder.path('e.xml');
    return e.SaveXml(file) && x.LoadXml(file) ? x : null;
  },
  'GetXml>SetFromXmlText': (e) => {
    const x = new quorvan.Email();
    return x.SetFromXmlText(e.GetXml()) ? x : null;
  },
  'EmailBundle GetXml>LoadXmlString': (e) => {
    const b = new quorvan.EmailBundle();
    const back = new quorvan.EmailBundle();
    if (!b.AddEmail(e) || !back.LoadXmlString(b.GetXml())) return null;
    return back.GetEmail(0);
  },
  'MailMan LoadXmlString': (e) => {
    const b = new quorvan.EmailBundle();
    if (!b.AddEmail(e)) return null;
    const back = new quorvan.MailMan().LoadXmlString(b.GetXml());
    return back ? back.GetEmail(0) : null;
  },
  'EmailBundle SaveXml>LoadXml': (e) => {
    const b = new quorvan.EmailBundle();
    const back = new quorvan.EmailBundle();
    const file = folder.path('b.xml');
    if (!b.AddEmail(e) || !b.SaveXml(file) || !back.LoadXml(file)) return null;
    return back.GetEmail(0);
  },
};
const writers = {
  GetMimeBinary: (e) => Buffer.from(e.GetMimeBinary()),
  GetMime: (e) => Buffer.from(e.GetMime(), 'utf8'),
  // Set below, once the SMTP peer is up: what it received of the message sent.
  SendEmail: null,
};

// Python's reading of each leaf: its type, its charset parameter as written, its bytes and their text.
const pythonLeaves = (messages, modernToo = false) => python(`
import email, email.policy
out = []
for m in data:
    leaves = []
    for part in email.message_from_bytes(bytes.fromhex(m)).walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b''
        try:
            text = payload.decode(part.get_content_charset() or 'latin-1')
        except (LookupError, UnicodeDecodeError):
            text = None
        leaves.append([part.get_content_type(), repr(part.get_param('charset')), payload.hex(), text])
    # The reader of today's policy takes each label too, an extended one among them.
    if not modernToo:
        out.append(leaves)
        continue
    try:
        modern = [repr(p.get_param('charset')) for p in email.message_from_bytes(bytes.fromhex(m), policy=email.policy.default).walk()]
    except Exception as error:
        modern = ['unreadable: ' + type(error).__name__]
    out.append([leaves, modern])
print(json.dumps(out))`.replace('modernToo', modernToo ? 'True' : 'False'), messages.map((b) => b.toString('hex')));

test("every part keeps its label and bytes through Email's XML form, in each loader and writer", async (t) => {
  const smtpd = await startSmtpSink();
  t.after(() => smtpd.stop());
  writers.SendEmail = (e) => {
    const m = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtpd.port });
    succeeds(m, m.SendEmail(e));
    return smtpd.lastReceived();
  };
  const cells = [];
  for (const [name, message, charset] of rows) {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(message));
    if (charset) e.Charset = charset;
    for (const [writer, write] of Object.entries(writers)) {
      const before = write(e);
      for (const [path, readBack] of Object.entries(paths)) {
        const back = readBack(e);
        cells.push([`${name} / ${path} / ${writer}`, before, back ? write(back) : Buffer.alloc(0)]);
      }
    }
  }
  const read = pythonLeaves(cells.flatMap(([, before, after]) => [before, after]));
  const wrong = [];
  cells.forEach(([label], i) => {
    const [before, after] = [read[2 * i], read[2 * i + 1]];
    if (JSON.stringify(before) !== JSON.stringify(after))
      wrong.push(`${label}:\n  before ${JSON.stringify(before)}\n  after  ${JSON.stringify(after)}`);
  });
  // The body getters give the text that they gave before; after Charset is set, the form holds a page as
  // the writers give it, in the head that names its charset.
  for (const [name, message, charset] of rows) {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(message));
    if (charset) e.Charset = charset;
    const page = (html) => (charset && html !== null ? html.replace(/^<html><head><META [^>]*><\/head><body>(.*)<\/body><\/html>$/s, '$1') : html);
    const bodies = (x) => [page(x.Body), x.GetPlainTextBody(), page(x.GetHtmlBody()), x.NumAttachments];
    for (const [path, readBack] of Object.entries(paths)) {
      const back = readBack(e);
      const [before, after] = [bodies(e), back ? bodies(back) : null];
      if (JSON.stringify(before) !== JSON.stringify(after))
        wrong.push(`${name} / ${path} / getters:\n  before ${JSON.stringify(before)}\n  after  ${JSON.stringify(after)}`);
    }
  }
  assert.equal(wrong.length, 0, `${wrong.length} of ${cells.length} cells differ:\n${wrong.join("\n")}`);
});

// An edit after the form labels the part as the same edit of the e-mail loaded from MIME does: a label that
// names nothing stands only while the part's bytes are the ones that came.
test("an edit after Email's XML form labels the new text as the same edit after a MIME load", async (t) => {
  const smtpd = await startSmtpSink();
  t.after(() => smtpd.stop());
  const sent = (e) => {
    const m = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtpd.port });
    succeeds(m, m.SendEmail(e));
    return smtpd.lastReceived();
  };
  const sources = [
    ["charset*=''", top(leaf("text/plain; charset*=''", '8bit', 'caf\xe9 na\xefve'))],
    ['charset=""', top(leaf('text/plain; charset=""', '8bit', 'caf\xe9 na\xefve'))],
    ["charset*='' in a multipart", mixed(leaf('text/plain', '7bit', 'x'),
      leaf("text/plain; charset*=''", 'quoted-printable', 'caf=E9'))],
    // Labels that name no charset for their apostrophes.
    ...["\"a'b\"", "a'b", "\"'\"", "\"''\""].map((label) => [`charset=${label}`,
      top(leaf(`text/plain; charset=${label}`, '8bit', 'caf\xe9 na\xefve \x80'))]),
    // The ordinary e-mail.
    ['no label, Latin-1 text', top(leaf('text/plain', '8bit', 'caf\xe9'))],
    ['utf-8 text', top(leaf('text/plain; charset=utf-8', '8bit', Buffer.from('café €').toString('latin1')))],
  ];
  const edits = {
    none: () => {},
    'Charset = utf-8': (e) => { e.Charset = 'utf-8'; },
    'Charset = koi8-r': (e) => { e.Charset = 'koi8-r'; },
    'Charset = us-ascii': (e) => { e.Charset = 'us-ascii'; },
    SetHtmlBody: (e) => e.SetHtmlBody('<p>\u00e9\u20ac</p>'),
    SetTextBody: (e) => e.SetTextBody('new \u00e9\u20ac', 'text/plain'),
  };
  const cells = [];
  for (const [name, message] of sources) {
    for (const [editName, edit] of Object.entries(edits)) {
      // The form keeps a parameter's value, not whether it stood in quotes: a label left as it came is
      // written quoted after it.
      if (name === "charset=a'b" && editName === 'none') continue;
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(message));
      edit(e);
      const before = [Buffer.from(e.GetMimeBinary()), sent(e)];
      for (const [pathName, readBack] of Object.entries(paths)) {
        const loaded = new quorvan.Email();
        succeeds(loaded, loaded.SetFromMimeBytes(message));
        const back = readBack(loaded);
        if (back) edit(back);
        const after = back ? [Buffer.from(back.GetMimeBinary()), sent(back)] : [Buffer.alloc(0), Buffer.alloc(0)];
        cells.push([`${name} / ${editName} / ${pathName} / GetMimeBinary`, before[0], after[0]]);
        cells.push([`${name} / ${editName} / ${pathName} / SendEmail`, before[1], after[1]]);
      }
    }
  }
  const read = pythonLeaves(cells.flatMap(([, before, after]) => [before, after]), true);
  const wrong = [];
  cells.forEach(([label], i) => {
    const [before, after] = [read[2 * i], read[2 * i + 1]];
    if (JSON.stringify(before) !== JSON.stringify(after))
      wrong.push(`${label}:\n  before ${JSON.stringify(before)}\n  after  ${JSON.stringify(after)}`);
  });
  assert.equal(wrong.length, 0, `${wrong.length} of ${cells.length} cells differ:\n${wrong.join("\n")}`);
});

// A parameter's name is written back as it came, in its own case, by every XML form that keeps the field as
// written: the field after the form is the field before it.
test('the XML forms keep a charset parameter as it was written, its name in its own case', () => {
  const sources = [
    ['body, CHARSET*=\'\'', top(leaf("text/plain; CHARSET*=''", '8bit', 'caf\xe9'))],
    ['attached, CHARSET*=\'\'', mixed(leaf('text/plain', '7bit', 'x'), attached("text/plain; CHARSET*=''", 'caf\xe9'))],
    ['attached, Charset="utf-8\'\'"', mixed(leaf('text/plain', '7bit', 'x'), attached("text/plain; Charset=\"utf-8''\"", 'caf\xe9'))],
  ];
  const typeOf = (bytes) => /Content-Type: (text\/plain;[^\r\n]*)\r\n(?:(?!\r\n\r\n)[\s\S])*?\r\n\r\ncaf/i
    .exec(Buffer.from(bytes).toString('latin1'))?.[1];
  const wrong = [];
  for (const [name, message] of sources) {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(message));
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(message));
    const before = typeOf(e.GetMimeBinary());
    assert.equal(typeOf(m.GetMimeBytes()), before, name);
    const forms = Object.entries(paths).map(([path, readBack]) => [path, readBack(e)?.GetMimeBinary()]);
    const again = new quorvan.Mime();
    forms.push(['Mime GetXml>LoadXml', again.LoadXml(m.GetXml()) ? again.GetMimeBytes() : null]);
    for (const [path, bytes] of forms) {
      if (!bytes || typeOf(bytes) !== before) wrong.push(`${name} / ${path}: ${bytes && typeOf(bytes)}, not ${before}`);
    }
  }
  assert.deepEqual(wrong, []);
});
