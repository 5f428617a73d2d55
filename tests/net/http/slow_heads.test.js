'use strict';

// A server that sends a response head a byte at a time, each byte well within the idle timeout, is cut off once
// the head as a whole is late, for Http and Rest alike, and interim responses count toward it. Each call runs in
// its own process, which a generous fail-safe ends where the read would go on for ever; nginx at its defaults
// answers as ever with an idle timeout of a second.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { jsonFromChild, quorvan, root, startNodePeer, succeeds } = require('../../support');
const { startNginx } = require('./peers');

// The path picks what trickles: "/field" a header field that never ends, "/interim" one interim response after
// another; "/progress" sends whole interim responses for a while, then the response.
function trickler() {
  const net = require('net');
  return net.createServer((socket) => {
    socket.on('error', () => {});
    socket.once('data', (data) => {
      if (data.toString('latin1').startsWith('GET /progress')) {
        // Whole interim responses every half second for four seconds: the server is at work.
        let count = 0;
        const timer = setInterval(() => {
          if (socket.destroyed) return clearInterval(timer);
          if (++count <= 8) return socket.write('HTTP/1.1 102 Processing\r\n\r\n');
          clearInterval(timer);
          socket.write('HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone');
        }, 500);
        return socket.on('close', () => clearInterval(timer));
      }
      const interim = data.toString('latin1').startsWith('GET /interim');
      const pattern = interim ? 'HTTP/1.1 102 Processing\r\n\r\n' : '.';
      socket.write(interim ? '' : 'HTTP/1.1 200 OK\r\nX-Waiting: ');
      let k = 0;
      const timer = setInterval(() => (socket.destroyed ? clearInterval(timer) : socket.write(pattern[k++ % pattern.length])), 100);
      socket.on('close', () => clearInterval(timer));
    });
  });
}

function callInChild(call) {
  const source = `const quorvan = require(${JSON.stringify(root)});
    const [object, result] = (${call})(quorvan);
    console.log(JSON.stringify({ result: result !== null && result !== -1 && result !== false, log: object.LastErrorText }));`;
  return jsonFromChild(source);
}

let peer;
let nginx;
before(async () => {
  peer = await startNodePeer(trickler);
  nginx = await startNginx();
});
after(async () => {
  await peer?.stop();
  await nginx?.stop();
});

test('a response head trickled a byte at a time fails with a log line, for Http and Rest', async () => {
  const http = (path) => `(quorvan) => {
    const http = Object.assign(new quorvan.Http(), { ReadTimeout: 1 });
    return [http, http.QuickGetStr('http://127.0.0.1:${peer.port}${path}')];
  }`;
  const rest = (path) => `(quorvan) => {
    const rest = Object.assign(new quorvan.Rest(), { IdleTimeoutMs: 1000 });
    return [rest, rest.Connect('127.0.0.1', ${peer.port}, false, false) && rest.FullRequestNoBody('GET', '${path}')];
  }`;
  const rows = [
    ['Http, a field', http('/field')],
    ['Http, interim responses', http('/interim')],
    ['Rest, a field', rest('/field')],
    ['Rest, interim responses', rest('/interim')],
  ];
  const outcomes = await Promise.all(rows.map(([, call]) => callInChild(call)));
  const wrong = [];
  rows.forEach(([name], index) => {
    const outcome = outcomes[index];
    if (!outcome) wrong.push(`${name}: still reading when the fail-safe ended it`);
    else if (outcome.result || !/The HTTP response head came too slowly/.test(outcome.log)) wrong.push(`${name}: ${outcome.result}\n${outcome.log.slice(-1500)}`);
  });
  assert.deepEqual(wrong, []);
});

test('interim responses that come whole keep the head alive, for Http and Rest', async () => {
  const rows = [
    ['Http', `(quorvan) => {
      const http = Object.assign(new quorvan.Http(), { ReadTimeout: 1 });
      return [http, http.QuickGetStr('http://127.0.0.1:${peer.port}/progress')];
    }`],
    ['Rest', `(quorvan) => {
      const rest = Object.assign(new quorvan.Rest(), { IdleTimeoutMs: 1000 });
      return [rest, rest.Connect('127.0.0.1', ${peer.port}, false, false) && rest.FullRequestNoBody('GET', '/progress')];
    }`],
  ];
  const outcomes = await Promise.all(rows.map(([, call]) => callInChild(call)));
  const wrong = [];
  rows.forEach(([name], index) => {
    const outcome = outcomes[index];
    if (!outcome?.result) wrong.push(`${name}: ${outcome ? outcome.log.slice(-1500) : 'still reading when the fail-safe ended it'}`);
  });
  assert.deepEqual(wrong, []);
});

test('nginx answers in time with an idle timeout of a second', () => {
  const http = Object.assign(new quorvan.Http(), { ReadTimeout: 1 });
  assert.equal(succeeds(http, http.QuickGetStr(`${nginx.url}/index.txt`)), 'hello');
  const rest = Object.assign(new quorvan.Rest(), { IdleTimeoutMs: 1000 });
  succeeds(rest, rest.Connect('127.0.0.1', nginx.port, false, false));
  assert.equal(succeeds(rest, rest.FullRequestNoBody('GET', '/index.txt')), 'hello');
  assert.equal(succeeds(rest, rest.FullRequestNoBody('GET', '/index.txt')), 'hello');
});
