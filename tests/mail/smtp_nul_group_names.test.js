'use strict';

// A received field of addresses whose line holds a NUL (`To: G\0: evil@evil.test;`) goes on no line, and every
// send refuses it before MAIL FROM. With 8-bit text beside the NUL (`G\xE9\0`, raw or as UTF-8) the field is
// the same field: no writer puts that NUL in an encoded word, which would carry it past the check for one, so
// the group's members (evil@evil.test) get nothing by any loader or send. Without the NUL the group goes to
// Postfix by each of the same paths.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { quorvan, succeeds, tempFolder, withQueueFolder } = require('../support');
const { startPostfix } = require('../support/postfix');

const fields = ['To', 'Cc', 'Bcc', 'Resent-To', 'Mail-Followup-To'];
const eAcute = { 'raw E9': Buffer.from([0xe9]), 'UTF-8 C3 A9': Buffer.from([0xc3, 0xa9]) };
const mimeWith = (field, name) => Buffer.concat([
  Buffer.from(`From: ann@example.com\r\n${field === 'Cc' ? 'To' : 'Cc'}: bob@example.org\r\n${field}: G`),
  name, Buffer.from(': evil@evil.test;\r\nSubject: group\r\n\r\nbody\r\n')]);

const folder = tempFolder();
// Each loader gives an Email of the bytes, or null where it refuses them (as `GetXml` refuses a field that it
// cannot carry).
const loaders = {
  SetFromMimeText: (bytes) => {
    const email = new quorvan.Email();
    return email.SetFromMimeText(bytes.toString('latin1')) ? email : null;
  },
  SetFromMimeBytes: (bytes) => {
    const email = new quorvan.Email();
    return email.SetFromMimeBytes(bytes) ? email : null;
  },
  LoadEml: (bytes) => {
    const file = folder.write('loaded.eml', bytes);
    const email = new quorvan.Email();
    return email.LoadEml(file) ? email : null;
  },
  'GetXml, LoadXmlString': (bytes) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(bytes));
    const xml = email.GetXml();
    const loaded = new quorvan.Email();
    return xml !== null && loaded.LoadXmlString(xml) ? loaded : null;
  },
};

let postfix;
before(async () => { postfix = await startPostfix(); });
after(async () => postfix?.stop());

const settings = () => ({ SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
const sends = {
  SendEmail: (m, email) => m.SendEmail(email),
  // Where the e-mail gives no bytes there is nothing to send.
  'SendMimeBytes of GetMimeBinary': (m, email) => {
    const bytes = Buffer.from(email.GetMimeBinary());
    return bytes.length > 0 && m.SendMimeBytes('ann@example.com', 'bob@example.org', bytes);
  },
  SendBundle: (m, email) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    return m.SendBundle(bundle);
  },
  'SendQ, its file by SendMimeBytes': (m, email) => {
    const file = withQueueFolder((queue) => {
      const writer = Object.assign(new quorvan.MailMan(), settings(), { UncommonOptions: 'SendQ' });
      if (!writer.SendEmail(email)) return null;
      return fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
    });
    return file !== null && m.SendMimeBytes('', '', file);
  },
};
// `SendMimeBytes` sends to the recipients it is given, here Bob alone, and the group's field as written.
const recipientsOf = (send) => (send === 'SendMimeBytes of GetMimeBinary' ? ['bob@example.org'] : ['bob@example.org', 'evil@evil.test']);

test('a received group name holding a NUL beside 8-bit text is refused by every loader and send, as without the 8-bit text: Postfix gets no RCPT for its members', () => {
  const rows = [];
  for (const field of fields) {
    for (const [form, letter] of Object.entries({ 'no 8-bit text': Buffer.alloc(0), ...eAcute })) {
      for (const [loader, load] of Object.entries(loaders)) {
        for (const [send, run] of Object.entries(sends)) {
          const where = `${field}, ${form}, ${loader}, ${send}`;
          const email = load(mimeWith(field, Buffer.concat([letter, Buffer.from([0])])));
          const mailman = Object.assign(new quorvan.MailMan(), settings());
          const sent = email !== null && run(mailman, email);
          assert.doesNotMatch(mailman.SmtpSessionLog, /evil@evil\.test/, where);
          // No header carries a Bcc, so the bytes of an e-mail that gives them name none of its group.
          if (field !== 'Bcc' || send !== 'SendMimeBytes of GetMimeBinary') {
            assert.equal(sent, false, where);
            assert.doesNotMatch(mailman.SmtpSessionLog, /MAIL FROM/, where);
          }
          mailman.CloseSmtpConnection();
          rows.push(where);
        }
      }
    }
  }
  // Mime writes the field as the e-mail does: it gives no bytes to send.
  for (const field of fields) {
    for (const [form, letter] of Object.entries({ 'no 8-bit text': Buffer.alloc(0), ...eAcute })) {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMimeBytes(mimeWith(field, Buffer.concat([letter, Buffer.from([0])]))));
      assert.equal(Buffer.from(mime.GetMimeBytes()).length, 0, `Mime, ${field}, ${form}`);
      assert.match(mime.LastErrorText, /holds a NUL/, `Mime, ${field}, ${form}`);
    }
  }
  assert.equal(rows.length, 5 * 3 * 4 * 4);
  const evil = postfix.held().filter((entry) => entry.recipients.some((r) => r.address === 'evil@evil.test'));
  assert.deepEqual(evil, []);
});

test('the same group without the NUL goes to its members by each loader and send', () => {
  for (const [form, letter] of Object.entries(eAcute)) {
    for (const [loader, load] of Object.entries(loaders)) {
      for (const [send, run] of Object.entries(sends)) {
        const where = `${form}, ${loader}, ${send}`;
        const email = load(mimeWith('To', letter));
        assert.notEqual(email, null, where);
        const known = new Set(postfix.queued());
        const mailman = Object.assign(new quorvan.MailMan(), settings());
        succeeds(mailman, run(mailman, email), where);
        mailman.CloseSmtpConnection();
        const added = postfix.heldSince(known);
        assert.equal(added.length, 1, where);
        assert.deepEqual(added[0].recipients.map((r) => r.address).sort(), recipientsOf(send), where);
        assert.match(postfix.content(added[0].queue_id), /: evil@evil\.test;/, where);
      }
    }
  }
});
