'use strict';

const assert = require('node:assert/strict');
const { before, test } = require('node:test');
const { succeeds } = require('../support');
const { newHttp, startNginx } = require('../net/http/peers');
const { repeat, scaled, staysFlat } = require('./support');

// 10,000 requests in all: half on one kept connection, half on connections of their own.
const requests = scaled(10_000);
const rounds = 8;
const perRound = Math.ceil(requests / 2 / (rounds + 1));
const perHalfRound = Math.ceil(perRound / 2);

let url;
before(async () => ({ url } = await startNginx({ tls: true })));

function get(http) {
  assert.equal(succeeds(http, http.QuickGetStr(`${url}/index.txt`)), 'hello');
}

test('requests on one kept connection leave memory and descriptors as they were', async (t) => {
  const http = newHttp();
  t.diagnostic(
    await staysFlat(`${perRound * rounds} requests on one connection`, rounds, () => repeat(perRound, () => get(http))),
  );
});

test('requests on fresh connections leave memory and descriptors as they were', async (t) => {
  const closed = () =>
    repeat(perHalfRound, () => {
      const http = newHttp();
      get(http);
      succeeds(http, http.CloseAllConnections());
    });
  t.diagnostic(await staysFlat(`${perHalfRound * rounds} closed connections`, rounds, closed));

  // An object that is dropped with its connection open closes it when it is collected. The allocator keeps
  // a few MiB of what the collections free here, spread among pages that stay in use.
  const dropped = () => repeat(perHalfRound, () => get(newHttp()));
  const options = { descriptorsOnly: true };
  t.diagnostic(await staysFlat(`${perHalfRound * rounds} dropped objects`, rounds, dropped, options));
});
