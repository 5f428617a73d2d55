'use strict';

const assert = require('node:assert/strict');
const tls = require('node:tls');
const { X509Certificate } = require('node:crypto');
const { test } = require('node:test');
const { spawnSync } = require('node:child_process');
const { quorvan, tempFolder, run, python } = require('../../support');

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
  // Its XML form gives the same bytes back, the negative INTEGER as itself.
  const fromXml = new quorvan.Asn();
  assert.ok(fromXml.LoadAsnXml(again.AsnToXml()), fromXml.LastErrorText);
  assert.equal(fromXml.GetEncodedDer('hex').toLowerCase(), asn.GetBinaryDer().toString('hex'));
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
    ['t61', 'aß€', '1403 61df80'],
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

test('each string type is held to its repertoire, PrintableString as OpenSSL holds it', () => {
  const folder = tempFolder();
  const key = folder.path('key.pem');
  run('openssl', ['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', key]);
  // A country name is a PrintableString; openssl req refuses "illegal characters" in it.
  const opensslTakes = (c) =>
    spawnSync('openssl', ['req', '-new', '-key', key, '-subj', `/C=D${c === '/' ? '\\/' : c}/CN=x`, '-noout'], { stdio: 'ignore' }).status === 0;
  for (let code = 0x20; code < 0x7f; code++) {
    const c = String.fromCharCode(code);
    if ('+\\='.includes(c)) continue;  // Signs of the -subj syntax itself.
    assert.equal(new quorvan.Asn().AppendString('printable', `D${c}`), opensslTakes(c), JSON.stringify(c));
  }

  const cases = [
    ['printable', "Az 09 '()+,-./:=?", true],
    ['printable', 'a\tb', false],
    ['visible', ' ~@_*', true],
    ['visible', 'a\tb', false],
    ['visible', 'a\x7fb', false],
    ['ia5', 'a@b\t\x01\x7f', true],
    ['ia5', 'a\x80', false],
    ['numeric', '0 9', true],
    ['numeric', '1.5', false],
  ];
  for (const [type, text, holds] of cases) {
    const asn = new quorvan.Asn();
    assert.equal(asn.AppendString(type, text), holds, `${type} ${JSON.stringify(text)}`);
    assert.equal(asn.NumSubItems, holds ? 1 : 0);
  }

  // The same check stands in the name writers: a request never carries what its type lacks.
  const csr = new quorvan.Csr();
  assert.throws(() => { csr.Country = 'D@'; }, RangeError);
  assert.equal(csr.SetSubjectField('2.5.4.5', 'a_b', 'PrintableString'), false);
  assert.match(csr.LastErrorText, /lacks/);
  csr.Country = 'D?';
  csr.CommonName = 'x';
  const k = new quorvan.PrivateKey();
  assert.ok(k.LoadPemFile(key), k.LastErrorText);
  const file = folder.path('req.csr');
  require('node:fs').writeFileSync(file, csr.GenCsrPem(k));
  assert.match(run('openssl', ['req', '-in', file, '-noout', '-subject']).toString(), /C ?= ?D\?/);
});

test('a string that is not text of its type fails its reader, naming the type, and loses no byte', () => {
  // Python's codecs decide the UTF-16 and UTF-32 types, and a legacy 8-bit type that is not UTF-8 is read as
  // code page 1252, whole or not at all.
  const cases = [
    ['0c03 618162', 'UTF8String', 'utf-8'],
    ['0c04 636166e9', 'UTF8String', 'utf-8'],
    ['0c04 61eda080', 'UTF8String', 'utf-8'],
    ['1303 618162', 'PrintableString', 'cp1252'],
    ['1603 618162', 'IA5String', 'cp1252'],
    ['1a03 618d62', 'VisibleString', 'cp1252'],
    ['1e03 006100', 'BMPString', 'utf-16-be'],
    ['1e02 d800', 'BMPString', 'utf-16-be'],
    ['1e04 dc00d800', 'BMPString', 'utf-16-be'],
    ['1c04 00110000', 'UniversalString', 'utf-32-be'],
    ['1c04 0000d800', 'UniversalString', 'utf-32-be'],
    ['1c03 000061', 'UniversalString', 'utf-32-be'],
    ['1403 618162', 'T61String', 'cp1252'],
    ['1401 9d', 'T61String', 'cp1252'],
    ['1404 636166e9', null, 'cp1252'],
    ['1405 636166c265', null, 'cp1252'],
    ['0c05 636166c3a9', null, 'utf-8'],
    ['1304 636166e9', null, 'cp1252'],
    ['1e04 d83dde00', null, 'utf-16-be'],
    ['1c04 0001f600', null, 'utf-32-be'],
  ];
  const peer = python(
    "out = []\nfor h, c in data:\n  try: out.append(bytes.fromhex(h).decode(c) if c else None)\n  except Exception: out.append(False)\nprint(json.dumps(out))",
    cases.map(([hex, , codec]) => [hex.split(' ')[1], codec]),
  );
  for (const [i, [hex, type, codec]] of cases.entries()) {
    const asn = fromHex(hex);
    const text = asn.ContentStr;
    if (codec) assert.equal(text === null, peer[i] === false, hex);
    if (type === null) {
      assert.notEqual(text, null, `${hex}: ${asn.LastErrorText}`);
      if (codec) assert.equal(text, peer[i], hex);
      continue;
    }
    assert.equal(text, null, hex);
    assert.match(asn.LastErrorText, new RegExp(`not text of its string type[\\s\\S]*type: ${type}`), hex);
    // Every such string takes the XML form of a type without an element of its own, its tag and its bytes,
    // and comes back from it as it was.
    const xml = asn.AsnToXml();
    assert.match(xml, new RegExp(`^<universal tag="${parseInt(hex, 16) >> 8}" constructed="0">`), hex);
    assert.deepEqual(derOfXml(xml), bytes(hex), hex);
  }
});

test('T61String is code page 1252 in every reader and writer, as OpenSSL writes and shows it', () => {
  // Python's cp1252 is the table. Each byte but NUL, alone: read, written back, and through the XML form.
  const table = python(
    "out = []\nfor b in data:\n  try: out.append(bytes([b]).decode('cp1252'))\n  except Exception: out.append(None)\nprint(json.dumps(out))",
    Array.from({ length: 255 }, (_, i) => i + 1),
  );
  for (const [i, text] of table.entries()) {
    const hex = `1401${(i + 1).toString(16).padStart(2, '0')}`;
    const read = fromHex(hex);
    assert.equal(read.ContentStr, text, hex);
    if (text === null) {
      assert.match(read.LastErrorText, /not text of its string type[\s\S]*type: T61String/, hex);
      continue;
    }
    const written = new quorvan.Asn();
    assert.ok(written.AppendString('t61', text), hex);
    assert.deepEqual(written.GetSubItem(0).GetBinaryDer(), bytes(hex), hex);
    const xml = read.AsnToXml();
    assert.equal(xml, `<t61>${text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')}</t61>`, hex);
    // The XML reader trims blanks around the text of any element.
    if (text.trim() !== text) continue;
    const back = new quorvan.Asn();
    assert.ok(back.LoadAsnXml(xml), hex);
    assert.deepEqual([back.GetBinaryDer(), back.ContentStr, back.AsnToXml()], [bytes(hex), text, xml], hex);
  }

  // What is written reads as the same text at OpenSSL, which shows a T61String as Latin-1, and back here.
  let latin1 = '';
  for (let code = 0x21; code < 0x100; code++) if (code < 0x7f || code >= 0xa0) latin1 += String.fromCharCode(code);
  const asn = new quorvan.Asn();
  assert.ok(asn.AppendString('t61', 'café Zürich') && asn.AppendString('t61', latin1));
  const file = tempFolder().path('t61.der');
  assert.ok(asn.WriteBinaryDer(file));
  const shown = run('openssl', ['asn1parse', '-inform', 'der', '-in', file]).toString('latin1');
  assert.deepEqual([...shown.matchAll(/T61STRING +:(.*)\n/g)].map((m) => m[1]), ['café Zürich', latin1]);
  const xml = asn.AsnToXml();
  assert.ok(xml.startsWith('<sequence><t61>café Zürich</t61>'), xml);
  const again = new quorvan.Asn();
  assert.ok(again.LoadAsnXml(xml));
  assert.deepEqual([again.GetSubItem(0).ContentStr, again.AsnToXml(), again.GetBinaryDer()], ['café Zürich', xml, asn.GetBinaryDer()]);

  // A character that the code page lacks fails wherever it is written, and the XML reader names it.
  for (const text of ['日本', 'ǖ', 'e\u0301', 'Ł']) assert.equal(new quorvan.Asn().AppendString('t61', text), false, text);
  for (const xml of ['<t61>Łódź</t61>', '<sequence><int>01</int><t61>Łódź</t61></sequence>']) {
    const loaded = new quorvan.Asn();
    assert.equal(loaded.LoadAsnXml(xml), false, xml);
    assert.match(loaded.LastErrorText, /character that the string type lacks[\s\S]*type: t61/, xml);
  }
});

test('the XML reader holds every string element to its type, and the writer gives it only text that its type holds', () => {
  // Text that the type lacks fails the load, naming the element, and leaves no string without a character.
  const refused = [
    ['printable', 'café'], ['printable', 'a@b'], ['printable', 'a_b'], ['ia5', 'café'], ['ia5', '日本'],
    ['visible', 'a\tb'], ['numeric', '1.5'], ['t61', 'Ł'],
  ];
  for (const [element, text] of refused) {
    for (const xml of [`<${element}>${text}</${element}>`, `<sequence><int>01</int><${element}>${text}</${element}></sequence>`]) {
      const loaded = new quorvan.Asn();
      assert.equal(loaded.LoadAsnXml(xml), false, xml);
      assert.match(loaded.LastErrorText, new RegExp(`character that the string type lacks[\\s\\S]*type: ${element}`), xml);
    }
  }
  // What each type holds loads, and OpenSSL reads the same text.
  const held = [['printable', "Az 09 '()+,-./:=?", 'PRINTABLESTRING'], ['ia5', 'a@b_c', 'IA5STRING'],
    ['visible', 'a@b~', 'VISIBLESTRING'], ['numeric', '0 9', 'NUMERICSTRING'], ['utf8', 'café 日本', 'UTF8STRING']];
  const asn = new quorvan.Asn();
  assert.ok(asn.LoadAsnXml(`<sequence>${held.map(([e, t]) => `<${e}>${t}</${e}>`).join('')}</sequence>`), asn.LastErrorText);
  const file = tempFolder().path('held.der');
  assert.ok(asn.WriteBinaryDer(file));
  const shown = run('openssl', ['asn1parse', '-inform', 'der', '-in', file]).toString();
  assert.deepEqual([...shown.matchAll(/prim: (\w+) +:(.*)\n/g)].map((m) => [m[1], m[2]]),
    held.map(([, text, type]) => [type, text]));

  // A string that a writer filled with text its type lacks keeps the generic form in XML, and comes back
  // from it as the same bytes.
  for (const hex of ['1303 614062', '1305 636166c3a9', '1605 636166c3a9', '1204 312e3530']) {
    const xml = fromHex(hex).AsnToXml();
    assert.match(xml, new RegExp(`^<universal tag="${parseInt(hex, 16) >> 8}" constructed="0">`), hex);
    assert.deepEqual(derOfXml(xml), bytes(hex), hex);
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
    ['1703 3c613e', '<universal tag="23" constructed="0">PGE+\r\n</universal>'],
    ['170d 3236313231383030303030305a', '<utctime>261218000000Z</utctime>'],
    ['0101 01', '<bool>1</bool>', '0101 ff'],
    // An `int` is a magnitude, so a negative INTEGER goes in the generic form and comes back as itself:
    // -1, -128 and 255.
    ['0201 ff', '<universal tag="2" constructed="0">/w==\r\n</universal>'],
    ['0201 80', '<universal tag="2" constructed="0">gA==\r\n</universal>'],
    ['0202 00ff', '<int>00FF</int>'],
    ['0302 05a1', '<bits n="3">A0</bits>', '0302 00a0'],
    ['0301 00', '<bits n="0" />'],
    ['2480 04026162 040163 0000', '<octets>YWJj</octets>', '0403 616263'],
    ['1603 610062', '<universal tag="22" constructed="0">YQBi\r\n</universal>'],
    ['0c01 ff', '<universal tag="12" constructed="0">/w==\r\n</universal>'],
  ];
  for (const [hex, xml, back = hex] of cases) {
    assert.equal(fromHex(hex).AsnToXml(), xml);
    if (back) assert.deepEqual(derOfXml(xml), bytes(back));
  }

  assert.deepEqual(derOfXml('<set> <other/> <numeric>1</numeric> <bits>00</bits> </set>'), bytes('3103 120131'));
  // A hand-written `int` is a magnitude.
  assert.deepEqual(derOfXml('<int>FF</int>'), bytes('0202 00ff'));
  assert.equal(new quorvan.Asn().LoadAsnXml('<other/>'), false);
  for (const hex of ['0102 ffff', '0602 2a80', '0301 07']) assert.equal(fromHex(hex).AsnToXml(), null, hex);
});

test('an XML value that cannot be read as its type fails the load and leaves no node, wherever it stands', () => {
  const unreadable = [
    '<int>zz</int>',
    '<int>0x05</int>',
    '<bits n="3">G0</bits>',
    '<bool>yes</bool>',
    '<bool>1a</bool>',
    '<bool />',
    '<oid>1.2.x</oid>',
    '<oid>9.1</oid>',
    '<relativeOid>a</relativeOid>',
    '<utctime>garbage text</utctime>',
    '<utctime>261318000000Z</utctime>',
    '<octets>QUJDR</octets>',
    '<octets>QQ==QUJD</octets>',
    '<contextSpecific tag="zz">AQI=</contextSpecific>',
    '<universal tag="0" constructed="0" />',
    '<universal tag="4" constructed="0">QQ=</universal>',
  ];
  for (const element of unreadable) {
    for (const xml of [element, `<sequence><int>01</int>${element}</sequence>`, `<set><sequence>${element}</sequence></set>`]) {
      const asn = fromHex('020107');
      assert.equal(asn.LoadAsnXml(xml), false, xml);
      assert.match(asn.LastErrorText, /cannot be read as its type|not one that an item can have/, xml);
      assert.equal(asn.GetBinaryDer().length, 0, xml);
      assert.equal(asn.NumSubItems, 0, xml);
    }
  }

  // The forms the reader takes, as OpenSSL shows the values; whitespace and line breaks are skipped.
  const taken = [
    ['<int>5</int>', 'INTEGER:05'],
    ['<int> 01 00 </int>', 'INTEGER:0100'],
    ['<bool>0</bool>', 'BOOLEAN:0'],
    ['<bool>-2</bool>', 'BOOLEAN:255'],
    ['<oid>2.999.1</oid>', 'OBJECT:2.999.1'],
    ['<utctime>2612180000Z</utctime>', 'UTCTIME:2612180000Z'],
    ['<utctime>261218000000+0100</utctime>', 'UTCTIME:261218000000+0100'],
    ['<octets>YW\r\nJj</octets>', 'OCTETSTRING:abc'],
    ['<octets>YWI</octets>', 'OCTETSTRING:ab'],
  ];
  const file = tempFolder().path('taken.der');
  const asn = new quorvan.Asn();
  assert.ok(asn.LoadAsnXml(`<sequence>${taken.map(([xml]) => xml).join('')}<int /><bits>00</bits><other>1</other></sequence>`), asn.LastErrorText);
  assert.ok(asn.WriteBinaryDer(file));
  const lines = String(run('openssl', ['asn1parse', '-inform', 'der', '-in', file])).trim().split('\n');
  assert.deepEqual(
    lines.map((line) => line.replace(/.*(prim|cons):/, '').replaceAll(' ', '')),
    ['SEQUENCE', ...taken.map(([, shown]) => shown)],
  );

  // An empty UTCTime stands for the time of the load.
  const now = new quorvan.Asn();
  assert.ok(now.LoadAsnXml('<utctime />'));
  assert.match(now.GetBinaryDer().toString('latin1'), /^\x17\x0d\d{12}Z$/);
});

test('real certificates survive the tree and the XML form', () => {
  for (const text of tls.rootCertificates.slice(0, 20)) {
    const der = new X509Certificate(text).raw;
    const asn = fromHex(der.toString('hex'));
    assert.deepEqual(asn.GetBinaryDer(), der);
    assert.deepEqual(derOfXml(asn.AsnToXml()), der);
  }
});
