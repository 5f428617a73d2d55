'use strict';

const { before, test } = require('node:test');
const { inFreshNode, patternBytes, sanitized, startNodePeer, tempFolder } = require('../support');
const { startNginx } = require('../net/http/peers');
const { keyPath, startSshd, user } = require('../support/sshd');

const concurrent = 200;
const rounds = sanitized ? 2 : 6;

// The allocator is given one arena and no caches for each thread, which would otherwise keep what 200
// threads freed, and hide a leak among it.
const env = { GLIBC_TUNABLES: 'glibc.malloc.arena_max=1:glibc.malloc.tcache_count=0' };

function inOwnNode(scenario, argument) {
  const run = (quorvan, { module, scenario, ...argument }) => require(module)[scenario](argument).then(console.log);
  const module = require.resolve('./task_rounds');
  return inFreshNode(run, { module, scenario, concurrent, rounds, ...argument }, { env, flags: ['--expose-gc'] });
}

let nginx;
before(async () => (nginx = await startNginx({ tls: true })));

// Holds each line "wait N" unanswered until "go N" comes on any connection.
const startGate = () =>
  startNodePeer(() => {
    const waiting = new Map();
    const open = new Set();
    return require('net').createServer((c) => {
      c.on('error', () => {});
      require('readline')
        .createInterface(c)
        .on('line', (line) => {
          const [word, round] = line.split(' ');
          if (word === 'go') {
            open.add(round);
            for (const held of waiting.get(round) ?? []) held.write('done\r\n');
            waiting.delete(round);
          } else if (open.has(round)) c.write('done\r\n');
          else waiting.set(round, [...(waiting.get(round) ?? []), c]);
        });
    });
  });

test(`${concurrent} tasks that wait at once all run, and leave nothing behind`, async (t) => {
  const gate = await startGate();
  t.diagnostic(inOwnNode('waitingTasks', { port: gate.port }));
  await gate.stop();
});

test(`${concurrent} HTTPS requests as tasks at once leave nothing behind`, (t) => {
  t.diagnostic(inOwnNode('requestTasks', { url: `${nginx.url}/index.txt` }));
});

// 256 KiB a download, on connections to OpenSSH's sftp-server that stay open for the whole run.
test(`${concurrent} SFTP downloads as tasks at once leave nothing behind`, async (t) => {
  const sshd = await startSshd({ Subsystem: 'sftp /usr/lib/openssh/sftp-server', MaxStartups: '100000' });
  const folder = tempFolder();
  const size = 256 * 1024;
  const remote = folder.write('remote', patternBytes(size));
  const keyFile = keyPath('user', 'ed25519');
  t.diagnostic(inOwnNode('downloadTasks', { port: sshd.port, user, keyFile, remote, size, folder: folder.path() }));
  await sshd.stop();
});
