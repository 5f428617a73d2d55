'use strict';

// A server that sends untagged responses without end: the lines of one answer are held to 256 MiB, past which
// the command fails, says why and closes the connection, in memory of at most four times what was held; an
// answer of as many lines below the bound is read. IDLE hands over what a server pushes in checks that end once
// they hold 256 MiB of lines, the rest waiting for the next check. Each call runs in a process of its own, so that its
// peak memory is its own.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { done, forgingServer } = require('../../support/imap_answers');
const { jsonFromChild, root, sanitized } = require('../../support');

const skip = sanitized && 'the sanitizers keep memory of their own';
const refused = 'The IMAP server sent more than 256 MiB of response lines without completing the command';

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
  const kinds = ['* 1 EXISTS\r\n', '* OK x\r\n', '* FLAGS (\\Seen)\r\n', '* 5 FETCH (FLAGS ())\r\n', '* SEARCH 1 2 3\r\n', '* XFOO bar\r\n'];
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
