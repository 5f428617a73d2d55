'use strict';

// The XML form keeps every mailbox of From, Reply-To, To and Cc, and every group with its name, whichever
// class writes and reads it: what Python's email reads in the message that comes back is what it reads in
// the message that went in.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, python, succeeds, tempFolder } = require('../support');
const { bundleOf, emailOf, mimeOf } = require('../support/loaders');

const folder = tempFolder();

// The header is given as bytes, one character for each.
const utf8InHeader = (text) => Buffer.from(text).toString('latin1');
const shapes = {
  group: 'team: a@example.test, "B, b" <b@example.test>;',
  'two groups': 'team: a@example.test;, undisclosed-recipients:;',
  'empty group': 'undisclosed-recipients:;',
  'group among mailboxes': 'x@example.test, team: a@example.test;, y@example.test',
  comments: 'a@example.test (Alice A), b@example.test (Bob)',
  'comment by the name': '(lead) Alice <a@example.test>, Bob (x) <b@example.test>',
  'quoted name with a comma': '"Doe, John" <j@example.test>, x@example.test',
  'quoted name with escapes': '"A \\"Q\\" B" <q@example.test>, "(not a comment)" <r@example.test>',
  'encoded words': '=?utf-8?B?w4lsw6g=?= <e@example.test>, =?iso-8859-1?Q?Andr=E9?= <a@example.test>',
  'encoded word with a comma': '=?utf-8?Q?Doe=2C_J?= <d@example.test>, c@example.test',
  folded: 'a@example.test,\r\n b@example.test,\r\n\tC Name\r\n <c@example.test>',
  'bare list': 'a@example.test, b@example.test',
  'angle brackets only': '<a@example.test>',
  'source route': 'Bob <@relay.test:b@example.test>',
  'group, UTF-8 names': utf8InHeader('Équipe: a@example.test, Élè <e@example.test>;'),
  'group, encoded name': '=?utf-8?Q?=C3=89quipe?=: a@example.test, =?utf-8?B?w4lsw6g=?= <e@example.test>;',
  '12 addresses': Array.from({ length: 12 }, (_, i) => `"Person Number ${i}" <person${i}@example.test>`).join(', '),
};
const fields = ['From', 'Reply-To', 'To', 'Cc'];
// The name element holds a comment beside the name as part of it, which a reader then takes for the name.
const nameWithComment = new Set(['comment by the name']);

function source(field, value) {
  const header = { From: 'Sender <s@example.test>', To: 't@example.test', [field]: value };
  const lines = Object.entries(header).map(([name, text]) => `${name}: ${text}\r\n`);
  return Buffer.from(
    `${lines.join('')}Subject: s\r\nDate: Fri, 01 Jan 2027 00:00:00 +0000\r\nMessage-ID: <1@example.test>\r\n` +
      'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n',
    'latin1',
  );
}

let files = 0;
const saved = (object, extension) => {
  const file = folder.path(`${++files}.${extension}`);
  succeeds(object, object.SaveXml(file));
  return file;
};
const readBack = (object, call, argument, out) => {
  succeeds(object, object[call](argument));
  return out(object);
};
const emailBytes = (message) => message.GetMimeBinary();
const firstOfBundle = (bundle) => {
  assert.equal(bundle.MessageCount, 1);
  return bundle.GetEmail(0).GetMimeBinary();
};

// Each writer with each reader of what it writes.
const paths = {
  'Email.GetXml, SetFromXmlText': (m) =>
    readBack(new quorvan.Email(), 'SetFromXmlText', emailOf(m).GetXml(), emailBytes),
  // With replace patterns, the recipients go as their lists, which a group's name is not among.
  'Email.GetXml of a template, SetFromXmlText': (m) => {
    const template = emailOf(m);
    succeeds(template, template.SetReplacePattern('{{n}}', 'Ann'));
    return readBack(new quorvan.Email(), 'SetFromXmlText', template.GetXml(), emailBytes);
  },
  'Email.SaveXml, LoadXml': (m) => readBack(new quorvan.Email(), 'LoadXml', saved(emailOf(m), 'xml'), emailBytes),
  'Email.GetXml, MailMan.LoadXmlEmailString': (m) => {
    const read = new quorvan.MailMan().LoadXmlEmailString(emailOf(m).GetXml());
    return read.GetMimeBinary();
  },
  'Mime.GetXml, LoadXml': (m) =>
    readBack(new quorvan.Mime(), 'LoadXml', mimeOf(m).GetXml(), (r) => r.GetMimeBytes()),
  'Mime.SaveXml, LoadXmlFile': (m) =>
    readBack(new quorvan.Mime(), 'LoadXmlFile', saved(mimeOf(m), 'xml'), (r) => r.GetMimeBytes()),
  'EmailBundle.GetXml, LoadXmlString': (m) =>
    readBack(new quorvan.EmailBundle(), 'LoadXmlString', bundleOf(m).GetXml(), firstOfBundle),
  'EmailBundle.SaveXml, LoadXml': (m) =>
    readBack(new quorvan.EmailBundle(), 'LoadXml', saved(bundleOf(m), 'xml'), firstOfBundle),
  'Email.GetXml, LoadXmlString': (m) =>
    readBack(new quorvan.Email(), 'LoadXmlString', emailOf(m).GetXml(), emailBytes),
  'Email.SaveXml, MailMan.LoadXmlEmail': (m) => new quorvan.MailMan().LoadXmlEmail(saved(emailOf(m), 'xml')).GetMimeBinary(),
  'Mime.GetXml, Email.SetFromXmlText': (m) =>
    readBack(new quorvan.Email(), 'SetFromXmlText', mimeOf(m).GetXml(), emailBytes),
  'EmailBundle.GetXml, MailMan.LoadXmlString': (m) =>
    firstOfBundle(new quorvan.MailMan().LoadXmlString(bundleOf(m).GetXml())),
  'EmailBundle.SaveXml, MailMan.LoadXmlFile': (m) =>
    firstOfBundle(new quorvan.MailMan().LoadXmlFile(saved(bundleOf(m), 'xml'))),
};

// Per message, for the field: how many there are, the groups (name and members; null is the name of the
// mailboxes outside a group) and every mailbox's display name and address.
function pythonReads(messages, field) {
  return python(
    `
import email, email.policy
# A header's 8-bit bytes are read as escapes: read them as the UTF-8 that they are.
text_of = lambda name: name.encode('utf-8', 'surrogateescape').decode('utf-8', 'replace') if name else name
out = []
for text in data['messages']:
    raw = text.encode('latin-1')
    m = email.message_from_bytes(raw, policy=email.policy.default)
    plain = email.message_from_bytes(raw)
    values = plain.get_all(data['field']) or []
    groups = m[data['field']].groups if values else []
    out.append({'fields': len(values),
                'groups': [[text_of(g.display_name), [a.addr_spec for a in g.addresses]] for g in groups],
                'mailboxes': [[text_of(a.display_name), a.addr_spec] for g in groups for a in g.addresses]})
print(json.dumps(out))`,
    { messages: messages.map((m) => m.toString('latin1')), field },
  );
}

test('every mailbox and group of an address field comes back from each XML round trip', () => {
  const failures = [];
  for (const field of fields) {
    const sources = Object.entries(shapes).map(([shape, value]) => ({ shape, mime: source(field, value) }));
    const rows = sources.flatMap(({ shape, mime }, from) =>
      Object.entries(paths).map(([path, trip]) => ({ shape, path, from, out: trip(mime) })),
    );
    const read = pythonReads([...sources.map((s) => s.mime), ...rows.map((r) => r.out)], field);
    rows.forEach((row, i) => {
      const seen = (r) => [r.fields, r.groups, nameWithComment.has(row.shape) ? null : r.mailboxes];
      const [want, got] = [read[row.from], read[sources.length + i]];
      if (JSON.stringify(seen(got)) !== JSON.stringify(seen(want)))
        failures.push(`${field} | ${row.shape} | ${row.path}: ${JSON.stringify(want)} became ${JSON.stringify(got)}`);
    });
  }
  assert.deepEqual(failures, []);
});

// Mailboxes with only blanks or a ';' between them are one malformed mailbox to the readers of the text,
// Python among them: no copy makes a clean list of them, with the second as a mailbox of its own.
test('a mailbox field that is no list of mailboxes comes back from each XML round trip as its readers take it', () => {
  const malformed = ['a@example.test evil@evil.test', '<a@example.test> <evil@evil.test>',
    'Ann <a@example.test> <evil@evil.test>', 'a@example.test; evil@evil.test'];
  const failures = [];
  for (const field of ['From', 'Reply-To', 'Sender', 'Return-Path']) {
    const sources = malformed.map((value) => source(field, value));
    const rows = sources.flatMap((mime, from) => Object.entries(paths).map(([path, trip]) => ({ path, from, out: trip(mime) })));
    // Python has no reader of Return-Path, which holds one path: its copy names only the first.
    const read = field === 'Return-Path' ? null : pythonReads([...sources, ...rows.map((r) => r.out)], field);
    rows.forEach((row, i) => {
      const text = row.out.toString('latin1').split('\r\n\r\n')[0].replace(/\r\n[ \t]/g, ' ');
      const value = text.split('\r\n').filter((line) => line.toLowerCase().startsWith(`${field.toLowerCase()}:`));
      const label = `${field} | ${malformed[row.from]} | ${row.path}`;
      if (value.length !== 1 || /, *<?evil@/.test(value[0]))
        failures.push(`${label}: ${JSON.stringify(value)}`);
      if (read && JSON.stringify(read[sources.length + i].mailboxes) !== JSON.stringify(read[row.from].mailboxes))
        failures.push(`${label}: ${JSON.stringify(read[row.from].mailboxes)} became ${JSON.stringify(read[sources.length + i].mailboxes)}`);
    });
  }
  const seed = fs.readFileSync(`${__dirname}/../../fuzz/seeds/email_load/names_alone_in_lists.eml`);
  for (const [path, trip] of Object.entries(paths)) {
    const header = trip(seed).toString('latin1').split('\r\n\r\n')[0];
    if (/^(reply-to|return-path):.*,\s*<?evil@/im.test(header)) failures.push(`seed | ${path}: ${header}`);
  }
  assert.deepEqual(failures, []);
});

test('a list of From mailboxes comes back joined as the setters join them', () => {
  const mime = source('From', 's@example.test, "Doe, J" <o@example.test>');
  for (const [path, trip] of Object.entries(paths)) {
    const copy = emailOf(trip(mime));
    assert.doesNotMatch(copy.From, /\t/, path);
    assert.match(copy.GetMime(), /^from: s@example\.test, "Doe, J" <o@example\.test>\r$/im, path);
  }
});

test('a single From and a list of To keep the elements that stored documents have', () => {
  const xml = emailOf(source('To', '"Doe, John" <j@example.test>, x@example.test')).GetXml();
  assert.match(xml, /<from>\s*<address>\s*<addr>s@example\.test<\/addr>\s*<name>Sender<\/name>\s*<\/address>\s*<\/from>/);
  assert.match(xml, /<to>\s*<address>\s*<addr>j@example\.test<\/addr>\s*<name>Doe, John<\/name>\s*<\/address>\s*<address>\s*<addr>x@example\.test<\/addr>\s*<name\s*\/>\s*<\/address>\s*<\/to>/);
});

// A group holding a control character, which XML cannot carry, goes in a word of the "8bit" charset: every
// writer gives the form, and every reader gives the group back as it came, control byte and all.
test('a group holding a control character goes through each XML round trip as it came', () => {
  const value = 'team: a@example.test, b\x01c <b@example.test>;';
  const mime = source('Cc', value);
  const outs = Object.values(paths).map((trip) => trip(mime));
  for (const [i, path] of Object.keys(paths).entries()) {
    const unfolded = outs[i].toString('latin1').split('\r\n\r\n')[0].replace(/\r\n[ \t]+/g, ' ');
    assert.ok(unfolded.split('\r\n').some((line) => line.toLowerCase() === `cc: ${value}`), `${path}: ${unfolded}`);
  }
  const members = pythonReads([mime, ...outs], 'Cc').map((r) => r.groups.map(([, addresses]) => addresses));
  assert.deepEqual(members[0], [['a@example.test', 'b@example.test']]);
  for (const [i, path] of Object.keys(paths).entries()) assert.deepEqual(members[i + 1], members[0], path);
  assert.match(mimeOf(mime).GetXml(), /<cc>=\?8bit\?B\?[^<]+\?=<\/cc>/);
});

// Bytes that are no UTF-8 in a header that is (a field holds UTF-8 text), nor windows-1252, which the XML
// cannot hold as they are, go in a word of the "8bit" charset: the document is UTF-8 and loads, with the
// group's members.
test('a group holding bytes that are not UTF-8 goes through each XML round trip with its members', () => {
  const group = source('Cc', 'T\x81am: a@example.test, \x81\x8d <e@example.test>;');
  const mime = Buffer.concat([Buffer.from(`Comments: ${utf8InHeader('é')}\r\n`, 'latin1'), group]);
  const outs = Object.values(paths).map((trip) => trip(mime));
  const members = pythonReads([mime, ...outs], 'Cc').map((r) => r.groups.map(([, addresses]) => addresses));
  assert.deepEqual(members[0], [['a@example.test', 'e@example.test']]);
  for (const [i, path] of Object.keys(paths).entries()) assert.deepEqual(members[i + 1], members[0], path);
  const xml = mimeOf(mime).GetXml();
  assert.match(xml, /<cc>=\?8bit\?B\?[^<]+\?=<\/cc>/);
});

// The field writer makes a list of mailboxes again only where the text is one: a text that is no list, given
// to an XML loader or a Mime setter, is written as it was given by every writer that makes the field again,
// so that no reader finds a mailbox that was never listed as one.
test('a field of addresses given as text that is no list of mailboxes is written as given by every writer', () => {
  const malformed = ['a@example.test evil@evil.test', '<a@example.test> <evil@evil.test>',
    'Ann <a@example.test> <evil@evil.test>', 'a@example.test; evil@evil.test'];
  const ordinary = ['a@example.test, "Doe, J" <j@example.test>', 'Ann <a@example.test>'];
  const escaped = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const xmlOf = (field, value) => {
    const e = emailOf(source('To', 't@example.test'));
    succeeds(e, e.AddHeaderField(field, 'r@example.test'));
    return e.GetXml().replace(new RegExp(`<${field.toLowerCase()}>[\\s\\S]*?</${field.toLowerCase()}>`), `<${field.toLowerCase()}>${escaped(value)}</${field.toLowerCase()}>`);
  };
  // Each makes the field again: a charset change, or the header text.
  const emailWriters = {
    'Charset, GetMimeBinary': (e) => { e.Charset = 'utf-8'; return e.GetMimeBinary(); },
    Header: (e) => Buffer.from(`${e.Header}\r\n\r\n`),
    'Charset, RenderToMimeBytes': (e) => { e.Charset = 'utf-8'; renderer = new quorvan.MailMan(); return renderer.RenderToMimeBytes(e); },
  };
  let renderer;
  const makers = {
    'Email.SetFromXmlText': (field, value) => readBack(new quorvan.Email(), 'SetFromXmlText', xmlOf(field, value), (e) => e),
    'Email.LoadXml': (field, value) => readBack(new quorvan.Email(), 'LoadXml', folder.write(`${++files}.xml`, xmlOf(field, value)), (e) => e),
    'MailMan.LoadXmlEmailString': (field, value) => new quorvan.MailMan().LoadXmlEmailString(xmlOf(field, value)),
    'EmailBundle.LoadXmlString': (field, value) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.LoadXmlString(`<email_bundle>${xmlOf(field, value).replace(/^<\?xml[^>]*>/, '')}</email_bundle>`));
      return bundle.GetEmail(0);
    },
  };
  const mimeMakers = {
    'Mime.LoadXml': (field, value) => readBack(new quorvan.Mime(), 'LoadXml', xmlOf(field, value), (m) => m),
    'Mime.SetHeaderField': (field, value) => readBack(new quorvan.Mime(), 'LoadMimeBytes', source('To', 't@example.test'), (m) => {
      succeeds(m, m.SetHeaderField(field, value));
      return m;
    }),
    'Mime.AddHeaderField': (field, value) => { const m = new quorvan.Mime(); succeeds(m, m.AddHeaderField(field, value)); return m; },
  };
  const rows = [];
  for (const value of [...malformed, ...ordinary]) {
    for (const field of ['Reply-To', 'Sender']) {
      for (const [maker, make] of Object.entries(makers)) {
        for (const [writer, write] of Object.entries(emailWriters)) {
          const label = `${field} | ${value} | ${maker} | ${writer}`;
          const out = write(make(field, value));
          // The render is a send's: a Reply-To or Sender that the setters' reading refuses fails it, as a
          // loaded To does, rather than go to a reply as another mailbox; a Sender holds one mailbox.
          const refusedBySetter = malformed.includes(value) || (field === 'Sender' && value === ordinary[0]);
          if ((!out || out.length === 0) && writer.endsWith('RenderToMimeBytes') && refusedBySetter) {
            assert.match(renderer.LastErrorText, new RegExp(`The e-mail's ${field} field is no mailbox as its setter reads one`), label);
            continue;
          }
          rows.push({ label, field, value, out });
        }
      }
    }
    for (const field of ['Reply-To', 'Sender', 'To', 'Cc']) {
      for (const [maker, make] of Object.entries(mimeMakers)) {
        if (maker === 'Mime.LoadXml' && (field === 'To' || field === 'Cc')) continue;
        const m = make(field, value);
        rows.push({ label: `${field} | ${value} | ${maker} | GetMimeBytes`, field, value, out: m.GetMimeBytes() });
        m.Charset = 'utf-8';
        rows.push({ label: `${field} | ${value} | ${maker} | Charset, GetMime`, field, value, out: Buffer.from(m.GetMime()) });
      }
    }
  }
  // Python reads the field written as it reads the text that was given.
  const wrong = python(`
import email, email.utils
out = []
for r in data:
    m = email.message_from_bytes(bytes.fromhex(r['out']))
    values = m.get_all(r['field']) or []
    given = email.utils.getaddresses(['%s' % r['value']])
    got = email.utils.getaddresses(values)
    if len(values) != 1 or got != given: out.append([r['label'], values, given, got])
print(json.dumps(out))`, rows.map((row) => ({ ...row, out: Buffer.from(row.out).toString('hex') })));
  assert.deepEqual(wrong, []);
});

// A field with one entry that is no single mailbox is no clean list: it goes in the form as its text, so
// that every loader gives back the field that was written, and no mailbox before or after that entry is lost
// or gained. Python's two readers take the copy as they take the source.
test('a list of addresses with one malformed entry comes back from each XML round trip with every mailbox', () => {
  const lists = {
    'malformed last': 'a@example.test, b@example.test evil@evil.test',
    'malformed first': 'a@example.test evil@evil.test, b@example.test',
    'angle brackets twice': '<a@example.test> <evil@evil.test>, b@example.test',
    'comment with a comma': 'a@example.test, b@example.test (c, d) e@example.test',
    folded: 'a@example.test,\r\n b@example.test evil@evil.test',
    'domain literal': 'a@example.test, b@[192.0.2.1] evil@evil.test',
    'semicolon inside': 'a@example.test, b@example.test; evil@evil.test',
  };
  const failures = [];
  for (const field of ['From', 'Reply-To', 'Sender', 'To', 'Cc']) {
    const sources = Object.values(lists).map((value) => source(field, value));
    const rows = sources.flatMap((mime, from) => Object.entries(paths).map(([path, trip]) => ({ path, from, out: trip(mime) })));
    const all = [...sources, ...rows.map((r) => r.out)];
    const read = pythonReads(all, field);
    const plain = python(`
import email, email.utils
out = []
for text in data['messages']:
    m = email.message_from_bytes(text.encode('latin-1'))
    out.append(email.utils.getaddresses(m.get_all(data['field']) or []))
print(json.dumps(out))`, { messages: all.map((m) => m.toString('latin1')), field });
    rows.forEach((row, i) => {
      const label = `${field} | ${Object.keys(lists)[row.from]} | ${row.path}`;
      const [want, got] = [read[row.from], read[sources.length + i]];
      if (JSON.stringify(got.mailboxes) !== JSON.stringify(want.mailboxes) || got.fields !== 1)
        failures.push(`${label}: ${JSON.stringify(want.mailboxes)} became ${JSON.stringify(got.mailboxes)}`);
      // The Email writers give To and Cc from their recipients, one for each entry, as Python's policy reads.
      const listedByEmail = ['To', 'Cc'].includes(field) && !row.path.startsWith('Mime.GetXml, LoadXml') && !row.path.startsWith('Mime.SaveXml');
      if (!listedByEmail && JSON.stringify(plain[sources.length + i]) !== JSON.stringify(plain[row.from]))
        failures.push(`${label}: getaddresses ${JSON.stringify(plain[row.from])} became ${JSON.stringify(plain[sources.length + i])}`);
    });
  }
  assert.deepEqual(failures, []);
});

// A field of addresses that is no list is written as given, but in 7-bit: a name's 8-bit words become
// encoded words where they stand, and an address stays.
test('a field of addresses that is no list keeps a 7-bit header, its 8-bit names in encoded words', () => {
  const values = ['José <a@example.test> evil@evil.test', '"Doe, José" <a@example.test> b@example.test',
    'Ann <a@example.test> José María <b@example.test>'];
  const fields = ['To', 'Cc', 'Reply-To', 'Sender', 'From', 'Resent-To', 'Disposition-Notification-To'];
  const rows = [];
  for (const value of values) {
    for (const field of fields) {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMimeBytes(Buffer.from('From: a@example.org\r\nTo: t@example.org\r\nSubject: s\r\n\r\nbody\r\n')));
      succeeds(m, m.SetHeaderField(field, value));
      const xml = new quorvan.Mime();
      succeeds(xml, xml.LoadXml(m.GetXml()));
      for (const [path, out] of [['SetHeaderField', m.GetMimeBytes()], ['GetXml, LoadXml', xml.GetMimeBytes()]]) {
        const head = out.subarray(0, out.indexOf('\r\n\r\n'));
        assert.ok(head.every((byte) => byte < 0x80), `${path} ${field} ${value}: ${head.toString('latin1')}`);
        rows.push({ path, field, value, hex: out.toString('hex') });
      }
    }
  }
  const peer = python(`import email, email.policy
print(json.dumps([str(email.message_from_bytes(bytes.fromhex(r['hex']), policy=email.policy.compat32).get(r['field'])) for r in data]))`, rows);
  const decoded = python(`from email.header import decode_header, make_header
print(json.dumps([str(make_header(decode_header(t))) for t in data]))`, peer);
  // The XML form keeps such a field as the address reader takes it apart; only its bytes are checked above.
  rows.forEach(({ path, field, value }, index) => {
    // A quoted name goes in a word whole, its quotes with it.
    if (path === 'SetHeaderField') assert.equal(decoded[index], value.replace(/"/g, ''), `${path} ${field}`);
  });
});

// A received address holding what no mailbox may hold (a control byte, or a blank or format character in its
// domain) goes out as it came and fails only the sends: every writer of the form carries it, and every reader
// gives the field back as it was received, in a bundle beside other messages too.
const unmailable = {
  '0x01': 'a\x01b@example.test',
  VT: 'a\x0bb@example.test',
  FF: 'a\x0cb@example.test',
  DEL: 'a\x7fb@example.test',
  'U+00A0 in the domain': utf8InHeader('a@ex\u00a0ample.test'),
  'U+200B in the domain': utf8InHeader('a@ex\u200bample.test'),
};
const receivedFields = ['Sender', 'From', 'To', 'Cc', 'Reply-To', 'Bcc', 'Disposition-Notification-To', 'Resent-To', 'Errors-To'];
// The unfolded values of the fields of that name in a message's header.
const fieldValues = (bytes, name) => {
  const head = Buffer.from(bytes).toString('latin1').split('\r\n\r\n')[0].replace(/\r\n[ \t]/g, ' ');
  const prefix = `${name.toLowerCase()}:`;
  return head.split('\r\n').filter((line) => line.toLowerCase().startsWith(prefix)).map((line) => line.slice(prefix.length).trim());
};

test('a received address that no mailbox may hold comes back as it came from each XML round trip', () => {
  const failures = [];
  for (const field of receivedFields) {
    for (const [shape, value] of Object.entries(unmailable)) {
      const mime = source(field, value);
      for (const [path, trip] of Object.entries(paths)) {
        // The e-mail's MIME holds no Bcc: its blind copies are read below.
        const writesBcc = path.startsWith('Mime.GetXml, LoadXml') || path.startsWith('Mime.SaveXml');
        const want = field === 'Bcc' && !writesBcc ? [] : [value];
        let got;
        try {
          got = fieldValues(trip(mime), field);
        } catch (error) {
          got = error.message.split('\n')[0];
        }
        if (JSON.stringify(got) !== JSON.stringify(want))
          failures.push(`${field} | ${shape} | ${path}: ${JSON.stringify(want)} became ${JSON.stringify(got)}`);
      }
    }
  }
  const xml = emailOf(source('Bcc', unmailable['0x01'])).GetXml();
  if (xml === null) failures.push('Bcc | Email.GetXml: null');
  else {
    const loaders = {
      'Email.LoadXmlString': () => readBack(new quorvan.Email(), 'LoadXmlString', xml, (e) => e),
      'Email.LoadXml': () => readBack(new quorvan.Email(), 'LoadXml', folder.write(`${++files}.xml`, xml), (e) => e),
      'MailMan.LoadXmlEmailString': () => new quorvan.MailMan().LoadXmlEmailString(xml),
    };
    for (const [loader, load] of Object.entries(loaders)) {
      const copy = load();
      if (copy.NumBcc !== 1 || copy.GetBccAddr(0) !== unmailable['0x01']) failures.push(`Bcc | ${loader}: ${copy.NumBcc} ${JSON.stringify(copy.GetBccAddr(0))}`);
    }
  }
  assert.deepEqual(failures, []);
});

test('a bundle holding a received address that no mailbox may hold is written and read back with every message', () => {
  const held = [['To', 'o@example.test'], ...['Sender', 'From', 'To', 'Cc', 'Reply-To'].map((field) => [field, unmailable.VT])];
  const bundle = new quorvan.EmailBundle();
  for (const [field, value] of held) succeeds(bundle, bundle.AddEmail(emailOf(source(field, value))));
  const xml = bundle.GetXml();
  succeeds(bundle, xml !== null);
  const file = saved(bundle, 'xml');
  const readers = {
    'EmailBundle.LoadXmlString': () => readBack(new quorvan.EmailBundle(), 'LoadXmlString', xml, (b) => b),
    'EmailBundle.LoadXml': () => readBack(new quorvan.EmailBundle(), 'LoadXml', file, (b) => b),
    'MailMan.LoadXmlString': () => new quorvan.MailMan().LoadXmlString(xml),
    'MailMan.LoadXmlFile': () => new quorvan.MailMan().LoadXmlFile(file),
  };
  for (const [reader, read] of Object.entries(readers)) {
    const copy = read();
    assert.equal(copy?.MessageCount, held.length, reader);
    // A bundle is written last message first, so that the copy holds them in reverse order.
    held.forEach(([field, value], i) => {
      const message = copy.GetEmail(held.length - 1 - i);
      assert.deepEqual(fieldValues(message.GetMimeBinary(), field), [value], `${reader} ${field}`);
    });
  }
});

// Files that earlier versions wrote for such a received message, alone and in a bundle after an ordinary one,
// load whole in every reader of the form.
test('stored XML of a received address that no mailbox may hold loads in every reader', () => {
  const seeds = `${__dirname}/../../fuzz/seeds/email_load`;
  const single = `${seeds}/unmailable_addresses.xml`;
  const bundled = `${seeds}/unmailable_addresses_bundle.xml`;
  const text = (file) => fs.readFileSync(file, 'utf8');
  const lastOf = (bundle) => {
    assert.equal(bundle?.MessageCount, 2);
    return bundle.GetEmail(0);
  };
  const emailReaders = {
    'Email.LoadXml': () => readBack(new quorvan.Email(), 'LoadXml', single, (e) => e),
    'Email.LoadXmlString': () => readBack(new quorvan.Email(), 'LoadXmlString', text(single), (e) => e),
    'Email.SetFromXmlText': () => readBack(new quorvan.Email(), 'SetFromXmlText', text(single), (e) => e),
    'MailMan.LoadXmlEmail': () => new quorvan.MailMan().LoadXmlEmail(single),
    'MailMan.LoadXmlEmailString': () => new quorvan.MailMan().LoadXmlEmailString(text(single)),
    'EmailBundle.LoadXml': () => lastOf(readBack(new quorvan.EmailBundle(), 'LoadXml', bundled, (b) => b)),
    'EmailBundle.LoadXmlString': () => lastOf(readBack(new quorvan.EmailBundle(), 'LoadXmlString', text(bundled), (b) => b)),
    'MailMan.LoadXmlFile': () => lastOf(new quorvan.MailMan().LoadXmlFile(bundled)),
    'MailMan.LoadXmlString': () => lastOf(new quorvan.MailMan().LoadXmlString(text(bundled))),
  };
  const want = {
    from: ['"A" <a\x01b@example.test>'],
    to: ['t@example.test, c\x0bd@example.test'],
    cc: ['e\x0cf@example.test'],
    'reply-to': ['r\x7f@example.test'],
    sender: [utf8InHeader('s\x01x@ex\u00a0ample.test')],
  };
  const seen = (bytes) => Object.fromEntries(Object.keys(want).map((field) => [field, fieldValues(bytes, field)]));
  for (const [reader, read] of Object.entries(emailReaders)) {
    const copy = read();
    assert.ok(copy, reader);
    assert.deepEqual(seen(copy.GetMimeBinary()), want, reader);
    assert.equal(copy.GetBccAddr(0), 'y@a\u200bb.test', reader);
  }
  for (const [reader, call] of [['Mime.LoadXml', 'LoadXml'], ['Mime.LoadXmlFile', 'LoadXmlFile']]) {
    const copy = readBack(new quorvan.Mime(), call, call === 'LoadXml' ? text(single) : single, (m) => m);
    assert.deepEqual(seen(copy.GetMimeBytes()), want, reader);
    assert.deepEqual(fieldValues(copy.GetMimeBytes(), 'bcc'), [utf8InHeader('y@a\u200bb.test')], reader);
  }
});

// A return path is one address in angle brackets, as the writer gives it: the XML form keeps them, for a
// path received and for one set without them, under every charset. The null path stays "<>", and a received
// quoted local part comes back as it came. A received path with a name is no address alone, which every send
// refuses: it comes back as its text, never as the address that a send of the reload would take.
test('a Return-Path comes back as one path in angle brackets from each XML round trip', () => {
  const received = (value, charset = 'utf-8') =>
    Buffer.from(source('Return-Path', value).toString('latin1').replace('charset=utf-8', `charset=${charset}`), 'latin1');
  const set = (charset) => {
    const message = Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: 's', Body: 'b' });
    succeeds(message, message.AddHeaderField('Return-Path', 'rp@example.test'));
    if (charset) message.Charset = charset;
    return message.GetMimeBinary();
  };
  // label: [message, its Return-Path, the one that comes back]
  const sources = {
    'received, utf-8': [received('<rp@example.test>'), '<rp@example.test>', '<rp@example.test>'],
    'received, iso-2022-jp': [received('<rp@example.test>', 'iso-2022-jp'), '<rp@example.test>', '<rp@example.test>'],
    'received, null path': [received('<>'), '<>', '<>'],
    'received, with a name': [received('"B" <rp@example.test>'), '"B" <rp@example.test>', 'B <rp@example.test>'],
    'received, quoted local part': [received('<"a b"@example.test>'), '<"a b"@example.test>', '<"a b"@example.test>'],
    ...Object.fromEntries(['', 'utf-8', 'iso-8859-1', 'shift_jis', 'iso-2022-jp', 'koi8-r'].map((charset) => [
      `set, Charset ${charset || 'none'}`, [set(charset), '<rp@example.test>', '<rp@example.test>']])),
  };
  const failures = [];
  for (const [label, [mime, given, want]] of Object.entries(sources)) {
    const before = /^Return-Path: (.*)\r$/m.exec(mime.toString('latin1'));
    assert.equal(before?.[1], given, label);
    for (const [path, trip] of Object.entries(paths)) {
      const header = trip(mime).toString('latin1').split('\r\n\r\n')[0];
      const lines = header.split('\r\n').filter((line) => /^return-path:/i.test(line));
      if (JSON.stringify(lines.map((line) => line.replace(/^return-path: */i, ''))) !== JSON.stringify([want]))
        failures.push(`${label} | ${path}: ${JSON.stringify(lines)}`);
    }
  }
  assert.deepEqual(failures, []);
});

// The setters refuse a quoted local part; a message received with one is written in the XML form all the
// same, as the text of its field, and every reader of the form gives back the mailboxes that Python reads.
test('a received address with a quoted local part goes through every XML round trip', () => {
  for (const field of ['From', 'Reply-To', 'Sender', 'To', 'Cc']) {
    const sources = ['<"a b"@example.test>', 'N <"a b"@example.test>', '"a b"@example.test, c@example.test']
      .map((value) => source(field, value));
    const outs = [];
    for (const mime of sources) {
      for (const [path, trip] of Object.entries(paths)) {
        const out = trip(mime);
        assert.ok(out, `${field} | ${path}`);
        outs.push(out.toString('latin1'));
      }
    }
    const read = pythonReads([...sources.map((mime) => mime.toString('latin1')), ...outs], field);
    const per = Object.keys(paths).length;
    read.slice(sources.length).forEach((got, i) => {
      assert.deepEqual(got.mailboxes, read[Math.floor(i / per)].mailboxes, `${field} | ${Object.keys(paths)[i % per]}`);
    });
  }
});
