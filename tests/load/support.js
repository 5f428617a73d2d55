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

/**
 * The resident memory after a full collection, and the number of open descriptors. What collected objects
 * held is freed when the module next makes an object.
 */
function footprint() {
  collect();
  collect();
  new (require('../support').quorvan.StringBuilder)();
  return { rss: process.memoryUsage.rss(), descriptors: fs.readdirSync('/proc/self/fd').length };
}

// A leak grows memory in every stretch of a run. What the allocator and the compiler of the engine take
// once, or keep of freed memory, appears in some stretches but not in all: with many threads, one arena's
// fragments grow in jumps of a few MiB.
const allowedGrowth = 2 << 20;

const mib = (bytes) => `${(bytes / (1 << 20)).toFixed(1)} MiB`;

/**
 * Runs `round()` `warmUp` times, then `rounds` times more in `stretches` equal parts, with a footprint
 * before and after each. The descriptors must stay as they were, and memory may not grow in every stretch.
 * The allocator can take many rounds to settle when many connections each keep buffers the size of what
 * their server last sent ahead: while memory has grown in every stretch so far, up to `settle` stretches
 * more are run, and one of them that stays flat is enough. A leak grows in all of them. The check of
 * memory is left out under a sanitizer, which keeps freed memory on purpose, and by `descriptorsOnly`.
 * Returns the footprints as a line for the test's diagnostics.
 */
async function staysFlat(what, rounds, round, { warmUp = 1, stretches = 2, settle = 4, descriptorsOnly = false } = {}) {
  const checksMemory = !sanitized && !descriptorsOnly;
  const grewInEvery = (marks) => marks.slice(1).every(({ rss }, i) => rss - marks[i].rss >= allowedGrowth);

  for (let i = 0; i < warmUp; i++) await round();
  const marks = [footprint()];
  for (let stretch = 1; stretch <= stretches || (checksMemory && stretch <= stretches + settle && grewInEvery(marks)); stretch++) {
    for (let i = 0; i < rounds / stretches; i++) await round();
    marks[stretch] = footprint();
  }

  const shown = marks.map(({ rss, descriptors }) => `${mib(rss)}, ${descriptors} descriptors`);
  const report = `${what}: ${shown.join('; ')}`;
  for (const { descriptors } of marks) assert.equal(descriptors, marks[0].descriptors, report);
  if (checksMemory) assert.ok(!grewInEvery(marks), report);
  return report;
}

module.exports = { footprint, repeat, scaled, staysFlat };
