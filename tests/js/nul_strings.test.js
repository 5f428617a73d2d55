'use strict';

// Every string from JavaScript is taken whole. Where a member's work can hold a NUL it carries it; where it
// cannot (a name, a path, XML, JSON, a charset, an algorithm), the call fails before it acts and names the
// argument and the position of the NUL, and a setter throws and keeps its value. No string is cut.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const zlib = require('node:zlib');
const { after, before, test } = require('node:test');
const { generateKeyPair, python, quorvan, tempFolder } = require('../support');

const classes = quorvan[Symbol.for('quorvan.declarations')];
const withNul = 'ab\u0000cd';
const plainValues = { string: '', number: 0, boolean: false, Buffer: Buffer.alloc(0), Date: new Date(0) };
const valueFor = ({ type }) => (type in plainValues ? plainValues[type] : new quorvan[type]());

// Whatever the calls below leave behind, they leave in an empty folder.
const startFolder = process.cwd();
before(() => process.chdir(tempFolder().path('')));
after(() => process.chdir(startFolder));

// The text of a body reads with its NULs shown as spaces; the message keeps them.
const shownAs = { 'Email.Body': (read) => read === 'ab cd' };

// A result that could show the text it was made of: not a failure, nothing found or nothing made.
const madeOf = (result) => (typeof result === 'string' && result !== '') || (Buffer.isBuffer(result) && result.length > 0) ||
  (typeof result === 'number' && result !== 0 && result !== -1);

function* stringParameters() {
  for (const { name, methods } of classes) {
    for (const method of methods.filter(({ runsTask }) => !runsTask)) {
      for (const [index, parameter] of method.parameters.entries()) {
        if (parameter.type === 'string') yield { owner: name, method, index, parameter };
      }
    }
  }
}

test('each string parameter is declared taken whole or refusing a NUL, and the call does as declared', () => {
  let refused = 0;
  let whole = 0;
  const same = [];
  for (const { owner, method, index, parameter } of stringParameters()) {
    const label = `${owner}.${method.name}(${parameter.name})`;
    const rules = [parameter.exact, parameter.kept, parameter.whole].filter(Boolean).length;
    assert.equal(rules, 1, `${label} follows ${rules} rules`);

    const object = new quorvan[owner]();
    const args = method.parameters.map(valueFor).with(index, withNul);
    const refusal = `The argument ${parameter.name} holds a NUL character at position 2`;
    // A member that returns nothing throws what it refuses, which nobody would read in LastMethodSuccess.
    const throws = parameter.exact && method.type === 'void';
    let result;
    if (throws) assert.throws(() => object[method.name](...args), { name: 'TypeError', message: new RegExp(refusal) }, label);
    else result = object[method.name](...args);
    if (parameter.exact) {
      refused += 1;
      assert.equal(object.LastMethodSuccess, false, label);
      if ('LastErrorText' in object) assert.ok(object.LastErrorText.includes(refusal), `${label}: ${object.LastErrorText}`);
      assert.ok([false, null, -1, 0, undefined].includes(result) || Buffer.isBuffer(result), `${label} gave ${result}`);
    } else {
      whole += 1;
      assert.ok(!object.LastErrorText?.includes('holds a NUL character'), `${label} refused the NUL`);
      // A text, bytes or a number made of the string shows what followed the NUL: cut there, it would be
      // what the text before the NUL gives.
      if (!object.LastMethodSuccess || !madeOf(result)) continue;
      const cut = new quorvan[owner]();
      const before = cut[method.name](...method.parameters.map(valueFor).with(index, 'ab'));
      if (Buffer.isBuffer(result) ? result.equals(before) : result === before) same.push(label);
    }
  }
  assert.deepEqual(same, []);
  assert.ok(refused > 1000 && whole > 100, `${refused} refused, ${whole} whole`);
});

test('each string property keeps all of the text or throws naming itself, and then keeps its value', () => {
  let tried = 0;
  const lost = [];
  for (const { name, properties } of classes) {
    for (const property of properties.filter((p) => p.type === 'string' && p.writable)) {
      const label = `${name}.${property.name}`;
      const object = new quorvan[name]();
      const before = object[property.name];
      tried += 1;
      if (property.refusesNul) {
        assert.throws(() => { object[property.name] = withNul; },
          { name: 'TypeError', message: `The property ${property.name} holds a NUL character at position 2, which it cannot hold; it keeps its value.` },
          label);
        assert.equal(object[property.name], before, label);
      } else {
        // A setting that takes one of a list of values, or an address, refuses what is none of them whole.
        object[property.name] = withNul;
        const read = object[property.name];
        const readsAll = read.toLowerCase().includes(withNul) || read === before || shownAs[label]?.(read);
        if (!readsAll) lost.push(`${label} reads ${JSON.stringify(read)}`);
      }
    }
  }
  assert.deepEqual(lost, []);
  assert.ok(tried > 500, `only ${tried} properties`);
});

test('the position counts characters as JavaScript does, and an Async twin refuses the same way', async () => {
  const xml = new quorvan.Xml();
  assert.equal(xml.LoadXml('<a>\u00e9\u{1F600}</a>\u0000<b/>'), false);
  assert.match(xml.LastErrorText, /The argument textOrPath holds a NUL character at position 10,/);

  const crypt = new quorvan.Crypt2();
  const task = crypt.HashFileENCAsync(`${__filename}\u0000.txt`);
  await new Promise((resolve) => task.Run(resolve));
  assert.equal(task.TaskSuccess, false);
  assert.match(task.ResultErrorText, /The argument path holds a NUL character at position/);
});

test('a text with a NUL is hashed, signed, encrypted, encoded and kept whole, as node:crypto, Buffer and Python take it', () => {
  const text = 'abc\u0000evil';
  const bytes = Buffer.from(text);
  const crypt = Object.assign(new quorvan.Crypt2(), { HashAlgorithm: 'sha256', EncodingMode: 'hexlower', Charset: 'utf-8' });
  const digest = crypto.createHash('sha256').update(bytes).digest('hex');
  assert.equal(crypt.HashStringENC(text), digest);
  assert.equal(python('import hashlib\nprint(json.dumps(hashlib.sha256(data.encode()).hexdigest()))', text), digest);
  assert.ok(crypt.SetMacKeyString('k\u0000ey'));
  assert.equal(crypt.MacStringENC(text), crypto.createHmac('sha256', 'k\u0000ey').update(bytes).digest('hex'));
  assert.equal(crypt.EncodeString(text, 'utf-8', 'base64'), bytes.toString('base64'));
  assert.equal(crypt.EncodeString(text, 'utf-8', 'hex'), bytes.toString('hex').toUpperCase());

  const key = crypto.randomBytes(32);
  const iv = crypto.randomBytes(16);
  const aes = Object.assign(new quorvan.Crypt2(), { CryptAlgorithm: 'aes', CipherMode: 'cbc', KeyLength: 256, EncodingMode: 'base64', Charset: 'utf-8' });
  aes.SetEncodedKey(key.toString('hex'), 'hex');
  aes.SetEncodedIV(iv.toString('hex'), 'hex');
  const secret = 'secret\u0000rest of the data';
  const sealed = aes.EncryptStringENC(secret);
  const cipher = crypto.createCipheriv('aes-256-cbc', key, iv);
  assert.equal(sealed, Buffer.concat([cipher.update(secret), cipher.final()]).toString('base64'));
  assert.equal(aes.DecryptStringENC(sealed), secret);

  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const rsa = Object.assign(new quorvan.Rsa(), { EncodingMode: 'base64', Charset: 'utf-8' });
  assert.ok(rsa.ImportPublicKey(publicKey.export({ type: 'spki', format: 'pem' })));
  const signatureOf = (signed) => crypto.sign('sha256', Buffer.from(signed), privateKey).toString('base64');
  assert.equal(rsa.VerifyStringENC(text, 'sha256', signatureOf('abc')), false);
  assert.equal(rsa.VerifyStringENC(text, 'sha256', signatureOf(text)), true);

  const builder = new quorvan.StringBuilder();
  assert.ok(builder.Append('a\u0000b'));
  assert.equal(builder.Length, 3);
  assert.equal(builder.GetAsString(), 'a\u0000b');
  assert.equal(new quorvan.ZipCrc().CrcString(text, 'utf-8') >>> 0, zlib.crc32(bytes));

  const folder = tempFolder();
  const file = folder.path('text.txt');
  const files = new quorvan.FileAccess();
  assert.ok(files.WriteEntireTextFile(file, text, 'utf-8', false));
  assert.deepEqual(fs.readFileSync(file), bytes);
  // Read back in the UTF-8 that is named: a NUL is no sign of UTF-16, though a byte-order mark is.
  const wide = folder.write('wide.txt', Buffer.from('\uFEFFabc', 'utf16le'));
  for (const [path, expected] of [[file, text], [wide, 'abc']]) {
    const builder = new quorvan.StringBuilder();
    assert.ok(builder.LoadFile(path, 'utf-8'));
    assert.deepEqual([files.ReadEntireTextFile(path, 'utf-8'), builder.GetAsString()], [expected, expected]);
  }
  const email = Object.assign(new quorvan.Email(), { Body: text });
  // A 7-bit body may not hold the NUL, so the text goes quoted-printable.
  assert.match(email.GetMime(), /Content-Transfer-Encoding: quoted-printable\r\n[^]*\r\n\r\nabc=00evil/);
});

test('a document, a name or a path with a NUL fails before anything is loaded or verified', () => {
  const order = '<Order Id="o1"><Amount>1</Amount></Order>';
  const gen = Object.assign(new quorvan.XmlDSigGen(), { SigLocation: 'Order', SigningAlg: 'RSASSA-PKCS1-v1_5' });
  const key = new quorvan.PrivateKey();
  const { privateKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  assert.ok(key.LoadPem(privateKey.export({ type: 'pkcs8', format: 'pem' })));
  assert.ok(gen.SetPrivateKey(key));
  assert.ok(gen.AddSameDocRef('o1', 'sha256', 'C14N', '', ''));
  const signed = new quorvan.StringBuilder();
  assert.ok(signed.Append(order));
  assert.ok(gen.CreateXmlDSigSb(signed));

  assert.ok(new quorvan.XmlDSig().LoadSignature(signed.GetAsString()));
  const dsig = new quorvan.XmlDSig();
  const forged = `${signed.GetAsString()}\u0000<Order Id="o1"><Amount>1000</Amount></Order>`;
  assert.equal(dsig.LoadSignature(forged), false);
  assert.match(dsig.LastErrorText, /The argument xml holds a NUL character at position \d+/);
  assert.equal(dsig.VerifySignature(true), false);

  // Through a builder, bytes or a file too: a NUL would end the text for the parser, and lose what follows.
  const cut = '<a><b>1</b>\u0000<c>2</c></a>';
  const builder = new quorvan.StringBuilder();
  assert.ok(builder.Append(cut));
  const bytes = new quorvan.BinData();
  assert.ok(bytes.AppendString(cut, 'utf-8'));
  const folder = tempFolder();
  const rows = [
    [new quorvan.Xml(), (xml) => xml.LoadXml('<a>1</a>\u0000<b/>')],
    [new quorvan.Xml(), (xml) => xml.LoadSb(builder, true)],
    [new quorvan.Xml(), (xml) => xml.LoadBd(bytes, true)],
    [new quorvan.Xml(), (xml) => xml.LoadXmlFile(folder.write('cut.xml', cut))],
    [new quorvan.JsonObject(), (json) => json.Load('{"a":1}\u0000{"b":2}')],
    [new quorvan.Email(), (email) => assert.throws(() => email.AddHeaderField('X-N', 'a\u0000b'), TypeError)],
    [new quorvan.FileAccess(), (files) => files.FileExists(`${__filename}\u0000.txt`)],
  ];
  for (const [object, call] of rows) {
    assert.ok([false, undefined].includes(call(object)), object.constructor.name);
    assert.equal(object.LastMethodSuccess, false, object.constructor.name);
    assert.match(object.LastErrorText, /holds a NUL character at position/);
  }
  // NULs that only pad the end of a file lose nothing.
  const padded = new quorvan.Xml();
  assert.ok(padded.LoadXmlFile(folder.write('padded.xml', '<a><b>1</b><c>2</c></a>\u0000\u0000')));
  assert.equal(padded.GetChildContent('c'), '2');
});
