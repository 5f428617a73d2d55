'use strict';

const { run, tempFolder } = require('./index');

/**
 * A self-signed key of its own in `keys` (a temporary folder: cert.pem, key.pem), and openssl signing and
 * verifying with it: `sign(part)` gives openssl's multipart/signed over the part's bytes as they stand (its
 * header and body, no header of a message), and `verifiesAsWritten(bytes)` openssl's check of the signed
 * part's bytes exactly as they stand in `bytes`, which its MIME reader would read with its bare CR and LF
 * made CR LF: the first part under the signature's boundary, and the signature.
 */
function smimeKey(keys = tempFolder()) {
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=signer.example.test', '-days', '2',
    '-keyout', keys.path('key.pem'), '-out', keys.path('cert.pem')]);
  const sign = (part) => run('openssl', ['smime', '-sign', '-binary', '-crlfeol', '-in', keys.write('inner.mime', part),
    '-signer', keys.path('cert.pem'), '-inkey', keys.path('key.pem')]);
  const verifiesAsWritten = (bytes) => {
    const text = bytes.toString('latin1');
    const boundary = /boundary="?([^";\r\n]+)"?/.exec(text.slice(text.indexOf('multipart/signed')))?.[1];
    const start = text.indexOf(`--${boundary}\r\n`) + boundary.length + 4;
    const end = text.indexOf(`\r\n--${boundary}\r\n`, start);
    const signature = text.slice(end, text.indexOf(`\r\n--${boundary}--`, end));
    const der = Buffer.from(signature.slice(signature.indexOf('\r\n\r\n')).replace(/\s+/g, ''), 'base64');
    try {
      run('openssl', ['cms', '-verify', '-binary', '-inform', 'DER', '-in', keys.write('sig.der', der), '-content',
        keys.write('content.bin', bytes.subarray(start, end)), '-CAfile', keys.path('cert.pem'), '-out', '/dev/null']);
      return true;
    } catch {
      return false;
    }
  };
  return { keys, sign, verifiesAsWritten };
}

module.exports = { smimeKey };
