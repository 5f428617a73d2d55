'use strict';

// The preamble and epilogue of a multipart are kept as read, and no reader shows them. One that SMTP DATA
// cannot carry (a line over 998 bytes, a NUL, a CR alone) is left out of what every send writes, so that the
// message goes, at aiosmtpd and Postfix at their defaults, and so is one in an attached message at any depth
// unless a signature there covers it (an attached message in base64 or quoted-printable carries any byte, and
// a frame beside S/MIME signed content is none of its signed bytes); the writers of bytes and an IMAP append
// keep it.
// A frame that fits goes as it was read, by every path.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { quorvan, succeeds, tempFolder, withQueueFolder } = require('../support');
const { startPostfix } = require('../support/postfix');
const { startSmtpSink } = require('../support/smtp_sink');
const { startDovecot, users } = require('../support/dovecot');
const { makeRoot } = require('../support/certificates');
const { dkimpyKey } = require('../support/dkimpy');
const { openDkimVerifier } = require('../support/opendkim');
const { spawnSync } = require('node:child_process');

const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: frames\r\nMIME-Version: 1.0\r\n';
const longLine = 'x'.repeat(1200);
const multipart = (preamble, epilogue = '') => `${head}Content-Type: multipart/mixed; boundary="B0"\r\n\r\n${preamble}\r\n` +
  '--B0\r\nContent-Type: text/plain\r\n\r\nfirst part\r\n--B0--\r\n' + epilogue;
// The sends that meet the e-mail's own frames, the queue file SendEmail writes and the render of what it sends
// among them.
const sendsOfTheEmail = ['SendEmail', 'SendBundle', 'SendEmail of a bundle\'s copy', 'SendQ, its file sent',
  'SendMime of RenderToMime'];
// Each shape, with the text that must not arrive; `fits` for the frame that goes as read. An e-mail keeps
// the top preamble, which SendEmail then leaves out with a log line.
const shapes = {
  'a line over 998 bytes in the preamble': { mime: multipart(longLine), frame: longLine },
  'a NUL in the preamble': { mime: multipart('pre\0amble'), frame: 'pre\0amble' },
  // The writers of MIME put the CR out as a line end, which then goes, as MIME sent as given does (every
  // reader takes the CR for a line end): the sends of the e-mail, which meet the CR, leave the frame out,
  // and a bundle keeps such an e-mail as it is.
  'a CR alone in the preamble': {
    mime: multipart('pre\ramble'), frame: 'amble', writtenAs: 'pre\r\namble\r\n--B0', leftOutBy: sendsOfTheEmail,
  },
  'a CR alone in a nested preamble': {
    mime: `${head}Content-Type: multipart/mixed; boundary="B0"\r\n\r\n--B0\r\n` +
      'Content-Type: multipart/alternative; boundary="B1"\r\n\r\npre\ramble\r\n--B1\r\nContent-Type: text/plain\r\n\r\n' +
      'first part\r\n--B1--\r\n--B0--\r\n',
    frame: 'amble', writtenAs: 'pre\r\namble\r\n--B1', leftOutBy: sendsOfTheEmail,
  },
  'an epilogue line over 998 bytes': { mime: multipart('', `${longLine}\r\n`), frame: longLine },
  'a nested preamble line over 998 bytes': {
    mime: `${head}Content-Type: multipart/mixed; boundary="B0"\r\n\r\n--B0\r\n` +
      `Content-Type: multipart/alternative; boundary="B1"\r\n\r\n${longLine}\r\n--B1\r\nContent-Type: text/plain\r\n\r\n` +
      'first part\r\n--B1--\r\n--B0--\r\n',
    frame: longLine,
  },
  'a preamble that fits': { mime: multipart('This is a message in MIME format.\r\nsecond line'), fits: 'This is a message in MIME format.\r\nsecond line\r\n--B0' },
};
const emailOf = (mime) => {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(Buffer.from(mime, 'latin1')));
  return email;
};

// Every path that sends the message of `mime`, each as `send(mailman)`: the e-mail's own, and the MIME that
// its writers give (bytes, text, a bundle, the queue file).
function sendPaths(mime, settings) {
  return {
    SendEmail: (m) => m.SendEmail(emailOf(mime)),
    'SendMimeBytes of GetMimeBinary': (m) => m.SendMimeBytes('ann@example.com', 'bob@example.org', emailOf(mime).GetMimeBinary()),
    'SendMimeBytes as given': (m) => m.SendMimeBytes('ann@example.com', 'bob@example.org', Buffer.from(mime, 'latin1')),
    'SendMime of GetMime': (m) => m.SendMime('ann@example.com', 'bob@example.org', emailOf(mime).GetMime()),
    'SendMime of Mime.GetMime': (m) => {
      const part = new quorvan.Mime();
      succeeds(part, part.LoadMimeBytes(Buffer.from(mime, 'latin1')));
      return m.SendMime('ann@example.com', 'bob@example.org', part.GetMime());
    },
    SendBundle: (m) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(emailOf(mime)));
      return m.SendBundle(bundle);
    },
    // The render refuses what the sends refuse, as they do, and leaves out what they leave out.
    'SendMime of RenderToMime': (m) => {
      const rendered = m.RenderToMime(emailOf(mime));
      return rendered !== null && m.SendMime('ann@example.com', 'bob@example.org', rendered);
    },
    SendMimeToList: (m) => m.SendMimeToList('ann@example.com', tempFolder().write('list.txt', 'bob@example.org\n'), emailOf(mime).GetMime()),
    'SendEmail of a bundle\'s copy': (m) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(emailOf(mime)));
      return m.SendEmail(bundle.GetEmail(0));
    },
    'SendQ, its file sent': (m) => {
      const file = withQueueFolder((queue) => {
        const writer = Object.assign(new quorvan.MailMan(), settings, { UncommonOptions: 'SendQ' });
        succeeds(writer, writer.SendEmail(emailOf(mime)));
        return fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
      });
      return m.SendMimeBytes('', '', file);
    },
  };
}

let postfix;
let sink;
let dovecot;
before(async () => {
  postfix = await startPostfix();
  sink = await startSmtpSink('plain');
  dovecot = await startDovecot();
});
after(async () => Promise.all([postfix, sink, dovecot].filter(Boolean).map((server) => server.stop())));

// Each peer's `mark()` notes what it holds, and gives what one message taken since then holds, as text.
const peers = () => ({
  aiosmtpd: {
    port: sink.port,
    mark: () => {
      const count = fs.readdirSync(sink.mail.path('')).length;
      return () => {
        assert.equal(fs.readdirSync(sink.mail.path('')).length, count + 1);
        return sink.lastReceived().toString('latin1');
      };
    },
  },
  Postfix: {
    port: postfix.port,
    mark: () => {
      const known = new Set(postfix.queued());
      return () => {
        const added = postfix.queued(known.size + 1).filter((id) => !known.has(id));
        assert.equal(added.length, 1);
        return postfix.content(added[0]).replace(/\r?\n/g, '\r\n');
      };
    },
  },
});

test('a frame that DATA cannot carry is left out of every send, which goes, at aiosmtpd and Postfix; one that fits goes as read', async () => {
  let rows = 0;
  for (const [peer, { port, mark }] of Object.entries(peers())) {
    const settings = { SmtpHost: '127.0.0.1', SmtpPort: port, ReadTimeout: 20 };
    for (const [shape, { mime, frame, fits, writtenAs, leftOutBy }] of Object.entries(shapes)) {
      for (const [member, send] of Object.entries(sendPaths(mime, settings))) {
        const where = `${member}, ${shape}, ${peer}`;
        const received = mark();
        const mailman = Object.assign(new quorvan.MailMan(), settings);
        assert.equal(await send(mailman), true, `${where}: ${mailman.LastErrorText}`);
        const log = mailman.LastErrorText;
        mailman.CloseSmtpConnection();
        const text = received();
        assert.ok(text.includes('first part\r\n--B'), where);
        if (fits || (leftOutBy && !leftOutBy.includes(member))) {
          assert.ok(text.includes(fits ?? writtenAs), where);
        } else {
          assert.ok(!text.includes(frame) && !text.includes('\0'), where);
          if (member === 'SendEmail' && shape.endsWith('in the preamble')) assert.match(log, /left out of what is sent/, where);
        }
        rows++;
      }
    }
  }
  assert.equal(rows, 2 * 7 * 10);
});

// A message attached as it came (message/rfc822), `depth` levels down, around `inner`.
const attached = (inner, depth) => depth === 0 ? inner : attached(`${head}Content-Type: multipart/mixed; boundary="W${depth}"\r\n\r\n` +
  `--W${depth}\r\nContent-Type: text/plain\r\n\r\nouter text ${depth}\r\n--W${depth}\r\nContent-Type: message/rfc822\r\n\r\n${inner}\r\n--W${depth}--\r\n`, depth - 1);

test('a frame inside an attached message, at every depth, is left out of every send as the message\'s own are, at aiosmtpd and Postfix', async () => {
  const frames = {
    'a NUL in its preamble': { inner: multipart('pre\0amble'), frame: 'pre\0amble' },
    'a line over 998 bytes in its preamble': { inner: multipart(longLine), frame: longLine },
    'a line over 998 bytes in its epilogue': { inner: multipart('', `${longLine}\r\n`), frame: longLine },
    // As the message's own: the sends of the e-mail leave it out, the writers of MIME put the CR out as a
    // line end, which MIME sent as given then carries.
    'a CR alone in its preamble': { inner: multipart('pre\ramble'), frame: 'amble', writtenAs: 'pre\r\namble\r\n--B0', leftOutBy: sendsOfTheEmail },
  };
  let rows = 0;
  for (const [peer, { port, mark }] of Object.entries(peers())) {
    const settings = { SmtpHost: '127.0.0.1', SmtpPort: port, ReadTimeout: 20 };
    for (const depth of [1, 2]) {
      for (const [shape, { inner, frame, writtenAs, leftOutBy }] of Object.entries(frames)) {
        for (const [member, send] of Object.entries(sendPaths(attached(inner, depth), settings))) {
          const where = `${member}, ${shape}, depth ${depth}, ${peer}`;
          const received = mark();
          const mailman = Object.assign(new quorvan.MailMan(), settings);
          assert.equal(await send(mailman), true, `${where}: ${mailman.LastErrorText}`);
          mailman.CloseSmtpConnection();
          const text = received();
          assert.ok(text.includes('first part\r\n--B0') && text.includes(`outer text ${depth}`), where);
          if (writtenAs && !leftOutBy.includes(member)) assert.ok(text.includes(writtenAs), where);
          else assert.ok(!text.includes(frame) && !text.includes('\0'), where);
          rows++;
        }
      }
    }
  }
  assert.equal(rows, 2 * 2 * 4 * 10);
});

test('an attached message signed in its header goes as signed: refused where its frame does not fit, sent and verified by dkimpy and OpenDKIM where only the frame around it is left out', async () => {
  const { sign, verify, record } = dkimpyKey();
  const openDkimVerifies = openDkimVerifier(tempFolder(), record);
  const settings = { SmtpHost: '127.0.0.1', SmtpPort: sink.port, ReadTimeout: 20 };
  const unfit = sign(multipart(longLine)).toString('latin1');
  const fitting = sign(multipart('a preamble that fits')).toString('latin1');
  const around = `${head}Content-Type: multipart/mixed; boundary="B9"\r\n\r\n${longLine}\r\n--B9\r\n` +
    `Content-Type: message/rfc822\r\n\r\n${fitting}\r\n--B9--\r\n`;
  const received = [];
  for (const depth of [1, 2]) {
    for (const [member, send] of Object.entries(sendPaths(attached(unfit, depth), settings))) {
      if (member === 'SendQ, its file sent') continue;
      const mailman = Object.assign(new quorvan.MailMan(), settings);
      const count = fs.readdirSync(sink.mail.path('')).length;
      assert.equal(await send(mailman), false, member);
      assert.match(mailman.LastErrorText, /cannot carry/, member);
      assert.equal(fs.readdirSync(sink.mail.path('')).length, count, member);
    }
    for (const [member, send] of Object.entries(sendPaths(attached(around, depth - 1), settings))) {
      const mailman = Object.assign(new quorvan.MailMan(), settings);
      assert.equal(await send(mailman), true, `${member}: ${mailman.LastErrorText}`);
      mailman.CloseSmtpConnection();
      const text = sink.lastReceived().toString('latin1');
      assert.ok(!text.includes(longLine), member);
      const at = text.indexOf('DKIM-Signature:');
      received.push(Buffer.from(text.slice(at, text.indexOf('\r\n--B9--', at)), 'latin1'));
    }
  }
  assert.deepEqual(verify(received), received.map(() => true));
  // A verdict OpenDKIM never gives is not counted.
  for (const bytes of received) assert.notEqual(openDkimVerifies(bytes), false);
});

// `bytes` in quoted-printable of short lines, every byte but the printable ones escaped, and back.
const quotedPrintable = (bytes) => [...bytes].map((b) => (b > 32 && b < 127 && b !== 61 ? String.fromCharCode(b) : `=${b.toString(16).toUpperCase().padStart(2, '0')}`))
  .join('').replace(/(?:[^=]|=..){1,24}/g, '$&=\r\n');
const fromQuotedPrintable = (text) => Buffer.from(text.replace(/=\r\n/g, '').replace(/=([0-9A-F]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16))), 'latin1');

test('an attached message signed in its header, in base64 or quoted-printable, goes whatever its frames hold, and dkimpy verifies it', async () => {
  const { sign, verify } = dkimpyKey();
  const settings = { SmtpHost: '127.0.0.1', SmtpPort: sink.port, ReadTimeout: 20 };
  const encodings = {
    base64: [(bytes) => `${bytes.toString('base64').replace(/.{76}/g, '$&\r\n')}\r\n`, (text) => Buffer.from(text, 'base64')],
    'quoted-printable': [quotedPrintable, fromQuotedPrintable],
  };
  const members = ['SendEmail', 'SendBundle', 'SendMimeBytes as given'];
  const received = [];
  const wanted = [];
  for (const frame of ['pre\0amble', longLine, 'pre\ramble']) {
    const signed = sign(multipart(frame));
    for (const [encoding, [encode, decode]] of Object.entries(encodings)) {
      const mime = `${head}Content-Type: multipart/mixed; boundary="W9"\r\n\r\n--W9\r\nContent-Type: message/rfc822\r\n` +
        `Content-Transfer-Encoding: ${encoding}\r\n\r\n${encode(signed)}--W9--\r\n`;
      const paths = sendPaths(mime, settings);
      for (const member of members) {
        const where = `${member}, ${encoding}, ${JSON.stringify(frame.slice(0, 9))}`;
        const mailman = Object.assign(new quorvan.MailMan(), settings);
        assert.equal(await paths[member](mailman), true, `${where}: ${mailman.LastErrorText}`);
        mailman.CloseSmtpConnection();
        const text = sink.lastReceived().toString('latin1');
        const at = text.indexOf('\r\n\r\n', text.indexOf(`Content-Transfer-Encoding: ${encoding}`)) + 4;
        received.push(decode(text.slice(at, text.indexOf('--W9--', at))));
        wanted.push(where);
      }
    }
  }
  assert.deepEqual(verify(received).map((verdict, k) => `${wanted[k]}: ${verdict}`), wanted.map((where) => `${where}: true`));
});

test('a CR alone in a frame beside S/MIME signed content in an attached message is no signed byte: every send goes and openssl verifies', async () => {
  const ann = makeRoot('/CN=Mail Root', { key: 'rsa' }).issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const folder = tempFolder();
  const content = folder.write('content.txt', 'Content-Type: text/plain\r\n\r\nsigned text\r\n');
  const smime = spawnSync('openssl', ['smime', '-sign', '-binary', '-crlfeol', '-in', content, '-signer', ann.path, '-inkey', ann.keyPath])
    .stdout.toString('latin1').replace(/(?<!\r)\n/g, '\r\n');
  const boundary = /boundary="([^"]+)"/.exec(smime)[1];
  const signedPart = smime.slice(smime.indexOf('Content-Type: multipart/signed'));
  const bodyAt = signedPart.indexOf('\r\n\r\n') + 4;
  const withPreamble = (frame) => signedPart.slice(0, bodyAt) + (frame && `${frame}\r\n`) + signedPart.slice(signedPart.indexOf(`--${boundary}\r\n`));
  const inner = 'From: s@example.com\r\nSubject: signed\r\nMIME-Version: 1.0\r\n';
  const places = {
    'the multipart/signed\'s own preamble': (frame) => inner + withPreamble(frame),
    'the preamble of the multipart around it': (frame) => `${inner}Content-Type: multipart/mixed; boundary="X0"\r\n\r\n${frame}\r\n` +
      `--X0\r\n${withPreamble('')}\r\n--X0--\r\n`,
  };
  const settings = { SmtpHost: '127.0.0.1', SmtpPort: sink.port, ReadTimeout: 20 };
  for (const [place, message] of Object.entries(places)) {
    for (const frame of ['pre\ramble', 'pre\0amble', 'plain preamble']) {
      for (const depth of [1, 2]) {
        const paths = sendPaths(attached(message(frame), depth), settings);
        for (const member of ['SendEmail', 'SendBundle', 'SendMimeBytes as given']) {
          const where = `${member}, ${JSON.stringify(frame)} in ${place}, depth ${depth}`;
          const mailman = Object.assign(new quorvan.MailMan(), settings);
          assert.equal(await paths[member](mailman), true, `${where}: ${mailman.LastErrorText}`);
          mailman.CloseSmtpConnection();
          const text = sink.lastReceived().toString('latin1');
          assert.ok(!text.includes('\0'), where);
          const at = text.indexOf('Content-Type: multipart/signed');
          const end = text.indexOf(`--${boundary}--\r\n`, at) + boundary.length + 6;
          const check = spawnSync('openssl', ['smime', '-verify', '-noverify', '-in',
            folder.write('arrived.eml', `MIME-Version: 1.0\r\n${text.slice(at, end)}`), '-out', '/dev/null']);
          assert.equal(check.status, 0, `${where}: ${check.stderr}`);
        }
      }
    }
  }
});

test('opaque S/MIME signed-data in an attached message is judged by its own body alone: every send goes, frames beside it left out or kept as for unsigned messages, and openssl verifies', async () => {
  const ann = makeRoot('/CN=Mail Root', { key: 'rsa' }).issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const folder = tempFolder();
  const content = folder.write('content.txt', 'Content-Type: text/plain\r\n\r\nsigned text\r\n');
  // As openssl writes it: a header in CR LF lines, base64 lines ending in LF.
  const smime = spawnSync('openssl', ['smime', '-sign', '-nodetach', '-binary', '-crlfeol', '-in', content, '-signer', ann.path, '-inkey', ann.keyPath])
    .stdout.toString('latin1');
  assert.match(smime, /smime-type=signed-data/);
  const entity = smime.slice(smime.indexOf('Content-Disposition'));
  const inner = 'From: s@example.com\r\nSubject: signed\r\n';
  const places = {
    'the attached message itself': [[''], () => inner + smime],
    'a part beside a frame': [['pre\ramble', 'pre\namble', 'plain preamble'], (frame) => `${inner}MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="X0"\r\n\r\n${frame}\r\n` +
      `--X0\r\nContent-Type: text/plain\r\n\r\nbeside\r\n--X0\r\n${entity}\r\n--X0--\r\n`],
  };
  const settings = { SmtpHost: '127.0.0.1', SmtpPort: sink.port, ReadTimeout: 20 };
  for (const [place, [frames, message]] of Object.entries(places)) {
    for (const frame of frames) {
      const paths = sendPaths(attached(message(frame), 1), settings);
      for (const member of ['SendEmail', 'SendBundle', 'SendMimeBytes as given']) {
        const where = `${member}, ${JSON.stringify(frame)}, ${place}`;
        const mailman = Object.assign(new quorvan.MailMan(), settings);
        assert.equal(await paths[member](mailman), true, `${where}: ${mailman.LastErrorText}`);
        mailman.CloseSmtpConnection();
        const text = sink.lastReceived().toString('latin1');
        const at = text.indexOf('Content-Disposition: attachment; filename="smime.p7m"');
        const end = text.indexOf('\r\n--', at);
        const check = spawnSync('openssl', ['smime', '-verify', '-noverify', '-in',
          folder.write('arrived.eml', `MIME-Version: 1.0\r\n${text.slice(at, end)}\r\n`)]);
        assert.equal(check.status, 0, `${where}: ${check.stderr}`);
        assert.match(check.stdout.toString('latin1'), /signed text/, where);
      }
    }
  }
});

test('the writers of bytes keep a frame that DATA cannot carry as read', () => {
  const folder = tempFolder();
  for (const [shape, { mime, frame }] of Object.entries(shapes)) {
    if (!frame || shape.includes('nested') || shape.includes('epilogue') || shape.includes('CR alone')) continue;
    const email = emailOf(mime);
    const part = new quorvan.Mime();
    succeeds(part, part.LoadMimeBytes(Buffer.from(mime, 'latin1')));
    const file = folder.path('kept.eml');
    succeeds(email, email.SaveEml(file));
    const written = {
      'Email.GetMimeBinary': Buffer.from(email.GetMimeBinary()),
      'Email.SaveEml': fs.readFileSync(file),
      'Mime.GetMimeBytes': Buffer.from(part.GetMimeBytes()),
    };
    for (const [writer, bytes] of Object.entries(written))
      assert.ok(bytes.toString('latin1').includes(`\r\n\r\n${frame}\r\n--B0\r\n`), `${writer}, ${shape}`);
  }
  // The epilogue, which Mime keeps, and a nested preamble.
  for (const shape of ['an epilogue line over 998 bytes', 'a nested preamble line over 998 bytes']) {
    const part = new quorvan.Mime();
    succeeds(part, part.LoadMimeBytes(Buffer.from(shapes[shape].mime, 'latin1')));
    assert.ok(Buffer.from(part.GetMimeBytes()).toString('latin1').includes(longLine), shape);
  }
});

test('AppendMail at Dovecot carries a preamble line over 998 bytes as read', () => {
  const imap = Object.assign(new quorvan.Imap(), { Port: dovecot.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  succeeds(imap, imap.AppendMail('INBOX', emailOf(shapes['a line over 998 bytes in the preamble'].mime)));
  succeeds(imap, imap.SelectMailbox('INBOX'));
  const fetched = succeeds(imap, imap.FetchSingleAsMime(imap.NumMessages, false));
  assert.ok(fetched.includes(`\r\n\r\n${longLine}\r\n--B0\r\n`));
  imap.Disconnect();
});

test('a message signed in its own header is still refused by SendEmail where its kept body holds a line DATA cannot carry', () => {
  const signed = `DKIM-Signature: v=1; a=rsa-sha256; d=example.com; s=s; h=from; bh=AAAA; b=AAAA\r\n${shapes['a line over 998 bytes in the preamble'].mime}`;
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port, ReadTimeout: 20 });
  const count = fs.readdirSync(sink.mail.path('')).length;
  assert.equal(mailman.SendEmail(emailOf(signed)), false);
  assert.match(mailman.LastErrorText, /SMTP DATA cannot carry as they are/);
  assert.equal(fs.readdirSync(sink.mail.path('')).length, count);
});

test('a multipart body that no delimiter divides is no frame: its NUL still fails the MIME sends, nothing left out', () => {
  const mime = Buffer.from(`${head}Content-Type: multipart/mixed; boundary="B0"\r\n\r\nno del\0imiter here\r\n`, 'latin1');
  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port, ReadTimeout: 20 });
  const count = fs.readdirSync(sink.mail.path('')).length;
  assert.equal(mailman.SendMimeBytes('ann@example.com', 'bob@example.org', mime), false);
  assert.match(mailman.LastErrorText, /holds a NUL, which SMTP DATA cannot carry; nothing was sent/);
  assert.doesNotMatch(mailman.LastErrorText, /left out of what is sent/);
  assert.equal(fs.readdirSync(sink.mail.path('')).length, count);
});

test('SendSigned leaves a frame that DATA cannot carry out of what it signs, and openssl verifies what arrives', async () => {
  const root = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = root.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const folder = tempFolder();
  const cases = ['a line over 998 bytes in the preamble', 'a NUL in the preamble', 'a nested preamble line over 998 bytes', 'a preamble that fits']
    .map((shape) => [shape, shapes[shape]]);
  for (const depth of [1, 2]) {
    cases.push([`an attached message's NUL, depth ${depth}`, { mime: attached(multipart('pre\0amble'), depth), frame: 'pre\0amble' }],
      [`an attached message's line over 998 bytes, depth ${depth}`, { mime: attached(multipart('', `${longLine}\r\n`), depth), frame: longLine }]);
  }
  for (const [shape, { mime, frame, fits }] of cases) {
    const email = emailOf(mime);
    email.SendSigned = true;
    succeeds(email, email.SetSigningCert(ann.cert({ withKey: true })));
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port, ReadTimeout: 20 });
    assert.equal(await mailman.SendEmail(email), true, `${shape}: ${mailman.LastErrorText}`);
    mailman.CloseSmtpConnection();
    const text = sink.lastReceived().toString('latin1');
    assert.ok(fits ? text.includes(fits) : !text.includes(frame) && !text.includes('\0'), shape);
    const check = spawnSync('openssl', ['smime', '-verify', '-noverify', '-in', folder.write('signed.eml', text), '-out', '/dev/null']);
    assert.equal(check.status, 0, `${shape}: ${check.stderr}`);
  }
});
