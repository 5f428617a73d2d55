'use strict';
// Loading e-mails from mbox, EML, MIME and XML without a server, and the passwords and keys given as objects.
// The mbox files are written by Python's mailbox module, which escapes "From " in bodies as mbox readers
// expect.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, fails, python, succeeds, tempFolder } = require('../support');
const { emailOf, mimeOf } = require('../support/loaders');
const { startSmtpSink } = require('../support/smtp_sink');

const subjects = (bundle) => Array.from({ length: bundle.MessageCount }, (_, i) => bundle.GetEmail(i).Subject);

function pythonMbox(file, messages) {
  execFileSync('/usr/bin/python3', ['-c', `
import json, mailbox, sys, email
box = mailbox.mbox(sys.argv[1])
for text in json.loads(sys.argv[2]):
    box.add(email.message_from_string(text))
box.flush()
`, file, JSON.stringify(messages)]);
}

const message = (subject, body) => `From: ann@example.com\nTo: bob@example.org\nSubject: ${subject}\nDate: Tue, 01 Feb 2022 10:00:00 +0000\n\n${body}\n`;

test('LoadMbx reads every message of an mbox file that Python wrote, without the separator lines', () => {
  const folder = tempFolder();
  const file = folder.path('box.mbx');
  pythonMbox(file, [message('alpha', 'one'), message('beta', 'From the start\nsecond line'), message('gamma', 'three')]);
  const mailman = new quorvan.MailMan();
  const bundle = succeeds(mailman, mailman.LoadMbx(file));
  assert.deepEqual(subjects(bundle), ['alpha', 'beta', 'gamma']);
  for (let i = 0; i < 3; i++) assert.doesNotMatch(bundle.GetEmail(i).GetMime(), /^From [^:]*$/m);
  assert.equal(bundle.GetEmail(1).Body.trim(), '>From the start\r\nsecond line');

  mailman.Filter = 'subject like "*et*"';
  assert.deepEqual(subjects(succeeds(mailman, mailman.LoadMbx(file))), ['beta']);
});

test('LoadMbx keeps NUL bytes, keeps a first line that is no separator, and fails only on a read error', () => {
  const folder = tempFolder();
  const mailman = new quorvan.MailMan();
  const crlf = folder.write('crlf.mbx', 'Subject: first\r\n\r\nno separator\r\nFrom x@y Mon Jan 1 00:00:00 2024\r\nSubject: second\r\n\r\nA\0B\r\n');
  const bundle = succeeds(mailman, mailman.LoadMbx(crlf));
  assert.deepEqual(subjects(bundle), ['first', 'second']);
  assert.equal(bundle.GetEmail(1).Body, 'A\0B\r\n');
  const lf = folder.write('lf.mbx', 'From a\nSubject: one\n\nx\nFrom b\nSubject: two\n\ny');
  assert.deepEqual(subjects(succeeds(mailman, mailman.LoadMbx(lf))), ['one', 'two']);

  assert.equal(succeeds(mailman, mailman.LoadMbx(folder.path('absent.mbx'))).MessageCount, 0);
  fs.mkdirSync(folder.path('dir.mbx'));
  fails(mailman, mailman.LoadMbx(folder.path('dir.mbx')));
});

// The blank line before each "From " line, and at the end of the file, parts the messages and belongs to
// neither: every body is the one Python's mailbox reads, its own blank lines kept.
test('LoadMbx gives each message the body that Python\'s mailbox reads, without the blank line that parts them', () => {
  const folder = tempFolder();
  const head = (subject) => `From: ann@example.com\nSubject: ${subject}\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n`;
  const written = folder.path('python.mbx');
  pythonMbox(written, [head('one') + 'plain\n', head('two') + 'ends blank\n\n', head('three') + 'last\n']);
  const rows = [
    ['written by Python', written],
    ['LF, a blank line before each separator and at the end', folder.write('lf.mbx',
      `From a Sat Jan  2 10:00:00 2027\n${head('one')}café ž\n\nFrom b Sat Jan  2 10:00:00 2027\n${head('two')}y\n\n\nFrom c\n${head('three')}z\n\n`)],
    ['CRLF, no blank lines at all', folder.write('crlf.mbx',
      `From a\r\n${head('one')}x\r\nFrom b\r\n${head('two')}y\r\n`.replace(/(?<!\r)\n/g, '\r\n'))],
    ['a message of a header alone', folder.write('header.mbx', `From a\n${head('one').slice(0, -1)}\n\nFrom b\n${head('two')}y\n`)],
  ];
  const expected = JSON.parse(execFileSync('/usr/bin/python3', ['-c', `
import json, mailbox, sys
print(json.dumps([[m.get_payload(decode=True).replace(b'\\r\\n', b'\\n').hex() for m in mailbox.mbox(f)] for f in sys.argv[1:]]))`,
  ...rows.map(([, file]) => file)], { encoding: 'utf8' }));
  const mailman = new quorvan.MailMan();
  const wrong = [];
  rows.forEach(([name, file], i) => {
    const bundle = succeeds(mailman, mailman.LoadMbx(file));
    const bodies = Array.from({ length: bundle.MessageCount }, (_, n) => {
      const mime = bundle.GetEmail(n).GetMimeBinary();
      const at = mime.indexOf('\r\n\r\n');
      return at < 0 ? '' : Buffer.from(mime.subarray(at + 4).toString('latin1').replace(/\r\n/g, '\n'), 'latin1').toString('hex');
    });
    if (JSON.stringify(bodies) !== JSON.stringify(expected[i])) wrong.push(`${name}: ${bodies} where Python reads ${expected[i]}`);
  });
  assert.deepEqual(wrong, []);
});

// A NUL is a byte of its message, as Python's mailbox reads it: a UTF-16 body and a binary attachment hold
// them, and a NUL before "From " starts no message.
test('LoadMbx keeps the NUL bytes of a message, as Python\'s mailbox reads them', () => {
  const folder = tempFolder();
  const wide = Buffer.from('h\u00e9 w\u00f6rld \u20ac', 'utf16le');
  const binary = Buffer.from([0, 1, 0, 0xff, 0x20, 0]);
  const boxes = [
    ['a UTF-16 body', Buffer.concat([Buffer.from('From a\nSubject: wide\nMIME-Version: 1.0\n' +
      'Content-Type: text/plain; charset=utf-16le\nContent-Transfer-Encoding: 8bit\n\n'), wide, Buffer.from('\n')])],
    ['a binary attachment', Buffer.concat([Buffer.from('From a\nSubject: bin\nMIME-Version: 1.0\n' +
      'Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nsee\n--b\n' +
      'Content-Type: application/octet-stream; name=x.bin\nContent-Disposition: attachment; filename=x.bin\n' +
      'Content-Transfer-Encoding: binary\n\n'), binary, Buffer.from('\n--b--\n')])],
    ['a NUL in a text body, and before "From "', Buffer.from('From a\nSubject: one\n\nA\0B\n\0From b\nC\n\nFrom c\nSubject: two\n\nD\n')],
  ].map(([name, bytes], i) => [name, folder.write(`nul${i}.mbx`, bytes)]);
  // Each message: its subject and the decoded bytes of each leaf, in hex, line ends as LF.
  const lf = (hex) => Buffer.from(Buffer.from(hex, 'hex').toString('latin1').replace(/\r\n/g, '\n'), 'latin1').toString('hex');
  const expected = JSON.parse(execFileSync('/usr/bin/python3', ['-c', `
import json, mailbox, sys
print(json.dumps([[[m['Subject'], [p.get_payload(decode=True).hex() for p in m.walk() if not p.is_multipart()]]
                   for m in mailbox.mbox(f)] for f in sys.argv[1:]]))`, ...boxes.map(([, file]) => file)], { encoding: 'utf8' }));
  const mailman = new quorvan.MailMan();
  const got = boxes.map(([name, file]) => {
    const bundle = succeeds(mailman, mailman.LoadMbx(file));
    return [name, Array.from({ length: bundle.MessageCount }, (_, n) => {
      const email = bundle.GetEmail(n);
      const leaves = email.NumAttachments > 0
        ? [Buffer.from(email.GetPlainTextBody()), ...Array.from({ length: email.NumAttachments }, (_, k) => Buffer.from(email.GetAttachmentData(k)))]
        // The wide body ends in the LF that the box put after it, one byte, which no text getter reads as
        // UTF-16: its bytes are those that the e-mail writes.
        : [email.Subject === 'wide' ? Buffer.from(mimeOf(email.GetMimeBinary()).GetBodyBinary()) : Buffer.from(email.Body, 'latin1')];
      return [email.Subject, leaves.map((leaf) => lf(leaf.toString('hex')))];
    })];
  });
  const want = boxes.map(([name], i) => [name, expected[i].map(([subject, leaves]) => [subject, leaves.map(lf)])]);
  assert.deepEqual(got, want);
});

// Data that is no lines keeps its bytes, LF alone included, in every loader as in Python's mailbox and email:
// a binary or 8bit body that is no text, and text in UTF-16 or UTF-32, by its label or its byte-order mark.
// Each message of the mbox is one such part; the bundle then goes to aiosmtpd, which takes all of them, and
// Python's email reads each part back as it came.
test('binary bodies and UTF-16 or UTF-32 text keep their line-end bytes through every loader, LoadMbx and SendBundle', async () => {
  const folder = tempFolder();
  const part = (subject, type, encoding, body) => Buffer.concat([Buffer.from(`From: ann@example.com\nTo: bob@example.org\n` +
    `Subject: ${subject}\nMIME-Version: 1.0\nContent-Type: ${type}\nContent-Disposition: attachment; filename=a.bin\n` +
    `Content-Transfer-Encoding: ${encoding}\n\n`), body]);
  const wide = (text, codec) => Buffer.from(text, codec);
  const messages = [
    part('binary', 'application/octet-stream', 'binary', Buffer.from([1, 0, 2, 10, 3, 0, 10, 4])),
    part('8bit data', 'image/png', '8bit', Buffer.from([1, 0x85, 2, 10, 3, 13, 4])),
    part('utf-16 labelled', 'text/plain; charset=utf-16', 'binary', wide('\ufeffA\nB\n', 'utf16le')),
    part('utf-16 by its mark', 'text/plain', '8bit', Buffer.concat([Buffer.from([0xfe, 0xff]), wide('A\nB\n', 'utf16le').swap16()])),
    part('utf-32', 'text/plain; charset=utf-32le', '8bit', Buffer.from([0x41, 0, 0, 0, 10, 0, 0, 0, 0x42, 0, 0, 0])),
  ];
  const separator = 'From ann@example.com Sat Jan  2 10:00:00 2027\n';
  const box = folder.write('parts.mbx', Buffer.concat(messages.flatMap((m) => [Buffer.from(separator), m, Buffer.from('\n')])));
  const emls = messages.map((m, i) => folder.write(`m${i}.eml`, m));
  // What Python reads of the mbox, and of each message alone: the line end that ends a message in the box is
  // its last line's.
  const [inBox, alone] = python(`
import email, mailbox
read = lambda m: [m['Subject'], m.get_payload(decode=True).hex()]
print(json.dumps([[read(m) for m in mailbox.mbox(data[0])], [read(email.message_from_bytes(open(f, 'rb').read())) for f in data[1]]]))`,
  [box, emls]);
  assert.deepEqual(inBox.map(([subject]) => subject), ['binary', '8bit data', 'utf-16 labelled', 'utf-16 by its mark', 'utf-32']);

  const mailman = new quorvan.MailMan();
  const bundle = succeeds(mailman, mailman.LoadMbx(box));
  const hex = (bytes) => Buffer.from(bytes).toString('hex');
  const loaders = {
    'MailMan.LoadMbx': (i) => hex(bundle.GetEmail(i).GetAttachmentData(0)),
    'MailMan.LoadEml': (i) => hex(succeeds(mailman, mailman.LoadEml(emls[i])).GetAttachmentData(0)),
    'Email.SetFromMimeBytes': (i) => hex(emailOf(messages[i]).GetAttachmentData(0)),
    'Email.LoadEml': (i) => {
      const email = new quorvan.Email();
      succeeds(email, email.LoadEml(emls[i]));
      return hex(email.GetAttachmentData(0));
    },
    'Mime.LoadMimeBytes': (i) => hex(mimeOf(messages[i]).GetBodyBinary()),
    'Mime.LoadMimeFile': (i) => {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMimeFile(emls[i]));
      return hex(mime.GetBodyBinary());
    },
  };
  const wrong = [];
  assert.equal(bundle.MessageCount, messages.length);
  for (const [name, read] of Object.entries(loaders)) {
    (name === 'MailMan.LoadMbx' ? inBox : alone).forEach(([subject, bytes], i) => {
      const got = read(i);
      if (got !== bytes) wrong.push(`${name}, ${subject}: ${got} where Python reads ${bytes}`);
    });
  }
  assert.deepEqual(wrong, []);
  assert.equal(emailOf(messages[2]).GetAttachmentString(0, 'utf-16'), 'A\nB\n');
  // So do they in a message that a message of LF lines carries.
  const carrying = (inner) => Buffer.concat([Buffer.from('From: ann@example.com\nMIME-Version: 1.0\n' +
    'Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nsee\n--b\n' +
    'Content-Type: message/rfc822\n\n'), inner, Buffer.from('\n--b--\n')]);
  const carried = python(`
import email
print(json.dumps([email.message_from_bytes(bytes.fromhex(h)).get_payload()[1].get_payload()[0].get_payload(decode=True).hex() for h in data]))`,
  messages.map((m) => carrying(m).toString('hex')));
  assert.deepEqual(messages.map((m) => hex(mimeOf(mimeOf(carrying(m)).GetPart(1).GetBodyBinary()).GetBodyBinary())), carried);

  const sink = await startSmtpSink('plain');
  try {
    Object.assign(mailman, { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
    // Each went as every loader reads a message that is one attachment: a part of a multipart/mixed.
    succeeds(mailman, mailman.SendBundle(bundle));
    const received = sink.files().map((name) => sink.read(name).toString('latin1'));
    const arrived = python(`
import email
leaf = lambda m: [p for p in m.walk() if not p.is_multipart()][-1]
print(json.dumps(sorted([[m['Subject'], leaf(m).get_payload(decode=True).hex()] for m in (email.message_from_bytes(t.encode('latin1')) for t in data)])))`, received);
    assert.deepEqual(arrived, [...inBox].sort());
  } finally {
    await sink.stop();
  }
});

// Text in UTF-16 inside a message that a message carries keeps its bytes through every writer and the send,
// whether an attachment's label or only a byte-order mark says what it is: an 0A byte of it is no line end.
test('UTF-16 text in a carried multipart keeps its bytes through GetMimeBinary, SaveEml, RenderToMimeBytes and the sends', async () => {
  const folder = tempFolder();
  const wide = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('a\nb\r\nc', 'utf16le')]);
  const shapes = [
    ['labelled, an attachment', 'text/plain; charset=utf-16', 'Content-Disposition: attachment; filename="w.txt"\n'],
    ['by its mark, an attachment', 'text/plain', 'Content-Disposition: attachment; filename="w.txt"\n'],
    ['by its mark, inline', 'text/plain', ''],
  ];
  const inputs = shapes.flatMap(([shape, type, disposition]) => ['\r\n', '\n'].map((eol) => {
    const lines = (text) => Buffer.from(text.replace(/\n/g, eol));
    const subject = `${shape}, ${eol === '\n' ? 'LF' : 'CRLF'}`;
    return [subject, Buffer.concat([lines(`From: ann@example.com\nTo: bob@example.org\nSubject: ${subject}\nMIME-Version: 1.0\n` +
      'Content-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: message/rfc822\n\n' +
      'From: ann@example.com\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary="i"\n\n--i\nContent-Type: text/plain\n\nhi\n' +
      `--i\nContent-Type: ${type}\nContent-Transfer-Encoding: 8bit\n${disposition}\n`), wide, lines('\n--i--\n\n--b--\n')])];
  }));
  // And the only body of a message, labelled UTF-16BE with no mark.
  inputs.push(['labelled utf-16be, no mark, the only body', Buffer.concat([Buffer.from('From: ann@example.com\r\n' +
    'To: bob@example.org\r\nSubject: labelled utf-16be, no mark, the only body\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: text/plain; charset=utf-16be\r\nContent-Transfer-Encoding: 8bit\r\n' +
    'Content-Disposition: attachment; filename="w.txt"\r\n\r\n'), Buffer.from([0, 0x61, 0, 0x0a, 0, 0x62])])]);
  // Python's reading of the wide part, the last leaf at any depth, from the bytes given and from each writing,
  // with the message's subject.
  const widePart = (messages) => python(`
import email
def wide(m):
    return [m['Subject'], [p for p in m.walk() if not p.is_multipart()][-1].get_payload(decode=True).hex()]
print(json.dumps([wide(email.message_from_bytes(bytes.fromhex(h))) for h in data]))`, messages.map((m) => m.toString('hex')));
  const expected = widePart(inputs.map(([, bytes]) => bytes));
  assert.deepEqual(expected.slice(0, -1).map(([, hex]) => hex), inputs.slice(0, -1).map(() => wide.toString('hex')));
  const mailman = new quorvan.MailMan();
  const writers = {
    GetMimeBinary: (email) => Buffer.from(email.GetMimeBinary()),
    SaveEml: (email) => {
      const file = folder.path('saved.eml');
      succeeds(email, email.SaveEml(file));
      return fs.readFileSync(file);
    },
    RenderToMimeBytes: (email) => Buffer.from(succeeds(mailman, mailman.RenderToMimeBytes(email))),
  };
  const wrong = [];
  for (const [name, write] of Object.entries(writers)) {
    widePart(inputs.map(([, bytes]) => write(emailOf(bytes)))).forEach(([, got], i) => {
      if (got !== expected[i][1]) wrong.push(`${name}, ${inputs[i][0]}: ${got}`);
    });
  }
  const sink = await startSmtpSink('plain');
  try {
    Object.assign(mailman, { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
    for (const [subject, bytes] of inputs) {
      if (!mailman.SendEmail(emailOf(bytes))) wrong.push(`SendEmail, ${subject}: refused`);
      const rendered = mailman.RenderToMimeBytes(emailOf(bytes));
      if (!mailman.SendMimeBytes('ann@example.com', 'bob@example.org', rendered)) wrong.push(`SendMimeBytes, ${subject}: refused`);
    }
    const received = sink.files().map((name) => sink.read(name));
    const given = new Map(expected);
    for (const [subject, got] of widePart(received)) {
      if (got !== given.get(subject)) wrong.push(`sent, ${subject}: ${got}`);
    }
    assert.equal(received.length + wrong.filter((w) => w.endsWith('refused')).length, 2 * inputs.length);
  } finally {
    await sink.stop();
  }
  assert.deepEqual(wrong, []);
});

// An mbox separator follows a LF, as Python's mailbox reads it: a CR alone is a byte of the message, a binary
// body's among them, and a file of CR line ends is one message.
test('LoadMbx starts no message at "From " after a lone CR, as Python\'s mailbox reads it', () => {
  const folder = tempFolder();
  const binary = 'AB\rFrom evil\rCD';
  const head = (subject) => `From: ann@example.com\nSubject: ${subject}\nMIME-Version: 1.0\n` +
    'Content-Type: application/octet-stream\nContent-Disposition: attachment; filename=a.bin\nContent-Transfer-Encoding: binary\n\n';
  const separator = 'From ann@example.com Sat Jan  2 10:00:00 2027\n';
  const box = (eol, blank) => Buffer.from(`${separator}${head('one')}`.replace(/\n/g, eol) + binary +
    `\n${blank}${separator}Subject: two\n\nsecond\n${blank}`.replace(/\n/g, eol), 'latin1');
  const boxes = [
    ['LF lines, a lone CR before "From " in a binary body', box('\n', '\n')],
    ['CR LF lines and no blank lines, the same body', box('\r\n', '')],
    ['CR line ends only', Buffer.from(`${separator}Subject: one\n\none\n\n${separator}Subject: two\n\ntwo\n\n`.replace(/\n/g, '\r'))],
  ].map(([name, bytes], i) => [name, folder.write(`cr${i}.mbx`, bytes)]);
  const expected = python(`
import mailbox
print(json.dumps([[m.get_payload(decode=True).hex() if m.get_content_type() == 'application/octet-stream' else None
                   for m in mailbox.mbox(f)] for f in data]))`, boxes.map(([, file]) => file));
  const mailman = new quorvan.MailMan();
  const got = boxes.map(([, file]) => {
    const bundle = succeeds(mailman, mailman.LoadMbx(file));
    return Array.from({ length: bundle.MessageCount }, (_, n) => {
      const email = bundle.GetEmail(n);
      return email.NumAttachments > 0 ? Buffer.from(email.GetAttachmentData(0)).toString('hex') : null;
    });
  });
  assert.deepEqual(boxes.map(([name], i) => [name, got[i]]), boxes.map(([name], i) => [name, expected[i]]));
});

// Messages inside one another, each a multipart/mixed with a text part and the next message.
function nested(levels) {
  let text = 'Subject: level 0\n\ninnermost\n';
  for (let level = 1; level <= levels; level++) {
    text = `Subject: level ${level}\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b${level}\n\n` +
      `--b${level}\nContent-Type: text/plain\n\ntext ${level}\n--b${level}\nContent-Type: message/rfc822\n\n${text}\n--b${level}--\n`;
  }
  return `From: ann@example.com\nTo: bob@example.org\n${text}`;
}

// Python's mailbox writes both, and its email package reads both back; the one that cannot be made into an
// e-mail here is left out, and the call says so.
test('LoadMbx of a box holding a message nested past the limit gives the others with LastMethodSuccess false', () => {
  const folder = tempFolder();
  const file = folder.path('deep.mbx');
  pythonMbox(file, [message('before', 'one'), nested(34), message('after', 'three')]);
  const read = execFileSync('/usr/bin/python3', ['-c', `
import mailbox, sys
print(len(mailbox.mbox(sys.argv[1])))`, file], { encoding: 'utf8' });
  assert.equal(read.trim(), '3');

  const mailman = new quorvan.MailMan();
  const bundle = mailman.LoadMbx(file);
  assert.ok(bundle, mailman.LastErrorText);
  assert.deepEqual([subjects(bundle), mailman.LastMethodSuccess], [['before', 'after'], false]);
  assert.match(mailman.LastErrorText, /nested deeper than the limit[\s\S]*left out[\s\S]*messagePosition: 2/);

  // One level less is a message like the others.
  pythonMbox(folder.path('shallow.mbx'), [message('before', 'one'), nested(33)]);
  assert.deepEqual(subjects(succeeds(mailman, mailman.LoadMbx(folder.path('shallow.mbx')))), ['before', 'level 33']);
});

test('LoadMime always unwraps and can reset the date; LoadEml reads UTF-16 and keeps the date', () => {
  const folder = tempFolder();
  const mailman = new quorvan.MailMan();
  const text = message('Grüße', 'body');
  const loaded = succeeds(mailman, mailman.LoadMime(text));
  assert.equal(loaded.Subject, 'Grüße');
  assert.match(loaded.EmailDateStr, /2022/);
  // The date is reset to the time of the load, to the second, in the local zone.
  mailman.ResetDateOnLoad = true;
  const before = Math.floor(Date.now() / 1000) * 1000;
  const reset = mailman.LoadMime(text).EmailDateStr;
  assert.ok(Date.parse(reset) >= before && Date.parse(reset) <= Date.now(), reset);

  const utf16 = folder.write('m.eml', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]));
  const eml = succeeds(mailman, mailman.LoadEml(utf16));
  assert.equal(eml.Subject, 'Grüße');
  assert.match(eml.EmailDateStr, /2022/);
  fails(mailman, mailman.LoadEml(folder.path('none.eml')), 'Failed to load EML file to create email object.');
});

test('the XML loaders read what Email and EmailBundle write, through Filter', () => {
  const folder = tempFolder();
  const mailman = new quorvan.MailMan();
  const bundle = new quorvan.EmailBundle();
  for (const subject of ['red', 'green', 'blue']) bundle.AddEmail(mailman.LoadMime(message(subject, subject)));
  const xml = bundle.GetXml();
  const file = folder.write('b.xml', xml);
  assert.deepEqual(subjects(succeeds(mailman, mailman.LoadXmlString(xml))).sort(), ['blue', 'green', 'red']);
  mailman.Filter = 'subject = "green"';
  assert.deepEqual(subjects(succeeds(mailman, mailman.LoadXmlFile(file))), ['green']);

  const one = bundle.GetEmail(0);
  assert.equal(succeeds(mailman, mailman.LoadXmlEmailString(one.GetXml())).Subject, one.Subject);
  one.SaveXml(folder.path('e.xml'));
  assert.equal(succeeds(mailman, mailman.LoadXmlEmail(folder.path('e.xml'))).Subject, one.Subject);
  fails(mailman, mailman.LoadXmlEmailString('<nonsense'), 'Failed to load XML email');
});

test('SetPassword picks the POP3 password for a protocol that names pop, else the SMTP one', () => {
  const mailman = new quorvan.MailMan();
  const secure = new quorvan.SecureString();
  secure.Append('s3cret');
  for (const [protocol, property] of [['POP3', 'PopPassword'], ['smtp', 'SmtpPassword'], ['', 'SmtpPassword']]) {
    mailman.PopPassword = mailman.SmtpPassword = '';
    assert.equal(mailman.SetPassword(protocol, secure), true);
    assert.equal(mailman[property], 's3cret', protocol);
  }
});

test('LoadMime decrypts with a key from SetDecryptCert2 even with AutoUnwrapSecurity off; LoadEml then does not', () => {
  const folder = tempFolder();
  const openssl = (...args) => execFileSync('openssl', args, { stdio: 'pipe' });
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=Bob/emailAddress=bob@example.org', '-days', '2',
    '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem'));
  folder.write('plain.txt', 'Content-Type: text/plain\r\n\r\nthe secret words\r\n');
  openssl('cms', '-encrypt', '-aes-256-cbc', '-in', folder.path('plain.txt'), '-out', folder.path('enc.eml'),
    '-from', 'ann@example.com', '-to', 'bob@example.org', '-subject', 'sealed', folder.path('cert.pem'));

  const mailman = new quorvan.MailMan();
  const cert = new quorvan.Cert();
  const key = new quorvan.PrivateKey();
  assert.ok(cert.LoadFromFile(folder.path('cert.pem')) && key.LoadPemFile(folder.path('key.pem')));
  succeeds(mailman, mailman.SetDecryptCert2(cert, key));
  mailman.AutoUnwrapSecurity = false;

  const opened = succeeds(mailman, mailman.LoadMime(fs.readFileSync(folder.path('enc.eml'), 'latin1')));
  assert.ok(opened.Decrypted, opened.LastErrorText);
  assert.match(opened.Body, /the secret words/);
  const sealed = succeeds(mailman, mailman.LoadEml(folder.path('enc.eml')));
  assert.equal(sealed.Decrypted, false);
  assert.doesNotMatch(sealed.GetMime(), /the secret words/);
});
