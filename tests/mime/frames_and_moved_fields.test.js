'use strict';

// What no label covers and what a move leaves behind. A preamble or epilogue under no charset reads in every
// text result as UTF-8 where it is, else in the charset of the text part below it where it is text in that,
// else in the label the reader goes by (the message's, the fetch's) where it is text in that, else as
// unlabelled text, each byte kept; the
// byte writers keep its bytes. A received single body that moves into a multipart takes every content field
// of its own with it, as Python's email reads the message written.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');
const { startDovecot, users } = require('../support/dovecot');

const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: frames\r\nMIME-Version: 1.0\r\n';

// The message of `mime` loaded by Email and by Mime, and the text results of each.
function textResults(mime) {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(mime));
  const part = new quorvan.Mime();
  succeeds(part, part.LoadMimeBytes(mime));
  const sb = new quorvan.StringBuilder();
  succeeds(part, part.GetMimeSb(sb));
  const mailman = new quorvan.MailMan();
  const reloaded = new quorvan.Mime();
  succeeds(reloaded, reloaded.LoadMimeBytes(Buffer.from(email.GetMimeBinary())));
  const results = {
    'Email.GetMime': email.GetMime(),
    'MailMan.RenderToMime': succeeds(mailman, mailman.RenderToMime(email)),
    'Mime.GetMime': part.GetMime(),
    'Mime.GetMimeSb': sb.GetAsString(),
    'Mime.GetMime of Email.GetMimeBinary': reloaded.GetMime(),
  };
  return { email, part, results };
}

test('a preamble and an epilogue under no charset read as unlabelled text in every text result', () => {
  const rows = [
    // preamble bytes, epilogue bytes, the text each result shows
    ['caf\xe9', 'fin\xe9', 'café', 'finé'],
    ['caf\xc3\xa9', '', 'café', ''],
    ['plain ASCII', 'end', 'plain ASCII', 'end'],
  ];
  for (const [pre, epi, preText, epiText] of rows) {
    const mime = Buffer.from(`${head}Content-Type: multipart/mixed; boundary="B0"\r\n\r\n${pre}\r\n--B0\r\n` +
      `Content-Type: text/plain\r\n\r\nbody\r\n--B0--\r\n${epi}`, 'latin1');
    const { email, part, results } = textResults(mime);
    for (const [member, text] of Object.entries(results)) {
      const where = `${member}, ${JSON.stringify(pre)}`;
      assert.ok(text.includes(`\r\n\r\n${preText}\r\n--B0\r\n`), where);
      // Email keeps the top preamble alone; Mime keeps the epilogue too.
      if (member.startsWith('Mime')) assert.ok(text.endsWith(`--B0--\r\n${epiText}`), where);
      assert.ok(!text.includes('\ufffd'), where);
    }
    // The byte writers keep the bytes.
    assert.ok(Buffer.from(email.GetMimeBinary()).includes(Buffer.from(`\r\n\r\n${pre}\r\n--B0\r\n`, 'latin1')), pre);
    assert.ok(Buffer.from(part.GetMimeBytes()).includes(Buffer.from(`--B0--\r\n${epi}`, 'latin1')), pre);
  }
});

test('a preamble beside text in another charset reads one way in every text result, at every depth', () => {
  const sjis = Buffer.from([0x82, 0xa0, 0x82, 0xa2]);
  const koi8 = Buffer.from([0xf0, 0xd2, 0xc9]);
  const rows = [
    // the charset of the part beside it, its body, the preamble's bytes: read in that charset where they are
    // text in it and no UTF-8, else as unlabelled text
    ['shift_jis', sjis, sjis],
    ['shift_jis', sjis, Buffer.from('café', 'utf8')],
    ['shift_jis', sjis, Buffer.from('caf\xe9', 'latin1')],
    ['koi8-r', koi8, koi8],
  ];
  const decoded = (charset, bytes) => {
    try { return new TextDecoder('utf-8', { fatal: true }).decode(bytes); } catch { /* no UTF-8 */ }
    try { return new TextDecoder(charset, { fatal: true }).decode(bytes); } catch { return bytes.toString('latin1'); }
  };
  for (const [charset, body, frame] of rows) {
    const leaf = Buffer.concat([Buffer.from(`Content-Type: text/plain; charset=${charset}\r\n\r\n`), body]);
    const shapes = {
      top: Buffer.concat([Buffer.from(`${head}Content-Type: multipart/mixed; boundary="B0"\r\n\r\npre `), frame,
        Buffer.from('\r\n--B0\r\n'), leaf, Buffer.from('\r\n--B0--\r\n')]),
      nested: Buffer.concat([Buffer.from(`${head}Content-Type: multipart/mixed; boundary="B0"\r\n\r\n--B0\r\n` +
        'Content-Type: multipart/alternative; boundary="B1"\r\n\r\npre '), frame, Buffer.from('\r\n--B1\r\n'), leaf,
      Buffer.from('\r\n--B1--\r\n--B0--\r\n')]),
    };
    const text = `pre ${decoded(charset, frame)}\r\n--B`;
    for (const [depth, mime] of Object.entries(shapes)) {
      for (const [member, result] of Object.entries(textResults(mime).results))
        assert.ok(result.includes(text), `${member}, ${charset}, ${JSON.stringify(frame.toString('latin1'))}, ${depth}`);
    }
  }
});

test('a preamble reads in the message\'s label, one way in every text result: fetched from Dovecot and read here', async () => {
  const rows = [
    // the multipart's label, the part's charset parameter, the preamble's and the part's text in their
    // charset, how the preamble reads: in the part's label where it names one it is text in, else in the
    // message's label (the multipart's own only where no part names one, never UTF-16), else byte by byte
    ['koi8-r', '', 'koi8-r', 'Преамбула', 'Привет мир', 'Преамбула'],
    ['koi8-r', '', 'koi8-r', 'Преамбула', 'ascii', 'Преамбула'],
    ['koi8-r', '; charset=shift_jis', 'shift_jis', 'あいう', 'かきく', 'あいう'],
    ['koi8-r', '; charset=utf-8', 'koi8-r', 'Преамбула', 'ascii', 'ðÒÅÁÍÂÕÌÁ'],
    ['koi8-r', '; charset=utf-16', 'koi8-r', 'Преамбула', '', 'ðÒÅÁÍÂÕÌÁ'],
    ['koi8-r', '; charset=windows-1252', 'koi8-r', 'Преамбула', 'ascii', 'ðÒÅÁÍÂÕÌÁ'],
  ];
  // Python's codecs give the bytes of each text; the part's body is in its own charset.
  const encoded = python('print(json.dumps([[p.encode(c).hex(), b.encode(bc).hex()] for c, p, bc, b in data]))',
    rows.map(([, param, charset, preamble, body]) => [charset, preamble, param ? param.split('=')[1] : charset, body]));
  const messages = rows.map(([label, param], k) => Buffer.concat([
    Buffer.from(`${head}Content-Type: multipart/mixed; boundary="B0"; charset=${label}\r\n\r\n`), Buffer.from(encoded[k][0], 'hex'),
    Buffer.from(`\r\n--B0\r\nContent-Type: text/plain${param}\r\n\r\n`), Buffer.from(encoded[k][1], 'hex'), Buffer.from('\r\n--B0--\r\n')]));
  const dovecot = await startDovecot();
  try {
    dovecot.store('anna', messages);
    const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    const sequence = succeeds(imap, imap.FetchSequenceAsMime(1, rows.length));
    const bundle = succeeds(imap, imap.FetchBundleAsMime(succeeds(imap, imap.Search('ALL', true))));
    rows.forEach(([label, param, , , body, preamble], k) => {
      const fetched = {
        FetchSingleAsMime: imap.FetchSingleAsMime(k + 1, false),
        FetchSequenceAsMime: sequence.GetString(k),
        FetchBundleAsMime: bundle.GetString(k),
      };
      const where = (member) => `${member}, ${label}${param}`;
      for (const [member, text] of Object.entries(fetched)) {
        assert.ok(text.includes(`\r\n\r\n${preamble}\r\n--B0\r\n`), where(member));
        assert.ok(text.includes(`\r\n\r\n${body}\r\n--B0--`), where(member));
      }
      // An unlabelled 8-bit body Email reads as unlabelled text and writes again under a label of its own,
      // which the frames then follow; an ASCII one stays as it came.
      if (!/^[\x00-\x7f]*$/.test(body)) return;
      for (const [member, text] of Object.entries(textResults(messages[k]).results))
        assert.ok(text.includes(`\r\n\r\n${preamble}\r\n--B0\r\n`), where(member));
    });
    imap.Disconnect();
  } finally {
    await dovecot.stop();
  }
});

// Python's reading of each part: its type, its content fields other than type and encoding, its file name.
const partsRead = (messages) => python(`
import email, email.policy
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed), policy=email.policy.compat32)
    out.append([[p.get_content_type(), {k.lower(): str(v) for k, v in p.items()
        if k.lower().startswith('content-') and k.lower() not in ('content-type', 'content-transfer-encoding')},
        p.get_filename()] for p in m.walk()])
print(json.dumps(out))`, messages.map((bytes) => Buffer.from(bytes).toString('hex')));

test('a received single body moved into a multipart takes all its content fields; MIME-Version stays on top', () => {
  const bodies = {
    'a PDF attachment': 'Content-Type: application/pdf; name="x.pdf"\r\nContent-Transfer-Encoding: base64\r\n' +
      'Content-Disposition: attachment; filename="x.pdf"\r\nContent-ID: <c1@example.test>\r\n' +
      'Content-Description: the file\r\nContent-MD5: Q2hlY2sgSW50ZWdyaXR5IQ==\r\n\r\nJVBERi0xLjQK\r\n',
    'an inline text': 'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n' +
      'Content-Language: fr\r\nContent-Description: note\r\nContent-Location: http://example.test/n\r\n' +
      'Content-Disposition: inline\r\n\r\ncaf\xe9\r\n',
  };
  const adders = {
    AddStringAttachment: (e) => e.AddStringAttachment('a.txt', 'att'),
    AddHtmlAlternativeBody: (e) => e.AddHtmlAlternativeBody('<p>alt</p>'),
    AttachMessage: (e) => e.AttachMessage(Buffer.from('Subject: in\r\n\r\nx\r\n')),
    AddRelatedString: (e) => e.AddRelatedString('r.txt', 'rel', 'utf-8') !== null,
  };
  const inputs = Object.values(bodies).map((body) => Buffer.from(head + body, 'latin1'));
  const wanted = Object.fromEntries(Object.keys(bodies).map((name, i) => [name, partsRead(inputs)[i][0]]));
  const rows = [];
  for (const [bodyName, body] of Object.entries(bodies)) {
    for (const [adder, add] of Object.entries(adders)) {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(Buffer.from(head + body, 'latin1')));
      succeeds(email, add(email));
      rows.push({ where: `${adder}, ${bodyName}`, bodyName, email, written: email.GetMimeBinary() });
    }
  }
  const read = partsRead(rows.map((row) => row.written));
  rows.forEach(({ where, bodyName, email, written }, i) => {
    const [top, ...parts] = read[i];
    assert.deepEqual(top[1], {}, where);
    assert.deepEqual(parts.find((p) => p[0] === wanted[bodyName][0]), wanted[bodyName], where);
    assert.match(Buffer.from(written).toString('latin1'), /^(?:(?!\r\n\r\n)[\s\S])*MIME-Version: 1.0\r\n/, where);
    if (bodyName === 'a PDF attachment') assert.equal(email.GetAttachmentContentID(0), 'c1@example.test', where);
  });
});
