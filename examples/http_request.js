'use strict';

// Posts a form with a file over HTTPS, with the server's certificate verified. The server is Node's own.

const { execFileSync } = require('node:child_process');
const { mkdtempSync, readFileSync, rmSync } = require('node:fs');
const { tmpdir } = require('node:os');
const { join } = require('node:path');
const { createServer } = require('node:https');
const { Http, HttpRequest, HttpResponse, TrustedRoots } = require('quorvan');

function check(object, succeeded) {
  if (!succeeded) throw new Error(object.LastErrorText);
}

const request = 'req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -addext subjectAltName=DNS:localhost';
// The files go to a folder of their own, which is removed at the end.
const folder = mkdtempSync(join(tmpdir(), 'quorvan-example-'));
process.on('exit', () => rmSync(folder, { recursive: true }));
const [key, cert] = [join(folder, 'key.pem'), join(folder, 'cert.pem')];
execFileSync('openssl', [...request.split(' '), '-keyout', key, '-out', cert], { stdio: 'ignore' });
const roots = new TrustedRoots();
check(roots, roots.LoadCaCertsPem(cert) && roots.Activate());

const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (incoming, reply) => {
  let size = 0;
  incoming.on('data', (chunk) => (size += chunk.length));
  incoming.on('end', () => reply.end(`Received ${size} bytes of ${incoming.headers['content-type'].split(';')[0]}`));
});

server.listen(0, '127.0.0.1', () => {
  const form = new HttpRequest();
  form.HttpVerb = 'POST';
  form.Path = '/reports';
  form.ContentType = 'multipart/form-data';
  form.AddParam('title', 'March');
  form.AddStringForUpload('file', 'march.csv', 'day,sales\n1,20\n', 'utf-8');

  const http = new Http();

  // The call blocks, so it runs as a task while this process's own server answers.
  const { port } = /** @type {import('node:net').AddressInfo} */ (server.address());
  const sending = http.SynchronousRequestAsync('localhost', port, true, form);
  check(sending, sending.Run(() => {
    server.close();
    const response = new HttpResponse();
    if (!sending.TaskSuccess) throw new Error(sending.ResultErrorText);
    response.LoadTaskResult(sending);
    console.log(response.StatusCode, response.BodyStr);
  }));
});
