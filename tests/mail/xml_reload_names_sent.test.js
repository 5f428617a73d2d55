'use strict';

// A name beyond printable ASCII that an e-mail read back from its XML form holds (`café`, a control
// character that a word gave) goes out in an encoded word, as the writer puts a caller's name: never in raw
// 8-bit bytes or with the control byte on the line. Python's email reads the same name as from the direct load.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, succeeds, tempFolder } = require('../support');
const { addressesAsPython, client, received, startSmtpEmailSink, stopSmtpEmailSink } = require('../support/smtp_email');

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

const folder = tempFolder();
const loaders = {
  'the direct load': (e) => e,
  LoadXmlString: (e) => {
    const r = new quorvan.Email();
    succeeds(r, r.LoadXmlString(succeeds(e, e.GetXml())));
    return r;
  },
  'SaveXml, LoadXml': (e) => {
    const file = folder.path('reloaded.xml');
    succeeds(e, e.SaveXml(file));
    const r = new quorvan.Email();
    succeeds(r, r.LoadXml(file));
    return r;
  },
};

test('a reloaded name beyond printable ASCII is sent in an encoded word, as Python reads the direct load', () => {
  const shapes = [
    ['=?utf-8?Q?caf=C3=A9?= <a2@example.test>', ['café', 'a2@example.test']],
    ['=?utf-8?Q?x=01y?= <a2@example.test>', ['x\u0001y', 'a2@example.test']],
    ['Ann <a2@example.test>', ['Ann', 'a2@example.test']],
  ];
  for (const [value, expected] of shapes) {
    for (const field of ['From', 'Sender', 'Reply-To', 'To', 'Cc']) {
      const head = (field === 'From' ? '' : 'From: f@example.test\r\n') + (field === 'To' ? '' : 'To: t@example.test\r\n');
      const mime = Buffer.from(`${head}${field}: ${value}\r\nSubject: s\r\n\r\nbody\r\n`);
      for (const [loader, reload] of Object.entries(loaders)) {
        const where = `${field}: ${value}, ${loader}`;
        const loaded = new quorvan.Email();
        succeeds(loaded, loaded.SetFromMimeBytes(mime));
        const e = reload(loaded);
        const before = received().length;
        const mailman = client();
        succeeds(mailman, mailman.SendEmail(e), where);
        const [sent] = received(before);
        const line = sent.data.split('\r\n').find((l) => l.toLowerCase().startsWith(`${field.toLowerCase()}:`));
        assert.ok(/^[\x20-\x7e]*$/.test(line), `${where}: ${JSON.stringify(line)}`);
        const [[addresses]] = addressesAsPython([[field, Buffer.from(sent.data, 'latin1')]]);
        assert.deepEqual(addresses, [expected], where);
      }
    }
  }
});

test('a caller\'s name beyond ASCII goes in an encoded word after an XML reload', () => {
  const e = new quorvan.Email();
  Object.assign(e, { From: 'Zoë <z@example.test>', Subject: 's', Body: 'b' });
  e.AddTo('Ünal', 'u@example.test');
  for (const [loader, reload] of Object.entries(loaders)) {
    const before = received().length;
    const mailman = client();
    succeeds(mailman, mailman.SendEmail(reload(e)), loader);
    const [sent] = received(before);
    const header = sent.data.split('\r\n\r\n')[0];
    assert.ok(/^[\x00-\x7f]*$/.test(header), `${loader}: ${header}`);
    const rows = addressesAsPython([['From', Buffer.from(sent.data, 'latin1')], ['To', Buffer.from(sent.data, 'latin1')]]);
    assert.deepEqual(rows.map(([addresses]) => addresses), [[['Zoë', 'z@example.test']], [['Ünal', 'u@example.test']]], loader);
  }
});
