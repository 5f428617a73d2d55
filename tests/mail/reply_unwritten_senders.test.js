'use strict';

// A reply goes to the sender that the From field names as its writer writes it. A From that no writer
// writes, since a NUL stands on its line (`G\0: evil@evil.test;`), names no sender: the reply is null, with
// a log line, where a looser reading would find a recipient in the field. A From that writes is replied to
// as Python's email reads it.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, succeeds } = require('../support');
const { addressesAsPython, client, received, startSmtpEmailSink, stopSmtpEmailSink } = require('../support/smtp_email');

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

const loaders = {
  'the direct load': (mime) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(mime));
    return e;
  },
  LoadXmlString: (mime) => {
    const e = loaders['the direct load'](mime);
    const r = new quorvan.Email();
    succeeds(r, r.LoadXmlString(succeeds(e, e.GetXml())));
    return r;
  },
};
const message = (from) => Buffer.from(`From: ${from}\r\nTo: t@example.test\r\nSubject: s\r\n\r\nbody\r\n`, 'latin1');

test('CreateReply refuses a From that no writer writes', () => {
  for (const from of ['G\0: evil@evil.test;', 'G\xe9\0: evil@evil.test;', 'G\0 <evil@evil.test>', 'G\xe9\0 <evil@evil.test>',
    'evil@evil.test\0']) {
    for (const [loader, load] of Object.entries(loaders)) {
      const where = `${JSON.stringify(from)}, ${loader}`;
      const e = load(message(from));
      assert.equal(e.GetMime(), null, where);
      assert.equal(e.CreateReply(), null, where);
      assert.match(e.LastErrorText, /From field cannot be written/, where);
    }
  }
});

test('CreateReply goes to the sender of a From that writes, as Python reads it', () => {
  const rows = [
    ['G <ann@example.test>', ['G', 'ann@example.test']],
    ['=?utf-8?Q?G=C3=A9?= <ann@example.test>', ['Gé', 'ann@example.test']],
    ['ann@example.test', ['', 'ann@example.test']],
  ];
  for (const [from, expected] of rows) {
    for (const [loader, load] of Object.entries(loaders)) {
      const where = `${from}, ${loader}`;
      const e = load(message(from));
      const reply = succeeds(e, e.CreateReply(), where);
      reply.From = 'me@example.test';
      const before = received().length;
      const mailman = client();
      succeeds(mailman, mailman.SendEmail(reply), where);
      const [sent] = received(before);
      assert.deepEqual(sent.recipients, ['ann@example.test'], where);
      const [[addresses]] = addressesAsPython([['To', Buffer.from(sent.data, 'latin1')]]);
      assert.deepEqual(addresses, [expected], where);
    }
  }
});
