'use strict';

// `openssl cms`, a time-stamp authority, and enough DER to build messages that no honest program would.

const crypto = require('node:crypto');
const { quorvan, run, succeeds, tempFolder } = require('../../support');
const { makeSelfSigned } = require('../../support/certificates');

const folder = tempFolder();
let count = 0;

const file = (content) => folder.write(`file-${++count}`, content);
const newCrypt = (properties) => Object.assign(new quorvan.Crypt2(), { HashAlgorithm: 'sha256' }, properties);
const lastJson = (crypt) => JSON.parse(crypt.LastJsonData().Emit());
const hash = (name, data) => crypto.createHash(name).update(data).digest();

function signerWith(identity, properties) {
  const crypt = newCrypt(properties);
  succeeds(crypt, crypt.SetSigningCert(identity.cert({ withKey: true })));
  return crypt;
}

function cms(args, input) {
  const forms = ['-binary', '-inform', 'DER', '-outform', 'DER', '-provider', 'default', '-provider', 'legacy'];
  return run('openssl', ['cms', ...forms, '-in', file(input), ...args]);
}

const asSigner = (identity) => ['-signer', identity.path, '-inkey', identity.keyPath];

function der(tag, ...parts) {
  const content = Buffer.concat(parts.flat().map((part) => Buffer.from(part)));
  const size = content.length;
  return Buffer.concat([Buffer.from(size < 128 ? [tag, size] : [tag, 0x82, size >> 8, size & 255]), content]);
}

function oid(dotted) {
  const [first, second, ...rest] = dotted.split('.').map(Number);
  const base128 = (arc, more = 0) => [...(arc > 127 ? base128(arc >> 7, 128) : []), (arc & 127) | more];
  return der(6, Buffer.from([first * 40 + second, ...rest].flatMap((arc) => base128(arc))));
}

/** The item at `path`, a list of child indexes, as `{ whole, content, children }`. */
function itemAt(bytes, ...path) {
  const lengthSize = bytes[1] & 128 ? bytes[1] & 127 : 0;
  const whole = bytes.subarray(0, 2 + lengthSize + (lengthSize ? bytes.readUIntBE(2, lengthSize) : bytes[1]));
  const content = whole.subarray(2 + lengthSize);
  const children = [];
  for (let rest = content; bytes[0] & 32 && rest.length; rest = rest.subarray(children.at(-1).length)) {
    children.push(itemAt(rest).whole);
  }
  return path.length ? itemAt(children.at(path[0]), ...path.slice(1)) : { whole, content, children };
}

const sequence = (...parts) => der(0x30, ...parts);
const set = (...parts) => der(0x31, ...parts);
const octets = (bytes) => der(4, bytes);
const attribute = (type, ...values) => sequence(oid(type), set(...values));

const oids = {
  data: '1.2.840.113549.1.7.1',
  contentType: '1.2.840.113549.1.9.3',
  messageDigest: '1.2.840.113549.1.9.4',
  signingTime: '1.2.840.113549.1.9.5',
  timestampToken: '1.2.840.113549.1.9.16.2.14',
  sha256: '2.16.840.1.101.3.4.2.1',
};

/** A SignerInfo with SHA-256 over `attributes`, or else over `content`. */
function signerInfo(identity, { content, attributes, signature, unsigned = () => [] }) {
  const [, serial, , issuer] = itemAt(identity.der, 0).children;
  signature ??= crypto.sign('sha256', attributes ? set(attributes) : content, identity.keyPem);
  const extra = unsigned(signature);
  return sequence(
    [der(2, '\x01'), sequence(issuer, serial), sequence(oid(oids.sha256))],
    attributes ? der(0xa0, attributes) : [],
    [sequence(oid('1.2.840.113549.1.1.1')), octets(signature)],
    extra.length ? der(0xa1, extra) : [],
  );
}

function signedData(content, certificates, signers, { digests = [oids.sha256], type = oids.data } = {}) {
  const fields = [
    der(2, '\x01'),
    set(digests.map((digest) => sequence(oid(digest)))),
    sequence(oid(type), der(0xa0, octets(content))),
    der(0xa0, certificates.map((identity) => identity.der)),
    set(signers),
  ];
  return sequence(oid('1.2.840.113549.1.7.2'), der(0xa0, sequence(fields)));
}

/** An authority for `openssl ts -reply`: its `configPath`, and `tokenFor(data)`. */
function makeAuthority() {
  const identity = makeSelfSigned('/CN=Test TSA', { extensions: ['extendedKeyUsage = critical, timeStamping'] });
  const configPath = file(`
[tsa]
default_tsa = authority
[authority]
serial = ${file('01')}
signer_cert = ${identity.path}
signer_key = ${identity.keyPath}
signer_digest = sha256
default_policy = 1.2.3.4
digests = sha256, sha512
`);
  const tokenFor = (data) => {
    const query = file(run('openssl', ['ts', '-query', '-data', file(data), '-sha256', '-cert']));
    return run('openssl', ['ts', '-reply', '-config', configPath, '-queryfile', query, '-token_out']);
  };
  return { identity, configPath, tokenFor };
}

module.exports = {
  ...{ asSigner, cms, file, folder, hash, lastJson, makeAuthority, newCrypt, signerWith },
  ...{ attribute, der, itemAt, octets, oid, oids, sequence, set, signedData, signerInfo },
};
