'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, fails, succeeds, tempFolder } = require('../support');

const plain = (subject, body, extra = '', from = 'MAILER-DAEMON@mx.example.net') =>
  `From: ${from}\r\nTo: ann@example.com\r\nSubject: ${subject}\r\n${extra}Content-Type: text/plain\r\n\r\n${body}`;

// A delivery-status notification as MTAs write it (RFC 3464).
function report(fields, human = 'This is the mail system at host mx.example.net.\r\n', extra = '') {
  return [
    'From: MAILER-DAEMON@mx.example.net',
    'To: ann@example.com',
    'Subject: Undelivered Mail Returned to Sender',
    'MIME-Version: 1.0',
    `Content-Type: multipart/report; report-type=delivery-status; boundary="b1"${extra}`,
    '',
    '--b1',
    'Content-Type: text/plain',
    '',
    human,
    '--b1',
    'Content-Type: message/delivery-status',
    '',
    'Reporting-MTA: dns; mx.example.net',
    '',
    fields,
    '',
    '--b1--',
    '',
  ].join('\r\n');
}

const examine = (mime) => {
  const bounce = new quorvan.Bounce();
  succeeds(bounce, bounce.ExamineMime(mime));
  return [bounce.BounceType, bounce.BounceAddress, bounce];
};

test('delivery-status and feedback reports are told apart by their fields', () => {
  const cases = [
    ['Final-Recipient: rfc822; bob@example.org\r\nAction: failed\r\nStatus: 5.1.1', 1, 'bob@example.org'],
    ['Final-Recipient: rfc822; bob@example.org\r\nAction: delayed\r\nStatus: 4.4.1', 7, 'bob@example.org'],
    ['Original-Recipient: rfc822;carol@example.org\r\nFinal-Recipient: rfc822; x@example.org\r\nAction: failed', 1, 'carol@example.org'],
    ['Final-Recipient: rfc822; bob@example.org\r\nAction: failed\r\nDiagnostic-Code: smtp; 552 5.2.2 Mailbox full', 2, 'bob@example.org'],
  ];
  for (const [fields, type, address] of cases) assert.deepEqual(examine(report(fields)).slice(0, 2), [type, address], fields);

  // A full mailbox leaves the delivery-status text as the bounce data.
  const [, , bounce] = examine(report('Final-Recipient: rfc822; bob@example.org\r\nAction: failed\r\nDiagnostic-Code: smtp; 552 mailbox is full'));
  assert.match(bounce.BounceData, /^Reporting-MTA: dns; mx.example.net/);

  const feedback = (type) =>
    report(`Feedback-Type: ${type}\r\nUser-Agent: SomeGenerator/1.0\r\nVersion: 1`).replaceAll('delivery-status', 'feedback-report');
  for (const [kind, type] of [['abuse', 15], ['fraud', 15], ['virus', 10], ['other', 7]]) assert.equal(examine(feedback(kind))[0], type, kind);
});

test('recipient markers in the text give the address, skipping postmaster and repairing what mail systems write', () => {
  const marker = 'Delivery to the following recipients failed.\r\n\r\n       ';
  const cases = [
    [`${marker}bob@example.org\r\n`, 1, 'bob@example.org'],
    [`${marker}postmaster@example.org\r\nRCPT To: <dave@example.org>\r\n`, 1, 'dave@example.org'],
    [`${marker}ann@x.organn@x.org\r\n`, 1, 'ann@x.org'],
    [`${marker}eve+AEA-example.org.\r\n`, 1, 'eve@example.org'],
    [`${marker}"Bob Smith" <bob@example.org>\r\n`, 1, 'bob@example.org'],
    [`${marker}bob@example.org\r\nCannot connect to remote host\r\n`, 2, 'bob@example.org'],
    [`${marker}bob@example.org\r\nYour message remains in the server queue\r\n`, 7, 'bob@example.org'],
    [`${marker}bob@example.org\r\nThe message contains a virus.\r\n`, 10, 'bob@example.org'],
  ];
  for (const [body, type, address] of cases) {
    assert.deepEqual(examine(plain('Undeliverable: lunch', body)).slice(0, 2), [type, address], body);
  }
});

test('subjects, senders, header fields and phrases decide the rest', () => {
  const cases = [
    [plain('Hello', 'See you on Friday.\r\n', '', 'ann@example.com'), 0, ''],
    [plain('Fwd: Undelivered Mail Returned to Sender', 'See you.\r\n', '', 'ann@example.com'), 0, ''],
    [plain('Hello', 'I am out of the office until Monday.\r\n', '', 'zed@example.com'), 6, 'zed@example.com'],
    [plain('Re: lunch', 'Thanks\r\n', 'X-Autoreply: yes\r\n', 'zed@example.com'), 6, 'zed@example.com'],
    [plain('Re: lunch', 'Thanks\r\n', 'Auto-Submitted: auto-replied\r\n', 'zed@example.com'), 6, 'zed@example.com'],
    [plain('Delivery failure (bob@example.org)', 'x\r\n'), 1, 'bob@example.org'],
    [plain('Unable to deliver to  bob@example.org now', 'x\r\n'), 1, 'bob@example.org'],
    [plain('undelivered mail returned to sender', 'bob@example.org - no such user here.\r\n'), 1, 'bob@example.org'],
    [plain('Returned mail: see transcript', 'something odd\r\n', '', 'ann@example.com'), 11, ''],
    [plain('Returned mail: see transcript', 'something odd\r\n', 'X-Autoreply-From: zed@example.com\r\n', 'ann@example.com'), 6, 'zed@example.com'],
    [plain('Réponse automatique', 'Je suis absent.\r\n', '', 'zed@example.com'), 6, 'zed@example.com'],
  ];
  for (const [mime, type, address] of cases) assert.deepEqual(examine(mime).slice(0, 2), [type, address], mime);
});

test('a message attached to a bounce gives its first recipient', () => {
  const mime = [
    'From: postmaster@mx.example.net',
    'To: ann@example.com',
    'Subject: Mail System Error - Returned Mail',
    'MIME-Version: 1.0',
    'Content-Type: multipart/mixed; boundary="b2"',
    '',
    '--b2',
    'Content-Type: text/plain',
    '',
    'The message could not be handed on.',
    '--b2',
    'Content-Type: message/rfc822',
    '',
    'From: ann@example.com',
    'To: frank@example.org',
    'Subject: lunch',
    '',
    'Friday?',
    '--b2--',
    '',
  ].join('\r\n');
  assert.deepEqual(examine(mime).slice(0, 2), [1, 'frank@example.org']);
});

test('a file that cannot be read fails and keeps the last answer', () => {
  const folder = tempFolder();
  const bounce = new quorvan.Bounce();
  assert.deepEqual([bounce.BounceType, bounce.BounceAddress, bounce.BounceData], [0, '', '']);
  const path = folder.write('dsn.eml', report('Final-Recipient: rfc822; bob@example.org\r\nAction: failed'));
  succeeds(bounce, bounce.ExamineEml(path));
  assert.deepEqual([bounce.BounceType, bounce.BounceAddress], [1, 'bob@example.org']);
  fails(bounce, bounce.ExamineEml(folder.path('absent.eml')));
  assert.deepEqual([bounce.BounceType, bounce.BounceAddress], [1, 'bob@example.org']);
});

test('ExamineEmail classifies an Email without changing it, and refuses what is no Email', () => {
  const bounce = new quorvan.Bounce();
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeText(report('Final-Recipient: rfc822; bob@example.org\r\nAction: failed\r\nStatus: 5.1.1')));
  const before = email.GetMime();
  succeeds(bounce, bounce.ExamineEmail(email));
  assert.deepEqual([bounce.BounceType, bounce.BounceAddress], [1, 'bob@example.org']);
  assert.match(bounce.BounceData, /^Reporting-MTA: dns; mx.example.net/);
  assert.equal(email.GetMime(), before);

  succeeds(bounce, bounce.ExamineEmail(new quorvan.Email()));
  assert.deepEqual([bounce.BounceType, bounce.BounceAddress, bounce.BounceData], [0, '', '']);
  for (const [args, message] of [[[null], 'Null object argument'], [[new quorvan.Mime()], 'Null object argument'],
    [[], 'Wrong number of arguments'], [[email, email], 'Wrong number of arguments']]) {
    assert.throws(() => bounce.ExamineEmail(...args), { name: 'TypeError', message }, message);
  }
});
