'use strict';

// Makes an SSH key, and converts it to an encrypted PKCS#8 file and a public JWK.

const quorvan = require('quorvan');

const sshKey = new quorvan.SshKey();
if (!sshKey.GenerateEd25519Key()) throw new Error(sshKey.LastErrorText);
sshKey.Comment = 'deploy@example.com';
console.log(sshKey.ToOpenSshPublicKey());

const key = new quorvan.PrivateKey();
if (!key.LoadPem(sshKey.ToOpenSshPrivateKey(false))) throw new Error(key.LastErrorText);

key.Pkcs8EncryptAlg = 'aes256';
console.log(key.GetPkcs8EncryptedPem('correct horse battery staple'));
console.log(key.GetPublicKey().GetJwk());
