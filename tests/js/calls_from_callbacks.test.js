'use strict';

// A callback of a call that talks to a server runs while that call's command is in flight on the connection.
// A call of the same object that would send on it fails at once, with nothing sent; the call in flight goes
// on and gets its own answer. What does not send (properties, the log, other objects) stays allowed.
const assert = require('node:assert/strict');
const test = require('node:test');
const { quorvan, patternBytes, startNodePeer, succeeds, tempFolder } = require('../support');
const { startDovecotPop3 } = require('../support/dovecot_pop3');
const { sshKey, startSshd, user } = require('../support/sshd');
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

test('a Socket refuses a second reader from a callback, and lets a callback send', async () => {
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
  await echo.stop();
});

test.after(async () => {
  for (const peer of [sshd, vsftpd, pop3, web]) await (await peer).stop();
});
