'use strict';

const { readdirSync } = require('node:fs');
const { join } = require('node:path');
const { test } = require('node:test');
const { moduleEnv, root, run, tempFolder } = require('./support');

const folder = join(root, 'examples');

for (const name of readdirSync(folder).filter((file) => file.endsWith('.js'))) {
  test(`examples/${name} runs`, () => {
    run(process.execPath, [join(folder, name)], { cwd: tempFolder().path(), env: moduleEnv() });
  });
}
