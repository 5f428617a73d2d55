'use strict';

const assert = require('node:assert/strict');
const { X509Certificate } = require('node:crypto');
const { test } = require('node:test');
const { startNodePeer, tempFolder } = require('../../support');
const { makeRoot, makeSelfSigned } = require('../../support/certificates');
const { newHttp } = require('./peers');

test('OcspCheck and CheckRevoked believe only the issuer and its responder', async () => {
  const folder = tempFolder();
  const responder = await startNodePeer(
    (argumentsPath) =>
      require('http').createServer(async (request, response) => {
        const query = `${argumentsPath}.der`;
        require('fs').writeFileSync(query, Buffer.concat(await request.toArray()));
        const args = JSON.parse(require('fs').readFileSync(argumentsPath));
        require('child_process').execFileSync('openssl', ['ocsp', ...args, '-reqin', query, '-respout', query]);
        response.end(require('fs').readFileSync(query));
      }),
    folder.path('arguments'),
  );
  const root = makeRoot();
  const leaf = root.issue('/CN=localhost', { extensions: [`authorityInfoAccess = OCSP;URI:http://127.0.0.1:${responder.port}/`] });
  const server = await startNodePeer((options) => require('tls').createServer(options, (socket) => socket.on('error', () => {})), { key: leaf.keyPem, cert: leaf.pem + root.pem });

  const { serialNumber } = new X509Certificate(leaf.pem);
  for (const [signer, state, expected] of [
    [root, 'V\t491231000000Z\t', 0],
    [root.issue('/CN=Responder', { extensions: ['extendedKeyUsage = OCSPSigning'] }), 'R\t491231000000Z\t200101000000Z', 1],
    [leaf, 'V\t491231000000Z\t', -1],
    [makeSelfSigned('/CN=Forger', { extensions: ['extendedKeyUsage = OCSPSigning'] }), 'V\t491231000000Z\t', -1],
  ]) {
    const index = folder.write('index', `${state}\t${serialNumber}\tunknown\t/CN=localhost\n`);
    folder.write('arguments', JSON.stringify(['-index', index, '-CA', root.path, '-rsigner', signer.path, '-rkey', signer.keyPath]));
    const http = newHttp();
    assert.equal(http.OcspCheck('127.0.0.1', server.port), expected, http.LastErrorText);
    assert.equal(http.GetServerSslCert('127.0.0.1', server.port).CheckRevoked(), expected);
  }
});
