'use strict';

// A JavaScript string with a surrogate that none pairs has no UTF-8 form: the engine would write U+FFFD in
// its place, and the member would act on a text it was never given. Every way a string enters refuses it
// with a TypeError; a real U+FFFD and paired surrogates cross whole.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan } = require('../support');

const classes = quorvan[Symbol.for('quorvan.declarations')];
const refusal = (what) => ({ name: 'TypeError', message: `${what} takes a string, not one with an unpaired surrogate` });

const lone = [
  ['a high surrogate inside', 'a\uD800b'],
  ['a low surrogate first', '\uDC00a'],
  ['a high surrogate last', 'a\uDBFF'],
  ['two high surrogates', '\uD83D\uD83D\uDE00'],
  ['after a U+FFFD', '\uFFFD\uD800'],
  ['in a text too long for the stack', `${'x'.repeat(600)}\uD800`],
  ['in a long text that is not ASCII', `${'\u00e9'.repeat(400)}\uDFFF`],
];

test('every writable string property refuses a lone surrogate and keeps its value', () => {
  let tried = 0;
  const unlike = [];
  for (const { name, properties } of classes) {
    for (const property of properties.filter((p) => p.type === 'string' && p.writable)) {
      const object = new quorvan[name]();
      const before = object[property.name];
      tried += 1;
      assert.throws(() => { object[property.name] = 'a\uD800b'; }, refusal(`The property ${property.name}`), `${name}.${property.name}`);
      if (object[property.name] !== before) unlike.push(`${name}.${property.name} became ${JSON.stringify(object[property.name])}`);
    }
  }
  assert.deepEqual(unlike, []);
  assert.ok(tried > 500, `only ${tried} properties`);
});

test('a lone surrogate is refused on every path of a call, and nothing is done', async () => {
  const email = new quorvan.Email();
  const paths = [
    // The quick call, which reads strings as they are.
    ['a method', (text) => new quorvan.Crypt2().HashStringENC(text), 'The argument text of HashStringENC'],
    // A call that converts what it is given, and one with an object among its arguments.
    ['a value converted to a string', (text) => new quorvan.Xml().LoadXml({ toString: () => text }), null],
    ['beside an object', (text) => new quorvan.Cert().LoadPfxBd(new quorvan.BinData(), text), 'The argument password of LoadPfxBd'],
    ['a property', (text) => { email.Subject = text; }, 'The property Subject'],
  ];
  for (const [path, call, what] of paths) {
    for (const [name, text] of lone) {
      assert.throws(() => call(text), what ? refusal(what) : { name: 'TypeError' }, `${path}, ${name}`);
    }
  }
  assert.equal(email.Subject, '');
  const crypt = new quorvan.Crypt2();
  assert.throws(() => crypt.HashFileENCAsync('a\uD800.txt'), refusal('The argument path of HashFileENC'));
});

test('a U+FFFD and paired surrogates cross whole, and Python reads the subject as it was set', () => {
  const texts = ['\uFFFD', 'a \uFFFD b \u{1F600}', `${'\u00e9'.repeat(400)}\uFFFD\u{10FFFF}`, `${'x'.repeat(600)}\u{1F600}`];
  const email = new quorvan.Email();
  const crypt = new quorvan.Crypt2();
  crypt.HashAlgorithm = 'sha256';
  crypt.EncodingMode = 'hex';
  crypt.Charset = 'utf-8';
  for (const text of texts) {
    email.Subject = text;
    assert.equal(email.Subject, text);
    const digest = require('node:crypto').createHash('sha256').update(text).digest('hex');
    assert.equal(crypt.HashStringENC(text).toLowerCase(), digest);
  }
  email.Subject = texts[1];
  email.Body = 'body';
  const mime = email.GetMime();
  assert.equal(python('import email, email.policy\nprint(json.dumps(str(email.message_from_string(data, policy=email.policy.default)["Subject"])))', mime), texts[1]);
});
