'use strict';

// An HTML e-mail and files: data: images made related items, unpacking into a folder and nowhere else, the
// temporary web archive, and the language of a message. Python's email package reads what is written.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { fails, python, quorvan, run, succeeds, tempFolder } = require('../support');

const pythonParts = `
import email, json, sys
from email import policy
message = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
print(json.dumps([{'type': part.get_content_type(), 'cid': part.get('Content-ID'), 'name': part.get_filename(),
                   'hex': (part.get_payload(decode=True) or b'').hex() if not part.is_multipart() else None,
                   'text': part.get_content() if part.get_content_maintype() == 'text' else None}
                  for part in message.walk()]))
`;
const readWithPython = (file) => JSON.parse(run('python3', ['-c', pythonParts, file]).toString());

const gif = Buffer.from('GIF89a\x01\x00\x01\x00\x00\x00\x00;', 'latin1');
const dataUrl = (type, bytes) => `data:${type};base64,${bytes.toString('base64')}`;

test('data: images become related items that the HTML names by content id', () => {
  const folder = tempFolder();
  const email = new quorvan.Email();
  const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 4]);
  email.SetHtmlBody(`<p><img src="${dataUrl('image/gif', gif)}"><img src="${dataUrl('image/jpg', jpeg)}">` +
    `<img src="${dataUrl('image/gif', gif)}"></p>`);
  succeeds(email, email.ConvertInlineImages());
  assert.match(email.LastErrorText, /numImagesMoved: 2/);
  assert.equal(email.NumRelatedItems, 2);
  const html = email.GetHtmlBody();
  assert.doesNotMatch(html, /data:/);

  assert.equal(email.SaveEml(folder.path('m.eml')), true);
  const parts = readWithPython(folder.path('m.eml'));
  const cids = [...html.matchAll(/src="cid:([^"]+)"/g)].map((m) => `<${m[1]}>`);
  assert.equal(cids.length, 3);
  assert.equal(cids[0], cids[2]);
  const byCid = Object.fromEntries(parts.filter((p) => p.cid).map((p) => [p.cid, p]));
  assert.equal(byCid[cids[0]].hex, gif.toString('hex'));
  assert.equal(byCid[cids[1]].hex, jpeg.toString('hex'));
  assert.match(byCid[cids[1]].name, /^image_[0-9A-F]{12}\.jpeg$/);

  // Nothing to move is a success; a malformed URL fails, and what came before it stays moved.
  succeeds(email, email.ConvertInlineImages());
  const broken = new quorvan.Email();
  broken.SetHtmlBody(`<img src="${dataUrl('image/gif', gif)}"><img src="data:image/png;base64">`);
  fails(broken, broken.ConvertInlineImages(), 'Did not find comma terminating the image encoding name');
  assert.equal(broken.NumRelatedItems, 1);
  assert.match(broken.GetHtmlBody(), /src="cid:/);
});

test('only the src of a tag, as the tokenizer reads it, moves a data: image', () => {
  const image = dataUrl('image/gif', gif);
  // [the body, whether its image moves]; what does not move stays byte for byte.
  const rows = [
    [`<p>write src="${image}" in the tag</p>`, false],
    [`<!-- <img src="${image}"> -->`, false],
    [`<script>var s = '<img src="${image}">';</script>`, false],
    [`<textarea><img src="${image}"></textarea><title><img src="${image}"></title>`, false],
    [`<img data-src="${image}" alt="src=&quot;${image}&quot;">`, false],
    [`<img SRC="${image}">`, true],
    [`<img src='${image}'>`, true],
    [`<img src = "${image}">`, true],
    [`<img src="${image}"><p>the form is src="data:image/png, without more</p>`, true],
  ];
  for (const [body, moves] of rows) {
    const folder = tempFolder();
    const email = new quorvan.Email();
    email.SetHtmlBody(`<html><body>${body}</body></html>`);
    succeeds(email, email.ConvertInlineImages());
    assert.equal(email.NumRelatedItems, moves ? 1 : 0, body);
    const html = email.GetHtmlBody();
    if (!moves) {
      assert.equal(html, `<html><body>${body}</body></html>`);
      continue;
    }
    // The tag's own value becomes cid:, in double quotes; the rest stays. Python reads the item it names.
    const [, cid] = html.match(/src ?= ?"cid:([^"]+)"/i);
    assert.equal(html, `<html><body>${body.replace(/(src ?= ?)["']data:[^"']*["']/i, `$1"cid:${cid}"`)}</body></html>`);
    assert.equal(email.SaveEml(folder.path('m.eml')), true);
    const item = readWithPython(folder.path('m.eml')).find((part) => part.cid === `<${cid}>`);
    assert.equal(item.hex, gif.toString('hex'), body);
  }
});

test('AspUnpack2 gives what the body element holds, its end tag found as the tokenizer finds it', () => {
  const rows = [
    ['<html><head><title>t</title></head><body class="x"><p>a</p>@IMG@</body></html>', '<p>a</p>@IMG@'],
    ['<html><head></head><body><p>a</p><script>var s = "</body>";</script><p>b</p>@IMG@</body></html>',
      '<p>a</p><script>var s = "</body>";</script><p>b</p>@IMG@'],
    ['<html><head></head><body><p>a</p><!-- </body> --><p>b</p>@IMG@</body></html>', '<p>a</p><!-- </body> --><p>b</p>@IMG@'],
    ['<html><head><!-- <body> --><title><body> t</title></head><body><p>a</p>@IMG@</body></html>', '<p>a</p>@IMG@'],
    ['<html><head></head><bodyguard>g</bodyguard><body><p>a</p>@IMG@</body></html>', '<p>a</p>@IMG@'],
    ['<p>a</p>@IMG@', '<p>a</p>@IMG@'],
  ];
  for (const [page, inner] of rows) {
    const email = new quorvan.Email();
    email.SetHtmlBody('<p>x</p>');
    const cid = email.AddRelatedData('i.gif', gif).replace(/^<|>$/g, '');
    email.SetHtmlBody(page.replace('@IMG@', `<img src="cid:${cid}">`));
    const folder = tempFolder();
    const html = succeeds(email, email.AspUnpack2('p_', folder.path(''), 'https://h.test/', false)).toString();
    assert.equal(html, inner.replace('@IMG@', '<img src="https://h.test/p_i.gif">'), page);
  }
});

test('AspUnpack2 ends the body where html5lib ends it, not at a </body> inside an element that bounds it or a mode that ignores it', () => {
  // Each [inner] stands in the body and holds a "</body>" followed by the comment "m". html5lib decides
  // whether that end tag ends the body: where it does, the comment goes to the html element.
  const rows = [
    '<svg><title></body><!--m--></title></svg><img src="x.png">',
    '<svg><desc></body><!--m--></desc></svg>',
    '<svg><foreignObject></body><!--m--><p>b</p></foreignObject></svg>',
    '<svg><foreignObject><div><span></body><!--m--></span></div></foreignObject></svg><p>b</p>',
    '<math><mtext></body><!--m--></mtext></math>',
    '<math><annotation-xml encoding="text/html"></body><!--m--></annotation-xml></math>',
    '<math><annotation-xml></body><!--m--></annotation-xml></math>',
    // HTML's elements that bound the scope, and the table and select modes.
    '<table></body><!--m--><tr><td>c</td></tr></table>',
    '<table><tr><td></body><!--m-->c</td></tr></table>',
    '<table><caption></body><!--m-->c</caption></table>',
    '<select></body><!--m--><option>o</select>',
    '<object></body><!--m--></object>',
    '<applet></body><!--m--></applet>',
    '<marquee></body><!--m--></marquee>',
    // An end tag that a table or template does not let through leaves the shelter open.
    '<marquee><table></marquee></body><!--m--></table></marquee>',
    '<object><table></object></body><!--m--></table></object>',
    // Closed, or ended by an HTML start tag or a </p>, they bound nothing: here the body ends.
    '<svg><title>t</title></svg></body><!--m-->',
    '<svg><foreignObject></foreignObject></svg></body><!--m-->',
    '<svg><title><p>a</p></title><rect/></svg><div>d</div></body><!--m-->',
    '<math><mi>x</mi><b>b</b></math></body><!--m-->',
    '<table><tr><td>a<td>b</table></body><!--m-->',
    '<select><option>o</select><object></object></body><!--m-->',
    '</body><!--m-->',
    // Outside a table no cell, row or caption is built, nor a table inside a select.
    '<td>cell</body><!--m-->',
    '<th>h</body><!--m-->',
    '<caption>c</body><!--m-->',
    '<tr><td>c</body><!--m-->',
    '<td>a<table><tr><td>b</td></tr></table></body><!--m-->',
    '<div><td>c</div></body><!--m-->',
    '<select><table></select></body><!--m-->',
  ];
  const pages = rows.map((inner) => `<html><head></head><body><p>a</p>${inner}<p>z</p></body></html>`);
  const ends = python(`
import html5lib
def ends(page):
    doc = html5lib.parse(page, treebuilder='dom')
    marks = [n for n in doc.getElementsByTagName('html')[0].childNodes if n.nodeType == n.COMMENT_NODE]
    return bool(marks)
print(json.dumps([ends(page) for page in data]))`, pages);
  for (const [i, page] of pages.entries()) {
    const email = new quorvan.Email();
    email.SetHtmlBody(page);
    const folder = tempFolder();
    const html = succeeds(email, email.AspUnpack2('p_', folder.path(''), '', false)).toString();
    const body = page.slice(page.indexOf('<body>') + 6);
    // The body ends at the marked end tag, or at the page's own.
    const expected = ends[i] ? body.slice(0, body.indexOf('</body><!--m-->')) : body.slice(0, body.lastIndexOf('</body>'));
    assert.equal(html, expected, `${rows[i]} (html5lib ends the body there: ${ends[i]})`);
  }
  assert.deepEqual(ends, [...Array(16).fill(false), ...Array(14).fill(true)]);
  // html5lib builds no template contents: by HTML's rules a template in a table lets no "</table>" through,
  // so the table it stands in, never closed, holds every "</body>" after it.
  const email = new quorvan.Email();
  email.SetHtmlBody('<html><body><p>a</p><table><template></table></template></body><p>z</p></body></html>');
  const html = succeeds(email, email.AspUnpack2('p_', tempFolder().path(''), '', false)).toString();
  assert.equal(html, '<p>a</p><table><template></table></template></body><p>z</p></body></html>');
});

function messageWithItems() {
  const email = new quorvan.Email();
  email.Subject = 'Page';
  email.SetHtmlBody('<html><head></head><body><p>Hello</p><img src="cid:PLACEHOLDER"></body></html>');
  const cid = email.AddRelatedData('../../escape.gif', gif).replace(/^<|>$/g, '');
  email.SetHtmlBody(`<html><head></head><body><p>Hello</p><img src="cid:${cid}"></body></html>`);
  return email;
}

test('the HTML unpacks into its folder, and nothing lands outside it', () => {
  const folder = tempFolder();
  const email = messageWithItems();
  const target = folder.path('out');
  succeeds(email, email.UnpackHtml(target, 'page.html', ''));
  const written = fs.readdirSync(folder.path(), { recursive: true });
  assert.ok(written.every((name) => name === 'out' || name.startsWith(`out${path.sep}`)), written.join());
  const html = fs.readFileSync(path.join(target, 'page.html'), 'utf8');
  const [, src] = html.match(/src="([^"]+)"/);
  assert.match(src, /^html_parts\//);
  assert.deepEqual(fs.readFileSync(path.join(target, src)), gif);

  email.UnpackUseRelPaths = false;
  succeeds(email, email.UnpackHtml(folder.path('abs'), 'page.html', 'parts'));
  assert.match(fs.readFileSync(folder.path('abs', 'page.html'), 'utf8'), /src="file:\/\//);

  const plain = new quorvan.Email();
  plain.Body = 'only text';
  fails(plain, plain.UnpackHtml(target, 'x.html', ''), 'This email does not have an HTML body!');
});

test('AspUnpack writes the page and its items under a prefix, and cleans only that prefix', () => {
  const folder = tempFolder();
  const save = folder.path('site');
  fs.mkdirSync(save);
  folder.write('site/msg_old.txt', 'old');
  folder.write('site/other.txt', 'keep');

  const email = messageWithItems();
  succeeds(email, email.AspUnpack('msg_', save, 'https://example.com/files/', true));
  assert.ok(!fs.existsSync(folder.path('site', 'msg_old.txt')));
  assert.ok(fs.existsSync(folder.path('site', 'other.txt')));
  const html = fs.readFileSync(folder.path('site', 'msg_Email.html'), 'utf8');
  const [, src] = html.match(/src="([^"]+)"/);
  assert.match(src, /^https:\/\/example\.com\/files\/msg_/);
  assert.deepEqual(fs.readFileSync(path.join(save, path.basename(src))), gif);

  const inner = succeeds(email, email.AspUnpack2('two_', save, '/files/', false)).toString();
  assert.equal(inner.trim().replace(/src="[^"]+"/, 'src=""'), '<p>Hello</p><img src="">');
  assert.ok(!fs.existsSync(folder.path('site', 'two_Email.html')));

  const plain = new quorvan.Email();
  plain.Body = 'a < b & c';
  succeeds(plain, plain.AspUnpack('p_', save, '', false));
  assert.match(fs.readFileSync(folder.path('site', 'p_Email.html'), 'utf8'), /<pre>a &lt; b &amp; c<\/pre>/);
  assert.equal(plain.AspUnpack2('p_', save, '', false).toString(), '<pre>a &lt; b &amp; c</pre>');
  fails(plain, plain.AspUnpack('p_', '', '', false), 'No save directory');

  // A prefix that names a folder cleans that folder; one that leads out cleans nothing, and is refused.
  folder.write('site/d/msg_old.txt', 'old');
  folder.write('site/d/other.txt', 'keep');
  folder.write('msg_outside.txt', 'keep');
  succeeds(email, email.AspUnpack('d/msg_', save, '', true));
  assert.ok(!fs.existsSync(folder.path('site', 'd', 'msg_old.txt')));
  assert.ok(fs.existsSync(folder.path('site', 'd', 'other.txt')) && fs.existsSync(folder.path('site', 'd', 'msg_Email.html')));
  for (const member of ['AspUnpack', 'AspUnpack2']) {
    fails(email, email[member]('../msg_', save, '', true), 'would lead out of the target directory');
    assert.equal(fs.readFileSync(folder.path('msg_outside.txt'), 'utf8'), 'keep');
  }
});

test('a temporary web archive is private to its owner, and Python reads it', () => {
  const email = messageWithItems();
  const file = succeeds(email, email.CreateTempMht(''));
  try {
    assert.match(path.basename(file), /^tmpMht_.+\.mht$/);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    const parts = readWithPython(file);
    assert.deepEqual(parts.map((p) => p.type), ['multipart/related', 'text/html', 'image/gif']);
    assert.match(parts[1].text, /Hello/);
  } finally {
    fs.rmSync(file, { force: true });
  }
  const folder = tempFolder();
  assert.equal(email.CreateTempMht(folder.path('given.mht')), folder.path('given.mht'));

  // A plain text becomes a preformatted page; an attachment the page does not show is left out.
  const plain = new quorvan.Email();
  plain.Body = 'a < b\r\nline two';
  const page = readWithPython(succeeds(plain, plain.CreateTempMht(folder.path('plain.mht'))));
  assert.deepEqual(page.map((p) => p.type), ['text/html']);
  assert.match(page[0].text, /<pre>a &lt; b\r?\nline two<\/pre>/);
  succeeds(email, email.AddStringAttachment('notes.txt', 'not shown'));
  const kept = readWithPython(succeeds(email, email.CreateTempMht(folder.path('kept.mht'))));
  assert.deepEqual(kept.map((p) => p.type), ['multipart/mixed', 'multipart/related', 'text/html', 'image/gif']);
  assert.equal(email.NumAttachments, 1);
});

test('the language of a message', () => {
  const cases = [
    ['iso-8859-1', 'Привет', '', 'latin1'],
    ['utf-8', 'αβγ привет', '', 'russian'],
    ['utf-8', 'αβγδε абвгд', '', 'russian'],
    ['utf-8', 'Hello', 'नमस्ते दुनिया', 'devanagari'],
    ['utf-8', 'Hello', 'plain words', 'latin1'],
    ['windows-1251', 'Hello', 'Привет мир, ещё', 'russian'],
    ['Shift_JIS', 'こんにちは', '', 'japanese'],
    ['koi8-r', '', '', 'latin1'],
  ];
  for (const [charset, subject, body, expected] of cases) {
    const email = new quorvan.Email();
    email.Subject = subject;
    if (body) email.Body = body;
    email.Charset = charset;
    assert.equal(email.Language, expected, `${charset} ${subject} ${body}`);
  }
});

test('the HTML body as bytes of another charset says so in its meta tag', () => {
  const email = new quorvan.Email();
  email.SetHtmlBody('<html><head><title>t</title></head><body>Grüße</body></html>');
  const bytes = succeeds(email, email.GetMbHtmlBody('iso-8859-1'));
  assert.ok(bytes.includes(Buffer.from('Gr\xfc\xdfe', 'latin1')));
  assert.match(bytes.toString('latin1'), /charset=iso-8859-1/i);
  // The stored HTML declares the message charset; UTF-8 bytes must not keep that declaration.
  assert.match(email.GetHtmlBody(), /charset=iso-8859-1/);
  assert.equal(email.GetMbHtmlBody('utf-8').toString(), email.GetHtmlBody().replace('iso-8859-1', 'utf-8'));
});

// The meta tag names the label of the bytes returned, as the sent HTML part's label does: a character that
// readers know only under a superset's name takes that name. Python reads the bytes by the tag's charset.
test('HTML as bytes of another charset is read whole by the charset its meta tag names', () => {
  const folder = tempFolder();
  const page = (text) => `<html><head></head><body>${text}</body></html>`;
  const converter = (charset) => Object.assign(new quorvan.Charset(), { FromCharset: 'utf-8', ToCharset: charset });
  const members = {
    'Email.GetMbHtmlBody': (charset, text) => {
      const email = new quorvan.Email();
      email.SetHtmlBody(page(text));
      return succeeds(email, email.GetMbHtmlBody(charset));
    },
    'Charset.ConvertHtml': (charset, text) => {
      const converted = converter(charset).ConvertHtml(Buffer.from(page(text)));
      assert.ok(converted.length > 0, charset);
      return converted;
    },
    'Charset.ConvertHtmlFile': (charset, text) => {
      const [from, to] = [folder.path('in.html'), folder.path('out.html')];
      fs.writeFileSync(from, page(text));
      const object = converter(charset);
      succeeds(object, object.ConvertHtmlFile(from, to));
      return fs.readFileSync(to);
    },
  };
  const texts = [
    ['big5', '碁'],
    ['big5', '中文'],
    ['ks_c_5601-1987', '똠'],
    ['ks_c_5601-1987', '한국'],
    ['shift_jis', '①'],
    ['shift_jis', '日本'],
    ['gb2312', '丂'],
    ['gb2312', '中文'],
    ['iso-8859-1', 'Grüße'],
  ];
  const rows = Object.entries(members).flatMap(([member, make]) => texts.map(([charset, text]) => {
    const bytes = make(charset, text);
    const label = /charset=["']?([^"'>; ]+)/i.exec(bytes.toString('latin1'))?.[1];
    return { row: `${member} ${charset} ${text} as ${label}`, label, hex: bytes.toString('hex'), text };
  }));
  const reads = python(`
import re
def body(label, hex):
    try: return re.search(r'<body>(.*)</body>', bytes.fromhex(hex).decode(label)).group(1)
    except Exception as error: return repr(error)
print(json.dumps([body(row['label'], row['hex']) for row in data]))`, rows);
  assert.deepEqual(rows.map(({ row }, at) => `${row}: ${reads[at]}`), rows.map(({ row, text }) => `${row}: ${text}`));
});
