'use strict';

const { patternBytes, run } = require('../support');

const text = Buffer.from(
  Array.from({ length: 20000 }, (_, i) => `line ${(i * i) % 1013} of the ${i % 7 ? 'long' : 'short'} list\n`).join(''),
);

/** `mixed` changes character often enough to make LZW clear its table. */
const samples = {
  oneByte: Buffer.from('A'),
  text,
  repetitive: Buffer.alloc(300000, 'a'),
  mixed: Buffer.concat([text, patternBytes(200000), text, patternBytes(100000, 2)]),
};

const filter = (command, args, input) => run(command, args, { input, maxBuffer: 1 << 26 });

function* pieces(whole, size) {
  for (let at = 0; at < whole.length; at += size) yield whole.slice(at, at + size);
}

module.exports = { filter, pieces, samples };
