'use strict';

// An unpacked page is written in the charset its head declares, as the tree reads it: a META spelled in a
// script's text is no declaration of the text, which is decoded already, and Python reads the file's text back.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, succeeds, tempFolder } = require('../support');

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
