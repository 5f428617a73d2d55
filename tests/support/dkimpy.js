'use strict';

const { generateKeyPair, python } = require('./index');

/**
 * A key of its own for sel._domainkey.example.com, and dkimpy signing and verifying with it: `record` is the
 * key record (for OpenDKIM's verifier too), `sign(message)` gives dkimpy's signature at its defaults before
 * the message's bytes, and `verify(list)` dkimpy's verdict on each of many messages in one run.
 */
function dkimpyKey() {
  const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
  const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
  const key = privateKey.export({ type: 'pkcs8', format: 'pem' });
  const sign = (message) => Buffer.from(python(`
import dkim
msg = data['msg'].encode('latin-1')
print(json.dumps((dkim.sign(msg, b'sel', b'example.com', data['key'].encode()) + msg).decode('latin-1')))
`, { msg: message, key }), 'latin1');
  const verify = (list) => list.length === 0 ? [] : python(`
import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['msgs']]))`,
  { msgs: list.map((bytes) => bytes.toString('base64')), record });
  return { record, sign, verify };
}

module.exports = { dkimpyKey };
