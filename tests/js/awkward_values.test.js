'use strict';

// No member can bring the process down: every method and setter of a fresh object gets awkward values.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const { describe, test } = require('node:test');
const { moduleEnv, quorvan, root, tempFolder } = require('../support');

// Runs in a process of its own, inside a temporary folder.
function walk(quorvan, { name, properties, methods }) {
  // Some members delete trees. Each text is either a name in this folder and a loopback host, or neither.
  const nobody = 65534;
  if (process.getuid() === 0) {
    process.setgroups([]);
    process.setgid(nobody);
    process.setuid(nobody);
  }
  require('fs').writeFileSync('source', 'text');
  const texts = ['', '127.0.0.1', '%s<&"😀'.repeat(2000)];
  const numbers = [0, -1, 2 ** 31 - 1, -(2 ** 31), 1];

  // For these, a large number is a fair request for a long wait or for much work.
  const duration = /ms$|milliseconds|wait|timeout/i;
  const work = /iteration|cost|Random|Entropy|Pbkdf/i;

  function awkward(member, { name: parameter, type }, round, object) {
    const pick = (values) => values[round % values.length];
    if (type === 'string') return pick(texts);
    if (type === 'number' && duration.test(parameter)) return 1;
    if (type === 'number') return Math.min(pick(numbers), work.test(member + parameter) ? 100 : Infinity);
    if (type === 'boolean') return pick([false, true]);
    if (type === 'Buffer') return Buffer.alloc(pick([0, 1, 70_000]), 0xff);
    if (type === 'Date') return new Date(pick([0, NaN, 8.64e15, -8.64e15]));
    return type === name && round % 2 ? object : new quorvan[type]();
  }

  // The log of a call that ended "Failed.", which LastMethodSuccess must report.
  const loggedFailure = /\n {4}Failed\.\r\n {2}--[^\r]*\r\n--QuorvanLog\r\n$/;
  const flagged = [];

  function attempt(label, use) {
    require('fs').writeSync(1, `${label}\n`);
    const object = new quorvan[name]();
    // Whatever would wait for ever, such as a read from a stream that nobody writes, is told to give up.
    const deadline = Date.now() + 200;
    for (const { name: key } of properties.filter((each) => /(Timeout|Heartbeat|Idle)Ms$/.test(each.name))) object[key] = 20;
    object.AbortCheck = () => Date.now() > deadline;
    if (name === 'Stream') Object.assign(object, { SinkFile: 'sink', SourceFile: 'source' }); // Or it waits for a peer.
    use(object);
    if (loggedFailure.test(object.LastErrorText) && object.LastMethodSuccess) flagged.push(`${name}.${label.replace(/, round \d+$/, "")}`);
    for (const property of properties) object[property.name];
  }

  for (let round = 0; round < 2 * numbers.length; round++) {
    // In the later rounds, neighbouring arguments get different values.
    const stagger = round < numbers.length ? 0 : 1;
    for (const method of methods) {
      attempt(`${method.name}, round ${round}`, (object) =>
        object[method.name](...method.parameters.map((each, i) => awkward(method.name, each, round + i * stagger, object))),
      );
    }
    for (const property of properties.filter(({ writable }) => writable && !stagger)) {
      attempt(`${property.name}, round ${round}`, (object) => {
        try {
          object[property.name] = awkward(property.name, property, round);
        } catch (error) {
          // A setting that takes only the names of a list throws on another.
          if (!property.listed || !(error instanceof RangeError)) throw error;
        }
      });
    }
  }
  if (flagged.length) throw new Error(`LastMethodSuccess stayed true after "Failed.": ${[...new Set(flagged)].join('; ')}`);
}

describe('awkward values', { concurrency: 4 }, () => {
  for (const declaration of quorvan[Symbol.for('quorvan.declarations')]) {
    test(declaration.name, async () => {
      const folder = tempFolder().path();
      fs.chmodSync(folder, 0o777);

      const source = `(${walk})(require(${JSON.stringify(root)}), ${JSON.stringify(declaration)})`;
      const env = moduleEnv({ HOME: folder, TMPDIR: folder, XDG_CONFIG_HOME: folder, XDG_DATA_HOME: folder });
      const output = tempFolder();
      // A class's declaration, its docs included, can be longer than one argument may be.
      fs.writeFileSync(output.path('walk.js'), source);
      const log = fs.openSync(output.path('log'), 'a');
      const options = { cwd: folder, env, stdio: ['ignore', log, log], timeout: Number(process.env.AWK ?? 600_000), killSignal: 'SIGKILL' };
      const [code, signal] = await once(spawn(process.execPath, [output.path('walk.js')], options), 'exit');
      assert.equal(signal ?? code, 0, output.read('log', 'utf8').replace(/^(.*, round \d+\n)+(?=.*, round)/, ''));
    });
  }
});
