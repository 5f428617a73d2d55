'use strict';

// Where a page's links are written: into a style element's text, an attribute, a folder of files. Whatever
// folder or URL path the caller gives, the link stays inside the place that holds it and names the file that
// was written, under the folder that the caller named. Python's html.parser and email read what was written.

const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { fileURLToPath } = require('node:url');
const { test } = require('node:test');
const { cssReads, folderTree, moduleEnv, quorvan, python, root, startPeer, succeeds, tempFolder } = require('../support');

const related = (body, extra = '') => 'MIME-Version: 1.0\r\nFrom: a@example.org\r\nTo: b@example.org\r\nSubject: t\r\n' +
  'Content-Type: multipart/related; boundary="r"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n' +
  `<html><head><meta charset="utf-8"></head><body>${body}</body></html>\r\n--r\r\n` +
  'Content-Type: image/png; name="b.png"\r\nContent-ID: <img1@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n' +
  `UE5H\r\n${extra}--r--\r\n`;

// The start tags that html.parser sees, and every URL of the page as a browser reads it: src values, and the
// url()s of style attributes and style elements with CSS's escapes read.
function pythonReads(html) {
  return python(`
import html.parser, re
def unescaped(text):
    return re.sub(r'\\\\([0-9a-fA-F]{1,6})[ \\t\\n]?|\\\\(.)', lambda m: chr(int(m[1], 16)) if m[1] else m[2], text)
def urls(css):
    return [unescaped(q or s or b) for q, s, b in re.findall(
        r'url\\(\\s*(?:"((?:\\\\.|[^"\\\\])*)"|\\'((?:\\\\.|[^\\'\\\\])*)\\'|((?:\\\\.|[^)\\s\\\\])*))\\s*\\)', css, re.I)]
class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.urls, self.inStyle = [], [], False
    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        for name, value in attrs:
            if name == 'style': self.urls += urls(value)
            if name == 'src': self.urls.append(value)
        self.inStyle = tag == 'style'
    def handle_endtag(self, tag):
        self.inStyle = False
    def handle_data(self, text):
        if self.inStyle: self.urls += urls(text)
page = Page()
page.feed(data)
print(json.dumps([page.tags, page.urls]))`, html);
}

// The HTML part of a message, as Python's email reads it.
const pythonHtmlPart = (raw) => python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([p.get_content() for p in m.walk() if p.get_content_type() == 'text/html'][0]))`, raw);

const styled = '<style>p{background:url(cid:img1@x)}</style><p style="background:url(cid:img1@x)">x</p><img src="cid:img1@x">';

// Each writer of links into a style: it takes a caller's text, and gives the page written and the URL that
// each of its links must read as.
const writers = {
  'Mht.UnpackMHTString': (text, dir) => {
    const mht = new quorvan.Mht();
    succeeds(mht, mht.UnpackMHTString(related(styled), dir, 'page.html', text));
    return [fs.readFileSync(path.join(dir, 'page.html'), 'utf8'), `${text}/b.png`];
  },
  'Mht.UnpackMHT': (text, dir) => {
    fs.writeFileSync(path.join(dir, 'in.mht'), related(styled));
    const mht = new quorvan.Mht();
    succeeds(mht, mht.UnpackMHT(path.join(dir, 'in.mht'), path.join(dir, 'out'), 'page.html', text));
    return [fs.readFileSync(path.join(dir, 'out', 'page.html'), 'utf8'), `${text}/b.png`];
  },
  'Email.UnpackHtml': (text, dir) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(related(styled)));
    succeeds(email, email.UnpackHtml(dir, 'page.html', text));
    return [fs.readFileSync(path.join(dir, 'page.html'), 'utf8'), `${text}/b.png`];
  },
  'Email.AspUnpack': (text, dir) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(related(styled)));
    succeeds(email, email.AspUnpack('p_', dir, `http://h.test/${text}/`, false));
    return [fs.readFileSync(path.join(dir, 'p_Email.html'), 'utf8'), `http://h.test/${text}/p_b.png`];
  },
  'Email.AspUnpack2': (text, dir) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(related(styled)));
    return [succeeds(email, email.AspUnpack2('p_', dir, `http://h.test/${text}/`, false)).toString('utf8'), `http://h.test/${text}/p_b.png`];
  },
  // The builders write a style's backgrounds as absolute URLs against the base that the caller gives.
  'Mht.HtmlToEML': (text) => {
    const mht = new quorvan.Mht();
    mht.BaseUrl = `http://h.test/${text}/`;
    const raw = succeeds(mht, mht.HtmlToEML('<html><head><style>p{background:url(a.png)}</style></head><body><p>x</p></body></html>'));
    return [pythonHtmlPart(raw), `http://h.test/${text}/a.png`];
  },
  'Mht.HtmlToMHT': (text) => {
    const mht = new quorvan.Mht();
    mht.BaseUrl = `http://h.test/${text}/`;
    mht.EmbedImages = false;
    const raw = succeeds(mht, mht.HtmlToMHT('<html><head><style>p{background:url(a.png)}</style></head><body><p>x</p></body></html>'));
    return [pythonHtmlPart(raw), `http://h.test/${text}/a.png`];
  },
};

test("a caller's folder or URL path in a link stays inside the style that holds it, and reads as itself", () => {
  const texts = ['x</style><b onclick=alert(1)>', 'x</STYLE ><script>alert(1)</script>', 'x<!--y', 'a\'b(c)d e'];
  for (const [writer, write] of Object.entries(writers)) {
    const [ordinaryPage] = write('parts', tempFolder().path(''));
    const [ordinaryTags, ordinaryUrls] = pythonReads(ordinaryPage);
    assert.ok(ordinaryUrls.length > 0, writer);
    for (const text of texts) {
      const label = `${writer} ${JSON.stringify(text)}`;
      const [page, expected] = write(text, tempFolder().path(''));
      const [tags, urls] = pythonReads(page);
      assert.deepEqual(tags, ordinaryTags, `${label}: no markup added\n${page}`);
      assert.equal(urls.length, ordinaryUrls.length, label);
      // A relative link is a URL path: the folder in it percent-encoded.
      for (const url of urls) assert.equal(url.startsWith('http') ? url : decodeURIComponent(url), expected, label);
    }
  }
});

// The file that a link of a page names, as a browser opens it from the page's folder.
const linkedFile = (pageFile, link) => python(`
import urllib.parse, urllib.request
url = urllib.parse.urlsplit(urllib.parse.urljoin('file://' + urllib.request.pathname2url(data[0]), data[1]))
print(json.dumps([urllib.request.url2pathname(url.path), url.query + url.fragment]))`, [pageFile, link]);

test('a link names the part as written, in the folder that the caller named, whatever the folder holds', () => {
  const unpackers = {
    'Mht.UnpackMHTString': (relative, dir, parts) => {
      const mht = new quorvan.Mht();
      mht.UnpackUseRelPaths = relative;
      succeeds(mht, mht.UnpackMHTString(related('<img src="cid:img1@x">'), dir, 'page.html', parts));
    },
    'Email.UnpackHtml': (relative, dir, parts) => {
      const email = new quorvan.Email();
      email.UnpackUseRelPaths = relative;
      succeeds(email, email.SetFromMimeText(related('<img src="cid:img1@x">')));
      succeeds(email, email.UnpackHtml(dir, 'page.html', parts));
    },
  };
  // [unpack folder, parts folder, the parts folder as saved]
  const rows = [['out', 'parts', 'parts'], ['out', 'p#q', 'p#q'], ['out', 'p%41q', 'p%41q'], ['out', 'p q&r', 'p q&r'],
    ['out', 'p?q', 'p_q'], ['out', 'p\u202eq', 'p_q'],
    // A root, a drive or a UNC name: inside the unpack folder, and linked there.
    ['out', '/abs', 'abs'], ['out', 'C:/evil', 'evil'], ['out', 'c:\\evil', 'evil'], ['out', '\\\\srv\\sh\\p', 'p'], ['o?t', 'parts', 'parts'], ['o*t', 'p#q', 'p#q'], ['o#t%20', 'parts', 'parts']];
  for (const [unpacker, unpack] of Object.entries(unpackers)) {
    for (const relative of [true, false]) {
      for (const [out, parts, saved] of rows) {
        const label = `${unpacker} ${relative ? 'relative' : 'file URL'} ${out} ${parts}`;
        const folder = tempFolder();
        unpack(relative, folder.path(out), parts);
        // Nothing is written beside the unpack folder, and the part lies where the caller put it.
        assert.deepEqual(fs.readdirSync(folder.path('')), [out], label);
        assert.deepEqual(fs.readdirSync(folder.path(out)).sort(), ['page.html', saved].sort(), label);
        assert.equal(fs.readFileSync(folder.path(out, saved, 'b.png'), 'utf8'), 'PNG', label);
        const page = fs.readFileSync(folder.path(out, 'page.html'), 'utf8');
        const link = /<img src="([^"]*)"/.exec(page)[1];
        assert.equal(link.startsWith('file://'), !relative, label);
        assert.deepEqual(linkedFile(folder.path(out, 'page.html'), link), [folder.path(out, saved, 'b.png'), ''], label);
      }
    }
  }
});

test('the archive builders end a script or a style where HTML ends it, and leave what it holds alone', () => {
  const folder = tempFolder();
  const image = folder.write('a.png', Buffer.from('89504e470d0a1a0a', 'hex'));
  const url = `file://${image}`;
  // [the element, its end tag]
  const rows = [['script', `<script>var s='<img src="${url}">';`, '</script>'],
    ['script', `<script>var s='<img src="${url}">';`, '</script >'],
    ['script', `<script>var s='<img src="${url}">';`, '</SCRIPT\t>'],
    ['style', `<style>/* <img src="${url}"> */ p{color:red}`, '</style>'],
    ['style', `<style>/* <img src="${url}"> */ p{color:red}`, '</Style >']];
  for (const member of ['HtmlToMHT', 'HtmlToEML']) {
    for (const [name, element, end] of rows) {
      const label = `${member} ${JSON.stringify(end)}`;
      const mht = new quorvan.Mht();
      mht.UseCids = true;
      const raw = succeeds(mht, mht[member](`<html><head><meta charset="utf-8"></head><body>${element}${end}<p>x</p><img src="${url}"></body></html>`));
      const page = pythonHtmlPart(raw);
      const [tags, urls] = pythonReads(page);
      // The real image is embedded; the one in the element's text is not read as a tag.
      assert.equal(tags.filter((tag) => tag === 'img').length, 1, `${label}\n${page}`);
      assert.match(urls.at(-1), /^cid:/, label);
      assert.ok(tags.includes('p'), label);
      // An e-mail drops a script with all it holds; everything else keeps the element's text as it was.
      if (member === 'HtmlToEML' && name === 'script') assert.ok(!page.includes('var s='), label);
      else assert.ok(page.includes(`${element}${end}`), `${label}\n${page}`);
    }
  }
});

test('CreateTempMht keeps an attachment wherever the page names it as the unpackers read it, and drops one it does not name', () => {
  const mixed = (src) => ['MIME-Version: 1.0', 'Content-Type: multipart/mixed; boundary="M"', '', '--M',
    'Content-Type: text/html; charset=utf-8', '', `<html><body><img src="${src}"></body></html>`, '--M',
    'Content-Type: image/png; name="b.png"', 'Content-Disposition: attachment; filename="b.png"',
    'Content-ID: <img1@x>', 'Content-Transfer-Encoding: base64', '', 'UE5H', '--M--', ''].join('\r\n');
  const rows = [['cid:img1@x', true], ['cid:img1%40x', true], ['cid:img1&#64;x', true], ['CID:img1%40x', true],
    ['cid:other@x', false]];
  for (const [src, kept] of rows) {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(mixed(src)));
    const file = succeeds(email, email.CreateTempMht(''));
    const ids = python(`
import email, email.policy
m = email.message_from_bytes(open(data, 'rb').read(), policy=email.policy.default)
print(json.dumps([p['content-id'] for p in m.walk() if p.get_content_type() == 'image/png']))`, file);
    fs.rmSync(file);
    assert.deepEqual(ids, kept ? ['<img1@x>'] : [], src);
  }
});

test('each link of the page is relinked once, from the page as given, even where a part spells another part\'s link', () => {
  // The second part's location, against the page's, spells the link written for the first part.
  const raw = 'MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary="r"\r\n\r\n--r\r\n' +
    'Content-Type: text/html; charset=utf-8\r\nContent-Location: http://site.test/index.html\r\n\r\n' +
    '<html><head><meta charset="utf-8"></head><body><img src="cid:logo@x"><img src="parts/logo.png"></body></html>\r\n' +
    '--r\r\nContent-Type: image/png; name="logo.png"\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n' +
    `${Buffer.from('LOGO').toString('base64')}\r\n--r\r\nContent-Type: image/png\r\n` +
    'Content-Location: http://site.test/parts/logo.png\r\nContent-Transfer-Encoding: base64\r\n\r\n' +
    `${Buffer.from('OTHER').toString('base64')}\r\n--r--\r\n`;
  const unpackers = {
    'Mht.UnpackMHTString': (dir) => {
      const mht = new quorvan.Mht();
      succeeds(mht, mht.UnpackMHTString(raw, dir, 'page.html', 'parts'));
    },
    'Mht.UnpackMHT': (dir) => {
      fs.writeFileSync(`${dir}.mht`, raw);
      const mht = new quorvan.Mht();
      succeeds(mht, mht.UnpackMHT(`${dir}.mht`, dir, 'page.html', 'parts'));
    },
    'Email.UnpackHtml': (dir) => {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeText(raw));
      succeeds(email, email.UnpackHtml(dir, 'page.html', 'parts'));
    },
  };
  for (const [unpacker, unpack] of Object.entries(unpackers)) {
    const dir = tempFolder().path('out');
    unpack(dir);
    const pageFile = path.join(dir, 'page.html');
    const [, urls] = pythonReads(fs.readFileSync(pageFile, 'utf8'));
    const contents = urls.map((url) => fs.readFileSync(linkedFile(pageFile, url)[0], 'utf8'));
    assert.deepEqual(contents, ['LOGO', 'OTHER'], `${unpacker}: ${urls}`);
  }
});

test('a style names a part by url() as CSS reads its escapes: in the URL and in the function name', () => {
  // [the style sheet, the sheet after, where @L@ is the link]
  const rows = [
    ['p{background:url(cid\\3a img1@x)}', 'p{background:url(@L@)}'],
    ['p{background:url(cid\\00003aimg1@x)}', 'p{background:url(@L@)}'],
    ['p{background:u\\72l(cid:img1@x)}', 'p{background:u\\72l(@L@)}'],
    ['p{background:\\75 rl(cid:img1\\40 x)}', 'p{background:\\75 rl(@L@)}'],
    // Not a url(): another name, and an escaped '(' .
    ['p{background:u\\72ls(cid:img1@x)} q{background:url\\28 cid:img1@x)}'],
  ];
  for (const [sheet, after = sheet] of rows) {
    for (const member of ['UnpackMHTString', 'UnpackMHT']) {
      const dir = tempFolder().path('out');
      const mht = new quorvan.Mht();
      const raw = related(`<style>${sheet}</style>`);
      if (member === 'UnpackMHT') fs.writeFileSync(`${dir}.mht`, raw);
      succeeds(mht, member === 'UnpackMHT' ? mht.UnpackMHT(`${dir}.mht`, dir, 'page.html', 'parts')
        : mht.UnpackMHTString(raw, dir, 'page.html', 'parts'));
      const page = fs.readFileSync(path.join(dir, 'page.html'), 'utf8');
      assert.ok(page.includes(`<style>${after.replaceAll('@L@', 'parts/b.png')}</style>`), `${member} ${sheet}\n${page}`);
    }
  }
});

// The unpackers, each given a page body: the page written, as text.
const bodyUnpackers = {
  'Mht.UnpackMHTString': (body, dir, extra) => {
    const mht = new quorvan.Mht();
    succeeds(mht, mht.UnpackMHTString(related(body, extra), dir, 'page.html', 'parts'));
    return fs.readFileSync(path.join(dir, 'page.html'), 'utf8');
  },
  'Mht.UnpackMHT': (body, dir, extra) => {
    fs.writeFileSync(`${dir}.mht`, related(body, extra));
    const mht = new quorvan.Mht();
    succeeds(mht, mht.UnpackMHT(`${dir}.mht`, dir, 'page.html', 'parts'));
    return fs.readFileSync(path.join(dir, 'page.html'), 'utf8');
  },
  'Email.UnpackHtml': (body, dir, extra) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(related(body, extra)));
    succeeds(email, email.UnpackHtml(dir, 'page.html', 'parts'));
    return fs.readFileSync(path.join(dir, 'page.html'), 'utf8');
  },
  'Email.AspUnpack': (body, dir, extra) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(related(body, extra)));
    succeeds(email, email.AspUnpack('p_', dir, '', false));
    return fs.readFileSync(path.join(dir, 'p_Email.html'), 'utf8');
  },
  'Email.AspUnpack2': (body, dir, extra) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(related(body, extra)));
    return succeeds(email, email.AspUnpack2('p_', dir, '', false)).toString('utf8');
  },
};

test('the links that a browser reads as tags are relinked, after any comment, CDATA section or foreign element, and the sheets it applies', () => {
  // [page body with IMG for a link, how many of its links stay as they were, whether only the unpackers read
  // it so]; HTML's tokenizer decides.
  const rows = [
    ['<!-- a --!>IMG', 0],
    ['<!-->IMG', 0],
    ['<!--->IMG', 0],
    ['<!-- -- ->IMG -->', 1],
    ['<svg><![CDATA[ a > b IMG ]]></svg>IMG', 1],
    // Outside SVG and MathML a CDATA section is a comment to the first '>', as is a processing instruction.
    ['<![CDATA[ a > IMG ]]>', 0],
    ['<?x a=">IMG"?>', 0],
    // Nor does a "<!--" inside one of them, or inside SVG's CDATA, begin a comment.
    ['<?x <!-- ?>IMG-->', 0],
    ['<![CDATA[<!--]]>IMG-->', 0],
    ['<svg><![CDATA[<!--]]>IMG--></svg>', 0],
    // Inside a script's "<!--", a "<script" is closed by the next "</script" before the script is.
    ['<script><!--<script></script>IMG</script>', 1],
    ['<script><!--<script>--></script>IMG', 0],
    ['<script><!-- </script>IMG', 0],
    ['<script><!--></script>IMG', 0],
    ['<svg><style>IMG</style></svg>', 0],
    ['<svg><title>IMG</title></svg>', 0],
    ['<math><mtext><style>IMG</style></mtext></math>IMG', 1],
    ['<svg/><style>IMG</style>IMG', 1],
    ['<svg></svg><style>IMG</style>IMG', 1],
    // A font that sets its color ends the SVG; one that sets nothing is SVG's.
    ['<svg><font color=red><style>IMG</style></font></svg>IMG', 1],
    ['<svg><font><style>IMG</style></font></svg>', 0],
    // Each HTML element that ends SVG, and the end tags p and br, leave the elements after it HTML's.
    ['<svg><div><style>IMG</style></div></svg>IMG', 1],
    ['<svg><div><![CDATA[>IMG]]></div></svg>', 0],
    ['<svg></p><style>IMG</style></svg>IMG', 1],
    ['<math></br><title>IMG</title></math>', 1],
    // Integration points: annotation-xml of an HTML encoding; svg inside math and math inside svg are the
    // outer language's, so no integration point opens under them.
    ['<math><annotation-xml encoding="Text/HTML"><style>IMG</style></annotation-xml></math>IMG', 1],
    ['<math><annotation-xml><style>IMG</style></annotation-xml></math>', 0],
    ['<math><svg><foreignObject><style>IMG</style></foreignObject></svg></math>', 0],
    ['<svg><math><mi><style>IMG</style></mi></math></svg>', 0],
    ['<math><mi><mglyph><style>IMG</style></mglyph></mi></math>', 0],
    ['<math><annotation-xml><svg><foreignObject><style>IMG</style></foreignObject></svg></annotation-xml></math>IMG', 1],
    // An end tag of SVG inside the HTML of an integration point closes nothing.
    ['<svg><foreignObject><div></svg></div></foreignObject><style>IMG</style></svg>', 0],
    ['<svg><foreignObject></svg><style>IMG</style>IMG', 1],
    // Depth is counted exactly, however deep.
    [`${'<svg>'.repeat(300)}${'</svg>'.repeat(260)}<style>IMG</style>`, 0],
    [`${'<svg><g>'.repeat(300)}${'</svg>'.repeat(300)}<style>IMG</style>IMG`, 1],
    // A style of SVG or MathML is a sheet that browsers apply: its url()s are links, references read.
    ['<svg><style>b{background:url(CSS)}</style></svg>', 0],
    ['<math><style>b{background:url(&quot;CSS&quot;)}<![CDATA[i{background:url(CSS)}]]></style></math>', 0, true],
    ['<svg><style><!-- b{background:url(CSS)} --></style></svg>', 1, true],
  ];
  const data = 'data:image/png;base64,UE5H';
  const folder = tempFolder();
  const image = `file://${folder.write('a.png', Buffer.from('89504e470d0a1a0a', 'hex'))}`;
  // Each member: [the link as the page gives it, a function from the body to the page written, rows it takes]
  const members = Object.fromEntries(Object.entries(bodyUnpackers).map(([name, unpack]) =>
    [name, ['cid:img1@x', (body) => unpack(body, tempFolder().path('out'))]]));
  members['Email.ConvertInlineImages'] = [data, (body) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetHtmlBody(`<html><body>${body}</body></html>`));
    succeeds(email, email.ConvertInlineImages());
    return succeeds(email, email.GetHtmlBody());
  }];
  // The archive builders read the page the same way.
  for (const member of ['HtmlToMHT', 'HtmlToEML']) {
    members[`Mht.${member}`] = [image, (body) => {
      const mht = new quorvan.Mht();
      mht.UseCids = true;
      return pythonHtmlPart(succeeds(mht, mht[member](`<html><head><meta charset="utf-8"></head><body>${body}</body></html>`)));
    }];
  }
  for (const [member, [link, write]] of Object.entries(members)) {
    for (const [body, kept, unpackersOnly] of rows) {
      if (unpackersOnly && member.startsWith('Mht.Html')) continue;
      // An e-mail drops comments and scripts with what they hold, and leaves a sheet's images as links.
      if (member === 'Mht.HtmlToEML' && (body.startsWith('<!--') || body.includes('CSS') || body.startsWith('<script'))) continue;
      // ConvertInlineImages moves images of src attributes only.
      if (member === 'Email.ConvertInlineImages' && body.includes('CSS')) continue;
      const page = write(body.replaceAll('IMG', `<img src="${link}">`).replaceAll('CSS', link));
      assert.equal(page.split(link).length - 1, kept, `${member} ${body}\n${page}`);
    }
  }
});

test("an SVG or MathML style's references are read as text, an HTML style's not at all", () => {
  // Parts whose Content-IDs are the URLs as read: a legacy name needs no ';' in text, whatever follows.
  const parts = { 'a&x': 'ax', 'q&=1': 'q1', 'a&ampx': 'raw', 'u\u00a9=1': 'copy' };
  const extra = Object.entries(parts).map(([cid, name]) =>
    `--r\r\nContent-Type: image/png; name="${name}.png"\r\nContent-ID: <${cid}>\r\n\r\nPNG\r\n`).join('');
  // [the style, the part its url() names]
  const rows = [
    ['<svg><style>b{background:url(cid:a&ampx)}</style></svg>', 'ax'],
    ['<math><style>b{background:url("cid:q&AMP=1")}</style></math>', 'q1'],
    ['<svg><style>b{background:url(cid:u&copy=1)}</style></svg>', 'copy'],
    ['<style>b{background:url(cid:a&ampx)}</style>', 'raw'],
  ];
  for (const [member, unpack] of Object.entries(bodyUnpackers)) {
    for (const [body, name] of rows) {
      const page = unpack(body, tempFolder().path('out'), extra);
      const url = /url\("?([^")]*)"?\)/.exec(page)?.[1];
      assert.ok(url && url.endsWith(`${name}.png`) && !url.startsWith('cid:'), `${member} ${body}\n${page}`);
    }
  }
});

test('a folder name given to UnpackHtml is used whole: only enclosing quotes go', () => {
  // [parts folder given, the folder written]
  for (const [given, saved] of [['p"q', 'p"q'], ['"parts"', 'parts'], [' "a b" ', 'a b'], ['x"', 'x"']]) {
    const folder = tempFolder();
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(related('<img src="cid:img1@x">')));
    succeeds(email, email.UnpackHtml(folder.path('out'), 'page.html', given));
    assert.equal(fs.readFileSync(folder.path('out', saved, 'b.png'), 'utf8'), 'PNG', given);
    const [tags, urls] = pythonReads(fs.readFileSync(folder.path('out', 'page.html'), 'utf8'));
    assert.ok(tags.includes('img'), given);
    assert.deepEqual(linkedFile(folder.path('out', 'page.html'), urls[0]), [folder.path('out', saved, 'b.png'), ''], given);
  }
});

test('an unpack that cannot write a part fails with nothing written', () => {
  for (const prefix of ['../esc', 'x/../../y']) {
    for (const member of ['AspUnpack', 'AspUnpack2']) {
      const folder = tempFolder();
      fs.mkdirSync(folder.path('out'));
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeText(related('<img src="cid:img1@x">')));
      const result = email[member](prefix, folder.path('out'), '', false);
      assert.ok(member === 'AspUnpack' ? result === false : !result || result.length === 0, `${member} ${prefix}`);
      assert.equal(email.LastMethodSuccess, false);
      assert.deepEqual(fs.readdirSync(folder.path('out')), [], `${member} ${prefix}`);
      assert.deepEqual(fs.readdirSync(folder.path('')), ['out'], `${member} ${prefix}`);
    }
  }
});

test("a failed unpack leaves the caller's files as they were and takes back only what it wrote", () => {
  const part = (name) => `Content-Type: image/png; name="${name}.png"\r\nContent-ID: <${name}@x>\r\n\r\nNEW-${name}\r\n--r\r\n`;
  const raw = related('<img src="cid:a@x"><img src="cid:b@x"><img src="cid:c@x">').replace(/--r--\r\n$/, '') +
    part('a') + part('b') + part('c').replace(/--r\r\n$/, '--r--\r\n');
  // Each member: [the folder that its parts go to, its page's file, the names' prefix, the call]
  const members = {
    'Email.UnpackHtml': ['parts', 'page.html', '', (e, _, out) => e.UnpackHtml(out, 'page.html', 'parts')],
    'Mht.UnpackMHTString': ['parts', 'page.html', '', (_, m, out) => m.UnpackMHTString(raw, out, 'page.html', 'parts')],
    'Mht.UnpackMHT': ['parts', 'page.html', '', (_, m, out) => {
      fs.writeFileSync(`${out}.mht`, raw);
      return m.UnpackMHT(`${out}.mht`, out, 'page.html', 'parts');
    }],
    'Email.AspUnpack': ['', 'p_Email.html', 'p_', (e, _, out) => e.AspUnpack('p_', out, '', false)],
    'Email.AspUnpack2': ['', null, 'p_', (e, _, out) => e.AspUnpack2('p_', out, '', false) !== null && e.LastMethodSuccess],
  };
  // What stands in the way: a folder where part b goes, or where the page goes
  const blockers = {
    'folder at a part': (dir, pre) => fs.mkdirSync(path.join(dir, `${pre}b.png`)),
    'folder at the page': (dir, pre, out, page) => page && fs.mkdirSync(path.join(out, page)),
  };
  for (const [member, [parts, page, pre, unpack]] of Object.entries(members)) {
    for (const [blocker, block] of Object.entries(blockers)) {
      if (blocker === 'folder at the page' && !page) continue;
      const folder = tempFolder();
      const out = folder.path('out');
      const dir = path.join(out, parts);
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, `${pre}a.png`), 'MINE');
      block(dir, pre, out, page);
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeText(raw));
      const mht = new quorvan.Mht();
      const what = `${member}, ${blocker}`;
      const before = fs.readdirSync(out, { recursive: true }).sort();
      assert.equal(unpack(email, mht, out), false, what);
      assert.match((member.startsWith('Mht') ? mht : email).LastErrorText, /nothing was written/, what);
      assert.equal(fs.readFileSync(path.join(dir, `${pre}a.png`), 'utf8'), 'MINE', what);
      assert.deepEqual(fs.readdirSync(out, { recursive: true }).sort(), before, what);
    }
  }
});

// A name that no file can be written to: a socket stands there.
function unwritable(file) {
  execFileSync('python3', ['-c', 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', file]);
}

// Every name under a folder, with what stands there: a file's text, a link's target, a folder, a socket.
const tree = (dir) => folderTree(dir, (full, stat) => (stat.isSocket() ? 'socket' : fs.readFileSync(full, 'latin1')));

// A page whose parts are named by their locations, each part's bytes its own.
const located = (names) => 'MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary="r"\r\n\r\n--r\r\n' +
  'Content-Type: text/html; charset=utf-8\r\n\r\n<html><head><meta charset="utf-8"></head><body>' +
  names.map((name) => `<img src="img/${name}.png">`).join('') + '</body></html>\r\n' +
  names.map((name) => `--r\r\nContent-Type: image/png; name="${name}.png"\r\nContent-Location: img/${name}.png\r\n\r\nPART-${name}\r\n`).join('') +
  '--r--\r\n';

// Each unpacker as [the call, the folder its parts go to, how the page name or prefix comes in]: it is given
// the unpack folder and a name (the page's, or the prefix for the e-mail's own page names).
const unpackers = {
  'Email.UnpackHtml': (raw, out, name, parts = 'parts') => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(raw));
    return [email, email.UnpackHtml(out, name, parts), name];
  },
  'Mht.UnpackMHTString': (raw, out, name, parts = 'parts') => {
    const mht = new quorvan.Mht();
    return [mht, mht.UnpackMHTString(raw, out, name, parts), name];
  },
  'Mht.UnpackMHT': (raw, out, name, parts = 'parts') => {
    fs.writeFileSync(`${out}.mht`, raw);
    const mht = new quorvan.Mht();
    return [mht, mht.UnpackMHT(`${out}.mht`, out, name, parts), name];
  },
  'Mht.UnpackMHT direct': (raw, out, name) => {
    fs.writeFileSync(`${out}.mht`, raw);
    const mht = new quorvan.Mht();
    mht.UnpackDirect = true;
    return [mht, mht.UnpackMHT(`${out}.mht`, out, name, 'parts'), name];
  },
  'Email.AspUnpack': (raw, out, prefix) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(raw));
    return [email, email.AspUnpack(prefix, out, '', false), `${prefix}Email.html`];
  },
  'Email.AspUnpack2': (raw, out, prefix) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(raw));
    const html = email.AspUnpack2(prefix, out, '', false);
    assert.ok(Buffer.isBuffer(html));
    return [email, email.LastMethodSuccess && html.toString(), null];
  },
};

test('a failed unpack takes back every file and folder it made, deepest first, and leaves the caller\'s, links included', () => {
  const raw = located(['a', 'b', 'c']);
  // Each row: [what stands in the way, the unpackers it applies to, the name given, the parts folder, the
  // caller's entries set up in the unpack folder before the call]
  const page = ['Email.UnpackHtml', 'Mht.UnpackMHTString', 'Mht.UnpackMHT'];
  const rows = [
    // The page cannot be written: the parts and the new folders that hold them go.
    ['page', [...page, 'Mht.UnpackMHT direct'], 'page.html', 'parts/new/deep', (out) => unwritable(path.join(out, 'page.html'))],
    ['page in its folder', page, 'pg/page.html', 'pg/parts', (out) => {
      fs.mkdirSync(path.join(out, 'pg'));
      unwritable(path.join(out, 'pg', 'page.html'));
    }],
    ['page under a prefix', ['Email.AspUnpack'], 'd/p_', '.', (out) => {
      fs.mkdirSync(path.join(out, 'd'));
      unwritable(path.join(out, 'd', 'p_Email.html'));
    }],
    // A part cannot be written: the caller's links, wherever they lead, and the caller's file, stay, and
    // nothing is written where a link leads. (Straight to their locations, the other parts are written and
    // stay, as documented.)
    ['part', page, 'page.html', 'parts', (out, dir) => {
      fs.mkdirSync(dir, { recursive: true });
      fs.symlinkSync(path.join(out, 'nowhere', 'a.png'), path.join(dir, 'a.png'));
      unwritable(path.join(dir, 'c.png'));
      fs.writeFileSync(path.join(out, 'mine.txt'), 'MINE');
    }],
    ['part, links to files and a loop', page, 'page.html', 'parts', (out, dir) => {
      fs.mkdirSync(dir, { recursive: true });
      fs.symlinkSync(path.join(out, '..', 'outside.png'), path.join(dir, 'a.png'));
      fs.symlinkSync(path.join(out, 'mine.txt'), path.join(dir, 'b.png'));
      fs.writeFileSync(path.join(out, 'mine.txt'), 'MINE');
      fs.symlinkSync('c.png', path.join(dir, 'c.png'));
      unwritable(path.join(out, 'page.html'));
    }],
    ['part under a prefix', ['Email.AspUnpack', 'Email.AspUnpack2'], 'p_', '.', (out) => {
      fs.symlinkSync(path.join(out, 'nowhere', 'a.png'), path.join(out, 'p_a.png'));
      fs.symlinkSync('p_b.png', path.join(out, 'p_b.png'));
      unwritable(path.join(out, 'p_c.png'));
    }],
    // The caller's files that the call had written over get their content back, a second link to one too.
    ['part after the caller\'s files', page, 'page.html', 'parts', (out, dir) => {
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, 'a.png'), 'MINE-a');
      fs.writeFileSync(path.join(dir, 'b.png'), 'MINE-b');
      fs.linkSync(path.join(dir, 'b.png'), path.join(out, 'also-b.png'));
      unwritable(path.join(dir, 'c.png'));
    }],
    ['page after the caller\'s files', [...page, 'Mht.UnpackMHT direct'], 'page.html', 'parts', (out, dir) => {
      fs.mkdirSync(path.join(out, 'img'), { recursive: true });
      fs.mkdirSync(dir, { recursive: true });
      for (const name of ['a', 'b']) {
        fs.writeFileSync(path.join(dir, `${name}.png`), `MINE-${name}`);
        fs.writeFileSync(path.join(out, 'img', `${name}.png`), `MINE-${name}`);
      }
      unwritable(path.join(out, 'page.html'));
    }],
    ['page under a prefix after the caller\'s files', ['Email.AspUnpack'], 'p_', '.', (out) => {
      fs.writeFileSync(path.join(out, 'p_a.png'), 'MINE-a');
      unwritable(path.join(out, 'p_Email.html'));
    }],
    ['part under a prefix after the caller\'s files', ['Email.AspUnpack', 'Email.AspUnpack2'], 'p_', '.', (out) => {
      fs.writeFileSync(path.join(out, 'p_a.png'), 'MINE-a');
      unwritable(path.join(out, 'p_c.png'));
    }],
  ];
  const failed = [];
  for (const [blocker, members, name, parts, setUp] of rows) {
    for (const member of members) {
      const what = `${member}: ${blocker}`;
      const folder = tempFolder();
      const out = folder.path('out');
      fs.mkdirSync(out);
      fs.writeFileSync(folder.path('outside.png'), 'OUTSIDE');
      setUp(out, path.join(out, parts));
      // All that the temporary folder holds, the file outside the unpack folder included, but the archive.
      const everything = () => {
        const all = tree(folder.path(''));
        delete all['out.mht'];
        return all;
      };
      const before = everything();
      const [object, result] = unpackers[member](raw, out, name, parts);
      if (result !== false) failed.push(`${what}: ${result}`);
      else if (!/Failed to write (part|HTML output) file/.test(object.LastErrorText)) failed.push(`${what}: no failed write`);
      else if (JSON.stringify(everything()) !== JSON.stringify(before)) failed.push(`${what}: ${JSON.stringify(everything())}`);
    }
  }
  assert.deepEqual(failed, []);
});

test('a write that fails over the caller\'s own file gives it back with no second name beside it', () => {
  // The last write of each call is over a caller's file and fails at the size limit its process is given: the
  // name was never taken, so the file is there under both names when it is put back.
  const child = `
    process.on('SIGXFSZ', () => {});
    const fs = require('node:fs');
    const classes = require(process.argv[1]);
    const [member, out] = process.argv.slice(2);
    const email = new classes.Email();
    if (member === 'Email.AspUnpack') {
      email.Body = 'x'.repeat(300 << 10);
      console.log(email.AspUnpack('p_', out, '/u/', false));
    } else if (member === 'Email.UnpackHtml') {
      email.SetFromMimeText(fs.readFileSync(out + '.mht', 'latin1'));
      console.log(email.UnpackHtml(out, 'page.html', 'parts'));
    } else {
      const mht = new classes.Mht();
      console.log(member === 'Mht.UnpackMHT' ? mht.UnpackMHT(out + '.mht', out, 'page.html', 'parts')
        : mht.UnpackMHTString(fs.readFileSync(out + '.mht', 'latin1'), out, 'page.html', 'parts'));
    }`;
  const part = (name, bytes) => `--B\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n` +
    `Content-Location: http://h.test/${name}\r\n\r\n${bytes.toString('base64')}\r\n`;
  const raw = 'MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary="B"; type="text/html"\r\n\r\n' +
    '--B\r\nContent-Type: text/html\r\nContent-Location: http://h.test/page.html\r\n\r\n' +
    '<img src="a.png"><img src="z.png">\r\n' + part('a.png', Buffer.from('NEW-A')) +
    part('z.png', Buffer.alloc(400 << 10, 7)) + '--B--\r\n';
  const failed = [];
  for (const member of ['Email.UnpackHtml', 'Mht.UnpackMHT', 'Mht.UnpackMHTString', 'Email.AspUnpack']) {
    const folder = tempFolder();
    const out = folder.path('out');
    fs.mkdirSync(path.join(out, 'parts'), { recursive: true });
    fs.writeFileSync(`${out}.mht`, raw);
    fs.writeFileSync(path.join(out, 'parts', 'a.png'), 'MINE-a');
    fs.writeFileSync(path.join(out, 'parts', 'z.png'), 'MINE-z');
    fs.writeFileSync(path.join(out, 'p_Email.html'), 'MINE-page');
    const before = JSON.stringify(tree(out));
    const run = spawnSync('sh', ['-c', 'ulimit -f 100; exec "$0" -e "$1" "$2" "$3" "$4"', process.execPath, child,
      root, member, out], { encoding: 'utf8', env: moduleEnv() });
    if (run.stdout.trim() !== 'false') failed.push(`${member}: ${run.stdout}${run.stderr}`);
    else if (JSON.stringify(tree(out)) !== before) failed.push(`${member}: ${JSON.stringify(tree(out))}`);
  }
  assert.deepEqual(failed, []);
});

test('an unpack that succeeds over the caller\'s files leaves the parts in them and nothing beside them', () => {
  const raw = located(['a', 'b']);
  const failed = [];
  for (const [member, unpack] of Object.entries(unpackers)) {
    const asp = member.includes('Asp');
    const folder = tempFolder();
    const out = folder.path('out');
    const dir = path.join(out, member.endsWith('direct') ? 'img' : asp ? '' : 'parts');
    fs.mkdirSync(dir, { recursive: true });
    const names = ['a', 'b'].map((name) => path.join(dir, `${asp ? 'p_' : ''}${name}.png`));
    for (const name of names) fs.writeFileSync(name, 'MINE');
    const [object, result] = unpack(raw, out, asp ? 'p_' : 'page.html');
    if (result === false) failed.push(`${member}: ${object.LastErrorText.slice(-300)}`);
    else if (names.some((name, i) => fs.readFileSync(name, 'latin1') !== `PART-${'ab'[i]}`)) failed.push(`${member}: not written`);
    const hidden = fs.readdirSync(out, { recursive: true }).filter((name) => /(^|\/)\.quorvan/.test(name));
    if (hidden.length) failed.push(`${member}: left ${hidden}`);
  }
  assert.deepEqual(failed, []);
});

test('straight to their locations, a failed unpack keeps the parts it wrote but puts back the caller\'s links', () => {
  const raw = located(['a', 'b', 'c', 'd']);
  const direct = unpackers['Mht.UnpackMHT direct'];
  // The caller's links at the page's and two parts' names, wherever they lead; c.png cannot be written.
  const links = {
    'page.html': (folder) => folder.path('outside.html'),
    'img/a.png': (folder) => folder.path('nowhere', 'a.png'),
    'img/b.png': () => 'b.png',
  };
  const folder = tempFolder();
  const out = folder.path('out');
  fs.mkdirSync(path.join(out, 'img'), { recursive: true });
  fs.writeFileSync(folder.path('outside.html'), 'OUTSIDE');
  for (const [name, target] of Object.entries(links)) fs.symlinkSync(target(folder), path.join(out, name));
  unwritable(path.join(out, 'img', 'c.png'));
  const before = tree(folder.path(''));
  const [mht, result] = direct(raw, out, 'page.html');
  assert.equal(result, false);
  assert.match(mht.LastErrorText, /Failed to write part file/);
  const after = tree(folder.path(''));
  delete after['out.mht'];
  assert.deepEqual(after, { ...before, 'out/img/d.png': 'PART-d' });

  // With nothing in the way the same unpack replaces each link by its file, writing nothing where it leads.
  fs.rmSync(path.join(out, 'img', 'c.png'));
  assert.equal(direct(raw, out, 'page.html')[1], true);
  assert.equal(fs.readFileSync(path.join(out, 'img', 'a.png'), 'latin1'), 'PART-a');
  assert.equal(fs.lstatSync(path.join(out, 'page.html')).isFile(), true);
  assert.equal(fs.readFileSync(folder.path('outside.html'), 'latin1'), 'OUTSIDE');
});

test('a page name or prefix with folders is written where it says, its links read from there; one that leads out is refused', () => {
  const raw = located(['a', 'b']);
  const names = {
    // A bidirectional control in a folder is saved as '_', and the links name the folder so.
    page: ['page.html', 'pg/page.html', 'pg/sub/page.html', 'pg\\page.html', './pg//page.html', 'd\u202e/page.html'],
    prefix: ['p_', 'd/p_', 'd\\e\\p_', 'd\u202e/p_'],
  };
  const saved = (name) => name.replaceAll('\u202e', '_');
  const leaving = {
    page: ['../page.html', 'pg/../../page.html', '..\\page.html', '/page.html', '\\page.html', 'C:\\page.html', 'C:/page.html', 'c:page.html', '\\\\server\\share\\page.html'],
    prefix: ['../p_', 'd/../../p_', '..\\p_', '/abs/p_', '\\p_', 'C:\\p_', 'c:p_'],
  };
  const kind = (member) => member.includes('Asp') ? 'prefix' : 'page';
  // A plain-text message gets AspUnpack's page of its own.
  const plain = 'MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nplain & text\r\n';
  const members = { ...unpackers, 'Email.AspUnpack plain text': (_, out, prefix) => unpackers['Email.AspUnpack'](plain, out, prefix) };
  for (const [member, unpack] of Object.entries(members)) {
    const given = kind(member);
    for (const parts of member.includes('Asp') || member.endsWith('direct') ? ['.'] : ['parts', 'pg/parts', 'pg\u202e/parts']) {
      for (const name of names[given]) {
        const what = `${member} ${name} ${parts}`;
        const folder = tempFolder();
        const out = folder.path('out');
        const [object, result, pageName] = unpack(raw, out, name, parts);
        succeeds(object, result);
        const written = tree(out);
        // No folder is made under the name as given.
        assert.ok(Object.keys(written).every((file) => !file.includes('\u202e')), `${what}\n${JSON.stringify(written)}`);
        const pageFile = pageName && path.join(out, ...saved(pageName).split(/[\\/]+/).filter((e) => e && e !== '.'));
        if (pageFile) assert.equal(written[path.relative(out, pageFile)]?.includes('<html>'), true, `${what}\n${JSON.stringify(written)}`);
        if (member.endsWith('plain text')) {
          assert.ok(written[path.relative(out, pageFile)].includes('plain &amp; text'), what);
          continue;
        }
        // A browser reads the page's img elements, and each src names its part's file from the page's folder.
        const html = pageFile ? fs.readFileSync(pageFile, 'utf8') : result;
        const sources = python(`
import html5lib
print(json.dumps([e.get('src') for e in html5lib.parse(data, namespaceHTMLElements=False).iter('img')]))`, html);
        assert.equal(sources.length, 2, `${what}\n${html}`);
        const from = pageFile ?? path.join(out, 'Email.html');
        for (const [i, source] of sources.entries()) {
          const [file, rest] = linkedFile(from, source);
          assert.equal(rest, '', what);
          assert.equal(fs.readFileSync(file, 'utf8'), `PART-${'ab'[i]}`, `${what}: ${source} names ${file}`);
          assert.ok(file.startsWith(out + path.sep), `${what}: ${file}`);
        }
      }
      for (const name of leaving[given]) {
        const what = `${member} ${name} ${parts}`;
        const folder = tempFolder();
        const out = folder.path('out');
        fs.mkdirSync(out);
        const [object, result] = unpack(raw, out, name, parts);
        assert.equal(result, false, what);
        assert.equal(object.LastMethodSuccess, false, what);
        assert.match(object.LastErrorText, /would lead out of the target directory/, what);
        // Nothing is made beside the archive that UnpackMHT reads.
        const after = tree(folder.path(''));
        delete after['out.mht'];
        assert.deepEqual(after, { out: '/' }, what);
      }
    }
  }
});

test('a style sheet that the builders copy into the page cannot end its style element, from a file or Python\'s http.server', async () => {
  const folder = tempFolder();
  const hostile = 'p{color:red} </style><b onclick=alert(1)>x</b><style> /* </STYLE ><i>y</i> */ q{content:"</style>"}';
  const sheet = folder.write('s.css', hostile);
  folder.write('i.css', hostile);
  folder.write('site/s.css', hostile);
  folder.write('site/page.html', `<html><head><meta charset="utf-8"><link rel="stylesheet" href="s.css"></head><body><p>x</p></body></html>`);
  const server = await startPeer('/usr/bin/python3', (port) => ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', folder.path('site')]);
  const pages = {
    linked: `<html><head><meta charset="utf-8"><link rel="stylesheet" href="file://${sheet}" media='screen" onload="alert(1)' title='a"b'></head><body><p>x</p></body></html>`,
    imported: `<html><head><meta charset="utf-8"><style>@import url("file://${folder.path('i.css')}"); p{margin:0}</style></head><body><p>x</p></body></html>`,
  };
  const rows = [];
  for (const member of ['HtmlToMHT', 'HtmlToEML']) {
    for (const [shape, html] of Object.entries(pages)) rows.push([`${member} ${shape}`, shape, (mht) => mht[member](html)]);
  }
  for (const member of ['GetMHT', 'GetEML'])
    rows.push([`${member} http.server`, 'served', (mht) => mht[member](`http://127.0.0.1:${server.port}/page.html`)]);
  try {
    for (const [label, shape, write] of rows) {
      const mht = new quorvan.Mht();
      const page = pythonHtmlPart(succeeds(mht, write(mht)));
      const [tags] = pythonReads(page);
      assert.deepEqual(tags.filter((tag) => tag !== 'meta' && tag !== 'link'), ['html', 'head', 'style', 'body', 'p'], `${label}\n${page}`);
      // The link's attributes stay attribute text on the style element that replaces it.
      const styleAttributes = python(`
import html.parser
class Page(html.parser.HTMLParser):
    def handle_starttag(self, tag, attrs):
        if tag == 'style': print(json.dumps(dict(attrs)))
Page().feed(data)`, page);
      if (shape === 'linked') assert.deepEqual(styleAttributes, { type: 'text/css', media: 'screen" onload="alert(1)', title: 'a"b' }, label);
      // The sheet is still there, as CSS reads it.
      assert.ok(page.includes('p{color:red}') && page.includes('q{content:"</\\73 tyle>"}'), `${label}\n${page}`);
    }
  } finally {
    await server.stop();
  }
});

test('a style sheet copied into a style inside SVG adds no markup there, and an SVG link copies none, as html5lib builds the page', async () => {
  const folder = tempFolder();
  const hostile = 'b{content:"<img src=x.png id=INJ>"} --> <i id=INJ>y</i> q{content:"</svg><p id=INJ>"}';
  for (const name of ['s.css', 'site/s.css']) folder.write(name, hostile);
  const inSvg = (inner) => `<html><head><meta charset="utf-8"></head><body><svg>${inner}</svg><p>x</p></body></html>`;
  folder.write('site/linked.html', inSvg('<link rel="stylesheet" href="s.css">'));
  folder.write('site/imported.html', inSvg('<style>@import url(s.css);</style>'));
  const server = await startPeer('/usr/bin/python3', (port) => ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', folder.path('site')]);
  const site = `http://127.0.0.1:${server.port}`;
  const rows = [
    ['HtmlToMHT imported', (mht) => mht.HtmlToMHT(inSvg(`<style>@import url("file://${folder.path('s.css')}");</style>`))],
    ['HtmlToEML linked', (mht) => mht.HtmlToEML(inSvg(`<link rel="stylesheet" href="file://${folder.path('s.css')}">`))],
    ['GetMHT linked', (mht) => mht.GetMHT(`${site}/linked.html`)],
    ['GetEML imported', (mht) => mht.GetEML(`${site}/imported.html`)],
    // The ordinary page: a sheet linked from the head.
    ['GetMHT head', (mht) => mht.GetMHT(`${site}/linked.html`.replace('linked', 'head'))],
  ];
  folder.write('site/head.html', '<html><head><link rel="stylesheet" href="s.css"></head><body><svg></svg><p>x</p></body></html>');
  try {
    for (const [label, write] of rows) {
      const mht = new quorvan.Mht();
      const page = pythonHtmlPart(succeeds(mht, write(mht)));
      const [elements, sheets] = python(`
import html5lib
doc = html5lib.parse(data, namespaceHTMLElements=False)
print(json.dumps([[e.tag.split('}')[-1] for e in doc.iter() if e.get('id') == 'INJ' or e.tag.endswith('img')],
                  [''.join(e.itertext()) for e in doc.iter() if e.tag.split('}')[-1] == 'style']]))`, page);
      assert.deepEqual(elements, [], `${label}\n${page}`);
      // An SVG element named link is none of HTML's: no sheet is written for it.
      if (label.endsWith('linked')) {
        assert.equal(sheets.length, 0, `${label}\n${page}`);
        continue;
      }
      // The sheet is whole in the one style element: in SVG its text is the sheet as it came.
      assert.equal(sheets.length, 1, `${label}\n${page}`);
      if (label.endsWith('head')) {
        assert.ok(sheets[0].includes('b{content:"<\\69 mg src=x.png id=INJ>"} -->') && sheets[0].includes('q{content:"</\\73 vg><\\70  id=INJ>"}'), `${label}\n${sheets[0]}`);
      } else {
        assert.equal(sheets[0].trim(), hostile, label);
      }
    }
  } finally {
    await server.stop();
  }
});

test('every unpacker relinks the url()s of a style where CSS reads them, beside bad strings and escaped line breaks', () => {
  // A line break ends a bad string (LF, CR LF, FF), and an escaped one continues a string: the url() after
  // the one is read and the url() inside the other is not. The last two are ordinary sheets.
  const sheets = [
    'a{content:"x\nb{background:url(cid:img1@x)}',
    'a{content:"x\r\nb{background:url(cid:img1@x)}',
    'a{content:"x\fb{background:url(cid:img1@x)}',
    'a{content:"x\\\r\nurl(cid:img1@x)"}b{background:url(cid:img1@x)}',
    'a{content:"x\\\furl(cid:img1@x)"}b{background:url(cid:img1@x)}',
    'a{background:url(cid:img1@x) no-repeat} b{background-image:url("cid:img1@x")}',
    'a{background:url( \'cid:img1@x\' /* c */ )} b{content:"url(cid:img1@x)"}',
  ];
  const given = cssReads(sheets);
  const rows = [];
  for (const [member, unpack] of Object.entries(bodyUnpackers)) {
    sheets.forEach((sheet, i) => {
      const page = unpack(`<style>${sheet}</style>`, tempFolder().path('out'));
      const written = page.match(/<style>([\s\S]*?)<\/style>/);
      rows.push([member, i, written ? written[1] : '']);
    });
  }
  const written = cssReads(rows.map((row) => row[2]));
  const wrong = [];
  rows.forEach(([member, i], row) => {
    // AspUnpack links to the file in the folder it wrote to, as a file URL.
    const link = member.startsWith('Email.Asp') ? 'file://FOLDER/p_b.png' : 'parts/b.png';
    const got = { ...written[row], urls: written[row].urls.map((u) => u.replace(/^file:\/\/.*\/out\//, 'file://FOLDER/')) };
    const want = { urls: given[i].urls.map(() => link), strings: given[i].strings };
    if (JSON.stringify(got) !== JSON.stringify(want))
      wrong.push(`${member}: ${JSON.stringify(sheets[i])}\n  got ${JSON.stringify(got)}\n  want ${JSON.stringify(want)}`);
  });
  assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length} rows`);
});

test("a part's Content-ID is read to its '>', a ';' inside it too, and every unpacker links the page to it", () => {
  // [the part's Content-ID field, the link of the page]
  const rows = [
    ['<c@h>', 'cid:c@h'],
    ['<c@h>; a note', 'cid:c@h'],
    ['<x;y@h>', 'cid:x;y@h'],
    ['<x;y@h>', 'cid:x%3By@h'],
    ['<"x;y"@h>', 'cid:%22x;y%22@h'],
    // A comment after the msg-id is no part of it, nor one before it.
    ['<c@h> (a comment)', 'cid:c@h'],
    ['<c@h>(a;b)', 'cid:c@h'],
    ['(a (nested) comment) <c@h>', 'cid:c@h'],
    // A '>' in a quoted local part or a domain literal does not end it.
    ['<"x>y"@h>', 'cid:%22x%3Ey%22@h'],
    ['<c@[1.2>3]>', 'cid:c@[1.2>3]'],
  ];
  const wrong = [];
  for (const [id, link] of rows) {
    const extra = `--r\r\nContent-Type: image/png; name="c.png"\r\nContent-ID: ${id}\r\nContent-Transfer-Encoding: base64\r\n\r\nUE5H\r\n`;
    // Python's email reads the same ID.
    const [read] = python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([str(p['content-id']) for p in m.walk() if p.get_param('name') == 'c.png']))`, related('', extra));
    assert.equal(read, id);
    for (const [member, unpack] of Object.entries(bodyUnpackers)) {
      const page = unpack(`<img src="${link}"><p style="background:url(${link})">x</p>`, tempFolder().path('out'), extra);
      const links = [...page.matchAll(/src="([^"]*)"|url\(([^)]*)\)/g)].map((m) => (m[1] ?? m[2]).replace(/^.*\//, ''));
      const want = member.startsWith('Email.Asp') ? 'p_c.png' : 'c.png';
      if (JSON.stringify(links) !== JSON.stringify([want, want])) wrong.push(`${member} ${id} ${link}: ${JSON.stringify(links)}`);
    }
  }
  assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length * Object.keys(bodyUnpackers).length} rows`);
});

test("Email's Content-ID getters give the msg-id without its brackets, as Python's email reads it", () => {
  // [the part's Content-ID field, the ID]
  const rows = [
    ['<c@h>', 'c@h'],
    ['<c@h>; x=1', 'c@h'],
    ['<c@h> (a comment)', 'c@h'],
    ['<"x>y"@h>', '"x>y"@h'],
    ['(c) <c@h>', 'c@h'],
    ['<c@[1.2>3]>', 'c@[1.2>3]'],
    ['c@h', 'c@h'],
  ];
  const wrong = [];
  for (const [id, want] of rows) {
    const text = related('<img src="cid:c@h">').replace('Content-ID: <img1@x>', `Content-ID: ${id}`);
    const [msgId] = python(`
import email, email.policy
from email._header_value_parser import parse_message_id
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
p = [p for p in m.walk() if p.get_param('name') == 'b.png'][0]
v = p.get('content-id', '').strip()
msg = ''.join(str(t) for t in parse_message_id(v)[0] if t.token_type != 'cfws').strip() if v[:1] in '<(' else v
print(json.dumps([msg[1:-1] if msg.startswith('<') else v]))`, text);
    assert.equal(msgId, want, `Python's email reads ${id}`);
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(text));
    const got = email.GetRelatedContentID(0);
    if (got !== want) wrong.push(`${id}: ${JSON.stringify(got)}`);
  }
  assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length} rows`);
});

// Every link of a written page and of the sheets it names, paired with the same link of the archived page as a
// browser reads both (html5lib, tinycss2, urljoin): a link whose original URL is a part's location must open a
// file that holds that part, and every other must still name the URL that the original named. Gives the
// links that do neither.
const linksNotHeld = (written, archived) => python(`
import html5lib, re, tinycss2, urllib.parse, urllib.request
def css_links(css, declarations=False):
    out = []
    def walk(tokens):
        for t in tokens:
            if t.type == 'url': out.append(t.value)
            elif t.type == 'function':
                args = [a for a in t.arguments if a.type not in ('whitespace', 'comment')]
                if t.lower_name == 'url' and len(args) == 1 and args[0].type == 'string': out.append(args[0].value)
                else: walk(t.arguments)
            elif t.type in ('() block', '[] block', '{} block'): walk(t.content)
    if declarations:
        walk(tinycss2.parse_component_value_list(css))
        return out
    for rule in tinycss2.parse_stylesheet(css):
        if rule.type == 'at-rule' and rule.lower_at_keyword == 'import':
            first = [t for t in rule.prelude if t.type not in ('whitespace', 'comment')][:1]
            if first and first[0].type == 'string': out.append(first[0].value)
        walk(getattr(rule, 'prelude', None) or [])
        walk(getattr(rule, 'content', None) or [])
    return out
def html_links(text):
    tree = html5lib.parse(text, namespaceHTMLElements=False)
    base, links = None, []
    for e in tree.iter():
        if e.tag == 'base' and base is None and e.get('href') is not None: base = e.get('href')
        for name in ('href', 'src', 'background', 'poster', 'action', 'data', '{http://www.w3.org/1999/xlink}href'):
            if e.get(name) is not None and e.tag != 'base': links.append(e.get(name).strip())
        if e.get('srcset'): links += [c.split()[0] for c in e.get('srcset').split(',') if c.strip()]
        if e.get('style'): links += css_links(e.get('style'), True)
        if e.tag in ('style', '{http://www.w3.org/2000/svg}style'): links += css_links(e.text or '')
    return base, links
def links_of(text, url, sheet):
    if sheet: return url, css_links(text)
    base, links = html_links(text)
    if base is not None and not base.lower().startswith(('javascript:', 'data:')): url = urllib.parse.urljoin(url, base)
    return url, links
def join(base, link):
    split = min([i for i in (link.find('?'), link.find('#')) if i >= 0] + [len(link)])
    return urllib.parse.urljoin(base, link[:split].replace('\\\\', '/') + link[split:])
# A part's location in the spelling that urljoin gives ("file:/x" is "file:///x").
parts = {urllib.parse.urlunsplit(urllib.parse.urlsplit(at)): part for at, part in data['parts'].items()}
failed = []
def check(path, location, text, sheet, seen):
    itself = 'file://' + urllib.request.pathname2url(path)
    written_base, written = links_of(open(path, encoding='utf-8').read(), itself, sheet)
    base, links = links_of(text, location, sheet)
    if len(written) != len(links): return failed.append(f'{location}: {len(written)} links for {len(links)}')
    for link, now in zip(links, written):
        meant, got = join(base, link), join(written_base, now)
        part, fragment = urllib.parse.urldefrag(meant)
        if part == location:
            if got != itself + (fragment and '#' + fragment): failed.append(f'{location}: {link!r} -> {now!r}, not the page')
            continue
        if part not in parts:
            if got != meant: failed.append(f'{location}: {link!r} -> {now!r}, not {meant}')
            continue
        if not got.startswith('file://'): failed.append(f'{location}: {link!r} -> {now!r}, no file'); continue
        file = urllib.request.url2pathname(urllib.parse.urlsplit(got).path)
        try: held = open(file, encoding='utf-8').read()
        except OSError: failed.append(f'{location}: {link!r} -> {now!r}, no such file'); continue
        kind, body = parts[part]
        # A page or a sheet is written with its own links rewritten: its comments tell it.
        rewritten = kind in ('text/css', 'text/html')
        if not (all(mark in held for mark in re.findall(r'/\\*.*?\\*/|<!--.*?-->', body)) if rewritten else held == body):
            failed.append(f'{location}: {link!r} -> {now!r}, another part'); continue
        if rewritten and file not in seen:
            seen.add(file)
            check(file, part, body, kind == 'text/css', seen)
check(data['page'], data['location'], data['html'], False, set())
print(json.dumps(failed))`, { ...written, ...archived });

test('every link of an unpacked page names a written part or the URL that the archived page named', () => {
  const archive = (html, parts, location) => ['MIME-Version: 1.0', 'Content-Type: multipart/related; boundary="b"; type="text/html"', '',
    '--b', 'Content-Type: text/html; charset=utf-8', `Content-Location: ${location}`, '', html,
    ...Object.entries(parts).flatMap(([at, [type, body]]) => ['--b', `Content-Type: ${type}`, `Content-Location: ${at}`, '', body]),
    '--b--', ''].join('\r\n');
  const unclaimed = '<link rel=icon href="fav.ico"><a href="other.html">n</a><a href="/abs.html">a</a><a href="#t">t</a>' +
    '<img srcset="b.png 1x, //cdn.test/c.png 2x"><p style="background:url(u.png)">x</p><style>p{background:url(s.png)}</style>';
  const image = { 'http://ex.test/dir/a.png': ['image/png', 'A'] };
  const shapes = {
    // The links that name no part keep naming what they named under the base that the page no longer has.
    'base folder': [`<base href="http://ex.test/dir/">${unclaimed}<img src="a.png">`, image],
    'base file': [`<base href="http://ex.test/other/x.html">${unclaimed}<img src="../dir/a.png">`, image],
    'relative base': [`<base href="sub/">${unclaimed}<img src="../a.png">`, image],
    // Without a base, what a link named from the page's location; a link to the page itself names its file.
    'no base': [`${unclaimed}<img src="a.png"><a href="page.html#t">p</a><a href="">q</a>`, image],
    // A base that names no place for links: the page's own URL stands.
    'javascript base': ['<base href="javascript:void(0)"><img src="a.png">', image],
    'data base': ['<base href="data:text/html,x"><img src="a.png">', image],
    // A query alone names the page's own file.
    'query, no base': ['<img src="?q=1"><iframe src="f.html"></iframe>', {
      'http://ex.test/dir/page.html?q=1': ['image/png', 'Q'],
      'http://ex.test/dir/f.html': ['text/html', '<!--f--><img src="?q=2">'],
      'http://ex.test/dir/f.html?q=2': ['image/png', 'Q2'],
    }],
    // An import's string names a sheet as url() does, in a style element and in a sheet.
    'import string': ['<style>@import "e.css"; @import url(f.css);</style>', {
      'http://ex.test/dir/e.css': ['text/css', '@import "i.css"; /*e*/'],
      'http://ex.test/dir/f.css': ['text/css', "@import 'i.css'; p{background:url(\"a.png\")} q{background:url(none.png)} /*f*/"],
      'http://ex.test/other/i.css': ['text/css', '/*other*/'],
      'http://ex.test/dir/i.css': ['text/css', '/*dir*/'],
      ...image,
    }],
    // A sheet's url() of a query alone names the sheet's own file; one of a fragment alone stays local.
    'sheet query and fragment': ['<link rel=stylesheet href="e.css">', {
      'http://ex.test/dir/e.css': ['text/css', '.c{fill:url(#s)} .d{background:url(?v=1)} .e{background:url(n.png)} /*e*/'],
    }],
    // An SVG style element is a sheet as an HTML one is: its imports name sheets.
    'svg style import': ['<svg><style>@import "e.css"; rect{fill:url(a.png)}</style></svg>', {
      'http://ex.test/dir/e.css': ['text/css', '/*e*/'], ...image,
    }],
    // A video's poster, a form's action, an object's data and SVG's xlink:href are links too.
    'element links': ['<video poster="v.png"></video><form action="f.cgi"></form><object data="o.svg"></object>' +
      '<svg><image xlink:href="a.png"/><image xlink:href="b.png"/></svg>', image],
    // A browser drops a link's tabs and line ends before it reads the URL.
    'tab and line end': ['<img src="a&#9;.png"><a href="x&#10;y.html">x</a><a href="page&#13;.html#t">t</a>', image],
    // A page at a file: or ftp: URL reads its links as one at an http: URL does.
    'file location': [`${unclaimed}<img src="a.png"><a href="page.html#t">p</a><a href="?q">q</a>`,
      { 'file:///C:/site/a.png': ['image/png', 'A'] }, 'file:///C:/site/page.html'],
    'ftp location': [`${unclaimed}<img src="a.png"><a href="page.html#t">p</a><a href="?q">q</a>`,
      { 'ftp://ex.test/dir/a.png': ['image/png', 'A'] }, 'ftp://ex.test/dir/page.html'],
    // A file URL that names a host keeps it for every link.
    'file location with a host': ['<img src="a.png"><a href="?q">q</a><a href="/r.html">r</a><a href="../u.html">u</a><a href="#t">t</a>',
      { 'file://srv/share/a.png': ['image/png', 'A'] }, 'file://srv/share/page.html'],
    // A file URL without an authority is one from the root; a dot segment names a folder there, not the page.
    ...Object.fromEntries(['file:/x/', 'file:x/'].map((at) => [`file location without an authority, ${at}`, [
      '<a href="..">a</a><a href=".">b</a><a href="../">c</a><a href="./">d</a><a href="?q">e</a><a href="/r.html">f</a>' +
      '<a href="u.html">g</a><img src="i.png"><link rel=stylesheet href="s.css">', {
        [`${at}i.png`]: ['image/png', 'I'], [`${at}s.css`]: ['text/css', 'p{background:url(i.png)} /*s*/'],
      }, `${at}p.html`]])),
    ...Object.fromEntries(['file:/x/', 'file:x/'].map((at) => [`base without an authority, ${at}`, [
      `<base href="${at}"><a href="..">a</a><a href="./">b</a><a href="?q">c</a><img src="i.png">`,
      { [`${at}i.png`]: ['image/png', 'I'] }]])),
    // A sheet at a drive's file URL names the parts beside it, however the drive is spelled.
    ...Object.fromEntries(['file://C:/dir/', 'file://c|/dir/'].map((at) => [`sheet at a drive, ${at}`, [
      '<link rel=stylesheet href="s.css"><img src="i.png">', {
        [`${at}s.css`]: ['text/css', 'p{background:url(i.png)} /*s*/'], [`${at}i.png`]: ['image/png', 'I'],
      }, `${at}page.html`]])),
    // A sheet at a URL with a login names the parts at that URL, as the page does.
    ...Object.fromEntries(['http', 'ftp'].map((scheme) => [`sheet at a login, ${scheme}`, ['<link rel=stylesheet href="s/e.css"><img src="s/i.png">', {
      [`${scheme}://u:pw@ex.test/dir/s/e.css`]: ['text/css', 'p{background:url(i.png)} /*e*/'],
      [`${scheme}://u:pw@ex.test/dir/s/i.png`]: ['image/png', 'I'],
    }, `${scheme}://u:pw@ex.test/dir/page.html`]])),
    // CSS's escapes and strings may hold a tab or a line end, which the URL drops as an attribute's does.
    'tab and line end in css': ['<style>@import "s\\9 1.css"; p{background:url("g\th.png")} q{background:url(g\\a h.png)}</style>' +
      '<p style="background:url(\'g\\9 h.png\')">x</p>', {
      'http://ex.test/dir/s1.css': ['text/css', '@import "t\\a 2.css"; /*s1*/'],
      'http://ex.test/dir/t2.css': ['text/css', '/*t2*/'],
      'http://ex.test/dir/gh.png': ['image/png', 'G'],
    }],
  };
  const members = { ...unpackers };
  delete members['Mht.UnpackMHT direct'];
  delete members['Email.AspUnpack2'];  // The page is given, not written: its links are read from no file.
  members['Mht.UnpackMHTString file URLs'] = (raw, out, name) => {
    const mht = new quorvan.Mht();
    mht.UnpackUseRelPaths = false;
    return [mht, mht.UnpackMHTString(raw, out, name, 'parts'), name];
  };
  const failures = [];
  for (const [shape, [body, parts, location = 'http://ex.test/dir/page.html']] of Object.entries(shapes)) {
    const html = `<html><head><meta charset="utf-8">${body}</head><body>x</body></html>`;
    for (const [member, unpack] of Object.entries(members)) {
      const out = tempFolder().path('out');
      const [object, ok, page] = unpack(archive(html, parts, location), out, 'p_');
      succeeds(object, ok);
      const written = { page: path.join(out, page === 'p_' ? 'p_' : page), location, html };
      for (const failure of linksNotHeld(written, { parts })) failures.push(`${member} ${shape}: ${failure}`);
    }
  }
  assert.deepEqual(failures, []);
});

test('a page at a URL of an opaque name keeps its unclaimed links as written; a login does not hide the page itself', () => {
  const links = '<a href="#t">t</a><a href="page.html">p</a><a href="x.html">x</a><a href="?q">q</a><a href="/r.html">r</a>';
  const archive = (location) => 'MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary="b"; type="text/html"\r\n\r\n' +
    `--b\r\nContent-Type: text/html; charset=utf-8\r\nContent-Location: ${location}\r\n\r\n` +
    `<html><head><meta charset="utf-8"></head><body>${links}</body></html>\r\n--b--\r\n`;
  // [location, the hrefs written]
  const rows = [
    ...['cid:root@x', 'mid:m@x', 'about:blank'].map((at) => [at, ['#t', 'page.html', 'x.html', '?q', '/r.html']]),
    ['http://u:pw@ex.test/dir/page.html', ['#t', '', 'http://ex.test/dir/x.html', 'http://ex.test/dir/page.html?q', 'http://ex.test/r.html']],
  ];
  const wrong = [];
  for (const [location, expected] of rows) {
    for (const [member, unpack] of Object.entries(unpackers)) {
      if (member.endsWith('direct')) continue;  // Its page is written as it came.
      const out = tempFolder().path('out');
      const [object, ok, name] = unpack(archive(location), out, 'p_');
      succeeds(object, ok);
      const html = name === null ? ok : fs.readFileSync(path.join(out, name === 'p_' ? 'p_' : name), 'utf8');
      const hrefs = python(`
import html5lib
print(json.dumps([e.get('href') for e in html5lib.parse(data, namespaceHTMLElements=False).iter('a')]))`, html);
      if (JSON.stringify(hrefs) !== JSON.stringify(expected)) wrong.push(`${member} ${location}: ${JSON.stringify(hrefs)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test("a raw byte of a link's query names the part at the URL that a browser sends, whatever part comes first", () => {
  // The page in base64, so that its byte comes as it is whatever reads the message's text.
  const page = (charset, query) => `Content-Type: text/html; charset=${charset}\r\nContent-Transfer-Encoding: base64\r\n` +
    'Content-Location: http://ex.test/d/page.html\r\n\r\n' +
    Buffer.from(`<html><head><meta charset="${charset}"></head><body><img src="q.png?x=${query}"></body></html>`, 'latin1').toString('base64');
  const image = (query, body) => `Content-Type: image/png\r\nContent-Location: http://ex.test/d/q.png?x=${query}\r\n\r\n${body}`;
  const archive = (parts) => 'MIME-Version: 1.0\r\nContent-Type: multipart/related; type="text/html"; boundary="b"\r\n\r\n' +
    parts.map((part) => `--b\r\n${part}\r\n`).join('') + '--b--\r\n';
  // [charset, the byte, its escape as a browser sends it from that page, the escape of its UTF-8 form]
  const rows = [['windows-1252', '\x80', '%80', '%E2%82%AC'], ['windows-1252', '\xe9', '%E9', '%C3%A9'], ['iso-8859-1', '\xe9', '%E9', '%C3%A9']];
  const wrong = [];
  for (const [charset, byte, sent, utf8] of rows) {
    for (const parts of [[image(utf8, 'UTF8'), image(sent, 'SENT')], [image(sent, 'SENT'), image(utf8, 'UTF8')]]) {
      for (const [member, unpack] of Object.entries(unpackers)) {
        if (member.endsWith('direct') || member === 'Email.AspUnpack2') continue;
        const out = tempFolder().path('out');
        const [object, ok, name] = unpack(archive([page(charset, byte), ...parts]), out, 'p_');
        succeeds(object, ok);
        const link = fs.readFileSync(path.join(out, name === 'p_' ? 'p_' : name), 'latin1').match(/<img src="([^"]*)"/)[1];
        const file = link.startsWith('file:') ? fileURLToPath(link) : path.join(out, decodeURIComponent(link));
        const held = fs.existsSync(file) ? fs.readFileSync(file, 'latin1') : link;
        if (held !== 'SENT') wrong.push(`${member} ${charset} ${JSON.stringify(byte)} ${parts[0].slice(-4)} first: ${held}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});
