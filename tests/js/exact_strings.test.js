'use strict';

// A string that goes into a protocol command, or names what a command acts on, is taken whole: a NUL in it
// fails the call before anything is sent. Cut at the NUL, "victim\0-old" would act on "victim". Each row is a
// logged-in session with a real server, and the victim is still there afterwards.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, fails, run, runTask, startPeer, succeeds, tempFolder } = require('../support');
const { startDovecot, users } = require('../support/dovecot');
const { startDovecotPop3 } = require('../support/dovecot_pop3');
const { sshKey, startSshd, user } = require('../support/sshd');
const { clientFor, startVsftpd } = require('../transfer/ftp/peers');

const nul = '\u0000-old';
const peers = {};
const smtpMail = tempFolder();

before(async () => {
  const keys = tempFolder();
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=localhost',
    '-days', '2', '-keyout', keys.path('key.pem'), '-out', keys.path('cert.pem')]);
  [peers.imap, peers.pop3, peers.ftp, peers.ssh, peers.smtp] = await Promise.all([
    startDovecot(),
    startDovecotPop3(),
    startVsftpd(),
    startSshd({ Subsystem: 'sftp /usr/lib/openssh/sftp-server' }),
    startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../mail/smtp_server.py'), 'starttls', String(port),
      smtpMail.path(''), keys.path('cert.pem'), keys.path('key.pem')]),
  ]);
});
after(() => Promise.all(Object.values(peers).map((peer) => peer.stop())));

function imapSession() {
  const imap = Object.assign(new quorvan.Imap(), { Port: peers.imap.port, KeepSessionLog: true });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  imap.CreateMailbox('victim');
  return { imap, intact: () => imap.ListMailboxes('', 'victim').Count === 1 };
}

function pop3Session() {
  peers.pop3.deliver('anna', ['Subject: victim\r\n\r\nbody\r\n']);
  const mailman = Object.assign(new quorvan.MailMan(), {
    MailHost: '127.0.0.1', MailPort: peers.pop3.port, PopUsername: 'anna', PopPassword: 'secret-1', ReadTimeout: 20,
  });
  const uidl = succeeds(mailman, mailman.GetUidls()).GetString(0);
  return { mailman, uidl, intact: () => peers.pop3.mailbox('anna').length === 1 };
}

function smtpSession() {
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: peers.smtp.port, ReadTimeout: 20 });
  return { mailman, intact: () => fs.readdirSync(smtpMail.path('')).length === 0 };
}

function ftpSession() {
  const ftp = clientFor(peers.ftp);
  fs.writeFileSync(path.join(peers.ftp.root, 'victim'), 'kept');
  succeeds(ftp, ftp.Connect());
  return { ftp, intact: () => fs.readFileSync(path.join(peers.ftp.root, 'victim'), 'utf8') === 'kept' };
}

function sshSession() {
  const folder = tempFolder();
  const victim = folder.write('victim', 'kept');
  const sftp = new quorvan.SFtp();
  succeeds(sftp, sftp.Connect('127.0.0.1', peers.ssh.port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  const scp = new quorvan.Scp();
  succeeds(scp, scp.UseSsh(peers.ssh.connect()));
  return { sftp, scp, victim, intact: () => fs.existsSync(victim) && fs.readFileSync(victim, 'utf8') === 'kept' };
}

const mime = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: x\r\n\r\nbody\r\n';

// [what, session, the call with the NUL]
const rows = [
  ['Imap.DeleteMailbox', imapSession, ({ imap }) => [imap, imap.DeleteMailbox(`victim${nul}`)]],
  ['Imap.RenameMailbox', imapSession, ({ imap }) => [imap, imap.RenameMailbox(`victim${nul}`, 'renamed')]],
  ['Imap.SelectMailbox', imapSession, ({ imap }) => [imap, imap.SelectMailbox(`victim${nul}`)]],
  ['Imap.Login', imapSession, ({ imap }) => [imap, imap.Login(`anna${nul}`, users.anna)]],
  ['MailMan.DeleteByUidl', pop3Session, ({ mailman, uidl }) => [mailman, mailman.DeleteByUidl(`${uidl}${nul}`)]],
  ['MailMan.SendMime', smtpSession, ({ mailman }) => [mailman, mailman.SendMime(`ann@example.com${nul}`, 'bob@example.org', mime)]],
  ['MailMan.SmtpSendRawCommand', smtpSession, ({ mailman }) => [mailman, mailman.SmtpSendRawCommand(`NOOP${nul}`, 'utf-8', false)]],
  ['Ftp2.DeleteRemoteFile', ftpSession, ({ ftp }) => [ftp, ftp.DeleteRemoteFile(`victim${nul}`)]],
  ['Ftp2.PutFileFromTextData', ftpSession, ({ ftp }) => [ftp, ftp.PutFileFromTextData(`victim${nul}`, 'replaced', 'utf-8')]],
  ['SFtp.RemoveFile', sshSession, ({ sftp, victim }) => [sftp, sftp.RemoveFile(`${victim}${nul}`)]],
  ['SFtp.RenameFileOrDir', sshSession, ({ sftp, victim }) => [sftp, sftp.RenameFileOrDir(`${victim}${nul}`, `${victim}.moved`)]],
  ['Scp.UploadString', sshSession, ({ scp, victim }) => [scp, scp.UploadString(`${victim}${nul}`, 'replaced', 'utf-8')]],
];

test('a NUL in a command string or a remote name fails the call, and nothing reaches the server', () => {
  for (const [what, session, call] of rows) {
    const state = session();
    const logged = state.imap?.SessionLog;
    const [object, result] = call(state);
    assert.ok(result === false || result === null, `${what} returned ${result}`);
    fails(object, result, 'holds a NUL character');
    assert.equal(state.imap?.SessionLog, logged, `${what} sent a command`);
    assert.ok(state.intact(), `${what} acted on the victim`);
  }
});

test('the Async twin refuses the same way, and a property keeps the whole string for its call to refuse', async () => {
  const { imap, intact } = imapSession();
  const task = imap.DeleteMailboxAsync(`victim${nul}`);
  await runTask(task);
  assert.equal(task.GetResultBool(), false);
  assert.match(task.ResultErrorText, /holds a NUL character/);
  assert.ok(intact());

  succeeds(imap, imap.SelectMailbox('INBOX'));
  imap.SearchCharset = `UTF-8${nul}`;
  fails(imap, imap.Search('SUBJECT "gr\u00fc\u00dfe"', true), 'The setting SearchCharset holds CR, LF or NUL');
  // A name that is not sent cannot hold a NUL either.
  assert.equal(imap.HasCapability(`IMAP4rev1${nul}`, 'CAPABILITY IMAP4rev1'), false);
  assert.match(imap.LastErrorText, /The argument name holds a NUL character at position 9,/);
});
