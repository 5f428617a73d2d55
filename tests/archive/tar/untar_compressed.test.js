'use strict';

// Gzip.UnTarGz and UnixCompress.UnTarZ with archives whose names GNU tar kept absolute.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { fails, quorvan, run, runTask, succeeds, tempFolder } = require('../../support');

function filesIn(root, below = '') {
  return fs.readdirSync(`${root}/${below}`, { withFileTypes: true }).flatMap((entry) => {
    const name = below ? `${below}/${entry.name}` : entry.name;
    return entry.isDirectory() ? filesIn(root, name) : [name];
  });
}

test('absolute names from GNU tar land inside the folder, with or without noAbsolute', async () => {
  const folder = tempFolder();
  const source = folder.write('source/inner/file.txt', 'absolute');
  const absolute = source.slice(1);
  const archives = {
    Gzip: run('tar', ['-c', '-z', '-P', '-f', '-', source]),
    UnixCompress: run('tar', ['-c', '--use-compress-program=compress -f', '-P', '-f', '-', source]),
  };
  fs.rmSync(folder.path('source'), { recursive: true });

  for (const [Class, method] of [['Gzip', 'UnTarGz'], ['UnixCompress', 'UnTarZ']]) {
    const path = folder.write(`${Class}.archive`, archives[Class]);
    for (const noAbsolute of [true, false]) {
      const [object, out] = [new quorvan[Class](), folder.path(`${Class}-${noAbsolute}`)];
      const task = await runTask(object[`${method}Async`](path, out, noAbsolute));
      assert.ok(task.GetResultBool(), task.ResultErrorText);
      assert.deepEqual(filesIn(out), [absolute]);
      assert.equal(fs.readFileSync(`${out}/${absolute}`, 'utf8'), 'absolute');
    }
    assert.equal(fs.existsSync(source), false);

    // Cut short, the archive fails.
    const object = new quorvan[Class]();
    const cut = folder.write(`${Class}.cut`, archives[Class].subarray(0, archives[Class].length >> 1));
    fails(object, object[method](cut, folder.path(`${Class}-cut`), true));
  }
});
