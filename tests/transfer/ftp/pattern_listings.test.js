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
const { root, succeeds, tempFolder } = require('../../support');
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
  // proftpd answers an NLST that matches nothing with "450 No files found", which fails the call.
  { label: 'proftpd', start: startProftpd, expands: true, skip: missingProftpd(), noMatch: { NlstXml: -1 } },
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
        const want = refused ? -1 : pattern.endsWith('*.bin') ? 2 : (server.noMatch?.[name] ?? 0);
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
    const names = ['a.bin', 'b.bin', 'c.txt'];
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
      for (const pattern of ['*.bin', '*.none', 'sub/*.bin', 'sub/*.none', 'sub/c.txt']) {
        const before = server.commands().length;
        const local = tempFolder().path();
        const got = matched[name](run(ftp, pattern, local));
        const folder = pattern.includes('/') ? 'sub' : '';
        const want = pattern.endsWith('*.bin') ? 2 : pattern.endsWith('c.txt') ? 1 : 0;
        const sent = server.commands().slice(before).filter((line) => /^(LIST|MLSD|NLST|DELE|RETR)/.test(line));
        const listedAt = sent.filter((line) => /^(LIST|MLSD|NLST)/.test(line)).map((line) => line.split(' ')[1] ?? '');
        const acted = sent.filter((line) => /^(DELE|RETR)/.test(line)).map((line) => line.slice(5));
        const matching = names.filter((file) => (want === 2 ? file.endsWith('.bin') : want === 1 && file === 'c.txt'));
        const wantActed = ['DeleteMatching', 'MGetFiles'].includes(name) ? matching.map((f) => (folder ? `sub/${f}` : f)) : [];
        if (got !== want || listedAt.some((at) => at !== folder) || acted.join() !== wantActed.join())
          wrong.push(`${name}(${pattern}): ${got}, listed ${JSON.stringify(listedAt)}, acted ${acted.join()}`);
      }
    }
    assert.deepEqual(wrong, []);
    await server.stop();
  });
}
