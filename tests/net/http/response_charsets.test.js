'use strict';

// Text that a server sends in the charset its Content-Type names, read by every member that gives a response
// body as text, at Python's http.server: bytes that the charset cannot read fail the call, with a log line
// naming the charset, as Python's codec refuses them; text that it can read comes whole.
const assert = require('node:assert/strict');
const path = require('node:path');
const { before, test } = require('node:test');
const { python, quorvan, startPeer } = require('../../support');

let server;
before(async () => {
  server = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, 'charset_peer.py'), String(port)]);
});

const builder = () => new quorvan.StringBuilder();
const rest = () => {
  const client = new quorvan.Rest();
  assert.ok(client.Connect('127.0.0.1', server.port, false, false), client.LastErrorText);
  return client;
};
// Each reader gets `target` and gives [the object whose log tells, the text or null].
const readers = {
  'Http.QuickGetStr': (url) => {
    const http = new quorvan.Http();
    return [http, http.QuickGetStr(url)];
  },
  'Http.LastResponseBody after QuickGet': (url) => {
    const http = new quorvan.Http();
    return [null, http.QuickGet(url) && (http.LastResponseBody || null)];
  },
  'HttpResponse.BodyStr': (url) => [null, new quorvan.Http().QuickGetObj(url).BodyStr],
  'HttpResponse.FullMime': (url) => [null, new quorvan.Http().QuickGetObj(url).FullMime?.split('\r\n\r\n')[1] ?? null],
  'HttpResponse.GetBodySb': (url) => {
    const response = new quorvan.Http().QuickGetObj(url);
    const sb = builder();
    return [response, response.GetBodySb(sb) ? sb.GetAsString() : null];
  },
  'Rest.FullRequestNoBody': (_, target) => {
    const client = rest();
    return [client, client.FullRequestNoBody('GET', target)];
  },
  'Http.PostJson BodyStr': (url) => [null, new quorvan.Http().PostJson(url, '{}').BodyStr],
  'Rest.FullRequestString': (_, target) => {
    const client = rest();
    return [client, client.FullRequestString('POST', target, 'x')];
  },
  'Rest.FullRequestNoBodySb': (_, target) => {
    const client = rest();
    const sb = builder();
    sb.Append('before');
    const read = client.FullRequestNoBodySb('GET', target, sb);
    // A failure leaves the builder empty, as the call clears it first.
    if (!read) assert.equal(sb.GetAsString(), '', target);
    return [client, read ? sb.GetAsString() : null];
  },
  'Rest.ReadRespBodyString': (_, target) => {
    const client = rest();
    assert.ok(client.SendReqNoBody('GET', target) && client.ReadResponseHeader() === 200, client.LastErrorText);
    return [client, client.ReadRespBodyString()];
  },
  'Upload.ResponseBodyStr': (_, target) => {
    const upload = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: server.port, Path: target });
    upload.AddParam('a', '1');
    assert.ok(upload.BlockingUpload(), upload.LastErrorText);
    return [null, upload.ResponseBodyStr];
  },
};

// [bytes, charset]; Python's codec gives the text or refuses it, except where `text` says otherwise.
const rows = [
  ['6181', 'windows-1252'],
  ['618d62', 'windows-1252'],
  ['6182', 'shift_jis'],
  ['61d6', 'gb2312'],
  ['61e697', 'utf-8'],
  ['61c32862', 'utf-8'],
  ['636166e9', 'windows-1252'],
  ['93fa967b', 'shift_jis'],
  ['d6d0cec4', 'gb2312'],
  ['636166c3a9', 'utf-8'],
  ['636166', 'us-ascii'],
  // US-ASCII is read as UTF-8, of which it is a part, as servers that name it often send UTF-8.
  ['636166c3a9', 'us-ascii', 'café'],
  ['6163c3', 'us-ascii', null],
  // Under no charset: HTML read in the charset of its byte-order mark, XML in that of its declaration.
  ['fffe3c00700000d8', '-/html'],
  ['fffe3c007000e900', '-/html'],
  [Buffer.from('<?xml version="1.0" encoding="shift_jis"?><a>\x85\x40</a>', 'latin1').toString('hex'), '-/xml'],
  [Buffer.from('<?xml version="1.0" encoding="windows-1252"?><a>caf\xe9</a>', 'latin1').toString('hex'), '-/xml'],
  // XML under a charset that the server names is read in it, whatever its declaration says (RFC 7303).
  [Buffer.from('<?xml version="1.0" encoding="iso-8859-1"?><a>café</a>').toString('hex'), 'utf-8/xml'],
  [Buffer.from('<?xml version="1.0" encoding="utf-8"?><a>caf\xe9</a>', 'latin1').toString('hex'), 'iso-8859-1/xml'],
  [Buffer.from('<?xml version="1.0" encoding="shift_jis"?><a>caf\xe9</a>', 'latin1').toString('hex'), 'utf-8/xml'],
  // A byte-order mark wins over the charset that the server names, whatever the type, and is dropped.
  [`efbbbf${Buffer.from('<a>café</a>').toString('hex')}`, 'iso-8859-1/xml'],
  ['efbbbf636166c3a9', 'windows-1252'],
  ['efbbbf636166c3a9', 'utf-8'],
  ['fffe630061006600e900', 'iso-8859-1'],
  ['feff00630061006600e9', 'utf-8'],
  ['fffe630061006600e900', 'windows-1252/html'],
  ['efbbbf636166c3a9', 'shift_jis/html'],
  ['fffe630000d8', 'utf-8'],
  // UTF-32LE's mark begins with UTF-16LE's, and is read first; a unit beyond U+10FFFF is no character.
  ['fffe00003c000000e9000000', '-/html'],
  ['fffe0000630000006100000066000000e9000000', 'iso-8859-1'],
  ['0000feff000000630000006100000066000000e9', 'utf-8'],
  ['fffe00006300000000001100', 'windows-1252/html'],
  // GB18030 under each of its names, as browsers read GBK: the euro at A2 E3 and at 0x80, codes of four bytes,
  // and ordinary GBK; a code of four bytes beyond U+10FFFF is no character.
  ...['gb18030', 'gbk', 'gb2312', 'cp936'].flatMap((name) => [
    ['41a2e342', name, 'A€B'],
    ['418042', name, 'A€B'],
    ['418130813090308130e3329a35', name, 'A\u0080\u{10000}\u{10ffff}'],
    ['a8bffe50d6d0cec4', name, 'ǹ⺁中文'],
    ['41e3329a3642', name, null],
  ]),
  ['a2e3813081309030813041d6d0cec4', 'gb18030'],
  // Only the first mark is one: a U+FEFF after it is text.
  ['efbbbfefbbbf41', 'utf-8'],
  ['efbbbfefbbbf41', 'none'],
  ['fffefffe4100', 'utf-8'],
  ['fefffeff0041', 'iso-8859-1'],
  ['efbbbfefbbbfefbbbf41', 'utf-8'],
  ['efbbbfefbbbfefbbbfefbbbf41', 'none'],
  ['fffefffefffe4100', 'none'],
  ['fefffefffeff0041', 'utf-8'],
];

test('response text reads whole in the charset that the server names, or the call fails naming it', async () => {
  for (const [hex, charset, ours] of rows) {
    const target = `/${hex}/${charset}`;
    const reads = (await fetch(`http://127.0.0.1:${server.port}${target}`)).headers.get('x-python-reads');
    const expected = ours !== undefined ? ours : reads === 'error' ? null : Buffer.from(reads, 'hex').toString();
    for (const [member, read] of Object.entries(readers)) {
      // Under no charset, LastResponseBody and Upload read such a body otherwise, and Rest reads HTML as UTF-8,
      // mark or not.
      const readsUnnamed = /^(Http\.QuickGetStr|HttpResponse\.)/.test(member) || (member.startsWith('Rest.') && charset === '-/xml');
      if (charset.startsWith('-') && !readsUnnamed) continue;
      const row = `${member} ${hex} ${charset}`;
      const [object, text] = read(`http://127.0.0.1:${server.port}${target}`, target);
      assert.equal(text, expected, row);
      if (expected === null && object) {
        assert.equal(object.LastMethodSuccess, false, row);
        const marked = /^(fffe|feff|0000feff|efbbbf)/.test(hex);
        const named = charset.startsWith('-') || marked ? '(unicode|utf-16|utf-32|shift_jis)' : charset.split('/')[0];
        assert.match(object.LastErrorText, new RegExp(`responseCharset: ${named}`, 'i'), `${row}\n${object.LastErrorText}`);
      }
    }
  }
});

// QuickGet keeps the text of its body as QuickGetStr reads it, by the charset that the header, or where it names
// none the page itself, gives, or else the windows-1252 of a text body under no charset.
test('QuickGet keeps the body text that QuickGetStr reads', () => {
  const page = Buffer.from('<html><head><meta charset="iso-8859-1"></head><body>caf\xe9</body></html>', 'latin1');
  for (const [hex, charset] of [['636166e9', 'none'], [page.toString('hex'), 'html'], ['636166c3a9', 'utf-8']]) {
    const url = `http://127.0.0.1:${server.port}/${hex}/${charset}`;
    const text = new quorvan.Http().QuickGetStr(url);
    assert.match(text, /café/, charset);
    const http = new quorvan.Http();
    assert.ok(http.QuickGet(url), http.LastErrorText);
    assert.equal(http.LastResponseBody, text, charset);
  }
});

// DownloadSb and S3_DownloadString take the charset from their caller, and read a body that begins with a
// byte-order mark as the readers above do: in the mark's charset, the first mark dropped and every one after
// it kept. Under a name that says the byte order the body has no mark: it is text from its first byte, as
// Python's codec of that name reads it; under "utf-16" or "utf-32" only that form's mark counts, as there.
test('a body read in the caller\'s charset after its byte-order mark reads as Python reads it', async () => {
  const callers = {
    'Http.DownloadSb': (hex, charset) => {
      const http = new quorvan.Http();
      const sb = builder();
      return [http, http.DownloadSb(`http://127.0.0.1:${server.port}/${hex}/${charset}`, charset, sb) ? sb.GetAsString() : null];
    },
    'Http.S3_DownloadString': (hex, charset) => {
      const http = Object.assign(new quorvan.Http(), {
        ProxyDomain: '127.0.0.1', ProxyPort: server.port, AwsAccessKey: 'key', AwsSecretKey: 'secret', S3Ssl: false,
      });
      return [http, http.S3_DownloadString('bucket', `${hex}/${charset}`, charset)];
    },
  };
  const marked = [
    ['efbbbf41', 'utf-8'],
    ['efbbbfefbbbf41', 'utf-8'],
    ['efbbbfefbbbfefbbbf41', 'utf-8'],
    ['efbbbfefbbbf636166c3a9', 'windows-1252'],
    ['fffe4100', 'utf-16le'],
    ['fffefffe4100', 'utf-16le'],
    ['fffefffefffe4100', 'utf-16'],
    ['fefffeff0041', 'utf-16be'],
    ['fefffefffeff0041', 'utf-8'],
    ['fffe000041000000', 'utf-16le'],
    ['0000feff00000041', 'utf-8'],
    ['feff0078', 'utf-16'],
    ['0000feff7800', 'utf-16'],
    ['0000feff7800', 'unicode'],
    ['efbbbf7800e9', 'utf-16'],
    ['feff000078000000', 'utf-32'],
    ['fffe000078000000', 'utf-32'],
  ];
  const byCodec = /(le|be)$|^utf-(16|32)$|^unicode$/;
  const codec = (charset) => (charset === 'unicode' ? 'utf-16' : charset.replace(/(le|be)$/, '-$1'));
  const ordered = python('print(json.dumps([bytes.fromhex(h).decode(c) for h, c in data]))',
    marked.filter(([, charset]) => byCodec.test(charset)).map(([hex, charset]) => [hex, codec(charset)]));
  const wrong = [];
  for (const [hex, charset] of marked) {
    const reads = (await fetch(`http://127.0.0.1:${server.port}/${hex}/${charset}`)).headers.get('x-python-reads');
    const want = byCodec.test(charset) ? ordered.shift() : Buffer.from(reads, 'hex').toString();
    for (const [member, read] of Object.entries(callers)) {
      const [, text] = read(hex, charset);
      if (text !== want) wrong.push(`${member} ${hex} ${charset}: ${JSON.stringify(text)}, Python ${JSON.stringify(want)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// Received field values are UTF-8 where the decoder reads them so, a pair of encoded surrogates included, and
// otherwise windows-1252, as before.
test('a received header field reads as the converter reads its bytes', () => {
  const rows = [
    ['41eda0bdedb88042', 'A\u{1F600}B'],
    ['41c3a9f09f988042', 'A\u00e9\u{1F600}B'],
    ['41e942', 'A\u00e9B'],
    ['41eda0bf42', 'A\u00ed\u00a0\u00bfB'],
  ];
  for (const [digits, text] of rows) {
    const response = new quorvan.Http().QuickGetObj(`http://127.0.0.1:${server.port}/41/utf-8?field=${digits}`);
    assert.ok(response, digits);
    assert.equal(response.GetHeaderField('X-Field'), text, digits);
  }
});
