'use strict';

// A related text item is read as its own bytes, as an attachment is, whoever wrote the message; and a part made
// from text under a name that selects no charset is labelled with the charset that wrote its bytes.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, python, succeeds, tempFolder } = require('../support');

const texts = {
  'windows-1252': 'café € ÿ',
  'iso-8859-1': 'café ÿ',
  'iso-8859-2': 'żółć',
  'utf-8': 'café 日本',
  'utf-16': 'café 日本',
  'shift_jis': '日本語',
  'koi8-r': 'привет',
  'euc-kr': '한국어',
  'iso-2022-jp': '日本語',
  'hz-gb-2312': '中文',
};

// Python's email writes each text as a related item after an HTML body, by Content-ID or by Content-Location,
// and gives the item's label (for shift_jis it writes iso-2022-jp) and its bytes as its decoder reads them.
const fromPython = () => python(`
import email.policy
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
out = []
for charset, text in data.items():
    for by in ['Content-ID', 'Content-Location']:
        m = MIMEMultipart('related')
        m['From'] = 'a@example.org'
        m['Subject'] = 's'
        m.attach(MIMEText('<p><img src="cid:r1@example.org"></p>', 'html'))
        item = MIMEText(text, 'plain', charset)
        item[by] = '<r1@example.org>' if by == 'Content-ID' else 'r.txt'
        m.attach(item)
        out.append([item.get_content_charset(), charset, by, m.as_bytes(policy=email.policy.SMTP).hex(), item.get_payload(decode=True).hex()])
print(json.dumps(out))`, texts);

// Each reader of a related item's bytes or text, and the Mime object's reader of the same part.
const folder = tempFolder();
const readers = {
  GetRelatedData: (e) => Buffer.from(succeeds(e, e.GetRelatedData(0))).toString('hex'),
  GetRelatedString: (e, charset) => e.GetRelatedString(0, charset),
  GetRelatedStringCrLf: (e, charset) => e.GetRelatedStringCrLf(0, charset),
  SaveRelatedItem: (e) => {
    const dir = folder.path(`saved${Math.random().toString(36).slice(2)}`);
    succeeds(e, e.SaveRelatedItem(0, dir));
    const [name] = fs.readdirSync(dir);
    return fs.readFileSync(`${dir}/${name}`).toString('hex');
  },
  'GetXml, SetFromXmlText, GetRelatedData': (e) => {
    const x = new quorvan.Email();
    succeeds(x, x.SetFromXmlText(e.GetXml()));
    return Buffer.from(succeeds(x, x.GetRelatedData(0))).toString('hex');
  },
};

test('a related text item reads back as its own bytes after a load, as an attachment does', () => {
  const cases = [];
  // Ours, reloaded from the MIME it wrote: the item is read as it was before the message was written.
  for (const [charset, text] of Object.entries(texts)) {
    for (const add of ['AddRelatedString', 'AddRelatedString2']) {
      const e = Object.assign(new quorvan.Email(), { From: 'a@example.org', Subject: 's' });
      succeeds(e, e.SetHtmlBody('<p><img src="r.txt"></p>'));
      e[add]('r.txt', text, charset);
      assert.ok(e.LastMethodSuccess, `${add} ${charset}: ${e.LastErrorText}`);
      cases.push({ where: `${add} ${charset}`, charset, text, mime: e.GetMimeBinary(), bytes: Buffer.from(e.GetRelatedData(0)).toString('hex') });
    }
  }
  for (const [label, charset, by, mime, bytes] of fromPython()) {
    cases.push({ where: `Python's email by ${by}, ${charset}`, charset: label, text: texts[charset], mime: Buffer.from(mime, 'hex'), bytes });
  }
  const wrong = [];
  for (const { where, charset, text, mime, bytes } of cases) {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(mime));
    assert.equal(e.NumRelatedItems, 1, where);
    for (const [reader, read] of Object.entries(readers)) {
      const got = read(e, charset);
      const want = reader.includes('String') ? text : bytes;
      // The byte-order mark that a charset writes is no part of the text.
      if ((reader.includes('String') ? got?.replace(/^\ufeff/, '') : got) !== want) {
        wrong.push(`${where}, ${reader}: ${JSON.stringify(got)}`);
      }
    }
    // The Mime object holds the same bytes for the part.
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(mime));
    const part = m.GetPart(m.NumParts - 1);
    if (Buffer.from(part.GetBodyBinary()).toString('hex') !== bytes) wrong.push(`${where}, Mime.GetBodyBinary`);
  }
  assert.deepEqual(wrong, []);
});

// "default" and "x-user-defined" select no charset, and the text goes in UTF-8 (with its byte-order mark unless
// the name says "no-bom-"): the part says utf-8. The ordinary names are the rows beside them.
test('a part made from text under a name that selects no charset is labelled utf-8, and Python reads the text', () => {
  const text = 'café 日本';
  const members = {
    AddStringAttachment2: (e, charset) => e.AddStringAttachment2('a.txt', text, charset),
    AddRelatedString: (e, charset) => e.AddRelatedString('a.txt', text, charset) !== null,
    AddRelatedString2: (e, charset) => (e.AddRelatedString2('a.txt', text, charset), e.LastMethodSuccess),
    SetAttachmentCharset: (e, charset) => e.AddStringAttachment2('a.txt', text, 'utf-16') && e.SetAttachmentCharset(0, charset),
  };
  const rows = [];
  for (const charset of ['default', 'x-user-defined', 'no-bom-default', 'utf-8', 'no-bom-utf-8', 'utf-16']) {
    for (const [member, add] of Object.entries(members)) {
      const e = Object.assign(new quorvan.Email(), { From: 'a@example.org', Subject: 's' });
      if (member.startsWith('AddRelated')) succeeds(e, e.SetHtmlBody('<p><img src="a.txt"></p>'));
      else e.Body = 'b';
      assert.ok(add(e, charset), `${member} ${charset}: ${e.LastErrorText}`);
      const back = new quorvan.Email();
      succeeds(back, back.SetFromMimeBytes(e.GetMimeBinary()));
      const here = member.startsWith('AddRelated') ? back.GetRelatedString(0, charset) : back.GetAttachmentString(0, charset);
      rows.push({ where: `${member} ${charset}`, label: charset === 'utf-16' ? 'utf-16' : 'utf-8', here: here?.replace(/^\ufeff/, ''),
        mime: Buffer.from(e.GetMimeBinary()).toString('hex') });
    }
  }
  const read = python(`
import email, email.policy
out = []
for row in data:
    msg = email.message_from_bytes(bytes.fromhex(row['mime']), policy=email.policy.default)
    part = next(p for p in msg.walk() if not p.is_multipart() and 'a.txt' in (str(p.get_filename()) + str(p.get('Content-Location')) + str(p.get_param('name'))))
    charset = part.get_content_charset()
    try: text = part.get_payload(decode=True).decode(charset or 'us-ascii')
    except (UnicodeDecodeError, LookupError) as e: text = repr(e)[:80]
    out.append([row['where'], charset, text.lstrip('\\ufeff')])
print(json.dumps(out))`, rows);
  // Each row: where, the label Python finds, the text it reads, and the text read back here.
  const wrong = read.map((row, i) => [...row, rows[i].here]).filter(([, charset, got, here], i) =>
    charset !== rows[i].label || got !== text || here !== text);
  assert.deepEqual(wrong, []);
});

// A leading EF BB BF is UTF-8's byte-order mark only where the bytes are read as UTF-8: with no charset named,
// under utf-8, or before 8-bit UTF-8. Under another charset, before 7-bit bytes, it is text in that charset, as
// Python's codecs read it. Every reader of an attachment's or related item's text, the IMAP ones of a held
// attachment among them, reads it so.
test('a UTF-8 mark is text in the charset named, and UTF-8\'s own only where the bytes are read as UTF-8', () => {
  const marked = (rest) => Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(rest)]);
  // [bytes, charset, the text, or null for Python's reading in the charset]
  const rows = [
    [marked('abc\r\n'), 'iso-8859-1', null],
    [marked('abc\r\n'), 'windows-1252', null],
    [marked('abc\r\n'), 'iso-8859-2', null],
    [marked('abc\r\n'), 'koi8-r', null],
    [marked('abc\r\n'), '', 'abc\r\n'],
    [marked('abc\r\n'), 'utf-8', 'abc\r\n'],
    [marked('café\r\n'), 'iso-8859-1', 'café\r\n'],
    [Buffer.from('abc\r\n'), 'iso-8859-1', 'abc\r\n'],
  ];
  const python_ = python(`print(json.dumps([bytes.fromhex(h).decode(c) for h, c in data]))`,
    rows.filter((row) => row[2] === null).map(([bytes, charset]) => [bytes.toString('hex'), charset]));
  let fromPython = 0;
  for (const row of rows) if (row[2] === null) row[2] = python_[fromPython++];
  const message = (bytes) => Buffer.concat([Buffer.from('From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/mixed; boundary="m"\r\n\r\n--m\r\nContent-Type: multipart/related; boundary="r"\r\n\r\n' +
    '--r\r\nContent-Type: text/html\r\n\r\n<p><img src="cid:r1@example.org"></p>\r\n--r\r\n' +
    'Content-Type: application/octet-stream\r\nContent-ID: <r1@example.org>\r\nContent-Transfer-Encoding: base64\r\n\r\n' +
    `${bytes.toString('base64')}\r\n--r--\r\n--m\r\nContent-Type: application/octet-stream\r\n` +
    'Content-Disposition: attachment; filename="a.bin"\r\nContent-Transfer-Encoding: base64\r\n\r\n' +
    `${bytes.toString('base64')}\r\n--m--\r\n`)]);
  const readers = {
    GetAttachmentString: (e, c) => e.GetAttachmentString(0, c),
    GetAttachmentStringCrLf: (e, c) => e.GetAttachmentStringCrLf(0, c),
    GetRelatedString: (e, c) => e.GetRelatedString(0, c),
    GetRelatedStringCrLf: (e, c) => e.GetRelatedStringCrLf(0, c),
    'Imap.FetchAttachmentString': (e, c) => new quorvan.Imap().FetchAttachmentString(e, 0, c),
    'Imap.FetchAttachmentSb': (e, c) => {
      const sb = new quorvan.StringBuilder();
      return new quorvan.Imap().FetchAttachmentSb(e, 0, c, sb) ? sb.GetAsString() : null;
    },
  };
  const wrong = [];
  for (const [bytes, charset, text] of rows) {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(message(bytes)));
    for (const [reader, read] of Object.entries(readers)) {
      const got = read(e, charset);
      if (got !== text) wrong.push(`${bytes.toString('hex')} ${charset || '(none)'}, ${reader}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, []);
});
