'use strict';

// A part whose bytes are data, not lines, in a message whose lines end in CR LF, goes out with those bytes,
// by every writer of the e-mail and every send, at the top and in an attached message: opaque signed-data or
// other data under no transfer encoding, UTF-16 text under none or 7bit, text holding a NUL. A writer that
// cannot give them as lines puts them in base64 or quoted-printable, and never makes a CR or LF alone CR LF;
// a quoted-printable body that ends without a line end still ends so when the SMTP DATA writer adds the line
// end before its final dot. Data that holds a NUL, in lines that all end in CR LF, goes base64 inside an
// attached message for every writer, and at the top into DATA and under a detached signature. Python's email
// reads each part back to the bytes that came, as written and as aiosmtpd and Postfix took it, and openssl
// verifies the signed-data that arrived and every detached signature made over such parts.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { quorvan, python, run, succeeds, tempFolder, withQueueFolder } = require('../support');
const { startPostfix } = require('../support/postfix');
const { startSmtpSink } = require('../support/smtp_sink');
const { dkimpyKey } = require('../support/dkimpy');

const keys = tempFolder();
run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=signer.example.test', '-days', '2',
  '-keyout', keys.path('key.pem'), '-out', keys.path('cert.pem')]);
// Opaque signed-data over content that holds a CR and an LF alone, so that its DER holds them too.
const der = run('openssl', ['smime', '-sign', '-nodetach', '-binary', '-outform', 'DER', '-in',
  keys.write('content.bin', 'signed\nbytes\rhere'), '-signer', keys.path('cert.pem'), '-inkey', keys.path('key.pem')]);
const verifies = (bytes) => {
  try {
    run('openssl', ['smime', '-verify', '-inform', 'DER', '-in', keys.write('p7.der', bytes), '-CAfile',
      keys.path('cert.pem'), '-out', '/dev/null']);
    return true;
  } catch {
    return false;
  }
};

assert.ok(/[^\r]\n|\r[^\n]/.test(der.toString('latin1')), 'the DER holds a CR or LF alone');
// The key and certificate above, for a signature that the e-mail or the MIME object makes.
const signingCert = () => {
  const cert = new quorvan.Cert();
  succeeds(cert, cert.SetFromEncoded(fs.readFileSync(keys.path('cert.pem'), 'latin1')));
  succeeds(cert, cert.SetPrivateKeyPem(fs.readFileSync(keys.path('key.pem'), 'latin1')));
  return cert;
};

const utf16 = Buffer.from('Hi\r\nyo\n', 'utf16le');
// `fields` of the part, its `body`; `text` for a part that the text results give as text, `alone` for a
// message of that part alone, `lf` for one whose lines end in LF alone, `marked` for UTF-16 whose byte-order mark the e-mail reads as its label.
const shapes = {
  'signed-data, no transfer encoding': { fields: 'Content-Type: application/pkcs7-mime; smime-type=signed-data; ' +
    'name=smime.p7m\r\nContent-Disposition: attachment; filename=smime.p7m\r\n', body: der },
  'data, no transfer encoding': { fields: 'Content-Type: application/octet-stream\r\n',
    body: Buffer.from([0, 0x0a, 0xff, 0x0d, 0x41, 0x0d, 0x0a, 0x42]) },
  'data, no transfer encoding, in lines that end in LF': { fields: 'Content-Type: application/octet-stream\r\n',
    body: Buffer.from([0, 0x0a, 0xff, 0x41, 0x0a, 0x42]), lf: true },
  'UTF-16 attachment, no transfer encoding': { fields: 'Content-Type: text/plain; charset=utf-16le\r\n' +
    'Content-Disposition: attachment; filename=a.txt\r\n', body: utf16, text: true },
  'UTF-16 under a byte-order mark, 7bit': { fields: 'Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n',
    body: Buffer.concat([Buffer.from([0xff, 0xfe]), utf16]), text: true, marked: true },
  'text holding a NUL, 8bit': { fields: 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n',
    body: Buffer.from('a\0b\nc\r\n'), text: true },
  'text holding a NUL, no line end at its end (a message of one part)': { fields: 'Content-Type: text/plain\r\n' +
    'Content-Transfer-Encoding: 8bit\r\n', body: Buffer.from('a\0b'), text: true, alone: true },
};
// Data holding a NUL whose lines all end in CR LF, under each transfer encoding of lines and none.
for (const encoding of [null, '7bit', '8bit', 'binary']) {
  shapes[`data holding a NUL in lines that end in CR LF, ${encoding ?? 'no transfer encoding'}`] = {
    fields: `Content-Type: application/octet-stream\r\n${encoding ? `Content-Transfer-Encoding: ${encoding}\r\n` : ''}`,
    body: Buffer.from('a\0b\r\nc\0\r\n'),
  };
}
const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: data\r\nMIME-Version: 1.0\r\n';
// The shape's part, marked by its Content-ID, in a multipart (or as the whole message), at depth 0 or inside
// an attached message; every line of the framing ends in LF alone where the shape is `lf`.
function messageOf({ fields, body, alone, lf }, depth) {
  const frame = (text) => Buffer.from(lf ? text.replace(/\r\n/g, '\n') : text);
  const part = Buffer.concat([frame(`${fields}Content-ID: <t@example.test>\r\n\r\n`), body]);
  let message = alone ? Buffer.concat([frame(head), part])
    : Buffer.concat([frame(`${head}Content-Type: multipart/mixed; boundary=BB\r\n\r\n--BB\r\n` +
      'Content-Type: text/plain\r\n\r\nhi\r\n--BB\r\n'), part, frame('\r\n--BB--\r\n')]);
  return depth ? attachedIn(message, frame) : message;
}
// `message` attached to a message of its own, after a text part; the boundary is OO.
function attachedIn(message, frame = Buffer.from) {
  return Buffer.concat([frame(`${head}Content-Type: multipart/mixed; boundary=OO\r\n\r\n--OO\r\n` +
    'Content-Type: text/plain\r\n\r\nsee it\r\n--OO\r\nContent-Type: message/rfc822\r\n\r\n'), message,
  frame('\r\n--OO--\r\n')]);
}
// The marked part's bytes as Python's email reads each message, through attached messages.
const payloads = (messages) => python(
  'import email, base64\n' +
    'out = []\n' +
    'for b in data:\n' +
    '    m = email.message_from_bytes(base64.b64decode(b))\n' +
    "    p = next((x for x in m.walk() if x.get('Content-ID') == '<t@example.test>'), None)\n" +
    // A message of one part signed keeps its fields on the multipart/signed that now holds the part.
    '    if p is not None and p.is_multipart(): p = p.get_payload(0)\n' +
    "    out.append(None if p is None else base64.b64encode(p.get_payload(decode=True) or b'').decode())\n" +
    'print(json.dumps(out))',
  messages.map((m) => m.toString('base64'))).map((b) => (b === null ? null : Buffer.from(b, 'base64')));

let sink;
let postfix;
before(async () => {
  sink = await startSmtpSink('plain');
  postfix = await startPostfix();
});
after(async () => Promise.all([sink, postfix].filter(Boolean).map((server) => server.stop())));

const loaded = (mime) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(mime));
  return email;
};
const mailman = () => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
const received = (send) => {
  const before = sink.files().length;
  const m = mailman();
  if (!send(m)) {
    assert.match(m.LastErrorText, /NUL/);
    return { refused: true };
  }
  assert.equal(sink.files().length, before + 1);
  return sink.lastReceived();
};
// What Postfix queued of the e-mail that `send` sends, found by its subject; its lines end in CR LF again.
let sentToPostfix = 0;
const queued = (mime, send) => {
  const email = loaded(mime);
  email.Subject = `data ${++sentToPostfix}`;
  const m = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port });
  if (!send(m, email)) {
    assert.match(m.LastErrorText, /NUL/);
    return { refused: true };
  }
  return Buffer.from(postfix.arrived(`Subject: ${email.Subject}\n`).replace(/\r?\n/g, '\r\n'), 'latin1');
};
// Every writer of the loaded message's bytes, and every send of it; `data` for those that give the text
// results, which hold text in the e-mail's own reading.
const writers = {
  'Email.GetMimeBinary': (mime) => Buffer.from(loaded(mime).GetMimeBinary()),
  'Email.GetMimeBinary after EmailBundle.AddEmail': (mime) => {
    const email = loaded(mime);
    succeeds(email, new quorvan.EmailBundle().AddEmail(email));
    return Buffer.from(email.GetMimeBinary());
  },
  'Email.GetMime': (mime, text) => (text ? null : Buffer.from(loaded(mime).GetMime(), 'utf8')),
  'Email.Clone': (mime) => Buffer.from(loaded(mime).Clone().GetMimeBinary()),
  'Mime.GetMimeBytes': (mime) => {
    const part = new quorvan.Mime();
    succeeds(part, part.LoadMimeBytes(mime));
    return Buffer.from(succeeds(part, part.GetMimeBytes()));
  },
  'MailMan.SendEmail': (mime) => received((m) => m.SendEmail(loaded(mime))),
  'MailMan.SendBundle': (mime) => received((m) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(loaded(mime)));
    return m.SendBundle(bundle);
  }),
  'MailMan.SendEmail to Postfix': (mime) => queued(mime, (m, email) => m.SendEmail(email)),
  'MailMan.SendBundle to Postfix': (mime) => queued(mime, (m, email) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    return m.SendBundle(bundle);
  }),
  // A detached S/MIME signature over the whole, which openssl verifies where it arrives.
  'MailMan.SendEmail, signed': (mime) => {
    const email = loaded(mime);
    email.SendSigned = true;
    succeeds(email, email.SetSigningCert(signingCert()));
    const got = received((m) => m.SendEmail(email));
    if (!got.refused) {
      run('openssl', ['smime', '-verify', '-in', keys.write('signed.eml', got), '-CAfile', keys.path('cert.pem'),
        '-purpose', 'any', '-out', '/dev/null']);
    }
    return got;
  },
  'MailMan.SendMimeBytes of GetMimeBinary': (mime) =>
    received((m) => m.SendMimeBytes('ann@example.com', 'bob@example.org', loaded(mime).GetMimeBinary())),
  // What SendEmail refuses is not queued: no file is written.
  'MailMan.SendQ, its file sent': (mime) => {
    const file = withQueueFolder((queue) => {
      const writer = Object.assign(mailman(), { UncommonOptions: 'SendQ' });
      if (!writer.SendEmail(loaded(mime))) {
        assert.match(writer.LastErrorText, /NUL.*nothing was queued/);
        assert.deepEqual(fs.readdirSync(queue.path('')), []);
        return null;
      }
      return fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
    });
    return file ? received((m) => m.SendMimeBytes('', '', file)) : { refused: true };
  },
};

test('every writer and send keeps the bytes of a part that is data, at the top and in an attached message', () => {
  const rows = [];
  const refused = [];
  for (const [shape, spec] of Object.entries(shapes)) {
    for (const depth of [0, 1]) {
      const mime = messageOf(spec, depth);
      for (const [writer, write] of Object.entries(writers)) {
        const written = write(mime, spec.text);
        const where = `${writer}, ${shape}, depth ${depth}`;
        if (written?.refused) refused.push(where);
        else if (written) rows.push({ where, written, ...spec });
      }
    }
  }
  const read = payloads(rows.map((row) => row.written));
  // Marked UTF-16 goes under its label, its mark left out, where it is written as text.
  const same = (row, bytes) => bytes?.equals(row.body) || (row.marked && bytes?.equals(row.body.subarray(2)));
  const wrong = rows.filter((row, i) => !same(row, read[i])).map((row) => row.where);
  assert.deepEqual(wrong, []);
  // No writer of the e-mail gives a NUL inside an attached message, where no transfer encoding of lines
  // carries one, but in the signed-data that is kept as it was signed.
  const nulInside = rows.filter((row) => row.where.endsWith('depth 1') && !row.where.startsWith('Mime.') &&
    row.body !== der && row.written.includes(0)).map((row) => row.where);
  assert.deepEqual(nulInside, []);
  // An attached message keeps signed-data under no transfer encoding as it was signed, its NULs among its
  // bytes, and the sends refuse it rather than send it changed.
  // GetMimeBinary gives a binary body as it stands, a NUL among its bytes: the e-mail's own sends put that in
  // base64, and the send of those bytes as they are refuses them.
  const sends = Object.keys(writers).filter((writer) => writer.startsWith('MailMan.'));
  assert.deepEqual(refused, [
    ...sends.map((send) => `${send}, signed-data, no transfer encoding, depth 1`),
    'MailMan.SendMimeBytes of GetMimeBinary, data holding a NUL in lines that end in CR LF, binary, depth 0',
  ]);
  // The signed-data that arrived verifies where it is these bytes.
  const arrived = rows.findIndex((row, i) => row.body === der && row.where.startsWith('MailMan.') && read[i]);
  assert.ok(verifies(read[arrived]));
});

test('the MIME object writes data holding a NUL inside an attached message in base64: its text and its detached signature', () => {
  const cert = signingCert();
  const rows = [];
  for (const [shape, spec] of Object.entries(shapes).filter(([name]) => name.includes('NUL in lines'))) {
    const load = () => {
      const part = new quorvan.Mime();
      succeeds(part, part.LoadMimeBytes(messageOf(spec, 1)));
      return part;
    };
    rows.push({ where: `Mime.GetMime, ${shape}`, written: Buffer.from(load().GetMime(), 'utf8'), ...spec });
    const signed = load();
    succeeds(signed, signed.AddDetachedSignature(cert));
    const written = Buffer.from(succeeds(signed, signed.GetMimeBytes()));
    run('openssl', ['smime', '-verify', '-in', keys.write('mime.eml', written), '-CAfile', keys.path('cert.pem'),
      '-purpose', 'any', '-out', '/dev/null']);
    rows.push({ where: `Mime.AddDetachedSignature, ${shape}`, written, ...spec });
  }
  const read = payloads(rows.map((row) => row.written));
  assert.deepEqual(rows.filter((row, i) => row.written.includes(0) || !read[i]?.equals(row.body)).map((row) => row.where), []);
});

test('the text results keep a signed attached message that holds data with a NUL as it came: dkimpy and openssl verify it', () => {
  const { sign: dkimSigned, verify: dkimVerify } = dkimpyKey();
  const rows = [];
  for (const [shape, spec] of Object.entries(shapes).filter(([name]) => name.includes('NUL in lines'))) {
    const part = Buffer.concat([Buffer.from(`${spec.fields}Content-ID: <t@example.test>\r\n\r\n`), spec.body]);
    // Signed by DKIM in its own header, and a multipart/signed over the part, its bytes as they are.
    const smime = run('openssl', ['smime', '-sign', '-binary', '-in', keys.write('part.bin', part), '-signer',
      keys.path('cert.pem'), '-inkey', keys.path('key.pem')]).toString('latin1').replace(/\r?\n/g, '\r\n');
    const inner = {
      dkim: dkimSigned(messageOf(spec, 0).toString('latin1')),
      smime: Buffer.from(`From: carl@example.org\r\nSubject: signed\r\n${smime}`, 'latin1'),
    };
    for (const [signature, message] of Object.entries(inner)) {
      const mime = attachedIn(message);
      const email = loaded(mime);
      const object = new quorvan.Mime();
      succeeds(object, object.LoadMimeBytes(mime));
      for (const [writer, text] of [['Email.GetMime', email.GetMime()], ['Mime.GetMime', object.GetMime()]]) {
        const written = Buffer.from(succeeds(writer === 'Email.GetMime' ? email : object, text), 'latin1');
        const from = written.indexOf(message.subarray(0, 40));
        const cut = from < 0 ? Buffer.alloc(0) : written.subarray(from, written.lastIndexOf('\r\n--OO--'));
        rows.push({ where: `${writer}, ${signature}, ${shape}`, signature, cut, kept: cut.equals(message) });
      }
    }
  }
  const dkimRows = rows.filter((row) => row.signature === 'dkim');
  const dkimpy = dkimVerify(dkimRows.map((row) => row.cut));
  const openssl = (bytes) => {
    try {
      run('openssl', ['smime', '-verify', '-binary', '-in', keys.write('inner.eml', bytes), '-CAfile',
        keys.path('cert.pem'), '-purpose', 'any', '-out', '/dev/null']);
      return true;
    } catch {
      return false;
    }
  };
  const failed = rows.filter((row) => !row.kept || (row.signature === 'dkim' ? !dkimpy[dkimRows.indexOf(row)]
    : !openssl(row.cut))).map((row) => row.where);
  assert.deepEqual(failed, []);
});

test('data with a NUL beside what a signature in the attached message covers goes base64: the signed part verifies at openssl, aiosmtpd takes it', () => {
  const data = Buffer.from('AB\0CD\r\n');
  const dataPart = 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: 7bit\r\n' +
    `Content-ID: <t@example.test>\r\n\r\n${data.toString('latin1')}`;
  const smime = run('openssl', ['smime', '-sign', '-binary', '-in',
    keys.write('signed.txt', 'Content-Type: text/plain\r\n\r\nsigned text\r\n'), '-signer', keys.path('cert.pem'),
    '-inkey', keys.path('key.pem')]).toString('latin1').replace(/\r?\n/g, '\r\n');
  const signedPart = smime.slice(smime.indexOf('Content-Type: multipart/signed')).replace(/\r\n$/, '');
  const closing = signedPart.slice(signedPart.lastIndexOf('\r\n--') + 2);
  // The multipart/signed in what was written, up to its closing delimiter, as openssl reads it.
  const verifies = (bytes) => {
    const text = bytes.toString('latin1');
    const from = text.indexOf('Content-Type: multipart/signed');
    const to = text.indexOf(closing, from);
    if (from < 0 || to < 0) return false;
    try {
      run('openssl', ['smime', '-verify', '-in', keys.write('sibling.eml', text.slice(from, to + closing.length)),
        '-CAfile', keys.path('cert.pem'), '-purpose', 'any', '-out', '/dev/null']);
      return true;
    } catch {
      return false;
    }
  };
  const mixed = (first) => `${head}Content-Type: multipart/mixed; boundary="in"\r\n\r\n--in\r\n${first}\r\n--in\r\n` +
    `${dataPart}\r\n--in--\r\n`;
  const text = mixed('Content-Type: text/plain\r\n\r\nhi');
  const dkim = (tags) => `DKIM-Signature: v=1; a=rsa-sha256; d=example.com; s=s; ${tags}h=from; bh=AAAA; b=AAAA\r\n`;
  // The attached message, and whether a signature in it covers the data, which then stays as it came.
  const rows = [
    { where: 'beside a multipart/signed', inner: mixed(signedPart), kept: false },
    { where: 'under a DKIM-Signature that counts no body (l=0)', inner: dkim('l=0; ') + text, kept: false },
    { where: 'under a DKIM-Signature over the body', inner: dkim('') + text, kept: true },
    { where: 'under one DKIM-Signature with l=0 and one without', inner: dkim('l = 0 ;') + dkim('') + text, kept: true },
  ];
  const failed = [];
  for (const { where, inner, kept } of rows) {
    const mime = attachedIn(Buffer.from(inner, 'latin1'));
    const object = new quorvan.Mime();
    succeeds(object, object.LoadMimeBytes(mime));
    const email = loaded(mime);
    const written = {
      'Email.GetMime': Buffer.from(succeeds(email, email.GetMime()), 'latin1'),
      'Email.GetMimeBinary': email.GetMimeBinary(),
      'Mime.GetMime': Buffer.from(succeeds(object, object.GetMime()), 'latin1'),
    };
    // What a signature covers goes as it came, a NUL among it, and no send carries that.
    if (!kept) written['MailMan.SendEmail'] = received((m) => m.SendEmail(loaded(mime))).refused ? Buffer.alloc(0) : sink.lastReceived();
    const read = payloads(Object.values(written));
    Object.entries(written).forEach(([writer, bytes], i) => {
      if (bytes.includes(data) !== kept || !read[i]?.equals(data) || (inner.includes(signedPart) && !verifies(bytes)))
        failed.push(`${writer}, ${where}`);
    });
  }
  assert.deepEqual(failed, []);
});
