'use strict';

// The spider against a site on loopback: robots.txt, redirects, failing, oversized and endless pages.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { fails, python, quorvan, runTask, succeeds } = require('../support');
const { startSite } = require('./site');

let site;
let other;

const unspidered = (spider) => Array.from({ length: spider.NumUnspidered }, (_, i) => spider.GetUnspideredUrl(i));
const outbound = (spider) => Array.from({ length: spider.NumOutboundLinks }, (_, i) => spider.GetOutboundLink(i));
const failed = (spider) => Array.from({ length: spider.NumFailed }, (_, i) => spider.GetFailedUrl(i));

before(async () => {
  other = await startSite({ '/elsewhere': '<a href="/from-elsewhere">x</a>' });
  const home = [
    '<html><head><title>Home page</title><meta name="description" content="All about it">',
    '<meta name="keywords" content="one, two"></head><body>',
    '<a href="/a.html">a</a> <a href="b.html?x=1&amp;y=2">b</a> <a href="/private/secret.html">p</a>',
    '<a href="http://127.0.0.1.evil.test/x">evil</a> <a href="//other.test/y">net path</a>',
    '<a href="/redir.php?url=%2Fc%0D%0AX-Injected%3A%201">crlf</a> <a href="mailto:me@example.com">m</a>',
    '<a href="report.pdf">pdf</a> <a href="/moved">moved</a> <a href="/away">away</a>',
    '<a href="HTTP://127.0.0.1.EVIL.TEST/x">again</a> <a href="/a.html#top">same</a>',
    '<a href="tel:+1-555-0100">call</a> <a href="data:text/html,hi">data</a> <a href="Sms:+1">sms</a>',
    '<a href="/z&#0;z">nul</a> <a href="/z&#x00;z">hex nul</a> <a href="/z&#13;&#10;z">crlf</a>',
    '</body></html>',
  ].join('\n');
  site = await startSite({
    '/robots.txt': { headers: { 'Content-Type': 'text/plain' }, body: 'User-agent: QvTest\nUser-agent: other\nDisallow: /private\n' },
    '/': { headers: { 'Content-Type': 'text/html', 'Last-Modified': 'Tue, 05 Mar 2024 07:08:09 GMT' }, body: home },
    '/a.html': '<a href="/missing.html">m</a> <a href="/big.html">big</a>',
    '/b.html?x=1&y=2': 'b',
    '/big.html': 'x'.repeat(400_000),
    [`/long/${'x'.repeat(350)}`]: 'long',
    '/moved': { status: 302, headers: { Location: '/landing/page.html' } },
    '/landing/page.html': '<a href="next.html">next</a>',
    '/landing/next.html': 'next',
    '/away': { status: 302, headers: { Location: `http://localhost:${other.port}/elsewhere` } },
  });
});
after(async () => Promise.all([site?.stop(), other?.stop()]));

function newSpider() {
  const spider = new quorvan.Spider();
  spider.UserAgent = 'QvTest';
  spider.Initialize(`${site.url}/`);
  return spider;
}

test('a crawl follows the site, obeys robots.txt and sorts every link', async () => {
  const spider = newSpider();
  assert.equal(spider.Domain, '127.0.0.1');
  assert.equal(succeeds(spider, spider.CrawlNext()), true);
  assert.equal(spider.LastHtmlTitle, 'Home page');
  assert.equal(spider.LastHtmlDescription, 'All about it');
  assert.equal(spider.LastHtmlKeywords, 'one, two');
  assert.equal(spider.LastModDateStr, 'Tue, 05 Mar 2024 07:08:09 GMT');

  // Entities are decoded, a line break or a reference to NUL stays out, robots.txt keeps /private out, and a
  // twin is dropped.
  assert.deepEqual(unspidered(spider), ['/a.html', '/b.html?x=1&y=2', '/moved', '/away'].map((p) => site.url + p));
  assert.deepEqual(outbound(spider), ['http://127.0.0.1.evil.test/x', 'http://other.test/y']);

  while (spider.CrawlNext());
  assert.match(spider.LastErrorText, /No unspidered URLs remaining\./);
  assert.equal(spider.LastMethodSuccess, false);

  // A redirect within the site resolves its links against where it landed; one off the site is outbound.
  const crawled = Array.from({ length: spider.NumSpidered }, (_, i) => spider.GetSpideredUrl(i));
  assert.ok(crawled.includes(`${site.url}/landing/next.html`), crawled.join('\n'));
  assert.ok(outbound(spider).includes(`http://localhost:${other.port}/elsewhere`));
  assert.deepEqual(failed(spider), [`${site.url}/missing.html`, `${site.url}/big.html`]);

  // robots.txt was asked for once, on the site's own port, with the agent set here; nothing was injected.
  const asked = await site.requests();
  assert.equal(asked.filter((r) => r.path === '/robots.txt').length, 1);
  assert.ok(asked.every((r) => r.agent === 'QvTest'));
  assert.ok(!asked.some((r) => r.path.startsWith('/private') || r.path.startsWith('/c') || r.path.startsWith('/z')));
});

test('a link or URL whose port holds an encoded line end is never fetched; its ordinary twin is', async () => {
  const target = await startSite({ '/ok': 'ok', '/bad': 'reached' });
  const port = target.port;
  const links = [`http://127.0.0.1:${port}%0d%0a/bad`, `http://127.0.0.1:${port}%0AX-Evil:%201/bad`, `//127.0.0.1:${port}%00/bad`, `http://127.0.0.1:${port}/ok`];
  const source = await startSite({ '/': links.map((link) => `<a href="${link}">x</a>`).join(' ') });
  try {
    const spider = new quorvan.Spider();
    spider.Initialize(`${source.url}/`);
    succeeds(spider, spider.CrawlNext());
    spider.AddUnspidered(`http://127.0.0.1:${port}%0d%0a/bad`);
    while (spider.CrawlNext());
    assert.deepEqual((await target.requests()).map((r) => r.path), ['/ok']);
    assert.equal(failed(spider).filter((url) => url.endsWith('/bad')).length, 4, failed(spider).join('\n'));

    // As the first URL, it gives robots.txt no port either.
    const first = new quorvan.Spider();
    first.Initialize(`http://127.0.0.1:${port}%0d%0a/bad`);
    assert.equal(first.CrawlNext(), false);
    assert.match(first.LastErrorText, /port holds CR, LF or NUL/);
    assert.deepEqual((await target.requests()).map((r) => r.path), ['/ok']);
  } finally {
    await Promise.all([target.stop(), source.stop()]);
  }
});

// A link or URL that holds a raw control character other than TAB is no URL wherever the character stands:
// neither the normal form nor the cut at '#' drops the part that holds it and crawls the rest.
test('a link or URL with a control character in any part is never fetched; ordinary ones are', async () => {
  const target = await startSite({ '/ok': 'ok', '/ok?q=a b': 'ok', '/bad': 'reached' });
  const port = target.port;
  const shapes = (c) => [
    `http://u${c}x:p@127.0.0.1:${port}/bad`,
    `http://127.0.0.1:${port}${c}/bad`,
    `http://127.0.0.1:${port}/bad#f${c}g`,
    `http://127.0.0.1:${port}/bad?x=${c}`,
    `http://127.0.0.1:${port}/bad${c}`,
  ];
  const controls = ['\x01', '\x08', '\x0b', '\x1b', '\x7f'];
  const links = [...controls.flatMap(shapes), `/bad#f${controls[0]}g`, `http://127.0.0.1:${port}/bad#f&#1;g`];
  const ordinary = [`http://127.0.0.1:${port}/ok`, `http://127.0.0.1:${port}/ok?q=a b`];
  const source = await startSite({ '/': [...links, ...ordinary].map((link) => `<a href="${link}">x</a>`).join(' '), '/bad': 'reached' });
  try {
    const spider = new quorvan.Spider();
    spider.Initialize(`${source.url}/`);
    succeeds(spider, spider.CrawlNext());
    for (const url of controls.flatMap(shapes)) {
      assert.equal(spider.AddUnspidered(url), undefined);
      assert.equal(spider.LastMethodSuccess, false, JSON.stringify(url));
      assert.match(spider.LastErrorText, /holds a control character/, JSON.stringify(url));
    }
    while (spider.CrawlNext());
    assert.deepEqual((await target.requests()).map((r) => r.path).sort(), ['/ok', '/ok?q=a%20b']);
    assert.ok(!(await source.requests()).some((r) => r.path.startsWith('/bad')));

    // As the first URL, it names no host to ask for robots.txt.
    for (const url of controls.flatMap(shapes)) {
      const first = new quorvan.Spider();
      first.Initialize(url);
      assert.equal(first.LastMethodSuccess, false, JSON.stringify(url));
      assert.match(first.LastErrorText, /holds a control character/);
      assert.equal(first.CrawlNext(), false);
    }
    assert.deepEqual((await target.requests()).map((r) => r.path).sort(), ['/ok', '/ok?q=a%20b']);
  } finally {
    await Promise.all([target.stop(), source.stop()]);
  }
});

test('robots.txt holds for redirects, whatever its line ends', async () => {
  for (const end of ['\r', '\n', '\r\n']) {
    const rules = ['# rules', 'User-agent: *', 'Disallow: /private', 'Disallow: /%7Ejoe', 'Disallow: /café', '', 'User-agent: QvTest', 'Disallow: /tmp', ''];
    // Percent-encoded unreserved characters are decoded before dot segments go, in links and redirects alike.
    const encoded = ['/a/%2e%2e/private/s', '/%70rivate/p', '/x/%2E./tmp/y', '/~joe/x', '/caf%C3%A9/x', '/%6Fpen/2', '/open%2fx'];
    const robots = await startSite({
      '/robots.txt': { headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: rules.join(end) },
      '/': ['/open', '/private/direct', '/tmp/x', '/go-private', '/go-twice', '/go-dots', '/go-dot', '/go-open', '/go-encoded', '/go-letter', ...encoded]
        .map((p) => `<a href="${p}">x</a>`)
        .join(' '),
      '/open': 'open',
      '/go-private': { status: 302, headers: { Location: '/private/secret' } },
      '/go-twice': { status: 301, headers: { Location: '/go-private' } },
      // Dot segments are removed before robots.txt judges a redirect, and the path asked for is without them.
      '/go-dots': { status: 302, headers: { Location: '/a/../private/s' } },
      '/go-dot': { status: 302, headers: { Location: '/./private/t' } },
      '/go-open': { status: 302, headers: { Location: '/x/./../opened?a=./..' } },
      '/opened?a=./..': 'opened',
      '/go-encoded': { status: 302, headers: { Location: '/a/%2e%2E/private/s' } },
      '/go-letter': { status: 302, headers: { Location: 'x/%2e%2e/%70rivate/q' } },
      '/open/2': 'open',
      '/open%2Fx': 'open',
    });
    try {
      const spider = new quorvan.Spider();
      spider.UserAgent = 'QvTest';
      spider.Initialize(`${robots.url}/`);
      while (spider.CrawlNext());
      const asked = (await robots.requests()).map((r) => r.path);
      const name = JSON.stringify(end);
      assert.deepEqual(asked.filter((p) => /^\/(private|tmp|~joe|caf)|\/\.\.?\/|%(2e|70|6f|7e)/i.test(p)), [], name);
      // What is asked for is the normal path, in which a reserved character stays encoded.
      for (const path of ['/open', '/opened?a=./..', '/open/2', '/open%2Fx']) assert.ok(asked.includes(path), `${name} ${path}`);
      assert.deepEqual(failed(spider), ['/go-private', '/go-twice', '/go-dots', '/go-dot', '/go-encoded', '/go-letter'].map((p) => robots.url + p), name);
      assert.match(spider.LastErrorText, /No unspidered URLs remaining/);
    } finally {
      await robots.stop();
    }
  }
});

test('a page over MaxResponseSize fails, and 0 lifts the limit; MaxUrlLen limits nothing', () => {
  const spider = newSpider();
  spider.SkipUnspidered(0);
  spider.AddUnspidered(`${site.url}/big.html`);
  assert.equal(spider.CrawlNext(), false);
  assert.equal(spider.NumFailed, 1);

  spider.MaxResponseSize = 0;
  spider.AddUnspidered(`${site.url}/big.html`);
  assert.equal(spider.CrawlNext(), true);
  assert.equal(spider.LastHtml.length, 400_000);

  spider.AddUnspidered(`${site.url}/long/${'x'.repeat(350)}`);
  assert.equal(spider.CrawlNext(), true, spider.LastErrorText);
  assert.equal(spider.LastHtml, 'long');
});

test('a step that brings no page fails, in LastMethodSuccess and in its task too', async () => {
  const only = (path) => (spider) => {
    spider.SkipUnspidered(0);
    if (path) spider.AddUnspidered(site.url + path);
  };
  const crawled = (path) => (spider) => {
    only(path)(spider);
    succeeds(spider, spider.CrawlNext());
    spider.MaxResponseSize = 10;
  };
  const cases = [
    ['CrawlNext', 'a page over MaxResponseSize', only('/big.html'), /Failed\./],
    ['CrawlNext', 'nothing queued', only(), /No unspidered URLs remaining\./],
    ['CrawlNext', 'every queued page failing', (spider) => ['/missing.html', '/big.html'].forEach((path) => only(path)(spider)), /No unspidered URLs remaining\./],
    ['RecrawlLast', 'no last URL', only(), /No URL to re-crawl/],
    ['RecrawlLast', 'the page now over MaxResponseSize', crawled('/a.html'), /No unspidered URLs remaining\./],
  ];
  for (const [name, why, prepare, reason] of cases) {
    const spider = newSpider();
    prepare(spider);
    fails(spider, spider[name](), reason);
    assert.equal(spider.LastMethodSuccess, false, `${name}, ${why}`);

    const other = newSpider();
    prepare(other);
    const task = other[`${name}Async`]();
    await runTask(task);
    assert.equal(task.GetResultBool(), false, `${name}Async, ${why}`);
    assert.equal(task.TaskSuccess, false, `${name}Async, ${why}`);
  }

  const spider = newSpider();
  only('/a.html')(spider);
  succeeds(spider, spider.CrawlNext());
  assert.equal(succeeds(spider, spider.RecrawlLast()), true);
  assert.equal(spider.NumSpidered, 2);
});

test('an abort ends the step with false and leaves the rest queued', () => {
  const spider = newSpider();
  spider.SkipUnspidered(0);
  for (const path of ['/slow', '/a.html', '/b.html?x=1&y=2']) spider.AddUnspidered(site.url + path);
  Object.assign(spider, { HeartbeatMs: 1, AbortCheck: () => true });
  assert.equal(spider.CrawlNext(), false);
  assert.match(spider.LastErrorText, /aborted/);
  assert.deepEqual(failed(spider), [`${site.url}/slow`]);
  assert.equal(spider.NumUnspidered, 2);
});

test('the queue, wind-down, patterns and the lists', async () => {
  const spider = newSpider();
  spider.WindDownCount = 1;
  spider.AddMustMatchPattern('*127.0.0.1*');
  spider.AddAvoidPattern('*/moved');
  spider.AddAvoidOutboundLinkPattern('*other.test*');
  assert.equal(spider.GetAvoidPattern(0), '*/moved');
  assert.equal(spider.GetAvoidPattern(1), null);
  assert.equal(spider.CrawlNext(), true);
  assert.deepEqual(unspidered(spider), ['/a.html', '/b.html?x=1&y=2', '/away'].map((p) => site.url + p));
  assert.deepEqual(outbound(spider), ['http://127.0.0.1.evil.test/x']);

  // Past the wind-down count, only outbound links are still taken.
  assert.equal(spider.CrawlNext(), true);
  assert.equal(spider.NumUnspidered, 2);

  // A URL of another site is refused; the same URL twice stands twice.
  spider.AddUnspidered('http://example.org/');
  assert.equal(spider.LastMethodSuccess, false);
  spider.AddUnspidered(`${site.url}/a.html`);
  spider.AddUnspidered(`${site.url}/a.html`);
  assert.equal(spider.NumUnspidered, 4);
  assert.equal(spider.GetUnspideredUrl(-1), null);
  assert.equal(spider.LastMethodSuccess, false);
  assert.equal(spider.GetUnspideredUrl(spider.NumUnspidered), null);

  assert.equal(spider.RecrawlLast(), true);
  assert.equal(spider.GetSpideredUrl(spider.NumSpidered - 1), spider.GetSpideredUrl(spider.NumSpidered - 2));
  spider.ClearSpideredUrls();
  assert.equal(spider.NumSpidered, 0);
  assert.throws(() => spider.CrawlNext(1), /Wrong number of arguments/);
});

test('robots.txt comes once, as a task too', async () => {
  const spider = newSpider();
  const task = spider.FetchRobotsTextAsync();
  assert.equal(spider.LastMethodSuccess, false);
  await new Promise((resolve) => task.Run(resolve));
  assert.match(task.GetResultString(), /Disallow: \/private/);
  assert.match(spider.FetchRobotsText(), /User-agent: other/);
  assert.match(spider.LastErrorText, /cached-in-memory/);

  const crawl = spider.CrawlNextAsync();
  await new Promise((resolve) => crawl.Run(resolve));
  assert.equal(crawl.GetResultBool(), true);
  assert.equal(spider.NumSpidered, 1);
});

// A link that names the page's scheme without "//" is a reference on the same site, as browsers and urljoin
// read it.
test('a link with the page\'s scheme and no "//" resolves as urljoin resolves it', async () => {
  const links = ['http:x.html', 'HTTP:/y.html', 'http:../z.html?q=1', 'http:', 'https:z.html', 'HTTPS:/w.html'];
  const source = await startSite({ '/dir/p.html': links.map((link) => `<a href="${link}">x</a>`).join(' ') });
  const page = `${source.url}/dir/p.html`;
  const theirs = python(`
from urllib.parse import urljoin
print(json.dumps([urljoin(${JSON.stringify(page)}, link) for link in data if urljoin(${JSON.stringify(page)}, link) != ${JSON.stringify(page)}]))`, links.slice(0, 4));
  // Another scheme without "//" names no host, so no page to fetch: such a link is dropped, as "mailto:" is.
  const spider = new quorvan.Spider();
  spider.Initialize(page);
  succeeds(spider, spider.CrawlNext());
  assert.deepEqual([unspidered(spider), outbound(spider)], [theirs, []]);
  await source.stop();
});

// No relative reference begins with a segment that holds ':' (RFC 3986, section 4.2): a link that begins with a
// login and a host without "//" is no path on the site, however its password ends, and is neither queued nor
// logged with its password. A ':' or '@' after the first '/' or '?' is an ordinary path or query, joined as
// urljoin joins it.
test('a link that begins with a login and a host without "//" is no page of the site; ordinary ones with ":" or "@" are', async () => {
  const logins = ['u:Sec/ret9@h/a.html', 'http:u:Sec/ret9@h/b.html', 'u:Sec9ret@h/c.html', 'u:Sec?ret9@h/d.html', 'HTTP:u:Sec#ret9@h/e.html'];
  const ordinary = ['a/b:c.html', './a:b.html', '/x?m=a@b', 'http:a/b:c@d.html', 'login.php?u=a:b@c'];
  const source = await startSite({ '/dir/p.html': [...logins, ...ordinary].map((link) => `<a href="${link}">x</a>`).join(' ') });
  const page = `${source.url}/dir/p.html`;
  for (const chopAtQuery of [false, true]) {
    const theirs = python(`
from urllib.parse import urljoin
print(json.dumps([urljoin(${JSON.stringify(page)}, link.split('?')[0] if ${chopAtQuery ? 'True' : 'False'} else link) for link in data]))`, ordinary);
    const spider = Object.assign(new quorvan.Spider(), { VerboseLogging: true, ChopAtQuery: chopAtQuery });
    spider.Initialize(page);
    succeeds(spider, spider.CrawlNext());
    assert.deepEqual([unspidered(spider), outbound(spider)], [theirs, []], `ChopAtQuery ${chopAtQuery}`);
    assert.deepEqual(spider.LastErrorText.split('\n').filter((line) => /Sec|ret9/.test(line)), [], `ChopAtQuery ${chopAtQuery}`);
  }
  await source.stop();
});

test('the URL helpers', () => {
  const spider = new quorvan.Spider();
  assert.equal(spider.GetUrlDomain('https://WWW.Example.co.uk:8443/a?b'), 'www.example.co.uk');
  assert.equal(spider.GetUrlDomain('/no/host'), null);
  assert.equal(spider.GetBaseDomain('www.example.co.uk'), 'example.co.uk');
  assert.equal(spider.CanonicalizeUrl('http://user:pw@localhost:80/index.html#x'), 'http://localhost/');
  assert.equal(spider.CanonicalizeUrl('user:pw@127.0.0.1:8080/x'), 'http://127.0.0.1:8080/x');
  // A text that names no host has no normal form.
  for (const url of ['mailto:a@b.test', 'data:text/plain,a', 'http:x', 'http:/x', '/no/host', 'user:pw@/x']) {
    fails(spider, spider.CanonicalizeUrl(url), 'No domain in URL');
  }
  // A port holding an encoded line end is kept as written, never read as the scheme's own port. A URL of
  // another protocol keeps its scheme, and drops only that scheme's port; a port above 65535 is none.
  for (const [url, canonical] of [
    ['http://127.0.0.1:8080%0d%0a/x', 'http://127.0.0.1:8080%0d%0a/x'],
    ['https://127.0.0.1:8443%00/x', 'https://127.0.0.1:8443%00/x'],
    ['http://[::1]:8080%0d%0a/x', 'http://[::1]:8080%0d%0a/x'],
    ['http://127.0.0.1:8080/x', 'http://127.0.0.1:8080/x'],
    ['ftp://h.test/x', 'ftp://h.test/x'],
    ['ftp:u:p@h.test:2121/x', 'ftp://h.test:2121/x'],
    ['wss://h.test/a', 'wss://h.test/a'],
    ['ws://h.test:443/a', 'ws://h.test:443/a'],
  ]) {
    assert.equal(spider.CanonicalizeUrl(url), canonical, url);
  }
  // Only the scheme's own port is dropped; a scheme whose port is not known keeps the one it names, and the
  // blanks around a URL are not part of its scheme.
  for (const [url, canonical] of [
    ['gopher://h.test:80/x', 'gopher://h.test:80/x'],
    ['gopher://h.test/x', 'gopher://h.test/x'],
    ['ssh://h.test:80/x', 'ssh://h.test:80/x'],
    ['ftps://h.test:80/x', 'ftps://h.test:80/x'],
    ['ftps://h.test:990/x', 'ftps://h.test/x'],
    ['http://h.test:443/x', 'http://h.test:443/x'],
    ['https://h.test:80/x', 'https://h.test:80/x'],
    ['HTTPS://h.test:00443/x', 'https://h.test/x'],
    ['http://[::1]:80/x', 'http://[::1]/x'],
    ['  http://127.0.0.1:8080/a', 'http://127.0.0.1:8080/a'],
    ['\thttps://h.test/b ', 'https://h.test/b'],
  ]) {
    assert.equal(spider.CanonicalizeUrl(url), canonical, JSON.stringify(url));
  }
  for (const url of ['http://h.test:65536/x', 'http://h.test:+80/x', 'http://h.test:-4294967216/x']) {
    fails(spider, spider.CanonicalizeUrl(url), "The URL's port is not in 0-65535.");
  }
  // MaxUrlLen is only kept.
  assert.equal(spider.MaxUrlLen, 300);
  const agent = spider.UserAgent;
  assert.match(agent, /Firefox/);
  spider.UserAgent = 'Mine';
  assert.equal(spider.UserAgent, 'Mine');
  fails(spider, spider.CrawlNext(), 'No unspidered URLs remaining.');
});

// The crawl asks for every URL over HTTP: one of another scheme, or naming no host, or a port above 65535, is
// never queued.
test('AddUnspidered takes web pages with a host only', () => {
  const spider = new quorvan.Spider();
  spider.Initialize('h.test');
  for (const [url, why] of [
    ['wss://h.test/a', 'scheme'],
    ['ftp://h.test/page/a', 'scheme'],
    ['ws://h.test/a', 'scheme'],
    ['file://h.test/a', 'scheme'],
    [' FTP://h.test/a', 'scheme'],
    ['ftp:u:p@h.test/a', 'scheme'],
    ['mailto:a@h.test', 'scheme'],
    ['gopher:h.test/a', 'scheme'],
    ['/a', 'No domain in URL'],
    ['http://h.test:99999/a', 'port'],
    ['http://h.test:4294967376/a', 'port'],
  ]) {
    fails(spider, spider.AddUnspidered(url), why);
  }
  assert.deepEqual(unspidered(spider), []);
  for (const url of ['http://h.test/a', ' https://h.test/b', 'h.test:8080/c']) succeeds(spider, spider.AddUnspidered(url));
  assert.deepEqual(unspidered(spider), ['http://h.test/a', 'https://h.test/b', 'http://h.test:8080/c']);
});

// A start URL that the queue would leave out starts no crawl: Initialize fails with the reason and changes
// nothing.
test('Initialize refuses a start URL that AddUnspidered leaves out', () => {
  const spider = new quorvan.Spider();
  succeeds(spider, spider.Initialize('http://h.test/start'));
  for (const url of ['http://127.0.0.1:70000/', 'http://127.0.0.1:+80/', 'https://[::1]:4294967739/']) {
    fails(spider, spider.Initialize(url), "The URL's port is not in 0-65535.");
    assert.deepEqual([spider.Domain, unspidered(spider)], ['h.test', ['http://h.test/start']], url);
  }
});

// A link of a page goes through the queue's own check: one whose port urllib.parse refuses is neither queued
// nor listed as outbound, whatever its form.
test('a link whose port is no port is neither queued nor listed', async () => {
  // The site is the host: the port of a link does not take it off the site.
  const links = ['http://127.0.0.1:70000/over.html', '//127.0.0.1:70000/net.html', `http://127.0.0.1:+${8080 + 2 ** 32}/plus.html`,
    `http://127.0.0.1:-${2 ** 32 - 8080}/minus.html`, 'http://[::1]:70000/v6.html', 'http://other.test:99999/out.html',
    'http://127.0.0.1:8080/ok.html', 'HTTP://127.0.0.1:8080/upper.html', 'http://127.0.0.1:08080/zero.html'];
  const source = await startSite({ '/': links.map((link) => `<a href="${link}">x</a>`).join(' ') });
  const theirs = python(`
from urllib.parse import urljoin, urlsplit
out = []
for link in data:
    try:
        u = urlsplit(urljoin(${JSON.stringify(`${source.url}/`)}, link))
        out.append(f'http://{u.hostname}:{u.port}{u.path}')
    except ValueError:
        pass
print(json.dumps(out))`, links);
  const spider = new quorvan.Spider();
  spider.Initialize(`${source.url}/`);
  succeeds(spider, spider.CrawlNext());
  assert.deepEqual([unspidered(spider), outbound(spider)], [theirs, []]);
  await source.stop();
});
