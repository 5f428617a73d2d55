'use strict';

// The raw sends (SendMime and its siblings, QuickSend, the list files) read a caller's list of recipients one
// way: an entry that names no address, or that would name another address than the text gives, fails the send
// before it connects, never dropped nor read as a source route, and each address goes once. The sender of a
// raw send is read as From reads it. aiosmtpd and Postfix, at their defaults, take the ordinary lists.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { python, quorvan, runTask, succeeds, tempFolder } = require('../support');
const { startPostfix } = require('../support/postfix');
const { client, count, received, startSmtpEmailSink, stopSmtpEmailSink } = require('../support/smtp_email');

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

const lists = tempFolder();
let files = 0;
const listFile = (text) => lists.write(`list${files++}.txt`, `${text}\r\n`);
const from = 'ann@example.com';
const mime = `From: ${from}\r\nTo: bob@example.org\r\nSubject: s\r\n\r\nbody\r\n`;
const email = () => {
  const e = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b', From: from });
  return e;
};
const binData = () => {
  const bd = new quorvan.BinData();
  bd.AppendString(mime, 'utf-8');
  return bd;
};
const task = async (made) => {
  await runTask(made);
  return made.GetResultBool();
};

// Each takes the list as its recipients, or as the one line of its list file.
const members = {
  SendMime: (m, list) => m.SendMime(from, list, mime),
  SendMimeAsync: (m, list) => task(m.SendMimeAsync(from, list, mime)),
  SendMimeBytes: (m, list) => m.SendMimeBytes(from, list, Buffer.from(mime)),
  SendMimeBd: (m, list) => m.SendMimeBd(from, list, binData()),
  QuickSend: (m, list) => m.QuickSend(from, list, 's', 'b', '127.0.0.1'),
  QuickSendAsync: (m, list) => task(m.QuickSendAsync(from, list, 's', 'b', '127.0.0.1')),
  SendMimeToList: (m, list) => m.SendMimeToList(from, listFile(list), mime),
  'SendEmail, FileDistList': (m, list) => m.SendEmail(Object.assign(email(), { FileDistList: listFile(list) })),
  'VerifyRecips, FileDistList': (m, list) =>
    m.VerifyRecips(Object.assign(email(), { FileDistList: listFile(list) }), new quorvan.StringArray()),
  'LoadEml, SendEmail': (m, list) => {
    const e = new quorvan.Email();
    return e.SetFromMimeText(`From: ${from}\r\nTo: ${list}\r\nSubject: s\r\n\r\nb\r\n`) ? m.SendEmail(e) : 'refused';
  },
  ...Object.fromEntries(['AddMultipleTo', 'AddMultipleCC', 'AddMultipleBcc'].map((adder) => [`${adder}, SendEmail`, (m, list) => {
    const e = email();
    return e[adder](list) ? m.SendEmail(e) : 'refused';
  }])),
};

// Each beside an ordinary address, which alone would go.
const refused = [
  // A name word apart from the '@' begins no source route, whatever stands between.
  '=?x?q?y?= @b.c:z@c.d', '=?x?q?y?=(c)@b.c:z@c.d', '=?x?q?y?=\t@b.c:z@c.d', '"q" @b.c:z@c.d', 'x @b.c:z@c.d',
  // Nor is a domain alone after a name an address.
  '@b.c', '=?x?q?y?= @b.c',
  // Brackets that hold nothing, a comment alone or an empty quoted string name no one, in a group too.
  '<>', '(c) <>', '<> (c)', 'G: <>;', 'G: (c) <>;', '<(c)>', '< (c) >', '<"">', 'G: a@example.test, <(c)>;',
  // Nor whatever blanks, tabs or comments stand beside the '@' and ':' of such a route.
  '"q" @b.c: z@c.d', '=?x?q?y?= @b.c: z@c.d', '=?x?q?y?= @b.c:\tz@c.d', '=?x?q?y?= @b.c:(c)z@c.d', '"q" @ b.c:z@c.d',
  '=?x?q?y?=\t@\tb.c:z@c.d', '"q" @b.c : z@c.d', '"q" @(c)b.c:z@c.d', 'x @b.c(c):z@c.d',
].map((entry) => `a@example.test, ${entry}`);

test('a list entry that names no address, or an address that the text does not give, fails every raw send before it connects', async () => {
  const at = count();
  for (const list of refused) {
    for (const [name, send] of Object.entries(members)) {
      const what = `${name} ${JSON.stringify(list)}`;
      const mailman = client();
      const result = await send(mailman, list);
      if (result === 'refused') continue;
      assert.equal(result, false, `${what}\n${mailman.SmtpSessionLog}`);
      assert.ok(['InvalidSetting', 'NoRecipients'].includes(mailman.SmtpFailReason), `${what}\n${mailman.LastErrorText}`);
      assert.equal(mailman.SmtpSessionLog, '', what);
    }
  }
  assert.equal(count(), at, 'nothing was sent');
});

// [list, the recipients that go out]
const ordinary = [
  ['a@example.test, "B, b" <b@example.test>', ['a@example.test', 'b@example.test']],
  ['G: a@example.test, c@example.test;', ['a@example.test', 'c@example.test']],
  ['=?utf-8?q?A=C3=A9?= <a@example.test>, d@example.test (D)', ['a@example.test', 'd@example.test']],
  ['<@b.example:a@example.test>', ['a@example.test']],
  // An address named twice, in any case, goes once.
  ['a@example.test, G: A@example.test;', ['a@example.test']],
  // A domain's labels go in Punycode of their lower case, so one domain in any case or form goes once.
  ['bob@bücher.example, BOB@BÜCHER.example', ['bob@xn--bcher-kva.example']],
  ['bob@bücher.example, bob@xn--bcher-kva.example', ['bob@xn--bcher-kva.example']],
  ['<@b.example: a@example.test>', ['a@example.test']],
];

test('the ordinary lists go out from every raw send, each address once, at aiosmtpd and Postfix', async () => {
  const sends = Object.entries(members).filter(([name]) => !name.startsWith('VerifyRecips'));
  for (const [list, expected] of ordinary) {
    for (const [name, send] of sends) {
      const what = `${name} ${JSON.stringify(list)}`;
      const at = count();
      const mailman = client();
      assert.equal(await send(mailman, list), true, `${what}\n${mailman.LastErrorText}`);
      assert.deepEqual(received(at).flatMap((sent) => sent.recipients), expected, what);
    }
  }
  const postfix = await startPostfix();
  try {
    for (const [name, send] of sends.filter(([n]) => ['SendMime', 'QuickSend', 'SendMimeToList', 'SendEmail, FileDistList'].includes(n))) {
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
      const known = new Set(postfix.queued());
      succeeds(mailman, await send(mailman, ordinary[0][0]));
      const recipients = postfix.heldSince(known).flatMap((held) => held.recipients.map((r) => r.address)).sort();
      assert.deepEqual(recipients, ordinary[0][1], `${name} at Postfix`);
      for (const list of [refused[0], refused[7], refused[12], refused.at(-9), refused.at(-4)]) {
        assert.equal(await send(mailman, list), false, `${name} ${list} at Postfix`);
      }
      mailman.CloseSmtpConnection();
    }
    assert.equal(postfix.heldSince(new Set()).length, 4, 'only the ordinary lists were queued');
  } finally {
    await postfix.stop();
  }
});

test('a raw sender is read as From reads it: a word that begins as an encoded word and is none fails, a bare word is the null reverse path', async () => {
  const senders = {
    SendMime: (m, s) => m.SendMime(s, 'bob@example.org', mime),
    SendMimeBytes: (m, s) => m.SendMimeBytes(s, 'bob@example.org', Buffer.from(mime)),
    SendMimeBd: (m, s) => m.SendMimeBd(s, 'bob@example.org', binData()),
    QuickSend: (m, s) => m.QuickSend(s, 'bob@example.org', 's', 'b', '127.0.0.1'),
    QuickSendAsync: (m, s) => task(m.QuickSendAsync(s, 'bob@example.org', 's', 'b', '127.0.0.1')),
    SendMimeToList: (m, s) => m.SendMimeToList(s, listFile('bob@example.org'), mime),
    FromAddress: (m, s) => {
      const e = Object.assign(new quorvan.Email(), { Subject: 's', Body: 'b' });
      e.AddTo('', 'bob@example.org');
      e.FromAddress = s;
      return e.LastMethodSuccess ? m.SendEmail(e) : 'refused';
    },
  };
  const at = count();
  // Nor is a text that names no address, which From would take for a sender with no field and no path.
  for (const sender of ['=?x?', '=?', '=?x?q?', '=?x?q?y?=', '=?utf-8?q?A?=', '"=?x?"']) {
    const e = new quorvan.Email();
    e.From = sender;
    assert.equal(e.LastMethodSuccess, false, `From ${sender}`);
    for (const [name, send] of Object.entries(senders)) {
      const mailman = client();
      assert.ok([false, 'refused'].includes(await send(mailman, sender)), `${name} ${sender}\n${mailman.SmtpSessionLog}`);
      assert.equal(mailman.SmtpSessionLog, '', `${name} ${sender}`);
    }
  }
  assert.equal(count(), at, 'nothing was sent');
  for (const [sender, path] of [['bare', '<>'], ['<>', '<>'], ['Ann <ann@example.com>', 'ann@example.com']]) {
    for (const [name, send] of Object.entries(senders)) {
      // FromAddress takes an address alone.
      if (name === 'FromAddress' && sender.includes('<')) continue;
      const before = count();
      const mailman = client();
      assert.equal(await send(mailman, sender), true, `${name} ${sender}\n${mailman.LastErrorText}`);
      assert.deepEqual(received(before).map((sent) => sent.sender), [path], `${name} ${sender}`);
    }
  }
});

test('an international domain goes out as Python\'s idna codec writes it, in any case, and one domain in two forms once', async () => {
  const labels = ['bücher', 'BÜCHER', 'BüCHER', 'ÀÉÎÕÇ', 'ΑΒΓΔ', 'Σοφία', 'ДОМ', 'Пример', 'ŁÓDŹ', 'İSTANBUL', '\u212Aelvin'];
  const idna = python("print(json.dumps([label.encode('idna').decode() for label in data]))", labels);
  const sends = {
    SendMime: (m, list) => m.SendMime(from, list, mime),
    QuickSend: (m, list) => m.QuickSend(from, list, 's', 'b', '127.0.0.1'),
    'AddMultipleTo, SendEmail': (m, list) => {
      const e = email();
      return e.AddMultipleTo(list) ? m.SendEmail(e) : 'refused';
    },
    'AddTo, AddCC, SendEmail': (m, list) => {
      const e = email();
      const [first, ...rest] = list.split(', ');
      e.AddTo('', first);
      for (const other of rest) e.AddCC('', other);
      return m.SendEmail(e);
    },
  };
  for (const [index, label] of labels.entries()) {
    const ascii = `bob@${idna[index]}.example`;
    for (const list of [`bob@${label}.example`, `bob@${label}.example, bob@${label.toLowerCase()}.example, bob@${idna[index]}.example`]) {
      for (const [name, send] of Object.entries(sends)) {
        const what = `${name} ${list}`;
        const at = count();
        const mailman = client();
        assert.equal(await send(mailman, list), true, `${what}\n${mailman.LastErrorText}`);
        assert.deepEqual(received(at).flatMap((sent) => sent.recipients), [ascii], what);
      }
    }
  }
});
