'use strict';

// One verdict on a loaded field of addresses, whichever loader read it and whichever way it leaves: a field
// that the setters refuse fails every send and never vanishes, From, Sender and Reply-To stand once, a From of
// several mailboxes needs a Sender, a name is never read as an address, a comment is no address, and the XML
// form carries each field so that its reload reads it as the direct load did. Python's email (policy.default)
// reads what goes out; aiosmtpd and Postfix, at their defaults, take it.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { quorvan, python, succeeds, tempFolder, withQueueFolder } = require('../support');
const { startPostfix } = require('../support/postfix');
const { client, count, evilWord, received, startSmtpEmailSink, stopSmtpEmailSink } = require('../support/smtp_email');

before(startSmtpEmailSink);
after(stopSmtpEmailSink);

const nameWord = '=?utf-8?q?evil=40evil.test?=';
const comment = 'a@example.test (Eve <evil@evil.test>)';
const escaped = 'Ann \\<evil@evil.test>';
const mimeOf = (head) => `${head}\r\nSubject: s\r\nMIME-Version: 1.0\r\n\r\nbody\r\n`;
const withFrom = (head) => mimeOf(`From: Ann <ann@example.com>\r\nTo: bob@example.org\r\n${head}`);

// Fields with a control byte that the XML form gives back as they came: [name, value].
const controlFields = [['To', 'a\x01@example.test;'], ['Reply-To', 'a\x01@example.test;'], ['To', 'A\x01n <a@example.test>'],
  ['Cc', 'A\x7fn <a@example.test>'], ['To', 'G: ev\x7fil@evil.test;'], ['Cc', 'G: ev\x7fil@evil.test;'], ['Reply-To', 'a\x7f@example.test']];

// [row, MIME, the reverse path that goes out, or null where every way out refuses the message].
const rows = [
  ['Cc of an encoded word in the address', withFrom('Cc: N <=?utf-8?q?c?=@example.test>'), null],
  ['Cc of an encoded word as the local part', withFrom('Cc: =?utf-8?q?c?=@example.test'), null],
  ['To beside one with an encoded word in the address', mimeOf('From: Ann <ann@example.com>\r\nTo: bob@example.org, N <=?utf-8?q?c?=@example.test>'), null],
  ['Bcc of an encoded word in the address', withFrom('Bcc: N <=?utf-8?q?c?=@example.test>'), null],
  ['Cc of an encoded word alone', withFrom(`Cc: ${evilWord}`), null],
  ['To beside an encoded word alone', mimeOf('From: Ann <ann@example.com>\r\nTo: bob@example.org, =?utf-8?q?a@evil.test?='), null],
  ['Bcc of an encoded word alone', withFrom(`Bcc: ${evilWord}`), null],
  ['two From', mimeOf('From: Ann <ann@example.com>\r\nFrom: Eve <evil@evil.test>\r\nTo: bob@example.org'), null],
  ['a name-only From above a good one', mimeOf(`From: ${evilWord}\r\nFrom: Ann <ann@example.com>\r\nTo: bob@example.org`), null],
  ['two Sender', withFrom('Sender: ann@example.com\r\nSender: evil@evil.test'), null],
  ['two Reply-To', withFrom('Reply-To: ann@example.com\r\nReply-To: evil@evil.test'), null],
  ['a Sender that is a name alone', withFrom(`Sender: ${nameWord}`), null],
  ['a Reply-To that is a name alone', withFrom(`Reply-To: ${evilWord}`), null],
  ['a From of two mailboxes without Sender', mimeOf('From: a@example.test, evil@evil.test\r\nTo: bob@example.org'), null],
  ['a From of two mailboxes with a Sender', mimeOf('From: a@example.test, b@example.test\r\nSender: ann@example.com\r\nTo: bob@example.org'), 'a@example.test'],
  // A name alone is no sender: the null reverse path, and no From field, as the From setter gives a name.
  ['a From that is a name alone', mimeOf(`From: ${evilWord}\r\nTo: bob@example.org`), '<>'],
  ['a From with a comment that holds brackets', mimeOf(`From: ${comment}\r\nTo: bob@example.org`), 'a@example.test'],
  ['a Sender with a comment that holds brackets', withFrom(`Sender: ${comment}`), 'ann@example.com'],
  ['a Reply-To with a comment that holds brackets', withFrom(`Reply-To: ${comment}`), 'ann@example.com'],
  ['a Cc with a comment that holds brackets', withFrom(`Cc: ${comment}`), 'ann@example.com'],
  ['the ordinary fields', withFrom('Cc: Carl <carl@example.org>\r\nReply-To: Ann <ann@example.com>'), 'ann@example.com'],
  // A Sender names one mailbox: an empty, blank or group one names none, and a group is no Sender at all.
  ['a From of two mailboxes with an empty Sender', mimeOf('From: a@example.test, evil@evil.test\r\nSender:\r\nTo: bob@example.org'), null],
  ['a From of two mailboxes with a blank Sender', mimeOf('From: a@example.test, evil@evil.test\r\nSender:  \r\nTo: bob@example.org'), null],
  ['a From of two mailboxes with an empty group Sender', mimeOf('From: a@example.test, evil@evil.test\r\nSender: G:;\r\nTo: bob@example.org'), null],
  ['a Sender of an empty group', withFrom('Sender: G:;'), null],
  // A quoted string without a domain is a local part alone: a name, never the address its text spells.
  ['a To of a quoted string alone', mimeOf('From: Ann <ann@example.com>\r\nTo: "evil@evil.test"'), null],
  ['a Sender of a quoted string alone', withFrom('Sender: "evil@evil.test"'), null],
  ['a Reply-To of a quoted string alone', withFrom('Reply-To: "evil@evil.test"'), null],
  ['a Cc with a quoted display name', withFrom('Cc: "Carl, C" <carl@example.org>'), 'ann@example.com'],
  // A Bcc that the setters refuse is refused after the XML form too, which carries it.
  ['a Bcc that is a name', withFrom('Bcc: Eve Adams'), null],
  ['a Bcc with an encoded word as its domain', withFrom('Bcc: a@=?utf-8?q?example.test?='), null],
  // A ';' ends a group and nothing else: a From of one mailbox that one ends is refused, as its setter refuses it.
  ['a From of one mailbox that a semicolon ends', mimeOf('From: a@example.test;\r\nTo: bob@example.org'), null],
  // A quote or angle brackets left open name no mailbox, whatever address a looser reading finds in the text.
  ['a From whose quote is left open', mimeOf('From: "evil@evil.test\r\nTo: bob@example.org'), null],
  ['a Sender whose quote is left open', withFrom('Sender: "evil@evil.test'), null],
  ['a bounce address whose quote is left open', withFrom('QVX-Bounce-Address: "evil@evil.test'), null],
  ['a From whose angle brackets are left open', mimeOf('From: F <b@example.test\r\nTo: bob@example.org'), null],
  // So do they in a list of recipients and in the return path, and so does a '>' that closes no '<'; a name
  // alone whose quote is left open is no sender's name either.
  ['a To whose quote is left open', mimeOf('From: Ann <ann@example.com>\r\nTo: "evil@evil.test'), null],
  ['a To beside one whose quote is left open', mimeOf('From: Ann <ann@example.com>\r\nTo: bob@example.org, "evil@evil.test'), null],
  ['a Cc whose quote is left open', withFrom('Cc: "evil@evil.test'), null],
  ['a Bcc whose quote is left open', withFrom('Bcc: "evil@evil.test'), null],
  ['a Return-Path whose quote is left open', withFrom('Return-Path: "evil@evil.test'), null],
  ['a From of an encoded word whose quote is left open', mimeOf(`From: "${nameWord}\r\nTo: bob@example.org`), null],
  ['a From after a stray closing bracket', mimeOf('From: > a@example.test\r\nTo: bob@example.org'), null],
  ['a From with a stray closing bracket', mimeOf('From: F <a@example.test>>\r\nTo: bob@example.org'), null],
  ['a Sender after a stray closing bracket', withFrom('Sender: > a@example.test'), null],
  ['a To with a stray closing bracket', mimeOf('From: Ann <ann@example.com>\r\nTo: bob@example.org>'), null],
  // A backslash outside a quoted string or a comment quotes nothing, and a ')' outside one closes none: they
  // break the marks around them as an open quote does, and Python reads no address after them. A return
  // path is an address alone, which a display name is not.
  ...[['To', mimeOf(`From: Ann <ann@example.com>\r\nTo: ${escaped}`)], ['Cc', withFrom(`Cc: ${escaped}`)], ['Bcc', withFrom(`Bcc: ${escaped}`)],
    ['From', mimeOf(`From: ${escaped}\r\nTo: bob@example.org`)], ['Sender', withFrom(`Sender: ${escaped}`)],
    ['Return-Path', withFrom(`Return-Path: ${escaped}`)], ['bounce address', withFrom(`QVX-Bounce-Address: ${escaped}`)]].map(([name, mime]) =>
    [`a ${name} with a backslash before its brackets`, mime, null]),
  ...['\\<evil@evil.test>', 'Ann \\"x" <evil@evil.test>', 'Ann) <evil@evil.test>', 'a@example.test\\'].map((value) =>
    [`a To of ${value}`, mimeOf(`From: Ann <ann@example.com>\r\nTo: ${value}`), null]),
  ['a Cc with a backslash before the end of its comment', withFrom('Cc: a@example.test (x\\)'), null],
  ['a Bcc with a backslash before the end of its comment', withFrom('Bcc: a@example.test (x\\)'), null],
  ['a Reply-To with a backslash before its brackets', withFrom(`Reply-To: ${escaped}`), null],
  ['a Reply-To with a backslash before the end of its comment', withFrom('Reply-To: a@example.test (x\\)'), null],
  ['a From with a stray closing parenthesis', mimeOf('From: Ann) <evil@evil.test>\r\nTo: bob@example.org'), null],
  ['a Return-Path with a display name', withFrom('Return-Path: "Ann B" <evil@evil.test>'), null],
  ['a To with escaped quotes in a quoted name and nested comments', mimeOf('From: Ann <ann@example.com>\r\nTo: "Ann \\"B\\"" <a@example.test>, b@example.test (B (C) \\) D)'), 'ann@example.com'],
  ['a Return-Path in angle brackets', withFrom('Return-Path: <r@example.test>'), 'r@example.test'],
  // The ordinary shapes stay taken: quoted names with an '@', a bracket in a comment or a quoted name.
  ['a Sender with a quoted display name', withFrom('Sender: "Ann B" <ann@example.com>'), 'ann@example.com'],
  ['a To with quoted names that hold an @ or a bracket, and a comment with one', mimeOf('From: "a@example.com" <ann@example.com>\r\nTo: "bob@example.org" <bob@example.org>, "C>" <c@example.org>, d@example.org (d>)'), 'ann@example.com'],
  ...['a@example.test;', 'N <a@example.test>;', 'a@example.test;(c)'].map((value) =>
    [`a Sender of ${value}`, withFrom(`Sender: ${value}`), null]),
  // A control byte in a field that goes in the XML form as its text, beside a quote left open or in a group:
  // the form carries it, and every send refuses the field however it was loaded.
  ...[['To', mimeOf('From: Ann <ann@example.com>\r\nTo: "evil@evil.test\x01')], ['Cc', withFrom('Cc: "evil@evil.test\x01')],
    ['Bcc', withFrom('Bcc: "evil@evil.test\x01')], ['From', mimeOf('From: "evil@evil.test\x01\r\nTo: bob@example.org')],
    ['Sender', withFrom('Sender: "evil@evil.test\x01')], ['Reply-To', withFrom('Reply-To: "evil@evil.test\x01')],
    ['Return-Path', withFrom('Return-Path: "evil@evil.test\x01')], ['bounce address', withFrom('QVX-Bounce-Address: "evil@evil.test\x01')],
    ['To group', mimeOf('From: Ann <ann@example.com>\r\nTo: G: evil@evil.test\x01;')], ['Cc group', withFrom('Cc: G: evil@evil.test\x01;')]].map(([name, mime]) =>
    [`a ${name} with a control byte that goes as its text`, mime, null]),
  ['a folded Bcc', withFrom('Bcc: carl@example.org,\r\n dave@example.org'), 'ann@example.com'],
  // A control byte, DEL among them, in a field that the form would otherwise write from its elements: one
  // in an address is no mailbox, one in a display name goes as it came.
  ...controlFields.map(([name, value]) => [`a ${name} of ${JSON.stringify(value)}`,
    name === 'To' ? mimeOf(`From: Ann <ann@example.com>\r\nTo: ${value}`) : withFrom(`${name}: ${value}`),
    value.startsWith('A') ? 'ann@example.com' : null]),
  // A comment after a group is no entry.
  ['a To group with a comment after it', mimeOf('From: Ann <ann@example.com>\r\nTo: G: c@example.org; (x)'), 'ann@example.com'],
  ['a Cc group with a comment after it, then a mailbox', withFrom('Cc: G: c@example.org; (x), d@example.org'), 'ann@example.com'],
];

const folder = tempFolder();
let files = 0;
const direct = (mime) => {
  const e = new quorvan.Email();
  succeeds(e, e.SetFromMimeText(mime));
  return e;
};
const loaders = {
  SetFromMimeText: direct,
  SetFromMimeBytes: (mime) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.from(mime)));
    return e;
  },
  LoadEml: (mime) => {
    const e = new quorvan.Email();
    succeeds(e, e.LoadEml(folder.write(`m${files++}.eml`, mime)));
    return e;
  },
  'MailMan.LoadMime': (mime) => new quorvan.MailMan().LoadMime(mime),
  'GetXml, LoadXmlString': (mime) => {
    const e = new quorvan.Email();
    succeeds(e, e.LoadXmlString(direct(mime).GetXml()));
    return e;
  },
  'GetXml, SetFromXmlText': (mime) => {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromXmlText(direct(mime).GetXml()));
    return e;
  },
  'GetXml, LoadXml': (mime) => {
    const e = new quorvan.Email();
    succeeds(e, e.LoadXml(folder.write(`x${files++}.xml`, direct(mime).GetXml())));
    return e;
  },
  'EmailBundle GetXml, LoadXmlString': (mime) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(direct(mime)));
    const again = new quorvan.EmailBundle();
    succeeds(again, again.LoadXmlString(bundle.GetXml()));
    return again.GetEmail(0);
  },
  // One e-mail that no send takes does not lose the others of its bundle (a saved bundle comes back reversed).
  'EmailBundle SaveXml, LoadXml': (mime) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(direct(withFrom('Cc: carl@example.org'))));
    succeeds(bundle, bundle.AddEmail(direct(mime)));
    const file = folder.path(`b${files++}.xml`);
    succeeds(bundle, bundle.SaveXml(file));
    const again = new quorvan.EmailBundle();
    succeeds(again, again.LoadXml(file));
    assert.equal(again.MessageCount, 2);
    assert.equal(again.GetEmail(1).GetCC(0), 'carl@example.org');
    return again.GetEmail(0);
  },
};

// Each way out of an Email: whether it was taken, and the transaction the sink stored for it.
function waysOut(mailman) {
  return {
    SendEmail: (e) => mailman.SendEmail(e),
    SendBundle: (e) => {
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(e));
      return mailman.SendBundle(bundle);
    },
    'the queue, then its file': (e) => {
      let file = null;
      const queued = withQueueFolder((queue) => {
        const ok = client({ UncommonOptions: 'SendQ' }).SendEmail(e);
        const names = fs.readdirSync(queue.path(''));
        if (names[0]) file = fs.readFileSync(queue.path(names[0]));
        return ok;
      });
      return queued && file !== null && mailman.SendMimeBytes('', '', file);
    },
    RenderToMime: (e) => mailman.RenderToMime(e) !== null,
  };
}

test('a loaded field of addresses has one verdict by every loader and every way out, and what goes out reads as it was loaded', () => {
  const mailman = client();
  const ways = waysOut(mailman);
  const wrong = [];
  const sent = [];
  for (const [row, mime, path] of rows) {
    for (const [loader, load] of Object.entries(loaders)) {
      for (const [way, send] of Object.entries(ways)) {
        let e;
        try {
          e = load(mime);
        } catch (error) {
          wrong.push(`${row} by ${loader}: not loaded (${error.message.split('\n')[0]})`);
          continue;
        }
        const start = count();
        const ok = send(e);
        const stored = received(start);
        const carries = way !== 'RenderToMime';
        if (ok !== (path !== null) || (carries && stored.length !== (path !== null ? 1 : 0))) {
          wrong.push(`${row} by ${loader}, ${way}: ${ok}, ${stored.length} stored`);
        } else if (carries && path !== null && stored[0].sender !== path) {
          wrong.push(`${row} by ${loader}, ${way}: MAIL FROM ${stored[0].sender}`);
        } else if (carries && path !== null && path !== '<>') {
          sent.push([`${row} by ${loader}, ${way}`, mime, stored[0].data]);
        }
      }
    }
  }
  // GetMime gives the message as it holds it, every loaded field of addresses there as it came (the XML
  // form writes the names of fields in lower case, and quotes every display name).
  const kept = (line) => line.replace(/^[^:]*/, (name) => name.toLowerCase()).replaceAll('"', '');
  for (const [row, mime] of rows) {
    const lines = mime.split('\r\n').filter((line) => /^(from|sender|reply-to|to|cc):/i.test(line)).map(kept);
    for (const [loader, load] of Object.entries(loaders)) {
      let got;
      try {
        got = load(mime).GetMime();
      } catch {
        continue;
      }
      // The XML form writes a field that it breaks out from its elements: Python reads its addresses below.
      if (loader.includes('Xml')) {
        sent.push([`${row} by ${loader}, GetMime`, mime, got]);
        continue;
      }
      const text = got.split('\r\n').map(kept);
      const lost = lines.filter((line) => !text.includes(line));
      if (lost.length) wrong.push(`${row} by ${loader}, GetMime: ${JSON.stringify(lost)} lost`);
    }
  }
  assert.deepEqual(wrong, []);
  // Python reads the address fields that went out as it reads those that were loaded.
  const read = python(`
import email, email.policy
P = email.policy.default
def fields(text):
    m = email.message_from_bytes(text.encode('latin-1'), policy=P)
    return sorted([k.lower(), sorted(a.addr_spec.lower() for a in P.header_factory('to', ''.join(v.splitlines())).addresses)]
                  for k, v in m.raw_items() if k.lower() in ('from', 'sender', 'reply-to', 'to', 'cc'))
print(json.dumps([[row, fields(given) == fields(out)] for row, given, out in data]))`, sent);
  assert.deepEqual(read.filter(([, same]) => !same), []);
});

// Loaded or set fields that a list edit or a merge changes: [row, a maker of the e-mail, the reverse path that
// goes out, or null where every way out refuses it]. An edit keeps what the load kept; a merge is read as the
// same text loaded; a quoted string alone is a name to every setter.
const made = (head) => () => direct(withFrom(head));
const edited = (head, edit) => () => {
  const e = direct(mimeOf(`From: Ann <ann@example.com>\r\n${head}`));
  edit(e);
  return e;
};
const merged = (head, value) => () => {
  const e = direct(mimeOf(head));
  e.SetReplacePattern('{{a}}', value);
  return e;
};
const set = (apply, value) => () => {
  const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 's', Body: 'b' });
  succeeds(e, e.AddTo('', 'bob@example.org'));
  apply(e);
  if (value !== undefined) e.SetReplacePattern('{{a}}', value);
  return e;
};
// A From set to a pattern, its GetMime loaded again and merged: the copy keeps the pattern, and the merge is
// read as the first e-mail's.
const fromAwaiting = (value) => () => {
  const e = set((e) => { e.From = '{{a}}'; })();
  const again = direct(e.GetMime());
  again.SetReplacePattern('{{a}}', value);
  return again;
};
const kept = 'N <=?utf-8?q?c?=@example.test>';
// [row, maker, reverse path or null, and where the fourth is given, a header line that goes out].
const edits = [
  ...[['AddTo', (e) => e.AddTo('', 'carl@example.org')], ['AddMultipleTo', (e) => e.AddMultipleTo('carl@example.org')],
    ["AddHeaderField2('To')", (e) => e.AddHeaderField2('To', 'carl@example.org')]].flatMap(([how, edit]) => [
    [`To beside an encoded word in an address, then ${how}`, edited(`To: bob@example.org, ${kept}`, edit), null],
    [`To beside a name alone, then ${how}`, edited('To: bob@example.org, =?utf-8?q?x@evil.test?=', edit), null],
    [`an ordinary To, then ${how}`, edited('To: bob@example.org', edit), 'ann@example.com'],
  ]),
  ['Cc beside an encoded word in an address, then AddCC', edited(`To: bob@example.org\r\nCc: c@example.org, ${kept}`, (e) => e.AddCC('', 'carl@example.org')), null],
  ...['evil@evil.test', 'G: a@example.test;', 'N <=?utf-8?q?a?=@example.test>', nameWord].map((value) =>
    [`a loaded From list with a pattern merged with ${value}`, merged('From: ann@example.com, {{a}}\r\nTo: bob@example.org', value), null]),
  ['a loaded From list with a pattern and a Sender', merged('From: ann@example.com, {{a}}\r\nSender: ann@example.com\r\nTo: bob@example.org', 'b@example.test'), 'ann@example.com'],
  ['a loaded From whose name is a pattern merged with a comma', merged('From: {{a}} <ann@example.com>\r\nTo: bob@example.org', 'Ann, B'), 'ann@example.com'],
  ['ReplyTo {{a}} merged into a name alone', set((e) => { e.ReplyTo = '{{a}}'; }, nameWord), null],
  ["AddHeaderField('Sender', '{{a}}') merged into a name alone", set((e) => e.AddHeaderField('Sender', '{{a}}'), nameWord), null],
  ['Sender {{a}} merged into an encoded word in the address', set((e) => { e.Sender = '{{a}}'; }, 'N <=?utf-8?q?a?=@example.test>'), null],
  ['ReplyTo {{a}} merged into a mailbox', set((e) => { e.ReplyTo = '{{a}}'; }, 'R <r@example.org>'), 'ann@example.com'],
  ['Sender {{a}} merged into a mailbox', set((e) => { e.Sender = '{{a}}'; }, 's@example.org'), 's@example.org'],
  // A Sender with a display name, which its setter takes, is the reverse path by its address.
  ['Sender set to a mailbox with a quoted display name', set((e) => { e.Sender = '"Ann B" <s@example.org>'; }), 's@example.org'],
  ['BounceAddress {{a}} merged with a backslash before the brackets', set((e) => { e.BounceAddress = '{{a}}'; }, escaped), null],
  ['Sender {{a}} merged with a backslash before the brackets', set((e) => { e.Sender = '{{a}}'; }, escaped), null],
  ['BounceAddress set to a mailbox with a display name', set((e) => { e.BounceAddress = 'Ann B <s@example.org>'; }), 's@example.org'],
  ['the loaded ordinary fields', made('Cc: "Carl, C" <carl@example.org>'), 'ann@example.com'],
  // A merge that makes a field a group makes the group that the same text loaded is: no Sender or From, and a
  // group in To, Cc and Reply-To, never its name as a display name.
  ['a loaded Sender that the merge makes a group', merged('From: a@example.test, b@example.test\r\nSender: {{a}} a@example.test;\r\nTo: bob@example.org', 'G:'), null],
  ['a loaded From that the merge makes a group', merged('From: {{a}} a@example.test;\r\nTo: bob@example.org', 'G:'), null],
  ['a loaded To that the merge makes a group', merged('From: Ann <ann@example.com>\r\nTo: {{a}} c@example.org;', 'G:'), 'ann@example.com', 'To: G: c@example.org;'],
  ['a loaded Cc that the merge makes a group', merged('From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nCc: {{a}} c@example.org;', 'G:'), 'ann@example.com', 'Cc: G: c@example.org;'],
  ['a loaded Reply-To that the merge makes a group', merged('From: Ann <ann@example.com>\r\nReply-To: {{a}} r@example.org;\r\nTo: bob@example.org', 'G:'), 'ann@example.com', 'Reply-To: G: r@example.org;'],
  ['a loaded To whose name is a pattern', merged('From: Ann <ann@example.com>\r\nTo: {{a}} <c@example.org>', 'Carl'), 'ann@example.com', 'To: Carl <c@example.org>'],
  // An addition to a loaded group keeps the group, the new mailbox after it.
  ['a loaded To group, then AddTo', edited('To: G: c@example.org;', (e) => e.AddTo('', 'carl@example.org')), 'ann@example.com', 'To: G: c@example.org;, carl@example.org'],
  // GetMime keeps a From that awaits a merge, so that its copy merges as the e-mail does.
  ['From {{a}} through GetMime, merged into a quoted string alone', fromAwaiting('"evil@evil.test"'), null],
  ['From {{a}} through GetMime, merged into a mailbox', fromAwaiting('Eve <eve@example.org>'), 'eve@example.org'],
  // A sender's field merged is read as the same text loaded or given to the From setter: a group stays a group,
  // and angle brackets left open join no name to the address.
  ['a loaded From group whose member is a pattern', merged('From: G: {{a}};\r\nTo: bob@example.org', 'c@example.org'), null],
  ['a loaded From group whose member is a pattern, with a Return-Path', merged('Return-Path: <r@example.test>\r\nFrom: G: {{a}};\r\nTo: bob@example.org', 'c@example.org'), null],
  ['a loaded From whose brackets before a pattern are left open', merged('From: F <{{a}}\r\nTo: bob@example.org', 'b@example.test'), null],
  ['a loaded Sender that the merge makes a group beside one From', merged('From: Ann <ann@example.com>\r\nSender: {{a}} a@example.test;\r\nTo: bob@example.org', 'G:'), null],
  ['a loaded From that is a pattern', merged('From: {{a}}\r\nTo: bob@example.org', 'c@example.org'), 'c@example.org'],
  ['a loaded From whose brackets hold a pattern', merged('From: N <{{a}}>\r\nTo: bob@example.org', 'c@example.org'), 'c@example.org', 'From: N <c@example.org>'],
  ['a loaded Cc group, then AddCC', edited('To: bob@example.org\r\nCc: G: c@example.org;', (e) => e.AddCC('', 'carl@example.org')), 'ann@example.com', 'Cc: G: c@example.org;, carl@example.org'],
];

// The XML loaders, each reading the form of an e-mail as it stands (a pattern to merge with it).
const xmlReloads = {
  LoadXmlString: (e) => { const r = new quorvan.Email(); succeeds(r, r.LoadXmlString(e.GetXml())); return r; },
  SetFromXmlText: (e) => { const r = new quorvan.Email(); succeeds(r, r.SetFromXmlText(e.GetXml())); return r; },
  LoadXml: (e) => { const r = new quorvan.Email(); succeeds(r, r.LoadXml(folder.write(`r${files++}.xml`, e.GetXml()))); return r; },
  'EmailBundle SaveXml, LoadXml': (e) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(e));
    const file = folder.path(`r${files++}.xml`);
    succeeds(bundle, bundle.SaveXml(file));
    const again = new quorvan.EmailBundle();
    succeeds(again, again.LoadXml(file));
    return again.GetEmail(0);
  },
  'EmailBundle LoadXmlString': (e) => {
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(e));
    const again = new quorvan.EmailBundle();
    succeeds(again, again.LoadXmlString(bundle.GetXml()));
    return again.GetEmail(0);
  },
};

// A NUL on the line of a field fails every send, in a group's name too, beside 8-bit text as well, which
// puts it in no encoded word; the loads read it from bytes, as a string with one is refused. With a pattern to
// merge, the XML form stands the lists in place of their fields.
const nulHeads = ['To: G\0: evil@evil.test;', 'To: bob@example.org\r\nCc: G\0: evil@evil.test;',
  'To: bob@example.org\r\nBcc: G\0: evil@evil.test;', 'To: bob@example.org\r\nBcc: "E\0" <evil@evil.test>',
  'To: bob@example.org\r\nBcc: G\u00e9\0: evil@evil.test;'];
const withNul = (head, pattern) => {
  const e = new quorvan.Email();
  succeeds(e, e.SetFromMimeBytes(Buffer.from(mimeOf(`From: Ann <ann@example.com>\r\n${head}`).replace('Subject: s', 'Subject: s {{a}}'))));
  if (pattern) e.SetReplacePattern('{{a}}', 'x');
  return e;
};

test('a field whose line holds a NUL stays refused through every XML loader, with a pattern to merge or without', () => {
  const ways = waysOut(client());
  const wrong = [];
  for (const head of nulHeads) {
    for (const pattern of [false, true]) {
      const original = withNul(head, pattern);
      const reloads = Object.entries(xmlReloads).map(([name, reload]) => [name, reload(original)]);
      for (const [loader, e] of [['the direct load', original], ...reloads]) {
        for (const [way, send] of Object.entries(ways)) {
          const start = count();
          const ok = send(e);
          const stored = received(start);
          if (ok || stored.length) wrong.push(`${JSON.stringify(head)}${pattern ? ' merged' : ''} by ${loader}, ${way}: ${ok}, ${stored.length} stored`);
        }
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// A name whose encoded word gives CR LF and spells an address in its Q text is no mailbox by the setters'
// reading, and every send of the loaded field refuses it; the XML form carries the field's text, with a
// pattern to merge too, for the reload to refuse it alike rather than send its list written in another word.
const wordedBreaks = ['To: =?utf-8?Q?x=0D=0ARCPT_TO:<evil@evil.test>?= <bob@example.org>',
  'To: bob@example.org\r\nCc: =?utf-8?Q?x=0D=0ARCPT_TO:<evil@evil.test>?= <c@example.org>'];

test('a field whose encoded name gives a line break and an address stays refused through every XML loader', () => {
  const ways = waysOut(client());
  const wrong = [];
  for (const head of wordedBreaks) {
    for (const pattern of [false, true]) {
      const original = withNul(head, pattern);
      for (const [loader, e] of [['the direct load', original], ...Object.entries(xmlReloads).map(([name, reload]) => [name, reload(original)])]) {
        for (const [way, send] of Object.entries(ways)) {
          const start = count();
          const ok = send(e);
          const stored = received(start);
          if (ok || stored.length) wrong.push(`${JSON.stringify(head)}${pattern ? ' merged' : ''} by ${loader}, ${way}: ${ok}, ${stored.length} stored`);
        }
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// A name whose encoded word gives a NUL alone goes out in that word, as the field came, and the sends take it:
// the XML form carries the field's text, with a pattern to merge too, so that its reload sends the same line.
const wordedNuls = ['To: =?utf-8?Q?x=00y?= <bob@example.org>', 'To: bob@example.org\r\nCc: =?utf-8?Q?x=00y?= <c@example.org>'];

test('a field whose encoded name gives a NUL sends the same line from the direct load and every XML loader', () => {
  const ways = waysOut(client());
  const wrong = [];
  for (const head of wordedNuls) {
    const name = head.split('\r\n').at(-1).split(':')[0];
    for (const pattern of [false, true]) {
      const original = withNul(head, pattern);
      for (const [loader, e] of [['the direct load', original], ...Object.entries(xmlReloads).map(([n, reload]) => [n, reload(original)])]) {
        for (const [way, send] of Object.entries(ways)) {
          const start = count();
          const ok = send(e);
          const stored = received(start);
          const line = stored[0]?.data.split('\r\n').find((l) => l.toLowerCase().startsWith(`${name.toLowerCase()}:`))?.slice(name.length + 1);
          if (!ok || (way !== 'RenderToMime' && (stored.length !== 1 || line !== head.split('\r\n').at(-1).slice(name.length + 1))))
            wrong.push(`${JSON.stringify(head)}${pattern ? ' merged' : ''} by ${loader}, ${way}: ${ok}, ${stored.length} stored, ${JSON.stringify(line)}`);
        }
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// A loaded field that every send refuses for a CR, LF or NUL on its line stays refused whatever then edits the
// lists: an adder writes its mailbox after the field's text, never the field again from a looser reading of it
// (`G\0: evil@evil.test;` as evil@evil.test).
const brokenValues = ['G\0: evil@evil.test;', '"E\0" <evil@evil.test>', 'ev\0il@evil.test', 'bob@example.org, G\0: evil@evil.test;',
  'G\r: evil@evil.test;', '"E\r" <evil@evil.test>', 'G\r\n: evil@evil.test;'];
const listEdits = {
  AddTo: (e) => e.AddTo('', 'n@example.test'), AddCC: (e) => e.AddCC('N', 'n@example.test'), AddBcc: (e) => e.AddBcc('', 'n@example.test'),
  AddMultipleTo: (e) => e.AddMultipleTo('n@example.test, m@example.test'), AddMultipleCC: (e) => e.AddMultipleCC('n@example.test'),
  AddMultipleBcc: (e) => e.AddMultipleBcc('n@example.test'), ClearTo: (e) => e.ClearTo(), ClearCC: (e) => e.ClearCC(), ClearBcc: (e) => e.ClearBcc(),
};
const brokenHeads = ['To', 'Cc', 'Bcc'].flatMap((field) => brokenValues.map((value) => [field, field === 'To' ? `To: ${value}` : `To: bob@example.org\r\n${field}: ${value}`]));
// [row, make] of each field and each edit but the one clearing the field itself.
const editedBroken = brokenHeads.flatMap(([field, head]) => Object.entries(listEdits)
  .filter(([how]) => how.toLowerCase() !== `clear${field.toLowerCase()}`)
  .map(([how, edit]) => [`${JSON.stringify(head)}, then ${how}`, () => { const e = withNul(head, false); edit(e); return e; }]));

test('a loaded field with a CR, LF or NUL on its line stays refused after any adder or clearer of the lists', () => {
  const ways = waysOut(client());
  const wrong = [];
  for (const [row, make] of editedBroken) {
    for (const [way, send] of Object.entries(ways)) {
      const start = count();
      const ok = send(make());
      const stored = received(start);
      if (ok || stored.length) wrong.push(`${row}, ${way}: ${ok}, ${stored.length} stored${stored.length ? ` to ${stored[0].recipients}` : ''}`);
    }
  }
  assert.deepEqual(wrong, []);
});
// Postfix takes none of a few of them.
edits.push(...editedBroken.filter(([row]) => /^"To: G\\u0000|^"To: bob@example.org\\r\\nCc: G\\u0000/.test(row) && /AddTo|AddCC|AddMultipleTo$/.test(row))
  .map(([row, make]) => [row, make, null]));

// What the getters show of the blind copies, which every loader of the XML form gives back as the direct load
// shows them: a Bcc that the setters refuse as its entries, never as the addresses a looser reading finds.
const shown = (e) => Array.from({ length: e.NumBcc }, (_, i) => e.GetBcc(i));
const controlBcc = ['a@example.test (x\x01 evil@evil.test', 'a@example.test (x evil@evil.test', '"ev\x01il@evil.test', 'Eve Adams'];

test('every loader of the XML form gives the blind copies back as the direct load shows them', () => {
  const wrong = [];
  const made = [...rows.map(([row, mime]) => [row, () => direct(mime)]),
    ...controlBcc.map((value) => [`a Bcc of ${JSON.stringify(value)}`, () => direct(withFrom(`Bcc: ${value}`))]),
    ...nulHeads.map((head) => [JSON.stringify(head), () => withNul(head, false)])];
  for (const [row, make] of made) {
    const original = make();
    const expected = JSON.stringify(shown(original));
    for (const [loader, reload] of Object.entries(xmlReloads)) {
      const got = JSON.stringify(shown(reload(original)));
      if (got !== expected) wrong.push(`${row} by ${loader}: ${got} for ${expected}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// The field's line as a MIME writer gives it, the name in any case.
const writtenLine = (e, name) => Buffer.from(e.GetMimeBinary()).toString('latin1').split('\r\n')
  .find((line) => line.toLowerCase().startsWith(`${name.toLowerCase()}:`))?.slice(name.length + 1);

test('a field of addresses with a control byte comes back from every loader of the XML form as it came, and is written so', () => {
  const wrong = [];
  const resent = ['Resent-To', 'Resent-From', 'Resent-Cc'].flatMap((name) => [[name, '"A\x01n" <a@example.org>'], [name, 'a\x01@example.org;']]);
  for (const [name, value] of [...controlFields, ['Sender', 'a\x01@example.test;'], ['Cc', 'a\x01@example.test;'], ['To', '"A\x01n" <a@example.test>'], ...resent]) {
    for (const pattern of [false, true]) {
      const e = direct(name === 'To' ? mimeOf(`From: Ann <ann@example.com>\r\nTo: ${value}`) : withFrom(`${name}: ${value}`));
      if (pattern) e.SetReplacePattern('{{a}}', 'x');
      const line = writtenLine(e, name);
      for (const [loader, reload] of Object.entries(xmlReloads)) {
        const again = reload(e);
        const got = again.GetHeaderField(name);
        if (got !== value) wrong.push(`${name} ${JSON.stringify(value)}${pattern ? ' with a pattern' : ''} by ${loader}: ${JSON.stringify(got)}`);
        // The writers give the line that they give of the direct load: `a\x01@example.test;` keeps its ';',
        // `"A\x01n" <a@example.test>` its quotes.
        if (writtenLine(again, name) !== line) wrong.push(`${name} ${JSON.stringify(value)}${pattern ? ' with a pattern' : ''} by ${loader}, written ${JSON.stringify(writtenLine(again, name))} for ${JSON.stringify(line)}`);
      }
    }
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMime(`${name}: ${value}\r\n\r\nb\r\n`));
    const again = new quorvan.Mime();
    succeeds(again, again.LoadXml(mime.GetXml()));
    if (again.GetHeaderField(name) !== value) wrong.push(`${name} ${JSON.stringify(value)} by Mime.LoadXml: ${JSON.stringify(again.GetHeaderField(name))}`);
  }
  assert.deepEqual(wrong, []);
});

test('a field of addresses that goes as its text keeps its 8-bit bytes through every loader of the XML form', () => {
  const lineOf = (bytes, name) => Buffer.from(bytes).toString('latin1').split('\r\n').find((line) => line.toLowerCase().startsWith(`${name.toLowerCase()}:`));
  const wrong = [];
  for (const [name, value] of [['To', '"\xe9v\x01il@evil.test'], ['To', '"\xe9vil@evil.test'], ['Cc', 'G: \xe9\x01a@example.test;'], ['Reply-To', '"\xe9vil@evil.test']]) {
    const mime = Buffer.from(`From: Ann <ann@example.com>\r\n${name === 'To' ? '' : 'To: bob@example.org\r\n'}${name}: ${value}\r\nSubject: s\r\n\r\nbody\r\n`, 'latin1');
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(mime));
    const expected = lineOf(e.GetMimeBinary(), name).slice(name.length + 1);
    const row = `${name} ${JSON.stringify(value)}`;
    for (const [loader, reload] of Object.entries(xmlReloads)) {
      const got = lineOf(reload(e).GetMimeBinary(), name)?.slice(name.length + 1);
      if (got !== expected) wrong.push(`${row} by ${loader}: ${JSON.stringify(got)}`);
    }
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(mime));
    const again = new quorvan.Mime();
    succeeds(again, again.LoadXml(m.GetXml()));
    const got = lineOf(again.GetMimeBytes(), name)?.slice(name.length + 1);
    if (got !== lineOf(m.GetMimeBytes(), name).slice(name.length + 1)) wrong.push(`${row} by Mime.LoadXml: ${JSON.stringify(got)}`);
  }
  assert.deepEqual(wrong, []);
});

// 8-bit bytes beside a control byte or an open comment, which the form gives as the line that came: [name,
// value, the getters of the field].
const eightBitFields = [['To', 'Jos\xe9\x01 <c@example.test>', ['GetTo', 'GetToName', 'GetToAddr']],
  ['To', 'Jos\xe9 <c@example.test> (x', ['GetTo', 'GetToName', 'GetToAddr']],
  ['Cc', 'Jos\xe9\x7f <c@example.test>', ['GetCC', 'GetCcName', 'GetCcAddr']],
  ['From', 'Jos\xe9\x01 <a2@example.test>', []], ['Reply-To', 'Jos\xe9\x01 <r@example.test>', []],
  ['Resent-To', 'Jos\xe9\x01 <r@example.test>', []],
  ['Bcc', 'a@example.test (x\xe9 evil@evil.test', ['GetBcc', 'GetBccName', 'GetBccAddr']]];

test('a field of addresses with 8-bit bytes beside a control byte or an open comment reads back from every loader of the XML form as loaded', () => {
  const ways = waysOut(client());
  const wrong = [];
  for (const [name, value, getters] of eightBitFields) {
    const mime = Buffer.from(`${name === 'From' ? '' : 'From: Ann <ann@example.com>\r\n'}${name === 'To' ? '' : 'To: bob@example.org\r\n'}${name}: ${value}\r\nSubject: s\r\n\r\nbody\r\n`, 'latin1');
    const row = `${name} ${JSON.stringify(value)}`;
    const shownBy = (e) => JSON.stringify([e.GetHeaderField(name), writtenLine(e, name), name === 'Bcc' ? shown(e) : null,
      ...getters.map((getter) => e[getter](0)), name === 'From' ? [e.From, e.FromName, e.FromAddress] : null,
      name === 'Reply-To' ? e.ReplyTo : null]);
    const original = new quorvan.Email();
    succeeds(original, original.SetFromMimeBytes(mime));
    const expected = shownBy(original);
    if (original.GetHeaderField(name) === null) wrong.push(`${row}: the direct load gives no text`);
    const verdicts = (e) => Object.entries(ways).map(([way, send]) => {
      const start = count();
      const ok = send(e);
      const to = received(start).flatMap((stored) => stored.recipients);
      if (to.some((recipient) => recipient.includes('evil'))) wrong.push(`${row}, ${way}: sent to ${to}`);
      return `${way} ${ok}`;
    }).join(', ');
    const verdict = verdicts(original);
    for (const [loader, reload] of Object.entries(xmlReloads)) {
      const again = reload(original);
      if (shownBy(again) !== expected) wrong.push(`${row} by ${loader}: ${shownBy(again)} for ${expected}`);
      if (verdicts(again) !== verdict) wrong.push(`${row} by ${loader}: ${verdicts(again)} for ${verdict}`);
    }
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMimeBytes(mime));
    for (const form of [m.GetXml(), original.GetXml()]) {
      const again = new quorvan.Mime();
      succeeds(again, again.LoadXml(form));
      if (again.GetHeaderField(name) !== m.GetHeaderField(name)) wrong.push(`${row} by Mime.LoadXml: ${JSON.stringify(again.GetHeaderField(name))} for ${JSON.stringify(m.GetHeaderField(name))}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('an adder keeps a loaded To or Cc with a control byte as it came, writing its mailbox after the text', () => {
  const wrong = [];
  for (const [name, add] of [['To', 'AddTo'], ['Cc', 'AddCC']]) {
    for (const value of ['"A\x01n" <a@example.test>', 'A\x7fn <a@example.test>', 'a\x01@example.test;']) {
      const e = direct(name === 'To' ? mimeOf(`From: Ann <ann@example.com>\r\nTo: ${value}`) : withFrom(`${name}: ${value}`));
      for (const loaded of [e, xmlReloads.LoadXmlString(e)]) {
        succeeds(loaded, loaded[add]('', 'nu@example.test'));
        const line = writtenLine(loaded, name);
        if (line !== ` ${value}, nu@example.test`) wrong.push(`${name} ${JSON.stringify(value)} ${add}${loaded === e ? '' : ' after LoadXmlString'}: ${JSON.stringify(line)}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

const unfoldedLine = (e, name) => Buffer.from(e.GetMimeBinary()).toString('latin1').replace(/\r\n[ \t]/g, ' ').split('\r\n')
  .find((line) => line.toLowerCase().startsWith(`${name.toLowerCase()}:`))?.slice(name.length + 1);
// A kept field that ends in its separator takes the new mailbox after it, never after a second one, which
// compat32 reads as an empty address.
test('an adder onto a kept To or Cc that ends in a comma writes one comma before the new mailbox, as compat32 reads it', () => {
  const wrong = [];
  const lines = [];
  const adders = { To: { AddTo: (e) => e.AddTo('', 'nu@example.test'), AddMultipleTo: (e) => e.AddMultipleTo('nu@example.test') },
    Cc: { AddCC: (e) => e.AddCC('', 'nu@example.test'), AddMultipleCC: (e) => e.AddMultipleCC('nu@example.test') } };
  for (const [name, ways] of Object.entries(adders)) {
    for (const value of ['"A\x01n" <a@example.test>,', '"A\x01n" <a@example.test> , ', 'A\x7fn <a@example.test>,,']) {
      for (const [add, adds] of Object.entries(ways)) {
        const e = direct(name === 'To' ? mimeOf(`From: Ann <ann@example.com>\r\nTo: ${value}`) : withFrom(`${name}: ${value}`));
        for (const loaded of [e, xmlReloads.LoadXmlString(e)]) {
          succeeds(loaded, adds(loaded));
          const line = unfoldedLine(loaded, name);
          const row = `${name} ${JSON.stringify(value)} ${add}${loaded === e ? '' : ' after LoadXmlString'}`;
          if (line.replace(/ +/g, ' ') !== ` ${value.replace(/[, ]+$/, '')}, nu@example.test`) wrong.push(`${row}: ${JSON.stringify(line)}`);
          lines.push([row, `${name}:${line}`]);
        }
      }
    }
  }
  const read = python(`import email, email.policy, email.utils
def specs(line):
    m = email.message_from_string(line + '\\r\\n\\r\\n', policy=email.policy.compat32)
    return [a for _, a in email.utils.getaddresses(m.get_all(line.split(':')[0]))]
print(json.dumps([specs(line) for _, line in data]))`, lines);
  read.forEach((specs, i) => { if (specs.includes('')) wrong.push(`${lines[i][0]}: compat32 reads ${JSON.stringify(specs)}`); });
  assert.deepEqual(wrong, []);
});

test('a list edit or a merge keeps the verdict of the load: nothing a loaded field names vanishes, a merged field reads as loaded', () => {
  const mailman = client();
  const ways = waysOut(mailman);
  const wrong = [];
  const headerLines = (data) => data.split(/\r?\n\r?\n/)[0].replace(/\r?\n[ \t]/g, ' ').split(/\r?\n/);
  for (const [row, make, path, line] of edits) {
    for (const [way, send] of Object.entries(ways)) {
      const e = make();
      const start = count();
      const ok = send(e);
      const stored = received(start);
      const carries = way !== 'RenderToMime';
      if (ok !== (path !== null) || (carries && stored.length !== (path !== null ? 1 : 0)))
        wrong.push(`${row}, ${way}: ${ok}, ${stored.length} stored`);
      else if (carries && ok && stored[0].sender !== path) wrong.push(`${row}, ${way}: MAIL FROM ${stored[0].sender}`);
      else if (carries && ok && line && !headerLines(stored[0].data).includes(line))
        wrong.push(`${row}, ${way}: ${JSON.stringify(headerLines(stored[0].data).filter((l) => /^(to|cc|reply-to):/i.test(l)))}`);
    }
  }
  // The entry that the load kept is written as it came, the added mailbox after it, never as a bare name.
  for (const [head, add] of [[`To: bob@example.org, ${kept}`, 'AddTo'], [`To: bob@example.org\r\nCc: c@example.org, ${kept}`, 'AddCC']]) {
    const e = direct(mimeOf(`From: Ann <ann@example.com>\r\n${head}`));
    succeeds(e, e[add]('', 'carl@example.org'));
    const field = e.GetMime().split('\r\n\r\n')[0].replace(/\r\n[ \t]/g, ' ').split('\r\n').find((l) => l.startsWith(add === 'AddTo' ? 'To:' : 'Cc:'));
    if (!field.includes(kept) || !field.includes('carl@example.org')) wrong.push(`${head}, ${add}: GetMime ${field}`);
  }
  assert.deepEqual(wrong, []);
});

test('a quoted string alone is a name to every setter, never the address its text spells; a quoted display name is one', () => {
  const quotedAlone = '"evil@evil.test"';
  const wrong = [];
  for (const [setter, apply, read] of [
    ['From', (e) => { e.From = quotedAlone; }, (e) => e.FromAddress],
    ['ReplyTo', (e) => { e.ReplyTo = quotedAlone; }, (e) => e.ReplyTo],
    ['AddMultipleTo', (e) => e.AddMultipleTo(quotedAlone), (e) => (e.NumTo ? e.GetToAddr(0) : '')],
    ["AddHeaderField('To')", (e) => e.AddHeaderField('To', quotedAlone), (e) => (e.NumTo ? e.GetToAddr(0) : '')],
  ]) {
    const e = new quorvan.Email();
    apply(e);
    if (read(e).includes('evil@evil.test')) wrong.push(`${setter}: ${JSON.stringify(read(e))}`);
  }
  // A getter's quoted name given back to the setters is no address: the sends go to no one it names.
  const sender = direct(withFrom(`Sender: ${nameWord}`)).Sender;
  const mailman = client();
  for (const apply of [(e) => { e.From = sender; }, (e) => e.AddMultipleTo(sender), (e) => { e.ReplyTo = sender; }]) {
    const start = count();
    mailman.SendEmail(set(apply)());
    for (const stored of received(start))
      if (/evil@evil\.test/.test(stored.sender + stored.recipients) || /^(from|to|reply-to):.*[^"]evil@evil\.test/im.test(stored.data))
        wrong.push(`${apply}: ${stored.sender} ${stored.recipients}`);
  }
  const named = Object.assign(new quorvan.Email(), { From: '"Ann, B" <a@example.test>' });
  assert.deepEqual([named.FromName, named.FromAddress], ['Ann, B', 'a@example.test']);
  assert.deepEqual(wrong, []);
});

test('the getters give a name alone as a name and a refused field as it stands, as the From getter does', () => {
  const cases = [
    [withFrom(`Sender: ${nameWord}`), (e) => e.Sender, '"evil@evil.test"'],
    [mimeOf(`From: ${evilWord}\r\nTo: bob@example.org`), (e) => e.From, '"Eve <evil@evil.test>"'],
    [withFrom(`Reply-To: ${evilWord}`), (e) => e.ReplyTo, '"Eve <evil@evil.test>"'],
    [mimeOf('From: ann@example.com\r\nTo: N <N a@example.test>'), (e) => e.GetTo(0), 'N <N a@example.test>'],
    [withFrom('Cc: N <N a@example.test>'), (e) => e.GetCC(0), 'N <N a@example.test>'],
    [mimeOf('From: N <N a@example.test>\r\nTo: bob@example.org'), (e) => e.From, 'N <N a@example.test>'],
    [mimeOf('From: a@example.test, evil@evil.test\r\nTo: bob@example.org'), (e) => e.From, 'a@example.test, evil@evil.test'],
    [withFrom('Cc: N <=?utf-8?q?c?=@example.test>'), (e) => e.GetCC(0), 'N <=?utf-8?q?c?=@example.test>'],
    [withFrom('Sender: N <=?utf-8?q?evil?=@evil.test>'), (e) => e.Sender, 'N <=?utf-8?q?evil?=@evil.test>'],
    [withFrom('Reply-To: N <=?utf-8?q?evil?=@evil.test>'), (e) => e.ReplyTo, 'N <=?utf-8?q?evil?=@evil.test>'],
    // A From that leaves a quote or angle brackets open names no mailbox, and so no name or address of one.
    [mimeOf('From: "evil@evil.test\r\nTo: bob@example.org'), (e) => `${e.FromName}|${e.FromAddress}`, '|'],
    [mimeOf('From: F <{{a}}\r\nTo: bob@example.org'), (e) => `${e.FromName}|${e.FromAddress}`, '|'],
    // The ordinary ones as they were.
    [withFrom('Cc: Carl <carl@example.org>'), (e) => e.GetCC(0), '"Carl" <carl@example.org>'],
    [mimeOf('From: =?utf-8?q?Ann?=\r\nTo: bob@example.org'), (e) => e.From, 'Ann'],
  ];
  const wrong = [];
  for (const [mime, get, expected] of cases) {
    for (const [loader, load] of Object.entries(loaders)) {
      const got = get(load(mime));
      if (got !== expected) wrong.push(`${mime.split('\r\n').slice(0, 3).join(' | ')} by ${loader}: ${JSON.stringify(got)}`);
    }
  }
  assert.deepEqual(wrong, []);
  // Python reads such a Sender as a name too: a local part "evil@evil.test" without a domain.
  assert.deepEqual(python(`
import email.policy
print(json.dumps([a.addr_spec for a in email.policy.default.header_factory('sender', data).addresses]))`, nameWord), ['"evil@evil.test"']);
});

test('a bounce address that SendEmail refuses stays refused after the XML form, and one it takes is taken the same', () => {
  const mailman = client();
  const wrong = [];
  for (const member of ['BounceAddress', 'Sender']) {
    // A ';' after one mailbox is refused by the setter, as From refuses it: the sender's address stays the
    // reverse path.
    for (const [value, path] of [['a@example.test, evil@evil.test', null], ['a@example.test;', 'ann@example.com'],
      ['a@example.test (=?utf-8?q?evil=40evil.test?=)', 'a@example.test'], ['b@example.test', 'b@example.test'],
      ['"evil@evil.test', 'ann@example.com'], ['F <a@example.test>>', 'ann@example.com'], ['> a@example.test', 'ann@example.com'],
      ['"Ann B" <b@example.test>', 'b@example.test'], [escaped, 'ann@example.com'], ['Ann) <evil@evil.test>', 'ann@example.com']]) {
      const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 's', Body: 'b' });
      succeeds(e, e.AddTo('', 'bob@example.org'));
      e[member] = value;
      const again = new quorvan.Email();
      succeeds(again, again.LoadXmlString(e.GetXml()));
      for (const [form, email] of [['as set', e], ['after the XML form', again]]) {
        const start = count();
        const ok = mailman.SendEmail(email);
        const stored = received(start);
        if (ok !== (path !== null) || (ok && stored[0].sender !== path))
          wrong.push(`${member} ${value} ${form}: ${ok} ${ok ? stored[0].sender : ''}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

test('the sender setters refuse what the send refuses, leaving the value as it was and saying why', () => {
  const wrong = [];
  const refused = ['"Eve <evil@evil.test>"', '"evil@evil.test"', 'a@example.test;', 'N <=?utf-8?q?a?=@example.test>', '"evil@evil.test',
    '<evil@evil.test', 'F <evil@evil.test>>', '> evil@evil.test', escaped, 'Ann) <evil@evil.test>', 'evil@evil.test\\'];
  const taken = [['c@example.test', 'c@example.test'], ['{{a}}', '{{a}}'], ['c@example.test (C)', 'c@example.test']];
  for (const member of ['BounceAddress', 'Sender']) {
    for (const [value, after] of [...refused.map((value) => [value, null]), ...taken]) {
      const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', BounceAddress: 'b@example.test' });
      e[member] = value;
      const expected = after ?? 'b@example.test';
      if (e.LastMethodSuccess !== (after !== null) || e.BounceAddress !== expected)
        wrong.push(`${member} = ${value}: ${e.LastMethodSuccess} ${JSON.stringify(e.BounceAddress)}`);
      else if (after === null && !/bounce address/i.test(e.LastErrorText)) wrong.push(`${member} = ${value}: no reason logged`);
    }
  }
  // From and AddHeaderField('From') refuse a ';' that ends no group and marks left open, with a pattern too;
  // AddHeaderField('Sender') and AddHeaderField('QVX-Bounce-Address') refuse what the send would.
  for (const value of ['a@example.test;', 'F <{{a}}', 'F <b@example.test', '"evil@evil.test', `"${nameWord}`, 'F <b@example.test>>', '> b@example.test',
    escaped, 'Ann) <b@example.test>', '\\"b@example.test']) {
    const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com' });
    e.From = value;
    if (e.LastMethodSuccess || e.FromAddress !== 'ann@example.com') wrong.push(`From = ${value}: ${e.LastMethodSuccess} ${e.FromAddress}`);
    e.AddHeaderField('From', value);
    if (e.LastMethodSuccess || e.FromAddress !== 'ann@example.com') wrong.push(`AddHeaderField('From', ${value}): ${e.FromAddress}`);
  }
  for (const [name, values] of [['Sender', ['a@example.test;', '<a@example.test>;', 'N <a@example.test>;', 'a@example.test ;', 'a@example.test;(c)', '"evil@evil.test']],
    ['QVX-Bounce-Address', ['"evil@evil.test', 'a@example.test;']]]) {
    for (const value of values) {
      const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com' });
      const before = e.GetHeaderField(name);
      e.AddHeaderField(name, value);
      if (e.LastMethodSuccess || e.GetHeaderField(name) !== before) wrong.push(`AddHeaderField('${name}', ${value}): ${e.GetHeaderField(name)}`);
    }
  }
  // The ordinary values are taken.
  const ordinary = Object.assign(new quorvan.Email(), { From: 'ann@example.com' });
  for (const [name, value] of [['Sender', 'N <s@example.test>'], ['Sender', 's@example.test (S)'], ['QVX-Bounce-Address', 'b@example.test'], ['From', 'F <f@example.test>']])
    if ((ordinary.AddHeaderField(name, value), !ordinary.LastMethodSuccess)) wrong.push(`AddHeaderField('${name}', ${value}) refused`);
  // The sends: the reverse path is the address that the setter kept.
  const mailman = client();
  for (const value of refused) {
    const sent = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 's', Body: 'b' });
    succeeds(sent, sent.AddTo('', 'bob@example.org'));
    sent.Sender = value;
    const start = count();
    const ok = mailman.SendEmail(sent);
    const stored = received(start);
    if (!ok || stored[0]?.sender !== 'ann@example.com') wrong.push(`send after Sender = ${value}: ${ok} ${stored[0]?.sender}`);
  }
  assert.deepEqual(wrong, []);
});

test('the raw sends read their sender as the From setter does: what it refuses fails before connecting, a comment is no address', () => {
  const mime = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n\r\nb\r\n';
  const lists = tempFolder();
  let n = 0;
  const raw = {
    SendMime: (m, from) => m.SendMime(from, 'bob@example.org', mime),
    SendMimeBytes: (m, from) => m.SendMimeBytes(from, 'bob@example.org', Buffer.from(mime)),
    SendMimeBd: (m, from) => {
      const bd = new quorvan.BinData();
      bd.AppendString(mime, 'utf-8');
      return m.SendMimeBd(from, 'bob@example.org', bd);
    },
    SendMimeToList: (m, from) => m.SendMimeToList(from, lists.write(`l${n++}.txt`, 'bob@example.org\r\n'), mime),
    QuickSend: (m, from) => m.QuickSend(from, 'bob@example.org', 's', 'b', '127.0.0.1'),
  };
  const wrong = [];
  for (const [from, path] of [['N <=?utf-8?q?a?=@example.test>', null], ['=?utf-8?q?a?=@example.test', null],
    ['"evil@evil.test', null], ['F <b@example.test', null], [`"${nameWord}`, null], ['F <b@example.test>>', null], ['> b@example.test', null],
    [comment, 'a@example.test'], ['Ann <ann@example.com>', 'ann@example.com']]) {
    const e = new quorvan.Email();
    e.From = from;
    if (e.LastMethodSuccess !== (path !== null)) wrong.push(`From setter ${from}: ${e.LastMethodSuccess}`);
    for (const [way, send] of Object.entries(raw)) {
      const start = count();
      const ok = send(client(), from);
      const stored = received(start);
      if (ok !== (path !== null) || stored.length !== (ok ? 1 : 0) || (ok && stored[0].sender !== path))
        wrong.push(`${way} ${from}: ${ok} ${stored.map((s) => s.sender)}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// The raw lists of recipients, each read as AddTo reads its entries: a quote or a comment left open, a
// backslash or a ')' outside them, fails the call before it connects; ordinary lists go to every address.
test('the raw lists of recipients refuse the marks that AddTo refuses, on every raw path and from a queue file', () => {
  const mime = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n\r\nb\r\n';
  const lists = tempFolder();
  let n = 0;
  const listed = (list) => lists.write(`l${n++}.txt`, `${list}\r\n`);
  const withList = (list) => {
    const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 's', Body: 'b' });
    succeeds(e, e.AddTo('', 'zoe@example.org'));
    e.FileDistList = listed(list);
    return e;
  };
  // A queue file whose recipients are the list: written from an ordinary one, its line then changed.
  const queued = (list) => withQueueFolder((queue) => {
    const writer = client({ UncommonOptions: 'SendQ' });
    succeeds(writer, writer.SendEmail(direct(mime)));
    const [name] = fs.readdirSync(queue.path(''));
    const text = fs.readFileSync(queue.path(name), 'latin1');
    assert.match(text, /^x-recipients: bob@example\.org\r$/m);
    return Buffer.from(text.replace(/^x-recipients: bob@example\.org/m, `x-recipients: ${list}`), 'latin1');
  });
  const ways = {
    SendMime: (m, list) => m.SendMime('ann@example.com', list, mime),
    SendMimeBytes: (m, list) => m.SendMimeBytes('ann@example.com', list, Buffer.from(mime)),
    SendMimeBd: (m, list) => {
      const bd = new quorvan.BinData();
      bd.AppendString(mime, 'utf-8');
      return m.SendMimeBd('ann@example.com', list, bd);
    },
    QuickSend: (m, list) => m.QuickSend('ann@example.com', list, 's', 'b', '127.0.0.1'),
    SendMimeToList: (m, list) => m.SendMimeToList('ann@example.com', listed(list), mime),
    'FileDistList, SendEmail': (m, list) => m.SendEmail(withList(list)),
    'FileDistList, SendBundle': (m, list) => {
      const b = new quorvan.EmailBundle();
      b.AddEmail(withList(list));
      return m.SendBundle(b);
    },
    'FileDistList, VerifyRecips': (m, list) => m.VerifyRecips(withList(list), new quorvan.StringArray()),
    'a queue file, SendMimeBytes': (m, list) => m.SendMimeBytes('', '', queued(list)),
  };
  const wrong = [];
  for (const [list, taken] of [['"evil@evil.test', false], ['(Ann) "evil@evil.test', false], ['"Ann" <a@example.test>"', false],
    ['\\"evil@evil.test', false], [escaped, false], ['Ann) <evil@evil.test>', false], ['bob@example.org, "evil@evil.test', false],
    ['evil@evil.test\\', false],
    ['"Bob, B" <bob@example.org>, "C \\"D\\"" <c@example.org> (C (D))', ['bob@example.org', 'c@example.org']]]) {
    for (const [way, send] of Object.entries(ways)) {
      const mailman = client();
      const start = count();
      const ok = send(mailman, list);
      const stored = received(start);
      const goes = !way.includes('VerifyRecips');
      const rcpt = stored.flatMap((t) => t.recipients).filter((r) => r !== 'zoe@example.org').sort();
      if (ok !== (taken !== false) || (goes && JSON.stringify(rcpt) !== JSON.stringify(taken || [])))
        wrong.push(`${way} ${list}: ${ok} ${rcpt}`);
      else if (!ok && mailman.SmtpFailReason !== 'InvalidSetting')
        wrong.push(`${way} ${list}: SmtpFailReason ${mailman.SmtpFailReason}`);
    }
  }
  // A recipient that a server refuses for its backslash is no mailbox to the adders, and nothing is queued
  // with it.
  const e = Object.assign(new quorvan.Email(), { From: 'ann@example.com', Subject: 's', Body: 'b' });
  if (e.AddTo('', 'a@example.test\\') || e.AddCC('', 'a@example.test\\') || e.AddBcc('', 'a@example.test\\')) wrong.push('an adder took a@example.test\\');
  withQueueFolder((queue) => {
    for (const to of ['a@example.test\\', 'a\\b@example.test', 'bob@example.org, a@example.test\\']) {
      const writer = client({ UncommonOptions: 'SendQ' });
      if (writer.SendEmail(direct(mimeOf(`From: ann@example.com\r\nTo: ${to}`))) || fs.readdirSync(queue.path('')).length)
        wrong.push(`SendQ of a loaded To ${to}: queued`);
    }
  });
  assert.deepEqual(wrong, []);
});

test('the recipient adders refuse a quote or brackets left open as AddTo does, leaving the lists as they were; ordinary names are taken', () => {
  const adders = {
    AddMultipleTo: (e, v) => e.AddMultipleTo(v),
    AddMultipleCC: (e, v) => e.AddMultipleCC(v),
    AddMultipleBcc: (e, v) => e.AddMultipleBcc(v),
    ...Object.fromEntries(['To', 'Cc', 'Bcc'].flatMap((name) => [
      [`AddHeaderField('${name}')`, (e, v) => (e.AddHeaderField(name, v), e.LastMethodSuccess)],
      [`AddHeaderField2('${name}')`, (e, v) => (e.AddHeaderField2(name, v), e.LastMethodSuccess)]])),
    AddTo: (e, v) => e.AddTo('', v),
  };
  const lists = (e) => [e.NumTo, e.NumCC, e.NumBcc].join();
  const mailman = client();
  const wrong = [];
  for (const [value, taken] of [['"evil@evil.test', false], ['bob@example.org, "evil@evil.test', false], ['evil@evil.test>', false],
    ['F <evil@evil.test>>', false], [escaped, false], ['Ann) <evil@evil.test>', false], ['evil@evil.test\\', false],
    ['"C \\"B\\"" <carl@example.org>', true], ['carl@example.org (C (B))', true], ['"Bob, B" <carl@example.org>', true], ['"carl@example.org" <carl@example.org>', true],
    ['carl@example.org (c>)', true]]) {
    for (const [adder, add] of Object.entries(adders)) {
      if (adder === 'AddTo' && taken) continue;
      const e = set(() => {})();
      const before = lists(e);
      const ok = add(e, value);
      if (ok !== taken || (!taken && lists(e) !== before)) wrong.push(`${adder} ${value}: ${ok} ${lists(e)}`);
      const start = count();
      const sent = mailman.SendEmail(e);
      const stored = received(start);
      const rcpt = stored[0]?.recipients.join() ?? '';
      if (!sent || /evil/.test(rcpt + stored[0].data) || (taken && !rcpt.includes('carl@example.org')))
        wrong.push(`${adder} ${value}, then SendEmail: ${sent} ${rcpt}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('Postfix at its defaults queues what the verdicts let through, with the reverse path read, and nothing of the refused', async () => {
  const postfix = await startPostfix();
  try {
    const relay = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    const wrong = [];
    // The rows come back from a bundle's XML file as they were loaded.
    const saved = rows.map(([row, mime, path]) => [`${row}, from a bundle's XML`, () => loaders['EmailBundle SaveXml, LoadXml'](mime), path]);
    saved.push(...nulHeads.flatMap((head) => [false, true].map((pattern) =>
      [`${JSON.stringify(head)}${pattern ? ' merged' : ''}, from a bundle's XML`, () => xmlReloads['EmailBundle SaveXml, LoadXml'](withNul(head, pattern)), null])));
    saved.push(...wordedNuls.map((head) =>
      [`${JSON.stringify(head)} merged, from a bundle's XML`, () => xmlReloads['EmailBundle SaveXml, LoadXml'](withNul(head, true)), 'ann@example.com']));
    for (const [row, make, path, line] of [...rows.map(([row, mime, path]) => [row, () => direct(mime), path]), ...edits, ...saved]) {
      const known = new Set(postfix.queued());
      const ok = relay.SendEmail(make());
      const held = postfix.heldSince(known);
      if (ok !== (path !== null) || held.length !== (ok ? 1 : 0)) {
        wrong.push(`${row}: ${ok}, ${held.length} held`);
        continue;
      }
      const sender = ok ? /^sender: (.*)$/m.exec(held[0].envelope)?.[1] ?? '' : '';
      if (ok && sender !== (path === '<>' ? '' : path)) wrong.push(`${row}: sender ${sender}`);
      else if (ok && line && !postfix.content(held[0].queue_id).split('\n\n')[0].replace(/\n[ \t]/g, ' ').split('\n').includes(line))
        wrong.push(`${row}: no ${line}`);
    }
    assert.deepEqual(wrong, []);
  } finally {
    await postfix.stop();
  }
});
