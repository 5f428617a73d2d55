'use strict';

// A caller's host name with a CR or LF at its start or end fails the call before any connection is made,
// directly and through an HTTP proxy, for every class that takes one: none is trimmed and connected. The
// same name without them still connects.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const { once } = require('node:events');
const { buffer } = require('node:stream/consumers');
const test = require('node:test');
const { quorvan, runTask, startNodePeer, succeeds, tempFolder, until } = require('../../support');
const { logIn, sshKey, startSshd, user } = require('../../support/sshd');

// Records each connection, then closes it, so that every client stops at once.
function recordingServer(file) {
  return require('net').createServer((socket) => {
    require('fs').appendFileSync(file, 'connection\n');
    socket.destroy();
  });
}

const request = () => Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET', Path: '/x' });

// Each path, as the call that connects to `host` with the recording server on `port`.
const paths = [
  ['Http.SynchronousRequest', (host, port) => [new quorvan.Http(), (http) => http.SynchronousRequest(host, port, false, request())]],
  ['Rest.Connect', (host, port) => [new quorvan.Rest(), (rest) => rest.Connect(host, port, false, false)]],
  ['Ftp2.Connect', (host, port) => [Object.assign(new quorvan.Ftp2(), { Hostname: host, Port: port }), (ftp) => ftp.Connect()]],
  ['Imap.Connect', (host, port) => [Object.assign(new quorvan.Imap(), { Port: port }), (imap) => imap.Connect(host)]],
  ['Ssh.Connect', (host, port) => [new quorvan.Ssh(), (ssh) => ssh.Connect(host, port)]],
  ['MailMan.SmtpNoop', (host, port) => [Object.assign(new quorvan.MailMan(), { SmtpHost: host, SmtpPort: port }), (mailman) => mailman.SmtpNoop()]],
  [
    'MailMan.SendEmail',
    (host, port) => {
      const email = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'a@example.test' });
      email.AddTo('', 'b@example.test');
      return [Object.assign(new quorvan.MailMan(), { SmtpHost: host, SmtpPort: port }), (mailman) => mailman.SendEmail(email)];
    },
  ],
  ['MailMan.Pop3BeginSession', (host, port) => [Object.assign(new quorvan.MailMan(), { MailHost: host, MailPort: port }), (mailman) => mailman.Pop3BeginSession()]],
  // Through an HTTP proxy, which the recording server stands for: the host would go into the request or CONNECT.
  [
    'Http.SynchronousRequest through a proxy',
    (host, port) => [Object.assign(new quorvan.Http(), { ProxyDomain: '127.0.0.1', ProxyPort: port }), (http) => http.SynchronousRequest(host, 80, false, request())],
  ],
  [
    'Ftp2.Connect through a proxy',
    (host, port) => [Object.assign(new quorvan.Ftp2(), { Hostname: host, Port: 21, HttpProxyHostname: '127.0.0.1', HttpProxyPort: port }), (ftp) => ftp.Connect()],
  ],
  [
    'Imap.Connect through a proxy',
    (host, port) => [Object.assign(new quorvan.Imap(), { Port: 143, HttpProxyHostname: '127.0.0.1', HttpProxyPort: port }), (imap) => imap.Connect(host)],
  ],
];

const badHosts = ['127.0.0.1\r\n', '127.0.0.1\n', '\r127.0.0.1', '127.0.0.1\r\nX-Evil: 1'];

test('a host name with a CR or LF at its start or end fails the call, and nothing is connected', async () => {
  const log = tempFolder().path('connections');
  fs.writeFileSync(log, '');
  const { port } = await startNodePeer(recordingServer, log);
  const connections = () => fs.readFileSync(log, 'latin1');

  for (const [member, make] of paths) {
    for (const host of badHosts) {
      const row = `${member}, ${JSON.stringify(host)}`;
      const [object, call] = make(host, port);
      const result = call(object);
      assert.ok(result === false || result === null, `${row}: ${result}`);
      assert.equal(object.LastMethodSuccess, false, row);
      assert.match(object.LastErrorText, /(host name|setting \w+) holds CR, LF or NUL/, row);
    }
    // The server takes connections in order: had a row above connected, it would be seen before this one.
    fs.writeFileSync(log, '');
    const marker = net.connect(port, '127.0.0.1');
    await once(marker, 'connect');
    await until(() => connections() !== '', `the marker connection, after ${member}`);
    assert.equal(connections(), 'connection\n', `${member}: a refused call connected`);
    marker.destroy();

    // The ordinary name reaches the server.
    fs.writeFileSync(log, '');
    const [object, call] = make(member.endsWith('proxy') ? 'example.test' : '127.0.0.1', port);
    call(object);
    await until(() => connections() !== '', `${member} to connect with an ordinary host name`);
  }
});

// Asks a SOCKS5 proxy for a connection to `host`, and resolves with the code of its answer.
async function socks5Request(port, host) {
  const socket = net.connect(port, '127.0.0.1');
  await once(socket, 'connect');
  const name = Buffer.from(host, 'latin1');
  socket.write(Buffer.concat([Buffer.from([5, 1, 0, 5, 1, 0, 3, name.length]), name, Buffer.from([0, 80])]));
  const answer = await buffer(socket);
  return answer[3];
}

test('an SSH channel to a host with a CR or LF is refused before the server is asked for it', async () => {
  // Without forwarding the server opens nothing, and logs each direct-tcpip request that reaches it.
  const sshd = await startSshd({ AllowTcpForwarding: 'no' });
  const asked = () => (sshd.output().match(/refused local port forward/g) ?? []).length;
  const members = [
    [
      'Ssh.OpenDirectTcpIpChannel',
      () => sshd.connect(),
      (ssh, host) => [ssh.OpenDirectTcpIpChannel(host, 80) === -1, ssh.LastErrorText],
    ],
    [
      'Ssh.OpenDirectTcpIpChannelAsync',
      () => sshd.connect(),
      async (ssh, host) => {
        const task = await runTask(ssh.OpenDirectTcpIpChannelAsync(host, 80));
        return [task.GetResultInt() === -1, task.ResultErrorText];
      },
    ],
    [
      'Socket.SshOpenChannel',
      () => {
        const socket = new quorvan.Socket();
        succeeds(socket, socket.SshOpenTunnel('127.0.0.1', sshd.port));
        succeeds(socket, socket.SshAuthenticatePk(user, sshKey()));
        return socket;
      },
      (socket, host) => [socket.SshOpenChannel(host, 80, false, 60_000) === null, socket.LastErrorText],
    ],
    [
      'SshTunnel, asked through SOCKS5',
      () => {
        const tunnel = logIn(new quorvan.SshTunnel(), sshd.port, { DynamicPortForwarding: true, ListenBindIpAddress: '127.0.0.1', KeepTunnelLog: true });
        succeeds(tunnel, tunnel.BeginAccepting(0));
        return tunnel;
      },
      async (tunnel, host) => [(await socks5Request(tunnel.ListenPort, host)) !== 0, tunnel.TunnelLog],
    ],
  ];
  for (const [member, connect, open] of members) {
    const client = connect();
    const before = asked();
    for (const host of badHosts) {
      const [refused, log] = await open(client, host);
      assert.ok(refused, `${member}, ${JSON.stringify(host)}`);
      assert.match(log, /host name holds CR, LF or NUL/, member);
    }
    // The server reads one connection's requests in order: a refused one that was sent is logged first.
    await open(client, '127.0.0.1');
    await until(() => asked() > before, `${member} to ask for an ordinary host`);
    assert.equal(asked(), before + 1, `${member}: a refused host reached the server`);
    if (member.startsWith('SshTunnel')) succeeds(client, client.StopAccepting(true));
  }
  await sshd.stop();
});
