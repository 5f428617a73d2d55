'use strict';

// A message signed in its own header keeps, through the XML form, the signature fields and every field they
// cover as they came (names in their case, folds, the signature's own b=), so that it verifies after every
// reader of the form and every writer and send. A Bcc that a signature covers is refused by the sends and
// renders after the form as after a MIME load, rather than left out with success; a blind copy that AddBcc
// gave stays a recipient that no field shows.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { after, before, test } = require('node:test');
const { generateKeyPair, quorvan, succeeds, tempFolder } = require('../support');
const { domainKeyCanonical, domainKeySignedWithoutList, domainKeysFailing } = require('../support/domainkeys');
const { dkimpyKey } = require('../support/dkimpy');
const { openDkimVerifier } = require('../support/opendkim');
const { client, received, startSmtpEmailSink, stopSmtpEmailSink } = require('../support/smtp_email');

const { record, sign: dkimSigned, verify: dkimVerify } = dkimpyKey();
const openDkim = openDkimVerifier(tempFolder(), record);
const folder = tempFolder();
const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

// The fields that an h= of a DomainKey lists, checked as a DomainKey verifier checks them.
const domainKeyListFails = (text) => {
  const field = /^DomainKey-Signature:(.*(?:\r\n[ \t].*)*)\r\n/im.exec(text);
  if (!field) return true;
  const names = /h=([^;]*)/.exec(field[1])[1].replace(/\s/g, '').split(':').map((n) => n.toLowerCase());
  const signature = Buffer.from(/b=([^;]*)/.exec(field[1])[1].replace(/\s/g, ''), 'base64');
  const nofws = /c=nofws/.test(field[1]);
  return !crypto.verify('sha1', Buffer.from(domainKeyCanonical(text.replace(field[0], ''), nofws, names)), publicKey, signature);
};

// A DomainKey is checked here; a DKIM signature goes to `dkimOut`, which dkimpy verifies in one run, and
// OpenDKIM one by one.
const judge = (where, out, verifier, wrong, dkimOut) => {
  if (verifier === 'dk' && domainKeysFailing(out, publicKey).length !== 0) wrong.push(`${where}: the DomainKey fails`);
  if (verifier === 'dkh' && domainKeyListFails(out)) wrong.push(`${where}: the DomainKey fails`);
  if (verifier === 'dkim') dkimOut.push([where, Buffer.from(out, 'latin1')]);
};
const dkimFailures = (dkimOut, wrong) =>
  dkimVerify(dkimOut.map(([, bytes]) => bytes)).forEach((ok, at) => {
    if (!ok) wrong.push(`${dkimOut[at][0]}: dkimpy fails`);
    if (openDkim(dkimOut[at][1]) === false) wrong.push(`${dkimOut[at][0]}: OpenDKIM fails`);
  });

const body = 'Subject: Hello There\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n';
const plain = 'From: Ann <ann@example.com>\r\nTo: bob@example.org\r\n' + body;
const twins = 'From: ann@example.com\r\nTo: bob@example.org\r\nTo: eve@example.net\r\n' + body;
const withBcc = 'From: ann@example.com\r\nTo: bob@example.org\r\nBcc: carl@example.org\r\n' + body;
const twoBcc = 'From: ann@example.com\r\nTo: bob@example.org\r\nBcc: carl@example.org\r\nBcc: dora@example.org\r\n' + body;
const simple = { canonicalize: ['simple', 'simple'] };
// A Bcc that a simple DKIM signature covers, its field in the bytes given (a name in an encoded word, or in
// 8-bit text of the part's charset).
const coveredBcc = (field, type = 'text/plain; charset=us-ascii') => dkimSigned(Buffer.from('From: ann@example.com\r\n' +
  `To: bob@example.org\r\nBcc: ${field}\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: ${type}\r\n\r\nb\r\n`, 'latin1'),
{ ...simple, include_headers: ['from', 'to', 'bcc'], sign_any_field: true }).toString('latin1');
// Fields received in 8-bit bytes of the part's charset, or under no label.
const eightBit = (type, subject, content = '') => dkimSigned(Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\n' +
  `Subject: ${subject}\r\nMIME-Version: 1.0\r\nContent-Type: ${type}\r\n${content}Content-Transfer-Encoding: 8bit\r\n\r\nb\r\n`,
'latin1'), simple).toString('latin1');

// [shape, the signed message, its verifier, the To fields and recipients written, or null where a covered
// Bcc makes the sends and renders refuse, a blind copy given by AddBcc before the form]
const shapes = [
  ['DKIM relaxed (dkimpy at its defaults)', dkimSigned(plain).toString('latin1'), 'dkim', 1],
  ['DKIM simple/simple', dkimSigned(plain, { canonicalize: ['simple', 'simple'] }).toString('latin1'), 'dkim', 1],
  ['DomainKey simple without h=', domainKeySignedWithoutList(privateKey, plain, 'simple'), 'dk', 1],
  ['DomainKey nofws without h=', domainKeySignedWithoutList(privateKey, plain, 'nofws'), 'dk', 1],
  ['DomainKey simple with h=', domainKeySignedWithoutList(privateKey, plain, 'simple', 'example.com', ['from', 'to', 'subject']), 'dkh', 1],
  ['covered To twins, DKIM simple', dkimSigned(twins, { canonicalize: ['simple', 'simple'], include_headers: ['from', 'to', 'to'] }).toString('latin1'), 'dkim', 2],
  ['covered Bcc, DKIM relaxed', dkimSigned(withBcc, { include_headers: ['from', 'to', 'bcc'], sign_any_field: true }).toString('latin1'), 'dkim', null],
  ['two covered Bcc fields, DKIM simple', dkimSigned(twoBcc, { ...simple, include_headers: ['from', 'to', 'bcc', 'bcc'], sign_any_field: true }).toString('latin1'), 'dkim', null],
  ['a blind copy by AddBcc, DKIM simple', dkimSigned(plain, simple).toString('latin1'), 'dkim', 1, 'hidden@example.org'],
  ['a blind copy by AddBcc beside a covered Bcc, DKIM relaxed', dkimSigned(withBcc, { include_headers: ['from', 'to', 'bcc'], sign_any_field: true }).toString('latin1'), 'dkim', null, 'hidden@example.org'],
  ['a blind copy by AddBcc, DomainKey simple without h=', domainKeySignedWithoutList(privateKey, plain, 'simple'), 'dk', 1, 'hidden@example.org'],
  ['a blind copy by AddBcc under an h= that names bcc, DKIM simple', dkimSigned(plain, { ...simple, include_headers: ['from', 'to', 'bcc'], sign_any_field: true }).toString('latin1'), 'dkim', 1, 'hidden@example.org'],
  ['a blind copy by AddBcc beside two covered Bcc fields, DKIM simple', dkimSigned(twoBcc, { ...simple, include_headers: ['from', 'to', 'bcc', 'bcc'], sign_any_field: true }).toString('latin1'), 'dkim', null, 'hidden@example.org'],
  ['a covered Bcc named in an encoded word, DKIM simple', coveredBcc('=?utf-8?q?J=C3=B6rg?= <j@example.org>'), 'dkim', null],
  ['a covered Bcc named in 8-bit iso-8859-1, DKIM simple', coveredBcc('J\xf6rg <j@example.org>', 'text/plain; charset=iso-8859-1'), 'dkim', null],
  ['8-bit Subject under iso-8859-1, DKIM simple', eightBit('text/plain; charset=iso-8859-1', '\xe9t\xe9'), 'dkim', 1],
  ['8-bit Subject under windows-1252, DKIM simple', eightBit('text/plain; charset=windows-1252', '\x80 \xe9'), 'dkim', 1],
  ['8-bit Subject under koi8-r, DKIM simple', eightBit('text/plain; charset=koi8-r', '\xd0\xd2\xc9'), 'dkim', 1],
  ['8-bit Subject under no charset, DKIM simple', eightBit('text/plain', '\xe9t\xe9'), 'dkim', 1],
  ['8-bit name in the Content-Type, DKIM simple', eightBit('text/plain; charset=iso-8859-1; name="\xe9.txt"', 's'), 'dkim', 1],
  ['8-bit Content-Description, DKIM simple', eightBit('text/plain; charset=iso-8859-1', 's', 'Content-Description: \xe9t\xe9\r\n'), 'dkim', 1],
];

const loaders = {
  'GetXml, then LoadXmlString': (e) => {
    const again = new quorvan.Email();
    return again.LoadXmlString(e.GetXml()) ? again : null;
  },
  'GetXml, then SetFromXmlText': (e) => {
    const again = new quorvan.Email();
    return again.SetFromXmlText(e.GetXml()) ? again : null;
  },
  'EmailBundle GetXml, then LoadXmlString': (e) => {
    const bundle = new quorvan.EmailBundle();
    const again = new quorvan.EmailBundle();
    return bundle.AddEmail(e) && again.LoadXmlString(bundle.GetXml()) ? again.GetEmail(0) : null;
  },
  'SaveXml, then LoadXml': (e) => {
    const again = new quorvan.Email();
    return e.SaveXml(folder.path('email.xml')) && again.LoadXml(folder.path('email.xml')) ? again : null;
  },
  'EmailBundle SaveXml, then LoadXml': (e) => {
    const bundle = new quorvan.EmailBundle();
    const again = new quorvan.EmailBundle();
    return bundle.AddEmail(e) && bundle.SaveXml(folder.path('bundle.xml')) && again.LoadXml(folder.path('bundle.xml'))
      ? again.GetEmail(0) : null;
  },
  'GetXml, then MailMan.LoadXmlEmailString': (e) => new quorvan.MailMan().LoadXmlEmailString(e.GetXml()),
  'SaveXml, then MailMan.LoadXmlEmail': (e) =>
    e.SaveXml(folder.path('email.xml')) ? new quorvan.MailMan().LoadXmlEmail(folder.path('email.xml')) : null,
  'EmailBundle GetXml, then MailMan.LoadXmlString': (e) => {
    const bundle = new quorvan.EmailBundle();
    return bundle.AddEmail(e) ? new quorvan.MailMan().LoadXmlString(bundle.GetXml())?.GetEmail(0) ?? null : null;
  },
  'EmailBundle SaveXml, then MailMan.LoadXmlFile': (e) => {
    const bundle = new quorvan.EmailBundle();
    return bundle.AddEmail(e) && bundle.SaveXml(folder.path('bundle.xml'))
      ? new quorvan.MailMan().LoadXmlFile(folder.path('bundle.xml'))?.GetEmail(0) ?? null : null;
  },
};

// The recipients of the last message that SendEmail delivered.
let recipients = [];

const writers = {
  GetMime: (e) => e.GetMime(),
  GetMimeBinary: (e) => Buffer.from(e.GetMimeBinary()).toString('latin1'),
  RenderToMimeBytes: (e, mailman) => {
    const bytes = mailman.RenderToMimeBytes(e);
    return bytes && bytes.length ? Buffer.from(bytes).toString('latin1') : null;
  },
  SendEmail: (e, mailman) => {
    const from = received().length;
    const told = mailman.SendEmail(e);
    const got = received(from);
    if (!told) return got.length === 0 ? null : 'sent, though the send failed';
    recipients = got.length === 1 ? got[0].recipients : [];
    return got.length === 1 ? got[0].data : null;
  },
};

test('a message signed in its header verifies after the XML form, and a covered Bcc is refused', () => {
  const wrong = [];
  const dkimOut = [];
  for (const [shape, signed, verifier, toFields, blind] of shapes) {
    const original = new quorvan.Email();
    succeeds(original, original.SetFromMimeBytes(Buffer.from(signed, 'latin1')));
    if (blind) succeeds(original, original.AddBcc('', blind));
    for (const [loader, load] of Object.entries(loaders)) {
      for (const [writer, write] of Object.entries(writers)) {
        const where = `${loader}, ${writer}, ${shape}`;
        const e = load(original);
        if (!e) {
          wrong.push(`${where}: the load failed`);
          continue;
        }
        const mailman = client({ AutoGenMessageId: false });
        const out = write(e, mailman);
        // A covered Bcc: GetMime writes it; the sends and renders, which leave it out, refuse.
        const writesBcc = writer.startsWith('GetMime');
        const refuses = toFields === null && !writesBcc;
        if (blind && e.NumBcc !== original.NumBcc) wrong.push(`${where}: NumBcc ${e.NumBcc}, not ${original.NumBcc}`);
        if (refuses) {
          if (out !== null || mailman.SmtpFailReason !== 'DataFailure') wrong.push(`${where}: not refused (${mailman.SmtpFailReason})`);
          continue;
        }
        if (typeof out !== 'string') {
          wrong.push(`${where}: failed (${mailman.SmtpFailReason})`);
          continue;
        }
        const tos = out.split('\r\n\r\n')[0].split(/\r\n(?![ \t])/).filter((line) => /^to:/i.test(line)).length;
        if (toFields !== null && (tos !== toFields || e.NumTo !== toFields)) wrong.push(`${where}: To fields ${tos}, NumTo ${e.NumTo}`);
        if (blind && ((!writesBcc && /^bcc:/im.test(out)) || (writer === 'SendEmail' && !recipients.includes(blind))))
          wrong.push(`${where}: the blind copy is not kept apart (to ${recipients})`);
        // GetMime's text gives received 8-bit fields in encoded words, after a MIME load too: GetMimeBinary
        // gives their bytes.
        if (writer !== 'GetMime' || /^[\x00-\x7f]*$/.test(signed)) judge(where, out, verifier, wrong, dkimOut);
      }
    }
  }
  dkimFailures(dkimOut, wrong);
  assert.deepEqual(wrong, []);
});

// A MIME entity has no recipients: the blind copies that AddBcc gave an e-mail, read from its form, are
// left out of the header where its signature would cover them there, with a line that names them, and stand
// in a Bcc field where it would not.
test('a MIME object signed in its header verifies after its own XML form and after an e-mail\'s', () => {
  const wrong = [];
  const dkimOut = [];
  for (const [shape, signed, verifier, , blind] of shapes) {
    const bytes = Buffer.from(signed, 'latin1');
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(bytes));
    if (blind) succeeds(email, email.AddBcc('', blind));
    succeeds(email, email.SaveXml(folder.path('email.xml')));
    const sources = [['an e-mail\'s GetXml', email.GetXml()], ['an e-mail\'s SaveXml', folder.path('email.xml')]];
    if (!blind) {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMimeBytes(bytes));
      succeeds(mime, mime.SaveXml(folder.path('mime.xml')));
      sources.push(['its GetXml', mime.GetXml()], ['its SaveXml', folder.path('mime.xml')]);
    }
    for (const [source, xml] of sources) {
      const where = `Mime ${source.endsWith('SaveXml') ? 'LoadXmlFile' : 'LoadXml'} of ${source}, ${shape}`;
      const again = new quorvan.Mime();
      if (!(source.endsWith('SaveXml') ? again.LoadXmlFile(xml) : again.LoadXml(xml))) {
        wrong.push(`${where}: the load failed`);
        continue;
      }
      const told = again.LastErrorText;
      const out = Buffer.from(again.GetMimeBytes()).toString('latin1');
      if (blind && !out.split('\r\n\r\n')[0].includes(blind) && !told.includes(`bcc: ${blind}`))
        wrong.push(`${where}: the blind copy is dropped without a word`);
      judge(where, out, verifier, wrong, dkimOut);
    }
  }
  dkimFailures(dkimOut, wrong);
  assert.deepEqual(wrong, []);
});

// Without the kept lines (a form of another writer), the header is the tree's fields: a signature field
// whose b= stands unbroken goes as its tags still, not in encoded words, so a relaxed DKIM verifies.
test('read from its tree alone, a signature field keeps its tags and a relaxed DKIM verifies', () => {
  const signed = dkimSigned(plain).toString('latin1')
    .replace(/(\sb=)([^;]*?)(\r\n(?![ \t]))/, (_, tag, value, end) => tag + value.replace(/\s/g, '') + end);
  const treeOnly = (xml) => xml.replace(/<header_signed_header>[^<]*<\/header_signed_header>\s*/, '');
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(Buffer.from(signed, 'latin1')));
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(Buffer.from(signed, 'latin1')));
  const again = new quorvan.Email();
  succeeds(again, again.LoadXmlString(treeOnly(email.GetXml())));
  const mimeAgain = new quorvan.Mime();
  succeeds(mimeAgain, mimeAgain.LoadXml(treeOnly(mime.GetXml())));
  const outs = [again.GetMime(), Buffer.from(mimeAgain.GetMimeBytes()).toString('latin1')];
  assert.ok(outs.every((out) => !/=\?utf-8\?/i.test(out)), outs.join('\n'));
  assert.deepEqual(dkimVerify(outs.map((out) => Buffer.from(out, 'latin1'))), [true, true]);
});

test('a form whose tree was changed by hand reads as its tree, not as the kept header lines', () => {
  const original = new quorvan.Email();
  succeeds(original, original.SetFromMimeBytes(Buffer.from(dkimSigned(plain).toString('latin1'), 'latin1')));
  const xml = original.GetXml().replace('<subject>Hello There</subject>', '<subject>Changed</subject>');
  const again = new quorvan.Email();
  succeeds(again, again.LoadXmlString(xml));
  assert.equal(again.Subject, 'Changed');
  assert.match(again.GetMime(), /^subject: Changed\r$/im);
});
