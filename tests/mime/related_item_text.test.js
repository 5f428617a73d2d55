'use strict';

// A related text item is read as its own bytes, as an attachment is, whoever wrote the message.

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
