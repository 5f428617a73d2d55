'use strict';

const assert = require('node:assert/strict');
const test = require('node:test');
const { quorvan, fails, patternBytes, run, startNodePeer, startPeer, succeeds, tempFolder } = require('../../support');
const { echoThrough, hostFingerprint, sshKey, startSshd, user } = require('../../support/sshd');

const sample = Buffer.concat([patternBytes(100_000), Buffer.alloc(100_000, 'text ')]);

const forced = [
  ['curve25519-sha256@libssh.org', 'ssh-ed25519', 'ed25519', 'chacha20-poly1305@openssh.com', 'umac-128@openssh.com'],
  ['ecdh-sha2-nistp256', 'ecdsa-sha2-nistp256', 'ecdsa', 'aes128-ctr', 'hmac-sha1'],
  ['ecdh-sha2-nistp384', 'rsa-sha2-256', 'rsa-2048', 'aes192-ctr', 'hmac-md5'],
  ['ecdh-sha2-nistp521', 'rsa-sha2-512', 'rsa-2048', 'aes256-ctr', 'hmac-sha2-256'],
  ['diffie-hellman-group1-sha1', 'ssh-rsa', 'rsa-2048', 'aes192-cbc', 'hmac-sha2-512'],
  ['diffie-hellman-group14-sha1', 'ssh-dss', 'dsa', 'aes256-cbc', 'hmac-sha1-96'],
  ['diffie-hellman-group-exchange-sha256', 'ssh-ed25519', 'ed25519', 'aes128-cbc', 'hmac-sha1'],
  ['diffie-hellman-group-exchange-sha1', 'ssh-ed25519', 'ed25519', '3des-cbc', 'hmac-sha1'],
];

for (const [KexAlgorithms, HostKeyAlgorithms, keyType, Ciphers, MACs] of forced) {
  test(`${KexAlgorithms}, ${HostKeyAlgorithms}, ${Ciphers}, ${MACs}`, async () => {
    const ssh = (await startSshd({ KexAlgorithms, HostKeyAlgorithms, Ciphers, MACs }, [keyType])).connect();
    assert.equal(ssh.HostKeyFingerprint, hostFingerprint(keyType));
    succeeds(ssh, ssh.ReKey());
    assert.ok(echoThrough(ssh, sample).equals(sample));
  });
}

// What the server says it agreed on, with LogLevel DEBUG1.
const agreed = (server, what) => [...server.output().matchAll(new RegExp(`kex: ${what}: (\\S+)`, 'g'))].map((match) => match[1]);

test('an RSA host key is the one taken, signed with SHA-2 where the server can', async () => {
  const cases = [
    // sshd's own order, then SHA-1 first, then a server that knows nothing else.
    [{}, ['ed25519', 'rsa-2048'], 'rsa-sha2-512'],
    [{ HostKeyAlgorithms: 'ssh-rsa,rsa-sha2-256,rsa-sha2-512,ssh-ed25519' }, ['ed25519', 'rsa-2048'], 'rsa-sha2-512'],
    [{ HostKeyAlgorithms: 'ssh-rsa,rsa-sha2-256' }, ['rsa-2048'], 'rsa-sha2-256'],
    [{ HostKeyAlgorithms: 'ssh-rsa' }, ['rsa-2048'], 'ssh-rsa'],
  ];
  for (const [options, hostKeys, algorithm] of cases) {
    const server = await startSshd({ LogLevel: 'DEBUG1', ...options }, hostKeys);
    const ssh = new quorvan.Ssh();
    succeeds(ssh, ssh.Connect('127.0.0.1', server.port));
    assert.match(ssh.LastErrorText, new RegExp(`ChosenHostKeyAlgorithm: ${algorithm}\\b`));
    assert.equal(ssh.HostKeyFingerprint, hostFingerprint('rsa-2048'));
    succeeds(ssh, ssh.AuthenticatePk(user, sshKey()));
    ssh.Disconnect();
    await server.stop();
    assert.deepEqual(agreed(server, 'host key algorithm'), [algorithm]);
  }
});

test('a DSA host key is taken last, unless asked for', async () => {
  const server = await startSshd({ HostKeyAlgorithms: 'ssh-dss,ssh-ed25519' }, ['dsa', 'ed25519']);
  for (const [HostKeyAlg, keyType] of [['RSA', 'ed25519'], ['ecdsa-sha2-nistp256', 'ed25519'], ['ssh-ed25519', 'ed25519'], ['DSS', 'dsa']]) {
    const ssh = Object.assign(new quorvan.Ssh(), { HostKeyAlg });
    succeeds(ssh, ssh.Connect('127.0.0.1', server.port));
    assert.equal(ssh.HostKeyFingerprint, hostFingerprint(keyType));
  }
});

test('of the key exchanges and MACs that a server has, the strongest is chosen', async () => {
  const groups = 'diffie-hellman-group1-sha1,diffie-hellman-group14-sha1';
  const everyGroup = `${groups},diffie-hellman-group-exchange-sha1,diffie-hellman-group-exchange-sha256`;
  const weakMacs = 'hmac-md5,hmac-sha1-96';
  const cases = [
    [{ KexAlgorithms: groups, MACs: weakMacs }, 'diffie-hellman-group14-sha1', 'hmac-md5'],
    [{ KexAlgorithms: 'diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1', MACs: `${weakMacs},hmac-sha1` }, 'diffie-hellman-group-exchange-sha1', 'hmac-sha1'],
    [{ KexAlgorithms: everyGroup, MACs: `${weakMacs},hmac-sha1,hmac-sha2-512,hmac-sha2-256` }, 'diffie-hellman-group-exchange-sha256', 'hmac-sha2-256'],
    // A server that is known to want group 14 before the group exchange.
    [{ KexAlgorithms: everyGroup, MACs: `${weakMacs},hmac-sha2-512`, VersionAddendum: 'SSHD-CORE-0.9' }, 'diffie-hellman-group14-sha1', 'hmac-sha2-512'],
  ];
  for (const [options, kex, mac] of cases) {
    const server = await startSshd({ LogLevel: 'DEBUG1', Ciphers: 'aes128-ctr', ...options });
    const ssh = new quorvan.Ssh();
    succeeds(ssh, ssh.Connect('127.0.0.1', server.port));
    const json = ssh.LastJsonData();
    assert.deepEqual(['keyExchangeAlg', 'outgoingMacAlg', 'incomingMacAlg'].map((name) => json.StringOf(name)), [kex, mac, mac]);
    succeeds(ssh, ssh.AuthenticatePk(user, sshKey()));
    ssh.Disconnect();
    await server.stop();
    assert.deepEqual(agreed(server, 'algorithm'), [kex]);
    assert.deepEqual(agreed(server, '(?:client->server|server->client) cipher: aes128-ctr MAC'), [mac, mac]);
  }
});

test('the server re-keys in mid-transfer, with and without compression', async () => {
  const server = await startSshd({ RekeyLimit: '256K' });
  const bytes = Buffer.concat(Array(8).fill(sample));

  for (const EnableCompression of [false, true]) {
    const ssh = server.connect({ EnableCompression, KeepSessionLog: true });
    assert.ok(echoThrough(ssh, bytes).equals(bytes));
    assert.ok(ssh.SessionLog.match(/Key Exchange Success/g).length > 2);
    assert.match(ssh.SessionLog, /TRAN> CHANNEL_DATA: channel=\d+\.\.\.\r\n/);
  }
});

test('ForceCipher', async () => {
  const { port } = await startSshd();
  const ssh = Object.assign(new quorvan.Ssh(), { ForceCipher: 'aes256-ctr' });
  succeeds(ssh, ssh.Connect('sftp://127.0.0.1', port));
  assert.equal(ssh.LastJsonData().StringOf('outgoingCryptAlg'), 'aes256-ctr');

  ssh.ForceCipher = 'aes128-gcm@openssh.com';
  fails(ssh, ssh.Connect('127.0.0.1', port), 'No mutually implemented encryption algorithm');
});

// Tells on its output which ciphers the client offered, and answers with its own and a host key that no one has, so
// that every client fails once the lists are compared.
function kexInitServer({ version, ciphers }) {
  const string = (text) => {
    const bytes = Buffer.alloc(4 + text.length);
    bytes.writeUInt32BE(text.length);
    bytes.write(text, 4);
    return bytes;
  };
  const lists = ['curve25519-sha256', 'x-none', ciphers, ciphers, 'hmac-sha2-256', 'hmac-sha2-256', 'none', 'none', '', ''];
  const payload = Buffer.concat([Buffer.from([20]), Buffer.alloc(16, 7), ...lists.map(string), Buffer.alloc(5)]);
  const padding = 8 + (-(5 + payload.length) & 7);
  const packet = Buffer.concat([string(''), Buffer.from([padding]), payload, Buffer.alloc(padding)]);
  packet.writeUInt32BE(packet.length - 4);

  return require('net').createServer((socket) => {
    socket.on('error', () => {}).write(`SSH-2.0-${version}\r\n`);
    let input = Buffer.alloc(0);
    socket.on('data', function read(bytes) {
      input = Buffer.concat([input, bytes]);
      const at = input.indexOf('\n') + 1;
      if (at === 0 || input.length < at + 4 || input.length < at + 4 + input.readUInt32BE(at)) return;

      // The lists follow the packet's length, its padding length, the message number and the cookie.
      let list = at + 4 + 1 + 1 + 16;
      for (let skipped = 0; skipped < 2; skipped++) list += 4 + input.readUInt32BE(list);
      require('fs').writeSync(1, `${input.subarray(list + 4, list + 4 + input.readUInt32BE(list))}\n`);
      socket.off('data', read).write(packet);
    });
  });
}

test('RC4 is offered only when ForceCipher names it', async () => {
  const ctr = 'aes128-ctr,aes256-ctr,aes192-ctr';
  const cbc = 'aes128-cbc,aes256-cbc,aes192-cbc,twofish256-cbc,twofish128-cbc,blowfish-cbc,3des-cbc';
  const cases = [
    ['OpenSSH_9.6', '', `chacha20-poly1305@openssh.com,${ctr},${cbc}`],
    ['OpenSSH_4.2', '', `chacha20-poly1305@openssh.com,${cbc},${ctr}`],
    ['CoreFTP-0.3', '', `${ctr},${cbc}`],
    ['wodFTPD 2.1.4', '', 'aes128-cbc,twofish128-cbc,blowfish-cbc,3des-cbc'],
    ['wodFTPD 2.1.4', 'aes128-ctr,arcfour128', 'aes128-ctr,arcfour128'],
    ['OpenSSH_9.6', 'arcfour256', 'arcfour256'],
  ];
  for (const [version, ForceCipher, offered] of cases) {
    const peer = await startNodePeer(kexInitServer, { version, ciphers: 'arcfour256,arcfour128' });
    const ssh = Object.assign(new quorvan.Ssh(), { ForceCipher });
    fails(ssh, ssh.Connect('127.0.0.1', peer.port), 'Unable to agree upon host key algorithm.');
    assert.equal(peer.output(), `${offered}\n`);

    const chosen = ForceCipher.split(',').pop();
    for (const [direction, label] of [['client-to-server', 'ChosenOutgoingEncryptoin'], ['server-to-client', 'ChosenIncomingEncryption']]) {
      const expected = ForceCipher ? `${label}: ${chosen}` : `Unable to agree upon ${direction} encryption algorithm.`;
      assert.ok(ssh.LastErrorText.includes(expected), ssh.LastErrorText);
    }
  }
});

test('jumps through other connections', async () => {
  const server = await startSshd({ RekeyLimit: '1M' });
  const unconnected = new quorvan.Ssh();
  fails(unconnected, unconnected.ConnectThroughSsh(new quorvan.Ssh(), '127.0.0.1', server.port), 'no SSH connection');

  let ssh = server.connect();
  for (let hop = 0; hop < 2; hop++) {
    const next = new quorvan.Ssh();
    succeeds(next, next.ConnectThroughSsh(ssh, '127.0.0.1', server.port));
    succeeds(next, next.AuthenticatePk(user, sshKey()));
    ssh = next;
  }
  const bytes = patternBytes(6_000_000);
  assert.ok(echoThrough(ssh, bytes).equals(bytes));
});

test('through an HTTP proxy', async () => {
  const server = await startSshd();
  const proxy = await startPeer('tinyproxy', (port) => ['-d', '-c', tempFolder().write('conf', `Port ${port}\nListen 127.0.0.1\nBasicAuth ann secret\n`)]);
  const ssh = server.connect({ HttpProxyHostname: '127.0.0.1', HttpProxyPort: proxy.port, HttpProxyUsername: 'ann', HttpProxyPassword: 'secret' });
  assert.equal(ssh.QuickCommand('echo $SSH_CLIENT', 'utf-8').split(' ')[0], '127.0.0.1');
  assert.match(proxy.output(), /CONNECT/);

  const refused = Object.assign(new quorvan.Ssh(), { HttpProxyHostname: '127.0.0.1', HttpProxyPort: proxy.port });
  fails(refused, refused.Connect('127.0.0.1', server.port), 'Proxy authentication is required.');
});

// Relays to sshd, but hangs up on the first connection when the client's key exchange begins.
function hangUpOnce(serverPort) {
  const net = require('net');
  let connections = 0;
  return net.createServer((client) => {
    const first = connections++ === 0;
    console.error(`connection ${connections}`);
    const server = net.connect(serverPort, '127.0.0.1');
    for (const socket of [client, server]) socket.on('error', () => {});
    server.pipe(client);

    // The packets are still in the clear: a length, a padding length and the message number.
    let sent = Buffer.alloc(0);
    client.on('data', (bytes) => {
      if (first) sent = Buffer.concat([sent, bytes]);
      for (let at = sent.indexOf('\n') + 1; first && at > 0 && at + 6 <= sent.length; at += 4 + sent.readUInt32BE(at)) {
        if (sent[at + 5] === 30) return client.destroy() && server.destroy();
      }
      server.write(bytes);
    });
  });
}

test('a server that hangs up at the key exchange gets a second try', async () => {
  const relay = await startNodePeer(hangUpOnce, (await startSshd()).port);
  const ssh = new quorvan.Ssh();
  succeeds(ssh, ssh.Connect('127.0.0.1', relay.port));
  succeeds(ssh, ssh.AuthenticatePk(user, sshKey()));
  assert.match(relay.output(), /connection 2/);
});

test('Dropbear', async () => {
  const key = tempFolder().path('key');
  run('dropbearkey', ['-t', 'rsa', '-s', '2048', '-f', key]);
  const { port } = await startPeer('/usr/sbin/dropbear', (port) => ['-F', '-E', '-P', `${key}.pid`, '-r', key, '-p', `127.0.0.1:${port}`]);

  const ssh = new quorvan.Ssh();
  succeeds(ssh, ssh.Connect('127.0.0.1', port));
  assert.match(ssh.ServerIdentifier, /dropbear/);
  assert.match(ssh.GetAuthMethods(), /publickey/);
});

test('what is not an SSH server is refused', async () => {
  const greetings = [
    ['220 ready\r\n', 'connect to an FTP server'],
    ['SSH-1.5-old\r\n', 'v1.* protocol is not supported'],
    ['x'.repeat(10_000), 'too long'],
    ['hello\r\n'.repeat(2000), 'too many lines'],
    ['hello\r\nSSH-2.0-x\r\n\x7f\0\0\0', 'Invalid packet length'],
    ['SSH-2.0-x\r\n\0\0\0\x0c\x0a\x15aaaaaaaaaa', 'Unexpected message'],
  ];
  const { port } = await startNodePeer(
    (texts) => require('net').createServer((socket) => socket.on('error', () => {}).write(texts.shift())),
    greetings.map(([text]) => text),
  );

  const ssh = new quorvan.Ssh();
  for (const [, reason] of greetings) fails(ssh, ssh.Connect('127.0.0.1', port), reason);
});

// Relays to sshd, and harms what it sends in the way that the client's identification line names.
function harmfulRelay(serverPort) {
  const net = require('net');
  const ignore = Buffer.from('0000000c060200000000000000000000', 'hex');

  return net.createServer((client) => {
    const server = net.connect(serverPort, '127.0.0.1');
    for (const socket of [client, server]) socket.on('error', () => {});
    client.once('data', (line) => {
      const harm = line.toString().trim().slice('SSH-2.0-'.length);
      let total = 0;
      server.write(line);
      client.pipe(server);
      server.on('data', (bytes) => {
        total += bytes.length;
        const isKexReply = bytes[0] === 0 && bytes[1] === 0 && bytes[5] === 31;
        if (harm === 'signature' && isKexReply) bytes[bytes.readUInt32BE() - bytes[4] - 8] ^= 1;
        if (harm === 'inject' && isKexReply) client.write(ignore);
        if (harm === 'flip' && total > 100_000) bytes[bytes.length >> 1] ^= 1;
        if (harm === 'cut' && total > 200_000) return client.end();
        client.write(bytes);
      });
    });
  });
}

test('tampering on the way is noticed', async () => {
  const { port } = await startNodePeer(harmfulRelay, (await startSshd()).port);
  const harmed = (harm, ForceCipher = '') => Object.assign(new quorvan.Ssh(), { ClientIdentifier: `SSH-2.0-${harm}`, ForceCipher });

  for (const [harm, reason] of [['signature', 'signature verification failure'], ['inject', 'Unexpected message']]) {
    const ssh = harmed(harm);
    fails(ssh, ssh.Connect('127.0.0.1', port), reason);
  }

  for (const ssh of [harmed('flip'), harmed('flip', 'aes128-ctr'), harmed('cut')]) {
    succeeds(ssh, ssh.Connect('127.0.0.1', port));
    succeeds(ssh, ssh.AuthenticatePk(user, sshKey()));
    assert.equal(ssh.QuickCommand('head -c 1000000 /dev/zero', 'utf-8'), null);
    assert.match(ssh.LastErrorText, /connection lost/);
    assert.equal(ssh.IsConnected, false);
  }
});
