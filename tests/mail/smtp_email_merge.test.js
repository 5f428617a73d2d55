'use strict';

// A mail merge on sending: the replace patterns in the header, bodies and envelope that arrive, the
// labels and fields of addresses that the merged values give, and what a merge may not make of them.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { quorvan, fails, python, succeeds, tempFolder, withQueueFolder } = require('../support');
const { addressesAsPython, client, count, folder, merge, received, startSmtpEmailSink, stopSmtpEmailSink } = require('../support/smtp_email');

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

test('a mail merge: every replace pattern, in order, in the header, bodies and envelope that arrive, and in clones', () => {
  const before = count();
  const mailman = client();
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Hi {{name}}', From: '{{shop}} <shop@example.com>', Body: 'Dear {{name}},\r\nyour {{order}}\r\n' });
  email.AddHtmlAlternativeBody('<p>Dear {{name}}</p>');
  email.AddTo('{{name}}', '{{user}}@example.org');
  email.AddDataAttachment('data.bin', Buffer.from('{{name}}'));
  email.SetReplacePattern('{{order}}', 'order {{number}}');
  email.SetReplacePattern('{{number}}', 'Nº 7');
  email.SetReplacePattern('{{name}}', 'Zoë');
  email.SetReplacePattern('{{user}}', 'zoe');
  email.SetReplacePattern('{{shop}}', 'Café Ünter');
  const patterns = (e) => Array.from({ length: e.NumReplacePatterns }, (_, i) => [e.GetReplacePattern(i), e.GetReplaceString(i)]);
  const copy = email.Clone();
  assert.deepEqual(patterns(copy), patterns(email));
  const rendered = mailman.RenderToMimeBytes(email);
  succeeds(mailman, mailman.SendEmail(copy));
  const [sent] = received(before);
  assert.deepEqual(sent.recipients, ['zoe@example.org']);
  for (const data of [sent.data, rendered.toString('latin1')]) {
    const read = python(
      `
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
to, frm = m['To'].addresses[0], m['From'].addresses[0]
parts = [p.get_content() for p in m.walk() if not p.is_multipart()]
print(json.dumps([str(m['Subject']), frm.display_name, frm.addr_spec, to.display_name, to.addr_spec, parts[0], 'Dear Zoë' in parts[1], parts[2].decode()]))`,
      data,
    );
    assert.deepEqual(read, ['Hi Zoë', 'Café Ünter', 'shop@example.com', 'Zoë', 'zoe@example.org',
      'Dear Zoë,\r\nyour order Nº 7\r\n', true, '{{name}}']);
  }
  assert.equal(email.Subject, 'Hi {{name}}', 'the e-mail itself keeps its patterns');
  assert.equal(email.GetTo(0), '"{{name}}" <{{user}}@example.org>');
});

// What Python reads in a message: the subject, the recipient, the body's text and charset, and the charset
// that an HTML body's META names.
function mergedAsPython(bytes) {
  return python(
    `
import email, email.policy, re
m = email.message_from_bytes(bytes.fromhex(data), policy=email.policy.default)
body = m.get_body(('html', 'plain'))
meta = re.search(r'charset=([-\\w]+)', body.get_content()) if body.get_content_type() == 'text/html' else None
print(json.dumps([str(m['Subject']), m['To'].addresses[0].display_name, m['To'].addresses[0].addr_spec,
                  re.sub(r'<[^>]*>', '', body.get_content()), body.get_content_charset(),
                  meta.group(1).lower() if meta else body.get_content_charset()]))`,
    Buffer.from(bytes).toString('hex'),
  );
}

test('a merge labels its text by the merged values: 7-bit MIME that Python reads whole, rendered and as aiosmtpd takes it', () => {
  const mailman = client();
  for (const name of ['Zoë', '日本', 'Zoë 😀']) {
    for (const html of [false, true]) {
      const before = count();
      const rendered = mailman.RenderToMimeBytes(merge(name, { html }));
      succeeds(mailman, rendered);
      const text = mailman.RenderToMime(merge(name, { html }));
      succeeds(mailman, text);
      succeeds(mailman, mailman.SendEmail(merge(name, { html })));
      const [sent] = received(before);
      assert.deepEqual([sent.recipients, sent.options], [['zoe@example.org'], []]);
      for (const [form, bytes] of [['bytes', rendered], ['text', Buffer.from(text, 'utf8')], ['sent', Buffer.from(sent.data, 'latin1')]]) {
        const what = `${name} ${html ? 'html' : 'text'} ${form}`;
        // Neither 8BITMIME nor SMTPUTF8 is asked for: every byte is 7-bit.
        assert.ok(bytes.every((byte) => byte < 0x80), what);
        const [subject, toName, toAddress, body, charset, meta] = mergedAsPython(bytes);
        assert.deepEqual([subject, toName, toAddress, body.trim()], [`Hi ${name}`, name, 'zoe@example.org', `Dear ${name}`], what);
        assert.equal(meta, charset, what);
      }
    }
  }
});

test('SendBundle merges each e-mail as SendEmail does: the bundle keeps its patterns', () => {
  const before = count();
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(merge('Zoë')));
  const kept = bundle.GetEmail(0);
  assert.equal(kept.NumReplacePatterns, 2);
  assert.equal(kept.GetReplaceString2('{{addr}}'), 'zoe@example.org');
  const mailman = client();
  succeeds(mailman, mailman.SendBundle(bundle));
  const [sent] = received(before);
  assert.deepEqual(sent.recipients, ['zoe@example.org']);
  const [subject, toName, toAddress, body] = mergedAsPython(Buffer.from(sent.data, 'latin1'));
  assert.deepEqual([subject, toName, toAddress, body.trim()], ['Hi Zoë', 'Zoë', 'zoe@example.org', 'Dear Zoë']);
});

test('a merged display name is written as one set directly: quoted, encoded and folded, on every path that renders or sends it', () => {
  const names = ['Eve, eve@evil.example', 'Müller, Hans', 'Zoë@X', 'O"Neil <x@y.example> (home)', 'a'.repeat(1500)];
  // The field, how the template names `{{name}}` in it, and the address that goes with the name.
  const fields = [
    ['To', (e) => e.AddTo('{{name}}', 'zoe@example.org'), 'zoe@example.org'],
    ['Cc', (e) => e.AddCC('{{name}}', 'cc@example.org'), 'cc@example.org'],
    ['Bcc', (e) => e.AddHeaderField('QVX-Bcc', '{{name}} <bcc@example.org>'), 'bcc@example.org'],
    ['From', (e) => { e.From = '{{name}} <shop@example.com>'; }, 'shop@example.com'],
    ['Reply-To', (e) => { e.ReplyTo = '{{name}} <reply@example.org>'; }, 'reply@example.org'],
    ['Sender', (e) => e.AddHeaderField('Sender', '{{name}} <sender@example.org>'), 'sender@example.org'],
    ...['Disposition-Notification-To', 'Return-Receipt-To', 'Resent-From', 'Resent-Sender', 'Mail-Followup-To']
      .map((field) => [field, (e) => e.AddHeaderField(field, '{{name}} <notes@example.org>'), 'notes@example.org']),
    // A later field of a name is merged in its place, and the one before it stays as it was.
    ['Resent-To', (e) => {
      e.AddHeaderField('Resent-To', 'first@example.org');
      e.AddHeaderField2('Resent-To', '{{name}} <again@example.org>');
    }, 'again@example.org'],
  ];
  const template = (name, setup) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi {{name}}', From: 'Ann <ann@example.com>', Body: 'Dear customer' });
    if (setup !== fields[0][1]) email.AddTo('', 'zoe@example.org');
    setup(email);
    email.SetReplacePattern('{{name}}', name);
    return email;
  };
  const list = tempFolder().write('list.txt', 'member@example.org\r\n');
  const mailman = client();
  const checks = [];
  for (const name of names) {
    const bundle = new quorvan.EmailBundle();
    for (const [field, setup, address] of fields) {
      const expect = (path, bytes) => checks.push({ what: `${field} ${path} ${name.slice(0, 30)}`, field, name, address, bytes });
      expect('RenderToMimeBytes', succeeds(mailman, mailman.RenderToMimeBytes(template(name, setup))));
      expect('RenderToMime', Buffer.from(succeeds(mailman, mailman.RenderToMime(template(name, setup))), 'utf8'));
      const before = count();
      succeeds(mailman, mailman.SendEmail(template(name, setup)));
      expect('SendEmail', Buffer.from(received(before)[0].data, 'latin1'));
      // The members of a list take the place of the recipients, so only the sender's fields remain.
      if (field !== 'To' && field !== 'Cc') {
        const email = template(name, setup);
        email.FileDistList = list;
        succeeds(mailman, mailman.SendEmail(email));
        expect('FileDistList', Buffer.from(received(before + 1)[0].data, 'latin1'));
      }
      withQueueFolder((queue) => {
        const writer = client({ UncommonOptions: 'SendQ' });
        succeeds(writer, writer.SendEmail(template(name, setup)));
        expect('SendQ', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])));
      });
      succeeds(bundle, bundle.AddEmail(template(name, setup)));
    }
    const before = count();
    succeeds(mailman, mailman.SendBundle(bundle));
    assert.equal(count(), before + fields.length);
    received(before).forEach(({ data }, i) => checks.push({ what: `${fields[i][0]} SendBundle ${name.slice(0, 30)}`,
      field: fields[i][0], name, address: fields[i][2], bytes: Buffer.from(data, 'latin1') }));
  }
  const read = addressesAsPython(checks.map(({ field, bytes }) => [field, bytes]));
  checks.forEach(({ what, name, address }, i) => {
    const [addresses, longest, sevenBit] = read[i];
    // Python puts a blank between the encoded words of a display name (RFC 2047 drops it).
    const shown = name.length > 75 ? addresses.map(([n, a]) => [n.replaceAll(' ', ''), a]) : addresses;
    const kept = address === 'again@example.org' ? [['', 'first@example.org']] : [];
    assert.deepEqual(shown, [...kept, [name, address]], what);
    assert.ok(longest <= 78, `${what}: a header line of ${longest}`);
    assert.ok(sevenBit, what);
  });
});

test('a merged address goes out as its setter reads it, the same in the header and the envelope on every path; one merged into nothing is no field, one merged into a name alone no address', () => {
  const word = `=?utf-8?B?${Buffer.from('evil@evil.test').toString('base64')}?=`;
  // What `{{a}}` is merged with, and the address that the setter reads in it (none for the last two: an
  // encoded word is text of a name, never an address, whatever it stands for), and the name that a comment
  // gives where the pattern stands for the whole mailbox, as the setters read one.
  // A group is no single mailbox: every field, From too, refuses it merged, as its setter does.
  const values = [['bob@example.org', 'bob@example.org'], ['bob:evil@evil.test', 'evil@evil.test'],
    ['bob@example.org (evil@evil.test)', 'bob@example.org', 'evil@evil.test'], [word, null], ['', null]];
  // The field, how the template names `{{a}}` in it, its display name, and where the address goes in the
  // envelope.
  const fields = [
    ['From', (e) => { e.From = 'F <{{a}}>'; }, 'F', 'sender'],
    ['From', (e) => { e.FromName = 'F'; e.FromAddress = '{{a}}'; }, 'F', 'sender'],
    ['From', (e) => { e.From = '{{a}}'; }, '', 'sender'],
    ['Reply-To', (e) => { e.From = 'ann@example.com'; e.ReplyTo = 'R <{{a}}>'; }, 'R', null],
    ['Reply-To', (e) => { e.From = 'ann@example.com'; e.ReplyTo = '{{a}}'; }, '', null],
    ['Cc', (e) => { e.From = 'ann@example.com'; e.AddCC('Name', '{{a}}'); }, 'Name', 'recipient'],
    ['Sender', (e) => { e.From = 'ann@example.com'; e.AddHeaderField('Sender', 'S <{{a}}>'); }, 'S', null],
  ];
  const template = (setup, value) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi', Body: 'Dear customer' });
    email.AddTo('', 'zoe@example.org');
    setup(email);
    email.SetReplacePattern('{{a}}', value);
    return email;
  };
  // Before the merge the address is the pattern, whole.
  const named = template(fields[0][1], '');
  assert.deepEqual([named.From, named.FromName, named.FromAddress], ['F <{{a}}>', 'F', '{{a}}']);
  assert.equal(template(fields[3][1], '').ReplyTo, 'R <{{a}}>');

  const mailman = client();
  const rows = [];
  for (const [field, setup, name, role] of fields) {
    for (const [value, address, commentName] of values) {
      const what = `${field} ${setup} merged with ${JSON.stringify(value)}`;
      const shownName = name || (commentName ?? '');
      // A recipient, a reply's or a Sender's mailbox merged into a name alone is no address, refused as
      // AddCC and the loaded field are refused (a sender's name alone is its name); a group is no single
      // mailbox, refused as every setter, From's too, refuses it.
      if ((role !== 'sender' && value === word) || value === 'bob:evil@evil.test') {
        const before = count();
        assert.equal(mailman.RenderToMimeBytes(template(setup, value)).length, 0, what);
        fails(mailman, mailman.SendEmail(template(setup, value)));
        assert.deepEqual([mailman.SmtpFailReason, count()], ['InvalidSetting', before], what);
        continue;
      }
      // aiosmtpd records the null reverse path as "<>".
      const sender = role === 'sender' ? address ?? '<>' : 'ann@example.com';
      const recipients = ['zoe@example.org', ...(role === 'recipient' && address ? [address] : [])];
      const expect = (path, bytes, envelope) => {
        rows.push({ what: `${what}, ${path}`, field, bytes, mailboxes: address ? [[shownName, address]] : [] });
        if (envelope) assert.deepEqual(envelope, [sender, recipients], `${what}, ${path}`);
      };
      expect('RenderToMimeBytes', succeeds(mailman, mailman.RenderToMimeBytes(template(setup, value))));
      for (const [path, send] of [
        ['SendEmail', () => mailman.SendEmail(template(setup, value))],
        ['SendBundle', () => {
          const bundle = new quorvan.EmailBundle();
          succeeds(bundle, bundle.AddEmail(template(setup, value)));
          return mailman.SendBundle(bundle);
        }],
        // The queue file carries the envelope that SendMimeBytes then takes from it.
        ['SendQ', () => withQueueFolder((queue) => {
          const writer = client({ UncommonOptions: 'SendQ' });
          succeeds(writer, writer.SendEmail(template(setup, value)));
          const file = fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
          const reader = Object.assign(new quorvan.MailMan(), { RequireSslCertVerify: false });
          return succeeds(reader, reader.SendMimeBytes('', '', file));
        })],
      ]) {
        const before = count();
        succeeds(mailman, send());
        const [sent] = received(before);
        expect(path, Buffer.from(sent.data, 'latin1'), [sent.sender, sent.recipients]);
      }
    }
  }
  const read = python(`
import email, email.policy
out = []
for field, hex in data:
    raw = bytes.fromhex(hex)
    m = email.message_from_bytes(raw, policy=email.policy.default)
    values = [m.policy.header_factory('to', ''.join(v.splitlines())) for k, v in m.raw_items() if k.lower() == field.lower()]
    out.append([len(values), [[a.display_name, a.addr_spec] for v in values for a in v.addresses]])
print(json.dumps(out))`, rows.map(({ field, bytes }) => [field, Buffer.from(bytes).toString('hex')]));
  rows.forEach(({ what, mailboxes }, i) => {
    assert.deepEqual(read[i], [mailboxes.length, mailboxes], what);
  });
});

test('a merged address is read by its member\'s own setter: what the setter refuses fails the merged send before it connects, as Python and aiosmtpd show', () => {
  // Every member of Email that takes an address, drawn from the declarations: a new one must join the table.
  const declarations = fs.readFileSync(path.join(__dirname, '../../index.d.ts'), 'utf8');
  const emailClass = declarations.slice(declarations.indexOf('\nexport class Email {'));
  const body = emailClass.slice(0, emailClass.indexOf('\n}\n'));
  const members = [...body.matchAll(/^ {2}(?:readonly )?(From|FromAddress|ReplyTo|Sender|BounceAddress|Add(?:Multiple)?(?:To|CC|Bcc)|AddHeaderField2?)\b/gm)]
    .map((match) => match[1]);
  const fields = ['To', 'Cc', 'Bcc', 'From', 'Reply-To', 'Sender', 'Resent-From', 'Resent-To', 'Errors-To', 'Disposition-Notification-To', 'Mail-Followup-To'];
  // How each member is given a text, and whether the setter took it.
  const property = (name) => (e, v) => { const was = e[name]; e[name] = v; return e.LastMethodSuccess && (name !== 'FromAddress' || e[name] !== was); };
  const setters = {
    From: property('From'), FromAddress: property('FromAddress'), ReplyTo: property('ReplyTo'),
    Sender: property('Sender'), BounceAddress: property('BounceAddress'),
    ...Object.fromEntries(['AddTo', 'AddCC', 'AddBcc'].map((name) => [name, (e, v) => e[name]('', v)])),
    ...Object.fromEntries(['AddMultipleTo', 'AddMultipleCC', 'AddMultipleBcc'].map((name) => [name, (e, v) => e[name](v)])),
  };
  for (const name of ['AddHeaderField', 'AddHeaderField2']) {
    for (const field of fields) setters[`${name}(${field})`] = (e, v) => { e[name](field, v); return e.LastMethodSuccess; };
  }
  assert.deepEqual([...new Set(members)].sort(), [...new Set(Object.keys(setters).map((key) => key.replace(/\(.*/, '')))].sort());
  const shapes = ['N a@example.test', 'x <a@example.test', 'a@example.test,', 'Bob <bob@example.org>', 'N <N a@example.test>',
    'N <Bob <bob@example.org>>', 'N <>', 'a@example.test', 'a @example.test'];
  const mailman = client();
  // What a send of the e-mail gives: refused, or the envelope and every field of addresses as Python reads it.
  const outcome = (e) => {
    const before = count();
    if (!mailman.SendEmail(e)) {
      assert.equal(count(), before);
      return null;
    }
    const [sent] = received(before);
    return { sender: sent.sender, recipients: sent.recipients, data: sent.data };
  };
  const rows = [];
  for (const [member, set] of Object.entries(setters)) {
    for (const shape of shapes) {
      const results = [false, true].map((merged) => {
        const e = Object.assign(new quorvan.Email(), { Subject: 'Hi', Body: 'b' });
        if (!/^From|\(From\)/.test(member)) e.From = 'ann@example.com';
        if (!/To|CC|Cc|Bcc/.test(member) || /Reply|Resent|Errors|Disposition|Followup/.test(member)) e.AddTo('', 'zoe@example.org');
        const taken = set(e, merged ? '{{p}}' : shape);
        if (merged) e.SetReplacePattern('{{p}}', shape);
        return { taken, sent: outcome(e) };
      });
      rows.push({ member, shape, direct: results[0], merged: results[1] });
    }
  }
  // Python reads each field of addresses that arrived, so that the merged and direct sends are compared as a
  // reader finds them, not byte for byte (the Message-ID and Date differ).
  const read = python(`
import email, email.policy, email.utils
out = []
for data in data:
    if data is None:
        out.append(None); continue
    m = email.message_from_string(data, policy=email.policy.compat32)
    out.append({k.lower(): email.utils.getaddresses(m.get_all(k, [])) for k in sorted(set(m.keys()))
                if k.lower() in ('from','to','cc','reply-to','sender','resent-from','resent-to','errors-to','disposition-notification-to','mail-followup-to')})
print(json.dumps(out))`, rows.flatMap((row) => [row.direct.sent?.data ?? null, row.merged.sent?.data ?? null]));
  const wrong = [];
  rows.forEach((row, index) => {
    const seen = (result, fieldsRead) => result.sent && { sender: result.sent.sender, recipients: result.sent.recipients, fields: fieldsRead };
    const direct = seen(row.direct, read[2 * index]);
    const merged = seen(row.merged, read[2 * index + 1]);
    // The bounce address and Sender keep any text and refuse it at every send: their refusal is the send's.
    // A merged sender is one mailbox, never a list of one whose first entry From would read: the safer way.
    const refused = !row.direct.taken || !direct || (/^From|\(From\)/.test(row.member) && row.shape.endsWith(','));
    if (refused ? merged !== null : JSON.stringify(merged) !== JSON.stringify(direct))
      wrong.push(`${row.member} ${JSON.stringify(row.shape)}: direct ${JSON.stringify(direct)} (taken ${row.direct.taken}), merged ${JSON.stringify(merged)}`);
  });
  assert.deepEqual(wrong, []);
  // Set directly, what AddTo refuses as an address is refused where a name may stand before it too: every
  // member refuses it, or keeps it and fails every send (BounceAddress, Sender).
  assert.deepEqual(rows.filter((row) => ['N a@example.test', 'N <N a@example.test>', 'N <Bob <bob@example.org>>'].includes(row.shape) &&
    row.direct.taken && row.direct.sent).map((row) => `${row.member} ${row.shape}`), []);
  // The table holds both kinds of row: named and plain addresses go out merged as they do set directly.
  assert.ok(rows.some((row) => row.shape === 'Bob <bob@example.org>' && row.merged.sent && row.member === 'ReplyTo'));
  assert.ok(rows.filter((row) => row.shape === 'a@example.test').every((row) => row.merged.sent));
});

test('a group keeps its members through the merge and the writer: each name quoted or encoded, as Python reads it', () => {
  // The field's template, the patterns, and the groups and mailboxes that a reader must find in it.
  const cases = [
    ['team: {{n}} <notes@example.org>;', { '{{n}}': 'Eve, eve@evil.example' }, [['team', [['Eve, eve@evil.example', 'notes@example.org']]]]],
    ['team: {{n}} <notes@example.org>, b@example.org;', { '{{n}}': 'Müller, Hans' }, [['team', [['Müller, Hans', 'notes@example.org'], ['', 'b@example.org']]]]],
    ['a@example.org, team: "{{n}}" <notes@example.org>;', { '{{n}}': 'x;y: z' }, [[null, [['', 'a@example.org']]], ['team', [['x;y: z', 'notes@example.org']]]]],
    ['{{t}}: n@example.org;', { '{{t}}': 'Sales; EU' }, [['Sales; EU', [['', 'n@example.org']]]]],
    ['{{t}}: n@example.org;', { '{{t}}': 'Vertrieb Köln' }, [['Vertrieb Köln', [['', 'n@example.org']]]]],
    // Set directly, with no merge; a bundle keeps these as MIME text, which it reads again to send them.
    ['"Zoë, Jr." <z@example.org>', {}, [[null, [['Zoë, Jr.', 'z@example.org']]]]],
    ['Team: Müller <m@example.org>;', {}, [['Team', [['Müller', 'm@example.org']]]]],
    ['Équipe: "Zoë, Jr." <z@example.org>;', {}, [['Équipe', [['Zoë, Jr.', 'z@example.org']]]]],
  ];
  const fields = ['Resent-To', 'Resent-Cc', 'Disposition-Notification-To', 'Mail-Followup-To'];
  const template = (field, value, patterns) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi', From: 'Ann <ann@example.com>', Body: 'Dear customer' });
    email.AddTo('', 'zoe@example.org');
    succeeds(email, email.AddHeaderField(field, value));
    for (const [find, replacement] of Object.entries(patterns)) email.SetReplacePattern(find, replacement);
    return email;
  };
  const mailman = client();
  const rows = [];
  for (const field of fields) {
    const bundle = new quorvan.EmailBundle();
    for (const [value, patterns, groups] of cases) {
      const expect = (path, bytes) => rows.push({ what: `${field} ${value} ${path}`, field, groups, bytes });
      succeeds(bundle, bundle.AddEmail(template(field, value, patterns)));
      expect('RenderToMimeBytes', succeeds(mailman, mailman.RenderToMimeBytes(template(field, value, patterns))));
      const before = count();
      succeeds(mailman, mailman.SendEmail(template(field, value, patterns)));
      expect('SendEmail', Buffer.from(received(before)[0].data, 'latin1'));
      withQueueFolder((queue) => {
        const writer = client({ UncommonOptions: 'SendQ' });
        succeeds(writer, writer.SendEmail(template(field, value, patterns)));
        expect('SendQ', fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0])));
      });
    }
    const before = count();
    succeeds(mailman, mailman.SendBundle(bundle));
    received(before).forEach(({ data }, i) => rows.push({ what: `${field} ${cases[i][0]} SendBundle`, field,
      groups: cases[i][2], bytes: Buffer.from(data, 'latin1') }));
  }
  const read = python(`
import email, email.policy
out = []
for field, hex in data:
    raw = bytes.fromhex(hex)
    m = email.message_from_bytes(raw, policy=email.policy.default)
    header = raw.split(b'\\r\\n\\r\\n')[0]
    values = [m.policy.header_factory('to', ''.join(v.splitlines())) for k, v in m.raw_items() if k.lower() == field.lower()]
    out.append([[[g.display_name, [[a.display_name, a.addr_spec] for a in g.addresses]] for v in values for g in v.groups],
                all(b < 0x80 for b in header), max(len(line) for line in header.split(b'\\r\\n'))])
print(json.dumps(out))`, rows.map(({ field, bytes }) => [field, Buffer.from(bytes).toString('hex')]));
  rows.forEach(({ what, groups }, i) => {
    const [found, sevenBit, longest] = read[i];
    assert.deepEqual(found, groups, what);
    assert.ok(sevenBit, `${what}: 8-bit header`);
    assert.ok(longest <= 78, `${what}: a header line of ${longest}`);
  });
});

test('a template keeps its patterns and recipients through the XML of a bundle and of an e-mail, and is sent merged', () => {
  const note = 'two\r\nlines\0 <&>';
  const template = () => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi {{name}}', From: 'Ann <ann@example.com>', Body: 'Dear {{name}}' });
    email.AddTo('{{name}}', '{{addr}}');
    email.AddBcc('{{name}}', 'bcc.{{addr}}');
    email.SetReplacePattern('{{name}}', 'Zoë, Jr.');
    email.SetReplacePattern('{{addr}}', 'zoe@example.org');
    email.SetReplacePattern('{{note}}', note);
    return email;
  };
  const folder = tempFolder();
  const bundled = new quorvan.EmailBundle();
  succeeds(bundled, bundled.AddEmail(template()));
  const email = template();
  succeeds(email, email.SaveXml(folder.path('email.xml')));
  succeeds(bundled, bundled.SaveXml(folder.path('bundle.xml')));
  // Each way of reading the XML back, and the send of what it gave.
  const loads = [
    ['bundle string', () => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.LoadXmlString(bundled.GetXml()));
      return [bundle.GetEmail(0), (m) => m.SendBundle(bundle)];
    }],
    ['bundle file', () => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.LoadXml(folder.path('bundle.xml')));
      return [bundle.GetEmail(0), (m) => m.SendBundle(bundle)];
    }],
    ...['LoadXmlString', 'SetFromXmlText', 'LoadXml'].map((member) => [member, () => {
      const loaded = new quorvan.Email();
      succeeds(loaded, loaded[member](member === 'LoadXml' ? folder.path('email.xml') : email.GetXml()));
      return [loaded, (m) => m.SendEmail(loaded)];
    }]),
  ];
  const mailman = client();
  for (const [what, load] of loads) {
    const [loaded, send] = load();
    assert.deepEqual([loaded.NumReplacePatterns, loaded.GetReplaceString2('{{note}}'), loaded.GetTo(0), loaded.GetBcc(0)],
      [3, note, '"{{name}}" <{{addr}}>', '"{{name}}" <bcc.{{addr}}>'], what);
    const before = count();
    succeeds(mailman, send(mailman));
    const [sent] = received(before);
    assert.deepEqual(sent.recipients, ['zoe@example.org', 'bcc.zoe@example.org'], what);
    assert.doesNotMatch(sent.data, /^bcc:/im, what);
    const [subject, toName, toAddress, body] = mergedAsPython(Buffer.from(sent.data, 'latin1'));
    assert.deepEqual([subject, toName, toAddress, body.trim()], ['Hi Zoë, Jr.', 'Zoë, Jr.', 'zoe@example.org', 'Dear Zoë, Jr.'], what);
  }

  // A document made without patterns loads as before: the object keeps the patterns it has, the
  // recipients are read from their fields, and the blind copies are no field of what is sent.
  const plain = '<mime_message><header><subject>Hi {{name}}</subject><from><address><addr>ann@example.com</addr><name>Ann</name></address></from>' +
    '<to><address><addr>bob@example.org</addr><name>Bob</name></address></to>' +
    '<bcc><address><addr>carl@example.org</addr><name>Carl</name></address></bcc></header><body>Dear {{name}}</body></mime_message>';
  const loaded = new quorvan.Email();
  loaded.SetReplacePattern('{{name}}', 'Bob');
  succeeds(loaded, loaded.LoadXmlString(plain));
  assert.deepEqual([loaded.NumReplacePatterns, loaded.GetTo(0), loaded.GetBcc(0)], [1, '"Bob" <bob@example.org>', '"Carl" <carl@example.org>']);
  const rendered = mailman.RenderToMime(loaded);
  assert.match(rendered, /^subject: Hi Bob\r$/m);
  assert.doesNotMatch(rendered, /carl/i);

  // Patterns that cannot be read whole fail the load, and nothing goes out with its patterns in place.
  const xml = email.GetXml();
  for (const broken of [xml.replace('<find>{{name}}</find>', '<find></find>'), xml.replace(/(<replace encoding="base64">)[^<]*/, '$1!!')]) {
    const target = new quorvan.Email();
    fails(target, target.LoadXmlString(broken), 'The replace patterns of the e-mail cannot be read.');
    const bundle = new quorvan.EmailBundle();
    fails(bundle, bundle.LoadXmlString(`<email_bundle>${broken.replace(/^<\?xml[^>]*\?>/, '')}</email_bundle>`));
    assert.equal(bundle.MessageCount, 0);
  }
});

test('an address that the merge empties is left out of the envelope, as one never set, on every send path', () => {
  // How the template names `{{a}}`, what it is merged with, and the envelope that must arrive.
  const cases = [
    ['To', (e) => e.AddTo('', '{{a}}'), '', ['zoe@example.org'], 'ann@example.com'],
    ['Cc', (e) => e.AddCC('', '{{a}}'), '  ', ['zoe@example.org'], 'ann@example.com'],
    ['Bcc', (e) => e.AddBcc('', '{{a}}'), '', ['zoe@example.org'], 'ann@example.com'],
    ['BounceAddress', (e) => { e.BounceAddress = '{{a}}'; }, '', ['zoe@example.org'], 'ann@example.com'],
    ['BounceAddress', (e) => { e.BounceAddress = '{{a}}'; }, ' \t', ['zoe@example.org'], 'ann@example.com'],
    ['BounceAddress', (e) => { e.BounceAddress = '{{a}}'; }, 'bounce@example.org', ['zoe@example.org'], 'bounce@example.org'],
    ['To', (e) => e.AddTo('', '{{a}}'), 'bob@example.org', ['zoe@example.org', 'bob@example.org'], 'ann@example.com'],
  ];
  const template = ([, setup, value]) => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi', From: 'Ann <ann@example.com>', Body: 'Dear customer' });
    email.AddTo('', 'zoe@example.org');
    setup(email);
    email.SetReplacePattern('{{a}}', value);
    return email;
  };
  const sends = [
    ['SendEmail', (m, e) => m.SendEmail(e)],
    ['SendBundle', (m, e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      return m.SendBundle(bundle);
    }],
    // The queue file carries the envelope that a later SendMimeBytes takes from it.
    ['SendQ', (m, e) => withQueueFolder((queue) => {
      m.UncommonOptions = 'SendQ';
      succeeds(m, m.SendEmail(e));
      const [name] = fs.readdirSync(queue.path(''));
      const sender = Object.assign(new quorvan.MailMan(), { RequireSslCertVerify: false });
      return succeeds(sender, sender.SendMimeBytes('', '', fs.readFileSync(queue.path(name))));
    })],
  ];
  for (const row of cases) {
    for (const [path, send] of sends) {
      const what = `${row[0]} merged with ${JSON.stringify(row[2])}, ${path}`;
      const before = count();
      const mailman = client();
      succeeds(mailman, send(mailman, template(row)));
      const [sent] = received(before);
      assert.deepEqual([sent.sender, sent.recipients], [row[4], row[3]], what);
    }
  }
  // With no other recipient, nothing is sent.
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Hi', From: 'Ann <ann@example.com>', Body: 'Dear customer' });
  email.AddTo('', '{{a}}');
  email.SetReplacePattern('{{a}}', '');
  const before = count();
  const mailman = client();
  fails(mailman, mailman.SendEmail(email));
  assert.equal(mailman.SmtpFailReason, 'NoRecipients');
  assert.equal(count(), before);
});

test('a merge over a received field of addresses keeps its groups, comments and quoting, and replaces only the pattern, on every path that renders or sends it', () => {
  // The field's text, the patterns, what Python's header registry reads in it (groups of names and
  // addresses), and the names that its address reader takes from the comments, where there are any.
  const cases = [
    ['team: "{{N}}" <a@example.test>, b@example.test;', { '{{N}}': 'Ann' }, [['team', [['Ann', 'a@example.test'], ['', 'b@example.test']]]]],
    ['team: "{{N}}" <a@example.test>, b@example.test;', { '{{N}}': 'Jöhn; x' }, [['team', [['Jöhn; x', 'a@example.test'], ['', 'b@example.test']]]]],
    ['c@example.test ({{N}})', { '{{N}}': 'Ann' }, [[null, [['', 'c@example.test']]]], [['Ann', 'c@example.test']]],
    ['c@example.test ({{N}})', { '{{N}}': 'Zoë) (x' }, [[null, [['', 'c@example.test']]]], [['Zoë) (x', 'c@example.test']]],
    // A comment inside a comment keeps its place, each run of text beyond ASCII in encoded words of its own.
    ['c@example.test (x (y {{N}}))', { '{{N}}': 'Zoë Ünal' }, [[null, [['', 'c@example.test']]]], [['x y Zoë Ünal', 'c@example.test']]],
    ['c@example.test ({{N}} (y) z)', { '{{N}}': 'Zoë' }, [[null, [['', 'c@example.test']]]], [['Zoë y z', 'c@example.test']]],
    ['"{{N}}" <a@example.test>, (c) b@example.test', { '{{N}}': 'Doe, John' },
      [[null, [['Doe, John', 'a@example.test']]], [null, [['', 'b@example.test']]]], [['Doe, John', 'a@example.test'], ['c', 'b@example.test']]],
    ['{{N}} <a@example.test> (x)', { '{{N}}': 'Doe, John' }, [[null, [['Doe, John', 'a@example.test']]]], [['Doe, John', 'a@example.test']]],
    ['{{T}}: a@example.test (x);', { '{{T}}': 'Sales; EU' }, [['Sales; EU', [['', 'a@example.test']]]]],
    ['team: {{N}} <{{A}}> (c);', { '{{N}}': 'Ann', '{{A}}': 'z@example.test' }, [['team', [['Ann', 'z@example.test']]]]],
    // A field without groups or comments is written from its mailboxes, as before.
    ['"{{N}}" <a@example.test>, b@example.test', { '{{N}}': 'Doe, John' }, [[null, [['Doe, John', 'a@example.test']]], [null, [['', 'b@example.test']]]]],
    // A domain literal's colons are its own, beside a comment or in a group.
    ['{{L}}@[IPv6:::1] (c)', { '{{L}}': 'bob' }, [[null, [['', 'bob@[IPv6:::1]']]]]],
    ['team: {{L}}@[IPv6:::1];', { '{{L}}': 'bob' }, [['team', [['', 'bob@[IPv6:::1]']]]]],
    // A pattern across a quote that keeps the mailboxes goes into the text as it stands.
    ['"Ann" <a@example.test> (c)', { 'Ann" <a@': 'Bo" <a@' }, [[null, [['Bo', 'a@example.test']]]]],
  ];
  const fields = ['To', 'Cc', 'Reply-To', 'Resent-Cc'];
  const template = (field, value, patterns) => {
    const email = new quorvan.Email();
    const to = field === 'To' ? '' : 'To: t@example.test\r\n';
    const from = field === 'From' ? '' : 'From: s@example.test\r\n';
    succeeds(email, email.SetFromMimeText(`${from}${to}${field}: ${value}\r\nSubject: s\r\n\r\nx\r\n`));
    for (const [find, replacement] of Object.entries(patterns)) email.SetReplacePattern(find, replacement);
    return email;
  };
  const mailman = client();
  const rows = [];
  for (const field of fields) {
    for (const [value, patterns, groups, named] of cases) {
      const what = `${field}: ${value} ${JSON.stringify(patterns)}`;
      const addresses = groups.flatMap(([, members]) => members.map(([, address]) => address));
      const recipients = [...(field === 'To' ? [] : ['t@example.test']), ...(['To', 'Cc'].includes(field) ? addresses : [])];
      const expect = (path, bytes) => rows.push({ what: `${what}, ${path}`, field, groups, named, bytes });
      expect('RenderToMimeBytes', succeeds(mailman, mailman.RenderToMimeBytes(template(field, value, patterns))));
      for (const [path, send] of [
        ['SendEmail', () => mailman.SendEmail(template(field, value, patterns))],
        ['SendBundle', () => {
          const bundle = new quorvan.EmailBundle();
          succeeds(bundle, bundle.AddEmail(template(field, value, patterns)));
          return mailman.SendBundle(bundle);
        }],
        ['SendQ', () => withQueueFolder((queue) => {
          const writer = client({ UncommonOptions: 'SendQ' });
          succeeds(writer, writer.SendEmail(template(field, value, patterns)));
          const file = fs.readFileSync(queue.path(fs.readdirSync(queue.path(''))[0]));
          return mailman.SendMimeBytes('', '', file);
        })],
      ]) {
        const before = count();
        succeeds(mailman, send());
        const [sent] = received(before);
        assert.deepEqual(sent.recipients.sort(), [...recipients].sort(), `${what}, ${path}`);
        expect(path, Buffer.from(sent.data, 'latin1'));
      }
    }
  }
  // A replacement that would end a piece, break a line or bring a local part beyond ASCII to a server without
  // SMTPUTF8 is refused on every path before it connects, as in a field without groups or comments.
  const refused = [
    ['team: x <{{A}}> (c);', { '{{A}}': 'a@example.test>, e@evil.test' }, /no single address once merged; nothing was sent/],
    ['c@example.test ({{N}})', { '{{N}}': 'x\r\nBcc: e@evil.test' }, /holds (a CR or LF|CR, LF or NUL); nothing was sent/],
    ['team: "{{N}}" <a@example.test>;', { '{{N}}': 'x\nBcc: e@evil.test' }, /holds (a CR or LF|CR, LF or NUL); nothing was sent/],
    // A pattern across a comment, a quote or angle brackets that would make the field's text read as another
    // mailbox than the field's own, merged one by one: the header and the envelope would differ.
    ['c@example.test (Ann)', { 'test (Ann': 'test, evil@evil.test (x' }, /no single address once merged; nothing was sent/],
    ['"Ann" <a@example.test>', { 'Ann" <a': 'x" <evil@evil.test>, "y" <a' }, /no single address once merged; nothing was sent/],
    ['team: "Ann" <a@example.test>;', { 'Ann" <a@example.test>;': 'x" <a@example.test>, evil@evil.test;' }, /no single address once merged; nothing was sent/, ['To', 'Cc']],
    ['"Ann" <a@example.test> (c)', { 'test> (c': 'test>, evil@evil.test (c' }, /no single address once merged; nothing was sent/],
  ];
  const spans = refused.slice(3);
  // From, and a Bcc that goes out as a field, are read back alike, though no recipient comes from them.
  for (const field of [...fields, 'Sender', 'Mail-Followup-To', 'From', 'QVX-Bcc']) {
    for (const [value, patterns, why, only] of fields.includes(field) ? refused : spans) {
      if (only && !only.includes(field)) continue;
      const what = `${field}: ${value} ${JSON.stringify(patterns)}`;
      assert.equal(mailman.RenderToMimeBytes(template(field, value, patterns)).length, 0, what);
      assert.match(mailman.LastErrorText, why, what);
      const before = count();
      assert.ok(!mailman.SendEmail(template(field, value, patterns)), what);
      assert.equal(mailman.SmtpFailReason, 'InvalidSetting', what);
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(template(field, value, patterns)));
      assert.ok(!mailman.SendBundle(bundle), what);
      withQueueFolder((queue) => {
        assert.ok(!client({ UncommonOptions: 'SendQ' }).SendEmail(template(field, value, patterns)), what);
        assert.deepEqual(fs.readdirSync(queue.path('')), [], what);
      });
      assert.equal(count(), before, what);
    }
  }
  for (const field of ['To', 'Cc']) {
    assert.ok(!mailman.SendEmail(template(field, 'team: x <{{A}}> (c);', { '{{A}}': 'jörg@example.test' })));
    assert.match(mailman.LastErrorText, /the server does not offer SMTPUTF8; nothing was sent/);
  }
  const read = python(`
import email, email.policy, email.utils
from email.header import decode_header, make_header
out = []
for field, hex in data:
    raw = bytes.fromhex(hex)
    m = email.message_from_bytes(raw, policy=email.policy.default)
    texts = [''.join(v.splitlines()) for k, v in m.raw_items() if k.lower() == field.lower()]
    values = [m.policy.header_factory('to', v) for v in texts]
    out.append([[[g.display_name, [[a.display_name, a.addr_spec] for a in g.addresses]] for v in values for g in v.groups],
                [[str(make_header(decode_header(n))), a] for n, a in email.utils.getaddresses(texts)],
                all(b < 0x80 for b in raw.split(b'\\r\\n\\r\\n')[0])])
print(json.dumps(out))`, rows.map(({ field, bytes }) => [field, Buffer.from(bytes).toString('hex')]));
  rows.forEach(({ what, groups, named }, i) => {
    const [found, names, sevenBit] = read[i];
    assert.deepEqual(found, groups, what);
    if (named) assert.deepEqual(names, named, what);
    assert.ok(sevenBit, `${what}: 8-bit header`);
  });
});

// A field of addresses that a setter made is read by the merge check as it will be written, on a fresh e-mail
// as on one written before: a pattern across a name and its address is refused on every path alike.
test('a pattern across the name and address of a recipient or sender made by a setter is refused on every path, on a fresh e-mail and after a writing; one within the name is sent', () => {
  // The setter, which makes the mailbox `Ann <x@example.test>` beside the recipient t@example.test, and the
  // envelope that it gives.
  const setters = [
    ['AddTo', (e) => e.AddTo('Ann', 'x@example.test'), ['t', 'x']],
    ['AddMultipleTo', (e) => e.AddMultipleTo('"Ann" <x@example.test>, u@example.test'), ['t', 'x', 'u']],
    ['AddCC', (e) => e.AddCC('Ann', 'x@example.test'), ['t', 'x']],
    ['AddMultipleCC', (e) => e.AddMultipleCC('"Ann" <x@example.test>'), ['t', 'x']],
    ['AddHeaderField To', (e) => e.AddHeaderField('To', '"Ann" <x@example.test>'), ['x']],
    ['AddHeaderField Cc', (e) => e.AddHeaderField('Cc', '"Ann" <x@example.test>'), ['t', 'x']],
    ['From', (e) => { e.From = 'Ann <x@example.test>'; }, ['t']],
    ['ReplyTo', (e) => { e.ReplyTo = 'Ann <x@example.test>'; }, ['t']],
  ];
  const make = (set, patterns, written) => {
    const email = new quorvan.Email();
    Object.assign(email, { From: 's@example.test', Subject: 's', Body: 'b' });
    email.AddTo('', 't@example.test');
    set(email);
    for (const [find, replacement] of Object.entries(patterns)) email.SetReplacePattern(find, replacement);
    // An e-mail written once before holds the fields that the writing made.
    if (written) assert.ok(email.GetMime().length > 0);
    return email;
  };
  const mailman = client();
  const paths = {
    RenderToMime: (e) => mailman.RenderToMime(e) !== null,
    RenderToMimeBytes: (e) => mailman.RenderToMimeBytes(e).length > 0,
    RenderToMimeSb: (e) => mailman.RenderToMimeSb(e, new quorvan.StringBuilder()),
    RenderToMimeBd: (e) => mailman.RenderToMimeBd(e, new quorvan.BinData()),
    VerifyRecips: (e) => mailman.VerifyRecips(e, new quorvan.StringArray()),
    SendEmail: (e) => mailman.SendEmail(e),
    SendBundle: (e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      return mailman.SendBundle(bundle);
    },
    SendQ: (e) => withQueueFolder((queue) => {
      const ok = client({ UncommonOptions: 'SendQ' }).SendEmail(e);
      assert.equal(fs.readdirSync(queue.path('')).length, ok ? 1 : 0);
      return ok;
    }),
  };
  const span = { 'Ann <x': 'y <evil@evil.test>, z <x' };
  for (const [setter, set] of setters) {
    for (const written of [false, true]) {
      for (const [path, call] of Object.entries(paths)) {
        const what = `${setter}, ${written ? 'written before' : 'fresh'}, ${path}`;
        const before = count();
        assert.equal(call(make(set, span, written)), false, what);
        assert.match(mailman.LastErrorText, /no single address once merged; nothing was sent/, what);
        if (!path.startsWith('Render')) assert.equal(mailman.SmtpFailReason, 'InvalidSetting', what);
        assert.equal(count(), before, what);
      }
    }
  }
  // A pattern within the name goes out merged, the header and envelope as Python and aiosmtpd read them.
  const rows = [];
  for (const [setter, set, envelope] of setters) {
    for (const [path, call] of Object.entries(paths)) {
      if (path.startsWith('Render') || path === 'VerifyRecips' || path === 'SendQ') continue;
      const before = count();
      succeeds(mailman, call(make(set, { Ann: 'Bo' }, false)));
      const [sent] = received(before);
      assert.deepEqual(sent.recipients.sort(), envelope.map((local) => `${local}@example.test`).sort(), `${setter}, ${path}`);
      rows.push([`${setter}, ${path}`, sent.data]);
    }
    const rendered = mailman.RenderToMime(make(set, { Ann: 'Bo' }, false));
    assert.ok(rendered, setter);
    rows.push([`${setter}, RenderToMime`, rendered]);
  }
  const read = python(`
import email, email.policy
out = []
for text in data:
    m = email.message_from_string(text, policy=email.policy.default)
    out.append(sorted([a.display_name, a.addr_spec] for f in ('From', 'To', 'Cc', 'Reply-To') for v in (m.get_all(f) or []) for a in v.addresses))
print(json.dumps(out))`, rows.map(([, text]) => text));
  rows.forEach(([what], i) => {
    const mailboxes = read[i];
    assert.ok(mailboxes.some(([name, address]) => name === 'Bo' && address === 'x@example.test'), `${what}: ${JSON.stringify(mailboxes)}`);
    assert.ok(!mailboxes.some(([name]) => name === 'Ann'), what);
  });
});
