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
  // The rows, without the message after them that is no text.
  const rowSet = (byUid) => {
    const set = Object.assign(new quorvan.MessageSet(), { HasUids: byUid });
    for (let k = 0; k < count; k++) set.InsertId(byUid ? uid(k) : k + 1);
    return set;
  };
  const whole = {
    FetchSequenceAsMime: strings(succeeds(imap, imap.FetchSequenceAsMime(1, count))),
    FetchSequenceAsMimeAsync: await loaded(imap.FetchSequenceAsMimeAsync(1, count)),
    'FetchBundleAsMime, UIDs': strings(succeeds(imap, imap.FetchBundleAsMime(rowSet(true)))),
    'FetchBundleAsMime, sequence numbers': strings(succeeds(imap, imap.FetchBundleAsMime(rowSet(false)))),
    FetchBundleAsMimeAsync: await loaded(imap.FetchBundleAsMimeAsync(rowSet(true))),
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
  // Among strings it has none either, and fails the call: the sequence stops before it, the bundle leaves it
  // out; the others read as before.
  const sequence = imap.FetchSequenceAsMime(id - 1, 2);
  assert.equal(imap.LastMethodSuccess, false);
  assert.deepEqual(strings(sequence), [expected[rows.length - 1][0]]);
  const bundle = imap.FetchBundleAsMime(succeeds(imap, imap.Search('ALL', false)));
  assert.equal(imap.LastMethodSuccess, false);
  assert.deepEqual(strings(bundle), expected.map(([text]) => text));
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

// Messages whose bytes are no text in their own labels, each between two ordinary messages, in a mailbox of
// their own: every text member treats such a message as FetchSingleAsMime does, as a message with no text
// that fails the call. The sequence stops before it, the bundle leaves it out and goes on; the log names it.
const ordinaryTexts = [
  ['us-ascii', '7bit', 'hello', 'latin1'], ['iso-8859-1', '8bit', 'café', 'latin1'], ['utf-8', '8bit', '日本 café', 'utf8'],
];
const plain = (k) => {
  const [charset, encoding, text, codec] = ordinaryTexts[k % ordinaryTexts.length];
  const head = `From: a@example.test\r\nSubject: ordinary ${k}\r\nMIME-Version: 1.0\r\n` +
    `Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n`;
  return { bytes: Buffer.concat([L(head), Buffer.from(`${text}\r\n`, codec)]), text: `${head}${text}\r\n` };
};
const noText = [
  ['invalid UTF-8 under utf-8', leaf('utf-8', L('caf\xe9'))],
  ['UTF-8 bytes under us-ascii', leaf('us-ascii', U('café'))],
  ['UTF-8 bytes of a character windows-1252 lacks', leaf('windows-1252', U('Á'))],
  ['a lone surrogate under utf-16be', leaf('utf-16be', Buffer.from([0xd8, 0x3d, 0x4f, 0x60]))],
  ['a lone surrogate under utf-16le, after a utf-8 part', multipart('mixed', 'b', [
    leaf('utf-8', U('日本')), leaf('utf-16le', Buffer.from([0x3d, 0xd8, 0x60, 0x4f]))])],
  ['binary, with no label', Buffer.concat([L('Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n'),
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0xff, 0xfe, 0x80, 0x81])])],
  ['a binary part after a utf-8 text part', multipart('mixed', 'b', [leaf('utf-8', U('日本')),
    Buffer.concat([L('Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n'), Buffer.from([0xff, 0xd8, 0xff, 0xe0])])])],
];

test('a message that is no text fails every text member, which gives no string for it', async () => {
  // Sequence numbers: ordinary k at 2k + 1, no-text message k at 2k + 2.
  const ordinaryMessages = Array.from({ length: noText.length + 1 }, (_, k) => plain(k));
  const appended = ordinaryMessages.flatMap((m, k) => (k < noText.length ? [m.bytes, message(L(`no text ${k}`), noText[k][1])] : [m.bytes]));
  python(`
import imaplib
imap = imaplib.IMAP4('127.0.0.1', data['port'])
imap.login('anna', data['password'])
assert imap.create('NoText')[0] == 'OK'
for raw in data['raws']: assert imap.append('NoText', None, None, bytes.fromhex(raw))[0] == 'OK'
imap.logout()
print('[]')`, { port: server.port, password: users.anna, raws: appended.map((b) => b.toString('hex')) });
  const imap = connect();
  succeeds(imap, imap.SelectMailbox('NoText'));
  const uids = succeeds(imap, imap.Search('ALL', true));
  const set = (numbers, byUid) => {
    const s = new quorvan.MessageSet();
    s.HasUids = byUid;
    for (const n of numbers) s.InsertId(byUid ? uids.GetId(n - 1) : n);
    return s;
  };
  // The log names the message by the number it was fetched by.
  const named = (log, n) => new RegExp(`Message (UID )?(${n}|${uids.GetId(n - 1)}) is not all text`).test(log);
  const sync = (result, n) => ({ texts: result ? strings(result) : null, ok: imap.LastMethodSuccess, named: named(imap.LastErrorText, n) });
  const task = async (running, n) => {
    await runTask(running);
    // A task without an array leaves this one as it was.
    const array = new quorvan.StringArray();
    array.Append('no result');
    array.LoadTaskResult(running);
    const texts = strings(array);
    return { texts: texts.length === 1 && texts[0] === 'no result' ? null : texts, ok: running.TaskSuccess, named: named(running.ResultErrorText, n) };
  };
  const got = [];
  const want = [];
  for (const [k, [name]] of noText.entries()) {
    const n = 2 * k + 2;
    const before = ordinaryMessages[k].text;
    const afterIt = ordinaryMessages[k + 1].text;
    const sb = new quorvan.StringBuilder();
    sb.Append('OLD');
    const sbAsync = new quorvan.StringBuilder();
    sbAsync.Append('OLD');
    const single = imap.FetchSingleAsMimeAsync(n, false);
    const intoSb = imap.FetchSingleAsMimeSbAsync(uids.GetId(n - 1), true, sbAsync);
    for (const running of [single, intoSb]) await runTask(running);
    got.push({
      row: name,
      FetchSingleAsMime: [imap.FetchSingleAsMime(n, false), imap.LastMethodSuccess],
      'FetchSingleAsMime, UID': [imap.FetchSingleAsMime(uids.GetId(n - 1), true), imap.LastMethodSuccess],
      FetchSingleAsMimeAsync: [single.GetResultString(), single.TaskSuccess],
      FetchSingleAsMimeSb: [imap.FetchSingleAsMimeSb(n, false, sb), sb.GetAsString()],
      FetchSingleAsMimeSbAsync: [intoSb.GetResultBool(), sbAsync.GetAsString()],
      FetchSequenceAsMime: sync(imap.FetchSequenceAsMime(n - 1, 3), n),
      'FetchSequenceAsMime, from it': sync(imap.FetchSequenceAsMime(n, 2), n),
      FetchSequenceAsMimeAsync: await task(imap.FetchSequenceAsMimeAsync(n - 1, 3), n),
      'FetchBundleAsMime, UIDs': sync(imap.FetchBundleAsMime(set([n - 1, n, n + 1], true)), n),
      'FetchBundleAsMime, sequence numbers': sync(imap.FetchBundleAsMime(set([n - 1, n, n + 1], false)), n),
      FetchBundleAsMimeAsync: await task(imap.FetchBundleAsMimeAsync(set([n - 1, n, n + 1], true)), n),
    });
    const left = { texts: [before, afterIt], ok: false, named: true };
    want.push({
      row: name,
      FetchSingleAsMime: [null, false],
      'FetchSingleAsMime, UID': [null, false],
      FetchSingleAsMimeAsync: [null, false],
      FetchSingleAsMimeSb: [false, 'OLD'],
      FetchSingleAsMimeSbAsync: [false, 'OLD'],
      FetchSequenceAsMime: { texts: [before], ok: false, named: true },
      'FetchSequenceAsMime, from it': { texts: null, ok: false, named: true },
      FetchSequenceAsMimeAsync: { texts: [before], ok: false, named: true },
      'FetchBundleAsMime, UIDs': left,
      'FetchBundleAsMime, sequence numbers': left,
      FetchBundleAsMimeAsync: left,
    });
  }
  // The ordinary messages alone read as before, with success.
  const odd = ordinaryMessages.map((_, k) => 2 * k + 1);
  const all = ordinaryMessages.map((m) => m.text);
  const whole = { texts: all, ok: true, named: false };
  got.push({
    row: 'ordinary messages',
    FetchSequenceAsMime: sync(imap.FetchSequenceAsMime(1, 1), 0),
    'FetchBundleAsMime, UIDs': sync(imap.FetchBundleAsMime(set(odd, true)), 0),
    'FetchBundleAsMime, sequence numbers': sync(imap.FetchBundleAsMime(set(odd, false)), 0),
    FetchBundleAsMimeAsync: await task(imap.FetchBundleAsMimeAsync(set(odd, true)), 0),
  });
  want.push({
    row: 'ordinary messages',
    FetchSequenceAsMime: { texts: [all[0]], ok: true, named: false },
    'FetchBundleAsMime, UIDs': whole,
    'FetchBundleAsMime, sequence numbers': whole,
    FetchBundleAsMimeAsync: whole,
  });
  assert.deepEqual(got, want);
  imap.Disconnect();
});
