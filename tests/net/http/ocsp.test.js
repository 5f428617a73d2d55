'use strict';

const assert = require('node:assert/strict');
const { X509Certificate } = require('node:crypto');
const { test } = require('node:test');
const { startNodePeer, tempFolder } = require('../../support');
const { makeRoot, makeSelfSigned } = require('../../support/certificates');
const { newHttp } = require('./peers');

test('OcspCheck and CheckRevoked believe only the issuer and its responder, about this certificate and nonce', async () => {
  const folder = tempFolder();
  const responder = await startNodePeer(
    (argumentsPath) =>
      require('http').createServer(async (request, response) => {
        const query = `${argumentsPath}.der`;
        const { args, from, to } = JSON.parse(require('fs').readFileSync(argumentsPath));
        // A tampered query makes openssl answer about another certificate, or with another nonce.
        const asked = Buffer.concat(await request.toArray()).toString('hex');
        const sent = from ? asked.replace(new RegExp(from), to) : asked;
        require('fs').writeFileSync(`${argumentsPath}.changed`, String(sent !== asked));
        require('fs').writeFileSync(query, Buffer.from(sent, 'hex'));
        require('child_process').execFileSync('openssl', ['ocsp', ...args, '-reqin', query, '-respout', query]);
        response.end(require('fs').readFileSync(query));
      }),
    folder.path('arguments'),
  );
  const root = makeRoot();
  const leaf = root.issue('/CN=localhost', { extensions: [`authorityInfoAccess = OCSP;URI:http://127.0.0.1:${responder.port}/`] });
  const server = await startNodePeer((options) => require('tls').createServer(options, (socket) => socket.on('error', () => {})), { key: leaf.keyPem, cert: leaf.pem + root.pem });

  const { serialNumber } = new X509Certificate(leaf.pem);
  const serial = serialNumber.toLowerCase();
  const otherSerial = serial.replace(/.$/, (digit) => (digit === '0' ? '1' : '0'));
  const good = 'V\t491231000000Z\t';
  const forger = makeSelfSigned('/CN=Forger', { extensions: ['extendedKeyUsage = OCSPSigning'] });
  for (const [signer, state, expected, tamper = {}, reason = ''] of [
    [root, good, 0],
    [root.issue('/CN=Responder', { extensions: ['extendedKeyUsage = OCSPSigning'] }), 'R\t491231000000Z\t200101000000Z', 1],
    [leaf, good, -1, {}, 'not signed by the issuer'],
    [forger, good, -1, {}, 'not signed by the issuer'],
    [root, good, -1, { from: `02${(serial.length / 2).toString(16).padStart(2, '0')}${serial}`, to: null }, 'not found'],
    [root, good, -1, { from: '0420[0-9a-f]{64}$', to: `0420${'00'.repeat(32)}` }, 'another request'],
  ]) {
    const index = folder.write('index', `${state}\t${serialNumber}\tunknown\t/CN=localhost\n`);
    if (tamper.to === null) tamper.to = tamper.from.replace(serial, otherSerial);
    const args = ['-index', index, '-CA', root.path, '-rsigner', signer.path, '-rkey', signer.keyPath];
    folder.write('arguments', JSON.stringify({ args, ...tamper }));
    const http = newHttp();
    assert.equal(http.OcspCheck('127.0.0.1', server.port), expected, http.LastErrorText);
    assert.equal(http.LastMethodSuccess, expected !== -1);
    assert.ok(http.LastErrorText.includes(reason), http.LastErrorText);
    const cert = http.GetServerSslCert('127.0.0.1', server.port);
    assert.equal(cert.CheckRevoked(), expected);
    assert.equal(cert.LastMethodSuccess, expected !== -1);
    assert.equal(folder.read('arguments.changed', 'utf8'), String('from' in tamper));
  }
});
