'use strict';

// A full request goes once more on a new connection only when a kept connection, which had answered before,
// turns out closed with nothing of the answer read. A new connection that the server closes, before or inside
// its answer, may have carried a request that the server acted on: a refresh token may be good only once.
const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan } = require('../../support');
const { startHangUps } = require('./peers');

let server;
before(async () => (server = await startHangUps()));
after(() => server.stop());

const counts = async () => (await fetch(`http://127.0.0.1:${server.port}/count`)).json();

const newRest = () => {
  const rest = new quorvan.Rest();
  assert.ok(rest.Connect('127.0.0.1', server.port, false, true), rest.LastErrorText);
  return rest;
};
const newOAuth = (path) =>
  Object.assign(new quorvan.OAuth2(), { TokenEndpoint: `http://127.0.0.1:${server.port}${path}`, ClientId: 'c', RefreshToken: 'r0', AccessToken: 'old' });

// Each member sends its request to a target once; a "kept" row sends it first on a connection that then
// answers the next one by closing.
const members = [
  ['Rest.FullRequestFormUrlEncoded', (path, rest = newRest()) => [rest, () => rest.FullRequestFormUrlEncoded('POST', path)]],
  ['Rest.FullRequestString', (path, rest = newRest()) => [rest, () => rest.FullRequestString('POST', path, 'grant_type=refresh_token')]],
  ['Rest.FullRequestBinary', (path, rest = newRest()) => [rest, () => rest.FullRequestBinary('PUT', path, Buffer.from('x'))]],
  ['Rest.FullRequestNoBodyBd', (path, rest = newRest()) => [rest, () => rest.FullRequestNoBodyBd('POST', path, new quorvan.BinData())]],
];

test('a request is sent again after a hang-up only on a kept connection, before any of its answer', async () => {
  const seen = [];
  const expected = [];
  let row = 0;
  for (const [name, make] of members) {
    for (const [situation, target, ok, sends] of [
      ['a new connection closed without an answer', '/hangup', false, 1],
      ['a new connection closed inside the body', '/cut', false, 1],
      ['a kept connection closed without an answer', '/hangup-later', true, 2],
    ]) {
      const path = `${target}?row=${row++}`;
      const [rest, call] = make(path);
      if (target === '/hangup-later') assert.ok(call(), `${name}: ${rest.LastErrorText}`);
      const before = (await counts())[path] ?? 0;
      const result = call();
      const after = (await counts())[path] ?? 0;
      seen.push([name, situation, Boolean(result), after - before]);
      expected.push([name, situation, ok, sends]);
    }
  }
  assert.deepEqual(seen, expected);
});

test('OAuth2.RefreshAccessToken sends a refresh once when the connection ends before or inside the answer', async () => {
  const seen = [];
  for (const target of ['/hangup', '/cut', '/good']) {
    const oauth = newOAuth(target);
    const ok = oauth.RefreshAccessToken();
    seen.push([target, ok, oauth.AccessToken, oauth.RefreshToken, (await counts())[target]]);
  }
  assert.deepEqual(seen, [
    ['/hangup', false, 'old', 'r0', 1],
    ['/cut', false, 'old', 'r0', 1],
    ['/good', true, 'at-1', 'r0', 1],
  ]);
});
