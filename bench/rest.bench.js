'use strict';

const { startNginx } = require('../tests/net/http/peers');
const { startWsEcho } = require('../tests/net/rest/peers');
const { patternBytes, quorvan, run, succeeds } = require('../tests/support');
const { commandPeer, compare, pythonPeer } = require('./harness');

// Our side connects before the rounds and times the requests alone. curl connects in each of its runs: the
// time of a run that makes one small request is its start-up, and is subtracted.

const count = 2000;
const check = () => {};

function connect(port) {
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', port, false, true));
  return rest;
}

async function jsonRequests(nginx) {
  nginx.folder.write('www/data.json', JSON.stringify({ items: Array.from({ length: 20 }, (_, i) => ({ id: i, name: `item ${i}` })) }));
  const rest = connect(nginx.port);
  rest.AddHeader('Accept', 'application/json');
  const ours = () => {
    for (let i = 0; i < count; i++) succeeds(rest, rest.FullRequestNoBody('GET', '/data.json'));
  };
  const curlGet = (range) => () => run('curl', ['-s', '-H', 'Accept: application/json', `${nginx.url}/data.json?[1-${range}]`]);
  const curl = (await commandPeer(curlGet(1))).time(curlGet(count));
  await compare(`${count} keep-alive JSON requests`, { ours, peer: curl, peerName: 'curl', floor: 2.2, rounds: 3, check });
}

async function streamUpload(nginx) {
  const bytes = 200 << 20;
  const file = nginx.folder.write('upload.bin', patternBytes(bytes));
  const rest = connect(nginx.port);
  const ours = () => {
    const stream = Object.assign(new quorvan.Stream(), { SourceFile: file });
    succeeds(rest, rest.FullRequestStream('PUT', '/ours.bin', stream));
  };
  const empty = nginx.folder.write('empty.bin', '');
  const curlPut = (from) => () => run('curl', ['-s', '-T', from, `${nginx.url}/peer.bin`]);
  const curl = (await commandPeer(curlPut(empty))).time(curlPut(file));
  await compare('200 MB stream upload', { ours, peer: curl, peerName: 'curl', floor: 0.73, rounds: 3, bytes, check });
}

async function webSocketEcho() {
  const peer = await startWsEcho();
  const message = 'x'.repeat(1024);
  const rest = connect(peer.port);
  const ws = new quorvan.WebSocket();
  succeeds(ws, ws.UseConnection(rest));
  succeeds(ws, ws.AddClientHeaders());
  rest.FullRequestNoBody('GET', '/');
  succeeds(ws, ws.ValidateServerHandshake());
  const ours = () => {
    for (let i = 0; i < count; i++) {
      succeeds(ws, ws.SendFrame(message, true));
      succeeds(ws, ws.ReadFrame());
      ws.GetFrameData();
    }
  };
  // Python connects once, in its set-up, and times the echoes alone.
  const setup = `
import asyncio, websockets
loop = asyncio.new_event_loop()
asyncio.set_event_loop(loop)
ws = loop.run_until_complete(websockets.connect('ws://127.0.0.1:${peer.port}/', max_size=None, compression=None))
async def echoes(count, message):
    for _ in range(count):
        await ws.send(message)
        await ws.recv()`;
  const python = await pythonPeer(setup, `loop.run_until_complete(echoes(${count}, ${JSON.stringify(message)}))`);
  await compare(`${count} WebSocket echoes of 1 KiB`, { ours, peer: () => python.run(), peerName: 'python3-websockets', floor: 1.5, rounds: 3, check });
  await python.close();
  await peer.stop();
}

module.exports = async () => {
  const nginx = await startNginx();
  await jsonRequests(nginx);
  await streamUpload(nginx);
  await webSocketEcho();
  await nginx.stop();
};
