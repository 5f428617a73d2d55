'use strict';

// Messages attached inside one another: the loaders take as deep a nesting as the checks before a send go to, and
// refuse one level more with a reason that says so; what they take is rendered and sent whole, as Python reads it.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, fails, python, startNodePeer, succeeds, tempFolder } = require('../support');
const { startDovecotPop3 } = require('../support/dovecot_pop3');

// The deepest nesting that loads; one more is refused.
const limit = 34;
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

// The attached message of the message `mime`.
const innerOf = (mime) =>
  Buffer.from(mime.slice(mime.indexOf('message/rfc822\r\n\r\n') + 18, mime.lastIndexOf('\r\n--b')), 'latin1');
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
      assert.ok(!refused.GetMime().includes('level 34'), name);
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

    // An attached message whose header holds a NUL is refused whatever the form of its type, and the type is
    // written once, as lines.
    for (const type of messageTypes) {
      const holding = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 's', Body: 'x' });
      holding.AddTo('', 'bob@example.org');
      succeeds(holding, holding.AddDataAttachment2('m.eml', Buffer.from('From: a@example.org\r\nSubject: a\0b\r\n\r\nx\r\n', 'latin1'), type));
      const written = holding.GetMime();
      assert.equal(written.match(/name="m.eml"/g).length, 2, `${type}: ${written}`); // in Content-Type and Content-Disposition
      assert.doesNotMatch(written, /base64/, type);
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
