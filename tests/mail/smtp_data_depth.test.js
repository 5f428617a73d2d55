'use strict';

// What DATA carries of a message attached at any depth, as of the message's own parts: a long line of a 7-bit
// text body goes quoted-printable (the encoding read as its token), a binary one base64, a long delivery
// status or header line of words goes folded, a preamble holding a CR alone is left out, and a header field
// that no fold brings within 998 characters is refused before the send connects. aiosmtpd (with and without
// 8BITMIME) and Postfix take what goes; Python's email reads its leaves and fields as it reads the message
// that was loaded.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { closedPort, quorvan, succeeds, tempFolder } = require('../support');
const { readFields, readLeaves } = require('../support/charset_mime');
const { dkimpyKey } = require('../support/dkimpy');
const { emailOf } = require('../support/loaders');
const { startPostfix } = require('../support/postfix');
const { startSmtpSink } = require('../support/smtp_sink');

// Strings are Latin-1 bytes. Each shape is the header and body of the message at the deepest level.
const long = 'a'.repeat(1200);
const shapes = {
  'a long 7-bit body line': `Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n${long}\r\nend\r\n`,
  'a CR alone in an 8-bit preamble': 'Content-Type: multipart/mixed; boundary="b1"\r\n\r\npr\xe9\ramble\r\n--b1\r\n' +
    'Content-Type: text/plain\r\n\r\nhello\r\n--b1--\r\n',
  'a long binary data line': `Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n${long}\r\nend\r\n`,
  'a long binary text line': `Content-Type: text/plain\r\nContent-Transfer-Encoding: Binary\r\n\r\n${long}\r\nend\r\n`,
  'a long line under a 7bit with a comment': `Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit (as sent)\r\n\r\n${long}\r\n`,
  // A value longer than a short string holds in place.
  'a long line under an 8bit with a long comment and blanks': `Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit (as sent by us)    \r\n\r\n${long}\r\n`,
  'a long delivery status line': 'Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.test\r\n\r\n' +
    `Final-Recipient: rfc822; bob@example.org\r\nAction: failed\r\nDiagnostic-Code: smtp; 550 ${'no such user '.repeat(100)}\r\n`,
  'a long Comments field of words': `Comments: ${'word '.repeat(250).trim()}\r\nContent-Type: text/plain\r\n\r\nhello\r\n`,
  'a delivery status line of a long word': 'Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.test\r\n\r\n' +
    `Final-Recipient: rfc822; bob@example.org\r\nDiagnostic-Code: smtp; 550 ${'n'.repeat(1100)}\r\n`,
  'a Received with a long word': `Received: from relay.example.test by mx.example.test id ${'r'.repeat(1100)};\r\n` +
    ' Sun, 3 Jan 2027 12:00:00 +0000\r\nContent-Type: text/plain\r\n\r\nhello\r\n',
};
// The shapes refused, with the field each names.
const refused = { 'a Received with a long word': 'Received', 'a delivery status line of a long word': 'Diagnostic-Code' };

// The shape carried `depth` levels down, each level a multipart of a text part and the message below.
const nested = (shape, depth) => depth === 0 ? shape : 'Content-Type: multipart/mixed; boundary="n' + depth + '"\r\n\r\n' +
  `--n${depth}\r\nContent-Type: text/plain\r\n\r\nlevel ${depth}\r\n--n${depth}\r\nContent-Type: message/rfc822\r\n\r\n` +
  `From: x@example.com\r\nSubject: in ${depth}\r\nMIME-Version: 1.0\r\n${nested(shape, depth - 1)}--n${depth}--\r\n`;
let rowId = 0;
const message = (body, id = `d${++rowId}`) => ({
  id, bytes: Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: t\r\nDate: Sun, 3 Jan 2027 10:00:00 +0000\r\n' +
    `Message-ID: <${id}@example.com>\r\nMIME-Version: 1.0\r\n${body}`, 'latin1'),
});

const lists = tempFolder();
const list = lists.write('list.txt', 'bob@example.org\r\n');
const renders = {
  RenderToMimeBytes: (m, e) => m.RenderToMimeBytes(e)?.toString('latin1') || null,
  RenderToMimeBd: (m, e) => {
    const bd = new quorvan.BinData();
    return m.RenderToMimeBd(e, bd) ? bd.GetBinary().toString('latin1') : null;
  },
  RenderToMime: (m, e) => m.RenderToMime(e),
  RenderToMimeSb: (m, e) => {
    const sb = new quorvan.StringBuilder();
    return m.RenderToMimeSb(e, sb) ? sb.GetAsString() : null;
  },
};
const sends = {
  SendEmail: (m, bytes) => m.SendEmail(emailOf(bytes)),
  SendBundle: (m, bytes) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(emailOf(bytes)));
    return m.SendBundle(bundle);
  },
  'RenderToMime, SendMimeToList': (m, bytes) => {
    const text = m.RenderToMime(emailOf(bytes));
    return text !== null && m.SendMimeToList('ann@example.com', list, text);
  },
};
const longestLine = (text) => Math.max(...text.split(/\r?\n/).map((line) => line.length));

const servers = {};
before(async () => {
  const eight = await startSmtpSink('plain');
  const seven = await startSmtpSink('plain', 'no8bitmime');
  const postfix = await startPostfix();
  const sunk = (sink) => (id) => {
    const name = sink.files().find((file) => sink.read(file).includes(`<${id}@example.com>`));
    return name ? sink.read(name).toString('latin1') : '';
  };
  servers['aiosmtpd'] = { peer: eight, arrived: sunk(eight) };
  servers['aiosmtpd without 8BITMIME'] = { peer: seven, arrived: sunk(seven) };
  servers['Postfix'] = { peer: postfix, arrived: (id) => postfix.arrived(`<${id}@example.com>`).replace(/\r?\n/g, '\r\n') };
});
after(async () => Promise.all(Object.values(servers).map(({ peer }) => peer.stop())));

test('an attached message at any depth goes into DATA as the message itself does, to aiosmtpd and Postfix, and Python reads it as loaded', () => {
  const rows = [];
  const cells = [];
  for (const [shape, body] of Object.entries(shapes)) {
    if (shape in refused) continue;
    for (let depth = 0; depth <= 3; depth++) {
      for (const [server, { peer, arrived }] of Object.entries(servers)) {
        for (const [path, send] of Object.entries(sends)) {
          const { id, bytes } = message(nested(body, depth));
          const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: peer.port, AutoGenMessageId: false });
          const where = `${shape} | depth ${depth} | ${server} | ${path}`;
          if (!send(mailman, bytes)) {
            rows.push(`${where} | ${mailman.SmtpFailReason}`);
            continue;
          }
          const data = arrived(id);
          if (longestLine(data) > 998 || data.includes('pr\xe9')) rows.push(`${where} | sent as it came`);
          cells.push({ where, sent: data, loaded: bytes.toString('latin1') });
        }
      }
    }
  }
  const texts = cells.flatMap(({ sent, loaded }) => [sent, loaded]);
  const read = readLeaves(texts);
  const fields = readFields(texts);
  // The servers add fields at the top: there only those that were loaded are compared.
  const sameFields = (sent, loaded) => {
    const names = new Set(loaded[0].map(([name]) => name));
    return JSON.stringify([sent[0].filter(([name]) => names.has(name)), ...sent.slice(1)]) === JSON.stringify(loaded);
  };
  cells.forEach(({ where }, i) => {
    if (JSON.stringify(read[2 * i]) !== JSON.stringify(read[2 * i + 1])) rows.push(`${where} | read otherwise`);
    else if (!sameFields(fields[2 * i], fields[2 * i + 1])) rows.push(`${where} | fields read otherwise`);
  });
  assert.deepEqual(rows, []);
  assert.equal(cells.length, (Object.keys(shapes).length - Object.keys(refused).length) * 4 * 3 * 3);
});

test('the renders give at every depth what SendEmail puts into DATA', () => {
  const { peer, arrived } = servers['aiosmtpd'];
  const rows = [];
  for (const [shape, body] of Object.entries(shapes)) {
    if (shape in refused) continue;
    for (let depth = 0; depth <= 3; depth++) {
      const { id, bytes } = message(nested(body, depth));
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: peer.port, AutoGenMessageId: false });
      succeeds(mailman, mailman.SendEmail(emailOf(bytes)));
      const data = arrived(id);
      for (const [render, give] of Object.entries(renders)) {
        const mime = give(mailman, emailOf(bytes));
        if (mime === null) rows.push(`${shape} | depth ${depth} | ${render} | null`);
        else if ((mime.endsWith('\r\n') ? mime : `${mime}\r\n`) !== data) rows.push(`${shape} | depth ${depth} | ${render} | differs`);
      }
    }
  }
  assert.deepEqual(rows, []);
});

// Refused before the send connects: the server's port has no listener, which a connection would report.
test('a header field that no fold brings within 998 characters, at any depth, is refused by every render and send before it connects, naming the field', async () => {
  const port = await closedPort();
  const rows = [];
  for (const [shape, field] of Object.entries(refused)) {
    for (let depth = 0; depth <= 3; depth++) {
      const { bytes } = message(nested(shapes[shape], depth));
      const paths = { ...renders, SendEmail: sends.SendEmail, SendBundle: sends.SendBundle };
      for (const [path, call] of Object.entries(paths)) {
        const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: port, AutoGenMessageId: false });
        const result = path in renders ? call(mailman, emailOf(bytes)) : call(mailman, bytes);
        const named = new RegExp(`field: ${field}[^]*over 998 characters`).test(mailman.LastErrorText);
        if (result || mailman.SmtpFailReason !== 'DataFailure' || !named) rows.push(`${shape} | depth ${depth} | ${path} | ${mailman.SmtpFailReason}`);
      }
    }
  }
  assert.deepEqual(rows, []);
});

// A signature over the attached message covers its body as it came: it is not re-encoded, and the sends
// refuse it before they connect, and the renders with them, as other signed bytes that DATA cannot carry.
test('a DKIM-signed attached message with a long line goes as it was signed or not at all', async () => {
  const port = await closedPort();
  const dkim = dkimpyKey();
  const rows = [];
  for (const shape of ['a long 7-bit body line', 'a long binary data line', 'a long delivery status line', 'a long Comments field of words']) {
    const signed = dkim.sign(`From: x@example.com\r\nSubject: signed\r\nMIME-Version: 1.0\r\n${shapes[shape]}`).toString('latin1');
    const { bytes } = message('Content-Type: multipart/mixed; boundary="n1"\r\n\r\n--n1\r\nContent-Type: message/rfc822\r\n\r\n' +
      `${signed}--n1--\r\n`);
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: port, AutoGenMessageId: false });
    if (mailman.SendEmail(emailOf(bytes)) || mailman.SmtpFailReason !== 'DataFailure' || !/longer than 998 bytes/.test(mailman.LastErrorText))
      rows.push(`${shape} | SendEmail | ${mailman.SmtpFailReason}`);
    const render = Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false });
    if (render.RenderToMimeBytes(emailOf(bytes)).length !== 0 || render.SmtpFailReason !== 'DataFailure')
      rows.push(`${shape} | RenderToMimeBytes | ${render.SmtpFailReason}`);
  }
  assert.deepEqual(rows, []);
});
