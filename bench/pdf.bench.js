'use strict';

// Signing a 50 MB file of 100,000 objects, against a rewrite by qpdf, and verifying its signature, against
// poppler's pdfsig. Each program's start-up, what it takes on a file of one page, is subtracted.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { quorvan, run, tempFolder } = require('../tests/support');
const { makeRoot } = require('../tests/support/certificates');
const { appendSignature, opensslSign, pdfOf } = require('../tests/pdf/support');
const { commandPeer, compare } = require('./harness');

const pages = 50_000;

function tinyPdf() {
  const content = 'BT /F1 12 Tf 72 720 Td (Page 1) Tj ET';
  return pdfOf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ]);
}

function largePdf() {
  const filler = 'q 0.5 0 0 0.5 0 0 cm 1 0 0 RG 2 w 72 72 m 540 720 l S Q\n'.repeat(13);
  const kids = Array.from({ length: pages }, (_, i) => `${3 + 2 * i} 0 R`).join(' ');
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', `<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`];
  for (let i = 0; i < pages; i++) {
    const content = `BT /F1 12 Tf 72 720 Td (Page ${i + 1}) Tj ET\n${filler}`;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${4 + 2 * i} 0 R >>`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  }
  return pdfOf(objects);
}

module.exports = async () => {
  const folder = tempFolder();
  const signer = makeRoot().issue('/CN=Bench Signer', { key: 'rsa' });
  const plain = folder.write('plain.pdf', largePdf());
  const file = folder.write('large.pdf', appendSignature(fs.readFileSync(plain), opensslSign(folder, signer)));
  const bytes = fs.statSync(file).size;
  const tiny = folder.write('tiny.pdf', tinyPdf());
  const tinySigned = folder.write('tiny-signed.pdf', appendSignature(fs.readFileSync(tiny), opensslSign(folder, signer)));
  const qpdf = (from) => () => run('qpdf', [from, folder.path('rewritten.pdf')]).length === 0;
  const pdfsig = (from) => () => /Signature is Valid\./.test(run('pdfsig', [from]).toString());

  const pdf = new quorvan.Pdf();
  const cert = new quorvan.Cert();
  const key = new quorvan.PrivateKey();
  assert.ok(cert.LoadFromFile(signer.path) && key.LoadPemFile(signer.keyPath) && pdf.SetSigningCert2(cert, key));
  const options = new quorvan.JsonObject();
  options.UpdateString('signingAlgorithm', 'pkcs1');
  await compare('sign a 50 MB file of 100,000 objects', {
    ours: () => pdf.LoadFile(plain) && pdf.SignPdf(options, folder.path('signed.pdf')),
    peer: (await commandPeer(qpdf(tiny))).time(qpdf(plain)),
    peerName: 'qpdf rewrite',
    floor: 5.9,
    bytes,
  });

  await compare('verify a signature of a 50 MB file', {
    ours: () => {
      const pdf = new quorvan.Pdf();
      const json = new quorvan.JsonObject();
      return pdf.LoadFile(file) && pdf.VerifySignature(0, json);
    },
    peer: (await commandPeer(pdfsig(tinySigned))).time(pdfsig(file)),
    peerName: 'pdfsig',
    floor: 4.7,
    bytes,
    check: (ours, peer) => assert.ok(ours && peer),
  });
};
