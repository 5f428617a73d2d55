// Signs a text with a new RSA key, and verifies it with the public half alone.
const quorvan = require('quorvan');

const settings = { Charset: 'utf-8', OaepPadding: true, OaepMgfHash: 'sha256' };

const signer = Object.assign(new quorvan.Rsa(), settings);
if (!signer.GenerateKey(2048)) throw new Error(signer.LastErrorText);
const signature = signer.SignStringENC('Pay 10 euros.', 'sha256');

const verifier = Object.assign(new quorvan.Rsa(), settings);
if (!verifier.ImportPublicKey(signer.ExportPublicKey())) throw new Error(verifier.LastErrorText);
console.log('as signed:', verifier.VerifyStringENC('Pay 10 euros.', 'sha256', signature));
console.log('altered:', verifier.VerifyStringENC('Pay 90 euros.', 'sha256', signature));
