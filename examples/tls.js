'use strict';

// A TLS server, and a client that trusts its certificate and nothing else.

const { execFileSync } = require('node:child_process');
const { readFileSync } = require('node:fs');
const { Cert, Socket } = require('quorvan');

function check(object, succeeded) {
  if (!succeeded) throw new Error(object.LastErrorText);
}

const request = 'req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -keyout key.pem -out cert.pem';
execFileSync('openssl', request.split(' '), { stdio: 'ignore' });
const cert = new Cert();
check(cert, cert.LoadFromFile('cert.pem') && cert.SetPrivateKeyPem(readFileSync('key.pem', 'utf8')));

const listener = new Socket();
listener.ClientIpAddress = '127.0.0.1';
check(listener, listener.InitSslServer(cert) && listener.BindAndListen(0, 5));

const accepting = listener.AcceptNextConnectionAsync(30_000);
accepting.Run(() => {
  const connection = new Socket();
  if (!accepting.TaskSuccess) throw new Error(accepting.ResultErrorText);
  connection.LoadTaskResult(accepting);
  console.log(connection.TlsVersion, connection.TlsCipherSuite, connection.ReceiveToCRLF().trim());
});

const client = new Socket();
client.TlsPinSet = `sha256, base64, ${cert.GetSpkiFingerprint('sha256', 'base64')}`;
check(client, client.Connect('127.0.0.1', listener.ListenPort, true, 30_000));
check(client, client.SendString('Hello!\r\n'));
