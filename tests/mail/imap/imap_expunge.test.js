'use strict';

// EXPUNGE responses inside the answers of other commands: the messages they renumber, and the message count
// of the mailbox that they lower.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, succeeds } = require('../../support');
const { startDovecot, users } = require('../../support/dovecot');
const { done, forgingServer } = require('../../support/imap_answers');

const header = (n) => `Subject: m${n}\r\n\r\n`;
// Message `uid` at sequence number `n`: with its header, its whole body, or only an update of its flags.
const described = (n, uid) =>
  `* ${n} FETCH (UID ${uid} FLAGS () RFC822.SIZE 40 BODYSTRUCTURE ("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "7BIT" 4 1 NIL NIL NIL NIL) BODY[HEADER] {${header(uid).length}}\r\n${header(uid)})\r\n`;
const whole = (n, uid) =>
  `* ${n} FETCH (UID ${uid} FLAGS () INTERNALDATE "01-Jan-2026 00:00:00 +0000" BODY[] {${header(uid).length + 3}}\r\n${header(uid)}b\r\n)\r\n`;
const update = (n, uid) => `* ${n} FETCH (UID ${uid} FLAGS (\\Flagged) MODSEQ (99))\r\n`;
const expunge = (n) => `* ${n} EXPUNGE\r\n`;
const set = (hasUids, ...ids) => {
  const s = Object.assign(new quorvan.MessageSet(), { HasUids: hasUids });
  for (const id of ids) s.InsertId(id);
  return s;
};
const subjects = (bundle) =>
  bundle && Array.from({ length: bundle.MessageCount }, (_, i) => bundle.GetEmail(i).Subject).join(',');

// Each row: the member, the command that gets the answer, the answer, the call and what it gives, and whether
// it succeeds. The mailbox holds 4 messages; the UID of the message at 3 is 5 and that at 4 is 6. After
// "* 1 EXPUNGE" the message the command named 4 is numbered 3: by UID, what came of UID 6 is its own whatever
// number it comes at; by sequence numbers, a response numbered 3 after it is of the message named 4.
const headers = /BODY(\.PEEK)?\[HEADER\]/.source;
const rows = [
  ['FetchHeaders by UIDs, an update after the expunge', headers, described(3, 5) + expunge(1) + update(3, 6),
    (imap) => subjects(imap.FetchHeaders(set(true, 5, 6))), 'm5', false],
  ['FetchHeaders by UIDs, both described', headers, described(3, 5) + expunge(1) + described(3, 6),
    (imap) => subjects(imap.FetchHeaders(set(true, 5, 6))), 'm5,m6', true],
  ['FetchHeaders by sequence numbers', headers, described(3, 5) + expunge(1) + described(3, 6),
    (imap) => subjects(imap.FetchHeaders(set(false, 3, 4))), 'm5,m6', true],
  ['FetchSequenceHeaders', headers, described(3, 5) + expunge(1) + described(3, 6),
    (imap) => subjects(imap.FetchSequenceHeaders(3, 2)), 'm5,m6', true],
  ['FetchSequenceHeaders, the described message expunged', headers, described(3, 5) + expunge(3) + described(3, 6),
    (imap) => subjects(imap.FetchSequenceHeaders(3, 2)), 'm5,m6', true],
  ['FetchSequenceHeaders, an update after the expunge', headers, described(3, 5) + expunge(1) + update(3, 6),
    (imap) => subjects(imap.FetchSequenceHeaders(3, 2)), 'm5', false],
  ['FetchSingleHeader', headers, expunge(1) + described(3, 6),
    (imap) => imap.FetchSingleHeader(4, false)?.Subject, 'm6', true],
  // Numbered 4 after the expunge, the response is of the message the command knew as 5.
  ['FetchSingleHeader, the next message', headers, expunge(1) + described(4, 7),
    (imap) => imap.FetchSingleHeader(4, false)?.Subject, 'undefined', false],
  ['FetchSingle', /BODY\[\]/.source, expunge(1) + whole(3, 6),
    (imap) => imap.FetchSingle(4, false)?.Subject, 'm6', true],
  ['FetchSingleAsMime', /BODY\[\]/.source, expunge(1) + whole(3, 6),
    (imap) => imap.FetchSingleAsMime(4, false)?.split('\r\n')[0], 'Subject: m6', true],
  ['FetchSingleHeaderAsMime', headers, expunge(1) + described(3, 6),
    (imap) => imap.FetchSingleHeaderAsMime(4, false)?.split('\r\n')[0], 'Subject: m6', true],
  ['FetchFlags', /FETCH 4 \(UID FLAGS\)/.source, expunge(1) + '* 3 FETCH (UID 6 FLAGS (\\Seen))\r\n',
    (imap) => imap.FetchFlags(4, false), '\\Seen', true],
  ['FetchSequence', /BODY\[\]/.source, expunge(1) + whole(3, 6),
    (imap) => subjects(imap.FetchSequence(4, 1)), 'm6', true],
];

test('a FETCH answer names each message as the command did, whatever EXPUNGE responses come inside it', async () => {
  const peer = await forgingServer(rows.map(([, trigger, reply]) => ({ trigger, parts: [reply, done], exists: 4 })));
  const wrong = [];
  try {
    for (const [i, [member, , , call, expected, success]] of rows.entries()) {
      const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 });
      succeeds(imap, imap.Connect('127.0.0.1'));
      succeeds(imap, imap.Login(`row${i}`, 'p'));
      succeeds(imap, imap.SelectMailbox('INBOX'));
      const got = String(call(imap));
      if (got !== expected || imap.LastMethodSuccess !== success)
        wrong.push(`${member}: ${JSON.stringify({ got, success: imap.LastMethodSuccess })}`);
      imap.Disconnect();
    }
  } finally {
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

test('each EXPUNGE lowers NumMessages and each EXISTS sets it, in the answer of any command', async () => {
  // The mailbox holds 4 messages when it is selected.
  const counts = [
    ['Noop', /NOOP/.source, expunge(2) + expunge(1) + done, (imap) => imap.Noop(), 2],
    ['Noop, an EXISTS after', /NOOP/.source, expunge(2) + '* 7 EXISTS\r\n' + done, (imap) => imap.Noop(), 7],
    ['Noop, more than the mailbox holds', /NOOP/.source, expunge(1).repeat(5) + done, (imap) => imap.Noop(), 0],
    ['FetchFlags', /FETCH 1 \(UID FLAGS\)/.source, '* 1 FETCH (UID 1 FLAGS ())\r\n' + expunge(3) + done,
      (imap) => imap.FetchFlags(1, false), 3],
    ['FetchHeaders by UIDs', headers, described(1, 1) + expunge(4) + done,
      (imap) => imap.FetchHeaders(set(true, 1)), 3],
    ['SetFlag', /STORE/.source, expunge(3) + done, (imap) => imap.SetFlag(1, false, '\\Seen', 1), 3],
    ['Search', /SEARCH/.source, '* SEARCH 1 2\r\n' + expunge(4) + done, (imap) => imap.Search('ALL', true), 3],
    ['Expunge', /EXPUNGE/.source, expunge(4) + expunge(3) + done, (imap) => imap.Expunge(), 2],
    ['IdleCheck', /IDLE/.source, '+ idling\r\n' + expunge(4) + expunge(1),
      (imap) => imap.IdleStart() && imap.IdleCheck(2000), 2],
  ];
  const peer = await forgingServer(counts.map(([, trigger, reply]) => ({ trigger, parts: [reply], exists: 4 })));
  const wrong = [];
  try {
    for (const [i, [member, , , call, expected]] of counts.entries()) {
      const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 });
      succeeds(imap, imap.Connect('127.0.0.1'));
      succeeds(imap, imap.Login(`row${i}`, 'p'));
      succeeds(imap, imap.SelectMailbox('INBOX'));
      assert.equal(imap.NumMessages, 4);
      const got = call(imap);
      if (got === null || got === false || imap.NumMessages !== expected)
        wrong.push(`${member}: ${JSON.stringify({ got: String(got), numMessages: imap.NumMessages })}`);
      imap.Disconnect();
    }
  } finally {
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

test("another session's expunge, seen by Dovecot's answers to this one", async () => {
  const server = await startDovecot();
  const connect = () => {
    const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    return imap;
  };
  const reader = connect();
  const expunger = connect();
  try {
    succeeds(reader, reader.CreateMailbox('Gone'));
    for (const n of [1, 2, 3, 4])
      succeeds(reader, reader.AppendMimeWithFlags('Gone', `Subject: m${n}\r\n\r\nbody ${n}\r\n`, false, false, false, false));
    succeeds(reader, reader.SelectMailbox('Gone'));
    assert.equal(reader.NumMessages, 4);
    const uids = succeeds(reader, reader.Search('ALL', true));
    succeeds(expunger, expunger.SelectMailbox('Gone'));
    // The other session removes the first message; a fetch by UID here is answered with its EXPUNGE.
    succeeds(expunger, expunger.SetFlag(1, false, '\\Deleted', 1));
    succeeds(expunger, expunger.Expunge());
    const last = set(true, uids.GetId(2), uids.GetId(3));
    assert.equal(subjects(succeeds(reader, reader.FetchHeaders(last))), 'm3,m4');
    assert.equal(reader.NumMessages, 3);
    // Two more go while this session waits in a NOOP; its sequence numbers are the server's again.
    succeeds(expunger, expunger.SetFlag(1, false, '\\Deleted', 1));
    succeeds(expunger, expunger.SetFlag(2, false, '\\Deleted', 1));
    succeeds(expunger, expunger.Expunge());
    succeeds(reader, reader.Noop());
    assert.equal(reader.NumMessages, 1);
    assert.equal(subjects(succeeds(reader, reader.FetchSequenceHeaders(1, 5))), 'm4');
    assert.equal(succeeds(reader, reader.FetchSingleHeader(1, false)).Subject, 'm4');
    // A message that arrives is counted as the EXISTS says.
    succeeds(expunger, expunger.AppendMimeWithFlags('Gone', 'Subject: m5\r\n\r\nbody 5\r\n', false, false, false, false));
    succeeds(reader, reader.Noop());
    assert.equal(reader.NumMessages, 2);
  } finally {
    reader.Disconnect();
    expunger.Disconnect();
    await server.stop();
  }
});
