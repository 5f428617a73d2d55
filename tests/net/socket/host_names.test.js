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

// Records the client port of each connection, then closes it, so that every client stops at once.
function recordingServer(file) {
  return require('net').createServer((socket) => {
    require('fs').appendFileSync(file, `${socket.remotePort}\n`);
    socket.destroy();
  });
}

async function startRecorder() {
  const log = tempFolder().path('connections');
  fs.writeFileSync(log, '');
  const { port } = await startNodePeer(recordingServer, log);
  const recorded = () => fs.readFileSync(log, 'latin1').split('\n').filter(Boolean);
  // Connects, and resolves with the number of connections recorded up to and with this one.
  const mark = async () => {
    const socket = net.connect(port, '127.0.0.1');
    await once(socket, 'connect');
    const own = String(socket.localPort);
    await until(() => recorded().includes(own), 'the marker connection');
    socket.destroy();
    return recorded().lastIndexOf(own) + 1;
  };
  return { port, recorded, mark };
}

// Each refused row (a label, and a maker of the object and the call) fails for the reason, and connects to
// nothing: the server takes connections in order, so one made by a row would be recorded between the markers
// around the rows. Then the ordinary use connects.
async function checkRows(recorder, member, rows, ordinary, reason = /holds CR, LF or NUL/) {
  const before = await recorder.mark();
  for (const [row, make] of rows) {
    const [object, call] = make();
    const result = call(object);
    assert.ok(result === false || result === null, `${row}: ${result}`);
    assert.equal(object.LastMethodSuccess, false, row);
    assert.match(object.LastErrorText, reason, row);
  }
  const after = await recorder.mark();
  assert.equal(after - before, 1, `${member}: a refused call connected`);

  const [object, call] = ordinary();
  call(object);
  await until(() => recorder.recorded().length > after, `${member} to connect in its ordinary use`);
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
  // The proxy's own host, which the recording server stands for.
  ['Mht.Proxy', (host, port) => [Object.assign(new quorvan.Mht(), { Proxy: `${host}:${port}` }), (mht) => mht.GetMHT('http://example.test/x')]],
  [
    'Mht.SocksHostname',
    (host, port) => [Object.assign(new quorvan.Mht(), { SocksHostname: host, SocksPort: port, SocksVersion: 5 }), (mht) => mht.GetMHT('http://example.test/x')],
  ],
  ['Mht.GetMHT', (host, port) => [new quorvan.Mht(), (mht) => mht.GetMHT(`http://${host}:${port}/x`)]],
  [
    'Spider.ProxyDomain',
    (host, port) => {
      const spider = Object.assign(new quorvan.Spider(), { ProxyDomain: host, ProxyPort: port });
      spider.Initialize('http://example.test/x');
      return [spider, () => spider.CrawlNext()];
    },
  ],
];

const badHosts = ['127.0.0.1\r\n', '127.0.0.1\n', '\r127.0.0.1', '127.0.0.1\r\nX-Evil: 1'];

test('a host name with a CR or LF at its start or end fails the call, and nothing is connected', async () => {
  const recorder = await startRecorder();
  for (const [member, make] of paths) {
    const rows = badHosts.map((host) => [`${member}, ${JSON.stringify(host)}`, () => make(host, recorder.port)]);
    // Through a proxy, the ordinary host is the target's; otherwise it is the recording server's.
    const ordinary = member.endsWith('proxy') ? 'example.test' : '127.0.0.1';
    await checkRows(recorder, member, rows, () => make(ordinary, recorder.port));
  }
});

// A URL's host that holds CR, LF or NUL percent-encoded is neither cut at the '%' nor connected to what is
// left: the call fails before anything is sent, as curl and the WHATWG parser refuse such a URL.
const encodedLineEnds = ['%0d%0a', '%0a', '%0D', '%00', '%0d%0aX-Evil:%201'];

// Each path, as the call that fetches the URL `http://${host}:${port}/x`; null where the path cannot carry it.
const urlPaths = (redirector) => [
  ['Http.QuickGetStr', (url) => [new quorvan.Http(), (http) => http.QuickGetStr(url)]],
  ['Http.Download', (url) => [new quorvan.Http(), (http) => http.Download(url, tempFolder().path('page'))]],
  ['Http.GetHead', (url) => [new quorvan.Http(), (http) => http.GetHead(url)]],
  ['Http.PostJson', (url) => [new quorvan.Http(), (http) => http.PostJson(url, '{}')]],
  ['Http.QuickRequest', (url) => [new quorvan.Http(), (http) => http.QuickRequest('GET', url)]],
  ['Rss.DownloadRss', (url) => [new quorvan.Rss(), (rss) => rss.DownloadRss(url)]],
  ['Atom.DownloadAtom', (url) => [new quorvan.Atom(), (atom) => atom.DownloadAtom(url)]],
  ['Mht.GetMHT', (url) => [new quorvan.Mht(), (mht) => mht.GetMHT(url)]],
  ['Mht.HtmlToMHT against BaseUrl', (url) => [Object.assign(new quorvan.Mht(), { BaseUrl: url }), (mht) => mht.HtmlToMHT('<img src="i.png">')]],
  [
    'Spider.CrawlNext',
    (url) => {
      const spider = new quorvan.Spider();
      spider.Initialize(url);
      return [spider, () => spider.CrawlNext()];
    },
  ],
  ['Socket.Connect', (url) => [new quorvan.Socket(), (socket) => socket.Connect(url, Number(url.match(/:(\d+)/)[1]), false, 5000)]],
  [
    'Http.SetUrlVar',
    (url) => {
      // The variable stands for the host or the port, whichever holds the line end, and is given decoded.
      const [, host, port] = url.match(/^http:\/\/([^:]*):([^/]*)\//);
      const [name, part] = host.includes('%') ? ['h', host] : ['p', port];
      const value = decodeURIComponent(part);
      if (value.includes('\0')) return null;
      const http = new quorvan.Http();
      assert.ok(http.SetUrlVar(name, value));
      return [http, () => http.QuickGetStr(url.replace(part, `{$${name}}`))];
    },
  ],
  [
    "a redirect's Location",
    (url) => [new quorvan.Http(), (http) => http.QuickGetStr(`http://127.0.0.1:${redirector}/${Buffer.from(url).toString('base64url')}`)],
  ],
];

// Sends every request on to the URL that its path names, written raw, as a hostile server may write it.
function redirectingServer() {
  return require('net').createServer((socket) => {
    let head = '';
    socket.on('data', (data) => {
      head += data.toString('latin1');
      if (!head.includes('\r\n\r\n')) return;
      const location = Buffer.from(head.split(' ')[1].slice(1), 'base64url').toString('latin1');
      socket.end(`HTTP/1.1 302 Found\r\nLocation: ${location}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`, 'latin1');
    });
    socket.on('error', () => {});
  });
}

test('a URL whose host or port holds a percent-encoded CR, LF or NUL fails the call, and nothing is connected', async () => {
  const recorder = await startRecorder();
  const redirector = await startNodePeer(redirectingServer);
  const urls = (encoded) => [`http://127.0.0.1${encoded}:${recorder.port}/x`, `http://127.0.0.1:${recorder.port}${encoded}/x`];
  for (const [member, make] of urlPaths(redirector.port)) {
    const bad = encodedLineEnds.flatMap(urls).filter((url) => make(url));
    await checkRows(recorder, member, bad.map((url) => [`${member}, ${url}`, () => make(url)]), () => make(urls('')[0]));
  }
});

// A raw control character other than TAB makes a text no URL, wherever it stands: it is neither cut off with
// what follows it nor sent.
const controlCharacters = ['\x01', '\x08', '\x0b', '\x1b', '\x1f', '\x7f'];

test('a URL that holds a control character fails the call, and nothing is connected', async () => {
  const recorder = await startRecorder();
  const redirector = await startNodePeer(redirectingServer);
  const urls = (c) => [`http://127.0.0.1${c}:${recorder.port}/x`, `http://127.0.0.1:${recorder.port}/x${c}y`, `http://127.0.0.1:${recorder.port}/x?q=${c}`];
  for (const [member, make] of urlPaths(redirector.port)) {
    // A variable's value is checked where it is set; a base that cannot be fetched from leaves its images
    // out of the page, which the path after this one shows connecting to nothing.
    // The spider's Initialize refuses such a URL itself, which the spider's own tests show.
    if (member === 'Http.SetUrlVar' || member.endsWith('against BaseUrl') || member.startsWith('Spider')) continue;
    const bad = controlCharacters.flatMap(urls);
    await checkRows(recorder, member, bad.map((url) => [`${member}, ${JSON.stringify(url)}`, () => make(url)]), () => make(urls('')[0]), /control character/);
  }
});

test('an Mht base URL that holds a control character fetches nothing, and the page is written without its images', async () => {
  const recorder = await startRecorder();
  const before = await recorder.mark();
  for (const c of controlCharacters) {
    const mht = Object.assign(new quorvan.Mht(), { BaseUrl: `http://127.0.0.1:${recorder.port}/x${c}/` });
    const page = mht.HtmlToMHT('<img src="i.png">');
    assert.ok(page && !page.includes('image/'), JSON.stringify(c));
  }
  assert.equal((await recorder.mark()) - before, 1, 'a refused base connected');
});

test("Mht.Proxy whose port holds an encoded line end is refused, not taken for the default port", async () => {
  const recorder = await startRecorder();
  const make = (proxy) => () => [Object.assign(new quorvan.Mht(), { Proxy: proxy }), (mht) => mht.GetMHT('http://example.test/x')];
  const rows = encodedLineEnds.map((encoded) => [`Mht.Proxy ${encoded}`, make(`127.0.0.1:${recorder.port}${encoded}`)]);
  await checkRows(recorder, 'Mht.Proxy', rows, make(`127.0.0.1:${recorder.port}`));
});

test("Url.ParseUrl refuses a host or port that holds an encoded line end, and keeps the cut of an ordinary one", () => {
  // A port with a '%' after its digits is no port either, as urllib.parse reads it.
  for (const text of [...encodedLineEnds.flatMap((encoded) => [`http://127.0.0.1${encoded}:81/x`, `http://127.0.0.1:81${encoded}/x`, `https://[::1]:81${encoded}`]), 'http://127.0.0.1:81%0/x']) {
    const url = new quorvan.Url();
    assert.equal(url.ParseUrl(text), false, text);
    assert.deepEqual([url.Host, url.Port], ['', 80], text);
  }
  const ordinary = [
    ['http://Example.TEST:81/x', 'example.test', 81],
    ['http://[fe80::1%eth0]:82/x', 'fe80::1', 82],
    ['http://bücher.example/x%0a', 'bücher.example', 80],
    ['http://host%41.example/x', 'host', 80],
    ['https://[::1]/', '::1', 443],
    ['http://127.0.0.1:/x', '127.0.0.1', 80],
    ['ftp://127.0.0.1:2121', '127.0.0.1', 2121],
  ];
  for (const [text, host, port] of ordinary) {
    const url = new quorvan.Url();
    assert.ok(url.ParseUrl(text), text);
    assert.deepEqual([url.Host, url.Port], [host, port], text);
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
