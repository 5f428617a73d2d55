'use strict';

// TLS to a server behind an HTTP proxy, a SOCKS proxy or an SSH server: the handshake and the certificate
// checks are about the server at the far end, never about what carries the bytes.

const assert = require('node:assert/strict');
const { after, test } = require('node:test');
const { quorvan, fails, startNodePeer, startPeer, succeeds, tempFolder } = require('../../support');
const { makeRoot, trustRoots } = require('../../support/certificates');
const { sshKey, startSshd, user } = require('../../support/sshd');

const patience = 60_000;
const untrusted = 106;
const root = makeRoot('/CN=Far Root');
// Only the name, so that a check against the proxy's address would fail.
const far = root.issue('/CN=far', { san: 'DNS:localhost' });
const stranger = makeRoot('/CN=Stranger').issue('/CN=far', { san: 'DNS:localhost' });
const trusted = trustRoots(root);
after(() => trusted.Deactivate());

// openssl answers each line reversed; each Node server answers HTTPS requests with its name and what it was asked.
const reversing = (certificate) =>
  startPeer('openssl', (port) => [
    ...['s_server', '-quiet', '-accept', `127.0.0.1:${port}`, '-rev'],
    ...['-cert', certificate.path, '-key', certificate.keyPath],
  ]);
const https = (name) =>
  startNodePeer(
    ([identity, name]) =>
      require('https').createServer(identity, (request, response) => {
        response.end(`${name} ${request.headers.host} ${request.url}`);
      }),
    [{ key: far.keyPem, cert: far.pem }, name],
  );
const websites = Promise.all([https('A'), https('B')]);
const servers = Promise.all([reversing(far), reversing(stranger)]);

const tinyproxy = startPeer('tinyproxy', (port) => [
  ...['-d', '-c', tempFolder().write('conf', `Port ${port}\nListen 127.0.0.1\nBasicAuth ann secret\n`)],
]);
const microsocks = startPeer('microsocks', (port) => ['-i', '127.0.0.1', '-p', port, '-u', 'ann', '-P', 'secret']);
const sshd = startSshd();

async function intermediaries() {
  const [http, socks] = [await tinyproxy, await microsocks];
  return {
    'an HTTP proxy': { HttpProxyHostname: '127.0.0.1', HttpProxyPort: http.port, HttpProxyUsername: 'ann', HttpProxyPassword: 'secret' },
    'a SOCKS5 proxy': { SocksVersion: 5, SocksHostname: '127.0.0.1', SocksPort: socks.port, SocksUsername: 'ann', SocksPassword: 'secret' },
  };
}

const newSocket = (properties) =>
  Object.assign(new quorvan.Socket(), { MaxReadIdleMs: patience, MaxSendIdleMs: patience, RequireSslCertVerify: true }, properties);

// s_server serves one client at a time, so each socket is closed whatever happens.
function assertReverses(socket, port) {
  try {
    succeeds(socket, socket.Connect('localhost', port, true, patience));
    assert.equal(socket.GetSslServerCert().SubjectCN, 'far');
    succeeds(socket, socket.SendString('through\n'));
    assert.equal(socket.ReceiveUntilMatch('\n'), 'hguorht\n');
    return socket.RemotePort;
  } finally {
    socket.Close(patience);
  }
}

test('Socket reaches a TLS server through a proxy, and checks that server', async () => {
  const [good, bad] = await servers;
  for (const [name, properties] of Object.entries(await intermediaries())) {
    const intermediary = properties.HttpProxyPort ?? properties.SocksPort;
    assert.equal(assertReverses(newSocket(properties), good.port), intermediary, name);

    const refused = newSocket(properties);
    fails(refused, refused.Connect('localhost', bad.port, true, patience));
    assert.deepEqual([refused.IsConnected, refused.ConnectFailReason], [false, untrusted], name);
    assert.doesNotMatch(refused.LastErrorText, /secret/, name);
  }
});

test('Socket runs TLS inside a channel of an Ssh', async () => {
  const [good, bad] = await servers;
  const ssh = (await sshd).connect();
  const socket = newSocket();
  succeeds(socket, socket.UseSsh(ssh));
  assertReverses(socket, good.port);

  const refused = newSocket();
  succeeds(refused, refused.UseSsh(ssh));
  fails(refused, refused.Connect('localhost', bad.port, true, patience));
  assert.deepEqual([refused.IsConnected, refused.ConnectFailReason], [false, untrusted]);

  // The channels are gone, and the Ssh still serves.
  assert.equal(ssh.QuickCommand('echo after', 'utf-8'), 'after\n');
});

test('Http fetches over TLS through each proxy and through an SSH tunnel, from the server it names', async () => {
  const [a, b] = await websites;
  const tunnel = Object.assign(new quorvan.SshTunnel(), { DynamicPortForwarding: true, ListenBindIpAddress: '127.0.0.1' });
  succeeds(tunnel, tunnel.Connect('127.0.0.1', (await sshd).port));
  succeeds(tunnel, tunnel.AuthenticatePk(user, sshKey()));
  succeeds(tunnel, tunnel.BeginAccepting(0));

  const { 'an HTTP proxy': proxy, 'a SOCKS5 proxy': socks } = await intermediaries();
  const cases = {
    'an HTTP proxy': { ProxyDomain: '127.0.0.1', ProxyPort: proxy.HttpProxyPort, ProxyLogin: 'ann', ProxyPassword: 'secret' },
    'a SOCKS5 proxy': socks,
    'an SSH tunnel': { SocksVersion: 5, SocksHostname: '127.0.0.1', SocksPort: tunnel.ListenPort },
  };
  for (const [name, properties] of Object.entries(cases)) {
    const http = Object.assign(new quorvan.Http(), { RequireSslCertVerify: true }, properties);
    for (const [site, { port }] of [['A', a], ['B', b], ['A', a]]) {
      assert.equal(succeeds(http, http.QuickGetStr(`https://localhost:${port}/a?b`)), `${site} localhost:${port} /a?b`, name);
    }
  }

  // Without the root, the same way is refused.
  trusted.Deactivate();
  try {
    const http = Object.assign(new quorvan.Http(), { RequireSslCertVerify: true }, cases['an SSH tunnel']);
    fails(http, http.QuickGetStr(`https://localhost:${a.port}/`));
  } finally {
    succeeds(trusted, trusted.Activate());
  }
  succeeds(tunnel, tunnel.StopAccepting(true));
  succeeds(tunnel, tunnel.CloseTunnel(true));
});
