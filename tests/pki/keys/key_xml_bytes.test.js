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
