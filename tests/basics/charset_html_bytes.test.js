'use strict';

// The charset a page's bytes are read in, by every member that decodes a page by its META tags: as html5lib
// (and a browser) finds it in the bytes before decoding them, where a comment hides a META but the text of a
// script, a style, a title or a textarea does not.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, startNodePeer, succeeds, tempFolder } = require('../support');

// html5lib's charset and body text for each page's bytes.
const html5libReads = (pages) => python(`
import html5lib
out = []
for hex in data:
    parser = html5lib.HTMLParser()
    doc = parser.parse(bytes.fromhex(hex), useChardet=False)
    body = doc.find('.//{http://www.w3.org/1999/xhtml}body')
    out.append([parser.documentEncoding, ''.join(body.itertext())])
print(json.dumps(out))`, pages.map((page) => page.toString('hex')));

// Python's email gives the HTML part of a message as text.
const htmlPartOf = (message) => python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([p.get_content() for p in m.walk() if p.get_content_type() == 'text/html'][0]))`, message);

const decoy = '<meta charset=koi8-r>';
// Where a page spells the one charset META it has, in the head.
const places = {
  script: `<script>var s = "${decoy}";</script>`,
  style: `<style>/* ${decoy} */</style>`,
  textarea: `<textarea>${decoy}</textarea>`,
  title: `<title>${decoy}</title>`,
  xmp: `<xmp>${decoy}</xmp>`,
  noembed: `<noembed>${decoy}</noembed>`,
  noframes: `<noframes>${decoy}</noframes>`,
  iframe: `<iframe>${decoy}</iframe>`,
  'script, then a real one': `<script>var s = "${decoy}";</script><meta charset="windows-1251">`,
  element: decoy,
  comment: `<!-- ${decoy} -->`,
  'unclosed comment in a script': `<script><!-- ${decoy}</script>`,
  attribute: `<meta name="description" content="${decoy}">`,
  'processing instruction': `<?x ${decoy}?>`,
  'comment then real': `<!-- ${decoy} --><meta http-equiv="Content-Type" content="text/html; charset=windows-1251">`,
  // Browsers read no more than the first 1,024 bytes for it.
  'script past the first 1,024 bytes': `<title>${'t'.repeat(1100)}</title><script>var s = "${decoy}";</script>`,
};
// 0xC1 is "а" in KOI8-R, "Б" in Windows-1251 and "Á" in Windows-1252.
const pageOf = (head) => Buffer.concat([Buffer.from(`<html><head>${head}</head><body>`), Buffer.from([0xc1]),
  Buffer.from('</body></html>')]);
// The last character of the body, where the byte stands.
const bodyOf = (html) => /(.)<\/body>/s.exec(html ?? '')?.[1];

test('a page is decoded in the charset html5lib reads in its bytes, by every member that decodes one', async () => {
  const pages = Object.values(places).map(pageOf);
  const folder = tempFolder();
  const server = await startNodePeer((pages) => require('http').createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(Buffer.from(pages[Number(request.url.slice(1))], 'hex'));
  }), pages.map((page) => page.toString('hex')));
  try {
    const members = {
      'Charset.GetHtmlCharset': (page) => new quorvan.Charset().GetHtmlCharset(page) ?? 'windows-1252',
      'Charset.ConvertHtml': (page) => {
        const charset = Object.assign(new quorvan.Charset(), { ToCharset: 'utf-8' });
        return bodyOf(charset.ConvertHtml(page).toString('utf8'));
      },
      'Email.SetFromMimeBytes': (page) => {
        const email = new quorvan.Email();
        succeeds(email, email.SetFromMimeBytes(Buffer.concat([Buffer.from(
          'MIME-Version: 1.0\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: 8bit\r\n\r\n'), page])));
        return bodyOf(email.GetHtmlBody());
      },
      'HtmlToXml.ToXml': (page) => {
        const converter = new quorvan.HtmlToXml();
        converter.SetHtmlBytes(page);
        return /(.)<\/text>\s*<\/body>/s.exec(succeeds(converter, converter.ToXml()))?.[1];
      },
      'Mht.GetMHT': (page, i) => {
        const mht = new quorvan.Mht();
        const file = folder.write(`page${i}.html`, page);
        return bodyOf(htmlPartOf(Buffer.from(succeeds(mht, mht.GetMHT(`file://${file}`)), 'utf8').toString('latin1')));
      },
      'Http.QuickGetStr': (page, i) => {
        const http = new quorvan.Http();
        return bodyOf(succeeds(http, http.QuickGetStr(`http://127.0.0.1:${server.port}/${i}`)));
      },
    };
    const expected = html5libReads(pages);
    const names = Object.keys(places);
    const wrong = [];
    let rows = 0;
    for (const [member, read] of Object.entries(members)) {
      pages.forEach((page, i) => {
        // ConvertHtml converts from a declared charset only.
        if (member === 'Charset.ConvertHtml' && expected[i][0] === 'windows-1252') return;
        const want = member === 'Charset.GetHtmlCharset' ? expected[i][0] : expected[i][1].slice(-1);
        const got = read(page, i);
        rows += 1;
        if (got !== want) wrong.push({ member, place: names[i], got, want });
      });
    }
    if (process.env.SHOW_ROWS) console.log(`${wrong.length} of ${rows} wrong`);
    assert.deepEqual(wrong, []);
    // The table holds both readings.
    assert.deepEqual(new Set(expected.map(([charset]) => charset)), new Set(['koi8-r', 'windows-1251', 'windows-1252']));
  } finally {
    await server.stop();
  }
});
