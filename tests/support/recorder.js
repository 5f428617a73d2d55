'use strict';

const { startNodePeer } = require('./index');

/**
 * A server on loopback that appends every byte it is sent to `file` and answers each HTTP request with "ok".
 * With `markConnections`, each connection also writes "[connection]" as it opens, so that a client that
 * connects and sends nothing is seen too.
 */
const startRecorder = (file, { markConnections = false } = {}) =>
  startNodePeer(
    ({ file, markConnections }) =>
      require('net').createServer((socket) => {
        if (markConnections) require('fs').appendFileSync(file, '[connection]');
        let text = '';
        socket.on('error', () => {}).on('data', (bytes) => {
          require('fs').appendFileSync(file, bytes);
          text += bytes.toString('latin1');
          for (let end; (end = text.indexOf('\r\n\r\n')) >= 0; text = text.slice(end + 4)) {
            socket.write('HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok');
          }
        });
      }),
    { file, markConnections },
  );

module.exports = { startRecorder };
