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

const { prebuilt } = require('../package.json');
console.log(
  `The packed module of Quorvan does not load here (it needs glibc ${prebuilt.glibc} and libstdc++ ` +
    `${prebuilt['libstdc++']} or later), so it is built from source, which takes some minutes.`,
);
if (!run('cmake', ['--preset', 'release'], 'inherit') || !run('cmake', ['--build', 'build/release'], 'inherit')) {
  console.error(
    'Quorvan could not be built: install g++ 12, CMake 3.25, Ninja and the headers of Node.js, LibTomMath and ' +
      'libbzip2 (on Debian: apt-get install g++ cmake ninja-build libnode-dev libtommath-dev libbz2-dev), then ' +
      'run "npm rebuild quorvan".',
  );
  process.exit(1);
}
