'use strict';

// The servers of the HTTP tests.
const { quorvan, startNodePeer, startPeer, tempFolder } = require('../../support');
const { makeSelfSigned } = require('../../support/certificates');

/**
 * Echoes a request as JSON, with the number of requests it has read as `count`. The query can ask for a
 * status, header fields, or a raw answer in its place, and `continue` for the final status that answers
 * "Expect: 100-continue" before the body.
 */
const startEcho = () =>
  startNodePeer(() => {
    let count = 0;
    // A raw answer of a long field is asked for in a long query.
    const server = require('http').createServer({ maxHeaderSize: 1 << 22 }, async (request, response) => {
      count++;
      // A client that stops within its body (a file that changed while it was sent) leaves nothing to answer.
      const chunks = await request.toArray().catch(() => null);
      if (!chunks) return;
      const body = Buffer.concat(chunks);
      const query = new URL(request.url, 'http://host').searchParams;
      if (query.has('raw')) return request.socket.end(Buffer.from(query.get('raw'), 'hex'));

      const { method, url, headers } = request;
      const fields = query.has('fields') ? JSON.parse(Buffer.from(query.get('fields'), 'hex')) : {};
      const isAuthorized = fields['WWW-Authenticate'] && headers.authorization;
      response.writeHead(isAuthorized ? 200 : Number(query.get('status') ?? 200), {
        'Content-Type': 'application/json',
        ...fields,
      });
      response.end(JSON.stringify({ method, url, headers, body: body.toString('latin1'), port: request.socket.remotePort, count }));
    });
    return server.on('checkContinue', (request, response) => {
      const refusal = new URL(request.url, 'http://host').searchParams.get('continue');
      if (!refusal) return response.writeContinue(), server.emit('request', request, response);
      count++;
      response.writeHead(Number(refusal), { Connection: 'close' }).end();
    });
  }).then((peer) => {
    const hex = (text) => Buffer.from(text, 'latin1').toString('hex');
    const url = `http://127.0.0.1:${peer.port}`;
    return Object.assign(peer, {
      url,
      raw: (answer) => `${url}/?raw=${hex(answer)}`,
      reply: (status, fields = {}) => `${url}/?status=${status}&fields=${hex(JSON.stringify(fields))}`,
    });
  });

/**
 * Keeps each connection open and answers every request on it with a Content-Length field for each value that
 * the path names, separated by '|' ("/5|2" for two fields, "/5,%205" for one that lists 5 twice), and a body
 * of 5 bytes; the path "/" gets the number of the connection as its body.
 */
const startLengths = () =>
  startNodePeer(() => {
    let connections = 0;
    return require('net').createServer((socket) => {
      const connection = String(++connections);
      let received = '';
      socket.on('error', () => {}).on('data', (bytes) => {
        received += bytes.toString('latin1');
        for (let end; (end = received.indexOf('\r\n\r\n')) >= 0; received = received.slice(end + 4)) {
          const values = decodeURIComponent(received.split(' ')[1].slice(1));
          const body = values ? 'abcde' : connection;
          const fields = (values ? values.split('|') : [body.length]).map((value) => `Content-Length: ${value}\r\n`);
          socket.write(`HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n${fields.join('')}\r\n${body}`);
        }
      });
    });
  });

/**
 * nginx over a folder, with gzip and WebDAV, and an OAuth 2.0 token endpoint at /token that grants the access
 * token "granted" to anyone. With `clientCa`, it asks for a client certificate of that issuer.
 * Over TLS its `identity` is a self-signed certificate for "localhost" and 127.0.0.1, trusted by nobody.
 * `keepaliveRequests` is the number of requests it answers on one connection (null: nginx's own default), and
 * `lingeringClose` its lingering_close: "always" reads what a client still sends before the close, rather than
 * answering it with a reset. `users` maps names to passwords that /basic/ asks for with Basic authentication.
 */
async function startNginx({ tls = false, clientCa, keepaliveRequests = 1000000, lingeringClose, users = {} } = {}) {
  const folder = tempFolder();
  folder.write('users', Object.entries(users).map(([name, password]) => `${name}:{PLAIN}${password}\n`).join(''));
  folder.write('www/basic/index.txt', 'admitted');
  const identity = tls && makeSelfSigned('/CN=localhost', { san: 'DNS:localhost,IP:127.0.0.1' });
  folder.write('www/index.txt', 'hello');
  const temporary = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'];
  const verify = clientCa ? `ssl_client_certificate ${clientCa.path}; ssl_verify_client on;` : '';
  const keepalive = `${keepaliveRequests === null ? '' : `keepalive_requests ${keepaliveRequests};`} ${lingeringClose ? `lingering_close ${lingeringClose};` : ''}`;
  const config = (port) => `
    daemon off; master_process off; pid ${folder.path('pid')};
    events {}
    http {
      access_log off; default_type text/plain; ${keepalive} client_max_body_size 0;
      ${temporary.map((name) => `${name}_temp_path ${folder.path(name)};`).join(' ')}
      server {
        listen 127.0.0.1:${port} ${tls ? `ssl; ssl_certificate ${identity.path}; ssl_certificate_key ${identity.keyPath}` : ''};
        ${verify}
        root ${folder.path('www')}; dav_methods PUT;
        location /gzip/ { gzip on; gzip_types *; }
        location /stale/ { add_header Expires "Thu, 01 Jan 2015 00:00:00 GMT"; }
        location = /client { return 200 "$ssl_client_s_dn"; }
        location /basic/ { auth_basic "basic"; auth_basic_user_file ${folder.path('users')}; }
        location = /token { default_type application/json; return 200 '{"access_token":"granted"}'; }
      }
    }`;
  const peer = await startPeer('/usr/sbin/nginx', (port) => ['-e', 'stderr', '-c', folder.write('conf', config(port))]);
  return Object.assign(peer, { folder, identity, url: `${tls ? 'https' : 'http'}://127.0.0.1:${peer.port}` });
}

/**
 * Answers framed by transfer codings, each with the body that it must give or null where it must fail, and
 * a text that the failure's log holds. The echo servers send each whole and close.
 */
function codedAnswers() {
  const zlib = require('node:zlib');
  const latin1 = (bytes) => bytes.toString('latin1');
  const gzip = (text) => latin1(zlib.gzipSync(Buffer.from(text, 'latin1')));
  const text = 'coded '.repeat(50);
  const zipped = gzip(text);
  // The last chunk, and the pieces of `bytes` at most `size` long before it.
  const chunks = (bytes, size = bytes.length) => {
    let out = '';
    for (let at = 0; at < bytes.length; at += size) {
      const piece = bytes.slice(at, at + size);
      out += `${piece.length.toString(16)}\r\n${piece}\r\n`;
    }
    return `${out}0\r\n\r\n`;
  };
  const ok = 'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n';
  return [
    [`${ok}Transfer-Encoding: gzip, chunked\r\n\r\n${chunks(zipped, 7)}`, text],
    [`${ok}Transfer-Encoding: GZIP ,Chunked\r\nContent-Length: 3\r\n\r\n${chunks(zipped)}`, text],
    [`${ok}Transfer-Encoding: identity, chunked\r\n\r\n${chunks('abc')}`, 'abc'],
    [`${ok}Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n${chunks(zipped, 100)}`, text],
    [`${ok}Transfer-Encoding: x-gzip\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n${chunks(zipped)}`, text],
    [`${ok}Transfer-Encoding: deflate, chunked\r\n\r\n${chunks(latin1(zlib.deflateSync(text)), 5)}`, text],
    [`${ok}Transfer-Encoding: chunked\r\nContent-Length: 0x5\r\n\r\n${chunks('abc')}`, 'abc'],
    // Without chunked last, the body ends with the connection.
    [`${ok}Transfer-Encoding: chunked, gzip\r\n\r\n${gzip(chunks('abc'))}`, 'abc'],
    [`${ok}Transfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n${zipped}`, text],
    [`${ok}Transfer-Encoding: gzip, identity\r\n\r\n${zipped}`, text],
    [`${ok}Transfer-Encoding: br, chunked\r\n\r\n${chunks('abc')}`, null, 'transfer coding that this client cannot decode'],
    [`${ok}Transfer-Encoding: gzip, chunked\r\n\r\n${chunks('not gzip at all')}`, null],
    [`${ok}Transfer-Encoding: gzip, chunked\r\n\r\n${chunks(zipped.slice(0, -4))}`, null],
    [`${ok}Transfer-Encoding: chunked, gzip\r\n\r\n${gzip('no chunks\r\n')}`, null, 'chunk-size line'],
    [`${ok}Transfer-Encoding: chunked, gzip\r\n\r\n${gzip('3\r\nabc\r\n')}`, null, 'ends before its last chunk'],
  ];
}

// The servers' certificates are of no trusted authority: a test of verification asks for it.
const newHttp = (properties) => Object.assign(new quorvan.Http(), { RequireSslCertVerify: false }, properties);

/**
 * Answers each request, in order on its connection, with the connection's number and the request's target.
 * A target under /late/N/ is held, and those behind it on its connection, until N more requests have come in
 * on any connection. After a target that holds "/last" the server ends its connection and answers nothing more
 * on it; after one that holds "/gone" it closes the connection whole, so that what the client sends later is
 * refused. Request bodies are framed by Content-Length, and passed over.
 */
const startAnswerer = () =>
  startNodePeer(() => {
    let connections = 0;
    let received = 0;
    const open = new Set();
    const flush = (state) => {
      while (state.queue.length) {
        const { target, seq } = state.queue[0];
        const late = /\/late\/(\d+)\//.exec(target);
        if (late && received < seq + Number(late[1])) return;
        state.queue.shift();
        const body = `${state.connection} ${target}`;
        state.socket.write(`HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: ${body.length}\r\n\r\n${body}`);
        if (target.includes('/last') || target.includes('/gone')) {
          if (target.includes('/gone')) state.socket.destroy();
          else state.socket.end();
          open.delete(state);
          return;
        }
      }
    };
    return require('net').createServer((socket) => {
      const state = { connection: ++connections, socket, queue: [] };
      open.add(state);
      let text = '';
      let skipped = 0; // of the body still to come
      socket.on('error', () => {}).on('close', () => open.delete(state)).on('data', (bytes) => {
        if (!open.has(state)) return;
        const passed = Math.min(skipped, bytes.length);
        skipped -= passed;
        text += bytes.subarray(passed).toString('latin1');
        for (let end; !skipped && (end = text.indexOf('\r\n\r\n')) >= 0; ) {
          const head = text.slice(0, end);
          state.queue.push({ target: head.split(' ')[1], seq: ++received });
          skipped = Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1] ?? 0);
          text = text.slice(end + 4);
          const taken = Math.min(skipped, text.length);
          skipped -= taken;
          text = text.slice(taken);
        }
        for (const each of open) flush(each);
      });
    });
  });

module.exports = { codedAnswers, newHttp, startAnswerer, startEcho, startLengths, startNginx };
