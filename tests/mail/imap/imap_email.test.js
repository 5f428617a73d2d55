'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, fails, python, run, runTask, startNodePeer, succeeds, tempFolder } = require('../../support');
const { startDovecot, users } = require('../../support/dovecot');

let server;
before(async () => {
  server = await startDovecot();
});
after(() => server.stop());

function connected(properties = {}) {
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port, KeepSessionLog: true, RequireSslCertVerify: false }, properties);
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  return imap;
}

// imaplib, the second client, logged in as anna.
function imaplib(program, data = {}) {
  return python(
    `import imaplib\nm = imaplib.IMAP4('127.0.0.1', ${server.port})\nm.login('anna', data['password'])\n${program}`,
    { ...data, password: users.anna },
  );
}

function append(mailbox, mime, flags = 'None', date = 'None') {
  return imaplib(
    `t, r = m.append(data['box'], ${flags}, ${date}, data['mime'].encode())\n` +
      "print(r[0].split(b'APPENDUID ')[1].split(b' ')[1].rstrip(b']').decode())",
    { box: mailbox, mime },
  );
}

const pdf = Buffer.from('%PDF-1.4 not really\x00\xff\x10 binary');
// A message whose header carries fields that look like ours: they must not survive.
function mixedMessage(subject) {
  return [
    `Subject: ${subject}`,
    'From: bob@example.com',
    'qvx-imap-uid: 999999',
    'QVX-imap-flagged: YES',
    'MIME-Version: 1.0',
    'Content-Type: multipart/mixed; boundary="b1"',
    '',
    '--b1',
    'Content-Type: text/plain; charset=utf-8',
    '',
    'Hello there',
    '--b1',
    'Content-Type: application/pdf; name="doc.pdf"',
    'Content-Disposition: attachment; filename="../../doc.pdf"',
    'Content-Transfer-Encoding: base64',
    '',
    pdf.toString('base64'),
    '--b1',
    'Content-Type: text/plain; charset=iso-8859-1; name="note.txt"',
    'Content-Disposition: attachment; filename="note.txt"',
    'Content-Transfer-Encoding: quoted-printable',
    '',
    'gr=FC=DFe',
    '--b1--',
    '',
  ].join('\r\n');
}

test('messages as e-mail objects: fields of our own, attachments left on the server and fetched on demand', () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Mixed'));
  const uid = Number(append('Mixed', mixedMessage('with files'), "'(\\\\Answered)'", `'"05-Jan-2021 10:00:00 +0000"'`));
  succeeds(imap, imap.SelectMailbox('Mixed'));

  const whole = succeeds(imap, imap.FetchSingle(uid, true));
  // The message's bytes stay out of LastResponse, which shows where they were.
  assert.match(imap.LastResponse, /BODY\[\] \{\d+\} \.\.\. /);
  assert.doesNotMatch(imap.LastResponse, /Hello there/);
  assert.equal(whole.GetHeaderField('qvx-imap-uid'), String(uid));
  assert.equal(whole.GetHeaderField('qvx-imap-isUid'), 'YES');
  assert.equal(whole.GetHeaderField('qvx-imap-flagged'), 'NO', "the message's own field survived");
  assert.equal(whole.GetHeaderField('qvx-imap-answered'), 'YES');
  assert.equal(whole.GetHeaderField('qvx-imap-internaldate'), '05-Jan-2021 10:00:00 +0000');
  assert.equal(whole.NumAttachments, 2);
  assert.equal(imap.GetMailNumAttach(whole), 2);
  assert.equal(imap.GetMailFlag(whole, '\\Answered'), 1);
  assert.equal(imap.GetMailFlag(whole, 'flagged'), 0);
  // Data that the e-mail holds is used: nothing is fetched.
  const before = imap.SessionLog.length;
  assert.deepEqual(Buffer.from(succeeds(imap, imap.FetchAttachmentBytes(whole, 0))), pdf);
  assert.equal(imap.SessionLog.length, before);
  const bySequence = succeeds(imap, imap.FetchSingle(1, false));
  assert.equal(bySequence.GetHeaderField('qvx-imap-uid'), '1');
  assert.equal(bySequence.GetHeaderField('qvx-imap-isUid'), 'NO');

  imap.AutoDownloadAttachments = false;
  const light = succeeds(imap, imap.FetchSingle(uid, true));
  assert.equal(light.NumAttachments, 0);
  assert.equal(light.GetPlainTextBody().trim(), 'Hello there');
  // The bytes are those of the same message without its attachments, as the text is.
  const lightBytes = new quorvan.BinData();
  succeeds(imap, imap.FetchSingleBd(uid, true, lightBytes));
  assert.equal(lightBytes.GetString('utf-8'), succeeds(imap, imap.FetchSingleAsMime(uid, true)));
  assert.doesNotMatch(lightBytes.GetString('utf-8'), /doc\.pdf/);
  assert.equal(imap.GetMailNumAttach(light), 2);
  assert.equal(imap.GetMailAttachFilename(light, 0), '../../doc.pdf');
  assert.equal(light.GetHeaderField('qvx-imap-attach-pt-1'), '2');
  assert.match(light.GetHeaderField('qvx-imap-attach-enc-1'), /^base64$/i);
  assert.ok(imap.GetMailAttachSize(light, 0) > 0);
  assert.deepEqual(Buffer.from(succeeds(imap, imap.FetchAttachmentBytes(light, 0))), pdf);
  assert.equal(succeeds(imap, imap.FetchAttachmentString(light, 1, 'iso-8859-1')), 'gr\u00fc\u00dfe');
  fails(imap, imap.FetchAttachmentString(light, 1, 'no-such-charset'), 'Unrecognized charset');
  fails(imap, imap.FetchAttachmentBytes(light, 3), 'Header field not found');
  // Into a directory under the last part of the name only; to a file path as it stands.
  const folder = tempFolder();
  succeeds(imap, imap.FetchAttachment(light, 0, folder.path('')));
  assert.deepEqual(fs.readFileSync(folder.path('doc.pdf')), pdf);
  assert.deepEqual(fs.readdirSync(path.dirname(folder.path(''))).includes('doc.pdf'), false);
  succeeds(imap, imap.FetchAttachment(light, 0, folder.path('other.bin')));
  assert.deepEqual(fs.readFileSync(folder.path('other.bin')), pdf);

  // Flags changed through the e-mail, as imaplib sees them, and read back onto it.
  succeeds(imap, imap.SetMailFlag(light, 'flagged', 1));
  assert.equal(light.GetHeaderField('qvx-imap-flagged'), 'YES');
  assert.match(light.GetHeaderField('qvx-imap-flags'), /^\\Answered .*\\Flagged$/);
  const served = imaplib("m.select('Mixed')\nprint(json.dumps(m.uid('FETCH', str(data['uid']), '(FLAGS)')[1][0].decode()))", { uid });
  assert.match(served, /\\Flagged/);
  imaplib("m.select('Mixed')\nm.uid('STORE', str(data['uid']), '+FLAGS', '(\\\\Seen $Work)')\nprint('null')", { uid });
  succeeds(imap, imap.RefetchMailFlags(light));
  assert.equal(imap.GetMailFlag(light, 'Seen'), 1);
  assert.equal(imap.GetMailFlag(light, '$Work'), 1);

  // Appended elsewhere: without our fields, with the flags and date they recorded.
  succeeds(imap, imap.CreateMailbox('Copies'));
  succeeds(imap, imap.AppendMail('Copies', whole));
  const [items, body] = imaplib(
    "m.select('Copies')\nt, d = m.uid('FETCH', str(data['uid']), '(FLAGS INTERNALDATE BODY.PEEK[])')\n" +
      'print(json.dumps([d[0][0].decode(), d[0][1].decode()]))',
    { uid: imap.AppendUid },
  );
  assert.doesNotMatch(body, /qvx-/i);
  assert.match(body, /Hello there/);
  assert.match(items, /\\Answered/);
  assert.match(items, /05-Jan-2021 10:00:00 \+0000/);
  fails(imap, imap.SetMailFlag(new quorvan.Email(), 'Seen', 1), 'qvx-imap-uid');

  // A message that says it is 8-bit Latin-1 reads as such; without the 8bit field its bytes, which are not
  // UTF-8, read in its label's charset all the same, and a label that the bytes are not text in fails.
  const latin1 = (encoding, charset) =>
    Buffer.concat([Buffer.from(`Subject: l\r\nContent-Type: text/plain; charset=${charset}\r\n${encoding}\r\n`), Buffer.from([0xfc, 0x0d, 0x0a])]);
  const cases = [['Content-Transfer-Encoding: 8bit\r\n', 'iso-8859-1', '\u00fc'], ['', 'iso-8859-1', '\u00fc'], ['', 'us-ascii', null]];
  for (const [encoding, charset, text] of cases) {
    const latinUid = imaplib(
      "t, r = m.append('Mixed', None, None, bytes.fromhex(data['mime']))\nprint(r[0].split(b'APPENDUID ')[1].split(b' ')[1].rstrip(b']').decode())",
      { mime: latin1(encoding, charset).toString('hex') },
    );
    succeeds(imap, imap.Noop());
    if (text === null) fails(imap, imap.FetchSingleAsMime(latinUid, true), 'us-ascii');
    else assert.ok(succeeds(imap, imap.FetchSingleAsMime(latinUid, true)).endsWith(`\r\n${text}\r\n`));
  }
});

// An attachment left on the server reads as text as the held one does: 8-bit UTF-8 as UTF-8 whatever the name,
// other bytes in the charset named, and bytes that are not text in it fail both ways.
// The comments stand before the names, or around their '=' (RFC 2045, section 5.1: CFWS).
const commentShapes = [
  ['(c;boundary=zz) boundary="bb"', '(c;name=evil.exe) name="good.bin"', '(c;filename=evil.exe) filename="good.txt"'],
  ['boundary (c) = (d;e) "bb"', 'name (x=evil.exe) = "good.bin"', 'filename = (f;g) "good.txt"'],
];

test('comments before parameter names and beside a disposition read as the server reads them, fetched whole or summarised', () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Comments'));
  succeeds(imap, imap.SelectMailbox('Comments'));
  const got = commentShapes.map(([boundary, name, filename]) => {
    const mime = [
      'Subject: comments', 'From: bob@example.com', 'MIME-Version: 1.0',
      `Content-Type: multipart/mixed; ${boundary}`, '',
      '--bb', 'Content-Type: text/plain', '', 'Hello there', '--zz',
      '--bb', `Content-Type: application/octet-stream; ${name}`,
      `Content-Disposition: attachment (a;b); ${filename}`, '', 'data',
      '--bb--', '',
    ].join('\r\n');
    const uid = Number(append('Comments', mime));
    succeeds(imap, imap.Noop());
    // Dovecot's own reading: two parts under "bb", the second an attachment named good.txt.
    const structure = imaplib(
      "m.select('Comments')\nprint(json.dumps(m.uid('FETCH', str(data['uid']), '(BODYSTRUCTURE)')[1][0].decode()))",
      { uid });
    const whole = succeeds(imap, imap.FetchSingle(uid, true));
    imap.AutoDownloadAttachments = false;
    const light = succeeds(imap, imap.FetchSingle(uid, true));
    imap.AutoDownloadAttachments = true;
    return [boundary, /"boundary" "bb"/i.test(structure), /"attachment" \("filename" "good\.txt"\)/i.test(structure),
      whole.NumAttachments, whole.NumAttachments > 0 && whole.GetAttachmentFilename(0), whole.GetPlainTextBody().trim(),
      imap.GetMailNumAttach(light), imap.GetMailAttachFilename(light, 0)];
  });
  assert.deepEqual(got, commentShapes.map(([boundary]) =>
    [boundary, true, true, 1, 'good.txt', 'Hello there\r\n--zz', 1, 'good.txt']));
  imap.Disconnect();
});

test('a comment after an unquoted parameter value is no part of it, fetched whole or summarised, as the server reads it', () => {
  const shapes = [['bb (c)', 'good.bin (n)', 'good.txt (f;g)', 'iso-8859-2 (Polish)'],
    ['bb(c)', 'good.bin(n)', 'good.txt(f)', 'iso-8859-2(c)'],
    ['bb (c) (d;e)', 'good.bin (a) (b)', 'good.txt (x; filename=evil.exe)', 'iso-8859-2 (a; charset=utf-8)']];
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('TokenComments'));
  succeeds(imap, imap.SelectMailbox('TokenComments'));
  const got = shapes.map(([boundary, name, filename, charset]) => {
    const mime = [
      'Subject: comments', 'From: bob@example.com', 'MIME-Version: 1.0',
      `Content-Type: multipart/mixed; boundary=${boundary}`, '',
      '--bb', `Content-Type: text/plain; charset=${charset}`, 'Content-Transfer-Encoding: 8bit', '', 'Za\xbf\xf3\xb3\xe6',
      '--bb', `Content-Type: application/octet-stream; name=${name}`,
      `Content-Disposition: attachment; filename=${filename}`, '', 'data',
      '--bb--', '',
    ].join('\r\n');
    const uid = Number(imaplib(
      "t, r = m.append('TokenComments', None, None, data['mime'].encode('latin-1'))\n" +
        "print(r[0].split(b'APPENDUID ')[1].split(b' ')[1].rstrip(b']').decode())", { mime }));
    succeeds(imap, imap.Noop());
    const structure = imaplib(
      "m.select('TokenComments')\nprint(json.dumps(m.uid('FETCH', str(data['uid']), '(BODYSTRUCTURE)')[1][0].decode()))",
      { uid });
    const whole = succeeds(imap, imap.FetchSingle(uid, true));
    const header = succeeds(imap, imap.FetchSingleHeader(uid, true));
    return [boundary, /"boundary" "bb"/i.test(structure), /"charset" "iso-8859-2"/i.test(structure),
      /"filename" "good\.txt"/i.test(structure), /"name" "good\.bin"/i.test(structure),
      whole.NumAttachments, whole.NumAttachments > 0 && whole.GetAttachmentFilename(0),
      (whole.GetPlainTextBody() ?? '').trim(), imap.GetMailNumAttach(header), imap.GetMailAttachFilename(header, 0)];
  });
  assert.deepEqual(got, shapes.map(([boundary]) =>
    [boundary, true, true, true, true, 1, 'good.txt', 'Zażółć', 1, 'good.txt']));
  imap.Disconnect();
});

test('a "(" that no ")" closes in a Content-Type hides the parameters after it, fetched whole or summarised, as the server reads it', () => {
  const types = ['multipart/mixed (a; boundary=zz) (b; boundary=bb', 'multipart/mixed (unclosed; boundary=bb',
    'multipart/mixed; (c;boundary=zz) boundary=bb; x=(y'];
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Unclosed'));
  succeeds(imap, imap.SelectMailbox('Unclosed'));
  const got = types.map((type) => {
    const mime = [
      'Subject: unclosed', 'From: bob@example.com', 'MIME-Version: 1.0', `Content-Type: ${type}`, '',
      '--bb', 'Content-Type: text/plain', '', 'Hello there',
      '--bb', 'Content-Type: application/octet-stream; name="a.bin"', 'Content-Disposition: attachment; filename="a.bin"',
      '', 'data', '--bb--', '',
    ].join('\r\n');
    const uid = Number(append('Unclosed', mime));
    succeeds(imap, imap.Noop());
    const structure = imaplib(
      "m.select('Unclosed')\nprint(json.dumps(m.uid('FETCH', str(data['uid']), '(BODYSTRUCTURE)')[1][0].decode()))",
      { uid });
    const whole = succeeds(imap, imap.FetchSingle(uid, true));
    const header = succeeds(imap, imap.FetchSingleHeader(uid, true));
    return [type, /"attachment" \("filename" "a\.bin"\)/i.test(structure) ? 1 : 0, whole.NumAttachments,
      imap.GetMailNumAttach(header)];
  });
  // Dovecot's reading: the parts only where "boundary=bb" stands before the '(' that no ')' closes.
  assert.deepEqual(got, types.map((type, i) => [type, i === 2 ? 1 : 0, i === 2 ? 1 : 0, i === 2 ? 1 : 0]));
  imap.Disconnect();
});

test('a Content-Type edited by a setter names what the setter set, and nothing else anew, as the server reads it', () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Edited'));
  const leaf = (param) => ['Subject: edited', 'From: bob@example.com', 'MIME-Version: 1.0',
    `Content-Type: text/plain; charset=utf-8; ${param}`, '', 'hello', ''].join('\r\n');
  // [loaded parameter, setter, the name the server is to read: the one set, or the one it read before]
  const rows = [['name=a(1).txt', 'Name'], ['name=a (open comment', 'Name'], ['name=a(open; x-a=1', 'Name'],
    ['name=a(1).txt', 'Charset'], ['name=report (1).pdf', 'Charset']];
  const nameOf = (mime) => {
    const uid = Number(append('Edited', mime));
    const structure = imaplib(
      "m.select('Edited')\nprint(json.dumps(m.uid('FETCH', str(data['uid']), '(BODYSTRUCTURE)')[1][0].decode()))",
      { uid });
    return structure.match(/"name" "([^"]*)"/i)?.[1] ?? null;
  };
  const wrong = rows.flatMap(([param, setter]) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMime(leaf(param)));
    if (setter === 'Name') m.Name = 'new.txt';
    else m.Charset = 'iso-8859-1';
    const expected = setter === 'Name' ? 'new.txt' : nameOf(leaf(param));
    const got = nameOf(m.GetMime());
    return got === expected ? [] : [`${param} x ${setter}: ${got}, not ${expected}`];
  });
  assert.deepEqual(wrong, []);
  imap.Disconnect();
});

test('a message written with 8-bit text in a comment before a name, and one whose disposition a comment splits, read alike on the server', () => {
  const mime = [
    'Subject: comments', 'From: bob@example.com', 'MIME-Version: 1.0', 'Content-Type: multipart/mixed; boundary="bb"', '',
    '--bb', 'Content-Type: text/plain', '', 'Hello there',
    '--bb', 'Content-Type: text/plain; (c\u00f3mment;name=z.exe) name="a.txt"',
    'Content-Disposition: attachment; (c\u00f3mment;filename=z.exe) filename="a.txt"', '', 'data',
    '--bb', 'Content-Type: application/octet-stream', 'Content-Disposition: attach(x)ment; filename="b.bin"', '', 'more',
    '--bb--', '',
  ].join('\r\n');
  const loaded = new quorvan.Mime();
  succeeds(loaded, loaded.LoadMimeBytes(Buffer.from(mime, 'utf8')));
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Comments8'));
  succeeds(imap, imap.AppendMime('Comments8', loaded.GetMime()));
  succeeds(imap, imap.SelectMailbox('Comments8'));
  // Dovecot's reading of what was written: the name and file name after the comment, and the third part of the
  // type "attach".
  const structure = imaplib("m.select('Comments8')\nprint(json.dumps(m.fetch('1', '(BODYSTRUCTURE)')[1][0].decode()))");
  assert.match(structure, /"name" "a\.txt"/i);
  assert.match(structure, /"attachment" \("filename" "a\.txt"\)/i);
  assert.match(structure, /"attach" \("filename" "b\.bin"\)/i);
  const email = succeeds(imap, imap.FetchSingle(1, false));
  assert.equal(email.GetAttachmentFilename(0), 'a.txt');
  const fetched = new quorvan.Mime();
  succeeds(fetched, fetched.LoadMime(email.GetMime()));
  assert.equal(fetched.GetPart(2).Disposition, 'attach');
  imap.Disconnect();
});

test('an attachment fetched as text reads as Email.GetAttachmentString reads it, fetched on demand or held', () => {
  const utf8 = (text) => Buffer.from(text, 'utf8');
  const rows = [
    ['iso-8859-1', Buffer.from('caf\xe9', 'latin1'), 'café'],
    ['iso-8859-1', utf8('café utf8'), 'café utf8'],
    ['windows-1252', utf8('€ utf8'), '€ utf8'],
    ['shift_jis', utf8('日本 utf8'), '日本 utf8'],
    ['hz-gb-2312', utf8('café 8-bit'), 'café 8-bit'],
    ['shift_jis', Buffer.from('93fa967b', 'hex'), '日本'],
    ['hz-gb-2312', Buffer.from('~{VPND~}'), '中文'],
    ['utf-7', Buffer.from('+IKw- and +- plus'), '€ and + plus'],
    ['us-ascii', Buffer.from([0x61, 0xff]), null],
  ];
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Texts'));
  const uids = rows.map(([charset, bytes]) => imaplib(
    "t, r = m.append('Texts', None, None, bytes.fromhex(data['mime']))\nprint(r[0].split(b'APPENDUID ')[1].split(b' ')[1].rstrip(b']').decode())",
    { mime: Buffer.from(['From: a@example.test', `Subject: ${charset}`, 'MIME-Version: 1.0', 'Content-Type: multipart/mixed; boundary="B"',
      '', '--B', 'Content-Type: text/plain', '', 'body', '--B', 'Content-Type: application/octet-stream; name="a.txt"',
      'Content-Disposition: attachment; filename="a.txt"', 'Content-Transfer-Encoding: base64', '', bytes.toString('base64'),
      '--B--', ''].join('\r\n')).toString('hex') }));
  succeeds(imap, imap.SelectMailbox('Texts'));
  const got = [];
  for (const auto of [false, true]) {
    imap.AutoDownloadAttachments = auto;
    rows.forEach(([charset], i) => {
      const email = succeeds(imap, imap.FetchSingle(uids[i], true));
      const sb = new quorvan.StringBuilder();
      const text = imap.FetchAttachmentString(email, 0, charset);
      const intoSb = imap.FetchAttachmentSb(email, 0, charset, sb) ? sb.GetAsString() : null;
      // A failure names its reason.
      const reason = text === null && /not text in the charset/.test(imap.LastErrorText);
      got.push([`auto=${auto} ${charset}`, text, intoSb, reason]);
    });
  }
  const held = rows.map(([charset], i) => {
    imap.AutoDownloadAttachments = true;
    return succeeds(imap, imap.FetchSingle(uids[i], true)).GetAttachmentString(0, charset);
  });
  const expected = [false, true].flatMap((auto) => rows.map(([charset, , text]) => [`auto=${auto} ${charset}`, text, text, text === null]));
  assert.deepEqual(got, expected);
  assert.deepEqual(held, rows.map(([, , text]) => text));
});

test('AppendMail writes the message as GetMime does: an address holding a line break is refused with nothing stored, an ordinary one is stored whole', () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Held'));
  const setters = {
    From: (e, v) => { e.From = v; },
    ReplyTo: (e, v) => { e.ReplyTo = v; },
    BounceAddress: (e, v) => { e.BounceAddress = v; },
    Sender: (e, v) => { e.Sender = v; },
  };
  const make = () => {
    const email = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'Ann <ann@example.com>' });
    succeeds(email, email.AddTo('', 'bob@example.org'));
    return email;
  };
  for (const [member, set] of Object.entries(setters)) {
    for (const value of ['b@example.org\r\n', 'b@example.org\r\nRSET', 'b@example.org\nBcc: evil@evil.test', '\r\nb@example.org']) {
      const email = make();
      set(email, value);
      fails(imap, imap.AppendMail('Held', email), 'address holds CR, LF or NUL; nothing was written');
      // Nor is its header given, for AppendMime to store what the writer would make of the address.
      assert.equal(email.Header, null, `${member} ${JSON.stringify(value)}`);
      assert.equal(email.LastMethodSuccess, false);
    }
  }
  const plain = make();
  Object.assign(plain, { ReplyTo: 'r@example.org', BounceAddress: 'b@example.org' });
  succeeds(imap, imap.AppendMail('Held', plain));
  const [stored, mime] = imaplib(
    "t, n = m.select('Held')\nt, d = m.fetch('1:*', '(BODY.PEEK[])')\nprint(json.dumps([int(n[0]), d[0][1].decode()]))");
  assert.equal(stored, 1);
  assert.match(mime, /^From: Ann <ann@example\.com>\r$/m);
  assert.match(mime, /^Reply-To: r@example\.org\r$/m);
  assert.doesNotMatch(mime, /qvx-/i);
  // The ordinary header, stored by AppendMime, is fetched with the Reply-To that was set.
  succeeds(imap, imap.AppendMime('Held', `${succeeds(plain, plain.Header)}\r\n\r\nb\r\n`));
  succeeds(imap, imap.SelectMailbox('Held'));
  assert.equal(succeeds(imap, imap.FetchSingle(2, false)).ReplyTo, 'r@example.org');
});

test('fetched text in a declared charset: well formed it reads as Python reads it; bytes not text in it stay, the body reads them as U+FFFD, and the message as text fails naming it', () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Charsets'));
  const shapes = [
    ['windows-1252', '636166e980', 'café€'], ['iso-8859-2', 'ae6c75bb6f75e86bfd', 'Žluťoučký'],
    ['shift_jis', '93fa967b8cea', '日本語'], ['utf-8', '636166c3a9', 'café'],
    // An e-mail reads windows-1252's undefined bytes as the control characters of the same numbers; the
    // message as text in its charset is still refused.
    ['windows-1252', '61816280', null, 'a\x81b€'],
    ['shift_jis', '6182', null], ['us-ascii', '636166c3a9', null], ['utf-8', '61ff62', null],
  ];
  const uids = shapes.map(([charset, hex]) => {
    const raw = Buffer.concat([Buffer.from(`From: a@example.org\r\nSubject: t\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=${charset}\r\n` +
      'Content-Transfer-Encoding: 8bit\r\n\r\n'), Buffer.from(hex, 'hex'), Buffer.from('\r\n')]);
    return Number(imaplib(`t, r = m.append('Charsets', None, None, bytes.fromhex(data['hex']))\n` +
      "print(r[0].split(b'APPENDUID ')[1].split(b' ')[1].rstrip(b']').decode())", { hex: raw.toString('hex') }));
  });
  succeeds(imap, imap.SelectMailbox('Charsets'));
  const payload = (bytes) => python(`import email\nm = email.message_from_bytes(bytes.fromhex(data))\nprint(json.dumps(m.get_payload(decode=True).hex()))`,
    Buffer.from(bytes).toString('hex'));
  shapes.forEach(([charset, hex, text, body], index) => {
    const email = succeeds(imap, imap.FetchSingle(uids[index], true));
    assert.equal(payload(email.GetMimeBinary()), `${hex}0d0a`, charset);
    const sb = new quorvan.StringBuilder();
    const asMime = imap.FetchSingleAsMime(uids[index], true);
    const rows = [
      [email, email.GetPlainTextBody()],
      [imap, asMime && asMime.slice(asMime.indexOf('\r\n\r\n') + 4)],
      [imap, imap.FetchSingleAsMimeSb(uids[index], true, sb) && sb.GetAsString().slice(sb.GetAsString().indexOf('\r\n\r\n') + 4)],
    ];
    // An e-mail reads 8-bit text labelled US-ASCII as Latin-1, which drops no byte.
    if (charset === 'us-ascii') assert.equal(rows.shift()[1], 'caf\u00c3\u00a9\r\n');
    if (body) assert.equal(succeeds(email, rows.shift()[1]), `${body}\r\n`, charset);
    // The body as text reads what its charset lacks as U+FFFD, as Python reads it leniently.
    else if (text === null && charset !== 'us-ascii') {
      const lenient = python(`print(json.dumps(bytes.fromhex(data[0]).decode(data[1], 'replace')))`, [hex, charset]);
      assert.equal(succeeds(email, rows.shift()[1]), `${lenient}\r\n`, charset);
    }
    rows.forEach(([object, shown], row) => {
      if (text === null) fails(object, shown || false, `Charset: ${charset}`);
      else assert.equal(succeeds(object, shown), `${text}\r\n`, `${charset} row ${row}`);
    });
  });
});

test('header text in a named charset: words that are text read as Python reads them, others stay as written, and raw bytes are kept', () => {
  // [the Subject's bytes, what every reader gives; null where the bytes are kept and the text readers refuse]
  const shapes = [
    ['=?windows-1252?Q?caf=E9_=80?=', 'café €'],
    ['=?iso-8859-1?Q?Gr=FC=DFe?=', 'Grüße'],
    ['=?iso-8859-2?B?vmx1u2916Gv9?=', 'žluťoučký'],
    ['=?koi8-r?B?8NLJ18XU?=', 'Привет'],
    ['=?shift_jis?B?k/qWe4zq?=', '日本語'],
    ['=?iso-2022-jp?B?GyRCRnxLXDhsGyhC?=', '日本語'],
    ['=?gb2312?B?1tDOxA==?=', '中文'],
    ['=?euc-kr?B?x9Gx2w==?=', '한글'],
    ['=?utf-8?Q?caf=C3=A9?= =?UTF-8?B?8J+YgA==?=', 'café😀'],
    ['=?utf-8?Q?caf=C3?= =?utf-8?B?qQ==?=', 'café'],
    ['=?ISO-8859-1?Q?Andr=E9?= Pirard', 'André Pirard'],
    ['caf\u00c3\u00a9 \u00e6\u0097\u00a5', 'café 日'],
    // Not text in their charsets: shown as written (RFC 2047, 6.3), no byte dropped, and no blank kept
    // between two encoded words.
    ['=?windows-1252?Q?a=81b?=', '=?windows-1252?Q?a=81b?='],
    ['=?us-ascii?Q?caf=C3=A9?=', '=?us-ascii?Q?caf=C3=A9?='],
    ['=?shift_jis?Q?a=82?=', '=?shift_jis?Q?a=82?='],
    ['=?utf-8?Q?a=FFb?= c', '=?utf-8?Q?a=FFb?= c'],
    ['=?utf-8?Q?caf=C3=A9?= =?windows-1252?Q?a=81b?=', 'café=?windows-1252?Q?a=81b?='],
    ['=?utf-8?Q?caf=C3?= =?utf-8?Q?=A9?= =?utf-8?Q?=FF?=', 'café=?utf-8?Q?=FF?='],
    ['x\u0081y', null],
  ];
  const raws = shapes.map(([subject]) => Buffer.concat([Buffer.from('From: a@example.org\r\nSubject: '), Buffer.from(subject, 'latin1'),
    Buffer.from('\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhi\r\n')]));
  const peer = python("import email\nfrom email import policy\nprint(json.dumps([str(email.message_from_bytes(bytes.fromhex(h), policy=policy.default)['Subject']) for h in data]))",
    raws.map((raw) => raw.toString('hex')));

  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Headers'));
  const uids = raws.map((raw) => Number(imaplib(`t, r = m.append('Headers', None, None, bytes.fromhex(data['hex']))\n` +
    "print(r[0].split(b'APPENDUID ')[1].split(b' ')[1].rstrip(b']').decode())", { hex: raw.toString('hex') })));
  succeeds(imap, imap.SelectMailbox('Headers'));
  const set = new quorvan.MessageSet();
  set.HasUids = true;
  for (const uid of uids) set.InsertId(uid);
  const bundle = succeeds(imap, imap.FetchHeaders(set));

  shapes.forEach(([subject, text], index) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(raws[index]));
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(raws[index]));
    const fetched = succeeds(imap, imap.FetchSingle(uids[index], true));
    const header = succeeds(imap, imap.FetchSingleHeader(uids[index], true));
    const inBundle = bundle.GetEmail(index);
    const readers = [
      ['Email.Subject', email, () => email.Subject],
      ['Email.GetHeaderField', email, () => email.GetHeaderField('Subject')],
      ['Mime.GetHeaderField', mime, () => mime.GetHeaderField('Subject')],
      ['Imap.FetchSingle', fetched, () => fetched.Subject],
      ['Imap.FetchSingleHeader', header, () => header.Subject],
      ['Imap.FetchHeaders', inBundle, () => inBundle.Subject],
    ];
    for (const [name, object, read] of readers) {
      const shown = read();
      assert.equal(shown, text, `${name}: ${JSON.stringify(subject)}\n${object.LastErrorText}`);
      if (text === null) assert.match(object.LastErrorText, /not UTF-8 text/, name);
    }
    if (index < 12) assert.equal(text, peer[index], subject);
    // Nothing is lost: the message is written again with the bytes it came with.
    if (text === null) assert.ok(Buffer.from(email.GetMimeBinary()).includes(Buffer.from(subject, 'latin1')));
  });
});

test('headers of many messages in one bundle, as imaplib reads them', async () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Many'));
  const uids = [];
  for (let i = 0; i < 5; i++) uids.push(Number(append('Many', i === 2 ? mixedMessage('files') : `Subject: n${i}\r\n\r\nbody ${i}\r\n`)));
  succeeds(imap, imap.SelectMailbox('Many'));
  const set = new quorvan.MessageSet();
  for (const uid of [uids[3], uids[0], uids[2], 4000000]) set.InsertId(uid);
  const bundle = succeeds(imap, imap.FetchHeaders(set));
  assert.equal(bundle.MessageCount, 3);
  const headers = imaplib(
    "m.select('Many')\nout = {}\nfor u in data['uids']:\n  t, d = m.uid('FETCH', str(u), '(BODY.PEEK[HEADER])')\n  out[u] = d[0][1].decode()\nprint(json.dumps(out))",
    { uids },
  );
  for (let i = 0; i < bundle.MessageCount; i++) {
    const email = bundle.GetEmail(i);
    const uid = Number(email.GetHeaderField('qvx-imap-uid'));
    assert.ok(uids.includes(uid));
    assert.equal(email.GetHeaderField('qvx-imap-isUid'), 'YES');
    assert.equal(email.Subject, /Subject: (.*)\r\n/.exec(headers[uid])[1]);
    assert.equal(email.GetPlainTextBody() ?? '', '');
    if (uid === uids[2]) {
      assert.equal(email.GetHeaderField('qvx-imap-numAttach'), '2');
      assert.notEqual(email.GetHeaderField('qvx-imap-flagged'), 'YES');
      assert.equal(imap.GetMailAttachFilename(email, 1), 'note.txt');
      assert.equal(succeeds(imap, imap.FetchAttachmentString(email, 1, 'iso-8859-1')), 'gr\u00fc\u00dfe');
    }
  }
  const task = imap.FetchHeadersAsync(set);
  await runTask(task);
  const fromTask = new quorvan.EmailBundle();
  fromTask.LoadTaskResult(task);
  assert.equal(fromTask.MessageCount, 3);
  const range = succeeds(imap, imap.FetchSequenceHeaders(2, 1000));
  assert.equal(range.MessageCount, 4);
  fails(imap, imap.FetchSequenceHeaders(1, 0), 'Invalid fetchCount');

  // Whole messages by sequence range, past the end of the mailbox: what exists is fetched, the rest failed.
  const failed = new quorvan.MessageSet();
  const fetched = new quorvan.MessageSet();
  const chunk = succeeds(imap, imap.FetchChunk(4, 100, failed, fetched));
  assert.equal(chunk.MessageCount, 2);
  assert.equal(fetched.ToCompactString(), '4:5');
  assert.equal(fetched.HasUids, false);
  assert.equal(failed.ToCompactString(), '6:103');
  assert.equal(succeeds(imap, imap.FetchSequence(1, 2)).MessageCount, 2);
  assert.equal(succeeds(imap, imap.FetchBundle(set)).MessageCount, 3);
  fails(imap, imap.FetchSequence(0, 2), 'begin at 1');
});

test('a message too deeply nested to be made into an e-mail is no result, and a failure of the bundles', () => {
  // 70 multiparts, one inside the next: more than an e-mail object holds.
  const depth = 70;
  let deep = 'Content-Type: text/plain\r\n\r\ninnermost\r\n';
  for (let i = depth; i > 0; i--) deep = `Content-Type: multipart/mixed; boundary="b${i}"\r\n\r\n--b${i}\r\n${deep}--b${i}--\r\n`;
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Deep'));
  const uids = ['Subject: before\r\n\r\none\r\n', `Subject: deep\r\nMIME-Version: 1.0\r\n${deep}`, 'Subject: after\r\n\r\ntwo\r\n']
    .map((mime) => Number(append('Deep', mime)));
  succeeds(imap, imap.SelectMailbox('Deep'));
  // The bytes are there; only the object cannot be made, as Email.SetFromMimeText finds.
  assert.match(succeeds(imap, imap.FetchSingleAsMime(uids[1], true)), /innermost/);
  const parsed = new quorvan.Email();
  fails(parsed, parsed.SetFromMimeText(imap.FetchSingleAsMime(uids[1], true)), 'nested too deep');

  assert.equal(imap.FetchSingle(uids[1], true), null);
  assert.equal(imap.LastMethodSuccess, false);
  assert.match(imap.LastErrorText, /nested too deep/);
  assert.equal(succeeds(imap, imap.FetchSingle(uids[2], true)).Subject, 'after');

  const set = new quorvan.MessageSet();
  for (const uid of uids) set.InsertId(uid);
  // The bundles hand back the others, and fail for the one they left out.
  const bundle = imap.FetchBundle(set);
  fails(imap, bundle, `Message UID ${uids[1]} came but could not be made into an e-mail`);
  assert.deepEqual([0, 1].map((i) => bundle.GetEmail(i).Subject), ['before', 'after']);
  assert.equal(bundle.MessageCount, 2);

  const failed = new quorvan.MessageSet();
  const fetched = new quorvan.MessageSet();
  const chunk = imap.FetchChunk(1, 3, failed, fetched);
  fails(imap, chunk, 'Message 2 came but could not be made into an e-mail');
  assert.equal(chunk.MessageCount, 2);
  assert.equal(fetched.ToCompactString(), '1,3');
  assert.equal(failed.ToCompactString(), '2');
  assert.equal(imap.FetchChunk(2, 1, failed, fetched), null);
  assert.equal(failed.ToCompactString(), '2');
});

test('sort, thread, search charsets, new mail and separator retries', async () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Talk'));
  const first = append('Talk', 'Subject: beta\r\nMessage-ID: <a@x>\r\n\r\nx\r\n');
  append('Talk', 'Subject: Re: beta\r\nMessage-ID: <b@x>\r\nIn-Reply-To: <a@x>\r\nReferences: <a@x>\r\n\r\nx\r\n');
  append('Talk', 'Subject: alpha gr\u00fc\u00dfe\r\nMessage-ID: <c@x>\r\n\r\nx\r\n');
  succeeds(imap, imap.SelectMailbox('Talk'));
  assert.equal(succeeds(imap, imap.Sort('(SUBJECT)', 'utf-8', 'ALL', false)).ToCommaSeparatedStr(), '3,1,2');
  assert.equal(succeeds(imap, imap.Sort('REVERSE ARRIVAL', '', 'ALL', true)).HasUids, true);
  const threads = succeeds(imap, imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', false));
  assert.equal(threads.Emit(), '{"threads":[[1,2],[3]]}');
  // Blanks around the arguments are trimmed.
  assert.equal(succeeds(imap, imap.Sort(' (SUBJECT)\t', ' utf-8 ', '\tALL ', false)).ToCommaSeparatedStr(), '3,1,2');
  assert.equal(succeeds(imap, imap.ThreadCmd(' REFERENCES\t', ' UTF-8', 'ALL\t ', false)).Emit(), '{"threads":[[1,2],[3]]}');
  assert.equal(imap.ThreadCmd('NOSUCH', 'UTF-8', 'ALL', false), null);
  // The task's threads reach a script through a JsonObject that loads them; a task that gave no object
  // leaves the JsonObject as it was.
  const task = imap.ThreadCmdAsync('REFERENCES', 'UTF-8', 'ALL', false);
  await runTask(task);
  assert.equal(task.TaskSuccess, true, task.ResultErrorText);
  const loaded = new quorvan.JsonObject();
  loaded.LoadTaskResult(task);
  assert.equal(loaded.Emit(), '{"threads":[[1,2],[3]]}');
  const refused = imap.ThreadCmdAsync('NOSUCH', 'UTF-8', 'ALL', false);
  await runTask(refused);
  const untouched = new quorvan.JsonObject();
  untouched.Load('{"kept":1}');
  untouched.LoadTaskResult(refused);
  assert.equal(untouched.Emit(), '{"kept":1}');

  for (const charset of ['ISO-8859-1', 'AUTO']) {
    imap.SearchCharset = charset;
    assert.equal(succeeds(imap, imap.Search('SUBJECT gr\u00fc\u00dfe', false)).ToCommaSeparatedStr(), '3');
    assert.match(imap.SessionLog, /CHARSET ISO-8859-1 SUBJECT \{5\}/);
  }
  imap.SearchCharset = 'UTF-8';

  // New mail, found by selecting again: a message marked \Deleted is not expunged on the way.
  succeeds(imap, imap.SetFlag(Number(first), true, 'Deleted', 1));
  assert.equal(succeeds(imap, imap.CheckForNewEmail()).Count, 0);
  const added = [append('Talk', 'Subject: new 1\r\n\r\nx\r\n'), append('Talk', 'Subject: new 2\r\n\r\nx\r\n')];
  const news = succeeds(imap, imap.CheckForNewEmail());
  assert.equal(news.ToCommaSeparatedStr(), added.join(','));
  assert.equal(news.HasUids, true);
  assert.equal(imap.NumMessages, 5);
  assert.equal(imap.SelectedMailbox, 'Talk');

  // Dovecot's separator is "."; a path written with "/" is retried with it.
  succeeds(imap, imap.CreateMailbox('Parent.Child'));
  succeeds(imap, imap.SelectMailbox('Parent/Child'));
  assert.match(imap.LastErrorText, /instead of \//);

  // Internal dates from an RFC 822 date; one that does not read is not sent.
  const cases = [
    ['Tue, 5 Jan 2021 10:00:00 GMT', '05-Jan-2021 10:00:00 +0000'],
    ['15 Oct 2021 08:30 +0200', '15-Oct-2021 06:30:00 +0000'],
    [' 7-Feb-2022 01:02:03 -0500', '07-Feb-2022 06:02:03 +0000'],
  ];
  for (const [given, stored] of cases) {
    succeeds(imap, imap.AppendMimeWithDateStr('Talk', 'Subject: dated\r\n\r\nx\r\n', given));
    const date = imaplib(
      "m.select('Talk')\nprint(json.dumps(m.uid('FETCH', str(data['uid']), '(INTERNALDATE)')[1][0].decode()))",
      { uid: imap.AppendUid },
    );
    assert.match(date, new RegExp(stored.replace('+', '\\+')));
  }
  fails(imap, imap.AppendMimeWithDateStr('Subject: x\r\n\r\nbody', 'Talk', 'now'), 'wrong argument');
  succeeds(imap, imap.AppendMimeWithFlags('Talk', 'Date: Mon, 1 Mar 2021 12:00:00 +0000\r\nSubject: f\r\n\r\nx\r\n', false, false, false, false));
  assert.match(imap.LastCommand, /APPEND "Talk" " 1-Mar-2021 12:00:00 \+0000" \{\d+\}/);
});

// A server that answers each command line with the next reply of its script; "TAG" stands for the tag.
function scripted(replies) {
  return startNodePeer(
    ({ replies }) =>
      require('net').createServer((socket) => {
        let next = 0;
        let buffered = '';
        let tag = '';
        const lines = [];
        socket.write('* OK ready\r\n');
        socket.on('data', (data) => {
          buffered += data.toString('latin1');
          let end;
          while ((end = buffered.indexOf('\r\n')) >= 0) {
            const line = buffered.slice(0, end);
            buffered = buffered.slice(end + 2);
            // The lines of a SASL exchange carry no tag: the AUTHENTICATE's stays.
            if (/^[a-z]{4} /.test(line)) tag = line.split(' ')[0];
            lines.push(line);
            const reply = replies[next++];
            if (reply === 'LINES') return socket.end(`${JSON.stringify(lines)}\r\n`);
            if (reply === undefined || reply === 'CLOSE') return socket.destroy();
            // { decoded, then }: the line, read as Base64, must match `decoded` for the reply `then`.
            if (typeof reply === 'object') {
              const ok = new RegExp(reply.decoded).test(Buffer.from(line, 'base64').toString('latin1'));
              return socket.write(ok ? reply.then.replaceAll('TAG', tag) : `${tag} NO unexpected ${line}\r\n`);
            }
            socket.write(reply.replaceAll('TAG', tag));
          }
        });
      }),
    { replies },
  );
}

test('hostile servers: forged fields, nested structures, cut bundles and threads', async () => {
  const header = 'Subject: s\r\nqvx-imap-uid: 1\r\n\r\n';
  const deep = `${'('.repeat(60)}"TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1${') "MIXED"'.repeat(59)})`;
  const summary = (uid, structure) =>
    `* ${uid} FETCH (UID ${uid} FLAGS () RFC822.SIZE 10 BODYSTRUCTURE ${structure} BODY[HEADER] {${header.length}}\r\n${header})\r\n`;
  const replies = [
    'TAG OK in\r\n',
    '* 3 EXISTS\r\nTAG OK [READ-WRITE] done\r\n',
    // The first piece of a header fetch; the connection is lost during the next.
    // UID 5000 was not asked for: its answer is dropped.
    `${summary(7, '("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)')}${summary(8, deep)}${summary(5000, 'NIL')}` +
      '* 9 FETCH (FLAGS (\\Seen))\r\nTAG OK done\r\n',
    'CLOSE',
  ];
  const peer = await scripted(replies);
  const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('u', 'p'));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const set = new quorvan.MessageSet();
  for (let i = 7; i < 1010; i++) set.InsertId(i);
  const bundle = imap.FetchHeaders(set);
  assert.equal(imap.LastMethodSuccess, false);
  assert.equal(bundle.MessageCount, 2);
  const uids = [0, 1].map((i) => bundle.GetEmail(i).GetHeaderField('qvx-imap-uid'));
  assert.deepEqual(uids, ['7', '8']);
  assert.equal(bundle.GetEmail(1).GetHeaderField('qvx-imap-numAttach'), '0');
  await peer.stop();

  const thread = await scripted([
    'TAG OK in\r\n',
    'TAG OK [READ-WRITE] done\r\n',
    '* THREAD (2)(3 6 (4 23)(44 7 96))\r\nTAG OK (remark) done\r\n',
    `* THREAD ${'('.repeat(1100)}1${')'.repeat(1100)}\r\nTAG OK done\r\n`,
  ]);
  const other = Object.assign(new quorvan.Imap(), { Port: thread.port, AutoFix: false, ReadTimeout: 20 });
  succeeds(other, other.Connect('127.0.0.1'));
  succeeds(other, other.Login('u', 'p'));
  succeeds(other, other.SelectMailbox('INBOX'));
  assert.equal(succeeds(other, other.ThreadCmd('REFERENCES', '', 'ALL', false)).Emit(), '{"threads":[[2],[3,6,[4,23],[44,7,96]]]}');
  // However deep, a thread is read.
  assert.equal(succeeds(other, other.ThreadCmd('REFERENCES', '', 'ALL', false)).Emit(), `{"threads":[${'['.repeat(1100)}1${']'.repeat(1100)}]}`);
  await thread.stop();
});

test('logins checked by a scripted server: NTLM, and DIGEST-MD5 with a forged rspauth', async () => {
  // A type 2 message: no target name or information, NTLM and Unicode, a fixed challenge.
  const type2 = Buffer.alloc(48);
  type2.write('NTLMSSP\0', 0, 'latin1');
  type2.writeUInt32LE(2, 8);
  type2.writeUInt32LE(48, 16);
  type2.writeUInt32LE(0x00000201, 20);
  Buffer.from('0123456789abcdef', 'hex').copy(type2, 24);
  type2.writeUInt32LE(48, 44);
  const ntlm = await scripted([
    '+ \r\n',
    { decoded: '^NTLMSSP\0\x01\0\0\0', then: `+ ${type2.toString('base64')}\r\n` },
    // The answer names the user and the domain, in UTF-16 as the challenge asked.
    { decoded: '^NTLMSSP\0\x03\0\0\0[^]*W\0O\0R\0K\0[^]*a\0n\0n\0a\0', then: 'TAG OK welcome\r\n' },
  ]);
  const imap = Object.assign(new quorvan.Imap(), {
    Port: ntlm.port, AutoFix: false, ReadTimeout: 20, AuthMethod: 'NTLM', Domain: 'WORK', KeepSessionLog: true,
  });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', 'ntlm-secret'));
  assert.equal(imap.LoggedInUser, 'anna');
  assert.match(imap.SessionLog, /AUTHENTICATE NTLM/);
  assert.doesNotMatch(imap.SessionLog, /TlRMTVNTUAAB|TlRMTVNTUAAD/, 'our NTLM message reached the session log');
  await ntlm.stop();

  const challenge = Buffer.from('realm="x",nonce="abc",qop="auth",charset=utf-8,algorithm=md5-sess').toString('base64');
  const forged = Buffer.from('rspauth=00000000000000000000000000000000').toString('base64');
  const digest = await scripted([`+ ${challenge}\r\n`, `+ ${forged}\r\n`, 'TAG OK forged\r\n', 'TAG BAD cancelled\r\n']);
  const other = Object.assign(new quorvan.Imap(), { Port: digest.port, AutoFix: false, ReadTimeout: 20, AuthMethod: 'DIGEST-MD5' });
  succeeds(other, other.Connect('127.0.0.1'));
  fails(other, other.Login('anna', 'pw'), 'rspauth');
  assert.equal(other.IsLoggedIn(), false);
  await digest.stop();
});

test('signed and encrypted mail is unwrapped with the keys given; the TLS server certificate', () => {
  const folder = tempFolder();
  const [key, cert, pfx, plain] = ['key.pem', 'cert.pem', 'anna.pfx', 'plain.txt'].map((name) => folder.path(name));
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=anna', '-keyout', key, '-out', cert]);
  run('openssl', ['pkcs12', '-export', '-in', cert, '-inkey', key, '-passout', 'pass:pfx-pw', '-out', pfx]);
  fs.writeFileSync(plain, 'Content-Type: text/plain; charset=us-ascii\r\n\r\nhidden words\r\n');
  const encrypted = run('openssl', ['smime', '-encrypt', '-aes256', '-subject', 'sealed', '-in', plain, cert]).toString('latin1');
  const signed = run('openssl', ['smime', '-sign', '-signer', cert, '-inkey', key, '-subject', 'signed', '-in', plain]).toString('latin1');

  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Sealed'));
  const sealedUid = Number(append('Sealed', encrypted));
  const signedUid = Number(append('Sealed', signed));
  succeeds(imap, imap.ExamineMailbox('Sealed'));
  const locked = succeeds(imap, imap.FetchSingle(sealedUid, true));
  assert.equal(locked.Decrypted, false);
  assert.doesNotMatch(locked.GetPlainTextBody() ?? '', /hidden words/);

  succeeds(imap, imap.AddPfxSourceFile(pfx, 'pfx-pw'));
  const opened = succeeds(imap, imap.FetchSingle(sealedUid, true));
  assert.equal(opened.Decrypted, true);
  assert.match(opened.GetPlainTextBody(), /hidden words/);
  assert.equal(opened.GetHeaderField('qvx-imap-uid'), String(sealedUid));
  const verified = succeeds(imap, imap.FetchSingle(signedUid, true));
  assert.equal(verified.SignaturesValid, true);
  assert.match(verified.GetPlainTextBody(), /hidden words/);
  fails(imap, imap.AddPfxSourceFile(pfx, 'wrong'));

  assert.equal(imap.GetSslServerCert(), null);
  const secure = connected({ Ssl: true, Port: server.imapsPort, AutoFix: false });
  assert.equal(succeeds(secure, secure.GetSslServerCert()).SubjectCN, 'localhost');
});

test('sessions through an SSH tunnel: opened here, or borrowed from an Ssh object', async () => {
  const { sshKey, startSshd, user } = require('../../support/sshd');
  const sshd = await startSshd();
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port, KeepSessionLog: true });
  fails(imap, imap.SshAuthenticatePw(user, 'x'), 'No SSH tunnel');
  succeeds(imap, imap.SshOpenTunnel('127.0.0.1', sshd.port));
  succeeds(imap, imap.SshAuthenticatePk(user, sshKey()));
  for (let i = 0; i < 2; i++) {
    succeeds(imap, imap.Connect('127.0.0.1'));
    assert.match(imap.LastErrorText, /sshOpenChannel/);
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.SelectMailbox('INBOX'));
  }
  succeeds(imap, imap.SshCloseTunnel());
  assert.equal(imap.IsConnected(), false);
  succeeds(imap, imap.Connect('127.0.0.1'));
  assert.doesNotMatch(imap.LastErrorText, /sshOpenChannel/);

  const ssh = sshd.connect();
  const borrowed = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(borrowed, borrowed.UseSsh(ssh));
  succeeds(borrowed, borrowed.Connect('127.0.0.1'));
  assert.match(borrowed.LastErrorText, /sshOpenChannel/);
  succeeds(borrowed, borrowed.Login('anna', users.anna));
  assert.ok(succeeds(borrowed, borrowed.Capability()).includes('IMAP4rev1'));
  fails(borrowed, borrowed.UseSsh(new quorvan.Ssh()), 'not connected');
  await sshd.stop();
});

test('through an HTTP proxy, plain, STARTTLS and TLS sessions all go through a CONNECT tunnel', async () => {
  const { startPeer } = require('../../support');
  const proxy = await startPeer('tinyproxy', (port) => ['-d', '-c', tempFolder().write('conf', `Port ${port}\nListen 127.0.0.1\nLogLevel Info\n`)]);
  const cases = [{}, { StartTls: true }, { Ssl: true, Port: server.imapsPort }];
  for (const settings of cases) {
    const imap = connected({ HttpProxyHostname: '127.0.0.1', HttpProxyPort: proxy.port, ReadTimeout: 20, ...settings });
    succeeds(imap, imap.SelectMailbox('INBOX'));
    assert.ok(succeeds(imap, imap.Capability()).includes('IMAP4rev1'));
    succeeds(imap, imap.Logout());
  }
  const tunnels = proxy.output().match(/CONNECT 127\.0\.0\.1:\d+/g) ?? [];
  assert.deepEqual(tunnels, [server.port, server.port, server.imapsPort].map((port) => `CONNECT 127.0.0.1:${port}`));
  await proxy.stop();
});

test('ports of other protocols are refused, and AutoFix moves the POP3 ports to those of IMAP', () => {
  const imap = new quorvan.Imap();
  for (const [port, reason] of [[25, 'SMTP port'], [465, 'SMTP SSL/TLS port'], [587, 'SMTP port']]) {
    imap.Port = port;
    fails(imap, imap.Connect('127.0.0.1'), `Port ${port} is the ${reason}, not IMAP.`);
  }
  const fixed = Object.assign(new quorvan.Imap(), { Port: 995, StartTls: true, ConnectTimeout: 5 });
  fixed.Connect('127.0.0.1');
  assert.deepEqual([fixed.Port, fixed.Ssl, fixed.StartTls], [993, true, false]);
  const plain = Object.assign(new quorvan.Imap(), { Port: 110, AutoFix: false });
  fails(plain, plain.Connect('127.0.0.1'), 'Port 110 is the POP3 port, not IMAP.');
});

// A text part that a Content-Type makes a digest is read again as one: at one level below the limit Dovecot
// stores the digest with its binary part's bytes, and our loader takes it back; one level more is refused, and
// the text part, stored as it was, loads back too.
test('AppendMail of a text part made a digest stores what our loader takes back, its binary part whole', () => {
  const imap = connected();
  succeeds(imap, imap.CreateMailbox('Digests'));
  const nested = (levels) => {
    let m = 'From: in@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="bin"\r\n\r\n' +
      '--bin\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nA\rB\nC\r\n--bin--\r\n';
    for (let n = 1; n <= levels; n++) {
      m = `From: l${n}@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b${n}"\r\n\r\n` +
        `--b${n}\r\nContent-Type: message/rfc822\r\n\r\n${m}\r\n--b${n}--\r\n`;
    }
    return Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: top\r\nMIME-Version: 1.0\r\n' +
      `Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n--zz\r\n\r\n${m}\r\n--zz--\r\n`, 'latin1');
  };
  for (const [levels, taken] of [[32, true], [33, false]]) {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(nested(levels)));
    email.AddHeaderField('Content-Type', 'multipart/digest; boundary="zz"');
    assert.equal(email.LastMethodSuccess, taken, email.LastErrorText);
    succeeds(imap, imap.AppendMail('Digests', email));
  }
  const stored = imaplib(
    "t, n = m.select('Digests')\nt, d = m.fetch('1:*', '(BODY.PEEK[])')\n" +
    'print(json.dumps([d[i][1].hex() for i in range(0, len(d), 2)]))');
  assert.equal(stored.length, 2);
  const [digestType, binary] = python(`
import email
m = email.message_from_bytes(bytes.fromhex(data[0]))
while m.is_multipart():
    inner = [p for p in m.get_payload() if p.get_content_maintype() in ('message', 'multipart')]
    if not inner:
        break
    m = inner[0].get_payload()[0] if inner[0].get_content_maintype() == 'message' else inner[0]
parts = [p for p in m.walk() if p.get_content_type() == 'application/octet-stream']
print(json.dumps([email.message_from_bytes(bytes.fromhex(data[0])).get_content_type(), parts[0].get_payload(decode=True).decode('latin1')]))`, stored);
  assert.deepEqual([digestType, binary], ['multipart/digest', 'A\rB\nC']);
  for (const hex of stored) {
    const again = new quorvan.Email();
    succeeds(again, again.SetFromMimeBytes(Buffer.from(hex, 'hex')));
  }
});
