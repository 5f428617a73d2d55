'use strict';

// Sends an HTML mail with an attached file, over a connection that STARTTLS must protect.
// The password comes from the environment, so that it shows in no command line: SMTP_PASSWORD.

const { Email, MailMan, TrustedRoots } = require('quorvan');

function sendReport(host, port, caFile, user, from, to, attachment) {
  // The server's certificate must lead to a root of this file, or of the system's bundle.
  const roots = new TrustedRoots();
  if (!roots.LoadCaCertsPem(caFile) || !roots.Activate()) throw new Error(roots.LastErrorText);

  const email = new Email();
  email.Subject = 'Monthly report';
  email.From = from;
  if (!email.AddTo('', to)) throw new Error(email.LastErrorText);
  // Mail programs that show no HTML show the plain text instead.
  email.Body = 'The report is attached.\r\nRegards';
  const html = '<p>The <b>report</b> is attached.</p><p>Regards</p>';
  if (!email.AddHtmlAlternativeBody(html)) throw new Error(email.LastErrorText);
  // The media type comes from the file's extension.
  if (email.AddFileAttachment(attachment) === null) throw new Error(email.LastErrorText);

  const mailman = new MailMan();
  mailman.SmtpHost = host;
  mailman.SmtpPort = Number(port);
  // Without this, a server that offers no STARTTLS gets the password in the clear.
  mailman.StartTLS = true;
  mailman.SmtpUsername = user;
  mailman.SmtpPassword = process.env.SMTP_PASSWORD ?? '';
  if (!mailman.SendEmail(email)) throw new Error(`${mailman.SmtpFailReason}: ${mailman.LastErrorText}`);
  mailman.CloseSmtpConnection();
  console.log(`Sent "${email.Subject}" to ${to} with ${email.GetAttachmentFilename(0)}`);
}

const args = process.argv.slice(2);
if (args.length === sendReport.length) sendReport(...args);
else console.log('Usage: SMTP_PASSWORD=... node send_mail.js HOST PORT CA_FILE USER FROM TO FILE');
