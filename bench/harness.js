'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const readline = require('node:readline');

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

// A result that carries the time its own side measured for the work alone, so that start-up is not counted.
const selfTimedMark = Symbol('selfTimed');
const selfTimed = (result, seconds) => ({ [selfTimedMark]: true, result, seconds });

async function timed(work) {
  const start = process.hrtime.bigint();
  const outcome = await work();
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  if (outcome && outcome[selfTimedMark]) return { result: outcome.result, seconds: outcome.seconds };
  return { result: outcome, seconds: elapsed };
}

const resultOf = (outcome) => (outcome && outcome[selfTimedMark] ? outcome.result : outcome);

/**
 * Runs `ours` and `peer` in turn on the same work, and prints the median of our speed over the peer's.
 * Either may be async, and either may return `selfTimed(result, seconds)` to give the time of the work alone.
 * Their first results must be equal, or pass `check(ourResult, peerResult)`.
 * `bytes`, the size of the work, adds our throughput to the line.
 */
async function compare(name, { ours, peer, peerName, floor, bytes, rounds = 5, check = assert.deepEqual }) {
  await check(resultOf(await ours()), resultOf(await peer()));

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

const pythonLoop = `
import json, sys, time
setup_source, work_source = json.loads(sys.stdin.readline())
scope = {}
exec(setup_source, scope)
work = compile(work_source, 'work', 'exec')
print('ready', flush=True)
for line in sys.stdin:
    scope['data'] = json.loads(line)
    start = time.perf_counter()
    exec(work, scope)
    seconds = time.perf_counter() - start
    print(json.dumps({'result': scope.get('result'), 'seconds': seconds}), flush=True)
`;

/**
 * A Python process that stays up across rounds: `setup` runs once (imports, connections, logins), then each
 * `run(data)` runs `work` with `data` bound and resolves with `selfTimed(result, seconds)`, where `result` is the
 * variable of that name that the work set and `seconds` is its own `time.perf_counter` time for the work alone.
 */
async function pythonPeer(setup, work) {
  const child = spawn('/usr/bin/python3', ['-c', pythonLoop], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async () => {
    const { value, done } = await lines.next();
    if (done) throw new Error('The Python peer ended early.');
    return value;
  };
  child.stdin.write(`${JSON.stringify([setup, work])}\n`);
  assert.equal(await next(), 'ready');
  return {
    async run(data = null) {
      child.stdin.write(`${JSON.stringify(data)}\n`);
      const { result, seconds } = JSON.parse(await next());
      return selfTimed(result, seconds);
    },
    close() {
      child.stdin.end();
      return new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    },
  };
}

module.exports = { compare, pythonPeer, report, selfTimed, timed };
