'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, fails, patternBytes, runTask, succeeds, tempFolder } = require('../../support');
const { startSshd } = require('../../support/sshd');

const openssh = startSshd({ AcceptEnv: 'LANG' });

/** An Scp over a new, logged-in Ssh connection to `server`. */
async function scpOn(server = openssh) {
  const ssh = (await server).connect();
  const scp = new quorvan.Scp();
  succeeds(scp, scp.UseSsh(ssh));
  return { ssh, scp };
}

test('single files go both ways whole, with their times and modes', async () => {
  const { scp } = await scpOn();
  const folder = tempFolder();
  for (const size of [0, 1, 32_767, 1_000_003, 5_000_000]) {
    const content = patternBytes(size, size);
    const local = folder.write(`in ${size}`, content);
    fs.utimesSync(local, 1_000_000_000, 1_200_000_000);
    fs.chmodSync(local, 0o640);
    succeeds(scp, scp.UploadFile(local, folder.path(`remote ${size}`)));
    assert.deepEqual(folder.read(`remote ${size}`), content);
    assert.equal(fs.statSync(folder.path(`remote ${size}`)).mtimeMs, 1_200_000_000_000);
    assert.equal(fs.statSync(folder.path(`remote ${size}`)).mode & 0o777, 0o640);
    succeeds(scp, scp.DownloadFile(folder.path(`remote ${size}`), folder.path(`out-${size}`)));
    assert.deepEqual(folder.read(`out-${size}`), content, `size ${size}`);
    assert.equal(fs.statSync(folder.path(`out-${size}`)).mtimeMs, 1_200_000_000_000);
  }

  const bytes = new quorvan.BinData();
  assert.ok(bytes.AppendEncoded('before', 'ascii'));
  succeeds(scp, scp.DownloadBd(folder.path('remote 1'), bytes));
  assert.equal(bytes.NumBytes, 7);
  assert.deepEqual(scp.DownloadBinary(folder.path('remote 32767')), patternBytes(32_767, 32_767));
  assert.equal(scp.DownloadBinaryEncoded(folder.path('remote 1'), 'hex'), patternBytes(1, 1).toString('hex').toUpperCase());
  succeeds(scp, scp.UploadString(folder.path('text'), 'grün', 'utf-8'));
  assert.equal(folder.read('text', 'utf8'), 'grün');
  assert.equal(scp.DownloadString(folder.path('text'), 'utf-8'), 'grün');
  succeeds(scp, scp.UploadBd(folder.path('bd'), bytes));
  assert.equal(bytes.NumBytes, 7, 'the BinData stays as it was');
  assert.equal(folder.read('bd').length, 7);
  succeeds(scp, scp.UploadBinary(folder.path('binary'), Buffer.from('raw')));
  assert.equal(fs.statSync(folder.path('binary')).mode & 0o777, 0o644);
  succeeds(scp, scp.UploadBinaryEncoded(folder.path('decoded'), 'aGVsbG8=', 'base64'));
  assert.equal(folder.read('decoded', 'utf8'), 'hello');
  fails(scp, scp.UploadBinaryEncoded(folder.path('never'), 'zz!', 'hex'), 'could not be decoded');
  assert.equal(fs.existsSync(folder.path('never')), false);

  scp.UnixPermOverride = ' 600 ';
  assert.equal(scp.UnixPermOverride, '600');
  succeeds(scp, scp.UploadBinary(folder.path('private'), Buffer.from('x')));
  assert.equal(fs.statSync(folder.path('private')).mode & 0o777, 0o600);
  scp.UnixPermOverride = 'rwx';
  assert.equal(scp.UnixPermOverride, '');

  // A read-only remote file arrives read-only.
  fs.chmodSync(folder.path('private'), 0o444);
  succeeds(scp, scp.DownloadFile(folder.path('private'), folder.path('read-only')));
  assert.equal(fs.statSync(folder.path('read-only')).mode & 0o222, 0);

  // A name that begins with '-' is no option of the remote scp.
  fails(scp, scp.DownloadFile('-r', folder.path('from-dash')), 'scp -pf ./-r');

  // A single quote is the name's own, not the shell's: "a'b'c" is not read as "abc".
  succeeds(scp, scp.UploadBinary(folder.path("quote'single"), Buffer.from('quoted')));
  fs.writeFileSync(folder.path('abc'), 'another file');
  fs.writeFileSync(folder.path("a'b'c"), 'this file');
  for (const name of ["quote'single", "a'b'c"]) {
    succeeds(scp, scp.DownloadFile(folder.path(name), folder.path(`got ${name}`)));
    assert.equal(fs.readFileSync(folder.path(`got ${name}`), 'utf8'), fs.readFileSync(folder.path(name), 'utf8'));
  }

  for (const unsafe of ['a;b', 'x$(id)', 'back`tick`', 'line\nbreak']) {
    fails(scp, scp.UploadBinary(folder.path(unsafe), Buffer.from('no')), 'cannot be passed to the remote shell');
  }
});

// A file of /proc or /sys claims 0 bytes or a page, yet holds others: the C line gives the bytes that cat
// reads, so that sshd's scp stores them all (a length taken from the system stored the file empty).
test('a file whose size the system gives wrongly goes up whole, in UploadFile and in SyncTreeUpload', async () => {
  const { scp } = await scpOn();
  const folder = tempFolder();
  const sysFile = '/sys/kernel/mm/transparent_hugepage/enabled';
  const sources = ['/proc/version', ...(fs.existsSync(sysFile) ? [sysFile] : []),
    folder.write('regular', patternBytes(200_003, 5)), folder.write('empty', '')];
  const wrong = [];
  for (const [index, at] of sources.entries()) {
    const ok = scp.UploadFile(at, folder.path(`remote-${index}`));
    const expected = fs.readFileSync(at);
    if (!ok) wrong.push(`${at}: ${scp.LastErrorText.split('\n')[0]}`);
    else if (!folder.read(`remote-${index}`).equals(expected))
      wrong.push(`${at}: ${folder.read(`remote-${index}`).length} bytes stored of ${expected.length}`);
  }
  assert.deepEqual(wrong, []);

  const tree = tempFolder();
  fs.symlinkSync('/proc/version', tree.path('version'));
  fs.mkdirSync(folder.path('tree'));
  succeeds(scp, scp.SyncTreeUpload(tree.path(), folder.path('tree'), 0, false));
  assert.deepEqual(folder.read('tree/version'), fs.readFileSync('/proc/version'));
});

test('"FilenameOnly" names the file to the remote scp instead of its directory', async () => {
  const folder = tempFolder();
  const workdir = folder.path('workdir');
  fs.mkdirSync(workdir);
  const commands = folder.path('commands');
  // The remote scp runs in a temporary folder, so that a file named without a directory lands there.
  const server = startSshd({
    ForceCommand: `echo "$SSH_ORIGINAL_COMMAND" >>${commands}; cd ${workdir} && exec sh -c "$SSH_ORIGINAL_COMMAND"`,
  });
  const { scp } = await scpOn(server);
  const lastCommand = () => fs.readFileSync(commands, 'utf8').trim().split('\n').at(-1);

  fails(scp, scp.UploadString('missing dir/named.txt', 'x', 'utf-8'), '');
  assert.match(lastCommand(), /-t "missing dir\/"$/);
  scp.UncommonOptions = 'filenameonly';
  succeeds(scp, scp.UploadString('missing dir/named.txt', 'only the name', 'utf-8'));
  assert.match(lastCommand(), /-t named\.txt$/);
  assert.equal(fs.readFileSync(path.join(workdir, 'named.txt'), 'utf8'), 'only the name');
  const local = folder.write('local.bin', patternBytes(70_001));
  succeeds(scp, scp.UploadFile(local, '/nowhere/at all/copy.bin'));
  assert.deepEqual(fs.readFileSync(path.join(workdir, 'copy.bin')), patternBytes(70_001));
  assert.deepEqual(fs.readdirSync(workdir).sort(), ['copy.bin', 'named.txt']);
});

test('failures leave local files alone, and any number of them leave the connection usable', async () => {
  const { scp } = await scpOn();
  const folder = tempFolder();
  const kept = folder.write('kept', 'earlier');
  for (let i = 0; i < 12; i++) {
    fails(scp, scp.DownloadFile(folder.path('missing'), kept), 'errorResponse');
    assert.equal(folder.read('kept', 'utf8'), 'earlier');
  }
  fails(scp, scp.UploadBinary('/nonexistent-dir/x', Buffer.from('x')), 'scpError');
  fails(scp, scp.DownloadFile(folder.path(), folder.path('dir')), 'not a regular file');
  succeeds(scp, scp.UploadBinary(folder.path('after'), Buffer.from('fine')));
  assert.equal(folder.read('after', 'utf8'), 'fine');

  scp.SendEnv = '{"LANG":"C"}';
  succeeds(scp, scp.UploadBinary(folder.path('env'), Buffer.from('e')));
  scp.SendEnv = '{"NOT_ACCEPTED":"1"}';
  fails(scp, scp.UploadBinary(folder.path('refused-env'), Buffer.from('e')), 'refused an environment variable');
  assert.equal(fs.existsSync(folder.path('refused-env')), false);

  const fresh = new quorvan.Scp();
  fails(fresh, fresh.DownloadFile('x', 'y'), 'No SSH object has been set.  Must call UseSsh first.');
  assert.equal(fresh.DownloadBinary('x').length, 0);
  assert.equal(fresh.DownloadString('x', 'utf-8'), null);
});

test('an abort of a transfer that waits on a silent server keeps the Ssh, and AbortCurrent reads false after it', async () => {
  const folder = tempFolder();
  // A command that names "silent" reads what comes and never answers; the others run as usual.
  const forced = folder.write('forced.sh', 'case "$SSH_ORIGINAL_COMMAND" in *silent*) exec cat >/dev/null;; esac\nexec /bin/sh -c "$SSH_ORIGINAL_COMMAND"\n');
  fs.chmodSync(forced, 0o755);
  const { ssh, scp } = await scpOn(startSshd({ ForceCommand: forced }));
  const silent = folder.path('silent');
  folder.write('tree/a', 'a');
  folder.write('after', 'the connection goes on');
  const members = {
    DownloadFile: () => scp.DownloadFile(silent, folder.path('never')),
    UploadBinary: () => scp.UploadBinary(`${silent}/x`, Buffer.from('x')),
    SyncTreeDownload: () => scp.SyncTreeDownload(silent, folder.path('down'), 0, true),
    SyncTreeUpload: () => scp.SyncTreeUpload(folder.path('tree'), silent, 0, true),
  };
  const ways = [
    ['AbortCheck true', () => true],
    ['AbortCurrent set in AbortCheck', () => void (scp.AbortCurrent = true)],
    ['a throw from AbortCheck', () => { throw new Error('stopped by the test'); }],
  ];
  for (const [member, call] of Object.entries(members)) {
    for (const [way, stop] of ways) {
      const label = `${member}, ${way}`;
      // The third check comes well after the command has started.
      let checks = 0;
      Object.assign(scp, { HeartbeatMs: 20, AbortCheck: () => ++checks === 3 && stop() });
      if (way.includes('throw')) {
        assert.throws(call, /stopped by the test/, label);
      } else {
        fails(scp, call(), /abort/i);
      }
      assert.equal(scp.LastMethodSuccess, false, label);
      assert.equal(scp.AbortCurrent, false, `${label}: an abort that was taken leaves AbortCurrent false`);
      assert.equal(ssh.IsConnected, true, `${label}: the Ssh stays connected`);
      Object.assign(scp, { HeartbeatMs: 0, AbortCheck: () => false });
      assert.equal(scp.DownloadString(folder.path('after'), 'utf-8'), 'the connection goes on', label);
    }
  }
});

test('trees both ways; a second run transfers nothing', async () => {
  const { scp } = await scpOn();
  const local = tempFolder();
  const remote = tempFolder();
  local.write('a.txt', 'a');
  local.write('b.LOG', 'log');
  local.write('with blank/c.txt', 'cc');
  local.write('with blank/deep/d.txt', 'ddd');
  local.write('tmp/e.txt', 'e');
  fs.symlinkSync(local.path('with blank'), local.path('with blank/deep/loop'));
  Object.assign(scp, { SyncMustNotMatch: '*.log', SyncMustNotMatchDir: 'TMP' });
  const listed = () => scp.SyncedFiles.split('\r\n').filter(Boolean).sort();

  succeeds(scp, scp.SyncTreeUpload(local.path(), remote.path(), 2, true));
  assert.deepEqual(listed(), ['a.txt', 'with blank/c.txt', 'with blank/deep/d.txt']);
  assert.equal(remote.read('with blank/deep/d.txt', 'utf8'), 'ddd');
  assert.equal(fs.existsSync(remote.path('tmp')), false);
  assert.equal(fs.existsSync(remote.path('with blank/deep/loop')), false);
  succeeds(scp, scp.SyncTreeUpload(local.path(), remote.path(), 2, true));
  assert.equal(scp.SyncedFiles, '');
  local.write('a.txt', 'changed size');
  succeeds(scp, scp.SyncTreeUpload(local.path(), remote.path(), 4, false));
  assert.deepEqual(listed(), ['a.txt']);

  Object.assign(scp, { SyncMustNotMatch: '', SyncMustNotMatchDir: '' });
  const back = tempFolder();
  succeeds(scp, scp.SyncTreeDownload(remote.path(), back.path('copy'), 2, true));
  assert.deepEqual(listed(), ['a.txt', 'with blank/c.txt', 'with blank/deep/d.txt']);
  const remoteRuns = () => scp.LastErrorText.split('command: scp -rpf').length - 1;
  assert.equal(remoteRuns(), 1, 'without a PercentDone listener the tree is walked once');
  assert.equal(back.read('copy/with blank/deep/d.txt', 'utf8'), 'ddd');
  succeeds(scp, scp.SyncTreeDownload(remote.path(), back.path('copy'), 2, true));
  assert.equal(scp.SyncedFiles, '');
  succeeds(scp, scp.SyncTreeDownload(remote.path(), back.path('flat'), 0, false));
  assert.deepEqual(listed(), ['a.txt']);
  scp.SyncMustMatch = '*.TXT';
  succeeds(scp, scp.SyncTreeDownload(remote.path(), back.path('filtered'), 1, true));
  assert.deepEqual(listed(), ['a.txt', 'with blank/c.txt', 'with blank/deep/d.txt']);

  fails(scp, scp.SyncTreeDownload(remote.path('missing'), back.path('none'), 0, true), 'Consume recursive response failed.');
  fails(scp, scp.SyncTreeUpload(local.path(), remote.path('a.txt'), 0, true), 'scpError');
  assert.equal(remote.read('a.txt', 'utf8'), 'changed size', 'a file as the root is not overwritten');

  // With a PercentDone listener the work is counted first, so the percentages climb to 100.
  const names = new Set();
  const percents = [];
  Object.assign(scp, { SyncMustMatch: '', ProgressInfo: (name) => void names.add(name), PercentDone: (p) => void percents.push(p) });
  succeeds(scp, scp.SyncTreeDownload(remote.path(), back.path('counted'), 0, true));
  assert.equal(remoteRuns(), 2);
  assert.equal(percents.at(-1), 100);
  assert.ok(percents.some((p) => p > 0 && p < 100), percents.join());
  percents.length = 0;
  fs.mkdirSync(remote.path('counted-up'));
  succeeds(scp, scp.SyncTreeUpload(local.path(), remote.path('counted-up'), 0, true));
  assert.equal(percents.at(-1), 100);
  assert.deepEqual([...names].sort(), ['scp-localdir-created', 'scp-localdir-entered', 'scp-localdir-leaving', 'scp-localfile-created', 'scp-localfile-uploaded']);

  const task = scp.SyncTreeUploadAsync(local.path(), remote.path('async'), 0, true);
  fs.mkdirSync(remote.path('async'));
  await runTask(task);
  assert.equal(task.TaskSuccess, true);
  assert.equal(remote.read('async/with blank/c.txt', 'utf8'), 'cc');
});

test('a hostile server cannot write outside the local root, nor hang the client', async () => {
  const folder = tempFolder();
  const modeFile = folder.write('mode', 'escape');
  const script = path.join(__dirname, 'hostile_scp.py');
  const server = startSshd({ ForceCommand: `/usr/bin/python3 ${script} ${modeFile}` });
  const { scp } = await scpOn(server);
  const local = folder.path('root');
  const cases = [
    ['cut', 'Consume recursive response failed.'],
    ['huge', 'not a number of bytes'],
    ['longline', 'longer than 64 KiB'],
    ['afterT', 'errorResponse'],
  ];
  for (const [mode, reason] of cases) {
    fs.writeFileSync(modeFile, mode);
    fails(scp, scp.SyncTreeDownload('/anything', local, 0, true), reason);
  }
  assert.deepEqual(fs.readdirSync(folder.path()).sort(), ['mode', 'root']);

  // A name that cannot be a local one, or a file announced again, is refused; the walk goes on but fails.
  for (const [mode, reason] of [
    ['escape', 'cannot be a local file name'],
    ['slash', 'cannot be a local file name'],
    ['dots', 'cannot be a local file name'],
    ['twice', 'announced a file twice'],
  ]) {
    fs.rmSync(local, { recursive: true, force: true });
    fs.writeFileSync(modeFile, mode);
    fails(scp, scp.SyncTreeDownload('/anything', local, 0, true), reason);
    assert.deepEqual(fs.readdirSync(local), ['good.txt'], mode);
    assert.equal(fs.readFileSync(path.join(local, 'good.txt'), 'utf8'), 'good', mode);
  }
  assert.deepEqual(fs.readdirSync(folder.path()).sort(), ['mode', 'root']);

  // A warning with the next message right behind it: the rest still arrives, but the download failed.
  fs.writeFileSync(modeFile, 'warning');
  fails(scp, scp.SyncTreeDownload('/anything', local, 0, true), 'Permission denied');
  assert.equal(fs.readFileSync(path.join(local, 'good.txt'), 'utf8'), 'good');
  fs.writeFileSync(modeFile, 'single-dir');
  fails(scp, scp.DownloadFile('/anything', folder.path('single')), 'directory where a file');
});
