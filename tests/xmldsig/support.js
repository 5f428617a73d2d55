'use strict';

// Keys for xmlsec1, and signature templates that it fills in.

const { quorvan, run, succeeds, tempFolder } = require('../support');

const N1 = 'http://www.w3.org/2000/09/xmldsig#';
const more = 'http://www.w3.org/2001/04/xmldsig-more#';
const enc = 'http://www.w3.org/2001/04/xmlenc#';

const methods = {
  'rsa-sha1': `${N1}rsa-sha1`,
  'rsa-sha256': `${more}rsa-sha256`,
  'rsa-sha512': `${more}rsa-sha512`,
  'ecdsa-sha256': `${more}ecdsa-sha256`,
  'ecdsa-sha384': `${more}ecdsa-sha384`,
  'dsa-sha1': `${N1}dsa-sha1`,
  'hmac-sha256': `${more}hmac-sha256`,
};

const digests = { sha1: `${N1}sha1`, sha256: `${enc}sha256`, sha384: `${more}sha384`, sha512: `${enc}sha512` };

const canons = {
  c14n: 'http://www.w3.org/TR/2001/REC-xml-c14n-20010315',
  'c14n-comments': 'http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments',
  c14n11: 'http://www.w3.org/2006/12/xml-c14n11',
  exc: 'http://www.w3.org/2001/10/xml-exc-c14n#',
  'exc-comments': 'http://www.w3.org/2001/10/xml-exc-c14n#WithComments',
};

/** A folder with an RSA, a P-256 and a DSA key, each with a self-signed certificate, and an HMAC key. */
function makeKeys() {
  const folder = tempFolder();
  const openssl = (...args) => run('openssl', args, { cwd: folder.path() });
  openssl('genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048', '-out', 'rsa.pem');
  openssl('genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', 'ec.pem');
  openssl('genpkey', '-genparam', '-algorithm', 'DSA', '-pkeyopt', 'dsa_paramgen_bits:1024',
    '-pkeyopt', 'dsa_paramgen_q_bits:160', '-out', 'dsa.param');
  openssl('genpkey', '-paramfile', 'dsa.param', '-out', 'dsa.pem');
  for (const name of ['rsa', 'ec', 'dsa']) {
    openssl('req', '-x509', '-new', '-key', `${name}.pem`, '-subj', `/CN=${name}`, '-days', '2', '-out', `${name}.crt`);
  }
  folder.write('hmac.bin', 'a shared secret');
  return folder;
}

/**
 * An XmlDSigGen with the shared secret for "hmac", else with the key of `kind` ("rsa", "ec" or "dsa") and,
 * unless `withCert` is false, its certificate.
 */
function signer(keys, kind, { withCert = true } = {}) {
  const gen = new quorvan.XmlDSigGen();
  if (kind === 'hmac') {
    succeeds(gen, gen.SetHmacKey('a shared secret', 'ascii'));
    gen.KeyInfoType = 'None';
    return gen;
  }
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPemFile(keys.path(`${kind}.pem`)));
  succeeds(gen, gen.SetPrivateKey(key));
  if (withCert) {
    const cert = new quorvan.Cert();
    succeeds(cert, cert.LoadFromFile(keys.path(`${kind}.crt`)));
    succeeds(gen, gen.SetX509Cert(cert, false));
  }
  return gen;
}

/** Signs `template` with xmlsec1 and returns the signed text. */
function xmlsecSign(keys, template, method, { files = {}, idAttr = 'Id' } = {}) {
  const kind = { rsa: 'rsa', ecdsa: 'ec', dsa: 'dsa', hmac: 'hmac' }[method.split('-')[0]];
  for (const [name, content] of Object.entries(files)) keys.write(name, content);
  keys.write('template.xml', template);
  const key = kind === 'hmac' ? ['--hmackey', 'hmac.bin'] : ['--privkey-pem', `${kind}.pem,${kind}.crt`];
  return run('xmlsec1', ['--sign', ...key, '--id-attr:' + idAttr, 'item', '--id-attr:Id', 'Object',
    '--enabled-reference-uris', 'empty,same-doc,local,remote', '--output', 'signed.xml', 'template.xml'],
  { cwd: keys.path() }) && keys.read('signed.xml', 'utf8');
}

/** Whether xmlsec1 verifies the signed text with the certificate of `kind`. */
function xmlsecVerifies(keys, signed, kind, { idAttr = 'Id', idNodes = [] } = {}) {
  keys.write('verify.xml', signed);
  const key = kind === 'hmac' ? ['--hmackey', 'hmac.bin'] : ['--pubkey-cert-pem', `${kind}.crt`];
  const { spawnSync } = require('node:child_process');
  const ids = idNodes.flatMap((node) => ['--id-attr:Id', node]);
  const result = spawnSync('xmlsec1', ['--verify', ...key, '--id-attr:' + idAttr, 'item', '--id-attr:Id', 'Object', ...ids,
    '--enabled-reference-uris', 'empty,same-doc,local,remote', 'verify.xml'], { cwd: keys.path() });
  return result.status === 0 ? true : result.stderr.toString();
}

module.exports = { N1, methods, digests, canons, makeKeys, signer, xmlsecSign, xmlsecVerifies };
