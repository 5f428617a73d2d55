'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan } = require('../../support');
const { load, compact } = require('../xml/support');

const { Xmp, StringArray } = quorvan;

const strings = (array) => Array.from({ length: array.Count }, (_, i) => array.GetString(i));
const descriptions = (document) => compact(document.FirstChild()).replace(/^<.*?>|<\/rdf:RDF>$/g, '');

test('arrays and both forms of structure', () => {
  const xmp = new Xmp();
  const document = xmp.NewXmp();
  const values = new StringArray();
  values.Append('a & <b>');
  xmp.AddNsMapping(' xmlns:my', 'urn:my');

  assert.ok(xmp.AddArray(document, 'RDF:Seq', 'my:l><x', values) && xmp.AddSimpleInt(document, 'my:lx', 7));
  assert.ok(xmp.AddStructProp(document, 'my:s', 'my:f', '1'));
  xmp.StructInnerDescrip = false;
  assert.ok(xmp.AddStructProp(document, 'my:t', 'my:g', '2'));
  assert.equal(
    descriptions(document),
    '<rdf:Description rdf:about="" xmlns:my="urn:my">' +
      '<my:lx><rdf:Seq><rdf:li>a &amp; &lt;b&gt;</rdf:li><rdf:li>7</rdf:li></rdf:Seq></my:lx>' +
      '<my:s><rdf:Description><my:f>1</my:f></rdf:Description></my:s>' +
      '<my:t rdf:parseType="Resource"><my:g>2</my:g></my:t></rdf:Description>',
  );

  assert.deepEqual(strings(xmp.GetArray(document, 'my:lx')), ['a & <b>', '7']);
  assert.deepEqual(strings(xmp.GetStructPropNames(document, 'my:s')), ['my:f']);
  assert.equal(xmp.GetStructValue(xmp.GetProperty(document, 'my:s'), 'my:t', 'my:g'), '2');
  assert.ok(xmp.RemoveStructProp(document, 'my:s', 'my:f') && !xmp.RemoveStructProp(document, 'my:none', 'my:f'));
  assert.equal(xmp.GetStructValue(document, 'my:s', 'my:f'), null);

  assert.ok(xmp.RemoveArray(document, 'my:lx') && xmp.RemoveStruct(document, 'my:s') && xmp.RemoveStruct(document, 'my:t'));
  assert.ok(xmp.RemoveSimple(document, 'dc:none') && xmp.GetArray(document, 'dc:none') === null);
  assert.equal(descriptions(document), '');
});

test('properties that are attributes are read, updated and kept', () => {
  const xmp = new Xmp();
  const document = load('<m><rdf:RDF><rdf:Description xmlns:a="u" a:n="1"><a:e>2</a:e></rdf:Description></rdf:RDF></m>');

  assert.deepEqual(['a:n', 'a:e', 'a:none'].map((name) => xmp.GetSimpleInt(document, name)), [1, 2, -1]);
  assert.ok(xmp.AddSimpleStr(document, 'a:n', '3') && xmp.RemoveSimple(document, 'a:e'));
  assert.equal(descriptions(document), '<rdf:Description xmlns:a="u" a:n="3"/>');
});
