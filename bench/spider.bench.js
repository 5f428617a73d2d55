'use strict';

// The spider against wget on a site on loopback, and feed reading against Python's feedparser.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { quorvan, run, startNodePeer, tempFolder } = require('../tests/support');
const { commandPeer, compare, pythonPeer, selfTimed } = require('./harness');

const pageCount = 500;
const itemCount = 5_000;
const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;

// Each page links on to two others, back home, to itself with a fragment, and off the site.
async function startSite() {
  return startNodePeer((pageCount) => {
    const page = (i) => {
      const links = [2 * i + 1, 2 * i + 2].filter((n) => n < pageCount).map((n) => `<a href="/p/${n}.html">page ${n}</a>`);
      const words = `Words of page ${i} to read through, with <b>markup</b> &amp; entities. `.repeat(40);
      return `<html><head><title>Page ${i}</title></head><body><p>${words}</p>${links.join(' ')}` +
        `<a href="/">home</a> <a href="/p/${i}.html#top">top</a> <a href="http://elsewhere.test/${i}">away</a></body></html>`;
    };
    return require('node:http').createServer((request, response) => {
      if (request.url === '/robots.txt') return response.end('User-agent: *\nDisallow: /private\n');
      const match = /^\/(?:p\/(\d+)\.html)?$/.exec(request.url);
      if (!match) return response.writeHead(404).end();
      response.writeHead(200, { 'Content-Type': 'text/html' }).end(page(Number(match[1] ?? 0)));
    });
  }, pageCount);
}

function makeRss() {
  const items = [];
  for (let i = 0; i < itemCount; ++i) {
    items.push(
      `<item><title>Item ${i} &amp; more</title><link>http://example.com/${i}</link><guid>id-${i}</guid>` +
        `<pubDate>Tue, 05 Mar 2024 ${String(i % 24).padStart(2, '0')}:08:09 +0200</pubDate>` +
        `<description>${'A description of the item, in words. '.repeat(8)}</description>` +
        `<enclosure url="http://example.com/${i}.mp3" length="${i}" type="audio/mpeg"/></item>`,
    );
  }
  return `<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>Bench</title>${items.join('')}</channel></rss>`;
}

// feedparser stays up across rounds and times its own parse and reading of the fields, as ours does.
const pythonFeed = `
import feedparser
texts = {}
def read(path):
    if path not in texts:
        texts[path] = open(path).read()
    feed = feedparser.parse(texts[path])
    chars = sum(len(e.title) + len(e.published) + len(e.links[-1].href) for e in feed.entries)
    return f'{len(feed.entries)} {chars}'
`;

module.exports = async () => {
  const site = await startSite();
  const url = `http://127.0.0.1:${site.port}/`;
  // Ours from the first fetch, after Initialize; wget less its start-up, a run that fetches one small file.
  const crawl = () => {
    const spider = new quorvan.Spider();
    spider.Initialize(url);
    const start = process.hrtime.bigint();
    while (spider.CrawlNext());
    return selfTimed(spider.NumSpidered, seconds(start));
  };
  const wget = (args) => () => {
    const folder = tempFolder();
    run('wget', ['-q', '-nd', '-P', folder.path('site'), ...args]);
    return fs.readdirSync(folder.path('site')).filter((name) => name.endsWith('.html')).length;
  };
  const wgetPeer = await commandPeer(wget([`${url}robots.txt`]));
  // The home page and page 0 are two.
  await compare(`crawl a site of ${pageCount} pages`, {
    ours: crawl,
    peer: wgetPeer.time(wget(['-r', '-l', 'inf', url])),
    check: (ours, peer) => assert.deepEqual([ours, peer], [pageCount + 1, pageCount + 1]),
    peerName: 'wget -r',
    floor: 1.8,
  });
  await site.stop();

  const text = makeRss();
  const file = tempFolder().write('feed.xml', text);
  const ours = () => {
    const rss = new quorvan.Rss();
    const start = process.hrtime.bigint();
    assert.ok(rss.LoadRssString(text));
    const channel = rss.GetChannel(0);
    let chars = 0;
    for (let i = 0, count = channel.NumItems; i < count; ++i) {
      const item = channel.GetItem(i);
      chars += item.GetString('title').length + item.GetString('pubDate').length + item.GetAttr('enclosure', 'url').length;
    }
    return selfTimed(`${channel.NumItems} ${chars}`, seconds(start));
  };
  const python = await pythonPeer(pythonFeed, 'result = read(data)');
  await compare(`read ${itemCount} RSS items (${(text.length / 1e6).toFixed(1)} MB)`, {
    ours,
    peer: () => python.run(file),
    peerName: 'feedparser',
    floor: 18,
  });
  await python.close();
};
