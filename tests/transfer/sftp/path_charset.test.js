'use strict';

// Every SFtp member that sends a remote path, drawn from the declarations, given a path that FilenameCharset
// cannot carry: the call fails as its reference says (false, null or -1, LastMethodSuccess false) with a log
// line naming the charset, and nothing is made on the server. The server is OpenSSH at its defaults.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, root, succeeds, tempFolder } = require('../../support');
const { sshKey, startSshd, user } = require('../../support/sshd');

const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
const body = declarations.slice(declarations.indexOf('export class SFtp {')).split('\n}')[0];
const remoteParameter = /^(path|remote\w*|pathOrHandle|oldPath|newPath|originalPath|composePath)$/;
const members = [...body.matchAll(/^ {2}([A-Z]\w*)\(([^)]*)\)/gm)]
  .filter(([, name]) => !name.endsWith('Async'))
  .map(([, name, params]) => [name, params ? params.split(', ').map((param) => param.split(': ')) : []])
  .filter(([, params]) => params.some(([name]) => remoteParameter.test(name)));

test('every SFtp member that sends a remote path fails on one that FilenameCharset lacks, naming it', async () => {
  assert.ok(members.length >= 40, `${members.length} members drawn`);
  const server = await startSshd({ Subsystem: 'sftp internal-sftp' });
  const sftp = new quorvan.SFtp();
  succeeds(sftp, sftp.Connect('127.0.0.1', server.port));
  succeeds(sftp, sftp.AuthenticatePk(user, sshKey()));
  succeeds(sftp, sftp.InitializeSftp());
  const folder = tempFolder();
  const remote = folder.path('remote');
  fs.mkdirSync(remote);
  const existing = path.join(remote, 'x');
  fs.writeFileSync(existing, 'kept');
  const local = folder.write('local.txt', 'local');
  fs.mkdirSync(folder.path('localRoot'));
  fs.writeFileSync(folder.path('localRoot/f'), 'f');

  // One value per parameter; each remote path is the one the charset lacks, but the first of two paths,
  // which names the existing file, so that a rename or link fails on the second alone.
  const argumentsOf = (member, params, lacking) =>
    params.map(([name, type], index) => {
      if (remoteParameter.test(name)) {
        const twoPaths = params.filter(([other]) => remoteParameter.test(other)).length > 1;
        if (twoPaths && index === params.findIndex(([other]) => remoteParameter.test(other))) {
          return name === 'originalPath' ? remote : existing;
        }
        return name === 'composePath' ? lacking : path.join(remote, lacking);
      }
      if (/^local(Root|Dir)$/.test(name)) return folder.path('localRoot');
      if (/local|Filename$/i.test(name)) return member.startsWith('Download') ? folder.path('got') : local;
      if (name === 'access') return 'readOnly';
      if (name === 'createDisposition') return 'openExisting';
      if (name === 'charset') return 'utf-8';
      if (type === 'boolean') return false;
      if (type === 'number') return name === 'permissions' ? 0o600 : 0;
      if (type === 'BinData') return new quorvan.BinData();
      if (type === 'StringBuilder') return new quorvan.StringBuilder();
      if (type === 'QvDateTime') {
        const when = new quorvan.QvDateTime();
        when.SetFromCurrentSystemTime();
        return when;
      }
      if (name === 'owner' || name === 'group') return String(process.getuid());
      if (name === 'dateTimeStr') return 'Mon, 04 Jan 2027 00:00:00 GMT';
      return 'x';
    });

  const wrong = [];
  for (const [text, charset] of [
    ['日本x', 'windows-1252'],
    ['€ž日', 'iso-8859-2'],
    ['C:¥temp', 'shift_jis'],
  ]) {
    sftp.FilenameCharset = charset;
    for (const [member, params] of members) {
      const result = sftp[member](...argumentsOf(member, params, text));
      const failed = (result === false || result === null || result === -1) && !sftp.LastMethodSuccess;
      // Version 3, OpenSSH's, has no creation time: that refusal comes before the path.
      const why = sftp.LastErrorText.toLowerCase();
      if (!failed || !(why.includes(charset) || why.includes('sftp version 3 has no creation time'))) {
        wrong.push(`${member} ${charset}: ${JSON.stringify(result)}, LastMethodSuccess ${sftp.LastMethodSuccess}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
  assert.deepEqual(fs.readdirSync(remote), ['x'], 'nothing was made on the server');
  assert.equal(fs.readFileSync(existing, 'utf8'), 'kept');

  // At the defaults, the same members answer for a path that is there and for one that is not.
  sftp.FilenameCharset = 'windows-1252';
  assert.equal(succeeds(sftp, sftp.FileExists(path.join(remote, 'café'), false)), 0);
  assert.equal(sftp.LastStatusCode, 2);
  fs.writeFileSync(Buffer.from(`${remote}/caf\xe9`, 'latin1'), 'café');
  assert.equal(succeeds(sftp, sftp.FileExists(path.join(remote, 'café'), false)), 1);
  sftp.FilenameCharset = '';
  assert.equal(succeeds(sftp, sftp.FileExists(existing, false)), 1);
  assert.equal(succeeds(sftp, sftp.FileExists(path.join(remote, '日本'), false)), 0);
  assert.equal(succeeds(sftp, sftp.GetFileSize64(existing, false, false)), 4);
  sftp.Disconnect();
  await server.stop();
});
