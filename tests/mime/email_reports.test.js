'use strict';

// Email's delivery reports, password encryption and global key, against Python's email package and Node's
// crypto.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const test = require('node:test');
const { spawnSync } = require('node:child_process');
const { fails, python, quorvan, run, succeeds } = require('../support');

// Python's reading of a message: its type, the report type, and each part with its body or sub-messages.
function pythonReads(mime) {
  return python(
    `
import email, email.policy
m = email.message_from_bytes(data['mime'].encode('latin-1'), policy=email.policy.default)
def body(p):
    if p.get_content_type() == 'message/delivery-status' or p.get_content_type() == 'message/disposition-notification':
        return [dict(block.items()) for block in p.get_payload()]
    if p.get_content_type() == 'message/rfc822':
        inner = p.get_payload(0)
        return {'subject': inner['Subject'], 'body': inner.get_body(('plain',)).get_content()}
    return p.get_payload(decode=True).decode('latin-1')
print(json.dumps({'type': m.get_content_type(), 'report': m.get_param('report-type'),
                  'parts': [{'type': p.get_content_type(), 'body': body(p)} for p in m.iter_parts()]}))`,
    { mime: Buffer.from(mime).toString('latin1') },
  );
}

function original() {
  const email = new quorvan.Email();
  email.Subject = 'Quarterly figures';
  email.From = 'ann@example.com';
  succeeds(email, email.AddTo('Bob', 'bob@example.net'));
  email.Body = 'The figures are attached.\r\n';
  return email;
}

test('delivery and disposition reports read in Python as RFC 3464 and RFC 8098 say', () => {
  const email = original();
  const before = email.GetMime();
  const status =
    '<status><Reporting-MTA>dns; mx.example.com</Reporting-MTA><Final-Recipient>rfc822; bob@example.net</Final-Recipient>' +
    '<Action>failed</Action><Status>5.1.1</Status></status>';
  const dsn = succeeds(email, email.CreateDsn('Your message could not be delivered.', status, false));
  assert.equal(email.GetMime(), before);
  assert.equal(dsn.IsMultipartReport(), true);

  const read = pythonReads(dsn.GetMimeBinary());
  assert.equal(read.type, 'multipart/report');
  assert.equal(read.report, 'delivery-status');
  assert.deepEqual(read.parts.map((part) => part.type), ['text/plain', 'message/delivery-status', 'message/rfc822']);
  assert.match(read.parts[0].body, /could not be delivered/);
  // One block of four fields.
  const fields = Object.assign({}, ...read.parts[1].body);
  assert.equal(fields['Reporting-MTA'], 'dns; mx.example.com');
  assert.equal(fields.Action, 'failed');
  assert.equal(fields.Status, '5.1.1');
  assert.equal(read.parts[2].body.subject, 'Quarterly figures');
  assert.match(read.parts[2].body.body, /figures are attached/);

  const mdn = succeeds(email, email.CreateMdn('Displayed.', '<r><Disposition>manual-action/MDN-sent-manually; displayed</Disposition></r>', true));
  const readMdn = pythonReads(mdn.GetMimeBinary());
  assert.equal(readMdn.report, 'disposition-notification');
  assert.deepEqual(readMdn.parts.map((part) => part.type), ['text/plain', 'message/disposition-notification', 'text/rfc822-headers']);
  assert.equal(readMdn.parts[1].body[0].Disposition, 'manual-action/MDN-sent-manually; displayed');
  assert.match(readMdn.parts[2].body, /^Subject: Quarterly figures$/m);
  assert.doesNotMatch(readMdn.parts[2].body, /figures are attached/);

  // The status XML is read as XML: an internal entity is expanded as xmllint --noent expands it, and a text that
  // is not well-formed fails the report, for both kinds.
  const withEntity = '<!DOCTYPE r [<!ENTITY m "mx.example.com">]><r><Reporting-MTA>dns; &m;</Reporting-MTA></r>';
  assert.match(run('xmllint', ['--noent', '-'], { input: withEntity }).toString(), /dns; mx\.example\.com/);
  for (const create of ['CreateDsn', 'CreateMdn']) {
    const report = succeeds(email, email[create]('Report.', withEntity, true));
    assert.equal(Object.assign({}, ...pythonReads(report.GetMimeBinary()).parts[1].body)['Reporting-MTA'], 'dns; mx.example.com', create);
    for (const broken of ['<r><Action>&foo;</Action></r>', '<r><Action>a&#1;</Action></r>', '<r><Action>failed</r>']) {
      assert.notEqual(spawnSync('xmllint', ['--noout', '-'], { input: broken }).status, 0, broken);
      assert.equal(email[create]('Report.', broken, true), null, `${create}, ${broken}`);
    }
    // A line break that would begin a field of its own fails the report, as it fails LoadXmlString; a fold
    // is unfolded.
    for (const broken of ['<r><Status>5.1.1\nX-Injected: yes</Status></r>', '<r><Action>fail&#13;ed</Action></r>',
      '<r><Final-Recipient>rfc822; bob@example.org&#13;&#10;X-Evil: 1</Final-Recipient></r>']) {
      fails(email, email[create]('Report.', broken, true), 'would begin a field of its own');
      const xml = email.GetXml().replace('<subject>', `<subject>${broken.match(/>([^<>]+)</)[1]}`);
      const loader = new quorvan.Email();
      fails(loader, loader.LoadXmlString(xml), 'would begin a field of its own');
    }
    const folded = succeeds(email, email[create]('Report.', '<r><Action>failed</Action><Status>5.1.1&#13;&#10; (no mailbox)&#10;</Status></r>', true));
    assert.deepEqual(pythonReads(folded.GetMimeBinary()).parts[1].body, [{ Action: 'failed', Status: '5.1.1 (no mailbox)' }], create);
  }
});

test('a bounce that Python writes gives its status fields and final recipients', () => {
  const { mime } = python(`
from email.message import EmailMessage, Message
report = EmailMessage()
report['Subject'] = 'Undelivered Mail'
report.set_content('Two recipients failed.')
report.make_mixed()
status = Message()
status.set_type('message/delivery-status')
for fields in ([('Reporting-MTA', 'dns; mx.example.com')],
               [('Final-Recipient', 'rfc822; one@example.net'), ('Status', '5.1.1')],
               [('Final-Recipient', 'RFC822;two@example.net'), ('Status', '5.2.2')]):
    block = Message()
    for name, value in fields:
        block[name] = value
    status.attach(block)
report.attach(status)
print(json.dumps({'mime': report.as_bytes().decode('latin-1')}))`);
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(Buffer.from(mime, 'latin1')));
  assert.equal(email.IsMultipartReport(), false);
  assert.equal(email.NumReports, 1);
  assert.equal(succeeds(email, email.GetDeliveryStatusInfo('status')), '5.1.1');
  assert.equal(email.GetDeliveryStatusInfo('Diagnostic-Code'), null);
  const recipients = succeeds(email, email.GetDsnFinalRecipients());
  assert.deepEqual([0, 1].map((i) => recipients.GetString(i)), ['one@example.net', 'two@example.net']);

  const plain = original();
  assert.equal(plain.GetDsnFinalRecipients().Count, 0);
  fails(plain, plain.GetDeliveryStatusInfo('Status'), 'No message/delivery-status MIME part found');
});

const md5 = (text) => crypto.createHash('md5').update(Buffer.from(text, 'latin1')).digest();

test('AesEncrypt writes AES-128-CBC under MD5 of the password, and AesDecrypt restores every body', () => {
  const email = original();
  succeeds(email, email.AddHtmlAlternativeBody('<p>Zahlen für Q3</p>'));
  succeeds(email, email.AddDataAttachment('figures.bin', Buffer.from([0, 1, 2, 250, 13, 10])));
  const before = email.GetMime();
  succeeds(email, email.AesEncrypt('pässword'));

  // Each leaf holds base64 of the ciphertext, itself sent in base64.
  const { leaves } = python(
    `
import email, email.policy
m = email.message_from_bytes(data['mime'].encode('latin-1'), policy=email.policy.default)
print(json.dumps({'leaves': [p.get_payload(decode=True).decode('ascii') for p in m.walk() if not p.is_multipart()]}))`,
    { mime: email.GetMimeBinary().toString('latin1') },
  );
  const decipher = (b64) => {
    const aes = crypto.createDecipheriv('aes-128-cbc', md5('pässword'), Buffer.alloc(16));
    return Buffer.concat([aes.update(Buffer.from(b64, 'base64')), aes.final()]);
  };
  const plain = leaves.map(decipher);
  assert.equal(plain[0].toString(), 'The figures are attached.\r\n');
  assert.match(plain[1].toString(), /<p>Zahlen für Q3<\/p>/);
  assert.equal(plain[2].toString('hex'), '000102fa0d0a');

  const encrypted = email.GetMime();
  fails(email, email.AesDecrypt('wrong password'));
  assert.equal(email.GetMime(), encrypted);
  succeeds(email, email.AesDecrypt('pässword'));
  assert.equal(email.GetMime(), before);
  assert.equal(email.GetHeaderField('x-original-encoding'), null);
});

test('the global key is MD5 of the identifying fields, and ignores recipient order, case and spacing', () => {
  const make = (subject, recipients, date = 'Tue, 29 Dec 2026 01:30:00 +0000') => {
    const email = new quorvan.Email();
    email.AddHeaderField('Message-ID', '<id-1@example.com>');
    email.Subject = subject;
    email.From = 'Ann <Ann@Example.com>';
    email.EmailDateStr = date;
    for (const [kind, address] of recipients) succeeds(email, email[kind]('', address));
    return email;
  };
  const a = make('Quarterly   figures', [['AddTo', 'bob@example.net'], ['AddCC', 'Carl@example.org']]);
  const b = make('Quarterly figures', [['AddCC', 'bob@example.net'], ['AddTo', 'carl@example.org']]);
  const text = '<id-1@example.com>\r\nQuarterly figures\r\nann@example.com\r\nTue, 29 Dec 2026 01:30:00 +0000\r\n' +
    'bob@example.net,carl@example.org';
  const digest = md5(text);
  assert.equal(succeeds(a, a.ComputeGlobalKey2('hex', false)), digest.toString('hex').toUpperCase());
  assert.equal(b.ComputeGlobalKey2('hex', false), a.ComputeGlobalKey2('hex', false));
  assert.equal(a.ComputeGlobalKey2('hexlower', true).length, 16);
  const folded = Buffer.from(digest.subarray(0, 8).map((byte, i) => byte ^ digest[i + 8]));
  assert.equal(a.ComputeGlobalKey2('base64', true), folded.toString('base64'));
  const later = make('Quarterly figures', [['AddTo', 'bob@example.net']], 'Wed, 30 Dec 2026 01:30:00 +0000');
  assert.notEqual(later.ComputeGlobalKey2('hex', false), make('Quarterly figures', [['AddTo', 'bob@example.net']]).ComputeGlobalKey2('hex', false));
});

test('body forms, encoded words, patterns and matching, as Python reads them', () => {
  const email = new quorvan.Email();
  email.SetHtmlBody('<html><body><p>Größe</p></body></html>');
  email.AppendToBody('<p>more</p>');
  assert.match(email.GetHtmlBody(), /Größe<\/p><\/body><\/html><p>more<\/p>$/);
  assert.equal(email.HasPlainTextBody(), false);
  succeeds(email, email.AddiCalendarAlternativeBody('BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n', 'REQUEST'));
  succeeds(email, email.AddiCalendarAlternativeBody('BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n', 'CANCEL'));

  const words = ['iso-8859-1', 'utf-8'].flatMap((charset) => [
    email.BEncodeString('Grüße für Zoë', charset),
    email.QEncodeString('Grüße für Zoë', charset),
  ]);
  words.push(email.QEncodeBytes(Buffer.from('\xEF\xBB\xBFplain', 'latin1'), 'utf-8'), email.BEncodeString('', 'utf-8'));
  const read = python(
    `
import email, email.policy, email.header
m = email.message_from_bytes(data['mime'].encode('latin-1'), policy=email.policy.default)
cal = [p for p in m.walk() if p.get_content_type() == 'text/calendar']
print(json.dumps({'words': [str(email.header.make_header(email.header.decode_header(w))) for w in data['words']],
                  'cal': [[p.get_param('method'), p.get_content()] for p in cal]}))`,
    { mime: email.GetMimeBinary().toString('latin1'), words },
  );
  assert.deepEqual(read.words, [...Array(4).fill('Grüße für Zoë'), 'plain', '']);
  assert.deepEqual(read.cal, [['CANCEL', 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n']]);

  const edifact = original();
  succeeds(edifact, edifact.AddDataAttachment('x.bin', Buffer.from([1])));
  edifact.SetEdifactBody("UNA:+.? 'UNB+UNOC:3+Größe'", 'order', 'order.edi', 'iso-8859-1');
  const edi = pythonReads(edifact.GetMimeBinary());
  assert.equal(edi.type, 'application/edifact');
  assert.equal(edi.parts.length, 0);
  assert.match(edifact.GetMime(), /Content-Disposition: attachment; filename="order.edi"/);

  for (const [pattern, replacement] of [['{name}', 'Ann'], ['{day}', 'Monday'], ['{name}', 'Bob']])
    succeeds(email, email.SetReplacePattern(pattern, replacement));
  assert.equal(email.NumReplacePatterns, 2);
  assert.deepEqual([0, 1].map((i) => [email.GetReplacePattern(i), email.GetReplaceString(i)]), [['{day}', 'Monday'], ['{name}', 'Bob']]);
  assert.equal(email.GetReplaceString2('{name}'), 'Bob');
  fails(email, email.GetReplaceString2('{none}'), 'Pattern not found');
  fails(email, email.SetReplacePattern('', 'x'), 'Pattern is empty');

  email.Subject = 'Your Quarterly Figures';
  assert.equal(email.HasHeaderMatching('subject', '*quarterly*', false), true);
  assert.equal(email.HasHeaderMatching('subject', '*quarterly*', true), false);
  assert.equal(email.LastMethodSuccess, true);
  assert.equal(email.GetImapUid(), -1);
  email.AddHeaderField('qvx-imap-uid', '4021');
  email.AddHeaderField('qvx-imap-isUid', 'YES');
  assert.equal(email.GetImapUid(), 4021);
});
