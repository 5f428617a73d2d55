'use strict';

// Messages whose parts are labelled with different charsets, appended to Dovecot as bytes: every member that
// gives fetched MIME as text reads each part's body in the charset that its own label names, as Python's
// email reads each part, and the header by the message's label; the byte members give the bytes appended.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { python, quorvan, runTask, succeeds } = require('../../support');
const { startDovecot, users } = require('../../support/dovecot');

const L = (text) => Buffer.from(text, 'latin1');
const U = (text) => Buffer.from(text, 'utf8');
const leaf = (charset, body, encoding = '8bit') => Buffer.concat([
  L(`Content-Type: text/plain; charset=${charset}\r\n${encoding ? `Content-Transfer-Encoding: ${encoding}\r\n` : ''}\r\n`),
  body,
]);
const multipart = (type, boundary, parts) => Buffer.concat([
  L(`Content-Type: multipart/${type}; boundary="${boundary}"\r\n\r\n`),
  ...parts.flatMap((part) => [L(`--${boundary}\r\n`), part, L('\r\n')]),
  L(`--${boundary}--\r\n`),
]);
const message = (subject, body) =>
  Buffer.concat([L('From: a@example.test\r\nSubject: '), subject, L('\r\nMIME-Version: 1.0\r\n'), body]);
const latin1 = L('caf\xe9');

// [case, the message, the charset that its header's bytes read in: the label that the message takes].
const mixed = [
  ['iso-8859-1 part, then utf-8', message(L('two'), multipart('mixed', 'b', [leaf('iso-8859-1', latin1), leaf('utf-8', U('café'))])), 'ascii'],
  ['utf-8 part, then iso-8859-1', message(L('two'), multipart('mixed', 'b', [leaf('utf-8', U('日本 café')), leaf('iso-8859-1', latin1)])), 'ascii'],
  ['koi8-r, windows-1252 and shift_jis parts', message(L('three'), multipart('mixed', 'b', [
    leaf('koi8-r', L('\xf0\xd2\xc9')), leaf('windows-1252', L('\x80 caf\xe9')), leaf('shift_jis', Buffer.from([0x93, 0xfa, 0x96, 0x7b]))])), 'ascii'],
  ['iso-8859-2, utf-16le and utf-8 parts', message(L('wide'), multipart('mixed', 'b', [
    leaf('iso-8859-2', L('\xb1\xe6')), leaf('utf-16le', Buffer.from('日本', 'utf16le')), leaf('utf-8', U('日本'))])), 'ascii'],
  ['nested alternative of iso-8859-1 and utf-8, then koi8-r', message(L('nested'), multipart('mixed', 'b', [
    multipart('alternative', 'c', [leaf('iso-8859-1', latin1), leaf('utf-8', U('café'))]), leaf('koi8-r', L('\xf0\xd2\xc9'))])), 'ascii'],
  ['iso-8859-1 part, then an attached utf-8 message', message(L('attached'), multipart('mixed', 'b', [
    leaf('iso-8859-1', latin1),
    Buffer.concat([L('Content-Type: message/rfc822\r\n\r\n'), message(L('inner'), leaf('utf-8', U('日本 café')))])])), 'ascii'],
  ['quoted-printable iso-8859-1 part, then 8-bit utf-8', message(L('qp'), multipart('mixed', 'b', [
    leaf('iso-8859-1', L('caf=E9'), 'quoted-printable'), leaf('utf-8', U('café'))])), 'ascii'],
  // The label says Latin-1 where the bytes would also read as UTF-8: the label decides, as for every reader.
  ['iso-8859-1 label without 8bit over bytes that are also UTF-8', message(L('label'), multipart('mixed', 'b', [
    leaf('iso-8859-1', U('café'), ''), leaf('utf-8', U('日本'))])), 'ascii'],
  // UTF-16 whose bytes are all below 0x80 is still no ASCII: alone in the message, and after an 8-bit part.
  ['a utf-16le body of bytes below 0x80', message(L('wide'), leaf('utf-16le', Buffer.from('你好中字', 'utf16le'))), 'ascii'],
  ['iso-8859-1 part, then utf-16le of bytes below 0x80', message(L('wide'), multipart('mixed', 'b', [
    leaf('iso-8859-1', latin1), leaf('utf-16le', Buffer.from('你好中字', 'utf16le'))])), 'ascii'],
  ['Latin-1 Subject, iso-8859-1 part, then utf-8', message(latin1, multipart('mixed', 'b', [leaf('iso-8859-1', latin1), leaf('utf-8', U('日本'))])), 'latin-1'],
];
// Ordinary messages, read the same before and after.
const ordinary = [
  ['one iso-8859-1 body', message(L('one'), leaf('iso-8859-1', latin1)), 'ascii'],
  ['utf-8 parts only', message(U('café'), multipart('mixed', 'b', [leaf('utf-8', U('café')), leaf('utf-8', U('日本'))])), 'utf-8'],
  ['ASCII', message(L('plain'), leaf('us-ascii', L('hello'), '7bit')), 'ascii'],
];
const rows = [...mixed, ...ordinary];
// A body that is no text in its own label, after a part that is: a text result fails, naming the charset.
const broken = message(L('broken'), multipart('mixed', 'b', [leaf('iso-8859-1', latin1), leaf('utf-8', L('caf\xe9'))]));

let server;
let expected;
before(async () => {
  server = await startDovecot();
  // Python's imaplib appends the bytes; Python's email reads each text part in its own label, and the rest
  // (the header in the row's charset; part headers and delimiter lines are ASCII) around it.
  expected = python(`
import email, email.policy, imaplib
imap = imaplib.IMAP4('127.0.0.1', data['port'])
imap.login('anna', data['password'])
out = []
for raw, outside in data['messages']:
    raw = bytes.fromhex(raw)
    assert imap.append('INBOX', None, None, raw)[0] == 'OK'
    if outside is None: continue
    parsed = email.message_from_bytes(raw, policy=email.policy.default)
    at = raw.index(b'\\r\\n\\r\\n') + 4
    text = raw[:at].decode(outside)
    for part in parsed.walk():
        # A body in quoted-printable is ASCII, which stays as it came.
        if part.get_content_maintype() != 'text' or part['Content-Transfer-Encoding'] == 'quoted-printable': continue
        body = part.get_payload(decode=True)
        k = raw.index(body, at)
        text += raw[at:k].decode('ascii') + part.get_content()
        at = k + len(body)
    out.append([text + raw[at:].decode('ascii'), raw[:raw.index(b'\\r\\n\\r\\n') + 4].decode(outside)])
imap.logout()
print(json.dumps(out))`, {
    port: server.port,
    password: users.anna,
    messages: [...rows.map(([, bytes, outside]) => [bytes.toString('hex'), outside]), [broken.toString('hex'), null]],
  });
});
after(() => server.stop());

const connect = () => {
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  return imap;
};
const strings = (array) => Array.from({ length: array.Count }, (_, k) => array.GetString(k));
const loaded = async (task) => {
  await runTask(task);
  const array = new quorvan.StringArray();
  array.LoadTaskResult(task);
  return strings(array);
};

test('every member that gives fetched MIME as text reads each part in its own charset', async () => {
  const imap = connect();
  const uids = succeeds(imap, imap.Search('ALL', true));
  const uid = (k) => uids.GetId(k);
  const count = rows.length;
  const whole = {
    FetchSequenceAsMime: strings(succeeds(imap, imap.FetchSequenceAsMime(1, count))),
    FetchSequenceAsMimeAsync: await loaded(imap.FetchSequenceAsMimeAsync(1, count)),
    'FetchBundleAsMime, UIDs': strings(succeeds(imap, imap.FetchBundleAsMime(uids))),
    'FetchBundleAsMime, sequence numbers': strings(succeeds(imap, imap.FetchBundleAsMime(succeeds(imap, imap.Search('ALL', false))))),
    FetchBundleAsMimeAsync: await loaded(imap.FetchBundleAsMimeAsync(uids)),
  };
  const got = [];
  const want = [];
  for (const [k, [name, bytes]] of rows.entries()) {
    const sb = new quorvan.StringBuilder();
    const sbAsync = new quorvan.StringBuilder();
    const single = imap.FetchSingleAsMimeAsync(k + 1, false);
    const header = imap.FetchSingleHeaderAsMimeAsync(uid(k), true);
    const intoSb = imap.FetchSingleAsMimeSbAsync(uid(k), true, sbAsync);
    for (const task of [single, header, intoSb]) await runTask(task);
    const bd = new quorvan.BinData();
    const row = {
      row: name,
      FetchSingleAsMime: imap.FetchSingleAsMime(k + 1, false),
      'FetchSingleAsMime, UID': imap.FetchSingleAsMime(uid(k), true),
      FetchSingleAsMimeAsync: single.GetResultString(),
      FetchSingleAsMimeSb: imap.FetchSingleAsMimeSb(k + 1, false, sb) ? sb.GetAsString() : null,
      FetchSingleAsMimeSbAsync: intoSb.GetResultBool() ? sbAsync.GetAsString() : null,
      ...Object.fromEntries(Object.entries(whole).map(([member, texts]) => [member, texts[k]])),
      FetchSingleHeaderAsMime: imap.FetchSingleHeaderAsMime(k + 1, false),
      FetchSingleHeaderAsMimeAsync: header.GetResultString(),
      FetchSingleBd: imap.FetchSingleBd(k + 1, false, bd) && bd.GetBinary().equals(bytes),
    };
    got.push(row);
    const [text, head] = expected[k];
    want.push(Object.fromEntries(Object.keys(row).map((member) =>
      [member, member === 'row' ? name : member === 'FetchSingleBd' ? true : member.startsWith('FetchSingleHeader') ? head : text])));
  }
  assert.deepEqual(got, want);
  imap.Disconnect();
});

test('a part whose bytes are no text in its own label fails each text result, naming the charset', async () => {
  const imap = connect();
  const id = rows.length + 1;
  assert.equal(imap.FetchSingleAsMime(id, false), null);
  assert.equal(imap.LastMethodSuccess, false);
  assert.match(imap.LastErrorText, /utf-8/i);
  const sb = new quorvan.StringBuilder();
  assert.equal(imap.FetchSingleAsMimeSb(id, false, sb), false);
  assert.equal(sb.Length, 0);
  const task = imap.FetchSingleAsMimeAsync(id, false);
  await runTask(task);
  assert.equal(task.GetResultString(), null);
  // Among strings, that message is kept as its bytes, which give no string; the others read as before.
  for (const array of [imap.FetchSequenceAsMime(id - 1, 2), imap.FetchBundleAsMime(succeeds(imap, imap.Search('ALL', false)))]) {
    const texts = strings(array);
    assert.equal(texts.at(-1), null);
    assert.equal(texts.at(-2), expected[rows.length - 1][0]);
  }
  // The header alone is text.
  assert.equal(succeeds(imap, imap.FetchSingleHeaderAsMime(id, false)), broken.subarray(0, broken.indexOf('\r\n\r\n') + 4).toString('latin1'));
  imap.Disconnect();
});

test('MIME text appended with AppendMime comes back whole, each part stored and read in its own charset', () => {
  const imap = connect();
  succeeds(imap, imap.CreateMailbox('Text'));
  const text = 'From: a@example.test\r\nSubject: text\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n' +
    '--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncafé\r\n' +
    '--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n日本 café\r\n--b--\r\n';
  succeeds(imap, imap.AppendMime('Text', text));
  succeeds(imap, imap.SelectMailbox('Text'));
  assert.equal(succeeds(imap, imap.FetchSingleAsMime(1, false)), text);
  // Python reads each stored part in its label.
  const parts = python(`
import email, email.policy, imaplib
imap = imaplib.IMAP4('127.0.0.1', data['port'])
imap.login('anna', data['password'])
imap.select('Text')
raw = imap.fetch('1', '(BODY.PEEK[])')[1][0][1]
imap.logout()
print(json.dumps([p.get_content() for p in email.message_from_bytes(raw, policy=email.policy.default).walk() if not p.is_multipart()]))`,
  { port: server.port, password: users.anna });
  assert.deepEqual(parts, ['café', '日本 café']);
  imap.Disconnect();
});
