'use strict';

// An SFTP listing that passes its bounds, or never ends, fails in bounded memory; one within them is read
// whole. A file of its own, so that the process's peak memory is this test's.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, fails, sanitized, succeeds, tempFolder } = require('../../support');
const { sshKey, startSshd, user } = require('../../support/sshd');

test('an SFTP listing is bounded at 500,000 entries and 128 MiB, and stays within a few hundred MB', async () => {
  const modeFile = tempFolder().write('mode', 'flood 1 1');
  const script = path.join(__dirname, 'awkward_server.py');
  const server = startSshd({ Subsystem: `sftp /usr/bin/python3 ${script} ${modeFile}` });
  // Replies of 1000 names each, so many of them (0: without end), the names this long.
  const rows = [
    ['flood 500 8', 500_000],
    ['flood 501 8', 'it passed 500,000 entries'],
    ['flood 0 600', 'it passed 128 MiB'],
  ];
  for (const [mode, expected] of rows) {
    fs.writeFileSync(modeFile, mode);
    const sftp = new quorvan.SFtp();
    succeeds(sftp, sftp.Connect('127.0.0.1', (await server).port));
    succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
    succeeds(sftp, sftp.InitializeSftp());
    const handle = succeeds(sftp, sftp.OpenDir('/remote'));
    const listing = sftp.ReadDir(handle);
    if (typeof expected === 'number') {
      assert.equal(listing?.NumFilesAndDirs, expected, sftp.LastErrorText);
    } else {
      assert.equal(listing, null);
      fails(sftp, listing, expected);
    }
    sftp.Disconnect();
  }
  // Under the sanitizers memory is kept on purpose, so only the plain build is measured.
  if (!sanitized) assert.ok(process.resourceUsage().maxRSS < 500 * 1024, `peak ${process.resourceUsage().maxRSS} KiB`);
});
