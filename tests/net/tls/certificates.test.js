'use strict';

// Who is let in: the checks of server and client certificates.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const tls = require('node:tls');
const { spawn } = require('node:child_process');
const { fails, quorvan, runTask, runText, startPeer, succeeds } = require('../../support');
const { awkwardNames, expired, makeRoot, makeSelfSigned, pemOf, subjectDer, trustRoots } = require('../../support/certificates');
const peers = require('./peers');

const { accept, assertEchoes, assertRefuses, assertRejects, connect, credentialsOf, ecServer, echoServer, must } = peers;
const { intermediate, newSocket, ourListener, permissive, root, rsaServer, san } = peers;

const verifying = { RequireSslCertVerify: true };
const user = root.issue('/CN=User', { key: 'rsa' });

function trust(t, ...roots) {
  const trusted = trustRoots(...roots);
  t.after(() => trusted.Deactivate());
  return trusted;
}

/** The user's certificate from the machine's store, with a key that may not be exported. */
function storedCert() {
  for (const [name, content] of [
    ['certs/MY/user.pem', `KeyContainer: user\nMachine: yes\n${user.pem}`],
    ['keys/user.pem', `Exportable: no\n${user.keyPem}`],
  ]) {
    const file = path.join(process.env.QUORVAN_MACHINE_DIR, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }

  const cert = new quorvan.Cert();
  succeeds(cert, cert.LoadByCommonName('User'));
  return cert;
}

test('a root that the server sends is not trusted for that', async (t) => {
  const server = await echoServer(t, { cert: pemOf(rsaServer.chain) });
  await assertRefuses(server, verifying, 106);
  assert.equal((await connect(server)).GetSslServerCert().SubjectCN, 'localhost');
});

test('a chain to a trusted root passes in any order, by name and by address', async (t) => {
  trust(t, root);
  const server = await echoServer(t, { key: ecServer.keyPem, cert: pemOf([ecServer, root, intermediate]) });
  await connect(server, verifying);
  await connect({ port: server.port, host: 'localhost' }, { ...verifying, SslProtocol: 'TLS 1.2' });
});

test('bad chains and other hosts are refused', async (t) => {
  trust(t, root);
  for (const certificate of [
    intermediate.issue('/CN=localhost', { san, ...expired }),
    intermediate.issue('/CN=127.0.0.1', { san: 'DNS:example.com' }),
    ecServer.issue('/CN=localhost', { san }),
    makeRoot('/CN=TLS Root').issue('/CN=localhost', { san }),
    makeSelfSigned('/CN=localhost', { san }),
  ]) {
    await assertRefuses(await echoServer(t, credentialsOf(certificate)), verifying, 106);
  }
});

// MD5 collisions let a certificate be forged (the rogue CA of 2008): no link of a path may be signed with MD5. A
// trust anchor's signature on itself is no link, and counts for nothing. Both ends check alike; OpenSSL needs
// SECLEVEL=0 to use such a certificate at all.
test('a certificate signed with MD5 is refused at either end; a trusted root signed so is not', async (t) => {
  const md5 = { digest: 'md5' };
  const rsaRoot = makeRoot('/CN=RSA Root', { key: 'rsa' });
  const md5Root = makeRoot('/CN=MD5 Root', { key: 'rsa', ...md5 });
  const rsaIssuer = rsaRoot.issueCa('/CN=RSA Issuer', { key: 'rsa' });
  const md5Issuer = rsaRoot.issueCa('/CN=MD5 Issuer', { key: 'rsa', ...md5 });
  trust(t, rsaRoot, md5Root);
  const older = ['-cipher', 'DEFAULT@SECLEVEL=0'];
  const broken = 'The certificate is signed with a broken hash algorithm.';
  const chainOf = (subject) => [
    [rsaIssuer.issue(subject, { key: 'rsa', san, ...md5 }), broken],
    [md5Issuer.issue(subject, { key: 'rsa', san }), broken],
    [md5Root.issue(subject, { key: 'rsa', san }), null],
    [rsaIssuer.issue(subject, { key: 'rsa', san }), null],
  ];
  const files = (certificate) => ['-cert', certificate.path, '-key', certificate.keyPath, '-cert_chain', certificate.chainPath];

  for (const [certificate, complaint] of chainOf('/CN=localhost')) {
    const server = await startPeer('openssl', (port) => ['s_server', '-quiet', '-rev', '-accept', `127.0.0.1:${port}`, ...files(certificate), ...older]);
    t.after(() => server.stop());
    if (complaint) {
      await assertRefuses(server, verifying, 106, complaint);
    } else {
      const socket = await connect(server, verifying);
      await must(socket, 'SendString', 'abc\n');
      assert.equal((await must(socket, 'ReceiveUntilMatch', '\n')).GetResultString(), 'cba\n');
      await must(socket, 'Close', 1_000);
    }
  }

  const listener = ourListener(t, {}, { authorities: ['CN=RSA Root', 'CN=MD5 Root'] });
  for (const [certificate, complaint] of chainOf('/CN=User')) {
    const client = spawn('openssl', ['s_client', '-connect', `127.0.0.1:${listener.port}`, '-ign_eof', ...files(certificate), ...older]);
    t.after(() => client.kill());
    if (complaint) {
      await assertRejects(listener, 121, complaint);
    } else {
      const socket = await accept(listener);
      assert.equal(socket.GetReceivedClientCert(0).SubjectCN, 'User');
      await must(socket, 'Close', 1_000);
    }
  }
});

// An extended key usage that names neither the purpose nor any purpose is refused; no extension passes.
const withUsage = (usage, subject) =>
  intermediate.issue(subject, { key: 'rsa', san, extensions: ['basicConstraints = CA:FALSE', ...(usage ? [`extendedKeyUsage = ${usage}`] : [])] });

// The extension, and whether it lets a server and a client in.
const purposes = [
  ['serverAuth', true, false],
  ['clientAuth', false, true],
  ['codeSigning', false, false],
  ['emailProtection', false, false],
  ['DER:30:00', false, false],
  ['serverAuth,clientAuth', true, true],
  ['anyExtendedKeyUsage', true, true],
  [null, true, true],
];

test('a server certificate must be for TLS servers', async (t) => {
  trust(t, root);
  for (const [usage, passes] of purposes) {
    const server = await echoServer(t, credentialsOf(withUsage(usage, '/CN=localhost')));
    if (passes) await assertEchoes(await connect(server, verifying));
    else await assertRefuses(server, verifying, 106, 'lacks serverAuth');
  }
  await connect(await echoServer(t, credentialsOf(withUsage('clientAuth', '/CN=localhost'))));
});

test('a client certificate must be for TLS clients, where the server checks it', async (t) => {
  const listener = ourListener(t, {}, { authorities: ['CN=TLS Root'] });
  for (const [usage, , passes] of purposes) {
    const certificate = withUsage(usage, '/CN=User');
    const target = { host: '127.0.0.1', port: listener.port, rejectUnauthorized: false };
    const peer = tls.connect({ ...target, key: certificate.keyPem, cert: pemOf(certificate.chain) }).on('error', () => {});
    t.after(() => peer.destroy());

    if (passes) assert.equal((await accept(listener)).GetReceivedClientCert(0).SubjectCN, 'User');
    else await assertRejects(listener, 121, 'lacks clientAuth');
  }
});

test('a self-signed certificate passes when it is trusted and such are not rejected', async (t) => {
  const certificate = makeSelfSigned('/CN=localhost', { san });
  const server = await echoServer(t, credentialsOf(certificate));
  const trusted = trust(t, certificate);
  await connect(server, verifying);

  trusted.RejectSelfSignedCerts = true;
  t.after(() => (trusted.RejectSelfSignedCerts = false));
  await assertRefuses(server, verifying, 106, 'Rejecting self-signed');
});

test('pins and the least size of an RSA key', async (t) => {
  const spki = crypto.createPublicKey(rsaServer.keyPem).export({ type: 'spki', format: 'der' });
  const pin = crypto.createHash('sha256').update(spki).digest('base64');
  const server = await echoServer(t);
  const weak = await echoServer(t, credentialsOf(root.issue('/CN=weak', { key: 'rsa1024' })));

  for (const SslProtocol of ['TLS 1.2', 'TLS 1.3']) {
    await connect(server, { SslProtocol, TlsPinSet: `sha256, base64, other, ${pin}` });
    await assertRefuses(server, { SslProtocol, TlsPinSet: 'sha256, base64, other' }, 126);
    await connect(weak, { SslProtocol });
    await assertRefuses(weak, { SslProtocol, SslAllowedCiphers: 'aes,rsa2048' }, 100, 'RSA key size is too small.');
  }
});

test('a client presents its certificate, from a Cert, PEM, PFX or a store', async (t) => {
  const server = await echoServer(t, { requestCert: true, ca: root.pem });
  for (const [SslProtocol, install] of [
    ['default', (socket) => socket.SetSslClientCert(user.cert({ withKey: true }))],
    ['TLS 1.0', (socket) => socket.SetSslClientCertPem(user.pem + user.keyPem, '')],
    ['TLS 1.2', (socket) => socket.SetSslClientCertPfx(user.pfxPath('secret'), 'secret')],
    ['TLS 1.1', (socket) => socket.SetSslClientCert(storedCert())],
  ]) {
    const socket = newSocket({ SslProtocol });
    succeeds(socket, install(socket));
    await assertEchoes(await connect(server, socket));
    assert.equal(server.peers.at(-1).getPeerCertificate().subject.CN, 'User');
    assert.equal(socket.GetSslAcceptableClientCaDn(0), 'CN=TLS Root');
  }
});

test('a client without a usable certificate', async (t) => {
  const server = await echoServer(t, { requestCert: true, rejectUnauthorized: false });
  const socket = newSocket();
  succeeds(socket, socket.SetSslClientCert(root.issue('/CN=Keyless').cert()));
  await assertRefuses(server, socket, 112);

  fails(socket, socket.SetSslClientCertPfx(user.pfxPath('secret'), 'wrong'));
  await assertEchoes(await connect(server, socket));
  assert.equal(socket.TlsVersion, 'TLS 1.3');
  assert.deepEqual(server.peers.at(-1).getPeerCertificate(), {});
});

test('a server admits only the clients of a trusted, acceptable authority', async (t) => {
  const impostor = makeRoot('/CN=TLS Root').issue('/CN=User', { key: user.keyPem });
  const otherRoot = makeRoot('/CN=Other Root');
  trust(t, otherRoot);

  const listener = ourListener(t, { SslProtocol: 'TLS 1.0 or higher' }, { authorities: ['CN=TLS Root'] });
  const present = (certificate, options) => {
    const identity = certificate && { key: certificate.keyPem, cert: pemOf(certificate.chain) };
    const target = { host: '127.0.0.1', port: listener.port, rejectUnauthorized: false };
    const peer = tls.connect({ ...target, ...permissive, ...identity, ...options }).on('error', () => {});
    t.after(() => peer.destroy());
  };

  for (const maxVersion of ['TLSv1', 'TLSv1.2']) {
    present(user, { maxVersion });
    const socket = await accept(listener);
    assert.equal(socket.NumReceivedClientCerts, 2);
    assert.equal(socket.GetReceivedClientCert(0).SubjectCN, 'User');
    assert.equal(socket.GetMyCert().SubjectCN, 'localhost');
  }

  for (const [certificate, complaint] of [
    [null, 'the client provided none'],
    [impostor, 'Client certificate not verified.'],
    [otherRoot.issue('/CN=User', { key: user.keyPem }), 'does not match any acceptable CA DN'],
  ]) {
    present(certificate);
    await assertRejects(listener, 121, complaint);
  }
});

test('a client certificate in SSL 3.0', async (t) => {
  const listener = ourListener(t, { SslProtocol: 'SSL 3.0 or higher' }, { authorities: ['CN=TLS Root'] });
  const client = newSocket({ SslProtocol: 'SSL 3.0' });
  succeeds(client, client.SetSslClientCert(user.cert({ withKey: true })));
  const [server] = await Promise.all([accept(listener), connect(listener, client)]);
  assert.equal(server.GetReceivedClientCert(0).SubjectCN, 'User');
});

test('a server needs a certificate', () => {
  const listener = newSocket();
  fails(listener, listener.InitSslServer(new quorvan.Cert()), 'No certificate.');
});

const rfc4514 = (certificate) => runText('openssl', ['x509', '-noout', '-subject', '-nameopt', 'esc_2253,esc_ctrl,utf8,sep_comma_plus'], { input: certificate.pem })
  .replace(/^subject=|\n$/g, '');

// The DER of the CA names in the CertificateRequest that `openssl s_client -msg` shows.
function requestedNames(output) {
  const dump = output.match(/<<< TLS 1\.[23], Handshake \[length [0-9a-f]+\], CertificateRequest\n((?: +[0-9a-f ]+\n)+)/);
  assert.ok(dump, output);
  return Buffer.from(dump[1].replace(/\s/g, ''), 'hex');
}

// The list once read a name that SubjectDN wrote with RFC 4514's escapes as other values: openssl saw one OU
// holding the backslashes, and the CA's clients were refused.
test('the acceptable CA names are the names that SubjectDN or RFC 4514 texts give, as openssl reads them', async (t) => {
  const roots = awkwardNames.map(({ subject }) => makeRoot(subject));
  trust(t, roots[0]);
  const client = roots[0].issue('/CN=Awkward User', { key: 'rsa' });
  const names = roots.flatMap((awkward) => [awkward.cert().SubjectDN, rfc4514(awkward)]);
  const listener = peers.ourListener(t, {}, { authorities: names });

  const s = require('node:child_process').spawn('openssl', ['s_client', '-connect', `127.0.0.1:${listener.port}`, '-msg',
    '-cert', client.path, '-key', client.keyPath, '-ign_eof']);
  t.after(() => s.kill());
  // s_client may end as soon as our side closes, before the wait below begins: its end is awaited from here.
  const exited = require('node:events').once(s, 'exit');
  let output = '';
  for (const stream of [s.stdout, s.stderr]) stream.on('data', (chunk) => (output += chunk));
  const socket = await peers.accept(listener);
  assert.equal(socket.GetReceivedClientCert(0).SubjectCN, 'Awkward User');
  await peers.must(socket, 'Close', 1_000);
  s.stdin.end();
  await exited;
  const request = requestedNames(output);
  for (const [i, awkward] of roots.entries()) {
    const der = subjectDer(awkward.der);
    const at = request.indexOf(der);
    assert.ok(at > 0 && request.indexOf(der, at + 1) > 0, `${awkwardNames[i].subject}: twice in ${request.toString('hex')}`);
  }
});

test('SetSslCertRequirement takes a DN as SubjectDN or RFC 4514 writes it', async (t) => {
  const https = require('node:https');
  for (const [i, { subject }] of awkwardNames.entries()) {
    const awkward = makeRoot(subject);
    const site = https.createServer(peers.credentialsOf(awkward.issue(subject, { key: 'rsa', san: peers.san })), (_, answer) => answer.end('ok'));
    const { port } = await peers.listen(t, site);
    const get = (name, value) => {
      const http = Object.assign(new quorvan.Http(), { RequireSslCertVerify: false });
      http.SetSslCertRequirement(name, value);
      return runTask(http.QuickGetStrAsync(`https://127.0.0.1:${port}/`)).then((task) => [task.GetResultString(), http.ConnectFailReason]);
    };
    for (const name of ['SubjectDN', 'IssuerDN']) {
      for (const value of [awkward.cert().SubjectDN, `${rfc4514(awkward)}\n`]) assert.deepEqual(await get(name, value), ['ok', 0], `${name} ${value}`);
      assert.deepEqual(await get(name, awkwardNames[(i + 1) % awkwardNames.length].dn), [null, 108]);
    }
  }
});
