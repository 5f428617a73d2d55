'use strict';

// Trees, plans and synchronisation against vsftpd.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { fails, runTask, succeeds, tempFolder } = require('../../support');
const { clientFor, missingProftpd, missingPureFtpd, startProftpd, startPureFtpd, startPyftpd, startScripted, startTreeServer, startVsftpd } = require('./peers');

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
  assert.equal(ftp.MGetFiles(' *.txt\t', down), 2, 'blanks around the pattern are trimmed');

  const up = tempFolder().path('u');
  writeTree(up, { 'p.csv': 'p', 'q.csv': 'q', 'r.txt': 'r' });
  assert.equal(ftp.MPutFiles(`${up}/*.csv`), 2);
  assert.equal(fs.readFileSync(path.join(remote, 'q.csv'), 'utf8'), 'q');

  assert.equal(ftp.DeleteMatching('\t*.txt '), 2);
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

// vsftpd, proftpd and pure-ftpd leave the names that begin with a dot out of LIST: DeleteTree asks for them
// ("LIST -a"), so that a tree with hidden files and folders is deleted whole, by LIST or MLSD; pyftpdlib lists
// them anyway.
test('DeleteTree deletes hidden names too, at every server', async () => {
  // Only the top folder, which the walk does not remove, holds a hidden file in the first tree.
  const trees = [{ '.h1': 'H', 'a.txt': 'A', 'sub/s.txt': 'T' }, { '.h1': 'H', 'a.txt': 'A', 'sub/.hs': 'S', 'sub/s.txt': 'T', 'sub/.hd/f.txt': 'F', '.hid2/x.txt': 'X' }];
  const wrong = [];
  for (const [label, start, skip] of [['vsftpd', startVsftpd], ['proftpd', startProftpd, missingProftpd()], ['pure-ftpd', startPureFtpd, missingPureFtpd()], ['pyftpdlib', startPyftpd]]) {
    if (skip) continue;
    const peer = await start();
    const work = path.join(peer.root, 'work');
    for (const [tree, settings] of trees.flatMap((t) => [[t, {}], [t, { AllowMlsd: false }]])) {
      fs.rmSync(work, { recursive: true, force: true });
      writeTree(work, tree);
      if (peer.open) for (const dir of ['', 'sub', 'sub/.hd', '.hid2']) if (fs.existsSync(path.join(work, dir))) peer.open(path.join(work, dir));
      const ftp = clientFor(peer, { Username: peer.username ?? (label === 'vsftpd' ? 'anonymous' : 'tester'), Password: peer.password ?? (label === 'vsftpd' ? '' : 'secret'), ...settings });
      succeeds(ftp, ftp.Connect());
      succeeds(ftp, ftp.ChangeRemoteDir('work'));
      const ok = ftp.DeleteTree();
      const left = fs.readdirSync(work);
      if (!ok || left.length) wrong.push(`${label} ${JSON.stringify(settings)} ${Object.keys(tree).length} files: ${ok} with ${left.join()} left`);
      ftp.Disconnect();
    }
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

// "LIST -a" names its folder ("-a ." for the current one), and its answer counts as every name only where it
// lists "." too: proftpd lists a file "-a" alone for a bare "LIST -a", pyftpdlib reads "-a sub" as the folder
// "-a sub", and proftpd with "ListOptions strict" takes the option and drops it. A walk that may have missed
// hidden names does not end with success.
test('Listings for hidden names: a name "-a", and a server that drops the option', async () => {
  const walk = (dir, pre = '') => fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? [pre + e.name + '/', ...walk(path.join(dir, e.name), pre + e.name + '/')] : [pre + e.name]).sort();
  const strictOnly = (label) => label === 'proftpd strict';
  // [name, tree, call, whether the server that drops the option can do it]: the call gives [result, expected].
  const rows = [
    ['DeleteTree beside a file "-a"', ['-a', 'y', 'd/z'], (f) => [f.DeleteTree(), true], true],
    ['DeleteTree beside a folder "-a"', ['-a/x', 'y'], (f) => [f.DeleteTree(), true], true],
    ['DeleteTree with a hidden file on top', ['.h1', 'a', 'd/z'], (f) => [f.DeleteTree(), true], false],
    ["DeleteMatching('.h*') beside a file \"-a\"", ['-a', '.h1'], (f) => [f.DeleteMatching('.h*'), 1], true],
    ["DeleteMatching('sub/.h*') beside a folder \"-a sub\"", ['-a sub/.h9', 'sub/.h1', 'sub/x'], (f) => [f.DeleteMatching('sub/.h*'), 1], true],
    ['DirTreeXml names hidden files', ['.h1', 'd/.h2', 'a'], (f) => { const x = f.DirTreeXml() ?? ''; return [x.includes('.h1') && x.includes('.h2'), true]; }, false],
    // A file "-a ." is what pyftpdlib lists for "LIST -a .", and a line of a file "x ." ends as one of "." does.
    ['DeleteTree beside a file "-a ."', ['-a .', '.h1', 'a', 'd/z'], (f) => [f.DeleteTree(), true], false],
    ['DeleteTree beside a file "x ."', ['x .', '.h1', 'a', 'd/z'], (f) => [f.DeleteTree(), true], false],
    ['DownloadTree beside a file "-a ."', ['-a .', '.h1', 'a', 'd/z'], (f) => {
      const local = tempFolder().path('d');
      return [f.DownloadTree(local) && JSON.stringify(walk(local)) === JSON.stringify(['-a .', '.h1', 'a', 'd/', 'd/z']), true];
    }, false],
    ['DirTreeXml beside a file "-a ."', ['-a .', '.h1', 'd/z'], (f) => { const x = f.DirTreeXml() ?? ''; return [x.includes('.h1') && x.includes('>z<'), true]; }, false],
    // pyftpdlib lists a folder "-a ." of the current folder for "LIST -a ." and its "sub" for "LIST -a ./sub".
    ['DeleteTree beside a folder "-a ." of dot names', ['-a ./.h', '.h', 'a', 'keep/z'], (f) => [f.DeleteTree(), true], false],
    ['DownloadTree beside a folder "-a ." of dot names', ['-a ./.h', '.h', 'a', 'keep/z'], (f) => {
      const local = tempFolder().path('d');
      return [f.DownloadTree(local) && JSON.stringify(walk(local)) === JSON.stringify(['-a ./', '-a ./.h', '.h', 'a', 'keep/', 'keep/z']), true];
    }, false],
    ['DirTreeXml beside a folder "-a ." of dot names', ['-a ./.h', '.h', 'a', 'keep/z'], (f) => { const x = f.DirTreeXml() ?? ''; return [(x.match(/>\.h</g) ?? []).length === 2 && x.includes('>a<') && x.includes('>z<'), true]; }, false],
    ["DeleteMatching('.*') beside a folder \"-a .\" of dot names", ['-a ./.h', '.h', '.h2'], (f) => [f.DeleteMatching('.*'), 2], true],
    ["MGetFiles('sub/.*') beside a folder \"-a ./sub\"", ['-a ./sub/.h', 'sub/.h', 'sub/.h2'], (f) => [f.MGetFiles('sub/.*', tempFolder().path('m')), 2], true],
    // A link ". -> y" (listed "lrwx... . -> y -> z") or a name whose second line ends in " ." in the folder that
    // pyftpdlib lists for "LIST -a ." reads as ".": a walk may fail, but never ends true without ".h".
    ...[['a link ". -> y"', ['-a ./. -> y => z']], ['a name holding a line break', ['-a ./x\n-rw-r--r--   1 root     root            1 Jan 05 00:21 .']]].flatMap(([what, odd]) => [
      [`DownloadTree beside a folder "-a ." holding ${what}`, ['-a ./f', 'f', '.h', ...odd], (f) => {
        const local = tempFolder().path('d');
        return [f.DownloadTree(local) && !(fs.existsSync(path.join(local, '.h')) && fs.existsSync(path.join(local, 'f'))), false];
      }, true],
      [`DirTreeXml beside a folder "-a ." holding ${what}`, ['-a ./f', 'f', '.h', ...odd], (f) => { const x = f.DirTreeXml(); return [x !== null && !x.includes('>.h<'), false]; }, true],
      [`MGetFiles('.*') beside a folder "-a ." holding ${what}`, ['-a ./f', 'f', '.h', ...odd], (f) => [f.MGetFiles('.*', tempFolder().path('m')), 1], true],
    ]),
  ];
  const left = { 'DeleteTree beside a file "-a"': [], 'DeleteTree beside a folder "-a"': [], 'DeleteTree with a hidden file on top': [],
    "DeleteMatching('.h*') beside a file \"-a\"": ['-a'], "DeleteMatching('sub/.h*') beside a folder \"-a sub\"": ['-a sub/', '-a sub/.h9', 'sub/', 'sub/x'],
    'DeleteTree beside a file "-a ."': [], 'DeleteTree beside a file "x ."': [],
    'DeleteTree beside a folder "-a ." of dot names': [], "DeleteMatching('.*') beside a folder \"-a .\" of dot names": ['-a ./', '-a ./.h'] };
  const wrong = [];
  const peers = [['vsftpd', startVsftpd], ['proftpd', startProftpd, missingProftpd()], ['proftpd strict', () => startProftpd({ config: 'ListOptions "" strict' }), missingProftpd()],
    ['pure-ftpd', startPureFtpd, missingPureFtpd()], ['pyftpdlib', startPyftpd]];
  for (const [label, start, skip] of peers) {
    if (skip) continue;
    const peer = await start();
    const work = path.join(peer.root, 'work');
    for (const [name, tree, call, canDo] of rows) {
      fs.rmSync(work, { recursive: true, force: true });
      fs.mkdirSync(work);
      writeTree(work, Object.fromEntries(tree.filter((t) => !t.includes(' => ')).map((t) => [t, 'x'])));
      for (const [link, target] of tree.filter((t) => t.includes(' => ')).map((t) => t.split(' => ')))
        fs.symlinkSync(target, path.join(work, link));
      if (peer.open) for (const dir of walk(work).filter((d) => d.endsWith('/'))) peer.open(path.join(work, dir));
      if (peer.open) peer.open(work);
      // proftpd's NLST gives the hidden names of a pattern where its LIST drops them.
      const nlst = strictOnly(label) && /^(DeleteMatching|MGetFiles)/.test(name);
      const ftp = clientFor(peer, { Username: peer.username ?? (label === 'vsftpd' ? 'anonymous' : 'tester'), Password: peer.password ?? (label === 'vsftpd' ? '' : 'secret'), AllowMlsd: false, PreferNlst: nlst });
      succeeds(ftp, ftp.Connect());
      succeeds(ftp, ftp.ChangeRemoteDir('work'));
      const [got, expected] = call(ftp);
      ftp.Disconnect();
      const after = walk(work);
      if (!canDo && strictOnly(label)) {
        // No success with a name left.
        if (got === expected && left[name] && after.length) wrong.push(`${label}: ${name}: ${got} with ${after.join()} left`);
      } else if (got !== expected || (left[name] && JSON.stringify(after) !== JSON.stringify(left[name]))) {
        wrong.push(`${label}: ${name}: ${got} with ${after.join()} left`);
      }
    }
    await peer.stop();
  }
  // proftpd's MLSD lists a link to "." as "type=OS.unix=symlink", which its LIST leaves out: DeleteTree removes
  // the link as it removes a file. Without MLSD its NLST names the link, which goes by DELE too.
  if (!missingProftpd()) {
    const peer = await startProftpd();
    const work = path.join(peer.root, 'work');
    for (const mlsd of [true, false]) {
      fs.rmSync(work, { recursive: true, force: true });
      writeTree(work, { a: 'x', 'd/z': 'x' });
      fs.symlinkSync('.', path.join(work, 'self'));
      const ftp = clientFor(peer, { Username: 'tester', Password: 'secret', AllowMlsd: mlsd });
      succeeds(ftp, ftp.Connect());
      succeeds(ftp, ftp.ChangeRemoteDir('work'));
      const got = ftp.DeleteTree();
      ftp.Disconnect();
      const after = fs.readdirSync(work);
      if (got !== true || after.length)
        wrong.push(`proftpd ${mlsd ? 'MLSD' : 'LIST'}: DeleteTree beside a link "self -> .": ${got} with ${after.join()} left`);
    }
    await peer.stop();
  }
  // The same at a server that takes the option and drops it, one that takes it as vsftpd does, and one whose
  // "-a" lists the hidden names without "." and ".." (as "ls -A"), in a folder without them too. A "425" to
  // "LIST -a", or a "451" or "426" after its "150", is no refusal of the option: once, and the listing is asked
  // again; always, and the call fails.
  const local = tempFolder().path('d');
  const failed = { "DeleteMatching('.h*')": -1, 'DeleteTree with a hidden file on top': false,
    'DeleteTree with hidden names below a folder without': false, "MGetFiles('sub/.*')": -1, 'DownloadTree gets hidden files': false,
    'DownloadTree beside a file "-ab"': false, 'DirTreeXml beside a file "-ab"': false };
  for (const [mode, options] of [[' dropping -a', { ignoresDashA: true }], ['', {}], [' listing -a as ls -A', { dashADots: false }],
    [' failing one "LIST -a" by 425', { dashAFailures: 1 }], [' failing every "LIST -a" by 425', { dashAFailures: 1e9 }],
    [' ending one "LIST -a" by 451 after 150', { dashAFinals: ['451 Local error'] }],
    [' ending every "LIST -a" by 426 after 150', { dashAFinals: Array(100).fill('426 Connection closed; transfer aborted.') }]]) {
    const ignoresDashA = !!options.ignoresDashA;
    const alwaysFails = options.dashAFailures > 1 || options.dashAFinals?.length > 1;
    for (const [name, files, call, expected, kept] of [
      ["DeleteMatching('.h*')", ['p/.h1', 'p/a', 'p/sub/.h2'], (f) => f.DeleteMatching('.h*'), 1, ['/p/a', '/p/sub', '/p/sub/.h2']],
      ['DeleteTree with a hidden file on top', ['p/.h1', 'p/a', 'p/sub/b'], (f) => f.DeleteTree(), !ignoresDashA, ignoresDashA ? ['/p/.h1'] : []],
      ['DeleteTree with hidden names below a folder without', ['p/.h1', 'p/a/x', 'p/b/.h2', 'p/b/sub/.h3'], (f) => f.DeleteTree(), true, []],
      ["MGetFiles('sub/.*')", ['p/sub/.x', 'p/sub/b'], (f) => f.MGetFiles('sub/.*', tempFolder().path('m')), 1, null],
      ['DownloadTree gets hidden files', ['p/.h1', 'p/a'], (f) => f.DownloadTree(local) && fs.existsSync(path.join(local, '.h1')), true, null],
      // A name that begins with "-a" but is no reading of "-a ." leaves the answer trusted.
      ['DownloadTree beside a file "-ab"', ['p/-ab', 'p/f', 'p/.h', 'p/s/.g'], (f) => {
        const into = tempFolder().path('t');
        return f.DownloadTree(into) && ['-ab', 'f', '.h', 's/.g'].every((n) => fs.existsSync(path.join(into, n)));
      }, true, null],
      ['DirTreeXml beside a file "-ab"', ['p/-ab', 'p/f', 'p/.h', 'p/s/.g'], (f) => { const x = f.DirTreeXml(); return x !== null && x.includes('>.h<') && x.includes('>.g<'); }, true, null],
    ]) {
      if (ignoresDashA && !name.startsWith("DeleteMatching") && name !== 'DeleteTree with a hidden file on top') continue;
      const server = await startTreeServer({ files, ...options });
      const ftp = clientFor(server, { Username: 'u', Password: 'p' });
      succeeds(ftp, ftp.Connect());
      succeeds(ftp, ftp.ChangeRemoteDir('p'));
      const got = call(ftp);
      ftp.Disconnect();
      const paths = server.paths().filter((p) => p.startsWith('/p/'));
      if (alwaysFails ? got !== failed[name] : got !== expected || (kept && JSON.stringify(paths) !== JSON.stringify(kept)))
        wrong.push(`tree server${mode}: ${name}: ${got} with ${paths.join()}`);
      await server.stop();
    }
  }
  assert.deepEqual(wrong, []);
});

// Where a download walk's listing may have hidden names, it asks the server's NLST ".*" for them. A server
// without NLST (500, 502) gives no way to tell, and the walk goes on as the listing has it; a 550 names no
// file; any other failure fails the walk, saying that it cannot tell. A folder of MS-DOS form hides no name,
// an empty one too, as the session's other listings or SYST show. A link line's name may hold " -> " itself,
// and a "LIST -a" whose transfer failed is asked once more, as one refused for now is.
test('The download walks check hidden names by NLST ".*" only where it can tell, at every server', async () => {
  const walk = (dir, pre = '') => fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? [pre + e.name + '/', ...walk(path.join(dir, e.name), pre + e.name + '/')] : [pre + e.name]).sort();
  // Each gives its result and what it brought: the local tree, or the names in the XML.
  const members = {
    DownloadTree: (f, local) => [f.DownloadTree(local), fs.existsSync(local) ? walk(local) : []],
    SyncLocalTree: (f, local) => [f.SyncLocalTree(local, 0), fs.existsSync(local) ? walk(local) : []],
    SyncLocalDir: (f, local) => [f.SyncLocalDir(local, 0), fs.existsSync(local) ? walk(local).filter((n) => !n.includes('/')) : []],
    DirTreeXml: (f) => { const x = f.DirTreeXml(); return [x !== null, pathsOfXml(x ?? '')]; },
  };
  // The paths that the XML of DirTreeXml names, as `walk` gives a local tree.
  const unescape = (t) => t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
  const pathsOfXml = (xml) => {
    const paths = [];
    const up = [];
    for (const [, dir, empty, close, file] of xml.matchAll(/<dir name="([^"]*)"(\/?)>|<\/(dir)>|>([^<>]+)<\/file>/g)) {
      if (dir !== undefined) {
        paths.push(up.join('') + unescape(dir) + '/');
        if (!empty) up.push(unescape(dir) + '/');
      } else if (close) up.pop();
      else paths.push(up.join('') + unescape(file));
    }
    return paths.sort();
  };
  const plain = ['p/a', 'p/s/b'];
  const noDashA = { files: plain, ignoresDashA: true };
  // [row, tree server options, result, what comes (of the whole tree; SyncLocalDir takes the top's files), log]
  const rows = [
    ['NLST refused by 500', { ...noDashA, nlst: '500 Unknown command' }, true, ['a', 's/', 's/b'], /does not implement NLST/],
    ['NLST refused by 502', { ...noDashA, nlst: '502 Command not implemented' }, true, ['a', 's/', 's/b'], /does not implement NLST/],
    ['NLST answered 550', { ...noDashA, nlst: '550 No files found' }, true, ['a', 's/', 's/b'], null],
    ['NLST ended by 500 after 150', { ...noDashA, nlstFinal: '500 Unknown command' }, false, null, /cannot be told/],
    ['NLST ended by 502 after 150', { ...noDashA, nlstFinal: '502 Command not implemented' }, false, null, /cannot be told/],
    ['NLST ended by 500 after 150 and a hidden name', { files: ['p/a', 'p/.h', 'p/s/b'], ignoresDashA: true, nlstFinal: '500 Unknown command' }, false, null, /left: \.h[^]*hid from the walk/],
    ['NLST failing by 425', { ...noDashA, nlst: '425 Cannot open data connection' }, false, null, /cannot be told/],
    ['NLST failing by 450', { ...noDashA, nlst: '450 Busy, try later' }, false, null, /cannot be told/],
    ['an empty MS-DOS folder below', { files: ['p/a', 'p/e/'], dos: true, nlst: '425 Cannot open data connection' }, true, ['a', 'e/'], null],
    ['an empty MS-DOS folder on top', { files: ['p/'], dos: true, nlst: '425 Cannot open data connection' }, true, [], null],
    ['an empty MS-DOS folder below, SYST saying UNIX', { files: ['p/a', 'p/e/'], dos: true, syst: '215 UNIX Type: L8', nlst: '425 Cannot open data connection' }, true, ['a', 'e/'], null],
    ['an empty Unix folder on top', { files: ['p/'], ignoresDashA: true, nlst: '425 Cannot open data connection' }, false, null, /cannot be told/],
    ['a Unix folder of hidden names alone on top, SYST saying "Windows compatible"', { files: ['p/.x'], ignoresDashA: true, syst: '215 UNIX Type: L8 (Windows compatible)' }, false, null, /hid from the walk/],
    ['"LIST -a" ended by 426 after 150 once', { files: ['p/a', 'p/.h', 'p/s/b'], dashAFinals: ['426 Connection closed; transfer aborted.'] }, true, ['.h', 'a', 's/', 's/b'], null],
    ['"LIST -a" ended by 451 after 150 once', { files: ['p/a', 'p/.h', 'p/s/b'], dashAFinals: ['451 Local error'] }, true, ['.h', 'a', 's/', 's/b'], null],
    ['"LIST -a" ended by 451 after 150 twice', { files: ['p/a', 'p/.h', 'p/s/b'], dashAFinals: ['451 Local error', '451 Local error'] }, false, null, /failed twice/],
  ];
  const wrong = [];
  const check = (row, member, got, brought, expected, wanted, log, ftp) => {
    const want = member === 'SyncLocalDir' && wanted ? wanted.filter((n) => !n.includes('/')) : wanted;
    if (got !== expected || (want && JSON.stringify(brought) !== JSON.stringify(want)) || (log && !log.test(ftp.LastErrorText)))
      wrong.push(`${row}: ${member} ${got} with ${brought.join()}`);
  };
  for (const [row, options, expected, wanted, log] of rows) {
    for (const [member, run] of Object.entries(members)) {
      const server = await startTreeServer(options);
      const ftp = clientFor(server, { Username: 'u', Password: 'p' });
      succeeds(ftp, ftp.Connect());
      succeeds(ftp, ftp.ChangeRemoteDir('p'));
      const [got, brought] = run(ftp, tempFolder().path('d'));
      check(`tree server, ${row}`, member, got, brought, expected, wanted, log, ftp);
      ftp.Disconnect();
      await server.stop();
    }
  }
  // A hidden link whose own name holds " -> " (".a -> b", to a file): pyftpdlib lists it as ".a -> b -> f" and
  // its NLST names ".a -> b"; the others hide it from LIST and list it for "LIST -a". Its MLSD lists the link
  // by what it leads to, a file, which comes down as one.
  const peers = [['vsftpd', startVsftpd], ['proftpd', startProftpd, missingProftpd()], ['pure-ftpd', startPureFtpd, missingPureFtpd()], ['pyftpdlib', startPyftpd]];
  for (const [label, start, skip] of peers) {
    if (skip) continue;
    const peer = await start();
    const work = path.join(peer.root, 'work');
    writeTree(work, { f: 'x', 's/g': 'x' });
    fs.symlinkSync('f', path.join(work, '.a -> b'));
    if (peer.open) for (const dir of ['', 's']) peer.open(path.join(work, dir));
    for (const settings of [{ AllowMlsd: false }, {}]) {
      for (const [member, run] of Object.entries(members)) {
        const ftp = clientFor(peer, { Username: peer.username ?? (label === 'vsftpd' ? 'anonymous' : 'tester'), Password: peer.password ?? (label === 'vsftpd' ? '' : 'secret'), ...settings });
        succeeds(ftp, ftp.Connect());
        succeeds(ftp, ftp.ChangeRemoteDir('work'));
        const [got, brought] = run(ftp, tempFolder().path('d'));
        const wanted = ['f', 's/', 's/g'].filter((n) => member !== 'SyncLocalDir' || !n.includes('/'));
        if (got !== true || !wanted.every((n) => brought.includes(n)) || brought.some((n) => !wanted.includes(n) && n !== '.a -> b'))
          wrong.push(`${label} ${settings.AllowMlsd === false ? 'LIST' : 'defaults'}: ${member} ${got} with ${brought.join()}`);
        ftp.Disconnect();
      }
    }
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

// A link whose own name holds " -> " (".a -> b", to a file f) is read from LIST up to its first " -> "; where
// the server has no such file the longer readings name it: DeleteTree, DeleteMatching and MGetFiles act on it.
test('a link whose name holds " -> " is deleted and fetched by LIST, at vsftpd and pyftpdlib', async () => {
  const wrong = [];
  const members = {
    DeleteTree: (ftp, work) => [ftp.DeleteTree(), fs.readdirSync(work).join(), ''],
    DeleteMatching: (ftp, work) => [ftp.DeleteMatching('.*'), fs.readdirSync(work).sort().join(), 'f'],
    MGetFiles: (ftp, work, local) => [ftp.MGetFiles('.*', local), fs.readdirSync(local).join(), '.a -_ b'],
  };
  for (const [label, start] of [['vsftpd', startVsftpd], ['pyftpdlib', startPyftpd]]) {
    for (const [member, run] of Object.entries(members)) {
      const peer = await start();
      const work = path.join(peer.root, 'work');
      writeTree(work, { f: 'x' });
      fs.symlinkSync('f', path.join(work, '.a -> b'));
      if (peer.open) peer.open(work);
      const ftp = clientFor(peer, { Username: peer.username ?? (label === 'vsftpd' ? 'anonymous' : 'tester'), Password: peer.password ?? (label === 'vsftpd' ? '' : 'secret'), AllowMlsd: false });
      succeeds(ftp, ftp.Connect());
      succeeds(ftp, ftp.ChangeRemoteDir('work'));
      const local = tempFolder().path('d');
      fs.mkdirSync(local, { recursive: true });
      const [got, left, wanted] = run(ftp, work, local);
      const expected = member === 'DeleteTree' ? true : 1;
      if (got !== expected || left !== wanted) wrong.push(`${label}: ${member} ${got} with ${left}`);
      ftp.Disconnect();
      await peer.stop();
    }
  }
  assert.deepEqual(wrong, []);
});

// A link is never walked: MGetFiles fetches a link that names a file and passes over one to a folder, to "."
// or to nothing, and DeleteTree removes every link by DELE, one that leads nowhere or out of the root too
// (proftpd's MLSD lists none of those two, and its link to "." as "type=OS.unix=symlink").
test('Links in a remote folder: MGetFiles and DeleteTree at every server, by MLSD and by LIST', async () => {
  const wrong = [];
  const links = [['self', '.'], ['ld', 'sub'], ['lf', 'a.txt'], ['dangling', 'nothere']];
  for (const [label, start, skip] of [['vsftpd', startVsftpd], ['proftpd', startProftpd, missingProftpd()], ['pure-ftpd', startPureFtpd, missingPureFtpd()], ['pyftpdlib', startPyftpd]]) {
    if (skip) continue;
    const peer = await start();
    const work = path.join(peer.root, 'work');
    const outside = tempFolder().path('outside');
    fs.mkdirSync(outside, { recursive: true });
    fs.writeFileSync(path.join(outside, 'keep.txt'), 'K');
    for (const settings of [{}, { AllowMlsd: false }]) {
      for (const member of ['MGetFiles', 'DeleteTree']) {
        fs.rmSync(work, { recursive: true, force: true });
        writeTree(work, { 'a.txt': 'A', 'sub/b.txt': 'B' });
        for (const [name, target] of [...links, ['out', outside]]) fs.symlinkSync(target, path.join(work, name));
        if (peer.open) for (const dir of ['', 'sub']) peer.open(path.join(work, dir));
        const ftp = clientFor(peer, { Username: peer.username ?? (label === 'vsftpd' ? 'anonymous' : 'tester'), Password: peer.password ?? (label === 'vsftpd' ? '' : 'secret'), ...settings });
        succeeds(ftp, ftp.Connect());
        succeeds(ftp, ftp.ChangeRemoteDir('work'));
        const mode = settings.AllowMlsd === false ? 'LIST' : 'defaults';
        if (member === 'MGetFiles') {
          const local = tempFolder().path('m');
          const got = ftp.MGetFiles('*', local);
          const fetched = fs.existsSync(local) ? fs.readdirSync(local).sort() : [];
          // Where the listing names the link to a file, it comes down as a file; a.txt always does.
          if (got !== fetched.length || !fetched.includes('a.txt') || fetched.some((n) => !['a.txt', 'lf'].includes(n)))
            wrong.push(`${label} ${mode}: MGetFiles('*') ${got} with ${fetched.join()}`);
        } else {
          const got = ftp.DeleteTree();
          const left = fs.readdirSync(work);
          if (!fs.existsSync(path.join(outside, 'keep.txt'))) wrong.push(`${label} ${mode}: DeleteTree went out of the root`);
          if (got !== (left.length === 0) || (got && left.length)) wrong.push(`${label} ${mode}: DeleteTree ${got} with ${left.join()} left`);
        }
        ftp.Disconnect();
      }
    }
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

// pyftpdlib's MLSD types a link by what it leads to ("type=dir" for a link to ".."), and proftpd's LIST
// leaves links to "." and ".." out: no walk goes through a link, so nothing outside the walked folder is
// read or changed, and the tree is deleted whole.
test('Walks never enter a link, whatever the listing calls it, at every server', async () => {
  const wrong = [];
  const noFacts = '<IfModule mod_facts.c>\nFactsAdvertise off\n</IfModule>';
  const peers = [['vsftpd', startVsftpd], ['proftpd', startProftpd, missingProftpd()], ['proftpd without MLSD', () => startProftpd({ config: noFacts }), missingProftpd()], ['pure-ftpd', startPureFtpd, missingPureFtpd()], ['pyftpdlib', startPyftpd]];
  const members = {
    DeleteTree: (ftp) => ftp.DeleteTree(),
    DownloadTree: (ftp, local) => ftp.DownloadTree(local),
    DirTreeXml: (ftp) => ftp.DirTreeXml(),
    SyncLocalTree: (ftp, local) => ftp.SyncLocalTree(local, 0),
    // An empty local folder: every remote file of the tree is missing from it, and only those go.
    SyncDeleteRemote: (ftp, local) => (fs.mkdirSync(local, { recursive: true }), ftp.SyncDeleteRemote(local)),
    // A pattern's folder levels are matched folder by folder, as a walk goes.
    DeleteMatching: (ftp) => ftp.DeleteMatching('*/*'),
    MGetFiles: (ftp, local) => ftp.MGetFiles('*/*', local),
  };
  const inside = { 'a.txt': 'A', 'sub/b.txt': 'B', 'sub/in/c.txt': 'C' };
  for (const [label, start, skip] of peers) {
    if (skip) continue;
    const peer = await start();
    const walked = path.join(peer.root, 'del');
    for (const settings of [{}, { AllowMlsd: false }]) {
      for (const [member, run] of Object.entries(members)) {
        fs.rmSync(walked, { recursive: true, force: true });
        writeTree(peer.root, { 'top.txt': 'T', 'other/o.txt': 'O' });
        writeTree(walked, inside);
        for (const [name, target] of [['lup', '..'], ['self', '.'], ['ldir', 'sub']]) fs.symlinkSync(target, path.join(walked, name));
        for (const [name, target] of [['lup', '..'], ['ldot', '.']]) fs.symlinkSync(target, path.join(walked, 'sub', 'in', name));
        if (peer.open) for (const dir of ['', 'other', 'del', 'del/sub', 'del/sub/in']) peer.open(path.join(peer.root, dir));
        const ftp = clientFor(peer, { Username: peer.username ?? (label === 'vsftpd' ? 'anonymous' : 'tester'), Password: peer.password ?? (label === 'vsftpd' ? '' : 'secret'), ...settings });
        succeeds(ftp, ftp.Connect());
        const home = ftp.GetCurrentRemoteDir();
        succeeds(ftp, ftp.ChangeRemoteDir('del'));
        const local = tempFolder().path('walk');
        const got = run(ftp, local);
        const row = `${label} ${settings.AllowMlsd === false ? 'LIST' : 'defaults'} ${member}`;
        if (ftp.GetCurrentRemoteDir() !== `${home === '/' ? '' : home}/del`) wrong.push(`${row}: ended in ${ftp.GetCurrentRemoteDir()}`);
        if (treeOf(peer.root, 'other').join() !== 'other/o.txt=O' || !fs.existsSync(path.join(peer.root, 'top.txt'))) wrong.push(`${row}: changed what is outside the tree`);
        if (member === 'DeleteTree' && (got !== true || fs.readdirSync(walked).length)) wrong.push(`${row}: ${got} with ${fs.readdirSync(walked).join()} left`);
        if ((member === 'DownloadTree' || member === 'SyncLocalTree') && (got !== true || treeOf(local).join() !== treeOf(walked).join())) wrong.push(`${row}: ${got} with ${treeOf(local).join()}`);
        if (member === 'DirTreeXml' && (typeof got !== 'string' || got.match(/<dir /g)?.length !== 2 || /top\.txt|lup|self|ldir|ldot/.test(got))) wrong.push(`${row}: ${got}`);
        if (member === 'DeleteMatching' && (got !== 1 || treeOf(walked).join() !== 'a.txt=A,sub/in/c.txt=C')) wrong.push(`${row}: ${got} with ${treeOf(walked).join()} left`);
        if (member === 'MGetFiles' && (got !== 1 || treeOf(local).join() !== 'b.txt=B')) wrong.push(`${row}: ${got} with ${treeOf(local).join()}`);
        if (member === 'SyncDeleteRemote' && (got !== true || treeOf(walked).length)) wrong.push(`${row}: ${got} with ${treeOf(walked).join()} left`);
        ftp.Disconnect();
      }
    }
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

// After MLSD, which may type a link by what it leads to or leave it out, each shape of link beside a folder
// at pyftpdlib and proftpd at their defaults, and at pyftpdlib whose LIST tells no link (EPLF, bare names): no
// walk enters a link or reads outside the tree, DeleteTree leaves nothing, and a folder that LIST shows in no
// Unix form, which cannot be told from a link, fails the walk with its name in the log before anything beside
// it is deleted.
test('after MLSD, walks enter no link and fail where LIST cannot tell a folder from one', async () => {
  const wrong = [];
  const link = (target, name) => (root) => fs.symlinkSync(target, path.join(root, 't', name));
  const shapes = [
    ['pyftpdlib, a link "l -> x" to ../keep', () => startPyftpd(), { 'sub/f.txt': 'F' }, link('../keep', 'l -> x'), true],
    ['pyftpdlib, a link "docs -> old" to ../keep beside a folder docs', () => startPyftpd(), { 'docs/real.txt': 'R' }, link('../keep', 'docs -> old'), 1],
    ['proftpd, a dangling link in a subfolder', () => startProftpd(), { 'sub/f.txt': 'F' }, link('/nonexistent', 'sub/gone'), true],
    ['proftpd, a dangling link and no subfolder', () => startProftpd(), { 'a.txt': 'A' }, link('/nonexistent', 'gone'), 0],
    ['proftpd, a link to a file', () => startProftpd(), { 'a.txt': 'A', 'sub/f.txt': 'F' }, link('../a.txt', 'sub/flink'), true],
    ['pyftpdlib EPLF, a link to ../keep', () => startPyftpd({ listForm: 'eplf' }), { 'sub/f.txt': 'F' }, link('../keep', 'lnk'), false],
    ['pyftpdlib bare names, a link to ../keep', () => startPyftpd({ listForm: 'bare' }), { 'sub/f.txt': 'F' }, link('../keep', 'lnk'), false],
  ];
  const members = {
    DeleteTree: (ftp) => ftp.DeleteTree(),
    DownloadTree: (ftp, local) => ftp.DownloadTree(local),
    SyncDeleteRemote: (ftp, local) => (fs.mkdirSync(local), ftp.SyncDeleteRemote(local)),
    DeleteMatching: (ftp) => ftp.DeleteMatching('*/*.txt'),
    MGetFiles: (ftp, local) => ftp.MGetFiles('*/*.txt', local),
    GetDirCount: (ftp) => ((ftp.ListPattern = '*/*.txt'), ftp.GetDirCount()),
  };
  // The last column: how many files "*/*.txt" matches, or false where a folder cannot be told from a link.
  for (const [shape, start, tree, addLink, matched] of shapes) {
    const told = matched !== false;
    if (shape.startsWith('proftpd') && missingProftpd()) continue;
    const peer = await start();
    for (const [member, run] of Object.entries(members)) {
      if (!told && member === 'SyncDeleteRemote') continue;
      fs.rmSync(path.join(peer.root, 't'), { recursive: true, force: true });
      writeTree(peer.root, { 'keep/k.txt': 'K' });
      writeTree(path.join(peer.root, 't'), tree);
      addLink(peer.root);
      const ftp = clientFor(peer, { Username: 'tester', Password: 'secret' });
      succeeds(ftp, ftp.Connect());
      succeeds(ftp, ftp.ChangeRemoteDir('t'));
      const local = tempFolder().path('walk');
      const got = run(ftp, local);
      const row = `${shape}: ${member} ${got}`;
      const brought = fs.existsSync(local) ? treeOf(local).join() : '';
      const left = treeOf(path.join(peer.root, 't')).join();
      if (!fs.existsSync(path.join(peer.root, 'keep/k.txt')) || brought.includes('k.txt')) wrong.push(`${row}: outside the tree`);
      else if (told) {
        const want = { DeleteTree: true, DownloadTree: true, SyncDeleteRemote: true }[member] ?? Number(matched);
        const missed = member === 'DownloadTree' ? Object.keys(tree).filter((file) => !brought.includes(file)) : [];
        if (got !== want || (member === 'DeleteTree' && left !== '') || missed.length)
          wrong.push(`${row}, left ${left}, not brought ${missed.join()}`);
      } else {
        const want = { DeleteTree: false, DownloadTree: false }[member] ?? -1;
        if (got !== want || !ftp.LastErrorText.includes('lnk') || (member === 'DeleteTree' && !left.includes('sub/f.txt')))
          wrong.push(`${row}, left ${left}, brought ${brought}`);
      }
      ftp.Disconnect();
    }
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

// DeleteTree after MLSD lists each folder again by LIST, so each more folder costs two data connections, and
// runs NLST below the top only where a folder will not be removed.
test('DeleteTree after MLSD opens two data connections for each more folder', async () => {
  const peer = await startPyftpd();
  const walked = path.join(peer.root, 'del');
  const cost = (leaves) => {
    fs.rmSync(walked, { recursive: true, force: true });
    for (let i = 0; i < leaves; i++) writeTree(walked, { [`top/f${i}/x.txt`]: 'X' });
    writeTree(walked, { 'a.txt': 'A' });
    const ftp = clientFor(peer, { Username: 'tester', Password: 'secret' });
    succeeds(ftp, ftp.Connect());
    succeeds(ftp, ftp.ChangeRemoteDir('del'));
    const before = peer.dataConnections();
    succeeds(ftp, ftp.DeleteTree());
    const opened = peer.dataConnections() - before;
    ftp.Disconnect();
    assert.deepEqual(fs.readdirSync(walked), []);
    return opened;
  };
  const one = cost(1);
  assert.equal(cost(6) - one, 10);
  await peer.stop();
});

// MLSD that itself says an entry is a link, beside a LIST that cannot show one: nothing is entered.
test('a name that MLSD types as a link is never entered, whatever LIST shows', async () => {
  const server = await startScripted({
    replies: { USER: '331 Password please', PASS: '230 Welcome', SYST: '215 UNIX Type: L8', FEAT: '211-Features:\r\n MLST type*;size*;\r\n MLSD\r\n211 End', DELE: '250 Deleted' },
    data: {
      MLSD: 'type=OS.unix=symlink; l1\r\ntype=dir;UNIX.mode=0120777; l2\r\ntype=OS.unix=slink:..; l3\r\ntype=file;size=1; f.txt\r\n',
      LIST: '+m1,/,\tl1\r\n+m1,/,\tl2\r\n+m1,/,\tl3\r\n+m1,r,s1,\tf.txt\r\n',
      NLST: 'l1\r\nl2\r\nl3\r\nf.txt\r\n',
    },
  });
  const ftp = clientFor(server);
  succeeds(ftp, ftp.Connect());
  const xml = succeeds(ftp, ftp.DirTreeXml());
  assert.doesNotMatch(xml, /<dir /);
  assert.equal(server.commands().filter((line) => /^(CWD|RMD) l/.test(line)).join(), '');
  ftp.Disconnect();
  await server.stop();
});
