'use strict';

const { existsSync } = require('fs');
const { join } = require('path');
const { isMainThread } = require('worker_threads');

// QUORVAN_BUILD names another build folder, such as a sanitized one. Otherwise a binary that was built
// here is preferred to the one that came with the package.
function loadBinary() {
  const folders = process.env.QUORVAN_BUILD
    ? [process.env.QUORVAN_BUILD]
    : [join(__dirname, 'build', 'release'), join(__dirname, 'prebuilt')];
  const path = folders.map((folder) => join(folder, 'quorvan.node')).find(existsSync);
  if (!path) throw new Error(`Quorvan is not built. Run "npm run build" in ${__dirname}.`);

  try {
    return require(path);
  } catch (cause) {
    const { prebuilt } = require('./package.json');
    const remedy = /GLIBC/.test(cause.message)
      ? `The packed module needs glibc ${prebuilt.glibc} and libstdc++ ${prebuilt['libstdc++']} or later: ` +
        'run "npm rebuild quorvan" to build it for this system.'
      : 'Run "npm rebuild quorvan" to build it for this system.';
    throw new Error(`Quorvan cannot be loaded: ${cause.message}\n${remedy}`, { cause });
  }
}

const binary = loadBinary();
// The main thread's exit ends the process, and with it every task, those of worker threads too.
process.on('exit', () => binary.abandonTaskRuns(isMainThread));

module.exports = binary.classes;

// For the generator of index.d.ts, and for the tests that walk every member.
Object.defineProperty(module.exports, Symbol.for('quorvan.declarations'), {
  get: () => JSON.parse(binary.declarations()),
  configurable: true,
});
