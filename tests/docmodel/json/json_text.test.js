'use strict';

// Loading and emitting JSON.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, tempFolder, runText } = require('../../support');
const { generator } = require('../generate');

const { JsonObject, JsonArray, StringBuilder, BinData, Hashtable } = quorvan;

function load(text, Class = JsonObject) {
  const json = new Class();
  assert.ok(json.Load(text), json.LastErrorText);
  return json;
}

function randomValue(random, depth) {
  const nested = () => randomValue(random, depth - 1);
  const scalars = [random.text, () => random.below(2000) / 8 - 100, () => random.pick([true, false, null])];
  const containers = [
    () => random.some(5, nested),
    () => Object.fromEntries(random.some(5, () => [random.text(), nested()])),
  ];
  return random.pick(depth > 0 ? [...scalars, ...containers, ...containers] : scalars)();
}

// Reads through the API alone.
function read(json) {
  const valueAt = (i) => {
    const type = json.TypeAt(i);
    if (type === 3) return read(json.ObjectAt(i));
    if (type === 4) return read(json.ArrayAt(i));
    return type === 1 ? json.StringAt(i) : JSON.parse(json.StringAt(i));
  };
  const values = Array.from({ length: json.Size }, (_, i) => valueAt(i));
  return json instanceof JsonArray ? values : Object.fromEntries(values.map((v, i) => [json.NameAt(i), v]));
}

// Writes through the API alone.
function write(json, source) {
  for (const [name, value] of Object.entries(source)) {
    const at = json instanceof JsonArray ? [-1] : [-1, name];
    if (value === null) json.AddNullAt(...at);
    else if (typeof value === 'string') json.AddStringAt(...at, value);
    else if (typeof value === 'number') json.AddNumberAt(...at, value);
    else if (typeof value === 'boolean') json.AddBoolAt(...at, value);
    else if (Array.isArray(value)) write(json.AddArrayAt(...at) && json.ArrayAt(json.Size - 1), value);
    else write(json.AddObjectAt(...at) && json.ObjectAt(json.Size - 1), value);
  }
  return json;
}

test('agrees with JSON and jq on generated documents', () => {
  const random = generator(7);
  const value = { all: Array.from({ length: 60 }, () => randomValue(random, 4)) };
  const built = write(new JsonObject(), value);
  assert.equal(built.Emit(), JSON.stringify(value));

  built.EmitCompact = false;
  const escaped = runText('jq', ['--ascii-output', '.'], { input: built.Emit() });
  assert.deepEqual(read(load(escaped)), value);
});

test('large objects and arrays near the top read and change as JSON reads them', () => {
  const long = Array.from({ length: 10000 }, (_, i) => (i % 3 ? i : { n: i, s: [i] }));
  const members = Object.fromEntries(Array.from({ length: 5000 }, (_, i) => [`m${i}`, i]));
  const documents = [
    { all: long, after: 1 },
    { before: [1, 2], inner: { long }, after: { x: 1 } },
    { ...members, last: long },
  ];
  for (const value of documents) {
    const text = JSON.stringify(value);
    const json = load(text);
    assert.deepEqual(read(json), value);
    assert.equal(json.Emit(), text);
  }
  const json = load(JSON.stringify(documents[2]));
  assert.equal(json.IntOf('m4999'), 4999);
  assert.ok(json.UpdateInt('last[10000]', 7) && json.UpdateInt('m0', 5) && json.AddIntAt(-1, 'end', 8));
  assert.deepEqual(read(json), { ...members, m0: 5, last: [...long, 7], end: 8 });
  const array = load(JSON.stringify(long), JsonArray);
  assert.ok(array.AddIntAt(0, -1));
  assert.deepEqual(read(array), [-1, ...long]);
});

test('writes the exact indented form', () => {
  const json = load('{"a":1,"d":[1,{"e":null}],"f":{},"g":[],"h":{"x":1}}');
  json.ObjectOf('h').Delete('x');
  json.EmitCompact = false;
  const lines = ['{', '  "a": 1,', '  "d": [', '    1,', '    {', '      "e": null', '    }', '  ],'];
  lines.push('  "f": {},', '  "g": [', '  ],', '  "h": {', '  }', '}', '');
  assert.equal(json.Emit(), lines.join('\r\n'));

  json.EmitCrLf = false;
  assert.equal(json.ArrayOf('d').Emit(), '[\n  1,\n  {\n    "e": null\n  }\n]\n');
  assert.equal(Object.assign(new JsonObject(), { EmitCompact: false }).Emit(), '{}');
});

test('is lenient, and keeps numbers and escapes as written', () => {
  for (const [text, emitted = text] of [
    ['{"n":1.50e+3,"s":"\\u00e9\\/","n":NaN}'],
    ['\ufeff {,"a":1 "b":[1,,2,],} tail', '{"a":1,"b":[1,2]}'],
    ['{"a" "x": 1}', '{"a":1}'],
    ['[{"a":1},{"b":2}]', '{"a":1}'],
    ['no object', '{}'],
  ]) {
    assert.equal(load(text).Emit(), emitted);
  }

  const json = load('{"pair":"\\ud83d\\ude00","half":"a\\ud83db"}');
  const bytes = new BinData();
  json.BytesOf('half', '', bytes);
  assert.equal(json.StringOf('pair'), '😀');
  assert.equal(bytes.GetEncoded('hex'), '61EFBFBD62');
});

// A failed load of an object leaves none of its members, in its document too, and the object on a new empty
// document; an array keeps what it held.
test('a text that is cut short fails: an object loses its old members, an array keeps them', () => {
  for (const text of ['{', '{"a', '{"a"', '{"a":1', '{"a":"\\', '{"a":[1,2}']) {
    const object = load('{"old":1,"in":{"old":2}}');
    const inner = object.ObjectOf('in');
    assert.ok(!inner.Load(text), text);
    assert.deepEqual([inner.Emit(), object.Emit()], ['{}', '{"old":1,"in":{}}'], text);
    assert.ok(inner.UpdateInt('new', 1) && object.Emit() === '{"old":1,"in":{}}', text);
    assert.ok(!object.Load(text), text);
    assert.deepEqual([object.Size, object.Emit()], [0, '{}'], text);
  }
  const array = load('[1]', JsonArray);
  for (const text of ['[1,2', '["a', '{"a":[1]}', '']) assert.ok(!array.Load(text), text);
  assert.equal(array.Emit(), '[1]');
});

test('only Load takes a text for the name of a file', () => {
  const file = tempFolder().path('a.json');
  const name = new StringBuilder();
  name.Append(file);

  assert.ok(load('{"é":[1]}').WriteFile(file));
  const object = load(file);
  assert.equal(object.Emit(), '{"é":[1]}');
  assert.ok(object.LoadSb(name));
  assert.equal(object.Size, 0);

  fs.writeFileSync(file, '\ufeff[2]');
  assert.equal(load(file, JsonArray).Emit(), '[2]');
  fs.writeFileSync(file, Buffer.from('\ufeff["\u00e9"]', 'utf16le'));
  assert.equal(load(file, JsonArray).Emit(), '["\u00e9"]', 'UTF-16 text is converted');
  // LoadSb loads the builder's text alone, so a text from outside cannot choose a file to read.
  const array = new JsonArray();
  assert.ok(!array.LoadSb(name));
  assert.match(array.LastErrorText, /NOT the file path/);
  assert.doesNotMatch(array.LastErrorText, /loadedFile/);
});

// A file goes to the parser as its bytes unless a UTF-16 or UTF-32 mark leads it, so a refusal names the
// reason and the offset of the first byte not taken, whichever reader finds it. One reader of files serves
// every file load: a refused array keeps what it held, a refused object is left empty.
test('a JSON file that is not text is refused by every file load with its offset', () => {
  const folder = tempFolder();
  const utf16 = (text, mark = '') => Buffer.from(mark + text, 'utf16le');
  const utf16be = (text) => utf16(text, '\ufeff').swap16();
  // Each row is made for both shapes, `open` and `close` around the value read back.
  const rows = [
    ['Latin-1, then a NUL', (o, c) => Buffer.from(`${o}"caf\xe9"${c}\0`, 'latin1'), 'not UTF-8', (o) => o.length + 4],
    ['Latin-1 and a NUL inside the string', (o, c) => Buffer.from(`${o}"caf\xe9\0"${c}`, 'latin1'), 'not UTF-8', (o) => o.length + 4],
    ['cut inside a character', (o) => Buffer.from(`${o}"a\xe6\x97`, 'latin1'), 'not UTF-8', (o) => o.length + 2],
    ['cut inside a string', (o) => Buffer.from(`${o}"ab`), 'ends inside', (o) => o.length + 3],
    ['UTF-16LE under its mark', (o, c) => utf16(`${o}"\u00e9"${c}`, '\ufeff'), null, '\u00e9'],
    ['UTF-16BE under its mark', (o, c) => utf16be(`${o}"\u00e9"${c}`), null, '\u00e9'],
    ['UTF-16 with half a surrogate pair', (o, c) => Buffer.concat([utf16(`${o}"a`, '\ufeff'), Buffer.from([0x00, 0xd8]), utf16(`"${c}`)]), 'not all text', (o) => 2 + 2 * (o.length + 2)],
    ['UTF-16LE without a mark', (o, c) => utf16(`${o}"x",1${c}`), 'NUL byte', () => 1],
    // Its NUL before the bracket is no part of the array, which is not found; the object's text begins at '{'.
    ['UTF-16BE without a mark', (o, c) => utf16(`${o}"x",1${c}`).swap16(), (o) => (o === '[' ? 'Unable to get array' : 'NUL byte'), (o) => (o === '[' ? null : 2)],
    ['a raw NUL inside a string', (o, c) => Buffer.from(`${o}"a\0b"${c}`), 'NUL byte', (o) => o.length + 2],
    ['NULs after the end', (o, c) => Buffer.from(`${o}"a"${c}\0\0`), null, 'a'],
  ];
  const loaders = [
    ['JsonArray.Load', () => load('["old"]', JsonArray), (j, file) => j.Load(file), '[', ']', '["old"]'],
    ['JsonObject.LoadFile', () => load('{"old":1}'), (j, file) => j.LoadFile(file), '{"a":', '}', '{}'],
    ['JsonObject.Load of a path', () => load('{"old":1}'), (j, file) => j.Load(file), '{"a":', '}', '{}'],
  ];
  const seen = [];
  const expected = [];
  for (const [name, make, call, open, close, refused] of loaders) {
    rows.forEach(([what, bytes, reason, outcome], i) => {
      const json = make();
      const ok = call(json, folder.write(`${name}-${i}.json`, bytes(open, close)));
      const log = json.LastErrorText;
      const offset = /offset: (\d+)/.exec(log);
      const value = json instanceof JsonArray ? json.StringAt(0) : json.StringOf('a');
      const told = typeof reason === 'function' ? reason(open) : reason;
      seen.push([name, what, ok, ok ? value : json.Emit(), offset && Number(offset[1]), !told || log.includes(told)]);
      expected.push([name, what, reason === null, reason === null ? outcome : refused, reason === null ? null : outcome(open), true]);
    });
  }
  assert.deepEqual(seen, expected);
});

// A file that cannot be read and a name with nothing kept change nothing; a file whose text is cut short is
// read, and fails as that text does in Load.
test('LoadFile and LoadPredefined keep the members when there is nothing to read, and a file cut short removes them', () => {
  const folder = tempFolder();
  const cut = folder.write('cut.json', '{"new": [1, 2');
  const rows = [
    ['LoadFile, a missing file', (j) => j.LoadFile(folder.path('missing.json')), false, '{"old":1}', 'missing.json'],
    ['LoadFile, a folder', (j) => j.LoadFile(folder.path('')), false, '{"old":1}', ''],
    ['LoadPredefined, a name with nothing kept', (j) => j.LoadPredefined('no such name'), false, '{"old":1}', 'no such name'],
    ['LoadFile, a file cut short', (j) => j.LoadFile(cut), false, '{}', ''],
    ['Load, the path of a file cut short', (j) => j.Load(cut), false, '{}', ''],
    ['LoadFile, a whole file', (j) => j.LoadFile(folder.write('new.json', '{"new":[1,2]}')), true, '{"new":[1,2]}', ''],
  ];
  const seen = rows.map(([what, call, , , logged]) => {
    const json = load('{"old":1}');
    const result = call(json);
    const told = json.LastErrorText.includes(logged);
    return [what, result, json.Emit(), told];
  });
  assert.deepEqual(seen, rows.map(([what, , result, members]) => [what, result, members, true]));
});

// Python's json reads each file as UTF-8 and is the judge: what it refuses, every loader of bytes refuses
// with a log line that names the byte, and what it reads, each loader reads to the same text.
test('a text that is not UTF-8 is refused by every loader of bytes, as Python refuses it', () => {
  const folder = tempFolder();
  const shapes = [
    ['a byte that starts nothing', [0xff]],
    ['an overlong form', [0xc0, 0xaf]],
    ['an encoded surrogate', [0xed, 0xa0, 0x80]],
    ['a Latin-1 letter', [0x63, 0x61, 0x66, 0xe9]],
    ['beyond U+10FFFF', [0xf4, 0x90, 0x80, 0x80]],
    ['a character cut short', [0xe2, 0x82]],
    ['UTF-8 letters', [...Buffer.from('café')]],
    ['a character outside the BMP', [0xf0, 0x9f, 0x98, 0x80]],
    ['an escaped pair', [...Buffer.from('\\ud83d\\ude00')]],
  ];
  const files = shapes.map(([, inner], i) => ({
    object: folder.write(`o${i}.json`, Buffer.from([...Buffer.from('{"a":"'), ...inner, ...Buffer.from('"}')])),
    array: folder.write(`a${i}.json`, Buffer.from([...Buffer.from('["'), ...inner, ...Buffer.from('"]')])),
  }));
  const stray = folder.write('stray.json', Buffer.from([...Buffer.from('{"a":"x",'), 0xff, ...Buffer.from('"b":1}')]));
  const python = JSON.parse(
    runText('python3', [
      '-c',
      'import json,sys\nout=[]\nfor f in sys.argv[1:]:\n  try: out.append(json.load(open(f,encoding="utf-8")))\n  except ValueError: out.append(None)\nprint(json.dumps(out))',
      ...files.flatMap((f) => [f.object, f.array]),
      stray,
    ]),
  );
  const loaders = [
    ['JsonObject.LoadFile', (file) => [load('{"old":1}'), (j) => j.LoadFile(file)]],
    ['JsonObject.Load of a path', (file) => [load('{"old":1}'), (j) => j.Load(file)]],
    [
      'JsonObject.LoadBd',
      (file) => {
        const data = new BinData();
        assert.ok(data.AppendBinary(fs.readFileSync(file)));
        return [load('{"old":1}'), (j) => j.LoadBd(data)];
      },
    ],
    ['JsonArray.Load of a path', (file) => [load('["old"]', JsonArray), (j) => j.Load(file)]],
  ];
  const seen = [];
  const expected = [];
  const row = (what, loader, file, judged) => {
    const [json, call] = loader(file);
    const before = json.Emit();
    const ok = call(json);
    const told = /The JSON is not UTF-8 text/.test(json.LastErrorText) && /offset: \d+/.test(json.LastErrorText);
    const isArray = json instanceof JsonArray;
    const value = isArray ? json.StringAt(0) : json.StringOf('a');
    seen.push([what, ok, ok ? value : told, json.Emit() !== null]);
    if (judged === null) {
      // A refused object is left empty, as a text cut short leaves it; an array keeps what it held.
      expected.push([what, false, true, true]);
      assert.equal(json.Emit(), isArray ? before : '{}', what);
    } else {
      expected.push([what, true, isArray ? judged[0] : judged.a, true]);
    }
  };
  for (const [name, loader] of loaders) {
    const isArray = name.startsWith('JsonArray');
    shapes.forEach(([shape], i) => row(`${name}, ${shape}`, loader, isArray ? files[i].array : files[i].object, python[2 * i + (isArray ? 1 : 0)]));
    if (!isArray) row(`${name}, a stray byte between members`, loader, stray, python.at(-1));
  }
  assert.deepEqual(seen, expected);
});

test('no depth overflows the stack', () => {
  const text = `${'{"a":['.repeat(100000)}{"end":1}${']}'.repeat(100000)}`;
  const json = load(text);
  assert.ok(json.Emit() === text);
  assert.equal(json.IntOf(`${'a[0].'.repeat(100000)}end`), 1);
  assert.equal(json.FindObjectWithMember('end').Size, 1);
  assert.ok(json.AppendObjectCopy('copy', json));
  json.Clear();
});

test('EmitWithSubs fills in variables without letting them add members', () => {
  const values = new Hashtable();
  values.AddStr('n', '5');
  values.AddStr('evil', '1,"admin":true');
  const json = load('{"a":"{$i.n}","b":"{$n} {$x}x","c":"{$b.evil}","d":"{$i.x}","e":"{$x}","f":{},"g":["{$x}"],"h":[]}');
  const kept = { a: 5, b: '5 x', c: '1,"admin":true' };

  assert.deepEqual(JSON.parse(json.EmitWithSubs(values, false)), { ...kept, d: null, e: '', f: {}, g: [''], h: [] });
  assert.equal(json.EmitWithSubs(values, true), JSON.stringify({ ...kept, g: [''] }));
});

test('predefined texts are shared between objects', () => {
  const json = new JsonObject();
  assert.ok(load('{"a":1}').Predefine('template'));
  assert.ok(json.LoadPredefined('template'));
  assert.ok(!json.LoadPredefined('unknown'));
  assert.equal(json.Emit(), '{"a":1}');
});
