'use strict';

// Socket against Node's net, both as clients of one server in another process.

const { once } = require('node:events');
const net = require('node:net');
const readline = require('node:readline');
const { quorvan, startNodePeer } = require('../tests/support');
const { compare } = require('./harness');

const sizes = { bulk: 1 << 30, lines: 1_000_000, roundTrips: 20_000, block: 1 << 20 };

// The first byte of a connection names its work.
function makeServer({ bulk, lines, block }) {
  const zeros = Buffer.alloc(block);
  const text = Buffer.from('A line of text, about as long as most are.\r\n'.repeat(lines));
  const work = {
    async download(client) {
      for (let sent = 0; sent < bulk; sent += block) {
        if (!client.write(zeros)) await require('events').once(client, 'drain');
      }
      client.end();
    },
    upload(client) {
      let received = 0;
      client.write('!');
      client.on('data', (bytes) => (received += bytes.length) === bulk && client.end('!'));
    },
    lines: (client) => client.end(text),
    echo(client) {
      client.write('!');
      client.pipe(client);
    },
  };
  return require('net').createServer({ noDelay: true }, (client) =>
    client.on('error', () => {}).once('data', (name) => work[name](client)),
  );
}

module.exports = async () => {
  const { port } = await startNodePeer(makeServer, sizes);
  const block = Buffer.alloc(sizes.block);
  const message = Buffer.alloc(32);

  const ours = (work, run) => () => {
    const socket = Object.assign(new quorvan.Socket(), { TcpNoDelay: true, ReceivePacketSize: 1 << 18 });
    socket.Connect('127.0.0.1', port, false, 0);
    socket.SendString(work);
    const result = run(socket);
    socket.Close(1);
    return result;
  };
  const peer = (work, run) => async () => {
    const socket = net.connect({ port, host: '127.0.0.1', noDelay: true });
    socket.write(work);
    const result = await run(socket);
    socket.destroy();
    return result;
  };
  const againstNet = { peerName: 'net', rounds: 3 };

  await compare('receive 1 GB', {
    ...againstNet,
    floor: 0.86,
    bytes: sizes.bulk,
    ours: ours('download', (socket) => {
      let total = 0;
      while (total < sizes.bulk) total += socket.ReceiveBytes().length;
      return total;
    }),
    peer: peer('download', async (socket) => {
      let total = 0;
      await once(socket.on('data', (bytes) => (total += bytes.length)), 'end');
      return total;
    }),
  });

  await compare('send 1 GB', {
    ...againstNet,
    floor: 0.81,
    bytes: sizes.bulk,
    ours: ours('upload', (socket) => {
      socket.ReceiveByte(true);
      for (let sent = 0; sent < sizes.bulk; sent += block.length) socket.SendBytes(block);
      return socket.ReceiveString();
    }),
    peer: peer('upload', async (socket) => {
      await once(socket, 'data');
      const done = once(socket, 'data');
      for (let sent = 0; sent < sizes.bulk; sent += block.length) {
        if (!socket.write(block)) await once(socket, 'drain');
      }
      return String(await done);
    }),
  });

  await compare('20,000 round trips of 32 bytes', {
    ...againstNet,
    floor: 0.88,
    ours: ours('echo', (socket) => {
      let trips = 0;
      socket.ReceiveByte(true);
      while (trips < sizes.roundTrips && socket.SendBytes(message) && socket.ReceiveBytesN(32).length) trips++;
      return trips;
    }),
    peer: peer('echo', (socket) => {
      let trips = 0;
      return new Promise((resolve) =>
        socket.on('data', () => (trips < sizes.roundTrips ? (trips++, socket.write(message)) : resolve(trips))),
      );
    }),
  });

  await compare('a million lines', {
    peerName: 'readline',
    floor: 0.44,
    rounds: 3,
    ours: ours('lines', (socket) => {
      let count = 0;
      while (socket.ReceiveToCRLF() !== null) count++;
      return count;
    }),
    peer: peer('lines', async (socket) => {
      let count = 0;
      await once(readline.createInterface({ input: socket, crlfDelay: Infinity }).on('line', () => count++), 'close');
      return count;
    }),
  });
};
