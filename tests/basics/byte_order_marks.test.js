'use strict';

// Every reader takes away the one byte-order mark that begins the bytes, and nothing more: a U+FEFF after it
// is a character of the text, as Python's utf-16, utf-32 and utf-8-sig codecs read it. Every writer of a
// mark puts it before the text, so that the file reads back as the text it was given.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');

const { Charset, FileAccess, StringArray, StringBuilder, Zip } = require('../..');
const { python, tempFolder, utf32 } = require('../support');

// [charset, Python's codec for marked bytes, its codec for the same form without a mark, the bytes of a text]
const forms = [
  ['utf-8', 'utf-8-sig', 'utf-8', (text) => Buffer.from(text, 'utf8')],
  ['utf-16', 'utf-16', 'utf-16-le', (text) => Buffer.from(text, 'utf16le')],
  ['utf-16be', 'utf-16', 'utf-16-be', (text) => Buffer.from(text, 'utf16le').swap16()],
  ['utf-32', 'utf-32', 'utf-32-le', (text) => utf32(text)],
  ['utf-32be', 'utf-32', 'utf-32-be', (text) => utf32(text, true)],
];

const readers = {
  'FileAccess.ReadEntireTextFile': (path) => new FileAccess().ReadEntireTextFile(path, 'utf-8'),
  'StringBuilder.LoadFile': (path) => {
    const sb = new StringBuilder();
    return sb.LoadFile(path, 'utf-8') ? sb.GetAsString() : null;
  },
  'StringArray.LoadFromFile': (path) => {
    const array = new StringArray();
    return array.LoadFromFile(path) ? array.GetString(0) : null;
  },
  'Charset.ConvertHtml': (path) => {
    const charset = Object.assign(new Charset(), { ToCharset: 'utf-8' });
    const page = Buffer.from(charset.ConvertHtml(fs.readFileSync(path))).toString('utf8');
    return charset.LastMethodSuccess ? page.replace(/^.*<body>/s, '').replace(/<\/body>.*$/s, '') : null;
  },
  // Read in the charset that the mark names, whose mark it follows.
  'ZipEntry.UnzipToString': (path, charset) => {
    const zip = new Zip();
    zip.NewZip('text.zip');
    zip.AppendData('text', fs.readFileSync(path));
    const read = new Zip();
    return read.OpenFromMemory(zip.WriteToMemory()) ? read.FirstEntry().UnzipToString(0, charset) : null;
  },
};

test('a reader takes away the one mark that begins the bytes, never a U+FEFF of the text', () => {
  const rows = [];
  for (const [charset, codec, , encode] of forms) {
    const mark = encode('\ufeff');
    for (const text of ['\ufeffA', 'A\ufeffB', '\ufeff', 'A\u00e9']) {
      rows.push([codec, Buffer.concat([mark, encode(text)]), charset]);
    }
  }
  // Without a mark, UTF-8 is read as it stands.
  for (const text of ['A\ufeffB', 'A\u00e9']) rows.push(['utf-8-sig', Buffer.from(text, 'utf8'), 'utf-8']);

  const expected = python('print(json.dumps([bytes.fromhex(h).decode(c) for c, h in data]))',
    rows.map(([codec, bytes]) => [codec, bytes.toString('hex')]));
  const folder = tempFolder();
  rows.forEach(([, bytes, charset], i) => {
    const path = folder.write(`marked${i}.txt`, bytes);
    for (const [name, read] of Object.entries(readers)) {
      assert.equal(read(path, charset), expected[i], `${name} ${bytes.toString('hex')}`);
    }
  });
});

test('a file written with a mark reads back as the text, a U+FEFF that begins it included', () => {
  // A string loses one leading mark as it comes in: this text begins with U+FEFF.
  const given = '\ufeff\ufeffA';
  const text = '\ufeffA';
  const writers = {
    'FileAccess.WriteEntireTextFile': (path, charset, mark) =>
      new FileAccess().WriteEntireTextFile(path, given, charset, mark),
    'StringBuilder.WriteFile': (path, charset, mark) => {
      const sb = new StringBuilder();
      sb.Append(given);
      return sb.WriteFile(path, charset, mark);
    },
  };
  const folder = tempFolder();
  const written = [];
  for (const [charset, markedCodec, plainCodec] of forms) {
    for (const [name, write] of Object.entries(writers)) {
      for (const mark of [true, false]) {
        const path = folder.write(`${written.length}.txt`, '');
        assert.equal(write(path, charset, mark), true, `${name} ${charset}`);
        written.push([`${name} ${charset} mark=${mark}`, path, mark ? markedCodec : plainCodec, mark, charset]);
      }
    }
  }
  const read = python('print(json.dumps([open(p, "rb").read().decode(c) for p, c in data]))',
    written.map(([, path, codec]) => [path, codec]));
  written.forEach(([what, path, , mark, charset], i) => {
    assert.equal(read[i], text, what);
    // The readers find the charset in the mark, which only a marked file has.
    if (!mark) return;
    for (const [name, reader] of Object.entries(readers)) assert.equal(reader(path, charset), text, `${what}, ${name}`);
  });
});
