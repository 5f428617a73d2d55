'use strict';

// Entry names are read strictly: one that is not text in the OEM code page, or that is flagged UTF-8 and is
// not, fails the open, naming the charset, as Python's zipfile refuses it, rather than reading as another
// entry's name, which Unzip would write over. Names that are text in it read as unzip reads them.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const test = require('node:test');
const zlib = require('node:zlib');
const { quorvan, fails, succeeds, tempFolder } = require('../../support');

/** A stored archive of `entries`, each [name bytes, content], with `flags` in every header. */
function zipOf(entries, flags = 0, comment = Buffer.alloc(0)) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of entries) {
    const data = Buffer.from(text);
    const crc = zlib.crc32(data) >>> 0;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(flags, 6);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(name.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(flags, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    const whole = Buffer.concat([local, name, data]);
    locals.push(whole);
    centrals.push(Buffer.concat([central, name]));
    offset += whole.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  end.writeUInt16LE(comment.length, 20);
  return Buffer.concat([...locals, directory, end, comment]);
}

/** What Python's zipfile reads of the archive's names under `encoding`, or null when it refuses them. */
function pythonNames(file, encoding) {
  const script = `
import json, sys, zipfile
try:
    with zipfile.ZipFile(sys.argv[1], metadata_encoding=sys.argv[2] or None) as z:
        print(json.dumps([i.filename for i in z.infolist()]))
except UnicodeDecodeError:
    print('null')
`;
  return JSON.parse(execFileSync('python3', ['-c', script, file, encoding]).toString());
}

const hex = (text) => Buffer.from(text, 'hex');
const utf8Flag = 0x0800;
const rows = [
  { label: "'a\\x82' beside 'a' under 932", codePage: 932, python: 'cp932', names: [hex('6182'), hex('61')], refused: true },
  { label: "'b\\x81b' beside 'bb' under 1252", codePage: 1252, python: 'cp1252', names: [hex('628162'), hex('6262')], refused: true },
  { label: "'a' and 'ab' before 'b\\x81b' under 1252", codePage: 1252, python: 'cp1252', names: [hex('61'), hex('6162'), hex('628162')], refused: true },
  { label: "'a\\x81b' flagged UTF-8", codePage: 437, python: '', flags: utf8Flag, names: [hex('618162')], refused: true },
  { label: "'caf\\xe9' under 1252", codePage: 1252, python: 'cp1252', names: [hex('636166e9')], expect: ['café'] },
  { label: "'\\x82\\xa0' under 932", codePage: 932, python: 'cp932', names: [hex('82a0')], expect: ['あ'] },
  { label: "'café' flagged UTF-8", codePage: 437, python: '', flags: utf8Flag, names: [Buffer.from('café')], expect: ['café'] },
];

test('entry names that are not text in their charset fail OpenZip and write nothing; text names read as Python and unzip read them', () => {
  const folder = tempFolder();
  for (const row of rows) {
    const file = folder.write(`${row.codePage}-${row.names.length}-${row.flags ?? 0}.zip`,
      zipOf(row.names.map((name, i) => [name, `entry ${i}`]), row.flags ?? 0));
    // Python reads the flag as UTF-8 whatever the encoding it is given.
    const python = row.flags ? pythonNames(file, '') : pythonNames(file, row.python);
    const zip = new quorvan.Zip();
    zip.OemCodePage = row.codePage;
    if (row.refused) {
      assert.equal(python, null, row.label);
      fails(zip, zip.OpenZip(file), row.flags ? /Charset: utf-8/ : new RegExp(`OemCodePage: ${row.codePage}`));
      // The entries read before the bad one go too.
      assert.equal(zip.NumEntries, 0, row.label);
      const out = folder.path(`out-${row.label}`);
      assert.ok(zip.Unzip(out) <= 0, row.label);
      assert.ok(!fs.existsSync(out) || fs.readdirSync(out).length === 0, row.label);
      continue;
    }
    assert.deepEqual(python, row.expect, row.label);
    succeeds(zip, zip.OpenZip(file));
    const entry = zip.GetEntryByIndex(0);
    assert.equal(entry.FileName, row.expect[0], row.label);
    const out = folder.path(`out-${row.codePage}-${row.flags ?? 0}`);
    assert.equal(succeeds(zip, zip.Unzip(out)), 1, row.label);
    assert.deepEqual(fs.readdirSync(out), row.expect, row.label);
  }
  // unzip lists the distinct bytes, where we would have written one over the other.
  const twins = folder.write('twins.zip', zipOf([[hex('628162'), 'third'], [hex('6262'), 'fourth']]));
  assert.equal(execFileSync('unzip', ['-Z1', twins]).toString('latin1').split('\n').filter(Boolean).length, 2);
});

test("the archive's comment reads as UTF-8 where it is, else in the OEM code page, as Python decodes its bytes, else null", () => {
  const folder = tempFolder();
  const cafe437 = hex('63616682');
  for (const [comment, codePage] of [
    [cafe437, 437],
    [cafe437, 1252],
    [hex('636166e9'), 1252],
    [Buffer.from('café'), 437],
    [Buffer.from('hello'), 437],
    [hex('618162'), 1252],
  ]) {
    const row = `${comment.toString('hex')} under ${codePage}`;
    const file = folder.write(`comment-${row}.zip`, zipOf([[hex('61'), 'a']], 0, comment));
    const python = JSON.parse(
      execFileSync('python3', [
        '-c',
        `import json, sys, zipfile
c = zipfile.ZipFile(sys.argv[1]).comment
for encoding in ['utf-8', 'cp' + sys.argv[2]]:
    try:
        print(json.dumps(c.decode(encoding))); break
    except UnicodeDecodeError:
        pass
else:
    print('null')`,
        file,
        String(codePage),
      ]).toString(),
    );
    const zip = new quorvan.Zip();
    zip.OemCodePage = codePage;
    const opened = zip.OpenZip(file);
    // A comment that is not text costs no entry: it reads null, and the log names the code page.
    succeeds(zip, opened);
    assert.equal(zip.NumEntries, 1, row);
    assert.equal(zip.Comment, python, row);
    if (python === null) assert.match(zip.LastErrorText, new RegExp(`OemCodePage: ${codePage}`), row);
  }
  // What we write, Python reads as UTF-8, and an open reads back.
  const zip = new quorvan.Zip();
  const written = folder.path('written.zip');
  succeeds(zip, zip.NewZip(written));
  zip.Comment = 'café';
  succeeds(zip, zip.AppendString('a.txt', 'a'));
  succeeds(zip, zip.WriteZipAndClose());
  const read = execFileSync('python3', ['-c', 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).comment.decode())', written]);
  assert.equal(read.toString().trim(), 'café');
  const again = new quorvan.Zip();
  succeeds(again, again.OpenZip(written));
  assert.equal(again.Comment, 'café');
});
