'use strict';

// A login and password before a host, in a URL or in a path is never written to a log, whatever the password
// holds, by any member that logs the host, URL or path: in LastErrorText and in the debug log file, verbose or
// not. A name looked up in DNS is the host alone.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const test = require('node:test');
const { closedPort, inFreshNode, moduleEnv, quorvan, root, run, tempFolder } = require('../support');
const { startEcho } = require('../net/http/peers');

const secret = 'S3CRETX';
// Passwords as they may stand before the '@' that ends a login.
const passwords = [secret, `a@${secret}`, `a?${secret}`, `a#${secret}`, `a/${secret}`, `a:${secret}`, `a%40${secret}`];
// In a path a '/' ends a folder's name.
const endsPathLogin = (pw) => pw.includes('/');

test('no member logs the password of a login in a host or a URL, and a local path is logged as written', async () => {
  const folder = tempFolder();
  const port = await closedPort();
  const missing = (pw) => folder.path('nodir', `u:${pw}@f.txt`);
  const page = (pw) => folder.write(`page${passwords.indexOf(pw)}/p.html`, `<img src="sub/u:${pw}@a%20b.png">`);
  const host = (pw) => `u:${pw}@nohost.invalid`;
  // A member, the shapes of password it takes, and its call with one. A local path names no host, so the
  // members that take one log it as written.
  const members = [
    ['Socket.Connect', () => true, (pw) => new quorvan.Socket(), (o, pw) => o.Connect(host(pw), port, false, 2000)],
    ['Socket.DnsLookup', () => true, () => new quorvan.Socket(), (o, pw) => o.DnsLookup(host(pw), 2000)],
    ['Http.GetServerSslCert', () => true, () => new quorvan.Http(), (o, pw) => o.GetServerSslCert(host(pw), port)],
    ['Rest.Connect', () => true, () => new quorvan.Rest(), (o, pw) => o.Connect(host(pw), port, false, false)],
    ['Ssh.Connect', () => true, () => Object.assign(new quorvan.Ssh(), { ConnectTimeoutMs: 2000 }), (o, pw) => o.Connect(host(pw), port)],
    ['SFtp.Connect', () => true, () => Object.assign(new quorvan.SFtp(), { ConnectTimeoutMs: 2000 }), (o, pw) => o.Connect(host(pw), port)],
    ['Imap.Connect', () => true, () => Object.assign(new quorvan.Imap(), { Port: port }), (o, pw) => o.Connect(host(pw))],
    ['MailMan.VerifySmtpConnection', () => true, () => new quorvan.MailMan(), (o, pw) => Object.assign(o, { SmtpHost: host(pw), SmtpPort: port }).VerifySmtpConnection()],
    // A raw '/', '?' or '#' in the password ends the authority early, so the URL is refused, and logged.
    ['Http.QuickGetStr', () => true, () => new quorvan.Http(), (o, pw) => o.QuickGetStr(`http://u:${pw}@127.0.0.1:${port}/p`)],
    ['Http.QuickGetStr IPv6', () => true, () => new quorvan.Http(), (o, pw) => o.QuickGetStr(`http://u:${pw}@[::1]:${port}/p?m=a@b`)],
    ['Ftp2.GetFile', () => true, () => Object.assign(new quorvan.Ftp2(), { AutoGetSizeForProgress: true }), (o, pw) => o.GetFile(`ftp://u:${pw}@h/f`, folder.path('x.out'))],
    ['Http.Download', 'path', (pw) => !endsPathLogin(pw), () => new quorvan.Http(), (o, pw) => o.Download(`http://127.0.0.1:${port}/a`, missing(pw))],
    ['Crypt2.HashFile', 'path', (pw) => !endsPathLogin(pw), () => new quorvan.Crypt2(), (o, pw) => o.HashFile(missing(pw))],
    ['FileAccess.ReadEntireFile', 'path', (pw) => !endsPathLogin(pw), () => new quorvan.FileAccess(), (o, pw) => o.ReadEntireFile(missing(pw))],
    ['Xml.LoadXmlFile', 'path', (pw) => !endsPathLogin(pw), () => new quorvan.Xml(), (o, pw) => o.LoadXmlFile(missing(pw))],
    ['Cert.LoadFromFile', 'path', (pw) => !endsPathLogin(pw), () => new quorvan.Cert(), (o, pw) => o.LoadFromFile(missing(pw))],
    ['Email.LoadEml', 'path', (pw) => !endsPathLogin(pw), () => new quorvan.Email(), (o, pw) => o.LoadEml(missing(pw))],
    ['Mht.GetMHT', 'path', (pw) => !endsPathLogin(pw), () => new quorvan.Mht(), (o, pw) => o.GetMHT(page(pw))],
  ];
  const leaks = [];
  let rows = 0;
  const asWritten = [];
  for (const entry of members) {
    const local = entry[1] === 'path';
    const [member, takes, make, call] = local ? [entry[0], ...entry.slice(2)] : entry;
    for (const pw of passwords.filter(takes)) {
      for (const verbose of [false, true]) {
        const debugLog = folder.path(`debug${rows++}.txt`);
        const object = Object.assign(make(pw), { VerboseLogging: verbose, DebugLogFilePath: debugLog });
        call(object, pw);
        const logged = { LastErrorText: object.LastErrorText, DebugLogFilePath: fs.existsSync(debugLog) ? fs.readFileSync(debugLog, 'latin1') : '' };
        for (const [where, text] of Object.entries(logged)) {
          const line = text.split('\n').find((l) => l.includes(secret));
          if (line && !local) leaks.push(`${member} ${pw} verbose=${verbose} ${where}: ${line.trim()}`);
          if (local && !text.includes(`u:${pw}@`)) asWritten.push(`${member} ${pw} verbose=${verbose} ${where}`);
        }
      }
    }
  }
  assert.ok(rows > 150);
  assert.deepEqual(leaks, []);
  assert.deepEqual(asWritten, []);
});

test('a URL whose login reading is a guess names no other host and shows no password; ordinary URLs and paths are logged as written', async () => {
  const folder = tempFolder();
  const port = await closedPort();
  const echo = await startEcho();
  const h = `127.0.0.1:${port}`;
  const members = {
    Http: (o, text) => o.QuickGetStr(text),
    Mht: (o, text) => o.GetMHT(text),
    'Mht.BaseUrl': (o, text) => Object.assign(o, { BaseUrl: text }).GetMHT(folder.write('base.html', '<p>text</p>')),
    'Mht link': (o, text) => o.GetMHT(folder.write('link.html', `<img src="${text}">`)),
    'Mht include': (o, text) => o.GetMHT(folder.write('include.html', `<!--#include file="${text}" -->`)),
    'Mht sheet': (o, text) => o.GetMHT(folder.write('sheet.html', `<link rel="stylesheet" href="${text}">`)),
    'Mht.GetEML': (o, text) => o.GetEML(text),
    // What is resolved against a base is written into the page as well as logged.
    'Mht.BaseUrl link': (o, text) => Object.assign(o, { BaseUrl: text }).HtmlToMHT('<img src="x.png"><a href="y.html">y</a>'),
    // A server's redirect to a Location that begins with a login.
    'Http redirect': (o, text) => o.QuickGetStr(echo.reply(302, { Location: text })),
  };
  // A text, the members that take it, and what the log must not and must hold.
  const rows = [
    // A mistyped port with an '@' later in the path or query is no login at another host.
    ['http://example.test:80a/users/bob@example.org', ['Http', 'Mht'], ['example.org', 'bob'], ['http://example.test:']],
    ['http://h.test:8o8o/p?mail=a@b.test', ['Http', 'Mht'], ['b.test', 'mail='], ['http://h.test:']],
    ['http://h.test:99999/~x@y/z', ['Http', 'Mht'], ['@y', '~x'], ['http://h.test:']],
    // A login without a scheme whose password holds '/' or ":/".
    [`u:Sec/ret9@${h}/p`, ['Http', 'Mht'], ['Sec', 'ret9'], []],
    [`u:Sec:/ret9@${h}/p`, ['Http', 'Mht'], ['Sec', 'ret9'], []],
    [`u:Sec?ret9@${h}/p`, ['Http', 'Mht'], ['Sec', 'ret9'], []],
    // A password holding '#' is masked before the fragment is cut.
    [`http://u:Sec#ret9@${h}/p`, ['Http', 'Mht', 'Mht.BaseUrl', 'Mht.BaseUrl link', 'Mht link'], ['Sec', 'ret9'], []],
    [`http://u:Sec?ret9@${h}/p`, ['Mht.BaseUrl', 'Mht.BaseUrl link'], ['Sec', 'ret9'], []],
    [`u:Sec?ret9@${h}/p`, ['Mht.BaseUrl link'], ['Sec', 'ret9'], []],
    [`u:Sec#ret9@${h}/p`, ['Mht.BaseUrl link'], ['Sec', 'ret9'], []],
    // A page's link or include that begins with a login reads as a name on a drive, which the join to the
    // page's folder drops; the directory of a name cut inside its password holds no '@'.
    ...[`u:SecXret9@${h}/p`, `u:Sec/ret9@${h}/p`, `u:Sec?ret9@${h}/p`].map((link) => [link, ['Mht link', 'Mht include'], ['Sec', 'ret9'], []]),
    [`u:Sec/ret9@${h}`, ['Mht', 'Mht.GetEML'], ['Sec', 'ret9'], []],
    // Nor does a name that holds a URL with a login, where the join to the folder makes "//" a '/'.
    ...['http', 'https', 'ftp', 'file'].map((scheme) => [`${scheme}://u:SecXret9@${h}/inc.txt`, ['Mht include'], ['Sec', 'ret9'], []]),
    [`x/http://u:SecXret9@${h}/i.gif`, ['Mht link', 'Mht include', 'Mht sheet'], ['Sec', 'ret9'], []],
    // Nor one that begins with a login, or a scheme and a login, before its first folder, however long.
    ...[`user:SecXret9@${h}/p.gif`, `${'a'.repeat(5000)}:SecXret9@${h}/p.gif`, ...['http', 'https', 'ws', 'file'].map((scheme) => `${scheme}:u:SecXret9@${h}/p.gif`)].map(
      (name) => [name, ['Mht include', 'Mht link'], ['Sec', 'ret9'], []]
    ),
    // A Location that begins with a login, with or without the page's scheme, is not read as a path.
    ...[`http:u:Sec/ret9@${h}/ok`, `u:Sec?ret9@${h}/ok`, `u:Sec/ret9@${h}/ok`, `HTTP:u:Sec#ret9@${h}/ok`].map(
      (location) => [location, ['Http redirect'], ['Sec', 'ret9'], []]
    ),
    [`http://u:Sec/ret9@${h}/p?m=a@b`, ['Http', 'Mht'], ['Sec', 'ret9'], []],
    // Valid URLs with '@' or ':' in the path, query or fragment, a valid port before a '/', and local paths.
    ...[`http://${h}/p?mail=a@b`, `http://${h}/a:b/c@d`, `http://${h}/~x@y/z`, `http://${h}/p#a:b@c`, 'http://u:12/S@h'].map(
      (url) => [url, ['Http', 'Mht'], [], [url]]
    ),
    // Ordinary Locations are followed and logged as they are, and a base with a valid port is joined.
    ...[['a/b:c', '/a/b:c'], ['http:a:b', '/a:b'], ['/x?m=a@b', '/x?m=a@b']].map(
      ([location, path]) => [location, ['Http redirect'], [], [`${echo.url}${path}`]]
    ),
    [`http://${h}/d/?q=a@b`, ['Mht.BaseUrl link'], [], [`http://${h}/d/x.png`]],
    ...[folder.path('u:Sec@ret9/x.html'), './u:a@b/x.html', '../a:b@c'].map((file) => [file, ['Mht'], [], [file]]),
  ];
  const faults = [];
  for (const [text, takers, hidden, shown] of rows) {
    for (const member of takers) {
      for (const verbose of [false, true]) {
        const debugLog = folder.path(`guess${faults.length}-${Math.random()}.txt`);
        const object = Object.assign(new quorvan[member.split(/[ .]/)[0]](), { VerboseLogging: verbose, DebugLogFilePath: debugLog });
        const result = members[member](object, text);
        object.DebugLogFilePath = '';
        const logged = { LastErrorText: object.LastErrorText, DebugLogFilePath: fs.existsSync(debugLog) ? fs.readFileSync(debugLog, 'latin1') : '' };
        for (const [where, log] of Object.entries(logged)) {
          const wrong = [...hidden.filter((part) => log.includes(part)), ...shown.filter((part) => !log.includes(part)).map((part) => `missing ${part}`)];
          if (wrong.length > 0) faults.push(`${member} ${text} verbose=${verbose} ${where}: ${wrong.join(', ')}`);
        }
        // Nor does what a member writes hold the password.
        const written = member === 'Mht.BaseUrl link' ? hidden.filter((part) => (result ?? '').includes(part)) : [];
        if (written.length > 0) faults.push(`${member} ${text} verbose=${verbose} result: ${written.join(', ')}`);
      }
    }
  }
  assert.deepEqual(faults, []);
});

test('a name that begins with a login is looked up as the host after it, and the password goes to no DNS query', () => {
  const lookUp = (quorvan, [passwords, host]) => {
    const socket = new quorvan.Socket();
    console.log(JSON.stringify(passwords.map((pw) => socket.DnsLookup(`u:${pw}@${host}`, 2000))));
  };
  assert.deepEqual(JSON.parse(inFreshNode(lookUp, [passwords, 'localhost'])), passwords.map(() => '127.0.0.1'));

  // The queries that reach the network, as the system calls that send them show them.
  const trace = tempFolder().path('trace');
  const source = `(${lookUp})(require(${JSON.stringify(root)}), ${JSON.stringify([passwords, 'nohost.invalid'])})`;
  run('strace', ['-f', '-qq', '-e', 'trace=sendto,sendmmsg,write', '-s', '512', '-o', trace, process.execPath, '-e', source], { env: moduleEnv() });
  const sent = fs.readFileSync(trace, 'latin1');
  assert.match(sent, /nohost\\7invalid/);
  assert.doesNotMatch(sent, /s3cretx/i);
});

// Texts that begin as a login but hold no host after their last '@': the search for one ends, and the text
// is still logged masked. A server's header of this shape, or a base set so, once kept the log writer busy
// for ever.
test('a text that begins as a login with no host after its "@" is masked in bounded time', () => {
  const shapes = ['//u:S/r@', 'u:S/r@h o', '\\\\u:S/r@h\\o', '//u:S/r@h*', 'http://u:S/r@', 'u:S/r@'];
  const seen = shapes.map((shape) => {
    const mht = new quorvan.Mht();
    mht.VerboseLogging = true;
    mht.BaseUrl = shape;
    return [shape, typeof mht.BaseUrl, mht.LastErrorText.includes('S/r')];
  });
  assert.deepEqual(
    seen,
    shapes.map((shape) => [shape, 'string', false]),
  );
});

// Texts of many '@' after what begins as a login, as a caller's host or URL and as a server's Location: each
// is masked in one pass, where a scan of the rest of the text for every '@' kept these calls busy for many
// seconds. The limit on the process stands for "the calls end"; together they take well under a second.
test('a host, URL or Location of 100,000 "@" is masked, and the call ends', async () => {
  const echo = await startEcho();
  // Each text as a beginning and a piece repeated, built in the process that logs them.
  const shapes = [['', '@', 100000], ['', ':@', 50000], [`http://u:${secret}/`, '@', 100000], [`http://u:${secret}?`, '@', 100000], [`//u:${secret}/r`, '@', 100000]];
  const maskAll = (quorvan, { shapes, echo, port, secret, folder }) => {
    const fs = require('node:fs');
    const texts = shapes.map(([start, piece, count]) => start + piece.repeat(count));
    const answer = (text) => Buffer.from(`HTTP/1.1 302 Found\r\nLocation: ${text}\r\nContent-Length: 0\r\n\r\n`, 'latin1');
    const redirects = texts.map((text) => `${echo}/?raw=${answer(text).toString('hex')}`);
    const http = () => Object.assign(new quorvan.Http(), { MaxUrlLen: 1 << 22 });
    const members = {
      Http: [http, (o, text) => o.QuickGetStr(text)],
      'Http redirect': [http, (o, text) => o.QuickGetStr(redirects[texts.indexOf(text)])],
      Ftp2: [() => Object.assign(new quorvan.Ftp2(), { Port: port, ConnectTimeout: 2 }), (o, text) => Object.assign(o, { Hostname: text }).Connect()],
      Upload: [() => Object.assign(new quorvan.Upload(), { Port: port, Path: '/x', ConnectTimeout: 2 }), (o, text) => Object.assign(o, { Hostname: text }).BlockingUpload()],
      Imap: [() => Object.assign(new quorvan.Imap(), { Port: port }), (o, text) => o.Connect(text)],
    };
    const faults = [];
    let rows = 0;
    for (const [member, [make, call]] of Object.entries(members)) {
      for (const text of texts) {
        for (const verbose of [false, true]) {
          const debugLog = `${folder}/long${rows++}.txt`;
          const object = Object.assign(make(), { VerboseLogging: verbose, DebugLogFilePath: debugLog });
          call(object, text);
          object.DebugLogFilePath = '';
          const logs = [object.LastErrorText, fs.existsSync(debugLog) ? fs.readFileSync(debugLog, 'latin1') : ''];
          if (logs.some((log) => log.includes(secret))) faults.push(`${member} ${text.slice(0, 16)} verbose=${verbose}`);
        }
      }
    }
    console.log(JSON.stringify({ rows, faults }));
  };
  const argument = { shapes, echo: echo.url, port: await closedPort(), secret, folder: tempFolder().path('') };
  const { rows, faults } = JSON.parse(inFreshNode(maskAll, argument, { timeout: 120_000, maxBuffer: 1 << 24 }));
  assert.equal(rows, 50);
  assert.deepEqual(faults, []);
});
