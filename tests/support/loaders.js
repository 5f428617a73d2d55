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

module.exports = { binDataOf, bundleOf, emailOf, mimeOf };
