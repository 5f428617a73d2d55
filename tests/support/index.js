'use strict';

// What the JavaScript tests share: the module, temporary folders, and real peers in other processes.

const assert = require('node:assert/strict');
const { execFile, spawn, spawnSync } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { setTimeout: sleep } = require('node:timers/promises');

const root = path.resolve(__dirname, '../..');
const folders = [];
const peers = new Set();

process.on('exit', () => {
  for (const peer of peers) signalGroup(peer);
  for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true, maxRetries: 3 });
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

/** A new folder, removed at exit. `folder.path(name)` names a file in it; `write` returns that path. */
function tempFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvan-'));
  folders.push(folder);
  const pathOf = (...names) => path.join(folder, ...names);
  return {
    path: pathOf,
    read: (name, encoding) => fs.readFileSync(pathOf(name), encoding),
    write(name, content) {
      fs.mkdirSync(path.dirname(pathOf(name)), { recursive: true });
      fs.writeFileSync(pathOf(name), content);
      return pathOf(name);
    },
  };
}

// Nothing that a test stores may reach the user's own folders.
const home = tempFolder();
process.env.XDG_CONFIG_HOME = home.path('config');
process.env.XDG_DATA_HOME = home.path('data');
process.env.QUORVAN_MACHINE_DIR = home.path('machine');

// A sanitizer's runtime is for the processes that load the module, not for the peers.
const preload = process.env.LD_PRELOAD ? { LD_PRELOAD: process.env.LD_PRELOAD } : {};
delete process.env.LD_PRELOAD;
delete process.env.NODE_TEST_CONTEXT;

/** Whether the module runs under a sanitizer, which is many times slower and keeps freed memory. */
const sanitized = Boolean(preload.LD_PRELOAD);

/** Runs a program to its end and returns its output as a Buffer. Throws unless it exits with 0. */
function run(command, args = [], options = {}) {
  const result = spawnSync(command, args, { maxBuffer: Infinity, timeout: 300_000, ...options });
  if (result.error) throw result.error;
  assert.equal(result.status, 0, `${command} ${args.join(' ')}\n${result.stdout}${result.stderr}`);
  return result.stdout;
}

const runText = (command, args, options) => run(command, args, options).toString();

/** Runs Python with Debian's packages. `input` arrives in the variable `data`; what it prints is read as JSON. */
function python(program, input = null) {
  const source = `import json, sys\ndata = json.load(sys.stdin)\n${program}`;
  return JSON.parse(run('/usr/bin/python3', ['-c', source], { input: JSON.stringify(input) }));
}

/** `text` in UTF-32, little-endian unless `bigEndian`, without a mark. */
const utf32 = (text, bigEndian = false) => Buffer.concat([...text].map((ch) => {
  const unit = Buffer.alloc(4);
  if (bigEndian) unit.writeUInt32BE(ch.codePointAt(0));
  else unit.writeUInt32LE(ch.codePointAt(0));
  return unit;
}));

/** html5lib's reading of each page's bytes: the charset it decodes them in, and its body's text. */
const html5libReads = (pages) => python(`
import html5lib
out = []
for hex in data:
    parser = html5lib.HTMLParser()
    doc = parser.parse(bytes.fromhex(hex), useChardet=False)
    body = doc.find('.//{http://www.w3.org/1999/xhtml}body')
    out.append([parser.documentEncoding, ''.join(body.itertext())])
print(json.dumps(out))`, pages.map((page) => page.toString('hex')));

/** The url()s and strings of each style sheet, in order, as tinycss2 reads them by CSS's tokens. */
const cssReads = (sheets) => python(`
import tinycss2
def walk(tokens, out):
    for t in tokens:
        if t.type == 'url': out['urls'].append(t.value)
        elif t.type == 'string': out['strings'].append(t.value)
        elif t.type == 'function':
            args = [a for a in t.arguments if a.type not in ('whitespace', 'comment')]
            if t.lower_name == 'url' and len(args) == 1 and args[0].type == 'string': out['urls'].append(args[0].value)
            else: walk(t.arguments, out)
        elif t.type in ('() block', '[] block', '{} block'): walk(t.content, out)
def reads(css):
    out = {'urls': [], 'strings': []}
    walk(tinycss2.parse_component_value_list(css), out)
    return out
print(json.dumps([reads(s) for s in data]))`, sheets);

/** The environment for a process that loads the module. */
const moduleEnv = (extra) => ({ ...process.env, ...preload, ...extra });

const callSource = (fn, ...args) => `(${fn})(${args.join(', ')})`;

/** Runs `fn(quorvan, argument)` in a fresh Node and returns what it prints. `fn` cannot see its closure. */
function inFreshNode(fn, argument, { flags = [], env, ...options } = {}) {
  const source = callSource(fn, `require(${JSON.stringify(root)})`, JSON.stringify(argument));
  return runText(process.execPath, [...flags, '-e', source], { env: moduleEnv(env), ...options }).trim();
}

/**
 * Runs `source` in another Node that can load the module, ended by SIGKILL after `timeout` ms: a fail-safe for a
 * call that would otherwise go on for ever. Resolves with what it printed as JSON, or null where it did not end.
 */
function jsonFromChild(source, { timeout = 60_000 } = {}) {
  return new Promise((resolve) => {
    const options = { env: moduleEnv(), timeout, killSignal: 'SIGKILL', maxBuffer: 1 << 26 };
    execFile(process.execPath, ['-e', source], options, (error, stdout) => resolve(error ? null : JSON.parse(stdout)));
  });
}

/**
 * The same, waiting for the child: each line that it printed as JSON, up to where the fail-safe ended it, and the
 * error that ended it early, if any.
 */
function jsonLinesFromChild(source, { timeout = 120_000 } = {}) {
  const options = { encoding: 'utf8', env: moduleEnv(), timeout, killSignal: 'SIGKILL', maxBuffer: 1 << 28 };
  const ran = spawnSync(process.execPath, ['-e', source], options);
  return { lines: ran.stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line)), error: ran.error };
}

/** Checks the outcome of a call on `object`, and shows its log if it failed. Returns the result. */
function succeeds(object, result) {
  if (!object.LastMethodSuccess || result === false) assert.fail(object.LastErrorText ?? 'The call failed.');
  return result;
}

/** Checks that a call on `object` failed, and that its log says `reason` (a text or a RegExp). */
function fails(object, result, reason) {
  const log = object.LastErrorText;
  assert.ok(!object.LastMethodSuccess || result === false || result === -1, `The call succeeded.\n${log}`);
  if (reason) assert.ok(reason.test?.(log) ?? log.includes(reason), `The log lacks ${reason}\n${log}`);
}

/** Runs a Task or TaskChain on a worker, and resolves with it. */
const runTask = (task) => new Promise((resolve) => task.Run(resolve));

/** Resolves once `condition()` holds. */
async function until(condition, what = condition) {
  for (const deadline = Date.now() + 120_000; !(await condition()); await sleep(5)) {
    assert.ok(Date.now() < deadline, `Gave up waiting for ${what}`);
  }
}

// The first port of the range from which the system gives the local ends of connections. A port that a test
// frees for its server to take is chosen below it, so that no connection made meanwhile takes it first.
const firstEphemeralPort = (() => {
  try {
    return Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'latin1').trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
})();

/** A server listening on a loopback port below the ephemeral range that was free, or null. */
async function listenBelowEphemeral() {
  const low = Math.min(16384, firstEphemeralPort - 1024);
  const port = low + Math.floor(Math.random() * (firstEphemeralPort - low));
  const server = net.createServer();
  const listening = await new Promise((resolve) => {
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => resolve(true));
  });
  return listening ? server : null;
}

/** Loopback ports that were free, and different from each other: each is held until all are chosen. */
async function freePorts(count) {
  const servers = [];
  for (let tries = 0; servers.length < count && tries < 1000; tries++) {
    const server = await listenBelowEphemeral();
    if (server) servers.push(server);
  }
  while (servers.length < count) servers.push(await new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => resolve(server));
  }));
  const ports = servers.map((server) => server.address().port);
  await Promise.all(servers.map((server) => once(server.close(), 'close')));
  return ports;
}

const freePort = async () => (await freePorts(1))[0];

const held = [];

/**
 * A loopback port on which nothing listens, nor can until this process ends: it is the local end of a
 * connection that stays open. A port that was only freed may be taken again by another process meanwhile.
 */
async function closedPort() {
  const server = net.createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const client = net.connect(server.address().port, '127.0.0.1');
  const [accepted] = await once(server, 'connection');
  server.close();
  for (const end of [client, accepted]) held.push(end.on('error', () => {}).unref());
  return client.localPort;
}

// The processes of a group, such as a peer with its children.
function processesOf(group) {
  return fs.readdirSync('/proc').filter((pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
      return /^\d+$/.test(pid) && Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]) === group;
    } catch {
      return false; // It has ended, or is no process.
    }
  });
}

// The parent and start time of a process, or null once it has ended.
function statOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { parent: Number(fields[1]), started: Number(fields[19]) };
  } catch {
    return null;
  }
}

/**
 * The processes that a peer forked for its latest connection: the newest child of the peer's own process, and
 * all below it, so that a test can end that one session of a server that forks for each, by pid.
 */
function latestSession(peer) {
  const all = fs.readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).map((pid) => ({ pid: Number(pid), ...statOf(pid) }));
  const below = (parent) => all.filter((process) => process.parent === parent);
  const newest = below(peer.child.pid).sort((a, b) => a.started - b.started || a.pid - b.pid).at(-1);
  if (!newest) return [];
  const session = [newest.pid];
  for (let i = 0; i < session.length; i++) session.push(...below(session[i]).map((process) => process.pid));
  return session;
}

/** Sends `signal` to each process of `pids` that has not ended. */
function signalEach(pids, signal) {
  for (const pid of pids) {
    try {
      process.kill(pid, signal);
    } catch {
      // It has ended already.
    }
  }
}

// What the descriptors of a process stand for, such as "socket:[123]".
function descriptorsOf(pid) {
  const linkOf = (fd) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      return ''; // It was closed meanwhile.
    }
  };
  try {
    return fs.readdirSync(`/proc/${pid}/fd`).map(linkOf);
  } catch {
    return [];
  }
}

// Looked up rather than tried, because some peers accept a single connection. Only a socket of the peer's own
// processes counts, since another process may have taken the port after it was freed.
function listensOn(peer, port) {
  const local = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const sockets = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6'].filter((name) => fs.existsSync(name))) {
    for (const line of fs.readFileSync(table, 'latin1').split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields[1]?.endsWith(local) && fields[3] === '0A') sockets.add(`socket:[${fields[9]}]`);
    }
  }
  if (sockets.size === 0) return false;
  return processesOf(peer.child.pid).some((pid) => descriptorsOf(pid).some((link) => sockets.has(link)));
}

/**
 * Whether a loopback connection to `port` holds bytes that its client has not read yet: what a server wrote has
 * reached the client's socket, so that the client's next look at it finds them.
 */
function receiveQueued(port) {
  const remote = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return ['/proc/net/tcp', '/proc/net/tcp6'].filter((name) => fs.existsSync(name)).some((table) =>
    fs.readFileSync(table, 'latin1').split('\n').slice(1).some((line) => {
      const fields = line.trim().split(/\s+/);
      // Established, and a receive queue (after the colon) that is not empty.
      return fields[2]?.endsWith(remote) && fields[3] === '01' && !/^0+$/.test(fields[4]?.split(':')[1] ?? '0');
    }));
}

function signalGroup(child) {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // It has ended already.
  }
}

// A peer leads its own process group, so that its children end with it. It writes to a file, because a
// pipe would fill up while a call of the module blocks this process.
function spawnPeer(command, args, options, controlPipe) {
  const logPath = tempFolder().path('output');
  const log = fs.openSync(logPath, 'a');
  const stdio = ['pipe', log, log, ...(controlPipe ? ['pipe'] : [])];
  const child = spawn(command, args, { detached: true, stdio, ...options });
  fs.closeSync(log);
  peers.add(child);

  // A peer does not keep the tests alive.
  child.unref();
  child.stdin?.on('error', () => {}).unref();

  const peer = {
    child,
    ended: false,
    output: () => fs.readFileSync(logPath, 'utf8'),
    async stop() {
      if (peers.delete(child)) signalGroup(child);
      await until(() => peer.ended);
    },
  };
  child.on('exit', () => (peer.ended = true));
  child.on('error', (error) => {
    fs.appendFileSync(logPath, error.message);
    peer.ended = true;
  });
  return peer;
}

/**
 * Starts a server on free loopback ports, one unless `ports` says more, and waits until it listens on each.
 * `argsFor(port, ...more)` gives its arguments, and may write its configuration. Resolves with
 * `{ port, ports, child, output(), stop() }`.
 */
async function startPeer(command, argsFor, { ports: count = 1, ...options } = {}) {
  for (let attempt = 1; ; attempt++) {
    const ports = await freePorts(count);
    const peer = spawnPeer(command, argsFor(...ports), options);
    await until(() => peer.ended || ports.every((port) => listensOn(peer, port)), `${command} to listen`);
    if (!peer.ended) return Object.assign(peer, { port: ports[0], ports });

    // Another process may have taken the port meanwhile.
    await peer.stop();
    assert.ok(attempt < 3, `${command} did not start:\n${peer.output()}`);
  }
}

/**
 * Runs `makeServer(argument, quorvan)` in another Node, since the module's calls block this one. It returns
 * a net, tls or http server, or a promise of one, and cannot see its closure. Resolves as `startPeer` does.
 */
async function startNodePeer(makeServer, argument, { flags = [], env, host = '127.0.0.1' } = {}) {
  const usesModule = makeServer.length > 1;
  const serve = async (makeServer, [argument, host], quorvan) => {
    const server = await makeServer(argument, quorvan);
    server.listen(0, host, () => require('fs').writeSync(3, `${server.address().port}\n`));
    process.stdin.on('end', () => process.exit()).resume();
  };
  const module = usesModule ? `require(${JSON.stringify(root)})` : 'null';
  const script = tempFolder().write('peer.js', callSource(serve, makeServer, JSON.stringify([argument ?? null, host]), module));
  const options = { env: usesModule ? moduleEnv(env) : { ...process.env, ...env } };
  for (let attempt = 1; ; attempt++) {
    const peer = spawnPeer(process.execPath, [...flags, script], options, true);
    for await (const line of readline.createInterface(peer.child.stdio[3])) {
      peer.child.stdio[3].destroy();
      return Object.assign(peer, { port: Number(line) });
    }
    // A loaded machine may have no ephemeral port free for a moment (EADDRINUSE on port 0).
    await peer.stop();
    assert.ok(attempt < 3, `The peer did not start:\n${peer.output()}`);
  }
}

/** The same bytes for the same seed, so that a failure can be repeated. */
function patternBytes(size, seed = 1) {
  const key = Buffer.alloc(16, String(seed));
  return require('node:crypto').createCipheriv('aes-128-ctr', key, key).update(Buffer.alloc(size));
}

/**
 * A new key pair of node:crypto, as `generateKeyPairSync(type, options)` gives it, but imported anew: a private key
 * straight from there shares a lock with the job that made it, and exporting it as a JWK deadlocks whenever the
 * garbage collector destroys that job during the export.
 */
function generateKeyPair(type, options = {}) {
  const crypto = require('node:crypto');
  const { privateKey, publicKey } = crypto.generateKeyPairSync(type, {
    ...options,
    privateKeyEncoding: { type: 'pkcs8', format: 'der' },
    publicKeyEncoding: { type: 'spki', format: 'der' },
  });
  return {
    privateKey: crypto.createPrivateKey({ key: privateKey, format: 'der', type: 'pkcs8' }),
    publicKey: crypto.createPublicKey({ key: publicKey, format: 'der', type: 'spki' }),
  };
}

// Runs `fn` with the mail queue folder set to a new temporary folder, in the settings store that the tests'
// configuration folder holds, and takes the setting out again after it.
function withQueueFolder(fn) {
  const queue = tempFolder();
  const key = path.join(process.env.XDG_CONFIG_HOME, 'quorvan/settings/machine/Software/Quorvan Software, Inc./Relvo');
  fs.mkdirSync(key, { recursive: true });
  fs.writeFileSync(path.join(key, 'QueueDir'), `${queue.path('')}\n`);
  try {
    return fn(queue);
  } finally {
    fs.rmSync(path.join(key, 'QueueDir'));
  }
}

/**
 * Every name under a folder, links not followed: a link's target, '/' for a folder, and for anything else
 * what `contentOf(full, stat)` gives (by default the first 16 hex digits of its file's SHA-256).
 */
function folderTree(dir, contentOf = (full) => require('node:crypto').createHash('sha256').update(fs.readFileSync(full)).digest('hex').slice(0, 16)) {
  const out = {};
  const walk = (at) => {
    for (const name of fs.readdirSync(at).sort()) {
      const full = path.join(at, name);
      const stat = fs.lstatSync(full);
      const key = path.relative(dir, full);
      if (stat.isSymbolicLink()) out[key] = `-> ${fs.readlinkSync(full)}`;
      else if (stat.isDirectory()) (out[key] = '/', walk(full));
      else out[key] = contentOf(full, stat);
    }
  };
  walk(dir);
  return out;
}

/**
 * A caller's text with a line break or NUL put in it: each of CR, LF, CRLF and NUL at the start, in the middle
 * (after the first blank, or before an added "X") and at the end, as [row name, text].
 */
function lineBreakRows(text) {
  const rows = [];
  for (const [name, bad] of [['CR', '\r'], ['LF', '\n'], ['CRLF', '\r\n'], ['NUL', '\0']]) {
    rows.push([`${name} at the start`, bad + text]);
    rows.push([`${name} in the middle`, text.includes(' ') ? text.replace(' ', ` ${bad}`) : `${text}${bad}X`]);
    rows.push([`${name} at the end`, text + bad]);
  }
  return rows;
}

module.exports = {
  quorvan: require(root),
  root,
  closedPort,
  fails,
  folderTree,
  freePort,
  cssReads,
  html5libReads,
  generateKeyPair,
  inFreshNode,
  jsonFromChild,
  jsonLinesFromChild,
  latestSession,
  lineBreakRows,
  moduleEnv,
  patternBytes,
  python,
  receiveQueued,
  run,
  runTask,
  runText,
  sanitized,
  signalEach,
  startNodePeer,
  startPeer,
  succeeds,
  tempFolder,
  until,
  utf32,
  withQueueFolder,
};
