'use strict';

// HttpRequest.SetFromUrl keeps a NUL wherever it stands in the URL, so that the request fails before anything is
// sent, against Node's HTTP server: a part that the request does not keep (scheme, login, host, port, fragment)
// cannot drop the NUL with it and let the request go out.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const test = require('node:test');
const { quorvan, startNodePeer, succeeds, tempFolder } = require('../../support');

const log = tempFolder().path('requests');
fs.writeFileSync(log, '');

function recordingServer(file) {
  return require('http').createServer((request, response) => {
    require('fs').appendFileSync(file, `${request.method} ${request.url}\n`);
    response.end('ok');
  });
}

test('SetFromUrl with a NUL at each place of the URL fails the request before it is sent', async () => {
  const { port } = await startNodePeer(recordingServer, log);
  const whole = `http://ann:pw@127.0.0.1:${port}/a/b?x=1&y=2#top`;
  const http = new quorvan.Http();
  const send = (url) => {
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET' });
    request.SetFromUrl(url);
    return [request, http.SynchronousRequest('127.0.0.1', port, false, request)];
  };

  // The URL without a NUL goes out as its path and query.
  const [, response] = send(whole);
  succeeds(http, response);
  assert.equal(response.BodyStr, 'ok');
  assert.equal(fs.readFileSync(log, 'latin1'), 'GET /a/b?x=1&y=2\n');

  // Each place, as the text before which the NUL goes.
  const places = [
    ['the start', ''],
    ['the scheme', 'ht'],
    ['after the scheme', 'http:'],
    ['between the slashes', 'http:/'],
    ['the user', 'http://a'],
    ['the password', 'http://ann:p'],
    ['the host', 'http://ann:pw@127.0'],
    ['the port', `http://ann:pw@127.0.0.1:${String(port).slice(0, 2)}`],
    ['the start of the path', `http://ann:pw@127.0.0.1:${port}/`],
    ['the end of the path', `http://ann:pw@127.0.0.1:${port}/a/b`],
    ['a parameter name', `http://ann:pw@127.0.0.1:${port}/a/b?x`],
    ['a parameter value', `http://ann:pw@127.0.0.1:${port}/a/b?x=1`],
    ['the second parameter', `http://ann:pw@127.0.0.1:${port}/a/b?x=1&y`],
    ['the fragment', `http://ann:pw@127.0.0.1:${port}/a/b?x=1&y=2#t`],
    ['the end', whole],
  ];
  for (const [place, before] of places) {
    fs.writeFileSync(log, '');
    const url = `${before}\0${whole.slice(before.length)}`;
    const [request, response] = send(url);
    assert.equal(response, null, place);
    assert.match(http.LastErrorText, /holds a NUL; nothing was sent/, place);
    assert.ok(request.Path.includes('\0') || request.GetUrlEncodedParams()?.includes('%00'), `${place}: ${JSON.stringify(request.Path)}`);
    assert.equal(fs.readFileSync(log, 'latin1'), '', `${place}: the server saw a request`);
  }
});
