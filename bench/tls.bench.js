'use strict';

// As a client of one Node server in another process, against Node's own client.

const { once } = require('node:events');
const tls = require('node:tls');

const { quorvan, patternBytes, startNodePeer, succeeds } = require('../tests/support');
const { makeSelfSigned } = require('../tests/support/certificates');
const { compare } = require('./harness');

const host = '127.0.0.1';
const piece = patternBytes(1 << 20);
const pieces = 256;
const size = pieces * piece.length;
const handshakes = 200;

// The first byte asks for a download ('d') or announces an upload, which is answered with one byte.
function makeServer({ key, cert, pieces, pieceSize }) {
  const piece = Buffer.alloc(pieceSize, 1);
  return require('node:tls').createServer({ key, cert, honorCipherOrder: false }, (peer) => {
    peer.on('error', () => {});
    peer.once('data', (first) => {
      if (first[0] === 0x64) {
        require('node:stream').Readable.from(Array(pieces).fill(piece)).pipe(peer, { end: false });
        return;
      }
      let missing = pieces * pieceSize + 1 - first.length;
      peer.on('data', (chunk) => (missing -= chunk.length) === 0 && peer.write('!'));
    });
  });
}

// Neither client checks the test certificate, so that both do the same work.
function ourClient(port, settings) {
  const socket = Object.assign(new quorvan.Socket(), { RequireSslCertVerify: false }, settings);
  succeeds(socket, socket.Connect(host, port, true, 0));
  return socket;
}

async function nodeClient(port, options) {
  const socket = tls.connect({ host, port, rejectUnauthorized: false, ...options });
  await once(socket, 'secureConnect');
  return socket;
}

async function bulk(port, name, suite, floors) {
  const common = { peerName: 'node:tls', bytes: size };
  await compare(`${name}, receiving 256 MB`, {
    ...common,
    floor: floors.receiving,
    ours() {
      const socket = ourClient(port, { SslAllowedCiphers: suite });
      socket.SendString('d');
      let received = 0;
      while (received < size) received += succeeds(socket, socket.ReceiveBytes()).length;
      socket.Close(1);
      return received;
    },
    async peer() {
      const socket = await nodeClient(port, { ciphers: suite });
      socket.write('d');
      let received = 0;
      await new Promise((resolve) => socket.on('data', (chunk) => (received += chunk.length) === size && resolve()));
      socket.destroy();
      return received;
    },
  });

  await compare(`${name}, sending 256 MB`, {
    ...common,
    floor: floors.sending,
    ours() {
      const socket = ourClient(port, { SslAllowedCiphers: suite });
      socket.SendString('u');
      for (let i = 0; i < pieces; i++) succeeds(socket, socket.SendBytes(piece));
      socket.ReceiveBytes();
      socket.Close(1);
    },
    async peer() {
      const socket = await nodeClient(port, { ciphers: suite });
      socket.write('u');
      for (let i = 0; i < pieces; i++) socket.write(piece) || (await once(socket, 'drain'));
      await once(socket, 'data');
      socket.destroy();
    },
  });
}

async function fullHandshakes(port, SslProtocol, maxVersion, floor) {
  const secureContext = tls.createSecureContext({ maxVersion });
  await compare(`${handshakes} full handshakes, ${SslProtocol}`, {
    peerName: 'node:tls',
    floor,
    ours() {
      for (let i = 0; i < handshakes; i++) ourClient(port, { SslProtocol }).Close(1);
    },
    async peer() {
      for (let i = 0; i < handshakes; i++) await once((await nodeClient(port, { secureContext })).end().resume(), 'close');
    },
  });
}

module.exports = async () => {
  const { keyPem: key, pem: cert } = makeSelfSigned('/CN=localhost');
  const server = await startNodePeer(makeServer, { key, cert, pieces, pieceSize: piece.length });

  await bulk(server.port, 'AES-128-GCM', 'TLS_AES_128_GCM_SHA256', { receiving: 1.2, sending: 0.97 });
  await bulk(server.port, 'ChaCha20-Poly1305', 'TLS_CHACHA20_POLY1305_SHA256', { receiving: 0.88, sending: 0.9 });
  await fullHandshakes(server.port, 'TLS 1.3', 'TLSv1.3', 5.7);
  await fullHandshakes(server.port, 'TLS 1.2', 'TLSv1.2', 6.3);
  await server.stop();
};
