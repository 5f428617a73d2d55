'use strict';

// node bench/run.js [area...]: runs bench/AREA.bench.js, which exports an async function, for each area.

const { spawnSync } = require('node:child_process');
const { readdirSync } = require('node:fs');
const { join } = require('node:path');

const suffix = '.bench.js';
const known = readdirSync(__dirname)
  .filter((file) => file.endsWith(suffix))
  .map((file) => file.slice(0, -suffix.length));
const areas = process.argv.length > 2 ? process.argv.slice(2) : known;

for (const area of areas) {
  if (!known.includes(area)) {
    console.error(`There is no benchmark "${area}". Choose from: ${known.join(', ')}`);
    process.exit(2);
  }

  // A process for each, so that one area's heap does not weigh on the next.
  console.log(area);
  const source = `require(${JSON.stringify(join(__dirname, area + suffix))})().then(() => process.exit())`;
  const { status } = spawnSync(process.execPath, ['--expose-gc', '-e', source], { stdio: 'inherit' });
  if (status !== 0) process.exitCode = 1;
}
