'use strict';

// TLS by hand, for peers that misbehave on purpose.

const crypto = require('node:crypto');

const type = { changeCipherSpec: 20, alert: 21, handshake: 22, data: 23 };

/** Joins Buffers, arrays of bytes, strings and single bytes. */
const bytes = (...parts) => Buffer.concat(parts.map((part) => Buffer.from(typeof part === 'number' ? [part] : part)));

function number(size, value) {
  const encoded = Buffer.alloc(size);
  encoded.writeUIntBE(value, 0, size);
  return encoded;
}

const u16 = (value) => number(2, value);
const sized = (lengthSize, ...parts) => bytes(number(lengthSize, bytes(...parts).length), ...parts);
const message = (messageType, ...parts) => bytes(messageType, sized(3, ...parts));
const extension = (extensionType, ...parts) => bytes(u16(extensionType), sized(2, ...parts));
const record = (contentType, payload, version = 0x0303) => bytes(contentType, u16(version), sized(2, payload));
const hash = (name, ...parts) => crypto.createHash(name).update(bytes(...parts)).digest();
const hmac = (name, key, ...parts) => crypto.createHmac(name, key).update(bytes(...parts)).digest();

/** Yields the whole records of a stream, until it ends or fails. */
async function* recordsOf(stream) {
  let buffered = Buffer.alloc(0);
  try {
    for await (const chunk of stream.iterator({ destroyOnReturn: false })) {
      buffered = bytes(buffered, chunk);
      for (let size; buffered.length >= 5 && buffered.length >= (size = 5 + buffered.readUInt16BE(3)); ) {
        yield buffered.subarray(0, size);
        buffered = buffered.subarray(size);
      }
    }
  } catch {
    // A reset is an end like any other.
  }
}

function parseClientHello(wholeRecord) {
  let rest = wholeRecord.subarray(5 + 4 + 2);
  const take = (size) => {
    const taken = rest.subarray(0, size);
    rest = rest.subarray(size);
    return taken;
  };
  const takeSized = (lengthSize) => take(take(lengthSize).readUIntBE(0, lengthSize));

  const hello = { message: wholeRecord.subarray(5), random: take(32), sessionId: takeSized(1), suites: takeSized(2) };
  takeSized(1);
  hello.extensions = new Map();
  for (rest = takeSized(2); rest.length > 0; ) hello.extensions.set(take(2).readUInt16BE(), takeSized(2));
  return hello;
}

module.exports = { bytes, extension, hash, hmac, message, parseClientHello, record, recordsOf, sized, type, u16 };
