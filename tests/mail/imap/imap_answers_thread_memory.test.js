'use strict';

// The memory that the threads of a THREAD answer take when they are read one after another, and when the
// answer is copied.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { sanitized } = require('../../support');
const { peakGrowth, replies, threadsReadInTurn } = require('../../support/imap_answers');

// Threads of three, five and 201 messages read one after another, in every way that `threadsReadInTurn` reads them.
test('the threads of a THREAD answer read one after another take memory that grows at most four times as fast as the answer: threads of three, five and 201 messages', { skip: sanitized && 'the sanitizers keep memory of their own' }, (t) => threadsReadInTurn(t, ['triples', 'nested', 'replies']));

// A copy of the threads of a THREAD answer costs each thread's text and its value of 16 bytes, a thread of
// up to 8 bytes held in the value itself, and never reads the original's threads: 9 to 10 bytes for each
// thread of one message of 9 bytes or so of the answer (a block of 32 bytes for the text of one of 9 bytes),
// on top of the answer's own four. A path read of the copy's last thread looks into it.
test('a copy of the threads of a THREAD answer takes memory that grows with their text', { skip: sanitized && 'the sanitizers keep memory of their own' }, async (t) => {
  const thread = "imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', true)";
  const last = "`${json.SizeOfArray('threads')} ${json.IntOf(`threads[${json.SizeOfArray('threads') - 1}][0]`)}`";
  const copies = {
    'Clone': `(() => { const json = ${thread}.Clone(); return ${last}; })()`,
    'AppendArrayItems': `(() => { const json = new quorvan.JsonObject(); json.AppendArray('threads').AppendArrayItems(${thread}.ArrayOf('threads')); return ${last}; })()`,
    // Onto an array that holds an element, which goes before the copies in their room.
    'AppendArrayItems onto an element': `(() => { const json = new quorvan.JsonObject(); const all = json.AppendArray('threads'); all.AddIntAt(0, 0); ` +
      `all.AppendArrayItems(${thread}.ArrayOf('threads')); all.DeleteAt(0); return ${last}; })()`,
    'AppendArrayCopy': `(() => { const json = new quorvan.JsonObject(); json.AppendArrayCopy('threads', ${thread}.ArrayOf('threads')); return ${last}; })()`,
    'AddArrayCopyAt': `(() => { const json = new quorvan.JsonObject(); json.AddArrayCopyAt(0, 'threads', ${thread}.ArrayOf('threads')); return ${last}; })()`,
  };
  // The width of a group, its text, and the most MiB of peak memory for each MiB more of answer (about 17 to
  // 20 when every thread of the copy was an array of its own).
  const groups = { singles: [1, (n) => `(${n})`, 10], triples: [3, (n) => `(${n} (${n + 1})(${n + 2}))`, 6.5], nested: [5, (n) => `(${n} (${n + 1} (${n + 2} (${n + 3} (${n + 4})))))`, 5.5] };
  const shapes = Object.fromEntries(Object.keys(groups).flatMap((shape) => Object.entries(copies).map(([copy, call]) =>
    [`${shape}, by ${copy}`, { trigger: / UID THREAD /.source, reply: `* THREAD <threads <N> ${shape}>\r\n`, call }])));
  const sizes = [8, 32];
  const growths = await peakGrowth(shapes, sizes);
  for (const { shape, growth, atSize } of growths)
    t.diagnostic(`${shape}: ${growth.toFixed(2)} MiB of peak memory per MiB of answer (${atSize.map((x) => x.toFixed(2)).join(' and ')} at ${sizes.join(' and ')} MiB)`);
  for (const { shape, results } of growths) {
    const [width, group] = groups[shape.split(',')[0]];
    assert.deepEqual(results, sizes.map((mib) => {
      let count = 0;
      let n = 1;
      for (let bytes = 0; bytes < mib << 20; n += width, count++) bytes += group(n).length;
      return `${count} ${n - width}`;
    }), shape);
  }
  assert.deepEqual(growths.filter(({ shape, growth }) => growth > groups[shape.split(',')[0]][2]).map(({ shape, growth }) => `${shape}: ${growth.toFixed(2)}`), []);
});

// A copy's threads of more than 1 KB are read as the original's are when they are looked into, each group of
// up to 1 KB inside kept as (a copy of) its text: the copy's text and values beside the answer's, not an array
// for each group. A copy read through every way, then the original read the same way, take the same.
test('the threads of more than 1 KB of a copy of a THREAD answer, looked into, keep their groups as text', { skip: sanitized && 'the sanitizers keep memory of their own' }, async (t) => {
  const thread = "imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', true)";
  const paths = (json) => `(() => { const json = ${json}; const n = json.SizeOfArray('threads'); let sum = 0; ` +
    "for (json.I = 0; json.I < n; json.I++) sum += json.SizeOfArray('threads[i]') + json.IntOf('threads[i][0]'); return `${n} ${sum}`; })()";
  const views = (json) => `(() => { const all = ${json}.ArrayOf('threads'); let sum = 0; ` +
    'for (let i = 0; i < all.Size; i++) { const one = all.ArrayAt(i); sum += one.Size + one.IntAt(0); } return `${all.Size} ${sum}`; })()';
  // The indented form reads each thread in place, which a path read then finds read.
  const indented = (json) => `(() => { const json = Object.assign(${json}, { EmitCompact: false }); const n = json.SizeOfArray('threads'); ` +
    "const text = json.Emit(); let sum = 0; for (json.I = 0; json.I < n; json.I++) sum += json.SizeOfArray('threads[i]') + json.IntOf('threads[i][0]'); " +
    "return text.startsWith('{') && `${n} ${sum}`; })()";
  const copies = {
    'the answer': thread,
    'Clone': `${thread}.Clone()`,
    'AppendArrayCopy': `(() => { const json = new quorvan.JsonObject(); json.AppendArrayCopy('threads', ${thread}.ArrayOf('threads')); return json; })()`,
  };
  const shapes = {};
  for (const [copy, json] of Object.entries(copies)) {
    for (const [read, call] of Object.entries({ paths, views, 'indented Emit': indented }))
      shapes[`${copy}, by ${read}`] = { trigger: / UID THREAD /.source, reply: '* THREAD <threads <N> replies>\r\n', call: call(json) };
  }
  const sizes = [8, 32];
  const growths = await peakGrowth(shapes, sizes);
  for (const { shape, growth, atSize } of growths)
    t.diagnostic(`${shape}: ${growth.toFixed(2)} MiB of peak memory per MiB of answer (${atSize.map((x) => x.toFixed(2)).join(' and ')} at ${sizes.join(' and ')} MiB)`);
  for (const { shape, results } of growths) {
    assert.deepEqual(results, sizes.map((mib) => {
      let count = 0;
      let sum = 0;
      for (let n = 1, bytes = 0; bytes < mib << 20; n += 201, count++) {
        bytes += replies(n).length;
        sum += 201 + n;
      }
      return `${count} ${sum}`;
    }), shape);
  }
  // The answer read through takes about 4 MiB for each MiB, 8 with its indented text; a copy, beside the
  // answer it was made from, about 3.5 more, and 6 more with its indented text (some 9 to 12 more again, 16 to
  // 23 in all, when each group of a copy's thread became an array).
  const most = (shape) => (shape.endsWith('indented Emit') ? 16 : 9.5);
  assert.deepEqual(growths.filter(({ shape, growth }) => growth > most(shape)).map(({ shape, growth }) => `${shape}: ${growth.toFixed(2)}`), []);
});
