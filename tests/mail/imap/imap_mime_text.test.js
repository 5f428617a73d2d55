'use strict';

// Fetched MIME as text, from Dovecot, where a label names UTF-16 or UTF-32, where a body line only begins
// with the boundary, where a multipart's label stands on a part, and where a multipart names a charset itself: every member that gives fetched MIME as
// text reads the header and delimiter lines as 8-bit text, and only the labelled body in a wide charset, as
// Python's email splits and decodes the same bytes.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, python, runTask, succeeds } = require('../../support');
const { startDovecot, users } = require('../../support/dovecot');

const L = (text) => Buffer.from(text, 'latin1');
// Dovecot sends a stored NUL as another byte, so the wide texts here are of characters without a zero byte.
const be16 = (text) => Buffer.from(text, 'utf16le').swap16();
const head = (subject, type, encoding) =>
  L(`From: a@example.test\r\nSubject: ${subject}\r\nMIME-Version: 1.0\r\nContent-Type: ${type}\r\n` +
    `${encoding ? `Content-Transfer-Encoding: ${encoding}\r\n` : ''}\r\n`);
const multipart = (subject, label = '') => head(subject, `multipart/mixed;${label} boundary="b"`);

// [case, the bytes before the labelled body, that body, the bytes after it, the charset that Python reads the
// bytes outside that body in, and the one it reads the body in (the same where none is given)].
const rows = [
  ['utf-16le, 8bit', head('plain', 'text/plain; charset=utf-16le', '8bit'), Buffer.from('日本語', 'utf16le'), L(''), 'ascii', 'utf-16-le'],
  ['utf-16be, 8bit, Latin-1 Subject', head('caf\xe9', 'text/plain; charset=utf-16be', '8bit'), be16('日本'), L(''), 'cp1252', 'utf-16-be'],
  ['utf-16 with its mark, no transfer encoding', head('plain', 'text/plain; charset="UTF-16"'),
    Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('日本', 'utf16le')]), L(''), 'ascii', 'utf-16'],
  ['utf-16le, base64, Latin-1 Subject', head('caf\xe9', 'text/plain; charset=utf-16le', 'base64'),
    L(`${Buffer.from('café\r\n', 'utf16le').toString('base64')}\r\n`), L(''), 'cp1252'],
  ['utf-32be, base64, Latin-1 Subject', head('caf\xe9', 'text/plain; charset=utf-32be', 'base64'),
    L(`${Buffer.from([0, 0, 0, 0x61, 0, 0, 0, 0xe9]).toString('base64')}\r\n`), L(''), 'cp1252'],
  ['multipart, utf-16le part, 8bit', Buffer.concat([multipart('plain'),
    L('--b\r\nContent-Type: text/plain; charset=utf-16le\r\nContent-Transfer-Encoding: 8bit\r\n\r\n')]),
  Buffer.from('日本', 'utf16le'), L('\r\n--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nend\r\n--b--\r\n'),
  'ascii', 'utf-16-le'],
  ['a body line that begins with the boundary', Buffer.concat([multipart('plain'),
    L('--b\r\nContent-Type: text/plain\r\n\r\nintro\r\n--bogus\r\nContent-Type: text/plain; charset=koi8-r\r\n\r\n' +
      'fake\r\n--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n')]),
  L('caf\xe9'), L('\r\n--b--\r\n'), 'latin-1'],
  ['delimiters with blanks after them', Buffer.concat([multipart('plain'),
    L('--b \t\r\nContent-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n\r\n')]),
  L('\xf0\xd2\xc9'), L('\r\n--b-- \r\n'), 'koi8-r'],
  ['multipart, koi8-r Subject, label on the second part', Buffer.concat([multipart('\xf0\xd2\xc9'),
    L('--b\r\nContent-Type: application/octet-stream\r\n\r\nzz\r\n--b\r\nContent-Type: text/plain; charset=koi8-r\r\n' +
      'Content-Transfer-Encoding: 8bit\r\n\r\n')]), L('\xf0\xd2\xc9'), L('\r\n--b--\r\n'), 'koi8-r'],
  // A charset on a multipart itself labels none of its parts: each is read under its own.
  ['multipart labelled utf-16, Latin-1 Subject and part', Buffer.concat([multipart('caf\xe9', ' charset=utf-16;'),
    L('--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n')]),
  L('caf\xe9'), L('\r\n--b--\r\n'), 'latin-1'],
  ['multipart labelled utf-32, utf-16le part', Buffer.concat([multipart('plain', ' charset="UTF-32";'),
    L('--b\r\nContent-Type: text/plain; charset=utf-16le\r\nContent-Transfer-Encoding: 8bit\r\n\r\n')]),
  Buffer.from('日本', 'utf16le'), L('\r\n--b--\r\n'), 'ascii', 'utf-16-le'],
  ['multipart labelled iso-8859-2, iso-8859-1 part', Buffer.concat([multipart('\xa1', ' charset=iso-8859-2;'),
    L('--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n')]),
  L('\xa1\xb1'), L('\r\n--b--\r\n'), 'latin-1'],
  ['nested multipart labelled utf-16, koi8-r part', Buffer.concat([multipart('\xf0\xd2\xc9'),
    L('--b\r\nContent-Type: multipart/alternative; charset=utf-16; boundary="c"\r\n\r\n--c\r\n' +
      'Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n\r\n')]),
  L('\xf0\xd2\xc9'), L('\r\n--c--\r\n--b--\r\n'), 'koi8-r'],
];
const message = ([, before, body, after]) => Buffer.concat([before, body, after]);
// A lone high surrogate: no UTF-16 text, though no byte is zero.
const broken = Buffer.concat([head('plain', 'text/plain; charset=utf-16le', '8bit'), Buffer.from([0x3d, 0xd8, 0x41, 0x41])]);

let server;
let expected;
before(async () => {
  server = await startDovecot();
  server.store('anna', [...rows.map(message), broken]);
  // Python's email finds the labelled part whose body is the row's, and reads it by its label; the rest of
  // the bytes, header and delimiter lines, are read in the row's 8-bit charset.
  expected = python(`
import email, email.policy
out = []
for m, b, before, body, after, outside, inside in data:
    parsed = email.message_from_bytes(bytes.fromhex(m), policy=email.policy.default)
    leaf = next(p for p in parsed.walk() if not p.is_multipart() and p.get_param('charset'))
    body = bytes.fromhex(body)
    assert leaf.get_payload(decode=True) == body or leaf['Content-Transfer-Encoding'] in ('base64',), leaf
    text = leaf.get_content() if inside else None
    if inside: assert text == body.decode(inside)
    whole = bytes.fromhex(before).decode(outside) + (text if inside else body.decode(outside)) + bytes.fromhex(after).decode(outside)
    out.append([whole, bytes.fromhex(m).split(b'\\r\\n\\r\\n')[0].decode(outside) + '\\r\\n\\r\\n'])
print(json.dumps(out))`, rows.map((row) => [message(row).toString('hex'), 0, row[1].toString('hex'), row[2].toString('hex'),
    row[3].toString('hex'), row[4], row[5] ?? null]));
});
after(() => server.stop());

const connect = () => {
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  return imap;
};

test('every member that gives fetched MIME as text reads a wide body alone in its charset', async () => {
  const imap = connect();
  const strings = (array) => Array.from({ length: array.Count }, (_, k) => array.GetString(k));
  const sequence = strings(succeeds(imap, imap.FetchSequenceAsMime(1, rows.length)));
  // The rows alone: the message after them is no text.
  const rowSet = Object.assign(new quorvan.MessageSet(), { HasUids: false });
  for (let k = 1; k <= rows.length; k++) rowSet.InsertId(k);
  const bundle = strings(succeeds(imap, imap.FetchBundleAsMime(rowSet)));
  const got = [];
  for (const [k, row] of rows.entries()) {
    const sb = new quorvan.StringBuilder();
    const task = imap.FetchSingleAsMimeAsync(k + 1, false);
    await runTask(task);
    got.push({
      row: row[0],
      FetchSingleAsMime: imap.FetchSingleAsMime(k + 1, false),
      FetchSingleAsMimeSb: imap.FetchSingleAsMimeSb(k + 1, false, sb) ? sb.GetAsString() : null,
      FetchSingleAsMimeAsync: task.GetResultString(),
      FetchSequenceAsMime: sequence[k],
      FetchBundleAsMime: bundle[k],
      FetchSingleHeaderAsMime: imap.FetchSingleHeaderAsMime(k + 1, false),
    });
  }
  const want = rows.map((row, k) => {
    const [whole, header] = expected[k];
    return {
      row: row[0], FetchSingleAsMime: whole, FetchSingleAsMimeSb: whole, FetchSingleAsMimeAsync: whole,
      FetchSequenceAsMime: whole, FetchBundleAsMime: whole, FetchSingleHeaderAsMime: header,
    };
  });
  assert.deepEqual(got, want);
  imap.Disconnect();
});

test('a wide body whose bytes are no text in its charset fails the call, naming the charset', () => {
  const imap = connect();
  const id = rows.length + 1;
  assert.equal(imap.FetchSingleAsMime(id, false), null);
  assert.equal(imap.LastMethodSuccess, false);
  assert.match(imap.LastErrorText, /utf-16/i);
  // The header alone is 8-bit text.
  assert.equal(succeeds(imap, imap.FetchSingleHeaderAsMime(id, false)), broken.subarray(0, broken.indexOf('\r\n\r\n') + 4).toString('latin1'));
  imap.Disconnect();
});

test('a message that has no text is named in the log as the caller named it, by UID or by sequence number', async () => {
  const imap = connect();
  // A mailbox where the message that is no text is number 1 and UID 3.
  succeeds(imap, imap.CreateMailbox('Named'));
  for (const id of [1, 2, rows.length + 1]) succeeds(imap, imap.Copy(id, false, 'Named'));
  succeeds(imap, imap.SelectMailbox('Named'));
  for (const id of [1, 2]) succeeds(imap, imap.SetFlag(id, false, '\\Deleted', 1));
  succeeds(imap, imap.Expunge());
  const set = (id, uids) => {
    const messages = Object.assign(new quorvan.MessageSet(), { HasUids: uids });
    messages.InsertId(id);
    return messages;
  };
  const members = {
    FetchSingleAsMime: (id, uids) => imap.FetchSingleAsMime(id, uids),
    FetchSingleAsMimeSb: (id, uids) => imap.FetchSingleAsMimeSb(id, uids, new quorvan.StringBuilder()),
    FetchSingleAsMimeAsync: async (id, uids) => {
      const task = imap.FetchSingleAsMimeAsync(id, uids);
      await runTask(task);
      return task.ResultErrorText;
    },
    FetchBundleAsMime: (id, uids) => imap.FetchBundleAsMime(set(id, uids)),
    FetchSequenceAsMime: (id, uids) => (uids ? null : imap.FetchSequenceAsMime(id, 1)),
  };
  const got = [];
  const want = [];
  for (const auto of [true, false]) {
    imap.AutoDownloadAttachments = auto;
    for (const [member, call] of Object.entries(members)) {
      for (const [id, uids, named, other] of [[1, false, 'Message 1', 'Message UID'], [3, true, 'Message UID 3', 'Message 1']]) {
        if (member === 'FetchSequenceAsMime' && uids) continue;
        const result = await call(id, uids);
        const log = typeof result === 'string' && member.endsWith('Async') ? result : imap.LastErrorText;
        const row = `${member} ${uids ? 'by UID' : 'by number'}, AutoDownloadAttachments ${auto}`;
        got.push({ row, named: log.includes(`${named} is not all text`), other: log.includes(other) });
        want.push({ row, named: true, other: false });
      }
    }
  }
  // A member fetching one message names it first, as it was asked for, also where nothing came.
  const single = {
    FetchSingle: (id, uids) => imap.FetchSingle(id, uids),
    FetchSingleAsMime: (id, uids) => imap.FetchSingleAsMime(id, uids),
    FetchSingleBd: (id, uids) => imap.FetchSingleBd(id, uids, new quorvan.BinData()),
    FetchSingleHeader: (id, uids) => imap.FetchSingleHeader(id, uids),
    FetchSingleHeaderAsMime: (id, uids) => imap.FetchSingleHeaderAsMime(id, uids),
    FetchFlags: (id, uids) => imap.FetchFlags(id, uids),
  };
  for (const [member, call] of Object.entries(single)) {
    for (const [id, uids] of [[3, true], [1, false], [99, true]]) {
      call(id, uids);
      const row = `${member}(${id}, ${uids})`;
      got.push({ row, named: imap.LastErrorText.includes(`msgId: ${id}\r\n    bUid: ${uids ? 'True' : 'False'}`) });
      want.push({ row, named: true });
    }
  }
  assert.deepEqual(got, want);
  imap.Disconnect();
});
