'use strict';

// Every version and suite, in both roles, against OpenSSL and GnuTLS.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const { test } = require('node:test');
const tls = require('node:tls');
const { run, runText, startPeer, tempFolder } = require('../../support');
const peers = require('./peers');

const { accept, assertEchoes, assertRefuses, assertRejects, connect, credentialsOf, ecServer, echoServer, must, ourListener } = peers;
const { permissive, readLine, rsaServer } = peers;

const suitesOf = (exchanges, ciphers) =>
  exchanges.flatMap((exchange) => ciphers.map((cipher) => `TLS_${exchange}_WITH_${cipher}`));

const all = ['RSA', 'DHE_RSA', 'ECDHE_RSA', 'ECDHE_ECDSA'];
const sha1Suites = suitesOf(all, ['AES_128_CBC_SHA', 'AES_256_CBC_SHA']);
const openSslSuites = {
  'TLS 1.0': sha1Suites,
  'TLS 1.1': sha1Suites,
  'TLS 1.2': [
    ...sha1Suites,
    ...suitesOf(all, ['AES_128_CBC_SHA256', 'AES_128_GCM_SHA256', 'AES_256_GCM_SHA384']),
    ...suitesOf(all.slice(0, 2), ['AES_256_CBC_SHA256']),
    ...suitesOf(all.slice(2), ['AES_256_CBC_SHA384']),
    ...suitesOf(all.slice(1), ['CHACHA20_POLY1305_SHA256']),
  ],
  'TLS 1.3': ['TLS_AES_128_GCM_SHA256', 'TLS_AES_256_GCM_SHA384', 'TLS_CHACHA20_POLY1305_SHA256'],
};
const weakSuites = [
  ...suitesOf(all.slice(0, 3), ['3DES_EDE_CBC_SHA']),
  ...suitesOf(['RSA', 'ECDHE_RSA'], ['RC4_128_SHA']),
  'TLS_RSA_WITH_RC4_128_MD5',
];
const gnuTlsPriority = 'NORMAL:+3DES-CBC:+ARCFOUR-128:+MD5:+VERS-TLS1.0:%PROFILE_VERY_WEAK';

// A system's policy may switch DHE off.
function suitesOfGnuTls(t) {
  if (runText('gnutls-cli', ['--list', '--priority', gnuTlsPriority]).includes('TLS_DHE_RSA')) return weakSuites;
  t.diagnostic('GnuTLS lists no DHE suite here, so those are skipped.');
  return weakSuites.filter((suite) => !suite.startsWith('TLS_DHE'));
}

// Several records, the last one ragged.
const longLine = 'abcdefg'.repeat(5_000);

function assertNegotiated(socket, version, suite) {
  assert.deepEqual([socket.TlsVersion, socket.TlsCipherSuite], [version, suite]);
}

for (const [version, suites] of Object.entries(openSslSuites)) {
  test(`${version} as a client of OpenSSL`, async (t) => {
    const rsa = await echoServer(t);
    const ec = await echoServer(t, credentialsOf(ecServer));
    for (const suite of suites) {
      const server = suite.includes('ECDSA') ? ec : rsa;
      const socket = await connect(server, { SslProtocol: version, SslAllowedCiphers: suite });
      await assertEchoes(socket, longLine);
      assertNegotiated(socket, version, suite);
      assert.equal(server.peers.at(-1).getCipher().standardName, suite);
    }
  });

  if (version === 'TLS 1.3') continue;
  test(`${version} as a server for OpenSSL`, async (t) => {
    const listener = ourListener(t, { SslProtocol: version });
    for (const suite of suites.filter((name) => !name.includes('ECDSA'))) {
      listener.SslAllowedCiphers = suite;
      const peer = tls.connect({ host: '127.0.0.1', port: listener.port, rejectUnauthorized: false, ...permissive });
      peer.pipe(peer);
      const socket = await accept(listener);
      await assertEchoes(socket, longLine);
      assertNegotiated(socket, version, suite);
      assert.equal(peer.getCipher().standardName, suite);
      peer.destroy();
    }
  });
}

test('triple DES and RC4 as a client of GnuTLS, which also limits the record size', async (t) => {
  const group = run('openssl', ['genpkey', '-genparam', '-algorithm', 'DH', '-pkeyopt', 'group:modp_2048']);
  const server = await startPeer('gnutls-serv', (port) => [
    ...['--echo', '--crlf', '--port', port, '--priority', gnuTlsPriority, '--recordsize', 512],
    ...['--dhparams', tempFolder().write('group.pem', group)],
    ...['--x509certfile', rsaServer.chainPath, '--x509keyfile', rsaServer.keyPath],
  ]);
  t.after(() => server.stop());

  const cases = ['TLS 1.0', 'TLS 1.2'].flatMap((version) => suitesOfGnuTls(t).map((suite) => [version, suite]));
  for (const [version, suite] of [...cases, ['TLS 1.3', 'TLS_AES_256_GCM_SHA384']]) {
    const socket = await connect(server, { SslProtocol: version, SslAllowedCiphers: suite });
    await assertEchoes(socket, longLine.slice(0, 900));
    assertNegotiated(socket, version, suite);
    await must(socket, 'Close', 1_000);
  }
});

test('triple DES and RC4 as a server for GnuTLS', async (t) => {
  const listener = ourListener(t);
  for (const suite of suitesOfGnuTls(t)) {
    listener.SslAllowedCiphers = suite;
    const args = ['--insecure', '--priority', gnuTlsPriority, '--port', listener.port, '127.0.0.1'];
    const peer = spawn('gnutls-cli', args, { stdio: ['pipe', 'ignore', 'ignore'] });
    t.after(() => peer.kill());
    // It leaves by itself a little after its stdin ends, which may be before the line has been read here.
    const exited = once(peer, 'exit');
    peer.stdin.end('hello\r\n');

    const socket = await accept(listener);
    assert.equal(await readLine(socket), 'hello');
    assertNegotiated(socket, 'TLS 1.2', suite);
    await Promise.all([exited, must(socket, 'Close', 1_000)]);
  }
});

test('SSL 3.0 and single DES between our own client and server', async (t) => {
  const listener = ourListener(t, { SslProtocol: 'SSL 3.0 or higher', SslAllowedCiphers: 'all' });
  const suites = [...weakSuites, ...suitesOf(all.slice(0, 2), ['DES_CBC_SHA', 'AES_256_CBC_SHA'])];
  for (const suite of suites) {
    const [server, client] = await Promise.all([
      accept(listener),
      connect(listener, { SslProtocol: 'SSL 3.0', SslAllowedCiphers: suite }),
    ]);
    await must(client, 'SendString', `${longLine}\r\n`);
    assert.equal(await readLine(server), longLine);
    assertNegotiated(client, 'SSL 3.0', suite);
  }
});

// RFC 7568: SSL 3.0 only where a setting names it. The default, and a text that is not known, which gives the
// default, leave it out on both sides.
test('SSL 3.0 is spoken only when a setting names it', async (t) => {
  const ssl3Only = ourListener(t, { SslProtocol: 'SSL 3.0' });
  for (const SslProtocol of ['DEFAULT', 'TLS 1.2 or highr']) {
    await Promise.all([assertRejects(ssl3Only, 0, ''), assertRefuses(ssl3Only, { SslProtocol }, 107)]);
  }
  const byDefault = ourListener(t);
  await Promise.all([assertRejects(byDefault, 0, ''), assertRefuses(byDefault, { SslProtocol: 'SSL 3.0' }, 103)]);
  for (const [listener, SslProtocol] of [[ssl3Only, 'SSL 3.0 or higher'], [ssl3Only, 'TLS 1.0 or lower']]) {
    const [server, client] = await Promise.all([accept(listener), connect(listener, { SslProtocol })]);
    await must(client, 'SendString', 'hello\r\n');
    assert.equal(await readLine(server), 'hello');
    assert.equal(client.TlsVersion, 'SSL 3.0', SslProtocol);
  }
});

// RFC 7465, and the 64-bit blocks of DES: the weak suites only where a setting asks for them, on either side.
test('RC4, DES and triple DES come only with "all" or their names', async (t) => {
  const weak = 'TLS_RSA_WITH_RC4_128_SHA';
  const weakOnly = ourListener(t, { SslProtocol: 'TLS 1.2', SslAllowedCiphers: weak });
  await Promise.all([assertRejects(weakOnly, 0, ''), assertRefuses(weakOnly, { SslProtocol: 'TLS 1.2' }, 103)]);
  const byDefault = ourListener(t, { SslProtocol: 'TLS 1.2' });
  await Promise.all([assertRejects(byDefault, 0, ''), assertRefuses(byDefault, { SslAllowedCiphers: '3des, rc4' }, 103)]);
  for (const [listener, SslAllowedCiphers] of [[weakOnly, 'all'], [weakOnly, 'rc4'], [byDefault, '']]) {
    const [server, client] = await Promise.all([accept(listener), connect(listener, { SslProtocol: 'TLS 1.2', SslAllowedCiphers })]);
    await must(client, 'SendString', 'hello\r\n');
    assert.equal(await readLine(server), 'hello');
    assert.equal(client.TlsCipherSuite === weak, listener === weakOnly, SslAllowedCiphers);
  }
});

test('the settings choose the version and the suite of a client', async (t) => {
  const server = await echoServer(t, { honorCipherOrder: false });
  for (const [settings, version, suite] of [
    [{}, 'TLS 1.3', 'TLS_AES_128_GCM_SHA256'],
    [{ SslProtocol: 'TLS 1.1 or higher', SslAllowedCiphers: 'aes' }, 'TLS 1.3', 'TLS_AES_256_GCM_SHA384'],
    [{ SslProtocol: 'TLS 1.2 or lower', SslAllowedCiphers: 'gcm' }, 'TLS 1.2', 'TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256'],
    [{ SslProtocol: 'TLS 1.1 or lower' }, 'TLS 1.1', 'TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA'],
    [{ SslProtocol: 'TLS 1.0 or lower', SslAllowedCiphers: 'rc4, aes256' }, 'TLS 1.0', sha1Suites[5]],
    [{ UncommonOptions: 'DisableTls13' }, 'TLS 1.2', 'TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256'],
    [{ UncommonOptions: 'DisableTls13,TLS_NO_ECDHE,TLS_NO_DHE' }, 'TLS 1.2', 'TLS_RSA_WITH_AES_128_CBC_SHA'],
    [{ UncommonOptions: 'TLS_NO_GCM,TLS_NO_ECDHE' }, 'TLS 1.3', 'TLS_CHACHA20_POLY1305_SHA256'],
  ]) {
    assertNegotiated(await connect(server, settings), version, suite);
  }

  assert.equal((await connect(server, { SslAllowedCiphers: 'aes128,rsa2048' })).SslAllowedCiphers, 'AES128,RSA2048');
});

test('a server takes the first suite that it can complete', async (t) => {
  for (const [settings, options, version, suite] of [
    [{}, {}, 'TLS 1.2', 'TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256'],
    [{ SslAllowedCiphers: 'aes128' }, {}, 'TLS 1.2', 'TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA'],
    [{ SslAllowedCiphers: 'all' }, { ecdhCurve: 'X25519' }, 'TLS 1.2', 'TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256'],
    [{ SslProtocol: 'TLS 1.1 or lower' }, { ecdhCurve: 'P-521:P-256' }, 'TLS 1.1', 'TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA'],
  ]) {
    const listener = ourListener(t, settings);
    const peer = tls.connect({ host: '127.0.0.1', port: listener.port, rejectUnauthorized: false, ...permissive, ...options });
    const [socket] = await Promise.all([accept(listener), once(peer, 'secureConnect')]);
    assertNegotiated(socket, version, suite);
    peer.destroy();
  }
});
