// Composes an e-mail, signs and encrypts it as S/MIME, and reads it back as its recipient would.
'use strict';

const { execFileSync } = require('node:child_process');
const { Cert, Email, Mime } = require('quorvan');

function check(object, result) {
  if (!object.LastMethodSuccess) throw new Error(object.LastErrorText);
  return result;
}

// A throw-away identity. A real one would come from a PFX file or a certificate store.
function newIdentity(name) {
  const request = `req -x509 -newkey rsa:2048 -nodes -subj /CN=${name} -keyout - -out -`;
  const pem = execFileSync('openssl', request.split(' '), { encoding: 'utf8', stdio: 'pipe' });
  const cert = new Cert();
  check(cert, cert.LoadPem(pem));
  check(cert, cert.SetPrivateKeyPem(pem));
  return cert;
}

const [alice, bob] = ['Alice', 'Bob'].map(newIdentity);

const email = new Email();
email.Subject = 'Quarterly figures';
email.From = 'Alice <alice@example.com>';
check(email, email.AddTo('Bob', 'bob@example.com'));
email.Body = 'The figures are attached.';
check(email, email.AddStringAttachment('figures.csv', 'quarter,total\r\nQ1,100\r\n'));

// Sign with Alice's key, then encrypt to Bob.
const mime = new Mime();
Object.assign(mime, { SigningHashAlg: 'sha256', UseXPkcs7: false, OaepPadding: true });
check(mime, mime.LoadMimeBytes(email.GetMimeBinary()));
check(mime, mime.AddDetachedSignature2(alice, true));
check(mime, mime.Encrypt(bob));
const sent = mime.GetMimeBytes();

// Bob's side: loading decrypts and verifies.
const received = new Email();
check(received, received.SetDecryptCert(bob));
check(received, received.SetFromMimeBytes(sent));
console.log(`Decrypted: ${received.Decrypted}, signed by ${received.SignedBy}: ${received.SignaturesValid}`);
console.log(`${received.Subject}: ${received.GetAttachmentFilename(0)}`);
