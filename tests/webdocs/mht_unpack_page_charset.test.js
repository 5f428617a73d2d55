'use strict';

// An unpacked page is written in the charset its head declares, as the tree reads it: a META spelled in a
// script's text is no declaration of the text, which is decoded already, and Python reads the file's text back.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const util = require('node:util');
const { test } = require('node:test');
const { html5libReads, quorvan, succeeds, tempFolder } = require('../support');

test('UnpackMHTString writes a page whose only META is in a script in UTF-8, its text whole', () => {
  const folder = tempFolder();
  const page = '<html><head><script>var s=\'<meta charset="koi8-r">\';</script><title>t</title></head>' +
    '<body><p>caf\u00e9 \u20ac</p></body></html>';
  const mht = 'MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary="R"\r\n\r\n--R\r\n' +
    'Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n' +
    `Content-Location: http://x.test/p.html\r\n\r\n${page}\r\n--R--\r\n`;
  const mhtObject = new quorvan.Mht();
  succeeds(mhtObject, mhtObject.UnpackMHTString(mht, folder.path(''), 'p.html', 'parts'));
  const written = fs.readFileSync(folder.path('p.html'));
  assert.equal(/<p>([^<]*)<\/p>/.exec(written.toString('utf8'))[1], 'caf\u00e9 \u20ac');
  assert.match(written.toString('utf8'), /<script>var s='<meta charset="koi8-r">';<\/script>/);
});

test('UnpackMHTString writes a page in the charset its head declares only where that charset carries its text', () => {
  const xml = '<?xml version="1.0" encoding="koi8-r"?>';
  // The head and the body's text of each page, under a utf-8 label, and the charset html5lib reads the
  // written page in; null where the call fails.
  const rows = {
    'XML declaration in a script': [`<script>var x = '${xml}';</script>`, 'caf\u00e9 \u20ac \u0416', 'utf-8'],
    'XML declaration in a comment': [`<!-- ${xml} -->`, 'caf\u00e9 \u20ac \u0416', 'utf-8'],
    'encoding in the text': ['<!-- <?xml version="1.0"?> -->', 'encoding="koi8-r" caf\u00e9 \u20ac \u0416', 'utf-8'],
    'unknown charset': ['<meta charset=bogus-cs>', 'caf\u00e9 \u20ac \u0416', 'utf-8'],
    'charset that carries the text': ['<meta charset="koi8-r">', '\u0416\u0443\u043a', 'koi8-r'],
    'charset that cannot carry the text': ['<meta charset="koi8-r">', 'caf\u00e9 \u20ac', null],
  };
  const folder = tempFolder();
  const got = {};
  const written = [];
  Object.entries(rows).forEach(([name, [head, text, charset]], i) => {
    const page = `<html><head>${head}<title>t</title></head><body><p>${text}</p></body></html>`;
    const mht = 'MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary="R"\r\n\r\n--R\r\n' +
      'Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n' +
      `Content-Location: http://x.test/p.html\r\n\r\n${page}\r\n--R--\r\n`;
    const mhtObject = new quorvan.Mht();
    const target = folder.path(`${i}`);
    const done = mhtObject.UnpackMHTString(mht, target, 'p.html', 'parts');
    const file = `${target}/p.html`;
    // A refusal writes nothing and names the charset.
    got[name] = charset === null ? [done, /Charset: koi8-r/.test(mhtObject.LastErrorText), fs.existsSync(file)] : done;
    if (done && fs.existsSync(file)) written.push([name, fs.readFileSync(file)]);
  });
  html5libReads(written.map(([, bytes]) => bytes)).forEach((reading, i) => {
    got[written[i][0]] = reading;
  });
  const want = Object.fromEntries(Object.entries(rows).map(([name, [, text, charset]]) =>
    [name, charset === null ? [false, true, false] : [charset, text]]));
  const wrong = Object.keys(rows).filter((name) => !util.isDeepStrictEqual(got[name], want[name]));
  if (process.env.SHOW_ROWS) console.log(`${wrong.length} of ${Object.keys(rows).length} wrong`);
  assert.deepEqual(got, want);
});
