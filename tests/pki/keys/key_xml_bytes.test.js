'use strict';

// A key's XML given as bytes (a file, BinData) is read as every XML document is: whole in the encoding that
// its mark, zero bytes or declaration name, or refused. xmllint says which files are well-formed, openssl what
// the key is.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');
const { quorvan, run, succeeds, tempFolder } = require('../../support');
const { samples, pem } = require('./samples');

const hex = (digits) => Buffer.from(digits, 'hex');
const declared = (encoding) => (encoding ? `<?xml version="1.0" encoding="${encoding}"?>` : '');
const commented = (encoding, comment, key) =>
  Buffer.concat([Buffer.from(`${declared(encoding)}<!-- `), comment, Buffer.from(` -->${key}`)]);
const utf16 = (text, bigEndian) => {
  const le = Buffer.from(text, 'utf16le');
  if (bigEndian) for (let i = 0; i < le.length; i += 2) [le[i], le[i + 1]] = [le[i + 1], le[i]];
  return Buffer.concat([bigEndian ? hex('feff') : hex('fffe'), le]);
};

// name, the bytes of the file from the key's XML, whether it is read
const shapes = [
  ['utf-8', (key) => commented(null, Buffer.from('café'), key), true],
  ['utf-8 marked', (key) => Buffer.concat([hex('efbbbf'), commented('UTF-8', Buffer.from('café'), key)]), true],
  ['utf-16le marked', (key) => utf16(`${declared('UTF-16')}<!-- café -->${key}`, false), true],
  ['utf-16be marked', (key) => utf16(`${declared('UTF-16')}<!-- café -->${key}`, true), true],
  ['iso-8859-1', (key) => commented('ISO-8859-1', hex('e981'), key), true],
  ['windows-1252', (key) => commented('windows-1252', hex('9394'), key), true],
  ['lone high surrogate', (key) => commented(null, hex('eda080'), key), false],
  ['lone low surrogate', (key) => commented(null, hex('edb080'), key), false],
  ['high surrogate, then a letter', (key) => commented(null, hex('eda0bd41'), key), false],
  ['latin-1 undeclared', (key) => commented(null, hex('e9'), key), false],
  ['windows-1252 gap', (key) => commented('windows-1252', hex('81'), key), false],
];

const derOf = (args, input) => run('openssl', [...args, '-outform', 'der'], { input });
// A public key as openssl writes it, its curve by name.
const publicDer = (sample, der) =>
  sample === 'rsa'
    ? derOf(['pkey', '-pubin', '-inform', 'der', '-pubout'], der)
    : derOf(['ec', '-pubin', '-inform', 'der', '-param_enc', 'named_curve', '-pubout'], der);

test('key XML files and bytes are read whole in their encoding or refused, as xmllint and openssl read them', () => {
  const folder = tempFolder();
  const failures = [];
  for (const sample of ['rsa', 'p256']) {
    const text = pem(samples[sample]);
    const source = new quorvan.PrivateKey();
    succeeds(source, source.LoadPem(text));
    const privateXml = source.GetXml();
    const publicXml = source.GetPublicKey().GetXml();
    const pkcs8 = derOf(['pkcs8', '-topk8', '-nocrypt'], text);
    const spki = publicDer(sample, derOf(['pkey', '-pubout'], text));

    for (const [name, make, read] of shapes) {
      const privateFile = folder.write(`${sample}-${name}.xml`, make(privateXml));
      const publicFile = folder.write(`${sample}-${name}-public.xml`, make(publicXml));
      assert.equal(spawnSync('xmllint', ['--noout', privateFile]).status === 0, read, `xmllint on ${name}`);
      const bd = (file) => {
        const data = new quorvan.BinData();
        data.LoadFile(file);
        return data;
      };
      const rows = [
        ['PrivateKey.LoadXmlFile', () => new quorvan.PrivateKey(), (k) => k.LoadXmlFile(privateFile)],
        ['PrivateKey.LoadXml(path)', () => new quorvan.PrivateKey(), (k) => k.LoadXml(privateFile)],
        ['PrivateKey.LoadAnyFormatFile', () => new quorvan.PrivateKey(), (k) => k.LoadAnyFormatFile(privateFile, '')],
        ['PrivateKey.LoadAnyFormat', () => new quorvan.PrivateKey(), (k) => k.LoadAnyFormat(bd(privateFile), '')],
        ['PublicKey.LoadFromFile', () => new quorvan.PublicKey(), (k) => k.LoadFromFile(publicFile)],
        ['PublicKey.LoadBd', () => new quorvan.PublicKey(), (k) => k.LoadBd(bd(publicFile))],
      ];
      for (const [member, fresh, load] of rows) {
        const key = fresh();
        const loaded = load(key);
        const log = key.LastErrorText;
        const der = !loaded ? null : member.startsWith('Private') ? key.GetPkcs8() : publicDer(sample, key.GetDer(false));
        const wanted = member.startsWith('Private') ? pkcs8 : spki;
        const label = `${member} ${sample} ${name}`;
        if (read) {
          if (!loaded || !Buffer.from(der ?? []).equals(wanted)) failures.push(`${label}: ${loaded}`);
        } else if (loaded || !/byte offset \d+/.test(log)) {
          failures.push(`${label}: ${loaded}, offset ${/byte offset \d+/.test(log)}`);
        }
      }
    }
  }
  assert.deepEqual(failures, []);
});

// A string is characters already: every member that takes a key as a string reads its XML as Xml.LoadXml reads
// a string, whatever encoding the declaration names (.NET writes "utf-16" into the XML strings it makes). The
// same characters as the bytes of a file still get the whole-document check, which xmllint makes too.
test('key XML strings load whatever their declaration names; the same text as bytes is checked as a document', () => {
  const folder = tempFolder();
  const spkiOf = (sample, der) =>
    /^p\d/.test(sample)
      ? derOf(['ec', '-pubin', '-inform', 'der', '-param_enc', 'named_curve', '-pubout'], der)
      : derOf(['pkey', '-pubin', '-inform', 'der', '-pubout'], der);
  const spkiOfKey = (sample, key) => (key ? spkiOf(sample, Buffer.from(key.GetDer(false))) : null);
  // name, the string made of the key's XML without its declaration
  const strings = [
    ['utf-16 declared', (xml) => `<?xml version="1.0" encoding="utf-16"?>\r\n${xml}`],
    ['UTF-16LE declared, commented', (xml) => `<?xml version="1.0" encoding="UTF-16LE"?><!-- café 日本 -->${xml}`],
    ['iso-8859-1 declared, commented', (xml) => `<?xml version="1.0" encoding="ISO-8859-1"?><!-- café -->${xml}`],
    ['undeclared', (xml) => xml],
  ];
  // member, the samples it takes, whether it takes the private XML, the load, the public key loaded (null: none)
  const members = [
    ['PrivateKey.LoadXml', ['rsa', 'dsa', 'p256', 'ed25519'], true, (text) => {
      const key = new quorvan.PrivateKey();
      return [key, key.LoadXml(text), () => key.GetPublicKey()];
    }],
    ['PublicKey.LoadFromString', ['rsa', 'dsa', 'p256', 'ed25519'], false, (text) => {
      const key = new quorvan.PublicKey();
      return [key, key.LoadFromString(text), () => key];
    }],
    ['SshKey.FromXml', ['rsa', 'dsa', 'p256', 'ed25519'], true, (text) => {
      const key = new quorvan.SshKey();
      const loaded = key.FromXml(text);
      const publicKey = new quorvan.PublicKey();
      return [key, loaded, () => (publicKey.LoadFromString(key.ToXml()) ? publicKey : null)];
    }],
    ...['Rsa', 'Dsa'].flatMap((name) => [
      [`${name}.ImportPrivateKey`, [name.toLowerCase()], true, (text) => {
        const key = new quorvan[name]();
        return [key, key.ImportPrivateKey(text), () => key.ExportPublicKeyObj()];
      }],
      [`${name}.ImportPublicKey`, [name.toLowerCase()], false, (text) => {
        const key = new quorvan[name]();
        return [key, key.ImportPublicKey(text), () => key.ExportPublicKeyObj()];
      }],
    ]),
    ['Rsa.VerifyPrivateKey', ['rsa'], true, (text) => {
      const key = new quorvan.Rsa();
      return [key, key.VerifyPrivateKey(text), null];
    }],
    ['Dkim.LoadPublicKey', ['rsa'], false, (text) => {
      const dkim = new quorvan.Dkim();
      return [dkim, dkim.LoadPublicKey('s', 'example.test', text), null];
    }],
  ];
  const failures = [];
  for (const sample of ['rsa', 'dsa', 'p256', 'ed25519']) {
    const source = new quorvan.PrivateKey();
    succeeds(source, source.LoadPem(pem(samples[sample])));
    const bare = (xml) => xml.replace(/^<\?xml[^>]*\?>\s*/, '');
    const xmlOf = { true: bare(source.GetXml()), false: bare(source.GetPublicKey().GetXml()) };
    const wanted = spkiOf(sample, derOf(['pkey', '-pubout'], pem(samples[sample])));
    for (const [shape, make] of strings) {
      for (const [member, takes, isPrivate, load] of members) {
        if (!takes.includes(sample)) continue;
        const [object, loaded, loadedKey] = load(make(xmlOf[isPrivate]));
        const got = loaded && loadedKey ? spkiOfKey(sample, loadedKey()) : null;
        if (!loaded || (loadedKey && !wanted.equals(got ?? Buffer.alloc(0))))
          failures.push(`${member} ${sample} ${shape}: ${loaded} ${object.LastErrorText.split('\n').filter((l) => /declar|encoding/.test(l)).join(' ')}`);
      }
    }
    // The UTF-8 bytes of a text that declares UTF-16 are not in it: xmllint refuses the file, and so does every
    // reader of key bytes.
    const file = folder.write(`${sample}.xml`, strings[0][1](xmlOf.true));
    const publicFile = folder.write(`${sample}-public.xml`, strings[0][1](xmlOf.false));
    assert.notEqual(spawnSync('xmllint', ['--noout', file]).status, 0);
    const data = new quorvan.BinData();
    succeeds(data, data.LoadFile(file));
    for (const [member, object, load] of [
      ['PrivateKey.LoadXmlFile', new quorvan.PrivateKey(), (key) => key.LoadXmlFile(file)],
      ['PrivateKey.LoadXml(path)', new quorvan.PrivateKey(), (key) => key.LoadXml(file)],
      ['PrivateKey.LoadAnyFormat', new quorvan.PrivateKey(), (key) => key.LoadAnyFormat(data, '')],
      ['PublicKey.LoadFromFile', new quorvan.PublicKey(), (key) => key.LoadFromFile(publicFile)],
      ['Dkim.LoadPublicKeyFile', new quorvan.Dkim(), (dkim) => dkim.LoadPublicKeyFile('s', 'example.test', publicFile)],
    ]) {
      if (load(object) || !object.LastErrorText.includes('names an encoding that the bytes are not in'))
        failures.push(`${member} ${sample} bytes declared utf-16: taken`);
    }
  }
  assert.deepEqual(failures, []);
});
