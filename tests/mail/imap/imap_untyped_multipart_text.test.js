'use strict';

// A stored message whose type is a bare "multipart" or "multipart/" with nothing after the '/' is one text/plain
// leaf to the loaders, whatever its boundary divides: every member that gives a fetched message or header as
// text reads it as that leaf, in the charset the loaders read it in, as it reads its twin typed text/plain, and
// reads a message of the same bytes under multipart/mixed by its parts' labels.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, succeeds } = require('../../support');
const { startDovecot, users } = require('../../support/dovecot');

const L = (text) => Buffer.from(text, 'latin1');
const message = (type) => L(`From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: ${type}\r\n\r\n` +
  '--zz\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xc3\xa9\r\n--zz--\r\n');
// The part's bytes are UTF-8 under a Latin-1 label: read as the one leaf, which names no charset, they are
// "caf\u00e9"; read as the part, "caf\u00c3\u00a9". [type, how the text reads]
const LEAF = 'caf\u00e9';
const PART = 'caf\u00c3\u00a9';
const rows = [
  ['multipart/; boundary=zz', LEAF],
  ['multipart; boundary=zz', LEAF],
  ['Multipart/ (c); boundary="zz"', LEAF],
  ['text/plain; boundary=zz', LEAF],
  ['multipart/mixed; boundary=zz', PART],
];
const reading = (text) => (text === null ? null : text.includes(PART) ? PART : text.includes(LEAF) ? LEAF : text);

let server;
before(async () => {
  server = await startDovecot();
  server.store('anna', rows.map(([type]) => message(type)));
});
after(() => server.stop());

test('the fetched text of a message under a multipart type that names none reads as the loaders read it', () => {
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const strings = (array) => Array.from({ length: array.Count }, (_, k) => array.GetString(k));
  const sequence = strings(succeeds(imap, imap.FetchSequenceAsMime(1, rows.length)));
  const set = Object.assign(new quorvan.MessageSet(), { HasUids: false });
  for (let k = 1; k <= rows.length; k++) set.InsertId(k);
  const bundle = strings(succeeds(imap, imap.FetchBundleAsMime(set)));
  const got = [];
  const want = [];
  for (const [k, [type, text]] of rows.entries()) {
    const bytes = message(type);
    const loaded = new quorvan.Email();
    assert.equal(loaded.SetFromMimeBytes(bytes), true);
    const sb = new quorvan.StringBuilder();
    const fetched = {
      FetchSingleAsMime: imap.FetchSingleAsMime(k + 1, false),
      FetchSingleAsMimeSb: imap.FetchSingleAsMimeSb(k + 1, false, sb) ? sb.GetAsString() : null,
      FetchSequenceAsMime: sequence[k],
      FetchBundleAsMime: bundle[k],
    };
    const header = imap.FetchSingleHeaderAsMime(k + 1, false);
    got.push({ type, Body: reading(loaded.Body),
      ...Object.fromEntries(Object.entries(fetched).map(([name, mime]) => [name, reading(mime)])),
      header: header === bytes.subarray(0, bytes.indexOf('\r\n\r\n') + 4).toString('latin1') });
    want.push({ type, Body: text, FetchSingleAsMime: text, FetchSingleAsMimeSb: text, FetchSequenceAsMime: text,
      FetchBundleAsMime: text, header: true });
  }
  assert.deepEqual(got, want);
  imap.Disconnect();
});
