'use strict';

// A string argument loses one leading U+FEFF, its byte-order mark, and no more: a second one is a character of
// the text, and stays through every layer the string goes through (the binding, the setters, the stores).

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, tempFolder } = require('../support');

const { BinData, Email, JsonObject, StringArray, StringBuilder, Xml } = quorvan;
const mark = '\uFEFF';
const long = 'a'.repeat(700);

// [what, gives back what a string became after it was passed]
const kinds = [
  ['StringBuilder.Append', (text) => { const sb = new StringBuilder(); sb.Append(text); return sb.GetAsString(); }],
  ['StringBuilder.SetString', (text) => { const sb = new StringBuilder(); sb.SetString(text); return sb.GetAsString(); }],
  ['StringBuilder.Prepend', (text) => { const sb = new StringBuilder(); sb.Prepend(text); return sb.GetAsString(); }],
  ['StringArray.Append', (text) => { const array = new StringArray(); array.Append(text); return array.GetString(0); }],
  ['Xml.Content', (text) => Object.assign(new Xml(), { Tag: 'a', Content: text }).Content],
  ['JsonObject.AppendString', (text) => { const json = new JsonObject(); json.AppendString('k', text); return json.StringOf('k'); }],
  ['Email.Subject', (text) => Object.assign(new Email(), { Subject: text }).Subject],
  ['BinData.AppendString', (text) => {
    const bytes = new BinData();
    bytes.AppendString(text, 'utf-8');
    return Buffer.from(bytes.GetEncoded('hex'), 'hex').toString('utf8');
  }],
];

test('a run of marks at the start of an argument loses one, once', () => {
  for (const [what, passed] of kinds) {
    for (const [given, expected] of [
      [`${mark}abc`, 'abc'],
      [`${mark}${mark}abc`, `${mark}abc`],
      [`${mark}${mark}${mark}abc`, `${mark}${mark}abc`],
      [`${mark}${mark}${long}`, `${mark}${long}`],
      [`a${mark}b`, `a${mark}b`],
      [mark, ''],
      [`${mark}${mark}`, mark],
    ]) {
      assert.equal(passed(given), expected, `${what} of ${JSON.stringify(given.slice(0, 8))}`);
    }
  }
});

test('every settable string property that keeps what it is given keeps a second mark', () => {
  const kept = [];
  const lost = [];
  for (const declared of quorvan[Symbol.for('quorvan.declarations')]) {
    let object;
    try {
      object = new quorvan[declared.name]();
    } catch {
      continue;
    }
    for (const { name, type, writable, listed } of declared.properties) {
      // A setting that takes only the names of a list throws on 'v1'.
      if (type !== 'string' || !writable || listed || name === 'DebugLogFilePath') continue;
      object[name] = 'v1';
      if (object[name] !== 'v1') continue;
      // A property that refuses what it does not know, a charset's name, keeps what it had.
      object[name] = `${mark}${mark}v2`;
      if (object[name] === 'v1') continue;
      (object[name] === `${mark}v2` ? kept : lost).push(`${declared.name}.${name}`);
    }
  }
  assert.deepEqual(lost, []);
  assert.ok(kept.length > 300, `only ${kept.length} properties were tried`);
});

test('text read from bytes still loses the byte-order mark that starts them', () => {
  const folder = tempFolder();
  const file = folder.write('marked.txt', Buffer.from(`${mark}${mark}x`));
  const sb = new StringBuilder();
  assert.ok(sb.LoadFile(file, 'utf-8'));
  assert.equal(sb.GetAsString(), `${mark}x`);

  const bytes = new BinData();
  assert.ok(bytes.AppendEncoded('efbbbf61', 'hex'));
  assert.equal(bytes.GetString('utf-8'), 'a');
  const sb2 = new StringBuilder();
  assert.ok(sb2.AppendBd(bytes, 'utf-8', 0, 0));
  assert.equal(sb2.GetAsString(), 'a');
});
