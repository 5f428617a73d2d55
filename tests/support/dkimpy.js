'use strict';

const { generateKeyPair, python } = require('./index');

/**
 * A key of its own for sel._domainkey.example.com, and dkimpy signing and verifying with it: `record` is the
 * key record (for OpenDKIM's verifier too), `sign(message, options)` gives dkimpy's signature before the
 * message's bytes, at its defaults or with `options` given to dkim.sign as they are (`length`,
 * `canonicalize` as a pair of strings, `include_headers` as a list of names; `sign_any_field` lets that list
 * name fields that dkimpy otherwise refuses to sign, such as Bcc and Return-Path), and `verify(list)` dkimpy's
 * verdict on each of many messages in one run.
 */
function dkimpyKey() {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
  const key = privateKey.export({ type: 'pkcs8', format: 'pem' });
  const sign = (message, options = {}) => Buffer.from(python(`
import dkim
msg = data['msg'].encode('latin-1')
opts = data['options']
if 'canonicalize' in opts: opts['canonicalize'] = tuple(c.encode() for c in opts['canonicalize'])
if 'include_headers' in opts: opts['include_headers'] = [h.encode() for h in opts['include_headers']]
if opts.pop('sign_any_field', False):
  signer = dkim.DKIM(msg)
  signer.should_not_sign = set()
  signature = signer.sign(b'sel', b'example.com', data['key'].encode(), **opts)
else:
  signature = dkim.sign(msg, b'sel', b'example.com', data['key'].encode(), **opts)
print(json.dumps((signature + msg).decode('latin-1')))
`, { msg: Buffer.isBuffer(message) ? message.toString('latin1') : message, key, options }), 'latin1');
  const verify = (list) => list.length === 0 ? [] : python(`
import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['msgs']]))`,
  { msgs: list.map((bytes) => bytes.toString('base64')), record });
  return { record, sign, verify };
}

module.exports = { dkimpyKey };
