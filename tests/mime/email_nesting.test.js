'use strict';

// Messages attached inside one another: the loaders take as deep a nesting as the checks before a send go to, and
// refuse one level more with a reason that says so; what they take is rendered and sent whole, as Python reads it.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, fails, inFreshNode, python, run, sanitized, startNodePeer, startPeer, succeeds, tempFolder } = require('../support');
const { startDovecotPop3 } = require('../support/dovecot_pop3');

// The deepest nesting that loads; one more is refused.
const limit = 33;
// The type of an attached message, as its media type alone and with a parameter in other letter case: each is
// that of a message.
const messageTypes = ['message/rfc822', 'Message/RFC822; name="m.eml"'];
const tooDeep = 'The attached messages are nested deeper than the limit to which their headers are checked.';

// `levels` messages inside one another, each a multipart/mixed with a text part and the next message.
function nested(levels) {
  let message = 'From: x@example.org\r\nSubject: level 0\r\n\r\ninnermost\r\n';
  for (let level = 1; level <= levels; level++) {
    message = `From: x@example.org\r\nSubject: level ${level}\r\nMIME-Version: 1.0\r\n` +
      `Content-Type: multipart/mixed; boundary=b${level}\r\n\r\n--b${level}\r\nContent-Type: text/plain\r\n\r\n` +
      `text ${level}\r\n--b${level}\r\nContent-Type: message/rfc822\r\n\r\n${message}\r\n--b${level}--\r\n`;
  }
  return message.replace('From: x@example.org\r\n', 'From: ann@example.com\r\nTo: bob@example.org\r\n');
}

// A server that takes every message and keeps its data.
let sink;
before(async () => {
  const log = tempFolder().path('data.jsonl');
  fs.writeFileSync(log, '');
  sink = await startNodePeer(({ log }) => require('net').createServer((socket) => {
    let pending = '';
    let inData = false;
    socket.on('data', (chunk) => {
      pending += chunk.toString('latin1');
      for (;;) {
        if (inData) {
          const end = pending.indexOf('\r\n.\r\n');
          if (end < 0) return;
          require('fs').appendFileSync(log, JSON.stringify(pending.slice(0, end + 2)) + '\n');
          pending = pending.slice(end + 5);
          inData = false;
          socket.write('250 queued\r\n');
          continue;
        }
        const cut = pending.indexOf('\r\n');
        if (cut < 0) return;
        const line = pending.slice(0, cut);
        pending = pending.slice(cut + 2);
        if (/^DATA/i.test(line)) inData = true, socket.write('354 go on\r\n');
        else if (/^QUIT/i.test(line)) return socket.end('221 bye\r\n');
        else socket.write('250 OK\r\n');
      }
    });
    socket.on('error', () => {});
    socket.write('220 sink\r\n');
  }), { log });
  sink.received = () => fs.readFileSync(log, 'latin1').split('\n').filter(Boolean).map((line) => JSON.parse(line).replace(/^\.\./gm, '.'));
});
after(async () => sink?.stop());

// Every way to load an e-mail from MIME or its XML, each as `load(mimeText)`; the XML is that of the Mime class.
function loaders() {
  const folder = tempFolder();
  let files = 0;
  const file = (content) => folder.write(`m${files++}`, content);
  const xmlOf = (mime) => {
    const object = new quorvan.Mime();
    succeeds(object, object.LoadMime(mime));
    return succeeds(object, object.GetXml());
  };
  const email = (fn) => (mime) => {
    const loaded = new quorvan.Email();
    return { result: fn(loaded, mime), object: loaded, email: loaded };
  };
  const fromMailMan = (fn) => (mime) => {
    const mailman = new quorvan.MailMan();
    const loaded = fn(mailman, mime);
    return { result: loaded !== null, object: mailman, email: loaded };
  };
  return {
    SetFromMimeBytes: email((e, mime) => e.SetFromMimeBytes(Buffer.from(mime, 'latin1'))),
    SetFromMimeBytes2: email((e, mime) => e.SetFromMimeBytes2(Buffer.from(mime, 'latin1'), 'utf-8')),
    SetFromMimeBd: email((e, mime) => {
      const data = new quorvan.BinData();
      data.AppendBinary(Buffer.from(mime, 'latin1'));
      return e.SetFromMimeBd(data);
    }),
    SetFromMimeText: email((e, mime) => e.SetFromMimeText(mime)),
    SetFromMimeSb: email((e, mime) => {
      const sb = new quorvan.StringBuilder();
      sb.Append(mime);
      return e.SetFromMimeSb(sb);
    }),
    LoadEml: email((e, mime) => e.LoadEml(file(mime))),
    'LoadXml of the Mime XML': email((e, mime) => e.LoadXml(file(xmlOf(mime)))),
    'LoadXmlString of the Mime XML': email((e, mime) => e.LoadXmlString(xmlOf(mime))),
    'SetFromXmlText of the Mime XML': email((e, mime) => e.SetFromXmlText(xmlOf(mime))),
    'MailMan.LoadEml': fromMailMan((m, mime) => m.LoadEml(file(mime))),
    'MailMan.LoadMime': fromMailMan((m, mime) => m.LoadMime(mime)),
    'MailMan.LoadXmlEmailString': fromMailMan((m, mime) => m.LoadXmlEmailString(xmlOf(mime))),
    // A bundle of that message, its one e-mail the one loaded.
    ...Object.fromEntries(['LoadXmlString', 'LoadXmlFile'].map((member) => [`MailMan.${member} of a bundle`, (mime) => {
      const mailman = new quorvan.MailMan();
      const xml = `<email_bundle>\n${xmlOf(mime).replace(/^<\?xml[^>]*\?>\s*/, '')}</email_bundle>\n`;
      const bundle = member === 'LoadXmlString' ? mailman.LoadXmlString(xml) : mailman.LoadXmlFile(file(xml));
      return { result: bundle !== null, object: mailman, email: bundle?.GetEmail(0) };
    }])),
    // The attached message of the message that loads as `mime`, attached as a message or added as a part of its
    // type by every member that adds a part of a given type (adders of that type below).
    AttachMessage: adder((e, inner) => e.AttachMessage(inner)),
    ...Object.fromEntries(Object.entries(adders()).filter(([name]) => name !== 'setters').flatMap(([name, add]) =>
      messageTypes.map((type) => [`${name} as ${type}`, adder((e, bytes) => add(e, bytes, type))]))),
  };
}

// The message carried by the message `mime`, whatever the form of its type: the body of the second part.
const innerOf = (mime) => {
  const delimiter = `--b${mime.match(/^Subject: level (\d+)\r$/m)[1]}\r\n`;
  const second = mime.indexOf(delimiter, mime.indexOf(delimiter) + 1) + delimiter.length;
  const start = mime.startsWith('\r\n', second) ? second + 2 : mime.indexOf('\r\n\r\n', second) + 4;
  return Buffer.from(mime.slice(start, mime.lastIndexOf('\r\n--b')), 'latin1');
};
const adder = (add) => (mime) => {
  const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'level x' });
  e.AddTo('', 'bob@example.org');
  return { result: add(e, innerOf(mime)), object: e, email: e };
};

// Each member of Email that sets or adds a part of a type given, from the declarations, as `add(email, bytes)`
// with the type message/rfc822; the body setters make the message itself of that type.
function adders() {
  const folder = tempFolder();
  let files = 0;
  const members = {
    AddDataAttachment2: (e, bytes, type) => e.AddDataAttachment2('m.eml', bytes, type),
    AddAttachmentBd: (e, bytes, type) => {
      const data = new quorvan.BinData();
      data.AppendBinary(bytes);
      return e.AddAttachmentBd('m.eml', data, type);
    },
    AddFileAttachment2: (e, bytes, type) => e.AddFileAttachment2(folder.write(`m${files++}.eml`, bytes), type),
  };
  const setters = {
    SetBinaryBody: (e, bytes, type) => e.SetBinaryBody(bytes, type, 'attachment', 'm.eml'),
    SetTextBody: (e, bytes, type) => (e.SetTextBody(bytes.toString('latin1'), type), e.LastMethodSuccess),
  };
  const types = fs.readFileSync(path.join(__dirname, '../../index.d.ts'), 'utf8');
  const start = types.indexOf('\nexport class Email {');
  const declared = [...types.slice(start, types.indexOf('\n}', start)).matchAll(/^ {2}((?:Add|Set)\w*)\([^)]*\bcontentType: string/gm)];
  assert.deepEqual(declared.map(([, name]) => name).sort(), [...Object.keys(members), ...Object.keys(setters)].sort());
  return Object.assign(members, { setters });
}

// Python's subjects of the attached messages, outermost first, and the innermost text.
const asPython = (mime) => python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin1'), policy=email.policy.default)
subjects, text = [], None
while True:
    parts = list(m.iter_parts())
    subjects.append(str(m['Subject']))
    inner = [p for p in parts if p.get_content_type() == 'message/rfc822']
    if not inner:
        text = m.get_content()
        break
    m = inner[0].get_payload()[0]
print(json.dumps([subjects, text.strip()]))`, mime);

test('every loader takes messages nested to the limit and refuses one level more, saying why; the Mime class keeps both whole', () => {
  for (const [name, load] of Object.entries(loaders())) {
    const { result, object, email } = load(nested(limit));
    assert.ok(object.LastMethodSuccess && result !== false, `${name}: ${object.LastErrorText}`);
    const mailman = new quorvan.MailMan();
    const rendered = succeeds(mailman, mailman.RenderToMimeBytes(email)).toString('latin1');
    const [subjects, text] = asPython(rendered);
    assert.equal(subjects.length, limit + 1, name);
    assert.equal(text, 'innermost', name);

    const refused = load(nested(limit + 1));
    fails(refused.object, refused.result === false ? false : refused.result, tooDeep);
  }
  // A body setter of the type takes a message nested to the limit below it and refuses one level more.
  for (const [name, set] of Object.entries(adders().setters)) {
    for (const type of messageTypes) {
      const email = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'level x' });
      assert.ok(set(email, innerOf(nested(limit)), type), `${name} ${type}: ${email.LastErrorText}`);
      const refused = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'level x' });
      fails(refused, set(refused, innerOf(nested(limit + 1)), type), tooDeep);
      assert.ok(!refused.GetMime().includes(`level ${limit}`), name);
    }
  }
  for (const levels of [limit, limit + 1]) {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(Buffer.from(nested(levels), 'latin1')));
    assert.equal(asPython(mime.GetMimeBytes().toString('latin1'))[0].length, levels + 1);
  }
});

test('at the limit every render and send carries the whole message; one whose attached message holds a NUL in its header fails them all, whatever the form of its type', () => {
  const key = path.join(process.env.XDG_CONFIG_HOME, 'quorvan/settings/machine/Software/Quorvan Software, Inc./Relvo');
  const settings = { SmtpHost: '127.0.0.1', SmtpPort: sink.port, ReadTimeout: 20 };
  // Each gives the object whose log tells, and what it gave: the message sent or rendered, or false.
  const paths = {
    RenderToMimeBytes: (m, e) => [m, m.RenderToMimeBytes(e).toString('latin1')],
    RenderToMime: (m, e) => [m, m.RenderToMime(e)],
    SendEmail: (m, e) => [m, m.SendEmail(e) && sink.received().at(-1)],
    SendBundle: (m, e) => {
      const bundle = new quorvan.EmailBundle();
      if (!bundle.AddEmail(e)) return [bundle, false];
      return [m, m.SendBundle(bundle) && sink.received().at(-1)];
    },
    'SendQ and its file': (m, e) => {
      const queue = tempFolder();
      fs.mkdirSync(key, { recursive: true });
      fs.writeFileSync(path.join(key, 'QueueDir'), `${queue.path('')}\n`);
      try {
        const writer = Object.assign(new quorvan.MailMan(), settings, { UncommonOptions: 'SendQ' });
        if (!writer.SendEmail(e)) return [writer, false];
        return [m, succeeds(m, m.SendMimeBytes('', '', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])))) && sink.received().at(-1)];
      } finally {
        fs.rmSync(path.join(key, 'QueueDir'));
      }
    },
  };
  const atLimit = new quorvan.Email();
  succeeds(atLimit, atLimit.SetFromMimeBytes(Buffer.from(nested(limit), 'latin1')));
  for (const [name, send] of Object.entries(paths)) {
    const [object, sent] = send(Object.assign(new quorvan.MailMan(), settings), atLimit);
    assert.ok(object.LastMethodSuccess && sent, `${name}: ${object.LastErrorText}`);
    const [subjects, text] = asPython(sent);
    assert.deepEqual([subjects.length, subjects.at(-1), text], [limit + 1, 'level 0', 'innermost'], name);

    // An attached message whose header holds a NUL is refused whatever the form of its type, by the writers
    // as by the sends: as lines, the NUL would stand on one.
    for (const type of messageTypes) {
      const holding = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 's', Body: 'x' });
      holding.AddTo('', 'bob@example.org');
      succeeds(holding, holding.AddDataAttachment2('m.eml', Buffer.from('From: a@example.org\r\nSubject: a\0b\r\n\r\nx\r\n', 'latin1'), type));
      assert.equal(holding.GetMime(), null, type);
      assert.match(holding.LastErrorText, /field: Subject[\s\S]*attached message holds a NUL/, type);
      const known = sink.received().length;
      const [refuser, result] = send(Object.assign(new quorvan.MailMan(), settings), holding);
      fails(refuser, result || false, 'The header field Subject holds a NUL; nothing was sent.');
      assert.equal(sink.received().length, known, `${name} ${type}`);
    }
  }
});

// A header field that would make a part an attached message nested too deep is refused as an adder refuses it, so
// every writer writes the part as it was; one that stays within the limit is taken, and every writer carries it
// whole, as lines, for Python to read.
test('a Content-Type set with the body or after it holds the message to the limit, and every writer agrees', () => {
  const folder = tempFolder();
  let saved = 0;
  const writers = {
    GetMime: (e) => e.GetMime(),
    SaveEml: (e) => { const file = folder.path(`m${saved++}.eml`); return e.SaveEml(file) && fs.readFileSync(file, 'latin1'); },
    RenderToMime: (e) => new quorvan.MailMan().RenderToMime(e),
    RenderToMimeBytes: (e) => new quorvan.MailMan().RenderToMimeBytes(e).toString('latin1'),
  };
  const typesAsPython = (mime) => python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin1'), policy=email.policy.default)
print(json.dumps([p.get_content_type() for p in m.walk()].count('message/rfc822')))`, mime);
  const routes = {
    'AddHeaderField on a text body': (bytes) => {
      const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'level x', Body: bytes.toString('latin1') });
      e.AddTo('', 'bob@example.org');
      e.AddHeaderField('Content-Type', 'message/rfc822');
      return e;
    },
    'AddAttachmentHeader on an octet-stream attachment': (bytes) => {
      const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'level x', Body: 'x' });
      e.AddTo('', 'bob@example.org');
      succeeds(e, e.AddDataAttachment2('m.dat', bytes, 'application/octet-stream'));
      e.AddAttachmentHeader(0, 'Content-Type', 'Message/RFC822; name="m.dat"');
      return e;
    },
    // The type given with the body, which goes as lines as every attached message does.
    'SetBinaryBody of message/rfc822': (bytes) => {
      const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'level x' });
      e.AddTo('', 'bob@example.org');
      e.SetBinaryBody(bytes, 'message/rfc822', '', '');
      return e;
    },
    'AddRelatedHeader on a related item': (bytes) => {
      const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'level x' });
      e.AddTo('', 'bob@example.org');
      e.SetHtmlBody('<p>x</p>');
      succeeds(e, e.AddRelatedData('m.dat', bytes));
      e.AddRelatedHeader(0, 'Content-Type', 'message/rfc822');
      return e;
    },
  };
  for (const [route, make] of Object.entries(routes)) {
    const taken = make(innerOf(nested(limit)));
    assert.ok(taken.LastMethodSuccess, `${route}: ${taken.LastErrorText}`);
    const refused = make(Buffer.from(nested(limit), 'latin1'));
    assert.equal(refused.LastMethodSuccess, false, route);
    fails(refused, false, tooDeep);
    for (const [name, write] of Object.entries(writers)) {
      // The whole nesting below the field's part, read by Python: limit messages attached inside one another.
      assert.equal(typesAsPython(write(taken)), limit, `${route}, ${name}`);
      assert.doesNotMatch(write(taken), /^Content-Transfer-Encoding: (base64|quoted-printable)/mi, `${route}, ${name}`);
      assert.equal(typesAsPython(write(refused)), 0, `${route}, ${name}`);
    }
  }
});

// A bundle fetched over POP3 that a message too deep cuts short returns what came before it with
// LastMethodSuccess false, and deletes nothing that it did not return.
test('Dovecot holding a message too deep: each bundle fetch stops there and says so; TransferMail deletes only what it returns', async () => {
  const dovecot = await startDovecotPop3();
  try {
    const client = () => Object.assign(new quorvan.MailMan(), {
      MailHost: '127.0.0.1', MailPort: dovecot.port, PopUsername: 'anna', PopPassword: 'secret-1', ReadTimeout: 20 });
    const fetches = {
      CopyMail: (m) => m.CopyMail(),
      TransferMail: (m) => m.TransferMail(),
      FetchMultiple: (m) => m.FetchMultiple(succeeds(m, m.GetUidls())),
    };
    for (const [name, fetch] of Object.entries(fetches)) {
      dovecot.deliver('anna', [nested(limit), nested(limit + 1), nested(100)]);
      const mailman = client();
      const bundle = fetch(mailman);
      assert.equal(mailman.LastMethodSuccess, false, name);
      assert.match(mailman.LastErrorText, /nested deeper than the limit/, name);
      assert.deepEqual([bundle.MessageCount, bundle.GetEmail(0).Subject], [1, `level ${limit}`], name);
      succeeds(mailman, mailman.Pop3EndSession());
      const left = dovecot.mailbox('anna').map((file) => file.match(/\.M(\d)P/)[1]).sort();
      assert.deepEqual(left, name === 'TransferMail' ? ['1', '2'] : ['0', '1', '2'], name);
    }

    // A mailbox within the limit is taken whole, and TransferMail empties it.
    dovecot.deliver('anna', [nested(limit), nested(2)]);
    const mailman = client();
    const bundle = succeeds(mailman, mailman.TransferMail());
    assert.deepEqual([bundle.MessageCount, bundle.GetEmail(1).Subject], [2, 'level 2']);
    succeeds(mailman, mailman.Pop3EndSession());
    assert.deepEqual(dovecot.mailbox('anna'), []);
  } finally {
    await dovecot.stop();
  }
});

// Every form that the grammar gives the type of a part that carries a message: each is walked for a NUL in a
// header and counted for the depth as message/rfc822 is, by the loaders and by every writer.
const forms = {
  'message/rfc822': 'Content-Type: message/rfc822\r\n',
  'message/global': 'Content-Type: message/global\r\n',
  'a comment after the subtype': 'Content-Type: message/rfc822(c)\r\n',
  'a blank and a comment': 'Content-Type: message/rfc822 (forwarded)\r\n',
  'a fold and a comment after the slash': 'Content-Type: Message/\r\n (c) RFC822\r\n',
  'a comment before the type': 'Content-Type: (fwd) message/rfc822\r\n',
  'a part of a digest without a type': '',
};
// The innermost message: a text part and bytes in the binary encoding with a bare CR and LF, or a NUL in its
// subject.
const innermost = ({ nul = false } = {}) =>
  `From: x@example.org\r\nSubject: level 0${nul ? '\0' : ''}\r\nMIME-Version: 1.0\r\n` +
  'Content-Type: multipart/mixed; boundary=bin\r\n\r\n--bin\r\nContent-Type: text/plain\r\n\r\ninnermost\r\n' +
  '--bin\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nA\rB\nC\r\n--bin--\r\n';
// `levels` messages inside one another, each carried by a part of the form's type beside a text part.
function nestedAs(levels, form, inner = innermost()) {
  let message = inner;
  for (let level = 1; level <= levels; level++) {
    const digest = form === forms['a part of a digest without a type'];
    message = `From: x@example.org\r\nSubject: level ${level}\r\nMIME-Version: 1.0\r\n` +
      `Content-Type: multipart/${digest ? 'digest' : 'mixed'}; boundary=b${level}\r\n\r\n--b${level}\r\n` +
      `Content-Type: text/plain\r\n\r\ntext ${level}\r\n--b${level}\r\n${form}\r\n${message}\r\n--b${level}--\r\n`;
  }
  return message.replace('From: x@example.org\r\n', 'From: ann@example.com\r\nTo: bob@example.org\r\n');
}

// Python's subjects of the carried messages, outermost first, with the innermost text and binary part. Python
// does not read past a comment before the type, so the fields that a writer keeps as they came lose it first.
const carriedAsPython = (mime) => python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin1'), policy=email.policy.default)
subjects = []
while True:
    subjects.append(str(m['Subject']))
    carried = [p for p in m.iter_parts() if p.get_content_maintype() == 'message']
    if not carried:
        break
    m = carried[0].get_payload()[0]
parts = {p.get_content_type(): p.get_payload(decode=True).decode('latin1') for p in m.walk() if not p.is_multipart()}
print(json.dumps([subjects, parts.get('text/plain', '').strip(), parts.get('application/octet-stream')]))`,
  mime.replace(/^Content-Type: \(fwd\) /gm, 'Content-Type: '));

// aiosmtpd, taking every message and keeping what it took.
let smtpd;
before(async () => {
  const folder = tempFolder();
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
    '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);
  fs.mkdirSync(folder.path('mail'));
  smtpd = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../mail/smtp_server.py'), 'plain',
    String(port), folder.path('mail'), folder.path('cert.pem'), folder.path('key.pem')]);
  smtpd.received = () => fs.readdirSync(folder.path('mail')).sort((a, b) => parseInt(a) - parseInt(b))
    .map((name) => { const text = fs.readFileSync(folder.path(`mail/${name}`), 'latin1'); return text.slice(text.indexOf('\n') + 1); });
});
after(async () => smtpd?.stop());

// Every writer of an e-mail, each giving the object whose log tells and what it wrote, or false: the MIME
// text, the file, the rendering, and what aiosmtpd took from SendEmail and from SendMimeBytes of the MIME.
function writers() {
  const folder = tempFolder();
  let files = 0;
  const mailman = () => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtpd.port, ReadTimeout: 20 });
  const sent = (m, ok) => [m, ok && smtpd.received().at(-1)];
  return {
    GetMimeBinary: (e) => [e, e.GetMimeBinary().toString('latin1')],
    SaveEml: (e) => { const file = folder.path(`m${files++}.eml`); return [e, e.SaveEml(file) && fs.readFileSync(file, 'latin1')]; },
    RenderToMimeBytes: (e) => { const m = new quorvan.MailMan(); return [m, m.RenderToMimeBytes(e)?.toString('latin1') ?? false]; },
    // The text result is read in the charset it went out in: here UTF-8 or plain ASCII.
    RenderToMime: (e) => {
      const m = new quorvan.MailMan();
      const text = m.RenderToMime(e);
      return [m, text === null ? false : Buffer.from(text, 'utf8').toString('latin1')];
    },
    SendEmail: (e) => { const m = mailman(); return sent(m, m.SendEmail(e)); },
    'SendMimeBytes of GetMimeBinary': (e) => {
      const m = mailman();
      return sent(m, m.SendMimeBytes('ann@example.com', 'bob@example.org', e.GetMimeBinary()));
    },
  };
}

test('every form of a message type is counted to one limit: loaded to it and written whole, binary bytes kept, by every writer; one level more is refused by every loader', () => {
  for (const [formName, form] of Object.entries(forms)) {
    for (const [name, load] of Object.entries(loaders())) {
      const { result, object, email } = load(nestedAs(limit, form));
      assert.ok(object.LastMethodSuccess && result !== false, `${formName}, ${name}: ${object.LastErrorText}`);
      const refused = load(nestedAs(limit + 1, form));
      fails(refused.object, refused.result === false ? false : refused.result, tooDeep);
      // What was loaded, written by every writer, for the loaders of MIME and the adders.
      if (!['SetFromMimeBytes', 'LoadEml', 'AttachMessage', 'AddDataAttachment2 as message/rfc822'].includes(name)) continue;
      for (const [writer, write] of Object.entries(writers())) {
        const [by, written] = write(email);
        assert.ok(by.LastMethodSuccess !== false && written, `${formName}, ${name}, ${writer}: ${by.LastErrorText}`);
        const [subjects, text, binary] = carriedAsPython(written);
        assert.deepEqual([subjects.length, subjects.at(-1), text, binary],
          [limit + 1, 'level 0', 'innermost', 'A\rB\nC'], `${formName}, ${name}, ${writer}`);
      }
    }
    // Each adder of a part of a given type, given the message as that type.
    const type = form.replace(/^Content-Type: /, '').replace(/\r\n/g, '');
    if (!type) continue;
    for (const [name, add] of Object.entries(adders()).filter(([member]) => member !== 'setters')) {
      const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'top', Body: 'x' });
      e.AddTo('', 'bob@example.org');
      assert.ok(add(e, Buffer.from(nestedAs(limit - 1, form), 'latin1'), type), `${formName}, ${name}: ${e.LastErrorText}`);
      const [subjects, , binary] = carriedAsPython(e.GetMimeBinary().toString('latin1'));
      assert.deepEqual([subjects.length, binary], [limit + 1, 'A\rB\nC'], `${formName}, ${name}`);
      const refused = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'top', Body: 'x' });
      fails(refused, add(refused, Buffer.from(nestedAs(limit, form), 'latin1'), type), tooDeep);
    }
  }
});

test('a NUL in the header of a message carried in any form fails every render and send, and nothing reaches aiosmtpd', () => {
  for (const [formName, form] of Object.entries(forms)) {
    for (const levels of [1, limit]) {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(Buffer.from(nestedAs(levels, form, innermost({ nul: true })), 'latin1')));
      for (const [writer, write] of Object.entries(writers())) {
        if (writer === 'GetMimeBinary' || writer === 'SaveEml' || writer.startsWith('SendMimeBytes')) continue;
        const known = smtpd.received().length;
        const [by, written] = write(email);
        fails(by, written, 'The header field Subject holds a NUL; nothing was sent.');
        assert.equal(smtpd.received().length, known, `${formName}, ${levels}, ${writer}`);
      }
    }
  }
});

// A digest as lists send it: its messages have no type of their own, hold UTF-8 in a header, and one a line
// longer than a transport carries.
function digest(longLine = '') {
  return 'From: list@example.org\r\nTo: bob@example.org\r\nSubject: digest 7\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/mixed; boundary=outer\r\n\r\n--outer\r\nContent-Type: text/plain\r\n\r\nTopics: two\r\n' +
    '--outer\r\nContent-Type: multipart/digest; boundary=dig\r\n\r\n--dig\r\n\r\n' +
    'From: ann@example.com\r\nSubject: café\r\n\r\nfirst message, café\r\n' + longLine +
    '--dig\r\nContent-Type: message/rfc822\r\n\r\nFrom: carl@example.com\r\nSubject: second\r\n\r\nsecond message\r\n' +
    '--dig--\r\n\r\n--outer--\r\n';
}
// Python's subject and body of each message of the digest, as UTF-8 text.
const digestAsPython = (mime) => python(`
import email
m = email.message_from_bytes(data.encode('latin1'))
d = [p for p in m.walk() if p.get_content_type() == 'multipart/digest'][0]
out = []
for p in d.get_payload():
    inner = p.get_payload()[0]
    raw = lambda s: s.encode('ascii', 'surrogateescape').decode('utf-8')
    out.append([p.get_content_type(), raw(dict(inner.raw_items())['Subject']), inner.get_payload(decode=True).decode('utf-8').strip()])
print(json.dumps(out))`, mime);

test('a digest loads and goes whole: a message of it without a type keeps its bytes, through every loader and writer, as Python and aiosmtpd read it', () => {
  const mime = digest();
  const expected = [['message/rfc822', 'café', 'first message, café'], ['message/rfc822', 'second', 'second message']];
  const bytes = Buffer.from(mime, 'utf8');
  const folder = tempFolder();
  const loads = {
    SetFromMimeBytes: (e) => e.SetFromMimeBytes(bytes),
    SetFromMimeText: (e) => e.SetFromMimeText(mime),
    LoadEml: (e) => e.LoadEml(folder.write('d.eml', bytes)),
  };
  for (const [name, load] of Object.entries(loads)) {
    const email = new quorvan.Email();
    succeeds(email, load(email));
    for (const [writer, write] of Object.entries(writers())) {
      const [by, written] = write(email);
      assert.ok(by.LastMethodSuccess !== false && written, `${name}, ${writer}: ${by.LastErrorText}`);
      // The digest's parts go as messages, in no transfer encoding; the 8-bit text under no Content-Type
      // inside the first is labelled, as such text is at every depth.
      const partHeaders = written.split('--dig\r\n').slice(1)
        .map((part) => (part.startsWith('\r\n') ? '' : part.slice(0, part.indexOf('\r\n\r\n'))));
      assert.equal(partHeaders.length, 2, `${name}, ${writer}`);
      for (const header of partHeaders) assert.doesNotMatch(header, /quoted-printable|base64/, `${name}, ${writer}`);
      assert.deepEqual(digestAsPython(written), expected, `${name}, ${writer}`);
    }
  }

  // The Mime class writes the digest's messages as they came, long lines too, by each of its loaders, and
  // SendMimeBytes carries what it wrote.
  const long = `${'x'.repeat(1200)}\r\n`;
  const types = fs.readFileSync(path.join(__dirname, '../../index.d.ts'), 'utf8');
  const start = types.indexOf('\nexport class Mime {');
  const declared = [...types.slice(start, types.indexOf('\n}', start)).matchAll(/^ {2}(LoadMime\w*)\(\w+: (\w+)\)/gm)];
  const given = {
    string: (text) => text,
    BinData: (text) => { const data = new quorvan.BinData(); data.AppendBinary(Buffer.from(text, 'utf8')); return data; },
    Uint8Array: (text) => Buffer.from(text, 'utf8'),
    StringBuilder: (text) => { const sb = new quorvan.StringBuilder(); sb.Append(text); return sb; },
  };
  assert.deepEqual(declared.map(([, member]) => member), ['LoadMime', 'LoadMimeBd', 'LoadMimeBytes', 'LoadMimeFile', 'LoadMimeSb']);
  for (const [, member, kind] of declared) {
    const written = (text) => {
      const object = new quorvan.Mime();
      succeeds(object, object[member](member === 'LoadMimeFile' ? folder.write('d.eml', text) : given[kind](text)));
      return object.GetMimeBytes();
    };
    const kept = Buffer.from(`Subject: café\r\n\r\nfirst message, café\r\n${long}--dig`, 'utf8');
    assert.ok(written(digest(long)).includes(kept), member);
    const sender = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtpd.port, ReadTimeout: 20 });
    succeeds(sender, sender.SendMimeBytes('list@example.org', 'bob@example.org', written(digest())));
    assert.deepEqual(digestAsPython(smtpd.received().at(-1)), expected, member);
  }
});

// A multipart made a digest carries its parts without a type as messages: the change of type is refused where one
// of them would then carry messages deeper than the limit, and the message stays as it was, written whole by
// every writer; one level less is taken and written whole as a digest.
test('a Content-Type that makes a multipart a digest holds its untyped parts to the limit, and every writer writes it whole', () => {
  const top = (levels) => Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: top\r\nMIME-Version: 1.0\r\n' +
    `Content-Type: multipart/mixed; boundary="zz"\r\n\r\n--zz\r\n\r\n${nestedAs(levels, forms['message/rfc822'])}\r\n--zz--\r\n`, 'latin1');
  const setters = {
    AddHeaderField: (e, value) => (e.AddHeaderField('Content-Type', value), e.LastMethodSuccess),
    AddHeaderField2: (e, value) => (e.AddHeaderField2('Content-Type', value), e.LastMethodSuccess),
  };
  for (const [setter, set] of Object.entries(setters)) {
    for (const [levels, taken] of [[limit, false], [limit - 1, true]]) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(top(levels)));
      const result = set(e, 'multipart/digest; boundary="zz"');
      if (taken) assert.ok(result, `${setter}, ${levels}: ${e.LastErrorText}`);
      else fails(e, result, tooDeep);
      for (const [writer, write] of Object.entries(writers())) {
        const [by, written] = write(e);
        assert.ok(by.LastMethodSuccess !== false && written, `${setter}, ${levels}, ${writer}: ${by.LastErrorText}`);
        const [subjects, text, binary] = carriedAsPython(written);
        // Python reads the untyped part of a mixed message as text, which holds the messages whole.
        assert.deepEqual(taken ? [subjects.length, text, binary] : [subjects, /Subject: level 0\r\n[^]*--zz--\r\n$/.test(written)],
          taken ? [levels + 2, 'innermost', 'A\rB\nC'] : [['top'], true], `${setter}, ${levels}, ${writer}`);
        assert.match(written, taken ? /^Content-Type: multipart\/digest/m : /^Content-Type: multipart\/mixed/m);
      }
    }
  }
});

// A text part that a Content-Type makes a multipart is read again as one, as a loaded one is: a digest whose
// untyped part would carry messages deeper than the limit is refused, the part left as it was; one level less
// becomes the digest, its binary part keeping its bytes, written whole by every writer and loaded back by ours.
test('a Content-Type that makes a text part a multipart reads it again as one: a digest is held to the limit, and its binary part keeps its bytes', () => {
  const leaf = (levels) => Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: top\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n' +
    `--zz\r\n\r\n${nestedAs(levels, forms['message/rfc822'])}\r\n--zz--\r\n`, 'latin1');
  const setters = {
    AddHeaderField: (e, value) => (e.AddHeaderField('Content-Type', value), e.LastMethodSuccess),
    AddHeaderField2: (e, value) => (e.AddHeaderField2('content-type', value), e.LastMethodSuccess),
    'RemoveHeaderField, then AddHeaderField': (e, value) =>
      (e.RemoveHeaderField('Content-Type'), e.AddHeaderField('Content-Type', value), e.LastMethodSuccess),
  };
  for (const [setter, set] of Object.entries(setters)) {
    for (const [levels, taken] of [[limit, false], [limit - 1, true], [1, true]]) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(leaf(levels)));
      const result = set(e, 'multipart/digest; boundary="zz"');
      if (taken) assert.ok(result, `${setter}, ${levels}: ${e.LastErrorText}`);
      else fails(e, result, tooDeep);
      for (const [writer, write] of Object.entries(writers())) {
        const [by, written] = write(e);
        assert.ok(by.LastMethodSuccess !== false && written, `${setter}, ${levels}, ${writer}: ${by.LastErrorText}`);
        const again = new quorvan.Email();
        succeeds(again, again.SetFromMimeBytes(Buffer.from(written, 'latin1')));
        assert.match(written, taken ? /^Content-Type: multipart\/digest; boundary="?zz"?\r$/m : /^Content-Type: text\/plain/m);
        if (!taken) continue;
        const [subjects, text, binary] = carriedAsPython(written);
        assert.deepEqual([subjects.length, text, binary], [levels + 2, 'innermost', 'A\rB\nC'], `${setter}, ${levels}, ${writer}`);
      }
    }
  }
});

// A text part read in one charset and made a multipart holds parts in charsets of their own: each is read from
// the bytes that came, and keeps them and its label, by every writer and as aiosmtpd receives it.
test('a text part made a multipart keeps the bytes and label of each part, whatever charset the text was read in', () => {
  const source = (charset) => Buffer.concat([Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n' +
    // No type at all is text/plain (RFC 2045, section 5.2).
    `MIME-Version: 1.0\r\n${charset === 'no type' ? '' : `Content-Type: text/plain${charset ? `; charset=${charset}` : ''}\r\n`}` +
    'Content-Transfer-Encoding: 8bit\r\n\r\n' +
    '--zz\r\nContent-Type: text/plain; charset=iso-8859-2\r\nContent-Transfer-Encoding: 8bit\r\n\r\n'),
  Buffer.from('a3f364bc', 'hex'), Buffer.from('\r\n--zz\r\nContent-Type: text/plain; charset=utf-8\r\n' +
    'Content-Transfer-Encoding: 8bit\r\n\r\nżółw\r\n--zz--\r\n')]);
  const type = 'multipart/mixed; boundary="zz"';
  // Loaded and written again, untyped text keeps the bytes that came, as text/plain without a charset does.
  for (const charset of [null, 'no type']) {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(source(charset)));
    assert.ok(m.GetMimeBytes().equals(source(charset)), `${charset}: ${m.GetMimeBytes().toString('latin1')}`);
  }
  const routes = {
    // RenderToMime gives one string, which parts in two charsets cannot be: it refuses them, as documented.
    ...Object.fromEntries(Object.entries(writers()).filter(([writer]) => writer !== 'RenderToMime').map(([writer, write]) => [`Email AddHeaderField, ${writer}`, (raw) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(raw));
      succeeds(e, (e.AddHeaderField('Content-Type', type), e.LastMethodSuccess));
      const [by, written] = write(e);
      assert.ok(written, by.LastErrorText);
      return written;
    }])),
    'Email AddHeaderField, GetXml, SetFromXmlText': (raw) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(raw));
      e.AddHeaderField('Content-Type', type);
      const x = new quorvan.Email();
      succeeds(x, x.SetFromXmlText(e.GetXml()));
      return x.GetMimeBinary().toString('latin1');
    },
    'Email Clone, AddHeaderField': (raw) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(raw));
      const copy = e.Clone();
      succeeds(copy, (copy.AddHeaderField('Content-Type', type), copy.LastMethodSuccess));
      return copy.GetMimeBinary().toString('latin1');
    },
    // Each way that a Mime part takes a type with a boundary reads its parts from the bytes, as its children;
    // ContentType takes no parameters.
    ...Object.fromEntries(Object.entries({
      SetHeaderField: (m) => m.SetHeaderField('Content-Type', type),
      'RemoveHeaderField, AddHeaderField': (m) => (m.RemoveHeaderField('Content-Type', true), m.AddHeaderField('Content-Type', type)),
    }).map(([setter, set]) => [`Mime ${setter}, GetMimeBytes`, (raw) => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(raw));
      succeeds(m, set(m));
      assert.deepEqual([m.NumParts, m.Boundary, m.GetPart(1).GetBodyDecoded()], [2, 'zz', 'żółw'], setter);
      return m.GetMimeBytes().toString('latin1');
    }])),
  };
  const rows = [];
  const made = [];
  for (const charset of ['iso-8859-2', 'windows-1252', 'utf-8', null, 'no type']) {
    for (const [route, make] of Object.entries(routes)) {
      rows.push(`${charset}, ${route}`);
      made.push(make(source(charset)));
    }
  }
  const read = python(`
import email
print(json.dumps([[(p.get_content_charset(), p.get_payload(decode=True).decode(p.get_content_charset()).strip())
  for p in email.message_from_bytes(raw.encode('latin1')).walk() if not p.is_multipart()] for raw in data]))`, made);
  // The XML form carries a UTF-8 part's text without its label, as it does for a loaded multipart: the text is
  // what holds there.
  read.forEach((parts, i) => {
    if (rows[i].includes('GetXml')) assert.deepEqual(parts.map(([, text]) => text), ['Łódź', 'żółw'], rows[i]);
    else assert.deepEqual(parts, [['iso-8859-2', 'Łódź'], ['utf-8', 'żółw']], rows[i]);
  });
});

// The parts that a type change finds in a body are read from the bytes that came, each in the charset that it
// names: whatever charset the part was given since, whether it was text or a multipart whose boundary divided
// none of it, at the top and inside a part, by every member that sets the type, and again after the message
// is written and loaded. Such a multipart is written in those bytes too.
test('a part re-typed as a multipart reads its parts from the bytes that came, whatever it was given since', () => {
  const parts = Buffer.concat([Buffer.from('--zz\r\nContent-Type: text/plain; charset=iso-8859-2\r\n' +
    'Content-Transfer-Encoding: 8bit\r\n\r\n'), Buffer.from('a3f364bc', 'hex'), Buffer.from('\r\n--zz\r\n' +
    'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nżółw\r\n--zz--\r\n')]);
  const types = {
    'text in iso-8859-2': 'text/plain; charset=iso-8859-2',
    'a multipart whose boundary divides none of it': 'multipart/mixed; boundary="qq"',
  };
  const entity = (type) => Buffer.concat([Buffer.from(`Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), parts]);
  const head = Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n');
  const places = {
    'at the top': (type) => Buffer.concat([head, entity(type)]),
    'in a part': (type) => Buffer.concat([head, Buffer.from('Content-Type: multipart/mixed; boundary="top"\r\n\r\n--top\r\n'),
      entity(type), Buffer.from('\r\n--top\r\nContent-Type: text/plain\r\n\r\nlast\r\n--top--\r\n')]),
  };
  const zz = 'multipart/mixed; boundary="zz"';
  const mime = {
    SetHeaderField: (m) => succeeds(m, m.SetHeaderField('Content-Type', zz)),
    'RemoveHeaderField, AddHeaderField': (m) => (m.RemoveHeaderField('Content-Type', true), succeeds(m, m.AddHeaderField('Content-Type', zz))),
  };
  const email = {
    AddHeaderField: (e) => (e.AddHeaderField('Content-Type', zz), succeeds(e, true)),
    AddHeaderField2: (e) => (e.AddHeaderField2('content-type', zz), succeeds(e, true)),
    'RemoveHeaderField, AddHeaderField': (e) => (e.RemoveHeaderField('Content-Type'), e.AddHeaderField('Content-Type', zz), succeeds(e, true)),
  };
  const rows = [];
  const made = [];
  for (const [shape, type] of Object.entries(types)) {
    for (const [place, source] of Object.entries(places)) {
      const raw = source(type);
      // Loaded and written again, a multipart that no boundary divides keeps its bytes; its text form reads
      // them as Latin-1, as it reads unlabelled text.
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(raw));
      if (shape.startsWith('a multipart')) {
        assert.ok(m.GetMimeBytes().includes(parts), `${shape}, ${place}: Mime`);
        assert.ok(m.GetMime()?.includes('\r\n\r\n£ód¼\r\n--zz\r\n'), `${shape}, ${place}: Mime GetMime`);
      }
      for (const [before, change] of [['', () => {}], ['Charset utf-8, ', (o) => { o.Charset = 'utf-8'; }]]) {
        for (const [member, set] of Object.entries(mime)) {
          const m = new quorvan.Mime();
          succeeds(m, m.LoadMimeBytes(raw));
          const part = place === 'in a part' ? m.GetPart(0) : m;
          change(part);
          set(part);
          rows.push(`${shape}, ${place}, Mime ${before}${member}`);
          made.push(m.GetMimeBytes().toString('latin1'));
        }
        // A type alone leaves the body undivided, as its bytes; written and loaded again, it is divided then.
        const m = new quorvan.Mime();
        succeeds(m, m.LoadMimeBytes(raw));
        const part = place === 'in a part' ? m.GetPart(0) : m;
        change(part);
        part.ContentType = 'multipart/alternative';
        const again = new quorvan.Mime();
        succeeds(again, again.LoadMimeBytes(m.GetMimeBytes()));
        mime.SetHeaderField(place === 'in a part' ? again.GetPart(0) : again);
        rows.push(`${shape}, ${place}, Mime ${before}ContentType, GetMimeBytes, LoadMimeBytes, SetHeaderField`);
        made.push(again.GetMimeBytes().toString('latin1'));
        // The e-mail's own type is the one that its members set.
        if (place === 'in a part') continue;
        for (const [member, set] of Object.entries(email)) {
          const e = new quorvan.Email();
          succeeds(e, e.SetFromMimeBytes(raw));
          change(e);
          set(e);
          rows.push(`${shape}, Email ${before}${member}`);
          made.push(e.GetMimeBinary().toString('latin1'));
        }
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeBytes(raw));
        if (!before && shape.startsWith('a multipart')) assert.ok(e.GetMimeBinary().includes(parts), `${shape}: Email`);
        change(e);
        e.AddHeaderField('Content-Type', 'multipart/alternative');
        const reloaded = new quorvan.Email();
        succeeds(reloaded, reloaded.SetFromMimeBytes(e.GetMimeBinary()));
        email.AddHeaderField(reloaded);
        rows.push(`${shape}, Email ${before}AddHeaderField, GetMimeBinary, SetFromMimeBytes, AddHeaderField`);
        made.push(reloaded.GetMimeBinary().toString('latin1'));
      }
    }
  }
  const read = python(`
import email
print(json.dumps([[(p.get_content_charset(), p.get_payload(decode=True).decode(p.get_content_charset()).strip())
  for p in email.message_from_bytes(raw.encode('latin1')).walk() if p.get_content_charset() in ('iso-8859-2', 'utf-8')]
  for raw in data]))`, made);
  read.forEach((got, i) => assert.deepEqual(got, [['iso-8859-2', 'Łódź'], ['utf-8', 'żółw']], rows[i]));
});

// Parts are written between delimiters of the boundary: a multipart given a type without one gets a fresh one
// and is written whole; one left with parts and no boundary fails every writer and sends nothing.
test('a multipart keeps a boundary: a type given without one gets a fresh one, and parts left without one fail every writer', () => {
  const mixed = Buffer.from('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/mixed; boundary="zz"\r\n\r\n--zz\r\nContent-Type: text/plain\r\n\r\nhello\r\n' +
    '--zz\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nQQ1CCkM=\r\n--zz--\r\n');
  const asPython = (mime) => python(`
import email
m = email.message_from_bytes(data.encode('latin1'))
print(json.dumps([m.get_content_type(), m.get_boundary() or '', [[p.get_content_type(), p.get_payload(decode=True).decode('latin1').strip()] for p in m.get_payload()] if m.is_multipart() else None]))`, mime);
  for (const [value, type] of [['multipart/digest', 'multipart/digest'], ['multipart/mixed', 'multipart/mixed'],
    ['Multipart/Related (c); type="text/plain"', 'multipart/related']]) {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(mixed));
    e.AddHeaderField('Content-Type', value);
    succeeds(e, true);
    for (const [writer, write] of Object.entries(writers())) {
      const [by, written] = write(e);
      assert.ok(by.LastMethodSuccess !== false && written, `${value}, ${writer}: ${by.LastErrorText}`);
      assert.doesNotMatch(written, /^--(--)?\r$/m, `${value}, ${writer}`);
      const [read, boundary, parts] = asPython(written);
      assert.ok(boundary.length >= 16, `${value}, ${writer}: ${boundary}`);
      assert.deepEqual([read, parts], [type, [['text/plain', 'hello'], ['application/octet-stream', 'A\rB\nC']]], `${value}, ${writer}`);
    }
  }
  // The type of parts is not removed, and every writer still writes them under it.
  const e = new quorvan.Email();
  succeeds(e, e.SetFromMimeBytes(mixed));
  e.RemoveHeaderField('Content-Type');
  assert.equal(e.LastMethodSuccess, false);
  assert.match(e.LastErrorText, /The part holds parts, which only a multipart type carries/);
  for (const [writer, write] of Object.entries(writers())) {
    const [by, written] = write(e);
    assert.ok(by.LastMethodSuccess !== false && written, `${writer}: ${by.LastErrorText}`);
    const [read, boundary, parts] = asPython(written);
    assert.deepEqual([read, boundary, parts], ['multipart/mixed', 'zz',
      [['text/plain', 'hello'], ['application/octet-stream', 'A\rB\nC']]], writer);
  }
});

// A Mime part that any member makes a multipart without naming a boundary gets a fresh one, whether it was
// empty, a text leaf or a multipart of parts, and its parts are written between its delimiters.
test('a Mime part made a multipart without a boundary gets a fresh one from every member that sets its type', () => {
  const setters = {
    ContentType: (m, type) => ((m.ContentType = type), true),
    SetHeaderField: (m, type) => m.SetHeaderField('Content-Type', type),
    'RemoveHeaderField, AddHeaderField': (m, type) => (m.RemoveHeaderField('Content-Type', true), m.AddHeaderField('Content-Type', type)),
  };
  const starts = {
    'an empty part, then AppendPart': [() => new quorvan.Mime(), (m) => {
      const part = new quorvan.Mime();
      part.SetBodyFromPlainText('hello');
      succeeds(m, m.AppendPart(part));
    }, [['text/plain', 'hello']]],
    'a multipart of parts': [() => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(Buffer.from('Content-Type: multipart/mixed; boundary="zz"\r\n\r\n--zz\r\n' +
        'Content-Type: text/plain\r\n\r\nhello\r\n--zz\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--zz--\r\n')));
      return m;
    }, () => {}, [['text/plain', 'hello'], ['text/html', '<p>x</p>']]],
  };
  const rows = [];
  const made = [];
  for (const [setter, set] of Object.entries(setters)) {
    for (const [start, [make, fill, parts]] of Object.entries(starts)) {
      const m = make();
      succeeds(m, set(m, 'multipart/alternative'));
      fill(m);
      // The type alone leaves the boundary that the part had.
      const kept = setter === 'ContentType' && start === 'a multipart of parts';
      assert.ok(kept ? m.Boundary === 'zz' : m.Boundary.length >= 16, `${setter}, ${start}: ${m.Boundary}`);
      rows.push([`${setter}, ${start}`, parts, m.Boundary]);
      made.push(m.GetMimeBytes().toString('latin1'));
    }
  }
  const read = python(`
import email
out = []
for raw in data:
  m = email.message_from_bytes(raw.encode('latin1'))
  out.append([m.get_content_type(), m.get_boundary(), [[p.get_content_type(), p.get_payload().strip()] for p in m.get_payload()] if m.is_multipart() else None])
print(json.dumps(out))`, made);
  read.forEach((got, i) => assert.deepEqual(got, ['multipart/alternative', rows[i][2], rows[i][1]], rows[i][0]));
  // A text leaf whose bytes no delimiter of the new boundary divides keeps them whole, as they came.
  const leaf = new quorvan.Mime();
  succeeds(leaf, leaf.LoadMimeBytes(Buffer.concat([Buffer.from('Content-Type: text/plain; charset=iso-8859-2\r\n' +
    'Content-Transfer-Encoding: 8bit\r\n\r\n--zz\r\nContent-Type: text/plain; charset=iso-8859-2\r\n\r\n'),
  Buffer.from('a3f364bc', 'hex'), Buffer.from('\r\n--zz--\r\n')])));
  leaf.ContentType = 'multipart/mixed';
  assert.ok(leaf.Boundary.length >= 16, leaf.Boundary);
  assert.ok(leaf.GetMimeBytes().includes(Buffer.from('\r\n\r\n--zz\r\nContent-Type: text/plain; charset=iso-8859-2\r\n\r\n' +
    '\xa3\xf3d\xbc\r\n--zz--', 'latin1')));
  // Named later, the boundary divides them into parts.
  succeeds(leaf, leaf.SetHeaderField('Content-Type', 'multipart/mixed; boundary="zz"'));
  assert.deepEqual([leaf.NumParts, leaf.GetPart(0).GetBodyDecoded()], [1, 'Łódź']);
  assert.ok(leaf.GetMimeBytes().includes(Buffer.from('a3f364bc', 'hex')));
});

// A digest's messages are its parts that carry one: a part without a type, which a digest takes as
// message/rfc822, counts and is given by its index, as a typed one is.
test('NumDigests and GetDigest count the untyped and message/global parts of a digest as messages', () => {
  const e = new quorvan.Email();
  succeeds(e, e.SetFromMimeText('From: list@example.org\r\nSubject: d\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: multipart/digest; boundary=dig\r\n\r\n--dig\r\n\r\nFrom: a@example.com\r\nSubject: first\r\n\r\n1\r\n' +
    '--dig\r\nContent-Type: message/rfc822\r\n\r\nFrom: b@example.com\r\nSubject: second\r\n\r\n2\r\n' +
    '--dig\r\nContent-Type: text/plain\r\n\r\nnot a message\r\n' +
    '--dig\r\nContent-Type: message/global\r\n\r\nFrom: c@example.com\r\nSubject: third\r\n\r\n3\r\n--dig--\r\n'));
  assert.equal(e.NumDigests, 3);
  assert.deepEqual([0, 1, 2].map((i) => e.GetDigest(i)?.Subject), ['first', 'second', 'third']);
  assert.equal(e.GetDigest(3), null);
});

// A comment may stand before the type as after it: the part keeps its type, written so that it reads back.
test('a comment before or after a type: the part keeps its type, its bytes and its parameters through every writer, as Python reads them', () => {
  const binary = 'A\rB\nC';
  const parts = {
    '(img) image/png; name="a.png"': ['image/png', 'a.png'],
    '(raw) application/octet-stream': ['application/octet-stream', null],
    'image/png (img); name="a.png"': ['image/png', 'a.png'],
    '(a) image (b) / (c) png; name="a.png"': ['image/png', 'a.png'],
  };
  for (const [type, expected] of Object.entries(parts)) {
    const mime = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
      'Content-Type: multipart/mixed; boundary="zz"\r\n\r\n--zz\r\nContent-Type: text/plain\r\n\r\nx\r\n' +
      `--zz\r\nContent-Type: ${type}\r\nContent-Transfer-Encoding: binary\r\n\r\n${binary}\r\n--zz--\r\n`;
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.from(mime, 'latin1')));
    for (const [writer, write] of Object.entries(writers())) {
      const [by, written] = write(e);
      assert.ok(by.LastMethodSuccess !== false && written, `${type}, ${writer}: ${by.LastErrorText}`);
      assert.deepEqual(python(`
import email, email.policy
m = email.message_from_bytes(data.encode('latin1'), policy=email.policy.default)
p = list(m.iter_parts())[1]
print(json.dumps([p.get_content_type(), p.get_param('name'), p.get_payload(decode=True).decode('latin1')]))`, written),
      [...expected, binary], `${type}, ${writer}`);
    }
  }
});

// A detached signature covers the entity with CR LF line ends, so a binary part of an attached message goes
// base64 first: at the limit its bytes come back as they were from what openssl verifies, and deeper, where no
// writer reads, the signing fails rather than sign bytes changed.
test('every detached signer of Mime keeps a binary part of an attached message at the limit whole, and refuses one deeper', () => {
  const { makeRoot } = require('../support/certificates');
  const ca = makeRoot('/CN=Mail Root', { key: 'rsa' });
  const ann = ca.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(ann.keyPem));
  const signers = {
    AddDetachedSignature: (m) => m.AddDetachedSignature(ann.cert({ withKey: true })),
    AddDetachedSignature2: (m) => m.AddDetachedSignature2(ann.cert({ withKey: true }), true),
    AddDetachedSignaturePk: (m) => m.AddDetachedSignaturePk(ann.cert(), key),
    AddDetachedSignaturePk2: (m) => m.AddDetachedSignaturePk2(ann.cert(), key, true),
  };
  const folder = tempFolder();
  for (const [name, sign] of Object.entries(signers)) {
    for (const [formName, form] of Object.entries(forms)) {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(Buffer.from(nestedAs(limit, form), 'latin1')));
      succeeds(m, sign(m));
      const out = folder.path('content.eml');
      run('openssl', ['cms', '-verify', '-CAfile', ca.path, '-purpose', 'any', '-out', out], { input: m.GetMimeBytes() });
      const [subjects, , binary] = carriedAsPython(fs.readFileSync(out, 'latin1'));
      assert.deepEqual([subjects.length, binary], [limit + 1, 'A\rB\nC'], `${name}, ${formName}`);

      const deeper = new quorvan.Mime();
      succeeds(deeper, deeper.LoadMimeBytes(Buffer.from(nestedAs(limit + 1, form), 'latin1')));
      const before = deeper.GetMimeBytes();
      fails(deeper, sign(deeper), 'The attached messages are nested deeper than the limit to which their parts are read.');
      assert.ok(deeper.GetMimeBytes().equals(before), `${name}, ${formName}`);
    }
  }
});

// The deepest level of a Mime part, its top entity at level 0.
const partLimit = 64;
// A body of multiparts `height` levels deep under a part whose boundary is `${tag}2`, a text leaf at the bottom.
function partsBelow(height, tag) {
  let body = `--${tag}${height + 1}\r\nContent-Type: text/plain\r\n\r\nleaf\r\n--${tag}${height + 1}--\r\n`;
  for (let i = height; i > 1; i--) {
    body = `--${tag}${i}\r\nContent-Type: multipart/mixed; boundary="${tag}${i + 1}"\r\n\r\n${body}\r\n--${tag}${i}--\r\n`;
  }
  return body;
}
// A Mime tree whose first leaf lies at `level`, and that leaf.
function leafAt(level) {
  const root = new quorvan.Mime();
  if (level === 0) {
    root.SetBodyFromPlainText('top');
    return [root, root];
  }
  succeeds(root, root.LoadMime(`Content-Type: multipart/mixed; boundary="a2"\r\n\r\n${partsBelow(level, 'a')}`));
  let leaf = root;
  while (leaf.NumParts > 0) leaf = leaf.GetPart(0);
  return [root, leaf];
}
const deepestAsPython = (mimes) => python(`
import email
def deepest(part, level):
  return max([deepest(p, level + 1) for p in part.get_payload()], default=level) if part.is_multipart() else level
print(json.dumps([deepest(email.message_from_bytes(m.encode('latin1')), 0) for m in data]))`, mimes);

// Every member that puts parts under a part counts its level in the whole tree: parts that reach the limit are
// taken, and one level more is refused with the part as it was, so that what is written loads again.
test('parts put under a Mime part at any depth are held to the nesting limit of the whole tree, by every member', () => {
  const level = 10;
  const folder = tempFolder();
  const file = folder.write('a.txt', 'file');
  const deepOther = (height) => {
    const other = new quorvan.Mime();
    if (height === 0) other.SetBodyFromPlainText('other');
    else succeeds(other, other.LoadMime(`Content-Type: multipart/mixed; boundary="o2"\r\n\r\n${partsBelow(height, 'o')}`));
    return other;
  };
  // Each member, given how many levels it may add below the part at `at`, readies the part and gives the call
  // that adds that many (fits) or one more.
  // A part re-typed as a multipart reads its body as parts, at the top too, where the body alone is too deep to load.
  const retypes = {
    SetHeaderField: (part, at, more) => (part.SetBody(partsBelow(partLimit - at + more, 'b')),
      () => part.SetHeaderField('Content-Type', 'multipart/mixed; boundary="b2"')),
    'RemoveHeaderField, AddHeaderField': (part, at, more) => (part.SetBody(partsBelow(partLimit - at + more, 'b')),
      part.RemoveHeaderField('Content-Type', true), () => part.AddHeaderField('Content-Type', 'multipart/mixed; boundary="b2"')),
  };
  const retypeLevels = [0, level, 60, partLimit - 1];
  const members = {
    ...Object.fromEntries(Object.entries(retypes).flatMap(([name, retype]) =>
      retypeLevels.map((at) => [`${name}, at level ${at}`, retype]))),
    LoadMime: (part, at, more) => () => part.LoadMime(`Content-Type: multipart/mixed; boundary="b2"\r\n\r\n${partsBelow(partLimit - at + more, 'b')}`),
    'AppendPart, to a leaf': (part, at, more) => () => part.AppendPart(deepOther(partLimit - at - 1 + more)),
    'AppendPart, to a multipart': (part, at, more) => (succeeds(part, part.NewMultipartMixed()),
      () => part.AppendPart(deepOther(partLimit - at - 1 + more))),
    AppendPartFromFile: (part) => () => part.AppendPartFromFile(file),
    ConvertToMultipartMixed: (part) => () => part.ConvertToMultipartMixed(),
  };
  // The members that add a level of their own are tried on a leaf at the limit, or one above it.
  const levelFor = { AppendPartFromFile: (more) => partLimit - 1 + more, ConvertToMultipartMixed: (more) => partLimit - 1 + more,
    ...Object.fromEntries(Object.keys(retypes).flatMap((name) => retypeLevels.map((at) => [`${name}, at level ${at}`, () => at]))) };
  holdToTheLimit(Object.fromEntries(Object.entries(members).map(([member, add]) => [member, (more) => {
    const at = levelFor[member]?.(more) ?? level;
    const [root, part] = leafAt(at);
    return [root, part, add(part, at, more)];
  }])));
});

// Runs each member's call to the limit and one level more: `ready(more)` gives the root, the part it acts on,
// the call, and the part that a refusal leaves as it was, when that is not the root. At the limit the call
// succeeds and Python finds the deepest part at the limit; one level more fails, the part as it was; either
// way the tree loads again and writes its XML.
function holdToTheLimit(members) {
  const written = [];
  for (const [member, ready] of Object.entries(members)) {
    for (const more of [0, 1]) {
      const row = `${member}, ${more ? 'one level more' : 'to the limit'}`;
      const [root, part, call, kept = root] = ready(more);
      const before = kept.GetMime();
      const result = call();
      if (more) {
        fails(part, result, 'The MIME parts are nested too deep.');
        assert.equal(kept.GetMime(), before, row);
      } else {
        succeeds(part, result);
        written.push([row, root.GetMimeBytes().toString('latin1')]);
      }
      const again = new quorvan.Mime();
      succeeds(again, again.LoadMimeBytes(root.GetMimeBytes()));
      assert.ok(root.GetXml().length > 0, row);
    }
  }
  deepestAsPython(written.map(([, mime]) => mime)).forEach((deepest, i) => assert.equal(deepest, partLimit, written[i][0]));
}

// Every member that replaces a Mime part with a tree, or puts the part one level down, counts the whole tree:
// a tree that reaches the limit is taken, and one level more is refused with the part as it was.
test('loading XML, detached signing and unwrapping hold a Mime part to the nesting limit of the whole tree', () => {
  const { makeRoot } = require('../support/certificates');
  const ca = makeRoot('/CN=Depth Root', { key: 'rsa' });
  const ann = ca.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(ann.keyPem));
  const level = 10;
  const folder = tempFolder();
  const tree = (height) => `Content-Type: multipart/mixed; boundary="b2"\r\n\r\n${partsBelow(height, 'b')}`;
  const xmlOf = (height) => {
    const other = new quorvan.Mime();
    succeeds(other, other.LoadMime(tree(height)));
    return other.GetXml();
  };
  // openssl wraps a tree `height` levels deep.
  const wrapped = (args, height, recipients = []) => {
    const input = folder.write('in.eml', tree(height));
    return run('openssl', ['smime', ...args, '-in', input, ...recipients]).toString('latin1');
  };
  // Each member readies a tree for `holdToTheLimit`; `more` is 0 or 1.
  const members = {
    LoadXml: (more) => {
      const [root, part] = leafAt(level);
      const xml = xmlOf(partLimit - level + more);
      return [root, part, () => part.LoadXml(xml)];
    },
    LoadXmlFile: (more) => {
      const [root, part] = leafAt(level);
      const file = folder.write('tree.xml', xmlOf(partLimit - level + more));
      return [root, part, () => part.LoadXmlFile(file)];
    },
    'AddDetachedSignature, at a leaf': (more) => {
      const [root, part] = leafAt(partLimit - 1 + more);
      return [root, part, () => part.AddDetachedSignature(ann.cert({ withKey: true }))];
    },
    'AddDetachedSignaturePk, at the top': (more) => {
      const [root] = leafAt(partLimit - 1 + more);
      return [root, root, () => root.AddDetachedSignaturePk(ann.cert(), key)];
    },
    'AddDetachedSignaturePk2, at the top': (more) => {
      const [root] = leafAt(partLimit - 1 + more);
      return [root, root, () => root.AddDetachedSignaturePk2(ann.cert(), key, true)];
    },
    'UnwrapSecurity, opaque-signed': (more) => {
      const [root, part] = leafAt(level);
      const signed = wrapped(['-sign', '-nodetach', '-signer', ann.path, '-inkey', ann.keyPath], partLimit - level + more);
      succeeds(part, part.LoadMime(signed));
      // The result fields go on the entity unwrapped; the layer itself stays as it was.
      return [root, root, () => root.UnwrapSecurity(), part];
    },
    'Decrypt2, enveloped': (more) => {
      const [root, part] = leafAt(level);
      succeeds(part, part.LoadMime(wrapped(['-encrypt', '-aes256'], partLimit - level + more, [ann.path])));
      return [root, part, () => part.Decrypt2(ann.cert(), key)];
    },
  };
  holdToTheLimit(members);
});


// Layers inside layers, as openssl writes them: each layer's content takes the layer's place, so a tree that
// reaches the limit, under any nesting of signed and enveloped layers, unwraps whole with each layer counted
// once, and one level more leaves the layer that would pass it, counted as failed. `levels` is the deepest tree
// that a reader holds at any step: a multipart/signed inside another layer loads with its content.
test('layers inside layers unwrap to the limit, each counted once, by every member of Mime and Email', () => {
  const { makeRoot } = require('../support/certificates');
  const ca = makeRoot('/CN=Layers Root', { key: 'rsa' });
  const ann = ca.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(ann.keyPem));
  const folder = tempFolder();
  const wrap = {
    detached: () => ['-sign', '-signer', ann.path, '-inkey', ann.keyPath],
    opaque: () => ['-sign', '-nodetach', '-signer', ann.path, '-inkey', ann.keyPath],
    enveloped: () => ['-encrypt', '-aes256'],
  };
  const layered = (layers, levels) => {
    // The detached layers innermost load with the tree; every other layer holds its content as bytes.
    let inner = layers.length;
    while (inner > 0 && layers[inner - 1] === 'detached') inner--;
    let text = `Content-Type: multipart/mixed; boundary="b2"\r\n\r\n${partsBelow(levels - (layers.length - inner), 'b')}`;
    for (const layer of [...layers].reverse()) {
      const input = folder.write('in.eml', text);
      text = run('openssl', ['smime', ...wrap[layer](), '-in', input, ...(layer === 'enveloped' ? [ann.path] : [])])
        .toString('latin1');
    }
    return { text, height: levels - (layers.length - inner), deepest: inner - 1 };
  };
  const depthOf = (m) => {
    let depth = 0;
    for (; m.NumParts > 0; depth++) m = m.GetPart(0);
    return depth;
  };
  const loaded = (text) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(Buffer.from(text, 'latin1')));
    return m;
  };
  const emailOf = (layers, load) => (text) => {
    const e = new quorvan.Email();
    if (layers.includes('enveloped')) succeeds(e, e.SetDecryptCert2(ann.cert(), key));
    succeeds(e, load(e, text));
    return e;
  };
  const shapes = [['detached', 'opaque'], ['detached', 'enveloped'], ['enveloped', 'opaque'], ['enveloped', 'detached'],
    ['opaque', 'enveloped'], ['opaque', 'detached']];
  for (const layers of shapes) {
    // Each member: its call and whether it opens the layer that holds the deepest tree.
    const members = {
      UnwrapSecurity: [(m) => (layers.includes('enveloped') && m.AddDecryptCert(ann.cert({ withKey: true })), m.UnwrapSecurity()), true],
      ...(layers[0] !== 'enveloped' && { Verify: [(m) => m.Verify(), layers[1] !== 'enveloped'] }),
      ...(layers[0] === 'enveloped' && { Decrypt2: [(m) => m.Decrypt2(ann.cert(), key), layers[1] === 'detached'] }),
    };
    for (const levels of [partLimit - 1, partLimit, partLimit + 1]) {
      const { text, height, deepest } = layered(layers, levels);
      const fits = levels <= partLimit;
      // The layers that are reached: one level more stops at the layer that holds the deepest tree.
      const reached = fits ? layers : layers.slice(0, deepest + 1);
      const signedLayers = reached.filter((layer) => layer !== 'enveloped').length;
      const envelopedLayers = reached.length - signedLayers;
      const failedLayer = fits ? null : layers[deepest];
      const row = `${layers.join('(')}${')'.repeat(layers.length - 1)} at ${levels} levels`;
      for (const [member, [call, reachesDeepest]] of Object.entries(members)) {
        const m = loaded(text);
        const result = call(m);
        assert.equal(result, fits || !reachesDeepest, `${row}: ${member}`);
        if (member === 'UnwrapSecurity') {
          const head = m.GetEntireHead();
          assert.deepEqual([head.match(/^X-NumPartsSigned: (\d+)/m)?.[1], head.match(/^X-NumPartsEncrypted: (\d+)/m)?.[1]],
            [signedLayers ? String(signedLayers) : undefined, envelopedLayers ? String(envelopedLayers) : undefined], row);
          assert.equal(/^X-(SignaturesValid|Decrypted): no/m.test(head), !fits, row);
          if (fits) assert.equal(depthOf(m), height, row);
        }
        const again = new quorvan.Mime();
        succeeds(again, again.LoadMimeBytes(m.GetMimeBytes()));
      }
      for (const [loader, load] of Object.entries({
        SetFromMimeBytes: (e, t) => e.SetFromMimeBytes(Buffer.from(t, 'latin1')),
        SetFromMimeText: (e, t) => e.SetFromMimeText(t),
        LoadEml: (e, t) => e.LoadEml(folder.write('m.eml', t)),
      })) {
        const e = emailOf(layers, load)(text);
        assert.deepEqual([e.ReceivedSigned, e.ReceivedEncrypted, e.SignaturesValid, e.Decrypted],
          [signedLayers > 0, envelopedLayers > 0, signedLayers > 0 && (failedLayer === null || failedLayer === 'enveloped'),
            envelopedLayers > 0 && failedLayer !== 'enveloped'], `${row}: ${loader}`);
        const again = new quorvan.Email();
        succeeds(again, again.SetFromMimeBytes(e.GetMimeBinary()));
      }
    }
  }
});

// A detached signature puts the message one level down: a message whose parts reach the limit one level short
// of it is signed and verifies, and one level more fails every render, with nothing written.
test('MailMan signs an e-mail whose parts reach the limit under the multipart/signed, and refuses one level more', () => {
  const { makeRoot } = require('../support/certificates');
  const ca = makeRoot('/CN=Depth Root', { key: 'rsa' });
  const ann = ca.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const folder = tempFolder();
  const renders = {
    RenderToMime: (mailman, email) => mailman.RenderToMime(email),
    RenderToMimeBytes: (mailman, email) => mailman.RenderToMimeBytes(email)?.toString('latin1'),
  };
  const signed = [];
  for (const [name, render] of Object.entries(renders)) {
    for (const more of [0, 1]) {
      const row = `${name}, ${more ? 'one level more' : 'to the limit'}`;
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeText('From: ann@example.com\r\nTo: bob@example.com\r\nSubject: deep\r\n' +
        `MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b2"\r\n\r\n${partsBelow(partLimit - 1 + more, 'b')}`));
      succeeds(email, email.SetSigningCert(ann.cert({ withKey: true })));
      email.SendSigned = true;
      const mailman = new quorvan.MailMan();
      const out = render(mailman, email);
      if (more) {
        assert.ok(!out, row);
        assert.match(mailman.LastErrorText, /The MIME parts are nested too deep\./, row);
        continue;
      }
      assert.ok(out, row);
      const content = folder.path('content.eml');
      run('openssl', ['smime', '-verify', '-CAfile', ca.path, '-purpose', 'any', '-out', content], { input: Buffer.from(out, 'latin1') });
      const again = new quorvan.Mime();
      succeeds(again, again.LoadMime(out));
      signed.push([row, out]);
    }
  }
  deepestAsPython(signed.map(([, mime]) => mime)).forEach((deepest, i) => assert.equal(deepest, partLimit, signed[i][0]));
});

// Re-typing the deepest leaf again and again once made a tree of thousands of levels, which crashed the XML
// writer: each re-type past the limit is now refused, and every writer still writes the tree.
test('re-typing the deepest leaf again and again stops at the limit, and every writer still writes the tree', () => {
  const out = JSON.parse(inFreshNode((q, [rounds, limit]) => {
    const below = (height, tag) => {
      let body = `--${tag}${height + 1}\r\nContent-Type: text/plain\r\n\r\nleaf\r\n--${tag}${height + 1}--\r\n`;
      for (let i = height; i > 1; i--) body = `--${tag}${i}\r\nContent-Type: multipart/mixed; boundary="${tag}${i + 1}"\r\n\r\n${body}\r\n--${tag}${i}--\r\n`;
      return body;
    };
    const m = new q.Mime();
    m.SetBodyFromPlainText('top');
    let leaf = m;
    const taken = [];
    for (let r = 0; r < rounds; r++) {
      leaf.SetBody(below(limit, `r${r}x`));
      taken.push(leaf.SetHeaderField('Content-Type', `multipart/mixed; boundary="r${r}x2"`));
      while (leaf.NumParts > 0) leaf = leaf.GetPart(0);
    }
    const again = new q.Mime();
    console.log(JSON.stringify({ taken: taken.filter(Boolean).length, reloads: again.LoadMimeBytes(m.GetMimeBytes()),
      xml: m.GetXml().length > 0, mime: m.GetMimeBytes().toString('latin1') }));
  }, [300, partLimit], { timeout: 60000 }));
  assert.deepEqual([out.taken, out.reloads, out.xml], [1, true, true]);
  assert.deepEqual(deepestAsPython([out.mime]), [partLimit]);
});

// An empty boundary parameter is no boundary: it is the one replaced by a fresh one, never followed by a
// second, since a reader that takes the first would find no parts.
test('a multipart type with an empty boundary gets a fresh one in its place, at the top and in a part, from every member', () => {
  const parts = 'Content-Type: text/plain\r\n\r\none\r\n--zz\r\nContent-Type: text/html\r\n\r\n<p>two</p>\r\n--zz--\r\n';
  const multipart = `Content-Type: multipart/mixed; boundary="zz"\r\n\r\n--zz\r\n${parts}`;
  const starts = {
    'the top entity': () => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMime(`From: a@example.test\r\nMIME-Version: 1.0\r\n${multipart}`));
      return [m, m];
    },
    'a part': () => {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMime('Content-Type: multipart/mixed; boundary="top"\r\n\r\n--top\r\n' +
        `${multipart}\r\n--top\r\nContent-Type: text/plain\r\n\r\nlast\r\n--top--\r\n`));
      return [m, m.GetPart(0)];
    },
  };
  const members = ['Mime SetHeaderField', 'Mime RemoveHeaderField, AddHeaderField'];
  const rows = [];
  const made = [];
  for (const value of ['multipart/mixed; boundary=""', 'multipart/mixed; boundary=', 'multipart/alternative; boundary=""; name="n"']) {
    for (const [start, make] of Object.entries(starts)) {
      for (const member of members) {
        const [root, part] = make();
        if (member.includes('Remove')) {
          part.RemoveHeaderField('Content-Type', true);
          succeeds(part, part.AddHeaderField('Content-Type', value));
        } else {
          succeeds(part, part.SetHeaderField('Content-Type', value));
        }
        rows.push([`${value}, ${start}, ${member}`, part.Boundary]);
        made.push(start === 'a part' ? part.GetMimeBytes().toString('latin1') : root.GetMimeBytes().toString('latin1'));
      }
    }
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeText(`From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n${multipart}`));
    e.AddHeaderField('Content-Type', value);
    succeeds(e, true);
    rows.push([`${value}, Email AddHeaderField`, null]);
    made.push(e.GetMimeBinary().toString('latin1'));
  }
  const read = python(`
import email, re
out = []
for raw in data:
  m = email.message_from_bytes(raw.encode('latin1'))
  out.append([len(re.findall('boundary=', m['Content-Type'], re.I)), m.get_boundary(), [d.__class__.__name__ for d in m.defects],
    [p.get_payload().strip() for p in m.get_payload()] if m.is_multipart() else None])
print(json.dumps(out))`, made);
  read.forEach(([count, boundary, defects, got], i) => {
    const [row, ours] = rows[i];
    assert.equal(count, 1, row);
    assert.ok(boundary.length >= 16 && (ours === null || boundary === ours), `${row}: ${boundary}`);
    assert.deepEqual([defects, got], [[], ['one', '<p>two</p>']], row);
  });
});

// An e-mail whose text is given a multipart type without a boundary gets one, as a Mime part does, whichever
// member sets the type and whatever came before; the text stays.
test('an Email text leaf given a multipart type without a boundary gets a fresh one from every member', () => {
  const source = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n';
  const before = {
    nothing: () => {},
    Charset: (e) => { e.Charset = 'utf-8'; },
    Subject: (e) => { e.Subject = 'other'; },
    AppendToBody: (e) => e.AppendToBody(' more'),
  };
  const members = {
    AddHeaderField: (e, value) => e.AddHeaderField('Content-Type', value),
    AddHeaderField2: (e, value) => e.AddHeaderField2('Content-Type', value),
    'Clone, AddHeaderField': (e, value) => e.AddHeaderField('Content-Type', value),
  };
  const rows = [];
  const made = [];
  for (const value of ['multipart/mixed', 'multipart/alternative; boundary=""']) {
    for (const [first, change] of Object.entries(before)) {
      for (const [member, set] of Object.entries(members)) {
        let e = new quorvan.Email();
        succeeds(e, e.SetFromMimeText(source));
        change(e);
        if (member.startsWith('Clone')) e = e.Clone();
        set(e, value);
        succeeds(e, true);
        const mime = e.GetMime();
        succeeds(e, mime);
        rows.push(`${value}, ${first}, ${member}`);
        made.push(mime);
      }
    }
  }
  const read = python(`
import email, re
print(json.dumps([[len(re.findall('boundary=', m['Content-Type'], re.I)), m.get_boundary() or '',
  any(d.__class__.__name__ == 'NoBoundaryInMultipartDefect' for d in m.defects), 'hello' in m.as_string()]
  for m in (email.message_from_string(raw) for raw in data)]))`, made);
  read.forEach(([count, boundary, noBoundary, kept], i) => {
    assert.deepEqual([count, boundary.length >= 16, noBoundary, kept], [1, true, false, true], rows[i]);
  });
});

// A multipart that holds a text of its own and no parts yet keeps that text as its first part when a part is
// appended, as a text leaf does, whichever member made it a multipart.
test('a part appended to a multipart that holds its own text keeps that text as the first part', () => {
  const folder = tempFolder();
  const file = folder.write('added.txt', 'added');
  const typings = {
    ContentType: (m) => ((m.ContentType = 'multipart/mixed'), true),
    SetHeaderField: (m) => m.SetHeaderField('Content-Type', 'multipart/mixed; boundary="zz"'),
    'RemoveHeaderField, AddHeaderField': (m) => (m.RemoveHeaderField('Content-Type', true), m.AddHeaderField('Content-Type', 'multipart/alternative')),
  };
  const appenders = {
    AppendPart: (m) => {
      const p = new quorvan.Mime();
      p.SetBodyFromPlainText('added');
      return m.AppendPart(p);
    },
    AppendPartFromFile: (m) => m.AppendPartFromFile(file),
  };
  const rows = [];
  const made = [];
  for (const [text, bytes] of [['own text', null], ['żółw own', null], ['base64 text', 'base64']]) {
    for (const [typing, type] of Object.entries(typings)) {
      for (const [appender, append] of Object.entries(appenders)) {
        const m = new quorvan.Mime();
        succeeds(m, m.SetBodyFromPlainText(text));
        if (bytes) m.Encoding = bytes;
        succeeds(m, type(m));
        succeeds(m, append(m));
        assert.equal(m.NumParts, 2, `${text}, ${typing}, ${appender}`);
        rows.push([`${text}, ${typing}, ${appender}`, text]);
        made.push(m.GetMimeBytes().toString('latin1'));
      }
    }
  }
  const read = python(`
import email
print(json.dumps([[p.get_payload(decode=True).decode(p.get_content_charset() or 'latin1').strip() for p in m.get_payload()]
  for m in (email.message_from_bytes(raw.encode('latin1')) for raw in data)]))`, made);
  read.forEach((texts, i) => assert.deepEqual(texts, [rows[i][1], 'added'], rows[i][0]));
});

// Signed layers of either kind inside one another, each made by openssl over the whole layer below: a part is
// peeled at most 30 times, whichever kinds alternate, so a detached signature's content goes on with the count
// of the layer it replaces. A long chain is refused once the count is reached, holding no copy of the bytes
// below each layer, so its memory stays near that of the message.
test('signed layers of both kinds alternating are peeled to 30 in all, and a long chain is refused in bounded memory', () => {
  const { makeRoot } = require('../support/certificates');
  const ca = makeRoot('/CN=Chain Root', { key: 'rsa' });
  const ann = ca.issue('/CN=Ann', { key: 'rsa', san: 'email:ann@example.com' });
  const folder = tempFolder();
  const signer = ['-signer', ann.path, '-inkey', ann.keyPath, '-binary'];
  // `count` layers, the outermost a multipart/signed, each opaque layer in binary DER so that the chain does not
  // grow by base64 at every step. The lines end in CRLF: under bare LF, DER that ends in a CR would lose it to
  // the delimiter's line end.
  const chain = (count) => {
    let entity = Buffer.from('Content-Type: text/plain\r\n\r\nthe innermost text\r\n');
    for (let layer = count - 1; layer >= 0; layer--) {
      const input = folder.write('in.eml', entity);
      if (layer % 2 === 0) {
        entity = Buffer.from(run('openssl', ['smime', '-sign', '-crlfeol', ...signer, '-in', input]).toString('latin1')
          .replace(/^MIME-Version: 1\.0\r?\n/, ''), 'latin1');
      } else {
        const der = run('openssl', ['smime', '-sign', '-nodetach', ...signer, '-outform', 'DER', '-in', input]);
        entity = Buffer.concat([Buffer.from('Content-Type: application/pkcs7-mime; smime-type=signed-data; ' +
          'name="smime.p7m"\r\nContent-Transfer-Encoding: binary\r\n\r\n'), der]);
      }
    }
    return Buffer.concat([Buffer.from('From: ann@example.com\r\nMIME-Version: 1.0\r\n'), entity]);
  };
  const loaded = (bytes) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(bytes));
    return m;
  };
  const unwrapped = [];
  for (const count of [29, 30, 31]) {
    const bytes = chain(count);
    const fits = count <= 30;
    // What each member gives: its result, the layers it counted and whether they all held.
    const members = {
      'Mime.UnwrapSecurity': () => {
        const m = loaded(bytes);
        const result = m.UnwrapSecurity();
        const head = m.GetEntireHead();
        if (fits) unwrapped.push([count, m.GetMimeBytes().toString('latin1')]);
        return [result, head.match(/^X-NumPartsSigned: (\d+)/m)?.[1], head.match(/^X-SignaturesValid: (\w+)/m)?.[1]];
      },
      'Mime.Verify': () => [loaded(bytes).Verify()],
      'Email.SetFromMimeBytes': () => {
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeBytes(bytes));
        return [e.SignaturesValid, e.ReceivedSigned];
      },
    };
    const expected = {
      'Mime.UnwrapSecurity': [fits, String(fits ? count : 31), fits ? 'yes' : 'no'],
      'Mime.Verify': [fits],
      'Email.SetFromMimeBytes': [fits, true],
    };
    for (const [member, call] of Object.entries(members)) assert.deepEqual(call(), expected[member], `${count} layers: ${member}`);
  }
  // What was peeled to the end is the innermost text, as Python reads it.
  const texts = python(`
import email
print(json.dumps([email.message_from_bytes(m.encode('latin-1')).get_payload() for m in data]))`,
  unwrapped.map(([, mime]) => mime));
  texts.forEach((text, i) => assert.equal(text, 'the innermost text\r\n', `${unwrapped[i][0]} layers`));

  // 400 layers: refused at the count, with memory of a few times the message (each layer below once held a
  // copy of all the bytes under it, over 40 times the message for this chain).
  const long = folder.write('long.eml', chain(400));
  const out = JSON.parse(inFreshNode((q, file) => {
    const bytes = require('fs').readFileSync(file);
    const m = new q.Mime();
    m.LoadMimeBytes(bytes);
    const before = process.resourceUsage().maxRSS;
    const result = m.UnwrapSecurity();
    console.log(JSON.stringify({ result, signed: m.GetHeaderField('X-NumPartsSigned'), grew: (process.resourceUsage().maxRSS - before) * 1024, size: bytes.length }));
  }, long));
  assert.deepEqual([out.result, out.signed], [false, '31']);
  if (!sanitized) assert.ok(out.grew < 8 * out.size + (16 << 20), `grew ${out.grew} bytes for ${out.size}`);
});

// An attached message whose own parts nest `levels` multiparts deep, beside a text part as `nested(1)` holds
// its message, around a part with no header whose body is `leaf`: the writers read such a message to give a
// bare CR or LF its CR LF and unlabelled 8-bit text a label, so a loader takes as deep a one as they read.
function partsInAttached(levels, leaf, id = 'parts') {
  let message = `\r\n${leaf}\r\n`;
  for (let i = levels - 1; i >= 0; i--) message = `Content-Type: multipart/mixed; boundary="p${i}"\r\n\r\n--p${i}\r\n${message}--p${i}--\r\n`;
  return 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: level 1\r\n' +
    `Message-ID: <${id}@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b1\r\n\r\n` +
    '--b1\r\nContent-Type: text/plain\r\n\r\ntext 1\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\n' +
    `From: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n${message}\r\n--b1--\r\n`;
}
// Each leaf's bytes, and its text as a reader of the written message reads it (a lone CR is a line end there).
const leafBytes = {
  'clean text': ['innermost text', 'innermost text'],
  'a bare LF': ['innermost text\nline2', 'innermost text\nline2'],
  'a bare CR': ['innermost text\rline2', 'innermost text\nline2'],
  'unlabelled 8-bit text': ['innermost caf\xc3\xa9', 'innermost café'],
};
// Python's count of the multiparts nested in the attached message, and the text of its innermost leaf.
const attachedPartsAsPython = (mimes) => python(`
import email, email.policy
out = []
for raw in data:
    m = email.message_from_bytes(raw.encode('latin1'), policy=email.policy.default)
    p = [q for q in m.walk() if q.get_content_type() == 'message/rfc822'][0].get_payload()[0]
    levels = 0
    while p.is_multipart():
        levels, p = levels + 1, p.get_payload()[0]
    text = p.get_payload(decode=True).decode(p.get_content_charset() or 'us-ascii')
    out.append([levels, text.replace('\\r\\n', '\\n').strip()])
print(json.dumps(out))`, mimes);

test('an attached message whose own parts nest past the limit is refused by every loader, whatever its bytes; to the limit every writer writes it whole', () => {
  const written = [];
  for (const [kind, [bytes, text]] of Object.entries(leafBytes)) {
    for (const levels of [partLimit - 1, partLimit, partLimit + 1]) {
      for (const [name, load] of Object.entries(loaders())) {
        const row = `${kind}, ${levels} levels, ${name}`;
        const { result, object, email } = load(partsInAttached(levels, bytes));
        if (levels > partLimit) {
          fails(object, result === false ? false : result, tooDeep);
          continue;
        }
        assert.ok(object.LastMethodSuccess && result !== false, `${row}: ${object.LastErrorText}`);
        if (!['SetFromMimeBytes', 'SetFromMimeBd', 'AttachMessage', 'AddDataAttachment2 as message/rfc822'].includes(name)) continue;
        for (const [writer, write] of Object.entries(writers())) {
          const [by, out] = write(email);
          assert.ok(by.LastMethodSuccess !== false && out, `${row}, ${writer}: ${by.LastErrorText}`);
          written.push([`${row}, ${writer}`, out, [levels, text]]);
        }
        // A bundle takes it, and its copy, and that of the bundle's XML, write it whole.
        const bundle = new quorvan.EmailBundle();
        succeeds(bundle, bundle.AddEmail(email));
        const again = new quorvan.EmailBundle();
        succeeds(again, again.LoadXmlString(succeeds(bundle, bundle.GetXml())));
        for (const [from, held] of [['EmailBundle.AddEmail', bundle], ['EmailBundle.LoadXmlString', again]]) {
          const copy = held.GetEmail(0);
          written.push([`${row}, ${from}`, succeeds(copy, copy.GetMimeBinary()).toString('latin1'), [levels, text]]);
        }
      }
    }
  }
  const read = attachedPartsAsPython(written.map(([, out]) => out));
  assert.deepEqual(written.map(([row], i) => [row, read[i]]), written.map(([row, , want]) => [row, want]));
});

test('Dovecot and Postfix: an attached message whose parts nest past the limit is refused where it is fetched; to the limit it is fetched and sent whole', async () => {
  const { startDovecot, users } = require('../support/dovecot');
  const { startAttachedMessageSends } = require('../support/attached_message');
  const rows = Object.entries(leafBytes).flatMap(([kind, [bytes, text]]) =>
    [partLimit - 1, partLimit, partLimit + 1].map((levels) => [`${kind}, ${levels} levels`, partsInAttached(levels, bytes), [levels, text]]));
  const messages = rows.map(([, mime]) => Buffer.from(mime, 'latin1'));
  const imapServer = await startDovecot();
  const popServer = await startDovecotPop3();
  const sends = await startAttachedMessageSends();
  try {
    imapServer.store('anna', messages);
    popServer.deliver('anna', messages);
    const imap = Object.assign(new quorvan.Imap(), { Port: imapServer.port, ReadTimeout: 20 });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    const pop = Object.assign(new quorvan.MailMan(), {
      MailHost: '127.0.0.1', MailPort: popServer.port, PopUsername: 'anna', PopPassword: 'secret-1', ReadTimeout: 20 });
    succeeds(pop, pop.Pop3BeginSession());
    const fetches = { 'Imap.FetchSingle': [imap, (n) => imap.FetchSingle(n, false)], 'MailMan.FetchByMsgnum': [pop, (n) => pop.FetchByMsgnum(n)] };
    const written = [];
    rows.forEach(([row, , want], i) => {
      for (const [name, [client, fetch]] of Object.entries(fetches)) {
        const email = fetch(i + 1);
        if (want[0] > partLimit) {
          fails(client, email ?? false, tooDeep);
          continue;
        }
        assert.ok(email, `${row}, ${name}: ${client.LastErrorText}`);
        written.push([`${row}, ${name}`, succeeds(email, email.GetMimeBinary()).toString('latin1'), want]);
      }
    });
    succeeds(imap, imap.Disconnect());
    succeeds(pop, pop.Pop3EndSession());
    const read = attachedPartsAsPython(written.map(([, out]) => out));
    assert.deepEqual(written.map(([row], i) => [row, read[i]]), written.map(([row, , want]) => [row, want]));

    // Every writer that sends, to Postfix at its defaults; Python reads both texts of what it queued.
    const shapes = Object.fromEntries(rows.filter(([, , [levels]]) => levels <= partLimit).map(([row, , [levels, text]]) =>
      [row, [(id) => partsInAttached(levels, leafBytes[row.split(',')[0]][0], id), ['text 1', text]]]));
    const { wrong, sent } = await sends.everyWriter(shapes);
    assert.deepEqual([wrong, sent.length > 0], [[], true]);
  } finally {
    await sends.stop();
    await popServer.stop();
    await imapServer.stop();
  }
});
