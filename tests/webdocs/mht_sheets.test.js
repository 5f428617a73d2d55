'use strict';

// The style sheets that the archive and e-mail builders write into a page, as a browser reads them: html5lib
// builds the page, a CSS tokenizer written to the CSS Syntax rules reads each sheet, Python's email reads the
// message, and Python's http.server serves the site.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { cssReads, quorvan, python, runTask, startPeer, succeeds, tempFolder } = require('../support');

// Reads each message (MHT or EML) with Python's email and its HTML part with html5lib: the elements marked
// id=INJ or img, the tokens of every style element's text as CSS reads them (comments dropped, escapes read,
// blanks, "<!--" and "-->" at either end left out), and the image parts.
const browserReads = (messages) => python(`
import email, email.policy, html5lib
HEX = '0123456789abcdefABCDEF'
def escaped(s, i):
    j = i + 1
    if j >= len(s): return '\\ufffd', j
    if s[j] in HEX:
        k = j
        while k < len(s) and k < j + 6 and s[k] in HEX: k += 1
        c = int(s[j:k], 16)
        if k < len(s) and s[k] in ' \\t\\n': k += 1
        return (chr(c) if 0 < c <= 0x10FFFF and not 0xD800 <= c <= 0xDFFF else '\\ufffd'), k
    return s[j], j + 1
def escapes(s, i): return i < len(s) and s[i] == '\\\\' and (i + 1 >= len(s) or s[i + 1] != '\\n')
def namechar(c): return c.isalnum() or c in '-_' or ord(c) >= 0x80
def tokens(s):
    s = s.replace('\\r\\n', '\\n').replace('\\r', '\\n').replace('\\f', '\\n')
    out, depth, i, level = [], [], 0, 0
    while i < len(s):
        c = s[i]
        if s.startswith('/*', i):
            e = s.find('*/', i + 2); i = len(s) if e < 0 else e + 2
        elif c in ' \\t\\n':
            while i < len(s) and s[i] in ' \\t\\n': i += 1
            out.append(['blank'])
        elif c in '"\\'':
            v, i = '', i + 1
            while i < len(s) and s[i] != c and s[i] != '\\n':
                if s[i] != '\\\\': v += s[i]; i += 1
                elif i + 1 >= len(s): i += 1
                elif s[i + 1] == '\\n': i += 2
                else: ch, i = escaped(s, i); v += ch
            # A line break ends a bad string, and is read again.
            if i < len(s) and s[i] == '\\n': out.append(['bad-string'])
            else: i += 1; out.append(['string', v])
        elif s.startswith('<!--', i): out.append(['CDO']); i += 4
        elif s.startswith('-->', i): out.append(['CDC']); i += 3
        elif namechar(c) or escapes(s, i):
            v = ''
            while i < len(s) and (namechar(s[i]) or escapes(s, i)):
                if s[i] == '\\\\': ch, i = escaped(s, i); v += ch
                else: v += s[i]; i += 1
            out.append(['name', v])
        else: out.append(['delim', c]); i += 1
        # Each token with the depth of blocks, functions and brackets it stands at.
        if len(depth) < len(out):
            depth.append(level)
            if out[-1][0] == 'delim' and out[-1][1] in '{([': level += 1
            if out[-1][0] == 'delim' and out[-1][1] in '})]' and level > 0: level -= 1
    # CDO and CDC are dropped only at the top level.
    while out and out[0][0] in ('blank', 'CDO', 'CDC'): out.pop(0); depth.pop(0)
    while out and (out[-1][0] == 'blank' or (out[-1][0] in ('CDO', 'CDC') and depth[-1] == 0)): out.pop(); depth.pop()
    return out
result = []
for raw in data['messages']:
    m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.default)
    page = [p.get_content() for p in m.walk() if p.get_content_type() == 'text/html'][0]
    doc = html5lib.parse(page, namespaceHTMLElements=False)
    name = lambda e: e.tag.split('}')[-1] if isinstance(e.tag, str) else ''
    # A style's sheet is its child text content: comments are no part of it.
    sheet = lambda e: (e.text or '') + ''.join(c.tail or '' for c in e)
    result.append({
        'marked': [name(e) for e in doc.iter() if e.get('id') == 'INJ' or name(e) == 'img'],
        'sheets': [tokens(sheet(e)) for e in doc.iter() if name(e) == 'style'],
        'texts': [sheet(e) for e in doc.iter() if name(e) == 'style'],
        'images': [p.get('Content-Location', '') for p in m.walk() if p.get_content_maintype() == 'image'],
    })
result.append([tokens(sheet) for sheet in data['sheets']])
print(json.dumps(result))`, { messages, sheets: messages.sheets || [] });

async function site(files) {
  const folder = tempFolder();
  for (const [name, text] of Object.entries(files)) folder.write(`site/${name}`, text);
  const server = await startPeer('/usr/bin/python3', (port) => ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', folder.path('site')]);
  return { folder, server, url: `http://127.0.0.1:${server.port}` };
}

// Runs a builder of a new Mht against the site, after `setup`, and gives what it built.
const builder = (url) => (member, html, setup = () => {}) => {
  const mht = new quorvan.Mht();
  mht.BaseUrl = `${url}/`;
  setup(mht);
  return succeeds(mht, mht[member](html));
};

test('a copied or imported sheet reads as the same CSS tokens wherever it stands, every backslash form too', async () => {
  // Each sheet once as CSS text; none may add an element where it is written.
  const sheets = [
    'b::before{content:"\\<b"}',
    'b::before{content:"\\\\<b"}',
    'b::before{content:"\\3c b" "\\3C/style>"}',
    'q{content:"</style><img id=INJ>"} r{content:\'</STYLE\t><b>\'}',
    '/* </style><img id=INJ> \\*/ b{color:red} /* \\</svg><p id=INJ> */',
    'a<b{color:red} c</i{x:y} d{--x:<i>}',
    'b{x:url(</style><img\\20id=INJ>)} c{x:url("\\</svg>")}',
    'b{color:red} \\<i',
    'b{color:red} </',
    'b::before{content:"&lt;i id=INJ&gt; &amp; &#60;"}',
    // A sheet that ends open: its end closes the block, the string, the escape.
    'b{color:red',
    'b::before{content:"<i',
    'b{x:<i\\',
  ];
  const files = { 'a.png': 'PNG' };
  sheets.forEach((sheet, i) => {
    files[`s${i}.css`] = sheet;
    files[`head${i}.html`] = `<html><head><link rel="stylesheet" href="s${i}.css"></head><body><p>x</p></body></html>`;
  });
  const { folder, server, url } = await site(files);
  try {
    const built = (member, html) => {
      const mht = new quorvan.Mht();
      mht.BaseUrl = `${url}/`;
      return succeeds(mht, mht[member](html));
    };
    // Linked from the head, imported into a style of the head and of SVG (an SVG element named link is
    // no link of HTML's, and applies nothing).
    const places = {
      'GetMHT head link': (i) => built('GetMHT', `${url}/head${i}.html`),
      'GetEML head link': (i) => built('GetEML', `${url}/head${i}.html`),
      'HtmlToEML head @import': (i) => built('HtmlToEML', `<html><head><style>@import url(s${i}.css);</style></head><body><p>x</p></body></html>`),
      'HtmlToMHT svg @import': (i) => built('HtmlToMHT', `<html><body><svg><style>@import url(s${i}.css);</style></svg><p>x</p></body></html>`),
      // The forms that write a file take the same way.
      'HtmlToMHTFile math @import': (i) => {
        const mht = new quorvan.Mht();
        mht.BaseUrl = `${url}/`;
        const file = folder.path(`m${i}.mht`);
        succeeds(mht, mht.HtmlToMHTFile(`<html><body><math><style>@import url(s${i}.css);</style></math><p>x</p></body></html>`, file));
        return fs.readFileSync(file, 'latin1');
      },
      'GetAndSaveEML head link': (i) => {
        const mht = new quorvan.Mht();
        const file = folder.path(`e${i}.eml`);
        succeeds(mht, mht.GetAndSaveEML(`${url}/head${i}.html`, file));
        return fs.readFileSync(file, 'latin1');
      },
    };
    const rows = [];
    for (const [place, write] of Object.entries(places)) sheets.forEach((sheet, i) => rows.push([`${place}: ${sheet}`, write(i)]));
    const messages = rows.map(([, message]) => message);
    messages.sheets = sheets;
    const read = browserReads(messages);
    const expected = read.pop();
    const wrong = [];
    rows.forEach(([label], row) => {
      const { marked, sheets: found, texts } = read[row];
      const same = found.length === 1 && JSON.stringify(found[0]) === JSON.stringify(expected[row % sheets.length]);
      if (marked.length || !same) wrong.push(`${label}\n  marked ${JSON.stringify(marked)}; read ${JSON.stringify(texts)}`);
    });
    assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length} rows`);
  } finally {
    await server.stop();
  }
});

test("an SVG or MathML style's sheet is the text a browser reads, references and CDATA read, comments left out", async () => {
  const { server, url } = await site({ 'a.png': 'PNG', 'b.png': 'PNG', 'c.png': 'PNG' });
  const pages = [
    '<svg><style>b{background:url(&quot;a.png&quot;)}</style></svg>',
    '<svg><style>b{background:url(a&#46;png)}</style></svg>',
    '<math><style>b{background-image:url(a&#x2e;png)}</style></math>',
    '<svg><style><![CDATA[b{background:url(a.png)}]]></style></svg>',
    '<svg><style>b{background:url(<![CDATA[a.png]]>)}</style></svg>',
    '<svg><style><!-- b{background:url(c.png)} -->b{background:url(a.png)}</style></svg>',
    '<svg><style>b{background:url(a.png)} q{content:"&lt;i&gt; &amp;"}</style></svg>',
    // In text a legacy name is read without its ';' whatever follows it.
    '<svg><style>b{background:url(a.png)} q{content:"&copy=1 &notit; &ampx &AMP=1"}</style></svg>',
    '<math><style>b{background:url(a.png)} q::after{content:"&lt1&not="}</style></math>',
    // Names beyond code page 1252 that a browser knows, one that none knows, and an '&' that was a reference.
    '<svg><style>b{background:url(a.png)} q{content:"&rarr; &Alpha; &check; &hellip; &nosuchname;"}</style></svg>',
    '<svg><style>b{background:url(a.png)} q{content:"&amp;rarr; &#38;check;"}</style></svg>',
    // The same name both ways: the one written as a reference, the other as text.
    '<svg><style>b{background:url(a.png)} q{content:"&rarr; &amp;rarr; &#38;rarr;&check;"}</style></svg>',
    '<math><style>b{background:url(a.png)} q{content:"&amp;check;" "&check;"}</style></math>',
    // U+FDD0 written raw or as a reference beside the same.
    '<svg><style>b{background:url(a.png)} q{content:"&rarr; &amp;rarr; &#xFDD0; &#64976;"}</style></svg>',
    '<svg><style>b{background:url(a.png)} q{content:"&rarr; &amp;rarr; \uFDD0\uFDD0&amp;rarr;"}</style></svg>',
    // The ordinary page: a sheet of HTML, whose text is raw, and one in SVG that names nothing.
    '<style>b{background:url(a.png)} q{content:"&lt;"}</style><svg><style>q{fill:red}</style></svg>',
  ].map((body) => `<html><head></head><body><p>x</p>${body}<img src="b.png"></body></html>`);
  try {
    // What html5lib reads in each page as given: the sheets that a browser applies, read as CSS.
    const given = browserReads(pages.map((page) => `Content-Type: text/html; charset=utf-8\r\n\r\n${Buffer.from(page).toString('latin1')}`));
    given.pop();
    const rows = [];
    for (const member of ['HtmlToMHT', 'HtmlToEML']) {
      pages.forEach((page, i) => {
        const mht = new quorvan.Mht();
        mht.BaseUrl = `${url}/`;
        rows.push([`${member} ${page}`, member, i, succeeds(mht, mht[member](page))]);
      });
    }
    const read = browserReads(rows.map((row) => row[3]));
    read.pop();
    // A sheet's text with its url()s left empty and its blanks dropped.
    const rest = (text) => text.replace(/url\([^)]*\)/g, 'url()').replace(/\s+/g, '');
    const namesA = (text) => /url\(\s*["']?a\.png["']?\s*\)/.test(text);
    const wrong = [];
    rows.forEach(([label, member, i], row) => {
      const { images, texts } = read[row];
      // Where the sheet as a browser reads it names a.png, an archive makes it a part and an e-mail names it
      // by its absolute URL; the rest of each sheet reads as it did.
      const names = given[i].texts.some(namesA);
      const ok = texts.length === given[i].texts.length &&
        texts.every((text, s) => rest(text) === rest(given[i].texts[s])) &&
        texts.some((text) => text.includes(`${url}/a.png`)) === names &&
        images.includes(`${url}/a.png`) === (member === 'HtmlToMHT' && names) && images.includes(`${url}/b.png`) &&
        !images.includes(`${url}/c.png`);
      if (!ok) wrong.push(`${label}\n  parts ${JSON.stringify(images)}; read ${JSON.stringify(texts)}; given ${JSON.stringify(given[i].texts)}`);
    });
    assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length} rows`);
  } finally {
    await server.stop();
  }
});

test("a background's url() is read as CSS reads it, escapes and all, and written once, wherever the sheet stands", async () => {
  // [the sheet, the file its url() names]
  const sheets = [
    ['a{background:url(\\61 .png)}', 'a.png'],
    ['a{background:url("\\61 .png")}', 'a.png'],
    ['a{background-image:url(a\\.png)}', 'a.png'],
    ["a{background:url('<b.png')}", '<b.png'],
    ['a{background:url(a.png) no-repeat}', 'a.png'],
  ];
  const files = { 'a.png': 'PNG', '<b.png': 'PNG' };
  sheets.forEach(([sheet], i) => {
    files[`s${i}.css`] = sheet;
    files[`head${i}.html`] = `<html><head><link rel="stylesheet" href="s${i}.css"></head><body><p>x</p></body></html>`;
  });
  const { server, url } = await site(files);
  try {
    const built = builder(url);
    const body = '<p>x</p>';
    const places = {
      'GetMHT head link': (i) => built('GetMHT', `${url}/head${i}.html`),
      'GetEML head link': (i) => built('GetEML', `${url}/head${i}.html`),
      'HtmlToMHT own style': (i) => built('HtmlToMHT', `<html><head><style>${sheets[i][0]}</style></head><body>${body}</body></html>`),
      'HtmlToMHT @import': (i) => built('HtmlToMHT', `<html><head><style>@import "s${i}.css";</style></head><body>${body}</body></html>`),
      'HtmlToEML svg @import': (i) => built('HtmlToEML', `<html><head></head><body><svg><style>@import "s${i}.css";</style></svg>${body}</body></html>`),
      'HtmlToMHT AddExternalStyleSheet': (i) => built('HtmlToMHT', `<html><head></head><body>${body}</body></html>`,
        (mht) => mht.AddExternalStyleSheet(`${url}/s${i}.css`)),
    };
    const rows = [];
    for (const [place, write] of Object.entries(places)) sheets.forEach(([sheet, file], i) => rows.push([`${place}: ${sheet}`, place, file, write(i)]));
    const read = browserReads(rows.map((row) => row[3]));
    read.pop();
    // The url()s of a sheet as CSS reads them: quotes gone, escapes read.
    const unescape = (text) => text.replace(/\\([0-9a-fA-F]{1,6})[ \t\n]?|\\(.)/g, (_, hex, c) => (hex ? String.fromCodePoint(parseInt(hex, 16)) : c));
    const urls = (text) => [...text.matchAll(/url\(\s*(?:"((?:\\.|[^"\\])*)"|'((?:\\.|[^'\\])*)'|((?:\\.|[^)\s\\])*))\s*\)/g)]
      .map((m) => unescape(m[1] ?? m[2] ?? m[3]));
    const wrong = [];
    rows.forEach(([label, place, file], row) => {
      const { texts, images } = read[row];
      const found = texts.flatMap(urls);
      const archive = place.includes('MHT');
      const ok = JSON.stringify(found) === JSON.stringify([`${url}/${file}`]) && images.length === (archive ? 1 : 0);
      if (!ok) wrong.push(`${label}\n  urls ${JSON.stringify(found)}; parts ${JSON.stringify(images)}; read ${JSON.stringify(texts)}`);
    });
    assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length} rows`);
  } finally {
    await server.stop();
  }
});

test('an @import rule is read as CSS reads it, its URL unescaped, and not in a string or a comment', async () => {
  // [the sheet, the sheet a browser applies once its import is in place]
  const imported = 'i{color:red}';
  const sheets = [
    ['@import "imp.css";b{color:blue}', `${imported}\nb{color:blue}`],
    ['@import "\\69 mp.css";', imported],
    ['@import url(\\69 mp.css);', imported],
    ['@import url( imp\\.css );', imported],
    // A media list keeps the sheet to those media, as an @media rule; a layer or supports() keeps the rule,
    // naming the sheet where it came from.
    ['@import url(imp.css) screen;', `@media screen{\n${imported}\n}`],
    ['@import "imp.css" layer(x) supports(display:grid) print and (min-width:1px);b{color:blue}',
      '@import url({URL}/imp.css) layer(x) supports(display:grid) print and (min-width:1px);b{color:blue}'],
    ['@import "imp.css" layer;', '@import url({URL}/imp.css) layer;'],
    ["@\\69 mport 'imp.css';", imported],
    // The end of the sheet ends a rule; a function name is read with its escapes.
    ['@import url(imp.css)', imported],
    ['@import "imp.css" screen', `@media screen{\n${imported}\n}`],
    ['@import u\\72l(imp.css);', imported],
    ['@import \\75 rl(imp.css);', imported],
    ['@charset "utf-8";@import "imp.css";', `@charset "utf-8";${imported}`],
    // No rule: the text stays as it is.
    ['b{content:"@import \'imp.css\';"}', 'b{content:"@import \'imp.css\';"}'],
    ['/* @import "imp.css"; */b{color:blue}', 'b{color:blue}'],
    // After another rule or inside a block an @import imports nothing, and stays as written.
    ['b{color:blue}@import "imp.css";', 'b{color:blue}@import "imp.css";'],
    ['b{color:blue;@import "imp.css";}', 'b{color:blue;@import "imp.css";}'],
    ['@media screen{@import "imp.css";}', '@media screen{@import "imp.css";}'],
    ['@font-face{src:url(a.png)}@import "imp.css";', '@font-face{src:url(a.png)}@import "imp.css";'],
  ];
  const files = { 'imp.css': imported };
  sheets.forEach(([sheet], i) => {
    files[`s${i}.css`] = sheet;
    files[`p${i}.html`] = `<html><head><link rel="stylesheet" href="s${i}.css"></head><body><p>x</p></body></html>`;
  });
  const { server, url } = await site(files);
  try {
    const rows = [];
    sheets.forEach(([sheet, applied], i) => {
      const own = new quorvan.Mht();
      own.BaseUrl = `${url}/`;
      rows.push([`HtmlToMHT own style: ${sheet}`, applied,
        succeeds(own, own.HtmlToMHT(`<html><head><style>${sheet}</style></head><body><p>x</p></body></html>`))]);
      const linked = new quorvan.Mht();
      rows.push([`GetEML linked: ${sheet}`, applied, succeeds(linked, linked.GetEML(`${url}/p${i}.html`))]);
    });
    const messages = rows.map((row) => row[2]);
    messages.sheets = rows.map((row) => row[1].replaceAll('{URL}', url));
    const read = browserReads(messages);
    const expected = read.pop();
    const wrong = rows.flatMap(([label], i) => (JSON.stringify(read[i].sheets) === JSON.stringify([expected[i]]) ? []
      : [`${label}\n  read ${JSON.stringify(read[i].texts)}`]));
    assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length} rows`);
  } finally {
    await server.stop();
  }
});

test('a sheet imported open is closed as its end closes it before the rules that follow its @import', async () => {
  // [the imported sheet, the same closed as a browser reads it at its end]
  const opens = [
    ['a{content:"x', 'a{content:"x"}'],
    ['a{color:red}/* c', 'a{color:red}'],
    ['a{color:red', 'a{color:red}'],
    ['a{width:calc(1px', 'a{width:calc(1px)}'],
    ['a{color:red}', 'a{color:red}'],
    // "/*" in a url token opens no comment.
    ['a{x:url(http://h.test/*.png)}', 'a{x:url(http://h.test/*.png)}'],
    ['a{x:url(/*q', 'a{x:url(/*q)}'],
    ['a{x:url(q\\', 'a{x:url(q\\\n)}'],
  ];
  const after = ['\nb{color:blue}', '\r\n', ' b{color:blue}'];
  const files = {};
  const rows = [];
  opens.forEach(([open, closed], i) => {
    files[`i${i}.css`] = open;
    after.forEach((rest, j) => {
      files[`l${i}_${j}.css`] = `@import "i${i}.css";${rest}`;
      rows.push([i, j, `${closed}\n${rest}`]);
    });
  });
  const { server, url } = await site(files);
  try {
    const messages = [];
    const labels = [];
    for (const [i, j] of rows) {
      const linked = new quorvan.Mht();
      linked.BaseUrl = `${url}/`;
      messages.push(succeeds(linked, linked.HtmlToMHT(`<html><head><link rel="stylesheet" href="l${i}_${j}.css"></head><body><p>x</p></body></html>`)));
      labels.push(`link: ${JSON.stringify(opens[i][0])} then ${JSON.stringify(after[j])}`);
      const own = new quorvan.Mht();
      own.BaseUrl = `${url}/`;
      messages.push(succeeds(own, own.HtmlToMHT(`<html><head><style>@import "i${i}.css";${after[j]}</style></head><body><p>x</p></body></html>`)));
      labels.push(`own style: ${JSON.stringify(opens[i][0])} then ${JSON.stringify(after[j])}`);
    }
    messages.sheets = rows.flatMap((row) => [row[2], row[2]]);
    const read = browserReads(messages);
    const expected = read.pop();
    const wrong = labels.flatMap((label, k) => (JSON.stringify(read[k].sheets) === JSON.stringify([expected[k]]) ? []
      : [`${label}\n  read ${JSON.stringify(read[k].texts)}`]));
    assert.deepEqual(wrong, [], `${wrong.length} of ${labels.length} rows`);
  } finally {
    await server.stop();
  }
});

// A bad string (a line break ends it: LF, CR, CR LF or FF) and a string continued by an escaped line break
// end where CSS ends them, so the url() after one is read and the url() inside one is not.
const urlsBesideStrings = [
  'a{content:"x\nb{background:url(a.png)}',
  'a{content:"x\rb{background:url(a.png)}',
  'a{content:"x\r\nb{background:url(a.png)}',
  'a{content:"x\fb{background:url(a.png)}',
  'a{content:"x\\\nurl(a.png)"}b{background:url(b.png)}',
  'a{content:"x\\\r\nurl(a.png)"}b{background:url(b.png)}',
  'a{content:"x\\\rurl(a.png)"}b{background:url(b.png)}',
  'a{content:"x\\\furl(a.png)"}b{background:url(b.png)}',
  // Ordinary sheets.
  'a{background:url(a.png) no-repeat} b{background-image:url("b.png")}',
  'a{background:url( \'a.png\' /* c */ )} b{content:"url(b.png)"}',
];

test('a url() is found where CSS finds it, beside bad strings and escaped line breaks, by every builder', async () => {
  const files = { 'a.png': 'PNG', 'b.png': 'PNG' };
  urlsBesideStrings.forEach((sheet, i) => {
    files[`s${i}.css`] = sheet;
    files[`p${i}.html`] = `<html><head><link rel="stylesheet" href="s${i}.css"></head><body><p>x</p></body></html>`;
  });
  const { server, url } = await site(files);
  try {
    const built = builder(url);
    const page = (head, body = '') => `<html><head>${head}</head><body>${body}<p>x</p></body></html>`;
    const members = {
      'GetMHT link': (i) => built('GetMHT', `${url}/p${i}.html`),
      'GetEML link': (i) => built('GetEML', `${url}/p${i}.html`),
      'HtmlToMHT own style': (i) => built('HtmlToMHT', page(`<style>${urlsBesideStrings[i]}</style>`)),
      'HtmlToEML own style': (i) => built('HtmlToEML', page(`<style>${urlsBesideStrings[i]}</style>`)),
      'HtmlToMHT @import': (i) => built('HtmlToMHT', page(`<style>@import "s${i}.css";</style>`)),
      'HtmlToMHT svg style': (i) => built('HtmlToMHT', page('', `<svg><style>${urlsBesideStrings[i]}</style></svg>`)),
      'HtmlToMHT AddExternalStyleSheet': (i) => built('HtmlToMHT', page(''), (mht) => mht.AddExternalStyleSheet(`${url}/s${i}.css`)),
    };
    const given = cssReads(urlsBesideStrings);
    const rows = [];
    for (const [member, write] of Object.entries(members)) {
      urlsBesideStrings.forEach((sheet, i) => {
        // HtmlToEML turns each CR of the page it is given into a blank before anything reads it.
        if (member !== 'HtmlToEML own style' || !sheet.includes('\r')) rows.push([member, i, write(i)]);
      });
    }
    const read = browserReads(rows.map((row) => row[2]));
    read.pop();
    const written = cssReads(read.map(({ texts }) => texts.join('\n')));
    const wrong = [];
    rows.forEach(([member, i], row) => {
      // Each URL that CSS reads, made absolute; in an archive each is a part, and nothing else is.
      const urls = given[i].urls.map((file) => `${url}/${file}`);
      const parts = member.includes('MHT') ? [...new Set(urls)].sort() : [];
      const got = { ...written[row], parts: [...read[row].images].sort() };
      const want = { urls, strings: given[i].strings, parts };
      if (JSON.stringify(got) !== JSON.stringify(want))
        wrong.push(`${member}: ${JSON.stringify(urlsBesideStrings[i])}\n  got ${JSON.stringify(got)}\n  want ${JSON.stringify(want)}`);
    });
    assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length} rows`);
  } finally {
    await server.stop();
  }
});

// The rules of each sheet as tinycss2 reads them: a style rule as its selector and declarations, an at-rule
// as its name, prelude and the rules of its block, blanks and comments left out.
const cssRules = (sheets) => python(`
import tinycss2
def squeeze(tokens): return ' '.join(tinycss2.serialize(tokens).split())
def rules(nodes):
    out = []
    for r in nodes:
        if r.type == 'qualified-rule': out.append([squeeze(r.prelude), squeeze(r.content).replace(' ', '')])
        elif r.type == 'at-rule':
            inner = rules(tinycss2.parse_rule_list(r.content, True, True)) if r.content is not None else None
            out.append(['@' + r.lower_at_keyword, squeeze(r.prelude), inner])
        elif r.type == 'error': out.append(['error'])
    return out
print(json.dumps([rules(tinycss2.parse_stylesheet(s, True, True)) for s in data]))`, sheets);

test('an @import whose sheet cannot stand in its place as CSS reads it stays a rule, by every builder', async () => {
  const files = {
    'plain.css': 'i{color:red}\nj{color:green}',
    'stray.css': 'i{color:red}} j{color:green}',
    'stray2.css': 'i{color:red}\n}\nj{color:green}',
    'cdo.css': '<!-- i{color:red} -->\nj{color:green}',
    'a.css': 'a{color:red}',
    'keeps.css': '@import "plain.css" layer;\nk{color:blue}',
    'ns.css': '@namespace svg url(http://www.w3.org/2000/svg);\nsvg|rect{fill:red}',
    'dns.css': '@namespace url(http://www.w3.org/2000/svg);\nrect{fill:red}',
  };
  // [the page's sheet, or its sheets one after the other, the sheets written, {URL} standing for the site]
  const sheets = [
    // A '}' that closes more than the sheet opened, or "<!--" between its rules, would read otherwise in an
    // @media block: the rule stays, and the page's own rule after it too.
    ['@import "stray.css" print;\nz{color:black}', '@import url({URL}/stray.css) print;\nz{color:black}'],
    ['@import "stray2.css" print;\nz{color:black}', '@import url({URL}/stray2.css) print;\nz{color:black}'],
    ['@import "cdo.css" print;\nz{color:black}', '@import url({URL}/cdo.css) print;\nz{color:black}'],
    // A media list that CSS reads as "not all" for its bad tokens.
    ['@import "plain.css" print);', '@import url({URL}/plain.css) print);'],
    ['@import "plain.css" print], screen;', '@import url({URL}/plain.css) print], screen;'],
    ['@import "plain.css" print "x\n;z{color:black}', '@import url({URL}/plain.css) print "x\n;z{color:black}'],
    ['@import "plain.css" url(a b) print;', '@import url({URL}/plain.css) url(a b) print;'],
    ['@import "plain.css" print "open', '@import url({URL}/plain.css) print "open'],
    // A layer or a supports() condition.
    ['@import "plain.css" supports(display: grid);', '@import url({URL}/plain.css) supports(display: grid);'],
    ['@import "plain.css" layer(base) print;', '@import url({URL}/plain.css) layer(base) print;'],
    // The rules before one that stays stay too; a sheet that keeps one stays itself.
    ['@import "a.css";\n@import "plain.css" layer;\nz{color:black}',
      '@import url({URL}/a.css);\n@import url({URL}/plain.css) layer;\nz{color:black}'],
    ['@import "keeps.css" print;', '@import url({URL}/keeps.css) print;'],
    // A namespace holds for its own sheet only, declared before its rules: a sheet that declares one stays a
    // rule, and so does every import of a sheet that declares one.
    ['@import "ns.css" print;', '@import url({URL}/ns.css) print;'],
    ['@import "dns.css";\np{color:black}', '@import url({URL}/dns.css);\np{color:black}'],
    ['@import "plain.css";\n@import "ns.css";', '@import url({URL}/plain.css);\n@import url({URL}/ns.css);'],
    ['@import "plain.css";\n@namespace svg url(http://www.w3.org/2000/svg);\nsvg|rect{fill:blue}',
      '@import url({URL}/plain.css);\n@namespace svg url(http://www.w3.org/2000/svg);\nsvg|rect{fill:blue}'],
    // A sheet imported again applies again where its conditions differ, and is passed over only where it
    // applies already.
    [['@import "plain.css" print;', '@import "plain.css" screen;\nz{color:black}'],
      '@media print{i{color:red}\nj{color:green}}\n@media screen{i{color:red}\nj{color:green}}\nz{color:black}'],
    [['@import "stray.css" print;', '@import "stray.css" screen;'],
      '@import url({URL}/stray.css) print;\n@import url({URL}/stray.css) screen;'],
    [['@import "plain.css";', '@import "plain.css" print;\nz{color:black}'], 'i{color:red}\nj{color:green}\nz{color:black}'],
    [['@import "plain.css" print;', '@import "plain.css"  PRINT;'], '@media print{i{color:red}\nj{color:green}}'],
    // Ordinary imports are expanded, the sheet where it stood; a stray '}' with no media is harmless there.
    ['@import "plain.css" print;\nz{color:black}', '@media print{i{color:red}\nj{color:green}}\nz{color:black}'],
    ['@import "a.css";\n@import "plain.css" screen;', 'a{color:red}\n@media screen{i{color:red}\nj{color:green}}'],
    ['@import "stray.css";\nz{color:black}', 'i{color:red}} j{color:green}\nz{color:black}'],
  ];
  const given = sheets.map(([sheet]) => [sheet].flat());
  given.forEach((list, i) => {
    list.forEach((sheet, k) => { files[`s${i}_${k}.css`] = sheet; });
    const links = list.map((_, k) => `<link rel="stylesheet" href="s${i}_${k}.css">`).join('');
    files[`p${i}.html`] = `<html><head>${links}</head><body><p>x</p></body></html>`;
  });
  files['empty.html'] = '<html><head></head><body><p>x</p></body></html>';
  const { folder, server, url } = await site(files);
  try {
    const built = builder(url);
    const page = (i) => `<html><head>${given[i].map((sheet) => `<style>${sheet}</style>`).join('')}</head><body><p>x</p></body></html>`;
    // The application's sheets, each as a sheet of its own.
    const added = (i) => (mht) => given[i].forEach((_, k) => mht.AddExternalStyleSheet(`${url}/s${i}_${k}.css`));
    const task = async (i) => {
      const mht = new quorvan.Mht();
      added(i)(mht);
      const running = mht.GetEMLAsync(`${url}/empty.html`);
      await runTask(running);
      assert.equal(running.TaskSuccess, true, running.ResultErrorText);
      return running.GetResultString();
    };
    const members = {
      'HtmlToMHT own style': (i) => built('HtmlToMHT', page(i)),
      'HtmlToEML own style': (i) => built('HtmlToEML', page(i)),
      'HtmlToMHTFile own style': (i) => {
        const mht = new quorvan.Mht();
        mht.BaseUrl = `${url}/`;
        succeeds(mht, mht.HtmlToMHTFile(page(i), folder.path(`o${i}.mht`)));
        return fs.readFileSync(folder.path(`o${i}.mht`), 'latin1');
      },
      'GetMHT link': (i) => built('GetMHT', `${url}/p${i}.html`),
      'GetEML link': (i) => built('GetEML', `${url}/p${i}.html`),
      'GetMHT AddExternalStyleSheet': (i) => built('GetMHT', `${url}/empty.html`, added(i)),
      'HtmlToEML AddExternalStyleSheet': (i) => built('HtmlToEML', '<html><head></head><body><p>x</p></body></html>', added(i)),
      'GetEMLAsync AddExternalStyleSheet': task,
    };
    const rows = [];
    for (const [member, write] of Object.entries(members)) {
      for (let i = 0; i < sheets.length; i++) rows.push([member, i, await write(i)]);
    }
    const read = browserReads(rows.map((row) => row[2]));
    read.pop();
    const written = cssRules(rows.map((row, k) => read[k].texts.join('\n')));
    const expected = cssRules(sheets.map(([, want]) => want.replaceAll('{URL}', url)));
    const wrong = rows.flatMap(([member, i], k) => (JSON.stringify(written[k]) === JSON.stringify(expected[i]) ? []
      : [`${member}: ${JSON.stringify(sheets[i][0])}\n  got ${JSON.stringify(written[k])}\n  want ${JSON.stringify(expected[i])}`]));
    assert.deepEqual(wrong, [], `${wrong.length} of ${rows.length} rows`);
  } finally {
    await server.stop();
  }
});

test('a sheet that an SVG or MathML style imports is written as its characters, beside names the style keeps unread', async () => {
  // [the imported sheet, the style's own rules]
  const shapes = [];
  for (const sheet of ['d::after{content:"&rarr;"}', 'd::after{content:"\uFDD0&rarr;\uFDD0"}', 'd::after{content:"&amp; &lt;"}']) {
    for (const own of ['c::after{content:"&rarr;"}', 'c::after{content:"&rarr; &amp;rarr;"}', 'c::after{content:"x"}']) shapes.push([sheet, own]);
  }
  const files = {};
  const rows = [];
  shapes.forEach(([sheet], i) => { files[`x${i}.css`] = sheet; });
  for (const wrap of ['svg', 'math']) {
    for (const media of ['', ' print']) {
      shapes.forEach(([sheet, own], i) => {
        const page = `<html><head></head><body><${wrap}><style>@import "x${i}.css"${media};\n${own}</style></${wrap}></body></html>`;
        files[`p${rows.length}.html`] = page;
        rows.push({ page, sheet: media ? `@media${media}{${sheet}}` : sheet, own });
      });
    }
  }
  const { server, url } = await site(files);
  try {
    // The style's own rules as html5lib reads them in the page as given.
    const given = browserReads(rows.map(({ page }) => `Content-Type: text/html; charset=utf-8\r\n\r\n${Buffer.from(page).toString('latin1')}`));
    given.pop();
    const expected = cssRules(rows.map(({ sheet }, k) => `${sheet}\n${given[k].texts[0].replace(/^@import[^;]*;/, '')}`));
    const built = builder(url);
    const members = {
      HtmlToMHT: (k) => built('HtmlToMHT', rows[k].page),
      HtmlToEML: (k) => built('HtmlToEML', rows[k].page),
      GetMHT: (k) => built('GetMHT', `${url}/p${k}.html`),
    };
    const written = [];
    for (const [member, write] of Object.entries(members)) rows.forEach((_, k) => written.push([member, k, write(k)]));
    const read = browserReads(written.map((row) => row[2]));
    read.pop();
    const got = cssRules(read.map(({ texts }) => texts.join('\n')));
    const wrong = written.flatMap(([member, k], n) => (JSON.stringify(got[n]) === JSON.stringify(expected[k]) ? []
      : [`${member}: ${JSON.stringify(rows[k].page)}\n  got ${JSON.stringify(got[n])}\n  want ${JSON.stringify(expected[k])}`]));
    assert.deepEqual(wrong, [], `${wrong.length} of ${written.length} rows`);
  } finally {
    await server.stop();
  }
});

// Every builder: (mht, the page's URL, its HTML, a folder) -> the message, as text or as a zip entry.
const everyBuilder = [
  ['HtmlToMHT', (mht, url, html) => mht.HtmlToMHT(html)],
  ['HtmlToEML', (mht, url, html) => mht.HtmlToEML(html)],
  ['GetMHT', (mht, url) => mht.GetMHT(url)],
  ['GetEML', (mht, url) => mht.GetEML(url)],
  ['HtmlToMHTFile', (mht, url, html, folder) => mht.HtmlToMHTFile(html, folder.path('o.mht')) && folder.read('o.mht')],
  ['HtmlToEMLFile', (mht, url, html, folder) => mht.HtmlToEMLFile(html, folder.path('o.eml')) && folder.read('o.eml')],
  ['GetAndSaveMHT', (mht, url, html, folder) => mht.GetAndSaveMHT(url, folder.path('o.mht')) && folder.read('o.mht')],
  ['GetAndSaveEML', (mht, url, html, folder) => mht.GetAndSaveEML(url, folder.path('o.eml')) && folder.read('o.eml')],
  ['GetAndZipMHT', (mht, url, html, folder) => mht.GetAndZipMHT(url, 'o.mht', folder.path('o.zip')) && { zip: folder.path('o.zip'), entry: 'o.mht' }],
  ['GetAndZipEML', (mht, url, html, folder) => mht.GetAndZipEML(url, 'o.eml', folder.path('o.zip')) && { zip: folder.path('o.zip'), entry: 'o.eml' }],
];
const everyTask = [
  ['HtmlToMHTAsync', (mht, url, html) => mht.HtmlToMHTAsync(html)],
  ['HtmlToEMLAsync', (mht, url, html) => mht.HtmlToEMLAsync(html)],
  ['GetMHTAsync', (mht, url) => mht.GetMHTAsync(url)],
  ['GetEMLAsync', (mht, url) => mht.GetEMLAsync(url)],
];

// Each HTML part of each message, by its file name, as html5lib reads it: the text of every style element,
// and the style sheet links that stay.
const pagesRead = (items) => python(`
import base64, email, email.policy, html5lib, zipfile
out = []
for item in data:
    raw = zipfile.ZipFile(item['zip']).read(item['entry']) if 'zip' in item else item['text'].encode('latin-1')
    m = email.message_from_bytes(raw, policy=email.policy.default)
    pages = {}
    for k, p in enumerate(p for p in m.walk() if p.get_content_type() == 'text/html'):
        doc = html5lib.parse(p.get_content(), namespaceHTMLElements=False)
        name = lambda e: e.tag.split('}')[-1] if isinstance(e.tag, str) else ''
        sheet = lambda e: (e.text or '') + ''.join(c.tail or '' for c in e)
        location = p.get('Content-Location', '') or 'page'
        pages['page' if k == 0 else location.rsplit('/', 1)[-1]] = {
            'styles': [sheet(e) for e in doc.iter() if name(e) == 'style'],
            'links': [' '.join(sorted(e.attrib)) for e in doc.iter() if name(e) == 'link'],
        }
    out.append(pages)
print(json.dumps(out))`, items);

test('a sheet imported again is written where its first expansion does not apply there, by every builder', async () => {
  const files = {
    'x.css': 'i{color:red}',
    'y.css': 'k{color:red}',
    // Stays a rule for its layered import: what it expanded of x.css is thrown away with it.
    'keeps.css': '@import "x.css";\n@import "y.css" layer(l);\nq{color:green}',
    'imports.css': '@import "x.css";\nq{color:green}',
    'blue.css': 'i{color:blue}',
    'app.css': 'i{color:green}',
    'f1.html': '<html><head><style>@import "x.css";</style></head><body>one</body></html>',
    'f2.html': '<html><head><style>@import "x.css";</style></head><body>two</body></html>',
  };
  const red = 'i{color:red}';
  // [the head (or the whole page), the style texts that must be written, the links that stay, the
  // application's sheets]; {URL} stands for the site.
  const green = 'i{color:green}';
  const rows = [
    // A MathML style is no style sheet.
    ['<math><style>@import "x.css";</style></math><style>@import "x.css";</style>', [red, red], []],
    // A link applies as a sheet where its rel tokens name stylesheet and not alternate, and its type is text/css.
    ['<link rel="alternate stylesheet" type="text/css" title="alt" href="imports.css"><style>@import "x.css";</style>', [red], ['href rel title type']],
    ['<link rel="preload" as="style" type="text/css" href="imports.css"><style>@import "x.css";</style>', [red], ['as href rel type']],
    ['<link rel="icon" type="text/css" href="imports.css"><style>@import "x.css";</style>', [red], ['href rel type']],
    ['<link type="text/css" href="imports.css"><style>@import "x.css";</style>', [red], ['href type']],
    // An SVG or MathML element named link is none of HTML's.
    ['<svg><link rel="stylesheet" href="imports.css"/></svg><style>@import "x.css";</style>', [red], ['href rel']],
    ['<math><link rel="stylesheet" href="imports.css"/></math><style>@import "x.css";</style>', [red], ['href rel']],
    // A linked sheet is written in a comment, which CSS passes over.
    ['<style>@import "x.css";</style><link rel="stylesheet preload" href="blue.css"><style>@import "x.css";</style>', [red, '<!--\ni{color:blue}\n-->', red], []],
    ['<link rel="Preload&#32;STYLESHEET" href="blue.css">', ['i{color:blue}'], []],
    // The application's sheets go before the head's end tag, not one spelled in a title or a script.
    ['<html><head><title>a</head>b</title></head><body><style>i{color:blue}</style><style>@import "app.css";</style></body></html>', [`<!--\n${green}\n-->`, 'i{color:blue}', green], [], ['app.css']],
    ['<html><head><title>t</title><script>var h = "</head>";</script></head><body><style>i{color:blue}</style><style>@import "app.css";</style></body></html>', [`<!--\n${green}\n-->`, 'i{color:blue}', green], [], ['app.css']],
    ['<style>@import "keeps.css";</style><style>@import "x.css";</style>', ['@import url({URL}/keeps.css);', red], []],
    // Nothing applies in a template, nor in a style of another type.
    ['<template><style>@import "x.css";</style></template><style>@import "x.css";</style>', [red, red], []],
    ['<style type="text/plain">@import "x.css";</style><style>@import "x.css";</style>', [red, red], []],
    // The type is read with its references, a blank written as one too: no such style applies.
    ['<style type="text/css&#32;">@import "x.css";</style><style>@import "x.css";</style>', [red, red], []],
    ['<style type="&#9;text/css">@import "x.css";</style><style>@import "x.css";</style>', [red, red], []],
    ['<template><link rel="stylesheet" href="x.css"></template><style>@import "x.css";</style>', [red, red], []],
    // A later import comes later in the cascade, over the rules between.
    ['<style>@import "x.css";</style><style>i{color:blue}</style><style>@import "x.css";</style>', [red, 'i{color:blue}', red], []],
    ['<style>@import "x.css";\np{color:blue}</style><style>@import "x.css";</style>', [`${red}\np{color:blue}`, red], []],
    // A disabled sheet applies nowhere: its link stays, and what it imports counts as no import.
    ['<link rel="stylesheet" disabled href="imports.css"><style>@import "x.css";</style>', [red], ['disabled href rel']],
    // The ordinary page: a repeat with nothing between is passed over, a link's sheet is written in.
    ['<style>@import "x.css";</style><style>@import "x.css";</style>', [red, ''], []],
    ['<link rel="stylesheet" href="imports.css">', [`${red}\nq{color:green}`], []],
    ['<link rel="stylesheet" href="x.css"><style type="TEXT/CSS">@import "x.css";</style>', [red, ''], []],
  ];
  rows.forEach(([head], i) => {
    files[`p${i}.html`] = head.startsWith('<html>') ? head : `<html><head><title>t</title>${head}</head><body><i>x</i></body></html>`;
  });
  // Two frames, each a document of its own.
  files['frames.html'] = '<html><head><title>t</title></head><frameset cols="50%,50%"><frame src="f1.html"><frame src="f2.html"></frameset></html>';
  const { folder, server, url } = await site(files);
  try {
    const written = [];
    const pages = [...rows.map((_, i) => `p${i}.html`), 'frames.html'];
    for (const name of pages) {
      const make = () => {
        const mht = new quorvan.Mht();
        mht.BaseUrl = `${url}/`;
        for (const sheet of rows[pages.indexOf(name)]?.[3] || []) mht.AddExternalStyleSheet(`${url}/${sheet}`);
        return mht;
      };
      const html = folder.read(`site/${name}`).toString();
      for (const [member, call] of everyBuilder) {
        const result = succeeds(make(), call(make(), `${url}/${name}`, html, tempFolder()));
        written.push([name, member, result.zip ? result : { text: Buffer.isBuffer(result) ? result.toString('latin1') : result }]);
      }
      for (const [member, start] of everyTask) {
        const task = start(make(), `${url}/${name}`, html);
        await runTask(task);
        assert.equal(task.TaskSuccess, true, `${member} ${name}: ${task.ResultErrorText}`);
        written.push([name, member, { text: task.GetResultString() }]);
      }
    }
    const read = pagesRead(written.map(([, , item]) => item));
    const got = [];
    const want = [];
    written.forEach(([name, member], k) => {
      const row = rows[pages.indexOf(name)];
      // Frames are loaded by the builders that fetch the page; each frame's document has the sheet.
      const parts = row ? [['page', row[1], row[2]]]
        : Object.keys(read[k]).filter((part) => part !== 'page').map((part) => [part, [red], []]);
      if (!row) assert.deepEqual(Object.keys(read[k]).sort(), ['f1.html', 'f2.html', 'page'], member);
      for (const [part, styles, links] of parts) {
        const page = read[k][part];
        got.push([`${member} ${name} ${part}`, page.styles, page.links]);
        want.push([`${member} ${name} ${part}`, styles.map((text) => text.replaceAll('{URL}', url)), links]);
      }
    });
    const rules = cssRules([...got, ...want].map(([, styles]) => styles.join('\n</>\n')));
    const wrong = got.flatMap(([label, , links], k) => {
      const same = JSON.stringify(rules[k]) === JSON.stringify(rules[got.length + k]) &&
        JSON.stringify(links) === JSON.stringify(want[k][2]);
      return same ? [] : [`${label}: got ${JSON.stringify(got[k][1])} ${JSON.stringify(links)}, want ${JSON.stringify(want[k][1])} ${JSON.stringify(want[k][2])}`];
    });
    assert.deepEqual(wrong, [], `${wrong.length} of ${got.length} rows`);
  } finally {
    await server.stop();
  }
});

test('past the cap, the sheets that one style expanded stay written in: the rules after them are left out', async () => {
  // 1,005 imports in one style, and a style importing a sheet that imports 1,005: the first 1,000 sheets are
  // written in (all.css is one of them), and the rest are left out rather than kept as rules that would take
  // every expansion back.
  const sheets = Object.fromEntries(Array.from({ length: 1005 }, (_, n) => [`s${n}.css`, `.c${n}{color:red}`]));
  sheets['all.css'] = Array.from({ length: 1005 }, (_, n) => `@import "s${n}.css";`).join('\n') + '\n.own{color:blue}';
  const { folder, server, url } = await site(sheets);
  try {
    const direct = `<style>${Array.from({ length: 1005 }, (_, n) => `@import "s${n}.css";`).join('')}</style>`;
    const nested = '<style>@import "all.css";</style>';
    for (const [shape, style, own, count] of [['direct', direct, false, 1000], ['nested', nested, true, 999]]) {
      for (const [member, call] of everyBuilder.filter(([name]) => name === 'HtmlToMHT' || name === 'HtmlToEML')) {
        const mht = new quorvan.Mht();
        mht.BaseUrl = `${url}/`;
        const html = `<html><head><title>t</title>${style}</head><body><i>x</i></body></html>`;
        const [read] = pagesRead([{ text: succeeds(mht, call(mht, `${url}/p.html`, html, folder)) }]);
        const text = read.page.styles.join('\n');
        assert.equal((text.match(/\.c\d+\{color:red\}/g) || []).length, count, `${shape} ${member}`);
        assert.doesNotMatch(text, /@import/, `${shape} ${member}`);
        assert.equal(text.includes('.own{color:blue}'), own, `${shape} ${member}`);
      }
    }
  } finally {
    await server.stop();
  }
});

test('past the cap, an import inside an imported sheet is left out, and a rule kept after withdrawn sheets stays', async () => {
  // 998 sheets first, so that the cap falls on the first rule of b.css; 999, so that it falls on p.css after
  // e0.css went back to being a rule for the layered import beside it.
  const sheets = { 'a.css': '.a{color:red}', 'b.css': '@import "c.css";\n.b{color:red}', 'c.css': '.c{color:red}' };
  for (const n of ['e0', 'l', 'p']) sheets[`${n}.css`] = `.${n}{color:red}`;
  const styles = [];
  for (let i = 0; i < 999; i++) {
    sheets[`s${i}.css`] = `.c${i}{color:red}`;
    styles.push(`<style>@import "s${i}.css";</style>`);
  }
  const { folder, server, url } = await site(sheets);
  try {
    const shapes = [
      ['nested', 998, '<style>@import "a.css"; @import "b.css"; i{color:green}</style>', (last) => last.replace(/\s+/g, ' ').trim() === '.a{color:red} .b{color:red} i{color:green}'],
      ['withdrawn', 999, '<style>@import "e0.css"; @import "l.css" layer(a); @import "p.css";</style>', (last) => /@import url\([^)]*\/p\.css\)/.test(last) && !/\.p\{/.test(last)],
    ];
    for (const [shape, before, style, holds] of shapes) {
      for (const [member, call] of everyBuilder.filter(([name]) => name === 'HtmlToMHT' || name === 'HtmlToEML')) {
        const mht = new quorvan.Mht();
        mht.BaseUrl = `${url}/`;
        const html = `<html><head><title>t</title>${styles.slice(0, before).join('')}${style}</head><body><i>x</i></body></html>`;
        const [read] = pagesRead([{ text: succeeds(mht, call(mht, `${url}/p.html`, html, folder)) }]);
        const last = read.page.styles.at(-1);
        assert.ok(holds(last), `${shape} ${member}: ${last}`);
      }
    }
  } finally {
    await server.stop();
  }
});

test('an @import past the cap of expanded sheets stays a rule naming its sheet, so a reader online applies it', async () => {
  const { folder, server, url } = await site({ 'x.css': 'i{color:red}' });
  try {
    // Each style for other media, so that none is passed over as a repeat.
    const styles = Array.from({ length: 1001 }, (_, n) => `<style media="(min-width:${n}px)">@import "x.css";</style>`);
    const html = `<html><head><title>t</title>${styles.join('')}</head><body><i>x</i></body></html>`;
    const built = [];
    for (const [member, call] of everyBuilder.filter(([name]) => name === 'HtmlToMHT' || name === 'HtmlToEML')) {
      const mht = new quorvan.Mht();
      mht.BaseUrl = `${url}/`;
      built.push([member, { text: succeeds(mht, call(mht, `${url}/p.html`, html, folder)) }]);
    }
    const read = pagesRead(built.map(([, item]) => item));
    built.forEach(([member], k) => {
      const written = read[k].page.styles;
      assert.equal(written.length, 1001, member);
      assert.deepEqual(written.slice(0, 1000).filter((text) => text.trim() !== 'i{color:red}'), [], member);
      assert.equal(written[1000].trim(), `@import url(${url}/x.css);`, member);
    });
  } finally {
    await server.stop();
  }
});
