'use strict';

// The members that list by a pattern touch only the names that match it, in the folder it names. vsftpd and
// proftpd expand it; pyftpdlib answers 550 to every pattern and pure-ftpd to NLST of one, so there the
// pattern's folder is listed and matched here (only the raw text listing, which cannot be matched, fails with
// the server's reply). A server that drops the pattern (BSD-44), by LIST, NLST or MLSD, has the call's pattern
// applied to the names of the pattern's folder.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { moduleEnv, root, succeeds, tempFolder } = require('../../support');
const { clientFor, missingProftpd, missingPureFtpd, startProftpd, startPureFtpd, startPyftpd, startScripted, startVsftpd } =
  require('./peers');

const files = ['a.bin', 'b.bin', 'c.txt'];
const count = (text, pattern) => (text ?? '').split(pattern).length - 1;

// Each member lists `pattern`; `matched` reads its result as the number of files listed, -1 or null when
// it failed.
const members = {
  MGetFiles: (ftp, pattern, local) => ftp.MGetFiles(pattern, local),
  DeleteMatching: (ftp, pattern) => ftp.DeleteMatching(pattern),
  GetDirCount: (ftp, pattern) => ((ftp.ListPattern = pattern), ftp.GetDirCount()),
  GetXmlDirListing: (ftp, pattern) => ftp.GetXmlDirListing(pattern),
  GetTextDirListing: (ftp, pattern) => ftp.GetTextDirListing(pattern),
  NlstXml: (ftp, pattern) => ftp.NlstXml(pattern),
};
const matched = {
  MGetFiles: (result) => result,
  DeleteMatching: (result) => result,
  GetDirCount: (result) => result,
  GetXmlDirListing: (xml) => (xml === null ? -1 : count(xml, '<file>')),
  GetTextDirListing: (text) => (text === null ? -1 : count(text, '.bin')),
  NlstXml: (xml) => (xml === null ? -1 : count(xml, '<e>')),
};

test('every member of Ftp2 that lists a remote pattern has a row', () => {
  const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const body = declarations.slice(declarations.indexOf('export class Ftp2 {')).split('\n}')[0];
  const drawn = [...body.matchAll(/^ {2}([A-Z]\w*)\([^)]*[pP]attern[^)]*\)/gm)]
    .map(([, name]) => name)
    .filter((name) => !name.endsWith('Async'));
  // MPutFiles' pattern names local files; nothing of it is listed at the server.
  assert.deepEqual(drawn.filter((name) => name !== 'MPutFiles' && !members[name]), []);
  assert.ok(drawn.length >= 6, drawn.join());
});

const servers = [
  { label: 'vsftpd', start: startVsftpd, expands: true },
  // proftpd answers an NLST that matches nothing with "450 No files found", an empty listing.
  { label: 'proftpd', start: startProftpd, expands: true, skip: missingProftpd() },
  // pure-ftpd expands a pattern of LIST, but answers NLST of one "550 Can't check for file existence".
  { label: 'pure-ftpd', start: startPureFtpd, expands: true, skip: missingPureFtpd() },
  { label: 'pyftpdlib', start: startPyftpd, expands: true, refuses: ['GetTextDirListing'], login: { Username: 'tester', Password: 'secret' } },
];

for (const server of servers) {
  test(`${server.label}: a pattern lists what it names, or the call fails with the server's reply`, { skip: server.skip }, async () => {
    const peer = await server.start();
    peer.open?.(peer.root);
    const ftp = clientFor(peer, server.login ?? { Username: peer.username ?? 'anonymous', Password: peer.password ?? '' });
    succeeds(ftp, ftp.Connect());
    const wrong = [];
    fs.mkdirSync(path.join(peer.root, 'sub'));
    peer.open?.(path.join(peer.root, 'sub'));
    for (const [name, run] of Object.entries(members)) {
      for (const [folder, pattern] of [['', '*.bin'], ['', '*.none'], ['sub', 'sub/*.bin'], ['sub', 'sub/*.none']]) {
        const at = path.join(peer.root, folder);
        for (const file of files) fs.writeFileSync(path.join(at, file), file);
        // The other folder holds the same names, which the pattern does not reach.
        const other = path.join(peer.root, folder ? '' : 'sub');
        for (const file of files) fs.writeFileSync(path.join(other, file), file);
        const local = tempFolder().path();
        const result = run(ftp, pattern, local);
        const got = matched[name](result);
        const refused = !server.expands || server.refuses?.includes(name);
        const want = refused ? -1 : pattern.endsWith('*.bin') ? 2 : 0;
        const listed = (dir) => fs.readdirSync(dir).filter((f) => f !== 'sub').sort().join();
        const left = listed(at);
        const saved = fs.readdirSync(local).length;
        const logged = !refused || /statusReply: 550 [^]*refused the listing of the pattern/.test(ftp.LastErrorText);
        const untouched = (name === 'DeleteMatching' && want === 2 ? left === 'c.txt' : left === files.join()) &&
          listed(other) === files.join();
        if (got !== want || !logged || !untouched || saved !== (name === 'MGetFiles' ? Math.max(want, 0) : 0))
          wrong.push(`${name}(${pattern}): ${got}, left ${left}, saved ${saved}`);
      }
    }
    assert.deepEqual(wrong, []);

    // A name without a wildcard, and the whole folder, are listed as before.
    const local = tempFolder().path();
    assert.equal(succeeds(ftp, ftp.MGetFiles('c.txt', local)), 1);
    assert.equal(succeeds(ftp, ftp.MGetFiles('missing.txt', local)), 0);
    ftp.ListPattern = '*';
    assert.equal(succeeds(ftp, ftp.GetDirCount()), 4);
    // A name that exists is listed, where pure-ftpd's 550 to NLST of it had read as no file.
    assert.match(succeeds(ftp, ftp.NlstXml('c.txt')), /<e>c\.txt<\/e>/);
    await peer.stop();
  });
}

// A BSD-44 server lists the folder it is given whatever the pattern; with MLSD offered the listing goes by MLSD.
// Each member must list the pattern's folder and act only on the names that match there. The raw text of
// GetTextDirListing is the server's, so it has no row here.
for (const mlsd of [false, true]) {
  test(`BSD-44${mlsd ? ' with MLSD' : ''}: the call's pattern is matched in the folder it names`, async () => {
    // The hidden name is left by every pattern here that does not start with a dot, as a glob leaves it.
    const names = ['a.bin', 'b.bin', 'c.txt', '.h.bin'];
    const server = await startScripted({
      replies: {
        USER: '331 Password please', PASS: '230 Welcome', SYST: '215 UNIX Type: L8 Version: BSD-44', DELE: '250 Deleted',
        FEAT: mlsd ? '211-Features:\r\n MLST type*;size*;\r\n MLSD\r\n211 End' : '211 End',
      },
      data: {
        LIST: names.map((name) => `-rw-r--r--   1 u  g  1 Jan  1 10:00 ${name}\r\n`).join(''),
        MLSD: names.map((name) => `type=file;size=1; ${name}\r\n`).join(''),
        NLST: names.map((name) => `${name}\r\n`).join(''),
        RETR: 'x',
      },
    });
    const ftp = clientFor(server);
    succeeds(ftp, ftp.Connect());
    const wrong = [];
    for (const [name, run] of Object.entries(members)) {
      if (name === 'GetTextDirListing') continue;
      for (const pattern of ['*.bin', '*.none', 'sub/*.bin', 'sub/*.none', 'sub/c.txt', '?.bin', 'sub/[ab].bin', '[!c]*']) {
        const before = server.commands().length;
        const local = tempFolder().path();
        const got = matched[name](run(ftp, pattern, local));
        const folder = pattern.includes('/') ? 'sub' : '';
        const want = /\*\.bin$|\?\.bin$|\[ab\]\.bin$|\[!c\]\*$/.test(pattern) ? 2 : pattern.endsWith('c.txt') ? 1 : 0;
        const sent = server.commands().slice(before).filter((line) => /^(LIST|MLSD|NLST|DELE|RETR)/.test(line));
        const listedAt = sent.filter((line) => /^(LIST|MLSD|NLST)/.test(line)).map((line) => line.split(' ')[1] ?? '');
        const acted = sent.filter((line) => /^(DELE|RETR)/.test(line)).map((line) => line.slice(5));
        const matching = names.filter((file) => (want === 2 ? /^\w\.bin$/.test(file) : want === 1 && file === 'c.txt'));
        const wantActed = ['DeleteMatching', 'MGetFiles'].includes(name) ? matching.map((f) => (folder ? `sub/${f}` : f)) : [];
        if (got !== want || listedAt.some((at) => at !== folder) || acted.join() !== wantActed.join())
          wrong.push(`${name}(${pattern}): ${got}, listed ${JSON.stringify(listedAt)}, acted ${acted.join()}`);
      }
    }
    assert.deepEqual(wrong, []);
    await server.stop();
  });
}

// Every server's glob: "*" and "?" take no leading dot, "?" one character, "[...]" a set and "[!...]" its
// complement; a folder part with a wildcard names the files the server found under it. Each pattern member
// must touch the same files at every server, whether the server matched the names or they were matched here.
// The names are ASCII: pure-ftpd and vsftpd take a byte for "?", proftpd a character.
const tree = ['a.txt', 'b.txt', 'ab.txt', 'c.log', '.hid.txt', 'sub/s1.txt', 'sub/s2.log', 'sub/.hid.txt'];
const globRows = [
  ['*.txt', ['a.txt', 'ab.txt', 'b.txt']],
  // "*" alone lists the whole folder, as the server lists it (pyftpdlib, pure-ftpd and proftpd with its
  // hidden names); what is deleted or fetched by it is what the glob matches.
  ['*', ['a.txt', 'ab.txt', 'b.txt', 'c.log'], ['MGetFiles', 'DeleteMatching']],
  ['?.txt', ['a.txt', 'b.txt']],
  ['[ab].txt', ['a.txt', 'b.txt'], null, 'sets'],
  ['[!a].txt', ['b.txt'], null, 'sets'],
  ['[a-b]*', ['a.txt', 'ab.txt', 'b.txt'], null, 'sets'],
  ['.h*', ['.hid.txt']],
  ['sub/*', ['sub/s1.txt', 'sub/s2.log']],
  ['sub/?1.txt', ['sub/s1.txt']],
  ['x*', []],
  ['missing.txt', []],
  // A folder that is not there fails every member (null), where an empty folder lists nothing.
  ['missing/*.txt', null],
];
// What each member names, read from its result: the files listed, deleted or fetched, or null when it failed.
const globMembers = {
  GetDirCount: (ftp, pattern) => {
    ftp.ListPattern = pattern;
    const n = ftp.GetDirCount();
    if (n < 0) return null;
    const names = [];
    for (let i = 0; i < n; i++) if (!ftp.GetIsDirectory(i)) names.push(ftp.GetFilename(i));
    return names;
  },
  NlstXml: (ftp, pattern) => {
    const xml = ftp.NlstXml(pattern);
    return xml === null ? null : [...xml.matchAll(/<e>([^<]*)<\/e>/g)].map(([, name]) => name).filter((name) => !/(^|\/)sub$/.test(name));
  },
  GetXmlDirListing: (ftp, pattern) => {
    const xml = ftp.GetXmlDirListing(pattern);
    return xml === null ? null : [...xml.matchAll(/<file>[^]*?<name>([^<]*)<\/name>/g)].map(([, name]) => name);
  },
  MGetFiles: (ftp, pattern, peer) => {
    const local = tempFolder().path();
    const got = ftp.MGetFiles(pattern, local);
    return got < 0 ? null : fs.readdirSync(local).map((name) => (pattern.includes('/') ? `${pattern.split('/')[0]}/${name}` : name));
  },
  DeleteMatching: (ftp, pattern, peer) => {
    const got = ftp.DeleteMatching(pattern);
    return got < 0 ? null : tree.filter((name) => !fs.existsSync(path.join(peer.root, name)));
  },
};
// The server's root stays (vsftpd serves the folder it was started on); what it holds goes.
const emptied = (dir) => {
  for (const name of fs.readdirSync(dir)) fs.rmSync(path.join(dir, name), { recursive: true, force: true });
};
// A listed name may carry the pattern's folder, as pure-ftpd and proftpd give it.
const asListed = (pattern, names) => names.map((name) => (name.includes('/') || !pattern.includes('/') ? name : `${pattern.split('/')[0]}/${name}`));

for (const server of servers) {
  test(`${server.label}: a pattern touches the names the servers' glob matches, by every member`, { skip: server.skip }, async () => {
    const peer = await server.start();
    const ftp = clientFor(peer, server.login ?? { Username: peer.username ?? 'anonymous', Password: peer.password ?? '' });
    succeeds(ftp, ftp.Connect());
    const wrong = [];
    for (const [pattern, want, only, needs] of globRows) {
      for (const [member, run] of Object.entries(globMembers)) {
        if (only && !only.includes(member)) continue;
        // vsftpd's own matcher knows "*" and "?" only; the members that act match the folder's names here.
        if (needs === 'sets' && server.label === 'vsftpd' && !['MGetFiles', 'DeleteMatching'].includes(member)) continue;
        // proftpd's LIST leaves hidden names out whatever the pattern, as ls does; its NLST names them.
        if (server.label === 'proftpd' && pattern === '.h*' && member !== 'NlstXml') continue;
        emptied(peer.root);
        fs.mkdirSync(path.join(peer.root, 'sub'));
        peer.open?.(path.join(peer.root, 'sub'));
        for (const name of tree) fs.writeFileSync(path.join(peer.root, name), name);
        const got = run(ftp, pattern, peer);
        const named = got === null ? null : asListed(pattern, got).sort().join('|');
        if (named !== (want === null ? null : [...want].sort().join('|'))) wrong.push(`${member}(${pattern}): ${named}`);
      }
    }
    assert.deepEqual(wrong, []);
    await peer.stop();
  });
}

// pure-ftpd and proftpd expand a wildcard in the folder part and name each file with its folder; pyftpdlib
// refuses the pattern, so its folders are matched here level by level. vsftpd lists nothing for one.
const wildRows = [
  ['*/s1.txt', ['sub/s1.txt']],
  ['s*/*.txt', ['sub/s1.txt']],
  ['*/*', ['other/o.txt', 'sub/s1.txt', 'sub/s2.log']],
  ['/*/s1.txt', ['sub/s1.txt']],
  ['*/none', []],
];
for (const server of servers.filter((s) => ['pure-ftpd', 'proftpd', 'pyftpdlib'].includes(s.label))) {
  test(`${server.label}: a wildcard in the folder part, what is listed is what is deleted and fetched`, { skip: server.skip }, async () => {
    const peer = await server.start();
    const ftp = clientFor(peer, { Username: peer.username ?? 'tester', Password: peer.password ?? 'secret' });
    succeeds(ftp, ftp.Connect());
    const files = ['sub/s1.txt', 'sub/s2.log', 'sub/.h.txt', 'other/o.txt', '.dot/s1.txt', 's1.txt'];
    const wrong = [];
    for (const [pattern, want] of wildRows) {
      for (const [member, run] of Object.entries(globMembers)) {
        emptied(peer.root);
        for (const name of files) {
          fs.mkdirSync(path.dirname(path.join(peer.root, name)), { recursive: true });
          fs.writeFileSync(path.join(peer.root, name), name);
        }
        for (const dir of ['sub', 'other', '.dot']) peer.open?.(path.join(peer.root, dir));
        let got;
        if (member === 'MGetFiles') {
          const local = tempFolder().path();
          got = ftp.MGetFiles(pattern, local) < 0 ? null : fs.readdirSync(local).sort().join('|');
        } else if (member === 'DeleteMatching') {
          got = ftp.DeleteMatching(pattern) < 0 ? null : files.filter((name) => !fs.existsSync(path.join(peer.root, name))).sort().join('|');
        } else {
          got = run(ftp, pattern, peer)?.map((name) => name.replace(/^\//, '')).sort().join('|') ?? null;
        }
        const expected = member === 'MGetFiles' ? want.map((name) => name.split('/').pop()).sort().join('|') : [...want].sort().join('|');
        if (got !== expected) wrong.push(`${member}(${pattern}): ${got}`);
      }
    }
    assert.deepEqual(wrong, []);
    await peer.stop();
  });
}

// Folders named as patterns are, and folders whose contents a glob lists for a matching folder: each member
// acts on the names the pattern matches at their own place, and a listed folder's name is never read again as
// a pattern. Each row runs in its own process, so that a crash or an endless walk fails the row alone.
const placeRows = [
  // [server, files, member, pattern, PreferNlst, files touched (deleted, fetched or listed)]
  ['pyftpdlib', ['*/s1.txt', 'a/t.txt'], 'DeleteMatching', '*/t.txt', false, ['a/t.txt']],
  ['pyftpdlib', ['*/s1.txt', 'a/t.txt'], 'GetDirCount', '*/t.txt', false, ['a/t.txt']],
  ['pyftpdlib', ['*/s1.txt', 'a/s1.txt'], 'DeleteMatching', '*/s1.txt', false, ['*/s1.txt', 'a/s1.txt']],
  ['pyftpdlib', ['[a]/s1.txt', 'a/s2.txt'], 'GetDirCount', '[[]a]/*', false, ['[a]/s1.txt']],
  ['pyftpdlib', ['[a]/s1.txt', 'a/s2.txt', 'd1/s1.txt'], 'DeleteMatching', '*/s*', false, ['[a]/s1.txt', 'a/s2.txt', 'd1/s1.txt']],
  ['pyftpdlib', ['a.txt', 'a/x'], 'DeleteMatching', 'a*', true, ['a.txt']],
  ['pure-ftpd', ['s1.txt', 'keep.txt', 'd1/s1.txt', 'd1/keep.txt'], 'DeleteMatching', 'd*', false, []],
  ['pure-ftpd', ['s1.txt', 'keep.txt', '.h.txt', 'd1/s1.txt'], 'DeleteMatching', '.*', false, ['.h.txt']],
  ['pure-ftpd', ['s1.txt', 'keep.txt', 'd1/s1.txt'], 'MGetFiles', 'd*', false, []],
  ['pure-ftpd', ['a.txt', 'a/x'], 'MGetFiles', 'a*', true, ['a.txt']],
  ['proftpd', ['a.txt', 'b c.txt', 'a/x'], 'DeleteMatching', '[ab]*', true, ['a.txt', 'b c.txt']],
  ['proftpd', ['.h.txt', 'a.txt'], 'DeleteMatching', '.*', true, ['.h.txt']],
];
const rowScript = (port, login, member, pattern, nlst, local) => `
const q = require(${JSON.stringify(root)});
const ftp = new q.Ftp2();
Object.assign(ftp, { Hostname: '127.0.0.1', Port: ${port}, ReadTimeout: 10, AutoFix: false, PreferNlst: ${nlst} }, ${JSON.stringify(login)});
if (!ftp.Connect()) throw new Error(ftp.LastErrorText);
const member = ${JSON.stringify(member)}, pattern = ${JSON.stringify(pattern)};
let out;
if (member === 'GetDirCount') {
  ftp.ListPattern = pattern;
  const n = ftp.GetDirCount();
  out = n < 0 ? null : Array.from({ length: n }, (_, i) => ftp.GetFilename(i)).filter((_, i) => !ftp.GetIsDirectory(i));
} else {
  out = member === 'MGetFiles' ? ftp.MGetFiles(pattern, ${JSON.stringify(local)}) : ftp.DeleteMatching(pattern);
}
process.stdout.write(JSON.stringify(out));`;
const runRow = (port, login, member, pattern, nlst, local) => {
  const run = require('node:child_process').spawnSync(process.execPath, ['-e', rowScript(port, login, member, pattern, nlst, local)], { encoding: 'utf8', timeout: 120_000, env: moduleEnv() });
  return run.status === 0 ? JSON.parse(run.stdout) : `exit ${run.status ?? run.signal}: ${run.stderr.slice(-200)}`;
};
test('a folder named as a pattern, or listed for a matching folder, is matched at its own place', async () => {
  const wrong = [];
  for (const [label, files, member, pattern, nlst, want] of placeRows) {
    const server = servers.find((s) => s.label === label);
    if (server.skip) continue;
    const peer = await server.start();
    for (const name of files) {
      fs.mkdirSync(path.dirname(path.join(peer.root, name)), { recursive: true });
      fs.writeFileSync(path.join(peer.root, name), name);
    }
    for (const name of files) if (name.includes('/')) peer.open?.(path.dirname(path.join(peer.root, name)));
    const local = tempFolder().path();
    const got = runRow(peer.port, { Username: peer.username ?? 'tester', Password: peer.password ?? 'secret' }, member, pattern, nlst, local);
    let touched = got;
    if (typeof got === 'number') {
      touched = got < 0 ? `failed ${got}`
        : member === 'MGetFiles' ? fs.readdirSync(local)
          : files.filter((name) => !fs.existsSync(path.join(peer.root, name)));
    }
    const named = Array.isArray(touched) ? touched.map((n) => n.replace(/^\//, '')).sort().join('|') : String(touched);
    const expected = (member === 'MGetFiles' ? want.map((n) => n.split('/').pop()) : want).sort().join('|');
    if (named !== expected) wrong.push(`${label} ${member}(${pattern})${nlst ? ' PreferNlst' : ''}: ${named}`);
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

// A crafted BSD-44 server whose every folder holds a folder "*": the walk goes no deeper than the pattern.
test('BSD-44: a folder named "*" in every folder is walked only as deep as the pattern', async () => {
  const server = await startScripted({
    replies: { USER: '331 Password please', PASS: '230 Welcome', SYST: '215 UNIX Type: L8 Version: BSD-44', FEAT: '211 End', DELE: '250 Deleted', PWD: '257 "/" is the current folder', CWD: '250 Changed' },
    data: {
      LIST: ['d *', 'd a', '- t.txt'].map((e) => `${e[0] === 'd' ? 'drwxr-xr-x' : '-rw-r--r--'}   1 u  g  1 Jan  1 10:00 ${e.slice(2)}\r\n`).join(''),
    },
  });
  const wrong = [];
  for (const [member, pattern, want] of [['GetDirCount', '*/t.txt', ['*/t.txt', 'a/t.txt']], ['DeleteMatching', '*/*/t.txt', 4]]) {
    const before = server.commands().length;
    const got = runRow(server.port, {}, member, pattern, false, tempFolder().path());
    const lists = server.commands().slice(before).filter((line) => /^LIST/.test(line)).length;
    const levels = pattern.split('/').length;
    // One listing of each folder the pattern's folder levels reach: 1 + 2 for one level, 1 + 2 + 4 for two.
    const most = 2 ** levels - 1;
    if (JSON.stringify(got) !== JSON.stringify(want) || lists > most) wrong.push(`${member}(${pattern}): ${JSON.stringify(got)}, ${lists} listings`);
  }
  assert.deepEqual(wrong, []);
  await server.stop();
});

// MPutFiles matches its local names as the pattern members match the remote ones; a directory alone goes whole.
test("MPutFiles: the local pattern is matched as the servers' glob matches", async () => {
  const peer = await startPyftpd();
  const local = tempFolder().path();
  const names = ['.h.txt', 'a.txt', 'b.txt', '[x].txt', 'q1.txt'];
  for (const name of names) fs.writeFileSync(path.join(local, name), name);
  const ftp = clientFor(peer, { Username: 'tester', Password: 'secret' });
  succeeds(ftp, ftp.Connect());
  const wrong = [];
  for (const [pattern, want] of [
    ['*', ['[x].txt', 'a.txt', 'b.txt', 'q1.txt']],
    ['[ab]*', ['a.txt', 'b.txt']],
    ['?1.txt', ['q1.txt']],
    ['\\[x].txt', ['[x].txt']],
    ['.*', ['.h.txt']],
    ['', names],
  ]) {
    emptied(peer.root);
    const sent = ftp.MPutFiles(pattern ? `${local}/${pattern}` : local);
    const got = fs.readdirSync(peer.root).sort();
    if (sent !== want.length || got.join('|') !== [...want].sort().join('|')) wrong.push(`${pattern}: ${sent} ${got.join('|')}`);
  }
  assert.deepEqual(wrong, []);
  await peer.stop();
});

// The members that act list the pattern's folder and match its names here, by LIST or MLSD, PreferNlst or
// not: "." and ".." are no folder a pattern names (proftpd's and pure-ftpd's glob lists "../b.txt" for
// ".?/b.txt"), a server's answer of the pattern's own name alone (pyftpdlib's file "*.txt") or of a folder
// named as the pattern is not taken for the matches, a folder that lacks a plain level below a wildcard one
// is no match, and listed names that a command would read otherwise (" x", "~", "-la") are sent as "./name".
const actRows = [
  // [servers, files, folder to start in, pattern, settings, members, files touched]
  [['proftpd', 'pure-ftpd'], ['b.txt', 'sub/b.txt', 'sub/.hid/b.txt'], 'sub', '.*/b.txt', {}, ['DeleteMatching', 'MGetFiles', 'GetDirCount'], ['sub/.hid/b.txt']],
  [['proftpd', 'pure-ftpd'], ['b.txt', 'sub/b.txt', 'sub/.hid/b.txt'], 'sub', '.?/b.txt', {}, ['DeleteMatching', 'MGetFiles', 'GetDirCount'], []],
  [['proftpd', 'pure-ftpd'], ['b.txt', 'sub/b.txt', 'sub/.hid/b.txt'], 'sub', '.[.]/b.txt', {}, ['DeleteMatching', 'MGetFiles', 'GetDirCount'], []],
  [['proftpd', 'pure-ftpd'], ['b.txt', 'sub/b.txt', 'sub/.hid/b.txt'], 'sub', '.*/b.txt', { PreferNlst: true }, ['DeleteMatching', 'MGetFiles'], ['sub/.hid/b.txt']],
  [['pyftpdlib'], ['*/a.txt', 'd1/a.txt', 'a.txt'], '', '*/a.txt', { PreferNlst: true }, ['DeleteMatching'], ['*/a.txt', 'd1/a.txt']],
  [['pyftpdlib'], ['*/a.txt', 'd1/b.txt', 'c.txt'], '', '*/*.txt', { PreferNlst: true }, ['MGetFiles'], ['*/a.txt', 'd1/b.txt']],
  [['pure-ftpd'], ['*/*/a.txt', 'd1/a.txt', 'd1/b.txt', 'a.txt'], '', '*/*', { PreferNlst: true }, ['DeleteMatching', 'MGetFiles'], ['d1/a.txt', 'd1/b.txt']],
  [['pyftpdlib'], ['*.txt', 'a.txt', 'b.txt', 'c.log'], '', '*.txt', {}, ['DeleteMatching', 'MGetFiles'], ['*.txt', 'a.txt', 'b.txt']],
  [['pyftpdlib'], ['*.txt', 'a.txt', 'b.txt', 'c.log'], '', '*.txt', { PreferNlst: true }, ['DeleteMatching'], ['*.txt', 'a.txt', 'b.txt']],
  [['vsftpd'], ['a.txt', 'b.txt', 'c.txt', 'sub/a.txt'], '', '[ab]*', {}, ['DeleteMatching', 'MGetFiles'], ['a.txt', 'b.txt']],
  [['pyftpdlib'], ['sub/deep/a.txt', 'd1/a.txt'], '', '*/deep/a.txt', {}, ['DeleteMatching', 'GetDirCount'], ['sub/deep/a.txt']],
  [['pyftpdlib', 'proftpd'], ['a.txt', '-la/b.txt', '~/a.txt', ' x/a.txt', '-/a.txt', 'd1/a.txt'], '', '*/a.txt', {}, ['DeleteMatching'], ['~/a.txt', ' x/a.txt', '-/a.txt', 'd1/a.txt']],
  [['pyftpdlib'], ['a.txt', '-la/b.txt', '~/a.txt', ' x/a.txt', '-/a.txt', 'd1/a.txt'], '', '*/a.txt', { AllowMlsd: false }, ['DeleteMatching'], ['~/a.txt', ' x/a.txt', '-/a.txt', 'd1/a.txt']],
  // A folder listed by LIST is never sent as its argument where the server could read it as a pattern: a
  // caller's ".." level, or a listed folder named "*" or "[a]", is listed from within it.
  [['proftpd', 'pure-ftpd'], ['out.txt', 'w/a.txt', 'w/b.txt', 'w/sub/c.txt'], 'w', 'sub/../*.txt', { AllowMlsd: false }, ['DeleteMatching', 'MGetFiles'], ['w/a.txt', 'w/b.txt']],
  [['proftpd', 'pure-ftpd'], ['*/x.txt', 'sub/deep/a.txt'], '', '*/deep/a.txt', { AllowMlsd: false }, ['DeleteMatching', 'MGetFiles'], ['sub/deep/a.txt']],
  [['proftpd', 'pure-ftpd'], ['[a]/f6.txt', 'a/f7.txt'], '', '\\[a\\]/*', { AllowMlsd: false }, ['DeleteMatching', 'MGetFiles'], ['[a]/f6.txt']],
  [['proftpd', 'pure-ftpd'], ['*/f5.txt', '-la', 'sub/-l'], '', '*/-*', { AllowMlsd: false }, ['DeleteMatching'], ['sub/-l']],
  // pure-ftpd splits LIST's argument at blanks, so a folder whose name holds one is listed from within it;
  // a pattern's folder that begins with "-" goes as "./-d", which no server reads as an option.
  ...[{ AllowMlsd: false }, { AllowMlsd: false, PreferNlst: true }].flatMap((settings) => [
    [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], [' x/f1.txt', 'a b/f2.txt', '-d/f3.txt', 'sub/f4.txt', 'f0.txt'], '', '*/f*', settings, ['DeleteMatching', 'MGetFiles'], [' x/f1.txt', 'a b/f2.txt', '-d/f3.txt', 'sub/f4.txt']],
    [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], ['-d/f3.txt', 'f0.txt', 'sub/f4.txt'], '', '-d/*', settings, ['DeleteMatching', 'MGetFiles'], ['-d/f3.txt']],
  ]),
  // NLST of "./-d" names "./-d/f3.txt", which is the caller's "-d/f3.txt". Blanks around a caller's pattern
  // are trimmed, as the pattern members document: " x/*.txt" is "x/*.txt".
  [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], ['-d/f3.txt', 'f0.txt', 'sub/f4.txt'], '', '-d/*', { PreferNlst: true }, ['GetDirCount', 'NlstXml'], ['-d/f3.txt']],
  [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], ['-d/f3.txt', 'f0.txt', 'sub/f4.txt'], '', '-d/*.txt', {}, ['NlstXml'], ['-d/f3.txt']],
  [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], [' x/a.txt', 'x/b.txt', 'c.txt'], '', ' x/*.txt', {}, ['DeleteMatching'], ['x/b.txt']],
  // A pattern that holds a blank is never LIST's argument, which pure-ftpd splits there ("sub x/*" listed "sub"
  // and "x/"): its folder is listed, from within where its name holds the blank, and its names matched here.
  ...[{}, { AllowMlsd: false }].flatMap((settings) => [
    [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], ['sub x/b.txt', 'sub/d1.txt', 'x/d2.txt'], '', 'sub x/*', settings, ['GetDirCount', 'NlstXml', 'DeleteMatching', 'MGetFiles'], ['sub x/b.txt']],
    [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], ['x/a b.txt', 'x/a', 'x/c.txt', 'b.txt'], '', 'x/a b*', settings, ['GetDirCount', 'NlstXml', 'DeleteMatching', 'MGetFiles'], ['x/a b.txt']],
  ]),
  // Where LIST leaves hidden names out, the server's own listing of the pattern gives those of a dot level,
  // by the command the caller chose; what it lists under ".." is still no match.
  [['proftpd'], ['sub/.hs.txt', 'sub/a.txt'], '', 'sub/.*', { AllowMlsd: false, PreferNlst: true }, ['DeleteMatching', 'MGetFiles'], ['sub/.hs.txt']],
  [['proftpd'], ['sub/.hs.txt', 'sub/a.txt', '.h/.x.txt'], '', '*/.*', { AllowMlsd: false, PreferNlst: true }, ['DeleteMatching', 'MGetFiles'], ['sub/.hs.txt']],
  [['proftpd', 'pure-ftpd'], ['fo.txt', 'w/.hd/f4.txt', 'w/sub/f5.txt'], 'w', '.?*/f*', { AllowMlsd: false }, ['DeleteMatching', 'MGetFiles'], ['w/.hd/f4.txt']],
  [['proftpd', 'pure-ftpd'], ['fo.txt', 'w/.hd/f4.txt', 'w/sub/f5.txt'], 'w', '.*/f*', { AllowMlsd: false }, ['DeleteMatching', 'MGetFiles'], ['w/.hd/f4.txt']],
  // LIST hides dot names at vsftpd, proftpd and pure-ftpd, which list them for "LIST -a": a dot level, at a
  // wildcard level too, finds them there, and a hidden folder is never taken for a file.
  ...[{}, { AllowMlsd: false }, { AllowMlsd: false, PreferNlst: true }].flatMap((settings) => [
    [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], ['sub/.hs', 'sub/.hd/f.txt', 'sub/s.txt'], '', 'sub/.h*', settings, ['DeleteMatching', 'MGetFiles'], ['sub/.hs']],
    [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], ['sub/.hs', 'd/.hx', 'd/x.txt', '.h/.y', '.h1'], '', '*/.*', settings, ['DeleteMatching', 'MGetFiles'], ['d/.hx', 'sub/.hs']],
    [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], ['.hd/a.txt', '.hd/b.log', 'sub/c.txt', '.h.txt'], '', '.*/*.txt', settings, ['DeleteMatching', 'MGetFiles'], ['.hd/a.txt']],
  ]),
  // The ordinary uses, at the servers' defaults.
  [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], ['a.txt', 'b.log', 'sub/c.txt', '.h.txt'], '', '*.txt', {}, ['DeleteMatching', 'MGetFiles'], ['a.txt']],
  [['vsftpd', 'pure-ftpd', 'pyftpdlib'], ['a.txt', 'b.log', 'sub/c.txt', '.h.txt'], '', '.h*', {}, ['DeleteMatching', 'MGetFiles'], ['.h.txt']],
  [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], ['a.txt', 'sub/c.txt', 'sub/d.log'], '', 'sub/*.txt', { PreferNlst: true }, ['DeleteMatching', 'MGetFiles'], ['sub/c.txt']],
  [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], ['a.txt', 'sub/c.txt', 'other/e.txt', 'other/d.log'], '', '*/*.txt', {}, ['DeleteMatching', 'MGetFiles'], ['other/e.txt', 'sub/c.txt']],
  // A folder that is not there fails the call, and nothing is touched.
  [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], ['a.txt'], '', 'missing/*.txt', {}, ['DeleteMatching', 'MGetFiles'], 'returned -1 for '],
  [['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib'], ['a.txt', 'sub/c.txt', 'sub/d.log'], '', 'sub/*.txt', {}, ['NlstXml', 'GetDirCount'], ['sub/c.txt']],
];
test('the members that act touch the files the pattern matches at their place, at every server', async () => {
  const wrong = [];
  for (const label of ['vsftpd', 'proftpd', 'pure-ftpd', 'pyftpdlib']) {
    const server = servers.find((s) => s.label === label);
    if (server.skip || !actRows.some(([at]) => at.includes(label))) continue;
    const peer = await server.start();
    for (const [at, files, folder, pattern, settings, memberNames, want] of actRows) {
      if (!at.includes(label)) continue;
      for (const member of memberNames) {
        emptied(peer.root);
        for (const name of files) {
          fs.mkdirSync(path.dirname(path.join(peer.root, name)), { recursive: true });
          fs.writeFileSync(path.join(peer.root, name), name);
        }
        for (const name of files) for (let d = path.dirname(name); d !== '.'; d = path.dirname(d)) peer.open?.(path.join(peer.root, d));
        const ftp = clientFor(peer, { Username: peer.username ?? (label === 'vsftpd' ? 'anonymous' : 'tester'), Password: peer.password ?? (label === 'vsftpd' ? '' : 'secret'), ...settings });
        succeeds(ftp, ftp.Connect());
        if (folder) succeeds(ftp, ftp.ChangeRemoteDir(folder));
        const local = tempFolder().path();
        let got;
        // A listed name without its folder is one of the pattern's folder (LIST of "sub/*.txt" names "c.txt").
        const dir = pattern.includes('/') ? pattern.slice(0, pattern.lastIndexOf('/') + 1) : '';
        const placed = (name) => (name === null ? 'null' : (folder ? `${folder}/` : '') + (name.includes('/') ? name : dir + name));
        if (member === 'GetDirCount') {
          ftp.ListPattern = pattern;
          const n = ftp.GetDirCount();
          got = n < 0 ? `failed ${n}` : Array.from({ length: n }, (_, i) => i).filter((i) => !ftp.GetIsDirectory(i)).map((i) => placed(ftp.GetFilename(i)));
        } else if (member === 'NlstXml') {
          const xml = ftp.NlstXml(pattern);
          got = xml === null ? 'failed' : [...xml.matchAll(/<e>([^<]*)<\/e>/g)].map(([, name]) => placed(name));
        } else {
          const n = member === 'MGetFiles' ? ftp.MGetFiles(pattern, local) : ftp.DeleteMatching(pattern);
          // The count is the number of files touched, each once.
          const touched = member === 'MGetFiles' ? fs.readdirSync(local).map((f) => fs.readFileSync(path.join(local, f), 'utf8'))
            : files.filter((name) => !fs.existsSync(path.join(peer.root, name)));
          got = n !== touched.length ? `returned ${n} for ${touched.join('|')}` : touched;
        }
        const named = Array.isArray(got) ? got.sort().join('|') : got;
        if (named !== (typeof want === 'string' ? want : [...want].sort().join('|'))) wrong.push(`${label} ${member}(${pattern}) ${JSON.stringify(settings)}: ${named}`);
        ftp.Disconnect();
      }
    }
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

// A hostile server that lists a file twice, by its name and by its folder and name: it is acted on once.
test('a file listed twice is deleted and fetched once', async () => {
  const line = (name) => `-rw-r--r--   1 u  g  1 Jan  1 10:00 ${name}\r\n`;
  const listed = line('a.txt') + line('sub/a.txt');
  const server = await startScripted({
    replies: { USER: '331 Password please', PASS: '230 Welcome', SYST: '215 UNIX Type: L8', FEAT: '211 End', DELE: '250 Deleted' },
    data: { LIST: listed, NLST: 'a.txt\r\nsub/a.txt\r\n', RETR: 'x' },
  });
  const wrong = [];
  for (const nlst of [false, true]) {
    for (const member of ['DeleteMatching', 'MGetFiles']) {
      const ftp = clientFor(server, { PreferNlst: nlst });
      succeeds(ftp, ftp.Connect());
      const before = server.commands().length;
      const n = member === 'DeleteMatching' ? ftp.DeleteMatching('sub/*.txt') : ftp.MGetFiles('sub/*.txt', tempFolder().path());
      const acted = server.commands().slice(before).filter((c) => /^(DELE|RETR)/.test(c));
      if (n !== 1 || acted.join() !== `${member === 'DeleteMatching' ? 'DELE' : 'RETR'} sub/a.txt`) wrong.push(`${member} PreferNlst=${nlst}: ${n}, ${acted.join()}`);
    }
  }
  assert.deepEqual(wrong, []);
  await server.stop();
});

// A server that refuses "LIST -a" and hides dot names from LIST: the server's own listing of the pattern by
// NLST names them, and a name that it lets the session enter is a folder, never deleted or fetched as a file.
test('a hidden folder that NLST names is not taken for a file', async () => {
  const wrong = [];
  for (const member of ['DeleteMatching', 'MGetFiles']) {
    const server = await startScripted({
      replies: {
        USER: '331 Password please', PASS: '230 Welcome', SYST: '215 UNIX Type: L8', FEAT: '211 End', DELE: '250 Deleted',
        PWD: '257 "/"', CWD: ['250 In', '250 Back', '550 Not a folder'], 'LIST-refusals': ['550 No such file or directory'],
      },
      data: { LIST: '-rw-r--r--   1 u  g  1 Jan  1 10:00 s.txt\r\n', NLST: 'sub/.hd\r\nsub/.hs\r\n', RETR: 'x' },
    });
    const ftp = clientFor(server, { PreferNlst: true });
    succeeds(ftp, ftp.Connect());
    const local = tempFolder().path();
    const n = member === 'DeleteMatching' ? ftp.DeleteMatching('sub/.h*') : ftp.MGetFiles('sub/.h*', local);
    const acted = server.commands().filter((c) => /^(DELE|RETR)/.test(c));
    if (n !== 1 || acted.join() !== `${member === 'DeleteMatching' ? 'DELE' : 'RETR'} sub/.hs`) wrong.push(`${member}: ${n}, ${acted.join()}`);
    ftp.Disconnect();
    await server.stop();
  }
  assert.deepEqual(wrong, []);
});

// pure-ftpd doubles no quote in PWD: in the folder '/a" b' it answers '257 "/a" b" is your current location',
// whose first closing quote names "/a". Such a reply leaves the folder unknown, so no member leaves the caller's
// folder to list or walk (it lists by MLSD there, or fails), nor acts in "/a" afterwards; in a folder without a
// quote each member works.
test('a PWD reply with an undoubled quote is never read as another folder', { skip: missingPureFtpd() }, async () => {
  const peer = await startPureFtpd();
  const wrong = [];
  const calls = {
    DeleteTree: (ftp) => ftp.DeleteTree(),
    DownloadTree: (ftp) => ftp.DownloadTree(tempFolder().path()),
    DirTreeXml: (ftp) => ftp.DirTreeXml(),
    SyncLocalTree: (ftp) => ftp.SyncLocalTree(tempFolder().path(), 0),
    'ListPattern */*': (ftp) => ((ftp.ListPattern = '*/*'), ftp.GetDirCount()),
    'GetIsDirectory (NLST)': (ftp) => {
      Object.assign(ftp, { AllowMlsd: false, PreferNlst: true, ListPattern: '*' });
      const n = ftp.GetDirCount();
      return n > 0 && Array.from({ length: n }, (_, i) => ftp.GetIsDirectory(i)).includes(true);
    },
    PutTree: (ftp) => {
      const local = tempFolder().path();
      fs.mkdirSync(path.join(local, 'k'));
      fs.writeFileSync(path.join(local, 'k', 'u.txt'), 'u');
      return ftp.PutTree(local);
    },
  };
  for (const start of ['/a" b', '/ab']) {
    for (const [name, run] of Object.entries(calls)) {
      emptied(peer.root);
      for (const file of ['a/a.txt', 'a/sub/s.txt', `${start}/a.txt`, `${start}/sub x/s.txt`]) {
        fs.mkdirSync(path.dirname(path.join(peer.root, file)), { recursive: true });
        fs.writeFileSync(path.join(peer.root, file), file);
      }
      for (const dir of ['a', 'a/sub', start, `${start}/sub x`]) peer.open?.(path.join(peer.root, dir));
      const ftp = clientFor(peer, { Username: 'tester', Password: 'secret' });
      succeeds(ftp, ftp.Connect());
      succeeds(ftp, ftp.ChangeRemoteDir(start));
      const result = run(ftp);
      const worked = result !== false && result !== -1 && result !== null;
      ftp.DeleteRemoteFile('a.txt');
      const here = ftp.GetCurrentRemoteDir();
      const there = (file) => fs.existsSync(path.join(peer.root, file));
      const lost = [...['a/a.txt', 'a/sub/s.txt'].filter((file) => !there(file)), ...(there('a/k') ? ['a/k'] : [])];
      const row = `${start} ${name} -> ${worked}, PWD ${here}, /a changed [${lost}]`;
      if (lost.length || (start === '/ab' ? !worked || here !== '/ab' : here !== null)) wrong.push(row);
      ftp.Disconnect();
    }
  }
  await peer.stop();
  assert.deepEqual(wrong, []);
});

// A folder named from the root is entered as named or not at all: the probe of a name that NLST gave (from
// GetIsDirectory, the XML listing or the hidden names of a pattern) never tries it again below the current
// folder, where "/p/f" refused as a file would be read as the folder "p/f". ChangeRemoteDir keeps its retry of
// the caller's own folder.
test('an absolute name that NLST gives is never entered relative to the current folder', async () => {
  const wrong = [];
  for (const [label, start, skip] of [['vsftpd', startVsftpd], ['pure-ftpd', startPureFtpd, missingPureFtpd()], ['proftpd', startProftpd, missingProftpd()]]) {
    if (skip) continue;
    const peer = await start();
    emptied(peer.root);
    for (const dir of ['p', 'w/p/f/in', 'w/q']) fs.mkdirSync(path.join(peer.root, dir), { recursive: true });
    fs.writeFileSync(path.join(peer.root, 'p', 'f'), 'F');
    for (const dir of ['', 'p', 'w', 'w/p', 'w/p/f', 'w/p/f/in', 'w/q']) peer.open?.(path.join(peer.root, dir));
    const user = { Username: peer.username ?? (label === 'vsftpd' ? 'anonymous' : 'tester'), Password: peer.password ?? (label === 'vsftpd' ? '' : 'secret') };
    for (const [name, run, expected] of [
      ['GetIsDirectory', (ftp, top) => ((ftp.ListPattern = `${top}/p/*`), ftp.GetDirCount() === 1 && ftp.GetIsDirectory(0)), false],
      ['GetXmlDirListing', (ftp, top) => /<dir\b/.test(ftp.GetXmlDirListing(`${top}/p/*`) ?? '<dir>'), false],
    ]) {
      const ftp = clientFor(peer, { ...user, AllowMlsd: false, PreferNlst: true });
      succeeds(ftp, ftp.Connect());
      // vsftpd names its folders from the system's root.
      const home = ftp.GetCurrentRemoteDir();
      const top = home === '/' ? '' : home;
      succeeds(ftp, ftp.ChangeRemoteDir(`${top}/w`));
      const got = run(ftp, top);
      if (got !== expected || ftp.GetCurrentRemoteDir() !== `${top}/w`) wrong.push(`${label} ${name}: ${got} in ${ftp.GetCurrentRemoteDir()}`);
      ftp.Disconnect();
    }
    // The caller's own folder: "/q", refused, is tried once as "q", below the current folder.
    const ftp = clientFor(peer, user);
    succeeds(ftp, ftp.Connect());
    const top = ftp.GetCurrentRemoteDir() === '/' ? '' : ftp.GetCurrentRemoteDir();
    succeeds(ftp, ftp.ChangeRemoteDir(`${top}/w`));
    if (label !== 'vsftpd' && (!ftp.ChangeRemoteDir('/q') || ftp.GetCurrentRemoteDir() !== '/w/q')) wrong.push(`${label} ChangeRemoteDir('/q') from /w: ${ftp.GetCurrentRemoteDir()}`);
    ftp.Disconnect();
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

// A pattern whose folder is not there names no file of an empty folder: every listing member fails, with the
// reason in its log, whether the server refuses the folder (CWD or a listing answered 450, 501 or 550) or lists
// it as empty (vsftpd); an empty folder that exists still lists with success. By MLSD and by LIST.
test('a pattern in a folder that does not exist fails every listing member, at every server', async () => {
  const wrong = [];
  for (const server of servers) {
    if (server.skip) continue;
    const peer = await server.start();
    emptied(peer.root);
    fs.mkdirSync(path.join(peer.root, 'sub', 'empty'), { recursive: true });
    for (const dir of ['', 'sub', 'sub/empty']) peer.open?.(path.join(peer.root, dir));
    for (const settings of [{}, { AllowMlsd: false }]) {
      const ftp = clientFor(peer, { ...(server.login ?? { Username: peer.username ?? 'anonymous', Password: peer.password ?? '' }), ...settings });
      succeeds(ftp, ftp.Connect());
      // vsftpd names its folders from the system's root.
      const home = ftp.GetCurrentRemoteDir();
      const top = home === '/' ? '' : home;
      succeeds(ftp, ftp.ChangeRemoteDir(`${top}/sub`));
      for (const [name, run] of Object.entries(members)) {
        for (let [pattern, want] of [[`${top}/no such/*.bin`, -1], [`${top}/nosuch/*.bin`, -1], ['nosuch/*.bin', -1], [`${top}/sub/empty/*.bin`, 0], ['empty/*.bin', 0]]) {
          const got = matched[name](run(ftp, pattern, tempFolder().path()));
          if (server.refuses?.includes(name)) want = -1;
          const reason = want === 0 || /could not be entered|refused the listing|Failed to/.test(ftp.LastErrorText);
          if (got !== want || !reason || ftp.GetCurrentRemoteDir() !== `${top}/sub`)
            wrong.push(`${server.label} ${settings.AllowMlsd === false ? 'LIST' : 'defaults'} ${name}(${pattern}): ${got} in ${ftp.GetCurrentRemoteDir()}`);
        }
      }
      ftp.Disconnect();
    }
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

// A folder that is a file is listed by LIST and NLST as that file's own line, as a folder that holds only a
// file of its own name is: the first fails, the second lists its file.
test('a pattern whose folder is a file fails every listing member, at every server', async () => {
  const wrong = [];
  for (const server of servers) {
    if (server.skip) continue;
    const peer = await server.start();
    for (const settings of [{}, { AllowMlsd: false }]) {
      const ftp = clientFor(peer, { ...(server.login ?? { Username: peer.username ?? 'anonymous', Password: peer.password ?? '' }), ...settings });
      succeeds(ftp, ftp.Connect());
      const home = ftp.GetCurrentRemoteDir();
      const top = home === '/' ? '' : home;
      for (const [name, run] of Object.entries(members)) {
        for (let [pattern, want] of [['f.bin/*', -1], [`${top}/f.bin/*.bin`, -1], ['same.bin/*', 1], [`${top}/same.bin/*.bin`, 1]]) {
          emptied(peer.root);
          fs.writeFileSync(path.join(peer.root, 'f.bin'), 'F');
          fs.mkdirSync(path.join(peer.root, 'same.bin'));
          fs.writeFileSync(path.join(peer.root, 'same.bin', 'same.bin'), 'S');
          for (const dir of ['', 'same.bin']) peer.open?.(path.join(peer.root, dir));
          const result = run(ftp, pattern, tempFolder().path());
          // A line of the text listing may name the file with its folder, "same.bin/same.bin".
          const got = name === 'GetTextDirListing' && result !== null ? result.split('\n').filter((line) => line.includes('.bin')).length : matched[name](result);
          if (server.refuses?.includes(name)) want = -1;
          if (got !== want || ftp.GetCurrentRemoteDir() !== home)
            wrong.push(`${server.label} ${settings.AllowMlsd === false ? 'LIST' : 'defaults'} ${name}(${pattern}): ${got} in ${ftp.GetCurrentRemoteDir()}`);
          if (!fs.existsSync(path.join(peer.root, 'f.bin'))) wrong.push(`${server.label} ${name}(${pattern}): f.bin deleted`);
        }
      }
      ftp.Disconnect();
    }
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});
