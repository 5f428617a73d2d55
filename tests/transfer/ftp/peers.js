'use strict';

// The FTP servers of the tests: vsftpd, proftpd, pure-ftpd and pyftpdlib, run in a temporary folder, and a
// scripted server for what they never say.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { quorvan, root: repository, runText, startNodePeer, startPeer, tempFolder } = require('../../support');
const { makeSelfSigned } = require('../../support/certificates');

let identity;
const serverIdentity = () => (identity ??= makeSelfSigned('/CN=127.0.0.1', { key: 'rsa', san: 'IP:127.0.0.1' }));

/**
 * vsftpd with an anonymous login that may write, over the folder `root` of the result. `tls` turns its TLS on;
 * `implicit` makes the whole connection TLS; `reuse` demands TLS session reuse on data connections.
 */
async function startVsftpd({ tls = false, implicit = false, reuse = false, options = {} } = {}) {
  const folder = tempFolder();
  const root = folder.path('root');
  fs.mkdirSync(root);
  fs.mkdirSync(folder.path('empty'));
  const { path: cert, keyPath } = serverIdentity();
  const peer = await startPeer('vsftpd', (port) => {
    const settings = {
      listen: 'YES',
      listen_address: '127.0.0.1',
      listen_port: port,
      run_as_launching_user: 'YES',
      seccomp_sandbox: 'NO',
      isolate: 'NO',
      isolate_network: 'NO',
      background: 'NO',
      anonymous_enable: 'YES',
      local_enable: 'NO',
      anon_root: root,
      no_anon_password: 'YES',
      write_enable: 'YES',
      anon_upload_enable: 'YES',
      anon_mkdir_write_enable: 'YES',
      anon_other_write_enable: 'YES',
      anon_umask: '022',
      utf8_filesystem: 'YES',
      secure_chroot_dir: folder.path('empty'),
      xferlog_enable: 'NO',
      ssl_enable: tls || implicit ? 'YES' : 'NO',
      allow_anon_ssl: 'YES',
      force_anon_data_ssl: 'NO',
      force_anon_logins_ssl: 'NO',
      require_ssl_reuse: reuse ? 'YES' : 'NO',
      implicit_ssl: implicit ? 'YES' : 'NO',
      strict_ssl_read_eof: implicit ? 'YES' : 'NO',
      rsa_cert_file: cert,
      rsa_private_key_file: keyPath,
      ...options,
    };
    const text = Object.entries(settings).map(([name, value]) => `${name}=${value}\n`).join('');
    return [folder.write('vsftpd.conf', text)];
  });
  return Object.assign(peer, { root, folder, identity: serverIdentity() });
}

// proftpd and pure-ftpd conflict with vsftpd as packages: scripts/setup.sh unpacks them into a folder of their own.
const peersDir =
  process.env.QUORVAN_PEERS ?? path.join(process.env.XDG_CACHE_HOME ?? path.join(os.homedir(), '.cache'), 'quorvan', 'peers');

/** The path of `binary` in the unpacked `pkg`, unpacked first when it is not there; null when it cannot be had. */
function unpackedBinary(pkg, binary) {
  const file = path.join(peersDir, pkg, binary);
  if (!fs.existsSync(file)) {
    try {
      runText('bash', [path.join(repository, 'scripts', 'setup.sh'), 'unpack']);
    } catch {}
  }
  return fs.existsSync(file) ? file : null;
}

const proftpdBinary = () => unpackedBinary('proftpd-core', 'usr/sbin/proftpd');
const pureFtpdBinary = () => unpackedBinary('pure-ftpd', 'usr/sbin/pure-ftpd');

/** A line that says why the server cannot run here, or false when it can. */
const missingProftpd = () => !proftpdBinary() && `proftpd could not be unpacked into ${peersDir}`;
const missingPureFtpd = () =>
  (!pureFtpdBinary() && `pure-ftpd could not be unpacked into ${peersDir}`) ||
  (process.getuid() !== 0 && 'pure-ftpd logs its users in only when root runs it');

/**
 * proftpd at its defaults (MLSD on) with the user "tester", password "secret", over the folder `root`; only root
 * can shut the user in there. `config` is added to its configuration.
 */
async function startProftpd({ config = '' } = {}) {
  const folder = tempFolder();
  const root = folder.path('root');
  fs.mkdirSync(root);
  const { uid, gid, username } = os.userInfo();
  const group = runText('id', ['-gn']).trim();
  const hash = runText('openssl', ['passwd', '-1', 'secret']).trim();
  const users = folder.write('passwd', `tester:${hash}:${uid}:${gid}::${root}:/bin/sh\n`);
  const groups = folder.write('group', `${group}:x:${gid}:\n`);
  // proftpd refuses account files that others may read.
  fs.chmodSync(users, 0o600);
  fs.chmodSync(groups, 0o600);
  const peer = await startPeer(proftpdBinary(), (port) => {
    const text = `ServerType standalone
DefaultServer on
Port ${port}
DefaultAddress 127.0.0.1
UseIPv6 off
User ${username}
Group ${group}
PidFile ${folder.path('proftpd.pid')}
ScoreboardFile ${folder.path('scoreboard')}
DelayTable none
WtmpLog off
TransferLog none
ControlsEngine off
SystemLog ${folder.path('system.log')}
AuthOrder mod_auth_file.c
AuthUserFile ${users}
AuthGroupFile ${groups}
RequireValidShell off
RootLogin on
UseReverseDNS off
${process.getuid() === 0 ? 'DefaultRoot ~' : ''}
<Limit ALL>
  AllowAll
</Limit>
${config}
`;
    return ['-n', '-q', '-c', folder.write('proftpd.conf', text)];
  });
  return Object.assign(peer, { root, folder, open: () => {}, username: 'tester', password: 'secret' });
}

/**
 * pure-ftpd at its defaults with the virtual user "tester", password "secret", over the folder `root`. Run by
 * root, the user is "nobody", which pure-pw asks for, and folders that it must write to need `open(folder)`.
 */
async function startPureFtpd() {
  const folder = tempFolder();
  const root = folder.path('root');
  fs.mkdirSync(root);
  const binary = pureFtpdBinary();
  const asRoot = process.getuid() === 0;
  const { uid, gid } = asRoot ? { uid: 65534, gid: 65534 } : os.userInfo();
  const open = (dir) => asRoot && fs.chmodSync(dir, 0o777);
  open(root);
  const database = folder.path('users.pdb');
  runText(
    path.join(path.dirname(binary), '..', 'bin', 'pure-pw'),
    ['useradd', 'tester', '-u', String(uid), '-g', String(gid), '-d', root, '-f', folder.path('users.txt'), '-F', database, '-m'],
    { input: 'secret\nsecret\n' },
  );
  // On a socket for its standard input, which a pipe of Node is, it would serve that alone, as under inetd.
  const peer = await startPeer('/bin/sh', (port) => [
    '-c',
    'exec "$0" "$@" </dev/null',
    binary,
    ...['-S', `127.0.0.1,${port}`, '-l', `puredb:${database}`, '-E', '-H', '-A'],
  ]);
  return Object.assign(peer, { root, folder, open, username: 'tester', password: 'secret' });
}

/**
 * pyftpdlib with a user "tester" whose rights are all of them, with TLS when `tls` is set. `listForm` "eplf" or
 * "bare" makes LIST answer in that form (MLSD stays as it is); `dataConnections()` counts the PASV and EPSV
 * commands that the server took.
 */
async function startPyftpd({ tls = false, listForm = '' } = {}) {
  const folder = tempFolder();
  const root = folder.path('root');
  fs.mkdirSync(root);
  const { path: cert, keyPath } = serverIdentity();
  const script = folder.write(
    'server.py',
    `
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer
authorizer = DummyAuthorizer()
authorizer.add_user("tester", "secret", ${JSON.stringify(root)}, perm="elradfmwMT")
handler = TLS_FTPHandler if ${tls ? 'True' : 'False'} else FTPHandler
if ${tls ? 'True' : 'False'}:
    handler.certfile = ${JSON.stringify(cert)}
    handler.keyfile = ${JSON.stringify(keyPath)}
from pyftpdlib.filesystems import AbstractedFS
import os, stat
class Listed(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        if ${JSON.stringify(listForm)} == "":
            yield from AbstractedFS.format_list(self, basedir, listing, ignore_err)
            return
        for name in listing:
            try:
                st = self.lstat(os.path.join(basedir, name))
            except OSError:
                continue
            if ${JSON.stringify(listForm)} == "bare":
                yield (name + "\\r\\n").encode("utf-8", self.cmd_channel.unicode_errors)
            else:
                kind = "/," if stat.S_ISDIR(st.st_mode) else "r,s%d," % st.st_size
                yield ("+m%d,%s\t%s\\r\\n" % (int(st.st_mtime), kind, name)).encode("utf-8", self.cmd_channel.unicode_errors)
class Counted(handler):
    abstracted_fs = Listed
    def ftp_PASV(self, line):
        self.count()
        return handler.ftp_PASV(self, line)
    def ftp_EPSV(self, line):
        self.count()
        return handler.ftp_EPSV(self, line)
    def count(self):
        with open(${JSON.stringify(folder.path('data.log'))}, "a") as log:
            log.write("+")
Counted.authorizer = authorizer
FTPServer(("127.0.0.1", int(sys.argv[1])), Counted).serve_forever()
`,
  );
  const peer = await startPeer('/usr/bin/python3', (port) => [script, String(port)]);
  const dataLog = folder.path('data.log');
  const dataConnections = () => (fs.existsSync(dataLog) ? fs.readFileSync(dataLog, 'utf8').length : 0);
  return Object.assign(peer, { root, folder, dataConnections });
}

/**
 * A server that answers from a script: `replies` maps a command word to its reply lines (a reply may be a
 * list of replies, used in turn, where "accept" takes a STOR or APPE as an unscripted one); `data` maps a command word to the bytes of its data connection; the
 * commands received are written, one a line, to `log`. Passive only: a PASV reply of "auto" (or none) opens
 * a data socket on `dataHost` (by default 127.0.0.1) and announces it with `pasvHost` (by default 127,0,0,1).
 * With `trickle` the greeting never ends: a line of it follows every `trickle` ms. `hold` maps a whole command
 * line to "before" or "during": its data connection stays silent, what comes on it is read and dropped, and
 * only when the client closes it does the server answer "426", after the "150" that it held back ("before")
 * or had sent at once ("during"). `late` maps a command word to a reply that comes only with the next command,
 * before that command's own. With `hangUp` every 421 reply is followed by the end of the connection, data
 * connections included, as a server does at its idle time-out.
 */
function scriptedServer({ greeting, replies, data, log, pasvHost = '127,0,0,1', dataHost = '127.0.0.1',
  resetData = false, trickle, hold = {}, late = {}, hangUp = false }) {
  const net = require('net');
  const fs = require('fs');
  const turns = {};
  return net.createServer((control) => {
    let buffered = '';
    let dataServer;
    let dataSocket;
    let compress = false;
    let owed;
    const waiting = [];
    const send = (text) => {
      control.write(text.endsWith('\r\n') ? text : `${text}\r\n`);
      if (hangUp && /^421 /m.test(text)) {
        control.end();
        dataSocket?.destroy();
        dataServer?.close();
      }
    };
    control.on('error', () => {});
    if (trickle) {
      const timer = setInterval(() => control.write('220-still greeting\r\n'), trickle);
      control.on('close', () => clearInterval(timer));
      return;
    }
    send(greeting ?? '220 scripted');
    control.on('data', (chunk) => {
      buffered += chunk.toString('latin1');
      let end;
      while ((end = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, end).replace(/\r$/, '');
        buffered = buffered.slice(end + 1);
        fs.appendFileSync(log, `${line}\n`);
        const word = line.split(' ')[0].toUpperCase();
        if (owed) send(owed);
        owed = late[word];
        if (owed) continue;
        let scripted = replies[word];
        if (word === 'PASV' && Array.isArray(scripted)) {
          const turn = (turns[word] = (turns[word] ?? -1) + 1);
          scripted = scripted[Math.min(turn, scripted.length - 1)];
          if (scripted !== 'auto') {
            send(scripted);
            continue;
          }
        }
        if (word === 'PASV' && (!scripted || scripted === 'auto')) {
          // Only the connection to the latest PASV port carries data.
          const listener = net.createServer((socket) => {
            if (listener !== dataServer) return socket.destroy();
            dataSocket = socket;
            socket.on('error', () => {});
            waiting.splice(0).forEach((go) => go());
          });
          dataServer?.close();
          dataSocket?.destroy();
          dataSocket = undefined;
          dataServer = listener;
          // A data socket elsewhere than on the control's address takes a port that nothing holds on
          // 127.0.0.1 either, so that a connection there is refused rather than reaching another program.
          const announce = () => {
            const port = listener.address().port;
            if (dataHost === '127.0.0.1') return send(`227 Entering Passive Mode (${pasvHost},${port >> 8},${port & 255})`);
            const probe = net.createServer();
            probe.once('error', () => listener.close(() => listener.listen(0, dataHost, announce)));
            probe.listen(port, '127.0.0.1', () =>
              probe.close(() => send(`227 Entering Passive Mode (${pasvHost},${port >> 8},${port & 255})`)));
          };
          listener.listen(0, dataHost, announce);
          continue;
        }
        if (word === 'MODE') compress = line.toUpperCase().endsWith(' Z');
        if (hold[line]) {
          const go = () => {
            const socket = dataSocket;
            dataSocket = undefined;
            if (hold[line] === 'during') send('150 Opening data connection');
            socket.on('close', () => {
              if (hold[line] === 'before') send('150 Opening data connection');
              send('426 Connection closed; transfer aborted.');
            });
            socket.resume();
          };
          dataSocket ? go() : waiting.push(go);
          continue;
        }
        const refusals = replies[`${word}-refusals`];
        if (data?.[word] !== undefined && refusals?.length) {
          // Refused before any data: the data connection is dropped.
          dataSocket?.destroy();
          dataSocket = undefined;
          send(refusals.shift());
          continue;
        }
        if (data?.[word] !== undefined) {
          const go = () => {
            send(replies[`${word}-intermediate`] ?? '150 Opening data connection');
            const bytes = Buffer.from(data[word], 'latin1');
            const socket = dataSocket;
            dataSocket = undefined;
            if (resetData) {
              // Part of the data, then a reset, and still a final reply of success.
              socket.write(bytes.subarray(0, bytes.length >> 1), () => {
                socket.resetAndDestroy();
                send(replies[`${word}-final`] ?? '226 Done');
              });
              return;
            }
            socket.end(compress ? require('zlib').deflateSync(bytes) : bytes, () =>
              send(replies[`${word}-final`] ?? '226 Done'),
            );
          };
          dataSocket ? go() : waiting.push(go);
          continue;
        }
        const accepted = (word === 'STOR' || word === 'APPE') && Array.isArray(scripted) &&
          scripted[Math.min((turns[word] = (turns[word] ?? -1) + 1), scripted.length - 1)];
        if (accepted && accepted !== 'accept') {
          send(accepted);
          continue;
        }
        if ((word === 'STOR' || word === 'APPE') && (!scripted || accepted)) {
          const go = () => {
            send('150 Ok to send data.');
            const socket = dataSocket;
            dataSocket = undefined;
            const chunks = [];
            if (resetData) {
              socket.once('data', () => {
                socket.resetAndDestroy();
                send(replies[`${word}-final`] ?? '226 Transfer complete.');
              });
              return;
            }
            socket.on('data', (piece) => chunks.push(piece));
            socket.on('end', () => {
              let body = Buffer.concat(chunks);
              if (compress) body = require('zlib').inflateSync(body);
              fs.appendFileSync(log, `DATA ${body.toString('latin1')}\n`);
              socket.end();
              // "silent": the upload is never answered.
              if (replies[`${word}-final`] !== 'silent') send(replies[`${word}-final`] ?? '226 Transfer complete.');
            });
          };
          dataSocket ? go() : waiting.push(go);
          continue;
        }
        if (scripted === undefined) {
          send(word === 'QUIT' ? '221 Bye' : `200 ${word} ok`);
          continue;
        }
        const list = Array.isArray(scripted) ? scripted : [scripted];
        const turn = (turns[word] = (turns[word] ?? -1) + 1);
        send(list[Math.min(turn, list.length - 1)]);
      }
    });
  });
}

/** Starts `scriptedServer` in another Node; `commands()` gives what it received. */
async function startScripted(script) {
  const log = tempFolder().write('commands.txt', '');
  const peer = await startNodePeer(scriptedServer, { ...script, log });
  return Object.assign(peer, { commands: () => fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) });
}

/**
 * A server over a tree held in memory (`files`: paths of files, a folder being any path above one or ending in
 * "/") whose LIST hides the names that begin with a dot unless asked by "LIST -a", as vsftpd's does, and whose
 * NLST of a pattern that begins with a dot gives them. With `ignoresDashA` it takes "-a" and drops it, as
 * proftpd with "ListOptions strict" does; otherwise "LIST -a" lists "." and ".." too, or with `dashADots: false`
 * the hidden names alone, as "ls -A" does. The first `dashAFailures` "LIST -a" are answered "425", as a data
 * connection that failed, and the next ones end, after "150" and their data, with the replies of `dashAFinals`
 * in turn. `nlst` is the reply to every NLST, as a server without it gives; `nlstFinal` ends every NLST after
 * its "150" and its data. With `dos` the listings are of
 * MS-DOS form (IIS), which hides no name, and SYST says "Windows_NT", unless `syst` gives its reply. After each
 * command the paths it holds are written, one a line, to `log`.
 */
function treeServer({ files, ignoresDashA = false, dashADots = true, dashAFailures = 0, dashAFinals = [], nlst, nlstFinal, dos = false, syst, log }) {
  const net = require('net');
  const fs = require('fs');
  const tree = new Map([['/', 'd']]);
  for (const file of files) {
    let at = '';
    const levels = file.split('/');
    // A path that ends in "/" is a folder, an empty one where nothing else is below it.
    const folder = levels.at(-1) === '';
    if (folder) levels.pop();
    levels.forEach((level, i) => tree.set((at += '/' + level), folder || i < levels.length - 1 ? 'd' : 'f'));
  }
  const resolve = (cwd, arg) => {
    const out = [];
    for (const level of (arg.startsWith('/') ? arg : cwd + '/' + arg).split('/'))
      if (level === '..') out.pop();
      else if (level && level !== '.') out.push(level);
    return '/' + out.join('/');
  };
  const names = (dir) => [...tree.keys()].filter((p) => p !== '/' && (p.slice(0, p.lastIndexOf('/')) || '/') === dir).map((p) => p.slice(p.lastIndexOf('/') + 1));
  const matches = (pattern, name) => new RegExp('^' + pattern.replace(/[.+^${}()|\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.') + '$').test(name);
  const line = (name, kind) => dos ? `01-01-24  12:00AM       ${kind === 'd' ? '<DIR>         ' : '             1'} ${name}`
    : `${kind === 'd' ? 'drwxr-xr-x' : '-rw-r--r--'} 1 u g 1 Jan 01 00:00 ${name}`;
  return net.createServer((control) => {
    let cwd = '/';
    let buffered = '';
    let dataServer;
    let socket;
    const send = (text) => control.write(text + '\r\n');
    const withData = (text, final = '226 Done') => {
      const go = (s) => { send('150 Here'); s.end(text, () => send(final)); };
      if (socket) go(socket);
      else dataServer.once('connection', go);
    };
    const list = (cmd, arg) => {
      let all = false;
      if (cmd === 'LIST' && (arg === '-a' || arg.startsWith('-a '))) {
        arg = arg.slice(2).trim();
        all = !ignoresDashA && !dos;
      }
      const target = resolve(cwd, arg);
      if (tree.get(target) === 'd') {
        const shown = names(target).filter((n) => all || dos || !n.startsWith('.'));
        if (cmd === 'NLST') return shown.map((n) => (arg ? arg + '/' + n : n));
        return (all && dashADots ? ['.', '..'] : []).map((n) => line(n, 'd')).concat(shown.map((n) => line(n, tree.get(resolve(target, n)))));
      }
      if (tree.get(target) === 'f') return [cmd === 'NLST' ? arg : line(arg, 'f')];
      const dir = target.slice(0, target.lastIndexOf('/')) || '/';
      const pattern = target.slice(target.lastIndexOf('/') + 1);
      if (tree.get(dir) !== 'd') return null;
      const prefix = arg.includes('/') ? arg.slice(0, arg.lastIndexOf('/') + 1) : '';
      const found = names(dir).filter((n) => matches(pattern, n) && (!n.startsWith('.') || pattern.startsWith('.')));
      return found.length ? found.map((n) => (cmd === 'NLST' ? prefix + n : line(prefix + n, tree.get(resolve(dir, n))))) : null;
    };
    send('220 tree');
    control.on('error', () => {});
    control.on('data', (chunk) => {
      buffered += chunk.toString('latin1');
      for (let end; (end = buffered.indexOf('\n')) >= 0; ) {
        const text = buffered.slice(0, end).replace(/\r$/, '');
        buffered = buffered.slice(end + 1);
        const blank = text.indexOf(' ');
        const cmd = (blank < 0 ? text : text.slice(0, blank)).toUpperCase();
        const arg = blank < 0 ? '' : text.slice(blank + 1);
        const target = resolve(cwd, arg);
        if (cmd === 'USER') send('331 Password');
        else if (cmd === 'PASS') send('230 In');
        else if (cmd === 'SYST') send(syst ?? (dos ? '215 Windows_NT' : '215 UNIX Type: L8'));
        else if (cmd === 'PWD') send(`257 "${cwd}"`);
        else if (cmd === 'TYPE') send('200 Type');
        else if (cmd === 'CWD') tree.get(target) === 'd' ? ((cwd = target), send('250 In')) : send('550 No folder');
        else if (cmd === 'PASV') {
          dataServer?.close();
          socket = null;
          dataServer = net.createServer((s) => { s.on('error', () => {}); socket = s; });
          dataServer.listen(0, '127.0.0.1', () => {
            const port = dataServer.address().port;
            send(`227 Passive (127,0,0,1,${port >> 8},${port & 255})`);
          });
        } else if (cmd === 'LIST' && (arg === '-a' || arg.startsWith('-a ')) && dashAFailures > 0) {
          dashAFailures -= 1;
          send('425 Cannot open data connection');
        } else if (cmd === 'NLST' && nlst) send(nlst);
        else if (cmd === 'LIST' || cmd === 'NLST') {
          const final = cmd === 'NLST' ? nlstFinal : cmd === 'LIST' && (arg === '-a' || arg.startsWith('-a ')) && dashAFinals.length ? dashAFinals.shift() : undefined;
          const lines = list(cmd, arg);
          if (lines) withData(lines.map((l) => l + '\r\n').join(''), final);
          else send('550 No such file or directory');
        } else if (cmd === 'RETR') tree.get(target) === 'f' ? withData('data') : send('550 No file');
        else if (cmd === 'DELE') tree.get(target) === 'f' ? (tree.delete(target), send('250 Deleted')) : send('550 No file');
        else if (cmd === 'RMD') tree.get(target) === 'd' && !names(target).length ? (tree.delete(target), send('250 Removed')) : send('550 Not empty');
        else if (cmd === 'QUIT') (send('221 Bye'), control.end());
        else send('502 Not here');
        fs.writeFileSync(log, [...tree.keys()].sort().join('\n'));
      }
    });
  });
}

/** Starts `treeServer` in another Node; `paths()` gives the paths it holds. */
async function startTreeServer(options) {
  const log = tempFolder().write('tree.txt', '');
  const peer = await startNodePeer(treeServer, { ...options, log });
  return Object.assign(peer, { paths: () => fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) });
}

/** A new Ftp2 for `peer`, with short waits so that a failure shows at once. */
function clientFor(peer, settings = {}) {
  const ftp = new quorvan.Ftp2();
  ftp.Hostname = '127.0.0.1';
  ftp.Port = peer.port;
  ftp.IdleTimeoutMs = 10_000;
  ftp.ReadTimeout = 10;
  ftp.AutoFix = false;
  ftp.RequireSslCertVerify = false; // the peers' certificates are their own
  Object.assign(ftp, settings);
  return ftp;
}

module.exports = {
  clientFor,
  missingProftpd,
  missingPureFtpd,
  startProftpd,
  startPureFtpd,
  startPyftpd,
  startScripted,
  startTreeServer,
  startVsftpd,
};
