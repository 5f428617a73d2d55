'use strict';

// The cookie jar in a folder, at Python's http.server: one jar for each address or registered domain, and a
// jar's name that holds a pipe, a socket or a link read as its write sees it.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { inFreshNode, run, startPeer, succeeds, tempFolder } = require('../../support');
const { newHttp } = require('./peers');

// Sets the cookie that a path "/set/name=value" names, and answers with the Cookie field that came, as JSON.
// It serves as a proxy too, for the names that only it knows.
const program = `
import http.server, json, sys, urllib.parse
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        body = json.dumps({'cookie': self.headers.get('Cookie')}).encode()
        self.send_response(200)
        if path.startswith('/set/'):
            self.send_header('Set-Cookie', urllib.parse.unquote(path[5:]))
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
http.server.HTTPServer((sys.argv[2], int(sys.argv[1])), Handler).serve_forever()`;

const folder = tempFolder();
const addresses = ['127.0.0.1', '127.1.0.1'];
let servers;
before(async () => (servers = await Promise.all(addresses.map((address) => startPeer('/usr/bin/python3', (port) => ['-c', program, String(port), address])))));
after(() => Promise.all(servers.map((server) => server.stop())));

const urlOf = (index, path) => `http://${addresses[index]}:${servers[index].port}${path}`;
const cookieOf = (http, url) => JSON.parse(succeeds(http, http.QuickGetStr(url))).cookie;

test('each address has a jar of its own, named from the whole address, and a domain keeps its jar', () => {
  const CookieDir = folder.path('jars');
  const http = newHttp({ CookieDir });
  cookieOf(http, urlOf(0, '/set/a=1'));
  cookieOf(http, urlOf(1, '/set/b=2'));
  assert.deepEqual([cookieOf(http, urlOf(0, '/')), cookieOf(http, urlOf(1, '/'))], ['a=1', 'b=2']);
  assert.deepEqual(fs.readdirSync(CookieDir).sort(), ['127_0_0_1.xml', '127_1_0_1.xml']);
  assert.doesNotMatch(http.GetCookieXml(addresses[1]), /<a>/);
  assert.match(http.GetCookieXml(addresses[0]), /<a>1<\/a>/);

  // Through the server as a proxy, a host of a registered domain shares the jar of that domain.
  const proxied = newHttp({ CookieDir, ProxyDomain: addresses[0], ProxyPort: servers[0].port });
  cookieOf(proxied, 'http://www.example.test/set/c=3; Domain=example.test');
  assert.equal(cookieOf(proxied, 'http://shop.example.test/'), 'c=3');
  assert.ok(fs.existsSync(`${CookieDir}/example_test.xml`));
});

test('a pipe, a socket or a link at the jar\'s name: the page comes without the jar\'s cookies, and nothing waits', () => {
  // A jar outside the folder, which a link at the name must not lend.
  const outside = folder.path('outside.xml');
  const seeded = folder.path('seed');
  cookieOf(newHttp({ CookieDir: seeded }), urlOf(0, '/set/outside=1'));
  const [jarName] = fs.readdirSync(seeded);
  fs.copyFileSync(`${seeded}/${jarName}`, outside);
  const outsideBytes = fs.readFileSync(outside);

  const shapes = {
    fifo: (at) => run('mkfifo', [at]),
    socket: (at) => run('/usr/bin/python3', ['-c', 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', at]),
    'link to a jar outside': (at) => fs.symlinkSync(outside, at),
    'link to a fifo outside': (at) => {
      run('mkfifo', [`${at}.fifo`]);
      fs.symlinkSync(`${at}.fifo`, at);
    },
  };
  for (const [shape, make] of Object.entries(shapes)) {
    const CookieDir = folder.path(`special-${shape.replace(/ /g, '-')}`);
    fs.mkdirSync(CookieDir);
    make(`${CookieDir}/${jarName}`);
    const before = fs.lstatSync(`${CookieDir}/${jarName}`);
    // In a process of its own, so that a wait would fail this row rather than hold the tests.
    const seen = JSON.parse(
      inFreshNode(
        (quorvan, { CookieDir, url }) => {
          const http = Object.assign(new quorvan.Http(), { CookieDir });
          const page = http.QuickGetStr(url);
          console.log(JSON.stringify({ page, log: http.LastErrorText }));
        },
        { CookieDir, url: urlOf(0, '/set/z=1') },
        { timeout: 120_000 },
      ),
    );
    assert.equal(JSON.parse(seen.page).cookie, null, shape);
    assert.match(seen.log, /stands at the file's name: (it is not followed|nothing is read from it)/, shape);
    assert.deepEqual(fs.readFileSync(outside), outsideBytes, shape);
    // A special file stays where it is; a link gives its place to the jar.
    const after = fs.lstatSync(`${CookieDir}/${jarName}`);
    if (before.isSymbolicLink()) assert.ok(after.isFile() && /<z>1<\/z>/.test(fs.readFileSync(`${CookieDir}/${jarName}`, 'utf8')), shape);
    else assert.deepEqual([after.ino, after.isFile()], [before.ino, false], shape);
  }
});
