'use strict';

// The spider against wget on a site on loopback, and feed reading against Python's feedparser.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { quorvan, run, startNodePeer, tempFolder } = require('../tests/support');
const { report } = require('./harness');

const pageCount = 500;
const itemCount = 5_000;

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

// feedparser times itself, so that Python's start-up is not counted.
const pythonFeed = `
import feedparser, sys, time
text = open(sys.argv[1]).read()
start = time.perf_counter()
feed = feedparser.parse(text)
chars = sum(len(e.title) + len(e.published) + len(e.links[-1].href) for e in feed.entries)
print(time.perf_counter() - start, len(feed.entries), chars)
`;

const middle = (values) => [...values].sort((x, y) => x - y)[values.length >> 1];
const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;

function row(name, runs, peerName, figure) {
  const ratio = middle(runs.map(([mine, theirs]) => theirs / mine));
  report(name, `${figure(middle(runs.map(([mine]) => mine))).padStart(11)} ${ratio.toFixed(2).padStart(7)} x ${peerName}`);
}

module.exports = async () => {
  const site = await startSite();
  const url = `http://127.0.0.1:${site.port}/`;
  const crawl = () => {
    const spider = new quorvan.Spider();
    spider.Initialize(url);
    const start = process.hrtime.bigint();
    while (spider.CrawlNext());
    return [seconds(start), spider.NumSpidered];
  };
  const wget = () => {
    const folder = tempFolder();
    const start = process.hrtime.bigint();
    run('wget', ['-q', '-r', '-l', 'inf', '-nd', '-P', folder.path('site'), url]);
    const time = seconds(start);
    return [time, fs.readdirSync(folder.path('site')).filter((name) => name.endsWith('.html')).length];
  };
  // The home page and page 0 are two.
  assert.deepEqual([crawl()[1], wget()[1]], [pageCount + 1, pageCount + 1]);
  const crawls = [];
  for (let round = 0; round < 5; ++round) crawls.push([crawl()[0], wget()[0]]);
  row(`crawl a site of ${pageCount} pages`, crawls, 'wget -r', (time) => `${(pageCount / time).toFixed(0)} pages/s`);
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
    return [seconds(start), channel.NumItems, chars];
  };
  const peer = () => run('/usr/bin/python3', ['-c', pythonFeed, file]).toString().trim().split(' ').map(Number);
  assert.deepEqual(ours().slice(1), peer().slice(1));
  const reads = [];
  for (let round = 0; round < 5; ++round) reads.push([ours()[0], peer()[0]]);
  row(`read ${itemCount} RSS items (${(text.length / 1e6).toFixed(1)} MB)`, reads, 'feedparser', (time) => `${(time * 1e3).toFixed(1)} ms`);
};
