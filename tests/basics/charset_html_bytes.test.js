'use strict';

// The charset a page's bytes are read in, by every member that decodes a page by its META tags: as html5lib
// (and a browser) finds it in the bytes before decoding them, where a comment hides a META but the text of a
// script, a style, a title or a textarea does not.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { html5libReads, python, quorvan, startNodePeer, succeeds, tempFolder } = require('../support');
const { mimeOf } = require('../support/loaders');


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
  // A tag that begins within them is read to its end: here its charset ends at byte 1,022, its '>' at 1,031.
  "script META whose '>' lies past byte 1,024": `<title>${'t'.repeat(964)}</title><script>/*<meta charset='koi8-r'        >*/</script>`,
  // They are counted in the page's bytes, 8-bit ones too (the META begins at byte 644).
  '8-bit title, then a script': `<title>${'\xe9'.repeat(600)}</title><script>var s = "${decoy}";</script>`,
  // A name no charset goes by is passed over.
  'unknown charset': '<meta charset=bogus-cs>',
  'unknown charset, then a real one': '<meta charset=bogus-cs><meta charset="windows-1251">',
  'unknown charset in a script, then a real one': '<script>"<meta charset=bogus-cs>"</script><meta charset=koi8-r>',
  // So is a transfer encoding, which is no charset.
  'base64, then a real one': '<meta charset="base64"><meta charset="windows-1251">',
  'hex, then a real one': '<meta charset=hex><meta charset=koi8-r>',
  'quoted-printable, then a real one':
    '<meta http-equiv="Content-Type" content="text/html; charset=quoted-printable"><meta charset=koi8-r>',
  // An XML declaration is one only where it opens the page.
  'XML declaration in a script': '<script>var x = \'<?xml version="1.0" encoding="koi8-r"?>\';</script>',
  'XML declaration in a comment, encoding in the text': '<!-- <?xml version="1.0"?> --><title>encoding="koi8-r"</title>',
};
// 0xC1 is "а" in KOI8-R, "Б" in Windows-1251 and "Á" in Windows-1252.
const pageOf = (head) => Buffer.concat([Buffer.from(`<html><head>${head}</head><body>`, 'latin1'), Buffer.from([0xc1]),
  Buffer.from('</body></html>')]);
// A message whose one part is the page, under no charset.
const messageOf = (page) => Buffer.concat([Buffer.from(
  'MIME-Version: 1.0\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: 8bit\r\n\r\n'), page]);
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
        succeeds(email, email.SetFromMimeBytes(messageOf(page)));
        return bodyOf(email.GetHtmlBody());
      },
      // The other loaders of MIME bytes, from bytes and from a file.
      'Email.LoadEml': (page, i) => {
        const email = new quorvan.Email();
        succeeds(email, email.LoadEml(folder.write(`page${i}.eml`, messageOf(page))));
        return bodyOf(email.GetHtmlBody());
      },
      'MailMan.LoadEml': (page, i) => {
        const mailMan = new quorvan.MailMan();
        return bodyOf(succeeds(mailMan, mailMan.LoadEml(folder.write(`page${i}.eml`, messageOf(page)))).GetHtmlBody());
      },
      'Mime.LoadMimeBytes': (page) => bodyOf(mimeOf(messageOf(page)).GetBodyDecoded()),
      'Mime.LoadMimeFile': (page, i) => {
        const mime = new quorvan.Mime();
        succeeds(mime, mime.LoadMimeFile(folder.write(`page${i}.eml`, messageOf(page))));
        return bodyOf(mime.GetBodyDecoded());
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
        // A call that fails is a wrong row too.
        let got;
        try {
          got = read(page, i);
        } catch {
          got = 'failed';
        }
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
