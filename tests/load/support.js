'use strict';

// What the load tests share: how much of a run to do, and a look at the process's memory and descriptors.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { sanitized } = require('../support');

/** `count` in release, a tenth of it under a sanitizer. */
const scaled = (count) => (sanitized ? Math.ceil(count / 10) : count);

// Without --expose-gc, as when a file is run directly, the flag is turned on here.
const collect =
  globalThis.gc ??
  (() => {
    require('node:v8').setFlagsFromString('--expose-gc');
    return require('node:vm').runInNewContext('gc');
  })();

/**
 * Calls `fn(i)` `count` times, with a collection after every hundred. Objects that the script drops are
 * freed then, and not whenever the engine's own heap happens to fill, so that the high-water mark of the
 * allocator is reached in the first round.
 */
function repeat(count, fn) {
  for (let i = 0; i < count; i++) {
    fn(i);
    if (i % 100 === 99) collect();
  }
}

/** The resident memory after a full collection, and the number of open descriptors. */
function footprint() {
  collect();
  collect();
  return { rss: process.memoryUsage.rss(), descriptors: fs.readdirSync('/proc/self/fd').length };
}

// A leak grows memory in every round. What the allocator and the compiler of the engine take once, or keep
// of freed memory, appears in one half of a run but not in both.
const allowedGrowth = 2 << 20;

const mib = (bytes) => `${(bytes / (1 << 20)).toFixed(1)} MiB`;

/**
 * Runs `round()` `warmUp` times, then `rounds` times more in two halves, with a footprint before and after
 * each half. The descriptors must stay as they were, and memory may not grow in both halves. The check of
 * memory is left out under a sanitizer, which keeps freed memory on purpose, and by `descriptorsOnly`.
 * Returns the footprints as a line for the test's diagnostics.
 */
async function staysFlat(what, rounds, round, { warmUp = 1, descriptorsOnly = false } = {}) {
  for (let i = 0; i < warmUp; i++) await round();
  const marks = [footprint()];
  for (const half of [1, 2]) {
    for (let i = 0; i < rounds / 2; i++) await round();
    marks[half] = footprint();
  }

  const shown = marks.map(({ rss, descriptors }) => `${mib(rss)}, ${descriptors} descriptors`);
  const report = `${what}: ${shown.join('; ')}`;
  for (const { descriptors } of marks) assert.equal(descriptors, marks[0].descriptors, report);
  const growth = Math.min(marks[1].rss - marks[0].rss, marks[2].rss - marks[1].rss);
  if (!sanitized && !descriptorsOnly) assert.ok(growth < allowedGrowth, report);
  return report;
}

module.exports = { footprint, repeat, scaled, staysFlat };
