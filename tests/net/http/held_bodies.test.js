'use strict';

// A response body held in memory is bounded by one limit for every member that holds one: an answer that never
// ends, one that declares more than the limit, and gzip that inflates past it fail the call, with a log line,
// in a child whose memory is watched; the ordinary answers of the same server come whole.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { before, after, test } = require('node:test');
const { quorvan, root, moduleEnv, sanitized, startPeer } = require('../../support');

// The limit is 4 GiB; a child that holds much more than that has not kept it.
const rssGuardKb = 6 * 1024 * 1024;

let server;
before(async () => {
  server = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, 'held_body_peer.py'), String(port)]);
});
after(() => server?.stop());

// Each reader takes (quorvan, port, path) and gives [the call's result, its log, what the object holds after].
// They run in the child.
const readers = {
  'Upload.BlockingUpload': (q, port, target) => {
    const upload = Object.assign(new q.Upload(), { Hostname: '127.0.0.1', Port: port, Path: target });
    upload.Expect100Continue = false;
    upload.AddParam('a', '1');
    const done = upload.BlockingUpload();
    return [done, upload.LastErrorText, `ResponseBody ${upload.ResponseBody.length}`];
  },
  // The same session asks again: a failed answer must not leave its body on the connection.
  'Rest.FullRequestNoBody, then /gzip': (q, port, target) => {
    const rest = new q.Rest();
    if (!rest.Connect('127.0.0.1', port, false, true)) return [null, rest.LastErrorText];
    const body = rest.FullRequestNoBody('GET', target);
    const log = rest.LastErrorText;
    const next = rest.FullRequestNoBody('GET', '/gzip');
    return [body, log, `next ${next === null ? rest.LastErrorText : next.length}`];
  },
  'Rest.FullRequestNoBody': (q, port, target) => {
    const rest = new q.Rest();
    if (!rest.Connect('127.0.0.1', port, false, false)) return [null, rest.LastErrorText];
    return [rest.FullRequestNoBody('GET', target), rest.LastErrorText];
  },
  'Rest.ReadRespBd': (q, port, target) => {
    const rest = new q.Rest();
    if (!rest.Connect('127.0.0.1', port, false, false)) return [null, rest.LastErrorText];
    if (!rest.SendReqNoBody('GET', target) || rest.ReadResponseHeader() !== 200) return [null, rest.LastErrorText];
    return [rest.ReadRespBd(new q.BinData()), rest.LastErrorText];
  },
  'Http.QuickGetStr': (q, port, target) => {
    const http = new q.Http();
    return [http.QuickGetStr(`http://127.0.0.1:${port}${target}`), http.LastErrorText];
  },
  'Http.QuickGetObj': (q, port, target) => {
    const http = new q.Http();
    return [http.QuickGetObj(`http://127.0.0.1:${port}${target}`), http.LastErrorText];
  },
};

// [reader, path, what its log says, what the object holds after (when given)]
const hostileRows = [
  ['Upload.BlockingUpload', '/endless', 'Response is too large for memory.', 'ResponseBody 0'],
  ['Upload.BlockingUpload', '/unframed', 'Response is too large for memory.', 'ResponseBody 0'],
  ['Upload.BlockingUpload', '/declared', 'Response is too large for memory.', 'ResponseBody 0'],
  ['Upload.BlockingUpload', '/bomb', 'The response body inflates past the limit.'],
  ['Rest.FullRequestNoBody', '/endless', 'Response size is too large to hold entirely in memory.'],
  ['Rest.FullRequestNoBody, then /gzip', '/declared', 'Response size is too large to hold entirely in memory.', 'next 3100'],
  ['Rest.FullRequestNoBody, then /gzip', '/endless', 'Response size is too large to hold entirely in memory.', 'next 3100'],
  ['Rest.FullRequestNoBody', '/bomb/coded', 'The response body inflates past the limit.'],
  ['Rest.ReadRespBd', '/unframed', 'Response size is too large to hold entirely in memory.'],
  ['Http.QuickGetStr', '/endless', 'Response is too large for memory.'],
  ['Http.QuickGetStr', '/bomb/coded', 'Response is too large for memory.'],
  ['Http.QuickGetObj', '/unframed', 'Response is too large for memory.'],
];

// Runs one row in a fresh Node, which is ended by its pid when its memory passes the guard.
function runGuarded(reader, target) {
  const child = (read, port, target, rootPath) => {
    const [result, log, after] = read(require(rootPath), port, target);
    require('fs').writeSync(1, JSON.stringify({ succeeded: result !== null && result !== false, log, after }));
  };
  const source = `(${child})(${readers[reader]}, ${server.port}, ${JSON.stringify(target)}, ${JSON.stringify(root)})`;
  return new Promise((resolve) => {
    const node = spawn(process.execPath, ['-e', source], { env: moduleEnv(), stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    let peakKb = 0;
    let killed = false;
    node.stdout.on('data', (bytes) => (out += bytes));
    const watch = setInterval(() => {
      let rss = 0;
      try {
        rss = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${node.pid}/status`, 'utf8'))[1]);
      } catch {
        return;
      }
      peakKb = Math.max(peakKb, rss);
      if (rss > rssGuardKb && !killed) {
        killed = true;
        node.kill('SIGKILL');
      }
    }, 20);
    node.on('exit', () => {
      clearInterval(watch);
      resolve({ killed, peakKb, ...(out ? JSON.parse(out) : {}) });
    });
  });
}

test('an answer too large to hold fails the call in bounded memory', { skip: sanitized && 'the sanitizers hold freed memory' }, async () => {
  const failures = [];
  for (const [reader, target, says, holds] of hostileRows) {
    const row = await runGuarded(reader, target);
    const name = `${reader} ${target}`;
    if (row.killed) failures.push(`${name}: ended at ${Math.round(row.peakKb / 1024)} MiB`);
    else if (row.succeeded === undefined) failures.push(`${name}: no result`);
    else if (row.succeeded) failures.push(`${name}: succeeded`);
    else if (!row.log.includes(says)) failures.push(`${name}: the log lacks "${says}"\n${row.log}`);
    else if (holds && row.after !== holds) failures.push(`${name}: holds "${row.after}", not "${holds}"`);
    // A declared length past the limit fails before any of the body is read.
    if (target === '/declared' && row.peakKb > 1024 * 1024)
      failures.push(`${name}: read the declared body (${Math.round(row.peakKb / 1024)} MiB)`);
  }
  assert.deepEqual(failures, []);
});

test('ordinary answers are held whole, and gzip is inflated', () => {
  const url = (target) => `http://127.0.0.1:${server.port}${target}`;
  const text = Buffer.from('held in memory, inflated whole\n'.repeat(100));
  const big = Buffer.alloc(3 << 20);
  for (let i = 0; i < big.length; i++) big[i] = (i * 7 + Math.floor(i / 251)) & 0xff;
  const magic = Buffer.from('\x1f\x8bnot gzip..', 'latin1');

  const upload = (target) => {
    const client = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: server.port, Path: target });
    client.AddParam('a', '1');
    assert.ok(client.BlockingUpload(), client.LastErrorText);
    return Buffer.from(client.ResponseBody);
  };
  const rest = (target) => {
    const client = new quorvan.Rest();
    assert.ok(client.Connect('127.0.0.1', server.port, false, false), client.LastErrorText);
    const bd = new quorvan.BinData();
    assert.ok(client.FullRequestNoBodyBd('GET', target, bd), client.LastErrorText);
    return Buffer.from(bd.GetBinary());
  };
  const http = (target) => {
    const client = new quorvan.Http();
    const body = client.QuickGet(url(target));
    assert.ok(body, client.LastErrorText);
    return Buffer.from(body);
  };
  for (const [name, read] of Object.entries({ upload, rest, http })) {
    assert.ok(read('/gzip').equals(text), `${name} /gzip`);
    assert.ok(read('/big').equals(big), `${name} /big`);
  }
  // Upload takes a body for gzip by its first bytes; bytes that only begin so are kept as they came.
  assert.ok(upload('/magic').equals(magic));
});
