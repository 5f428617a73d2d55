'use strict';

// What the TLS tests share. Our side runs as tasks, so that its peers can live in this process.

const assert = require('node:assert/strict');
const { once } = require('node:events');
const tls = require('node:tls');
const { quorvan, runTask, succeeds } = require('../../support');
const { makeRoot } = require('../../support/certificates');

const patienceMs = 60_000;
const san = 'DNS:localhost,IP:127.0.0.1';
const root = makeRoot('/CN=TLS Root');
const intermediate = root.issueCa('/CN=TLS Issuer');
const rsaServer = intermediate.issue('/CN=localhost', { key: 'rsa', san });
const ecServer = intermediate.issue('/CN=localhost', { san });

/** Makes OpenSSL accept all that it has. */
const permissive = { minVersion: 'TLSv1', ciphers: 'ALL:@SECLEVEL=0' };

const credentialsOf = (certificate) => ({ key: certificate.keyPem, cert: certificate.chainPem });

// Only the tests of certificates trust the root, and they ask for verification themselves.
function newSocket(settings = {}) {
  const defaults = { MaxReadIdleMs: patienceMs, MaxSendIdleMs: patienceMs, RequireSslCertVerify: false };
  return Object.assign(new quorvan.Socket(), defaults, settings);
}

const call = (socket, method, ...args) => runTask(socket[`${method}Async`](...args));

/** Calls a method that must succeed, and resolves with its task. */
async function must(socket, method, ...args) {
  const task = await call(socket, method, ...args);
  assert.ok(task.TaskSuccess, task.ResultErrorText);
  return task;
}

/** Calls a method that must fail with `complaint` in its log. */
async function mustNot(socket, complaint, method, ...args) {
  const task = await call(socket, method, ...args);
  assert.ok(!task.TaskSuccess, `${method} succeeded.\n${task.ResultErrorText}`);
  assert.ok(task.ResultErrorText.includes(complaint), `The log lacks "${complaint}"\n${task.ResultErrorText}`);
}

const readLine = async (socket) => (await must(socket, 'ReceiveToCRLF')).GetResultString().trimEnd();

async function assertEchoes(socket, line = 'ping') {
  await must(socket, 'SendString', `${line}\r\n`);
  assert.equal(await readLine(socket), line);
}

/** Listens until the end of the test `t`. Resolves with the server, which then has a `port`. */
async function listen(t, server) {
  const connections = new Set();
  server.on('connection', (connection) => connections.add(connection.on('error', () => {})));
  t.after(() => {
    for (const connection of connections) connection.destroy();
    server.close();
  });
  await once(server.listen(0, '127.0.0.1'), 'listening');
  return Object.assign(server, { port: server.address().port });
}

/** A Node server that echoes. `peers` collects its secure connections. */
function echoServer(t, options = {}) {
  const server = tls.createServer({ ...credentialsOf(rsaServer), ...permissive, dhparam: 'auto', ...options });
  server.peers = [];
  server.on('secureConnection', (peer) => server.peers.push(peer.on('error', () => {}).pipe(peer)));
  return listen(t, server);
}

/** `socketOrSettings` is a `Socket`, or the properties of a new one. */
const asSocket = (socketOrSettings) =>
  socketOrSettings instanceof quorvan.Socket ? socketOrSettings : newSocket(socketOrSettings);

async function connect({ port, host = '127.0.0.1' }, socketOrSettings) {
  const socket = asSocket(socketOrSettings);
  await must(socket, 'Connect', host, port, true, patienceMs);
  return socket;
}

async function assertRefuses({ port, host = '127.0.0.1' }, socketOrSettings, reason, complaint = '') {
  const socket = asSocket(socketOrSettings);
  await mustNot(socket, complaint, 'Connect', host, port, true, patienceMs);
  assert.equal(socket.ConnectFailReason, reason, socket.LastErrorText);
  assert.equal(socket.IsConnected, false);
}

/** Our own server. */
function ourListener(t, settings, { certificate = rsaServer, authorities = [] } = {}) {
  const listener = newSocket({ ClientIpAddress: '127.0.0.1', ...settings });
  for (const name of authorities) succeeds(listener, listener.AddSslAcceptableClientCaDn(name));
  succeeds(listener, listener.InitSslServer(certificate.cert({ withKey: true })));
  succeeds(listener, listener.BindAndListen(0, 5));
  t.after(() => listener.Close(1));
  return Object.assign(listener, { port: listener.ListenPort });
}

async function accept(listener) {
  const socket = newSocket();
  socket.LoadTaskResult(await must(listener, 'AcceptNextConnection', patienceMs));
  socket.MaxReadIdleMs = patienceMs;
  return socket;
}

async function assertRejects(listener, reason, complaint) {
  await mustNot(listener, complaint, 'AcceptNextConnection', patienceMs);
  if (reason) assert.equal(listener.AcceptFailReason, reason, listener.LastErrorText);
}

module.exports = {
  accept,
  assertEchoes,
  assertRefuses,
  assertRejects,
  call,
  connect,
  credentialsOf,
  ecServer,
  echoServer,
  intermediate,
  listen,
  must,
  mustNot,
  newSocket,
  ourListener,
  patienceMs,
  permissive,
  readLine,
  root,
  rsaServer,
  san,
};
