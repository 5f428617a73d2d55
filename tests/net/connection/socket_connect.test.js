'use strict';

const assert = require('node:assert/strict');
const dgram = require('node:dgram');
const { once } = require('node:events');
const os = require('node:os');
const { test } = require('node:test');
const { quorvan, closedPort, fails, freePort, runTask, succeeds, until } = require('../../support');
const { accept, connect, listen, newSocket, patience, socketPair } = require('./support');

const hasIpv6 = Object.values(os.networkInterfaces()).flat().some(({ address }) => address === '::1');

test('a host may be written in several ways', () => {
  const listener = listen();
  for (const host of [' LocalHost ', 'ftp://127.0.0.1/', 'wss://localhost:1/path', '127.1']) {
    const socket = connect(listener.ListenPort, { PreferIpv6: true }, host);
    assert.deepEqual([socket.RemoteIpAddress, socket.RemotePort], ['127.0.0.1', listener.ListenPort]);
    assert.equal(accept(listener).RemotePort, socket.LocalPort);
  }
});

test('an IPv6 listener takes IPv6 only', { skip: !hasIpv6 }, () => {
  const listener = listen({ ListenIpv6: true });
  assert.equal(connect(listener.ListenPort, {}, '[::1]').RemoteIpAddress, '::1');
  assert.equal(accept(listener).PreferIpv6, true);

  // The port is the listener's for IPv6 only, so another process may listen on it for IPv4: a connection to
  // 127.0.0.1 is then that process's. Either way the listener has none waiting, which a finished connect would
  // already have put in its queue.
  const socket = newSocket();
  if (!socket.Connect('127.0.0.1', listener.ListenPort, false, patience)) {
    fails(socket, false, 'WSAECONNREFUSED');
  }
  fails(listener, listener.AcceptNextConnection(1));
});

test('a connection comes from the chosen address and port', async () => {
  const listener = listen();
  // The port was free when it was chosen, but another process may take it first: then try another.
  for (let attempt = 1; ; attempt++) {
    const ClientPort = await freePort();
    const socket = newSocket({ ClientIpAddress: ' http://127.0.0.2/ ', ClientPort });
    if (!socket.Connect('127.0.0.1', listener.ListenPort, false, patience)) {
      assert.ok(attempt < 3 && socket.LastErrorText.includes('WSAEADDRINUSE'), socket.LastErrorText);
      continue;
    }
    const accepted = accept(listener);
    assert.deepEqual([accepted.RemoteIpAddress, accepted.RemotePort], ['127.0.0.2', ClientPort]);
    assert.equal(socket.LocalIpAddress, '127.0.0.2');
    return;
  }
});

test('a failed connect has its reason', async () => {
  const port = await closedPort();
  const cases = [
    [' / ', port, {}, 1, 'Cannot connect, hostname is zero length'],
    [':80', port, {}, 2, 'DNS lookup failed'],
    ['127.0.0.1', port, { ClientIpAddress: '1.2.3' }, 5, 'Invalid IPv4 address'],
    ['127.0.0.1', port, {}, 7, 'Connection rejected'],
    ['127.0.0.1', 65536 + port, {}, 7, 'The port must be'],
    ['http://', port, {}, 8, 'malformed URL'],
  ];
  for (const [host, toPort, properties, code, reason] of cases) {
    const socket = newSocket(properties);
    fails(socket, socket.Connect(host, toPort, false, patience), reason);
    assert.deepEqual([socket.ConnectFailReason, socket.IsConnected, socket.CheckWriteable(1)], [code, false, -1]);
  }
});

test('a connect that gets no answer times out, or is aborted', () => {
  // Linux ignores a SYN while the backlog is full.
  const listener = newSocket();
  listener.BindAndListen(0, 0);
  const waiting = [];
  let socket;
  do waiting.push((socket = newSocket()));
  while (socket.Connect('127.0.0.1', listener.ListenPort, false, 1) && waiting.length < 50);
  assert.equal(socket.ConnectFailReason, 6);

  Object.assign(socket, { HeartbeatMs: 1, AbortCheck: () => true });
  fails(socket, socket.Connect('127.0.0.1', listener.ListenPort, false, patience));
  assert.equal(socket.ConnectFailReason, 4);
});

test('options reach the socket', () => {
  const listener = listen({ TcpNoDelay: true });
  const log = connect(listener.ListenPort, { TcpNoDelay: true, KeepAlive: false, SoSndBuf: 10_000 }).LastErrorText;

  // Linux reports twice the size that was set.
  for (const line of ['SO_SNDBUF: 16384', 'TCP_NODELAY: 1', 'SO_KEEPALIVE: 0']) assert.ok(log.includes(line), log);
  assert.equal(accept(listener).TcpNoDelay, true);
});

test('a port can be bound again at once, but not twice', () => {
  const listener = listen();
  const port = listener.ListenPort;
  const client = connect(port);
  accept(listener).Close(1);
  client.Close(patience);

  const rival = newSocket();
  assert.equal(rival.BindAndListenPortRange(port, port, 5), -1);
  assert.match(rival.LastErrorText, /Failed to find usable port in range/);

  listener.Close(1);
  assert.equal(listener.ListenPort, 0);
  assert.equal(rival.BindAndListenPortRange(port, port, 5), port);

  const next = listener.BindAndListenPortRange(port, port + 20, 5);
  assert.ok(next > port && next <= port + 20 && next === listener.ListenPort);
});

test('accepting fails with its reason, and works in a task', async () => {
  const listener = newSocket();
  fails(listener, listener.AcceptNextConnection(1), 'Need to first Listen on a port');
  assert.equal(listener.AcceptFailReason, 20);

  listener.BindAndListen(0, 5);
  fails(listener, listener.AcceptNextConnection(5), 'seems very small');
  assert.deepEqual([listener.AcceptFailReason, listener.PollDataAvailable()], [5, false]);

  const accepting = runTask(listener.AcceptNextConnectionAsync(patience));
  await until(() => listener.AcceptFailReason === 0);
  assert.equal(listener.Close(1), false);

  const client = connect(listener.ListenPort);
  const accepted = new quorvan.Socket();
  accepted.LoadTaskResult(await accepting);
  accepted.SendString('hello');
  assert.equal(client.ReceiveString(), 'hello');
});

test('a connection moves with its settings and unread bytes', () => {
  const [source, peer] = socketPair({ StringCharset: 'utf-8' });
  peer.SendString('a;b');
  source.ReceiveUntilMatch(';');

  const owner = new quorvan.Socket();
  succeeds(owner, owner.TakeConnection(source));
  assert.deepEqual([owner.StringCharset, owner.ReceiveString(), source.IsConnected], ['utf-8', 'b', false]);
  fails(owner, owner.TakeConnection(source), 'No socket exists for taking.');
  assert.deepEqual([owner.TakeSocket(source), owner.NumSocketsInSet], [true, 0]);
});

test('a set selects among more than 1024 sockets', () => {
  const listener = listen();
  const set = new quorvan.Socket();
  assert.equal(set.SelectForReading(0), -1);

  const clients = Array.from({ length: 1100 }, () => {
    const client = connect(listener.ListenPort);
    succeeds(set, set.TakeSocket(accept(listener)));
    return client;
  });
  assert.deepEqual([set.SelectForReading(0), set.SelectForWriting(patience)], [0, 1100]);

  clients[3].SendString('early\r\n');
  clients[1099].SendString('late\r\nmore');
  while (set.SelectForReading(patience) < 2);

  // The index that was set last decides.
  for (const [selector, index, client] of [['Read', 1, 1099], ['Write', 5, 5], ['', 7, 7], ['Read', 0, 3]]) {
    set[`Selector${selector}Index`] = index;
    assert.equal(set.RemotePort, clients[client].LocalPort);
  }
  assert.deepEqual([set.SelectorIndex, set.SelectorWriteIndex], [-1, -1]);
  assert.equal(set.ReceiveToCRLF(), 'early\r\n');
  assert.match(set.LastErrorText, /ReceiveToCRLF/);

  // Closing one leaves the places of the others as they were.
  set.Close(1);
  assert.deepEqual([set.NumSocketsInSet, set.RemotePort], [1099, 0]);
  set.SelectorReadIndex = 1;
  assert.equal(set.ReceiveToCRLF(), 'late\r\n');

  // Bytes that were read ahead count as ready.
  assert.equal(set.SelectForReading(patience), 1);
  set.SelectorReadIndex = 0;
  assert.equal(set.ReceiveString(), 'more');

  clients[0].Close(1);
  assert.equal(set.SelectForReading(patience), 1);
  fails(set, set.ReceiveBytes());
  assert.deepEqual([set.ReceiveFailReason, set.SelectForReading(0), set.NumSocketsInSet], [10, 0, 1098]);
});

test('names are looked up, and remembered when the cache is on', () => {
  const socket = newSocket();
  assert.equal(socket.DnsLookup(' LOCALHOST ', patience), '127.0.0.1');
  assert.equal(socket.DnsLookup('10.0.0.1', patience), '10.0.0.1');
  fails(socket, socket.DnsLookup(' ', patience), 'domain name is empty');

  const global = new quorvan.Global();
  const cameFromCache = () => {
    assert.equal(socket.DnsLookup('http://127.1:80/', patience), '127.0.0.1');
    return socket.LastErrorText.includes('dnsCacheHit');
  };
  assert.deepEqual([cameFromCache(), cameFromCache()], [false, false]);

  global.EnableDnsCaching = true;
  for (const clear of [() => global.DnsClearCache(), () => socket.DnsCacheClear()]) {
    assert.deepEqual([cameFromCache(), cameFromCache()], [false, true]);
    clear();
  }
  global.EnableDnsCaching = false;
});

test('wake-on-LAN sends the magic packet to the given port', async () => {
  const receiver = dgram.createSocket('udp4');
  await once(receiver.bind(0, '127.0.0.1'), 'listening');
  const { port } = receiver.address();
  const socket = newSocket();

  fails(socket, socket.SendWakeOnLan('0011223344', port, '127.0.0.1'), 'MAC address must be 6 bytes');
  fails(socket, socket.SendWakeOnLan2('001122334455', port, '127.0.0.1', 'aabb'), 'should be 0, 4, or 6 bytes');
  succeeds(socket, socket.SendWakeOnLan2('001122334455', port, '127.0.0.1', 'aabbccdd'));

  const [packet] = await once(receiver, 'message');
  receiver.close();
  assert.equal(packet.toString('hex'), `${'ff'.repeat(6)}${'001122334455'.repeat(16)}aabbccdd`);
});

test('settings are normalised', () => {
  const cases = [
    ['SocksVersion', 6, 0],
    ['HttpProxyHostname', 'HTTPS://Proxy:8080/', 'proxy:8080'],
    ['SslProtocol', 'tls1.2orhigher', 'TLS 1.2 or higher'],
    ['SslProtocol', 'TLS 1.3 or lower', 'TLS 1.3'],
    ['SslProtocol', 'SSL 3.0 or higher', 'SSL 3.0 or higher'],
    ['SslAllowedCiphers', 'RSA2048, AES256-CBC', 'rsa2048, aes256-cbc'],
  ];
  for (const [name, value, expected] of cases) assert.equal(newSocket({ [name]: value })[name], expected);
});

test('a GET request names the host without its port', () => {
  const request = newSocket().BuildHttpGetRequest('http://example.com:8080/a/b?x=1#top');
  assert.match(request, /^GET \/a\/b\?x=1 HTTP\/1\.1\r\n.*\r\nHost: example\.com\r\n\r\n$/s);
});
