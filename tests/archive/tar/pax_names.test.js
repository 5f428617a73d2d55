'use strict';

// PAX records are UTF-8 whatever the archive's charset, as Python's tarfile and GNU tar read them: a path or
// link path from one is read as UTF-8, strictly, under every Charset, unless its header marks it bytes; the
// ustar fields stay in the charset.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const test = require('node:test');
const zlib = require('node:zlib');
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
// Python's tarfile at its defaults, archiving the folder "src".
const pythonTar = 'import sys, tarfile\nwith tarfile.open(sys.argv[1], "w") as t: t.add("src")';
const pythonUntar = 'import sys, tarfile\ntarfile.open(sys.argv[1]).extractall(sys.argv[2])';

test('PAX paths and link paths extract under their UTF-8 names under every charset, as GNU tar extracts them', () => {
  const folder = tempFolder();
  const archive = paxArchive(folder, names);
  const gnu = folder.path('gnu');
  fs.mkdirSync(gnu);
  execFileSync('tar', ['-xf', archive, '-C', gnu], { stdio: 'pipe' });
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

// Python's tarfile writes a name that is not UTF-8 as a PAX path marked hdrcharset=BINARY, GNU tar as a ustar
// name, and GNU tar's pax format, in a locale other than UTF-8, as a PAX path of the raw bytes: each is the
// name's bytes, and extracts as GNU tar and Python's tarfile extract it.
const extractors = {
  gnu: (archive, where) => execFileSync('tar', ['-xf', archive, '-C', where], { stdio: 'pipe' }),
  python: (archive, where) => execFileSync('python3', ['-c', pythonUntar, archive, where]),
};

/** Archives of the folder "src" of `folder`, as each peer writes them. */
function peerArchives(folder, tarOptions = []) {
  const cwd = folder.path();
  const archives = {
    python: folder.path('python.tar'),
    gnu: folder.path('gnu.tar'),
    'gnu pax': folder.path('gnu-pax.tar'),
  };
  // Each at its defaults, but for the pax format.
  execFileSync('python3', ['-c', pythonTar, archives.python], { cwd });
  execFileSync('tar', [...tarOptions, '-cf', archives.gnu, 'src'], { cwd });
  execFileSync('tar', [...tarOptions, '--format=pax', '-cf', archives['gnu pax'], 'src'], {
    cwd,
    env: { ...process.env, LC_ALL: 'C' },
  });
  assert.ok(fs.readFileSync(archives.python).includes('hdrcharset=BINARY'));
  const gnuPax = fs.readFileSync(archives['gnu pax']);
  assert.ok(gnuPax.includes(Buffer.from(' path=src/', 'latin1')) && !gnuPax.includes('hdrcharset'));
  return archives;
}

test('a PAX path of bytes that are not UTF-8 is read as the same name in a ustar header is', () => {
  const folder = tempFolder();
  const source = folder.path('src');
  fs.mkdirSync(source);
  for (const name of ['caf\xe9.txt', 'ok.txt']) fs.writeFileSync(Buffer.from(`${source}/${name}`, 'latin1'), 'x');
  const archives = peerArchives(folder);

  const bytesIn = (where) =>
    fs
      .readdirSync(where, { encoding: 'buffer' })
      .map((name) => name.toString('latin1'))
      .sort();
  // The members that write the entries to disk.
  const untars = {
    Untar: (tar, archive) => tar.Untar(archive),
    UntarFromMemory: (tar, archive) => tar.UntarFromMemory(fs.readFileSync(archive)),
    UntarGz: (tar, archive) => {
      fs.writeFileSync(`${archive}.gz`, zlib.gzipSync(fs.readFileSync(archive)));
      return tar.UntarGz(`${archive}.gz`) ? 3 : -1;
    },
  };
  for (const [peer, archive] of Object.entries(archives)) {
    for (const [reader, extract] of Object.entries(extractors)) {
      const where = folder.path(`${reader}-${peer}`);
      fs.mkdirSync(where);
      extract(archive, where);
      assert.deepEqual(bytesIn(`${where}/src`), ['caf\xe9.txt', 'ok.txt'], `${reader} reading ${peer}`);
    }

    // Under UTF-8 the name is kept as its bytes on disk, and the listing, which JavaScript cannot hold, is
    // refused. The listing shows the name where the archive holds it: the PAX record, or the ustar field.
    const listing = peer === 'gnu' ? '<filename>src/café.txt</filename>' : 'path=src/café.txt\n';
    for (const [charset, onDisk, listed] of [
      ['utf-8', 'caf\xe9.txt', false],
      ['windows-1252', 'caf\xc3\xa9.txt', true],
      ['iso-8859-2', 'caf\xc3\xa9.txt', true],
    ]) {
      for (const [member, untar] of Object.entries(untars)) {
        const row = `${peer} ${charset} ${member}`;
        const tar = new quorvan.Tar();
        tar.Charset = charset;
        tar.UntarFromDir = folder.path(row);
        assert.equal(succeeds(tar, untar(tar, archive)), 3, row);
        assert.deepEqual(bytesIn(folder.path(`${row}/src`)), [onDisk, 'ok.txt'], row);
      }
      const row = `${peer} ${charset}`;
      const tar = new quorvan.Tar();
      tar.Charset = charset;
      assert.equal(succeeds(tar, tar.VerifyTar(archive)), true, row);
      const bytes = succeeds(tar, tar.UntarFirstMatchingToMemory(fs.readFileSync(archive), '*caf*'));
      assert.equal(Buffer.from(bytes).toString(), 'x', row);
      const xml = tar.ListXml(archive);
      if (!listed) fails(tar, xml, /not UTF-8 text/);
      else assert.ok(succeeds(tar, xml).includes(listing), `${row}\n${xml}`);
    }
  }
});

test('a name that is not text in the charset fails the untar, the listing and the check, naming the charset', () => {
  const folder = tempFolder();
  fs.mkdirSync(folder.path('src'));
  for (const name of ['1.txt', 'a\x81b.txt']) {
    fs.writeFileSync(Buffer.from(folder.path(`src/${name}`), 'latin1'), 'x');
  }
  // Stored as bytes: by Python as a PAX path marked hdrcharset=BINARY, by GNU tar as a ustar name or a PAX path.
  const archives = peerArchives(folder, ['--sort=name']);
  for (const [peer, archive] of Object.entries(archives)) {
    const tar = new quorvan.Tar();
    tar.Charset = 'windows-1252';
    tar.UntarFromDir = folder.path(peer);
    assert.equal(tar.Untar(archive), -1, peer);
    fails(tar, -1, /Charset: windows-1252/);
    // Only the entries before the bad one are on disk.
    assert.deepEqual(listed(folder.path(`${peer}/src`)), ['1.txt'], peer);
    fails(tar, tar.ListXml(archive), /Charset: windows-1252/);
    fails(tar, tar.VerifyTar(archive), /Charset: windows-1252/);
  }
});
