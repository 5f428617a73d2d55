'use strict';

// A server that sends untagged responses without end: the lines of one command's answers, across its
// continuations, are held to 256 MiB, past which the command fails, says why and closes the connection, in
// memory of at most four times what was held; an answer of as many lines below the bound is read, and so are
// the FETCH responses of a FETCH past it, as a real server sends them, while each response keeps the bound of
// one line outside its literals. A login answers as many challenges as
// its mechanism has. IDLE hands over what a server pushes in checks that end once
// they hold 256 MiB of lines, the rest waiting for the next check. Each call runs in a process of its own, so that its
// peak memory is its own.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { done, forgingServer } = require('../../support/imap_answers');
const { jsonFromChild, root, sanitized } = require('../../support');
const { startDovecot, users } = require('../../support/dovecot');

const skip = sanitized && 'the sanitizers keep memory of their own';
const refused = 'The IMAP server sent more than 256 MiB of response lines without completing the command';
const oneResponse = 'The IMAP server sent a response of more than 256 MiB outside its literals';

// One call in a fresh Node, logged in as `user`; its result, its peak memory in MiB from just before the call,
// whether the connection is up after it, and its log.
async function callInChild(port, user, { call, select = true }) {
  const source = `(${(quorvan, { port, user, call, select }) => {
    const imap = Object.assign(new quorvan.Imap(), { Port: port, AutoFix: false, ReadTimeout: 60 });
    imap.Connect('127.0.0.1');
    imap.Login(user, 'p');
    if (select) imap.SelectMailbox('INBOX');
    const before = process.resourceUsage().maxRSS;
    const result = String(new Function('imap', 'quorvan', `return ${call}`)(imap, quorvan));
    const peak = (process.resourceUsage().maxRSS - before) / 1024;
    console.log(JSON.stringify({ result, peak, connected: imap.IsConnected(), log: imap.LastErrorText }));
  }})(require(${JSON.stringify(root)}), ${JSON.stringify({ port, user, call, select })})`;
  return jsonFromChild(source, { timeout: 300_000 });
}

test('an answer of untagged lines past 256 MiB fails, says why and closes the connection, whichever command and kind of line', { skip }, async (t) => {
  const members = {
    SelectMailbox: { trigger: / SELECT /.source, call: "imap.SelectMailbox('INBOX')", select: false },
    Noop: { trigger: / NOOP/.source, call: 'imap.Noop()' },
    Search: { trigger: / UID SEARCH /.source, call: "imap.Search('ALL', true)?.Count" },
    FetchFlags: { trigger: /UID FETCH 2 \(UID FLAGS\)/.source, call: 'imap.FetchFlags(2, true)' },
    FetchSequenceHeaders: { trigger: / FETCH 1:2 /.source, call: 'imap.FetchSequenceHeaders(1, 3)?.MessageCount' },
    ListMailboxes: { trigger: / LIST /.source, call: "imap.ListMailboxes('', '*')?.Count" },
    // The lines come after the completion of one command, and are read as the answer to the next.
    'the command after': { trigger: / NOOP/.source, call: 'imap.Noop() && imap.Noop()', after: true },
  };
  // FETCH lines go to a command that fetches nothing: those that a FETCH asked for are what it fetches.
  const kinds = ['* 1 EXISTS\r\n', '* 5 FETCH (FLAGS ())\r\n', '* OK x\r\n', '* FLAGS (\\Seen)\r\n', '* SEARCH 1 2 3\r\n', '* XFOO bar\r\n'];
  // Each member with a kind of line in turn, past the bound; below it, as many lines are read.
  const rows = [
    ...Object.entries(members).map(([member, spec], k) => ({ member, ...spec, line: kinds[k % kinds.length], mib: 300 })),
    { member: 'Noop', ...members.Noop, line: kinds[0], mib: 250, read: true },
    { member: 'Search', ...members.Search, line: kinds[4], mib: 250, read: true },
  ];
  const peer = await forgingServer(rows.map(({ trigger, line, mib, after }) => {
    const flood = { line, mib };
    return { trigger, parts: after ? [done, flood] : [flood, done] };
  }));
  try {
    const wrong = [];
    for (const [k, row] of rows.entries()) {
      const out = await callInChild(peer.port, `row${k}`, row);
      const name = `${row.member} by ${row.mib} MiB of ${JSON.stringify(row.line.trim())}`;
      t.diagnostic(`${name}: ${out ? `${out.result}, peak ${out.peak.toFixed(0)} MiB` : 'did not end'}`);
      if (!out) {
        wrong.push({ name, ended: false });
        continue;
      }
      const said = out.log.includes(refused);
      const ok = row.read
        ? !/^(false|null|undefined)$/.test(out.result) && out.connected && !said
        : /^(false|null|undefined)$/.test(out.result) && !out.connected && said && out.peak <= 4 * 256;
      if (!ok) wrong.push({ name, result: out.result, connected: out.connected, said, peak: Math.round(out.peak) });
    }
    assert.deepEqual(wrong, []);
  } finally {
    await peer.stop();
  }
});

// Rows of a call in a fresh process against the forging server: each is `refused` with its message and the
// connection closed, or read (result true or a value, connection up, no refusal).
async function checkRows(t, rows) {
  const peer = await forgingServer(rows.map(({ trigger, parts, exists }) => ({ trigger, parts, exists })));
  try {
    const wrong = [];
    for (const [k, row] of rows.entries()) {
      const out = await callInChild(peer.port, `row${k}`, row);
      t.diagnostic(`${row.name}: ${out ? `${out.result}, peak ${out.peak.toFixed(0)} MiB` : 'did not end'}`);
      if (!out) {
        wrong.push({ name: row.name, ended: false });
        continue;
      }
      const said = row.says ? out.log.includes(row.says) : false;
      const held = row.peakMib === undefined || out.peak <= row.peakMib;
      const ok = row.says
        ? /^(false|null|undefined)$/.test(out.result) && !out.connected && said && held
        : !/^(false|null|undefined)$/.test(out.result) && out.connected && !out.log.includes(refused);
      if (!ok) wrong.push({ name: row.name, result: out.result, connected: out.connected, said, peak: Math.round(out.peak) });
    }
    assert.deepEqual(wrong, []);
  } finally {
    await peer.stop();
  }
}

test('the lines of all the answers of one command count together, across its continuations; a login has the rounds of its mechanism', { skip }, async (t) => {
  const flood = { line: '* 1 EXISTS\r\n', mib: 200 };
  const plain = "(imap.AuthMethod = 'PLAIN', imap.Login('u', 'p'))";
  // The client's answer to a continuation; the end of the appended message, which ends in CRLF, and the CRLF
  // that ends the command.
  const answered = { wait: '.' };
  const appended = [{ wait: 'END-OF-TEXT' }, { wait: '^$' }];
  await checkRows(t, [
    { name: 'AppendMime, 200 MiB before the continuation and 200 MiB after', trigger: / APPEND /.source,
      parts: [flood, '+ go\r\n', ...appended, flood, done],
      call: "imap.AppendMime('INBOX', 'Subject: x\\r\\n\\r\\nEND-OF-TEXT')", says: refused },
    { name: 'AUTHENTICATE PLAIN, three rounds of 200 MiB and a continuation', trigger: / AUTHENTICATE PLAIN/.source,
      parts: [flood, '+ \r\n', answered, flood, '+ \r\n', answered, flood, '+ \r\n', answered, done],
      call: plain, select: false, says: refused },
    { name: 'AUTHENTICATE PLAIN, a thousand continuations', trigger: / AUTHENTICATE PLAIN/.source,
      parts: [...Array.from({ length: 1000 }, () => ['+ \r\n', answered]).flat(), done],
      call: plain, select: false, says: 'The IMAP server asked for more rounds of PLAIN than it has (1)' },
    // As many lines below the bound in all are read, and a login of one round goes as before.
    { name: 'AppendMime, 100 MiB before the continuation and 100 MiB after', trigger: / APPEND /.source,
      parts: [{ ...flood, mib: 100 }, '+ go\r\n', ...appended, { ...flood, mib: 100 }, done],
      call: "imap.AppendMime('INBOX', 'Subject: x\\r\\n\\r\\nEND-OF-TEXT')" },
    { name: 'AUTHENTICATE PLAIN, 200 MiB and one continuation', trigger: / AUTHENTICATE PLAIN/.source,
      parts: [flood, '+ \r\n', answered, done], call: plain, select: false },
  ]);
});

test('the FETCH responses of the messages that a FETCH or STORE names are read past 256 MiB; other lines in its answer are not', { skip }, async (t) => {
  // Messages 1 up, one short FETCH response each, as a server answers a long range.
  const many = (mib) => `<short ${mib}>`;
  const raw = (command) => `(() => { const text = imap.SendRawCommand(${JSON.stringify(command)}); return text?.length > 250 * 2 ** 20 && text.endsWith(' OK done\\r\\n'); })()`;
  // A mailbox of 20 million messages holds all that the floods name.
  const exists = 20_000_000;
  await checkRows(t, [
    // A raw FETCH or STORE line is one: its answer comes back whole.
    { name: 'SendRawCommand of a FETCH of 1:*, 300 MiB of FETCH responses', trigger: / FETCH 1:\* /.source,
      parts: [many(300), done], call: raw('FETCH 1:* (UID FLAGS)'), exists },
    { name: 'SendRawCommand of a UID FETCH of 1:20000000, 270 MiB of FETCH responses', trigger: / UID FETCH 1:20000000 /.source,
      parts: [many(270), done], call: raw('UID FETCH 1:20000000 (UID FLAGS)'), exists },
    { name: 'SendRawCommand of a STORE of 1:*, 300 MiB of FETCH responses', trigger: / STORE 1:\* /.source,
      parts: [many(300), done], call: raw('STORE 1:* +FLAGS (\\Seen)'), exists },
    // The mailbox grows while the answer comes: its EXISTS response tells so before the new messages' data.
    { name: 'SendRawCommand of a UID STORE of 1:*, 20 million messages that arrive, 300 MiB of FETCH responses',
      trigger: / UID STORE 1:\* /.source, parts: [`* ${exists} EXISTS\r\n`, many(300), done],
      call: raw('UID STORE 1:* +FLAGS (\\Seen)') },
    // 200 MiB of FETCH responses that do not count, then 300 MiB of lines of another kind that do.
    { name: 'UID FETCH of 1:*, FETCH responses, then 300 MiB of OK lines', trigger: / UID FETCH 1:\* /.source,
      parts: [many(200), { line: '* OK x\r\n', mib: 300 }, done], call: raw('UID FETCH 1:* (UID FLAGS)'), says: refused },
    { name: 'FetchSequenceHeaders, 300 MiB of SEARCH lines', trigger: / FETCH 1:2 /.source,
      parts: [{ line: '* SEARCH 1 2 3\r\n', mib: 300 }, done], call: 'imap.FetchSequenceHeaders(1, 2)?.MessageCount', says: refused },
    // One FETCH response whose segments between empty literals never end: the bytes of one response outside
    // its literals have the bound of one line, whether the items parse or not, in memory of at most four times it.
    ...[' X {0}\r\n', ' BODY[2] {0}\r\n'].map((segment) => ({
      name: `FetchFlags, one FETCH response of 300 MiB of ${JSON.stringify(segment.trim())}`,
      trigger: /UID FETCH 2 \(UID FLAGS\)/.source,
      parts: ['* 2 FETCH (UID 2 BODY[1] {0}\r\n', { line: segment, mib: 300 }, ')\r\n', done],
      call: 'imap.FetchFlags(2, true)', says: oneResponse, peakMib: 4 * 256,
    })),
  ]);
});

test('a FETCH answer holds what it asked for: responses of other messages, of one message over and over, and literals they carry count, and a literal is checked by its size before it is read', { skip }, async (t) => {
  const literal = (n) => `{${n}}\r\n${'x'.repeat(n)}`;
  const flags = 'imap.FetchFlags(2, true)';
  const byUid = /UID FETCH 2 \(UID FLAGS\)/.source;
  const peakMib = 4 * 256;
  await checkRows(t, [
    { name: 'FetchFlags of UID 2, 300 MiB of responses of UID 5', trigger: byUid,
      parts: [{ line: '* 5 FETCH (UID 5 FLAGS ())\r\n', mib: 300 }, done], call: flags, says: refused, peakMib },
    { name: 'FetchFlags of UID 2, 300 MiB of responses without a UID', trigger: byUid,
      parts: [{ line: '* 2 FETCH (FLAGS ())\r\n', mib: 300 }, done], call: flags, says: refused, peakMib },
    { name: 'FetchFlags of UID 2, 300 MiB of responses of UID 2', trigger: byUid,
      parts: [{ line: '* 2 FETCH (UID 2 FLAGS ())\r\n', mib: 300 }, done], call: flags, says: refused, peakMib },
    { name: 'FETCH of 1:3 by number, 300 MiB of responses of message 2', trigger: / FETCH 1:3 /.source,
      parts: [{ line: '* 2 FETCH (FLAGS ())\r\n', mib: 300 }, done], call: "imap.SendRawCommand('FETCH 1:3 (FLAGS)')", says: refused, peakMib },
    { name: 'FetchFlags of UID 2, 1,200 MiB of responses of UID 2 with a literal of 64 KiB', trigger: byUid,
      parts: [{ line: `* 2 FETCH (UID 2 BODY[] ${literal(1 << 16)})\r\n`, mib: 1200 }, done], call: flags, says: refused, peakMib },
    { name: 'FetchFlags of UID 2, 1,200 MiB of responses of UID 7 with a literal of 64 KiB', trigger: byUid,
      parts: [{ line: `* 7 FETCH (UID 7 BODY[] ${literal(1 << 16)})\r\n`, mib: 1200 }, done], call: flags, says: refused, peakMib },
    // The literal is refused by the size it announces, before its bytes come.
    { name: 'FetchSingle of UID 2, a literal of 2^40 bytes announced and 1,200 MiB of it sent', trigger: /UID FETCH 2 /.source,
      parts: ['* 2 FETCH (UID 2 BODY[] {1099511627776}\r\n', { line: 'x'.repeat(1 << 16), mib: 1200 }, done],
      call: 'imap.FetchSingle(2, true)', says: 'The IMAP server announced literals of more than 4 GiB in one response', peakMib },
    // What RFC 3501 allows is read: two responses of one message, the second with other items, and one of
    // the messages named.
    { name: 'FetchFlags of UID 2, two responses of UID 2', trigger: byUid,
      parts: ['* 2 FETCH (UID 2 FLAGS (\\Seen))\r\n* 2 FETCH (UID 2 RFC822.SIZE 44)\r\n', done], call: flags },
  ]);
});

test('a FETCH or STORE answer holds no more messages than the mailbox, and a few responses of each, however wide its set, by UID or not', { skip }, async (t) => {
  const exists = 20_000_000;
  const peakMib = 4 * 256;
  // The length of the answer, undefined where it fails.
  const raw = (command) => `imap.SendRawCommand(${JSON.stringify(command)})?.length`;
  // Responses that show no UID are counted by the sequence number they begin with, each message's few.
  const unnamed = { line: '* 1 FETCH (FLAGS (\\Seen))\r\n', mib: 300 };
  const byUid = ['UID FETCH 1:* (FLAGS)', 'uid fetch *:1 flags', 'UID STORE 1:* +FLAGS (\\Seen)',
    'UID FETCH 1:4294967295 (FLAGS)', 'UID FETCH 1:10000000 (FLAGS)'];
  // Messages 1 up, past the two that the mailbox holds.
  const commands = ['FETCH 1:* (UID FLAGS)', 'STORE 1:* +FLAGS (\\Seen)', 'UID FETCH 1:* (UID FLAGS)', 'UID STORE 2:* +FLAGS (\\Seen)'];
  await checkRows(t, [
    ...byUid.map((command) => ({
      name: `${command} in a mailbox of 20 million, 300 MiB of responses of message 1 without a UID`,
      trigger: ` ${command.replace(/[*()\\+]/g, '\\$&')}`, parts: [unnamed, done], call: raw(command), exists, says: refused, peakMib,
    })),
    ...commands.map((command) => ({
      name: `${command} in a mailbox of 2, 300 MiB of FETCH responses of messages 1 up`,
      trigger: ` ${command.replace(/[*()\\+]/g, '\\$&')}`, parts: ['<short 300>', done], call: raw(command), says: refused, peakMib,
    })),
    // Before a selection the mailbox holds none: every response counts.
    { name: 'FETCH 1:* before a selection, 300 MiB of FETCH responses of messages 1 up', trigger: / FETCH 1:\* /.source,
      parts: ['<short 300>', done], call: raw('FETCH 1:* (UID FLAGS)'), select: false, says: refused, peakMib },
    // Each message once, a UID after a literal as a server may write it: read.
    { name: 'UID FETCH 1:* in a mailbox of 20 million, the UID after a literal, 300 MiB', trigger: / UID FETCH 1:\* /.source,
      parts: ['<after 300>', done], call: `imap.SendRawCommand('UID FETCH 1:* (BODY[HEADER.FIELDS (X)] UID)')?.endsWith(' OK done\\r\\n')`, exists },
  ]);
});

// However many messages the mailbox is said to hold, an answer keeps no more than can reach the caller: a raw
// command's answer is one string, of at most 2^29 - 24 units, and a literal that would pass it is refused by
// the size it announces, before its bytes come.
test('a raw answer holds no more than one string takes, whatever EXISTS says', { skip }, async (t) => {
  const exists = 4294967295;
  const says = "The IMAP server's answer holds more than can be handed to the caller";
  const raw = (command) => `imap.SendRawCommand(${JSON.stringify(command)})?.length`;
  await checkRows(t, [
    { name: 'FETCH 1:* in a mailbox said to hold 2^32 - 1, 600 MiB of short FETCH responses, two of each message', trigger: / FETCH 1:\* /.source,
      parts: ['<short 300>', '<short 300>', done], call: raw('FETCH 1:* (UID FLAGS)'), exists, says, peakMib: 4 * 512 },
    { name: 'FETCH 1 in a mailbox said to hold 2^32 - 1, a literal of 600 MiB', trigger: / FETCH 1 /.source,
      parts: ['* 1 FETCH (BODY[] {629145600}\r\n', { line: 'x'.repeat(1 << 16), mib: 600 }, ')\r\n', done],
      call: raw('FETCH 1 (BODY[])'), exists, says, peakMib: 64 },
    // Below the bound, the answer is read whole.
    { name: 'FETCH 1 in a mailbox said to hold 2^32 - 1, a literal of 64 MiB', trigger: / FETCH 1 /.source,
      parts: ['* 1 FETCH (BODY[] {67108864}\r\n', { line: 'x'.repeat(1 << 16), mib: 64 }, ')\r\n', done],
      call: raw('FETCH 1 (BODY[])'), exists },
  ]);
});

test('Dovecot: FETCH answers of large structures past 256 MiB are read, by sequence and by UID', { skip }, async (t) => {
  // 400 messages of 10,000 parts: each BODYSTRUCTURE is some 750 KB, and the FETCH of their headers about 300 MiB.
  const server = await startDovecot();
  try {
    let mime = 'From: a@example.test\r\nSubject: parts\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n';
    mime += '--b\r\nContent-Type: text/plain\r\n\r\nx\r\n'.repeat(10_000);
    mime += '--b--\r\n';
    server.store('anna', Array.from({ length: 400 }, () => mime));
    const calls = {
      'FetchSequenceHeaders(1, 400)': 'imap.FetchSequenceHeaders(1, 400)',
      'FetchHeaders of 1..400 by sequence': 'imap.FetchHeaders(set(false))',
      'FetchHeaders of 1..400 by UID': 'imap.FetchHeaders(set(true))',
    };
    const source = `(${(quorvan, { port, password, calls }) => {
      const imap = Object.assign(new quorvan.Imap(), { Port: port, ReadTimeout: 60 });
      imap.Connect('127.0.0.1');
      imap.Login('anna', password);
      imap.SelectMailbox('INBOX');
      const set = (uid) => {
        if (uid) return imap.Search('ALL', true);
        const ids = new quorvan.MessageSet();
        ids.FromCompactString('1:400');
        return ids;
      };
      const out = {};
      for (const [name, call] of Object.entries(calls)) {
        const bundle = new Function('imap', 'set', `return ${call}`)(imap, set);
        out[name] = { count: bundle?.MessageCount ?? null, subject: bundle?.GetEmail(399)?.Subject ?? null, connected: imap.IsConnected() };
      }
      console.log(JSON.stringify(out));
    }})(require(${JSON.stringify(root)}), ${JSON.stringify({ port: server.port, password: users.anna, calls })})`;
    const out = await jsonFromChild(source, { timeout: 600_000 });
    assert.ok(out, 'the calls did not end');
    for (const [name, result] of Object.entries(out)) t.diagnostic(`${name}: ${JSON.stringify(result)}`);
    assert.deepEqual(out, Object.fromEntries(Object.keys(calls).map((name) => [name, { count: 400, subject: 'parts', connected: true }])));
  } finally {
    await server.stop();
  }
});

test('IdleCheck hands over a flood of pushed lines in checks of at most 256 MiB, and loses none of them', { skip }, async (t) => {
  // Lines of a kind that IdleCheck shows as they came, about a hundred bytes each.
  const line = `* OK ${'k'.repeat(93)}\r\n`;
  const mib = 300;
  const peer = await forgingServer([{ trigger: / IDLE/.source, parts: ['+ idling\r\n', { line, mib }] }]);
  try {
    // Checks until one finds nothing more: the lines of each check, counted.
    const call = '(() => { imap.IdleStart(); const counts = []; ' +
      "for (;;) { const xml = imap.IdleCheck(3000); if (xml === null) return 'failed'; let n = 0; for (let at = xml.indexOf('<raw>'); at >= 0; at = xml.indexOf('<raw>', at + 1)) n++; if (n === 0) break; counts.push(n); } " +
      'return counts.join(" "); })()';
    const out = await callInChild(peer.port, 'row0', { call });
    assert.ok(out, 'IdleCheck did not end');
    t.diagnostic(`checks of ${out.result} lines, peak ${out.peak.toFixed(0)} MiB`);
    const counts = out.result.split(' ').map(Number);
    const total = Math.ceil((1 << 20) / line.length) * mib;
    // A check ends with the line that brings it to 256 MiB.
    assert.deepEqual(counts.filter((n) => !(n > 0 && (n - 1) * (line.length - 2) < 256 << 20)), [], 'a check took more than 256 MiB of lines');
    assert.equal(counts.reduce((a, b) => a + b, 0), total);
    assert.ok(out.connected);
  } finally {
    await peer.stop();
  }
});
