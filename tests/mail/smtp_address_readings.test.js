'use strict';

// One reading of a field of addresses, whatever set or loaded it: a text that the address setters refuse is
// refused by every send where the envelope or a reply would take an address from it, a merged whole-field
// pattern is read as the same text given, and Mime writes such a field as given, never as another mailbox.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, python, succeeds, tempFolder, withQueueFolder } = require('../support');
const { startPostfix } = require('../support/postfix');
const { client, count, received, sendPaths, startSmtpEmailSink, stopSmtpEmailSink } = require('../support/smtp_email');

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

// Texts that the address setters refuse, each read as another mailbox by a looser reader: Python's email reads
// the first as "N a"@example.test, and the last as Ann <a@example.test>.
const refused = ['N <N a@example.test>', 'N a@example.test', 'Ann <a@example.test> x'];
const ordinary = 'Ann <a@example.test>';

// The fields of each message as Python's email (policy.default) reads them: [display name, addr_spec] pairs.
function pythonReads(rows) {
  return python(`
import email, email.policy
out = []
for field, text in data:
    m = email.message_from_bytes(text.encode('latin-1'), policy=email.policy.default)
    # Every field read as an address list, whether Python knows its name as one or not.
    values = [m.policy.header_factory('to', ''.join(v.splitlines())) for k, v in m.raw_items() if k.lower() == field.lower()]
    out.append([[a.display_name, a.addr_spec] for v in values for a in v.addresses])
print(json.dumps(out))`, rows);
}

const message = (field, value) => {
  const fields = { From: 'x@example.test', To: 'r@example.test', [field]: value };
  return `${Object.entries(fields).map(([name, text]) => `${name}: ${text}\r\n`).join('')}Subject: s\r\n\r\nb\r\n`;
};

// The loaders of an e-mail, each given the MIME text.
const folder = tempFolder();
let files = 0;
const loaders = {
  SetFromMimeText: (e, mime) => e.SetFromMimeText(mime),
  SetFromMimeBytes: (e, mime) => e.SetFromMimeBytes(Buffer.from(mime, 'latin1')),
  LoadEml: (e, mime) => e.LoadEml(folder.write(`m${files++}.eml`, mime)),
  'Mime.LoadMime, then SetFromMimeText': (e, mime) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMime(mime));
    return e.SetFromMimeText(m.GetMime());
  },
};

function sendPathsOf(mailman) {
  return {
    SendEmail: (e) => mailman.SendEmail(e),
    SendBundle: (e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      return mailman.SendBundle(bundle);
    },
    SendQ: (e) => withQueueFolder(() => client({ UncommonOptions: 'SendQ' }).SendEmail(e)),
    RenderToMime: (e) => mailman.RenderToMime(e) !== null,
  };
}

test('a loaded From, Sender or Reply-To that the setters refuse fails every send before it connects, as a loaded To does; the ordinary one goes out', () => {
  const mailman = client();
  const paths = sendPathsOf(mailman);
  const wrong = [];
  let rows = 0;
  for (const field of ['From', 'Sender', 'Reply-To', 'To']) {
    for (const value of [...refused, ordinary]) {
      for (const [loader, load] of Object.entries(loaders)) {
        for (const [name, send] of Object.entries(paths)) {
          const e = new quorvan.Email();
          succeeds(e, load(e, message(field, value)));
          const start = count();
          const ok = send(e);
          const sent = received(start);
          const expected = value === ordinary;
          rows++;
          if (ok !== expected || (name !== 'SendQ' && name !== 'RenderToMime' && sent.length !== (expected ? 1 : 0)))
            wrong.push(`${loader} ${field}: ${value} ${name}: ${ok}, ${sent.length} sent`);
          else if (expected && sent.length === 1 && sent[0].sender !== (field === 'From' ? 'a@example.test' : 'x@example.test'))
            wrong.push(`${loader} ${field}: ${value} ${name}: MAIL FROM ${sent[0].sender}`);
          else if (!expected && !/is no (mailbox|list of mailboxes)|no single mailbox/.test(mailman.LastErrorText) && name !== 'SendQ')
            wrong.push(`${loader} ${field}: ${value} ${name}: ${mailman.LastErrorText.slice(-300)}`);
        }
      }
    }
  }
  assert.equal(rows, 4 * 4 * 4 * 4);
  assert.deepEqual(wrong, []);
});

test('the refused senders and the fields that only go out as loaded, at Postfix at its defaults', async () => {
  const postfix = await startPostfix();
  try {
    const relay = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    // The bounce fields, which the envelope reads as an address alone, refuse them too.
    for (const field of ['From', 'Sender', 'Reply-To', 'Return-Path', 'QVX-Bounce-Address']) {
      for (const value of refused) {
        const known = new Set(postfix.queued());
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeText(message(field, value)));
        assert.equal(relay.SendEmail(e), false, `${field}: ${value}`);
        assert.equal(relay.SmtpFailReason, 'InvalidSetting');
        assert.deepEqual(postfix.heldSince(known), [], `${field}: ${value}`);
      }
    }
    assert.equal(relay.SendMime(refused[0], 'r@example.test', message('Subject', 'raw')), false);
    // A field that no member keeps and from which the envelope takes nothing is read by the same reading,
    // and goes out as it came where that reading takes it.
    const known = new Set(postfix.queued());
    const wrongly = new quorvan.Email();
    succeeds(wrongly, wrongly.SetFromMimeText(message('Resent-To', refused[0])));
    assert.equal(relay.SendEmail(wrongly), false);
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeText(message('Resent-To', 'N  <a@example.test>')));
    succeeds(relay, relay.SendEmail(e));
    const held = postfix.heldSince(known);
    assert.deepEqual(held.map((entry) => [entry.sender, entry.recipients.map((r) => r.address)]), [['x@example.test', ['r@example.test']]]);
    assert.match(postfix.content(held[0].queue_id), /^Resent-To: N  <a@example\.test>\r?$/m);
  } finally {
    await postfix.stop();
  }
});

test('every raw send refuses a sender that the From setter refuses, before it connects; the ordinary one is its address', () => {
  const mailman = client();
  const wrong = [];
  for (const [name, send] of Object.entries(sendPaths(client({ UncommonOptions: 'SendQ' })))) {
    if (name === 'SendEmail' || name === 'SendBundle') continue;
    // A queue file names its sender as an address alone.
    for (const value of [...refused, name === 'a queue file' ? 'a@example.test' : ordinary]) {
      const start = count();
      const ok = send(mailman, value, 'r@example.test');
      const sent = received(start);
      const expected = !refused.includes(value);
      const got = [ok, sent.map((m) => m.sender)];
      if (JSON.stringify(got) !== JSON.stringify([expected, expected ? ['a@example.test'] : []]))
        wrong.push(`${name}(${value}): ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('a whole-field pattern merged with a name in encoded words is written as the same text set directly', () => {
  const mailman = client();
  const word = '=?utf-8?B?w6k=?= <e@example.test>';
  const rows = [];
  const make = (field, value) => {
    const e = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: 'x@example.test' });
    if (field !== 'To') succeeds(e, e.AddTo('', 'r@example.test'));
    if (field === 'From') e.From = value;
    else succeeds(e, e.AddHeaderField(field, value));
    return e;
  };
  for (const field of ['From', 'To', 'Cc', 'Reply-To', 'Sender', 'Resent-To']) {
    for (const merged of [false, true]) {
      const e = make(field, merged ? '{{w}}' : word);
      if (merged) e.SetReplacePattern('{{w}}', word);
      const start = count();
      succeeds(mailman, mailman.SendEmail(e));
      const [sent] = received(start);
      rows.push([field, merged, sent.sender, sent.recipients, sent.data]);
    }
  }
  const read = pythonReads(rows.map(([field, , , , data]) => [field, data]));
  const wrong = rows.filter((row, i) => JSON.stringify(read[i]) !== JSON.stringify([['é', 'e@example.test']]))
    .map(([field, merged], i) => `${field} ${merged ? 'merged' : 'set'}: ${JSON.stringify(read[i])}`);
  assert.deepEqual(wrong, []);
  // The envelope is the same, merged or set.
  for (let i = 0; i < rows.length; i += 2) assert.deepEqual(rows[i + 1].slice(2, 4), rows[i].slice(2, 4), rows[i][0]);
});

test('Mime writes a field of addresses as it was given, never as another mailbox, and an Email loaded from it refuses the send', () => {
  const mailman = client();
  const wrong = [];
  const rows = [];
  for (const how of ['SetHeaderField', 'AddHeaderField']) {
    for (const field of ['To', 'Cc', 'Sender', 'Reply-To', 'Resent-To', 'Errors-To']) {
      for (const value of ['N <N a@example.test>', 'N <a@example.test>']) {
        const m = new quorvan.Mime();
        succeeds(m, m.SetBodyFromPlainText('b'));
        succeeds(m, m.SetHeaderField('From', 'x@example.test'));
        if (field !== 'To') succeeds(m, m.SetHeaderField('To', 'r@example.test'));
        succeeds(m, m[how](field, value));
        const mime = m.GetMime();
        const line = mime.split('\r\n').find((l) => l.startsWith(`${field}:`));
        if (line !== `${field}: ${value}`) wrong.push(`${how} ${field} ${value}: ${line}`);
        rows.push([field, mime]);
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeText(mime));
        const start = count();
        const ok = mailman.SendEmail(e);
        // Every field of addresses, one that no member keeps among them, must be read by the setters' reading.
        const expected = value === 'N <a@example.test>';
        if (ok !== expected || received(start).length !== (expected ? 1 : 0)) wrong.push(`${how} ${field} ${value}: sent ${ok}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
  // Python reads each as the text given: "N a"@example.test for the first, N <a@example.test> for the other.
  const read = pythonReads(rows);
  for (let i = 0; i < read.length; i++)
    assert.deepEqual(read[i], i % 2 ? [['N', 'a@example.test']] : [['N', '"N a"@example.test']], rows[i][0]);
});

// The reloads of the XML form of an e-mail that was loaded from MIME text, each giving the e-mail read back.
const xmlFolder = tempFolder();
let xmlFiles = 0;
const bundleOf = (e) => {
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(e));
  return bundle;
};
const xmlReloads = {
  'Email.SetFromXmlText': (e) => Object.assign(new quorvan.Email(), {}).SetFromXmlText(e.GetXml()) && null,
  'Email.LoadXmlString': (e) => { const x = new quorvan.Email(); succeeds(x, x.LoadXmlString(e.GetXml())); return x; },
  'Email.LoadXml': (e) => { const x = new quorvan.Email(); succeeds(x, x.LoadXml(xmlFolder.write(`e${xmlFiles++}.xml`, e.GetXml()))); return x; },
  'MailMan.LoadXmlEmailString': (e) => new quorvan.MailMan().LoadXmlEmailString(e.GetXml()),
  'EmailBundle.LoadXmlString': (e) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.LoadXmlString(bundleOf(e).GetXml()));
    return bundle.GetEmail(0);
  },
  'MailMan.LoadXmlString': (e) => new quorvan.MailMan().LoadXmlString(bundleOf(e).GetXml()).GetEmail(0),
};
xmlReloads['Email.SetFromXmlText'] = (e) => { const x = new quorvan.Email(); succeeds(x, x.SetFromXmlText(e.GetXml())); return x; };

// Texts the setters refuse that a looser reading takes for another mailbox ("NN" <a@example.test>, a <b@example.test>).
const refusedHere = ['N <N a@example.test>', 'a b@example.test'];
const loadedFrom = (field, value) => {
  const e = new quorvan.Email();
  succeeds(e, e.SetFromMimeText(message(field, value)));
  return e;
};

test('a field the setters refuse goes through the XML form as it was given: every reload refuses the send as the loaded e-mail does', () => {
  const mailman = client();
  const wrong = [];
  let rows = 0;
  for (const field of ['From', 'Reply-To', 'To', 'Sender']) {
    for (const value of [...refusedHere, ordinary]) {
      for (const [reload, read] of Object.entries(xmlReloads)) {
        const x = read(loadedFrom(field, value));
        const start = count();
        const ok = mailman.SendEmail(x);
        const sent = received(start);
        const expected = value === ordinary;
        rows++;
        if (ok !== expected || sent.length !== (expected ? 1 : 0)) wrong.push(`${reload} ${field}: ${value}: ${ok}, ${sent.map((m) => m.sender)}`);
        else if (!expected && x.GetHeaderField(field) !== value) wrong.push(`${reload} ${field}: ${value}: reads ${x.GetHeaderField(field)}`);
        else if (expected && sent[0].sender !== (field === 'From' ? 'a@example.test' : 'x@example.test')) wrong.push(`${reload} ${field}: MAIL FROM ${sent[0].sender}`);
      }
    }
  }
  assert.equal(rows, 4 * 3 * 6);
  assert.deepEqual(wrong, []);
});

test('Mime.GetXml carries a field the setters refuse as it was given, and its reload writes that text again', () => {
  const wrong = [];
  const rows = [];
  for (const field of ['From', 'To', 'Cc', 'Reply-To', 'Sender']) {
    for (const value of [...refusedHere, ordinary]) {
      const m = new quorvan.Mime();
      succeeds(m, m.LoadMime(message(field, value)));
      const xml = m.GetXml();
      if (value !== ordinary && /<addr>/.test(xml.match(new RegExp(`<${field.toLowerCase()}>[\\s\\S]*?</${field.toLowerCase()}>`))[0]))
        wrong.push(`${field}: ${value}: ${xml.replace(/\s+/g, ' ')}`);
      const back = new quorvan.Mime();
      succeeds(back, back.LoadXml(xml));
      rows.push([field, back.GetMime()]);
    }
  }
  assert.deepEqual(wrong, []);
  // Python reads the text written again as it reads the text given.
  const given = pythonReads(rows.map(([field], i) => [field, message(field, [...refusedHere, ordinary][i % 3])]));
  assert.deepEqual(pythonReads(rows), given);
});

test('the sender getters read a loaded From as the From setter does: a text it refuses names no mailbox and is given as it stands', () => {
  const rows = {
    'N <N a@example.test>': ['N <N a@example.test>', '', ''],
    'a b@example.test': ['a b@example.test', '', ''],
    'N <=?utf-8?q?a?=@example.test>': ['N <=?utf-8?q?a?=@example.test>', '', ''],
    'Ann <a@example.test>': ['Ann <a@example.test>', 'Ann', 'a@example.test'],
    '=?utf-8?q?Z=C3=B6e?= <z@example.test>': ['Zöe <z@example.test>', 'Zöe', 'z@example.test'],
  };
  const got = Object.fromEntries(Object.keys(rows).map((value) => {
    const e = loadedFrom('From', value);
    return [value, [e.From, e.FromName, e.FromAddress]];
  }));
  assert.deepEqual(got, rows);
});

// Loaded fields of the sender and of the notices that the setters refuse, each beside an ordinary one.
const loadedRows = [
  ['a From group', 'From: G: a@example.test, b@example.test;\r\nTo: r@example.test\r\n', false],
  ...['Disposition-Notification-To', 'Mail-Followup-To', 'Return-Receipt-To'].flatMap((field) => [
    [`${field}: N <N a@example.test>`, `From: x@example.test\r\nTo: r@example.test\r\n${field}: N <N a@example.test>\r\n`, false],
    [`${field}: Ann <a@example.test>`, `From: x@example.test\r\nTo: r@example.test\r\n${field}: Ann <a@example.test>\r\n`, true],
  ]),
  ['an encoded word inside the brackets of From', 'From: N <=?utf-8?q?a?=@example.test>\r\nTo: r@example.test\r\n', false],
  ['a second From refused', 'From: Ann <a@example.test>\r\nFrom: N <N a@example.test>\r\nTo: r@example.test\r\n', false],
  ['a second Sender refused', 'From: x@example.test\r\nSender: s@example.test\r\nSender: N <N a@example.test>\r\nTo: r@example.test\r\n', false],
  // A name is no mailbox: a server reads a Sender of a name alone as a local address, and the setter refuses it.
  ['a name alone in encoded words as Sender', 'From: x@example.test\r\nSender: =?utf-8?q?N_<a@example.test>?=\r\nTo: r@example.test\r\n', false],
].map(([name, fields, sends]) => [name, `${fields}Subject: s\r\n\r\nb\r\n`, sends]);

test('every instance of a loaded sender or notice field is read by the setters\' reading: one they refuse fails every send and render, the ordinary one goes out', () => {
  const mailman = client();
  const paths = sendPathsOf(mailman);
  const wrong = [];
  for (const [name, mime, sends] of loadedRows) {
    for (const [path, send] of Object.entries(paths)) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(mime));
      const start = count();
      const ok = send(e);
      const sent = received(start);
      if (ok !== sends || (path !== 'SendQ' && path !== 'RenderToMime' && sent.length !== (sends ? 1 : 0)))
        wrong.push(`${name} ${path}: ${ok}, ${sent.length} sent`);
      else if (!sends && path !== 'SendQ' && !/is no (single )?mailbox/.test(mailman.LastErrorText)) wrong.push(`${name} ${path}: ${mailman.LastErrorText.slice(-200)}`);
      // What goes out goes with each field as loaded.
      else if (sends && sent.length === 1 && !sent[0].data.includes(mime.split('\r\n')[mime.startsWith('From: x') ? 2 : 0]))
        wrong.push(`${name} ${path}: ${sent[0].data.slice(0, 300)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('Mime writes a field of addresses that the setters refuse whole, its 8-bit text as it came, never partly encoded', () => {
  const rows = [];
  const wrong = [];
  for (const field of ['To', 'Cc', 'Reply-To', 'Sender']) {
    for (const value of ['Zoë ‹Zoë a@example.test>', 'Zoë <Zoë a@example.test>', 'Zoë a@example.test']) {
      const m = new quorvan.Mime();
      const given = `From: x@example.test\r\n${field === 'To' ? '' : 'To: r@example.test\r\n'}${field}: ${value}\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\nb\r\n`;
      succeeds(m, m.LoadMime(given));
      const line = m.GetMime().split('\r\n').find((l) => l.startsWith(`${field}:`));
      if (line !== `${field}: ${value}`) wrong.push(`${field}: ${value}: ${line}`);
    }
  }
  assert.deepEqual(wrong, []);
  // An ordinary one keeps its name in encoded words and its address.
  const m = new quorvan.Mime();
  succeeds(m, m.LoadMime('From: x@example.test\r\nTo: Zoë <z@example.test>\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\nb\r\n'));
  rows.push(['To', m.GetMime()]);
  assert.deepEqual(pythonReads(rows), [[['Zoë', 'z@example.test']]]);
});

test('the loaded fields and the XML reloads that the setters refuse, at Postfix at its defaults; the ordinary ones go out as loaded', async () => {
  const postfix = await startPostfix();
  try {
    const relay = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    const emails = loadedRows.map(([name, mime, sends]) => {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeText(mime));
      return [name, e, sends];
    });
    for (const field of ['From', 'Reply-To', 'To'])
      for (const value of [...refusedHere, ordinary])
        emails.push([`${field}: ${value} by LoadXmlEmailString`, xmlReloads['MailMan.LoadXmlEmailString'](loadedFrom(field, value)), value === ordinary]);
    const wrong = [];
    for (const [name, e, sends] of emails) {
      const known = new Set(postfix.queued());
      const ok = relay.SendEmail(e);
      const held = postfix.heldSince(known);
      if (ok !== sends || held.length !== (sends ? 1 : 0)) wrong.push(`${name}: ${ok}, ${held.length} held`);
    }
    assert.deepEqual(wrong, []);
  } finally {
    await postfix.stop();
  }
});
