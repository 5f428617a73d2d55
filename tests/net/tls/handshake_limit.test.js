'use strict';

// A server that takes the TCP connection and then says nothing: a connect over TLS whose reads may wait
// without limit still ends, failed, within the connect's own time limit, the retry without TLS 1.3 included.
// Each call below would otherwise wait for hours; it runs as a task, so that the test's time-out can catch
// that.
const assert = require('node:assert/strict');
const { before, after, test } = require('node:test');
const { quorvan, runTask, startNodePeer } = require('../../support');

let silent;
before(async () => {
  // Keeps every connection open and reads what comes, never writing.
  silent = await startNodePeer(() => require('net').createServer((socket) => socket.on('error', () => {}).resume()));
});
after(() => silent.stop());

// Each row makes an object whose connect has a limit of a second and whose reads may wait without limit, and
// starts the connect as a task whose result is whether it connected.
const rows = {
  Socket: () => {
    const socket = new quorvan.Socket();
    assert.equal(socket.MaxReadIdleMs, 0);
    return [socket, socket.ConnectAsync('127.0.0.1', silent.port, true, 1000)];
  },
  Rest: () => {
    const rest = Object.assign(new quorvan.Rest(), { ConnectTimeoutMs: 1000, IdleTimeoutMs: 0 });
    return [rest, rest.ConnectAsync('127.0.0.1', silent.port, true, false)];
  },
  Http: () => {
    const http = Object.assign(new quorvan.Http(), { ConnectTimeout: 1, ReadTimeout: 0 });
    return [http, http.QuickGetStrAsync(`https://127.0.0.1:${silent.port}/`)];
  },
  'MailMan SMTP': () => {
    const mailman = Object.assign(new quorvan.MailMan(), {
      SmtpHost: '127.0.0.1', SmtpPort: silent.port, SmtpSsl: true, ConnectTimeout: 1, ReadTimeout: 0,
    });
    return [mailman, mailman.OpenSmtpConnectionAsync()];
  },
  'MailMan POP3': () => {
    const mailman = Object.assign(new quorvan.MailMan(), {
      MailHost: '127.0.0.1', MailPort: silent.port, PopSsl: true, ConnectTimeout: 1, ReadTimeout: 0,
    });
    return [mailman, mailman.Pop3BeginSessionAsync()];
  },
  Imap: () => {
    const imap = Object.assign(new quorvan.Imap(), { Port: silent.port, Ssl: true, ConnectTimeout: 1, ReadTimeout: 0 });
    return [imap, imap.ConnectAsync('127.0.0.1')];
  },
  Ftp2: () => {
    const ftp = Object.assign(new quorvan.Ftp2(), {
      Hostname: '127.0.0.1', Port: silent.port, Ssl: true, ConnectTimeout: 1, IdleTimeoutMs: 0, ReadTimeout: 0,
    });
    return [ftp, ftp.ConnectAsync()];
  },
};

for (const [name, connect] of Object.entries(rows)) {
  test(`${name}: a TLS connect to a server that never answers fails within the connect's limit`, { timeout: 120_000 }, async () => {
    const [object, task] = connect();
    await runTask(task);
    assert.equal(task.TaskSuccess, false, `${name} connected`);
    assert.match(object.LastErrorText, /time/i, object.LastErrorText);
  });
}
