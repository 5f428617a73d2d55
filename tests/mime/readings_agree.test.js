'use strict';

// Text reads the same after a MIME load and after the XML forms, and goes out as what it is: a Mime part's
// received bytes go under another label only where that label reads them as the same text, a text attachment
// under no charset known here reads as the same part inline, and an HTML page's META names the charset that
// it is written in. Python's email reads what is written.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');

// Python's reading of each text leaf: its label, and its text in that label's charset (null where it has
// none that Python knows).
const leaves = (messages) => python(`
import email
out = []
for m in data:
    leaves = []
    for part in email.message_from_bytes(bytes.fromhex(m)).walk():
        if part.is_multipart() or part.get_content_maintype() != 'text':
            continue
        payload = part.get_payload(decode=True) or b''
        try:
            text = payload.decode(part.get_content_charset() or 'ascii')
        except (LookupError, UnicodeDecodeError):
            text = None
        leaves.append([part.get_content_charset(), text])
    out.append(leaves)
print(json.dumps(out))`, messages.map((b) => Buffer.from(b).toString('hex')));

const mimeViaXml = (m) => {
  const x = new quorvan.Mime();
  succeeds(x, x.LoadXml(m.GetXml()));
  return x;
};

test("Mime's writers put received text under a new label only where it reads as the same text", () => {
  // [label, body as it came (Latin-1 string), Charset set after, text Python reads, or null where the
  // charset lacks a character and every writer fails]
  const rows = [
    ['windows-1252', 'caf\xe9 \x93q\x94', 'iso-8859-1', null],
    ['windows-1252', Buffer.from('café “q”').toString('latin1'), 'iso-8859-1', null],
    ['windows-1252', 'caf\xe9 \x93q\x94', 'us-ascii', null],
    // The ordinary relabellings.
    ['windows-1252', 'caf\xe9 \x81', 'iso-8859-1', 'café \x81'],
    ['windows-1252', 'caf\xe9', 'iso-8859-1', 'café'],
    ['iso-8859-1', 'caf\xe9 \x93q\x94', 'windows-1252', 'café “q”'],
    ['windows-1252', 'caf\xe9 \x93q\x94', 'utf-8', 'café “q”'],
    ['windows-1252', 'caf\xe9 \x93q\x94', 'windows-1252', 'café “q”'],
  ];
  const cells = [];
  for (const [label, body, charset, expected] of rows) {
    for (const viaXml of [false, true]) {
      const loaded = new quorvan.Mime();
      succeeds(loaded, loaded.LoadMimeBytes(Buffer.from(
        `Content-Type: text/plain; charset=${label}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${body}\r\n`, 'latin1')));
      const m = viaXml ? mimeViaXml(loaded) : loaded;
      m.Charset = charset;
      const name = `${label} ${JSON.stringify(body)} -> ${charset}${viaXml ? ' after the XML form' : ''}`;
      const out = Buffer.from(m.GetMimeBytes());
      if (expected === null) {
        assert.equal(out.length, 0, name);
        assert.equal(m.LastMethodSuccess, false, name);
        assert.match(m.LastErrorText, new RegExp(charset), name);
      } else {
        succeeds(m, out.length > 0);
        cells.push([name, out, expected, charset]);
      }
    }
  }
  const read = leaves(cells.map(([, out]) => out));
  cells.forEach(([name, , expected, charset], i) => assert.deepEqual(read[i], [[charset, `${expected}\r\n`]], name));
});

test('a text attachment under no charset known here reads as the same part inline, loaded or from the XML form', () => {
  const bodies = ['caf\xe9 \x93q\x94 \x81', Buffer.from('café “q”').toString('latin1')];
  for (const label of ['', '; charset=x-unknown-cs']) {
    for (const body of bodies) {
      const leaf = (extra) => `Content-Type: text/plain${label}\r\nContent-Transfer-Encoding: 8bit\r\n${extra}\r\n${body}\r\n`;
      const source = Buffer.from('Content-Type: multipart/mixed; boundary="M"\r\n\r\n--M\r\n' + leaf('') + '--M\r\n' +
        leaf('Content-Disposition: attachment; filename="a.txt"\r\n') + '--M--\r\n', 'latin1');
      const loaded = new quorvan.Mime();
      succeeds(loaded, loaded.LoadMimeBytes(source));
      const inline = loaded.GetPart(0).GetBodyDecoded();
      for (const [path, m] of [['load', loaded], ['XML form', mimeViaXml(loaded)]]) {
        const name = `${JSON.stringify(label)} ${JSON.stringify(body)} ${path}`;
        const attachment = m.GetPart(1);
        assert.equal(attachment.GetBodyDecoded(), inline, name);
        assert.equal(attachment.GetEntireBody(), inline, name);
        assert.ok(attachment.GetMime().endsWith(`\r\n\r\n${inline}`), name);
        // The bytes stay those that came.
        assert.equal(Buffer.from(attachment.GetBodyBinary()).toString('latin1'), body, name);
      }
    }
  }
});

test("an HTML page's META names the charset that it goes in, after each XML form too; a received page gains none", () => {
  const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const received = (label) => () => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.from(`${head}Content-Type: text/html; charset=${label}\r\n` +
      `Content-Transfer-Encoding: 8bit\r\n\r\n<p>café “q”</p>\r\n`)));
    return e;
  };
  const set = (html, charset) => () => {
    const e = Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: 's' });
    e.AddTo('', 'b@example.test');
    succeeds(e, e.SetHtmlBody(html));
    if (charset) e.Charset = charset;
    return e;
  };
  const utf8Meta = '<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8"></head><body>café</body></html>';
  // [name, the e-mail, the META's charset (null: the page holds none)]; a META names the label
  const rows = [
    ['received iso-8859-1 page of UTF-8', received('iso-8859-1'), null],
    ['received windows-1252 page of UTF-8', received('windows-1252'), null],
    ['SetHtmlBody, then Charset utf-8', set(utf8Meta, 'utf-8'), 'utf-8'],
    ['SetHtmlBody, then Charset utf-8, no META', set('<p>café</p>', 'utf-8'), 'utf-8'],
    ['SetHtmlBody of text iso-8859-1 lacks, Charset iso-8859-1', set('<p>café “q”</p>', 'iso-8859-1'), 'windows-1252'],
    // The ordinary page.
    ['SetHtmlBody', set('<p>café</p>'), 'iso-8859-1'],
    ['SetHtmlBody, then Charset iso-8859-2', set('<p>café</p>', 'iso-8859-2'), 'iso-8859-2'],
  ];
  const paths = {
    direct: (e) => e,
    'Email XML': (e) => {
      const x = new quorvan.Email();
      succeeds(x, x.LoadXmlString(e.GetXml()));
      return x;
    },
    'EmailBundle XML': (e) => {
      const b = new quorvan.EmailBundle();
      const back = new quorvan.EmailBundle();
      succeeds(b, b.AddEmail(e));
      succeeds(back, back.LoadXmlString(b.GetXml()));
      return back.GetEmail(0);
    },
    'MailMan.LoadXmlString': (e) => {
      const b = new quorvan.EmailBundle();
      succeeds(b, b.AddEmail(e));
      return new quorvan.MailMan().LoadXmlString(b.GetXml()).GetEmail(0);
    },
  };
  const cells = [];
  for (const [name, make, meta] of rows) {
    for (const [path, readBack] of Object.entries(paths)) {
      const e = readBack(make());
      // Read back from a form, the getter gives the page that goes out.
      cells.push([`${name} / ${path}`, Buffer.from(e.GetMimeBinary()), meta, path === 'direct' ? null : e.GetHtmlBody()]);
    }
  }
  const read = leaves(cells.map(([, out]) => out));
  const wrong = [];
  cells.forEach(([name, , meta, getter], i) => {
    const [[charset, page]] = read[i];
    const named = /<meta[^>]*charset=([\w-]+)/i.exec(page ?? '')?.[1]?.toLowerCase() ?? null;
    const text = name.startsWith('received') ? '<p>café “q”</p>\r\n' : null;
    if ((meta && charset !== meta) || named !== meta || !page?.includes('café') || (text && page !== text) ||
        (getter !== null && getter.replace(/\r\n/g, '\n') !== page.replace(/\r\n/g, '\n')))
      wrong.push(`${name}: label ${charset}, META ${named}, page ${JSON.stringify(page)}, getter ${JSON.stringify(getter)}`);
  });
  assert.deepEqual(wrong, []);
});
