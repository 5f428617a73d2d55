'use strict';

// What an e-mail says of its parts is what its writers write: a received body moved beside a new alternative
// goes on as it came; an attachment's Content-Type reads as it is written; a short charset name that belongs
// to a charset not read here names none; a header name is read without the blanks around it when removed.
// Python's email and codecs are the readers.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds, tempFolder } = require('../support');

const folder = tempFolder();
const single = (type, charset, body) => Buffer.from('From: a@example.test\r\nTo: b@example.test\r\n' +
  `MIME-Version: 1.0\r\nContent-Type: ${type}; charset=${charset}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n` +
  body, 'latin1');

// Every leaf as Python reads it: type, charset label, transfer encoding, decoded text.
const leavesOf = (messages) => python(`
import email
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed))
    out.append([[p.get_content_type(), p.get_content_charset(), p.get('Content-Transfer-Encoding'),
                 p.get_payload(decode=True).decode(p.get_content_charset() or 'utf-8')]
                for p in m.walk() if not p.is_multipart()])
print(json.dumps(out))`, messages.map((b) => Buffer.from(b).toString('hex')));

test('a received single body moved beside a new alternative keeps its bytes, label and encoding', () => {
  const received = {
    'html windows-1252': single('text/html', 'windows-1252', '<p>old \x80</p>\r\n'),
    'html iso-8859-1': single('text/html', 'iso-8859-1', '<p>caf\xe9</p>\r\n'),
    'plain iso-8859-1': single('text/plain', 'iso-8859-1', 'caf\xe9\r\n'),
    'plain us-ascii': single('text/plain', 'us-ascii', 'plain\r\n'),
  };
  // [member, the type it adds, how, the text Python must read in the added part]
  const adders = [
    ['AddiCalendarAlternativeBody', 'text/calendar',
      (e) => e.AddiCalendarAlternativeBody('BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n', 'REQUEST'), 'BEGIN:VCALENDAR'],
    ['AddHtmlAlternativeBody (CJK)', 'text/html', (e) => e.AddHtmlAlternativeBody('<p>日本</p>'), '日本'],
    ['AddHtmlAlternativeBody (ASCII)', 'text/html', (e) => e.AddHtmlAlternativeBody('<p>x</p>'), '<p>x</p>'],
    ['AddPlainTextAlternativeBody (CJK)', 'text/plain', (e) => e.AddPlainTextAlternativeBody('日本'), '日本'],
    ['AddPlainTextAlternativeBody (ASCII)', 'text/plain', (e) => e.AddPlainTextAlternativeBody('x'), 'x'],
    // The attachments and related items move the body into a multipart the same way.
    ['AddStringAttachment', 'text/plain', (e) => e.AddStringAttachment('s.txt', 'att 日本'), 'att 日本', true],
    ['AddFileAttachment', 'text/plain', (e) => e.AddFileAttachment(file) !== null, 'file 日本', true],
    ['AddRelatedString', 'text/plain', (e) => e.AddRelatedString('r.txt', 'rel 日本', 'utf-8') !== null,
      'rel 日本', true],
  ];
  const file = folder.write('f.txt', 'file 日本');
  const rows = [];
  for (const [shape, bytes] of Object.entries(received)) for (const [member, added, add, text, beside] of adders) {
    // A body of the old part's own type takes its place, as the members document.
    if (!beside && shape.startsWith(added.slice(5))) continue;
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(bytes));
    const before = e.GetMimeBinary();
    succeeds(e, add(e));
    rows.push({ name: `${member} over ${shape}`, before, after: e.GetMimeBinary(), added, text });
  }
  // The ordinary use: a new e-mail's plain body, then an HTML alternative.
  const fresh = new quorvan.Email();
  fresh.Body = 'plain caf\u00e9';
  const before = fresh.GetMimeBinary();
  succeeds(fresh, fresh.AddHtmlAlternativeBody('<p>html 日本</p>'));
  rows.push({ name: 'AddHtmlAlternativeBody over a new plain body', before, after: fresh.GetMimeBinary(),
    added: 'text/html', text: 'html 日本' });

  const read = leavesOf(rows.flatMap((r) => [r.before, r.after]));
  const wrong = rows.flatMap((row, i) => {
    const [[old], after] = [read[2 * i], read[2 * i + 1]];
    const kept = after.find((leaf) => leaf[0] === old[0]);
    const addedLeaf = after.findLast((leaf) => leaf[0] === row.added);
    const faults = [];
    if (row.name.endsWith('new plain body')) {
      if (!kept || kept[3] !== old[3]) faults.push(`old text ${JSON.stringify(kept)}`);
    } else if (JSON.stringify(kept) !== JSON.stringify(old)) {
      faults.push(`old part ${JSON.stringify(old)} became ${JSON.stringify(kept)}`);
    }
    if (!addedLeaf || !addedLeaf[3].includes(row.text)) faults.push(`added part ${JSON.stringify(addedLeaf)}`);
    return faults.length ? [`${row.name}: ${faults.join('; ')}`] : [];
  });
  assert.deepEqual(wrong, []);
});

test("an attachment's Content-Type reads as its writers write it", () => {
  const textFile = folder.write('t.txt', Buffer.from('caf\u00e9 \u017e\n', 'utf8'));
  const asciiFile = folder.write('a.txt', 'plain ascii\n');
  const dataFile = folder.write('d.bin', Buffer.from([0, 1, 2, 255]));
  const bd = new quorvan.BinData();
  bd.AppendBinary(Buffer.from('caf\u00e9\n', 'utf8'));
  const adders = {
    'AddFileAttachment (8-bit text)': (e) => e.AddFileAttachment(textFile) !== null,
    'AddFileAttachment (ASCII text)': (e) => e.AddFileAttachment(asciiFile) !== null,
    'AddFileAttachment (data)': (e) => e.AddFileAttachment(dataFile) !== null,
    'AddFileAttachment2 text/plain': (e) => e.AddFileAttachment2(textFile, 'text/plain'),
    'AddDataAttachment .txt': (e) => e.AddDataAttachment('x.txt', Buffer.from('caf\u00e9\n', 'utf8')),
    'AddDataAttachment2 text/plain': (e) => e.AddDataAttachment2('x.txt', Buffer.from('abc\n'), 'text/plain'),
    'AddAttachmentBd text/plain': (e) => e.AddAttachmentBd('x.txt', bd, 'text/plain'),
    'AddStringAttachment': (e) => e.AddStringAttachment('s.txt', 'caf\u00e9'),
    'AddStringAttachment2 iso-8859-1': (e) => e.AddStringAttachment2('s.txt', 'caf\u00e9', 'iso-8859-1'),
  };
  const rows = [];
  for (const [name, add] of Object.entries(adders)) {
    const e = new quorvan.Email();
    e.Body = 'hi';
    assert.ok(add(e), name);
    rows.push({ name, header: e.GetAttachmentHeader(0, 'Content-Type'),
      charset: e.GetAttachmentAttr(0, 'Content-Type', 'charset'),
      format: e.GetAttachmentAttr(0, 'Content-Type', 'format'), written: e.GetMimeBinary() });
  }
  const read = python(`
import email
out = []
for hexed in data:
    m = email.message_from_bytes(bytes.fromhex(hexed))
    part = [p for p in m.walk() if p.get_filename()][0]
    out.append([' '.join(part['Content-Type'].split()), part.get_param('charset'), part.get_param('format')])
print(json.dumps(out))`, rows.map((r) => Buffer.from(r.written).toString('hex')));
  const wrong = rows.flatMap((row, i) => {
    const [header, charset, format] = read[i];
    return row.header === header && row.charset === charset && row.format === format ? [] :
      [`${row.name}: getters ${JSON.stringify([row.header, row.charset, row.format])}, written ${JSON.stringify(read[i])}`];
  });
  assert.deepEqual(wrong, []);
});

test('a short name of a charset not read here names none, and the others read as Python reads them', () => {
  const sample = Buffer.from([0x41, 0x7b, 0xa1, 0xbe, 0xe9]);
  // Names of ISO-8859-10 and -14, HP Roman-8 and -9, and the national variants of ISO 646.
  const unread = ['l6', 'L8', '"l6"', 'r8', 'r9', 'de', 'uk', 'gb', 'fr', 'no', 'se', 'jp', 'cn', 'es', 'pt'];
  const rows = [];
  for (const name of unread) {
    const d = new quorvan.BinData();
    d.AppendBinary(sample);
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(single('text/plain', name, '\x41\x7b\xa1\xbe\xe9\r\n')));
    const sb = new quorvan.StringBuilder();
    const charset = new quorvan.Charset();
    rows.push([name, d.GetString(name), e.Charset, charset.CharsetToCodePage(name), sb.Append('x') && sb.GetEncoded('base64', name)]);
  }
  assert.deepEqual(rows.filter(([, text, label, page, encoded]) =>
    text !== null || label !== '' || page !== 0 || encoded !== null), []);

  // Names read here: as Python's codecs read them, as a label and as an argument.
  const read = ['l1', 'l2', 'l4', 'l5', 'l7', 'l9', 'us', 'windows-1252', 'iso-8859-15'];
  const bytesOf = { us: Buffer.from('A{b') };
  const cells = read.map((name) => [name, (bytesOf[name] || sample).toString('hex')]);
  const expected = python(`
print(json.dumps([bytes.fromhex(h).decode(n) for n, h in data]))`, cells);
  const got = cells.map(([name, hex]) => {
    const d = new quorvan.BinData();
    d.AppendBinary(Buffer.from(hex, 'hex'));
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.concat([single('text/plain', name, ''), Buffer.from(hex, 'hex')])));
    return [d.GetString(name), e.Body];
  });
  assert.deepEqual(got, expected.map((text) => [text, text]));

});

test('RemoveHeaderField reads the name without the blanks around it, as the getters do', () => {
  const plain = Buffer.from('From: a@example.test\r\nSubject: s\r\nX-A: 1\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\nhi\r\n');
  const eightBit = single('text/plain', 'iso-8859-1', 'caf\xe9\r\n');
  const fields = ['X-A', 'Content-Type', 'Content-Transfer-Encoding', 'Subject'];
  const spellings = (name) => [` ${name.toUpperCase()} `, `\t${name}`, `${name.toLowerCase()} `];
  const outcome = (bytes, name) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(bytes));
    e.RemoveHeaderField(name);
    const removed = e.LastMethodSuccess;
    const reason = removed ? '' : e.LastErrorText.match(/The body is written under this field[^\n]*/)?.[0];
    const header = Buffer.from(e.GetMimeBinary()).toString('latin1').split('\r\n\r\n')[0];
    return [removed, e.GetHeaderField(name), header.split('\r\n').map((l) => l.split(':')[0]), reason];
  };
  const wrong = [];
  for (const [shape, bytes] of [['7-bit', plain], ['8-bit', eightBit]]) for (const field of fields) {
    const exact = outcome(bytes, field);
    for (const name of spellings(field)) {
      const got = outcome(bytes, name);
      if (JSON.stringify(got) !== JSON.stringify(exact))
        wrong.push(`${shape} ${JSON.stringify(name)}: ${JSON.stringify(got)} where ${JSON.stringify(field)} gives ${JSON.stringify(exact)}`);
    }
  }
  assert.deepEqual(wrong, []);
  // The field the 8-bit body needs stays, with the reason; a field it does not need goes.
  assert.equal(outcome(eightBit, ' CONTENT-TYPE ')[0], false);
  assert.equal(outcome(plain, ' CONTENT-TYPE ')[2].includes('Content-Type'), false);
});
