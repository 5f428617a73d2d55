'use strict';

const { execFileSync } = require('node:child_process');
const { compare, report, timed } = require('./harness');

const { StringBuilder, Task } = require('..');
const calls = 1_000_000;

async function nanosecondsEach(name, call) {
  const loop = () => {
    for (let i = 0; i < calls; i++) call();
  };
  let best = Infinity;
  for (let round = 0; round < 5; round++) best = Math.min(best, (await timed(loop)).seconds);
  report(name, `${((best * 1e9) / calls).toFixed(0).padStart(8)} ns  (ceiling 250)`);
}

module.exports = async () => {
  const builder = new StringBuilder();
  const task = new Task();
  await nanosecondsEach('a short method', () => builder.Append('abc'));
  await nanosecondsEach('a method with a log', () => task.GetResultInt());
  await nanosecondsEach('a property', () => builder.Length);

  const buffer = Buffer.alloc(3 * calls);
  await compare('a million appends', {
    ours() {
      builder.Clear();
      for (let i = 0; i < calls; i++) builder.Append('abc');
      return builder.Length;
    },
    peer() {
      let length = 0;
      for (let i = 0; i < calls; i++) length += buffer.write('abc', length);
      return length;
    },
    peerName: 'Buffer.write',
    floor: 0.38,
  });

  const node = (source) => () => execFileSync(process.execPath, ['-e', source], { cwd: `${__dirname}/..` });
  await compare('start and require', { ours: node("require('.')"), peer: node('0'), peerName: 'node -e 0', floor: 0.82, rounds: 15 });
};
