'use strict';

// A caller's text that would go into an FTP command line fails its call when it holds a CR, LF or NUL anywhere,
// at either end too: nothing is sent, and the session serves the next command. A scripted server shows what
// reached the wire; vsftpd and pyftpdlib show that the ordinary commands still work, plain and under TLS.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const test = require('node:test');
const { lineBreakRows: broken, succeeds, tempFolder } = require('../../support');
const { clientFor, startPyftpd, startScripted, startVsftpd } = require('./peers');

const refusal = /CR, LF or NUL|holds a NUL character/;

test('every member that writes a caller\'s text into a command sends nothing with a break in it', async () => {
  const basic = { USER: '331 Password please', PASS: '230 Welcome', SYST: '215 UNIX Type: L8', FEAT: '211-Features:\r\n SIZE\r\n MDTM\r\n211 End', PWD: '257 "/"' };
  const server = await startScripted({ replies: basic });
  const ftp = clientFor(server);
  succeeds(ftp, ftp.Connect());
  const local = tempFolder().write('local.txt', 'content\n');
  const members = [
    ['Quote', (text) => ftp.Quote(text), 'NOOP'],
    ['SendCommand', (text) => ftp.SendCommand(text), 'HELP'],
    ['Site', (text) => ftp.Site(text), 'CHMOD 644 a'],
    ['ChangeRemoteDir', (text) => ftp.ChangeRemoteDir(text), 'sub dir'],
    ['CreateRemoteDir', (text) => ftp.CreateRemoteDir(text), 'new dir'],
    ['RemoveRemoteDir', (text) => ftp.RemoveRemoteDir(text), 'old dir'],
    ['DeleteRemoteFile', (text) => ftp.DeleteRemoteFile(text), 'a file'],
    ['RenameRemoteFile, from', (text) => ftp.RenameRemoteFile(text, 'b'), 'a file'],
    ['GetSizeByName', (text) => ftp.GetSizeByName(text), 'a file'],
    ['SetRemoteFileDateTimeStr', (text) => ftp.SetRemoteFileDateTimeStr('Mon, 04 Jan 2027 01:02:03 GMT', text), 'a file'],
    ['GetRemoteFileTextData', (text) => ftp.GetRemoteFileTextData(text), 'a file'],
    ['PutFileFromTextData', (text) => ftp.PutFileFromTextData(text, 'x', 'utf-8'), 'a file'],
    ['PutFile', (text) => ftp.PutFile(local, text), 'a file'],
    // Values that were trimmed before they went out, and the second name of a rename, which is looked at
    // before the first command.
    ['RenameRemoteFile, to', (text) => ftp.RenameRemoteFile('a', text), 'b file'],
    ['MGetFiles', (text) => ftp.MGetFiles(text, tempFolder().path()), '*.txt'],
    ['DeleteMatching', (text) => ftp.DeleteMatching(text), '*.txt'],
  ];
  const wrong = [];
  for (const [member, call, base] of members) {
    for (const [row, text] of broken(base)) {
      const before = server.commands().length;
      const result = call(text);
      if (result !== null && result !== false && result !== -1) wrong.push(`${member}, ${row}: gave ${JSON.stringify(result)}`);
      else if (!refusal.test(ftp.LastErrorText)) wrong.push(`${member}, ${row}: ${ftp.LastErrorText.split("\r\n").slice(-5, -3).join(" | ")}`);
      const sent = server.commands().slice(before);
      if (sent.length) wrong.push(`${member}, ${row}: sent ${JSON.stringify(sent)}`);
    }
  }
  // A plan line ends with LF or CR LF: a lone CR or a NUL in it fails the plan before anything is sent.
  for (const [name, bad] of [['CR', '\r'], ['NUL', '\0']]) {
    for (const [where, line] of [['start', `${bad}p,${local},a.txt`], ['middle', `p,${local},a${bad}b.txt`], ['end', `p,${local},a.txt${bad}`]]) {
      const before = server.commands().length;
      const result = ftp.PutPlan(`c,/\r\nd,sub\r\n${line}\r\n`, '');
      if (result !== false) wrong.push(`PutPlan, ${name} at the ${where}: gave ${result}`);
      else if (!/CR or NUL|holds a NUL character/.test(ftp.LastErrorText)) wrong.push(`PutPlan, ${name} at the ${where}: ${ftp.LastErrorText.split('\r\n').slice(-5, -3).join(' | ')}`);
      const sent = server.commands().slice(before);
      if (sent.length) wrong.push(`PutPlan, ${name} at the ${where}: sent ${JSON.stringify(sent)}`);
    }
  }
  // In a command charset of two bytes a character, a name that is not 7-bit holds NUL bytes on the wire: a
  // transfer is refused on those bytes before its data connection is asked for. U+0D0A is CR LF there: a
  // rename or a plan that would send it sends nothing at all, and a plan records no line as done.
  ftp.CommandCharset = 'utf-16be';
  const doneFiles = [];
  const plan = (line) => {
    doneFiles.push(tempFolder().path('done.txt'));
    return ftp.PutPlan(`c,/\r\nd,before\r\n${line}\r\nd,after\r\n`, doneFiles.at(-1));
  };
  for (const [member, call] of [
    ['PutFile', () => ftp.PutFile(local, 'caf\u00e9.txt')],
    ['GetFile', () => ftp.GetFile('caf\u00e9.txt', tempFolder().path("got.txt"))],
    ['GetRemoteFileTextData', () => ftp.GetRemoteFileTextData('caf\u00e9.txt')],
    ['RenameRemoteFile, from', () => ftp.RenameRemoteFile('a\u0d0a', 'b')],
    ['RenameRemoteFile, to', () => ftp.RenameRemoteFile('a', 'b\u0d0a')],
    ['PutPlan, c, line', () => plan('c,/x\u0d0a')],
    ['PutPlan, d, line', () => plan('d,x\u0d0a')],
    ['PutPlan, p, line', () => plan(`p,${local},x\u0d0a.txt`)],
    ['PutPlan, NUL on the wire', () => plan('d,caf\u00e9')],
  ]) {
    const before = server.commands().length;
    const result = call();
    if (result !== null && result !== false) wrong.push(`${member}, utf-16be: gave ${JSON.stringify(result)}`);
    else if (!refusal.test(ftp.LastErrorText)) wrong.push(`${member}, utf-16be: ${ftp.LastErrorText.split('\r\n').slice(-5, -3).join(' | ')}`);
    const sent = server.commands().slice(before);
    if (sent.length) wrong.push(`${member}, utf-16be: sent ${JSON.stringify(sent)}`);
  }
  ftp.CommandCharset = 'utf-8';
  for (const done of doneFiles.filter((file) => fs.existsSync(file))) wrong.push(`PutPlan, done file: ${JSON.stringify(fs.readFileSync(done, 'utf8'))}`);
  assert.deepEqual(wrong, []);
  // The session goes on.
  succeeds(ftp, ftp.Quote('  NOOP  '));
  assert.equal(server.commands().at(-1), 'NOOP');
});

for (const [name, start, settings] of [
  ['vsftpd', () => startVsftpd(), {}],
  ['vsftpd, AUTH TLS', () => startVsftpd({ tls: true }), { AuthTls: true }],
  ['pyftpdlib', () => startPyftpd(), { Username: 'tester', Password: 'secret' }],
]) {
  test(`${name}: Quote, SendCommand and ChangeRemoteDir with a break fail, and the ordinary commands still work`, async () => {
    const server = await start();
    const ftp = clientFor(server, settings);
    succeeds(ftp, ftp.Connect());
    succeeds(ftp, ftp.CreateRemoteDir('plain'));
    const wrong = [];
    for (const [row, text] of broken('NOOP')) {
      if (ftp.Quote(text) !== false || !refusal.test(ftp.LastErrorText)) wrong.push(`Quote, ${row}`);
      if (ftp.SendCommand(text) !== null) wrong.push(`SendCommand, ${row}`);
    }
    for (const [row, text] of broken('plain')) {
      if (ftp.ChangeRemoteDir(text) !== false || !refusal.test(ftp.LastErrorText)) wrong.push(`ChangeRemoteDir, ${row}`);
    }
    assert.deepEqual(wrong, []);
    succeeds(ftp, ftp.Quote('NOOP'));
    assert.match(succeeds(ftp, ftp.SendCommand('SYST')), /^215 /);
    assert.match(succeeds(ftp, ftp.SendCommand('HELP')), /^214/);
    const home = succeeds(ftp, ftp.GetCurrentRemoteDir());
    succeeds(ftp, ftp.ChangeRemoteDir('plain'));
    assert.equal(succeeds(ftp, ftp.GetCurrentRemoteDir()), `${home.replace(/\/$/, '')}/plain`);
    succeeds(ftp, ftp.Disconnect());
    await server.stop?.();
  });
}
