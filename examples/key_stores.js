'use strict';

// Packs a key and its certificate into a PFX file and a Java key store, and reads them back.

const { execFileSync } = require('node:child_process');
const { mkdtempSync, rmSync } = require('node:fs');
const { tmpdir } = require('node:os');
const { join } = require('node:path');
const { JavaKeyStore, Pem, Pfx } = require('quorvan');

function check(object, succeeded) {
  if (!succeeded) throw new Error(object.LastErrorText);
}

// The files go to a folder of their own, which is removed at the end.
const folder = mkdtempSync(join(tmpdir(), 'quorvan-example-'));
process.on('exit', () => rmSync(folder, { recursive: true }));
const [pfxPath, jksPath] = [join(folder, 'server.pfx'), join(folder, 'server.jks')];

const request = 'req -x509 -newkey rsa:2048 -nodes -subj /CN=server -keyout - -out -';
const pem = new Pem();
check(pem, pem.LoadPem(execFileSync('openssl', request.split(' '), { encoding: 'utf8', stdio: 'pipe' }), ''));

// AES-256 for the key; the default, triple DES, is for systems that know nothing newer.
const pfx = pem.ToPfx();
check(pem, pfx !== null);
pfx.AlgorithmId = 'pbes2';
check(pfx, pfx.ToFile('pfx password', pfxPath));

const jks = pem.ToJks('server', 'jks password');
check(pem, jks !== null);
check(jks, jks.ToFile('jks password', jksPath));

const fromPfx = new Pfx();
check(fromPfx, fromPfx.LoadPfxFile(pfxPath, 'pfx password'));
console.log('server.pfx:', fromPfx.NumPrivateKeys, 'key,', fromPfx.GetCert(0).SubjectDN);

const fromJks = new JavaKeyStore();
check(fromJks, fromJks.LoadFile('jks password', jksPath));
const key = fromJks.GetPrivateKey('jks password', 0);
check(fromJks, key !== null);
console.log('server.jks:', fromJks.GetPrivateKeyAlias(0), key.KeyType, fromJks.GetCertChain(0).GetCert(0).SubjectDN);
