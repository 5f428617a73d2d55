'use strict';

// A mail-merge template sends the same envelope and fields whether it is merged as it was built or after its
// XML form was saved and loaded again (as a string, a file, an EmailBundle or through MailMan), and a merged
// address is read as its setter reads the same text. aiosmtpd records the envelope; Python's email reads the
// fields.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, python, run, startPeer, succeeds, tempFolder } = require('../support');

const folder = tempFolder();
run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
  '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);
let server;
before(async () => {
  const mail = tempFolder();
  server = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, 'smtp_server.py'), 'plain',
    String(port), mail.path(''), folder.path('cert.pem'), folder.path('key.pem')]);
  server.mail = mail;
});
after(async () => server?.stop());

const stored = () => fs.readdirSync(server.mail.path('')).filter((name) => name.endsWith('.eml'));
function lastReceived() {
  const names = stored().sort((a, b) => parseInt(a) - parseInt(b));
  const text = fs.readFileSync(server.mail.path(names.at(-1)), 'latin1');
  const cut = text.indexOf('\n');
  const [sender, recipients] = text.slice(0, cut).split(' ');
  return { sender, recipients, data: text.slice(cut + 1) };
}

// How the template reaches the merge: as built, or through each loader of its XML form.
let saved = 0;
const loaders = {
  direct: (t) => t,
  LoadXmlString: (t) => { const e = new quorvan.Email(); succeeds(e, e.LoadXmlString(t.GetXml())); return e; },
  LoadXml: (t) => {
    const file = folder.path(`t${saved++}.xml`);
    succeeds(t, t.SaveXml(file));
    const e = new quorvan.Email();
    succeeds(e, e.LoadXml(file));
    return e;
  },
  EmailBundle: (t) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(t));
    const loaded = new quorvan.EmailBundle();
    succeeds(loaded, loaded.LoadXmlString(bundle.GetXml()));
    return loaded.GetEmail(0);
  },
  SetFromXmlText: (t) => { const e = new quorvan.Email(); succeeds(e, e.SetFromXmlText(t.GetXml())); return e; },
  LoadXmlEmailString: (t) => new quorvan.MailMan().LoadXmlEmailString(t.GetXml()),
  'MailMan.LoadXmlFile': (t) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(t));
    const file = folder.path(`b${saved++}.xml`);
    succeeds(bundle, bundle.SaveXml(file));
    return new quorvan.MailMan().LoadXmlFile(file).GetEmail(0);
  },
};

const template = (setup) => {
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 's', Body: 'b', From: 'ann@example.test' });
  setup(email);
  if (email.NumTo === 0) email.AddTo('', 'rcpt@example.test');
  return email;
};

// [member, setup, merged value, what is sent: the reverse path and the field that Python reads, or null
// where the merge is refused as the setter refuses the same text]
const rows = [
  ['From pattern', (e) => { e.From = '{{a}}'; }, 'Shop <shop@example.org>', ['shop@example.org', 'From', 'Shop', 'shop@example.org']],
  ['From in brackets', (e) => { e.From = 'Shop <{{a}}>'; }, 'shop@example.org', ['shop@example.org', 'From', 'Shop', 'shop@example.org']],
  ['FromAddress', (e) => { e.From = ''; e.FromName = 'Shop'; e.FromAddress = '{{a}}'; }, 'shop@example.org', ['shop@example.org', 'From', 'Shop', 'shop@example.org']],
  ['FromAddress takes no name', (e) => { e.From = ''; e.FromAddress = '{{a}}'; }, 'Eve <eve@evil.test>', null],
  ['AddTo takes no name', (e) => e.AddTo('', '{{a}}'), 'Bob <bob@example.org>', null],
  ['AddTo takes no list', (e) => e.AddTo('', '{{a}}'), 'a@example.test,', null],
  ['AddCC takes no quoted name', (e) => e.AddCC('', '{{a}}'), '"Smith, Bob" <bob@example.org>', null],
  ['AddBcc takes no name', (e) => e.AddBcc('', '{{a}}'), 'Bob <bob@example.org>', null],
  ['AddTo, an address', (e) => e.AddTo('', '{{a}}'), 'bob@example.org', ['ann@example.test', 'To', '', 'bob@example.org']],
  ['Sender, TAB by the @', (e) => { e.Sender = '{{a}}'; }, 'a\t@example.test', null],
  ['BounceAddress, TAB by the @', (e) => { e.BounceAddress = '{{a}}'; }, 'a\t@example.test', null],
  ['BounceAddress, an address', (e) => { e.BounceAddress = '{{a}}'; }, 'b@example.org', ['b@example.org', 'From', '', 'ann@example.test']],
  ['Sender field, comment', (e) => e.AddHeaderField('Sender', '{{a}}'), 'bob@example.org (note)', ['ann@example.test', 'Sender', 'note', 'bob@example.org']],
  ['Reply-To, comment', (e) => { e.ReplyTo = '{{a}}'; }, 'bob@example.org (note)', ['ann@example.test', 'Reply-To', 'note', 'bob@example.org']],
];

const readField = (data, field) => python(`
import email.policy, email.utils
m = email.message_from_bytes(data.encode('latin1'), policy=email.policy.compat32)
print(json.dumps(email.utils.getaddresses(m.get_all(${JSON.stringify(field)}, []))))`, data);

test('a template merges alike as built and after each XML loader', () => {
  const mailman = new quorvan.MailMan();
  Object.assign(mailman, { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20 });
  const failures = [];
  for (const [member, setup, value, expected] of rows) {
    for (const [loader, load] of Object.entries(loaders)) {
      const email = load(template(setup));
      assert.ok(email, `${member} via ${loader}`);
      email.SetReplacePattern('{{a}}', value);
      const before = stored().length;
      const sent = mailman.SendEmail(email);
      let got;
      if (!sent) {
        got = stored().length === before ? mailman.SmtpFailReason : 'refused after sending';
      } else {
        const { sender, data } = lastReceived();
        const field = expected ? expected[1] : 'From';
        got = [sender, field, ...(readField(data, field)[0] ?? [])];
      }
      const want = expected ?? 'InvalidSetting';
      if (JSON.stringify(got) !== JSON.stringify(want)) failures.push({ member, loader, got, want });
    }
  }
  assert.deepEqual(failures, []);
});

// A file from before the marks: a sender that waits for a merge was not written, and a recipient was read
// from its element alone; such a file reads as it always did.
test('an XML file without the marks loads as before', () => {
  const email = template((e) => e.AddTo('', '{{a}}'));
  const xml = email.GetXml();
  assert.match(xml, /<address alone="yes">/);
  const older = xml.replace(/ alone="yes"/g, '');
  const loaded = new quorvan.Email();
  succeeds(loaded, loaded.LoadXmlString(older));
  loaded.SetReplacePattern('{{a}}', 'Bob <bob@example.org>');
  const mailman = new quorvan.MailMan();
  Object.assign(mailman, { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20 });
  succeeds(mailman, mailman.SendEmail(loaded));
  assert.equal(lastReceived().recipients, 'bob@example.org');
  // A received From field without '@' is a field of the file, not a sender waiting for a merge: it stays.
  const received = new quorvan.Email();
  succeeds(received, received.SetFromMimeText('From: nobody\r\nTo: t@example.test\r\nSubject: s\r\n\r\nb\r\n'));
  const again = new quorvan.Email();
  succeeds(again, again.LoadXmlString(received.GetXml()));
  assert.equal(again.GetHeaderField('From'), 'nobody');
  assert.doesNotMatch(received.GetXml(), /pending/);
});
