'use strict';

// A received header of 8-bit text, fetched from Dovecot as text: FetchSingleHeaderAsMime reads it in the
// charset of its 8-bit text as FetchSingleAsMime reads the whole message, with Python's codecs reading the
// same bytes.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { after, before, test } = require('node:test');
const { quorvan, python, succeeds } = require('../../support');
const { startDovecot, users } = require('../../support/dovecot');

// [label, the Subject's bytes]; null: no Content-Type.
const rows = [
  ['iso-8859-1', Buffer.from('caf\xe9', 'latin1')],
  ['windows-1252', Buffer.from('\x80 caf\xe9', 'latin1')],
  ['utf-8', Buffer.from('café 日本')],
  [null, Buffer.from('café 日本')],
];
const message = ([charset, subject]) => Buffer.concat([
  Buffer.from('From: a@example.test\r\nSubject: '), subject, Buffer.from('\r\nMIME-Version: 1.0\r\n' +
    (charset ? `Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: 8bit\r\n` : '') +
    '\r\nbody\r\n')]);

let server;
before(async () => {
  server = await startDovecot();
  const box = server.maildir('anna');
  for (const sub of ['cur', 'new', 'tmp']) fs.mkdirSync(path.join(box, sub), { recursive: true });
  rows.forEach((row, k) => fs.writeFileSync(path.join(box, 'cur', `${1_700_000_000 + k}.M${k}P1.test:2,S`), message(row)));
  if (process.getuid() === 0) execFileSync('chown', ['-R', 'nobody:nogroup', path.dirname(box)]);
});
after(() => server.stop());

test('a fetched 8-bit header reads as text in its charset, as the whole message does', () => {
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  // Python reads each header's bytes in its label, UTF-8 where there is none.
  const expected = python(
    "print(json.dumps([bytes.fromhex(h).split(b'\\r\\n\\r\\n')[0].decode(c or 'utf-8') + '\\r\\n\\r\\n' for c, h in data]))",
    rows.map((row) => [row[0], message(row).toString('hex')]));
  const got = rows.map((row, k) => {
    const header = imap.FetchSingleHeaderAsMime(k + 1, false);
    const headerOk = imap.LastMethodSuccess;
    const whole = imap.FetchSingleAsMime(k + 1, false);
    return { label: row[0], header, headerOk, headerInWhole: whole !== null && whole.startsWith(header ?? '\0') };
  });
  assert.deepEqual(got, rows.map((row, k) => ({ label: row[0], header: expected[k], headerOk: true, headerInWhole: true })));
  imap.Disconnect();
});
