'use strict';

// A TLS server, and a client that trusts its certificate and nothing else.

const { execFileSync } = require('node:child_process');
const { mkdtempSync, readFileSync, rmSync } = require('node:fs');
const { tmpdir } = require('node:os');
const { join } = require('node:path');
const { Cert, Socket, TrustedRoots } = require('quorvan');

function check(object, succeeded) {
  if (!succeeded) throw new Error(object.LastErrorText);
}

const request = 'req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1';
// The files go to a folder of their own, which is removed at the end.
const folder = mkdtempSync(join(tmpdir(), 'quorvan-example-'));
process.on('exit', () => rmSync(folder, { recursive: true }));
const [key, cert] = [join(folder, 'key.pem'), join(folder, 'cert.pem')];
execFileSync('openssl', [...request.split(' '), '-keyout', key, '-out', cert], { stdio: 'ignore' });
const serverCert = new Cert();
check(serverCert, serverCert.LoadFromFile(cert) && serverCert.SetPrivateKeyPem(readFileSync(key, 'utf8')));

const listener = new Socket();
listener.ClientIpAddress = '127.0.0.1';
// The accept also waits for the client's hello, as long as this: a client that says nothing holds it until then.
listener.MaxReadIdleMs = 10_000;
check(listener, listener.InitSslServer(serverCert) && listener.BindAndListen(0, 5));

const accepting = listener.AcceptNextConnectionAsync(30_000);
accepting.Run(() => {
  const connection = new Socket();
  if (!accepting.TaskSuccess) throw new Error(accepting.ResultErrorText);
  connection.LoadTaskResult(accepting);
  console.log(connection.TlsVersion, connection.TlsCipherSuite, connection.ReceiveToCRLF().trim());
});

// This process trusts only our own certificate, as a root.
const roots = new TrustedRoots();
roots.TrustSystemCaRoots = false;
check(roots, roots.AddCert(serverCert) && roots.Activate());

const client = new Socket();
check(client, client.Connect('127.0.0.1', listener.ListenPort, true, 30_000));
check(client, client.SendString('Hello!\r\n'));
