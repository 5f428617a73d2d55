'use strict';

// The objects that a table test makes of one fixture's MIME bytes, each loaded or failing the test.

const { quorvan, succeeds } = require('.');

/** An Email loaded from MIME bytes. */
function emailOf(bytes) {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(bytes));
  return email;
}

/** An EmailBundle that holds the Email of these bytes. */
function bundleOf(bytes) {
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(emailOf(bytes)));
  return bundle;
}

/** A Mime loaded from MIME bytes. */
function mimeOf(bytes) {
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(bytes));
  return mime;
}

/** A BinData that holds the bytes. */
function binDataOf(bytes) {
  const data = new quorvan.BinData();
  succeeds(data, data.AppendBinary(bytes));
  return data;
}

/**
 * MailMan's renders of an e-mail, each called as `render(mailman, email)` and giving the bytes rendered (a text
 * result as Latin-1), or null where it fails.
 */
const mailManRenders = {
  RenderToMimeBytes: (mailman, e) => {
    const out = Buffer.from(mailman.RenderToMimeBytes(e));
    return out.length === 0 ? null : out;
  },
  RenderToMimeBd: (mailman, e) => {
    const out = new quorvan.BinData();
    return mailman.RenderToMimeBd(e, out) ? Buffer.from(out.GetBinary()) : null;
  },
  RenderToMime: (mailman, e) => {
    const out = mailman.RenderToMime(e);
    return out === null ? null : Buffer.from(out, 'latin1');
  },
  RenderToMimeSb: (mailman, e) => {
    const out = new quorvan.StringBuilder();
    return mailman.RenderToMimeSb(e, out) ? Buffer.from(out.GetAsString(), 'latin1') : null;
  },
};

module.exports = { binDataOf, bundleOf, emailOf, mailManRenders, mimeOf };
