'use strict';

// Every member that reads XML from bytes or a file reads them alike: in the encoding that the mark, the byte
// order or the declaration gives, failing for bytes that are not text in it with the byte offset in the bytes
// as given, and keeping what the object held. xmllint is the judge of which files are XML.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');
const { quorvan, startPeer, tempFolder } = require('../../support');
const { samples, pem } = require('../../pki/keys/samples');

const { Atom, Xml, XmlCertVault, XmlDSig, BinData, Email, EmailBundle, MailMan, Mime, PrivateKey, PublicKey, Rss } = quorvan;

const hex = (text) => Buffer.from(text, 'hex');
const declared = (encoding) => `<?xml version="1.0" encoding="${encoding}"?>`;

// [what, declaration or 'utf-16le', bytes put where the text stands, text read or null, offset of the bad
// byte within those bytes]
const shapes = [
  ['windows-1252', declared('windows-1252'), hex('93788094'), '“x€”'],
  ['Shift_JIS', declared('Shift_JIS'), hex('93fa967b'), '日本'],
  ['EUC-JP', declared('EUC-JP'), hex('c6fccbdc'), '日本'],
  ['UTF-16LE', 'utf-16le', Buffer.from('café', 'utf16le'), 'café'],
  ['UTF-8 after a mark', '\ufeff', Buffer.from('café 😀'), 'café 😀'],
  ['windows-1252 with 81', declared('windows-1252'), hex('788179'), null, 1],
  // ISO-8859-1 has no gaps: 0x80 to 0x9F are the C1 controls, as xmllint reads them.
  ['ISO-8859-1 with 80 and 81', declared('ISO-8859-1'), hex('788081e9'), 'x\u0080\u0081é'],
  ['Shift_JIS with 81 20', declared('Shift_JIS'), hex('788120'), null, 1],
  ['EUC-JP cut', declared('EUC-JP'), hex('78c6'), null, 1],
  ['UTF-16LE lone surrogate', 'utf-16le', Buffer.concat([Buffer.from('x', 'utf16le'), hex('00d8'),
    Buffer.from('y', 'utf16le')]), null, 2],
  ['UTF-8 after a mark and a pair', '\ufeff', hex('eda0bdedb880e9'), null, 6],
  ['modified form of a pair', '', hex('eda0bdedb880'), '😀'],
];

function document(prefix, template, piece) {
  const [before, after] = template.split('TEXT');
  if (prefix !== 'utf-16le') return Buffer.concat([Buffer.from(prefix + before), piece, Buffer.from(after)]);
  return Buffer.concat([hex('fffe'), Buffer.from(before, 'utf16le'), piece, Buffer.from(after, 'utf16le')]);
}

// The document after a byte-order mark, in the mark's encoding; the bytes put where the text stands as they are.
function documentAfterMark(mark, declaration, template, piece) {
  const [before, after] = (declaration + template).split('TEXT');
  const wide = (text) => (mark === 'utf-16be' ? Buffer.from(text, 'utf16le').swap16() : Buffer.from(text, 'utf16le'));
  if (mark === 'utf-8') return Buffer.concat([hex('efbbbf'), Buffer.from(before), piece, Buffer.from(after)]);
  return Buffer.concat([hex(mark === 'utf-16le' ? 'fffe' : 'feff'), wide(before), piece, wide(after)]);
}

const emailXml = () => {
  const email = Object.assign(new Email(), { Subject: 'TEXT', Body: 'b', From: 'a@example.test' });
  return email.GetXml().replace(/^<\?xml[^>]*>/, '');
};
const keyXml = () => {
  const key = new PrivateKey();
  assert.ok(key.LoadPem(pem(samples.rsa)), key.LastErrorText);
  return { private: `<!--TEXT-->${key.GetXml()}`, public: `<!--TEXT-->${key.GetPublicKey().GetXml()}` };
};
const mimeXml = () => {
  const mime = new Mime();
  mime.SetBodyFromPlainText('TEXT');
  return mime.GetXml().replace(/^<\?xml[^>]*>/, '');
};

// Each reader: its document with TEXT where the bytes go; `load` gives whether it was done, `read` the text
// read, and `kept` whether a failed load kept the tree loaded by `prepare`.
const readers = {
  'Xml.LoadXmlFile': { template: '<a>TEXT</a>', make: () => new Xml(),
    load: (xml, file) => xml.LoadXmlFile(file), prepare: (xml) => xml.LoadXml('<old>kept</old>'),
    read: (xml) => xml.Content, kept: (xml) => xml.Tag === 'old' && xml.Content === 'kept' },
  'Xml.LoadXml of a path': { template: '<a>TEXT</a>', make: () => new Xml(),
    load: (xml, file) => xml.LoadXml(file), prepare: (xml) => xml.LoadXml('<old>kept</old>'),
    read: (xml) => xml.Content, kept: (xml) => xml.Tag === 'old' && xml.Content === 'kept' },
  'XmlDSig.LoadSignatureBd': { template: '<a>TEXT</a>', make: () => new XmlDSig(),
    load: (dsig, file) => { const data = new BinData(); data.AppendBinary(fs.readFileSync(file)); return dsig.LoadSignatureBd(data); } },
  'Email.LoadXml': { template: emailXml(), make: () => new Email(),
    load: (email, file) => email.LoadXml(file), read: (email) => email.Subject },
  'EmailBundle.LoadXml': { template: `<email_bundle>${emailXml()}</email_bundle>`, make: () => new EmailBundle(),
    load: (bundle, file) => bundle.LoadXml(file) && bundle.MessageCount === 1, read: (bundle) => bundle.GetEmail(0).Subject },
  'MailMan.LoadXmlEmail': { template: emailXml(), make: () => new MailMan(),
    load: (mailman, file) => { mailman.loaded = mailman.LoadXmlEmail(file); return mailman.loaded !== null; },
    read: (mailman) => mailman.loaded.Subject },
  'MailMan.LoadXmlFile': { template: `<email_bundle>${emailXml()}</email_bundle>`, make: () => new MailMan(),
    load: (mailman, file) => { mailman.loaded = mailman.LoadXmlFile(file); return mailman.loaded !== null; },
    read: (mailman) => mailman.loaded.GetEmail(0).Subject },
  'Rss.LoadRssFile': { template: '<rss version="2.0"><channel><title>TEXT</title></channel></rss>',
    make: () => new Rss(), load: (rss, file) => rss.LoadRssFile(file),
    read: (rss) => rss.GetChannel(0)?.GetString('title') ?? null },
  'Mime.LoadXmlFile': { template: mimeXml(),
    make: () => new Mime(), load: (mime, file) => mime.LoadXmlFile(file), read: (mime) => mime.GetBodyDecoded().replace(/\r?\n$/, '') },
  'Atom.LoadXml of a path': { template: '<feed xmlns="http://www.w3.org/2005/Atom"><title>TEXT</title></feed>',
    make: () => new Atom(), load: (atom, file) => atom.LoadXml(file), read: (atom) => atom.GetElement('title', 0) },
  'PrivateKey.LoadXmlFile': { template: keyXml().private, make: () => new PrivateKey(),
    load: (key, file) => key.LoadXmlFile(file) },
  'PublicKey.LoadBd': { template: keyXml().public, make: () => new PublicKey(),
    load: (key, file) => { const data = new BinData(); data.AppendBinary(fs.readFileSync(file)); return key.LoadBd(data); } },
  'XmlCertVault.LoadXmlFile': { template: '<vault><certFiles/><pfxFiles/><note>TEXT</note></vault>',
    make: () => new XmlCertVault(), load: (vault, file) => vault.LoadXmlFile(file),
    read: (vault) => vault.GetXml().match(/<note>(.*)<\/note>/s)?.[1] ?? null },
};

test('every XML reader of bytes and files reads them in their encoding, or fails with the offset', () => {
  const folder = tempFolder();
  for (const [what, prefix, piece, text, badAt] of shapes) {
    // The plain document, as xmllint reads it.
    const plain = folder.write('plain.xml', document(prefix, '<a>TEXT</a>', piece));
    const lint = spawnSync('xmllint', ['--xpath', 'string(/a)', plain], { encoding: 'utf8' });
    // xmllint refuses the modified form of a pair, which every reader here takes as its character.
    if (what !== 'modified form of a pair') {
      assert.equal(lint.status === 0, text !== null, `xmllint, ${what}: ${lint.stderr}`);
      if (text !== null) assert.equal(lint.stdout.replace(/\n$/, ''), text, `xmllint, ${what}`);
    }
    for (const [name, reader] of Object.entries(readers)) {
      const where = `${name}, ${what}`;
      const bytes = document(prefix, reader.template, piece);
      const file = folder.write('doc.xml', bytes);
      const object = reader.make();
      reader.prepare?.(object);
      const done = reader.load(object, file);
      assert.equal(done, text !== null, `${where}: ${object.LastErrorText}`);
      if (text !== null) {
        if (reader.read) assert.equal(reader.read(object), text, where);
        continue;
      }
      if (reader.kept) assert.ok(reader.kept(object), where);
      const offset = bytes.indexOf(piece) + badAt;
      assert.match(object.LastErrorText, new RegExp(`byte offset ${offset}\\b`), where);
    }
  }
});

test('Xml.LoadBd takes its bytes as UTF-8 and names the offset of the first bad one', () => {
  for (const [bytes, offset] of [
    [Buffer.concat([Buffer.from('<a>'), hex('eda0bdedb880e9'), Buffer.from('</a>')]), 9],
    [Buffer.concat([hex('efbbbf'), Buffer.from('<a>caf'), hex('e9'), Buffer.from('</a>')]), 9],
    [Buffer.concat([Buffer.from('<a>日本'), hex('e9'), Buffer.from('</a>')]), 9],
  ]) {
    const data = new BinData();
    data.AppendBinary(bytes);
    const xml = new Xml();
    xml.LoadXml('<old>kept</old>');
    assert.equal(xml.LoadBd(data, true), false);
    assert.match(xml.LastErrorText, new RegExp(`byte offset ${offset}\\b`));
    assert.deepEqual([xml.Tag, xml.Content], ['old', 'kept']);
  }
});

// The names of a declared encoding that xmllint takes for a charset read here, the aliases registered for the
// ISO-8859 parts and US-ASCII among them, are taken by every reader; a name that is no EncName (XML 1.0: a
// letter, then letters, digits, '.', '_' or '-'), a name that no reader here knows (XML 1.0 section 4.3.3) and
// a declaration that speaks of its encoding otherwise than section 2.8 writes it are refused by every reader,
// as xmllint refuses them, over ASCII text too. The feed downloads come from Python's http.server, which names
// no charset. xmllint gives the text of each row.
test('every XML reader takes the declarations xmllint takes and refuses the others', async () => {
  const folder = tempFolder();
  const latin1 = hex('788081e9');
  // A name, declared as version 1.0 declares it, or a whole declaration; the bytes put where the text stands.
  const rows = [
    ['l1', latin1], ['L1', latin1], ['ISO-LATIN-1', latin1], ['latin1', latin1], ['ISO_8859-1', latin1],
    ['csISOLatin1', latin1], ['l2', hex('a1b1e8')], ['iso-latin-2', hex('a1b1e8')], ['l5', hex('d0fd')],
    ['l9', hex('a4bd')], ['latin7', hex('a1d0')], ['us', hex('78')], ['UTF-8', Buffer.from('café')],
    ['ISO_8859-1:1987', latin1], ['iso-8859-2:1987', hex('a1b1e8')], ['ISO_646.irv:1991', hex('78')],
    ['1252', hex('78')], [' l1', latin1],
    ['ISO_LATIN_1', latin1], ['ISO_LATIN_2', hex('a1b1e8')], ['ISO_LATIN_1', hex('78')], ['foo', hex('78')],
    ['<?xml version="1.0" encoding="l1\'?>', hex('78')],
    ['<?xml version="1.0" encoding=l1?>', hex('78')],
    ['<?xml version="1.0" encoding="l1?>', hex('78')],
    ['<?xml version="1.0" ENCODING="l1"?>', latin1],
    ['<?xml encoding="l1"?>', latin1],
    ['<?xml version="1.0" standalone="no" encoding="l1"?>', latin1],
    ['<?xml version="1.0"encoding="l1"?>', latin1],
    ['<?xml version="1.0" encoding="l1"standalone="no"?>', latin1],
    ['<?xml version="1.0" encoding="l1" other="x"?>', latin1],
    ["<?xml version='1.0' encoding = 'l1'\tstandalone=\"no\" ?>", latin1],
    ['<?xml version="1.0"\r\nencoding="L2"?>', hex('a1b1e8')],
    ['<?xml version="1.0" standalone="yes"?>', Buffer.from('café')],
    // A '>' in the version's value does not end the declaration.
    ['<?xml version="1>0" encoding="l1\'?>', hex('78')],
    ['<?xml version="1>0" encoding=l1?>', hex('78')],
    ['<?xml version="1>0" ENCODING="l1"?>', hex('78')],
    // A version that is no VersionNum leaves the declaration broken, its encoding unread.
    ['<?xml version="1>0" encoding="l1"?>', latin1],
    ['<?xml version="2.0" encoding="l1"?>', latin1],
    // The declaration ends at its first "?>", which leaves the version's value open.
    ['<?xml version="1.0?>" encoding="l1"?>', latin1],
    // The declaration cannot be read as written in the EBCDIC charset that it names (XML 1.0 appendix F).
    ['IBM037', hex('78')], ['IBM037', latin1],
    // Any version 1.x is read as 1.0, "1." too, with or without an encoding; no other is read.
    ['<?xml version="1." encoding="l1"?>', latin1], ['<?xml version="1."?>', hex('78')],
    ['<?xml version="1.10" encoding="l1"?>', latin1], ['<?xml version="1.1"?>', hex('78')],
    ['<?xml version="2.0"?>', hex('78')], ['<?xml version="1"?>', hex('78')], ['<?xml version="01.0"?>', hex('78')],
    ['<?xml VERSION="1.0"?>', hex('78')], ['<?xml standalone="yes"?>', hex('78')],
    ['utf-7', Buffer.from('x+AOk-y')], ['utf7', Buffer.from('x+AOk-y')], ['UTF7', Buffer.from('x+AOk-y')],
    ['UTF-16', hex('78')], ['UTF-16LE', hex('78')],
    // After a UTF-8 mark a declaration of single bytes must read as written; after a UTF-16 mark only UTF-8
    // may be declared beside UTF-16, and a byte order named must be the mark's.
    ['l1', hex('78'), 'utf-8'], ['windows-1252', hex('78'), 'utf-8'], ['utf-7', hex('78'), 'utf-8'],
    ['utf-7', Buffer.from('1+1'), 'utf-8'], ['us-ascii', Buffer.from('é'), 'utf-8'],
    ['UTF-8', Buffer.from('é'), 'utf-8'], ['IBM037', hex('78'), 'utf-8'], ['UTF-16', hex('78'), 'utf-8'],
    ['utf-8', hex('e900'), 'utf-16le'], ['UTF-16', hex('e900'), 'utf-16le'], ['UTF-16LE', hex('e900'), 'utf-16le'],
    ['UTF-16BE', hex('00e9'), 'utf-16be'], ['UTF-16LE', hex('00e9'), 'utf-16be'], ['UCS-2', hex('00e9'), 'utf-16be'],
    ['ISO-8859-1', hex('e900'), 'utf-16le'], ['windows-1252', hex('e900'), 'utf-16le'], ['IBM037', hex('e900'), 'utf-16le'],
  ];
  const declaration = (row) => (row.startsWith('<?xml') ? row : declared(row));
  const site = folder.path('site');
  const server = await startPeer('/usr/bin/python3', (port) => ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', site]);
  const downloads = {
    'Rss.DownloadRss': { ...readers['Rss.LoadRssFile'], load: (rss, file, url) => rss.DownloadRss(url) },
    'Atom.DownloadAtom': { ...readers['Atom.LoadXml of a path'], load: (atom, file, url) => atom.DownloadAtom(url) },
  };
  const wrong = [];
  try {
    for (const [n, [row, piece, mark]] of rows.entries()) {
      const bytesOf = (template) => (mark ? documentAfterMark(mark, declaration(row), template, piece)
        : document(declaration(row), template, piece));
      const plain = folder.write('plain.xml', bytesOf('<a>TEXT</a>'));
      const lint = spawnSync('xmllint', ['--xpath', 'string(/a)', plain], { encoding: 'utf8' });
      const text = lint.status === 0 ? lint.stdout.replace(/\n$/, '') : null;
      for (const [reader, { template, make, prepare, load, read, kept }] of Object.entries({ ...readers, ...downloads })) {
        // In UTF-7 a '+' of the template (base64, a time zone) begins other characters, and xmllint refuses
        // those documents too.
        if (/^utf-?7$/i.test(row) && template.includes('+')) continue;
        const object = make();
        prepare?.(object);
        const file = folder.write(`site/${n}.xml`, bytesOf(template));
        const done = load(object, file, `http://127.0.0.1:${server.port}/${n}.xml`);
        const got = done ? (read ? read(object) : true) : null;
        // A signed text is not read in UTF-7, where a '+' begins other characters for this reader and none
        // for one that takes its bytes as ASCII.
        const expected = /^utf-?7$/i.test(row) && reader.startsWith('XmlDSig.') ? null : text;
        if (expected === null ? done || (kept && !kept(object)) : got !== (read ? expected : true))
          wrong.push(`${reader} ${JSON.stringify(row)}: ${JSON.stringify(got)} (xmllint ${JSON.stringify(text)})`);
      }
      // The string readers take the text as characters, and its declared name as the byte readers do.
      if (mark) continue;
      const xml = document(declaration(row), '<a>TEXT</a>', piece).toString('latin1');
      const dsig = new XmlDSig();
      if (dsig.LoadSignature(xml) !== (text !== null && !/^utf-?7$/i.test(row))) wrong.push(`XmlDSig.LoadSignature ${JSON.stringify(row)}`);
    }
  } finally {
    await server.stop();
  }
  const cells = rows.length * (Object.keys(readers).length + Object.keys(downloads).length + 1);
  assert.deepEqual(wrong, [], `${wrong.length} of ${cells}`);
  // Each refusal says why.
  const xml = new Xml();
  for (const [row, why] of [
    ['ISO_8859-1:1987', /no name that XML allows/],
    ['foo', /encoding: foo\r\n.*encoding that is not known/s],
    ['<?xml version="1.0" encoding="l1\'?>', /declaration is not well-formed, so the encoding/],
    ['<?xml version="1>0" encoding="l1\'?>', /gives no version of XML that is read here/],
    ['<?xml version="2.0"?>', /gives no version of XML that is read here/],
    ['UTF-16LE', /encoding: UTF-16LE\r\n.*encoding that the bytes are not in/s],
    ['IBM037', /encoding: IBM037\r\n.*does not read as written in the encoding that it names/s],
  ]) {
    assert.equal(xml.LoadXmlFile(folder.write('bad.xml', `${declaration(row)}<a/>`)), false);
    assert.match(xml.LastErrorText, why);
  }
  // The mark decides the text over a declaration of single bytes, in every reader (xmllint reads the
  // declared charset there).
  for (const [name, { template, make, load, read }] of Object.entries(readers)) {
    const object = make();
    const file = folder.write('marked.xml', documentAfterMark('utf-8', declared('windows-1252'), template, Buffer.from('é')));
    assert.equal(load(object, file), true, name);
    if (read) assert.equal(read(object), 'é', name);
  }
  const otherOrder = folder.write('bad.xml', documentAfterMark('utf-16be', declared('UTF-16LE'), '<a>TEXT</a>', hex('')));
  assert.equal(xml.LoadXmlFile(otherOrder), false);
  assert.match(xml.LastErrorText, /another byte order than the bytes are in/);
});

// Under a multi-byte charset every byte is part of a character read, or the load fails: none is left out.
// A lone FF, which Windows reads as U+F8F3 under code page 932, is no text of Shift_JIS.
test('a multi-byte charset reads every byte of an XML file as text, or refuses the file', () => {
  const folder = tempFolder();
  const sequences = [];
  for (let lead = 0x80; lead <= 0xff; lead++) {
    for (const next of [0x20, 0x30, 0x40, 0x7f, 0x80, 0xa1, 0xfe, 0xff]) sequences.push([lead, next]);
  }
  const wrong = [];
  for (const charset of ['Shift_JIS', 'EUC-JP', 'GBK', 'GB18030', 'Big5', 'EUC-KR', 'ks_c_5601-1987', 'ISO-2022-JP']) {
    for (const bytes of sequences) {
      const file = folder.write('mb.xml', Buffer.concat([Buffer.from(`${declared(charset)}<a>[`), Buffer.from(bytes),
        Buffer.from(charset === 'ISO-2022-JP' ? '\x1b(B ]</a>' : ' ]</a>')]));
      const xml = new Xml();
      if (!xml.LoadXmlFile(file)) continue;
      const text = xml.Content;
      // Two bytes are one character or two, a blank after them stays.
      if (!text.startsWith('[') || !text.endsWith(' ]') || text.length < 4 || (bytes[1] === 0x20 && text.length < 5))
        wrong.push(`${charset} ${Buffer.from(bytes).toString('hex')}: ${JSON.stringify(text)}`);
    }
  }
  assert.deepEqual(wrong, []);

  const xml = new Xml();
  assert.equal(xml.LoadXmlFile(folder.write('ff.xml', Buffer.concat([Buffer.from(`${declared('Shift_JIS')}<a>a`),
    hex('ff'), Buffer.from('b</a>')]))), false);
  const charset = Object.assign(new quorvan.Charset(), { ToCharset: 'shift_jis' });
  charset.ConvertFromUnicode('a\uf8f3b');
  assert.equal(charset.LastMethodSuccess, false);
});
