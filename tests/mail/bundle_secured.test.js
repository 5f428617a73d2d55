'use strict';

// An e-mail that asks to be sent signed or encrypted goes so from a bundle, as SendEmail sends it: with its
// signing and recipients' certificates, its hash, cipher and OAEP choices, by every way an e-mail reaches or
// leaves a bundle, the queue file included. What the SMTP sink took is read by openssl. The bundle's XML form, which has no place for a
// private key, refuses such an e-mail instead of giving it back to be sent in the clear.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { quorvan, fails, run, succeeds, tempFolder, withQueueFolder } = require('../support');
const { makeRoot } = require('../support/certificates');
const { startSmtpSink } = require('../support/smtp_sink');

const SECRET = 'TOP SECRET TEXT';
const root = makeRoot('/CN=Bundle Root', { key: 'rsa' });
const ann = root.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
const bob = root.issue('/CN=Bob', { key: 'rsa', san: 'email:bob@example.org' });
const work = tempFolder();
let sink;
before(async () => {
  sink = await startSmtpSink('plain');
});
after(() => sink?.stop());

const mailMan = (opaque = false) =>
  Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port, OpaqueSigning: opaque });

const modes = [
  { name: 'detached signature', sign: true, check: /multipart\/signed[^]*micalg=sha-256/ },
  { name: 'opaque signature', sign: true, opaque: true, check: /smime-type=signed-data/ },
  { name: 'encrypted', encrypt: true, check: /smime-type=enveloped-data/ },
  { name: 'signed and encrypted', sign: true, encrypt: true, check: /smime-type=enveloped-data/ },
];
const secured = ({ sign, encrypt }) => {
  const e = new quorvan.Email();
  Object.assign(e, { Subject: 's', From: 'ann@example.com', Body: `${SECRET}\r\n` });
  e.AddTo('', 'bob@example.org');
  if (sign) {
    succeeds(e, e.SetSigningCert(ann.cert({ withKey: true })));
    Object.assign(e, { SendSigned: true, SigningHashAlg: 'sha256' });
  }
  if (encrypt) {
    succeeds(e, e.SetEncryptCert(bob.cert()));
    Object.assign(e, { SendEncrypted: true, Pkcs7CryptAlg: 'aes', Pkcs7KeyLength: 256, OaepPadding: true });
  }
  return e;
};
const bundleOf = (e) => {
  const b = new quorvan.EmailBundle();
  succeeds(b, b.AddEmail(e));
  return b;
};

// Each way gives the bytes that went, or null.
const sent = (mm, send) => {
  const n = sink.files().length;
  const ok = send();
  assert.equal(ok, true, mm.LastErrorText);
  assert.equal(sink.files().length, n + 1);
  return sink.lastReceived();
};
const ways = {
  'SendEmail': (mm, e) => sent(mm, () => mm.SendEmail(e)),
  'SendBundle after AddEmail': (mm, e) => sent(mm, () => mm.SendBundle(bundleOf(e))),
  'SendBundle after AddEmail of a Clone': (mm, e) => sent(mm, () => mm.SendBundle(bundleOf(e.Clone()))),
  'SendBundle after AddEmail of a GetEmail': (mm, e) => sent(mm, () => mm.SendBundle(bundleOf(bundleOf(e).GetEmail(0)))),
  'SendEmail of a GetEmail': (mm, e) => sent(mm, () => mm.SendEmail(bundleOf(e).GetEmail(0))),
  'SendMimeBytes of RenderToMimeBytes of a GetEmail': (mm, e) => {
    const bytes = mm.RenderToMimeBytes(bundleOf(e).GetEmail(0));
    assert.ok(bytes && bytes.length, mm.LastErrorText);
    return sent(mm, () => mm.SendMimeBytes('ann@example.com', 'bob@example.org', bytes));
  },
  // The queue file of a bundle's e-mail is written (no server is reached), then sent as it stands.
  'SendQ of a GetEmail, its file sent': (mm, e) => withQueueFolder((queue) => {
    mm.UncommonOptions = 'SendQ';
    assert.equal(mm.SendEmail(bundleOf(e).GetEmail(0)), true, mm.LastErrorText);
    mm.UncommonOptions = '';
    const [name] = fs.readdirSync(queue.path(''));
    return sent(mm, () => mm.SendMimeBytes('', '', fs.readFileSync(queue.path(name))));
  }),
  'SendBundle with the e-mail changed after AddEmail': (mm, e) => {
    const b = bundleOf(e);
    Object.assign(e, { SendSigned: false, SendEncrypted: false });
    return sent(mm, () => mm.SendBundle(b));
  },
};

test('every way through a bundle signs and encrypts as SendEmail does, as openssl reads it', () => {
  const failures = [];
  for (const mode of modes) {
    for (const [way, send] of Object.entries(ways)) {
      const row = `${way}, ${mode.name}`;
      const wire = send(mailMan(mode.opaque), secured(mode));
      const text = wire.toString('latin1');
      // A detached signature leaves the text readable; the other forms do not.
      const clear = !mode.check.test(text) || ((mode.opaque || mode.encrypt) && text.includes(SECRET));
      if (clear) {
        failures.push(`${row}: sent in the clear`);
        continue;
      }
      let message = work.write(`m${failures.length}.eml`, wire);
      if (mode.encrypt) {
        const inner = work.path('inner.eml');
        run('openssl', ['cms', '-decrypt', '-in', message, '-recip', bob.path, '-inkey', bob.keyPath, '-out', inner]);
        message = inner;
      }
      const content = mode.sign
        ? run('openssl', ['cms', '-verify', '-in', message, '-CAfile', root.path, '-purpose', 'any']).toString('latin1')
        : fs.readFileSync(message, 'latin1');
      if (!content.includes(SECRET)) failures.push(`${row}: the content read is not the body`);
    }
  }
  assert.deepEqual(failures, []);
});

test('the XML form of a bundle refuses an e-mail to be sent signed or encrypted, and keeps a plain one', () => {
  for (const mode of modes) {
    const b = bundleOf(secured(mode));
    assert.equal(b.GetXml(), null, mode.name);
    assert.equal(b.LastMethodSuccess, false);
    assert.match(b.LastErrorText, /to be sent signed or encrypted has no XML form/);
    fails(b, b.SaveXml(work.path('b.xml')));
  }
  // A plain e-mail goes through the XML form and out as before.
  const plain = secured({});
  const b = new quorvan.EmailBundle();
  succeeds(b, b.LoadXmlString(bundleOf(plain).GetXml()));
  const mm = mailMan();
  const wire = ways['SendBundle after AddEmail'](mm, b.GetEmail(0)).toString('latin1');
  assert.match(wire, new RegExp(SECRET));
});
