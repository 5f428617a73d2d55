'use strict';

// What DATA carries of a message attached at any depth, as of the message's own parts: a long line of a 7-bit
// text body goes quoted-printable, a preamble holding a CR alone is left out, and a header field that no fold
// brings within 998 characters is refused before the send connects. aiosmtpd (with and without 8BITMIME) and
// Postfix take what goes; Python's email reads it as it reads the message that was loaded.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { closedPort, quorvan, succeeds, tempFolder } = require('../support');
const { readLeaves } = require('../support/charset_mime');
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
  'a Received with a long word': `Received: from relay.example.test by mx.example.test id ${'r'.repeat(1100)};\r\n` +
    ' Sun, 3 Jan 2027 12:00:00 +0000\r\nContent-Type: text/plain\r\n\r\nhello\r\n',
};
const refused = 'a Received with a long word';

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
    if (shape === refused) continue;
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
  const read = readLeaves(cells.flatMap(({ sent, loaded }) => [sent, loaded]));
  cells.forEach(({ where }, i) => {
    if (JSON.stringify(read[2 * i]) !== JSON.stringify(read[2 * i + 1])) rows.push(`${where} | read otherwise`);
  });
  assert.deepEqual(rows, []);
  assert.equal(cells.length, 2 * 4 * 3 * 3);
});

test('the renders give at every depth what SendEmail puts into DATA', () => {
  const { peer, arrived } = servers['aiosmtpd'];
  const rows = [];
  for (const [shape, body] of Object.entries(shapes)) {
    if (shape === refused) continue;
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
  for (let depth = 0; depth <= 3; depth++) {
    const { bytes } = message(nested(shapes[refused], depth));
    const paths = { ...renders, SendEmail: sends.SendEmail, SendBundle: sends.SendBundle };
    for (const [path, call] of Object.entries(paths)) {
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: port, AutoGenMessageId: false });
      const result = path in renders ? call(mailman, emailOf(bytes)) : call(mailman, bytes);
      const named = /field: Received[^]*over 998 characters/.test(mailman.LastErrorText);
      if (result || mailman.SmtpFailReason !== 'DataFailure' || !named) rows.push(`depth ${depth} | ${path} | ${mailman.SmtpFailReason}`);
    }
  }
  assert.deepEqual(rows, []);
});

// A signature over the attached message covers its body as it came: it is not re-encoded, and the sends
// refuse it before they connect, and the renders with them, as other signed bytes that DATA cannot carry.
test('a DKIM-signed attached message with a long body line goes as it was signed or not at all', async () => {
  const port = await closedPort();
  const dkim = dkimpyKey();
  const signed = dkim.sign(`From: x@example.com\r\nSubject: signed\r\nMIME-Version: 1.0\r\n${shapes['a long 7-bit body line']}`).toString('latin1');
  const { bytes } = message('Content-Type: multipart/mixed; boundary="n1"\r\n\r\n--n1\r\nContent-Type: message/rfc822\r\n\r\n' +
    `${signed}--n1--\r\n`);
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: port, AutoGenMessageId: false });
  assert.equal(mailman.SendEmail(emailOf(bytes)), false);
  assert.equal(mailman.SmtpFailReason, 'DataFailure');
  assert.match(mailman.LastErrorText, /longer than 998 bytes/);
  const render = Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false });
  assert.equal(render.RenderToMimeBytes(emailOf(bytes)).length, 0);
  assert.equal(render.SmtpFailReason, 'DataFailure');
});
