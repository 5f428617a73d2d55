'use strict';

// Members, elements, paths and views of a JSON document.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan } = require('../../support');

const { JsonObject, JsonArray, BinData, StringBuilder, StringTable, QvDateTime, DtObj } = quorvan;

function load(text, Class = JsonObject) {
  const json = new Class();
  assert.ok(json.Load(text), json.LastErrorText);
  return json;
}

// Each case is a call on a fresh copy of `text`, its result, and the text afterwards if that differs.
function checkCalls(text, Class, cases) {
  for (const [call, result, after = text] of cases) {
    const json = load(text, Class);
    assert.equal(call(json), result, `${call}`);
    assert.equal(json.Emit(), after, `${call}`);
  }
}

test('reads by path', () => {
  const json = load('{"a":[{"b":[5,"12.7"]},{"b":"NULL"}],"x.y":{"z z":"True"},"\\u0041":1}');
  Object.assign(json, { I: 0, J: 1 });

  assert.deepEqual(
    ['a[i].b[j]', '.a[0].b', '"x.y".z z', 'A', '\\u0041', 'a[2]', 'a[-1]', 'a[0]', 'a.b', 'a[0', ''].map((p) => json.StringOf(p)),
    ['12.7', '[5,"12.7"]', 'True', '1', '1', null, null, null, null, null, null],
  );
  assert.deepEqual([json.IntOf('a[0].b[1]'), json.IsNullOf('a[1].b'), json.BoolOf('"x.y".z z')], [12, true, true]);
  assert.deepEqual(['a', 'a[0]', 'A', 'none'].map((p) => json.JsonTypeOf(p)), [4, 3, 2, -1]);
  assert.match(json.LastErrorText, /JSON member not found\./);

  Object.assign(json, { DelimiterChar: ' / ', PathPrefix: 'a[0]/' });
  assert.deepEqual([json.SizeOfArray('b'), json.SizeOfArray('b[0]')], [2, -1]);
});

test('changes members', () => {
  checkCalls('{"a":{"b":1},"c":[1]}', JsonObject, [
    [(j) => j.UpdateString('a.x[0].y', '"'), true, '{"a":{"b":1,"x":[{"y":"\\""}]},"c":[1]}'],
    [(j) => j.SetIntOf('c[7]', 2), true, '{"a":{"b":1},"c":[1,2]}'],
    [(j) => j.UpdateNull('c'), true, '{"a":{"b":1},"c":null}'],
    [(j) => j.UpdateBool('a', true), false],
    [(j) => j.UpdateNewObject('a'), true],
    [(j) => j.UpdateNewObject('c'), true, '{"a":{"b":1},"c":{}}'],
    [(j) => j.UpdateNewArray('c'), true, '{"a":{"b":1},"c":[]}'],
    [(j) => j.UpdateNewArray('a'), false],
    [(j) => j.AddIntAt(1, 'n', -3), true, '{"a":{"b":1},"n":-3,"c":[1]}'],
    [(j) => j.SetBoolAt(0, false), true, '{"a":false,"c":[1]}'],
    [(j) => j.MoveMember(0, -1), true, '{"c":[1],"a":{"b":1}}'],
    [(j) => j.MoveMember(1, 0), true, '{"c":[1],"a":{"b":1}}'],
    [(j) => j.Swap(0, 2), false],
    [(j) => j.DeleteAt(99), true],
    [(j) => j.Delete('b'), false],
    [(j) => j.ObjectOf('a').AddObjectCopyAt(0, 's', j), true, '{"a":{"s":{"a":{"b":1},"c":[1]},"b":1},"c":[1]}'],
  ]);
});

test('changes and finds elements', () => {
  checkCalls('[{"id":"Ab"},[2],"x"]', JsonArray, [
    [(a) => a.SetStringAt(0, 's'), false],
    [(a) => a.SetNumberAt(1, '1e3'), true, '[{"id":"Ab"},1e3,"x"]'],
    [(a) => a.AddNullAt(1), true, '[{"id":"Ab"},null,[2],"x"]'],
    [(a) => a.ArrayAt(1).AppendArrayItems(a), true, '[{"id":"Ab"},[2,{"id":"Ab"},[2],"x"],"x"]'],
    [(a) => a.Swap(0, 2), true, '["x",[2],{"id":"Ab"}]'],
    [(a) => a.DeleteAt(3), false],
    [(a) => a.Clear(), undefined, '[]'],
    [(a) => a.ObjectAt(-1), null],
    [(a) => a.FindObject('id', 'a*', false), 0],
    [(a) => a.FindObject('id', 'a*', true), -1],
    [(a) => a.FindString('[*]', true), 1],
  ]);
});

test('neither a name nor a number can add members', () => {
  const name = 'a":1,"admin\\';
  for (const add of [
    (j) => j.AppendInt(name, 1),
    (j) => j.UpdateInt(name, 1),
    (j) => j.UpdateInt(JSON.stringify(name), 1),
    (j) => j.AppendInt('old', 1) && j.Rename('old', name),
  ]) {
    const json = new JsonObject();
    assert.ok(add(json));
    assert.equal(json.IndexOf(name), 0);
    json.AppendObjectCopy('copy', json);
    assert.deepEqual(JSON.parse(json.Emit()), { [name]: 1, copy: { [name]: 1 } });
  }

  const json = load('{"a":[1]}');
  for (const text of ['', '1 ', '1,"b":2', '1]', '\\']) {
    assert.ok(!json.AddNumberAt(-1, 'b', text) && !json.SetNumberAt(0, text) && !json.UpdateNumber('b', text));
    assert.ok(!json.ArrayAt(0).AddNumberAt(0, text));
  }
  assert.equal(json.Emit(), '{"a":[1]}');
});

test('lookups in a large object follow its changes', () => {
  const json = load(`{"\\u0061":0,${Array.from({ length: 99 }, (_, i) => `"m${i + 1}":0`)},"m1":0}`);
  const indexes = (...names) => {
    for (let i = 0; i < 50; i++) json.IndexOf('warm');
    return names.map((name) => json.IndexOf(name));
  };

  assert.deepEqual(indexes('a', '\\u0061', 'm1', 'm99'), [0, 0, 1, 99]);
  json.AppendInt('new', 0);
  assert.deepEqual(indexes('new'), [101]);
  json.Delete('m1');
  assert.deepEqual(indexes('m1', 'm2'), [99, 1]);
  json.RenameAt(1, 'two');
  assert.deepEqual(indexes('m2', 'two'), [-1, 1]);
});

test('views share the document, and fail cleanly once their node is gone', () => {
  const root = load('{"a":{"list":[1]},"keep":"k"}');
  const a = root.ObjectOf('a');
  const list = a.ArrayAt(-1);
  const clone = root.Clone();

  assert.ok(a.Load('{"b":"loaded"}'));
  assert.equal(a.GetDocRoot().Emit(), '{"a":{"b":"loaded"},"keep":"k"}');
  assert.deepEqual([list.Size, list.AddIntAt(0, 1), list.Emit(), list.TypeAt(0)], [0, false, null, -1]);

  root.Delete('a');
  assert.deepEqual([a.UpdateInt('x', 1), a.Emit(), a.TypeAt(0), a.GetDocRoot()], [false, null, 0, null]);
  assert.ok(a.Load('{"own":1}'));
  assert.deepEqual([a, root, clone].map((json) => json.Emit()), ['{"own":1}', '{"keep":"k"}', '{"a":{"list":[1]},"keep":"k"}']);
});

// Every member that copies an object or array fails, says why and changes nothing when what it is given has
// been removed from its document (deleted, or under a parent cleared or loaded again), as Clone gives null; a
// view that stands in its document is copied, and one that has no document yet copies as empty.
test('copies of an object or array removed from its document fail and change nothing', () => {
  const { Jws, Jwe } = quorvan;
  const removals = {
    deleted: (root) => root.Delete('x') && root.Delete('arr'),
    cleared: (root) => { root.Clear(); return true; },
    reloaded: (root) => root.Load('{"other":1}'),
  };
  // What each member leaves in a target of `{"t":0}` or `[0]` when it copies `{"a":[1]}` or `[1,[2]]`.
  const copies = {
    'JsonObject.AppendObjectCopy': [(object) => { const t = load('{"t":0}'); return [t.AppendObjectCopy('c', object), t]; }, '{"t":0,"c":{"a":[1]}}'],
    'JsonObject.AddObjectCopyAt': [(object) => { const t = load('{"t":0}'); return [t.AddObjectCopyAt(0, 'c', object), t]; }, '{"c":{"a":[1]},"t":0}'],
    'JsonObject.AppendArrayCopy': [(_, array) => { const t = load('{"t":0}'); return [t.AppendArrayCopy('c', array), t]; }, '{"t":0,"c":[1,[2]]}'],
    'JsonObject.AddArrayCopyAt': [(_, array) => { const t = load('{"t":0}'); return [t.AddArrayCopyAt(0, 'c', array), t]; }, '{"c":[1,[2]],"t":0}'],
    'JsonArray.AddObjectCopyAt': [(object) => { const t = load('[0]', JsonArray); return [t.AddObjectCopyAt(0, object), t]; }, '[{"a":[1]},0]'],
    'JsonArray.AppendArrayItems': [(_, array) => { const t = load('[0]', JsonArray); return [t.AppendArrayItems(array), t]; }, '[0,1,[2]]'],
    'JsonObject.Clone': [(object) => { const copy = object.Clone(); return [copy !== null, copy ?? object]; }, '{"a":[1]}'],
    'Jws.SetProtectedHeader': [(object) => { const jws = new Jws(); return [jws.SetProtectedHeader(0, object), jws]; }],
    'Jwe.SetProtectedHeader': [(object) => { const jwe = new Jwe(); return [jwe.SetProtectedHeader(object), jwe]; }],
  };
  for (const [name, [copy, copied]] of Object.entries(copies)) {
    const root = load('{"x":{"a":[1]},"arr":[1,[2]]}');
    const [object, array] = [root.ObjectOf('x'), root.ArrayOf('arr')];
    const [done, target] = copy(object, array);
    assert.ok(done, name);
    if (copied) assert.equal(target.Emit(), copied, name);
    // A fresh view is an empty document of its own.
    assert.equal(copy(new JsonObject(), new JsonArray())[0], true, name);
    for (const [how, remove] of Object.entries(removals)) {
      const again = load('{"x":{"a":[1]},"arr":[1,[2]]}');
      const [gone, goneArray] = [again.ObjectOf('x'), again.ArrayOf('arr')];
      assert.ok(remove(again));
      const [failed, untouched] = copy(gone, goneArray);
      assert.equal(failed, false, `${name}, ${how}`);
      if (copied && name !== 'JsonObject.Clone') {
        assert.match(untouched.LastErrorText, /has been removed from its document/, `${name}, ${how}`);
        assert.equal(untouched.Emit(), untouched instanceof JsonArray ? '[0]' : '{"t":0}', `${name}, ${how}`);
      }
    }
  }
});

test('exchanges values with the other classes', () => {
  const json = new JsonObject();
  const bytes = new BinData();
  const table = new StringTable();
  const text = new StringBuilder();
  bytes.AppendEncoded('FF00', 'hex');
  table.Append('"');

  assert.ok(json.UpdateBd('b', 'base64', bytes) && json.AppendStringArray('t', table));
  assert.ok(json.StringOfSb('b', text) && json.EmitSb(text) && json.BytesOf('b', ' base64 ', bytes));
  assert.equal(text.GetAsString(), '/wA={"b":"/wA=","t":["\\""]}');
  assert.equal(bytes.GetEncoded('hex'), 'FF00FF00');
});

test('reads dates', () => {
  const json = load('{"at":"2024-01-05T11:30:00+01:00","list":["/Date(1704450660000)/","never"]}');
  const dateTime = new QvDateTime();
  const fields = new DtObj();

  assert.ok(json.DateOf('at', dateTime));
  assert.equal(dateTime.GetAsUnixTime(false), 1704450600);
  assert.ok(json.ArrayOf('list').DtAt(0, false, fields));
  assert.deepEqual([fields.Day, fields.Hour, fields.Minute, fields.Utc], [5, 10, 31, true]);
  assert.ok(!json.DtOf('none', false, fields) && !json.ArrayOf('list').DateAt(1, dateTime));
});

test('finds records', () => {
  const json = load('{"p":[1,{"x":{"deep":1}},{"n":{"f":"john"},"age":3},{"n":{"f":"Jo"},"deep":2}]}');
  assert.equal(json.FindRecordString('p', 'n.f', 'J*', false, 'age'), '3');
  assert.equal(json.FindRecordString('p', 'n.f', 'J*', true, 'age'), null);
  assert.equal(json.FindRecord('p', 'n.f', 'J*', true).IntOf('deep'), 2);
  assert.equal(json.FindObjectWithMember('deep').Emit(), '{"deep":1}');
});

test('applies Firebase events', () => {
  const event = (name, path, data) => (json) => json.FirebaseApplyEvent(name, JSON.stringify({ path, data }));
  const put = (value) => (json) => json.FirebasePut('/a', value);

  checkCalls('{"a":{"x":1}}', JsonObject, [
    [event('put', '/', { b: 1 }), true, '{"b":1}'],
    [event('put', '/', null), true, '{}'],
    [event(' PUT', '/a/x', null), true, '{"a":{}}'],
    [event('put', '/b/c', [1, {}]), true, '{"a":{"x":1},"b":{"c":[1,{}]}}'],
    [event('put', '/a', '12'), true, '{"a":"12"}'],
    [event('patch', '/a', { y: [1], x: 'true' }), true, '{"a":{"x":"true","y":[1]}}'],
    [event('patch', '/', { b: 2 }), true, '{"a":{"x":1},"b":2}'],
    [event('patch', '/a/x', {}), false],
    [event('put', '/a'), false],
    [event('cancel', '/', null), false],
    [event('keep-alive'), true],
    [put('-1.5e3'), true, '{"a":-1.5e3}'],
    [put('[1]'), true, '{"a":[1]}'],
    [put('2024-01-01'), true, '{"a":"2024-01-01"}'],
    [put('"\\u00e9"'), true, '{"a":"\\u00e9"}'],
    [put('"x","b":"y"'), true, '{"a":"x\\",\\"b\\":\\"y"}'],
    [put('{"cut":'), false],
    [(json) => json.FirebasePatch('a', '[1]'), false],
  ]);
});
