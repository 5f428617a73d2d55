'use strict';

const assert = require('node:assert/strict');
const { before, test } = require('node:test');
const { closedPort, fails, quorvan, startNodePeer, startPeer, succeeds, tempFolder } = require('../../support');
const { connect, newSocket, patience, startEchoServer } = require('../connection/support');
const { makeSelfSigned } = require('../../support/certificates');

let echo;
before(async () => (echo = await startEchoServer()));

const socks = (SocksVersion, proxy, more) => ({ SocksVersion, SocksHostname: '127.0.0.1', SocksPort: proxy.port, ...more });
const http = (proxy, more) => ({ HttpProxyHostname: '127.0.0.1', HttpProxyPort: proxy.port, ...more });

function echoesThrough(proxy, properties, host) {
  const socket = connect(echo.port, properties, host);
  const log = socket.LastErrorText;
  assert.equal(socket.RemotePort, proxy.port);
  socket.SendString('ping\r\n');
  assert.equal(socket.ReceiveToCRLF(), 'ping\r\n');
  return log;
}

function refused(properties, reason, host = '127.0.0.1', port = echo.port) {
  const socket = newSocket(properties);
  fails(socket, socket.Connect(host, port, false, patience), reason);
  assert.equal(socket.IsConnected, false);
  return socket.ConnectFailReason;
}

test('SOCKS5 with microsocks', async () => {
  const proxy = await startPeer('microsocks', (port) => ['-i', '127.0.0.1', '-p', port, '-u', 'ann', '-P', 'secret']);
  const login = socks(5, proxy, { SocksUsername: 'ann', SocksPassword: 'secret' });
  for (const host of ['127.0.0.1', 'localhost']) assert.doesNotMatch(echoesThrough(proxy, login, host), /secret/);

  refused({ ...login, SocksPassword: 'wrong' }, 'SOCKS5 server rejected username/password');
  // Cut at the NUL, the password would be accepted.
  refused({ ...login, SocksPassword: 'secret\u0000junk' }, 'holds CR, LF or NUL; nothing was sent');
  refused({ ...login, SocksPassword: '' }, 'No acceptable SOCKS5 methods');
  refused({ ...login, SocksPassword: 'secret'.padEnd(256 + 6) }, 'longer than 255 bytes');
  refused(login, 'longer than 255 bytes', `${'a'.repeat(256)}.example`);
  refused(login, 'Invalid SOCKS5 destination IP address', '1.2.3');
  refused(login, 'SOCKS5 server rejected connection request', '127.0.0.1', await closedPort());
});

test('SOCKS4 with dante', async () => {
  const folder = tempFolder();
  const configuration = (port) => `
    logoutput: stderr
    internal: 127.0.0.1 port = ${port}
    external: 127.0.0.1
    clientmethod: none
    socksmethod: none
    client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
    socks pass { from: 0.0.0.0/0 to: 127.0.0.1/32 }`;
  const proxy = await startPeer('/usr/sbin/danted', (port) => [
    ...['-f', folder.write('conf', `${configuration(port)}\n`), '-p', folder.path('pid')],
  ]);

  echoesThrough(proxy, socks(4, proxy, { SocksUsername: 'ann' }), 'localhost');
  refused(socks(4, proxy), 'SOCKS4 connect request denied.', '127.0.0.2');
  await proxy.stop();
});

test('CONNECT with tinyproxy', async () => {
  const proxy = await startPeer('tinyproxy', (port) => [
    ...['-d', '-c', tempFolder().write('conf', `Port ${port}\nListen 127.0.0.1\nBasicAuth ann secret\n`)],
  ]);
  const login = http(proxy, { HttpProxyUsername: 'ann', HttpProxyPassword: 'secret' });

  const afterChallenge = echoesThrough(proxy, login);
  assert.match(afterChallenge, /Re-sending with Basic Authorization header/);
  assert.ok(!afterChallenge.includes(btoa('ann:secret')));
  assert.doesNotMatch(echoesThrough(proxy, { ...login, HttpProxyAuthMethod: 'Basic' }), /Re-sending/);

  assert.equal(refused(http(proxy), 'Proxy authentication is required.'), 50);
  refused({ ...login, HttpProxyPassword: 'wrong' }, 'Non-success CONNECT response.');
});

test('replies to CONNECT are read by their status', async () => {
  const replies = {
    'HTTP/1.0 204\n\ngreeting': 'greeting',
    'HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\ngreeting': 'greeting',
    'HTTP/1.1 403 not 200 at all\r\n\r\n': /Non-success/,
    'SSH-2.0 200 \r\n\r\n': /Non-success/,
    'HTTP/1.1 200 OK\r\n': /Failed to read CONNECT response/,
    [`HTTP/1.1 200 OK\r\n${'a: b\r\n'.repeat(20_000)}\r\n`]: /too long/,
  };

  // The target's name chooses the reply.
  const proxy = await startNodePeer(
    (replies) =>
      require('net').createServer((c) =>
        c.on('error', () => {}).once('data', (request) => c.end(replies[/reply(\d+)/.exec(request)?.[1]] ?? `HTTP/1.1 200 OK\r\n\r\n${request}`)),
      ),
    Object.keys(replies),
  );

  Object.values(replies).forEach((expected, index) => {
    if (expected instanceof RegExp) refused(http(proxy), expected, `reply${index}`);
    else assert.equal(connect(1, http(proxy), `reply${index}`).ReceiveBytesN(8).toString(), expected);
  });

  // The target and the Host field are the same authority, port included.
  for (const [host, port, authority] of [['example.com', 80, 'example.com:80'], ['::1', 80, '[::1]:80'], ['example.com', 443, 'example.com:443']]) {
    const lines = connect(port, http(proxy), host).ReceiveUntilMatch('\r\n\r\n').split('\r\n');
    assert.equal(lines[0], `CONNECT ${authority} HTTP/1.1`);
    assert.deepEqual(lines.filter((line) => /^host:/i.test(line)), [`Host: ${authority}`]);
  }
  // Socket.Connect refuses such a name before the proxy is asked.
  refused(http(proxy), 'The host name holds CR, LF or NUL', 'example.com\r\nX: y');
  refused(http(proxy, { HttpProxyUsername: 'ann\r\nX: y' }), 'holds CR, LF or NUL');
  refused(http(proxy, { HttpProxyUsername: 'ann', HttpProxyPassword: 'pw\u0000junk' }), 'holds CR, LF or NUL');
});

// Lets "ann" through if her NTLMv2 proof is right. `refusal` is the body of each 407, with its framing. With
// `tls`, it acts like the proxies that remember a client that has passed, and carry TLS only on a new
// connection: it then greets with those credentials.
function ntlmProxy({ refusal, tls }) {
  const { createHmac } = require('crypto');
  const hmac = (key, ...parts) => createHmac('md5', key).update(Buffer.concat(parts)).digest();
  const passwordHash = Buffer.from('8846f7eaee8fb117ad06bdd830b7586c', 'hex'); // MD4 of "password"
  const type2 = Buffer.from(`4e544c4d53535000020000000000000030000000018280000123456789abcdef${'00'.repeat(8)}040004003000000000000000`, 'hex');
  let passed = false;

  function isAnn(type3) {
    const field = (at) => type3.subarray(type3.readUInt32LE(at + 4)).subarray(0, type3.readUInt16LE(at));
    const key = hmac(passwordHash, Buffer.from('ANN', 'utf16le'), field(28));
    return hmac(key, type2.subarray(24, 32), field(20).subarray(16)).equals(field(20).subarray(0, 16));
  }

  return require('net').createServer((client) => {
    let challenged = false;
    const server = tls ? 'Server: WinGate Engine\r\n' : '';
    const refuse = (offer) => client.write(`HTTP/1.0 407 Who\r\n${server}Proxy-Authenticate: ${offer}\r\n${refusal}`);
    client.on('error', () => {}).on('data', (request) => {
      const message = Buffer.from(/NTLM (\S+)/.exec(request)?.[1] ?? '', 'base64');
      if (tls && passed && message.length === 0) {
        client.removeAllListeners('data').write('HTTP/1.1 200 OK\r\n\r\n');
        new (require('tls').TLSSocket)(client, { isServer: true, ...tls }).on('error', () => {}).end('greeting');
      } else if (challenged && isAnn(message)) {
        passed = true;
        client.end(`HTTP/1.1 200 OK\r\n\r\n${tls ? '' : 'greeting'}`);
      } else if ((challenged = message[8] === 1)) refuse(`NTLM ${type2.toString('base64')}`);
      else refuse('NTLM');
    });
  });
}

test('CONNECT with NTLM', async () => {
  const login = { HttpProxyUsername: 'ann', HttpProxyPassword: 'password', HttpProxyDomain: 'OFFICE' };
  const chunked = 'Transfer-Encoding: chunked\r\n\r\n';

  for (const [refusal, HttpProxyAuthMethod] of [['Content-Length: 2\r\n\r\nno', 'NTLM'], [`${chunked}2;x\r\nno\r\n0\r\n\r\n`, '']]) {
    const settings = http(await startNodePeer(ntlmProxy, { refusal }), { ...login, HttpProxyAuthMethod });
    assert.equal(connect(443, settings).ReceiveBytesN(8).toString(), 'greeting');
    assert.equal(refused({ ...settings, HttpProxyPassword: 'wrong' }, 'Non-success CONNECT response.'), 50);
  }
  refused(http(await startNodePeer(ntlmProxy, { refusal: `${chunked}ffffffffff\r\n` }), login), 'too large');

  // NTLMv2 unless NTLMv1 is asked for by name.
  const settings = http(await startNodePeer(ntlmProxy, { refusal: 'Content-Length: 0\r\n\r\n' }), login);
  for (const [version, passes] of [[0, true], [3, true], [1, false], [2, true]]) {
    new quorvan.Global().DefaultNtlmVersion = version;
    if (passes) assert.equal(connect(443, settings).ReceiveBytesN(8).toString(), 'greeting', `${version}`);
    else refused(settings, 'Non-success CONNECT response.');
  }

  // TLS through a proxy that wants it on a fresh connection once NTLM has passed.
  const { keyPem: key, chainPem: cert } = makeSelfSigned('/CN=localhost', { key: 'rsa', san: 'DNS:localhost' });
  const proxy = await startNodePeer(ntlmProxy, { refusal: 'Content-Length: 0\r\n\r\n', tls: { key, cert } });
  const socket = newSocket(http(proxy, { ...login, HttpProxyAuthMethod: 'NTLM', RequireSslCertVerify: false }));
  succeeds(socket, socket.Connect('localhost', 443, true, patience));
  assert.equal(socket.ReceiveBytesN(8).toString(), 'greeting');
});

test('the settings choose the route', async () => {
  const unreachable = { port: await closedPort() };
  refused({ ...http(echo), ...socks(5, unreachable) }, 'Failed to connect to SOCKS5 server.');

  // Plain HTTP goes to the proxy itself.
  const socket = connect(80, http(echo, { HttpProxyForHttp: true }), 'example.com');
  succeeds(socket, socket.SendString('GET\r\n'));
  assert.equal(socket.ReceiveToCRLF(), 'GET\r\n');
});
