'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { createHash } = require('node:crypto');
const { once } = require('node:events');
const fs = require('node:fs');
const net = require('node:net');
const { test } = require('node:test');
const { Worker } = require('node:worker_threads');
const { inFreshNode, moduleEnv, patternBytes, quorvan, root, runTask, tempFolder, until } = require('../support');

const { BinData, Crypt2, Http, Stream, Task, TaskChain } = quorvan;
const content = patternBytes(1 << 20);
const file = tempFolder().write('file', content);
const digest = createHash('sha1').update(content).digest();

// For a worker thread's source: whether the script's main thread waits (in a futex), as for a lock.
// The script waits for a lock when its thread sits in one futex (system call 202, on one address) for 20 looks
// in a row: a wait for a lock lasts until the lock is let go, where a brief futex of the runtime's own (an
// allocator's, the collector's) ends at once.
// Under AddressSanitizer the runtime's own threads and locks keep the script's thread in futexes of their own,
// long enough to pass for a wait on a lock, and slow the listeners past their rows: the tests that tell a
// wait from an answer by watching the script's thread run in the release and thread-sanitizer builds only.
const watchesWaits = !/asan$/.test(process.env.QUORVAN_BUILD ?? '') || 'the runtime of AddressSanitizer';
const waitsForLockSource = `
  let futexSeen = '';
  let futexLooks = 0;
  const waitsForLock = () => {
    const call = require('fs').readFileSync('/proc/self/task/' + process.pid + '/syscall', 'utf8').split(' ');
    const futex = call[0] === '202' ? call[1] : '';
    futexLooks = futex && futex === futexSeen ? futexLooks + 1 : futex ? 1 : 0;
    futexSeen = futex;
    return futexLooks >= 20;
  };`;

// A worker thread's source that, told 'block', takes the pool's one thread with a read and answers
// 'blocked'; it lets the thread go once told 'changed' or once the script waits (in a futex) for a lock,
// and then sets the first element of the Int32Array `waited`, if one is given.
const lockWatcher = `
  const { root, waited } = require('worker_threads').workerData;
  const { Stream } = require(root);
  const { parentPort } = require('worker_threads');
  ${waitsForLockSource}
  let changed = false;
  parentPort.on('message', async (what) => {
    if (what === 'changed') changed = true;
    if (what !== 'block') return;
    changed = false;
    const writer = new Stream();
    const reader = new Stream();
    reader.SetSourceStream(writer);
    const task = reader.ReadBytesAsync();
    task.Run(() => {});
    while (task.Status !== 'running') await new Promise(setImmediate);
    parentPort.postMessage('blocked');
    while (!changed && !waitsForLock()) await new Promise(setImmediate);
    if (!changed && waited) Atomics.store(waited, 0, 1);
    writer.WriteClose();
  });`;

// A stream whose reads wait until something is written into `writer`.
function silentStream() {
  const writer = new Stream();
  const reader = new Stream();
  reader.SetSourceStream(writer);
  return { writer, reader };
}

test('an Async twin loads a task and runs nothing', () => {
  const crypt = new Crypt2();
  crypt.PercentDone = () => assert.fail('Callbacks do not run for a task.');
  const task = crypt.HashFileENCAsync(file);
  assert.deepEqual([task.Status, task.Inert, task.Cancel(), crypt.LastMethodSuccess], ['loaded', true, false, false]);
  assert.match(crypt.LastErrorText, /HashFileENC:[^]*Success\./);

  assert.equal(task.Run(), true);
  assert.deepEqual([task.Status, task.StatusInt, task.Finished, task.PercentDone], ['completed', 7, true, 100]);

  assert.equal(task.Run(), false);
  assert.match(task.LastErrorText, /can only be run when it is in the loaded state\.\s+taskState: completed/);
  assert.equal(task.GetResultString(), digest.toString('base64'));
  assert.equal(new Task().Run(), false);
});

test('each type of result can be read, with the status that it carries', () => {
  const crypt = new Crypt2();
  const cases = [
    [crypt.HashFileENCAsync(file), 'string', true, 'GetResultString', digest.toString('base64')],
    [crypt.HashFileENCAsync('/nonexistent'), 'string', false, 'GetResultString', null],
    [crypt.HashFileAsync(file), 'bytes', true, 'CopyResultBytes', digest],
    [crypt.CrcFileAsync('crc-32', file), 'ulong', true, 'GetResultInt', crypt.CrcFile('crc-32', file)],
    [crypt.QvEncryptFileAsync('/nonexistent', `${file}.out`), 'bool', false, 'GetResultBool', false],
  ];
  for (const [task, type, success, read, result] of cases) {
    task.Run();
    assert.deepEqual([task.ResultType, task.TaskSuccess, task[read]()], [type, success, result]);
    assert.equal(task.ResultErrorText.includes('Failed.'), !success);
  }

  const bytes = cases[2][0];
  assert.deepEqual([bytes.GetResultBytes(), bytes.GetResultBytes().length], [digest, 0]);
});

// A long text is lent to each string that reads it, so it must stay whole for as long as any of them lives,
// after the task is collected too.
test('a text result reads the same again and again, long texts too, and outlives its task', () => {
  const out = inFreshNode((quorvan) => {
    const { randomBytes } = require('node:crypto');
    const compression = Object.assign(new quorvan.Compression(), { Algorithm: 'deflate', Charset: 'utf-8', EncodingMode: 'base64' });
    const texts = { short: 'a few words', ascii: randomBytes(3 << 20).toString('base64'), other: 'ü€ '.repeat(1 << 19) };
    const rows = {};
    const kept = [];
    for (const [name, text] of Object.entries(texts)) {
      const task = compression.DecompressStringAsync(compression.CompressString(text));
      task.Run();
      const reads = [task.GetResultString(), task.GetResultString()];
      kept.push([text, reads[0]]);
      rows[name] = [task.ResultType, task.GetResultBool(), task.LastMethodSuccess, reads.every((read) => read === text)];
    }
    for (let i = 0; i < 5; i++) {
      globalThis.gc();
      Buffer.alloc(8 << 20, 0x71);
    }
    rows.kept = kept.every(([text, read]) => read === text && read.length === text.length);
    const empty = new quorvan.Task();
    rows.none = [empty.GetResultString(), empty.LastMethodSuccess];
    console.log(JSON.stringify(rows));
  }, null, { flags: ['--expose-gc'] });
  const row = ['string', true, true, true];
  assert.deepEqual(JSON.parse(out), { short: row, ascii: row, other: row, kept: true, none: [null, false] });
});

test('a task keeps its own copy of a Buffer', () => {
  const { writer, reader } = silentStream();
  const bytes = Buffer.from('before');
  const task = writer.WriteBytesAsync(bytes);
  bytes.fill(0);
  task.Run();
  assert.equal(reader.ReadBytes().toString(), 'before');
});

test('a run survives the collection of its task, target and arguments', async () => {
  const { writer, finished } = (() => {
    const { writer, reader } = silentStream();
    return { writer, finished: runTask(reader.ReadBdAsync(new BinData())) };
  })();
  gc();
  writer.WriteString('wake up');
  assert.equal((await finished).TaskSuccess, true);
});

test('a running task can be watched and canceled', async () => {
  const { writer, reader } = silentStream();
  const task = reader.ReadBytesAsync();
  const finished = runTask(task);
  await until(() => task.Status === 'running');

  task.UserData = 'mine';
  assert.deepEqual([task.Live, task.ResultType, task.Cancel()], [true, 'void', true]);
  const result = await finished;
  assert.notEqual(result, task);
  assert.deepEqual([result.Status, result.TaskSuccess, result.UserData], ['aborted', false, 'mine']);
  writer.WriteClose();
});

test('a second Run calls back too, but the method runs once', async () => {
  const { writer, reader } = silentStream();
  const task = writer.WriteStringAsync('once');
  await Promise.all([runTask(task), runTask(task)]);
  writer.WriteClose();
  assert.equal(reader.ReadString(), 'once');
  assert.equal(reader.DataAvailable, false);
});

test('tasks and the script can share an argument', async () => {
  const data = new BinData();
  const tasks = Array.from({ length: 40 }, () => {
    const stream = new Stream();
    stream.SetSourceBytes(Buffer.alloc(1000));
    return runTask(stream.ReadBdAsync(data));
  });
  // Through the short path of a number and of a string, which takes the lock that a task may hold.
  for (let i = 0; i < 1000; i++) {
    if (i % 2) data.AppendByte(1);
    else data.AppendString('a', 'ascii');
  }
  await Promise.all(tasks);
  assert.equal(data.NumBytes, 41_000);
});

test('LoadTaskCaller re-points an object of the same class only', () => {
  const crypt = new Crypt2();
  crypt.HashAlgorithm = 'sha512';
  const task = crypt.HashFileAsync(file);

  const other = new Crypt2();
  other.LoadTaskCaller(task);
  assert.equal(other.HashAlgorithm, 'sha512');

  const stream = new Stream();
  stream.StringCharset = 'utf-16';
  stream.LoadTaskCaller(task);
  assert.equal(stream.StringCharset, 'utf-16');
});

test('a chain stops at a failed task unless told to go on', async () => {
  for (const [stop, status, last] of [
    [true, 'aborted', 'loaded'],
    [false, 'completed', 'completed'],
  ]) {
    const chain = new TaskChain();
    chain.StopOnFailedTask = stop;
    for (const path of [file, '/nonexistent', file]) assert.ok(chain.Append(new Crypt2().HashFileAsync(path)));
    assert.equal(new TaskChain().Append(chain.GetTask(0)), false);

    const finished = await runTask(chain);
    assert.deepEqual([finished.Status, finished.GetTask(2).Status, finished.GetTask(3)], [status, last, null]);
  }
});

test("blocked tasks leave Node's own workers free", async () => {
  const sockets = [];
  const server = net.createServer((socket) => sockets.push(socket)).listen(0, '127.0.0.1');
  await once(server, 'listening');
  const url = `http://127.0.0.1:${server.address().port}/never`;

  // As many as libuv has workers, each waiting for an answer that only comes when the server hangs up. On
  // libuv's workers, the file would be read only once the tasks had timed out.
  const tasks = Array.from({ length: Number(process.env.UV_THREADPOOL_SIZE) || 4 }, () => {
    const http = new Http();
    http.ReadTimeout = 30;
    return http.QuickGetStrAsync(url);
  });
  const finished = Promise.all(tasks.map(runTask));
  await until(() => sockets.length === tasks.length, 'every connection');

  assert.deepEqual(await fs.promises.readFile(file), content);
  assert.deepEqual(
    tasks.map((task) => task.Status),
    tasks.map(() => 'running'),
  );
  for (const socket of sockets) socket.destroy();
  for (const task of await finished) assert.deepEqual([task.Status, task.TaskSuccess], ['completed', false]);
  server.close();
});

test('the pool starts no more threads than MaxThreads, however many tasks wait', () => {
  const output = inFreshNode(async ({ Global, Stream }) => {
    const threads = () => require('fs').readdirSync('/proc/self/task').length;
    const before = threads();
    new Global().MaxThreads = 3;

    // Each task waits until its stream is written, so that the pool has reason to grow.
    const writers = [];
    const tasks = Array.from({ length: 500 }, () => {
      const reader = new Stream();
      writers.push(new Stream());
      reader.SetSourceStream(writers.at(-1));
      return reader.ReadStringAsync();
    });
    const finished = tasks.map((task) => new Promise((resolve) => task.Run(() => resolve(threads() - before))));
    while (tasks.filter((task) => task.Status === 'running').length < 3) await new Promise(setImmediate);

    const whileBusy = [threads() - before, tasks.filter((task) => task.Status === 'running').length];
    for (const writer of writers) writer.WriteClose();
    console.log(JSON.stringify({ whileBusy, most: Math.max(...(await Promise.all(finished))) }));
  });
  assert.deepEqual(JSON.parse(output), { whileBusy: [3, 3], most: 3 });
});

test('a pending task keeps the process alive', () => {
  const output = inFreshNode(({ Crypt2 }, path) => {
    new Crypt2().HashFileAsync(path).Run((task) => console.log(task.GetResultBytes().length));
  }, file);
  assert.equal(output, '20');
});

test('an uncaught exception handler decides the exit code', () => {
  const thrower = "() => { throw new Error('thrown'); }";
  const cases = [
    ['a task callback', `new quorvan.Task().Run(${thrower});`],
    ['a Node callback', `require('fs').readFile(process.execPath, ${thrower});`],
  ];
  for (const [name, source] of cases) {
    for (const [handler, code] of [
      ["process.on('uncaughtException', () => process.exit(0));", 0],
      ['', 1],
    ]) {
      const program = `const quorvan = require(${JSON.stringify(root)}); ${handler} ${source}`;
      const result = spawnSync(process.execPath, ['-e', program], { env: moduleEnv(), encoding: 'utf8' });
      const shown = result.stderr.match(/Error: thrown/g)?.length ?? 0;
      assert.deepEqual([result.status, shown], [code, code], `${name}, ${handler || 'no handler'}\n${result.stderr}`);
    }
  }
});

test('what a callback throws is an uncaught exception', () => {
  const output = inFreshNode(({ Task }) => {
    process.on('uncaughtException', (error) => console.log(error));
    new Task().Run(() => {
      throw 'thrown';
    });
  });
  assert.equal(output, 'thrown');
});

test('the process can exit while tasks wait or are queued', () => {
  inFreshNode(({ Stream }) => {
    const tasks = Array.from({ length: 10 }, () => {
      const reader = new Stream();
      globalThis.writers = [new Stream(), globalThis.writers];
      reader.SetSourceStream(globalThis.writers[0]);
      return reader.ReadBytesAsync();
    });
    for (const task of tasks) task.Run(() => {});
    setInterval(() => tasks.some((task) => task.Live) && process.exit(0), 1);
  });
});

// Each task would wait for ever. A worker thread that runs one synchronously once held the exit until it ended;
// a process whose exit waits for a task never ends, and the run gives up on it.
test('the exit tells every running task to abort, on every thread', () => {
  const output = inFreshNode(
    async ({ Socket, Stream }, root) => {
      const { once } = require('events');
      const { Worker } = require('worker_threads');
      const source = `
        const { Socket } = require(${JSON.stringify(root)});
        const socket = new Socket();
        socket.BindAndListen(0, 1);
        const task = socket.AcceptNextConnectionAsync(0);
        require('worker_threads').parentPort.postMessage('running');
        task.Run();`;
      const worker = new Worker(source, { eval: true });
      const socket = new Socket();
      socket.BindAndListen(0, 1);
      const reader = Object.assign(new Stream(), { ReadTimeoutMs: 2 ** 31 - 1 });
      reader.SetSourceStream(new Stream());
      const tasks = [socket.AcceptNextConnectionAsync(0), reader.ReadBytesAsync()];
      for (const task of tasks) task.Run(() => console.log('A callback ran.'));
      await once(worker, 'message');
      while (tasks.some((task) => task.Status !== 'running')) await new Promise(setImmediate);
      console.log('exiting');
      process.exit(0);
    },
    root,
  );
  assert.equal(output, 'exiting');
});

// With one thread, the first task holds it until its stream is written. A chain that grows while it waits
// stays queued and runs all its tasks.
test('a task that waits for a thread is queued, and once canceled never runs', () => {
  const output = inFreshNode(async ({ Global, Stream, TaskChain }) => {
    new Global().MaxThreads = 1;
    const pipe = () => {
      const [writer, reader] = [new Stream(), new Stream()];
      reader.SetSourceStream(writer);
      return { writer, reader };
    };
    const [blocked, dropped, chained, kept, first, second] = [pipe(), pipe(), pipe(), pipe(), pipe(), pipe()];
    const calls = [];
    const run = (name, task) => new Promise((resolve) => task.Run(() => resolve(calls.push(name))));

    const busy = blocked.reader.ReadBytesAsync();
    const ends = [run('busy', busy)];
    while (busy.Status !== 'running') await new Promise(setImmediate);
    const chain = new TaskChain();
    chain.Append(chained.writer.WriteStringAsync('chained'));
    const grown = new TaskChain();
    grown.Append(first.writer.WriteStringAsync('first'));
    const waiting = { task: dropped.writer.WriteStringAsync('dropped'), chain, kept: kept.writer.WriteStringAsync('kept'), grown };
    for (const [name, task] of Object.entries(waiting)) ends.push(run(name, task));
    grown.Append(second.writer.WriteStringAsync('second'));

    const statuses = () => Object.values(waiting).map((task) => task.Status);
    const queued = statuses();
    const cancels = [waiting.task.Cancel(), waiting.chain.Cancel(), waiting.task.Cancel()];
    const canceled = statuses();
    blocked.writer.WriteClose();
    await Promise.all(ends);
    const written = [dropped, chained, kept, first, second];
    for (const { writer } of written) writer.WriteClose();
    const texts = written.map(({ reader }) => reader.ReadString());
    console.log(JSON.stringify({ queued, cancels, canceled, ended: statuses(), calls, texts }));
  });
  assert.deepEqual(JSON.parse(output), {
    queued: ['queued', 'queued', 'queued', 'queued'],
    cancels: [true, true, false],
    canceled: ['canceled', 'canceled', 'queued', 'queued'],
    ended: ['canceled', 'canceled', 'completed', 'completed'],
    calls: ['busy', 'task', 'chain', 'kept', 'grown'],
    texts: ['', '', 'kept', 'first', 'second'],
  });
});

test('worker threads load the module side by side', async () => {
  const source = `
    const { parentPort, workerData } = require('worker_threads');
    const { Crypt2 } = require(workerData.root);
    new Crypt2().HashFileAsync(workerData.file).Run((task) => parentPort.postMessage(task.GetResultBytes()));`;
  const workers = [1, 2].map(() => new Worker(source, { eval: true, workerData: { root, file } }));
  const ends = workers.map((worker) => Promise.all([once(worker, 'message'), once(worker, 'exit')]));
  for (const [[bytes], [code]] of await Promise.all(ends)) assert.deepEqual([Buffer.from(bytes), code], [digest, 0]);
});

test('a worker thread that ends abandons the tasks it left out', () => {
  // With one thread in the pool, the hash runs only once the worker's blocked task has let it go.
  const output = inFreshNode(async ({ Crypt2, Global }, root) => {
    const { once } = require('events');
    const { Worker } = require('worker_threads');
    new Global().MaxThreads = 1;
    const sockets = [];
    const server = require('net').createServer((socket) => sockets.push(socket)).listen(0, '127.0.0.1');
    await once(server, 'listening');
    const source = `
      const { parentPort, workerData } = require('worker_threads');
      const { Http } = require(workerData.root);
      new Http().QuickGetStrAsync(workerData.url).Run(() => parentPort.postMessage('The task came back.'));`;
    const url = `http://127.0.0.1:${server.address().port}/never`;
    const worker = new Worker(source, { eval: true, workerData: { root, url } });
    worker.on('message', console.log);
    while (sockets.length === 0) await new Promise(setImmediate);

    await worker.terminate();
    new Crypt2().HashFileAsync(process.execPath).Run((task) => {
      console.log(task.GetResultBytes().length);
      for (const socket of sockets) socket.destroy();
      server.close();
    });
  }, root);
  assert.equal(output, '20');
});

// An SMTP sink, and a web server whose /page is 'served body', for the time of `body({ sink, web })`.
async function withSinkAndWeb(body) {
  const { startSmtpSink } = require('../support/smtp_sink');
  const { startPeer } = require('../support');
  const served = tempFolder();
  served.write('page', 'served body');
  const sink = await startSmtpSink('plain');
  const web = await startPeer('/usr/bin/python3', (port) => ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', served.path('')]);
  try {
    await body({ sink, web });
  } finally {
    await Promise.all([sink.stop(), web.stop()]);
  }
}

// With one thread, held by a read that a worker thread lets go only once the script's change is done or
// waits for the task, the task under test is certainly still queued when the script changes its target or
// argument. The change waits for the run, so the run works with the objects as they stood at Run().
test('a use of a queued task\'s target or argument waits for the task', async () => {
  await withSinkAndWeb(async ({ sink, web }) => {
    const output = inFreshNode(async (quorvan, { root, lockWatcher, smtpPort, webPort }) => {
      const { once } = require('events');
      const { Worker } = require('worker_threads');
      const { BinData, Compression, Email, Global, Http, MailMan, TaskChain } = quorvan;
      new Global().MaxThreads = 1;
      const worker = new Worker(lockWatcher, { eval: true, workerData: { root } });
      const message = (subject) => Buffer.from(`From: a@example.com\r\nTo: b@example.com\r\nSubject: ${subject}\r\n\r\n.\r\n`);
      const compressing = (load) => {
        const compression = Object.assign(new Compression(), { Algorithm: 'deflate' });
        const data = new BinData();
        data.AppendString('given', 'ascii');
        const expected = new BinData();
        expected.AppendString('given', 'ascii');
        Object.assign(new Compression(), { Algorithm: 'deflate' }).CompressBd(expected);
        expected.AppendString('+after', 'ascii');
        const change = () => {
          compression.Algorithm = 'zlib';
          data.AppendString('+after', 'ascii');
        };
        return [load(compression, data), change, () => data.GetBinary().equals(expected.GetBinary())];
      };
      const cases = {
        // The target's argument, an object, changed by the script.
        SendEmailAsync: () => {
          const email = new Email();
          email.SetFromMimeBytes(message('given'));
          const mailman = Object.assign(new MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtpPort });
          return [mailman.SendEmailAsync(email), () => email.SetFromMimeBytes(message('other')), () => null];
        },
        // An argument that the task writes into, which the script then adds to.
        QuickGetBdAsync: () => {
          const data = new BinData();
          return [new Http().QuickGetBdAsync(`http://127.0.0.1:${webPort}/page`, data),
            () => data.AppendString('+after', 'ascii'), () => data.GetString('ascii')];
        },
        // The target itself, changed by the script, and an argument changed in place; alone and in a chain.
        CompressBdAsync: () => compressing((compression, data) => compression.CompressBdAsync(data)),
        TaskChain: () => compressing((compression, data) => {
          const chain = new TaskChain();
          chain.Append(compression.CompressBdAsync(data));
          return chain;
        }),
      };
      const results = {};
      for (const [name, make] of Object.entries(cases)) {
        worker.postMessage('block');
        await once(worker, 'message');
        const [task, change, read] = make();
        const ended = new Promise((resolve) => task.Run(resolve));
        change();
        worker.postMessage('changed');
        results[name] = [(await ended).Status, read()];
      }
      await worker.terminate();
      console.log(JSON.stringify(results));
    }, { root, lockWatcher, smtpPort: sink.port, webPort: web.port });
    const results = JSON.parse(output);
    results.SendEmailAsync[1] = sink.files().map((name) => /Subject: (\w+)/.exec(sink.read(name).toString())[1]);
    assert.deepEqual(results, {
      SendEmailAsync: ['completed', ['given']],
      QuickGetBdAsync: ['completed', 'served body+after'],
      CompressBdAsync: ['completed', true],
      TaskChain: ['completed', true],
    });
  });
});

// A property of an object that a queued task holds as an argument answers at once, unless its class reads it
// under the object's lock (a BinData's size, an Email's setting set); so do one of its target, such as a
// listener's port, and the atomic settings.
test('a property of a queued task\'s argument or target answers, unless its class locks it', { skip: watchesWaits !== true && watchesWaits }, async () => {
  await withSinkAndWeb(async ({ sink, web }) => {
    const output = inFreshNode(async (quorvan, { root, lockWatcher, smtpPort, webPort }) => {
      const { once } = require('events');
      const { Worker } = require('worker_threads');
      const { BinData, Email, Global, Http, MailMan, Socket } = quorvan;
      new Global().MaxThreads = 1;
      const waited = new Int32Array(new SharedArrayBuffer(4));
      const worker = new Worker(lockWatcher, { eval: true, workerData: { root, waited } });
      const sending = (subject) => {
        const email = Object.assign(new Email(), { Subject: subject, From: 'a@example.com' });
        email.AddTo('', 'b@example.com');
        const mailman = Object.assign(new MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtpPort });
        return { task: mailman.SendEmailAsync(email), mailman, email };
      };
      const rows = {
        'the argument BinData, NumBytes': () => {
          const data = new BinData();
          return { task: new Http().QuickGetBdAsync(`http://127.0.0.1:${webPort}/page`, data), use: () => data.NumBytes };
        },
        'the argument Email, Subject': () => {
          const { task, email } = sending('first');
          return { task, use: () => email.Subject };
        },
        'the argument Email, Subject set': () => {
          const { task, email } = sending('second');
          return { task, use: () => { email.Subject = 'changed'; return email.Subject; } };
        },
        'the argument Email, LastMethodSuccess': () => {
          const { task, email } = sending('third');
          return { task, use: () => email.LastMethodSuccess };
        },
        // A listener accepts in a task while the script reads its port and connects to it.
        'the target Socket, ListenPort': () => {
          const listener = new Socket();
          listener.BindAndListen(0, 5);
          const port = listener.ListenPort;
          return { task: listener.AcceptNextConnectionAsync(30_000), use: () => {
            require('net').connect(listener.ListenPort, '127.0.0.1').on('error', () => {});
            return listener.ListenPort === port;
          } };
        },
      };
      const results = {};
      for (const [name, make] of Object.entries(rows)) {
        Atomics.store(waited, 0, 0);
        worker.postMessage('block');
        await once(worker, 'message');
        const { task, use } = make();
        const ended = new Promise((resolve) => task.Run(resolve));
        const value = use();
        const waits = Atomics.load(waited, 0) === 1;
        worker.postMessage('changed');
        results[name] = { value, waits, done: (await ended).TaskSuccess };
      }
      await worker.terminate();
      console.log(JSON.stringify(results));
    }, { root, lockWatcher, smtpPort: sink.port, webPort: web.port }, { timeout: 60_000 });
    const row = (value, waits) => ({ value, waits, done: true });
    assert.deepEqual(JSON.parse(output), {
      'the argument BinData, NumBytes': row('served body'.length, true),
      'the argument Email, Subject': row('first', false),
      'the argument Email, Subject set': row('changed', true),
      'the argument Email, LastMethodSuccess': row(true, false),
      'the target Socket, ListenPort': row(true, false),
    });
    const subjects = sink.files().map((name) => /Subject: (\w+)/.exec(sink.read(name).toString())[1]).sort();
    assert.deepEqual(subjects, ['first', 'second', 'third']);
  });
});

// The chain waits for the one thread while a task joins it. From then on the chain holds that task's objects,
// so a use of one by the script or by a task run later waits for the chain, instead of the chain waiting,
// on the thread that it has, for a task that can only run after it. Each way out lets them go again.
test('a task that joins a queued chain holds its objects until the chain ends', () => {
  const rows = {
    'another task of its argument': { chain: 'completed', calls: ['chain', 'other'], squeezed: 2 },
    'another task of its target': { chain: 'completed', calls: ['chain', 'other'], squeezed: 1 },
    "the script's own change of its argument": { chain: 'completed', calls: ['chain'], squeezed: 1, suffix: '+after' },
    'a cancel of the chain, then another task of its argument': { chain: 'canceled', calls: ['chain', 'other'], squeezed: 1 },
    'a second task that joins with the same objects': { chain: 'completed', calls: ['chain', 'other'], squeezed: 3 },
  };
  const results = {};
  for (const row of Object.keys(rows)) {
    const output = () => inFreshNode(async (quorvan, { root, lockWatcher, row }) => {
      const { once } = require('events');
      const { Worker } = require('worker_threads');
      const { BinData, Compression, Global, TaskChain } = quorvan;
      new Global().MaxThreads = 1;
      const worker = new Worker(lockWatcher, { eval: true, workerData: { root } });
      const deflate = () => Object.assign(new Compression(), { Algorithm: 'deflate' });
      const bytes = (text) => {
        const data = new BinData();
        data.AppendString(text, 'ascii');
        return data;
      };
      const calls = [];
      const run = (name, task) => new Promise((resolve) => task.Run(() => resolve(calls.push(name))));
      const actions = {
        'another task of its argument': ({ data }) => run('other', deflate().CompressBdAsync(data)),
        'another task of its target': ({ target }) => run('other', target.CompressBdAsync(bytes('other'))),
        "the script's own change of its argument": ({ data }) => data.AppendString('+after', 'ascii'),
        'a cancel of the chain, then another task of its argument': ({ chain, data }) => {
          chain.Cancel();
          return run('other', deflate().CompressBdAsync(data));
        },
        'a second task that joins with the same objects': ({ chain, target, data }) => {
          chain.Append(target.CompressBdAsync(data));
          return run('other', deflate().CompressBdAsync(data));
        },
      };

      worker.postMessage('block');
      await once(worker, 'message');
      const chain = new TaskChain();
      chain.Append(deflate().CompressBdAsync(bytes('first')));
      const ended = run('chain', chain);
      const [target, data] = [deflate(), bytes('given')];
      chain.Append(target.CompressBdAsync(data));
      const other = actions[row]({ chain, target, data });
      worker.postMessage('changed');
      await Promise.all([ended, other]);
      await worker.terminate();

      // How many times the argument was compressed, and what the script added after.
      const suffix = data.GetBinary().subarray(-6).toString() === '+after' ? '+after' : '';
      const squeezed = [0, 1, 2, 3].find((times) => {
        const expected = bytes('given');
        for (let i = 0; i < times; i++) deflate().CompressBd(expected);
        expected.AppendString(suffix, 'ascii');
        return expected.GetBinary().equals(data.GetBinary());
      });
      console.log(JSON.stringify({ chain: chain.Status, calls, squeezed, ...(suffix && { suffix }) }));
    }, { root, lockWatcher, row }, { timeout: 60_000 });
    // A deadlock ends at the time limit.
    try {
      results[row] = JSON.parse(output());
    } catch (error) {
      results[row] = error.code === 'ETIMEDOUT' ? 'deadlock' : error.message;
    }
  }
  assert.deepEqual(results, rows);
});

// The one thread stays busy while a task or chain that waits for it is canceled: its objects are free at
// once, with no wait for the thread, and the job that the thread takes later neither runs nor lets them go
// again, so that they serve the script and a later task as before.
test('a cancel of a queued task or chain frees its objects at once', () => {
  const output = inFreshNode(async (quorvan, { root, lockWatcher }) => {
    const { once } = require('events');
    const { Worker } = require('worker_threads');
    const { BinData, Compression, Global, TaskChain } = quorvan;
    new Global().MaxThreads = 1;
    const waited = new Int32Array(new SharedArrayBuffer(4));
    const worker = new Worker(lockWatcher, { eval: true, workerData: { root, waited } });
    const deflate = () => Object.assign(new Compression(), { Algorithm: 'deflate' });
    const chained = (...tasks) => {
      const chain = new TaskChain();
      for (const task of tasks) chain.Append(task);
      return chain;
    };
    const byTarget = (target) => () => {
      target.Algorithm = 'zlib';
      return target.Algorithm;
    };
    const rows = {
      'a task, its argument': (target, data) => [target.CompressBdAsync(data), () => data.NumBytes],
      'a task, its target': (target, data) => [target.CompressBdAsync(data), byTarget(target)],
      'a chain, an argument': (target, data) => [chained(target.CompressBdAsync(data)), () => data.NumBytes],
      'a chain, a target': (target, data) => [chained(target.CompressBdAsync(data)), byTarget(target)],
      'a chain, an argument of a task appended while queued': (target, data, queued) => {
        const chain = chained(deflate().CompressBdAsync(new BinData()));
        queued(chain);
        chain.Append(target.CompressBdAsync(data));
        return [chain, () => data.NumBytes];
      },
    };
    const results = {};
    for (const [name, make] of Object.entries(rows)) {
      Atomics.store(waited, 0, 0);
      worker.postMessage('block');
      await once(worker, 'message');
      const [target, data] = [deflate(), new BinData()];
      data.AppendString('given', 'ascii');
      let calls = 0;
      let ended;
      const queued = (task) => {
        ended = new Promise((resolve) => task.Run(() => resolve(++calls)));
      };
      const [task, use] = make(target, data, queued);
      if (!ended) queued(task);
      const cancel = task.Cancel();
      const used = use();
      const free = Atomics.load(waited, 0) === 0;
      worker.postMessage('changed');
      await ended;
      const untouched = data.GetString('ascii');
      // A later task of the same objects runs, and a second end of the first would have counted here.
      const later = new Promise((resolve) => target.CompressBdAsync(data).Run(resolve));
      const { Status: after } = await later;
      results[name] = { cancel, used, free, status: task.Status, calls, untouched, after };
    }
    await worker.terminate();
    console.log(JSON.stringify(results));
  }, { root, lockWatcher }, { timeout: 60_000 });
  const results = JSON.parse(output);
  const expected = (used) => ({ cancel: true, used, free: true, status: 'canceled', calls: 1, untouched: 'given', after: 'completed' });
  assert.deepEqual(results, {
    'a task, its argument': expected(5),
    'a task, its target': expected('zlib'),
    'a chain, an argument': expected(5),
    'a chain, a target': expected('zlib'),
    'a chain, an argument of a task appended while queued': expected(5),
  });
});

// A task queued from a callback holds those of its objects that the call in flight does not, and waits for
// the others until the call returns. A use of what it holds, from that callback, would wait for a task that
// waits for the callback: it is refused at once instead, and the task runs once the call has returned.
test('a callback is refused the objects of a task that waits for its call', () => {
  const output = inFreshNode(({ BinData, Compression, Global, StringBuilder, TaskChain }) => {
    new Global().MaxThreads = 1;
    const compression = Object.assign(new Compression(), { Algorithm: 'deflate' });
    const large = new BinData();
    large.AppendBinary(require('crypto').randomBytes(1 << 23));
    const held = new BinData();
    held.AppendString('held', 'ascii');
    const chain = new TaskChain();
    chain.Append(new Compression().CompressBdAsync(new BinData()));
    const uses = {
      'a property read': () => held.NumBytes,
      'a method': () => held.GetEncoded('hex'),
      'a method given an object of another class': () => {
        try {
          held.AppendBd(new StringBuilder());
        } catch (error) {
          return error.name;
        }
      },
      'an argument': () => new Compression().CompressBd(held),
      'a Run of another task': () => new Compression().CompressBdAsync(held).Run(() => {}),
      'an Append to a queued chain': () => {
        chain.Run(() => {});
        return [chain.Append(new Compression().CompressBdAsync(held)), /another task/.test(chain.LastErrorText)];
      },
      'a setting that never waits, set and read': () => {
        held.LastMethodSuccess = true;
        return String(held.LastMethodSuccess);
      },
    };
    const outcomes = {};
    let started = false;
    compression.PercentDone = () => {
      if (started) return;
      started = true;
      const task = compression.CompressBdAsync(held);
      task.Run(() => console.log(JSON.stringify({ outcomes, status: task.Status, unpacked: unpack() })));
      for (const [name, use] of Object.entries(uses)) {
        try {
          outcomes[name] = use();
        } catch (error) {
          outcomes[name] = /held by a task that waits for an object that this thread holds/.test(error.message);
        }
      }
    };
    const unpack = () => {
      Object.assign(new Compression(), { Algorithm: 'deflate' }).DecompressBd(held);
      return held.GetString('ascii');
    };
    compression.CompressBd(large);
  }, undefined, { timeout: 60_000 });
  assert.deepEqual(JSON.parse(output), {
    outcomes: {
      'a property read': true,
      'a method': true,
      'a method given an object of another class': 'TypeError',
      'an argument': true,
      'a Run of another task': true,
      'an Append to a queued chain': [false, true],
      'a setting that never waits, set and read': 'true',
    },
    status: 'completed',
    unpacked: 'held',
  });
});

// While a task runs, a property of its argument, which the task may rewrite, waits for the task, but for the
// atomic settings. The task here is held running by a listener, on a worker thread, that, told to hold,
// accepts its connection and says nothing until the script waits (in a futex) for a lock, or until told to
// go on.
test('a property of a running task\'s argument waits for the task', { skip: watchesWaits !== true && watchesWaits }, () => {
  const output = inFreshNode(async ({ Email, Http, JsonObject, MailMan }, { waitsForLockSource }) => {
    const { once } = require('events');
    const { Worker } = require('worker_threads');
    const waited = new Int32Array(new SharedArrayBuffer(4));
    const listener = new Worker(`
      const { waited } = require('worker_threads').workerData;
      const { parentPort } = require('worker_threads');
      ${waitsForLockSource}
      let goOn = true;
      let announced = false;
      // A hold is acknowledged before the task starts, so that its connection cannot come before the hold.
      parentPort.on('message', (what) => {
        goOn = what === 'go on';
        announced = false;
        if (!goOn) parentPort.postMessage('holding');
      });
      // Only the first connection of a hold is announced: a task that connects again (a send retried after
      // the listener hung up) must not answer for the next row.
      const server = require('net').createServer(async (socket) => {
        if (!goOn && !announced) {
          announced = true;
          parentPort.postMessage('connected');
        }
        while (!goOn && !waitsForLock()) await new Promise(setImmediate);
        if (!goOn) Atomics.store(waited, 0, 1);
        socket.destroy();
      }).listen(0, '127.0.0.1', () => parentPort.postMessage(server.address().port));`,
    { eval: true, workerData: { waited } });
    const [port] = await once(listener, 'message');
    const sending = () => {
      const email = Object.assign(new Email(), { Subject: 'first', From: 'a@example.com' });
      email.AddTo('', 'b@example.com');
      const mailman = Object.assign(new MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: port });
      return { task: mailman.SendEmailAsync(email), email };
    };
    const rows = {
      'Email, Subject': () => {
        const { task, email } = sending();
        return { task, use: () => email.Subject };
      },
      'Email, LastMethodSuccess': () => {
        const { task, email } = sending();
        return { task, use: () => email.LastMethodSuccess };
      },
      'JsonObject, EmitCompact set': () => {
        const json = new JsonObject();
        json.Load('{"a":1}');
        const task = new Http().PostJson3Async(`http://127.0.0.1:${port}/`, 'application/json', json);
        return { task, use: () => { json.EmitCompact = false; return json.EmitCompact; } };
      },
    };
    const results = {};
    for (const [name, make] of Object.entries(rows)) {
      Atomics.store(waited, 0, 0);
      listener.postMessage('hold');
      await once(listener, 'message');
      const { task, use } = make();
      const ended = new Promise((resolve) => task.Run(resolve));
      await once(listener, 'message');
      const value = use();
      const waits = Atomics.load(waited, 0) === 1;
      listener.postMessage('go on');
      await ended;
      results[name] = { value, waits, status: task.Status };
    }
    await listener.terminate();
    console.log(JSON.stringify(results));
  }, { waitsForLockSource }, { timeout: 60_000 });
  assert.deepEqual(JSON.parse(output), {
    'Email, Subject': { value: 'first', waits: true, status: 'completed' },
    'Email, LastMethodSuccess': { value: true, waits: false, status: 'completed' },
    'JsonObject, EmitCompact set': { value: false, waits: true, status: 'completed' },
  });
});

// An argument of a task that has yet to start answers at once: here one of a task that waits for a thread that
// a task of the call in flight takes, and one of a chain's later task while its first reads what the script
// writes. A wait for either would never end, or end only as the stream gives up.
test('a property of an argument that a task has yet to use answers at once', () => {
  const output = inFreshNode(async ({ Compression, Global, Http, JsonObject, Stream, TaskChain }) => {
    new Global().MaxThreads = 1;
    const posting = () => {
      const json = new JsonObject();
      json.Load('{"a":1}');
      return { json, task: new Http().PostJson3Async('http://127.0.0.1:1/', 'application/json', json) };
    };
    const set = (json) => {
      json.EmitCompact = false;
      return json.EmitCompact;
    };
    const results = {};

    const compression = Object.assign(new Compression(), { Algorithm: 'deflate', HeartbeatMs: 1 });
    const large = require('crypto').randomBytes(1 << 22).toString('base64');
    let started = false;
    const ran = [];
    compression.AbortCheck = () => {
      if (started) return false;
      started = true;
      ran.push(new Promise((resolve) => compression.CompressStringAsync('x').Run(resolve)));
      const { json, task } = posting();
      ran.push(new Promise((resolve) => task.Run(resolve)));
      results['in a callback, behind a task that waits for the call'] = set(json);
      return false;
    };
    compression.CompressString(large);
    await Promise.all(ran);

    const stream = new Stream();
    stream.ReadTimeoutMs = 10_000;
    const first = Object.assign(new Compression(), { Algorithm: 'deflate' }).CompressStreamAsync(stream);
    const { json, task } = posting();
    const chain = new TaskChain();
    chain.Append(first);
    chain.Append(task);
    const ended = new Promise((resolve) => chain.Run(resolve));
    while (first.Status !== 'running') await new Promise(setImmediate);
    stream.WriteString('first part ');
    const emitted = set(json);
    stream.WriteString('second part');
    stream.WriteClose();
    await ended;
    results["a chain's later task, while the first reads the script's stream"] = [emitted, first.GetResultBool()];
    console.log(JSON.stringify(results));
  }, undefined, { timeout: 60_000 });
  assert.deepEqual(JSON.parse(output), {
    'in a callback, behind a task that waits for the call': false,
    "a chain's later task, while the first reads the script's stream": [false, true],
  });
});

// A chain queued from a callback runs on a worker and waits there for the object of the call in flight. The
// chain itself still answers; and once the task of that object is done, the chain no longer waits for the
// script, so a later callback of the same object may use what the chain holds (here a property that does not
// wait, of a Compression whose task reads a stream).
test('a chain queued from a callback answers, and waits for the call only until done with its object', () => {
  const output = inFreshNode(async ({ BinData, Compression, Global, Stream, TaskChain }) => {
    new Global().MaxThreads = 2;
    const compression = Object.assign(new Compression(), { Algorithm: 'deflate' });
    const large = () => {
      const data = new BinData();
      data.AppendBinary(require('crypto').randomBytes(1 << 23));
      return data;
    };
    const other = Object.assign(new Compression(), { Algorithm: 'deflate' });
    const writer = new Stream();
    const reader = new Stream();
    reader.SetSourceStream(writer);
    const chain = new TaskChain();
    const first = compression.CompressBdAsync(new BinData());
    let ended;
    const once = (use) => {
      let outcome;
      compression.PercentDone = () => {
        if (outcome) return;
        try {
          outcome = use();
        } catch (error) {
          outcome = error.message.slice(0, 40);
        }
      };
      compression.CompressBd(large());
      return outcome;
    };
    const answers = once(() => {
      chain.Append(first);
      chain.Append(other.CompressStreamAsync(reader));
      ended = new Promise((resolve) => chain.Run(resolve));
      while (first.Status !== 'running');
      return [chain.NumTasks, chain.GetTask(0).TaskId === first.TaskId];
    });
    while (first.Status !== 'completed') await new Promise(setImmediate);
    const later = once(() => {
      const success = typeof other.LastMethodSuccess;
      writer.WriteClose();
      return success;
    });
    const { Status: status } = await ended;
    console.log(JSON.stringify({ answers, later, status }));
  }, undefined, { timeout: 60_000 });
  assert.deepEqual(JSON.parse(output), { answers: [2, true], later: 'boolean', status: 'completed' });
});

// The only thread goes to a task queued from a callback, which waits for the call in flight; a task queued
// after it, holding an object, can never get a thread while the callback runs. A use of that object that
// would wait for it (a method, a Run, a property that its class reads or sets under the object's lock) is
// refused at once; one that does not wait answers. Once the call has returned, both tasks run. Each row in
// its own process, so that a use that hangs fails its row alone.
const behindTheCall = {
  'JsonObject, Size': ['refused', 'completed'],
  'JsonObject, EmitCompact set': [false, 'completed'],
  'JsonObject, Emit': ['refused', 'completed'],
  'HttpRequest, Path': ['refused', 'completed'],
  'HttpRequest, Path set': ['refused', 'completed'],
  'Email, Subject': ['given', 'completed'],
  'Email, Subject set': ['refused', 'completed'],
  'BinData, NumBytes': ['refused', 'completed'],
  'BinData, GetEncoded': ['refused', 'completed'],
  'BinData, LastMethodSuccess': [true, 'completed'],
  'StringBuilder, Length': ['refused', 'completed'],
  'BinData, a Run of another task': ['refused', 'completed'],
  'BinData, an Append to a queued chain': [[false, true], 'completed'],
  'Http, MimicIE and MimicFireFox set': [[true, true, false, false], 'completed'],
};
for (const [row, expected] of Object.entries(behindTheCall)) {
  test(`a use of what a task holds behind one that waits for the call, with one thread: ${row}`, () => {
    const output = inFreshNode(async (quorvan, row) => {
      const { BinData, Compression, Email, Global, Http, HttpRequest, JsonObject, MailMan, StringBuilder, TaskChain } = quorvan;
      new Global().MaxThreads = 1;
      const nowhere = 'http://127.0.0.1:1/';
      const holding = {
        JsonObject: () => {
          const object = new JsonObject();
          object.Load('{"a":1}');
          return [object, new Http().PostJson3Async(nowhere, 'application/json', object)];
        },
        HttpRequest: () => {
          const object = Object.assign(new HttpRequest(), { Path: '/given' });
          return [object, new Http().SynchronousRequestAsync('127.0.0.1', 1, false, object)];
        },
        Email: () => {
          const object = Object.assign(new Email(), { Subject: 'given', From: 'a@example.com' });
          object.AddTo('', 'b@example.com');
          return [object, Object.assign(new MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: 1 }).SendEmailAsync(object)];
        },
        BinData: () => {
          const object = new BinData();
          object.AppendString('given', 'ascii');
          return [object, Object.assign(new Compression(), { Algorithm: 'deflate' }).CompressBdAsync(object)];
        },
        StringBuilder: () => {
          const object = new StringBuilder();
          return [object, new Http().QuickGetSbAsync(nowhere, object)];
        },
        Http: () => {
          const object = new Http();
          return [object, object.CloseAllConnectionsAsync()];
        },
      };
      const uses = {
        'JsonObject, Size': (object) => object.Size,
        'JsonObject, EmitCompact set': (object) => {
          object.EmitCompact = false;
          return object.EmitCompact;
        },
        'JsonObject, Emit': (object) => object.Emit(),
        'HttpRequest, Path': (object) => object.Path,
        'HttpRequest, Path set': (object) => {
          object.Path = '/changed';
        },
        'Email, Subject': (object) => object.Subject,
        'Email, Subject set': (object) => {
          object.Subject = 'changed';
        },
        'BinData, NumBytes': (object) => object.NumBytes,
        'BinData, GetEncoded': (object) => object.GetEncoded('hex'),
        'BinData, LastMethodSuccess': (object) => object.LastMethodSuccess,
        'StringBuilder, Length': (object) => object.Length,
        'BinData, a Run of another task': (object) => new Compression().CompressBdAsync(object).Run(() => {}),
        'BinData, an Append to a queued chain': (object) => {
          const chain = new TaskChain();
          chain.Append(new Compression().CompressBdAsync(new BinData()));
          chain.Run(() => {});
          return [chain.Append(new Compression().CompressBdAsync(object)), /another task/.test(chain.LastErrorText)];
        },
        // A refused set changes nothing, though the setter writes two fields before the header under the lock.
        'Http, MimicIE and MimicFireFox set': (object) => [
          ...['MimicIE', 'MimicFireFox'].map((name) => {
            try {
              object[name] = true;
              return 'set';
            } catch (error) {
              return /held by a task that waits for an object that this thread holds/.test(error.message);
            }
          }),
          object.MimicIE,
          object.MimicFireFox,
        ],
      };
      const compression = Object.assign(new Compression(), { Algorithm: 'deflate', HeartbeatMs: 1 });
      const ran = [];
      let outcome;
      compression.AbortCheck = () => {
        if (outcome !== undefined) return false;
        ran.push(new Promise((resolve) => compression.CompressStringAsync('x').Run(resolve)));
        const [object, task] = holding[row.split(',')[0]]();
        ran.push(new Promise((resolve) => task.Run(resolve)));
        try {
          outcome = uses[row](object);
        } catch (error) {
          const refused = /held by a task that waits for an object that this thread holds/.test(error.message);
          // A refused Run says so on its own task.
          outcome = refused && (!object.LastMethodSuccess || row.endsWith('task')) ? 'refused' : error.message;
        }
        return false;
      };
      compression.CompressString(require('crypto').randomBytes(1 << 22).toString('base64'));
      const [first, second] = await Promise.all(ran);
      console.log(JSON.stringify([outcome, first.Status === 'completed' ? second.Status : first.Status]));
    }, row, { timeout: 60_000, killSignal: 'SIGKILL' });
    assert.deepEqual(JSON.parse(output), expected);
  });
}

// With `threads` in the pool, a callback queues, in `order`: D, an unrelated task that ends; A, a task of the
// call's own object, which waits for the call; B, which holds an object; F, a chain whose first task fails at
// once, so that it stops before its A; L, a chain of a D and an A, which reaches its A; C, a chain of a B and an
// A, whose first task holds the object. Mn sets MaxThreads to n there. A thread that D frees goes to the next
// task queued, so B never starts where the A's ahead of it and running take every thread: a use of its object
// is refused then, and answers wherever B can still get a thread, one that a raised MaxThreads gives included.
// A chain that comes to an A counts as keeping its thread though it may stop first, so a use behind it is
// refused at once rather than wait on what the chain will do.
const behindTasksThatWait = {
  '1 thread, D A B': 'refused',
  '1 thread, A D B': 'refused',
  '1 thread, D B': 'given',
  '2 threads, A B': 'given',
  '2 threads, A D B': 'given',
  '2 threads, D A A B': 'refused',
  '2 threads, A A B': 'refused',
  '3 threads, A A B': 'given',
  '3 threads, A A D B': 'given',
  '1 thread, A B M2': 'given',
  '1 thread, D A B M2': 'given',
  '2 threads, A A B M3': 'given',
  '2 threads, A D A B M3': 'given',
  '1 thread, D L B': 'refused',
  '1 thread, D F B': 'refused',
  '1 thread, A C': 'refused',
  '1 thread, A F C': 'refused',
};
for (const [row, expected] of Object.entries(behindTasksThatWait)) {
  test(`a use of what a task holds behind unrelated tasks and ones that wait for the call: ${row}`, () => {
    const output = inFreshNode(async (quorvan, row) => {
      const { BinData, Compression, Global, TaskChain } = quorvan;
      const [threads, order] = row.split(', ');
      new Global().MaxThreads = parseInt(threads, 10);
      const compression = Object.assign(new Compression(), { Algorithm: 'deflate', HeartbeatMs: 1 });
      const held = new BinData();
      held.AppendString('given', 'ascii');
      const queue = {
        D: () => {
          const data = new BinData();
          data.AppendBinary(require('crypto').randomBytes(1 << 20));
          return Object.assign(new Compression(), { Algorithm: 'deflate' }).CompressBdAsync(data);
        },
        A: () => compression.CompressStringAsync('x'),
        B: () => new Compression().CompressBdAsync(held),
        F: () => chainOf(failing(), queue.A()),
        L: () => chainOf(queue.D(), queue.A()),
        C: () => chainOf(Object.assign(new Compression(), { Algorithm: 'deflate' }).CompressBdAsync(held), queue.A()),
      };
      // Inflating a block of the reserved type fails at its first byte.
      const failing = () => {
        const data = new BinData();
        data.AppendBinary(Buffer.alloc(64, 0xff));
        return Object.assign(new Compression(), { Algorithm: 'deflate' }).DecompressBdAsync(data);
      };
      const chainOf = (...tasks) => {
        const chain = new TaskChain();
        for (const task of tasks) chain.Append(task);
        return chain;
      };
      const ran = [];
      let outcome;
      compression.AbortCheck = () => {
        if (outcome !== undefined) return false;
        for (const name of order.split(' ')) {
          if (name.startsWith('M')) {
            new Global().MaxThreads = parseInt(name.slice(1), 10);
            continue;
          }
          const task = queue[name]();
          ran.push(new Promise((resolve) => task.Run(resolve)));
        }
        try {
          outcome = held.GetEncoded('ascii');
        } catch (error) {
          const refused = /held by a task that waits for an object that this thread holds/.test(error.message);
          outcome = refused ? 'refused' : error.message;
        }
        return false;
      };
      compression.CompressString(require('crypto').randomBytes(1 << 22).toString('base64'));
      const statuses = (await Promise.all(ran)).map((task) => task.Status);
      const ends = order.split(' ').filter((name) => !name.startsWith('M'));
      const ended = statuses.every((status, i) => status === (ends[i] === 'F' ? 'aborted' : 'completed'));
      console.log(ended ? outcome : statuses.join());
    }, row, { timeout: 60_000, killSignal: 'SIGKILL' });
    assert.equal(output, expected);
  });
}

// Each of three worker threads, with one thread in the pool, queues from a callback a task that waits for its
// call and one that holds an object: whatever the other threads' tasks do, its own ahead takes the thread.
test('a use of what a task holds behind one that waits for the call is refused on every worker thread', () => {
  const output = inFreshNode(async (quorvan, root) => {
    const { once } = require('events');
    const { Worker } = require('worker_threads');
    const source = `
      const { parentPort, workerData } = require('worker_threads');
      const { BinData, Compression, Global } = require(workerData.root);
      new Global().MaxThreads = 1;
      const compression = Object.assign(new Compression(), { Algorithm: 'deflate', HeartbeatMs: 1 });
      const held = new BinData();
      held.AppendString('given', 'ascii');
      let outcome;
      compression.AbortCheck = () => {
        if (outcome !== undefined) return false;
        compression.CompressStringAsync('x').Run(() => {});
        new Compression().CompressBdAsync(held).Run(() => {});
        try {
          outcome = held.GetEncoded('ascii');
        } catch (error) {
          outcome = /held by a task that waits for an object that this thread holds/.test(error.message) ? 'refused' : error.message;
        }
        return false;
      };
      compression.CompressString(require('crypto').randomBytes(1 << 22).toString('base64'));
      parentPort.postMessage(outcome);`;
    const workers = [1, 2, 3].map(() => new Worker(source, { eval: true, workerData: { root } }));
    console.log((await Promise.all(workers.map((worker) => once(worker, 'message')))).map(([outcome]) => outcome).join());
    process.exit(0);
  }, root, { timeout: 60_000, killSignal: 'SIGKILL' });
  assert.equal(output, 'refused,refused,refused');
});
