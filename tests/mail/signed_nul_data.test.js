'use strict';

// Data holding a NUL under a DKIM signature goes as it was signed, by every writer, or the call fails with a
// log line: never written again with success where the signature covers it. An attached message signed by
// dkimpy with l=0 over a body of one part signs that part's Content-Transfer-Encoding field in its header, so
// its body goes as it came; only the parts of a multipart body under l=0, or a body whose field h= does not
// list, go free. dkimpy verifies what was written and what aiosmtpd took.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan } = require('../support');
const { dkimpyKey } = require('../support/dkimpy');
const { startSmtpSink } = require('../support/smtp_sink');

let sink;
before(async () => {
  sink = await startSmtpSink('plain');
});
after(() => sink?.stop());

const sb = (fill) => {
  const out = new quorvan.StringBuilder();
  return fill(out) ? out.GetAsString() : null;
};
// What each member that writes the e-mail or MIME gives, a text result as its UTF-8 bytes, with the log of
// the object it fails on, read before the next call.
const text = (s) => (s === null ? null : Buffer.from(s, 'utf8'));
function written(email, mime, mailman) {
  const xmlCopy = new quorvan.Email();
  const members = {
    'Email.GetMime': [email, () => text(email.GetMime())],
    'Email.GetMimeSb': [email, () => text(sb((out) => email.GetMimeSb(out)))],
    'Email.GetMimeBinary': [email, () => email.GetMimeBinary()],
    'Mime.GetMime': [mime, () => text(mime.GetMime())],
    'Mime.GetMimeSb': [mime, () => text(sb((out) => mime.GetMimeSb(out)))],
    'Mime.GetMimeBytes': [mime, () => mime.GetMimeBytes()],
    'MailMan.RenderToMime': [mailman, () => text(mailman.RenderToMime(email))],
    'MailMan.RenderToMimeSb': [mailman, () => text(sb((out) => mailman.RenderToMimeSb(email, out)))],
    'MailMan.RenderToMimeBytes': [mailman, () => mailman.RenderToMimeBytes(email)],
  };
  members['Email.GetXml>LoadXmlString>GetMimeBinary'] = [xmlCopy, () => {
    const form = email.GetXml();
    return form !== null && xmlCopy.LoadXmlString(form) ? xmlCopy.GetMimeBinary() : null;
  }];
  return Object.fromEntries(Object.entries(members).map(([member, [object, write]]) => {
    const bytes = write();
    return [member, { bytes: bytes?.length ? bytes : null, log: object.LastErrorText }];
  }));
}
// The members whose result fails `verifies`, and those that were refused where `refusedAsText` is given: the
// text results then must be refused with a log line, and only they. Where `sendRefused` is given, the renders
// for a send are refused as the send was.
function faults(rows, verifies) {
  const failed = [];
  for (const { where, members, refusedAsText, sendRefused } of rows) {
    for (const [member, { bytes, log }] of Object.entries(members)) {
      const asText = !/Binary|Bytes/.test(member);
      if (sendRefused && member.startsWith('MailMan.Render')) {
        if (bytes !== null || !/NUL in the bytes that were signed.*nothing was rendered/s.test(log)) failed.push(`${member} rendered, ${where}`);
      } else if (bytes === null) {
        if (!(refusedAsText && asText && /signature would not cover/.test(log))) failed.push(`${member} refused, ${where}`);
      } else if (!verifies(bytes) || (refusedAsText && asText)) failed.push(`${member}, ${where}`);
    }
  }
  return failed;
}

// The faults of `rows` and of the sends that aiosmtpd took, dkimpy verifying `signed` of each result.
function unverified(dkim, rows, sends, signed) {
  const all = rows.flatMap((row) => Object.values(row.members).filter(({ bytes }) => bytes).map(({ bytes }) => signed(bytes)));
  const verdicts = dkim.verify([...all, ...sends.map((s) => s.bytes)]);
  let next = 0;
  const failed = faults(rows, () => verdicts[next++]);
  sends.forEach(({ where }) => {
    if (!verdicts[next++]) failed.push(`MailMan.SendEmail, ${where}`);
  });
  return failed;
}

const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: data\r\n';
// `message` attached to a message of its own after a text part; the boundary is OO.
const attachedIn = (message) => Buffer.concat([Buffer.from(`${head}MIME-Version: 1.0\r\n` +
  'Content-Type: multipart/mixed; boundary=OO\r\n\r\n--OO\r\nContent-Type: text/plain\r\n\r\nsee it\r\n--OO\r\n' +
  'Content-Type: message/rfc822\r\n\r\n'), message, Buffer.from('\r\n--OO--\r\n')]);

test('an attached message signed with l=0 goes as signed where h= lists its content fields: dkimpy verifies each writer, aiosmtpd takes or refuses it', () => {
  const dkim = dkimpyKey();
  // dkimpy signs the header over an empty body with its length, l=0; the body comes after.
  const signed = (fields, body, options = {}) => {
    const header = `${head}Date: Sun, 3 Jan 2027 00:00:00 +0000\r\nMIME-Version: 1.0\r\n${fields}\r\n`;
    return Buffer.concat([dkim.sign(header, { length: true, canonicalize: ['relaxed', 'relaxed'], ...options }),
      Buffer.from(body, 'latin1')]);
  };
  const data = 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n';
  const multipart = 'Content-Type: multipart/mixed; boundary=in\r\n';
  const multipartBody = '--in\r\nContent-Type: text/plain\r\n\r\nhi\r\n--in\r\n' +
    'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nab\0cd\r\n--in--\r\n';
  // The attached message, and whether a text result cannot show it as signed.
  const rows = [
    { where: 'one part of data with a NUL', inner: signed(data, 'ab\0cd\r\n') },
    { where: 'one part of data with a NUL and 0xFF', inner: signed(data, 'ab\0cd\xff\r\n'), refusedAsText: true },
    { where: 'one part whose fields h= does not list', inner: signed(data, 'ab\0cd\r\n', { include_headers: ['from', 'to', 'subject'] }) },
    { where: 'a multipart body', inner: signed(multipart, multipartBody) },
    // What the signature does not cover goes base64 in a text result as in the bytes, a 0xFF in it too.
    { where: 'one part whose fields h= does not list, with 0xFF', inner: signed(data, 'ab\0cd\xff\r\n', { include_headers: ['from', 'to', 'subject'] }) },
    { where: 'a multipart body with 0xFF', inner: signed(multipart, multipartBody.replace('ab\0cd', 'ab\0cd\xff')) },
    { where: 'one part whose fields h= does not list, 0xFF and no NUL', inner: signed(data, 'abcd\xff\r\n', { include_headers: ['from', 'to', 'subject'] }) },
  ];
  // The attached message in what was written, from its signature to the outer delimiter.
  const inner = (bytes) => {
    const at = bytes.indexOf('DKIM-Signature:');
    return at < 0 ? Buffer.alloc(0) : bytes.subarray(at, bytes.indexOf('\r\n--OO', at));
  };
  const sends = [];
  for (const row of rows) {
    assert.deepEqual(dkim.verify([row.inner]), [true], row.where);
    const mime = attachedIn(row.inner);
    const email = new quorvan.Email();
    assert.ok(email.SetFromMimeBytes(mime));
    const object = new quorvan.Mime();
    assert.ok(object.LoadMimeBytes(mime));
    row.members = written(email, object, new quorvan.MailMan());
    // A send carries the signed bytes or refuses a NUL that DATA cannot carry.
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
    const before = sink.files().length;
    if (mailman.SendEmail(email)) {
      assert.equal(sink.files().length, before + 1);
      sends.push({ where: row.where, bytes: inner(sink.lastReceived()) });
    } else {
      assert.match(mailman.LastErrorText, /NUL/, row.where);
      row.sendRefused = true;
    }
  }
  assert.deepEqual(unverified(dkim, rows, sends, inner), []);
});

test('a message carried under a DKIM signature of the whole message goes as it came or is refused, its doubled boundary and NUL data too: dkimpy verifies each writer and aiosmtpd what it took', () => {
  const dkim = dkimpyKey();
  const nul = 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nx\0y\xff\r\n';
  const carried = (type, data) => `From: i@example.com\r\nTo: j@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n` +
    `Content-Type: ${type}\r\n\r\n--BB\r\nContent-Type: text/plain\r\n\r\none\r\n--BB\r\n${data}--BB--\r\n`;
  const outer = (message) => dkim.sign(Buffer.from(`${head}Date: Sun, 3 Jan 2027 00:00:00 +0000\r\nMIME-Version: 1.0\r\n` +
    'Content-Type: multipart/mixed; boundary=OO\r\n\r\n--OO\r\nContent-Type: text/plain\r\n\r\nsee\r\n--OO\r\n' +
    `Content-Type: message/rfc822\r\n\r\n${message}\r\n--OO--\r\n`, 'latin1'));
  const doubled = 'multipart/mixed; boundary="AA"; boundary="BB"';
  const rows = [
    { where: 'a doubled boundary and data with a NUL', mime: outer(carried(doubled, nul)), refusedAsText: true, doubled: true },
    { where: 'data with a NUL', mime: outer(carried('multipart/mixed; boundary="BB"', nul)), refusedAsText: true },
    { where: 'a doubled boundary', mime: outer(carried(doubled, 'Content-Type: text/plain\r\n\r\ntwo\r\n')), doubled: true },
  ];
  const sends = [];
  for (const row of rows) {
    const email = new quorvan.Email();
    assert.ok(email.SetFromMimeBytes(row.mime));
    const object = new quorvan.Mime();
    assert.ok(object.LoadMimeBytes(row.mime));
    row.members = written(email, object, new quorvan.MailMan());
    // The XML form refuses a carried boundary named twice, as it does one at the top: its round trip would
    // read one of the two.
    if (row.doubled) {
      for (const holder of [email, object]) {
        assert.equal(holder.GetXml(), null, row.where);
        assert.match(holder.LastErrorText, /A parameter is named twice in the field/, row.where);
      }
      delete row.members['Email.GetXml>LoadXmlString>GetMimeBinary'];
    }
    // Rendering is of what a send carries: it refuses the NUL that DATA cannot carry, as the send does.
    for (const [member, { bytes, log }] of Object.entries(row.members)) {
      if (member.startsWith('MailMan.') && bytes === null && row.refusedAsText && /NUL/.test(log)) delete row.members[member];
    }
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
    const before = sink.files().length;
    if (mailman.SendEmail(email)) {
      assert.equal(sink.files().length, before + 1);
      sends.push({ where: row.where, bytes: sink.lastReceived() });
    } else {
      assert.match(mailman.LastErrorText, /NUL/, row.where);
      row.sendRefused = true;
    }
  }
  assert.deepEqual(unverified(dkim, rows, sends, (bytes) => bytes), []);
});
