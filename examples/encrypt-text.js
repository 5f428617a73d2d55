// Encrypts a text under a password with ChaCha20-Poly1305, and reads it back.
'use strict';

const { Crypt2 } = require('quorvan');

function cryptFor(password, salt) {
  const crypt = new Crypt2();
  crypt.CryptAlgorithm = 'chacha20';
  crypt.CipherMode = 'aead';
  crypt.Charset = 'utf-8';
  crypt.SetEncodedKey(crypt.Pbkdf2(password, 'utf-8', 'sha256', salt, 600000, 256, 'base64'), 'base64');
  return crypt;
}

const salt = new Crypt2().GenRandomBytesENC(16);
const sender = cryptFor('correct horse', salt);
sender.RandomizeIV();
const message = { salt, iv: sender.GetEncodedIV('base64'), data: sender.EncryptStringENC('Meet at noon.') };

const receiver = cryptFor('correct horse', message.salt);
receiver.SetEncodedIV(message.iv, 'base64');
const text = receiver.DecryptStringENC(message.data);
if (text === null) throw new Error(receiver.LastErrorText);
console.log(text);
