// Signs a text, encrypts the signed message for a recipient, and undoes both.
'use strict';

const { execFileSync } = require('node:child_process');
const { Cert, Crypt2 } = require('quorvan');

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

const sender = new Crypt2();
sender.Charset = 'utf-8';
sender.HashAlgorithm = 'sha256';
sender.CryptAlgorithm = 'pki';
sender.OaepPadding = true;
sender.SetSigningCert(alice);
sender.SetEncryptCert(bob);
const signed = check(sender, sender.OpaqueSignString('Meet at noon.'));
const envelope = check(sender, sender.EncryptBytes(signed));

const receiver = new Crypt2();
receiver.Charset = 'utf-8';
receiver.CryptAlgorithm = 'pki';
receiver.SetDecryptCert(bob);
const opened = check(receiver, receiver.DecryptBytes(envelope));
const text = check(receiver, receiver.OpaqueVerifyString(opened));

// Anyone can sign. What counts is whose certificate it was.
if (receiver.GetSignerCert(0).GetEncoded() !== alice.GetEncoded()) throw new Error('Not from Alice.');
console.log(text);
