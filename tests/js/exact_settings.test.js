'use strict';

// A credential or a setting that goes into a protocol line is sent as it was given, or not at all. The binding
// keeps a NUL in it (cut there, "secret\0junk" would log in as "secret"), and a CR, LF or NUL fails the call
// that would send it, before a byte of it leaves, with a log line that does not show it. Each row is a real
// server that would accept the cut, trimmed or stripped value.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { fails, quorvan, run, runTask, startPeer, tempFolder } = require('../support');
const { startRecorder } = require('../support/recorder');
const { startDovecotPop3, users } = require('../support/dovecot_pop3');
const { sshKey, startSshd, user } = require('../support/sshd');
const { clientFor, startPyftpd } = require('../transfer/ftp/peers');

const nul = '\u0000junk';
const crlf = '\r\nX-Injected: 1';
const peers = {};
const smtpMail = tempFolder();
const received = tempFolder().path('received');

before(async () => {
  fs.writeFileSync(received, '');
  const keys = tempFolder();
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=localhost',
    '-days', '2', '-keyout', keys.path('key.pem'), '-out', keys.path('cert.pem')]);
  [peers.pop3, peers.ftp, peers.ssh, peers.http, peers.smtp] = await Promise.all([
    startDovecotPop3(),
    startPyftpd(),
    startSshd(),
    startRecorder(received),
    startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../mail/smtp_server.py'), 'plain', String(port),
      smtpMail.path(''), keys.path('cert.pem'), keys.path('key.pem')]),
  ]);
  peers.pop3.deliver('anna', ['Subject: kept\r\n\r\nbody\r\n']);
});
after(() => Promise.all(Object.values(peers).map((peer) => peer.stop())));

const mime = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: x\r\n\r\nbody\r\n';

// Each gives the object, the call's result, and whether nothing reached the server.
function smtp(settings) {
  const mailman = Object.assign(new quorvan.MailMan(), {
    SmtpHost: '127.0.0.1', SmtpPort: peers.smtp.port, StartTLSifPossible: false, ReadTimeout: 20,
    SmtpUsername: 'ann', SmtpPassword: 'secret pw', ...settings,
  });
  const result = mailman.SendMime('ann@example.com', 'bob@example.org', mime);
  return [mailman, result, mailman.SmtpSessionLog === '' && fs.readdirSync(smtpMail.path('')).length === 0];
}

function pop3(settings) {
  const mailman = Object.assign(new quorvan.MailMan(), {
    MailHost: '127.0.0.1', MailPort: peers.pop3.port, PopUsername: 'anna', PopPassword: users.anna, ReadTimeout: 20,
    ...settings,
  });
  return [mailman, mailman.GetMailboxCount(), mailman.Pop3SessionLog === ''];
}

function ftp(settings) {
  const client = clientFor(peers.ftp, { Username: 'tester', Password: 'secret', KeepSessionLog: true, ...settings });
  return [client, client.Connect(), client.SessionLog === ''];
}

const nothingReceived = () => fs.readFileSync(received).length === 0;

function http(setUp) {
  const client = new quorvan.Http();
  setUp(client);
  return [client, client.QuickGetStr(`http://127.0.0.1:${peers.http.port}/`), nothingReceived()];
}

function rest(setUp) {
  const client = new quorvan.Rest();
  client.Connect('127.0.0.1', peers.http.port, false, false);
  setUp(client);
  return [client, client.FullRequestNoBody('GET', '/'), nothingReceived()];
}

function upload(settings) {
  const client = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: peers.http.port, Path: '/', ...settings });
  client.AddParam('a', '1');
  return [client, client.BlockingUpload(), nothingReceived()];
}

// [what, the call, the secret that the log must not show]
const rows = [
  ['MailMan.SmtpPassword with a NUL', () => smtp({ SmtpPassword: `secret pw${nul}` }), 'secret pw'],
  ['MailMan.OAuth2AccessToken with a NUL', () => smtp({ SmtpPassword: '', OAuth2AccessToken: `token-123${nul}` }), 'token-123'],
  ['MailMan.SmtpUsername with a line break', () => smtp({ SmtpUsername: 'ann\r\n' })],
  ['MailMan.HeloHostname with a NUL', () => smtp({ HeloHostname: `client.test${nul}` })],
  ['MailMan.PopPassword with a NUL', () => pop3({ PopPassword: `${users.anna}${nul}` }), users.anna],
  ['MailMan.PopPassword with a line break', () => pop3({ PopPassword: `${users.anna}\r\n` }), users.anna],
  ['MailMan.PopUsername with a NUL', () => pop3({ PopUsername: `anna${nul}` })],
  // A local address with a line break is kept as given, not trimmed into another one.
  ['MailMan.ClientIpAddress with a line break before it', () => smtp({ ClientIpAddress: '\r\n127.0.0.1' })],
  ['Ftp2.ClientIpAddress with a line break after it', () => ftp({ ClientIpAddress: '127.0.0.1\n' })],
  ['Http.ClientIpAddress with a CR before it', () => http((client) => { client.ClientIpAddress = '\r127.0.0.1'; })],
  ['Upload.ClientIpAddress with a NUL', () => upload({ ClientIpAddress: `127.0.0.1${nul}` })],
  ['Ftp2.Password with a NUL', () => ftp({ Password: `secret${nul}` }), 'secret'],
  ['Ftp2.Username with a NUL', () => ftp({ Username: `tester${nul}` })],
  ['Ftp2.Account with a line break', () => ftp({ Account: `acct${crlf}` })],
  ['Http.Password with a NUL', () => http((client) => Object.assign(client, { Login: 'ann', Password: `pw-1${nul}`, BasicAuth: true })), 'pw-1'],
  ['Http.Login with a line break', () => http((client) => Object.assign(client, { Login: `ann${crlf}`, Password: 'pw-1', BasicAuth: true })), 'pw-1'],
  ['Http.AuthToken with a line break', () => http((client) => { client.AuthToken = `tok-1${crlf}`; }), 'tok-1'],
  ['Http.UserAgent with a line break', () => http((client) => { client.UserAgent = `agent${crlf}`; })],
  ['Http.SetRequestHeader with a line break', () => http((client) => client.SetRequestHeader('X-Note', `a${crlf}`))],
  ['Upload.Password with a NUL', () => upload({ Login: 'ann', Password: `pw-4${nul}` }), 'pw-4'],
  ['Rest.AddHeader with a line break', () => rest((client) => client.AddHeader('X-Note', `a${crlf}`))],
  ['Rest.Authorization with a line break', () => rest((client) => { client.Authorization = `Bearer tok-2${crlf}`; }), 'tok-2'],
  ['Rest.SetAuthOAuth2 with a line break in the token', () => rest((client) => {
    client.SetAuthOAuth2(Object.assign(new quorvan.OAuth2(), { AccessToken: `tok-3${crlf}` }));
  }), 'tok-3'],
  ['Rest.SetAuthOAuth2 with a line end after the token', () => rest((client) => {
    client.SetAuthOAuth2(Object.assign(new quorvan.OAuth2(), { AccessToken: 'tok-3\r\n' }));
  }), 'tok-3'],
  ['Rest.SetAuthBasic with a line break', () => rest((client) => client.SetAuthBasic('ann', `pw-2${crlf}`)), 'pw-2'],
  // A field that a method keeps for the requests to come is kept whole, and they fail, NUL or line break.
  ['Http.SetRequestHeader with a NUL', () => http((client) => client.SetRequestHeader('X-Note', `a${nul}`))],
  ['Http.SetRequestHeader with a NUL in the name', () => http((client) => client.SetRequestHeader(`X-Note${nul}`, 'a'))],
  ['Rest.AddHeader with a NUL', () => rest((client) => assert.ok(client.AddHeader('X-Note', `a${nul}`)))],
  ['Rest.AddHeader with a NUL in the name', () => rest((client) => assert.ok(client.AddHeader(`X-Note${nul}`, 'a')))],
  ['Rest.SetAuthBasic with a NUL', () => rest((client) => client.SetAuthBasic('ann', `pw-2${nul}`)), 'pw-2'],
  ['HttpRequest.AddHeader with a NUL', () => {
    const client = new quorvan.Http();
    const request = new quorvan.HttpRequest();
    request.HttpVerb = 'GET';
    request.Path = '/';
    request.AddHeader('X-Note', `a${nul}`);
    return [client, client.SynchronousRequest('127.0.0.1', peers.http.port, false, request), nothingReceived()];
  }],
  ['HttpRequest.AddHeader with a line break', () => {
    const client = new quorvan.Http();
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET', Path: '/' });
    request.AddHeader(`X-Note${crlf}`, 'a');
    return [client, client.SynchronousRequest('127.0.0.1', peers.http.port, false, request), nothingReceived()];
  }],
];

test('a credential or protocol setting with CR, LF or NUL fails its call, and nothing reaches the server', () => {
  for (const [what, call, secret] of rows) {
    fs.writeFileSync(received, '');
    const [object, result, nothingSent] = call();
    assert.ok(result === false || result === null || result === -1, `${what}: the call succeeded\n${object.LastErrorText}`);
    assert.match(object.LastErrorText, /holds CR, LF or NUL; nothing was sent/, what);
    assert.ok(nothingSent, `${what}: something reached the server`);
    if (secret) assert.ok(!object.LastErrorText.includes(secret), `${what}: the log shows the secret`);
  }
});

test('a method that takes a login refuses a NUL itself, and the Async twin too', async () => {
  const sftp = new quorvan.SFtp();
  assert.equal(sftp.Connect('127.0.0.1', peers.ssh.port), true, sftp.LastErrorText);
  for (const [login, password] of [[user, `pw-3${nul}`], [`${user}${nul}`, 'pw-3']]) {
    assert.equal(sftp.AuthenticatePw(login, password), false);
    assert.match(sftp.LastErrorText, /holds a NUL character/);
    assert.ok(!sftp.LastErrorText.includes('pw-3'));
  }
  const task = sftp.AuthenticatePwAsync(user, `pw-3${nul}`);
  await runTask(task);
  assert.equal(task.GetResultBool(), false);
  assert.match(task.ResultErrorText, /holds a NUL character/);
  // The session is still good for a login that is given whole.
  assert.equal(sftp.AuthenticatePk(user, sshKey()), true, sftp.LastErrorText);

  // Cut at the NUL, the server would run another command.
  const ssh = peers.ssh.connect();
  fails(ssh, ssh.QuickCommand(`echo kept${nul}`, 'utf-8'), 'holds a NUL character');
  assert.equal(ssh.QuickCommand('echo kept', 'utf-8'), 'kept\n');

});

test('a break in the SSH identification line fails the connect before it is sent', () => {
  const ssh = Object.assign(new quorvan.Ssh(), { ClientIdentifier: 'SSH-2.0-Client\r\nSSH-2.0-Other' });
  assert.equal(ssh.Connect('127.0.0.1', peers.ssh.port), false);
  assert.match(ssh.LastErrorText, /ClientIdentifier holds CR, LF or NUL/);
});

test('the settings keep what they were given, NULs included, and a local setting refuses one', () => {
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpPassword: `a${nul}`, PopPassword: ` b${nul} ` });
  assert.equal(mailman.SmtpPassword, `a${nul}`);
  assert.equal(mailman.PopPassword, `b${nul}`);
  const http = Object.assign(new quorvan.Http(), { UserAgent: `agent${nul}` });
  assert.equal(http.UserAgent, `agent${nul}`);
  assert.equal(Object.assign(new quorvan.Ftp2(), { Password: `p${nul}` }).Password, `p${nul}`);
  assert.equal(Object.assign(new quorvan.MailMan(), { SmtpHost: `host${nul}` }).SmtpHost, `host${nul}`);
  // Data that never goes to the server is kept whole; a local path cannot hold a NUL.
  assert.equal(Object.assign(new quorvan.Socket(), { UserData: `data${nul}` }).UserData, `data${nul}`);
  const socket = new quorvan.Socket();
  assert.throws(() => { socket.DebugLogFilePath = `log${nul}`; }, /^TypeError: The property DebugLogFilePath holds a NUL character at position 3,/);
  assert.equal(socket.DebugLogFilePath, '');
});

// The word settings of the signers are read as names: a text with CR, LF or NUL is no name, never one trimmed
// out of it. A setting whose setter refuses what names nothing refuses it and keeps its value; the others keep
// the text as given, and each signing that would use it fails.
test('a signer word setting with CR, LF or NUL is refused or kept as given, and each signing fails; ordinary names sign', () => {
  const { generateKeyPairSync } = require('node:crypto');
  const { makeRoot } = require('../support/certificates');
  const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  const dkimKey = new quorvan.PrivateKey();
  assert.ok(dkimKey.LoadPem(privateKey.export({ type: 'pkcs8', format: 'pem' })));
  const root = makeRoot('/CN=Word Root', { key: 'rsa' });
  const ann = root.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const message = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: x\r\n\r\nbody\r\n';

  // Each signer: [member, set the setting and sign, giving [object, signed text or null]].
  const dkimSign = (setting) => (value) => {
    const dkim = Object.assign(new quorvan.Dkim(), { DkimDomain: 'example.com', DkimSelector: 'sel' });
    assert.ok(dkim.SetDkimPrivateKey(dkimKey));
    dkim[setting] = value;
    const data = new quorvan.BinData();
    data.AppendString(message, 'utf-8');
    return [dkim, dkim.DkimSign(data) ? data.GetString('utf-8') : null];
  };
  const emailSign = (value) => {
    const email = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'x', Body: 'body\r\n' });
    email.AddTo('', 'bob@example.org');
    assert.ok(email.SetSigningCert(ann.cert({ withKey: true })));
    Object.assign(email, { SendSigned: true, SigningHashAlg: value });
    const mailman = new quorvan.MailMan();
    return [mailman, mailman.RenderToMime(email)];
  };
  const mimeSign = (value) => {
    const mime = new quorvan.Mime();
    assert.ok(mime.SetBodyFromPlainText('body\r\n'));
    mime.SigningHashAlg = value;
    return [mime, mime.AddDetachedSignature(ann.cert({ withKey: true })) ? mime.GetMime() : null];
  };
  const signers = {
    'Dkim.DkimCanon': [dkimSign('DkimCanon'), 'kept'],
    'Dkim.DkimAlg': [dkimSign('DkimAlg'), 'refused'],
    'Email.SigningHashAlg': [emailSign, 'kept'],
    'Mime.SigningHashAlg': [mimeSign, 'kept'],
  };
  const names = {
    'Dkim.DkimCanon': [['simple', /c=simple\/simple;/], [' Relaxed ', /c=relaxed\/relaxed;/]],
    'Dkim.DkimAlg': [['rsa-sha1', /a=rsa-sha1;/], [' RSA-SHA256 ', /a=rsa-sha256;/]],
    'Email.SigningHashAlg': [['sha256', /micalg="?sha-?256/], ['SHA-384', /micalg="?sha-?384/]],
    'Mime.SigningHashAlg': [['sha256', /micalg="?sha-?256/], ['SHA-384', /micalg="?sha-?384/]],
  };
  const broken = (word) => [`\n${word}`, `\r\n${word}`, `${word}\r`, `${word}\u0000`, `${word.slice(0, 3)}\n${word.slice(3)}`];
  const rows = [];
  for (const [member, [sign, rule]] of Object.entries(signers)) {
    for (const [name, shows] of names[member]) {
      const [object, text] = sign(name);
      assert.match(text ?? '', shows, `${member} ${JSON.stringify(name)}\n${object.LastErrorText}`);
    }
    const property = member.split('.')[1];
    for (const value of broken(names[member][0][0])) {
      // A setter that refuses throws (a NUL the binding refuses for any text setting, with a TypeError).
      let result;
      try {
        result = sign(value);
      } catch (error) {
        rows.push([member, JSON.stringify(value), error instanceof RangeError || /holds a NUL/.test(error.message)]);
        continue;
      }
      const [, text] = result;
      rows.push([member, JSON.stringify(value), rule === 'kept' && (text === null || text === undefined)]);
    }
  }
  assert.deepEqual(rows.filter(([, , failed]) => !failed), []);
  // Kept as given, read back whole.
  const dkim = Object.assign(new quorvan.Dkim(), { DkimCanon: '\nsimple' });
  assert.equal(dkim.DkimCanon, '\nsimple');
  const email = Object.assign(new quorvan.Email(), { SigningHashAlg: '\nsha256' });
  assert.equal(email.SigningHashAlg, '\nsha256');
  // Refused, the value stays.
  assert.throws(() => { dkim.DkimAlg = '\nrsa-sha1'; }, RangeError);
  assert.equal(dkim.DkimAlg, 'rsa-sha256');
});

// The settings read against a table of names refuse a text with a break as a name they lack, keeping their value.
test('a name setting refuses a text with CR, LF or NUL around or inside a name it takes, and keeps its value', () => {
  const settings = [
    [() => new quorvan.Crypt2(), 'CryptAlgorithm', 'aes'],
    [() => new quorvan.Crypt2(), 'CipherMode', 'cbc'],
    [() => new quorvan.Crypt2(), 'Pkcs7CryptAlg', 'aes'],
    [() => new quorvan.Crypt2(), 'SigningAlg', 'pss'],
    [() => new quorvan.Email(), 'Pkcs7CryptAlg', 'aes'],
    [() => new quorvan.Email(), 'SigningAlg', 'pss'],
    [() => new quorvan.Email(), 'PreferredCharset', 'utf-8'],
    [() => new quorvan.Mime(), 'Pkcs7CryptAlg', 'aes'],
    [() => new quorvan.Mime(), 'SigningAlg', 'pss'],
    [() => new quorvan.Dkim(), 'DkimAlg', 'rsa-sha1'],
  ];
  const rows = [];
  for (const [make, property, name] of settings) {
    // The name itself, and with blanks around, is taken.
    const object = make();
    object[property] = ` ${name.toUpperCase()} `;
    const taken = object[property];
    assert.notEqual(taken, undefined, property);
    for (const value of [`\n${name}`, `\r\n${name}`, `${name.slice(0, 2)}\n${name.slice(2)}`, `\r${name}`]) {
      const fresh = make();
      const before = fresh[property];
      let thrown = null;
      try {
        fresh[property] = value;
      } catch (error) {
        thrown = error;
      }
      rows.push([`${fresh.constructor.name}.${property}`, JSON.stringify(value), thrown instanceof RangeError, fresh[property] === before]);
    }
  }
  assert.deepEqual(rows.filter(([, , refused, kept]) => !refused || !kept), []);
});
