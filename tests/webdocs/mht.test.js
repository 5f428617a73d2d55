'use strict';

// Web archives of a site on loopback, read back part by part by Python's email package; local pages; and
// unpacking, which must stay inside its folder.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { fails, python, quorvan, run, runTask, startNodePeer, startPeer, succeeds, tempFolder } = require('../support');

const gif = (n) => Buffer.concat([Buffer.from('GIF89a', 'latin1'), Buffer.from([n, 0, 1, 0, 0, 0, 0, 0x3b])]);
const png = Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), Buffer.alloc(8, 7)]);

// Each entry is [content type, body]; bodies of Buffers are sent as they are. The site also answers
// "/requests" with what it was asked, and the Authorization header of each request.
async function startSite(pages) {
  const site = await startNodePeer((pages) => {
    const asked = [];
    return require('node:http').createServer((request, response) => {
      if (request.url === '/requests') return response.end(JSON.stringify(asked));
      asked.push({ path: request.url, authorization: request.headers.authorization ?? null });
      const page = pages[request.url];
      if (!page) return response.writeHead(404).end('missing');
      const [type, body, extra = {}] = page;
      // Any Digest answer of the right user will do: what counts here is who is sent one.
      const answer = request.headers.authorization ?? '';
      if (extra.login && !(answer.startsWith('Digest ') && answer.includes(`username="${extra.login}"`))) {
        return response.writeHead(401, { 'WWW-Authenticate': 'Digest realm="x", nonce="n0nce", qop="auth"' }).end('no');
      }
      if (extra.location) return response.writeHead(302, { Location: extra.location }).end();
      response.writeHead(200, { 'Content-Type': type });
      response.end(typeof body === 'string' ? body : Buffer.from(body.data));
    });
  }, pages);
  site.url = `http://127.0.0.1:${site.port}`;
  site.requests = async () => (await (await fetch(`${site.url}/requests`)).json());
  return site;
}

// Python's reading of each message named: one object per part, with the body decoded.
const pythonParts = `
import email, json, sys
from email import policy
def parts_of(name):
  message = email.message_from_bytes(open(name, 'rb').read(), policy=policy.compat32)
  parts = []
  for part in message.walk():
      body = part.get_payload(decode=True)
      charset = part.get_content_charset()
      text = None
      if body is not None and part.get_content_maintype() == 'text':
          text = body.decode(charset or 'utf-8', 'replace')
      parts.append({'type': part.get_content_type(), 'location': part.get('Content-Location'),
                    'cid': part.get('Content-ID'), 'charset': charset, 'text': text,
                    'hex': body.hex() if body is not None else None, 'defects': len(part.defects),
                    'date': part.get('Date'), 'unsent': part.get('X-Unsent'), 'typeParam': part.get_param('type'),
                    'name': part.get_param('name')})
  return parts
print(json.dumps([parts_of(name) for name in sys.argv[1:]]))
`;

function readAllWithPython(texts) {
  const folder = tempFolder();
  const files = texts.map((text, i) => folder.write(`message${i}.eml`, text));
  return JSON.parse(run('python3', ['-c', pythonParts, ...files]).toString());
}

const readWithPython = (text) => readAllWithPython([text])[0];

let site;
let other;
let secret;
const slashes = '<html><body><img src="pics\\one.gif"><img src="bg.gif#frag"><img src="t&#9;a&#9;b.gif">' +
  '<img src="t&#10;a&#13;&#10;b.gif"><img src="b&#13;g.gif"><img src="t\r\na\rb.gif"><img src="b\rg.gif">' +
  '<pre>x\r\ny\rz</pre></body></html>';

before(async () => {
  secret = tempFolder().write('secret.gif', gif(99));
  other = await startSite({ '/far.gif': ['image/gif', gif(7)], '/locked.gif': ['image/gif', gif(8), { login: 'guest' }] });
  const page = [
    '<html><head><title>Home</title>',
    '<link rel="stylesheet" href="main.css"><link rel="stylesheet" media="print" href="print.css">',
    '<link rel="icon" href="/favicon.ico">',
    '<style>@import "a.css"; @import url(\'b.css\'); @import url(c.css);</style>',
    '<script src="app.js"></script><script>document.write("inline")</script>',
    '</head><body background="bg.gif" onload="start()">',
    '<!-- a comment --><!--[if IE]><p>old</p><![endif]-->',
    '<img src="pics/one.gif" onclick="x()"><IMG SRC="/root.png"><img src="pics/one.gif">',
    `<img src="${other.url}/far.gif"><img src="missing.gif"><img src="file://${secret}">`,
    '<img alt="no source"><img src="data:image/gif;base64,R0lGODlh">',
    '<a href="next.html">next</a><a href="#top">top</a><a href="mailto:a@b.c">mail</a>',
    '<a href="javascript:go()">go</a><form action="/post"></form>',
    '<iframe src="frame.html"></iframe><noscript>no scripts</noscript>',
    '</body></html>',
  ].join('\n');
  site = await startSite({
    '/dir/page.html': ['text/html; charset=iso-8859-1', Buffer.from(`${page}<p>caf\xe9</p>`, 'latin1')],
    '/dir/main.css': ['text/css', 'body { background: url("pics/two.gif") } h1 { background-image: url(/root.png) }'],
    '/dir/a.css': ['text/css', '@import "b.css"; p { color: red }'],
    '/dir/b.css': ['text/css', '@import "a.css"; q { color: blue }'],
    '/dir/c.css': ['text/css', `td { background: url(file://${secret}) }`],
    '/dir/print.css': ['text/css', 'p { display: none }'],
    '/dir/app.js': ['text/javascript', 'function start() {}'],
    '/dir/pics/one.gif': ['image/gif', gif(1)],
    '/dir/pics/two.gif': ['image/gif', gif(2)],
    '/dir/bg.gif': ['image/gif', gif(3)],
    '/dir/tab.gif': ['image/gif', gif(9)],
    '/root.png': ['image/png', png],
    '/dir/frame.html': ['text/html', `<html><body><img src="pics/one.gif"><img src="file://${secret}"></body></html>`],
    '/frames.html': ['text/html', '<frameset><frame src="left.html"><frame src="right.html"></frameset>'],
    '/left.html': ['text/html', '<img src="shared.gif">'],
    '/right.html': ['text/html', '<img src="shared.gif"><img src="/dir/bg.gif">'],
    '/shared.gif': ['image/gif', gif(4)],
    '/dir/scheme.html': ['text/html', '<img src="http:../shared.gif"><img src="HTTP:/dir/bg.gif">'],
    '/private/page.html': ['text/html', `<img src="p.gif"><img src="${other.url}/far.gif">`, { login: 'user' }],
    '/private/p.gif': ['image/gif', gif(5), { login: 'user' }],
    '/private/mixed.html': ['text/html', `<img src="http://guest:pw@127.0.0.1:${other.port}/locked.gif">`, { login: 'user' }],
    '/moved': ['text/html', '', { location: '/landing/page.html' }],
    '/landing/page.html': ['text/html', '<img src="pic.gif">'],
    '/landing/pic.gif': ['image/gif', gif(6)],
    '/dir/slashes.html': ['text/html', slashes],
  });
});
after(async () => Promise.all([site?.stop(), other?.stop()]));

const byLocation = (parts, location) => parts.find((part) => part.location === location);

test("a link's '\\' is a '/', its tabs and line ends dropped and its fragment no part of what is fetched, as a browser asks for it", async () => {
  const builders = {
    GetMHT: (mht) => mht.GetMHT(`${site.url}/dir/slashes.html`),
    GetEML: (mht) => mht.GetEML(`${site.url}/dir/slashes.html`),
    HtmlToMHT: (mht) => mht.HtmlToMHT(slashes),
    HtmlToEML: (mht) => mht.HtmlToEML(slashes),
  };
  const wrong = [];
  for (const [member, build] of Object.entries(builders)) {
    const mht = new quorvan.Mht();
    mht.BaseUrl = `${site.url}/dir/`;
    const asked = (await site.requests()).length;
    const parts = readWithPython(succeeds(mht, build(mht)));
    const paths = (await site.requests()).slice(asked).map((request) => request.path);
    for (const at of paths.filter((one) => /%5C|\\|#|%09|%0A|%0D|%20/i.test(one))) wrong.push(`${member} asked for ${at}`);
    for (const part of parts.filter((one) => /\\|#|[\t\r\n]/.test(one.location ?? ''))) wrong.push(`${member} stored ${part.location}`);
    const page = parts.find((part) => part.type === 'text/html');
    const sources = [...page.text.matchAll(/<img src="([^"]+)"/g)].map((found) => found[1]);
    assert.equal(sources.length, 7, member);
    // An e-mail's text reads its CR LF and lone CR as line ends, as a browser does.
    if (member.endsWith('EML') && !page.text.includes('<pre>x\ny\nz</pre>')) wrong.push(`${member} wrote its text otherwise`);
    for (const source of sources.filter((one) => /[\t\r\n]/.test(one))) wrong.push(`${member} wrote ${JSON.stringify(source)}`);
    sources.forEach((source, i) => {
      const part = source.startsWith('cid:')
        ? parts.find((one) => one.cid === `<${source.slice(4)}>`)
        : byLocation(parts, source.replace(/#.*/, ''));
      if (part?.hex !== gif([1, 3, 9, 9, 3, 9, 3][i]).toString('hex')) wrong.push(`${member} names no part of its image at ${source}`);
    });
  }
  assert.deepEqual(wrong, []);
});

// No relative reference begins with a segment that holds ':' (RFC 3986, section 4.2): a link or base that begins
// with a login and a host without "//" is no path on the page's server, however its password ends. It is not
// fetched, nor logged or stored with its password; a base of that form is not used. A ':' or '@' after the
// first '/' or '?' is an ordinary path or query, fetched where WHATWG URL puts it.
test('a link or base that begins with a login and a host without "//" is fetched from no server; ordinary ones are', async () => {
  const logins = ['u:Sec/ret9@h/p.gif', 'u:Sec9ret@h/p.gif', 'u:Sec?ret9@h/p.gif', 'u:Sec#ret9@h/p.gif', 'http:u:Sec/ret9@h/p.gif'];
  const ordinary = ['a/b:c.gif', './a:b.gif', '/x.gif?m=a@b', 'http:a/b:c@d.gif', 'http:a:b.gif', 'a\\b:c@d.gif', '.\\a:b@c.gif'];
  const joined = (link) => {
    const url = new URL(link, 'http://h/dir/p.html');
    return url.pathname + url.search;
  };
  const contexts = {
    img: (link) => `<img src="${link}">`,
    sheet: (link) => `<link rel="stylesheet" href="${link}">`,
    'style url()': (link) => `<style>body { background: url(${link}) }</style>`,
    base: (link) => `<base href="${link.replace('p.gif', '')}"><img src="i.gif">`,
  };
  // One with the page's scheme and a single ':' names the host after its '@' to no browser either: a second
  // recorder stands there, and hears nothing.
  const other = await startSite({});
  const otherHost = other.url.replace(/^http:\/\//, '');
  const schemed = [`http:u:Sec9ret@${otherHost}/p.gif`, `HTTP:u:Sec9ret@${otherHost}/p.gif`];
  const spelled = [`ht\ttp:u:Sec9ret@${otherHost}/p.gif`, `http&#58;u:Sec9ret@${otherHost}/p.gif`];
  const cases = [
    ...[...logins, ...schemed].flatMap((link) => Object.keys(contexts).map((context) => ({ link, context }))),
    ...spelled.flatMap((link) => ['img', 'sheet'].map((context) => ({ link, context }))),
    ...ordinary.map((link) => ({ link, context: 'img', path: joined(link) })),
  ];
  const pages = Object.fromEntries(cases.map((one, i) => [`/dir/p${i}.html`, ['text/html', `<html><head>${contexts[one.context](one.link)}</head><body>x</body></html>`]]));
  const local = await startSite(pages);
  const members = {
    GetMHT: (mht, i) => mht.GetMHT(`${local.url}/dir/p${i}.html`),
    GetEML: (mht, i) => mht.GetEML(`${local.url}/dir/p${i}.html`),
    HtmlToMHT: (mht, i) => mht.HtmlToMHT(pages[`/dir/p${i}.html`][1]),
    HtmlToEML: (mht, i) => mht.HtmlToEML(pages[`/dir/p${i}.html`][1]),
  };
  const wrong = [];
  for (const [i, { link, context, path }] of cases.entries()) {
    for (const [member, build] of Object.entries(members)) {
      for (const verbose of [false, true]) {
        const mht = Object.assign(new quorvan.Mht(), { VerboseLogging: verbose, BaseUrl: `${local.url}/dir/` });
        const asked = (await local.requests()).length;
        const out = build(mht, i);
        const paths = (await local.requests()).slice(asked).map((request) => request.path).filter((one) => one !== `/dir/p${i}.html`);
        const row = `${member} ${context} ${link} verbose=${verbose}`;
        if (out === null) wrong.push(`${row} failed`);
        if (path) {
          if (!paths.includes(path)) wrong.push(`${row} asked for ${paths.join(' ')}`);
          continue;
        }
        if (paths.some((one) => /Sec|ret9/.test(one))) wrong.push(`${row} asked for ${paths.join(' ')}`);
        if (context === 'base' && !paths.includes('/dir/i.gif')) wrong.push(`${row} did not read i.gif against the page: ${paths.join(' ')}`);
        if (/Sec|ret9/.test(mht.LastErrorText)) wrong.push(`${row} logged ${mht.LastErrorText.split('\n').find((line) => /Sec|ret9/.test(line)).trim()}`);
        const stored = (out ?? '').split('\n').filter((line) => /^Content-Location:/i.test(line) && /Sec|ret9/.test(line));
        if (stored.length > 0) wrong.push(`${row} stored ${stored[0]}`);
      }
    }
  }
  const heard = (await other.requests()).map((request) => request.path);
  await Promise.all([local.stop(), other.stop()]);
  assert.deepEqual([wrong, heard], [[], []]);
});

test('a page becomes an archive with a part for each resource, as Python reads it', () => {
  const mht = new quorvan.Mht();
  const text = succeeds(mht, mht.GetMHT(`${site.url}/dir/page.html`));
  const parts = readWithPython(text);
  const base = `${site.url}/dir`;

  assert.equal(parts[0].type, 'multipart/related');
  assert.equal(parts[0].typeParam, 'text/html');
  assert.equal(parts[0].date, null);
  assert.equal(parts[0].unsent, null);
  assert.ok(parts.every((part) => part.defects === 0));
  const html = parts[1];
  assert.equal(html.type, 'text/html');
  assert.equal(html.location, `${base}/page.html`);
  assert.equal(html.charset, 'iso-8859-1');
  assert.match(html.text, /café/);

  // Each resource once, typed by its bytes, and the HTML pointing at it by its absolute URL.
  const expected = {
    [`${base}/pics/one.gif`]: gif(1), [`${base}/pics/two.gif`]: gif(2), [`${base}/bg.gif`]: gif(3),
    [`${site.url}/root.png`]: png, [`${other.url}/far.gif`]: gif(7),
  };
  for (const [location, bytes] of Object.entries(expected)) {
    const part = byLocation(parts, location);
    assert.ok(part, location);
    assert.equal(part.hex, bytes.toString('hex'), location);
    assert.equal(parts.filter((p) => p.location === location).length, 1, location);
  }
  assert.equal(byLocation(parts, `${base}/pics/one.gif`).type, 'image/gif');
  assert.equal(byLocation(parts, `${site.url}/root.png`).type, 'image/png');
  assert.match(html.text, new RegExp(`src="${base}/pics/one.gif"`));
  assert.match(html.text, new RegExp(`src="${site.url}/root.png"`, "i"));
  assert.match(html.text, new RegExp(`background="${base}/bg.gif"`));

  // Scripts stay in an archive, and the script file is a part.
  assert.match(html.text, new RegExp(`<script src="${base}/app.js"></script>`));
  assert.match(html.text, /document\.write\("inline"\)/);
  assert.equal(Buffer.from(byLocation(parts, `${base}/app.js`).hex, 'hex').toString(), 'function start() {}');
  assert.match(html.text, /onload="start\(\)"/);

  // Style sheets are written into the page, a circle of imports ended, a print sheet dropped. b.css came in
  // through a.css, before a.css's own rule; imported again after that rule, it applies again there.
  assert.match(html.text, new RegExp(`background: url\\(${base}/pics/two.gif\\)`));
  assert.equal(html.text.match(/p \{ color: red \}/g).length, 1);
  assert.equal(html.text.match(/q \{ color: blue \}/g).length, 2);
  assert.ok(html.text.indexOf('q { color: blue }') < html.text.indexOf('p { color: red }'));
  assert.ok(html.text.lastIndexOf('q { color: blue }') > html.text.indexOf('p { color: red }'));
  assert.doesNotMatch(html.text, /@import/);
  assert.doesNotMatch(html.text, /print\.css|display: none/);

  // Links are absolute; fragments and mail links stay.
  assert.match(html.text, new RegExp(`href="${base}/next.html"`));
  assert.match(html.text, new RegExp(`href="${site.url}/favicon.ico"`));
  assert.match(html.text, /href="#top"/);
  assert.match(html.text, /href="mailto:a@b.c"/);
  assert.match(html.text, new RegExp(`action="${site.url}/post"`));
  assert.match(html.text, /src="data:image\/gif;base64,R0lGODlh"/);

  // The frame page is a part, rewritten in its turn.
  const frame = byLocation(parts, `${base}/frame.html`);
  assert.equal(frame.type, 'text/html');
  assert.match(frame.text, new RegExp(`src="${base}/pics/one.gif"`));

  // A page from the web never reads a local file, whether it names it itself, by a sheet or by a frame.
  assert.ok(parts.every((part) => part.hex !== gif(99).toString('hex')));
  assert.ok(!byLocation(parts, `${base}/missing.gif`));
  assert.match(mht.LastErrorText, /may name only http and https/);
});

test('an e-mail carries no scripts, frames, comments or handlers, and refers to its parts by content id', () => {
  const mht = new quorvan.Mht();
  mht.UseCids = true;
  const text = succeeds(mht, mht.GetEML(`${site.url}/dir/page.html`));
  const parts = readWithPython(text);
  assert.match(parts[0].date, /\d{4}/);
  assert.equal(parts[0].unsent, '1');
  const html = parts[1].text;
  assert.match(html, /^<!DOCTYPE HTML PUBLIC/);
  for (const gone of [/<script/i, /<iframe/i, /a comment/, /onload|onclick/i, /app\.js/, /javascript:/, /<noscript>/]) {
    assert.doesNotMatch(html, gone);
  }
  assert.match(html, /<!--\[if IE\]>/);
  assert.match(html, /no scripts/);
  assert.doesNotMatch(html, /alt="no source"/);
  assert.doesNotMatch(html, /\r/);

  // Every cid: of the HTML names a part; what could not be fetched keeps its URL.
  const cids = [...html.matchAll(/cid:([^"')]+)/g)].map((match) => match[1]);
  assert.ok(cids.length >= 3);
  const ids = new Set(parts.map((part) => part.cid).filter(Boolean));
  for (const cid of cids) assert.ok(ids.has(`<${cid}>`), cid);
  assert.match(html, new RegExp(`src="${site.url}/dir/missing.gif"`));
  assert.ok(parts.every((part) => part.type !== 'application/octet-stream'));

  // A second conversion of the same object starts afresh.
  const again = readWithPython(succeeds(mht, mht.GetMHT(`${site.url}/landing/page.html`)));
  assert.equal(again[0].unsent, null);
});

test('frames that share an image give one part, after their own resources', () => {
  const mht = new quorvan.Mht();
  const parts = readWithPython(succeeds(mht, mht.GetMHT(`${site.url}/frames.html`)));
  const locations = parts.slice(1).map((part) => part.location.replace(site.url, ''));
  assert.deepEqual(locations, ['/frames.html', '/shared.gif', '/left.html', '/dir/bg.gif', '/right.html']);
});

// The page's scheme without "//" names no other server: WHATWG URL reads such a reference against the page.
test('a resource named with the page\'s scheme and no "//" is embedded from the page\'s server', () => {
  const mht = new quorvan.Mht();
  const page = `${site.url}/dir/scheme.html`;
  const parts = readWithPython(succeeds(mht, mht.GetMHT(page)));
  const expected = ['http:../shared.gif', 'HTTP:/dir/bg.gif'].map((src) => new URL(src, page).href);
  assert.deepEqual(parts.slice(2).map((part) => part.location), expected);
});

test('the login goes to the page\'s server only, and a redirected page resolves against where it landed', async () => {
  const mht = new quorvan.Mht();
  fails(mht, mht.GetMHT(`${site.url}/private/page.html`), 'HttpResponseCode');
  mht.WebSiteLogin = 'user';
  mht.WebSitePassword = 'pw';
  const parts = readWithPython(succeeds(mht, mht.GetMHT(`${site.url}/private/page.html`)));
  assert.equal(byLocation(parts, `${site.url}/private/p.gif`).hex, gif(5).toString('hex'));
  assert.equal(byLocation(parts, `${other.url}/far.gif`).hex, gif(7).toString('hex'));
  assert.ok((await other.requests()).every((request) => request.authorization === null));

  // A login written into a resource's URL serves that request, and the site's stays.
  const mixed = readWithPython(succeeds(mht, mht.GetMHT(`${site.url}/private/mixed.html`)));
  assert.equal(mixed.find((part) => part.hex === gif(8).toString('hex'))?.type, 'image/gif');
  assert.equal(mht.WebSiteLogin, 'user');
  const answers = (await other.requests()).filter((request) => request.authorization);
  assert.ok(answers.length > 0 && answers.every((request) => /username="guest"/.test(request.authorization)));

  const moved = readWithPython(succeeds(mht, mht.GetMHT(`${site.url}/moved`)));
  assert.equal(moved[1].location, `${site.url}/moved`);
  assert.equal(byLocation(moved, `${site.url}/landing/pic.gif`).hex, gif(6).toString('hex'));
});

test('a local page reads what it names below its folder, and what the application names anywhere', () => {
  const folder = tempFolder();
  folder.write('site/img/a.gif', gif(11));
  folder.write('outside.gif', gif(12));
  folder.write('site/inc.html', '<p>included <!--#include file="inner.html"--></p>');
  folder.write('site/inner.html', '<b>inner</b><!--#include file="inner.html"-->');
  folder.write('site/style.css', 'body { background: url(img/a.gif) }');
  folder.write('extra.css', 'h2 { color: green }');
  const page = folder.write('site/page.html', [
    '<html><head><title>x</title><link rel=stylesheet href="style.css"></head><body>',
    '<img src="img/a.gif"><img src="../outside.gif"><img src="' + folder.path('outside.gif') + '">',
    '<!--#include file="inc.html"--><!--#include file="../outside.gif"--></body></html>',
  ].join(''));

  const mht = new quorvan.Mht();
  mht.AddExternalStyleSheet(folder.path('extra.css'));
  const parts = readWithPython(succeeds(mht, mht.GetMHT(`file://${page}`)));
  const html = parts[1].text;
  assert.match(html, /included <b>inner<\/b>/);
  assert.match(html, /h2 \{ color: green \}/);
  assert.equal(byLocation(parts, 'img/a.gif').hex, gif(11).toString('hex'));
  assert.equal(parts.filter((part) => part.location === 'img/a.gif').length, 1);
  assert.equal(byLocation(parts, folder.path('outside.gif')).hex, gif(12).toString('hex'));
  assert.ok(!byLocation(parts, '../outside.gif'));
  assert.doesNotMatch(html, /GIF89a/);
});

// Python's reading of where each link of each page of an archive leads, as a browser reads it: a part's
// location against the location of the archive's page, a page's links against its own location and its base;
// the links that name no part.
const pythonDangling = `
import email, html, json, re, sys
from email import policy
from urllib.parse import urldefrag, urljoin
message = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.compat32)
parts = [part for part in message.walk() if not part.is_multipart()]
page = next(part for part in parts if part.get_content_type() == 'text/html')
root = urljoin('http://archive.test/pg/n.html', page.get('Content-Location') or '')
located = {urljoin(root, part.get('Content-Location')) for part in parts if part.get('Content-Location')}
ids = {part.get('Content-ID', '').strip('<>') for part in parts}
dangling = []
for part in parts:
    if part.get_content_type() != 'text/html':
        continue
    text = part.get_payload(decode=True).decode('utf-8', 'replace')
    own = root if part is page else urljoin(root, part.get('Content-Location') or '')
    base = re.search(r'<base\\s+href="([^"]*)"', text, re.I)
    base = urljoin(own, html.unescape(base.group(1))) if base else own
    for attribute, css in re.findall(r'src="([^"]+)"|url\\(([^)]+)\\)', text):
        link = html.unescape(attribute) if attribute else css.strip('\\'"')
        # A fragment names a place in the part, which is found without it.
        if not (link[4:] in ids if link.startswith('cid:') else urldefrag(urljoin(base, link))[0] in located):
            dangling.append(link)
print(json.dumps(dangling))
`;

// What the links of the pages written under `target` lead to: each read against its page's folder and the
// base the page keeps.
function filesReached(target) {
  const reached = new Set();
  for (const html of fs.readdirSync(target, { recursive: true }).filter((file) => file.endsWith('.html'))) {
    const text = fs.readFileSync(path.join(target, html), 'utf8');
    const base = /<base\s+href="([^"]*)"/i.exec(text)?.[1] ?? '';
    for (const [, a, b] of text.matchAll(/src="([^"]+)"|url\(([^)]+)\)/g)) {
      // Read as a URL: what follows a '#' or '?' names no file.
      const file = path.join(target, path.dirname(html), base, decodeURIComponent((a ?? b).replace(/[#?].*$/, '')));
      if (fs.existsSync(file) && !file.endsWith('.html')) reached.add(fs.readFileSync(file, 'utf8'));
      // A frame page's link leads to the unpacked frame page.
      if (file.endsWith('.html') && !fs.existsSync(file)) reached.add(`no frame page ${a}`);
    }
  }
  return [...reached].sort();
}

// One name, one file, one part: what a sheet or a frame page names is read in its own folder, and one file
// is one part however the page, its sheets and frames name it (relatively from any folder, by its path or by
// a file: URL). A part's location is the file's path from the page's own folder, where a reader of the
// archive reads it, whatever folder the page's base names.
test('each local file a page, its sheets and frames name is one part of its own, as Python and unpacking read it', () => {
  const cases = [
    { name: "a sheet's name beside the page's", files: { 'i.txt': 'PAGE', 'css/i.txt': 'SHEET', 'css/a.css': 'body{background:url(i.txt)}' },
      page: '<link rel="stylesheet" href="css/a.css"><img src="i.txt">', has: ['PAGE', 'SHEET'] },
    { name: 'the page naming the file of its sheet', files: { 'i.txt': 'PAGE', 'css/i.txt': 'SHEET', 'css/a.css': 'p{background:url(i.txt)}' },
      page: '<img src="css/i.txt"><link rel="stylesheet" href="css/a.css">', has: ['SHEET'] },
    { name: 'a sheet above a relative base', files: { 'i.txt': 'TOP', 'sub/i.txt': 'SUB', 'a.css': 'body{background:url(i.txt)}' },
      page: '<base href="sub/"><link rel="stylesheet" href="../a.css"><img src="i.txt">', has: ['TOP', 'SUB'] },
    { name: 'names below a relative base', files: { 'i.txt': 'TOP', 'sub/i.txt': 'SUB', 'sub/deep/i.txt': 'DEEP' },
      page: '<base href="sub/"><img src="i.txt"><img src="../i.txt"><img src="deep/i.txt">', has: ['TOP', 'SUB', 'DEEP'], mail: true },
    { name: "a sheet's import beside it", files: { 'i.txt': 'PAGE', 'css/i.txt': 'SHEET', 'css/a.css': '@import "b.css";', 'css/b.css': 'body{background:url(i.txt)}' },
      page: '<link rel="stylesheet" href="css/a.css"><img src="i.txt">', has: ['PAGE', 'SHEET'] },
    { name: 'two sheets of one name', files: { 'i.txt': 'TOP', 'css/i.txt': 'SHEET', 'a.css': 'p{background:url(i.txt)}', 'css/a.css': 'q{background:url(i.txt)}' },
      page: '<link rel="stylesheet" href="a.css"><link rel="stylesheet" href="css/a.css">', has: ['TOP', 'SHEET'] },
    { name: "the application's sheet", files: { 'i.txt': 'PAGE', 'css/i.txt': 'SHEET', 'css/a.css': 'body{background:url(i.txt)}' },
      page: '<img src="i.txt">', extra: 'css/a.css', has: ['PAGE', 'SHEET'] },
    { name: "the application's sheet and its import naming one file", files: { 'i.txt': 'PAGE', 'css/i.txt': 'SHEET', 'css/a.css': '@import "b.css"; p{background:url(i.txt)}', 'css/b.css': 'q{background:url(./i.txt)}' },
      page: '<img src="i.txt">', extra: 'css/a.css', has: ['PAGE', 'SHEET'] },
    { name: "a frame's name beside the page's, and names in two cases", files: { 'i.txt': 'PAGE', 'I.txt': 'UPPER', 'fr/i.txt': 'FRAME', 'fr/f.html': '<html><body><img src="i.txt"></body></html>' },
      page: '<img src="i.txt"><iframe src="fr/f.html"></iframe><img src="I.txt">', has: ['PAGE', 'UPPER', 'FRAME'] },
    { name: 'the page naming the file of its frame', files: { 'fr/i.txt': 'FRAME', 'fr/f.html': '<html><body><img src="i.txt"></body></html>' },
      page: '<img src="fr/i.txt"><iframe src="fr/f.html"></iframe>', has: ['FRAME'] },
    { name: "a frame's sheet above it, and the frame's own name", files: { 'i.txt': 'PAGE', 'fr/i.txt': 'FRAME', 'css/a.css': 'p{background:url(../i.txt)}', 'fr/g.html': '<html><head><link rel="stylesheet" href="../css/a.css"></head><body><img src="i.txt"></body></html>' },
      page: '<iframe src="fr/g.html"></iframe>', has: ['PAGE', 'FRAME'] },
    { name: 'one file by a relative name, its path and a file: URL', files: { 'i.txt': 'PAGE' },
      page: (dir) => `<img src="i.txt"><img src="./i.txt"><img src="${dir}/i.txt"><img src="file://${dir}/i.txt">`, has: ['PAGE'], mail: true },
    { name: 'entities decoded once, and none in a sheet', files: { 'a&b.txt': 'TWICE', 'a&amp;b.txt': 'ONCE' },
      page: '<img src="a&amp;amp;b.txt"><style>p{background:url(a&amp;b.txt)}</style>', has: ['ONCE'], mail: true, unescaped: true },
    // A file: URL's escapes name the file's own characters, which its relative name escapes again.
    { name: 'escaped file: URLs', files: { 'a.txt': 'A', '%61.txt': 'PERCENT', '#x.txt': 'HASH' },
      page: (dir) => `<img src="a.txt"><img src="file://${dir}/%2561.txt"><img src="file://${dir}/%23x.txt">`, has: ['A', 'PERCENT', 'HASH'], mail: true,
      noDirect: true },
    // Whichever document names the file first, its location is the one the page's own name reads.
    { name: "a sheet by its path naming the page's file", files: { 'css/b.txt': 'SHEET', 'css/y.css': 'p{background:url(b.txt)}' },
      page: (dir) => `<link rel="stylesheet" href="${dir}/css/y.css"><img src="css/b.txt">`, has: ['SHEET'] },
    { name: "the application's sheet naming the page's file", files: { 'css/b.txt': 'SHEET', 'css/y.css': 'p{background:url(b.txt)}' },
      page: '<img src="css/b.txt">', extra: 'css/y.css', has: ['SHEET'] },
    // ".." after a link leads where the link does, not to the page's own img/a.txt.
    { name: 'a path with ".." after a symbolic link', files: { 'img/a.txt': 'SITE', 'other/img/a.txt': 'LINKED', 'lnk': { symlink: 'other/deep' }, 'other/deep/x': '' },
      page: (dir) => `<img src="${dir}/lnk/../img/a.txt"><img src="img/a.txt">`, has: ['SITE', 'LINKED'], mail: true, noDirect: true },
    // With no link before it, ".." is taken out: one file, one part.
    { name: 'one file by names with ".." and no link', files: { 'img/a.txt': 'A', 'css/x': '' },
      page: (dir) => `<img src="img/a.txt"><img src="${dir}/css/../img/a.txt"><img src="file://${dir}/img/../img/a.txt">`, has: ['A'], mail: true },
    // A base or a sheet's folder with ".." after a link reads its names where the link leads.
    { name: 'a base with ".." after a symbolic link', files: { 'site/img/a.txt': 'SITE', 'other/site/img/a.txt': 'LINKED', 'lnk': { symlink: 'other/deep' }, 'other/deep/x': '' },
      page: (dir) => `<base href="${dir}/lnk/../site/"><img src="img/a.txt"><img src="${dir}/site/img/a.txt">`, has: ['SITE', 'LINKED'], mail: true, noDirect: true },
    { name: 'a sheet named with ".." after a symbolic link', files: { 'site/css/b.txt': 'SITE', 'other/site/css/b.txt': 'LINKED', 'other/site/css/y.css': 'p{background:url(b.txt)}', 'lnk': { symlink: 'other/deep' }, 'other/deep/x': '' },
      page: (dir) => `<link rel="stylesheet" href="${dir}/lnk/../site/css/y.css"><img src="site/css/b.txt">`, has: ['SITE', 'LINKED'], noDirect: true },
    // A folder's name is escaped as a file: URL's own: '#' and '?' stand for themselves.
    { name: "sheets in folders named with '#' and '?'", files: { 'c#s/y.css': 'p{background:url(b.txt)}', 'c#s/b.txt': 'HASH', 'c?s/y.css': 'q{background:url(b.txt)}', 'c?s/b.txt': 'QUERY' },
      page: (dir) => `<link rel="stylesheet" href="file://${dir}/c%23s/y.css"><link rel="stylesheet" href="${dir}/c?s/y.css">`, has: ['HASH', 'QUERY'], noDirect: true },
    // The system reads a path's '\\' as a name's own character, where a page's relative name parts folders.
    { name: "a file named with '\\' by its path and a file: URL, beside its folder's namesake", files: { 'img/x\\b.txt': 'BACKSLASH', 'img/x/b.txt': 'FOLDER' },
      page: (dir) => `<img src="file://${dir}/img/x%5Cb.txt"><img src="img/x/b.txt"><img src="${dir}/img/x\\b.txt">`, has: ['BACKSLASH', 'FOLDER'], mail: true,
      noDirect: true },
    // A frame page named by its path or a file: URL reads its names below the page's folder, as a relative
    // name of it does, and the page names it as its part.
    { name: "frame pages by their path and a file: URL naming files above them, one in a folder named with '#'", files: { 'img/a.txt': 'A', 'f/b.txt': 'F', 'g#h/b.txt': 'G',
      'f/fr.html': '<html><body><img src="../img/a.txt"><img src="b.txt"></body></html>', 'g#h/fr.html': '<html><body><img src="../img/a.txt"><img src="b.txt"></body></html>' },
      page: (dir) => `<iframe src="${dir}/f/fr.html"></iframe><iframe src="file://${dir}/g%23h/fr.html"></iframe>`, has: ['A', 'F', 'G'],
      noDirect: true },
    { name: 'a sheet by its path naming a file above it', files: { 'img/a.txt': 'A', 'css/y.css': 'p{background:url(../img/a.txt)}' },
      page: (dir) => `<link rel="stylesheet" href="${dir}/css/y.css">`, has: ['A'] },
    // A frame page on a web base names local files by file: URLs, which stay its links and the parts' locations.
    { name: 'a frame page on a web base naming files by file: URLs', files: (dir) => ({ 'img/a.txt': 'A', 'f/k.txt': 'K',
      'f/fr.html': `<html><head><base href="http://127.0.0.1:9/x/"></head><body><img src="file://${dir}/img/a.txt"><img src="file://${dir}/f/k.txt"></body></html>` }),
      page: '<iframe src="f/fr.html"></iframe>', has: ['A', 'K'], noDirect: true },
    // The path that a sheet's folder with ".." after a link leads to is written escaped as a URL's.
    { name: "a sheet named with \"..\" after a link, in folders named with '#'", files: { 'b.txt': 'PAGE', 'c#s/b.txt': 'UNUSED', 'c#s/sl': { symlink: '../other/deep' },
      'other/deep/x': '', 'other/c#s/y.css': 'p{background:url(b.txt)}', 'other/c#s/b.txt': 'LINKED' },
      page: (dir) => `<link rel="stylesheet" href="file://${dir}/c%23s/sl/../c%23s/y.css"><img src="b.txt">`, has: ['LINKED', 'PAGE'], noDirect: true },
    // A folder taken from a path keeps its '\\' as a character: the names read in it are found there.
    { name: "a frame page and a sheet by their path and a file: URL in a folder named with '\\', naming files beside them", files: { 'f\\1/k.txt': 'K', 'f\\1/s.txt': 'S',
      'f\\1/fr.html': '<html><body><img src="k.txt"></body></html>', 'f\\1/y.css': 'p{background:url(s.txt)}' },
      page: (dir) => `<iframe src="file://${dir}/f%5C1/fr.html"></iframe><iframe src="${dir}/f\\1/fr.html"></iframe><link rel="stylesheet" href="${dir}/f\\1/y.css">`,
      has: ['K', 'S'], noDirect: true },
    // A relative name is read as a URL names its file, its escapes decoded and its fragment and query off;
    // a file found only by the name as written is read too.
    { name: 'a frame page, a sheet and images named relatively with escapes, a fragment and a query', files: { 'f#1/k.txt': 'K', 'f#1/fr.html': '<html><body><img src="k.txt"></body></html>',
      's?1/s.txt': 'S', 's?1/y.css': 'p{background:url(s.txt)}', 'c#s/i.txt': 'I', 'a%20b.txt': 'RAW',
      'b\\1/fr.html': '<html><body><img src="j.txt"></body></html>', 'b\\1/j.txt': 'J' },
      page: '<iframe src="f%231/fr.html#top"></iframe><link rel="stylesheet" href="s%3F1/y.css?x=1"><img src="c%23s/i.txt#top"><img src="a%20b.txt"><iframe src="b%5C1/fr.html"></iframe>',
      has: ['K', 'S', 'I', 'RAW', 'J'], noDirect: true },
    // Under a base on another host, a relative name would be read there: the file: URL stays.
    { name: 'a file: URL under a base on another host', files: { 'i.txt': 'PAGE' },
      page: (dir) => `<base href="http://127.0.0.1:9/x/"><img src="file://${dir}/i.txt">`, has: ['PAGE'], mail: true, noDirect: true },
  ];
  // (noDirect: UnpackDirect writes a part at its location as it is spelled, and refuses an absolute one.)
  // An e-mail embeds what the page itself names, not what its sheets and frames do.
  const members = {
    GetMHT: (mht, page) => mht.GetMHT(page),
    GetEML: (mht, page) => mht.GetEML(page),
    HtmlToMHT: (mht, page) => {
      mht.BaseUrl = `${path.dirname(page)}/`;
      return mht.HtmlToMHT(fs.readFileSync(page, 'utf8'));
    },
  };
  const failed = [];
  for (const [member, convert] of Object.entries(members)) {
    for (const useCids of [false, true]) {
      for (const { name, files, page, extra, has, mail, unescaped, noDirect } of cases) {
        if (member === 'GetEML' && !mail) continue;
        const folder = tempFolder();
        const html = typeof page === 'function' ? page(folder.path('pg')) : page;
        const named = typeof files === 'function' ? files(folder.path('pg')) : files;
        for (const [file, text] of Object.entries({ ...named, 'n.html': `<html><head>${html}</head><body></body></html>` })) {
          if (typeof text === 'object') fs.symlinkSync(text.symlink, folder.path('pg', file));
          else folder.write(path.join('pg', file), text);
        }
        const mht = new quorvan.Mht();
        mht.UseCids = useCids;
        if (extra) mht.AddExternalStyleSheet(folder.path('pg', extra));
        const archive = succeeds(mht, convert(mht, folder.path('pg', 'n.html')));
        const file = folder.write('archive.mht', archive);
        const parts = readWithPython(archive).filter((part) => part.type === 'text/plain');
        const read = parts.map((part) => Buffer.from(part.hex, 'hex').toString());
        const locations = parts.map((part) => part.location).filter(Boolean);
        const row = `${member} ${name} (UseCids ${useCids})`;
        if (JSON.stringify(read.sort()) !== JSON.stringify([...has].sort())) failed.push(`${row}: parts ${read}`);
        if (new Set(locations).size !== locations.length) failed.push(`${row}: locations ${locations}`);
        // (The attribute of a name holding '&' is written with its entities expanded.)
        const dangling = unescaped ? [] : JSON.parse(run('python3', ['-c', pythonDangling, file]).toString());
        if (dangling.length > 0) failed.push(`${row}: links naming no part ${dangling}`);
        // Unpacked, each reference of the page and its frames leads to the file that it named.
        const target = folder.path('out');
        succeeds(mht, new quorvan.Mht().UnpackMHTString(archive, target, 'n.html', 'parts'));
        if (JSON.stringify(filesReached(target)) !== JSON.stringify([...has].sort())) failed.push(`${row}: unpacked ${filesReached(target)}`);
        // Straight to their locations, the page's links as they stand, its base too, lead to the parts.
        if (!useCids && member !== 'GetEML' && !noDirect) {
          const direct = Object.assign(new quorvan.Mht(), { UnpackDirect: true });
          const ok = direct.UnpackMHTString(archive, folder.path('direct'), 'n.html', 'parts');
          if (!ok || JSON.stringify(filesReached(folder.path('direct'))) !== JSON.stringify([...has].sort()))
            failed.push(`${row}: unpacked straight ${ok} ${filesReached(folder.path('direct'))}`);
        }
      }
    }
  }
  assert.deepEqual(failed, []);
});

// A frame page named by its path or a file: URL is named as its part only where it became one: any other
// keeps the name that the page gave it.
test('a frame page by its path or a file: URL is renamed only when it becomes a part', () => {
  const folder = tempFolder();
  folder.write('pg/f/fr.html', '<p>FR</p>');
  // A regular file that cannot be read becomes no part.
  fs.symlinkSync('/proc/self/mem', folder.path('pg/f/mem.html'));
  const dir = folder.path('pg');
  const rows = [
    [`file://${dir}/f/mem.html`, `file://${dir}/f/mem.html`],
    [`${dir}/f/mem.html`, `${dir}/f/mem.html`],
    [`file://${dir}/f/fr.html`, 'f/fr.html'],
    [`${dir}/f/fr.html`, 'f/fr.html'],
    [`file://${dir}/f/fr.html#top`, 'f/fr.html#top'],
    [`file://${dir}/f/nope.html`, `file://${dir}/f/nope.html`],
    [`${dir}/f/nope.html`, `${dir}/f/nope.html`],
    [`file://${dir}/f/`, `file://${dir}/f/`],
    [`file://${dir}/f/fr.html%00`, `file://${dir}/f/fr.html%00`],
  ];
  const wrong = [];
  for (const [src, expected] of rows) {
    const page = folder.write('pg/n.html', `<html><body><iframe src="${src}"></iframe></body></html>`);
    for (const useCids of [false, true]) {
      const mht = Object.assign(new quorvan.Mht(), { UseCids: useCids });
      const html = readWithPython(succeeds(mht, mht.GetMHT(page))).find((part) => part.type === 'text/html').text;
      const got = /<iframe src="([^"]*)"/.exec(html)?.[1];
      if (got !== expected) wrong.push(`${src} (UseCids ${useCids}): ${got}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('an @import names the sheet in the folder of the sheet that holds it', () => {
  const folder = tempFolder();
  folder.write('b.css', 'p.page{color:red}');
  folder.write('css/b.css', 'q.sheet{color:blue}');
  folder.write('css/a.css', '@import "b.css";');
  const page = folder.write('n.html', '<html><head><style>@import "b.css";</style><link rel="stylesheet" href="css/a.css"></head><body></body></html>');
  const mht = new quorvan.Mht();
  const html = readWithPython(succeeds(mht, mht.GetMHT(page))).find((part) => part.type === 'text/html').text;
  assert.match(html, /p\.page\{color:red\}/);
  assert.match(html, /q\.sheet\{color:blue\}/);
});

// A local page's '\' parts folders as '/' does, so a ':' and '@' after it are a file's name, embedded; one
// that begins with a login and a host without "//" is still read as one, and neither read nor logged.
test('a local page embeds a file whose first folder ends at a backslash, and refuses a link that begins with a login', () => {
  const folder = tempFolder();
  const rows = [
    ['a\\b:c@d.gif', 'a/b:c@d.gif', true],
    ['.\\a:b@c.gif', 'a:b@c.gif', true],
    ['sub\\u:x@h\\p.gif', 'sub/u:x@h/p.gif', true],
    ['a/b:c@d.gif', 'a/b:c@d.gif', true],
    ['u:Sec9ret@h/p.gif', 'u:Sec9ret@h/p.gif', false],
    ['http:u:Sec9ret@h/p.gif', 'http:u:Sec9ret@h/p.gif', false],
  ];
  const wrong = [];
  for (const [i, [link, file, embedded]] of rows.entries()) {
    folder.write(`r${i}/${file}`, gif(40 + i));
    const page = folder.write(`r${i}/page.html`, `<html><body><img src="${link}"></body></html>`);
    for (const [member, source] of [['path', page], ['file URL', `file://${page}`]]) {
      for (const verbose of [false, true]) {
        const mht = Object.assign(new quorvan.Mht(), { VerboseLogging: verbose });
        const parts = readWithPython(succeeds(mht, mht.GetMHT(source)));
        const row = `${member} ${link} verbose=${verbose}`;
        if (parts.some((part) => part.hex === gif(40 + i).toString('hex')) !== embedded) wrong.push(`${row} embedded: ${!embedded}`);
        if (!embedded && !mht.LastErrorText.includes('begins with a login')) wrong.push(`${row} not refused as a login`);
        if (mht.LastErrorText.includes('Sec9ret')) wrong.push(`${row} logged the password`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// A link that begins with two separators, or a file URL with a host, names a file of another host, as a
// browser reads it: no file of the same name in or below the page's folder is embedded or included.
test('a local page reads no file for a link to another host, whatever its separators', () => {
  const folder = tempFolder();
  for (const file of ['p', 'h/p', 'h/s/p']) {
    folder.write(`${file}.gif`, gif(60));
    folder.write(`${file}.html`, '<b>same-named</b>');
  }
  const links = ['\\\\h\\s\\p', '\\\\h/s/p', '/\\h\\s\\p', '\\/h/s/p', '//h/s/p', 'file://h/s/p', 'file://h/p'];
  const wrong = [];
  for (const link of links) {
    const page = folder.write('page.html', `<html><body><img src="${link}.gif"><!--#include file="${link}.html"--></body></html>`);
    for (const source of [page, `file://${page}`]) {
      const mht = new quorvan.Mht();
      const parts = readWithPython(succeeds(mht, mht.GetMHT(source)));
      if (parts.some((part) => part.hex === gif(60).toString('hex'))) wrong.push(`${source} ${link}.gif embedded`);
      if (parts.some((part) => part.text?.includes('same-named'))) wrong.push(`${source} ${link}.html included`);
    }
  }
  // The page's own files are still read.
  const page = folder.write('page.html', '<html><body><img src="p.gif"><!--#include file="p.html"--></body></html>');
  const mht = new quorvan.Mht();
  const parts = readWithPython(succeeds(mht, mht.GetMHT(page)));
  assert.ok(parts.some((part) => part.hex === gif(60).toString('hex')));
  assert.ok(parts.some((part) => part.text?.includes('same-named')));
  assert.deepEqual(wrong, []);
});

// A local folder given as a file: URL is the folder that it names, whether as BaseUrl or as the page's base.
test('an HTML text embeds the files of a local folder named by a path or a file: URL', () => {
  const folder = tempFolder();
  folder.write('d/p.gif', gif(61));
  const dir = folder.path('d');
  const rows = [
    [dir, ''], [`${dir}/`, ''], [`file://${dir}/`, ''], [`file://${dir}`, ''], [`file:${dir}/`, ''],
    [`FILE://${dir}/`, ''], ['', `<base href="file://${dir}/">`], ['', `<base href="${dir}/">`],
  ];
  const wrong = [];
  for (const [base, head] of rows) {
    for (const member of ['HtmlToMHT', 'HtmlToEML']) {
      const mht = Object.assign(new quorvan.Mht(), { BaseUrl: base });
      const parts = readWithPython(succeeds(mht, mht[member](`<html><head>${head}</head><body><img src="p.gif"></body></html>`)));
      if (!parts.some((part) => part.hex === gif(61).toString('hex'))) wrong.push(`${member} ${base}${head}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// A page's base, as BaseUrl or as the page's <base href>, is read as a browser reads it on a local page: a
// relative base below the page's folder, a file: URL with its escapes decoded and "localhost" as this host,
// and a base on another host, however it is written, gives no file for the names relative to it. A frame
// page reads its own base as a page does. The host here is the first folder of the fixture's path, so that a
// base read as a local folder would find the file; the page's folder holds a file of the same name too.
test("a local page's base: relative, localhost and escaped bases are read, a base on another host reads nothing", async () => {
  const folder = tempFolder();
  const cwd = tempFolder();
  const wanted = gif(70).toString('hex');
  const ofCwd = gif(71).toString('hex');
  const ofPage = gif(72).toString('hex');
  for (const dir of ['pg/sub', 'pg/sub x']) folder.write(`${dir}/s.gif`, gif(70));
  folder.write('pg/s.gif', gif(72));
  cwd.write('sub/s.gif', gif(71));
  const pg = folder.path('pg');
  const [host, ...share] = pg.split('/').slice(1);
  const remote = `${host}/${share.join('/')}/sub`;
  const rows = [
    // base, what is embedded, whether it is relative (and so no BaseUrl of a text)
    [`${pg}/sub/`, wanted],
    [`file://${pg}/sub/`, wanted],
    [`file://localhost${pg}/sub/`, wanted],
    [`FILE://LOCALHOST${pg}/sub/`, wanted],
    [`file://${pg}/sub%20x/`, wanted],
    ['sub/', wanted, true],
    ['./sub/', wanted, true],
    // A base that leaves the page's folder is not used.
    ['../pg/sub/', ofPage, true],
    [`file://${remote}/`, null],
    [`//${remote}/`, null],
    [`\\\\${remote.replaceAll('/', '\\')}\\`, null],
    [`/\\${remote}/`, null],
  ];
  const body = '<body><img src="s.gif"></body></html>';
  const page = (base) => folder.write('pg/page.html', `<html><head><base href="${base}"></head>${body}`);
  const text = (base) => `<html><head><base href="${base}"></head>${body}`;
  const out = () => folder.path('out.txt');
  // Each member as (object, base) to the message it makes, or null.
  const members = {
    'GetMHT(path)': (m, base) => m.GetMHT(page(base)),
    'GetMHT(file://localhost)': (m, base) => m.GetMHT(`file://localhost${page(base)}`),
    GetEML: (m, base) => m.GetEML(page(base)),
    GetAndSaveMHT: (m, base) => (m.GetAndSaveMHT(page(base), out()) ? folder.read('out.txt') : null),
    GetAndSaveEML: (m, base) => (m.GetAndSaveEML(page(base), out()) ? folder.read('out.txt') : null),
    GetMHTAsync: async (m, base) => {
      const task = m.GetMHTAsync(page(base));
      await runTask(task);
      return task.GetResultString();
    },
    'GetMHT(frame)': (m, base) => {
      page(base);
      return m.GetMHT(folder.write('pg/top.html', '<html><body><iframe src="page.html"></iframe></body></html>'));
    },
    'HtmlToMHT(BaseUrl)': (m, base, relative) => (relative ? undefined : Object.assign(m, { BaseUrl: base }).HtmlToMHT(`<html>${body}`)),
    'HtmlToEML(BaseUrl)': (m, base, relative) => (relative ? undefined : Object.assign(m, { BaseUrl: base }).HtmlToEML(`<html>${body}`)),
    'HtmlToMHT(<base>)': (m, base) => Object.assign(m, { BaseUrl: pg }).HtmlToMHT(text(base)),
    'HtmlToEML(<base>)': (m, base) => Object.assign(m, { BaseUrl: pg }).HtmlToEML(text(base)),
    HtmlToMHTFile: (m, base) => (Object.assign(m, { BaseUrl: pg }).HtmlToMHTFile(text(base), out()) ? folder.read('out.txt') : null),
    HtmlToEMLFile: (m, base) => (Object.assign(m, { BaseUrl: pg }).HtmlToEMLFile(text(base), out()) ? folder.read('out.txt') : null),
  };
  // Further cases as (label, what is embedded, the message).
  const cases = [];
  for (const [base, expected, relative] of rows) {
    for (const [name, member] of Object.entries(members)) cases.push([`${name} ${base}`, expected, (m) => member(m, base, relative)]);
  }
  // The names below a relative base may lead back to the page's folder, but no further.
  for (const [src, expected] of [['../s.gif', ofPage], ['../../pg/s.gif', null]]) {
    const links = (m) => m.GetMHT(folder.write('pg/up.html', `<html><head><base href="sub/"></head><body><img src="${src}"></body></html>`));
    cases.push([`base sub/, img ${src}`, expected, links]);
  }
  // An HTML text without BaseUrl lies in the working folder, which its relative base does not leave either.
  for (const [base, expected] of [['sub/', ofCwd], [`../${cwd.path().split('/').pop()}/sub/`, null]]) {
    cases.push([`HtmlToMHT() <base ${base}>`, expected, (m) => m.HtmlToMHT(`<html><head><base href="${base}"></head>${body}`)]);
  }
  // BaseUrl of a local file: a file: URL names the folder of its relative names, a plain path or "//host/"
  // is for HTML texts and leaves them in the page's folder.
  for (const [base, expected] of [
    [`file://${pg}/sub/`, wanted],
    [`file://localhost${pg}/sub%20x/`, wanted],
    [`file://${remote}/`, null],
    [`file:////${remote}/`, null],
    [`${pg}/sub/`, ofPage],
    [`//${remote}/`, ofPage],
  ]) {
    const plain = folder.write('pg/plain.html', `<html>${body}`);
    cases.push([`GetMHT(page) BaseUrl ${base}`, expected, (m) => Object.assign(m, { BaseUrl: base }).GetMHT(plain)]);
  }
  // What a local sheet names is read in the sheet's folder, and what a frame page names in the frame's, both
  // below the page's folder; a link's file: URL is decoded as a page's name is.
  folder.write('pg/css/a.css', 'body { background: url(s.gif) }');
  folder.write('pg/css/s.gif', gif(70));
  folder.write('pg/css/i.css', '@import "a.css";');
  folder.write('pg/é/s.gif', gif(70));
  folder.write('pg/fr/up.html', '<html><body><img src="../sub/s.gif"></body></html>');
  folder.write('pg/fr/out.html', '<html><body><img src="../../pg/s.gif"></body></html>');
  for (const [label, head, img, expected] of [
    ['sheet css/a.css', '<link rel=stylesheet href="css/a.css">', '', wanted],
    ['sheet under base sub/', '<base href="sub/"><link rel=stylesheet href="../css/a.css">', '', wanted],
    ['sheet importing a.css', '<link rel=stylesheet href="css/i.css">', '', wanted],
    ['frame fr/ naming ../sub/s.gif', '', '<iframe src="fr/up.html"></iframe>', wanted],
    ['frame fr/ leaving the page folder', '', '<iframe src="fr/out.html"></iframe>', null],
    ['img file: URL with %C3%A9', '', `<img src="file://${pg}/%C3%A9/s.gif">`, wanted],
    ['img file: URL with a fragment', '', `<img src="file://${pg}/sub/s.gif#x">`, wanted],
  ]) {
    const named = (m) => m.GetMHT(folder.write('pg/refs.html', `<html><head>${head}</head><body>${img}</body></html>`));
    cases.push([label, expected, named]);
  }
  const wrong = [];
  const made = [];
  const before = process.cwd();
  process.chdir(cwd.path());
  try {
    for (const [row, expected, make] of cases) {
      const message = await make(new quorvan.Mht());
      if (message === null) wrong.push(`${row}: no message`);
      else if (message !== undefined) made.push({ row, expected, message });
    }
  } finally {
    process.chdir(before);
  }
  for (const [i, parts] of readAllWithPython(made.map((one) => one.message)).entries()) {
    const embedded = parts.map((part) => part.hex).filter((hex) => [wanted, ofCwd, ofPage].includes(hex));
    const got = embedded[0] ?? null;
    const named = { [wanted]: 'embedded', [ofCwd]: "the working folder's file", [ofPage]: "the page folder's file" };
    if (embedded.length > 1 || got !== made[i].expected) wrong.push(`${made[i].row}: ${got ? named[got] : 'nothing'}`);
  }
  // The page itself: named as a file of another host it is not read; named by "localhost", by an escaped
  // file: URL, or by a path of this host with more than one leading separator, it is read with its image.
  folder.write('pg/plain.html', '<html><body><img src="sub/s.gif"></body></html>');
  folder.write('pg/sub x/e.html', '<html><body><img src="s.gif"></body></html>');
  // A name whose escapes decode to two backslashes names another host, though the working folder holds it.
  cwd.write(`\\\\${host}/${share.join('/')}/plain.html`, '<html><body><img src="sub/s.gif"></body></html>');
  process.chdir(cwd.path());
  try {
    for (const member of ['GetMHT', 'GetEML']) {
      for (const [name, read] of [
        [`file://${host}/${share.join('/')}/plain.html`, false],
        [`file:%5C%5C${host}/${share.join('/')}/plain.html`, false],
        [`file:%5C%5C${host}%5C${share.join('%5C')}%5Cplain.html`, false],
        [`file://localhost${pg}/plain.html#top`, true],
        [`file://${pg}/plain.html?x=1`, true],
        [`file:///${pg}/plain.html`, false],
        [`file://localhost${pg}/plain.html`, true],
        [`file://${pg}/sub%20x/e.html`, true],
        [`/${pg}/plain.html`, true],
        [`\\${pg.replaceAll('/', '\\')}\\plain.html`, true],
      ]) {
        const mht = new quorvan.Mht();
        const message = mht[member](name);
        if (!read && (message !== null || !mht.LastErrorText.includes('another host'))) wrong.push(`${member}(${name}): read`);
        if (read && (!message || !readWithPython(message).some((part) => part.hex === wanted))) wrong.push(`${member}(${name}): not read with its image`);
      }
    }
  } finally {
    process.chdir(before);
  }
  assert.deepEqual(wrong, []);
});

test('what a textarea, a title or raw text holds is left as it is, and the image beside it is embedded', () => {
  const folder = tempFolder();
  folder.write('a.gif', gif(21));
  const url = `file://${folder.path('a.gif')}`;
  const kept = [`<textarea><img src="${url}"></textarea>`, `<TITLE>x<img src="${url}"></Title >`,
    `<xmp><img src="${url}"></xmp>`, `<noembed><img src="${url}"></noembed>`];
  const html = `<html><head><meta charset="utf-8"></head><body>${kept.join('')}<img src="${url}"></body></html>`;
  for (const member of ['HtmlToMHT', 'HtmlToEML']) {
    const mht = new quorvan.Mht();
    mht.UseCids = true;
    const parts = readWithPython(succeeds(mht, mht[member](html)));
    const page = parts.find((part) => part.type === 'text/html').text;
    for (const text of kept) assert.ok(page.includes(text), `${member}: ${text} in ${page}`);
    const [, cid] = page.match(/<img src="cid:([^"]+)"><\/body>/);
    assert.equal(parts.find((part) => part.cid === `<${cid}>`).hex, gif(21).toString('hex'), member);
  }
});

test('an HTML text, the output files, and a ZIP entry that Python unzips', () => {
  const folder = tempFolder();
  const mht = new quorvan.Mht();
  mht.BaseUrl = `${site.url}/dir/?query#fragment`;
  assert.equal(mht.BaseUrl, `${site.url}/dir/`);
  const html = '<html><head><title>T</title></head><body><img src="pics/one.gif">Grüße</body></html>';
  const parts = readWithPython(succeeds(mht, mht.HtmlToMHT(html)));
  assert.match(parts[1].text, /Grüße/);
  assert.equal(parts[1].charset, 'utf-8');
  assert.equal(byLocation(parts, `${site.url}/dir/pics/one.gif`).hex, gif(1).toString('hex'));

  assert.equal(mht.HtmlToEMLFile(html, folder.path('out.eml')), true);
  assert.equal(readWithPython(folder.read('out.eml'))[0].unsent, '1');

  fails(mht, mht.GetAndSaveMHT(`${site.url}/dir/page.html`, folder.path('a?.mht')), 'question mark');
  const zip = folder.path('pages.zip');
  succeeds(mht, mht.GetAndZipMHT(`${site.url}/landing/page.html`, 'one.mht', zip));
  succeeds(mht, mht.GetAndZipEML(`${site.url}/landing/page.html`, 'two.eml', zip));
  const listing = run('python3', ['-c', `import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(' '.join(z.namelist()))
print(z.read('two.eml').decode())`, zip]).toString();
  assert.match(listing, /^one\.mht two\.eml\n/);
  assert.match(listing, /\/landing\/pic\.gif/);
  assert.doesNotMatch(listing, /X-Unsent/);
  assert.match(run('unzip', ['-t', zip]).toString(), /No errors detected/);
  assert.match(run('unzip', ['-p', zip, 'one.mht']).toString(), /multipart\/related/i);
});

test('custom header fields and a conversion as a task', async () => {
  const mht = new quorvan.Mht();
  mht.AddCustomHeader('Authorization', 'Basic eA==');
  mht.AddCustomHeader('User-Agent', 'Archiver');
  const task = mht.GetMHTAsync(`${site.url}/landing/page.html`);
  assert.equal(mht.LastMethodSuccess, false);
  await runTask(task);
  assert.match(task.GetResultString(), /landing\/pic\.gif/);
  const asked = (await site.requests()).filter((request) => request.path === '/landing/page.html').at(-1);
  assert.equal(asked.authorization, null);
  assert.throws(() => mht.ClearCustomHeaders(1), TypeError);
});

// Archives of a page and its parts ({ type, location, bytes }), as Python's email package writes them.
const archivesOf = (archives) => python(`
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email import encoders
out = []
for row in data:
    archive = MIMEMultipart('related', type='text/html')
    html = MIMEText(row['html'], 'html')
    html['Content-Location'] = row['page']
    archive.attach(html)
    for part in row['parts']:
        one = MIMEBase(*part['type'].split('/'))
        one.set_payload(bytes.fromhex(part['bytes']))
        encoders.encode_base64(one)
        one['Content-Location'] = part['location']
        archive.attach(one)
    out.append(archive.as_string())
print(json.dumps(out))
`, archives.map((row) => ({ ...row, parts: row.parts.map((part) => ({ ...part, bytes: Buffer.from(part.bytes).toString('hex') })) })));

// A link that begins with a login names, to a browser, the path that it joins as on the page's server: the
// part stored there is what the unpacked page links to. Its password may hold '#', '?' or '@', which end no
// path there: each of two images of one login is its own file, named from the path after the host, and no
// file name, link or log line shows any of the password. The archives are written by Python's email package.
test('unpacking relinks a link that begins with a login to the part stored at its join, and shows no password', () => {
  const folder = tempFolder();
  const page = 'http://h.test/dir/page.html';
  const joined = (link) => `http://h.test/dir/${link.replace(/^http:/, '')}`;
  // [the link as the page writes it, the location that the part is stored at, the saved name, the fragment]
  const rows = [
    ['u:Sec9ret@x.test/p.gif', joined, 'p.gif'],
    ['http:u:Sec9ret@x.test/p.gif', joined, 'p.gif'],
    ['u:Sec#9ret@x.test/p.gif', joined, 'p.gif'],
    ['u:Sec#9ret@x.test/p.gif', (link) => link, 'p.gif'],
    ['http:u:Sec#9ret@x.test/p.gif', joined, 'p.gif'],
    ['http:u:Sec#9ret@x.test/p.gif#top', (link) => joined(link).replace('#top', ''), 'p.gif', '#top'],
    ['http:u:Sec9ret@x.test/p.gif#top', (link) => link.replace('#top', ''), 'p.gif', '#top'],
    ['HTTP:u:Sec#9ret@x.test/p.gif#top', (link) => link.replace('#top', ''), 'p.gif', '#top'],
    ['u:Sec?9ret@x.test/p.gif', joined, 'p.gif'],
    ['u:Sec?9ret@x.test/p.gif', (link) => link, 'p.gif'],
    ['http:u:Sec?9ret@x.test/p.gif', joined, 'p.gif'],
    ['u:S@c#9ret@x.test/p.gif', joined, 'p.gif'],
    ['//u:Sec#9ret@x.test/p.gif', (link) => `http:${link}`, 'p.gif'],
    ['//u:Sec9ret@x.test/p.gif', (link) => `http:${link}`, 'p.gif'],
    ['//u:Sec@#9ret@x.test/p.gif', (link) => `http:${link}`, 'p.gif'],
    ['http://u:Sec@#9ret@x.test/p.gif', (link) => link, 'p.gif'],
    // A '?' of the password before a host with no path after it, or before a '/' of the password.
    ['u:Sec?9ret@x.test', joined, /^qvContent_\d+\.gif$/],
    ['u:Sec?9ret@x.test?a=1', joined, /^qvContent_\d+\.gif$/],
    ['http:u:Sec?9ret@x.test', joined, /^qvContent_\d+\.gif$/],
    ['u:Sec?9/ret@x.test/p.gif', joined, 'p.gif'],
    // The join spelled otherwise: scheme and host case, a dot segment, an unreserved or reserved escape.
    ['u:Sec?9ret@x.test', (link) => joined(link).replace('http://h.test', 'HTTP://H.TEST'), /^qvContent_\d+\.gif$/],
    ['u:Sec?9ret@x.test', (link) => joined(link).replace('/dir/', '/./d%69r/'), /^qvContent_\d+\.gif$/],
    ['u:Sec?9ret@x.test', (link) => joined(link).replace('u:', 'u%3A'), /^qvContent_\d+\.gif$/],
    ['u:Sec9ret@x.test/p.gif', (link) => joined(link).replace('http://h.test', 'Http://h.TEST'), 'p.gif'],
    // A '\\' beside the '/' that begins a link makes it a network path.
    ['/\\u:Sec9ret@x.test/p.gif', (link) => link, 'p.gif'],
    // A fragment that a character reference spells, whose part is stored at the link without it.
    ['http:u:Sec9ret@x.test/p.gif#t&#111;p', (link) => link.replace(/#.*/, ''), 'p.gif', '#top'],
    ['http:u:Sec9ret@x.test/p.gif&#35;top', (link) => link.replace(/&.*/, ''), 'p.gif', '#top'],
    ['a/b:c.gif', (link) => new URL(link, page).href, 'b:c.gif'],
    // Ordinary names with a ':' and a later '@', after a folder or in the query: no login, named as they stand.
    ['/img/12:00@2x.png', (link) => new URL(link, page).href, '12:00@2x.png'],
    ['/w/1:2.gif?by=me@x.test', (link) => new URL(link, page).href, '1:2.gif'],
    ['../img/a_b:c@d.png', (link) => new URL(link, page).href, 'a_b:c@d.png'],
    ['/w/1:2.gif?r=me@x.test/a', (link) => new URL(link, page).href, '1:2.gif'],
    ['/img/a:b.png#me@x', (link) => new URL(link, page).href, 'a:b.png', '#me@x'],
    // Relative names whose first segment cannot begin a scheme, as a browser reads them.
    ['12:00@2x.png', (link) => link, '12:00@2x.png'],
    ['a_b:c@d.png', (link) => link, 'a_b:c@d.png'],
  ];
  const images = [gif(1), gif(2)];
  const shapes = rows.map(([link, stored, , fragment]) => {
    const links = [link, /\.(gif|png)/.test(link) ? link.replace(/\.(gif|png)/, '2.$1') : link.replace('x.test', 'y.test')];
    return { html: links.map((one) => `<img src="${one}">`).join(''), locations: links.map(stored), fragment };
  });
  const archives = archivesOf(shapes.map(({ html, locations }) => ({
    page, html, parts: locations.map((location, n) => ({ type: 'image/gif', location, bytes: images[n] })),
  })));
  const methods = {
    UnpackMHT: (mht, archive, target) => mht.UnpackMHT(folder.write(`${path.basename(target)}.mht`, archive), target, 'page.html', 'parts'),
    UnpackMHTString: (mht, archive, target) => mht.UnpackMHTString(archive, target, 'page.html', 'parts'),
  };
  const secret = /Sec|9ret|S@c/;
  const wrong = [];
  for (const [i, [link, , saved]] of rows.entries()) {
    for (const [method, unpack] of Object.entries(methods)) {
      const row = `${method} ${link} stored at ${shapes[i].locations[0]}`;
      const mht = Object.assign(new quorvan.Mht(), { VerboseLogging: true });
      const target = folder.path(`${method}${i}`);
      succeeds(mht, unpack(mht, archives[i], target));
      const srcs = [...fs.readFileSync(path.join(target, 'page.html'), 'utf8').matchAll(/src="([^"]+)"/g)].map((m) => m[1]);
      for (const [n, src] of srcs.entries()) {
        const [file, fragment] = [src.split('#')[0], src.includes('#') ? `#${src.split('#')[1]}` : undefined];
        const read = fs.existsSync(path.join(target, decodeURIComponent(file))) ? fs.readFileSync(path.join(target, decodeURIComponent(file))) : null;
        if (!read?.equals(images[n]) || fragment !== shapes[i].fragment) wrong.push(`${row}: image ${n + 1} linked as ${src}`);
      }
      const names = fs.readdirSync(path.join(target, 'parts')).sort();
      if (!(saved instanceof RegExp ? saved.test(names[0]) : names[0] === saved) || names.some((name) => secret.test(name))) wrong.push(`${row}: saved as ${names}`);
      const logged = mht.LastErrorText.split('\n').find((line) => secret.test(line));
      if (logged) wrong.push(`${row}: logged ${logged.trim()}`);
      // An ordinary location is logged whole, but for what its last path segment may hold as a login.
      const [where, query] = shapes[i].locations[0].split('?');
      const logForms = [where, where.replace(/:[^/:]*@([^/]*)$/, ':****@$1')].map((form) => (query ? `${form}?${query}` : form));
      if (!secret.test(link) && !mht.LastErrorText.split('\n').some((line) => logForms.some((form) => line.trim() === `contentLocation: ${form}`))) wrong.push(`${row}: not logged whole`);
    }
  }
  assert.deepEqual(wrong, []);
});

// A part that only a style sheet's url() names, or that no link names, stored where a login's password ends
// the path: neither its file, the sheet written nor a log line shows the password.
test('unpacking names and logs no password of a part that a sheet names, or that nothing names', () => {
  const folder = tempFolder();
  const page = 'http://h.test/dir/page.html';
  const sheet = (location, text) => ({ type: 'text/css', location, bytes: Buffer.from(text) });
  const image = (location) => ({ type: 'image/gif', location, bytes: gif(3) });
  const rows = {
    sheet: ['<link rel="stylesheet" href="s.css">', [sheet('http://h.test/dir/s.css', 'b{background:url(u:Sec?9ret@x.test)}'), image('http://h.test/dir/u:Sec?9ret@x.test')]],
    sheetOtherFolder: ['<link rel="stylesheet" href="css/s.css">', [sheet('http://h.test/dir/css/s.css', 'b{background:url(../u:Sec?9ret@x.test)}'), image('http://h.test/dir/u:Sec?9ret@x.test')]],
    noLink: ['<p>none</p>', [image('http://h.test/dir/u:Sec?9ret@x.test')]],
    noLinkPath: ['<p>none</p>', [image('http://h.test/dir/u:Sec#9ret@x.test/p.gif')]],
  };
  const archives = archivesOf(Object.values(rows).map(([html, parts]) => ({ page, html, parts })));
  const wrong = [];
  for (const [i, name] of Object.keys(rows).entries()) {
    const mht = Object.assign(new quorvan.Mht(), { VerboseLogging: true });
    const target = folder.path(name);
    succeeds(mht, mht.UnpackMHTString(archives[i], target, 'page.html', 'parts'));
    const files = fs.readdirSync(target, { recursive: true }).map(String);
    if (files.some((file) => /Sec|9ret/.test(file))) wrong.push(`${name}: wrote ${files}`);
    const image = files.find((file) => file.endsWith('.gif'));
    if (!image || !fs.readFileSync(path.join(target, image)).equals(gif(3))) wrong.push(`${name}: image not written (${files})`);
    for (const file of files.filter((one) => one.endsWith('.css'))) {
      const css = fs.readFileSync(path.join(target, file), 'utf8');
      const url = css.match(/url\(([^)]*)\)/)[1];
      if (/Sec|9ret/.test(css) || !fs.existsSync(path.join(target, path.dirname(file), decodeURIComponent(url)))) wrong.push(`${name}: sheet written ${css}`);
    }
    const logged = mht.LastErrorText.split('\n').find((line) => /Sec|9ret/.test(line));
    if (logged) wrong.push(`${name}: logged ${logged.trim()}`);
  }
  assert.deepEqual(wrong, []);
});

// The last element of a location with nothing after its host is the whole authority: its login names no file
// and no log line, whichever unpacker saves it and whether or not the page links it, and the file takes the
// host's name. An ordinary name whose first segment cannot begin a scheme keeps its name, whatever '@' its
// query or fragment holds.
test('unpacking names a part stored at a login with nothing after its host by the host, and ordinary names as they stand', () => {
  const folder = tempFolder();
  const page = 'http://h.test/dir/page.html';
  const rows = [
    ['http://u:Sec9ret@x.test', 'x.test'],
    ['http://u:Sec9ret@x.test:8080', 'x.test:8080'],
    ['http://u:Sec9ret@x.test#f', 'x.test'],
    ['http://u:Sec9ret@x.test?x=1', 'x.test'],
    ['https://u:Sec9ret@x.test?x=1', 'x.test'],
    ['ftp://u:Sec9ret@x.test', 'x.test'],
    ['//u:Sec9ret@x.test', 'x.test'],
    // A URL reader takes a run of three or more slashes for two, and a backslash there for a slash.
    ['///u:Sec9ret@x.test', 'x.test'],
    ['http:///u:Sec9ret@x.test', 'x.test'],
    ['https:///u:Sec9ret@x.test?x', 'x.test'],
    ['\\\\u:Sec9ret@x.test', 'x.test'],
    ['/\\u:Sec9ret@x.test', 'x.test'],
    ['ftp:\\\\u:Sec9ret@x.test', 'x.test'],
    // After a scheme that always has a host, the authority follows any run of slashes, none included.
    ['ws:u:Sec9ret@x.test', 'x.test'],
    ['ftp:u:Sec9ret@x.test', 'x.test'],
    // A URL reader takes out every tab first, in the scheme and among the slashes too.
    ['ht\ttp:\\\\u:Sec9ret@x.test', 'x.test'],
    ['h\tttp://u:Sec9ret@x.test', 'x.test'],
    ['\\\t\\u:Sec9ret@x.test', 'x.test'],
    ['/\t/u:Sec9ret@x.test/p.gif', 'p.gif'],
    ['C:/\t/u:Sec9ret@x.test/p.gif', 'p.gif'],
    // ... after the C0 controls and spaces that begin the location.
    ['\x1fhttp://u:Sec9ret@x.test', 'x.test'],
    // After a one-letter scheme, a login with a password is one; without a password it is a drive's name.
    ['C://u:Sec9ret@x.test', 'x.test'],
    ['C://u:@h.png', 'u:@h.png'],
    ['C://:@a.png', ':@a.png'],
    ['C://x@2x.png', 'x@2x.png'],
    // A file: URL's third slash begins a path after an empty host: no login.
    ['file:///x@2x.png', 'x@2x.png'],
    ['file:////x@2x.png', 'x@2x.png'],
    ['file:\\\\\\x@2x.png', 'x@2x.png'],
    ['FILE:///me@home.png', 'me@home.png'],
    ['file:/x@2x.png', 'x@2x.png'],
    // A drive letter is no scheme, and after a scheme that no URL reader reads so a '\\' is no '/'.
    ['C:\\\\x@2x.png', 'x@2x.png'],
    ['mailto:\\\\a@b.png', 'a@b.png'],
    // ... but a login with a password after one is a login to a reader that reads it as paths on Windows are.
    ['C:/\\u:Sec9ret@x.test', 'x.test'],
    ['C:\\/u:Sec9ret@x.test', 'x.test'],
    ['foo:\\\\u:Sec9ret@x.test', 'x.test'],
    // A user name that decodes to a user and a password, after a drive letter or a '\\' too.
    ['http://u%3ASec9ret@x.test', 'x.test'],
    ['C://u%3ASec9ret@x.test', 'x.test'],
    ['C:/\\u%3ASec9ret@x.test', 'x.test'],
    ['C:\\/u%3ASec9ret@x.test', 'x.test'],
    ['foo:\\\\u%3ASec9ret@x.test', 'x.test'],
    ['mailto:\\\\u%3aSec9ret@x.test', 'x.test'],
    ['C://x%3A@2x.png', 'x:@2x.png'],
    ['http://h.test/w/1:2.gif?by=me@x.test', '1:2.gif'],
    ['http://h.test/cam/snap_12:00.jpg?by=cam@site.test', 'snap_12:00.jpg'],
    ['http://h.test/w/1:2.gif#by=me@x.test', '1:2.gif'],
    ['1:2.gif?by=me@x.test', '1:2.gif'],
  ];
  // Each row's name holds nothing of a login with a password that a URL reader reads there.
  for (const [location, name] of rows) {
    const { username, password } = new URL(location, page);
    assert.ok(!password || !(name.includes(username) || name.includes(password)), location);
  }
  const shapes = rows.flatMap(([location, name]) => [true, false].map((linked) => ({ location, name, linked })));
  const archives = archivesOf(shapes.map(({ location, linked }) => ({
    page, html: linked ? `<img src="${location}">` : '<p>none</p>', parts: [{ type: 'image/gif', location, bytes: gif(3) }],
  })));
  const email = () => Object.assign(new quorvan.Email(), { VerboseLogging: true });
  const members = {
    UnpackMHTString: (archive, target) => {
      const mht = Object.assign(new quorvan.Mht(), { VerboseLogging: true });
      return [mht, mht.UnpackMHTString(archive, target, 'page.html', 'parts'), 'parts/'];
    },
    UnpackMHT: (archive, target) => {
      const mht = Object.assign(new quorvan.Mht(), { VerboseLogging: true });
      fs.writeFileSync(`${target}.mht`, archive);
      return [mht, mht.UnpackMHT(`${target}.mht`, target, 'page.html', 'parts'), 'parts/'];
    },
    'Email.UnpackHtml': (archive, target) => {
      const one = email();
      succeeds(one, one.SetFromMimeText(archive));
      return [one, one.UnpackHtml(target, 'page.html', 'parts'), 'parts/'];
    },
    'Email.AspUnpack': (archive, target) => {
      const one = email();
      succeeds(one, one.SetFromMimeText(archive));
      return [one, one.AspUnpack('d/p_', target, '', false), 'd/p_'];
    },
  };
  const wrong = [];
  for (const [i, { location, name, linked }] of shapes.entries()) {
    for (const [member, unpack] of Object.entries(members)) {
      const row = `${member} ${location} ${linked ? 'linked' : 'not linked'}`;
      const target = folder.path(`${member}${i}`);
      const [object, ok, prefix] = unpack(archives[i], target);
      if (!ok) wrong.push(`${row}: failed`);
      const files = fs.readdirSync(target, { recursive: true }).map(String)
        .filter((file) => file.startsWith(prefix) && !file.endsWith('.html'));
      if (files.length !== 1 || files[0] !== `${prefix}${name}` || !fs.readFileSync(path.join(target, files[0])).equals(gif(3))) wrong.push(`${row}: saved as ${files}`);
      const logged = object.LastErrorText.split('\n').find((line) => /Sec|9ret/.test(line));
      if (logged) wrong.push(`${row}: logged ${logged.trim()}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// A page's image at a login with nothing after its host: the part is named as the same image without the
// login is, in the archive as Python reads it and in the files that unpacking it writes.
test('an image fetched from a login with nothing after its host is named as it is without the login', async () => {
  const images = await startSite({ '/': ['image/gif', gif(4)] });
  const img = (login) => `<img src="http://${login}127.0.0.1:${images.port}">`;
  const pages = await startSite({ '/p.html': ['text/html', img('u:Sec9ret@')] });
  try {
    const members = {
      plain: (mht) => mht.HtmlToMHT(img('')),
      GetMHT: (mht) => mht.GetMHT(`${pages.url}/p.html`),
      HtmlToMHT: (mht) => mht.HtmlToMHT(img('u:Sec9ret@')),
    };
    let plain;
    for (const [member, build] of Object.entries(members)) {
      const mht = new quorvan.Mht();
      const archive = succeeds(mht, build(mht));
      const image = readWithPython(archive).find((part) => part.type === 'image/gif');
      assert.equal(image?.hex, gif(4).toString('hex'), member);
      const target = tempFolder().path('out');
      succeeds(mht, mht.UnpackMHTString(archive, target, 'page.html', 'parts'));
      const saved = [image.name, fs.readdirSync(path.join(target, 'parts'))];
      plain ??= saved;
      assert.ok(!/Sec|9ret/.test(saved.join()), `${member}: ${saved}`);
      assert.deepEqual(saved, plain, member);
    }
  } finally {
    await Promise.all([images.stop(), pages.stop()]);
  }
});

test('unpacking writes only below the target folder', () => {
  const folder = tempFolder();
  const target = folder.path('out');
  const part = (location, body) =>
    `--b\r\nContent-Type: image/gif\r\nContent-Location: ${location}\r\nContent-Transfer-Encoding: base64\r\n\r\n${Buffer.from(body).toString('base64')}\r\n`;
  const archive = [
    'Content-Type: multipart/related; boundary="b"; type="text/html"', '', '--b', 'Content-Type: text/html',
    'Content-Location: http://x/page.html', '',
    '<img src="http://x/a.gif"><img src="../../escape.gif"><img src="/etc/abs.gif">', '',
    part('http://x/a.gif', 'A'), part('../../escape.gif', 'E'), part('/etc/abs.gif', 'S'), '--b--', '',
  ].join('\r\n');

  const mht = new quorvan.Mht();
  succeeds(mht, mht.UnpackMHTString(archive, target, 'page.html', 'parts'));
  const written = fs.readdirSync(folder.path(), { recursive: true }).sort();
  assert.ok(written.every((name) => name === 'out' || name.startsWith(`out${path.sep}`)), written.join());
  const html = fs.readFileSync(path.join(target, 'page.html'), 'utf8');
  for (const src of html.matchAll(/src="([^"]+)"/g)) {
    assert.ok(fs.existsSync(path.join(target, src[1])), src[1]);
  }

  mht.UnpackDirect = true;
  const direct = folder.path('direct');
  assert.equal(mht.UnpackMHT(folder.write('a.mht', archive), direct, 'page.html', ''), false);
  assert.ok(!fs.existsSync(folder.path('escape.gif')));
  fails(mht, mht.UnpackMHT('', direct, 'page.html', ''), 'MHT path parameter is empty.');
});

test('what the embedding options leave out', () => {
  const folder = tempFolder();
  folder.write('local.gif', gif(21));
  const html = `<html><head><title>t</title></head><body><img src="local.gif"><img src="${site.url}/dir/pics/one.gif">` +
    `<img src="${site.url}/dir/bg.gif"><script src="${site.url}/dir/app.js"></script></body></html>`;
  const cases = [
    [{}, ['local.gif', '/dir/pics/one.gif', '/dir/bg.gif', '/dir/app.js']],
    [{ EmbedImages: false }, ['/dir/app.js']],
    [{ EmbedLocalOnly: true }, ['local.gif', '/dir/app.js']],
    [{ NoScripts: true }, ['local.gif', '/dir/pics/one.gif', '/dir/bg.gif']],
    [{ exclude: '*/pics/*' }, ['local.gif', '/dir/bg.gif', '/dir/app.js']],
    [{ exclude: 'bg.gif' }, ['local.gif', '/dir/pics/one.gif', '/dir/app.js']],
  ];
  for (const [settings, expected] of cases) {
    const mht = new quorvan.Mht();
    mht.BaseUrl = folder.path();
    const { exclude, ...properties } = settings;
    Object.assign(mht, properties);
    if (exclude) mht.ExcludeImagesMatching(exclude);
    const parts = readWithPython(succeeds(mht, mht.HtmlToMHT(html)));
    const locations = parts.slice(2).map((part) => part.location.replace(site.url, '')).sort();
    assert.deepEqual(locations, [...expected].sort(), JSON.stringify(settings));
  }
});

// A browser sends a link's query in the page's charset, reading every character reference first: a character
// that the charset lacks as the reference that stands for it, percent-encoded; a page labelled Latin-1 is read
// as windows-1252. Its path goes in UTF-8 whatever the page's charset.
test("a page's links ask the server for the query in the page's charset, in the page and in a frame", async () => {
  const rows = [
    ['iso-8859-1', Buffer.from('x.png?v=\x80&euro;&#x4E00;\xe9', 'latin1'), '/x.png?v=%80%80%26%2319968%3B%E9'],
    ['windows-1252', Buffer.from('x.png?v=&#x81;&rsquo;&amp;a', 'latin1'), '/x.png?v=%81%92&a'],
    ['koi8-r', Buffer.from('x.png?v=&eacute;', 'latin1'), '/x.png?v=%26%23233%3B'],
    ['utf-8', Buffer.from('x.png?v=&euro;\u00e9'), '/x.png?v=%E2%82%AC%C3%A9'],
    ['windows-1252', Buffer.from('\xe9.png?v=\xe9', 'latin1'), '/%C3%A9.png?v=%E9'],
  ];
  const pages = {};
  rows.forEach(([charset, link], i) => {
    const page = (body) => Buffer.concat([Buffer.from(`<html><head><meta charset="${charset}"></head><body>`), body, Buffer.from('</body></html>')]);
    pages[`/p${i}.html`] = ['text/html', { data: [...page(Buffer.concat([Buffer.from('<img src="'), link, Buffer.from('">')]))] }];
    pages[`/f${i}.html`] = ['text/html', { data: [...page(Buffer.from(`<iframe src="p${i}.html"></iframe>`))] }];
  });
  const local = await startSite(pages);
  try {
    const wrong = [];
    for (const [i, [charset, , asked]] of rows.entries()) {
      for (const page of [`p${i}`, `f${i}`]) {
        const before = (await local.requests()).length;
        const mht = new quorvan.Mht();
        succeeds(mht, mht.GetMHT(`${local.url}/${page}.html`));
        const images = (await local.requests()).slice(before).map((request) => request.path).filter((path) => !path.endsWith('.html'));
        if (JSON.stringify(images) !== JSON.stringify([asked])) wrong.push(`${charset} ${page}: ${images.join(' ')}`);
      }
    }
    assert.deepEqual(wrong, [], `${wrong.length} of ${2 * rows.length} rows`);
  } finally {
    await local.stop();
  }
});

// A URL of the page holds character references by number as well as by name; the line breaks that they
// expand to are dropped as a browser drops them, so that none reaches a request line, and a NUL is never
// fetched.
test('character references in the URLs of a page are expanded, line breaks dropped, and a NUL not fetched', async () => {
  const local = await startSite({
    '/i.gif?a=1&b=2': ['image/gif', gif(1)],
    '/i.gif?a=1&amp;b=2': ['image/gif', gif(4)],
    '/A.gif': ['image/gif', gif(2)],
    '/d%26e/b.gif': ['image/gif', gif(3)],
    '/s.css': ['text/css', 'p { color: red }'],
  });
  try {
    const rows = [
      ['<img src="/i.gif?a=1&#38;b=2">', '/i.gif?a=1&b=2', gif(1)],
      ['<img src="/i.gif?a=1&#x26;b=2">', '/i.gif?a=1&b=2', gif(1)],
      ['<img src="/i.gif?a=1&amp;b=2">', '/i.gif?a=1&b=2', gif(1)],
      // Decoded once: what the attribute holds after its references is what is asked for.
      ['<img src="/i.gif?a=1&amp;amp;b=2">', '/i.gif?a=1&amp;b=2', gif(4)],
      ['<img src="/&#x41;.gif">', '/A.gif', gif(2)],
      ['<img src="/&#65;.gif">', '/A.gif', gif(2)],
      // An ampersand in a path is sent percent-encoded, as one written "&amp;" is.
      ['<base href="/d&#38;e/"><img src="b.gif">', '/d%26e/b.gif', gif(3)],
      ['<img src="/&#13;&#10;A.gif">', '/A.gif', gif(2)],
      ['<img src="/&#xA;A.gif">', '/A.gif', gif(2)],
      ['<base href="/d&#13;&#38;e/"><img src="b.gif">', '/d%26e/b.gif', gif(3)],
    ];
    for (const [body, asked, bytes] of rows) {
      const mht = new quorvan.Mht();
      mht.BaseUrl = `${local.url}/`;
      const parts = readWithPython(succeeds(mht, mht.HtmlToMHT(`<html><body>${body}</body></html>`)));
      const requests = await local.requests();
      assert.equal(requests.at(-1).path, asked, body);
      assert.ok(parts.some((part) => part.hex === bytes.toString('hex')), body);
    }
    for (const body of ['<img src="/j&#0;.gif">', '<base href="/d&#0;/"><img src="b.gif">']) {
      const before = (await local.requests()).length;
      const mht = new quorvan.Mht();
      mht.BaseUrl = `${local.url}/`;
      succeeds(mht, mht.HtmlToMHT(`<html><body>${body}<img src="/A.gif"></body></html>`));
      const asked = (await local.requests()).slice(before).map((request) => request.path);
      assert.deepEqual(asked, ['/A.gif'], body);
      assert.match(mht.LastErrorText, /holds CR, LF or NUL/, body);
    }

    // A style sheet named with a line break fails the conversion before anything is sent, and the log
    // keeps its password.
    for (const sheet of [`${local.url}/s\r\n.css`, `ht\rtp://usr:S3cretPW@127.0.0.1:${local.port}/s.css`,
      `http://usr:S3cretPW@127.0.0.1:${local.port}/s\n.css`, 'local\r.css']) {
      const before = (await local.requests()).length;
      const mht = new quorvan.Mht();
      mht.AddExternalStyleSheet(sheet);
      assert.equal(mht.HtmlToMHT('<html><body><p>x</p></body></html>'), null, JSON.stringify(sheet));
      assert.equal((await local.requests()).length, before, JSON.stringify(sheet));
      assert.doesNotMatch(mht.LastErrorText, /S3cretPW/);
      assert.match(mht.LastErrorText, /holds CR, LF or NUL/);
    }
    const mht = new quorvan.Mht();
    mht.AddExternalStyleSheet(`${local.url}/s.css`);
    const parts = readWithPython(succeeds(mht, mht.HtmlToMHT('<html><body><p>x</p></body></html>')));
    assert.ok(parts.some((part) => part.text?.includes('color: red')));
  } finally {
    await local.stop();
  }
});

// Pages labelled ISO-8859-1 or us-ascii hold windows-1252's characters at 0x80-0x9F, as browsers read them: the
// page's part is labelled so, and a text resource goes in the bytes that came.
test("a page under iso-8859-1 with windows-1252's characters reads as a browser reads it, at Python's http.server", async () => {
  const server = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../net/http/charset_peer.py'), String(port)]);
  try {
    const quoted = Buffer.from('\x93q\x94 \x80', 'latin1');
    const resource = `/${quoted.toString('hex')}/iso-8859-1/x.css`;
    const page = Buffer.concat([Buffer.from(`<html><head></head><body><img src="${resource}">`), quoted,
      Buffer.from('</body></html>')]);
    const text = (charset) => `<html><head><meta http-equiv="Content-Type" content="text/html; charset=${charset}">` +
      '</head><body>\u201cq\u201d \u20ac</body></html>';
    const rows = {
      'GetMHT iso-8859-1': (mht) => mht.GetMHT(`http://127.0.0.1:${server.port}/${page.toString('hex')}/iso-8859-1/html`),
      'HtmlToMHT iso-8859-1': (mht) => mht.HtmlToMHT(text('iso-8859-1')),
      'HtmlToMHT us-ascii': (mht) => mht.HtmlToMHT(text('us-ascii')),
    };
    for (const [row, convert] of Object.entries(rows)) {
      const mht = new quorvan.Mht();
      const parts = readWithPython(succeeds(mht, convert(mht)));
      const html = parts.find((part) => part.type === 'text/html');
      assert.equal(html.charset, 'windows-1252', row);
      assert.match(html.text, /\u201cq\u201d \u20ac/, row);
      const kept = parts.find((part) => part.location?.endsWith(resource));
      if (kept) assert.equal(kept.hex, quoted.toString('hex'), row);
      else assert.ok(row.startsWith('HtmlToMHT'), `${row}: ${JSON.stringify(parts.map((part) => part.location))}`);
    }
  } finally {
    await server.stop();
  }
});

// A page is read whole in the charset that names it, the server's, its meta element's or its byte-order mark's,
// or the conversion fails naming the charset; Python's codecs say which bytes read.
test("a page whose bytes do not read in its charset fails, at Python's http.server", async () => {
  const server = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../net/http/charset_peer.py'), String(port)]);
  try {
    const html = (text) => Buffer.from(`<html><body>${text}</body></html>`, 'latin1').toString('hex');
    const utf32le = (text) => Buffer.from(text, 'utf16le').toString('hex').replace(/(....)/g, '$10000');
    const meta = (name, text) => Buffer.from(`<html><head><meta charset="${name}"></head><body>${text}</body></html>`, 'latin1').toString('hex');
    const rows = [
      [`${html('a\x81b')}/windows-1252/html`, 'windows-1252', null],
      [`${html('a\x85\x40b')}/shift_jis/html`, 'shift_jis', null],
      [`${meta('windows-1252', 'a\x81b')}/-/html`, 'windows-1252', null],
      [`fffe${Buffer.from('<p>a', 'utf16le').toString('hex')}00d8/-/html`, '(unicode|utf-16)', null],
      [`${html('caf\xe9')}/windows-1252/html`, null, 'café'],
      [`${meta('windows-1252', 'caf\xe9')}/-/html`, null, 'café'],
      [`fffe${Buffer.from('<p>café</p>', 'utf16le').toString('hex')}/-/html`, null, 'café'],
      // UTF-32LE's mark begins with UTF-16LE's; a unit beyond U+10FFFF is no character.
      [`fffe0000${utf32le('<p>a')}00001100/-/html`, 'utf-32', null],
      [`fffe0000${utf32le('<p>café</p>')}/iso-8859-1/html`, null, 'café'],
    ];
    for (const [target, charset, text] of rows) {
      const url = `http://127.0.0.1:${server.port}/${target}`;
      const reads = (await fetch(url)).headers.get('x-python-reads');
      assert.equal(reads === 'error', text === null, `${target}: Python reads it as the row says`);
      const mht = new quorvan.Mht();
      const out = mht.GetMHT(url);
      if (text === null) {
        assert.equal(out, null, target);
        assert.equal(mht.LastMethodSuccess, false, target);
        assert.match(mht.LastErrorText, new RegExp(`charset: ${charset}`, 'i'), `${target}\n${mht.LastErrorText}`);
      } else {
        const parts = readWithPython(succeeds(mht, out));
        assert.ok(parts.some((part) => part.text.includes(text)), `${target}: ${JSON.stringify(parts)}`);
      }
    }
  } finally {
    await server.stop();
  }
});

// A page goes into the archive under a label that reads its bytes, and its META says the same: a META naming a
// charset that cannot carry the text is made to name UTF-8, and bytes under us-ascii that are not UTF-8 are read
// as browsers read them, as windows-1252. Python's email reads the part; the unpack writes the text again.
test('GetMHT and HtmlToMHT label a page and its META alike, and carry bytes under us-ascii as windows-1252', () => {
  const folder = tempFolder();
  const pageOf = (charset, text) => `<html><head><meta charset="${charset}"><title>t</title></head><body><p>${text}</p></body></html>`;
  const fromFile = (bytes) => {
    const file = folder.path(`page${bytes.length}.html`);
    fs.writeFileSync(file, bytes);
    return new quorvan.Mht().GetMHT(file);
  };
  const fromText = (html) => Object.assign(new quorvan.Mht(), { BaseUrl: 'http://x.test/' }).HtmlToMHT(html);
  const rows = [
    ['GetMHT us-ascii over windows-1252 bytes', fromFile(Buffer.from(pageOf('us-ascii', 'caf\xe9 \x92'), 'latin1')), 'caf\u00e9 \u2019'],
    ['GetMHT us-ascii over UTF-8', fromFile(Buffer.from(pageOf('us-ascii', 'caf\u00e9'))), 'caf\u00e9'],
    ['HtmlToMHT koi8-r that cannot carry the text', fromText(pageOf('koi8-r', 'caf\u00e9 \u0416')), 'caf\u00e9 \u0416'],
    ['HtmlToMHT euc-kr that cannot carry the text', fromText(pageOf('euc-kr', 'a\u{1F600} \ud55c')), 'a\u{1F600} \ud55c'],
    ['HtmlToMHT euc-jp with the NEC row', fromText(pageOf('euc-jp', '\u65e5 \u2460')), '\u65e5 \u2460'],
    // US-ASCII by every name.
    ...['ascii', 'ANSI_X3.4-1968', 'us', 'cp367', 'csASCII', 'iso646-us', 'iso-ir-6', 'ibm367'].map((name) =>
      [`GetMHT ${name} over windows-1252 bytes`, fromFile(Buffer.from(pageOf(name, `${name} caf\xe9 \x92`), 'latin1')), `${name} caf\u00e9 \u2019`]),
  ];
  for (const [where, mht] of rows) {
    assert.ok(mht, where);
    assert.ok(new quorvan.Mht().UnpackMHTString(mht, folder.path(`${where.length}`), 'i.html', 'p'), where);
  }
  const read = python(`
import codecs, email, email.policy, re
out = []
for mht in data:
    part = next(p for p in email.message_from_string(mht, policy=email.policy.default).walk() if p.get_content_type() == 'text/html')
    html = part.get_content()
    metas = re.findall(r'charset=["]?([\\w.-]+)', html)
    # As browsers read the labels: us-ascii and ISO-8859-1 as windows-1252.
    name = lambda c: {'ascii': 'cp1252', 'latin_1': 'cp1252'}.get(codecs.lookup(c).name, codecs.lookup(c).name)
    out.append([all(name(m) == name(part.get_content_charset()) for m in metas), re.search('<p>(.*)</p>', html).group(1)])
print(json.dumps(out))`, rows.map(([, mht]) => mht));
  assert.deepEqual(read, rows.map(([, , text]) => [true, text]));
});

test("a page's META names its bytes as the part's label does, so that Python reads the page under either", () => {
  // [META, text, label]: Python's euc_kr reads no 8C 63 (똠), its gb2312 no B3 9E (碁), its shift_jis no 87 40 (①),
  // its big5 no F9 D6 (碁); text that the META's own readers read keeps it.
  const cases = [['euc-kr', '똠', 'cp949'], ['ks_c_5601-1987', '똠', 'cp949'], ['gb2312', '碁', 'gbk'],
    ['shift_jis', '①', 'ms932'], ['big5', '碁', 'cp950'], ['euc-kr', '한국어', 'euc-kr'], ['gb2312', '中文', 'gb2312'],
    // GB18030 keeps its name, also over text that GBK holds.
    ['gb18030', '\ue000', 'gb18030'], ['gb18030-2000', '丂\ue000', 'gb18030'], ['gb18030-2000', '丂', 'gb18030']];
  for (const [meta, text, label] of cases) {
    const mht = new quorvan.Mht();
    const page = `<html><head><meta charset="${meta}"><title>t</title></head><body><p>a${text}b</p></body></html>`;
    const [part] = readWithPython(succeeds(mht, mht.HtmlToMHT(page))).filter((p) => p.type === 'text/html');
    const declared = part.text.match(/charset="?([^"'>\s;]+)/i)?.[1];
    assert.deepEqual([part.charset, declared, part.text.includes(`a${text}b`)], [label, label, true], `${meta} ${text}`);
  }
});

// The proxy is a host and a port read as a URL's are: a bracketed address and its port reach tinyproxy, and
// a port with anything but digits is no port, so nothing goes to the site through port 80 or another.
test("Proxy names tinyproxy by a bracketed address, and a port that is no number sends nothing", async () => {
  const site = await startSite({ '/a.html': ['text/html', '<p>hello</p>'] });
  const proxy = await startPeer('tinyproxy', (port) => ['-d', '-c', tempFolder().write('conf', `Port ${port}\nListen ::1\n`)]);
  try {
    const p = proxy.port;
    for (const [given, fetches] of [[`[::1]:${p}`, true], [` [::1]:${p}\t`, true], [`[::1]:${p}abc`, false],
      [`[::1]:+${p}`, false], [`[::1]:${p}e0`, false], [`[::1]${p}`, false]]) {
      const mht = Object.assign(new quorvan.Mht(), { Proxy: given });
      const before = (await site.requests()).length;
      const archive = mht.GetMHT(`${site.url}/a.html`);
      assert.equal(archive?.includes('hello') ?? false, fetches, `${given}: ${mht.LastErrorText}`);
      assert.equal((await site.requests()).length, before + (fetches ? 1 : 0), given);
    }
  } finally {
    await Promise.all([site.stop(), proxy.stop()]);
  }
});

// The builders log every image they fetch or refuse by its location without the password of its login, as
// written or escaped, where the savers read one: after a drive letter or a '\' among the slashes too. The
// image at a login on the page's site is still fetched with it.
test('the builders log no password of an image location, escaped or not, quiet or verbose', async () => {
  const local = await startSite({ '/p.gif': ['image/gif', { data: [...gif(77)] }] });
  const host = local.url.replace(/^http:\/\//, '');
  const rows = [
    [`http://u%3ASec9ret@${host}/p.gif`, true], [`http://u%3aSec9ret@${host}/p.gif`, true], [`http://u:Sec9ret@${host}/p.gif`, true],
    ['C:/\\u:Sec9ret@h.test/x.png'], ['C:\\/u:Sec9ret@h.test'], ['C://u%3ASec9ret@h.png'], ['C:/\\u%3ASec9ret@h.test/x.png'],
    ['foo:\\\\u%3ASec9ret@h.test/x.png'], ['mailto:\\\\u%3ASec9ret@h.png'], ['C:\\\\u%3ASec9ret@h.png'],
  ];
  const members = { HtmlToMHT: (mht, html) => mht.HtmlToMHT(html), HtmlToEML: (mht, html) => mht.HtmlToEML(html) };
  const wrong = [];
  for (const [location, fetched = false] of rows) {
    for (const [member, build] of Object.entries(members)) {
      for (const verbose of [false, true]) {
        const mht = Object.assign(new quorvan.Mht(), { VerboseLogging: verbose });
        const out = succeeds(mht, build(mht, `<html><body><img src="${location}"></body></html>`));
        const row = `${member} ${location} verbose=${verbose}`;
        const shown = mht.LastErrorText.split('\n').filter((line) => /ec9ret/.test(line));
        if (shown.length) wrong.push(`${row} logged ${shown.map((line) => line.trim()).join(' | ')}`);
        const parts = readWithPython(out);
        if (parts.some((part) => part.hex === gif(77).toString('hex')) !== fetched) wrong.push(`${row} fetched: ${!fetched}`);
      }
    }
  }
  await local.stop();
  assert.deepEqual(wrong, []);
});
