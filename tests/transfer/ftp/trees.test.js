'use strict';

// Trees, plans and synchronisation against vsftpd.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { fails, runTask, succeeds, tempFolder } = require('../../support');
const { clientFor, startVsftpd } = require('./peers');

/** A logged-in Ftp2 on a fresh vsftpd, in a remote directory `work`. */
async function session() {
  const server = await startVsftpd();
  fs.mkdirSync(path.join(server.root, 'work'));
  const ftp = clientFor(server);
  succeeds(ftp, ftp.Connect());
  succeeds(ftp, ftp.ChangeRemoteDir('work'));
  return { ftp, remote: path.join(server.root, 'work') };
}

function writeTree(root, files) {
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), content);
  }
}

/** "name=content" for each file below `root`, without following links. */
function treeOf(root, prefix = '') {
  const lines = [];
  for (const entry of fs.readdirSync(path.join(root, prefix), { withFileTypes: true })) {
    const name = path.join(prefix, entry.name);
    if (entry.isDirectory()) lines.push(...treeOf(root, name));
    if (entry.isFile()) lines.push(`${name}=${fs.readFileSync(path.join(root, name), 'utf8')}`);
  }
  return lines.sort();
}

const files = { 'a.txt': 'A', 'b, c.txt': 'BC', '  two  spaces  .dat': 'TS', 'sub/d.txt': 'D', 'sub/deeper/e.txt': 'E', 'empty/keep.txt': '' };

test('a tree goes up, comes down and is deleted, and the server is left where it was', async () => {
  const { ftp, remote } = await session();
  const local = tempFolder().path('up');
  writeTree(local, files);
  fs.symlinkSync(local, path.join(local, 'sub', 'loop'));

  ftp.AutoGetSizeForProgress = true;
  const percents = [];
  ftp.PercentDone = (percent) => void percents.push(percent);
  succeeds(ftp, ftp.PutTree(local));
  assert.deepEqual(treeOf(remote), treeOf(local));
  assert.equal(percents.at(-1), 100);
  assert.match(ftp.LastErrorText, /FileCount: 6\r\n\s*TotalSizeInBytes: 7\r\n/);
  assert.ok(!fs.existsSync(path.join(remote, 'sub', 'loop')), 'the link back up is not followed');
  assert.equal(succeeds(ftp, ftp.GetCurrentRemoteDir()), remote);

  const down = tempFolder().path('down');
  succeeds(ftp, ftp.DownloadTree(down));
  assert.deepEqual(treeOf(down), treeOf(remote));
  assert.equal(succeeds(ftp, ftp.GetCurrentRemoteDir()), remote);

  const xml = succeeds(ftp, ftp.DirTreeXml());
  assert.match(xml, /<file sz="1" dt="[^"]+">a\.txt<\/file>/);
  assert.match(xml, /<dir name="sub"><file sz="1"[^>]*>d\.txt<\/file><dir name="deeper">/);

  succeeds(ftp, ftp.DeleteTree());
  assert.deepEqual(fs.readdirSync(remote), []);
  assert.equal(succeeds(ftp, ftp.GetCurrentRemoteDir()), remote);
});

test('plans list what PutTree would do and PutPlan resumes with its done file', async () => {
  const { ftp, remote } = await session();
  const local = tempFolder().path('plan');
  writeTree(local, { 'a.txt': 'A', 'x,y.txt': 'XY', 's/b.txt': 'B' });
  const plan = succeeds(ftp, ftp.CreatePlan(local));
  assert.deepEqual(plan.trim().split('\r\n'), [
    `c,${remote}`,
    `p,${local}/a.txt,a.txt`,
    `p,${local}/x\\,y.txt,x\\,y.txt`,
    `d,${remote}/s`,
    `c,${remote}/s`,
    `p,${local}/s/b.txt,b.txt`,
  ]);
  assert.deepEqual(fs.readdirSync(remote), [], 'a plan uploads nothing');

  const done = tempFolder().path('done.txt');
  succeeds(ftp, ftp.PutPlan(plan, done));
  assert.deepEqual(treeOf(remote), ['a.txt=A', 's/b.txt=B', 'x,y.txt=XY']);
  fs.rmSync(path.join(remote, 'a.txt'));
  succeeds(ftp, ftp.ChangeRemoteDir(remote));
  succeeds(ftp, ftp.PutPlan(plan, done));
  assert.ok(!fs.existsSync(path.join(remote, 'a.txt')), 'what the done file lists is not done again');
  // Lines that end with LF alone are read as well.
  fs.rmSync(path.join(remote, 's'), { recursive: true });
  succeeds(ftp, ftp.ChangeRemoteDir(remote));
  succeeds(ftp, ftp.PutPlan(plan.replaceAll('\r\n', '\n'), ''));
  assert.deepEqual(treeOf(remote), ['a.txt=A', 's/b.txt=B', 'x,y.txt=XY']);
});

test('synchronisation modes, filters and SyncedFiles', async () => {
  const { ftp, remote } = await session();
  writeTree(remote, { 'new.txt': 'remote', 'same.txt': 'same', 'A.TXT': 'upper', 'skip.log': 'log', 'tmp/t.txt': 't' });
  const local = tempFolder().path('sync');
  writeTree(local, { 'same.txt': 'same', 'a.txt': 'lower' });

  ftp.SyncMustNotMatch = '*.log';
  ftp.SyncMustNotMatchDir = 'tmp';
  succeeds(ftp, ftp.SyncLocalTree(local, 1));
  assert.deepEqual(ftp.SyncedFiles.split(/\r\n/).sort(), ['A.TXT', 'new.txt']);
  assert.ok(!fs.existsSync(path.join(local, 'skip.log')));
  assert.ok(!fs.existsSync(path.join(local, 'tmp', 't.txt')));
  succeeds(ftp, ftp.SyncLocalTree(local, 1));
  assert.equal(ftp.SyncedFiles, '', 'mode 1 twice downloads nothing the second time');

  // Upload mode 1 compares names exactly: a.txt is not A.TXT.
  succeeds(ftp, ftp.SyncRemoteTree2(local, 1, true, true));
  assert.match(ftp.SyncPreview, /a\.txt/);
  assert.ok(!fs.existsSync(path.join(remote, 'a.txt')), 'a preview uploads nothing');
  succeeds(ftp, ftp.SyncRemoteTree(local, 1));
  assert.equal(fs.readFileSync(path.join(remote, 'a.txt'), 'utf8'), 'lower');
  assert.equal(fs.readFileSync(path.join(remote, 'A.TXT'), 'utf8'), 'upper');

  fs.rmSync(path.join(local, 'new.txt'));
  ftp.SyncMustNotMatch = '';
  ftp.SyncMustNotMatchDir = '';
  fs.mkdirSync(path.join(local, 'tmp'));
  fs.writeFileSync(path.join(local, 'tmp', 't.txt'), 't');
  fs.writeFileSync(path.join(local, 'skip.log'), 'log');
  succeeds(ftp, ftp.SyncDeleteRemote(local));
  assert.ok(!fs.existsSync(path.join(remote, 'new.txt')));
  assert.ok(fs.existsSync(path.join(remote, 'same.txt')));

  fails(ftp, ftp.SyncDeleteRemote(tempFolder().path('missing')), 'does not exist');
  assert.ok(fs.existsSync(path.join(remote, 'same.txt')), 'a missing local root deletes nothing');
});

test('upload modes compare with the listing as exactly as it allows', async () => {
  const { ftp, remote } = await session();
  writeTree(remote, { 'old.txt': 'server' });
  // Listed with a year and no time of day.
  fs.utimesSync(path.join(remote, 'old.txt'), new Date('2020-06-15T12:00:00Z'), new Date('2020-06-15T12:00:00Z'));
  const local = tempFolder().path('sync');
  writeTree(local, { 'old.txt': 'local' });
  fs.utimesSync(path.join(local, 'old.txt'), new Date('2019-01-01T12:00:00Z'), new Date('2019-01-01T12:00:00Z'));

  ftp.VerboseLogging = true;
  succeeds(ftp, ftp.SyncRemoteTree(local, 2));
  assert.match(ftp.LastErrorText, /No remote date\/time available\.[^]*File is older and will not upload\./);
  assert.equal(fs.readFileSync(path.join(remote, 'old.txt'), 'utf8'), 'server');
  fs.utimesSync(path.join(local, 'old.txt'), new Date('2021-01-01T12:00:00Z'), new Date('2021-01-01T12:00:00Z'));
  succeeds(ftp, ftp.SyncRemoteTree(local, 2));
  assert.equal(fs.readFileSync(path.join(remote, 'old.txt'), 'utf8'), 'local');

  succeeds(ftp, ftp.SetTypeAscii());
  succeeds(ftp, ftp.SyncRemoteTree(local, 4));
  assert.match(ftp.LastErrorText, /Warning: The current transfer mode is ASCII\./);
});

test('pattern operations: MGetFiles, MPutFiles and DeleteMatching', async () => {
  const { ftp, remote } = await session();
  writeTree(remote, { 'one.txt': '1', 'two.txt': '2', 'three.dat': '3', 'sub/four.txt': '4' });
  const down = tempFolder().path('m');
  fs.mkdirSync(down);
  assert.equal(ftp.MGetFiles('*.txt', down), 2);
  assert.deepEqual(fs.readdirSync(down).sort(), ['one.txt', 'two.txt']);
  assert.equal(ftp.MGetFiles('sub/*.txt', down), 1, 'a path in the pattern saves under the last part');
  assert.ok(fs.existsSync(path.join(down, 'four.txt')));
  fs.rmSync(down, { recursive: true });
  fs.mkdirSync(down);
  assert.equal(ftp.MGetFiles(' *.txt\t', down), 0, 'a pattern goes as given: no name begins with a blank');

  const up = tempFolder().path('u');
  writeTree(up, { 'p.csv': 'p', 'q.csv': 'q', 'r.txt': 'r' });
  assert.equal(ftp.MPutFiles(`${up}/*.csv`), 2);
  assert.equal(fs.readFileSync(path.join(remote, 'q.csv'), 'utf8'), 'q');

  assert.equal(ftp.DeleteMatching('\t*.txt '), 0, 'a pattern goes as given');
  assert.equal(ftp.DeleteMatching('*.txt'), 2);
  assert.deepEqual(fs.readdirSync(remote).sort(), ['p.csv', 'q.csv', 'sub', 'three.dat']);
});

test('the counts and sizes fail with -1 and LastMethodSuccess false, in their tasks too', async () => {
  const { ftp, remote } = await session();
  writeTree(remote, { 'a.txt': 'A' });
  const down = tempFolder().path();
  const failsWithMinusOne = async (name, args, why) => {
    assert.equal(ftp[name](...args), -1, `${name}, ${why}`);
    assert.equal(ftp.LastMethodSuccess, false, `${name}, ${why}\n${ftp.LastErrorText}`);
    if (!ftp[`${name}Async`]) return;
    const task = ftp[`${name}Async`](...args);
    await runTask(task);
    assert.deepEqual([task.GetResultInt(), task.TaskSuccess], [-1, false], `${name}Async, ${why}`);
  };
  const open = [
    ['GetSize', [9], 'no entry 9'],
    ['GetSize64', [9], 'no entry 9'],
    ['GetSizeByName', ['missing.txt'], 'a missing file'],
    ['GetSizeByName64', ['missing.txt'], 'a missing file'],
    ['MPutFiles', [path.join(down, 'missing', '*.txt')], 'a missing local folder'],
  ];
  for (const [name, args, why] of open) await failsWithMinusOne(name, args, why);
  // 0 is a count like any other.
  for (const [name, args, count] of [['GetDirCount', [], 1], ['GetSize', [0], 1], ['GetSizeByName', ['a.txt'], 1], ['MGetFiles', ['*.txt', down], 1], ['DeleteMatching', ['none*'], 0]]) {
    assert.equal(succeeds(ftp, ftp[name](...args)), count, name);
  }

  // The server ends the session.
  succeeds(ftp, ftp.Quote('QUIT'));
  for (const [name, args] of [['GetDirCount', []], ['MGetFiles', ['*.txt', down]], ['DeleteMatching', ['*.txt']]]) {
    await failsWithMinusOne(name, args, 'after QUIT');
  }
});

test('LargeFileUpload sends the file in pieces, an empty file too', async () => {
  const { ftp, remote } = await session();
  const folder = tempFolder();
  succeeds(ftp, ftp.LargeFileUpload(folder.write('ten.bin', '0123456789'), 'ten.bin', 4));
  assert.equal(fs.readFileSync(path.join(remote, 'ten.bin'), 'utf8'), '0123456789');
  succeeds(ftp, ftp.LargeFileUpload(folder.write('empty.bin', ''), 'empty.bin', 4));
  assert.equal(fs.readFileSync(path.join(remote, 'empty.bin'), 'utf8'), '');
  fails(ftp, ftp.LargeFileUpload(folder.path('ten.bin'), 'x.bin', 0), 'Chunk size cannot be <= 0.');
});
