'use strict';

// HtmlToXml against xmllint: what it makes of tag soup must be well-formed, with the structure repaired.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');
const { fails, python, quorvan, run, succeeds, tempFolder } = require('../support');

const folder = tempFolder();
const xmlOf = (html, setup = () => {}) => {
  const converter = new quorvan.HtmlToXml();
  setup(converter);
  converter.Html = html;
  return succeeds(converter, converter.ToXml());
};
const xpath = (xml, expression) => {
  const file = folder.write('query.xml', xml);
  return run('xmllint', ['--xpath', expression, file]).toString().replace(/\n$/, '');
};

// A small generator with a seed, so that a failure can be repeated.
function random(seed) {
  let state = seed;
  return (n) => {
    state = (state * 1103515245 + 12345) % 2 ** 31;
    return state % n;
  };
}

const pieces = [
  '<p>', '</p>', '<div class="a>b">', '</div>', '<ul>', '<li>', '</li>', '</ul>', '<table>', '<tr>', '<td>', '</td>',
  '</table>', '<b>', '</i>', '<span title=\'x"y\'>', '<img src=a.png alt=x/>', '<br>', '<a href="?a=1&b=2">', '</a>',
  '<script>if (a < b && c) { s = "]]>"; }</script>', '<style>p > q {}</style>', '<pre>a < b &amp; c</pre>',
  '<!-- note -- here -->', '<!DOCTYPE html>', '<?xml version="1.0"?>', '<![CDATA[ x ]]>', '<o:p>', '</o:p>',
  '<x-y:z 1a=2 b"c=3 :d=4>', '<form>', '</form>', '<select><option>1<option>2</select>', '<dl><dt>t<dd>d',
  '&amp;', '&nbsp;', '&#0;', '&#x1F600;', '&#xD800;', '&bogus;', '&', '< x', '<3', 'x > y', 'text ', '\u0001\u001B',
  '\uFFFE', 'é', '<p', '<div a="unterminated', '<html>', '</body>', '<textarea>', '<h1>', '</h2>', '<xmlns:a>',
  '<svg>', '<g>', '</g>', '</svg>', '<math><mi>', '</math>', '<template>', '</template>', '<foreignObject>',
  '</foreignObject>', '<desc>', '</mi>', '<text>', '</text>',
];

// Each element as its expanded name and those of its attributes, read by ElementTree, which knows namespaces.
const expandedNames = (xmls) =>
  python(
    `import xml.etree.ElementTree as ET
out = []
for text in data:
    try:
        out.append([[e.tag, sorted(e.attrib)] for e in ET.fromstring(text.encode()).iter()])
    except ET.ParseError as e:
        out.append(str(e))
print(json.dumps(out))`,
    xmls,
  );

test('the XML of generated tag soup is well-formed, with its namespaces', () => {
  const soups = [];
  for (let seed = 1; seed <= 40; ++seed) {
    const next = random(seed);
    let html = '';
    for (let i = 0; i < 60; ++i) html += pieces[next(pieces.length)];
    const xml = xmlOf(html);
    const result = spawnSync('xmllint', ['--noout', folder.write(`soup${seed}.xml`, xml)], { encoding: 'utf8' });
    assert.equal(result.status, 0, `${html}\n${result.stderr}`);
    assert.equal(result.stderr, '', html);
    soups.push({ html, xml });
  }
  const names = expandedNames(soups.map((s) => s.xml));
  names.forEach((read, i) => assert.ok(Array.isArray(read), `${soups[i].html}\n${read}`));
});

test('the prefixes that the XML uses are declared on its root', () => {
  const office = 'urn:schemas-microsoft-com:office:office';
  const cases = [
    // A page saved from an Office program, which declares o itself on html but uses w before it.
    [
      '<w:wordDocument><html xmlns:o="' + office + '"><p class=MsoNormal>a<o:p></o:p></p><v:shape o:spid="s1"></v:shape></html>',
      ['{urn:schemas-microsoft-com:office:word}worddocument', `{${office}}p`, '{urn:schemas-microsoft-com:vml}shape'],
      [`{${office}}spid`],
    ],
    [
      '<svg><use xlink:href="#a" xml:lang="en"/><svg:rect/></svg><math><mi>x</mi></math><foo:bar baz:q=1>t</foo:bar>',
      ['{http://www.w3.org/2000/svg}rect', '{urn:quorvan:prefix:foo}bar'],
      ['{http://www.w3.org/1999/xlink}href', '{http://www.w3.org/XML/1998/namespace}lang', '{urn:quorvan:prefix:baz}q'],
    ],
    [
      '<p xmlns:x="urn:mine" x:a=1 m:b=2><x:y>z</x:y><math:mi/></p>',
      ['{urn:mine}y', '{http://www.w3.org/1998/Math/MathML}mi'],
      ['{urn:mine}a', '{urn:quorvan:prefix:m}b'],
    ],
  ];
  const xmls = cases.map(([html]) => xmlOf(html));
  expandedNames(xmls).forEach((names, i) => {
    const [html, tags, attributes] = cases[i];
    assert.ok(Array.isArray(names), `${html}\n${names}`);
    for (const tag of tags) assert.ok(names.some(([t]) => t === tag), `${tag} in ${xmls[i]}`);
    for (const name of attributes) assert.ok(names.some(([, a]) => a.includes(name)), `${name} in ${xmls[i]}`);
  });
  // The names themselves stay as the page wrote them.
  assert.match(xmls[0], /<o:p\/>/);
  assert.match(xmls[1], /<use xlink:href="#a" xml:lang="en"/);
  assert.match(xmls[0], /^<\?xml[^>]*>\s*<root xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:v=/m);
});

test('two prefixes of one namespace give an element one attribute of a name, the later, as one name given twice does', () => {
  const own = 'urn:quorvan:prefix:';
  // The page, and the attributes of its p element as ElementTree reads them, by expanded name.
  const cases = [
    ['<p xmlns:a="urn:u" xmlns:b="urn:u" a:x="1" b:x="2">t</p>', { '{urn:u}x': '2' }],
    ['<p xmlns:A="urn:u" xmlns:b="urn:u" A:X=1 b:x=2 B:x=3>t</p>', { '{urn:u}x': '3' }],
    ['<p xmlns:a="http://www.w3.org/1999/xlink" a:href="1" xlink:href="2">t</p>', { '{http://www.w3.org/1999/xlink}href': '2' }],
    [`<p xmlns:a="${own}b" b:x=1 a:x=2>t</p>`, { [`{${own}b}x`]: '2' }],
    // Declared on an ancestor, and shadowed or redeclared on the element itself.
    ['<div xmlns:a="urn:u"><p xmlns:b="urn:u" b:x=1 a:x=2 c:x=3>t</p></div>', { '{urn:u}x': '2', [`{${own}c}x`]: '3' }],
    ['<div xmlns:a="urn:u"><p xmlns:a="urn:v" xmlns:b="urn:u" a:x=1 b:x=2>t</p></div>', { '{urn:v}x': '1', '{urn:u}x': '2' }],
    ['<p xmlns:a="urn:u" xmlns:a="urn:v" xmlns:b="urn:u" a:x=1 b:x=2>t</p>', { '{urn:v}x': '1', '{urn:u}x': '2' }],
    ['<p xmlns:a="urn:u1" xmlns:b="urn:u2" a:x=1 b:x=2 x=3>t</p>', { '{urn:u1}x': '1', '{urn:u2}x': '2', x: '3' }],
  ];
  const xmls = cases.map(([html]) => xmlOf(html));
  xmls.forEach((xml, i) => {
    const result = spawnSync('xmllint', ['--noout', folder.write(`dup${i}.xml`, xml)], { encoding: 'utf8' });
    assert.equal(result.status, 0, `${cases[i][0]}\n${result.stderr}`);
    assert.equal(result.stderr, '', `${cases[i][0]}\n${xml}`);
  });
  const read = python(
    `import xml.etree.ElementTree as ET
out = []
for text in data:
    try:
        p = next(ET.fromstring(text.encode()).iter('p'))
        out.append({k: v for k, v in p.attrib.items()})
    except ET.ParseError as e:
        out.append(str(e))
print(json.dumps(out))`,
    xmls,
  );
  read.forEach((attributes, i) => assert.deepEqual(attributes, cases[i][1], `${cases[i][0]}\n${xmls[i]}`));
});

test('names that no namespace-aware reader takes are left out, their text kept', () => {
  const cases = [
    ['<p>a<x:y:z>b</x:y:z>c</p>', 'string(/root/p/text)', 'abc'],
    ['<p>a<:y>b</:y><y:>c</y:></p>', 'count(/root/p/*[name() != "text"])', '0'],
    ['<xmlns:a>t</xmlns:a>', 'string(/root/text)', 't'],
    ['<p :d=1 e:=2 f:g:h=3 a:1b=4 xmlns:xmlns="u" xmlns:xml="u" xmlns:e="" xmlns:k="http://www.w3.org/2000/xmlns/" k=5>x</p>',
      'count(/root/p/@*)', '1'],
    ['<p xmlns:xml="http://www.w3.org/XML/1998/namespace" xmlns="urn:d">x</p>', 'namespace-uri(/root/*)', 'urn:d'],
  ];
  const xmls = cases.map(([html]) => xmlOf(html));
  expandedNames(xmls).forEach((read, i) => assert.ok(Array.isArray(read), `${cases[i][0]}\n${xmls[i]}\n${read}`));
  cases.forEach(([html, expression, expected], i) =>
    assert.equal(xpath(xmls[i], expression), expected, `${html}\n${xmls[i]}`),
  );
});

test('a namespace declaration whose value is no URI reference is left out, its element kept', () => {
  const bad = ['{x}', 'a b', '%zz', 'a%4', 'é', '1a:b', ':x', 'a#b#c', 'a[b]', 'a|b', 'x}'];
  const good = ['urn:ok', 'http://[::1]/x?y#z', 'rel/path', 'a:b:c', '%41'];
  const pages = [...bad, ...good].map((value) => [
    value,
    `<html xmlns="${value}"><p xmlns:q="${value}" q:a=1>x</p></html>`,
  ]);
  const xmls = pages.map(([, html]) => xmlOf(html));
  expandedNames(xmls).forEach((read, i) => assert.ok(Array.isArray(read), `${pages[i][1]}\n${xmls[i]}\n${read}`));
  xmls.forEach((xml, i) => {
    const result = spawnSync('xmllint', ['--noout', folder.write(`ns${i}.xml`, xml)], { encoding: 'utf8' });
    assert.equal(result.status, 0, `${pages[i][1]}\n${result.stderr}`);
    const [value] = pages[i];
    const declared = xpath(xml, 'concat(namespace-uri(/root/*), "|", namespace-uri(//@*[local-name() = "a"]))');
    const expected = bad.includes(value) ? '|urn:quorvan:prefix:q' : `${value}|${value}`;
    assert.equal(declared, expected, `${pages[i][1]}\n${xml}`);
    assert.equal(xpath(xml, 'normalize-space(//*[local-name() = "p"])'), 'x', pages[i][1]);
  });
});

test('xmllint finds the repaired structure', () => {
  const cases = [
    ['<ul><li>a<li>b</ul>', 'count(/root/ul/li)', '2'],
    ['<table><td>x</td></table>', 'string(/root/table/tr/td/text)', 'x'],
    ['<body><p>a<p>b</body>', 'count(/root/body/p)', '2'],
    ['<div><span>x</div>y', 'string(/root/div/text)', 'y'],
    ['Lead <p>x < y</p>', 'concat(/root/text, "|", /root/p/text)', 'Lead |x < y'],
    ['<script>a]]>b</script>', 'string(/root/script/text)', 'a]]>b'],
    ['<a href="x?a=1&amp;b=2" HREF=y>t</a>', 'string(/root/a/@href)', 'y'],
    ['<p>Fish &amp; <b>chips</b> &#x1F600;', 'string(/root/p/text)', 'Fish & chips 😀'],
  ];
  for (const [html, expression, expected] of cases) assert.equal(xpath(xmlOf(html), expression), expected, html);
});

// Each tree in short, as ElementTree reads the XML: an element as its name and its children in brackets, a
// run of text as its quoted text (an SVG text element holds runs of its own).
const shortTrees = (xmls) =>
  python(
    `import xml.etree.ElementTree as ET
def short(e):
    parts = [json.dumps(c.text or '') if c.tag == 'text' and len(c) == 0 else short(c) for c in e]
    return e.tag + ('(' + ' '.join(parts) + ')' if parts else '')
print(json.dumps([short(ET.fromstring(x.encode()))[5:-1] for x in data]))`,
    xmls,
  );

// Checks each page's tree against its short form, and the rows marked true against html5lib too: each text
// of such a row lies in the elements where html5lib puts it, of those that the tree keeps.
function checkTrees(cases) {
  const xmls = cases.map(([html]) => xmlOf(html));
  const trees = shortTrees(xmls);
  const wrong = cases.map(([html, tree], i) => (trees[i] === tree ? '' : `${html}: ${trees[i]}`)).filter(Boolean);
  assert.deepEqual(wrong, []);

  const shared = cases.flatMap(([html, , browser], i) => (browser ? [[html, xmls[i]]] : []));
  const [ours, theirs] = python(
    `import html5lib
kept = lambda tag: tag not in ('html', 'head', 'body', 'b', 'i', 'tbody', 'root')
def texts(root, text_elements):
    out = []
    def walk(e, path):
        tag = e.tag.split('}')[-1].lower()
        if text_elements and tag == 'text' and len(e) == 0:
            out.append(['/'.join(path), e.text or ''])
            return
        here = path + [tag] if kept(tag) else path
        if e.text and not text_elements: out.append(['/'.join(here), e.text])
        for c in e:
            walk(c, here)
            if c.tail and not text_elements: out.append(['/'.join(here), c.tail])
    walk(root, [])
    joined = []
    for path, text in out:
        if joined and joined[-1][0] == path: joined[-1][1] += text
        else: joined.append([path, text])
    return joined
import xml.etree.ElementTree as ET
print(json.dumps([[texts(ET.fromstring(x.encode()), True) for x in data['xmls']],
                  [texts(html5lib.parse(h, treebuilder='etree', namespaceHTMLElements=False), False) for h in data['pages']]]))`,
    { xmls: shared.map(([, xml]) => xml), pages: shared.map(([html]) => html) },
  );
  shared.forEach(([html], i) => assert.deepEqual(ours[i], theirs[i], html));
}

test('an end tag closes nothing around the element of its name; SVG, MathML and template content end at their own', () => {
  // Mismatched HTML end tags close one level, as before; an end tag never closes past its element. Rows
  // marked true are read so by html5lib as well, as far as the elements that the tree keeps; the others
  // follow this tree's own rules (one level, a and button not nested, no breakout by a start tag in SVG).
  const cases = [
    ['<p><b><i>x</p>y</i></b>', 'p("x") "y"', true],
    ['<ul><li>a<li>b<ul><li>c</ul><li>d</ul>', 'ul(li("a") li("b" ul(li("c"))) li("d"))', true],
    ['<ol><li>a<ol><li>b</ol><li>c</ol>', 'ol(li("a" ol(li("b"))) li("c"))', true],
    ['<ul><li><span>x</li><li>y</li></ul>', 'ul(li(span("x"))) li("y")'],
    ['<ul><li><div>a</li>b</div></ul>', 'ul(li(div("a"))) "b"'],
    ['<p>a<table><tr><td>x</td></tr></table>b', 'p("a" table(tr(td("x"))) "b")', true],
    ['<table><tr><td><p>a</table>b', 'table(tr(td(p("a")))) "b"', true],
    ['<form id=a><div></form>x</div>', 'form(div("x"))', true],
    ['<button>a<button>b</button>c', 'button "a" button "bc"'],
    ['<p><button>a</p>b</button>c', 'p(button "a") "bc"'],
    ['<a href=1>x<a href=2>y</a>', 'a("x" a("y"))'],
    ['<dl><dt>a<dd>b<dt>c</dl>', 'dl(dt("a") dd("b") dt("c"))', true],
    ['<select><option>a<option>b</select>', 'select(option("a") option("b"))', true],
    ['<h1>a<h2>b</h1>c', 'h1("a" h2("b") "c")'],
    ['<body><div>a</body><p>b</html><i>c', 'body(div("a" p("bc")))', true],
    ['</p>x', '"x"', true],
    // SVG and MathML: an end tag closes its element and all inside it; an HTML element's leaves the content.
    ['<svg><g><circle></g></svg><b>x</b>', 'svg(g(circle)) "x"', true],
    ['<div><svg><p>in</svg>z</div>', 'div(svg(p("in")) "z")'],
    ['<div><svg><title><b>t</b></title></svg>after</div>', 'div(svg(title("t")) "after")', true],
    ['<div><svg><g></div>x', 'div(svg(g)) "x"', true],
    ['<svg><g></foo>t<circle/></svg>', 'svg(g("t" circle))', true],
    ['<body><svg><g></body>t</svg>x', 'body(svg(g("t")) "x")', true],
    ['<svg><foreignObject><div>a</div>b</foreignObject></svg>c', 'svg(foreignobject(div("a") "b")) "c"', true],
    ['<math><mi><p>x</p></mi></math>y', 'math(mi(p("x"))) "y"', true],
    ['<div><math><mi></mi><mo>+</math>y</div>', 'div(math(mi mo("+")) "y")', true],
    // At an integration point, the end tags of elements around it are ignored; that of the point itself
    // closes it from its own content, and SVG or MathML inside ends at those of the content around.
    ['<div><svg><foreignObject></div>x', 'div(svg(foreignobject("x")))', true],
    ['<div><math><mi></div>x', 'div(math(mi("x")))', true],
    ['<div><svg><title></div>x</svg>y', 'div(svg(title("x")) "y")', true],
    ['<svg><foreignObject><span>a</svg>b', 'svg(foreignobject(span("ab")))', true],
    ['<svg><desc>d<div>a</svg>b', 'svg(desc("d" div("ab")))', true],
    ['<math><annotation-xml encoding="text/html"><p>a</math>b', 'math(annotation-xml(p("ab")))', true],
    ['<svg><foreignObject><div></foreignObject>a</svg>b', 'svg(foreignobject(div("ab")))', true],
    ['<svg><desc><span>a</desc>b</svg>c', 'svg(desc(span("a")) "b") "c"', true],
    ['<div><svg><foreignObject><svg><g></div>x', 'div(svg(foreignobject(svg(g("x")))))', true],
    ['<math><mi><svg><g></math>x', 'math(mi(svg(g))) "x"', true],
    ['<ul><li>a<svg><foreignObject><li>b</svg>c</ul>', 'ul(li("a" svg(foreignobject(li("bc")))))', true],
    ['<dl><dt>a<svg><desc><dd>b</svg>c</dl>', 'dl(dt("a" svg(desc(dd("bc")))))', true],
    ['<table><tr><td>a<svg><foreignObject><td>b</svg>c</table>', 'table(tr(td("a" svg(foreignobject)) td("bc")))', true],
    // The end tags of a table and its parts open around the point close them from inside it, as elsewhere.
    ['<table><tr><td><svg><foreignObject>a</table><p>rest', 'table(tr(td(svg(foreignobject("a"))))) p("rest")', true],
    ['<table><tr><td><math><mi>a</table>b', 'table(tr(td(math(mi("a"))))) "b"', true],
    ['<table><tr><td><svg><foreignObject><div>a</td><td>b</table>c', 'table(tr(td(svg(foreignobject(div("a")))) td("b"))) "c"', true],
    ['<table><caption><svg><desc>a</caption><tr><td>b</table>c', 'table(caption(svg(desc("a"))) tr(td("b"))) "c"', true],
    ['<table><tr><td><svg><desc><p>a</tr><tr><td>b</table>', 'table(tr(td(svg(desc(p("a"))))) tr(td("b")))', true],
    ['<table><tbody><tr><td><math><mtext>a</tbody></table>b', 'table(tbody(tr(td(math(mtext("a")))))) "b"', true],
    ['<table><tr><td><svg><foreignObject><div>a</caption>b</table>c', 'table(tr(td(svg(foreignobject(div("ab")))))) "c"', true],
    ['<table><tr><td><svg><foreignObject><table><tr><td>a</table>b</table>c', 'table(tr(td(svg(foreignobject(table(tr(td("a"))) "b"))))) "c"', true],
    ['<div><svg><foreignObject><p>a</td></tr></table></div>b', 'div(svg(foreignobject(p("ab"))))', true],
    ['<table><tr><td><svg><foreignObject><svg><g>a</table>b', 'table(tr(td(svg(foreignobject(svg(g("a"))))))) "b"', true],
    // That of an HTML element leaves it only where the element is in scope: not past a cell or a select, and
    // past a list of definitions.
    ['<dl><dt>x<table><tr><td>y<svg>y</dl>w</table>', 'dl(dt("x" table(tr(td("y" svg("yw"))))))', true],
    ['<div><table><tr><td><svg>y</div>w</table>', 'div(table(tr(td(svg("yw")))))', true],
    ['<div><select><svg>y</div>w</select>', 'div(select(svg("yw")))'],
    ['<div><dl><dt><svg>y</div>w', 'div(dl(dt(svg("y")) "w"))'],
    ['<dl><dt>a<dl><dt>b<svg>y</dl>w</dl>z', 'dl(dt("a" dl(dt("b" svg("y"))) "w")) "z"', true],
    // A template in SVG or MathML is an element of theirs, and an SVG text element no run of text.
    ['<svg><template></svg><p>rest', 'svg(template) p("rest")', true],
    ['<math><template><mi></math>x', 'math(template(mi)) "x"', true],
    ['<svg><text><tspan>a</text>after</svg>', 'svg(text(tspan("a")) "after")', true],
    ['<svg><text>a</text>b<text>c</text></svg>', 'svg(text("a") "b" text("c"))', true],
    // A template's content ends at its end tag, and no end tag inside it reaches an element around it.
    ['<template><div><p>a</template>b', 'template(div(p("a"))) "b"'],
    ['<div><template><span><template>x</span></template>y</template>z</div>', 'div(template(span(template("x") "y")) "z")'],
    ['<div><template><p>a</div>b</template>c', 'div(template(p("ab")) "c")'],
    ['<template><svg></template>x', 'template(svg) "x"'],
    ['<template><svg><foreignObject><div></template>x', 'template(svg(foreignobject(div))) "x"'],
    ['<template><svg><desc>a</template>b', 'template(svg(desc("a"))) "b"'],
    ['<template><svg><desc><svg><g>a</template>b', 'template(svg(desc(svg(g("a"))))) "b"'],
    ['<table><tr><td><template><svg><desc>a</table>b</template>c</table>d', 'table(tr(td(template(svg(desc("ab"))) "c"))) "d"'],
    // An end tag ignored once is taken again once the elements around it have changed.
    ['<svg><foreignObject><div><template></div></template></div>x</foreignObject></svg>y', 'svg(foreignobject(div(template) "x")) "y"'],
    ['<template><div><template></div></template></div>x</template>y', 'template(div(template) "x") "y"'],
    ['<svg><desc><template><div></desc></template></desc>c</svg>d', 'svg(desc(template(div)) "c") "d"'],
    // Items, rows, cells and options open around a template are not closed by those inside it.
    ['<ul><li>a<template><li>b</template>c</ul>', 'ul(li("a" template(li("b")) "c"))'],
    ['<table><tr><td>a<template><td>b</template>c</td></tr></table>', 'table(tr(td("a" template(td("b")) "c")))'],
    ['<table><tr><td>a<template><tr><td>b</template>c</table>', 'table(tr(td("a" template(tr(td("b"))) "c")))'],
    ['<dl><dt>a<template><dd>b</template>c<dd>d</dl>', 'dl(dt("a" template(dd("b")) "c") dd("d"))'],
    ['<div><select><option>a<template><option>b</template></select>x</div>', 'div(select(option("a" template(option("b")))) "x")'],
  ];
  checkTrees(cases);
});

test('blocks, definitions, options, forms and tables close what they imply; SVG names its own elements', () => {
  const divs = (n, inner) => (n ? `div(${divs(n - 1, inner)})` : inner);
  const terms = (n, inner) => (n ? `dl(dt(${terms(n - 1, inner)}))` : inner);
  const cases = [
    // An end tag or a start tag ends the elements that it implies closed, the outermost one too.
    ['<select><option>a</select>x', 'select(option("a")) "x"', true],
    ['<dl><dt>a<dd>b<dt>c</dl>x', 'dl(dt("a") dd("b") dt("c")) "x"', true],
    ['<dl><dt><div>a<dd>b</dl>', 'dl(dt(div("a")) dd("b"))', true],
    ['<dl><dd><ul><li>a<dt>b</ul></dl>', 'dl(dd(ul(li("a" dt("b")))))', true],
    ['<dl><dt>a<dl><dt>b<dd>c</dl><dd>d</dl>e', 'dl(dt("a" dl(dt("b") dd("c"))) dd("d")) "e"', true],
    ['<dl><dt>a<dl><dd>b</dl><dt>c</dl>', 'dl(dt("a" dl(dd("b"))) dt("c"))', true],
    ['<dl><dt>a<dl><dd>b</dl>c<dd>d</dl>e', 'dl(dt("a" dl(dd("b")) "c") dd("d")) "e"', true],
    ['<dl><dd>a<dl><dt>b</dl>c</dl>d', 'dl(dd("a" dl(dt("b")) "c")) "d"', true],
    // A list, a section or another element of structure open in the list's own term or definition does not
    // hide it from the list's end, which closes them all.
    ['<body><dl><dt>x<ul>y</dl>w', 'body(dl(dt("x" ul("y"))) "w")', true],
    ['<body><dl><dd>x<ol>y<li>i</dl>w', 'body(dl(dd("x" ol("y" li("i")))) "w")', true],
    ['<body><dl><dt>x<section>y</dl>w', 'body(dl(dt("x" section("y"))) "w")', true],
    ['<body><dl><dt><div>a</dl>b', 'body(dl(dt(div("a"))) "b")', true],
    ['<body><dl><dt>x<table><tr><td>y</dl>w', 'body(dl(dt("x" table(tr(td("yw"))))))', true],
    ['<div><dlx>a</dlx>b</div><dl><dt><dlx>c</dlx>d</dl>e', 'div(dlx("a") "b") dl(dt(dlx("c") "d")) "e"'],
    ['<dl><dt>a<dl><dd>b<ul>c</dl>d</dl>e', 'dl(dt("a" dl(dd("b" ul("c"))) "d")) "e"', true],
    // The end of a list outside a table, its cell or caption, or a select, closes nothing in them.
    ['<body><dl><dt>x<select><option>y</dl>w', 'body(dl(dt("x" select(option("yw")))))', true],
    ['<body><dl><dd>x<dl><dd>y<select><option>y<ul>y</dl>w', 'body(dl(dd("x" dl(dd("y" select(option("y" ul("yw"))))))))'],
    ['<body><dl><dd>x<table><tr><td>y<dl><dt>y<section>y</dl></dl>w', 'body(dl(dd("x" table(tr(td("y" dl(dt("y" section("y"))) "w"))))))', true],
    ['<body><dl><dd>x<table><tr><td>y</dl>w', 'body(dl(dd("x" table(tr(td("yw"))))))', true],
    ['<body><dl><dt>x<table><tr><th>y<ul>z</dl>w', 'body(dl(dt("x" table(tr(th("y" ul("zw")))))))', true],
    ['<body><dl><dt>x<table><caption>y<ul>z</dl>w', 'body(dl(dt("x" table(caption("y" ul("zw"))))))', true],
    ['<body><dl><dt>x<table><tr><td>y<dl><dd>z</dl>w</dl>v', 'body(dl(dt("x" table(tr(td("y" dl(dd("z")) "wv"))))))', true],
    ['<body><p>a<ul><li>b</ul>c', 'body(p("a") ul(li("b")) "c")', true],
    ['<body><p>a<section>b</section><h2>c</h2>', 'body(p("a") section("b") h2("c"))', true],
    // Forms do not nest.
    ['<form id=a>a<form id=b>b</form>c', 'form("ab") "c"', true],
    ['<form>a<div><form>b</div>c</form>d', 'form("a" div("b") "c") "d"', true],
    // The end tags of a table and its parts close them and all inside, at any depth, a point passed or not.
    ['<table><caption>a</table>b', 'table(caption("a")) "b"', true],
    ['<table><caption>a<tr><td>b</table>c', 'table(caption("a") tr(td("b"))) "c"', true],
    // Only a part's whole name closes a caption or a row; others are elements of the caption or the cell.
    ...['captions', 'thx', 'trx', 'theadx', 'tbodyx', 'tdx'].map((name) => [
      `<table><caption>a<${name}>b</${name}>c</table>d`,
      `table(caption("a" ${name}("b") "c")) "d"`,
      true,
    ]),
    ['<table><tr><td>x</tbodyx>y</td><td>w</td></tr></table>z', 'table(tr(td("xy") td("w"))) "z"', true],
    ['<table><caption>a</tbody></tbody></caption><tbody><tr><td>b</tbody></table>c', 'table(caption("a") tbody(tr(td("b")))) "c"', true],
    ['<table><tbody><tr><td>a</table>b', 'table(tbody(tr(td("a")))) "b"', true],
    ['<table><thead><tr><td>a</tr></table>b', 'table(thead(tr(td("a")))) "b"', true],
    ['<table><tbody><tr><td><svg><foreignObject>a</tr></table>b', 'table(tbody(tr(td(svg(foreignobject("a")))))) "b"', true],
    ['<table><tr><td><div>a</td>b<td>c', 'table(tr(td(div("a")) "b" td("c")))'],
    // A header cell gets a row as a data cell does, and closes the open cell; the end tag of a cell makes no row.
    ['<table><tr><th>a<th>b<td>c</table>', 'table(tr(th("a") th("b") td("c")))', true],
    ['<table><th>x<th>y</table>z', 'table(tr(th("x") th("y"))) "z"', true],
    ['<table><tr><td>a<th>b<td>c</table>', 'table(tr(td("a") th("b") td("c")))', true],
    ['<table><caption>c</td>y</table>', 'table(caption("cy"))', true],
    ['<table><caption>c</th>y<tr><th>z</table>', 'table(caption("cy") tr(th("z")))', true],
    // Stray end tags of parts stay ignored with others between, and the parts close once opened.
    ['<table><caption>a</tr></td><img></tr></td><tr><td>b</tr><td>c</table>d', 'table(caption("a" img) tr(td("b")) tr(td("c"))) "d"', true],
    ['<table><tr><td>a<div></thead><img></thead></div></thead>b</td></table>c', 'table(tr(td("a" div(img) "b"))) "c"', true],
    [`<table><tr><td>${'<div>'.repeat(200)}a</table>b`, `table(tr(td(${divs(200, '"a"')}))) "b"`, true],
    // Past as many lists of definitions as the search for a stop passes, an end tag in SVG still closes its element.
    [`<div>${'<dl><dt>'.repeat(129)}<svg>x</dl>y</svg>z`, `div(${terms(128, 'dl(dt(svg("x"))) "yz"')})`, true],
    [`<table><tr><td><svg><foreignObject>${'<div>'.repeat(200)}a</table><p>rest`, `table(tr(td(svg(foreignobject(${divs(200, '"a"')}))))) p("rest")`, true],
    ['<table><tr><td><svg><desc><svg><g>a</tbody><tbody><tr><td>b</td></tr></tbody></table>d', 'table(tr(td(svg(desc(svg(g("a")))))) tbody(tr(td("b")))) "d"', true],
    ['<table><tr><td><svg><foreignObject><div><svg>a</td><td>b</td></table>c', 'table(tr(td(svg(foreignobject(div(svg("a"))))) td("b"))) "c"', true],
    // In SVG a name is SVG's, whole: none is void, raw text or HTML's by its first letters.
    ['<svg><image><g></image>x</svg>y', 'svg(image(g) "x") "y"', true],
    ['<svg><metadata>m</metadata><g/></svg>x', 'svg(metadata("m") g) "x"', true],
    ['<svg><style><g></style>x</svg>y', 'svg(style(g) "x") "y"', true],
    ['<svg><marker><path/></marker></svg>x', 'svg(marker(path)) "x"', true],
  ];
  checkTrees(cases);
});

test('the options drop and keep tags', () => {
  const html = '<p>a<br>b<!-- c --><font>d</font><o:p>e</o:p></p>';
  assert.equal(xpath(xmlOf(html), 'count(//br|//comment|//font)'), '1');
  const kept = xmlOf(html, (c) => {
    c.UndropTagType('br');
    c.DropTagType('comment');
    c.DropCustomTags = true;
  });
  assert.equal(xpath(kept, 'concat(count(//br), count(//comment), count(//*[name()="o:p"]), count(//font))'), '1000');
  assert.equal(xpath(xmlOf('a&nbsp;b', (c) => (c.Nbsp = 1)), 'string(/root/text)'), 'a\u00a0b');
  assert.equal(xpath(xmlOf('a&nbsp;b', (c) => (c.Nbsp = 3)), 'string(/root/text)'), 'a&nbsp;b');

  const converter = new quorvan.HtmlToXml();
  assert.deepEqual([converter.Nbsp, converter.DropCustomTags, converter.XmlCharset], [0, false, '']);
  assert.equal(converter.DropTagType('font'), undefined);
  assert.equal(converter.LastMethodSuccess, true);
  converter.Html = 'x<a>y</a><A>z';
  assert.equal(converter.Html, 'x</a>y</a></a>z');
});

test('bytes and files are read in the charset that they declare', () => {
  const converter = new quorvan.HtmlToXml();
  converter.SetHtmlBytes(Buffer.from('\ufeff<p>Ω</p>', 'utf16le'));
  assert.equal(converter.Html, '<p>Ω</p>');
  converter.SetHtmlBytes(Buffer.from('<p>\xe9</p>', 'latin1'));
  assert.equal(converter.Html, '<p>é</p>');
  assert.match(converter.LastErrorText, /No detected charset, assuming iso-8859-1\./);

  const declared = '<meta charset="windows-1251"><p>\xc4\xe0 &euro;</p>';
  assert.ok(converter.SetHtmlFromFile(folder.write('page.html', Buffer.from(declared, 'latin1'))));
  assert.match(converter.Html, /Да &euro;/);
  assert.match(converter.ToXml(), /encoding="windows-1251"/);

  // The file is converted in the charset that it declares, and characters beyond it become references.
  assert.ok(converter.ConvertFile(folder.path('page.html'), folder.path('page.xml')), converter.LastErrorText);
  assert.equal(run('xmllint', ['--xpath', 'string(//p/text)', folder.path('page.xml')]).toString().trim(), 'Да €');

  // Without a byte-order mark, UTF-16 is known by its zero bytes, and comes out as UTF-8 with a mark.
  folder.write('wide.html', Buffer.from('<p>Ωmega</p>', 'utf16le'));
  assert.ok(converter.ConvertFile(folder.path('wide.html'), folder.path('wide.xml')), converter.LastErrorText);
  assert.equal(converter.XmlCharset, 'utf-8');
  const wide = folder.read('wide.xml');
  assert.deepEqual([...wide.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(run('xmllint', ['--xpath', 'string(//p/text)', folder.path('wide.xml')]).toString().trim(), 'Ωmega');

  const missing = converter.ReadFile(folder.path('none'));
  assert.ok(Buffer.isBuffer(missing) && missing.length === 0);
  fails(converter, missing);
  assert.equal(converter.ConvertFile(folder.path('none'), folder.path('x.xml')), false);
  assert.throws(() => converter.SetHtmlFromFile(), { message: 'Wrong number of arguments' });
});

test('a UTF-8 page keeps its bytes that are no text: Html reads null, ToXml leaves them out or, for a surrogate, gives null', () => {
  for (const [bad, text] of [['ff', '<text>ab</text>'], ['c3', '<text>ab</text>'], ['c0af', '<text>ab</text>'], ['f4908080', '<text>ab</text>'], ['eda080', null], ['edbfbf', null]]) {
    const converter = new quorvan.HtmlToXml();
    converter.SetHtmlBytes(Buffer.concat([Buffer.from('<meta charset="utf-8"><p>a'), Buffer.from(bad, 'hex'), Buffer.from('b</p>')]));
    assert.equal(converter.Html, null, bad);
    const xml = converter.ToXml();
    assert.equal(xml === null ? null : xml.match(/<text>.*<\/text>/)[0], text, bad);
  }
  // A surrogate in a name goes with the tag or attribute it names; in a comment or a value, the XML is null.
  const surrogate = Buffer.from('eda080', 'hex');
  for (const [where, before, after, expected] of [['tag', '<p', '>x</p>', /<root>\s*<meta[^>]*\/>\s*<text>x<\/text>\s*<\/root>/],
    ['attribute', '<p a', '="1">x</p>', /<p>\s*<text>x<\/text>\s*<\/p>/], ['comment', '<!--a', 'b--><p>x</p>', null], ['value', '<p title="a', 'b">x</p>', null]]) {
    const converter = new quorvan.HtmlToXml();
    converter.SetHtmlBytes(Buffer.concat([Buffer.from('<meta charset="utf-8">' + before), surrogate, Buffer.from(after)]));
    const xml = converter.ToXml();
    if (expected) assert.match(xml, expected, where);
    else assert.equal(xml, null, where);
  }
});
