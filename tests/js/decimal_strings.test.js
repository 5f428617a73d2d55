'use strict';

// A whole number given as decimal text, so that it can go beyond what a script's numbers hold exactly, is
// read whole or refused: text that is no such number fails the call before the method acts on it, where it
// would otherwise be read as whatever digits lead it, or as 0.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, tempFolder } = require('../support');

const classes = quorvan[Symbol.for('quorvan.declarations')];
const plainValues = { string: '', number: 0, boolean: false, Buffer: Buffer.alloc(0), Date: new Date(0) };
const valueFor = ({ type, decimal }) => (decimal ? '0' : type in plainValues ? plainValues[type] : new quorvan[type]());
const refusal = (name) => `The argument ${name} is not a whole decimal number that 64 bits can hold`;

const declared = classes.flatMap(({ name: owner, methods }) =>
  methods.flatMap((method) =>
    method.parameters.flatMap((parameter, index) => (parameter.decimal ? [{ owner, method, index, parameter }] : []))));

test('each text declared a decimal number refuses what is none, and takes what is one', () => {
  const names = declared.map(({ owner, method, parameter }) => `${owner}.${method.name}(${parameter.name})`);
  assert.deepEqual(names.sort(), [
    'Crypt2.Totp(currentTime)',
    'Crypt2.Totp(startTime)',
    'HttpRequest.StreamChunkFromFile(numBytes)',
    'HttpRequest.StreamChunkFromFile(offset)',
    'SFtp.ReadFileBytes64s(offset)',
    'SFtp.ReadFileText64s(offset)',
    'SFtp.WriteFileBytes64s(offset)',
    'SFtp.WriteFileText64s(offset)',
  ]);
  const values = [
    ['abc', true],
    ['12abc', true],
    ['', true],
    ['  ', true],
    ['0x10', true],
    ['1.5', true],
    ['1'.repeat(23), true],
    ['9223372036854775808', true],
    ['0', false],
    [' 7 ', false],
    ['-1', false],
    ['9223372036854775807', false],
  ];
  const seen = [];
  const expected = [];
  for (const { owner, method, index, parameter } of declared) {
    for (const [value, refusedWhole] of values) {
      // An empty or blank text there stands for a default, such as the time now.
      const refused = refusedWhole && !(parameter.decimalMayBeEmpty && value.trim() === '');
      const object = new quorvan[owner]();
      const result = object[method.name](...method.parameters.map(valueFor).with(index, value));
      const label = `${owner}.${method.name}(${parameter.name} = ${JSON.stringify(value)})`;
      const told = object.LastErrorText.includes(refusal(parameter.name));
      seen.push([label, told, refused ? [object.LastMethodSuccess, result === true] : []]);
      expected.push([label, refused, refused ? [false, false] : []]);
    }
  }
  assert.deepEqual(seen, expected);
});

test('the ordinary forms act as the numbers they hold', () => {
  // RFC 6238's first SHA-1 test: the time 59 from the start 0 in steps of 30.
  const crypt = new quorvan.Crypt2();
  assert.equal(crypt.Totp('12345678901234567890', 'ascii', '0', '59', 30, 8, -1, 'sha1'), '94287082');
  assert.equal(crypt.Totp('12345678901234567890', 'ascii', ' 0 ', '59', 30, 8, -1, 'sha1'), '94287082');
  assert.equal(crypt.Totp('12345678901234567890', 'ascii', 'zero', '59', 30, 8, -1, 'sha1'), null);
  assert.equal(crypt.Totp('12345678901234567890', 'ascii', '0', ' 59 ', 30, 8, -1, 'sha1'), '94287082');
  // Empty is now: the code of the step now, or of the next one when the step ends between the two calls.
  const now = Math.floor(Date.now() / 1000);
  const codes = [now, now + 30].map((t) => crypt.Totp('12345678901234567890', 'ascii', '0', String(t), 30, 8, -1, 'sha1'));
  assert.ok(codes.includes(crypt.Totp('12345678901234567890', 'ascii', '0', '', 30, 8, -1, 'sha1')));

  const file = tempFolder().write('body.txt', 'abcdefgh');
  const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/' });
  assert.ok(request.StreamChunkFromFile(file, '2', '3'), request.LastErrorText);
  assert.ok(request.GenerateRequestText().endsWith('\r\n\r\ncde'));
  assert.equal(request.StreamChunkFromFile(file, '2abc', '3'), false);
  assert.ok(request.GenerateRequestText().endsWith('\r\n\r\ncde'), 'a refused chunk keeps the one before');
});
