'use strict';

// A text part in UTF-16 that leads with its byte-order mark keeps its bytes through every loader of Mime, under
// either transfer encoding, whether it is attached or not: the writers, a signature that openssl verifies and
// the Email that reads the result all see the bytes that came.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, run, succeeds, tempFolder } = require('../support');
const { makeRoot } = require('../support/certificates');

const folder = tempFolder();
const text = 'café € Привет';
const marked = {
  be: Buffer.concat([Buffer.from([0xfe, 0xff]), Buffer.from(text, 'utf16le').swap16()]),
  le: Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]),
};

const qp = (bytes) => [...bytes].map((b) => (b >= 33 && b <= 126 && b !== 61 ? String.fromCharCode(b)
  : `=${b.toString(16).toUpperCase().padStart(2, '0')}`)).join('').replace(/(.{72})/g, '$1=\r\n');

// A hand-written message: an HTML body and the UTF-16 part after it.
const written = (bytes, encoding, attached) => Buffer.from('From: a@example.test\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n' +
  '<p>x</p>\r\n--b\r\nContent-Type: text/plain; charset=utf-16; name="item.txt"\r\n' +
  `Content-Transfer-Encoding: ${encoding}\r\n` +
  (attached ? 'Content-Disposition: attachment; filename="item.txt"\r\n' : '') +
  `\r\n${encoding === 'base64' ? bytes.toString('base64') : qp(bytes)}\r\n--b--\r\n`);

// A related item that Email writes in UTF-16BE, under either name of it.
const related = (charset) => {
  const email = new quorvan.Email();
  email.From = 'a@example.test';
  succeeds(email, email.SetHtmlBody('<p>x</p>'));
  succeeds(email, email.AddRelatedString('r.txt', text, charset));
  return email.GetMimeBinary();
};

const messages = [
  ['Email related item, utf-16be', related('utf-16be'), marked.be],
  ['Email related item, unicodefffe', related('unicodefffe'), marked.be],
  ...['be', 'le'].flatMap((order) => ['quoted-printable', 'base64'].flatMap((encoding) => [false, true].map(
    (attached) => [`${order}, ${encoding}${attached ? ', attached' : ''}`, written(marked[order], encoding, attached),
      marked[order]]))),
];

const loaders = {
  LoadMime: (m, bytes) => m.LoadMime(bytes.toString('latin1')),
  LoadMimeBytes: (m, bytes) => m.LoadMimeBytes(bytes),
  LoadMimeBd: (m, bytes) => {
    const bd = new quorvan.BinData();
    succeeds(bd, bd.AppendBinary(bytes));
    return m.LoadMimeBd(bd);
  },
  LoadMimeSb: (m, bytes) => {
    const sb = new quorvan.StringBuilder();
    succeeds(sb, sb.Append(bytes.toString('latin1')));
    return m.LoadMimeSb(sb);
  },
  LoadMimeFile: (m, bytes) => m.LoadMimeFile(folder.write(`m${Math.random().toString(36).slice(2)}.eml`, bytes)),
  'LoadXml(GetXml)': (m, bytes) => {
    const first = new quorvan.Mime();
    succeeds(first, first.LoadMimeBytes(bytes));
    return m.LoadXml(first.GetXml());
  },
};

// Python's reading of the UTF-16 part of each message, as the bytes that it decodes.
const pythonParts = (list) => python(`
import email
out = []
for m in data:
    msg = email.message_from_bytes(bytes.fromhex(m))
    part = [p for p in msg.walk() if p.get_content_charset() in ('utf-16', 'utf-16be')][0]
    out.append(part.get_payload(decode=True).hex())
print(json.dumps(out))`, list.map((b) => b.toString('hex')));

test('every Mime loader keeps the bytes of a marked UTF-16 part, as Python and Email read them back', () => {
  const outputs = [];
  const expected = [];
  for (const [name, message, item] of messages) {
    for (const [loader, load] of Object.entries(loaders)) {
      const label = `${name} / ${loader}`;
      const mime = new quorvan.Mime();
      succeeds(mime, load(mime, message));
      const part = mime.GetPart(1);
      assert.equal(Buffer.from(succeeds(part, part.GetBodyBinary())).toString('hex'), item.toString('hex'), label);
      const out = mime.GetMimeBytes();
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(out));
      if (email.NumAttachments > 0) {
        assert.equal(Buffer.from(email.GetAttachmentData(0)).toString('hex'), item.toString('hex'), label);
        assert.equal(email.GetAttachmentString(0, 'utf-16'), text, label);
      } else if (email.NumRelatedItems > 0) {
        assert.equal(Buffer.from(email.GetRelatedData(0)).toString('hex'), item.toString('hex'), label);
        assert.equal(email.GetRelatedString(0, 'utf-16'), text, label);
      }
      outputs.push(out);
      expected.push([label, item.toString('hex')]);
    }
  }
  pythonParts(outputs).forEach((hex, i) => assert.equal(hex, expected[i][1], expected[i][0]));
});

test('a signature over the loaded message carries the UTF-16 bytes that came, as openssl cms gives them', () => {
  const root = makeRoot();
  const alice = root.issue('/CN=Alice', { key: 'rsa' });
  const verified = [];
  for (const [name, message, item] of messages.filter(([, , item]) => item === marked.be).slice(0, 3)) {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMimeBytes(message));
    succeeds(mime, mime.AddDetachedSignature(alice.cert({ withKey: true })));
    const signed = folder.write(`signed-${verified.length}.eml`, Buffer.from(mime.GetMimeBytes()));
    verified.push([name, run('openssl', ['cms', '-verify', '-CAfile', root.path, '-in', signed]), item]);
  }
  pythonParts(verified.map(([, content]) => content))
    .forEach((hex, i) => assert.equal(hex, verified[i][2].toString('hex'), verified[i][0]));
});

test('a field set on the loaded part keeps a label that reads its marked bytes, as Python reads them', () => {
  const setters = {
    Name: (part) => { part.Name = 'item.txt'; },
    Disposition: (part) => { part.Disposition = 'inline'; },
  };
  const outputs = [];
  for (const [name, message] of messages.filter(([, , item]) => item === marked.be || item === marked.le)) {
    for (const [setter, set] of Object.entries(setters)) {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMimeBytes(message));
      set(mime.GetPart(1));
      outputs.push([`${name} / ${setter}`, mime.GetMimeBytes().toString('hex')]);
    }
  }
  const read = python(`
import email, email.policy
out = []
for m in data:
    msg = email.message_from_bytes(bytes.fromhex(m), policy=email.policy.default)
    part = [p for p in msg.walk() if (p.get_content_charset() or '').startswith('utf-16')][0]
    out.append([part.get_content_charset(), part.get_content()])
print(json.dumps(out))`, outputs.map(([, hex]) => hex));
  read.forEach(([label, content], i) => {
    assert.equal(label, 'utf-16', outputs[i][0]);
    assert.equal(content.replace(/\r?\n$/, ''), text, outputs[i][0]);
  });
});

test('Email keeps the bytes and label of a marked UTF-16 text part through its XML form, as Python reads them', () => {
  // The part alone as the message, and after a plain part, with either mark, in either transfer encoding.
  const alone = (bytes, encoding) => Buffer.from('From: a@example.test\r\nMIME-Version: 1.0\r\n' +
    `Content-Type: text/plain; charset=utf-16\r\nContent-Transfer-Encoding: ${encoding}\r\n\r\n` +
    `${encoding === 'base64' ? bytes.toString('base64') : qp(bytes)}`);
  const emailXml = (message) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(message));
    return email.GetXml();
  };
  const mailman = new quorvan.MailMan();
  const loaders = {
    SetFromXmlText: (xml) => { const e = new quorvan.Email(); succeeds(e, e.SetFromXmlText(xml)); return e; },
    LoadXmlString: (xml) => { const e = new quorvan.Email(); succeeds(e, e.LoadXmlString(xml)); return e; },
    LoadXml: (xml) => { const e = new quorvan.Email(); succeeds(e, e.LoadXml(folder.write('e.xml', xml))); return e; },
    'MailMan.LoadXmlEmailString': (xml) => mailman.LoadXmlEmailString(xml),
    // The form read back is written again the same way.
    'GetXml twice': (xml) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromXmlText(emailXml(Buffer.from(loaders.SetFromXmlText(xml).GetMimeBinary()))));
      return e;
    },
  };
  const outputs = [];
  for (const [order, bytes] of Object.entries(marked)) {
    for (const encoding of ['base64', 'quoted-printable']) {
      for (const [shape, message] of [['inline', written(bytes, encoding, false)], ['alone', alone(bytes, encoding)]]) {
        const xml = emailXml(message);
        for (const [name, load] of Object.entries(loaders)) {
          const email = load(xml);
          assert.ok(email, name);
          if (shape === 'alone') assert.equal(email.Body.replace(/\r\n$/, ''), text, `${order} ${encoding} / ${name}`);
          outputs.push([`${order} ${encoding} ${shape} / ${name}`, bytes, email.GetMimeBinary()]);
        }
      }
    }
  }
  const read = python(`
import email
out = []
for m in data:
    msg = email.message_from_bytes(bytes.fromhex(m))
    part = [p for p in msg.walk() if not p.is_multipart()][-1]
    out.append([part.get_content_charset(), part.get_payload(decode=True).hex()])
print(json.dumps(out))`, outputs.map(([, , out]) => Buffer.from(out).toString('hex')));
  read.forEach((got, i) => assert.deepEqual(got, ['utf-16', outputs[i][1].toString('hex')], outputs[i][0]));
});
