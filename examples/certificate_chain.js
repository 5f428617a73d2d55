'use strict';

// Checks a certificate against our own CA, as a program that trusts nothing else would.

const { execFileSync } = require('node:child_process');
const { mkdtempSync, rmSync } = require('node:fs');
const { tmpdir } = require('node:os');
const { join } = require('node:path');
const { Cert, TrustedRoots } = require('quorvan');

function check(object, succeeded) {
  if (!succeeded) throw new Error(object.LastErrorText);
}

// The files go to a folder of their own, which is removed at the end.
const folder = mkdtempSync(join(tmpdir(), 'quorvan-example-'));
process.on('exit', () => rmSync(folder, { recursive: true }));
const openssl = (args) => execFileSync('openssl', args.split(' '), { cwd: folder, stdio: 'ignore' });
const newKey = '-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes';
openssl(`req -x509 ${newKey} -subj /CN=Our_Root -keyout ca.key -out ca.pem`);
const name = 'www.example.com';
openssl(`req ${newKey} -subj /CN=${name} -addext subjectAltName=DNS:${name} -keyout www.key -out www.csr`);
openssl('x509 -req -in www.csr -CA ca.pem -CAkey ca.key -days 30 -copy_extensions copy -out www.pem');

// Trust is for the whole process: our root, and not the system's.
const roots = new TrustedRoots();
roots.TrustSystemCaRoots = false;
check(roots, roots.LoadCaCertsPem(join(folder, 'ca.pem')) && roots.Activate());

const cert = new Cert();
check(cert, cert.LoadFromFile(join(folder, 'www.pem')));
console.log(`${cert.SubjectCN}, issued by ${cert.IssuerCN}, valid until ${cert.ValidToStr}`);

// TrustedRoot validates the whole path: signatures, dates, constraints, and a root that we trust.
if (!cert.TrustedRoot) throw new Error(cert.LastErrorText);
const chain = cert.GetCertChain();
check(cert, chain !== null);
for (let i = 0; i < chain.NumCerts; i++) console.log(`  ${i}: ${chain.GetCert(i).SubjectDN}`);
