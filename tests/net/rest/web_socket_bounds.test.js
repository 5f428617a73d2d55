'use strict';

// A WebSocket frame, or a message of many, carries at most 100 MiB: one that declares more fails the read as
// soon as its header arrives, in bounded memory, and the client closes with 1009. A file of its own, so that
// the process's peak memory is this test's.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, fails, sanitized, startNodePeer, succeeds, tempFolder, until } = require('../../support');

const MiB = 1024 * 1024;

function open(port) {
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', port, false, false));
  const ws = new quorvan.WebSocket();
  succeeds(ws, ws.UseConnection(rest));
  succeeds(ws, ws.AddClientHeaders());
  rest.FullRequestNoBody('GET', '/');
  assert.equal(rest.ResponseStatusCode, 101, rest.LastErrorText);
  succeeds(ws, ws.ValidateServerHandshake());
  return ws;
}

// The lines of JSON that a server wrote to `record`, once there are `count` of them.
async function recorded(record, count) {
  const lines = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').slice(0, -1) : []);
  await until(() => lines().length >= count, `${count} connections to end`);
  return lines().map((line) => JSON.parse(line));
}

/**
 * Answers the handshake, then sends the header of a binary frame that declares 4 GiB and zeros after it, as
 * fast as the client reads them, until the client sends something or 512 MiB have gone. When the connection ends, the
 * frames that the client sent (short ones, as a client's Close is) go to `record` as a line of JSON.
 */
const startFlood = (record) =>
  startNodePeer((record) =>
    require('net').createServer((socket) => {
      let head = '';
      let sent = Buffer.alloc(0);
      let flooded = 0;
      let stopped = false;
      socket.on('error', () => {});
      socket.on('close', () => {
        const frames = [];
        for (let at = 0; at + 6 <= sent.length; at += 6 + (sent[at + 1] & 0x7f)) {
          const mask = sent.subarray(at + 2, at + 6);
          const payload = Buffer.from(sent.subarray(at + 6, at + 6 + (sent[at + 1] & 0x7f))).map((b, i) => b ^ mask[i % 4]);
          frames.push({ opcode: sent[at] & 0x0f, payload: payload.toString('hex') });
        }
        require('fs').appendFileSync(record, `${JSON.stringify({ frames, flooded })}\n`);
      });
      const zeros = Buffer.alloc(1024 * 1024);
      // One piece a turn of the event loop, so that the server reads between them. While the kernel takes the
      // writes, a loop of them (even through 'drain') never lets it read; the client, which stops discarding at its
      // bound, then closes on unread bytes, and the reset fails a write before the waiting Close is read.
      const pump = () => {
        if (!stopped && !socket.destroyed && flooded < 512 * 1024 * 1024) {
          flooded += zeros.length;
          const next = () => setImmediate(pump);
          if (socket.write(zeros)) next();
          else socket.once('drain', next);
          return;
        }
        if (!stopped) socket.end();
        stopped = true;
      };
      socket.on('data', (bytes) => {
        if (head.includes('\r\n\r\n')) {
          sent = Buffer.concat([sent, bytes]);
          // A Close ends the flood, as a server ends what it sends once the client has closed.
          if (!stopped) socket.end();
          stopped = true;
          return;
        }
        head += bytes.toString('latin1');
        if (!head.includes('\r\n\r\n')) return;
        const key = /sec-websocket-key: *(\S+)/i.exec(head)[1];
        const accept = require('crypto').createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
        socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
        socket.write(Buffer.from('827f0000000100000000', 'hex'));
        pump();
      });
    }),
  record);

test('a frame that declares 4 GiB fails the read at once, in bounded memory, and the server gets a Close with 1009', async () => {
  const record = tempFolder().path('frames.jsonl');
  const peer = await startFlood(record);
  const ws = open(peer.port);
  fails(ws, ws.ReadFrame(), 'A WebSocket message would pass 100 MiB');
  assert.deepEqual([ws.ReadFrameFailReason, ws.IsConnected], [3, false]);
  const [{ frames, flooded }] = await recorded(record, 1);
  assert.deepEqual(frames, [{ opcode: 8, payload: (1009).toString(16).padStart(4, '0') }]);
  assert.ok(flooded < 512 * MiB, `the server sent all of ${flooded} bytes`);
  // Under the sanitizers memory is kept on purpose, so only the plain build is measured.
  if (!sanitized) assert.ok(process.resourceUsage().maxRSS < 300 * 1024, `peak ${process.resourceUsage().maxRSS} KiB`);
  await peer.stop();
});

/**
 * A server of the `ws` package at its defaults. The message "N" makes it send N bytes in one frame, "N,M" a
 * message of two fragments; the status of each Close that it receives goes to `record` as a line of JSON.
 */
const startWsSender = (record) =>
  startNodePeer((record) => {
    const { WebSocketServer } = require('/usr/share/nodejs/ws');
    const server = require('http').createServer();
    new WebSocketServer({ server }).on('connection', (ws) => {
      ws.on('close', (code) => require('fs').appendFileSync(record, `${JSON.stringify(code)}\n`));
      ws.on('message', (data) => {
        const sizes = data.toString().split(',').map(Number);
        sizes.forEach((size, i) => ws.send(Buffer.alloc(size, 'a'), { fin: i === sizes.length - 1 }));
      });
    });
    return server;
  }, record);

test('ws sends a message of 100 MiB, which is read; one byte more, in one frame or in two, fails with 1009', async () => {
  const record = tempFolder().path('closes.jsonl');
  const peer = await startWsSender(record);
  const rows = [
    [`${100 * MiB}`, [100 * MiB], 1000],
    [`${100 * MiB + 1}`, [], 1009],
    [`${60 * MiB},${40 * MiB + 1}`, [60 * MiB], 1009],
  ];
  for (const [index, [ask, read, status]] of rows.entries()) {
    const ws = open(peer.port);
    succeeds(ws, ws.SendFrame(ask, true));
    for (const size of read) {
      succeeds(ws, ws.ReadFrame());
      assert.equal(ws.FrameDataLen, size, ask);
      ws.GetFrameDataBd(new quorvan.BinData());
    }
    if (status === 1009) {
      fails(ws, ws.ReadFrame(), 'would pass 100 MiB');
    } else {
      succeeds(ws, ws.SendClose(true, 1000, ''));
      succeeds(ws, ws.ReadFrame());
      ws.CloseConnection();
    }
    assert.equal((await recorded(record, index + 1))[index], status, ask);
  }
  await peer.stop();
});
