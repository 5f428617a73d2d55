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
 * `bytes`, the size of the work, adds our throughput to the line; `calls`, the number of calls it makes, our time
 * for each. `prepare(side)`, when given, runs untimed before each run of a side, 'ours' or 'peer'.
 */
async function compare(name, options) {
  const { ours, peer, peerName, floor, bytes, calls, rounds = 5, check = assert.deepEqual, prepare } = options;
  const run = async (side, work) => {
    if (prepare) await prepare(side);
    return timed(work);
  };
  await check(resultOf((await run('ours', ours)).result), resultOf((await run('peer', peer)).result));

  const ourTimes = [];
  const ratios = [];
  for (let round = 0; round < rounds; round++) {
    const { seconds } = await run('ours', ours);
    ourTimes.push(seconds);
    ratios.push((await run('peer', peer)).seconds / seconds);
  }

  const ratio = median(ratios);
  const seconds = median(ourTimes);
  const speed = bytes
    ? `${(bytes / seconds / 1e6).toFixed(0)} MB/s`
    : calls
      ? `${((seconds * 1e9) / calls).toFixed(0)} ns`
      : `${(seconds * 1e3).toFixed(1)} ms`;
  const verdict = floor === undefined ? '' : `floor ${floor}${ratio < floor ? '  BELOW' : ''}`;
  const startup = peer.startup === undefined ? '' : `  (less its start-up, ${(peer.startup * 1e3).toFixed(1)} ms)`;
  report(name, `${speed.padStart(11)} ${ratio.toFixed(2).padStart(7)} x ${peerName.padEnd(22)} ${verdict}${startup}`.trimEnd());
}

/** Whether the processor has an instruction set that /proc/cpuinfo names, and QUORVAN_PORTABLE leaves it on. */
function cpuHas(flag) {
  if (process.env.QUORVAN_PORTABLE) return false;
  const cpuinfo = require('node:fs').readFileSync('/proc/cpuinfo', 'latin1');
  return new RegExp(`^flags\\s*:.* ${flag}( |$)`, 'm').test(cpuinfo);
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

/**
 * A peer that is a program started for each round. `idle` runs it on no work (an empty file, a tiny document, a
 * login that transfers nothing); after one run to warm up, the median of a few is its start-up, which
 * `time(work)` subtracts from the time of `work`, a run of the program on the real work. `time(work)` returns a
 * peer for `compare`, which then prints the start-up that was subtracted.
 */
async function commandPeer(idle, { runs = 5 } = {}) {
  await idle();
  const times = [];
  for (let run = 0; run < runs; run++) times.push((await timed(idle)).seconds);
  const startup = median(times);
  const time = (work) => {
    const peer = async () => {
      const { result, seconds } = await timed(work);
      return selfTimed(result, Math.max(seconds - startup, 1e-6));
    };
    peer.startup = startup;
    return peer;
  };
  return { startup, time };
}

module.exports = { commandPeer, compare, cpuHas, median, pythonPeer, report, selfTimed, timed };
