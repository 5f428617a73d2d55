'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { python, quorvan, run, utf32 } = require('../support');
const { builder, scratchFile } = require('./helpers');

const { Hashtable, StringArray, StringTable } = quorvan;

const arrayItems = (array) => Array.from({ length: array.Count }, (_, i) => array.GetString(i));
const tableItems = (table) => Array.from({ length: table.Count }, (_, i) => table.StringAt(i));

function stringArray(items, settings = {}) {
  const array = Object.assign(new StringArray(), settings);
  for (const item of items) array.Append(item);
  return array;
}

test('StringArray prepares its strings and knows which it holds', () => {
  const array = stringArray([' a\nb', 'x', 'x']);
  assert.equal(array.GetString(0), ' a\r\nb');
  Object.assign(array, { Trim: true, Crlf: false, Unique: true });
  assert.ok(array.Contains('a\nb') && array.Append(' x ') && array.RemoveAt(1) && array.Contains('x'));
  array.ReplaceAt(1, 'y');
  assert.deepEqual([arrayItems(array), array.Contains('x')], [['a\nb', 'y'], false]);

  const sameChecksum = ['az', 'bY'].map((end) => 'x'.repeat(256) + end);
  assert.equal(stringArray(sameChecksum, { Unique: true }).Count, 2);
});

test('StringArray sorts, searches and combines, also with itself', () => {
  const array = stringArray(['bx', 'é', 'By']);
  assert.equal(array.FindFirstMatch('B*', 0), 2);
  array.Union(array);
  array.Subtract(stringArray(['bx']));
  array.Sort(true);
  assert.deepEqual(arrayItems(array), ['By', 'By', 'é', 'é']);
  array.Subtract(array);
  assert.equal(array.Pop(), null);
});

// Strings replaced and removed leave their room behind until it is reclaimed, many edits later: every
// edit, before and after that, leaves the strings a plain list would hold, in order and found by Contains.
test('StringArray keeps its strings through many edits at any place', () => {
  let seed = 7;
  const next = (n) => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % n;
  const array = new StringArray();
  const model = [];
  for (let step = 0; step < 6000; step++) {
    // Now and then a long string, which is held apart from the short ones.
    const text = `${'s'.repeat(next(10) === 0 ? 17_000 + next(40) : next(40))}${next(50)}`;
    const at = next(model.length + 1);
    const edit = next(7);
    if (edit === 0) (array.Prepend(text), model.unshift(text));
    else if (edit === 1) (array.InsertAt(at, text), model.splice(at < model.length ? at : model.length, 0, text));
    else if (edit === 2) (array.ReplaceAt(at, text), at < model.length ? (model[at] = text) : model.push(text));
    else if (edit === 3) assert.equal(array.RemoveAt(at), at < model.length) || model.splice(at, 1);
    else if (edit === 4) (array.Remove(text), model.splice(0, model.length, ...model.filter((held) => held !== text)));
    else if (edit === 5) assert.equal(array.Pop(), model.pop() ?? null);
    else (array.Append(text), model.push(text));
    if (step % 500 === 0) assert.deepEqual([arrayItems(array), array.Contains(text)], [model, model.includes(text)], `step ${step}`);
  }
  assert.deepEqual(arrayItems(array), model);
  array.Sort(false);
  assert.deepEqual(arrayItems(array), [...model].sort().reverse());
});

test('StringArray reads what it wrote', () => {
  const items = ['é猫', '', 'x'.repeat(57)];
  const file = `${scratchFile()}/new/lines`;
  const serialized = stringArray(items).Serialize();
  assert.equal(serialized, items.map((item) => Buffer.from(item).toString('base64')).join());

  const array = new StringArray();
  assert.ok(array.AppendSerialized(serialized) && array.SaveToFile(file) && array.LoadFromFile(file));
  assert.ok(array.LoadFromFile(scratchFile(Buffer.from([0xe9]))));
  assert.deepEqual(arrayItems(array), [...items, ...items, 'é']);
});

test('StringArray.LoadFromFile reads a file by its byte-order mark, as Python reads it', () => {
  const text = 'ab\r\n\u00e9\u{1F600}';
  const files = [['utf-8-sig', 'utf8', 'efbbbf'], ['utf-16', 'utf16le', 'fffe'], ['utf-32', null, 'fffe0000'],
    ['utf-32', null, '0000feff']];
  const bytes = files.map(([codec, node, mark], i) => {
    if (node) return mark + Buffer.from(text, node).toString('hex');
    const units = [...text].map((ch) => {
      const unit = Buffer.alloc(4);
      if (i === 2) unit.writeUInt32LE(ch.codePointAt(0));
      else unit.writeUInt32BE(ch.codePointAt(0));
      return unit;
    });
    return mark + Buffer.concat(units).toString('hex');
  });
  const read = python(`print(json.dumps([bytes.fromhex(h).decode(c).split('\\r\\n') for c, h in data]))`,
    files.map(([codec], i) => [codec, bytes[i]]));
  files.forEach(([codec, , mark], i) => {
    const array = new StringArray();
    assert.ok(array.LoadFromFile(scratchFile(Buffer.from(bytes[i], 'hex'))), mark);
    assert.deepEqual(arrayItems(array), read[i], `${codec} ${mark}`);
  });
});

// Bytes under a mark that are not all text in its form fail the load at the offset where Python's codec stops,
// and add no line. FF FE 00 00 before UTF-16LE text that is no UTF-32LE text is UTF-16LE's mark and a NUL.
test('StringArray.LoadFromFile reads a marked file whole or not at all', () => {
  const u32 = (text, le) => utf32(text, !le).toString('hex');
  const u16 = (text) => Buffer.from(text, 'utf16le').toString('hex');
  const rows = [['utf-16', `fffe${u16('ab\r\nbo')}00d8${u16('b')}`], ['utf-16', `fffe${u16('ab\r\nb')}00dc`],
    ['utf-16', `fffe${u16('ab\r\nb')}41`], ['utf-16', `feff${Buffer.from('ab\r\nb', 'utf16le').swap16().toString('hex')}d800`],
    ['utf-32', `fffe0000${u32('ab\r\nbo', true)}00d80000${u32('b', true)}`],
    ['utf-32', `fffe0000${u32('ab\r\nb', true)}410000`],
    ['utf-32', `0000feff${u32('ab\r\nbo')}00110000${u32('b')}`],
    ['utf-16', `fffe${u16('\0ab\r\n\u00e9')}`], ['utf-32', `fffe0000${u32('\0ab\r\n\u00e9', true)}`]];
  const read = python(`
out = []
for codec, h in data:
    try:
        out.append(bytes.fromhex(h).decode(codec).split('\\r\\n'))
    except UnicodeDecodeError as e:
        out.append(e.start)
print(json.dumps(out))`, rows);
  rows.forEach(([codec, bytes], i) => {
    const array = new StringArray();
    array.Append('kept');
    const loaded = array.LoadFromFile(scratchFile(Buffer.from(bytes, 'hex')));
    if (typeof read[i] === 'number') {
      assert.equal(loaded, false, bytes);
      assert.match(array.LastErrorText, new RegExp(`offset: ${read[i]}\\s`), bytes);
      assert.deepEqual(arrayItems(array), ['kept'], bytes);
    } else {
      assert.equal(loaded, true, `${bytes}: ${array.LastErrorText}`);
      assert.deepEqual(arrayItems(array), ['kept', ...read[i]], `${codec} ${bytes}`);
    }
  });
});

test('StringTable cuts long lines between characters', () => {
  for (const [bytes, charset, maxLineLen, expected] of [
    [Buffer.from('0123456789\nabcd\n'), 'utf-8', 5, ['0123', '4567', '89', 'abcd']],
    // A line that fills its pieces exactly, and empty lines, give no string and one string each.
    [Buffer.from('01234567\r\n\n\r\nabcd'), 'utf-8', 5, ['0123', '4567', '', '', 'abcd']],
    [Buffer.from('\uFEFFaéé😀'), 'utf-8', 4, ['aé', 'é', '😀']],
    [Buffer.from('ééé', 'latin1'), 'ansi', 3, ['éé', 'é']],
    [Buffer.from('ab\r\ncd', 'utf16le'), 'utf-16', 100, ['ab', 'cd']],
  ]) {
    const table = new StringTable();
    assert.ok(table.AppendFromFile(maxLineLen, charset, scratchFile(bytes)));
    assert.deepEqual(tableItems(table), expected);
  }
  assert.equal(new StringTable().AppendFromFile(1, 'utf-8', scratchFile('a')), false);
});

test('StringTable splits, searches and saves', () => {
  const table = new StringTable();
  table.SplitAndAppend(' -12x,"b,C",', ',', true, true);
  assert.deepEqual([table.IntAt(0), table.IntAt(3), table.FindSubstring(-1, 'c', false)], [-12, -1, 1]);

  const file = scratchFile();
  assert.ok(table.SaveToFile('utf-16', false, file));
  assert.equal(fs.readFileSync(file, 'utf16le'), ' -12x\n"b,C"\n\n');
  assert.equal(table.SaveToFile('utf-8', true, '/dev/full'), false);
  assert.equal(table.SaveToFile('unknown', true, file), false);
  assert.match(table.LastErrorText, /invalidCharsetName/);
});

test('Hashtable lists its keys by bucket, newest first', () => {
  const bucket = (key) => new Int8Array(Buffer.from(key)).reduce((hash, c) => (hash * 33 + c) >>> 0, 5381) % 101;
  const keys = ['', ...Array.from({ length: 400 }, (_, i) => `é${i}`)];
  const table = new Hashtable();
  const listed = new StringTable();
  assert.equal(table.GetKeys(listed), false);

  table.ClearWithNewCapacity(5);
  for (const key of [...keys, keys[1]]) table.AddInt(key, 1);
  assert.ok(table.GetKeys(listed));
  assert.deepEqual(tableItems(listed), keys.reverse().sort((a, b) => bucket(a) - bucket(b)));
});

test('Hashtable reads a query, and its own XML', () => {
  const table = new Hashtable();
  table.AddQueryParams('a=1&%C3%A9<=x+%26lt;%27&c&a=-2');
  const xml = builder();
  table.ToXmlSb(xml);
  run('xmllint', ['--noout', '-'], { input: xml.GetAsString() });

  const copy = new Hashtable();
  assert.ok(copy.AddFromXmlSb(xml));
  assert.deepEqual(['a', 'é<', 'c', 'd'].map((key) => copy.LookupStr(key)), ['-2', "x &lt;'", '', null]);
  assert.equal(copy.AddFromXmlSb(builder('no XML')), false);
});
