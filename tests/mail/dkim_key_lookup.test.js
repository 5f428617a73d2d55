'use strict';
// The DNS lookup of a DKIM or DomainKeys key, against a name server of the test: it serves the key at
// sel._domainkey.example.com, holds the question for slow._domainkey.example.com until the caller's
// AbortCheck has run while it waited, and never answers silent._domainkey.example.com. The system resolver
// asks the name server of /etc/resolv.conf on port 53, so the calls run in a user, mount and network
// namespace of their own, where a copy of that file names the server on loopback.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');
const { moduleEnv, root, tempFolder, generateKeyPair } = require('../support');

const namespaces = spawnSync('unshare', ['-rmn', 'true']).status === 0;

// `shared[0]` is 1 while a question for slow or silent is held, `shared[1]` set by the caller lets slow's go.
function dnsServer({ workerData: { shared, record } }) {
  const dgram = require('node:dgram');
  const { parentPort } = require('node:worker_threads');
  const strings = [];
  for (let at = 0; at < record.length; at += 255) {
    const piece = Buffer.from(record.slice(at, at + 255));
    strings.push(Buffer.from([piece.length]), piece);
  }
  const data = Buffer.concat(strings);
  const txt = Buffer.concat([Buffer.from([0xc0, 12, 0, 16, 0, 1, 0, 0, 0, 60, data.length >> 8, data.length & 255]), data]);
  const socket = dgram.createSocket('udp4');
  socket.on('message', (query, from) => {
    let at = 12;
    const labels = [];
    while (query[at]) labels.push(query.subarray(at + 1, at + 1 + query[at]).toString()), at += query[at] + 1;
    const question = query.subarray(12, at + 5);
    const reply = (rcode, records) => {
      const header = Buffer.from([query[0], query[1], 0x81, 0x80 | rcode, 0, 1, 0, records.length, 0, 0, 0, 0]);
      socket.send(Buffer.concat([header, question, ...records]), from.port, from.address);
    };
    const name = labels.join('.').toLowerCase();
    if (name === 'sel._domainkey.example.com') return reply(0, [txt]);
    if (name === 'silent._domainkey.example.com') return Atomics.store(shared, 0, 1);
    if (name !== 'slow._domainkey.example.com') return reply(3, []);
    Atomics.store(shared, 0, 1);
    const start = Date.now();
    const answer = () => {
      if (!Atomics.load(shared, 1) && Date.now() < start + 3000) return setTimeout(answer, 5);
      Atomics.store(shared, 0, 0);
      reply(0, [txt]);
    };
    answer();
  });
  socket.bind(53, '127.0.0.1', () => parentPort.postMessage('ready'));
}

async function calls(quorvan, { privatePem, publicPem, record }) {
  const { Worker } = require('node:worker_threads');
  const shared = new Int32Array(new SharedArrayBuffer(8));
  const worker = new Worker(`(${process.env.DNS_SERVER})(require('node:worker_threads'))`, { eval: true, workerData: { shared, record } });
  await new Promise((resolve) => worker.once('message', resolve));

  const key = new quorvan.PrivateKey();
  key.LoadPem(privatePem);
  const signed = {};
  for (const selector of ['sel', 'slow', 'silent']) {
    const dkim = Object.assign(new quorvan.Dkim(), { DkimDomain: 'example.com', DkimSelector: selector, DomainKeyDomain: 'example.com', DomainKeySelector: selector });
    dkim.SetDkimPrivateKey(key);
    dkim.SetDomainKeyPrivateKey(key);
    for (const sign of ['DkimSign', 'DomainKeySign']) {
      const data = new quorvan.BinData();
      data.AppendString(`From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: Key ${selector}\r\nDate: Tue, 29 Dec 2026 01:00:00 +0000\r\n\r\nHello.\r\n`, 'utf-8');
      if (!dkim[sign](data)) throw new Error(dkim.LastErrorText);
      signed[`${sign} ${selector}`] = data;
    }
  }
  const members = {
    DkimVerify: (dkim, selector) => dkim.DkimVerify(0, signed[`DkimSign ${selector}`]),
    DomainKeyVerify: (dkim, selector) => dkim.DomainKeyVerify(0, signed[`DomainKeySign ${selector}`]),
    PrefetchPublicKey: (dkim, selector) => dkim.PrefetchPublicKey(selector, 'example.com'),
  };
  const state = (dkim, result) => ({ result, success: dkim.LastMethodSuccess, log: dkim.LastErrorText, info: dkim.VerifyInfo, abortCurrent: dkim.AbortCurrent });
  const rows = [];
  for (const [member, call] of Object.entries(members)) {
    // Ordinary use: the key from DNS, then a verification with the key fetched ahead.
    const dkim = new quorvan.Dkim();
    rows.push({ row: `${member} sel`, ...state(dkim, call(dkim, 'sel')) });
    if (member === 'PrefetchPublicKey') rows.push({ row: 'DkimVerify after PrefetchPublicKey', ...state(dkim, members.DkimVerify(dkim, 'sel')) });

    // AbortCheck runs while the name server holds the question, and the answer then comes.
    const waiting = new quorvan.Dkim();
    waiting.HeartbeatMs = 10;
    let beats = 0;
    waiting.AbortCheck = () => {
      if (Atomics.load(shared, 0)) beats++, Atomics.store(shared, 1, 1);
      return false;
    };
    Atomics.store(shared, 0, 0), Atomics.store(shared, 1, 0);
    const answered = state(waiting, call(waiting, 'slow'));
    rows.push({ row: `${member} slow`, beats, ...answered });

    // An abort asked while the name server never answers, by AbortCheck's answer or by AbortCurrent.
    for (const how of ['AbortCheck answers true', 'AbortCurrent set in AbortCheck']) {
      const aborted = new quorvan.Dkim();
      aborted.HeartbeatMs = 10;
      let asked = 0;
      aborted.AbortCheck = () => {
        if (!Atomics.load(shared, 0)) return false;
        asked++;
        if (how.startsWith('AbortCurrent')) aborted.AbortCurrent = true;
        return how === 'AbortCheck answers true';
      };
      Atomics.store(shared, 0, 0);
      const row = { row: `${member} silent, ${how}`, ...state(aborted, call(aborted, 'silent')), asked };
      // The same object then verifies with the key given ahead, asking no name server.
      aborted.AbortCheck = () => false;
      aborted.LoadPublicKey('silent', 'example.com', publicPem);
      row.after = state(aborted, (member === 'PrefetchPublicKey' ? members.DkimVerify : call)(aborted, 'silent'));
      rows.push(row);
    }
  }

  // A task, aborted from the script's thread while it waits for the name server.
  for (const how of ['AbortCurrent', 'Cancel']) {
    const dkim = new quorvan.Dkim();
    Atomics.store(shared, 0, 0);
    const task = dkim.PrefetchPublicKeyAsync('silent', 'example.com');
    const abort = setInterval(() => Atomics.load(shared, 0) && (how === 'Cancel' ? task.Cancel() : (dkim.AbortCurrent = true), clearInterval(abort)), 5);
    await new Promise((resolve) => task.Run(resolve));
    clearInterval(abort);
    rows.push({ row: `PrefetchPublicKeyAsync silent, ${how}`, result: task.GetResultBool(), log: task.ResultErrorText, abortCurrent: dkim.AbortCurrent });
  }

  console.log(JSON.stringify(rows));
  await worker.terminate();
}

test('a key lookup that waits for DNS answers AbortCheck and AbortCurrent, and a key given ahead asks none', { skip: !namespaces && 'no user namespaces' }, () => {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const keys = {
    privatePem: privateKey.export({ type: 'pkcs8', format: 'pem' }),
    publicPem: publicKey.export({ type: 'spki', format: 'pem' }),
    record: `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`,
  };
  const folder = tempFolder();
  // The resolver's own time-out, which an aborted call does not wait for.
  const resolvConf = folder.write('resolv.conf', 'nameserver 127.0.0.1\noptions timeout:5 attempts:1\n');
  const script = folder.write('calls.js', `(${calls})(require(${JSON.stringify(root)}), ${JSON.stringify(keys)})`);
  const run = spawnSync('unshare', ['-rmn', 'sh', '-c', 'ip link set lo up && mount --bind "$0" /etc/resolv.conf && exec "$1" "$2"', resolvConf, process.execPath, script],
    { env: moduleEnv({ DNS_SERVER: String(dnsServer) }), encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const rows = Object.fromEntries(JSON.parse(run.stdout).map((row) => [row.row, row]));

  for (const member of ['DkimVerify', 'DomainKeyVerify', 'PrefetchPublicKey']) {
    const fromDns = rows[`${member} sel`];
    assert.equal(fromDns.result, true, fromDns.log);
    const slow = rows[`${member} slow`];
    assert.equal(slow.result, true, slow.log);
    assert.ok(slow.beats >= 1, `${member}: AbortCheck ran ${slow.beats} times while the question was held`);
    if (member !== 'PrefetchPublicKey') {
      for (const row of [fromDns, slow]) assert.match(row.info, /"publicKey":"MII[^"]+".*"verified":"yes"/, row.row);
    }
    for (const how of ['AbortCheck answers true', 'AbortCurrent set in AbortCheck']) {
      const row = rows[`${member} silent, ${how}`];
      assert.deepEqual([row.result, row.success, row.abortCurrent], [false, false, false], row.row);
      assert.ok(row.asked >= 1, row.row);
      assert.match(row.log, /DNS lookup aborted by application callback[^]*Failed to DNS lookup public key\.[^]*Aborted by application\./, row.row);
      // Failed by the abort, not by the resolver giving up.
      assert.doesNotMatch(row.log, /dnsQueryError|Failed to lookup DKIM record/, row.row);
      if (member !== 'PrefetchPublicKey') {
        assert.match(row.info, /"domain":"example.com","selector":"silent"/, row.row);
        assert.doesNotMatch(row.info, /"verified"/, row.row);
      }
      assert.equal(row.after.result, true, `${row.row}, then with the key given ahead\n${row.after.log}`);
      assert.match(row.after.log, /No DNS lookup necessary\./, row.row);
      assert.doesNotMatch(row.after.log, /domainKeyDnsLookup/, row.row);
    }
  }
  const prefetched = rows['DkimVerify after PrefetchPublicKey'];
  assert.equal(prefetched.result, true, prefetched.log);
  assert.match(prefetched.log, /No DNS lookup necessary\./);
  assert.doesNotMatch(prefetched.info, /publicKey/);

  for (const how of ['AbortCurrent', 'Cancel']) {
    const task = rows[`PrefetchPublicKeyAsync silent, ${how}`];
    assert.equal(task.result, false, how);
    assert.match(task.log, /DNS lookup aborted by application callback[^]*Aborted by application\./, how);
    assert.doesNotMatch(task.log, /dnsQueryError/, how);
    assert.equal(task.abortCurrent, false, how);
  }
});
