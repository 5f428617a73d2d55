'use strict';

// Signs a PDF with a visible signature on its first page, writes it, and verifies the signatures of the written
// file.

const { execFileSync } = require('node:child_process');
const { Cert, JsonObject, Pdf } = require('quorvan');

function check(object, result) {
  if (!object.LastMethodSuccess) throw new Error(object.LastErrorText);
  return result;
}

// A throw-away identity. A real one would come from a PFX file or a certificate store.
function newIdentity(name) {
  const request = ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', `/CN=${name}`, '-keyout', '-', '-out', '-'];
  const pem = execFileSync('openssl', request, { encoding: 'utf8', stdio: 'pipe' });
  const cert = new Cert();
  check(cert, cert.LoadPem(pem));
  check(cert, cert.SetPrivateKeyPem(pem));
  return cert;
}

function signAndVerify(inputPath, outputPath) {
  const pdf = new Pdf();
  check(pdf, pdf.LoadFile(inputPath));
  check(pdf, pdf.SetSigningCert(newIdentity('Contracts Office')));

  // The options are paths into a JSON object. The box shows the lines of appearance.text, with the keywords
  // replaced: the certificate's common name and the signing time.
  const options = new JsonObject();
  options.UpdateString('reason', 'Approved');
  options.UpdateInt('page', 1);
  options.UpdateString('appearance.x', 'right');
  options.UpdateString('appearance.y', 'bottom');
  options.UpdateString('appearance.text[0]', 'Approved by cert_cn');
  options.UpdateString('appearance.text[1]', 'current_dt');
  options.UpdateString('appearance.image', 'green-check-grey-circle');
  check(pdf, pdf.SignPdf(options, outputPath));

  const signed = new Pdf();
  check(signed, signed.LoadFile(outputPath));
  for (let i = 0; i < signed.NumSignatures; i++) {
    // A valid signature says that the bytes are as its key signed them. Whether that key is one to trust is
    // for the reader to judge, from the signer's certificate: compare it with the one expected, or build its
    // chain with CertChain.
    const report = new JsonObject();
    const valid = signed.VerifySignature(i, report);
    const reason = report.StringOf('signatureDictionary./Reason');
    const signer = new Cert();
    const who = valid && signed.GetSignerCert(i, signer) ? `${signer.SubjectCN} (SHA-1 ${signer.Sha1Thumbprint})` : 'unknown';
    console.log(`${outputPath}: signature ${i} ${valid ? 'valid' : 'NOT valid'}, reason "${reason}", signed by ${who}`);
    if (!valid) process.exitCode = 1;
  }
}

const args = process.argv.slice(2);
if (args.length === signAndVerify.length) signAndVerify(...args);
else console.log('Usage: node pdf_signature.js INPUT.pdf SIGNED.pdf');
