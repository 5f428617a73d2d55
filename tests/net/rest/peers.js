'use strict';

// The servers of the REST tests.
const { startNodePeer, startPeer } = require('../../support');

/**
 * Echoes each request as JSON: its method, target, fields and body (as latin1). The path chooses another
 * answer: /raw/HEX sends those bytes and closes, /events/N sends N events and closes, /close answers with
 * "Connection: close", /status/N answers with that status, /form-data answers with the fields that
 * `Response.formData()` reads from the body, /bytes/N answers with N bytes and /size with the body's size.
 */
const startRestEcho = (options) =>
  startNodePeer(() =>
    require('http').createServer(async (request, response) => {
      // A request cut short is the client's test, not the server's end.
      const body = await request.toArray().then(Buffer.concat, () => null);
      if (!body) return;
      const { method, url, headers } = request;
      const [, kind, argument] = url.split('?')[0].split('/');
      if (kind === 'raw') return request.socket.end(Buffer.from(argument, 'hex'));
      if (kind === 'bytes') {
        response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': argument });
        return response.end(Buffer.alloc(Number(argument), 'ab'));
      }
      if (kind === 'size') {
        const answer = JSON.stringify({ size: body.length });
        response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': answer.length });
        return response.end(answer);
      }
      if (kind === 'events') {
        response.writeHead(200, { 'Content-Type': 'text/event-stream' });
        for (let i = 0; i < Number(argument); i++) response.write(`id: ${i}\ndata: event ${i}\n\n`);
        return response.end();
      }
      if (kind === 'form-data') {
        const type = headers['content-type'];
        const form = await new Response(body, { headers: { 'content-type': type } }).formData().catch((e) => e);
        const entries = form instanceof Error ? { error: form.message } : {};
        if (!(form instanceof Error)) {
          for (const [name, value] of form) entries[name] = typeof value === 'string' ? value : { file: value.name, type: value.type, text: Buffer.from(await value.arrayBuffer()).toString('latin1') };
        }
        response.writeHead(200, { 'Content-Type': 'application/json' });
        return response.end(JSON.stringify({ entries, headers, body: body.toString('latin1') }));
      }
      const fields = { 'Content-Type': 'application/json' };
      if (kind === 'close') fields.Connection = 'close';
      response.writeHead(kind === 'status' ? Number(argument) : 200, fields);
      response.end(JSON.stringify({ method, url, headers, body: body.toString('latin1') }));
    }),
    null,
    options,
  );



/** An echo server of python3-websockets. "close-me" makes it close with 4000, "ping-me" makes it ping first. */
const startWsEcho = () =>
  startPeer('/usr/bin/python3', (port) => [
    '-c',
    `
import asyncio, sys, websockets
async def echo(ws):
    async for message in ws:
        if message == 'close-me':
            await ws.close(4000, 'asked to')
        elif message == 'ping-me':
            await ws.ping(b'are you there')
            await ws.send('pinged')
        else:
            await ws.send(message)
async def main():
    async with websockets.serve(echo, '127.0.0.1', int(sys.argv[1]), max_size=None, compression=None):
        await asyncio.Future()
asyncio.run(main())`,
    String(port),
  ]);

/**
 * Answers the WebSocket handshake, then writes the hex bytes that the path names, and, after each message
 * that the client sends, the hex bytes of the next path segment; after the client's Close it closes. A first
 * segment "protocol=NAME" adds that Sec-WebSocket-Protocol to the answer; a first segment "deaf" makes it read
 * nothing more after the handshake, so that the client's frames, its Close among them, go unanswered. When the
 * client's connection ends, a line of JSON goes to the file `record`: the path, and the opcode and unmasked
 * payload (hex) of each frame that the client sent. With `identity` (a certificate with its key) it speaks TLS,
 * with the `tls.createServer` options `tlsOptions`.
 */
const startRawWs = (record, identity, tlsOptions = {}) =>
  startNodePeer(({ record, tls }) => {
    const fs = require('fs');
    const serve = (socket) => {
      let head = '';
      let sent = Buffer.alloc(0);
      const onData = (bytes) => {
        head += bytes.toString('latin1');
        if (!head.includes('\r\n\r\n')) return;
        socket.off('data', onData);
        const key = /sec-websocket-key: *(\S+)/i.exec(head)[1];
        const accept = require('crypto').createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
        const path = head.split(' ')[1];
        const segments = path.slice(1).split('/');
        const protocol = segments[0].startsWith('protocol=') ? `Sec-WebSocket-Protocol: ${segments.shift().slice(9)}\r\n` : '';
        const deaf = segments[0] === 'deaf' && segments.shift();
        const [first, ...later] = segments;
        socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n${protocol}Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
        socket.write(Buffer.from(first ?? '', 'hex'));
        if (deaf) return socket.pause();
        sent = Buffer.from(head.slice(head.indexOf('\r\n\r\n') + 4), 'latin1');
        socket.on('data', (bytes) => {
          sent = Buffer.concat([sent, bytes]);
          if (later.length) socket.write(Buffer.from(later.shift(), 'hex'));
          // After the client's Close the server closes, as RFC 6455 section 7.1.1 has it.
          if (framesOf(sent).some(({ opcode }) => opcode === 8)) socket.end();
        });
        socket.on('close', () => record && fs.appendFileSync(record, `${JSON.stringify({ path, frames: framesOf(sent) })}\n`));
      };
      // Client frames: short lengths only, as the tests send.
      const framesOf = (bytes) => {
        const frames = [];
        for (let at = 0; at + 6 <= bytes.length; ) {
          const size = bytes[at + 1] & 0x7f;
          const mask = bytes.subarray(at + 2, at + 6);
          const payload = Buffer.from(bytes.subarray(at + 6, at + 6 + size)).map((b, i) => b ^ mask[i % 4]);
          frames.push({ opcode: bytes[at] & 0x0f, payload: payload.toString('hex') });
          at += 6 + size;
        }
        return frames;
      };
      socket.on('data', onData).on('error', () => {});
    };
    if (!tls) return require('net').createServer(serve);
    return require('tls').createServer({ ...tls.options, cert: fs.readFileSync(tls.cert), key: fs.readFileSync(tls.key) }, serve);
  }, { record, tls: identity && { cert: identity.path, key: identity.keyPath, options: tlsOptions } });

/**
 * Passes a TLS connection through to the server at `port`, but holds back the last five bytes of the server's
 * second application-data record until the server sends more: before TLS 1.3, the first such record is the
 * answer to the WebSocket handshake, and the second the first frame.
 */
const startRecordSplitter = (port) =>
  startNodePeer((port) =>
    require('net').createServer((client) => {
      const server = require('net').connect(port, '127.0.0.1');
      client.pipe(server);
      for (const end of [client, server]) end.on('error', () => {});
      server.on('end', () => client.end());
      let buffer = Buffer.alloc(0);
      let dataRecords = 0;
      let held = null;
      server.on('data', (bytes) => {
        if (held) client.write(held);
        held = null;
        for (buffer = Buffer.concat([buffer, bytes]); buffer.length >= 5 && buffer.length >= 5 + buffer.readUInt16BE(3); ) {
          const record = buffer.subarray(0, 5 + buffer.readUInt16BE(3));
          buffer = buffer.subarray(record.length);
          if (record[0] === 23 && ++dataRecords === 2) {
            client.write(record.subarray(0, -5));
            held = record.subarray(-5);
          } else {
            client.write(record);
          }
        }
      });
    }),
  port);

/** An echo server of the `ws` package; it chooses the subprotocol that the path names, offered or not. */
const startNodeWsEcho = () =>
  startNodePeer(() => {
    const { WebSocketServer } = require('/usr/share/nodejs/ws');
    const server = require('http').createServer();
    const sockets = new WebSocketServer({ server, perMessageDeflate: false, maxPayload: 0, handleProtocols: (offered, request) => request.url.slice(1) || false });
    sockets.on('connection', (ws) => ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary })));
    return server;
  });

/**
 * A token endpoint. A code is good when the verifier's S256 challenge equals it, or, without a verifier,
 * when it is "plain-code"; the answer's form follows the path: /json, /data (tokens under "data"), /form.
 * "refresh_token=r2" refreshes without a new refresh token, "refresh_token=bad" is refused.
 */
const startTokenEndpoint = () =>
  startNodePeer(() =>
    require('http').createServer(async (request, response) => {
      const body = Buffer.concat(await request.toArray()).toString();
      const form = new URLSearchParams(body);
      const kind = request.url.split('?')[0];
      const send = (status, type, text) => response.writeHead(status, { 'Content-Type': type }).end(text);
      // /raw/TYPE/HEX answers any grant with those bytes, such as ones that are not UTF-8.
      const raw = /^\/raw\/([^/]+)\/([0-9a-f]*)$/.exec(kind);
      if (raw) return send(200, decodeURIComponent(raw[1]), Buffer.from(raw[2], 'hex'));
      if (form.get('grant_type') === 'refresh_token') {
        const token = form.get('refresh_token');
        if (token === 'bad') return send(400, 'application/json', '{"error":"invalid_grant"}');
        return send(200, 'application/json', JSON.stringify({ access_token: `new-for-${token}`, token_type: 'Bearer' }));
      }
      const verifier = form.get('code_verifier');
      const expected = verifier ? require('crypto').createHash('sha256').update(verifier).digest('base64url') : 'plain-code';
      if (form.get('code') !== expected || form.get('grant_type') !== 'authorization_code')
        return send(400, 'application/json', JSON.stringify({ error: 'invalid_grant', seen: body }));
      const tokens = { access_token: 'at-1', refresh_token: 'rt-1', token_type: 'Bearer' };
      if (kind === '/form') return send(200, 'text/plain', new URLSearchParams(tokens).toString());
      if (kind === '/empty') return send(200, 'application/json', '{"token_type":"Bearer"}');
      send(200, 'application/json', JSON.stringify(kind === '/data' ? { data: tokens } : { ...tokens, seen: body }));
    }),
  );


/**
 * Counts the requests for each target, which a GET of /count answers as JSON. /hangup closes the connection
 * without an answer; /cut closes it inside the answer's body; /hangup-later answers the first request of its
 * connection, and closes the connection at any later one without an answer. Other targets get a token. The
query is counted as part of the target.
 */
const startHangUps = () =>
  startNodePeer(() => {
    const counts = {};
    return require('http').createServer(async (request, response) => {
      await request.toArray().catch(() => null);
      const { socket, url } = request;
      if (url === '/count') return response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(counts));
      counts[url] = (counts[url] ?? 0) + 1;
      const target = url.split('?')[0];
      if (target === '/hangup' || (target === '/hangup-later' && socket.answered)) return socket.destroy();
      if (target === '/cut') {
        socket.write('HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"access_token":"cut"');
        return setImmediate(() => socket.destroy());
      }
      socket.answered = true;
      response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ access_token: `at-${counts[url]}` }));
    });
  });

/**
 * The token endpoints of Azure AD and Google: a client-credentials grant, and a JWT-bearer grant whose
 * assertion must verify with the public key `publicKeyPem` and carry the expected audience.
 */
const startServiceTokens = (publicKeyPem) =>
  startNodePeer(
    (publicKeyPem) =>
      require('http').createServer(async (request, response) => {
        const crypto = require('crypto');
        const form = new URLSearchParams(Buffer.concat(await request.toArray()).toString());
        const send = (status, body) => response.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(body));
        // The tenant "latin1" gets an answer that is not UTF-8; a tenant "raw-HEX", a Google subject
        // "raw-HEX" and the path /raw/HEX get those bytes.
        const raw = (hex) => response.writeHead(200, { 'Content-Type': 'application/json' }).end(Buffer.from(hex, 'hex'));
        if (request.url === '/latin1/oauth2/token')
          return response.writeHead(200, { 'Content-Type': 'application/json' }).end(Buffer.from('{"access_token":"a\xffb"}', 'latin1'));
        const rawPath = /^\/raw(?:-|\/)([0-9a-f]*)/.exec(request.url);
        if (rawPath) return raw(rawPath[1]);
        if (request.url.endsWith('/oauth2/token')) {
          const good = form.get('grant_type') === 'client_credentials' && form.get('client_secret') === 's"ecret';
          return good ? send(200, { access_token: 'ad-token', expires_in: '3599', token_type: 'Bearer' }) : send(401, { error: 'invalid_client' });
        }
        const [header, claims, signature] = (form.get('assertion') ?? '').split('.');
        const valid = crypto.verify('sha256', Buffer.from(`${header}.${claims}`), publicKeyPem, Buffer.from(signature ?? '', 'base64url'));
        const payload = valid ? JSON.parse(Buffer.from(claims, 'base64url')) : {};
        if (valid && payload.sub?.startsWith('raw-')) return raw(payload.sub.slice(4));
        if (!valid || payload.aud !== 'https://www.googleapis.com/oauth2/v4/token' || payload.exp - payload.iat !== 600)
          return send(400, { error: 'invalid_grant' });
        send(200, { access_token: `g-token-for-${payload.iss}-${payload.sub ?? ''}`, expires_in: 600, scope: payload.scope });
      }),
    publicKeyPem,
  );


/**
 * A stand-in for SharePoint Online and its sign-in service, reached through an HTTP proxy that tunnels every
 * CONNECT to it: the site's IDCRL challenge, the realm lookup, the WS-Trust token request (for the user
 * "ann@contoso.com" with the password "p<&ss"), and the cookie that the token buys.
 */
const startSharePoint = (identity) =>
  startNodePeer(
    ({ certPath, keyPath }) => {
      const fs = require('fs');
      const site = require('https').createServer({ cert: fs.readFileSync(certPath), key: fs.readFileSync(keyPath) }, async (request, response) => {
        const body = Buffer.concat(await request.toArray()).toString();
        const host = request.headers.host;
        const send = (status, fields, text = '') => response.writeHead(status, fields).end(text);
        if (host.startsWith('login.microsoftonline.com') && request.url === '/GetUserRealm.srf') {
          const login = new URLSearchParams(body).get('login');
          const kind = login.endsWith('@contoso.com') ? 'Managed' : 'Federated';
          return send(200, { 'Content-Type': 'text/xml' }, `<RealmInfo Success="true"><NameSpaceType>${kind}</NameSpaceType></RealmInfo>`);
        }
        if (host.startsWith('login.microsoftonline.com') && request.url === '/rst2.srf') {
          const good = body.includes('<wsse:Username>ann@contoso.com</wsse:Username>') && body.includes('<wsse:Password>p&lt;&amp;ss</wsse:Password>') &&
            body.includes('<wsa:Address>sharepoint.com</wsa:Address>');
          if (!good) return send(500, { 'Content-Type': 'application/soap+xml' }, '<S:Envelope><S:Body><S:Fault>refused</S:Fault></S:Body></S:Envelope>');
          return send(200, { 'Content-Type': 'application/soap+xml' },
            '<S:Envelope><S:Body><wst:RequestSecurityTokenResponse><wst:RequestedSecurityToken><wsse:BinarySecurityToken Id="Compact0">t=tok&amp;p=</wsse:BinarySecurityToken></wst:RequestedSecurityToken></wst:RequestSecurityTokenResponse></S:Body></S:Envelope>');
        }
        if (request.url === '/_vti_bin/idcrl.svc/' || request.url === '/sites/a/_vti_bin/idcrl.svc/') {
          if (request.headers.authorization === 'Bearer')
            return send(401, { 'WWW-Authenticate': 'IDCRL Type="BPOSIDCRL", EndPoint="/_vti_bin/idcrl.svc/", RootDomain="sharepoint.com", Policy="MBI"' });
          if (request.headers.authorization === 'BPOSIDCRL t=tok&p=' && request.headers['x-idcrl_accepted'] === 't')
            return send(200, { 'Set-Cookie': 'SPOIDCRL=cookie-value; path=/; secure; HttpOnly' });
          return send(403, {});
        }
        send(200, { 'Content-Type': 'application/json' }, JSON.stringify({ url: request.url, headers: request.headers }));
      });
      site.listen(0, '127.0.0.1');
      const proxy = require('http').createServer((request, response) => response.writeHead(405).end());
      proxy.on('connect', (request, client, head) => {
        const upstream = require('net').connect(site.address().port, '127.0.0.1', () => {
          client.write('HTTP/1.1 200 Connection established\r\n\r\n');
          upstream.write(head);
          upstream.pipe(client).pipe(upstream);
        });
        upstream.on('error', () => client.destroy());
        client.on('error', () => upstream.destroy());
      });
      return new Promise((resolve) => site.on('listening', () => resolve(proxy)));
    },
    { certPath: identity.path, keyPath: identity.keyPath },
  );

module.exports = { startHangUps, startNodeWsEcho, startRawWs, startRecordSplitter, startRestEcho, startServiceTokens, startSharePoint, startTokenEndpoint, startWsEcho };
