'use strict';

// What a page says of itself and where it links, as a browser reads it: a template's content is inert (its
// title, base, refresh and links are not the page's, though its charset META counts; a shadow root's links
// are shown), and links are the HTML a and area and SVG a start tags that the tokenizer reads, however they
// are spelled, wherever the tree puts them. html5lib reads each page, and the spider crawls it from nginx.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');
const { startNginx } = require('../net/http/peers');
const { startSite } = require('./site');

// For each page, as html5lib builds its document, leaving out what a template holds: the first title's
// text, the first base's href, the refresh and description metas' content, the charset, and the hrefs of
// the HTML a and area elements and SVG a elements (their xlink:href where they have no href) in order. A
// template of a shadowrootmode, which html5lib does not know, gives its links and nothing else.
const browserReads = (pages) => python(`
import html5lib
from html5lib.constants import namespaces
HTML = namespaces['html']
SVG = namespaces['svg']
def reading(page):
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder('dom'))
    doc = parser.parse(page.encode('latin-1'), useChardet=False)
    found = {'title': None, 'base': None, 'refresh': None, 'description': None, 'links': []}
    def walk(node, shadow=False):
        for child in node.childNodes:
            if child.nodeType != child.ELEMENT_NODE: continue
            get = lambda a: child.getAttribute(a) if child.hasAttribute(a) else None
            if child.namespaceURI == SVG and child.localName == 'a':
                href = get('href') if get('href') is not None else get('xlink:href')
                if href is not None: found['links'].append(href.strip())
            if child.namespaceURI != HTML: walk(child, shadow); continue
            if child.localName == 'template':
                if (get('shadowrootmode') or '').lower() in ('open', 'closed'): walk(child, True)
                continue
            name = child.localName
            if shadow:
                if name in ('a', 'area') and get('href') is not None: found['links'].append(get('href').strip())
                walk(child, shadow)
                continue
            if name == 'title' and found['title'] is None:
                found['title'] = ''.join(t.data for t in child.childNodes if t.nodeType == t.TEXT_NODE).strip()
            if name == 'base' and found['base'] is None and get('href') is not None: found['base'] = get('href')
            if name == 'meta' and (get('http-equiv') or '').lower() == 'refresh' and found['refresh'] is None:
                found['refresh'] = get('content')
            if name == 'meta' and (get('name') or '').lower() == 'description' and found['description'] is None:
                found['description'] = get('content')
            if name in ('a', 'area') and get('href') is not None: found['links'].append(get('href').strip())
            walk(child)
    walk(doc)
    found['charset'] = parser.documentEncoding
    return found
print(json.dumps([reading(page) for page in data]))`, pages);

// Each page spells its head in one shape; "in" is what a template holds, "out" what the page holds.
const head = (inner, outer = '') => `<html><head>${inner}${outer}</head><body>b</body></html>`;
const inside = '<title>In</title><base href="/in/"><meta http-equiv="refresh" content="0; URL=/in">' +
  '<meta name="description" content="in">';
const outside = '<title>Out</title><meta http-equiv="refresh" content="5; URL=/out"><meta name="description" content="out">';
const headPages = {
  'template before the page\'s own': head(`<template>${inside}</template>`, outside),
  'template only': head(`<template>${inside}</template>`),
  'nested templates': head(`<template><template><p>i</p></template>${inside}</template>`, outside),
  'template left open': `<html><head><template>${inside}<body>b</body></html>`,
  'template in the body': `<html><head></head><body><template>${inside}</template>${outside}</body></html>`,
  'a stray end tag': head(`</template>${inside}`),
  'SVG template is no template': `<html><head></head><body><svg><template><title>S</title></template></svg>${outside}</body></html>`,
  // The template's end tag closes the SVG left open in it, and the template.
  'SVG left open in a template': head(`<template>${inside}<svg><g></template></svg><base href="/pb/">`, outside),
  'shadow root': `<html><head></head><body><div><template shadowrootmode="open">${inside}</template></div>${outside}</body></html>`,
  'charset META in a template': head('<template><meta charset="koi8-r"></template><title>Out</title>'),
  'ordinary head': head(outside),
  // A noscript element holds markup, as for a reader that runs no scripts.
  'refresh in a noscript': head('<noscript><meta http-equiv="refresh" content="0; URL=/ns"></noscript>'),
  'refresh in a noscript in the body': '<html><head></head><body><noscript><meta http-equiv="refresh" ' +
    'content="0; URL=/nb"></noscript>b</body></html>',
  'template opened in a noscript': head('<noscript><template></noscript>', outside),
};

// Each page holds its links in one shape.
const linkPages = {
  ordinary: '<p><a href="/p1">1</a> <a href=\'p2\'>2</a> <a href=p3>3</a> <a href="/p1">again</a></p>',
  'line break and tab': '<A\nHREF="/u1">1</A> <a\thref="/u2">2</a> <a\r\nhref = "/u3">3</a>',
  'comment, script, attribute value': '<!-- <a href="/c1"> --><script>var s = \'<a href="/s1">\';</script>' +
    '<img alt=\'<a href="/v1">\'><textarea><a href="/x1"></textarea><a href="/real">r</a>',
  area: '<map name="m"><area shape="rect" coords="0,0,1,1" href="/ar1"><area nohref></map>',
  template: '<template><a href="/t1">t</a></template><a href="/after">a</a>',
  'SVG link': '<svg><a href="/svg1"><text>s</text></a></svg><a href="/html1">h</a>',
  'SVG xlink:href, MathML': '<svg><a xlink:href="/x1">1</a><a xlink:href="/x2" href="/x3">2</a><g><a>3</a></g></svg>' +
    '<math><mrow><a href="/m1">m</a></mrow></math><a href="/h1">h</a>',
  'shadow roots': '<div><template shadowrootmode="open"><a href="/s1">1</a><svg><a href="/s2">2</a></svg></template></div>' +
    '<p><template shadowrootmode="closed"><a href="/s3">3</a></template></p><template shadowrootmode="no"><a href="/s4"></a></template>' +
    '<template><div><template shadowrootmode="open"><a href="/s5">5</a></template></div></template>',
  'reference before backslash': '<a href="&#92;l3">3</a><a href="&#x5C;l4">4</a><a href="\\l5">5</a>',
  'nested anchors': '<a href="/n1">one <a href="/n2">two</a></a><a href="/n3">three</a>',
  'first of two hrefs': '<a title="x href=/q0" href="/q1" href="/q2">q</a><a HREF = " /q3 ">q</a>',
};

// An HTML end tag reaches past the SVG or MathML elements left open in the element that it closes, and the
// link after it is HTML's; but not past an element that bounds its scope, nor for body, which closes nothing.
const yes = '<a href="/yes">y</a>';
for (const [name, html] of Object.entries({
  '</div>': `<div><svg><circle r=1></div>${yes}`,
  '</span>': `<span><svg><g></span>${yes}`,
  '</div> below many elements': `<i>${'<div><span>'.repeat(12)}<b><svg><g></div>${'</span></div>'.repeat(11)}</i>${yes}`,
  '</i> outside them': `<i>${'<div><span>'.repeat(12)}<svg><g></i>${yes}`,
  '</td>': `<table><tr><td><svg></td></tr></table>${yes}`,
  '</a>': `<a href="/first"><svg></a>${yes}`,
  '</button>, MathML': `<button><math><mrow></button>${yes}`,
  '</template>': `<template><svg><g><path></template>${yes}`,
  '</template>, MathML': `<template><math></template>${yes}`,
  '</p> in a foreignObject': `<div><svg><foreignObject><p><svg></p><a href="/fo">f</a></div>${yes}`,
  'one beyond a scope boundary': `<div><svg><desc><svg><g></div></desc></svg></div><template><math><mi></template>${yes}`,
  'one of no open element': `<div><svg></span><a href="/in">i</a></svg></div>${yes}`,
  '</body>, which closes nothing': `<body><svg></body>${yes}`,
})) linkPages[`foreign content closed by ${name}`] = html;

// Where an end tag met in SVG or MathML content finds no element of its name by the rule for that name
// (beyond its scope, beyond a special element, or closed already by a start tag of its kind), the SVG stays
// open: the title, base and refresh after it are none of the page's, and its xlink:href link is crawled.
const svgTail = '<title>Page</title><base href="/pb/"><meta http-equiv="refresh" content="0; URL=/r">' +
  '<a xlink:href="/svgonly">s</a>';
const foreignEnds = {
  '</div> beyond a td': '<div><table><tr><td><svg></div>',
  '</div> beyond a td and a span': '<div><table><tr><td><span><svg></div>',
  '</div> beyond a th': '<div><table><tr><th><svg></div>',
  '</div> beyond a caption': '<div><table><caption><svg></div>',
  '</div> beyond an object': '<div><object><svg></div>',
  '</div> beyond a marquee': '<div><marquee><svg></div>',
  '</div> beyond an applet': '<div><applet><svg></div>',
  '</span> beyond a div': '<span><div><svg></span>',
  '</li> beyond an ol': '<ul><li><ol><svg></li>',
  '</form>': '<form><div><svg></form>',
  '</li> after two li': '<ul><li>a<li>b<svg></li><svg></li>',
  '</a> after two a': '<a href="/1">x<a href="/2">y<svg></a><svg></a>',
  '</button> after two button': '<button>a<button>b<svg></button><svg></button>',
  '</dd> after a dt': '<dl><dd>a<dt>b<svg></dd>',
  '</dt> after a dd': '<dl><dt>a<dd>b<svg></dt>',
  '</option> after two option': '<div><option>a<option>b<svg></option><svg></option>',
  '</h1> after an h2': '<h1>a<h2>b</h2><svg></h1>',
  // A heading's end tag closes any heading, and a formatting element's reaches beyond a special element.
  '</h2> of an h1': '<h1><svg></h2>',
  '</b> beyond a div': '<b><div><svg></b>',
  // A template's end tag closes the template, however deep in SVG, MathML and HTML inside them.
  '</template> in HTML in a foreignObject': '<template><svg><foreignObject><div><svg></template>',
  '</template> in HTML in an mi': '<template><math><mi><span><math></template>',
  '</template> of HTML in a foreignObject': '<template><svg><foreignObject><div></template>',
};
// html5lib 1.1 has no insertion mode of a template's own: by the current rules the template's end tag closes
// it, and what follows is the page's.
const treeRules = {
  '</template> in HTML in a foreignObject': { title: 'Page', base: '/pb/', refresh: '0; URL=/r', links: ['/yes'] },
  '</template> of HTML in a foreignObject': { title: 'Page', base: '/pb/', refresh: '0; URL=/r', links: ['/yes'] },
};
for (const [name, shape] of Object.entries(foreignEnds)) {
  const page = `<html><head></head><body>${shape}${svgTail}${yes}</body></html>`;
  headPages[`foreign content and ${name}`] = page;
  linkPages[`foreign content and ${name}`] = page;
}
const treeReads = (names, pages) => browserReads(Object.values(pages))
  .map((read, index) => ({ ...read, ...treeRules[names[index].replace('foreign content and ', '')] }));

let nginx;
let site;
before(async () => {
  nginx = await startNginx();
  for (const [index, html] of Object.values(linkPages).entries()) nginx.folder.write(`www/links${index}.html`, html);
  for (const [index, html] of Object.values(headPages).entries()) nginx.folder.write(`www/head${index}.html`, html);
  site = await startSite({ '/x.gif': { headers: { 'Content-Type': 'image/gif' }, body: 'GIF89a' } });
});
after(async () => Promise.all([nginx?.stop(), site?.stop()]));

async function crawl(path) {
  const spider = new quorvan.Spider();
  spider.Initialize(`${nginx.url}${path}`);
  succeeds(spider, await new Promise((resolve) => resolve(spider.CrawlNext())));
  return spider;
}

test('a template\'s title, base, refresh and description are not the page\'s; its charset META is', async () => {
  const names = Object.keys(headPages);
  const browser = treeReads(names, headPages);
  const wrong = [];
  const check = (actual, expected, row) => {
    if (actual !== expected) wrong.push(`${row}: ${JSON.stringify(actual)}, not ${JSON.stringify(expected)}`);
  };
  for (const [index, name] of names.entries()) {
    const page = headPages[name];
    const expected = browser[index];
    const spider = await crawl(`/head${index}.html`);
    check(spider.LastHtmlTitle, expected.title ?? '', `${name}: title`);
    check(spider.LastHtmlDescription, expected.description ?? '', `${name}: description`);

    const http = new quorvan.Http();
    const refresh = http.ExtractMetaRefreshUrl(page);
    check(refresh ?? '', expected.refresh ? expected.refresh.replace(/^.*URL=/i, '') : '', `${name}: refresh`);

    // html5lib names its default where the page declares none.
    const charset = new quorvan.Charset().GetHtmlCharset(Buffer.from(page, 'latin1'));
    check(charset ?? 'windows-1252', expected.charset, `${name}: charset`);

    // The archive fetches the page's image from where its base, if any, puts it.
    const mht = new quorvan.Mht();
    mht.BaseUrl = `${site.url}/`;
    const before = (await site.requests()).length;
    succeeds(mht, mht.HtmlToMHT(page.replace('</body>', '<img src="x.gif"></body>')));
    const asked = (await site.requests()).slice(before).map((request) => request.path);
    check(asked.join(), `${expected.base ?? '/'}x.gif`, `${name}: base`);
  }
  assert.deepEqual(wrong, []);
});

test('the spider follows the a and area links that a browser reads, in every spelling, each once', async () => {
  const names = Object.keys(linkPages);
  const browser = treeReads(names, linkPages);
  const wrong = [];
  for (const [index, name] of names.entries()) {
    const spider = await crawl(`/links${index}.html`);
    const found = Array.from({ length: spider.NumUnspidered }, (_, i) => spider.GetUnspideredUrl(i));
    const expected = [...new Set(browser[index].links.map((href) => new URL(href, `${nginx.url}/`).href))];
    if (found.join() !== expected.join()) wrong.push(`${name}: ${found.join()}, not ${expected.join()}`);
  }
  assert.deepEqual(wrong, []);
});

// UnSpamify decodes the escapes inside every anchor start tag that html5lib reads, however it is spelled.
test('UnSpamify decodes the escapes of an anchor spelled with any blank or a slash after its name', () => {
  const spellings = ['<a href', '<A\nHREF', '<a\thref', '<a\r\nhref', '<a/href', '<a\fhref'];
  const written = spellings.map((spelled) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetHtmlBody(`<html><body>${spelled}="http://%65xample.test/&#47;x">x</a></body></html>`));
    email.UnSpamify();
    return email.GetHtmlBody();
  });
  const wrong = browserReads(written).map((read, i) => [spellings[i], read.links[0]])
    .filter(([, link]) => link !== 'http://example.test//x');
  assert.deepEqual(wrong, []);
});
