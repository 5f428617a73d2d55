'use strict';

// Every writer of a message signed in its own header gives its body as it was signed, a text result too:
// there 8-bit text reads in the charset that its label names, which gives back the signed bytes, and a text
// result whose charset does not read them fails, the byte results giving the message as signed. A message that the load repairs (a related part around an alternative one)
// keeps its body through the XML form, as it does through the loaders.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, succeeds, tempFolder } = require('../support');
const { dkimpyKey } = require('../support/dkimpy');
const { openDkimVerifier } = require('../support/opendkim');
const { smimeKey } = require('../support/smime');
const { arrivals, startSmtpSink } = require('../support/smtp_sink');

const { record, sign: dkimSigned, verify: dkimVerify } = dkimpyKey();
const openDkimVerifies = openDkimVerifier(tempFolder(), record);

const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: signed\r\nMIME-Version: 1.0\r\n';
const png = `Content-Type: image/png\r\nContent-ID: <i1>\r\nContent-Transfer-Encoding: base64\r\n\r\n${Buffer.from('png bytes').toString('base64')}\r\n`;
const relatedAlternative = (text) => `${head}Content-Type: multipart/related; boundary="R"\r\n\r\n--R\r\n` +
  `Content-Type: multipart/alternative; boundary="A"\r\n\r\n--A\r\n${text}\r\n--A\r\nContent-Type: text/html\r\n\r\n` +
  `<img src="cid:i1">\r\n--A--\r\n--R\r\n${png}--R--\r\n`;
const utf8Text = 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9 \xe2\x82\xac  trailing \r\nsecond\r\n';
// A part signed in its own header, directly in an unsigned multipart: its bytes are what dkimpy verifies.
const inMixed = (part) => Buffer.concat([Buffer.from(`From: top@example.com\r\nTo: x@example.org\r\nSubject: outer\r\n` +
  'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b1\r\n'),
part, Buffer.from('\r\n--b1--\r\n')]);
const secondPart = (mime) => Buffer.from(mime.toString('latin1').split('\r\n--b1')[2].slice(2), 'latin1');
// A message signed in its own header carried (message/rfc822) in unsigned ones, `depth` of them, and the
// signed message as a writer gives it back.
const carried = (message, depth = 1) => Array.from({ length: depth }).reduce((inner, _, level) => Buffer.concat([
  Buffer.from(`From: top@example.com\r\nTo: x@example.org\r\nSubject: outer ${level}\r\nMIME-Version: 1.0\r\n` +
    `Content-Type: multipart/mixed; boundary="c${level}"\r\n\r\n--c${level}\r\nContent-Type: text/plain\r\n\r\n` +
    `outer \xe9\r\n--c${level}\r\nContent-Type: message/rfc822\r\n\r\n`, 'latin1'),
  inner, Buffer.from(`\r\n--c${level}--\r\n`)]), message);
const carriedMessage = (mime) => {
  const text = mime.toString('latin1');
  const at = text.indexOf('DKIM-Signature:');
  return Buffer.from(text.slice(at, text.indexOf('\r\n--c', at)), 'latin1');
};

// [shape, the message, what dkimpy verifies of a written one, the encoding that gives back the bytes of
// Email's text result, of Mime's and of MailMan's render where it differs from Email's ('load': Email's
// loader of text; null: that text result is refused), and `sends: false` where SendEmail refuses it]
const latin1Text = 'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n';
const utf16Text = (encoding) => `Content-Type: text/plain; charset=utf-16\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n` +
  Buffer.from('\ufeffcaf\u00e9 \u65e5', 'utf16le').toString('latin1');
// A multipart/signed that openssl signs over `content` as it stands, in the body of a message signed in its
// header, or in a message carried there: its own signature covers its bytes as they came, an LF alone too,
// which the lines of CR LF of a text result would change where the other lines end in CR LF.
const smime = smimeKey();
const smimeSigned = (content, carries) => {
  const signedPart = `${carries ? 'From: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n' : ''}` +
    smime.sign(content).toString('latin1');
  return dkimSigned(`${head}Content-Type: multipart/mixed; boundary="m"\r\n\r\n--m\r\nContent-Type: text/plain` +
    `\r\n\r\nouter\r\n--m\r\n${carries ? 'Content-Type: message/rfc822\r\n\r\n' : ''}${signedPart}\r\n--m--\r\n`);
};
const shapes = [
  ...[false, true].flatMap((carries) => [
    ['Content-Type: text/plain\r\nX-A: b\r\n\r\nline1\nend', 'an LF alone among lines of CR LF', { Email: null, Mime: null, sends: false }],
    ['Content-Type: text/plain\r\nX-A: b\r\n\r\nline1\r\nend', 'lines of CR LF', { Email: 'latin1', Mime: 'latin1' }],
  ].map(([content, lines, textIn]) => [`a multipart/signed whose content holds ${lines}` +
    `${carries ? ', in a carried message,' : ''} in a message signed in its header`, smimeSigned(content, carries), null,
  { ...textIn, smime: true }])),
  // Carried in an unsigned message, one signed in its own header goes as it came in Mime's text result, not in
  // Email's, whose lines of CR LF would change it.
  ...[['line1\nend', 'an LF alone among lines of CR LF', { Email: null, Mime: 'latin1', sends: false }],
    ['line1\r\nend', 'lines of CR LF', { Email: 'latin1', Mime: 'latin1' }],
    // The text around it 7-bit, the MIME object's text result reads the message as UTF-8.
    ['caf\u00e9\nend', 'an LF alone among lines of CR LF and 8-bit UTF-8 text', { Email: null, Mime: 'utf8', sends: false },
      'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit']].map(([body, lines, textIn, fields]) => {
    const message = carried(dkimSigned(`${head}${smime.sign(`${fields ?? 'Content-Type: text/plain\r\nX-A: b'}\r\n\r\n` +
      body).toString('latin1')}`));
    return [`a multipart/signed whose content holds ${lines} in a carried message signed in its own header`,
      fields ? Buffer.from(message.toString('latin1').replace(/outer \xe9/g, 'outer'), 'latin1') : message,
      carriedMessage, { ...textIn, smime: true }];
  }),
  // A text result shows text under no charset whole only where it is UTF-8, which these bytes are not.
  ['a related part around an alternative one, 8-bit text in no charset',
    dkimSigned(relatedAlternative('Content-Type: text/plain\r\n\r\ncaf\xe9')), null, { Email: null, Mime: null }],
  ['a related part around an alternative one, 8-bit UTF-8 text', dkimSigned(relatedAlternative(utf8Text)), null,
    { Email: 'utf8', Mime: 'utf8' }],
  ['8-bit UTF-8 text', dkimSigned(`${head}${utf8Text}`), null, { Email: 'utf8', Mime: 'utf8' }],
  ['8-bit Latin-1 text', dkimSigned(`${head}${latin1Text}`), null, { Email: 'latin1', Mime: 'latin1' }],
  ['8-bit UTF-8 text in a part signed in its own header', inMixed(dkimSigned(`${head}${utf8Text}`)), secondPart,
    { Email: 'utf8', Mime: 'utf8' }],
  ['8-bit Latin-1 text in a part signed in its own header', inMixed(dkimSigned(`${head}${latin1Text}`)), secondPart,
    { Email: 'latin1', Mime: 'latin1' }],
  // Bytes that are no UTF-8 under a UTF-8 label read as text in no charset.
  ['8-bit text that its UTF-8 label does not read', dkimSigned(`${head}Content-Type: text/plain; charset=utf-8\r\n` +
    'Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n'), null, { Email: null, Mime: null }],
  // UTF-16 outside a transfer encoding goes as it came under the fields that it came with; as text it would go
  // in base64, and its NULs go over no SMTP.
  ...['8bit', 'binary'].map((encoding) => [`UTF-16 text in ${encoding}`, dkimSigned(`${head}${utf16Text(encoding)}`),
    null, { Email: null, Mime: null, sends: false }]),
  ['8-bit UTF-16 text in a part signed in its own header', inMixed(dkimSigned(`${head}${utf16Text('8bit')}`)),
    secondPart, { Email: null, Mime: null, sends: false }],
  ['a UTF-16 part in 8bit among others', dkimSigned(`${head}Content-Type: multipart/mixed; boundary="m"\r\n\r\n` +
    `--m\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--m\r\n${utf16Text('8bit')}\r\n--m--\r\n`), null,
  { Email: null, Mime: null, sends: false }],
  // A body that ends in a CR alone, which no verifier reads as a line end, goes with it as it came; a text
  // result would make it CR LF, and DATA cannot carry it.
  ...['end\r', 'one\nend\r'].map((body) => [`a body ending in a CR alone after ${body.includes('\n') ? 'an LF alone' : 'no line end'}`,
    dkimSigned(`${head}Content-Type: text/plain\r\n\r\n${body}`), null, { Email: null, Mime: null, sends: false }]),
  // A carried message signed in its own header goes as it came in a text result where it reads whole as text,
  // at any depth; where it does not (text in UTF-16 or data outside a transfer encoding, which a text result
  // puts in quoted-printable and base64) the text result fails.
  ...[1, 2].flatMap((depth) => {
    const at = depth === 1 ? 'a carried message' : 'a message carried in a carried one';
    return [[`8-bit UTF-8 text in ${at} signed in its own header`, carried(dkimSigned(`${head}${utf8Text}`), depth),
      carriedMessage, { Email: 'utf8', Mime: 'utf8' }],
    [`8-bit Latin-1 text in ${at} signed in its own header`, carried(dkimSigned(`${head}${latin1Text}`), depth),
      carriedMessage, { Email: 'latin1', Mime: 'latin1' }],
    [`8-bit UTF-16 text in ${at} signed in its own header`, carried(dkimSigned(`${head}${utf16Text('8bit')}`), depth),
      carriedMessage, { Email: null, Mime: null, sends: false }],
    [`data in binary in ${at} signed in its own header`, carried(dkimSigned(`${head}Content-Type: multipart/mixed; ` +
      'boundary="m"\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nhi\r\n--m\r\nContent-Type: application/octet-stream' +
      '\r\nContent-Transfer-Encoding: binary\r\n\r\nbin\xff\xfe\x01data\r\n--m--\r\n'), depth), carriedMessage,
    { Email: null, Mime: null }],
    // Data whose bytes hold a CR or LF alone would go with CR LF line ends in Email's text result; Mime's
    // gives it as it came.
    [`data in binary holding a CR or LF alone in ${at} signed in its own header`, carried(dkimSigned(`${head}` +
      'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nab\ncd\rxy\r\n'), depth),
    carriedMessage, { Email: null, Mime: 'latin1', sends: false }],
    // So would text, or data under 7bit or no transfer encoding, whose lines hold a CR alone; an LF alone,
    // which DKIM reads as CR LF, goes so.
    ...[['text/plain', ''], ['text/plain', '8bit'], ['application/octet-stream', '7bit'], ['image/png', '']]
      .map(([type, encoding]) => [`${type} ${encoding || 'in no transfer encoding'} holding a CR and an LF alone in ` +
        `${at} signed in its own header`, carried(dkimSigned(`${head}Content-Type: ${type}\r\n` +
        `${encoding ? `Content-Transfer-Encoding: ${encoding}\r\n` : ''}\r\none\r.\r\ntwo\nthree\r\n`), depth),
      carriedMessage, { Email: null, Mime: 'latin1', sends: false }]),
    [`text holding an LF alone in ${at} signed in its own header`, carried(dkimSigned(`${head}` +
      'Content-Type: text/plain\r\n\r\none\ntwo\r\n'), depth), carriedMessage, { Email: 'latin1', Mime: 'latin1' }],
    // Under a signature around it, a carried message's CR alone is signed bytes as well (the text around it
    // 7-bit, which a text result shows as it came).
    ...['text/plain', 'application/octet-stream'].map((type) => [`${type} holding a CR and an LF alone in ${at} ` +
      'under a signature in the header around it', dkimSigned(Buffer.from(carried(Buffer.from(`${head}Content-Type: ` +
      `${type}\r\n\r\none\r.\r\ntwo\nthree\r\n`), depth).toString('latin1').replace(/outer \xe9/g, 'outer'), 'latin1')),
    null, { Email: null, Mime: null, sends: false }])];
  }),
  // Data that holds a CR or LF alone outside a transfer encoding (a NUL in 7-bit bytes makes them data) goes as
  // it came in the byte results; a text result puts it in base64 and DATA would make its line ends CR LF.
  ...[['', 'A\0\rB\nC'], ['Content-Transfer-Encoding: binary\r\n', 'AB\nC']].flatMap(([encoding, data]) => {
    const part = `Content-Type: application/octet-stream\r\n${encoding}\r\n${data}\r\n`;
    const name = `data ${JSON.stringify(data)} in ${encoding ? 'binary' : 'no transfer encoding'}`;
    return [[name, dkimSigned(`${head}${part}`), null, { Email: null, Mime: null, sends: false }],
      [`${name}, in a part`, dkimSigned(`${head}Content-Type: multipart/mixed; boundary="m"\r\n\r\n--m\r\n` +
        `Content-Type: text/plain\r\n\r\nhi\r\n--m\r\n${part}--m--\r\n`), null, { Email: null, Mime: null, sends: false }]];
  }),
  // Data in 8-bit bytes, whatever its label's transfer encoding, goes in a text result as it came where its
  // bytes are UTF-8, as the text shows them; other bytes fail it.
  ...['binary', '8bit', 'quoted-printable', 'base64'].flatMap((encoding) => [['bin\xff\xfe\x01data', 'no UTF-8'],
    ['caf\xc3\xa9', 'UTF-8']].flatMap(([data, reads]) => {
    const part = `Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n${data}\r\n`;
    const textIn = reads === 'UTF-8' ? { Email: 'utf8', Mime: 'utf8' } : { Email: null, Mime: null };
    return [[`data in ${encoding}, ${reads} bytes`, dkimSigned(`${head}${part}`), null, textIn],
      [`data in ${encoding}, ${reads} bytes, in a nested part`, dkimSigned(`${head}Content-Type: multipart/mixed; ` +
        `boundary="m"\r\n\r\n--m\r\nContent-Type: multipart/mixed; boundary="n"\r\n\r\n--n\r\n` +
        `Content-Type: text/plain\r\n\r\nhi\r\n--n\r\n${part}--n--\r\n--m--\r\n`), null, textIn],
      [`data in ${encoding}, ${reads} bytes, in an attached message`, dkimSigned(`${head}Content-Type: multipart/mixed; ` +
        `boundary="m"\r\n\r\n--m\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\nMIME-Version: 1.0\r\n` +
        `${part}--m--\r\n`), null, textIn]];
  })),
  // Data under no label shows as UTF-8 only where the text result reads it so: Mime and the render read it in
  // the charset of the message's text.
  ['8-bit UTF-8 data beside Latin-1 text', dkimSigned(`${head}Content-Type: multipart/mixed; boundary="m"\r\n\r\n` +
    `--m\r\n${latin1Text}--m\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: 8bit\r\n\r\n` +
    'caf\xc3\xa9\r\n--m--\r\n'), null, { Email: 'load', Mime: null, MailMan: null }],
  // Types of data that hold UTF-8 text, under a charset label or none.
  ...['application/xml; charset=utf-8', 'application/json', 'image/svg+xml', 'message/global-delivery-status']
    .map((type) => [`8-bit UTF-8 bytes in ${type}`, dkimSigned(`${head}Content-Type: multipart/mixed; boundary="m"` +
      `\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nhi\r\n--m\r\nContent-Type: ${type}\r\n` +
      'Content-Transfer-Encoding: 8bit\r\n\r\n<a>caf\xc3\xa9</a>\r\n--m--\r\n'), null, { Email: 'utf8', Mime: 'utf8' }]),
];

const email = (mime) => {
  const message = new quorvan.Email();
  succeeds(message, message.SetFromMimeBytes(mime));
  return message;
};
const reloaded = (text) => {
  const message = new quorvan.Email();
  succeeds(message, message.SetFromMimeText(text));
  return Buffer.from(message.GetMimeBinary());
};
const mime = (bytes) => {
  const entity = new quorvan.Mime();
  succeeds(entity, entity.LoadMimeBytes(bytes));
  return entity;
};
const sbOf = (object) => {
  const out = new quorvan.StringBuilder();
  return object.GetMimeSb(out) ? out.GetAsString() : null;
};
// [writer, what it writes of the signed bytes, the class whose text result it is]
const writers = [
  ['Email.GetMimeBinary', (bytes) => Buffer.from(email(bytes).GetMimeBinary())],
  ['Email.GetMime', (bytes) => email(bytes).GetMime(), 'Email'],
  ['Email.GetMimeSb', (bytes) => sbOf(email(bytes)), 'Email'],
  ['Email.GetXml, then LoadXmlString', (bytes) => {
    const copy = new quorvan.Email();
    succeeds(copy, copy.LoadXmlString(email(bytes).GetXml()));
    return Buffer.from(copy.GetMimeBinary());
  }],
  ['EmailBundle.GetXml, then LoadXmlString', (bytes) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email(bytes)));
    const copy = new quorvan.EmailBundle();
    succeeds(copy, copy.LoadXmlString(bundle.GetXml()));
    return Buffer.from(copy.GetEmail(0).GetMimeBinary());
  }],
  ['the copy in an EmailBundle', (bytes) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email(bytes)));
    return Buffer.from(bundle.GetEmail(0).GetMimeBinary());
  }],
  ['Mime.GetMimeBytes', (bytes) => Buffer.from(mime(bytes).GetMimeBytes())],
  ['Mime.GetMime', (bytes) => mime(bytes).GetMime(), 'Mime'],
  ['Mime.GetMimeSb', (bytes) => sbOf(mime(bytes)), 'Mime'],
  // The body alone, after the header as it came.
  ['Mime.GetEntireBody', (bytes) => {
    const body = mime(bytes).GetEntireBody();
    return body === null ? null : bytes.toString('latin1').slice(0, bytes.indexOf('\r\n\r\n') + 4) + body;
  }, 'Mime'],
  ['MailMan.RenderToMime', (bytes) => new quorvan.MailMan().RenderToMime(email(bytes)), 'MailMan'],
];

let aiosmtpd;
before(async () => {
  aiosmtpd = await startSmtpSink('plain');
});
after(() => aiosmtpd?.stop());

test('every writer gives a message signed in its header as it was signed, or a text result fails', () => {
  const arrived = arrivals(aiosmtpd.files, aiosmtpd.read);
  const rows = [];
  const wrong = [];
  for (const [shape, signed, cut, textIn] of shapes) {
    for (const [writer, write, textOf] of writers) {
      // The XML form keeps the signed body of the message (see Email.GetXml), not of a part in it; a carried
      // message goes in it as its bytes.
      if (cut === secondPart && /Xml/.test(writer)) continue;
      const written = write(signed);
      // The render reads text as Email does but where said.
      const shownIn = textOf && (textOf in textIn ? textIn[textOf] : textIn.Email);
      if (textOf && !shownIn) {
        if (written !== null) wrong.push(`${shape}, ${writer}: written`);
      } else if (written === null) {
        wrong.push(`${shape}, ${writer}: failed`);
      } else {
        // Text in more than one charset is given back by the loader of text, which reads each part's label.
        const out = !textOf ? written : shownIn === 'load' ? reloaded(written) : Buffer.from(written, shownIn);
        rows.push({ where: `${shape}, ${writer}`, out: cut ? cut(out) : out, smime: textIn.smime });
      }
    }
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: aiosmtpd.port });
    const sent = mailman.SendEmail(email(signed));
    const added = arrived();
    mailman.CloseSmtpConnection();
    if (textIn.sends === false) {
      if (sent || added.length !== 0) wrong.push(`${shape}, SendEmail to aiosmtpd: sent`);
    } else if (!sent || added.length !== 1) wrong.push(`${shape}, SendEmail to aiosmtpd: not delivered`);
    else rows.push({ where: `${shape}, SendEmail to aiosmtpd`, out: cut ? cut(added[0]) : added[0], smime: textIn.smime });
  }
  const verdicts = dkimVerify(rows.map(({ out }) => out));
  rows.forEach(({ where, out, smime: smimeSigns }, i) => {
    if (!verdicts[i]) wrong.push(`${where}: dkimpy fails`);
    // openssl verifies the bytes of the multipart/signed as they were written.
    if (smimeSigns && !smime.verifiesAsWritten(out)) wrong.push(`${where}: openssl fails`);
    // OpenDKIM's verifier reads a message's lines up to a NUL, and a body's last CR alone otherwise than dkimpy:
    // it fails such a message as dkimpy signed it.
    if (!out.includes(0) && out.at(-1) !== 0x0d && openDkimVerifies(out) === false) wrong.push(`${where}: OpenDKIM fails`);
  });
  assert.deepEqual(wrong, []);
});

test('a text result refused for a signed body says why, and the object is unchanged', () => {
  const signedIn = (name) => shapes.find(([shape]) => shape === name)[1];
  const signed = signedIn('8-bit text that its UTF-8 label does not read');
  for (const [message, cut = (bytes) => bytes] of [[signed], [signedIn('UTF-16 text in 8bit')],
    [signedIn('data "A\\u0000\\rB\\nC" in no transfer encoding')],
    [signedIn('data in binary, no UTF-8 bytes, in a nested part')], [signedIn('data in quoted-printable, no UTF-8 bytes')],
    [signedIn('8-bit UTF-16 text in a message carried in a carried one signed in its own header'), carriedMessage]]) {
    for (const object of [email(message), mime(message)]) {
      assert.equal(object.GetMime(), null);
      assert.match(object.LastErrorText, /under a signature in the header .*so the signature would not cover what it shows/s);
      const bytes = Buffer.from(object.GetMimeBinary ? object.GetMimeBinary() : object.GetMimeBytes());
      assert.deepEqual(dkimVerify([cut(bytes)]), [true]);
    }
  }
  // Mime reads data under no label in the charset of the message's text, in which it did not come.
  const beside = mime(signedIn('8-bit UTF-8 data beside Latin-1 text'));
  assert.equal(beside.GetMime(), null);
  assert.match(beside.LastErrorText, /8-bit text under no charset/);
  // Without the signature the text result is the tree's.
  const unsigned = email(signed);
  succeeds(unsigned, unsigned.RemoveHeaderField('DKIM-Signature'));
  assert.match(unsigned.GetMime(), /caf/);
});
