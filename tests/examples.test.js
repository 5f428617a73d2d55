'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const { join } = require('node:path');
const { test } = require('node:test');
const { moduleEnv, patternBytes, python, root, run, runText, startNodePeer, startPeer, tempFolder } = require('./support');
const { makeRoot } = require('./support/certificates');

const folder = join(root, 'examples');

/** Runs an example in an empty folder, and returns what it printed. */
function runExample(name, args = [], env = {}) {
  const cwd = tempFolder().path();
  const output = run(process.execPath, [join(folder, name), ...args.map(String)], { cwd, env: moduleEnv(env) });
  // Only the tour leaves its result behind; the others clean up after themselves.
  assert.deepEqual(fs.readdirSync(cwd), name === 'tour.js' ? ['tour.zip'] : []);
  return output.toString();
}

// The TLS servers have certificates of one authority, whose file the examples trust as they would a company's own.
let authority;
function serverIdentity() {
  authority ??= makeRoot('/CN=Example Test Authority');
  return authority.issue('/CN=127.0.0.1', { key: 'rsa', san: 'IP:127.0.0.1' });
}

/**
 * Runs an example with one argument that stands for trust, the authority's file or the host key, replaced by
 * a stranger's, and returns its error output: it must fail.
 */
function runDistrusting(name, { args, env = {}, trust }) {
  const other = (digit) => (digit === '0' ? '1' : '0');
  const stranger = fs.existsSync(args[trust]) ? makeRoot('/CN=Stranger').path : args[trust].replace(/.$/, other);
  const distrusting = args.map((arg, index) => String(index === trust ? stranger : arg));
  const result = spawnSync(process.execPath, [join(folder, name), ...distrusting], { env: moduleEnv(env), encoding: 'utf8' });
  assert.notEqual(result.status, 0, `${name} trusted a stranger:\n${result.stdout}`);
  return result.stderr;
}

/** The files of a folder and its subfolders, by relative path, with their contents. */
function filesOf(path) {
  const entries = fs.readdirSync(path, { recursive: true, withFileTypes: true }).filter((entry) => entry.isFile());
  const relative = (entry) => join(entry.parentPath, entry.name).slice(path.length + 1);
  return Object.fromEntries(entries.map((entry) => [relative(entry), fs.readFileSync(join(entry.parentPath, entry.name))]));
}

// An SMTP server with STARTTLS that stores each message it receives, with its envelope, in a folder of its own.
async function startMailSink() {
  const identity = serverIdentity();
  const mail = tempFolder();
  const script = join(root, 'tests/mail/smtp_server.py');
  const server = await startPeer('/usr/bin/python3', (port) => [
    ...[script, 'starttls', String(port)],
    ...[mail.path(''), identity.chainPath, identity.keyPath],
  ]);
  return { mail, server };
}

// The examples that talk to a server of another kind get one on loopback, and its details as arguments; those
// that work on files get them in a temporary folder. `prints` is what the output must match, and `check` looks
// at what the example did, through the peer or another program.
const peers = {
  async 'ssh_command.js'() {
    const { hostFingerprint, keyPath, startSshd, user } = require('./support/sshd');
    const server = await startSshd();
    const args = ['127.0.0.1', server.port, hostFingerprint('ed25519'), user, keyPath('user', 'ed25519'), 'echo hi'];
    return { trust: 2, args, prints: [/^hi$/m], stop: () => server.stop() };
  },

  async 'send_mail.js'() {
    const { mail, server } = await startMailSink();
    const attachment = tempFolder().write('report.pdf', patternBytes(5000));
    const args = ['127.0.0.1', server.port, authority.path, 'ann', 'Ann <ann@example.com>', 'bob@example.org', attachment];
    const check = () => {
      const [stored, ...more] = fs.readdirSync(mail.path(''));
      assert.deepEqual(more, [], 'one message');
      const text = mail.read(stored);
      const envelope = text.subarray(0, text.indexOf('\n')).toString();
      assert.equal(envelope, "ann@example.com bob@example.org 'ann'", 'the login and the envelope');
      // Python's own parser reads the parts.
      const parts = python(
        `import email, email.policy
m = email.message_from_bytes(data['mime'].encode('latin1'), policy=email.policy.default)
print(json.dumps([m['subject'], m.get_body(('plain',)).get_content(), m.get_body(('html',)).get_content(),
  [[a.get_filename(), a.get_content_type(), a.get_payload(decode=True).hex()] for a in m.iter_attachments()]]))`,
        { mime: text.subarray(text.indexOf('\n') + 1).toString('latin1') },
      );
      assert.deepEqual(parts.slice(0, 2), ['Monthly report', 'The report is attached.\r\nRegards']);
      assert.match(parts[2], /<p>The <b>report<\/b> is attached\.<\/p>/);
      assert.deepEqual(parts[3], [['report.pdf', 'application/pdf', patternBytes(5000).toString('hex')]]);
    };
    const prints = [/^Sent "Monthly report" to bob@example.org with report\.pdf$/m];
    return { trust: 2, args, env: { SMTP_PASSWORD: 'secret pw' }, prints, check, stop: () => server.stop() };
  },

  async 'send_dkim_mail.js'() {
    const { mail, server } = await startMailSink();
    const { privateKey, publicKey } = require('node:crypto').generateKeyPairSync('rsa', { modulusLength: 2048 });
    const keyFile = tempFolder().write('dkim.pem', privateKey.export({ type: 'pkcs8', format: 'pem' }));
    const args = ['127.0.0.1', server.port, authority.path, 'ann', 'ann@example.com', 'bob@example.org', keyFile, 'news2026'];
    const check = () => {
      const [stored] = fs.readdirSync(mail.path(''));
      const text = mail.read(stored);
      // dkimpy checks the message as the server received it, with the key that DNS would have given it.
      const verdict = python(
        `import dkim
record = 'v=DKIM1; k=rsa; p=' + data['key']
def dns(name, timeout=5):
    return record.encode() if name == b'news2026._domainkey.example.com.' else None
print(json.dumps(dkim.verify(data['mime'].encode('latin1'), dnsfunc=dns)))`,
        {
          mime: text.subarray(text.indexOf('\n') + 1).toString('latin1'),
          key: publicKey.export({ type: 'spki', format: 'der' }).toString('base64'),
        },
      );
      assert.equal(verdict, true, 'dkimpy verifies the signature');
    };
    const prints = ['Sent "Signed news" to bob@example.org, signed for example.com by selector news2026\n'];
    return { trust: 2, args, env: { SMTP_PASSWORD: 'secret pw' }, prints, check, stop: () => server.stop() };
  },

  async 'imap_attachments.js'() {
    const { startDovecot, users } = require('./support/dovecot');
    const server = await startDovecot();
    // Three messages, made and appended by Python; the oldest is not among the two newest.
    python(
      `import imaplib
from email.message import EmailMessage
m = imaplib.IMAP4('127.0.0.1', data['port'])
m.login('anna', data['password'])
for subject, files in data['messages']:
    message = EmailMessage()
    message['From'] = 'bob@example.org'
    message['Subject'] = subject
    message.set_content('See attached.')
    for name, content in files:
        message.add_attachment(content.encode(), maintype='application', subtype='octet-stream', filename=name)
    m.append('INBOX', None, None, message.as_bytes())
m.logout()
print('null')`,
      {
        port: server.port,
        password: users.anna,
        messages: [
          ['Old news', []],
          ['Notes', [['notes.txt', 'first\n']]],
          ['Figures', [['figures.csv', 'a,b\n1,2\n'], ['../../escape.txt', 'mine\n']]],
        ],
      },
    );
    const saved = tempFolder().path('saved');
    // Dovecot's certificate is its own, for the name "localhost".
    const args = ['localhost', server.imapsPort, server.folder.path('cert.pem'), 'anna', 2, saved];
    const prints = ['3: "Figures" from bob@example.org: figures.csv, ../../escape.txt\n2: "Notes" from bob@example.org: notes.txt\n'];
    const check = () => {
      // Nothing lands beside the folder.
      const files = Object.entries(filesOf(join(saved, '..'))).map(([name, bytes]) => [name, bytes.toString()]);
      const expected = { 'saved/2/notes.txt': 'first\n', 'saved/3/figures.csv': 'a,b\n1,2\n', 'saved/3/escape.txt': 'mine\n' };
      assert.deepEqual(Object.fromEntries(files), expected);
    };
    return { trust: 2, args, env: { IMAP_PASSWORD: users.anna }, prints, check, stop: () => server.stop() };
  },

  async 'sftp_tree.js'() {
    const { hostFingerprint, keyPath, startSshd, user } = require('./support/sshd');
    const server = await startSshd({ Subsystem: 'sftp /usr/lib/openssh/sftp-server' });
    const local = tempFolder();
    local.write('a.txt', 'top\n');
    local.write('sub/b.bin', patternBytes(100_000));
    local.write('sub/deeper/c.txt', '');
    // Files of an older day: the copy must keep their time, not take that of its download.
    const day = new Date('2024-03-05T10:00:00Z');
    for (const name of ['a.txt', 'sub/b.bin', 'sub/deeper/c.txt']) fs.utimesSync(local.path(name), day, day);
    const [remote, copy] = [tempFolder().path('remote'), tempFolder().path('copy')];
    const key = keyPath('user', 'ed25519');
    const args = ['127.0.0.1', server.port, hostFingerprint('ed25519'), user, key, local.path(), remote, copy];
    const check = () => {
      assert.deepEqual(filesOf(remote), filesOf(local.path()));
      assert.deepEqual(filesOf(copy), filesOf(local.path()));
      for (const name of ['a.txt', 'sub/b.bin', 'sub/deeper/c.txt']) {
        assert.equal(fs.statSync(join(copy, name)).mtimeMs, day.getTime(), `${name} keeps its time`);
      }
      // Missing or newer, each way: the second run finds both trees up to date.
      const again = runExample('sftp_tree.js', args);
      assert.equal(again, 'Uploaded: nothing\nDownloaded: nothing\n');
    };
    // An upload lists the directories that it made, too.
    const uploaded = 'a.txt, sub, sub/b.bin, sub/deeper, sub/deeper/c.txt';
    const prints = [`Uploaded: ${uploaded}\nDownloaded: a.txt, sub/b.bin, sub/deeper/c.txt\n`];
    return { trust: 2, args, prints, check, stop: () => server.stop() };
  },

  async 'ftps_download.js'() {
    const { startVsftpd } = require('./transfer/ftp/peers');
    const identity = serverIdentity();
    // As vsftpd's own defaults have it, data connections must resume the control connection's TLS session;
    // and they must be protected.
    const options = { rsa_cert_file: identity.chainPath, rsa_private_key_file: identity.keyPath, force_anon_data_ssl: 'YES' };
    const server = await startVsftpd({ tls: true, reuse: true, options });
    const content = patternBytes(300_000);
    fs.writeFileSync(join(server.root, 'report.bin'), content);
    const local = tempFolder().path('report.bin');
    const check = () => assert.deepEqual(fs.readFileSync(local), content);
    const args = ['127.0.0.1', server.port, authority.path, 'anonymous', 'report.bin', local];
    const prints = [/^Downloaded report\.bin: 300000 bytes over TLS 1\.2$/m];
    return { trust: 2, args, prints, check, stop: () => server.stop() };
  },

  async 'rest_json.js'() {
    const identity = serverIdentity();
    const server = await startNodePeer(
      ({ key, cert }) => {
        const items = new Map();
        return require('https').createServer({ key, cert }, async (request, response) => {
          const body = Buffer.concat(await request.toArray()).toString();
          const answer = (status, json) =>
            response.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(json));
          if (request.headers.authorization !== 'Bearer token-123') return answer(401, { error: 'unauthorized' });
          // An id with a slash stays one segment of the path only if the client encodes it.
          const [, collection, id] = request.url.split('/');
          if (collection !== 'items') return answer(404, {});
          if (request.method === 'POST' && !id && request.headers['content-type'] === 'application/json') {
            items.set('pen/12', { id: 'pen/12', ...JSON.parse(body) });
            return answer(201, items.get('pen/12'));
          }
          const item = request.method === 'GET' && items.get(decodeURIComponent(id ?? ''));
          return item ? answer(200, item) : answer(404, {});
        });
      },
      { key: identity.keyPem, cert: identity.chainPem },
    );
    const args = ['127.0.0.1', server.port, authority.path];
    const prints = [/^Item pen\/12: Blue pen, 12 of them, tagged office$/m];
    return { trust: 2, args, env: { API_TOKEN: 'token-123' }, prints, stop: () => server.stop() };
  },

  async 'websocket_chat.js'() {
    const identity = serverIdentity();
    const server = await startPeer('/usr/bin/python3', (port) => [
      '-c',
      `
import asyncio, ssl, sys, websockets
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
async def echo(ws, path=None):
    if ws.path != '/chat':
        return await ws.close(4004, 'no such room')
    async for message in ws:
        await ws.send('echo: ' + message)
async def main():
    async with websockets.serve(echo, '127.0.0.1', int(sys.argv[1]), ssl=context):
        await asyncio.Future()
asyncio.run(main())`,
      String(port),
      identity.chainPath,
      identity.keyPath,
    ]);
    const args = ['127.0.0.1', server.port, authority.path, '/chat', 'hello', 'gr\u00fc\u00dfe'];
    const prints = ['Sent "hello", received "echo: hello"\nSent "grüße", received "echo: grüße"\nClosed with 1000\n'];
    return { trust: 2, args, prints, stop: () => server.stop() };
  },

  async 'xml_signature.js'() {
    const files = tempFolder();
    const document = [
      '<?xml version="1.0" encoding="UTF-8"?>',
      '<Invoice xmlns="urn:example:invoice">',
      '  <Number>2026-17</Number>',
      '  <Total currency="EUR">120.50</Total>',
      '  <Note>Gr\u00fc\u00dfe</Note>',
      '</Invoice>\n',
    ].join('\n');
    const input = files.write('invoice.xml', document);
    const output = files.path('signed.xml');
    const check = () => {
      // xmlsec1 checks it with the certificate that the signature carries, and fails unless it verifies.
      const signed = files.read('signed.xml', 'utf8');
      const base64 = /<ds:X509Certificate>([^<]+)</.exec(signed)[1].replace(/\s/g, '');
      const lines = base64.match(/.{1,64}/g).join('\n');
      const pem = files.write('signer.pem', `-----BEGIN CERTIFICATE-----\n${lines}\n-----END CERTIFICATE-----\n`);
      run('xmlsec1', ['--verify', '--pubkey-cert-pem', pem, output]);
      assert.ok(signed.startsWith(document.split('</Invoice>')[0]), 'the document stays as it was');
    };
    return { args: [input, output], prints: [/signed\.xml: signature valid, by Invoicing$/m], check };
  },

  async 'pdf_signature.js'() {
    const { simplePdf } = require('./pdf/support');
    const files = tempFolder();
    const input = files.write('contract.pdf', simplePdf(2));
    const output = files.path('signed.pdf');
    const check = () => {
      const verdict = runText('pdfsig', [output]);
      assert.match(verdict, /Signature Validation: Signature is Valid\./);
      assert.match(verdict, /Total document signed/);
      assert.match(verdict, /Signer Certificate Common Name: Contracts Office/);
    };
    const prints = [/signed\.pdf: signature 0 valid, reason "Approved", signed by Contracts Office \(SHA-1 [0-9A-F]{40}\)$/m];
    return { args: [input, output], prints, check };
  },
};

for (const name of fs.readdirSync(folder).filter((file) => file.endsWith('.js'))) {
  test(`examples/${name} runs`, async () => {
    const peer = await peers[name]?.();
    try {
      // Run first, so that a run which wrongly went ahead shows in what the peer received.
      if (peer?.trust !== undefined) {
        assert.match(runDistrusting(name, peer), /Server certificate verification failed|Unknown host key/);
      }
      const output = runExample(name, peer?.args, peer?.env);
      // A text is the whole output, a pattern a part of it.
      for (const expected of peer?.prints ?? []) {
        if (typeof expected === 'string') assert.equal(output, expected);
        else assert.match(output, expected);
      }
      await peer?.check?.();
    } finally {
      await peer?.stop?.();
    }
  });
}
