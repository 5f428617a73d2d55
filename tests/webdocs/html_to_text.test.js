'use strict';

// HtmlToText: the layout of blocks, lists, rules, links and running text.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, succeeds, tempFolder } = require('../support');

const textOf = (html, options = {}) => {
  const converter = Object.assign(new quorvan.HtmlToText(), options);
  return succeeds(converter, converter.ToText(html));
};

test('blocks, lists and rules are laid out on their own lines', () => {
  const rule = '-'.repeat(80);
  const cases = [
    ['Hello', 'Hello'],
    ['\nHello <b>you</b>', 'Hello you'],
    ['<p>One</p><p>Two</p>', '\r\n\r\nOne\r\n\r\nTwo\r\n\r\n'],
    ['<ul><li>a</li><li>b</li></ul>', '\r\n    a\r\n    b\r\n'],
    ['<hr>', `\r\n${rule}\r\n`],
    ['<table><tr><td>a</td><td>b</td></tr></table>', 'a\r\nb\r\n\r\n'],
    ['<p>x<br>y</p>', '\r\n\r\nx\r\ny\r\n\r\n'],
    ['<pre>a  b\nc</pre>d', 'a  b\r\nc d'],
    ['<blockquote>q</blockquote>', '\r\n\r\n    q\r\n\r\n'],
    ['&nbsp;&nbsp;x &amp;lt; &eacute;&#8364;', '  x < é€'],
    ['<script>x()</script><style>p{}</style><!-- c -->t', 't'],
    // An element named text, as SVG's, keeps its text, in the page's order.
    ['<p>x<svg><text>a</text>after</svg>y</p>', '\r\n\r\nx a after y\r\n\r\n'],
    ['<svg><text><tspan>a</text>b</svg>', 'a b'],
    // The text follows the tree's implied ends: a list ends the paragraph, a table's end its caption.
    ['<body><p>a<ul><li>b</ul>c', '\r\n\r\na\r\n\r\n    b\r\nc'],
    ['<table><caption>a</table>b', 'a b'],
  ];
  for (const [html, text] of cases) assert.equal(textOf(html), text, html);
  assert.equal(textOf('<hr>', { RightMargin: 0 }), `\r\n${rule}\r\n`);
  assert.equal(textOf('<ul><li><hr></li></ul>', { RightMargin: 10 }), `\r\n    ------\r\n`);
});

test('running text wraps at the margin', () => {
  assert.equal(textOf('aaaa bbbb cccc', { RightMargin: 10 }), 'aaaa bbbb\r\ncccc');
  assert.equal(textOf('a'.repeat(15), { RightMargin: 10 }), `${'a'.repeat(11)}\r\naaaa`);
  const words = Array.from({ length: 200 }, (_, i) => `w${i}`).join(' ');
  const lines = textOf(`<p>${words}</p>`, { RightMargin: 30 }).trim().split('\r\n');
  assert.ok(lines.every((line) => line.length <= 30), lines.join('\n'));
  assert.equal(lines.join(' '), words);
  assert.equal(textOf(`<p>${words}</p>`, { RightMargin: 0 }).trim(), words);
});

test('links follow their text, and the blanks around them stay', () => {
  const cases = [
    ['<a href="http://x.test/">site</a> end', 'site\r\n<http://x.test/> end'],
    ['see <a href="mailto:me@x.test">me@x.test</a>', 'see me@x.test'],
    ['<a href="http://x.test/">http://x.test/</a>', 'http://x.test/'],
    ['<p>See <a href="http://x.test/d">details</a>. And more</p>', 'See details\r\n<http://x.test/d>. And more\r\n\r\n'],
    ['a <a href="u"> b </a> c <a href="v">d</a>', 'a b\r\n<u> c d\r\n<v>'],
    ['<a href="u">x</a>\n<a href="v">y</a>', 'x\r\n<u> y\r\n<v>'],
    // A blank at the end of the link's text stays between the link and the next word.
    ['<a href="u">x </a>y <a href="v">z\n</a><b>w</b>', 'x\r\n<u> y z\r\n<v> w'],
    // Where the page has no blank, the words stay together.
    ['a<a href="u">b</a>c', 'ab\r\n<u>c'],
  ];
  for (const [html, text] of cases) assert.equal(textOf(html), text, html);
  assert.equal(textOf('a <a href="u">b</a> c', { SuppressLinks: true }), 'a b c');
  assert.equal(textOf('a <a href="u">b</a> c', { RightMargin: 0 }), 'a b <u> c');
  assert.equal(textOf('a <a href="u">b </a>c', { RightMargin: 0 }), 'a b <u> c');
  assert.equal(textOf('See <a href="u">this</a>\t<a href="v">and that</a>', { RightMargin: 0 }), 'See this <u> and that <v>');
  assert.equal(textOf('<p>Read <a href="u">the whole long text</a> here</p>', { RightMargin: 12, SuppressLinks: true }),
    '\r\n\r\nRead the\r\nwhole long\r\ntext here\r\n\r\n');
});

test('the defaults, deep pages and files', () => {
  const converter = new quorvan.HtmlToText();
  assert.deepEqual([converter.RightMargin, converter.DecodeHtmlEntities, converter.SuppressLinks], [80, true, false]);
  assert.equal(textOf('&amp;eacute;', { DecodeHtmlEntities: false }), '&eacute;');
  assert.match(textOf('<div>'.repeat(600) + 'x'), /\[ERROR: Maximum recursion depth exceeded\.\]/);
  assert.throws(() => converter.ToText(), { message: 'Wrong number of arguments' });

  const folder = tempFolder();
  assert.ok(converter.WriteStringToFile('<p>é</p>', folder.path('page.html'), 'iso-8859-1'));
  assert.deepEqual(folder.read('page.html'), Buffer.from('<p>\xe9</p>', 'latin1'));
  assert.equal(converter.ReadFileToString(folder.path('page.html'), 'iso-8859-1'), '<p>é</p>');
  assert.equal(converter.ReadFileToString(folder.path('none'), 'utf-8'), null);
});
