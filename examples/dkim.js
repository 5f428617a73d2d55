// Signs a message with DKIM, checks the signature as a receiver would, and classifies a returned message.
'use strict';

const crypto = require('node:crypto');
const { BinData, Bounce, Dkim, PrivateKey } = require('quorvan');

function check(object, result) {
  if (!object.LastMethodSuccess || result === false) throw new Error(object.LastErrorText);
  return result;
}

// A throw-away key. A real one is kept, and its public half published in DNS as
// "mail2026._domainkey.example.com  TXT  v=DKIM1; k=rsa; p=...".
const { privateKey, publicKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });

const signer = new Dkim();
signer.DkimDomain = 'example.com';
signer.DkimSelector = 'mail2026';
signer.DkimHeaders = 'from:to:subject:date';
const key = new PrivateKey();
check(key, key.LoadPem(privateKey.export({ type: 'pkcs8', format: 'pem' }).toString()));
check(signer, signer.SetDkimPrivateKey(key));

const message = new BinData();
message.AppendString(
  'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: Lunch\r\nDate: Tue, 29 Dec 2026 12:00:00 +0000\r\n\r\nFriday?\r\n',
  'utf-8',
);
check(signer, signer.DkimSign(message));

// The receiver would look the key up in DNS; here it is given in advance.
const receiver = new Dkim();
check(receiver, receiver.LoadPublicKey('mail2026', 'example.com', publicKey.export({ type: 'spki', format: 'pem' }).toString()));
console.log('verified:', receiver.DkimVerify(0, message), receiver.VerifyInfo);

const bounce = new Bounce();
check(
  bounce,
  bounce.ExamineMime(
    'From: MAILER-DAEMON@mx.example.org\r\nTo: ann@example.com\r\nSubject: Undeliverable: Lunch\r\n\r\n' +
      'Delivery to the following recipients failed.\r\n\r\n    bob@example.org\r\n',
  ),
);
console.log('bounce type', bounce.BounceType, 'for', bounce.BounceAddress);
