'use strict';

// Every upload member of SFtp writes through one pipeline of WRITE requests in flight. A server may carry them out
// in any order, so an upload that stops (refused, aborted, thrown, its session gone) could leave later bytes on the
// disk where earlier ones are not, in a file of its whole size that a resume or a synchronisation by size then
// takes as done. Here such a server is crafted, and the real servers are run at their defaults.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { latestSession, quorvan, runTask, signalEach, succeeds, tempFolder } = require('../../support');
const { sshKey, startSshd, user } = require('../../support/sshd');

const fileSize = 300_000;
// ASCII, so that the text members send the same bytes.
const content = Buffer.from(Array.from({ length: fileSize }, (_, i) => 97 + ((i * 7 + Math.floor(i / 251)) % 26)));
const local = tempFolder();
const localFile = local.write('tree/file.bin', content);
const resumedFrom = 100_000;

const faultFile = tempFolder().path('fault');
const unordered = startSshd({ Subsystem: `sftp /usr/bin/python3 ${path.join(__dirname, 'unordered_writes_server.py')} ${faultFile}` });
const internalSftp = startSshd({ Subsystem: 'sftp internal-sftp' });
let gesftpserver;
const realServers = () => [
  ['internal-sftp', internalSftp],
  ['gesftpserver', (gesftpserver ??= startSshd({ Subsystem: 'sftp /usr/libexec/gesftpserver' }))],
];

async function connect(sftp, server) {
  const { port } = await server;
  succeeds(sftp, sftp.Connect('127.0.0.1', port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  return sftp;
}

const sizeOf = (file) => fs.statSync(file, { throwIfNoEntry: false })?.size ?? -1;

/**
 * The upload members, each as `upload(sftp, folder)`, which uploads `content` to `folder` and gives the call's result,
 * and `remote(folder)`, the file that it writes. `prepare(folder)` sets up the remote side first.
 */
const members = [
  { name: 'UploadFileByName', upload: (sftp, folder) => sftp.UploadFileByName(path.join(folder, 'file.bin'), localFile) },
  {
    name: 'UploadBd',
    upload(sftp, folder) {
      const bytes = new quorvan.BinData();
      assert.ok(bytes.AppendBinary(content));
      return sftp.UploadBd(bytes, path.join(folder, 'file.bin'));
    },
  },
  {
    name: 'UploadSb',
    upload(sftp, folder) {
      const text = new quorvan.StringBuilder();
      assert.ok(text.Append(content.toString('latin1')));
      return sftp.UploadSb(text, path.join(folder, 'file.bin'), 'utf-8', false);
    },
  },
  {
    name: 'WriteFileBytes',
    upload(sftp, folder) {
      const handle = sftp.OpenFile(path.join(folder, 'file.bin'), 'writeOnly', 'createTruncate');
      assert.ok(handle, sftp.LastErrorText);
      return sftp.WriteFileBytes(handle, content);
    },
  },
  {
    name: 'ResumeUploadFileByName',
    prepare: (folder) => fs.writeFileSync(path.join(folder, 'file.bin'), content.subarray(0, resumedFrom)),
    upload: (sftp, folder) => sftp.ResumeUploadFileByName(path.join(folder, 'file.bin'), localFile),
  },
  { name: 'SyncTreeUpload', upload: (sftp, folder) => sftp.SyncTreeUpload(local.path('tree'), folder, 0, false) },
];

// The next upload, of the same object, that a size decides: the resume, or the synchronisation of what differs.
const completeAgain = (sftp, member, folder) =>
  member.name === 'SyncTreeUpload'
    ? sftp.SyncTreeUpload(local.path('tree'), folder, 4, false)
    : sftp.ResumeUploadFileByName(path.join(folder, 'file.bin'), localFile);

/**
 * The ways an upload stops. `fault` is how the crafted server takes the first write out of turn; `arm(sftp, remote,
 * server)` sets the callbacks that stop the call once every other write is on the disk; `keepsSession` whether the
 * session stays.
 */
const whole = (remote) => sizeOf(remote) === fileSize;
const ways = [
  { name: 'a write refused', fault: 'refuse', keepsSession: true, arm() {} },
  // The reply wait runs out of time, as a stop does, while the stream is still in step.
  { name: 'a write never answered', fault: 'lose', keepsSession: true, arm() {} },
  {
    name: 'AbortCheck true',
    fault: 'lose',
    arm(sftp, remote) {
      sftp.AbortCheck = () => whole(remote);
    },
  },
  {
    name: 'a throw from AbortCheck',
    fault: 'lose',
    throws: true,
    arm(sftp, remote) {
      sftp.AbortCheck = () => {
        if (whole(remote)) throw new Error('stopped by the test');
        return false;
      };
    },
  },
  {
    name: 'the server killed',
    fault: 'lose',
    arm(sftp, remote, server) {
      let killed = false;
      sftp.AbortCheck = () => {
        if (!killed && whole(remote)) {
          killed = true;
          signalEach(latestSession(server), 'SIGKILL');
        }
        return false;
      };
    },
  },
];

test('an upload stopped while the server holds its writes out of order never leaves a file that looks whole', async () => {
  const server = await unordered;
  for (const member of members) {
    for (const way of ways) {
      const label = `${member.name}, ${way.name}`;
      const folder = tempFolder().path();
      const remote = path.join(folder, 'file.bin');
      member.prepare?.(folder);
      // A lost write is waited for during the idle time, and no longer.
      const sftp = await connect(new quorvan.SFtp(), unordered);
      Object.assign(sftp, { HeartbeatMs: 1, IdleTimeoutMs: 500 });
      way.arm(sftp, remote, server);
      fs.writeFileSync(faultFile, way.fault);
      if (way.throws) {
        assert.throws(() => member.upload(sftp, folder), /stopped by the test/, label);
      } else {
        assert.equal(member.upload(sftp, folder), false, label);
      }
      assert.equal(fs.existsSync(faultFile), false, `${label}: the server took a write out of turn`);
      assert.equal(sftp.LastMethodSuccess, false, label);
      assert.equal(sftp.IsConnected, Boolean(way.keepsSession), `${label}: the session`);
      // Where the session stayed until the stop was settled, the file holds only what the server confirmed.
      if (way.name !== 'the server killed') {
        const left = fs.readFileSync(remote);
        assert.ok(left.length < fileSize, `${label}: ${left.length} bytes left`);
        assert.ok(left.equals(content.subarray(0, left.length)), `${label}: the file is no prefix of the upload`);
      }

      Object.assign(sftp, { AbortCheck: () => false, HeartbeatMs: 0, IdleTimeoutMs: 30_000 });
      if (!sftp.IsConnected) await connect(sftp, unordered);
      succeeds(sftp, completeAgain(sftp, member, folder));
      assert.ok(fs.readFileSync(remote).equals(content), `${label}: the upload completed by size is whole`);
      sftp.Disconnect();
    }
  }
});

test('uploads at internal-sftp and gesftpserver, whole, and stopped halfway by PercentDone then resumed', async () => {
  for (const [serverName, server] of realServers()) {
    for (const member of members) {
      const label = `${serverName}, ${member.name}`;
      const sftp = await connect(new quorvan.SFtp(), server);
      const plain = tempFolder().path();
      member.prepare?.(plain);
      succeeds(sftp, member.upload(sftp, plain));
      assert.ok(fs.readFileSync(path.join(plain, 'file.bin')).equals(content), `${label}: whole`);

      const folder = tempFolder().path();
      const remote = path.join(folder, 'file.bin');
      member.prepare?.(folder);
      sftp.PercentDone = (percent) => percent >= 50;
      assert.equal(member.upload(sftp, folder), false, `${label}: stopped`);
      assert.equal(sftp.IsConnected, false, `${label}: an abort ends the session`);
      const left = fs.readFileSync(remote);
      assert.ok(left.length < fileSize && left.equals(content.subarray(0, left.length)), `${label}: ${left.length} bytes, a prefix`);
      sftp.PercentDone = () => false;
      await connect(sftp, server);
      succeeds(sftp, completeAgain(sftp, member, folder));
      assert.ok(fs.readFileSync(remote).equals(content), `${label}: resumed whole`);
      sftp.Disconnect();
    }
  }
});

// A handle opened to append lets the server put each write at the file's end, whatever its offset: a stopped
// append keeps what the file held before and ends after the appended bytes that the server confirmed without
// a gap, found from the size that the server reports, not from the offsets, which the server passed over.
const prior = Buffer.from('held before the append\n'.repeat(40));
// Each writer, given the handle and whether to write at an offset of 0 rather than the handle's position.
const appenders = [
  ['WriteFileBytes', (sftp, handle, bytes) => sftp.WriteFileBytes(handle, bytes)],
  ['WriteFileBd', (sftp, handle, bytes) => {
    const data = new quorvan.BinData();
    assert.ok(data.AppendBinary(bytes));
    return sftp.WriteFileBd(handle, data);
  }],
  ['WriteFileText', (sftp, handle, bytes) => sftp.WriteFileText(handle, 'utf-8', bytes.toString('latin1'))],
  ['WriteFileBytes32 at 0', (sftp, handle, bytes) => sftp.WriteFileBytes32(handle, 0, bytes)],
  ['WriteFileBytes64 at 0', (sftp, handle, bytes) => sftp.WriteFileBytes64(handle, 0, bytes)],
];
const openToAppend = (sftp, remote, disposition = 'openOrCreate appendData') => {
  const handle = sftp.OpenFile(remote, 'writeOnly', disposition);
  assert.ok(handle, sftp.LastErrorText);
  return handle;
};

test('an append with a write refused keeps the file\'s earlier bytes and ends after what was confirmed', async () => {
  const rows = [];
  for (const [name, write] of appenders) {
    const remote = path.join(tempFolder().path(), 'log.txt');
    fs.writeFileSync(remote, prior);
    const sftp = await connect(new quorvan.SFtp(), unordered);
    const handle = openToAppend(sftp, remote);
    succeeds(sftp, write(sftp, handle, Buffer.from('first line\n')));
    // Another writer appends too, after the handle's last write.
    fs.appendFileSync(remote, 'another writer\n'.repeat(300));
    const before = fs.readFileSync(remote);
    fs.writeFileSync(faultFile, 'refuse');
    const ok = write(sftp, handle, content);
    sftp.CloseHandle(handle);
    // The first write was refused, so nothing was appended without a gap.
    rows.push([name, ok, fs.existsSync(faultFile), fs.readFileSync(remote).equals(before)]);
    sftp.Disconnect();
  }
  assert.deepEqual(rows, appenders.map(([name]) => [name, false, false, true]));
});

// An atomic append, which versions below 5 do not know, goes as their APPEND, not as writes at offsets over
// what the file held.
test('an ordinary append at internal-sftp and gesftpserver adds the bytes after the earlier ones, atomic or not', async () => {
  const wrong = [];
  for (const [serverName, server] of realServers()) {
    for (const disposition of ['openOrCreate appendData', 'openOrCreate appendDataAtomic']) {
      for (const [name, write] of appenders) {
        const remote = path.join(tempFolder().path(), 'log.txt');
        fs.writeFileSync(remote, prior);
        const sftp = await connect(new quorvan.SFtp(), server);
        const handle = openToAppend(sftp, remote, disposition);
        succeeds(sftp, write(sftp, handle, content));
        succeeds(sftp, write(sftp, handle, prior));
        sftp.CloseHandle(handle);
        if (!fs.readFileSync(remote).equals(Buffer.concat([prior, content, prior])))
          wrong.push(`${serverName}, ${disposition}, ${name}`);
        sftp.Disconnect();
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// Appending only places the writes: whether a handle writes at all is its access's to say, at every version
// and by every append word. A handle opened to read refuses each write and leaves the file; one opened to
// write puts the bytes after the earlier ones.
test('the access decides whether an appending handle writes, at internal-sftp v3 and gesftpserver v3 and v6', async () => {
  const servers = [
    ['internal-sftp v3', internalSftp, true],
    ['gesftpserver v3', realServers()[1][1], true],
    ['gesftpserver v6', realServers()[1][1], false],
  ];
  const dispositions = [
    'openExisting appendData',
    'openOrCreate appendData',
    'openExisting appendDataAtomic',
    'openExisting appendData appendDataAtomic',
  ];
  const opens = [
    ['OpenFile', (sftp, ...args) => sftp.OpenFile(...args)],
    ['OpenFileAsync', async (sftp, ...args) => {
      const task = sftp.OpenFileAsync(...args);
      await runTask(task);
      return task.TaskSuccess ? task.GetResultString() : null;
    }],
  ];
  const wrong = [];
  for (const [serverName, server, forceV3] of servers) {
    const sftp = new quorvan.SFtp();
    sftp.ForceV3 = forceV3;
    await connect(sftp, server);
    assert.equal(sftp.ProtocolVersion, forceV3 ? 3 : 6);
    for (const access of ['readOnly', 'writeOnly', 'readWrite']) {
      for (const disposition of dispositions) {
        for (const [openName, open] of opens) {
          for (const [name, write] of appenders) {
            const remote = path.join(tempFolder().path(), 'log.txt');
            fs.writeFileSync(remote, prior);
            const handle = await open(sftp, remote, access, disposition);
            assert.ok(handle, sftp.LastErrorText);
            const ok = write(sftp, handle, content);
            succeeds(sftp, sftp.CloseHandle(handle));
            const writes = access !== 'readOnly';
            const expected = writes ? Buffer.concat([prior, content]) : prior;
            if (ok !== writes || !fs.readFileSync(remote).equals(expected))
              wrong.push(`${serverName}, ${access}, ${disposition}, ${openName}, ${name}: ${ok}`);
          }
        }
      }
    }
    sftp.Disconnect();
  }
  assert.deepEqual(wrong, []);
});

// The length that a resume sends is measured before it: a file that grows while it goes up fails the call,
// where the server would be left with fewer bytes than the file holds with success.
test('a resumed upload of a file that grows while it goes up fails, as the file changed its size', async () => {
  const sftp = await connect(new quorvan.SFtp(), internalSftp);
  const remote = tempFolder(), at = local.write('growing.bin', content);
  let grown = false;
  sftp.PercentDone = () => {
    if (!grown) fs.appendFileSync(at, 'more');
    grown = true;
  };
  assert.equal(sftp.ResumeUploadFileByName(remote.path('growing.bin'), at), false);
  assert.ok(grown);
  assert.match(sftp.LastErrorText, /The file changed its size while it was read\./);
  sftp.PercentDone = null;
  succeeds(sftp, sftp.ResumeUploadFileByName(remote.path('whole.bin'), localFile));
  assert.deepEqual(fs.readFileSync(remote.path('whole.bin')), content);
  sftp.Disconnect();
});
