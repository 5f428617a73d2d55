'use strict';

// A gzip file of several members is read whole before its output file takes its name: a later member whose
// header cannot be read or taken fails the call with no output file made and an existing one left as it was,
// where gzip -d takes what it can read whole.
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const test = require('node:test');
const { quorvan, fails, succeeds, tempFolder } = require('../support');

/** Members written by gzip at its defaults, which stores each file's name. */
function gzipMembers(folder) {
  const made = {};
  for (const [name, text] of [
    ['one', 'first\n'],
    ['two', 'second\n'],
    ['a\x81b', 'third\n'],
  ]) {
    fs.writeFileSync(Buffer.from(folder.path(name), 'latin1'), text);
    // The name reaches gzip through the shell's pattern, which keeps its bytes.
    made[name] = execFileSync('sh', ['-c', `gzip -c ${name.replace('\x81', '?')}`], { cwd: folder.path() });
  }
  return made;
}

// The header of a member with a flag set; its FNAME flag is kept.
const withFlags = (member, flags) => Buffer.concat([member.subarray(0, 3), Buffer.from([member[3] | flags]), member.subarray(4)]);

test('a later gzip member that cannot be taken fails UncompressFile and UncompressMemToFile with the target as it was', () => {
  const folder = tempFolder();
  const members = gzipMembers(folder);
  const first = members.one;
  const rows = [
    ['a reserved flag', Buffer.concat([first, withFlags(members.two, 0x20)]), false],
    ['a header cut in its fixed part', Buffer.concat([first, members.two.subarray(0, 7)]), false],
    ['a header cut in its name', Buffer.concat([first, members.two.subarray(0, 12)]), false],
    ['a header cut in its CRC', Buffer.concat([first, withFlags(members.two, 0x02).subarray(0, 14)]), false],
  ];
  for (const [row, data, gzipTakes] of rows) {
    const file = folder.write(`${row}.gz`, data);
    const peer = spawnSync('gzip', ['-dc', file]);
    assert.equal(peer.status === 0, gzipTakes, `gzip -d: ${row}`);
    const calls = {
      UncompressFile: (gzip, target) => gzip.UncompressFile(file, target),
      UncompressMemToFile: (gzip, target) => gzip.UncompressMemToFile(data, target),
    };
    for (const [name, call] of Object.entries(calls)) {
      const where = folder.path(`${row} ${name}`);
      fs.mkdirSync(where);
      const existing = `${where}/existing`;
      fs.writeFileSync(existing, 'kept');
      for (const target of [existing, `${where}/new`]) {
        const gzip = new quorvan.Gzip();
        fails(gzip, call(gzip, target), /./);
        assert.equal(gzip.LastMethodSuccess, false, `${row} ${name}`);
      }
      // Nothing written, no staged file left beside them.
      assert.deepEqual(fs.readdirSync(where), ['existing'], `${row} ${name}`);
      assert.equal(fs.readFileSync(existing, 'utf8'), 'kept', `${row} ${name}`);
    }
  }
});

test('a file of gzip members uncompresses whole as gzip -d gives it, taking the last header', () => {
  const folder = tempFolder();
  const members = gzipMembers(folder);
  const file = folder.write('both.gz', Buffer.concat([members.one, members.two]));
  const expected = execFileSync('gzip', ['-dc', file]);
  assert.equal(expected.toString(), 'first\nsecond\n');

  const existing = folder.write('existing', 'old');
  for (const target of [existing, folder.path('new')]) {
    const gzip = new quorvan.Gzip();
    assert.equal(succeeds(gzip, gzip.UncompressFile(file, target)), true);
    assert.deepEqual(fs.readFileSync(target), expected);
    assert.ok(gzip.Filename.endsWith('two'), gzip.Filename);
  }
  const gzip = new quorvan.Gzip();
  assert.equal(succeeds(gzip, gzip.UncompressMemToFile(fs.readFileSync(file), folder.path('mem'))), true);
  assert.deepEqual(fs.readFileSync(folder.path('mem')), expected);

  // A last member whose stored name is neither UTF-8 nor Windows-1252 text costs only the name.
  const odd = folder.write('odd.gz', Buffer.concat([members.one, members['a\x81b']]));
  const oddExpected = execFileSync('gzip', ['-dc', odd]);
  assert.equal(oddExpected.toString(), 'first\nthird\n');
  for (const [name, call] of [
    ['UncompressFile', (g, target) => g.UncompressFile(odd, target)],
    ['UncompressMemToFile', (g, target) => g.UncompressMemToFile(fs.readFileSync(odd), target)],
  ]) {
    const target = folder.path(`odd ${name}`);
    const reader = new quorvan.Gzip();
    assert.equal(succeeds(reader, call(reader, target)), true, name);
    assert.deepEqual(fs.readFileSync(target), oddExpected, name);
    assert.equal(reader.Filename, null, name);
  }
});

test('a first gzip member with a reserved flag is refused by every reading call, as gzip refuses it', () => {
  const folder = tempFolder();
  const data = withFlags(gzipMembers(folder).one, 0x80);
  const file = folder.write('flag.gz', data);
  assert.notEqual(spawnSync('gzip', ['-dc', file]).status, 0);
  for (const [name, call] of [
    ['ExamineMemory', (g) => g.ExamineMemory(data)],
    ['UncompressMemory', (g) => g.UncompressMemory(data)],
    ['UncompressFileToString', (g) => g.UncompressFileToString(file, 'utf-8')],
    ['UncompressFile', (g) => g.UncompressFile(file, folder.path('out'))],
  ]) {
    const gzip = new quorvan.Gzip();
    const result = call(gzip);
    fails(gzip, result === null || result === false || result.length === 0 ? false : result, /reserved flag/);
    assert.equal(gzip.LastMethodSuccess, false, name);
  }
  assert.ok(!fs.existsSync(folder.path('out')));
});
