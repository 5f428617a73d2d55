'use strict';

// Where the archive builder, the e-mail's HTML bodies and the HTML converter find a tag: as a browser's
// tokenizer does, never by the tag's spelling in a comment, a script, a style, a textarea, a title, an
// attribute value or a CDATA section of SVG. html5lib reads each page, before and after.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');

// For each page, as html5lib builds it: the charset declarations (meta elements with a charset or an
// http-equiv Content-Type), and everything else that the page's text could hide a tag in: comments, the text
// of script, style, textarea, title and SVG elements, and every other element's attributes.
const browserReads = (pages) => python(`
import html5lib
from html5lib.constants import namespaces
SVG = namespaces['svg']
def reading(page):
    doc = html5lib.parse(page, treebuilder='dom')
    declarations, texts, comments, attributes = [], [], [], []
    def walk(node):
        for child in node.childNodes:
            if child.nodeType == child.COMMENT_NODE: comments.append(child.data)
            if child.nodeType != child.ELEMENT_NODE: continue
            attrs = sorted((a.name, a.value) for a in child.attributes.values())
            names = dict(attrs)
            if child.localName == 'meta' and ('charset' in names or names.get('http-equiv', '').lower() == 'content-type'):
                declarations.append(names.get('charset') or names.get('content'))
            else:
                attributes.append([child.localName, attrs])
            if child.localName in ('script', 'style', 'textarea', 'title') or child.namespaceURI == SVG:
                texts.append([child.localName, ''.join(t.data for t in child.childNodes if t.nodeType == t.TEXT_NODE)])
            walk(child)
    walk(doc)
    return {'declarations': declarations, 'texts': texts, 'comments': comments, 'attributes': attributes}
print(json.dumps([reading(page) for page in data]))`, pages);

// Python's email gives the HTML part of a message as text.
const htmlPartOf = (messages) => python(`
import email, email.policy
out = []
for raw in data:
    m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.default)
    out.append([p.get_content() for p in m.walk() if p.get_content_type() == 'text/html'][0])
print(json.dumps(out))`, messages);

// The charset html5lib decodes each page's bytes in, as a browser does: by the meta tags that the bytes spell
// before any is decoded, which a comment hides but a script's or a title's text does not. The pages' heads
// are ASCII.
const decodedIn = (pages) => python(`
import html5lib
out = []
for page in data:
    parser = html5lib.HTMLParser()
    parser.parse(page.encode('latin-1'), useChardet=False)
    out.append(parser.documentEncoding)
print(json.dumps(out))`, pages);

// The places a page can spell a tag without making one, each before the real tag that a member looks for.
// `bait` is what is spelled there.
const places = {
  comment: (bait) => `<!-- ${bait} -->`,
  script: (bait) => `<script>var s = '${bait}';</script>`,
  style: (bait) => `<style>b::before { content: '${bait}' }</style>`,
  textarea: (bait) => `<textarea>${bait}</textarea>`,
  title: (bait) => `<title>${bait}</title>`,
  attribute: (bait) => `<meta name="description" content='${bait}'>`,
  'svg CDATA': (bait) => `<svg><![CDATA[${bait}]]></svg>`,
  uppercase: (bait) => `<SCRIPT>var s = '${bait.toUpperCase()}';</SCRIPT>`,
};
// A bait that holds its place's own end tag cannot stand there.
const fits = (place, bait) => !bait.toLowerCase().includes(`</${place}`);

// Each builder of a page: the page it is given and the page it writes.
const builders = {
  // The page's part names the charset its bytes are read in, as html5lib reads them, after the title, where
  // the page's head declares none.
  'Mht.GetMHT': {
    baits: ['</title>', '<meta charset="utf-8">'],
    page: (place) => `<html><head>${place}<title>T</title></head><body>caf\u00e9</body></html>`,
    noHead: (place) => `<html>${place}<title>T</title><body>caf\u00e9</body></html>`,
    // The page's bytes are written in the charset they are read in.
    build(html, decoded) {
      const folder = tempFolder();
      const file = folder.write('page.html', Buffer.from(html, decoded === 'utf-8' ? 'utf8' : 'latin1'));
      const mht = new quorvan.Mht();
      return htmlPartOf([succeeds(mht, mht.GetMHT(`file://${file}`))])[0];
    },
    charset: (decoded) => `text/html;charset=${decoded}`,
  },
  // The body's head holds the one META tag that names the charset it is sent in.
  ...Object.fromEntries(['SetHtmlBody', 'AddHtmlAlternativeBody'].map((member) => [`Email.${member}`, {
    baits: ['<head>', '<meta charset="iso-8859-1">', '<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-2">'],
    page: (place) => `<html>${place}<head><title>T</title></head><body>caf\u00e9</body></html>`,
    noHead: (place) => `<html><body>${place}caf\u00e9</body></html>`,
    build(html) {
      const email = new quorvan.Email();
      email.Charset = 'utf-8';
      if (member === 'AddHtmlAlternativeBody') succeeds(email, email.AddPlainTextAlternativeBody('caf\u00e9'));
      succeeds(email, email[member](html));
      return htmlPartOf([Buffer.from(succeeds(email, email.GetMime()), 'utf8').toString('latin1')])[0];
    },
    charset: () => 'text/html;charset=utf-8',
  }])),
};

test('a tag spelled where the page holds text is no tag to the builders: the charset goes where html5lib reads the head', () => {
  const rows = [];
  for (const [member, builder] of Object.entries(builders)) {
    for (const bait of builder.baits) {
      for (const [place, spell] of Object.entries(places)) {
        if (!fits(place, bait)) continue;
        rows.push({ member, bait, place, given: builder.page(spell(bait)) });
        if (place === 'script') rows.push({ member, bait, place: 'no head', given: builder.noHead(spell(bait)) });
      }
    }
  }
  // A builder that fails on a page a browser reads is a wrong row too.
  const decoded = decodedIn(rows.map((row) => row.given));
  for (const [i, row] of rows.entries()) {
    try {
      row.written = builders[row.member].build(row.given, decoded[i]);
    } catch (error) {
      row.failed = error.message.split('\n').filter((line) => !/^\s*--/.test(line)).slice(-3).join(' ');
    }
  }
  const reads = browserReads(rows.flatMap((row) => [row.given, row.written ?? '']));
  const wrong = rows.filter((row, i) => {
    const [given, written] = [reads[2 * i], reads[2 * i + 1]];
    const same = (key) => JSON.stringify(given[key]) === JSON.stringify(written[key]);
    return row.failed || !(same('texts') && same('comments') && same('attributes') &&
      JSON.stringify(written.declarations) === JSON.stringify([builders[row.member].charset(decoded[i])]));
  });
  if (process.env.SHOW_ROWS) console.log(`${wrong.length} of ${rows.length} wrong`, JSON.stringify(wrong.map((r) => `${r.member} ${r.place} ${r.bait}`)));
  assert.deepEqual(wrong.map(({ member, bait, place, written, failed }) => ({ member, bait, place, written, failed })), []);
  assert.ok(rows.length > 60, `${rows.length} rows`);
});

test('an ordinary page gets its charset where it always did', () => {
  const folder = tempFolder();
  for (const [title, after] of [['<title>T</title>', '<title>T</title>'], ['<TITLE>T</TITLE>', '<TITLE>T</TITLE>']]) {
    const file = folder.write('page.html', Buffer.from(`<html><head>${title}</head><body>caf\u00e9</body></html>`, 'latin1'));
    const mht = new quorvan.Mht();
    const page = htmlPartOf([succeeds(mht, mht.GetMHT(`file://${file}`))])[0];
    assert.ok(page.includes(`${after}<META http-equiv="Content-Type" content="text/html;charset=windows-1252"></head>`), page);
  }
  for (const [given, head] of [
    ['<html><head><title>T</title></head><body>caf\u00e9</body></html>', '<html><head><META http-equiv="Content-Type" content="text/html;charset=utf-8"><title>T</title></head>'],
    ['<HTML><BODY>caf\u00e9</BODY></HTML>', '<html><head><META http-equiv="Content-Type" content="text/html;charset=utf-8"></head><body>'],
    ['<html><head/><body>caf\u00e9</body></html>', '<html><head><META http-equiv="Content-Type" content="text/html;charset=utf-8"></head><body>'],
    ['<html><head><meta charset="iso-8859-1"><title>T</title></head><body>caf\u00e9</body></html>', '<html><head><META http-equiv="Content-Type" content="text/html;charset=utf-8"><title>T</title></head>'],
  ]) {
    const page = builders['Email.SetHtmlBody'].build(given);
    assert.ok(page.startsWith(head), page);
  }
});

// HtmlToXml's tree reads the text of a textarea or a title as markup, so there a bare <a> is mended as
// before; a script, a style, a comment, an attribute value and SVG's CDATA hold no tag.
test('HtmlToXml takes a bare <a> for an end tag only where it is a tag', () => {
  const kept = ['comment', 'script', 'style', 'attribute', 'svg CDATA', 'uppercase'];
  for (const place of kept) {
    for (const bait of ['<a>', '<A>']) {
      const html = `<html><body><a href="u">link</a>${places[place](bait)}<p>after</p></body></html>`;
      const converter = new quorvan.HtmlToXml();
      converter.Html = html;
      const xml = succeeds(converter, converter.ToXml());
      const shown = place === 'uppercase' ? bait.toUpperCase() : bait;
      const escaped = shown.replace('<', '&lt;').replace('>', '&gt;');
      assert.ok(xml.includes(shown) || xml.includes(escaped), `${place} ${bait}: ${xml}`);
      assert.doesNotMatch(xml, /&lt;\/a&gt;|"<\/a>|'<\/a>/, `${place} ${bait}`);
    }
  }
  const converter = new quorvan.HtmlToXml();
  converter.Html = '<html><body><p>one<a>two</p><textarea><a></textarea><p>three</p></body></html>';
  const xml = succeeds(converter, converter.ToXml());
  assert.match(xml, /<textarea\/>\s*<p>\s*<text>three<\/text>/);
});

// UnSpamify drops what the tokenizer reads as comments and declarations and decodes the escapes of the
// anchors it reads: what a script, a style, a textarea, a title, an attribute value or SVG's CDATA spells stays.
test('UnSpamify rewrites only the comments and anchors that html5lib reads', () => {
  const rows = [];
  const cases = [['comment holding >', '', '<!-- c > d -->']];
  for (const bait of ['<!x>', '<a href="%68ttp://hidden.test/">', '<!-- a -->']) {
    for (const [place, spell] of Object.entries(places)) {
      if (place !== 'comment' && fits(place, bait)) cases.push([place, bait, spell(bait)]);
    }
  }
  for (const [place, bait, fragment] of cases) {
    const given = `<html><head><title>T</title></head><body>${fragment}<a href="http://%65xample.test/">x</a></body></html>`;
    const email = new quorvan.Email();
    succeeds(email, email.SetHtmlBody(given));
    email.UnSpamify();
    succeeds(email, true);
    rows.push({ place, bait, given, written: email.GetHtmlBody() });
  }
  const reads = browserReads(rows.flatMap((row) => [row.given, row.written]));
  const wrong = rows.filter((row, i) => {
    const [given, written] = [reads[2 * i], reads[2 * i + 1]];
    const decoded = JSON.stringify(given.attributes).replace('http://%65xample.test/', 'http://example.test/');
    return JSON.stringify(given.texts) !== JSON.stringify(written.texts) || decoded !== JSON.stringify(written.attributes) ||
      written.comments.length !== 0 || /c > d|^ d -->| d --><a/.test(row.written);
  });
  if (process.env.SHOW_ROWS) console.log(`${wrong.length} of ${rows.length} wrong`);
  assert.deepEqual(wrong.map(({ place, bait, written }) => ({ place, bait, written })), []);
});

// A page that holds a noscript element loses its scripts in the archive unless PreferMHTScripts says
// otherwise; a "<noscript>" spelled as text is none.
test('Mht keeps the scripts of a page whose only <noscript> is spelled as text', () => {
  const pages = [...['comment', 'script', 'style', 'textarea', 'title', 'attribute', 'svg CDATA', 'uppercase']
    .map((place) => places[place]('<noscript>')), '<noscript>no scripts</noscript>']
    .map((fragment) => `<html><head><meta charset="utf-8"><title>T</title></head><body>${fragment}<script id="s">var x = 1;</script></body></html>`);
  const written = pages.map((page) => {
    const mht = new quorvan.Mht();
    mht.PreferMHTScripts = false;
    return htmlPartOf([succeeds(mht, mht.HtmlToMHT(page))])[0];
  });
  const kept = python(`
import html5lib
print(json.dumps([any(e.get('id') == 's' for e in html5lib.parse(p, namespaceHTMLElements=False).iter('script')) for p in data]))`, written);
  assert.deepEqual(kept, [true, true, true, true, true, true, true, true, false]);
});
