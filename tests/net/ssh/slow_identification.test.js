'use strict';

// A server that sends its identification, or the lines it may send before it, a byte at a time, each byte well
// within IdleTimeoutMs, is cut off once they are late as a whole, for Ssh and SFtp alike. Each call runs in its
// own process, which a generous fail-safe ends where the read would go on for ever; sshd at its defaults still
// connects with IdleTimeoutMs of a second.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { jsonFromChild, quorvan, root, startNodePeer, succeeds } = require('../../support');
const { startSshd } = require('../../support/sshd');

// "lines": short lines before the version, one after another; "version": the version line never ends.
function trickler(shape) {
  const pattern = shape === 'lines' ? 'please wait\r\n' : '.';
  return require('net').createServer((socket) => {
    socket.on('error', () => {});
    socket.write(shape === 'lines' ? '' : 'SSH-2.0-');
    let k = 0;
    const timer = setInterval(() => (socket.destroyed ? clearInterval(timer) : socket.write(pattern[k++ % pattern.length])), 100);
    socket.on('close', () => clearInterval(timer));
  });
}

function callInChild(className, port) {
  const source = `const quorvan = require(${JSON.stringify(root)});
    const object = Object.assign(new quorvan.${className}(), { IdleTimeoutMs: 1000 });
    const result = object.Connect('127.0.0.1', ${port});
    console.log(JSON.stringify({ result, log: object.LastErrorText }));`;
  return jsonFromChild(source);
}

const peers = {};
let sshd;
before(async () => {
  for (const shape of ['lines', 'version']) peers[shape] = await startNodePeer(trickler, shape);
  sshd = await startSshd();
});
after(async () => {
  for (const peer of Object.values(peers)) await peer.stop();
  await sshd?.stop();
});

test('an identification trickled a byte at a time fails Connect with a log line', async () => {
  const rows = ['Ssh', 'SFtp'].flatMap((className) => ['lines', 'version'].map((shape) => [className, shape]));
  const outcomes = await Promise.all(rows.map(([className, shape]) => callInChild(className, peers[shape].port)));
  const wrong = [];
  rows.forEach(([className, shape], index) => {
    const outcome = outcomes[index];
    if (!outcome) wrong.push(`${className}, ${shape}: still reading when the fail-safe ended it`);
    else if (outcome.result || !/identification came too slowly/.test(outcome.log)) wrong.push(`${className}, ${shape}: ${outcome.result}\n${outcome.log.slice(-1500)}`);
  });
  assert.deepEqual(wrong, []);
});

test('sshd at its defaults is connected to with IdleTimeoutMs of a second', () => {
  for (const className of ['Ssh', 'SFtp']) {
    const object = Object.assign(new quorvan[className](), { IdleTimeoutMs: 1000 });
    succeeds(object, object.Connect('127.0.0.1', sshd.port));
    object.Disconnect();
  }
});
