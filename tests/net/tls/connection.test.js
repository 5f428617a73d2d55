'use strict';

// The life of a connection: extensions, resumption, renegotiation, data, and TLS in mid-connection.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const net = require('node:net');
const { test } = require('node:test');
const tls = require('node:tls');
const { patternBytes, quorvan, startPeer, succeeds, until } = require('../../support');
const peers = require('./peers');

const { accept, assertEchoes, assertRefuses, assertRejects, call, connect, echoServer, listen } = peers;
const { must, mustNot, newSocket, ourListener, patienceMs, readLine, rsaServer } = peers;

const tls12 = { maxVersion: 'TLSv1.2' };

function nodeClient(t, { port }, options) {
  const peer = tls.connect({ host: '127.0.0.1', port, rejectUnauthorized: false, ...options }).on('error', () => {});
  t.after(() => peer.destroy());
  return peer;
}

async function sessionServer(t) {
  const sessions = new Map();
  const server = await echoServer(t, tls12);
  server.on('newSession', (id, session, done) => done(void sessions.set(id.toString('hex'), session)));
  server.on('resumeSession', (id, done) => done(null, sessions.get(id.toString('hex'))));
  return Object.assign(server, { sessions });
}

test('a HelloRetryRequest for each curve, and each curve in TLS 1.2', async (t) => {
  for (const ecdhCurve of ['P-256', 'P-384', 'P-521']) {
    const server = await echoServer(t, { ecdhCurve });
    for (const SslProtocol of ['TLS 1.3', 'TLS 1.2']) await assertEchoes(await connect(server, { SslProtocol }));
  }
});

test('the server name and ALPN', async (t) => {
  const server = await echoServer(t, { ALPNProtocols: ['h2', 'imap'] });
  for (const [host, settings, name] of [
    ['127.0.0.1', {}, false],
    ['127.0.0.1', { SniHostname: 'example.com' }, 'example.com'],
    ['localhost', {}, false],
    ['localhost', { SniHostname: 'example.com', UncommonOptions: 'TlsAllowSniLocalhost' }, 'localhost'],
  ]) {
    await assertEchoes(await connect({ host, port: server.port }, { AlpnProtocol: 'imap', ...settings }));
    assert.equal(server.peers.at(-1).servername, name);
    assert.equal(server.peers.at(-1).alpnProtocol, 'imap');
  }
});

test('versions that cannot be agreed', async (t) => {
  await assertRefuses(await echoServer(t, { maxVersion: 'TLSv1.1' }), { SslProtocol: 'TLS 1.2 or higher' }, 107);

  for (const [SslProtocol, maxVersion] of [['TLS 1.3', 'TLSv1.3'], ['TLS 1.2', 'TLSv1.1']]) {
    const listener = ourListener(t, { SslProtocol });
    nodeClient(t, listener, { ...peers.permissive, maxVersion });
    await assertRejects(listener, 117, 'Unable to agree');
  }
});

function opensslServer(t, ...args) {
  const server = startPeer('openssl', (port) => [
    ...['s_server', '-accept', `127.0.0.1:${port}`, '-cert', rsaServer.path, '-key', rsaServer.keyPath, ...args],
  ]);
  t.after(async () => (await server).stop());
  return server;
}

test('a server that hangs up on the first hello is asked once more, without TLS 1.3, but not fooled', async (t) => {
  for (const [args, fallsBack] of [
    [['-no_tls1_3'], true],
    [[], false],
  ]) {
    const server = await opensslServer(t, '-rev', ...args);
    let attempts = 0;
    const front = await listen(
      t,
      net.createServer((raw) => (++attempts === 1 ? raw.destroy() : raw.pipe(net.connect(server.port, '127.0.0.1').on('error', () => {})).pipe(raw))),
    );
    if (fallsBack) assert.equal((await connect(front)).TlsVersion, 'TLS 1.2');
    else await assertRefuses(front, {}, 103, 'inappropriate fallback');
    assert.equal(attempts, 2);
  }
});

// RFC 8996: TLS 1.0 and TLS 1.1 only where a setting names a range that holds them, at either end. The default,
// and a text that is not known, which gives the default, leave them out.
test('TLS 1.0 and TLS 1.1 are spoken only when a setting names them, against OpenSSL at either end', async (t) => {
  const older = ['-cipher', 'DEFAULT@SECLEVEL=0'];
  const complaint = 'spoken only where SslProtocol names a range';
  const versions = [
    ['-tls1', 'TLS 1.0', ['TLS 1.0', 'TLS 1.0 or higher', 'TLS 1.0 or lower', 'TLS 1.1 or lower', 'SSL 3.0 or higher']],
    ['-tls1_1', 'TLS 1.1', ['TLS 1.1', 'TLS 1.1 or higher', 'TLS 1.2 or lower', 'TLS 1.0 or higher']],
  ];
  for (const [option, version, naming] of versions) {
    const server = await opensslServer(t, option, ...older, '-rev');
    for (const SslProtocol of ['', 'default', 'TLS 1.0 or highr', 'TLS 1.2 or higher']) {
      await assertRefuses(server, { SslProtocol }, 107, complaint);
    }
    for (const SslProtocol of naming) {
      const socket = await connect(server, { SslProtocol });
      assert.equal(socket.TlsVersion, version, SslProtocol);
      await must(socket, 'SendString', 'abc\n');
      assert.equal((await must(socket, 'ReceiveUntilMatch', '\n')).GetResultString(), 'cba\n');
      await must(socket, 'Close', 1_000);
    }
  }

  // OpenSSL at its defaults still gets TLS 1.3, and TLS 1.2 where it goes no higher.
  for (const [args, version] of [[[], 'TLS 1.3'], [['-no_tls1_3'], 'TLS 1.2']]) {
    const socket = await connect(await opensslServer(t, '-rev', ...args));
    assert.equal(socket.TlsVersion, version);
    await must(socket, 'Close', 1_000);
  }

  // Our server.
  const byDefault = ourListener(t);
  for (const [option, version, naming] of versions) {
    const refused = opensslClient(t, byDefault, option, ...older);
    await assertRejects(byDefault, 117, complaint);
    assert.match(await refused.ended, /alert/);

    for (const SslProtocol of naming) {
      const listener = ourListener(t, { SslProtocol });
      const client = opensslClient(t, listener, option, ...older);
      client.stdin.write('hello\r\n');
      const socket = await accept(listener);
      assert.equal(socket.TlsVersion, version, SslProtocol);
      assert.equal(await readLine(socket), 'hello');
      await must(socket, 'Close', 1_000);
      await client.ended;
    }
  }
  const client = opensslClient(t, byDefault, '-tls1_2');
  client.stdin.write('hello\r\n');
  const socket = await accept(byDefault);
  assert.deepEqual([socket.TlsVersion, await readLine(socket)], ['TLS 1.2', 'hello']);
});

/** `openssl s_client` until the end of the test. Its `ended` resolves with what it wrote. */
function opensslClient(t, { port }, ...args) {
  const client = spawn('openssl', ['s_client', '-connect', `127.0.0.1:${port}`, '-ign_eof', ...args]);
  t.after(() => client.kill());
  let output = '';
  for (const stream of [client.stdout, client.stderr]) stream.on('data', (chunk) => (output += chunk));
  client.ended = once(client, 'exit').then(() => output);
  return client;
}

test('the server signs with what an OpenSSL client asks for, and refuses a needless fallback', async (t) => {
  const listener = ourListener(t);
  // PSS with SHA-512 and a salt of the hash's length needs more than a 1,024-bit key.
  const small = ourListener(t, {}, { certificate: peers.intermediate.issue('/CN=localhost', { key: 'rsa1024', san: peers.san }) });
  for (const [sigalgs, type, digest, server] of [
    ['rsa_pss_rsae_sha256', 'RSA-PSS', 'SHA256', listener],
    ['RSA+SHA384', 'RSA', 'SHA384', listener],
    ['RSA+SHA1:RSA+SHA512', 'RSA', 'SHA512', listener],
    ['rsa_pss_rsae_sha512:rsa_pss_rsae_sha384', 'RSA-PSS', 'SHA384', small],
  ]) {
    const client = opensslClient(t, server, '-tls1_2', '-sigalgs', sigalgs, '-cipher', 'ECDHE:@SECLEVEL=0');
    client.stdin.write('hello\r\n');
    const socket = await accept(server);
    assert.equal(await readLine(socket), 'hello');
    await must(socket, 'Close', 1_000);
    const output = await client.ended;
    assert.ok(output.includes(`Peer signature type: ${type}\n`) && output.includes(`Peer signing digest: ${digest}\n`), output);
  }

  const older = ourListener(t, { SslProtocol: 'TLS 1.1 or higher' });
  const client = opensslClient(t, older, '-tls1_1', '-fallback_scsv', '-cipher', 'DEFAULT:@SECLEVEL=0');
  await assertRejects(older, 117, 'fell back');
  assert.match(await client.ended, /inappropriate fallback/);
});

// The codes in the lines of `openssl -trace` that follow `heading`, to the first empty line.
function tracedSchemes(output, heading) {
  const start = output.indexOf(heading);
  assert.ok(start >= 0, output);
  const section = output.slice(start + heading.length).split('\n\n')[0];
  return [...section.matchAll(/\(0x([0-9a-f]{4})\)/g)].map(([, hex]) => parseInt(hex, 16));
}

// MD5 and SHA-1 have their hash in the high byte; the other schemes are SHA-2, or name no hash apart.
const isWeakScheme = (scheme) => scheme >> 8 === 1 || scheme >> 8 === 2;

test('SHA-1 signs no TLS 1.2 handshake, with an OpenSSL peer at either end', async (t) => {
  // At its defaults the server signs with SHA-2. What it traces of our offer holds neither MD5 nor SHA-1.
  const server = await opensslServer(t, '-trace');
  await must(await connect(server, { SslProtocol: 'TLS 1.2' }), 'Close', 1_000);
  await until(() => server.output().includes('ServerKeyExchange'));
  const offered = tracedSchemes(server.output(), 'extension_type=signature_algorithms(13)');
  assert.ok(offered.length > 0 && !offered.some(isWeakScheme), offered.map((scheme) => scheme.toString(16)).join());
  const signedWith = server.output().match(/ServerKeyExchange[^]*?Signature Algorithm: \S+ \(0x([0-9a-f]{4})\)/);
  assert.ok(signedWith, server.output());
  assert.ok([0x04, 0x05, 0x06, 0x08].includes(parseInt(signedWith[1], 16) >> 8), signedWith[0]);

  // A server that can sign only with SHA-1 finds nothing in our offer, and ends the handshake before it begins.
  const sha1Server = await opensslServer(t, '-sigalgs', 'RSA+SHA1', '-cipher', 'ECDHE:@SECLEVEL=0');
  await assertRefuses(sha1Server, { SslProtocol: 'TLS 1.2' }, 103, 'handshake failure');

  // Nor a client that names only SHA-1.
  const listener = ourListener(t);
  const sha1Client = opensslClient(t, listener, '-tls1_2', '-sigalgs', 'RSA+SHA1:ECDSA+SHA1', '-cipher', 'ECDHE:@SECLEVEL=0');
  await assertRejects(listener, 118, 'SHA-1 and MD5 are not used');
  assert.match(await sha1Client.ended, /handshake failure/);

  // Our CertificateRequest offers no SHA-1 either: a client that would sign with it has no certificate to send.
  const user = peers.root.issue('/CN=User', { key: 'rsa' });
  const demanding = ourListener(t, {}, { authorities: ['CN=TLS Root'] });
  const client = opensslClient(t, demanding, '-tls1_2', '-cert', user.path, '-key', user.keyPath,
    '-client_sigalgs', 'RSA+SHA1', '-cipher', 'ECDHE:@SECLEVEL=0');
  await assertRejects(demanding, 121, 'the client provided none');
  client.kill();
});

test('of the TLS 1.2 suites that an OpenSSL client offers, the server takes forward secrecy and AEAD first', async (t) => {
  const listener = ourListener(t);
  for (const [ciphers, chosen] of [
    ['ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES128-GCM-SHA256', 'ECDHE-RSA-AES128-GCM-SHA256'],
    ['AES128-SHA:AES256-GCM-SHA384:ECDHE-RSA-AES256-SHA', 'ECDHE-RSA-AES256-SHA'],
    ['AES128-SHA:AES256-GCM-SHA384', 'AES256-GCM-SHA384'],
    ['AES128-SHA', 'AES128-SHA'],
  ]) {
    const client = opensslClient(t, listener, '-tls1_2', '-cipher', ciphers);
    client.stdin.write('hello\r\n');
    const socket = await accept(listener);
    assert.equal(await readLine(socket), 'hello');
    await must(socket, 'Close', 1_000);
    assert.match(await client.ended, new RegExp(`Cipher is ${chosen}\n`), ciphers);
  }
});

test('the server changes its keys, and asks for ours to change too', async (t) => {
  const server = await opensslServer(t, '-msg');
  const count = (line) => server.output().split(`${line}, Handshake [length 0005], KeyUpdate`).length - 1;
  const socket = await connect(server);
  await must(socket, 'SendString', 'first\r\n');
  await until(() => server.output().includes('first'));

  // s_server takes a line of one letter for a command, and any other line for data to send.
  for (const [command, oursExpected] of [
    ['k', 0],
    ['K', 1],
  ]) {
    const sent = count('>>> TLS 1.3');
    server.child.stdin.write(`${command}\n`);
    await until(() => count('>>> TLS 1.3') > sent);
    server.child.stdin.write(`after ${command}\r\n`);
    assert.equal(await readLine(socket), `after ${command}`);

    await must(socket, 'SendString', `reply ${command}\r\n`);
    await until(() => server.output().includes(`reply ${command}`));
    assert.equal(count('<<< TLS 1.3'), oursExpected);
  }
});

test('a session is resumed with the same server, and checked anew', async (t) => {
  const server = await sessionServer(t);
  const socket = newSocket();
  const reconnect = async (target) => {
    await assertEchoes(await connect(target, socket));
    await must(socket, 'Close', 1_000);
    return target.reused;
  };
  server.on('secureConnection', (peer) => (server.reused = peer.isSessionReused()));

  assert.equal(await reconnect(server), false);
  assert.equal(await reconnect(server), true);

  socket.TlsPinSet = 'sha256, hex, 00';
  await assertRefuses(server, socket, 126);
  socket.TlsPinSet = '';

  server.sessions.clear();
  assert.equal(await reconnect(server), false);

  const other = await sessionServer(t);
  other.on('resumeSession', () => assert.fail('The session was offered to another port.'));
  await reconnect(other);
});

test('a client renegotiates, and lets the server do so', async (t) => {
  const server = await echoServer(t, tls12);
  const socket = await connect(server);
  await assertEchoes(socket);
  const [peer] = server.peers;
  const finished = new Set([peer.getFinished().toString('hex')]);

  await must(socket, 'TlsRenegotiate');
  await assertEchoes(socket);
  finished.add(peer.getFinished().toString('hex'));

  peer.renegotiate({ rejectUnauthorized: false }, () => {});
  const first = peer.getFinished();
  const line = readLine(socket);
  await until(() => !peer.getFinished().equals(first));
  peer.write('again\r\n');
  assert.equal(await line, 'again');
  assert.equal(finished.add(peer.getFinished().toString('hex')).size, 3);

  socket.TlsPinSet = 'sha256, hex, 00';
  await mustNot(socket, 'TlsPinSet', 'TlsRenegotiate');
  await mustNot(await connect(await echoServer(t)), 'TLS 1.3 has no renegotiation.', 'TlsRenegotiate');
});

test('a server renegotiates, and lets the client do so under the same settings', async (t) => {
  const listener = ourListener(t, { SslAllowedCiphers: 'aes256' });
  const peer = nodeClient(t, listener);
  const [socket] = await Promise.all([accept(listener), once(peer, 'secureConnect')]);

  peer.renegotiate({ rejectUnauthorized: false }, () => peer.write('again\r\n'));
  assert.equal(await readLine(socket), 'again');
  assert.equal(peer.getCipher().standardName, 'TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA');

  const before = peer.getFinished();
  peer.pipe(peer);
  await must(socket, 'TlsRenegotiate');
  await assertEchoes(socket);
  assert.notDeepEqual(peer.getFinished(), before);
});

test('a connection survives a server that declines to renegotiate', async (t) => {
  const socket = await connect(await opensslServer(t, '-tls1_2', '-no_renegotiation', '-rev'));
  await mustNot(socket, 'declined to renegotiate', 'TlsRenegotiate');
  await must(socket, 'SendString', 'abc\n');
  assert.equal((await must(socket, 'ReceiveUntilMatch', '\n')).GetResultString(), 'cba\n');
});

test('megabytes both ways at once', async (t) => {
  const data = patternBytes(12_000_003);
  for (const SslProtocol of ['TLS 1.3', 'TLS 1.1']) {
    const writer = await connect(await echoServer(t), { SslProtocol });
    const reader = writer.CloneSocket();
    const [received] = await Promise.all([must(reader, 'ReceiveBytesN', data.length), must(writer, 'SendBytes', data)]);
    assert.ok(data.equals(received.GetResultBytes()));
  }
});

test('session tickets are not data, and a close_notify ends the data', async (t) => {
  const server = await echoServer(t);
  const socket = await connect(server);
  await until(() => server.peers.length === 1);
  assert.equal(socket.PollDataAvailable(), false);

  server.peers[0].end('last\r\n');
  assert.equal(await readLine(socket), 'last');
  await until(() => !socket.IsConnected);
  await call(socket, 'ReceiveBytes');
  assert.equal(socket.ReceiveFailReason, 10);
});

test('a handshake with a silent server can be cancelled', async (t) => {
  const server = await listen(t, net.createServer());
  const task = newSocket().ConnectAsync('127.0.0.1', server.port, true, patienceMs);
  const ended = new Promise((resolve) => task.Run(resolve));
  await once((await once(server, 'connection'))[0], 'data');
  task.Cancel();
  await ended;
  assert.equal(task.TaskSuccess, false);
});

test('TLS starts and ends in mid-connection, and what came in the clear is dropped', async (t) => {
  const program = `
import socket, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
plain = socket.create_server(('127.0.0.1', int(sys.argv[1]))).accept()[0]
plain.sendall(b'go ahead\\r\\ninjected\\r\\n')
secure = context.wrap_socket(plain, server_side=True)
secure.sendall(secure.recv(100))
plain = secure.unwrap()
plain.sendall(b'clear again\\r\\n')
plain.sendall(plain.recv(100))
`;
  const server = await startPeer('/usr/bin/python3', (port) => ['-c', program, port, rsaServer.chainPath, rsaServer.keyPath]);
  t.after(() => server.stop());

  const socket = newSocket();
  await must(socket, 'Connect', '127.0.0.1', server.port, false, patienceMs);
  await mustNot(socket, 'Not a TLS connection.', 'ConvertFromSsl');
  assert.equal(await readLine(socket), 'go ahead');
  await must(socket, 'ConvertToSsl');
  await assertEchoes(socket, 'secret');
  await must(socket, 'ConvertFromSsl');
  assert.equal(await readLine(socket), 'clear again');
  await assertEchoes(socket);
});

test('an accepted connection starts TLS as the server', async (t) => {
  const listener = new quorvan.Socket();
  succeeds(listener, listener.BindAndListen(0, 1));
  t.after(() => listener.Close(1));
  const raw = net.connect(listener.ListenPort, '127.0.0.1');
  const socket = await accept(listener);
  await mustNot(socket, 'No server certificate has been specified.', 'ConvertToSsl');

  succeeds(socket, socket.InitSslServer(rsaServer.cert({ withKey: true })));
  const peer = nodeClient(t, {}, { socket: raw });
  peer.pipe(peer);
  await must(socket, 'ConvertToSsl');
  await assertEchoes(socket);
});

test('an IPv6 address is not sent as the server name', async (t) => {
  const server = tls.createServer(peers.credentialsOf(rsaServer), (peer) => peer.end(`${peer.servername}\r\n`));
  t.after(() => server.close());
  try {
    await once(server.listen(0, '::1'), 'listening');
  } catch {
    return t.skip('This system has no IPv6 loopback.');
  }

  const socket = await connect({ host: '::1', port: server.address().port });
  assert.equal(await readLine(socket), 'false');
  await must(socket, 'Close', 1_000);
});
