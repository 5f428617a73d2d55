'use strict';

// A message signed in its own header keeps, through the XML form, the signature fields and every field they
// cover as they came (names in their case, folds, the signature's own b=), so that it verifies after every
// reader of the form and every writer and send. A Bcc that a signature covers is refused by the sends and
// renders after the form as after a MIME load, rather than left out with success.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { after, before, test } = require('node:test');
const { generateKeyPair, quorvan, succeeds } = require('../support');
const { domainKeyCanonical, domainKeySignedWithoutList, domainKeysFailing } = require('../support/domainkeys');
const { dkimpyKey } = require('../support/dkimpy');
const { client, received, startSmtpEmailSink, stopSmtpEmailSink } = require('../support/smtp_email');

const { sign: dkimSigned, verify: dkimVerify } = dkimpyKey();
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

// A DomainKey is checked here; a DKIM signature goes to `dkimOut`, which dkimpy verifies in one run.
const judge = (where, out, verifier, wrong, dkimOut) => {
  if (verifier === 'dk' && domainKeysFailing(out, publicKey).length !== 0) wrong.push(`${where}: the DomainKey fails`);
  if (verifier === 'dkh' && domainKeyListFails(out)) wrong.push(`${where}: the DomainKey fails`);
  if (verifier === 'dkim') dkimOut.push([where, Buffer.from(out, 'latin1')]);
};
const dkimFailures = (dkimOut, wrong) =>
  dkimVerify(dkimOut.map(([, bytes]) => bytes)).forEach((ok, at) => ok || wrong.push(`${dkimOut[at][0]}: dkimpy fails`));

const body = 'Subject: Hello There\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n';
const plain = 'From: Ann <ann@example.com>\r\nTo: bob@example.org\r\n' + body;
const twins = 'From: ann@example.com\r\nTo: bob@example.org\r\nTo: eve@example.net\r\n' + body;
const withBcc = 'From: ann@example.com\r\nTo: bob@example.org\r\nBcc: carl@example.org\r\n' + body;

// [shape, the signed message, its verifier, the To fields and recipients written, or null where a covered
// Bcc makes the sends and renders refuse]
const shapes = [
  ['DKIM relaxed (dkimpy at its defaults)', dkimSigned(plain).toString('latin1'), 'dkim', 1],
  ['DKIM simple/simple', dkimSigned(plain, { canonicalize: ['simple', 'simple'] }).toString('latin1'), 'dkim', 1],
  ['DomainKey simple without h=', domainKeySignedWithoutList(privateKey, plain, 'simple'), 'dk', 1],
  ['DomainKey nofws without h=', domainKeySignedWithoutList(privateKey, plain, 'nofws'), 'dk', 1],
  ['DomainKey simple with h=', domainKeySignedWithoutList(privateKey, plain, 'simple', 'example.com', ['from', 'to', 'subject']), 'dkh', 1],
  ['covered To twins, DKIM simple', dkimSigned(twins, { canonicalize: ['simple', 'simple'], include_headers: ['from', 'to', 'to'] }).toString('latin1'), 'dkim', 2],
  ['covered Bcc, DKIM relaxed', dkimSigned(withBcc, { include_headers: ['from', 'to', 'bcc'], sign_any_field: true }).toString('latin1'), 'dkim', null],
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
  'GetXml, then MailMan.LoadXmlEmailString': (e) => new quorvan.MailMan().LoadXmlEmailString(e.GetXml()),
};

const writers = {
  GetMime: (e) => e.GetMime(),
  RenderToMimeBytes: (e, mailman) => {
    const bytes = mailman.RenderToMimeBytes(e);
    return bytes && bytes.length ? Buffer.from(bytes).toString('latin1') : null;
  },
  SendEmail: (e, mailman) => {
    const from = received().length;
    const told = mailman.SendEmail(e);
    const got = received(from);
    if (!told) return got.length === 0 ? null : 'sent, though the send failed';
    return got.length === 1 ? got[0].data : null;
  },
};

test('a message signed in its header verifies after the XML form, and a covered Bcc is refused', () => {
  const wrong = [];
  const dkimOut = [];
  for (const [shape, signed, verifier, toFields] of shapes) {
    const original = new quorvan.Email();
    succeeds(original, original.SetFromMimeBytes(Buffer.from(signed, 'latin1')));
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
        const refuses = toFields === null && writer !== 'GetMime';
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
        judge(where, out, verifier, wrong, dkimOut);
      }
    }
  }
  dkimFailures(dkimOut, wrong);
  assert.deepEqual(wrong, []);
});

test('a MIME object signed in its header verifies after its XML form', () => {
  const wrong = [];
  const dkimOut = [];
  for (const [shape, signed, verifier] of shapes) {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(Buffer.from(signed, 'latin1')));
    const again = new quorvan.Mime();
    succeeds(again, again.LoadXml(mime.GetXml()));
    const out = Buffer.from(again.GetMimeBytes()).toString('latin1');
    judge(shape, out, verifier, wrong, dkimOut);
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
