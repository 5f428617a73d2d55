'use strict';

// Fetches JSON over HTTPS with the certificate verified, reads it and signs it.
//   npm start            from a local server in another process
//   npm start -- <url>   from that URL

const { execFileSync, spawn } = require('node:child_process');
const { once } = require('node:events');
const { mkdtempSync, rmSync } = require('node:fs');
const { tmpdir } = require('node:os');
const { join } = require('node:path');
const { JsonObject, Rsa, Socket, TrustedRoots, Url } = require('quorvan');

function check(object, succeeded) {
  if (!succeeded) throw new Error(object.LastErrorText);
}

// Our methods block, so the server cannot share this process.
async function startServer(folder) {
  const [key, cert] = [join(folder, 'key.pem'), join(folder, 'cert.pem')];
  const request = 'req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -addext subjectAltName=DNS:localhost';
  execFileSync('openssl', [...request.split(' '), '-keyout', key, '-out', cert], { stdio: 'ignore' });

  const roots = new TrustedRoots();
  check(roots, roots.LoadCaCertsPem(cert) && roots.Activate());

  const server = spawn(process.execPath, [join(__dirname, 'tour/server.js'), key, cert]);
  const [port] = await once(server.stdout, 'data');
  const url = `https://localhost:${Number(port)}/order.json`;
  console.log(`Started a server at ${url}, and trusted its certificate`);
  return { url, stop: () => server.kill() };
}

function download(address) {
  const url = new Url();
  if (!url.ParseUrl(address)) throw new Error(`Not a URL: ${address}`);

  const socket = new Socket();
  socket.RequireSslCertVerify = true;
  socket.MaxReadIdleMs = 30_000;
  check(socket, socket.Connect(url.Host, url.Port, true, 30_000));
  check(socket, socket.SendString(`GET ${url.PathWithQueryParams} HTTP/1.1\r\nHost: ${url.Host}\r\n\r\n`));
  const header = socket.ReceiveUntilMatch('\r\n\r\n');
  check(socket, header !== null);
  const length = /^content-length: *(\d+)/im.exec(header)?.[1];
  if (!length) throw new Error('The response does not say how long it is.');

  const body = socket.ReceiveBytesN(Number(length));
  check(socket, socket.LastMethodSuccess);
  console.log(`Fetched ${body.length} bytes over ${socket.TlsVersion} (${socket.TlsCipherSuite}), verified`);
  return body.toString();
}

function read(text) {
  const json = new JsonObject();
  check(json, json.Load(text));
  const names = Array.from({ length: json.Size }, (_, index) => json.NameAt(index));
  console.log(`Read a JSON object with the members ${names.join(', ')}`);
}

function sign(text) {
  const rsa = new Rsa();
  rsa.Charset = 'utf-8';
  check(rsa, rsa.GenerateKey(2048));
  const signature = rsa.SignString(text, 'sha256');
  check(rsa, rsa.LastMethodSuccess);
  console.log(`Signed it with a new RSA key: ${signature.toString('base64').slice(0, 32)}...`);
  return signature;
}

async function main() {
  const folder = mkdtempSync(join(tmpdir(), 'quorvan-tour-'));
  const server = process.argv[2] ? null : await startServer(folder);
  try {
    const text = download(server?.url ?? process.argv[2]);
    read(text);
    sign(text);
  } finally {
    server?.stop();
    rmSync(folder, { recursive: true });
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
