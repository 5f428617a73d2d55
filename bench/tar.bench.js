'use strict';

const fs = require('node:fs');
const { commandPeer, compare } = require('./harness');

// tar starts for each run: what a run on an archive of one small file takes is its start-up, and is subtracted.
const { quorvan, run, succeeds, tempFolder } = require('../tests/support');

// Lines of a log, which compress to about a third.
function logText(size, seed) {
  let text = '';
  for (let n = seed; text.length < size; n++) text += `${n} GET /items/${(n * 2654435761) % 1000003} 200\n`;
  return text;
}

module.exports = async () => {
  const workloads = [['20,000 small files', 20_000, 2000, 1.1], ['one file of 100 MiB', 1, 100 << 20, 2.6]];
  for (const [name, count, size, floor] of workloads) {
    const folder = tempFolder();
    fs.mkdirSync(folder.path('tree'));
    for (let index = 0; index < count; index++) folder.write(`tree/${index}.log`, logText(size, index * 100));
    const archive = folder.path('tree.tar.gz');
    run('tar', ['-czf', archive, '-C', folder.path(), 'tree']);

    const target = () => fs.mkdtempSync(folder.path('out'));
    folder.write('one/one.log', 'one');
    const one = folder.path('one.tar.gz');
    run('tar', ['-czf', one, '-C', folder.path(), 'one']);
    const untar = (from) => () => run('tar', ['-xzf', from, '--no-same-owner', '-C', target()]);
    await compare(`UntarGz, ${name}`, {
      ours() {
        const tar = Object.assign(new quorvan.Tar(), { UntarFromDir: target() });
        succeeds(tar, tar.UntarGz(archive));
        return tar.UntarFromDir;
      },
      peer: (await commandPeer(untar(one))).time(untar(archive)),
      check: (out) => run('diff', ['-r', `${out}/tree`, folder.path('tree')]),
      peerName: 'tar -xzf',
      floor,
      rounds: 3,
      bytes: count * size,
    });
  }
};
