'use strict';

// What a caller writes into the request line or a header line of HttpRequest and Upload goes out whole or
// not at all: a CR, LF or NUL at its start, middle or end fails the request before anything is sent, where a
// path had gone out with the character percent-encoded. The members come from the declarations, so that one
// added later needs a row. Ordinary paths (blanks, UTF-8, percent signs) go out as they always did.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, root, tempFolder } = require('../../support');
const { startRecorder } = require('../../support/recorder');

const recorded = tempFolder().path('recorded');
let recorder;
before(async () => {
  fs.writeFileSync(recorded, '');
  recorder = await startRecorder(recorded);
});
after(() => recorder.stop());

const wire = () => fs.readFileSync(recorded, 'latin1');

const http = () => new quorvan.Http();
const sendRequest = (set) => {
  const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/p' });
  set(request);
  const client = http();
  return [client, client.SynchronousRequest('127.0.0.1', recorder.port, false, request)];
};
const sendUpload = (set) => {
  const upload = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: recorder.port, Path: '/p' });
  set(upload);
  return [upload, upload.BlockingUpload()];
};

// Each row puts `text` where the member puts the caller's string.
const rows = {
  'HttpRequest.Path': (text) => sendRequest((r) => (r.Path = text)),
  'HttpRequest.SetFromUrl': (text) => sendRequest((r) => r.SetFromUrl(`/${text}?q=1`)),
  'HttpRequest.HttpVerb': (text) => sendRequest((r) => (r.HttpVerb = `PO${text}ST`)),
  'HttpRequest.HttpVersion': (text) => sendRequest((r) => (r.HttpVersion = `1.${text}1`)),
  'HttpRequest.ContentType': (text) => sendRequest((r) => (r.ContentType = `text/${text}plain`)),
  'HttpRequest.Boundary': (text) =>
    sendRequest((r) => {
      Object.assign(r, { ContentType: 'multipart/form-data', Boundary: `b${text}b` });
      r.AddParam('a', '1');
    }),
  'HttpRequest.AddHeader': (text) => sendRequest((r) => r.AddHeader('X-A', `v${text}w`)),
  'HttpRequest.AddHeader name': (text) => sendRequest((r) => r.AddHeader(`X-${text}A`, 'v')),
  'HttpRequest.AddHeader Host': (text) => sendRequest((r) => r.AddHeader('Host', `h${text}x`)),
  'HttpRequest.AddSubHeader': (text) =>
    sendRequest((r) => {
      r.ContentType = 'multipart/form-data';
      r.AddStringForUpload('f', 'f.txt', 'body', 'utf-8');
      r.AddSubHeader(0, 'X-A', `v${text}w`);
    }),
  'Upload.Path': (text) => sendUpload((u) => (u.Path = text)),
  'Upload.Hostname': (text) => sendUpload((u) => (u.Hostname = `127.0.0.1${text}`)),
  'Upload.AddCustomHeader': (text) => sendUpload((u) => u.AddCustomHeader('X-A', `v${text}w`)),
  'Upload.AddCustomHeader name': (text) => sendUpload((u) => u.AddCustomHeader(`X-${text}A`, 'v')),
  'Upload.Login': (text) => sendUpload((u) => Object.assign(u, { Login: `u${text}`, Password: 'p' })),
  'Upload.Password': (text) => sendUpload((u) => Object.assign(u, { Login: 'u', Password: `p${text}` })),
  'Upload.ProxyDomain': (text) => sendUpload((u) => Object.assign(u, { ProxyDomain: `127.0.0.1${text}`, ProxyPort: recorder.port })),
  'Upload.ProxyLogin': (text) =>
    sendUpload((u) => Object.assign(u, { ProxyDomain: '127.0.0.1', ProxyPort: recorder.port, ProxyLogin: `u${text}`, ProxyPassword: 'p' })),
  'Upload.ProxyPassword': (text) =>
    sendUpload((u) => Object.assign(u, { ProxyDomain: '127.0.0.1', ProxyPort: recorder.port, ProxyLogin: 'u', ProxyPassword: `p${text}` })),
  'Rest.FullRequestNoBody path': (text) => {
    const rest = new quorvan.Rest();
    assert.ok(rest.Connect('127.0.0.1', recorder.port, false, false), rest.LastErrorText);
    fs.writeFileSync(recorded, '');
    return [rest, rest.FullRequestNoBody('GET', `/${text}`)];
  },
  'Rest.AddHeader': (text) => {
    const rest = new quorvan.Rest();
    assert.ok(rest.Connect('127.0.0.1', recorder.port, false, false), rest.LastErrorText);
    fs.writeFileSync(recorded, '');
    rest.AddHeader('X-A', `v${text}w`);
    return [rest, rest.FullRequestNoBody('GET', '/')];
  },
  'Http.QuickGetStr': (text) => {
    const client = http();
    return [client, client.QuickGetStr(`http://127.0.0.1:${recorder.port}/${text}?q=1`)];
  },
  'Http.PText': (text) => {
    const client = http();
    return [client, client.PText('POST', `http://127.0.0.1:${recorder.port}/a?q=${text}`, 'x', 'utf-8', 'text/plain', false, false)];
  },
  'Http.SetRequestHeader': (text) => {
    const client = http();
    client.SetRequestHeader('X-A', `v${text}w`);
    return [client, client.QuickGetStr(`http://127.0.0.1:${recorder.port}/`)];
  },
};

// Settings that reach no line of the request: a charset is checked by its conversion, the others name local
// files, addresses or TLS choices. EntireHeader is header text, whose line ends divide it into fields: the
// last test shows that each field goes as the object reads it back.
const offTheLine = new Set(['HttpRequest.EntireHeader', 'HttpRequest.Charset', 'HttpRequest.DebugLogFilePath', 'Upload.DebugLogFilePath',
  'Upload.ClientIpAddress', 'Upload.SslAllowedCiphers', 'Upload.SslProtocol', 'Upload.TlsPinSet']);

test('every string of HttpRequest and Upload that a request line or header carries has a row', () => {
  const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const drawn = [];
  for (const cls of ['HttpRequest', 'Upload']) {
    const body = declarations.slice(declarations.indexOf(`export class ${cls} {`)).split('\n}')[0];
    for (const [, name] of body.matchAll(/^ {2}([A-Z]\w*): string;/gm)) drawn.push(`${cls}.${name}`);
    for (const [, name] of body.matchAll(/^ {2}(\w*(?:Header|Url))\(/gm)) {
      if (!/^(Get|Remove)/.test(name)) drawn.push(`${cls}.${name}`);
    }
  }
  assert.ok(drawn.length >= 20, drawn.join());
  const missing = drawn.filter((member) => !offTheLine.has(member) && !rows[member]);
  assert.deepEqual(missing, []);
});

const shapes = [];
for (const [name, ch] of [['CR', '\r'], ['LF', '\n'], ['NUL', '\0']]) {
  for (const at of ['start', 'middle', 'end']) shapes.push([`${name} at the ${at}`, ch, at]);
}
const place = (ch, at) => (at === 'start' ? `${ch}x` : at === 'middle' ? `x${ch}x` : `x${ch}`);

test('a CR, LF or NUL in any of them fails the request, and nothing is sent', () => {
  const wrong = [];
  for (const [member, row] of Object.entries(rows)) {
    for (const [shape, ch, at] of shapes) {
      fs.writeFileSync(recorded, '');
      let obj;
      let result;
      let threw = false;
      try {
        [obj, result] = row(place(ch, at));
      } catch {
        threw = true;
      }
      const sent = wire();
      const failed = threw || result === null || result === false;
      const logged = threw || /CR, LF or NUL|holds a NUL/.test(obj.LastErrorText);
      if (!failed || !logged || sent !== '') wrong.push(`${member}, ${shape}: ${result} ${JSON.stringify(sent.slice(0, 60))}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('ordinary paths go out percent-encoded as before, through each writer', () => {
  const cases = [
    ['/a b/ü/%41?x=ü y&z=%2F', '/a%20b/%C3%BC/%41?x=%C3%BC%20y&z=%2F', '/a%20b/%FC/%41?x=%FC%20y&z=%2F'],
    ['/50%/x?y=1%', '/50%/x?y=1%', '/50%/x?y=1%'],
    ['/a\tb', '/a%09b', '/a%09b'],
  ];
  for (const [given, asHttp, asUpload] of cases) {
    fs.writeFileSync(recorded, '');
    const [client, response] = sendRequest((r) => Object.assign(r, { HttpVerb: 'GET', Path: given }));
    assert.equal(response?.StatusCode, 200, client.LastErrorText);
    assert.ok(wire().startsWith(`GET ${asHttp} HTTP/1.1\r\n`), wire());

    fs.writeFileSync(recorded, '');
    sendUpload((u) => (u.Path = given));
    assert.ok(wire().startsWith(`POST ${asUpload} HTTP/1.1\r\n`), wire());

    const rest = new quorvan.Rest();
    assert.ok(rest.Connect('127.0.0.1', recorder.port, false, false));
    fs.writeFileSync(recorded, '');
    assert.equal(rest.FullRequestNoBody('GET', given), 'ok', rest.LastErrorText);
    assert.ok(wire().startsWith(`GET ${asHttp} HTTP/1.1\r\n`), wire());
    rest.Disconnect(100);
  }
});

test('EntireHeader is text of fields: a NUL is refused, and each field goes as it reads back', () => {
  const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'GET', Path: '/p' });
  assert.throws(() => (request.EntireHeader = 'X-A: v\0w'), /NUL/);
  request.EntireHeader = 'X-A: v\r\nX-B: w\r\n';
  assert.equal(request.EntireHeader, 'X-A: v\r\nX-B: w\r\n');
  fs.writeFileSync(recorded, '');
  http().SynchronousRequest('127.0.0.1', recorder.port, false, request);
  assert.match(wire(), /^GET \/p HTTP\/1.1\r\nHost: [^\r\n]+\r\nX-A: v\r\nX-B: w\r\n\r\n$/);
});
