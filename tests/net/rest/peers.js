'use strict';

// The servers of the REST tests.
const { startNodePeer } = require('../../support');

/**
 * Echoes each request as JSON: its method, target, fields and body (as latin1). The path chooses another
 * answer: /raw/HEX sends those bytes and closes, /events/N sends N events and closes, /close answers with
 * "Connection: close", /status/N answers with that status.
 */
const startRestEcho = () =>
  startNodePeer(() =>
    require('http').createServer(async (request, response) => {
      // A request cut short is the client's test, not the server's end.
      const body = await request.toArray().then(Buffer.concat, () => null);
      if (!body) return;
      const { method, url, headers } = request;
      const [, kind, argument] = url.split('?')[0].split('/');
      if (kind === 'raw') return request.socket.end(Buffer.from(argument, 'hex'));
      if (kind === 'events') {
        response.writeHead(200, { 'Content-Type': 'text/event-stream' });
        for (let i = 0; i < Number(argument); i++) response.write(`id: ${i}\ndata: event ${i}\n\n`);
        return response.end();
      }
      const fields = { 'Content-Type': 'application/json' };
      if (kind === 'close') fields.Connection = 'close';
      response.writeHead(kind === 'status' ? Number(argument) : 200, fields);
      response.end(JSON.stringify({ method, url, headers, body: body.toString('latin1') }));
    }),
  );

module.exports = { startRestEcho };
