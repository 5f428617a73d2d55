'use strict';

// A member that loads a named file reads a regular file, or one that a link names, and nothing else: a pipe
// without a writer, a socket, a device, a directory and /dev/stdin each fail at once, with a reason in the
// log, where a pipe would hold the call for ever and a device would be read as a file. Each loader runs those
// rows in a child of its own, so that a call that waits fails its row instead of the run.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const { test } = require('node:test');
const { jsonFromChild, quorvan, root, run, succeeds, tempFolder } = require('../support');
const { simplePdf } = require('../pdf/support');

const folder = tempFolder();

// The regular files that the loaders are given, made by the real tools where there are some.
function fixtures() {
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=loader', '-days', '2',
    '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);
  run('openssl', ['x509', '-in', folder.path('cert.pem'), '-outform', 'DER', '-out', folder.path('cert.der')]);
  run('openssl', ['pkcs12', '-export', '-in', folder.path('cert.pem'), '-inkey', folder.path('key.pem'),
    '-passout', 'pass:pw', '-out', folder.path('c.pfx')]);
  run('python3', ['-c', 'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], "w") as z: z.writestr("a.txt", "zipped")',
    folder.path('a.zip')]);
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'loaded', From: 'ann@example.com', Body: 'hello' });
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(email));
  folder.write('e.eml', email.GetMime());
  folder.write('e.xml', email.GetXml());
  folder.write('bundle.xml', bundle.GetXml());
  folder.write('t.txt', 'a,b\r\n1,2\r\n');
  folder.write('d.xml', '<root><a>1</a></root>');
  folder.write('d.json', '{"a":1}');
  folder.write('d.pdf', simplePdf());
  folder.write('rss.xml', '<rss version="2.0"><channel><title>t</title></channel></rss>');
}

// Class, member, the arguments around the path, and the regular file that it loads (none where the member's
// own tests give it one that is harder to make here).
const loaders = [
  ['Asn', 'LoadBinaryFile', [], 'cert.der'],
  ['BinData', 'LoadFile', [], 't.txt'],
  ['Cert', 'LoadFromFile', [], 'cert.pem'],
  ['Cert', 'LoadPfxFile', [null, 'pw'], 'c.pfx'],
  ['CertStore', 'LoadPemFile', [], 'cert.pem'],
  ['CertStore', 'LoadPfxFile', [null, 'pw'], 'c.pfx'],
  ['Csv', 'LoadFile', [], 't.txt'],
  ['Csv', 'LoadFile2', [null, 'utf-8'], 't.txt'],
  ['Email', 'LoadEml', [], 'e.eml'],
  ['Email', 'LoadXml', [], 'e.xml'],
  ['EmailBundle', 'LoadXml', [], 'bundle.xml'],
  ['FileAccess', 'ReadEntireFile', [], 't.txt'],
  ['FileAccess', 'ReadEntireTextFile', [null, 'utf-8'], 't.txt'],
  ['FileAccess', 'ReadBinaryToEncoded', [null, 'base64'], 't.txt'],
  ['HtmlToXml', 'SetHtmlFromFile', [], 'd.xml'],
  ['HttpRequest', 'LoadBodyFromFile', [], 't.txt'],
  ['JavaKeyStore', 'LoadFile', ['pw', null]],
  ['JsonObject', 'LoadFile', [], 'd.json'],
  ['MailMan', 'LoadEml', [], 'e.eml'],
  ['MailMan', 'LoadMbx', []],
  ['MailMan', 'LoadXmlEmail', [], 'e.xml'],
  ['MailMan', 'LoadXmlFile', [], 'bundle.xml'],
  ['Mime', 'LoadMimeFile', [], 'e.eml'],
  ['Mime', 'LoadXmlFile', [], 'e.xml'],
  ['Mime', 'SetBodyFromFile', [], 't.txt'],
  ['Mime', 'AppendPartFromFile', [], 't.txt'],
  ['Pdf', 'LoadFile', [], 'd.pdf'],
  ['Pem', 'LoadPemFile', [null, ''], 'cert.pem'],
  ['Pem', 'LoadP7bFile', []],
  ['Pfx', 'LoadPfxFile', [null, 'pw'], 'c.pfx'],
  ['PrivateKey', 'LoadAnyFormatFile', [null, ''], 'key.pem'],
  ['PrivateKey', 'LoadPemFile', [], 'key.pem'],
  ['PrivateKey', 'LoadPkcs8File', []],
  ['PrivateKey', 'LoadXmlFile', []],
  ['PublicKey', 'LoadFromFile', []],
  ['Rss', 'LoadRssFile', [], 'rss.xml'],
  ['SecureString', 'LoadFile', [null, 'utf-8'], 't.txt'],
  ['SshKey', 'LoadText', [], 'key.pem'],
  ['StringArray', 'LoadFromFile', [], 't.txt'],
  ['StringArray', 'LoadFromFile2', [null, 'utf-8'], 't.txt'],
  ['StringBuilder', 'LoadFile', [null, 'utf-8'], 't.txt'],
  ['StringTable', 'AppendFromFile', [1000, 'utf-8', null], 't.txt'],
  ['TrustedRoots', 'LoadCaCertsPem', [], 'cert.pem'],
  ['Xml', 'LoadXmlFile', [], 'd.xml'],
  ['Xml', 'LoadXmlFile2', [null, true], 'd.xml'],
  ['Xml', 'SetBinaryContentFromFile', [null, false, false, ''], 't.txt'],
  ['XmlCertVault', 'LoadXmlFile', []],
  ['Xmp', 'LoadAppFile', []],
  ['Zip', 'OpenZip', [], 'a.zip'],
];
const argsFor = (args, at) => (args.includes(null) ? args.map((arg) => (arg === null ? at : arg)) : [at]);
// A loader's answer: an object, true, or a count of at least 0 is a load, unless the call says it failed.
const loaded = (object, result) =>
  result !== null && result !== undefined && result !== false && result !== -1 && object.LastMethodSuccess !== false;

test('every loader of a named file refuses a pipe, a socket, a device, a directory and /dev/stdin at once', async () => {
  fs.mkdirSync(folder.path('dir'));
  run('mkfifo', [folder.path('fifo')]);
  fs.symlinkSync(folder.path('fifo'), folder.path('link-to-fifo'));
  const server = net.createServer().listen(folder.path('socket'));
  await new Promise((resolve) => server.once('listening', resolve));
  const shapes = {
    'a pipe without a writer': folder.path('fifo'),
    'a link to a pipe': folder.path('link-to-fifo'),
    'a socket': folder.path('socket'),
    'a character device': '/dev/null',
    'a directory': folder.path('dir'),
    '/dev/stdin, a pipe that stays open': '/dev/stdin',
  };
  try {
    const outcomes = await Promise.all(loaders.map(([cls, member, args]) => jsonFromChild(`
      const quorvan = require(${JSON.stringify(root)});
      const out = {};
      for (const [shape, at] of Object.entries(${JSON.stringify(shapes)})) {
        const object = new quorvan.${cls}();
        const args = ${JSON.stringify(args)};
        const result = object.${member}(...(args.includes(null) ? args.map((a) => (a === null ? at : a)) : [at]));
        out[shape] = { result: result !== null && result !== undefined && result !== false && result !== -1 &&
          object.LastMethodSuccess !== false,
          log: object.LastErrorText };
      }
      console.log(JSON.stringify(out));`, { timeout: 30_000 })));
    for (const [index, [cls, member]] of loaders.entries()) {
      const outcome = outcomes[index];
      assert.ok(outcome, `${cls}.${member}: no answer (a call waited)`);
      for (const shape of Object.keys(shapes)) {
        assert.equal(outcome[shape].result, false, `${cls}.${member} loaded ${shape}`);
        // A class that keeps a log says why.
        if (shape !== 'a directory' && outcome[shape].log !== undefined) assert.match(outcome[shape].log, /pipe, a socket or a device/, `${cls}.${member}, ${shape}`);
      }
    }
  } finally {
    server.close();
  }
});

test('every loader of a named file still loads a regular file, and one that a link names', () => {
  fixtures();
  for (const [cls, member, args, fixture] of loaders) {
    if (!fixture) continue;
    fs.rmSync(folder.path('link'), { force: true });
    fs.symlinkSync(folder.path(fixture), folder.path('link'));
    for (const at of [folder.path(fixture), folder.path('link')]) {
      const object = new quorvan[cls]();
      const result = object[member](...argsFor(args, at));
      assert.ok(loaded(object, result), `${cls}.${member}(${at}): ${object.LastErrorText}`);
    }
  }
});
