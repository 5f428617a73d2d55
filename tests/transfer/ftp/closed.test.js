'use strict';

// A control connection that the server has closed: after a 421 of a scripted server, at vsftpd's idle time-out,
// and after vsftpd's refusal of a data connection. Every member then fails or reports no connection, and the
// object connects again.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const test = require('node:test');
const { fails, runTask, succeeds, tempFolder, until } = require('../../support');
const { clientFor, startScripted, startVsftpd } = require('./peers');

const basic = { USER: '331 Password please', PASS: '230 Welcome', SYST: '215 UNIX Type: L8', FEAT: '211-Features\r\n SIZE\r\n211 End' };
const bye = '421 Service not available, closing control connection.';

// The command that meets the closed connection, by the word that it sends.
const commands = {
  NOOP: (ftp) => ftp.Noop(),
  PWD: (ftp) => ftp.GetCurrentRemoteDir(),
  LIST: (ftp) => ftp.GetDirCount(),
  RETR: (ftp) => ftp.GetRemoteFileTextData('f.txt'),
  STOR: (ftp) => ftp.PutFileFromTextData('up.txt', 'text', 'utf-8'),
  CWD: (ftp) => ftp.ChangeRemoteDir('sub'),
  MKD: (ftp) => ftp.CreateRemoteDir('made'),
  SIZE: (ftp) => ftp.GetSizeByName('f.txt'),
  DELE: (ftp) => ftp.DeleteRemoteFile('f.txt'),
};

// What an application may call next: each fails, as there is no connection.
const local = tempFolder();
const afterwards = [
  ['Noop', (ftp) => ftp.Noop()],
  ['GetCurrentRemoteDir', (ftp) => ftp.GetCurrentRemoteDir()],
  ['ChangeRemoteDir', (ftp) => ftp.ChangeRemoteDir('sub')],
  ['CreateRemoteDir', (ftp) => ftp.CreateRemoteDir('made')],
  ['DeleteRemoteFile', (ftp) => ftp.DeleteRemoteFile('f.txt')],
  ['GetSizeByName', (ftp) => ftp.GetSizeByName('f.txt')],
  ['GetDirCount', (ftp) => ftp.GetDirCount()],
  ['GetTextDirListing', (ftp) => ftp.GetTextDirListing('*')],
  ['GetRemoteFileTextData', (ftp) => ftp.GetRemoteFileTextData('f.txt')],
  ['PutFileFromTextData', (ftp) => ftp.PutFileFromTextData('up.txt', 'text', 'utf-8')],
  ['DownloadTree', (ftp) => ftp.DownloadTree(local.path('tree'))],
  ['PutTree', (ftp) => ftp.PutTree(local.path())],
  ['SyncLocalTree', (ftp) => ftp.SyncLocalTree(local.path('sync'), 0)],
  ['Quote', (ftp) => ftp.Quote('NOOP')],
  ['SendCommand', (ftp) => ftp.SendCommand('NOOP')],
  ['Stat', (ftp) => ftp.Stat()],
  ['Feat', (ftp) => ftp.Feat()],
  ['SetModeZ', (ftp) => ftp.SetModeZ()],
  ['SetTypeAscii', (ftp) => ftp.SetTypeAscii()],
  ['ConvertToTls', (ftp) => ftp.ConvertToTls()],
  ['ClearControlChannel', (ftp) => ftp.ClearControlChannel()],
  ['GetSslServerCert', (ftp) => ftp.GetSslServerCert()],
];

async function checkClosed(ftp, disconnectFirst, row) {
  if (disconnectFirst) succeeds(ftp, ftp.Disconnect());
  for (const [name, call] of afterwards) {
    const result = call(ftp);
    assert.ok(!ftp.LastMethodSuccess || result === false || result === -1 || result === null, `${name} succeeded after ${row}\n${ftp.LastErrorText}`);
  }
  assert.equal(ftp.IsConnected, false);
  assert.equal(ftp.CheckConnection(), false);
  const task = await runTask(ftp.NoopAsync());
  assert.equal(task.GetResultBool(), false);
  succeeds(ftp, ftp.Disconnect());
  succeeds(ftp, ftp.Disconnect());
}

test('a 421 that closes the connection: every member fails, Disconnect succeeds, and Connect works again', async () => {
  const rows = [
    ...Object.keys(commands).map((word) => [word, { [word]: bye }, {}]),
    // While the data flows: the 421 follows the 150 and the data connection ends with the control.
    ['RETR', { RETR: `150 Opening data connection\r\n${bye}` }, {}],
    ['STOR', { STOR: `150 Ok to send data.\r\n${bye}` }, {}],
    // In active mode, at the PORT before the listing.
    ['LIST', { PORT: bye }, { Passive: false }],
  ];
  for (const [word, replies, settings] of rows) {
    for (const disconnectFirst of [true, false]) {
      const server = await startScripted({ replies: { ...basic, ...replies }, hangUp: true });
      const ftp = clientFor(server, settings);
      succeeds(ftp, ftp.Connect());
      fails(ftp, commands[word](ftp));
      await checkClosed(ftp, disconnectFirst, `${JSON.stringify(replies)}, ${disconnectFirst}`);
      succeeds(ftp, ftp.Connect());
      assert.equal(succeeds(ftp, ftp.SendCommand('HELP')), '200 HELP ok');
      succeeds(ftp, ftp.Disconnect());
    }
  }
});

// The connections to `port` of this machine that the server has closed and that are still open here.
function closedByServer(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  return fs
    .readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields[2]?.endsWith(`:${hex}`) && fields[3] === '08').length; // 08: CLOSE_WAIT
}

test('vsftpd at its idle time-out: every command fails, then every member, and Connect works again', async () => {
  const server = await startVsftpd({ options: { idle_session_timeout: 1 } });
  fs.writeFileSync(`${server.root}/f.txt`, 'content');
  fs.mkdirSync(`${server.root}/sub`);
  const words = Object.keys(commands);
  const clients = words.map(() => clientFor(server));
  for (const ftp of clients) succeeds(ftp, ftp.Connect());
  // vsftpd says "421 Timeout." and closes each session that stays silent.
  await until(() => closedByServer(server.port) === clients.length, 'vsftpd to close the idle sessions');
  for (const [index, word] of words.entries()) {
    const ftp = clients[index];
    fails(ftp, commands[word](ftp));
    await checkClosed(ftp, index % 2 === 0, word);
  }
  const ftp = clients[0];
  succeeds(ftp, ftp.Connect());
  assert.equal(succeeds(ftp, ftp.GetRemoteFileTextData('f.txt')), 'content');
  succeeds(ftp, ftp.Disconnect());
});

test('vsftpd refuses a TLS 1.3 data connection with 522 and ends the session: Disconnect and the rest are safe', async () => {
  const server = await startVsftpd({ tls: true, reuse: true });
  fs.writeFileSync(`${server.root}/f.txt`, 'content');
  for (const word of ['LIST', 'RETR', 'STOR']) {
    const ftp = clientFor(server, { AuthTls: true });
    succeeds(ftp, ftp.Connect());
    fails(ftp, commands[word](ftp), 'set SslProtocol = "TLS 1.2"');
    await until(() => closedByServer(server.port) === 1, 'vsftpd to end the session');
    await checkClosed(ftp, word !== 'RETR', word);
    ftp.SslProtocol = 'TLS 1.2';
    succeeds(ftp, ftp.Connect());
    assert.equal(succeeds(ftp, ftp.GetRemoteFileTextData('f.txt')), 'content');
    succeeds(ftp, ftp.Disconnect());
  }
});
