'use strict';

// A To or Cc given in several fields, one of which a signature in the header covers, stays as those fields,
// each where it stands, so that the signature verifies after the load and after every writer and send; the
// recipients are those of all of them. Fields that no signature covers are joined into one, as before. A
// header of very many such fields, or of many fields above a DomainKey signature without h=, is judged in one
// pass, not one per field.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { generateKeyPair, quorvan, succeeds, tempFolder } = require('../support');
const { domainKeySignedWithoutList, domainKeysFailing } = require('../support/domainkeys');
const { dkimpyKey } = require('../support/dkimpy');
const { client, received, startSmtpEmailSink, stopSmtpEmailSink } = require('../support/smtp_email');

const folder = tempFolder();
const { sign: dkimSigned, verify: dkimVerify } = dkimpyKey();
const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

const email = (bytes) => {
  const e = new quorvan.Email();
  succeeds(e, e.SetFromMimeBytes(Buffer.from(bytes, 'latin1')));
  return e;
};
const fieldsNamed = (out, name) => out.split('\r\n\r\n')[0].split(/\r\n(?![ \t])/)
  .filter((line) => line.toLowerCase().startsWith(`${name.toLowerCase()}:`)).length;

test('twin To and Cc fields under a signature stay apart and verify after every writer and send', () => {
  const lower = 'To: bob@example.org\r\nCc: carl@example.org\r\nFrom: ann@example.com\r\nSubject: s\r\n' +
    'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n';
  const upper = 'To: eve@example.net\r\nCc: dan@example.net\r\n';
  const dkim = (options) => dkimSigned(upper + lower, options).toString('latin1');
  // [shape, the signed message, its verifier, the To (and Cc) fields written]
  const rows = [
    ...['simple', 'nofws'].flatMap((canon) => [
      [`a DomainKey without h= between the twins, ${canon}`, upper + domainKeySignedWithoutList(privateKey, lower, canon), 'dk', 2],
      [`a DomainKey without h= above them, ${canon}`, domainKeySignedWithoutList(privateKey, upper + lower, canon), 'dk', 2],
    ]),
    ['dkimpy at its defaults', dkim(), 'dkim', 2],
    ['dkimpy listing each twin', dkim({ include_headers: ['from', 'to', 'to', 'cc', 'cc'] }), 'dkim', 2],
    ['dkimpy listing From alone', dkim({ include_headers: ['from'] }), 'dkim', 1],
    ['unsigned', upper + lower, null, 1],
  ];
  const sent = (send) => (e) => {
    const from = received().length;
    const told = send(Object.assign(client(), { AutoGenMessageId: false }), e);
    const got = received(from);
    return told && got.length === 1 && got[0].recipients.length === 4 ? got[0].data : null;
  };
  const members = {
    GetMime: (e) => e.GetMime(),
    'SaveEml, then LoadEml': (e) => {
      const file = folder.path('twins.eml');
      const again = new quorvan.Email();
      return e.SaveEml(file) && again.LoadEml(file) && again.NumTo === 2 ? Buffer.from(again.GetMimeBinary()).toString('latin1') : null;
    },
    'GetXml, then SetFromXmlText': (e) => {
      const again = new quorvan.Email();
      return again.SetFromXmlText(e.GetXml()) && again.NumCC === 2 ? Buffer.from(again.GetMimeBinary()).toString('latin1') : null;
    },
    RenderToMimeBytes: (e) => Buffer.from(Object.assign(client(), { AutoGenMessageId: false }).RenderToMimeBytes(e)).toString('latin1') || null,
    SendEmail: sent((mailman, e) => mailman.SendEmail(e)),
    SendBundle: sent((mailman, e) => {
      const bundle = new quorvan.EmailBundle();
      return bundle.AddEmail(e) && mailman.SendBundle(bundle);
    }),
  };
  const wrong = [];
  const dkimOut = [];
  for (const [shape, signed, verifier, fields] of rows) {
    for (const [member, write] of Object.entries(members)) {
      const e = email(signed);
      const out = write(e);
      const where = `${member}, ${shape}`;
      if (out === null) {
        wrong.push(`${where}: failed`);
        continue;
      }
      const counts = [fieldsNamed(out, 'To'), fieldsNamed(out, 'Cc'), e.NumTo, e.NumCC];
      if (!counts.every((n, i) => n === (i < 2 ? fields : 2))) wrong.push(`${where}: To, Cc fields and recipients ${counts}`);
      if (verifier === 'dk' && domainKeysFailing(out, publicKey).length !== 0) wrong.push(`${where}: the DomainKey fails`);
      if (verifier === 'dkim') dkimOut.push([where, Buffer.from(out, 'latin1')]);
    }
  }
  dkimVerify(dkimOut.map(([, bytes]) => bytes)).forEach((ok, at) => ok || wrong.push(`${dkimOut[at][0]}: dkimpy fails`));
  assert.deepEqual(wrong, []);
});

// Sizes at which a judgement made field by field over the whole header would take many minutes.
test('a header of very many covered fields loads and writes whole, its signature verifying', { timeout: 120_000 }, () => {
  const tail = 'From: ann@example.com\r\nSubject: s\r\n\r\nhello\r\n';
  const many = (count, line) => Array.from({ length: count }, (_, i) => line(i)).join('');
  const rows = [
    ['200,000 To fields below a DomainKey without h=', domainKeySignedWithoutList(privateKey, many(200_000, (i) => `To: u${i}@example.org\r\n`) + tail, 'simple'), 'To', 200_000],
    ['200,000 X-Foo fields above a DomainKey without h=', many(200_000, () => 'X-Foo: same\r\n') + domainKeySignedWithoutList(privateKey, tail, 'simple'), 'X-Foo', 200_000],
  ];
  const wrong = [];
  for (const [shape, signed, name, count] of rows) {
    const e = email(signed);
    const mailman = Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false });
    for (const [member, out] of [['RenderToMimeBytes', Buffer.from(mailman.RenderToMimeBytes(e)).toString('latin1')], ['GetMime', e.GetMime()]]) {
      if (fieldsNamed(out, name) !== count || domainKeysFailing(out, publicKey).length !== 0) wrong.push(`${member}, ${shape}`);
    }
  }
  assert.deepEqual(wrong, []);
});
