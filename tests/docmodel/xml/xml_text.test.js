'use strict';

// Loading and saving XML.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, tempFolder, runText } = require('../../support');
const { generator } = require('../generate');
const { load, compact } = require('./support');

const { Xml, StringBuilder, BinData } = quorvan;

// An element is [tag, attributes, text, children]; only leaves have text.
function randomElement(random, depth) {
  const children = depth > 0 ? random.some(6, () => randomElement(random, depth - 1)) : [];
  const attributes = Object.fromEntries(random.some(3, () => [random.pick(['a', 'b', 'é']), random.text()]));
  return [random.pick(['x', 'long-element.name_1', 'ü']), attributes, children.length ? '' : random.text(), children];
}

function write(xml, [tag, attributes, text, children], useCdata) {
  Object.assign(xml, { Tag: tag, Content: text, Cdata: useCdata });
  for (const [name, value] of Object.entries(attributes)) xml.AddAttribute(name, value);
  for (const child of children) write(xml.NewChild('child', ''), child, useCdata);
  return xml;
}

function read(xml) {
  const each = (length, get) => Array.from({ length }, (_, i) => get(i));
  const attributes = each(xml.NumAttributes, (i) => [xml.GetAttributeName(i), xml.GetAttributeValue(i)]);
  return [xml.Tag, Object.fromEntries(attributes), xml.Content, each(xml.NumChildren, (i) => read(xml.GetChild(i)))];
}

const readInPython = `
import json, sys, xml.etree.ElementTree as E
def read(e): return [e.tag, e.attrib, '' if len(e) else e.text or '', [read(c) for c in e]]
root = E.parse(sys.argv[1]).getroot()
print(json.dumps([read(root), E.tostring(root, 'unicode')]))`;

test('xmllint and Python read what is written, and the reverse', () => {
  const file = tempFolder().path('a.xml');
  const random = generator(11);
  const tree = ['root', {}, '', Array.from({ length: 10 }, () => randomElement(random, 3))];

  for (const [settings, useCdata] of [
    [{}, false],
    [{ EmitCompact: true, EmitBom: true }, true],
    [{ Encoding: 'iso-8859-1' }, false],
    [{ Encoding: 'utf-16', EmitBom: true }, true],
  ]) {
    assert.ok(Object.assign(write(new Xml(), tree, useCdata), settings).SaveXml(file));
    const [seen, rewritten] = JSON.parse(runText('python3', ['-c', readInPython, file]));
    assert.deepEqual(seen, tree);
    assert.deepEqual(read(load(rewritten, false)), tree);

    for (const encoding of ['utf-8', 'utf-16', 'windows-1252'].slice(0, useCdata ? 2 : 3)) {
      runText('xmllint', ['--encode', encoding, '--output', `${file}.out`, file]);
      const xml = new Xml();
      assert.ok(xml.LoadXmlFile2(`${file}.out`, false));
      assert.deepEqual(read(xml), tree);
    }
  }
});

test('writes the exact indented and compact forms', () => {
  const xml = load(`<?xml standalone='yes' version="1.0"?><!DOCTYPE r [<!ENTITY e "a>b"><!-- it's > -->]>
    <r k='"&#10;'>t<?xml-stylesheet href="a>b"?><a><b>&e;&#233;</b></a><?pi x?><c></c></r>`);
  const head = '<?xml version="1.0" encoding="utf-8" standalone="yes"?>\r\n<?xml-stylesheet href="a>b"?>\r\n';
  const doctype = `<!DOCTYPE r [<!ENTITY e "a>b"><!-- it's > -->]>\n`;

  assert.equal(
    xml.GetXml(),
    `${head}${doctype}\r\n<?pi x?>\n\r\n<r k="&quot;&#xA;">t\r\n    <a>\r\n        <b>&e;&#233;</b>\r\n    </a>\r\n    <c/>\r\n</r>\r\n`,
  );
  assert.equal(xml.LastChild().GetXml(), '\r\n<c/>\r\n');
  xml.EmitCompact = true;
  assert.equal(xml.GetXml(), `${head}${doctype}<?pi x?>\n<r k="&quot;&#xA;">t<a><b>&e;&#233;</b></a><c/></r>`);

  xml.AddStyleSheet(' <?xml-stylesheet type="css"?> ');
  assert.deepEqual([xml.RemoveStyleSheet('href', 'a'), xml.RemoveStyleSheet('type', '*'), xml.RemoveStyleSheet('*', '*')], [0, 1, 1]);
  xml.Clear();
  assert.equal(xml.GetXml(), '<?xml version="1.0" encoding="utf-8"?>\r\n<unnamed/>\r\n');
  // The empty declaration of earlier versions is replaced, not kept as a second one.
  assert.equal(load('<?xml?>\n<r/>').GetXml(), '<?xml version="1.0" encoding="utf-8"?>\r\n<r/>\r\n');
});

test('parsing never fails', () => {
  for (const [text, trimmed, untrimmed = trimmed] of [
    ['no markup', '<empty/>'],
    ['x<a><!-- c --><b></other></a><second/>', '<a><b/></a>'],
    ['<a>  x  <b/>  y  </a>', '<a>x y<b/></a>', '<a>x    y<b/></a>'],
    ['<a>   </a>', '<a/>', '<a>   </a>'],
    ['<a>&lt;<![CDATA[1<2]]> &amp; <![CDATA[3]]> </a>', '<a><![CDATA[<1<2&3]]></a>', '<a><![CDATA[<1<2 & 3]]></a>'],
    [`<a x=1 y='2' z>`, '<a x="1 y=" A2="" z=""/>'],
    ['<a v="&#233;&#xe9;&amp;lt;&#0;&x;"/>', '<a v="éé&amp;lt;&amp;#0;&amp;x;"/>'],
    ['<a><b><![CDATA[cut', '<a><b><![CDATA[cut]]></b></a>'],
  ]) {
    assert.equal(compact(load(text)), trimmed);
    assert.equal(compact(load(text, false)), untrimmed);
  }
});

test('a character that the encoding lacks is never dropped', () => {
  for (const [text, saved] of [
    ['<a b="€">é😀</a>', '<a b="&#8364;">\xe9&#128512;</a>'],
    ['<€/>', ''],
    ['<a><![CDATA[€]]></a>', ''],
  ]) {
    const xml = Object.assign(load(text), { Encoding: 'iso-8859-1', EmitXmlDecl: false, EmitCompact: true });
    const bytes = new BinData();
    assert.equal(xml.GetXmlBd(bytes), saved !== '');
    assert.equal(bytes.GetBinary().toString('latin1'), saved);
  }
});

// A text names a file only below 100 bytes, so the file is named from its own folder, which may lie deep.
test('only LoadXml takes a text for the name of a file', () => {
  process.chdir(tempFolder().path());
  const file = 'a.XML';
  fs.writeFileSync(file, '<fromFile/>');
  const xml = load(file);
  assert.ok(!xml.LoadXml('missing.xml'));
  assert.equal(xml.Tag, 'fromFile');

  const name = new StringBuilder();
  name.Append(file);
  assert.ok(xml.LoadSb(name, true));
  assert.equal(xml.Tag, 'empty');
});

test('no depth overflows the stack', () => {
  const text = `${'<a>'.repeat(200000)}<end/>${'</a>'.repeat(200000)}`;
  const xml = load(text);
  assert.ok(compact(xml) === text);
  assert.equal(xml.SearchForTag(null, 'end').TagPath.length, 199999 * 2 + 3);
  xml.RemoveAllChildren();
});

// A load whose text could not be read back fails and keeps the tree it had; the modified form of a surrogate
// pair is read as its character. xmllint reads each document that loads as the text it gives.
test('bytes that are not UTF-8 text fail every loader of bytes and files, keeping the old tree', () => {
  const folder = tempFolder();
  const utf8 = (hex) => Buffer.concat([Buffer.from('<a>x'), Buffer.from(hex, 'hex'), Buffer.from('</a>')]);
  // [what, bytes, text read, or null where the load fails]
  const rows = [
    ['UTF-8', utf8('c3a9f09f9880'), 'xé😀'],
    ['the modified form of a pair', utf8('eda0bdedb880'), 'x😀'],
    ['a lone encoded surrogate', utf8('eda0bd'), null],
    ['Latin-1 under no declaration', Buffer.from('<a>x\xe9</a>', 'latin1'), null],
    ['a byte cut from its character', utf8('e282'), null],
  ];
  const declaredLatin1 = Buffer.from('<?xml version="1.0" encoding="iso-8859-1"?><a>x\xe9</a>', 'latin1');
  const loaders = {
    LoadBd: (xml, bytes) => { const data = new BinData(); data.AppendBinary(bytes); return xml.LoadBd(data, true); },
    LoadXmlFile: (xml, bytes, file) => (fs.writeFileSync(file, bytes), xml.LoadXmlFile(file)),
    LoadXmlFile2: (xml, bytes, file) => (fs.writeFileSync(file, bytes), xml.LoadXmlFile2(file, true)),
    'LoadXml of a path': (xml, bytes, file) => (fs.writeFileSync(file, bytes), xml.LoadXml(file)),
  };
  for (const [loader, loadInto] of Object.entries(loaders)) {
    // A file is read in the charset it declares; the bytes of LoadBd are taken as UTF-8.
    const table = [...rows, ['declared ISO-8859-1', declaredLatin1, loader === 'LoadBd' ? null : 'xé']];
    for (const [what, bytes, text] of table) {
      const where = `${loader}, ${what}`;
      const file = folder.path('doc.xml');
      const xml = load('<old>kept</old>');
      const loaded = loadInto(xml, bytes, file);
      assert.equal(loaded, text !== null, `${where}: ${xml.LastErrorText}`);
      if (text === null) {
        assert.match(xml.LastErrorText, /not UTF-8|declared encoding/, where);
        assert.deepEqual([xml.Tag, xml.Content], ['old', 'kept'], where);
        continue;
      }
      assert.deepEqual([xml.Tag, xml.Content], ['a', text], where);
      assert.ok(xml.GetXml().includes(`<a>${text}</a>`), where);
      // xmllint refuses the modified form, which the module's readers all take as its character.
      if (what === 'the modified form of a pair') continue;
      fs.writeFileSync(file, bytes);
      assert.equal(runText('xmllint', ['--xpath', 'string(/a)', file]).replace(/\n$/, ''), text, where);
    }
  }
});
