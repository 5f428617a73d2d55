'use strict';

// A listing that passes its bounds, or never ends, fails in bounded memory; one within them is read whole.
// A file of its own, so that the process's peak memory is this test's.
const assert = require('node:assert/strict');
const test = require('node:test');
const { fails, sanitized, startNodePeer, succeeds } = require('../../support');
const { clientFor } = require('./peers');

// A server whose LIST sends `lines` Unix lines (0: without end) with names of at least `width` characters,
// as fast as the client reads them.
function floodServer({ lines, width }) {
  const net = require('net');
  return net.createServer((control) => {
    control.on('error', () => {});
    let data;
    const send = (text) => control.write(`${text}\r\n`);
    const replies = { USER: '331 Password please', PASS: '230 Welcome', SYST: '215 UNIX Type: L8', FEAT: '211 End' };
    send('220 flood');
    let buffered = '';
    control.on('data', (chunk) => {
      buffered += chunk.toString('latin1');
      for (let end; (end = buffered.indexOf('\n')) >= 0; ) {
        const word = buffered.slice(0, end).split(' ')[0].trim().toUpperCase();
        buffered = buffered.slice(end + 1);
        if (word === 'PASV') {
          const listener = net.createServer((socket) => {
            data = socket;
            socket.on('error', () => {});
            listener.close();
          });
          listener.listen(0, '127.0.0.1', () => {
            const { port } = listener.address();
            send(`227 Entering Passive Mode (127,0,0,1,${port >> 8},${port & 255})`);
          });
        } else if (word === 'LIST') {
          const go = () => {
            send('150 Here it comes');
            let sent = 0;
            data.on('close', () => send(lines && sent >= lines ? '226 Done' : '426 Transfer aborted.'));
            const pump = () => {
              while (!lines || sent < lines) {
                let block = '';
                for (let i = 0; i < 1000 && (!lines || sent < lines); i++, sent++)
                  block += `-rw-r--r--    1 1000     1000         1234 Jan 15 10:30 ${String(sent).padEnd(width, 'n')}\r\n`;
                if (!data.write(block)) return data.once('drain', pump);
              }
              data.end();
            };
            pump();
          };
          const start = () => (data ? go() : setTimeout(start, 5));
          start();
        } else {
          send(replies[word] ?? (word === 'QUIT' ? '221 Bye' : `200 ${word} ok`));
        }
      }
    });
  });
}

test('an FTP listing is bounded at 500,000 entries and 64 MiB, and stays within a few hundred MB', async () => {
  const rows = [
    // The bound itself is a listing like any other; one entry more, a few more bytes, or no end fail.
    [{ lines: 500_000, width: 1 }, 500_000],
    [{ lines: 500_001, width: 1 }, 'it passed 500,000 entries'],
    [{ lines: 300_000, width: 170 }, 'it passed 64 MiB'],
    [{ lines: 0, width: 40 }, 'it passed 64 MiB'],
  ];
  for (const [script, expected] of rows) {
    const server = await startNodePeer(floodServer, script);
    const ftp = clientFor(server);
    succeeds(ftp, ftp.Connect());
    const count = ftp.GetDirCount();
    if (typeof expected === 'number') {
      assert.equal(count, expected, ftp.LastErrorText);
    } else {
      fails(ftp, count, expected);
      // The control connection stays in step: the next command has its own reply.
      assert.equal(succeeds(ftp, ftp.SendCommand('HELP')), '200 HELP ok');
    }
    ftp.Disconnect();
    await server.stop();
  }
  // Under the sanitizers memory is kept on purpose, so only the plain build is measured.
  if (!sanitized) assert.ok(process.resourceUsage().maxRSS < 500 * 1024, `peak ${process.resourceUsage().maxRSS} KiB`);
});
