'use strict';

// File names that a message gives its parts reach the disk through one checked join: every saver writes a
// control character or a bidirectional formatting character of the name as '_', so that no name on disk reads
// otherwise than it is, and keeps every other name exactly. Python's email says what name and bytes the
// message holds.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, python, succeeds, tempFolder } = require('../support');

// The leaves of the message as Python's email reads it, each with its type, the file name of its
// Content-Disposition and its payload; an enclosed message is one leaf, whose payload is not read.
function pythonReads(raw) {
  return python(`
import email, email.utils
def leaves(part):
    if part.get_content_type() == 'message/rfc822' or not part.is_multipart():
        yield part
    else:
        for sub in part.get_payload(): yield from leaves(sub)
out = []
for part in leaves(email.message_from_bytes(bytes.fromhex(data))):
    name = part.get_param('filename', header='content-disposition')
    if name is not None: name = email.utils.collapse_rfc2231_value(name)
    payload = None if part.is_multipart() else part.get_payload(decode=True).hex()
    out.append([part.get_content_type(), name, payload])
print(json.dumps(out))`, Buffer.from(raw).toString('hex'));
}

const starName = (name) => `filename*=utf-8''${encodeURIComponent(name)}`;
const attachment = (name, body = 'YWJj') => `Content-Type: application/octet-stream\r\n` +
  `Content-Disposition: attachment; ${starName(name)}\r\nContent-Transfer-Encoding: base64\r\n\r\n${body}\r\n`;
const mixed = (...parts) => `MIME-Version: 1.0\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\n` +
  `Content-Type: multipart/mixed; boundary="b"\r\n\r\n${parts.map((part) => `--b\r\n${part}`).join('')}--b--\r\n`;
const related = (name) => 'MIME-Version: 1.0\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\n' +
  'Content-Type: multipart/related; boundary="r"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n' +
  '<img src="cid:i1">\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <i1>\r\n' +
  `Content-Disposition: inline; ${starName(name)}\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n--r--\r\n`;

// Each saver of parts under the names the message gives, into a fresh folder.
const savers = {
  'Mime.ExtractPartsToFiles': [(name) => mixed(attachment(name)), (raw, dir) => {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMime(raw));
    const list = succeeds(mime, mime.ExtractPartsToFiles(dir));
    return [mime, list.Count];
  }],
  'Email.SaveAllAttachments': [(name) => mixed(attachment(name)), (raw, dir) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(raw));
    return [email, succeeds(email, email.SaveAllAttachments(dir))];
  }],
  'Email.SaveAttachedFile': [(name) => mixed(attachment(name)), (raw, dir) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(raw));
    return [email, succeeds(email, email.SaveAttachedFile(0, dir))];
  }],
  'Email.SaveRelatedItem': [related, (raw, dir) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(raw));
    return [email, succeeds(email, email.SaveRelatedItem(0, dir))];
  }],
};

// [name in the message, name on disk, and where they differ, name on disk from the savers of Email, which
// write a TAB as a blank before the join]
const names = [
  ['a\rb.txt', 'a_b.txt'],
  ['a\nb.txt', 'a_b.txt'],
  ['a\u0001b.txt', 'a_b.txt'],
  ['tab\there.txt', 'tab_here.txt', 'tab here.txt'],
  ['del\u007f.txt', 'del_.txt'],
  ['c1\u0085\u009b.txt', 'c1__.txt'],
  ['invoice\u202Efdp.exe', 'invoice_fdp.exe'],
  ['\u202A\u202B\u202C\u202D.txt', '____.txt'],
  ['iso\u2066\u2067\u2068\u2069.txt', 'iso____.txt'],
  ['mark\u200E\u200F\u061C.txt', 'mark___.txt'],
  // Ordinary names stay exactly.
  ['café résumé.txt', 'café résumé.txt'],
  ['日本語 ファイル.pdf', '日本語 ファイル.pdf'],
  ['a.b.c.tar.gz', 'a.b.c.tar.gz'],
  ['עברית.txt', 'עברית.txt'],
  ['zero\u200Bwidth.txt', 'zero\u200Bwidth.txt'],
];

test('every saver writes control and bidirectional characters of a name from the message as _, and keeps other names', () => {
  for (const [saver, [make, save]] of Object.entries(savers)) {
    for (const [name, joined, email = joined] of names) {
      const onDisk = saver.startsWith('Email.') ? email : joined;
      const raw = make(name);
      const read = pythonReads(raw).find(([, given]) => given !== null);
      assert.equal(read[1], name, `Python reads the name ${JSON.stringify(name)}`);
      const folder = tempFolder();
      const [object] = save(raw, folder.path(''));
      assert.deepEqual(fs.readdirSync(folder.path('')), [onDisk], `${saver} ${JSON.stringify(name)}`);
      assert.equal(fs.readFileSync(folder.path(onDisk)).toString('hex'), read[2], `${saver} ${JSON.stringify(name)}`);
      if (onDisk !== name.replaceAll('\t', ' ')) assert.match(object.LastErrorText, /bidirectional/, `${saver} ${JSON.stringify(name)}`);
    }
  }
});

test('names that differ only in such characters are written side by side', () => {
  const raw = mixed(attachment('a\rb.txt', 'YWJj'), attachment('a\u202Eb.txt', 'eHl6'));
  const folder = tempFolder();
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMime(raw));
  const list = succeeds(mime, mime.ExtractPartsToFiles(folder.path('')));
  assert.equal(list.Count, 2);
  assert.deepEqual(fs.readdirSync(folder.path('')).sort(), ['a_b.txt', 'a_b_2.txt']);
  const payloads = pythonReads(raw).map(([, , hex]) => hex).sort();
  const written = ['a_b.txt', 'a_b_2.txt'].map((name) => fs.readFileSync(folder.path(name)).toString('hex')).sort();
  assert.deepEqual(written, payloads);
});

// Which leaves ExtractPartsToFiles writes: each with a file name in its Content-Disposition, under the last
// element of that name, or "part_N" where no element is left. A leaf with no such name is not written, one
// named only by the Content-Type name parameter or by an empty file name included, and an enclosed message is
// one leaf, written whole under its own file name, whatever parts it holds.
test('ExtractPartsToFiles writes the leaves that have a file name, an enclosed message whole', () => {
  const enclosed = `From: c@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="in"\r\n\r\n` +
    `--in\r\nContent-Type: text/plain\r\n\r\ninner text\r\n--in\r\n${attachment('inner.bin', 'aW5uZXI=')}--in--\r\n`;
  const raw = mixed(
    'Content-Type: text/plain; charset=us-ascii\r\n\r\nbody text\r\n',
    'Content-Type: application/octet-stream; name="only-type-name.bin"\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n',
    'Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=""\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n',
    attachment('dir/sub/', 'ZGly'),
    attachment('../../up.bin', 'dXA='),
    `Content-Type: message/rfc822\r\nContent-Disposition: attachment; filename="fwd.eml"\r\n\r\n${enclosed}`,
    `Content-Type: message/rfc822\r\n\r\n${enclosed}`,
  );
  const read = pythonReads(raw);
  // Python sees the same leaves, and the inner attachment only inside the enclosed messages.
  assert.deepEqual(read.map(([, name]) => name),
    [null, null, '', 'dir/sub/', '../../up.bin', 'fwd.eml', null]);
  const folder = tempFolder();
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMime(raw));
  const list = succeeds(mime, mime.ExtractPartsToFiles(folder.path('')));
  assert.equal(list.Count, 3);
  assert.deepEqual(fs.readdirSync(folder.path('')).sort(), ['fwd.eml', 'part_1.dat', 'up.bin']);
  assert.equal(fs.readFileSync(folder.path('part_1.dat'), 'hex'), read[3][2]);
  assert.equal(fs.readFileSync(folder.path('up.bin'), 'hex'), read[4][2]);
  // Python reads the file written for the enclosed message as that message, with its attachment.
  const again = pythonReads(fs.readFileSync(folder.path('fwd.eml')));
  assert.equal(again.find(([, name]) => name === 'inner.bin')[2], Buffer.from('inner').toString('hex'));
  assert.equal(fs.readFileSync(folder.path('fwd.eml'), 'latin1'), enclosed.replace(/\r\n$/, ''));
});

// An HTML page with one image, named by the message in an encoded word and, for the direct unpacking, placed
// by its Content-Location in a folder of the archive.
const page = (name) => 'MIME-Version: 1.0\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\n' +
  'Content-Type: multipart/related; boundary="r"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n' +
  '<html><body><img src="cid:i1"></body></html>\r\n--r\r\n' +
  `Content-Type: image/png; name="=?utf-8?B?${Buffer.from(name).toString('base64')}?="\r\nContent-ID: <i1>\r\n` +
  `Content-Location: img/${name}\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n--r--\r\n`;

// Each unpacker of a page: it writes the page and its part, and gives the folder below `dir` where the part
// lies and the page's file name.
const unpackers = {
  'Email.UnpackHtml': (raw, dir) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(raw));
    return [email, email.UnpackHtml(dir, 'index.html', 'parts'), 'parts', 'index.html'];
  },
  'Email.UnpackHtml with file URLs': (raw, dir) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(raw));
    email.UnpackUseRelPaths = false;
    return [email, email.UnpackHtml(dir, 'index.html', 'parts'), 'parts', 'index.html'];
  },
  'Email.AspUnpack': (raw, dir) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(raw));
    return [email, email.AspUnpack('x_', dir, '', false), '.', 'x_Email.html'];
  },
  'Mht.UnpackMHTString': (raw, dir) => {
    const mht = new quorvan.Mht();
    return [mht, mht.UnpackMHTString(raw, dir, 'index.html', 'parts'), 'parts', 'index.html'];
  },
  'Mht.UnpackMHT': (raw, dir) => {
    fs.writeFileSync(`${dir}/../page.mht`, raw);
    const mht = new quorvan.Mht();
    return [mht, mht.UnpackMHT(`${dir}/../page.mht`, dir, 'index.html', 'parts'), 'parts', 'index.html'];
  },
  'Mht.UnpackMHT with file URLs': (raw, dir) => {
    fs.writeFileSync(`${dir}/../page.mht`, raw);
    const mht = new quorvan.Mht();
    mht.UnpackUseRelPaths = false;
    return [mht, mht.UnpackMHT(`${dir}/../page.mht`, dir, 'index.html', 'parts'), 'parts', 'index.html'];
  },
  'Mht.UnpackMHTString direct': (raw, dir) => {
    const mht = new quorvan.Mht();
    mht.UnpackDirect = true;
    return [mht, mht.UnpackMHTString(raw, dir, 'index.html', 'parts'), 'img', 'index.html'];
  },
};

// Python's html.parser reads the page: its elements with their attributes' names, and the file that the
// image's link names, relative to the page, with nothing left over as a query or a fragment.
function pythonLinks(pageFile) {
  return python(`
import html.parser, urllib.parse, urllib.request
class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.src = [], None
    def handle_starttag(self, tag, attrs):
        self.tags.append([tag, [name for name, _ in attrs]])
        if tag == 'img': self.src = dict(attrs).get('src')
page = Page()
page.feed(open(data, encoding='utf-8').read())
url = urllib.parse.urlsplit(urllib.parse.urljoin('file://' + urllib.request.pathname2url(data), page.src))
print(json.dumps([page.tags, urllib.parse.unquote(url.path), url.query + url.fragment]))`, pageFile);
}

test('the unpackers write a part under its name with control and bidirectional characters as _, and link to it', () => {
  const names = [
    ['pic\u202Egnp.png', 'pic_gnp.png'],
    ['pic\u0001.png', 'pic_.png'],
    ['pic\u0085.png', 'pic_.png'],
    ['pic\u2066x.png', 'pic_x.png'],
    ['café 日本.png', 'café 日本.png'],
    // The link is a URL path and the text of an attribute: none of these ends it or names another file.
    ['x" onerror="alert(1).png', 'x" onerror="alert(1).png'],
    ["it's.png", "it's.png"],
    ['a<b>c.png', 'a<b>c.png'],
    ['a&amp;b.png', 'a&amp;b.png'],
    ['a%41b.png', 'a%41b.png'],
    ['a#x.png', 'a#x.png'],
    ['a?b.png', 'a_b.png'],
    ['ü.png', 'ü.png'],
  ];
  const ordinary = {};
  for (const [unpacker, unpack] of Object.entries(unpackers)) {
    for (const [name, onDisk] of [['plain.png', 'plain.png'], ...names]) {
      const direct = unpacker.endsWith('direct');
      // The direct unpacking takes the Content-Location as a path, which ends at a query or a fragment.
      if (direct && /[#?%]/.test(name)) continue;
      const raw = page(name);
      const label = `${unpacker} ${JSON.stringify(name)}`;
      // Python's email reads the name that the message gives the part.
      const [given, part] = python(`
import email, email.policy
m = email.message_from_bytes(bytes.fromhex(data), policy=email.policy.default)
print(json.dumps([[p['content-type'].params['name'], p.get_payload(decode=True).hex()] for p in m.walk() if p.get_content_maintype() == 'image'][0]))`,
      Buffer.from(raw).toString('hex'));
      assert.equal(given, name, label);
      const folder = tempFolder();
      fs.mkdirSync(folder.path('out'));
      const [object, written, parts, pageName] = unpack(raw, folder.path('out'));
      assert.equal(written, true, `${label}: ${object.LastErrorText}`);
      const saved = fs.readdirSync(folder.path(`out/${parts}`)).filter((file) => file !== pageName);
      const expected = unpacker === 'Email.AspUnpack' ? `x_${onDisk}` : onDisk;
      assert.deepEqual(saved, [expected], label);
      assert.equal(fs.readFileSync(folder.path(`out/${parts}/${expected}`), 'hex'), part, label);
      if (direct) continue;
      const [tags, target, rest] = pythonLinks(folder.path(`out/${pageName}`));
      ordinary[unpacker] ??= tags;
      assert.deepEqual(tags, ordinary[unpacker], `${label}: the page's markup is that of an ordinary name`);
      assert.equal(target, fs.realpathSync(folder.path(`out/${parts}/${expected}`)), `${label}: the link`);
      assert.equal(rest, '', `${label}: the link has no query or fragment`);
    }
  }
});

// A page naming a part by its Content-Location, with the page's own location where it has one. The page's
// reference is written as given, inside the attribute's quotes.
const locatedPage = (location, reference, pageLocation, quote = '"') =>
  'MIME-Version: 1.0\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\n' +
  'Content-Type: multipart/related; boundary="r"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n' +
  (pageLocation ? `Content-Location: ${pageLocation}\r\n` : '') +
  `\r\n<html><body><img src=${quote}${reference}${quote}></body></html>\r\n--r\r\n` +
  `Content-Type: image/gif\r\nContent-Location: ${location}\r\nContent-Transfer-Encoding: base64\r\n\r\n` +
  'R0lGODlh\r\n--r--\r\n';

test('the unpackers link a part wherever the page names its location as the same URL, however it is spelled', () => {
  const page = 'http://ex.test/d/page.html';
  // [Content-Location, the page's reference, the page's own location, quotes]
  const rows = [
    ['http://ex.test/d/plain.gif', 'http://ex.test/d/plain.gif'],
    ['http://ex.test/d/plain.gif', 'plain.gif', page],
    ['http://ex.test/d/a"b.gif', 'http://ex.test/d/a&quot;b.gif'],
    ['http://ex.test/d/a<b>.gif', 'http://ex.test/d/a&lt;b&gt;.gif'],
    ['http://ex.test/d/a&b.gif', 'http://ex.test/d/a&#38;b.gif'],
    ['http://ex.test/d/a&b.gif', 'http://ex.test/d/a&#x26;b.gif', undefined, "'"],
    ['http://ex.test/d/a b.gif?q=1&r=2', 'http://ex.test/d/a b.gif?q=1&amp;r=2'],
    ['http://ex.test/d/a%41.gif', 'http://ex.test/d/a%41.gif'],
    ['http://ex.test/d/a%41.gif', 'http://ex.test/d/aA.gif'],
    ['http://ex.test/d/a%20b.gif', 'a b.gif', page],
    ['http://ex.test/d/%C3%BC.gif', 'http://ex.test/d/ü.gif'],
    ['http://ex.test/d/%c3%bc.gif', '%C3%BC.gif', page, ''],
    ['http://ex.test/d/x.gif', '../d/./x.gif', page],
    ['dir/a%2e%2e%2fb.gif', 'dir/a%2e%2e%2fb.gif'],
    ['dir/a%2e%2e%2fb.gif', 'dir/a..%2Fb.gif'],
  ];
  for (const [unpacker, unpack] of Object.entries(unpackers)) {
    if (unpacker.endsWith('direct')) continue;
    for (const [location, reference, pageLocation, quote] of rows) {
      const label = `${unpacker} ${JSON.stringify([location, reference])}`;
      const folder = tempFolder();
      fs.mkdirSync(folder.path('out'));
      const [object, written, parts, pageName] = unpack(locatedPage(location, reference, pageLocation, quote),
        folder.path('out'));
      assert.equal(written, true, `${label}: ${object.LastErrorText}`);
      const saved = fs.readdirSync(folder.path(`out/${parts}`)).filter((file) => file !== pageName);
      assert.equal(saved.length, 1, label);
      const [tags, target, rest] = pythonLinks(folder.path(`out/${pageName}`));
      assert.deepEqual(tags.map(([tag]) => tag), ['html', 'head', 'meta', 'body', 'img'], label);
      assert.equal(target, fs.realpathSync(folder.path(`out/${parts}/${saved[0]}`)), `${label}: the link`);
      assert.equal(rest, '', `${label}: the link has no query or fragment`);
    }
  }
});

// Python's html.parser reads the body of a page: its start tags with their attributes, its text, comments
// and raw text, in order. A link attribute's value is given as the file that it names, relative to `page`.
function pythonBody(pageFile, page) {
  return python(`
import html.parser, urllib.parse, urllib.request
page, given = data.split('\\0')
base = 'file://' + urllib.request.pathname2url(page)
class Body(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.events, self.inside = [], False
    def handle_starttag(self, tag, attrs):
        if tag == 'body': self.inside = True
        elif self.inside:
            self.events.append([tag, [[name, urllib.parse.unquote(urllib.parse.urlsplit(urllib.parse.urljoin(base, value)).path)
                if name in ('src', 'href', 'background') else value] for name, value in attrs]])
    def handle_endtag(self, tag):
        if tag == 'body': self.inside = False
        elif self.inside: self.events.append(['/' + tag])
    def handle_data(self, text):
        if self.inside: self.events.append(['text', text])
    def handle_comment(self, text):
        if self.inside: self.events.append(['comment', text])
body = Body()
body.feed(open(given, encoding='utf-8').read() if given else open(page, encoding='utf-8').read())
print(json.dumps(body.events))`, `${pageFile}\0${page ?? ''}`);
}

// Email.AspUnpack2 gives the body's content back rather than writing a page: the test writes it, in a body,
// beside the parts.
const relinkers = {
  ...unpackers,
  'Email.AspUnpack2': (raw, dir) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(raw));
    const html = email.AspUnpack2('x_', dir, '', false);
    if (html) fs.writeFileSync(`${dir}/x_page.html`, `<html><body>${html}</body></html>`);
    return [email, html !== null, '.', 'x_page.html'];
  },
};

// The elements whose text a browser reads as text to their end tag, and plaintext, whose text runs to the end.
const textElements = ['textarea', 'title', 'xmp', 'iframe', 'noembed', 'noframes', 'script', 'style', 'plaintext'];

test('the unpackers relink only the link attributes of tags, and leave every other byte of the page as it is', () => {
  // The image's own src names the part; the other "src=a.gif" are text, another attribute's value, a
  // comment, raw text of a script or a style, or an attribute that is no link. A row marked cid names the
  // part by its Content-ID, <a.gif>, and no other way. The text of a textarea or a title is shown as it is,
  // tags and all, as a browser reads it, so what looks like a link there stays.
  const rows = [
    '<img alt=" src=a.gif " src="a.gif">',
    '<p> src=a.gif </p><img src="a.gif">',
    '<!-- src=a.gif --><img src="a.gif">',
    '<!-- <img src="a.gif"> --><img src="a.gif">',
    '<script>var s = " src=a.gif "; var t = \'<img src="a.gif">\';</script><img src="a.gif">',
    '<style>/* background="a.gif" */</style><img src="a.gif">',
    '<img data-src="a.gif" src="a.gif">',
    '<img title=\'src="a.gif"\' src="a.gif">',
    '<a title="x href=a.gif" href="a.gif">l</a><img src=a.gif>',
    '<table background=a.gif><tr><td> background=a.gif </td></tr></table><img SRC = "a.gif">',
    // Blanks around '=' stay where they are, in a link and everywhere else.
    '<p>write src = "x" and HREF= "y"</p><img src="a.gif">',
    '<script>s=\'src = "q"\';</script><!-- href = "z" --><img src= "a.gif">',
    '<img title=\'data-src = "k"\' src ="a.gif"><a href = "a.gif" title=\'background = "b"\'>l</a>',
    ['cid', '<p>see cid:a.gif here</p><!-- cid:a.gif --><img alt="cid:a.gif" src="cid:a.gif">'],
    ['cid', '<script>var u = "cid:a.gif";</script><img data-src="cid:a.gif" SRC = CID:a.gif>'],
    ['cid', '<a href="cid:a.gif">cid:a.gif</a><textarea>cid:a.gif</textarea>'],
    '<textarea><img src="a.gif"></textarea><img src="a.gif">',
    '<title><img src="a.gif"></title><img src="a.gif">',
    '<TEXTAREA name=t><a href="a.gif">x</a></TextArea ><title>t</title><img src="a.gif">',
    // Raw text, as HTML reads it where Python's reader of this version still looks for tags: the element's
    // own link is relinked, what it holds is not; after plaintext, nothing is.
    '<xmp><img src="a.gif"></xmp><img src="a.gif">',
    '<iframe src="a.gif"><img src="a.gif"></iframe ><img src="a.gif">',
    '<noembed><img src="a.gif"></noembed><NOFRAMES><a href="a.gif">x</a></noframes><img src="a.gif">',
    '<script>s = "</scripts><img src=a.gif>";</script><img src="a.gif">',
    '<img src="a.gif"><plaintext><img src="a.gif"><a href="a.gif">x</a>',
  ];
  for (const [unpacker, unpack] of Object.entries(relinkers)) {
    if (unpacker.endsWith('direct')) continue;
    for (const row of rows) {
      const [kind, body] = Array.isArray(row) ? row : ['location', row];
      const label = `${unpacker} ${JSON.stringify(body)}`;
      const named = kind === 'cid' ? 'Content-ID: <a.gif>' : 'Content-Location: http://ex.test/d/a.gif';
      const raw = 'MIME-Version: 1.0\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\n' +
        'Content-Type: multipart/related; boundary="r"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n' +
        `Content-Location: http://ex.test/d/page.html\r\n\r\n<html><body>${body}</body></html>\r\n--r\r\n` +
        `Content-Type: image/gif\r\n${named}\r\nContent-Transfer-Encoding: base64\r\n` +
        '\r\nR0lGODlh\r\n--r--\r\n';
      const folder = tempFolder();
      fs.mkdirSync(folder.path('out'));
      const [object, written, parts, pageName] = unpack(raw, folder.path('out'));
      assert.equal(written, true, `${label}: ${object.LastErrorText}`);
      const [saved] = fs.readdirSync(folder.path(`out/${parts}`)).filter((file) => file !== pageName);
      const target = fs.realpathSync(folder.path(`out/${parts}/${saved}`));
      // The page as given, its links read as naming the part, but for what a textarea or title holds.
      fs.writeFileSync(folder.path('given.html'), `<html><body>${body}</body></html>`);
      const links = ['src', 'href', 'background'];
      let shownAsText = null;
      const expected = pythonBody(folder.path(`out/${pageName}`), folder.path('given.html')).map((event) => {
        if (shownAsText !== null) {
          if (event[0] === `/${shownAsText}`) shownAsText = null;
          return event;
        }
        if (event.length !== 2 || !Array.isArray(event[1])) return event;
        if (textElements.includes(event[0])) shownAsText = event[0];
        return [event[0], event[1].map(([name, value]) => [name, links.includes(name) && /(^|\/)a\.gif$/.test(value) ? target : value])];
      });
      assert.deepEqual(pythonBody(fs.realpathSync(folder.path(`out/${pageName}`))), expected, label);
    }
  }
});

// A link names a part where a browser would load that part for it: its character references read as in an
// attribute (Python's html.unescape, but for a legacy name without ';' before '=', which HTML leaves as text),
// its scheme and host in any case but its path as written, and a cid: URL's Content-ID percent-encoded.
test('the unpackers read a link as a browser does: its references, the case of its path, an escaped cid:', () => {
  // [how the part is named, the img's src as written, whether the link names the part]
  const rows = [
    ['Content-Location: http://ex.test/d/%C3%A9.gif', '&eacute;.gif', true],
    ['Content-Location: http://ex.test/d/%C3%A9.gif', '&eacute.gif', true],
    ['Content-Location: http://ex.test/d/%C3%81.gif', '&#193;.gif', true],
    ['Content-Location: http://ex.test/d/%C3%A9.gif', '&#xE9.gif', true],
    ['Content-Location: http://ex.test/d/%E2%82%AC%E2%84%A2.gif', '&#128;&trade;.gif', true],
    ['Content-Location: http://ex.test/d/a%C2%A0b.gif', 'a&nbsp;b.gif', true],
    ['Content-Location: http://ex.test/d/a&b.gif', 'a&AMP;b.gif', true],
    ['Content-Location: http://ex.test/d/a.gif?x=1&copy=2', 'a.gif?x=1&copy=2', true],
    ['Content-Location: http://ex.test/d/a.gif', 'A.GIF', false],
    ['Content-Location: http://ex.test/d/a.gif', 'http://ex.test/D/a.gif', false],
    ['Content-Location: http://ex.test/d/a.gif', 'HTTP://EX.Test/d/a.gif', true],
    ['Content-Location: http://ex.test/d/A.gif', 'A.gif', true],
    ['Content-ID: <a@b.test>', 'cid:a%40b.test', true],
    ['Content-ID: <a@b.test>', 'CID:a@b.test', true],
    ['Content-ID: <x y@b.test>', 'cid:x%20y%40b.test', true],
    ['Content-ID: <a@b.test>', 'cid:A@b.test', false],
  ];
  for (const [unpacker, unpack] of Object.entries(relinkers)) {
    if (unpacker.endsWith('direct')) continue;
    for (const [named, reference, relinked] of rows) {
      const label = `${unpacker} ${JSON.stringify([named, reference])}`;
      const raw = 'MIME-Version: 1.0\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\n' +
        'Content-Type: multipart/related; boundary="r"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n' +
        `Content-Location: http://ex.test/d/page.html\r\n\r\n<html><body><img src="${reference}"></body></html>\r\n` +
        `--r\r\nContent-Type: image/gif\r\n${named}\r\nContent-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n--r--\r\n`;
      const folder = tempFolder();
      fs.mkdirSync(folder.path('out'));
      const [object, written, parts, pageName] = unpack(raw, folder.path('out'));
      assert.equal(written, true, `${label}: ${object.LastErrorText}`);
      const [saved] = fs.readdirSync(folder.path(`out/${parts}`)).filter((file) => file !== pageName);
      const page = fs.readFileSync(folder.path(`out/${pageName}`), 'utf8');
      if (!relinked) {
        // It names what it named from the page's location, not the part's file.
        assert.ok(page.includes(`<img src="${new URL(reference, 'http://ex.test/d/page.html').href}">`), `${label}: ${page}`);
        continue;
      }
      const [, target, rest] = pythonLinks(folder.path(`out/${pageName}`));
      assert.equal(target, fs.realpathSync(folder.path(`out/${parts}/${saved}`)), `${label}: ${page}`);
      assert.equal(rest, '', label);
    }
  }
});

// A tag that the page leaves open at its end is no tag, to a browser or to Python's reader.
test('a tag left open at the end of a page is not relinked', () => {
  const html = '<html><head><meta charset="utf-8"></head><body><img src="a.gif"><img src="a.gif"';
  const raw = 'MIME-Version: 1.0\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\n' +
    'Content-Type: multipart/related; boundary="r"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n' +
    `Content-Location: http://ex.test/d/page.html\r\n\r\n${html}\r\n--r\r\nContent-Type: image/gif\r\n` +
    'Content-Location: http://ex.test/d/a.gif\r\nContent-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n--r--\r\n';
  for (const unpacker of ['Mht.UnpackMHTString', 'Email.UnpackHtml', 'Email.AspUnpack']) {
    const folder = tempFolder();
    fs.mkdirSync(folder.path('out'));
    const [object, written, parts, pageName] = unpackers[unpacker](raw, folder.path('out'));
    assert.equal(written, true, `${unpacker}: ${object.LastErrorText}`);
    const [saved] = fs.readdirSync(folder.path(`out/${parts}`)).filter((file) => file !== pageName);
    const page = fs.readFileSync(folder.path(`out/${pageName}`), 'utf8');
    const links = [...page.matchAll(/<img src="([^"]*)"/g)].map(([, link]) => link);
    assert.equal(links.length, 2, page);
    assert.ok(links[0].endsWith(saved) && links[1] === 'a.gif' && page.endsWith('<img src="a.gif"'), `${unpacker}: ${page}`);
  }
});

// CSS names a related part by url(cid:...), in a style attribute or a style sheet: those are relinked, and the
// same text elsewhere in the page is left as it is.
test('a part named by url(cid:) in a style is relinked, its Content-ID escaped or not, and cid: in text or a comment is not', () => {
  const html = "<html><head><style>body{background:url('cid:img1')}</style></head><body>\r\n" +
    '<div style="background:url(cid:img1)">x</div><img src="cid:img1"> see cid:img1 <!-- cid:img1 -->' +
    '<p style="background:url(cid:%69mg1)">y</p></body></html>';
  const mime = 'From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary="b"\r\n\r\n' +
    `--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n${html}\r\n--b\r\nContent-Type: image/gif\r\n` +
    'Content-ID: <img1>\r\nContent-Transfer-Encoding: base64\r\n\r\nR0lGODlhAQABAAAAACw=\r\n--b--\r\n';
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeText(mime));
  const folder = tempFolder();
  succeeds(email, email.UnpackHtml(folder.path(''), 'page.html', 'parts'));
  const [saved] = fs.readdirSync(folder.path('parts'));
  const page = fs.readFileSync(folder.path('page.html'), 'utf8');
  assert.equal((page.match(new RegExp(`parts/${saved}`, 'g')) ?? []).length, 4, page);
  assert.match(page, new RegExp(`url\\('parts/${saved}'\\)`));
  assert.match(page, / see cid:img1 <!-- cid:img1 -->/);
});

// A page whose part is named by Content-ID <img1@x>, with the body given and an image that names it last.
const cidPage = (body, pageHeaders = '', part = 'Content-ID: <img1@x>') =>
  'MIME-Version: 1.0\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\n' +
  'Content-Type: multipart/related; boundary="r"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n' +
  `${pageHeaders}\r\n<html><body>${body}<img src="cid:img1@x"></body></html>\r\n--r\r\n` +
  `Content-Type: image/gif\r\n${part}\r\nContent-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n--r--\r\n`;

// Python's html.parser reads the page: the values of its style attributes, references read, and the text of
// its style elements.
function pythonStyles(pageFile) {
  return python(`
import html.parser
class Styles(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.styles, self.inStyle = [], False
    def handle_starttag(self, tag, attrs):
        self.styles += [value for name, value in attrs if name == 'style']
        self.inStyle = tag == 'style'
    def handle_endtag(self, tag):
        self.inStyle = False
    def handle_data(self, text):
        if self.inStyle: self.styles.append(text)
page = Styles()
page.feed(open(data, encoding='utf-8').read())
print(json.dumps(page.styles))`, pageFile);
}

// Unpacks `raw` with each relinker but the direct one: the page's body before its last image, that image's
// link, and the page's file.
function* relinkedBodies(raw) {
  for (const [unpacker, unpack] of Object.entries(relinkers)) {
    if (unpacker.endsWith('direct')) continue;
    const folder = tempFolder();
    fs.mkdirSync(folder.path('out'));
    const [object, written, , pageName] = unpack(raw, folder.path('out'));
    assert.equal(written, true, `${unpacker}: ${object.LastErrorText}`);
    const file = folder.path(`out/${pageName}`);
    const page = fs.readFileSync(file, 'utf8');
    const last = page.lastIndexOf('<img src="');
    const link = page.slice(last + 10, page.indexOf('"', last + 10));
    yield [unpacker, page.slice(page.indexOf('<body>') + 6, last), link, file];
  }
}

test('url(cid:) is relinked only in style attributes and style sheets, as CSS reads them there', () => {
  // [the body, the body after, where @L@ is the link]
  const rows = [
    // Text, comments, scripts, the text of a textarea or a title, and other attributes are no style.
    ['<p>text url(cid:img1@x) and URL( cid:img1@x )</p><!-- url(cid:img1@x) --><!--> url(cid:img1@x) -->'],
    ['<script>s="url(cid:img1@x)"</script><textarea>url(cid:img1@x)</textarea><title>url(cid:img1@x)</title>'],
    ['<p alt="url(cid:img1@x)" data-x="url(\'cid:img1@x\')" title=\'style="background:url(cid:img1@x)"\'>x</p>'],
    ['<style>/* url(cid:img1@x) */ p{content:"url(cid:img1@x)"}</style><p style="background:url(cid:img1@xy)">x</p>'],
    // The ordinary forms, and those that CSS reads as the same url(): any case, blanks, references.
    ['<p style="background:url(cid:img1@x)">x</p><style>p{background:url(\'cid:img1@x\')} q{background:url("cid:img1%40x")}</style>',
      '<p style="background:url(@L@)">x</p><style>p{background:url(\'@L@\')} q{background:url("@L@")}</style>'],
    ['<style>p{background:URL(cid:img1@x)} q{background:url(Cid:img1@x)} r{background:url( cid:img1@x )}</style>',
      '<style>p{background:URL(@L@)} q{background:url(@L@)} r{background:url( @L@ )}</style>'],
    ['<p style="background:url(&quot;cid:img1@x&quot;)">x</p><p STYLE=\'background:url(cid:img1&#64;x)\'>y</p>',
      '<p style="background:url(&quot;@L@&quot;)">x</p><p STYLE=\'background:url(@L@)\'>y</p>'],
  ];
  for (const [body, after = body] of rows) {
    for (const [unpacker, got, link, file] of relinkedBodies(cidPage(body))) {
      const label = `${unpacker} ${JSON.stringify(body)}`;
      assert.equal(got, after.replaceAll('@L@', link), label);
      // Python reads each relinked url() as the link.
      const urls = pythonStyles(file).flatMap((css) => [...css.matchAll(/url\(\s*["']?([^"')\s]*)/gi)].map(([, url]) => url));
      assert.equal(urls.filter((url) => url === link).length, after.split('@L@').length - 1, label);
    }
  }
});

test('AspUnpack writes its URL path as an attribute and CSS read it, whatever the path holds', () => {
  const body = '<style>p{background:url(cid:img1@x)}</style><p style="background:url(cid:img1@x)">s</p>';
  for (const urlPath of ['https://h.test/img/', 'https://h.test/a&b/', 'https://h.test/a b/', 'https://h.test/a)b/',
    "https://h.test/a'b/", 'https://h.test/a"b/']) {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(cidPage(body)));
    const folder = tempFolder();
    succeeds(email, email.AspUnpack('p_', folder.path(''), urlPath, false));
    // Python's html.parser reads the attributes; the url()s are read as CSS reads them, escapes and all.
    const read = python(`
import html.parser, re
class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.urls, self.inStyle = [], False
    def css(self, text):
        for quoted, single, bare in re.findall(r'url\\(\\s*(?:"((?:\\\\.|[^"\\\\])*)"|\\'((?:\\\\.|[^\\'\\\\])*)\\'|((?:\\\\.|[^)\\s\\\\])*))\\s*\\)', text):
            self.urls.append(re.sub(r'\\\\(.)', r'\\1', quoted or single or bare))
    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name == 'style': self.css(value)
            if name == 'src': self.urls.append(value)
        self.inStyle = tag == 'style'
    def handle_endtag(self, tag):
        self.inStyle = False
    def handle_data(self, text):
        if self.inStyle: self.css(text)
page = Page()
page.feed(open(data, encoding='utf-8').read())
print(json.dumps(page.urls))`, folder.path('p_Email.html'));
    // The sheet, the style attribute and the image name the one file under the path.
    assert.equal(read.length, 3, urlPath);
    assert.deepEqual(read, Array(3).fill(read[2]), urlPath);
    assert.ok(read[2].startsWith(urlPath) && /^p_[^/]+\.gif$/.test(read[2].slice(urlPath.length)), `${urlPath}: ${read[2]}`);
  }
});

test("the unpackers leave the page's own location, its line ends and its text as they are", () => {
  // [the page's headers, its body, the body as the part holds it]
  const located = (location) => `Content-Location: ${location}index.html\r\n`;
  const rows = [
    [located('http://ex.test/a b/'), '<p>see http://ex.test/a b/ here</p><!-- http://ex.test/a b/ -->'],
    [located('http://ex.test/a%22b/'), '<p title="http://ex.test/a%22b/">t</p><a href="http://ex.test/a%22b/o.html">o</a>'],
    ['Content-Transfer-Encoding: base64\r\n', '<pre>line1\nline2\rline3\n</pre><script>a=1;\nb=2;</script>'],
  ];
  for (const [headers, body] of rows) {
    let raw = cidPage(body, headers);
    if (headers.includes('base64')) {
      const page = `<html><body>${body}<img src="cid:img1@x"></body></html>`;
      raw = raw.replace(`${page}\r\n`, `${Buffer.from(page).toString('base64')}\r\n`);
    }
    for (const [unpacker, got, link] of relinkedBodies(raw)) {
      assert.equal(got, body, unpacker);
      assert.ok(!link.startsWith('cid:'), `${unpacker}: ${link}`);
    }
  }
  // A page declared in UTF-7 is declared in UTF-8 once it is written so: only its declaration changes.
  const utf7 = cidPage('<p>this page said utf-7</p>').replace('charset=utf-8', 'charset=utf-7')
    .replace('<html><body>', '<html><head><meta charset="utf-7"></head><body>');
  for (const [unpacker, got, , file] of relinkedBodies(utf7)) {
    assert.equal(got, '<p>this page said utf-7</p>', unpacker);
    if (unpacker !== 'Email.AspUnpack2') assert.doesNotMatch(fs.readFileSync(file, 'utf8').split('<body>')[0], /utf-7/i, unpacker);
  }
});

test('a part whose name begins like a drive is saved under the name its link gives, beside one of the rest of that name', () => {
  // Parts named "c:a.png", "a.png" and "1:b.png", the page naming each by its Content-ID.
  const bodies = { 'c:a.png': 'FIRST', 'a.png': 'SECOND', '1:b.png': 'THIRD' };
  const raw = 'MIME-Version: 1.0\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\n' +
    'Content-Type: multipart/related; boundary="r"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n' +
    `<html><body>${Object.keys(bodies).map((_, i) => `<img src="cid:i${i}">`).join('')}</body></html>\r\n` +
    Object.entries(bodies).map(([name, body], i) => `--r\r\nContent-Type: image/png; name="${name}"\r\n` +
      `Content-ID: <i${i}>\r\nContent-Transfer-Encoding: base64\r\n\r\n${Buffer.from(body).toString('base64')}\r\n`).join('') +
    '--r--\r\n';
  const email = () => {
    const object = new quorvan.Email();
    succeeds(object, object.SetFromMimeText(raw));
    return object;
  };
  // [member, unpack into dir, the page's file]
  const members = [
    ['Email.UnpackHtml', () => [email(), (e, dir) => e.UnpackHtml(dir, 'page.html', '.')], 'page.html'],
    ['Mht.UnpackMHTString', () => [new quorvan.Mht(), (m, dir) => m.UnpackMHTString(raw, dir, 'page.html', '.')], 'page.html'],
    ['Email.AspUnpack', () => [email(), (e, dir) => e.AspUnpack('', dir, '', false)], 'Email.html'],
    ['Email.AspUnpack prefix 1:x', () => [email(), (e, dir) => e.AspUnpack('1:x', dir, '', false)], '1:xEmail.html'],
    ['Email.AspUnpack prefix _:x', () => [email(), (e, dir) => e.AspUnpack('_:x', dir, '', false)], '_:xEmail.html'],
  ];
  for (const [label, make, pageName] of members) {
    const folder = tempFolder();
    const dir = folder.path('out');
    fs.mkdirSync(dir);
    const [object, unpack] = make();
    assert.equal(unpack(object, dir), true, `${label}: ${object.LastErrorText}`);
    // Python reads each image's link relative to the page, as a browser resolves it.
    const targets = python(`
import html.parser, urllib.parse, urllib.request
class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.src = []
    def handle_starttag(self, tag, attrs):
        if tag == 'img': self.src.append(dict(attrs).get('src'))
page = Page()
page.feed(open(data, encoding='utf-8').read())
base = 'file://' + urllib.request.pathname2url(data)
print(json.dumps([urllib.parse.unquote(urllib.parse.urlsplit(urllib.parse.urljoin(base, s)).path) for s in page.src]))`,
    `${dir}/${pageName}`);
    const linked = targets.map((target) => (fs.existsSync(target) ? fs.readFileSync(target, 'latin1') : `missing ${target}`));
    assert.deepEqual(linked, Object.values(bodies), label);
    assert.equal(fs.readdirSync(dir).length, 4, `${label}: ${fs.readdirSync(dir)}`);
  }
});
