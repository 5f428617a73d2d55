'use strict';

// What vsftpd and pyftpdlib never say: a scripted server with odd, hostile or vendor replies.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const zlib = require('node:zlib');
const { fails, succeeds, tempFolder } = require('../../support');
const { clientFor, startScripted } = require('./peers');

const basic = { USER: '331 Password please', PASS: '230 Welcome', SYST: '215 UNIX Type: L8', FEAT: '211 End' };

async function scripted(replies, options = {}) {
  const server = await startScripted({ replies: { ...basic, ...replies }, ...options });
  const ftp = clientFor(server, { KeepSessionLog: true, ...options.settings });
  return { server, ftp };
}

test('replies: a line with another code inside a multi-line reply is text; a reply too long, too many lines or never ending fails', async () => {
  const { ftp } = await scripted({ STAT: '211-Status\r\n230 not the end\r\n  indented\r\n211 End' });
  succeeds(ftp, ftp.Connect());
  assert.equal(ftp.Syst(), 'UNIX Type: L8');
  assert.equal(ftp.Stat(), '211-Status\r\n230 not the end\r\n  indented\r\n211 End');

  // Too long, too many lines, or never ending: each fails the call. A whole reply must come within
  // IdleTimeoutMs, so only the one that never ends has a short one; the others fail by their size alone.
  const rows = [
    [{ greeting: `220-${'x'.repeat(1100)}\r\n`.repeat(1000) + '220 ready' }, 'longer than 1 MiB', 60_000],
    [{ greeting: '220-x\r\n'.repeat(10_000) + '220 ready' }, 'more than 10,000 lines', 60_000],
    [{ trickle: 100 }, 'did not come within IdleTimeoutMs', 1500],
  ];
  for (const [script, reason, IdleTimeoutMs] of rows) {
    const server = await startScripted({ ...script, replies: basic });
    const client = clientFor(server, { IdleTimeoutMs });
    fails(client, client.Connect(), reason);
  }
});

test('S/KEY challenges are answered, and an impossible count fails the login unsent', async () => {
  const { server, ftp } = await scripted({ USER: '331 otp-md5 99 seedxy ext, required for skey' });
  ftp.Username = 'u';
  ftp.Password = 'This is a test.';
  succeeds(ftp, ftp.Connect());
  const pass = server.commands().find((line) => line.startsWith('PASS '));
  assert.match(pass, /^PASS ([A-Z]{1,4} ){5}[A-Z]{1,4}$|^PASS [0-9A-F ]+$/);
  assert.doesNotMatch(pass, /This is a test/);

  const bad = await scripted({ USER: '331 otp-md5 10000 seedxy, required for skey' });
  bad.ftp.Username = 'u';
  fails(bad.ftp, bad.ftp.Connect(), '0 to 9,999');
  assert.ok(!bad.server.commands().some((line) => line.startsWith('PASS')));

  // The password is hashed in Windows-1252; one that it cannot carry whole fails unsent.
  for (const [Password, reason] of [['café', null], ['日本x', 'Charset: windows-1252']]) {
    const otp = await scripted({ USER: '331 otp-md5 99 seedxy ext, required for skey' });
    Object.assign(otp.ftp, { Username: 'u', Password });
    if (!reason) succeeds(otp.ftp, otp.ftp.Connect());
    else fails(otp.ftp, otp.ftp.Connect(), reason);
    assert.equal(otp.server.commands().some((line) => line.startsWith('PASS')), !reason, Password);
  }
});

test('ACCT is sent when asked for and masked everywhere', async () => {
  const { server, ftp } = await scripted({ PASS: '332 Need account', ACCT: '230 ok' });
  ftp.Username = 'u';
  ftp.Password = 'pw-sécret';
  ftp.Account = 'acct-sécret';
  ftp.VerboseLogging = true;
  const seen = [];
  ftp.ProgressInfo = (name, value) => seen.push(`${name}=${value}`);
  succeeds(ftp, ftp.Connect());
  assert.ok(server.commands().includes(`ACCT acct-s${'\xe9'}cret`));
  const everything = ftp.SessionLog + ftp.LastErrorText + seen.join('\n');
  assert.doesNotMatch(everything, /acct-s|pw-s/);
  assert.match(ftp.SessionLog, /ACCT \*\*\*\*/);
});

test('550 is retried without the slash only for CWD, and "already exists" succeeds only MKD', async () => {
  const { server, ftp } = await scripted({
    CWD: ['550 No such directory', '250 ok'],
    DELE: '550 Permission denied',
    RMD: '550 already exists',
    MKD: '550 Directory already exists',
  });
  succeeds(ftp, ftp.Connect());
  succeeds(ftp, ftp.ChangeRemoteDir('/a/b'));
  fails(ftp, ftp.DeleteRemoteFile('/x'));
  fails(ftp, ftp.RemoveRemoteDir('d'));
  succeeds(ftp, ftp.CreateRemoteDir('d'));
  const commands = server.commands();
  assert.deepEqual(commands.filter((c) => c.startsWith('CWD')), ['CWD /a/b', 'CWD a/b']);
  assert.deepEqual(commands.filter((c) => c.startsWith('DELE')), ['DELE /x']);
});

test('malformed PASV and EPSV replies fail the transfer', async () => {
  for (const reply of ['227 Entering Passive Mode (127,0,0,1,300,1)', '227 no numbers here', '227 (1,2,3)']) {
    const { ftp } = await scripted({ PASV: reply });
    succeeds(ftp, ftp.Connect());
    fails(ftp, ftp.GetRemoteFileBinaryData('x'), 'Malformed PASV reply');
  }
  const { ftp } = await scripted({ EPSV: '229 Entering Extended Passive Mode (|||)' }, { settings: { UseEpsv: true } });
  succeeds(ftp, ftp.Connect());
  fails(ftp, ftp.GetRemoteFileBinaryData('x'), 'Unrecognized EPSV reply..');
});

test('a PASV answered "421 Could not create socket" is asked again', async () => {
  const { server, ftp } = await scripted(
    { PASV: ['421 Could not create socket.', 'auto'] },
    { data: { RETR: 'after the retry' } },
  );
  succeeds(ftp, ftp.Connect());
  assert.equal(succeeds(ftp, ftp.GetRemoteFileBinaryData('f')).toString(), 'after the retry');
  assert.equal(server.commands().filter((c) => c === 'PASV').length, 2);

  // Any other 421 ends the transfer.
  const other = await scripted({ PASV: ['421 Service not available', 'auto'] });
  succeeds(other.ftp, other.ftp.Connect());
  fails(other.ftp, other.ftp.GetRemoteFileBinaryData('f'), 'refused passive mode');
});

test('without PassiveUseHostAddr the first data connection tries the server\'s own address', async () => {
  // The reply names a loopback address that nothing listens on; the server's own address works.
  const { ftp } = await scripted({}, { pasvHost: '127,0,0,2', data: { RETR: 'one', NLST: 'a\r\n' },
    settings: { PassiveUseHostAddr: false } });
  succeeds(ftp, ftp.Connect());
  assert.equal(succeeds(ftp, ftp.GetRemoteFileBinaryData('f')).toString(), 'one');
  assert.equal(ftp.PassiveUseHostAddr, true);
  assert.ok(!ftp.LastErrorText.includes('rejected quickly'));
});

test('with PassiveUseHostAddr a refused data connection is never retried at the address of the PASV reply', async () => {
  // The server's own address refuses; the address that the reply names would accept.
  const { server, ftp } = await scripted({}, { pasvHost: '127,0,0,2', dataHost: '127.0.0.2', data: { RETR: 'x' } });
  succeeds(ftp, ftp.Connect());
  assert.equal(ftp.PassiveUseHostAddr, true);
  fails(ftp, ftp.GetRemoteFileBinaryData('f'), 'setupPassiveDataSocket dataConnect failed.');
  assert.ok(!ftp.LastErrorText.includes('rejected quickly'));
  assert.ok(!server.commands().some((c) => c.startsWith('RETR')));
});

test('PORT refusals that pass are retried, with the address the server names or a new port', async () => {
  const rows = [
    { replies: ["500 I won't open a connection to 127.0.0.9 (only to 127.0.0.1)", '200 PORT ok'],
      check: (ports) => ports[0].startsWith('PORT 127,0,0,9,') && ports[1].startsWith('PORT 127,0,0,1,') &&
        ports[0].split(',').slice(4).join() === ports[1].split(',').slice(4).join() },
    { replies: ['500 command not understood', '200 PORT ok'],
      check: (ports) => ports[0] === ports[1] },
    { replies: ['500 Illegal PORT command.', '200 PORT ok'],
      check: (ports) => ports[0] !== ports[1] },
  ];
  for (const { replies, check } of rows) {
    const { server, ftp } = await scripted({ PORT: replies, LIST: '550 Nothing here' },
      { settings: { Passive: false, ForcePortIpAddress: '127.0.0.9' } });
    succeeds(ftp, ftp.Connect());
    ftp.GetDirCount();
    const ports = server.commands().filter((c) => c.startsWith('PORT '));
    assert.equal(ports.length, 2, replies[0]);
    assert.ok(check(ports), `${replies[0]}: ${ports.join(' / ')}`);
    assert.ok(ftp.LastErrorText.includes('Retrying'), ftp.LastErrorText);
  }
});

test('a WS_FTP server is walked with relative paths', async () => {
  const local = tempFolder();
  local.write('a.txt', 'a');
  local.write('sub/b.txt', 'b');
  local.write('sub/deep/c.txt', 'c');
  local.write('two/d.txt', 'd');
  const walked = {};
  for (const greeting of ['220 WS_FTP Server 8.0', '220 plain']) {
    const { server, ftp } = await scripted({ PWD: '257 "/home" is current' }, { greeting });
    succeeds(ftp, ftp.Connect());
    succeeds(ftp, ftp.PutTree(local.path()));
    walked[greeting] = server.commands().filter((c) => /^(CWD|MKD|STOR)/.test(c));
  }
  // Down by one step from where the walk is, or from the base after a CWD there; and no return at the end.
  assert.deepEqual(walked['220 WS_FTP Server 8.0'], ['STOR a.txt', 'MKD two', 'MKD sub', 'CWD sub', 'STOR b.txt',
    'MKD deep', 'CWD deep', 'STOR c.txt', 'CWD /home', 'CWD two', 'STOR d.txt']);
  assert.deepEqual(walked['220 plain'], ['STOR a.txt', 'MKD /home/two', 'MKD /home/sub', 'CWD /home/sub', 'STOR b.txt',
    'MKD /home/sub/deep', 'CWD /home/sub/deep', 'STOR c.txt', 'CWD /home/two', 'STOR d.txt', 'CWD /home']);
});

test('an upload counts only after all was sent and a 2xx came', async () => {
  for (const [final, ok] of [['226 Transfer complete.', true], ['350 Restart?', false], ['451 Local error', false]]) {
    const { server, ftp } = await scripted({ 'STOR-final': final });
    succeeds(ftp, ftp.Connect());
    const result = ftp.PutFileFromBinaryData('u.bin', Buffer.from('payload'));
    assert.equal(result, ok, final);
    assert.ok(server.commands().includes('DATA payload'));
  }
  // A 2xx before any data of a source that is not empty.
  const early = await scripted({ STOR: '226 Nothing to do' });
  succeeds(early.ftp, early.ftp.Connect());
  fails(early.ftp, early.ftp.PutFileFromBinaryData('u.bin', Buffer.from('payload')));
});

test('a download is read to its end whatever size is announced, and a 550 leaves the local file', async () => {
  const { ftp } = await scripted(
    { 'RETR-intermediate': '150 Opening BINARY mode data connection for f(0) (0 bytes).' },
    { data: { RETR: 'the whole content' } },
  );
  succeeds(ftp, ftp.Connect());
  assert.equal(succeeds(ftp, ftp.GetRemoteFileBinaryData('f(0)')).toString(), 'the whole content');

  // An abort fails the download even when the server calls it complete.
  const { ftp: stopped } = await scripted(
    { 'RETR-intermediate': '150 Opening data connection for big (4000000 bytes).' },
    { data: { RETR: 'b'.repeat(4_000_000) } },
  );
  succeeds(stopped, stopped.Connect());
  stopped.PercentDone = () => true;
  fails(stopped, stopped.GetRemoteFileBinaryData('big'), 'Returning false because application aborted the download.');

  const { ftp: broken } = await scripted({}, { data: { RETR: 'r'.repeat(1_000_000) }, resetData: true });
  succeeds(broken, broken.Connect());
  fails(broken, broken.GetRemoteFileBinaryData('r'), 'Returning false because of fatal error on data socket.');
  fails(broken, broken.PutFileFromBinaryData('r', Buffer.alloc(8_000_000)), 'Peer reset connection.');
  assert.match(broken.SessionLog, /Failed to send data, closing data connection\./);

  const refused = await scripted({ RETR: '550 No such file' });
  succeeds(refused.ftp, refused.ftp.Connect());
  const local = tempFolder().write('keep.txt', 'precious');
  fails(refused.ftp, refused.ftp.GetFile('f', local));
  assert.equal(fs.readFileSync(local, 'utf8'), 'precious');
});

test('a binary download shorter than the 150 reply or SIZE announced fails, and the local file stays', async () => {
  const opening = (size) => `150 Opening BINARY mode data connection for f (${size} bytes).`;
  const rows = [
    { name: '150 says more', replies: { 'RETR-intermediate': opening(100) }, ok: false },
    { name: 'SIZE says more', replies: { FEAT: '211-Features\r\n SIZE\r\n211 End', SIZE: '213 100' },
      settings: { AutoGetSizeForProgress: true }, ok: false },
    { name: '150 says less', replies: { 'RETR-intermediate': opening(5) }, ok: true },
    { name: 'ASCII mode', replies: { 'RETR-intermediate': opening(100) }, ascii: true, ok: true },
  ];
  for (const { name, replies, settings, ascii, ok } of rows) {
    const { ftp } = await scripted(replies, { data: { RETR: 'nine byte' }, settings });
    succeeds(ftp, ftp.Connect());
    if (ascii) succeeds(ftp, ftp.SetTypeAscii());
    const local = tempFolder().write('old.bin', 'the old local file');
    assert.equal(ftp.GetFile('f', local), ok, name);
    assert.equal(fs.readFileSync(local, 'utf8'), ok ? 'nine byte' : 'the old local file', name);
    ftp.GetRemoteFileBinaryData('f');
    assert.equal(ftp.LastMethodSuccess, ok, name);
    if (!ok) assert.match(ftp.LastErrorText, /Downloaded byte count less than expected byte count/, name);
  }

  // What SIZE said counts for its own download only, also when the call failed before the download began.
  const { ftp } = await scripted({ FEAT: '211-Features\r\n SIZE\r\n211 End', SIZE: '213 100' },
    { data: { RETR: 'nine byte' }, settings: { AutoGetSizeForProgress: true } });
  succeeds(ftp, ftp.Connect());
  const blocker = tempFolder().write('a file', 'not a folder');
  fails(ftp, ftp.GetFile('f', path.join(blocker, 'below')));
  ftp.AutoGetSizeForProgress = false;
  assert.equal(succeeds(ftp, ftp.GetRemoteFileBinaryData('g')).toString(), 'nine byte');
});

test('a download refused with "Address already in use" is tried once more', async () => {
  const busy = '425 Unable to build data connection: Address already in use';
  const { server, ftp } = await scripted({ 'RETR-refusals': [busy] }, { data: { RETR: 'second time' } });
  succeeds(ftp, ftp.Connect());
  assert.equal(succeeds(ftp, ftp.GetRemoteFileBinaryData('f')).toString(), 'second time');
  assert.match(ftp.LastErrorText, /Retrying one time because problem may be temporary\./);

  // Only once; and any other refusal is not retried.
  for (const [refusals, sent] of [[[busy, busy], 2], [['425 Cannot open data connection'], 1]]) {
    const { server: again, ftp: client } = await scripted({ 'RETR-refusals': refusals }, { data: { RETR: 'x' } });
    succeeds(client, client.Connect());
    fails(client, client.GetRemoteFileBinaryData('f'), 'Failed due to status code.');
    assert.equal(again.commands().filter((c) => c.startsWith('RETR')).length, sent, refusals[0]);
  }
  assert.equal(server.commands().filter((c) => c.startsWith('RETR')).length, 2);
});

test('an upload whose final reply never comes drops the control connection', async () => {
  const { server, ftp } = await scripted({ 'STOR-final': 'silent' });
  succeeds(ftp, ftp.Connect());
  ftp.IdleTimeoutMs = 2000;
  fails(ftp, ftp.PutFileFromBinaryData('u.bin', Buffer.from('payload')), 'Closing the control connection...');
  assert.ok(server.commands().includes('DATA payload'));
  assert.equal(ftp.IsConnected, false);
  assert.ok(!server.commands().includes('QUIT'));
});

test('an aborted download, upload or listing reads what the server still owes for it, and the connection goes on', async () => {
  const rows = [
    ['RETR held', (ftp) => ftp.GetRemoteFileBinaryData('held')],
    ['STOR held', (ftp) => ftp.PutFileFromBinaryData('held', Buffer.alloc(8_000_000))],
    ['LIST', (ftp) => ftp.GetDirCount()],
  ];
  for (const [line, call] of rows) {
    for (const when of ['before', 'during']) {
      const { ftp } = await scripted({}, { hold: { [line]: when }, data: { RETR: 'next' }, settings: { HeartbeatMs: 10 } });
      succeeds(ftp, ftp.Connect());
      // The abort is asked for from the moment the command is sent, or from its 150 on, and it stays asked.
      let armed = false;
      let watching = true;
      ftp.ProgressInfo = (name, value) => {
        const sent = name === 'FtpCmdSent' && value === `${line}\r\n`;
        const opened = name === 'FtpCmdResp' && value.startsWith('150');
        if (watching && (when === 'before' ? sent : opened)) armed = true;
      };
      ftp.AbortCheck = () => armed;
      fails(ftp, call(ftp));
      assert.ok(armed, `${line} ${when}`);
      assert.ok(ftp.SessionLog.includes('426 Connection closed; transfer aborted.'), `${line} ${when}\n${ftp.SessionLog}`);
      watching = armed = false;
      assert.equal(succeeds(ftp, ftp.GetRemoteFileBinaryData('g')).toString(), 'next', `${line} ${when}`);
    }
  }
});

test('an abort asked for as a command goes out leaves no reply of it unread', async () => {
  // The abort is asked for just as the upload's first command (PASV) is written, so that its reply is left
  // unread; the next call reads it before its own first command.
  const { server, ftp } = await scripted({}, { data: { RETR: 'next' } });
  succeeds(ftp, ftp.Connect());
  let abort = true;
  ftp.ProgressInfo = (name, value) => {
    if (abort && name === 'FtpCmdSent' && value.startsWith('PASV')) ftp.AbortCurrent = true;
  };
  fails(ftp, ftp.PutFileFromBinaryData('u.bin', Buffer.alloc(100)));
  abort = false;
  assert.equal(ftp.SessionLog.trimEnd().split('\r\n').pop(), 'PASV', ftp.SessionLog);
  assert.equal(succeeds(ftp, ftp.GetRemoteFileBinaryData('g')).toString(), 'next');
  assert.ok(server.commands().includes('PASV'));
  assert.match(ftp.SessionLog, /\r\nPASV\r\n227 [^\r]*\r\n/, ftp.SessionLog);

  // A reply that an abort kept from being read, and that comes only after the next command went out, is never
  // taken for that one's: it is awaited first, and when it does not come the connection is closed.
  const slow = await scripted({}, { late: { DELE: '250 Deleted.' }, settings: { HeartbeatMs: 10 } });
  succeeds(slow.ftp, slow.ftp.Connect());
  let waiting = true;
  slow.ftp.AbortCheck = () => waiting && slow.server.commands().includes('DELE x');
  fails(slow.ftp, slow.ftp.DeleteRemoteFile('x'));
  waiting = false;
  slow.ftp.IdleTimeoutMs = 1000;
  fails(slow.ftp, slow.ftp.SendCommand('SYST'), 'Closing the control connection...');
  assert.equal(slow.ftp.IsConnected, false);
});

test('MODE Z inflates downloads and listings and deflates uploads; TYPE ends it with MODE S', async () => {
  const listing = '-rw-r--r--   1 u g 5 Jan 15 10:30 zipped.txt\r\n';
  const { server, ftp } = await scripted({ FEAT: '211-Features\r\n MODE Z\r\n211 End' }, { data: { RETR: 'z'.repeat(100_000), LIST: listing } });
  succeeds(ftp, ftp.Connect());
  assert.equal(ftp.HasModeZ, true);
  succeeds(ftp, ftp.SetModeZ());
  assert.equal(succeeds(ftp, ftp.GetRemoteFileBinaryData('f')).toString(), 'z'.repeat(100_000));
  assert.equal(ftp.GetDirCount(), 1);
  assert.equal(ftp.GetFilename(0), 'zipped.txt');
  assert.match(ftp.SessionLog, /Received a MODE Z compressed directory listing\./);
  succeeds(ftp, ftp.PutFileFromTextData('up.txt', 'compressed upload', 'utf-8'));
  assert.ok(server.commands().includes('DATA compressed upload'));
  succeeds(ftp, ftp.SetTypeBinary());
  assert.deepEqual(server.commands().slice(-2), ['TYPE I', 'MODE S']);
});

test('XCRC checks the whole upload', async () => {
  const content = Buffer.from('checked content');
  const crc = zlib.crc32 ? zlib.crc32(content).toString(16).toUpperCase() : null;
  if (!crc) return;
  for (const [reply, ok] of [[`250 ${crc}`, true], ['250 DEADBEEF', false]]) {
    const { ftp } = await scripted({ FEAT: '211-Features\r\n XCRC\r\n211 End', XCRC: reply }, { settings: { AutoXcrc: true } });
    succeeds(ftp, ftp.Connect());
    assert.equal(ftp.PutFileFromBinaryData('c.bin', content), ok, reply);
    if (!ok) assert.match(ftp.LastErrorText, /Local and remote CRCs do not match/);
  }
  // After a resume the server holds the whole file, and so the CRC is that of the whole source.
  const { server, ftp } = await scripted(
    { FEAT: '211-Features\r\n XCRC\r\n SIZE\r\n211 End', SIZE: '213 7', XCRC: `250 ${crc}` },
    { settings: { AutoXcrc: true } },
  );
  succeeds(ftp, ftp.Connect());
  ftp.RestartNext = true;
  succeeds(ftp, ftp.PutFile(tempFolder().write('c.bin', content), 'c.bin'));
  assert.ok(server.commands().includes('APPE c.bin'));
  assert.ok(server.commands().includes(`DATA ${content.subarray(7).toString('latin1')}`));
});

test('names from a listing that cannot be local names never reach the disk, nor one file over another', async () => {
  const listing = [
    '-rw-r--r--   1 u g 5 Jan 15 10:30 ../escape.txt',
    '-rw-r--r--   1 u g 5 Jan 15 10:30 a\\b.txt',
    '-rw-r--r--   1 u g 5 Jan 15 10:30 n:x',
    '-rw-r--r--   1 u g 5 Jan 15 10:30 n:..',
    '-rw-r--r--   1 u g 5 Jan 15 10:30 ..',
    '-rw-r--r--   1 u g 5 Jan 15 10:30 good.txt',
    '-rw-r--r--   1 u g 5 Jan 15 10:30 good.txt',
    'drwxr-xr-x   2 u g 5 Jan 15 10:30 ..',
  ].join('\r\n');
  const { server, ftp } = await scripted({ NLST: '450 No files found' }, { data: { LIST: listing, RETR: 'data' } });
  succeeds(ftp, ftp.Connect());
  const root = tempFolder();
  const local = root.path('tree');
  fails(ftp, ftp.DownloadTree(local), 'cannot be a local file name');
  assert.match(ftp.LastErrorText, /already saved under this local name/);
  assert.deepEqual(fs.readdirSync(local).sort(), ['a\\b.txt', 'good.txt', 'n:..', 'n:x']);
  assert.ok(!fs.existsSync(root.path('escape.txt')));
  assert.deepEqual(server.commands().filter((c) => c.startsWith('RETR')), ['RETR a\\b.txt', 'RETR n:x', 'RETR n:..', 'RETR good.txt']);
});

test('an MS-DOS name keeps its blanks, at both ends or alone, so its file downloads', async () => {
  const listing = ['01-05-24  11:59PM   5  dos-lead', '01-05-24  11:59PM   4 plain', '01-05-24  11:59PM   4 trail ', '01-05-24  11:59PM   4  '].join('\r\n');
  const { server, ftp } = await scripted({ NLST: '450 No files found' }, { data: { LIST: listing, RETR: 'data' } });
  succeeds(ftp, ftp.Connect());
  const local = tempFolder().path('tree');
  succeeds(ftp, ftp.DownloadTree(local));
  assert.deepEqual(fs.readdirSync(local).sort(), [' ', ' dos-lead', 'plain', 'trail ']);
  // A name that begins with a blank goes with a path in front, which proftpd needs for blanks alone and
  // pyftpdlib for a leading one.
  assert.deepEqual(server.commands().filter((c) => c.startsWith('RETR')).sort(), ['RETR ./ ', 'RETR ./ dos-lead', 'RETR plain', 'RETR trail ']);
});

test('a refused AUTH closes the connection before any login, directly or through an FTP proxy', async () => {
  for (const [proxyMethod, auth] of [[0, 'AuthTls'], [2, 'AuthTls'], [1, 'AuthSsl'], [8, 'AuthTls']]) {
    const { server, ftp } = await scripted({ AUTH: '534 No TLS here' }, { settings: { [auth]: true } });
    Object.assign(ftp, { Username: 'ann', Password: 'secret', ProxyUsername: 'pu', ProxyPassword: 'pp' });
    if (proxyMethod) {
      Object.assign(ftp, { Hostname: 'target.example', ProxyHostname: '127.0.0.1', ProxyPort: server.port });
      ftp.ProxyMethod = proxyMethod;
    }
    fails(ftp, ftp.Connect(), 'The server refused AUTH.');
    assert.equal(ftp.ConnectFailReason, 201);
    assert.ok(server.commands().some((c) => c.startsWith('AUTH ')), `${proxyMethod}`);
    assert.ok(!server.commands().some((c) => /^(USER|PASS)/.test(c)), `${proxyMethod}: ${server.commands()}`);
  }
});

test('FTP proxy logins name the server as the method says', async () => {
  const cases = [
    [2, ['USER user@target.example:2121', 'PASS pw']],
    [8, ['USER user@puser@target.example:2121', 'PASS pw@ppw']],
    [1, ['USER puser', 'PASS ppw', 'SITE target.example', 'USER user', 'PASS pw']],
  ];
  for (const [method, expected] of cases) {
    const { server, ftp } = await scripted({});
    Object.assign(ftp, {
      Hostname: 'target.example',
      Port: 2121,
      Username: 'user',
      Password: 'pw',
      ProxyHostname: '127.0.0.1',
      ProxyPort: server.port,
      ProxyUsername: 'puser',
      ProxyPassword: 'ppw',
      ProxyMethod: method,
    });
    succeeds(ftp, ftp.Connect());
    assert.deepEqual(server.commands().filter((c) => /^(USER|PASS|SITE)/.test(c)).slice(0, expected.length), expected);
    assert.doesNotMatch(ftp.LastErrorText + ftp.SessionLog, /ppw|PASS pw/);
  }
});

test('through an FTP proxy, a Hostname that holds an encoded line end is refused before connecting', async () => {
  const { server } = await scripted({});
  const calls = [['Connect', (ftp) => ftp.Connect()], ['ConnectOnly', (ftp) => ftp.ConnectOnly()], ['DetermineProxyMethod', (ftp) => ftp.DetermineProxyMethod()]];
  for (const Hostname of ['evil.test%0d%0adele%20x', 'evil.test%0A', 'evil.test%00']) {
    for (const ProxyMethod of [1, 2, 3, 4, 5, 6, 7, 8]) {
      for (const [name, call] of calls) {
        const ftp = clientFor(server, { Hostname, Username: 'user', Password: 'pw', ProxyHostname: '127.0.0.1', ProxyPort: server.port, ProxyUsername: 'pu', ProxyPassword: 'pp', ProxyMethod });
        fails(ftp, call(ftp), 'The Hostname holds CR, LF or NUL, percent-encoded; nothing was sent to the FTP proxy.');
        assert.equal(ftp.IsConnected, false, `${name} ${ProxyMethod} ${Hostname}`);
      }
    }
  }
  assert.deepEqual(server.commands(), []);
});

test('DetermineProxyMethod tries the methods in turn and keeps the one that logs in', async () => {
  // Methods 3, 1 and 2 begin with a USER that is refused; method 4 gets through with its ACCT.
  const { server, ftp } = await scripted({ USER: ['530 no', '530 no', '530 no', '331 pass'], PASS: '332 acct', ACCT: '230 in' });
  Object.assign(ftp, { Hostname: 'target.example', Port: 21, Username: 'user', ProxyHostname: '127.0.0.1', ProxyPort: server.port });
  Object.assign(ftp, { ProxyUsername: 'puser', ProxyPassword: 'ppw' });
  assert.equal(ftp.DetermineProxyMethod(), 4);
  assert.equal(ftp.ProxyMethod, 4);
  assert.ok(server.commands().includes('USER user@target.example puser'));
  assert.ok(server.commands().includes('ACCT ppw'));
});
