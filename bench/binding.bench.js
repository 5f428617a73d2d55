'use strict';

const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { compare } = require('./harness');

const { StringArray, StringBuilder, Task } = require('..');
// Beside the module that is timed: methods that do the same work with nothing around them (bare_module.cpp).
const build = path.resolve(__dirname, '..', process.env.QUORVAN_BUILD ?? 'build/release');
const { Bare } = require(path.join(build, 'bench', 'bare.node'));
const calls = 1_000_000;

// Our call against a bare Node-API call doing the same work: 200,000 calls on each side in turn, many times,
// so that a spike of the machine's load weighs on few rounds. Each side has a loop of its own, so that the
// engine optimises each for one receiver.
const callsEach = 200_000;
function callRow(name, ours, peer) {
  return compare(name, { ours, peer, peerName: 'bare Node-API', floor: 0.87, calls: callsEach, rounds: 41 });
}

module.exports = async () => {
  const builder = new StringBuilder();
  const strings = new StringArray();
  const task = new Task();
  const bare = new Bare();
  strings.Append('abc');

  await callRow(
    'a short method: Append',
    () => {
      builder.Clear();
      for (let i = 0; i < callsEach; i++) builder.Append('abc');
      return builder.Length;
    },
    () => {
      bare.Clear();
      for (let i = 0; i < callsEach; i++) bare.Append('abc');
      return bare.Length;
    },
  );
  await callRow(
    'a method that answers: GetStringLen',
    () => {
      let sum = 0;
      for (let i = 0; i < callsEach; i++) sum += strings.GetStringLen(0);
      return sum;
    },
    () => {
      let sum = 0;
      for (let i = 0; i < callsEach; i++) sum += bare.GetStringLen(0);
      return sum;
    },
  );
  await callRow(
    'a method with a log: GetResultInt',
    () => {
      let sum = 0;
      for (let i = 0; i < callsEach; i++) sum += task.GetResultInt();
      return sum;
    },
    () => {
      let sum = 0;
      for (let i = 0; i < callsEach; i++) sum += bare.GetResultInt();
      return sum;
    },
  );
  await callRow(
    'a property: Length',
    () => {
      let sum = 0;
      for (let i = 0; i < callsEach; i++) sum += builder.Length;
      return sum;
    },
    () => {
      let sum = 0;
      for (let i = 0; i < callsEach; i++) sum += bare.Length;
      return sum;
    },
  );

  // A U+FFFD in the text costs a look at its UTF-16 form, which tells it from a surrogate that none pairs.
  await callRow(
    'a short method with a U+FFFD: Append',
    () => {
      builder.Clear();
      let taken = 0;
      for (let i = 0; i < callsEach; i++) taken += builder.Append('a\uFFFDc');
      return taken;
    },
    () => {
      bare.Clear();
      let taken = 0;
      for (let i = 0; i < callsEach; i++) taken += bare.Append('a\uFFFDc');
      return taken;
    },
  );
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
    floor: 0.6,
  });

  const node = (source) => () => execFileSync(process.execPath, ['-e', source], { cwd: `${__dirname}/..` });
  await compare('start and require', { ours: node("require('.')"), peer: node('0'), peerName: 'node -e 0', floor: 0.82, rounds: 15 });
};
