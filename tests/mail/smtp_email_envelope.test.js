'use strict';

// The envelope at Postfix and at aiosmtpd with SMTPUTF8: a local part beyond ASCII, DSN settings, and
// the sender and recipients that the setters read.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, fails, python, startPeer, succeeds, tempFolder, withQueueFolder } = require('../support');
const { startPostfix } = require('../support/postfix');
const { client, count, evilWord, folder, listed, mimeText, received, sendPaths, startSmtpEmailSink, stopSmtpEmailSink, takesEmail, xmlWithAddress } = require('../support/smtp_email');

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

// Every path that sends, from `from` to `to`: the e-mail members with an e-mail of those addresses, the raw ones
// with the addresses given, the queue as SendQ writes it and SendMimeBytes sends it.
function utf8Paths(from, to) {
  const email = () => {
    const e = Object.assign(new quorvan.Email(), { From: from, Subject: 'Hi', Body: 'b' });
    e.AddTo('', to);
    return e;
  };
  return {
    SendEmail: (m) => m.SendEmail(email()),
    SendBundle: (m) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(email()));
      return m.SendBundle(bundle);
    },
    SendMime: (m) => m.SendMime(from, to, mimeText),
    SendMimeBytes: (m) => m.SendMimeBytes(from, to, Buffer.from(mimeText)),
    QuickSend: (m) => m.QuickSend(from, to, 's', 'b', '127.0.0.1'),
    SendQ: (m) => withQueueFolder((queue) => {
      const writer = Object.assign(new quorvan.MailMan(), { SmtpHost: m.SmtpHost, SmtpPort: m.SmtpPort, UncommonOptions: 'SendQ' });
      succeeds(writer, writer.SendEmail(email()));
      return m.SendMimeBytes('', '', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])));
    }),
  };
}

test('a local part beyond ASCII goes out with SMTPUTF8 where the server offers it, and fails before MAIL FROM where it does not', async () => {
  const stored = tempFolder();
  const utf8 = await startPeer('/usr/bin/python3', (port) => [
    path.join(__dirname, 'smtp_server.py'), 'starttls', String(port), stored.path(''), folder.path('cert.pem'), folder.path('key.pem'), 'smtputf8']);
  const postfix = await startPostfix();
  const strict = await startPostfix('smtputf8_enable = no\n');
  try {
    const storedSince = (from) => fs.readdirSync(stored.path('')).filter((name) => name.endsWith('.eml'))
      .sort((a, b) => parseInt(a) - parseInt(b)).slice(from).map((name) => {
        const line = fs.readFileSync(stored.path(name)).toString('utf8').split('\n')[0].split(' ');
        return [line[0], line[1].split(','), line[3] ? line[3].split(',') : []];
      });
    const at = (port) => ({ SmtpHost: '127.0.0.1', SmtpPort: port, ReadTimeout: 20, RequireSslCertVerify: false });
    for (const [from, to] of [['jörg@example.test', 'zoe@example.org'], ['ann@example.com', 'jörg@bücher.test']]) {
      const asSent = (address) => address.replace('bücher', 'xn--bcher-kva');
      for (const [name, send] of Object.entries(utf8Paths(from, to))) {
        const what = `${name} ${from} ${to}`;
        // aiosmtpd with SMTPUTF8 takes it, asked for on MAIL FROM.
        const before = storedSince(0).length;
        const mailman = client(at(utf8.port));
        succeeds(mailman, send(mailman), what);
        // A header that holds the address in 8-bit may bring BODY=8BITMIME with it.
        assert.deepEqual(storedSince(before).map(([sender, recipients, options]) => [sender, recipients, options.includes('SMTPUTF8')]),
          [[from, [asSent(to)], true]], what);
        // aiosmtpd at its defaults offers no SMTPUTF8: nothing is sent, and the log says why.
        const count0 = count();
        const plain = client();
        assert.equal(send(plain), false, what);
        assert.match(plain.LastErrorText, /does not offer SMTPUTF8/, what);
        assert.equal(plain.SmtpFailReason, 'InvalidSetting', what);
        assert.equal(count(), count0, what);
        // Postfix offers it at its defaults, and queues the address as it was given; with it switched off the
        // send fails before MAIL FROM.
        for (const [server, takes] of [[postfix, true], [strict, false]]) {
          const known = new Set(server.queued());
          const peer = Object.assign(new quorvan.MailMan(), at(server.port));
          assert.equal(send(peer), takes, `${what} at Postfix\n${peer.LastErrorText}`);
          const held = server.heldSince(known);
          assert.deepEqual(held.map((entry) => [entry.sender, entry.recipients.map((r) => r.address)]), takes ? [[from, [asSent(to)]]] : [], what);
          peer.CloseSmtpConnection();
        }
      }
    }
    // VerifyRecips asks the same way.
    const email = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b' });
    email.AddTo('', 'jörg@example.test');
    const bad = new quorvan.StringArray();
    succeeds(client(at(utf8.port)), client(at(utf8.port)).VerifyRecips(email, bad));
    assert.equal(bad.Count, 0);
    assert.equal(client().VerifyRecips(email, bad), false);
    // An address in ASCII asks for nothing, where SMTPUTF8 is offered too.
    const before = storedSince(0).length;
    succeeds(client(at(utf8.port)), client(at(utf8.port)).SendMime('ann@example.com', 'zoe@example.org', mimeText));
    assert.deepEqual(storedSince(before), [['ann@example.com', ['zoe@example.org'], []]]);
  } finally {
    await Promise.all([utf8.stop(), postfix.stop(), strict.stop()]);
  }
});

test('Postfix takes every send path at its defaults, and with DSN settings, whose ENVID goes out as xtext', async () => {
  const postfix = await startPostfix();
  try {
    const settings = { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 };
    const paths = Object.entries(sendPaths(Object.assign(new quorvan.MailMan(), settings, { UncommonOptions: 'SendQ' })));
    const dsn = { DsnEnvid: 'a+b=c', DsnNotify: 'SUCCESS,FAILURE', DsnRet: 'HDRS' };
    for (const extra of [{}, dsn]) {
      for (const [name, send] of paths) {
        const mailman = Object.assign(new quorvan.MailMan(), settings, extra);
        const known = new Set(postfix.queued());
        succeeds(mailman, send(mailman, 'ann@example.com', 'bob@example.org, carl@example.org'));
        const [held, ...more] = postfix.heldSince(known);
        assert.equal(more.length, 0, name);
        const expected = takesEmail(name) ? ['bob@example.org', 'carl@example.org', 'dora@example.org', 'eve@example.org'] : ['bob@example.org', 'carl@example.org'];
        assert.deepEqual([held.sender, held.recipients.map((r) => r.address)], ['ann@example.com', expected], name);
        // Postfix keeps ENVID decoded, and NOTIFY and RET as flags.
        const attributes = held.envelope.match(/^named_attribute: (envelope_id|notify_flags|ret_flags)=.*$/gm) ?? [];
        assert.deepEqual(attributes.map((line) => line.slice('named_attribute: '.length)).sort(),
          extra.DsnEnvid ? ['envelope_id=a+b=c', ...expected.map(() => 'notify_flags=6'), 'ret_flags=2'].sort() : [], name);
        mailman.CloseSmtpConnection();
      }
    }
  } finally {
    await postfix.stop();
  }
});

test('Postfix queues the envelope that the setters read: a spaced sender, a name alone, a recipient of AddHeaderField, and no recipient taken apart', async () => {
  const postfix = await startPostfix();
  try {
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    const rows = [
      [(e) => { e.From = 'a @example.test'; e.AddTo('', 'zoe@example.org'); }, 'a@example.test', ['zoe@example.org']],
      // Postfix names the null reverse path so.
      [(e) => { e.FromName = 'F'; e.FromAddress = ''; e.AddTo('', 'zoe@example.org'); }, 'MAILER-DAEMON', ['zoe@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', 'N <bob@example.org>'); }, 'ann@example.com', ['bob@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'a@example.test evil@evil.test'); }, null],
      [(e) => { e.From = 'F'; e.AddTo('', 'zoe@example.org'); }, 'MAILER-DAEMON', ['zoe@example.org']],
      [(e) => { e.AddHeaderField('From', '{{a}}'); e.SetReplacePattern('{{a}}', 'Bob <bob@example.org>'); e.AddTo('', 'zoe@example.org'); }, 'bob@example.org', ['zoe@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField('To', 'a@example.test evil@evil.test'); }, 'ann@example.com', ['zoe@example.org']],
      // A name that is its own address, in a list of the setters that take many.
      ...['AddMultipleTo', 'AddMultipleCC', 'AddMultipleBcc'].map((member) => [(e) => { e.From = 'ann@example.com'; assert.equal(e[member]('b@example.test <b@example.test>, c@example.test'), true, member); }, 'ann@example.com', ['b@example.test', 'c@example.test']]),
      // A group member whose name is its own address, which the group's writer would write as two.
      ...['To', 'Cc'].map((field) => [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField(field, 'G: b@example.test <b@example.test>;'); }, 'ann@example.com', ['zoe@example.org']]),
      [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField('Bcc', 'hid@example.org'); }, 'ann@example.com', ['zoe@example.org', 'hid@example.org']],
      // A source route left out, a word without '@' refused, encoded words a name, the XML read as the setters.
      [(e) => { e.From = 'ann@example.com'; succeeds(e, e.AddTo('', '<@relay.test:a@example.test>')); }, 'ann@example.com', ['a@example.test']],
      [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'Ann'); }, null],
      [(e) => { e.From = evilWord; e.AddTo('', 'zoe@example.org'); }, 'MAILER-DAEMON', ['zoe@example.org']],
      [(e) => { succeeds(e, e.SetFromXmlText(xmlWithAddress(['to'], 'a @example.test'))); }, 'ann@example.com', ['a@example.test']],
      [(e) => { succeeds(e, e.SetFromXmlText(xmlWithAddress(['to'], 'Ann'))); }, null],
      // The reverse path read as its setter reads it: what is no single mailbox, or an encoded word, is sent
      // by no path; a loaded From of encoded words is a name.
      // Two addresses with a blank between, which the From setter refuses, the bounce setter refuses too: the
      // sender's address stays the reverse path.
      [(e) => { e.From = 'ann@example.com'; e.BounceAddress = 'a@example.test evil@evil.test'; assert.equal(e.LastMethodSuccess, false); e.AddTo('', 'zoe@example.org'); }, 'ann@example.com', ['zoe@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.Sender = 'a@example.test, evil@evil.test'; e.AddTo('', 'zoe@example.org'); }, null],
      [(e) => { e.From = 'ann@example.com'; e.BounceAddress = '=?utf-8?q?a@evil.test?='; assert.equal(e.LastMethodSuccess, false); e.AddTo('', 'zoe@example.org'); }, 'ann@example.com', ['zoe@example.org']],
      [(e) => { e.SetFromMimeText('From: =?utf-8?q?a@evil.test?=\r\nTo: zoe@example.org\r\nSubject: s\r\n\r\nb\r\n'); }, 'MAILER-DAEMON', ['zoe@example.org']],
      // A sender that the other setters refuse leaves the sender; two addresses merged into one are sent by no
      // path.
      [(e) => { e.From = 'ann@example.com'; e.From = 'a@example.test<evil@evil.test>'; e.AddTo('', 'zoe@example.org'); }, 'ann@example.com', ['zoe@example.org']],
      [(e) => { e.From = '{{a}}'; e.SetReplacePattern('{{a}}', 'a@example.test evil@evil.test'); e.AddTo('', 'zoe@example.org'); }, null],
      [(e) => { e.From = 'ann@example.com'; e.AddTo('N', '{{a}}'); e.SetReplacePattern('{{a}}', 'a@example.test evil@evil.test'); }, null],
      // A comment after an address is its name, never part of the envelope; a Return-Path or Sender that
      // AddHeaderField refuses, and a bounce address with a control character, leave the addresses held.
      [(e) => { e.From = 'ann@example.com (Ann)'; e.AddTo('', 'zoe@example.org (Zoe)'); e.AddHeaderField('Sender', 's@example.com (S)'); }, 'ann@example.com', ['zoe@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField('Return-Path', '"a b"@example.test'); e.AddHeaderField('Sender', '"a b"@example.test'); }, 'ann@example.com', ['zoe@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.BounceAddress = 'b@example.org'; e.Sender = 'a\u0085b@example.test'; e.AddTo('', 'zoe@example.org'); }, 'b@example.org', ['zoe@example.org']],
      // A merged text is read by the setter of its member: what that setter refuses is sent by no path, a name
      // among them where the member takes an address alone; a named or plain mailbox where it takes one goes out,
      // the bounce address among them, as its setter takes one.
      ...[[(e) => e.AddTo('', '{{a}}'), 'Bob <bob@example.org>'], [(e) => e.AddBcc('', '{{a}}'), 'x <a@example.test'],
        [(e) => e.AddCC('', '{{a}}'), 'a@example.test,'], [(e) => { e.BounceAddress = '{{a}}'; }, 'a@example.test,'],
        [(e) => { e.Sender = '{{a}}'; }, 'N a@example.test'], [(e) => { e.FromAddress = '{{a}}'; }, 'Bob <bob@example.org>'],
        [(e) => e.AddHeaderField('To', '{{a}}'), 'N a@example.test'], [(e) => e.AddHeaderField('Cc', '{{a}}'), 'N <N a@example.test>'],
        [(e) => e.AddMultipleTo('{{a}}'), 'N a@example.test']].map(([set, value]) => [(e) => {
        e.From = 'ann@example.com';
        e.AddTo('', 'zoe@example.org');
        set(e);
        e.SetReplacePattern('{{a}}', value);
      }, null]),
      [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', '{{a}}'); e.SetReplacePattern('{{a}}', 'Bob <bob@example.org>'); }, 'ann@example.com', ['bob@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.AddTo('Bob', '{{a}}'); e.SetReplacePattern('{{a}}', 'bob@example.org'); }, 'ann@example.com', ['bob@example.org']],
      [(e) => { e.From = '{{a}}'; e.AddTo('', 'zoe@example.org'); e.SetReplacePattern('{{a}}', 'Bob <bob@example.org>'); }, 'bob@example.org', ['zoe@example.org']],
      [(e) => { e.From = 'ann@example.com'; e.BounceAddress = '{{a}}'; e.AddTo('', 'zoe@example.org'); e.SetReplacePattern('{{a}}', '"Bob B" <bob@example.org>'); }, 'bob@example.org', ['zoe@example.org']],
    ];
    for (const [setup, sender, recipients] of rows) {
      for (const [name, send] of [['SendEmail', (e) => mailman.SendEmail(e)], ['SendBundle', (e) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(e));
        return mailman.SendBundle(bundle);
      }]]) {
        const email = Object.assign(new quorvan.Email(), { Subject: 'Hi', Body: 'b' });
        setup(email);
        const known = new Set(postfix.queued());
        const ok = send(email);
        const held = postfix.heldSince(known);
        const what = `${name} ${setup}`;
        if (sender === null) {
          assert.ok(!ok, what);
          assert.deepEqual(held, [], what);
          continue;
        }
        assert.ok(ok, `${what}\n${mailman.LastErrorText}`);
        assert.deepEqual(held.map((entry) => [entry.sender, entry.recipients.map((r) => r.address)]), [[sender, recipients]], what);
      }
    }
    // A list whose later line names an earlier address beside a new one: one message for each address.
    const lists = tempFolder();
    const known = new Set(postfix.queued());
    const listed = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b',
      FileDistList: lists.write('l.txt', 'BOB@example.org\r\nbob@example.org, carol@example.org\r\n') });
    succeeds(mailman, mailman.SendEmail(listed));
    const held = postfix.heldSince(known);
    assert.deepEqual(held.map((entry) => entry.recipients.map((r) => r.address)).sort(), [['BOB@example.org'], ['carol@example.org']]);
    // A bundle sends it to the list too.
    listed.AddTo('', 'zoe@example.org');
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(listed));
    succeeds(mailman, mailman.SendBundle(bundle));
    const again = postfix.heldSince(known).filter((entry) => !held.some((old) => old.queue_id === entry.queue_id));
    assert.deepEqual(again.map((entry) => entry.recipients.map((r) => r.address)).sort(), [['BOB@example.org'], ['carol@example.org']]);
  } finally {
    await postfix.stop();
  }
});

test('a local part beyond ASCII in a field of addresses that only the header holds needs SMTPUTF8 as the envelope does', async () => {
  const stored = tempFolder();
  const utf8 = await startPeer('/usr/bin/python3', (port) => [
    path.join(__dirname, 'smtp_server.py'), 'starttls', String(port), stored.path(''), folder.path('cert.pem'), folder.path('key.pem'), 'smtputf8']);
  const strict = await startPostfix('smtputf8_enable = no\n');
  try {
    const storedSince = (from) => fs.readdirSync(stored.path('')).filter((name) => name.endsWith('.eml'))
      .sort((a, b) => parseInt(a) - parseInt(b)).slice(from).map((name) => fs.readFileSync(stored.path(name)).toString('utf8').split('\n')[0].split(' ')[3] ?? '');
    const at = (port) => ({ SmtpHost: '127.0.0.1', SmtpPort: port, ReadTimeout: 20, RequireSslCertVerify: false });
    const fields = {
      ReplyTo: (e) => { e.ReplyTo = 'Jörg <jörg@example.test>'; },
      "AddHeaderField('Sender')": (e) => succeeds(e, e.AddHeaderField('Sender', 'jörg@example.test')),
      "AddHeaderField('Disposition-Notification-To')": (e) => succeeds(e, e.AddHeaderField('Disposition-Notification-To', 'jörg@example.test')),
      "AddHeaderField2('Mail-Followup-To')": (e) => succeeds(e, e.AddHeaderField2('Mail-Followup-To', 'ann@example.com, jörg@example.test')),
    };
    for (const [field, setup] of Object.entries(fields)) {
      const email = () => {
        const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b' });
        e.AddTo('', 'zoe@example.org');
        setup(e);
        return e;
      };
      const paths = {
        SendEmail: (m) => m.SendEmail(email()),
        SendBundle: (m) => {
          const bundle = new quorvan.EmailBundle();
          succeeds(bundle, bundle.AddEmail(email()));
          return m.SendBundle(bundle);
        },
        'a queue file': (m) => withQueueFolder((queue) => {
          const writer = Object.assign(new quorvan.MailMan(), { SmtpHost: m.SmtpHost, SmtpPort: m.SmtpPort, UncommonOptions: 'SendQ' });
          succeeds(writer, writer.SendEmail(email()));
          return m.SendMimeBytes('', '', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])));
        }),
        SendMimeBytes: (m) => m.SendMimeBytes('ann@example.com', 'zoe@example.org',
          Buffer.from(`From: ann@example.com\r\nTo: zoe@example.org\r\nReply-To: jörg@example.test\r\nSubject: s\r\n\r\nb\r\n`)),
      };
      for (const [name, send] of Object.entries(paths)) {
        const what = `${field} ${name}`;
        const before = storedSince(0).length;
        const mailman = client(at(utf8.port));
        succeeds(mailman, send(mailman), what);
        assert.deepEqual(storedSince(before).map((options) => options.split(',').includes('SMTPUTF8')), [true], what);
        const count0 = count();
        const plain = client();
        assert.equal(send(plain), false, what);
        assert.match(plain.LastErrorText, /does not offer SMTPUTF8/, what);
        assert.equal(count(), count0, what);
        const known = new Set(strict.queued());
        const peer = Object.assign(new quorvan.MailMan(), at(strict.port));
        assert.equal(send(peer), false, `${what} at Postfix without SMTPUTF8`);
        assert.deepEqual(strict.heldSince(known), [], what);
        peer.CloseSmtpConnection();
      }
    }
    // A name beyond ASCII is encoded, and asks for nothing.
    const before = storedSince(0).length;
    const named = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b', ReplyTo: 'Jörg <joerg@example.test>' });
    named.AddTo('', 'zoe@example.org');
    succeeds(client(), client().SendEmail(named));
    const mailman = client(at(utf8.port));
    succeeds(mailman, mailman.SendEmail(named));
    assert.deepEqual(storedSince(before), ['']);

    // A merge that gives a received field with a comment an address beyond ASCII keeps the comment, in every
    // field of addresses, as Python reads it at the server.
    const merged = [];
    for (const field of ['To', 'Cc', 'Reply-To', 'Sender', 'Disposition-Notification-To']) {
      for (const value of ['"C" <{{P}}@example.test> (c)', '{{P}}@example.test (Zoë)']) {
        const e = new quorvan.Email();
        const to = field === 'To' ? '' : 'To: zoe@example.org\r\n';
        succeeds(e, e.SetFromMimeText(`From: ann@example.com\r\n${to}${field}: ${value}\r\nSubject: s\r\n\r\nb\r\n`));
        e.SetReplacePattern('{{P}}', 'jörg');
        const sentBefore = storedSince(0).length;
        succeeds(mailman, mailman.SendEmail(e));
        assert.deepEqual(storedSince(sentBefore).map((options) => options.split(',').includes('SMTPUTF8')), [true], field);
        const raw = fs.readFileSync(stored.path(`${sentBefore + 1}.eml`));
        merged.push([`${field}: ${value}`, field, raw.subarray(raw.indexOf(10) + 1).toString('hex')]);
      }
    }
    const comments = python(`
import email, email.utils
from email.header import decode_header, make_header
out = []
for what, field, hex in data:
    m = email.message_from_string(bytes.fromhex(hex).decode('utf-8'))
    values = m.get_all(field)
    out.append([[[str(make_header(decode_header(n))), a] for n, a in email.utils.getaddresses(values)], values])
print(json.dumps(out))`, merged);
    comments.forEach(([read, values], i) => {
      const what = merged[i][0];
      assert.deepEqual(read, [[what.includes('Zoë') ? 'Zoë' : 'C', 'jörg@example.test']], what);
      assert.match(values.join(), what.includes('Zoë') ? /^jörg@example\.test \(=\?utf-8\?B\?Wm\/Dqw==\?=\)$/ : /^"C" <jörg@example\.test> \(c\)$/, what);
    });

    // A send of several messages decides before the first goes out: one that needs SMTPUTF8 among ASCII ones
    // fails the whole send at a server without it, and every message goes out at one with it.
    const lists = tempFolder();
    const list = lists.write('mixed.txt', 'bob@example.org\r\njörg@example.test\r\n');
    const ascii = () => {
      const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b' });
      e.AddTo('', 'zoe@example.org');
      return e;
    };
    const several = {
      'SendBundle, the second needing it': (m) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(ascii()));
        const utf = ascii();
        utf.ReplyTo = 'jörg@example.test';
        succeeds(bundle, bundle.AddEmail(utf));
        return m.SendBundle(bundle);
      },
      // The merge decides the header that goes out.
      'SendBundle, the second needing it once merged': (m) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(ascii()));
        succeeds(bundle, bundle.AddEmail(mergedReplyTo()));
        return m.SendBundle(bundle);
      },
      'FileDistList, one message each': (m) => m.SendEmail(Object.assign(ascii(), { FileDistList: list })),
      SendMimeToList: (m) => m.SendMimeToList('ann@example.com', list, mimeText),
    };
    function mergedReplyTo() {
      const e = ascii();
      e.ReplyTo = '{{r}}';
      e.SetReplacePattern('{{r}}', 'jörg@example.test');
      return e;
    }
    for (const [name, send] of Object.entries(several)) {
      const count0 = count();
      const plain = client();
      assert.equal(send(plain), false, name);
      assert.match(plain.LastErrorText, /does not offer SMTPUTF8; nothing was sent/, name);
      assert.deepEqual([plain.SmtpFailReason, count()], ['InvalidSetting', count0], name);
      const known = new Set(strict.queued());
      const peer = Object.assign(new quorvan.MailMan(), at(strict.port));
      assert.equal(send(peer), false, `${name} at Postfix without SMTPUTF8`);
      assert.deepEqual(strict.heldSince(known), [], name);
      peer.CloseSmtpConnection();
      const at0 = storedSince(0).length;
      const taker = client(at(utf8.port));
      succeeds(taker, send(taker));
      assert.ok(storedSince(at0).length >= 1, name);
    }
    // VerifyRecips reads the merged header as the send does.
    const verifier = client();
    assert.equal(verifier.VerifyRecips(mergedReplyTo(), new quorvan.StringArray()), false);
    assert.match(verifier.LastErrorText, /does not offer SMTPUTF8/);
    const taker = client(at(utf8.port));
    succeeds(taker, taker.VerifyRecips(mergedReplyTo(), new quorvan.StringArray()));
  } finally {
    await Promise.all([utf8.stop(), strict.stop()]);
  }
});

test('a loaded To or Cc goes to the addresses that the setters read in it, or fails every send, at Postfix and aiosmtpd', async () => {
  const postfix = await startPostfix();
  try {
    // [field value, its recipients as the setters read it; null where they cannot read it whole]
    const rows = [
      ['N <a@example.test> evil@evil.test', null],
      ['a@example.test>evil@evil.test', null],
      ['a@example.test evil@evil.test', null],
      ['a@example.test\tevil@evil.test', null],
      ['a@example.test> NOTIFY=NEVER', null],
      ['<a@example.test> <evil@evil.test>', null],
      // Ordinary received fields.
      ['"Doe, J" <a@example.test>, b@example.test', ['a@example.test', 'b@example.test']],
      ['=?utf-8?q?J=C3=B6rg=2C_x?= <a@example.test>', ['a@example.test']],
      ['a@example.test (Ann, b@example.test)', ['a@example.test']],
      ['<@relay.test:a@example.test>', ['a@example.test']],
      ['team: a@example.test, "B" <b@example.test>;', ['a@example.test', 'b@example.test']],
      ['undisclosed-recipients:;', []],
      // Received shapes that Python reads too: a name that is the bracketed address itself is that address;
      // others where a reader could take other addresses than the brackets or the separator give.
      ['b@example.test <b@example.test>', ['b@example.test']],
      ['"C" <c@example.test>, b@example.test <b@example.test>', ['c@example.test', 'b@example.test']],
      ['Bob@Home <b@example.test>', null],
      ['a@example.test <b@example.test>', null],
      ['a@example.test; b@example.test', null],
      ['Mary Smith <@node.test:mary@example.net>, , jdoe@test  . example', null],
      ['jdoe@test  . example', null],
    ];
    const paths = {
      SendEmail: (m, e) => m.SendEmail(e),
      SendBundle: (m, e) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(e));
        return m.SendBundle(bundle);
      },
      'a queue file': (m, e) => withQueueFolder((queue) => {
        const writer = Object.assign(new quorvan.MailMan(), { SmtpHost: m.SmtpHost, SmtpPort: m.SmtpPort, UncommonOptions: 'SendQ' });
        // The writer refuses it, and writes no file.
        if (!writer.SendEmail(e)) return writer;
        return m.SendMimeBytes('', '', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])));
      }),
    };
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    const aiosmtpd = client();
    const sent = [];
    for (const [value, read] of rows) {
      // A Bcc is never written, but its reading decides the envelope as well.
      for (const [field, other] of [['To', 'Cc'], ['Cc', 'To'], ['Bcc', 'To']]) {
        const text = `From: f@example.test\r\n${field}: ${value}\r\n${other}: o@example.test\r\nSubject: s\r\n\r\nb\r\n`;
        const loaders = {
          SetFromMimeText: () => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(text)); return e; },
          'MailMan.LoadMime': () => succeeds(mailman, mailman.LoadMime(text)),
        };
        const recipients = read && [...(field === 'Cc' ? [] : read), 'o@example.test', ...(field === 'Cc' ? read : [])];
        const written = field === 'Bcc' ? ['o@example.test'] : recipients;
        for (const [loader, load] of Object.entries(loaders)) {
          const what = `${loader} ${field}: ${value}`;
          if (!read) {
            assert.equal(mailman.RenderToMime(load()), null, what);
            assert.match(mailman.LastErrorText, new RegExp(`${field} field is no list of mailboxes`), what);
            assert.equal(aiosmtpd.VerifyRecips(load(), new quorvan.StringArray()), false, what);
          } else {
            succeeds(aiosmtpd, aiosmtpd.VerifyRecips(load(), new quorvan.StringArray()));
          }
          for (const [name, send] of Object.entries(paths)) {
            for (const [server, m] of [['Postfix', mailman], ['aiosmtpd', aiosmtpd]]) {
              const row = `${what} by ${name} at ${server}`;
              const known = server === 'Postfix' ? new Set(postfix.queued()) : null;
              const before = count();
              const result = send(m, load());
              const ok = result === true;
              const held = server === 'Postfix' ? postfix.heldSince(known) : received(before);
              if (!read) {
                assert.equal(ok, false, row);
                assert.match((result || m).LastErrorText, new RegExp(`${field} field is no list of mailboxes`), row);
                assert.deepEqual(held, [], row);
                continue;
              }
              assert.ok(ok, `${row}\n${m.LastErrorText}`);
              assert.equal(held.length, 1, row);
              const envelope = server === 'Postfix' ? held[0].recipients.map((r) => r.address) : held[0].recipients;
              assert.deepEqual([...envelope].sort(), [...recipients].sort(), row);
              sent.push({ row, recipients: written, data: server === 'Postfix' ? postfix.content(held[0].queue_id) : held[0].data });
            }
          }
        }
      }
    }
    // Python reads the written To and Cc as naming the envelope's recipients.
    const wrong = python(`
import email, email.policy
out = []
for r in data:
    m = email.message_from_bytes(r['data'].encode('latin-1'), policy=email.policy.default)
    got = [a.addr_spec for f in ('To', 'Cc') if m[f] for a in m[f].addresses]
    if sorted(got) != sorted(r['recipients']): out.append([r['row'], got])
print(json.dumps(out))`, sent);
    assert.deepEqual(wrong, []);
  } finally {
    await postfix.stop();
  }
});

test('a loaded Bcc keeps its reading through the XML form, a copy and the removal of its field, at aiosmtpd', () => {
  // [Bcc value, its recipients as the setters read it; null where they cannot read it whole]
  const rows = [
    ['Bob@Home <b@example.test>, c@example.test d@example.test', null],
    ['a@example.test evil@evil.test', null],
    ['"Doe, J" <a@example.test>, b@example.test', ['a@example.test', 'b@example.test']],
    ['b@example.test <b@example.test>', ['b@example.test']],
  ];
  const mailman = new quorvan.MailMan();
  const xmlOf = (o) => succeeds(o, o.GetXml());
  const paths = {
    loaded: (e) => e,
    'Email.LoadXmlString': (e) => { const x = new quorvan.Email(); succeeds(x, x.LoadXmlString(xmlOf(e))); return x; },
    'MailMan.LoadXmlEmailString': (e) => succeeds(mailman, mailman.LoadXmlEmailString(xmlOf(e))),
    'EmailBundle.LoadXmlString': (e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      const again = new quorvan.EmailBundle();
      succeeds(again, again.LoadXmlString(xmlOf(bundle)));
      return again.GetEmail(0);
    },
    Clone: (e) => e.Clone(),
    "RemoveHeaderField('Bcc')": (e) => { e.RemoveHeaderField('Bcc'); return e; },
  };
  const aiosmtpd = client();
  for (const [value, read] of rows) {
    for (const [name, path] of Object.entries(paths)) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(`From: f@example.test\r\nTo: o@example.test\r\nBcc: ${value}\r\nSubject: s\r\n\r\nb\r\n`));
      const row = `${name} of Bcc: ${value}`;
      const before = count();
      const ok = aiosmtpd.SendEmail(path(e));
      const held = received(before);
      if (!read) {
        assert.equal(ok, false, row);
        assert.match(aiosmtpd.LastErrorText, /Bcc field is no list of mailboxes/, row);
        assert.deepEqual(held, [], row);
        continue;
      }
      assert.ok(ok, `${row}\n${aiosmtpd.LastErrorText}`);
      assert.deepEqual([...held[0].recipients].sort(), ['o@example.test', ...read].sort(), row);
      assert.doesNotMatch(held[0].data, /^Bcc:/im, row);
    }
  }
});
