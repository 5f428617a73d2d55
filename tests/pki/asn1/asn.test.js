'use strict';

const assert = require('node:assert/strict');
const tls = require('node:tls');
const { X509Certificate } = require('node:crypto');
const { test } = require('node:test');
const { quorvan, tempFolder, run } = require('../../support');

const bytes = (hex) => Buffer.from(hex.replaceAll(' ', ''), 'hex');

function fromHex(hex) {
  const asn = new quorvan.Asn();
  assert.ok(asn.LoadBinary(bytes(hex)), asn.LastErrorText);
  return asn;
}

function derOfXml(xml) {
  const asn = new quorvan.Asn();
  assert.ok(asn.LoadAsnXml(xml), asn.LastErrorText);
  return asn.GetBinaryDer();
}

test('OpenSSL reads a structure built item by item', () => {
  const asn = new quorvan.Asn();
  asn.AppendInt(-129);
  asn.AppendBigInt('8001', 'hex');
  asn.AppendBool(true);
  asn.AppendOid('1.2.840.113549.1.1.1');
  asn.AppendSetR().AppendNull();
  asn.AppendContextConstructed(200);
  asn.GetLastSubItem().AppendOctets('YWJj', 'base64');
  // What the type cannot hold fails, and appends nothing.
  assert.equal(asn.AppendString(' Printable ', 'Zoë'), false);
  asn.AppendString(' Printable ', 'Zoe');
  asn.AppendTime('utc', '261218000000Z');

  const file = tempFolder().path('built.der');
  assert.ok(asn.WriteBinaryDer(file));
  const lines = String(run('openssl', ['asn1parse', '-inform', 'der', '-in', file])).trim().split('\n');
  assert.deepEqual(
    lines.map((line) => line.replace(/.*(prim|cons):/, '').replaceAll(' ', '')),
    ['SEQUENCE', 'INTEGER:-81', 'INTEGER:8001', 'BOOLEAN:255', 'OBJECT:rsaEncryption', 'SET', 'NULL', 'cont[200]', 'OCTETSTRING:abc', 'PRINTABLESTRING:Zoe', 'UTCTIME:261218000000Z'],
  );

  const again = new quorvan.Asn();
  assert.ok(again.LoadBinaryFile(file));
  assert.equal(again.GetEncodedDer('base64'), asn.GetBinaryDer().toString('base64'));
});

test('objects share the nodes of their tree', () => {
  const asn = fromHex('300b 0201ff 030200a0 06022a03');
  const [number, bits, oid] = [0, 1, 2].map((index) => asn.GetSubItem(index));
  assert.deepEqual([number.Tag, number.TagValue, number.IntValue, number.Constructed], ['integer', 2, -1, false]);
  assert.deepEqual([bits.GetEncodedContent('hex'), oid.ContentStr, asn.GetSubItem(3)], ['A0', '1.2.3', null]);

  number.BoolValue = true;
  bits.SetEncodedContent('AQID', 'base64');
  oid.ContentStr = '2.999';
  assert.deepEqual(asn.GetBinaryDer(), bytes('300d 0101ff 030400010203 06028837'));
  assert.equal(number.AppendNull(), false);
  assert.equal(asn.SetEncodedContent('00', 'hex'), false);

  assert.ok(asn.DeleteSubItem(1));
  assert.ok(asn.AppendSequence2() && asn.AppendNull());
  const data = new quorvan.BinData();
  assert.ok(asn.WriteBd(data) && asn.WriteBd(data));
  assert.deepEqual(data.GetBinary(), bytes('3002 0500 3002 0500'));
});

test('strings are converted by their type, and a character that the type lacks fails the call', () => {
  const cases = [
    ['utf8', 'é😀', '0c06 c3a9f09f9880'],
    ['bmp', 'é😀', '1e06 00e9d83dde00'],
    ['universal', '😀', '1c04 0001f600'],
    ['t61', 'aß', '1402 61fb'],
    ['numeric', '123 4', '1205 3132332034'],
    ['ia5', 'a@b', '1603 614062'],
    ['printable', 'Zoe', '1303 5a6f65'],
  ];
  for (const [type, text, hex] of cases) {
    const asn = new quorvan.Asn();
    assert.ok(asn.AppendString(type, text));
    assert.deepEqual(asn.GetSubItem(0).GetBinaryDer(), bytes(hex));
    assert.equal(fromHex(hex).ContentStr, text);
  }
  assert.equal(new quorvan.Asn().AppendString('bmpString', 'a'), false);

  // Each type, by a text that it cannot hold: AppendString fails, naming the type, and setting ContentStr
  // throws, keeping the content.
  const lacking = [['numeric', '12-3'], ['ia5', 'aé'], ['printable', 'Zoë'], ['visible', '日本x'], ['t61', '日本x']];
  for (const [type, text] of lacking) {
    const asn = new quorvan.Asn();
    assert.equal(asn.AppendString(type, text), false, type);
    assert.match(asn.LastErrorText, new RegExp(`character that the string type lacks[\\s\\S]*type: ${type}`), type);
    assert.equal(asn.NumSubItems, 0, type);

    assert.ok(asn.AppendString(type, '1'));
    const item = asn.GetSubItem(0);
    assert.throws(() => { item.ContentStr = text; }, RangeError, type);
    assert.equal(item.ContentStr, '1', type);
  }
});

test('BER is read and written with definite lengths', () => {
  assert.deepEqual(fromHex('3080 020105 0000 ffff').GetBinaryDer(), bytes('3003 020105'));
  assert.deepEqual(fromHex('048103 616263').GetBinaryDer(), bytes('048103 616263'));
  assert.equal(fromHex('9f81818101 00').TagValue, 0x204081);
});

test('damaged BER is refused', () => {
  const cases = [
    ['30', /invalid length passed/],
    ['0205 01', /\(F2\)/],
    ['0005', /tag is zero but length is not/],
    ['0000', /end-of-contents marker stands/],
    ['9f8181818101 00', /tag > 4 octets/],
    ['0485 0000000001 00', /more than 4 bytes/],
    ['3006 020105 0405 61', /\(F2\)/],
    ['3080 020105', /lacks its end-of-contents/],
    ['0480 0000', /primitive/],
    ['3080'.repeat(100000), /nested too deeply/],
  ];
  for (const [hex, reason] of cases) {
    const asn = fromHex('0500');
    assert.equal(asn.LoadBinary(bytes(hex)), false, hex.slice(0, 40));
    assert.match(asn.LastErrorText, reason);
    assert.equal(asn.GetBinaryDer().length, 0);
  }
});

test('no tree grows without limit', () => {
  const root = new quorvan.Asn();
  let depth = 1;
  for (let node = root.AppendSequenceR(); node; node = node.AppendSequenceR()) depth++;
  assert.equal(depth, 100);
  assert.ok(new quorvan.Asn().LoadBinary(root.GetBinaryDer()));

  assert.equal(root.LoadAsnXml('<set>'.repeat(100000)), false);
  assert.match(root.LastErrorText, /nested too deeply/);
});

test('the XML form', () => {
  const cases = [
    ['300c 020105 06032a0304 0500 a000', '<sequence><int>05</int><oid>1.2.3.4</oid><null /><contextSpecific tag="0" constructed="1"></contextSpecific></sequence>'],
    ['8001 41', '<contextSpecific tag="0" constructed="0">QQ==\r\n</contextSpecific>'],
    ['6102 c200', '<application tag="1" constructed="1"><private tag="2" constructed="0" /></application>'],
    ['0d03 018100', '<relativeOid>1.128</relativeOid>'],
    ['0c04 f09f9880', '<utf8>😀</utf8>'],
    ['1703 3c613e', '<utctime>&lt;a&gt;</utctime>', null],
    ['0101 01', '<bool>1</bool>', '0101 ff'],
    ['0201 ff', '<int>FF</int>', '0202 00ff'],
    ['0302 05a1', '<bits n="3">A0</bits>', '0302 00a0'],
    ['0301 00', '<bits n="0" />'],
    ['2480 04026162 040163 0000', '<octets>YWJj</octets>', '0403 616263'],
    ['1603 610062', '<ia5>a\uFFFDb</ia5>', '1602 6162'],
  ];
  for (const [hex, xml, back = hex] of cases) {
    assert.equal(fromHex(hex).AsnToXml(), xml);
    if (back) assert.deepEqual(derOfXml(xml), bytes(back));
  }

  assert.deepEqual(derOfXml('<set> <other/> <numeric>1a</numeric> <bits>00</bits> </set>'), bytes('3103 120131'));
  assert.equal(new quorvan.Asn().LoadAsnXml('<other/>'), false);
  for (const hex of ['0102 ffff', '0c01 ff', '0602 2a80', '0301 07']) assert.equal(fromHex(hex).AsnToXml(), null, hex);
});

test('real certificates survive the tree and the XML form', () => {
  for (const text of tls.rootCertificates.slice(0, 20)) {
    const der = new X509Certificate(text).raw;
    const asn = fromHex(der.toString('hex'));
    assert.deepEqual(asn.GetBinaryDer(), der);
    assert.deepEqual(derOfXml(asn.AsnToXml()), der);
  }
});
