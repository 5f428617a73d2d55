'use strict';

// The memory that parsing an answer takes, by the shape of the answer, and that of one-message threads read
// one after another.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { inFreshNode, sanitized } = require('../../support');
const { done, forgingServer, peakGrowth, threadsReadInTurn, wholeFetch } = require('../../support/imap_answers');

test('the memory an answer takes grows at most four times as fast as its bytes, whatever its shape', { skip: sanitized && 'the sanitizers keep memory of their own' }, async (t) => {
  // A shape that holds is read, and one that does not is refused, at either size.
  const fetchBd = 'imap.FetchSingleBd(2, true, new quorvan.BinData())';
  const search = "imap.Search('ALL', true)?.Count";
  const shapes = {
    'a FETCH of atoms, its list left open': { trigger: wholeFetch, call: fetchBd, reply: '* 2 FETCH (UID 2 FLAGS () BODY[] <run q <N>>\r\n' },
    'a FETCH of atoms, its list closed': { trigger: wholeFetch, call: fetchBd, reply: '* 2 FETCH (UID 2 FLAGS () BODY[] <run q <N>>)\r\n' },
    'a FETCH of as many flags': { trigger: wholeFetch, call: fetchBd, reply: '* 2 FETCH (UID 2 FLAGS (<run q <N>>) BODY[] {5}\r\nHello)\r\n' },
    'a FETCH of as many long flags': { trigger: wholeFetch, call: fetchBd, reply: `* 2 FETCH (UID 2 FLAGS (<run ${'q'.repeat(40)} <N>>) BODY[] {5}\r\nHello)\r\n` },
    'as many FETCH responses, each of a thousand flags': { trigger: wholeFetch, call: fetchBd, reply: '<lines <N>>* 2 FETCH (UID 2 BODY[] {5}\r\nHello)\r\n' },
    'a SEARCH of one number, over and over': { trigger: / UID SEARCH /.source, call: search, reply: '* SEARCH <run 1 <N>>\r\n' },
    'a SEARCH of as many numbers': { trigger: / UID SEARCH /.source, call: search, reply: '* SEARCH <count <N>>\r\n' },
    'a SORT of as many numbers': { trigger: / UID SORT /.source, call: "imap.Sort('DATE', 'UTF-8', 'ALL', true)?.Count", reply: '* SORT <count <N>>\r\n' },
    'a STATUS of as many items': { trigger: / STATUS /.source, call: "imap.GetMailboxStatus('INBOX')", reply: '* STATUS INBOX (<run q <N>>)\r\n' },
    'an OK of as many words in a list': { trigger: / GETQUOTAROOT /.source, call: "imap.GetQuotaRoot('INBOX')", reply: '* OK (<run q <N>>)\r\n' },
    'as many short FETCH responses, through FetchFlags': { trigger: /UID FETCH 2 \(UID FLAGS\)/.source, call: 'imap.FetchFlags(2, true)', reply: '<short <N>>' },
    'as many short FETCH responses, through FetchSequenceHeaders': { trigger: / FETCH 1:2 /.source, call: 'imap.FetchSequenceHeaders(1, 3)?.MessageCount', reply: '<short <N>>' },
    'as many short FETCH responses, through Noop': { trigger: / NOOP/.source, call: 'imap.Noop()', reply: '<short <N>>' },
    // A set that takes two commands: what the first answer removes is asked after for the UIDs of the second.
    ...Object.fromEntries([
      ['a VANISHED of as many UIDs apart, through MoveMessages by UIDs', true, 'MOVE', '* VANISHED <apart <N>>\r\n'],
      ['as many FETCH responses of a UID, through MoveMessages by UIDs', true, 'MOVE', '<short <N> uid>'],
      ['as many FETCH responses of a UID, through MoveMessages', false, 'MOVE', '<short <N> uid>'],
      ['a VANISHED of as many UIDs apart, through CopyMultiple by UIDs', true, 'COPY', '* VANISHED <apart <N>>\r\n'],
      ['as many FETCH responses of a UID, through CopyMultiple by UIDs', true, 'COPY', '<short <N> uid>'],
    ].map(([shape, uids, verb, reply]) => [shape, {
      trigger: ` ${uids ? 'UID ' : ''}${verb} `,
      reply,
      call: `(() => { const set = new quorvan.MessageSet(); set.HasUids = ${uids}; for (let i = 0; i < 3000; i++) set.InsertId(1 + 2 * i); ` +
        `return imap.${verb === 'MOVE' ? 'MoveMessages' : 'CopyMultiple'}(set, 'D'); })()`,
    }])),
    // The source set of a COPYUID code, met with the UIDs named: short UIDs over and over, out of order, and
    // as many UIDs apart in order; the destination names as many UIDs as the source.
    'a COPYUID source of two UIDs over and over, through CopyMultiple by UIDs': { trigger: ' UID COPY ',
      call: "(() => { const set = new quorvan.MessageSet(); set.HasUids = true; set.FromCompactString('1,3,5'); return imap.CopyMultiple(set, 'D'); })()",
      parts: (mib) => ['* OK [COPYUID 7 ', { line: '3,1,', mib }, `5 1:${2 * (mib << 18) + 1}]\r\n`, done] },
    'a COPYUID source of as many UIDs apart, through CopyMultiple by UIDs': { trigger: ' UID COPY ',
      call: "(() => { const set = new quorvan.MessageSet(); set.HasUids = true; for (let i = 0; i < 3000; i++) set.InsertId(10000001 + 2 * i); return imap.CopyMultiple(set, 'D'); })()",
      parts: (mib) => [`* OK [COPYUID 7 <apart ${mib}> 1:${Math.ceil((mib << 20) / 9)}]\r\n`, done] },
    'a BODYSTRUCTURE of as many parts': { trigger: /BODY\.PEEK\[HEADER\]/.source, call: "imap.FetchSingleHeader(2, true)?.GetHeaderField('S')", reply: '* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 5 BODYSTRUCTURE <parts <N>> BODY[HEADER] {6}\r\nS: x\r\n)\r\n' },
    // Parameters of a part and of its disposition, each of 8 bytes, and a mailbox name of escaped backslashes.
    'a BODYSTRUCTURE of as many short parameters': { trigger: /BODY\.PEEK\[HEADER\]/.source, call: "imap.FetchSingleHeader(2, true)?.GetHeaderField('S')",
      parts: (mib) => ['* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 5 BODYSTRUCTURE ("TEXT" "PLAIN" (', { line: '"a" "b" ', mib }, '"a" "b") NIL NIL "7BIT" 1 1) BODY[HEADER] {6}\r\nS: x\r\n)\r\n', done] },
    'a disposition of as many short parameters': { trigger: /BODY\.PEEK\[HEADER\]/.source, call: '(() => { const e = imap.FetchSingleHeader(2, true); return e && imap.GetMailAttachFilename(e, 0); })()',
      parts: (mib) => ['* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 5 BODYSTRUCTURE ("APPLICATION" "OCTET-STREAM" NIL NIL NIL "BASE64" 4 NIL ("ATTACHMENT" (', { line: '"a" "b" ', mib }, '"FILENAME" "a.bin")) NIL NIL) BODY[HEADER] {6}\r\nS: x\r\n)\r\n', done] },
    'a LIST name of as many escaped backslashes': { trigger: / LIST /.source, call: "imap.ListMailboxes('', '*')?.GetName(0)?.length",
      parts: (mib) => ['* LIST () "/" "', { line: '\\\\', mib }, '"\r\n', done] },
  };
  // What the grammar allows is read at both sizes, as many values as it holds.
  const read = {
    'a FETCH of as many flags': /^true$/,
    'a FETCH of as many long flags': /^true$/,
    'as many short FETCH responses, through FetchFlags': /^\\Seen$/,
    // None of them carries the header that was asked for: nothing of the range is fetched.
    'as many short FETCH responses, through FetchSequenceHeaders': /^undefined$/,
    'as many short FETCH responses, through Noop': /^true$/,
    'a VANISHED of as many UIDs apart, through MoveMessages by UIDs': /^true$/,
    'as many FETCH responses of a UID, through MoveMessages by UIDs': /^true$/,
    'as many FETCH responses of a UID, through MoveMessages': /^true$/,
    'a VANISHED of as many UIDs apart, through CopyMultiple by UIDs': /^true$/,
    'as many FETCH responses of a UID, through CopyMultiple by UIDs': /^true$/,
    'a COPYUID source of two UIDs over and over, through CopyMultiple by UIDs': /^true$/,
    'a COPYUID source of as many UIDs apart, through CopyMultiple by UIDs': /^true$/,
    'a BODYSTRUCTURE of as many parts': /^x$/,
    'a BODYSTRUCTURE of as many short parameters': /^x$/,
    'a disposition of as many short parameters': /^a\.bin$/,
    // Half of the bytes, each pair of backslashes one.
    'a LIST name of as many escaped backslashes': /^(4194304|16777216)$/,
    'as many FETCH responses, each of a thousand flags': /^true$/,
    'a SEARCH of one number, over and over': /^1$/,
    'a SEARCH of as many numbers': /^\d{6,7}$/,
    'a SORT of as many numbers': /^\d{6,7}$/,
    // Text for people, which the quota's parser passes over.
    'an OK of as many words in a list': /^\{\}$/,
  };
  const growths = await peakGrowth(shapes);
  for (const { shape, growth } of growths) t.diagnostic(`${shape}: ${growth.toFixed(2)} MiB of peak memory per MiB of answer`);
  assert.deepEqual(growths.filter(({ growth }) => growth > 4), []);
  // What a call over several commands keeps of an answer for its later commands is kept within the bound at
  // each size too, not only as it grows.
  assert.deepEqual(growths.filter(({ shape, atSize }) => / through (MoveMessages|CopyMultiple)/.test(shape) && atSize.some((peak) => peak > 4)), []);
  for (const { shape, results } of growths) {
    for (const result of results) assert.match(result, read[shape] ?? /^(false|null|undefined)$/, shape);
  }
});

// A response line is held to 256 MiB: one that goes on past it fails every reader at the limit, and what
// came is kept for the next read once, not copied, so that a fresh process peaks at about the limit.
test('a response line that never ends fails at 256 MiB in about as much memory, whichever command it answers', { skip: sanitized && 'the sanitizers keep memory of their own' }, async (t) => {
  const shapes = {
    FetchSingleBd: { trigger: wholeFetch, call: 'imap.FetchSingleBd(2, true, new quorvan.BinData())', reply: '* 2 FETCH (UID 2 FLAGS () BODY[] <run q 300>' },
    Search: { trigger: / UID SEARCH /.source, call: "imap.Search('ALL', true)", reply: '* SEARCH <run 1 300>' },
    GetMailboxStatus: { trigger: / STATUS /.source, call: "imap.GetMailboxStatus('INBOX')", reply: '* STATUS INBOX (<run q 300>' },
  };
  const peer = await forgingServer(Object.values(shapes).map(({ trigger, reply }) => ({ trigger, parts: [reply] })));
  try {
    const rows = Object.entries(shapes).flatMap(([shape, { call }], row) => {
      const { peak, result, log } = JSON.parse(inFreshNode((quorvan, { port, row, call }) => {
        const imap = Object.assign(new quorvan.Imap(), { Port: port, AutoFix: false, ReadTimeout: 60 });
        imap.Connect('127.0.0.1');
        imap.Login(`row${row}`, 'p');
        imap.SelectMailbox('INBOX');
        const before = process.resourceUsage().maxRSS;
        const result = String(new Function('imap', 'quorvan', `return ${call}`)(imap, quorvan));
        console.log(JSON.stringify({ peak: (process.resourceUsage().maxRSS - before) / 1024, result, log: imap.LastErrorText }));
      }, { port: peer.port, row, call }));
      t.diagnostic(`${shape}: peak ${peak.toFixed(0)} MiB`);
      const said = log.includes('The IMAP server sent a response line longer than 256 MiB without ending it.');
      return peak > 256 * 1.2 + 32 || !/^(false|null)$/.test(result) || !said ? [{ shape, peak: Math.round(peak), result, said }] : [];
    });
    assert.deepEqual(rows, []);
  } finally {
    await peer.stop();
  }
});

// Each attachment of a structure becomes four header fields of the e-mail, made in one pass: a structure of
// 32 MiB of attachments, which took minutes while each field was looked for in the header before it was added,
// is read within the test's run, and the memory grows with the bytes. A mailbox of a LIST is an entry of the
// result. The sizes are those of the other shapes: below them the allocator keeps blocks of a few MiB among
// its own, where the room that the structure's parts free stays counted after they go.
test('a structure of as many attachments is made into an e-mail, and a LIST of as many mailboxes into entries, in time and memory that grow with the bytes', { skip: sanitized && 'the sanitizers keep memory of their own' }, async (t) => {
  const reply = '* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 5 BODYSTRUCTURE <attachments <N>> BODY[HEADER] {6}\r\nS: x\r\n)\r\n';
  const trigger = /BODY\.PEEK\[HEADER\]/.source;
  const shapes = {
    'ListMailboxes': {
      trigger: / LIST /.source,
      reply: '<mailboxes <N>>',
      call: "(() => { const boxes = imap.ListMailboxes('', '*'); return `${boxes.Count} ${boxes.GetName(boxes.Count - 1)} ${boxes.GetFlags(0)} ${boxes.GetNthFlag(0, 0)} ${boxes.HasFlag(0, '\\\\hasnochildren')}`; })()",
    },
    'FetchSingleHeader': { trigger, reply, call: 'imap.GetMailNumAttach(imap.FetchSingleHeader(2, true))' },
    // The count of groups, and the first and last number of the last group.
    ...Object.fromEntries(Object.entries({ triples: ['[0]', '[2][0]'], singles: ['[0]', '[0]'], pairs: ['[0][0]', '[1][0]'], flat: ['[0]', '[j]'],
      nested: ['[0]', '[1][1][1][1][0]'], mixed: ['[0]', '[2][0]'] })
      .map(([shape, [first, last]]) => [`ThreadCmd, ${shape}`, {
        trigger: / UID THREAD /.source,
        reply: `* THREAD <threads <N> ${shape}>\r\n`,
        call: "(() => { const json = imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', true); json.I = json.SizeOfArray('threads') - 1; " +
          `json.J = json.SizeOfArray('threads[i]') - 1; return \`\${json.I + 1} \${json.IntOf('threads[i]${first}')} \${json.IntOf('threads[i]${last}')}\`; })()`,
      }])),
    // Each member by itself and through its task, whose text is read twice; the lines as they come, each
    // with its root as a literal, or after a first line that holds one.
    ...Object.fromEntries([
      ['GetQuotaRoot', / GETQUOTAROOT /, '* QUOTAROOT INBOX ""\r\n'],
      ['GetQuota', / GETQUOTA /, ''],
      ['GetQuotaRootAsync', / GETQUOTAROOT /, '* QUOTAROOT INBOX ""\r\n'],
      ['GetQuotaAsync', / GETQUOTA /, ''],
      ['GetQuotaRoot', / GETQUOTAROOT /, '* QUOTAROOT INBOX ""\r\n', ' literal'],
      ['GetQuotaRoot', / GETQUOTAROOT /, '* QUOTAROOT {5}\r\nINBOX ""\r\n', '', ', after a literal'],
    ].map(([member, trigger, root, literal = '', after = '']) => [`${member}, as many QUOTA lines${literal && ', each root a literal'}${after}`, {
        trigger: trigger.source,
        reply: `${root}<quotas <N>${literal}>`,
        literal,
        // Counted in place: an array of the pieces would weigh more than the JSON.
        call: `(() => { const json = ${member.endsWith('Async') ? `(() => { const task = imap.${member}('INBOX'); task.Run(); return task.GetResultString() === task.GetResultString() && task.GetResultString(); })()` : `imap.${member}('INBOX')`}; ` +
          'let n = 0; for (let at = json.indexOf(\'"QUOTA"\'); at >= 0; at = json.indexOf(\'"QUOTA"\', at + 1)) n++; return `${n} ${json.slice(-11)}`; })()',
      }])),
    'FetchHeaders': {
      trigger,
      reply,
      call: '(() => { const set = new quorvan.MessageSet(); set.HasUids = true; set.InsertId(2); ' +
        'return imap.GetMailNumAttach(imap.FetchHeaders(set).GetEmail(0)); })()',
    },
  };
  const sizes = [8, 32];
  const growths = await peakGrowth(shapes, sizes);
  for (const { shape, growth, atSize } of growths)
    t.diagnostic(`${shape}: ${growth.toFixed(2)} MiB of peak memory per MiB of answer (${atSize.map((x) => x.toFixed(2)).join(' and ')} at ${sizes.join(' and ')} MiB)`);
  // Every attachment and every mailbox is listed, at either size.
  const part = 115;
  for (const { shape, results } of growths) {
    if (shape.startsWith('ThreadCmd')) {
      const [width, group] = {
        triples: [3, (n) => `(${n} (${n + 1})(${n + 2}))`],
        singles: [1, (n) => `(${n})`],
        pairs: [2, (n) => `((${n})(${n + 1}))`],
        flat: [1, (n) => ` ${n}`],
        nested: [5, (n) => `(${n} (${n + 1} (${n + 2} (${n + 3} (${n + 4})))))`],
        mixed: [6, (n) => `(${n})((${n + 1})(${n + 2}))(${n + 3} (${n + 4})(${n + 5}))`],
      }[shape.split(' ')[1]];
      // The numbers up to the last, and the groups of the answer.
      const numbers = (mib) => {
        let n = 1;
        for (let size = 0; size < mib << 20; n += width) size += group(n).length;
        return n - 1;
      };
      assert.deepEqual(results, sizes.map((mib) => {
        const last = numbers(mib);
        if (shape.endsWith('flat')) return `1 1 ${last}`;
        // Three groups come in each turn of six messages, the last a triple.
        if (shape.endsWith('mixed')) return `${last / 2} ${last - 2} ${last}`;
        return `${last / width} ${last - width + 1} ${last}`;
      }), shape);
    } else if (shape.startsWith('GetQuota')) {
      const count = (mib) => {
        let n = 0;
        for (let size = 0; size < mib << 20; ) size += `* QUOTA ${shapes[shape].literal ? '{0}\r\n' : '""'} (STORAGE ${++n} 512)\r\n`.length;
        return n;
      };
      assert.deepEqual(results, sizes.map((mib) => `${count(mib)} "max":512}}`));
    } else if (shape === 'ListMailboxes') {
      const count = (mib) => {
        let n = 0;
        for (let size = 0; size < mib << 20; ) size += `* LIST (\\HasNoChildren) "/" mb${++n}\r\n`.length;
        return n;
      };
      assert.deepEqual(results, sizes.map((mib) => `${count(mib)} mb${count(mib)} \\HasNoChildren \\HasNoChildren true`));
    } else {
      assert.deepEqual(results.map(Number), sizes.map((mib) => Math.floor((mib << 20) / part)), shape);
    }
  }
  // What the e-mail holds for each attachment, four header fields of a small record each, which holds a
  // short name and value in itself (192 bytes for 115 of the answer), and the entry of each mailbox come on
  // top of the answer. The structure's parts go before the e-mail's fields or text are made, a header's
  // fields are held once while it is made into an e-mail, and a LIST's entries keep their names and flags end
  // to end, in room taken at once.
  assert.deepEqual(growths.filter(({ shape, growth }) => /^(ListMailboxes|Fetch)/.test(shape) && growth > 4), []);
  // The JSON of many QUOTA lines is about twice their bytes. It is written once at its size, and becomes the
  // string that JavaScript gets; the lines become LastResponse where they stand. At 8 MiB what does not grow
  // with the answer weighs more.
  const quotas = growths.filter(({ shape, growth, atSize }) => shape.startsWith('GetQuota') &&
    (growth > 4 || atSize.some((peak) => peak > 4.4)));
  assert.deepEqual(quotas.map(({ shape, atSize }) => `${shape}: ${atSize.map((x) => x.toFixed(2)).join(' and ')}`), []);
  // The JSON of THREAD, about as long as the answer, is the source of the JsonObject, whose numbers point into
  // it, and is made at its size once the answer is read; the answer's lines go before the JSON is parsed, and
  // LastResponse keeps their text. Each thread is kept as its text, a value of 16 bytes, until it is looked
  // into, so a group of one message takes 16 bytes beside its 9 or so of the answer, and a thread of every
  // message 16 bytes for each number of 8 or so once it is read. At 8 MiB the numbers from 1 are shorter, so
  // more groups come in each MiB.
  const over = growths.filter(({ shape, growth, atSize }) => shape.startsWith('ThreadCmd') &&
    (growth > 4.1 || atSize.some((peak) => peak > 4.4)));
  assert.deepEqual(over.map(({ shape, atSize }) => `${shape}: ${atSize.map((x) => x.toFixed(2)).join(' and ')}`), []);
});

// Threads of one message read one after another, in every way that `threadsReadInTurn` reads them.
test('the threads of a THREAD answer read one after another take memory that grows at most four times as fast as the answer: threads of one message', { skip: sanitized && 'the sanitizers keep memory of their own' }, (t) => threadsReadInTurn(t, ['singles']));
