'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');

const { Asn, BinData, Charset, Email, FileAccess, HtmlToText, Mime, Stream, StringArray } = require('../..');
const { python, tempFolder } = require('../support');

const hex = (digits) => Buffer.from(digits.replaceAll(' ', ''), 'hex');
const converter = (FromCharset, ToCharset, more) => Object.assign(new Charset(), { FromCharset, ToCharset }, more);

const tempFile = (content) => tempFolder().write('text', content);

test('charset properties ignore unknown names', () => {
  const charset = converter('ISO-8859-1', 'klingon', { AltToCharset: 'Latin1' });
  assert.deepEqual([charset.FromCharset, charset.ToCharset, charset.AltToCharset], ['ISO-8859-1', 'utf-8', 'iso-8859-1']);

  assert.equal(charset.CharsetToCodePage('klingon'), 0);
  assert.equal(charset.LastMethodSuccess, true);
  assert.equal(charset.CodePageToCharset(932), 'shift_jis');
  assert.equal(charset.CodePageToCharset(709), null);
  assert.equal(charset.LastMethodSuccess, false);
});

test('a failed conversion still returns the rest', () => {
  const charset = converter('utf-8', 'windows-1252', { AltToCharset: 'koi8-r' });
  charset.SetErrorString('¿', 'ibm437');
  const expected = { 0: '61', 1: 'a8 61', 2: Buffer.from('&#xD096;a').toString('hex'), 6: 'f6 61', 7: 'd096 61' };
  for (const [action, bytes] of Object.entries(expected)) {
    charset.ErrorAction = Number(action);
    assert.deepEqual(charset.ConvertData(Buffer.from('Жa')), hex(bytes));
    assert.equal(charset.LastMethodSuccess, false);
    assert.match(charset.LastErrorText, /Non-convertable characters/);
  }

  // Whichever member converts, its failure names the two charsets that it converted between: the
  // conversions from a string read UTF-16, whatever FromCharset says.
  charset.ErrorAction = 0;
  const members = [
    ['ConvertData', 'utf-8', 'utf-8', () => charset.ConvertData(Buffer.from('日本x'))],
    ['ConvertFromUnicode', 'shift_jis', 'utf-16', () => charset.ConvertFromUnicode('日本x')],
    ['ConvertFromUtf16', 'shift_jis', 'utf-16', () => charset.ConvertFromUtf16(Buffer.from('日本x', 'utf16le'))],
  ];
  for (const [member, from, logged, convert] of members) {
    charset.FromCharset = from;
    assert.deepEqual(convert(), hex('78'), member);
    assert.equal(charset.LastMethodSuccess, false, member);
    assert.match(charset.LastErrorText, new RegExp(`from_charset: ${logged}\\r?\\n[\\s\\S]*to_charset: windows-1252`), member);
  }

  charset.ErrorAction = 1;
  charset.SetErrorBytes(Buffer.alloc(150));
  assert.equal(charset.ConvertFromUnicode('Ж').length, 100);
});

test('UTF-16 is recognised and converted', () => {
  assert.deepEqual(converter('windows-1252', 'ibm037').ConvertData(hex('4100 4200')), hex('c1c2'));
  assert.deepEqual(converter('Windows-1252', 'ibm037').ConvertData(hex('4100 4200')), hex('c100c200'));

  const charset = converter('utf-16', 'shift_jis');
  assert.equal(charset.ConvertToUnicode(hex('fffe 4100 42')), 'A');
  assert.deepEqual(charset.ConvertToUtf16(hex('feff 0041')), hex('4100'));
  assert.deepEqual(charset.ConvertFromUtf16(hex('4230')), hex('82a0'));
});

test('SaveLast keeps the last input and output', () => {
  const charset = converter('utf-8', 'latin1', { SaveLast: true });
  const saved = () => [charset.LastInputAsHex, charset.LastOutputAsHex, charset.LastInputAsQP, charset.LastOutputAsQP];
  charset.ConvertData(Buffer.from('Aé'));
  assert.deepEqual(saved(), ['41C3 A9', '41E9 ', 'A=C3=A9', 'A=E9']);

  charset.SaveLast = false;
  charset.ConvertData(Buffer.from('B'));
  assert.deepEqual(saved(), ['', '', '', '']);
});

test('a conversion gives valid text in its target, also between the same charsets', () => {
  // Half a surrogate pair, an encoded surrogate and bytes that are no UTF-8 are dropped at ErrorAction 0, as
  // Python's "ignore" drops them; valid text, a whole pair among it, passes unchanged.
  const rows = [
    ['utf-16le', 'utf-16le', '4100 00d8 4200'],
    ['utf-16le', 'utf-16le', '4100 00dc 3dd8 00de'],
    ['utf-16be', 'utf-16be', '0041 dfff 0042 d83d'],
    ['utf-32', 'utf-32', '41000000 00d80000 3df60100'],
    ['utf-8', 'utf-8', '41 eda080 42 ff c3a9'],
    ['utf-8', 'utf-8', 'c3a9 f09f9880 e282'],
    ['utf-8', 'utf-16le', '41 eda080 42'],
    ['utf-8', 'utf-16be', 'edb880 41'],
    ['utf-16le', 'utf-16le', '4100 3dd8 00de e900'],
    ['utf-8', 'utf-8', '41 c3a9 f09f9880'],
  ];
  const peer = {
    'utf-16le': 'utf-16-le', 'utf-16be': 'utf-16-be', 'utf-32': 'utf-32-le', 'utf-8': 'utf-8',
  };
  const expected = python(
    'print(json.dumps([bytes.fromhex(h).decode(f, "ignore").encode(t).hex() for f, t, h in data]))',
    rows.map(([from, to, digits]) => [peer[from], peer[to], digits]),
  );
  rows.forEach(([from, to, digits], i) => {
    const clean = hex(digits).toString('hex') === expected[i];
    const charset = converter(from, to, { ErrorAction: 0 });
    assert.equal(Buffer.from(charset.ConvertData(hex(digits))).toString('hex'), expected[i], `${from} ${digits}`);
    assert.equal(charset.LastMethodSuccess, true);
    if (to === 'utf-16le') {
      const utf16 = converter(from, 'utf-8').ConvertToUtf16(hex(digits));
      assert.equal(Buffer.from(utf16).toString('hex'), expected[i], `ConvertToUtf16 ${from} ${digits}`);
    }
    if (!clean) {
      const replaced = converter(from, to, { ErrorAction: 1 });
      replaced.SetErrorString('?', to);
      const out = Buffer.from(replaced.ConvertData(hex(digits)));
      assert.ok(replaced.VerifyData(to, out), `${from} ${digits} EA1 gives ${out.toString('hex')}`);
      assert.ok(out.length > Buffer.from(expected[i], 'hex').length, `${from} ${digits} EA1 replaces`);
    }
  });
});

test('a UTF-7 to UTF-7 copy is checked as every same-charset copy is', () => {
  // [input, output at ErrorAction 0, at ErrorAction 1 with '?']. Valid text is copied byte for byte, a pair
  // split over two runs included; from the first invalid character on the text is written anew.
  const rows = [
    ['a+AGE-b', 'a+AGE-b', 'a+AGE-b'],
    ['a+AGE', 'a+AGE', 'a+AGE'],
    ['a+-b+ZeVnLIqe-', 'a+-b+ZeVnLIqe-', 'a+-b+ZeVnLIqe-'],
    ['a+2D0-+3gA-b', 'a+2D0-+3gA-b', 'a+2D0-+3gA-b'],
    ['x+AGE-a+2D0-b', 'x+AGE-ab', 'x+AGE-a?b'],
    ['a+3gA-b', 'ab', 'a?b'],
    ['a\0b', 'ab', 'a?b'],
    ['a+AG-b', 'ab', 'a?b'],
    ['a+', 'a', 'a?'],
  ];
  const folder = tempFolder();
  for (const [input, dropped, replaced] of rows) {
    for (const [action, expected] of [[0, dropped], [1, replaced]]) {
      const charset = converter('utf-7', 'utf-7', { ErrorAction: action });
      charset.SetErrorBytes(Buffer.from('?'));
      const out = Buffer.from(charset.ConvertData(Buffer.from(input, 'latin1'))).toString('latin1');
      assert.equal(out, expected, `ConvertData ${JSON.stringify(input)} EA${action}`);
      assert.ok(charset.VerifyData('utf-7', Buffer.from(out, 'latin1')), `${JSON.stringify(out)} is UTF-7`);
      const source = folder.write('in.txt', Buffer.from(input, 'latin1'));
      assert.ok(charset.ConvertFile(source, folder.path('out.txt')), `ConvertFile ${JSON.stringify(input)}`);
      assert.equal(fs.readFileSync(folder.path('out.txt'), 'latin1'), expected, `ConvertFile ${JSON.stringify(input)} EA${action}`);
    }
  }
});

test('error bytes that are no whole character of a UTF-16 or UTF-32 target are written in its form, as Python writes them', () => {
  const sources = [['utf-8', '61ff62'], ['utf-8', '61e282'], ['utf-16le', '410000d84200']];
  const targets = { 'utf-16le': 'utf-16-le', 'utf-16be': 'utf-16-be', 'utf-32': 'utf-32-le', 'utf-32be': 'utf-32-be' };
  const rows = sources.flatMap(([from, digits]) => Object.keys(targets).map((to) => [from, to, digits]));
  const expected = python(`
import codecs
codecs.register_error('question', lambda e: ('?', e.end))
peer = {'utf-8': 'utf-8', 'utf-16le': 'utf-16-le'}
print(json.dumps([bytes.fromhex(h).decode(peer[f], 'question').encode(t).hex() for f, t, h in data]))`,
  rows.map(([from, to, digits]) => [from, targets[to], digits]));
  rows.forEach(([from, to, digits], i) => {
    const charset = converter(from, to, { ErrorAction: 1 });
    charset.SetErrorBytes(Buffer.from('?'));
    assert.equal(Buffer.from(charset.ConvertData(hex(digits))).toString('hex'), expected[i], `${from} ${digits} to ${to}`);
    // Error bytes given in the target's own form are written as they are.
    charset.SetErrorString('?', to);
    assert.equal(Buffer.from(charset.ConvertData(hex(digits))).toString('hex'), expected[i], `${from} ${digits} to ${to}, SetErrorString`);
  });
});

test('a pair of encoded surrogates is one answer: verified, read and shown as its character; a lone one as none', () => {
  const received = (bytes) => {
    const email = new Email();
    assert.ok(email.SetFromMimeBytes(Buffer.concat([Buffer.from('MIME-Version: 1.0\r\nContent-Type: text/plain; ' +
      'charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n'), bytes])));
    return email.Body;
  };
  // [bytes, the character, the text shown]
  const rows = [
    ['61 eda080 edb080 62', 'a\u{10000}b', 'a\u{10000}b'],
    ['eda0bd edb880', '\u{1F600}', '\u{1F600}'],
    ['61 eda080 62', null, 'a\ufffd\ufffd\ufffdb'],
    ['61 edb080 eda080 62', null, 'a\ufffd\ufffd\ufffd\ufffd\ufffd\ufffdb'],
  ];
  for (const [digits, text, shown] of rows) {
    assert.equal(new Charset().VerifyData('utf-8', hex(digits)), text !== null, `VerifyData ${digits}`);
    const data = new BinData();
    data.AppendBinary(hex(digits));
    assert.equal(data.GetString('utf-8'), text, `BinData.GetString ${digits}`);
    assert.equal(received(hex(digits)), shown, `Email.Body ${digits}`);
    if (text === null) continue;
    const utf16 = converter('utf-8', 'utf-16le').ConvertData(hex(digits));
    assert.equal(Buffer.from(utf16).toString('utf16le'), text, `ConvertData ${digits}`);
    assert.equal(Buffer.from(converter('utf-8', 'utf-8').ConvertData(hex(digits))).toString(), text, `utf-8 copy ${digits}`);
  }
});

// Members that take bytes as UTF-8 text where they are, or else in another charset, read them as the converter
// does: a pair of encoded surrogates is its character there too, also when a stream's chunk ends between its
// halves; other bytes go to the member's own fallback, as before.
test('a pair of encoded surrogates reads as the converter reads it in every member that sniffs UTF-8', () => {
  const unlabelled = (bytes) => Buffer.concat([Buffer.from('From: a@example.test\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n'), bytes]);
  const readString = (bytes) => {
    const texts = [1, 2, 3, 4, 5, 7].map((DefaultChunkSize) => {
      const source = Object.assign(new Stream(), { DefaultChunkSize, StringCharset: 'utf-8' });
      assert.ok(source.SetSourceBytes(bytes));
      let text = '';
      while (!source.EndOfStream) {
        const piece = source.ReadString();
        if (piece === null) return null;
        text += piece;
      }
      return text;
    });
    assert.equal(new Set(texts).size, 1, `chunk sizes disagree: ${JSON.stringify(texts)}`);
    return texts[0];
  };
  const readers = {
    'Stream.ReadString': readString,
    'Stream.ReadToCRLF': (bytes) => {
      const source = new Stream();
      assert.ok(source.SetSourceBytes(Buffer.concat([bytes, Buffer.from('\r\n')])));
      return source.ReadToCRLF()?.replace(/\r\n$/, '') ?? null;
    },
    'StringArray.LoadFromFile': (bytes) => {
      const lines = new StringArray();
      return lines.LoadFromFile(tempFile(bytes)) ? lines.GetString(0) : null;
    },
    'Email.Body': (bytes) => {
      const email = new Email();
      return email.SetFromMimeBytes(unlabelled(bytes)) ? email.Body : null;
    },
    'Mime.GetBodyDecoded': (bytes) => {
      const mime = new Mime();
      return mime.LoadMimeBytes(unlabelled(bytes)) ? mime.GetBodyDecoded() : null;
    },
    'Mime.GetBodyEncoded': (bytes) => {
      const mime = new Mime();
      return mime.LoadMimeBytes(unlabelled(bytes)) ? mime.GetBodyEncoded() : null;
    },
  };
  // Readers that keep or refuse what is not text in their own way, asked only of text.
  const ofText = {
    'Email.Subject': (bytes) => {
      const email = new Email();
      assert.ok(email.SetFromMimeBytes(Buffer.from(`From: a@example.test\r\nSubject: =?utf-8?B?${bytes.toString('base64')}?=\r\n\r\nx\r\n`)));
      return email.Subject;
    },
    'Asn.ContentStr': (bytes) => {
      const asn = new Asn();
      assert.ok(asn.LoadBinary(Buffer.concat([Buffer.from([0x0c, bytes.length]), bytes])));
      return asn.ContentStr;
    },
  };
  // [bytes, what the strict stream readers give, what the readers that fall back to Latin-1 give]
  const rows = [
    ['41 eda0bd edb880 42', 'A\u{1F600}B', 'A\u{1F600}B'],
    ['eda080 edb080', '\u{10000}', '\u{10000}'],
    ['41 c3a9 f09f9880 42', 'A\u00e9\u{1F600}B', 'A\u00e9\u{1F600}B'],
    ['41 e9 42', null, 'A\u00e9B'],
    ['41 eda0bf 42', null, 'A\u00ed\u00a0\u00bfB'],
  ];
  for (const [digits, strict, lenient] of rows) {
    const converted = Object.assign(new Charset(), { FromCharset: 'utf-8' }).ConvertToUnicode(hex(digits));
    if (strict !== null) assert.equal(converted, strict, `ConvertToUnicode ${digits}`);
    for (const [name, read] of Object.entries(readers)) {
      assert.equal(read(hex(digits)), name.startsWith('Stream') ? strict : lenient, `${name} ${digits}`);
    }
    if (strict === null) continue;
    for (const [name, read] of Object.entries(ofText)) assert.equal(read(hex(digits)), strict, `${name} ${digits}`);
  }
});

// A received 8-bit header field is read by the same UTF-8 reader: the pair is its character in every getter,
// whatever label the part names and beside an encoded word too, and the text forms write the character, as
// Python reads them; the byte writers give the field back in the bytes it came in.
test('a pair of encoded surrogates in a received 8-bit header field reads as its character in every getter', () => {
  const shapes = [['utf-8', ''], ['', ''], ['utf-8', ' =?utf-8?Q?x?='], ['iso-8859-1', '']];
  const getters = {
    'Email.Subject': (e) => e.Subject,
    'Email.GetHeaderField': (e) => e.GetHeaderField('Subject'),
    'Mime.GetHeaderField': (e, m) => m.GetHeaderField('Subject'),
  };
  const rows = [];
  for (const [label, beside] of shapes) {
    for (const digits of ['f09f9880', 'eda0bdedb880']) {
      const line = Buffer.concat([Buffer.from('Subject: a'), hex(digits), Buffer.from(`b${beside}`)]);
      const raw = Buffer.concat([Buffer.from('From: a@example.test\r\n'), line, Buffer.from('\r\nMIME-Version: 1.0\r\n' +
        (label ? `Content-Type: text/plain; charset=${label}\r\n` : '') + '\r\nx\r\n')]);
      const where = `${digits} under '${label}'${beside}`;
      const email = new Email();
      const mime = new Mime();
      assert.ok(email.SetFromMimeBytes(raw) && mime.LoadMimeBytes(raw), where);
      const text = `a\u{1F600}b${beside ? ' x' : ''}`;
      for (const [name, get] of Object.entries(getters)) assert.equal(get(email, mime), text, `${name} ${where}`);
      assert.ok(Buffer.from(email.GetMimeBinary()).includes(line), `Email.GetMimeBinary ${where}`);
      assert.ok(Buffer.from(mime.GetMimeBytes()).includes(line), `Mime.GetMimeBytes ${where}`);
      rows.push({ where, text, forms: [email.GetMime(), email.Header + '\r\n', mime.GetMime(), mime.GetEntireHead() + '\r\n'] });
    }
  }
  const read = python(`import email, email.policy
print(json.dumps([[str(email.message_from_string(t, policy=email.policy.default)['subject']) for t in r['forms']] for r in data]))`, rows);
  rows.forEach(({ where, text }, i) => assert.deepEqual(read[i], [text, text, text, text], `text forms ${where}`));
});

// ConvertHtml copies a page already in the target's charset; a UTF-8 one goes in the form that ConvertData gives.
test('ConvertHtml into utf-8 writes a pair of encoded surrogates as ConvertData does', () => {
  for (const digits of ['f09f9880', 'eda0bdedb880', 'eda080 edb080']) {
    const page = Buffer.concat([Buffer.from('<html><head><meta charset="utf-8"></head><body>a'), hex(digits),
      Buffer.from('b</body></html>')]);
    // The head may be declared again; the body is the same text.
    const body = (bytes) => Buffer.from(bytes).subarray(Buffer.from(bytes).indexOf('<body>'));
    const expected = body(converter('utf-8', 'utf-8').ConvertData(page));
    assert.ok(expected.includes(Buffer.from(digits === 'eda080 edb080' ? 'a\u{10000}b' : 'a\u{1F600}b')), digits);
    const charset = converter('', 'utf-8');
    assert.deepEqual(body(charset.ConvertHtml(page)), expected, `ConvertHtml ${digits}`);
    const file = tempFile(page);
    assert.equal(charset.ConvertHtmlFile(file, `${file}.out`), true, charset.LastErrorText);
    assert.deepEqual(body(fs.readFileSync(`${file}.out`)), expected, `ConvertHtmlFile ${digits}`);
  }
});

test('verification rejects what does not conform', () => {
  const cases = [
    ['utf-8', 'c3a9', ['c328', 'c0af', 'c3', Buffer.from('%PDF-1.').toString('hex') + 'ff']],
    ['utf-16', '3dd800de', ['410042', '3dd8', '00de4100']],
    ['utf-32', '00f60100', ['00001100', '410000']],
    ['utf-7', '2b414b4d2d', ['2b2b', 'e9']],
    ['gsm', '1b65', ['1b', '80']],
    ['iso-2022-jp', '1b2442 3021', ['1b2442 30', '1b2441', '82a0']],
    ['iso-2022-kr', '0e 3021', ['0e 30', '1b41']],
    ['us-ascii', '4100', ['e9']],
    ['shift_jis', '82a0', ['82', '8220']],
  ];
  const charset = Object.assign(new Charset(), { ErrorAction: 7 });
  for (const [name, good, bad] of cases) {
    for (const digits of [good, ...bad]) {
      assert.equal(charset.VerifyData(name, hex(digits)), digits === good, `${name}: ${digits}`);
      assert.equal(charset.VerifyFile(name, tempFile(hex(digits))), digits === good, `${name}: ${digits}`);
      assert.equal(charset.LastMethodSuccess, true);
    }
  }

  assert.equal(charset.VerifyData('klingon', hex('41')), false);
  assert.match(charset.LastErrorText, /Invalid charset name/);
});

test('a converted file starts with one mark, or none', () => {
  const input = tempFile('\ufeffé一');
  const output = `${input}.out`;
  const expected = { 'utf-8': ['efbbbf', 'c3a9e4b880'], 'utf-32be': ['0000feff', '000000e900004e00'], latin1: ['', 'e9'] };
  for (const [target, [mark, text]] of Object.entries(expected)) {
    assert.equal(converter('utf-8', target).ConvertFile(input, output), true);
    assert.deepEqual(fs.readFileSync(output), hex(mark + text));
    assert.equal(converter('utf-8', target).ConvertFileNoPreamble(input, output), true);
    assert.deepEqual(fs.readFileSync(output), hex(text));
  }
});

test('a file that cannot be converted leaves the output alone', () => {
  const file = tempFile('precious');
  assert.equal(converter('utf-8', 'x-iscii-de').ConvertFile(file, file), false);
  assert.equal(converter('euc-tw', 'utf-8').HtmlEntityDecodeFile(file, file), false);
  assert.equal(converter('euc-tw', 'utf-8').ConvertHtmlFile(file, file), false);
  assert.equal(new Charset().WriteStringToFile('text', file, 'euc-tw'), false);
  assert.equal(new Charset().ConvertFile(`${file}.missing`, file), false);
  assert.equal(fs.readFileSync(file, 'utf8'), 'precious');
});

test('a large file converts in place without losing characters', () => {
  const text = '日本語のテキスト a'.repeat(400_000);
  const file = tempFile(text);
  for (const [from, to] of [['utf-8', 'iso-2022-jp'], ['iso-2022-jp', 'utf-8']]) {
    const charset = converter(from, to);
    assert.equal(charset.ConvertFileNoPreamble(file, file), true);
    assert.ok(new TextDecoder(to).decode(fs.readFileSync(file)) === text);
    if (from === 'utf-8') assert.match(charset.LastErrorText, /Streaming file/);
  }
});

test('files are read and written as bytes or text', () => {
  const file = tempFile('');
  const charset = new Charset();
  assert.equal(charset.WriteStringToFile('Да', file, 'koi8-r'), true);
  assert.deepEqual(charset.ReadFile(file), hex('e4c1'));
  assert.equal(charset.ReadFileToString(file, 'koi8-r'), 'Да');
  assert.equal(charset.ReadFileToString(file, 'utf-8-verify'), null);

  assert.equal(charset.WriteFile(`${file}/below`, hex('00')), false);
  assert.equal(charset.LastMethodSuccess, false);
  assert.equal(charset.ConvertFileNoPreamble(file, `${file}/below`), false);
  assert.equal(charset.LastMethodSuccess, false);
  assert.deepEqual(charset.ReadFile(`${file}.missing`), hex(''));
  assert.equal(charset.LastMethodSuccess, false);
});

test('HTML is converted by its own declaration', () => {
  const page = Buffer.from('<html><head><meta charset=koi8-r></head><body>\xe4&eacute;</body></html>', 'latin1');
  const file = tempFile(page);
  const charset = converter('latin1', 'utf-8');
  assert.equal(charset.GetHtmlFileCharset(file), 'koi8-r');
  assert.equal(charset.GetHtmlCharset(Buffer.from('<p>')), null);

  const converted = charset.ConvertHtml(page);
  assert.match(converted.toString(), /<head><META [^<]*charset=utf-8"><\/head><body>Д&eacute;</);
  assert.equal(charset.ConvertHtmlFile(file, `${file}.out`), true);
  assert.deepEqual(fs.readFileSync(`${file}.out`), converted);

  // An empty head is closed behind the declaration, so the body stays the body.
  const emptyHead = charset.ConvertHtml(Buffer.from('<html><head/><body>Hello</body></html>')).toString();
  assert.match(emptyHead, /^<html><head><META [^<]*><\/head><body>Hello<\/body><\/html>$/);
  assert.equal(new HtmlToText().ToText(emptyHead).trim(), 'Hello');

  assert.equal(charset.HtmlEntityDecodeFile(file, file), true);
  assert.match(fs.readFileSync(file, 'utf8'), /^\ufeff<html>.*Дé</);
});

test('euc-jp is written with the NEC and IBM rows by ConvertFromUnicode alone; the stream converters treat them as lacking', () => {
  // 日 C6 FC is JIS X 0208, which Python's euc_jp reads; ① AD A1 and 纊 F9 A1 are code page 932's rows, which it lacks.
  const text = '日①纊';
  const folder = tempFolder();
  const source = folder.write('in.txt', text);
  const toEucJp = (more) => converter('utf-8', 'euc-jp', more);
  const fromFile = (convert) => { const c = toEucJp(); const out = folder.path(`out${Math.random()}`); return convert(c, out) ? fs.readFileSync(out) : null; };
  const written = {
    ConvertFromUnicode: () => { const c = toEucJp(); const out = c.ConvertFromUnicode(text); return c.LastMethodSuccess ? Buffer.from(out) : null; },
    ConvertData: () => { const c = toEucJp(); const out = c.ConvertData(Buffer.from(text)); return c.LastMethodSuccess ? Buffer.from(out) : null; },
    ConvertFromUtf16: () => { const c = toEucJp(); const out = c.ConvertFromUtf16(Buffer.from(text, 'utf16le')); return c.LastMethodSuccess ? Buffer.from(out) : null; },
    'ConvertData with ErrorAction 6': () => Buffer.from(toEucJp({ ErrorAction: 6, AltToCharset: 'utf-8' }).ConvertData(Buffer.from(text))),
    ConvertFile: () => fromFile((c, out) => c.ConvertFile(source, out)),
    ConvertFileNoPreamble: () => fromFile((c, out) => c.ConvertFileNoPreamble(source, out)),
    ConvertHtml: () => { const c = toEucJp(); const out = c.ConvertHtml(Buffer.from(`<p>${text}</p>`)); return c.LastMethodSuccess ? out : null; },
  };
  const expected = {
    ConvertFromUnicode: 'c6fcada1f9a1', ConvertData: null, ConvertFromUtf16: null,
    // The lacking characters go by ErrorAction, as any other would (here in the alternative charset); the files
    // leave them out, as the log says; the HTML fails.
    'ConvertData with ErrorAction 6': `c6fc${Buffer.from('①纊').toString('hex')}`, ConvertFile: 'c6fc', ConvertFileNoPreamble: 'c6fc',
    ConvertHtml: null,
  };
  const actual = Object.fromEntries(Object.entries(written).map(([member, write]) => [member, write()?.toString('hex') ?? null]));
  assert.deepEqual(actual, expected);
  // What the stream converters write from ordinary text Python reads back.
  assert.equal(python('print(json.dumps(bytes.fromhex(data).decode("euc_jp")))', toEucJp().ConvertData(Buffer.from('日本語')).toString('hex')), '日本語');
});

test('entities and escapes keep every character', () => {
  const charset = new Charset();
  assert.equal(charset.EntityEncodeDec('aé😀'), 'a&#233;&#128512;');
  assert.equal(charset.EntityEncodeHex('a€😀'), 'a&#x20ac;&#x1f600;');
  assert.equal(charset.HtmlDecodeToStr('&lt;Ж&#128512;&#xD83D;&#xDE00;'), '<Ж😀😀');
  assert.equal(charset.HtmlEntityDecode(Buffer.from('Ж&euro;')).toString(), 'Ж€');
  assert.equal(charset.HtmlEntityDecode(Buffer.from('é&#1046;', 'latin1')).toString(), 'éЖ');
  assert.equal(charset.UrlDecodeStr('Ж%20%80+100%'), 'Ж € 100%');
});

// The UTF-32 labels in each order and spelling name their code pages, in a conversion and on a MIME part.
test('utf-32le and utf-32be are known labels in every spelling', () => {
  const rows = [
    ['UTF-32LE', 12000, 'le'], ['utf-32le', 12000, 'le'], ['utf32le', 12000, 'le'], ['utf32', 12000, 'le'],
    ['utf-32', 12000, 'le'], ['UTF-32BE', 12001, 'be'], ['utf32be', 12001, 'be'],
  ];
  for (const [label, codePage, order] of rows) {
    const charset = converter('utf-8', label);
    assert.equal(charset.ToCharset, label, label);
    assert.equal(charset.CharsetToCodePage(label), codePage, label);
    const bytes = Buffer.from(charset.ConvertData(Buffer.from('é中')));
    assert.equal(bytes.toString('hex'), order === 'le' ? 'e90000002d4e0000' : '000000e900004e2d', label);
    const email = new Email();
    assert.equal(email.SetFromMimeBytes(Buffer.from(`Content-Type: text/plain; charset=${label}\r\n` +
      `Content-Transfer-Encoding: base64\r\n\r\n${bytes.toString('base64')}\r\n`)), true, label);
    assert.equal(email.Body, 'é中', label);
  }
});

// A page goes into ToCharset whole, with its declaration changed, as Python's codec of the same name writes it;
// a character that the target lacks, or bytes that are no text in the page's charset, fail the call.
test('ConvertHtml and ConvertHtmlFile convert a page whole or fail, naming the charset and what does not go', () => {
  const folder = tempFolder();
  const page = (charset, body) => `<html><head><meta charset="${charset}"><title>t</title></head><body><p>${body}</p></body></html>`;
  const declared = (charset, body) => page(charset, body).replace(`<meta charset="${charset}">`,
    `<META http-equiv="Content-Type" content="text/html;charset=${charset}">`);
  // [ToCharset, Python's codec, text that it carries, a character that it lacks]
  const targets = [
    ['gb2312', 'gb2312', '中文网页', '한'],
    ['shift_jis', 'shift_jis', '日本語のページ', '한'],
    ['euc-kr', 'euc_kr', '한국어 페이지', '丂'],
    ['big5', 'big5', '中文網頁', '한'],
    ['windows-1252', 'cp1252', 'café € œ', 'Ł'],
    ['iso-8859-2', 'iso8859_2', 'Łódź ščř', '€'],
    ['us-ascii', 'ascii', 'plain text', 'é'],
  ];
  // [the page's charset, the bytes of its body]: none of them is text in that charset.
  // The log names where the first sequence that fails starts, as Python's UnicodeDecodeError.start does, a lead
  // byte cut off by the end included.
  const broken = [['shift_jis', '618120'], ['utf-8', '636166c3'], ['euc-kr', '61a1206b'], ['big5', '6181'], ['gb2312', '61a1'],
    ['euc-jp', '41ff42'], ['gb18030', '41813042'], ['euc-jp', '4142a4'], ['big5', '4142a4'], ['shift_jis', '414288']];
  const oracle = python(`
out = {'pages': [], 'broken': []}
for codec, target, carried, lacking in data['targets']:
    try:
        lacking.encode(codec)
        lacks = False
    except UnicodeEncodeError:
        lacks = True
    out['pages'].append([carried.encode(codec).hex(), lacks])
for charset, body in data['broken']:
    try:
        bytes.fromhex(body).decode(charset)
        out['broken'].append(None)
    except UnicodeDecodeError as e:
        out['broken'].append(e.start)
print(json.dumps(out))`, {
    targets: targets.map(([target, codec, carried, lacking]) => [codec, target, declared(target, carried), lacking]),
    broken: broken.map(([charset, body]) => [charset, body]),
  });

  const output = folder.path('out.html');
  const convert = (charset, bytes) => {
    const c = converter('utf-8', charset);
    const converted = Buffer.from(c.ConvertHtml(bytes));
    const success = c.LastMethodSuccess;
    fs.rmSync(output, { force: true });
    const f = converter('utf-8', charset);
    const fileSuccess = f.ConvertHtmlFile(folder.write('in.html', bytes), output);
    return { converted, success, fileSuccess, file: fs.existsSync(output) ? fs.readFileSync(output) : null, log: c.LastErrorText, fileLog: f.LastErrorText };
  };
  const fails = (what, r, logged) => {
    assert.deepEqual([r.success, r.converted.length, r.fileSuccess, r.file], [false, 0, false, null], what);
    assert.match(r.log, logged, what);
    assert.match(r.fileLog, logged, `${what} (file)`);
  };

  targets.forEach(([target, , carried, lacking], i) => {
    const [expected, lacks] = oracle.pages[i];
    const r = convert(target, Buffer.from(page('utf-8', carried)));
    assert.deepEqual([r.success, r.fileSuccess], [true, true], `${target}: ${r.log}`);
    assert.equal(r.converted.toString('hex'), expected, target);
    assert.equal(r.file.toString('hex'), expected, `${target} (file)`);

    assert.ok(lacks, `${lacking} is not in ${target}`);
    const code = `U\\+${lacking.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
    fails(`${target} lacks ${lacking}`, convert(target, Buffer.from(page('utf-8', `${carried}${lacking}`))),
      new RegExp(`cannot carry[\\s\\S]*Charset: ${target}\\s[\\s\\S]*character: ${code}`));
  });
  broken.forEach(([charset, body], i) => {
    const start = oracle.broken[i];
    assert.notEqual(start, null, `${body} is not ${charset}`);
    const head = Buffer.from(page(charset, '').split('</p>')[0], 'latin1');
    const bytes = Buffer.concat([head, hex(body), Buffer.from('</p></body></html>')]);
    const byte = hex(body)[start].toString(16).toUpperCase().padStart(2, '0');
    fails(`${body} as ${charset}`, convert('utf-8', bytes),
      new RegExp(`not all text in the charset[\\s\\S]*Charset: ${charset}\\s[\\s\\S]*offset: ${head.length + start}\\s[\\s\\S]*byte: 0x${byte}\\s`));
  });
});

// A page in UTF-16 or UTF-32 names where its first lone surrogate, value past U+10FFFF or cut-off unit starts,
// as Python's codec does; a UTF-32LE mark is not taken for UTF-16LE's, which it begins with.
const utf32le = (text) => Buffer.concat([...text].map((ch) => {
  const unit = Buffer.alloc(4);
  unit.writeUInt32LE(ch.codePointAt(0));
  return unit;
})).toString('hex');
// Where Python's codec finds the first sequence of each [charset, codec, hex] row that is no text, or null.
const firstBadStarts = (rows) => python(`
out = []
for codec, body in data:
    try:
        bytes.fromhex(body).decode(codec)
        out.append(None)
    except UnicodeDecodeError as e:
        out.append(e.start)
print(json.dumps(out))`, rows.map(([, codec, body]) => [codec, body]));
test('ConvertHtml of UTF-16 or UTF-32 that is not all text names the start of the unit that fails', () => {
  const rows = [['utf-16le', 'utf-16-le', '3c0070003e00410000d84200'], ['utf-16le', 'utf-16-le', '3c0070003e00410000d8'],
    ['utf-16le', 'utf-16-le', '3c0070003e004100420000dc'], ['utf-16le', 'utf-16-le', '3c0070003e006100620041'],
    ['utf-32le', 'utf-32-le', `${utf32le('<p>ab')}00001100${utf32le('cd')}`],
    ['utf-32le', 'utf-32-le', `${utf32le('<p>ab')}0000ff00`], ['utf-32le', 'utf-32-le', `${utf32le('<p>ab')}410000`],
    ['utf-32le', 'utf-32', `fffe0000${utf32le('<p>ab')}00001100${utf32le('cd')}`],
    ['utf-32', 'utf-32', `fffe0000${utf32le('<p>ab')}00001100${utf32le('cd')}`]];
  const starts = firstBadStarts(rows);
  rows.forEach(([charset, , body], i) => {
    const c = converter(charset, 'utf-8');
    assert.equal(Buffer.from(c.ConvertHtml(hex(body))).length, 0, body);
    assert.equal(c.LastMethodSuccess, false, body);
    assert.notEqual(starts[i], null, body);
    const byte = hex(body)[starts[i]].toString(16).toUpperCase().padStart(2, '0');
    assert.match(c.LastErrorText, new RegExp(`offset: ${starts[i]}\\s[\\s\\S]*byte: 0x${byte}\\s`), body);
  });
});

// The readers that refuse bytes that are not text in their charset, or read them with U+FFFD, name where the
// first bad sequence starts and its byte, as Python's codec does.
test('readers of bytes in a charset name the first sequence that is no text in it, at the offset Python gives', () => {
  const rows = [['shift_jis', 'cp932', '93fa967b812041'], ['euc-jp', 'euc_jp', 'c6fccbdca12041'],
    ['utf-8', 'utf-8', '4142c3'], ['utf-16le', 'utf-16-le', '610062000000d86300'],
    ['utf-32le', 'utf-32-le', `${utf32le('ab')}00001100`], ['iso-2022-jp', 'iso2022_jp', '61621b2442302121217f1b284263']];
  const starts = firstBadStarts(rows);
  const folder = tempFolder();
  const readers = {
    'FileAccess.ReadEntireTextFile': (charset, bytes) => {
      const f = new FileAccess();
      assert.equal(f.ReadEntireTextFile(folder.write('in.txt', bytes), charset), null);
      return f.LastErrorText;
    },
    'Email.SetMbPlainTextBody': (charset, bytes) => {
      const e = new Email();
      assert.equal(e.SetMbPlainTextBody(charset, bytes), false);
      return e.LastErrorText;
    },
    'Email.SetMbHtmlBody': (charset, bytes) => {
      const e = new Email();
      assert.equal(e.SetMbHtmlBody(charset, bytes), false);
      return e.LastErrorText;
    },
    'Mime.GetBodyDecoded': (charset, bytes) => {
      const m = new Mime();
      assert.ok(m.LoadMime(`Content-Type: text/plain; charset=${charset}\r\nContent-Transfer-Encoding: base64\r\n\r\n${bytes.toString('base64')}\r\n`));
      assert.match(m.GetBodyDecoded(), /\ufffd/);
      return m.LastErrorText;
    },
  };
  rows.forEach(([charset, , body], i) => {
    assert.notEqual(starts[i], null, body);
    const byte = hex(body)[starts[i]].toString(16).toUpperCase().padStart(2, '0');
    for (const [member, read] of Object.entries(readers)) {
      assert.match(read(charset, hex(body)), new RegExp(`offset: ${starts[i]}\\s[\\s\\S]*byte: 0x${byte}\\s`), `${member} ${charset} ${body}`);
    }
  });
});

test('ConvertHtml reads a page after a UTF-32LE mark as UTF-32LE, as Python does', () => {
  const page = `fffe0000${utf32le('<p>a\u00e9\u{1F600}</p>')}`;
  const [read] = python(`print(json.dumps([bytes.fromhex(h).decode('utf-32') for h in data]))`, [page]);
  for (const charset of ['utf-32le', 'utf-32', 'utf-16le']) {
    const c = converter(charset, 'utf-8');
    const out = Buffer.from(c.ConvertHtml(hex(page))).toString('utf8');
    assert.equal(c.LastMethodSuccess, true, charset);
    assert.ok(out.includes(read), `${charset}: ${JSON.stringify(out)}`);
  }
});

// FF FE 00 00 is UTF-32LE's mark, and UTF-16LE's before a NUL: bytes read as Python's utf-32 codec reads them,
// else as its utf-16 codec does, by every member that takes a charset from a mark; a UTF-32LE page whose bad
// unit comes later fails as UTF-32LE.
test('FF FE 00 00 is read as UTF-32LE where a UTF-32 character follows it, else as UTF-16LE', () => {
  const u16 = (text) => `fffe${Buffer.from(text, 'utf16le').toString('hex')}`;
  const pages = [u16('\0<p>h\u00e9</p>'), u16('\0\0<p>h\u00e9</p>'), `fffe0000${utf32le('<p>h\u00e9</p>')}`,
    `fffe0000${utf32le('\0<p>h\u00e9</p>')}`];
  // Valid UTF-16LE, but UTF-32LE text with a unit past U+10FFFF after its first character.
  const damaged = hex(`fffe0000${utf32le('<p>h\u00e9')}00001100${utf32le('</p>')}`);
  assert.equal(new Charset().GetHtmlCharset(damaged), 'utf-32le');
  const damagedConverter = converter('utf-8', 'utf-8');
  damagedConverter.ConvertHtml(damaged);
  assert.equal(damagedConverter.LastMethodSuccess, false);
  assert.equal(new StringArray().LoadFromFile(tempFile(damaged)), false);
  const read = python(`
out = []
for h in data:
    try:
        out.append(['utf-32le', bytes.fromhex(h).decode('utf-32')])
    except UnicodeDecodeError:
        out.append(['utf-16le', bytes.fromhex(h).decode('utf-16')])
print(json.dumps(out))`, pages);
  const part = (bytes) => 'MIME-Version: 1.0\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n' +
    `${bytes.toString('base64')}\r\n`;
  const members = {
    ConvertHtml: (bytes) => {
      const c = converter('utf-8', 'utf-8');
      const out = Buffer.from(c.ConvertHtml(bytes)).toString('utf8');
      return c.LastMethodSuccess ? out : null;
    },
    'Email.GetHtmlBody': (bytes) => {
      const email = new Email();
      return email.SetFromMimeText(part(bytes)) ? email.GetHtmlBody() : null;
    },
    'Mime.GetBodyDecoded': (bytes) => {
      const mime = new Mime();
      return mime.LoadMime(part(bytes)) ? mime.GetBodyDecoded() : null;
    },
    'StringArray.LoadFromFile': (bytes) => {
      const array = new StringArray();
      return array.LoadFromFile(tempFile(bytes)) ? array.GetString(0) : null;
    },
  };
  pages.forEach((page, i) => {
    const [charset, text] = read[i];
    assert.equal(new Charset().GetHtmlCharset(hex(page)), charset, page);
    for (const [name, member] of Object.entries(members)) {
      const out = member(hex(page));
      const nuls = (value) => value.split('\0').length - 1;
      assert.ok(out !== null && nuls(out) === nuls(text) && out.includes('h\u00e9</p>'),
        `${name} ${page}: ${JSON.stringify(out)}`);
    }
  });
});

// UTF-16LE of single-byte text is narrowed only when it is whole units; bytes of an odd length are read in
// FromCharset as they stand, as Python's utf-8 codec reads them.
test('ConvertData and HtmlEntityDecode narrow UTF-16LE of single bytes only in whole units', () => {
  const rows = ['610062006300', '6100620063', '610062'];
  const read = python(`
out = []
for h in data:
    b = bytes.fromhex(h)
    out.append(b.decode('utf-16-le').encode().hex() if len(b) % 2 == 0 else b.decode('utf-8', 'ignore').encode().hex())
print(json.dumps(out))`, rows);
  rows.forEach((row, i) => {
    for (const member of ['ConvertData', 'HtmlEntityDecode']) {
      const c = converter('utf-8', 'utf-8');
      assert.equal(Buffer.from(c[member](hex(row))).toString('hex'), read[i], `${member} ${row}`);
    }
  });
});

// A page copied into its own charset comes out as one converted into another: no UTF-8 mark, its NULs kept.
test('ConvertHtml into the page\'s own charset drops its mark and keeps its NULs, as into another', () => {
  const pages = ['efbbbf3c703e610062c3a93c2f703e', '3c703e610062c3a93c2f703e', 'efbbbf3c703e61c3a93c2f703e'];
  const read = python(`print(json.dumps([bytes.fromhex(h).decode('utf-8-sig') for h in data]))`, pages);
  pages.forEach((page, i) => {
    for (const [to, node] of [['utf-8', 'utf8'], ['windows-1252', 'latin1']]) {
      const c = converter('utf-8', to);
      const out = Buffer.from(c.ConvertHtml(hex(page)));
      assert.equal(c.LastMethodSuccess, true, `${page} into ${to}`);
      assert.ok(!out.subarray(0, 3).equals(hex('efbbbf')), `${page} into ${to}: no mark`);
      assert.ok(out.toString(node).includes(read[i]), `${page} into ${to}: ${JSON.stringify(out.toString(node))}`);
    }
  });
});
