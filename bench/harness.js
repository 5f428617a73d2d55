'use strict';

const assert = require('node:assert/strict');

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

async function timed(work) {
  const start = process.hrtime.bigint();
  const result = await work();
  return { result, seconds: Number(process.hrtime.bigint() - start) / 1e9 };
}

/**
 * Runs `ours` and `peer` in turn on the same work, and prints the median of our speed over the peer's.
 * Either may be async. Their first results must be equal, or pass `check(ourResult, peerResult)`.
 * `bytes`, the size of the work, adds our throughput to the line.
 */
async function compare(name, { ours, peer, peerName, floor, bytes, rounds = 5, check = assert.deepEqual }) {
  await check(await ours(), await peer());

  const ourTimes = [];
  const ratios = [];
  for (let round = 0; round < rounds; round++) {
    const { seconds } = await timed(ours);
    ourTimes.push(seconds);
    ratios.push((await timed(peer)).seconds / seconds);
  }

  const ratio = median(ratios);
  const seconds = median(ourTimes);
  const speed = bytes ? `${(bytes / seconds / 1e6).toFixed(0)} MB/s` : `${(seconds * 1e3).toFixed(1)} ms`;
  const verdict = floor === undefined ? '' : `floor ${floor}${ratio < floor ? '  BELOW' : ''}`;
  report(name, `${speed.padStart(11)} ${ratio.toFixed(2).padStart(7)} x ${peerName.padEnd(22)} ${verdict}`);
}

/** Prints a figure that has no peer. */
function report(name, figure) {
  console.log(`  ${name.padEnd(46)} ${figure}`.trimEnd());
}

module.exports = { compare, report, timed };
