'use strict';

// node scripts/run_tests.js [release|asan|tsan] [filter...]
// Runs the tests of a finished build, several files at a time: those whose path contains a filter, or all.

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.dirname(__dirname);
const filters = process.argv.slice(2);
const preset = ['release', 'asan', 'tsan'].includes(filters[0]) ? filters.shift() : 'release';
const build = path.resolve(root, process.env.QUORVAN_BUILD ?? `build/${preset}`);
const timeLimitMs = 15 * 60 * 1000;

// C++ tests of these areas run a second time without the CPU's special instructions.
const areasWithFastPaths = ['core', 'text', 'crypto', 'compress'];

function filesBelow(folder) {
  return fs.readdirSync(path.join(root, folder), { withFileTypes: true }).flatMap((entry) => {
    const name = `${folder}/${entry.name}`;
    return entry.isDirectory() ? filesBelow(name) : [name];
  });
}

// Node is not instrumented, so the sanitizer's runtime is preloaded, and Node's own leaks and races are ignored.
function sanitizerEnv() {
  if (preset === 'release') return {};
  const [compiler, runtime] = preset === 'asan' ? ['clang++', 'libclang_rt.asan-x86_64.so'] : ['g++', 'libtsan.so'];
  return {
    LD_PRELOAD: execFileSync(compiler, [`-print-file-name=${runtime}`], { encoding: 'utf8' }).trim(),
    ASAN_OPTIONS: 'detect_leaks=0:allocator_may_return_null=1',
    TSAN_OPTIONS: 'halt_on_error=1:ignore_noninstrumented_modules=1',
  };
}

const sum = (output, pattern) => [...output.matchAll(pattern)].reduce((total, match) => total + Number(match[1]), 0);

function javaScriptJob(file, env) {
  return {
    name: file,
    command: [process.execPath, '--expose-gc', '--test-reporter=spec', file],
    env,
    count: (output) => ({
      passed: sum(output, /^ℹ pass (\d+)$/gm),
      failed: sum(output, /^ℹ (?:fail|cancelled) (\d+)$/gm),
      skipped: sum(output, /^ℹ skipped (\d+)$/gm),
    }),
  };
}

function nativeJob(area, portable) {
  return {
    name: `tests/${area} (C++${portable ? ', portable' : ''})`,
    command: [`${build}/tests/${area}_tests`, '--gtest_brief=1'],
    env: portable ? { QUORVAN_PORTABLE: '1' } : {},
    count: (output) => ({
      passed: sum(output, /^\[ {2}PASSED {2}\] (\d+) test/gm),
      failed: output.match(/^\[ {2}FAILED {2}\] .*\(\d+ ms\)$/gm)?.length ?? 0,
      skipped: sum(output, /^\[ {2}SKIPPED \] (\d+) test/gm),
    }),
  };
}

function findJobs() {
  const files = filesBelow('tests');
  const areas = new Set(files.filter((file) => file.endsWith('_test.cpp')).map((file) => file.split('/')[1]));
  const env = sanitizerEnv();
  const jobs = [
    ...[...areas].map((area) => nativeJob(area, false)),
    ...areasWithFastPaths.filter((area) => areas.has(area)).map((area) => nativeJob(area, true)),
    ...files.filter((file) => file.endsWith('.test.js')).map((file) => javaScriptJob(file, env)),
  ];
  return jobs.filter((job) => filters.length === 0 || filters.some((filter) => job.name.includes(filter)));
}

async function runJob({ name, command, env, count }, scratch) {
  const start = Date.now();
  const folder = fs.mkdtempSync(`${scratch}/`);
  const log = fs.openSync(`${folder}/output`, 'a');
  const child = spawn(command[0], command.slice(1), {
    cwd: root,
    env: { ...process.env, QUORVAN_BUILD: build, XDG_CONFIG_HOME: folder, XDG_DATA_HOME: folder, ...env },
    stdio: ['ignore', log, log],
  });

  // SIGTERM lets a test stop its peers; one that is blocked in the module needs SIGKILL.
  const timers = [0, 1].map((late) => setTimeout(() => child.kill(late ? 'SIGKILL' : 'SIGTERM'), timeLimitMs + late * 5000));
  const end = await new Promise((resolve) => child.on('error', resolve).on('exit', (code, signal) => resolve(signal ?? code)));
  timers.forEach(clearTimeout);
  fs.closeSync(log);

  const output = fs.readFileSync(`${folder}/output`, 'utf8');
  const counts = count(output);
  if (end !== 0 || counts.passed + counts.skipped === 0) counts.failed ||= 1;

  const seconds = ((Date.now() - start) / 1000).toFixed(1);
  console.log(`${counts.failed ? 'FAIL' : 'ok  '} ${name} (${counts.passed} passed, ${seconds} s)`);
  if (counts.failed) console.log(`${output}\n${name} ended with ${end}`);
  return counts;
}

async function main() {
  const jobs = findJobs();
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvan-tests-'));
  const total = { passed: 0, failed: 0, skipped: 0 };
  const worker = async () => {
    while (jobs.length > 0) {
      const counts = await runJob(jobs.shift(), scratch);
      for (const kind in total) total[kind] += counts[kind];
    }
  };
  await Promise.all(os.cpus().map(worker));
  fs.rmSync(scratch, { recursive: true, force: true });

  console.log(`${total.passed} passed, ${total.failed} failed${total.skipped ? `, ${total.skipped} skipped` : ''}`);
  if (total.failed > 0 || total.passed === 0) process.exitCode = 1;
}

main();
