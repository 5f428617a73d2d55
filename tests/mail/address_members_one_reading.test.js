'use strict';

// Every member that takes an address from a caller reads it as the loader and the list setters do: a text
// that holds no mailbox (`=?a@b.c`, whose "=?" opens an encoded word; `=?a?@b.c`, read so as `@b.c`) is
// refused by each of them with a log line, and never reaches RCPT TO; a ';' that ends no group is refused
// where one mailbox is asked for, Reply-To among them. A To that goes as its text keeps its folds when a
// mailbox is added to it, as Python's email reads it. aiosmtpd and Postfix, at their defaults, take what goes.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, python, tempFolder } = require('../support');
const { startPostfix } = require('../support/postfix');
const { client, count, received, startSmtpEmailSink, stopSmtpEmailSink } = require('../support/smtp_email');

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

const email = () => new quorvan.Email();
const taken = (e, result, value) => (e.LastMethodSuccess && result !== false ? value() : false);

// Each member: (text) => what it holds afterwards, or false where it refused the text.
const members = {
  AddTo: (t) => { const e = email(); return taken(e, e.AddTo('', t), () => e.GetToAddr(0)); },
  'AddTo named': (t) => { const e = email(); return taken(e, e.AddTo('N', t), () => e.GetToAddr(0)); },
  AddCC: (t) => { const e = email(); return taken(e, e.AddCC('', t), () => e.GetCcAddr(0)); },
  AddBcc: (t) => { const e = email(); return taken(e, e.AddBcc('', t), () => e.GetBccAddr(0)); },
  AddMultipleTo: (t) => { const e = email(); return taken(e, e.AddMultipleTo(t), () => e.GetToAddr(0)); },
  AddMultipleCC: (t) => { const e = email(); return taken(e, e.AddMultipleCC(t), () => e.GetCcAddr(0)); },
  AddMultipleBcc: (t) => { const e = email(); return taken(e, e.AddMultipleBcc(t), () => e.GetBccAddr(0)); },
  From: (t) => { const e = email(); e.From = t; return taken(e, true, () => e.FromAddress); },
  FromAddress: (t) => { const e = email(); e.FromAddress = t; return taken(e, true, () => e.FromAddress); },
  ReplyTo: (t) => { const e = email(); e.ReplyTo = t; return taken(e, true, () => e.ReplyTo); },
  Sender: (t) => { const e = email(); e.Sender = t; return taken(e, true, () => e.Sender); },
  BounceAddress: (t) => { const e = email(); e.BounceAddress = t; return taken(e, true, () => e.BounceAddress); },
  'AddHeaderField To': (t) => { const e = email(); e.AddHeaderField('To', t); return taken(e, true, () => e.GetToAddr(0)); },
  'AddHeaderField Cc': (t) => { const e = email(); e.AddHeaderField('Cc', t); return taken(e, true, () => e.GetCcAddr(0)); },
  'AddHeaderField Reply-To': (t) => { const e = email(); e.AddHeaderField('Reply-To', t); return taken(e, true, () => e.ReplyTo); },
  'AddHeaderField Sender': (t) => { const e = email(); e.AddHeaderField('Sender', t); return taken(e, true, () => e.GetHeaderField('Sender')); },
  'AddHeaderField Resent-To': (t) => { const e = email(); e.AddHeaderField('Resent-To', t); return taken(e, true, () => e.GetHeaderField('Resent-To')); },
};
const one = ['AddTo', 'AddTo named', 'AddCC', 'AddBcc', 'From', 'FromAddress', 'ReplyTo', 'Sender', 'BounceAddress',
  'AddHeaderField Reply-To', 'AddHeaderField Sender'];
const lists = ['AddMultipleTo', 'AddMultipleCC', 'AddMultipleBcc', 'AddHeaderField To', 'AddHeaderField Cc', 'AddHeaderField Resent-To'];

// [text, members that take it (others refuse it), what each holds where it differs from the text].
const rows = [
  ['=?a@b.c', []],
  [' =?a@b.c', []],
  ['=?a?@b.c', []],
  ['N <=?a@b.c>', []],
  // "=?" that opens no whole encoded word is no part of a word that the rest could follow: the text is read
  // whole, and refused as `=?a@b.c` is.
  ['=?x?y@b.c', []],
  ['=?x?=y@b.c', []],
  ['=?utf-8?x?y@b.c', []],
  ['=?utf-8?q?a?=y@b.c', []],
  ['N <=?x?y@b.c>', []],
  ['N <=?x?=y@b.c>', []],
  ['a@example.test;', lists, { ...Object.fromEntries(lists.map((m) => [m, 'a@example.test'])) }],
  ['"a b"@example.test', []],
  ['a@example.test; b@example.test', ['AddMultipleTo', 'AddMultipleCC', 'AddMultipleBcc'], { AddMultipleTo: 'a@example.test', AddMultipleCC: 'a@example.test', AddMultipleBcc: 'a@example.test' }],
  ['a=b@example.test', [...one, ...lists]],
  ['a?b@example.test', [...one, ...lists]],
  ['list-bounces+user=example.com@lists.example.org', [...one, ...lists]],
  ['Ann Lee <ann@example.test>', ['From', 'ReplyTo', 'Sender', 'BounceAddress', 'AddHeaderField Reply-To', 'AddHeaderField Sender', ...lists],
    { From: 'ann@example.test', ReplyTo: '"Ann Lee" <ann@example.test>', 'AddHeaderField Reply-To': '"Ann Lee" <ann@example.test>',
      'AddHeaderField Sender': '"Ann Lee" <ann@example.test>', 'AddHeaderField Resent-To': '"Ann Lee" <ann@example.test>',
      ...Object.fromEntries(lists.slice(0, 5).map((m) => [m, 'ann@example.test'])) }],
  ['"Lee, Ann" <ann@example.test>', ['From', 'ReplyTo', 'Sender', 'BounceAddress', 'AddHeaderField Reply-To', 'AddHeaderField Sender', ...lists],
    { From: 'ann@example.test', ...Object.fromEntries(lists.slice(0, 5).map((m) => [m, 'ann@example.test'])) }],
  ['G: a@example.test, b@example.test;', ['ReplyTo', 'AddHeaderField Reply-To', ...lists],
    Object.fromEntries(lists.slice(0, 5).map((m) => [m, 'a@example.test']))],
];

test('every address member reads a text as the loader does, and refuses what holds no mailbox', () => {
  const wrong = [];
  for (const [text, takers, held = {}] of rows) {
    for (const [member, read] of Object.entries(members)) {
      const want = takers.includes(member) ? (held[member] ?? text) : false;
      const got = read(text);
      if (want === false ? got !== false : got === false || (held[member] !== undefined && got !== want)) wrong.push(`${member}(${JSON.stringify(text)}): ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('a refused address is refused with a log line, and the list stays as it was', () => {
  for (const adder of ['AddTo', 'AddCC', 'AddBcc']) {
    for (const text of ['=?a@b.c', '=?a?@b.c']) {
      const e = email();
      assert.equal(e[adder]('', 'ok@example.test'), true);
      assert.equal(e[adder]('', text), false, `${adder}(${text})`);
      assert.match(e.LastErrorText, /no single e-mail address/);
      assert.equal(e[{ AddTo: 'NumTo', AddCC: 'NumCC', AddBcc: 'NumBcc' }[adder]], 1);
    }
  }
});

test('no send or check reaches a text that holds no mailbox; the ordinary mailboxes go', () => {
  for (const text of ['=?a@b.c', '=?a?@b.c']) {
    for (const adder of ['AddTo', 'AddCC', 'AddBcc']) {
      const e = Object.assign(email(), { From: 'x@example.test', Subject: 's', Body: 'b' });
      e.AddTo('', 'ok@example.test');
      e[adder]('', text);
      const before = count();
      assert.equal(client().SendEmail(e), true);
      const [sent] = received(before);
      assert.deepEqual(sent.recipients, ['ok@example.test'], `${adder}(${text})`);
      const bad = new quorvan.StringArray();
      assert.equal(client().VerifyRecips(e, bad), true);
      assert.equal(bad.Count, 0);
    }
  }
});

// Every path to the envelope, given a text that begins "=?" and is no encoded word: the call fails or sends
// from and to the addresses named elsewhere, never to the rest of the text (`y@b.c`, `=y@b.c`, `x?y@b.c`).
test('no send path cuts a leading "=?" off an address and sends to the rest', () => {
  const texts = ['=?x?y@b.c', '=?x?=y@b.c', '=?utf-8?x?y@b.c', 'N <=?x?y@b.c>'];
  const folder = tempFolder();
  const mime = (fields) => `${fields}\r\nSubject: s\r\n\r\nb\r\n`;
  const composed = () => Object.assign(email(), { From: 'f@example.test', Subject: 's', Body: 'b' });
  const loaded = (fields) => { const e = email(); assert.equal(e.SetFromMimeText(mime(fields)), true); return e; };
  const bundle = (e) => { const b = new quorvan.EmailBundle(); b.AddEmail(e); return b; };
  const paths = {
    'SendMime to': (m, t) => m.SendMime('f@example.test', t, mime('From: f@example.test\r\nTo: ok@example.test')),
    'SendMime from': (m, t) => m.SendMime(t, 'ok@example.test', mime('From: f@example.test\r\nTo: ok@example.test')),
    'SendMimeBytes to': (m, t) => m.SendMimeBytes('f@example.test', t, Buffer.from(mime('To: ok@example.test'))),
    QuickSend: (m, t) => m.QuickSend('f@example.test', t, 's', 'b', '127.0.0.1'),
    SendMimeToList: (m, t, i) => m.SendMimeToList('f@example.test', folder.write(`l${i}.txt`, `${t}\r\n`), mime('To: ok@example.test')),
    FileDistList: (m, t, i) => { const e = composed(); e.AddTo('', 'ok@example.test'); e.FileDistList = folder.write(`d${i}.txt`, `${t}\r\n`); return m.SendEmail(e); },
    'loaded To, SendEmail': (m, t) => m.SendEmail(loaded(`From: f@example.test\r\nTo: ${t}`)),
    'loaded To, SendBundle': (m, t) => m.SendBundle(bundle(loaded(`From: f@example.test\r\nTo: ${t}`))),
    'loaded Reply-To, no From': (m, t) => m.SendEmail(loaded(`Reply-To: ${t}\r\nTo: ok@example.test`)),
    'AddHeaderField To': (m, t) => { const e = composed(); e.AddTo('', 'ok@example.test'); e.AddHeaderField('To', t); return m.SendEmail(e); },
    'AddTo, AddMultipleCC, From, BounceAddress': (m, t) => {
      const e = composed();
      e.AddTo('', 'ok@example.test');
      e.AddTo('', t); e.AddMultipleCC(t); e.From = t; e.BounceAddress = t; e.ReplyTo = t;
      return m.SendEmail(e);
    },
  };
  const wrong = [];
  let i = 0;
  for (const text of texts) {
    for (const [path, send] of Object.entries(paths)) {
      const before = count();
      const sent = send(client({ SmtpUsername: '', SmtpPassword: '' }), text, i++);
      for (const { sender, recipients } of received(before)) {
        if (sender !== 'f@example.test' || recipients.some((r) => r !== 'ok@example.test')) wrong.push(`${path}(${text}): ${sender} -> ${recipients}`);
      }
      if (sent && received(before).length === 0) wrong.push(`${path}(${text}): true, nothing sent`);
    }
  }
  assert.deepEqual(wrong, []);
});

// A sender's or a reply's field takes a ';' for the end of a group only: each setter and AddHeaderField refuse
// one that ends none, a loaded one or one a merge makes is refused at the send, and a group stays as it is.
test("a ';' that ends no group is refused in every field of senders and replies", () => {
  const fields = ['Reply-To', 'Resent-Reply-To', 'Mail-Reply-To', 'Resent-From', 'From', 'Sender', 'Resent-Sender'];
  const wrong = [];
  for (const text of ['a@example.test;', 'G: a@example.test; x@example.test;', 'a@example.test; G: x@example.test;']) {
    for (const field of fields) {
      const e = email();
      e.AddHeaderField(field, text);
      if (e.GetHeaderField(field) !== null) wrong.push(`AddHeaderField(${field}, ${text}): ${e.GetHeaderField(field)}`);
    }
    const e = email();
    e.ReplyTo = text;
    if (e.LastMethodSuccess || e.ReplyTo !== '') wrong.push(`ReplyTo = ${text}: ${e.ReplyTo}`);
  }
  for (const field of ['Reply-To', 'Resent-Reply-To', 'Mail-Reply-To', 'Resent-From']) {
    const e = email();
    e.AddHeaderField(field, 'G: a@example.test, b@example.test;');
    if (e.GetHeaderField(field) !== 'G: a@example.test, b@example.test;') wrong.push(`AddHeaderField(${field}, group): ${e.GetHeaderField(field)}`);
  }
  assert.deepEqual(wrong, []);

  const merged = Object.assign(email(), { From: 'f@example.test', Subject: 's', Body: 'b' });
  merged.AddTo('', 'ok@example.test');
  merged.ReplyTo = '{{r}}';
  merged.SetReplacePattern('{{r}}', 'a@example.test;');
  assert.equal(client().RenderToMime(merged), null);
  const before = count();
  assert.equal(client().SendEmail(merged), false);
  for (const field of ['Reply-To', 'Resent-Reply-To', 'Mail-Reply-To']) {
    const e = email();
    assert.equal(e.SetFromMimeText(`${field}: a@example.test;\r\nTo: ok@example.test\r\nSubject: s\r\n\r\nb\r\n`), true);
    assert.equal(client().SendEmail(e), false, field);
  }
  assert.equal(count(), before);
});

// A To or Cc that the setters' reading keeps as its text (a group), folded inside a quoted name or a comment,
// with a mailbox added: each fold then stands between words (a quoted name parted into two quoted words, a
// comment unfolded), so that no line passes 998 characters and the message still renders (unfolded, a long
// quoted name made a line of 1,210 that no writer can fold), and both of Python's readers, compat32 among them,
// which reads no fold inside a quoted string, read the loaded field's mailboxes and the added one after them.
test('a folded field kept as its text folds only between words when a mailbox is added', () => {
  const name = 'x'.repeat(600);
  const shapes = [
    [`G: "w0 w1\r\n v0 v1" <a@example.test>;`, `G: "w0 w1"\r\n "v0 v1" <a@example.test>;`],
    [`G: "${name}\r\n ${name}" <a@example.test>;`, `G: "${name}"\r\n "${name}" <a@example.test>;`],
    [`G: a@example.test (${'y'.repeat(950)}\r\n z),\r\n\tb@example.test;`, `G: a@example.test (${'y'.repeat(950)} z),\r\n\tb@example.test;`],
    [`G: "a \\" b\r\n c" <a@example.test>, "d\r\n e" <d@example.test>;`, `G: "a \\" b"\r\n "c" <a@example.test>, "d"\r\n "e" <d@example.test>;`],
  ];
  const adders = [['AddTo', 'To', (e) => e.AddTo('', 'z@example.test')], ['AddMultipleTo', 'To', (e) => e.AddMultipleTo('z@example.test')],
    ['AddCC', 'Cc', (e) => e.AddCC('', 'z@example.test')]];
  const messages = [];
  for (const [value, written] of shapes) {
    for (const [adder, field, add] of adders) {
      const e = email();
      assert.equal(e.SetFromMimeText(`From: x@example.test\r\n${field}: ${value}\r\nSubject: s\r\n\r\nb\r\n`), true);
      const loaded = e.GetMime();
      assert.equal(add(e), true, adder);
      const mime = e.GetMime();
      assert.ok(mime.includes(`${field}: ${written},\r\n z@example.test\r\n`), `${adder}: ${mime.split('\r\nSubject')[0]}`);
      assert.ok(Math.max(...mime.split('\r\n').map((line) => line.length)) <= 998);
      assert.notEqual(new quorvan.MailMan().RenderToMime(e), null);
      messages.push([field, loaded, mime]);
    }
  }
  const read = python(`
import email, email.policy
from email.utils import getaddresses
def both(field, text):
    old = email.message_from_string(text)
    new = email.message_from_string(text, policy=email.policy.default)
    return [[a for n, a in getaddresses(old.get_all(field))], [a.addr_spec for a in new[field].addresses],
            [a.display_name for a in new[field].addresses]]
print(json.dumps([[both(field, loaded), both(field, added)] for field, loaded, added in data]))`, messages);
  for (const [[, loadedNew, loadedNames], [addedOld, addedNew, addedNames]] of read) {
    assert.deepEqual(addedNew, [...loadedNew, 'z@example.test']);
    assert.deepEqual(addedOld, addedNew);
    assert.deepEqual(addedNames.slice(0, -1), loadedNames);
  }
});

test('Postfix at its defaults takes the ordinary addresses of every setter', async () => {
  const postfix = await startPostfix();
  try {
    const relay = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    const e = Object.assign(email(), { From: '"Lee, Ann" <ann@example.test>', Subject: 'one reading', Body: 'b' });
    e.ReplyTo = 'G: r@example.test, s@example.test;';
    assert.equal(e.LastMethodSuccess, true);
    assert.equal(e.AddTo('Bob', 'list-bounces+user=example.com@lists.example.org'), true);
    assert.equal(e.AddCC('', 'a?b@example.test'), true);
    assert.equal(e.AddMultipleBcc('Carl <c=d@example.test>, G: e@example.test;'), true);
    const known = new Set(postfix.queued());
    assert.equal(relay.SendEmail(e), true, relay.LastErrorText);
    const [held] = postfix.heldSince(known);
    const recipients = [...held.envelope.matchAll(/^recipient: (.*)$/gm)].map((m) => m[1]).sort();
    assert.deepEqual(recipients, ['a?b@example.test', 'c=d@example.test', 'e@example.test', 'list-bounces+user=example.com@lists.example.org']);
    assert.match(held.envelope, /^sender: ann@example\.test$/m);
    assert.match(postfix.content(held.queue_id), /^Reply-To: G: r@example\.test, s@example\.test;$/m);
    // An adder given a text that holds no mailbox adds none, and Postfix sees only the others.
    const f = Object.assign(email(), { From: 'ann@example.test', Subject: 'refused', Body: 'b' });
    f.AddTo('', 'ok@example.test');
    f.AddTo('', '=?a@b.c');
    f.AddBcc('', '=?a?@b.c');
    f.AddCC('', '=?x?y@b.c');
    f.AddMultipleCC('N <=?x?y@b.c>, =?x?=y@b.c');
    f.ReplyTo = 'G: r@example.test; x@example.test;';
    f.BounceAddress = '=?x?y@b.c';
    const before = new Set(postfix.queued());
    assert.equal(relay.SendEmail(f), true, relay.LastErrorText);
    const [second] = postfix.heldSince(before);
    assert.deepEqual([...second.envelope.matchAll(/^recipient: (.*)$/gm)].map((m) => m[1]), ['ok@example.test']);
    assert.match(second.envelope, /^sender: ann@example\.test$/m);
    assert.doesNotMatch(postfix.content(second.queue_id), /^Reply-To:/m);
    // A raw list with one refused entry reaches Postfix not at all; an ordinary one goes whole.
    const mime = 'From: ann@example.test\r\nTo: ok@example.test\r\nSubject: raw\r\n\r\nb\r\n';
    const queued = new Set(postfix.queued());
    for (const list of ['=?x?y@b.c, z@example.test', '=?x?q?y?=@b.c:z@example.test', 'N <>, z@example.test'])
      assert.equal(relay.SendMime('ann@example.test', list, mime), false, list);
    assert.equal(relay.QuickSend('ann@example.test', '=?utf-8?q?a?=b@b.c, z@example.test', 's', 'b', '127.0.0.1'), false);
    assert.deepEqual(postfix.heldSince(queued), []);
    assert.equal(relay.SendMime('ann@example.test', '"Lee, Ann" <a@example.test>, G: y@example.test;, z@example.test', mime), true, relay.LastErrorText);
    const [third] = postfix.heldSince(queued);
    assert.deepEqual([...third.envelope.matchAll(/^recipient: (.*)$/gm)].map((m) => m[1]).sort(), ['a@example.test', 'y@example.test', 'z@example.test']);
  } finally {
    await postfix.stop();
  }
});

// Every reader of a caller's list, given one entry that the reading refuses (a text that begins as an encoded
// word and is none, one before an '@' that a source route would follow) or that names no address (empty
// angle brackets, encoded words alone): the call fails with a log line and sends nothing, never to the other
// entries alone. Ordinary lists go whole.
test("one refused entry fails every caller's list, never sent to the others alone", () => {
  const refused = ['=?x?y@b.c, z@b.c', 'N <=?x?y@b.c>, z@b.c', '=?x?=y@b.c, z@b.c', '=?utf-8?q?a?=b@b.c, z@b.c',
    '=?x?q?y?=@b.c:z@c.d', 'N <=?x?q?y?=@b.c:z@c.d>', 'N <>, z@b.c', '=?utf-8?q?a?=, z@b.c'];
  const ordinary = [['"Lee, Ann" <a@b.c>, z@b.c', ['a@b.c', 'z@b.c']], ['G: a@b.c, y@b.c;, z@b.c', ['a@b.c', 'y@b.c', 'z@b.c']],
    ['a=b@b.c, N <a?b@b.c>', ['a=b@b.c', 'a?b@b.c']]];
  const folder = tempFolder();
  const mime = 'From: f@example.test\r\nTo: ok@example.test\r\nSubject: s\r\n\r\nb\r\n';
  const composed = () => Object.assign(email(), { From: 'f@example.test', Subject: 's', Body: 'b' });
  const adder = (m) => (mm, t) => { const e = composed(); if (!e[m](t)) return [false, e.LastErrorText]; return [mm.SendEmail(e), mm.LastErrorText]; };
  const paths = {
    AddMultipleTo: adder('AddMultipleTo'), AddMultipleCC: adder('AddMultipleCC'), AddMultipleBcc: adder('AddMultipleBcc'),
    SendMime: (m, t) => [m.SendMime('f@example.test', t, mime), m.LastErrorText],
    QuickSend: (m, t) => [m.QuickSend('f@example.test', t, 's', 'b', '127.0.0.1'), m.LastErrorText],
    SendMimeToList: (m, t, i) => [m.SendMimeToList('f@example.test', folder.write(`l${i}.txt`, `${t}\r\n`), mime), m.LastErrorText],
    FileDistList: (m, t, i) => { const e = composed(); e.FileDistList = folder.write(`d${i}.txt`, `${t}\r\n`); return [m.SendEmail(e), m.LastErrorText]; },
  };
  const wrong = [];
  let i = 0;
  for (const [path, send] of Object.entries(paths)) {
    for (const text of refused) {
      const before = count();
      const [ok, log] = send(client(), text, i++);
      const sent = received(before).map((s) => s.recipients.join(' '));
      if (ok || sent.length || !/Refusing|no single|no address|no list|names no/.test(log)) wrong.push(`${path}(${text}): ${ok}, sent ${sent}`);
    }
    for (const [text, want] of ordinary) {
      const before = count();
      const [ok] = send(client(), text, i++);
      const sent = received(before).flatMap((s) => s.recipients).sort();
      if (!ok || JSON.stringify(sent) !== JSON.stringify(want)) wrong.push(`${path}(${text}): ${ok}, sent ${sent}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// A sender is one mailbox, or the null reverse path given as such ("" or "<>"): a raw send's sender that
// names no address fails, and From refuses a text that begins as an encoded word and is none, set or merged.
test('a sender that names no mailbox fails the send, set, given or merged', () => {
  const mime = 'To: ok@example.test\r\nSubject: s\r\n\r\nb\r\n';
  const wrong = [];
  for (const [from, want] of [['=?x?q?<y@b.c>?=', false], ['=?utf-8?q?a?=', false], ['"Ann"', false], ['N <>', false], ['Ann', '<>'],
    ['', '<>'], ['<>', '<>'], ['F <f@example.test>', 'f@example.test']]) {
    const before = count();
    const m = client();
    const ok = m.SendMime(from, 'ok@example.test', mime);
    const sent = received(before).map((s) => s.sender);
    if (want === false ? ok || sent.length : !ok || sent.join() !== want) wrong.push(`SendMime(${from}): ${ok}, from ${sent}`);
  }
  for (const from of ['=?x?', '=?']) {
    const e = Object.assign(email(), { From: 'f@example.test' });
    e.From = from;
    if (e.LastMethodSuccess || e.FromAddress !== 'f@example.test') wrong.push(`From = ${from}: ${e.FromAddress}`);
  }
  for (const value of ['=?x?y@b.c', '=?utf-8?q?a?=b@b.c', '=?x?q?a?=.y@b.c']) {
    for (const [label, set] of [['From', (e) => { e.From = '{{f}}'; }], ['From named', (e) => { e.From = 'Shop <{{f}}>'; }],
      ['FromAddress', (e) => { e.FromName = 'F'; e.FromAddress = '{{f}}'; }]]) {
      const e = Object.assign(email(), { Subject: 's', Body: 'b' });
      e.AddTo('', 'ok@example.test');
      set(e);
      e.SetReplacePattern('{{f}}', value);
      const before = count();
      const m = client();
      const ok = m.SendEmail(e);
      if (ok || received(before).length || m.LastErrorText === '') wrong.push(`${label} merged ${value}: ${ok}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// A loaded field is read as the setters read it: an encoded word before an '@' begins no source route, and
// a quote that the field never closes is kept as it stands when a mailbox is added, never closed at a fold.
test('a loaded field: no source route after an encoded word, an open quote kept when a mailbox is added', () => {
  for (const to of ['=?x?q?y?=@b.c:z@c.d', 'N <=?x?q?y?=@b.c:z@c.d>']) {
    const e = email();
    assert.equal(e.SetFromMimeText(`From: f@example.test\r\nTo: ${to}\r\nSubject: s\r\n\r\nb\r\n`), true);
    assert.notEqual(e.GetToAddr(0), 'z@c.d', to);
    assert.equal(client().SendEmail(e), false, to);
  }
  const e = email();
  assert.equal(e.SetFromMimeText('From: f@example.test\r\nTo: "unterminated\r\n a@example.test\r\nSubject: s\r\n\r\nb\r\n'), true);
  assert.equal(e.AddMultipleTo('n@example.test'), true);
  assert.match(e.GetMime(), /^To: "unterminated\r\n a@example\.test,\r\n n@example\.test\r\n/m);
});
