'use strict';

// A connection that ends while answers are still awaited on it, however it ends: each request sent on it fails
// its own read, in order, saying so, and a request sent on the next connection is answered only to its own read.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, startNodePeer, succeeds } = require('../../support');
const { startAnswerer, startNginx } = require('../http/peers');

const lost = /ended before its answer/;
// Larger than a socket's send buffer can hold, so that it cannot all go out to a peer that refuses it.
const bigBody = Buffer.alloc(16 << 20, 'b');

/**
 * Plays `steps` on `rest`: "send PATH"; "put PATH", a large body that may fail to go out; "read PATH", whose
 * answer must be that of PATH; "lost", a read that must fail because the connection ended first; "fail", a read
 * that must fail; "header", which reads a header and leaves its body; "full PATH"; "disconnect"; "connect";
 * "idle MS", the IdleTimeoutMs. Without `autoReconnect` a send after the connection ended fails. A request
 * whose send failed is not read.
 */
function play(rest, steps, connect, autoReconnect) {
  const unsent = new Set();
  for (const step of steps) {
    const [what, path] = step.split(' ');
    const context = `${step} (autoReconnect ${autoReconnect})`;
    if (what === 'send') {
      if (rest.SendReqNoBody('GET', path)) continue;
      assert.ok(!autoReconnect, `${context}: ${rest.LastErrorText}`);
      assert.match(rest.LastErrorText, /Auto reconnect is not turned on/, context);
      unsent.add(path);
    } else if (what === 'put') {
      // May fail with the connection, which the server refuses: its header may go out, but not all its body.
      if (!rest.SendReqBinaryBody('PUT', path, bigBody)) unsent.add(path);
    } else if (what === 'full') {
      const body = rest.FullRequestNoBody('GET', path);
      if (unsent.has(path) || (!autoReconnect && body === null)) continue;
      assert.ok(body?.endsWith(path), `${context}: ${body} ${rest.LastErrorText}`);
    } else if (what === 'header') {
      assert.equal(rest.ReadResponseHeader(), 200, rest.LastErrorText);
    } else if (what === 'disconnect') {
      succeeds(rest, rest.Disconnect(100));
    } else if (what === 'connect') {
      connect(rest, autoReconnect);
    } else if (what === 'idle') {
      rest.IdleTimeoutMs = Number(path);
    } else if (!unsent.has(path)) {
      const status = rest.ReadResponseHeader();
      const body = status > 0 ? rest.ReadRespBodyString() : null;
      if (what === 'read') {
        assert.equal(status, 200, `${context}: ${rest.LastErrorText}`);
        assert.ok(body.endsWith(path), `${context}: ${body}`);
      } else {
        assert.equal(status, -1, `${context}: ${status} ${body}`);
        if (what === 'lost') assert.match(rest.LastErrorText, lost, context);
      }
    }
  }
  // The object goes on as ever.
  if (autoReconnect) assert.ok(rest.FullRequestNoBody('GET', '/after')?.endsWith('/after'), rest.LastErrorText);
}

/** Runs each row's steps against `port`, with and without auto-reconnect, on a new `Rest` each time. */
function playRows(port, rows) {
  const connect = (rest, autoReconnect) => succeeds(rest, rest.Connect('127.0.0.1', port, false, autoReconnect));
  for (const [name, steps] of Object.entries(rows)) {
    for (const autoReconnect of [true, false]) {
      const rest = new quorvan.Rest();
      connect(rest, autoReconnect);
      try {
        play(rest, steps, connect, autoReconnect);
      } catch (error) {
        error.message = `${name}: ${error.message}`;
        throw error;
      }
    }
  }
}

test('nginx that closes after three answers: the requests it left unanswered fail their reads', async (t) => {
  // Requests sent past the third would otherwise meet a reset, at a moment that the test cannot choose.
  const nginx = await startNginx({ keepaliveRequests: 3, lingeringClose: 'always' });
  t.after(() => nginx.stop());
  for (const n of Array(8).keys()) nginx.folder.write(`www/p/${n}`, `/p/${n}`);
  nginx.folder.write('www/after', '/after');
  playRows(nginx.port, {
    'one awaited': ['send /p/0', 'send /p/1', 'read /p/0', 'send /p/2', 'read /p/1', 'send /p/3', 'read /p/2', 'send /p/4', 'lost', 'read /p/4'],
    'two awaited': ['send /p/0', 'send /p/1', 'send /p/2', 'send /p/3', 'send /p/4', 'read /p/0', 'read /p/1', 'read /p/2', 'send /p/5', 'lost', 'lost', 'read /p/5'],
    'a full request among them': ['send /p/0', 'send /p/1', 'send /p/2', 'send /p/3', 'read /p/0', 'read /p/1', 'read /p/2', 'full /p/4', 'lost', 'send /p/5', 'read /p/5'],
  });
});

test('nginx at its defaults answers every request of a pipeline to its own read', async (t) => {
  const nginx = await startNginx({ keepaliveRequests: null });
  t.after(() => nginx.stop());
  const paths = Array.from({ length: 12 }, (_, n) => `/p/${n}`);
  for (const path of [...paths, '/after']) nginx.folder.write(`www${path}`, path);
  playRows(nginx.port, {
    pipelined: [...paths.map((path) => `send ${path}`), ...paths.map((path) => `read ${path}`)],
    interleaved: paths.flatMap((path, n) => [`send ${path}`, ...(n % 2 ? [`read ${paths[n - 1]}`, `read ${path}`] : [])]),
  });
});

test('every way in which a connection ends with answers awaited fails those reads, in order', async (t) => {
  const server = await startAnswerer();
  t.after(() => server.stop());
  playRows(server.port, {
    'the server closes after an answer': ['send /1', 'send /2/last', 'send /3', 'send /4', 'read /1', 'read /2/last', 'fail', 'send /5', 'lost', 'read /5'],
    // The server holds the first answer until two more requests came, the second of which only a new
    // connection can carry.
    'a read times out': ['idle 300', 'send /late/2/1', 'send /2', 'fail', 'idle 30000', 'send /3', 'lost', 'read /3'],
    // The send that finds the connection refused fails, or goes again on a new one.
    'a send finds the connection refused': ['send /1', 'send /2/gone', 'send /3', 'read /1', 'read /2/gone', 'put /4', 'send /5', 'lost', 'read /4', 'read /5'],
    'a body is left unread': ['send /1', 'send /2', 'send /3', 'header', 'send /4', 'lost', 'lost', 'read /4'],
    'the application disconnects': ['send /1', 'send /2', 'read /1', 'disconnect', 'send /3', 'lost', 'read /3'],
    'the application connects again': ['send /1', 'send /2', 'read /1', 'connect', 'send /3', 'lost', 'read /3'],
  });
});
