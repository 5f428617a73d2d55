'use strict';

// A CR, LF or NUL anywhere in a caller's URL fails the call before anything is sent, against Node's HTTP server:
// HttpRequest.SetFromUrl keeps nothing of such a URL, so that the request fails, and every member that takes a
// URL and connects refuses it; a part that the request does not keep (scheme, login, host, port, fragment)
// cannot drop the character with it and let the request go out.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { fails, python, quorvan, root, startNodePeer, startPeer, succeeds, tempFolder } = require('../../support');

const folder = tempFolder();
const log = folder.path('requests');
fs.writeFileSync(log, '');

function recordingServer(file) {
  return require('http').createServer((request, response) => {
    require('fs').appendFileSync(file, `${request.method} ${request.url}\n`);
    // A page whose link holds a login, for the Spider.
    if (request.url === '/links') response.setHeader('Content-Type', 'text/html');
    response.end(request.url === '/links' ? '<a href="//usr:S3cretPW@127.0.0.1/x">x</a>' : 'ok');
  });
}

// Each place, as the text before which the character goes.
const placesIn = (whole, port) => [
  ['the start', ''],
  ['the scheme', 'ht'],
  ['after the scheme', 'http:'],
  ['between the slashes', 'http:/'],
  ['the user', 'http://a'],
  ['the password', 'http://ann:p'],
  ['the host', 'http://ann:pw@127.0'],
  ['the port', `http://ann:pw@127.0.0.1:${String(port).slice(0, 2)}`],
  ['the start of the path', `http://ann:pw@127.0.0.1:${port}/`],
  ['the end of the path', `http://ann:pw@127.0.0.1:${port}/a/b`],
  ['a parameter name', `http://ann:pw@127.0.0.1:${port}/a/b?x`],
  ['a parameter value', `http://ann:pw@127.0.0.1:${port}/a/b?x=1`],
  ['the second parameter', `http://ann:pw@127.0.0.1:${port}/a/b?x=1&y`],
  ['the fragment', `http://ann:pw@127.0.0.1:${port}/a/b?x=1&y=2#t`],
  ['the end', whole],
];
// A line end, and other control characters, which make the text no URL wherever they stand, before any part
// that holds them is dropped, cut off or encoded.
const breaks = [
  ['NUL', '\0'],
  ['CR', '\r'],
  ['LF', '\n'],
  ['SOH', '\x01'],
  ['VT', '\x0b'],
  ['ESC', '\x1b'],
  ['DEL', '\x7f'],
];
const refusal = /CR, LF or NUL|holds a NUL|holds a control character/;
// A text with a control character but no line end before its "http:" is no URL, and is read as a file name
// where a member takes one.
const takenForFile = (before, c) => !/[\0\r\n]/.test(c) && !before.startsWith('http:');

test('SetFromUrl with a CR, LF or NUL at each place of the URL fails the request before it is sent', async () => {
  const { port } = await startNodePeer(recordingServer, log);
  const whole = `http://ann:pw@127.0.0.1:${port}/a/b?x=1&y=2#top`;
  const http = new quorvan.Http();
  const send = (url) => {
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET' });
    request.SetFromUrl(url);
    return [request, http.SynchronousRequest('127.0.0.1', port, false, request)];
  };

  // The URL without them goes out as its path and query.
  const [, response] = send(whole);
  succeeds(http, response);
  assert.equal(response.BodyStr, 'ok');
  assert.equal(fs.readFileSync(log, 'latin1'), 'GET /a/b?x=1&y=2\n');

  for (const [place, before] of placesIn(whole, port)) {
    for (const [name, c] of breaks) {
      fs.writeFileSync(log, '');
      const [request, response] = send(`${before}${c}${whole.slice(before.length)}`);
      const row = `${name} at ${place}`;
      assert.equal(response, null, row);
      assert.match(http.LastErrorText, /nothing was sent/, row);
      assert.equal(request.Path, '/', `${row}: ${JSON.stringify(request.Path)}`);
      assert.equal(fs.readFileSync(log, 'latin1'), '', `${row}: the server saw a request`);
    }
  }
});

test('a URL without a scheme and "//" before its server fails SetFromUrl and BuildHttpGetRequest', async () => {
  const { port } = await startNodePeer(recordingServer, log);
  const rest = `u:pw@127.0.0.1:${port}/p/a`;
  const http = new quorvan.Http();
  // Each would be read as starting with a host, and the login taken into the path.
  for (const url of [`ht\ttp://${rest}`, `http\t://${rest}`, `ht tp://${rest}`, `hétp://${rest}`, `ht_tp://${rest}`,
    `1http://${rest}`, `://${rest}`, `http:/${rest}`, `http:${rest}`, `//${rest}`]) {
    fs.writeFileSync(log, '');
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET' });
    request.SetFromUrl(url);
    assert.equal(request.Path, '/', url);
    assert.equal(http.SynchronousRequest('127.0.0.1', port, false, request), null, url);
    assert.match(http.LastErrorText, /no scheme/, url);
    assert.equal(fs.readFileSync(log, 'latin1'), '', `${url}: the server saw a request`);
    const socket = new quorvan.Socket();
    assert.equal(socket.BuildHttpGetRequest(url), null, url);
    assert.match(socket.LastErrorText, /no scheme/, url);
  }
  // A scheme of letters, digits, '+', '-' and '.', in either case, is one.
  for (const scheme of ['http', 'HTTP', 'web+x.y-z']) {
    fs.writeFileSync(log, '');
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET' });
    request.SetFromUrl(`${scheme}://${rest}?q=1`);
    assert.equal(request.Path, '/p/a', scheme);
    succeeds(http, http.SynchronousRequest('127.0.0.1', port, false, request));
    assert.equal(fs.readFileSync(log, 'latin1'), 'GET /p/a?q=1\n', scheme);
    assert.match(new quorvan.Socket().BuildHttpGetRequest(`${scheme}://127.0.0.1/p/a`), /^GET \/p\/a HTTP\/1\.1\r\n/, scheme);
  }
});

test('a bare path is taken by SetFromUrl as its path and query', async () => {
  const { port } = await startNodePeer(recordingServer, log);
  const http = new quorvan.Http();
  for (const [url, path, sent] of [['/p?x=1', '/p', 'GET /p?x=1\n'], [' /a/b', '/a/b', 'GET /a/b\n']]) {
    fs.writeFileSync(log, '');
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET' });
    request.SetFromUrl(url);
    assert.equal(request.Path, path, url);
    succeeds(http, http.SynchronousRequest('127.0.0.1', port, false, request));
    assert.equal(fs.readFileSync(log, 'latin1'), sent, url);
  }
});

test('an Http member given a URL of a scheme other than http or https fails before it connects', async () => {
  const { port } = await startNodePeer(recordingServer, log);
  const others = ['ldap', 'smtp', 'gopher', 'data', 'httpx', 'https+x', 'WEB+X'].map((s) => `${s}://127.0.0.1:${port}/cn=x`);
  others.push(`web+x://u:pw@127.0.0.1:${port}/cn=x`);
  const members = [
    ['QuickGetStr', (http, url) => http.QuickGetStr(url)],
    ['QuickGetObj', (http, url) => http.QuickGetObj(url)],
    ['Download', (http, url) => http.Download(url, folder.path('got'))],
    // The request it is given takes the path of the URL that the member reads.
    ['PostUrlEncoded', (http, url) => http.PostUrlEncoded(url, new quorvan.HttpRequest()), 'POST'],
  ];
  for (const [name, call, verb = 'GET'] of members) {
    for (const url of others) {
      fs.writeFileSync(log, '');
      const http = new quorvan.Http();
      assert.ok(!call(http, url), `${name} ${url}`);
      assert.match(http.LastErrorText, /not http or https/, `${name} ${url}`);
      assert.match(http.LastErrorText, new RegExp(url.slice(0, url.indexOf(':')).replace('+', '\\+')), `${name} ${url}`);
      assert.equal(fs.readFileSync(log, 'latin1'), '', `${name} ${url}: the server saw a request`);
    }
    // The schemes it fetches, in either case, and a text that starts with its host.
    for (const url of [`http://127.0.0.1:${port}/a`, `HTTP://127.0.0.1:${port}/a`, `127.0.0.1:${port}/a`]) {
      fs.writeFileSync(log, '');
      const http = new quorvan.Http();
      succeeds(http, call(http, url));
      assert.equal(fs.readFileSync(log, 'latin1'), `${verb} /a\n`, `${name} ${url}`);
    }
  }
  // TLS is the https scheme's alone.
  for (const [url, ssl, urlPort] of [['https+x://h/p', false, 80], ['HTTPS://h/p', true, 443], ['httpserver/p', false, 80]]) {
    const parsed = new quorvan.Url();
    assert.ok(parsed.ParseUrl(url), url);
    assert.deepEqual([parsed.Ssl, parsed.Port], [ssl, urlPort], url);
  }
});

// The value of a parameter of a declared member, by its name and type; `url` is the row's URL.
function argument(name, type, url) {
  if (name === 'url') return url;
  if (type === 'string') {
    const values = { verb: 'POST', charset: 'utf-8', contentType: 'text/plain', hashAlgorithm: 'sha256', encoding: 'hex' };
    if (values[name]) return values[name];
    if (name === 'zipFilename') return folder.path(`${name}-${Math.random()}`);
    return /path|filename/i.test(name) ? folder.write(`${name}-${Math.random()}`, 'x') : 'x';
  }
  if (type === 'boolean') return false;
  if (type === 'number') return 0;
  if (type === 'Uint8Array') return Buffer.from('x');
  return new quorvan[type]();
}

// Members that read a URL without sending it anywhere.
const readsOnly = new Set(['Http.GetDomain', 'Http.GetUrlPath']);
// Members that write the request for a URL without sending it.
const writesOnly = new Set(['Http.RenderGet']);

test('every member that takes a URL refuses a CR, LF or NUL at each place of it before anything is sent', async () => {
  const { port } = await startNodePeer(recordingServer, log);
  const whole = `http://ann:pw@127.0.0.1:${port}/a/b?x=1&y=2#top`;
  const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const members = [];
  for (const cls of ['Http', 'Mht', 'Rss', 'Atom']) {
    const body = declarations.slice(declarations.indexOf(`export class ${cls} {`)).split('\n}')[0];
    for (const [, name, params] of body.matchAll(/^ {2}([A-Z]\w*)\(([^)]*)\)/gm)) {
      const types = [...params.matchAll(/(\w+): (\w+)/g)].map(([, param, type]) => [param, type]);
      if (!name.endsWith('Async') && types.some(([param]) => param === 'url') && !readsOnly.has(`${cls}.${name}`))
        members.push([cls, name, types]);
    }
  }
  assert.ok(members.length >= 40, `${members.length} members`);

  for (const [cls, name, types] of members) {
    const member = `${cls}.${name}`;
    const call = (url) => {
      const object = new quorvan[cls]();
      return [object, object[name](...types.map(([param, type]) => argument(param, type, url)))];
    };
    // The URL without them reaches the server, so that each row below tells a refusal.
    fs.writeFileSync(log, '');
    const [, result] = call(whole);
    if (writesOnly.has(member)) assert.match(result, /^GET \/a\/b\?x=1&y=2 HTTP/, member);
    else assert.notEqual(fs.readFileSync(log, 'latin1'), '', `${member}: the whole URL was not sent`);

    for (const [place, before] of placesIn(whole, port)) {
      for (const [char, c] of breaks) {
        fs.writeFileSync(log, '');
        const [object, result] = call(`${before}${c}${whole.slice(before.length)}`);
        const row = `${member}, ${char} at ${place}`;
        assert.ok(result === null || result === false || result?.length === 0, `${row}: ${result}`);
        assert.equal(object.LastMethodSuccess, false, row);
        assert.match(object.LastErrorText, refusal, row);
        // Mht takes a source that does not begin with "http:" for a file name, which its log names.
        if (!(cls === 'Mht' && takenForFile(before, c)))
          assert.doesNotMatch(object.LastErrorText, /pw@/, `${row}: the log shows the password`);
        assert.equal(fs.readFileSync(log, 'latin1'), '', `${row}: the server saw a request`);
      }
    }
  }
});

// Every member that reads a URL, or writes the request for it, without sending anything: each refuses the text
// as the requests refuse it, with a log line, rather than give a part of what is left (the authority and its
// login as the path, where the scheme holds the character).
test('every member that reads a URL without sending it refuses a CR, LF, NUL or control character at each place', () => {
  const whole = 'http://ann:pw@127.0.0.1:8080/a/b?x=1&y=2#top';
  // [member, a fresh object, the call, what it gives for the whole URL]
  const readers = [
    ['Url.ParseUrl', () => new quorvan.Url(), (o, url) => o.ParseUrl(url), true],
    ['Socket.BuildHttpGetRequest', () => new quorvan.Socket(), (o, url) => o.BuildHttpGetRequest(url), /^GET \/a\/b\?x=1&y=2 HTTP/],
    ['Http.RenderGet', () => new quorvan.Http(), (o, url) => o.RenderGet(url), /^GET \/a\/b\?x=1&y=2 HTTP/],
    ['Http.GetDomain', () => new quorvan.Http(), (o, url) => o.GetDomain(url), '127.0.0.1'],
    ['Http.GetUrlPath', () => new quorvan.Http(), (o, url) => o.GetUrlPath(url), '/a/b'],
    ['Spider.GetUrlDomain', () => new quorvan.Spider(), (o, url) => o.GetUrlDomain(url), '127.0.0.1'],
    ['Spider.CanonicalizeUrl', () => new quorvan.Spider(), (o, url) => o.CanonicalizeUrl(url), 'http://127.0.0.1:8080/a/b?x=1&y=2'],
  ];
  const wrong = [];
  for (const [member, make, read, expected] of readers) {
    const object = make();
    const result = read(object, whole);
    if (expected instanceof RegExp) assert.match(result, expected, member);
    else assert.equal(result, expected, member);
    succeeds(object, result);
    for (const [place, before] of placesIn(whole, 8080)) {
      for (const [char, c] of breaks) {
        const object = make();
        let result;
        try {
          result = read(object, `${before}${c}${whole.slice(before.length)}`);
        } catch (error) {
          // A NUL may be refused by the binding before the member runs.
          if (char !== 'NUL') wrong.push(`${member}, ${char} at ${place}: ${error}`);
          continue;
        }
        // A class without a log says so by its result alone.
        const logged = member === 'Url.ParseUrl' || refusal.test(object.LastErrorText);
        if (!((result === null || result === false) && object.LastMethodSuccess === false && logged))
          wrong.push(`${member}, ${char} at ${place}: ${JSON.stringify(result)}, ${object.LastMethodSuccess}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// The URLs that a member keeps and acts on later: a Spider's start URL and queue, which a crawl step fetches
// with robots.txt before them, and Mht's BaseUrl, which relative references resolve against. A part that the
// normal form or the resolution drops cannot take the character with it.
const kept = [
  {
    member: 'Spider.Initialize',
    set: (url) => {
      const spider = new quorvan.Spider();
      spider.Initialize(url);
      return spider;
    },
    run: (spider) => spider.CrawlNext(),
  },
  {
    member: 'Spider.AddUnspidered',
    set: (url) => {
      const spider = new quorvan.Spider();
      spider.Initialize('127.0.0.1');
      spider.AddUnspidered(url);
      return spider;
    },
    run: (spider) => spider.CrawlNext(),
  },
  ...['HtmlToMHT', 'HtmlToEML', 'HtmlToMHTFile', 'HtmlToEMLFile'].map((name) => ({
    member: `Mht.BaseUrl, ${name}`,
    set: (url) => Object.assign(new quorvan.Mht(), { BaseUrl: url }),
    run: (mht) => mht[name]('<img src="i.png">', ...(name.endsWith('File') ? [folder.path(`${name}-${Math.random()}`)] : [])),
  })),
  {
    member: 'Mht.BaseUrl, GetMHT of a file',
    set: (url) => Object.assign(new quorvan.Mht(), { BaseUrl: url }),
    run: (mht) => mht.GetMHT(folder.write(`page-${Math.random()}.html`, '<img src="i.png">')),
  },
];

test('a kept URL with a CR, LF or NUL at each place sends nothing, and the member or its user fails', async () => {
  const { port } = await startNodePeer(recordingServer, log);
  const whole = `http://ann:pw@127.0.0.1:${port}/a/b?x=1&y=2#top`;
  for (const { member, set, run } of kept) {
    // The URL without them reaches the server.
    fs.writeFileSync(log, '');
    const object = set(whole);
    succeeds(object, run(object), member);
    assert.notEqual(fs.readFileSync(log, 'latin1'), '', `${member}: the whole URL was not sent`);

    for (const [place, before] of placesIn(whole, port)) {
      for (const [char, c] of breaks) {
        const row = `${member}, ${char} at ${place}`;
        fs.writeFileSync(log, '');
        let object;
        try {
          object = set(`${before}${c}${whole.slice(before.length)}`);
        } catch (error) {
          // A NUL is refused by the binding before the member runs.
          assert.equal(char, 'NUL', `${row}: ${error}`);
          continue;
        }
        const result = run(object);
        // A base URL that holds a control character but no line end leaves out what it would fetch, and the
        // page is written without it.
        const leftOut = member.startsWith('Mht.BaseUrl') && !/[\0\r\n]/.test(c);
        assert.ok(leftOut || result === null || result === false, `${row}: ${result}`);
        if (!(leftOut && takenForFile(before, c)))
          assert.doesNotMatch(object.LastErrorText, /pw@/, `${row}: the log shows the password`);
        assert.equal(fs.readFileSync(log, 'latin1'), '', `${row}: the server saw a request`);
      }
    }
  }
});

// No log shows a URL's password, whether the URL is taken, refused, or not taken for a URL at all; verbose too.
test('no member logs the password of a URL it is given', async () => {
  const { port } = await startNodePeer(recordingServer, log);
  const secret = 'S3cretPW';
  const url = `http://usr:${secret}@127.0.0.1:${port}/a/page?q=1#f`;
  const broken = `ht\rtp://usr:${secret}@127.0.0.1:${port}/a/`;
  const page = () => folder.path(`out-${Math.random()}`);
  const site = folder.path(`usr:${secret}@d`);
  fs.mkdirSync(site, { recursive: true });
  fs.writeFileSync(path.join(site, 'p.html'), '<p>x</p><img src="i.png"><img src="gone.png">');
  fs.writeFileSync(path.join(site, 'i.png'), 'not really an image');
  const rows = [
    ...['GetMHT', 'GetEML'].map((name) => ['Mht', name, (mht) => mht[name](url)]),
    ...['GetAndSaveMHT', 'GetAndSaveEML'].map((name) => ['Mht', name, (mht) => mht[name](url, page())]),
    ...['GetAndZipMHT', 'GetAndZipEML'].map((name) => ['Mht', name, (mht) => mht[name](url, 'p.mht', page())]),
    ['Mht', 'AddExternalStyleSheet', (mht) => (mht.AddExternalStyleSheet(`http://usr:${secret}@127.0.0.1:${port}/s.css`), mht.HtmlToMHT('<p>x</p>'))],
    ['Mht', 'AddExternalStyleSheet with a CR in the scheme', (mht) => (mht.AddExternalStyleSheet(`${broken}s.css`), mht.HtmlToMHT('<p>x</p>'))],
    ['Mht', 'BaseUrl with a CR in the scheme', (mht) => ((mht.BaseUrl = broken), mht.HtmlToMHT('<img src="i.png">'))],
    ['Spider', 'Initialize and CrawlNext', (spider) => (spider.Initialize(url), spider.CrawlNext())],
    ['Spider', 'AddUnspidered and CrawlNext', (spider) => (spider.Initialize('127.0.0.1'), spider.AddUnspidered(url), spider.CrawlNext())],
    ['Spider', 'a link of the page', (spider) => (spider.Initialize(`http://127.0.0.1:${port}/links`), spider.CrawlNext())],
    ['Socket', 'Connect with a CR in the scheme', (socket) => socket.Connect(broken, port, false, 500)],
    // Texts that a URL reader takes for no URL of its own, and the members log as a host or a file name.
    ...[`wss:usr:${secret}@127.0.0.1/x`, `usr:${secret}@127.0.0.1:70000/x`, `gopher://usr:${secret}@127.0.0.1/x`].flatMap((text) => [
      ['Socket', `Connect ${text}`, (socket) => socket.Connect(text, port, false, 500)],
      ['Rest', `Connect ${text}`, (rest) => rest.Connect(text, port, false, false) && rest.FullRequestNoBody('GET', '/')],
      ['Mht', `GetMHT ${text}`, (mht) => mht.GetMHT(text)],
    ]),
    ['Http', 'SharePointOnlineAuth', (http) => http.SharePointOnlineAuth(url, 'a', new quorvan.SecureString(), new quorvan.JsonObject())],
    // A host name given as a URL or as a login before the host, to members that log the host they resolve.
    ...[`http://usr:${secret}@nohost.invalid/x`, `usr:${secret}@nohost.invalid`].flatMap((host) => [
      ['Socket', `DnsLookup ${host}`, (socket) => socket.DnsLookup(host, 2000)],
      ['Http', `SynchronousRequest ${host}`, (http) => http.SynchronousRequest(host, port, false, Object.assign(new quorvan.HttpRequest(), { Path: '/' }))],
      ...['Ssh', 'SFtp'].map((cls) => [cls, `Connect ${host}`, (object) => ((object.ConnectTimeoutMs = 2000), object.Connect(host, port))]),
      ['Imap', `Connect ${host}`, (imap) => Object.assign(imap, { ConnectTimeout: 2, Port: port }).Connect(host)],
    ]),
  ];
  // The files of a page in a folder whose name holds a login and a password, found and missing: a local path
  // names no host, so it is logged as written.
  const local = [
    ...['p.html', 'missing.html'].flatMap((name) => [
      ['Mht', `GetMHT of ${name} in such a folder`, (mht) => mht.GetMHT(path.join(site, name))],
      ['Mht', `GetEML of ${name} in such a folder`, (mht) => mht.GetEML(path.join(site, name))],
      ['Mht', `GetAndSaveMHT of ${name} in such a folder`, (mht) => mht.GetAndSaveMHT(path.join(site, name), page())],
      ['Mht', `GetAndZipEML of ${name} in such a folder`, (mht) => mht.GetAndZipEML(path.join(site, name), 'p.eml', page())],
    ]),
    ['Crypt2', 'HashFile of a missing file in such a folder', (crypt) => crypt.HashFile(path.join(site, 'missing.html'))],
    ['Mht', 'HtmlToMHT with such a folder for BaseUrl', (mht) => ((mht.BaseUrl = `${site}/`), mht.HtmlToMHT('<img src="i.png"><img src="gone.png">'))],
  ];
  for (const [cls, member, run] of [...rows, ...local]) {
    for (const verbose of [false, true]) {
      const object = Object.assign(new quorvan[cls](), { VerboseLogging: verbose });
      run(object);
      const logged = local.some((row) => row[2] === run) ? object.LastErrorText.includes(site) : !object.LastErrorText.includes(secret);
      assert.ok(logged, `${cls}.${member}, verbose ${verbose}:\n${object.LastErrorText}`);
    }
  }
});

// A port is its ASCII digits: one written with a sign or a blank before it, which a lenient number reader would
// take and wrap modulo 2^32 onto the server's own, is refused as urllib.parse refuses it, by every member that
// takes a URL, before anything reaches Python's http.server; the same URL with its plain port still fetches.
// So is a port with anything after its digits, and a bracketed address followed by anything but ':' and a
// port: read up to the first other character, each would reach the server's own port.
test('a port written with a sign or a blank is refused by every member, as urllib.parse refuses it', async () => {
  const site = tempFolder();
  site.write('x', 'hello');
  const server = await startPeer('python3', (port) => ['-m', 'http.server', '--bind', '127.0.0.1', '--directory', site.path(''), String(port)]);
  try {
    const p = server.port;
    const wrap = 2 ** 32;
    const ports = [`+${p}`, `+${p + wrap}`, `-${wrap - p}`, `\t${p + wrap}`, ` ${p}`, `+${p + 65536}`, `${p}abc`, `${p}e0`, `${p}%30`];
    const urls = ports.flatMap((port) => [`http://127.0.0.1:${port}/x`, `http://u:pw@127.0.0.1:${port}/x`, `http:u:pw@127.0.0.1:${port}/x`]);
    const theirs = python(`
from urllib.parse import urlsplit
out = []
for t in data:
    try:
        out.append(urlsplit(t.replace('http:u', 'http://u', 1)).port)
    except ValueError:
        out.append(None)
print(json.dumps(out))`, urls);
    assert.deepEqual(theirs, urls.map(() => null));
    // This urllib.parse reads these as the address and no port, or as port p.
    urls.push(`http://[::1]${p}/x`, `http://u:pw@[::1]x:${p}/x`);
    const spider = (url, add) => {
      const object = new quorvan.Spider();
      if (add) object.Initialize('127.0.0.1');
      const queued = add ? object.AddUnspidered(url) : object.Initialize(url);
      return [object, object.LastMethodSuccess && object.NumUnspidered > 0 ? object.CrawlNext() : queued];
    };
    // [member, the call, which gives [the object, its result]]
    const members = [
      ['Url.ParseUrl', (url) => { const o = new quorvan.Url(); return [o, o.ParseUrl(url)]; }],
      ['Http.QuickGetStr', (url) => { const o = new quorvan.Http(); return [o, o.QuickGetStr(url)]; }],
      ['Http.RenderGet', (url) => { const o = new quorvan.Http(); return [o, o.RenderGet(url)]; }],
      ['Socket.Connect', (url) => { const o = new quorvan.Socket(); return [o, o.Connect(url, p, false, 2000)]; }],
      ['Rest.Connect', (url) => { const o = new quorvan.Rest(); return [o, o.Connect(url, p, false, false)]; }],
      ['Mht.GetMHT', (url) => { const o = new quorvan.Mht(); return [o, o.GetMHT(url)]; }],
      ['Rss.DownloadRss', (url) => { const o = new quorvan.Rss(); return [o, o.DownloadRss(url)]; }],
      ['Atom.DownloadAtom', (url) => { const o = new quorvan.Atom(); return [o, o.DownloadAtom(url)]; }],
      ['OAuth2.RefreshAccessToken', (url) => {
        const o = Object.assign(new quorvan.OAuth2(), { TokenEndpoint: url, ClientId: 'c', ClientSecret: 's', RefreshToken: 'r' });
        return [o, o.RefreshAccessToken()];
      }],
      ['Spider.Initialize', (url) => spider(url, false)],
      ['Spider.AddUnspidered', (url) => spider(url, true)],
      ['Spider.CanonicalizeUrl', (url) => { const o = new quorvan.Spider(); return [o, o.CanonicalizeUrl(url)]; }],
    ];
    const wrong = [];
    for (const [member, call] of members) {
      for (const url of urls) {
        const [object, result] = call(url);
        if (!(result == null || result === false) || object.LastMethodSuccess !== false) wrong.push(`${member} ${JSON.stringify(url)}: ${result}`);
        else if ((object.LastErrorText ?? '').includes('pw@')) wrong.push(`${member} ${JSON.stringify(url)}: the log shows the password`);
        else if (object.LastErrorText != null && !/The URL's (port|IPv6)|not a URL|No domain in URL|DNS lookup failed|a URL with a port or a path/.test(object.LastErrorText)) wrong.push(`${member} ${JSON.stringify(url)}: no reason`);
      }
      // The page is no feed, nor an answer of a token endpoint: those members show their request below.
      const [object, result] = call(`http://127.0.0.1:${p}/x`);
      if (!result && !/Rss|Atom|OAuth2|Rest/.test(member)) wrong.push(`${member}, the plain port: ${object.LastErrorText}`);
    }
    assert.deepEqual(wrong, []);
    // Only the plain port reached the server: Http.QuickGetStr, Mht, Rss, Atom and the two Spider rows fetch,
    // OAuth2 posts. Rest.Connect refuses a URL with a port of any value.
    assert.equal(server.output().match(/"GET \/x /g)?.length, 6, server.output());
    assert.equal(server.output().match(/"POST \/x /g)?.length, 1, server.output());
  } finally {
    await server.stop();
  }
});

// Ordinary URLs, an IPv6 host, a login, a fragment, a blank or TAB in the query and white space at the ends,
// still fetch from Python's http.server at its defaults through every member that reads them whole first.
test('ordinary URLs fetch from Python http.server through each member that takes a URL', async () => {
  const site = tempFolder();
  site.write('a.html', '<p>hello</p>');
  const serve = (address) => startPeer('python3', (port) => ['-m', 'http.server', '--bind', address, '--directory', site.path(''), String(port)]);
  const [v4, v6] = [await serve('127.0.0.1'), await serve('::1')];
  try {
    const urls = [
      `http://127.0.0.1:${v4.port}/a.html`,
      `http://127.0.0.1:${v4.port}/a.html?x=1\t2`,
      `http://127.0.0.1:${v4.port}/a.html?x=1 2&y=%01`,
      `http://ann:pw@127.0.0.1:${v4.port}/a.html#frag`,
      ` http://127.0.0.1:${v4.port}/a.html\t`,
      `http://[::1]:${v6.port}/a.html`,
      `http://[::1]:${v6.port}/a.html?q=1`,
    ];
    const members = [
      ['Http.QuickGetStr', (url) => new quorvan.Http().QuickGetStr(url)?.includes('hello')],
      ['Mht.GetMHT', (url) => new quorvan.Mht().GetMHT(url)?.includes('hello')],
      ['HttpRequest.SetFromUrl', (url) => {
        const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET' });
        request.SetFromUrl(url);
        const [, host, port] = url.match(/\/\/(?:[^@/]*@)?(\[[^\]]+\]|[^:/]+):(\d+)/);
        return new quorvan.Http().SynchronousRequest(host.replace(/[[\]]/g, ''), Number(port), false, request)?.BodyStr.includes('hello');
      }],
      ['Spider.Initialize', (url) => {
        const spider = new quorvan.Spider();
        spider.Initialize(url);
        return spider.LastMethodSuccess && spider.CrawlNext() && spider.LastHtml.includes('hello');
      }],
      ['Spider.AddUnspidered', (url) => {
        const spider = new quorvan.Spider();
        spider.Initialize(url.includes('[::1]') ? '::1' : '127.0.0.1');
        spider.AddUnspidered(url);
        return spider.LastMethodSuccess && spider.CrawlNext() && spider.LastHtml.includes('hello');
      }],
    ];
    for (const [member, fetches] of members) {
      // The spider does not trim a URL: Initialize takes one that does not begin with "http" for a domain.
      for (const url of urls.filter((url) => !member.startsWith('Spider') || url.startsWith('http')))
        assert.ok(fetches(url), `${member}, ${JSON.stringify(url)}`);
    }
  } finally {
    await Promise.all([v4.stop(), v6.stop()]);
  }
});

// A text that begins with another protocol's scheme before a login ("wss:user:pw@host") names that scheme,
// not the login "wss", and a port above 65535 is none: every Http member refuses both, with BasicAuth too,
// before anything reaches Python's http.server; a login given without a password still fetches.
test('each Http member refuses another scheme before a login and a port above 65535', async () => {
  const site = tempFolder();
  site.write('x', 'hello');
  const server = await startPeer('python3', (port) => ['-m', 'http.server', '--bind', '127.0.0.1', '--directory', site.path(''), String(port)]);
  try {
    const members = [
      ['QuickGetStr', (http, url) => http.QuickGetStr(url)],
      ['QuickGetObj', (http, url) => http.QuickGetObj(url)?.BodyStr],
      ['QuickRequest', (http, url) => http.QuickRequest('GET', url)?.BodyStr],
      ['GetHead', (http, url) => http.GetHead(url)?.StatusCode],
      ['DownloadSb', (http, url) => http.DownloadSb(url, 'utf-8', new quorvan.StringBuilder())],
      ['PText', (http, url) => http.PText('PUT', url, 'a', 'utf-8', 'text/plain', false, false)?.StatusCode],
    ];
    const p = server.port;
    for (const [member, call] of members) {
      for (const [url, why] of [
        [`wss:user:pw@127.0.0.1:${p}/x`, 'scheme'],
        [`ws:user:pw@127.0.0.1:${p}/x`, 'scheme'],
        [`ftp:user:pw@127.0.0.1:${p}/x`, 'scheme'],
        [`ftps:user:pw@127.0.0.1:${p}/x`, 'scheme'],
        [`http://127.0.0.1:${p + 65536}/x`, 'port'],
        [`127.0.0.1:${p + 65536 * 65536}/x`, 'port'],
      ]) {
        const http = Object.assign(new quorvan.Http(), { BasicAuth: true, ConnectTimeout: 5 });
        const result = call(http, url);
        assert.ok(result == null || result === false, `${member} ${url}: ${result}`);
        assert.match(http.LastErrorText, new RegExp(`The URL's ${why}`), `${member} ${url}`);
        assert.doesNotMatch(http.LastErrorText, /pw@/, `${member} ${url}`);
      }
    }
    // A request that SetFromUrl read from such a URL fails too.
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET' });
    request.SetFromUrl(`http://127.0.0.1:${p + 65536}/x?a=1`);
    const http = new quorvan.Http();
    fails(http, http.SynchronousRequest('127.0.0.1', p, false, request), "The URL's port is not in 0-65535");
    // Nor does Rest connect with such a URL for its host, though the port it connects to is given apart.
    const rest = new quorvan.Rest();
    for (const url of [`http://127.0.0.1:${p + 65536}/x`, `HTTP://127.0.0.1:${p + 65536}`, `http:u:pw@127.0.0.1:${p + 65536}/x`]) {
      fails(rest, rest.Connect(url, p, false, false), "The URL's port is not in 0-65535");
      assert.doesNotMatch(rest.LastErrorText, /pw@/, url);
    }
    // A URL with a port in range is refused too: only the prefix is removed, and a port or path names no host.
    fails(rest, rest.Connect(`http://127.0.0.1:${p}/x`, p, false, false), 'a URL with a port or a path');
    assert.doesNotMatch(server.output(), /"(GET|PUT|HEAD) /);
    for (const [member, call] of members) {
      const http = new quorvan.Http();
      assert.ok(call(http, `http://user@127.0.0.1:${p}/x`), `${member}: ${http.LastErrorText}`);
    }
  } finally {
    await server.stop();
  }
});
