'use strict';

// MIME given to the raw sends, 8-bit bytes among them, at Postfix with 8BITMIME and at Postfix with it
// discarded: the server that offers it is given the bytes as they came, the one that does not never sees a
// byte above 0x7F, and Python's email reads the same message from both. DATA carries no NUL: MIME that still
// holds one as it would go, to the server that offers 8BITMIME, fails before MAIL FROM.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { quorvan, python, runTask, succeeds, tempFolder, withQueueFolder } = require('../support');
const { startPostfix } = require('../support/postfix');

const servers = {};
before(async () => {
  servers.eightBit = await startPostfix();
  servers.sevenBit = await startPostfix('smtpd_discard_ehlo_keywords = 8bitmime');
});
after(async () => Promise.all(Object.values(servers).map((server) => server.stop())));

function client(server, settings = {}) {
  return Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20,
    AutoGenMessageId: false, ...settings });
}

// Each shape is a whole message; `id` makes it the one that the server's queue holds under that Message-ID.
const head = (id, subject = 'Report') => `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: ${subject}\r\n` +
  `Date: Fri, 1 Jan 2027 08:00:00 +0000\r\nMessage-ID: <${id}@example.com>\r\nMIME-Version: 1.0\r\n`;
const shapes = {
  '7bit label over 8-bit text': (id) => Buffer.from(`${head(id)}Content-Type: text/plain; charset=iso-8859-1\r\n` +
    'Content-Transfer-Encoding: 7bit\r\n\r\ncaf\xe9 cr\xe8me\r\n.dot\r\n', 'latin1'),
  'unlabelled 8-bit text': (id) => Buffer.from(`${head(id)}Content-Type: text/plain; charset=iso-8859-1\r\n\r\n` +
    'na\xefve\r\n', 'latin1'),
  '8bit label': (id) => Buffer.from(`${head(id)}Content-Type: text/plain; charset=utf-8\r\n` +
    'Content-Transfer-Encoding: 8bit\r\n\r\nGr\u00fc\u00dfe aus K\u00f6ln\r\n', 'utf8'),
  '8-bit header field under us-ascii': (id) => Buffer.from(`${head(id, 'Caf\u00e9 \u00e0 K\u00f6ln')}` +
    'Content-Type: text/plain; charset=us-ascii\r\n\r\nplain\r\n', 'utf8'),
  'multipart, 8-bit data under 7bit': (id) => Buffer.from(`${head(id)}Content-Type: multipart/mixed; boundary=b\r\n\r\n` +
    '--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 7bit\r\n\r\n\xe9t\xe9\r\n' +
    '--b\r\nContent-Type: application/octet-stream; name=d.bin\r\nContent-Disposition: attachment; filename=d.bin\r\n' +
    'Content-Transfer-Encoding: 7bit\r\n\r\n\x01\xfe\xff\x80z\r\n--b--\r\n', 'latin1'),
  'attached message of 8-bit text under 7bit': (id) => Buffer.from(`${head(id)}Content-Type: multipart/mixed; boundary=b\r\n\r\n` +
    '--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n--b\r\nContent-Type: message/rfc822\r\nContent-Transfer-Encoding: 7bit\r\n\r\n' +
    'From: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n' +
    'caf\xe9\r\n--b--\r\n', 'latin1'),
  'UTF-8 field beside an encoded word under utf-8': (id) => Buffer.from(`${head(id, '=?utf-8?Q?Caf=C3=A9?= caf\u00e9')}` +
    'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nd\u00e9j\u00e0\r\n', 'utf8'),
  'UTF-8 field beside an encoded word under us-ascii': (id) => Buffer.from(`${head(id, 'caf\u00e9 =?utf-8?Q?x?=')}` +
    'Content-Type: text/plain; charset=us-ascii\r\n\r\nplain\r\n', 'utf8'),
  // Received text that names no type: read as Latin-1, it goes back in those bytes under the label it is given.
  'no Content-Type, 8-bit text': (id) => Buffer.from(`${head(id)}\r\ncaf\xe9 cr\xe8me\r\n`, 'latin1'),
  'attached message of 8-bit text under no Content-Type': (id) => Buffer.from(`${head(id)}Content-Type: multipart/mixed; boundary=b\r\n\r\n` +
    '--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n' +
    'From: carl@example.org\r\nSubject: inner\r\n\r\nplain caf\xe9\r\n--b--\r\n', 'latin1'),
  'NUL in 7-bit text': (id) => Buffer.from(`${head(id)}Content-Type: text/plain; charset=us-ascii\r\n\r\na\0b\r\n`),
  'plain 7-bit': (id) => Buffer.from(`${head(id)}Content-Type: text/plain; charset=us-ascii\r\n\r\nplain text\r\n`),
};

const list = tempFolder().write('list.txt', 'bob@example.org\r\n');
const bd = (bytes) => {
  const data = new quorvan.BinData();
  succeeds(data, data.AppendBinary(bytes));
  return data;
};
const loaded = (bytes) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(bytes));
  return email;
};

// The settings folder that SendEmail with "SendQ" writes its queue files into.
// Every member that sends MIME given to it: each sends `bytes` and gives the MIME that it handed on, which a
// server with 8BITMIME is given unchanged. A string carries its text as UTF-8, but for the body of each part
// whose label names another charset (here iso-8859-1), which goes in that charset.
const stringSent = (text) => {
  const pieces = [];
  let at = 0;
  for (const label of text.matchAll(/charset=iso-8859-1\r\n(?:[^\r\n]+\r\n)*\r\n/g)) {
    const bodyAt = label.index + label[0].length;
    const bodyEnd = text.indexOf('\r\n--b', bodyAt) < 0 ? text.length : text.indexOf('\r\n--b', bodyAt);
    pieces.push(Buffer.from(text.slice(at, bodyAt), 'utf8'), Buffer.from(text.slice(bodyAt, bodyEnd), 'latin1'));
    at = bodyEnd;
  }
  return Buffer.concat([...pieces, Buffer.from(text.slice(at), 'utf8')]);
};
const from = 'ann@example.com';
const to = 'bob@example.org';
const members = {
  SendMime: async (m, bytes) => [m.SendMime(from, to, bytes.toString('latin1')), stringSent(bytes.toString('latin1'))],
  SendMimeBytes: async (m, bytes) => [m.SendMimeBytes(from, to, bytes), bytes],
  SendMimeBd: async (m, bytes) => [m.SendMimeBd(from, to, bd(bytes)), bytes],
  SendMimeBytesAsync: async (m, bytes) => {
    const task = m.SendMimeBytesAsync(from, to, bytes);
    await runTask(task);
    return [task.GetResultBool(), bytes];
  },
  SendMimeBdAsync: async (m, bytes) => {
    const task = m.SendMimeBdAsync(from, to, bd(bytes));
    await runTask(task);
    return [task.GetResultBool(), bytes];
  },
  SendMimeToList: async (m, bytes) => [m.SendMimeToList(from, list, bytes.toString('latin1')),
    stringSent(bytes.toString('latin1'))],
  'GetMimeBinary, SendMimeBytes': async (m, bytes) => {
    const mime = loaded(bytes).GetMimeBinary();
    return [m.SendMimeBytes(from, to, mime), Buffer.from(mime)];
  },
  'RenderToMimeBd, SendMimeBd': async (m, bytes) => {
    const rendered = new quorvan.BinData();
    succeeds(m, m.RenderToMimeBd(loaded(bytes), rendered));
    return [m.SendMimeBd(from, to, rendered), Buffer.from(rendered.GetBinary())];
  },
  // The e-mail sends, which write the message themselves, keep the same promise.
  SendEmail: async (m, bytes) => {
    const rendered = Buffer.from(client({ port: 0 }).RenderToMimeBytes(loaded(bytes)));
    return [m.SendEmail(loaded(bytes)), rendered];
  },
  SendEmailAsync: async (m, bytes) => {
    const rendered = Buffer.from(client({ port: 0 }).RenderToMimeBytes(loaded(bytes)));
    const task = m.SendEmailAsync(loaded(bytes));
    await runTask(task);
    return [task.GetResultBool(), rendered];
  },
  SendBundleAsync: async (m, bytes) => {
    const rendered = Buffer.from(client({ port: 0 }).RenderToMimeBytes(loaded(bytes)));
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(loaded(bytes)));
    const task = m.SendBundleAsync(bundle);
    await runTask(task);
    return [task.GetResultBool(), rendered];
  },
  SendBundle: async (m, bytes) => {
    const rendered = Buffer.from(client({ port: 0 }).RenderToMimeBytes(loaded(bytes)));
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(loaded(bytes)));
    return [m.SendBundle(bundle), rendered];
  },
  'SendQ file, SendMimeBytes': async (m, bytes) => withQueueFolder((queue) => {
    const writer = client({ port: m.SmtpPort }, { UncommonOptions: 'SendQ' });
    succeeds(writer, writer.SendEmail(loaded(bytes)));
    const file = fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
    return [m.SendMimeBytes('', '', file), Buffer.from(client({ port: 0 }).RenderToMimeBytes(loaded(bytes)))];
  }),
};

// The members that take the message as a string, which carries the Latin-1 bytes' text.
const takesText = new Set(['SendMime', 'SendMimeToList']);

// What Python's email reads of each message, its line ends as Postfix stores them: the subject (raw 8-bit text read as UTF-8, as RFC 6532 has it), and
// each leaf's type with its text, or its bytes when it is no text. Text that its charset does not read (8-bit
// bytes under none) is read as UTF-8, else as windows-1252, as a reader that has to guess reads it.
function asPython(messages) {
  return python(`
import base64, email, email.policy
def leaf(p):
    if p.get_content_maintype() == 'text':
        raw = p.get_payload(decode=True)
        for charset in (p.get_content_charset() or 'ascii', 'utf-8', 'cp1252', 'latin-1'):
            try:
                return [p.get_content_type(), raw.decode(charset)]
            except (LookupError, UnicodeDecodeError):
                pass
    return [p.get_content_type(), base64.b64encode(p.get_payload(decode=True)).decode()]
out = []
for m in data:
    msg = email.message_from_bytes(base64.b64decode(m).replace(b'\\r\\n', b'\\n'), policy=email.policy.default)
    subject = str(msg['Subject']).encode('utf-8', 'surrogateescape').decode('utf-8')
    out.append([subject] + [leaf(p) for p in msg.walk() if not p.is_multipart()])
print(json.dumps(out))`, messages.map((bytes) => bytes.toString('base64')));
}

test('every raw send gives a server with 8BITMIME the bytes as they came and one without it only 7-bit bytes that read the same', async () => {
  const sent = [];
  for (const [serverName, server] of Object.entries(servers)) {
    for (const [member, send] of Object.entries(members)) {
      for (const [shape, make] of Object.entries(shapes)) {
        const id = `r${sent.length}`;
        const mailman = client(server);
        const [ok, handed] = await send(mailman, make(id));
        if (serverName === 'eightBit' && handed.includes(0)) {
          assert.equal(ok, false, `${member}, ${shape}`);
          assert.equal(mailman.SmtpFailReason, 'DataFailure');
          assert.doesNotMatch(mailman.SmtpSessionLog, /MAIL FROM/);
          mailman.CloseSmtpConnection();
          continue;
        }
        assert.ok(ok, `${member}, ${shape}, ${serverName}\n${mailman.LastErrorText}`);
        const declared = /MAIL FROM:<[^>]*> BODY=8BITMIME/.test(mailman.SmtpSessionLog);
        // Postfix serves a bounded number of sessions at once.
        mailman.CloseSmtpConnection();
        sent.push({ row: `${member}, ${shape}, ${serverName}`, id, serverName, handed, declared,
          original: takesText.has(member) ? handed : make(id) });
      }
    }
  }
  // Postfix's queue, read once all have arrived: each message by its Message-ID, without Postfix's Received
  // field, its lines ended by LF as Postfix stores them.
  const stored = new Map();
  for (const server of Object.values(servers)) {
    for (const entry of server.held()) {
      const content = server.content(entry.queue_id).replace(/^Received:.*\n(?:[ \t].*\n)*/, '');
      stored.set(/^Message-ID: <([^@]+)@/im.exec(content)[1], Buffer.from(content, 'latin1'));
    }
  }
  const arrived = sent.map(({ id }) => stored.get(id));
  const readHanded = asPython(sent.map(({ handed }) => handed));
  const readArrived = asPython(arrived.map((bytes) => bytes ?? Buffer.alloc(0)));
  // Whatever wrote it, text arrives as Python reads it in the message handed over.
  const readOriginal = asPython(sent.map(({ original }) => original));
  const isTextShape = (row) => !/data|NUL/.test(row);
  const rows = sent.map(({ row, serverName, handed, declared }, index) => {
    const bytes = arrived[index];
    const eightBitHanded = handed.some((byte) => byte > 0x7f);
    return [row, serverName === 'eightBit' ? declared === eightBitHanded : !declared,
      serverName === 'eightBit' ? bytes?.equals(Buffer.from(handed.toString('latin1').replaceAll('\r\n', '\n'), 'latin1'))
        : bytes?.every((byte) => byte > 0 && byte < 0x80),
      JSON.stringify(readArrived[index]) === JSON.stringify(readHanded[index]),
      !isTextShape(row) || JSON.stringify(readArrived[index]) === JSON.stringify(readOriginal[index])];
  });
  assert.deepEqual(rows.filter(([, ...checks]) => checks.some((check) => check !== true)), []);
  // The 8-bit shapes did carry 8-bit bytes to be converted.
  assert.ok(sent.filter(({ row }) => row.includes('7bit label over')).every(({ handed }) => handed.some((b) => b > 0x7f)));
});

test('QuickSend writes text set beyond ASCII in 7 bits for either server', () => {
  for (const server of Object.values(servers)) {
    const mailman = client(server);
    succeeds(mailman, mailman.QuickSend('ann@example.com', 'bob@example.org', 'Gr\u00fc\u00dfe', 'caf\u00e9', '127.0.0.1'));
    assert.doesNotMatch(mailman.SmtpSessionLog, /BODY=8BITMIME/);
  }
});

test('8-bit MIME that cannot be read as a message fails before MAIL FROM at a server without 8BITMIME, and goes as it is with it', () => {
  // Messages carried inside one another deeper than a message can be checked or written.
  let nested = 'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 7bit\r\n\r\ncaf\xe9\r\n';
  for (let depth = 0; depth < 60; depth++) {
    nested = `Content-Type: multipart/mixed; boundary=b${depth}\r\n\r\n--b${depth}\r\nContent-Type: message/rfc822\r\n\r\n` +
      `Subject: ${depth}\r\n${nested}\r\n--b${depth}--\r\n`;
  }
  const bytes = Buffer.from(`${head('deep')}${nested}`, 'latin1');
  const refused = client(servers.sevenBit);
  assert.equal(refused.SendMimeBytes(from, to, bytes), false);
  assert.equal(refused.SmtpFailReason, 'DataFailure');
  assert.match(refused.LastErrorText, /does not offer 8BITMIME/);
  assert.doesNotMatch(refused.SmtpSessionLog, /MAIL FROM/);
  const taken = client(servers.eightBit);
  succeeds(taken, taken.SendMimeBytes(from, to, bytes));
  assert.match(taken.SmtpSessionLog, /BODY=8BITMIME/);
});

// A received 8bit HTML part goes as 8bit plain text does: to the server without 8BITMIME in a 7-bit encoding,
// its bytes under the label that came, at the top and in a multipart; the other server is given it as it came.
test('8bit HTML under any label is sent to either server with its label and bytes, in 7 bits where 8BITMIME is not offered', async () => {
  const html = (label) => `Content-Type: text/html; charset=${label}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n` +
    '<p>\xd0\xd2\xc9 caf\xe9</p>\r\n';
  const shapes = [
    ...['koi8-r', 'iso-8859-1', 'unknown-8bit', 'us-ascii', 'utf-8'].map((label) => [`${label} in a multipart`, (id) =>
      `${head(id)}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n` +
      `x\r\n--b\r\n${html(label)}--b--\r\n`]),
    ...['us-ascii', 'koi8-r', 'unknown-8bit'].map((label) => [`${label} at the top`, (id) => `${head(id)}${html(label)}`]),
    // Plain text beside it, as it always went.
    ['plain koi8-r in a multipart', (id) => `${head(id)}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n` +
      'Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xd0\xd2\xc9\r\n--b--\r\n'],
  ];
  const sends = {
    SendEmail: (m, email) => m.SendEmail(email),
    SendBundle: (m, email) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(email));
      return m.SendBundle(bundle);
    },
  };
  const sent = [];
  for (const [serverName, server] of Object.entries(servers)) {
    for (const [member, send] of Object.entries(sends)) {
      for (const [shape, make] of shapes) {
        const id = `h${sent.length}`;
        const original = Buffer.from(make(id), 'latin1');
        const mailman = client(server);
        assert.ok(send(mailman, loaded(original)), `${member}, ${shape}, ${serverName}\n${mailman.LastErrorText}`);
        mailman.CloseSmtpConnection();
        sent.push({ row: `${member}, ${shape}, ${serverName}`, id, serverName, original });
      }
    }
  }
  const stored = new Map();
  for (const server of Object.values(servers)) {
    for (const entry of server.held()) {
      const content = server.content(entry.queue_id);
      const id = /^Message-ID: <([^@]+)@/im.exec(content)[1];
      if (id.startsWith('h')) stored.set(id, Buffer.from(content, 'latin1'));
    }
  }
  // Python's email gives each leaf's label and decoded bytes, its line ends as LF.
  const leaves = (messages) => python(`
import base64, email
out = []
for m in data:
    msg = email.message_from_bytes(base64.b64decode(m).replace(b'\\r\\n', b'\\n'))
    out.append([[p.get_content_type(), p.get_content_charset(), p.get_payload(decode=True).replace(b'\\r\\n', b'\\n').rstrip(b'\\n').hex()]
                for p in msg.walk() if not p.is_multipart()])
print(json.dumps(out))`, messages.map((bytes) => (bytes ?? Buffer.alloc(0)).toString('base64')));
  const arrived = sent.map(({ id }) => stored.get(id));
  const readArrived = leaves(arrived);
  const readOriginal = leaves(sent.map(({ original }) => original));
  const wrong = sent.flatMap(({ row, serverName }, i) => {
    const sevenBit = serverName === 'sevenBit';
    const ok = arrived[i] && (!sevenBit || arrived[i].every((byte) => byte > 0 && byte < 0x80)) &&
      JSON.stringify(readArrived[i]) === JSON.stringify(readOriginal[i]);
    return ok ? [] : [`${row}: ${JSON.stringify(readArrived[i])}, not ${JSON.stringify(readOriginal[i])}`];
  });
  assert.deepEqual(wrong, []);
});
