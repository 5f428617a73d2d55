// Builds an RSS feed and an Atom feed, then reads the items back.
const { Atom, Rss } = require('quorvan');

const rss = new Rss();
rss.NewRss();
const channel = rss.AddNewChannel();
channel.SetString('title', 'Tea & cake');
channel.SetString('link', 'https://example.com/');
for (const [title, date] of [['Green tea', '2024-03-05T09:00:00Z'], ['Lemon cake', 'Wed, 06 Mar 2024 10:30:00 +0100']]) {
  const item = channel.AddNewItem();
  item.SetString('title', title);
  item.SetDateStr('pubDate', date);
}
console.log(rss.ToXmlString());

for (let i = 0; i < channel.NumItems; i++) {
  const item = channel.GetItem(i);
  console.log(`${item.GetString('title')}: ${item.GetString('pubDate')}`);
}

const atom = new Atom();
atom.NewFeed();
atom.SetTopAttr('xmlns', 'http://www.w3.org/2005/Atom');
atom.AddElement('title', 'Tea & cake');
atom.AddElementDateStr('updated', '2024-03-06T10:30:00+01:00');
atom.AddLink('alternate', 'https://example.com/', '', 'text/html');
atom.AddPerson('author', 'Ann', '', 'ann@example.com');
const entry = new Atom();
entry.NewEntry();
entry.AddElement('title', 'Green tea');
entry.AddElementHtml('content', '<p>Brewed at <b>80 °C</b></p>');
atom.AddEntry(entry.ToXmlString());
console.log(atom.ToXmlString());
console.log(atom.GetEntry(0).GetElement('content', 0));
