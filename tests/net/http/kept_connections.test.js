'use strict';

// Bytes past the end of an answer on a kept connection are no answer: every class that keeps a connection for
// HTTP closes it, says so, and sends its next request on a new one.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { quorvan, startNodePeer, succeeds, tempFolder } = require('../../support');

const pastEnd = 'The server sent bytes past the end of its response';

/**
 * Keeps every connection open. A request whose query holds `excess=204`, `excess=length` or `excess=chunked`
 * is answered by a 204, four bytes by length, or four bytes in chunks, each followed at once by a second,
 * unasked answer ("SMUGGLED"); a WebSocket upgrade is accepted; anything else is answered with a page, an RSS
 * feed (.rss) or an Atom feed (.atom) titled "fresh". Each request goes to `record` as its connection's
 * number and its target.
 */
const startKeeper = (record) =>
  startNodePeer((record) => {
    let connections = 0;
    const fresh = (target) => {
      const path = target.split('?')[0];
      if (path === '/robots.txt') return 'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n';
      const [type, body] = path.endsWith('.rss')
        ? ['text/xml', '<rss version="2.0"><channel><title>fresh</title></channel></rss>']
        : path.endsWith('.atom')
          ? ['text/xml', '<feed xmlns="http://www.w3.org/2005/Atom"><title>fresh</title></feed>']
          : ['text/html', '<html><head><title>fresh</title></head><body>fresh</body></html>'];
      return `HTTP/1.1 200 OK\r\nContent-Type: ${type}\r\nContent-Length: ${body.length}\r\n\r\n${body}`;
    };
    const answers = {
      204: 'HTTP/1.1 204 No Content\r\n\r\n',
      length: 'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4\r\n\r\nfirs',
      chunked: 'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nfirs\r\n0\r\n\r\n',
    };
    const smuggled = 'HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nSMUGGLED';
    return require('net').createServer((socket) => {
      const connection = ++connections;
      let text = '';
      socket.on('error', () => {}).on('data', (bytes) => {
        text += bytes.toString('latin1');
        for (let end; (end = text.indexOf('\r\n\r\n')) >= 0; ) {
          const head = text.slice(0, end);
          text = text.slice(end + 4);
          const target = head.split(' ')[1];
          require('fs').appendFileSync(record, `${connection} ${target}\n`);
          const excess = /[?&]excess=(\w+)/.exec(target)?.[1];
          const key = /\r\nsec-websocket-key: *(\S+)/i.exec(head)?.[1];
          if (excess) {
            socket.write(answers[excess] + smuggled);
          } else if (key) {
            const accept = require('crypto').createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
            socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
          } else {
            socket.write(fresh(target));
          }
        }
      });
    });
  }, record);

const record = tempFolder().path('requests.txt');
let keeper;
let url;
before(async () => {
  keeper = await startKeeper(record);
  url = `http://127.0.0.1:${keeper.port}`;
});
after(() => keeper.stop());

const newRest = () => {
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', keeper.port, false, true));
  return rest;
};

const request = (path) => {
  const request = new quorvan.HttpRequest();
  request.HttpVerb = 'GET';
  request.Path = path;
  return request;
};

// Each class makes two calls: the first is answered with more than its answer, the second must be answered on
// a new connection. `second` returns what the class made of that answer, which holds "fresh" when it is right.
const classes = {
  Http: {
    make: () => new quorvan.Http(),
    first: (http, path) => http.QuickGetStr(url + path),
    second: (http) => http.QuickGetStr(`${url}/page`),
  },
  HttpRequest: {
    make: () => new quorvan.Http(),
    first: (http, path) => http.SynchronousRequest('127.0.0.1', keeper.port, false, request(path)),
    second: (http) => http.SynchronousRequest('127.0.0.1', keeper.port, false, request('/page'))?.BodyStr,
  },
  Rest: {
    make: newRest,
    first: (rest, path) => rest.FullRequestNoBody('GET', path),
    second: (rest) => rest.FullRequestNoBody('GET', '/page'),
  },
  WebSocket: {
    make: () => {
      const rest = newRest();
      const ws = new quorvan.WebSocket();
      succeeds(ws, ws.UseConnection(rest));
      return Object.assign(rest, { ws });
    },
    first: (rest, path) => rest.FullRequestNoBody('GET', path),
    second: (rest) => {
      succeeds(rest.ws, rest.ws.AddClientHeaders());
      rest.FullRequestNoBody('GET', '/chat');
      return rest.ws.ValidateServerHandshake() ? 'fresh' : `${rest.ResponseStatusCode} ${rest.ws.LastErrorText}`;
    },
  },
  Rss: {
    make: () => new quorvan.Rss(),
    first: (rss, path) => rss.DownloadRss(url + path),
    second: (rss) => (rss.DownloadRss(`${url}/feed.rss`) ? rss.GetChannel(0).GetString('title') : rss.LastErrorText),
  },
  Atom: {
    make: () => new quorvan.Atom(),
    first: (atom, path) => atom.DownloadAtom(url + path),
    second: (atom) => (atom.DownloadAtom(`${url}/feed.atom`) ? atom.GetElement('title', 0) : atom.LastErrorText),
  },
  Spider: {
    make: () => new quorvan.Spider(),
    first: (spider, path) => {
      spider.Initialize(url + path);
      spider.AddUnspidered(`${url}/next.html`);
      return spider.CrawlNext();
    },
    second: (spider) => (spider.CrawlNext() ? spider.LastHtmlTitle : spider.LastErrorText),
  },
  Mht: {
    make: () => new quorvan.Mht(),
    first: (mht, path) => mht.GetMHT(url + path),
    second: (mht) => (/<title>fresh<\/title>/.test(mht.GetMHT(`${url}/page.html`) ?? '') ? 'fresh' : mht.LastErrorText),
  },
};

test('an answer followed by bytes that answer nothing closes its connection, in every class that keeps one', () => {
  for (const excess of ['204', 'length', 'chunked']) {
    for (const [name, { make, first, second }] of Object.entries(classes)) {
      const target = `/${name}-${excess}.html?excess=${excess}`;
      const object = make();
      first(object, target);
      const firstLog = object.LastErrorText;
      const answer = second(object);
      const row = `${name}, ${excess}`;
      assert.match(String(answer), /fresh/, `${row}: ${object.LastErrorText}`);
      assert.match(firstLog + object.LastErrorText, new RegExp(pastEnd), row);

      // Nothing more went on the connection that carried the excess.
      const seen = fs.readFileSync(record, 'utf8').trim().split('\n').map((line) => line.split(' '));
      const carrier = seen.find(([, seenTarget]) => seenTarget.includes(target))?.[0];
      const later = seen.slice(seen.findIndex(([, seenTarget]) => seenTarget.includes(target)) + 1);
      assert.ok(carrier && later.length > 0, row);
      assert.ok(later.every(([connection]) => connection !== carrier), `${row}: ${JSON.stringify(later)}`);
      fs.rmSync(record);
    }
  }
});
