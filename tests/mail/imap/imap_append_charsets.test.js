'use strict';

// MIME text appended as a string: each part whose label names a charset is stored in that charset, so that a
// second client's FETCH BODY[], read by Python's email, gives the text given, at the top, in a multipart and
// in an attached message, through every string appender; UTF-8 is the ordinary path. Text that a label's
// charset lacks fails the call before APPEND.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, fails, python, runTask, succeeds } = require('../../support');
const { startDovecot, users } = require('../../support/dovecot');

let server;
before(async () => {
  server = await startDovecot();
});
after(() => server.stop());

function connected() {
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port, KeepSessionLog: true });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  return imap;
}

// Each row: the text parts as [charset, text]; 'attached' wraps one in a message/rfc822 part.
const rows = {
  'utf-8': [['utf-8', 'café ☃ 日本']],
  'us-ascii, no label': [[null, 'plain words']],
  'iso-8859-1': [['iso-8859-1', 'naïve café']],
  'windows-1252': [['windows-1252', '“quoted” – café €']],
  shift_jis: [['shift_jis', '日本語のテキスト']],
  'iso-2022-jp': [['iso-2022-jp', '日本語のテキスト']],
  'a multipart of several': [['iso-8859-1', 'crème'], ['shift_jis', '日本'], ['utf-8', 'ü ☃'],
    ['iso-2022-jp', '日本語'], ['windows-1252', '€ sign']],
  'an attached message': [['iso-8859-1', 'outer café'], ['attached', 'windows-1252', 'inner “text”']],
};

const leaf = ([charset, text]) => (charset === null ? `Content-Type: text/plain\r\n\r\n${text}`
  : `Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${text}`);
const part = (p) => (p[0] === 'attached'
  ? `Content-Type: message/rfc822\r\n\r\nFrom: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n${leaf(p.slice(1))}`
  : leaf(p));
const mimeOf = (parts, id) => {
  const head = `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: charsets\r\nMessage-ID: <${id}@example.com>\r\n` +
    'Date: Tue, 5 Jan 2021 10:00:00 +0000\r\nMIME-Version: 1.0\r\n';
  return parts.length === 1 ? `${head}${part(parts[0])}\r\n`
    : `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n${parts.map((p) => `--b1\r\n${part(p)}\r\n`).join('')}--b1--\r\n`;
};

const task = async (t) => {
  await runTask(t);
  return t.GetResultBool();
};
const members = {
  AppendMime: (imap, box, mime) => imap.AppendMime(box, mime),
  AppendMimeAsync: (imap, box, mime) => task(imap.AppendMimeAsync(box, mime)),
  AppendMimeWithDateStr: (imap, box, mime) => imap.AppendMimeWithDateStr(box, mime, 'Tue, 5 Jan 2021 10:00:00 +0000'),
  AppendMimeWithDateStrAsync: (imap, box, mime) =>
    task(imap.AppendMimeWithDateStrAsync(box, mime, 'Tue, 5 Jan 2021 10:00:00 +0000')),
  AppendMimeWithFlags: (imap, box, mime) => imap.AppendMimeWithFlags(box, mime, true, false, false, false),
  AppendMimeWithFlagsAsync: (imap, box, mime) =>
    task(imap.AppendMimeWithFlagsAsync(box, mime, true, false, false, false)),
  AppendMimeWithFlagsSb: (imap, box, mime) => {
    const sb = new quorvan.StringBuilder();
    sb.Append(mime);
    return imap.AppendMimeWithFlagsSb(box, sb, true, false, false, false);
  },
  AppendMimeWithFlagsSbAsync: (imap, box, mime) => {
    const sb = new quorvan.StringBuilder();
    sb.Append(mime);
    return task(imap.AppendMimeWithFlagsSbAsync(box, sb, true, false, false, false));
  },
};

// imaplib, the second client: FETCH BODY[] of each UID, each text leaf read strictly in the charset that its
// label names (us-ascii where there is none).
const fetchedByPython = (box, uids) => python(`
import imaplib, email, email.policy
m = imaplib.IMAP4('127.0.0.1', data['port'])
m.login('anna', data['password'])
m.select(data['box'])
out = []
for uid in data['uids']:
    typ, got = m.uid('FETCH', str(uid), '(BODY.PEEK[])')
    raw = got[0][1] if got and isinstance(got[0], tuple) else b''
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    texts = []
    for p in msg.walk():
        if p.is_multipart() or p.get_content_type() == 'message/rfc822': continue
        try: texts.append([p.get_content_charset(), (p.get_payload(decode=True) or b'').decode(p.get_content_charset() or 'us-ascii').strip()])
        except Exception: texts.append([p.get_content_charset(), 'undecodable'])
    out.append(texts)
print(json.dumps(out, ensure_ascii=False))
`, { port: server.port, password: users.anna, box, uids });

test('every part of a MIME string is stored in the charset on its label, through every string appender', async () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Charsets'));
  const appended = [];
  let n = 0;
  for (const [name, parts] of Object.entries(rows)) {
    const want = parts.map((p) => (p[0] === 'attached' ? p.slice(1) : p)).map(([c, t]) => [c, t]);
    for (const [member, append] of Object.entries(members)) {
      const mime = mimeOf(parts, `ap${n++}`);
      const ok = await append(imap, 'Charsets', mime);
      appended.push({ row: `${name}, ${member}`, ok, uid: imap.AppendUid, want,
        shown: imap.LastAppendedMime === mime });
    }
  }
  const read = fetchedByPython('Charsets', appended.map(({ uid }) => uid));
  const wrong = appended.map(({ row, ok, shown, want }, i) => [row, ok, shown, read[i], want])
    .filter(([, ok, shown, got, want]) => ok !== true || !shown || JSON.stringify(got) !== JSON.stringify(want));
  assert.deepEqual(wrong, []);
  imap.Disconnect();
});

test('text that the charset on its label lacks fails a string appender before APPEND', async () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Lacks'));
  const mime = mimeOf([['utf-8', 'fine ☃'], ['iso-8859-1', '日本']], 'lacks');
  for (const [member, append] of Object.entries(members)) {
    const logged = imap.SessionLog.length;
    assert.equal(await append(imap, 'Lacks', mime), false, member);
    assert.match(imap.LastErrorText, /iso-8859-1/, member);
    assert.match(imap.LastErrorText, /nothing is appended/, member);
    assert.doesNotMatch(imap.SessionLog.slice(logged), /APPEND/, member);
  }
  // The session goes on: the same message in charsets that carry it is stored.
  const status = succeeds(imap, imap.SelectMailbox('Lacks'));
  assert.equal(imap.NumMessages, 0, String(status));
  succeeds(imap, imap.AppendMime('Lacks', mimeOf([['utf-8', 'fine ☃'], ['iso-2022-jp', '日本']], 'carries')));
  assert.deepEqual(fetchedByPython('Lacks', [imap.AppendUid]), [[['utf-8', 'fine ☃'], ['iso-2022-jp', '日本']]]);
  fails(imap, imap.AppendMime('Lacks', mimeOf([['shift_jis', 'café ☃']], 'lacks2')), /shift_jis/);
  imap.Disconnect();
});

test('a UTF-16 part, an RFC 2231 label and LF line ends are stored in the charset named', async () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Forms'));
  const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: forms\r\nMIME-Version: 1.0\r\n';
  const handRows = {
    'charset=utf-16': [`${head}Content-Type: text/plain; charset=utf-16\r\n\r\ncafé\r\nline two\r\n`,
      [['utf-16', 'café\nline two']]],
    "charset*=us-ascii''iso-8859-1": [`${head}Content-Type: text/plain; charset*=us-ascii''iso-8859-1\r\n\r\ncafé\r\n`,
      [['iso-8859-1', 'café']]],
    'LF line ends, windows-1252': [`${head}Content-Type: text/plain; charset=windows-1252\r\n\r\n€ sign\r\n`
      .replace(/\r\n/g, '\n'), [['windows-1252', '€ sign']]],
    // A message of ASCII alone: as given under a label that ASCII is a part of, written anew under one that
    // it is not.
    'ASCII, charset=iso-8859-1': [`${head}Content-Type: text/plain; charset=iso-8859-1\r\n\r\nplain ascii\r\n`,
      [['iso-8859-1', 'plain ascii']]],
    'ASCII, charset=utf-16be': [`${head}Content-Type: text/plain; charset=utf-16be\r\n\r\nplain ascii\r\n`,
      [['utf-16be', 'plain ascii']]],
    'ASCII, charset=UTF-32': [`${head}Content-Type: text/plain; charset=UTF-32\r\n\r\nplain ascii\r\n`,
      [['utf-32', 'plain ascii']]],
    'ASCII, charset*0=utf-1; charset*1=6': [`${head}Content-Type: text/plain; charset*0=utf-1; charset*1=6\r\n` +
      '\r\nplain ascii\r\n', [['utf-16', 'plain ascii']]],
    "ASCII, charset*=''utf-16 in a multipart": [`${head}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n` +
      "Content-Type: text/plain; charset*=''utf-16\r\n\r\nplain ascii\r\n--b--\r\n", [['utf-16', 'plain ascii']]],
  };
  const appended = [];
  for (const [name, [mime, want]] of Object.entries(handRows)) {
    for (const [member, append] of Object.entries(members)) {
      const ok = await append(imap, 'Forms', mime);
      appended.push({ row: `${name}, ${member}`, ok, uid: imap.AppendUid, want });
    }
  }
  const read = fetchedByPython('Forms', appended.map(({ uid }) => uid));
  const wrong = appended.map(({ row, ok, want }, i) => [row, ok,
    read[i].map(([cs, text]) => [cs, text.replace(/\r\n/g, '\n')]), want])
    .filter(([, ok, got, want]) => ok !== true || JSON.stringify(got) !== JSON.stringify(want));
  assert.deepEqual(wrong, []);
  imap.Disconnect();
});
