'use strict';

// The Message-ID that MailMan gives each e-mail it sends or renders (AutoGenMessageId, on by default), where a
// DKIM or DomainKey signature in the header covers that field: one that it covers goes as it was signed, and a
// new one goes only where no signature covers it. An unsigned e-mail gets a new one each time, which the
// `Email` keeps. Every send and render path, over aiosmtpd, judged by dkimpy and OpenDKIM (DKIM) and by the
// DomainKey check of the tests' support (RFC 4870).

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { generateKeyPair, quorvan, runTask, startNodePeer, succeeds, tempFolder, withQueueFolder } = require('../support');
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

// A distribution list gives each message its own recipients: one entry as To with SendIndividual, else every
// entry as Bcc with no To or Cc. Where a signature covers the To or Cc that this changes, nothing is sent and
// the e-mail is left as it was; the rest goes, and its signature verifies.
test('a distribution list is refused before it connects where a signature covers the To it changes, and sent where none does', async () => {
  const plain = 'From: ann@example.com\r\nTo: Bob <bob@example.org>\r\nSubject: listed\r\nMessage-ID: <l1@example.com>\r\n\r\nhello\r\n';
  const toAbove = (canon) => `To: Bob <bob@example.org>\r\n${domainKeySignedWithoutList(privateKey, plain.replace(/^To: .*\r\n/m, ''), canon)}`;
  const lists = { same: 'Bob <bob@example.org>\r\n', other: 'carl@example.org\r\ndora@example.org\r\n' };
  // [case, the message, its signature, whether each list goes: { one message each, in batches }]
  const shapes = [
    ['unsigned', plain, undefined, { individual: true, batches: true }],
    ['DomainKey without h= over the To', domainKeySignedWithoutList(privateKey, plain, 'simple'), 'dk', { individual: false, batches: false }],
    ['To above a DomainKey without h=', toAbove('nofws'), 'dk', { individual: false, batches: true }],
    ['DKIM whose h= lists To', dkimSigned(plain, { include_headers: ['from', 'to', 'subject'] }), 'dkim', { individual: 'same', batches: false }],
    ['DKIM whose h= leaves To out', dkimSigned(plain, { include_headers: ['from', 'subject'] }), 'dkim', { individual: true, batches: true }],
    // The To as written, which the list rewrites even where it names the same address: a simple signature
    // reads the written field, a relaxed one the field without case in its name, runs of blanks or folds.
    ...['To: Bob', 'TO: Bob', 'To:  Bob', 'To: Bob\r\n'].flatMap((written) => {
      const message = plain.replace('To: Bob', written);
      const as = (header) => dkimSigned(message, { include_headers: ['from', 'to'], canonicalize: [header, 'simple'] });
      return [
        [`DKIM simple over ${JSON.stringify(written)}`, as('simple'), 'dkim', { individual: written === 'To: Bob' ? 'same' : false, batches: false }],
        [`DKIM relaxed over ${JSON.stringify(written)}`, as('relaxed'), 'dkim', { individual: 'same', batches: false }],
      ];
    }),
  ];
  const paths = {
    SendEmail: (m, e) => m.SendEmail(e),
    SendEmailAsync: (m, e) => asyncResult(m.SendEmailAsync(e)),
    SendBundle: (m, e) => {
      e.bundle = new quorvan.EmailBundle();
      succeeds(e.bundle, e.bundle.AddEmail(e));
      return m.SendBundle(e.bundle);
    },
  };
  const wrong = [];
  const dkim = [];
  for (const [shape, message, signature, goes] of shapes) {
    for (const [list, lines] of Object.entries(lists)) {
      for (const individual of [true, false]) {
        for (const [member, send] of Object.entries(paths)) {
          const where = `${member}, ${shape}, ${list} list, ${individual ? 'one each' : 'batches'}`;
          const expected = goes[individual ? 'individual' : 'batches'];
          const sent = expected === 'same' ? list === 'same' : expected;
          const e = emailOf(Buffer.from(message, 'latin1'));
          e.FileDistList = folder.write(`list ${list}.txt`, lines);
          const header = e.Header;
          const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port, SendIndividual: individual });
          const before = sink.files().length;
          const ok = await send(mailman, e);
          const got = sink.files().slice(before).map((name) => sink.read(name));
          const messages = sent ? (individual ? lists[list].trim().split('\r\n').length : 1) : 0;
          if (ok !== sent || got.length !== messages) wrong.push({ where, ok, messages: got.length, reason: mailman.SmtpFailReason });
          if (!sent && (mailman.SmtpFailReason !== 'DataFailure' || /MAIL FROM/.test(mailman.LastErrorText) || e.Header !== header))
            wrong.push({ where, refused: mailman.SmtpFailReason, unchanged: e.Header === header });
          for (const out of got) {
            if (signature === 'dk' && domainKeysFailing(out.toString('latin1'), publicKey).length !== 0) wrong.push({ where, domainKey: false });
            if (signature === 'dkim') dkim.push([where, out]);
          }
          mailman.CloseSmtpConnection();
        }
      }
    }
  }
  const verdicts = dkimVerify(dkim.map(([, bytes]) => bytes));
  dkim.forEach(([where], i) => {
    if (!verdicts[i]) wrong.push({ where, dkimpy: false });
  });
  assert.deepEqual(wrong, []);
});

// A server that takes DATA and then refuses the message after its final dot (554), or drops the connection
// there, so that the message may still have been delivered.
const refusingAfterTheDot = (mode) => require('node:net').createServer((socket) => {
  let buffered = '';
  let inData = false;
  socket.on('error', () => {});
  socket.write('220 refusing ESMTP\r\n');
  socket.on('data', (chunk) => {
    buffered += chunk.toString('latin1');
    for (;;) {
      if (inData) {
        const end = buffered.indexOf('\r\n.\r\n');
        if (end < 0) return;
        buffered = buffered.slice(end + 5);
        inData = false;
        if (mode === 'drop') return void socket.destroy();
        socket.write('554 5.7.1 refused\r\n');
        continue;
      }
      const end = buffered.indexOf('\r\n');
      if (end < 0) return;
      const command = buffered.slice(0, end).toUpperCase();
      buffered = buffered.slice(end + 2);
      if (command.startsWith('EHLO')) socket.write('250-refusing\r\n250 8BITMIME\r\n');
      else if (command.startsWith('DATA')) {
        socket.write('354 go on\r\n');
        inData = true;
      } else if (command.startsWith('QUIT')) return void socket.end('221 bye\r\n');
      else socket.write('250 ok\r\n');
    }
  });
});

// The e-mail keeps the Message-ID of a send once the whole message went, its final dot written, whatever
// the server answers after it; a send stopped in the middle of DATA delivered nothing and leaves it as it was.
test('the e-mail keeps the new Message-ID once the whole message went, and not after a send stopped in the middle of DATA', async () => {
  const refusing = await startNodePeer(refusingAfterTheDot, '554');
  const dropping = await startNodePeer(refusingAfterTheDot, 'drop');
  try {
    const composed = (lines) => {
      const e = new quorvan.Email();
      Object.assign(e, { From: 'ann@example.com', Subject: 'kept', Body: 'a line of text\r\n'.repeat(lines) });
      succeeds(e, e.AddTo('', 'bob@example.org'));
      return e;
    };
    // [case, server port, PercentDone, SmtpFailReason, whether the message reached the sink, whether the Email
    // takes the new Message-ID]
    const ways = [
      ['delivered at the defaults', () => sink.port, undefined, 'Success', true, true],
      ['aborted at 40% of DATA', () => sink.port, (percent) => percent >= 40, 'Aborted', false, false],
      ['554 after the final dot', () => refusing.port, undefined, 'DataFailure', false, true],
      ['connection dropped after the final dot', () => dropping.port, undefined, 'ConnectionLost', false, true],
    ];
    const paths = { SendEmail: sends.SendEmail, SendEmailAsync: sends.SendEmailAsync, SendBundle: sends.SendBundle };
    const wrong = [];
    for (const [way, port, percentDone, reason, delivered, takesId] of ways) {
      for (const [member, send] of Object.entries(paths)) {
        // A PercentDone runs on the calling thread only.
        if (percentDone && member.endsWith('Async')) continue;
        const where = `${member}, ${way}`;
        const e = composed(40000);
        const before = heldBy(e);
        const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: port(), SendBufferSize: 4096, ReadTimeout: 10 });
        if (percentDone) mailman.PercentDone = percentDone;
        const count = sink.files().length;
        const ok = await send(mailman, e);
        const arrived = sink.files().length === count + 1;
        const held = heldBy(e);
        if (ok !== (reason === 'Success') || mailman.SmtpFailReason !== reason || arrived !== delivered) wrong.push({ where, ok, reason: mailman.SmtpFailReason, arrived });
        if ((held !== before) !== takesId) wrong.push({ where, before, held });
        if (arrived && messageIdsOf(sink.lastReceived()).join() !== held) wrong.push({ where, sent: messageIdsOf(sink.lastReceived()), held });
        mailman.CloseSmtpConnection();
      }
    }
    assert.deepEqual(wrong, []);
  } finally {
    await refusing.stop();
    await dropping.stop();
  }
});
