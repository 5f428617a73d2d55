'use strict';

// Requests sent one after another on a kept connection before any answer is read: the answers come back in
// order, whether the server writes them one by one or all at once, and only bytes past the last of them close
// the connection.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, startNodePeer, succeeds, tempFolder } = require('../../support');
const { startNginx } = require('../http/peers');

const pastEnd = 'The server sent bytes past the end of its response';
const count = 8;
const page = (n) => `page ${n} `.repeat(40 * n + 1);

/** Reads the answers to `paths`, in order, as [status, body] rows; a HEAD's body is empty. */
function readAnswers(rest, paths) {
  return paths.map(() => {
    const status = rest.ReadResponseHeader();
    assert.ok(status > 0, rest.LastErrorText);
    return [status, succeeds(rest, rest.ReadRespBodyString())];
  });
}

test('eight requests sent before their answers are read get each its own answer from nginx', async (t) => {
  const nginx = await startNginx();
  t.after(() => nginx.stop());
  const paths = Array.from({ length: count }, (_, n) => `/p${n}.txt`);
  paths.forEach((path, n) => nginx.folder.write(`www${path}`, page(n)));

  for (const autoReconnect of [true, false]) {
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect('127.0.0.1', nginx.port, false, autoReconnect));
    for (const path of paths) succeeds(rest, rest.SendReqNoBody('GET', path));
    assert.deepEqual(readAnswers(rest, paths), paths.map((_, n) => [200, page(n)]));
    // The connection stays for the next request.
    assert.equal(succeeds(rest, rest.FullRequestNoBody('GET', '/index.txt')), 'hello');
    assert.doesNotMatch(rest.LastErrorText, new RegExp(pastEnd));
  }
});

test('a full request behind unread answers fails before it sends, and the answers stay for their readers', async (t) => {
  const nginx = await startNginx();
  t.after(() => nginx.stop());
  nginx.folder.write('www/first.txt', 'first');
  nginx.folder.write('www/second.txt', 'second');
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', nginx.port, false, true));
  succeeds(rest, rest.SendReqNoBody('GET', '/first.txt'));
  assert.equal(rest.FullRequestNoBody('GET', '/second.txt'), null);
  assert.match(rest.LastErrorText, /still unread/);
  assert.deepEqual(readAnswers(rest, ['/first.txt']), [[200, 'first']]);
  assert.equal(succeeds(rest, rest.FullRequestNoBody('GET', '/second.txt')), 'second');
});

/**
 * Waits for as many requests as the first one's path names ("/8/..."), then answers all of them in one write,
 * each with its connection's number and its own target, a HEAD without a body; with `excess` in the first
 * path an answer that nobody asked for follows the last.
 */
const startBatcher = () =>
  startNodePeer(() => {
    let connections = 0;
    return require('net').createServer((socket) => {
      const connection = ++connections;
      let text = '';
      const heads = [];
      socket.on('error', () => {}).on('data', (bytes) => {
        text += bytes.toString('latin1');
        for (let end; (end = text.indexOf('\r\n\r\n')) >= 0; text = text.slice(end + 4)) heads.push(text.slice(0, end));
        const wanted = Number(heads[0]?.split(' ')[1].split('/')[1]);
        if (heads.length < wanted) return;
        const answers = heads.splice(0).map((head) => {
          const [verb, target] = head.split(' ');
          const body = `${connection} ${target}`;
          return `HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: ${body.length}\r\n\r\n${verb === 'HEAD' ? '' : body}`;
        });
        const excess = /excess/.test(answers[0]) ? 'HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nSMUGGLED' : '';
        socket.write(answers.join('') + excess);
      });
    });
  });

test('answers that arrive in one write are read in order, a HEAD among them, and only an unasked one closes', async (t) => {
  const server = await startBatcher();
  t.after(() => server.stop());
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', server.port, false, true));

  for (const batch of ['plain', 'excess']) {
    const paths = Array.from({ length: count }, (_, n) => `/${count}/${batch}/${n}`);
    const verbs = paths.map((_, n) => (n === 3 ? 'HEAD' : 'GET'));
    paths.forEach((path, n) => succeeds(rest, rest.SendReqNoBody(verbs[n], path)));
    const answers = readAnswers(rest, paths);
    const connection = answers[0][1].split(' ')[0];
    assert.deepEqual(answers, paths.map((path, n) => [200, verbs[n] === 'HEAD' ? '' : `${connection} ${path}`]), batch);

    // The last answer leaves the connection open for more, unless an unasked one followed it.
    const lastLog = rest.LastErrorText;
    const next = succeeds(rest, rest.FullRequestNoBody('GET', '/1/next'));
    const sameConnection = next.split(' ')[0] === connection;
    assert.equal(sameConnection, batch === 'plain', `${batch}: ${next}`);
    assert.equal(new RegExp(pastEnd).test(lastLog), batch === 'excess', lastLog);
  }
});

// The ways in which a body goes out: from memory, from a stream of known length, and from a stream in chunks.
const sendings = ['text', 'stream', 'chunked'];

/** Sends `body` with "Expect: 100-continue" by one of `sendings`. */
function sendExpecting(rest, sending, verb, path, body) {
  rest.AddHeader('Expect', '100-continue');
  rest.StreamNonChunked = sending !== 'chunked';
  if (sending === 'text') {
    succeeds(rest, rest.SendReqStringBody(verb, path, body));
  } else {
    const stream = Object.assign(new quorvan.Stream(), { SourceFile: tempFolder().write('body.txt', body) });
    succeeds(rest, rest.SendReqStreamBody(verb, path, stream));
  }
  rest.RemoveHeader('Expect');
}

test('a body that expects 100 Continue behind an unread answer goes at once, and nginx answers each in order', async (t) => {
  const nginx = await startNginx();
  t.after(() => nginx.stop());
  for (const sending of sendings) {
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect('127.0.0.1', nginx.port, false, true));
    const path = `/${sending}.txt`;
    const body = `stored ${sending} `.repeat(500);
    succeeds(rest, rest.SendReqNoBody('GET', '/index.txt'));
    sendExpecting(rest, sending, 'PUT', path, body);
    succeeds(rest, rest.SendReqNoBody('GET', path));
    assert.deepEqual(readAnswers(rest, ['/index.txt', path, path]), [[200, 'hello'], [201, ''], [200, body]], sending);
    assert.equal(succeeds(rest, rest.FullRequestNoBody('GET', '/index.txt')), 'hello');
  }
});

/**
 * Answers each request only once the next one's header has arrived, but one whose path ends in "/last" at once;
 * a request that expects it gets "100 Continue" right after the answer before it. Each answer tells the
 * request's verb, target and body, a chunked body decoded.
 */
const startLagger = () =>
  startNodePeer(() =>
    require('net').createServer((socket) => {
      let text = '';
      let current = null;
      let held = null;
      const answer = () => {
        const said = `${held.verb} ${held.target} ${held.body}`;
        socket.write(`HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: ${said.length}\r\n\r\n${said}`);
        held = null;
      };
      // The body of the current request when all of it has arrived, which is then taken off `text`.
      const takeBody = () => {
        if (!current.chunked) {
          if (text.length < current.length) return null;
          const body = text.slice(0, current.length);
          text = text.slice(current.length);
          return body;
        }
        let body = '';
        for (let at = 0; ; ) {
          const line = text.indexOf('\r\n', at);
          if (line < 0) return null;
          const size = parseInt(text.slice(at, line), 16);
          if (text.length < line + size + 4) return null;
          body += text.slice(line + 2, line + 2 + size);
          at = line + size + 4;
          if (size === 0) {
            text = text.slice(at);
            return body;
          }
        }
      };
      socket.on('error', () => {}).on('data', (bytes) => {
        text += bytes.toString('latin1');
        for (;;) {
          if (!current) {
            const end = text.indexOf('\r\n\r\n');
            if (end < 0) return;
            const head = text.slice(0, end);
            text = text.slice(end + 4);
            const field = (name) => new RegExp(`^${name}: *(.*)$`, 'im').exec(head)?.[1].trim() ?? '';
            const [verb, target] = head.split(' ');
            current = { verb, target, chunked: /chunked/i.test(field('Transfer-Encoding')), length: Number(field('Content-Length') || 0) };
            if (held) answer();
            if (/100-continue/i.test(field('Expect'))) socket.write('HTTP/1.1 100 Continue\r\n\r\n');
          }
          const body = takeBody();
          if (body === null) return;
          held = { ...current, body };
          current = null;
          if (held.target.endsWith('/last')) answer();
        }
      });
    }),
  );

test('the answer to an earlier request is not taken for the 100 Continue of a later one', async (t) => {
  const server = await startLagger();
  t.after(() => server.stop());
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', server.port, false, true));
  for (const sending of sendings) {
    const body = `sent ${sending} `.repeat(300);
    succeeds(rest, rest.SendReqNoBody('GET', `/${sending}/first`));
    sendExpecting(rest, sending, 'POST', `/${sending}/expecting`, body);
    succeeds(rest, rest.SendReqNoBody('GET', `/${sending}/last`));
    const answers = readAnswers(rest, ['first', 'expecting', 'last']);
    assert.deepEqual(answers, [[200, `GET /${sending}/first `], [200, `POST /${sending}/expecting ${body}`], [200, `GET /${sending}/last `]]);
  }
  // Alone on the connection, it waits for 100 Continue and is answered as before.
  sendExpecting(rest, 'text', 'PUT', '/alone/last', 'alone');
  assert.deepEqual(readAnswers(rest, ['alone']), [[200, 'PUT /alone/last alone']]);
});
