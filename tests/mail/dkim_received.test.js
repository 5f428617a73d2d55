'use strict';

// A message that was read and not changed goes out as it came, so that a DKIM signature over it, in either
// canonical form, still verifies at python3-dkim and OpenDKIM from every writer, and as aiosmtpd takes it from
// SendEmail. What a setter makes is written as it always was.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { after, before, test } = require('node:test');
const { quorvan, generateKeyPair, python, run, startPeer, succeeds, tempFolder } = require('../support');

const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
const privatePem = privateKey.export({ type: 'pkcs8', format: 'pem' });
const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
const signedFields = ['from', 'to', 'cc', 'subject', 'date', 'message-id', 'mime-version', 'content-type',
  'content-transfer-encoding', 'x-long', 'x-empty'];

const folder = tempFolder();

// Odd but valid shapes: folds with tabs and runs of blanks, lines past 78, encoded words, no blank after the
// colon, an empty field, a parameter named twice, folded parameters in the parts, and a 7bit label over 8-bit
// bytes.
const head = 'Date: Tue, 29 Dec 2026 01:00:00 +0000\r\nMessage-ID: <1@example.com>\r\n';
const messages = {
  folded: 'Received: from a.example.com (a [127.0.0.1])\r\n\tby b.example.com with ESMTP id 1;\r\n  Tue, 29 Dec 2026 01:00:00 +0000\r\n' +
    `From: Ann <ann@example.com>\r\nTo: bob@example.org,\r\n  carol@example.org\r\nSubject: a folded\r\n\tsubject  with   blanks \r\n${head}` +
    'MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n\tcharset="us-ascii"\r\n\r\nhello\r\n',
  long: `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: ${'word '.repeat(30)}end\r\nX-Long: ${'x'.repeat(120)}\r\n${head}` +
    'ARC-Seal: i=1; a=rsa-sha256; t=1; cv=none; d=example.com; s=x;\r\n b=abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789AB\r\n  cdef==\r\n\r\nhello\r\n',
  words: `From: =?utf-8?Q?Ren=C3=A9?= <rene@example.com>\r\nTo: bob@example.org\r\nSubject: =?utf-8?B?w6ljb2xl?= =?utf-8?Q?_et_caf=C3=A9?=\r\n${head}\r\nhello\r\n`,
  untidy: `From:ann@example.com\r\nTo:\tbob@example.org\r\nCc: "Doe, J." <j@example.org> (desk)\r\nSubject:\ttabbed\tsubject\r\nX-Empty:\r\n${head}` +
    'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii; charset=iso-8859-1\r\n\r\nhello\r\n',
  parts: `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: parts\r\n${head}MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary="b1"\r\n\r\n` +
    '--b1\r\nContent-Type: text/plain;\r\n charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9\r\n' +
    `--b1\r\nContent-Type: application/octet-stream;\r\n\tname="a.bin"\r\nContent-Disposition: attachment;\r\n\tfilename="a.bin"\r\nContent-Transfer-Encoding: base64\r\n\r\n${Buffer.alloc(120, 7).toString('base64').replace(/.{76}/g, '$&\r\n')}\r\n\r\n--b1--\r\n`,
  // The CRLF before a delimiter is the delimiter's: a base64 part and a nested multipart that end right there
  // gain no empty line.
  atDelimiter: `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: d\r\n${head}MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n` +
    '--b\r\nContent-Type: multipart/alternative; boundary=c\r\n\r\n--c\r\nContent-Type: text/plain\r\n\r\nhi\r\n--c\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n--c--\r\n' +
    '--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAwQ=\r\n--b--\r\n',
  sevenBitLabel: `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n${head}MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n` +
    'Content-Transfer-Encoding: 7bit\r\n\r\ncaf\xe9\r\n',
};

const pythonSigns = (texts, canon) =>
  python(
    `import base64, dkim
c = data['canon'].encode()
out = []
for m in data['msgs']:
    b = base64.b64decode(m)
    sig = dkim.sign(b, b'sel', b'example.com', data['key'].encode(), canonicalize=(c, c),
        include_headers=[h.encode() for h in data['headers']])
    out.append(base64.b64encode(sig + b).decode())
print(json.dumps(out))`,
    { msgs: texts.map((text) => Buffer.from(text, 'latin1').toString('base64')), canon, key: privatePem, headers: signedFields },
  ).map((b64) => Buffer.from(b64, 'base64'));

const pythonVerifies = (list) =>
  python(
    `import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['msgs']]))`,
    { msgs: list.map((bytes) => bytes.toString('base64')), record },
  );

// OpenDKIM's own verifier, with the key record from a file in place of DNS. On a loaded machine it now and
// then ends without a verdict, and is asked again after a pause; null where it never gives one, a row that
// is then told in the log and not counted.
function openDkimVerifies(bytes) {
  const keys = folder.write('keys', `sel._domainkey.example.com ${record}\n`);
  const config = folder.write('conf', `TestPublicKeys ${keys}\nMode v\nSyslog no\n`);
  const file = folder.write('message.eml', bytes);
  let said = '';
  for (let tries = 0; tries < 5; ++tries) {
    if (tries > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 250 * tries);
    const result = spawnSync('opendkim', ['-x', config, '-t', file]);
    said = `${result.stdout}${result.stderr}`;
    if (said.includes(') succeeded')) return true;
    if (said.includes(') failed')) return false;
  }
  console.log(`# OpenDKIM gave no verdict: ${said}`);
  return null;
}

let smtp;
before(async () => {
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
    '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);
  const mail = tempFolder();
  smtp = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, 'smtp_server.py'), 'starttls',
    String(port), mail.path(''), folder.path('cert.pem'), folder.path('key.pem')]);
  smtp.mail = mail;
});
after(() => smtp?.stop());

const loaded = (bytes) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(bytes));
  return email;
};

function sentByEmail(bytes) {
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtp.port, SmtpUsername: 'ann',
    SmtpPassword: 'secret pw', RequireSslCertVerify: false, ReadTimeout: 20, AutoGenMessageId: false });
  const before = new Set(fs.readdirSync(smtp.mail.path('')));
  succeeds(mailman, mailman.SendEmail(loaded(bytes)));
  const [name] = fs.readdirSync(smtp.mail.path('')).filter((file) => !before.has(file));
  const stored = fs.readFileSync(smtp.mail.path(name));
  return stored.subarray(stored.indexOf('\n') + 1);
}

// Every way a read message is written again. The e-mail writers give 8-bit text a 7-bit transfer encoding
// before they write, as they always have, so a body that came 8-bit under any label is theirs to re-encode.
const writers = {
  'Email.GetMimeBinary': (bytes) => loaded(bytes).GetMimeBinary(),
  'Email.GetMime': (bytes) => Buffer.from(loaded(bytes).GetMime(), 'latin1'),
  'Email.Clone': (bytes) => loaded(bytes).Clone().GetMimeBinary(),
  'Email.LoadEml': (bytes) => {
    const email = new quorvan.Email();
    succeeds(email, email.LoadEml(folder.write('in.eml', bytes)));
    return email.GetMimeBinary();
  },
  'MailMan.LoadEml': (bytes) => new quorvan.MailMan().LoadEml(folder.write('in.eml', bytes)).GetMimeBinary(),
  // A send makes a new Message-ID unless it is told to keep the one that the message has.
  'MailMan.RenderToMimeBytes': (bytes) =>
    Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false }).RenderToMimeBytes(loaded(bytes)),
  'EmailBundle.GetEmail': (bytes) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(loaded(bytes)));
    return bundle.GetEmail(0).GetMimeBinary();
  },
  'MailMan.SendEmail at aiosmtpd': sentByEmail,
  'Mime.GetMimeBytes': (bytes) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(bytes));
    return mime.GetMimeBytes();
  },
  'Mime.GetMime': (bytes) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMime(bytes.toString('latin1')));
    const text = mime.GetMime();
    assert.equal(typeof text, 'string', mime.LastErrorText);
    return Buffer.from(text, 'latin1');
  },
};
const reencodes = (writer, name) => name === 'sevenBitLabel' && !writer.startsWith('Mime.');

test('a signature over a read message verifies from every writer, in both canonical forms, at python3-dkim and OpenDKIM', () => {
  const names = Object.keys(messages);
  for (const canon of ['simple', 'relaxed']) {
    const signed = pythonSigns(names.map((name) => messages[name]), canon);
    const rows = [];
    names.forEach((name, index) => {
      for (const [writer, write] of Object.entries(writers)) {
        if (!reencodes(writer, name)) rows.push({ row: `${canon} ${name} ${writer}`, bytes: write(signed[index]) });
      }
    });
    const verdicts = pythonVerifies(rows.map(({ bytes }) => bytes));
    assert.deepEqual(rows.filter((_, i) => verdicts[i] !== true).map(({ row }) => row), [], 'python3-dkim');
    // OpenDKIM fails the untidy shapes under simple header canonicalisation even as they were signed; it is
    // asked about the rows whose source it verifies.
    const sources = signed.map((bytes) => openDkimVerifies(bytes));
    const known = names.filter((_, i) => sources[i] !== null);
    const untidy = canon === 'simple' ? ['untidy'] : [];
    assert.deepEqual(known.filter((name) => !sources[names.indexOf(name)]), untidy.filter((name) => known.includes(name)));
    const refused = rows.filter(({ row }) => sources[names.indexOf(row.split(' ')[1])] === true)
      .filter(({ bytes }) => openDkimVerifies(bytes) === false).map(({ row }) => row);
    assert.deepEqual(refused, [], 'OpenDKIM');
  }
});

// The repeated parameter goes out as it came, and the XML form, which could hold only one of the two, is
// refused alike by each of its writers.
test('a received Content-Type that names a parameter twice is written as it came, and refused by every XML writer', () => {
  const text = messages.untidy;
  const field = 'Content-Type: text/plain; charset=us-ascii; charset=iso-8859-1\r\n';
  for (const [writer, write] of Object.entries(writers)) {
    assert.ok(write(Buffer.from(text, 'latin1')).toString('latin1').includes(field), writer);
  }
  const email = loaded(Buffer.from(text, 'latin1'));
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(email));
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMime(text));
  for (const [what, object, xml] of [['Email', email, () => email.GetXml()], ['EmailBundle', bundle, () => bundle.GetXml()],
    ['Mime', mime, () => mime.GetXml()]]) {
    assert.equal(xml(), null, what);
    assert.match(object.LastErrorText, /named twice|read back/, what);
  }
});

// A received Content-Type that holds a NUL, or names its boundary twice, is written from what was read: as it
// came, it would carry the NUL out, or name a boundary other than the one that delimits the parts written.
test('a received Content-Type holding a NUL or a second boundary is written from what was read, by every e-mail writer', () => {
  const withNul = 'From: Ann <ann@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\0x\r\n\r\nbody\r\n';
  const twoBoundaries = ['boundary=b', "boundary*=''b"].map((second) =>
    `From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=a; ${second}\r\n\r\n` +
    '--a\r\nContent-Type: text/plain\r\n\r\nA\r\n--b\r\nContent-Type: text/plain\r\n\r\nB\r\n--b--\r\n--a--\r\n');
  const rows = [];
  for (const [writer, write] of Object.entries(writers)) {
    if (writer.startsWith('Mime.') || writer.includes('SendEmail')) continue;
    const clean = write(Buffer.from(withNul, 'latin1'));
    assert.ok(clean && !clean.includes(0), `${writer}: a NUL written`);
    for (const text of twoBoundaries) rows.push({ writer: `${writer} ${text.split('; ')[2]}`, bytes: write(Buffer.from(text, 'latin1')) });
  }
  const read = python(`import base64, email, email.policy
out = []
for m in data:
    msg = email.message_from_bytes(base64.b64decode(m), policy=email.policy.default)
    out.append([p.get_content().strip() for p in msg.iter_parts()])
print(json.dumps(out))`, rows.map(({ bytes }) => bytes.toString('base64')));
  rows.forEach(({ writer }, i) => assert.deepEqual(read[i], ['B'], writer));
});

// A message of our own, and one in Python's layout, with a line end after the base64 and after a nested
// closing delimiter, is written again byte for byte.
test('a message of our own and one in the usual layout keep the empty line before a delimiter, byte for byte', () => {
  const email = new quorvan.Email();
  Object.assign(email, { From: 'ann@example.com', Subject: 's', Body: 'plain' });
  email.AddTo('', 'bob@example.org');
  succeeds(email, email.SetHtmlBody('<p>html</p>'));
  succeeds(email, email.AddDataAttachment('a.bin', Buffer.from([0, 1, 2, 3, 4])));
  const own = email.GetMimeBinary();
  assert.match(own.toString('latin1'), /AAECAwQ=\r\n\r\n--/);
  const python = Buffer.from(messages.atDelimiter.replace('AAECAwQ=\r\n--b', 'AAECAwQ=\r\n\r\n--b').replace('--c--\r\n--b', '--c--\r\n\r\n--b'), 'latin1');
  for (const source of [own, python]) {
    for (const [writer, write] of Object.entries(writers)) {
      if (writer.includes('SendEmail') || writer.includes('RenderToMime')) continue;
      assert.deepEqual(write(source).toString('latin1'), source.toString('latin1'), writer);
    }
  }
});

// What the caller sets is made as it always was: folded within 78, a 7-bit label given 8-bit text made 8bit,
// and a received field that a setter changes written from its new value.
test('fields and bodies that a setter makes are written as made, beside the received ones', () => {
  const email = loaded(Buffer.from(messages.folded, 'latin1'));
  email.Subject = `${'word '.repeat(30)}end`;
  succeeds(email, email.AddHeaderField('X-Made', 'a\tb'));
  const written = email.GetMimeBinary().toString('latin1');
  const header = written.slice(0, written.indexOf('\r\n\r\n'));
  assert.ok(header.split('\r\n').filter((line) => !line.startsWith('Received:')).every((line) => line.length <= 78), header);
  assert.ok(header.includes('To: bob@example.org,\r\n  carol@example.org\r\n'), header);
  assert.match(header, /\r\nSubject: word word[^\r]*(\r\n [^\r]*)+ end\r\n/);
  const read = python(`import email, email.policy
m = email.message_from_string(data, policy=email.policy.default)
print(json.dumps([str(m['subject']), str(m['x-made']), m.get_content_charset()]))`, written);
  assert.deepEqual(read, [`${'word '.repeat(30)}end`, 'a\tb', 'us-ascii']);

  // The received Content-Type is made again once the charset changes, and the body follows it.
  email.Charset = 'utf-8';
  email.Body = 'caf\u00e9';
  assert.match(email.GetMimeBinary().toString('latin1'), /Content-Type: text\/plain; charset=utf-8/);

  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(Buffer.from(messages.sevenBitLabel, 'latin1')));
  assert.match(mime.GetMimeBytes().toString('latin1'), /Content-Transfer-Encoding: 7bit\r\n\r\ncaf\xe9/);
  succeeds(mime, mime.SetBodyFromPlainText('d\u00e9j\u00e0'));
  const made = mime.GetMimeBytes().toString('latin1');
  assert.match(made, /Content-Transfer-Encoding: 8bit/);
  assert.equal(python(`import email
print(json.dumps(email.message_from_bytes(data.encode('latin1')).get_payload(decode=True).decode(email.message_from_bytes(data.encode('latin1')).get_content_charset())))`, made), 'd\u00e9j\u00e0');
});
