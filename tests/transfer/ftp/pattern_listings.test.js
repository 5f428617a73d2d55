'use strict';

// The members that list by a pattern. vsftpd and proftpd expand it; pyftpdlib does not and answers 550, as it
// does for a name it lacks: there the listing fails with the server's reply in the log, where it had read as
// no file matching and MGetFiles gave 0 with nothing saved. A listing without a wildcard keeps its 550 as an
// empty directory. A server that drops the pattern (BSD-44) has the pattern of the call applied to its names.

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
  { label: 'pure-ftpd', start: startPureFtpd, expands: true, skip: missingPureFtpd(), refuses: ['NlstXml'] },
  { label: 'pyftpdlib', start: startPyftpd, expands: false, login: { Username: 'tester', Password: 'secret' } },
];

for (const server of servers) {
  test(`${server.label}: a pattern lists what it names, or the call fails with the server's reply`, { skip: server.skip }, async () => {
    const peer = await server.start();
    peer.open?.(peer.root);
    const ftp = clientFor(peer, server.login ?? { Username: peer.username ?? 'anonymous', Password: peer.password ?? '' });
    succeeds(ftp, ftp.Connect());
    const wrong = [];
    for (const [name, run] of Object.entries(members)) {
      for (const pattern of ['*.bin', '*.none']) {
        for (const file of files) fs.writeFileSync(path.join(peer.root, file), file);
        const local = tempFolder().path();
        const result = run(ftp, pattern, local);
        const got = matched[name](result);
        const refused = !server.expands || server.refuses?.includes(name);
        const want = refused ? -1 : pattern === '*.bin' ? 2 : (server.noMatch?.[name] ?? 0);
        const left = fs.readdirSync(peer.root).sort().join();
        const saved = fs.readdirSync(local).length;
        const logged = !refused || /statusReply: 550 [^]*refused the listing of the pattern/.test(ftp.LastErrorText);
        const untouched = name === 'DeleteMatching' && want === 2 ? left === 'c.txt' : left === files.join();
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
    assert.equal(succeeds(ftp, ftp.GetDirCount()), 3);
    await peer.stop();
  });
}

test('a server that drops the pattern has the call\'s pattern applied to its names, so the others stay', async () => {
  const listing = ['a.bin', 'b.bin', 'c.txt'].map((name) => `-rw-r--r--   1 u  g  1 Jan  1 10:00 ${name}\r\n`).join('');
  const server = await startScripted({
    replies: { USER: '331 Password please', PASS: '230 Welcome', SYST: '215 UNIX Type: L8 Version: BSD-44', FEAT: '211 End', DELE: '250 Deleted' },
    data: { LIST: listing, RETR: 'x' },
  });
  const ftp = clientFor(server);
  succeeds(ftp, ftp.Connect());
  assert.equal(succeeds(ftp, ftp.DeleteMatching('*.bin')), 2);
  assert.equal(succeeds(ftp, ftp.MGetFiles('*.txt', tempFolder().path())), 1);
  const commands = server.commands();
  assert.deepEqual(commands.filter((line) => /^(LIST|DELE|RETR)/.test(line)), ['LIST', 'DELE a.bin', 'DELE b.bin', 'LIST', 'RETR c.txt']);
  await server.stop();
});
