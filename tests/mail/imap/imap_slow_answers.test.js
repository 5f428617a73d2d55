'use strict';

// A server that sends an answer a byte at a time, each byte well within ReadTimeout, is cut off once the answer
// as a whole is late: the greeting, a completion, a run of untagged responses, a literal (into a message or into
// a line), a continuation, and what IDLE brings. One that sends steadily at more than 64 KiB per ReadTimeout,
// or reports progress in whole lines, is never cut off, and IdleCheck ends at its own timeout whatever comes.
// Each call runs in its own process, which a generous fail-safe ends where the read would go on for ever.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { jsonFromChild, quorvan, root, startNodePeer, succeeds } = require('../../support');
const { startDovecot, users } = require('../../support/dovecot');

// The user "rowN" gets the trickled answer of row N to the first command that matches its `trigger`; every other
// command gets a prompt answer. With `greeting`, the greeting itself trickles.
function trickler({ rows, greeting }) {
  const net = require('net');
  const drip = (socket, head, pattern) => {
    socket.write(head);
    let k = 0;
    const timer = setInterval(() => {
      if (socket.destroyed) return clearInterval(timer);
      const text = pattern();
      socket.write(text[k++ % text.length]);
    }, 100);
    socket.on('close', () => clearInterval(timer));
  };
  const literal = '{100000}\r\n';
  const shapes = {
    completion: (tag) => [`* 2 EXISTS\r\n${tag} OK `, () => '.'],
    untagged: () => ['', () => '* 2 EXISTS\r\n'],
    line: () => ['* SEARCH', () => ' 1'],
    message: () => [`* 1 FETCH (UID 1 RFC822.SIZE 100000 BODY[] ${literal}`, () => 'x'],
    inLine: () => [`* LIST () "/" ${literal}`, () => 'x'],
    continuation: () => ['+', () => ' ...'],
  };
  return net.createServer((socket) => {
    socket.on('error', () => {});
    if (greeting) return drip(socket, '* OK', () => ' waiting');
    let pending = Buffer.alloc(0);
    let skip = 0;
    let row = null;
    let idleTag = null;
    let appendTag = null;
    const answer = (tag, line) => {
      const word = (line.split(' ')[1] ?? '').toUpperCase();
      const login = /^\S+ LOGIN "?row(\d+)/i.exec(line);
      if (login) row = rows[Number(login[1])];
      if (row && new RegExp(row.trigger, 'i').test(line)) {
        const [shape, after] = row.shape.split(' ');
        row = null;
        if (after === 'idle') {
          // The IDLE begins at once; what trickles is what it brings, or the answer to DONE.
          idleTag = tag;
          socket.write('+ idling\r\n');
          if (shape !== 'done') drip(socket, ...shapes[shape](tag));
          else row = { trigger: '^DONE$', shape: 'completion' };
          return;
        }
        return drip(socket, ...shapes[shape](word === 'DONE' ? idleTag : tag));
      }
      if (word === 'DONE' || tag === 'DONE') return socket.write(`${idleTag} OK done\r\n`);
      if (word === 'IDLE') {
        idleTag = tag;
        return socket.write('+ idling\r\n');
      }
      const untagged = {
        CAPABILITY: '* CAPABILITY IMAP4rev1 IDLE\r\n',
        SELECT: '* 2 EXISTS\r\n* 0 RECENT\r\n* FLAGS (\\Seen)\r\n* OK [UIDVALIDITY 1] v\r\n',
        LOGOUT: '* BYE bye\r\n',
      }[word] ?? '';
      socket.write(`${untagged}${tag} OK done\r\n`);
    };
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        if (skip > 0) {
          const taken = Math.min(skip, pending.length);
          pending = pending.subarray(taken);
          skip -= taken;
          if (skip > 0) return;
        }
        const cut = pending.indexOf('\r\n');
        if (cut < 0) return;
        const line = pending.subarray(0, cut).toString('latin1');
        pending = pending.subarray(cut + 2);
        const announced = /\{(\d+)\}$/.exec(line);
        if (appendTag && !announced) {
          // The end of an APPEND whose literal has come.
          socket.write(`${appendTag} OK done\r\n`);
          appendTag = null;
          continue;
        }
        if (announced) {
          appendTag = line.split(' ')[0];
          skip = Number(announced[1]);
          if (row && new RegExp(row.trigger, 'i').test(line)) {
            row = null;
            drip(socket, ...shapes.continuation());
            return;
          }
          socket.write('+ go on\r\n');
          continue;
        }
        answer(line === 'DONE' ? 'DONE' : line.split(' ')[0], line);
      }
    });
    socket.write('* OK ready\r\n');
  });
}

// Runs `call` on an Imap connected to `port` and, unless the greeting is the trickled answer, logged in as
// `user`, in a fresh process: its success and log, or null where the fail-safe had to end it.
function callInChild(port, user, call) {
  const source = `const quorvan = require(${JSON.stringify(root)});
    const imap = Object.assign(new quorvan.Imap(), { Port: ${port}, ReadTimeout: 1 });
    const ready = imap.Connect('127.0.0.1') && (${JSON.stringify(user)} === null || imap.Login(${JSON.stringify(user)}, 'p'));
    const result = ready && (${call})(imap, quorvan);
    console.log(JSON.stringify({ result: Boolean(result), value: typeof result === 'string' ? result.slice(0, 100) : result,
      size: typeof result === 'string' ? result.length : 0, success: imap.LastMethodSuccess, log: imap.LastErrorText }));`;
  return jsonFromChild(source);
}

const rows = [
  ['Login', 'LOGIN', 'completion', () => true],
  ['Capability', 'CAPABILITY', 'untagged', (imap) => imap.Capability()],
  ['SelectMailbox', 'SELECT', 'untagged', (imap) => imap.SelectMailbox('INBOX')],
  ['Search', 'SEARCH', 'line', (imap) => imap.SelectMailbox('INBOX') && imap.Search('ALL', true)],
  ['FetchSingle', 'FETCH', 'message', (imap) => imap.SelectMailbox('INBOX') && imap.FetchSingle(1, true)],
  ['ListMailboxes', 'LIST', 'inLine', (imap) => imap.ListMailboxes('', '*')],
  ['AppendMime', 'APPEND', 'continuation', (imap) => imap.AppendMime('INBOX', 'Subject: s\r\n\r\nbody\r\n')],
  ['IdleStart', 'IDLE', 'continuation', (imap) => imap.SelectMailbox('INBOX') && imap.IdleStart()],
  ['IdleCheck', 'IDLE', 'message idle', (imap) => imap.SelectMailbox('INBOX') && imap.IdleStart() && imap.IdleCheck(300) !== null],
  ['IdleDone', 'IDLE', 'done idle', (imap) => imap.SelectMailbox('INBOX') && imap.IdleStart() && imap.IdleDone()],
  ['SendRawCommand', 'NOOP', 'completion', (imap) => imap.SendRawCommand('NOOP') !== null],
  ['Noop', 'NOOP', 'untagged', (imap) => imap.Noop()],
];

// The user names what the server does at its pace: "steady" sends a 512 KiB literal at 80 KiB/s, "progress"
// answers NOOP with a progress line every half second for four seconds, "begun" starts a line during IDLE and
// ends it only after eleven seconds, and "flood" sends 20 MiB/s during IDLE without ever ending a line.
function pacer() {
  const net = require('net');
  return net.createServer((socket) => {
    socket.on('error', () => {});
    let user = '';
    let buffered = '';
    const every = (ms, step) => {
      const timer = setInterval(() => {
        if (socket.destroyed || step() === false) clearInterval(timer);
      }, ms);
      socket.on('close', () => clearInterval(timer));
    };
    const answer = (tag, word, line) => {
      if (word === 'LOGIN') user = line.split(' ')[2].replace(/"/g, '');
      if (word === 'SELECT') return socket.write(`* 1 EXISTS\r\n* OK [UIDVALIDITY 1] v\r\n${tag} OK done\r\n`);
      if (word === 'FETCH' || (word === 'UID' && /FETCH/i.test(line))) {
        if (user !== 'steady') return socket.write(`${tag} OK done\r\n`);
        const size = 512 * 1024;
        socket.write(`* 1 FETCH (UID 1 RFC822.SIZE ${size} BODY[] {${size}}\r\nSubject: s\r\n\r\n`);
        // Paced by the clock, so that a late timer sends more and the rate holds.
        const start = Date.now();
        let left = size - 14;
        return every(20, () => {
          const piece = Math.min(left, Math.floor(((Date.now() - start) * 80 * 1024) / 1000) - (size - 14 - left));
          left -= piece;
          socket.write(left > 0 ? 'x'.repeat(piece) : `${'x'.repeat(piece)})\r\n${tag} OK done\r\n`);
          return left > 0;
        });
      }
      if (word === 'NOOP' && user === 'progress') {
        let count = 0;
        return every(500, () => socket.write(++count <= 8 ? '* OK still working\r\n' : `${tag} OK done\r\n`) && count <= 8);
      }
      if (word === 'IDLE') {
        socket.write('+ idling\r\n');
        if (user === 'begun') {
          const text = `* OK ${'w'.repeat(32)}\r\n`;
          let k = 0;
          every(300, () => socket.write(text[k++]) && k < text.length);
        }
        if (user === 'flood') every(50, () => socket.write('x'.repeat(1 << 20)) || true);
        return;
      }
      socket.write(`${tag} OK done\r\n`);
    };
    socket.on('data', (chunk) => {
      buffered += chunk.toString('latin1');
      for (let cut; (cut = buffered.indexOf('\r\n')) >= 0; ) {
        const line = buffered.slice(0, cut);
        buffered = buffered.slice(cut + 2);
        const [tag, word = ''] = line.split(' ');
        answer(tag, word.toUpperCase(), line);
      }
    });
    socket.write('* OK ready\r\n');
  });
}

let trickling;
let pacing;
let greeting;
let dovecot;
before(async () => {
  trickling = await startNodePeer(trickler, { rows: rows.map(([, trigger, shape]) => ({ trigger, shape })) });
  pacing = await startNodePeer(pacer);
  greeting = await startNodePeer(trickler, { greeting: true });
  dovecot = await startDovecot();
});
after(async () => {
  await trickling?.stop();
  await pacing?.stop();
  await greeting?.stop();
  await dovecot?.stop();
});

test('an IMAP answer trickled a byte at a time fails with a log line, whatever its shape', async () => {
  const calls = [
    ['Connect (greeting)', callInChild(greeting.port, null, (() => true).toString())],
    ...rows.map(([member, , , call], index) => [member, callInChild(trickling.port, `row${index}`, call.toString())]),
  ];
  const wrong = [];
  for (const [member, running] of calls) {
    const outcome = await running;
    if (!outcome) wrong.push(`${member}: still reading when the fail-safe ended it`);
    else if (outcome.success || !/The IMAP answer came too slowly/.test(outcome.log)) wrong.push(`${member}: ${outcome.success}\n${outcome.log.slice(-1500)}`);
  }
  assert.deepEqual(wrong, []);
});

test('an IMAP answer that comes steadily or with progress lines succeeds, and IdleCheck ends at its timeout', async () => {
  const rows = [
    ['FetchSingleAsMime, a literal at 80 KiB/s', 'steady', (imap) => imap.SelectMailbox('INBOX') && imap.FetchSingleAsMime(1, true), (o) => o.size === 512 * 1024],
    ['Noop, progress lines for four seconds', 'progress', (imap) => imap.Noop(), (o) => o.result],
    ['IdleCheck(1500), a line begun', 'begun', (imap) => imap.SelectMailbox('INBOX') && imap.IdleStart() && imap.IdleCheck(1500), (o) => o.value === '<idle></idle>'],
    ['IdleCheck(1500), a flood without a line end', 'flood', (imap) => imap.SelectMailbox('INBOX') && imap.IdleStart() && imap.IdleCheck(1500), (o) => o.value === '<idle></idle>'],
  ];
  const outcomes = await Promise.all(rows.map(([, user, call]) => callInChild(pacing.port, user, call.toString())));
  const wrong = [];
  rows.forEach(([name, , , holds], index) => {
    const outcome = outcomes[index];
    if (!outcome) wrong.push(`${name}: still reading when the fail-safe ended it`);
    else if (!outcome.success || !holds(outcome)) wrong.push(`${name}: ${outcome.success} ${outcome.value}\n${outcome.log.slice(-1500)}`);
  });
  assert.deepEqual(wrong, []);
});

// A real server at its defaults, with ReadTimeout at its smallest, never meets the bound; the wait of IDLE is the
// caller's own, longer than two ReadTimeouts.
test('Dovecot answers large fetches in time at the smallest ReadTimeout, and IDLE waits as long as asked', () => {
  const big = `From: a@example.com\r\nSubject: big\r\n\r\n${`${'0123456789abcdef'.repeat(4)}\r\n`.repeat(300_000)}`;
  dovecot.store('anna', [big, 'From: b@example.com\r\nSubject: small\r\n\r\nsmall\r\n', big]);
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port, ReadTimeout: 1 });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const email = succeeds(imap, imap.FetchSingle(3, false));
  assert.equal(email.Subject, 'big');
  assert.ok(succeeds(imap, imap.FetchSingleAsMime(1, false)).length >= big.length);
  const bundle = succeeds(imap, imap.FetchBundle(succeeds(imap, imap.Search('ALL', true))));
  assert.deepEqual(Array.from({ length: bundle.MessageCount }, (_, i) => bundle.GetEmail(i).Subject), ['big', 'small', 'big']);
  succeeds(imap, imap.IdleStart());
  assert.equal(succeeds(imap, imap.IdleCheck(2500)), '<idle></idle>');
  succeeds(imap, imap.IdleDone());
  succeeds(imap, imap.Logout());
});
