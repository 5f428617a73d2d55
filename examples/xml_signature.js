'use strict';

// Signs an XML document with an enveloped signature (the Signature element inside the root), writes it, and
// checks the written file as a recipient would: with the key they expect, not with whatever key the file brings.

const { execFileSync } = require('node:child_process');
const { readFileSync, writeFileSync } = require('node:fs');
const { BinData, Cert, Xml, XmlDSig, XmlDSigGen } = require('quorvan');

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

// The document is read and written as UTF-8.
function signAndVerify(inputPath, outputPath) {
  const signer = newIdentity('Invoicing');

  // The signature goes into the root element, whatever it is called.
  const document = new Xml();
  check(document, document.LoadXmlFile(inputPath));

  const gen = new XmlDSigGen();
  gen.SigLocation = document.Tag;
  check(gen, gen.SetX509Cert(signer, true));
  gen.KeyInfoType = 'X509Data';
  // The empty id is the whole document; the signer adds the transform that leaves the signature itself out.
  check(gen, gen.AddSameDocRef('', 'sha256', 'EXCL_C14N', '', ''));
  const signed = check(gen, gen.CreateXmlDSig(readFileSync(inputPath, 'utf8')));
  writeFileSync(outputPath, signed);

  // The bytes of the file are what counts, read in the encoding that its declaration names.
  const bytes = new BinData();
  check(bytes, bytes.LoadFile(outputPath));
  const dsig = new XmlDSig();
  check(dsig, dsig.LoadSignatureBd(bytes));
  // Without this, any key that the file's KeyInfo holds could verify it: anyone can sign.
  check(dsig, dsig.SetPublicKey(signer.ExportPublicKey()));
  if (dsig.NumSignatures !== 1 || !dsig.VerifySignature(true)) throw new Error(dsig.LastErrorText);
  console.log(`${outputPath}: signature valid, by ${signer.SubjectCN}`);
}

const args = process.argv.slice(2);
if (args.length === signAndVerify.length) signAndVerify(...args);
else console.log('Usage: node xml_signature.js INPUT.xml SIGNED.xml');
