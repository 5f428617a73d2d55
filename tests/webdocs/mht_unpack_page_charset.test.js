'use strict';

// Every unpacked page is written in the charset its head declares, as the tree reads it and as browsers decode
// that label (ISO-8859-1 as windows-1252): a META spelled in a script's text is no declaration of the text,
// which is decoded already, nor is a transfer encoding a charset, and html5lib reads the file's text back.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const util = require('node:util');
const { test } = require('node:test');
const { html5libReads, python, quorvan, succeeds, tempFolder } = require('../support');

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

test('UnpackMHTString, links rewritten or not, writes a page that came in the charset it declares in the bytes it came in', () => {
  const hex = (text) => Buffer.from(text.replace(/ /g, ''), 'hex');
  // The part's type, the page's META charset and the bytes of its text; each page as it came, in base64.
  const rows = {
    'us-ascii with an 8-bit byte': ['text/html; charset=us-ascii', 'us-ascii', '636166 e9'],
    'windows-1252 holding a UTF-8 quote': ['text/html; charset=windows-1252', 'windows-1252', 'e2809c 6869 e2809d'],
    'iso-8859-1 holding bytes 1252 leaves undefined': ['text/html', 'iso-8859-1', '41 81 8d 8f 90 9d e9'],
    'windows-1253 byte that is no character': ['text/html; charset=windows-1253', 'windows-1253', 'e1 aa e2'],
    'shift_jis lone lead byte': ['text/html; charset=shift_jis', 'shift_jis', '93fa 20 81 20 41'],
    'euc-kr with a UHC syllable': ['text/html', 'euc-kr', 'b0a1 8c63'],
    'gb18030 four-byte form': ['text/html; charset=gb18030', 'gb18030', 'd6d0 9439fc36'],
    'euc-jp NEC row 13': ['text/html', 'euc-jp', 'a4a2 ada1'],
    'koi8-r': ['text/html; charset=koi8-r', 'koi8-r', 'f0d2c9'],
    'shift_jis': ['text/html; charset=shift_jis', 'shift_jis', '93fa967b'],
    'windows-1252': ['text/html; charset=windows-1252', 'windows-1252', '636166e9 80'],
    'utf-8': ['text/html; charset=utf-8', 'utf-8', 'c3a9 e282ac'],
    'XHTML in koi8-r': ['application/xhtml+xml', 'koi8-r', 'f0d2c9'],
  };
  const pageOfRow = ([, charset, text]) => Buffer.concat([Buffer.from(`<html><head><meta charset="${charset}">` +
    '<title>t</title></head><body><p>'), hex(text), Buffer.from('</p><img src="i.png"></body></html>')]);
  const part = (type, location, bytes) => `--R\r\nContent-Type: ${type}\r\nContent-Transfer-Encoding: base64\r\n` +
    `Content-Location: ${location}\r\n\r\n${bytes.toString('base64')}\r\n`;
  // Straight to their locations, the parts' locations are paths; else the archive's own URLs.
  const archiveOf = (direct, ...pages) => {
    const at = direct ? '' : 'http://x.test/';
    const parts = pages.map(([type, name, bytes]) => part(type, at + name, bytes));
    return 'MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary="R"\r\n\r\n' +
      [...parts, part('image/png', `${at}i.png`, Buffer.from('png'))].join('') + '--R--\r\n';
  };
  const framing = ['text/html; charset=utf-8', 'p.html', Buffer.from(pageOf('', '<iframe src="f.html"></iframe>'))];
  // Each way: whether the page is a frame's, and whether parts go straight to their locations. Only the root
  // page's links are rewritten.
  const ways = {
    'root page': [false, false],
    'framed page': [true, false],
    'root page, straight to its location': [false, true],
    'framed page, straight to its location': [true, true],
  };
  const folder = tempFolder();
  const cases = Object.entries(ways).flatMap(([way, [framed, direct]]) => Object.entries(rows).map(([name, row]) => {
    const page = [row[0], framed ? 'f.html' : 'p.html', pageOfRow(row)];
    const mht = framed ? archiveOf(direct, framing, page) : archiveOf(direct, page);
    const file = framed && !direct ? 'parts/f.html' : page[1];
    return [`${way}: ${name}`, mht, file, direct, pageOfRow(row), framed];
  }));
  const got = {};
  const want = {};
  const written = [];
  cases.forEach(([name, mht, file, direct, page, framed], i) => {
    const mhtObject = new quorvan.Mht();
    mhtObject.UnpackDirect = Boolean(direct);
    const target = folder.path(`${i}`);
    const done = mhtObject.UnpackMHTString(mht, target, 'p.html', 'parts');
    const bytes = done && fs.existsSync(`${target}/${file}`) ? fs.readFileSync(`${target}/${file}`) : Buffer.alloc(0);
    const textOf = (b) => b.subarray(b.indexOf('<p>') + 3, b.indexOf('</p>')).toString('hex');
    // The root page's links are rewritten, and left as they are straight to its location.
    got[name] = [done, textOf(bytes), bytes.includes('src="i.png"')];
    want[name] = [true, textOf(page), Boolean(direct || framed)];
    written.push(bytes, page);
  });
  // html5lib reads each written page as it reads the page that came.
  const readings = html5libReads(written);
  cases.forEach(([name], i) => {
    got[name].push(readings[2 * i]);
    want[name].push(readings[2 * i + 1]);
  });
  const wrong = Object.keys(got).filter((name) => !util.isDeepStrictEqual(got[name], want[name]));
  if (process.env.SHOW_ROWS) console.log(`${wrong.length} of ${Object.keys(got).length} wrong`, process.env.SHOW_ROWS === "names" ? wrong : "");
  assert.deepEqual(got, want);
});

test('UnpackMHTString writes the controls that windows-1252 reads its undefined bytes as in those bytes', () => {
  const folder = tempFolder();
  // A page in UTF-8 whose head declares iso-8859-1, with U+0081 and U+009D among its text.
  const mht = mhtOf(pageOf('<meta charset="iso-8859-1">', 'a\u0081\u20ac\u009d\u00e9'));
  const mhtObject = new quorvan.Mht();
  succeeds(mhtObject, mhtObject.UnpackMHTString(mht, folder.path(''), 'p.html', 'parts'));
  const written = fs.readFileSync(folder.path('p.html'));
  assert.equal(written.subarray(written.indexOf('<p>') + 3, written.indexOf('</p>')).toString('hex'), '6181809de9');
  // Where the charset lacks a character, the call fails and says where it stands.
  const refused = new quorvan.Mht();
  assert.equal(refused.UnpackMHTString(mhtOf(pageOf('<meta charset="koi8-r">', '\u0416\u00e9')), folder.path('r'), 'p.html', 'parts'), false);
  assert.match(refused.LastErrorText, /Charset: koi8-r[\s\S]*position: \d+/);
});

// A page that the builders carry in UTF-8 under its own META of a multi-byte charset is written again in that
// charset, every character that the charset's readers read included: GB18030's codes of four bytes and the
// syllables of the Unified Hangul Code that readers take for euc-kr. Python reads each file's text back in the
// codec that knows those codes. EUC-JP's NEC and IBM rows, which no reader of euc-jp's label reads alike, are
// not written: a page that holds them under that META fails.
test('UnpackMHTString writes a page in a multi-byte charset with every character that its readers read', () => {
  const rows = [
    ['gb18030', 'a\u{1F600}\u0080\u00b8\u00a0b \u4e2d\u6587', 'gb18030'],
    ['gb18030', '\u{10FFFF}\ue76c\ue815', 'gb18030'],
    ['euc-jp', '\u30fc\u2015 \u65e5\u672c', 'euc_jp'],
    ['euc-kr', '\ub620\uc0a1 \ud55c\uad6d', 'cp949'],
  ];
  const builders = {
    'Mht.HtmlToMHT': (html) => Object.assign(new quorvan.Mht(), { BaseUrl: 'http://x.test/' }).HtmlToMHT(html),
    'an archive under utf-8': (html) => mhtOf(html),
  };
  const folder = tempFolder();
  const written = [];
  for (const [builder, build] of Object.entries(builders)) {
    rows.forEach(([charset, text, codec], i) => {
      const where = `${builder} ${charset} ${escape(text)}`;
      const mht = build(pageOf(`<meta charset="${charset}">`, text));
      assert.ok(mht, where);
      const mhtObject = new quorvan.Mht();
      const target = folder.path(`${builder.length}-${i}`);
      assert.ok(mhtObject.UnpackMHTString(mht, target, 'p.html', 'parts'), `${where}: ${mhtObject.LastErrorText}`);
      const page = fs.readFileSync(`${target}/p.html`).toString('latin1');
      written.push([where, codec, Buffer.from(/<p>([^<]*)<\/p>/.exec(page)[1], 'latin1').toString('hex'), text]);
    });
  }
  const read = python(`print(json.dumps([[w, bytes.fromhex(h).decode(c)] for w, c, h, _ in data]))`, written);
  assert.deepEqual(read, written.map(([where, , , text]) => [where, text]));
  for (const text of ['\u2460 \u65e5', '\u7e8a']) {
    const refused = new quorvan.Mht();
    assert.equal(refused.UnpackMHTString(mhtOf(pageOf('<meta charset="euc-jp">', text)), folder.path('r'), 'p.html', 'parts'), false, escape(text));
    assert.match(refused.LastErrorText, /Charset: euc-jp[\s\S]*position: \d+/);
  }
});
