'use strict';

// Every loader of the XML form reads a message's elements whole or fails: an element inside a body's text or
// its base64, inside a field or a name, a body or a signed element given twice, and base64 beside a body
// signed in the header that is not exact each fail the load with a reason, where the bytes that they carried
// would otherwise go with the load reported done. The forms that GetXml writes load as they did, a signed
// one still verified by dkimpy.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');
const { quorvan, succeeds, tempFolder } = require('../support');
const { dkimpyKey } = require('../support/dkimpy');

const folder = tempFolder();
const inBundle = (xml) => `<email_bundle>${xml.replace(/^<\?xml[^>]*\?>/, '')}</email_bundle>`;
const file = (xml) => folder.write('form.xml', xml);
// Each loader: whether it loaded, its log, and the MIME text of the one message that it gives.
const email = (load) => { const o = new quorvan.Email(); const ok = load(o); return { ok, log: o.LastErrorText, mime: ok ? o.GetMimeBinary() : null }; };
const mime = (load) => { const o = new quorvan.Mime(); const ok = load(o); return { ok, log: o.LastErrorText, mime: ok ? o.GetMimeBytes() : null }; };
const bundle = (load) => {
  const o = new quorvan.EmailBundle(); const ok = load(o) && o.MessageCount === 1;
  return { ok, log: o.LastErrorText, mime: ok ? o.GetEmail(0).GetMimeBinary() : null };
};
const mailman = (load, take) => {
  const o = new quorvan.MailMan(); const got = load(o);
  return { ok: !!got, log: o.LastErrorText, mime: got ? take(got).GetMimeBinary() : null };
};
const fromBundle = (b) => (b.MessageCount === 1 ? b.GetEmail(0) : null);
const loaders = {
  'Email.LoadXml': (xml) => email((o) => o.LoadXml(file(xml))),
  'Email.LoadXmlString': (xml) => email((o) => o.LoadXmlString(xml)),
  'Email.SetFromXmlText': (xml) => email((o) => o.SetFromXmlText(xml)),
  'MailMan.LoadXmlEmail': (xml) => mailman((o) => o.LoadXmlEmail(file(xml)), (e) => e),
  'MailMan.LoadXmlEmailString': (xml) => mailman((o) => o.LoadXmlEmailString(xml), (e) => e),
  'MailMan.LoadXmlFile': (xml) => mailman((o) => o.LoadXmlFile(file(inBundle(xml))), fromBundle),
  'MailMan.LoadXmlString': (xml) => mailman((o) => o.LoadXmlString(inBundle(xml)), fromBundle),
  'EmailBundle.LoadXml': (xml) => bundle((o) => o.LoadXml(file(inBundle(xml)))),
  'EmailBundle.LoadXmlString': (xml) => bundle((o) => o.LoadXmlString(inBundle(xml))),
  'Mime.LoadXml': (xml) => mime((o) => o.LoadXml(xml)),
  'Mime.LoadXmlFile': (xml) => mime((o) => o.LoadXmlFile(file(xml))),
};

// Fails every loader with `reason` in its log; gives the row's name to each failure.
function failsEveryLoader(xml, reason, where) {
  for (const [name, load] of Object.entries(loaders)) {
    const { ok, log } = load(xml);
    assert.equal(ok, false, `${name}, ${where}: loaded`);
    assert.match(log, reason, `${name}, ${where}`);
  }
}

test('an element inside the text of a body, a field or a name, or a body given twice, fails every XML loader', () => {
  const data = Buffer.from(Array.from({ length: 30 }, (_, i) => (i * 37 + 11) & 255));
  const source = new quorvan.Email();
  Object.assign(source, { Subject: 'subject', From: 'ann@example.com', Body: 'hi' });
  succeeds(source, source.AddTo('Bob', 'bob@example.org'));
  succeeds(source, source.AddDataAttachment('a.bin', data));
  const xml = source.GetXml();
  const b64 = data.toString('base64');
  assert.ok(xml.includes(b64) && xml.includes('<![CDATA[hi]]>') && xml.includes('<name>Bob</name>'), xml);
  const bodyOfData = xml.lastIndexOf('<body', xml.indexOf(b64));

  // Each written form loads, with the bytes and the text that it holds.
  for (const [name, load] of Object.entries(loaders)) {
    const { ok, log, mime: text } = load(xml);
    assert.ok(ok, `${name}: ${log}`);
    assert.ok(text.includes(b64) && text.includes('hi') && text.includes('Bob'), name);
  }
  // xmllint takes each damaged form as well-formed: only the reader of the form can refuse it.
  const rows = {
    'an element inside base64': [xml.replace(b64, `${b64.slice(0, 8)}<x/>${b64.slice(8)}`), /body of the XML holds an element/],
    'an element inside a text body': [xml.replace('<![CDATA[hi]]>', 'h<b/>i'), /body of the XML holds an element/],
    'an empty body before the one with the bytes': [`${xml.slice(0, bodyOfData)}<body/>${xml.slice(bodyOfData)}`, /element twice/],
    'an element inside a field': [xml.replace('<subject>subject</subject>', '<subject>sub<b/>ject</subject>'), /header field of the XML holds an element/],
    'an element inside a name': [xml.replace('<name>Bob</name>', '<name>B<i/>ob</name>'), /address of the XML cannot be read whole/],
  };
  for (const [where, [damaged, reason]] of Object.entries(rows)) {
    const lint = spawnSync('xmllint', ['--noout', '-'], { input: damaged });
    assert.equal(lint.status, 0, `${where}: ${lint.stderr}`);
    failsEveryLoader(damaged, reason, where);
  }
});

test('base64 beside a body signed in the header that is not exact fails every XML loader; the written form verifies', () => {
  const { sign, verify } = dkimpyKey();
  // A lone attachment is repaired for the tree: the form keeps the content fields that came over the body.
  const lines = Buffer.from(Array.from({ length: 300 }, (_, i) => i & 255)).toString('base64').match(/.{1,64}/g).join('\r\n');
  const signed = sign('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: signed\r\nMIME-Version: 1.0\r\n' +
    'Content-Disposition: attachment; filename="a.bin"\r\nContent-Type: application/octet-stream\r\n' +
    `Content-Transfer-Encoding: base64\r\n\r\n${lines}\r\n`);
  const source = new quorvan.Email();
  succeeds(source, source.SetFromMimeBytes(signed));
  const xml = source.GetXml();
  assert.match(xml, /<header_signed_fields>/);

  const outcomes = Object.entries(loaders).map(([name, load]) => [name, load(xml)]);
  for (const [name, { ok, log }] of outcomes) assert.ok(ok, `${name}: ${log}`);
  assert.deepEqual(verify(outcomes.map(([, { mime: text }]) => text)), outcomes.map(() => true));

  const damage = {
    'a cut group': (b64) => b64.slice(0, 10) + b64.slice(11),
    'a character of no base64': (b64) => `${b64.slice(0, 10)}*${b64.slice(11)}`,
    'padding in the middle': (b64) => `${b64.slice(0, 8)}==${b64.slice(8)}`,
  };
  for (const tag of ['header_signed_fields', 'header_signed_header', 'header_signed_body']) {
    for (const [shape, spoil] of Object.entries(damage)) {
      const damaged = xml.replace(new RegExp(`(<${tag}>)([^<]*)`), (_, open, b64) => open + spoil(b64));
      assert.notEqual(damaged, xml, `${tag} ${shape}`);
      failsEveryLoader(damaged, /not exact base64|cannot be read whole/, `${tag} ${shape}`);
    }
  }
  // An element inside the base64, or the element given twice, is refused the same way.
  failsEveryLoader(xml.replace('<header_signed_fields>', '<header_signed_fields><x/>'), /inside its base64/, 'an element inside');
  const twice = /<header_signed_fields>[^<]*<\/header_signed_fields>/.exec(xml)[0];
  failsEveryLoader(xml.replace(twice, twice + twice), /element twice/, 'given twice');
});

// A rich message: alternative bodies, a related image, an attachment, recipients in three lists.
function richForm() {
  const source = new quorvan.Email();
  Object.assign(source, { Subject: 'Rich é', From: 'Ann <ann@example.com>' });
  succeeds(source, source.AddPlainTextAlternativeBody('Hi é plain'));
  succeeds(source, source.AddHtmlAlternativeBody('<p>Hi <img src="cid:dot.png"></p>'));
  succeeds(source, source.AddRelatedData('dot.png', Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2])) !== null);
  succeeds(source, source.AddStringAttachment('notes.txt', 'notes'));
  succeeds(source, source.AddTo('Bob', 'bob@example.org'));
  succeeds(source, source.AddCC('Cy', 'cy@example.org'));
  succeeds(source, source.AddBcc('Di', 'di@example.org'));
  succeeds(source, source.AddHeaderField('X-Custom', 'value one'));
  return source.GetXml();
}

test('a part, a list or a field that the reader would pass over or read in part fails every XML loader; the written form loads whole', () => {
  const xml = richForm();
  const loaded = Object.entries(loaders).map(([name, load]) => [name, load(xml)]);
  for (const [name, { ok, log }] of loaded) assert.ok(ok, `${name}: ${log}`);
  // Every e-mail loader gives the message that a load of the form gives, whole.
  const expected = loaded[0][1].mime.toString('latin1');
  for (const [name, { mime: text }] of loaded.slice(0, 9)) assert.equal(text.toString('latin1'), expected, name);
  for (const word of ['multipart/alternative', 'multipart/related', 'dot.png', 'notes.txt', 'Hi =E9 plain', 'cy@example.org'])
    assert.ok(expected.includes(word), word);

  const address = '<address><addr>ceo@example.com</addr><name>CEO</name></address>';
  const rows = {
    'an element before a part\'s message': [xml.replace('<subpart>', '<subpart><zz>q</zz>'), /part of the XML holds other than its one message/],
    'an element in place of a part\'s message': [xml.replace(/<subpart>\s*<mime_message>/, '<subpart><zz>q</zz><mime_message>'), /part of the XML holds other than/],
    'text beside a part\'s message': [xml.replace('<subpart>', '<subpart>lost'), /part of the XML holds text beside/],
    'text beside the parts of a body': [xml.replace(/(<body>)(\s*<subpart>)/, '$1PREAMBLE TEXT$2'), /body of the XML holds text beside its parts/],
    'an unknown element in a list': [xml.replace('<to>', '<to><zz>evil@evil.test</zz>'), /other than address elements/],
    'an address without its name': [xml.replace('<name>Bob</name>', ''), /other than address elements/],
    'an address with a third element': [xml.replace('<name>Bob</name>', '<name>Bob</name><addr2>evil@evil.test</addr2>'), /other than address elements/],
    'text beside the addresses of a list': [xml.replace('<to>', '<to>evil@evil.test'), /text beside its addresses/],
  };
  for (const [where, [damaged, reason]] of Object.entries(rows)) {
    assert.notEqual(damaged, xml, where);
    const lint = spawnSync('xmllint', ['--noout', '-'], { input: damaged });
    assert.equal(lint.status, 0, `${where}: ${lint.stderr}`);
    failsEveryLoader(damaged, reason, where);
  }
});

test('a header field given twice is kept twice by every XML loader, as a load of its MIME keeps it', () => {
  const xml = richForm();
  const address = '<address><addr>ceo@example.com</addr><name>CEO</name></address>';
  const twice = xml.replace(/(<from>[\s\S]*?<\/from>)/, `$1<from>${address}</from>`).replace('<subject>', '<subject>Other</subject><subject>');
  for (const [name, load] of Object.entries(loaders)) {
    const { ok, log, mime: text } = load(twice);
    assert.ok(ok, `${name}: ${log}`);
    if (!name.startsWith('Mime.')) {
      const got = text.toString('latin1');
      assert.equal((got.match(/^from:/gim) || []).length, 2, name);
      assert.equal((got.match(/^subject:/gim) || []).length, 2, name);
    }
  }
});

test('a comment or an instruction inside text is no part of it, and a list given twice is read whole, by every XML loader', () => {
  const xml = richForm();
  const joined = xml.replace('Rich_=E9', 'Ri<!--c-->ch_=E9').replace('value one', 'val<?pi x?>ue<!-- --> one')
    .replace('Hi =C3=A9 plain', 'Hi =C3<!--c-->=A9 plain');
  assert.notEqual(joined, xml);
  const plain = loaders['Email.LoadXmlString'](xml).mime.toString('latin1');
  for (const [name, load] of Object.entries(loaders)) {
    const { ok, log, mime: text } = load(joined);
    assert.ok(ok, `${name}: ${log}`);
    const got = text.toString('latin1');
    // Read as xmllint reads the text: the words round the comment are one.
    for (const word of ['Rich_=E9', 'x-custom: value one', 'Hi =E9 plain']) assert.ok(got.includes(word), `${name}: ${word}`);
    assert.ok(!/Ri.ch|val.ue|=C3 /.test(got), name);
    if (name.startsWith('Email.')) assert.equal(got, plain, name);
  }
  const lint = spawnSync('xmllint', ['--xpath', 'string(//header/subject)', '-'], { input: joined });
  assert.equal(lint.stdout.toString().trim(), '=?iso-8859-1?Q?Rich_=E9?=');

  // A template's list in two elements gives every recipient in them, as two fields would.
  const template = new quorvan.Email();
  Object.assign(template, { Subject: 'Hello {{name}}', From: 'ann@example.com', Body: 'Dear {{name}}' });
  succeeds(template, template.AddTo('', '{{to}}'));
  template.SetReplacePattern('{{name}}', 'Bob');
  template.SetReplacePattern('{{to}}', 'bob@example.org');
  const form = template.GetXml().replace(/(<to>[\s\S]*?<\/to>)/, '$1<to><address><addr>carol@example.org</addr><name>C</name></address></to>');
  assert.match(form, /<replace_patterns>/);
  for (const [name, load] of Object.entries(loaders)) {
    if (name.startsWith('Mime.')) continue;
    const { ok, log } = load(form);
    assert.ok(ok, `${name}: ${log}`);
  }
  for (const text of [form, form.replace(/<to>\s*<address>\s*<addr>carol[\s\S]*?<\/to>/, '<to>carol@example.org</to>')]) {
    const email = new quorvan.Email();
    const ok = email.LoadXmlString(text);
    if (text === form) {
      succeeds(email, ok);
      assert.equal(email.NumTo, 2);
      const rendered = new quorvan.MailMan().RenderToMime(email);
      assert.match(rendered, /^To: .*bob@example\.org.*carol@example\.org/m);
    } else {
      // One as its text beside one as its elements cannot be read whole.
      assert.equal(ok, false);
      assert.match(email.LastErrorText, /given twice, once as its text/);
    }
  }
});

// A message of the form holds its header and body, and the elements that its writers add where they add them:
// an e-mail's patterns and the body signed in its header at the top, a part's signed content in a part. Any other
// element, one of those where no writer puts it, or text beside them, is refused by every loader with a line that
// names it, where it was passed over with the load reported done.
test('an element that a message of the form does not hold, or text beside its elements, fails every XML loader', () => {
  const xml = richForm();
  const nested = /(<subpart>\s*<mime_message>)/;
  const rows = {
    'an unknown element at the top': [xml.replace('<header>', '<x-note>kept?</x-note><header>'), 'x-note'],
    'an unknown element after the body': [xml.replace(/<\/mime_message>\s*$/, '<attachments><a>notes.txt</a></attachments></mime_message>'), 'attachments'],
    'an unknown element in a part': [xml.replace(nested, '$1<x-note/>'), 'x-note'],
    'a header in another case': [xml.replace(nested, '$1<Header><subject>s</subject></Header>'), 'Header'],
    'patterns in a part': [xml.replace(nested, '$1<replace_patterns><pattern><find>a</find><replace>b</replace></pattern></replace_patterns>'), 'replace_patterns'],
    'a body signed in the header in a part': [xml.replace(nested, '$1<header_signed_body>aGk=</header_signed_body>'), 'header_signed_body'],
    'signed content at the top': [xml.replace('<header>', '<signed_content>aGk=</signed_content><header>'), 'signed_content'],
  };
  for (const [where, [damaged, element]] of Object.entries(rows)) {
    assert.notEqual(damaged, xml, where);
    const lint = spawnSync('xmllint', ['--noout', '-'], { input: damaged });
    assert.equal(lint.status, 0, `${where}: ${lint.stderr}`);
    failsEveryLoader(damaged, new RegExp(`does not know there[\\s\\S]*element: ${element}\\b`), where);
  }
  failsEveryLoader(xml.replace('<header>', 'stray text<header>'), /text beside its elements/, 'text at the top');
  failsEveryLoader(xml.replace(nested, '$1stray text'), /text beside its elements/, 'text in a part');
  // Blanks between the elements, as a processor lays the document out, are none.
  const laidOut = spawnSync('xmllint', ['--format', '-'], { input: xml }).stdout.toString();
  for (const [name, load] of Object.entries(loaders)) {
    const { ok, log } = load(laidOut);
    assert.ok(ok, `${name}: ${log}`);
  }
});

// The roots of the form: a loader of one message takes the one message that the document holds, inside elements
// round it too; a bundle's loader every message, inside elements round them too. Text beside the messages, an
// element round them that holds none, a second message for a loader of one, or a bundle's message that is
// refused fail the load with a log line, where the rest was loaded with success.
test('a form whose root holds other than its messages, or a bundle one of whose messages is refused, fails its loaders', () => {
  const form = (subject) => {
    const m = new quorvan.Mime();
    succeeds(m, m.LoadMime(`From: ann@example.com\r\nSubject: ${subject}\r\nContent-Type: text/plain\r\n\r\nbody\r\n`));
    return m.GetXml().replace(/^<\?xml[^>]*\?>\s*/, '');
  };
  const [one, two] = [form('one'), form('two')];
  const single = Object.fromEntries(Object.entries(loaders).filter(([name]) => !/Bundle|MailMan\.LoadXml(File|String)$/.test(name)));
  const bundles = {
    'EmailBundle.LoadXml': (xml) => { const o = new quorvan.EmailBundle(); const ok = o.LoadXml(file(xml)); return { ok, log: o.LastErrorText, count: o.MessageCount }; },
    'EmailBundle.LoadXmlString': (xml) => { const o = new quorvan.EmailBundle(); const ok = o.LoadXmlString(xml); return { ok, log: o.LastErrorText, count: o.MessageCount }; },
    'MailMan.LoadXmlFile': (xml) => { const o = new quorvan.MailMan(); const b = o.LoadXmlFile(file(xml)); return { ok: !!b, log: o.LastErrorText, count: b?.MessageCount }; },
    'MailMan.LoadXmlString': (xml) => { const o = new quorvan.MailMan(); const b = o.LoadXmlString(xml); return { ok: !!b, log: o.LastErrorText, count: b?.MessageCount }; },
  };
  assert.equal(Object.keys(single).length, 7);
  const cases = [
    // [loaders, document, what a load gives: a subject or a count, or the reason that it fails]
    [single, `<email>${one}</email>`, 'one'],
    [single, `<a><b>${one}</b></a>`, 'one'],
    [single, `<email><x-note>n</x-note>${one}</email>`, /beside its MIME messages[\s\S]*element: x-note/],
    [single, `<email>${one}<x-note/></email>`, /holds an element beside its MIME messages[\s\S]*element: x-note/],
    [single, `<email>note ${one}</email>`, /text beside its MIME messages[\s\S]*element: email/],
    [single, `<email>${one}${two}</email>`, /more than the one MIME message/],
    [single, `<email><a>${one}</a><b>${two}</b></email>`, /more than the one MIME message/],
    [bundles, `<email_bundle>${one}${two}</email_bundle>`, 2],
    [bundles, `<email_bundle><wrap>${one}</wrap>${two}</email_bundle>`, 2],
    [bundles, '<email_bundle>\n</email_bundle>', 0],
    [bundles, `<email_bundle><x-note>n</x-note>${one}</email_bundle>`, /beside its MIME messages[\s\S]*element: x-note/],
    [bundles, `<email_bundle>${one}<x-note/></email_bundle>`, /holds an element beside its MIME messages[\s\S]*element: x-note/],
    [bundles, `<email_bundle>junk${one}</email_bundle>`, /text beside its MIME messages[\s\S]*element: email_bundle/],
    [bundles, `<email_bundle><wrap>junk${one}</wrap></email_bundle>`, /text beside its MIME messages[\s\S]*element: wrap/],
    [bundles, `<email_bundle>${one.replace(/<body>([\s\S]*)<\/body>/, '<Body>$1</Body>')}${two}</email_bundle>`, /does not know there[\s\S]*element: Body/],
    [bundles, `<email_bundle>${one.replace(/<body>[\s\S]*<\/body>/, '')}${two}</email_bundle>`, /needs a header and a body/],
  ];
  const wrong = [];
  for (const [set, xml, outcome] of cases) {
    const lint = spawnSync('xmllint', ['--noout', '-'], { input: xml });
    assert.equal(lint.status, 0, `${xml}: ${lint.stderr}`);
    for (const [name, load] of Object.entries(set)) {
      const got = load(xml);
      const row = `${name} ${xml.slice(0, 40).replace(/\s+/g, ' ')}`;
      if (outcome instanceof RegExp) {
        if (got.ok || !outcome.test(got.log)) wrong.push(`${row}: ${got.ok ? 'loaded' : 'other reason'}`);
      } else if (!got.ok) {
        wrong.push(`${row}: failed`);
      } else if (typeof outcome === 'number' ? got.count !== outcome : !new RegExp(`^subject: ${outcome}\r$`, 'im').test(got.mime.toString('latin1'))) {
        wrong.push(`${row}: other messages`);
      }
    }
  }
  assert.deepEqual(wrong, []);
  // What the bundle writer writes loads whole.
  const written = new quorvan.EmailBundle();
  for (const xml of [one, two]) {
    const e = new quorvan.Email(); succeeds(e, e.LoadXmlString(xml)); succeeds(written, written.AddEmail(e));
  }
  for (const load of Object.values(bundles)) assert.equal(load(written.GetXml()).count, 2);
});
