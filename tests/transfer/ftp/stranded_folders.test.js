'use strict';

// The members that change folder to list one (a folder named with a wildcard or a '..' level is listed from
// within it, and the tree walks enter each folder) against a server that will not go back: it refuses the CWD
// up, takes the first level of a CWD of several and refuses the rest, refuses PWD once a folder was entered,
// refuses every absolute path then (where "CWD sub" from inside "/sub/*" would reach "/sub/*/sub"), or answers
// the CWD up with success and stays; and from a folder whose name holds a quote, which PWD doubles or not.
// Every call ends with the session in the caller's folder, or failed and unable to act anywhere else: the next
// DeleteRemoteFile of a name that each folder holds deletes the caller's file or fails, never another folder's.

const assert = require('node:assert/strict');
const test = require('node:test');
const { startNodePeer, succeeds, tempFolder } = require('../../support');
const { clientFor } = require('./peers');

// A small tree that every connection shares: each folder holds a.txt. XRESET puts it back, and XFILES names the
// files there are, between '|'.
function strandingServer(mode) {
  const net = require('net');
  const posix = require('path').posix;
  const fresh = () => ({
    '/': { 'a.txt': 'A', sub: null, '*': null },
    '/sub': { 'a.txt': 'SA', 'z.txt': 'SZ', deep: null, '*': null },
    '/sub/deep': { 'a.txt': 'DA' },
    '/*': { 'a.txt': 'WA', 'x.txt': 'WX' },
    '/sub/*': { 'a.txt': 'SWA', 'x.txt': 'SWX', sub: null },
    '/sub/*/sub': { 'a.txt': 'SWSA' },
    '/q': { 'a.txt': 'QA' },
    '/q"d': { 'a.txt': 'QDA', '*': null },
    '/q"d/*': { 'x.txt': 'QDWX' },
    // PWD in '/a" b' with its quote not doubled reads as "/a" if its first quote is taken to end the name.
    '/a': { 'a.txt': 'AA' },
    '/a" b': { 'a.txt': 'ABA', '*': null },
    '/a" b/*': { 'x.txt': 'ABWX' },
    // Where "CWD sub/k" from '/sub' ends.
    '/sub/sub': { k: null },
    '/sub/sub/k': {},
  });
  let tree = fresh();
  let armed = true;
  const resolve = (cwd, arg) => posix.resolve(cwd, arg || '.');
  return net.createServer((control) => {
    let cwd = '/';
    let entered = false;
    let dataServer;
    let dataSocket;
    const waiting = [];
    const send = (line) => control.write(`${line}\r\n`);
    const withData = (go) => (dataSocket ? go() : waiting.push(go));
    const transfer = (bytes) =>
      withData(() => {
        send('150 Here it comes');
        dataSocket.end(bytes, () => send('226 Done'));
        dataSocket = undefined;
      });
    control.on('error', () => {});
    send('220 stranding');
    let buffered = '';
    control.on('data', (chunk) => {
      buffered += chunk.toString('latin1');
      for (let end; (end = buffered.indexOf('\n')) >= 0; ) {
        const line = buffered.slice(0, end).replace(/\r$/, '');
        buffered = buffered.slice(end + 1);
        const [word, ...rest] = line.split(' ');
        const arg = rest.join(' ');
        const at = resolve(cwd, arg);
        const folder = posix.dirname(at);
        const file = tree[folder]?.[posix.basename(at)];
        switch (word.toUpperCase()) {
          case 'USER': send('331 Password'); break;
          case 'PASS': send('230 In'); break;
          case 'SYST': send('215 UNIX Type: L8'); break;
          case 'FEAT': send('211 End'); break;
          case 'PWD':
            // RFC 959 doubles a quote in the name; 'rawquote' does not.
            send(mode === 'pwd' && entered ? '550 PWD refused'
              : `257 "${mode === 'rawquote' ? cwd : cwd.replaceAll('"', '""')}" is the current folder`);
            break;
          case 'CWD': {
            if (mode === 'back' && entered && at.length < cwd.length) { send('550 Not back'); break; }
            if (mode === 'absback' && entered && arg.startsWith('/')) { send('550 Not back'); break; }
            if (mode === 'stayback' && entered && at.length < cwd.length) { send('250 Moved'); break; }
            // The first CWD to an absolute folder below '/sub' is refused.
            if (mode === 'absonce' && armed && arg.startsWith('/sub/')) { armed = false; send('550 Not now'); break; }
            const levels = arg.split('/').filter(Boolean);
            if (mode === 'partway' && !arg.startsWith('/') && levels.length > 1) {
              const first = resolve(cwd, levels[0]);
              if (tree[first]) cwd = first;
              entered = true;
              send('550 Part of the path refused');
              break;
            }
            if (!tree[at]) { send('550 No such folder'); break; }
            if (at !== cwd && !arg.startsWith('/')) entered = true;
            cwd = at;
            send('250 Moved');
            break;
          }
          case 'PASV': {
            // Only the latest PASV port carries data; a connection left by a refused listing is dropped.
            dataServer?.close();
            dataSocket?.destroy();
            dataSocket = undefined;
            const listener = net.createServer((socket) => {
              if (listener !== dataServer) return socket.destroy();
              dataSocket = socket;
              socket.on('error', () => {});
              waiting.splice(0).forEach((go) => go());
            });
            dataServer = listener;
            dataServer.listen(0, '127.0.0.1', () => {
              const port = dataServer.address().port;
              send(`227 Entering Passive Mode (127,0,0,1,${port >> 8},${port & 255})`);
            });
            break;
          }
          case 'PORT': {
            dataServer?.close();
            dataSocket?.destroy();
            dataSocket = dataServer = undefined;
            const n = arg.split(',').map(Number);
            const socket = net.connect(n[4] * 256 + n[5], n.slice(0, 4).join('.'), () => {
              dataSocket = socket;
              waiting.splice(0).forEach((go) => go());
            });
            socket.on('error', () => {});
            send('200 PORT ok');
            break;
          }
          case 'LIST': case 'NLST': {
            const listed = tree[resolve(cwd, arg.replace(/^-\S+ ?/, ''))];
            if (!listed) { send('550 No such folder'); break; }
            transfer(Object.entries(listed).map(([name, content]) => (word.toUpperCase() === 'NLST' ? `${name}\r\n`
              : `${content === null ? 'd' : '-'}rw-r--r--   1 u  g  ${content?.length ?? 0} Jan  1 10:00 ${name}\r\n`)).join(''));
            break;
          }
          case 'STOR':
            if (!tree[folder]) { send('550 No such folder'); break; }
            withData(() => {
              const socket = dataSocket;
              dataSocket = undefined;
              const chunks = [];
              send('150 Send it');
              socket.on('data', (chunk) => chunks.push(chunk));
              socket.on('end', () => {
                tree[folder][posix.basename(at)] = Buffer.concat(chunks).toString('latin1');
                send('226 Stored');
              });
            });
            break;
          case 'MKD':
            if (!tree[folder] || tree[at]) { send('550 Cannot make it'); break; }
            tree[at] = {};
            tree[folder][posix.basename(at)] = null;
            send(`257 "${at.replaceAll('"', '""')}" made`);
            break;
          case 'RETR':
            if (typeof file !== 'string') { send('550 No such file'); break; }
            transfer(file);
            break;
          case 'SIZE':
            send(typeof file === 'string' ? `213 ${file.length}` : '550 No such file');
            break;
          case 'DELE':
            if (typeof file !== 'string') { send('550 No such file'); break; }
            delete tree[folder][posix.basename(at)];
            send('250 Deleted');
            break;
          case 'RMD':
            if (!tree[at] || Object.keys(tree[at]).length) { send('550 Not empty'); break; }
            delete tree[at];
            delete tree[folder][posix.basename(at)];
            send('250 Removed');
            break;
          case 'XRESET': tree = fresh(); armed = true; send('200 Reset'); break;
          case 'XFILES':
            send(`200 ${Object.entries(tree).flatMap(([dir, names]) => Object.keys(names)
              .filter((name) => names[name] !== null).map((name) => posix.join(dir, name))).sort().join('|')}`);
            break;
          case 'QUIT': send('221 Bye'); control.end(); break;
          default: send(`200 ${word} ok`);
        }
      }
    });
  });
}

const members = {
  'DeleteMatching(\\*/x.txt)': (ftp) => ftp.DeleteMatching('\\*/x.txt'),
  'DeleteMatching(*/x.txt)': (ftp) => ftp.DeleteMatching('*/x.txt'),
  'MGetFiles(*/x.txt)': (ftp) => ftp.MGetFiles('*/x.txt', tempFolder().path()),
  'MGetFiles(sub/../*/x.txt)': (ftp) => ftp.MGetFiles('sub/../*/x.txt', tempFolder().path()),
  'DeleteMatching(sub/../\\*/x.txt)': (ftp) => ftp.DeleteMatching('sub/../\\*/x.txt'),
  'ListPattern */x.txt': (ftp) => ((ftp.ListPattern = '*/x.txt'), ftp.GetDirCount()),
  DownloadTree: (ftp) => ftp.DownloadTree(tempFolder().path()),
  DirTreeXml: (ftp) => ftp.DirTreeXml(),
  SyncLocalTree: (ftp) => ftp.SyncLocalTree(tempFolder().path(), 0),
  DeleteTree: (ftp) => ftp.DeleteTree(),
};

test('a call that cannot take the session back to its folder leaves no later call acting elsewhere', async () => {
  const wrong = [];
  for (const mode of ['plain', 'back', 'partway', 'pwd']) {
    const server = await startNodePeer(strandingServer, mode);
    const files = () => {
      const look = clientFor(server, { Username: 'u', Password: 'p' });
      succeeds(look, look.Connect());
      const listed = look.SendCommand('XFILES').trim().slice(4).split('|').filter(Boolean);
      look.Disconnect();
      return listed;
    };
    for (const nlst of [false, true]) {
      for (const [name, run] of Object.entries(members)) {
        const ftp = clientFor(server, { Username: 'u', Password: 'p', AllowMlsd: false, PreferNlst: nlst });
        succeeds(ftp, ftp.Connect());
        ftp.SendCommand('XRESET');
        const result = run(ftp);
        const before = files();
        const deleted = ftp.DeleteRemoteFile('a.txt');
        const gone = before.filter((file) => !files().includes(file));
        const here = ftp.GetCurrentRemoteDir();
        const row = `${mode} PreferNlst=${nlst} ${name} -> ${result}, then DELE a.txt ${deleted} took [${gone}], PWD ${here}`;
        // Away from the caller's folder the next call fails; back there it deletes the caller's a.txt.
        if ((deleted ? gone.join() !== '/a.txt' : gone.length) || (here !== null && here !== '/')) wrong.push(row);
        // With no refusal, every member works and the session stays where it was. The walks do not list by
        // NLST, and DeleteTree takes the caller's a.txt too.
        const walk = !name.includes('(') && !name.startsWith('List');
        const worked = result !== false && result !== -1 && result !== null;
        if (mode === 'plain' && (walk && nlst ? false : !worked || (name !== 'DeleteTree' && !deleted))) wrong.push(row);
        ftp.Disconnect();
        // A new connection begins afresh.
        succeeds(ftp, ftp.Connect());
        if (ftp.GetCurrentRemoteDir() !== '/') wrong.push(`${row}: reconnected at ${ftp.GetCurrentRemoteDir()}`);
        ftp.Disconnect();
      }
    }
    await server.stop();
  }
  assert.deepEqual(wrong, []);
});

test('the way back from a listing or a walk reaches the caller\'s own folder or fails the call', async () => {
  const wrong = [];
  const rows = [
    ['plain', '/sub'], ['absback', '/sub'], ['stayback', '/sub'], ['plain', '/q"d'], ['rawquote', '/q"d'],
    ['plain', '/a" b'], ['rawquote', '/a" b'],
  ];
  const within = ['DeleteMatching(\\*/x.txt)', 'MGetFiles(*/x.txt)', 'ListPattern */x.txt', 'DownloadTree', 'DirTreeXml'];
  for (const [mode, start] of rows) {
    const server = await startNodePeer(strandingServer, mode);
    const files = () => {
      const look = clientFor(server, { Username: 'u', Password: 'p' });
      succeeds(look, look.Connect());
      const listed = look.SendCommand('XFILES').trim().slice(4).split('|').filter(Boolean);
      look.Disconnect();
      return listed;
    };
    for (const nlst of [false, true]) {
      for (const name of within) {
        const ftp = clientFor(server, { Username: 'u', Password: 'p', AllowMlsd: false, PreferNlst: nlst });
        succeeds(ftp, ftp.Connect());
        ftp.SendCommand('XRESET');
        succeeds(ftp, ftp.ChangeRemoteDir(start));
        const result = members[name](ftp);
        const before = files();
        const deleted = ftp.DeleteRemoteFile('a.txt');
        const gone = before.filter((file) => !files().includes(file));
        const here = ftp.GetCurrentRemoteDir();
        const row = `${mode} ${start} PreferNlst=${nlst} ${name} -> ${result}, then DELE a.txt ${deleted} took [${gone}], PWD ${here}`;
        if ((deleted ? gone.join() !== `${start}/a.txt` : gone.length) || (here !== null && here !== start))
          wrong.push(row);
        // A server that doubles the quote, or takes the way back, has every member work from the caller's
        // folder; where PWD cannot be read, no listing leaves the folder, and the next call acts there.
        const worked = result !== false && result !== -1 && result !== null;
        const walk = !name.includes('(') && !name.startsWith('List');
        if (mode === 'plain' && !(walk && nlst) && (!worked || !deleted)) wrong.push(`${row}: should work`);
        if (mode === 'rawquote' && (!deleted || here !== null)) wrong.push(`${row}: should act in the caller's folder`);
        if (mode !== 'plain' && mode !== 'rawquote' && name !== 'DirTreeXml' && worked && name.includes('*'))
          wrong.push(`${row}: should fail`);
        ftp.Disconnect();
      }
    }
    await server.stop();
  }
  assert.deepEqual(wrong, []);
});

// Where the way back failed, the members that open a data connection fail at once, unsent, and the control
// connection stays: the reply to the way back's own PWD is no reply to a PASV that never went out.
test('a member refused unsent after a failed way back keeps the connection', async () => {
  const server = await startNodePeer(strandingServer, 'stayback');
  const wrong = [];
  const dataMembers = {
    GetFile: (ftp) => ftp.GetFile('a.txt', `${tempFolder().path()}/a.txt`),
    PutFileFromTextData: (ftp) => ftp.PutFileFromTextData('u.txt', 'u', 'utf-8'),
    AppendFileFromTextData: (ftp) => ftp.AppendFileFromTextData('u.txt', 'u', 'utf-8'),
    GetRemoteFileTextData: (ftp) => ftp.GetRemoteFileTextData('a.txt'),
    GetDirCount: (ftp) => ((ftp.ListPattern = '*'), ftp.GetDirCount()),
    NlstXml: (ftp) => ftp.NlstXml('*'),
    GetXmlDirListing: (ftp) => ftp.GetXmlDirListing('*'),
    MGetFiles: (ftp) => ftp.MGetFiles('*.txt', tempFolder().path()),
    DeleteMatching: (ftp) => ftp.DeleteMatching('*.txt'),
    DownloadTree: (ftp) => ftp.DownloadTree(tempFolder().path()),
  };
  for (const [name, run] of Object.entries(dataMembers)) {
    for (const passive of [true, false]) {
      const ftp = clientFor(server, { Username: 'u', Password: 'p', AllowMlsd: false, Passive: passive });
      succeeds(ftp, ftp.Connect());
      ftp.SendCommand('XRESET');
      succeeds(ftp, ftp.ChangeRemoteDir('/sub'));
      ftp.ListPattern = '*/x.txt';
      ftp.GetDirCount();
      const result = run(ftp);
      const worked = result !== false && result !== -1 && result !== null;
      if (worked || !ftp.IsConnected) wrong.push(`${name} Passive=${passive} -> ${result}, connected ${ftp.IsConnected}`);
      ftp.Disconnect();
    }
  }
  await server.stop();
  assert.deepEqual(wrong, []);
});

// The upload walks enter each folder by its absolute path, built from PWD: a refusal of it is never retried
// without the '/', which from '/sub' is '/sub/sub/k'.
test('an upload walk whose CWD is refused stores nothing in another folder', async () => {
  const wrong = [];
  const walks = {
    PutTree: (ftp, local) => ftp.PutTree(local),
    SyncRemoteTree: (ftp, local) => ftp.SyncRemoteTree(local, 0),
    SyncRemoteTree2: (ftp, local) => ftp.SyncRemoteTree2(local, 0, true, false),
  };
  for (const mode of ['plain', 'absonce']) {
    const server = await startNodePeer(strandingServer, mode);
    for (const [name, walk] of Object.entries(walks)) {
      const local = tempFolder().path();
      require('fs').mkdirSync(`${local}/k`);
      require('fs').writeFileSync(`${local}/k/u.txt`, 'u');
      const ftp = clientFor(server, { Username: 'u', Password: 'p', AllowMlsd: false });
      succeeds(ftp, ftp.Connect());
      ftp.SendCommand('XRESET');
      succeeds(ftp, ftp.ChangeRemoteDir('/sub'));
      const result = walk(ftp, local);
      const look = clientFor(server, { Username: 'u', Password: 'p' });
      succeeds(look, look.Connect());
      const stored = look.SendCommand('XFILES').trim().slice(4).split('|').filter(Boolean).filter((file) => file.endsWith('/u.txt'));
      look.Disconnect();
      const row = `${mode} ${name} -> ${result}, stored [${stored}]`;
      if (mode === 'plain' ? !result || stored.join() !== '/sub/k/u.txt' : result || stored.length) wrong.push(row);
      ftp.Disconnect();
    }
    await server.stop();
  }
  assert.deepEqual(wrong, []);
});
