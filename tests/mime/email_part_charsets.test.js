'use strict';

// A part made from text in a named charset carries that charset's label, so that Python's email reads the text
// that was given, and so does a reload here.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { quorvan, python, succeeds, tempFolder } = require('../support');
const { startSmtpSink } = require('../support/smtp_sink');

// Every member of the classes that build MIME parts that adds or sets one from a text and a charset, or from
// bytes that a named charset wrote, from the declarations.
function membersFromTextAndCharset() {
  const types = fs.readFileSync(path.join(__dirname, '../../index.d.ts'), 'utf8');
  return ['Email', 'Mime', 'EmailBundle', 'MailMan'].flatMap((name) => {
    const start = types.indexOf(`\nexport class ${name} {`);
    assert.ok(start >= 0, name);
    const body = types.slice(start, types.indexOf('\n}', start));
    return [...body.matchAll(/^ {2}((?:Add|Set|Append)\w*)\(([^)]*)\)/gm)]
      .filter(([, , params]) => /\bcharset: string/i.test(params) &&
        (/\b\w+: string\b.*\bcharset: string/.test(params) || /^charset: string, \w+: Uint8Array$/.test(params)))
      .map(([, member]) => `${name}.${member}`);
  });
}

// How each member makes its part from `text` in `charset` (or from `bytes`, the text as Python writes it in that
// charset, for a member that takes bytes), and how this module reads the part back. The part is the one named
// note.txt, or the first of the type `part`.
const rows = {
  AddRelatedString: {
    add: (email, text, charset) => email.AddRelatedString('note.txt', text, charset),
    // A loaded related item keeps its bytes, as an attachment does.
    reread: (email, charset) => email.GetRelatedString(0, charset),
  },
  AddRelatedString2: {
    add: (email, text, charset) => email.AddRelatedString2('note.txt', text, charset),
    reread: (email, charset) => email.GetRelatedString(0, charset),
  },
  AddStringAttachment2: {
    add: (email, text, charset) => email.AddStringAttachment2('note.txt', text, charset),
    // Seven-bit bytes are read in the charset named, those of iso-2022-jp and HZ too.
    reread: (email, charset) => email.GetAttachmentString(0, charset),
  },
  // A name of no text type gives application/octet-stream, labelled all the same.
  'AddStringAttachment2 of a .dat file': {
    member: 'AddStringAttachment2',
    add: (email, text, charset) => email.AddStringAttachment2('note.dat', text, charset),
    part: 'application/octet-stream',
    reread: (email, charset) => email.GetAttachmentString(0, charset),
  },
  SetMbPlainTextBody: {
    add: (email, text, charset, bytes) => email.SetMbPlainTextBody(charset, bytes),
    part: 'text/plain',
    reread: (email) => email.GetPlainTextBody(),
  },
  SetMbHtmlBody: {
    add: (email, text, charset, bytes) => email.SetMbHtmlBody(charset, bytes),
    part: 'text/html',
    reread: (email) => email.GetHtmlBody(),
    // A body in UTF-8 is held as the text of an HTML document, which it becomes.
    inside: (html) => html?.replace(/^<html>.*<body>|<\/body><\/html>$/gs, ''),
  },
  // The charset of the message, and of a Mime object, for its text body.
  'Email.Charset': {
    property: true,
    add: (email, text, charset) => {
      email.Charset = charset;
      email.SetTextBody(text, 'text/plain');
    },
    part: 'text/plain',
    reread: (email) => email.GetPlainTextBody(),
  },
  'Mime.Charset': {
    property: true,
    mime: (text, charset) => {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.SetBodyFromPlainText(text));
      mime.Charset = charset;
      // Read as text, the header stays the header whatever the body's charset.
      assert.ok(succeeds(mime, mime.GetMime()).startsWith('Content-Type: text/plain; charset='), `Mime.Charset, ${charset}`);
      return succeeds(mime, mime.GetMimeBytes()).toString('latin1');
    },
    part: 'text/plain',
    reread: null,
  },
  SetEdifactBody: {
    add: (email, text, charset) => email.SetEdifactBody(text, 'note', 'note.txt', charset),
    reread: null,
  },
};

// Each charset with a text that it can carry whole, a line break in it.
const texts = {
  'windows-1252': 'café €\r\nline two',
  'iso-8859-2': 'żółć\r\nline two',
  'utf-8': 'café 日本\r\nline two',
  'utf-16': 'café 日本\r\nline two',
  'utf-16le': 'café 日本\r\nline two',
  'utf-16be': 'café 日本\r\nline two',
  'no-bom-utf-16': 'café 日本\r\nline two',
  'shift_jis': '日本語\r\nline two',
  'koi8-r': 'привет\r\nline two',
  'euc-jp': '日本語\r\nline two',
  'iso-2022-jp': '日本語\r\nline two',
  'hz-gb-2312': '中文 ~ 汉字\r\nline two',
};
// Each text as Python writes it in its charset, where Python knows the charset.
const written = () => python(`
import base64, codecs
out = {}
for name, text in data.items():
    try: out[name] = base64.b64encode(text.encode(codecs.lookup(name).name)).decode()
    except LookupError: pass
print(json.dumps(out))`, texts);

// The loaders of the XML form, each given what GetXml wrote, and the MIME that the loaded object writes.
const folder = tempFolder();
const xmlLoaders = {
  'Email.LoadXmlString': (xml) => { const o = new quorvan.Email(); succeeds(o, o.LoadXmlString(xml)); return o.GetMime(); },
  'Email.LoadXml': (xml) => { const o = new quorvan.Email(); succeeds(o, o.LoadXml(folder.write('e.xml', xml))); return o.GetMime(); },
  'EmailBundle.LoadXmlString': (xml) => {
    const o = new quorvan.EmailBundle();
    succeeds(o, o.LoadXmlString(`<email_bundle>${xml.replace(/^<\?xml[^>]*\?>/, '')}</email_bundle>`));
    return o.GetEmail(0).GetMime();
  },
  'MailMan.LoadXmlEmailString': (xml) => new quorvan.MailMan().LoadXmlEmailString(xml).GetMime(),
  // A Mime object writes its text parts itself, as it writes a loaded message: the text is what counts.
  'Mime.LoadXml': (xml) => { const o = new quorvan.Mime(); succeeds(o, o.LoadXml(xml)); return succeeds(o, o.GetMimeBytes()).toString('latin1'); },
};

test('each member that makes a part from text labels it with the charset that wrote it, and Python reads the text', () => {
  const members = new Set(Object.entries(rows).filter(([, row]) => !row.property).map(([name, row]) => `Email.${row.member ?? name}`));
  assert.deepEqual(membersFromTextAndCharset().sort(), [...members].sort());
  const messages = [];
  const bytesOf = written();
  for (const [member, { add, mime: write, part, reread, inside = (text) => text }] of Object.entries(rows)) {
    for (const [charset, text] of Object.entries(texts)) {
      if (member.startsWith('SetMb') && !bytesOf[charset]) continue;
      const email = Object.assign(new quorvan.Email(), { Subject: 's', From: 'ann@example.com' });
      if (member.startsWith('AddRelated')) email.SetHtmlBody('<html><body><img src="note.txt"></body></html>');
      const result = write ? null : add(email, text, charset, Buffer.from(bytesOf[charset] ?? '', 'base64'));
      assert.ok(write || (email.LastMethodSuccess && result !== false && result !== null), `${member}, ${charset}: ${email.LastErrorText}`);
      const mime = write ? write(text, charset) : email.GetMime();
      messages.push({ where: `${member}, ${charset}`, text, part: part ?? null, inside, mime: Buffer.from(mime, 'latin1').toString('hex') });
      // Through the XML form, the part comes back with its bytes and its label.
      if (!write) {
        const xml = email.GetXml();
        for (const [loader, load] of Object.entries(xmlLoaders)) {
          messages.push({ where: `${member}, ${charset}, ${loader}`, text, part: part ?? null, inside,
            mime: Buffer.from(load(xml), 'latin1').toString('hex'), same: loader.startsWith('Mime') ? null : messages.length - 1 - Object.keys(xmlLoaders).indexOf(loader) });
        }
      }
      if (reread) {
        const loaded = new quorvan.Email();
        succeeds(loaded, loaded.SetFromMimeText(mime));
        // The charset's byte-order mark stays in the part, as the charset writes it.
        const back = inside(reread(loaded, charset));
        if (back !== undefined) assert.equal(back?.replace(/^\ufeff/, ''), text, `${member}, ${charset}, read back here`);
      }
    }
  }
  // The part that holds the file, its text as its label says; a byte-order mark of UTF-8 is kept by its decoder.
  const read = python(`
import email, email.policy
out = []
for m in data:
    msg = email.message_from_bytes(bytes.fromhex(m['mime']), policy=email.policy.default)
    part = next(p for p in msg.walk() if not p.is_multipart() and (p.get_content_type() == m['part'] if m['part'] else (p.get_filename() == 'note.txt' or p.get_param('name') == 'note.txt')))
    charset = part.get_content_charset()
    content = part.get_content()
    if isinstance(content, bytes):
        content = content.decode(charset) if charset else None
    out.append([m['where'], charset, content, part.get('Content-Type'), part.get_payload(decode=True).hex()])
print(json.dumps(out))`, messages);
  for (const [index, [where, , content, type, payload]] of read.entries()) {
    assert.equal(messages[index].inside(content)?.replace(/^\ufeff/, ''), messages[index].text, where);
    const same = messages[index].same;
    if (same != null) assert.deepEqual([type.replace(/; format="?flowed"?/, ''), payload], [read[same][3].replace(/; format="?flowed"?/, ''), read[same][4]], where);
  }
  // The mark of UTF-16 is read as the mark, not as text.
  assert.ok(read.every(([where, , content]) => !where.includes('utf-16') || !content.startsWith('\ufeff')));
});

// Every writer and reader of the XML form, from the declarations: a writer marks a body that holds the bytes of
// its own charset, and a reader reads such a body in that charset, whichever object wrote it. Mime.GetXml wrote
// a part that it had read kept in its own charset as UTF-8 bytes, unmarked, and an e-mail read them back under
// the old label; an attachment whose bytes were given in their charset went unmarked, and a Mime object lost
// the characters that were no UTF-8.
test('a part kept in its own charset keeps its bytes and label through every chain of XML writers and readers', () => {
  const types = fs.readFileSync(path.join(__dirname, '../../index.d.ts'), 'utf8');
  const xmlMembers = ['Email', 'EmailBundle', 'Mime', 'MailMan'].flatMap((name) => {
    const start = types.indexOf(`\nexport class ${name} {`);
    const body = types.slice(start, types.indexOf('\n}', start));
    return [...body.matchAll(/^ {2}(\w*Xml\w*)\(/gm)].map(([, member]) => `${name}.${member}`);
  }).filter((member) => !member.endsWith('Async'));
  // Each hop reads the XML into an object and writes it again; each reader loads the XML and gives the MIME.
  const file = (xml) => folder.write(`chain${Math.random().toString(36).slice(2)}.xml`, xml);
  const read = (path) => fs.readFileSync(path, 'utf8');
  const inBundle = (xml) => `<email_bundle>${xml.replace(/^<\?xml[^>]*\?>/, '')}</email_bundle>`;
  const ofBundle = (xml) => xml.match(/<mime_message>[\s\S]*<\/mime_message>/)[0];
  const email = (load) => { const o = new quorvan.Email(); succeeds(o, load(o)); return o; };
  const mime = (load) => { const o = new quorvan.Mime(); succeeds(o, load(o)); return o; };
  const saved = (object, path, save) => { succeeds(object, save(object, path)); return read(path); };
  const bundle = (load) => { const o = new quorvan.EmailBundle(); succeeds(o, load(o)); return o; };
  const mailman = new quorvan.MailMan();
  const readers = {
    'Email.LoadXml': (xml) => email((o) => o.LoadXml(file(xml))).GetMime(),
    'Email.LoadXmlString': (xml) => email((o) => o.LoadXmlString(xml)).GetMime(),
    'Email.SetFromXmlText': (xml) => email((o) => o.SetFromXmlText(xml)).GetMime(),
    'EmailBundle.LoadXml': (xml) => bundle((o) => o.LoadXml(file(inBundle(xml)))).GetEmail(0).GetMime(),
    'EmailBundle.LoadXmlString': (xml) => bundle((o) => o.LoadXmlString(inBundle(xml))).GetEmail(0).GetMime(),
    'Mime.LoadXml': (xml) => mime((o) => o.LoadXml(xml)).GetMimeBytes().toString('latin1'),
    'Mime.LoadXmlFile': (xml) => mime((o) => o.LoadXmlFile(file(xml))).GetMimeBytes().toString('latin1'),
    'MailMan.LoadXmlEmail': (xml) => mailman.LoadXmlEmail(file(xml)).GetMime(),
    'MailMan.LoadXmlEmailString': (xml) => mailman.LoadXmlEmailString(xml).GetMime(),
    'MailMan.LoadXmlFile': (xml) => mailman.LoadXmlFile(file(inBundle(xml))).GetEmail(0).GetMime(),
    'MailMan.LoadXmlString': (xml) => mailman.LoadXmlString(inBundle(xml)).GetEmail(0).GetMime(),
  };
  const hops = {
    'Email.GetXml': (xml) => email((o) => o.LoadXmlString(xml)).GetXml(),
    'Email.SaveXml': (xml) => saved(email((o) => o.LoadXml(file(xml))), file(''), (o, p) => o.SaveXml(p)),
    'EmailBundle.GetXml': (xml) => ofBundle(bundle((o) => o.LoadXmlString(inBundle(xml))).GetXml()),
    'EmailBundle.SaveXml': (xml) => ofBundle(saved(bundle((o) => o.LoadXml(file(inBundle(xml)))), file(''), (o, p) => o.SaveXml(p))),
    'Mime.GetXml': (xml) => mime((o) => o.LoadXml(xml)).GetXml(),
    'Mime.SaveXml': (xml) => saved(mime((o) => o.LoadXmlFile(file(xml))), file(''), (o, p) => o.SaveXml(p)),
  };
  // Members of the XML form that neither write nor read a message's XML form.
  const apart = ['Mime.AsnBodyToXml', 'Mime.IsXml', 'Mime.SetBodyFromXml', 'MailMan.GetMailboxInfoXml'];
  assert.deepEqual(xmlMembers.sort(), [...Object.keys(readers), ...Object.keys(hops), ...apart].sort());

  const parts = {
    'a plain text body': (e, text, charset, bytes) => e.SetMbPlainTextBody(charset, bytes),
    'a related part': (e, text, charset) => { e.SetHtmlBody('<p><img src="note.txt"></p>'); return e.AddRelatedString('note.txt', text, charset); },
    'an attachment from text': (e, text, charset) => e.AddStringAttachment2('note.txt', text, charset),
    'an attachment from its bytes': (e, text, charset, bytes) => {
      succeeds(e, e.AddDataAttachment2('note.txt', bytes, 'text/plain'));
      return e.SetAttachmentCharset(0, charset);
    },
    'an attachment of no text type': (e, text, charset) => e.AddStringAttachment2('note.dat', text, charset),
  };
  const charsets = ['windows-1252', 'iso-8859-2', 'utf-16', 'shift_jis', 'utf-8'];
  const bytesOf = written();
  const messages = [];
  for (const [part, add] of Object.entries(parts)) {
    for (const charset of charsets) {
      const e = Object.assign(new quorvan.Email(), { Subject: 's', From: 'ann@example.com', Body: 'b' });
      const text = texts[charset];
      succeeds(e, add(e, text, charset, Buffer.from(bytesOf[charset], 'base64')));
      const first = e.GetXml();
      for (const [hop, through] of [['', (xml) => xml], ...Object.entries(hops)]) {
        const xml = through(first);
        for (const [reader, load] of Object.entries(readers)) {
          messages.push({ where: `${part}, ${charset}, Email.GetXml${hop && ` > ${hop}`} > ${reader}`, text,
            plain: part.includes('plain'), mime: Buffer.from(load(xml), 'latin1').toString('hex') });
        }
      }
    }
  }
  const got = python(`
import email, email.policy
out = []
for m in data:
    msg = email.message_from_bytes(bytes.fromhex(m['mime']), policy=email.policy.default)
    leaves = [p for p in msg.walk() if not p.is_multipart()]
    part = leaves[0] if m['plain'] else next(p for p in leaves if p.get_filename() or p.get_param('name') or 'note' in str(p.get('Content-Location', '')) or 'note' in str(p.get('Content-ID', '')))
    charset = part.get_content_charset()
    content = part.get_payload(decode=True)
    try: out.append(content.decode(charset or 'ascii'))
    except (UnicodeDecodeError, LookupError) as e: out.append('undecodable in %s: %s' % (charset, content.hex()))
print(json.dumps(out))`, messages);
  const wrong = messages.filter((m, i) => got[i].replace(/^\ufeff/, '') !== m.text).map((m, i) => `${m.where}: ${JSON.stringify(got[messages.indexOf(m)])}`);
  assert.deepEqual(wrong, []);
});

// A forward or a reply quotes the body as UTF-8 text: its XML says so, and every XML reader gives the text back.
// A related part whose XML the Mime object wrote, as UTF-8 under its own label, is read by the e-mail as the
// Mime object reads it.
test('a forward, a reply and a Mime-written related part keep their text through the XML readers', () => {
  const cases = [];
  for (const [charset, hex] of [['iso-8859-2', 'a3f364bc'], ['koi8-r', 'd0d2c9d7c5d4'], ['windows-1252', '636166e9']]) {
    for (const setter of ['SetMbPlainTextBody', 'SetMbHtmlBody']) {
      for (const derive of ['CreateForward', 'CreateReply']) {
        const e = new quorvan.Email();
        e.From = 'a@example.org';
        e.Subject = 's';
        succeeds(e, e[setter](charset, Buffer.from(hex, 'hex')));
        const derived = succeeds(e, e[derive]());
        const xml = derived.GetXml();
        assert.doesNotMatch(xml, new RegExp(`charset="${charset}"[^>]*>[^<]*$|<body charset="${charset}"`, 'm'), `${setter} ${derive}`);
        for (const [name, load] of Object.entries(xmlLoaders)) {
          cases.push({ row: `${charset} ${setter} ${derive} ${name}`, mime: load(xml), want: hex, charset, html: setter === 'SetMbHtmlBody' });
        }
      }
    }
    const e = new quorvan.Email();
    e.From = 'a@example.org';
    e.SetHtmlBody('<p>x</p>');
    const text = Buffer.from(hex, 'hex');
    succeeds(e, e.AddRelatedString2('r.css', python(`print(json.dumps(bytes.fromhex(data).decode(${JSON.stringify(charset)})))`, hex), charset));
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(e.GetMimeBinary()));
    for (const [name, load] of Object.entries(xmlLoaders)) {
      if (name.startsWith('Mime')) continue;
      cases.push({ row: `${charset} AddRelatedString2 Mime.GetXml ${name}`, mime: load(m.GetXml()), want: text.toString('hex'), charset, css: true });
    }
  }
  // Python's email reads each message: the text of the body (or of the css part) must be the text set.
  const got = python(`
import email, email.policy
out = []
for c in data:
    msg = email.message_from_bytes(c['mime'].encode('latin1'), policy=email.policy.default)
    want = bytes.fromhex(c['want']).decode(c['charset'])
    kind = 'text/css' if c.get('css') else ('text/html' if c.get('html') else 'text/plain')
    part = next(p for p in msg.walk() if p.get_content_type() == kind)
    out.append([c['row'], want in part.get_content()])
print(json.dumps(out))`, cases);
  assert.deepEqual(got.filter(([, ok]) => !ok), []);
});

// A text part whose media type cannot be read keeps its Content-Type field and its bytes exactly as they came,
// whatever the e-mail's charset is set to, through every writer and send, so that Python reads the text that
// came; setting the attachment charset rewrites its charset parameter alone.
test('a text part whose type cannot be read keeps its field and bytes as they came through every writer, as Python reads them', async () => {
  const smtpd = await startSmtpSink();
  try {
    const bytes = Buffer.from('a3f364bc', 'hex');
    const writers = {
      GetMimeBinary: (e) => e.GetMimeBinary(),
      SaveEml: (e) => (succeeds(e, e.SaveEml(folder.path('kept.eml'))), fs.readFileSync(folder.path('kept.eml'))),
      Clone: (e) => e.Clone().GetMimeBinary(),
      'GetXml, SetFromXmlText': (e) => { const x = new quorvan.Email(); succeeds(x, x.SetFromXmlText(e.GetXml())); return x.GetMimeBinary(); },
      RenderToMimeBytes: (e) => new quorvan.MailMan().RenderToMimeBytes(e),
      'Mime LoadMimeBytes, GetMimeBytes': (e, type) => {
        const m = new quorvan.Mime();
        succeeds(m, m.LoadMimeBytes(e.GetMimeBinary()));
        // The text form reads a text body's bytes in the charset that they were read in.
        if (type.includes('text/')) assert.notEqual(m.GetMime(), null, m.LastErrorText);
        return m.GetMimeBytes();
      },
      SendEmail: (e) => {
        const m = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtpd.port });
        succeeds(m, m.SendEmail(e));
        return smtpd.lastReceived();
      },
    };
    const made = [];
    const rows = [];
    const unlabelled = new Set();
    for (const type of ['; charset=iso-8859-2', '"text/plain"; charset=iso-8859-2', '/plain; charset=iso-8859-2',
      'text; charset=iso-8859-2', 'text/; charset=iso-8859-2', '(c)', '(only a comment)', '"text/plain"', 'text/']) {
      for (const inside of [false, true]) {
        const part = `Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`;
        const head = 'From: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
        const raw = inside
          ? Buffer.concat([Buffer.from(`${head}Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\n${part}`), bytes, Buffer.from('\r\n--zz--\r\n')])
          : Buffer.concat([Buffer.from(head + part), bytes]);
        for (const charset of [null, 'utf-8', 'koi8-r']) {
          for (const [writer, write] of Object.entries(writers)) {
            const e = new quorvan.Email();
            succeeds(e, e.SetFromMimeBytes(raw));
            if (charset) e.Charset = charset;
            const out = write(e, type);
            assert.ok(out.includes(Buffer.from(`Content-Type: ${type}\r\n`, 'latin1')) ||
              out.includes(Buffer.from(`content-type: ${type}\r\n`, 'latin1')), `${type} ${inside} ${charset} ${writer}: ${out}`);
            made.push(out);
            rows.push(`${type} ${inside} ${charset} ${writer}`);
            if (!type.includes('charset=')) unlabelled.add(rows.length - 1);
          }
        }
      }
    }
    // An attachment of such a type takes a new charset into its own parameter, the rest of the field as it was.
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.concat([Buffer.from('From: a@example.org\r\nMIME-Version: 1.0\r\n' +
      'Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\nContent-Type: text/plain\r\n\r\nbody\r\n' +
      '--zz\r\nContent-Type: text; charset=koi8-r; x=1\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\n'),
    bytes, Buffer.from('\r\n--zz--\r\n')])));
    succeeds(e, e.SetAttachmentCharset(0, 'iso-8859-2'));
    const relabelled = e.GetMimeBinary();
    assert.ok(relabelled.includes(Buffer.from('Content-Type: text; charset=iso-8859-2; x=1\r\n')), relabelled.toString('latin1'));
    made.push(relabelled);
    rows.push('SetAttachmentCharset');
    const read = python(`
import email
out = []
for raw in data:
    m = email.message_from_bytes(bytes.fromhex(raw))
    p = [x for x in m.walk() if not x.is_multipart()][-1]
    out.append([p.get_payload(decode=True).hex(), p.get_content_charset()])
print(json.dumps(out))`, made.map((b) => Buffer.from(b).toString('hex')));
    // A field that names no charset keeps the bytes that came under it, at the top as inside a multipart.
    read.forEach(([hex, charset], i) => {
      const body = Buffer.from(hex, 'hex');
      if (unlabelled.has(i)) assert.deepEqual([body.toString('hex').replace(/0d0a$/, ''), charset], ['a3f364bc', null], rows[i]);
      else assert.equal(new TextDecoder(charset).decode(body).replace(/\r\n$/, ''), 'Łódź', rows[i]);
    });
  } finally {
    await smtpd.stop();
  }
});

// Every writer of encoded words and charset parameters labels the bytes it writes with a name that readers know
// for them: GBK's bytes beyond GB2312 as gbk whatever GBK name chose the code page, GB18030's as gb18030, UTF-16
// by its byte order.
test('words and charset labels of every mail writer name the charset of their bytes, as Python reads them', () => {
  const gbk = ['gbk', 'cp936', 'gb18030', 'gb2312', 'GB2312', 'euc-cn'];
  // [charset, text, label]: text beyond GB2312, and ordinary GB2312 text, which keeps its label.
  const charsets = [
    ...gbk.map((charset) => [charset, '中文丂', charset === 'gb18030' ? 'gb18030' : 'gbk']),
    ...['gb2312', 'gbk', 'cp936'].map((charset) => [charset, '中文', 'gb2312']),
    ['utf-16le', 'café', 'utf-16le'],
    ['utf-16be', 'café', 'utf-16be'],
    // Microsoft's characters of code page 932, which Python's shift_jis cannot read, go under ms932.
    ...['shift_jis', 'sjis', 'ms932'].map((charset) => [charset, '日本①', 'ms932']),
    ['shift_jis', '波～', 'ms932'],
    ['ms932', '日本', 'shift_jis'],
  ];
  const email = (charset, text) => {
    const e = Object.assign(new quorvan.Email(), { From: 'a@example.org', Charset: charset, Subject: text });
    succeeds(e, e.AddTo(text, 'b@example.org'));
    e.Body = text;
    return e;
  };
  const withAttachment = (charset, text) => {
    const e = email(charset, text);
    succeeds(e, e.AddStringAttachment(`${text}.txt`, 'data'));
    return e;
  };
  // A received message in GBK under the charset's name, written again by each writer that rewrites it.
  const received = (charset, text) => {
    const e = email(charset, text);
    const back = new quorvan.Email();
    succeeds(back, back.SetFromMimeBytes(Buffer.from(e.GetMimeBinary())));
    return back;
  };
  const writers = {
    'Email.GetMimeBinary': (charset, text) => email(charset, text).GetMimeBinary(),
    'Email with attachment': (charset, text) => withAttachment(charset, text).GetMimeBinary(),
    'Email html body': (charset, text) => {
      const e = email(charset, text);
      succeeds(e, e.SetHtmlBody(`<p>${text}</p>`));
      return e.GetMimeBinary();
    },
    'Mime.SetHeaderField': (charset, text) => {
      const m = new quorvan.Mime();
      succeeds(m, m.SetBodyFromPlainText(text));
      m.Charset = charset;
      succeeds(m, m.SetHeaderField('Subject', text));
      return m.GetMimeBytes();
    },
    'Mime body first': (charset, text) => {
      const m = Object.assign(new quorvan.Mime(), { Charset: charset });
      succeeds(m, m.SetBodyFromPlainText(text));
      succeeds(m, m.SetHeaderField('Subject', text));
      return m.GetMimeBytes();
    },
    'Mime.SetBody after Charset': (charset, text) => {
      const m = new quorvan.Mime();
      succeeds(m, m.SetBodyFromPlainText('x'));
      m.Charset = charset;
      m.SetBody(text);
      succeeds(m, m.SetHeaderField('Subject', text));
      return m.GetMimeBytes();
    },
    'received, Subject set': (charset, text) => {
      const e = received(charset, text);
      e.Subject = text;
      return e.GetMimeBinary();
    },
    'received, CreateReply': (charset, text) => received(charset, text).CreateReply().GetMimeBinary(),
    'received, CreateForward': (charset, text) => received(charset, text).CreateForward().GetMimeBinary(),
    'received, XML round': (charset, text) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromXmlText(received(charset, text).GetXml()));
      return e.GetMimeBinary();
    },
  };
  const rows = [];
  for (const [writer, write] of Object.entries(writers)) {
    for (const [charset, text, label] of charsets) {
      const mime = write(charset, text);
      assert.ok(mime, `${writer} ${charset}`);
      rows.push({ writer, charset, text, label, mime: Buffer.from(mime).toString('base64') });
    }
  }
  const read = python(
    [
      'import base64, email, email.policy, re',
      'out = []',
      'for row in data:',
      '    raw = base64.b64decode(row["mime"])',
      '    m = email.message_from_bytes(raw, policy=email.policy.default)',
      '    body = m.get_body(("html", "plain"))',
      '    to = m["To"]',
      '    names = [a.display_name for a in to.addresses] if to is not None else []',
      '    files = [p.get_filename() for p in m.iter_attachments()]',
      '    labels = sorted(set(l.lower() for l in re.findall(rb"=\\?([^?]+)\\?[BQbq]\\?", raw)) |',
      '                    set(l.lower() for l in re.findall(rb"charset=\\"?([^\\";\\s]+)", raw)))',
      '    labels = [l.decode() for l in labels]',
      '    content = body.get_content()',
      '    meta = re.findall(r"charset=([^\\"\\s;>]+)", content) if body.get_content_type() == "text/html" else []',
      '    out.append([str(m["Subject"]), names, files, content, labels + [l.lower() for l in meta]])',
      'print(json.dumps(out))',
    ].join('\n'),
    rows,
  );
  rows.forEach(({ writer, charset, text, label }, i) => {
    const [subject, names, files, body, labels] = read[i];
    const where = `${writer} ${charset} ${text}`;
    assert.ok(subject.includes(text), `${where}: Subject ${subject}`);
    assert.ok(body.includes(text), `${where}: body ${body}`);
    if (!writer.startsWith('Mime')) {
      if (!writer.includes('CreateReply') && !writer.includes('CreateForward')) assert.deepEqual(names, [text], where);
    }
    if (writer === 'Email with attachment') assert.deepEqual(files, [`${text}.txt`], where);
    // Words of text that the charset carries go in that charset, others (a Subject under UTF-16) in UTF-8; an HTML
    // body's META tag names the body's label.
    assert.ok(labels.includes(label), `${where}: ${labels}`);
    assert.ok(labels.every((l) => [label, 'utf-8', 'us-ascii'].includes(l)), `${where}: ${labels}`);
  });
});

test('bytes that no reader of their label reads are no text under it: the bodies go in UTF-8 with a META that says so, a relabel fails', () => {
  // 日 C6 FC and 本 CB DC are JIS X 0208; ① AD A1 is code page 932's NEC row, which Python's euc_jp lacks.
  // The tables read the user-defined pairs (GBK's AA A1 and A6 D9, KS X 1001's C9 A1 and FE A1, Big5's 81 40,
  // C6 A1 and FA 40) as private-use characters, which Python's gbk, cp949 and cp950 do not read; GB18030 reads
  // them. The single bytes FF and 80 that begin no pair, 81 20, A1 7F, a lead byte at the end and Shift_JIS
  // bytes under euc-jp are no text in the charset. A row's text null is the text that the module holds.
  const ordinary = 'ordinary';
  const unread = 'unread';
  const noText = 'no text';
  const shapes = [
    ['euc-jp', 'c6fccbdc', '日本', ordinary], ['euc-jp', 'c6fcada1', '日①', unread],
    ['euc-jp', '7882a079', null, noText], ['euc-jp', '78874079', null, noText],
    ['gbk', '87fab39e', '圍碁', ordinary], ['gbk', '78ff79', null, noText], ['gbk', '78aaa179', 'x\ue000y', unread],
    ['gbk', '78a17f79', null, noText], ['gb2312', '7881207a', null, noText], ['gbk', '78d6', null, noText],
    ['gb18030', '78aaa179', 'x\ue000y', ordinary], ['gb18030', '78a6d979', null, ordinary],
    ['gb18030', '78ff79', null, noText], ['gb18030', '78d6', null, noText],
    // Four-byte codes of GB18030 under a GBK label go under the label of their wider reader.
    ['gbk', '78d6d08130d23079', 'x中\u0407y', ordinary, 'gb18030'], ['gb2312', '788130813079', 'x\u0080y', ordinary, 'gb18030'],
    // EUC-CN is GB2312's own encoding, and gives way as its name does, over a code of four bytes and an own pair.
    ['euc-cn', '788139ef30c4e379', 'x㐁你y', ordinary, 'gb18030'], ['euc-cn', '78a2e3c4e379', 'x€你y', ordinary, 'gb18030'],
    ['euc-cn', '788139ef30aaa179', 'x㐁\ue000y', ordinary, 'gb18030'], ['euc-cn', '78aaa179', 'x\ue000y', unread],
    ['ks_c_5601-1987', 'c7d1b1b9', '한국', ordinary], ['cp949', '78c9a179', null, unread], ['cp949', '78fea179', null, unread],
    ['euc-kr', '788079', null, noText], ['cp949', '78ff79', null, noText], ['euc-kr', '78c9a179', null, unread],
    // Code page 932's own rows go under the label that its readers know them by.
    ['shift_jis', '93fa967b', '日本', ordinary], ['shift_jis', '93fa8740', '日①', ordinary, 'ms932'],
    ['big5', 'a4a4a4e5', '中文', ordinary], ['big5', '78814079', null, unread], ['big5', '78fa4079', null, unread],
    ['big5', '78c6a179', null, unread], ['big5', '788079', null, noText], ['cp950', '78ff79', null, noText],
    ['big5', '78a17f79', null, noText]];
  const rows = [];
  for (const [charset, hex, given, kind, wider = charset] of shapes) {
    const bytes = Buffer.from(hex, 'hex');
    let held = given;
    const setters = {
      SetMbPlainTextBody: (e) => e.SetMbPlainTextBody(charset, bytes),
      SetMbHtmlBody: (e) => e.SetMbHtmlBody(charset, Buffer.concat([Buffer.from('<p>'), bytes, Buffer.from('</p>')])),
    };
    for (const [setter, set] of Object.entries(setters)) {
      const e = Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: 's' });
      if (kind === noText) {
        assert.equal(set(e), false, `${setter} ${charset} ${hex}`);
        continue;
      }
      succeeds(e, set(e));
      const text = given ?? (setter === 'SetMbHtmlBody' ? e.GetHtmlBody().match(/<p>(.*)<\/p>/s)[1] : e.Body);
      held = text;
      rows.push({ where: `${setter} ${charset} ${hex}`, charset: wider, text, kind, mime: Buffer.from(succeeds(e, e.GetMimeBinary())).toString('hex'), property: e.Charset });
    }
    const e = Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: 's', Body: 'x' });
    succeeds(e, e.AddDataAttachment2('d.txt', bytes, 'text/plain'));
    const before = e.GetMime();
    assert.equal(e.SetAttachmentCharset(0, charset), kind === ordinary, `SetAttachmentCharset ${charset} ${hex}`);
    if (kind !== ordinary) assert.equal(e.GetMime(), before, `SetAttachmentCharset ${charset} ${hex} leaves the part`);
    else rows.push({ where: `SetAttachmentCharset ${charset} ${hex}`, charset: wider, text: held, kind, mime: Buffer.from(succeeds(e, e.GetMimeBinary())).toString('hex') });
    if (kind === ordinary) {
      const m = Object.assign(new quorvan.Mime(), { ContentType: 'text/plain', Charset: charset });
      succeeds(m, m.SetBodyFromBinary(bytes));
      rows.push({ where: `Mime.SetBodyFromBinary ${charset} ${hex}`, charset: wider, text: held, kind, mime: Buffer.from(succeeds(m, m.GetMimeBytes())).toString('hex') });
    }
  }
  const read = python(`import email, email.policy, re
out = []
for raw in data:
    m = email.message_from_bytes(bytes.fromhex(raw), policy=email.policy.default)
    part = [p for p in m.walk() if not p.is_multipart()][-1]
    content = part.get_content()
    out.append([part.get_content_charset(), content, re.findall(r'charset=([A-Za-z0-9_-]+)', content)])
print(json.dumps(out, ensure_ascii=False))`, rows.map((row) => row.mime));
  const codePage = (name) => new quorvan.Charset().CharsetToCodePage(name);
  rows.forEach(({ where, charset, text, kind, property }, at) => {
    const [label, content, metas] = read[at];
    // The message's Charset, chosen for this text alone, names the charset that its part goes in.
    if (property !== undefined) assert.equal(property.toLowerCase(), label, `${where}: Charset ${property}`);
    assert.ok(text && content.includes(text), `${where}: ${label} ${JSON.stringify(content)}`);
    // Ordinary text keeps the label that came with it, or the one that names its wider reader; the rest goes
    // in UTF-8, and a page's META names the label of its part.
    assert.equal(label, kind === ordinary ? charset : 'utf-8', where);
    for (const meta of metas) assert.equal(meta.toLowerCase(), label, `${where}: META`);
  });
});

test('text under a label goes in it only where its readers read it back: private-use and look-alike characters in UTF-8, GB18030 as gb18030', () => {
  // [charset, text, the label that the part goes under]: GB18030 reads GBK's user-defined cells (U+E000 is
  // AA A1) that readers of gbk lack; code pages 949 and 950 write private-use characters in their user areas,
  // which Python's cp949 and cp950 do not read; euc-jp writes ～ ∥ － ￠ ￡ ￢ where its readers read
  // 〜 ‖ − ¢ £ ¬. Ordinary text stays under each label, GBK's own under gb18030 too.
  const cases = [['gb18030', 'x\ue000y中', 'gb18030'], ['gb18030-2000', 'x\ue000y', 'gb18030'], ['gb18030', '中文', 'gb18030'], ['gb18030', '丂', 'gb18030'],
    ['big5', 'x\ue000y', 'utf-8'], ['cp950', 'x\uf6b1y', 'utf-8'], ['big5', '中文', 'big5'],
    ['ks_c_5601-1987', 'x\ue000y', 'utf-8'], ['euc-kr', 'x\ue000y', 'utf-8'], ['euc-kr', '한국', 'euc-kr'],
    ...['～', '∥', '－', '￠', '￡', '￢'].map((t) => ['euc-jp', `x${t}y`, 'utf-8']), ['euc-jp', '日本〜', 'utf-8'],
    ['euc-jp', '日本', 'euc-jp']];
  const writers = {
    'Charset, Body': (charset, text) => Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: 's', Charset: charset, Body: text }),
    'Charset, SetHtmlBody': (charset, text) => {
      const e = Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: 's', Charset: charset });
      succeeds(e, e.SetHtmlBody(`<html><head></head><body>${text}</body></html>`));
      return e;
    },
    'received, Body': (charset, text) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(`From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=${charset}\r\n\r\nx\r\n`));
      e.Body = text;
      return e;
    },
    AddStringAttachment2: (charset, text) => {
      const e = Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: 's', Body: 'x' });
      return e.AddStringAttachment2('a.txt', text, charset) ? e : null;
    },
  };
  const rows = [];
  for (const [writer, write] of Object.entries(writers)) {
    for (const [charset, text, label] of cases) {
      const e = write(charset, text);
      // What a part made from a string cannot carry under its label fails the call, as GBK's did.
      if (writer === 'AddStringAttachment2' && label === 'utf-8') assert.equal(e, null, `${writer} ${charset} ${text}`);
      else {
        // A received gb18030-2000 stays over bytes beyond GB2312, which Python reads under that name too.
        const expected = writer === 'received, Body' && charset === 'gb18030-2000' ? charset : label;
        rows.push({ where: `${writer} ${charset} ${text}`, text, label: expected, mime: Buffer.from(succeeds(e, e.GetMimeBinary())).toString('hex') });
      }
    }
  }
  const read = python(`import email, email.policy, re
out = []
for raw in data:
    m = email.message_from_bytes(bytes.fromhex(raw), policy=email.policy.default)
    part = [p for p in m.walk() if not p.is_multipart()][-1]
    try: content = part.get_payload(decode=True).decode(part.get_content_charset(), 'strict')
    except Exception as e: content = 'unreadable: ' + str(e)
    out.append([part.get_content_charset(), content, re.findall(r'charset=([A-Za-z0-9_-]+)', content)])
print(json.dumps(out, ensure_ascii=False))`, rows.map((row) => row.mime));
  rows.forEach(({ where, text, label }, at) => {
    const [written, content, metas] = read[at];
    assert.ok(content.includes(text), `${where}: ${written} ${JSON.stringify(content)}`);
    assert.equal(written, label, where);
    for (const meta of metas) assert.equal(meta.toLowerCase(), label, `${where}: META`);
  });
});

test("Charset names the label that the message's text part goes out under, on every path that makes, copies, loads or sends it", async () => {
  // 日本語 and ① (a row of code page 932's own) go under ms932; 中文 and F9 F9 (code page 950's own) under cp950.
  const ms932 = Buffer.from('93fa967b8cea8740', 'hex');
  const cp950 = Buffer.from('a4a4a4e5f9f9', 'hex');
  const sjis = Buffer.from('93fa967b8cea', 'hex');
  const big5 = Buffer.from('a4a4a4e5', 'hex');
  const bodies = {
    'ms932 plain': (e) => e.SetMbPlainTextBody('ms932', ms932),
    'shift_jis bytes of 932 rows, plain': (e) => e.SetMbPlainTextBody('shift_jis', ms932),
    'cp950 html': (e) => e.SetMbHtmlBody('big5', cp950),
    'ms932 plain, then big5 html': (e) => e.SetMbPlainTextBody('ms932', ms932) && e.SetMbHtmlBody('big5', big5),
    'ms932 plain, then shift_jis plain': (e) => e.SetMbPlainTextBody('ms932', ms932) && e.SetMbPlainTextBody('shift_jis', sjis),
    'cp950 html, then ms932 plain': (e) => e.SetMbHtmlBody('cp950', cp950) && e.SetMbPlainTextBody('shift_jis', ms932),
    'cp950 html, Charset big5': (e) => e.SetMbHtmlBody('big5', cp950) && ((e.Charset = 'big5'), true),
    'ms932 plain, Charset shift_jis': (e) => e.SetMbPlainTextBody('ms932', ms932) && ((e.Charset = 'shift_jis'), true),
    'ms932 html, then a plain alternative': (e) => e.SetMbHtmlBody('shift_jis', ms932) && e.AddPlainTextAlternativeBody('hi'),
    // A plain body of the code page decides, though the html one goes under the wider reader's label.
    'loaded alternative, plain shift_jis, html ms932': (e) => e.SetFromMimeBytes(Buffer.from(
      'MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=shift_jis\r\n\r\n' +
      '\x93\xfa\r\n--b\r\nContent-Type: text/html; charset=ms932\r\n\r\n<b>\x87\x40</b>\r\n--b--\r\n', 'latin1')),
  };
  // Bytes that only the wider reader reads, set under the narrow name, then an attachment that makes the
  // message multipart (932's ①, 950's F9 F9, 949's 갂 and GBK's 丂 outside GB2312).
  for (const [charset, hex] of [['shift_jis', '418740'], ['big5', '41f9f9'], ['euc-kr', '418141'], ['gb2312', '418140']])
    bodies[`${charset} ${hex} plain, then an attachment`] = (e) =>
      e.SetMbPlainTextBody(charset, Buffer.from(hex, 'hex')) && e.AddStringAttachment2('a.txt', 'é', 'utf-8');
  // A plain body in UTF-8 that an html one in another charset takes the place of: the html's label is the
  // message's (ms932 over 932's ①, cp950 over F9 F9, cp949 over 갂, gbk over 丂).
  for (const [charset, hex] of [['shift_jis', '8740'], ['koi8-r', 'c1'], ['euc-kr', 'b0a1'], ['iso-8859-2', 'b1'],
    ['big5', 'f9f9'], ['euc-kr', '8141'], ['gb2312', '8140'], ['windows-1252', 'e9']])
    bodies[`utf-8 plain, then ${charset} ${hex} html`] = (e) => e.SetMbPlainTextBody('utf-8', Buffer.from('abc')) &&
      e.SetMbHtmlBody(charset, Buffer.from(`3c703e${hex}3c2f703e`, 'hex'));
  // GB18030 chosen by the caller, before or after a body of bytes that GBK reads as well.
  for (const charset of ['gb18030', 'gb18030-2000', 'GB18030']) {
    bodies[`Charset ${charset}, then ${charset} plain`] = (e) => ((e.Charset = charset), true) &&
      e.SetMbPlainTextBody(charset, Buffer.from('814041', 'hex'));
    bodies[`${charset} plain, then Charset ${charset}`] = (e) => e.SetMbPlainTextBody(charset, Buffer.from('814041', 'hex')) &&
      ((e.Charset = charset), true);
  }
  // Text that goes under the wider reader's label of the charset set, or in UTF-8 where the charset lacks it.
  // The text that the body found must read as, strictly in its label, where a row names it.
  const texts = {};
  for (const [charset, text] of [['shift_jis', '日本①'], ['gb2312', '中文丂'], ['euc-kr', '한국어 똠'], ['big5', '中文 €'], ['shift_jis', 'é'],
    ['ms932', '①'], ['big5', '€'], ['euc-kr', '갂'], ['gbk', '丂'], ['utf-16', 'café']]) {
    bodies[`Charset ${charset}, Body ${text}`] = (e) => ((e.Charset = charset), (e.Body = text), true);
    bodies[`Charset ${charset}, SetHtmlBody ${text}`] = (e) => ((e.Charset = charset), e.SetHtmlBody(`<p>${text}</p>`), true);
    texts[`Charset ${charset}, Body ${text}`] = text;
  }
  // A charset set after the body: us-ascii, which cannot carry it, leaves the writer to choose one that can.
  for (const [charset, text] of [['us-ascii', 'café'], ['us-ascii', 'жук'], ['us-ascii', 'あい'], ['us-ascii', '😀'], ['utf-16', 'café']]) {
    bodies[`Body ${text}, then Charset ${charset}`] = (e) => ((e.Body = text), (e.Charset = charset), true);
    texts[`Body ${text}, then Charset ${charset}`] = text;
  }
  // A loaded message edited: its charset set again, its body replaced or added to.
  for (const [edit, change, text] of [['Charset gb18030', (e) => { e.Charset = 'gb18030'; }, 'café'],
    ['Charset shift_jis', (e) => { e.Charset = 'shift_jis'; }, 'café'], ['Charset utf-16', (e) => { e.Charset = 'utf-16'; }, 'café'],
    ['Body жук', (e) => { e.Body = 'жук'; }, 'жук'], ['AppendToBody €', (e) => e.AppendToBody('€'), '€']]) {
    bodies[`loaded iso-8859-1, then ${edit}`] = (e) => e.SetFromMimeBytes(Buffer.from(
      'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xe9\r\n', 'latin1')) && (change(e), true);
    texts[`loaded iso-8859-1, then ${edit}`] = text;
  }
  // An html part under us-ascii before a plain one in UTF-8, both in base64.
  const base64Part = (type, charset, text) =>
    `Content-Type: ${type}; charset=${charset}\r\nContent-Transfer-Encoding: base64\r\n\r\n${Buffer.from(text).toString('base64')}\r\n`;
  bodies['loaded alternative, html us-ascii before plain utf-8 in base64'] = (e) => e.SetFromMimeText(
    'MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n' + base64Part('text/html', 'us-ascii', '<p>A') +
    '--b\r\n' + base64Part('text/plain', 'utf-8', 'xé') + '--b--\r\n');
  texts['loaded alternative, html us-ascii before plain utf-8 in base64'] = 'xé';
  // An alternative that puts its html before its plain text: the plain text's label, whatever the html's,
  // and UTF-8 where the html's charset lacks the plain text (é in Shift_JIS).
  for (const [html, plain, hex] of [['shift_jis', 'euc-kr', 'b0a1'], ['ms932', 'shift_jis', 'b0a1'],
    ['windows-1252', 'iso-8859-2', 'b0a1'], ['shift_jis', 'utf-8', 'c3a9']])
    bodies[`loaded alternative, html ${html} before plain ${plain}`] = (e) => e.SetFromMimeBytes(Buffer.from(
      'MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n' +
      `Content-Type: text/html; charset=${html}\r\n\r\n<p>\x82\xa0\r\n--b\r\n` +
      `Content-Type: text/plain; charset=${plain}\r\n\r\nx${Buffer.from(hex, 'hex').toString('latin1')}\r\n--b--\r\n`, 'latin1'));
  // Other names of the wider readers that a loaded part keeps.
  for (const label of ['windows-31j', 'cp932', 'csWindows31J', 'ms949', 'uhc', 'windows-949', 'ms950', 'x-gbk', 'gb18030-2000', 'cp936'])
    bodies[`loaded under ${label}`] = (e) =>
      e.SetFromMimeText(`MIME-Version: 1.0\r\nContent-Type: text/plain; charset=${label}\r\n\r\nhello\r\n`);
  // Loaded shapes whose body is not the first text part: an attachment first, a nested plain text after an
  // html part, a related part whose start names the root. Then the body replaced, or the charset set.
  const leaf = (type, charset, hex, fields = '') => `Content-Type: ${type}${charset ? `; charset=${charset}` : ''}\r\n${fields}` +
    `Content-Transfer-Encoding: base64\r\n\r\n${Buffer.from(hex, 'hex').toString('base64')}\r\n`;
  const multipart = (subtype, parts, params = '') => `Content-Type: multipart/${subtype}; boundary="${subtype}"${params}\r\n\r\n` +
    parts.map((part) => `--${subtype}\r\n${part}`).join('') + `--${subtype}--\r\n`;
  const latin1Body = leaf('text/plain', 'iso-8859-1', 'e9');
  const shapes = {
    'text attachment first': multipart('mixed', [leaf('text/plain', 'koi8-r', 'c1c2',
      'Content-Disposition: attachment; filename="a.txt"\r\n'), latin1Body]),
    'bare attachment first': multipart('mixed', [leaf('text/plain', 'koi8-r', 'c1c2', 'Content-Disposition: attachment\r\n'), latin1Body]),
    'image attachment first': multipart('mixed', [leaf('image/png', '', '89504e47',
      'Content-Disposition: attachment; filename="a.png"\r\n'), leaf('text/plain', 'koi8-r', 'c1')]),
    'html, then an alternative': multipart('mixed', [leaf('text/html', 'shift_jis', '82a0'),
      multipart('alternative', [leaf('text/plain', 'koi8-r', 'c1'), leaf('text/html', 'koi8-r', 'c1')])]),
    'related, start names the second': multipart('related', [leaf('text/plain', 'koi8-r', 'c1', 'Content-ID: <a@x>\r\n'),
      leaf('text/html', 'iso-8859-1', 'e9', 'Content-ID: <b@x>\r\n')], '; type="text/html"; start="<b@x>"'),
  };
  for (const [shape, body] of Object.entries(shapes)) {
    for (const [edit, change] of [['', () => {}], [', then Body жук', (e) => { e.Body = 'жук'; }],
      [', then Charset utf-16', (e) => { e.Charset = 'utf-16'; }]])
      bodies[`loaded ${shape}${edit}`] = (e) =>
        e.SetFromMimeBytes(Buffer.from(`MIME-Version: 1.0\r\n${body}`, 'latin1')) && (change(e), true);
  }
  const loaded = (load) => (e) => {
    const l = new quorvan.Email();
    succeeds(l, load(l, e));
    return l;
  };
  const paths = {
    set: (e) => e,
    Clone: (e) => e.Clone(),
    'EmailBundle AddEmail, GetEmail': (e) => {
      const b = new quorvan.EmailBundle();
      succeeds(b, b.AddEmail(e));
      return b.GetEmail(0);
    },
    'GetMime, SetFromMimeText': loaded((l, e) => l.SetFromMimeText(e.GetMime())),
    'GetMimeBinary, SetFromMimeBytes': loaded((l, e) => l.SetFromMimeBytes(e.GetMimeBinary())),
    'GetXml, SetFromXmlText': loaded((l, e) => l.SetFromXmlText(e.GetXml())),
    'SaveEml, LoadEml': loaded((l, e) => succeeds(e, e.SaveEml(folder.path('c.eml'))) && l.LoadEml(folder.path('c.eml'))),
    SendEmail: (e) => e,
  };
  const smtpd = await startSmtpSink();
  const rows = [];
  try {
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtpd.port });
    for (const [body, make] of Object.entries(bodies)) {
      for (const [path, copy] of Object.entries(paths)) {
        const e = Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: 's' });
        succeeds(e, make(e));
        const got = copy(e);
        assert.ok(got, `${body} ${path}`);
        let mime;
        if (path === 'SendEmail') {
          succeeds(got, got.AddTo('', 'b@example.test'));
          succeeds(mailman, mailman.SendEmail(got));
          mime = smtpd.lastReceived();
        } else mime = succeeds(got, got.GetMimeBinary());
        rows.push({ where: `${body} ${path}`, charset: got.Charset, text: texts[body], mime: Buffer.from(mime).toString('hex') });
      }
    }
  } finally {
    await smtpd.stop();
  }
  // The label of the message's body, its plain text before its html, that Python's email finds, and the
  // body's text read strictly in it.
  const got = python(`import email, email.policy
out = []
for raw in data:
    body = email.message_from_bytes(bytes.fromhex(raw), policy=email.policy.default).get_body(('plain', 'html'))
    try: text = body.get_payload(decode=True).decode(body.get_content_charset() or 'us-ascii', 'strict')
    except LookupError: text = None
    except Exception as e: text = 'unreadable: ' + str(e)
    out.append([body.get_content_charset(), text])
print(json.dumps(out, ensure_ascii=False))`, rows.map((row) => row.mime));
  // A label that Python does not know (windows-31j, uhc...) is only compared.
  const failed = rows.flatMap(({ where, charset, text }, at) => {
    const [label, read] = got[at];
    const wrong = charset.toLowerCase() !== label ||
      (read !== null && (read.startsWith('unreadable') || (text !== undefined && !read.includes(text))));
    return wrong ? [`${where}: Charset ${charset}, read ${label} ${JSON.stringify(read)}`] : [];
  });
  assert.deepEqual(failed, []);
});

test('text in UTF-16 or UTF-32 comes back as given through every XML and MIME reader, as Python reads each MIME', () => {
  // あい is 42 30 44 30 in UTF-16LE and 丂 is 02 4E: 7-bit, without a NUL, and still no ASCII.
  const texts = ['あい', '丂', 'жук', 'café'];
  // How each part is made from the text, and how this module reads it back.
  const makers = {
    Body: [(e, text, charset) => ((e.Body = text), (e.Charset = charset), true), (e) => e.GetPlainTextBody()],
    'Charset, then SetHtmlBody': [(e, text, charset) => ((e.Charset = charset), e.SetHtmlBody(`<p>${text}</p>`), true),
      (e) => e.GetHtmlBody()],
    AddStringAttachment2: [(e, text, charset) => e.AddStringAttachment2('a.txt', text, charset),
      (e, charset) => e.GetAttachmentString(0, charset)],
    AddRelatedString: [(e, text, charset) => (e.SetHtmlBody('<p>x</p>'), e.AddRelatedString('r.txt', text, charset) !== null),
      (e, charset) => e.GetRelatedString(0, charset)],
  };

  const throughBundle = (e, write, read) => {
    const b = new quorvan.EmailBundle();
    succeeds(b, b.AddEmail(e));
    const again = new quorvan.EmailBundle();
    succeeds(again, read(again, write(b)));
    return again.GetEmail(0);
  };
  const loaded = (load) => (e) => {
    const l = new quorvan.Email();
    succeeds(l, load(l, e));
    return l;
  };
  const paths = {
    'GetXml, SetFromXmlText': loaded((l, e) => l.SetFromXmlText(e.GetXml())),
    'SaveXml, LoadXml': loaded((l, e) => succeeds(e, e.SaveXml(folder.path('u.xml'))) && l.LoadXml(folder.path('u.xml'))),
    'GetMime, SetFromMimeText': loaded((l, e) => l.SetFromMimeText(e.GetMime())),
    'EmailBundle AddEmail, GetEmail': (e) => {
      const b = new quorvan.EmailBundle();
      succeeds(b, b.AddEmail(e));
      return b.GetEmail(0);
    },
    'EmailBundle GetXml, LoadXmlString': (e) => throughBundle(e, (b) => b.GetXml(), (b, xml) => b.LoadXmlString(xml)),
    'EmailBundle SaveXml, LoadXml': (e) => throughBundle(e, (b) => succeeds(b, b.SaveXml(folder.path('b.xml'))) && folder.path('b.xml'),
      (b, file) => b.LoadXml(file)),
    'GetXml, MailMan LoadXmlEmailString': (e) => new quorvan.MailMan().LoadXmlEmailString(e.GetXml()),
    'EmailBundle GetXml, MailMan LoadXmlString': (e) => {
      const b = new quorvan.EmailBundle();
      succeeds(b, b.AddEmail(e));
      return new quorvan.MailMan().LoadXmlString(b.GetXml()).GetEmail(0);
    },
  };
  const rows = [];
  for (const charset of ['utf-16', 'utf-16le', 'utf-16be', 'utf-32'])
    for (const text of texts)
      for (const [made, [make, reread]] of Object.entries(makers))
        for (const [path, copy] of Object.entries(paths)) {
          const e = Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: 's' });
          succeeds(e, make(e, text, charset));
          const got = copy(e);
          assert.ok(got, `${charset} ${text} ${made} ${path}`);
          rows.push({ where: `${charset} ${JSON.stringify(text)} ${made}, ${path}`, text, here: reread(got, charset),
            mime: Buffer.from(succeeds(got, got.GetMimeBinary())).toString('hex') });
        }
  // Every text leaf of what comes back, read strictly under its label.
  const got = python(`import email, email.policy
out = []
for raw in data:
    texts = []
    for part in email.message_from_bytes(bytes.fromhex(raw), policy=email.policy.default).walk():
        if part.get_content_maintype() != 'text': continue
        try: texts.append(part.get_payload(decode=True).decode(part.get_content_charset() or 'us-ascii', 'strict'))
        except Exception as e: texts.append('unreadable: ' + str(e))
    out.append(texts)
print(json.dumps(out, ensure_ascii=False))`, rows.map((row) => row.mime));
  const failed = rows.flatMap(({ where, text, here }, at) =>
    got[at].some((read) => read.includes(text)) && here?.includes(text) ? []
      : [`${where}: read ${JSON.stringify(here)}, Python ${JSON.stringify(got[at])}`]);
  assert.deepEqual(failed, []);
});

test('a base64 part labelled utf-16le reads as ASCII only where no UTF-16 text could be its bytes', () => {
  const cases = [
    ['4869210d0a', 'Hi!\r\n'], ['48690d0a', 'Hi\r\n'], ['616263', 'abc'], ['6162630d0a64650d0a66', 'abc\r\nde\r\nf'],
    ['42304430', 'あい'], ['024e', '丂'], ['36044304', 'жу'], ['48006900', 'Hi'], ['6109620d0a63', 'a\tb\r\nc'],
    // A letter before a CR LF across two code units: 0D 0A beside bytes that no ASCII text holds.
    ['150d0a4e', '\u0d15\u4e0a'], ['150d0a0d0a4e', '\u0d15\u0d0a\u4e0a'], ['150d0a0e', '\u0d15\u0e0a'],
    ['160d0a30', '\u0d16\u300a'],
  ];
  const failed = cases.flatMap(([hex, text]) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeText('MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-16le\r\n' +
      `Content-Transfer-Encoding: base64\r\n\r\n${Buffer.from(hex, 'hex').toString('base64')}\r\n`));
    const read = e.GetPlainTextBody();
    return read === text ? [] : [`${hex}: ${JSON.stringify(read)}`];
  });
  assert.deepEqual(failed, []);
});
