'use strict';

// Text that a caller sets goes out under the label of the charset that its bytes are in, wherever the label
// it replaces names no charset to other readers: Mime.SetBodyFromEncoded's decoded bytes in base64 or
// quoted-printable under a label that names a charset only as this library reads it, and text set under a
// label that names a charset not known here, by Mime's writers and by Email's XML forms as by its MIME
// writers. Python's email reads the text that the object holds. A label that names a charset, and a
// received part left alone, are written as before.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');

const folder = tempFolder();
const part = (label) => `Content-Type: text/plain; ${label}\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n`;
const mimeBytes = (label, nested) => Buffer.from(nested
  ? `MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="BB"\r\n\r\n--BB\r\n${part(label)}--BB--\r\n`
  : `MIME-Version: 1.0\r\n${part(label)}`, 'latin1');
const emailBytes = (label) => Buffer.concat([Buffer.from('From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\n'),
  mimeBytes(label, false)]);

// The last text/plain leaf as Python's email reads it: its charset and text, or why it has none.
const reads = (messages) => python(`
import email, email.policy
out = []
for hexed in data:
    try:
        m = email.message_from_bytes(bytes.fromhex(hexed), policy=email.policy.default)
        leaf = [p for p in m.walk() if p.get_content_type() == 'text/plain'][-1]
        out.append([str(leaf.get_param('charset')), leaf.get_content()])
    except Exception as error:
        out.append(['', 'unreadable: ' + type(error).__name__])
print(json.dumps(out))`, messages.map((b) => Buffer.from(b).toString('hex')));

const mimeWriters = {
  GetMimeBytes: (m) => Buffer.from(m.GetMimeBytes()),
  SaveMime: (m) => { const file = folder.path('m.eml'); succeeds(m, m.SaveMime(file)); return folder.read('m.eml'); },
  'GetXml>LoadXml>GetMimeBytes': (m) => {
    const x = new quorvan.Mime();
    succeeds(x, x.LoadXml(m.GetXml()));
    return Buffer.from(x.GetMimeBytes());
  },
};
// The bytes in base64 and in quoted-printable: UTF-8 and Latin-1 ones, which the part's charset reads.
const qp = (bytes) => [...bytes].map((c) => (c < 128 ? String.fromCharCode(c) : `=${c.toString(16).toUpperCase()}`)).join('');
const encoded = [];
for (const bytes of [Buffer.from('t\u00e9\u20ac', 'utf8'), Buffer.from('na\xefve', 'latin1')]) {
  encoded.push([`base64 ${bytes.toString('hex')}`, 'base64', bytes.toString('base64')]);
  encoded.push([`quoted-printable ${bytes.toString('hex')}`, 'quoted-printable', qp(bytes)]);
}

// Rows of [name, the bytes written, the text that the object holds].
const mimeRows = (labels, edits) => {
  const rows = [];
  for (const label of labels) for (const nested of [false, true]) for (const [edit, act] of edits) {
    for (const [writer, write] of Object.entries(mimeWriters)) {
      const top = new quorvan.Mime();
      succeeds(top, top.LoadMimeBytes(mimeBytes(label, nested)));
      const m = nested ? top.GetPart(0) : top;
      act(m);
      rows.push([`[${label}] ${nested ? 'part 0' : 'top'} ${edit}, ${writer}`, write(m), m.GetBodyDecoded().replace(/\r\n$/, '')]);
    }
  }
  return rows;
};
const wrongOf = (rows, keepsLabel) => {
  const read = reads(rows.map(([, bytes]) => bytes));
  return rows.flatMap(([name, , text], i) => {
    const [charset, got] = read[i];
    const labelOk = keepsLabel ? keepsLabel(name, charset) : true;
    return got.replace(/\n$/, '') === text.replace(/\r\n/g, '\n') && labelOk ? [] : [`${name}: ${charset} ${JSON.stringify(got)}`];
  });
};

const encodedEdits = encoded.map(([name, encoding, text]) => [`SetBodyFromEncoded ${name}`,
  (m) => succeeds(m, m.SetBodyFromEncoded(encoding, text))]);
const textEdits = [
  ['SetBody', (m) => succeeds(m, m.SetBody('t\u00e9\u20ac'))],
  ['SetBodyFromPlainText', (m) => succeeds(m, m.SetBodyFromPlainText('t\u00e9\u20ac'))],
];

test('decoded bytes set under a label that names no charset go out under the charset that reads them', () => {
  const labels = ['charset=""', "charset*=''", 'charset=x', "charset*=''x", 'Charset=u8', "charset*=utf-8''"];
  assert.deepEqual(wrongOf(mimeRows(labels, encodedEdits)), []);
});

test('text set under a label that names a charset not known here goes out under its own', () => {
  const labels = ['charset=x-unknown', 'charset=unknown-8bit', 'charset="x y"'];
  assert.deepEqual(wrongOf(mimeRows(labels, [...textEdits, ...encodedEdits])), []);

  // Email's XML forms name the charset that its MIME writers give the text.
  const forms = {
    'MIME load': (e) => e,
    LoadXmlString: (e) => { const x = new quorvan.Email(); succeeds(x, x.LoadXmlString(e.GetXml())); return x; },
    SetFromXmlText: (e) => { const x = new quorvan.Email(); succeeds(x, x.SetFromXmlText(e.GetXml())); return x; },
    'EmailBundle XML': (e) => {
      const b = new quorvan.EmailBundle();
      const back = new quorvan.EmailBundle();
      succeeds(b, b.AddEmail(e));
      succeeds(back, back.LoadXmlString(b.GetXml()));
      return back.GetEmail(0);
    },
  };
  const setters = [
    ['Body', (e) => { e.Body = 't\u00e9\u20ac'; }],
    ['SetTextBody', (e) => e.SetTextBody('t\u00e9\u20ac', 'text/plain')],
    ['AppendToBody', (e) => { e.Body = 't'; e.AppendToBody('\u00e9\u20ac'); }],
  ];
  const rows = [];
  for (const label of labels) for (const [setter, set] of setters) for (const [form, via] of Object.entries(forms)) {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(emailBytes(label)));
    set(e);
    rows.push([`[${label}] Email ${setter}, ${form}`, Buffer.from(via(e).GetMimeBinary()), 't\u00e9\u20ac']);
  }
  assert.deepEqual(wrongOf(rows), []);
});

test('a label that names a charset, and a received part left alone, are written as before', () => {
  const named = mimeRows(['charset=utf-8', 'charset=windows-1252'], [encodedEdits[0], encodedEdits[1], textEdits[0]]);
  assert.deepEqual(wrongOf(named, (name, charset) => name.startsWith(`[charset=${charset}]`)), []);
  // Left alone, a part under an unknown label keeps its label and bytes in every writer and form.
  const kept = [];
  for (const label of ['charset=x-unknown', 'charset=""']) {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(mimeBytes(label, false)));
    for (const write of Object.values(mimeWriters)) kept.push([label, write(m)]);
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(emailBytes(label)));
    const x = new quorvan.Email();
    succeeds(x, x.LoadXmlString(e.GetXml()));
    kept.push([label, Buffer.from(e.GetMimeBinary()), Buffer.from(x.GetMimeBinary())]);
  }
  const bodies = python(`
import email
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed))
    leaf = [p for p in m.walk() if not p.is_multipart()][-1]
    out.append([leaf.get('content-type'), leaf.get_payload(decode=True).hex()])
print(json.dumps(out))`, kept.flatMap(([, ...messages]) => messages.map((b) => Buffer.from(b).toString('hex'))));
  const wanted = Buffer.from('caf\xe9\r\n', 'latin1').toString('hex');
  for (const [type, body] of bodies) {
    assert.match(type.toLowerCase(), /charset=("?x-unknown"?|"")/, type);
    assert.equal(body, wanted, type);
  }
});
