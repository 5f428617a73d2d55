'use strict';

// Runs when the package is installed. It builds from source only where the packed binary does not load,
// and never calls a package manager.

const { spawnSync } = require('child_process');
const { existsSync } = require('fs');
const { dirname, join } = require('path');

const root = dirname(__dirname);
const run = (command, args, stdio) => spawnSync(command, args, { cwd: root, stdio }).status === 0;

// In a checkout there is nothing to do yet: "npm start" and "npm test" build.
if (existsSync(join(root, 'tests'))) process.exit(0);
if (run(process.execPath, ['index.js'], 'ignore')) process.exit(0);

console.log('The packed binary of Quorvan does not load here. Building from source, which takes some minutes.');
if (!run('cmake', ['--preset', 'release'], 'inherit') || !run('cmake', ['--build', 'build/release'], 'inherit')) {
  console.error(
    'Quorvan could not be built. On Debian, the packed binary needs:\n' +
      '  apt-get install libtommath1 libbz2-1.0\n' +
      'and building it needs:\n' +
      '  apt-get install g++ cmake ninja-build libtommath-dev libbz2-dev',
  );
  process.exit(1);
}
