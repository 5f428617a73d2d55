'use strict';

// The fields of addresses of a sent e-mail, however they were set or loaded: read as their setters read
// them, written so in the header, and the envelope taken from them.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, fails, python, succeeds, tempFolder, withQueueFolder } = require('../support');
const { startPostfix } = require('../support/postfix');
const { startDovecotPop3 } = require('../support/dovecot_pop3');
const { addressesAsPython, client, composed, count, evilWord, folder, listed, mimeText, received, startSmtpEmailSink, stopSmtpEmailSink, xmlWithAddress } = require('../support/smtp_email');

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

// A bundle of the e-mails given, in order.
function bundleOf(...emails) {
  const bundle = new quorvan.EmailBundle();
  for (const email of emails) succeeds(bundle, bundle.AddEmail(email));
  return bundle;
}

test('one list of envelope recipients on every path: what SendEmail refuses, SendBundle, SendQ, the queue writers and the lists refuse before they connect', () => {
  // Recipients that a copy read back from its MIME would take apart at the blank: the setters refuse them, so
  // that no path sends them.
  const emails = [
    ['AddTo', 'a@example.test evil@evil.test'],
    ['AddCC', 'a@example.test\tevil@evil.test'],
    ['AddBcc', 'a@example.test NOTIFY=NEVER'],
  ].map(([member, value]) => (e) => assert.equal(e[member]('', value), false, `${member}(${value})`));
  for (const setup of emails) {
    const email = composed();
    setup(email);
    const paths = {
      SendEmail: (m) => m.SendEmail(email),
      RenderToMimeBytes: (m) => m.RenderToMimeBytes(email),
      VerifyRecips: (m) => m.VerifyRecips(email, new quorvan.StringArray()),
      SendBundle: (m) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(composed()));
        succeeds(bundle, bundle.AddEmail(email));
        return m.SendBundle(bundle);
      },
      'SendBundle from XML': (m) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(email));
        const loaded = new quorvan.EmailBundle();
        succeeds(loaded, loaded.LoadXmlString(bundle.GetXml()));
        return m.SendBundle(loaded);
      },
      SendQ: (m) => withQueueFolder((queue) => {
        m.UncommonOptions = 'SendQ';
        const result = m.SendEmail(email);
        for (const file of fs.readdirSync(queue.path('')))
          assert.doesNotMatch(fs.readFileSync(queue.path(file), 'latin1'), /evil|NOTIFY=NEVER|a@example\.test/);
        return result;
      }),
    };
    for (const [name, send] of Object.entries(paths)) {
      const what = `${name} ${setup}`;
      const mailman = client();
      assert.ok(send(mailman), `${what}\n${mailman.LastErrorText}`);
      assert.doesNotMatch(mailman.SmtpSessionLog, /evil|NOTIFY=NEVER|a@example\.test/, what);
    }
  }
  const before = count();
  // A line of a distribution list with a CR or NUL inside it, on each member that reads such a list.
  const lists = tempFolder();
  for (const line of ['a@example.test\rRSET', 'a@example.test\0RSET', 'a@example.test\r.\rMAIL FROM:<evil@evil.test>']) {
    const file = lists.write(`list${line.length}${line.charCodeAt(14)}.txt`, `member@example.org\r\n${line}\r\n`);
    for (const [name, send] of [
      ['FileDistList', (m) => m.SendEmail(Object.assign(composed(), { FileDistList: file }))],
      ['FileDistList, one message each', (m) => { m.SendIndividual = true; return m.SendEmail(Object.assign(composed(), { FileDistList: file })); }],
      ['SendMimeToList', (m) => m.SendMimeToList('ann@example.com', file, mimeText)],
      ['FileDistList in a bundle', (m) => m.SendBundle(bundleOf(composed(), Object.assign(composed(), { FileDistList: file })))],
      ['FileDistList, VerifyRecips', (m) => m.VerifyRecips(Object.assign(composed(), { FileDistList: file }), new quorvan.StringArray())],
    ]) {
      const mailman = client();
      fails(mailman, send(mailman), 'holds a CR or NUL');
      assert.equal(mailman.SmtpSessionLog, '', `${name} ${JSON.stringify(line)}: nothing was said to the server`);
    }
  }
  assert.equal(count(), before, 'nothing was sent');

  // A queue file holds the recipients as the setters read them, each checked, and sends them as they are.
  withQueueFolder((queue) => {
    const email = composed();
    succeeds(email, email.AddTo('Fay', 'fay@example.org'));
    succeeds(email, email.AddHeaderField2('Cc', 'Gil <gil@example.org>'));
    const writer = client({ UncommonOptions: 'SendQ' });
    succeeds(writer, writer.SendEmail(email));
    const file = fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
    // The field as Python reads it, folded or encoded as a long one may be, less the blanks between the words.
    const listed = python(`
import email, email.policy
m = email.message_from_bytes(bytes.fromhex(data), policy=email.policy.default)
print(json.dumps(str(m['x-recipients'])))`, file.toString('hex'));
    const expected = 'bob@example.org,carl@example.org,fay@example.org,dora@example.org,gil@example.org,eve@example.org';
    assert.equal(listed.replaceAll(' ', ''), expected);
    const at = count();
    const sender = Object.assign(new quorvan.MailMan(), { RequireSslCertVerify: false });
    succeeds(sender, sender.SendMimeBytes('', '', file));
    assert.deepEqual(received(at).map((sent) => sent.recipients.join(',')), [expected]);
  });
  // The ordinary lists still go out: a line of FileDistList is a list of addresses, split at blanks as the raw
  // lists are; a line of SendMimeToList is one address.
  const at = count();
  const mailman = client();
  succeeds(mailman, mailman.SendEmail(Object.assign(composed(), { FileDistList: lists.write('plain.txt', 'member@example.org\r\nx@example.org y@example.org\r\n') })));
  succeeds(mailman, mailman.SendMimeToList('ann@example.com', lists.write('one.txt', 'member@example.org\r\nx@example.org\r\n'), mimeText));
  assert.deepEqual(received(at).map((sent) => sent.recipients.sort()),
    [['member@example.org'], ['x@example.org', 'y@example.org'], ['member@example.org', 'x@example.org']]);
  // Every path that sends an e-mail with a list sends to the list, never to the e-mail's own recipients; the
  // queue, which holds one message, refuses it.
  const plain = lists.write('members.txt', 'member@example.org\r\nx@example.org\r\n');
  const listed = () => Object.assign(composed(), { FileDistList: plain });
  for (const [name, send, expected] of [
    ['SendEmail', (m) => m.SendEmail(listed()), [['member@example.org'], ['x@example.org']]],
    ['SendBundle', (m) => m.SendBundle(bundleOf(listed(), listed())), [['member@example.org'], ['x@example.org'], ['member@example.org'], ['x@example.org']]],
    ['SendBundle, one message in all', (m) => { m.SendIndividual = false; return m.SendBundle(bundleOf(listed())); }, [['member@example.org', 'x@example.org']]],
  ]) {
    const from = count();
    const sender = client();
    succeeds(sender, send(sender));
    assert.deepEqual(received(from).map((sent) => sent.recipients.sort()), expected, name);
    assert.equal(listed().FileDistList, plain, name);
  }
  const checker = client();
  succeeds(checker, checker.VerifyRecips(listed(), new quorvan.StringArray()));
  assert.deepEqual((checker.SmtpSessionLog.match(/RCPT TO:<[^>]*>/g) ?? []).sort(), ['RCPT TO:<member@example.org>', 'RCPT TO:<x@example.org>']);
  withQueueFolder((queue) => {
    const writer = client({ UncommonOptions: 'SendQ' });
    fails(writer, writer.SendEmail(listed()), 'distribution list');
    assert.deepEqual([writer.SmtpFailReason, fs.readdirSync(queue.path(''))], ['InvalidSetting', []]);
  });
  // A line that names no address fails the whole send before it connects, on every reader of the list.
  for (const line of ['N <>', '=?utf-8?q?a@evil.test?=', 'Ann', 'Undisclosed recipients:;', 'a@b@example.test']) {
    const file = lists.write(`none${line.length}.txt`, `carol@example.org\r\n${line}\r\n`);
    for (const [name, send] of [
      ['FileDistList', (m) => m.SendEmail(Object.assign(composed(), { FileDistList: file }))],
      ['FileDistList, one message in all', (m) => { m.SendIndividual = false; return m.SendEmail(Object.assign(composed(), { FileDistList: file })); }],
      ['SendMimeToList', (m) => m.SendMimeToList('ann@example.com', file, mimeText)],
    ]) {
      const from = count();
      const reader = client();
      fails(reader, send(reader));
      assert.deepEqual([reader.SmtpFailReason, reader.SmtpSessionLog, count()], ['InvalidSetting', '', from], `${name} ${line}`);
    }
  }
  // An address that an earlier line named, in any letter case, is one recipient on every reader: a later line
  // that names it beside a new one sends to the new one only, under the name that the line gives it.
  for (const [text, individual, to] of [
    ['bob@example.org\r\nBOB@example.org\r\nBob <Bob@Example.org>\r\n', [['bob@example.org']], []],
    ['BOB@example.org\r\nbob@example.org, carol@example.org\r\n', [['BOB@example.org'], ['carol@example.org']], ['carol@example.org']],
    ['bob@example.org\r\n"Lee, Carol" <carol@example.org> Bob@example.org bob@EXAMPLE.org\r\n', [['bob@example.org'], ['carol@example.org']], ['"Lee, Carol" <carol@example.org>']],
    ['bob@example.org, bob@example.org\r\ng: carol@example.org, BOB@example.org;\r\n', [['bob@example.org'], ['carol@example.org']], ['carol@example.org']],
  ]) {
    const file = lists.write('case.txt', text);
    const from = count();
    const reader = client();
    succeeds(reader, reader.SendEmail(Object.assign(composed(), { FileDistList: file })));
    const each = received(from);
    assert.deepEqual(each.map((sent) => sent.recipients), individual, text);
    assert.deepEqual(each.slice(1).map(({ data }) => /^To: (.*)\r$/m.exec(data)[1]), to, text);
    const whole = individual.flat().sort();
    reader.SendIndividual = false;
    succeeds(reader, reader.SendEmail(Object.assign(composed(), { FileDistList: file })));
    succeeds(reader, reader.SendMimeToList('ann@example.com', file, mimeText));
    assert.deepEqual(received(from + individual.length).map((sent) => sent.recipients.sort()), [whole, whole], text);
  }
  // VerifyRecips, as SendEmail, does not connect for an e-mail without recipients.
  const lonely = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 's', Body: 'b' });
  const verifier = client();
  fails(verifier, verifier.VerifyRecips(lonely, new quorvan.StringArray()));
  assert.deepEqual([verifier.SmtpFailReason, verifier.SmtpSessionLog], ['NoRecipients', '']);
  // FileDistList and SendMimeToList read a line alike, as the raw lists are read.
  for (const [line, expected] of [
    ['a@example.test evil@evil.test', ['a@example.test', 'evil@evil.test']],
    ['Ann <a@example.test>', ['a@example.test']],
    ['a @example.test', ['a@example.test']],
    ['g: a@example.test, b@example.test;', ['a@example.test', 'b@example.test']],
    // An encoded word is a name, whatever it stands for: the line holds no address.
    ['=?utf-8?q?a=40example.test?=', null],
    ['bob:evil@evil.test', ['evil@evil.test']],
  ]) {
    const file = lists.write(`alike${line.length}.txt`, `${line}\r\n`);
    const from = count();
    const both = client();
    both.SendEmail(Object.assign(composed(), { FileDistList: file }));
    both.SendMimeToList('ann@example.com', file, mimeText);
    assert.deepEqual(received(from).map((sent) => sent.recipients.sort()), expected ? [expected, expected] : [], line);
  }
});

test('every address field, however it was set, merged or not, is read as its setter reads it and written so: the envelope at aiosmtpd, the header as Python reads it', () => {
  const xmlFolder0 = tempFolder();
  const bob = 'Bob <bob@example.org>';
  // The set-up, the patterns, the field looked at, the mailboxes a reader must find in it, and the sender
  // and extra recipients of the envelope; null for an e-mail that every path refuses.
  const addedFields = ['Sender', 'Disposition-Notification-To', 'Resent-From', 'Resent-Sender', 'Resent-To',
    'Errors-To', 'Mail-Followup-To', 'Reply-To'];
  const allAddressFields = [...addedFields, 'Resent-Cc', 'Resent-Bcc', 'Resent-Reply-To', 'Return-Receipt-To', 'Mail-Reply-To',
    'To', 'Cc', 'Bcc'];
  // The field as the e-mail holds it, after GetXml and the reload of what it wrote, which may quote the name.
  const reloadKeeps = (e, field) => {
    const xml = e.GetXml();
    assert.ok(xml, `${field}: GetXml`);
    const back = new quorvan.Email();
    succeeds(back, back.SetFromXmlText(xml));
    const unquoted = (email) => email.GetHeaderField(field)?.replace(/"/g, '');
    assert.equal(unquoted(back), unquoted(e), field);
  };
  const rows = [
    [(e) => { e.From = 'a @example.test'; }, {}, 'From', [['', 'a@example.test']], 'a@example.test'],
    [(e) => { e.From = 'a@ example.test'; }, {}, 'From', [['', 'a@example.test']], 'a@example.test'],
    [(e) => { e.From = 'Ann <a @example.test>'; }, {}, 'From', [['Ann', 'a@example.test']], 'a@example.test'],
    [(e) => { e.From = '{{a}}'; }, { '{{a}}': 'a @example.test' }, 'From', [['', 'a@example.test']], 'a@example.test'],
    [(e) => { e.FromName = 'F'; e.FromAddress = ''; }, {}, 'From', [], '<>'],
    [(e) => { e.AddHeaderField('From', 'F'); }, {}, 'From', [], '<>'],
    [(e) => { e.FromName = 'F'; e.FromAddress = '{{a}}'; }, { '{{a}}': '' }, 'From', [], '<>'],
    // AddHeaderField sets From as the From member does, a pattern kept for the merge; a word without '@' is a
    // name, which gives no field and no reverse path.
    [(e) => { e.AddHeaderField('From', '{{a}}'); }, { '{{a}}': 'bob@example.org' }, 'From', [['', 'bob@example.org']], 'bob@example.org'],
    [(e) => { e.AddHeaderField('From', '{{a}}'); }, { '{{a}}': bob }, 'From', [['Bob', 'bob@example.org']], 'bob@example.org'],
    [(e) => { e.From = 'F'; }, {}, 'From', [], '<>'],
    [(e) => { e.From = 'F <>'; }, {}, 'From', [], '<>'],
    [(e) => { e.SetFromMimeText('From: F\r\nTo: zoe@example.org\r\nSubject: Hi\r\n\r\nDear customer\r\n'); }, {}, 'From', [], '<>'],
    [(e) => { e.From = '{{a}}'; }, { '{{a}}': bob }, 'From', [['Bob', 'bob@example.org']], 'bob@example.org'],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', 'N <bob@example.org>'); }, {}, 'To', [['N', 'bob@example.org']], 'ann@example.com', ['bob@example.org']],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', 'N <{{a}}>'); }, { '{{a}}': 'bob@example.org' }, 'To', [['N', 'bob@example.org']], 'ann@example.com', ['bob@example.org']],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', '{{a}}'); }, { '{{a}}': bob }, 'To', [['Bob', 'bob@example.org']], 'ann@example.com', ['bob@example.org']],
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField('Cc', '{{a}}'); }, { '{{a}}': bob }, 'Cc', [['Bob', 'bob@example.org']], 'ann@example.com', ['zoe@example.org', 'bob@example.org']],
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField2('Cc', 'c@example.org'); e.AddHeaderField2('Cc', 'D <d@example.org>'); }, {}, 'Cc', [['', 'c@example.org'], ['D', 'd@example.org']], 'ann@example.com', ['zoe@example.org', 'c@example.org', 'd@example.org']],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', 'N <{{a}}>'); }, { '{{a}}': 'bob@example.org, evil@evil.test' }, 'To', null],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', 'N <{{a}}>'); }, { '{{a}}': 'Eve <eve@evil.test>' }, 'To', null],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', '{{a}}'); }, { '{{a}}': `${bob}, evil@evil.test` }, 'To', null],
    // AddHeaderField reads To and Cc as AddTo reads an address: what AddTo refuses fails the call and sets no
    // field, so only the recipient set by AddTo goes out.
    ...['AddHeaderField', 'AddHeaderField2'].flatMap((member) => ['To', 'Cc'].flatMap((field) => ['a@example.test evil@evil.test', 'a@x> NOTIFY=NEVER', 'Ann a@example.test',
      'a@example.test Ann', 'a;b', 'Ann <a> evil@evil.test', '<a> <evil@evil.test>', 'Bob <>'].map((value) => [(e) => {
      e.From = 'ann@example.com';
      e[member](field, value);
      assert.equal(e.LastMethodSuccess, false, `${member}(${field}, ${value})`);
      assert.equal(e.GetHeaderField(field), null);
    }, {}, field, field === 'To' ? [['', 'zoe@example.org']] : [], 'ann@example.com']))),
    // The other fields of addresses read and refuse as To does, merged or not: a whole-field pattern is one
    // mailbox, Sender holds one, and a text that is no address is no field.
    ...[...addedFields.filter((field) => field !== 'Reply-To'), 'Bcc'].flatMap((field) => ['bob@example.org, evil@evil.test', 'bob@example.org> NOTIFY=NEVER'].map((value) =>
      [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField(field, '{{a}}'); }, { '{{a}}': value }, field, null])),
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('Sender', 'N <{{a}}>'); }, { '{{a}}': 'bob@example.org, evil@evil.test' }, 'Sender', null],
    ...['Resent-To', 'Sender', 'Errors-To'].flatMap((field) => ['Ann a@example.test', 'a@example.test evil@evil.test', 'Bob <>'].map((value) => [(e) => {
      e.From = 'ann@example.com';
      e.AddHeaderField(field, value);
      assert.equal(e.LastMethodSuccess, false, `AddHeaderField(${field}, ${value})`);
    }, {}, field, [], 'ann@example.com'])),
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('Sender', 'a@example.test, b@example.test'); assert.equal(e.LastMethodSuccess, false); }, {}, 'Sender', [], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('Mail-Followup-To', 'a @example.test, B <b@example.test>'); }, {}, 'Mail-Followup-To', [['', 'a@example.test'], ['B', 'b@example.test']], 'ann@example.com'],
    // A quoted local part, which the address setters refuse, is refused by AddHeaderField and AddHeaderField2 in
    // every field of addresses, with the setters' log line, and the e-mail can still be stored as XML.
    ...['AddHeaderField', 'AddHeaderField2'].flatMap((member) => [...allAddressFields, 'Return-Path'].flatMap((field) =>
      ['"a b"@example.test', 'Ann <"a b"@example.test>'].map((value) => [(e) => {
        e.From = 'ann@example.com';
        e[member](field, value);
        assert.equal(e.LastMethodSuccess, false, `${member}(${field}, ${value})`);
        assert.match(e.LastErrorText, /An entry of the address list is no single mailbox\./, `${member}(${field}, ${value})`);
        assert.equal(e.GetHeaderField(field), null);
        assert.ok(e.GetXml(), `${member}(${field}, ${value}) leaves an e-mail that GetXml writes`);
      }, {}, field, field === 'To' ? [['', 'zoe@example.org']] : [], 'ann@example.com']))),
    // A comment after an address without a name is its name, however the field is set: Python reads it so, and
    // GetXml keeps it for the reload.
    ...['AddHeaderField', 'AddHeaderField2'].flatMap((member) => allAddressFields.filter((field) => field !== 'Bcc').map((field) => [(e) => {
      e.From = 'ann@example.com';
      succeeds(e, e[member](field, 'bob@example.org (Bob Lee)'));
      reloadKeeps(e, field);
    }, {}, field, [['Bob Lee', 'bob@example.org']], 'ann@example.com', ['To', 'Cc'].includes(field) ? ['bob@example.org'] : ['zoe@example.org']])),
    [(e) => { e.From = 'ann@example.com (Ann Lee)'; assert.equal(e.FromName, 'Ann Lee'); reloadKeeps(e, 'From'); }, {}, 'From', [['Ann Lee', 'ann@example.com']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.ReplyTo = 'bob@example.org (Bob)'; reloadKeeps(e, 'Reply-To'); }, {}, 'Reply-To', [['Bob', 'bob@example.org']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; succeeds(e, e.AddTo('', 'bob@example.org (Bob)')); reloadKeeps(e, 'To'); }, {}, 'To', [['Bob', 'bob@example.org']], 'ann@example.com', ['bob@example.org']],
    [(e) => { e.From = 'ann@example.com'; succeeds(e, e.AddTo('Robert', 'bob@example.org (Bob)')); }, {}, 'To', [['Robert', 'bob@example.org']], 'ann@example.com', ['bob@example.org']],
    // The bounce address, however it is set, refuses a control character, C1 among them, and a quoted local part,
    // as the other address setters do, and keeps the address held; From and AddTo refuse a C1 one as they refuse
    // the others.
    ...Object.entries({
      BounceAddress: (e, v) => { e.BounceAddress = v; },
      Sender: (e, v) => { e.Sender = v; },
      AddHeaderField: (e, v) => e.AddHeaderField('QVX-Bounce-Address', v),
      AddHeaderField2: (e, v) => e.AddHeaderField2('QVX-Bounce-Address', v),
    }).flatMap(([member, set]) => ['a\u0001b@example.test', 'a\u007fb@example.test', 'a\u0085b@example.test',
      'Bob\u0001 <bob@example.org>', '"a b"@example.test'].map((value) => [(e) => {
      Object.assign(e, { From: 'ann@example.com', BounceAddress: 'b@example.org' });
      set(e, value);
      assert.equal(e.LastMethodSuccess, false, `${member} ${JSON.stringify(value)}`);
      assert.equal(e.BounceAddress, 'b@example.org');
      assert.ok(e.GetXml(), `${member} ${JSON.stringify(value)}: GetXml`);
    }, {}, 'From', [['', 'ann@example.com']], 'b@example.org'])),
    [(e) => { e.From = 'ann@example.com'; e.From = 'a\u0085b@example.test'; assert.equal(e.LastMethodSuccess, false); }, {}, 'From', [['', 'ann@example.com']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; assert.equal(e.AddTo('', 'a\u0085b@example.test'), false); }, {}, 'To', [['', 'zoe@example.org']], 'ann@example.com'],
    // FromAddress reads its value as the address of From; AddTo joins a spaced '@' as From does.
    [(e) => { e.From = 'ann@example.com'; e.FromAddress = 'a@example.test evil@evil.test'; assert.equal(e.FromAddress, 'ann@example.com'); }, {}, 'From', [['', 'ann@example.com']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.FromAddress = 'g: a@example.test;'; assert.equal(e.FromAddress, 'ann@example.com'); }, {}, 'From', [['', 'ann@example.com']], 'ann@example.com'],
    [(e) => { e.FromName = 'F'; e.FromAddress = 'a @example.test'; }, {}, 'From', [['F', 'a@example.test']], 'a@example.test'],
    [(e) => { e.From = 'ann@example.com'; assert.equal(e.AddTo('', 'a @example.test'), true); assert.equal(e.GetToAddr(0), 'a@example.test'); }, {}, 'To', [['', 'a@example.test']], 'ann@example.com', ['a@example.test']],
    // An encoded word is a display name alone: what it stands for is never read as an address, on any loader.
    ...[
      (e, t) => e.SetFromMimeText(t),
      (e, t) => e.SetFromMimeBytes(Buffer.from(t)),
      (e, t) => e.SetFromMimeBytes2(Buffer.from(t), 'utf-8'),
      (e, t) => { const bd = new quorvan.BinData(); bd.AppendString(t, 'utf-8'); e.SetFromMimeBd(bd); },
      (e, t) => { const sb = new quorvan.StringBuilder(); sb.Append(t); e.SetFromMimeSb(sb); },
      (e, t) => { const file = folder.path('encoded-from.eml'); fs.writeFileSync(file, t); e.LoadEml(file); },
    ].map((load) => [(e) => {
      load(e, `From: =?utf-8?b?${Buffer.from('Eve <evil@evil.test>, x').toString('base64')}?= <a@example.test>\r\nTo: zoe@example.org\r\nSubject: Hi\r\n\r\nDear customer\r\n`);
      assert.equal(e.FromAddress, 'a@example.test');
    }, {}, 'From', [['Eve <evil@evil.test>, x', 'a@example.test']], 'a@example.test']),
    // The bounce address that From gave follows a later FromAddress; one set by the caller stays.
    [(e) => { e.From = 'f@example.test'; e.FromAddress = 'a@example.test'; assert.equal(e.BounceAddress, 'a@example.test'); }, {}, 'From', [['', 'a@example.test']], 'a@example.test'],
    [(e) => { e.From = 'F <f@example.test>'; e.From = 'a@example.test'; }, {}, 'From', [['', 'a@example.test']], 'a@example.test'],
    [(e) => { e.From = 'f@example.test'; e.BounceAddress = 'b@example.test'; e.FromAddress = 'a@example.test'; assert.equal(e.BounceAddress, 'b@example.test'); }, {}, 'From', [['', 'a@example.test']], 'b@example.test'],
    // A CR or LF in any field of addresses fails the call, as in Sender; nothing is cut.
    ...['AddHeaderField', 'AddHeaderField2'].flatMap((member) => ['Resent-From', 'Resent-To', 'Mail-Followup-To', 'Errors-To'].flatMap((field) =>
      ['a@x\rRSET', 'a@x\nRSET'].map((value) => [(e) => {
        e.From = 'ann@example.com';
        e[member](field, value);
        assert.equal(e.LastMethodSuccess, false, `${member}(${field}, ${JSON.stringify(value)})`);
        assert.equal(e.GetHeaderField(field), null);
      }, {}, field, [], 'ann@example.com']))),
    // AddMultipleTo, CC and Bcc read each entry as AddTo does: empty brackets hold no address.
    ...['AddMultipleTo', 'AddMultipleCC', 'AddMultipleBcc'].map((member) => [(e) => {
      e.From = 'ann@example.com';
      assert.equal(e[member]('Ann <>'), false, member);
    }, {}, 'To', [['', 'zoe@example.org']], 'ann@example.com']),
    // AddTo reads its address as From does: two addresses are refused, a comment is no part of it.
    [(e) => { e.From = 'ann@example.com'; assert.equal(e.AddTo('', 'a@example.test evil@evil.test'), false); }, {}, 'To', [['', 'zoe@example.org']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; assert.equal(e.AddCC('', 'a@example.test evil@evil.test'), false); }, {}, 'Cc', [], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; assert.equal(e.AddTo('', 'a(x)@example.test'), true); assert.equal(e.GetToAddr(0), 'a@example.test'); }, {}, 'To', [['', 'a@example.test']], 'ann@example.com', ['a@example.test']],
    // A source route is dropped, as AddMultipleTo and Python read it: the sender is the address after it.
    [(e) => { e.From = '<@a.test,@b.test:c@d.test>'; assert.equal(e.FromAddress, 'c@d.test'); }, {}, 'From', [['', 'c@d.test']], 'c@d.test'],
    [(e) => { e.From = 'Ann <@a.test:c@d.test>'; assert.equal(e.FromAddress, 'c@d.test'); }, {}, 'From', [['Ann', 'c@d.test']], 'c@d.test'],
    [(e) => { e.From = 'ann@example.com'; assert.equal(e.AddMultipleTo('<@a.test,@b.test:c@d.test>'), true); }, {}, 'To', [['', 'c@d.test']], 'ann@example.com', ['c@d.test']],
    // An address element of the XML holds one address alone: a name, a second address, a group or an encoded
    // word in it fails the load, on every XML loader, as AddTo refuses them.
    ...['from', 'to'].flatMap((tag) => ['Ann Lee <a@example.test>', 'a@example.test, evil@evil.test',
      'g: a@example.test;', '=?utf-8?q?a@evil.test?=', `=?utf-8?b?${Buffer.from('evil@evil.test').toString('base64')}?=`].flatMap((value) => [
      (e, xml) => e.SetFromXmlText(xml),
      (e, xml) => { const file = folder.path('address.xml'); fs.writeFileSync(file, xml); return e.LoadXml(file); },
    ].map((load) => [(e) => {
      const source = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b' });
      source.AddTo('', 'zoe@example.org');
      const xml = source.GetXml().replace(`<addr>${tag === 'from' ? 'ann@example.com' : 'zoe@example.org'}</addr>`,
        `<addr>${value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')}</addr>`);
      assert.notEqual(xml, source.GetXml());
      assert.equal(load(e, xml), false, `${tag} ${value} ${load}`);
      e.From = 'ann@example.com';
    }, {}, 'From', [['', 'ann@example.com']], 'ann@example.com']))),
    // An address element of the XML is read as the setters read the same text: a word without '@' is no
    // recipient, nor a bounce address, and is refused before connecting; blanks beside '@' are joined. On every
    // XML loader of an e-mail.
    ...[[['from', 'qvx-bounce-address'], 'Ann', null], [['to'], 'Ann', null],
      [['to'], 'a @example.test', [['', 'a@example.test']], 'ann@example.com', ['a@example.test']],
      [['to'], 'a@ example.test', [['', 'a@example.test']], 'ann@example.com', ['a@example.test']]].flatMap(([tags, value, mailboxes, sender, recipients]) => [
      (e, xml) => e.SetFromXmlText(xml),
      (e, xml) => { const file = folder.path('bare.xml'); fs.writeFileSync(file, xml); return e.LoadXml(file); },
    ].map((load) => [(e) => succeeds(e, load(e, xmlWithAddress(tags, value))), {}, 'To', mailboxes, sender, recipients])),
    // The bounce address of the XML is read as BounceAddress sets it, so that SendQ takes it too.
    [(e) => {
      const source = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'Hi', Body: 'b' });
      source.AddTo('', 'zoe@example.org');
      succeeds(e, e.SetFromXmlText(source.GetXml()));
      assert.equal(e.BounceAddress, 'ann@example.com');
    }, {}, 'From', [['', 'ann@example.com']], 'ann@example.com'],
    // The setters of recipients and of the bounce address refuse such a word where it goes out, and the one
    // reading of a loaded field with it.
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'Ann'); }, {}, 'To', null],
    [(e) => { e.From = 'ann@example.com'; e.AddMultipleCC('Ann'); }, {}, 'Cc', null],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('To', 'Ann'); }, {}, 'To', null],
    [(e) => { e.From = 'ann@example.com'; e.BounceAddress = 'Ann'; }, {}, 'To', null],
    [(e) => { e.SetFromMimeText('From: ann@example.com\r\nTo: Ann\r\nSubject: Hi\r\n\r\nDear customer\r\n'); }, {}, 'To', null],
    // A source route is accepted and left out (RFC 5321, section 4.1.4) by every setter of an address.
    ...['AddTo', 'AddCC', 'AddBcc'].map((member) => [(e) => {
      e.From = 'ann@example.com';
      e.AddTo('', 'zoe@example.org');
      succeeds(e, e[member]('', '<@relay.test:a@example.test>'));
    }, {}, member === 'AddCC' ? 'Cc' : 'Bcc', member === 'AddCC' ? [['', 'a@example.test']] : [], 'ann@example.com', ['zoe@example.org', 'a@example.test']]),
    [(e) => { e.From = 'ann@example.com'; e.BounceAddress = '<@relay.test:b@example.test>'; assert.equal(e.BounceAddress, 'b@example.test'); }, {}, 'From', [['', 'ann@example.com']], 'b@example.test'],
    // A bare encoded word is a name, whatever it stands for: no sender, no recipient, no Reply-To. From
    // refuses it, as it names no address, and keeps the sender it had.
    [(e) => { e.From = evilWord; assert.equal(e.LastMethodSuccess, false); }, {}, 'From', [], '<>'],
    [(e) => { e.FromAddress = 'ann@example.com'; e.From = evilWord; assert.equal(e.LastMethodSuccess, false); }, {}, 'From', [['', 'ann@example.com']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.ReplyTo = evilWord; }, {}, 'Reply-To', [], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); assert.equal(e.AddMultipleCC(evilWord), false); }, {}, 'Cc', [], 'ann@example.com'],
    // Loaded, such a Cc is no list that AddMultipleCC takes: every path refuses it, rather than send without it.
    [(e) => { e.SetFromMimeText(`From: ann@example.com\r\nTo: zoe@example.org\r\nCc: ${evilWord}\r\nSubject: Hi\r\n\r\nDear customer\r\n`); }, {}, 'Cc', null],
    [(e) => { e.SetFromMimeText(`From: ${evilWord}\r\nTo: zoe@example.org\r\nSubject: Hi\r\n\r\nDear customer\r\n`); }, {}, 'From', [], '<>'],
    // The bounce address and Sender, read as the recipient setters read an address: a text that is no single
    // mailbox is kept and fails every path; one mailbox with a display name goes from its address. One that
    // the From setter refuses (a group, a ';' after a mailbox, two addresses with a blank between) and an
    // encoded word, which is never an address, the setters refuse, and the sender's address stays the reverse
    // path.
    ...['BounceAddress', 'Sender'].map((member) =>
      [(e) => { e.From = 'ann@example.com'; e[member] = 'a@example.test, evil@evil.test'; }, {}, 'From', null]),
    ...['BounceAddress', 'Sender'].map((member) =>
      [(e) => { e.From = 'ann@example.com'; e[member] = 'Bob <bob@example.org>'; }, {}, 'From', [['', 'ann@example.com']], 'bob@example.org']),
    ...['BounceAddress', 'Sender'].flatMap((member) => ['a@example.test evil@evil.test', 'g: a@example.test;',
      'a@example.test;evil@evil.test', '=?utf-8?q?a@evil.test?='].map((value) =>
      [(e) => { e.From = 'ann@example.com'; e[member] = value; assert.equal(e.LastMethodSuccess, false); }, {}, 'From', [['', 'ann@example.com']], 'ann@example.com'])),
    // An encoded word given as a recipient's address is refused where it is set, merged it fails every path; a
    // sender merged so is a name, as From reads one.
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); assert.equal(e.AddTo('', '=?utf-8?q?a@evil.test?='), false); }, {}, 'To', [['', 'zoe@example.org']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); assert.equal(e.AddCC('', '=?utf-8?q?a@evil.test?='), false); }, {}, 'Cc', [], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.AddTo('', '{{a}}'); }, { '{{a}}': '=?utf-8?q?a@evil.test?=' }, 'To', null],
    [(e) => { e.From = '{{a}}'; e.AddTo('', 'zoe@example.org'); }, { '{{a}}': '=?utf-8?q?a@evil.test?=' }, 'From', [], '<>'],
    // A loaded field of encoded words alone is a name: no sender, and no recipient, and the field is written
    // as it was read.
    [(e) => { e.SetFromMimeText('From: =?utf-8?q?a@evil.test?=\r\nTo: zoe@example.org\r\nSubject: Hi\r\n\r\nDear customer\r\n'); }, {}, 'From', [], '<>'],
    // A loaded To or Cc with such a name among its entries is no list that AddMultipleTo takes: it stays as it
    // came and every path refuses it, rather than send it without the name or to an address spelt by the name.
    [(e) => { e.SetFromMimeText('From: ann@example.com\r\nTo: bob@example.org, =?utf-8?q?a@evil.test?=\r\nSubject: Hi\r\n\r\nDear customer\r\n'); }, {}, 'To', null],
    [(e) => { e.SetFromMimeText('From: ann@example.com\r\nTo: zoe@example.org\r\nCc: =?utf-8?q?a@evil.test?=, carl@example.org\r\nSubject: Hi\r\n\r\nDear customer\r\n'); }, {}, 'Cc', null],
    [(e) => { e.SetFromMimeText(new quorvan.MailMan().LoadMime('From: ann@example.com\r\nTo: bob@example.org, =?utf-8?q?a@evil.test?=\r\nSubject: Hi\r\n\r\nDear customer\r\n').GetMime()); }, {}, 'To', null],
    // ReplyTo reads a list of mailboxes as the recipient setters read one: what they refuse leaves the field
    // as it was, and a word without '@' fails every path as such a recipient does.
    ...['a@example.test evil@evil.test', 'a;b', 'N <>', '"a b"@example.test', '=?utf-8?q?a@evil.test?=', 'Ann a@example.test'].map((value) => [(e) => {
      e.From = 'ann@example.com';
      e.ReplyTo = 'keep@example.org';
      e.ReplyTo = value;
      assert.equal(e.LastMethodSuccess, false, `ReplyTo ${value}`);
    }, {}, 'Reply-To', [['', 'keep@example.org']], 'ann@example.com']),
    [(e) => { e.From = 'ann@example.com'; e.ReplyTo = 'a@example.test, B <b@example.test>'; assert.equal(e.LastMethodSuccess, true); }, {}, 'Reply-To', [['', 'a@example.test'], ['B', 'b@example.test']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.ReplyTo = 'g: a@example.test, b@example.test;'; }, {}, 'Reply-To', [['', 'a@example.test'], ['', 'b@example.test']], 'ann@example.com'],
    [(e) => { e.From = 'ann@example.com'; e.ReplyTo = 'Ann'; }, {}, 'Reply-To', null],
    // A field of addresses added by name holds what the setters take: a word without '@' fails every path, as
    // the same word as Sender does.
    ...['Sender', 'Disposition-Notification-To'].flatMap((field) => ['AddHeaderField', 'AddHeaderField2'].map((member) =>
      [(e) => { e.From = 'ann@example.com'; e[member](field, 'Ann'); }, {}, field, null])),
    // An address element of the XML is read as AddTo reads it: a comment and a source route are left out.
    ...['a@example.test (c)', '<@relay.test:a@example.test>'].map((value) =>
      [(e) => { succeeds(e, e.SetFromXmlText(xmlWithAddress(['to'], value.replace(/</g, '&lt;').replace(/>/g, '&gt;')))); },
        {}, 'To', [['', 'a@example.test']], 'ann@example.com', ['a@example.test']]),
    // The sender's international domain goes into MAIL FROM in Punycode, as a recipient's into RCPT TO; the
    // envelope alone is looked at here.
    [(e) => { e.From = 'a@bücher.test'; e.AddTo('', 'r@bücher.test'); }, {}, 'Sender', [], 'a@xn--bcher-kva.test', ['r@xn--bcher-kva.test']],
    // A blind copy, however it comes, is a recipient and no field that the recipients see.
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField('Bcc', 'hid@example.org'); assert.equal(e.NumBcc, 1); }, {}, 'Bcc', [], 'ann@example.com', ['zoe@example.org', 'hid@example.org']],
    [(e) => { e.From = 'ann@example.com'; e.AddHeaderField2('Bcc', 'H <hid@example.org>'); assert.equal(e.NumBcc, 1); }, {}, 'Bcc', [], 'ann@example.com', ['zoe@example.org', 'hid@example.org']],
    [(e) => { e.SetFromMimeText('From: ann@example.com\r\nTo: zoe@example.org\r\nBcc: hid@example.org\r\nSubject: Hi\r\n\r\nDear customer\r\n'); }, {}, 'Bcc', [], 'ann@example.com', ['zoe@example.org', 'hid@example.org']],
    ...addedFields.map((field) => [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField(field, '{{a}}'); },
      { '{{a}}': bob }, field, [['Bob', 'bob@example.org']], 'ann@example.com', ['zoe@example.org']]),
    ...addedFields.map((field) => [(e) => { e.From = 'ann@example.com'; e.AddTo('', 'zoe@example.org'); e.AddHeaderField(field, 'S <{{a}}>'); },
      { '{{a}}': 'bob@example.org' }, field, [['S', 'bob@example.org']], 'ann@example.com', ['zoe@example.org']]),
  ];
  const template = (setup, patterns) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi', Body: 'Dear customer' });
    setup(email);
    if (!email.NumTo && !email.NumCC) email.AddTo('', 'zoe@example.org');
    for (const [find, value] of Object.entries(patterns)) email.SetReplacePattern(find, value);
    return email;
  };
  const mailman = client();
  const paths = [
    ['RenderToMimeBytes', (e) => mailman.RenderToMimeBytes(e)],
    ['SendEmail', (e) => mailman.SendEmail(e)],
    ['SendBundle', (e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      return mailman.SendBundle(bundle);
    }],
    ['SendQ', (e) => withQueueFolder((queue) => {
      const writer = client({ UncommonOptions: 'SendQ' });
      if (!writer.SendEmail(e)) return null;
      const reader = Object.assign(new quorvan.MailMan(), { RequireSslCertVerify: false });
      return succeeds(reader, reader.SendMimeBytes('', '', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]))));
    })],
  ];
  const checks = [];
  for (const [setup, patterns, field, mailboxes, sender, recipients = ['zoe@example.org']] of rows) {
    for (const [name, send] of paths) {
      const what = `${setup} ${JSON.stringify(patterns)}, ${name}`;
      const before = count();
      const result = send(template(setup, patterns));
      if (!mailboxes) {
        assert.ok(name === 'RenderToMimeBytes' ? !result?.length : !result, `${what} is refused`);
        assert.equal(count(), before, what);
        continue;
      }
      assert.ok(result, `${what}\n${mailman.LastErrorText}`);
      let bytes = name === 'RenderToMimeBytes' ? Buffer.from(result) : null;
      if (name !== 'RenderToMimeBytes') {
        const [sent] = received(before);
        assert.deepEqual([sent.sender, sent.recipients], [sender, recipients], what);
        bytes = Buffer.from(sent.data, 'latin1');
      }
      checks.push({ what, field, mailboxes, bytes });
    }
  }
  const read = python(`
import email, email.policy
out = []
for field, hex in data:
    m = email.message_from_bytes(bytes.fromhex(hex), policy=email.policy.default)
    values = [m.policy.header_factory('to', ''.join(v.splitlines())) for k, v in m.raw_items() if k.lower() == field.lower()]
    out.append([[a.display_name, a.addr_spec] for v in values for a in v.addresses])
print(json.dumps(out))`, checks.map(({ field, bytes }) => [field, bytes.toString('hex')]));
  checks.forEach(({ what, mailboxes }, i) => assert.deepEqual(read[i], mailboxes, what));

  // The raw sends read their lists as the setters do: a spaced '@' joins its address, a blank between two
  // addresses still parts them.
  for (const [name, send] of [
    ['SendMime', (m) => m.SendMime('Ann <a @example.test>', 'b @example.org, c@example.org d@example.org', mimeText)],
    ['SendMimeBytes', (m) => m.SendMimeBytes('a@example.test', 'b @example.org, c@example.org d@example.org', Buffer.from(mimeText))],
    ['QuickSend', (m) => m.QuickSend('a @example.test', 'b @example.org, c@example.org d@example.org', 's', 'b', '127.0.0.1')],
  ]) {
    const before = count();
    succeeds(mailman, send(mailman));
    const [sent] = received(before);
    assert.deepEqual([sent.sender, sent.recipients], ['a@example.test', ['b@example.org', 'c@example.org', 'd@example.org']], name);
  }
  // Every raw send reads its sender as From reads one: a word without '@', a name alone or encoded words are a
  // name, the null reverse path; what is no single mailbox fails before it connects.
  const senderList = xmlFolder0.write('sender-list.txt', 'b@example.org\r\n');
  const rawSends = {
    SendMime: (m, from) => m.SendMime(from, 'b@example.org', mimeText),
    SendMimeBytes: (m, from) => m.SendMimeBytes(from, 'b@example.org', Buffer.from(mimeText)),
    SendMimeBd: (m, from) => { const bd = new quorvan.BinData(); bd.AppendString(mimeText, 'utf-8'); return m.SendMimeBd(from, 'b@example.org', bd); },
    QuickSend: (m, from) => m.QuickSend(from, 'b@example.org', 's', 'b', '127.0.0.1'),
    SendMimeToList: (m, from) => m.SendMimeToList(from, senderList, mimeText),
  };
  for (const [from, sender] of [['Ann', '<>'], ['postmaster', '<>'], ['N <>', null], ['=?utf-8?q?a@evil.test?=', null],
    ['Bob <bob@example.org>', 'bob@example.org'], ['a@example.test', 'a@example.test'], ['"Lee, Ann" <a@example.test>', 'a@example.test'],
    ['a@example.test(evil@evil.test)', 'a@example.test'], ['<@relay.test,@b.test:a@example.test>', 'a@example.test'], ['a@example.test;', null],
    ['a@example.test evil@evil.test', null], ['a@example.test;evil@evil.test', null], ['a@example.test, evil@evil.test', null],
    ['g: a@example.test;', null]]) {
    for (const [name, send] of Object.entries(rawSends)) {
      const what = `${name} ${from}`;
      const before = count();
      const raw = client();
      if (sender === null) {
        fails(raw, send(raw, from));
        assert.deepEqual([raw.SmtpFailReason, raw.SmtpSessionLog, count()], ['InvalidSetting', '', before], what);
        continue;
      }
      succeeds(raw, send(raw, from));
      const [sent] = received(before);
      assert.deepEqual([sent.sender, sent.recipients], [sender, ['b@example.org']], what);
    }
  }

  // Every XML loader of an e-mail, of a bundle and of the mail client reads an address element alike: a word
  // without '@' fails the send before it connects, a spaced '@' is joined.
  const xmlFolder = tempFolder();
  const written = (name, text) => { const file = xmlFolder.path(name); fs.writeFileSync(file, text); return file; };
  const loaders = {
    'Email.SetFromXmlText': (x) => { const e = new quorvan.Email(); return succeeds(e, e.SetFromXmlText(x)) && e; },
    'Email.LoadXmlString': (x) => { const e = new quorvan.Email(); return succeeds(e, e.LoadXmlString(x)) && e; },
    'Email.LoadXml': (x) => { const e = new quorvan.Email(); return succeeds(e, e.LoadXml(written('e.xml', x))) && e; },
    'MailMan.LoadXmlEmailString': (x) => succeeds(mailman, mailman.LoadXmlEmailString(x)),
    'MailMan.LoadXmlEmail': (x) => succeeds(mailman, mailman.LoadXmlEmail(written('m.xml', x))),
    'EmailBundle.LoadXmlString': (x, b) => { const bundle = new quorvan.EmailBundle(); return succeeds(bundle, bundle.LoadXmlString(b)) && bundle.GetEmail(0); },
    'EmailBundle.LoadXml': (x, b) => { const bundle = new quorvan.EmailBundle(); return succeeds(bundle, bundle.LoadXml(written('b.xml', b))) && bundle.GetEmail(0); },
    'MailMan.LoadXmlString': (x, b) => succeeds(mailman, mailman.LoadXmlString(b)).GetEmail(0),
  };
  for (const [tags, value, expected] of [[['to'], 'Ann', null], [['from', 'qvx-bounce-address'], 'Ann', null],
    [['to'], 'a @example.test', ['ann@example.com', ['a@example.test']]], [['from', 'qvx-bounce-address'], 'a@ example.test', ['a@example.test', ['zoe@example.org']]]]) {
    const xml = xmlWithAddress(tags, value);
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(loaders['Email.SetFromXmlText'](xmlWithAddress([], ''))));
    const bundleXml = bundle.GetXml().replace(/<mime_message>[\s\S]*<\/mime_message>/, () => xml.replace(/^<\?xml[^>]*>\s*/, ''));
    for (const [name, load] of Object.entries(loaders)) {
      const what = `${name} ${tags} ${value}`;
      const before = count();
      const sent = mailman.SendEmail(load(xml, bundleXml));
      assert.equal(sent, !!expected, `${what}\n${mailman.LastErrorText}`);
      if (!expected) {
        assert.equal(mailman.SmtpFailReason, 'InvalidSetting', what);
        assert.equal(count(), before, what);
        continue;
      }
      const [arrived] = received(before);
      assert.deepEqual([arrived.sender, arrived.recipients], expected, what);
    }
  }

  // A text that the setter reads as no address is refused there: words before a spaced '@' are a local part
  // with a blank, a quoted local part.
  const email = new quorvan.Email();
  email.From = 'Ann a @example.test';
  assert.equal(email.FromAddress, '');
  email.AddMultipleTo('Ann a @example.test, b@example.org');
  assert.deepEqual([email.NumTo, email.GetToAddr(0)], [1, 'b@example.org']);
});

test('a long word in any header field set directly is folded or encoded within 78 columns, on every path that writes it', () => {
  const word = 'a'.repeat(1500);
  // The field as it arrives, how it is set, and the address that goes with the name (none: unstructured).
  const fields = [
    ['To', (e) => e.AddTo(word, 'zoe@example.org'), 'zoe@example.org'],
    ['Cc', (e) => e.AddCC(word, 'cc@example.org'), 'cc@example.org'],
    ['From', (e) => { e.From = `${word} <shop@example.com>`; }, 'shop@example.com'],
    ['Reply-To', (e) => { e.ReplyTo = `${word} <reply@example.org>`; }, 'reply@example.org'],
    ['Sender', (e) => e.AddHeaderField('Sender', `${word} <sender@example.org>`), 'sender@example.org'],
    ['Sender', (e) => e.AddHeaderField('Sender', `"${word} b" <sender@example.org>`), 'sender@example.org', `${word} b`],
    ['Bcc', (e) => e.AddHeaderField('QVX-Bcc', `${word} <bcc@example.org>`), 'bcc@example.org'],
    ['Bcc', (e) => e.AddHeaderField('QVX-Bcc', `b@example.org, ${word} <bcc@example.org>`), 'bcc@example.org'],
    ['Subject', (e) => { e.Subject = `Re: ${word}`; }],
    ['X-Long', (e) => e.AddHeaderField('X-Long', `x ${word}`)],
  ];
  const email = (setup) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi', From: 'Ann <ann@example.com>', Body: 'Dear customer' });
    if (setup !== fields[0][1]) email.AddTo('', 'zoe@example.org');
    setup(email);
    return email;
  };
  const mailman = client();
  const folder = tempFolder();
  const bundle = new quorvan.EmailBundle();
  const checks = [];
  for (const [index, [field, setup, address, name = word]] of fields.entries()) {
    // The blind copies are kept as QVX-Bcc until they are sent, which Python reads as text.
    const expect = (path, bytes) => checks.push({ what: `${field} ${index} ${path}`, field, address, name,
      bytes: Buffer.from(Buffer.from(bytes).toString('latin1').replace(/^QVX-Bcc:/m, 'Bcc:'), 'latin1') });
    expect('GetMime', Buffer.from(email(setup).GetMime(), 'utf8'));
    expect('RenderToMimeBytes', succeeds(mailman, mailman.RenderToMimeBytes(email(setup))));
    expect('RenderToMime', Buffer.from(succeeds(mailman, mailman.RenderToMime(email(setup))), 'utf8'));
    succeeds(email(setup), email(setup).SaveEml(folder.path(`${index}.eml`)));
    expect('SaveEml', fs.readFileSync(folder.path(`${index}.eml`)));
    const before = count();
    succeeds(mailman, mailman.SendEmail(email(setup)));
    expect('SendEmail', Buffer.from(received(before)[0].data, 'latin1'));
    withQueueFolder((queue) => {
      const writer = client({ UncommonOptions: 'SendQ' });
      succeeds(writer, writer.SendEmail(email(setup)));
      expect('SendQ', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])));
    });
    succeeds(bundle, bundle.AddEmail(email(setup)));
  }
  const before = count();
  succeeds(mailman, mailman.SendBundle(bundle));
  received(before).forEach(({ data }, i) => {
    const [field, , address, name = word] = fields[i];
    checks.push({ what: `${field} ${i} SendBundle`, field, address, name, bytes: Buffer.from(data, 'latin1') });
  });
  const read = addressesAsPython(checks.map(({ field, bytes }) => [field, bytes]));
  checks.forEach(({ what, field, name, address }, i) => {
    const [addresses, longest, sevenBit, text] = read[i];
    assert.ok(longest <= 78, `${what}: a header line of ${longest}`);
    assert.ok(sevenBit, what);
    if (!address) {
      assert.equal(text, field === 'Subject' ? `Re: ${word}` : `x ${word}`, what);
      return;
    }
    // Python puts a blank between the encoded words of a display name (RFC 2047 drops it).
    const shown = addresses.map(([n, a]) => [n.replaceAll(' ', ''), a]).filter(([, a]) => a !== 'b@example.org');
    assert.deepEqual(shown, [[name.replaceAll(' ', ''), address]], what);
  });
});

// Each member that gives header text of a field of addresses, and the field that it reads.
const headerReaders = {
  GetHeaderField: (e, field) => e.GetHeaderField(field),
  GetHeaderFieldValue: (e, field) => {
    const index = Array.from({ length: e.NumHeaderFields }, (_, i) => e.GetHeaderFieldName(i).toLowerCase()).indexOf(field.toLowerCase());
    return e.GetHeaderFieldValue(index);
  },
  GetMbHeaderField: (e, field) => e.GetMbHeaderField(field, 'utf-8').toString('utf8'),
};

test('the Header is refused where GetMime is, and every getter of an address field gives the text held, never one re-read', async () => {
  const rows = [
    ['ReplyTo', 'r@example.org\r\nBcc: evil@evil.test', 'Reply-To'],
    ['ReplyTo', 'r@example.org\r\n', 'Reply-To'],
    ['ReplyTo', 'r@example.org\rX', 'Reply-To'],
    ['From', 'b@example.org\r\n', 'From'],
    ['From', 'b@example.org\r\nRSET', 'From'],
    ['FromAddress', 'b@example.org\r\nRSET', 'From'],
    ['From', 'b@example.org\0x', 'From'],
    ['BounceAddress', 'b@example.org\r\nRSET', 'QVX-Bounce-Address'],
    ['BounceAddress', 'b@example.org\r\n', 'QVX-Bounce-Address'],
    ['Sender', 's@example.org\n', 'QVX-Bounce-Address'],
  ];
  const make = (member, value) => {
    const email = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'ann@example.com' });
    email.AddTo('', 'bob@example.org');
    email[member] = value;
    return email;
  };
  for (const [member, value, field] of rows) {
    const what = `${member} ${JSON.stringify(value)}`;
    const email = make(member, value);
    assert.equal(email.GetMime(), null, what);
    assert.equal(email.Header, null, what);
    assert.equal(email.LastMethodSuccess, false, what);
    assert.match(email.LastErrorText, /address holds CR, LF or NUL; nothing was written/, what);
    assert.equal(email[member], value, what);
    for (const [reader, read] of Object.entries(headerReaders)) assert.equal(read(email, field), value, `${what} ${reader}`);
  }
  // The ordinary header is given, and what it says arrives: at aiosmtpd and Postfix as Python reads it, and
  // at Dovecot as it is stored.
  const email = make('ReplyTo', 'Ray <r@example.org>');
  const header = email.Header;
  succeeds(email, header !== null);
  assert.equal(email.GetHeaderField('Reply-To'), 'Ray <r@example.org>');
  const mime = `${header}\r\n\r\nb\r\n`;
  const at = count();
  const mailman = client();
  succeeds(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', mime));
  const postfix = await startPostfix();
  try {
    const relay = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    succeeds(relay, relay.SendMime('ann@example.com', 'bob@example.org', mime));
    const [held] = postfix.held();
    const stored = postfix.content(held.queue_id).replace(/\n/g, '\r\n');
    const [sent] = received(at);
    const read = python(`
import email, email.policy
print(json.dumps([str(email.message_from_bytes(bytes.fromhex(h), policy=email.policy.default)['Reply-To']) for h in data]))`,
    [sent.data, stored].map((text) => Buffer.from(text, 'latin1').toString('hex')));
    assert.deepEqual(read, ['Ray <r@example.org>', 'Ray <r@example.org>']);
  } finally {
    await postfix.stop();
  }
});

test('every loader reads repeated To, Cc and Bcc fields as one list each: all are recipients, and the render writes one field of each', async () => {
  const mime = 'From: ann@example.com\r\nTo: bob@example.org\r\nTo: carol@example.org\r\nCc: dave@example.org\r\n' +
    'Cc: Erin <erin@example.org>\r\nBcc: fay@example.org\r\nBcc: gil@example.org\r\nSubject: s\r\n\r\nhi\r\n';
  const files = tempFolder();
  const dovecot = await startDovecotPop3();
  try {
    const pop3 = () => Object.assign(new quorvan.MailMan(), {
      MailHost: '127.0.0.1', MailPort: dovecot.port, PopUsername: 'anna', PopPassword: 'secret-1', ReadTimeout: 20 });
    const loaders = {
      'MailMan.LoadMime': () => new quorvan.MailMan().LoadMime(mime),
      'MailMan.LoadEml': () => new quorvan.MailMan().LoadEml(files.write('m.eml', mime)),
      'MailMan.LoadMbx': () => new quorvan.MailMan().LoadMbx(files.write('m.mbx', `From ann@example.com Fri Jan  1 00:00:00 2027\r\n${mime}`)).GetEmail(0),
      'Email.SetFromMimeText': () => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(mime)); return e; },
      'Email.SetFromMimeBytes': () => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(Buffer.from(mime))); return e; },
      'Email.LoadEml': () => { const e = new quorvan.Email(); succeeds(e, e.LoadEml(files.write('e.eml', mime))); return e; },
      'POP3 FetchByMsgnum from Dovecot': () => {
        dovecot.deliver('anna', [mime]);
        const mailman = pop3();
        succeeds(mailman, mailman.Pop3BeginSession());
        const email = succeeds(mailman, mailman.FetchByMsgnum(1));
        succeeds(mailman, mailman.Pop3EndSession());
        return email;
      },
    };
    for (const [name, load] of Object.entries(loaders)) {
      const email = load();
      assert.ok(email, name);
      assert.deepEqual([email.NumTo, email.NumCC, email.NumBcc], [2, 2, 2], name);
      const at = count();
      const mailman = client();
      succeeds(mailman, mailman.SendEmail(email));
      const [sent] = received(at);
      assert.deepEqual(sent.recipients, ['bob@example.org', 'carol@example.org', 'dave@example.org', 'erin@example.org',
        'fay@example.org', 'gil@example.org'], name);
      const read = python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([[a.addr_spec for v in m.get_all(f, []) for a in v.addresses] + [len(m.get_all(f, []))] for f in ('To', 'Cc', 'Bcc')]))`, sent.data);
      assert.deepEqual(read, [['bob@example.org', 'carol@example.org', 1], ['dave@example.org', 'erin@example.org', 1], [0]], name);
    }
  } finally {
    await dovecot.stop();
  }
});

test('a received From of a group without mailboxes goes out as it came, with a sender that another member gives; a group with mailboxes, or none, no path sends', async () => {
  const loaded = (from, extra = '') => () => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(`From: ${from}\r\n${extra}To: t@example.test\r\nSubject: s\r\n\r\nx\r\n`));
    return email;
  };
  const bounced = (make) => () => Object.assign(make(), { BounceAddress: 'bounce@example.test' });
  const lists = tempFolder();
  // The e-mail, the From field that arrives (null for none) and the reverse path (null where every path
  // refuses it, "<>" for the null one).
  const rows = [
    [loaded('undisclosed-recipients:;'), null, null],
    [bounced(loaded('undisclosed-recipients:;')), 'undisclosed-recipients:;', 'bounce@example.test'],
    [loaded('undisclosed-recipients:;', 'Reply-To: r@example.test\r\n'), 'undisclosed-recipients:;', 'r@example.test'],
    [loaded('undisclosed-recipients:;', 'Return-Path: <>\r\n'), null, null],
    // A group with mailboxes is no sender, as the From setter refuses one: no path sends it. A name alone
    // gives no field and the null reverse path.
    [loaded('team: a@example.test, b@example.test;'), null, null],
    [loaded('Ann'), undefined, '<>'],
  ];
  const mailman = client();
  const paths = {
    SendEmail: (e) => mailman.SendEmail(e),
    SendBundle: (e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      return mailman.SendBundle(bundle);
    },
    FileDistList: (e) => mailman.SendEmail(Object.assign(e, { FileDistList: lists.write('l.txt', 'd@example.test\r\n') })),
    SendQ: (e) => withQueueFolder((queue) => {
      const writer = client({ UncommonOptions: 'SendQ' });
      if (!writer.SendEmail(e)) return false;
      const file = fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
      return succeeds(mailman, mailman.SendMimeBytes('', '', file));
    }),
  };
  const fromField = (mime) => /^From: (.*)$/m.exec(mime.split('\r\n\r\n')[0])?.[1];
  for (const [make, field, sender] of rows) {
    const what = `${make().GetHeaderField('From')} ${make().BounceAddress}`;
    const rendered = mailman.RenderToMime(make());
    if (sender === null) {
      assert.equal(rendered, null, what);
      assert.match(mailman.LastErrorText, /The e-mail's From address is no single mailbox; nothing was sent\./, what);
    } else {
      assert.equal(fromField(rendered), field, what);
    }
    for (const [name, send] of Object.entries(paths)) {
      const before = count();
      const ok = send(make());
      const sent = received(before);
      if (sender === null) {
        assert.ok(!ok, `${what} ${name}`);
        assert.deepEqual(sent, [], `${what} ${name}`);
        continue;
      }
      assert.ok(ok, `${what} ${name}\n${mailman.LastErrorText}`);
      assert.equal(sent.length, 1, `${what} ${name}`);
      assert.deepEqual([sent[0].sender, fromField(sent[0].data.replace(/\r?\n/g, '\r\n'))], [sender, field], `${what} ${name}`);
    }
  }
  // Postfix at its defaults takes the same envelope, and holds nothing for the e-mail that names no sender.
  const postfix = await startPostfix();
  try {
    const relay = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    for (const [make, field, sender] of rows) {
      const known = new Set(postfix.queued());
      const ok = relay.SendEmail(make());
      const held = postfix.heldSince(known);
      if (sender === null) {
        assert.ok(!ok);
        assert.equal(relay.SmtpFailReason, 'InvalidSetting');
        assert.deepEqual(held, []);
        continue;
      }
      assert.ok(ok, relay.LastErrorText);
      assert.deepEqual(held.map((entry) => entry.sender), [sender === '<>' ? 'MAILER-DAEMON' : sender]);
      // Postfix writes a From field of its own into a message that has none.
      const stored = postfix.content(held[0].queue_id).replace(/\r?\n/g, '\r\n');
      if (field !== undefined) assert.equal(fromField(stored), field);
    }
  } finally {
    await postfix.stop();
  }
});

// A Reply-To, Sender, To or Cc that is no list of mailboxes, set on a Mime, is sent as it was given, never made
// into a list that names a second mailbox; an ordinary list is unchanged.
test('a field of addresses that is no list of mailboxes arrives as it was given from a Mime setter; from the XML form the send refuses it', () => {
  const mailman = client();
  const values = ['a@example.test evil@evil.test', 'Ann <a@example.test> <evil@evil.test>', 'a@example.test, B <b@example.test>'];
  const rows = [];
  const start = count();
  for (const value of values) {
    for (const field of ['Reply-To', 'Sender', 'To', 'Cc']) {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMime('From: ann@example.com\r\nSubject: s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhi\r\n'));
      succeeds(mime, mime.SetHeaderField(field, value));
      succeeds(mailman, mailman.SendMime('ann@example.com', 'zoe@example.org', mime.GetMime()));
      rows.push({ row: `Mime.SetHeaderField ${field} ${value}, SendMime`, field, value });
      succeeds(mailman, mailman.SendMimeBytes('ann@example.com', 'zoe@example.org', mime.GetMimeBytes()));
      rows.push({ row: `Mime.SetHeaderField ${field} ${value}, SendMimeBytes`, field, value });
    }
    // Loaded into an Email, a Reply-To or Sender that the setters' reading refuses fails the send, as a
    // loaded To does; the ordinary list goes out as it was given.
    for (const field of ['Reply-To', 'Sender']) {
      const xml = composed().GetXml().replace(/<\/header>/, `<${field.toLowerCase()}>${value.replace(/</g, '&lt;').replace(/>/g, '&gt;')}</${field.toLowerCase()}></header>`);
      const e = new quorvan.Email();
      succeeds(e, e.SetFromXmlText(xml));
      e.Charset = 'utf-8';
      const readable = value === 'a@example.test, B <b@example.test>' && field === 'Reply-To';
      const before = count();
      assert.equal(mailman.SendEmail(e), readable, `${field} ${value}`);
      if (readable) rows.push({ row: `Email.SetFromXmlText ${field} ${value}, SendEmail`, field, value });
      else assert.equal(count(), before);
    }
  }
  const sent = received(start);
  assert.equal(sent.length, rows.length);
  const wrong = python(`
import email, email.utils
out = []
for r in data:
    m = email.message_from_bytes(r['data'].encode('latin-1'))
    values = m.get_all(r['field']) or []
    given = email.utils.getaddresses([r['value']])
    if len(values) != 1 or email.utils.getaddresses(values) != given: out.append([r['row'], values])
print(json.dumps(out))`, rows.map((row, i) => ({ ...row, data: sent[i].data })));
  assert.deepEqual(wrong, []);
});

test('a received field of addresses that goes in the XML form as its text keeps a control byte: the reload gives the same field, in a bundle too, and no send takes it', () => {
  const mailman = client();
  const wrong = [];
  for (const field of ['To', 'Cc', 'From', 'Sender', 'Reply-To', 'Return-Path', 'QVX-Bounce-Address']) {
    for (const value of ['"evil@evil.test\x01', 'Ann \\<evil@evil.test\x1f>', 'a@example.test, "evil@evil.test\x01', 'G: evil@evil.test\x01;']) {
      const head = field === 'From' ? `From: ${value}\r\nTo: bob@example.org` : field === 'To' ? `From: ann@example.com\r\nTo: ${value}`
        : `From: ann@example.com\r\nTo: bob@example.org\r\n${field}: ${value}`;
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(`${head}\r\nSubject: s\r\n\r\nb\r\n`));
      const row = `${field}: ${JSON.stringify(value)}`;
      const bundle = bundleOf(composed(), e);
      const xml = bundle.GetXml();
      if (e.GetXml() === null || xml === null) {
        wrong.push(`${row}: no XML form`);
        continue;
      }
      const again = new quorvan.EmailBundle();
      succeeds(again, again.LoadXmlString(xml));
      const back = new quorvan.Email();
      succeeds(back, back.SetFromXmlText(e.GetXml()));
      for (const [how, loaded] of [['SetFromXmlText', back], ['EmailBundle.LoadXmlString', again.GetEmail(again.GetEmail(0).Subject === 's' ? 0 : 1)]]) {
        if (loaded.GetHeaderField(field) !== e.GetHeaderField(field)) wrong.push(`${row} by ${how}: ${JSON.stringify(loaded.GetHeaderField(field))}`);
        const start = count();
        if (mailman.SendEmail(loaded) || received(start).length) wrong.push(`${row} by ${how}: sent`);
      }
      if (again.MessageCount !== 2) wrong.push(`${row}: ${again.MessageCount} e-mails in the bundle`);
    }
  }
  assert.deepEqual(wrong, []);
  // A Bcc keeps its one entry, control byte and all.
  const e = new quorvan.Email();
  succeeds(e, e.SetFromMimeText('From: ann@example.com\r\nTo: bob@example.org\r\nBcc: "evil@evil.test\x01\r\nSubject: s\r\n\r\nb\r\n'));
  const back = new quorvan.Email();
  succeeds(back, back.SetFromXmlText(e.GetXml()));
  assert.deepEqual([back.NumBcc, back.GetBcc(0).includes('\x01')], [1, true]);
});

// A recipient list read from a field or given to AddMultipleTo, CC or Bcc takes the separators that name
// entries (commas, and semicolons for the setters): an entry that is no single mailbox is refused by the
// setters and, from a received field, fails every send. A received From list reads its first
// mailbox, a quoted comma after it being part of the next name; From given a group leaves the sender.
test('recipients that no list names, and a sender list or group, reach the envelope as the field names them', () => {
  const mailman = client();
  const start = count();
  const rows = [];
  const malformed = ['a@example.test evil@evil.test', 'a@example.test; evil@evil.test', '<a@example.test> <evil@evil.test>'];
  for (const value of malformed) {
    for (const field of ['To', 'Cc', 'Bcc']) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(`From: s@example.test\r\n${field}: ${value}\r\nSubject: s\r\n\r\nb\r\n`));
      assert.equal(e[field === 'Cc' ? 'NumCC' : `Num${field}`], 1, `${field} ${value}`);
      // A To or Cc goes out as it came, and readers take other addresses from it than the one read here:
      // the send fails. A Bcc is never written, but the envelope would lose the other address: it fails too.
      assert.equal(mailman.SendEmail(e), false, `${field} ${value}`);
      assert.match(mailman.LastErrorText, new RegExp(`${field} field is no list of mailboxes`), `${field} ${value}`);
    }
  }
  // The setters refuse an entry of two mailboxes and add none; semicolons alone separate entries.
  for (const member of ['AddMultipleTo', 'AddMultipleCC', 'AddMultipleBcc']) {
    for (const value of ['a@example.test evil@evil.test', '<a@example.test> <evil@evil.test>', 'b@example.test, a@example.test evil@evil.test']) {
      const e = new quorvan.Email();
      e.From = 's@example.test';
      assert.equal(e[member](value), false, `${member} ${value}`);
      assert.equal(e.NumTo + e.NumCC + e.NumBcc, 0, `${member} ${value}`);
    }
    // A semicolon in a quoted name or a comment is part of it.
    for (const [value, names] of [['a@example.test; b@example.test', ['', '']],
      ['"Doe; J" <a@example.test>; b@example.test (c;d)', ['Doe; J', 'c;d']]]) {
      const e = new quorvan.Email();
      e.From = 's@example.test';
      succeeds(e, e[member](value));
      const getName = { AddMultipleTo: 'GetToName', AddMultipleCC: 'GetCcName', AddMultipleBcc: 'GetBccName' }[member];
      assert.deepEqual([0, 1].map((i) => e[getName](i)), names, `${member} ${value}`);
      succeeds(mailman, mailman.SendEmail(e));
      rows.push({ row: `${member} with semicolons: ${value}`, field: member === 'AddMultipleBcc' ? null : member === 'AddMultipleTo' ? 'To' : 'Cc', recipients: ['a@example.test', 'b@example.test'], names });
    }
  }
  const from = new quorvan.Email();
  // A From of several mailboxes is sent with the Sender field that names the one that sent it.
  succeeds(from, from.SetFromMimeText('From: s@example.test, "Doe, J" <o@example.test>\r\nSender: s@example.test\r\nTo: t@example.test\r\nSubject: s\r\n\r\nb\r\n'));
  assert.deepEqual([from.FromAddress, from.FromName], ['s@example.test', '']);
  succeeds(mailman, mailman.SendEmail(from));
  const group = composed();
  group.From = 'team: a@example.test, "B" <b@example.test>;';
  assert.equal(group.LastMethodSuccess, false);
  group.AddHeaderField('From', 'team: a@example.test, "B" <b@example.test>;');
  assert.equal(group.LastMethodSuccess, false);
  assert.equal(group.FromAddress, 'ann@example.com');
  const sent = received(start);
  assert.equal(sent.length, rows.length + 1);
  assert.equal(sent[rows.length].sender, 's@example.test');
  rows.forEach((row, i) => assert.deepEqual(sent[i].recipients, row.recipients, row.row));
  // Python reads each field that was sent as naming the envelope's recipients.
  const wrong = python(`
import email, email.policy
out = []
for r in data:
    if not r['field']: continue
    m = email.message_from_bytes(r['data'].encode('latin-1'), policy=email.policy.default)
    got = [a.addr_spec for a in m[r['field']].addresses] if m[r['field']] else []
    names = [a.display_name for a in m[r['field']].addresses] if m[r['field']] else []
    if r['field'] != 'Bcc' and (got != r['recipients'] or names != r['names']): out.append([r['row'], got, names])
print(json.dumps(out))`, rows.map((row, i) => ({ ...row, data: sent[i].data })));
  assert.deepEqual(wrong, []);
  // A sender that every other address setter refuses, From and AddHeaderField('From') refuse too, keeping the
  // sender; the ordinary forms go out as Python reads them.
  for (const value of ['a@example.test evil@evil.test', 'a@example.test<evil@evil.test>', 'N a@example.test',
    '"N" a@example.test', 'N <a@example.test> trailing', 'a@example.test "N"']) {
    for (const set of [(e) => { e.From = value; }, (e) => e.AddHeaderField('From', value)]) {
      const e = composed();
      set(e);
      assert.deepEqual([e.LastMethodSuccess, e.From], [false, 'Ann <ann@example.com>'], `${set} ${value}`);
      const reply = composed();
      reply.ReplyTo = value;
      assert.equal(reply.LastMethodSuccess, false, `ReplyTo ${value}`);
    }
  }
  for (const [value, name, address] of [['a@example.test', '', 'a@example.test'], ['N <a@example.test>', 'N', 'a@example.test'],
    // A comment after an address without a name is its name, written as one, so that it is not lost.
    ['"N, M" <a@example.test>', 'N, M', 'a@example.test'], ['a@example.test (comment)', 'comment', 'a@example.test'], ['a @example.test', '', 'a@example.test']]) {
    const e = composed();
    e.From = value;
    assert.equal(e.LastMethodSuccess, true, value);
    const at = count();
    succeeds(mailman, mailman.SendEmail(e));
    const [mail] = received(at);
    assert.equal(mail.sender, address, value);
    const read = python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([[a.display_name, a.addr_spec] for a in m['From'].addresses]))`, mail.data);
    assert.deepEqual(read, [[name, address]], value);
  }
});

test('every address setter says whether it took its value: a refused one leaves LastMethodSuccess false and the member as it was, a taken one true', () => {
  const sender = 'Ann <ann@example.com>';
  // [member, a value that it refuses, a value that it takes, what the member then gives].
  const rows = [
    ...['a b', 'a@example.test evil@evil.test', 'g: a@example.test;', 'N <a@example.test>', '"evil@evil.test',
      'a@example.test;', 'a@example.test ;', '<a@example.test>;', 'a@example.test;(c)',
      'Ann \\<evil@evil.test>', '=?utf-8?q?a@evil.test?=', ''].map((value) => ['FromAddress', value, 'b@example.test', 'b@example.test']),
    ['FromAddress', 'a@example.test (x\\)', '{{a}}', '{{a}}'],
    ...['g: a@example.test;', 'a@example.test evil@evil.test', 'Ann \\<evil@evil.test>'].map((value) => ['From', value, 'B <b@example.test>', 'B <b@example.test>']),
    ...['a@example.test evil@evil.test', '=?utf-8?q?a@evil.test?='].map((value) => ['ReplyTo', value, 'b@example.test', 'b@example.test']),
    ...['BounceAddress', 'Sender'].flatMap((member) => ['a@example.test evil@evil.test', 'g: a@example.test;'].map((value) =>
      [member, value, 'b@example.test', 'b@example.test'])),
  ];
  const wrong = [];
  for (const [member, refused, taken, gives] of rows) {
    const e = composed();
    e.From = sender;
    e.ReplyTo = 'r@example.test';
    e.BounceAddress = 'r@example.test';
    const before = e[member];
    e[member] = refused;
    if (e.LastMethodSuccess !== false || e[member] !== before) wrong.push(`${member} = ${JSON.stringify(refused)}: ${e.LastMethodSuccess}, ${e[member]}`);
    // After the refusal, a value that it takes says so.
    e[member] = taken;
    if (e.LastMethodSuccess !== true || e[member] !== gives) wrong.push(`${member} = ${JSON.stringify(taken)}: ${e.LastMethodSuccess}, ${e[member]}`);
  }
  assert.deepEqual(wrong, []);
});
