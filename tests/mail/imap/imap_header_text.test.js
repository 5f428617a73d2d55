'use strict';

// A received header of 8-bit text, fetched from Dovecot as text: FetchSingleHeaderAsMime reads it in the
// charset of its 8-bit text as FetchSingleAsMime reads the whole message, with Python's codecs reading the
// same bytes; so do FetchSequenceAsMime and FetchBundleAsMime, message by message.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, python, succeeds } = require('../../support');
const { startDovecot, users } = require('../../support/dovecot');

// [case, the Subject's bytes, the fields and body after it, the charset Python reads the header in]. The label
// is read as the MIME loaders read it: names and parameters in either case, anywhere in the header, and a raw
// 8-bit header in its label's charset whatever the body's transfer encoding.
const latin1 = Buffer.from('caf\xe9', 'latin1');
const plain = (fields) => `MIME-Version: 1.0\r\n${fields}\r\nbody\r\n`;
const label = 'Content-Type: text/plain; charset=iso-8859-1\r\n';
const rows = [
  ['iso-8859-1, 8bit', latin1, plain(`${label}Content-Transfer-Encoding: 8bit\r\n`), 'latin-1'],
  ['windows-1252, 8bit', Buffer.from('\x80 caf\xe9', 'latin1'),
    plain('Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: 8bit\r\n'), 'cp1252'],
  ['utf-8, 8bit', Buffer.from('café 日本'), plain('Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n'), 'utf-8'],
  ['no label, UTF-8', Buffer.from('café 日本'), plain(''), 'utf-8'],
  ['8BIT', latin1, plain(`${label}Content-Transfer-Encoding: 8BIT\r\n`), 'latin-1'],
  ['lower-case field names', latin1,
    plain('content-type: text/plain; charset=iso-8859-1\r\ncontent-transfer-encoding: 8bit\r\n'), 'latin-1'],
  ['Charset=', latin1, plain('Content-Type: text/plain; Charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n'), 'latin-1'],
  [';format=flowed', latin1,
    plain('Content-Type: text/plain; charset=koi8-r;format=flowed\r\nContent-Transfer-Encoding: 8bit\r\n'), 'koi8-r'],
  ['no transfer encoding', Buffer.from([0x93, 0xfa, 0x96, 0x7b]), plain('Content-Type: text/plain; charset=shift_jis\r\n'), 'shift_jis'],
  ['quoted-printable body', latin1, plain(`${label}Content-Transfer-Encoding: quoted-printable\r\n`), 'latin-1'],
  ['label after 30 KB of fields', latin1,
    plain(`${'X-Filler: '.padEnd(76, 'x')}\r\n`.repeat(400) + `${label}Content-Transfer-Encoding: 8bit\r\n`), 'latin-1'],
  ['multipart, label on its part', latin1, 'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n' +
    `--b\r\n${label}Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n--b--\r\n`, 'latin-1'],
];
const message = ([, subject, rest]) =>
  Buffer.concat([Buffer.from('From: a@example.test\r\nSubject: '), subject, Buffer.from(`\r\n${rest}`, 'latin1')]);

// Multiparts whose label stands on a part that names us-ascii, which Dovecot's structure also gives a text part
// naming no charset: [case, the Subject's bytes, the parts, the Subject as both members read it, or null where
// the bytes are no text in the label's charset]. FetchSingleAsMime takes the first part whose header names a
// charset, us-ascii too, and so does the header alone.
const utf8 = Buffer.from('café');
const mixed = (...parts) => 'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="zz"\r\n\r\n' +
  parts.map((part) => `--zz\r\n${part}\r\n`).join('') + '--zz--\r\n';
const asciiPart = 'Content-Type: text/plain; charset=us-ascii\r\n\r\nascii';
const latin2Part = (body) => `Content-Type: text/plain; charset=iso-8859-2\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${body}`;
const usAscii = [
  ['UTF-8 Subject, us-ascii part before an iso-8859-2 one', utf8, mixed(asciiPart, latin2Part('plain')), 'café'],
  ['Latin-1 Subject, us-ascii part before an iso-8859-2 one', latin1, mixed(asciiPart, latin2Part('\xb1\xe6')), null],
  ['Latin-1 Subject, us-ascii part before a base64 utf-16le one', latin1,
    mixed(asciiPart, 'Content-Type: text/plain; charset=utf-16le\r\nContent-Transfer-Encoding: base64\r\n\r\nYwBhAA=='), null],
  ['Latin-1 Subject, a part naming no charset before an iso-8859-2 one', latin1,
    mixed('Content-Type: text/plain\r\n\r\nascii', latin2Part('\xb1\xe6')), 'café'],
  ['UTF-8 Subject, US-ASCII second in a nested multipart, koi8-r after it', utf8,
    mixed('Content-Type: multipart/alternative; boundary="in"\r\n\r\n--in\r\nContent-Type: text/plain\r\n\r\na\r\n' +
      '--in\r\nContent-Type: text/plain; charset=US-ASCII\r\n\r\nb\r\n--in--',
    'Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n\r\nplain'), 'café'],
];

let server;
before(async () => {
  server = await startDovecot();
  server.store('anna', [...rows, ...usAscii].map(message));
});
after(() => server.stop());

test('a fetched 8-bit header reads as text in its charset, as the whole message does', () => {
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  // Python reads each header's bytes in the charset of the row.
  const expected = python(
    "print(json.dumps([bytes.fromhex(h).split(b'\\r\\n\\r\\n')[0].decode(c) + '\\r\\n\\r\\n' for c, h in data]))",
    rows.map((row) => [row[3], message(row).toString('hex')]));
  const got = rows.map((row, k) => {
    const header = imap.FetchSingleHeaderAsMime(k + 1, false);
    const headerOk = imap.LastMethodSuccess;
    const whole = imap.FetchSingleAsMime(k + 1, false);
    return { label: row[0], header, headerOk, headerInWhole: whole !== null && whole.startsWith(header ?? '\0') };
  });
  assert.deepEqual(got, rows.map((row, k) => ({ label: row[0], header: expected[k], headerOk: true, headerInWhole: true })));
  imap.Disconnect();
});

test('FetchSequenceAsMime and FetchBundleAsMime read each message as FetchSingleAsMime does', () => {
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  // Python reads each whole message in the charset of the row.
  const expected = python('print(json.dumps([bytes.fromhex(h).decode(c) for c, h in data]))',
    rows.map((row) => [row[3], message(row).toString('hex')]));
  const strings = (array) => Array.from({ length: array.Count }, (_, k) => array.GetString(k));
  const sequence = strings(succeeds(imap, imap.FetchSequenceAsMime(1, rows.length)));
  // The rows alone: the messages after them include some that are no text.
  const rowSet = Object.assign(new quorvan.MessageSet(), { HasUids: false });
  for (let k = 1; k <= rows.length; k++) rowSet.InsertId(k);
  const bundle = strings(succeeds(imap, imap.FetchBundleAsMime(rowSet)));
  const single = rows.map((row, k) => imap.FetchSingleAsMime(k + 1, false));
  const byRow = (list) => rows.map((row, k) => [row[0], list[k]]);
  assert.deepEqual(byRow(single), byRow(expected));
  assert.deepEqual(byRow(sequence), byRow(expected));
  assert.deepEqual(byRow(bundle), byRow(expected));
  imap.Disconnect();
});

test('a multipart header takes the label that the whole message takes, where a part names us-ascii', () => {
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const subject = (text) => (text === null ? null : text.match(/^Subject: ([^\r]*)/m)[1]);
  const got = usAscii.map(([name], k) => {
    const id = rows.length + k + 1;
    const whole = imap.FetchSingleAsMime(id, false);
    const wholeFailure = whole === null && /us-ascii/i.test(imap.LastErrorText);
    const header = imap.FetchSingleHeaderAsMime(id, false);
    return {
      name, whole: subject(whole), header: subject(header), headerOk: imap.LastMethodSuccess,
      failures: whole === null ? [wholeFailure, /us-ascii/i.test(imap.LastErrorText)] : [],
      headerInWhole: whole === null || whole.startsWith(header),
    };
  });
  assert.deepEqual(got, usAscii.map(([name, , , text]) => ({
    name, whole: text, header: text, headerOk: text !== null, failures: text === null ? [true, true] : [], headerInWhole: true,
  })));
  imap.Disconnect();
});
