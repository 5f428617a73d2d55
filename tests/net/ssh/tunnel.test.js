'use strict';

const assert = require('node:assert/strict');
const { once } = require('node:events');
const fs = require('node:fs');
const net = require('node:net');
const { buffer } = require('node:stream/consumers');
const test = require('node:test');
const { quorvan, closedPort, fails, inFreshNode, patternBytes, runTask, runText, startNodePeer, succeeds, tempFolder, until } = require('../../support');
const { makeSelfSigned } = require('../../support/certificates');
const { keyPath, logIn, sshKey, startSshd, user } = require('../../support/sshd');

const sshd = startSshd({ RekeyLimit: '4M' });
const echo = startNodePeer(() => require('net').createServer({ allowHalfOpen: true }, (socket) => socket.on('error', () => {}).pipe(socket)));

async function openTunnel(properties) {
  const tunnel = logIn(new quorvan.SshTunnel(), (await sshd).port, { ListenBindIpAddress: '127.0.0.1', ...properties });
  succeeds(tunnel, tunnel.BeginAccepting(0));
  return tunnel;
}

const toEcho = async () => ({ DestHostname: '127.0.0.1', DestPort: (await echo).port });
const connectTo = (tunnel, host = '127.0.0.1') => net.connect({ port: tunnel.ListenPort, host, allowHalfOpen: true });
const exchange = (tunnel, bytes, host) => buffer(connectTo(tunnel, host).end(bytes));

// The local addresses of the sockets that listen on the port, as /proc/net/tcp and tcp6 write them: another
// program may listen on the same port number at another address, in the other family.
function listeningAddresses(port) {
  const hexPort = port.toString(16).toUpperCase().padStart(4, '0');
  const addresses = [];
  for (const file of ['/proc/net/tcp', '/proc/net/tcp6']) {
    for (const line of fs.readFileSync(file, 'utf8').split('\n').slice(1)) {
      const [, local, , state] = line.trim().split(/\s+/);
      if (state === '0A' && local.endsWith(`:${hexPort}`)) addresses.push(local.split(':')[0]);
    }
  }
  return addresses;
}

test('a tunnel listens on the loopback address unless it is given another', async () => {
  const cases = [
    [{}, '0100007F', '127.0.0.1'],
    [{ ListenBindIpAddress: ' ' }, '0100007F', '127.0.0.1'],
    [{ PreferIpv6: true }, '00000000000000000000000001000000', '::1'],
    [{ ListenBindIpAddress: '0.0.0.0' }, '00000000', '127.0.0.1'],
    [{ ListenBindIpAddress: '::', PreferIpv6: true }, '0'.repeat(32), '::1'],
  ];
  for (const [properties, address, host] of cases) {
    const tunnel = await openTunnel({ ...(await toEcho()), ListenBindIpAddress: '', ...properties });
    const addresses = listeningAddresses(tunnel.ListenPort);
    assert.ok(addresses.includes(address), `${JSON.stringify(properties)}: ${addresses}`);
    assert.equal(String(await exchange(tunnel, 'through', host)), 'through');
    succeeds(tunnel, tunnel.StopAccepting(true));
  }
});

test('many clients at once, each closing its half first', async () => {
  const tunnel = await openTunnel({ ...(await toEcho()), KeepAcceptLog: true, KeepTunnelLog: true });
  const messages = Array.from({ length: 12 }, (_, index) => patternBytes(index < 2 ? 12_000_000 : index * 1000, index));
  const answers = await Promise.all(messages.map((bytes) => exchange(tunnel, bytes)));

  answers.forEach((answer, index) => assert.ok(answer.equals(messages[index])));
  assert.match(tunnel.AcceptLog, /Accepted new client connection/);
  assert.match(tunnel.TunnelLog, /Opened new SSH channel/);
});

test('the logs go to their files as well', async () => {
  const folder = tempFolder();
  const tunnel = await openTunnel({ ...(await toEcho()), AcceptLogPath: folder.path('accept.log'), TunnelLogPath: folder.path('tunnel.log') });
  assert.equal(String(await exchange(tunnel, 'logged')), 'logged');
  succeeds(tunnel, tunnel.StopAccepting(true));

  assert.match(fs.readFileSync(folder.path('accept.log'), 'utf8'), /Accepted new client connection/);
  assert.match(fs.readFileSync(folder.path('tunnel.log'), 'utf8'), /Opened new SSH channel/);
  assert.equal(tunnel.AcceptLogPath, folder.path('accept.log'));
});

test('stopping closes clients, channels and the port', async () => {
  const tunnel = await openTunnel(await toEcho());
  fails(tunnel, tunnel.BeginAccepting(0), 'already running');
  const client = connectTo(tunnel);
  client.write('x');
  await once(client, 'data');
  assert.match(tunnel.GetCurrentState(), /<openChannels count="1">.*<clients count="1">/);

  succeeds(tunnel, tunnel.DisconnectAllClients(true));
  await once(client, 'end');
  client.destroy();
  await until(() => tunnel.GetCurrentState().includes('<openChannels count="0"'));

  succeeds(tunnel, tunnel.CloseTunnel(true));
  assert.equal(String(await exchange(tunnel, 'again')), 'again');

  succeeds(tunnel, tunnel.StopAccepting(true));
  await assert.rejects(exchange(tunnel, ''), /ECONNREFUSED/);
  tunnel.DestHostname = '"<';
  assert.match(tunnel.GetCurrentState(), /staticDestHost="&quot;&lt;"/);
});

test('a channel that the server refuses closes its client, with a line in the log', async () => {
  const tunnel = await openTunnel({ DestHostname: '127.0.0.1', DestPort: await closedPort(), KeepTunnelLog: true });
  for (const bytes of ['', 'GET / HTTP/1.0\r\n\r\n']) {
    tunnel.TunnelLog = '';
    // The client keeps its side open: only the tunnel can end the connection.
    const client = net.connect({ port: tunnel.ListenPort, host: '127.0.0.1' }).on('error', () => {});
    if (bytes) client.write(bytes);
    const [received] = await Promise.all([buffer(client), once(client, 'close')]);
    assert.equal(String(received), '');
    assert.match(tunnel.TunnelLog, /failed to open direct-tcp SSH channel\s+\S+ failReason: Connection refused/);
  }
});

test('SOCKS', async () => {
  const web = await startNodePeer(() => require('http').createServer((request, response) => response.end('page')));
  const tunnel = await openTunnel({ DynamicPortForwarding: true, KeepTunnelLog: true });
  const silent = connectTo(tunnel);
  const fetch = (scheme, login = '') => runText('curl', ['-sS', '--noproxy', '', '-x', `${scheme}://${login}127.0.0.1:${tunnel.ListenPort}`, `http://127.0.0.1:${web.port}/`]);
  const answerTo = async (hex) => (await exchange(tunnel, Buffer.from(hex, 'hex'))).toString('hex');

  for (const scheme of ['socks4', 'socks5', 'socks5h']) assert.equal(fetch(scheme), 'page');

  const port = (await closedPort()).toString(16).padStart(4, '0');
  assert.equal(await answerTo(`050100050100017f000001${port}`), `0500050500017f000001${port}`);
  assert.equal(await answerTo(`0401${port}7f00000100`), `005b${port}7f000001`);
  assert.equal(await answerTo('040200507f00000100'), '005b00507f000001');
  assert.equal(await answerTo(`040100507f000001${'61'.repeat(600)}`), '005b00507f000001');

  // SOCKS4a names its host after the user ID, which is not read: refused, never forwarded to 0.0.0.x.
  assert.throws(() => fetch('socks4a'));
  for (const name of ['127.0.0.1', 'localhost']) {
    tunnel.TunnelLog = '';
    const request = `040100500000000175${Buffer.from(name).toString('hex')}00`;
    assert.equal(await answerTo(`${request}${Buffer.from('GET /').toString('hex')}`), '005b005000000001');
    assert.match(tunnel.TunnelLog, /SOCKS4a \(a host name after the user ID\) is not supported/);
    assert.doesNotMatch(tunnel.TunnelLog, /destIP|startNewClient/);
  }

  // Refused without a reply, or left half said; the log tells which.
  const unanswered = [
    ['050100050100040000000000000000000000000000000001' + port, 'does not support IPv6 addresses'],
    ['0500', 'Number of SOCKS5 authentication methods = 0'],
    ['0401', 'Failed to receive destination port on SOCKS4 connection.'],
    ['050100050100030a6578', 'Failed to receive domain on SOCKS5 connection.'],
  ];
  for (const [hex, reason] of unanswered) {
    tunnel.TunnelLog = '';
    assert.equal(await answerTo(hex), hex.startsWith('0501') ? '0500' : '');
    assert.ok(tunnel.TunnelLog.includes(reason), tunnel.TunnelLog);
  }

  Object.assign(tunnel, { InboundSocksUsername: 'me', InboundSocksPassword: 'secret' });
  assert.equal(fetch('socks5', 'me:secret@'), 'page');
  for (const login of ['', 'me:wrong@', 'you:secret@']) assert.throws(() => fetch('socks5', login));
  assert.throws(() => fetch('socks4', 'me@'));

  const proxied = { SocksVersion: 5, SocksHostname: '127.0.0.1', SocksPort: tunnel.ListenPort, SocksUsername: 'me', SocksPassword: 'secret' };
  assert.equal((await sshd).connect(proxied).QuickCommand('echo in', 'utf-8'), 'in\n');
  silent.destroy();
});

test('a tunnel shares the connection of an Ssh that is in use', async () => {
  const ssh = (await sshd).connect();
  const tunnel = Object.assign(new quorvan.SshTunnel(), await toEcho(), { ListenBindIpAddress: '127.0.0.1' });
  succeeds(tunnel, tunnel.ConnectThroughSsh(ssh, '127.0.0.1', (await sshd).port));
  succeeds(tunnel, tunnel.AuthenticatePk(user, sshKey()));
  succeeds(tunnel, tunnel.BeginAccepting(0));

  const bytes = patternBytes(6_000_000);
  const [answer, task] = await Promise.all([exchange(tunnel, bytes), runTask(ssh.QuickCommandAsync('yes | head -c 6000000', 'utf-8'))]);
  assert.ok(answer.equals(bytes));
  assert.equal(task.GetResultString().length, 6_000_000);
});

test('forwarding outlives the object, and does not hold up the exit', async () => {
  const program = (quorvan, { port, user, path, properties }) => {
    const key = new quorvan.SshKey();
    key.FromOpenSshPrivateKey(key.LoadText(path));
    let tunnel = Object.assign(new quorvan.SshTunnel(), properties, { ListenBindIpAddress: '127.0.0.1' });
    tunnel.Connect('127.0.0.1', port);
    tunnel.AuthenticatePk(user, key);
    tunnel.BeginAccepting(0);
    const listenPort = tunnel.ListenPort;
    tunnel = null;
    globalThis.gc();

    const client = require('net').connect(listenPort, '127.0.0.1', () => client.write('alive'));
    client.on('data', (bytes) => console.log(String(bytes)) || client.unref());
  };
  const argument = { port: (await sshd).port, user, path: keyPath('user', 'ed25519'), properties: await toEcho() };
  assert.equal(inFreshNode(program, argument, { flags: ['--expose-gc'] }), 'alive');
});

test('several sockets on one connection, with and without TLS', async () => {
  const { keyPem: key, pem: cert } = makeSelfSigned('/CN=localhost');
  const secure = await startNodePeer((identity) => require('tls').createServer(identity, (socket) => socket.on('error', () => {}).pipe(socket)), { key, cert });

  // Its channels take its TLS settings; the peer's certificate is its own.
  const tunnel = Object.assign(new quorvan.Socket(), { RequireSslCertVerify: false });
  fails(tunnel, tunnel.SshOpenChannel('127.0.0.1', 1, false, 0), 'No SSH tunnel');
  succeeds(tunnel, tunnel.SshOpenTunnel('127.0.0.1', (await sshd).port));
  succeeds(tunnel, tunnel.SshAuthenticatePk(user, sshKey()));
  const plain = succeeds(tunnel, tunnel.SshOpenChannel('127.0.0.1', (await echo).port, false, 60_000));
  const overTls = succeeds(tunnel, tunnel.SshOpenChannel('127.0.0.1', secure.port, true, 60_000));

  const bytes = patternBytes(500_000);
  for (const socket of [plain, overTls]) succeeds(socket, socket.SendBytes(bytes));
  const tasks = await Promise.all([overTls, plain].map((socket) => runTask(socket.ReceiveBytesNAsync(bytes.length))));
  for (const task of tasks) assert.ok(task.GetResultBytes().equals(bytes));

  assert.equal(overTls.Close(1000), true);
  succeeds(plain, plain.SendString('still here\r\n'));
  assert.equal(plain.ReceiveToCRLF(), 'still here\r\n');
  succeeds(tunnel, tunnel.SshCloseTunnel());
});

test('a socket on the connection of an Ssh never goes around it', async () => {
  const ssh = (await sshd).connect();
  const socket = new quorvan.Socket();
  fails(socket, socket.UseSsh(new quorvan.Ssh()), 'No SSH transport exists');
  succeeds(socket, socket.UseSsh(ssh));
  succeeds(socket, socket.Connect('127.0.0.1', (await echo).port, false, 60_000));
  assert.equal(ssh.NumOpenChannels, 1);

  ssh.Disconnect();
  fails(socket, socket.Connect('127.0.0.1', (await echo).port, false, 60_000), 'SSH server disconnected.');
});
