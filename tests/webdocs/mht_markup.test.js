'use strict';

// The archive builders read a page's markup where a browser's tokenizer reads it: comments, CDATA sections,
// bogus comments, and the SVG and MathML content in which a CDATA section is text. html5lib builds the tree
// of the page given and of the page that each builder writes (taken out of the message by Python's email);
// the builder embeds the image exactly where the browser loads it, and the page it writes has the same HTML
// images, the same paragraph and the same text.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { python, runTask, startPeer, succeeds, tempFolder } = require('../support');
const { quorvan } = require('../support');

const png = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');
const cdata = '<![CDATA[ a > <!-- ]]>';

// [name, body]: IMG is an image of the page's server, KEEP a paragraph that the browser shows.
const rows = [
  // A CDATA section holding '>' before "<!--", in SVG or MathML content however the content was entered.
  ['after <svg>', `<svg>${cdata}IMG KEEP--></svg>`],
  ['after <math>', `<math>${cdata}IMG KEEP--></math>`],
  ['after a comment in svg', `<svg><!--c-->${cdata}IMG KEEP--></svg>`],
  ['after </g> and <rect/>', `<svg><g></g><rect/>${cdata}IMG KEEP--></svg>`],
  ['in foreignObject after <b>x</b>', `<svg><foreignObject><b>x</b>${cdata}IMG KEEP--></foreignObject></svg>`],
  ['in foreignObject after <br>', `<svg><foreignObject><br>${cdata}IMG KEEP--></foreignObject></svg>`],
  ['in foreignObject after <p>x</p>', `<svg><foreignObject><p>x</p>${cdata}IMG KEEP--></foreignObject></svg>`],
  ['in desc after <i>x</i>', `<svg><desc><i>x</i>${cdata}IMG KEEP--></desc></svg>`],
  ['in mtext after <b>x</b>', `<math><mtext><b>x</b>${cdata}IMG KEEP--></mtext></math>`],
  ['after </mi>', `<math><mi>x</mi>${cdata}IMG KEEP--></math>`],
  ['50 foreignObjects deep after <div></div>', `${'<svg><foreignObject>'.repeat(50)}<div></div>${cdata}IMG KEEP-->`],
  ['1000 g deep', `<svg>${'<g>'.repeat(1000)}${cdata}IMG KEEP-->`],
  ['no comment end later', '<svg><![CDATA[ 1 > 0 <!-- ]]></svg>IMG KEEP IMG'],
  // Where the content is HTML again, "<![CDATA[" is a bogus comment to its first '>'.
  ['after </svg>', '<svg></svg><![CDATA[>IMG KEEP]]>'],
  ['after </math>', '<math><mi>x</mi></math><![CDATA[>IMG KEEP]]>'],
  ['after nested svgs', '<svg><svg></svg></svg><![CDATA[>IMG KEEP]]>'],
  ['after <svg/>', '<svg/><![CDATA[>IMG KEEP]]>'],
  ['after an HTML tag ends the svg', '<svg><g><p>x</p><![CDATA[>IMG KEEP]]>'],
  ['in HTML', '<![CDATA[ a > IMG ]]>KEEP'],
  // An inline frame's text ends at its end tag as HTML writes it, blanks and all.
  ['iframe ended by </iframe >', '<iframe src="f.html"></iframe >IMG KEEP'],
  ['iframe ended by </IFRAME\t>', '<iframe src="f.html"></IFRAME\t>IMG KEEP</iframe>'],
  // In SVG or MathML an iframe is an element like any other, ended as the tokenizer ends it.
  ['svg iframe self-closed, an HTML iframe later', '<svg><iframe/><rect/></svg>IMG KEEP<iframe></iframe>'],
  ['svg iframe left by an HTML element', '<svg><iframe src="f.html">IMG KEEP</iframe></svg>'],
  ['math iframe holding its end tag in CDATA and a comment', '<math><iframe><![CDATA[</iframe>]]><!-- </iframe> --></iframe></math>IMG KEEP'],
  // Unclosed sections run to the end of the page, read once.
  ['200,000 unclosed sections', `<svg><g>${'<![CDATA[<!--'.repeat(200000)}-->IMG KEEP`],
  // SVG's image is SVG's element: written as an img it would end the svg.
  ['svg image', '<svg><image href="a.png"/><image src="a.png"/><circle r="1"/></svg>IMG KEEP'],
  // The ordinary pages: an image beside inline SVG, HTML's image tag, comments and a processing instruction.
  ['ordinary', '<svg viewBox="0 0 1 1"><circle r="1"/><text>t</text></svg>IMG KEEP'],
  ['HTML image', '<image src="a.png">KEEP'],
  ['comments and a PI', '<!-- x --><?x <!-- ?>IMG KEEP<svg><![CDATA[<!--]]>--></svg>'],
];

const member = (name, call) => [name, call];
// Each builder form: (mht, the page's URL, its HTML, a folder) -> the message it wrote, as bytes.
const members = [
  member('HtmlToMHT', (mht, url, html) => mht.HtmlToMHT(html)),
  member('HtmlToEML', (mht, url, html) => mht.HtmlToEML(html)),
  member('GetMHT', (mht, url) => mht.GetMHT(url)),
  member('GetEML', (mht, url) => mht.GetEML(url)),
  member('HtmlToMHTFile', (mht, url, html, folder) => mht.HtmlToMHTFile(html, folder.path('o.mht')) && folder.read('o.mht')),
  member('HtmlToEMLFile', (mht, url, html, folder) => mht.HtmlToEMLFile(html, folder.path('o.eml')) && folder.read('o.eml')),
  member('GetAndSaveMHT', (mht, url, html, folder) => mht.GetAndSaveMHT(url, folder.path('o.mht')) && folder.read('o.mht')),
  member('GetAndSaveEML', (mht, url, html, folder) => mht.GetAndSaveEML(url, folder.path('o.eml')) && folder.read('o.eml')),
  member('GetAndZipMHT', (mht, url, html, folder) => mht.GetAndZipMHT(url, 'o.mht', folder.path('o.zip')) && { zip: folder.path('o.zip'), entry: 'o.mht' }),
  member('GetAndZipEML', (mht, url, html, folder) => mht.GetAndZipEML(url, 'o.eml', folder.path('o.zip')) && { zip: folder.path('o.zip'), entry: 'o.eml' }),
];
const tasks = [
  member('HtmlToMHTAsync', (mht, url, html) => mht.HtmlToMHTAsync(html)),
  member('HtmlToEMLAsync', (mht, url, html) => mht.HtmlToEMLAsync(html)),
  member('GetMHTAsync', (mht, url) => mht.GetMHTAsync(url)),
  member('GetEMLAsync', (mht, url) => mht.GetEMLAsync(url)),
];

// For each page, html5lib's HTML images and the text of the paragraph and of the body (comments are none of
// it); for each message, the same of its HTML part and the number of image parts.
const readings = (items) => python(`
import base64, email, html5lib, io, zipfile
from email import policy
H = '{http://www.w3.org/1999/xhtml}'
def tree(html):
    doc = html5lib.parse(html, namespaceHTMLElements=True)
    body = doc.find(H + 'body')
    return {'imgs': len([e for e in doc.iter() if e.tag == H + 'img']),
            'keep': [''.join(e.itertext()) for e in doc.iter() if isinstance(e.tag, str) and e.get('id') == 'keep'],
            'text': ''.join((e.text or '' if isinstance(e.tag, str) else '') + (e.tail or '') for e in body.iter())}
out = []
for item in data:
    if 'page' in item:
        out.append(tree(item['page']))
        continue
    raw = zipfile.ZipFile(item['zip']).read(item['entry']) if 'zip' in item else base64.b64decode(item['bytes'])
    message = email.message_from_bytes(raw, policy=policy.default)
    reading = tree(message.get_body(preferencelist=('html',)).get_content())
    reading['images'] = len([p for p in message.walk() if p.get_content_type() == 'image/png'])
    out.append(reading)
print(json.dumps(out))`, items);

const asItem = (result) => (result.zip ? result : { bytes: Buffer.from(result, typeof result === 'string' ? 'latin1' : undefined).toString('base64') });

test('every builder embeds an image exactly where html5lib loads it, and writes the page as html5lib read it', async () => {
  const site = tempFolder();
  site.write('a.png', png);
  const server = await startPeer('/usr/bin/python3', (port) => ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', site.path('')]);
  const base = `http://127.0.0.1:${server.port}/`;
  try {
    const pages = [];
    const written = [];
    for (const [index, [name, body]] of rows.entries()) {
      const html = `<html><head><meta charset="utf-8"><title>t</title></head><body><p>x</p>${body
        .replaceAll('IMG', '<img src="a.png">')
        .replaceAll('KEEP', '<p id=keep>k</p>')}<p>y</p></body></html>`;
      fs.writeFileSync(site.path(`${index}.html`), html);
      pages.push({ page: html });
      const url = `${base}${index}.html`;
      const make = () => {
        const mht = new quorvan.Mht();
        mht.BaseUrl = base;
        return mht;
      };
      for (const [label, call] of members) {
        const mht = make();
        written.push([name, label, asItem(succeeds(mht, call(mht, url, html, tempFolder())))]);
      }
      for (const [label, start] of tasks) {
        const task = start(make(), url, html);
        await runTask(task);
        assert.ok(task.GetResultString(), `${label} "${name}"`);
        written.push([name, label, asItem(task.GetResultString())]);
      }
    }
    const given = readings(pages);
    const read = readings(written.map(([, , item]) => item));
    const failures = [];
    read.forEach((got, at) => {
      const [name, label] = written[at];
      const want = given[rows.findIndex(([row]) => row === name)];
      const faults = [];
      if ((got.images > 0) !== (want.imgs > 0)) faults.push(`${got.images} image parts where html5lib loads ${want.imgs}`);
      if (got.imgs !== want.imgs) faults.push(`${got.imgs} HTML images of ${want.imgs}`);
      if (JSON.stringify(got.keep) !== JSON.stringify(want.keep)) faults.push(`paragraph ${JSON.stringify(got.keep)} of ${JSON.stringify(want.keep)}`);
      if (got.text !== want.text) faults.push(`text of ${got.text.length} characters where html5lib shows ${want.text.length}`);
      if (faults.length) failures.push(`${label} "${name}": ${faults.join('; ')}`);
    });
    assert.deepEqual(failures, []);
  } finally {
    await server.stop();
  }
});
