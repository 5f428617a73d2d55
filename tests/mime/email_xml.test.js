'use strict';

// The XML form is read whole or not at all: a replace pattern, an address or a body in base64 that the writer
// could not have written, or in an encoding of another name, fails the load of an Email, a bundle and a Mime.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');
const { quorvan, fails, python, run, startPeer, succeeds, tempFolder } = require('../support');

// Each piece of the form that may be in base64: the e-mail, and the text that its XML holds in base64.
function template() {
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Hi {{n}}', From: 'Ann <ann@example.com>', Body: 'Dear {{n}}' });
  email.AddTo('Bob', 'bob@example.org');
  email.SetReplacePattern('{{n}}', 'a\0b');
  return email;
}
function brokenReplyTo() {
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Hi', From: 'Ann <ann@example.com>', Body: 'Dear Bob' });
  email.ReplyTo = 'r@example.org\r\nBcc: t@example.test';
  return email;
}
function controlBody() {
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Hi', From: 'Ann <ann@example.com>', Body: 'Dear\x01Bob' });
  return email;
}
const pieces = [
  { name: 'pattern', make: template, encoded: 'YQBi' },
  { name: 'address', make: brokenReplyTo, encoded: Buffer.from('r@example.org\r\nBcc: t@example.test').toString('base64') },
  { name: 'body', make: controlBody, encoded: 'RGVhcgFCb2I=' },
  // The same body as the first part of a multipart message: the load must not go on without it.
  { name: 'body of a part', make: () => {
    const email = controlBody();
    succeeds(email, email.AddStringAttachment('a.txt', 'attached'));
    return email;
  }, encoded: 'RGVhcgFCb2I=' },
];

// Cut, cut within a group, padded and then more, with bits the writer leaves clear, followed by a foreign
// character, and in an encoding that is not known.
const damages = [
  ['cut', (b64) => b64.slice(0, -1)],
  ['one symbol', (b64) => b64.slice(0, 1)],
  ['twice', () => 'YQ==YQ=='],
  ['stray bits', () => 'YR=='],
  ['trailing', (b64) => `${b64}!`],
  ['rot13', null],
];

function damaged(xml, encoded, damage) {
  const marked = `encoding="base64">${encoded}`;
  assert.ok(xml.includes(marked), marked);
  return xml.replace(marked, damage ? `encoding="base64">${damage(encoded)}` : `encoding="rot13">${encoded}`);
}

const withoutDeclaration = (xml) => xml.replace(/^<\?xml[^>]*\?>/, '');

test('base64 in the XML form that the writer could not have written, or another encoding, fails every load', () => {
  const folder = tempFolder();
  const good = withoutDeclaration(brokenReplyTo().GetXml());
  for (const { name, make, encoded } of pieces) {
    const xml = make().GetXml();
    // Undamaged, each loads whole.
    const whole = new quorvan.Email();
    succeeds(whole, whole.LoadXmlString(xml));
    if (name === 'pattern') assert.equal(whole.GetReplaceString2('{{n}}'), 'a\0b');

    for (const [damageName, damage] of damages) {
      const what = `${name}, ${damageName}`;
      const text = damaged(xml, encoded, damage);
      const file = folder.write(`${name} ${damageName}.xml`, text);
      for (const [member, argument] of [['LoadXmlString', text], ['SetFromXmlText', text], ['LoadXml', file]]) {
        const email = new quorvan.Email();
        email.Subject = 'kept';
        assert.equal(email[member](argument), false, `${what}, ${member}`);
        assert.equal(email.LastMethodSuccess, false);
        assert.equal(email.Subject, 'kept', `${what}, ${member}: a failed load changes nothing`);
      }

      // A bundle leaves that e-mail out, keeps the other, and says the load failed.
      const bundleText = `<email_bundle>${good}${withoutDeclaration(text)}</email_bundle>`;
      const bundleFile = folder.write(`${name} ${damageName} bundle.xml`, bundleText);
      for (const [member, argument] of [['LoadXmlString', bundleText], ['LoadXml', bundleFile]]) {
        const bundle = new quorvan.EmailBundle();
        fails(bundle, bundle[member](argument));
        assert.equal(bundle.MessageCount, 1, `${what}, bundle ${member}`);
        assert.equal(bundle.GetEmail(0).Subject, 'Hi', what);
      }

      // The MIME tree's reader takes the same addresses and bodies.
      if (name !== 'pattern') {
        const mime = new quorvan.Mime();
        fails(mime, mime.LoadXml(text), name === 'address' ? 'An address of the XML cannot be read whole.' : 'The body of the XML cannot be read whole.');
      }
    }
  }
});

test('a body in the base64 that its part names is read exactly: damaged, it fails the load rather than lose bytes', () => {
  const bytes = Buffer.from('000102ff0708', 'hex');
  const attached = () => {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi', From: 'Ann <ann@example.com>', Body: 'Dear Bob' });
    succeeds(email, email.AddDataAttachment2('a.bin', bytes, 'application/octet-stream'));
    return email;
  };
  // A message whose one body is base64 text, as a mailer sends it.
  const single = () => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(Buffer.from('From: ann@example.com\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n' +
      `Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n${bytes.toString('base64')}\r\n`)));
    return email;
  };
  const folder = tempFolder();
  for (const [name, make, part] of [['attachment', attached, 1], ['body', single, null]]) {
    const xml = make().GetXml();
    const body = `<body>${bytes.toString('base64')}`;
    assert.ok(xml.includes(body), `${name}: ${xml}`);
    // Undamaged, the bytes come back as they were.
    const whole = new quorvan.Email();
    succeeds(whole, whole.LoadXmlString(xml));
    const tree = new quorvan.Mime();
    succeeds(tree, tree.LoadXml(xml));
    const entity = part === null ? tree : tree.GetPart(part);
    assert.deepEqual(Buffer.from(entity.GetBodyBinary()), bytes, name);
    // Padding with more after it, a character outside the alphabet, and a cut group.
    for (const damage of ['AAE=C/wcI', '@@@@', 'AAEC/wc']) {
      const text = xml.replace(body, `<body>${damage}`);
      const what = `${name} ${damage}`;
      const file = folder.write(`${name}.xml`, text);
      for (const [member, argument] of [['LoadXmlString', text], ['SetFromXmlText', text], ['LoadXml', file]]) {
        const email = new quorvan.Email();
        email.Subject = 'kept';
        fails(email, email[member](argument));
        assert.equal(email.Subject, 'kept', `${what}, ${member}: a failed load changes nothing`);
      }
      const bundle = new quorvan.EmailBundle();
      fails(bundle, bundle.LoadXmlString(`<email_bundle>${withoutDeclaration(xml)}${withoutDeclaration(text)}</email_bundle>`));
      assert.equal(bundle.MessageCount, 1, what);
      const mime = new quorvan.Mime();
      fails(mime, mime.LoadXml(text), 'The body of the XML cannot be read whole.');
    }
  }
});

// Every loader of the XML form reads its text alike, whether the text comes as a string or from a file: a NUL,
// which XML cannot hold, fails the load wherever it stands, as damaged base64 does, and nothing is lost.
test('every XML loader of Email, EmailBundle and Mime fails on a NUL or damaged base64, from a string or a file', () => {
  const bytes = Buffer.alloc(30, 7);
  const encoded = bytes.toString('base64');
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Hi', From: 'Ann <ann@example.com>', Body: 'Dear Bob' });
  succeeds(email, email.AddDataAttachment2('a.bin', bytes, 'application/octet-stream'));
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(email));
  const texts = { Email: email.GetXml(), Mime: email.GetXml(), EmailBundle: bundle.GetXml() };
  for (const text of Object.values(texts)) assert.ok(text.includes(`>${encoded}`), text);

  // For each class: what it held before, what shows that it still holds it, and the bytes that a load gave.
  const other = 'From: c@example.org\r\nSubject: held\r\n\r\nheld\r\n';
  const classes = {
    Email: [(o) => { o.Subject = 'kept'; }, (o) => [o.Subject, o.NumAttachments], (o) => o.GetAttachmentData(0)],
    EmailBundle: [(o) => succeeds(o, o.AddEmail(email)), (o) => [o.MessageCount], (o) => o.GetEmail(1).GetAttachmentData(0)],
    Mime: [(o) => succeeds(o, o.LoadMime(other)), (o) => [o.GetMime()], (o) => o.GetPart(1).GetBodyBinary()],
  };
  const declared = quorvan[Symbol.for('quorvan.declarations')]
    .filter((c) => c.name in classes)
    .flatMap((c) => c.methods.filter((m) => /^(Load|SetFrom)Xml/.test(m.name) && !m.name.endsWith('Async'))
      .map((m) => [c.name, m.name, m.parameters[0].name === 'path']));
  assert.deepEqual(declared.map(([name, member]) => `${name}.${member}`).sort(), ['Email.LoadXml', 'Email.LoadXmlString',
    'Email.SetFromXmlText', 'EmailBundle.LoadXml', 'EmailBundle.LoadXmlString', 'Mime.LoadXml', 'Mime.LoadXmlFile']);

  const atBase64 = (damage) => (text) => text.replace(`>${encoded}`, `>${damage(encoded)}`);
  const damages = [
    ['padding with more after it', atBase64(() => 'AAE=C/wcI')],
    ['outside the alphabet', atBase64(() => '@@@@')],
    ['a cut group', atBase64(() => 'AAEC/wc')],
    ['a NUL after the fourth base64 character', atBase64((b64) => `${b64.slice(0, 4)}\0${b64.slice(4)}`)],
    ['a NUL at the end of the base64', atBase64((b64) => `${b64}\0`)],
    ['a NUL in the subject', (text) => text.replace('<subject>', '<subject>\0')],
    ['a NUL first', (text) => `\0${text}`],
    ['a NUL last', (text) => `${text}\0`],
  ];
  // What is not well-formed XML, which xmllint refuses too.
  const malformed = [
    ['a reference to NUL', (text) => text.replace('<subject>', '<subject>&#0;')],
    ['a reference to U+0001', (text) => text.replace('<subject>', '<subject>&#1;')],
    ['a raw U+0001', (text) => text.replace('<subject>', '<subject>\x01')],
    ['a U+FFFE', (text) => text.replace('<subject>', '<subject>\uFFFE')],
    ['an entity not declared', (text) => text.replace('<subject>', '<subject>&foo;')],
    ['an element left open', (text) => text.replace('</subject>', '')],
    // A string is read as its UTF-8 bytes would be, and an encoding that is not known fails those.
    ['an encoding that is not known', (text) => `<?xml version="1.0" encoding="x-nothing"?>${withoutDeclaration(text)}`],
  ];
  damages.push(...malformed);
  const folder = tempFolder();
  for (const [label, damage] of malformed) {
    const path = folder.write(`xmllint ${label}.xml`, damage(texts.Email));
    assert.notEqual(spawnSync('xmllint', ['--noout', path]).status, 0, label);
  }
  // An internal entity that the document declares is read as xmllint --noent reads it; none is fetched.
  const withEntity = (text) => {
    const root = withoutDeclaration(text).match(/<([\w_]+)/)[1];
    return `<?xml version="1.0" encoding="utf-8"?><!DOCTYPE ${root} [<!ENTITY s "Sx&#233;">]>` +
      withoutDeclaration(text).replace('<subject>Hi', '<subject>&s;Hi');
  };
  const entityFile = folder.write('entity.xml', withEntity(texts.Email));
  assert.equal(run('xmllint', ['--noent', '--xpath', 'string(//subject)', entityFile]).toString().trim(), 'SxéHi');
  const subjects = {
    Email: (o) => o.Subject,
    EmailBundle: (o) => o.GetEmail(1).Subject,
    Mime: (o) => o.GetHeaderField('Subject'),
  };
  const attachmentsRead = (mime) => python(`import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
print(json.dumps([p.get_content().hex() for p in m.iter_attachments()]))`, mime);
  for (const [name, member, fromFile] of declared) {
    const [hold, held, loadedBytes] = classes[name];
    const argumentFor = (text, label) => (fromFile ? folder.write(`${name} ${member} ${label}.xml`, text) : text);

    // Whole, every loader gives back the 30 bytes, as Python's email reads them from the message.
    const whole = new quorvan[name]();
    hold(whole);
    succeeds(whole, whole[member](argumentFor(texts[name], 'whole')));
    assert.deepEqual(Buffer.from(loadedBytes(whole)), bytes, `${name}.${member}`);
    const mime = name === 'EmailBundle' ? whole.GetEmail(1).GetMime() : whole.GetMime();
    assert.deepEqual(attachmentsRead(mime), [bytes.toString('hex')], `${name}.${member}`);

    const expanded = new quorvan[name]();
    hold(expanded);
    succeeds(expanded, expanded[member](argumentFor(withEntity(texts[name]), 'entity')));
    assert.equal(subjects[name](expanded), 'SxéHi', `${name}.${member}`);
    assert.deepEqual(Buffer.from(loadedBytes(expanded)), bytes, `${name}.${member}`);

    for (const [label, damage] of damages) {
      const what = `${name}.${member}, ${label}`;
      const object = new quorvan[name]();
      hold(object);
      const before = JSON.stringify(held(object));
      fails(object, object[member](argumentFor(damage(texts[name]), label)));
      assert.equal(JSON.stringify(held(object)), before, `${what}: a failed load changes nothing`);
    }
  }
});

// The XML form's files are read as XML bytes are: in the encoding that their byte-order mark or declaration
// gives, before the one reader of the form's text. What GetXml writes, and the bare "<?xml?>" of files that
// earlier versions wrote, load too.
test('the XML form is well-formed to xmllint, and its files load in UTF-16 or with a mark as xmllint reads them', () => {
  const bytes = Buffer.alloc(30, 7);
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'Grüße', From: 'Ann <ann@example.com>', Body: 'Dear Bob' });
  succeeds(email, email.AddDataAttachment2('a.bin', bytes, 'application/octet-stream'));
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMime(email.GetMime()));
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(email));
  const folder = tempFolder();
  const declaration = '<?xml version="1.0" encoding="utf-8"?>';
  const written = { Email: email.GetXml(), Mime: mime.GetXml(), EmailBundle: bundle.GetXml() };
  for (const [name, xml] of Object.entries(written)) {
    if (name !== 'EmailBundle') assert.ok(xml.startsWith(declaration), `${name}: ${xml.slice(0, 60)}`);
    run('xmllint', ['--noout', folder.write(`${name} written.xml`, xml)]);
  }

  const body = withoutDeclaration(written.Email);
  const utf16 = `<?xml version="1.0" encoding="utf-16"?>${body}`;
  const forms = [
    ['as written', Buffer.from(written.Email)],
    ['with the bare declaration of earlier versions', Buffer.from(`<?xml?>${body}`)],
    ['UTF-8 with a mark', Buffer.concat([Buffer.from('efbbbf', 'hex'), Buffer.from(written.Email)])],
    ['UTF-16LE with a mark', Buffer.concat([Buffer.from('fffe', 'hex'), Buffer.from(utf16, 'utf16le')])],
    ['UTF-16BE with a mark', Buffer.concat([Buffer.from('feff', 'hex'), Buffer.from(utf16, 'utf16le').swap16()])],
  ];
  const loads = [
    ['Email.LoadXml', (path) => { const o = new quorvan.Email(); return o.LoadXml(path) && o; }],
    ['MailMan.LoadXmlEmail', (path) => new quorvan.MailMan().LoadXmlEmail(path)],
    ['EmailBundle.LoadXml', (path) => { const o = new quorvan.EmailBundle(); return o.LoadXml(path) && o.GetEmail(0); }],
    ['MailMan.LoadXmlFile', (path) => new quorvan.MailMan().LoadXmlFile(path)?.GetEmail(0)],
    ['Mime.LoadXmlFile', (path) => {
      const o = new quorvan.Mime();
      if (!o.LoadXmlFile(path)) return null;
      const read = new quorvan.Email();
      return read.SetFromMimeText(o.GetMime()) && read;
    }],
  ];
  for (const [form, content] of forms) {
    const file = folder.write(`${form}.xml`, content);
    // xmllint refuses the bare declaration; the loaders keep reading the files that have it.
    if (!form.includes('bare')) run('xmllint', ['--noout', file]);
    for (const [member, load] of loads) {
      const loaded = load(file);
      assert.ok(loaded, `${member}, ${form}`);
      assert.deepEqual([loaded.Subject, Buffer.from(loaded.GetAttachmentData(0))], ['Grüße', bytes], `${member}, ${form}`);
    }
  }

  // Bytes that are not in the file's encoding fail every file load, as xmllint refuses them: a lone surrogate in
  // UTF-16, and Latin-1 in a file that declares UTF-8 or declares nothing (the earlier writers' files are UTF-8).
  const utf16Subject = Buffer.concat([Buffer.from('fffe', 'hex'), Buffer.from(utf16, 'utf16le')]);
  const at = utf16Subject.indexOf(Buffer.from('Gr', 'utf16le')) + 2;
  const latin1 = (xml) => Buffer.from(xml.replace(/<subject>[^<]*/, '<subject>Hé'), 'latin1');
  const notInEncoding = [
    ['a lone surrogate in UTF-16', Buffer.concat([utf16Subject.subarray(0, at), Buffer.from('00d8', 'hex'), utf16Subject.subarray(at)])],
    ['Latin-1 under a UTF-8 declaration', latin1(written.Email)],
    ['Latin-1 under the bare declaration', latin1(`<?xml?>${body}`)],
  ];
  for (const [form, content] of notInEncoding) {
    const bad = folder.write(`${form}.xml`, content);
    assert.notEqual(spawnSync('xmllint', ['--noout', bad]).status, 0, form);
    for (const [member, load] of loads) assert.ok(!load(bad), `${member}, ${form}`);
  }

  // Bytes that are not in the encoding that the declaration names fail every file load, and change nothing.
  const file = folder.write('declared utf-16.xml', Buffer.from(utf16));
  const held = new quorvan.Email();
  held.Subject = 'kept';
  fails(held, held.LoadXml(file), 'The XML declaration names an encoding that the bytes are not in.');
  assert.equal(held.Subject, 'kept');
  const tree = new quorvan.Mime();
  fails(tree, tree.LoadXmlFile(file));
  const emails = new quorvan.EmailBundle();
  fails(emails, emails.LoadXml(file));
  assert.equal(emails.MessageCount, 0);
});

// XML has no control character but white space, as itself or as a reference: a header that holds one is written
// as an encoded word, which xmllint reads and every loader decodes, rather than without it.
test('a header with a control character goes through the XML form whole', () => {
  const email = new quorvan.Email();
  Object.assign(email, { Subject: 'a\x01b', From: 'Ann <ann@example.com>', Body: 'Dear Bob' });
  succeeds(email, email.AddHeaderField('X-Note', 'c\x1fd é'));
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(email));
  const folder = tempFolder();
  const xml = email.GetXml();
  run('xmllint', ['--noout', folder.write('email.xml', xml)]);
  run('xmllint', ['--noout', folder.write('bundle.xml', bundle.GetXml())]);
  const python_ = python(`import email.header
print(json.dumps([str(email.header.make_header(email.header.decode_header(w))) for w in data]))`,
  [...xml.matchAll(/<(?:subject|x-note)>([^<]*)</g)].map((m) => m[1]));
  assert.deepEqual(python_, ['a\x01b', 'c\x1fd é']);
  const loads = {
    'Email.LoadXmlString': () => { const o = new quorvan.Email(); succeeds(o, o.LoadXmlString(xml)); return o; },
    'Email.LoadXml': () => { const o = new quorvan.Email(); succeeds(o, o.LoadXml(folder.write('e.xml', xml))); return o; },
    'EmailBundle.LoadXmlString': () => { const o = new quorvan.EmailBundle(); succeeds(o, o.LoadXmlString(bundle.GetXml())); return o.GetEmail(0); },
    'EmailBundle.SaveXml': () => {
      const path = folder.path('saved.xml');
      succeeds(bundle, bundle.SaveXml(path));
      const o = new quorvan.EmailBundle();
      succeeds(o, o.LoadXml(path));
      return o.GetEmail(0);
    },
  };
  for (const [member, load] of Object.entries(loads)) {
    const loaded = load();
    assert.deepEqual([loaded.Subject, loaded.GetHeaderField('X-Note')], ['a\x01b', 'c\x1fd é'], member);
  }
});

test('a line break in a header element of the XML that would begin a field of its own fails every loader', () => {
  const xml = (subject) =>
    '<?xml version="1.0" encoding="utf-8"?><mime_message><header><from><address><addr>ann@example.com</addr>' +
    '<name/></address></from><to><address><addr>bob@example.org</addr><name/></address></to>' +
    `<subject>${subject}</subject></header><body>hi</body></mime_message>`;
  const loaders = {
    'Email.SetFromXmlText': (text) => new quorvan.Email().SetFromXmlText(text),
    'Email.LoadXmlString': (text) => new quorvan.Email().LoadXmlString(text),
    'EmailBundle.LoadXmlString': (text) =>
      new quorvan.EmailBundle().LoadXmlString(`<email_bundle>${text.replace(/^<\?xml[^>]*>/, '')}</email_bundle>`),
    'Mime.LoadXml': (text) => new quorvan.Mime().LoadXml(text),
    'MailMan.LoadXmlEmailString': (text) => new quorvan.MailMan().LoadXmlEmailString(text) !== null,
  };
  for (const [member, load] of Object.entries(loaders)) {
    for (const subject of ['hi&#13;&#10;X-Evil: 1', 'hi&#10;X-Evil: 1', 'hi&#13;X-Evil: 1', '&#10;X-Evil: 1'])
      assert.equal(load(xml(subject)), false, `${member} ${subject}`);
    // A fold, which a blank follows, and a line break at the end begin no field.
    for (const subject of ['hi&#13;&#10; there', 'hi&#10;']) assert.equal(load(xml(subject)), true, `${member} ${subject}`);
  }
});

test('Mime.LoadXml and LoadXmlFile refuse a line break at the end of any field of addresses, which the field would drop', () => {
  const source = new quorvan.Mime();
  succeeds(source, source.SetBodyFromPlainText('hi'));
  const fields = { From: 'ann@example.com', To: 'bob@example.org', 'Reply-To': 'r@example.org', Sender: 's@example.org',
    'Disposition-Notification-To': 'dnt@example.org', 'Errors-To': 'errors@example.org', 'Resent-To': 'rt@example.org' };
  for (const [name, value] of Object.entries(fields)) succeeds(source, source.SetHeaderField(name, value));
  const xml = source.GetXml();
  const folder = tempFolder();
  const loaders = {
    LoadXml: (m, text) => m.LoadXml(text),
    LoadXmlFile: (m, text) => m.LoadXmlFile(folder.write('m.xml', text)),
  };
  for (const [member, load] of Object.entries(loaders)) {
    for (const [name, value] of Object.entries(fields)) {
      // A break given by a reference is refused, inside the layout of the document too.
      for (const ending of ['&#13;&#10;', '&#10;', '&#13;', '&#13;&#10;\n    ']) {
        const changed = xml.replace(`>${value}<`, `>${value}${ending}<`);
        assert.notEqual(changed, xml, name);
        const mime = new quorvan.Mime();
        succeeds(mime, mime.LoadMime('Subject: held\r\n\r\nheld\r\n'));
        fails(mime, load(mime, changed), 'holds a line break or a NUL, which its field cannot carry');
        assert.equal(mime.GetHeaderField('Subject'), 'held', `${member} ${name} ${ending}`);
      }
    }
    // The form as written loads, laid out with line ends around each text too, in a text element as in an
    // <addr>, and Python reads each field as it was set.
    const layouts = {
      written: (value) => value,
      LF: (value) => `\n      ${value}\n    `,
      CRLF: (value) => `\r\n\t${value}\r\n`,
      CDATA: (value) => `<![CDATA[\n${value}\n]]>`,
    };
    for (const [layout, lay] of Object.entries(layouts)) {
      const laidOut = Object.values(fields).reduce((text, value) => text.replace(`>${value}<`, `>${lay(value)}<`), xml);
      const mime = new quorvan.Mime();
      succeeds(mime, load(mime, laidOut));
      const read = python(`
import email, email.policy
m = email.message_from_bytes(data['mime'].encode(), policy=email.policy.default)
print(json.dumps({name: str(m[name]) for name in data['names']}))`, { mime: mime.GetMime(), names: Object.keys(fields) });
      assert.deepEqual(read, fields, `${member} ${layout}`);
    }
  }
});

test('a string declaring a known encoding is read as the characters it holds; an unknown one fails, as from a file', () => {
  const email = new quorvan.Email();
  email.From = 'a@example.test';
  email.Subject = 'x';
  const xml = email.GetXml();
  for (const [encoding, subject] of [['UTF-16', 'x'], ['windows-1252', 'Á'], ['Shift_JIS', '日本語'], ['us-ascii', 'Á']]) {
    const text = xml.replace('encoding="utf-8"', `encoding="${encoding}"`).replace('<subject>x', `<subject>${subject}`);
    const loaded = new quorvan.Email();
    succeeds(loaded, loaded.LoadXmlString(text));
    assert.equal(loaded.Subject, subject, encoding);
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadXml(text));
  }
  const unknown = new quorvan.Email();
  fails(unknown, unknown.LoadXmlString(xml.replace('encoding="utf-8"', 'encoding="x-nothing"')), 'not known');
});

// A CR that a character reference gives in an entity's text is a CR (XML 1.0 section 2.11), as expat reads it:
// a Mime object kept an LF, and a header element that it ends into a line of its own fails every loader.
test('a CR from a reference in an entity of the DTD is a CR to every XML loader, as expat reads it', () => {
  const xml = (entity, subject, body) =>
    `<?xml version="1.0" encoding="utf-8"?><!DOCTYPE mime_message [<!ENTITY e "${entity}">]><mime_message><header>` +
    '<from><address><addr>ann@example.com</addr><name/></address></from>' +
    `<subject>${subject}</subject><content-type>text/plain</content-type></header><body>${body}</body></mime_message>`;
  const folder = tempFolder();
  const inBundle = (text) => `<email_bundle>${text.replace(/^<\?xml[^>]*\?>/, '').replace(/<!DOCTYPE[^\]]*\]>/, '')}</email_bundle>`;
  const doctype = (text) => text.match(/<!DOCTYPE[^\]]*\]>/)[0];
  const email = (load) => { const o = new quorvan.Email(); return load(o) ? o.GetMime() : null; };
  const mime = (load) => { const o = new quorvan.Mime(); return load(o) ? o.GetMimeBytes().toString() : null; };
  const bundle = (load) => { const o = new quorvan.EmailBundle(); return load(o) ? o.GetEmail(0).GetMime() : null; };
  const loaders = {
    'Email.LoadXmlString': (text) => email((o) => o.LoadXmlString(text)),
    'Email.LoadXml': (text) => email((o) => o.LoadXml(folder.write('e.xml', text))),
    'Email.SetFromXmlText': (text) => email((o) => o.SetFromXmlText(text)),
    'EmailBundle.LoadXmlString': (text) => bundle((o) => o.LoadXmlString(doctype(text).replace('mime_message', 'email_bundle') + inBundle(text))),
    'Mime.LoadXml': (text) => mime((o) => o.LoadXml(text)),
    'Mime.LoadXmlFile': (text) => mime((o) => o.LoadXmlFile(folder.write('m.xml', text))),
    'MailMan.LoadXmlEmailString': (text) => new quorvan.MailMan().LoadXmlEmailString(text)?.GetMime() ?? null,
  };
  const rows = [['a&#13;b', 'S', '&e;'], ['a&#13;&#10;b', 'S', 'x&e;y'], ['a&#38;#13;b', 'S', '&e;'], ['a&#13;X-Evil: 1', '&e;', 'b']];
  const expat = python(`import xml.parsers.expat
out = []
for text in data:
    found = {}
    at = []
    parser = xml.parsers.expat.ParserCreate()
    parser.StartElementHandler = lambda name, attributes: at.append(name)
    parser.EndElementHandler = lambda name: at.pop()
    parser.CharacterDataHandler = lambda d: found.__setitem__(at[-1], found.get(at[-1], '') + d)
    parser.Parse(text, True)
    out.append([found['subject'], found['body']])
print(json.dumps(out))`, rows.map((row) => xml(...row)));
  for (const [index, row] of rows.entries()) {
    const [subject, body] = expat[index];
    for (const [loader, load] of Object.entries(loaders)) {
      const mimeText = load(xml(...row));
      const where = `${loader} ${row.join(' ')}`;
      // A header that the CR would end is refused; a body keeps it as a line end, which every loader gives
      // its CR LF, as a processor of the document could have turned it into an LF.
      if (/[\r\n]/.test(subject)) {
        assert.equal(mimeText, null, where);
        continue;
      }
      assert.ok(mimeText !== null, where);
      const written = mimeText.slice(mimeText.indexOf('\r\n\r\n') + 4).replace(/\r\n$/, '');
      assert.equal(JSON.stringify(written), JSON.stringify(body.replace(/\r\n?|\n/g, '\r\n')), where);
    }
  }
});

// The field that a header element gives is read as the header text holds it: beside a "?8bit?" word every
// encoded word is decoded to its bytes, and what they hold must still be one field. Each loader, each shape:
// refused, or sent to aiosmtpd (an e-mail) or written (a Mime) and read by Python's email as the one field.
test('a header element of the XML that decodes to a line break or a NUL fails every loader; folds and words load', async () => {
  const mailFolder = tempFolder();
  const certs = tempFolder();
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
    '-keyout', certs.path('key.pem'), '-out', certs.path('cert.pem')]);
  const server = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../mail/smtp_server.py'), 'plain',
    String(port), mailFolder.path(''), certs.path('cert.pem'), certs.path('key.pem')]);
  try {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 'Hi', From: 'Ann <ann@example.com>', Body: 'body' });
    succeeds(email, email.AddTo('Bob', 'bob@example.org'));
    succeeds(email, email.AddHeaderField('X-Note', 'n'));
    succeeds(email, email.AddStringAttachment('a.txt', 'att'));
    const base = email.GetXml();

    const folder = tempFolder();
    let files = 0;
    const file = (text) => folder.write(`${files++}.xml`, text);
    const bundled = (text) => `<email_bundle>${withoutDeclaration(text)}</email_bundle>`;
    const first = (bundle) => (bundle && bundle.MessageCount === 1 ? bundle.GetEmail(0) : null);
    const loaded = (object, ok) => (ok ? object : null);
    // Each loader gives the e-mail or Mime that it loaded, or null.
    const loaders = {
      'Email.LoadXmlString': (x) => { const o = new quorvan.Email(); return loaded(o, o.LoadXmlString(x)); },
      'Email.LoadXml': (x) => { const o = new quorvan.Email(); return loaded(o, o.LoadXml(file(x))); },
      'Email.SetFromXmlText': (x) => { const o = new quorvan.Email(); return loaded(o, o.SetFromXmlText(x)); },
      'EmailBundle.LoadXmlString': (x) => { const b = new quorvan.EmailBundle(); return b.LoadXmlString(bundled(x)) ? first(b) : null; },
      'EmailBundle.LoadXml': (x) => { const b = new quorvan.EmailBundle(); return b.LoadXml(file(bundled(x))) ? first(b) : null; },
      'MailMan.LoadXmlEmailString': (x) => new quorvan.MailMan().LoadXmlEmailString(x),
      'MailMan.LoadXmlEmail': (x) => new quorvan.MailMan().LoadXmlEmail(file(x)),
      'MailMan.LoadXmlString': (x) => first(new quorvan.MailMan().LoadXmlString(bundled(x))),
      'MailMan.LoadXmlFile': (x) => first(new quorvan.MailMan().LoadXmlFile(file(bundled(x)))),
      'Mime.LoadXml': (x) => { const o = new quorvan.Mime(); return loaded(o, o.LoadXml(x)); },
      'Mime.LoadXmlFile': (x) => { const o = new quorvan.Mime(); return loaded(o, o.LoadXmlFile(file(x))); },
    };
    const declared = quorvan[Symbol.for('quorvan.declarations')]
      .filter((c) => ['Email', 'EmailBundle', 'MailMan', 'Mime'].includes(c.name))
      .flatMap((c) => c.methods.filter((m) => /^(Load|SetFrom)Xml/.test(m.name) && !m.name.endsWith('Async'))
        .map((m) => `${c.name}.${m.name}`));
    assert.deepEqual(declared.sort(), Object.keys(loaders).sort());

    const word = (bytes) => `=?utf-8?8bit?x?= =?utf-8?B?${Buffer.from(bytes).toString('base64')}?=`;
    const evil = '\r\nBcc: evil@evil.test';
    const at = (from, to) => (xml) => { assert.ok(xml.includes(from), from); return xml.replace(from, to); };
    const refused = [
      ['Subject, CR LF', at('<subject>Hi', `<subject>${word(` there${evil}`)}`)],
      ['Subject, LF', at('<subject>Hi', `<subject>${word('\nBcc: evil@evil.test')}`)],
      ['Subject, CR', at('<subject>Hi', `<subject>${word('\rBcc: evil@evil.test')}`)],
      ['Subject, Q word', at('<subject>Hi', '<subject>=?utf-8?8bit?x?= =?utf-8?Q?=0D=0ABcc:_evil@evil.test?=')],
      ['Subject, a blank line', at('<subject>Hi', `<subject>${word('\r\n\r\nInjected')}`)],
      ['Subject, a NUL', at('<subject>Hi', `<subject>${word('a\0b')}`)],
      ['another field', at('<x-note>n', `<x-note>${word(evil)}`)],
      ['a To name', at('<name>Bob</name>', `<name>${word(evil)}</name>`)],
      ['a From name', at('<name>Ann</name>', `<name>${word(evil)}</name>`)],
      ['a NUL in a name', at('<name>Bob</name>', `<name>${word('B\0b')}</name>`)],
      ['a part header', at('>attachment<', `>${word('attachment\r\nX-Evil: 1')}<`)],
      // A name element is read as the name setters read one, which refuse a line break in it, in every
      // element of addresses.
      ['a To name with a line break', at('<name>Bob</name>', '<name>Bob&#10;X-Evil: 1</name>')],
      ['a To name with a CR', at('<name>Bob</name>', '<name>N&#13;RSET</name>')],
      ['a From name with a CR', at('<name>Ann</name>', '<name>N&#13;RSET</name>')],
      ...['cc', 'bcc', 'reply-to', 'qvx-bounce-address'].map((tag) => [`a ${tag} name with a CR`,
        at('<subject>Hi', `<${tag}><address><addr>r@example.org</addr><name>N&#13;RSET</name></address></${tag}><subject>Hi`)]),
    ];
    // A line break in an address element: an e-mail keeps the address whole and refuses to send it, a Mime
    // refuses to load it.
    const kept = [
      ['an address', at('<addr>bob@example.org</addr>', '<addr>bob@example.org&#13;&#10;X-Evil: 1</addr>')],
      ['an address ending in a line break', at('<addr>bob@example.org</addr>', '<addr>bob@example.org&#13;&#10;</addr>')],
      ['an address after a line break', at('<addr>bob@example.org</addr>', '<addr>&#10;  bob@example.org</addr>')],
    ];
    const plain = `=?utf-8?B?${Buffer.from('Hi\r\nBcc: evil@evil.test').toString('base64')}?=`;
    const ordinary = [
      ['as written', (xml) => xml, 'Hi'],
      ['a fold', at('<subject>Hi', '<subject>Hi&#13;&#10; there'), 'Hi there'],
      ['a word beside ?8bit?', at('<subject>Hi', `<subject>${word('Grüße')}`), '=?utf-8?8bit?x?= Grüße'],
      ['a word that decodes to a fold', at('<subject>Hi', `<subject>${word(' there\r\n again')}`), '=?utf-8?8bit?x?=  there again'],
      ['a name beside ?8bit?', at('<name>Bob</name>', `<name>${word('Bøb')}</name>`), 'Hi'],
      // Hand-written XML that lays an address out on lines of its own: the layout is no part of it.
      ['an address laid out on lines', at('<addr>bob@example.org</addr>', '<addr>\n      bob@example.org\n    </addr>'), 'Hi'],
      ['an address laid out in CDATA', at('<addr>bob@example.org</addr>', '<addr>\r\n\t<![CDATA[bob@example.org]]>\r\n</addr>'), 'Hi'],
      // A word without "?8bit?" is kept encoded, and what it holds stays inside the one field.
      ['a word kept encoded', at('<subject>Hi', `<subject>${plain}`), null],
    ];

    const mailman = new quorvan.MailMan();
    Object.assign(mailman, { SmtpHost: '127.0.0.1', SmtpPort: server.port, ReadTimeout: 20 });
    const sent = [];
    const outcomes = [];
    for (const [member, load] of Object.entries(loaders)) {
      const isMime = member.startsWith('Mime.');
      for (const [label, shape] of refused) assert.equal(load(shape(base)), null, `${member}, ${label}`);
      for (const [label, shape] of kept) {
        const object = load(shape(base));
        if (isMime || label.startsWith('an address')) {
          if (object === null) continue;
          assert.ok(!isMime, `${member}, ${label}: loaded`);
          assert.equal(mailman.SendEmail(object), false, `${member}, ${label}: sent`);
          continue;
        }
        assert.notEqual(object, null, `${member}, ${label}`);
        outcomes.push({ what: `${member}, ${label}`, subject: 'Hi' });
        sent.push(succeeds(mailman, mailman.SendEmail(object)));
      }
      for (const [label, shape, subject] of ordinary) {
        const object = load(shape(base));
        assert.notEqual(object, null, `${member}, ${label}`);
        outcomes.push({ what: `${member}, ${label}`, subject, mime: isMime ? object.GetMime() : undefined });
        if (!isMime) sent.push(succeeds(mailman, mailman.SendEmail(object)));
      }
    }

    // What aiosmtpd received, in order: the envelope's line, then the message.
    const received = fs.readdirSync(mailFolder.path('')).filter((name) => name.endsWith('.eml'))
      .sort((a, b) => parseInt(a) - parseInt(b)).map((name) => fs.readFileSync(mailFolder.path(name), 'latin1'));
    assert.equal(received.length, sent.length);
    let next = 0;
    for (const outcome of outcomes) {
      if (outcome.mime !== undefined) continue;
      const [envelope, ...rest] = received[next++].split('\n');
      assert.equal(envelope.split(' ')[1], 'bob@example.org', `${outcome.what}: the recipients`);
      outcome.mime = rest.join('\n');
    }
    const read = python(`
import email, email.header, email.utils
out = []
for text in data:
    m = email.message_from_bytes(text.encode('latin-1'))
    names = sorted({k.lower() for p in m.walk() for k in p.keys()} & {'bcc', 'x-evil'})
    subject = str(email.header.make_header(email.header.decode_header(m['Subject'])))
    out.append([subject, [a for _, a in email.utils.getaddresses(m.get_all('To', []))], names])
print(json.dumps(out))`, outcomes.map((outcome) => outcome.mime));
    outcomes.forEach((outcome, i) =>
      assert.deepEqual(read[i], [outcome.subject ?? read[i][0], ['bob@example.org'], []], outcome.what));
  } finally {
    await server.stop();
  }
});

// A field of addresses is written in the XML form only where the reader takes it back: names holding list
// punctuation, quoted, in encoded words or not, groups and lists reload to the addresses that Python's email
// reads from the MIME; an address that no address element carries (a quoted local part, a quote left open
// inside the brackets) goes as the field's text, which every loader gives back as it came.
test('a field of addresses with list punctuation goes through the XML form whole, as elements or as its text', () => {
  const same = [
    '"a,b" <x@example.test>', '"a;b" <x@example.test>', '"a:b" <x@example.test>', '"a<b>" <x@example.test>',
    '"a\\"b" <x@example.test>', '=?utf-8?q?a=2Cb?= <x@example.test>', '=?utf-8?q?a=3Bb=3A=3C?= <x@example.test>',
    'grp: x@example.test, y@example.test;', 'A <x@example.test>, B <y@example.test>', 'x@example.test (a,b)',
    // A group goes as its text, which holds what its members hold.
    'grp: "x:y"@example.test;',
  ];
  // Read here as the setters read them, where Python's email finds defects: the form gives them back as written.
  const taken = ['a,b <x@example.test>', 'a:b <x@example.test>', 'x@example.test;y@example.test', 'n <x;y@example.test>'];
  // So is a quote left open, which the sends refuse loaded or reloaded.
  const quoted = ['"x,y"@example.test', 'n <"x;y"@example.test>', 'n <x"y@example.test>'];
  const folder = tempFolder();
  const pythonReads = (mimes) => python(`import email, email.policy
print(json.dumps([[[a.display_name, a.addr_spec] for a in email.message_from_string(m, policy=email.policy.default)['to'].addresses] for m in data]))`, mimes);
  const sets = {
    SetHeaderField: (to) => {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.SetBody('hi'));
      succeeds(mime, mime.SetHeaderField('To', to));
      return mime;
    },
    LoadMime: (to) => {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMime(`To: ${to}\r\nSubject: s\r\n\r\nhi\r\n`));
      return mime;
    },
  };
  for (const [setter, make] of Object.entries(sets)) {
    const reloaded = [];
    for (const to of [...same, ...taken]) {
      const row = `${setter} ${to}`;
      const mime = make(to);
      const xml = succeeds(mime, mime.GetXml());
      const again = new quorvan.Mime();
      succeeds(again, again.LoadXml(xml));
      assert.equal(again.GetXml(), xml, row);
      const saved = folder.path('saved.xml');
      succeeds(mime, mime.SaveXml(saved));
      const fromFile = new quorvan.Mime();
      succeeds(fromFile, fromFile.LoadXmlFile(saved));
      assert.equal(fromFile.GetXml(), xml, row);
      if (same.includes(to)) reloaded.push([to, again.GetMime()]);
    }
    const given = pythonReads(reloaded.map(([to]) => `To: ${to}\n\nhi\n`));
    assert.deepEqual(pythonReads(reloaded.map(([, mime]) => mime)), given, setter);

    // A quote in an address, which no address element carries, goes as the field's text in every writer,
    // and every loader gives back the field that was written.
    for (const to of quoted) {
      const row = `${setter} ${to}`;
      const mime = make(to);
      const xml = succeeds(mime, mime.GetXml());
      const again = new quorvan.Mime();
      succeeds(again, again.LoadXml(xml));
      assert.equal(again.GetXml(), xml, row);
      const saved = folder.path(`quoted ${setter}.xml`);
      succeeds(mime, mime.SaveXml(saved));

      // The e-mail read from the same MIME, and a bundle of it.
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeText(`From: a@example.test\r\nTo: ${to}\r\n\r\nhi\r\n`));
      const back = new quorvan.Email();
      succeeds(back, back.LoadXmlString(succeeds(email, email.GetXml())));
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(email));
      const bundled = new quorvan.EmailBundle();
      succeeds(bundled, bundled.LoadXmlString(succeeds(bundle, bundle.GetXml())));
      const read = pythonReads([`To: ${to}\n\nhi\n`, again.GetMime(), back.GetMime(), bundled.GetEmail(0).GetMime()]);
      for (const got of read.slice(1)) assert.deepEqual(got, read[0], row);
    }
  }

  // A NUL in a field other than one of addresses, which the reader would read as other text (a transfer
  // encoding of NULs and "base64" as base64, for a body that is none), fails the writers likewise.
  const bytes = Buffer.from('Content-Transfer-Encoding: \0\0base64\r\nSubject: s\r\n\r\nMIIB\r\n--s--\r\n');
  const bd = new quorvan.BinData();
  bd.AppendBinary(bytes);
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBd(bd));
  fails(mime, mime.GetXml(), /holds a NUL[\s\S]*Content-Transfer-Encoding/);
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(bytes));
  fails(email, email.GetXml(), /holds a NUL/);

  // A label whose charset the form's parameters would not carry (a quote before it is left open), on a body
  // held in that charset's bytes, fails the writer rather than write a mark that the reader refuses.
  const openQuote = new quorvan.BinData();
  openQuote.AppendBinary(Buffer.from('Content-Type: text/html"x; charset=shift_jis\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<p>a=82</p>\r\n'));
  const held = new quorvan.Mime();
  succeeds(held, held.LoadMimeBd(openQuote));
  assert.equal(held.Charset, 'shift_jis');
  fails(held, held.GetXml(), /so that its charset is read back[\s\S]*shift_jis/);

  // A parameter named twice, which readers take differently (ours the last value, Python's email the first),
  // goes as the field's text rather than pick one, at any depth, so that the reload gives back the field that
  // came; set so by a caller it has no form, and every XML writer fails, as for a boundary named twice, whose
  // parts the form would carry as one of the two delimits them.
  const nested = (field) => `From: a@example.test\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n${field}\r\n\r\nhi\r\n--b--\r\n`;
  const twice = [
    'Content-Type: multipart/mixed; boundary=aa; boundary=bb',
    'Content-Type: text/plain; charset=koi8-r; charset=windows-1251',
    'Content-Type: text/plain; charset=utf-8; Charset="iso-8859-1"',
    'Content-Disposition: attachment; filename=a.txt; filename=b.txt',
  ];
  // The content fields as the object writes them, which the reload writes alike (a token quoted or not).
  const fieldsOf = (text) => text.split('\r\n').filter((line) => /^Content-(Type|Disposition):/i.test(line))
    .map((line) => line.replace(/^[^:]+/, (name) => name.toLowerCase()).replace(/="([^"\\]*)"/g, '=$1'));
  for (const field of twice) {
    for (const source of [`From: a@example.test\r\n${field}\r\n\r\n--aa\r\n\r\nhi\r\n--aa--\r\n`, nested(field)]) {
      const row = JSON.stringify(source);
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMime(source));
      if (/boundary=aa; boundary=bb/.test(field)) {
        fails(mime, mime.GetXml(), /named twice[\s\S]*field: Content-/);
        continue;
      }
      const back = new quorvan.Mime();
      succeeds(back, back.LoadXml(succeeds(mime, mime.GetXml())));
      assert.deepEqual(fieldsOf(back.GetMime()), fieldsOf(mime.GetMime()), row);
      // An e-mail makes a lone attachment a part of its own, with a field of its making.
      if (source !== nested(field) && field.startsWith('Content-Disposition')) continue;
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeText(source));
      const again = new quorvan.Email();
      succeeds(again, again.LoadXmlString(succeeds(email, email.GetXml())));
      assert.deepEqual(fieldsOf(again.GetMime()), fieldsOf(email.GetMime()), row);
    }
    const [name, value] = field.split(': ');
    const set = new quorvan.Mime();
    succeeds(set, set.SetBodyFromPlainText('hi'));
    // A boundary given twice is refused where it is set.
    if (!set.SetHeaderField(name, value)) { assert.match(set.LastErrorText, /boundary twice/); continue; }
    fails(set, set.GetXml(), /named twice[\s\S]*field: Content-/);
    const saved = folder.path('twice.xml');
    fails(set, set.SaveXml(saved), /named twice/);
    assert.ok(!fs.existsSync(saved), field);
  }
  // Parameters of other names, in any case, are each an attribute, and the form is well formed to xmllint.
  const once = new quorvan.Mime();
  succeeds(once, once.LoadMime('Content-Type: text/plain; charset=utf-8; Format=flowed; name=a.txt\r\n\r\nhi\r\n'));
  const xml = succeeds(once, once.GetXml());
  run('xmllint', ['--noout', folder.write('once.xml', xml)]);
  const back = new quorvan.Mime();
  succeeds(back, back.LoadXml(xml));
  assert.equal(back.GetXml(), xml);
});

test('an e-mail read from MIME is checked as its XML form writes it, and a read Bcc goes once', () => {
  // A field that every writer of the e-mail replaces (a transfer encoding of NULs around "8bit", on a body of
  // 8-bit text) or writes without the piece that holds the NUL (a parameter of no name) writes before any
  // GetMime as after it, and reads back as Python reads the original's MIME.
  const sources = [
    'From: a@example.test\r\nContent-Type: text/plain; =?,x?8bit?a?=name="a\0b.txt"\r\n\r\nhi\r\n',
    'From: a@example.test\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: \x008b\x00it\r\n\r\ncaf\xc3\xa9\r\n',
  ];
  const loaders = {
    'Email.LoadXmlString': (x) => { const e = new quorvan.Email(); return e.LoadXmlString(x) ? e : null; },
    'MailMan.LoadXmlEmailString': (x) => new quorvan.MailMan().LoadXmlEmailString(x),
    'EmailBundle.LoadXmlString': (x) => { const b = new quorvan.EmailBundle(); return b.LoadXmlString(x) ? b.GetEmail(0) : null; },
  };
  const bodies = [];
  for (const source of sources) {
    const bytes = Buffer.from(source, 'latin1');
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeBytes(bytes));
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    const xml = succeeds(email, email.GetXml());
    const bundleXml = succeeds(bundle, bundle.GetXml());
    const mime = succeeds(email, email.GetMime());
    succeeds(email, email.GetXml());
    for (const [name, load] of Object.entries(loaders)) {
      const copy = load(name.startsWith('EmailBundle') ? bundleXml : xml);
      assert.ok(copy, `${name} ${JSON.stringify(source)}`);
      bodies.push([mime, copy.GetMime()]);
    }
  }
  const read = (mimes) => python(`import email, email.policy
print(json.dumps([email.message_from_string(m, policy=email.policy.default).get_content() for m in data]))`, mimes);
  assert.deepEqual(read(bodies.map(([, copy]) => copy)), read(bodies.map(([original]) => original)));

  // The one NUL that no writer replaces still fails every writer of the e-mail.
  const held = new quorvan.Email();
  succeeds(held, held.SetFromMimeBytes(Buffer.from('From: a@example.test\r\nX-Tag: a\0b\r\n\r\nhi\r\n')));
  fails(held, held.GetXml(), /holds a NUL[\s\S]*X-Tag/);

  // A Bcc read from MIME is one blind copy after every loader, as one added by AddBcc is.
  const withBcc = new quorvan.Email();
  succeeds(withBcc, withBcc.SetFromMimeText('From: a@example.test\r\nTo: b@example.test\r\nBcc: c@example.test, D <d@example.test>\r\n\r\nhi\r\n'));
  assert.equal(withBcc.NumBcc, 2);
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(withBcc));
  const xml = succeeds(withBcc, withBcc.GetXml());
  const bundleXml = succeeds(bundle, bundle.GetXml());
  for (const [name, load] of Object.entries(loaders)) {
    const copy = load(name.startsWith('EmailBundle') ? bundleXml : xml);
    const blind = Array.from({ length: copy.NumBcc }, (_, i) => copy.GetBcc(i));
    assert.deepEqual(blind, Array.from({ length: 2 }, (_, i) => withBcc.GetBcc(i)), name);
    assert.equal(loaders['Email.LoadXmlString'](copy.GetXml()).NumBcc, 2, name);
  }
});

test('a received field of addresses is written as it came, so a bundle of the e-mail refuses what the e-mail refuses', () => {
  const top = (field) => `From: a@example.test\r\n${field}\r\nSubject: s\r\n\r\nx\r\n`;
  const nested = (field) => `From: a@example.test\r\nTo: b@example.test\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: multipart/alternative; boundary=c\r\n\r\n--c\r\n${field}\r\nContent-Type: text/plain\r\n\r\nx\r\n--c--\r\n--b--\r\n`;
  // Fields that a reader of the list would take apart otherwise than Python's email does, and ordinary ones
  // in a layout of their own.
  const fields = ['Cc: n <x"z@example.test>', 'Cc: a@example.test,b@example.test', 'To: "A, B" <a@example.test> ,  c@example.test'];
  const sources = fields.flatMap((field) => [top(field), nested(field)]);
  const written = [];
  for (const source of sources) {
    const mime = new quorvan.Mime();
    succeeds(mime, mime.LoadMime(source));
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(source));
    for (const text of [mime.GetMime(), email.GetMime()]) {
      for (const field of fields) {
        if (source.includes(field)) assert.ok(text.includes(`${field}\r\n`), `${field} in ${JSON.stringify(text)}`);
      }
      written.push([source, text]);
    }
  }
  const read = (mimes) => python(`import email, email.policy
def fields(m):
    out = []
    for part in m.walk():
        out += [[k.lower(), [[a.display_name, a.addr_spec] for a in v.addresses]] for k, v in part.items() if k.lower() in ('to', 'cc')]
    return out
print(json.dumps([fields(email.message_from_string(m, policy=email.policy.default)) for m in data]))`, mimes);
  assert.deepEqual(read(written.map(([, text]) => text)), read(written.map(([source]) => source)));

  // The bundle keeps the e-mail as its MIME, which now says what the e-mail's header says: one rule for both.
  // A quote left open goes as the field's text, which the reload reads as it came.
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeText(nested(fields[0])));
  const bundle = new quorvan.EmailBundle();
  succeeds(bundle, bundle.AddEmail(email));
  const reread = new quorvan.EmailBundle();
  succeeds(reread, reread.LoadXmlString(succeeds(bundle, bundle.GetXml())));
  assert.deepEqual(read([reread.GetEmail(0).GetMime()]), read([nested(fields[0])]));
  const ordinary = new quorvan.Email();
  succeeds(ordinary, ordinary.SetFromMimeText(nested(fields[1])));
  const kept = new quorvan.EmailBundle();
  succeeds(kept, kept.AddEmail(ordinary));
  const again = new quorvan.EmailBundle();
  succeeds(again, again.LoadXmlString(succeeds(kept, kept.GetXml())));
  assert.deepEqual(read([again.GetEmail(0).GetMime()]), read([nested(fields[1])]));
});

// A CDATA section holds plain text, so a break that a reference beside it gives must not pass for layout.
test('a break given by a reference beside a CDATA section is refused by every XML loader, in every mix', () => {
  const email = new quorvan.Email();
  Object.assign(email, { From: 'ann@example.com', Subject: 's', Body: 'b' });
  email.AddTo('', 'bob@example.org');
  for (const [name, value] of [['Errors-To', 'er@example.org'], ['Disposition-Notification-To', 'dn@example.org'], ['Sender', 'sx@example.org']])
    succeeds(email, email.AddHeaderField(name, value));
  const emailXml = email.GetXml();
  const mime = new quorvan.Mime();
  succeeds(mime, mime.SetBodyFromPlainText('hi'));
  for (const [name, value] of [['From', 'ann@example.com'], ['To', 'bob@example.org'], ['Errors-To', 'er@example.org'], ['Disposition-Notification-To', 'dn@example.org']])
    succeeds(mime, mime.SetHeaderField(name, value));
  const mimeXml = mime.GetXml();
  const folder = tempFolder();
  const bundled = (xml) => `<email_bundle>${xml.replace(/^<\?xml[^>]*\?>/, '')}</email_bundle>`;
  // What each loader then writes as MIME, or null where the load or the writer refuses.
  const loaders = {
    'Email.SetFromXmlText': (xml) => { const o = new quorvan.Email(); return o.SetFromXmlText(xml) ? o.GetMime() : null; },
    'Email.LoadXml': (xml) => { const o = new quorvan.Email(); return o.LoadXml(folder.write('e.xml', xml)) ? o.GetMime() : null; },
    'EmailBundle.LoadXmlString': (xml) => { const o = new quorvan.EmailBundle(); return o.LoadXmlString(bundled(xml)) ? o.GetEmail(0).GetMime() : null; },
    'EmailBundle.LoadXml': (xml) => { const o = new quorvan.EmailBundle(); return o.LoadXml(folder.write('b.xml', bundled(xml))) ? o.GetEmail(0).GetMime() : null; },
    'Mime.LoadXml': (xml) => { const o = new quorvan.Mime(); return o.LoadXml(xml) ? o.GetMime() : null; },
  };
  const elements = {
    'errors-to': ['er@example.org', (v) => `<errors-to>${v}</errors-to>`],
    'disposition-notification-to': ['dn@example.org', (v) => `<disposition-notification-to>${v}</disposition-notification-to>`],
    'to/addr': ['bob@example.org', (v) => `<addr>${v}</addr>`],
    'sender/addr': ['sx@example.org', (v) => `<addr>${v}</addr>`],
  };
  const broken = {
    'a reference after the section': (v) => `<![CDATA[${v}]]>&#10;`,
    'a reference before the section': (v) => `&#13;&#10;<![CDATA[${v}]]>`,
    'a reference in the layout after the section': (v) => `<![CDATA[${v}]]>\n  &#13;&#10;\n`,
    'a reference after text after the section': (v) => `<![CDATA[${v.slice(0, 3)}]]>${v.slice(3)}&#10;`,
  };
  const laidOut = { 'a section': (v) => `<![CDATA[${v}]]>`, 'a section with its layout': (v) => `<![CDATA[\n${v}\n]]>`, 'text after a section': (v) => `<![CDATA[${v.slice(0, 3)}]]>${v.slice(3)}` };
  const kept = [];
  for (const [loader, load] of Object.entries(loaders)) {
    const xml = loader.startsWith('Mime') ? mimeXml : emailXml;
    for (const [element, [value, wrap]] of Object.entries(elements)) {
      if (!xml.includes(wrap(value))) continue;
      for (const [shape, lay] of Object.entries(broken)) {
        const changed = xml.replace(wrap(value), wrap(lay(value)));
        assert.equal(load(changed), null, `${loader} ${element} ${shape}`);
      }
      for (const [shape, lay] of Object.entries(laidOut)) {
        const written = load(xml.replace(wrap(value), wrap(lay(value))));
        assert.notEqual(written, null, `${loader} ${element} ${shape}`);
        kept.push({ row: `${loader} ${element} ${shape}`, mime: written, field: element.split('/')[0], value });
      }
    }
  }
  const read = python(`
import email, email.utils
out = []
for row in data:
    m = email.message_from_bytes(row['mime'].encode())
    out.append([a for _, a in email.utils.getaddresses(m.get_all(row['field']))])
print(json.dumps(out))`, kept);
  kept.forEach(({ row, value }, i) => assert.deepEqual(read[i], [value], row));
});

test('an XML writer writes no charset mark that its own loader refuses: a label it cannot carry fails the writer', () => {
  const writers = {
    Email: [(raw) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(raw)); return e; }, (o) => o.GetXml(),
      (xml) => { const e = new quorvan.Email(); return e.SetFromXmlText(xml) ? e.GetMimeBinary() : null; }],
    EmailBundle: [(raw) => { const b = new quorvan.EmailBundle(); const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(raw)); succeeds(b, b.AddEmail(e)); return b; },
      (o) => o.GetXml(), (xml) => { const b = new quorvan.EmailBundle(); return b.LoadXmlString(xml) ? b.GetEmail(0).GetMimeBinary() : null; }],
    Mime: [(raw) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(raw)); return m; }, (o) => o.GetXml(),
      (xml) => { const m = new quorvan.Mime(); return m.LoadXml(xml) ? m.GetMimeBytes() : null; }],
  };
  const bytes = Buffer.from('a3f364bc', 'hex');
  const made = [];
  const rows = [];
  for (const type of ['text/plain"; charset=us-ascii', 'text/plain"; charset=iso-8859-2', '"text/plain; charset=iso-8859-2', 'text/plain; charset=iso-8859-2']) {
    for (const nested of [false, true]) {
      const part = `Content-Type: ${type}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`;
      const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
      const raw = nested
        ? Buffer.concat([Buffer.from(`${head}Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\n${part}`), bytes, Buffer.from('\r\n--zz--\r\n')])
        : Buffer.concat([Buffer.from(head + part), bytes]);
      for (const [writer, [make, write, load]] of Object.entries(writers)) {
        const row = `${writer} ${type} ${nested ? 'nested' : 'top'}`;
        const object = make(raw);
        const xml = write(object);
        if (xml === null) {
          assert.match(object.LastErrorText, /cannot be written in the XML form so that its charset is read back/, row);
          continue;
        }
        const loaded = load(xml);
        assert.notEqual(loaded, null, row);
        if (!type.includes('"')) {
          made.push(loaded);
          rows.push(row);
        }
      }
    }
  }
  const read = python(`
import email
out = []
for raw in data:
    m = email.message_from_bytes(bytes.fromhex(raw))
    p = [x for x in m.walk() if not x.is_multipart()][-1]
    out.append(p.get_payload(decode=True).decode(p.get_content_charset()).strip())
print(json.dumps(out))`, made.map((b) => Buffer.from(b).toString('hex')));
  assert.equal(rows.length, 6);
  rows.forEach((row, i) => assert.equal(read[i], 'Łódź', row));
});

// A multipart of the XML form with parts and no boundary gets a fresh one where it is read, so that every
// loader gives a message that its writers write and a reader takes apart.
// A boundary that ends in a blank, a blank one among them, is none that a reader finds, and is replaced so too.
// So does one that holds a body and no parts yet, at the top and inside a part: its text goes before the
// first delimiter, as a multipart's own text does.
test('a multipart of the XML form without a boundary loads with a fresh one, and its parts are read back', () => {
  const leaf = (text, field) => `<mime_message><header><content-type>text/plain</content-type>${field}</header><body>${text}</body></mime_message>`;
  const header = (boundary) => '<header><from><address><addr>ann@example.com</addr><name>Ann</name></address></from><to><address><addr>bob@example.org</addr><name/></address></to><subject>hi</subject>' +
    `<content-type${boundary === undefined ? '' : ` boundary="${boundary}"`}>multipart/mixed</content-type></header>`;
  const xml = (field, boundary) => `<?xml version="1.0" encoding="utf-8"?><mime_message>${header(boundary)}<body><subpart>${leaf('one', field)}</subpart><subpart>${leaf('two', '')}</subpart></body></mime_message>`;
  const folder = tempFolder();
  const written = [];
  const loadersOf = (text, file) => ({
      LoadXmlString: () => { const e = new quorvan.Email(); succeeds(e, e.LoadXmlString(text)); return e.GetMime(); },
      SetFromXmlText: () => { const e = new quorvan.Email(); succeeds(e, e.SetFromXmlText(text)); return e.GetMime(); },
      LoadXml: () => { const e = new quorvan.Email(); succeeds(e, e.LoadXml(file)); return e.GetMime(); },
      RenderToMime: () => { const e = new quorvan.Email(); succeeds(e, e.LoadXmlString(text)); return new quorvan.MailMan().RenderToMime(e); },
      EmailBundle: () => {
        const b = new quorvan.EmailBundle();
        succeeds(b, b.LoadXmlString(`<email_bundle>${text.replace(/^<\?xml[^>]*\?>/, '')}</email_bundle>`));
        return b.GetEmail(0).GetMime();
      },
      'Mime.LoadXml': () => { const m = new quorvan.Mime(); succeeds(m, m.LoadXml(text)); return m.GetMime(); },
      'Mime.LoadXmlFile': () => { const m = new quorvan.Mime(); succeeds(m, m.LoadXmlFile(file)); return m.GetMime(); },
  });
  for (const [field, boundary] of [['', undefined], ['<x-a>a</x-a>', undefined], ['', ' '], ['', '  '], ['', 'a '], ['', '&#9;']]) {
    const text = xml(field, boundary);
    const file = folder.write(`m${written.length}.xml`, text);
    for (const [name, load] of Object.entries(loadersOf(text, file))) {
      const mime = load();
      assert.ok(mime, name);
      assert.match(mime, /boundary="?[^"\r\n; ]{8,}"?(;|\r\n)/, name);
      written.push(mime);
    }
  }
  const read = python(`
import email, email.policy
print(json.dumps([[p.get_content().strip() for p in email.message_from_string(t, policy=email.policy.default).iter_parts()] for t in data]))`, written);
  for (const parts of read) assert.deepEqual(parts, ['one', 'two']);

  const bodyOnly = (type) => `<mime_message><header>${type}</header><body>own text</body></mime_message>`;
  const shapes = {
    'the top entity': `<?xml version="1.0" encoding="utf-8"?><mime_message>${header()}<body>own text</body></mime_message>`,
    'a part': `<?xml version="1.0" encoding="utf-8"?><mime_message>${header()}<body><subpart>` +
      `${bodyOnly('<content-type>multipart/alternative</content-type>')}</subpart><subpart>${leaf('two', '')}</subpart></body></mime_message>`,
  };
  const rows = [];
  const made = [];
  for (const [shape, text] of Object.entries(shapes)) {
    const file = folder.write(`${shape.replace(/ /g, '-')}.xml`, text);
    for (const [name, load] of Object.entries(loadersOf(text, file))) {
      rows.push(`${shape}, ${name}`);
      made.push(load());
    }
  }
  const walked = python(`
import email
print(json.dumps([[[p.get_content_type(), p.get_boundary() or '', [d.__class__.__name__ for d in p.defects if 'Boundary' in d.__class__.__name__ and 'Start' not in d.__class__.__name__]]
  for p in m.walk() if p.get_content_maintype() == 'multipart'] + ['own text' in m.as_string()] for m in (email.message_from_string(t) for t in data)]))`, made);
  walked.forEach((multiparts, i) => {
    const kept = multiparts.pop();
    assert.deepEqual([kept, multiparts.length], [true, rows[i].startsWith('a part') ? 2 : 1], rows[i]);
    for (const [type, boundary, defects] of multiparts) assert.deepEqual([boundary.length >= 16, defects], [true, []], `${rows[i]}: ${type}`);
  });
});

// A message that loaded comes back from every XML writer and reader with its parts, its Content-Type and the
// bytes of its body: a parameter whose name no XML attribute can carry, and a comment before the type of a
// multipart that names no boundary, among them.
test('a loaded message comes back from each XML round trip with its parts, parameters and body', () => {
  const folder = tempFolder();
  const message = (type, body = '--zz\r\n\r\nhi\r\n--zz--\r\n') =>
    Buffer.from(`From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: ${type}\r\n\r\n${body}`, 'latin1');
  const sources = {
    'a fuzzed digest': fs.readFileSync(path.join(__dirname, '../../fuzz/seeds/mime_tree/xml-parameter-name')),
    'a comment before a multipart without a boundary': message('(list) multipart/digest'),
    'a multipart without a boundary': message('multipart/digest'),
    'a parameter with a +': message('multipart/mixed; x+y=1; boundary="zz"'),
    'a parameter beginning with a digit': message('multipart/mixed; boundary="zz"; 1a=2'),
    'a leaf with a + parameter': message('text/plain; charset=us-ascii; x+y=1', 'hi\r\n'),
    'a leaf with an 8-bit parameter name': message('text/plain; f\xe9=2', 'hi\r\n'),
    'a disposition with a + parameter': message('text/plain\r\nContent-Disposition: inline; x+y=1', 'hi\r\n'),
    // A value that looks like an encoded word is no word in these fields, so the field's text reads back as it is.
    'a + parameter beside a value like a word': message('text/plain; charset=us-ascii; x+y="=?utf-8?Q?=41?="', 'hi\r\n'),
    'an ordinary multipart': message('multipart/mixed; boundary="zz"; A.B=4; x-a="v w"'),
  };
  let files = 0;
  const file = () => folder.path(`round-${++files}.xml`);
  const mime = (b) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(b)); return m; };
  const email = (b) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(b)); return e; };
  const bundle = (b) => { const x = new quorvan.EmailBundle(); succeeds(x, x.AddEmail(email(b))); return x; };
  const ofMime = (m) => ({ parts: m.NumParts, type: m.GetHeaderField('Content-Type'),
    disposition: m.GetHeaderField('Content-Disposition') ?? '', mime: m.GetMimeBytes() });
  const ofEmail = (e) => ({ parts: null, type: e.GetHeaderField('Content-Type'),
    disposition: e.GetHeaderField('Content-Disposition') ?? '', mime: e.GetMimeBinary() });
  const reads = (object, call, argument) => { succeeds(object, object[call](argument)); return object; };
  const saved = (object) => { const f = file(); succeeds(object, object.SaveXml(f)); return f; };
  // A bundle holds the e-mail as a send writes it, which is what its XML carries.
  const paths = {
    'Mime.GetXml, LoadXml': (b) => [ofMime(mime(b)), ofMime(reads(new quorvan.Mime(), 'LoadXml', mime(b).GetXml()))],
    'Mime.SaveXml, LoadXmlFile': (b) => [ofMime(mime(b)), ofMime(reads(new quorvan.Mime(), 'LoadXmlFile', saved(mime(b))))],
    'Email.GetXml, SetFromXmlText': (b) => [ofEmail(email(b)), ofEmail(reads(new quorvan.Email(), 'SetFromXmlText', email(b).GetXml()))],
    'Email.SaveXml, LoadXml': (b) => [ofEmail(email(b)), ofEmail(reads(new quorvan.Email(), 'LoadXml', saved(email(b))))],
    'EmailBundle.GetXml, LoadXmlString': (b) =>
      [ofEmail(bundle(b).GetEmail(0)), ofEmail(reads(new quorvan.EmailBundle(), 'LoadXmlString', bundle(b).GetXml()).GetEmail(0))],
    'EmailBundle.SaveXml, LoadXml': (b) =>
      [ofEmail(bundle(b).GetEmail(0)), ofEmail(reads(new quorvan.EmailBundle(), 'LoadXml', saved(bundle(b))).GetEmail(0))],
  };
  // A multipart that names no boundary is given a fresh one, which is no other parameter.
  // Parameters are compared as they read: names in any case, values quoted or not.
  const withoutFresh = (type, had) => (had ? type : type.replace(/; boundary="?-{12}[0-9]+"?$/, ''));
  const asRead = (type) => [type.split(';')[0],
    ...[...type.matchAll(/;\s*([^=;]+)=("(?:[^"\\]|\\.)*"|[^;]*)/g)].map(([, n, v]) => `${n.toLowerCase()}=${v.replace(/^"(.*)"$/, '$1')}`)];
  const bodyOf = (bytes) => bytes.subarray(bytes.indexOf('\r\n\r\n') + 4).toString('latin1');
  const failures = [];
  const written = [];
  for (const [source, bytes] of Object.entries(sources)) {
    for (const [trip, go] of Object.entries(paths)) {
      const row = `${source} | ${trip}`;
      let before;
      let after;
      try {
        [before, after] = go(bytes);
      } catch (e) {
        failures.push(`${row}: ${e.message.split('\n')[0]}`);
        continue;
      }
      const had = /;\s*boundary=/i.test(before.type);
      const seen = (r, fresh) =>
        [r.parts, asRead(fresh ? withoutFresh(r.type, had) : r.type), asRead(r.disposition), bodyOf(r.mime)];
      if (JSON.stringify(seen(after, true)) !== JSON.stringify(seen(before, false)))
        failures.push(`${row}: ${JSON.stringify(seen(before, false))} became ${JSON.stringify(seen(after, true))}`);
      // Python reads parameters of ASCII text; a name written as an encoded word is another writer's matter.
      if (/^[\x20-\x7e]*$/.test(before.type) && !before.type.includes('=?')) written.push([row, before.mime.toString('latin1'), after.mime.toString('latin1')]);
    }
  }
  assert.deepEqual(failures, []);
  // Python's email reads the same parameters in each copy as in the message it came from.
  const read = python(`
import email
def params(t):
    m = email.message_from_string(t)
    return [[h, k.lower(), v] for h in ('content-type', 'content-disposition')
            for k, v in (m.get_params(header=h) or [])[1:] if k.lower() != 'boundary']
print(json.dumps([[params(a), params(b)] for _, a, b in data]))`, written);
  // An e-mail read from its XML labels ASCII text as such.
  const labelled = (got, want) => got.filter(([h, k]) => k !== 'charset' || want.some(([wh, wk]) => wh === h && wk === k));
  read.forEach(([want, got], i) => assert.deepEqual(labelled(got, want), want, written[i][0]));
});

// A parameter's name is never an encoded word, which no reader decodes there (Python's email drops such a
// parameter): a received 8-bit name goes out in the bytes that came, from every writer; from every XML round,
// which carries it as text, it goes as that text in UTF-8, and no XML form drops it.
test('a received 8-bit parameter name is written as it came, never as a word, in UTF-8 in a text result, and every XML round keeps it', () => {
  const folder = tempFolder();
  const part = (fields) => Buffer.concat([Buffer.from('From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\n' +
    'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="zz"\r\n\r\n--zz\r\nContent-Type: text/plain\r\n\r\nbody\r\n' +
    '--zz\r\n'), fields, Buffer.from('\r\n\r\nfile\r\n--zz--\r\n')]);
  const latin = (text) => Buffer.from(text, 'latin1');
  // [the part's fields, the field, the name's bytes as they came]
  const sources = {
    'a windows-1252 name in Content-Disposition': [latin('Content-Type: application/octet-stream\r\nContent-Disposition: attachment; n\xe9=3; filename="a.txt"'), 'Content-Disposition', latin('n\xe9')],
    'a windows-1252 name in Content-Type': [latin('Content-Type: application/octet-stream; n\xe9=3; name="a.txt"\r\nContent-Disposition: attachment'), 'Content-Type', latin('n\xe9')],
    'a UTF-8 name in Content-Disposition': [Buffer.from('Content-Type: application/octet-stream\r\nContent-Disposition: attachment; né=3; filename="a.txt"'), 'Content-Disposition', Buffer.from('né')],
  };
  let files = 0;
  const file = () => folder.path(`n-${++files}.xml`);
  const mime = (b) => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(b)); return m; };
  const email = (b) => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeBytes(b)); return e; };
  const bundle = (b) => { const x = new quorvan.EmailBundle(); succeeds(x, x.AddEmail(email(b))); return x; };
  const reads = (object, call, argument) => { succeeds(object, object[call](argument)); return object; };
  const saved = (object) => { const f = file(); succeeds(object, object.SaveXml(f)); return f; };
  const writers = {
    'Email.GetMimeBinary': (b) => email(b).GetMimeBinary(),
    'Email.Clone': (b) => email(b).Clone().GetMimeBinary(),
    'Mime.GetMimeBytes': (b) => mime(b).GetMimeBytes(),
    'EmailBundle.AddEmail': (b) => bundle(b).GetEmail(0).GetMimeBinary(),
  };
  const rounds = {
    'Mime.GetXml, LoadXml': (b) => reads(new quorvan.Mime(), 'LoadXml', mime(b).GetXml()).GetMimeBytes(),
    'Mime.SaveXml, LoadXmlFile': (b) => reads(new quorvan.Mime(), 'LoadXmlFile', saved(mime(b))).GetMimeBytes(),
    'Email.GetXml, SetFromXmlText': (b) => reads(new quorvan.Email(), 'SetFromXmlText', email(b).GetXml()).GetMimeBinary(),
    'Email.SaveXml, LoadXml': (b) => reads(new quorvan.Email(), 'LoadXml', saved(email(b))).GetMimeBinary(),
    'EmailBundle.GetXml, LoadXmlString': (b) =>
      reads(new quorvan.EmailBundle(), 'LoadXmlString', bundle(b).GetXml()).GetEmail(0).GetMimeBinary(),
    'EmailBundle.SaveXml, LoadXml': (b) => reads(new quorvan.EmailBundle(), 'LoadXml', saved(bundle(b))).GetEmail(0).GetMimeBinary(),
  };
  // A text result holds the name as the text it reads as, in UTF-8, where other 8-bit header text is too.
  const text = (written) => { assert.equal(typeof written, 'string'); return Buffer.from(written); };
  const sb = (object) => { const b = new quorvan.StringBuilder(); succeeds(object, object.GetMimeSb(b)); return b.GetAsString(); };
  const texts = {
    'Email.GetMime': (b) => text(email(b).GetMime()),
    'Email.GetMimeSb': (b) => text(sb(email(b))),
    'Mime.GetMime': (b) => text(mime(b).GetMime()),
    'Mime.GetMimeSb': (b) => text(sb(mime(b))),
  };
  const rows = [];
  for (const [source, [fields, field, name]] of Object.entries(sources)) {
    const paths = [...Object.entries(writers).map(([w, go]) => [w, go, name]),
      ...Object.entries({ ...rounds, ...texts }).map(([w, go]) => [w, go, Buffer.from('né')])];
    for (const [writer, go, want] of paths) {
      const row = `${source} | ${writer}`;
      const bytes = Buffer.from(go(part(fields)));
      assert.ok(bytes.includes(Buffer.concat([Buffer.from('; '), want, Buffer.from('=3')])), `${row}: ${bytes.toString('latin1')}`);
      assert.doesNotMatch(bytes.toString('latin1'), /;\s*=\?/, row);
      rows.push({ row, field, name: want.toString(), hex: bytes.toString('hex') });
    }
  }
  // Python's email reads the parameter under its name, an 8-bit byte that is no UTF-8 as U+FFFD, with its value
  // and the file name beside it; a name in a word it would drop.
  const read = python(`
import email, email.policy
out = []
for r in data:
    m = email.message_from_bytes(bytes.fromhex(r['hex']), policy=email.policy.default)
    leaf = [p for p in m.walk() if not p.is_multipart()][-1]
    out.append([dict(leaf[r['field']].params).get(r['name']), leaf.get_filename() or leaf.get_param('name')])
print(json.dumps(out))`, rows);
  read.forEach((got, i) => assert.deepEqual(got, ['3', 'a.txt'], rows[i].row));
  // The head alone is a text result too, at the top and in a part.
  const top = mime(latin('From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; n\xe9=3\r\n\r\nb\r\n'));
  assert.match(top.GetEntireHead() ?? top.LastErrorText, /; né=3/);
  for (const [fields] of Object.values(sources)) {
    const inner = mime(part(fields)).GetPart(1);
    assert.match(inner.GetEntireHead() ?? inner.LastErrorText, /; né=3/);
  }
});

test('received blind copies with a quoted local part go through every XML writer and loader of the e-mail', () => {
  const bccs = ['b@example.test', 'Bob <b@example.test>', '"a b"@example.test', '"a.b"@example.test',
    'Bob <"q,r"@example.test>, c@example.test'];
  const source = (bcc) => `From: f@example.test\r\nTo: t@example.test\r\nBcc: ${bcc}\r\nSubject: s\r\n\r\nx\r\n`;
  const addresses = (email) => Array.from({ length: email.NumBcc }, (_, i) => `<${email.GetBccAddr(i)}>`).join(', ');
  const folder = tempFolder();
  // [label, the Bcc field received, the blind copies of the e-mail loaded from its form]
  const rows = [];
  bccs.forEach((bcc, row) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(source(bcc)));
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(email));
    succeeds(email, email.SaveXml(folder.path(`e${row}.xml`)));
    succeeds(bundle, bundle.SaveXml(folder.path(`b${row}.xml`)));
    const xml = succeeds(email, email.GetXml());
    const bundleXml = succeeds(bundle, bundle.GetXml());
    const loaded = {
      'Email.LoadXmlString': () => { const e = new quorvan.Email(); succeeds(e, e.LoadXmlString(xml)); return e; },
      'Email.LoadXml': () => { const e = new quorvan.Email(); succeeds(e, e.LoadXml(folder.path(`e${row}.xml`))); return e; },
      'MailMan.LoadXmlEmailString': () => new quorvan.MailMan().LoadXmlEmailString(xml),
      'EmailBundle.LoadXmlString': () => {
        const b = new quorvan.EmailBundle();
        succeeds(b, b.LoadXmlString(bundleXml));
        return b.GetEmail(0);
      },
      'MailMan.LoadXmlFile': () => new quorvan.MailMan().LoadXmlFile(folder.path(`b${row}.xml`)).GetEmail(0),
    };
    for (const [loader, load] of Object.entries(loaded)) {
      const again = load();
      rows.push([`${loader} ${JSON.stringify(bcc)}`, bcc, addresses(again)]);
      // The loaded e-mail writes its form again, which reads back to the same blind copies.
      const twice = new quorvan.Email();
      succeeds(twice, twice.LoadXmlString(succeeds(again, again.GetXml())));
      rows.push([`${loader} ${JSON.stringify(bcc)} twice`, bcc, addresses(twice)]);
    }
  });
  // Python's email reads the same mailboxes from the field received and from the loaded e-mail's list.
  const read = python(`import email, email.policy
def specs(text):
    return [a.addr_spec for a in email.message_from_string('Bcc: ' + text + '\\r\\n\\r\\n', policy=email.policy.default)['bcc'].addresses]
print(json.dumps([[specs(given), specs(kept)] for _, given, kept in data]))`, rows);
  read.forEach(([given, kept], i) => assert.deepEqual(kept, given, rows[i][0]));
});

// A NUL that came on a header line goes in no encoded word, beside 8-bit text or not: the MIME writers refuse
// the field, and so do Email's form and the bundle's alike.
test("Email's XML form and the bundle's agree on a field whose line holds a NUL", () => {
  const subjectOf = (xml) => /<subject>([^<]*)<\/subject>/.exec(xml)?.[1] ?? null;
  const wrong = [];
  for (const [subject, written] of [['\xe9\0', false], ['caf\xe9 \0x', false], ['a\0', false], ['a\0\xe9', false]]) {
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.from(`From: a@example.test\r\nTo: b@example.test\r\nSubject: ${subject}\r\n\r\nbody\r\n`, 'latin1')));
    const bundle = new quorvan.EmailBundle();
    succeeds(bundle, bundle.AddEmail(e));
    const own = e.GetXml();
    const bundled = bundle.GetXml();
    const row = JSON.stringify(subject);
    if ((own !== null) !== written || (bundled !== null) !== written) wrong.push(`${row}: Email.GetXml ${own !== null}, EmailBundle.GetXml ${bundled !== null}`);
    if (own === null || bundled === null) continue;
    if (subjectOf(own) !== subjectOf(bundled)) wrong.push(`${row}: ${subjectOf(own)} and ${subjectOf(bundled)}`);
    const again = new quorvan.Email();
    succeeds(again, again.LoadXmlString(own));
    if (again.Subject !== e.Subject || again.GetMime().toLowerCase() !== e.GetMime().toLowerCase()) wrong.push(`${row}: reloaded as ${JSON.stringify(again.Subject)}`);
  }
  assert.deepEqual(wrong, []);
});

// A received e-mail whose boundary is named twice, at any depth, has no XML form: the e-mail writes it under
// one of the two, over parts that Python's email reads under the other. A bundle that takes it refuses its
// XML forms alike, rather than save a message whose parts its reload would lose, and sends it as SendEmail
// does; without it the bundle saves again.
test('a bundle holding a received boundary named twice, at any depth, refuses its XML forms and sends it as SendEmail does', async () => {
  const { startPostfix } = require('../support/postfix');
  const top = (subject) => `From: x@example.com\r\nTo: y@example.org\r\nSubject: ${subject}\r\nMIME-Version: 1.0\r\n` +
    'Content-Type: multipart/mixed; boundary="BB"; boundary="CC"\r\n\r\n--BB\r\nContent-Type: text/plain\r\n\r\nhi\r\n--BB--\r\n';
  const wrap = (inner, subject) => `From: o@example.com\r\nTo: y@example.org\r\nSubject: ${subject}\r\nMIME-Version: 1.0\r\n` +
    `Content-Type: multipart/mixed; boundary="OO"\r\n\r\n--OO\r\nContent-Type: message/rfc822\r\n\r\n${inner}\r\n--OO--\r\n`;
  const sources = [top('depth0'), wrap(top('inner'), 'depth1'), wrap(wrap(top('inner'), 'middle'), 'depth2')];
  const good = new quorvan.Email();
  Object.assign(good, { From: 'ann@example.com', Subject: 'good', Body: 'plain' });
  good.AddTo('', 'bob@example.org');
  const folder = tempFolder();
  const postfix = await startPostfix();
  try {
    const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port, ReadTimeout: 20 });
    // What Postfix queued for one send, from the Subject on, less the fields that it adds.
    const sent = (send, subject) => {
      const known = new Set(postfix.queued());
      send();
      const [entry] = postfix.heldSince(known);
      assert.ok(entry, subject);
      const text = postfix.content(entry.queue_id);
      return text.slice(text.indexOf(`Subject: ${subject}`)).replace(/^(Message-ID|Date): .*\n/gm, '');
    };
    for (const [depth, source] of sources.entries()) {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeText(source));
      fails(email, email.GetXml(), /named twice/);
      const bundle = new quorvan.EmailBundle();
      succeeds(bundle, bundle.AddEmail(good));
      succeeds(bundle, bundle.AddEmail(email));
      fails(bundle, bundle.GetXml(), /named twice/);
      const saved = folder.path(`twice${depth}.xml`);
      fails(bundle, bundle.SaveXml(saved), /named twice/);
      assert.ok(!fs.existsSync(saved), `depth ${depth}`);
      const alone = new quorvan.EmailBundle();
      succeeds(alone, alone.AddEmail(email));
      const subject = `depth${depth}`;
      assert.equal(sent(() => succeeds(alone, mailman.SendBundle(alone)), subject),
        sent(() => succeeds(mailman, mailman.SendEmail(email)), subject), `depth ${depth}`);
      succeeds(bundle, bundle.RemoveEmailByIndex(1));
      const back = new quorvan.EmailBundle();
      succeeds(back, back.LoadXmlString(succeeds(bundle, bundle.GetXml())));
      assert.equal(back.MessageCount, 1, `depth ${depth}`);
    }
  } finally {
    await postfix.stop();
  }
});
