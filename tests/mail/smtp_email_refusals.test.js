'use strict';

// What no send may carry: a line break, CR, LF or NUL in an address, a header text, a field name or a file
// name, and a text that is no mailbox; each such send fails before it connects, and the ordinary values go
// out.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, fails, python, run, succeeds, tempFolder, withQueueFolder } = require('../support');
const { makeRoot } = require('../support/certificates');
const { startPostfix } = require('../support/postfix');
const { addressesAsPython, bare, client, composed, count, folder, listed, merge, mimeText, received, sendPaths, startSmtpEmailSink, stopSmtpEmailSink, takesEmail } = require('../support/smtp_email');

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

test('an address with CR, LF or NUL is kept whole through GetXml and LoadXml, and the e-mail read back is refused; one the form cannot give back whole is refused at the load', () => {
  const cases = [
    ['From', (e) => { e.From = 'al@example.org\r\n@evil.test'; }],
    ['ReplyTo', (e) => { e.ReplyTo = 'r@example.org\r\nBcc: t@example.test'; }],
    ['ReplyTo', (e) => { e.ReplyTo = 'Rita <r@example.org\0@evil.test>'; }],
    ['BounceAddress', (e) => { e.BounceAddress = 'b@example.org\r\nRSET'; }],
    ['To', (e) => e.SetReplacePattern('{{addr}}', 'bob@example.org>\r\nRCPT TO:<eve@example.net')],
  ];
  const folder = tempFolder();
  const before = count();
  for (const [index, [member, setup]] of cases.entries()) {
    const email = merge('Zoë');
    setup(email);
    const loaded = new quorvan.Email();
    succeeds(loaded, loaded.SetFromXmlText(succeeds(email, email.GetXml())));
    const file = folder.path(`${index}.xml`);
    succeeds(email, email.SaveXml(file));
    const fromFile = new quorvan.Email();
    succeeds(fromFile, fromFile.LoadXml(file));
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(merge('Zoë')));
    succeeds(bundle, bundle.AddEmail(email));
    const bundled = new quorvan.EmailBundle();
    succeeds(bundled, bundled.LoadXmlString(succeeds(bundle, bundle.GetXml())));
    assert.equal(bundled.MessageCount, 2);
    const sends = [(m) => m.SendEmail(loaded), (m) => m.SendEmail(fromFile), (m) => m.SendBundle(bundled),
      (m) => m.RenderToMimeBytes(loaded)];
    for (const send of sends) {
      const mailman = client();
      fails(mailman, send(mailman), `The e-mail's ${member} address holds CR, LF or NUL`);
      assert.equal(mailman.SmtpFailReason, 'InvalidSetting', `${member} ${index} ${send}`);
    }
  }
  // A line break that hand-written XML gives by a character reference at the end of an address is kept, as
  // the setters keep it: the e-mail read back is refused, never sent trimmed.
  for (const [tag, member] of [['from', 'From'], ['qvx-bounce-address', 'BounceAddress'], ['reply-to', 'ReplyTo'], ['to', 'To']]) {
    for (const ending of ['&#13;&#10;', '&#10;']) {
      const source = Object.assign(new quorvan.Email(), { From: 'ann@example.com', ReplyTo: 'r@example.org', Subject: 'Hi', Body: 'b' });
      source.AddTo('', 'zoe@example.org');
      const written = source.GetXml();
      const xml = written.replace(new RegExp(`(<${tag}>\\s*<address[^>]*>\\s*<addr>)([^<]*)`), (_, start, text) => start + text + ending);
      assert.notEqual(xml, written, tag);
      const reader = client();
      if (tag !== 'to') {
        // Outside the recipient lists the form could not give the break back whole, so every loader refuses it.
        assert.equal(reader.LoadXmlEmailString(xml), null, `${tag} ${ending}`);
        assert.match(reader.LastErrorText, /ends in a line break, which the XML form cannot give back whole/);
        assert.equal(new quorvan.Email().SetFromXmlText(xml), false, `${tag} ${ending}`);
        continue;
      }
      const fromMailMan = succeeds(reader, reader.LoadXmlEmailString(xml));
      const loaded = new quorvan.Email();
      succeeds(loaded, loaded.SetFromXmlText(xml));
      for (const email of [loaded, fromMailMan]) {
        assert.equal(email.GetMime(), null, `${tag} ${ending}`);
        const mailman = client();
        fails(mailman, mailman.SendEmail(email), `The e-mail's ${member} address holds CR, LF or NUL`);
        assert.equal(mailman.SmtpFailReason, 'InvalidSetting', `${tag} ${ending}`);
      }
    }
  }
  assert.equal(count(), before);
  // An ordinary e-mail reads back as it was written, and is sent.
  const email = merge('Zoë');
  const loaded = new quorvan.Email();
  succeeds(loaded, loaded.SetFromXmlText(email.GetXml()));
  assert.equal(loaded.GetXml(), email.GetXml());
  const mailman = client();
  succeeds(mailman, mailman.SendEmail(loaded));
  assert.equal(count(), before + 1);
});

// Every field of addresses, as the XML form writes it: an element of <address> entries, or a text element.
const addressFields = ['From', 'QVX-Bounce-Address', 'Reply-To', 'Sender', 'Return-Path', 'To', 'Cc', 'Bcc',
  'Disposition-Notification-To', 'Return-Receipt-To', 'Errors-To', 'Resent-To', 'Resent-Cc', 'Resent-Bcc',
  'Resent-From', 'Resent-Sender', 'Resent-Reply-To', 'Mail-Followup-To', 'Mail-Reply-To'];

// A recipient list holds a line break whole, which every writer of the form gives back; any other field would
// come back cut, so its loaders refuse it as its writers do.
const keptWholeInXml = new Set(['To', 'Cc', 'Bcc']);

test('a line break that the XML form gives at the end of a field of addresses is kept by every loader where the form gives it back, and every writer and send refuses it; elsewhere the load is refused', () => {
  const source = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'Ann <ann@example.com>', ReplyTo: 'reply@example.org' });
  source.AddTo('', 'to@example.org');
  source.AddCC('', 'cc@example.org');
  source.AddBcc('', 'bcc@example.org');
  for (const field of addressFields.slice(3).filter((f) => !['To', 'Cc', 'Bcc'].includes(f)))
    succeeds(source, source.AddHeaderField(field, `${field.toLowerCase()}@example.org`));
  const xml = succeeds(source, source.GetXml());
  const ended = (field, ending) => {
    const tag = field.toLowerCase();
    const changed = xml.replace(new RegExp(`(<${tag}>(?:\\s*<address[^>]*>\\s*<addr>)?)([^<]+)`), (_, start, text) => start + text + ending);
    assert.notEqual(changed, xml, tag);
    return changed;
  };
  const folder = tempFolder();
  const written = (text) => folder.write('form.xml', text);
  const bundled = (text) => `<email_bundle>${text.replace(/^<\?xml[^>]*>/, '')}</email_bundle>`;
  const mailman = client();
  const loaders = {
    'Email.SetFromXmlText': (x) => { const e = new quorvan.Email(); return e.SetFromXmlText(x) && e; },
    'Email.LoadXmlString': (x) => { const e = new quorvan.Email(); return e.LoadXmlString(x) && e; },
    'Email.LoadXml': (x) => { const e = new quorvan.Email(); return e.LoadXml(written(x)) && e; },
    'MailMan.LoadXmlEmailString': (x) => mailman.LoadXmlEmailString(x),
    'MailMan.LoadXmlEmail': (x) => mailman.LoadXmlEmail(written(x)),
    'EmailBundle.LoadXmlString': (x) => { const b = new quorvan.EmailBundle(); return b.LoadXmlString(bundled(x)) && b.GetEmail(0); },
    'EmailBundle.LoadXml': (x) => { const b = new quorvan.EmailBundle(); return b.LoadXml(written(bundled(x))) && b.GetEmail(0); },
    'MailMan.LoadXmlString': (x) => mailman.LoadXmlString(bundled(x))?.GetEmail(0),
    'MailMan.LoadXmlFile': (x) => mailman.LoadXmlFile(written(bundled(x)))?.GetEmail(0),
  };
  const before = count();
  for (const [loader, load] of Object.entries(loaders)) {
    for (const field of addressFields) {
      for (const ending of ['&#13;&#10;', '&#10;', '&#13;']) {
        const what = `${loader} ${field} ${ending}`;
        const email = load(ended(field, ending));
        if (!keptWholeInXml.has(field)) {
          assert.ok(!email, what);
          continue;
        }
        assert.ok(email, what);
        assert.ok(email.GetXml(), `${what}: ${email.LastErrorText}`);
        assert.equal(email.GetMime(), null, what);
        assert.match(email.LastErrorText, /address holds CR, LF or NUL; nothing was written/, what);
        assert.equal(email.Header, null, what);
        // The field gives the text held, never the trimmed one.
        const held = email.GetHeaderField(field);
        assert.ok(held === null || /[\r\n]$/.test(held), `${what}: ${JSON.stringify(held)}`);
        const sender = client();
        assert.equal(sender.SendEmail(email), false, what);
        assert.deepEqual([sender.SmtpFailReason, sender.SmtpSessionLog], ['InvalidSetting', ''], what);
      }
    }
    // The form as written loads and is sent by each loader.
    const at = count();
    succeeds(mailman, mailman.SendEmail(load(xml)));
    assert.deepEqual(received(at).map((sent) => sent.recipients), [['to@example.org', 'cc@example.org', 'bcc@example.org']], loader);
  }
  assert.equal(count(), before + Object.keys(loaders).length);
  // What Python reads of the form sent, field by field: the address that was set. The bounce address, the
  // blind copies and the Return-Path are no fields of a message sent.
  const shown = addressFields.filter((f) => !['QVX-Bounce-Address', 'Bcc', 'Return-Path'].includes(f));
  const readAt = (at) => addressesAsPython(shown.map((f) => [f, Buffer.from(received(at)[0].data, 'latin1')]));
  const read = readAt(before);
  assert.deepEqual(read.map(([addresses]) => addresses.length), shown.map(() => 1), JSON.stringify(read));

  // Line ends that only lay out the document around the text of every field are no part of it, in a text
  // element as in an <addr>, for every loader and for the Mime reader: the message is sent as set.
  for (const layout of ['\n', '\r\n']) {
    let fields = 0;
    const laidOut = xml.replace(new RegExp(`(<(?:${addressFields.join('|')})>(?:\\s*<address[^>]*>\\s*<addr>)?)([^<]+)`, 'gi'),
      (_, start, text) => {
        fields += 1;
        return `${start}${layout}      ${text}${layout}    `;
      });
    assert.equal(fields, addressFields.length);
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadXml(laidOut));
    for (const [loader, load] of Object.entries(loaders)) {
      const what = `${loader} ${JSON.stringify(layout)}`;
      const email = load(laidOut);
      assert.ok(email, what);
      assert.ok(email.GetMime(), `${what}: ${email.LastErrorText}`);
      const at = count();
      succeeds(mailman, mailman.SendEmail(email));
      assert.deepEqual(readAt(at), read, what);
    }
  }

  // A field named twice is refused where either one ends in a break, not only the first.
  const twice = xml.replace(/(<errors-to>[^<]*<\/errors-to>)/, '$1<errors-to>second@example.org&#13;&#10;</errors-to>');
  assert.notEqual(twice, xml);
  for (const [loader, load] of Object.entries(loaders)) assert.ok(!load(twice), loader);

  // A refused load says which field, and leaves the e-mail that was loaded before.
  for (const field of ['Errors-To', 'Sender', 'Disposition-Notification-To', 'Mail-Reply-To', 'Return-Path']) {
    const email = loaders['Email.LoadXmlString'](xml);
    assert.equal(email.LoadXmlString(ended(field, '&#13;&#10;')), false, field);
    assert.match(email.LastErrorText, /ends in a line break, which the XML form cannot give back whole/, field);
    const at = count();
    succeeds(mailman, mailman.SendEmail(email));
    assert.deepEqual(readAt(at), read, field);
  }
});

// A message with a text part and an attached message; and a message to attach, with a part whose header
// ends with `partHeader`, and another message attached inside it.
const attaching = (message) => Buffer.from('From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: Hi\r\n' +
  'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n' +
  `--b\r\nContent-Type: message/rfc822\r\n\r\n${message}\r\n--b--\r\n`, 'latin1');

const innerMessage = (field, partHeader = '', attached = null) => 'From: carl@example.org\r\n' +
  `${field}\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n` +
  `--i\r\nContent-Type: text/plain\r\n${partHeader}\r\ninner text\r\n` +
  (attached ? `--i\r\nContent-Type: message/rfc822\r\n\r\n${attached}\r\n` : '') + '--i--\r\n';

test('an address that holds CR, LF or NUL or is no single address after the merge, or a header field with a NUL, fails each send before it connects', () => {
  const nul = 'bob@example.org\0@evil.example.net';
  // What the log says of the member or field named beside it.
  const reasons = {
    line: (member) => `The e-mail's ${member} address holds CR, LF or NUL`,
    merged: (member) => `The e-mail's ${member} address is no single address once merged`,
    loaded: (field) => `The header field ${field} holds a NUL`,
    replaced: (field) => `The replacement of a pattern in the header field ${field} holds a NUL`,
    broken: (field) => `The replacement of a pattern in the header field ${field} holds a CR or LF`,
  };
  // Loaded messages that carry a NUL in a field of the header, of a part's header, and of a recipient's name.
  const loaded = (head, part = '') => Buffer.from(`From: Ann <ann@example.com>\r\n${head}\r\nMIME-Version: 1.0\r\n` +
    `Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n${part}\r\nhi\r\n--b--\r\n`, 'latin1');
  const folder = tempFolder();
  const cases = [
    ['line', 'To', (e) => e.SetReplacePattern('{{addr}}', nul)],
    ['line', 'To', (e) => e.SetReplacePattern('{{addr}}', 'bob@example.org>\r\nRCPT TO:<eve@example.net')],
    ['line', 'From', (e) => {
      e.From = 'Shop <{{from}}>';
      e.SetReplacePattern('{{from}}', 'shop@example.org\0@evil.example.net');
    }],
    ['line', 'BounceAddress', (e) => {
      e.BounceAddress = '{{bounce}}';
      e.SetReplacePattern('{{bounce}}', 'b@example.org\r\nRSET');
    }],
    ['line', 'ReplyTo', (e) => {
      e.ReplyTo = '{{reply}}';
      e.SetReplacePattern('{{reply}}', 'r@example.org\0@evil.test');
    }],
    ['line', 'From', (e) => {
      // The envelope keeps the first sender, and the header would get this one.
      e.From = 'al@example.org\0@evil.test';
      assert.equal(e.BounceAddress, 'ann@example.com');
    }],
    ['line', 'From', (e) => { e.From = 'al@example.org\r\n@evil.test'; }],
    ['line', 'ReplyTo', (e) => { e.ReplyTo = 'r@example.org\r\nBcc: t@example.test'; }],
    // Values that the setter of each member refuses, or of which it keeps the first address.
    ['merged', 'To', (e) => e.SetReplacePattern('{{addr}}', 't6a@example.test> ORCPT=rfc822;evil@evil.test')],
    ['merged', 'To', (e) => e.SetReplacePattern('{{addr}}', 'bob@example.org, evil@evil.test')],
    ['merged', 'To', (e) => e.SetReplacePattern('{{addr}}', 'Eve <eve@evil.test>')],
    ['merged', 'CC', (e) => {
      e.AddCC('', '{{cc}}');
      e.SetReplacePattern('{{cc}}', 'cc@example.org; evil@evil.test');
    }],
    ['merged', 'Bcc', (e) => {
      e.AddBcc('', 'bcc.{{cc}}');
      e.SetReplacePattern('{{cc}}', 'x@example.org" evil@evil.test');
    }],
    ['merged', 'BounceAddress', (e) => {
      e.BounceAddress = '{{bounce}}';
      e.SetReplacePattern('{{bounce}}', 'sender@example.test> ENVID=injected');
    }],
    ['merged', 'From', (e) => {
      e.From = 'Shop <{{from}}>';
      e.SetReplacePattern('{{from}}', 'shop@example.org, evil@evil.test');
    }],
    ['merged', 'ReplyTo', (e) => {
      e.ReplyTo = '{{reply}}';
      e.SetReplacePattern('{{reply}}', 'r@example.org, evil@evil.test');
    }],
    // Two addresses with a blank between, which every setter refuses, merged into each field of addresses,
    // named or whole; a sender merged into a group or a list of one, which the From and BounceAddress setters
    // refuse.
    ...[['To', (e) => e.AddTo('N', '{{u}}')], ['To', (e) => e.AddTo('', '{{u}}')], ['CC', (e) => e.AddCC('', '{{u}}')],
      ['Bcc', (e) => e.AddBcc('', '{{u}}')], ['To', (e) => e.AddHeaderField('To', 'N <{{u}}>')], ['CC', (e) => e.AddHeaderField('Cc', '{{u}}')],
      ['From', (e) => { e.From = '{{u}}'; }], ['From', (e) => { e.From = 'N <{{u}}>'; }], ['ReplyTo', (e) => { e.ReplyTo = '{{u}}'; }],
      ['BounceAddress', (e) => { e.Sender = '{{u}}'; }], ['BounceAddress', (e) => { e.BounceAddress = '{{u}}'; }],
      ...['Sender', 'Disposition-Notification-To', 'Resent-To', 'Errors-To', 'Mail-Followup-To'].map((field) => [field, (e) => e.AddHeaderField(field, '{{u}}')]),
      ['Disposition-Notification-To', (e) => e.AddHeaderField('Disposition-Notification-To', 'N <{{u}}>')],
    ].map(([member, setup]) => ['merged', member, (e) => {
      setup(e);
      e.SetReplacePattern('{{u}}', 'a@example.test evil@evil.test');
    }]),
    ...[['From', 'bob:evil@evil.test'], ['From', 'a@example.test;'], ['BounceAddress', 'a@example.test;']].map(([member, value]) =>
      ['merged', member, (e) => {
        if (member === 'From') e.From = '{{u}}';
        else e.BounceAddress = '{{u}}';
        e.SetReplacePattern('{{u}}', value);
      }]),
    ['loaded', 'Subject', (e) => succeeds(e, e.SetFromMimeBytes(loaded('To: bob@example.org\r\nSubject: Hi\0there')))],
    ['loaded', 'X-Part', (e) => {
      fs.writeFileSync(folder.path('part.eml'), loaded('To: bob@example.org', 'X-Part: a\0b\r\n'));
      succeeds(e, e.LoadEml(folder.path('part.eml')));
    }],
    // A NUL that a replacement would put into a field that holds no envelope address.
    ...[['Subject', (e) => { e.Subject = 'Hi {{note}}'; }], ['X-Note', (e) => e.AddHeaderField('X-Note', 'n {{note}}')],
      ['Disposition-Notification-To', (e) => e.AddHeaderField('Disposition-Notification-To', '{{note}} <d@example.org>')],
      ['Cc', (e) => e.AddCC('{{note}}', 'cc@example.org')]].map(([field, setup]) => ['replaced', field, (e) => {
      setup(e);
      e.SetReplacePattern('{{note}}', 'a\0b');
    }]),
    // A line break that a replacement would put into a header field, of the message or of a part, wherever the
    // pattern stands; a fold is one too, as the setters take it.
    ...[['Subject', (e) => { e.Subject = 'Hi {{note}}'; }], ['X-Note', (e) => e.AddHeaderField('X-Note', 'n {{note}}')],
      ['Disposition-Notification-To', (e) => e.AddHeaderField('Disposition-Notification-To', '{{note}} <d@example.org>')],
      ['Cc', (e) => e.AddCC('{{note}}', 'cc@example.org')], ['To', (e) => e.AddTo('Bob {{note}}', 'bob@example.org')],
      ['Content-Type', (e) => succeeds(e, e.AddStringAttachment('a{{note}}.txt', 'att'))],
      ['X-Part', (e) => {
        succeeds(e, e.AddStringAttachment('a.txt', 'att'));
        succeeds(e, e.AddAttachmentHeader(0, 'X-Part', 'p {{note}}'));
      }]].flatMap(([field, setup]) => ['x\r\nBcc: evil@evil.test', 'x\nBcc: evil@evil.test', 'x\r', 'x\r\n folded'].map((note) =>
      ['broken', field, (e) => {
        setup(e);
        e.SetReplacePattern('{{note}}', note);
      }])),
    // The text as merged: a pattern that a replacement brings in is merged too.
    ['broken', 'Subject', (e) => {
      e.Subject = 'Hi {{first}}';
      e.SetReplacePattern('{{first}}', '{{note}}');
      e.SetReplacePattern('{{note}}', 'x\r\nBcc: evil@evil.test');
    }],
    ['loaded', 'To', (e) => succeeds(e, e.SetFromMimeBytes(loaded('To: "Bo\0b" <bob@example.org>')))],
    // The header of an attached message, of a part inside it, and of a message attached to that one, however
    // the e-mail was loaded.
    ['loaded', 'Subject', (e) => succeeds(e, e.SetFromMimeBytes(attaching(innerMessage('Subject: in\0ner'))))],
    ['loaded', 'X-Inner', (e) => {
      fs.writeFileSync(folder.path('inner.eml'), attaching(innerMessage('Subject: inner', 'X-Inner: a\0b\r\n')));
      succeeds(e, e.LoadEml(folder.path('inner.eml')));
    }],
    ['loaded', 'Subject', (e) => {
      const source = new quorvan.Email();
      succeeds(source, source.SetFromMimeBytes(attaching(innerMessage('Subject: inner', '', innerMessage('Subject: in\0ner')))));
      succeeds(e, e.SetFromXmlText(source.GetXml()));
    }],
  ];
  const before = count();
  const list = tempFolder().write('list.txt', 'member@example.org\r\n');
  for (const [reason, member, setup] of cases) {
    const email = merge('Zoë');
    setup(email);
    // A bundle keeps the e-mail, as an object or as its MIME text, and refuses it before it sends the one
    // before it.
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(merge('Zoë')));
    succeeds(bundle, bundle.AddEmail(email));
    const sends = [(m) => m.SendEmail(email), (m) => m.VerifyRecips(email, new quorvan.StringArray()),
      (m) => m.RenderToMimeBytes(email), (m) => m.SendBundle(bundle),
      (m) => withQueueFolder((queue) => {
        m.UncommonOptions = 'SendQ';
        const result = m.SendEmail(email);
        assert.deepEqual(fs.readdirSync(queue.path('')), []);
        return result;
      })];
    // The members of a distribution list take the place of the recipients.
    if (!['to', 'cc', 'bcc'].includes(member.toLowerCase())) sends.push((m) => { email.FileDistList = list; return m.SendEmail(email); });
    for (const send of sends) {
      const mailman = client();
      const what = `${reason} ${member} ${send}`;
      fails(mailman, send(mailman), reasons[reason](member));
      assert.equal(mailman.SmtpFailReason, 'InvalidSetting', what);
      assert.doesNotMatch(mailman.LastErrorText, /smtpConnect/, what);
    }
  }
  const email = merge('Zoë');
  email.SetReplacePattern('{{addr}}', nul);
  assert.equal(email.GetReplaceString2('{{addr}}'), nul, 'the replacement is kept whole');
  assert.equal(count(), before, 'nothing was sent');

  // Without the NUL, the attached messages go out whole, as Python reads them.
  const plain = new quorvan.Email();
  succeeds(plain, plain.SetFromMimeBytes(attaching(innerMessage('Subject: inner', 'X-Inner: ab\r\n', innerMessage('Subject: deeper')))));
  succeeds(plain, client().SendEmail(plain));
  const subjects = python(`
import email, email.policy
m = email.message_from_bytes(bytes.fromhex(data), policy=email.policy.default)
print(json.dumps([str(p.get_content()['Subject']) for p in m.walk() if p.get_content_type() == 'message/rfc822']))`,
  Buffer.from(received(before)[0].data, 'latin1').toString('hex'));
  assert.deepEqual(subjects, ['inner', 'deeper']);
});

// The paths that take the sender and the lines of the list as they stand, so a bare address.
const takesBare = (name) => ['SendMimeBytes', 'SendMimeBd', 'SendMimeToList', 'a queue file'].includes(name);

test('a sender, recipient or DSN setting that MAIL FROM and RCPT TO cannot carry as it is fails every send path before it connects; ordinary sends go out', () => {
  const paths = Object.entries(sendPaths(client({ UncommonOptions: 'SendQ' })));
  const [sender, recipient] = ['ann@example.com', 'bob@example.org'];
  // The DSN settings are checked on every path; the addresses on those that take them from the caller.
  const rows = [
    [{}, 'sender@example.test> ENVID=injected', recipient],
    [{}, sender, 'a> NOTIFY=NEVER'],
    [{}, sender, 't6a@example.test> ORCPT=rfc822;evil@evil.test'],
    [{}, 'Ann <ann@example.com', recipient],
    // A control byte, which a server reads as a syntax error, and a format character in a domain.
    [{}, 'ann@example.com\x0bRSET', recipient],
    [{}, sender, 'bob@example.org\x0bRSET'],
    [{}, sender, 'bob\x7f@example.org'],
    [{}, sender, 'bob@example.org\u200bRSET'],
    // A word without '@' is no address to send to (Postmaster aside), nor one to send from in a queue file,
    // which holds the sender as it goes out; the raw sends read it as From does, a name.
    [{}, sender, 'Ann'],
    [{}, 'Ann', recipient, (name) => name === 'a queue file'],
    [{ DsnNotify: 'SUCCESS ORCPT=rfc822;evil@evil.test' }, sender, recipient],
    [{ DsnNotify: 'NEVER,SUCCESS' }, sender, recipient],
    [{ DsnNotify: 'SUCCESS,,DELAY' }, sender, recipient],
    [{ DsnRet: 'HDRS ENVID=injected' }, sender, recipient],
  ];
  // The lines of a distribution list are read as lists of addresses, as AddMultipleTo reads one.
  const distList = tempFolder();
  const members = {
    'SendEmail with FileDistList': (m, from, to) => {
      const email = composed();
      email.FileDistList = distList.write('list.txt', `${to}\r\n`);
      return m.SendEmail(email);
    },
  };
  const before = count();
  for (const [settings, from, to, takes = () => true] of rows) {
    for (const [name, send] of [...paths, ...(to === recipient ? [] : Object.entries(members))]) {
      if ((takesEmail(name) && !Object.keys(settings).length) || !takes(name)) continue;
      const what = `${name} ${JSON.stringify({ from, to, ...settings })}`;
      const mailman = client(settings);
      fails(mailman, send(mailman, from, to));
      assert.equal(mailman.SmtpFailReason, 'InvalidSetting', `${what}\n${mailman.LastErrorText}`);
      assert.equal(mailman.SmtpSessionLog, '', `${what}: nothing was said to the server`);
      assert.doesNotMatch(mailman.LastErrorText, /smtpConnect/, what);
    }
  }
  // A blank inside the brackets, behind which a lenient server reads a parameter, on the paths that take the
  // caller's text as the path itself.
  // And a comma, a semicolon or a group's colon, which MAIL FROM would carry between its brackets as they are.
  for (const [from, to] of [
    ['ann@example.com RET=HDRS', recipient],
    ['ann@example.com\tRET=HDRS', recipient],
    ['a@example.test;', recipient],
    ['a@example.test,', recipient],
    ['bob:evil@evil.test', recipient],
  ]) {
    for (const [name, send] of paths.filter(([path]) => takesBare(path))) {
      const what = `${name} ${JSON.stringify({ from, to })}`;
      const mailman = client({});
      fails(mailman, send(mailman, from, to));
      assert.equal(mailman.SmtpFailReason, 'InvalidSetting', `${what}\n${mailman.LastErrorText}`);
      assert.equal(mailman.SmtpSessionLog, '', `${what}: nothing was said to the server`);
    }
  }
  assert.equal(count(), before, 'nothing was sent');

  // The same paths at their defaults, and with DSN settings in their words, which aiosmtpd does not offer.
  const ordinary = [
    [{}, 'ann@example.com', 'bob@example.org, carl@example.org'],
    [{ DsnNotify: 'success,delay', DsnRet: 'FULL', DsnEnvid: 'a+b=c' }, 'ann@example.com', 'bob@example.org'],
    [{ DsnNotify: ' NEVER ', DsnRet: 'hdrs' }, 'Ann <ann@example.com>', 'Bob <bob@example.org>, carl@example.org'],
  ];
  for (const [settings, from, to] of ordinary) {
    for (const [name, send] of paths) {
      const list = takesBare(name) ? bare(to) : to;
      const mailman = client(settings);
      const at = count();
      succeeds(mailman, send(mailman, takesBare(name) ? bare(from) : from, list));
      const expected = takesEmail(name) ? ['bob@example.org', 'carl@example.org', 'dora@example.org', 'eve@example.org'] : bare(list).split(', ');
      assert.deepEqual(received(at).map((sent) => [sent.sender, sent.recipients]), [['ann@example.com', expected]], name);
      assert.deepEqual(listed(mailman.GetBadEmailAddrs()), [], name);
      mailman.CloseSmtpConnection();
    }
  }
});

test('a bounce address or Reply-To that ends in a line break fails every send before it connects', () => {
  const before = count();
  for (const [member, ending] of [['BounceAddress', '\r\n'], ['BounceAddress', '\n'], ['ReplyTo', '\r\n'], ['ReplyTo', '\r']]) {
    const email = merge('Zoë');
    email[member] = `b@example.org${ending}`;
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    for (const send of [(m) => m.SendEmail(email), (m) => m.SendBundle(bundle), (m) => m.RenderToMimeBytes(email)]) {
      const mailman = client();
      fails(mailman, send(mailman), `The e-mail's ${member} address holds CR, LF or NUL`);
      assert.equal(mailman.SmtpFailReason, 'InvalidSetting', `${member} ${JSON.stringify(ending)} ${send}`);
    }
    // Set again without the line break, it is sent; so it is when its field is removed and added clean.
    email[member] = 'b@example.org';
    const mailman = client();
    succeeds(mailman, mailman.SendEmail(email));
    email[member] = `b@example.org${ending}`;
    const field = member === 'BounceAddress' ? 'QVX-Bounce-Address' : 'Reply-To';
    email.RemoveHeaderField(field);
    email.AddHeaderField(field, 'b@example.org');
    succeeds(email, email.LastMethodSuccess);
    succeeds(mailman, mailman.SendEmail(email));
  }
  assert.equal(count(), before + 8);
});

// The ways an e-mail reaches a send: as it is, and read back from each writer that keeps it.
const rewritten = {
  direct: (e) => e,
  'GetXml and LoadXmlString': (e) => {
    const xml = e.GetXml();
    if (xml === null) return null;
    const copy = new quorvan.Email();
    succeeds(copy, copy.LoadXmlString(xml));
    return copy;
  },
  'GetMime and SetFromMimeText': (e) => {
    const mime = e.GetMime();
    if (mime === null) return null;
    const copy = new quorvan.Email();
    succeeds(copy, copy.SetFromMimeText(mime));
    return copy;
  },
  'bundle XML': (e) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(e));
    const xml = bundle.GetXml();
    if (xml === null) return null;
    const loaded = new quorvan.EmailBundle();
    succeeds(loaded, loaded.LoadXmlString(xml));
    return loaded.GetEmail(0);
  },
  'GetMimeBinary and SetFromMimeBytes': (e) => {
    const mime = e.GetMimeBinary();
    if (!e.LastMethodSuccess) return assert.equal(mime.length, 0) ?? null;
    const copy = new quorvan.Email();
    succeeds(copy, copy.SetFromMimeBytes(mime));
    return copy;
  },
  // The reports enclose the message as its MIME writer gives it.
  'the message that CreateMdn encloses': (e) => {
    const mdn = e.CreateMdn('Displayed.', '<r><Disposition>manual-action/MDN-sent-manually; displayed</Disposition></r>', false);
    return mdn && succeeds(mdn, mdn.GetAttachedMessage(0));
  },
  'the message that CreateDsn encloses': (e) => {
    const dsn = e.CreateDsn('Not delivered.', '<status><Final-Recipient>rfc822; bob@example.org</Final-Recipient><Action>failed</Action><Status>5.1.1</Status></status>', false);
    return dsn && succeeds(dsn, dsn.GetAttachedMessage(0));
  },
};

test('a sender with a line break, however it was set, fails every send, and no writer gives a reload the cut text to send', () => {
  const setters = {
    BounceAddress: (e, v) => { e.BounceAddress = v; },
    Sender: (e, v) => { e.Sender = v; },
    From: (e, v) => { e.From = v; },
    FromAddress: (e, v) => { e.FromAddress = v; },
    'ReplyTo, no From': (e, v) => { e.From = ''; e.ReplyTo = v; },
    'AddHeaderField QVX-Bounce-Address': (e, v) => e.AddHeaderField('QVX-Bounce-Address', v),
    'AddHeaderField2 QVX-Bounce-Address': (e, v) => e.AddHeaderField2('QVX-Bounce-Address', v),
  };
  const values = ['b@example.org\r\n', 'b@example.org\r\nRSET', 'b@example.org\nRSET', '\r\nb@example.org'];
  const before = count();
  for (const [member, set] of Object.entries(setters)) {
    for (const value of values) {
      const make = () => {
        const email = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'ann@example.com' });
        email.AddTo('', 'bob@example.org');
        return [email, set(email, value)];
      };
      // The header members refuse the value, as they refuse it for the other fields of addresses.
      if (member.startsWith('AddHeaderField')) {
        const [email, added] = make();
        assert.equal(Boolean(added), false, `${member} ${JSON.stringify(value)}`);
        assert.equal(email.GetHeaderField('QVX-Bounce-Address'), 'ann@example.com');
        continue;
      }
      for (const [way, read] of Object.entries(rewritten)) {
        const what = `${member} ${JSON.stringify(value)} ${way}`;
        const copy = read(make()[0]);
        // A writer that would cut the address writes nothing.
        if (copy === null) continue;
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(copy));
        for (const send of [(m) => m.SendEmail(copy), (m) => m.SendBundle(bundle), (m) => m.VerifyRecips(copy, new quorvan.StringArray())]) {
          const mailman = client();
          assert.equal(send(mailman), false, what);
          assert.deepEqual([mailman.SmtpFailReason, mailman.SmtpSessionLog], ['InvalidSetting', ''], `${what}\n${mailman.LastErrorText}`);
        }
      }
    }
  }
  assert.equal(count(), before, 'nothing was sent');
  // GetMime writes no cut address, and the XML keeps one whole.
  const email = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'ann@example.com', BounceAddress: 'b@example.org\r\nRSET' });
  email.AddTo('', 'bob@example.org');
  assert.equal(email.GetMime(), null);
  assert.match(email.LastErrorText, /BounceAddress address holds CR, LF or NUL; nothing was written/);
  assert.ok(email.GetXml().includes(Buffer.from('b@example.org\r\nRSET').toString('base64')));
  // The ordinary sender goes out by every way.
  for (const [way, read] of Object.entries(rewritten)) {
    const plain = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'Ann <ann@example.com>', BounceAddress: 'b@example.org' });
    plain.AddTo('', 'bob@example.org');
    const at = count();
    const mailman = client();
    succeeds(mailman, mailman.SendEmail(read(plain)));
    assert.deepEqual(received(at).map((sent) => [sent.sender, sent.recipients]), [['b@example.org', ['bob@example.org']]], way);
  }
});

// Texts with no local part, no domain, an empty label or two '@', which no server should be given.
const noMailboxes = ['@example.test', 'a@', '@', 'a@@example.test', 'a@b@example.test', 'a@example..test', 'a@.example.test', 'a@example.test.',
  // A control byte anywhere, which a server reads as a syntax error, or an international domain holding a
  // blank, separator or format character, which no label in Punycode may hold.
  ...['\x0b', '\f', '\x01', '\x1f', '\x7f'].flatMap((c) => [`a@example.test${c}RSET`, `a${c}b@example.test`]),
  ...['\u00a0', '\u2028', '\u200b', '\ufeff'].map((c) => `a@example.test${c}RSET`)];

test('a text that is no mailbox fails every member that would send it, before it connects; ordinary addresses go out at aiosmtpd and Postfix', async () => {
  const lists = tempFolder();
  const email = () => {
    const e = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'ann@example.com' });
    e.AddTo('', 'bob@example.org');
    return e;
  };
  // A setter may refuse the text itself; what it takes, the send refuses.
  const withEmail = (setup) => (m, v) => {
    const e = email();
    if (setup(e, v) === false) return 'refused';
    return m.SendEmail(e);
  };
  const members = {
    AddTo: withEmail((e, v) => e.AddTo('', v)),
    AddCC: withEmail((e, v) => e.AddCC('Name', v)),
    AddBcc: withEmail((e, v) => e.AddBcc('', v)),
    AddMultipleTo: withEmail((e, v) => e.AddMultipleTo(`c@example.org, ${v}`)),
    "AddHeaderField('To')": withEmail((e, v) => Boolean(e.AddHeaderField('To', v))),
    "AddHeaderField('To') kept": withEmail((e, v) => { e.AddHeaderField('To', v); return e.LastMethodSuccess; }),
    "AddHeaderField('Resent-To')": withEmail((e, v) => { e.AddHeaderField('Resent-To', v); return e.LastMethodSuccess; }),
    Sender: withEmail((e, v) => { e.Sender = v; return e.LastMethodSuccess; }),
    'merged From': withEmail((e, v) => { e.From = '{{f}}@example.com'; e.SetReplacePattern('{{f}}@example.com', v); }),
    From: withEmail((e, v) => { e.From = v; return e.LastMethodSuccess; }),
    'From with a BounceAddress': withEmail((e, v) => { e.From = v; const taken = e.LastMethodSuccess; e.BounceAddress = 'b@example.org'; return taken; }),
    BounceAddress: withEmail((e, v) => { e.BounceAddress = v; return e.LastMethodSuccess; }),
    "AddHeaderField('QVX-Bounce-Address')": withEmail((e, v) => Boolean(e.AddHeaderField('QVX-Bounce-Address', v))),
    ReplyTo: withEmail((e, v) => { e.ReplyTo = v; return e.LastMethodSuccess; }),
    'merged To': withEmail((e, v) => { e.AddTo('', '{{a}}'); e.SetReplacePattern('{{a}}', v); }),
    'loaded To': (m, v) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(`From: ann@example.com\r\nTo: ${v}\r\nSubject: s\r\n\r\nb\r\n`));
      return m.SendEmail(e);
    },
    // A received field that the XML form carried, and a reader loaded back.
    ...Object.fromEntries(['From', 'Sender', 'To', 'Cc', 'Bcc', 'Reply-To', 'Disposition-Notification-To'].map((field) => [
      `loaded ${field}, through the XML form`,
      (m, v) => {
        const header = { From: 'ann@example.com', To: 'bob@example.org', [field]: v };
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeText(`${Object.entries(header).map(([n, t]) => `${n}: ${t}\r\n`).join('')}Subject: s\r\n\r\nb\r\n`));
        const copy = new quorvan.Email();
        succeeds(copy, copy.LoadXmlString(e.GetXml()));
        return m.SendEmail(copy);
      },
    ])),
    SendBundle: (m, v) => {
      const e = email();
      e.BounceAddress = v;
      if (!e.LastMethodSuccess) return 'refused';
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      return m.SendBundle(bundle);
    },
    VerifyRecips: (m, v) => {
      const e = email();
      if (!e.AddTo('', v)) return 'refused';
      return m.VerifyRecips(e, new quorvan.StringArray());
    },
    'SendMime sender': (m, v) => m.SendMime(v, 'bob@example.org', mimeText),
    'SendMime recipient': (m, v) => m.SendMime('ann@example.com', v, mimeText),
    'SendMimeBytes recipient': (m, v) => m.SendMimeBytes('ann@example.com', v, Buffer.from(mimeText)),
    QuickSend: (m, v) => m.QuickSend('ann@example.com', v, 's', 'b', '127.0.0.1'),
    SendMimeToList: (m, v) => m.SendMimeToList('ann@example.com', lists.write('l.txt', `bob@example.org\r\n${v}\r\n`), mimeText),
    FileDistList: (m, v) => m.SendEmail(Object.assign(email(), { FileDistList: lists.write('l.txt', `bob@example.org\r\n${v}\r\n`) })),
  };
  const before = count();
  for (const value of noMailboxes) {
    for (const [name, send] of Object.entries(members)) {
      // The header reader drops a byte-order mark wherever a field holds one, so a received To gives the
      // address without it.
      if (name.startsWith('loaded ') && value.includes('\ufeff')) continue;
      const what = `${name} ${JSON.stringify(value)}`;
      const mailman = client();
      const result = send(mailman, value);
      if (result === 'refused') continue;
      assert.equal(result, false, `${what}\n${mailman.SmtpSessionLog}`);
      // A recipient list in which the reader finds no address at all has no recipients.
      assert.ok(['InvalidSetting', 'NoRecipients'].includes(mailman.SmtpFailReason), `${what}\n${mailman.LastErrorText}`);
      assert.equal(mailman.SmtpSessionLog, '', what);
    }
  }
  assert.equal(count(), before, 'nothing was sent');

  // The ordinary addresses: a plus-address, an IDN domain, an address literal and Postmaster as a recipient.
  const ordinary = ['bob+tag@example.org', 'bob@b\u00fccher.example', 'bob@\u65e5\u672c.example', 'bob@[127.0.0.1]', 'Postmaster'];
  const postfix = await startPostfix();
  try {
    for (const to of ordinary) {
      const paths = { AddTo: members.AddTo, 'SendMime recipient': members['SendMime recipient'], 'loaded Cc, through the XML form': members['loaded Cc, through the XML form'] };
      for (const [name, send] of Object.entries(paths)) {
        const at = count();
        const mailman = client();
        succeeds(mailman, send(mailman, to));
        const asSent = to.replace('bücher', 'xn--bcher-kva').replace('\u65e5\u672c', 'xn--wgv71a');
        const expected = name === 'SendMime recipient' ? [asSent] : ['bob@example.org', asSent];
        assert.deepEqual(received(at).map((sent) => sent.recipients), [expected], `${name} ${to}`);
        // Postfix has no user at its own address literal, which it refuses at RCPT TO.
        if (to.includes('[')) continue;
        const peer = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
        const known = new Set(postfix.queued());
        succeeds(peer, send(peer, to));
        const held = postfix.heldSince(known);
        assert.equal(held.length, 1, `${name} ${to} at Postfix`);
        peer.CloseSmtpConnection();
      }
    }
  } finally {
    await postfix.stop();
  }
});

test('Postmaster alone is a recipient, never a reverse path: every path that sends an e-mail refuses it as its bounce address, the raw ones read it as a name', () => {
  const email = (setup) => {
    const e = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b' });
    e.AddTo('', 'bob@example.org');
    setup(e);
    return e;
  };
  const setups = [(e) => { e.From = 'ann@example.com'; e.BounceAddress = 'postmaster'; },
    (e) => { e.From = 'ann@example.com'; e.Sender = 'Postmaster'; }, (e) => e.AddHeaderField('Return-Path', '<postmaster>')];
  const before = count();
  for (const setup of setups) {
    for (const [name, send] of Object.entries({
      SendEmail: (m, e) => m.SendEmail(e),
      SendBundle: (m, e) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(e));
        return m.SendBundle(bundle);
      },
      VerifyRecips: (m, e) => m.VerifyRecips(e, new quorvan.StringArray()),
      RenderToMimeBytes: (m, e) => (m.RenderToMimeBytes(e)?.length ?? 0) > 0,
      SendQ: (m, e) => withQueueFolder((queue) => {
        m.UncommonOptions = 'SendQ';
        const sent = m.SendEmail(e);
        assert.deepEqual(fs.readdirSync(queue.path('')), [], `${setup} SendQ: no queue file`);
        return sent;
      }),
    })) {
      const mailman = client();
      assert.equal(send(mailman, email(setup)), false, `${setup} ${name}`);
      assert.deepEqual([mailman.SmtpFailReason, mailman.SmtpSessionLog], ['InvalidSetting', ''], `${setup} ${name}\n${mailman.LastErrorText}`);
    }
  }
  assert.equal(count(), before, 'nothing was sent');
  // A raw sender without '@' is a name, as From reads one: the null reverse path. Postmaster is a recipient.
  const mailman = client();
  succeeds(mailman, mailman.SendMime('postmaster', 'Postmaster', mimeText));
  assert.deepEqual(received(before).map((sent) => [sent.sender, sent.recipients]), [['<>', ['Postmaster']]]);
});

// A header text that a caller gives with a CR or LF inside would start a field of its own where the break
// stands, and joined it would be another text than the one given: every setter of a header text refuses it and
// keeps what it had, and QuickSend fails before it connects. A line end after the text is no part of it.
test('a header text holding a CR or LF is refused by its setter, keeping the value, and QuickSend sends nothing', () => {
  const breaks = ['\r\nBcc: evil@evil.test', '\nBcc: evil@evil.test', '\rBcc: evil@evil.test', '\r\n folded'];
  const subjectOf = (e) => e.Subject;
  // A Mime object over the e-mail's MIME, one for each e-mail.
  const mimes = new WeakMap();
  const mimeOf = (e) => {
    if (!mimes.has(e)) {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMime(e.GetMime()));
      mimes.set(e, mime);
    }
    return mimes.get(e);
  };
  const header = (name) => (e) => e.GetHeaderField(name);
  // The setter, and what the e-mail shows of the value it keeps.
  const properties = [['Subject', subjectOf], ['FromName', (e) => e.FromName], ['Mailer', header('X-Mailer')]];
  const methods = [
    ['AddHeaderField X-Note', (e, v) => e.AddHeaderField('X-Note', `n${v}`), header('X-Note')],
    ['AddHeaderField Subject', (e, v) => e.AddHeaderField('Subject', `s${v}`), subjectOf],
    ['AddHeaderField2 X-Note', (e, v) => e.AddHeaderField2('X-Note', `n${v}`), header('X-Note')],
    ['Mime.SetHeaderField', (e, v) => mimeOf(e).SetHeaderField('Subject', `s${v}`), (e) => mimeOf(e).GetMime()],
    ['Mime.AddHeaderField', (e, v) => mimeOf(e).AddHeaderField('X-Note', `n${v}`), (e) => mimeOf(e).GetMime()],
    ['AddTo', (e, v) => e.AddTo(`Zoe${v}`, 'zoe@example.org'), (e) => e.NumTo],
    ['AddCC', (e, v) => e.AddCC(`Zoe${v}`, 'zoe@example.org'), (e) => e.NumCC],
    ['AddBcc', (e, v) => e.AddBcc(`Zoe${v}`, 'zoe@example.org'), (e) => e.NumBcc],
    ['SetBinaryBody', (e, v) => e.SetBinaryBody(Buffer.from('x'), 'application/octet-stream', `attachment${v}`, 'x.bin'), (e) => e.GetMime()],
    ['SetAttachmentDisposition', (e, v) => e.SetAttachmentDisposition(0, `inline${v}`), (e) => e.GetMime()],
    ['AddAttachmentHeader', (e, v) => e.AddAttachmentHeader(0, 'X-Part', `p${v}`), (e) => e.GetMime()],
    ['SetAttachmentFilename', (e, v, lead) => e.SetAttachmentFilename(0, fileName('f.bin', v, lead)), (e) => e.GetMime()],
    ['AddRelatedHeader', (e, v) => e.AddRelatedHeader(0, 'X-Related', `r${v}`), (e) => e.GetMime()],
    ['SetRelatedFilename', (e, v, lead) => e.SetRelatedFilename(0, fileName('g.txt', v, lead)), (e) => e.GetMime()],
    ['AddiCalendarAlternativeBody', (e, v) => e.AddiCalendarAlternativeBody('BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n', `REQUEST${v}`), (e) => e.GetMime()],
    ['SetEdifactBody', (e, v) => e.SetEdifactBody('UNA:+.', `order${v}`, 'order.edi', 'utf-8'), (e) => e.GetMime()],
    ['EmailDateStr', (e, v) => { e.EmailDateStr = `Tue, 29 Dec 2026 01:00:00 +0000${v}`; }, header('Date')],
    // A file name becomes the name of a part's Content-Type, Content-Disposition or Content-Location.
    ['AddStringAttachment', (e, v, lead) => e.AddStringAttachment(fileName('f.txt', v, lead), 'd'), (e) => e.GetMime()],
    ['AddStringAttachment2', (e, v, lead) => e.AddStringAttachment2(fileName('f.txt', v, lead), 'd', 'utf-8'), (e) => e.GetMime()],
    ['AddDataAttachment', (e, v, lead) => e.AddDataAttachment(fileName('f.bin', v, lead), Buffer.from('d')), (e) => e.GetMime()],
    ['AddDataAttachment2', (e, v, lead) => e.AddDataAttachment2(fileName('f.bin', v, lead), Buffer.from('d'), 'application/octet-stream'), (e) => e.GetMime()],
    ['AddAttachmentBd', (e, v, lead) => e.AddAttachmentBd(fileName('f.bin', v, lead), binData('d'), 'application/octet-stream'), (e) => e.GetMime()],
    ['AddRelatedString', (e, v, lead) => e.AddRelatedString(fileName('g.txt', v, lead), 'hi', 'utf-8'), (e) => e.GetMime()],
    ['AddRelatedString2', (e, v, lead) => e.AddRelatedString2(fileName('g.txt', v, lead), 'hi', 'utf-8'), (e) => e.GetMime()],
    ['AddRelatedData', (e, v, lead) => e.AddRelatedData(fileName('g.png', v, lead), Buffer.from('d')), (e) => e.GetMime()],
    ['AddRelatedData2', (e, v, lead) => e.AddRelatedData2(Buffer.from('d'), fileName('g.png', v, lead)), (e) => e.GetMime()],
    ['AddRelatedBd', (e, v, lead) => e.AddRelatedBd(fileName('g.png', v, lead), binData('d')), (e) => e.GetMime()],
    ['AddRelatedBd2', (e, v, lead) => e.AddRelatedBd2(binData('d'), fileName('g.png', v, lead)), (e) => e.GetMime()],
    ['AddRelatedFile2', (e, v, lead) => e.AddRelatedFile2(relatedFile, fileName('g.png', v, lead)), (e) => e.GetMime()],
    ['SetBinaryBody filename', (e, v, lead) => e.SetBinaryBody(Buffer.from('x'), 'application/octet-stream', 'attachment', fileName('x.bin', v, lead)), (e) => e.GetMime()],
    ['SetEdifactBody filename', (e, v, lead) => e.SetEdifactBody('UNA:+.', 'order', fileName('order.edi', v, lead), 'utf-8'), (e) => e.GetMime()],
    ['ZipAttachments', (e, v, lead) => e.ZipAttachments(fileName('z.zip', v, lead)), (e) => e.GetMime()],
  ];
  // A file name with the break inside it, or before it: no trimming of the name may drop one.
  const fileName = (name, v, lead) => (lead ? v + name : name.replace('.', `${v}.`));
  const binData = (text) => {
    const data = new quorvan.BinData();
    data.AppendString(text, 'utf-8');
    return data;
  };
  const relatedFile = tempFolder().write('picture.png', 'png');
  // The Mime object's properties that make a header field refuse as the e-mail's do, keeping the value.
  const mimeProperties = { Filename: 'a.txt', Name: 'a.txt', Disposition: 'inline', Encoding: 'base64', ContentType: 'text/plain', Charset: 'utf-8' };
  for (const brk of breaks) {
    for (const [name, shown] of properties) {
      const email = composed();
      email[name] = 'Kept';
      assert.throws(() => { email[name] = `Text${brk}`; }, { name: 'RangeError', message: /^The property \w+ refuses the value: it holds a CR or LF/ }, `${name} ${JSON.stringify(brk)}`);
      assert.equal(shown(email), 'Kept', `${name} ${JSON.stringify(brk)}`);
    }
    for (const [name, value] of Object.entries(mimeProperties)) {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.SetBodyFromPlainText('hi'));
      mime[name] = value;
      const before = mime.GetMime();
      assert.throws(() => { mime[name] = `${value}${brk}`; }, { name: 'RangeError', message: /^The property \w+ refuses the value: it holds a CR or LF/ }, `Mime.${name} ${JSON.stringify(brk)}`);
      assert.deepEqual([mime[name], mime.GetMime()], [value, before], `Mime.${name} ${JSON.stringify(brk)}`);
    }
    for (const [name, set, shown, lead] of methods.flatMap((row) => (row[1].length > 2 ? [row, [...row, true]] : [row]))) {
      const email = composed();
      if (name.includes('Attachment')) succeeds(email, email.AddDataAttachment2('a.bin', Buffer.from('a'), 'application/octet-stream'));
      if (name.includes('Related')) email.AddRelatedString('a.txt', 'hi', 'utf-8');
      const before = shown(email);
      const result = set(email, brk, lead);
      const row = `${name} ${JSON.stringify(brk)}${lead ? ' leading' : ''}`;
      const target = name.startsWith('Mime.') ? mimeOf(email) : email;
      if (typeof result === 'boolean') assert.equal(result, false, row);
      else if (name !== 'EmailDateStr') assert.equal(target.LastMethodSuccess, false, row);
      assert.match(target.LastErrorText, /holds (a )?CR or LF/, row);
      assert.deepEqual(shown(email), before, row);
      assert.doesNotMatch(email.GetMime(), /Bcc: evil|\r\n folded|Textfolded|folded/, row);
    }
    const before = count();
    const mailman = client();
    fails(mailman, mailman.QuickSend('ann@example.com', 'bob@example.org', `s${brk}`, 'body', '127.0.0.1'), 'The subject holds a CR or LF');
    assert.equal(mailman.SmtpFailReason, 'InvalidSetting');
    assert.doesNotMatch(mailman.LastErrorText, /smtpConnect/);
    assert.equal(count(), before, 'nothing was sent');
  }

  // The text as given goes out on every path that renders or sends it, a trailing line end left off.
  const email = composed();
  Object.assign(email, { Subject: 'Hello there\r\n', FromName: 'Ann Lee\n', Mailer: 'Relvo 2\r\n' });
  assert.equal(email.AddHeaderField('X-Note', 'a note\r\n'), undefined);
  assert.equal(email.LastMethodSuccess, true);
  succeeds(email, email.AddStringAttachment('notes 2027.txt\r\n', 'n'));
  const mailman = client();
  const folder = tempFolder();
  succeeds(email, email.SaveEml(folder.path('saved.eml')));
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(email));
  const before = count();
  succeeds(mailman, mailman.SendEmail(email));
  succeeds(mailman, mailman.SendBundle(bundle));
  succeeds(mailman, mailman.QuickSend('Ann Lee <ann@example.com>', 'bob@example.org', 'Hello there\r\n', 'body', '127.0.0.1'));
  const queued = withQueueFolder((queue) => {
    const writer = client({ UncommonOptions: 'SendQ' });
    succeeds(writer, writer.SendEmail(email));
    return fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]), 'latin1');
  });
  const sent = received(before).map(({ data }) => data);
  const renders = [['GetMime', email.GetMime()], ['RenderToMime', succeeds(mailman, mailman.RenderToMime(email))],
    ['SaveEml', fs.readFileSync(folder.path('saved.eml'), 'latin1')], ['SendQ', queued],
    ['SendEmail', sent[0]], ['SendBundle', sent[1]], ['QuickSend', sent[2]]];
  const read = python(`
import email, email.policy
out = []
for text in data:
    m = email.message_from_string(text, policy=email.policy.default)
    out.append([str(m['Subject']), m['From'].addresses[0].display_name, m['X-Mailer'], m['X-Note'],
                [p.get_filename() for p in m.iter_attachments()]])
print(json.dumps(out))`, renders.map(([, text]) => text));
  renders.forEach(([what], i) => {
    const expected = what === 'QuickSend' ? ['Hello there', 'Ann Lee', null, null, []] : ['Hello there', 'Ann Lee', 'Relvo 2', 'a note', ['notes 2027.txt']];
    assert.deepEqual(read[i], expected, what);
  });
});

// A Mime object's field of addresses is what MailMan reads the envelope from once the MIME is loaded as an
// e-mail: a value trimmed of its line end, or cut, would send to another text than the caller's.
test('Mime.SetHeaderField and AddHeaderField refuse CR, LF or NUL anywhere in a field of addresses; an ordinary list arrives whole', () => {
  const start = () => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.SetBodyFromPlainText('hi'));
    succeeds(mime, mime.SetHeaderField('From', 'ann@example.com'));
    succeeds(mime, mime.SetHeaderField('To', 'zoe@example.org'));
    return mime;
  };
  const fields = ['To', 'reply-to', ' Cc ', 'Bcc', 'From', 'Sender', 'Disposition-Notification-To', 'Resent-To'];
  const values = ['r@example.org\r\n', 'r@example.org\n', 'bob@example.org\r\nCc: evil@evil.test', 'r@example.org\0', '\r\nr@example.org'];
  for (const member of ['SetHeaderField', 'AddHeaderField']) {
    for (const field of fields) {
      for (const value of values) {
        const row = `${member} ${JSON.stringify(field)} ${JSON.stringify(value)}`;
        const mime = start();
        const before = mime.GetMime();
        fails(mime, mime[member](field, value), /The value of an address field holds CR, LF or NUL|holds a NUL character/);
        assert.equal(mime.GetMime(), before, row);
      }
    }
  }
  // Other fields keep their reading: a line end after the text is left off.
  const mime = start();
  succeeds(mime, mime.SetHeaderField('Subject', 'Hello\r\n'));
  succeeds(mime, mime.SetHeaderField('To', 'Bob <bob@example.org>, carol@example.org'));
  succeeds(mime, mime.AddHeaderField('Reply-To', 'r@example.org'));
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeText(mime.GetMime()));
  const at = count();
  const mailman = client();
  succeeds(mailman, mailman.SendEmail(email));
  const [sent] = received(at);
  assert.deepEqual([sent.sender, sent.recipients.sort()], ['ann@example.com', ['bob@example.org', 'carol@example.org']]);
  const read = python(`
import email, email.policy
m = email.message_from_string(data, policy=email.policy.default)
print(json.dumps([str(m['Subject']), [a.addr_spec for a in m['To'].addresses], str(m['Reply-To'])]))`, sent.data);
  assert.deepEqual(read, ['Hello', ['bob@example.org', 'carol@example.org'], 'r@example.org']);
});

// A field name, charset, transfer encoding or file name that holds a line break before its end is refused
// whole, never trimmed or cut: each such member fails with the object as it was, and the ordinary value of
// each goes out as Python reads it.
test('a field name, charset, encoding or file name holding CR, LF or NUL fails its member with the object kept; the ordinary values are sent', () => {
  const shapes = [['\r\n', 'lead'], ['\n', 'lead'], ['\r', 'lead'], ['\r\n\r\n', 'lead'], ['\r\n', 'mid'], ['\n', 'mid'], ['\0', 'lead']];
  const shaped = (value, brk, at) => (at === 'lead' ? brk + value : value.slice(0, 2) + brk + value.slice(2));
  const files = tempFolder();
  const pdf = (name) => files.write(name, '%PDF-1.4 body');
  const withParts = () => {
    const email = composed();
    succeeds(email, email.AddDataAttachment2('a.bin', Buffer.from('a'), 'application/octet-stream'));
    email.AddRelatedString('r.txt', 'hi', 'utf-8');
    return email;
  };
  const mime = () => {
    const part = new quorvan.Mime();
    succeeds(part, part.SetBodyFromPlainText('body'));
    return part;
  };
  // The member, the object it changes, the ordinary value, and the call.
  const members = [
    ['AddHeaderField', withParts, 'X-Abc', (o, v) => o.AddHeaderField(v, 'v')],
    ['AddHeaderField2', withParts, 'X-Abc', (o, v) => o.AddHeaderField2(v, 'v')],
    ['AddAttachmentHeader', withParts, 'X-Abc', (o, v) => o.AddAttachmentHeader(0, v, 'v')],
    ['AddRelatedHeader', withParts, 'X-Abc', (o, v) => o.AddRelatedHeader(0, v, 'v')],
    ['Mime.AddHeaderField', mime, 'X-Abc', (o, v) => o.AddHeaderField(v, 'v')],
    ['Mime.SetHeaderField', mime, 'X-Abc', (o, v) => o.SetHeaderField(v, 'v')],
    ['SetAttachmentCharset', withParts, 'iso-8859-1', (o, v) => o.SetAttachmentCharset(0, v)],
    ['SetMbPlainTextBody', withParts, 'iso-8859-1', (o, v) => o.SetMbPlainTextBody(v, Buffer.from('caf\xe9', 'latin1'))],
    ['SetMbHtmlBody', withParts, 'iso-8859-1', (o, v) => o.SetMbHtmlBody(v, Buffer.from('<p>caf\xe9</p>', 'latin1'))],
    ['SetEdifactBody', withParts, 'iso-8859-1', (o, v) => o.SetEdifactBody('UNA:+.', 'order', 'order.edi', v)],
    ['Email.Charset', withParts, 'iso-8859-1', (o, v) => { o.Charset = v; }],
    ['Mime.SetBodyFromEncoded', mime, 'base64', (o, v) => o.SetBodyFromEncoded(v, 'Ym9keQ==')],
    ['Mime.AppendPartFromFile', mime, 'a.pdf', (o, v) => o.AppendPartFromFile(pdf(v))],
    ['Mime.SetBodyFromFile', mime, 'a.pdf', (o, v) => o.SetBodyFromFile(pdf(v))],
  ];
  for (const [member, make, value, call] of members) {
    for (const [brk, at] of shapes) {
      // A file's own name cannot hold a NUL.
      if (brk === '\0' && member.endsWith('File')) continue;
      const row = `${member} ${JSON.stringify(shaped(value, brk, at))}`;
      const target = make();
      const before = target.GetMime();
      let result;
      let thrown = false;
      try {
        result = call(target, shaped(value, brk, at));
      } catch (error) {
        // A property refuses by throwing, and so does a member that returns nothing, for a NUL.
        assert.match(error.message, /^The property \w+ refuses the value: it holds a CR or LF|holds a NUL character/, row);
        thrown = true;
      }
      if (!thrown) {
        if (typeof result === 'boolean') assert.equal(result, false, row);
        else assert.equal(target.LastMethodSuccess, false, row);
        assert.match(target.LastErrorText, /CR(, | or )LF|NUL/, row);
      }
      assert.equal(target.GetMime(), before, row);
    }
  }

  // The ordinary values, sent through aiosmtpd and read by Python.
  const email = withParts();
  for (const [member, make, value, call] of members) {
    if (make === withParts && member !== 'SetMbHtmlBody' && member !== 'SetEdifactBody') call(email, value);
  }
  succeeds(email, email.LastMethodSuccess);
  const part = mime();
  for (const [member, make, value, call] of members) {
    if (make === mime && member !== 'Mime.SetBodyFromFile' && member !== 'Mime.SetBodyFromEncoded') succeeds(part, call(part, value));
  }
  const single = mime();
  succeeds(single, single.SetBodyFromEncoded('base64', 'Ym9keQ=='));
  const file = mime();
  succeeds(file, file.SetBodyFromFile(pdf('b.pdf')));
  const before = count();
  const mailman = client();
  succeeds(mailman, mailman.SendEmail(email));
  for (const sent of [part, single, file]) {
    succeeds(sent, sent.SetHeaderField('From', 'ann@example.com'));
    succeeds(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', sent.GetMime()));
  }
  const read = python(`
import email, email.policy
out = []
for text in data:
    m = email.message_from_string(text, policy=email.policy.default)
    parts = list(m.walk())
    out.append([[v for p in parts for v in (p.get_all('X-Abc') or [])], [p.get_content_charset() for p in parts],
                [p.get_filename() for p in parts], [p.get_payload(decode=True) == b'body' for p in parts]])
print(json.dumps(out))`, received(before).map(({ data }) => data));
  assert.equal(read.length, 4);
  const [sentEmail, sentPart, sentSingle, sentFile] = read;
  // The e-mail's own header (set, then added), the attachment's and the related item's.
  assert.deepEqual(sentEmail[0], ['v', 'v', 'v', 'v']);
  assert.ok(sentEmail[1].includes('iso-8859-1'));
  assert.ok(sentEmail[2].includes('a.bin'));
  // Added, then set in place of it.
  assert.deepEqual(sentPart[0], ['v']);
  assert.ok(sentPart[2].includes('a.pdf'));
  assert.deepEqual(sentSingle[3], [true]);
  assert.ok(sentFile[2].includes('b.pdf'));
});

// The file names of the S/MIME parts go into a part's header whichever call renders or sends the message: one
// that holds a CR, LF or NUL anywhere fails every such call, and the default and an ordinary name open in
// openssl.
test('an S/MIME file name setting holding CR, LF or NUL fails every render and send of a message it names a part of; ordinary names open in openssl', () => {
  const root = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = root.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const bob = root.issue('/CN=Bob', { key: 'rsa', san: 'email:bob@example.org' });
  const settings = [['P7sSigAttachFilename', 'detached'], ['P7mSigAttachFilename', 'opaque'], ['P7mEncryptAttachFilename', 'encrypted']];
  const secured = (kind) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: kind, From: 'ann@example.com', Body: 'secret text\r\n' });
    email.AddTo('', 'bob@example.org');
    if (kind === 'encrypted') {
      succeeds(email, email.AddEncryptCert(bob.cert()));
      email.SendEncrypted = true;
    } else {
      succeeds(email, email.SetSigningCert(ann.cert({ withKey: true })));
      email.SendSigned = true;
    }
    return email;
  };
  const renders = {
    RenderToMime: (m, e) => m.RenderToMime(e),
    RenderToMimeBytes: (m, e) => m.RenderToMimeBytes(e),
    RenderToMimeBd: (m, e) => {
      const out = new quorvan.BinData();
      return m.RenderToMimeBd(e, out) ? out.GetString('latin1') : null;
    },
    RenderToMimeSb: (m, e) => {
      const out = new quorvan.StringBuilder();
      return m.RenderToMimeSb(e, out) ? out.GetAsString() : null;
    },
    SendEmail: (m, e) => (m.SendEmail(e) ? 'sent' : null),
  };
  const before = count();
  for (const [setting, kind] of settings) {
    for (const value of ['x\0.p7m', 'x.p7m\r', 'x.p7m\n', 'x.p7m\r\n', 'x\r\nX-Inj: 1.p7m', '\nx.p7m']) {
      for (const [name, render] of Object.entries(renders)) {
        const row = `${setting} ${JSON.stringify(value)} ${name}`;
        const mailman = client({ OpaqueSigning: kind === 'opaque' });
        mailman[setting] = value;
        const out = render(mailman, secured(kind));
        assert.ok(out === null || (Buffer.isBuffer(out) && out.length === 0), row);
        assert.equal(mailman.LastMethodSuccess, false, row);
        assert.match(mailman.LastErrorText, new RegExp(`The setting ${setting} holds CR, LF or NUL`), row);
      }
    }
  }
  assert.equal(count(), before, 'nothing was sent');

  // A setting that names no part of the message (a plain one, or one secured the other way) fails nothing:
  // every render writes the message and SendEmail sends it, without the setting's text.
  const plain = () => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'plain', From: 'ann@example.com', Body: 'plain text\r\n' });
    email.AddTo('', 'bob@example.org');
    return email;
  };
  const unused = { plain: [plain, ...settings.map(([setting]) => setting)], detached: [() => secured('detached'), 'P7mSigAttachFilename', 'P7mEncryptAttachFilename'],
    encrypted: [() => secured('encrypted'), 'P7sSigAttachFilename', 'P7mSigAttachFilename'] };
  const sentPlain = [];
  for (const [kind, [make, ...names]] of Object.entries(unused)) {
    for (const setting of names) {
      for (const [name, render] of Object.entries(renders)) {
        const row = `${kind} ${setting} ${name}`;
        const mailman = client();
        mailman[setting] = 'x\r\nX-Inj: 1.p7m';
        const sentBefore = count();
        const out = render(mailman, make());
        assert.equal(mailman.LastMethodSuccess, true, `${row}: ${mailman.LastErrorText}`);
        const text = name === 'SendEmail' ? (assert.equal(count(), sentBefore + 1, row), received(sentBefore)[0].data)
          : Buffer.isBuffer(out) ? out.toString('latin1') : out;
        assert.doesNotMatch(text, /X-Inj/, row);
        if (kind === 'plain' && name === 'SendEmail') sentPlain.push(text);
      }
    }
  }
  const read = python(`
import email, email.policy
out = []
for t in data:
    m = email.message_from_string(t, policy=email.policy.default)
    out.append([m['Subject'], m.get_content().strip(), 'X-Inj' in m])
print(json.dumps(out))`, sentPlain);
  assert.deepEqual(read, settings.map(() => ['plain', 'plain text', false]));

  const work = tempFolder();
  for (const [setting, kind] of settings) {
    for (const value of [null, 'ours.p7m']) {
      const mailman = client({ OpaqueSigning: kind === 'opaque' });
      if (value) mailman[setting] = value;
      const expected = value ?? (kind === 'detached' ? 'smime.p7s' : 'smime.p7m');
      for (const [name, render] of Object.entries(renders)) {
        if (name === 'SendEmail') continue;
        const row = `${setting} ${value} ${name}`;
        const out = render(mailman, secured(kind));
        const text = Buffer.isBuffer(out) ? out.toString('latin1') : out;
        assert.match(text, new RegExp(`filename="?${expected.replace('.', '\\.')}`), row);
        const message = work.write(`${kind}.eml`, text);
        if (kind === 'encrypted') {
          const inner = run('openssl', ['cms', '-decrypt', '-in', message, '-recip', bob.path, '-inkey', bob.keyPath]).toString('latin1');
          assert.match(inner, /secret text/, row);
        } else {
          const inner = run('openssl', ['cms', '-verify', '-in', message, '-CAfile', root.path, '-purpose', 'any']).toString('latin1');
          assert.match(inner, /secret text/, row);
        }
      }
    }
  }
});

test("each render's SmtpFailReason says why that render failed, and Success once it renders, whatever an earlier call left", async () => {
  const { closedPort } = require('../support');
  const plain = () => {
    const e = new quorvan.Email();
    e.From = 'ann@example.com';
    e.AddTo('', 'bob@example.org');
    e.Subject = 's';
    e.Body = 'b';
    return e;
  };
  const loaded = (head, body) => {
    const e = new quorvan.Email();
    assert.ok(e.SetFromMimeBytes(Buffer.concat([Buffer.from(head.replaceAll('\n', '\r\n') + '\r\n'), body])));
    return e;
  };
  // Signed bytes that a text would change, and bytes that are no text in their charset.
  const signed = () => loaded('DKIM-Signature: v=1; d=example.com; s=s; h=from; bh=x; b=y\nFrom: ann@example.com\nTo: bob@example.org\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n', Buffer.from([0x61, 0x62, 0xff, 0x0d, 0x0a]));
  const notText = () => loaded('From: ann@example.com\nTo: bob@example.org\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n', Buffer.from([0x61, 0x62, 0xff, 0x0d, 0x0a]));
  // S/MIME asked for with no certificate: the e-mail cannot be prepared, so SendEmail says RenderFailed.
  const unsigned = (setting) => () => Object.assign(plain(), { [setting]: true });
  const renders = {
    RenderToMime: (m, e) => m.RenderToMime(e) !== null,
    RenderToMimeSb: (m, e) => m.RenderToMimeSb(e, new quorvan.StringBuilder()),
    RenderToMimeBytes: (m, e) => (m.RenderToMimeBytes(e)?.length ?? 0) > 0,
    RenderToMimeBd: (m, e) => m.RenderToMimeBd(e, new quorvan.BinData()),
  };
  const port = await closedPort();
  const before = {
    none: () => {},
    'a refused render': (m) => assert.equal(m.RenderToMime(signed()), null),
    'a send that cannot connect': (m) => assert.equal(m.SendEmail(plain()), false),
  };
  const wrong = [];
  for (const [name, render] of Object.entries(renders)) {
    const textual = name === 'RenderToMime' || name === 'RenderToMimeSb';
    for (const [earlier, call] of Object.entries(before)) {
      for (const [shape, make, ok, reason] of [
        ['plain', plain, true, 'Success'],
        ['signed bytes a text would change', signed, !textual, textual ? 'DataFailure' : 'Success'],
        ['bytes no text in their charset', notText, !textual, textual ? 'Failed' : 'Success'],
        ['SendSigned without a certificate', unsigned('SendSigned'), false, 'RenderFailed'],
        ['SendEncrypted without a certificate', unsigned('SendEncrypted'), false, 'RenderFailed'],
      ]) {
        const mailman = new quorvan.MailMan();
        mailman.SmtpHost = '127.0.0.1';
        mailman.SmtpPort = port;
        call(mailman);
        const done = render(mailman, make());
        if (done !== ok || mailman.SmtpFailReason !== reason) wrong.push(`${name} after ${earlier}, ${shape}: ${done} ${mailman.SmtpFailReason}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

test("a queued send's SmtpFailReason tells of that call: NoRecipients for an e-mail with none, Success once it is queued, whatever an earlier call left", async () => {
  const { closedPort } = require('../support');
  const port = await closedPort();
  const email = (to) => {
    const e = new quorvan.Email();
    e.From = 'ann@example.com';
    e.Subject = 's';
    e.Body = 'b';
    if (to) assert.ok(e.AddTo('', to));
    return e;
  };
  const wrong = [];
  withQueueFolder((queue) => {
    for (const [earlier, call] of [
      ['none', () => {}],
      ['a send that cannot connect', (m) => assert.equal(m.SendEmail(email('bob@example.org')), false)],
      ['a queued send', (m) => { m.UncommonOptions = 'SendQ'; assert.ok(m.SendEmail(email('bob@example.org'))); }],
    ]) {
      for (const [shape, to, ok, reason] of [
        ['no recipients', '', false, 'NoRecipients'],
        ['one recipient', 'bob@example.org', true, 'Success'],
      ]) {
        const mailman = new quorvan.MailMan();
        mailman.SmtpHost = '127.0.0.1';
        mailman.SmtpPort = port;
        call(mailman);
        mailman.UncommonOptions = 'SendQ';
        const done = mailman.SendEmail(email(to));
        if (done !== ok || mailman.SmtpFailReason !== reason) wrong.push(`after ${earlier}, ${shape}: ${done} ${mailman.SmtpFailReason}`);
      }
    }
    for (const name of fs.readdirSync(queue.path(''))) fs.rmSync(queue.path(name));
  });
  assert.deepEqual(wrong, []);
});
