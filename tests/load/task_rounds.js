'use strict';

// The rounds of the task tests. They run in a Node of their own (see tasks.test.js), and each resolves
// with the line that `staysFlat` gives.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { quorvan, runTask, succeeds, until } = require('../support');
const { connect } = require('../net/connection/support');
const { staysFlat } = require('./support');

/** Tasks that all wait on the gate at once, and finish when it opens. */
function waitingTasks({ concurrent, rounds, port }) {
  // Enough threads in the pool for every task to wait at once.
  new quorvan.Global().MaxThreads = concurrent;
  let count = 0;
  const round = async () => {
    const name = ++count;
    const sockets = Array.from({ length: concurrent }, () => connect(port));
    for (const socket of sockets) succeeds(socket, socket.SendString(`wait ${name}\r\n`));

    const tasks = sockets.map((socket) => socket.ReceiveToCRLFAsync());
    const finished = Promise.all(tasks.map(runTask));
    await until(() => tasks.every((task) => task.Status === 'running'), `${concurrent} running tasks`);
    const control = connect(port);
    succeeds(control, control.SendString(`go ${name}\r\n`));
    succeeds(control, control.Close(10_000));

    for (const task of await finished) assert.equal(task.GetResultString(), 'done\r\n', task.ResultErrorText);
    for (const socket of sockets) succeeds(socket, socket.Close(10_000));
  };
  return staysFlat(`${concurrent * rounds} waiting tasks`, rounds, round, { warmUp: 3 });
}

/** HTTPS requests, each on an object and a connection of its own. */
function requestTasks({ concurrent, rounds, url }) {
  const round = async () => {
    // nginx's certificate is of no trusted authority.
    const clients = Array.from({ length: concurrent }, () => Object.assign(new quorvan.Http(), { RequireSslCertVerify: false }));
    const tasks = await Promise.all(clients.map((http) => runTask(http.QuickGetStrAsync(url))));
    for (const task of tasks) assert.equal(task.GetResultString(), 'hello', task.ResultErrorText);
    for (const http of clients) succeeds(http, http.CloseAllConnections());
  };
  return staysFlat(`${concurrent * rounds} HTTPS tasks`, rounds, round, { warmUp: 3, stretches: rounds / 2 });
}

// The wake-up descriptors of the threads that have waited on an SSH connection, one for each.
const wakeUpDescriptors = () =>
  fs.readdirSync('/proc/self/fd').filter((fd) => {
    try {
      return fs.readlinkSync(`/proc/self/fd/${fd}`) === 'anon_inode:[eventfd]';
    } catch {
      return false; // The descriptor of the listing itself.
    }
  }).length;

/**
 * Starts every worker that the pool may have, and has each wait on an SSH connection, which gives it its
 * wake-up descriptor. How many a round of tasks starts depends on how fast the earlier ones finish, so a pool
 * left to grow by itself could grow after the first footprint, whatever the warm-up. Each worker opens a
 * FIFO, whose server answers only once the other end is opened too: that is done when every worker waits.
 */
async function startEveryWorker(clients, workers, folder) {
  const fifos = Array.from({ length: workers }, (_, i) => `${folder}/fifo-${i}`);
  execFileSync('mkfifo', fifos);
  const before = wakeUpDescriptors();
  const opened = fifos.map((fifo, i) => runTask(clients[i].OpenFileAsync(fifo, 'readOnly', 'openExisting')));
  await until(() => wakeUpDescriptors() >= before + workers, `${workers} workers waiting`);
  const writers = fifos.map((fifo) => fs.openSync(fifo, 'w'));
  const handles = (await Promise.all(opened)).map((task) => task.GetResultString());
  handles.forEach((handle, i) => succeeds(clients[i], clients[i].CloseHandle(handle)));
  for (const writer of writers) fs.closeSync(writer);
}

/** SFTP downloads, one at a time on each of `concurrent` connections that stay open for the whole run. */
async function downloadTasks({ concurrent, rounds, port, user, keyFile, remote, size, folder }) {
  const workers = concurrent / 4;
  new quorvan.Global().MaxThreads = workers;
  const key = new quorvan.SshKey();
  succeeds(key, key.FromOpenSshPrivateKey(fs.readFileSync(keyFile, 'utf8')));
  const clients = Array.from({ length: concurrent }, () => {
    const sftp = Object.assign(new quorvan.SFtp(), { ReadTimeoutMs: 60_000 });
    succeeds(sftp, sftp.Connect('127.0.0.1', port));
    succeeds(sftp, sftp.AuthenticatePk(user, key));
    succeeds(sftp, sftp.InitializeSftp());
    return sftp;
  });
  const round = async () => {
    const local = (i) => `${folder}/local-${i}`;
    const tasks = await Promise.all(clients.map((sftp, i) => runTask(sftp.DownloadFileByNameAsync(remote, local(i)))));
    for (const task of tasks) assert.ok(task.GetResultBool(), task.ResultErrorText);
    for (let i = 0; i < concurrent; i++) assert.equal(fs.statSync(local(i)).size, size);
  };
  try {
    await startEveryWorker(clients, workers, folder);
    const options = { warmUp: 3, stretches: rounds / 2, settle: 8 };
    return await staysFlat(`${concurrent * rounds} SFTP downloads`, rounds, round, options);
  } finally {
    for (const sftp of clients) sftp.Disconnect();
  }
}

module.exports = { downloadTasks, requestTasks, waitingTasks };
