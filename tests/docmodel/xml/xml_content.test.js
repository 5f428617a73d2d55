'use strict';

// Encoded, encrypted, compressed and binary content, against node:crypto and node:zlib.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const zlib = require('node:zlib');
const { test } = require('node:test');
const { tempFolder } = require('../../support');
const { load, compact } = require('./support');


function aes(create, bytes) {
  const cipher = create('aes-128-cbc', crypto.createHash('md5').update('pässword').digest(), Buffer.alloc(16));
  return Buffer.concat([cipher.update(bytes), cipher.final()]);
}

const stored = (xml) => Buffer.from(xml.Content, 'base64');
const holding = (bytes) => load(`<a>${bytes.toString('base64')}</a>`);

test('encoded words', () => {
  const xml = load('<a/>');
  const bytes = Buffer.from('a b\xe9', 'latin1');
  assert.ok(xml.BEncodeContent('iso-8859-1', bytes));
  assert.deepEqual([xml.Content, xml.DecodeContent()], ['=?iso-8859-1?B?YSBi6Q==?=', bytes]);
  // No name labels the word utf-8, which the bytes must be.
  assert.ok(!xml.QEncodeContent('', bytes));
  const utf8 = Buffer.from('a bé');
  assert.ok(xml.QEncodeContent('', utf8));
  assert.deepEqual([xml.Content, xml.DecodeContent()], ['=?utf-8?Q?a_b=C3=A9?=', utf8]);
  assert.ok(!xml.BEncodeContent('utf-8', Buffer.alloc(0)));
  assert.equal(xml.DecodeEntities('a &lt; &eacute; &#65;'), 'a < é A');
});

test('encrypted content survives a wrong password', () => {
  const xml = load('<a>1 &lt; 2</a>');
  assert.ok(xml.EncryptContent('pässword'));
  assert.equal(xml.Content, `${aes(crypto.createCipheriv, '1 < 2').toString('base64')}\r\n`);

  assert.ok(!xml.DecryptContent('wrong'));
  assert.ok(xml.DecryptContent('pässword'));
  assert.equal(compact(xml), '<a>1 &lt; 2</a>');
});

test('binary content that cannot be undone gives no bytes and no file', () => {
  const file = tempFolder().path('out');
  const bytes = Buffer.alloc(100, 0xff);
  const xml = holding(aes(crypto.createCipheriv, bytes));

  assert.equal(xml.GetBinaryContent(false, true, 'wrong').length, 0);
  assert.ok(!xml.LastMethodSuccess);
  assert.ok(!xml.SaveBinaryContent(file, true, true, 'pässword') && !fs.existsSync(file));

  assert.ok(xml.SaveBinaryContent(file, false, true, 'pässword'));
  assert.ok(xml.SetBinaryContentFromFile(file, false, false, ''));
  assert.deepEqual([stored(xml), xml.IsBase64], [bytes, true]);
});

test('zipped content', () => {
  const bytes = Buffer.from('a < b '.repeat(100));
  const xml = holding(zlib.deflateRawSync(bytes));
  assert.ok(xml.UnzipContent() && xml.ZipContent() && xml.Cdata);
  assert.deepEqual(zlib.inflateRawSync(stored(xml)), bytes);

  assert.ok(xml.SetBinaryContent(bytes, true, true, 'pässword'));
  assert.deepEqual(zlib.inflateRawSync(aes(crypto.createDecipheriv, stored(xml))), bytes);
  assert.deepEqual(xml.GetBinaryContent(true, true, 'pässword'), bytes);
  assert.ok(!holding(zlib.deflateRawSync(bytes).subarray(0, 8)).UnzipContent());
});

test('a zipped tree comes back with its white space', () => {
  const xml = load('<r k="v"><a> 1 </a><b><c/></b></r>', false);
  xml.Content = ' mixed ';
  const before = compact(xml);

  assert.ok(xml.ZipTree());
  assert.equal(xml.NumChildren, 0);
  assert.ok(zlib.inflateRawSync(stored(xml)).toString().endsWith(before));
  assert.ok(xml.UnzipTree());
  assert.equal(compact(xml), before);
});
