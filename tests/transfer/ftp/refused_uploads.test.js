'use strict';

// Uploads of many files of which the server refuses some, on vsftpd (553), proftpd (550) and pure-ftpd (553): a
// remote directory of the file's name stands where it would go. Every member fails; what went up is what it
// counts, and the other files still go where the member passes a refused one over.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { fails, runTask, succeeds, tempFolder } = require('../../support');
const { clientFor, missingProftpd, missingPureFtpd, startProftpd, startPureFtpd, startPyftpd, startScripted, startVsftpd } = require('./peers');

const servers = [
  { label: 'vsftpd', start: () => startVsftpd(), refusal: '553' },
  { label: 'proftpd', start: () => startProftpd(), skip: missingProftpd(), refusal: '550' },
  { label: 'pure-ftpd', start: () => startPureFtpd(), skip: missingPureFtpd(), refusal: '553' },
];

/** The files below `root`, by their paths. */
const filesOf = (root, prefix = '') =>
  fs.readdirSync(path.join(root, prefix), { withFileTypes: true }).flatMap((entry) => {
    const name = path.join(prefix, entry.name);
    return entry.isDirectory() ? filesOf(root, name) : [name];
  }).sort();

for (const server of servers) {
  test(`${server.label}: a refused upload fails every member that uploads many files`, { skip: server.skip }, async () => {
    const peer = await server.start();
    const remote = path.join(peer.root, 'work');
    fs.mkdirSync(remote);
    peer.open?.(remote);
    const ftp = clientFor(peer, peer.username ? { Username: peer.username, Password: peer.password } : {});
    ftp.KeepSessionLog = true;
    succeeds(ftp, ftp.Connect());
    succeeds(ftp, ftp.ChangeRemoteDir('work'));
    const local = tempFolder().path('up');
    for (const name of ['u1', 'u2', 'sub/u3']) {
      fs.mkdirSync(path.dirname(path.join(local, name)), { recursive: true });
      fs.writeFileSync(path.join(local, name), name);
    }
    // A 550 is passed over by every member but PutPlan; MPutFiles stops at any other refusal.
    const passedOver = server.refusal === '550';
    const rows = [
      ['MPutFiles, every file refused', () => ftp.MPutFiles(`${local}/u1`), []],
      ['MPutFiles, one of two refused', () => ftp.MPutFiles(`${local}/u*`), passedOver ? ['u2'] : []],
      ['PutTree', () => ftp.PutTree(local), ['sub/u3', 'u2']],
      ['SyncRemoteTree', () => ftp.SyncRemoteTree(local, 0), ['sub/u3', 'u2']],
      ['PutPlan', () => ftp.PutPlan(succeeds(ftp, ftp.CreatePlan(local)), ''), []],
    ];
    for (const [row, run, sent] of rows) {
      // The session stays in `work`, so only what it holds is replaced.
      for (const name of fs.readdirSync(remote)) fs.rmSync(path.join(remote, name), { recursive: true });
      fs.mkdirSync(path.join(remote, 'u1'));
      ftp.ClearSessionLog();
      const result = run();
      fails(ftp, result);
      assert.ok(result === false || result === -1, `${row}: ${result}`);
      assert.match(ftp.SessionLog, new RegExp(`STOR u1\r\n(.*\r\n)*?${server.refusal} `), row);
      assert.deepEqual(filesOf(remote), sent, row);
      if (row.startsWith('MPutFiles')) assert.match(ftp.LastErrorText, new RegExp(`numFilesSent: ${sent.length}\r\n`), row);
      if (row === 'PutTree' || row === 'SyncRemoteTree') assert.deepEqual(ftp.SyncedFiles.split('\r\n').sort(), sent, row);
    }
    ftp.Disconnect();
    await peer.stop();
  });
}

test('a quota or disk-full refusal, before the data or after 150, fails every member that uploads many files, in a task too', async () => {
  const basic = { USER: '331 Password please', PASS: '230 Welcome', SYST: '215 UNIX Type: L8', FEAT: '211 End', PWD: '257 "/" is current' };
  const local = tempFolder().path('up');
  for (const name of ['u1', 'u2', 'sub/u3']) {
    fs.mkdirSync(path.dirname(path.join(local, name)), { recursive: true });
    fs.writeFileSync(path.join(local, name), name);
  }
  const refusals = [
    // The first file goes, and the server is full when the second comes.
    { label: '452 before the data', replies: { STOR: ['accept', '452 Insufficient storage space'] }, sent: ['u1'] },
    { label: '552 after 150', replies: { 'STOR-final': '552 Quota exceeded' }, sent: [] },
  ];
  const members = [
    ['MPutFiles', (ftp) => ftp.MPutFiles(`${local}/u*`)],
    ['PutTree', (ftp) => ftp.PutTree(local)],
    ['SyncRemoteTree', (ftp) => ftp.SyncRemoteTree(local, 0)],
    ['PutPlan', (ftp) => ftp.PutPlan(ftp.CreatePlan(local), '')],
    ['MPutFilesAsync', async (ftp) => {
      const task = ftp.MPutFilesAsync(`${local}/u*`);
      await runTask(task);
      assert.equal(task.TaskSuccess, false);
      return task.GetResultInt();
    }],
  ];
  for (const { label, replies, sent } of refusals) {
    for (const [member, run] of members) {
      const row = `${label}, ${member}`;
      const server = await startScripted({ replies: { ...basic, ...replies } });
      const ftp = clientFor(server);
      succeeds(ftp, ftp.Connect());
      const result = await run(ftp);
      assert.ok(result === false || result === -1, `${row}: ${result}`);
      assert.equal(ftp.LastMethodSuccess, false, row);
      if (member.startsWith('MPutFiles')) assert.match(ftp.LastErrorText, new RegExp(`numFilesSent: ${sent.length}\r\n`), row);
      if (member === 'PutTree' || member === 'SyncRemoteTree') assert.deepEqual(ftp.SyncedFiles.split('\r\n').filter(Boolean), sent, row);
      ftp.Disconnect();
      await server.stop();
    }
  }
});

test('proftpd: a folder that the user may not write fails MPutFiles, with nothing counted', { skip: missingProftpd() }, async () => {
  const peer = await startProftpd({ config: '<Directory ~/work>\n  <Limit WRITE>\n    DenyAll\n  </Limit>\n</Directory>' });
  fs.mkdirSync(path.join(peer.root, 'work'));
  const ftp = clientFor(peer, { Username: peer.username, Password: peer.password });
  succeeds(ftp, ftp.Connect());
  succeeds(ftp, ftp.ChangeRemoteDir('work'));
  const local = tempFolder();
  local.write('u1', 'u1');
  local.write('u2', 'u2');
  for (const pattern of ['u1', 'u*']) {
    assert.equal(ftp.MPutFiles(local.path(pattern)), -1, pattern);
    assert.equal(ftp.LastMethodSuccess, false, pattern);
    assert.match(ftp.LastErrorText, /statusReply: 550 /, pattern);
    assert.match(ftp.LastErrorText, /numFilesSent: 0\r\n/, pattern);
  }
  assert.deepEqual(fs.readdirSync(path.join(peer.root, 'work')), []);
  ftp.Disconnect();
  await peer.stop();
});

// A folder named from the root that the server refuses is not tried again below the current folder, where a
// folder of the same name would take the files or give its names: PutPlan replays CreatePlan's folders, read
// from PWD, and a pattern whose folder holds a blank is listed from within that folder.
test('pyftpdlib: PutPlan does not enter a refused folder of its plan below the current one', async () => {
  const peer = await startPyftpd();
  try {
    fs.mkdirSync(path.join(peer.root, 'base/base/sub'), { recursive: true });
    fs.writeFileSync(path.join(peer.root, 'base/sub'), 'a file');
    const local = tempFolder().path('up');
    fs.mkdirSync(path.join(local, 'sub'), { recursive: true });
    fs.writeFileSync(path.join(local, 'sub/s.txt'), 's');
    const ftp = clientFor(peer, { Username: 'tester', Password: 'secret' });
    succeeds(ftp, ftp.Connect());
    succeeds(ftp, ftp.ChangeRemoteDir('/base'));
    const plan = ftp.CreatePlan(local);
    assert.match(plan, /^c,\/base\/sub$/m);
    const planned = ftp.PutPlan(plan, path.join(local, 'done.txt'));
    ftp.Disconnect();
    assert.deepEqual({ planned, stored: fs.readdirSync(path.join(peer.root, 'base/base/sub')) }, { planned: false, stored: [] });
  } finally {
    await peer.stop();
  }
});

test('vsftpd: a pattern whose folder, named from the root and holding a blank, does not exist lists no other folder', async () => {
  const peer = await startVsftpd();
  try {
    // vsftpd at its defaults does not change its root: "/" is the machine's, which holds no such folder.
    const folder = 'quorvan absent x';
    assert.equal(fs.existsSync(`/${folder}`), false);
    fs.mkdirSync(path.join(peer.root, folder));
    fs.writeFileSync(path.join(peer.root, folder, 'a.txt'), 'a');
    const ftp = clientFor(peer, { Username: 'anonymous', Password: 'x' });
    succeeds(ftp, ftp.Connect());
    ftp.ListPattern = `/${folder}/*`;
    const count = ftp.GetDirCount();
    const names = ftp.NlstXml(`/${folder}/*`);
    ftp.Disconnect();
    assert.deepEqual({ count: Math.max(count, 0), named: /a\.txt/.test(names ?? '') }, { count: 0, named: false });
  } finally {
    await peer.stop();
  }
});
