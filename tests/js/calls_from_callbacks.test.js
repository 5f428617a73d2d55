'use strict';

// A callback of a call that talks to a server runs while that call's command is in flight on the connection.
// A call of the same object that would send on it fails at once, with nothing sent; the call in flight goes
// on and gets its own answer. What does not send (properties, the log, other objects) stays allowed.
const assert = require('node:assert/strict');
const test = require('node:test');
const path = require('node:path');
const { quorvan, patternBytes, startNodePeer, startPeer, succeeds, tempFolder } = require('../support');
const { makeSelfSigned } = require('../support/certificates');
const { startDovecot } = require('../support/dovecot');
const { startDovecotPop3 } = require('../support/dovecot_pop3');
const { sshKey, startSshd, user } = require('../support/sshd');
const { startNginx } = require('../net/http/peers');
const { startWsEcho } = require('../net/rest/peers');
const { clientFor, startVsftpd } = require('../transfer/ftp/peers');

const refusal = /made from a callback of a call of the same object, whose command is still in flight/;
const content = patternBytes(4_000_000, 61);

const sshd = startSshd({ Subsystem: 'sftp /usr/lib/openssh/sftp-server' });
const vsftpd = startVsftpd();
const pop3 = startDovecotPop3();
const web = startNodePeer(
  (size) => require('node:http').createServer((request, response) => {
    const body = Buffer.alloc(size, 'x');
    response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    response.end(body);
  }),
  content.length,
);

async function sshLogin(client) {
  succeeds(client, client.Connect('127.0.0.1', (await sshd).port));
  succeeds(client, client.AuthenticatePk(user, sshKey()));
  return client;
}

// The first callback of the call, whichever it is, makes `nested` calls, each of which must fail, and records what the object
// said meanwhile.
function callingBack(object, nested) {
  const seen = [];
  let called = false;
  const handler = () => {
    if (!called) {
      called = true;
      for (const call of nested) {
        seen.push({ result: call(object), success: object.LastMethodSuccess, log: object.LastErrorText });
      }
    }
    return false;
  };
  object.PercentDone = handler;
  object.ProgressInfo = handler;
  // The first abort check of a call runs AbortCheck whatever the time; the next one not for a long while.
  object.AbortCheck = handler;
  object.HeartbeatMs = 1_000_000;
  return seen;
}

const folder = tempFolder();
const remoteFile = folder.write('big.bin', content);
const text = `${'t'.repeat(99)}\n`.repeat(40_000);
const remoteText = folder.write('big.txt', text);

const cases = [
  {
    name: 'Ftp2 on vsftpd',
    open: async () => {
      const { root } = await vsftpd;
      require('node:fs').writeFileSync(`${root}/big.bin`, content);
      const ftp = clientFor(await vsftpd);
      succeeds(ftp, ftp.Connect());
      return ftp;
    },
    outer: (ftp) => ftp.GetRemoteFileBinaryData('big.bin'),
    nested: [(ftp) => ftp.GetSizeByName('big.bin'), (ftp) => ftp.GetCurrentRemoteDir()],
    check: (result) => assert.deepEqual(result, content),
    after: (ftp) => assert.equal(succeeds(ftp, ftp.GetSizeByName('big.bin')), content.length),
  },
  {
    name: 'SFtp on OpenSSH',
    open: async () => {
      const sftp = await sshLogin(new quorvan.SFtp());
      succeeds(sftp, sftp.InitializeSftp());
      return sftp;
    },
    outer: (sftp) => {
      const bd = new quorvan.BinData();
      succeeds(sftp, sftp.DownloadBd(remoteFile, bd));
      return bd.GetBinary();
    },
    nested: [(sftp) => sftp.GetFileSize64(remoteFile, true, false), (sftp) => sftp.RealPath('.', '')],
    check: (result) => assert.deepEqual(result, content),
    after: (sftp) => assert.equal(sftp.GetFileSize64(remoteFile, true, false), content.length),
  },
  {
    name: 'Ssh on OpenSSH',
    open: () => sshLogin(new quorvan.Ssh()),
    outer: (ssh) => ssh.QuickCommand(`cat ${remoteText}`, 'utf-8'),
    nested: [(ssh) => ssh.QuickCommand('echo forged', 'utf-8'), (ssh) => ssh.OpenSessionChannel()],
    check: (result) => assert.equal(result, text),
    after: (ssh) => assert.equal(ssh.QuickCommand('echo after', 'utf-8'), 'after\n'),
  },
  {
    name: 'Scp on OpenSSH',
    open: async () => {
      const scp = new quorvan.Scp();
      succeeds(scp, scp.UseSsh(await sshLogin(new quorvan.Ssh())));
      return scp;
    },
    outer: (scp) => scp.DownloadBinary(remoteFile),
    nested: [(scp) => scp.DownloadString(remoteFile, 'utf-8')],
    check: (result) => assert.deepEqual(result, content),
    after: (scp) => assert.deepEqual(scp.DownloadBinary(remoteFile), content),
  },
  {
    name: 'MailMan on Dovecot',
    open: async () => {
      const server = await pop3;
      server.deliver('anna', [`Subject: big\r\n\r\n${'b'.repeat(76)}\r\n`.repeat(40_000), 'Subject: small\r\n\r\nsmall\r\n']);
      const mailman = Object.assign(new quorvan.MailMan(), {
        MailHost: '127.0.0.1', MailPort: server.port, PopUsername: 'anna', PopPassword: 'secret-1', ReadTimeout: 20,
      });
      succeeds(mailman, mailman.Pop3BeginSession());
      return mailman;
    },
    outer: (mailman) => mailman.FetchMimeByMsgnum(1),
    nested: [(mailman) => mailman.FetchMimeByMsgnum(2), (mailman) => mailman.GetMailboxCount()],
    check: (result) => assert.match(result.subarray(0, 200).toString(), /Subject: big/),
    after: (mailman) => assert.match(mailman.FetchMimeByMsgnum(2).toString(), /small/),
  },
  {
    name: 'Http on a node server',
    open: async () => Object.assign(new quorvan.Http(), { url: `http://127.0.0.1:${(await web).port}/` }),
    outer: (http) => http.QuickGetBd(http.url, new quorvan.BinData()) && http.LastStatus,
    nested: [(http) => http.QuickGetStr(http.url)],
    check: (result) => assert.equal(result, 200),
    after: (http) => assert.equal(http.QuickGetStr(http.url).length, content.length),
  },
  {
    name: 'Rest on a node server',
    open: async () => {
      const rest = new quorvan.Rest();
      succeeds(rest, rest.Connect('127.0.0.1', (await web).port, false, true));
      return rest;
    },
    outer: (rest) => rest.FullRequestNoBody('GET', '/'),
    nested: [(rest) => rest.FullRequestNoBody('GET', '/forged'), (rest) => rest.SendReqNoBody('GET', '/')],
    check: (result) => assert.equal(result.length, content.length),
    after: (rest) => assert.equal(rest.FullRequestNoBody('GET', '/').length, content.length),
  },
];

for (const { name, open, outer, nested, check, after } of cases) {
  test(`a call from a callback fails at once, and the call in flight succeeds: ${name}`, async () => {
    const object = await open();
    const seen = callingBack(object, nested);
    const result = outer(object);
    assert.ok(object.LastMethodSuccess, object.LastErrorText);
    check(result);
    assert.equal(seen.length, nested.length, 'no callback came');
    for (const { result: made, success, log } of seen) {
      assert.ok([null, false, -1].includes(made) || made?.length === 0, `${made}`);
      assert.equal(success, false);
      assert.match(log, refusal);
    }
    // The connection goes on with answers where they belong.
    after(object);
  });
}

test('a Socket refuses a second reader from a callback, lets a callback send, and may be closed from one', async () => {
  const echo = await startNodePeer(
    (size) => require('node:net').createServer((socket) => {
      socket.once('data', () => socket.end(Buffer.alloc(size, 'y')));
      socket.on('error', () => {});
    }),
    content.length,
  );
  const socket = new quorvan.Socket();
  succeeds(socket, socket.Connect('127.0.0.1', echo.port, false, 5000));
  succeeds(socket, socket.SendString('go'));
  const seen = [];
  let called = false;
  socket.PercentDone = () => {
    if (!called) {
      called = true;
      seen.push([socket.ReceiveString(), socket.LastErrorText, socket.SendString('more')]);
    }
    return false;
  };
  const received = succeeds(socket, socket.ReceiveBytesN(content.length));
  assert.equal(received.length, content.length);
  assert.equal(seen.length, 1);
  assert.equal(seen[0][0], null);
  assert.match(seen[0][1], /already reading this socket/);
  assert.equal(seen[0][2], true);

  // A Socket may be closed from another thread while it receives, and so from a callback of the receive,
  // which then fails.
  succeeds(socket, socket.Connect('127.0.0.1', echo.port, false, 5000));
  succeeds(socket, socket.SendString('go'));
  socket.PercentDone = () => !socket.Close(0);
  assert.equal(socket.ReceiveBytesN(content.length).length, 0);
  assert.match(socket.LastErrorText, /No connection for receiving more data/);
  assert.equal(socket.IsConnected, false);
  await echo.stop();
});

// While a call is in flight, a callback may read the object's properties and set its abort flag, but whatever
// would close, replace or reconfigure the connection that the call is using fails at once, a setter by
// throwing; the call goes on to its own answer. Each row is a long call of a class that holds a connection,
// and the members of the same object that would tear that connection down.
const smtpIdentity = makeSelfSigned('/CN=localhost');
const smtp = startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../mail/smtp_server.py'), 'plain',
  String(port), tempFolder().path(''), smtpIdentity.path, smtpIdentity.keyPath]);
const imapd = startDovecot();
// A Spider takes pages of at most 300,000 bytes.
const nginx = startNginx().then((peer) => {
  peer.folder.write('www/big.bin', content);
  peer.folder.write('www/page.txt', content.subarray(0, 250_000));
  return peer;
});
const wsEcho = startWsEcho();

const runHere = (task) => (task.Run(), task.TaskSuccess);
// A Socket with an SSH tunnel, for `UseSshTunnel`.
async function tunnel() {
  const socket = new quorvan.Socket();
  succeeds(socket, socket.SshOpenTunnel('127.0.0.1', (await sshd).port));
  succeeds(socket, socket.SshAuthenticatePk(user, sshKey()));
  return socket;
}

// The long call of a row of the table above, with its checks.
function sameCallAs(name) {
  const { open, outer, check, after } = cases.find((row) => row.name === name);
  return { name, open, outer, check, after };
}

const teardowns = [
  {
    ...sameCallAs('SFtp on OpenSSH'),
    callbacks: ['PercentDone', 'AbortCheck'],
    members: {
      Disconnect: (sftp) => sftp.Disconnect(),
      CloseHandle: (sftp) => sftp.CloseHandle('0'),
    },
    settings: { IdleTimeoutMs: 1 },
  },
  {
    ...sameCallAs('Ssh on OpenSSH'),
    callbacks: ['AbortCheck'],
    members: { Disconnect: (ssh) => ssh.Disconnect() },
    settings: { ReadTimeoutMs: 1 },
  },
  {
    ...sameCallAs('Scp on OpenSSH'),
    callbacks: ['PercentDone', 'AbortCheck'],
    open: async () => {
      const scp = new quorvan.Scp();
      succeeds(scp, scp.UseSsh(await sshLogin(new quorvan.Ssh())));
      return Object.assign(scp, { other: await sshLogin(new quorvan.Ssh()) });
    },
    members: { UseSsh: (scp) => scp.UseSsh(scp.other) },
  },
  {
    name: 'SshTunnel on OpenSSH',
    callbacks: ['ProgressInfo'],
    open: async () => Object.assign(new quorvan.SshTunnel(), { port: (await sshd).port }),
    outer: (opened) => opened.Connect('127.0.0.1', opened.port),
    members: {
      CloseTunnel: (opened) => opened.CloseTunnel(false),
      DisconnectAllClients: (opened) => opened.DisconnectAllClients(false),
      StopAccepting: (opened) => opened.StopAccepting(false),
    },
    check: (result) => assert.equal(result, true),
    after: (opened) => succeeds(opened, opened.AuthenticatePk(user, sshKey())),
  },
  {
    name: 'MailMan on aiosmtpd',
    open: async () => {
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: (await smtp).port });
      return Object.assign(mailman, { ssh: await sshLogin(new quorvan.Ssh()), tunnel: await tunnel() });
    },
    outer: (mailman) => {
      const email = new quorvan.Email();
      Object.assign(email, { Subject: 'long', From: 'ann@example.com', Body: text });
      succeeds(email, email.AddTo('', 'bob@example.org'));
      return mailman.SendEmail(email);
    },
    members: {
      UseSsh: (mailman) => mailman.UseSsh(mailman.ssh),
      UseSshTunnel: (mailman) => mailman.UseSshTunnel(mailman.tunnel),
      CloseSmtpConnection: (mailman) => mailman.CloseSmtpConnection(),
      CloseSmtpConnectionAsync: (mailman) => runHere(mailman.CloseSmtpConnectionAsync()),
    },
    settings: { SmtpHost: 'nowhere.invalid' },
    check: (result) => assert.equal(result, true),
    after: (mailman) => assert.equal(mailman.SendMime('ann@example.com', 'bob@example.org', 'Subject: s\r\n\r\nafter\r\n'), true),
  },
  {
    name: 'MailMan on Dovecot',
    open: async () => {
      const server = await pop3;
      server.deliver('bert', [`Subject: big\r\n\r\n${'b'.repeat(76)}\r\n`.repeat(40_000)]);
      const mailman = Object.assign(new quorvan.MailMan(), {
        MailHost: '127.0.0.1', MailPort: server.port, PopUsername: 'bert', PopPassword: 'pass word', ReadTimeout: 20,
      });
      succeeds(mailman, mailman.Pop3BeginSession());
      return mailman;
    },
    outer: (mailman) => mailman.FetchMimeByMsgnum(1),
    members: {
      Pop3EndSession: (mailman) => mailman.Pop3EndSession(),
      Pop3EndSessionNoQuit: (mailman) => mailman.Pop3EndSessionNoQuit(),
    },
    settings: { MailHost: 'nowhere.invalid' },
    check: (result) => assert.match(result.subarray(0, 200).toString(), /Subject: big/),
    after: (mailman) => assert.ok(mailman.GetMailboxCount() >= 1),
  },
  {
    name: 'Imap on Dovecot',
    callbacks: ['PercentDone', 'AbortCheck'],
    open: async () => {
      const imap = Object.assign(new quorvan.Imap(), { Port: (await imapd).port });
      succeeds(imap, imap.Connect('127.0.0.1'));
      succeeds(imap, imap.Login('anna', 'secret-1'));
      succeeds(imap, imap.AppendMime('INBOX', `Subject: big\r\n\r\n${text.replaceAll('\n', '\r\n')}`));
      succeeds(imap, imap.SelectMailbox('INBOX'));
      return Object.assign(imap, { ssh: await sshLogin(new quorvan.Ssh()), tunnel: await tunnel() });
    },
    outer: (imap) => imap.FetchSingleAsMime(1, false),
    members: {
      Disconnect: (imap) => imap.Disconnect(),
      Logout: (imap) => imap.Logout(),
      CloseMailbox: (imap) => imap.CloseMailbox('INBOX'),
      UseSsh: (imap) => imap.UseSsh(imap.ssh),
      UseSshTunnel: (imap) => imap.UseSshTunnel(imap.tunnel),
    },
    settings: { ReadTimeout: 1 },
    check: (result) => assert.match(result, /Subject: big/),
    after: (imap) => assert.match(imap.FetchSingleHeaderAsMime(1, false), /Subject: big/),
  },
  {
    ...sameCallAs('Ftp2 on vsftpd'),
    members: {
      Disconnect: (ftp) => ftp.Disconnect(),
      DisconnectAsync: (ftp) => runHere(ftp.DisconnectAsync()),
      ClearControlChannel: (ftp) => ftp.ClearControlChannel(),
    },
    settings: { Port: 1 },
  },
  {
    name: 'Rest on nginx',
    open: async () => {
      const rest = new quorvan.Rest();
      succeeds(rest, rest.Connect('127.0.0.1', (await nginx).port, false, true));
      return rest;
    },
    outer: (rest) => {
      const bd = new quorvan.BinData();
      return rest.FullRequestNoBodyBd('GET', '/big.bin', bd) && bd.GetBinary();
    },
    members: {
      UseConnection: (rest) => rest.UseConnection(new quorvan.Socket(), true),
      Disconnect: (rest) => rest.Disconnect(0),
    },
    settings: { IdleTimeoutMs: 1 },
    check: (result) => assert.deepEqual(result, content),
    after: (rest) => assert.equal(rest.FullRequestNoBody('GET', '/index.txt'), 'hello'),
  },
  {
    name: 'Http on nginx',
    open: async () => Object.assign(new quorvan.Http(), { url: `${(await nginx).url}/big.bin` }),
    outer: (http) => {
      const bd = new quorvan.BinData();
      return http.QuickGetBd(http.url, bd) && bd.GetBinary();
    },
    members: {
      CloseAllConnections: (http) => http.CloseAllConnections(),
    },
    settings: { ReadTimeout: 1 },
    allowed: { UrlEncode: [(http) => http.UrlEncode('a b'), 'a%20b'], GetDomain: [(http) => http.GetDomain(http.url), '127.0.0.1'] },
    check: (result) => assert.deepEqual(result, content),
    after: (http) => assert.equal(http.QuickGetStr(http.url.replace('big.bin', 'index.txt')), 'hello'),
  },
  {
    name: 'Spider on nginx',
    open: async () => {
      const spider = new quorvan.Spider();
      spider.Initialize('127.0.0.1');
      spider.AddUnspidered(`${(await nginx).url}/page.txt`);
      return spider;
    },
    outer: (spider) => spider.CrawlNext(),
    members: {
      Initialize: (spider) => spider.Initialize('example.org'),
      ClearSpideredUrls: (spider) => spider.ClearSpideredUrls(),
      AddUnspidered: (spider) => spider.AddUnspidered('http://127.0.0.1/other'),
    },
    settings: { ReadTimeout: 1, ProxyDomain: '127.0.0.1' },
    allowed: { GetUrlDomain: [(spider) => spider.GetUrlDomain('http://Example.org/x'), 'example.org'] },
    check: (result) => assert.equal(result, true),
    after: (spider) => assert.equal(spider.NumSpidered, 1),
  },
  {
    name: 'WebSocket on python3-websockets',
    callbacks: ['ProgressInfo'],
    open: async () => {
      const rest = new quorvan.Rest();
      succeeds(rest, rest.Connect('127.0.0.1', (await wsEcho).port, false, false));
      const ws = new quorvan.WebSocket();
      succeeds(ws, ws.UseConnection(rest));
      succeeds(ws, ws.AddClientHeaders());
      rest.FullRequestNoBody('GET', '/');
      succeeds(ws, ws.ValidateServerHandshake());
      const bd = new quorvan.BinData();
      bd.AppendBinary(content);
      succeeds(ws, ws.SendFrameBd(bd, true));
      return Object.assign(ws, { rest });
    },
    outer: (ws) => ws.ReadFrame() && ws.GetFrameDataBd(new quorvan.BinData()),
    members: {
      CloseConnection: (ws) => ws.CloseConnection(),
      UseConnection: (ws) => ws.UseConnection(ws.rest),
    },
    settings: { IdleTimeoutMs: 1 },
    check: (result) => assert.equal(result, true),
    after: (ws) => assert.equal(ws.SendPing('after'), true),
  },
];

const declarations = quorvan[Symbol.for('quorvan.declarations')];
const returnsNothing = (object, member) => declarations.find(({ name }) => name === object.constructor.name)
  ?.methods.find(({ name }) => name === member)?.type === 'void';

// `callbacks` are those that the call calls, when not all three.
const everyCallback = ['PercentDone', 'AbortCheck', 'ProgressInfo'];
for (const { name, callbacks = everyCallback, open, outer, members, settings = {}, allowed = {}, check, after } of teardowns) {
  for (const callback of callbacks) {
    test(`${name}: a member that would tear down the connection fails from ${callback}`, async () => {
      const object = await open();
      let refused;
      let set;
      let kept;
      let calls = 0;
      object[callback] = () => {
        if (++calls === 1) {
          refused = Object.entries(members).map(([member, call]) => {
            if (!returnsNothing(object, member)) return [call(object), object.LastMethodSuccess, object.LastErrorText];
            // Nobody reads LastMethodSuccess after a member that returns nothing: it throws the refusal.
            try {
              call(object);
              return ['no exception'];
            } catch (error) {
              return [undefined, object.LastMethodSuccess, `${error.name}: ${error.message}`];
            }
          });
          set = Object.entries(settings).map(([setting, value]) => {
            const before = object[setting];
            assert.throws(() => { object[setting] = value; }, refusal, setting);
            return object[setting] === before;
          });
          // What a callback may do: read the properties and the log, abort, replace a callback, and call a
          // member declared safe.
          kept = [object.LastErrorText.length > 0, typeof object.LastErrorXml, typeof object.VerboseLogging];
          object.AbortCurrent = false;
          object[callback] = object[callback];
          kept.push(...Object.values(allowed).map(([call]) => call(object)));
        }
        return false;
      };
      object.HeartbeatMs = 1;
      const result = outer(object);
      assert.ok(calls > 0, `${callback} was not called`);
      assert.ok(object.LastMethodSuccess, object.LastErrorText);
      check(result);
      Object.keys(members).forEach((member, i) => {
        const [made, success, log] = refused[i];
        assert.ok([null, false, -1, undefined].includes(made), `${member}: ${made}`);
        assert.equal(success, false, member);
        assert.match(log, refusal, member);
      });
      assert.deepEqual(set, Object.keys(settings).map(() => true));
      assert.deepEqual(kept, [true, 'string', 'boolean', ...Object.values(allowed).map(([, expected]) => expected)]);
      after(object);
    });
  }
}

test.after(async () => {
  for (const peer of [sshd, vsftpd, pop3, web, smtp, imapd, nginx, wsEcho]) await (await peer).stop();
});
