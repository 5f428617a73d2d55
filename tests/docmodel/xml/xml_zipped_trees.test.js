'use strict';

// A tree that another program deflated comes back as the tree it was, by xmllint's account.

const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { test } = require('node:test');
const { run, tempFolder } = require('../../support');
const { load } = require('./support');

const canonical = (path) => run('xmllint', ['--c14n', path]).toString();

test('UnzipTree takes a tree deflated by node:zlib, with or without its declaration', () => {
  const folder = tempFolder();
  const tree = '<r k="v"><x>a &amp; b &lt; é</x><y a="1&quot;"/><z><![CDATA[<raw>]]></z></r>';
  const expected = canonical(folder.write('tree.xml', tree));
  for (const text of [tree, `<?xml version="1.0" encoding="utf-8"?>\n${tree}`]) {
    const xml = load(`<r k="v">${zlib.deflateRawSync(Buffer.from(text)).toString('base64')}</r>`);
    assert.ok(xml.UnzipTree(), xml.LastErrorText);
    xml.EmitCompact = true;
    assert.equal(canonical(folder.write('ours.xml', xml.GetXml())), expected);
  }
  assert.ok(!load(`<r>${zlib.deflateRawSync(Buffer.from(tree)).subarray(0, 12).toString('base64')}</r>`).UnzipTree());
});
