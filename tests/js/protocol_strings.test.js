'use strict';

// In a class that talks to a server every string setting is sent whole or not at all, unless its declaration
// says it is content. The rows of the first table come from the declarations themselves, so that a setting
// added later is covered too: each is set to a value with CR, LF or NUL, and the call that would connect fails
// before it does, with a log line that names the setting and not its value. The other tests are the strings
// that reached a real server cut or joined.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { fails, quorvan, run, runTask, startPeer, succeeds, tempFolder } = require('../support');
const { startRecorder } = require('../support/recorder');
const { startDovecot, users } = require('../support/dovecot');
const { startDovecotPop3, users: popUsers } = require('../support/dovecot_pop3');

const peers = {};
const smtpMail = tempFolder();
const recorded = tempFolder().path('recorded');

before(async () => {
  fs.writeFileSync(recorded, '');
  const keys = tempFolder();
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=localhost',
    '-days', '2', '-keyout', keys.path('key.pem'), '-out', keys.path('cert.pem')]);
  [peers.recorder, peers.imap, peers.pop3, peers.smtp] = await Promise.all([
    startRecorder(recorded, { markConnections: true }),
    startDovecot(),
    startDovecotPop3(),
    startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../mail/smtp_server.py'), 'plain', String(port),
      smtpMail.path(''), keys.path('cert.pem'), keys.path('key.pem')]),
  ]);
});
after(() => Promise.all(Object.values(peers).map((peer) => peer.stop())));

const nothingRecorded = () => fs.readFileSync(recorded).length === 0;
const mime = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: x\r\n\r\nbody\r\n';

// For each class, the settings that aim it at the recorder, and the call that connects there.
const connecting = {
  Imap: [(port) => ({ Port: port }), (o) => o.Connect('127.0.0.1')],
  MailMan: [(port) => ({ SmtpHost: '127.0.0.1', SmtpPort: port }), (o) => o.SendMime('a@example.com', 'b@example.org', mime)],
  Ftp2: [(port) => ({ Hostname: '127.0.0.1', Port: port }), (o) => o.Connect()],
  Http: [() => ({}), (o, port) => o.QuickGetStr(`http://127.0.0.1:${port}/`)],
  Rest: [() => ({}), (o, port) => o.Connect('127.0.0.1', port, false, false)],
  Socket: [() => ({}), (o, port) => o.Connect('127.0.0.1', port, false, 5000)],
  Ssh: [() => ({}), (o, port) => o.Connect('127.0.0.1', port)],
  SFtp: [() => ({}), (o, port) => o.Connect('127.0.0.1', port)],
  SshTunnel: [() => ({}), (o, port) => o.Connect('127.0.0.1', port)],
  Upload: [(port) => ({ Hostname: '127.0.0.1', Port: port, Path: '/' }), (o) => o.BlockingUpload()],
  // A request is sent by an Http object.
  HttpRequest: [() => ({ HttpVerb: 'GET', Path: '/' }), (o, port) => new quorvan.Http().SynchronousRequest('127.0.0.1', port, false, o)],
  OAuth2: [(port) => ({ TokenEndpoint: `http://127.0.0.1:${port}/t`, ClientId: 'c', RefreshToken: 'r' }), (o) => o.RefreshAccessToken()],
};

// A break inside the value, and one at either end, which a setter that trims would cut off unseen.
// Names that are read here and never sent, which their setters trim of white space, line ends included.
const readHere = new Set(['Ftp2.CommandCharset', 'Http.RequiredContentType', 'Rest.PartSelector']);

const values = [
  ...['\r', '\n', '\0'].map((breaking) => `secret-7${breaking}X-Injected: 1`),
  ...['\r', '\n', '\r\n'].flatMap((breaking) => [`secret-7${breaking}`, `${breaking}secret-7`]),
];

test('every string setting of a class that talks to a server, set with CR, LF or NUL, fails the call that connects', () => {
  const declarations = quorvan[Symbol.for('quorvan.declarations')];
  let rows = 0;
  for (const [name, [aim, connect]] of Object.entries(connecting)) {
    const declared = declarations.find((c) => c.name === name);
    const settings = declared.properties.filter((p) => p.type === 'string' && p.writable && p.exact);
    assert.ok(settings.length > 0, `${name} has ${settings.length} exact settings`);
    for (const { name: setting } of settings) {
      for (const value of values) {
        fs.writeFileSync(recorded, '');
        const object = Object.assign(new quorvan[name](), aim(peers.recorder.port));
        object[setting] = value;
        // A setter that takes only names it knows keeps nothing of the value, and nothing of it can be sent;
        // one that keeps it (lower-cased, say) keeps its break.
        if (!object[setting].toLowerCase().includes('secret-7') || readHere.has(`${name}.${setting}`)) continue;
        assert.match(object[setting], /[\r\n\0]/, `${name}.${setting} = ${JSON.stringify(value)} cuts the break`);
        rows++;
        const result = connect(object, peers.recorder.port);
        const log = name === 'HttpRequest' ? null : object.LastErrorText;
        assert.equal(typeof log, name === 'HttpRequest' ? 'object' : 'string', name);
        const what = `${name}.${setting} = ${JSON.stringify(value)}`;
        assert.ok(result === false || result === null, `${what}: ${result}`);
        assert.ok(nothingRecorded(), `${what}: the recorder saw ${fs.readFileSync(recorded, 'latin1')}`);
        if (log === null) continue;
        assert.ok(log.includes(`The setting ${setting} holds CR, LF or NUL; nothing was sent.`), `${what}\n${log}`);
        assert.ok(!log.includes('secret-7'), `${what}: the log shows the value`);
      }
    }
  }
  assert.ok(rows > 300, `${rows} rows`);
});

test('settings trimmed of blanks when set go out as before', () => {
  fs.writeFileSync(recorded, '');
  const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: ' POST\t', ContentType: ' text/plain ', Path: '/' });
  assert.deepEqual([request.HttpVerb, request.ContentType], ['POST', 'text/plain']);
  request.LoadBodyFromString('x', 'utf-8');
  const http = new quorvan.Http();
  succeeds(http, http.SynchronousRequest('127.0.0.1', peers.recorder.port, false, request));
  assert.match(fs.readFileSync(recorded, 'latin1'), /^\[connection\]POST \/ HTTP\/1\.1\r\n[^]*\r\nContent-Type: text\/plain\r\n/);
});

test('the settings that talk to no server, and content, are not refused', () => {
  fs.writeFileSync(recorded, '');
  const socket = Object.assign(new quorvan.Socket(), { UserData: 'a\r\nb', VerboseLogging: true });
  succeeds(socket, socket.Connect('127.0.0.1', peers.recorder.port, false, 5000));
  succeeds(socket, socket.SendString('GET / HTTP/1.1\r\nHost: x\r\n\r\n'));
  socket.Close(1000);
});

test('a raw IMAP or POP3 command with a NUL fails before it is sent, and Dovecot keeps the mailbox', async () => {
  const imap = Object.assign(new quorvan.Imap(), { Port: peers.imap.port, KeepSessionLog: true });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.CreateMailbox('ArchRaw'));
  const logged = imap.SessionLog;
  const result = imap.SendRawCommandB('DELETE ArchRaw\0-2019');
  assert.equal(result.length, 0);
  fails(imap, false, 'The argument cmd holds a NUL character');
  const task = imap.SendRawCommandBAsync('DELETE ArchRaw\0-2019');
  await runTask(task);
  assert.equal(task.TaskSuccess, false);
  assert.match(task.ResultErrorText, /holds a NUL character/);
  assert.equal(imap.SessionLog, logged);
  assert.equal(imap.ListMailboxes('', 'ArchRaw').Count, 1);

  peers.pop3.deliver('anna', ['Subject: kept\r\n\r\nbody\r\n']);
  const mailman = Object.assign(new quorvan.MailMan(), {
    MailHost: '127.0.0.1', MailPort: peers.pop3.port, PopUsername: 'anna', PopPassword: popUsers.anna, ReadTimeout: 20,
  });
  assert.equal(mailman.Pop3SendRawCommand('LIST 1\0 junk', 'utf-8'), null);
  fails(mailman, false, 'The argument command holds a NUL character');
  assert.equal(mailman.Pop3SessionLog, '');
  // A line break is refused by the command itself, once the session is there.
  assert.equal(mailman.Pop3SendRawCommand('LIST 1\r\nDELE 1', 'utf-8'), null);
  assert.doesNotMatch(mailman.Pop3SessionLog, /DELE/);
  assert.equal(peers.pop3.mailbox('anna').length, 1);
});

function smtpClient(settings) {
  return Object.assign(new quorvan.MailMan(), {
    SmtpHost: '127.0.0.1', SmtpPort: peers.smtp.port, StartTLSifPossible: false, ReadTimeout: 20, ...settings,
  });
}

const delivered = () => fs.readdirSync(smtpMail.path(''));

test('SMTP settings with CR, LF or NUL fail before connecting, and SmtpFailReason says so', () => {
  for (const settings of [
    { DsnNotify: 'SUCCESS\r\nRSET' }, { DsnEnvid: 'id\n' }, { DsnRet: 'HDRS\0x' },
    { HeloHostname: 'client\r\nRSET' }, { SmtpUsername: 'ann\r\n', SmtpPassword: 'secret pw' },
    { SocksVersion: 5, SocksHostname: '127.0.0.1', SocksPort: peers.recorder.port, SocksUsername: 'ann\r\n', SocksPassword: 'pw' },
    { SocksVersion: 5, SocksHostname: '127.0.0.1', SocksPort: peers.recorder.port, SocksUsername: 'ann', SocksPassword: 'p\nw' },
  ]) {
    fs.writeFileSync(recorded, '');
    const mailman = smtpClient(settings);
    const what = JSON.stringify(settings);
    assert.equal(mailman.SendMime('ann@example.com', 'bob@example.org', mime), false, what);
    assert.equal(mailman.SmtpFailReason, 'InvalidSetting', what);
    assert.equal(mailman.SmtpSessionLog, '', what);
    assert.match(mailman.LastErrorText, /The setting \w+ holds CR, LF or NUL; nothing was sent/, what);
    assert.ok(nothingRecorded(), what);
  }
  assert.deepEqual(delivered(), []);
});

test('the Async twin of a call refuses such a setting too, when its task runs', async () => {
  const mailman = smtpClient({ DsnNotify: 'SUCCESS\r\nRSET' });
  const task = mailman.SendMimeAsync('ann@example.com', 'bob@example.org', mime);
  await runTask(task);
  assert.equal(task.GetResultBool(), false);
  assert.match(task.ResultErrorText, /The setting DsnNotify holds CR, LF or NUL; nothing was sent/);
  assert.equal(mailman.SmtpSessionLog, '');
  assert.deepEqual(delivered(), []);
  // Set again to a value that can be sent, it no longer stops the calls.
  mailman.DsnNotify = 'SUCCESS';
  succeeds(mailman, mailman.SendMime('ann@example.com', 'bob@example.org', mime));
  assert.equal(delivered().length, 1);
  for (const file of delivered()) fs.rmSync(smtpMail.path(file));
});

test('an e-mail address member with CR, LF or NUL is kept whole, and MailMan sends nothing of it', () => {
  const declared = quorvan[Symbol.for('quorvan.declarations')].find((c) => c.name === 'Email');
  const settings = declared.properties.filter((p) => p.type === 'string' && p.writable && p.exact && /From|Reply|Sender|Bounce/.test(p.name));
  const adders = declared.methods.filter((m) => /^Add(Multiple)?(To|CC|Bcc)$/.test(m.name));
  assert.deepEqual([settings.length, adders.length], [5, 6]);
  const addresses = ['\r', '\n', '\0'].map((breaking) => `ann@example.com${breaking}@evil-7.example`);
  const mailman = new quorvan.MailMan();
  Object.assign(mailman, { SmtpHost: '127.0.0.1', SmtpPort: peers.recorder.port });
  const sent = () => {
    assert.equal(mailman.SendEmail(email), false);
    assert.equal(mailman.VerifyRecips(email, new quorvan.StringArray()), false);
    assert.ok(nothingRecorded(), fs.readFileSync(recorded, 'latin1'));
    assert.equal(mailman.SmtpFailReason, 'InvalidSetting');
    assert.ok(!mailman.LastErrorText.includes('evil-7'), 'the log shows the value');
    return mailman.LastErrorText;
  };
  let email;
  for (const address of addresses) {
    fs.writeFileSync(recorded, '');
    // Each setting on a message that has no other sender, so that it is the reverse path.
    for (const { name } of settings) {
      email = new quorvan.Email();
      email[name] = address;
      assert.equal(email[name].includes(address), true, `${name} reads back ${JSON.stringify(email[name])}`);
      succeeds(email, email.AddTo('Bob', 'bob@example.org'));
      assert.match(sent(), /The e-mail's \w+ address holds CR, LF or NUL; nothing was sent/, name);
    }
    // A recipient with a NUL fails its call; one with a line break is refused by the call or by the send.
    for (const { name, parameters } of adders) {
      email = Object.assign(new quorvan.Email(), { From: 'ann@example.com' });
      const added = parameters.length === 2 ? email[name]('Bob', address) : email[name](address);
      if (address.includes('\0')) {
        assert.equal(added, false, name);
        assert.match(email.LastErrorText, /holds a NUL character/, name);
      }
      if (!added) succeeds(email, email[name.replace('Multiple', '')]('Carol', 'carol@example.org'));
      if (added) assert.match(sent(), /address holds CR, LF or NUL; nothing was sent/, name);
    }
  }
});

test('aiosmtpd gets a clean envelope address whole, and nothing when an address holds a NUL', () => {
  const mailman = smtpClient({});
  const email = Object.assign(new quorvan.Email(), { Subject: 'envelope', Body: 'body' });
  email.From = 'Ann <ann@example.com>';
  succeeds(email, email.AddTo('Bob', 'bob@example.org'));
  succeeds(mailman, mailman.SendEmail(email));
  assert.match(mailman.SmtpSessionLog, /MAIL FROM:<ann@example.com>[\s\S]*RCPT TO:<bob@example.org>/);
  assert.equal(delivered().length, 1);
  for (const file of delivered()) fs.rmSync(smtpMail.path(file));

  for (const spoil of [(e) => { e.FromAddress = 'ann@example.com\0@evil.example.net'; },
    (e) => { e.BounceAddress = 'ann@example.com\0@evil.example.net'; },
    (e) => { e.From = 'Ann <ann@example.com\0@evil.example.net>'; }]) {
    const spoilt = new quorvan.MailMan();
    Object.assign(spoilt, { SmtpHost: '127.0.0.1', SmtpPort: peers.smtp.port, StartTLSifPossible: false });
    const other = Object.assign(new quorvan.Email(), { Subject: 'envelope', Body: 'body' });
    succeeds(other, other.AddTo('Bob', 'bob@example.org'));
    spoil(other);
    assert.equal(spoilt.SendEmail(other), false);
    assert.equal(spoilt.SmtpSessionLog, '');
    assert.equal(spoilt.SmtpFailReason, 'InvalidSetting');
  }
  assert.equal(email.AddTo('Mallory', 'bob@example.org\0@evil.example.net'), false);
  assert.deepEqual(delivered(), []);
});

test('an address header field set with CR, LF or NUL is refused, so that aiosmtpd is never sent a cut address', () => {
  const fields = ['From', 'Sender', 'Reply-To', 'Return-Path', 'To', 'cc', 'Bcc'];
  for (const add of ['AddHeaderField', 'AddHeaderField2']) {
    for (const bad of ['\r', '\n', '\0']) {
      for (const field of fields) {
        const email = new quorvan.Email();
        const value = `bob@example.org${bad}@evil.example.net`;
        // A member that returns nothing throws for a NUL that it refuses.
        if (bad === '\0') assert.throws(() => email[add](field, value), TypeError, `${add} ${field}`);
        else email[add](field, value);
        assert.equal(email.LastMethodSuccess, false, `${add} ${field}`);
        assert.match(email.LastErrorText, /The value of an address field holds CR, LF or NUL|The argument value holds a NUL character at position 15,/);
        assert.ok(!email.LastErrorText.includes('evil'), 'the log shows the value');
        assert.equal(email.GetHeaderField(field), null, `${add} ${field} left a field`);
      }
    }
  }
  // Other fields are header text, as before: line breaks removed. None can hold a NUL, which fails the call.
  const email = Object.assign(new quorvan.Email(), { Body: 'body' });
  assert.throws(() => email.AddHeaderField('X-Note', 'kept\0cut'), TypeError);
  assert.equal(email.LastMethodSuccess, false);
  assert.equal(email.GetHeaderField('X-Note'), null);
  succeeds(email, email.AddHeaderField('From', 'ann@example.com'));
  assert.throws(() => email.AddHeaderField('From', 'carol@example.org\0@evil.example.net'), TypeError);
  assert.equal(email.LastMethodSuccess, false);
  succeeds(email, email.AddTo('Bob', 'bob@example.org'));
  const mailman = smtpClient({});
  succeeds(mailman, mailman.SendEmail(email));
  assert.match(mailman.SmtpSessionLog, /MAIL FROM:<ann@example.com><CRLF>RCPT TO:<bob@example.org><CRLF>/);
  assert.ok(!mailman.SmtpSessionLog.includes('evil'));
  assert.equal(delivered().length, 1);
  for (const file of delivered()) fs.rmSync(smtpMail.path(file));
});

test('SendMimeToList refuses a list whose line holds a CR, and sends nothing', () => {
  const folder = tempFolder();
  for (const list of ['c@example.test\rRSET\n', 'a@example.test\r\nc@example.test\r\x00d@example.test\r\n']) {
    const mailman = smtpClient({});
    const file = folder.write('list.txt', list);
    assert.equal(mailman.SendMimeToList('ann@example.com', file, mime), false);
    assert.match(mailman.LastErrorText, /A line of the distribution list holds a CR or NUL/);
    assert.equal(mailman.SmtpSessionLog, '');
  }
  assert.deepEqual(delivered(), []);

  // Lines ended by CRLF or LF are still the addresses they were.
  const mailman = smtpClient({});
  succeeds(mailman, mailman.SendMimeToList('ann@example.com', folder.write('good.txt', 'a@example.test\r\nb@example.test\n'), mime));
  assert.match(mailman.SmtpSessionLog, /RCPT TO:<a@example.test>[\s\S]*RCPT TO:<b@example.test>/);
});

test('a multipart part whose header field holds CR, LF or NUL fails the request, and nothing is sent', () => {
  for (const value of values) {
    fs.writeFileSync(recorded, '');
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect('127.0.0.1', peers.recorder.port, false, false));
    fs.writeFileSync(recorded, '');
    rest.PartSelector = '1';
    rest.AddHeader('Content-Disposition', 'form-data; name="note"');
    rest.AddHeader('X-Note', value);
    succeeds(rest, rest.SetMultipartBodyString('body'));
    rest.PartSelector = '';
    assert.equal(rest.FullRequestMultipart('POST', '/'), null);
    assert.match(rest.LastErrorText, /header field holds CR, LF or NUL; nothing was sent/);
    assert.ok(!fs.readFileSync(recorded, 'latin1').includes('POST'), JSON.stringify(value));

    fs.writeFileSync(recorded, '');
    const http = new quorvan.Http();
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ContentType: 'multipart/form-data' });
    request.AddStringForUpload('note', 'note.txt', 'body', 'utf-8');
    assert.ok(request.AddSubHeader(0, 'X-Note', value));
    assert.equal(http.SynchronousRequest('127.0.0.1', peers.recorder.port, false, request), null);
    assert.match(http.LastErrorText, /header field holds CR, LF or NUL; nothing was sent/);
    // The Rest object's connection may be recorded late; no request may be.
    assert.ok(!fs.readFileSync(recorded, 'latin1').includes('POST'), JSON.stringify(value));
  }
});

test('an AWS access key with a NUL fails the signed request, and nothing is sent', () => {
  for (const settings of [{ AccessKey: 'AK\0x' }, { AccessKey: 'AK', Region: 'us-east-1\r\nX: 1' }, { AccessKey: 'AK', PrecomputedSha256: 'ab\ncd' },
    { AccessKey: 'AK', SecretKey: 'sec\0ret' }]) {
    const aws = Object.assign(new quorvan.AuthAws(), { SecretKey: 'secret', ServiceName: 's3', ...settings });
    for (const [name, value] of Object.entries(settings)) assert.equal(aws[name], value);
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect('127.0.0.1', peers.recorder.port, false, false));
    fs.writeFileSync(recorded, '');
    succeeds(rest, rest.SetAuthAws(aws));
    assert.equal(rest.FullRequestNoBody('GET', '/'), null);
    assert.match(rest.LastErrorText, /The setting \w+ of the AuthAws object holds CR, LF or NUL; nothing was sent/);
    assert.ok(!rest.LastErrorText.includes('AK'));
    assert.ok(!fs.readFileSync(recorded, 'latin1').includes('GET'), JSON.stringify(settings));
  }
});

// An object that a connection keeps for its requests (a signer, a set of credentials) talks to the server
// through it: each Rest.SetAuth... that takes such an object gives the rows of its class.
test('every string setting of a provider that Rest keeps, set with CR, LF or NUL, fails the request, and nothing is sent', () => {
  const declarations = quorvan[Symbol.for('quorvan.declarations')];
  const declared = (name) => declarations.find((c) => c.name === name);
  // SetAuthBasicSecure reads its two SecureStrings once, into the Basic login that the request checks.
  const setters = declared('Rest').methods.filter((m) => m.name.startsWith('SetAuth') && m.parameters[0]?.type !== 'string' &&
    m.name !== 'SetAuthBasicSecure');
  const providers = setters.map((m) => [m.name, m.parameters[0].type]);
  assert.ok(providers.length >= 7, JSON.stringify(providers));
  let rows = 0;
  for (const [setAuth, name] of providers) {
    assert.ok(declared(name).talksToServer, `${name} is declared as talking to a server`);
    const settings = declared(name).properties.filter((p) => p.type === 'string' && p.writable && p.exact);
    assert.ok(settings.length > 0, name);
    for (const { name: setting } of settings) {
      for (const value of values) {
        const provider = new quorvan[name]();
        provider[setting] = value;
        assert.equal(provider[setting], value, `${name}.${setting} reads back what was set`);
        rows++;
        const rest = new quorvan.Rest();
        succeeds(rest, rest.Connect('127.0.0.1', peers.recorder.port, false, false));
        fs.writeFileSync(recorded, '');
        succeeds(rest, setAuth === 'SetAuthOAuth1' ? rest.SetAuthOAuth1(provider, false) : rest[setAuth](provider));
        const what = `${name}.${setting} = ${JSON.stringify(value)}`;
        assert.equal(rest.FullRequestNoBody('GET', '/signed'), null, what);
        const log = rest.LastErrorText;
        assert.ok(log.includes(`The setting ${setting} of the ${name} object holds CR, LF or NUL; nothing was sent.`), `${what}\n${log}`);
        assert.ok(!log.includes('secret-7'), `${what}: the log shows the value`);
        assert.ok(!fs.readFileSync(recorded, 'latin1').includes('GET'), what);
        rest.Disconnect(100);
      }
    }
  }
  assert.ok(rows > 100, `${rows} rows`);
});

test('OAuth1 credentials with a NUL are not cut: the request fails, and a clean value is signed whole', () => {
  for (const setting of ['ConsumerKey', 'Token', 'Realm', 'ConsumerSecret', 'TokenSecret']) {
    const oauth = Object.assign(new quorvan.OAuth1(), {
      ConsumerKey: 'ck', ConsumerSecret: 'cs', Token: 'tk', TokenSecret: 'ts', Realm: 'rl', UncommonOptions: 'INCLUDE_REALM',
    });
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect('127.0.0.1', peers.recorder.port, false, false));
    succeeds(rest, rest.SetAuthOAuth1(oauth, false));
    fs.writeFileSync(recorded, '');
    assert.equal(rest.FullRequestNoBody('GET', '/a'), 'ok');
    assert.match(fs.readFileSync(recorded, 'latin1'), /oauth_consumer_key="ck"/);
    // The provider is read for each request, so that a setting changed after SetAuthOAuth1 counts.
    oauth[setting] = `${oauth[setting]}\0x`;
    fs.writeFileSync(recorded, '');
    assert.equal(rest.FullRequestNoBody('GET', '/b'), null, setting);
    assert.match(rest.LastErrorText, new RegExp(`The setting ${setting} of the OAuth1 object holds CR, LF or NUL`));
    assert.ok(!fs.readFileSync(recorded, 'latin1').includes('GET'), setting);
    rest.Disconnect(100);
  }
});

test('Rest query and path parameters keep their NUL, and the request that would send them fails', () => {
  const cases = [
    (rest) => rest.AddQueryParam('id', '7\0 or 8'),
    (rest) => rest.AddQueryParam('i\0d', '7'),
    (rest) => rest.AddQueryParams('a=1&id=7\0 or 8'),
    (rest) => rest.AddQueryParams('a=1&id=7%00'),
    (rest) => rest.AddPathParam('{id}', '7\0/../admin'),
  ];
  for (const [i, add] of cases.entries()) {
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect('127.0.0.1', peers.recorder.port, false, false));
    fs.writeFileSync(recorded, '');
    add(rest);
    for (const send of [() => rest.FullRequestNoBody('GET', '/items/{id}'), () => rest.FullRequestFormUrlEncoded('POST', '/items')]) {
      assert.equal(send(), null, `case ${i}`);
      assert.match(rest.LastErrorText, /parameter holds a NUL; nothing was sent/, `case ${i}`);
    }
    assert.ok(!/GET|POST/.test(fs.readFileSync(recorded, 'latin1')), `case ${i}`);
    rest.Disconnect(100);
  }
  // A CR or LF in a parameter is percent-encoded, as it always was.
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', peers.recorder.port, false, false));
  fs.writeFileSync(recorded, '');
  rest.AddQueryParam('q', 'a\r\nb');
  rest.AddQueryParam('i\r\nd', '7');
  assert.equal(rest.FullRequestNoBody('GET', '/items'), 'ok');
  assert.match(fs.readFileSync(recorded, 'latin1'), /GET \/items\?q=a%0D%0Ab&i%0D%0Ad=7 HTTP\/1.1/);
  rest.Disconnect(100);
});

test('HttpRequest and Upload paths and parameters keep their NUL, and the request fails before it is sent', () => {
  const http = new quorvan.Http();
  const send = (request) => http.SynchronousRequest('127.0.0.1', peers.recorder.port, false, request);
  const cases = [
    [{ Path: '/a\0/../b' }, /The request's path or query holds CR, LF or NUL; nothing was sent/],
    [{ Path: '/old' }, /The URL holds CR, LF or NUL/, (r) => r.SetFromUrl('http://127.0.0.1/a\0/../b?x=1')],
    [{ Path: '/old' }, /parameter holds a NUL/, (r) => r.SetFromUrl('http://127.0.0.1/b?id=7%00')],
    [{}, /parameter holds a NUL/, (r) => r.AddParam('id', '7\0 or 8')],
    [{}, /parameter holds a NUL/, (r) => r.AddParam('i\0d', '7')],
    [{ HttpVerb: 'POST', ContentType: 'application/x-www-form-urlencoded' }, /parameter holds a NUL/, (r) => r.AddParam('id', '7\0 or 8')],
  ];
  for (const [settings, message, change] of cases) {
    fs.writeFileSync(recorded, '');
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET', ...settings });
    if (settings.Path) assert.equal(request.Path, settings.Path);
    change?.(request);
    const what = `${JSON.stringify(settings)} ${change ?? ''}`;
    assert.equal(send(request), null, what);
    assert.match(http.LastErrorText, message, what);
    assert.ok(nothingRecorded(), `${what}: ${fs.readFileSync(recorded, 'latin1')}`);
  }
  const request = Object.assign(new quorvan.HttpRequest(), { Path: '/old' });
  request.SetFromUrl('http://127.0.0.1/a\0/../b');
  assert.equal(request.Path, '/');

  for (const [settings, param] of [[{ Path: '/up\0/../x' }, null], [{ Path: '/up' }, ['n', 'v\0x']], [{ Path: '/up' }, ['n\0', 'v']]]) {
    fs.writeFileSync(recorded, '');
    const upload = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: peers.recorder.port, ...settings });
    assert.equal(upload.Path, settings.Path);
    if (param) upload.AddParam(...param);
    assert.equal(upload.BlockingUpload(), false);
    assert.match(upload.LastErrorText, /holds (a NUL|CR, LF or NUL); nothing was sent/);
    assert.ok(nothingRecorded(), JSON.stringify(settings));
  }
});

test('a SecureString keeps its NUL, so that a login with it fails rather than sending the password cut short', () => {
  const secret = (text) => {
    const kept = new quorvan.SecureString();
    assert.ok(kept.Append(text));
    return kept;
  };
  // Cut at the NUL, this password is Dovecot's.
  const imap = Object.assign(new quorvan.Imap(), { Port: peers.imap.port, KeepSessionLog: true });
  succeeds(imap, imap.Connect('127.0.0.1'));
  assert.equal(imap.LoginSecure(secret('anna'), secret(`${users.anna}\0x`)), false);
  assert.match(imap.LastErrorText, /A login name or password holds CR, LF or NUL/);
  assert.equal(imap.IsLoggedIn(), false);
  assert.doesNotMatch(imap.SessionLog, /IMAP REQUEST/);
  imap.Disconnect();

  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', peers.recorder.port, false, false));
  fs.writeFileSync(recorded, '');
  succeeds(rest, rest.SetAuthBasicSecure(secret('ann'), secret('pw\0x')));
  assert.equal(rest.FullRequestNoBody('GET', '/'), null);
  assert.match(rest.LastErrorText, /The Basic login name or password holds CR, LF or NUL; nothing was sent/);
  assert.ok(!fs.readFileSync(recorded, 'latin1').includes('GET'));
  rest.Disconnect(100);
});

test('an Azure SAS field with CR, LF or NUL makes no token, and the request is not sent', () => {
  for (const [name, value] of [['signedexpiry', '2030-01-01\0x'], ['signedexpiry', '2030\nsignedpermissions'], ['signed\rstart', '2030']]) {
    const sas = Object.assign(new quorvan.AuthAzureSAS(), { AccessKey: Buffer.from('key').toString('base64'), StringToSign: 'signedpermissions,signedexpiry' });
    sas.SetTokenParam('signedpermissions', 'sp', 'r');
    sas.SetTokenParam(name, 'se', value);
    const what = JSON.stringify([name, value]);
    assert.equal(sas.GenerateToken(), null, what);
    assert.match(sas.LastErrorText, /A field of the token holds CR, LF or NUL; no token was made/, what);
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect('127.0.0.1', peers.recorder.port, false, false));
    fs.writeFileSync(recorded, '');
    succeeds(rest, rest.SetAuthAzureSas(sas));
    assert.equal(rest.FullRequestNoBody('GET', '/'), null, what);
    assert.ok(!fs.readFileSync(recorded, 'latin1').includes('GET'), what);
    rest.Disconnect(100);
  }
});

// A path or a header name keeps a CR or LF at either end as it does inside: either fails the request, and
// neither is cut off. Blanks around a path are trimmed.
test('HttpRequest paths and header names keep a CR or LF at their ends', () => {
  const http = new quorvan.Http();
  for (const path of ['/ab\r\n', '/ab\r', '\r\n/ab']) {
    fs.writeFileSync(recorded, '');
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET', Path: path });
    assert.equal(http.SynchronousRequest('127.0.0.1', peers.recorder.port, false, request), null);
    assert.match(http.LastErrorText, /path or query holds CR, LF or NUL; nothing was sent/);
    assert.ok(!fs.readFileSync(recorded, 'latin1').includes('GET'), JSON.stringify(path));
  }
  fs.writeFileSync(recorded, '');
  http.SynchronousRequest('127.0.0.1', peers.recorder.port, false, Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET', Path: ' /ab\t' }));
  assert.ok(fs.readFileSync(recorded, 'latin1').includes('GET /ab HTTP/1.1\r\n'));
  const senders = {
    'HttpRequest.AddHeader': (name) => {
      const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET', Path: '/' });
      request.AddHeader(name, 'v');
      return [http, http.SynchronousRequest('127.0.0.1', peers.recorder.port, false, request)];
    },
    'Http.SetRequestHeader': (name) => {
      const client = new quorvan.Http();
      client.SetRequestHeader(name, 'v');
      return [client, client.QuickGetStr(`http://127.0.0.1:${peers.recorder.port}/`)];
    },
    'Rest.AddHeader': (name) => {
      const rest = new quorvan.Rest();
      succeeds(rest, rest.Connect('127.0.0.1', peers.recorder.port, false, false));
      rest.AddHeader(name, 'v');
      return [rest, rest.FullRequestNoBody('GET', '/')];
    },
  };
  for (const [member, send] of Object.entries(senders)) {
    for (const name of ['X-A\r\n', 'X-A\r', '\nX-A']) {
      fs.writeFileSync(recorded, '');
      const [object, result] = send(name);
      const what = `${member} ${JSON.stringify(name)}`;
      assert.equal(result, null, what);
      assert.match(object.LastErrorText, /holds CR, LF or NUL; nothing was sent/, what);
      // Rest connects before its request: nothing of the request is sent.
      assert.doesNotMatch(fs.readFileSync(recorded, 'latin1'), /GET|X-A/, what);
    }
  }
});
