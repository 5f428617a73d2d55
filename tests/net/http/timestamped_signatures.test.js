'use strict';

// A signature that fetched its time stamp over HTTP, as openssl checks it.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { fails, run, startNodePeer, succeeds, tempFolder } = require('../../support');
const { makeSelfSigned } = require('../../support/certificates');
const { itemAt, makeAuthority, oid, oids, signerWith } = require('../../pki/cms/support');

const folder = tempFolder();

// The last field of each SignerInfo holds its unsigned attributes; the token is the value of the one.
function tokenOf(signature) {
  const signerInfos = itemAt(signature, 1, 0).children.at(-1);
  const signer = itemAt(signerInfos, 0);
  const unsigned = itemAt(signer.children.at(-1));
  const attribute = itemAt(unsigned.children[0]);
  assert.deepEqual(attribute.children[0], oid(oids.timestampToken));
  return { token: itemAt(attribute.children[1], 0).whole, signatureValue: itemAt(signer.children.at(-2)).content };
}

test('openssl verifies the token over the signature value, and the signature itself', async () => {
  const authority = makeAuthority();
  const server = await startNodePeer(
    ([config, query]) =>
      require('http').createServer(async (request, response) => {
        require('fs').writeFileSync(query, Buffer.concat(await request.toArray()));
        const reply = require('child_process').execFileSync('openssl', ['ts', '-reply', '-config', config, '-queryfile', query]);
        response.writeHead(200, { 'Content-Type': 'application/timestamp-reply' }).end(reply);
      }),
    [authority.configPath, folder.path('query')],
  );
  const signer = makeSelfSigned('/CN=Signer');
  const timestampToken = { enabled: true, tsaUrl: `http://127.0.0.1:${server.port}/`, requestTsaCert: true };
  const crypt = signerWith(signer, { SigningAttributes: JSON.stringify({ timestampToken }) });
  const content = Buffer.from('signed and stamped');
  const signature = succeeds(crypt, crypt.SignBytes(content));
  // The token's digest is SHA-256 unless named; a name that is not known fails rather than stamping another.
  for (const hashAlg of ['sha256x', 'rsa-sha256']) {
    const misnamed = signerWith(signer, { SigningAttributes: JSON.stringify({ timestampToken: { ...timestampToken, hashAlg } }) });
    fails(misnamed, misnamed.SignBytes(content), 'Unsupported hash algorithm.');
  }

  const { token, signatureValue } = tokenOf(signature);
  const verify = (data) =>
    run('openssl', [
      ...['ts', '-verify', '-token_in', '-in', folder.write('token', token), '-data', folder.write('data', data)],
      ...['-CAfile', authority.identity.path],
    ]).toString();
  assert.match(verify(signatureValue), /Verification: OK/);
  assert.throws(() => verify(Buffer.concat([signatureValue, Buffer.from('x')])));

  const args = ['cms', '-verify', '-binary', '-inform', 'DER', '-in', folder.write('signature', signature)];
  run('openssl', [...args, '-content', folder.write('content', content), '-CAfile', signer.path, '-purpose', 'any']);
});
