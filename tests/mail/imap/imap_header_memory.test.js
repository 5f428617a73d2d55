'use strict';

// The memory that a fetched header of very many short fields takes as an e-mail.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { peakGrowth } = require('../../support/imap_answers');

test('a header of a million short fields fetched as an e-mail takes a bounded multiple of its bytes', async (t) => {
  // Fields of 9 bytes ("X-12: v" and its line end), as many as make N MiB.
  const header = (mib) => {
    const fields = [];
    for (let i = 0, size = 0; size < mib << 20; i++, size += 9) fields.push(`X-${10 + (i % 90)}: v\r\n`);
    return `${fields.join('')}\r\n`;
  };
  const growths = await peakGrowth({
    FetchSingleHeader: {
      trigger: /BODY\.PEEK\[HEADER\]/.source,
      parts: (mib) => {
        const text = header(mib);
        return [`* 1 FETCH (UID 1 FLAGS () RFC822.SIZE 10 BODYSTRUCTURE ("text" "plain" NIL NIL NIL "7bit" 1 1) BODY[HEADER] {${text.length}}\r\n`,
          text, ')\r\nTAG OK done\r\n'];
      },
      call: 'imap.FetchSingleHeader(1, false)?.NumHeaderFields',
    },
  });
  for (const { shape, growth, results } of growths) {
    t.diagnostic(`${shape}: ${growth.toFixed(2)} MiB of peak memory per MiB of header`);
    // Every field is there, with the fields that record what the server said.
    assert.ok(results.every((count, k) => Number(count) > (([8, 32][k] << 20) / 9)), `${shape}: ${results}`);
    // Each field's own record is most of it; fields added after the load leave the records where they are.
    assert.ok(growth < 9, `${shape}: ${growth.toFixed(2)} MiB per MiB`);
  }
});
