'use strict';

// Fetches JSON over HTTPS with the certificate verified, reads it, signs it, and packs both into a ZIP.
//   npm start            from a local server in another process
//   npm start -- <url>   from that URL

const { execFileSync, spawn } = require('node:child_process');
const { once } = require('node:events');
const { mkdtempSync, rmSync } = require('node:fs');
const { tmpdir } = require('node:os');
const { join } = require('node:path');
const { Http, JsonObject, Rsa, TrustedRoots, Zip } = require('quorvan');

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

function download(url) {
  const http = new Http();
  const text = http.QuickGetStr(url);
  check(http, text !== null);
  console.log(`Fetched ${text.length} characters from ${url}`);
  if (http.TlsVersion) console.log(`  over ${http.TlsVersion} (${http.TlsCipherSuite}), certificate verified`);
  return text;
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
  return { signature, publicKey: rsa.ExportPublicKeyObj().GetPem(false) };
}

function pack(path, text, { signature, publicKey }) {
  const zip = new Zip();
  zip.NewZip(path);
  zip.AppendString2('document.json', text, 'utf-8');
  zip.AppendData('document.sig', signature);
  zip.AppendString('public.pem', publicKey);
  check(zip, zip.WriteZipAndClose());
  console.log(`Packed the document, its signature and the public key into ${path}`);
}

async function main() {
  const folder = mkdtempSync(join(tmpdir(), 'quorvan-tour-'));
  const server = process.argv[2] ? null : await startServer(folder);
  try {
    const text = download(server?.url ?? process.argv[2]);
    read(text);
    pack('tour.zip', text, sign(text));
  } finally {
    server?.stop();
    rmSync(folder, { recursive: true });
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
