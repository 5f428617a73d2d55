'use strict';

// What DATA carries of a sent e-mail: 8-bit bytes and the BODY=8BITMIME that declares them, at aiosmtpd and
// Postfix, the same on every send path and after every writer, DKIM signatures that hold through them, and
// text in UTF-16 or UTF-32.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { after, before, test } = require('node:test');
const { quorvan, python, succeeds, tempFolder, withQueueFolder } = require('../support');
const { makeRoot } = require('../support/certificates');
const { startPostfix } = require('../support/postfix');
const { client, count, folder, received, startSmtpEmailSink, stopSmtpEmailSink } = require('../support/smtp_email');

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

test('a part loaded as 8bit goes out as it was, and MAIL FROM says BODY=8BITMIME', () => {
  const before = count();
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: 8-bit\r\n' +
    'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nGrüße\r\n')));
  succeeds(email, client().SendEmail(email));
  const [sent] = received(before);
  assert.deepEqual(sent.options, ['BODY=8BITMIME']);
  assert.equal(python(`
import email, email.policy
print(json.dumps(email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default).get_content()))`, sent.data).trimEnd(), 'Grüße');
});

// What MAIL FROM declares is read from the bytes that go into DATA, and a render writes what GetMimeBinary
// writes: a received part that no one changed goes out as it came, a text part labelled 7bit over 8-bit bytes
// too, and 8-bit bytes that go out as they are (a part labelled 8bit, binary data, an attached message or text
// under a 7bit label) bring BODY=8BITMIME, on every path that sends an e-mail.
const eightBitShapes = {
  'text 8bit': ['text/plain; charset=utf-8', '8bit', 'Gr\u00fc\u00dfe\r\n', 'utf8'],
  'text 7bit over 8-bit': ['text/plain; charset=iso-8859-1', '7bit', 'caf\u00e9\r\n', 'latin1'],
  'data 7bit over 8-bit': ['application/octet-stream', '7bit', 'caf\u00e9\r\n', 'latin1'],
  // Labelled text inside: 8-bit text under no Content-Type in an attached message is labelled and goes
  // quoted-printable.
  'message 7bit over 8-bit': ['message/rfc822', '7bit', 'From: c@example.org\r\nSubject: x\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\u00e9\r\n', 'latin1'],
};

function eightBitMessage(type, encoding, body, charset, nested) {
  const part = `Content-Type: ${type}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n${body}`;
  const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: 8-bit\r\nMIME-Version: 1.0\r\n';
  const text = nested ? `${head}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\n${part}--b--\r\n`
    : head + part;
  return Buffer.from(text, charset);
}

const emailSendPaths = {
  SendEmail: (m, e) => m.SendEmail(e),
  SendBundle: (m, e) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(e));
    return m.SendBundle(bundle);
  },
  'SendQ file': (m, e) => withQueueFolder((queue) => {
    const writer = client({ UncommonOptions: 'SendQ', AutoGenMessageId: false, SmtpPort: m.SmtpPort,
      SmtpUsername: m.SmtpUsername, SmtpPassword: m.SmtpPassword });
    succeeds(writer, writer.SendEmail(e));
    const file = fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
    return m.SendMimeBytes('', '', file);
  }),
  'RenderToMimeBytes, SendMimeBytes': (m, e) => m.SendMimeBytes('ann@example.com', 'bob@example.org', m.RenderToMimeBytes(e)),
};

test('BODY=8BITMIME is sent exactly when DATA holds a byte above 0x7F, and the render writes what GetMimeBinary writes, on every send path', () => {
  const rows = [];
  for (const [shape, [type, encoding, body, charset]] of Object.entries(eightBitShapes)) {
    for (const nested of [false, true]) {
      const source = eightBitMessage(type, encoding, body, charset, nested);
      const written = new quorvan.Email();
      succeeds(written, written.SetFromMimeBytes(source));
      const binary = written.GetMimeBinary();
      const rendered = client({ AutoGenMessageId: false }).RenderToMimeBytes(written);
      const what = `${shape}${nested ? ' nested' : ''}`;
      // The 8bit label is sent as it came, and kept by GetMimeBinary's re-encoding only where it is no text.
      if (encoding === '7bit') assert.deepEqual(rendered, binary, what);
      for (const [name, send] of Object.entries(emailSendPaths)) {
        const before = count();
        const email = new quorvan.Email();
        succeeds(email, email.SetFromMimeBytes(source));
        const mailman = client({ AutoGenMessageId: false });
        assert.ok(send(mailman, email), `${what} ${name}\n${mailman.LastErrorText}`);
        const [sent] = received(before);
        const data = Buffer.from(sent.data, 'latin1');
        rows.push([`${what} ${name}`, sent.options.includes('BODY=8BITMIME'), data.some((byte) => byte > 0x7f),
          data.includes('Content-Transfer-Encoding: 7bit\r\n\r\ncaf\xe9', 'latin1') && type.startsWith('text/')]);
      }
    }
  }
  // Declared exactly where 8-bit bytes go, which every shape sends as it came, on every path alike: a text part
  // keeps its 7bit label over them.
  assert.deepEqual(rows.filter(([row, declared, eightBit, kept]) => declared !== eightBit || !eightBit || kept !== row.startsWith('text 7bit')), []);
});

test('Postfix at its defaults is told of the 8-bit bytes that SendEmail sends, a received part under a 7bit label among them', async () => {
  const postfix = await startPostfix();
  try {
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    for (const shape of ['data 7bit over 8-bit', 'text 7bit over 8-bit']) {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(eightBitMessage(...eightBitShapes[shape], false)));
      const known = new Set(postfix.queued());
      succeeds(mailman, mailman.SendEmail(email));
      const [held] = postfix.heldSince(known);
      assert.equal(/^named_attribute: encoding=8bit$/m.test(held.envelope), true, shape);
      const content = postfix.content(held.queue_id);
      assert.ok(content.includes('Content-Transfer-Encoding: 7bit\n') && !content.includes('caf=E9'), shape);
    }
  } finally {
    await postfix.stop();
  }
});

// A text body that names no charset and holds a NUL beside 8-bit bytes is no text of any charset: every writer
// gives its bytes as they came, under no charset, and one that is UTF-8 with a NUL under utf-8, so that Python
// reads the bytes that were loaded, strictly in any label that they go under; so does what Postfix queues.
test('8-bit bytes beside a NUL under no charset go as they came, with no label that does not read them, from every writer and Postfix', async () => {
  const bodies = {
    'Latin-1 and a NUL': Buffer.from('caf\xe9\x00x', 'latin1'),
    "windows-1252's 0x80 and a NUL": Buffer.from('a\x80\x00b', 'latin1'),
    'UTF-8 and a NUL': Buffer.from('caf\u00e9\x00x'),
    'Latin-1 alone': Buffer.from('caf\xe9x', 'latin1'),
  };
  const heads = { 'text/plain': 'Content-Type: text/plain\r\n', 'text/plain, 8bit': 'Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n', 'no Content-Type': '' };
  const postfix = await startPostfix();
  const rows = [];
  try {
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    let n = 0;
    for (const [bodyName, body] of Object.entries(bodies)) {
      for (const [headName, head] of Object.entries(heads)) {
        const id = `nul${n++}@example.com`;
        const email = new quorvan.Email();
        succeeds(email, email.SetFromMimeBytes(Buffer.concat([Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\n' +
          `Subject: s\r\nMessage-ID: <${id}>\r\nMIME-Version: 1.0\r\n${head}\r\n`), body, Buffer.from('\r\n')])));
        const row = `${bodyName}, ${headName}`;
        const eml = folder.path(`${id}.eml`);
        succeeds(email, email.SaveEml(eml));
        const written = { GetMimeBinary: email.GetMimeBinary(), RenderToMimeBytes: mailman.RenderToMimeBytes(email), SaveEml: fs.readFileSync(eml) };
        for (const [writer, bytes] of Object.entries(written)) rows.push({ row: `${row}, ${writer}`, mime: Buffer.from(bytes).toString('hex'), body: body.toString('hex') });
        const known = new Set(postfix.queued());
        succeeds(mailman, mailman.SendEmail(email));
        const [held] = postfix.heldSince(known);
        rows.push({ row: `${row}, SendEmail to Postfix`, mime: Buffer.from(postfix.content(held.queue_id), 'latin1').toString('hex'), body: body.toString('hex') });
      }
    }
  } finally {
    await postfix.stop();
  }
  const read = python(`
import email, email.policy
out = []
for row in data:
    m = email.message_from_bytes(bytes.fromhex(row['mime']), policy=email.policy.compat32)
    payload = (m.get_payload(decode=True) or b'').rstrip(b'\\r\\n')
    charset = m.get_content_charset()
    try: readable = charset is None or payload.decode(charset) is not None
    except (UnicodeDecodeError, LookupError): readable = False
    out.append([row['row'], charset, payload.hex() == row['body'], readable])
print(json.dumps(out))`, rows);
  assert.deepEqual(read.filter(([, , same, readable]) => !same || !readable), []);
});

// A loaded message with a part that came 8bit: every path that sends the e-mail writes one DATA for it.
const eightBitLoaded = () => Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: 8-bit\r\n' +
  'Date: Fri, 1 Jan 2027 08:00:00 +0000\r\nMessage-ID: <one@example.com>\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n' +
  'Content-Transfer-Encoding: 8bit\r\n\r\nGr\u00fc\u00dfe aus K\u00f6ln\r\n.dot\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n' +
  'Content-Disposition: attachment; filename="n.txt"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\u00e9t\u00e9\r\n--b--\r\n', 'utf8');

const everyEmailSendPath = {
  ...emailSendPaths,
  'RenderToMime, SendMime': (m, e) => m.SendMime('ann@example.com', 'bob@example.org', m.RenderToMime(e)),
};

function sentOnEveryPath(source, send = (name, email, mailman) => everyEmailSendPath[name](mailman, email)) {
  const sent = {};
  for (const name of Object.keys(everyEmailSendPath)) {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(source));
    const mailman = client({ AutoGenMessageId: false });
    const before = count();
    assert.ok(send(name, email, mailman), `${name}\n${mailman.LastErrorText}`);
    [sent[name]] = received(before);
  }
  return sent;
}

test('every path that sends an e-mail writes the DATA that SendEmail writes: a part that came 8bit goes 8-bit under BODY=8BITMIME, as Python reads it', () => {
  const sent = sentOnEveryPath(eightBitLoaded());
  const data = sent.SendEmail.data;
  assert.ok(data.includes('Content-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9fe'), data);
  const rows = Object.entries(sent).map(([name, { options, data: theirs }]) => [name, options, theirs === data]);
  assert.deepEqual(rows, Object.keys(sent).map((name) => [name, ['BODY=8BITMIME'], true]));
  assert.deepEqual(python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([[p.get_content_type(), p['Content-Transfer-Encoding'], p.get_content()] for p in m.walk() if not p.is_multipart()]))`, data),
  [['text/plain', '8bit', 'Gr\u00fc\u00dfe aus K\u00f6ln\r\n.dot'], ['text/plain', '8bit', '\u00e9t\u00e9']]);
  // Adding an e-mail to a bundle leaves the e-mail as it was.
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(eightBitLoaded()));
  const rendered = client({ AutoGenMessageId: false }).RenderToMimeBytes(email);
  succeeds(new quorvan.EmailBundle(), new quorvan.EmailBundle().AddEmail(email));
  assert.deepEqual(client({ AutoGenMessageId: false }).RenderToMimeBytes(email), rendered);
});

// Every writer of an e-mail leaves it as it was, and the loaders keep the transfer encodings that came: a send
// after any of them writes the DATA that a send of a fresh load writes, its 8bit parts 8-bit.
test('every writer leaves the e-mail as it was and every loader keeps what came: each send after it writes the DATA of a fresh load', () => {
  const files = tempFolder();
  const writers = {
    GetMime: (e) => e.GetMime(),
    GetMimeBinary: (e) => e.GetMimeBinary(),
    GetMimeBd: (e) => e.GetMimeBd(new quorvan.BinData()),
    GetMimeSb: (e) => e.GetMimeSb(new quorvan.StringBuilder()),
    SaveEml: (e) => e.SaveEml(files.path('w.eml')),
    GetXml: (e) => e.GetXml(),
    Header: (e) => e.Header,
    Clone: (e) => e.Clone(),
  };
  const loaders = {
    // The XML writers write such a part quoted-printable; a file that holds it 8bit is loaded as it came.
    'EmailBundle.LoadXml': () => {
      const written = new quorvan.EmailBundle();
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(eightBitLoaded()));
      succeeds(written, written.AddEmail(email));
      const xml = written.GetXml().replaceAll('quoted-printable', '8bit').replace('Gr=C3=BC=C3=9Fe aus K=C3=B6ln', 'Gr\u00fc\u00dfe aus K\u00f6ln');
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.LoadXml(files.write('b.xml', xml)));
      return bundle.GetEmail(0);
    },
    'MailMan.LoadMbx': () => new quorvan.MailMan().LoadMbx(files.write('m.mbx',
      Buffer.concat([Buffer.from('From ann@example.com Fri Jan  1 00:00:00 2027\r\n'), eightBitLoaded()]))).GetEmail(0),
  };
  const fresh = sentOnEveryPath(eightBitLoaded());
  const rows = [];
  for (const [name, write] of Object.entries(writers)) {
    const sent = sentOnEveryPath(eightBitLoaded(), (path, email, mailman) => {
      assert.ok(write(email), name);
      return everyEmailSendPath[path](mailman, email);
    });
    for (const path of Object.keys(sent)) rows.push([`${name} ${path}`, sent[path].data === fresh[path].data]);
  }
  for (const [name, load] of Object.entries(loaders)) {
    for (const [path, send] of Object.entries(everyEmailSendPath)) {
      const before = count();
      const mailman = client({ AutoGenMessageId: false });
      assert.ok(send(mailman, load()), `${name} ${path}\n${mailman.LastErrorText}`);
      const [sent] = received(before);
      // The XML form gives its field names in lower case.
      rows.push([`${name} ${path}`, /Content-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9fe/i.test(sent.data)]);
    }
  }
  assert.deepEqual(rows.filter(([, same]) => !same), []);
});

test('Postfix with and without 8BITMIME stores one message from every send path, declared 8-bit where it offers 8BITMIME', async () => {
  for (const settings of ['', 'smtpd_discard_ehlo_keywords = 8bitmime']) {
    const postfix = await startPostfix(settings);
    try {
      const stored = {};
      for (const [name, send] of Object.entries(everyEmailSendPath)) {
        const email = new quorvan.Email();
        succeeds(email, email.SetFromMimeBytes(eightBitLoaded()));
        const mailman = client({ SmtpPort: postfix.port, SmtpUsername: '', SmtpPassword: '', AutoGenMessageId: false });
        const known = new Set(postfix.queued());
        assert.ok(send(mailman, email), `${name}\n${mailman.LastErrorText}`);
        const [held] = postfix.heldSince(known);
        // Postfix's own Received field stands first.
        const content = postfix.content(held.queue_id).replace(/^Received:.*\n(?:[ \t].*\n)*/, '');
        stored[name] = [mailman.SmtpSessionLog.includes('MAIL FROM:<ann@example.com> BODY=8BITMIME<CRLF>'), content];
      }
      const [, content] = stored.SendEmail;
      // Without 8BITMIME the parts that came 8bit go quoted-printable, and no byte above 0x7F goes.
      assert.ok(settings === '' ? content.includes('Content-Transfer-Encoding: 8bit\n\nGr\xc3\xbc\xc3\x9fe aus K\xc3\xb6ln\n.dot\n')
        : content.includes('Content-Transfer-Encoding: quoted-printable\n\nGr=C3=BC=C3=9Fe aus K=C3=B6ln\n=2Edot\n') &&
          !/[\x80-\xff]/.test(content), content);
      assert.deepEqual(Object.entries(stored).map(([name, [declared, theirs]]) => [name, declared, theirs === content]),
        Object.keys(stored).map((name) => [name, settings === '', true]), settings);
    } finally {
      await postfix.stop();
    }
  }
});

test('a DKIM-signed message with a part that came 8bit verifies at dkimpy as every send path delivers it', () => {
  const { privateKey, publicKey } = require('node:crypto').generateKeyPairSync('rsa', { modulusLength: 2048 });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(privateKey.export({ type: 'pkcs8', format: 'pem' })));
  const dkim = Object.assign(new quorvan.Dkim(), { DkimDomain: 'example.com', DkimSelector: 'sel' });
  succeeds(dkim, dkim.SetDkimPrivateKey(key));
  const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
  const bd = new quorvan.BinData();
  succeeds(bd, bd.AppendBinary(eightBitLoaded()));
  succeeds(dkim, dkim.DkimSign(bd));
  const sent = sentOnEveryPath(Buffer.from(bd.GetBinary()));
  const verdicts = python(`import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['msgs']]))`,
  { record, msgs: Object.values(sent).map(({ data }) => Buffer.from(data, 'latin1').toString('base64')) });
  assert.deepEqual(Object.keys(sent).map((name, index) => [name, sent[name].options, verdicts[index]]),
    Object.keys(sent).map((name) => [name, ['BODY=8BITMIME'], true]));
});

// A received text leaf whose bytes go out as they came keeps the Content-Type that came, whatever charset a
// sibling names, so a signature over the message holds through every writer and send path.
test('a DKIM-signed message whose text leaf names no charset beside a utf-8 sibling verifies at dkimpy as every path delivers it', () => {
  const { privateKey, publicKey } = require('node:crypto').generateKeyPairSync('rsa', { modulusLength: 2048 });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(privateKey.export({ type: 'pkcs8', format: 'pem' })));
  const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
  const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\nDate: Fri, 1 Jan 2027 10:00:00 +0000\r\n' +
    'Message-ID: <m1@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n';
  const sources = {
    'no charset': 'Content-Type: text/plain\r\n\r\nsee attached\r\n',
    'iso-8859-1': 'Content-Type: text/plain; charset=iso-8859-1\r\n\r\nsee attached\r\n',
  };
  const sibling = 'Content-Type: text/plain; charset=utf-8; name=notes.txt\r\n' +
    'Content-Disposition: attachment; filename=notes.txt\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9\r\n';
  const rows = [];
  const messages = [];
  for (const [label, leaf] of Object.entries(sources)) {
    for (const canon of ['simple', 'relaxed']) {
      const dkim = Object.assign(new quorvan.Dkim(), { DkimDomain: 'example.com', DkimSelector: 'sel', DkimCanon: canon });
      succeeds(dkim, dkim.SetDkimPrivateKey(key));
      const bd = new quorvan.BinData();
      succeeds(bd, bd.AppendBinary(Buffer.from(`${head}--o\r\n${leaf}--o\r\n${sibling}--o--\r\n`, 'latin1')));
      succeeds(dkim, dkim.DkimSign(bd));
      const signed = Buffer.from(bd.GetBinary());
      // The text forms give the 8bit part quoted-printable, as they give every such part.
      const sent = Object.entries(sentOnEveryPath(signed)).filter(([name]) => name !== 'RenderToMime, SendMime');
      for (const [name, { data }] of sent) {
        rows.push([label, canon, name]);
        messages.push(Buffer.from(data, 'latin1').toString('base64'));
      }
    }
  }
  const verdicts = python(`import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['msgs']]))`,
  { record, msgs: messages });
  assert.deepEqual(rows.map((row, index) => [...row, verdicts[index]]), rows.map((row) => [...row, true]));
});

// A received 8bit part that Charset makes UTF-16 is written by every path as the e-mail writes it: its line
// ends are UTF-16 characters, not CR LF bytes put among them, from a bundle and its XML form too.
test('an 8bit message made UTF-16 by Charset keeps its text from a bundle, its XML form and both sends, as Python reads them', () => {
  const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: t\r\nMIME-Version: 1.0\r\n';
  const part = 'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\nline 2\r\n';
  const shapes = {
    top: head + part,
    mixed: `${head}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n${part}--b\r\n` +
      'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAE=\r\n--b--\r\n',
  };
  const loaded = (mime) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(Buffer.from(mime, 'latin1')));
    email.Charset = 'utf-16';
    return email;
  };
  const bundled = (email) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    return bundle;
  };
  // What arrived, the line end that ends the last line of DATA with it.
  const wire = (data) => Buffer.from(data, 'latin1');
  const paths = {
    GetMimeBinary: (e) => e.GetMimeBinary(),
    'EmailBundle.GetEmail': (e) => bundled(e).GetEmail(0).GetMimeBinary(),
    'EmailBundle GetXml, LoadXmlString': (e) => {
      const bundle = bundled(e);
      const again = new quorvan.EmailBundle();
      succeeds(again, again.LoadXmlString(succeeds(bundle, bundle.GetXml())));
      return again.GetEmail(0).GetMimeBinary();
    },
    SendEmail: (e) => {
      const before = count();
      const mailman = client();
      succeeds(mailman, mailman.SendEmail(e));
      mailman.CloseSmtpConnection();
      return wire(received(before)[0].data);
    },
    SendBundle: (e) => {
      const before = count();
      const mailman = client();
      succeeds(mailman, mailman.SendBundle(bundled(e)));
      mailman.CloseSmtpConnection();
      return wire(received(before)[0].data);
    },
  };
  const rows = Object.entries(shapes).flatMap(([shape, mime]) => Object.entries(paths).map(([name, write]) =>
    [`${shape} ${name}`, Buffer.from(write(loaded(mime))).toString('hex')]));
  const read = python(`
import email
out = []
for m in data:
    part = [p for p in email.message_from_bytes(bytes.fromhex(m)).walk() if p.get_content_type() == 'text/plain'][0]
    raw = part.get_payload(decode=True)
    try:
        out.append([part.get_content_charset(), raw.decode(part.get_content_charset())])
    except UnicodeDecodeError:
        out.append([part.get_content_charset(), raw.hex()])
print(json.dumps(out))`, rows.map(([, hex]) => hex));
  assert.deepEqual(rows.map(([name], i) => [name, ...read[i]]),
    // A part of a multipart ends before the line end of its delimiter.
    rows.map(([name]) => [name, 'utf-16le', name.startsWith('top') ? 'café\r\nline 2\r\n' : 'café\r\nline 2']));
});

// The line end that ends DATA is no part of the text: a single-part message whose text is UTF-16 or UTF-32
// arrives as the text given, however it is sent, at aiosmtpd and at Postfix at their defaults. Text in UTF-8
// and Latin-1 arrives as before, its quoted-printable not ended by a soft line break.
test('a single-part UTF-16 or UTF-32 message arrives as its text from every send, at aiosmtpd and Postfix; UTF-8 and Latin-1 as before', async () => {
  const text = 'caf\u00e9\r\nline2\r\n';
  const built = (charset) => () => {
    const email = new quorvan.Email();
    Object.assign(email, { From: 'ann@example.com', Subject: 't', Charset: charset, Body: text });
    succeeds(email, email.AddTo('', 'bob@example.org'));
    return email;
  };
  const loaded = (charset, encoding, bytes) => () => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(Buffer.concat([Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\n' +
      `Subject: t\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=${charset}\r\n` +
      `Content-Transfer-Encoding: ${encoding}\r\n\r\n`), bytes])));
    return email;
  };
  const sources = {
    'utf-16': built('utf-16'), 'utf-16be': built('utf-16be'), 'utf-32': built('utf-32'), 'utf-32be': built('utf-32be'),
    'utf-16le came 8bit': loaded('utf-16le', '8bit', Buffer.from(text, 'utf16le')),
    'utf-16le came binary': loaded('utf-16le', 'binary', Buffer.from(text, 'utf16le')),
    // Behind a byte-order mark, the label naming no order.
    'utf-16 came 8bit': loaded('utf-16', '8bit', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')])),
    'utf-16 came binary': loaded('utf-16', 'binary', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')])),
    'utf-32 came 7bit': loaded('utf-32', '7bit', Buffer.from([0xff, 0xfe, 0, 0, ...[...text].flatMap((c) => [c.codePointAt(0), 0, 0, 0])])),
    'utf-8': built('utf-8'), 'iso-8859-1': built('iso-8859-1'),
    'iso-8859-1 came 8bit': loaded('iso-8859-1', '8bit', Buffer.from(text, 'latin1')),
  };
  const ordinary = ['utf-8', 'iso-8859-1', 'iso-8859-1 came 8bit'];
  const bundled = (email) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    return bundle;
  };
  const sends = {
    SendEmail: (mailman, email) => mailman.SendEmail(email),
    SendBundle: (mailman, email) => mailman.SendBundle(bundled(email)),
    'SendBundle of its XML form': (mailman, email) => {
      const bundle = bundled(email);
      const again = new quorvan.EmailBundle();
      succeeds(again, again.LoadXmlString(succeeds(bundle, bundle.GetXml())));
      return mailman.SendBundle(again);
    },
    'SendMimeBytes of GetMimeBinary': (mailman, email) =>
      mailman.SendMimeBytes('ann@example.com', 'bob@example.org', email.GetMimeBinary()),
    'SendEmail of Email.LoadXmlString': (mailman, email) => {
      const again = new quorvan.Email();
      succeeds(again, again.LoadXmlString(succeeds(email, email.GetXml())));
      return mailman.SendEmail(again);
    },
    'SendEmail of MailMan.LoadXmlEmailString': (mailman, email) =>
      mailman.SendEmail(succeeds(mailman, mailman.LoadXmlEmailString(succeeds(email, email.GetXml())))),
  };
  const rows = [];
  for (const [source, make] of Object.entries(sources)) {
    for (const [send, call] of Object.entries(sends)) {
      const before = count();
      const mailman = client();
      const sent = call(mailman, make());
      mailman.CloseSmtpConnection();
      rows.push([`${source}, ${send} to aiosmtpd`, sent ? received(before)[0].data : null]);
    }
  }
  // A Mime object's own bytes, sent as they are.
  const mime = new quorvan.Mime();
  Object.assign(mime, { ContentType: 'text/plain', Charset: 'utf-16' });
  succeeds(mime, mime.SetBodyFromPlainText(text));
  for (const charset of ['utf-16', 'utf-32']) {
    mime.Charset = charset;
    const before = count();
    const mailman = client();
    succeeds(mailman, mailman.SendMimeBytes('ann@example.com', 'bob@example.org', mime.GetMimeBytes()));
    mailman.CloseSmtpConnection();
    rows.push([`Mime ${charset}, SendMimeBytes of GetMimeBytes to aiosmtpd`, received(before)[0].data]);
  }
  const postfix = await startPostfix();
  try {
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    for (const source of ['utf-16', 'utf-16be', 'utf-32', 'utf-16le came 8bit', 'utf-16 came 8bit', 'utf-8', 'iso-8859-1']) {
      for (const send of ['SendEmail', 'SendBundle', 'SendBundle of its XML form']) {
        const known = new Set(postfix.queued());
        const sent = sends[send](mailman, sources[source]());
        const [held] = sent ? postfix.heldSince(known) : [];
        rows.push([`${source}, ${send} to Postfix`, held ? postfix.content(held.queue_id).replace(/\n/g, '\r\n') : null]);
      }
    }
  } finally {
    await postfix.stop();
  }
  const read = python(`
import email, email.policy
out = []
for m in data:
    if m is None:
        out.append('not sent')
        continue
    part = email.message_from_bytes(m.encode('latin1'), policy=email.policy.compat32)
    out.append(part.get_payload(decode=True).decode(part.get_content_charset(), 'replace'))
print(json.dumps(out))`, rows.map(([, data]) => data));
  assert.deepEqual(rows.map(([row], i) => [row, read[i]]).filter(([, got]) => got !== text), []);
  // Ordinary text ends as it did: in its own line end, which no soft line break follows.
  for (const [row, data] of rows) {
    if (ordinary.some((source) => row.startsWith(`${source},`))) assert.equal(data?.endsWith('=\r\n'), false, row);
  }
});

test('UTF-16 or UTF-32 text without a line-end byte goes quoted-printable from every send, at aiosmtpd and Postfix with and without 8BITMIME, and a signature over it verifies', async () => {
  const text = 'ab\u65e5';
  const bom16 = Buffer.from([0xff, 0xfe]);
  const sources = {
    'utf-16le came binary': ['utf-16le', 'binary', Buffer.from(text, 'utf16le')],
    'utf-16 came binary': ['utf-16', 'binary', Buffer.concat([bom16, Buffer.from(text, 'utf16le')])],
    'utf-32be came binary': ['utf-32be', 'binary', Buffer.from([...text].flatMap((c) => {
      const code = c.codePointAt(0);
      return [0, 0, code >> 8, code & 0xff];
    }))],
    // No NUL either: 8-bit lines of bytes, whose last line end would read as one more character.
    'utf-16le came 8bit, no NUL': ['utf-16le', '8bit', Buffer.from('\u65e5\u672c', 'utf16le')],
    'utf-16le came 8bit, in an attached message': ['utf-16le', '8bit', Buffer.from(text, 'utf16le'), true],
    // Labels that the charset table reads as UTF-16 in other spellings.
    'utf16 came 8bit, in an attached message': ['utf16', '8bit', Buffer.concat([bom16, Buffer.from(text, 'utf16le')]), true],
    'utf_16be came 7bit, in an attached message': ['utf_16be', '7bit', Buffer.from(text, 'utf16le').swap16(), true],
  };
  const expected = { 'utf-16le came 8bit, no NUL': '\u65e5\u672c' };
  const mimeOf = ([charset, encoding, bytes, attached]) => {
    const leaf = Buffer.concat([Buffer.from(`MIME-Version: 1.0\r\nContent-Type: text/plain; charset=${charset}\r\n` +
      `Content-Transfer-Encoding: ${encoding}\r\n\r\n`), bytes]);
    const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: t\r\n';
    return attached ? Buffer.concat([Buffer.from(`${head}MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n` +
      '--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: c@example.com\r\nSubject: inner\r\n'), leaf, Buffer.from('\r\n--b--\r\n')])
      : Buffer.concat([Buffer.from(head), leaf]);
  };
  const loaded = (source) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(mimeOf(sources[source])));
    return email;
  };
  const sends = {
    SendEmail: (mailman, source) => mailman.SendEmail(loaded(source)),
    SendBundle: (mailman, source) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(loaded(source)));
      return mailman.SendBundle(bundle);
    },
    'SendMimeBytes of GetMimeBinary': (mailman, source) =>
      mailman.SendMimeBytes('ann@example.com', 'bob@example.org', loaded(source).GetMimeBinary()),
    'SendMimeBytes of Mime.GetMimeBytes': (mailman, source) => {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMimeBytes(mimeOf(sources[source])));
      return mailman.SendMimeBytes('ann@example.com', 'bob@example.org', mime.GetMimeBytes());
    },
  };
  const rows = [];
  // An attached message goes through the e-mail's writers alone.
  const paths = (source) => (sources[source][3] ? ['SendEmail', 'SendBundle', 'SendMimeBytes of GetMimeBinary'] : Object.keys(sends));
  for (const source of Object.keys(sources)) {
    for (const send of paths(source)) {
      const call = sends[send];
      const before = count();
      const mailman = client();
      const sent = call(mailman, source);
      const error = mailman.LastErrorText;
      mailman.CloseSmtpConnection();
      rows.push([`${source}, ${send} to aiosmtpd`, expected[source] ?? text, sent ? received(before)[0].data : error]);
    }
  }
  const root = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = root.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const work = tempFolder();
  const verified = [];
  for (const settings of ['', 'smtpd_discard_ehlo_keywords = 8bitmime']) {
    const postfix = await startPostfix(settings);
    try {
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
      const at = settings ? 'Postfix without 8BITMIME' : 'Postfix';
      const held = (sent) => {
        const known = new Set(postfix.queued());
        if (!sent()) return mailman.LastErrorText;
        const [entry] = postfix.heldSince(known);
        return postfix.content(entry.queue_id).replace(/^Received:.*\n(?:[ \t].*\n)*/, '').replace(/\n/g, '\r\n');
      };
      for (const source of Object.keys(sources)) {
        for (const send of ['SendEmail', 'SendMimeBytes of Mime.GetMimeBytes'].filter((path) => paths(source).includes(path)))
          rows.push([`${source}, ${send} to ${at}`, expected[source] ?? text, held(() => sends[send](mailman, source))]);
        // Signed, the part is signed as it is sent.
        const email = loaded(source);
        succeeds(email, email.SetSigningCert(ann.cert({ withKey: true })));
        email.SendSigned = true;
        const data = held(() => mailman.SendEmail(email));
        const file = work.write(`signed${verified.length}.eml`, data);
        const check = spawnSync('openssl', ['smime', '-verify', '-noverify', '-in', file, '-binary', '-out', '/dev/null']);
        verified.push([`${source}, signed, SendEmail to ${at}`, check.status === 0 ? 'verifies' : check.stderr.toString()]);
      }
    } finally {
      await postfix.stop();
    }
  }
  // Python reads each arrived message's text leaf in its charset.
  const read = python(`
import email, email.policy
out = []
for m in data:
    try:
        leaf = [p for p in email.message_from_bytes(m.encode('latin1'), policy=email.policy.compat32).walk()
                if p.get_content_type() == 'text/plain'][0]
        out.append([leaf['Content-Transfer-Encoding'], leaf.get_payload(decode=True).decode(leaf.get_content_charset())])
    except Exception as e:
        out.append(['unread', m[-300:]])
print(json.dumps(out))`, rows.map(([, , data]) => data));
  assert.deepEqual(rows.map(([row, want], i) => [row, want, read[i]])
    .filter(([, want, [encoding, got]]) => encoding !== 'quoted-printable' || got !== want), []);
  assert.deepEqual(verified.filter(([, result]) => result !== 'verifies'), []);
});

// Text in a charset of two bytes goes out under a label whose readers read every byte of it: the label that
// names the bytes (cp949 over the Unified Hangul Code, gb18030 over codes of four bytes and the euro, ms932 and
// cp950 over Microsoft's extensions), or UTF-8 where no label of the charset reads them (EUC-JP's NEC and IBM
// rows). Every writer of a label, a received part edited, and Python's email reading what aiosmtpd took.
test('e-mail in a charset of two bytes goes out under labels that Python reads, from every writer', () => {
  const texts = {
    'euc-kr': ['한국어 글', '한국어 똠'],
    'euc-jp': ['日本語', '日本語 ① ⅰ 纊'],
    gb18030: ['中文', '中文 😀 € 𠀀'],
    gbk: ['中文 碁', '中文 😀 €'],
    gb2312: ['中文', '中文 碁 😀'],
    shift_jis: ['日本語', '日本語 ①'],
    big5: ['中文', '中文 €'],
  };
  const rows = [];
  for (const [charset, list] of Object.entries(texts)) {
    for (const text of list) {
      const email = new quorvan.Email();
      email.Charset = charset;
      email.Subject = text;
      email.From = `${text} <ann@example.com>`;
      email.AddTo(text, 'bob@example.org');
      email.SetHtmlBody(`<html><body><p>${text}</p></body></html>`);
      email.AddPlainTextAlternativeBody(text);
      // An attachment of a charset given by name is refused what no label of it reads, and what the charset
      // does not write (GBK and GB2312 write pairs alone, not 😀's code of four bytes).
      const refused = ['euc-jp', 'gbk', 'gb2312'].includes(charset) && text !== list[0];
      assert.equal(email.AddStringAttachment2('a.txt', text, charset), !refused, `${charset} ${text}`);
      const loaded = new quorvan.Email();
      succeeds(loaded, loaded.SetFromMimeBytes(Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n' +
        `MIME-Version: 1.0\r\nContent-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\na\r\n`)));
      loaded.Subject = text;
      loaded.Body = text;
      for (const [shape, sent] of [['new', email], ['received, edited', loaded]]) {
        const before = count();
        succeeds(client(), client().SendEmail(sent));
        rows.push([`${shape} ${charset} ${text}`, text, received(before)[0].data]);
      }
    }
  }
  const read = python(`
import email, email.policy, re
out = []
for row, text, data in data:
    m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
    got = {'Subject': str(m['Subject'])}
    for name in ('From', 'To'):
        if m[name].addresses[0].display_name: got[name] = m[name].addresses[0].display_name
    for i, part in enumerate(p for p in m.walk() if p.get_content_maintype() == 'text'):
        # A META that names the part's own label goes with the markup.
        content = re.sub(r'<META[^>]*charset=' + re.escape(part.get_content_charset()) + '">', '', part.get_content(), flags=re.I)
        got[f'part {i}'] = re.sub(r'</?[a-z]+>', '', content).strip()
    out.append([row, sorted(set(got.values()))])
print(json.dumps(out))`, rows);
  assert.deepEqual(read, rows.map(([row, text]) => [row, [text]]));
});
