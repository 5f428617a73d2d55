'use strict';

// PAX records are UTF-8 whatever the archive's charset, as Python's tarfile and GNU tar read them: a path or
// link path from one is read as UTF-8, strictly, under every Charset; the ustar fields stay in the charset.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const test = require('node:test');
const { quorvan, fails, succeeds, tempFolder } = require('../../support');

const names = ['é.txt', 'ρ.txt', 'ok.txt'];

/** A PAX archive written by Python's tarfile, of files that hold their own names, and a link to the first
 * (which Untar writes as an empty file, and ListXml lists with its target). */
function paxArchive(folder, members, { errors = 'strict' } = {}) {
  const archive = folder.path('pax.tar');
  const script = `
import io, json, sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT, errors=${JSON.stringify(errors)}) as tar:
    members = json.loads(sys.argv[2])
    for name in members:
        data = name.encode('utf-8', 'surrogateescape')
        info = tarfile.TarInfo(name); info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    link = tarfile.TarInfo('lnk'); link.type = tarfile.SYMTYPE; link.linkname = members[0]
    tar.addfile(link)
`;
  // JSON carries a lone surrogate, which Python writes as the byte it escapes.
  execFileSync('python3', ['-c', script, archive, JSON.stringify(members)]);
  return archive;
}

const listed = (folder) => fs.readdirSync(folder).sort();

test('PAX paths and link paths extract under their UTF-8 names under every charset, as GNU tar extracts them', () => {
  const folder = tempFolder();
  const archive = paxArchive(folder, names);
  const gnu = folder.path('gnu');
  fs.mkdirSync(gnu);
  execFileSync('tar', ['-xf', archive, '-C', gnu]);
  assert.deepEqual(listed(gnu), [...names, 'lnk'].sort());

  for (const charset of ['utf-8', 'windows-1252', 'iso-8859-2', 'shift_jis']) {
    const tar = new quorvan.Tar();
    tar.Charset = charset;
    tar.UntarFromDir = folder.path(charset);
    assert.equal(succeeds(tar, tar.Untar(archive)), 4, charset);
    assert.deepEqual(listed(folder.path(charset)), listed(gnu), charset);
    for (const name of names) assert.equal(fs.readFileSync(folder.path(`${charset}/${name}`), 'utf8'), name);

    // The listing shows each header as it is stored, the PAX records in their extended header.
    const xml = succeeds(tar, tar.ListXml(archive));
    for (const record of ['path=é.txt', 'path=ρ.txt', 'linkpath=é.txt']) {
      assert.ok(xml.includes(`${record}\n`), `${charset}: ${record}\n${xml}`);
    }
  }
});

test('a PAX path that is not UTF-8 fails the untar and the listing under every charset, naming it', () => {
  const folder = tempFolder();
  // 'a\x81b.txt' stored as bytes, with hdrcharset=BINARY.
  const archive = paxArchive(folder, ['ok.txt', 'a\udc81b.txt'], { errors: 'surrogateescape' });
  for (const charset of ['utf-8', 'windows-1252', 'iso-8859-2']) {
    const tar = new quorvan.Tar();
    tar.Charset = charset;
    tar.UntarFromDir = folder.path(charset);
    assert.equal(tar.Untar(archive), -1, charset);
    fails(tar, -1, /Charset: utf-8/);
    // Only the entry before the bad one is on disk.
    assert.deepEqual(listed(folder.path(charset)), ['ok.txt'], charset);
    fails(tar, tar.ListXml(archive), /Charset: utf-8/);
  }
});
