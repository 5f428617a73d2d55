'use strict';

// Makes a key and the certificate signing request that a CA needs for it.

const { Csr, Rsa } = require('quorvan');

const rsa = new Rsa();
if (!rsa.GenerateKey(2048)) throw new Error(rsa.LastErrorText);
const key = rsa.ExportPrivateKeyObj();
if (!key.SavePkcs8PemFile('server.key')) throw new Error(key.LastErrorText);

const csr = new Csr();
csr.Company = 'Example Ltd';
csr.CommonName = 'www.example.com';
csr.AddSan('dnsName', 'www.example.com');
csr.AddSan('dnsName', 'example.com');

const pem = csr.GenCsrPem(key);
if (pem === null) throw new Error(csr.LastErrorText);
console.log(pem);
