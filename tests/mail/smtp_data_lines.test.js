'use strict';

// Line ends in DATA and in what the e-mail render writes. Crafted servers end DATA at a lone dot after a bare
// CR or LF, as some do, and read what follows as commands: every send path must give them one transaction,
// its lines all ending in CR LF and its dots doubled. Postfix and python3-dkim check the same at their defaults.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, generateKeyPair, python, root: repositoryRoot, startNodePeer, succeeds, tempFolder, withQueueFolder } = require('../support');
const { makeRoot } = require('../support/certificates');
const { startPostfix } = require('../support/postfix');

// Each server's end of DATA besides CR LF . CR LF, and the text that ends DATA there and then names a sender.
const endings = {
  '<LF>.<LF>': { end: '\n.\n', payload: 'line1\n.\nMAIL FROM:<evil@evil.test>\n' },
  '<CR>.<CR><LF>': { end: '\r.\r\n', payload: 'line1\r.\r\nMAIL FROM:<evil@evil.test>\r\n' },
  '<LF>.<CR><LF>': { end: '\n.\r\n', payload: 'line1\n.\r\nMAIL FROM:<evil@evil.test>\r\n' },
};

// An SMTP server that ends DATA at `end` or at CR LF . CR LF, whichever comes first, and writes each
// transaction to `log` as a line of JSON: the sender and the data in hex.
function lenientServer({ end, log }) {
  const fs = require('fs');
  return require('net').createServer((socket) => {
    let pending = Buffer.alloc(0);
    let from = null;
    let inData = false;
    const step = () => {
      for (;;) {
        const text = pending.toString('latin1');
        if (inData) {
          const stops = [text.indexOf('\r\n.\r\n'), text.indexOf(end)].filter((at) => at >= 0);
          if (!stops.length) return;
          const at = Math.min(...stops);
          const length = at === text.indexOf('\r\n.\r\n') ? 5 : end.length;
          fs.appendFileSync(log, JSON.stringify({ from, data: pending.subarray(0, at).toString('hex') }) + '\n');
          pending = pending.subarray(at + length);
          inData = false;
          socket.write('250 queued\r\n');
          continue;
        }
        const cut = text.search(/\r?\n/);
        if (cut < 0) return;
        const line = text.slice(0, cut);
        pending = pending.subarray(cut + (text[cut] === '\r' ? 2 : 1));
        if (/^EHLO/i.test(line)) socket.write('250-lenient\r\n250 8BITMIME\r\n');
        else if (/^MAIL FROM:/i.test(line)) from = line.slice(10), socket.write('250 OK\r\n');
        else if (/^DATA/i.test(line)) inData = true, socket.write('354 go on\r\n');
        else if (/^QUIT/i.test(line)) return socket.end('221 bye\r\n');
        else socket.write('250 OK\r\n');
      }
    };
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      step();
    });
    socket.on('error', () => {});
    socket.write('220 lenient ready\r\n');
  });
}

const servers = {};
before(async () => {
  for (const [name, { end }] of Object.entries(endings)) {
    const log = tempFolder().path('transactions.jsonl');
    fs.writeFileSync(log, '');
    servers[name] = Object.assign(await startNodePeer(lenientServer, { end, log }), {
      transactions: () => fs.readFileSync(log, 'latin1').split('\n').filter(Boolean).map((line) => JSON.parse(line)),
    });
  }
});
after(async () => Promise.all(Object.values(servers).map((server) => server.stop())));

const crlf = (text) => text.replace(/\r\n|\r|\n/g, '\r\n');
const bareLineEnds = (text) => (text.match(/\r(?!\n)|(?<!\r)\n/g) ?? []).length;

// A message with a text part and an attached message, which holds `payload` in its own text part, in a header
// field (as a bare CR and a bare LF) and in the body of a message attached inside it.
const loadedBytes = (payload) => {
  const deep = `From: dora@example.org\r\nX-Deep: one\rtwo\nthree\r\nSubject: deep\r\n\r\n${payload}`;
  const inner = 'From: carl@example.org\r\nSubject: inner\r\nX-Inner: a\rb\nc\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\nContent-Type: text/plain\r\n\r\n' + payload +
    `\r\n--i\r\nContent-Type: message/rfc822\r\n\r\n${deep}\r\n--i--\r\n`;
  return Buffer.from('From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nDate: Thu, 31 Dec 2026 01:00:00 +0000\r\n' +
    'Message-ID: <lines@example.com>\r\n' +
    'Subject: Hi\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n' +
    `Content-Type: text/plain\r\n\r\nhi ${payload}\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n${inner}\r\n--b--\r\n`, 'latin1');
};
// Bytes with a bare CR and LF in a part in the binary encoding: bytes, not lines.
const binaryBytes = 'A\rB\nC\r\r\n\nD';
// A message whose attached message, and the message attached inside that, each hold such a part.
const binaryNestedBytes = () => {
  const part = (boundary) => `--${boundary}\r\nContent-Type: application/octet-stream\r\n` +
    `Content-Transfer-Encoding: binary\r\n\r\n${binaryBytes}\r\n`;
  const deep = 'From: dora@example.org\r\nSubject: deep\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=d\r\n' +
    `\r\n${part('d')}--d--\r\n`;
  const inner = 'From: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=i\r\n' +
    `\r\n${part('i')}--i\r\nContent-Type: message/rfc822\r\n\r\n${deep}\r\n--i--\r\n`;
  return Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\n' +
    `Content-Type: message/rfc822\r\n\r\n${inner}\r\n--b--\r\n`, 'latin1');
};
const loaded = (payload) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(loadedBytes(payload)));
  return email;
};
const raw = (payload) => `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n\r\n${payload}end\r\n`;

/** Every path that sends, each as `send(mailman)`, with the text that must arrive, its line ends made CR LF. */
function sendPaths(payload, settings) {
  const lists = tempFolder();
  const rendered = (m) => succeeds(m, m.RenderToMimeBytes(loaded(payload))).toString('latin1');
  const queueFile = () => withQueueFolder((queue) => {
    const writer = Object.assign(new quorvan.MailMan(), settings, { UncommonOptions: 'SendQ' });
    succeeds(writer, writer.SendEmail(loaded(payload)));
    return fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
  });
  const bd = () => {
    const data = new quorvan.BinData();
    data.AppendBinary(Buffer.from(raw(payload), 'latin1'));
    return data;
  };
  return {
    SendEmail: { send: (m) => m.SendEmail(loaded(payload)), expected: rendered },
    SendBundle: {
      send: (m) => {
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(loaded(payload)));
        return m.SendBundle(bundle);
      },
      expected: null,
    },
    'SendQ and its file': {
      send: (m) => {
        const file = queueFile();
        const message = file.subarray(file.indexOf('\r\n\r\n') + 4).toString('latin1');
        assert.equal(bareLineEnds(message.slice(message.indexOf('\r\n\r\n'))), 0, 'the queue file');
        return m.SendMimeBytes('', '', file);
      },
      expected: rendered,
    },
    SendMime: { send: (m) => m.SendMime('ann@example.com', 'bob@example.org', raw(payload)), expected: () => crlf(raw(payload)) },
    SendMimeBytes: {
      send: (m) => m.SendMimeBytes('ann@example.com', 'bob@example.org', Buffer.from(raw(payload), 'latin1')),
      expected: () => crlf(raw(payload)),
    },
    SendMimeBd: { send: (m) => m.SendMimeBd('ann@example.com', 'bob@example.org', bd()), expected: () => crlf(raw(payload)) },
    SendMimeToList: {
      send: (m) => m.SendMimeToList('ann@example.com', lists.write('list.txt', 'bob@example.org\r\n'), raw(payload)),
      expected: () => crlf(raw(payload)),
    },
    QuickSend: { send: (m) => m.QuickSend('ann@example.com', 'bob@example.org', 'subject', payload, '127.0.0.1'), expected: null },
  };
}

// The data as the server read it, its dots undoubled.
const unstuffed = (data) => data.replace(/(^|\r\n)\./g, '$1');

test('every send path gives a server that ends DATA at a bare CR or LF one transaction, all of it CR LF with dots doubled', () => {
  for (const [name, { payload }] of Object.entries(endings)) {
    const server = servers[name];
    const settings = { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20, AutoGenMessageId: false };
    for (const [path, { send, expected }] of Object.entries(sendPaths(payload, settings))) {
      const mailman = Object.assign(new quorvan.MailMan(), settings);
      const known = server.transactions().length;
      succeeds(mailman, send(mailman));
      mailman.CloseSmtpConnection();
      const arrived = server.transactions().slice(known);
      const where = `${path}, ${name}`;
      assert.deepEqual(arrived.map((t) => t.from), ['<ann@example.com>'], where);
      const data = Buffer.from(arrived[0].data, 'hex').toString('latin1');
      assert.equal(bareLineEnds(data), 0, where);
      assert.ok(data.includes('\r\n..\r\nMAIL FROM:<evil@evil.test>'), where);
      if (expected) assert.equal(unstuffed(data) + '\r\n', crlf(expected(mailman)).replace(/(\r\n)?$/, '\r\n'), where);
    }
  }
});

test('the render writes CR LF at every depth, header and body, binary parts in base64, and Python reads it as it reads the message loaded', () => {
  const mailman = new quorvan.MailMan();
  const walk = (bytes) => python(`
import email, email.policy
m = email.message_from_bytes(bytes.fromhex(data), policy=email.policy.default)
def body(p):
    if p.is_multipart() or p.get_content_maintype() == 'message': return ''
    return p.get_payload() if p.get_content_type() == 'text/plain' else p.get_payload(decode=True).hex()
print(json.dumps([[p.get_content_type(), sorted(p.keys()), body(p)] for p in m.walk()]))`,
  bytes.toString('hex'));
  const fixtures = [...Object.values(endings).map(({ payload }) => loadedBytes(payload)), binaryNestedBytes()];
  for (const bytes of fixtures) {
    const original = walk(bytes);
    assert.ok(original.length >= 4);
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(bytes));
    for (const text of [mailman.RenderToMimeBytes(email).toString('latin1'), email.GetMime()]) {
      assert.equal(bareLineEnds(text), 0);
      assert.deepEqual(walk(Buffer.from(text, 'latin1')).map(([type, fields, body]) => [type, fields.filter((f) => !['Content-Type', 'Message-ID', 'Date'].includes(f)), type === 'text/plain' ? crlf(body) : body]),
        original.map(([type, fields, body]) => [type, fields.filter((f) => !['Content-Type', 'Message-ID', 'Date'].includes(f)), type === 'text/plain' ? crlf(body) : body]));
    }
  }
});

test('a DKIM-signed message, rendered or written by GetMime with such an attached message or raw with bare CR and LF, arrives at Postfix and a crafted server as it verifies at python3-dkim', async () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(privateKey.export({ type: 'pkcs8', format: 'pem' })));
  const dkim = Object.assign(new quorvan.Dkim(), { DkimDomain: 'example.com', DkimSelector: 'sel' });
  succeeds(dkim, dkim.SetDkimPrivateKey(key));
  const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
  const verifies = (bytes) => python(`import base64, dkim
rec = data['record'].encode()
print(json.dumps(dkim.verify(base64.b64decode(data['msg']), dnsfunc=lambda name, timeout=5: rec)))`,
  { msg: bytes.toString('base64'), record });
  // Each way to the bytes that are signed, and how they are sent: as the signed bytes, for SendEmail and
  // SendBundle would write them anew.
  const sources = {
    'rendered, SendMimeBd': {
      bytes: (payload) => new quorvan.MailMan().RenderToMimeBytes(loaded(payload)),
      send: (m, data) => m.SendMimeBd('ann@example.com', 'bob@example.org', data),
    },
    'an e-mail\'s GetMime, SendMimeBytes': {
      bytes: (payload) => Buffer.from(loaded(payload).GetMime(), 'latin1'),
      send: (m, data) => m.SendMimeBytes('ann@example.com', 'bob@example.org', Buffer.from(data.GetBinary())),
    },
    'raw, SendMimeBytes': {
      bytes: (payload) => Buffer.from(`Date: Thu, 31 Dec 2026 01:00:00 +0000\r\nMessage-ID: <raw@example.com>\r\n${raw(payload)}`, 'latin1'),
      send: (m, data) => m.SendMimeBytes('ann@example.com', 'bob@example.org', Buffer.from(data.GetBinary())),
    },
  };
  const postfix = await startPostfix();
  try {
    for (const [name, { payload }] of Object.entries(endings)) {
      for (const [source, { bytes, send }] of Object.entries(sources)) {
        const where = `${name}, ${source}`;
        const data = new quorvan.BinData();
        data.AppendBinary(bytes(payload));
        succeeds(dkim, dkim.DkimSign(data));
        const signed = Buffer.from(data.GetBinary());
        // What is signed is what DATA carries, and ends in the CR LF that the signer appends.
        assert.equal(bareLineEnds(signed.toString('latin1')), 0, where);
        assert.ok(signed.toString('latin1').endsWith('\r\n\r\n'), where);
        assert.equal(verifies(signed), true, `${where}, as signed`);

        const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
        const known = new Set(postfix.held().map((entry) => entry.queue_id));
        succeeds(mailman, send(mailman, data));
        mailman.CloseSmtpConnection();
        const held = postfix.held(known.size + 1).filter((entry) => !known.has(entry.queue_id));
        assert.equal(held.length, 1, where);
        assert.deepEqual([held[0].sender, held[0].recipients.map((r) => r.address)], ['ann@example.com', ['bob@example.org']], where);
        const stored = postfix.content(held[0].queue_id);
        assert.ok(stored.includes('\n.\nMAIL FROM:<evil@evil.test>\n'), where);
        assert.equal(verifies(Buffer.from(crlf(stored.slice(stored.indexOf('DKIM-Signature:'))), 'latin1')), true, `${where}, as Postfix holds it`);

        const server = servers[name];
        const crafted = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20 });
        const before = server.transactions().length;
        succeeds(crafted, send(crafted, data));
        crafted.CloseSmtpConnection();
        const arrived = server.transactions().slice(before);
        assert.equal(arrived.length, 1, where);
        const received = unstuffed(Buffer.from(arrived[0].data, 'hex').toString('latin1'));
        assert.equal(verifies(Buffer.from(received, 'latin1')), true, `${where}, as the crafted server read it`);
        const verifier = new quorvan.Dkim();
        succeeds(verifier, verifier.LoadPublicKey('sel', 'example.com', publicKey.export({ type: 'spki', format: 'pem' })));
        const arrivedData = new quorvan.BinData();
        arrivedData.AppendBinary(Buffer.from(received, 'latin1'));
        assert.equal(verifier.DkimVerify(0, arrivedData), true, `${where}, DkimVerify of what arrived`);
      }
    }
  } finally {
    await postfix.stop();
  }
});

test('every Mime member that signs writes the signed part with CR LF line ends and signs that, so openssl verifies it as written and as a crafted server reads it', () => {
  const ca = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = ca.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(ann.keyPem));
  const signers = {
    AddDetachedSignature: (m) => m.AddDetachedSignature(ann.cert({ withKey: true })),
    AddDetachedSignature2: (m) => m.AddDetachedSignature2(ann.cert({ withKey: true }), true),
    AddDetachedSignaturePk: (m) => m.AddDetachedSignaturePk(ann.cert(), key),
    AddDetachedSignaturePk2: (m) => m.AddDetachedSignaturePk2(ann.cert(), key, true),
    ConvertToSigned: (m) => m.ConvertToSigned(ann.cert({ withKey: true })),
    ConvertToSignedPk: (m) => m.ConvertToSignedPk(ann.cert(), key),
  };
  // Every member of Mime that signs is in the table.
  const declarations = fs.readFileSync(path.join(repositoryRoot, 'index.d.ts'), 'utf8');
  const mime = declarations.slice(declarations.indexOf('export class Mime {'));
  const declared = [...mime.slice(0, mime.indexOf('\n}')).matchAll(/^ {2}((?:AddDetachedSignature|ConvertToSigned)\w*)\(/gm)];
  assert.deepEqual(declared.map((match) => match[1]).sort(), Object.keys(signers).sort());

  // A text part holding the payload, at the top or beside an attached message that holds it too, and a part in
  // the binary encoding whose bytes must come back as they were.
  const message = (payload, depth) => {
    const top = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
    if (depth === 0) return `${top}Content-Type: text/plain\r\n\r\n${payload}end\r\n`;
    return `${top}Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n${payload}\r\n` +
      `--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n${binaryBytes}\r\n` +
      `--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: carl@example.org\r\nSubject: inner\r\n\r\n${payload}\r\n--b--\r\n`;
  };
  const folder = tempFolder();
  const verified = (bytes, where) => {
    const out = folder.path('content.eml');
    const result = spawnSync('openssl', ['cms', '-verify', '-CAfile', ca.path, '-purpose', 'any', '-out', out], { input: bytes });
    assert.equal(result.status, 0, `${where}: ${result.stderr}`);
    const parts = python(`import email
m = email.message_from_bytes(open(data, 'rb').read())
print(json.dumps([p.get_payload(decode=True).hex() for p in m.walk() if p.get_content_type() == 'application/octet-stream']))`, out);
    for (const part of parts) assert.equal(Buffer.from(part, 'hex').toString('latin1'), binaryBytes, where);
  };
  const server = servers['<LF>.<LF>'];
  for (const [name, sign] of Object.entries(signers)) {
    for (const [ends, payload] of Object.entries({ 'bare LF': 'line1\n.\nline3\n', 'bare CR': 'line1\r.\rline3\r' })) {
      for (const depth of [0, 1]) {
        const where = `${name}, ${ends}, depth ${depth}`;
        const m = new quorvan.Mime();
        succeeds(m, m.LoadMimeBytes(Buffer.from(message(payload, depth), 'latin1')));
        succeeds(m, sign(m));
        const written = Buffer.from(m.GetMimeBytes());
        verified(written, `${where}, as written`);

        const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20 });
        const known = server.transactions().length;
        succeeds(mailman, mailman.SendMimeBytes('ann@example.com', 'bob@example.org', written));
        mailman.CloseSmtpConnection();
        const arrived = server.transactions().slice(known);
        assert.equal(arrived.length, 1, where);
        verified(Buffer.from(unstuffed(Buffer.from(arrived[0].data, 'hex').toString('latin1')), 'latin1'), `${where}, as received`);
      }
    }
  }
});
