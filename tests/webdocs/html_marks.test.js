'use strict';

// A byte-order mark decides the charset of an HTML document, before any meta element or the server's charset:
// every member that reads an HTML file or its bytes, for each mark, with and without a meta that says otherwise.
const assert = require('node:assert/strict');
const test = require('node:test');
const { python, quorvan, run, startNodePeer, succeeds, tempFolder } = require('../support');

const words = 'Grüße мир 日本語';
const page = (meta) => `<html><head>${meta}<title>t</title></head><body><p>${words}</p></body></html>`;
const swapped = (buffer) => Buffer.from(buffer).swap16();
const utf32 = (text, order) =>
  Buffer.from(python(`import codecs\nprint(json.dumps((codecs.BOM_UTF32_${order === 'little' ? 'LE' : 'BE'} + data.encode('utf-32-${order === 'little' ? 'le' : 'be'}')).hex()))`, text), 'hex');
const marks = {
  'utf-8': (text) => Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(text)]),
  'utf-16le': (text) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]),
  'utf-16be': (text) => Buffer.concat([Buffer.from([0xfe, 0xff]), swapped(Buffer.from(text, 'utf16le'))]),
  // Python's utf-32 writes its mark in the machine's order; the mark of UTF-32LE begins with that of UTF-16LE.
  'utf-32le': (text) => utf32(text, 'little'),
  'utf-32be': (text) => utf32(text, 'big'),
};
const metas = ['', '<meta charset="windows-1252">', '<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-5">'];

// The text of the XML's <p>, as xmllint reads it.
const paragraphOf = (file) => run('xmllint', ['--xpath', 'string(//p/text)', file]).toString().trim();
// An output file in UTF-8 may begin with a mark of its own.
const fileText = (buffer) => buffer.toString().replace(/^\ufeff/, '');
const hasWords = (text) => text.includes(words) && !text.includes('ï»¿') && !text.includes('\ufeff');

// Where Python's strict decoder stops on each [bytes, codec], or null where it reads them all.
const firstBadUnits = (pages) =>
  python(`import codecs
out = []
for raw, codec in data:
    try:
        codecs.decode(bytes.fromhex(raw), codec)
        out.append(None)
    except UnicodeDecodeError as e:
        out.append(e.start)
print(json.dumps(out))`, pages.map(([bytes, codec]) => [bytes.toString('hex'), codec]));

// Each reader takes the bytes and gives the text that it read them as.
const readers = {
  'HtmlToXml.ConvertFile': (bytes, folder) => {
    const converter = new quorvan.HtmlToXml();
    succeeds(converter, converter.ConvertFile(folder.write('in.html', bytes), folder.path('out.xml')));
    return paragraphOf(folder.path('out.xml'));
  },
  'HtmlToXml.SetHtmlFromFile': (bytes, folder) => {
    const converter = new quorvan.HtmlToXml();
    succeeds(converter, converter.SetHtmlFromFile(folder.write('in.html', bytes)));
    return converter.ToXml();
  },
  'HtmlToXml.SetHtmlBytes': (bytes) => {
    const converter = new quorvan.HtmlToXml();
    converter.SetHtmlBytes(bytes);
    return converter.ToXml();
  },
  'HtmlToXml.SetHtmlBd': (bytes) => {
    const converter = new quorvan.HtmlToXml();
    const data = new quorvan.BinData();
    data.AppendBinary(bytes);
    succeeds(converter, converter.SetHtmlBd(data));
    return converter.ToXml();
  },
  'Charset.ConvertHtmlFile': (bytes, folder) => {
    const charset = new quorvan.Charset();
    charset.FromCharset = 'windows-1252';
    charset.ToCharset = 'utf-8';
    succeeds(charset, charset.ConvertHtmlFile(folder.write('in.html', bytes), folder.path('out.html')));
    return fileText(folder.read('out.html'));
  },
  'Charset.ConvertHtml': (bytes) => {
    const charset = new quorvan.Charset();
    charset.ToCharset = 'utf-8';
    return fileText(succeeds(charset, charset.ConvertHtml(bytes)));
  },
  'Charset.HtmlEntityDecodeFile': (bytes, folder) => {
    const charset = new quorvan.Charset();
    charset.ToCharset = 'utf-8';
    succeeds(charset, charset.HtmlEntityDecodeFile(folder.write('in.html', bytes), folder.path('out.html')));
    return fileText(folder.read('out.html'));
  },
  // A text/html part that names no charset, as it stands in the message.
  'Email.SetFromMimeText': (bytes) => {
    const email = new quorvan.Email();
    const mime = `MIME-Version: 1.0\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n${bytes.toString('base64')}\r\n`;
    succeeds(email, email.SetFromMimeText(mime));
    return email.GetHtmlBody().replace(/^\ufeff/, '');
  },
  'Mht.GetMHT of a file': (bytes, folder) => {
    const mht = new quorvan.Mht();
    const text = succeeds(mht, mht.GetMHT(`file://${folder.write('in.html', bytes)}`));
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(text));
    return email.GetHtmlBody();
  },
};

for (const [mark, encode] of Object.entries(marks)) {
  test(`the ${mark} mark decides the charset of every reader of an HTML file, whatever a meta says`, () => {
    for (const meta of metas) {
      const bytes = encode(page(meta));
      for (const [name, read] of Object.entries(readers)) {
        const text = read(bytes, tempFolder());
        assert.ok(hasWords(text), `${name} with "${meta}":\n${text}`);
      }
      const charset = new quorvan.Charset();
      assert.equal(charset.GetHtmlCharset(bytes), mark, meta);
      assert.equal(charset.GetHtmlFileCharset(tempFolder().write('in.html', bytes)), mark, meta);
    }
  });
}

test('the mark decides over the charset of the HTTP answer, for Mht and the spider', async () => {
  const pages = {};
  for (const [mark, encode] of Object.entries(marks)) pages[`/${mark}.html`] = encode(page(metas[1])).toString('base64');
  const server = await startNodePeer(
    (pages) =>
      require('node:http').createServer((request, response) => {
        response.writeHead(200, { 'Content-Type': 'text/html; charset=iso-8859-1' });
        response.end(Buffer.from(pages[request.url] ?? '', 'base64'));
      }),
    pages,
  );
  for (const mark of Object.keys(marks)) {
    const url = `http://127.0.0.1:${server.port}/${mark}.html`;
    const mht = new quorvan.Mht();
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(succeeds(mht, mht.GetMHT(url))));
    assert.ok(hasWords(email.GetHtmlBody()), `Mht ${mark}:\n${email.GetHtmlBody()}`);

    const spider = new quorvan.Spider();
    spider.Initialize(url);
    succeeds(spider, spider.CrawlNext());
    assert.ok(spider.LastHtml.includes(words), `Spider ${mark}:\n${spider.LastHtml}`);
  }
});

test('HtmlToXml logs the offset of the first unit that is no text in the charset of the mark, where Python stops', () => {
  const cases = [
    ['utf-8', Buffer.from('ff', 'hex')],
    ['utf-8', Buffer.from('c3', 'hex')],
    ['utf-8', Buffer.from('eda080', 'hex')],
    // A surrogate pair, each half encoded on its own (CESU-8).
    ['utf-8', Buffer.from('eda0bdedb880', 'hex')],
    ['utf-16le', Buffer.from('00d8', 'hex')],
    ['utf-16be', Buffer.from('dc00', 'hex')],
    ['utf-32le', Buffer.from('00d80000', 'hex')],
    ['utf-32be', Buffer.from('00110000', 'hex')],
  ];
  const pages = cases.map(([mark, bad]) => {
    const [head, tail] = ['<html><body><p>h', 'llo</p></body></html>'].map((text) => marks[mark](text));
    return Buffer.concat([head, bad, tail.subarray(mark === 'utf-8' ? 3 : mark.startsWith('utf-16') ? 2 : 4)]);
  });
  const starts = firstBadUnits(pages.map((bytes, at) => [bytes, cases[at][0].replace(/(le|be)$/, '')]));
  const loaders = {
    ConvertFile: (converter, folder, bytes) => converter.ConvertFile(folder.write('in.html', bytes), folder.path('out.xml')),
    SetHtmlFromFile: (converter, folder, bytes) => converter.SetHtmlFromFile(folder.write('in.html', bytes)),
    SetHtmlBytes: (converter, folder, bytes) => (converter.SetHtmlBytes(bytes), true),
  };
  pages.forEach((bytes, at) => {
    const where = `${cases[at][0]} ${cases[at][1].toString('hex')}`;
    assert.equal(typeof starts[at], 'number', `Python refuses ${where}`);
    for (const [name, load] of Object.entries(loaders)) {
      const converter = new quorvan.HtmlToXml();
      assert.ok(load(converter, tempFolder(), bytes), `${name} ${where}`);
      assert.match(converter.LastErrorText, /invalid in its charset/, `${name} ${where}`);
      assert.match(converter.LastErrorText, new RegExp(`offset: ${starts[at]}\\b`), `${name} ${where}`);
    }
  });
  // Html held with a surrogate's encoding, or a pair of them, gives no XML, and says why and where.
  const declared = (bad) => Buffer.concat([Buffer.from('<html><head><meta charset="utf-8"></head><body><p>ab'), bad,
    Buffer.from('cd</p></body></html>')]);
  for (const bytes of [pages[2], declared(Buffer.from('eda080', 'hex')), declared(Buffer.from('eda0bdedb880', 'hex'))]) {
    const held = bytes.subarray(bytes.subarray(0, 3).equals(Buffer.from('efbbbf', 'hex')) ? 3 : 0);
    const where = held.indexOf(Buffer.from('eda0', 'hex'));
    for (const [member, toXml] of [['ToXml', (c) => c.ToXml()], ['ToXmlSb', (c) => (c.ToXmlSb(new quorvan.StringBuilder()) ? '' : null)]]) {
      const converter = new quorvan.HtmlToXml();
      converter.SetHtmlBytes(bytes);
      assert.equal(toXml(converter), null, `${member} ${held.toString('hex')}`);
      assert.match(converter.LastErrorText, /not all UTF-8 text/, member);
      assert.match(converter.LastErrorText, new RegExp(`offset: ${where}\\b`), `${member} ${held.toString('hex')}`);
    }
  }
});

test('a reader of an HTML file logs the charset and offset of the first bad unit of a page that declares its charset, and keeps the rest', () => {
  const declared = (charset, body) =>
    Buffer.concat([
      Buffer.from(`<html><head><meta http-equiv="Content-Type" content="text/html; charset=${charset}"></head><body><p>ab`),
      Buffer.from(body, 'hex'),
      Buffer.from('cd</p></body></html>'),
    ]);
  const unmarkedUtf16 = (body) =>
    Buffer.concat([Buffer.from('<html><body><p>ab', 'utf16le'), Buffer.from(body, 'hex'), Buffer.from('cd</p></body></html>', 'utf16le')]);
  // [Python's codec, the charset the log names, the page]; the last has no bad unit and logs nothing.
  const cases = [
    ['shift_jis', 'shift_jis', declared('shift_jis', '8541')],
    ['shift_jis', 'shift_jis', declared('shift_jis', '82a08541')],
    ['euc-jp', 'euc-jp', declared('euc-jp', 'a4a2a141')],
    ['utf-16-le', 'unicode', unmarkedUtf16('00d8')],
    ['shift_jis', 'shift_jis', declared('shift_jis', '82a0')],
  ];
  const pages = cases.map((row) => row[2]);
  const starts = firstBadUnits(cases.map(([codec, , bytes]) => [bytes, codec]));
  const loaders = {
    ConvertFile: (converter, folder, bytes) => {
      succeeds(converter, converter.ConvertFile(folder.write('in.html', bytes), folder.path('out.xml')));
      return paragraphOf(folder.path('out.xml'));
    },
    SetHtmlFromFile: (converter, folder, bytes) => (succeeds(converter, converter.SetHtmlFromFile(folder.write('in.html', bytes))), converter.Html),
    SetHtmlBytes: (converter, folder, bytes) => (converter.SetHtmlBytes(bytes), converter.Html),
    // FromCharset stands for the charset of a page that declares none.
    'Charset.HtmlEntityDecodeFile': (converter, folder, bytes, charset) => {
      Object.assign(converter, { FromCharset: charset, ToCharset: 'utf-8' });
      succeeds(converter, converter.HtmlEntityDecodeFile(folder.write('in.html', bytes), folder.path('out.html')));
      return fileText(folder.read('out.html'));
    },
  };
  pages.forEach((bytes, at) => {
    const where = `${cases[at][0]} row ${at}`;
    for (const [name, load] of Object.entries(loaders)) {
      const converter = name.startsWith('Charset.') ? new quorvan.Charset() : new quorvan.HtmlToXml();
      const text = load(converter, tempFolder(), bytes, cases[at][1]);
      assert.match(text, /ab.*cd/s, `${name} ${where}`);
      if (starts[at] === null) {
        assert.doesNotMatch(converter.LastErrorText, /invalid in its charset/, `${name} ${where}`);
        continue;
      }
      assert.match(converter.LastErrorText, /invalid in its charset/, `${name} ${where}`);
      assert.match(converter.LastErrorText, new RegExp(`charset: ${cases[at][1]}\\b`, 'i'), `${name} ${where}`);
      assert.match(converter.LastErrorText, new RegExp(`offset: ${starts[at]}\\b`), `${name} ${where}`);
    }
  });
});
