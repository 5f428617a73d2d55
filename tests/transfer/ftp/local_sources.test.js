'use strict';

// LargeFileUpload reads only a regular local file, or one that a link names: a pipe without a writer, a link
// to one and a device fail the upload at once, before anything goes up, where a pipe or /dev/zero held the
// call for ever and /dev/null stored an empty file. PutFile sends a pipe as it comes, as its own tests show.
// The rows run in a child, so that an upload that waits fails its row instead of the run.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { jsonFromChild, patternBytes, root, run, succeeds, tempFolder } = require('../../support');
const { clientFor, startVsftpd } = require('./peers');

test('vsftpd: a pipe or a device is not uploaded by LargeFileUpload; a regular file and a link to it are, unchanged', async () => {
  const peer = await startVsftpd();
  const folder = tempFolder();
  run('mkfifo', [folder.path('fifo')]);
  fs.symlinkSync(folder.path('fifo'), folder.path('link-to-fifo'));
  const shapes = { 'a pipe': folder.path('fifo'), 'a link to a pipe': folder.path('link-to-fifo'), '/dev/zero': '/dev/zero', '/dev/null': '/dev/null' };
  const outcome = await jsonFromChild(`
    const quorvan = require(${JSON.stringify(root)});
    const ftp = new quorvan.Ftp2();
    Object.assign(ftp, { Hostname: '127.0.0.1', Port: ${peer.port}, ReadTimeout: 10, AutoFix: false });
    const out = { connected: ftp.Connect() };
    for (const [shape, at] of Object.entries(${JSON.stringify(shapes)}))
      out[shape] = { ok: ftp.LargeFileUpload(at, 'up-' + shape.replace(/\\W+/g, '_'), 65536), log: ftp.LastErrorText };
    console.log(JSON.stringify(out));`, { timeout: 30_000 });
  assert.ok(outcome, 'no answer (an upload waited)');
  assert.equal(outcome.connected, true);
  for (const shape of Object.keys(shapes)) {
    assert.equal(outcome[shape].ok, false, shape);
    assert.match(outcome[shape].log, /A pipe, a socket or a device stands at the file's name: nothing is read from it\./, shape);
  }
  assert.deepEqual(fs.readdirSync(peer.root).filter((name) => name.startsWith('up-')), []);

  const content = patternBytes(70_001, 3);
  fs.symlinkSync(folder.write('source.bin', content), folder.path('link-to-source'));
  const ftp = clientFor(peer);
  succeeds(ftp, ftp.Connect());
  for (const name of ['source.bin', 'link-to-source']) {
    succeeds(ftp, ftp.LargeFileUpload(folder.path(name), `got-${name}`, 65536));
    assert.deepEqual(fs.readFileSync(path.join(peer.root, `got-${name}`)), content, name);
  }
  succeeds(ftp, ftp.Disconnect());
});

// A file of /proc claims 0 bytes and one of /sys a page: LargeFileUpload cuts its pieces from the bytes
// that cat reads, so that vsftpd stores them all (a length taken from the system stored the file empty).
test('vsftpd: LargeFileUpload and PutFile send a file whose size the system gives wrongly whole', async () => {
  const peer = await startVsftpd();
  const folder = tempFolder();
  const sysFile = '/sys/kernel/mm/transparent_hugepage/enabled';
  const sources = ['/proc/version', ...(fs.existsSync(sysFile) ? [sysFile] : []),
    folder.write('regular', patternBytes(200_003, 7)), folder.write('empty', '')];
  const ftp = clientFor(peer);
  succeeds(ftp, ftp.Connect());
  const wrong = [];
  for (const [index, at] of sources.entries()) {
    for (const [member, send] of [['LargeFileUpload', (name) => ftp.LargeFileUpload(at, name, 100)],
      ['PutFile', (name) => ftp.PutFile(at, name)]]) {
      const name = `${member}-${index}`;
      const expected = fs.readFileSync(at);
      if (!send(name)) wrong.push(`${member}(${at}): ${ftp.LastErrorText.split('\n')[0]}`);
      else if (!fs.readFileSync(path.join(peer.root, name)).equals(expected))
        wrong.push(`${member}(${at}): ${fs.readFileSync(path.join(peer.root, name)).length} bytes stored of ${expected.length}`);
    }
  }
  succeeds(ftp, ftp.Disconnect());
  assert.deepEqual(wrong, []);
});
