'use strict';

// Every page that an unpack writes, the root page and a framed one, links to the files written for the parts
// that it names, as a browser reads its links: in the characters of the page's charset, a path in UTF-8 and a
// query in that charset. html5lib reads each written page from its bytes, tinycss2 its styles, and urllib
// resolves each link against the page's file.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');

const b64 = (bytes) => bytes.toString('base64').replace(/.{76}/g, '$&\r\n');
// An archive of parts, each [header lines, body bytes], every body in base64.
const mhtOf = (parts) => 'MIME-Version: 1.0\r\nContent-Type: multipart/related; type="text/html"; boundary="B"\r\n\r\n' +
  parts.map(([head, body]) => `--B\r\n${head}\r\nContent-Transfer-Encoding: base64\r\n\r\n${b64(body)}\r\n`).join('') +
  '--B--\r\n';
const pagePart = (location, charset, bytes) => [`Content-Type: text/html; charset=${charset}\r\nContent-Location: ${location}`, bytes];
const filePart = (fields, text) => [`Content-Type: image/png\r\n${fields}`, Buffer.from(text)];

// Each unpacker, given the archive and an empty folder, gives the file of the root page that it wrote.
const unpackers = {
  'Mht.UnpackMHT': (mht, dir) => {
    fs.writeFileSync(`${dir}.mht`, mht);
    const m = new quorvan.Mht();
    succeeds(m, m.UnpackMHT(`${dir}.mht`, dir, 'page.html', 'parts'));
    return path.join(dir, 'page.html');
  },
  'Mht.UnpackMHTString': (mht, dir) => {
    const m = new quorvan.Mht();
    succeeds(m, m.UnpackMHTString(mht, dir, 'page.html', 'parts'));
    return path.join(dir, 'page.html');
  },
  'Mht.UnpackMHTString, UnpackUseRelPaths off': (mht, dir) => {
    const m = new quorvan.Mht();
    m.UnpackUseRelPaths = false;
    succeeds(m, m.UnpackMHTString(mht, dir, 'page.html', 'parts'));
    return path.join(dir, 'page.html');
  },
  // The page in a folder of its own reads every link from there.
  'Mht.UnpackMHTString, page in a folder': (mht, dir) => {
    const m = new quorvan.Mht();
    succeeds(m, m.UnpackMHTString(mht, dir, 'sub/page.html', 'parts'));
    return path.join(dir, 'sub', 'page.html');
  },
  'Email.UnpackHtml': (mht, dir) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(mht));
    succeeds(email, email.UnpackHtml(dir, 'page.html', 'parts'));
    return path.join(dir, 'page.html');
  },
  'Email.AspUnpack': (mht, dir) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(mht));
    succeeds(email, email.AspUnpack('p_', dir, '', false));
    return path.join(dir, 'p_Email.html');
  },
};

// For each page file, its links in order (src, href and background attributes and srcset candidates, then
// the url()s of its styles; for a style sheet, its url()s) and what each names: the text of the file that it leads to ("a page"
// for a page, "a sheet" for a style sheet) and the fragment that it keeps, or the link itself where it leads
// to none.
const linkedTexts = (files) => python(`
import html5lib, tinycss2, urllib.parse, urllib.request, os
def urls(tokens, out):
    for t in tokens:
        if t.type == 'url': out.append(t.value)
        elif t.type == 'function':
            args = [a for a in t.arguments if a.type not in ('whitespace', 'comment')]
            if t.lower_name == 'url' and len(args) == 1 and args[0].type == 'string': out.append(args[0].value)
            else: urls(t.arguments, out)
        elif t.type in ('() block', '[] block', '{} block'): urls(t.content, out)
# A link as a browser reads it: against the first base element's href, itself against the file.
def read(file, link, base=''):
    url = urllib.parse.urlsplit(urllib.parse.urljoin(urllib.parse.urljoin('file://' + urllib.request.pathname2url(file), base), link))
    target = urllib.request.url2pathname(url.path)
    if url.scheme != 'file' or not os.path.isfile(target): return link
    text = 'a page' if target.endswith('.html') else 'a sheet' if target.endswith('.css') else open(target, 'rb').read().decode('latin-1')
    return text + ('#' + url.fragment if url.fragment else '')
out = []
for file in data:
    if file.endswith('.css'):
        css = []
        urls(tinycss2.parse_component_value_list(open(file, encoding='utf-8').read()), css)
        out.append([read(file, link) for link in css])
        continue
    doc = html5lib.parse(open(file, 'rb').read(), useChardet=False)
    links, css = [], []
    for e in doc.iter():
        for name in ('src', 'href', 'background'):
            if e.get(name) is not None: links.append(e.get(name))
        if e.get('srcset') is not None: links += [c.split()[0] for c in e.get('srcset').split(',') if c.strip()]
        if e.get('style') is not None: urls(tinycss2.parse_component_value_list(e.get('style')), css)
        if e.tag.endswith('}style'): urls(tinycss2.parse_component_value_list(e.text or ''), css)
    base = next((e.get('href') for e in doc.iter() if e.tag.endswith('}base') and e.get('href') is not None), '')
    out.append([read(file, link, base) for link in links + css])
print(json.dumps(out))`, files);

// Runs every archive through every unpacker; the rows whose written pages link to other than `want`.
function wrongRows(shapes) {
  const rows = [];
  for (const [member, unpack] of Object.entries(unpackers)) {
    for (const [shape, { mht, pages, want }] of Object.entries(shapes)) {
      const dir = tempFolder().path('out');
      const root = unpack(mht, dir);
      // The other pages by their file names; AspUnpack puts its prefix before each.
      const files = [root, ...pages.map((name) => path.join(dir, member.startsWith('Email.Asp') ? `p_${name}` : `parts/${name}`))];
      rows.push([`${member}: ${shape}`, files, want]);
    }
  }
  const got = linkedTexts(rows.flatMap(([, files]) => files.filter((file) => fs.existsSync(file))));
  const wrong = [];
  let next = 0;
  for (const [label, files, want] of rows) {
    const read = files.map((file) => (fs.existsSync(file) ? got[next++] : 'no file'));
    if (JSON.stringify(read) !== JSON.stringify(want)) wrong.push(`${label}\n  got  ${JSON.stringify(read)}\n  want ${JSON.stringify(want)}`);
  }
  return [wrong, rows.length];
}

// A page in the charset, its body of the pieces given, text or bytes.
const html = (charset, ...body) => Buffer.concat([Buffer.from(`<html><head><meta charset="${charset}"><title>t</title></head><body>`),
  ...body.map((piece) => Buffer.from(piece)), Buffer.from('</body></html>')]);

test("a page's link without ASCII names the part located at the URL a browser makes of it, whatever the page's charset", () => {
  // [charset, the link's bytes in it, the part's Content-Location]
  const links = [
    ['utf-8', Buffer.from('\u00e9.png'), 'http://e.test/%C3%A9.png'],
    ['windows-1252', Buffer.from('\u00e9.png', 'latin1'), 'http://e.test/%C3%A9.png'],
    ['iso-8859-1', Buffer.from('a%20\u00e9.png', 'latin1'), 'http://e.test/a%20%C3%A9.png'],
    ['koi8-r', Buffer.from('f6', 'hex'), 'http://e.test/%D0%96'],
    // The second byte of 表 is '\\', which a URL's path reads as '/' were it taken for one.
    ['shift_jis', Buffer.from('955c2e706e67', 'hex'), 'http://e.test/%E8%A1%A8.png'],
    ['big5', Buffer.from('b35c2e706e67', 'hex'), 'http://e.test/%E8%A8%B1.png'],
    // A query goes in the page's charset, a path in UTF-8.
    ['windows-1252', Buffer.from('\u00e9.png?q=\u00e9', 'latin1'), 'http://e.test/%C3%A9.png?q=%E9'],
    // US-ASCII is read as Latin-1, its eighth bit kept.
    ['us-ascii', Buffer.from('\u00e9.png', 'latin1'), 'http://e.test/%C3%A9.png'],
    // A location that spells the page's own bytes still names its part.
    ['windows-1252', Buffer.from('\u00e9.png', 'latin1'), 'http://e.test/%E9.png'],
    // A character reference is the character itself.
    ['windows-1252', Buffer.from('&eacute;.png'), 'http://e.test/%C3%A9.png'],
  ];
  const shapes = Object.fromEntries(links.map(([charset, link, location], i) => {
    const page = html(charset, '<img src="', link, '"><a href="other.png">o</a>');
    return [`${i} ${charset} ${link.toString('hex')}`, {
      mht: mhtOf([pagePart('http://e.test/p.html', charset, page), filePart(`Content-Location: ${location}`, 'IMAGE'),
        filePart('Content-Location: http://e.test/other.png', 'OTHER')]),
      pages: [],
      want: [['IMAGE', 'OTHER']],
    }];
  }));
  const [wrong, count] = wrongRows(shapes);
  assert.deepEqual(wrong, [], `${wrong.length} of ${count} rows`);
});

test('a link names the part at the URL that a browser sends for it: a query character the charset lacks as a reference, no fragment, no dot segment, and its bytes only where that URL names no part', () => {
  const image = (location, text) => filePart(`Content-Location: ${location}`, text);
  // [page location, charset, the links' bytes, the other parts, what each link opens]
  const rows = [
    // A browser writes the character as "&#N;", percent-encoded; the part without it is another file.
    ['http://e.test/p.html', 'windows-1252', ['q.png?x=&#x8868;'], [image('http://e.test/q.png?x=%26%2334920%3B', 'REF'), image('http://e.test/q.png?x=', 'EMPTY')], ['REF']],
    ['http://e.test/p.html', 'koi8-r', ['q.png?x=&eacute;'], [image('http://e.test/q.png?x=', 'EMPTY'), image('http://e.test/q.png?x=%26%23233%3B', 'REF')], ['REF']],
    ['http://e.test/p.html', 'shift_jis', ['q.png?x=&#x00E9;a'], [image('http://e.test/q.png?x=%26%23233%3Ba', 'REF'), image('http://e.test/q.png?x=a', 'OTHER')], ['REF']],
    // A page labelled Latin-1 or US-ASCII is read as windows-1252: its bytes stand as they are in a query, and a
    // character beyond Latin-1 goes as its windows-1252 byte. GB18030 has every character, in four bytes beyond
    // its two-byte ones.
    ['http://e.test/p.html', 'iso-8859-1', ['q.png?x=&#x20AC;', Buffer.from('q.png?y=\u0080\u00e9', 'latin1')],
      [image('http://e.test/q.png?x=%26%238364%3B', 'REF'), image('http://e.test/q.png?x=%80', 'EURO'), image('http://e.test/q.png?y=%80%E9', 'BYTES')], ['EURO', 'BYTES']],
    // windows-1252's five unassigned bytes go as they are, as a browser sends them.
    ['http://e.test/p.html', 'windows-1252', ['q.png?x=&#x81;&#x9D;', Buffer.concat([Buffer.from('q.png?y='), Buffer.from('8d8f90', 'hex')])],
      [image('http://e.test/q.png?x=%26%23129%3B%26%23157%3B', 'REF'), image('http://e.test/q.png?x=%81%9D', 'BYTES'), image('http://e.test/q.png?y=%8D%8F%90', 'RAW')], ['BYTES', 'RAW']],
    ['http://e.test/p.html', 'us-ascii', ['q.png?x=&rsquo;'], [image('http://e.test/q.png?x=%26%238217%3B', 'REF'), image('http://e.test/q.png?x=%92', 'QUOTE')], ['QUOTE']],
    ['http://e.test/p.html', 'gb18030', ['q.png?x=&#x1F600;'], [image('http://e.test/q.png?x=%26%23128512%3B', 'REF'), image('http://e.test/q.png?x=%949%FC6', 'FOUR')], ['FOUR']],
    // A page labelled ISO-2022-KR is one whose URLs a browser makes in UTF-8: its query takes no designation.
    // The page designates the set that SO shifts to once, before the first line that shifts.
    ['http://e.test/p.html', 'iso-2022-kr', [Buffer.concat([Buffer.from('1b242943', 'hex'), Buffer.from('k.png')]), Buffer.concat([Buffer.from('q.png?x='), Buffer.from('0e47510f', 'hex')])],
      [image('http://e.test/k.png', 'K'), image('http://e.test/q.png?x=%1B%24%29C%0E%47%51%0F', 'KR'), image('http://e.test/q.png%1B$)C?x=%0EGQ%0F', 'SHIFTED'),
        image('http://e.test/q.png?x=%ED%95%9C', 'UTF8')], ['K', 'UTF8']],
    // "\u00c3\u00a9" in windows-1252 is the UTF-8 of "\u00e9": each link opens what a browser opens, in either order.
    ['http://e.test/p.html', 'windows-1252', [Buffer.from('e9', 'hex'), Buffer.from('c3a9', 'hex')],
      [image('http://e.test/%C3%A9.png', 'E'), image('http://e.test/%C3%83%C2%A9.png', 'A-TILDE')], ['E', 'A-TILDE'], '.png'],
    ['http://e.test/p.html', 'windows-1252', [Buffer.from('e9', 'hex'), Buffer.from('c3a9', 'hex')],
      [image('http://e.test/%C3%83%C2%A9.png', 'A-TILDE'), image('http://e.test/%C3%A9.png', 'E')], ['E', 'A-TILDE'], '.png'],
    // A fragment names a place in the file, and stays in the link.
    ['http://e.test/p.html', 'windows-1252', [Buffer.from('e92e706e6723746f70', 'hex'), Buffer.from('q.png?x=\u00e9#f', 'latin1')],
      [image('http://e.test/%C3%A9.png', 'E'), image('http://e.test/q.png?x=%E9', 'Q')], ['E#top', 'Q#f']],
    ['http://e.test/p.html', 'utf-8', ['\u00e9.png#top', 'a.png#'], [image('http://e.test/%C3%A9.png', 'E'), image('http://e.test/a.png', 'A')], ['E#top', 'A']],
    // The characters of "\u4e08\u3001" in iso-2022-jp are bytes of '>' and '"'.
    ['http://e.test/p.html', 'iso-2022-jp', [Buffer.from('1b24423e6621221b28422e706e67', 'hex')], [image('http://e.test/%E4%B8%88%E3%80%81.png', 'JIS')], ['JIS']],
    // Relative locations: "../" leaves the page's folder, "./" stays.
    ['a/b/page.html', 'utf-8', ['../img/a.png', '../img/./a.png', '../../a/img/a.png', 'c/../i.png'], [image('a/img/a.png', 'A'), image('a/b/i.png', 'I')], ['A', 'A', 'A', 'I']],
  ];
  const shapes = Object.fromEntries(rows.map(([location, charset, links, parts, want, suffix = ''], i) => {
    const page = html(charset, ...links.flatMap((link) => ['<img src="', link, suffix, '">']));
    return [`${i} ${charset} ${links.join(' ')}`, { mht: mhtOf([pagePart(location, charset, page), ...parts]), pages: [], want: [want] }];
  }));
  const [wrong, count] = wrongRows(shapes);
  assert.deepEqual(wrong, [], `${wrong.length} of ${count} rows`);
});

test("a page's links and url()s are read against its base element's href, a path's backslash as a slash, in the root page, a framed one and a style sheet", () => {
  const twins = [filePart('Content-Location: http://e.test/f1/img.png', 'F1'), filePart('Content-Location: http://e.test/f2/img.png', 'F2')];
  const root = (...body) => pagePart('http://e.test/f2/p.html', 'utf-8', html('utf-8', ...body));
  const framed = (...body) => [root('<iframe src="f.html"></iframe>'), pagePart('http://e.test/f2/f.html', 'utf-8', html('utf-8', ...body))];
  const shapes = {
    'root, absolute base': { mht: mhtOf([root('<base href="http://e.test/f1/"><img src="img.png">'), ...twins]), pages: [], want: [['a page', 'F1']] },
    'root, relative base, a page name in it': { mht: mhtOf([root('<base href="../f1/x.html"><img src="img.png">'), ...twins]), pages: [], want: [['a page', 'F1']] },
    // The first base element with an href is the one; a link before it is read against it too.
    'root, link before two bases': { mht: mhtOf([root('<img src="img.png"><base target="t"><base href="/f1/"><base href="/f2/">'), ...twins]),
      pages: [], want: [['F1', 'a page', 'a page']] },
    // A base with a file name: a link of a query alone names that file.
    'root, base with a file name, a query link': { mht: mhtOf([root('<base href="../f1/x.gif"><img src="?v=1">'),
      filePart('Content-Location: http://e.test/f1/x.gif?v=1', 'Q'), filePart('Content-Location: http://e.test/f1/?v=1', 'DIR')]), pages: [], want: [['a page', 'Q']] },
    'root, no base': { mht: mhtOf([root('<img src="img.png">'), ...twins]), pages: [], want: [['F2']] },
    'frame, absolute base': { mht: mhtOf([...framed('<base href="http://e.test/f1/"><img src="img.png">'), ...twins]),
      pages: ['f.html'], want: [['a page'], ['a page', 'F1']] },
    'frame, base with a backslash': { mht: mhtOf([...framed('<base href="..\\f1\\"><img src="img.png">'), ...twins]),
      pages: ['f.html'], want: [['a page'], ['a page', 'F1']] },
    'root and frame, backslashes': { mht: mhtOf([root('<iframe src="f.html"></iframe><img src="..\\f1\\img.png"><img src="sub\\s.png">'),
      pagePart('http://e.test/f2/f.html', 'utf-8', html('utf-8', '<img src="..\\f1\\img.png"><img src="http://e.test\\f2\\sub\\s.png">')),
      ...twins, filePart('Content-Location: http://e.test/f2/sub/s.png', 'SUB')]),
    pages: ['f.html'], want: [['a page', 'F1', 'SUB'], ['F1', 'SUB']] },
    // A style's url() names the part at the URL it resolves to, a style sheet's from the sheet's own location.
    'root, url()s of styles': { mht: mhtOf([root('<style>p{background:url(img/bg.png)}</style><p style="background:url(&quot;../f1/img.png#x&quot;)">'),
      ...twins, filePart('Content-Location: http://e.test/f2/img/bg.png', 'BG')]), pages: [], want: [['BG', 'F1#x']] },
    'root, srcset candidates': { mht: mhtOf([root('<img src="img.png" srcset=" ../f1/img.png 2x,img/bg.png  100w, img.png#a">'),
      ...twins, filePart('Content-Location: http://e.test/f2/img/bg.png', 'BG')]), pages: [], want: [['F2', 'F1', 'BG', 'F2#a']] },
    'frame, url() beside its base': { mht: mhtOf([...framed('<base href="/f1/"><p style="background:url(img.png)">'), ...twins]),
      pages: ['f.html'], want: [['a page'], ['a page', 'F1']] },
    'style sheet part': { mht: mhtOf([root('<link rel="stylesheet" href="css/s.css"><img src="img.png">'),
      ['Content-Type: text/css\r\nContent-Location: http://e.test/f2/css/s.css', Buffer.from('a{background:url(../../f1/img.png)} b{background:url("i.png")}')],
      ...twins, filePart('Content-Location: http://e.test/f2/css/i.png', 'I')]), pages: ['s.css'], want: [['a sheet', 'F2'], ['F1', 'I']] },
  };
  // A sheet and a frame at relative locations are read against the page's location, as the parts are.
  for (const dir of ['http://e.test/dir/', 'file:///arch/dir/', '/arch/dir/']) {
    shapes[`sheet and frame at relative locations, page at ${dir}`] = {
      mht: mhtOf([pagePart(`${dir}p.html`, 'utf-8', html('utf-8', '<link rel="stylesheet" href="css/s.css"><iframe src="fr/f.html"></iframe>')),
        ['Content-Type: text/css\r\nContent-Location: css/s.css', Buffer.from('body{background:url(../img/e.png)}')],
        pagePart('fr/f.html', 'utf-8', html('utf-8', '<img src="../img/a.png">')),
        filePart('Content-Location: img/e.png', 'E'), filePart(`Content-Location: ${dir}img/a.png`, 'A')]),
      pages: ['s.css', 'f.html'], want: [['a sheet', 'a page'], ['E'], ['A']] };
  }
  const [wrong, count] = wrongRows(shapes);
  assert.deepEqual(wrong, [], `${wrong.length} of ${count} rows`);
});

test('a framed page links to the root page at the file that it is written to, and by a path from a root to the part of its own host', () => {
  const root = html('utf-8', '<iframe src="f.html"></iframe>');
  const frame = html('windows-1252', '<a href="p.html">up</a><a href="http://e.test/p.html#top">top</a><img src="a.png#x">');
  const shapes = {
    'frame to root': {
      mht: mhtOf([pagePart('http://e.test/p.html', 'utf-8', root), pagePart('http://e.test/f.html', 'windows-1252', frame), filePart('Content-Location: http://e.test/a.png', 'A')]),
      pages: ['f.html'],
      want: [['a page'], ['a page', 'a page#top', 'A#x']],
    },
    // A path from the root of a host names the part of the framed page's own host.
    'frame of another host': {
      mht: mhtOf([pagePart('http://e.test/p.html', 'utf-8', html('utf-8', '<iframe src="http://cdn.test/f.html"></iframe>')),
        pagePart('http://cdn.test/f.html', 'utf-8', html('utf-8', '<img src="/a.png">')), filePart('Content-Location: http://e.test/a.png', 'E-TEST'),
        filePart('Content-Location: http://cdn.test/a.png', 'CDN')]),
      pages: ['f.html'],
      want: [['a page'], ['CDN']],
    },
  };
  const [wrong, count] = wrongRows(shapes);
  assert.deepEqual(wrong, [], `${wrong.length} of ${count} rows`);
});

test('AspUnpack links every written file by its URL path, the root page too from a framed page', () => {
  const mht = mhtOf([pagePart('http://e.test/p.html', 'utf-8', html('utf-8', '<iframe src="f.html"></iframe>')),
    pagePart('http://e.test/f.html', 'utf-8', html('utf-8', '<img src="a.png"><a href="p.html">up</a><a href="http://e.test/p.html#top">top</a>')),
    filePart('Content-Location: http://e.test/a.png', 'A')]);
  // A path from the root stays that path: the page names its files through it, where the site serves them.
  for (const at of ['https://example.com/mail/', 'http://example.com/mail', '/mail/', '/mail']) {
    const dir = tempFolder().path('out');
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(mht));
    succeeds(email, email.AspUnpack('p_', dir, at, false));
    const url = at.endsWith('/') ? at : `${at}/`;
    assert.deepEqual(linkedTexts([path.join(dir, 'p_Email.html'), path.join(dir, 'p_f.html')]),
      [[`${url}p_f.html`], [`${url}p_a.png`, `${url}p_Email.html`, `${url}p_Email.html#top`]]);
  }
});

test("a style's url(cid:) after a two-byte character whose bytes read as ASCII names the part, in a style element and attribute", () => {
  // [charset, a character whose second byte is 0x5C, one that has none]; in iso-2022-jp "\u4e08\u3001", whose
  // bytes read as '>', 'f', '!' and '"'.
  const charsets = [['shift_jis', '955c', '93fa'], ['big5', 'b35c', 'a440'], ['gbk', '815c', 'b0a1'], ['gb18030', '815c', '8130d230'],
    ['iso-2022-jp', '1b24423e6621221b2842']];
  const shapes = {};
  for (const [charset, ...characters] of charsets) {
    for (const character of characters) {
      const c = Buffer.from(character, 'hex');
      const page = html(charset, '<style>a{content:"', c, '"} b{background:url(cid:bg1)}</style><p style=\'content:"', c,
        '"; background:url(cid:bg1)\'>x</p><i style="content:\'', c, '\'; background:url(\'cid:bg1\')">y</i>');
      shapes[`${charset} ${character}`] = {
        mht: mhtOf([pagePart('http://e.test/p.html', charset, page), filePart('Content-ID: <bg1>', 'BACKGROUND')]),
        pages: [],
        want: [['BACKGROUND', 'BACKGROUND', 'BACKGROUND']],
      };
    }
  }
  const [wrong, count] = wrongRows(shapes);
  assert.deepEqual(wrong, [], `${wrong.length} of ${count} rows`);
});

test("a framed page's links are rewritten as the root page's are, from the framed page's own file", () => {
  // The text stands in the frame's styles, before their url()s.
  const frame = (charset, text) => html(charset, '<img src="cid:img1"><img src="a.png"><img src="http://e.test/d/b.png"><p style=\'content:"', text,
    '"; background:url(cid:img1)\'>', text, '</p><style>q{content:"', text, '"; background:url("cid:img1")}</style>');
  const root = html('utf-8', '<iframe src="f.html"></iframe><img src="cid:img1">');
  const shapes = {};
  for (const [charset, text] of [['utf-8', Buffer.from('caf\u00e9')], ['windows-1252', Buffer.from('caf\u00e9', 'latin1')], ['shift_jis', Buffer.from('955c', 'hex')]]) {
    shapes[`${charset} frame`] = {
      mht: mhtOf([pagePart('http://e.test/p.html', 'utf-8', root), pagePart('http://e.test/f.html', charset, frame(charset, text)),
        filePart('Content-ID: <img1>', 'BY-ID'), filePart('Content-Location: http://e.test/a.png', 'A'), filePart('Content-Location: http://e.test/d/b.png', 'B')]),
      pages: ['f.html'],
      want: [['a page', 'BY-ID'], ['BY-ID', 'A', 'B', 'BY-ID', 'BY-ID']],
    };
  }
  const [wrong, count] = wrongRows(shapes);
  assert.deepEqual(wrong, [], `${wrong.length} of ${count} rows`);
});

test('UnpackDirect writes each part at its relative location and the pages as they came; a part it cannot place fails the call, the rest written', () => {
  const root = html('windows-1252', '<img src="cid:img1"><img src="a.png"><iframe src="d/f.html"></iframe>caf', Buffer.from('e9', 'hex'));
  const frame = html('shift_jis', '<p style="content:\'', Buffer.from('955c', 'hex'), '\'; background:url(cid:img1)">x</p>');
  const placed = [pagePart('p.html', 'windows-1252', root), pagePart('d/f.html', 'shift_jis', frame), filePart('Content-Location: a.png', 'A')];
  // [the parts beside those, the call's result, the message of the failure, the files written beside]
  const rows = [
    [[], true, null],
    // A first segment that cannot begin a scheme makes a relative name, as a browser reads it.
    [[filePart('Content-Location: 12:00@2x.png', 'C')], true, null, ['12:00@2x.png']],
    [[filePart('Content-ID: <img1>', 'BY-ID')], false, 'content location is empty.'],
    [[filePart('Content-Location: http://e.test/b.png', 'B')], false, 'Cannot unpack in this mode when Content-Location contains URLs.'],
    // A login and a host before the path, whatever the password holds, is a URL too, as is any scheme followed
    // by "//" and a network path: no file is named from it, and the failure shows no password.
    ...['u:Sec#9ret@e.test/b.png', 'http:u:Sec9ret@e.test/b.png', '//u:Sec9ret@e.test/b.png', 'ftp://u:Sec9ret@e.test/b.png',
      'ws://u:Sec9ret@e.test/b.png', '//e.test/b.png',
      // A '\\' reads as a '/' after a scheme or at the start, and a login may follow any scheme's ':'.
      'ftp:\\\\u:Sec9ret@e.test\\b.png', '/\\u:Sec9ret@e.test/b.png', '\\/u:Sec9ret@e.test/b.png',
      'ftp:u:Sec9ret@e.test/b.png', 'ws:u:Sec9ret@e.test/b.png', 'wss:u:Sec9ret@e.test/b.png',
      // A URL reader takes out a tab in the scheme or among the slashes.
      'ht\ttp:\\\\u:Sec9ret@e.test', '\\\t\\u:Sec9ret@e.test'].map((location) =>
      [[filePart(`Content-Location: ${location}`, 'B')], false, 'Cannot unpack in this mode when Content-Location contains URLs.']),
  ];
  for (const [extra, result, message, beside = []] of rows) {
    const dir = tempFolder().path('out');
    const m = new quorvan.Mht();
    m.UnpackDirect = true;
    assert.equal(m.UnpackMHTString(mhtOf([...placed, ...extra]), dir, 'page.html', 'parts'), result, m.LastErrorText);
    if (message) assert.ok(m.LastErrorText.includes(message), m.LastErrorText);
    assert.doesNotMatch(m.LastErrorText, /9ret/);
    const files = fs.readdirSync(dir, { recursive: true }).filter((name) => fs.statSync(path.join(dir, name)).isFile()).sort();
    assert.deepEqual(files, ['a.png', path.join('d', 'f.html'), 'page.html', ...beside].sort());
    assert.deepEqual(fs.readFileSync(path.join(dir, 'page.html')), root);
    assert.deepEqual(fs.readFileSync(path.join(dir, 'd', 'f.html')), frame);
  }
});
