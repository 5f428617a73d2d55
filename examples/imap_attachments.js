'use strict';

// Reads the newest messages of an inbox over IMAPS and saves their attachments, a folder for each message.
// The password comes from the environment, so that it shows in no command line: IMAP_PASSWORD.

const { mkdirSync } = require('node:fs');
const { join } = require('node:path');
const { Imap, TrustedRoots } = require('quorvan');

function saveAttachments(host, port, caFile, user, count, folder) {
  // The server's certificate must lead to a root of this file, or of the system's bundle.
  const roots = new TrustedRoots();
  if (!roots.LoadCaCertsPem(caFile) || !roots.Activate()) throw new Error(roots.LastErrorText);

  const imap = new Imap();
  imap.Port = Number(port);
  imap.Ssl = true;
  const password = process.env.IMAP_PASSWORD ?? '';
  if (!imap.Connect(host) || !imap.Login(user, password)) throw new Error(imap.LastErrorText);
  // Examining opens the mailbox read-only: what is read here stays unread for the mail program.
  if (!imap.ExamineMailbox('INBOX')) throw new Error(imap.LastErrorText);

  // Sequence numbers run from 1, the oldest message, to NumMessages, the newest.
  const last = imap.NumMessages;
  const first = Math.max(1, last - Number(count) + 1);
  const bundle = last > 0 ? imap.FetchSequence(first, last - first + 1) : null;
  if (last > 0 && !bundle) throw new Error(imap.LastErrorText);

  for (let i = (bundle?.MessageCount ?? 0) - 1; i >= 0; i--) {
    const email = bundle.GetEmail(i);
    const names = Array.from({ length: email.NumAttachments }, (_, n) => email.GetAttachmentFilename(n));
    if (names.length > 0) {
      // Each file takes the last element of the name that the message gives: none lands outside its folder.
      const own = join(folder, String(first + i));
      mkdirSync(own, { recursive: true });
      if (!email.SaveAllAttachments(own)) throw new Error(email.LastErrorText);
    }
    const attached = names.join(', ') || 'no attachments';
    console.log(`${first + i}: "${email.Subject}" from ${email.FromAddress}: ${attached}`);
  }
  imap.Logout();
  imap.Disconnect();
}

const args = process.argv.slice(2);
if (args.length === saveAttachments.length) saveAttachments(...args);
else console.log('Usage: IMAP_PASSWORD=... node imap_attachments.js HOST PORT CA_FILE USER COUNT FOLDER');
