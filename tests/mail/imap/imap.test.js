'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const fs = require('node:fs');
const net = require('node:net');
const { once } = require('node:events');
const path = require('node:path');
const { quorvan, fails, python, receiveQueued, run, runTask, startNodePeer, succeeds, tempFolder, until } = require('../../support');
const { makeSelfSigned } = require('../../support/certificates');
const { startDovecot, users } = require('../../support/dovecot');

let server;
before(async () => {
  server = await startDovecot();
});
after(() => server.stop());

function connected({ user = 'anna', ...properties } = {}) {
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port, KeepSessionLog: true, RequireSslCertVerify: false }, properties);
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login(user, users[user]));
  return imap;
}

// imaplib, the second client: runs `program` logged in as `user`, with `data` from the test.
function imaplib(program, data, user = 'anna') {
  return python(
    `import imaplib\nm = imaplib.IMAP4('127.0.0.1', ${server.port})\nm.login(data['user'], data['password'])\n${program}`,
    { ...data, user, password: users[user] },
  );
}

test('every login mechanism on every transport, without the secret in the logs', () => {
  const cases = [
    { AuthMethod: 'LOGIN' },
    { AuthMethod: 'PLAIN', StartTls: true },
    { AuthMethod: 'PLAIN', AuthzId: 'anna', Ssl: true, port: 'imapsPort' },
    { AuthMethod: 'CRAM-MD5' },
    { AuthMethod: 'DIGEST-MD5' },
    { AuthMethod: 'XOAUTH2', Ssl: true, port: 'imapsPort' },
    { AuthMethod: 'LOGIN', user: 'bj\u00f6rn' },
  ];
  for (const { port = 'port', user = 'anna', ...properties } of cases) {
    const imap = connected({ ...properties, user, Port: server[port], AutoFix: false });
    assert.equal(imap.LoggedInUser, user);
    assert.ok(imap.IsLoggedIn());
    for (const text of [imap.SessionLog, imap.LastCommand, imap.LastErrorText]) {
      assert.ok(!text.includes(users[user]), `${properties.AuthMethod} shows the password`);
    }
    if (properties.AuthMethod === 'LOGIN') assert.match(imap.LastCommand, /"<password>"$/);
    succeeds(imap, imap.Logout());
  }
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  fails(imap, imap.Login('anna', 'wrong'), 'Login failed');
  assert.equal(imap.IsLoggedIn(), false);
  fails(imap, imap.Login('anna\r\nx', 'a'), 'CR, LF or NUL');
});

test('mailboxes with any name, listed, renamed, subscribed and deleted, as imaplib sees them', () => {
  const imap = connected();
  const names = ['Caf\u00e9 \u65e5\u672c', 'say "hi"', 'back\\slash', 'paren (x)', 'brace {3}', 'A&B', '\u{1F600} a\x7fb'];
  for (const name of names) succeeds(imap, imap.CreateMailbox(name));
  const list = succeeds(imap, imap.ListMailboxes('', '*'));
  const listed = Array.from({ length: list.Count }, (_, i) => list.GetName(i));
  for (const name of names) assert.ok(listed.includes(name), `${name} is not in ${listed}`);
  assert.ok(list.IsSelectable(list.GetMailboxIndex('INBOX')));

  // imaplib reports the wire forms; our encoder must agree with Dovecot's.
  const wire = imaplib("print(json.dumps([l.decode() for l in m.list()[1]]))", {});
  // Each mailbox's flags, one by one and together, as the server sent them.
  for (let i = 0; i < list.Count; i++) {
    const line = wire.find((l) => l.endsWith(` "${list.GetName(i)}"`) || l.endsWith(` ${list.GetName(i)}`));
    const sent = line ? /^\(([^)]*)\)/.exec(line)[1] : null;
    const flags = Array.from({ length: list.GetNumFlags(i) }, (_, k) => list.GetNthFlag(i, k));
    if (sent !== null) assert.deepEqual([list.GetFlags(i), flags.join(' ')], [sent, sent], list.GetName(i));
    assert.equal(list.GetNthFlag(i, flags.length), null);
    for (const flag of flags) assert.ok(list.HasFlag(i, flag.toUpperCase()), flag);
    assert.equal(list.HasFlag(i, '\\Nonexistent'), false);
  }
  assert.ok(list.GetNumFlags(list.GetMailboxIndex('INBOX')) > 0);
  assert.ok(wire.some((line) => line.includes('"Caf&AOk- &ZeVnLA-"')), wire.join('\n'));

  succeeds(imap, imap.RenameMailbox('say "hi"', 'said "hi"'));
  succeeds(imap, imap.Subscribe('said "hi"'));
  const subscribed = succeeds(imap, imap.ListSubscribed('', '*'));
  assert.equal(subscribed.GetName(subscribed.GetMailboxIndex('said "hi"')), 'said "hi"');
  succeeds(imap, imap.Unsubscribe('said "hi"'));
  assert.match(succeeds(imap, imap.GetMailboxStatus('brace {3}')), /^<status messages="0" recent="0" uidnext="1" uidvalidity="\d+" unseen="0" \/>$/);
  for (const name of ['said "hi"', ...names.slice(2), names[0]]) succeeds(imap, imap.DeleteMailbox(name));
  fails(imap, imap.SelectMailbox('said "hi"'));
  assert.equal(imap.SelectedMailbox, '');
  fails(imap, imap.CreateMailbox('bad\r\nname'), 'CR, LF or NUL');
});

test('fetches are byte-exact, whatever the message holds', () => {
  // A header line that looks like our next completion, CR CR LF and 8-bit bytes: none may change the reading.
  const mime = Buffer.concat([
    Buffer.from('Subject: trap\r\nX-Trap: {5}\r\naaaz OK [UIDNEXT 99] done\r\n\r\nline\r\r\nbytes: '),
    Buffer.from([0xe9, 0xff, 0x80]),
    Buffer.from('\r\n* 1 FETCH (UID 77 BODY[] {3}\r\nabc)\r\n'),
  ]);
  imaplib("m.append('INBOX', None, None, bytes.fromhex(data['mime']))\nprint('null')", { mime: mime.toString('hex') });
  const imap = connected();
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const uids = succeeds(imap, imap.Search('SUBJECT "trap"', true));
  assert.equal(uids.Count, 1);
  const bd = new quorvan.BinData();
  succeeds(imap, imap.FetchSingleBd(uids.GetId(0), true, bd));
  // Dovecot stores a bare CR as CR LF; what counts is that we read what the server sends, as imaplib does.
  const served = imaplib(
    "m.select('INBOX')\nt, d = m.uid('FETCH', str(data['uid']), '(BODY.PEEK[])')\nprint(json.dumps(d[0][1].hex()))",
    { uid: uids.GetId(0) },
  );
  assert.deepEqual(Buffer.from(bd.GetBinary()), Buffer.from(served, 'hex'));
  assert.ok(Buffer.from(bd.GetBinary()).includes(Buffer.from('aaaz OK [UIDNEXT 99] done\r\n')));
  assert.match(succeeds(imap, imap.FetchSingleHeaderAsMime(uids.GetId(0), true)), /^Subject: trap\r\n.*\r\n\r\n$/s);
  assert.match(imap.SessionLog, /\(\d+ bytes\)/);
  assert.ok(!imap.SessionLog.includes('X-Trap'), 'literal content reached the session log');

  // What we append, imaplib reads back unchanged.
  const text = 'From: a@example.com\r\nSubject: \u00fcber\r\n\r\nHello \u00e4\u00f6\u00fc\r\n';
  succeeds(imap, imap.AppendMimeWithFlags('INBOX', `\r\n${text}\r\n\r\n`, true, true, false, false));
  assert.ok(imap.AppendUid > 0);
  const [flags, body] = imaplib(
    "m.select('INBOX')\nt, d = m.uid('FETCH', str(data['uid']), '(FLAGS BODY.PEEK[])')\nprint(json.dumps([d[0][0].decode(), d[0][1].decode()]))",
    { uid: imap.AppendUid },
  );
  assert.equal(body, text);
  assert.match(flags, /\\Seen/);
  assert.match(flags, /\\Flagged/);
  fails(imap, imap.FetchSingleAsMime(0, false), 'begin at 1');
  fails(imap, imap.FetchSingleAsMime(4000000, true));
  assert.equal(imap.FetchSingleAsMime(4000000, true), null);
});

test('search with non-ASCII text, flags, copy, move and expunge', () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Archive'));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  for (const subject of ['gr\u00fc\u00dfe', 'plain', 'gr\u00fc\u00dfe again']) {
    succeeds(imap, imap.AppendMime('INBOX', `Subject: ${subject}\r\n\r\nbody\r\n`));
  }
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const found = succeeds(imap, imap.Search('SUBJECT "gr\u00fc\u00dfe"', true));
  assert.equal(found.Count, 2);
  assert.match(imap.SessionLog, /CHARSET UTF-8 SUBJECT \{\d+\}/);
  imap.SearchCharset = ' utf-8 ';
  imap.SeparatorChar = ' .\t';
  assert.deepEqual([imap.SearchCharset, imap.SeparatorChar], ['UTF-8', '.']);

  succeeds(imap, imap.SetFlags(found, 'Flagged', 1));
  assert.match(succeeds(imap, imap.FetchFlags(found.GetId(0), true)), /\\Flagged/);
  succeeds(imap, imap.SetFlag(found.GetId(0), true, '$Label1', 1));
  assert.match(imap.FetchFlags(found.GetId(0), true), /\$Label1/);
  succeeds(imap, imap.SetFlag(found.GetId(0), true, 'flagged', 0));
  assert.doesNotMatch(imap.FetchFlags(found.GetId(0), true), /\\Flagged/);
  // Blanks around a flag name are trimmed.
  succeeds(imap, imap.SetFlag(found.GetId(0), true, ' Flagged\t', 1));
  succeeds(imap, imap.StoreFlags(found.GetId(0), true, '\t$Label2 ', 1));
  assert.match(imap.FetchFlags(found.GetId(0), true), /^(?=.*\\Flagged)(?=.*\$Label2)/);
  succeeds(imap, imap.SetFlags(found, ' Flagged ', 0));
  assert.doesNotMatch(imap.FetchFlags(found.GetId(0), true), /\\Flagged/);
  fails(imap, imap.SetFlag(found.GetId(0), true, 'a) (b', 1), 'malformed');

  succeeds(imap, imap.CopyMultiple(found, 'Archive'));
  const one = new quorvan.MessageSet();
  one.InsertId(found.GetId(1));
  succeeds(imap, imap.MoveMessages(one, 'Archive'));
  assert.equal(succeeds(imap, imap.Search('SUBJECT "gr\u00fc\u00dfe"', true)).Count, 1);
  succeeds(imap, imap.SetFlag(found.GetId(0), true, 'Deleted', 1));
  succeeds(imap, imap.Expunge());
  assert.equal(succeeds(imap, imap.Search('SUBJECT "gr\u00fc\u00dfe"', true)).Count, 0);
  succeeds(imap, imap.AppendMimeWithFlags('Archive', 'Subject: unread\r\n\r\nx', false, false, false, false));
  succeeds(imap, imap.ExamineMailbox('Archive'));
  assert.equal(imap.NumMessages, 4);
  assert.equal(succeeds(imap, imap.GetAllUids()).ToCompactString(), '1:4');
  const bundle = succeeds(imap, imap.FetchBundleAsMime(succeeds(imap, imap.GetAllUids())));
  assert.equal(bundle.Count, 4);
  assert.doesNotMatch(imap.FetchFlags(4, true), /\\Seen/, 'EXAMINE fetched without PEEK');
  fails(imap, imap.Search('ALL\r\nx', true), 'CR, LF or NUL');
  assert.equal(imap.Search('NOSUCHKEY', true), null);
  assert.match(succeeds(imap, imap.SendRawCommand('NOOP')), /OK/);
  assert.match(succeeds(imap, imap.SendRawCommand('FOO')), /BAD/);
  // A line ending at the end of a raw command is refused, not dropped.
  fails(imap, imap.SendRawCommand('NOOP\r\n'), 'CR, LF or NUL');
});

test('an abort before an append ends stores nothing, and one asked as its end goes out comes too late', () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Aborted'));
  const stored = () => imaplib("m.select('Aborted')\nprint(json.dumps([d.decode() for d in m.search(None, 'ALL')[1][0].split()]))", {}).length;
  const mime = (n) => `From: a@example.com\r\nSubject: try ${n}\r\n\r\n${'A line of the body.\r\n'.repeat(30)}`;

  // AbortCheck is asked at once when a call starts: nothing has gone, and the session goes on.
  let checks = 0;
  Object.assign(imap, { HeartbeatMs: 3_600_000, AbortCheck: () => ++checks === 1 });
  fails(imap, imap.AppendMime('Aborted', mime(1)), /aborted/i);
  assert.equal(checks, 1);
  assert.ok(imap.IsConnected(), 'an abort before anything went closed the session');
  succeeds(imap, imap.AppendMime('Aborted', mime(2)));
  assert.equal(stored(), 1);

  // PercentDone counts the message as it is written and reaches 100 only with the end of the command, which
  // hands the message over. An abort asked at any earlier step keeps that end back: the server stores nothing.
  const steps = [];
  imap.PercentDone = (percent) => steps.push(percent) && false;
  succeeds(imap, imap.AppendMime('Aborted', mime(3)));
  assert.ok(steps.length >= 2 && steps.at(-1) === 100, `${steps}`);
  assert.equal(stored(), 2);

  imap.PercentDone = (percent) => percent < 100;
  fails(imap, imap.AppendMime('Aborted', mime(4)));
  assert.equal(imap.IsConnected(), false, 'a command cut short leaves the connection closed');
  assert.equal(stored(), 2);
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));

  // Asked as the end goes out, the abort is too late: the server's answer decides, and the message is stored
  // once and reported as appended, on a session that goes on. Above a million bytes as well, where 100 must
  // not come from rounding before the end.
  const large = (n) => {
    const head = `From: a@example.com\r\nSubject: try ${n}\r\n\r\n`;
    return head + 'x'.repeat(1_000_061 - head.length);
  };
  for (const [n, message] of [[5, mime(5)], [6, large(6)]]) {
    let asked = 0;
    imap.PercentDone = (percent) => percent === 100 && ++asked > 0;
    succeeds(imap, imap.AppendMime('Aborted', message));
    assert.equal(asked, 1);
    assert.ok(imap.AppendUid > 0);
    const uid = imap.AppendUid;
    imap.PercentDone = () => false;
    succeeds(imap, imap.SelectMailbox('Aborted'));
    assert.equal(succeeds(imap, imap.Search(`SUBJECT "try ${n}"`, true)).GetId(0), uid);
  }
  assert.equal(stored(), 4);
});

test('a command that changes the mailboxes is stopped by an abort before it goes, and decided by its answer after', async (t) => {
  const imap = connected();
  for (const name of ['Source', 'Copies']) succeeds(imap, imap.CreateMailbox(name));
  succeeds(imap, imap.AppendMime('Source', 'Subject: one\r\n\r\nx\r\n'));
  succeeds(imap, imap.SelectMailbox('Source'));
  const state = () =>
    imaplib(
      "n = lambda name: len((m.select(name), m.search(None, 'ALL'))[1][1][0].split())\n" +
        "print(json.dumps([n('Copies'), n('Source'), m.fetch('1', '(FLAGS)')[1][0].decode(), [l.decode() for l in m.list('\"\"', 'Made*')[1] if l]]))",
      {},
    );
  const untouched = state();
  assert.equal(untouched[0], 0);

  // AbortCheck is asked at once when a call starts: nothing has gone, the server does nothing, and the session
  // goes on.
  const calls = [
    () => imap.Copy(1, false, 'Copies'),
    () => imap.SetFlag(1, false, 'Flagged', 1),
    () => imap.CreateMailbox('Made'),
    () => imap.Expunge(),
  ];
  for (const call of calls) {
    let checks = 0;
    Object.assign(imap, { HeartbeatMs: 3_600_000, AbortCheck: () => ++checks === 1 });
    fails(imap, call(), /aborted/i);
    assert.equal(checks, 1);
    assert.ok(imap.IsConnected(), `${call}: an abort before anything went closed the session`);
  }
  assert.deepEqual(state(), untouched);
  imap.AbortCheck = () => false;
  succeeds(imap, imap.Noop());

  // The task of a copy is cancelled by a relay once the whole command has reached it, before the server has
  // it: the server copies, and its answer, not the abort, decides. The copy goes to the selected mailbox, so
  // that the server tells of the new message before its tagged answer, and the abort is noticed in between.
  let pending = null;
  const relay = net.createServer((client) => {
    const upstream = net.connect(server.port, '127.0.0.1');
    client.on('data', (bytes) => {
      if (/^\S+ (UID )?COPY /.test(bytes.toString("latin1"))) pending.Cancel();
      upstream.write(bytes);
    });
    upstream.pipe(client);
    for (const [end, other] of [[client, upstream], [upstream, client]]) {
      end.on('error', () => {});
      end.on('close', () => other.destroy());
    }
  });
  await once(relay.listen(0, '127.0.0.1'), 'listening');
  t.after(() => relay.close());
  const relayed = Object.assign(new quorvan.Imap(), { Port: relay.address().port });
  const step = async (task) => {
    await runTask(task);
    assert.equal(task.TaskSuccess, true, relayed.LastErrorText);
    return task;
  };
  await step(relayed.ConnectAsync('127.0.0.1'));
  await step(relayed.LoginAsync('anna', users.anna));
  await step(relayed.SelectMailboxAsync('Source'));
  const set = new quorvan.MessageSet();
  set.InsertId(1);
  pending = relayed.CopyMultipleAsync(set, 'Source');
  assert.equal((await step(pending)).Status, 'aborted');
  assert.deepEqual(state().slice(0, 2), [0, 2]);
  assert.ok(relayed.IsConnected());
  await step(relayed.NoopAsync());
  await step(relayed.LogoutAsync());
});

test('IDLE hears what another client does, and quotas read as JSON', () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Watched'));
  succeeds(imap, imap.SelectMailbox('Watched'));
  fails(imap, imap.IdleCheck(0), 'Not in the IDLE state');
  succeeds(imap, imap.IdleStart());
  assert.equal(succeeds(imap, imap.IdleCheck(0)), '<idle></idle>');
  imaplib("m.append('Watched', None, None, b'Subject: new\\r\\n\\r\\nx\\r\\n')\nprint('null')", {});
  let xml = '';
  while (!xml.includes('<exists>1</exists>')) xml += succeeds(imap, imap.IdleCheck(30000));
  succeeds(imap, imap.IdleDone());
  fails(imap, imap.IdleDone(), 'Not in the IDLE state');

  const root = JSON.parse(succeeds(imap, imap.GetQuotaRoot('INBOX')));
  assert.deepEqual(root.QUOTAROOT, { mailbox: 'INBOX', root: 'User quota' });
  assert.equal(root.QUOTA.resource, 'STORAGE');
  assert.equal(root.QUOTA.max, 2 * 1024 * 1024);
  assert.deepEqual(JSON.parse(succeeds(imap, imap.GetQuota('User quota'))), { QUOTA: root.QUOTA });
  assert.equal(succeeds(imap, imap.GetQuota('no such root')), '{}');
  fails(imap, imap.SetQuota('User quota', 'STORAGE', 512), 'did not indicate success');
  fails(imap, imap.SetQuota('User quota', ' STORAGE\t', 512), 'did not indicate success');
});

test('a caller string with CR, LF or NUL fails its call, and nothing is sent', () => {
  const imap = connected();
  imap.CreateMailbox('Kept');
  succeeds(imap, imap.AppendMime('INBOX', 'Subject: flagged\r\n\r\nx\r\n'));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const uid = imap.AppendUid;
  const injected = 'Z999 CREATE INJECTED';
  // Each call with a text that holds `bad` in front of a command of its own.
  const calls = [
    (bad) => {
      imap.SearchCharset = `UTF-8${bad}${injected}`;
      return imap.Search('SUBJECT "gr\u00fc\u00dfe"', true);
    },
    (bad) => imap.Search(`ALL {0}${bad}${injected}`, true),
    (bad) => imap.Sort('DATE', `UTF-8${bad}${injected}`, 'ALL', true),
    (bad) => imap.ThreadCmd('REFERENCES', `UTF-8${bad}${injected}`, 'ALL', true),
    (bad) => imap.SetFlag(uid, true, `$A${bad}${injected}`, 1),
    (bad) => imap.StoreFlags(uid, true, `$A${bad}${injected}`, 1),
    (bad) => imap.CreateMailbox(`Kept${bad}${injected}`),
    (bad) => imap.DeleteMailbox(`Kept${bad}-2019`),
    (bad) => imap.RenameMailbox(`Kept${bad}x`, 'Renamed'),
    (bad) => imap.Copy(uid, true, `Kept${bad}${injected}`),
    (bad) => imap.ListMailboxes(`Kept${bad}${injected}`, '*'),
    (bad) => imap.GetQuotaRoot(`"INBOX${bad}${injected}"`),
    (bad) => imap.GetQuota(`User quota${bad}${injected}`),
    (bad) => imap.SendRawCommand(`NOOP${bad}${injected}`),
    (bad) => imap.SelectMailbox(`INBOX${bad}junk`),
    (bad) => imap.AppendMimeWithDateStr('Kept', 'Subject: dated\r\n\r\nx\r\n', `Tue, 5 Jan 2021 10:00:00 GMT${bad}x`),
  ];
  for (const bad of ['\r', '\n', '\0']) {
    for (const call of calls) {
      const logged = imap.SessionLog;
      const result = call(bad);
      fails(imap, result, /CR, LF or NUL|holds a NUL character|malformed/);
      assert.equal(imap.SessionLog, logged, `${call} sent a command`);
    }
  }
  imap.SearchCharset = 'UTF-8';
  for (const [user, password, AuthzId] of [['anna\0x', users.anna, ''], ['anna', `${users.anna}\0`, ''], ['anna', users.anna, 'anna\0bj\u00f6rn']]) {
    const login = Object.assign(new quorvan.Imap(), { Port: server.port, KeepSessionLog: true, AuthMethod: 'PLAIN' });
    succeeds(login, login.Connect('127.0.0.1'));
    login.AuthzId = AuthzId;
    const logged = login.SessionLog;
    fails(login, login.Login(user, password), /CR, LF or NUL|holds a NUL character/);
    assert.equal(login.SessionLog, logged);
  }
  const names = imaplib("print(json.dumps([l.decode() for l in m.list()[1]]))", {});
  assert.ok(!names.some((line) => line.includes('INJECTED')), names.join('\n'));
  assert.ok(names.some((line) => line.endsWith(' Kept')), names.join('\n'));
});

test('a mailbox of 200,000 messages gives all its UIDs, in a SEARCH line above 1 MB, and the headers of a range at its end', () => {
  const cur = path.join(server.maildir('anna'), '.Large', 'cur');
  fs.mkdirSync(cur, { recursive: true });
  // Links to a few files, which is quicker than writing each.
  const sources = [0, 1, 2, 3, 4].map((n) => path.join(cur, '..', `message${n}`));
  for (const source of sources) fs.writeFileSync(source, 'Subject: many\r\n\r\nx\r\n');
  for (let i = 0; i < 200_000; i++) fs.linkSync(sources[i % sources.length], path.join(cur, `${1e9 + i}.M${i}P1.test:2,S`));
  if (process.getuid() === 0) run('chown', ['-R', 'nobody:nogroup', server.maildir('anna')]);

  const imap = connected({ ReadTimeout: 300, KeepSessionLog: false });
  succeeds(imap, imap.ExamineMailbox('Large'));
  assert.equal(imap.NumMessages, 200_000);
  const uids = succeeds(imap, imap.GetAllUids());
  assert.equal(uids.Count, 200_000);
  assert.equal(uids.ToCompactString(), '1:200000');
  assert.equal(succeeds(imap, imap.Sort('REVERSE ARRIVAL', 'UTF-8', 'ALL', true)).Count, 200_000);
  // A range of headers that is asked for in more than one piece, cut at the last message.
  const tail = succeeds(imap, imap.FetchSequenceHeaders(198_501, 5_000));
  assert.deepEqual([tail.MessageCount, ...[0, 999, 1_000, 1_499].map((k) => tail.GetEmail(k).GetHeaderField('qvx-imap-uid'))],
    [1_500, '198501', '199500', '199501', '200000']);
  fs.rmSync(path.join(server.maildir('anna'), '.Large'), { recursive: true });
});

test('the results of the Async members load into a Mailboxes or a MessageSet', async () => {
  const imap = connected();
  imap.CreateMailbox('Tasks');
  succeeds(imap, imap.Subscribe('Tasks'));
  succeeds(imap, imap.SelectMailbox('Tasks'));
  for (const subject of ['b', 'a']) succeeds(imap, imap.AppendMime('Tasks', `Subject: ${subject}\r\n\r\nx\r\n`));
  succeeds(imap, imap.SelectMailbox('Tasks'));
  succeeds(imap, imap.AppendMime('Tasks', 'Subject: c\r\n\r\nx\r\n'));

  const loaded = async (Class, task) => {
    await runTask(task);
    const object = new Class();
    object.LoadTaskResult(task);
    succeeds(object, true);
    return object;
  };
  const list = await loaded(quorvan.Mailboxes, imap.ListMailboxesAsync('', '*'));
  assert.ok(list.GetMailboxIndex('Tasks') >= 0);
  const subscribed = await loaded(quorvan.Mailboxes, imap.ListSubscribedAsync('', 'Tasks'));
  assert.equal(subscribed.Count, 1);
  const news = await loaded(quorvan.MessageSet, imap.CheckForNewEmailAsync());
  assert.equal(news.Count, 1);
  const search = await loaded(quorvan.MessageSet, imap.SearchAsync('SUBJECT "a"', true));
  assert.equal(search.ToCompactString(), '2');
  const sort = await loaded(quorvan.MessageSet, imap.SortAsync('SUBJECT', 'UTF-8', 'ALL', true));
  assert.equal(sort.ToCommaSeparatedStr(), '2,1,3');
  assert.equal(sort.HasUids, true);
  const all = await loaded(quorvan.MessageSet, imap.GetAllUidsAsync());
  assert.equal(all.ToCompactString(), '1:3');

  // A task whose result is of the other class, or that has not run, loads nothing.
  const other = imap.GetAllUidsAsync();
  const unrun = new quorvan.Mailboxes();
  unrun.LoadTaskResult(other);
  assert.equal(unrun.LastMethodSuccess, false);
  await runTask(other);
  unrun.LoadTaskResult(other);
  assert.equal(unrun.LastMethodSuccess, false);
  assert.equal(unrun.Count, 0);
  assert.throws(() => unrun.LoadTaskResult(), /Wrong number of arguments/);
});

test('MessageSet keeps its order, and reads compact text as written', () => {
  const set = new quorvan.MessageSet();
  for (const id of [7, 3, 4, 5, 3, 4294967295]) set.InsertId(id);
  assert.equal(set.ToCommaSeparatedStr(), '7,3,4,5,4294967295');
  assert.equal(set.ToCompactString(), '7,3:5,4294967295');
  assert.ok(set.ContainsId(4294967295));
  set.RemoveId(4);
  assert.equal(set.Count, 4);
  assert.equal(set.GetId(9), -1);

  // [text, result, the ids it leaves]
  const cases = [
    ['1:5', true, '1,2,3,4,5'],
    ['1:5 , 7', true, '1,2,3,4,5,7'],
    ['1,2,', true, '1,2'],
    ['3,3,1:2,2', true, '3,3,1,2,2'],
    ['', true, ''],
    ['abc', true, ''],
    ['*', true, ''],
    ['7, x', true, '7'],
    ['5:3', false, ''],
    ['1;2', false, ''],
    ['5:*', false, ''],
    ['1,2:x', false, '1'],
    ['1:2 3', false, '1,2'],
    ['4294967296', false, ''],
    ['1:4000000000', false, ''],
    ['1:500002', false, ''],
  ];
  for (const [text, result, ids] of cases) {
    assert.equal(set.FromCompactString(text), result, text);
    assert.equal(set.LastMethodSuccess, true);
    assert.equal(set.ToCommaSeparatedStr(), ids, text);
  }
  assert.equal(set.FromCompactString('1:500001'), true);
  assert.equal(set.Count, 500001);
  // Duplicates from a text go together; InsertId still adds an id once.
  set.FromCompactString('2,2,3');
  set.InsertId(2);
  set.RemoveId(2);
  assert.equal(set.ToCommaSeparatedStr(), '3');
});

// A server that answers each command line with the next reply of its script; "TAG" stands for the tag, and
// "NEXTTAG" for the one after it. A reply that is a list is written in parts, each once the one before has
// gone, up to a part "WAIT", after which the rest waits for `release(peer)`; "STARTTLS" accepts the command and
// starts TLS. With `implicit` the connection is TLS from its start.
let identity;
function scripted(greeting, replies, implicit = false) {
  identity ??= makeSelfSigned('/CN=127.0.0.1', { key: 'rsa', san: 'IP:127.0.0.1' });
  return startNodePeer(
    ({ greeting, replies, cert, key, implicit }) => {
      const fs = require('fs');
      const serve = (plain) => {
        let socket = plain;
        let next = 0;
        let buffered = '';
        let tag = '';
        const onData = (data) => {
          buffered += data.toString('latin1');
          let end;
          while ((end = buffered.indexOf('\r\n')) >= 0) {
            const line = buffered.slice(0, end);
            buffered = buffered.slice(end + 2);
            const reply = replies[next++];
            if (reply === undefined) return socket.destroy();
            // DONE ends the IDLE, whose tag its completion carries.
            if (line !== 'DONE') tag = line.split(' ')[0];
            if (reply === 'CLOSE') return socket.destroy();
            if (reply === 'STARTTLS') {
              socket.write(`${tag} OK begin TLS\r\n`);
              socket.removeListener('data', onData);
              socket = new (require('tls').TLSSocket)(socket, { isServer: true, cert: fs.readFileSync(cert), key: fs.readFileSync(key) });
              socket.on('data', onData).on('error', () => {});
              continue;
            }
            const following = tag.replace(/.$/, (c) => String.fromCharCode(c.charCodeAt(0) + 1));
            const [first, ...rest] = (Array.isArray(reply) ? reply : [reply]).map((part) =>
              part.replaceAll('NEXTTAG', following).replaceAll('TAG', tag));
            const current = socket;
            // A "WAIT" part holds back what follows it until the test writes a line to this process's input.
            const held = rest.indexOf('WAIT');
            const now = held < 0 ? rest : rest.slice(0, held);
            current.write(first, () => {
              now.forEach((part) => current.write(part));
              if (held >= 0) process.stdin.once('data', () => rest.slice(held + 1).forEach((part) => current.write(part)));
            });
            if (first.endsWith('CUT')) current.destroy();
          }
        };
        plain.on('data', onData).on('error', () => {});
        plain.write(greeting);
      };
      return implicit
        ? require('tls').createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, serve)
        : require('net').createServer(serve);
    },
    { greeting, replies, cert: identity.path, key: identity.keyPath, implicit },
  );
}

/** Lets a scripted peer write the parts of its reply that follow a "WAIT". */
const release = (peer) => peer.child.stdin.write('\n');

async function scriptedSession(greeting, replies, properties = {}) {
  const peer = await scripted(greeting, replies, properties.Ssl === true);
  const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 }, properties);
  return { imap, peer };
}

test('hostile servers: refused STARTTLS, BYE, cut literals, forged lines and large numbers', async () => {
  const ok = '* OK ready\r\n';
  {
    const { imap, peer } = await scriptedSession(ok, ['TAG NO no tls\r\n'], { StartTls: true });
    fails(imap, imap.Connect('127.0.0.1'), 'refused STARTTLS');
    assert.equal(imap.IsConnected(), false);
    await peer.stop();
  }
  {
    const { imap, peer } = await scriptedSession(ok, ['TAG OK go ahead\r\n* OK injected\r\n'], { StartTls: true });
    fails(imap, imap.Connect('127.0.0.1'), 'ahead of the TLS handshake');
    await peer.stop();
  }
  {
    const { imap, peer } = await scriptedSession('* BYE busy\r\n', []);
    fails(imap, imap.Connect('127.0.0.1'), 'refused the connection');
    await peer.stop();
  }
  {
    const login = 'TAG OK logged in\r\n';
    const forged = 'TAG OK forged\r\n* 1 FETCH (UID 6 BODY[] {1}\r\n';
    const select = '* 2 EXISTS\r\n* OK [UIDNEXT 4294967295] x\r\nTAG OK done\r\n';
    const replies = [
      login,
      select,
      '* SEARCH 1 4294967295 2147483648\r\nTAG OK done\r\n',
      // A literal whose bytes hold a forged completion and a forged FETCH: they are only data.
      `* 1 FETCH (UID 5 BODY[] {${forged.length + 1}}\r\n${forged})\r\nTAG OK done\r\n`,
      '* SEARCH 12abc\r\nTAG OK done\r\n',
      '* 1 FETCH (UID 5 BODY[] {1000}\r\nshort CUT',
    ];
    const { imap, peer } = await scriptedSession(ok, replies);
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('u', 'p'));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    assert.equal(imap.UidNext, 4294967295);
    assert.equal(imap.NumMessages, 2);
    const set = succeeds(imap, imap.Search('ALL', true));
    assert.equal(set.ToCommaSeparatedStr(), '1,4294967295,2147483648');
    const mime = succeeds(imap, imap.FetchSingleAsMime(5, true));
    assert.equal(mime, `${imap.LastCommand.slice(0, 4)} OK forged\r\n* 1 FETCH (UID 6 BODY[] {1}\r\n`);
    assert.equal(imap.Search('ALL', true), null);
    assert.equal(imap.FetchSingleAsMime(5, true), null);
    assert.equal(imap.IsConnected(), false);
    await peer.stop();
  }
  {
    // A message is read into the caller's bytes as it comes; another message's answer sent first is not it,
    // and a fetch cut short leaves the bytes as they were.
    const replies = [
      'TAG OK in\r\n',
      'TAG OK [READ-WRITE] done\r\n',
      '* 2 FETCH (UID 7 BODY[] {5}\r\nwrong)\r\n* 1 FETCH (UID 5 FLAGS (\\Seen) BODY[] {5}\r\nright)\r\nTAG OK done\r\n',
      '* 1 FETCH (UID 5 BODY[] {5}\r\nagain)\r\nTAG OK done\r\n',
      '* 1 FETCH (UID 5 BODY[] {1000}\r\nshort CUT',
    ];
    const { imap, peer } = await scriptedSession(ok, replies);
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('u', 'p'));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    const bd = new quorvan.BinData();
    bd.AppendString('pre:', 'utf-8');
    succeeds(imap, imap.FetchSingleBd(5, true, bd));
    assert.equal(bd.GetString('utf-8'), 'pre:right');
    fails(imap, imap.FetchSingleBd(6, true, bd), 'No email received');
    assert.equal(bd.GetString('utf-8'), 'pre:right');
    fails(imap, imap.FetchSingleBd(5, true, bd));
    assert.equal(bd.GetString('utf-8'), 'pre:right');
    assert.equal(imap.IsConnected(), false);
    await peer.stop();
  }
  {
    const pushed = '* 3 FETCH (UID 9 FLAGS (\\Seen $a<b&c))\r\n* 4 EXISTS\r\n* NO <odd> & "text"\r\n';
    const replies = [
      'TAG OK in\r\n',
      'TAG OK [READ-WRITE] done\r\n',
      'TAG NO no idle here\r\n',
      `+ idling\r\n${pushed}* 5 EXI`,
      'STS\r\nTAG OK idle done\r\n',
      '+ idling\r\nTAG BAD stop\r\n',
      '* QUOTAROOT x\r\nTAG NO no quota\r\n',
    ];
    const { imap, peer } = await scriptedSession(ok, replies);
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('u', 'p'));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    fails(imap, imap.IdleStart(), 'refused IDLE');
    succeeds(imap, imap.IdleStart());
    let xml = '';
    while (!xml.includes('<raw>')) xml += succeeds(imap, imap.IdleCheck(30000));
    assert.equal(
      xml.replaceAll('</idle><idle>', ''),
      '<idle><flags seqnum="3" uid="9"><flag>\\Seen</flag><flag>$a&lt;b&amp;c</flag></flags><exists>4</exists>' +
        '<raw>* NO &lt;odd&gt; &amp; &quot;text&quot;</raw></idle>',
    );
    // Half of "* 5 EXISTS" has arrived: it waits, and comes with the rest after DONE.
    succeeds(imap, imap.IdleDone());
    assert.match(imap.LastResponse, /^\* 5 EXISTS\r\n.* OK idle done/s);
    succeeds(imap, imap.IdleStart());
    fails(imap, imap.IdleCheck(30000), 'ended the IDLE');
    fails(imap, imap.IdleDone(), 'Not in the IDLE state');
    assert.equal(succeeds(imap, imap.GetQuotaRoot('"x"')), '{}');
    await peer.stop();
  }
});

test('hostile servers: header fetches keep what they asked for, the atom NIL is a flag, ranges past the end fail', async () => {
  const header = (subject) => `Subject: ${subject}\r\n\r\n`;
  const literal = (text) => `{${text.length}}\r\n${text}`;
  const plain = '("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)';
  const nested = (depth) => '('.repeat(depth) + plain + ' "MIXED")'.repeat(depth);
  const fetched = (sequence, uid, rest, subject) =>
    `* ${sequence} FETCH (UID ${uid} FLAGS () RFC822.SIZE 10 ${rest}BODY[HEADER] ${literal(header(subject))})\r\n`;
  const replies = [
    'TAG OK in\r\n',
    '* 6 EXISTS\r\nTAG OK [READ-WRITE] done\r\n',
    // No BODYSTRUCTURE at all, one as deep as an e-mail may be, and one too deep for any.
    `* 1 FETCH (UID 5 FLAGS (\\Seen NIL $Other) RFC822.SIZE 10 BODY[HEADER] ${literal(header('none'))})\r\n` +
      fetched(2, 6, `BODYSTRUCTURE ${nested(64)} `, 'deep') +
      fetched(3, 7, `BODYSTRUCTURE ${nested(1200)} `, 'deeper') +
      fetched(1, 5, '', 'repeated') +
      'TAG OK done\r\n',
    // Unrequested answers first, and a repeated one last.
    `${fetched(99, 99, '', 'unasked')}${fetched(6, 6, '', 'next')}${fetched(5, 5, `BODYSTRUCTURE ${plain} `, 'asked')}` +
      `${fetched(5, 5, '', 'repeated')}TAG OK done\r\n`,
    '* 1 FETCH (UID 5 FLAGS (\\Seen NIL $Other))\r\nTAG OK done\r\n',
    '* 2 EXISTS\r\nTAG OK [READ-WRITE] done\r\n',
    `* 2 FETCH (UID 12 FLAGS () INTERNALDATE "01-Jan-2024 00:00:00 +0000" BODY[] ${literal(header('two'))})\r\nTAG OK done\r\n`,
  ];
  const { imap, peer } = await scriptedSession('* OK ready\r\n', replies);
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('u', 'p'));
  succeeds(imap, imap.SelectMailbox('INBOX'));

  const set = new quorvan.MessageSet();
  for (const uid of [5, 6, 7]) set.InsertId(uid);
  // The message too deep is not read, and the bundle is short of it; the session goes on.
  const headers = imap.FetchHeaders(set);
  fails(imap, headers, 'nested deeper than 64 levels');
  assert.ok(imap.IsConnected());
  assert.equal(headers.MessageCount, 2);
  const emails = [0, 1].map((i) => headers.GetEmail(i));
  assert.deepEqual(emails.map((email) => email.Subject), ['none', 'deep']);
  assert.equal(emails[0].GetHeaderField('qvx-imap-flags'), '\\Seen NIL $Other');
  assert.equal(imap.GetMailFlag(emails[0], 'NIL'), 1);
  assert.equal(imap.GetMailFlag(emails[0], '$Other'), 1);

  const sequence = succeeds(imap, imap.FetchSequenceHeaders(5, 1));
  assert.equal(sequence.MessageCount, 1);
  assert.equal(sequence.GetEmail(0).Subject, 'asked');
  assert.equal(succeeds(imap, imap.FetchFlags(5, true)), '\\Seen NIL $Other');

  // A chunk that runs past the last of two messages: the number beyond is not fetched.
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const [failed, got] = [new quorvan.MessageSet(), new quorvan.MessageSet()];
  const chunk = succeeds(imap, imap.FetchChunk(2, 2, failed, got));
  assert.equal(chunk.MessageCount, 1);
  assert.equal(got.ToCommaSeparatedStr(), '2');
  assert.equal(failed.ToCommaSeparatedStr(), '3');
  assert.equal(failed.HasUids, false);
  await peer.stop();

  // Without automatic attachments, a message whose structure did not come is still fetched, whole, and
  // structures that were not asked for, or came twice, fetch nothing more.
  const bundled = [
    'TAG OK in\r\n',
    '* 6 EXISTS\r\nTAG OK [READ-WRITE] done\r\n',
    `* 1 FETCH (UID 5 BODYSTRUCTURE ${plain})\r\n* 9 FETCH (UID 99 BODYSTRUCTURE ${plain})\r\n` +
      `* 1 FETCH (UID 5 BODYSTRUCTURE ${plain})\r\nTAG OK done\r\n`,
    `* 1 FETCH (UID 5 FLAGS () BODY[] ${literal(header('five'))})\r\nTAG OK done\r\n`,
    '* 2 FETCH (UID 6)\r\nTAG OK done\r\n',
    `* 2 FETCH (UID 6 FLAGS () BODY[] ${literal(header('six'))})\r\nTAG OK done\r\n`,
  ];
  const second = await scriptedSession('* OK ready\r\n', bundled, { AutoDownloadAttachments: false });
  succeeds(second.imap, second.imap.Connect('127.0.0.1'));
  succeeds(second.imap, second.imap.Login('u', 'p'));
  succeeds(second.imap, second.imap.SelectMailbox('INBOX'));
  const both = new quorvan.MessageSet();
  both.InsertId(5);
  both.InsertId(6);
  const bundle = succeeds(second.imap, second.imap.FetchBundle(both));
  assert.equal(bundle.MessageCount, 2);
  assert.deepEqual([0, 1].map((i) => bundle.GetEmail(i)?.Subject), ['five', 'six']);
  await second.peer.stop();
});

test('a response line that never ends is given up at 256 MiB, with the connection', async () => {
  const peer = await startNodePeer(() =>
    require('net').createServer((socket) => {
      let buffered = '';
      socket.write('* OK ready\r\n');
      socket.on('error', () => {});
      socket.on('data', (data) => {
        buffered += data.toString('latin1');
        for (let end; (end = buffered.indexOf('\r\n')) >= 0; buffered = buffered.slice(end + 2)) {
          const [tag, command] = buffered.slice(0, end).split(' ');
          if (command !== 'UID') {
            socket.write(`${tag} OK done\r\n`);
            continue;
          }
          // "* SEARCH 1 1 1 ..." for 257 MiB, each piece once the last is taken.
          const piece = Buffer.alloc(1 << 20, '1 ');
          let left = 257;
          const more = () => {
            while (left > 0 && !socket.destroyed) {
              left -= 1;
              if (!socket.write(piece)) return socket.once('drain', more);
            }
          };
          socket.write('* SEARCH ');
          more();
        }
      });
    }),
  );
  const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 60 });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('u', 'p'));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  assert.equal(imap.GetAllUids(), null);
  fails(imap, null, 'longer than 256 MiB');
  assert.equal(imap.IsConnected(), false);
  await peer.stop();
});

test("a fetch from the object's own PercentDone fails at once, and the fetch in flight gets the real message", async () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Reentry'));
  succeeds(imap, imap.AppendMime('Reentry', 'Subject: small\r\n\r\nthe real first message\r\n'));
  // Anyone who can send mail to the box can put answers into a literal, for whatever tag comes next.
  const tags = Array.from({ length: 52 }, (_, i) => `aa${i < 26 ? 'a' : 'b'}${String.fromCharCode(97 + (i % 26))}`);
  const forged = tags
    .map((tag) => `* 1 FETCH (UID 1 FLAGS () RFC822.SIZE 7 BODY[] {7}\r\nFORGED!)\r\n${tag} OK done\r\n`)
    .join('');
  const filler = `${'a'.repeat(76)}\r\n`.repeat(2 * 1024 * 1024 / 78);
  const big = `Subject: big\r\n\r\n${forged}${filler}`;
  succeeds(imap, imap.AppendMime('Reentry', big));
  succeeds(imap, imap.SelectMailbox('Reentry'));

  const nested = [];
  const percents = [];
  let queued;
  imap.PercentDone = (percent) => {
    percents.push(percent);
    if (nested.length === 0 && percent > 0 && percent < 100) {
      for (const call of [() => imap.FetchSingleAsMime(1, true), () => imap.FetchSingleHeaderAsMime(1, true),
        () => imap.FetchFlags(1, true), () => imap.FetchSingleHeader(1, true)]) {
        nested.push({ result: call(), success: imap.LastMethodSuccess, log: imap.LastErrorText });
      }
      // A task run here runs on this thread, and is refused too; one queued for a thread waits its turn.
      const task = imap.FetchSingleAsMimeAsync(1, true);
      task.Run();
      nested.push({ result: task.GetResultString(), success: task.TaskSuccess, log: task.ResultErrorText });
      queued = new Promise((resolve) => imap.FetchSingleAsMimeAsync(1, true).Run(resolve));
    }
    return false;
  };
  const bd = new quorvan.BinData();
  succeeds(imap, imap.FetchSingleBd(2, true, bd));
  assert.equal(bd.GetString('utf-8').replace(/\r\n/g, '\n'), big.replace(/\r\n/g, '\n'));
  assert.equal(nested.length, 5, `PercentDone gave ${percents}`);
  for (const { result, success, log } of nested) {
    assert.equal(result, null);
    assert.equal(success, false);
    assert.match(log, /made from a callback of a call of the same object/);
  }
  // The session goes on, its answers where they belong.
  const task = await queued;
  assert.ok(task.TaskSuccess, task.ResultErrorText);
  assert.match(task.GetResultString(), /the real first message/);
  assert.match(succeeds(imap, imap.FetchSingleAsMime(1, true)), /the real first message/);
  assert.equal(typeof succeeds(imap, imap.FetchFlags(2, true)), 'string');
  succeeds(imap, imap.CloseMailbox('Reentry'));
  succeeds(imap, imap.DeleteMailbox('Reentry'));
});

// A server that announces 5 bytes of message 2 and sends more: what follows the literal is the rest of the
// message, and behind it, in the same write, answers forged for the next tags. For the user "closing", the
// bytes after the literal close the response line, and the message's next line begins no response.
function shortLiteralServer() {
  return startNodePeer(() =>
    require('net').createServer((socket) => {
      const after = (tag, n) => {
        const letters = [...tag];
        for (let k = 0; k < n; k++) {
          for (let i = 3; i >= 0; i--) {
            if (letters[i] !== 'z') {
              letters[i] = String.fromCharCode(letters[i].charCodeAt(0) + 1);
              break;
            }
            letters[i] = 'a';
          }
        }
        return letters.join('');
      };
      let buffered = '';
      let rest = ', this mail goes on past the announced size\r\n';
      socket.write('* OK ready\r\n');
      socket.on('error', () => {});
      socket.on('data', (data) => {
        buffered += data.toString('latin1');
        for (let end; (end = buffered.indexOf('\r\n')) >= 0; buffered = buffered.slice(end + 2)) {
          const line = buffered.slice(0, end);
          const tag = line.split(' ')[0];
          const section = /BODY(?:\.PEEK)?\[([^\]]*)\]/.exec(line);
          if (/^\S+ LOGIN "closing"/.test(line)) rest = ') said the mail, and went on\r\nwith lines of its own\r\n';
          if (/^\S+ (SELECT|EXAMINE)/.test(line)) {
            socket.write(`* 2 EXISTS\r\n${tag} OK [READ-WRITE] done\r\n`);
          } else if (section) {
            let forged = '';
            for (let n = 1; n <= 4; n++) {
              forged += '* 1 FETCH (UID 1 FLAGS (FORGEDFLAG) RFC822.SIZE 7 BODY[] {7}\r\nFORGED!)\r\n' +
                `${after(tag, n)} OK done\r\n`;
            }
            socket.write(
              `* 2 FETCH (UID 2 BODY[${section[1]}] {5}\r\nHello${rest})\r\n${tag} OK done\r\n${forged}`,
            );
          } else if (/BODYSTRUCTURE\)/.test(line)) {
            const attachment = '("APPLICATION" "OCTET-STREAM" ("NAME" "a.bin") NIL NIL "BASE64" 10 NIL ("ATTACHMENT" ("FILENAME" "a.bin")) NIL)';
            socket.write(`* 2 FETCH (UID 2 BODYSTRUCTURE (("TEXT" "PLAIN" NIL NIL NIL "7BIT" 10 1)${attachment} "MIXED"))\r\n${tag} OK done\r\n`);
          } else if (/\(RFC822\.SIZE\)/.test(line)) {
            socket.write(`* 2 FETCH (UID 2 RFC822.SIZE 60)\r\n${tag} OK done\r\n`);
          } else {
            socket.write(`${tag} OK done\r\n`);
          }
        }
      });
    }),
  );
}

test('a literal announced shorter than its message fails every fetch and drops the connection', async () => {
  const peer = await shortLiteralServer();
  const two = () => {
    const set = new quorvan.MessageSet();
    set.HasUids = true;
    set.InsertId(2);
    return set;
  };
  const task = async (imap, start) => {
    const running = start(imap);
    await runTask(running);
    return { ok: running.TaskSuccess, log: running.ResultErrorText };
  };
  const cases = [
    ['FetchSingleBd', (imap) => imap.FetchSingleBd(2, true, new quorvan.BinData())],
    ['FetchSingleBd with PercentDone', (imap) => {
      imap.PercentDone = () => false;
      return imap.FetchSingleBd(2, true, new quorvan.BinData());
    }],
    ['FetchSingleBdAsync', (imap) => task(imap, (o) => o.FetchSingleBdAsync(2, true, new quorvan.BinData()))],
    ['FetchSingleAsMime', (imap) => imap.FetchSingleAsMime(2, true)],
    ['FetchSingleAsMimeAsync', (imap) => task(imap, (o) => o.FetchSingleAsMimeAsync(2, true))],
    ['FetchSingle', (imap) => imap.FetchSingle(2, true)],
    ['FetchSingle without attachments', (imap) => {
      imap.AutoDownloadAttachments = false;
      return imap.FetchSingle(2, true);
    }],
    ['FetchSingleHeader', (imap) => imap.FetchSingleHeader(2, true)],
    ['FetchSingleHeaderAsMime', (imap) => imap.FetchSingleHeaderAsMime(2, true)],
    ['FetchSequenceHeaders', (imap) => imap.FetchSequenceHeaders(2, 1)],
    ['FetchHeaders', (imap) => imap.FetchHeaders(two())],
    ['FetchBundle', (imap) => imap.FetchBundle(two())],
    ['FetchBundleAsync', (imap) => task(imap, (o) => o.FetchBundleAsync(two()))],
    ['FetchBundleAsMime', (imap) => imap.FetchBundleAsMime(two())],
    ['FetchSequence', (imap) => imap.FetchSequence(2, 1)],
    ['FetchSequenceAsMime', (imap) => imap.FetchSequenceAsMime(2, 1)],
    ['FetchChunk', (imap) => imap.FetchChunk(2, 1, new quorvan.MessageSet(), new quorvan.MessageSet())],
  ];
  for (const [user, name, call] of ['u', 'closing'].flatMap((user) => cases.map((c) => [user, ...c]))) {
    const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login(user, 'p'));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    const result = await call(imap);
    const { ok, log } = result?.log === undefined ? { ok: imap.LastMethodSuccess, log: imap.LastErrorText } : result;
    assert.equal(ok, false, `${name} succeeded for ${user}`);
    assert.match(log, /session is out of step/, name);
    assert.equal(imap.IsConnected(), false, `${name} stayed connected for ${user}`);
    // Nothing that came behind the literal answers a later call.
    assert.equal(imap.FetchSingleAsMime(1, true), null, name);
    assert.equal(imap.FetchFlags(1, true), null, name);
    assert.equal(imap.FetchSingleHeaderAsMime(1, true), null, name);
  }
  await peer.stop();

  // The same in a response pushed during IDLE.
  const idle = await scriptedSession('* OK ready\r\n', [
    'TAG OK in\r\n',
    '* 2 EXISTS\r\nTAG OK [READ-WRITE] done\r\n',
    '+ idling\r\n* 2 FETCH (UID 2 BODY[HEADER] {5}\r\nHello, this mail goes on\r\n)\r\n* 3 EXISTS\r\n',
  ]);
  succeeds(idle.imap, idle.imap.Connect('127.0.0.1'));
  succeeds(idle.imap, idle.imap.Login('u', 'p'));
  succeeds(idle.imap, idle.imap.SelectMailbox('INBOX'));
  succeeds(idle.imap, idle.imap.IdleStart());
  let pushed = '';
  for (let check = 0; check < 20 && pushed !== null; check++) pushed = idle.imap.IdleCheck(1000);
  assert.equal(pushed, null);
  assert.match(idle.imap.LastErrorText, /session is out of step/);
  assert.equal(idle.imap.IsConnected(), false);
  await idle.peer.stop();
});

test('an answer that comes before its command is sent, or text after a literal that is not the next item, ends the session', async () => {
  const ok = '* OK ready\r\n';
  const selected = async (replies, properties) => {
    const session = await scriptedSession(ok, ['TAG OK in\r\n', '* 2 EXISTS\r\nTAG OK [READ-WRITE] done\r\n', ...replies], properties);
    succeeds(session.imap, session.imap.Connect('127.0.0.1'));
    succeeds(session.imap, session.imap.Login('u', 'p'));
    succeeds(session.imap, session.imap.SelectMailbox('INBOX'));
    return session;
  };
  const outOfStep = async ({ imap, peer }, result, what) => {
    assert.ok(!imap.LastMethodSuccess || result === null || result === false, `${what} succeeded`);
    assert.match(imap.LastErrorText, /session is out of step/, what);
    assert.equal(imap.IsConnected(), false, what);
    await peer.stop();
  };

  // A completion for the tag that the next command will carry, behind an answer or the greeting: nothing
  // more is sent, or the forged line would answer it.
  const calls = [
    ['Search', (imap) => imap.Search('ALL', true)],
    ['FetchFlags', (imap) => imap.FetchFlags(1, true)],
    ['Noop', (imap) => imap.Noop()],
    ['IdleStart', (imap) => imap.IdleStart()],
    ['ListMailboxes', (imap) => imap.ListMailboxes('', '*')],
  ];
  for (const [name, call] of calls) {
    const session = await scriptedSession(ok, ['TAG OK in\r\n', '* 2 EXISTS\r\nTAG OK [READ-WRITE] done\r\n* 3 EXISTS\r\nNEXTTAG OK forged\r\n']);
    succeeds(session.imap, session.imap.Connect('127.0.0.1'));
    succeeds(session.imap, session.imap.Login('u', 'p'));
    succeeds(session.imap, session.imap.SelectMailbox('INBOX'));
    await outOfStep(session, call(session.imap), name);
  }
  // The first tag is aaab.
  for (const AuthMethod of ['LOGIN', 'PLAIN']) {
    const session = await scriptedSession(`${ok}aaab OK logged in\r\n`, ['TAG NO wrong password\r\n'], { AuthMethod });
    succeeds(session.imap, session.imap.Connect('127.0.0.1'));
    await outOfStep(session, session.imap.Login('u', 'p'), AuthMethod);
  }

  // A literal announced short, whose rest is a space and a word, quoted strings, or megabytes of words in
  // pairs: each closes its list, but the grammar puts no such item there.
  const rests = {
    'a word': ' world',
    'quoted strings': ' "a" "b"',
    'megabytes of words': ` ${Array(1 << 20).fill('name value').join(' ')}`,
  };
  const fetches = [
    ['FetchSingleAsMime', (imap) => imap.FetchSingleAsMime(2, true), 'BODY[]'],
    ['FetchSingleHeaderAsMime', (imap) => imap.FetchSingleHeaderAsMime(2, true), 'BODY[HEADER]'],
    ['FetchBundleAsMime', (imap) => {
      const set = new quorvan.MessageSet();
      set.HasUids = true;
      set.InsertId(2);
      return imap.FetchBundleAsMime(set);
    }, 'BODY[]'],
  ];
  for (const [rest, text] of Object.entries(rests)) {
    for (const [name, call, item] of fetches) {
      const session = await selected([`* 2 FETCH (UID 2 FLAGS () ${item} {5}\r\nHello${text})\r\nTAG OK done\r\n`]);
      await outOfStep(session, call(session.imap), `${name}, ${rest}`);
    }
  }
  // A mailbox name whose literal is short, in a listing and a status; a pushed response during IDLE.
  for (const [name, reply, call] of [
    ['ListMailboxes', '* LIST () "/" {2}\r\nMy Folder\r\nTAG OK done\r\n', (imap) => imap.ListMailboxes('', '*')],
    ['GetMailboxStatus', '* STATUS {2}\r\nMy Folder (MESSAGES 2)\r\nTAG OK done\r\n', (imap) => imap.GetMailboxStatus('My Folder')],
    ['IdleCheck', '+ idling\r\n* 2 FETCH (UID 2 BODY[HEADER] {5}\r\nHello world)\r\n', (imap) => {
      succeeds(imap, imap.IdleStart());
      return imap.IdleCheck(30000);
    }],
  ]) {
    const session = await selected([reply]);
    await outOfStep(session, call(session.imap), name);
  }
});

test('an answer that reaches the socket after the last read, a continuation not asked for, or another tag during IDLE, ends the session', async () => {
  const session = async (replies, StartTls = false) => {
    const opening = [...(StartTls ? ['STARTTLS'] : []), 'TAG OK in\r\n', '* 2 EXISTS\r\nTAG OK [READ-WRITE] done\r\n'];
    const { imap, peer } = await scriptedSession('* OK ready\r\n', [...opening, ...replies, 'TAG OK done\r\n'],
      { StartTls, RequireSslCertVerify: false });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('u', 'p'));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    return { imap, peer };
  };
  const outOfStep = async ({ imap, peer }, result, what) => {
    assert.ok(!imap.LastMethodSuccess || result === null || result === false, `${what} succeeded`);
    assert.match(imap.LastErrorText, /session is out of step/, what);
    assert.equal(imap.IsConnected(), false, what);
    await peer.stop();
  };

  // The answer is read whole, and behind it, in a later write, comes what would answer the next command.
  const fetched = '* 2 FETCH (UID 2 BODY[] {5}\r\nHello)\r\nTAG OK done\r\n';
  const later = [
    ['a completion', ['TAG OK done\r\n', 'WAIT', 'NEXTTAG OK forged\r\n'], (imap) => imap.Noop(), (imap) => imap.Noop()],
    ['untagged data and a completion', [fetched, 'WAIT', '* 3 EXISTS\r\nNEXTTAG OK forged\r\n'],
      (imap) => imap.FetchSingleAsMime(2, true), (imap) => imap.Search('ALL', true)],
    ['a continuation', ['TAG OK done\r\n', 'WAIT', '+ more\r\n'], (imap) => imap.Noop(), (imap) => imap.ListMailboxes('', '*')],
  ];
  for (const StartTls of [false, true]) {
    for (const [what, reply, first, next] of later) {
      const opened = await session([reply], StartTls);
      succeeds(opened.imap, first(opened.imap));
      // Only once the call has returned does the rest go out, so that no read of the call can take it.
      release(opened.peer);
      await until(() => receiveQueued(opened.peer.port), 'the later write');
      await outOfStep(opened, next(opened.imap), `${what}, STARTTLS ${StartTls}`);
    }
  }

  // A continuation in the answer of a command that sends nothing more; while idling, a completion of a tag that
  // is not the IDLE's, or a second continuation. The first tag, the login's, is aaab.
  const idling = (imap) => {
    succeeds(imap, imap.IdleStart());
    return imap.IdleCheck(30000);
  };
  for (const [what, reply, call] of [
    ['NOOP', '+ go on\r\nTAG OK done\r\n', (imap) => imap.Noop()],
    ['SEARCH', '* SEARCH 1\r\n+ go on\r\nTAG OK done\r\n', (imap) => imap.Search('ALL', true)],
    ['IDLE, the next tag', '+ idling\r\nNEXTTAG OK forged\r\n', idling],
    ['IDLE, an earlier tag', '+ idling\r\n* 3 EXISTS\r\naaab OK again\r\n', idling],
    ['IDLE, a second continuation', '+ idling\r\n+ again\r\n', idling],
  ]) {
    const opened = await session([reply]);
    await outOfStep(opened, call(opened.imap), what);
  }
});

test('literals of the right size hold to the grammar wherever they stand, alone or fetched in batches', () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Framed'));
  // Raw 8-bit words make Dovecot send the subject and the file name as literals inside the envelope and the
  // body structure; the bodies hold lines that look like responses.
  const message = (i) =>
    `Subject: gr\u00fc\u00dfe ${i}\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n` +
    `--b\r\nContent-Type: text/plain\r\n\r\n) (\r\n* ${i} FETCH (UID ${i} FLAGS (\\Deleted))\r\naaab OK done\r\n` +
    `${'z'.repeat(i * 1000)}\r\n--b\r\nContent-Type: application/octet-stream; name="d\u00e4t ${i}.bin"\r\n` +
    `Content-Disposition: attachment; filename="d\u00e4t ${i}.bin"\r\n\r\nbytes ${i}\r\n--b--\r\n`;
  const count = 6;
  for (let i = 1; i <= count; i++) {
    imaplib("m.append('Framed', None, None, data['mime'].encode('utf-8'))\nprint('null')", { mime: message(i) });
  }
  succeeds(imap, imap.SelectMailbox('Framed'));
  const all = succeeds(imap, imap.GetAllUids());
  assert.equal(all.Count, count);

  const headers = succeeds(imap, imap.FetchHeaders(all));
  assert.equal(headers.MessageCount, count);
  assert.equal(headers.GetEmail(2).GetHeaderField('qvx-imap-numAttach'), '1');
  assert.match(imap.SessionLog, /BODYSTRUCTURE .*\{\d+\}/, 'no literal in the body structure');
  assert.equal(succeeds(imap, imap.FetchSequenceHeaders(1, count)).MessageCount, count);
  imap.PercentDone = () => false;
  const bundle = succeeds(imap, imap.FetchBundle(all));
  assert.equal(bundle.MessageCount, count);
  for (let i = 0; i < count; i++) assert.match(bundle.GetEmail(i).GetPlainTextBody(), new RegExp(`z{${(i + 1) * 1000}}`));
  assert.equal(succeeds(imap, imap.FetchSequence(1, count)).MessageCount, count);
  imap.AutoDownloadAttachments = false;
  const texts = succeeds(imap, imap.FetchBundleAsMime(all));
  assert.equal(texts.Count, count);
  assert.doesNotMatch(texts.GetString(0), /bytes 1/);
  const bd = new quorvan.BinData();
  succeeds(imap, imap.FetchSingleBd(all.GetId(3), true, bd));
  assert.match(bd.GetString('utf-8'), /\* 4 FETCH \(UID 4 FLAGS \(\\Deleted\)\)\r\naaab OK done/);
  assert.doesNotMatch(succeeds(imap, imap.FetchFlags(all.GetId(3), true)), /Deleted/);
  assert.ok(imap.IsConnected());
  succeeds(imap, imap.CloseMailbox('Framed'));
  succeeds(imap, imap.DeleteMailbox('Framed'));
});

test('a bundle by UIDs of which one was expunged comes whole and succeeds, with or without its attachments', () => {
  const imap = connected();
  const box = `gone${process.pid}`;
  succeeds(imap, imap.CreateMailbox(box));
  for (const subject of ['a', 'b', 'c']) succeeds(imap, imap.AppendMime(box, `Subject: ${subject}\r\n\r\n${subject}\r\n`));
  succeeds(imap, imap.SelectMailbox(box));
  succeeds(imap, imap.SetFlag(2, false, 'Deleted', 1));
  succeeds(imap, imap.Expunge());
  const set = Object.assign(new quorvan.MessageSet(), { HasUids: true });
  for (const uid of [1, 2, 3]) set.InsertId(uid);
  for (const AutoDownloadAttachments of [true, false]) {
    imap.AutoDownloadAttachments = AutoDownloadAttachments;
    assert.equal(succeeds(imap, imap.FetchBundle(set)).MessageCount, 2, `${AutoDownloadAttachments}`);
    assert.equal(succeeds(imap, imap.FetchBundleAsMime(set)).Count, 2, `${AutoDownloadAttachments}`);
  }
  imap.Disconnect();
});

// A set that names a message past the last: Dovecot refuses a sequence number that names none (BAD) and passes
// over such a UID. A bundle gives what it read, and fails when a number was not read, whether it fetched the
// structures first or not; a range asks only up to the last message.
test('a set with a number past the last message gives what came, and the same outcome with or without attachments', () => {
  const imap = connected();
  const box = `past${process.pid}`;
  succeeds(imap, imap.CreateMailbox(box));
  for (const subject of ['a', 'b']) succeeds(imap, imap.AppendMime(box, `Subject: ${subject}\r\n\r\n${subject}\r\n`));
  succeeds(imap, imap.SelectMailbox(box));
  const set = (HasUids) => {
    const made = Object.assign(new quorvan.MessageSet(), { HasUids });
    for (const n of [1, 2, 9]) made.InsertId(n);
    return made;
  };
  const members = [
    ['FetchBundle', (s) => imap.FetchBundle(s)?.MessageCount],
    ['FetchBundleAsMime', (s) => imap.FetchBundleAsMime(s)?.Count],
    // One command for the set, which the server refuses as a whole.
    ['FetchHeaders', (s) => imap.FetchHeaders(s)?.MessageCount, 0],
    ['FetchSequence', () => imap.FetchSequence(1, 9)?.MessageCount, 2, true],
    ['FetchSequenceHeaders', () => imap.FetchSequenceHeaders(1, 9)?.MessageCount, 2, true],
  ];
  const wrong = [];
  for (const AutoDownloadAttachments of [true, false]) {
    imap.AutoDownloadAttachments = AutoDownloadAttachments;
    for (const [name, call, bySequence = 2, rangeOk = false] of members) {
      for (const HasUids of [false, true]) {
        const want = HasUids ? [2, true] : [bySequence, rangeOk];
        const got = [call(set(HasUids)), imap.LastMethodSuccess];
        if (JSON.stringify(got) !== JSON.stringify(want) || !imap.IsConnected())
          wrong.push(`${name}, ${HasUids ? 'UIDs' : 'sequence numbers'}, ${AutoDownloadAttachments}: ${JSON.stringify(got)}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
  succeeds(imap, imap.CloseMailbox(box));
  succeeds(imap, imap.DeleteMailbox(box));
  imap.Disconnect();
});

// A message that another session expunged, before this one has heard of it: Dovecot passes over its UID, or
// sends NIL for its content, saying OK. Asked for by UID it is gone and left out; asked for by sequence number
// it was not read, and the bundle fails with the others. A member that reads one section of it (its header,
// an attachment) fails, and what the caller gave keeps what it held: no file is written over. The attachment
// of message 3, which has no bytes, is read as empty with success, as its header is read as it stands.
test('a message that another session expunged is left out of a bundle by UIDs, and fails one by sequence numbers and every member that reads one of its sections', async () => {
  const members = [
    ['FetchBundle', true, (imap, set) => imap.FetchBundle(set)?.MessageCount],
    ['FetchBundleAsMime', true, (imap, set) => imap.FetchBundleAsMime(set)?.Count],
    ['FetchHeaders', true, (imap, set) => imap.FetchHeaders(set)?.MessageCount],
    ['FetchSequence', false, (imap) => imap.FetchSequence(1, 3)?.MessageCount],
    ['FetchChunk', false, (imap) => imap.FetchChunk(1, 3, new quorvan.MessageSet(), new quorvan.MessageSet())?.MessageCount],
    // Its strings stop at the first message that does not come.
    ['FetchSequenceAsMime', false, (imap) => imap.FetchSequenceAsMime(1, 3)?.Count, 1],
    ['FetchSequenceHeaders', false, (imap) => imap.FetchSequenceHeaders(1, 3)?.MessageCount],
  ];
  const wrong = [];
  for (const AutoDownloadAttachments of [true, false]) {
    for (const [name, takesSet, call, short = 2] of members) {
      for (const hasUids of takesSet ? [true, false] : [false]) {
        const imap = connected({ AutoDownloadAttachments });
        const box = `away${process.pid}${wrong.length}${Math.random().toString(36).slice(2, 8)}`;
        succeeds(imap, imap.CreateMailbox(box));
        for (const subject of ['a', 'b', 'c']) succeeds(imap, imap.AppendMime(box, `Subject: ${subject}\r\n\r\n${subject}\r\n`));
        succeeds(imap, imap.SelectMailbox(box));
        imaplib("m.select(data['box'])\nm.store('2', '+FLAGS', '\\\\Deleted')\nm.expunge()\nm.logout()\nprint('null')", { box });
        const set = Object.assign(new quorvan.MessageSet(), { HasUids: hasUids });
        for (const n of [1, 2, 3]) set.InsertId(n);
        const got = call(imap, set);
        if (got !== short || imap.LastMethodSuccess !== hasUids || !imap.IsConnected())
          wrong.push(`${name}${takesSet ? (hasUids ? ' by UIDs' : ' by sequence numbers') : ''}, ${AutoDownloadAttachments}: ${JSON.stringify({ got, success: imap.LastMethodSuccess })}`);
        succeeds(imap, imap.CloseMailbox(box));
        succeeds(imap, imap.DeleteMailbox(box));
        imap.Disconnect();
      }
    }
  }

  const mime = (n, attached) =>
    `Subject: m${n}\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\ntext ${n}\r\n` +
    `--b\r\nContent-Type: application/octet-stream; name="a.bin"\r\nContent-Disposition: attachment; filename="a.bin"\r\n` +
    `Content-Transfer-Encoding: base64\r\n\r\n${attached}--b--\r\n`;
  const header3 = mime(3, '').split('\r\n\r\n')[0] + '\r\n\r\n';
  const kept = 'what was there';
  // Each call gives what it shows, whether it succeeded, and its log.
  const sync = (call) => (imap, ...args) => [call(imap, ...args), imap.LastMethodSuccess, imap.LastErrorText];
  const task = (start, result) => async (imap, ...args) => {
    const running = start(imap, ...args);
    await runTask(running);
    return [result(running), running.TaskSuccess, running.ResultErrorText];
  };
  // The attachment saved over a file that holds `kept`, and what the file holds then.
  const saved = (save) => (imap, n, email) => {
    const file = tempFolder().write('a.bin', kept);
    save(imap, email, file);
    return fs.readFileSync(file, 'latin1');
  };
  // Each member, what it shows of message 2 (gone) and of message 3.
  const sections = [
    ['FetchSingleHeaderAsMime by UID', sync((imap, n) => imap.FetchSingleHeaderAsMime(n, true)), null, header3],
    ['FetchSingleHeaderAsMime by sequence number', sync((imap, n) => imap.FetchSingleHeaderAsMime(n, false)), null, header3],
    ['FetchSingleHeaderAsMimeAsync', task((imap, n) => imap.FetchSingleHeaderAsMimeAsync(n, true), (t) => t.GetResultString()), null, header3],
    ['FetchAttachment', sync(saved((imap, email, file) => imap.FetchAttachment(email, 0, file))), kept, ''],
    ['FetchAttachmentAsync', async (imap, n, email) => {
      const file = tempFolder().write('a.bin', kept);
      const running = imap.FetchAttachmentAsync(email, 0, file);
      await runTask(running);
      return [fs.readFileSync(file, 'latin1'), running.TaskSuccess, running.ResultErrorText];
    }, kept, ''],
    ['FetchAttachmentBytes', sync((imap, n, email) => Buffer.from(imap.FetchAttachmentBytes(email, 0)).toString('latin1')), '', ''],
    ['FetchAttachmentBytesAsync', task((imap, n, email) => imap.FetchAttachmentBytesAsync(email, 0), (t) => Buffer.from(t.GetResultBytes()).toString('latin1')), '', ''],
    ['FetchAttachmentBd', sync((imap, n, email) => {
      const bd = new quorvan.BinData();
      bd.AppendString(kept, 'utf-8');
      imap.FetchAttachmentBd(email, 0, bd);
      return bd.GetString('utf-8');
    }), kept, ''],
    ['FetchAttachmentBdAsync', async (imap, n, email) => {
      const bd = new quorvan.BinData();
      bd.AppendString(kept, 'utf-8');
      const running = imap.FetchAttachmentBdAsync(email, 0, bd);
      await runTask(running);
      return [bd.GetString('utf-8'), running.TaskSuccess, running.ResultErrorText];
    }, kept, ''],
    ['FetchAttachmentString', sync((imap, n, email) => imap.FetchAttachmentString(email, 0, 'utf-8')), null, ''],
    ['FetchAttachmentStringAsync', task((imap, n, email) => imap.FetchAttachmentStringAsync(email, 0, 'utf-8'), (t) => t.GetResultString()), null, ''],
    ['FetchAttachmentSb', sync((imap, n, email) => {
      const sb = new quorvan.StringBuilder();
      sb.Append(kept);
      imap.FetchAttachmentSb(email, 0, 'utf-8', sb);
      return sb.GetAsString();
    }), kept, ''],
    ['FetchAttachmentSbAsync', async (imap, n, email) => {
      const sb = new quorvan.StringBuilder();
      sb.Append(kept);
      const running = imap.FetchAttachmentSbAsync(email, 0, 'utf-8', sb);
      await runTask(running);
      return [sb.GetAsString(), running.TaskSuccess, running.ResultErrorText];
    }, kept, ''],
  ];
  for (const [name, call, gone, third] of sections) {
    const imap = connected();
    const box = `part${process.pid}${wrong.length}${Math.random().toString(36).slice(2, 8)}`;
    succeeds(imap, imap.CreateMailbox(box));
    for (const n of [1, 2]) succeeds(imap, imap.AppendMime(box, mime(n, 'YWJj\r\n')));
    succeeds(imap, imap.AppendMime(box, mime(3, '')));
    succeeds(imap, imap.SelectMailbox(box));
    const emails = { 2: succeeds(imap, imap.FetchSingleHeader(2, true)), 3: succeeds(imap, imap.FetchSingleHeader(3, true)) };
    imaplib("m.select(data['box'])\nm.store('2', '+FLAGS', '\\\\Deleted')\nm.expunge()\nm.logout()\nprint('null')", { box });
    for (const [n, want, success] of [[2, gone, false], [3, third, true]]) {
      const [got, ok, log] = await call(imap, n, emails[n]);
      if (got !== want || ok !== success || !imap.IsConnected() || (!success && !/as NIL/.test(log)))
        wrong.push(`${name}, message ${n}: ${JSON.stringify({ got, success: ok, connected: imap.IsConnected() })}`);
    }
    succeeds(imap, imap.CloseMailbox(box));
    succeeds(imap, imap.DeleteMailbox(box));
    imap.Disconnect();
  }
  assert.deepEqual(wrong, []);
});

test('an append to another mailbox leaves the UIDVALIDITY of the selected one', () => {
  const imap = connected();
  const box = `valid${process.pid}`;
  succeeds(imap, imap.CreateMailbox(box));
  succeeds(imap, imap.SelectMailbox(box));
  const validity = imap.UidValidity;
  assert.ok(validity > 0);
  succeeds(imap, imap.AppendMime('INBOX', 'Subject: elsewhere\r\n\r\nx\r\n'));
  assert.ok(imap.AppendUid > 0);
  assert.equal(imap.UidValidity, validity);
  succeeds(imap, imap.AppendMime(box, 'Subject: here\r\n\r\nx\r\n'));
  assert.equal(imap.UidValidity, validity);
  imap.Disconnect();
});

// With QRESYNC or CONDSTORE enabled, Dovecot tells of flags that another session changed in a FETCH response
// of that message beside the answer to any command: an update of a message that was not asked for fails no
// fetch, with or without automatic attachments.
test('a flags update of another message, sent amid a fetch, fails no fetch member', () => {
  const box = 'Updated';
  const setup = connected();
  succeeds(setup, setup.CreateMailbox(box));
  for (const n of [1, 2, 3]) succeeds(setup, setup.AppendMime(box, `Subject: m${n}\r\n\r\nbody ${n}\r\n`));
  const other = connected();
  succeeds(other, other.SelectMailbox(box));
  const uids = succeeds(other, other.Search('ALL', true));
  const firstUid = () => {
    const set = Object.assign(new quorvan.MessageSet(), { HasUids: true });
    set.InsertId(uids.GetId(0));
    return set;
  };
  const members = {
    FetchSingleHeader: (imap) => imap.FetchSingleHeader(uids.GetId(0), true)?.Subject,
    FetchHeaders: (imap) => imap.FetchHeaders(firstUid())?.GetEmail(0).Subject,
    FetchSequenceHeaders: (imap) => imap.FetchSequenceHeaders(1, 1)?.GetEmail(0).Subject,
    FetchSingle: (imap) => imap.FetchSingle(uids.GetId(0), true)?.Subject,
    FetchBundle: (imap) => imap.FetchBundle(firstUid())?.GetEmail(0).Subject,
    FetchSequence: (imap) => imap.FetchSequence(1, 1)?.GetEmail(0).Subject,
    FetchChunk: (imap) => imap.FetchChunk(1, 1, new quorvan.MessageSet(), new quorvan.MessageSet())?.GetEmail(0).Subject,
  };
  const wrong = [];
  let flips = 0;
  for (const extension of ['QRESYNC', 'CONDSTORE']) {
    for (const AutoDownloadAttachments of [true, false]) {
      const imap = connected({ AutoDownloadAttachments });
      assert.match(succeeds(imap, imap.SendRawCommand(`ENABLE ${extension}`)), /ENABLED/);
      succeeds(imap, imap.SelectMailbox(box));
      for (const [member, call] of Object.entries(members)) {
        // Message 3 is flagged and unflagged in turn by the other session before each call.
        succeeds(other, other.SetFlag(uids.GetId(2), true, 'Flagged', flips++ % 2 ? 0 : 1));
        imap.ClearSessionLog();
        const got = call(imap);
        const updated = /\* 3 FETCH \(.*FLAGS/.test(imap.SessionLog);
        if (got !== 'm1' || !imap.LastMethodSuccess || !imap.IsConnected() || !updated)
          wrong.push(`${extension} ${AutoDownloadAttachments} ${member}: ${JSON.stringify({ got, success: imap.LastMethodSuccess, updated })}`);
      }
      imap.Disconnect();
    }
  }
  assert.deepEqual(wrong, []);
  other.Disconnect();
  succeeds(setup, setup.DeleteMailbox(box));
  setup.Disconnect();
});

test('a PREAUTH greeting in the clear fails Connect where StartTls asks for TLS before authentication', async () => {
  // Each row: the connection's properties, whether Connect succeeds and the session is logged in, and
  // whether a selection then goes. The server accepts STARTTLS where the row sends it.
  const selected = '* 3 EXISTS\r\nTAG OK [READ-WRITE] done\r\n';
  const rows = [
    ['StartTls', { StartTls: true }, ['STARTTLS', selected], [false, false, false]],
    ['no TLS asked', {}, [selected], [true, true, true]],
    ['implicit TLS', { Ssl: true }, [selected], [true, true, true]],
  ];
  const wrong = [];
  for (const [what, properties, replies, expected] of rows) {
    const { imap, peer } = await scriptedSession('* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n', replies,
      { RequireSslCertVerify: false, ...properties });
    try {
      const got = [imap.Connect('127.0.0.1'), imap.IsLoggedIn()];
      const log = imap.LastErrorText;
      got.push(imap.SelectMailbox('INBOX'));
      if (JSON.stringify(got) !== JSON.stringify(expected)) wrong.push(`${what}: ${JSON.stringify(got)}`);
      // Refused before anything was sent, with a line that says why, and closed.
      if (!expected[0] && (imap.IsConnected() || imap.LastCommand !== '' || !/PREAUTH in the clear/.test(log)))
        wrong.push(`${what}: ${JSON.stringify({ connected: imap.IsConnected(), command: imap.LastCommand, log })}`);
    } finally {
      imap.Disconnect();
      await peer.stop();
    }
  }
  assert.deepEqual(wrong, []);
});

test('the capabilities that the server named before STARTTLS do not count after the handshake', async () => {
  // UIDs 1 to 3 copied, the copy answered OK with no COPYUID code: where UIDPLUS counts, that fails the copy.
  // Each row: STARTTLS or not, the login's completion, the copy's result.
  const rows = [
    ['STARTTLS, the login names nothing', true, 'TAG OK in\r\n', true],
    ['STARTTLS, the login names UIDPLUS', true, 'TAG OK [CAPABILITY IMAP4rev1 UIDPLUS] in\r\n', false],
    ['no STARTTLS, the login names nothing', false, 'TAG OK in\r\n', false],
  ];
  const wrong = [];
  for (const [what, StartTls, login, expected] of rows) {
    const replies = [...(StartTls ? ['STARTTLS'] : []), login, '* 3 EXISTS\r\nTAG OK [READ-WRITE] done\r\n', 'TAG OK copied\r\n'];
    const { imap, peer } = await scriptedSession('* OK [CAPABILITY IMAP4rev1 STARTTLS UIDPLUS] ready\r\n', replies,
      { StartTls, RequireSslCertVerify: false });
    try {
      succeeds(imap, imap.Connect('127.0.0.1'));
      succeeds(imap, imap.Login('u', 'p'));
      succeeds(imap, imap.SelectMailbox('INBOX'));
      const uids = Object.assign(new quorvan.MessageSet(), { HasUids: true });
      assert.equal(uids.FromCompactString('1:3'), true);
      const result = imap.CopyMultiple(uids, 'Dest');
      if (result !== expected) wrong.push(`${what}: ${result}`);
    } finally {
      imap.Disconnect();
      await peer.stop();
    }
  }
  assert.deepEqual(wrong, []);
});
