'use strict';

// Every feed reader reads a document's bytes whole, as the XML file loaders do, or refuses them with the
// encoding and the byte offset and keeps the feed it held: downloads from Python's http.server, which sends the
// files as they are, and files named to the text loaders. xmllint says which documents are well-formed.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');
const { fails, quorvan, runTask, startNodePeer, startPeer, succeeds, tempFolder } = require('../support');

const hex = (digits) => Buffer.from(digits, 'hex');
const declared = (encoding) => (encoding ? `<?xml version="1.0" encoding="${encoding}"?>` : '');
const rss = (encoding, title) =>
  Buffer.concat([Buffer.from(`${declared(encoding)}<rss version="2.0"><channel><title>`), title, Buffer.from('</title></channel></rss>')]);
const atom = (encoding, title) =>
  Buffer.concat([Buffer.from(`${declared(encoding)}<feed xmlns="http://www.w3.org/2005/Atom"><title>`), title, Buffer.from('</title></feed>')]);
const utf16 = (text) => Buffer.concat([hex('fffe'), Buffer.from(text, 'utf16le')]);

// name, encoding declared, title bytes, the title read (null: refused, with the offset of the first bad byte)
const shapes = [
  ['utf8', null, Buffer.from('café'), 'café'],
  ['windows-1252', 'windows-1252', hex('937194'), '“q”'],
  ['latin1-c1', 'ISO-8859-1', hex('7881'), 'x\u0081'],
  ['shift-jis', 'Shift_JIS', hex('93fa967b'), '日本'],
  ['modified-pair', null, hex('eda0bdedb880'), '\u{1F600}'],
  ['latin1-undeclared', null, hex('636166e9'), null],
  ['windows-1252-gap', 'windows-1252', hex('7881'), null],
  ['lone-surrogate', null, hex('78eda080'), null],
  ['shift-jis-bad', 'Shift_JIS', hex('8120'), null],
];

function files(folder) {
  const written = [];
  for (const [name, encoding, title, read] of shapes) {
    for (const [kind, make] of [['rss', rss], ['atom', atom]]) {
      const bytes = make(encoding, title);
      written.push({ kind, name, file: folder.write(`site/${kind}-${name}.xml`, bytes), bytes, read });
    }
  }
  for (const [kind, text] of [
    ['rss', '<?xml version="1.0" encoding="UTF-16"?><rss version="2.0"><channel><title>café</title></channel></rss>'],
    ['atom', '<?xml version="1.0" encoding="UTF-16"?><feed xmlns="http://www.w3.org/2005/Atom"><title>café</title></feed>'],
  ]) {
    const bytes = utf16(text);
    written.push({ kind, name: 'utf16-marked', file: folder.write(`site/${kind}-utf16-marked.xml`, bytes), bytes, read: 'café' });
  }
  return written;
}

const wellFormed = (file) => spawnSync('xmllint', ['--noout', file]).status === 0;

// The offset of the first byte of `bytes` that `title` begins at, and of the bad byte in the title.
const badOffset = (row) => {
  const start = row.bytes.indexOf(Buffer.from('<title>')) + '<title>'.length;
  const prefix = { 'latin1-undeclared': 3, 'windows-1252-gap': 1, 'lone-surrogate': 1, 'shift-jis-bad': 0 }[row.name];
  return start + prefix;
};

const readers = {
  rss: {
    fresh() {
      const feed = new quorvan.Rss();
      succeeds(feed, feed.LoadRssString('<rss version="2.0"><channel><title>old</title></channel></rss>'));
      return feed;
    },
    title: (feed) => feed.GetChannel(0)?.GetString('title') ?? null,
    members: {
      DownloadRss: (feed, row, url) => feed.DownloadRss(url),
      DownloadRssAsync: async (feed, row, url) => (await runTask(feed.DownloadRssAsync(url))).GetResultBool(),
      LoadRssFile: (feed, row) => feed.LoadRssFile(row.file),
      'LoadRssString(path)': (feed, row) => feed.LoadRssString(row.file),
    },
  },
  atom: {
    fresh() {
      const feed = new quorvan.Atom();
      succeeds(feed, feed.LoadXml('<feed xmlns="http://www.w3.org/2005/Atom"><title>old</title></feed>'));
      return feed;
    },
    title: (feed) => feed.GetElement('title', 0),
    members: {
      DownloadAtom: (feed, row, url) => feed.DownloadAtom(url),
      DownloadAtomAsync: async (feed, row, url) => (await runTask(feed.DownloadAtomAsync(url))).GetResultBool(),
      'LoadXml(path)': (feed, row) => feed.LoadXml(row.file),
    },
  },
};

test('feed readers read the bytes whole or refuse them with the encoding and offset, from http.server and files', async () => {
  const folder = tempFolder();
  const rows = files(folder);
  const server = await startPeer('/usr/bin/python3', (port) => ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', folder.path('site')]);
  const failures = [];
  try {
    for (const row of rows) {
      // A whole pair of encoded surrogates is one character to every reader here; xmllint refuses it.
      if (row.name !== 'modified-pair')
        assert.equal(wellFormed(row.file), row.read !== null, `xmllint disagrees on ${row.name}`);
      const reader = readers[row.kind];
      const url = `http://127.0.0.1:${server.port}/${row.kind}-${row.name}.xml`;
      for (const [member, load] of Object.entries(reader.members)) {
        const feed = reader.fresh();
        const loaded = await load(feed, row, url);
        const log = feed.LastErrorText;
        const title = reader.title(feed);
        const label = `${row.kind} ${member} ${row.name}`;
        if (row.read !== null) {
          if (!loaded || title !== row.read) failures.push(`${label}: ${loaded} ${JSON.stringify(title)}`);
          continue;
        }
        // Atom's failed download leaves an empty document; every other refusal keeps the feed.
        const kept = member.startsWith('DownloadAtom') ? null : 'old';
        const offset = log.match(/at byte offset (\d+)/)?.[1];
        if (loaded || title !== kept || Number(offset) !== badOffset(row))
          failures.push(`${label}: ${loaded} ${JSON.stringify(title)} offset ${offset}`);
      }
    }
  } finally {
    await server.stop();
  }
  assert.deepEqual(failures, []);
});

test('a download is read in the charset that the server names, before the declaration', async () => {
  const latin1 = rss(null, hex('636166e9'));
  const labelled = rss('windows-1252', Buffer.from('café'));
  const pages = {
    '/latin1.xml': ['text/xml; charset=iso-8859-1', latin1],
    '/utf8.xml': ['application/rss+xml; charset=utf-8', labelled],
    '/wrong.xml': ['text/xml; charset=utf-8', latin1],
  };
  for (const path of Object.keys(pages)) pages[path][1] = pages[path][1].toString('base64');
  const site = await startNodePeer(
    (pages) =>
      require('node:http').createServer((request, response) => {
        const [type, body] = pages[request.url];
        response.writeHead(200, { 'Content-Type': type }).end(Buffer.from(body, 'base64'));
      }),
    pages,
  );
  try {
    const feed = new quorvan.Rss();
    const url = `http://127.0.0.1:${site.port}`;
    for (const [path, title] of [['/latin1.xml', 'café'], ['/utf8.xml', 'café']]) {
      succeeds(feed, feed.DownloadRss(url + path));
      assert.equal(feed.GetChannel(0).GetString('title'), title);
    }
    fails(feed, feed.DownloadRss(`${url}/wrong.xml`), 'not UTF-8 at byte offset 38');
    assert.equal(feed.GetChannel(0).GetString('title'), 'café');
  } finally {
    await site.stop();
  }
});

// "UTF-16" and "UTF-32" name no byte order: without a mark the body is big-endian (RFC 2781), unless its zero
// bytes show the little-endian start of XML. xmllint reads each body, unlabelled, as the same document, or
// refuses it as the download does. A refusal names the encoding as the server named it.
test('a download under charset=utf-16 or utf-32 without a mark is big-endian unless its zero bytes say otherwise', async () => {
  const text = '<?xml version="1.0" encoding="UTF-16"?><rss version="2.0"><channel><title>日本 é</title></channel></rss>';
  const le = Buffer.from(text, 'utf16le');
  const be = Buffer.from(le).swap16();
  // xmllint reads UTF-32 by its zero bytes where no declaration names it, and only big-endian.
  const wide = Buffer.from('<rss version="2.0"><channel><title>日本 é</title></channel></rss>', 'utf16le');
  const be32 = Buffer.concat([...wide.swap16()].map((byte, at, all) => (at % 2 ? Buffer.from([0, 0, all[at - 1], byte]) : Buffer.alloc(0))));
  const le32 = Buffer.from(be32).swap32();
  // name, Content-Type, body, the title read (null: refused with the encoding and this byte offset), and
  // whether xmllint reads it where that differs
  const rows = [
    ['big-endian', 'application/rss+xml; charset=utf-16', be, '日本 é'],
    ['big-endian, quoted name in capitals', 'text/xml; charset="UTF-16"', be, '日本 é'],
    ['little-endian', 'application/rss+xml; charset=utf-16', le, '日本 é'],
    ['big-endian, named', 'text/xml; charset=utf-16be', be, '日本 é'],
    ['big-endian, cut', 'text/xml; charset=utf-16', be.subarray(0, be.length - 1), null, be.length - 2],
    ['big-endian, lone surrogate', 'text/xml; charset=utf-16', Buffer.concat([be.subarray(0, 80), Buffer.from('d800', 'hex'), be.subarray(80)]), null, 80],
    ['utf-8', 'text/xml; charset=utf-16', Buffer.from(text), null, 0],
    ['little-endian, named big-endian', 'text/xml; charset=UTF-16BE', le, null, 0, true],
    ['utf-32 big-endian', 'application/rss+xml; charset=utf-32', be32, '日本 é'],
    ['utf-32 little-endian', 'application/rss+xml; charset=UTF-32', le32, '日本 é', undefined, false],
    ['utf-32 big-endian, cut', 'text/xml; charset=utf-32', be32.subarray(0, be32.length - 2), null, be32.length - 4],
  ];
  const folder = tempFolder();
  for (const [name, , body, title, , lint = title !== null] of rows)
    assert.equal(spawnSync('xmllint', ['--noout', folder.write(`${name}.xml`, body)]).status === 0, lint, `xmllint on ${name}`);
  const pages = Object.fromEntries(rows.map(([name, type, body]) => [`/${encodeURIComponent(name)}`, [type, body.toString('base64')]]));
  const site = await startNodePeer(
    (pages) =>
      require('node:http').createServer((request, response) => {
        const [type, body] = pages[request.url];
        response.writeHead(200, { 'Content-Type': type }).end(Buffer.from(body, 'base64'));
      }),
    pages,
  );
  const charsetOf = (name) => rows.find((row) => row[0] === name)[1].match(/charset="?([^";]+)/)[1];
  const failures = [];
  try {
    for (const [name, , , title, offset] of rows) {
      const url = `http://127.0.0.1:${site.port}/${encodeURIComponent(name)}`;
      for (const [member, fresh, load, read] of [
        ['DownloadRss', readers.rss.fresh, (feed) => feed.DownloadRss(url), readers.rss.title],
        ['DownloadAtom', readers.atom.fresh, (feed) => feed.DownloadAtom(url), () => null],
        ['DownloadRssAsync', readers.rss.fresh, async (feed) => (await runTask(feed.DownloadRssAsync(url))).GetResultBool(), readers.rss.title],
      ]) {
        const feed = fresh();
        const loaded = await load(feed);
        const log = feed.LastErrorText;
        if (title !== null) {
          // An Atom reader takes no rss document; it only has to get past the encoding.
          const ok = member === 'DownloadAtom' ? !/encoding|not XML/.test(log) : loaded && read(feed) === title;
          if (!ok) failures.push(`${member} ${name}: ${loaded} ${JSON.stringify(read(feed))}`);
        } else if (loaded || !log.includes(`encoding: ${charsetOf(name)}\r\n`) || Number(log.match(/at byte offset (\d+)/)?.[1]) !== offset) {
          failures.push(`${member} ${name}: ${loaded} ${log.split('\n').filter((l) => /offset|encoding|XML/.test(l)).join(' ')}`);
        }
      }
    }
  } finally {
    await site.stop();
  }
  assert.deepEqual(failures, []);
});
