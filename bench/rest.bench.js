'use strict';

const { startNginx } = require('../tests/net/http/peers');
const { startWsEcho } = require('../tests/net/rest/peers');
const { patternBytes, quorvan, run, succeeds } = require('../tests/support');
const { compare } = require('./harness');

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
  const curl = () => run('curl', ['-s', '-H', 'Accept: application/json', `${nginx.url}/data.json?[1-${count}]`]);
  await compare(`${count} keep-alive JSON requests`, { ours, peer: curl, peerName: 'curl', floor: 1.5, rounds: 3, check });
}

async function streamUpload(nginx) {
  const bytes = 200 << 20;
  const file = nginx.folder.write('upload.bin', patternBytes(bytes));
  const rest = connect(nginx.port);
  const ours = () => {
    const stream = Object.assign(new quorvan.Stream(), { SourceFile: file });
    succeeds(rest, rest.FullRequestStream('PUT', '/ours.bin', stream));
  };
  const curl = () => run('curl', ['-s', '-T', file, `${nginx.url}/peer.bin`]);
  await compare('200 MB stream upload', { ours, peer: curl, peerName: 'curl', floor: 0.9, rounds: 3, bytes, check });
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
  const program = `
import asyncio, sys, websockets
async def main():
    async with websockets.connect(sys.argv[1], max_size=None, compression=None) as ws:
        for _ in range(int(sys.argv[2])):
            await ws.send(sys.argv[3])
            await ws.recv()
asyncio.run(main())`;
  const python = () => run('/usr/bin/python3', ['-c', program, `ws://127.0.0.1:${peer.port}/`, String(count), message]);
  await compare(`${count} WebSocket echoes of 1 KiB`, { ours, peer: python, peerName: 'python3-websockets', floor: 2, rounds: 3, check });
  await peer.stop();
}

module.exports = async () => {
  const nginx = await startNginx();
  await jsonRequests(nginx);
  await streamUpload(nginx);
  await webSocketEcho();
  await nginx.stop();
};
