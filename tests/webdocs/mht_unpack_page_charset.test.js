'use strict';

// Every unpacked page is written in the charset its head declares, as the tree reads it and as browsers decode
// that label (ISO-8859-1 as windows-1252): a META spelled in a script's text is no declaration of the text,
// which is decoded already, nor is a transfer encoding a charset, and html5lib reads the file's text back.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const util = require('node:util');
const { test } = require('node:test');
const { html5libReads, quorvan, succeeds, tempFolder } = require('../support');

// An archive of pages under a utf-8 label: the first, and a second one (a frame's) when given.
const mhtOf = (...pages) => 'MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary="R"\r\n\r\n' +
  pages.map((page, i) => '--R\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n' +
    `Content-Location: http://x.test/${['p', 'f'][i]}.html\r\n\r\n${page}\r\n`).join('') + '--R--\r\n';
const pageOf = (head, text) => `<html><head>${head}<title>t</title></head><body><p>${text}</p></body></html>`;

// Unpacks each row's archive into a folder of its own; gives, by row, html5lib's reading ([charset, text]) of the
// file that `fileOf` names, or, for a row whose charset is `{ refused }`, whether the call failed, named that
// charset and left no folder.
const unpackRows = (rows, mhtOfRow, fileOf) => {
  const folder = tempFolder();
  const got = {};
  const written = [];
  Object.entries(rows).forEach(([name, row], i) => {
    const mhtObject = new quorvan.Mht();
    const target = folder.path(`${i}`);
    const done = mhtObject.UnpackMHTString(mhtOfRow(row), target, 'p.html', 'parts');
    const { refused } = row[2] ?? {};
    // A refusal writes nothing and names the charset.
    got[name] = refused ? [done, mhtObject.LastErrorText.includes(`Charset: ${refused}`), fs.existsSync(target)] : done;
    if (done && fs.existsSync(fileOf(target))) written.push([name, fs.readFileSync(fileOf(target))]);
  });
  html5libReads(written.map(([, bytes]) => bytes)).forEach((reading, i) => {
    got[written[i][0]] = reading;
  });
  const want = Object.fromEntries(Object.entries(rows).map(([name, [, text, charset]]) =>
    [name, charset.refused ? [false, true, false] : [charset, text]]));
  const wrong = Object.keys(rows).filter((name) => !util.isDeepStrictEqual(got[name], want[name]));
  if (process.env.SHOW_ROWS) console.log(`${wrong.length} of ${Object.keys(rows).length} wrong`);
  assert.deepEqual(got, want);
};

test('UnpackMHTString writes a page whose only META is in a script in UTF-8, its text whole', () => {
  const folder = tempFolder();
  const page = '<html><head><script>var s=\'<meta charset="koi8-r">\';</script><title>t</title></head>' +
    '<body><p>caf\u00e9 \u20ac</p></body></html>';
  const mht = mhtOf(page);
  const mhtObject = new quorvan.Mht();
  succeeds(mhtObject, mhtObject.UnpackMHTString(mht, folder.path(''), 'p.html', 'parts'));
  const written = fs.readFileSync(folder.path('p.html'));
  assert.equal(/<p>([^<]*)<\/p>/.exec(written.toString('utf8'))[1], 'caf\u00e9 \u20ac');
  assert.match(written.toString('utf8'), /<script>var s='<meta charset="koi8-r">';<\/script>/);
});

test('UnpackMHTString writes a page in the charset its head declares only where that charset carries its text', () => {
  const xml = '<?xml version="1.0" encoding="koi8-r"?>';
  const western = '\u20ac \u201cx\u201d \u2014 \u2019 caf\u00e9';
  // The head and the body's text of each page, and the charset html5lib reads the written page in.
  const rows = {
    'XML declaration in a script': [`<script>var x = '${xml}';</script>`, 'caf\u00e9 \u20ac \u0416', 'utf-8'],
    'XML declaration in a comment': [`<!-- ${xml} -->`, 'caf\u00e9 \u20ac \u0416', 'utf-8'],
    'encoding in the text': ['<!-- <?xml version="1.0"?> -->', 'encoding="koi8-r" caf\u00e9 \u20ac \u0416', 'utf-8'],
    'unknown charset': ['<meta charset=bogus-cs>', 'caf\u00e9 \u20ac \u0416', 'utf-8'],
    'charset that carries the text': ['<meta charset="koi8-r">', '\u0416\u0443\u043a', 'koi8-r'],
    'charset that cannot carry the text': ['<meta charset="koi8-r">', 'caf\u00e9 \u20ac', { refused: 'koi8-r' }],
    // ISO-8859-1 is read as windows-1252, here and by browsers, and so written.
    'iso-8859-1 with windows-1252 characters': ['<meta charset="iso-8859-1">', western, 'windows-1252'],
    'latin1 with windows-1252 characters': ['<meta http-equiv="Content-Type" content="text/html; charset=latin1">', western, 'windows-1252'],
    'iso-8859-1 that cannot carry the text': ['<meta charset="iso-8859-1">', '\u65e5\u672c', { refused: 'iso-8859-1' }],
    // A transfer encoding is no charset, and is passed over.
    'transfer encoding, then a charset': ['<meta charset="base64"><meta charset="koi8-r">', '\u0416\u0443\u043a', 'koi8-r'],
    'transfer encoding alone': ['<meta charset="quoted-printable">', 'caf\u00e9 \u20ac \u0416', 'utf-8'],
  };
  unpackRows(rows, ([head, text]) => mhtOf(pageOf(head, text)), (target) => `${target}/p.html`);
});

test('UnpackMHTString writes every page of an archive as it writes the first', () => {
  // A frame's page after a first page in UTF-8: its head and text, and the charset html5lib reads its file in.
  const rows = {
    'frame in a charset that carries its text': ['<meta charset="koi8-r">', '\u041f\u0440\u0438', 'koi8-r'],
    'frame with no charset': ['', 'caf\u00e9 \u0416', 'utf-8'],
    'frame in iso-8859-1': ['<meta charset="iso-8859-1">', '\u20ac \u201cx\u201d', 'windows-1252'],
    'frame in a charset that cannot carry its text': ['<meta charset="koi8-r">', 'caf\u00e9 \u20ac', { refused: 'koi8-r' }],
  };
  const first = pageOf('<meta charset="utf-8">', '<iframe src="http://x.test/f.html"></iframe>');
  unpackRows(rows, ([head, text]) => mhtOf(first, pageOf(head, text)), (target) => `${target}/parts/f.html`);
});
