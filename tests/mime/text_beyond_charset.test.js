'use strict';

// Text that a charset's readers cannot read back: every member that writes text in a named charset refuses it,
// naming the charset, or writes it under a label whose readers read it (Python's email is the reader). Text the
// charset carries goes under the charset's own label, as it always has.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { quorvan, python } = require('../support');

// [charset, text, label]: the label is where the text goes instead; no label means the member refuses it.
const BEYOND = [
  ['iso-2022-jp', '①'],
  ['euc-kr', 'a\u0085b'], // a C1 control, which is a lead byte to readers of double-byte charsets
  ['ks_c_5601-1987', 'a\u0080b'],
  ['big5', 'a\u0081b'],
  ['us-ascii', 'café 日本'],
  ['shift_jis', 'café 日本'],
  ['shift_jis', 'a\u0080b', 'ms932'],
  // Characters that a writer would put as look-alikes, which every reader reads as other text.
  ['shift_jis', 'C:¥temp'], // as the backslash
  ['euc-jp', '‾'], // as the tilde
  ['shift_jis', 'a\u00a0b'], // the no-break space as a space
];
// Text each charset carries, with the label that it has always had.
const WITHIN = [
  ['euc-jp', '日本語 ｱ', 'euc-jp'],
  ['iso-2022-jp', '日本語', 'iso-2022-jp'],
  ['shift_jis', '日本語', 'shift_jis'],
  ['euc-kr', '한국어', 'euc-kr'],
  ['ks_c_5601-1987', '한국어', 'ks_c_5601-1987'],
  ['big5', '中文', 'big5'],
  ['gb2312', '中文', 'gb2312'],
  ['gbk', '中文', 'gb2312'],
  ['gb18030', '中文 ⺁', 'gb18030'],
  ['us-ascii', 'plain', 'us-ascii'],
  ['windows-1252', 'café', 'windows-1252'],
];

const newEmail = () => Object.assign(new quorvan.Email(), { Subject: 's', From: 'ann@example.com' });
const mimeOf = (email) => Buffer.from(email.GetMimeBinary());

// How each member writes `text` in `charset`: the message, or null where the call failed. `own` is true where
// the member takes the charset as an argument (it then refuses what the charset cannot carry); a body set under
// the message's charset goes under another that carries it. The part is note.txt, or the first text part of
// `part`.
const WRITERS = {
  AddStringAttachment2: { own: true, write: (e, t, c) => e.AddStringAttachment2('note.txt', t, c) },
  AddRelatedString: { own: true, write: (e, t, c) => e.AddRelatedString('note.txt', t, c) !== null },
  AddRelatedString2: { own: true, write: (e, t, c) => (e.AddRelatedString2('note.txt', t, c), e.LastMethodSuccess) },
  SetEdifactBody: { own: true, write: (e, t, c) => (e.SetEdifactBody(t, 'n', 'note.txt', c), e.LastMethodSuccess) },
  // The attachment made from the string is written anew in the charset, or kept as it was.
  SetAttachmentCharset: { own: true, kept: true, write: (e, t, c) => e.AddStringAttachment('note.txt', t) && e.SetAttachmentCharset(0, c) },
  'Charset, SetTextBody': { part: 'text/plain', write: (e, t, c) => ((e.Charset = c), e.SetTextBody(t, 'text/plain'), e.LastMethodSuccess) },
  'Body, Charset': { part: 'text/plain', write: (e, t, c) => ((e.Body = t), (e.Charset = c), e.LastMethodSuccess) },
  'PreferredCharset, SetHtmlBody': { part: 'text/html', write: (e, t, c) => ((e.PreferredCharset = c), e.SetHtmlBody(t), e.LastMethodSuccess) },
  'Mime.Charset': {
    own: true,
    part: 'text/plain',
    mime: (t, c) => {
      const mime = new quorvan.Mime();
      mime.Charset = c;
      return mime.SetBodyFromPlainText(t) ? mime.GetMimeBytes() : null;
    },
  },
};

// The members of Email and Mime that write text in a charset they are given, from the declarations; those that
// read text, or take bytes that the caller wrote, are not of them.
const READERS = /^(Get(Attachment|Related)String|SetFromMimeBytes2|SetMb|GetMb|[BQ]Encode|UrlEncodeBody)/;
function declaredWriters() {
  const types = fs.readFileSync(path.join(__dirname, '../../index.d.ts'), 'utf8');
  return ['Email', 'Mime'].flatMap((name) => {
    const start = types.indexOf(`\nexport class ${name} {`);
    const body = types.slice(start, types.indexOf('\n}', start));
    const members = [...body.matchAll(/^ {2}(\w+)\(([^)]*)\)/gm)].filter(([, , params]) => /\bcharset: string/.test(params));
    const properties = [...body.matchAll(/^ {2}(\w*Charset): string;/gm)];
    return [...members, ...properties].map(([, member]) => member).filter((member) => !READERS.test(member)).map((member) => `${name}.${member}`);
  });
}

test('text that a charset cannot carry is refused or relabelled by every member that writes a part in it, as Python reads it', () => {
  const covered = new Set(['Email.Charset', 'Email.PreferredCharset', 'Mime.Charset',
    ...Object.entries(WRITERS).filter(([name, row]) => row.own && !row.mime).map(([name]) => `Email.${name}`)]);
  assert.deepEqual(declaredWriters().sort(), [...covered].sort());

  const rows = [];
  for (const [member, { own, kept, part, write, mime }] of Object.entries(WRITERS)) {
    for (const [charset, text, label] of [...BEYOND, ...WITHIN]) {
      const where = `${member} ${charset} ${JSON.stringify(text)}`;
      const email = newEmail();
      if (member.startsWith('AddRelated')) email.SetHtmlBody('<html><body><img src="note.txt"></body></html>');
      const written = mime ? mime(text, charset) : write(email, text, charset) ? mimeOf(email) : null;
      const refused = Boolean(own) && !label;
      assert.equal(written === null, refused, `${where}: ${email.LastErrorText}`);
      if (refused && !mime) assert.match(email.LastErrorText, new RegExp(charset.replace(/[-_]/g, '.'), 'i'), where);
      // A refused charset leaves the attachment as it was made, in UTF-8.
      const bytes = kept && refused ? mimeOf(email) : written;
      if (bytes === null) continue;
      const expected = kept && refused ? 'utf-8' : label ?? null;
      rows.push({ where, text, label: expected, part: part ?? null, mime: Buffer.from(bytes).toString('hex') });
    }
  }
  const read = python(`
import email, email.policy, codecs
out = []
for m in data:
    msg = email.message_from_bytes(bytes.fromhex(m['mime']), policy=email.policy.default)
    part = next(p for p in msg.walk() if not p.is_multipart() and (p.get_content_type() == m['part'] if m['part'] else p.get_param('name') == 'note.txt' or p.get_filename() == 'note.txt'))
    charset = part.get_content_charset()
    try: text = part.get_payload(decode=True).decode(codecs.lookup(charset or 'us-ascii').name)
    except Exception as e: text = 'unreadable: ' + str(e)[:60]
    out.append([charset, text])
print(json.dumps(out))`, rows);
  rows.forEach(({ where, text, label }, i) => {
    const [charset, got] = read[i];
    // The text itself, within an HTML document for the HTML body; UTF-8 and UTF-16 keep their mark.
    assert.ok(got.replace(/^\ufeff/, '').replace(/\r\n$/, '').includes(text), `${where}: Python reads ${JSON.stringify(got)} under ${charset}`);
    if (label) assert.equal(charset, label, where);
  });
});

// Every other member that turns text into bytes of a named charset goes through the same conversion.
test('the writers of words and bytes in a named charset refuse the same text', () => {
  const writers = {
    'Email.BEncodeString': (t, c) => newEmail().BEncodeString(t, c),
    'Email.GetMbPlainTextBody': (t, c) => { const e = newEmail(); e.Body = t; const b = e.GetMbPlainTextBody(c); return e.LastMethodSuccess ? Buffer.from(b).toString('hex') : null; },
    'BinData.AppendString': (t, c) => { const d = new quorvan.BinData(); return d.AppendString(t, c) ? d.GetEncoded('hex').toLowerCase() : null; },
    'StringBuilder.GetEncoded': (t, c) => { const s = new quorvan.StringBuilder(); s.Append(t); return s.GetEncoded('hex', c)?.toLowerCase() ?? null; },
    'Crypt2.EncodeString': (t, c) => new quorvan.Crypt2().EncodeString(t, c, 'hex'),
    'FileAccess.WriteEntireTextFile': (t, c) => {
      const file = path.join(os.tmpdir(), `quorvan-text-${process.pid}.txt`);
      try { return new quorvan.FileAccess().WriteEntireTextFile(file, t, c, false) ? fs.readFileSync(file).toString('hex') : null; } finally { fs.rmSync(file, { force: true }); }
    },
    'Gzip.CompressString': (t, c) => { const g = new quorvan.Gzip(); const z = g.CompressString(t, c); return g.LastMethodSuccess ? Buffer.from(z).toString('hex') : null; },
  };
  for (const [member, write] of Object.entries(writers)) {
    for (const [charset, text, label] of BEYOND) {
      const written = write(text, charset);
      if (!label) assert.equal(written, null, `${member} ${charset} ${JSON.stringify(text)}`);
    }
  }
});

// Bytes from a caller or a file are only labelled again; text made here is written anew.
test('SetAttachmentCharset relabels bytes that the caller gave, and writes text given as a string anew', () => {
  const email = newEmail();
  assert.ok(email.AddDataAttachment2('data.txt', Buffer.from('café', 'latin1'), 'text/plain'));
  assert.ok(email.SetAttachmentCharset(0, 'iso-8859-1'));
  assert.ok(email.AddStringAttachment2('note.txt', 'café', 'windows-1252'));
  assert.ok(email.SetAttachmentCharset(1, 'utf-16'));
  const [data, note] = python(`
import email, email.policy
msg = email.message_from_bytes(bytes.fromhex(data), policy=email.policy.default)
print(json.dumps([[p.get_content_charset(), p.get_payload(decode=True).hex(), p.get_content()] for p in msg.iter_attachments()]))`, mimeOf(email).toString('hex'));
  assert.deepEqual(data, ['iso-8859-1', '636166e9', 'café']);
  assert.deepEqual(note, ['utf-16', 'fffe630061006600e900', 'café']);
});
