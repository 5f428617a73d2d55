'use strict';

// One name for an attachment, however it is reached: Email's getter and saver over the message fetched whole,
// the Mime reading of the same bytes, and Imap's summary (GetMailAttachFilename, GetMailNumAttach) and
// FetchAttachment over the structure that Dovecot describes, both left on the server and held. Python's email
// (policy.default) reads the ordinary names alike.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { quorvan, python, succeeds, tempFolder } = require('../../support');
const { startDovecot, users } = require('../../support/dovecot');

let server;
before(async () => {
  server = await startDovecot();
});
after(() => server.stop());

const message = (type, disposition) => [
  'From: a@example.test', 'To: b@example.test', 'Subject: names', 'MIME-Version: 1.0',
  'Content-Type: multipart/mixed; boundary="BB"', '',
  '--BB', 'Content-Type: text/plain', '', 'body',
  '--BB', `Content-Type: ${type}`, ...(disposition ? [`Content-Disposition: ${disposition}`] : []),
  'Content-Transfer-Encoding: base64', '', 'aGVsbG8=', '--BB--', ''].join('\r\n');

const composed = () => {
  const e = new quorvan.Email();
  Object.assign(e, { Subject: 'names', From: 'a@example.test', Body: 'body' });
  succeeds(e, e.AddStringAttachment2('r\u00e9sum\u00e9 x.txt', 'hello', 'utf-8'));
  return e.GetMime();
};

// [row, message, what is read: the name (Email's getter, GetMailAttachFilename), the file saved (Email's
// saver, FetchAttachment), the Content-Type's name (GetAttachmentAttr, Mime.Name, GetHeaderFieldAttribute),
// and where Imap reads otherwise because Dovecot does, its name and file; whether Python reads the name]
const rows = [
  ['an unquoted name of words', message('application/octet-stream; name=b c.txt'),
    { name: 'b', saved: 'b', typeName: 'b' }, true],
  ['a comment inside an unquoted name', message('application/pdf; name=report (1).pdf'),
    { name: 'report', saved: 'report', typeName: 'report' }, true],
  ['an encoded word inside an unquoted name', message('application/octet-stream; name=x =?utf-8?q?caf=C3=A9?=.txt'),
    { name: 'x', saved: 'x', typeName: 'x' }, true],
  ['a plain filename and its RFC 2231 form', message('application/octet-stream', "attachment; filename=p.txt; filename*=utf-8''e.txt"),
    { name: 'p.txt', saved: 'p.txt' }, true],
  ['the RFC 2231 form before the plain filename', message('application/octet-stream', "attachment; filename*=utf-8''e.txt; filename=p.txt"),
    { name: 'p.txt', saved: 'p.txt' }, false],
  ['a filename of blanks', message('application/octet-stream; name=ctn.bin', 'attachment; filename=" "'),
    { name: 'ctn.bin', saved: 'ctn.bin', typeName: 'ctn.bin' }, false],
  ['an inline text part whose filename is blanks', message('text/plain; name=ctn.txt', 'inline; filename=" "'),
    { count: 0 }, false],
  ['a filename that names no file', message('application/octet-stream; name=ctn.bin', 'attachment; filename=".."'),
    { name: '..', saved: 'attach1.dat' }, true],
  ['a name that Dovecot reads up to its "/"', message('application/octet-stream; name=../n u.txt'),
    { name: '../n', saved: 'n', imapName: '..', imapSaved: 'attach1.dat' }, false],
  ['no name', message('application/octet-stream'),
    { name: 'attachedFile.dat', saved: 'attachedFile.dat' }, false],
  ['no name for a type with its own extension', message('application/pdf'),
    { name: 'attachedFile.pdf', saved: 'attachedFile.pdf' }, false],
  ['a name of blanks', message('application/octet-stream; name="  "'),
    { name: 'attachedFile.dat', saved: 'attachedFile.dat' }, false],
  ['a TAB inside a quoted filename', message('application/octet-stream', 'attachment; filename="a\tb.txt"'),
    { name: 'a b.txt', saved: 'a b.txt' }, false],
  ['a TAB inside a quoted name', message('application/octet-stream; name="a\tb.txt"'),
    { name: 'a b.txt', saved: 'a b.txt' }, false],
  ['only an RFC 2231 name', message("application/octet-stream; name*=utf-8''caf%C3%A9.txt"),
    { name: 'caf\u00e9.txt', saved: 'caf\u00e9.txt', typeName: 'caf\u00e9.txt' }, true],
  ['a name given twice', message('application/octet-stream; name=a.txt; name=b.txt'),
    { name: 'a.txt', saved: 'a.txt', typeName: 'a.txt' }, true],
  ['a quoted name', message('application/pdf; name="report.pdf"', 'attachment; filename="report.pdf"'),
    { name: 'report.pdf', saved: 'report.pdf', typeName: 'report.pdf' }, true],
  ['an RFC 2231 UTF-8 name', message("application/octet-stream; name*=utf-8''caf%C3%A9.txt", "attachment; filename*=utf-8''caf%C3%A9.txt"),
    { name: 'caf\u00e9.txt', saved: 'caf\u00e9.txt', typeName: 'caf\u00e9.txt' }, true],
  ['AddStringAttachment2', composed(),
    { name: 'r\u00e9sum\u00e9 x.txt', saved: 'r\u00e9sum\u00e9 x.txt', typeName: 'r\u00e9sum\u00e9 x.txt' }, true],
];

const savedBy = (save) => {
  const folder = tempFolder();
  const ok = save(folder.path(''));
  return ok ? fs.readdirSync(folder.path('')).join('|') : null;
};

test('an attachment has one name and one file in every member, fetched whole, summarised or held', () => {
  server.store('anna', rows.map(([, mime]) => Buffer.from(mime)));
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const wrong = [];
  rows.forEach(([row, mime, expected], i) => {
    const { count = 1, name, saved, typeName, imapName = name, imapSaved = saved } = expected;
    const whole = succeeds(imap, imap.FetchSingle(i + 1, false));
    const header = succeeds(imap, imap.FetchSingleHeader(i + 1, false));
    const part = new quorvan.Mime();
    succeeds(part, part.LoadMime(mime));
    const last = part.GetPart(part.NumParts - 1);
    const got = {
      counts: [whole.NumAttachments, imap.GetMailNumAttach(header)],
      names: count ? [whole.GetAttachmentFilename(0), imap.GetMailAttachFilename(header, 0)] : [],
      typeNames: typeName === undefined ? [] : [whole.GetAttachmentAttr(0, 'Content-Type', 'name'), last.Name,
        last.GetHeaderFieldAttribute('Content-Type', 'name')],
      saved: count ? [savedBy((dir) => imap.FetchAttachment(header, 0, dir)), savedBy((dir) => imap.FetchAttachment(whole, 0, dir)),
        savedBy((dir) => whole.SaveAllAttachments(dir))] : [],
    };
    const want = {
      counts: [count, count],
      names: count ? [name, imapName] : [],
      typeNames: typeName === undefined ? [] : [typeName, typeName, typeName],
      saved: count ? [imapSaved, saved, saved] : [],
    };
    for (const key of Object.keys(want))
      if (JSON.stringify(got[key]) !== JSON.stringify(want[key])) wrong.push(`${row}: ${key} ${JSON.stringify(got[key])}`);
  });
  imap.Disconnect();
  const read = rows.filter((r) => r[3]);
  const names = python(`
import email, email.policy
print(json.dumps([[p for p in email.message_from_string(t, policy=email.policy.default).walk()
                   if not p.is_multipart()][-1].get_filename() for t in data]))`, read.map(([, mime]) => mime));
  names.forEach((got, i) => {
    if (got !== read[i][2].name) wrong.push(`${read[i][0]}: Python ${JSON.stringify(got)}`);
  });
  assert.deepEqual(wrong, []);
});
