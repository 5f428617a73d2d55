'use strict';

// Gzip.UnTarGz and UnixCompress.UnTarZ with archives whose names GNU tar kept absolute, and with a member
// that cannot be written.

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

test('a member whose name the file system cannot take fails every untar of a compressed archive, the others written', () => {
  const work = tempFolder();
  const names = ['a.txt', `${'x'.repeat(300)}.txt`, 'b.txt'];
  const [gz, z] = ['a.tar.gz', 'a.tar.Z'].map((name) => work.path(name));
  // Python's tarfile writes the long name in a PAX record; compress wraps the same archive.
  run('/usr/bin/python3', ['-c', `import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w:gz', format=tarfile.PAX_FORMAT) as t:
    for n in sys.argv[2:]:
        i = tarfile.TarInfo(n); i.size = 5; t.addfile(i, io.BytesIO(b'hello'))`, gz, ...names]);
  fs.writeFileSync(z, run('compress', ['-c'], { input: run('gzip', ['-dc', gz]) }));
  const members = {
    'Gzip.UnTarGz': (out) => new quorvan.Gzip().UnTarGz(gz, out, true),
    'UnixCompress.UnTarZ': (out) => new quorvan.UnixCompress().UnTarZ(z, out, true),
    'Tar.UntarGz': (out) => Object.assign(new quorvan.Tar(), { UntarFromDir: out }).UntarGz(gz),
    'Tar.UntarZ': (out) => Object.assign(new quorvan.Tar(), { UntarFromDir: out }).UntarZ(z),
  };
  for (const [member, extract] of Object.entries(members)) {
    const out = work.path(member);
    assert.equal(extract(out), false, member);
    assert.deepEqual(fs.readdirSync(out).sort(), ['a.txt', 'b.txt'], member);
  }
});
