'use strict';

// A message kept signed (loaded with AutoUnwrapSecurity off) whose signed part holds a binary body goes out in
// the bytes that were signed, by every writer of its bytes and by AppendMail: openssl verifies what the byte
// writers give and what Dovecot stores, and a body holding a NUL, which an IMAP literal cannot carry, is
// refused rather than appended in base64 outside the signature. A binary body is data: the byte writers
// give it as it stands, the NUL included, and Python's email reads each of them back to the same bytes.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, python, run, runTask, succeeds, tempFolder } = require('../support');
const { startDovecot, users } = require('../support/dovecot');

const keys = tempFolder();
run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=signer.example.test', '-days', '2',
  '-keyout', keys.path('key.pem'), '-out', keys.path('cert.pem')]);

const binaryPart = (bytes) => Buffer.concat([
  Buffer.from('Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n'), bytes]);
// The body's bytes, its last line end among them.
const withNul = Buffer.from([0x62, 0x69, 0x6e, 0x00, 0xff, 0x80, 0x61, 0x72, 0x79, 0x0d, 0x0a]);
const withoutNul = Buffer.from([0x62, 0x69, 0x6e, 0xff, 0xfe, 0x80, 0x61, 0x72, 0x79, 0x0d, 0x0a]);
const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: signed data\r\n';
// openssl's detached signature over the part's bytes as they stand.
function signed(part) {
  const inner = keys.write('inner.mime', part);
  return Buffer.concat([Buffer.from(head), run('openssl', ['smime', '-sign', '-binary', '-crlfeol', '-in', inner,
    '-signer', keys.path('cert.pem'), '-inkey', keys.path('key.pem')])]);
}
const verifies = (bytes) => {
  const file = keys.write('verify.eml', bytes);
  try {
    run('openssl', ['smime', '-verify', '-in', file, '-CAfile', keys.path('cert.pem'), '-out', '/dev/null']);
    return true;
  } catch {
    return false;
  }
};
const keptSigned = (bytes) => {
  const mailman = Object.assign(new quorvan.MailMan(), { AutoUnwrapSecurity: false });
  return succeeds(mailman, mailman.LoadEml(keys.write('in.eml', bytes)));
};
// The binary payload as Python's email reads it from a message, at any depth.
const pythonPayload = (bytes) => Buffer.from(python(
  'import email, email.policy, base64\n' +
    "m = email.message_from_bytes(base64.b64decode(data['mime']), policy=email.policy.default)\n" +
    "p = next(x for x in m.walk() if x.get_content_type() == 'application/octet-stream')\n" +
    "print(json.dumps(base64.b64encode(p.get_payload(decode=True)).decode()))",
  { mime: bytes.toString('base64') }), 'base64');

const shapes = {
  'signed, a binary body with a NUL': { mime: signed(binaryPart(withNul)), data: withNul, signed: true },
  'signed, a binary body': { mime: signed(binaryPart(withoutNul)), data: withoutNul, signed: true },
  'a binary body with a NUL': { mime: Buffer.concat([Buffer.from(`${head}MIME-Version: 1.0\r\n`), binaryPart(withNul)]), data: withNul },
};
// Every writer of an e-mail's or a part's bytes.
const writers = {
  'Email.GetMimeBinary': (email) => Buffer.from(succeeds(email, email.GetMimeBinary())),
  'Email.GetMimeBd': (email) => {
    const bd = new quorvan.BinData();
    succeeds(email, email.GetMimeBd(bd));
    return Buffer.from(bd.GetBinary());
  },
  'Email.SaveEml': (email) => {
    const file = tempFolder().path('out.eml');
    succeeds(email, email.SaveEml(file));
    return fs.readFileSync(file);
  },
  'MailMan.RenderToMimeBytes': (email) => {
    const mailman = new quorvan.MailMan();
    return Buffer.from(succeeds(mailman, mailman.RenderToMimeBytes(email)));
  },
  'Mime.GetMimeBytes': (email, mime) => {
    const part = new quorvan.Mime();
    succeeds(part, part.LoadMimeBytes(mime));
    return Buffer.from(succeeds(part, part.GetMimeBytes()));
  },
};

test('the byte writers give a binary body as it stands, and a part kept signed in its signed bytes', () => {
  for (const [shape, { mime, data, signed: isSigned }] of Object.entries(shapes)) {
    const email = isSigned ? keptSigned(mime) : (() => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(mime));
      return e;
    })();
    for (const [writer, write] of Object.entries(writers)) {
      const bytes = write(email, mime);
      const where = `${writer}, ${shape}`;
      assert.ok(bytes.includes(Buffer.concat([Buffer.from('\r\n\r\n'), data])), `${where}: written as it stands`);
      assert.deepEqual(pythonPayload(bytes), data, where);
      if (isSigned) assert.ok(verifies(bytes), where);
    }
  }
});

let dovecot;
before(async () => {
  dovecot = await startDovecot();
});
after(() => dovecot?.stop());

function session() {
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  return imap;
}
// The messages Dovecot stores for anna, as files.
const storedFiles = () => ['new', 'cur'].flatMap((folder) => {
  const dir = path.join(dovecot.maildir('anna'), folder);
  return fs.existsSync(dir) ? fs.readdirSync(dir).map((name) => path.join(dir, name)) : [];
});

test('AppendMail stores a part kept signed in its signed bytes at Dovecot, and refuses one holding a NUL', async () => {
  const imap = session();
  const appenders = {
    AppendMail: (email) => imap.AppendMail('INBOX', email),
    AppendMailAsync: async (email) => {
      const task = imap.AppendMailAsync('INBOX', email);
      await runTask(task);
      return task.GetResultBool();
    },
  };
  // The ordinary signed message, as MIME text: every text appender stores what openssl verifies.
  const text = run('openssl', ['smime', '-sign', '-crlfeol', '-in', keys.write('text.txt', 'signed text\r\n'),
    '-signer', keys.path('cert.pem'), '-inkey', keys.path('key.pem')]).toString('latin1');
  const sb = new quorvan.StringBuilder();
  sb.Append(head + text);
  const textAppenders = {
    AppendMime: () => imap.AppendMime('INBOX', head + text),
    AppendMimeWithFlags: () => imap.AppendMimeWithFlags('INBOX', head + text, true, false, false, false),
    AppendMimeWithDateStr: () => imap.AppendMimeWithDateStr('INBOX', head + text, 'Fri, 01 Jan 2027 10:00:00 +0000'),
    AppendMimeWithFlagsSb: () => imap.AppendMimeWithFlagsSb('INBOX', sb, true, false, false, false),
    AppendMail: () => imap.AppendMail('INBOX', keptSigned(Buffer.from(head + text, 'latin1'))),
  };
  const rows = [
    ...Object.entries(appenders).flatMap(([member, append]) => [
      [`${member}, a binary body`, () => append(keptSigned(shapes['signed, a binary body'].mime)), true],
      [`${member}, a binary body with a NUL`, () => append(keptSigned(shapes['signed, a binary body with a NUL'].mime)), false],
    ]),
    ...Object.entries(textAppenders).map(([member, append]) => [`${member}, signed text`, append, true]),
  ];
  for (const [where, append, stores] of rows) {
    const before = new Set(storedFiles());
    const result = await append();
    const added = storedFiles().filter((file) => !before.has(file));
    if (stores) {
      assert.equal(result, true, `${where}: ${imap.LastErrorText}`);
      assert.equal(added.length, 1, where);
      assert.ok(verifies(fs.readFileSync(added[0])), where);
    } else {
      assert.equal(result, false, where);
      assert.match(imap.LastErrorText, /The message holds a NUL, which an IMAP literal cannot carry; nothing was appended/, where);
      assert.equal(added.length, 0, where);
    }
  }
  // The session goes on.
  succeeds(imap, imap.SelectMailbox('INBOX'));
  succeeds(imap, imap.Disconnect());
});
