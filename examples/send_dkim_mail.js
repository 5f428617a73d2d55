'use strict';

// Sends a mail signed with DKIM, over a connection that STARTTLS must protect. The message is rendered to its
// MIME bytes, signed, and sent as those bytes: anything that changed it after the signature (such as sending
// the Email object, which renders it again) would break the signature.
// The password comes from the environment, so that it shows in no command line: SMTP_PASSWORD.

const { BinData, Dkim, Email, MailMan, PrivateKey, TrustedRoots } = require('quorvan');

function sendSigned(host, port, caFile, user, from, to, keyFile, selector) {
  const roots = new TrustedRoots();
  if (!roots.LoadCaCertsPem(caFile) || !roots.Activate()) throw new Error(roots.LastErrorText);

  const email = new Email();
  email.Subject = 'Signed news';
  email.From = from;
  if (!email.AddTo('', to)) throw new Error(email.LastErrorText);
  email.Body = 'This message carries a DKIM signature.\r\n';

  const mailman = new MailMan();
  mailman.SmtpHost = host;
  mailman.SmtpPort = Number(port);
  mailman.StartTLS = true;
  mailman.SmtpUsername = user;
  mailman.SmtpPassword = process.env.SMTP_PASSWORD ?? '';
  const mime = new BinData();
  if (!mailman.RenderToMimeBd(email, mime)) throw new Error(mailman.LastErrorText);

  // The key's public half is published in DNS as "SELECTOR._domainkey.DOMAIN TXT v=DKIM1; k=rsa; p=...",
  // DOMAIN being that of the From address.
  const key = new PrivateKey();
  if (!key.LoadPemFile(keyFile)) throw new Error(key.LastErrorText);
  const dkim = new Dkim();
  dkim.DkimDomain = from.replace(/^.*@|>.*$/g, '');
  dkim.DkimSelector = selector;
  dkim.DkimHeaders = 'from:to:subject:date:message-id';
  if (!dkim.SetDkimPrivateKey(key) || !dkim.DkimSign(mime)) throw new Error(dkim.LastErrorText);

  if (!mailman.SendMimeBd(from, to, mime)) throw new Error(`${mailman.SmtpFailReason}: ${mailman.LastErrorText}`);
  mailman.CloseSmtpConnection();
  console.log(`Sent "${email.Subject}" to ${to}, signed for ${dkim.DkimDomain} by selector ${selector}`);
}

const args = process.argv.slice(2);
if (args.length === sendSigned.length) sendSigned(...args);
else console.log('Usage: SMTP_PASSWORD=... node send_dkim_mail.js HOST PORT CA_FILE USER FROM TO KEY_FILE SELECTOR');
