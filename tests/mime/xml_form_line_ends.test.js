'use strict';

// An XML processor gives every line end of a document as LF (XML 1.0, section 2.11), so a form of an e-mail or
// a MIME entity that xmllint or Python's minidom has read and written again holds its bodies in LF lines. Every
// loader of the form gives them their CR LF back, at every depth, so that no render and no send writes a bare
// LF or CR; base64 is bytes and comes back exact. Each output is read by Python's email as the message that the
// form was written from.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { quorvan, python, succeeds, tempFolder } = require('../support');
const { startSmtpSink } = require('../support/smtp_sink');

const folder = tempFolder();
const data = Buffer.from([0x0d, 0x0a, 0x0a, 0x0d, 0x00, 0xff, 0x2e, 0x0d]);
const inner = 'From: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: multipart/mixed; boundary="b2"\r\n\r\n--b2\r\nContent-Type: text/plain\r\n\r\n' +
  'deep one\r\n.\r\ndeep two\r\n--b2\r\nContent-Type: message/rfc822\r\n\r\n' +
  'From: dora@example.org\r\nSubject: deepest\r\n\r\nlast\r\nlines\r\n--b2--\r\n';
const message = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: lines\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n' +
  '--b1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n' +
  'caf\xc3\xa9 one\r\n.two\r\nthree\r\n' +
  '--b1\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n' +
  '<p>a=3Db</p>\r\n<p>soft=\r\n end</p>\r\n' +
  `--b1\r\nContent-Type: message/rfc822\r\n\r\n${inner}` +
  `--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n${data.toString('base64')}\r\n` +
  '--b1--\r\n';
const bytes = Buffer.from(message, 'latin1');

// The processors, each writing the document it read in LF lines.
const processors = {
  'xmllint --format': (xml) => spawnSync('xmllint', ['--format', '-'], { input: xml }).stdout.toString(),
  'xml.dom.minidom': (xml) => spawnSync('/usr/bin/python3', ['-c',
    'import sys, xml.dom.minidom as m; sys.stdout.buffer.write(m.parseString(sys.stdin.buffer.read()).toxml("utf-8"))'],
  { input: xml }).stdout.toString(),
};

// The forms that the three writers give of the message.
const emailOf = () => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; };
const mimeOf = () => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(bytes)); return m; };
const forms = {
  Email: () => emailOf().GetXml(),
  Mime: () => mimeOf().GetXml(),
  EmailBundle: () => { const b = new quorvan.EmailBundle(); succeeds(b, b.AddEmail(emailOf())); return b.GetXml(); },
};
const inBundle = (xml) => (xml.includes('<email_bundle') ? xml : `<email_bundle>${xml.replace(/^<\?xml[^>]*\?>/, '')}</email_bundle>`);
const alone = (xml) => xml.replace(/^(<\?xml[^>]*\?>)?\s*<email_bundle>/, '').replace(/<\/email_bundle>\s*$/, '');

// Each loader of the form gives an Email or a Mime, or null.
const file = (xml) => folder.write('form.xml', xml);
const first = (b) => (b && b.MessageCount === 1 ? b.GetEmail(0) : null);
const loaded = (o, ok) => (ok ? o : null);
const loaders = {
  'Email.LoadXml': (xml) => { const o = new quorvan.Email(); return loaded(o, o.LoadXml(file(alone(xml)))); },
  'Email.LoadXmlString': (xml) => { const o = new quorvan.Email(); return loaded(o, o.LoadXmlString(alone(xml))); },
  'Email.SetFromXmlText': (xml) => { const o = new quorvan.Email(); return loaded(o, o.SetFromXmlText(alone(xml))); },
  'MailMan.LoadXmlEmail': (xml) => new quorvan.MailMan().LoadXmlEmail(file(alone(xml))),
  'MailMan.LoadXmlEmailString': (xml) => new quorvan.MailMan().LoadXmlEmailString(alone(xml)),
  'MailMan.LoadXmlFile': (xml) => first(new quorvan.MailMan().LoadXmlFile(file(inBundle(xml)))),
  'MailMan.LoadXmlString': (xml) => first(new quorvan.MailMan().LoadXmlString(inBundle(xml))),
  'EmailBundle.LoadXml': (xml) => { const o = new quorvan.EmailBundle(); return first(loaded(o, o.LoadXml(file(inBundle(xml))))); },
  'EmailBundle.LoadXmlString': (xml) => { const o = new quorvan.EmailBundle(); return first(loaded(o, o.LoadXmlString(inBundle(xml)))); },
  'Mime.LoadXml': (xml) => { const o = new quorvan.Mime(); return loaded(o, o.LoadXml(alone(xml))); },
  'Mime.LoadXmlFile': (xml) => { const o = new quorvan.Mime(); return loaded(o, o.LoadXmlFile(file(alone(xml)))); },
};

// Each render of what a loader gave: its bytes, or null where it fails.
// A text result holds the characters of the message, whose text is UTF-8 under its labels.
const utf8 = (text) => (text === null ? null : Buffer.from(text, 'utf8'));
const saved = (save) => { const path = folder.path('out.eml'); return save(path) ? fs.readFileSync(path) : null; };
const viaBd = (get) => { const bd = new quorvan.BinData(); return get(bd) ? Buffer.from(bd.GetBinary()) : null; };
const viaSb = (get) => { const sb = new quorvan.StringBuilder(); return get(sb) ? utf8(sb.GetAsString()) : null; };
const emailRenders = {
  GetMime: (e) => utf8(e.GetMime()),
  GetMimeBinary: (e) => Buffer.from(e.GetMimeBinary()),
  GetMimeBd: (e) => viaBd((bd) => e.GetMimeBd(bd)),
  SaveEml: (e) => saved((path) => e.SaveEml(path)),
  'MailMan.RenderToMimeBytes': (e) => Buffer.from(new quorvan.MailMan().RenderToMimeBytes(e)),
};
const mimeRenders = {
  GetMime: (m) => utf8(m.GetMime()),
  GetMimeBytes: (m) => Buffer.from(m.GetMimeBytes()),
  GetMimeBd: (m) => viaBd((bd) => m.GetMimeBd(bd)),
  GetMimeSb: (m) => viaSb((sb) => m.GetMimeSb(sb)),
  SaveMime: (m) => saved((path) => m.SaveMime(path)),
};

const loneLineEnds = (buffer) => (buffer.toString('latin1').match(/\r(?!\n)|(?<!\r)\n/g) ?? []).length;

// Each leaf of each message as Python's email reads it: its type and its decoded bytes in hex, attached
// messages read as their parts.
const leavesByPython = (messages) => python(`
import email, email.policy
def leaves(m):
    if m.is_multipart():
        return [leaf for part in m.get_payload() for leaf in leaves(part)]
    return [[m.get_content_type(), m.get_payload(decode=True).hex()]]
print(json.dumps([leaves(email.message_from_bytes(bytes.fromhex(h), policy=email.policy.compat32)) for h in data]))`,
messages.map((m) => m.toString('hex')));

let sink;
before(async () => { sink = await startSmtpSink(); });
after(async () => sink?.stop());

test('a form whose line ends a processor made LF renders and sends every line in CR LF, base64 exact', async () => {
  const [expected] = leavesByPython([bytes]);
  assert.deepEqual(expected.at(-1), ['application/octet-stream', data.toString('hex')]);
  assert.equal(expected.length, 5);
  const rows = [];
  const outputs = [];
  for (const [formName, form] of Object.entries(forms)) {
    const written = form();
    for (const [processorName, processor] of Object.entries(processors)) {
      const xml = processor(written);
      assert.ok(xml.includes('deep one\n.\ndeep two') && !xml.includes('\r'), `${formName}, ${processorName}`);
      for (const [loaderName, load] of Object.entries(loaders)) {
        if (loaderName.startsWith('Mime') !== (formName === 'Mime')) continue;
        const row = `${formName} form, ${processorName}, ${loaderName}`;
        const object = load(xml);
        assert.ok(object, `${row}: not loaded`);
        const renders = object instanceof quorvan.Mime ? mimeRenders : emailRenders;
        for (const [renderName, render] of Object.entries(renders)) {
          rows.push(`${row}, ${renderName}`);
          outputs.push(render(object));
        }
        // What goes into DATA, to aiosmtpd, which stores it as it comes.
        const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
        const sent = object instanceof quorvan.Mime
          ? mailman.SendMimeBytes('ann@example.com', 'bob@example.org', object.GetMimeBytes())
          : mailman.SendEmail(object);
        mailman.CloseSmtpConnection();
        rows.push(`${row}, ${object instanceof quorvan.Mime ? 'SendMimeBytes' : 'SendEmail'}`);
        outputs.push(sent ? sink.lastReceived() : null);
      }
    }
  }
  const read = leavesByPython(outputs.map((output) => output ?? Buffer.alloc(0)));
  const wrong = rows.filter((row, i) => outputs[i] === null || loneLineEnds(outputs[i]) !== 0 ||
    JSON.stringify(read[i]) !== JSON.stringify(expected))
    .map((row) => { const i = rows.indexOf(row); return `${row}: ${outputs[i] === null ? 'failed' : `${loneLineEnds(outputs[i])} lone line ends`}`; });
  // Email and EmailBundle forms by nine loaders, the Mime form by two; two processors; five renders and a send.
  assert.equal(rows.length, (2 * 9 + 2) * 2 * 6);
  assert.deepEqual(wrong, []);
});

// A body whose bytes are no lines (the binary encoding, a lone CR, CR LF lines beside a bare LF, at the top or in
// an attached message) goes in the form as base64 that says so, and comes through a processor exact; a 7bit or
// 8bit body of any type is CR LF lines (RFC 2045, section 2.8) and gets them back, as a text part does.
test('bytes that are no lines come through a processor exact; 7bit and 8bit bodies of any type come back in CR LF', () => {
  const top = (type, encoding, body) => Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: bytes\r\n' +
    `MIME-Version: 1.0\r\nContent-Type: ${type}\r\n${encoding ? `Content-Transfer-Encoding: ${encoding}\r\n` : ''}\r\n${body}`, 'latin1');
  const mixed = (part) => top('multipart/mixed; boundary="b1"', '', `--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b1\r\n${part}\r\n--b1--\r\n`);
  const attached = (type, encoding, body) => mixed('Content-Type: message/rfc822\r\n\r\nFrom: carl@example.org\r\nSubject: in\r\n' +
    `MIME-Version: 1.0\r\nContent-Type: ${type}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n${body}`);
  const signature = '-----BEGIN PGP SIGNATURE-----\r\n\r\niQEzBAEBCAAdFiEE\r\n=abcd\r\n-----END PGP SIGNATURE-----\r\n';
  // Rows whose source is CR LF lines throughout are also read by Python from each render.
  const rows = {
    'application/octet-stream, binary': [top('application/octet-stream', 'binary', 'AB\r\nCD\nEF\rGH\r\n'), false],
    'text, binary, in CR LF lines': [top('text/plain', 'binary', 'one\r\ntwo\r\n'), true],
    'text, 8bit, a lone CR': [top('text/plain; charset=utf-8', '8bit', 'one\r\ntwo\rthree\r\n'), false],
    'binary in an attached message': [attached('application/octet-stream', 'binary', 'X1\r\nX2\nX3\r\n'), false],
    'a lone CR in an attached message\'s text': [attached('text/plain', '8bit', 'a\rb\r\n'), false],
    'application/pgp-signature, 7bit': [mixed(`Content-Type: application/pgp-signature\r\nContent-Transfer-Encoding: 7bit\r\n\r\n${signature}`), true],
    'application/json, 8bit': [mixed('Content-Type: application/json\r\nContent-Transfer-Encoding: 8bit\r\n\r\n{"a": "\xc3\xa9",\r\n "b": 2}\r\n'), true],
    'application/x-sh, no encoding named': [mixed('Content-Type: application/x-sh\r\n\r\n#!/bin/sh\r\necho hi\r\n'), true],
  };
  // The bytes of each leaf of a Mime, depth first, in hex.
  const leaves = (m) => (m.NumParts === 0
    ? [viaBd((bd) => m.GetBodyBd(bd)).toString('hex')]
    : Array.from({ length: m.NumParts }, (_, i) => leaves(m.GetPart(i))).flat());
  const mimeOfBytes = (b) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(b)); return m; };
  // Each writer's form of the source, and the leaves that a loader must give: those of the Mime that wrote it,
  // and those of the e-mail that its form gives unprocessed (an e-mail's renders make 8-bit text CR LF lines).
  const emailLeaves = (e) => leaves(mimeOfBytes(Buffer.from(e.GetMimeBinary())));
  const writers = {
    'Mime.GetXml': (b) => { const m = mimeOfBytes(b); return [m.GetXml(), leaves(m)]; },
    'Email.GetXml': (b) => {
      const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(b));
      const xml = e.GetXml(); const again = new quorvan.Email(); succeeds(again, again.LoadXmlString(xml));
      return [xml, emailLeaves(again)];
    },
  };
  const wrong = [];
  const rendered = [];
  for (const [rowName, [source, lines]] of Object.entries(rows)) {
    for (const [writerName, write] of Object.entries(writers)) {
      const [written, expected] = write(source);
      for (const [processorName, processor] of Object.entries(processors)) {
        const xml = processor(written);
        assert.ok(!xml.includes('\r'), `${rowName}, ${writerName}, ${processorName}`);
        for (const [loaderName, load] of Object.entries(loaders)) {
          if (loaderName.startsWith('Mime') !== (writerName === 'Mime.GetXml')) continue;
          const row = `${rowName}, ${writerName}, ${processorName}, ${loaderName}`;
          const object = load(xml);
          if (!object) { wrong.push(`${row}: not loaded`); continue; }
          const got = object instanceof quorvan.Mime ? leaves(object) : emailLeaves(object);
          if (JSON.stringify(got) !== JSON.stringify(expected)) wrong.push(`${row}: other bytes`);
          if (lines && object instanceof quorvan.Mime)
            for (const [renderName, render] of Object.entries(mimeRenders)) rendered.push([`${row}, ${renderName}`, source, render(object)]);
        }
      }
    }
  }
  // Python's email reads each render of a form of CR LF lines as the message that it was written from.
  const read = leavesByPython(rendered.flatMap(([, source, output]) => [source, output ?? Buffer.alloc(0)]));
  for (const [i, [row, , output]] of rendered.entries()) {
    if (output === null) wrong.push(`${row}: failed`);
    else if (loneLineEnds(output) !== 0 || JSON.stringify(read[2 * i + 1]) !== JSON.stringify(read[2 * i])) wrong.push(`${row}: other lines`);
  }
  // Eight rows by two processors: the Mime form by two loaders, the Email form by nine.
  assert.equal(rendered.length, 4 * 2 * 2 * Object.keys(mimeRenders).length);
  assert.deepEqual(wrong, []);

  // A form that an earlier writer gave, binary bytes as text, is read as it stands.
  const old = '<mime_message><header><content-type>application/octet-stream</content-type>' +
    '<content-transfer-encoding>binary</content-transfer-encoding></header><body><![CDATA[AB\r\nCD\nEF\rGH\r\n]]></body></mime_message>';
  const m = new quorvan.Mime();
  succeeds(m, m.LoadXml(old));
  assert.equal(viaBd((bd) => m.GetBodyBd(bd)).toString('latin1'), 'AB\r\nCD\nEF\rGH\r\n');
});

// A data body (not text, a message or a multipart) whose lines end in LF goes in base64, for its loader would give
// it CR LF: every writer's form of it, read by a processor or as it stands, gives back the bytes of each attachment
// exactly, whatever its encoding and line ends, and a text part of LF lines renders as it did before the form.
test('a data body of LF, CR LF or mixed line ends comes back from every form exact', () => {
  const source = (type, encoding, body) => Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: data\r\n' +
    'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="zz"\r\n\r\n--zz\r\nContent-Type: text/plain\r\n\r\nhi\r\n' +
    `--zz\r\nContent-Type: ${type}; name="d.bin"\r\nContent-Disposition: attachment; filename="d.bin"\r\n` +
    `${encoding ? `Content-Transfer-Encoding: ${encoding}\r\n` : ''}\r\n${body}\r\n--zz--\r\n`, 'latin1');
  const asIs = { none: (xml) => xml, ...processors };
  const attachment = (e) => Buffer.from(e.GetAttachmentData(0)).toString('latin1');
  const partBody = (m) => viaBd((bd) => m.GetPart(1).GetBodyBd(bd)).toString('latin1');
  // Each writer: the bytes of the attachment before the form, its form, and the bytes that a load of a form gives.
  const writers = {
    Email: (b) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(b)); return [attachment(e), e.GetXml(),
      (xml) => { const o = new quorvan.Email(); return o.LoadXmlString(xml) ? attachment(o) : null; }]; },
    EmailBundle: (b) => {
      const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(b));
      const bundle = new quorvan.EmailBundle(); succeeds(bundle, bundle.AddEmail(e));
      return [attachment(bundle.GetEmail(0)), bundle.GetXml(),
        (xml) => { const o = new quorvan.EmailBundle(); return o.LoadXmlString(xml) && o.MessageCount === 1 ? attachment(o.GetEmail(0)) : null; }];
    },
    Mime: (b) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(b)); return [partBody(m), m.GetXml(),
      (xml) => { const o = new quorvan.Mime(); return o.LoadXml(xml) ? partBody(o) : null; }]; },
  };
  const wrong = [];
  let rows = 0;
  for (const type of ['application/octet-stream', 'application/pgp-signature', 'image/png']) {
    for (const encoding of ['7bit', '8bit', '', 'binary']) {
      for (const body of ['line1\nline2\n', 'line1\r\nline2\r\n', 'line1\r\nline2\nline3\r\n']) {
        for (const [writerName, write] of Object.entries(writers)) {
          const [before, written, load] = write(source(type, encoding, body));
          for (const [processorName, processor] of Object.entries(asIs)) {
            rows += 1;
            const got = load(processor(written));
            if (got !== before) wrong.push(`${type}, ${encoding || 'no encoding'}, ${JSON.stringify(body)}, ${writerName}, ${processorName}: ${JSON.stringify(got)}`);
          }
        }
      }
    }
  }
  assert.equal(rows, 3 * 4 * 3 * 3 * 3);
  assert.deepEqual(wrong, []);

  // A Mime's text of LF lines, which its renders write as they stand, renders after the form as before it.
  const text = source('text/plain; charset=utf-8', '8bit', 'one\ntwo\n');
  const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(text));
  const xml = m.GetXml();
  for (const [processorName, processor] of Object.entries(asIs)) {
    const again = new quorvan.Mime(); succeeds(again, again.LoadXml(processor(xml)));
    // The text's lines as each render writes them (field names may take another case from the form).
    const lines = (buffer) => buffer.toString('latin1').match(/\r\n\r\n(one[^]*?)--zz/)?.[1];
    for (const [renderName, render] of Object.entries(mimeRenders))
      assert.equal(lines(render(again)), lines(render(m)), `${processorName}, ${renderName}`);
  }
});

// A form that an earlier writer gave, its bodies as text: a binary body is read as it stands, whatever its type; a
// 7bit or 8bit body is CR LF lines and gets them, a data body of LF lines too.
test('an earlier form gives a binary body exact and an 8bit body CR LF lines', () => {
  const form = (type, encoding, body) => '<mime_message><header><content-type>multipart/mixed</content-type></header><body>' +
    `<subpart><mime_message><header><content-type>${type}</content-type><content-transfer-encoding>${encoding}` +
    `</content-transfer-encoding></header><body><![CDATA[${body}]]></body></mime_message></subpart></body></mime_message>`;
  const rows = [
    ['text/plain', 'binary', 'a\nb\n', 'a\nb\n'],
    ['application/octet-stream', 'binary', 'a\nb\n', 'a\nb\n'],
    ['application/octet-stream', '8bit', 'a\nb\n', 'a\r\nb\r\n'],
  ];
  for (const [type, encoding, body, expected] of rows) {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadXml(form(type, encoding, body)));
    assert.equal(viaBd((bd) => m.GetPart(0).GetBodyBd(bd)).toString('latin1'), expected, `${type}, ${encoding}`);
  }
});
