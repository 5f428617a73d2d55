'use strict';

// A text that a member gives back crosses into JavaScript whole or not at all: bytes that are not UTF-8 would
// read as U+FFFD, and two names would read as one. Such a result is null, with LastMethodSuccess false and the
// reason in LastErrorText, whichever way it leaves (a method, its short path, a property, a task), against
// vsftpd, OpenSSH and GNU tar; names that are text still come back as they are.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, fails, runTask, startPeer, succeeds, tempFolder } = require('../support');
const { sshKey, startSshd, user } = require('../support/sshd');
const ftpPeers = require('../transfer/ftp/peers');

const notText = /The result is not UTF-8 text/;
const latin1 = (text) => Buffer.from(text, 'latin1');
// Two names that read alike once a byte is replaced, and an ordinary one.
const raw = latin1('a\x81b');
const replaced = 'a\ufffdb';
const ordinary = 'café日本';

/** Writes files named by `names` (Buffers or texts) into `folder`, each holding its own name in hex. */
function writeNamed(folder, names) {
  for (const name of names) {
    const bytes = Buffer.from(name);
    fs.writeFileSync(Buffer.concat([Buffer.from(`${folder}/`), bytes]), bytes.toString('hex'));
  }
}

test('Ftp2 on vsftpd under utf-8: a listed name that is not UTF-8 fails GetFilename and GetXmlDirListing; the walk keeps it', async () => {
  const server = await ftpPeers.startVsftpd();
  try {
    const remote = path.join(server.root, 'names');
    fs.mkdirSync(remote, { mode: 0o777 });
    writeNamed(remote, [raw, replaced, ordinary]);
    const ftp = ftpPeers.clientFor(server);
    succeeds(ftp, ftp.Connect());
    succeeds(ftp, ftp.ChangeRemoteDir('names'));
    const count = succeeds(ftp, ftp.GetDirCount());
    assert.equal(count, 3);
    const names = [];
    for (let i = 0; i < count; i++) {
      const name = ftp.GetFilename(i);
      if (name === null) fails(ftp, name, notText);
      else names.push(succeeds(ftp, name));
    }
    assert.deepEqual(names.sort(), [ordinary, replaced].sort());
    assert.equal(succeeds(ftp, ftp.GetRemoteFileTextData(replaced)), Buffer.from(replaced).toString('hex'));
    fails(ftp, ftp.GetXmlDirListing('*'), notText);

    // The walk saves every name as its bytes stand.
    const local = tempFolder().path('down');
    succeeds(ftp, ftp.DownloadTree(local));
    assert.deepEqual(fs.readdirSync(local, { encoding: 'buffer' }).map((n) => n.toString('hex')).sort(),
      [raw, Buffer.from(replaced), Buffer.from(ordinary)].map((n) => n.toString('hex')).sort());
    ftp.Disconnect();
  } finally {
    await server.stop();
  }
});

test('SFtp on OpenSSH at the default FilenameCharset: ReadDir and ReadLink fail on a name that is not UTF-8, as under "utf-8"; text names pass', async () => {
  const { port } = await startSshd({ Subsystem: 'sftp /usr/lib/openssh/sftp-server' });
  const sftp = new quorvan.SFtp();
  succeeds(sftp, sftp.Connect('127.0.0.1', port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  const folder = tempFolder();
  const bad = folder.path('bad');
  const good = folder.path('good');
  fs.mkdirSync(bad);
  fs.mkdirSync(good);
  writeNamed(bad, [latin1('caf\xe9.txt'), 'caf\ufffd.txt']);
  writeNamed(good, [`${ordinary}.txt`, 'caf\ufffd.txt']);
  fs.symlinkSync(latin1('caf\xe9.txt'), Buffer.from(`${bad}/lnk`));
  fs.symlinkSync(`${ordinary}.txt`, `${good}/lnk`);

  for (const charset of ['', 'utf-8']) {
    sftp.FilenameCharset = charset;
    const handle = succeeds(sftp, sftp.OpenDir(bad));
    fails(sftp, sftp.ReadDir(handle), /cannot be read in FilenameCharset/);
    succeeds(sftp, sftp.CloseHandle(handle));
    fails(sftp, sftp.ReadLink(`${bad}/lnk`), /utf-8/);
    const task = sftp.ReadLinkAsync(`${bad}/lnk`);
    await runTask(task);
    assert.equal(task.TaskSuccess, false, `ReadLinkAsync under "${charset}"`);

    const open = succeeds(sftp, sftp.OpenDir(good));
    const dir = succeeds(sftp, sftp.ReadDir(open));
    const listed = Array.from({ length: dir.NumFilesAndDirs }, (_, i) => dir.GetFilename(i)).sort();
    assert.deepEqual(listed, [`${ordinary}.txt`, 'caf\ufffd.txt', 'lnk'].sort(), `under "${charset}"`);
    succeeds(sftp, sftp.CloseHandle(open));
    assert.equal(succeeds(sftp, sftp.ReadLink(`${good}/lnk`)), `${ordinary}.txt`);
  }

  // The walk saves both names under their own bytes.
  sftp.FilenameCharset = '';
  const local = folder.path('down');
  succeeds(sftp, sftp.SyncTreeDownload(bad, local, 0, false));
  assert.deepEqual(fs.readdirSync(local, { encoding: 'buffer' }).map((n) => n.toString('hex')).filter((n) => n !== Buffer.from('lnk').toString('hex')).sort(),
    [latin1('caf\xe9.txt'), Buffer.from('caf\ufffd.txt')].map((n) => n.toString('hex')).sort());
  sftp.Disconnect();
});

test('a GNU tar archive with a name that is not UTF-8: ListXml and its task fail under utf-8; a property of such a name is null; the log shows the bytes', async () => {
  const folder = tempFolder();
  const tree = folder.path('tree');
  fs.mkdirSync(tree);
  writeNamed(tree, [latin1('a\x81b.txt'), 'a\ufffdb.txt']);
  const archive = folder.path('names.tar');
  execFileSync('tar', ['-cf', archive, '-C', tree, '.']);

  const tar = new quorvan.Tar();
  fails(tar, tar.ListXml(archive), notText);
  const task = tar.ListXmlAsync(archive);
  await runTask(task);
  fails(task, task.GetResultString(), notText);

  // Untar under utf-8 writes the names as they stand.
  tar.UntarFromDir = folder.path('out');
  assert.equal(succeeds(tar, tar.Untar(archive)), 3);
  assert.deepEqual(fs.readdirSync(folder.path('out'), { encoding: 'buffer' }).map((n) => n.toString('hex')).sort(),
    fs.readdirSync(tree, { encoding: 'buffer' }).map((n) => n.toString('hex')).sort());

  // A property: DirTree's name of the file that is not text is null, the other whole.
  const dir = new quorvan.DirTree();
  dir.BaseDir = folder.path('out');
  dir.Recurse = false;
  succeeds(dir, dir.BeginIterate());
  const seen = [];
  do {
    seen.push(dir.RelativePath);
    if (seen.at(-1) === null) assert.match(dir.LastErrorText, /not UTF-8 text.*\(RelativePath\)/);
  } while (dir.AdvancePosition());
  assert.deepEqual(seen.sort(), ['a\ufffdb.txt', null].sort());

  // A log line that quotes the bytes shows them by number, so that LastErrorText itself is whole.
  const bad = new quorvan.Tar();
  bad.Charset = 'windows-1252';
  const gnu = folder.path('gnu.tar');
  execFileSync('tar', ['--format=gnu', '-cf', gnu, '-C', tree, '.']);
  bad.UntarFromDir = folder.path('none');
  assert.equal(bad.Untar(gnu), -1);
  assert.equal(typeof bad.LastErrorText, 'string');

  // Ordinary names cross whole.
  const plain = folder.path('plain');
  fs.mkdirSync(plain);
  writeNamed(plain, [`${ordinary}.txt`]);
  execFileSync('tar', ['-cf', folder.path('plain.tar'), '-C', plain, '.']);
  assert.match(succeeds(tar, tar.ListXml(folder.path('plain.tar'))), new RegExp(`${ordinary}\\.txt`));
});

// A property whose getter itself has no text to give fails as one whose value JavaScript cannot take: a name
// in a certificate that is not text in its string type (openssl refuses to read such a certificate), and a
// body that is not text in its charset (Python's http.server). The ordinary values read with success.
test('a property with no text to give reads null with LastMethodSuccess false: Cert names, HTTP bodies', async () => {
  const folder = tempFolder();
  const subject = '/CN=aZb/O=aZb/OU=aZb/L=aZb/ST=aZb';
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', folder.path('k.pem'),
    '-out', folder.path('c.pem'), '-subj', subject, '-days', '2'], { stdio: 'ignore' });
  const der = execFileSync('openssl', ['x509', '-in', folder.path('c.pem'), '-outform', 'DER']);
  const parts = ['CN', 'O', 'OU', 'L', 'S'].flatMap((p) => [`Subject${p}`, `Issuer${p}`]);
  const good = new quorvan.Cert();
  succeeds(good, good.LoadFromBinary(der));
  assert.match(execFileSync('openssl', ['x509', '-in', folder.path('c.pem'), '-noout', '-subject']).toString(), /CN = aZb/);
  for (const part of parts) assert.equal(succeeds(good, good[part]), 'aZb', part);

  // Each UTF8String "aZb" becomes 61 81 62, which is no UTF-8.
  const patched = Buffer.from(der);
  for (let at = patched.indexOf('aZb'); at >= 0; at = patched.indexOf('aZb', at + 1)) patched[at + 1] = 0x81;
  fs.writeFileSync(folder.path('p.der'), patched);
  assert.throws(() => execFileSync('openssl', ['x509', '-inform', 'DER', '-in', folder.path('p.der'), '-noout', '-subject'], { stdio: 'pipe' }));
  const cert = new quorvan.Cert();
  succeeds(cert, cert.LoadFromBinary(patched));
  for (const part of parts) {
    succeeds(cert, cert.LoadFromBinary(patched));
    fails(cert, cert[part], `The property ${part} has no value`);
  }

  const handler = [
    'import http.server, sys',
    'class H(http.server.BaseHTTPRequestHandler):',
    '    def answer(self):',
    "        body, cs = {'/u': (b'caf\\xff', 'utf-8'), '/w': (b'a\\x81b', 'windows-1252')}.get(self.path, (b'caf\\xc3\\xa9', 'utf-8'))",
    "        self.rfile.read(int(self.headers.get('Content-Length') or 0))",
    "        self.send_response(200); self.send_header('Content-Type', 'text/plain; charset=' + cs)",
    "        self.send_header('Content-Length', str(len(body))); self.end_headers(); self.wfile.write(body)",
    '    do_GET = do_POST = answer',
    "http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()",
  ].join('\n');
  const server = await startPeer('python3', (port) => ['-c', handler, String(port)]);
  try {
    const url = (p) => `http://127.0.0.1:${server.port}${p}`;
    for (const [p, text] of [['/u', null], ['/w', null], ['/ok', 'café']]) {
      const response = new quorvan.Http().QuickGetObj(url(p));
      for (const [name, want] of [['BodyStr', text], ['FullMime', text && new RegExp(`\\r\\n\\r\\n${text}$`)]]) {
        const value = response[name];
        if (want === null) fails(response, value, `The property ${name} has no value`);
        else assert.match(succeeds(response, value), want instanceof RegExp ? want : new RegExp(`^${want}$`));
      }
    }
    for (const [p, text] of [['/u', null], ['/ok', 'café']]) {
      const upload = Object.assign(new quorvan.Upload(), { Hostname: '127.0.0.1', Port: server.port, Path: p, Expect100Continue: false });
      upload.AddParam('a', '1');
      succeeds(upload, upload.BlockingUpload());
      if (text === null) fails(upload, upload.ResponseBodyStr, 'The property ResponseBodyStr has no value');
      else assert.equal(succeeds(upload, upload.ResponseBodyStr), text);
    }
  } finally {
    await server.stop();
  }
});
