'use strict';

// Rss and Atom: feeds that Python's feedparser reads, the element rules, and downloads from a site on loopback.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { fails, python, quorvan, succeeds, tempFolder, until } = require('../support');
const { startSite } = require('./site');

const folder = tempFolder();
const secret = folder.write('secret.xml', '<rss><channel><title>local file</title></channel></rss>');
const rssText = '<rss version="2.0"><channel><title>Remote</title><item><title>one</title></item></channel></rss>';
const zeroDate = 'Sun, 00 Jan 0 00:00:00 GMT';

let site;
before(async () => {
  const xml = { 'Content-Type': 'application/xml' };
  site = await startSite({
    '/feed.xml': { headers: xml, body: rssText },
    '/atom.xml': { headers: xml, body: '<feed xmlns="http://www.w3.org/2005/Atom"><title>Remote atom</title></feed>' },
    '/path.xml': { headers: { 'Content-Type': 'text/plain' }, body: secret },
    '/plain': { headers: { 'Content-Type': 'text/plain' }, body: 'just some words' },
  });
});
after(() => site?.stop());

const feedparser = (text) =>
  python(
    'import feedparser\nf = feedparser.parse(data)\n' +
      'print(json.dumps({"bozo": f.bozo, "version": f.version, "feed": f.feed, "entries": f.entries}, default=str))',
    text,
  );

test('feedparser reads the RSS we build', () => {
  const rss = new quorvan.Rss();
  rss.NewRss();
  const channel = rss.AddNewChannel();
  channel.SetString('title', 'News & <views>');
  channel.SetString('link', 'http://example.com/');
  channel.SetString('description', 'Everything');
  channel.SetDateStr('pubDate', 'Tue, 05 Mar 2024 09:08:09 +0200');
  assert.equal(channel.GetString('pubDate'), 'Tue, 05 Mar 2024 07:08:09 GMT');
  for (let i = 0; i < 3; ++i) {
    const item = channel.AddNewItem();
    item.SetString('title', `Item ${i}`);
    item.SetString('guid', `id-${i}`);
    item.SetString('enclosure', '');
    item.SetAttr('enclosure', 'url', `http://example.com/${i}.mp3`);
    item.SetDateStr('pubDate', `2024-03-0${i + 1}T10:00:00Z`);
  }
  assert.equal(rss.NumChannels, 1);
  assert.equal(channel.NumItems, 3);

  const parsed = feedparser(succeeds(rss, rss.ToXmlString()));
  assert.equal(parsed.bozo, false);
  assert.equal(parsed.version, 'rss20');
  assert.equal(parsed.feed.title, 'News & <views>');
  assert.deepEqual(parsed.entries.map((e) => e.title), ['Item 0', 'Item 1', 'Item 2']);
  assert.deepEqual(parsed.entries.map((e) => e.links.find((l) => l.rel === 'enclosure').href), [0, 1, 2].map((i) => `http://example.com/${i}.mp3`));
  assert.deepEqual(parsed.entries.map((e) => e.published_parsed.slice(0, 4)), [1, 2, 3].map((d) => [2024, 3, d, 10]));
});

test('Rss reads and edits children by tag and index', () => {
  const rss = new quorvan.Rss();
  assert.ok(rss.LoadRssString(`<rss><channel><title>A &amp;amp; B</title><ttl>x</ttl><n>42</n>${'<item><title>t</title></item>'.repeat(4)}<image><url>u</url></image></channel></rss>`));
  const channel = rss.GetChannel(0);
  assert.equal(rss.GetChannel(5), null);
  assert.equal(rss.LastMethodSuccess, false);
  assert.equal(channel.GetString('title'), 'A & B');
  assert.equal(channel.GetInt('n'), 42);
  assert.equal(channel.GetInt('ttl'), 0);
  assert.equal(channel.GetDateStr('pubDate'), zeroDate);
  assert.equal(channel.GetImage().GetString('url'), 'u');

  // Items walked in order, and changed through the object that navigation gave.
  for (let i = 0; i < 4; ++i) channel.GetItem(i).SetString('title', `t${i}`);
  assert.equal(channel.GetItem(4), null);
  assert.match(rss.ToXmlString(), /<title>t0<\/title>.*<title>t3<\/title>/s);

  // Indexed writes append at the end and refuse a gap.
  assert.equal(channel.MSetString('cat', 0, 'a'), true);
  assert.equal(channel.MSetString('cat', 1, 'b'), true);
  assert.equal(channel.MSetString('cat', 3, 'd'), false);
  assert.equal(channel.MSetString('cat', -1, 'd'), false);
  assert.equal(channel.GetCount('cat'), 2);
  assert.equal(channel.MGetString('cat', 1), 'b');
  assert.equal(channel.MGetString('cat', 2), null);
  assert.equal(channel.MSetAttr('cat', 1, 'domain', 'x'), true);
  assert.equal(channel.MGetAttr('cat', 1, 'domain'), 'x');
  channel.SetAttr('missing', 'a', 'b');
  assert.equal(channel.LastMethodSuccess, true);
  assert.equal(channel.GetCount('missing'), 0);

  // A text that is no date writes nothing.
  channel.SetDateStr('lastBuildDate', 'not a date');
  assert.equal(channel.GetCount('lastBuildDate'), 0);
  assert.match(channel.LastErrorText, /could not be read/);
  channel.SetDateNow('lastBuildDate');
  assert.match(channel.GetString('lastBuildDate'), /^\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}$/);

  channel.Remove('item');
  assert.equal(channel.NumItems, 0);
  assert.equal(rss.LoadRssString('no markup at all'), false);
  assert.equal(channel.GetString('title'), 'A & B');
});

test('feedparser reads the Atom feed we build', () => {
  const atom = new quorvan.Atom();
  atom.NewFeed();
  atom.SetTopAttr('xmlns', 'http://www.w3.org/2005/Atom');
  assert.equal(atom.AddElement('title', 'First'), 0);
  assert.equal(atom.AddElement('title', 'Second'), 1);
  atom.DeleteElement('title', 1);
  atom.AddElement('id', 'urn:uuid:60a76c80-d399-11d9-b91C-0003939e0af6');
  assert.equal(atom.AddElementDateStr('updated', 'Tue, 05 Mar 2024 09:08:09 +0200'), 0);
  assert.equal(atom.GetElement('updated', 0), '2024-03-05T07:08:09Z');
  atom.AddLink('alternate', 'http://example.com/', 'Home', 'text/html');
  atom.AddPerson('author', 'Ann', '', 'ann@example.com');
  assert.equal(atom.GetPersonInfo('author', 0, 'uri'), null);
  atom.AddElementHtml('subtitle', '<b>bold</b> &amp; more');
  assert.equal(atom.GetElement('subtitle', 0), '<b>bold</b> & more');

  const entry = new quorvan.Atom();
  entry.NewEntry();
  entry.AddElement('title', 'An entry');
  entry.AddElement('id', 'urn:entry:1');
  entry.AddElementDateStr('updated', '2024-03-06T10:00:00Z');
  entry.AddLink('alternate', 'http://example.com/entry', '', '');
  assert.ok(entry.AddElementXHtml('content', '<div xmlns="http://www.w3.org/1999/xhtml"><p>Hi</p></div>') >= 0);
  atom.AddEntry(entry.ToXmlString());
  assert.equal(atom.NumEntries, 1);

  const parsed = feedparser(succeeds(atom, atom.ToXmlString()));
  assert.equal(parsed.bozo, false, JSON.stringify(parsed));
  assert.equal(parsed.version, 'atom10');
  assert.equal(parsed.feed.title, 'First');
  assert.equal(parsed.feed.author_detail.email, 'ann@example.com');
  assert.equal(parsed.feed.link, 'http://example.com/');
  assert.deepEqual(parsed.feed.updated_parsed.slice(0, 6), [2024, 3, 5, 7, 8, 9]);
  assert.equal(parsed.entries[0].title, 'An entry');
  assert.match(parsed.entries[0].content[0].value, /<p>Hi<\/p>/);
});

test('Atom content, dates, links and live entries', () => {
  const atom = new quorvan.Atom();
  assert.match(atom.ToXmlString(), /<unnamed \/>|<unnamed><\/unnamed>|<unnamed\/>/);
  assert.ok(atom.LoadXml([
    '<feed><link rel="alternate" href="http://feed/"/>',
    '<entry><link rel="alternate" href="http://entry/"/><d>2024-03-05T09:08:09+02:00</d><d>2024-03-05</d></entry>',
    '<entry><title>second</title></entry></feed>',
  ].join('')));
  assert.equal(atom.GetLinkHref('ALT*'), 'http://feed/');
  assert.equal(atom.GetLinkHref('self'), null);

  const entry = atom.GetEntry(0);
  assert.equal(atom.GetEntry(2), null);
  assert.equal(atom.LastMethodSuccess, false);
  assert.equal(entry.GetElementDateStr('d', 0), 'Tue, 05 Mar 2024 07:08:09 GMT');
  assert.equal(entry.GetElementDateStr('d', 1), null);
  assert.equal(entry.GetElementDt('d', 1), null);
  assert.equal(entry.GetElementDt('missing', 0), null);
  assert.equal(entry.GetElementDt('d', 0).GetAsUnixTime(false), Date.UTC(2024, 2, 5, 7, 8, 9) / 1000);
  entry.AddElement('note', 'through the entry');
  assert.match(atom.ToXmlString(), /<note>through the entry<\/note>/);
  assert.doesNotMatch(entry.ToXmlString(), /<\?xml/);
  assert.equal(atom.GetEntry(1).GetElement('title', 0), 'second');

  // Failed loads leave nothing behind; a text that is no date writes nothing.
  const before = atom.ToXmlString();
  assert.equal(atom.AddElementXml('x', 'not xml'), -1);
  assert.equal(atom.AddElementXHtml('x', 'not xml either'), -1);
  assert.equal(atom.AddElementDateStr('x', 'yesterday-ish'), -1);
  atom.UpdateElementDateStr('x', 0, 'nope');
  atom.AddEntry('not xml');
  assert.equal(atom.LastMethodSuccess, true);
  assert.equal(atom.ToXmlString(), before);

  // Typed content: XML as markup, HTML as text, and updates that replace the type.
  assert.equal(atom.AddElementXml('x', '<a><b>1</b></a>'), 0);
  assert.equal(atom.GetElement('x', 0), '');
  atom.UpdateElementXml('x', 0, '<c>2</c>');
  assert.equal(atom.GetElementAttr('x', 0, 'type'), 'text/xml');
  assert.equal(atom.GetElement('x', 0), '<c>2</c>');
  atom.UpdateElement('x', 1, 'no such');
  assert.equal(atom.GetElementCount('x'), 1);
  atom.UpdateElementHtml('y', 0, '<i>i</i>');
  assert.equal(atom.GetElementAttr('y', 0, 'type'), 'html');
  assert.equal(atom.GetElement('y', 0), '<i>i</i>');
  atom.UpdateElement('y', 0, 'plain');
  assert.equal(atom.GetElementAttr('y', 0, 'type'), null);

  // The index an Add method returns follows deletions and other tags in between.
  const indexes = [];
  for (const step of ['add', 'add', 'delete', 'add', 'other', 'add', 'html', 'delete', 'add']) {
    if (step === 'delete') atom.DeleteElement('category', 0);
    else if (step === 'other') atom.AddElement('rights', 'r');
    else indexes.push(step === 'html' ? atom.AddElementHtml('category', '<i>c</i>') : atom.AddElement('category', step));
  }
  assert.deepEqual(indexes, [0, 1, 1, 2, 3, 3]);
  assert.equal(atom.GetElementCount('category'), 4);

  const date = new quorvan.QvDateTime();
  date.SetFromUnixTime(false, Date.UTC(2024, 0, 2, 3, 4, 5) / 1000);
  assert.equal(atom.AddElementDt('when', date), 0);
  assert.equal(atom.GetElement('when', 0), '2024-01-02T03:04:05Z');
  atom.AddPerson('author', 'Ann', '', '');
  atom.UpdatePerson('author', 0, 'Bea', '', 'b@example.com');
  assert.equal(atom.GetPersonInfo('author', 0, 'uri'), '');
  assert.equal(atom.GetPersonInfo('author', 0, 'name'), 'Bea');
  assert.throws(() => atom.GetElement('x'), /Wrong number of arguments/);
});

test('downloads: a body is never a path, and what is not XML fails', async () => {
  const rss = new quorvan.Rss();
  assert.ok(rss.DownloadRss(`${site.url}/feed.xml`));
  assert.equal(rss.GetChannel(0).GetString('title'), 'Remote');

  for (const path of ['/path.xml', '/plain', '/missing']) {
    fails(rss, rss.DownloadRss(site.url + path));
    assert.equal(rss.GetChannel(0).GetString('title'), 'Remote');
  }
  const atom = new quorvan.Atom();
  assert.ok(atom.DownloadAtom(`${site.url}/atom.xml`));
  assert.equal(atom.GetElement('title', 0), 'Remote atom');
  fails(atom, atom.DownloadAtom(`${site.url}/path.xml`), 'not XML');
  assert.doesNotMatch(atom.ToXmlString(), /local file/);
  fails(atom, atom.DownloadAtom(`${site.url}/missing`));
  assert.match(atom.ToXmlString(), /unnamed/);

  // A local name is still a file where a script loads text itself.
  assert.ok(rss.LoadRssString(secret));
  assert.equal(rss.GetChannel(0).GetString('title'), 'local file');
});

test('downloads run as tasks, and abort', async () => {
  const rss = new quorvan.Rss();
  const task = rss.DownloadRssAsync(`${site.url}/feed.xml`);
  assert.equal(rss.LastMethodSuccess, false);
  await new Promise((resolve) => task.Run(resolve));
  assert.equal(task.GetResultBool(), true);
  assert.equal(rss.GetChannel(0).GetString('title'), 'Remote');

  const atom = new quorvan.Atom();
  const atomTask = atom.DownloadAtomAsync(`${site.url}/atom.xml`);
  await new Promise((resolve) => atomTask.Run(resolve));
  assert.equal(atomTask.GetResultBool(), true);
  const other = new quorvan.Atom();
  other.LoadTaskCaller(atomTask);
  assert.equal(other.GetElement('title', 0), 'Remote atom');
  rss.LoadTaskCaller(atomTask);
  assert.equal(rss.GetChannel(0).GetString('title'), 'Remote');

  // A download that the site never finishes ends when its task is cancelled, and the document stays.
  const slow = rss.DownloadRssAsync(`${site.url}/slow`);
  const ended = new Promise((resolve) => slow.Run(resolve));
  await until(async () => (await site.requests()).some((request) => request.path === '/slow'));
  slow.Cancel();
  await ended;
  assert.equal(slow.TaskSuccess, false);
  assert.equal(rss.GetChannel(0).GetString('title'), 'Remote');
});
