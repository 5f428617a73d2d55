'use strict';

// Csv against Python's csv module, in both directions, with random cells; and the table's own rules.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { fails, python, quorvan, succeeds, tempFolder } = require('../support');

function random(seed) {
  let state = seed;
  return (n) => {
    state = (state * 1103515245 + 12345) % 2 ** 31;
    return state % n;
  };
}

const alphabet = ['a', 'Z', ' ', ',', ';', '"', '""', '\r\n', '\n', 'é', '€', '\\', '\t', 'x y', '日本'];
function randomRows(seed, count) {
  const next = random(seed);
  return Array.from({ length: count }, () =>
    Array.from({ length: 1 + next(5) }, () => Array.from({ length: next(6) }, () => alphabet[next(alphabet.length)]).join('')),
  );
}

const cellsOf = (csv) =>
  Array.from({ length: csv.NumRows }, (_, row) =>
    Array.from({ length: csv.GetNumCols(row) }, (_, column) => csv.GetCell(row, column)),
  );

test('Python reads what we write, and we read what Python writes', () => {
  for (let seed = 1; seed <= 5; ++seed) {
    const rows = randomRows(seed, 60).map((row) => (row.length === 1 && row[0] === '' ? ['x'] : row));

    const written = new quorvan.Csv();
    rows.forEach((row, r) => row.forEach((cell, c) => assert.ok(written.SetCell(r, c, cell))));
    const ours = succeeds(written, written.SaveToString());
    assert.deepEqual(python('import csv, io\nprint(json.dumps(list(csv.reader(io.StringIO(data, newline="")))))', ours), rows);

    const theirs = python('import csv, io\nout = io.StringIO()\ncsv.writer(out).writerows(data)\nprint(json.dumps(out.getvalue()))', rows);
    const read = Object.assign(new quorvan.Csv(), { Delimiter: ',' });
    assert.ok(read.LoadFromString(theirs));
    assert.deepEqual(cellsOf(read), rows);
    assert.equal(read.SaveToString(), theirs);
  }
});

test('escaped backslashes cannot swallow a delimiter', () => {
  const csv = Object.assign(new quorvan.Csv(), { EscapeBackslash: true });
  const row = ['a\\', 'b', 'c\\,d', '\\"'];
  row.forEach((cell, c) => csv.SetCell(0, c, cell));
  const text = csv.SaveToString();
  assert.ok(csv.LoadFromString(text));
  assert.deepEqual(cellsOf(csv), [row]);
  assert.deepEqual(python('import csv, io\nprint(json.dumps(list(csv.reader(io.StringIO(data, newline=""), escapechar="\\\\"))))', text), [row]);

  assert.ok(csv.LoadFromString('a\\,b,c\\\nd\r\ne'));
  assert.deepEqual(cellsOf(csv), [['a,b', 'c\nd'], ['e']]);
});

test('records that are not edited go back as they were', () => {
  const text = 'a , "b" ,c\r\n"x""y",\'q\'\nplain\n\n"multi\r\nline",z\r\n  \r\n\r\n';
  const csv = new quorvan.Csv();
  assert.ok(csv.LoadFromString(text));
  assert.equal(csv.NumRows, 5);
  assert.deepEqual(cellsOf(csv), [['a ', ' b ', 'c'], ['x"y', "'q'"], ['plain'], [], ['multi\r\nline', 'z']]);
  assert.ok(csv.SetCell(2, 1, 'new,cell'));
  assert.equal(csv.SaveToString(), 'a , "b" ,c\r\n"x""y",\'q\'\r\nplain,"new,cell"\r\n\r\n"multi\r\nline",z\r\n');

  const empty = new quorvan.Csv();
  assert.ok(empty.SetCell(2, 3, 'x'));
  assert.ok(empty.SetCell(0, 0, ''));
  assert.equal(empty.SaveToString(), ',\r\n\r\n,,,x\r\n');
  assert.equal(empty.SetCell(10_000_001, 0, 'x'), false);
  assert.equal(empty.SetCell(0, 1_000_001, 'x'), false);
});

test('the delimiter is chosen by what stands outside quotes', () => {
  const cases = [
    ['x;y,z\n1;2', ';'],
    ['Name\nx', ';'],
    ['a,b;c,d\n', ','],
    ['"a;b;c",d\n', ','],
  ];
  for (const [text, delimiter] of cases) {
    const csv = new quorvan.Csv();
    csv.LoadFromString(text);
    assert.equal(csv.Delimiter, delimiter, text);
  }
  const tabs = Object.assign(new quorvan.Csv(), { Delimiter: '\t' });
  tabs.Delimiter = '';
  assert.ok(tabs.LoadFromString('a,b\tc;d\n'));
  assert.deepEqual(cellsOf(tabs), [['a,b', 'c;d']]);
});

test('columns have names, and rows sort stably by one', () => {
  const csv = Object.assign(new quorvan.Csv(), { HasColumnNames: true });
  assert.ok(csv.LoadFromString(' name ,n\nb,10\nA,9\na,1\nB,2\n'));
  assert.deepEqual([csv.NumColumns, csv.GetIndex('name'), csv.GetColumnName(1), csv.GetColumnName(7)], [2, 0, 'n', '']);
  assert.equal(csv.GetIndex('missing'), -1);
  assert.equal(csv.LastMethodSuccess, true);

  assert.ok(csv.SortByColumn('n', true, true));
  assert.deepEqual(cellsOf(csv).map((row) => row[1]), ['1', '10', '2', '9']);
  assert.ok(csv.SortByColumnIndex(0, true, false));
  assert.deepEqual(cellsOf(csv).map((row) => row[0]), ['a', 'A', 'b', 'B']);
  assert.ok(csv.SortByColumnIndex(0, false, true));
  assert.deepEqual(cellsOf(csv).map((row) => row[0]), ['b', 'a', 'B', 'A']);
  fails(csv, csv.SortByColumnIndex(-1, true, true), 'Invalid column index.');
  fails(csv, csv.SortByColumn('missing', true, true), 'Column not found.');

  const keys = randomRows(9, 500).map((row) => [row[0]]);
  const sorting = new quorvan.Csv();
  keys.forEach((row, r) => sorting.SetCell(r, 0, row[0]));
  assert.ok(sorting.SortByColumnIndex(0, true, false));
  const expected = python('print(json.dumps(sorted(data, key=lambda r: "".join(c.lower() if "A" <= c <= "Z" else c for c in r[0]))))', keys);
  assert.deepEqual(cellsOf(sorting).map((row) => [row[0] ?? '']), expected);

  assert.ok(csv.SetColumnName(2, 'added'));
  assert.ok(csv.SetCellByName(0, 'added', 'v'));
  assert.equal(csv.GetCellByName(0, 'added'), 'v');
  assert.ok(csv.DeleteColumnByName('name'));
  assert.deepEqual([csv.GetColumnName(0), csv.GetIndex('added'), csv.GetCell(0, 1)], ['n', 1, 'v']);
  assert.equal(csv.GetCellByName(0, 'name'), null);
  assert.ok(csv.DeleteRow(0));
  assert.equal(csv.DeleteRow(9), false);
  assert.ok(csv.RowMatches(1, '*2*', true));
  assert.equal(csv.RowMatches(1, '*X*', true), false);
  assert.equal(csv.RowMatches(0, '', true), false);
});

test('the binding reports cells, counts and tests as they are', () => {
  const csv = new quorvan.Csv();
  csv.LoadFromString('a,b,c\nd\n');
  assert.equal(csv.GetCell(5, 0), null);
  assert.equal(csv.LastMethodSuccess, false);
  assert.equal(csv.GetCell(0, 99), '');
  assert.equal(csv.LastMethodSuccess, true);
  assert.equal(csv.RowMatches(7, '*', true), false);
  assert.equal(csv.LastMethodSuccess, true);
  assert.throws(() => csv.GetCell(0), { message: 'Wrong number of arguments' });
  assert.ok(csv.LoadFromString(''));
  assert.deepEqual([csv.NumRows, csv.NumColumns], [0, 0]);
  assert.equal(csv.GetCell(0, 0), null);
});

test('files in any charset', () => {
  const folder = tempFolder();
  const csv = new quorvan.Csv();
  folder.write('bom.csv', Buffer.from('\ufeffé,x\r\n', 'utf8'));
  assert.ok(csv.LoadFile2(folder.path('bom.csv'), 'windows-1252'));
  assert.equal(csv.GetCell(0, 0), 'é');
  folder.write('wide.csv', Buffer.from('Ω,x\r\n', 'utf16le'));
  assert.ok(csv.LoadFile(folder.path('wide.csv')));
  assert.equal(csv.GetCell(0, 0), 'Ω');
  folder.write('ansi.csv', Buffer.from('\xe9,\x80\r\n', 'latin1'));
  assert.ok(csv.LoadFile(folder.path('ansi.csv')));
  assert.deepEqual(cellsOf(csv), [['é', '€']]);
  // UTF-8 without a mark is read as windows-1252 unless it is named.
  folder.write('utf8.csv', Buffer.from('é,€\r\n', 'utf8'));
  assert.ok(csv.LoadFile(folder.path('utf8.csv')));
  assert.deepEqual(cellsOf(csv), [['Ã©', 'â‚¬']]);
  assert.ok(csv.LoadFile2(folder.path('utf8.csv'), 'utf-8'));
  assert.deepEqual(cellsOf(csv), [['é', '€']]);
  assert.ok(csv.LoadFile(folder.path('ansi.csv')));
  // Under a name of UTF-16 that says no byte order, a mark or the zero bytes still tell the form.
  const utf16be = Buffer.from('a,b\r\n', 'utf16le').swap16();
  for (const [name, bytes] of [['UTF-16BE without a mark', utf16be], ['UTF-8 with its mark', Buffer.from('\ufeffa,b\r\n', 'utf8')]]) {
    for (const charset of ['utf-16', 'unicode', 'ucs-2']) {
      folder.write('guessed.csv', bytes);
      const guessed = new quorvan.Csv();
      assert.ok(guessed.LoadFile2(folder.path('guessed.csv'), charset), `${name} under ${charset}`);
      assert.deepEqual(cellsOf(guessed), [['a', 'b']], `${name} under ${charset}`);
    }
  }

  assert.ok(csv.SaveFile2(folder.path('a.csv'), 'UTF-8'));
  assert.ok(csv.SaveFile2(folder.path('b.csv'), 'utf-8'));
  assert.deepEqual(folder.read('a.csv'), folder.read('b.csv'));
  assert.ok(csv.SaveFile(folder.path('c.csv')));
  assert.deepEqual(folder.read('c.csv'), Buffer.from('\xe9,\x80\r\n', 'latin1'));

  csv.SetCell(0, 0, 'Ω');
  fails(csv, csv.SaveFile(folder.path('d.csv')), 'lacks a character');
  assert.equal(fs.existsSync(folder.path('d.csv')), false);

  // A save that fails leaves the file that was there whole.
  const table = new quorvan.Csv();
  assert.ok(table.LoadFromString('José,\r\n'));
  assert.ok(table.SaveFile2(folder.path('e.csv'), 'utf-8'));
  table.SetCell(0, 1, '日本');
  fails(table, table.SaveFile2(folder.path('e.csv'), 'windows-1252'), 'lacks a character');
  assert.equal(folder.read('e.csv').toString(), 'José,\r\n');
  assert.equal(csv.LoadFile(folder.path('none.csv')), false);
  assert.equal(csv.NumRows, 0);
});

test('cells read the same however the table was made, edited or its dialect changed', () => {
  // Ragged rows, empty cells, quotes and line breaks in cells, a row wider than is indexed at once and a
  // cell of a megabyte, against Python's reading of the same text.
  const wide = Array.from({ length: 5000 }, (_, i) => (i % 7 === 0 ? `"q,${i}"` : `${i}`)).join(',');
  const long = `"${'x""y\r\n'.repeat(150_000)}"`;
  const text = `a,,"",b\r\n,\r\n"multi\nline ""q""",z\r\n${wide}\r\n${long},end\r\nlast`;
  const csv = new quorvan.Csv();
  assert.ok(csv.LoadFromString(text));
  const expected = python(
    "import csv, io\ncsv.field_size_limit(1 << 30)\nprint(json.dumps(list(csv.reader(io.StringIO(data, newline=\"\")))))",
    text,
  );
  assert.deepEqual(cellsOf(csv), expected);
  assert.equal(csv.GetCell(3, 4999), '4999');
  assert.equal(csv.GetCell(3, 4998), 'q,4998');
  assert.equal(csv.GetCell(3, 5000), '');
  assert.equal(csv.SaveToString(), text + '\r\n');

  // Other dialects read the same records anew; the counts already taken stay.
  const other = Object.assign(new quorvan.Csv(), { Delimiter: ',' });
  assert.ok(other.LoadFromString('"a;b",c;d;e\r\n'));
  assert.deepEqual([other.GetNumCols(0), other.GetCell(0, 0), other.GetCell(0, 1)], [2, 'a;b', 'c;d;e']);
  other.Delimiter = ';';
  assert.deepEqual([other.GetNumCols(0), other.GetCell(0, 0), other.GetCell(0, 2)], [2, 'a;b,c', 'e']);
  other.EnableQuotes = false;
  other.Delimiter = ',';
  assert.deepEqual([other.GetCell(0, 0), other.GetCell(0, 1)], ['"a;b"', 'c;d;e']);
  other.AutoTrim = true;
  assert.ok(other.LoadFromString(' x , "y" \r\n'));
  assert.deepEqual([other.GetCell(0, 0), other.GetCell(0, 1)], ['x', '"y"']);

  // Edits that leave most of the loaded text unused, so that it is gathered up again.
  const rows = Array.from({ length: 300 }, (_, r) => [`${r}`, 'v'.repeat(5000), `${r % 3}`]);
  const edited = new quorvan.Csv();
  assert.ok(edited.LoadFromString(rows.map((row) => row.join(',')).join('\n')));
  for (let round = 0; round < 3; ++round) {
    rows.forEach((row, r) => {
      row[1] = `${round}:${r}`.padEnd(4000 + round, 'w');
      assert.ok(edited.SetCell(r, 1, row[1]));
    });
    assert.ok(edited.DeleteRow(round));
    rows.splice(round, 1);
  }
  assert.deepEqual(cellsOf(edited), rows);
  assert.equal(edited.SaveToString(), rows.map((row) => row.join(',') + '\r\n').join(''));
  while (edited.NumRows > 0) assert.ok(edited.DeleteRow(0));
  assert.ok(edited.SetCell(1, 1, 'again'));
  assert.equal(edited.SaveToString(), '\r\n,again\r\n');
});

test('a cell reads the same again after other reads, edits of its row or of others, a sort or new options', () => {
  const csv = new quorvan.Csv();
  assert.ok(csv.LoadFromString('"b ""q""",x,"""",plain\r\n"a, ""r""",y\r\n'));
  const loaded = [['b "q"', 'x', '"', 'plain'], ['a, "r"', 'y']];
  assert.deepEqual([cellsOf(csv), cellsOf(csv)], [loaded, loaded]);
  assert.deepEqual([csv.GetCell(0, 2), csv.GetCell(0, 0), csv.GetCell(1, 0), csv.GetCell(0, 2)], ['"', 'b "q"', 'a, "r"', '"']);

  // The row read last is changed; then another grows past what the loaded text has room for, which moves it.
  assert.ok(csv.SetCell(0, 0, 'c ""s""'));
  assert.deepEqual([csv.GetCell(0, 0), csv.GetCell(0, 2)], ['c ""s""', '"']);
  const quotes = '"'.repeat(100_000);
  assert.ok(csv.SetCell(1, 1, quotes));
  assert.deepEqual([0, 1, 2, 3].map((column) => csv.GetCell(0, column)), ['c ""s""', 'x', '"', 'plain']);
  assert.equal(csv.GetCell(1, 1), quotes);

  // Row 0 becomes the record read last, and row 1 the other.
  assert.ok(csv.SortByColumnIndex(0, true, true));
  assert.deepEqual(cellsOf(csv), [['a, "r"', quotes], ['c ""s""', 'x', '"', 'plain']]);

  assert.ok(csv.LoadFromString('" a ""q"" ",\\,b\r\n'));
  assert.deepEqual(cellsOf(csv), [[' a "q" ', '\\', 'b']]);
  const after = [
    ['AutoTrim', true, ['a "q"', '\\', 'b']],
    ['EscapeBackslash', true, ['a "q"', ',b', '']],
    ['EnableQuotes', false, ['" a ""q"" "', ',b', '']],
  ];
  for (const [option, value, cells] of after) {
    csv[option] = value;
    assert.deepEqual([0, 1, 2].map((column) => csv.GetCell(0, column)), cells, option);
  }
});

test('sorts keep equal keys in order either way, as Python sorts', () => {
  const rows = randomRows(17, 400).map((row, r) => [`${r}`, ...row]);
  const write = python('import csv, io\nout = io.StringIO()\ncsv.writer(out).writerows(data)\nprint(json.dumps(out.getvalue()))', rows);
  // Keys that share their first eight bytes and more, and differ only in case.
  const shared = ['abcdefghIJ', 'ABCDEFGHij', 'abcdefgh', 'abcdefghij', 'abcdefgh\t'].map((key, i) => [`s${i}`, key]);
  const sharedText = shared.map((row) => row.join(',')).join('\r\n');
  for (const [ascending, caseSensitive] of [[true, true], [false, true], [true, false], [false, false]]) {
    const csv = new quorvan.Csv();
    assert.ok(csv.LoadFromString(write));
    assert.ok(csv.SortByColumnIndex(1, ascending, caseSensitive));
    const fold = caseSensitive ? 'k' : '"".join(c.lower() if "A" <= c <= "Z" else c for c in k)';
    const sorted = python(
      `def key(r):\n  k = r[1] if len(r) > 1 else ""\n  return ${fold}\nprint(json.dumps(sorted(data, key=key, reverse=${ascending ? 'False' : 'True'})))`,
      rows,
    );
    assert.deepEqual(cellsOf(csv).map((row) => row[0]), sorted.map((row) => row[0]), `${ascending} ${caseSensitive}`);

    assert.ok(csv.LoadFromString(sharedText));
    assert.ok(csv.SortByColumnIndex(1, ascending, caseSensitive));
    const order = {
      'true true': ['s1', 's2', 's4', 's0', 's3'],
      'false true': ['s3', 's0', 's4', 's2', 's1'],
      'true false': ['s2', 's4', 's0', 's1', 's3'],
      'false false': ['s0', 's1', 's3', 's4', 's2'],
    }[`${ascending} ${caseSensitive}`];
    assert.deepEqual(cellsOf(csv).map((row) => row[0]), order, `${ascending} ${caseSensitive}`);
  }

  const trimmed = Object.assign(new quorvan.Csv(), { AutoTrim: true });
  assert.ok(trimmed.LoadFromString('1,  b\n2,a  \n3," c"\n4,"a"'));
  assert.ok(trimmed.SortByColumnIndex(1, true, true));
  assert.deepEqual(cellsOf(trimmed).map((row) => row[0]), ['2', '4', '1', '3']);
});
