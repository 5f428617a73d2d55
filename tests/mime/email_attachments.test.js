'use strict';

// Email's zipped attachments, related items and further attachment members, against Python's email and
// zipfile, and Info-ZIP's zip and unzip.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const test = require('node:test');
const { fails, python, quorvan, run, runText, succeeds, tempFolder } = require('../support');

const folder = tempFolder();

// Python's reading: the tree as nested types, and each leaf with its name, Content-ID, Content-Location and
// decoded bytes in hex.
function pythonReads(email) {
  return python(
    `
import email, email.policy
m = email.message_from_bytes(data['mime'].encode('latin-1'), policy=email.policy.default)
def tree(p):
    return [p.get_content_type(), [tree(s) for s in p.iter_parts()]] if p.is_multipart() else p.get_content_type()
leaves = [{'type': p.get_content_type(), 'name': p.get_filename(), 'cid': p['Content-ID'],
           'location': p['Content-Location'], 'charset': p.get_content_charset(),
           'hex': (p.get_payload(decode=True) or b'').hex()}
          for p in m.walk() if not p.is_multipart()]
print(json.dumps({'tree': tree(m), 'leaves': leaves}))`,
    { mime: email.GetMimeBinary().toString('latin1') },
  );
}

const hex = (text, encoding = 'utf8') => Buffer.from(text, encoding).toString('hex');

function withAttachments(...files) {
  const email = new quorvan.Email();
  email.Subject = 'Files';
  email.Body = 'See the files.';
  for (const [name, bytes] of files) succeeds(email, email.AddDataAttachment(name, Buffer.from(bytes)));
  return email;
}

test('ZipAttachments makes one archive of the decoded bytes that Python opens', () => {
  const email = withAttachments(['report.txt', 'Größe\r\n'], ['data.bin', [0, 255, 13, 10, 0]]);
  succeeds(email, email.ZipAttachments(''));
  assert.equal(email.NumAttachments, 1);
  assert.equal(email.GetAttachmentFilename(0), 'attach.zip');
  const { entries } = python(
    `
import io, zipfile
z = zipfile.ZipFile(io.BytesIO(bytes.fromhex(data['zip'])))
print(json.dumps({'entries': {i.filename: z.read(i).hex() for i in z.infolist()}}))`,
    { zip: email.GetAttachmentData(0).toString('hex') },
  );
  assert.deepEqual(entries, { 'report.txt': hex('Größe\r\n'), 'data.bin': '00ff0d0a00' });
  assert.equal(pythonReads(email).leaves.at(-1).type, 'application/zip');

  const archive = folder.path('attach.zip');
  fs.writeFileSync(archive, email.GetAttachmentData(0));
  assert.match(runText('unzip', ['-t', archive]), /No errors detected/);
  assert.equal(run('unzip', ['-p', archive, 'data.bin']).toString('hex'), '00ff0d0a00');

  // Names from a received message keep only their last element, made unique, so unpacking stays in its folder.
  const part = (name, text) =>
    `--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="${name}"\r\n\r\n${text}\r\n`;
  const received = new quorvan.Email();
  succeeds(
    received,
    received.SetFromMimeText(
      'Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n' +
        '--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n' +
        part('../../evil.txt', 'one') + part('/etc/cron.d/job', 'two') + part('a/x.txt', 'three') +
        part('b\\X.txt', 'four') + part('..', 'five') + '--b--\r\n',
    ),
  );
  succeeds(received, received.ZipAttachments(''));
  fs.writeFileSync(archive, received.GetAttachmentData(0));
  const listed = runText('unzip', ['-Z1', archive]).trim().split('\n');
  assert.deepEqual(listed, ['evil.txt', 'job', 'x.txt', 'X_2.txt', 'attach5.dat']);
  assert.equal(runText('unzip', ['-p', archive, 'X_2.txt']), 'four');
});

test('UnzipAttachments reads what Info-ZIP writes', () => {
  const source = tempFolder();
  fs.mkdirSync(source.path('docs'));
  fs.writeFileSync(source.path('docs', 'notes.txt'), 'line\n'.repeat(500));
  fs.writeFileSync(source.path('blank.txt'), '');
  run('zip', ['-q', '-r', '-9', 'packed.zip', 'docs', 'blank.txt'], { cwd: source.path() });
  const email = withAttachments(['packed.zip', fs.readFileSync(source.path('packed.zip'))]);
  succeeds(email, email.UnzipAttachments());
  const names = Array.from({ length: email.NumAttachments }, (_, i) => email.GetAttachmentFilename(i));
  assert.deepEqual(names, ['notes.txt', 'blank.txt']);
  assert.equal(email.GetAttachmentData(0).toString(), 'line\n'.repeat(500));
  assert.equal(email.GetAttachmentSize(1), 0);
});

test('UnzipAttachments attaches each file, empty ones too, and keeps an archive it cannot read', () => {
  const { zip } = python(`
import io, zipfile
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('docs/', '')
    z.writestr('docs/readme.txt', 'hello ' * 100)
    z.writestr('empty.dat', b'')
    z.writestr('../../evil.bin', bytes(range(256)))
print(json.dumps({'zip': buffer.getvalue().hex()}))`);
  const email = withAttachments(['keep.txt', 'kept'], ['BUNDLE.ZIP', Buffer.from(zip, 'hex')]);
  succeeds(email, email.UnzipAttachments());
  const names = Array.from({ length: email.NumAttachments }, (_, i) => email.GetAttachmentFilename(i));
  assert.deepEqual(names, ['keep.txt', 'readme.txt', 'empty.dat', 'evil.bin']);
  assert.equal(email.GetAttachmentData(1).toString(), 'hello '.repeat(100));
  assert.equal(email.GetAttachmentSize(2), 0);
  assert.equal(email.GetAttachmentData(3).toString('hex'), Buffer.from(Array.from({ length: 256 }, (_, i) => i)).toString('hex'));

  const broken = withAttachments(['broken.zip', 'PK\x03\x04 not really']);
  fails(broken, broken.UnzipAttachments());
  assert.equal(broken.NumAttachments, 1);
  assert.equal(broken.GetAttachmentFilename(0), 'broken.zip');
});

test('related items by Content-ID and by Content-Location read in Python where the HTML finds them', () => {
  const email = new quorvan.Email();
  email.Body = 'Plain words.';
  succeeds(email, email.AddHtmlAlternativeBody('<img src="cid:x"><img src="images/logo.gif">'));
  const png = Buffer.from('89504e470d0a1a0a0000', 'hex');
  const cid = succeeds(email, email.AddRelatedData('logo.png', png));
  assert.doesNotMatch(cid, /[<>]/);
  email.AddRelatedData2(Buffer.from('GIF89a'), 'images/logo.gif');
  assert.equal(email.LastMethodSuccess, true);
  succeeds(email, email.AddRelatedString2('style.css', 'p { content: "é" }', 'iso-8859-1'));
  fails(email, email.AddRelatedString('x.txt', 'text', 'no-such-charset'), 'Character encoding conversion failed.');
  succeeds(email, email.AddFileAttachment2(folder.write('notes.TXT', 'note'), 'TEXT'));

  const read = pythonReads(email);
  assert.deepEqual(read.tree, [
    'multipart/mixed',
    [['multipart/alternative', ['text/plain', ['multipart/related', ['text/html', 'image/png', 'image/gif', 'text/css']]]], 'text/plain'],
  ]);
  const [, , image, gif, css, notes] = read.leaves;
  assert.equal(image.cid, `<${cid}>`);
  assert.equal(image.hex, png.toString('hex'));
  assert.equal(gif.location, 'images/logo.gif');
  assert.equal(css.hex, hex('p { content: "é" }', 'latin1'));
  assert.equal(notes.name, 'notes.TXT');

  assert.equal(email.NumRelatedItems, 3);
  assert.equal(email.GetRelatedContentID(0), cid);
  assert.equal(email.GetRelatedContentLocation(1), 'images/logo.gif');
  assert.equal(email.GetRelatedContentType(2), 'text/css');
  assert.equal(email.GetRelatedString(2, 'iso-8859-1'), 'p { content: "é" }');
  assert.equal(email.GetRelatedContentID(3), null);
  email.DropRelatedItem(1);
  assert.equal(email.NumRelatedItems, 2);
});

test('FixRelated makes an attachment related where the page links its Content-ID, as the unpackers read the link', () => {
  const png = Buffer.from('89504e470d0a1a0a5041594c4f4144', 'hex');
  // [the Content-ID, the page's link, whether the part becomes related]
  const rows = [
    ['<img1@x.test>', 'cid:img1@x.test', true],
    ['<img1@x.test>', 'cid:img1%40x.test', true],
    ['<img1@x.test>', 'cid:img1&#64;x.test', true],
    ['<img1@x.test>', 'CID:img1%40x.test', true],
    ['<"a>b"@x.test>', 'cid:%22a%3Eb%22@x.test', true],
    ['<img1@[1.2>3]>', 'cid:img1@%5B1.2%3E3%5D', true],
    ['<img1@x.test>', 'cid:img2@x.test', false],
    ['<img1@x.test>', 'cid:img1%2540x.test', false],
  ];
  const wrong = [];
  for (const [cid, link, related] of rows) {
    const mime = ['From: a@x.test', 'MIME-Version: 1.0', 'Content-Type: multipart/mixed; boundary="B"', '', '--B',
      'Content-Type: text/html', '', `<html><body><img src='${link}'></body></html>`, '--B',
      'Content-Type: image/png; name="i.png"', 'Content-Disposition: attachment; filename="i.png"',
      'Content-Transfer-Encoding: base64', `Content-ID: ${cid}`, '', png.toString('base64'), '--B--', ''].join('\r\n');
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(mime));
    succeeds(email, email.ApplyFixups('FixRelated'));
    const read = pythonReads(email);
    const image = read.leaves.find((leaf) => leaf.type === 'image/png');
    const tree = JSON.stringify(read.tree);
    const got = [email.NumRelatedItems, tree.includes('multipart/related'), image?.cid, image?.hex];
    const want = [related ? 1 : 0, related, cid, png.toString('hex')];
    if (JSON.stringify(got) !== JSON.stringify(want)) wrong.push(`${cid} ${link}: ${JSON.stringify(got)} ${tree}`);
  }
  assert.deepEqual(wrong, []);
});

// An item named by a Content-Location that holds a login is saved under the name after its host, or under a
// generated one where nothing follows the host, and the log shows no password, whatever the password holds;
// related items and attachments alike (SaveAttachedFile names a file from a URL otherwise, so only the
// password is looked for there). An ordinary name keeps its name.
test('SaveRelatedItem and SaveAttachedFile name no file and log no password of the location that names the item', () => {
  const locations = [
    'http://h.test/dir/u:Sec#9ret@x.test/p.gif',
    'http://h.test/dir/u:Sec?9ret@x.test/p.gif',
    'http://h.test/dir/u:Sec9ret@x.test/p.gif',
    'http://u:Sec#9ret@x.test/p.gif',
    'u:Sec9ret@x.test/p.gif',
    '/\\u:Sec9ret@x.test/p.gif',
    '\\/u:Sec9ret@x.test/p.gif',
    // Nothing after the host: a generated name.
    ['http://h.test/dir/u:Sec?9ret@x.test', null],
    ['http://h.test/dir/u:Sec?9ret@x.test?a=1', null],
    ['http://h.test/dir/u:Sec#9ret@x.test', null],
    ['u:Sec#9ret@x.test', null],
    // Nothing after the host of a login: the host's name.
    ['http://u:Sec9ret@x.test', 'x.test'],
    ['http://u:Sec9ret@x.test:8080', 'x.test_8080'],
    ['ftp://u:Sec9ret@x.test', 'x.test', 'x.test'],
    ['//u:Sec9ret@x.test', 'x.test', 'x.test'],
    // Tabs, as written or where the field folds, are taken out of the scheme and the slashes, as a URL reader
    // takes them out.
    ['ht\ttp:\\\\u:Sec9ret@x.test', 'x.test'],
    ['\\\t\\u:Sec9ret@x.test', 'x.test', 'x.test'],
    [['Content-Disposition: inline', 'Content-Location: ht', '\ttp://u:Sec9ret@x.test'], 'x.test'],
    '/\t/u:Sec9ret@x.test/p.gif',
    'C:/\t/u:Sec9ret@x.test/p.gif',
    [['Content-Disposition: inline', 'Content-Location: /', '\t/u:Sec9ret@x.test/p.gif'], 'p.gif'],
    // ... and after the C0 controls and spaces that begin the location.
    ['\x1fhttp://u:Sec9ret@x.test', 'x.test', 'x.test'],
    // After a scheme that always has a host, the authority follows any run of slashes, none included.
    ['ws:u:Sec9ret@x.test', 'x.test', 'x.test'],
    ['ftp:u:Sec9ret@x.test', 'x.test', 'x.test'],
    // A one-letter scheme is a drive letter, but for a login with a password; a file: URL's third slash
    // begins a path after an empty host.
    ['C://u:Sec9ret@x.test', 'x.test', 'x.test'],
    ['C://x@2x.png', 'x@2x.png', 'x@2x.png'],
    ['C://u:@h.png', 'u:@h.png', 'u:@h.png'],
    ['C://:@a.png', ':@a.png', ':@a.png'],
    ['file:///x@2x.png', 'x@2x.png', 'x@2x.png'],
    ['FILE:///me@home.png', 'me@home.png', 'me@home.png'],
    ['file:/x@2x.png', 'x@2x.png', 'x@2x.png'],
    // A '\\' among the slashes after another scheme is a character to a URL reader, but a '/' to one that reads
    // it as paths on Windows are read: a login with a password there is a login all the same.
    ['C:/\\u:Sec9ret@x.test', 'x.test', 'x.test'],
    ['C:\\/u:Sec9ret@x.test', 'x.test', 'x.test'],
    ['foo:\\\\u:Sec9ret@x.test', 'x.test', 'x.test'],
    ['foo:\\\\x@2x.png', 'x@2x.png', 'x@2x.png'],
    // A user name that decodes to a user and a password is sent as them, after a drive letter or a '\\' too;
    // one that decodes to a user alone is a name.
    'http://u%3ASec9ret@x.test/p.gif',
    ['http://u%3aSec9ret@x.test', 'x.test'],
    ['C://u%3ASec9ret@x.test', 'x.test', 'x.test'],
    ['C:/\\u%3ASec9ret@x.test', 'x.test', 'x.test'],
    ['C:\\/u%3ASec9ret@x.test', 'x.test', 'x.test'],
    ['C:\\\\u%3ASec9ret@x.test', 'x.test', 'x.test'],
    ['foo:\\\\u%3ASec9ret@x.test', 'x.test', 'x.test'],
    ['mailto:\\\\u%3aSec9ret@x.test', 'x.test', 'x.test'],
    'C:/\\u%3ASec9ret@x.test/p.gif',
    ['C://x%3A@2x.png', 'x%3A@2x.png', 'x%3A@2x.png'],
    ['foo:\\\\x%3A@2x.png', 'x%3A@2x.png', 'x%3A@2x.png'],
    // A first segment that cannot begin a scheme is a relative name, as a browser reads it, whatever '@' its
    // query or fragment holds.
    ['12:00@2x.png', '12_00@2x.png', '12_00@2x.png'],
    ['1:2.gif?by=me@x.test', '1_2.gifby=me@x.test', '1_2.gifby=me@x.test'],
    ['http://h.test/w/1:2.gif?by=me@x.test', '1_2.gifby=me@x.test'],
    ['http://h.test/w/snap_12:00.jpg#by=cam@x.test', 'snap_12_00.jpg#by=cam@x.test'],
    // A file name of the same shape that the part gives itself is a name, not a location, whatever its
    // Content-Location spells.
    [['Content-Disposition: inline; filename="j:notes@home.txt"'], 'j:notes@home.txt', 'j:notes@home.txt'],
    [['Content-Disposition: inline; filename="j:notes@home.txt"', 'Content-Location: j:notes@home.txt'], 'j:notes@home.txt', 'j:notes@home.txt'],
  ];
  const members = {
    SaveRelatedItem: ['related', [], (email, directory) => email.SaveRelatedItem(0, directory)],
    SaveAttachedFile: ['mixed', ['Content-Disposition: attachment'], (email, directory) => email.SaveAttachedFile(0, directory)],
    // The entry's name, as Python's zipfile lists it, stands for the saved file's.
    ZipAttachments: ['mixed', ['Content-Disposition: attachment'], (email, directory) => {
      if (!email.ZipAttachments('a.zip') || !email.SaveAttachedFile(0, `${directory}-zip`)) return false;
      fs.mkdirSync(directory);
      for (const name of python('import zipfile\nprint(json.dumps(zipfile.ZipFile(data).namelist()))', `${directory}-zip/a.zip`))
        fs.writeFileSync(`${directory}/${name}`, '');
      return true;
    }],
  };
  const wrong = [];
  for (const [member, [subtype, fields, save]] of Object.entries(members)) {
    for (const [i, row] of locations.entries()) {
      const [location, related, attached = null] = Array.isArray(row) ? row : [row, 'p.gif'];
      const saved = member === 'SaveRelatedItem' ? related : member === 'SaveAttachedFile' ? attached : attached ?? related;
      const located = Array.isArray(location)
        ? location.map((line) => (member === 'SaveRelatedItem' ? line : line.replace('inline', 'attachment')))
        : [...fields, `Content-Location: ${location}`];
      const email = Object.assign(new quorvan.Email(), { VerboseLogging: true });
      const mime = [`Content-Type: multipart/${subtype}; boundary=b`, '', '--b', 'Content-Type: text/html', '', '<img src="p.gif">',
        '--b', 'Content-Type: image/gif', ...located, '', 'G', '--b--', ''].join('\r\n');
      succeeds(email, email.SetFromMimeBytes(Buffer.from(mime)));
      const directory = folder.path(`${member}${i}`);
      succeeds(email, save(email, directory));
      const logged = email.LastErrorText.split('\n').find((line) => /9ret/.test(line));
      if (logged) wrong.push(`${member} ${location}: logged ${logged.trim()}`);
      const names = String(fs.readdirSync(directory, { recursive: true }));
      if (saved ? names !== saved : /9ret|Sec/.test(names) || names === '') wrong.push(`${member} ${location}: saved as ${names}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('SaveRelatedItem writes only inside the directory, under a safe name, and keeps an existing file', () => {
  const mime = [
    'Content-Type: multipart/related; boundary=b',
    '',
    '--b',
    'Content-Type: text/html',
    '',
    '<img src="cid:a">',
    ...['../../up|x?.png', '..', 'ab:c.png'].flatMap((name, i) => [
      '--b',
      `Content-Type: image/png; name="${name}"`,
      `Content-ID: <id${i}>`,
      '',
      `png ${i}`,
    ]),
    '--b--',
    '',
  ].join('\r\n');
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(Buffer.from(mime)));
  const directory = folder.path('related', 'inner');
  for (let i = 0; i < 3; i++) succeeds(email, email.SaveRelatedItem(i, directory));
  assert.deepEqual(fs.readdirSync(directory).sort(), ['ab_c.png', 'relatedItem1', 'up_x.png']);
  assert.deepEqual(fs.readdirSync(folder.path('related')), ['inner']);
  assert.equal(email.GetRelatedFilename(0), 'up_x.png');

  email.OverwriteExisting = false;
  succeeds(email, email.SaveRelatedItem(0, directory));
  const renamed = email.GetRelatedFilename(0);
  assert.match(renamed, /^up_x_[A-Z0-9]{4}\.png$/);
  assert.equal(fs.readFileSync(`${directory}/${renamed}`, 'utf8'), 'png 0');
  assert.equal(fs.readFileSync(`${directory}/up_x.png`, 'utf8'), 'png 0');
  fails(email, email.SaveRelatedItem(7, directory));
});

test('attachment fields, names, charsets and text forms', () => {
  const email = withAttachments(['a.bin', [1, 2, 3]]);
  succeeds(email, email.AddStringAttachment2('bom.txt', 'Grüße', 'utf-8'));
  succeeds(email, email.AddStringAttachment2('plain.txt', 'Grüße', 'no-bom-utf-8'));
  succeeds(email, email.AddStringAttachment2('latin.txt', 'Grüße\nzwei\rdrei', 'windows-1252'));
  fails(email, email.AddStringAttachment2('x.txt', 'x', 'no-such-charset'));
  email.AddAttachmentHeader(0, 'Content-ID', '<part-a@example>');
  assert.equal(email.GetAttachmentContentID(0), 'part-a@example');
  succeeds(email, email.SetAttachmentFilename(0, 'renamed.bin'));
  fails(email, email.SetAttachmentDisposition(0, 'inline\r\nX-Injected: yes'), 'holds a CR or LF');
  succeeds(email, email.SetAttachmentDisposition(0, 'inline'));
  assert.equal(email.GetAttachmentAttr(0, 'Content-Type', 'name'), 'a.bin');
  assert.equal(email.GetAttachmentHeader(0, 'No-Such-Field'), null);
  assert.equal(email.GetAttachmentStringCrLf(3, 'windows-1252'), 'Grüße\r\nzwei\r\ndrei');

  const read = pythonReads(email).leaves;
  assert.equal(read[1].name, 'renamed.bin');
  assert.equal(read[2].hex, `efbbbf${hex('Grüße')}`);
  assert.equal(read[3].hex, hex('Grüße'));
  assert.equal(read[4].hex, hex('Grüße\nzwei\rdrei', 'latin1'));
  assert.equal(read[4].charset, 'windows-1252');
  assert.doesNotMatch(email.GetMime(), /^X-Injected/m);

  succeeds(email, email.DropSingleAttachment(0));
  assert.equal(email.NumAttachments, 3);
  fails(email, email.DropSingleAttachment(3), 'No attachment at the given index.');
});

test('SaveAttachedFile with OverwriteExisting off keeps the same file, and saves changed bytes beside it', () => {
  const email = withAttachments(['a|b?.txt', 'first']);
  email.OverwriteExisting = false;
  const directory = folder.path('attached');
  succeeds(email, email.SaveAttachedFile(0, directory));
  assert.equal(email.GetAttachmentFilename(0), 'a_b.txt');
  succeeds(email, email.SaveAttachedFile(0, directory));
  assert.match(email.LastErrorText, /File contents are same as file on disk/);
  assert.deepEqual(fs.readdirSync(directory), ['a_b.txt']);

  const changed = withAttachments(['a_b.txt', 'second']);
  changed.OverwriteExisting = false;
  succeeds(changed, changed.SaveAttachedFile(0, directory));
  const renamed = changed.GetAttachmentFilename(0);
  assert.match(renamed, /^a_b_[A-Z0-9]{4}\.txt$/);
  assert.equal(fs.readFileSync(`${directory}/a_b.txt`, 'utf8'), 'first');
  assert.equal(fs.readFileSync(`${directory}/${renamed}`, 'utf8'), 'second');
});

test('SaveAllAttachments leaves out attached messages and inline images, which have their own saves', () => {
  const [mixed, related] = ['MIXED', 'RELATED'];
  const mime =
    `From: a@example.org\r\nTo: b@example.org\r\nSubject: parts\r\nMIME-Version: 1.0\r\n` +
    `Content-Type: multipart/mixed; boundary="${mixed}"\r\n\r\n` +
    `--${mixed}\r\nContent-Type: multipart/related; boundary="${related}"\r\n\r\n` +
    `--${related}\r\nContent-Type: text/html\r\n\r\n<img src="cid:pic1">\r\n` +
    `--${related}\r\nContent-Type: image/gif\r\nContent-ID: <pic1>\r\nContent-Disposition: inline; filename="pic.gif"\r\n` +
    `Content-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n--${related}--\r\n` +
    `--${mixed}\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename="doc.pdf"\r\n\r\nPDF\r\n` +
    `--${mixed}\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename="forwarded.eml"\r\n\r\n` +
    `From: c@example.org\r\nSubject: inner\r\n\r\nhello\r\n--${mixed}--\r\n`;
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeText(mime));
  assert.deepEqual([email.NumAttachments, email.NumAttachedMessages, email.NumRelatedItems], [1, 1, 1]);
  const directory = folder.path('all-parts');
  succeeds(email, email.SaveAllAttachments(directory));
  assert.deepEqual(fs.readdirSync(directory), ['doc.pdf']);

  // As docs/email.md shows them saved.
  for (let i = 0; i < email.NumRelatedItems; i++) succeeds(email, email.SaveRelatedItem(i, directory));
  for (let i = 0; i < email.NumAttachedMessages; i++) {
    const attached = succeeds(email, email.GetAttachedMessage(i));
    succeeds(attached, attached.SaveEml(`${directory}/message${i}.eml`));
  }
  assert.deepEqual(fs.readdirSync(directory).sort(), ['doc.pdf', 'message0.eml', 'pic.gif']);
  assert.equal(fs.readFileSync(`${directory}/pic.gif`, 'latin1'), 'GIF89a');
  assert.match(fs.readFileSync(`${directory}/message0.eml`, 'latin1'), /^From: c@example.org\r\nSubject: inner\r\n/);
});

test('the thin members over attached messages, alternatives, dates and whole messages', () => {
  const inner = withAttachments();
  inner.Subject = 'Inner';
  const email = new quorvan.Email();
  email.Body = 'Outer text.';
  succeeds(email, email.AddHtmlAlternativeBody('<a href="https://example.org/x">x</a> <a href="http://example.net">y</a> <a href="https://example.org/z">z</a>'));
  succeeds(email, email.AttachMessage(inner.GetMimeBinary()));
  succeeds(email, email.AttachMessage(inner.GetMimeBinary()));
  assert.equal(email.NumAttachedMessages, 2);
  email.RemoveAttachedMessage(1);
  assert.equal(email.NumAttachedMessages, 1);
  assert.equal(email.GetAttachedMessageAttr(0, 'Content-Type', 'no-such'), null);
  assert.equal(email.GetAttachedMessage(0).Subject, 'Inner');
  const domains = email.GetLinkedDomains();
  assert.deepEqual(Array.from({ length: domains.Count }, (_, i) => domains.GetString(i)).sort(), ['http://example.net', 'https://example.org']);

  assert.match(email.GetAlternativeBodyByContentType('text/html'), /example.net/);
  assert.equal(email.GetAlternativeBodyByContentType('text/calendar'), null);
  assert.match(email.GetAltHeaderField(1, 'Content-Type'), /^text\/html/);
  fails(email, email.GetAltHeaderField(5, 'Content-Type'), 'Alternative does not exist');
  const bd = new quorvan.BinData();
  succeeds(email, email.GetAlternativeBodyBd(0, bd));
  assert.equal(bd.GetString('utf-8'), 'Outer text.');

  const binary = new quorvan.Email();
  succeeds(binary, binary.SetBinaryBody(Buffer.from([0, 1, 2]), 'image/png', 'attachment', 'dot.png'));
  const read = pythonReads(binary);
  assert.deepEqual(read.leaves.map((leaf) => [leaf.type, leaf.name, leaf.hex]), [['image/png', 'dot.png', '000102']]);

  const latin = Buffer.from('Subject: caf\xe9\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\nna\xefve\r\n', 'latin1');
  const loaded = new quorvan.Email();
  succeeds(loaded, loaded.SetFromMimeBytes2(latin, 'iso-8859-1'));
  assert.equal(loaded.GetPlainTextBody().trim(), 'naïve');
  const sb = new quorvan.StringBuilder();
  sb.Append('prefix');
  succeeds(loaded, loaded.GetMimeSb(sb));
  assert.match(sb.GetAsString(), /^prefix/);
  const copy = new quorvan.Email();
  succeeds(copy, copy.LoadXmlString(loaded.GetXml()));
  assert.equal(copy.GetPlainTextBody(), loaded.GetPlainTextBody());

  const dated = new quorvan.Email();
  dated.EmailDateStr = 'Mon, 01 Jan 2024 10:00:00 +0000';
  const dt = succeeds(dated, dated.GetDt());
  assert.equal(dt.GetAsUnixTime(false), Date.UTC(2024, 0, 1, 10) / 1000);
  assert.ok(dated.NumDaysOld > 700);
  const other = new quorvan.Email();
  succeeds(other, other.SetDt(dt));
  assert.equal(other.GetDt().GetAsUnixTime(false), dt.GetAsUnixTime(false));
  other.LocalDateStr = 'Tue, 02 Jan 2024 10:00:00 +0000';
  assert.equal(other.GetDt().GetAsUnixTime(false), Date.UTC(2024, 0, 2, 10) / 1000);

  const [a, b] = [new quorvan.Email(), new quorvan.Email()];
  a.AddHeaderField('X-UIDL', 'abc');
  assert.equal(a.UidlEquals(b), false);
  b.AddHeaderField('X-UIDL', 'abc');
  assert.equal(a.UidlEquals(b), true);

  const path = folder.write('content.bin', Buffer.from([9, 8, 7]));
  assert.equal(succeeds(a, a.GetFileContent(path)).toString('hex'), '090807');
  fails(a, a.GetFileContent(folder.path('missing.bin')));
});

test('the attachment index follows every change to the tree', () => {
  const email = new quorvan.Email();
  email.Body = 'text';
  ['a.bin', 'b.bin', 'c.bin'].forEach((name, i) => email.AddDataAttachment(name, Buffer.from([i])));
  const names = () =>
    Array.from({ length: email.NumAttachments }, (_, i) => email.GetAttachmentFilename(i));
  assert.deepEqual(names(), ['a.bin', 'b.bin', 'c.bin']);
  succeeds(email, email.DropSingleAttachment(1));
  assert.deepEqual(names(), ['a.bin', 'c.bin']);
  email.AddDataAttachment('d.bin', Buffer.from([9]));
  assert.deepEqual(names(), ['a.bin', 'c.bin', 'd.bin']);
  assert.deepEqual(email.GetAttachmentData(2), Buffer.from([9]));
});

test('an empty message is never attached: every member that attaches a message or MIME as a part fails on one, with a log line', () => {
  const refused = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'ann@example.com', ReplyTo: 'r@example.org\r\nBcc: evil@evil.test' });
  const nothing = refused.GetMimeBinary();
  assert.equal(refused.LastMethodSuccess, false);
  const emptyFile = folder.write('empty.eml', '');
  const emptyMessage = new quorvan.Mime();
  succeeds(emptyMessage, emptyMessage.LoadMime('Content-Type: message/rfc822\r\n\r\n'));
  const emailMembers = {
    'AttachMessage of a refused GetMimeBinary': (e) => e.AttachMessage(nothing),
    'AttachMessage of blank lines': (e) => e.AttachMessage(Buffer.from('\r\n\r\n')),
    AddDataAttachment2: (e) => e.AddDataAttachment2('m', Buffer.alloc(0), 'message/rfc822'),
    AddAttachmentBd: (e) => e.AddAttachmentBd('m', new quorvan.BinData(), 'message/global'),
    AddFileAttachment2: (e) => e.AddFileAttachment2(emptyFile, 'message/rfc822'),
  };
  for (const [member, attach] of Object.entries(emailMembers)) {
    const email = Object.assign(new quorvan.Email(), { Subject: 'outer', Body: 'b' });
    fails(email, attach(email), 'The message to attach is empty; nothing was attached.');
    assert.equal(email.NumAttachedMessages, 0, member);
    assert.equal(email.NumAttachments, 0, member);
  }
  // A part whose body is empty is not made a message by its type either, and stays as it was.
  const typeMembers = {
    'SetBinaryBody of a refused GetMimeBinary': [(e) => e.SetBinaryBody(nothing, 'message/rfc822', 'attachment', 'm.eml')],
    'SetBinaryBody of blank lines': [(e) => e.SetBinaryBody(Buffer.from('\r\n\r\n'), 'Message/Global', 'attachment', 'm.eml')],
    'AddHeaderField Content-Type': [(e) => e.AddHeaderField('Content-Type', 'message/rfc822')],
    AddAttachmentHeader: [(e) => e.AddAttachmentHeader(0, 'content-type', 'message/rfc822; x=1'), (e) => e.AddStringAttachment('a.txt', '')],
  };
  for (const [member, [change, setUp]] of Object.entries(typeMembers)) {
    const email = Object.assign(new quorvan.Email(), { Subject: 'outer', From: 'ann@example.com' });
    email.AddTo('', 'bob@example.org');
    if (setUp) succeeds(email, setUp(email));
    const before = email.GetMime();
    fails(email, change(email), 'The message to attach is empty; nothing was attached.');
    assert.equal(email.NumAttachedMessages, 0, member);
    assert.equal(email.GetMime(), before, member);
  }
  // SetTextBody gives no result: the message is as it was, and the log says why.
  for (const [text, type] of [['', 'message/rfc822'], ['\r\n\r\n', 'Message/Global']]) {
    const email = Object.assign(new quorvan.Email(), { Subject: 'outer', From: 'ann@example.com', Body: 'kept' });
    const before = email.GetMime();
    email.SetTextBody(text, type);
    assert.match(email.LastErrorText, /The message to attach is empty; nothing was attached\./, type);
    assert.equal(email.NumAttachedMessages, 0, type);
    assert.equal(email.GetMime(), before, type);
  }
  const mimeMembers = {
    AppendPart: (m) => m.AppendPart(emptyMessage),
    NewMessageRfc822: (m) => m.NewMessageRfc822(new quorvan.Mime()),
  };
  for (const [member, attach] of Object.entries(mimeMembers)) {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMime('Content-Type: text/plain\r\n\r\nkept\r\n'));
    const before = mime.GetMime();
    fails(mime, attach(mime), 'The message to attach is empty; nothing was attached.');
    assert.equal(mime.GetMime(), before, member);
  }
  // A message that was written is attached, and Python reads it inside.
  const inner = Object.assign(new quorvan.Email(), { Subject: 'inner', Body: 'b', From: 'ann@example.com' });
  const outer = Object.assign(new quorvan.Email(), { Subject: 'outer', Body: 'b' });
  succeeds(outer, outer.AttachMessage(inner.GetMimeBinary()));
  succeeds(outer, outer.AddDataAttachment2('m', inner.GetMimeBinary(), 'message/rfc822'));
  succeeds(outer, outer.AddStringAttachment('m.eml', inner.GetMime()));
  outer.AddAttachmentHeader(outer.NumAttachments - 1, 'Content-Type', 'message/rfc822');
  assert.equal(outer.LastMethodSuccess, true, outer.LastErrorText);
  const subjects = python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([p.get_content()['Subject'] for p in m.walk() if p.get_content_type() == 'message/rfc822']))`,
  outer.GetMimeBinary().toString('latin1'));
  assert.deepEqual(subjects, ['inner', 'inner', 'inner']);
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMime('Content-Type: text/plain\r\n\r\nkept\r\n'));
  const message = new quorvan.Mime();
  succeeds(message, message.LoadMime(inner.GetMime()));
  const wrapper = new quorvan.Mime();
  succeeds(wrapper, wrapper.NewMessageRfc822(message));
  succeeds(mime, mime.AppendPart(wrapper));
  assert.equal(mime.NumParts, 2);
});

// A content type or charset is header text too: one holding a CR or LF anywhere but at its very end fails the
// member with the e-mail as it was, where it was cut; the ordinary one is written, and Python reads it.
test('a content type or charset holding a CR or LF fails every member that takes one', () => {
  const members = {
    AddDataAttachment2: (e, t) => e.AddDataAttachment2('a.bin', Buffer.from('d'), t),
    AddAttachmentBd: (e, t) => {
      const data = new quorvan.BinData();
      data.AppendBinary(Buffer.from('d'));
      return e.AddAttachmentBd('a.bin', data, t);
    },
    AddFileAttachment2: (e, t) => e.AddFileAttachment2(folder.write('a.bin', 'd'), t),
    SetBinaryBody: (e, t) => e.SetBinaryBody(Buffer.from('d'), t, 'attachment', 'a.bin'),
    SetTextBody: (e, t) => {
      e.SetTextBody('d', t);
      return !/holds a CR or LF/.test(e.LastErrorText);
    },
  };
  const charsetMembers = {
    AddStringAttachment2: (e, c) => e.AddStringAttachment2('a.txt', 'd', c),
    AddRelatedString: (e, c) => e.AddRelatedString('a.txt', 'd', c) !== null,
    AddRelatedString2: (e, c) => (e.AddRelatedString2('a.txt', 'd', c), e.LastMethodSuccess),
  };
  const rows = [
    [members, 'application/pdf', ['\r\napplication/pdf', '\napplication/pdf', 'application/pdf\r\nX-Inj: 1', 'application/pdf\rX']],
    [charsetMembers, 'utf-8', ['\r\nutf-8', '\nutf-8', 'utf-8\r\nX-Inj: 1', 'utf\r-8']],
  ];
  for (const [table, ordinary, broken] of rows) {
    for (const [member, call] of Object.entries(table)) {
      for (const value of broken) {
        const email = Object.assign(new quorvan.Email(), { Subject: 's', From: 'ann@example.com', Body: 'kept' });
        const before = email.GetMime();
        assert.equal(call(email, value), false, `${member} ${JSON.stringify(value)}`);
        assert.match(email.LastErrorText, /holds a CR or LF/, member);
        assert.equal(email.GetMime(), before, `${member} ${JSON.stringify(value)}`);
      }
      const email = Object.assign(new quorvan.Email(), { Subject: 's', From: 'ann@example.com', Body: 'kept' });
      assert.equal(call(email, ordinary), true, `${member}: ${email.LastErrorText}`);
      const read = python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps(sorted({p.get_content_type() + ' ' + str(p.get_content_charset()) for p in m.walk()})))`,
      email.GetMimeBinary().toString('latin1'));
      assert.ok(read.some((line) => line.startsWith(table === members ? 'application/pdf' : 'text/plain utf-8')), `${member} ${read}`);
      assert.ok(!read.some((line) => /x-inj/i.test(line)), member);
    }
  }
});

// A name that a part takes from its Content-Location is the location without the login of its URL, through
// every member that gives or uses that name; a location without a login is the name as it stands.
test('a name read from a Content-Location carries no user or password, through every member that gives it', () => {
  const rows = [
    ['http://u:Sec9ret@h.test/x.png', 'http://h.test/x.png'],
    ['http://u@h.test/x.png', 'http://h.test/x.png'],
    ['http://u%3ASec9ret@h.test/x.png', 'http://h.test/x.png'],
    ['ftp:u:Sec9ret@h.test/x.png', 'ftp://h.test/x.png'],
    ['u:Sec9ret@h.test/x.png', '/x.png'],
    ['http://u:Sec9ret@h.test', 'http://h.test'],
    // Nothing after the host of a login that no authority holds: the name of a part without one.
    ['http://h.test/dir/u:Sec?9ret@x.test', 'attachedFile.png'],
    ['https://h.test/a/x.png', 'https://h.test/a/x.png'],
    ['img/x.png', 'img/x.png'],
    ['C://x@2x.png', 'C://x@2x.png'],
    ['file:///me@home.png', 'file:///me@home.png'],
  ];
  const messageOf = (subtype, location) => Buffer.from([`Content-Type: multipart/${subtype}; boundary=b`, '', '--b',
    'Content-Type: text/html', '', '<img src="x.png">', '--b', 'Content-Type: image/png',
    ...(subtype === 'mixed' ? ['Content-Disposition: attachment'] : []), `Content-Location: ${location}`,
    'Content-Transfer-Encoding: base64', '', 'R0lG', '--b--', ''].join('\r\n'));
  const members = {
    'Email.GetAttachmentFilename': (location) => {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(messageOf('mixed', location)));
      return [email.GetAttachmentFilename(0), email];
    },
    'Email.GetRelatedFilename': (location) => {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(messageOf('related', location)));
      return [email.GetRelatedFilename(0), email];
    },
    'Imap.GetMailAttachFilename': (location) => {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(messageOf('mixed', location)));
      const imap = new quorvan.Imap();
      return [imap.GetMailAttachFilename(email, 0), imap];
    },
  };
  const wrong = [];
  for (const [location, name] of rows) {
    for (const [member, read] of Object.entries(members)) {
      const [got, object] = read(location);
      if (got !== name || /9ret/.test(object.LastErrorText)) wrong.push({ location, member, got });
    }
    // An attachment the e-mail holds is saved under the last element of that name.
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(messageOf('mixed', location)));
    const imap = Object.assign(new quorvan.Imap(), { VerboseLogging: true });
    const directory = folder.path(`located-${wrong.length}-${rows.findIndex(([l]) => l === location)}`);
    fs.mkdirSync(directory);
    succeeds(imap, imap.FetchAttachment(email, 0, directory));
    const saved = fs.readdirSync(directory);
    if (saved.some((file) => /9ret|u:|u@/.test(file)) || /9ret/.test(imap.LastErrorText))
      wrong.push({ location, member: 'Imap.FetchAttachment', got: saved });
  }
  assert.deepEqual(wrong, []);
});
