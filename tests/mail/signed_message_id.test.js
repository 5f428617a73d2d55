'use strict';

// The Message-ID that MailMan gives each e-mail it sends or renders (AutoGenMessageId, on by default), where a
// DKIM or DomainKey signature in the header covers that field: one that it covers goes as it was signed, and a
// new one goes only where no signature covers it. An unsigned e-mail gets a new one each time, which the
// `Email` keeps. Every send and render path, over aiosmtpd, judged by dkimpy and OpenDKIM (DKIM) and by the
// DomainKey check of the tests' support (RFC 4870).

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { generateKeyPair, quorvan, runTask, succeeds, tempFolder, withQueueFolder } = require('../support');
const { domainKeySignedWithoutList, domainKeysFailing } = require('../support/domainkeys');
const { dkimpyKey } = require('../support/dkimpy');
const { emailOf, mailManRenders } = require('../support/loaders');
const { openDkimVerifier } = require('../support/opendkim');
const { startSmtpSink } = require('../support/smtp_sink');

const folder = tempFolder();
const { record, sign: dkimSigned, verify: dkimVerify } = dkimpyKey();
const openDkimVerifies = openDkimVerifier(folder, record);
const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 1024 });

const id = '<m1@example.com>';
const fields = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: signed\r\n';
const rest = 'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n';
const withId = `${fields}Message-ID: ${id}\r\n${rest}`;
const withoutId = `${fields}${rest}`;
const listed = ['from', 'to', 'subject'];

// [case, the message, its signature ('dkim', 'dk' or none), the Message-ID that goes: 'kept' (the signed
// one), 'new' (one made for the send, which the Email then holds) or 'none']
const rows = [
  ['unsigned, with a Message-ID', withId, undefined, 'new'],
  ['unsigned, without', withoutId, undefined, 'new'],
  ['DKIM at dkimpy defaults over it', dkimSigned(withId), 'dkim', 'kept'],
  ['DKIM simple/simple over it', dkimSigned(withId, { canonicalize: ['simple', 'simple'] }), 'dkim', 'kept'],
  ['DKIM whose h= leaves it out', dkimSigned(withId, { include_headers: listed }), 'dkim', 'new'],
  ['DKIM at dkimpy defaults, without one', dkimSigned(withoutId), 'dkim', 'new'],
  ['DKIM whose h= names it, without one', dkimSigned(withoutId, { include_headers: [...listed, 'message-id'] }), 'dkim', 'none'],
  ['DomainKey without h= over it', domainKeySignedWithoutList(privateKey, withId, 'simple'), 'dk', 'kept'],
  ['DomainKey without h= (nofws), without one', domainKeySignedWithoutList(privateKey, withoutId, 'nofws'), 'dk', 'new'],
  ['Message-ID above a DomainKey without h=', `Message-ID: ${id}\r\n${domainKeySignedWithoutList(privateKey, withoutId, 'simple')}`, 'dk', 'new'],
].map(([shape, message, signature, goes]) => ({ shape, message: Buffer.from(message, 'latin1'), signature, goes }));

// The e-mail after its XML form, which keeps the signed header lines as they came.
const throughXml = (mime) => {
  const e = new quorvan.Email();
  succeeds(e, e.LoadXmlString(emailOf(mime).GetXml()));
  return e;
};
const asyncResult = async (task) => {
  await runTask(task);
  return task.GetResultBool();
};
// Each path gives the bytes that went or were rendered, or null; `e` is the caller's e-mail.
const renders = mailManRenders;
// A bundle holds its own copy of the e-mail, which takes the Message-ID sent.
const inBundle = (send) => (mailman, e) => {
  e.bundle ??= new quorvan.EmailBundle();
  if (e.bundle.MessageCount === 0) succeeds(e.bundle, e.bundle.AddEmail(e));
  return send(mailman, e.bundle);
};
const sends = {
  SendEmail: (mailman, e) => mailman.SendEmail(e),
  SendEmailAsync: (mailman, e) => asyncResult(mailman.SendEmailAsync(e)),
  SendBundle: inBundle((mailman, bundle) => mailman.SendBundle(bundle)),
  SendBundleAsync: inBundle((mailman, bundle) => asyncResult(mailman.SendBundleAsync(bundle))),
  // The queue file is written (no server is reached), then sent as it stands.
  'SendQ, its file sent': (mailman, e) => withQueueFolder((queue) => {
    mailman.UncommonOptions = 'SendQ';
    const queued = mailman.SendEmail(e);
    mailman.UncommonOptions = '';
    mailman.queueLog = mailman.LastErrorText;
    const names = fs.readdirSync(queue.path(''));
    return queued && names.length === 1 && mailman.SendMimeBytes('', '', fs.readFileSync(queue.path(names[0])));
  }),
};
// The Message-ID that the caller's e-mail holds after the send, '' for none.
const heldBy = (e) => (e.bundle ? e.bundle.GetEmail(0) : e).GetHeaderField('Message-ID') ?? '';

let sink;
before(async () => {
  sink = await startSmtpSink();
});
after(() => sink?.stop());

const messageIdsOf = (bytes) => {
  const [header] = bytes.toString('latin1').split('\r\n\r\n');
  return header.split(/\r\n(?![ \t])/).filter((field) => /^Message-ID:/i.test(field))
    .map((field) => field.slice(field.indexOf(':') + 1).trim());
};

test('a Message-ID that a signature covers goes as signed, a new one only where none covers it, on every send and render, loaded from MIME or XML', async () => {
  const wrong = [];
  const dkim = [];
  const paths = { ...renders, ...sends };
  for (const { shape, message, signature, goes } of rows) {
    for (const [[member, path], [loader, load]] of Object.entries(paths).flatMap((each) =>
      Object.entries({ MIME: emailOf, XML: throughXml }).map((loaded) => [each, loaded]))) {
      const where = `${member}, ${shape}, ${loader}`;
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
      const e = load(message);
      // Two in a row: an unsigned e-mail, or one with room for an unsigned ID, gets a new one each time.
      const given = [];
      for (let round = 0; round < 2; ++round) {
        const before = sink.files().length;
        const result = await path(mailman, e);
        const out = member in renders ? result : result === true && sink.files().length === before + 1 ? sink.lastReceived() : null;
        if (out === null) {
          wrong.push({ where, round, failed: mailman.LastErrorText.slice(-300) });
          break;
        }
        const ids = messageIdsOf(out);
        const held = heldBy(e);
        if (goes === 'none') {
          if (ids.length !== 0 || held !== '') wrong.push({ where, round, ids, held });
        } else if (ids.length !== 1 || held !== ids[0] || (goes === 'kept') !== (ids[0] === id)) {
          wrong.push({ where, round, ids, held });
        }
        if (goes !== 'new' && !/A signature in the header covers/.test(mailman.queueLog ?? mailman.LastErrorText)) wrong.push({ where, round, log: 'no line' });
        given.push(ids[0]);
        if (signature === 'dk' && domainKeysFailing(out.toString('latin1'), publicKey).length !== 0) wrong.push({ where, round, domainKey: false });
        if (signature === 'dkim') dkim.push([`${where}, round ${round}`, out]);
        mailman.CloseSmtpConnection();
      }
      if (goes === 'new' && given.length === 2 && given[0] === given[1]) wrong.push({ where, sameIdTwice: given[0] });
    }
  }
  const verdicts = dkimVerify(dkim.map(([, bytes]) => bytes));
  dkim.forEach(([where, bytes], i) => {
    if (!verdicts[i]) wrong.push({ where, dkimpy: false });
    if (/^SendEmail, .*round 0$/.test(where) && openDkimVerifies(bytes) === false) wrong.push({ where, openDkim: false });
  });
  assert.deepEqual(wrong, []);
});

test('with AutoGenMessageId off, a signed or unsigned e-mail goes with its own Message-ID or none', async () => {
  const wrong = [];
  for (const { shape, message } of rows) {
    const e = emailOf(message);
    const own = e.GetHeaderField('Message-ID') ?? '';
    const mailman = Object.assign(new quorvan.MailMan(), { AutoGenMessageId: false });
    const out = renders.RenderToMimeBytes(mailman, e);
    const ids = out && messageIdsOf(out);
    if (!out || ids.join() !== own || (e.GetHeaderField('Message-ID') ?? '') !== own) wrong.push({ shape, ids, own });
  }
  assert.deepEqual(wrong, []);
});
