'use strict';

// Makes a key and the certificate signing request that a CA needs for it.

const { mkdtempSync, rmSync } = require('node:fs');
const { tmpdir } = require('node:os');
const { join } = require('node:path');
const { Csr, Rsa } = require('quorvan');

// The files go to a folder of their own, which is removed at the end.
const folder = mkdtempSync(join(tmpdir(), 'quorvan-example-'));
process.on('exit', () => rmSync(folder, { recursive: true }));

const rsa = new Rsa();
if (!rsa.GenerateKey(2048)) throw new Error(rsa.LastErrorText);
const key = rsa.ExportPrivateKeyObj();
if (!key.SavePkcs8PemFile(join(folder, 'server.key'))) throw new Error(key.LastErrorText);

const csr = new Csr();
csr.Company = 'Example Ltd';
csr.CommonName = 'www.example.com';
csr.AddSan('dnsName', 'www.example.com');
csr.AddSan('dnsName', 'example.com');

const pem = csr.GenCsrPem(key);
if (pem === null) throw new Error(csr.LastErrorText);
console.log(pem);
