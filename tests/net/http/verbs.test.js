'use strict';

// Every member that takes an HTTP verb reads it one way: the blanks around it go, and the verb goes out as
// the request line's first word, at a server on loopback that records each request line; CR, LF or NUL in
// it fails the call before anything is sent.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { before, test } = require('node:test');
const { quorvan, startNodePeer, tempFolder } = require('../../support');

// Writes the first line of every request it reads, with its body, then answers it.
const recordingServer = (file) =>
  require('net').createServer((socket) => {
    let text = '';
    socket.on('error', () => {}).on('data', (bytes) => {
      text += bytes.toString('latin1');
      for (let end; (end = text.indexOf('\r\n\r\n')) >= 0;) {
        const head = text.slice(0, end);
        const chunked = /\r\ntransfer-encoding: *chunked/i.test(head);
        const last = chunked ? text.indexOf('\r\n0\r\n\r\n', end + 2) : -1;
        const length = chunked ? last + 7 - (end + 4) : Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1] ?? 0);
        if ((chunked && last < 0) || text.length < end + 4 + length) break;
        require('fs').appendFileSync(file, `${head.slice(0, `${head}\r\n`.indexOf('\r\n'))}\n`);
        text = text.slice(end + 4 + length);
        socket.write('HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok');
      }
    });
  });

let server;
let file;
before(async () => {
  file = tempFolder().path('requests');
  fs.writeFileSync(file, '');
  server = await startNodePeer(recordingServer, file);
});
const recorded = () => fs.readFileSync(file, 'latin1').split('\n').filter(Boolean);

const rest = () => {
  const client = new quorvan.Rest();
  assert.ok(client.Connect('127.0.0.1', server.port, false, false), client.LastErrorText);
  return client;
};
const bytes = () => {
  const data = new quorvan.BinData();
  data.AppendString('body', 'utf-8');
  return data;
};
const sb = (text = 'body') => {
  const builder = new quorvan.StringBuilder();
  builder.Append(text);
  return builder;
};
const stream = () => {
  const source = new quorvan.Stream();
  source.SetSourceBytes(Buffer.from('body'));
  return source;
};
const withPart = () => {
  const client = rest();
  client.PartSelector = '1';
  assert.ok(client.SetMultipartBodyString('body'), client.LastErrorText);
  return client;
};
// A member sent with only the request and its header read afterwards, so that the server has it.
const sent = (client, ok) => ok && client.ReadResponseHeader() === 200;
const url = () => `http://127.0.0.1:${server.port}/x`;

// Each member, as a call of `verb` to the path /x; true or a value when it succeeded.
const members = {
  'Rest.FullRequestNoBody': (verb) => rest().FullRequestNoBody(verb, '/x'),
  'Rest.FullRequestNoBodySb': (verb) => rest().FullRequestNoBodySb(verb, '/x', sb()),
  'Rest.FullRequestNoBodyBd': (verb) => rest().FullRequestNoBodyBd(verb, '/x', new quorvan.BinData()),
  'Rest.FullRequestString': (verb) => rest().FullRequestString(verb, '/x', 'body'),
  'Rest.FullRequestSb': (verb) => rest().FullRequestSb(verb, '/x', sb(), sb()),
  'Rest.FullRequestBinary': (verb) => rest().FullRequestBinary(verb, '/x', Buffer.from('body')),
  'Rest.FullRequestBd': (verb) => rest().FullRequestBd(verb, '/x', bytes(), sb()),
  'Rest.FullRequestFormUrlEncoded': (verb) => rest().FullRequestFormUrlEncoded(verb, '/x'),
  'Rest.FullRequestMultipart': (verb) => withPart().FullRequestMultipart(verb, '/x'),
  'Rest.FullRequestStream': (verb) => rest().FullRequestStream(verb, '/x', stream()),
  'Rest.SendReqNoBody': (verb, c = rest()) => sent(c, c.SendReqNoBody(verb, '/x')),
  'Rest.SendReqStringBody': (verb, c = rest()) => sent(c, c.SendReqStringBody(verb, '/x', 'body')),
  'Rest.SendReqSb': (verb, c = rest()) => sent(c, c.SendReqSb(verb, '/x', sb())),
  'Rest.SendReqBinaryBody': (verb, c = rest()) => sent(c, c.SendReqBinaryBody(verb, '/x', Buffer.from('body'))),
  'Rest.SendReqBd': (verb, c = rest()) => sent(c, c.SendReqBd(verb, '/x', bytes())),
  'Rest.SendReqFormUrlEncoded': (verb, c = rest()) => sent(c, c.SendReqFormUrlEncoded(verb, '/x')),
  'Rest.SendReqMultipart': (verb, c = withPart()) => sent(c, c.SendReqMultipart(verb, '/x')),
  'Rest.SendReqStreamBody': (verb, c = rest()) => sent(c, c.SendReqStreamBody(verb, '/x', stream())),
  'Http.QuickRequest': (verb) => new quorvan.Http().QuickRequest(verb, url()),
  'Http.PText': (verb) => new quorvan.Http().PText(verb, url(), 'body', 'utf-8', 'text/plain', false, false),
  'Http.PTextSb': (verb) => new quorvan.Http().PTextSb(verb, url(), sb(), 'utf-8', 'text/plain', false, false),
  'Http.PBinary': (verb) => new quorvan.Http().PBinary(verb, url(), Buffer.from('body'), 'text/plain', false, false),
  'Http.PBinaryBd': (verb) => new quorvan.Http().PBinaryBd(verb, url(), bytes(), 'text/plain', false, false),
  'Http.PFile': (verb) => {
    const folder = tempFolder();
    folder.write('body.txt', 'body');
    return new quorvan.Http().PFile(verb, url(), folder.path('body.txt'), 'text/plain', false, false);
  },
  'HttpRequest.HttpVerb': (verb) => {
    const request = Object.assign(new quorvan.HttpRequest(), { Path: '/x' });
    request.HttpVerb = verb;
    return new quorvan.Http().SynchronousRequest('127.0.0.1', server.port, false, request);
  },
};

// [verb as given, verb sent]
const verbs = [
  ['GET', 'GET'],
  ['GET ', 'GET'],
  [' PUT', 'PUT'],
  ['\tPOST \t', 'POST'],
  ['PATCH', 'PATCH'],
];

test('a verb is sent without the blanks around it by every member that takes one', () => {
  for (const [member, call] of Object.entries(members)) {
    for (const [given, verb] of verbs) {
      const row = `${member} ${JSON.stringify(given)}`;
      const start = recorded().length;
      const result = call(given);
      assert.ok(result !== null && result !== false, row);
      assert.deepEqual(recorded().slice(start), [`${verb} /x HTTP/1.1`], row);
    }
  }
});

// An empty or blank verb is GET to HttpVerb, as it documents.
const notTokens = ['', ' ', 'PO ST', 'GET /other', 'P/T', 'GET,', '"GET"', 'G\u00c9T', 'G\x7fT'];
const blankIsGet = (member, given) => member === 'HttpRequest.HttpVerb' && given.trim() === '';

test('HttpVerb set empty or blank sends GET', () => {
  for (const given of ['', ' ', '\t']) {
    const start = recorded().length;
    assert.ok(members['HttpRequest.HttpVerb'](given), JSON.stringify(given));
    assert.deepEqual(recorded().slice(start), ['GET /x HTTP/1.1'], JSON.stringify(given));
  }
});

test('a verb holding CR, LF or NUL, or that is not a token, fails the call of every member that takes one, and nothing is sent', () => {
  for (const [member, call] of Object.entries(members)) {
    const lineBreaks = ['GET\r\n', 'GET\n', 'GET\r', 'G\0ET', 'GET /y HTTP/1.1\r\nX-Evil: 1\r\n\r\nGET'];
    for (const given of [...lineBreaks, ...notTokens.filter((verb) => !blankIsGet(member, verb))]) {
      const row = `${member} ${JSON.stringify(given)}`;
      const start = recorded().length;
      let result;
      try {
        result = call(given);
      } catch (e) {
        assert.ok(e instanceof TypeError, `${row}: ${e}`);
      }
      assert.ok(result === undefined || result === null || result === false, row);
      // The next request is the first one the server sees after these.
      assert.ok(members['Rest.FullRequestNoBody']('GET'), row);
      assert.deepEqual(recorded().slice(start), ['GET /x HTTP/1.1'], row);
    }
  }
});

// A 302 to a POST of each member that follows redirects, with RedirectVerb set: the request after it is
// the verb read as every verb is, the POST kept for an empty or blank one, and none at all for one that is
// not a token; a setting holding CR or LF is refused before the first request.
test('RedirectVerb is read as every verb is', async () => {
  const folder = tempFolder();
  const log = folder.path('redirected');
  fs.writeFileSync(log, '');
  const redirecting = (file) =>
    require('net').createServer((socket) => {
      let text = '';
      socket.on('error', () => {}).on('data', (bytes) => {
        text += bytes.toString('latin1');
        for (let end; (end = text.indexOf('\r\n\r\n')) >= 0;) {
          const head = text.slice(0, end);
          const length = Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1] ?? 0);
          if (text.length < end + 4 + length) break;
          const line = head.slice(0, `${head}\r\n`.indexOf('\r\n'));
          require('fs').appendFileSync(file, `${line}\n`);
          text = text.slice(end + 4 + length);
          socket.write(line.includes(' /first ')
            ? 'HTTP/1.1 302 Found\r\nLocation: /second\r\nContent-Length: 0\r\n\r\n'
            : 'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok');
        }
      });
    });
  const peer = await startNodePeer(redirecting, log);
  const lines = () => fs.readFileSync(log, 'latin1').split('\n').filter(Boolean);
  const first = `http://127.0.0.1:${peer.port}/first`;
  const redirected = [
    ['PUT', 'PUT'], [' PUT\t', 'PUT'], ['', 'POST'], [' ', 'POST'],
    ['P T', null], ['GET /other', null], ['P/T', null], ['GET\r\n', 'refused'],
  ];
  const callers = {
    'Http.PText': (http) => http.PText('POST', first, 'body', 'utf-8', 'text/plain', false, false),
    'Http.PBinary': (http) => http.PBinary('POST', first, Buffer.from('body'), 'text/plain', false, false),
  };
  for (const [name, call] of Object.entries(callers)) {
    for (const [given, sentVerb] of redirected) {
      const row = `${name}, RedirectVerb ${JSON.stringify(given)}`;
      const http = Object.assign(new quorvan.Http(), { FollowRedirects: true, RedirectVerb: given });
      const start = lines().length;
      const result = call(http);
      if (sentVerb === 'refused') {
        assert.equal(result, null, row);
        assert.match(http.LastErrorText, /RedirectVerb holds CR, LF or NUL/, row);
        assert.deepEqual(lines().slice(start), [], row);
      } else if (sentVerb) {
        assert.ok(result, `${row}: ${http.LastErrorText}`);
        assert.deepEqual(lines().slice(start), ['POST /first HTTP/1.1', `${sentVerb} /second HTTP/1.1`], row);
      } else {
        assert.equal(result, null, row);
        assert.match(http.LastErrorText, /HTTP verb/, row);
        assert.deepEqual(lines().slice(start), ['POST /first HTTP/1.1'], row);
      }
    }
  }
});
