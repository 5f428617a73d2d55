'use strict';

// A kept connection that ends, or whose answer comes too late, never hands one request's answer to another.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan } = require('../../support');
const { startAnswerer, startNginx } = require('./peers');

// The ways in which `Http` asks: each returns the body of the answer, or null.
const ways = {
  QuickGetStr: (http, port, path) => http.QuickGetStr(`http://127.0.0.1:${port}${path}`),
  SynchronousRequest: (http, port, path) => {
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET', Path: path });
    const response = http.SynchronousRequest('127.0.0.1', port, false, request);
    return response && response.BodyStr;
  },
};

/** Asks for each path in turn, on one `Http` by each way: a path under /late/ must fail, every other one must get its own answer. */
function askInTurn(port, paths) {
  for (const [name, ask] of Object.entries(ways)) {
    const http = new quorvan.Http();
    for (const path of paths) {
      const late = path.includes('/late/');
      http.ReadTimeout = late ? 1 : 60;
      const body = ask(http, port, path);
      if (late) assert.equal(body, null, `${name} ${path}: ${body}`);
      else assert.ok(body?.endsWith(path), `${name} ${path}: ${body}\n${http.LastErrorText}`);
    }
  }
}

test('nginx that closes after three answers, and at its defaults, answers each request to its own call', async (t) => {
  const paths = Array.from({ length: 8 }, (_, n) => `/p/${n}`);
  for (const keepaliveRequests of [3, null]) {
    const nginx = await startNginx({ keepaliveRequests });
    t.after(() => nginx.stop());
    for (const path of paths) nginx.folder.write(`www${path}`, path);
    askInTurn(nginx.port, paths);
  }
});

test('a server that closes after an answer, or answers only after the read has timed out, answers each call its own', async (t) => {
  const server = await startAnswerer();
  t.after(() => server.stop());
  // The late answer comes with the next request, on its connection if that is kept.
  askInTurn(server.port, ['/1', '/2/last', '/3', '/4/last', '/late/1/5', '/6', '/7']);
});
