'use strict';

// Messages attached inside one another: the loaders take as deep a nesting as the checks before a send go to, and
// refuse one level more with a reason that says so; what they take is rendered and sent whole, as Python reads it.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, fails, python, startNodePeer, succeeds, tempFolder } = require('../support');

// The deepest nesting that loads; one more is refused.
const limit = 34;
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
    ...Object.fromEntries(Object.entries(adders()).filter(([name]) => name !== 'setters').map(([name, add]) => [`${name} as message/rfc822`, adder(add)])),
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
    AddDataAttachment2: (e, bytes) => e.AddDataAttachment2('m.eml', bytes, 'message/rfc822'),
    AddAttachmentBd: (e, bytes) => {
      const data = new quorvan.BinData();
      data.AppendBinary(bytes);
      return e.AddAttachmentBd('m.eml', data, 'message/rfc822');
    },
    AddFileAttachment2: (e, bytes) => e.AddFileAttachment2(folder.write(`m${files++}.eml`, bytes), 'message/rfc822'),
  };
  const setters = {
    SetBinaryBody: (e, bytes) => e.SetBinaryBody(bytes, 'message/rfc822', 'attachment', 'm.eml'),
    SetTextBody: (e, bytes) => (e.SetTextBody(bytes.toString('latin1'), 'message/rfc822'), e.LastMethodSuccess),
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
    const email = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'level x' });
    assert.ok(set(email, innerOf(nested(limit))), `${name}: ${email.LastErrorText}`);
    const refused = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 'level x' });
    fails(refused, set(refused, innerOf(nested(limit + 1))), tooDeep);
    assert.ok(!refused.GetMime().includes('level 34'), name);
  }
  for (const levels of [limit, limit + 1]) {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(Buffer.from(nested(levels), 'latin1')));
    assert.equal(asPython(mime.GetMimeBytes().toString('latin1'))[0].length, levels + 1);
  }
});

test('at the limit every render and send carries the whole message; an attached message made deeper fails them all, saying why', () => {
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
  // An attachment whose type becomes that of an attached message by a header field is no load, and is checked
  // when it is sent.
  const deeper = new quorvan.Email();
  Object.assign(deeper, { From: 'ann@example.com', Subject: 'level x' });
  deeper.AddTo('', 'bob@example.org');
  succeeds(deeper, deeper.AddDataAttachment2('m.dat', Buffer.from(nested(limit), 'latin1'), 'application/octet-stream'));
  deeper.AddAttachmentHeader(0, 'Content-Type', 'message/rfc822');
  for (const [name, send] of Object.entries(paths)) {
    const [object, sent] = send(Object.assign(new quorvan.MailMan(), settings), atLimit);
    assert.ok(object.LastMethodSuccess && sent, `${name}: ${object.LastErrorText}`);
    const [subjects, text] = asPython(sent);
    assert.deepEqual([subjects.length, subjects.at(-1), text], [limit + 1, 'level 0', 'innermost'], name);

    const known = sink.received().length;
    const [refuser, result] = send(Object.assign(new quorvan.MailMan(), settings), deeper);
    fails(refuser, result || false, tooDeep);
    assert.ok(!refuser.LastErrorText.includes('holds a NUL'), name);
    assert.equal(sink.received().length, known, name);
  }
});
