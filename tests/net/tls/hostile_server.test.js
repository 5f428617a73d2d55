'use strict';

// Our client against a scripted server, and against a relay that meddles.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const net = require('node:net');
const { test } = require('node:test');
const { until } = require('../../support');
const { makeKeyPem } = require('../../support/certificates');
const { assertRefuses, call, connect, ecServer, echoServer, listen, must, mustNot, readLine, rsaServer } = require('./peers');
const { bytes, extension, hash, hmac, message, parseClientHello, record, recordsOf, sized, type, u16 } = require('./wire');

const random = Buffer.alloc(32, 7);
const retryRandom = hash('sha256', 'HelloRetryRequest');
const x25519 = crypto.generateKeyPairSync('x25519');
const x25519Spki = x25519.publicKey.export({ type: 'spki', format: 'der' });
const x25519Point = x25519Spki.subarray(-32);
const wrongKey = makeKeyPem('rsa');

/** Answers each ClientHello with `answer(hello, index)`. Collects `hellos` and the `alerts` sent in the clear. */
async function scriptedServer(t, answer) {
  const server = net.createServer(async (raw) => {
    for await (const received of recordsOf(raw)) {
      if (received[0] === type.alert) server.alerts.push(received[6]);
      if (received[0] !== type.handshake || received[5] !== 1) continue;
      server.hellos.push(parseClientHello(received));
      const answered = answer(server.hellos.at(-1), server.hellos.length - 1);
      if (answered) raw.write(answered);
      else raw.destroy();
    }
  });
  return listen(t, Object.assign(server, { hellos: [], alerts: [] }));
}

function serverHello({ version = 0x0303, serverRandom = random, suite = 0xc02f, compression = 0, extensions = [] } = {}) {
  return message(2, u16(version), serverRandom, sized(1), u16(suite), compression, sized(2, ...extensions));
}

const hello13 = (extensions, options) =>
  serverHello({ suite: 0x1301, extensions: [extension(43, u16(0x0304)), ...extensions], ...options });
const keyShare = (group, point) => extension(51, u16(group), sized(2, point));
const retry = (...extensions) => hello13(extensions, { serverRandom: retryRandom });
const certificate = ({ der } = rsaServer) => message(11, sized(3, sized(3, der)));
const done = message(14);
const flight = (...messages) => record(type.handshake, bytes(...messages));
const ecdhe = (group, point) => bytes(3, u16(group), sized(1, point));
const dhe = (p, y) => bytes(sized(2, p), sized(2, 2), sized(2, y));

/** A whole TLS 1.2 flight with signed `parameters`. */
function signedFlight(parameters, { suite = 0xc02f, scheme = 0x0401, digest = 'sha256', key = rsaServer.keyPem } = {}) {
  return (hello) => {
    const signature = crypto.sign(digest, bytes(hello.random, random, parameters), key);
    return flight(serverHello({ suite }), certificate(), message(12, parameters, u16(scheme), sized(2, signature)), done);
  };
}

const prime = crypto.getDiffieHellman('modp2').getPrime();
const sentinel = (last) => bytes(random.subarray(8), 'DOWNGRD', last);
const goodPoint = ecdhe(29, x25519Point);
const repeated = (count, part) => bytes(...Array(count).fill(part));
const codesOf = (list) => Array.from({ length: list.length / 2 }, (_, i) => list.readUInt16BE(2 * i));

// What the server sends, and the reason, alert and complaint that it earns; some rows with settings of their own.
const olderVersions = { SslProtocol: 'TLS 1.0 or higher' };
const badAnswers = [
  [flight(serverHello({ suite: 0x0001 })), 103, 47, 'cipher suite that was not offered'],
  [flight(serverHello({ suite: 0x1301 })), 103, 47, 'cipher suite that was not offered'],
  [flight(serverHello({ version: 0x0302 })), 103, 47, 'cipher suite that was not offered', olderVersions],
  [flight(serverHello({ version: 0x0302, suite: 0x2f })), 107, 40, 'high enough version'],
  [flight(serverHello({ compression: 1 })), 103, 47, 'compression method'],
  [flight(serverHello({ version: 0x0200 })), 105, 10, 'major version'],
  [flight(serverHello({ version: 0x0304 })), 103, 47, 'supported_versions'],
  [flight(serverHello({ serverRandom: sentinel(1) })), 107, 47, 'supports a higher version'],
  [flight(serverHello({ version: 0x0301, suite: 0x2f, serverRandom: sentinel(0) })), 107, 47, 'supports a higher version', olderVersions],
  [flight(serverHello({ extensions: [extension(0xff01, sized(1, 'x'))] })), 116, 40, 'renegotiation_info'],
  [flight(message(2, 3, 3)), 103, 47, 'ServerHello too short'],
  [flight(serverHello(), certificate(), done), 102, 10, 'Expected ServerKeyExchange'],
  [flight(serverHello({ suite: 0x2f }), certificate(), message(12, goodPoint), done), 102, 10, 'Expected ServerHelloDone'],
  [flight(serverHello({ suite: 0x2f }), done), 102, 10, 'Expected server certificates'],
  [flight(serverHello(), message(11, sized(3))), 104, 46, 'No server certificate.'],
  [flight(serverHello(), certificate(ecServer)), 100, 43, 'does not fit the cipher suite'],
  [signedFlight(goodPoint, { key: wrongKey }), 100, 51, 'signature was not valid'],
  [signedFlight(goodPoint, { scheme: 0x0301, digest: 'sha224' }), 100, 47, 'scheme that was not offered'],
  [signedFlight(goodPoint, { scheme: 0x0101, digest: 'md5' }), 100, 47, 'scheme that was not offered'],
  [signedFlight(goodPoint, { scheme: 0x0201, digest: 'sha1' }), 100, 47, 'key exchange with SHA-1'],
  [flight(serverHello({ suite: 0x2f }), certificate(), message(13, sized(1, 1), sized(2, u16(0x0401), u16(0x0101)), sized(2)), done), 109, 47, 'MD5'],
  [signedFlight(ecdhe(22, Buffer.alloc(65, 4))), 109, 47, 'Unsupported named curve.'],
  [signedFlight(ecdhe(23, Buffer.alloc(65, 4))), 100, 47, 'ClientKeyExchange'],
  [signedFlight(ecdhe(29, Buffer.alloc(32))), 100, 47, 'ClientKeyExchange'],
  [signedFlight(dhe(prime, [1]), { suite: 0x9e }), 100, 47, 'ClientKeyExchange'],
  [signedFlight(dhe(prime.subarray(32), [5]), { suite: 0x9e }), 100, 47, 'prime is too small'],
  [bytes(flight(serverHello()), record(type.data, 'forged')), 102, 10, 'application data during'],
  [bytes(flight(serverHello()), record(type.changeCipherSpec, [1])), 102, 10, 'ChangeCipherSpec'],
  [bytes(flight(serverHello()), record(type.alert, [1])), 109, 50, 'cut short'],
  [bytes(flight(serverHello()), repeated(100, record(type.alert, [1, 90]))), 109, 10, 'carry nothing'],
  [bytes(flight(serverHello()), flight(repeated(100, message(0)))), 109, 10, 'carry nothing'],
  [bytes(flight(serverHello()), flight([11, 255, 255, 255])), 109, 47, 'message is too long'],
  [bytes(flight(serverHello()), type.handshake, 3, 3, u16(16385)), 109, 22, 'record is too long'],
  [flight(hello13([])), 103, 109, 'no key_share'],
  [flight(hello13([keyShare(23, Buffer.alloc(65, 4))])), 103, 47, 'key_share group'],
  [flight(hello13([keyShare(29, Buffer.alloc(32))])), 103, 47, 'shared secret'],
  [flight(retry(extension(51, u16(29)))), 103, 47, 'Unexpected key_share group'],
  [flight(retry()), 103, 47, 'asks for no change'],
];

test('a bad answer ends the handshake, with no second try', async (t) => {
  for (const [answer, reason, alert, complaint, settings = {}] of badAnswers) {
    const server = await scriptedServer(t, typeof answer === 'function' ? answer : () => answer);
    await assertRefuses(server, settings, reason, complaint);
    await until(() => server.alerts.length > 0);
    assert.deepEqual([server.alerts, server.hellos.length], [[alert], 1], complaint);
  }
});

test('the layout of the ClientHello, and its repetition after a HelloRetryRequest', async (t) => {
  const cookie = sized(2, 'cookie');
  const server = await scriptedServer(t, () => flight(retry(extension(51, u16(24)), extension(44, cookie))));
  await assertRefuses(server, { SniHostname: 'example.com' }, 102, 'second HelloRetryRequest');

  const [first, second] = server.hellos;
  assert.equal(first.message.length, 512);
  assert.deepEqual([...first.extensions.keys()], [43, 13, 51, 10, 0, 23, 0xff01, 11, 45, 28, 21]);
  const schemes = codesOf(first.extensions.get(13).subarray(2));
  assert.deepEqual(schemes.filter((scheme) => scheme >> 8 === 1 || scheme >> 8 === 2), [], 'MD5 or SHA-1 is offered');
  assert.equal(new Set(codesOf(first.suites)).size, codesOf(first.suites).length);
  assert.equal(second.extensions.get(51).length, 2 + 2 + 2 + 97);
  assert.deepEqual(second.extensions.get(44), cookie);

  for (const hello of server.hellos) {
    for (const changed of [51, 44, 21]) hello.extensions.delete(changed);
    delete hello.message;
  }
  assert.deepEqual(second, first);
});

test('the retry without TLS 1.3 says that it falls back, and heeds both sentinels', async (t) => {
  for (const last of [0, 1]) {
    const server = await scriptedServer(t, (hello, index) => index > 0 && flight(serverHello({ serverRandom: sentinel(last) })));
    await assertRefuses(server, {}, 107, 'supports a higher version');
    await until(() => server.alerts.length > 0);
    assert.deepEqual(server.alerts, [47]);

    const [first, retried] = server.hellos;
    assert.deepEqual([codesOf(first.suites).at(-1) === 0x5600, first.extensions.has(43)], [false, true]);
    assert.deepEqual([codesOf(retried.suites).at(-1) === 0x5600, retried.extensions.has(43)], [true, false]);
  }
});

const expand = (secret, label, context, size = 32) =>
  hmac('sha256', secret, u16(size), sized(1, `tls13 ${label}`), sized(1, context), 1).subarray(0, size);

/** Gives a function that protects records under a TLS 1.3 traffic secret, with some padding. */
function sealer(secret) {
  const [key, iv] = [expand(secret, 'key', '', 16), expand(secret, 'iv', '', 12)];
  let sequence = 0n;
  return (contentType, payload) => {
    const nonce = Buffer.from(iv);
    nonce.writeBigUInt64BE(nonce.readBigUInt64BE(4) ^ sequence++, 4);
    const inner = bytes(payload, contentType, Buffer.alloc(5));
    const header = bytes(type.data, 3, 3, u16(inner.length + 16));
    const cipher = crypto.createCipheriv('aes-128-gcm', key, nonce).setAAD(header);
    return bytes(header, cipher.update(inner), cipher.final(), cipher.getAuthTag());
  };
}

/**
 * A TLS 1.3 server. `change` may alter the list of its encrypted messages, which are functions of the transcript.
 * `after(secret)` gives what follows them, given the server's application traffic secret.
 */
function tls13Server(t, { scheme = 0x0804, key = rsaServer.keyPem, change = (steps) => steps, after = () => [] }) {
  const padding = scheme === 0x0804 ? crypto.constants.RSA_PKCS1_PSS_PADDING : crypto.constants.RSA_PKCS1_PADDING;

  return scriptedServer(t, (hello) => {
    const clientSpki = bytes(x25519Spki.subarray(0, -32), hello.extensions.get(51).subarray(-32));
    const publicKey = crypto.createPublicKey({ key: clientSpki, type: 'spki', format: 'der' });
    const shared = crypto.diffieHellman({ privateKey: x25519.privateKey, publicKey });
    const answer = hello13([keyShare(29, x25519Point)]);
    const transcript = [hello.message, answer];

    const early = hmac('sha256', Buffer.alloc(32), Buffer.alloc(32));
    const handshake = hmac('sha256', expand(early, 'derived', hash('sha256')), shared);
    const secret = expand(handshake, 's hs traffic', hash('sha256', ...transcript));
    const sign = (soFar) => {
      const content = bytes(' '.repeat(64), 'TLS 1.3, server CertificateVerify', 0, soFar);
      return crypto.sign('sha256', content, { key, padding, saltLength: 32 });
    };

    const steps = change([
      () => message(8, sized(2)),
      () => message(11, sized(1), sized(3, sized(3, rsaServer.der), sized(2))),
      (soFar) => message(15, u16(scheme), sized(2, sign(soFar))),
      (soFar) => message(20, hmac('sha256', expand(secret, 'finished', ''), soFar)),
    ]);
    for (const step of steps) transcript.push(step(hash('sha256', ...transcript)));

    const master = hmac('sha256', expand(handshake, 'derived', hash('sha256')), Buffer.alloc(32));
    const application = expand(master, 's ap traffic', hash('sha256', ...transcript));
    return bytes(flight(answer), sealer(secret)(type.handshake, bytes(...transcript.slice(2))), after(application));
  });
}

test('a TLS 1.3 server must prove that it holds the key of its certificate', async (t) => {
  await connect(await tls13Server(t, {}));
  for (const [options, reason, complaint] of [
    [{ key: wrongKey }, 127, 'CertificateVerify signature was invalid'],
    [{ scheme: 0x0401 }, 127, 'does not allow this signature scheme'],
    [{ change: (steps) => steps.toSpliced(2, 1) }, 102, 'expectedMsgType: CertificateVerify'],
    [{ change: (steps) => steps.toSpliced(1, 2) }, 102, 'Expected server certificates'],
    [{ change: (steps) => steps.with(3, () => message(20, random)) }, 116, 'does not match'],
    [{ change: (steps) => [...steps, () => message(4, random)] }, 102, 'spans a change of keys'],
  ]) {
    await assertRefuses(await tls13Server(t, options), {}, reason, complaint);
  }
});

test('a KeyUpdate from a TLS 1.3 server, whole or in pieces, with data behind it under the next key', async (t) => {
  const keyUpdate = (request) => message(24, request);
  // Each record is a content type, a payload and the generation of the key that protects it.
  const after = (records) => (secret) => {
    const generations = [secret];
    while (generations.length < 3) generations.push(expand(generations.at(-1), 'traffic upd', ''));
    const sealers = generations.map(sealer);
    return bytes(...records.map(([contentType, payload, generation]) => sealers[generation](contentType, payload)));
  };

  for (const records of [
    [[type.handshake, keyUpdate(0), 0], [type.data, 'fresh\r\n', 1]],
    [[type.handshake, keyUpdate(1).subarray(0, 3), 0], [type.handshake, keyUpdate(1).subarray(3), 0], [type.data, 'fresh\r\n', 1]],
    [[type.data, 'fr', 0], [type.handshake, keyUpdate(0), 0], [type.handshake, keyUpdate(1), 1], [type.data, 'esh\r\n', 2]],
  ]) {
    const socket = await connect(await tls13Server(t, { after: after(records) }));
    assert.equal(await readLine(socket), 'fresh');
  }

  for (const [records, complaint] of [
    [[[type.handshake, bytes(keyUpdate(0), keyUpdate(0)), 0]], 'spans a change of keys'],
    [[[type.handshake, keyUpdate(2), 0]], 'Invalid KeyUpdate request'],
    [[[type.handshake, message(24, 0, 0), 0]], 'Invalid KeyUpdate handshake message'],
    [[[type.handshake, keyUpdate(0), 0], [type.data, 'stale\r\n', 0]], 'Failed to decrypt'],
  ]) {
    const socket = await connect(await tls13Server(t, { after: after(records) }));
    await mustNot(socket, complaint, 'ReceiveToCRLF');
  }
});

/** Passes each record of an echo server through `relay.meddle`. */
async function relayedEcho(t, options) {
  const server = await echoServer(t, options);
  const relay = net.createServer(async (client) => {
    const upstream = client.pipe(net.connect(server.port, '127.0.0.1').on('error', () => {}));
    for await (const received of recordsOf(upstream)) client.write(relay.meddle(received, client));
  });
  return listen(t, Object.assign(relay, { meddle: (received) => received }));
}

test('flipped, repeated and cut records never reach the caller', async (t) => {
  const flip = (position) => (received) => received.with(position, received.at(position) ^ 1);
  const cut = (received, client) => (setImmediate(() => client.end()), received.subarray(0, -1));

  for (const settings of [{}, { SslProtocol: 'TLS 1.2' }, { SslProtocol: 'TLS 1.2', SslAllowedCiphers: 'aes128' }]) {
    for (const [meddle, complaint] of [
      [flip(5), 'Failed to decrypt SSL/TLS record.'],
      [flip(-17), 'Failed to decrypt SSL/TLS record.'],
      [(received) => bytes(received, received), 'Failed to'],
      [cut, 'middle of a TLS record'],
    ]) {
      const relay = await relayedEcho(t);
      const socket = await connect(relay, settings);
      await must(socket, 'SendString', 'first\r\n');
      await readLine(socket);

      relay.meddle = meddle;
      await must(socket, 'SendString', 'half');
      await mustNot(socket, complaint, 'ReceiveUntilMatch', 'halfhalf');
    }
  }
});

test('a time-out inside a record loses nothing', async (t) => {
  const relay = await relayedEcho(t, { maxVersion: 'TLSv1.2' });
  const socket = await connect(relay);
  let sendRest;
  relay.meddle = (received, client) => {
    sendRest = () => client.write(received.subarray(9));
    return received.subarray(0, 9);
  };

  await must(socket, 'SendString', 'whole\r\n');
  await until(() => sendRest);
  socket.MaxReadIdleMs = 50;
  await call(socket, 'ReceiveToCRLF');
  assert.equal(socket.ReceiveFailReason, 5);

  socket.MaxReadIdleMs = 60_000;
  sendRest();
  assert.equal(await readLine(socket), 'whole');
});
