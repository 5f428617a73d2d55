'use strict';
// MX lookups against a DNS server of the test. The system resolver asks the name server of
// /etc/resolv.conf on port 53, so the lookups run in a user, mount and network namespace of their own,
// where a copy of that file names the server on loopback.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');
const { moduleEnv, root, tempFolder, quorvan, fails } = require('../support');

const namespaces = spawnSync('unshare', ['-rmn', 'true']).status === 0;

// Answers by the name asked: a list of MX records, a reply cut inside a record, a compression pointer that
// points at itself, a domain that does not exist, one without MX records and one with a null MX (RFC 7505).
function dnsServer({ workerData }) {
  const dgram = require('node:dgram');
  const { parentPort } = require('node:worker_threads');
  const encodeName = (name) => !name ? Buffer.from([0]) : Buffer.concat([...name.split('.').map((label) => Buffer.concat([Buffer.from([label.length]), Buffer.from(label)])), Buffer.from([0])]);
  const mx = (preference, host) => {
    const data = Buffer.concat([Buffer.from([preference >> 8, preference & 255]), encodeName(host)]);
    return Buffer.concat([Buffer.from([0xc0, 12, 0, 15, 0, 1, 0, 0, 0, 60, data.length >> 8, data.length & 255]), data]);
  };
  const socket = dgram.createSocket('udp4');
  socket.on('message', (query, from) => {
    let at = 12;
    const labels = [];
    while (query[at]) labels.push(query.subarray(at + 1, at + 1 + query[at]).toString()), at += query[at] + 1;
    const question = query.subarray(12, at + 5);
    const name = labels.join('.');
    const reply = (rcode, records, count = records.length) => {
      const header = Buffer.from([query[0], query[1], 0x81, 0x80 | rcode, 0, 1, 0, count, 0, 0, 0, 0]);
      socket.send(Buffer.concat([header, question, ...records]), from.port, from.address);
    };
    if (name === 'mx.test') reply(0, [mx(20, 'backup.mx.test'), mx(10, 'main.mx.test'), mx(20, 'third.mx.test')]);
    else if (name === 'cut.test') reply(0, [mx(10, 'main.cut.test').subarray(0, 16)], 1);
    else if (name === 'loop.test') reply(0, [Buffer.concat([mx(10, 'x').subarray(0, 10), Buffer.from([0, 4, 0, 10, 0xc0, question.length + 12 + 14])])]);
    else if (name === 'nomx.test') reply(0, []);
    else if (name === 'nullmx.test') reply(0, [mx(0, '')]);
    else reply(3, []);
  });
  socket.bind(53, '127.0.0.1', () => parentPort.postMessage('ready'));
}

function lookups(quorvan, questions) {
  const { Worker } = require('node:worker_threads');
  const worker = new Worker(`(${process.env.DNS_SERVER})(require('node:worker_threads'))`, { eval: true });
  worker.once('message', () => {
    const mailman = new quorvan.MailMan();
    const answers = questions.map((question) => {
      const best = mailman.MxLookup(question);
      const all = mailman.MxLookupAll(question);
      return {
        question,
        best,
        all: all && Array.from({ length: all.Count }, (_, i) => all.GetString(i)),
        log: mailman.LastErrorText,
      };
    });
    console.log(JSON.stringify(answers));
    worker.terminate();
  });
}

test('MxLookup and MxLookupAll order the exchangers by preference, and fail on hostile answers', { skip: !namespaces && 'no user namespaces' }, () => {
  const folder = tempFolder();
  const resolvConf = folder.write('resolv.conf', 'nameserver 127.0.0.1\noptions timeout:2 attempts:1\n');
  const script = folder.write('lookups.js', `(${lookups})(require(${JSON.stringify(root)}), ${JSON.stringify(['Ann <ann@mx.test>', 'mx.test', 'bob@cut.test', 'loop.test', 'nomx.test', 'none.test', 'nullmx.test'])})`);
  const run = spawnSync('unshare', ['-rmn', 'sh', '-c', 'ip link set lo up && mount --bind "$0" /etc/resolv.conf && exec "$1" "$2"', resolvConf, process.execPath, script],
    { env: moduleEnv({ DNS_SERVER: String(dnsServer) }), encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const answers = Object.fromEntries(JSON.parse(run.stdout).map((answer) => [answer.question, answer]));

  for (const question of ['Ann <ann@mx.test>', 'mx.test']) {
    assert.equal(answers[question].best, 'main.mx.test', answers[question].log);
    assert.deepEqual(answers[question].all, ['main.mx.test', 'backup.mx.test', 'third.mx.test']);
  }
  for (const question of ['bob@cut.test', 'loop.test']) {
    assert.equal(answers[question].best, null);
    assert.equal(answers[question].all, null);
    assert.match(answers[question].log, /The DNS answer is malformed/);
  }
  for (const question of ['nomx.test', 'none.test']) {
    assert.equal(answers[question].best, null, question);
    assert.equal(answers[question].all, null, question);
    assert.match(answers[question].log, /Failed to lookup MX record/);
  }
  // A null MX names no host: it is no answer of an empty name.
  assert.equal(answers['nullmx.test'].best, null);
  assert.equal(answers['nullmx.test'].all, null);
  assert.match(answers['nullmx.test'].log, /The domain has no MX record\./);
});

test('MxLookup of an empty address fails before any lookup', () => {
  const mailman = new quorvan.MailMan();
  fails(mailman, mailman.MxLookup(''), 'Invalid email address, cannot parse domain.');
  fails(mailman, mailman.MxLookupAll('ann@'), 'Invalid email address, cannot parse domain.');
});
