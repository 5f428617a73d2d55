'use strict';

// Rules that hold for every member, checked by walking the declarations.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan } = require('../support');
const memberCounts = require('./member_counts');

const classes = quorvan[Symbol.for('quorvan.declarations')];
const plainValues = { string: '', number: 0, boolean: false, Buffer: Buffer.alloc(0), Date: new Date(0) };
const valueFor = ({ type }) => plainValues[type] ?? new quorvan[type]();
const stranger = (name) => new quorvan[name === 'Log' ? 'Global' : 'Log']();

function* everyMethod() {
  for (const { name, methods } of classes) {
    for (const method of methods.filter(({ runsTask }) => !runsTask)) {
      for (const member of method.hasAsyncTwin ? [method.name, `${method.name}Async`] : [method.name]) {
        yield { owner: name, member, parameters: method.parameters, label: `${name}.${member}` };
      }
    }
  }
}

test('each class has its full number of members', () => {
  const differences = [];
  for (const { name, properties, methods, hasCallbacks } of classes) {
    const twins = methods.filter((method) => method.hasAsyncTwin).length;
    const counts = String([properties.length, methods.length + twins, twins]);
    const expected = String(memberCounts[name] ?? counts);
    if (counts !== expected) differences.push(`${name} has ${counts} of ${expected}`);

    const names = [...properties, ...methods].map((member) => member.name);
    assert.equal(new Set(names).size, names.length, `${name} declares a member twice`);
    assert.equal(hasCallbacks, twins > 0, name);
  }
  differences.push(...Object.keys(memberCounts).filter((name) => !quorvan[name]).map((name) => `${name} is missing`));
  assert.equal(differences.join('; '), '');
});

test('a class constructs with and without new, and lists its members', () => {
  for (const { name, properties, methods } of classes) {
    const Class = quorvan[name];
    assert.equal(Class.name, name);
    assert.ok(Class(5) instanceof Class, name);

    const object = new Class();
    const listed = [];
    for (const key in object) listed.push(key);
    for (const member of [...properties, ...methods]) assert.ok(listed.includes(member.name), member.name);
    assert.equal(object.LastMethodSuccess, true, name);
  }
});

test('a wrong number of arguments is refused', () => {
  for (const { owner, member, parameters, label } of everyMethod()) {
    const object = new quorvan[owner]();
    for (const count of [parameters.length - 1, parameters.length + 1].filter((n) => n >= 0)) {
      object.LastMethodSuccess = true;
      assert.throws(() => object[member](...Array(count)), /^TypeError: Wrong number of arguments$/, label);
      assert.equal(object.LastMethodSuccess, false, label);
    }
  }
});

test('what is not the expected object or a Buffer never reaches the library', () => {
  for (const { owner, member, parameters, label } of everyMethod()) {
    parameters.forEach(({ type, nullable }, index) => {
      if (type in plainValues && type !== 'Buffer') return;
      const impostor = Object.create((quorvan[type] ?? Buffer).prototype);
      for (const wrong of [impostor, stranger(type), 'text', ...(nullable ? [] : [null, undefined])]) {
        const call = () => new quorvan[owner]()[member](...parameters.map(valueFor).with(index, wrong));
        assert.throws(call, /^TypeError: Null object argument$/, label);
      }
    });
  }
});

test('a foreign receiver is refused by methods and ignored by properties', () => {
  for (const { owner, member, label } of everyMethod()) {
    assert.throws(() => quorvan[owner].prototype[member].call(stranger(owner)), TypeError, label);
  }
  for (const { name, properties } of classes) {
    for (const property of properties) {
      const { get, set } = Object.getOwnPropertyDescriptor(quorvan[name].prototype, property.name);
      for (const receiver of [{}, stranger(name), quorvan[name].prototype]) {
        set.call(receiver, 1);
        assert.equal(get.call(receiver), undefined, `${name}.${property.name}`);
      }
    }
  }
});

test('a property has its declared type, and a read-only one ignores assignment', () => {
  for (const { name, properties } of classes) {
    const object = new quorvan[name]();
    for (const { name: key, type, writable } of properties) {
      const before = object[key];
      if (['string', 'number', 'boolean'].includes(type)) assert.equal(typeof before, type, `${name}.${key}`);
      if (writable) continue;
      object[key] = 'assigned';
      assert.notEqual(object[key], 'assigned', `${name}.${key}`);
    }
  }
});

// TypeScript takes for a setter what index.d.ts declares it takes, so a getter that may give null has a
// declaration of its own beside a setter that throws on null.
test('a property whose getter may give null declares what its setter takes, and the setter does so', () => {
  const declarations = require('node:fs').readFileSync(require('node:path').join(__dirname, '../../index.d.ts'), 'utf8');
  const seen = [];
  const expected = [];
  for (const { name, properties } of classes) {
    const block = declarations.slice(declarations.indexOf(`export class ${name} {`)).split('\n}\n')[0];
    for (const { name: key, type, nullable, writable, setterTakesNull } of properties.filter((p) => p.nullable)) {
      const object = new quorvan[name]();
      let thrown = 'nothing';
      if (writable) {
        try {
          object[key] = null;
        } catch (error) {
          thrown = error.name;
        }
      }
      const declared = block.split('\n').filter((line) => new RegExp(`^  (readonly |get |set )?${key}\\b`).test(line));
      seen.push([`${name}.${key}`, thrown, declared]);
      const read = `${type}${nullable ? ' | null' : ''}`;
      expected.push([
        `${name}.${key}`,
        writable && !setterTakesNull ? 'TypeError' : 'nothing',
        !writable ? [`  readonly ${key}: ${read};`]
          : setterTakesNull ? [`  ${key}: ${read};`]
          : [`  get ${key}(): ${read};`, `  set ${key}(value: ${type});`],
      ]);
    }
  }
  assert.deepEqual(seen, expected);
  assert.ok(seen.filter(([, thrown]) => thrown === 'TypeError').length >= 4);
});

test('a number parameter or property given no number throws a TypeError that names it', () => {
  const noNumbers = ['a name', undefined, {}];
  const takes = 'takes a number, a numeric string or a boolean';
  let checked = 0;
  for (const { owner, member, parameters, label } of everyMethod()) {
    parameters.forEach(({ name, type }, index) => {
      if (type !== 'number') return;
      const object = new quorvan[owner]();
      for (const wrong of noNumbers) {
        object.LastMethodSuccess = true;
        const call = () => object[member](...parameters.map(valueFor).with(index, wrong));
        const message = `The argument ${name} of ${member.replace(/Async$/, '')} ${takes}`;
        assert.throws(call, { name: 'TypeError', message }, label);
        assert.equal(object.LastMethodSuccess, false, label);
        checked++;
      }
    });
  }
  for (const { name, properties } of classes) {
    for (const { name: key } of properties.filter((each) => each.type === "number" && each.writable)) {
      const object = new quorvan[name]();
      const before = object[key];
      for (const wrong of noNumbers) {
        assert.throws(() => (object[key] = wrong), { name: 'TypeError', message: `The property ${key} ${takes}` });
        assert.equal(object[key], before, `${name}.${key}`);
        checked++;
      }
    }
  }
  assert.ok(checked > 1000, String(checked));
});

test('an integer parameter or property given what its bits cannot hold throws a RangeError that names it', () => {
  const beyond32 = [NaN, Infinity, 2 ** 32, -(2 ** 31) - 1];
  const beyond = { int32: beyond32, uint32: beyond32, int64: [NaN, -Infinity, 2 ** 63] };
  let checked = 0;
  for (const { owner, member, parameters, label } of everyMethod()) {
    parameters.forEach(({ name, numberKind }, index) => {
      const object = new quorvan[owner]();
      for (const wrong of beyond[numberKind] ?? []) {
        object.LastMethodSuccess = true;
        const call = () => object[member](...parameters.map(valueFor).with(index, wrong));
        const message = new RegExp(`^The argument ${name} of ${member.replace(/Async$/, '')} takes an integer from -?\\d+ to \\d+, not ${wrong}$`);
        assert.throws(call, { name: 'RangeError', message }, `${label} given ${wrong}`);
        assert.equal(object.LastMethodSuccess, false, label);
        checked++;
      }
    });
  }
  for (const { name, properties } of classes) {
    for (const { name: key, numberKind } of properties.filter((each) => each.writable && beyond[each.numberKind])) {
      const object = new quorvan[name]();
      const before = object[key];
      for (const wrong of beyond[numberKind]) {
        assert.throws(() => (object[key] = wrong), { name: 'RangeError', message: new RegExp(`^The property ${key} takes an integer from`) });
        assert.equal(object[key], before, `${name}.${key}`);
        checked++;
      }
    }
  }
  assert.ok(checked > 2000, String(checked));
});

test('a number parameter or property still takes a numeric string or a boolean', () => {
  const { Log, Socket, StringArray } = quorvan;
  const strings = new StringArray();
  strings.Append('first');
  strings.Append('second');
  for (const [index, expected] of [['1', 'second'], [' 0x1 ', 'second'], ['0', 'first'], [true, 'second'], [false, 'first'], [1.9, 'second']]) {
    assert.equal(strings.GetString(index), expected, String(index));
    assert.equal(strings.LastMethodSuccess, true);
  }
  // The last of the unsigned range has the bits of -1, as an unsigned result comes out, and names no element.
  assert.equal(strings.GetString(2 ** 32 - 1), null);
  const ids = new quorvan.MessageSet();
  for (const id of [2 ** 32 - 1, -2, -0]) ids.InsertId(id);
  assert.deepEqual([0, 1, 2].map((i) => ids.GetId(i) >>> 0), [2 ** 32 - 1, 2 ** 32 - 2, 0]);

  const socket = new Socket();
  for (const [value, expected] of [['2500', 2500], [' 7e2 ', 700], [true, 1], ['-0', 0], [2 ** 32 - 1, -1], [-(2 ** 31), -(2 ** 31)]]) {
    socket.MaxReadIdleMs = value;
    assert.equal(socket.MaxReadIdleMs, expected, String(value));
  }
  const log = new Log();
  log.LogInt64('n', '9007199254740991');
  assert.match(log.LastErrorText, /n: 9007199254740991\r/);
});
