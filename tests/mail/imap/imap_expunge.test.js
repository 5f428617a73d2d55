'use strict';

// EXPUNGE responses inside the answers of other commands: the messages they renumber, and the message count
// of the mailbox that they lower.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, startNodePeer, succeeds } = require('../../support');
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
  const peer = forgingServer(rows.map(([, trigger, reply]) => ({ trigger, parts: [reply, done], exists: 4 })));
  const wrong = await wrongRows(peer, rows.map(([what, , , call, expected, success]) => ({ what, call, expected, success })));
  assert.deepEqual(wrong, []);
});

test('each EXPUNGE lowers NumMessages and each EXISTS sets it, in the answer of any command', async () => {
  // The mailbox holds 4 messages when it is selected.
  const counts = [
    ['Noop', /NOOP/.source, expunge(2) + expunge(1) + done, (imap) => imap.Noop(), 2],
    ['Noop, an EXISTS after', /NOOP/.source, expunge(2) + '* 7 EXISTS\r\n' + done, (imap) => imap.Noop(), 7],
    ['Noop, more than the mailbox holds', /NOOP/.source, expunge(1).repeat(5) + done, (imap) => imap.Noop(), 0],
    ['Noop, an EXPUNGE past the last message', /NOOP/.source, expunge(9) + done, (imap) => imap.Noop(), 4],
    ['Noop, VANISHED', /NOOP/.source, '* VANISHED 1:2\r\n' + done, (imap) => imap.Noop(), 2],
    ['Noop, VANISHED of more than the mailbox holds', /NOOP/.source, '* VANISHED 1:4000000000\r\n' + done,
      (imap) => imap.Noop(), 0],
    ['Noop, VANISHED (EARLIER)', /NOOP/.source, '* VANISHED (EARLIER) 1:2\r\n' + done, (imap) => imap.Noop(), 4],
    ['CloseMailbox', /CLOSE/.source, done, (imap) => imap.CloseMailbox('INBOX'), 0],
    ['ExpungeAndClose', /EXPUNGE/.source, expunge(1) + done, (imap) => imap.ExpungeAndClose(), 0],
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
      // Once no mailbox is selected, none has a size, whatever EXISTS says.
      if (member === 'CloseMailbox' && imap.Noop() && imap.NumMessages !== 0) wrong.push('Noop after CloseMailbox');
      if (got === null || got === false || imap.NumMessages !== expected)
        wrong.push(`${member}: ${JSON.stringify({ got: String(got), numMessages: imap.NumMessages })}`);
      imap.Disconnect();
    }
  } finally {
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

// A mailbox of five messages, UIDs 101 to 105 (subject "m" and the UID, a flag "$u" and the UID). At the first
// command that `trigger` matches, the message of UID `gone` is expunged and its EXPUNGE (with `vanished`, a
// VANISHED of its UID) sent before the answer's own responses (with `late`, after them). With `noUid`, FETCH responses carry no UID, as a server that leaves it out would;
// `size` gives the mailbox more messages; with `qresync`, a MOVE is answered with a VANISHED response of the
// UIDs it moved.
function mailboxServer(rows) {
  return startNodePeer((rows) => require('net').createServer((socket) => {
    let msgs = null;
    let row = null;
    let buffered = '';
    const body = (m) => `Subject: m${m.uid}\r\n\r\nbody ${m.uid}\r\n`;
    const members = (text, byUid) => msgs.filter((m, i) => text.split(',').some((piece) => {
      const [a, b = a] = piece.split(':').map((x) => (x === '*' ? Infinity : Number(x)));
      const id = byUid ? m.uid : i + 1;
      return id >= Math.min(a, b) && id <= Math.max(a, b);
    }));
    socket.on('error', () => {});
    socket.write('* OK ready\r\n');
    socket.on('data', (data) => {
      buffered += data.toString('latin1');
      for (let end; (end = buffered.indexOf('\r\n')) >= 0; buffered = buffered.slice(end + 2)) {
        const [tag, ...words] = buffered.slice(0, end).split(' ');
        let rest = words.join(' ');
        const out = [];
        const login = /^LOGIN "?row(\d+)/.exec(rest);
        if (login) row = { ...rows[Number(login[1])] };
        if (login) msgs = Array.from({ length: row.size ?? 5 }, (_, i) => ({ uid: 101 + i, flags: ['\\Seen', `$u${101 + i}`] }));
        const expunges = row?.trigger && new RegExp(row.trigger).test(rest);
        const byUid = /^UID /.test(rest);
        if (byUid) rest = rest.slice(4);
        let m = /^(?:FETCH|STORE|COPY|MOVE) (\S+)/.exec(rest);
        // The command's set names the messages as they were numbered when it was sent.
        const named = m ? members(m[1], byUid) : [];
        const expungeGone = () => {
          const at = msgs.findIndex((msg) => msg.uid === row?.gone);
          if (!expunges || at < 0) return;
          // With `told`, a FETCH response gives the message's UID with its number first.
          if (row.told) out.push(`* ${at + 1} FETCH (UID ${row.gone} FLAGS (\\Seen))\r\n`);
          msgs.splice(at, 1);
          out.push(row.vanished ? `* VANISHED ${row.gone}\r\n` : `* ${at + 1} EXPUNGE\r\n`);
        };
        if (!row?.late) expungeGone();
        if (expunges) row.trigger = null;
        if (/^(SELECT|EXAMINE)/.test(rest)) {
          out.push(`* ${msgs.length} EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n`);
        } else if ((m = /^FETCH (\S+) \((.*)\)$/.exec(rest))) {
          for (const msg of named.filter((msg) => msgs.includes(msg))) {
            const items = [];
            if (!row.noUid && (byUid || /\bUID\b/.test(m[2]))) items.push(`UID ${msg.uid}`);
            if (/\bFLAGS\b/.test(m[2])) items.push(`FLAGS (${msg.flags.join(' ')})`);
            if (/RFC822\.SIZE/.test(m[2])) items.push(`RFC822.SIZE ${body(msg).length}`);
            if (/BODYSTRUCTURE/.test(m[2]))
              items.push('BODYSTRUCTURE ("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 10 1 NIL NIL NIL NIL)');
            if (/BODY(\.PEEK)?\[\]/.test(m[2])) items.push(`BODY[] {${body(msg).length}}\r\n${body(msg)}`);
            if (/BODY\.PEEK\[HEADER\]/.test(m[2])) items.push(`BODY[HEADER] {${body(msg).length - 9}}\r\n${body(msg).slice(0, -9)}`);
            out.push(`* ${msgs.indexOf(msg) + 1} FETCH (${items.join(' ')})\r\n`);
          }
        } else if ((m = /^STORE (\S+) ([+-])FLAGS\.SILENT \((.*)\)$/.exec(rest))) {
          for (const msg of named) {
            msg.flags = msg.flags.filter((f) => f !== m[3]);
            if (m[2] === '+') msg.flags.push(m[3]);
          }
        } else if (/^COPY /.test(rest)) {
          for (const msg of named) msg.flags.push('$copied');
        } else if (/^MOVE /.test(rest) && row.qresync) {
          // As Dovecot answers a MOVE under QRESYNC: one VANISHED of the UIDs moved.
          const moved = named.filter((msg) => msgs.includes(msg));
          msgs = msgs.filter((msg) => !moved.includes(msg));
          if (moved.length) out.push(`* VANISHED ${moved.map((msg) => msg.uid).join(',')}\r\n`);
        } else if (/^MOVE /.test(rest)) {
          // As Dovecot answers a MOVE: an EXPUNGE for each message moved, the highest first.
          for (const msg of named.filter((msg) => msgs.includes(msg)).reverse()) {
            out.push(`* ${msgs.indexOf(msg) + 1} EXPUNGE\r\n`);
            msgs.splice(msgs.indexOf(msg), 1);
          }
        } else if (/^(SORT|THREAD) /.test(rest)) {
          const ids = msgs.map((msg) => (byUid ? msg.uid : msgs.indexOf(msg) + 1));
          out.push(/^SORT/.test(rest) ? `* SORT ${ids.join(' ')}\r\n` : `* THREAD ${ids.map((id) => `(${id})`).join('')}\r\n`);
        } else if ((m = /^SEARCH (\S+)/.exec(rest))) {
          const kept = m[1] === 'ALL' ? msgs : msgs.filter((msg) => msg.flags.includes(m[1] === 'FLAGGED' ? '\\Flagged' : '$copied'));
          out.push(`* SEARCH ${kept.map((msg) => (byUid ? msg.uid : msgs.indexOf(msg) + 1)).join(' ')}\r\n`);
        } else if (/^LOGOUT/.test(rest)) {
          out.push('* BYE\r\n');
        }
        if (row?.late) expungeGone();
        socket.write(`${out.join('')}${tag} OK done\r\n`);
      }
    });
  }), rows);
}

// Runs each row against the peer being started, one per row: a fresh session logs in as the row, selects
// INBOX and makes the row's call. Returns the rows whose result or LastMethodSuccess differ from theirs.
async function wrongRows(starting, rows) {
  const peer = await starting;
  const wrong = [];
  try {
    for (const [i, { what, call, expected, success }] of rows.entries()) {
      const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 });
      succeeds(imap, imap.Connect('127.0.0.1'));
      succeeds(imap, imap.Login(`row${i}`, 'p'));
      succeeds(imap, imap.SelectMailbox('INBOX'));
      let got;
      try {
        got = String(call(imap));
      } catch (error) {
        got = `threw ${error.message}`;
      }
      if (got !== expected || imap.LastMethodSuccess !== success)
        wrong.push(`${what}: ${JSON.stringify({ got, success: imap.LastMethodSuccess })}`);
      imap.Disconnect();
    }
  } finally {
    await peer.stop();
  }
  return wrong;
}

const seq = (...ids) => set(false, ...ids);
const strings = (array) => array && Array.from({ length: array.Count }, (_, i) => /Subject: (\S+)/.exec(array.GetString(i))[1]).join(',');
const flagged = (imap) => Array.from({ length: 5 }, (_, i) => imap.FetchFlags(101 + i, true))
  .map((flags, i) => (/Flagged/.test(flags) ? `m${101 + i}` : null)).filter(Boolean).join(',');

test('the commands of one call name the messages that the caller named, whatever the first answers expunged', async () => {
  const fetchOff = (imap) => { imap.AutoDownloadAttachments = false; return imap; };
  // Each row: what it does, the command whose answer expunges, the UID expunged, the call and what it gives,
  // and whether it succeeds. The caller names messages by the numbers of the selection (m101 is 1).
  const rows = [
    ['FetchBundle', 'FETCH', 101, (imap) => subjects(imap.FetchBundle(seq(2, 4))), 'm102,m104', true],
    ['FetchBundle, one asked for expunged', 'FETCH', 102, (imap) => subjects(imap.FetchBundle(seq(2, 4))), 'm104', false],
    ['FetchBundle without attachments', 'FETCH', 101, (imap) => subjects(fetchOff(imap).FetchBundle(seq(2, 4))), 'm102,m104', true],
    ['FetchBundleAsMime', 'FETCH', 101, (imap) => strings(imap.FetchBundleAsMime(seq(2, 4))), 'm102,m104', true],
    ['FetchBundleAsMime, one asked for expunged', 'FETCH', 104, (imap) => strings(imap.FetchBundleAsMime(seq(2, 4))), 'm102', false],
    ['FetchSequence', 'FETCH', 101, (imap) => subjects(imap.FetchSequence(2, 3)), 'm102,m103,m104', true],
    ['FetchSequence without attachments', 'FETCH', 101, (imap) => subjects(fetchOff(imap).FetchSequence(2, 3)), 'm102,m103,m104', true],
    ['FetchSequence without attachments, one asked for expunged', 'FETCH', 103,
      (imap) => subjects(fetchOff(imap).FetchSequence(2, 3)), 'm102,m104', false],
    ['FetchSequenceAsMime', 'FETCH', 101, (imap) => strings(imap.FetchSequenceAsMime(2, 3)), 'm102,m103,m104', true],
    ['FetchChunk', 'FETCH', 101, (imap) => {
      const failed = new quorvan.MessageSet();
      const fetched = new quorvan.MessageSet();
      return `${subjects(imap.FetchChunk(2, 3, failed, fetched))} ${fetched.ToCompactString()}/${failed.ToCompactString()}`;
    }, 'm102,m103,m104 2:4/', true],
    // With a listener to PercentDone, the sizes are asked for first, and that answer expunges.
    ...[
      ['FetchSingleAsMime', (imap) => imap.FetchSingleAsMime(3, false)],
      ['FetchSingleAsMimeSb', (imap) => { const sb = new quorvan.StringBuilder(); imap.FetchSingleAsMimeSb(3, false, sb); return sb.GetAsString(); }],
      ['FetchSingleBd', (imap) => { const bd = new quorvan.BinData(); imap.FetchSingleBd(3, false, bd); return bd.GetString('utf-8'); }],
    ].map(([what, call]) => [`${what} with PercentDone`, 'FETCH', 101, (imap) => {
      imap.PercentDone = () => false;
      return /Subject: (\S+)/.exec(call(imap))?.[1];
    }, 'm103', true]),
    // The e-mail records the message as the server numbers it after the expunge, and its UID.
    ['FetchSingle, then RefetchMailFlags and SetMailFlag', 'FETCH', 101, (imap) => {
      const email = imap.FetchSingle(4, false);
      const ok = imap.RefetchMailFlags(email) && imap.SetMailFlag(email, 'Flagged', 1);
      return `${email.Subject} ${email.GetHeaderField('qvx-imap-flags')} ${ok} ${flagged(imap)}`;
    }, 'm104 \\Seen $u104 \\Flagged true m104', true],
    // Fetched before another session's expunge that a NOOP tells: the e-mail is addressed by its UID.
    ['FetchSingle, an expunge told by Noop, then RefetchMailFlags and SetMailFlag', 'NOOP', 101, (imap) => {
      const email = imap.FetchSingle(3, false);
      imap.Noop();
      const ok = imap.RefetchMailFlags(email) && imap.SetMailFlag(email, 'Flagged', 1);
      return `${email.Subject} ${email.GetHeaderField('qvx-imap-flags')} ${ok} ${flagged(imap)}`;
    }, 'm103 \\Seen $u103 \\Flagged true m103', true],
  ];
  const noUid = [
    // Without a UID, a sequence number taken before an expunge is not used.
    ['FetchSingle without a UID, an expunge told by Noop, then RefetchMailFlags and SetMailFlag', 'NOOP', 101, (imap) => {
      const email = imap.FetchSingle(3, false);
      imap.Noop();
      return `${email.Subject} ${imap.RefetchMailFlags(email)} ${imap.SetMailFlag(email, 'Flagged', 1)}`;
    }, 'm103 false false', false],
    ['FetchSingle without a UID, no expunge', 'NOOP', 999, (imap) => {
      const email = imap.FetchSingle(3, false);
      imap.Noop();
      return `${email.Subject} ${imap.RefetchMailFlags(email)} ${imap.SetMailFlag(email, 'Flagged', 1)}`;
    }, 'm103 true true', true],
  ];
  // Headers are asked for 1,000 messages at a time: the second command names the caller's 1001 and 1002.
  const pieces = [
    ['FetchSequenceHeaders over two commands', 'FETCH', 101, (imap) => {
      const got = subjects(imap.FetchSequenceHeaders(1, 1002)).split(',');
      return `${got.length} ${got[0]} ${got.at(-1)}`;
    }, '1001 m102 m1102', false],
    ['FetchHeaders over two commands', 'FETCH', 101, (imap) => {
      const got = subjects(imap.FetchHeaders(seq(...Array.from({ length: 1002 }, (_, i) => i + 1)))).split(',');
      return `${got.length} ${got[0]} ${got.at(-1)}`;
    }, '1001 m102 m1102', false],
  ];
  // A set of 2,200 sequence numbers (the odd ones of 4,400) takes two commands; UIDs are 100 above them.
  // Each row gives the call's result before what a search finds after it (and LastMethodSuccess is the search's).
  const odd = () => seq(...Array.from({ length: 2200 }, (_, i) => 2 * i + 1));
  const uidsOf = (imap, key) => {
    const found = imap.Search(key, true);
    const ids = found ? Array.from({ length: found.Count }, (_, i) => found.GetId(i)) : [];
    return `${ids.length} ${ids.filter((uid) => uid % 2 === 0).length} even`;
  };
  const sets = [
    ['CopyMultiple over two commands', 'COPY', 102, (imap) => `${imap.CopyMultiple(odd(), 'Other')} ${uidsOf(imap, 'KEYWORD $copied')}`,
      'true 2200 0 even', true],
    ['CopyMultiple over two commands, one of the second expunged', 'COPY', 4499,
      (imap) => `${imap.CopyMultiple(odd(), 'Other')} ${uidsOf(imap, 'KEYWORD $copied')}`, 'false 2199 0 even', true],
    ['SetFlags over two commands', 'STORE', 102, (imap) => `${imap.SetFlags(odd(), 'Flagged', 1)} ${uidsOf(imap, 'FLAGGED')}`,
      'true 2200 0 even', true],
    ['SetFlags over two commands, one of the second expunged', 'STORE', 4499,
      (imap) => `${imap.SetFlags(odd(), 'Flagged', 1)} ${uidsOf(imap, 'FLAGGED')}`, 'false 2199 0 even', true],
    // What is left is the even messages alone.
    ['MoveMessages over two commands', 'NONE', 0, (imap) => `${imap.MoveMessages(odd(), 'Other')} ${uidsOf(imap, 'ALL')}`,
      'true 2200 2200 even', true],
  ];
  // A VANISHED response names the message removed by UID only: a fetch by sequence numbers cannot tell which
  // of its numbers moved, and fails.
  const vanished = [
    ['FetchSingle, VANISHED in its answer', 'FETCH', 101, (imap) => String(imap.FetchSingle(3, false)?.Subject), 'undefined', false],
    ['FetchSequence, VANISHED in its answer', 'FETCH', 101, (imap) => subjects(imap.FetchSequence(2, 3)), 'null', false],
    ['FetchSequenceHeaders, VANISHED in its answer', 'FETCH', 101, (imap) => subjects(imap.FetchSequenceHeaders(2, 3)), 'null', false],
  ];
  const all = [...rows, ...noUid, ...pieces, ...sets, ...vanished];
  const bigFrom = rows.length + noUid.length;
  const options = (trigger, gone, i) => ({
    trigger,
    gone,
    noUid: i >= rows.length && i < bigFrom,
    size: i >= bigFrom + pieces.length + sets.length ? 5 : i >= bigFrom + pieces.length ? 4400 : i >= bigFrom ? 1002 : 5,
    vanished: i >= bigFrom + pieces.length + sets.length,
  });
  const peer = mailboxServer(all.map(([, trigger, gone], i) => options(trigger, gone, i)));
  const wrong = await wrongRows(peer, all.map(([what, , , call, expected, success]) => ({ what, call, expected, success })));
  assert.deepEqual(wrong, []);
});

test('a VANISHED response, or a removal by UID, between the commands of one call fails the call', async () => {
  // The odd ones of 4,400 messages (UIDs 100 above their numbers) take two commands, by sequence numbers or
  // by UIDs. Each row gives the call's result, then what a search by UID finds after it: the messages
  // flagged, copied or left, and how many of them are even (not named).
  const odd = (byUid) => set(byUid, ...Array.from({ length: 2200 }, (_, i) => 2 * i + 1 + (byUid ? 100 : 0)));
  const found = (imap, key) => {
    const uids = imap.Search(key, true);
    const ids = uids ? Array.from({ length: uids.Count }, (_, i) => uids.GetId(i)) : [];
    return `${ids.length === 2200 ? 'all' : ids.length < 2200 ? 'fewer' : 'more'} ${ids.filter((uid) => uid % 2 === 0).length} even`;
  };
  const copy = (byUid) => (imap) => `${imap.CopyMultiple(odd(byUid), 'Other')} ${found(imap, 'KEYWORD $copied')}`;
  const flag = (byUid) => (imap) => `${imap.SetFlags(odd(byUid), 'Flagged', 1)} ${found(imap, 'FLAGGED')}`;
  const move = (byUid) => (imap) => `${imap.MoveMessages(odd(byUid), 'Other')} ${found(imap, 'ALL')}`;
  // Each row: what it does, the row's server options, the call and what it gives. By sequence numbers, no
  // command is sent after a VANISHED response: the first moved, copied or flagged only named messages.
  const rows = [
    ['MoveMessages, each MOVE answered with VANISHED', { trigger: 'NONE', qresync: true }, move(false), 'false more 2200 even'],
    ['CopyMultiple, a VANISHED of a message not named in the first answer', { trigger: '^COPY', gone: 102, vanished: true },
      copy(false), 'false fewer 0 even'],
    ['SetFlags, a VANISHED of a message not named in the first answer', { trigger: '^STORE', gone: 102, vanished: true },
      flag(false), 'false fewer 0 even'],
    // By UIDs, the server passes over a UID that is gone and says OK: the answers said it was removed.
    ['CopyMultiple by UIDs, a VANISHED of one of the second command in the first answer',
      { trigger: '^UID COPY', gone: 4499, vanished: true }, copy(true), 'false fewer 0 even'],
    ['MoveMessages by UIDs, a VANISHED of one of the second command in the first answer',
      { trigger: '^UID MOVE', gone: 4499, vanished: true, qresync: true }, move(true), 'false all 2200 even'],
    ['SetFlags by UIDs, an EXPUNGE of one of the second command whose UID a FETCH response gave',
      { trigger: '^UID STORE', gone: 4499, told: true }, flag(true), 'false fewer 0 even'],
    // A VANISHED response renumbers the mailbox: the FETCH response's number after it still tells the UID that
    // the EXPUNGE of that number removes.
    ['MoveMessages by UIDs, each MOVE answered with VANISHED, then an EXPUNGE of one of the second command whose UID a FETCH response gave',
      { trigger: '^UID MOVE', gone: 4499, told: true, late: true, qresync: true }, move(true), 'false all 2200 even'],
    ['CopyMultiple by UIDs, a VANISHED of a message not named', { trigger: '^UID COPY', gone: 102, vanished: true },
      copy(true), 'true all 0 even'],
    ['MoveMessages by UIDs, each MOVE answered with VANISHED', { trigger: 'NONE', qresync: true }, move(true), 'true all 2200 even'],
  ].map(([what, options, call, expected]) => [what, { size: 4400, ...options }, call, expected, true]);
  // A SEARCH, SORT or THREAD answer by sequence numbers with a renumbering inside: its numbers cannot be read.
  const ids = (result) => result && Array.from({ length: result.Count }, (_, i) => result.GetId(i)).join(',');
  const search = (byUid) => (imap) => String(ids(imap.Search('ALL', byUid)));
  const sort = (byUid) => (imap) => String(ids(imap.Sort('SUBJECT', 'UTF-8', 'ALL', byUid)));
  const thread = (byUid) => (imap) => String(imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', byUid)?.Emit() ?? null);
  const answers = [
    ['Search, an EXPUNGE inside', { trigger: '^SEARCH', gone: 101 }, search(false), 'null', false],
    ['Search, a VANISHED inside', { trigger: '^SEARCH', gone: 101, vanished: true }, search(false), 'null', false],
    ['Sort, an EXPUNGE inside', { trigger: '^SORT', gone: 101 }, sort(false), 'null', false],
    ['ThreadCmd, a VANISHED inside', { trigger: '^THREAD', gone: 101, vanished: true }, thread(false), 'null', false],
    ['Search, none inside', { trigger: 'NONE' }, search(false), '1,2,3,4,5', true],
    ['Search by UIDs, an EXPUNGE inside', { trigger: '^UID SEARCH', gone: 101 }, search(true), '102,103,104,105', true],
    ['Sort by UIDs, a VANISHED inside', { trigger: '^UID SORT', gone: 101, vanished: true }, sort(true), '102,103,104,105', true],
  ];
  const all = [...rows, ...answers];
  const peer = mailboxServer(all.map(([, options]) => options));
  const wrong = await wrongRows(peer, all.map(([what, , call, expected, success]) => ({ what, call, expected, success })));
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

test("Dovecot: another session's expunge under QRESYNC, and an e-mail fetched by sequence number before one", async () => {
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
    succeeds(reader, reader.CreateMailbox('Renumbered'));
    for (const n of [1, 2, 3, 4, 5, 6]) {
      const mime = `Subject: m${n}\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n` +
        '--b\r\nContent-Type: text/plain\r\n\r\nt\r\n--b\r\nContent-Type: application/octet-stream; name="a.txt"\r\n' +
        `Content-Disposition: attachment; filename="a.txt"\r\n\r\nattachment of m${n}\r\n--b--\r\n`;
      succeeds(reader, reader.AppendMime('Renumbered', mime));
    }
    // Under QRESYNC the server tells an expunge as VANISHED with the UID (RFC 7162).
    succeeds(reader, reader.SendRawCommand('ENABLE QRESYNC'));
    succeeds(reader, reader.SelectMailbox('Renumbered'));
    reader.AutoDownloadAttachments = false;
    const email = succeeds(reader, reader.FetchSingle(3, false));
    assert.equal(email.Subject, 'm3');
    succeeds(expunger, expunger.SelectMailbox('Renumbered'));
    succeeds(expunger, expunger.SetFlag(1, false, '\\Deleted', 1));
    succeeds(expunger, expunger.Expunge());
    succeeds(reader, reader.Noop());
    assert.match(reader.LastResponse, /VANISHED/);
    assert.equal(reader.NumMessages, 5);
    // Sequence number 3 is m4 now; the e-mail still reaches m3, by its UID.
    assert.equal(succeeds(reader, reader.FetchAttachmentString(email, 0, 'utf-8')), 'attachment of m3');
    succeeds(reader, reader.SetMailFlag(email, 'Flagged', 1));
    const checker = connect();
    succeeds(checker, checker.ExamineMailbox('Renumbered'));
    assert.equal(subjects(succeeds(checker, checker.FetchHeaders(succeeds(checker, checker.Search('FLAGGED', true))))), 'm3');
    checker.Disconnect();
    succeeds(reader, reader.RefetchMailFlags(email));
    assert.match(email.GetHeaderField('qvx-imap-flags'), /\\Flagged/);
    succeeds(reader, reader.CloseMailbox('Renumbered'));
    assert.equal(reader.NumMessages, 0);
  } finally {
    reader.Disconnect();
    expunger.Disconnect();
    await server.stop();
  }
});

test('Dovecot: MoveMessages by sequence numbers over two MOVE commands moves the messages named', async () => {
  const server = await startDovecot();
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  try {
    server.store('anna', Array.from({ length: 4400 }, (_, i) => `Subject: m${i + 1}\r\n\r\nbody ${i + 1}\r\n`));
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.CreateMailbox('Other'));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    // The odd ones of 4,400 take two commands; the EXPUNGE responses of the first renumber the second's.
    succeeds(imap, imap.MoveMessages(set(false, ...Array.from({ length: 2200 }, (_, i) => 2 * i + 1)), 'Other'));
    assert.equal(imap.NumMessages, 2200);
    succeeds(imap, imap.ExamineMailbox('Other'));
    const moved = subjects(succeeds(imap, imap.FetchSequenceHeaders(1, imap.NumMessages))).split(',');
    assert.deepEqual(moved.filter((s) => Number(s.slice(1)) % 2 === 0), []);
    assert.equal(moved.length, 2200);
  } finally {
    imap.Disconnect();
    await server.stop();
  }
});

test('Dovecot under QRESYNC: a long set by sequence numbers stops after the first VANISHED, and by UIDs goes whole', async () => {
  const server = await startDovecot();
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  const odd = (from, to) => Array.from({ length: (to - from) / 2 + 1 }, (_, i) => from + 2 * i);
  const numbers = (s) => s.split(',').map((x) => Number(x.slice(1)));
  // The odd ones of the first 4,400 of 8,800 messages take two commands.
  const named = odd(1, 4399);
  try {
    server.store('anna', Array.from({ length: 8800 }, (_, i) => `Subject: m${i + 1}\r\n\r\nbody ${i + 1}\r\n`));
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.CreateMailbox('Other'));
    succeeds(imap, imap.SendRawCommand('ENABLE QRESYNC'));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    // STORE answers carry the UID of each message here; no message goes.
    succeeds(imap, imap.SetFlags(set(false, ...named), 'Flagged', 1));
    assert.equal(succeeds(imap, imap.Search('FLAGGED', false)).ToCompactString(), set(false, ...named).ToCompactString());
    // The answer of the first MOVE tells the messages it moved by VANISHED: the second is not sent.
    assert.equal(imap.MoveMessages(set(false, ...named), 'Other'), false);
    assert.match(imap.LastErrorText, /VANISHED response came during this call/);
    const left = numbers(subjects(succeeds(imap, imap.FetchSequenceHeaders(1, imap.NumMessages))));
    const rest = left.filter((n) => n % 2 === 1 && n < 4400);
    assert.equal(left.length - rest.length, 6600);
    assert.ok(rest.length > 0 && rest.length < 2200);
    // The rest by UIDs: each MOVE's own VANISHED names its own messages, and the call succeeds.
    const uids = succeeds(imap, imap.Search('FLAGGED', true));
    assert.equal(uids.Count, rest.length);
    succeeds(imap, imap.MoveMessages(uids, 'Other'));
    assert.equal(imap.NumMessages, 6600);
    succeeds(imap, imap.ExamineMailbox('Other'));
    const moved = numbers(subjects(succeeds(imap, imap.FetchSequenceHeaders(1, imap.NumMessages))));
    assert.deepEqual(moved.sort((a, b) => a - b), named);
  } finally {
    imap.Disconnect();
    await server.stop();
  }
});

test("Dovecot without QRESYNC: a UID of a later command that another session expunged fails MoveMessages and CopyMultiple by its COPYUID, the rest done", async () => {
  const server = await startDovecot();
  const odd = (from, to) => Array.from({ length: (to - from) / 2 + 1 }, (_, i) => from + 2 * i);
  // The odd ones of 4,400 messages (UIDs 1 to 4,400) take two commands; UID 4001 is in the second.
  const named = odd(1, 4399);
  const open = (mailbox) => {
    const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.SelectMailbox(mailbox));
    return imap;
  };
  const rows = [];
  try {
    server.store('anna', Array.from({ length: 4400 }, (_, i) => `Subject: m${i + 1}\r\n\r\nbody ${i + 1}\r\n`));
    for (const [member, gone] of [['MoveMessages', 4001], ['CopyMultiple', 4001], ['MoveMessages', 0], ['CopyMultiple', 0]]) {
      const box = `b${rows.length}`;
      const setup = open('INBOX');
      succeeds(setup, setup.CreateMailbox(box));
      succeeds(setup, setup.CreateMailbox(`${box}.to`));
      succeeds(setup, setup.CopyMultiple(set(false, ...Array.from({ length: 4400 }, (_, i) => i + 1)), box));
      setup.Disconnect();
      const imap = open(box);
      if (gone) {
        const other = open(box);
        succeeds(other, other.SetFlag(gone, true, 'Deleted', 1));
        succeeds(other, other.Expunge());
        other.Disconnect();
      }
      const ok = imap[member](set(true, ...named), `${box}.to`);
      const log = imap.LastErrorText;
      succeeds(imap, imap.ExamineMailbox(`${box}.to`));
      const done = imap.NumMessages;
      imap.Disconnect();
      rows.push(`${member} ${gone || 'none gone'}: ${ok} ${done}${/uidsNotDone: 4001\b/.test(log) ? ' logged' : ''}`);
    }
  } finally {
    await server.stop();
  }
  assert.deepEqual(rows, [
    'MoveMessages 4001: false 2199 logged', 'CopyMultiple 4001: false 2199 logged',
    'MoveMessages none gone: true 2200', 'CopyMultiple none gone: true 2200',
  ]);
});

test('every COPYUID code of an answer is met with the UIDs named: one that cannot be read fails the call by itself, and those beside it are still read', async () => {
  // UIDs 1 to 3 named; each row gives the answer to the UID COPY or UID MOVE and whether the call succeeds,
  // then what is logged as left out.
  const answers = [
    ['a code leaving 3 out', 'TAG OK [COPYUID 7 1:2 10:11] done\r\n', false, '3'],
    ['a code leaving 3 out beside one that cannot be read', '* OK [COPYUID 7 x:y 9]\r\nTAG OK [COPYUID 7 1:2 10:11] done\r\n', false, '3'],
    ['a source holding "*"', 'TAG OK [COPYUID 7 1:2,* 10:12] done\r\n', false, null],
    ['a code of two words', 'TAG OK [COPYUID 7 1:3] done\r\n', false, null],
    ['a code whose destination cannot be read', 'TAG OK [COPYUID 7 1:3 10:*] done\r\n', false, null],
    ['a code with a UIDVALIDITY of 0', 'TAG OK [COPYUID 0 1:3 10:12] done\r\n', false, null],
    ['a readable code beside one that cannot be read, all named', '* OK [COPYUID 7 1:2,junk 9]\r\nTAG OK [COPYUID 7 3:1 12:10] done\r\n', false, null],
    ['codes in several batches, out of order, all named', '* OK [COPYUID 7 3 12]\r\n* OK [copyuid 7 1 10]\r\nTAG OK [COPYUID 7 2 11] done\r\n', true, null],
    ['codes in several batches, 2 left out', '* OK [COPYUID 7 3 12]\r\nTAG OK [COPYUID 7 1 10] done\r\n', false, '2'],
    // This server does not speak UIDPLUS: an answer without a code tells nothing.
    ['no code', 'TAG OK done\r\n', true, null],
  ];
  const members = {
    CopyMultiple: (imap, uids) => imap.CopyMultiple(uids, 'Other'),
    MoveMessages: (imap, uids) => imap.MoveMessages(uids, 'Other'),
    CopyMultipleAsync: async (imap, uids) => {
      const task = imap.CopyMultipleAsync(uids, 'Other');
      task.Run();
      while (!task.Finished) await new Promise((resolve) => setTimeout(resolve, 10));
      return task.GetResultBool();
    },
  };
  const rows = answers.flatMap(([what, answer, success, left]) =>
    Object.entries(members).map(([member, call]) => ({ what: `${member}, ${what}`, answer, success, left, call })));
  // Copy by UID reads the code of its one UID as well.
  rows.push({ what: 'Copy by UID, a code leaving it out', answer: 'TAG OK [COPYUID 7 1:2 10:11] done\r\n', success: false, left: '3', call: (imap) => imap.Copy(3, true, 'Other') });
  rows.push({ what: 'Copy by UID, a code naming it', answer: 'TAG OK [COPYUID 7 3 12] done\r\n', success: true, left: null, call: (imap) => imap.Copy(3, true, 'Other') });
  const peer = await forgingServer(rows.map(({ answer }) => ({ trigger: '^\\S+ UID (COPY|MOVE) ', exists: 3, parts: [answer] })));
  const wrong = [];
  try {
    for (const [i, { what, success, left, call }] of rows.entries()) {
      const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 });
      succeeds(imap, imap.Connect('127.0.0.1'));
      succeeds(imap, imap.Login(`row${i}`, 'p'));
      succeeds(imap, imap.SelectMailbox('INBOX'));
      const result = await call(imap, set(true, 1, 2, 3));
      const log = imap.LastErrorText;
      const logged = /uidsNotDone: (\S+)/.exec(log)?.[1] ?? null;
      const said = success || logged !== null || /COPYUID response holds no UIDVALIDITY/.test(log);
      if (result !== success || logged !== left || !said) wrong.push(`${what}: ${JSON.stringify({ result, logged, said })}`);
      imap.Disconnect();
    }
  } finally {
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

test('Dovecot: a copy by UID of which no COPYUID code names a UID fails once the rest are done, and logs which', async () => {
  // Dovecot speaks UIDPLUS and answers OK with no code where it copied nothing: a UID that does not exist, or
  // that another session expunged. Each row: the call, its result, what is logged as left out, and how many
  // messages the target then holds.
  const server = await startDovecot();
  const open = () => {
    const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    return imap;
  };
  const wrong = [];
  try {
    server.store('anna', Array.from({ length: 6 }, (_, i) => `Subject: m${i + 1}\r\n\r\nbody ${i + 1}\r\n`));
    const imap = open();
    const other = open();
    succeeds(other, other.SetFlag(5, true, 'Deleted', 1));
    succeeds(other, other.Expunge());
    const rows = [
      ['CopyMultiple of a UID that does not exist', (box) => imap.CopyMultiple(set(true, 999999), box), false, '999999', 0],
      ['Copy of a UID that does not exist', (box) => imap.Copy(999999, true, box), false, '999999', 0],
      ['Copy of a UID that another session expunged', (box) => imap.Copy(5, true, box), false, '5', 0],
      ['MoveMessages of a UID that another session expunged, beside others', (box) => imap.MoveMessages(set(true, 4, 5), box), false, '5', 1],
      ['CopyMultiple of UIDs that exist', (box) => imap.CopyMultiple(set(true, 1, 2, 3), box), true, null, 3],
      ['Copy of a UID that exists', (box) => imap.Copy(1, true, box), true, null, 1],
      ['Copy by sequence number', (box) => imap.Copy(1, false, box), true, null, 1],
    ];
    for (const [i, [what, call, success, left, count]] of rows.entries()) {
      const box = `t${i}`;
      succeeds(imap, imap.CreateMailbox(box));
      const result = call(box);
      const logged = /uidsNotDone: (\S+)/.exec(imap.LastErrorText)?.[1] ?? null;
      const check = open();
      succeeds(check, check.SelectMailbox(box));
      const held = check.NumMessages;
      check.Disconnect();
      if (result !== success || logged !== left || held !== count) wrong.push(`${what}: ${JSON.stringify({ result, logged, held })}`);
    }
    imap.Disconnect();
    other.Disconnect();
  } finally {
    await server.stop();
  }
  assert.deepEqual(wrong, []);
});

// A server that answers the i-th connection by scripts[i]: its greeting, then for each command the first of
// its `answers` not yet used whose pattern matches the command ("TAG" stands for the tag; "CLOSE" closes the
// connection instead), and otherwise a selection of 3 messages or a plain OK.
function scriptedServer(scripts) {
  return startNodePeer((scripts) => {
    let connections = 0;
    return require('net').createServer((socket) => {
      const { greeting = '* OK ready', answers = [] } = scripts[connections++] ?? {};
      const left = answers.slice();
      let buffered = '';
      socket.on('error', () => {});
      socket.write(`${greeting}\r\n`);
      socket.on('data', (data) => {
        buffered += data.toString('latin1');
        for (let end; (end = buffered.indexOf('\r\n')) >= 0; buffered = buffered.slice(end + 2)) {
          const line = buffered.slice(0, end);
          const [tag, command = ''] = line.split(' ');
          const at = left.findIndex(([pattern]) => new RegExp(pattern).test(line));
          const answer = at < 0 ? null : left.splice(at, 1)[0][1];
          if (answer === 'CLOSE') return socket.destroy();
          if (answer !== null) socket.write(`${answer.replaceAll('TAG', tag)}\r\n`);
          else if (/^(SELECT|EXAMINE)$/i.test(command)) socket.write(`* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n${tag} OK [READ-WRITE] done\r\n`);
          else socket.write(`${tag} OK done\r\n`);
        }
      });
    });
  }, scripts);
}

test('LastResponseCode is the code of LastResponse after every command, one whose connection is lost among them', async () => {
  // Each row: what the server does with the row's command, the command, and the LastResponseCode that follows.
  // Before it, a CopyMultiple's answer left a code some way into LastResponse.
  const rows = [
    ['SelectMailbox, the connection lost', ['SELECT "Other"', 'CLOSE'], (imap) => imap.SelectMailbox('Other'), ''],
    ['ExamineMailbox, the connection lost', ['EXAMINE "Other"', 'CLOSE'], (imap) => imap.ExamineMailbox('Other'), ''],
    ['DeleteMailbox, the connection lost', ['DELETE', 'CLOSE'], (imap) => imap.DeleteMailbox('Other'), ''],
    ['RenameMailbox, the connection lost', ['RENAME', 'CLOSE'], (imap) => imap.RenameMailbox('Other', 'New'), ''],
    ['Copy by UID, the connection lost', ['UID COPY', 'CLOSE'], (imap) => imap.Copy(3, true, 'Other'), ''],
    ['CreateMailbox, the connection lost', ['CREATE', 'CLOSE'], (imap) => imap.CreateMailbox('Other'), ''],
    ['CopyMultiple, the connection lost', ['UID COPY 4', 'CLOSE'], (imap) => imap.CopyMultiple(set(true, 4), 'Other'), ''],
    ['MoveMessages, the connection lost', ['UID MOVE', 'CLOSE'], (imap) => imap.MoveMessages(set(true, 4), 'Other'), ''],
    ['Capability, the connection lost', ['CAPABILITY', 'CLOSE'], (imap) => imap.Capability(), ''],
    ['Noop, the connection lost', ['NOOP', 'CLOSE'], (imap) => imap.Noop(), ''],
    ['Logout, the connection lost', ['LOGOUT', 'CLOSE'], (imap) => imap.Logout(), ''],
    ['a second Login, the connection lost', ['LOGIN "?bob', 'CLOSE'], (imap) => imap.Login('bob', 'p'), ''],
    ['SelectMailbox', ['SELECT "Other"', '* 2 EXISTS\r\nTAG OK [READ-WRITE] done'], (imap) => imap.SelectMailbox('Other'), 'READ-WRITE'],
    ['DeleteMailbox refused', ['DELETE', 'TAG NO [NONEXISTENT] no such mailbox'], (imap) => imap.DeleteMailbox('Other'), 'NONEXISTENT'],
    ['RenameMailbox', ['RENAME', 'TAG OK done'], (imap) => imap.RenameMailbox('Other', 'New'), ''],
    ['Copy by sequence number refused', [' COPY', 'TAG NO [TRYCREATE] no such mailbox'], (imap) => imap.Copy(3, false, 'Other'), 'TRYCREATE'],
    // A new connection's greeting, on the same object.
    ['Connect', null, (imap) => imap.Connect('127.0.0.1'), 'CAPABILITY IMAP4rev1 UIDPLUS'],
  ];
  const scripts = rows.flatMap(([, answer]) => [
    { answers: [['UID COPY 1:3', 'TAG OK [COPYUID 9 1:3 11:13] done'], ...(answer ? [answer] : [])] },
    ...(answer ? [] : [{ greeting: '* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready' }]),
  ]);
  const peer = await scriptedServer(scripts);
  const wrong = [];
  try {
    for (const [what, , call, expected] of rows) {
      const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 });
      succeeds(imap, imap.Connect('127.0.0.1'));
      succeeds(imap, imap.Login('ann', 'p'));
      succeeds(imap, imap.SelectMailbox('INBOX'));
      succeeds(imap, imap.CopyMultiple(set(true, 1, 2, 3), 'Dest'));
      call(imap);
      let got;
      try {
        got = imap.LastResponseCode;
      } catch (error) {
        got = `threw ${error.message}`;
      }
      const shown = /\[([^\]]*)\]/.exec(imap.LastResponse)?.[1] ?? '';
      if (got !== expected || shown !== expected) wrong.push(`${what}: ${JSON.stringify({ got, LastResponse: imap.LastResponse })}`);
      imap.Disconnect();
    }
  } finally {
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

test('a copy by UID answered with no COPYUID code fails where the capabilities named UIDPLUS, unless the mailbox keeps no UIDs', async () => {
  // UIDs 1 to 3 named, each command answered OK with no code unless the row says. Each row: what the session
  // is, its scripts (one per connection), what it does before the login and between the login and the
  // selection of INBOX, the call, its result, what is logged as left out, and whether it says that the copy
  // could not be checked.
  const uidPlus = '* OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] ready';
  const loginNames = (words) => ['LOGIN', `TAG OK [CAPABILITY ${words}] done`];
  const capability = ['CAPABILITY', '* CAPABILITY IMAP4rev1 UIDPLUS MOVE\r\nTAG OK done'];
  const notSticky = (command) => [command, '* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* NO [UIDNOTSTICKY] Non-persistent UIDs\r\nTAG OK [READ-WRITE] done'];
  const copyMultiple = (imap) => imap.CopyMultiple(set(true, 1, 2, 3), 'Dest');
  const moveMessages = (imap) => imap.MoveMessages(set(true, 1, 2, 3), 'Dest');
  const copy = (imap) => imap.Copy(3, true, 'Dest');
  const copyInto = (mailbox) => (imap) => imap.CopyMultiple(set(true, 1, 2, 3), mailbox);
  const none = () => {};
  const rows = [
    ['UIDPLUS in the greeting alone', [{ greeting: uidPlus }], none, none, copyMultiple, false, '1:3', false],
    ['UIDPLUS in the greeting alone, MoveMessages', [{ greeting: uidPlus }], none, none, moveMessages, false, '1:3', false],
    ['UIDPLUS in the greeting alone, Copy', [{ greeting: uidPlus }], none, none, copy, false, '3', false],
    ['UIDPLUS in the greeting, the login names others', [{ greeting: uidPlus, answers: [loginNames('IMAP4rev1 MOVE')] }], none, none, copyMultiple, true, null, false],
    ['UIDPLUS in a CAPABILITY before the login', [{ answers: [capability] }], (imap) => imap.Capability(), none, copyMultiple, false, '1:3', false],
    ['UIDPLUS in a CAPABILITY before the login, Copy', [{ answers: [capability] }], (imap) => imap.Capability(), none, copy, false, '3', false],
    ['UIDPLUS in a CAPABILITY before the login, the login names others', [{ answers: [capability, loginNames('IMAP4rev1')] }], (imap) => imap.Capability(), none, copyMultiple, true, null, false],
    // The capabilities go with the connection.
    ['UIDPLUS in the greeting of the connection before', [{ greeting: uidPlus }, {}], (imap) => { imap.Disconnect(); imap.Connect('127.0.0.1'); }, none, copyMultiple, true, null, false],
    // The login names UIDPLUS in each of these.
    ['INBOX keeps no UIDs', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "INBOX"')] }], none, none, copyMultiple, true, null, true],
    ['INBOX keeps no UIDs, MoveMessages', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "INBOX"')] }], none, none, moveMessages, true, null, true],
    ['INBOX keeps no UIDs, Copy', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "INBOX"')] }], none, none, copy, true, null, true],
    ['INBOX keeps no UIDs, a code leaving 3 out', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "INBOX"'), ['UID COPY', 'TAG OK [COPYUID 9 1:2 11:12] done']] }], none, none, copyMultiple, false, '3', false],
    ['Dest kept no UIDs when it was selected', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest"')] }], none, (imap) => imap.SelectMailbox('Dest'), copyMultiple, true, null, true],
    ['Dest kept no UIDs when it was examined', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('EXAMINE "Dest"')] }], none, (imap) => imap.ExamineMailbox('Dest'), copyMultiple, true, null, true],
    ['Dest kept no UIDs, then a selection of it said nothing of them', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest"')] }], none, (imap) => { imap.SelectMailbox('Dest'); imap.SelectMailbox('Dest'); }, copyMultiple, false, '1:3', false],
    // A mailbox deleted or renamed takes the mark with it; the marks of names not touched stay.
    ['Dest kept no UIDs, then was deleted and created again', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest"')] }], none, (imap) => { imap.SelectMailbox('Dest'); imap.DeleteMailbox('Dest'); imap.CreateMailbox('Dest'); }, copyMultiple, false, '1:3', false],
    ['Dest kept no UIDs, then was renamed and another made', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest"')] }], none, (imap) => { imap.SelectMailbox('Dest'); imap.RenameMailbox('Dest', 'Old'); imap.CreateMailbox('Dest'); }, copyMultiple, false, '1:3', false],
    // The mark does not follow the rename: a copy into the new name still needs a code.
    ['Dest kept no UIDs, then was renamed, and the copy goes to its new name', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest"')] }], none, (imap) => { imap.SelectMailbox('Dest'); imap.RenameMailbox('Dest', 'New'); }, (imap) => imap.CopyMultiple(set(true, 1, 2, 3), 'New'), false, '1:3', false],
    ['Dest kept no UIDs, then another was renamed to Dest', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest"')] }], none, (imap) => { imap.SelectMailbox('Dest'); imap.RenameMailbox('Other', 'Dest'); }, copyMultiple, false, '1:3', false],
    ['Dest kept no UIDs, then others were renamed and deleted', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest"')] }], none, (imap) => { imap.SelectMailbox('Dest'); imap.RenameMailbox('Other', 'New'); imap.DeleteMailbox('New'); }, copyMultiple, true, null, true],
    // RENAME moves the names below a mailbox too (RFC 3501 section 6.3.5): their marks go under either name.
    ['Dest/c kept no UIDs, then Dest was renamed and Dest/c made', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest/c"')] }], none, (imap) => { imap.SelectMailbox('Dest/c'); imap.RenameMailbox('Dest', 'Old'); imap.CreateMailbox('Dest/c'); }, copyInto('Dest/c'), false, '1:3', false],
    ['Dest/c kept no UIDs, then Dest was renamed', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest/c"')] }], none, (imap) => { imap.SelectMailbox('Dest/c'); imap.RenameMailbox('Dest', 'Old'); }, copyInto('Dest/c'), false, '1:3', false],
    ['Dest.c kept no UIDs, then Other was renamed to Dest', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest.c"')] }], none, (imap) => { imap.SelectMailbox('Dest.c'); imap.RenameMailbox('Other', 'Dest'); }, copyInto('Dest.c'), false, '1:3', false],
    ['Dest/c kept no UIDs, then Other was renamed to New', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest/c"')] }], none, (imap) => { imap.SelectMailbox('Dest/c'); imap.RenameMailbox('Other', 'New'); }, copyInto('Dest/c'), true, null, true],
    // A mailbox that CREATE made under a marked name is a new one.
    ['Src, selected, kept no UIDs, then was renamed', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Src"')] }], none, none, (imap) => { imap.SelectMailbox('Src'); imap.RenameMailbox('Src', 'Old'); return copyMultiple(imap); }, false, '1:3', false],
    ['Src, selected, kept no UIDs, then was deleted and made again', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Src"')] }], none, none, (imap) => { imap.SelectMailbox('Src'); imap.DeleteMailbox('Src'); imap.CreateMailbox('Src'); return copyMultiple(imap); }, false, '1:3', false],
    ['Src, selected, kept no UIDs, then another was renamed', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Src"')] }], none, none, (imap) => { imap.SelectMailbox('Src'); imap.RenameMailbox('Other', 'New'); return copyMultiple(imap); }, true, null, true],
    ['Dest kept no UIDs, then a CREATE of Dest was answered OK', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest"')] }], none, (imap) => { imap.SelectMailbox('Dest'); imap.CreateMailbox('Dest'); }, copyMultiple, false, '1:3', false],
    // A raw command is not read: whatever it was, no mark stays, the selected mailbox's neither.
    ['Dest kept no UIDs, then a raw DELETE and CREATE', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest"')] }], none, (imap) => { imap.SelectMailbox('Dest'); imap.SendRawCommand('DELETE "Dest"'); imap.SendRawCommand('CREATE "Dest"'); }, copyMultiple, false, '1:3', false],
    ['Dest kept no UIDs, then a raw RENAME by SendRawCommandB', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest"')] }], none, (imap) => { imap.SelectMailbox('Dest'); imap.SendRawCommandB('RENAME "Dest" "Old"'); }, copyMultiple, false, '1:3', false],
    ['Dest kept no UIDs, then a raw NOOP by SendRawCommandC', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Dest"')] }], none, (imap) => { imap.SelectMailbox('Dest'); imap.SendRawCommandC(Buffer.from('NOOP')); }, copyMultiple, false, '1:3', false],
    ['INBOX keeps no UIDs, then a raw SELECT of another', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "INBOX"')] }], none, none, (imap) => { imap.SendRawCommand('SELECT "Other"'); return copyMultiple(imap); }, false, '1:3', false],
    ['another mailbox keeps no UIDs', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE'), notSticky('SELECT "Other"')] }], none, (imap) => imap.SelectMailbox('Other'), copyMultiple, false, '1:3', false],
    ['every mailbox keeps its UIDs', [{ answers: [loginNames('IMAP4rev1 UIDPLUS MOVE')] }], none, none, copyMultiple, false, '1:3', false],
  ];
  const peer = await scriptedServer(rows.flatMap(([, scripts]) => scripts));
  const wrong = [];
  try {
    for (const [what, , before, between, call, success, left, unchecked] of rows) {
      const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 });
      succeeds(imap, imap.Connect('127.0.0.1'));
      before(imap);
      succeeds(imap, imap.Login('ann', 'p'));
      between(imap);
      succeeds(imap, imap.SelectMailbox('INBOX'));
      const result = call(imap);
      const log = imap.LastErrorText;
      const logged = /uidsNotDone: (\S+)/.exec(log)?.[1] ?? null;
      const said = /cannot be checked/.test(log);
      if (result !== success || logged !== left || said !== unchecked) wrong.push(`${what}: ${JSON.stringify({ result, logged, said })}`);
      imap.Disconnect();
    }
  } finally {
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

test('Dovecot at its defaults: LastResponseCode follows each answer, and the list of capabilities that the login gives replaces the one before', async () => {
  const server = await startDovecot();
  try {
    server.store('anna', [header(1), header(2)]);
    const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
    const codes = [];
    succeeds(imap, imap.Connect('127.0.0.1'));
    codes.push(imap.LastResponseCode.split(' ').slice(0, 2).join(' '));
    // Dovecot names UIDPLUS only once logged in: the login's list replaces this one.
    assert.doesNotMatch(imap.Capability(), /UIDPLUS/);
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    // The first code of the answer.
    codes.push(imap.LastResponseCode.split(' ')[0]);
    assert.equal(imap.DeleteMailbox('none'), false);
    codes.push(imap.LastResponseCode);
    succeeds(imap, imap.CreateMailbox('t'));
    const copies = [imap.CopyMultiple(set(true, 999999), 't'), imap.Copy(999999, true, 't'), imap.CopyMultiple(set(true, 1, 2), 't')];
    codes.push(imap.LastResponseCode.split(' ')[0]);
    imap.Disconnect();
    assert.deepEqual({ codes, copies }, {
      codes: ['CAPABILITY IMAP4rev1', 'PERMANENTFLAGS', 'NONEXISTENT', 'COPYUID'],
      copies: [false, false, true],
    });
  } finally {
    await server.stop();
  }
});
