'use strict';

// Our server against a scripted client. It is also the only peer that speaks SSL 3.0 and single DES.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const net = require('node:net');
const { test } = require('node:test');
const { makeKeyPem } = require('../../support/certificates');
const { accept, assertRejects, call, mustNot, ourListener, readLine, root, rsaServer } = require('./peers');
const { bytes, extension, hash, message, record, recordsOf, sized, type, u16 } = require('./wire');

// The scripted client speaks SSL 3.0 with single DES, which a server speaks only when its settings name them.
const speaksSsl3 = { SslProtocol: 'SSL 3.0 or higher', SslAllowedCiphers: 'all' };

const ssl3 = 0x0300;
const rsaWithDesCbcSha = 0x0009;
const clientRandom = Buffer.alloc(32, 3);
const pad = (name, filler) => Buffer.alloc(name === 'md5' ? 48 : 40, filler);

const clientHello = (...extensions) =>
  message(1, u16(ssl3), clientRandom, sized(1), sized(2, u16(rsaWithDesCbcSha)), sized(1, 0), sized(2, ...extensions));

// RFC 6101, 6.1 and 5.6.9.
function expand(secret, ...seed) {
  const rounds = ['A', 'BB', 'CCC', 'DDDD', 'EEEEE'];
  return bytes(...rounds.map((salt) => hash('md5', secret, hash('sha1', salt, secret, ...seed))));
}

function handshakeHash(master, ...content) {
  const nested = (name) => hash(name, master, pad(name, 0x5c), hash(name, ...content, master, pad(name, 0x36)));
  return bytes(nested('md5'), nested('sha1'));
}

/** Gives a function that protects the client's records. Triple DES with one key is single DES. */
function recordWriter(keyBlock) {
  const [macKey, key, iv] = [keyBlock.subarray(0, 20), keyBlock.subarray(40, 48), keyBlock.subarray(56, 64)];
  const cipher = crypto.createCipheriv('des-ede3-cbc', bytes(key, key, key), iv).setAutoPadding(false);
  let sequence = 0;

  return (contentType, payload) => {
    const inner = hash('sha1', macKey, pad('sha1', 0x36), Buffer.alloc(7), sequence++, contentType, sized(2, payload));
    const authenticated = bytes(payload, hash('sha1', macKey, pad('sha1', 0x5c), inner));
    const paddingSize = 7 - (authenticated.length % 8);
    return record(contentType, cipher.update(bytes(authenticated, Buffer.alloc(paddingSize, 0xaa), paddingSize)), ssl3);
  };
}

function rawClient(t, { port }) {
  const raw = net.connect(port, '127.0.0.1').on('error', () => {});
  t.after(() => raw.destroy());
  return raw;
}

/** A handshake of SSL 3.0 with the faults that `options` name. Resolves with a function that sends records. */
async function handshake(t, listener, options = {}) {
  const { hello = clientHello(), version = ssl3, spoil = (encrypted) => encrypted, identity, signingKey } = options;
  const raw = rawClient(t, listener);
  raw.write(record(type.handshake, hello, ssl3));
  const serverFlight = (await recordsOf(raw).next()).value.subarray(5);
  const serverRandom = serverFlight.subarray(6, 38);

  const premaster = bytes(u16(version), Buffer.alloc(46, 9));
  const master = expand(premaster, clientRandom, serverRandom).subarray(0, 48);
  const encrypted = crypto.publicEncrypt({ key: rsaServer.pem, padding: crypto.constants.RSA_PKCS1_PADDING }, premaster);

  const sent = identity ? [message(11, sized(3, sized(3, identity.der)))] : [];
  sent.push(message(16, spoil(encrypted)));
  if (signingKey) {
    const signature = crypto.privateEncrypt(signingKey, handshakeHash(master, hello, serverFlight, ...sent));
    sent.push(message(15, sized(2, signature)));
  }

  const protect = recordWriter(expand(master, serverRandom, clientRandom));
  const finished = message(20, options.verifyData ?? handshakeHash(master, hello, serverFlight, ...sent, 'CLNT'));
  raw.write(bytes(record(type.handshake, bytes(...sent), ssl3), record(type.changeCipherSpec, [1], ssl3)));
  raw.write(bytes(options.dataFirst ? protect(type.data, 'early') : [], protect(type.handshake, finished)));
  return (contentType, payload) => raw.write(protect(contentType, payload));
}

test('SSL 3.0 with DES; a client without RFC 5746 does not get to renegotiate', async (t) => {
  const listener = ourListener(t, speaksSsl3);
  const [socket, send] = await Promise.all([accept(listener), handshake(t, listener)]);
  send(type.handshake, clientHello());
  send(type.data, 'hello\r\n');
  assert.equal(await readLine(socket), 'hello');
  await mustNot(socket, 'does not support secure renegotiation', 'TlsRenegotiate');
});

test('a renegotiation must be tied to the handshake before', async (t) => {
  const listener = ourListener(t, speaksSsl3);
  const hello = clientHello(extension(0xff01, 0));
  for (const second of [hello, clientHello()]) {
    const [socket, send] = await Promise.all([accept(listener), handshake(t, listener, { hello })]);
    send(type.handshake, second);
    await mustNot(socket, 'renegotiation', 'ReceiveBytes');
  }
});

test('every bad premaster secret fails alike, and only at the Finished message', async (t) => {
  const listener = ourListener(t, speaksSsl3);
  const encrypt = (padding, size) => () => crypto.publicEncrypt({ key: rsaServer.pem, padding }, Buffer.alloc(size, 3));
  const logs = new Set();

  for (const options of [
    { version: 0x0301 },
    { spoil: encrypt(crypto.constants.RSA_PKCS1_PADDING, 47) },
    { spoil: encrypt(crypto.constants.RSA_NO_PADDING, 256) },
  ]) {
    await Promise.all([assertRejects(listener, 109, 'Failed to decrypt SSL/TLS record.'), handshake(t, listener, options)]);
    logs.add(listener.LastErrorText);
  }
  assert.equal(logs.size, 1);
});

test('a wrong Finished, and data before it', async (t) => {
  const listener = ourListener(t, speaksSsl3);
  await Promise.all([assertRejects(listener, 116, 'is invalid'), handshake(t, listener, { verifyData: Buffer.alloc(36) })]);
  await Promise.all([assertRejects(listener, 102, 'application data'), handshake(t, listener, { dataFirst: true })]);
});

test('a client certificate counts only with its key', async (t) => {
  const identity = root.issue('/CN=User', { key: 'rsa1024' });
  const listener = ourListener(t, speaksSsl3, { authorities: ['CN=TLS Root'] });
  const present = (signingKey) => handshake(t, listener, { identity, signingKey });

  await Promise.all([accept(listener), present(identity.keyPem)]);
  await Promise.all([assertRejects(listener, 102, 'Expected CertifificateVerify'), present(null)]);
  await Promise.all([assertRejects(listener, 124, 'signature is invalid'), present(makeKeyPem('rsa1024'))]);
});

test('what is no ClientHello', async (t) => {
  const listener = ourListener(t, speaksSsl3);
  for (const [sent, reason, complaint] of [
    [bytes(0x80, 0x2e, 1, 0, 2), 125, 'SSL 2.0'],
    ['GET / HTTP/1.1\r\n', 119, 'Invalid TLS record type.'],
    [record(type.handshake, message(1, u16(ssl3), clientRandom)), 119, 'ClientHello too short'],
    [record(type.handshake, clientHello(extension(10), extension(10))), 119, 'malformed'],
  ]) {
    rawClient(t, listener).write(sent);
    await assertRejects(listener, reason, complaint);
  }
});

const groups = extension(10, sized(2, u16(23)));
const schemes = (...codes) => extension(13, sized(2, ...codes.map(u16)));
const helloOf = ({ version = 0x0303, suites = [0xc02f], extensions = [groups, schemes(0x0401)] }) =>
  message(1, u16(version), clientRandom, sized(1), sized(2, ...suites.map(u16)), sized(1, 0), sized(2, ...extensions));

/** The version, the downgrade sentinel and the ServerKeyExchange's scheme of the server's first flight, or its alert. */
async function answerTo(t, listener, hello) {
  const raw = rawClient(t, listener);
  raw.write(record(type.handshake, hello, 0x0301));
  let flight = Buffer.alloc(0);
  for await (const received of recordsOf(raw)) {
    if (received[0] === type.alert) return { alert: received[6] };
    flight = bytes(flight, received.subarray(5));
    const messages = new Map();
    for (let rest = flight; rest.length >= 4; rest = rest.subarray(4 + rest.readUIntBE(1, 3))) {
      messages.set(rest[0], rest.subarray(4, 4 + rest.readUIntBE(1, 3)));
    }
    if (!messages.has(14)) continue;

    raw.destroy();
    const [serverHello, keyExchange] = [messages.get(2), messages.get(12)];
    const version = serverHello.readUInt16BE(0);
    const sentinel = serverHello.subarray(26, 34).equals(Buffer.from('DOWNGRD\0'));
    return { version, sentinel, scheme: version === 0x0303 ? keyExchange.readUInt16BE(4 + keyExchange[3]) : null };
  }
}

test('the version, the signature scheme and the fallback that a ClientHello asks for', async (t) => {
  const listener = ourListener(t, speaksSsl3);
  const tls12 = (scheme) => ({ version: 0x0303, sentinel: false, scheme });
  const cases = [
    ['no signature_algorithms, which means SHA-1', { extensions: [groups] }, { alert: 40 }],
    ['only SHA-1', { extensions: [groups, schemes(0x0201, 0x0203, 0x0202)] }, { alert: 40 }],
    ['SHA-1 first', { extensions: [groups, schemes(0x0201, 0x0601)] }, tls12(0x0601)],
    ['PSS first, after MD5', { extensions: [groups, schemes(0x0101, 0x0804, 0x0401)] }, tls12(0x0804)],
    ['only SHA-384', { extensions: [groups, schemes(0x0501)] }, tls12(0x0501)],
    ['ECDSA first', { extensions: [groups, schemes(0x0403, 0x0601)] }, tls12(0x0601)],
    ['ECDSA and MD5', { extensions: [groups, schemes(0x0403, 0x0101)] }, { alert: 40 }],
    ['an empty list', { extensions: [groups, schemes()] }, { alert: 50 }],
    ['an odd list', { extensions: [groups, extension(13, sized(2, 4))] }, { alert: 50 }],
    ['a list longer than its extension', { extensions: [groups, extension(13, u16(4), u16(0x0401))] }, { alert: 50 }],
    ['version 3.4', { version: 0x0304 }, tls12(0x0401)],
    ['version 4.1', { version: 0x0401 }, tls12(0x0401)],
    ['version 254.254', { version: 0xfefe }, tls12(0x0401)],
    ['the fallback suite at our highest', { suites: [0xc02f, 0x5600] }, tls12(0x0401)],
    ['TLS 1.1', { version: 0x0302, suites: [0xc013] }, { version: 0x0302, sentinel: true, scheme: null }],
    ['a fallback to TLS 1.0', { version: 0x0301, suites: [0xc013, 0x5600] }, { alert: 86 }],
  ];
  // All the answers at once, so that a failure shows every case that went wrong.
  const answers = [];
  for (const [name, hello] of cases) {
    const [, answered] = await Promise.all([call(listener, 'AcceptNextConnection', 60_000), answerTo(t, listener, helloOf(hello))]);
    answers.push([name, answered]);
  }
  assert.deepEqual(answers, cases.map(([name, , answer]) => [name, answer]));
});

test("a client that says nothing holds the accept as long as the listener's MaxReadIdleMs", async (t) => {
  const listener = ourListener(t, { ...speaksSsl3, MaxReadIdleMs: 200 });
  rawClient(t, listener);
  await assertRejects(listener, 5, 'Failed to receive ClientHello.');
});
