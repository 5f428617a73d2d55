'use strict';

// A loaded e-mail keeps the preamble and epilogue of each of its multiparts, at the top and nested, in every
// writer, in CR LF lines, as the Mime class does: Python's email reads the same frames in what each writer gives
// as in what was loaded, and in what aiosmtpd, Postfix and Dovecot took. A message made here has no frames.
// A text part whose bytes go out as they are held names their charset, or none, whatever its disposition.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');
const { startSmtpSink } = require('../support/smtp_sink');
const { startPostfix } = require('../support/postfix');
const { startDovecot, users } = require('../support/dovecot');

const folder = tempFolder();
let sink;
let postfix;
let dovecot;
before(async () => {
  [sink, postfix, dovecot] = await Promise.all([startSmtpSink(), startPostfix(), startDovecot()]);
});
after(async () => {
  await Promise.all([sink.stop(), postfix.stop(), dovecot.stop()]);
});

// A multipart/mixed with frames at the top and `depth` multipart/alternative levels nested inside it, each with
// a preamble of two lines and an epilogue; the innermost holds two text parts. The epilogue of a nested level
// ends without a line end of its own at odd levels, so that the delimiter's is the only one after it.
function message(nl, depth) {
  const text = (what) => `Content-Type: text/plain; charset=us-ascii${nl}${nl}${what}${nl}`;
  let body = null;
  for (let level = depth; level >= 0; level--) {
    const boundary = `L${level}`;
    const parts = body === null ? [text('one'), text('two')] : [text('beside'), body];
    const type = level === 0 ? 'mixed' : 'alternative';
    const epilogue = level % 2 ? `end ${level}` : `end ${level}${nl}second end${nl}`;
    body = `Content-Type: multipart/${type}; boundary="${boundary}"${nl}${nl}pre ${level}${nl}${nl}more${nl}` +
      parts.map((part) => `--${boundary}${nl}${part}`).join(nl) + `${nl}--${boundary}--${nl}${epilogue}`;
  }
  return Buffer.from(`From: a@example.test${nl}To: b@example.test${nl}Subject: frames ${depth}${nl}` +
    `MIME-Version: 1.0${nl}${body}`, 'latin1');
}

const loaders = {
  SetFromMimeBytes: (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; },
  SetFromMimeText: (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(bytes.toString('utf8'))); return e; },
  LoadEml: (bytes) => { const e = new quorvan.Email(); succeeds(e, e.LoadEml(folder.write('in.eml', bytes))); return e; },
  'MailMan.LoadEml': (bytes) => {
    const m = new quorvan.MailMan();
    const e = m.LoadEml(folder.write('in.eml', bytes));
    assert.ok(e, m.LastErrorText);
    return e;
  },
};
const mailman = () => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
const writers = {
  GetMime: (e) => Buffer.from(e.GetMime(), 'utf8'),
  GetMimeBinary: (e) => Buffer.from(e.GetMimeBinary()),
  SaveEml: (e) => { succeeds(e, e.SaveEml(folder.path('out.eml'))); return fs.readFileSync(folder.path('out.eml')); },
  'MailMan.RenderToMime': (e) => Buffer.from(mailman().RenderToMime(e), 'utf8'),
  'MailMan.RenderToMimeBytes': (e) => Buffer.from(mailman().RenderToMimeBytes(e)),
  'MailMan.SendEmail at aiosmtpd': (e) => { const m = mailman(); succeeds(m, m.SendEmail(e)); return sink.lastReceived(); },
};

// For each message: [preamble, epilogue] of each multipart in Python's walk, line ends as LF.
const framesRead = (messages) => python(`
import email
lf = lambda s: None if s is None else s.replace('\\r\\n', '\\n')
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed))
    out.append([[lf(p.preamble), lf(p.epilogue)] for p in m.walk() if p.is_multipart()])
print(json.dumps(out))`, messages.map((bytes) => bytes.toString('hex')));

test('every loader and writer keeps each multipart\'s preamble and epilogue, in LF and CR LF lines, at depths 0 to 3', () => {
  const rows = [];
  for (const nl of ['\n', '\r\n']) {
    for (const depth of [0, 1, 2, 3]) {
      const input = message(nl, depth);
      for (const [loaderName, load] of Object.entries(loaders)) {
        for (const [writerName, write] of Object.entries(writers)) {
          const written = write(load(input));
          rows.push({ name: `${JSON.stringify(nl)} depth ${depth} ${loaderName} -> ${writerName}`, input, written });
        }
      }
    }
  }
  const read = framesRead(rows.flatMap((row) => [row.input, row.written]));
  // The fixture reads as meant: at depth 3, four multiparts, each with both frames.
  assert.deepEqual(read[2 * rows.findIndex((row) => row.name.startsWith('"\\n" depth 3'))], [
    ['pre 0\n\nmore', 'end 0\nsecond end\n'], ['pre 1\n\nmore', 'end 1'],
    ['pre 2\n\nmore', 'end 2\nsecond end\n'], ['pre 3\n\nmore', 'end 3']]);
  const wrong = rows.map((row, i) => ({ row, got: read[2 * i + 1], want: read[2 * i] }))
    .filter(({ got, want }) => JSON.stringify(got) !== JSON.stringify(want))
    .map(({ row, got }) => `${row.name}: ${JSON.stringify(got)}`);
  assert.deepEqual(wrong, []);
  // Every line of a writing of bytes ends in CR LF.
  for (const row of rows.filter((r) => !r.name.includes('GetMime') && !r.name.includes('RenderToMime ')))
    assert.doesNotMatch(row.written.toString('latin1'), /[^\r]\n|\r[^\n]/, row.name);
});

test('Postfix and Dovecot at their defaults take the frames of every level as they were loaded', () => {
  const client = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port });
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  const stored = () => ['new', 'cur'].flatMap((sub) => {
    const dir = path.join(dovecot.maildir('anna'), sub);
    return fs.existsSync(dir) ? fs.readdirSync(dir).map((name) => path.join(dir, name)) : [];
  });
  for (const nl of ['\n', '\r\n']) {
    const input = message(nl, 3);
    const e = loaders.SetFromMimeBytes(input);
    const mark = `frames-${nl.length}`;
    e.AddHeaderField('X-Mark', mark);
    succeeds(client, client.SendEmail(e));
    const arrived = postfix.arrived(mark);
    assert.ok(arrived, `${mark} arrived`);
    const before = new Set(stored());
    succeeds(imap, imap.AppendMail('INBOX', e));
    const added = stored().filter((file) => !before.has(file));
    assert.equal(added.length, 1);
    const [want, atPostfix, atDovecot] =
      framesRead([input, Buffer.from(arrived, 'latin1'), fs.readFileSync(added[0])]);
    assert.deepEqual(atPostfix, want, `${mark} at Postfix`);
    assert.deepEqual(atDovecot, want, `${mark} at Dovecot`);
  }
  succeeds(imap, imap.Disconnect());
});

test('a message made here is written without frames, and its XML form carries none', () => {
  const e = new quorvan.Email();
  Object.assign(e, { Subject: 'made', From: 'a@example.test', Body: 'plain' });
  e.AddTo('', 'b@example.test');
  succeeds(e, e.AddHtmlAlternativeBody('<p>html</p>'));
  assert.ok(e.AddStringAttachment('a.txt', 'data'), e.LastErrorText);
  assert.deepEqual(framesRead([Buffer.from(e.GetMimeBinary())])[0], [[null, ''], [null, '']]);
  // The XML form holds the tree: a loaded message read back from it is written without the frames it came with.
  const loaded = loaders.SetFromMimeBytes(message('\r\n', 1));
  const back = new quorvan.Email();
  succeeds(back, back.LoadXmlString(loaded.GetXml()));
  assert.deepEqual(framesRead([Buffer.from(back.GetMimeBinary())])[0], [[null, ''], [null, '']]);
});

// What Python reads of each text part: [its charset label, whether the bytes decode under it].
const labelsRead = (messages) => python(`
import email
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed))
    row = []
    for p in m.walk():
        if p.get_content_maintype() != 'text' or p.get_filename() is None: continue
        cs = p.get_content_charset()
        raw = p.get_payload(decode=True)
        try:
            raw.decode(cs or 'ascii'); reads = True
        except (UnicodeDecodeError, LookupError):
            reads = False
        row.append([cs, reads, p.get_param('format')])
    out.append(row)
print(json.dumps(out))`, messages.map((bytes) => bytes.toString('hex')));

test('a text file attachment made inline or renamed keeps a label that reads its bytes, through each member', () => {
  const eightBit = folder.write('cafe.txt', Buffer.from('caf\xe9 cr\xe8me\r\n', 'latin1'));
  const sevenBit = folder.write('plain.txt', Buffer.from('plain text\r\n', 'latin1'));
  const utf8 = folder.write('utf8.txt', Buffer.from('caf\u00e9\r\n', 'utf8'));
  const made = (file, charset) => {
    const e = new quorvan.Email();
    Object.assign(e, { Subject: 's', From: 'a@example.test', Body: 'hi' });
    if (charset) e.Charset = charset;
    assert.ok(e.AddFileAttachment(file), e.LastErrorText);
    return e;
  };
  // [row, file, message charset, change, [charset label, bytes read under it, format parameter]]
  const rows = [
    ['8-bit made inline', eightBit, '', (e) => e.SetAttachmentDisposition(0, 'inline'), [null, false, null]],
    ['8-bit made inline, utf-8 message', eightBit, 'utf-8', (e) => e.SetAttachmentDisposition(0, 'inline'),
      [null, false, null]],
    ['8-bit renamed inline', eightBit, '', (e) => e.SetAttachmentDisposition(0, 'inline') &&
      e.SetAttachmentFilename(0, 'other.txt'), [null, false, null]],
    ['8-bit made inline, then the message in utf-8', eightBit, '', (e) => {
      e.Charset = 'utf-8';
      return e.SetAttachmentDisposition(0, 'inline');
    }, [null, false, null]],
    ['8-bit made inline by its header', eightBit, '',
      (e) => { e.AddAttachmentHeader(0, 'Content-Disposition', 'inline; filename="cafe.txt"'); return true; },
      [null, false, null]],
    ['8-bit made inline and saved', eightBit, '', (e) => e.SetAttachmentDisposition(0, 'inline') &&
      e.SaveAllAttachments(folder.path('')), [null, false, null]],
    ['8-bit made inline, then labelled', eightBit, '', (e) => e.SetAttachmentDisposition(0, 'inline') &&
      e.SetAttachmentCharset(0, 'iso-8859-1'), ['iso-8859-1', true, null]],
    ['UTF-8 made inline, utf-8 message', utf8, 'utf-8', (e) => e.SetAttachmentDisposition(0, 'inline'),
      ['utf-8', true, 'flowed']],
    // 7-bit bytes keep the label they had.
    ['7-bit made inline', sevenBit, '', (e) => e.SetAttachmentDisposition(0, 'inline'), ['us-ascii', true, 'flowed']],
    ['8-bit left an attachment', eightBit, '', () => true, [null, false, null]],
  ];
  const written = rows.map(([name, file, charset, change]) => {
    const e = made(file, charset);
    assert.ok(change(e), `${name}: ${e.LastErrorText}`);
    const bytes = Buffer.from(e.GetMimeBinary());
    // The label that the part shows is the one written.
    const field = bytes.toString('latin1').match(/Content-Type: (text\/plain;[^\r]*name="[^\r]*)\r\n/);
    assert.equal(e.GetAttachmentHeader(0, 'Content-Type'), field && field[1], name);
    return bytes;
  });
  const read = labelsRead(written);
  assert.deepEqual(read.map((row, i) => [rows[i][0], row]), rows.map(([name, , , , want]) => [name, [want]]));
});
