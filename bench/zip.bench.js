'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { quorvan, patternBytes, run, tempFolder } = require('../tests/support');
const { commandPeer, compare } = require('./harness');

// zip and unzip start for each run: what a run on one small file takes is their start-up, and is subtracted.

// Words in a random order, which compress about as prose does.
function prose(size) {
  const words = patternBytes(3072).toString('base64').toLowerCase().match(/.{1,4}[a-p]?/g);
  const picks = new Uint16Array(patternBytes(size / 2, 2).buffer);
  return Buffer.from(Array.from(picks, (pick) => words[pick % words.length]).join(' ')).subarray(0, size);
}

async function measure(name, files, floors) {
  const folder = tempFolder();
  files.forEach((content, i) => folder.write(`in/${i % 100}/${i}.txt`, content));
  const common = { bytes: files.reduce((sum, file) => sum + file.length, 0), rounds: 3 };
  let round = 0;
  const fresh = (ending = '') => folder.path(`${round++}${ending}`);

  folder.write('one/one.txt', 'one');
  const zipPeer = await commandPeer(() => run('zip', ['-qr', folder.path('one.zip'), '.'], { cwd: folder.path('one') }));
  const unzipPeer = await commandPeer(() => run('unzip', ['-qo', folder.path('one.zip'), '-d', folder.path('one-out')]));
  let archive;
  await compare(`zip, ${name}`, {
    ...common,
    floor: floors.zip,
    peerName: 'zip',
    ours() {
      const zip = new quorvan.Zip();
      zip.NewZip(fresh('.zip'));
      assert.ok(zip.AppendFiles(folder.path('in'), true) && zip.WriteZipAndClose());
      return fs.statSync(zip.FileName).size;
    },
    peer: zipPeer.time(() => {
      archive = fresh('.zip');
      run('zip', ['-qr', archive, '.'], { cwd: folder.path('in') });
      return fs.statSync(archive).size;
    }),
    check: (ours, theirs) => assert.ok(ours < theirs * 1.05, `${ours} bytes against ${theirs}`),
  });

  await compare(`unzip, ${name}`, {
    ...common,
    floor: floors.unzip,
    peerName: 'unzip',
    ours() {
      const zip = new quorvan.Zip();
      return zip.OpenZip(archive) && zip.Unzip(fresh());
    },
    peer: unzipPeer.time(() => run('unzip', ['-q', archive, '-d', fresh()])),
    check: (count) => assert.equal(count, files.length),
  });
}

module.exports = async () => {
  const text = prose(20 << 20);
  await measure('20,000 small files', Array.from({ length: 20_000 }, (_, i) => text.subarray(i * 1000, (i + 1) * 1000)), { zip: 1.4, unzip: 1.0 });
  await measure('one file of 100 MiB', [Buffer.concat(Array(5).fill(text))], { zip: 1.0, unzip: 2.6 });
};
