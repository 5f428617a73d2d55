'use strict';

const { quorvan, startNodePeer, succeeds } = require('../../support');

// Long enough never to run out on a loaded machine.
const patience = 60_000;

function newSocket(properties = {}) {
  return Object.assign(new quorvan.Socket(), { MaxReadIdleMs: patience, MaxSendIdleMs: patience }, properties);
}

function connect(port, properties, host = '127.0.0.1') {
  const socket = newSocket(properties);
  succeeds(socket, socket.Connect(host, port, false, patience));
  return socket;
}

function listen(properties) {
  const listener = newSocket(properties);
  succeeds(listener, listener.BindAndListen(0, 16));
  return listener;
}

function accept(listener) {
  return Object.assign(succeeds(listener, listener.AcceptNextConnection(patience)), { MaxReadIdleMs: patience });
}

/** Both ends of one connection. */
function socketPair(properties) {
  const listener = listen();
  const near = connect(listener.ListenPort, properties);
  return [near, accept(listener)];
}

const startEchoServer = () =>
  startNodePeer(() => require('net').createServer({ noDelay: true }, (c) => c.on('error', () => {}).pipe(c)));

module.exports = { accept, connect, listen, newSocket, patience, socketPair, startEchoServer };
