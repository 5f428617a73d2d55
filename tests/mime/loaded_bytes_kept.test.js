'use strict';

// What a loaded message is written again with: a body in the binary encoding keeps its bytes, a lone LF among
// them, in a message whose lines end in LF alone too (Email writes it base64, as it writes such a body
// elsewhere, Mime's byte writers as it came), at the top and in attached messages at any depth; and the
// preamble of the message's multipart stays before its first delimiter. Python's email reads the writings of
// every loader, the sends as aiosmtpd and Postfix take them.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');
const { startSmtpSink } = require('../support/smtp_sink');
const { startPostfix } = require('../support/postfix');

const folder = tempFolder();
let sink;
let postfix;
before(async () => {
  [sink, postfix] = await Promise.all([startSmtpSink(), startPostfix()]);
});
after(async () => {
  await Promise.all([sink.stop(), postfix.stop()]);
});

// Strings are Latin-1 bytes. The data holds a lone LF, a CR LF and UTF-8 bytes.
const data = 'a\nb\xc3\xa9\r\nz';
const dataHex = Buffer.from(data, 'latin1').toString('hex');
const binaryPart = (nl) => `Content-Type: application/octet-stream${nl}Content-Transfer-Encoding: binary${nl}${nl}${data}`;
const textPart = (nl) => `Content-Type: text/plain${nl}${nl}plain text`;
// A message of `parts` under `head` with a preamble; `depth` attached messages wrap the innermost one.
const multipart = (nl, boundary, parts, head = '') => `${head}MIME-Version: 1.0${nl}` +
  `Content-Type: multipart/mixed; boundary="${boundary}"${nl}${nl}pre ${boundary}${nl}${nl}second line${nl}` +
  parts.map((part) => `--${boundary}${nl}${part}${nl}`).join('') + `--${boundary}--${nl}`;
function message(nl, depth, leaf) {
  let inner = multipart(nl, 'D0', [textPart(nl), leaf(nl)], `Subject: depth ${depth}${nl}`);
  for (let level = 1; level <= depth; level++) {
    inner = multipart(nl, `D${level}`, [textPart(nl), `Content-Type: message/rfc822${nl}${nl}${inner}`],
      `Subject: level ${level}${nl}`);
  }
  return Buffer.from(`From: a@example.test${nl}To: b@example.test${nl}${inner}`, 'latin1');
}

const file = (name, bytes) => folder.write(name, bytes);
const utf8 = (bytes) => bytes.toString('utf8');
const loaders = {
  'Email.SetFromMimeBytes': (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(bytes)); return e; },
  'Email.SetFromMimeText': (bytes) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText(utf8(bytes))); return e; },
  'Email.LoadEml': (bytes) => { const e = new quorvan.Email(); succeeds(e, e.LoadEml(file('in.eml', bytes))); return e; },
  'Mime.LoadMimeBytes': (bytes) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(bytes)); return m; },
  'Mime.LoadMime': (bytes) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMime(utf8(bytes))); return m; },
  'Mime.LoadMimeFile': (bytes) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeFile(file('in.mime', bytes))); return m; },
};
const mailman = () => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port });
const emailWriters = {
  GetMimeBinary: (e) => Buffer.from(e.GetMimeBinary()),
  GetMime: (e) => Buffer.from(e.GetMime(), 'utf8'),
  SaveEml: (e) => { succeeds(e, e.SaveEml(folder.path('out.eml'))); return fs.readFileSync(folder.path('out.eml')); },
  'MailMan.RenderToMimeBytes': (e) => Buffer.from(mailman().RenderToMimeBytes(e)),
  'MailMan.SendEmail': (e) => { const m = mailman(); succeeds(m, m.SendEmail(e)); return sink.lastReceived(); },
};
const mimeWriters = {
  GetMime: (m) => Buffer.from(m.GetMime(), 'utf8'),
  GetMimeBytes: (m) => Buffer.from(m.GetMimeBytes()),
  SaveMime: (m) => { succeeds(m, m.SaveMime(folder.path('out.mime'))); return fs.readFileSync(folder.path('out.mime')); },
};

// For each message: the top multipart's preamble (line ends as LF) and each leaf's decoded bytes, attached
// messages walked into.
const readings = (messages) => python(`
import email
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed))
    pre = None if m.preamble is None else m.preamble.replace('\\r\\n', '\\n')
    out.append([pre, [p.get_payload(decode=True).hex() for p in m.walk() if not p.is_multipart()]])
print(json.dumps(out))`, messages.map((bytes) => bytes.toString('hex')));

test('every loader and writer keeps binary data and the top preamble, in LF and CR LF lines, at any depth', () => {
  const rows = [];
  for (const nl of ['\n', '\r\n']) {
    for (const depth of [0, 1, 2]) {
      for (const [leafName, leaf] of [['binary data', binaryPart], ['ASCII text', textPart]]) {
        const input = message(nl, depth, leaf);
        for (const [loaderName, load] of Object.entries(loaders)) {
          const writers = loaderName.startsWith('Email') ? emailWriters : mimeWriters;
          for (const [writerName, write] of Object.entries(writers)) {
            rows.push({ name: `${JSON.stringify(nl)} depth ${depth} ${leafName} ${loaderName} -> ${writerName}`, input,
              written: write(load(input)) });
          }
        }
      }
    }
  }
  const read = readings(rows.flatMap((row) => [row.input, row.written]));
  // The fixture reads as meant: the preamble of two lines, and the data whole in the innermost message.
  assert.equal(read[0][0], 'pre D0\n\nsecond line');
  assert.ok(read[0][1].includes(dataHex));
  const wrong = rows.filter((row, i) => JSON.stringify(read[2 * i + 1]) !== JSON.stringify(read[2 * i]))
    .map((row) => `${row.name}: ${JSON.stringify(read[rows.indexOf(row) * 2 + 1])}`);
  assert.deepEqual(wrong, []);
});

test('Postfix at its defaults takes binary data of an LF message in base64, with the preamble, every line in CR LF', () => {
  const client = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port });
  for (const depth of [0, 2]) {
    const input = message('\n', depth, binaryPart);
    const e = loaders['Email.SetFromMimeBytes'](input);
    e.AddHeaderField('X-Mark', `binary-${depth}`);
    succeeds(client, client.SendEmail(e));
    const arrived = postfix.arrived(`binary-${depth}`);
    assert.ok(arrived, `message ${depth} arrived`);
    const [inputRead, arrivedRead] = readings([input, Buffer.from(arrived, 'latin1')]);
    assert.deepEqual(arrivedRead, inputRead);
    // aiosmtpd keeps what DATA carried: no bare CR or LF in it.
    const m = mailman();
    succeeds(m, m.SendEmail(e));
    assert.doesNotMatch(sink.lastReceived().toString('latin1'), /[^\r]\n|\r[^\n]/);
  }
});
