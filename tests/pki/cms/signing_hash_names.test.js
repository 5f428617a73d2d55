'use strict';

// Every member that names the digest of a CMS, S/MIME or PDF signature reads the name by the one rule, and
// signs with the digest it names, as `openssl cms -cmsout -print` shows it; a name that is not a signature
// digest fails the call, the names that the hash setting keeps for hashing alone ("haval") included.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, fails, run, succeeds, tempFolder } = require('../../support');
const { makeRoot } = require('../../support/certificates');
const { simplePdf } = require('../../pdf/support');

const folder = tempFolder();
const root = makeRoot('/CN=Signing Hashes');
const signer = root.issue('/CN=Signer', { key: 'rsa', email: 'signer@example.com' });
let count = 0;

const newCert = () => signer.cert({ withKey: true });

const content = 'From: signer@example.com\r\nSubject: Hashes\r\nContent-Type: text/plain\r\n\r\nSigned text\r\n';

// Each member signs with the hash `name`, and gives the signature's bytes and the form openssl reads them
// in, and the micalg it wrote if it writes one; or null when the call fails.
const members = {
  'Email.SigningHashAlg, multipart/signed': (name) => email(name, false),
  'Email.SigningHashAlg, opaque': (name) => email(name, true),
  'Mime.SigningHashAlg, detached': (name) => mime(name, (m, cert) => m.AddDetachedSignature(cert)),
  'Mime.SigningHashAlg, opaque': (name) => mime(name, (m, cert) => m.ConvertToSigned(cert)),
  'Crypt2.HashAlgorithm, SignBytes': (name) => {
    const crypt = Object.assign(new quorvan.Crypt2(), { HashAlgorithm: name });
    succeeds(crypt, crypt.SetSigningCert(newCert()));
    const der = crypt.SignBytes(Buffer.from('Signed text'));
    return expectReason(crypt, { bytes: der, form: 'DER' });
  },
  'Crypt2.HashAlgorithm, OpaqueSignBytes': (name) => {
    const crypt = Object.assign(new quorvan.Crypt2(), { HashAlgorithm: name });
    succeeds(crypt, crypt.SetSigningCert(newCert()));
    const der = crypt.OpaqueSignBytes(Buffer.from('Signed text'));
    return expectReason(crypt, { bytes: der, form: 'DER' });
  },
  'Pdf hashAlgorithm': (name) => {
    const pdf = new quorvan.Pdf();
    succeeds(pdf, pdf.LoadFile(folder.write(`in-${++count}.pdf`, simplePdf())));
    const key = new quorvan.PrivateKey();
    succeeds(key, key.LoadPemFile(signer.keyPath));
    succeeds(pdf, pdf.SetSigningCert2(signer.cert(), key));
    const options = new quorvan.JsonObject();
    succeeds(options, options.UpdateString('hashAlgorithm', name));
    const output = folder.path(`signed-${count}.pdf`);
    if (!pdf.SignPdf(options, output)) return expectReason(pdf, null);
    const bytes = fs.readFileSync(output);
    const contents = Buffer.from(bytes.toString('latin1').match(/\/Contents\s*<([0-9A-Fa-f]+)>/)[1], 'hex');
    return { bytes: contents.subarray(0, derLength(contents)), form: 'DER' };
  },
};

function email(name, opaque) {
  const message = new quorvan.Email();
  Object.assign(message, { Subject: 'Hashes', From: 'signer@example.com', Body: 'Signed text\r\n' });
  succeeds(message, message.AddTo('', 'someone@example.org'));
  succeeds(message, message.SetSigningCert(newCert()));
  Object.assign(message, { SendSigned: true, SigningHashAlg: name });
  const mailman = Object.assign(new quorvan.MailMan(), { OpaqueSigning: opaque });
  const mime = mailman.RenderToMime(message);
  return expectReason(mailman, mime && { bytes: Buffer.from(mime, 'latin1'), form: 'SMIME', micalg: micalgOf(mime) });
}

function mime(name, sign) {
  const message = Object.assign(new quorvan.Mime(), { SigningHashAlg: name });
  succeeds(message, message.LoadMimeBytes(Buffer.from(content)));
  if (!sign(message, newCert())) return expectReason(message, null);
  const bytes = message.GetMimeBytes();
  return { bytes, form: 'SMIME', micalg: micalgOf(bytes.toString('latin1')) };
}

// A failure names its reason.
function expectReason(object, result) {
  if (object.LastMethodSuccess && result) return result;
  assert.match(object.LastErrorText, /Unsupported hash algorithm\.|cannot be used for a PKCS7 signature/);
  return null;
}

// The size of the DER item at the start of `bytes`, which the padding of a PDF's /Contents follows: the
// signature itself may end in zero bytes.
function derLength(bytes) {
  if (bytes[1] < 0x80) return 2 + bytes[1];
  const octets = bytes[1] & 0x7f;
  return 2 + octets + bytes.subarray(2, 2 + octets).reduce((length, byte) => length * 256 + byte, 0);
}

const micalgOf = (mime) => mime.match(/micalg=("?)([^";\r\n]+)\1/)?.[2] ?? null;

// The digest of each signer, as openssl prints it.
function opensslDigests({ bytes, form }) {
  const printed = run('openssl', ['cms', '-cmsout', '-print', '-inform', form, '-in', folder.write(`cms-${++count}`, bytes)]).toString();
  return [...printed.matchAll(/digestAlgorithm:\s*\n\s*algorithm: (\S+)/g)].map((match) => match[1]);
}

const signing = [
  ['sha1', 'sha1'],
  ['SHA-256', 'sha256'],
  ['sha 384', 'sha384'],
  ['Sha_512', 'sha512'],
  ['sha224', 'sha224'],
  ['sha256 digest', 'sha256'],
  ['SHA3-256', 'sha3-256'],
  ['md5', 'md5'],
];
const micalgNames = { sha1: 'sha1', sha256: 'sha-256', sha384: 'sha-384', sha512: 'sha-512', sha224: 'sha-224',
  'sha3-256': 'sha3-256', md5: 'md5' };
// Names of no digest, or of digests that no signature here is made with. SHA-512/224 and SHA-512/256 are
// digests of their own, which the library does not compute.
const refused = ['haval', 'ripemd160', 'md4', 'sha256-tree-hash', 'sha512/256', 'sha512-256', 'sha512/224', 'sha256foo', 'hmac-sha256'];

test('each signing member signs with the digest it names, as openssl shows it, and fails for another name', () => {
  for (const [member, signWith] of Object.entries(members)) {
    for (const [name, digest] of signing) {
      const signature = signWith(name);
      assert.ok(signature, `${member} ${name}`);
      assert.deepEqual(opensslDigests(signature), [digest], `${member} ${name}`);
      // Email and Mime write the micalg names of RFC 8551 ("sha-256").
      if (member.endsWith('multipart/signed') || member.endsWith('detached'))
        assert.equal(signature.micalg, micalgNames[digest], `${member} ${name}`);
    }
    for (const name of refused) assert.equal(signWith(name), null, `${member} ${name}`);
  }
});

test('a detached signature of Email and of Mime names its digest alike, and openssl and Python read both', () => {
  const written = {
    Email: email('sha256', false).bytes,
    Mime: mime('sha256', (m, cert) => m.AddDetachedSignature(cert)).bytes,
  };
  for (const [member, bytes] of Object.entries(written)) {
    assert.equal(micalgOf(bytes.toString('latin1')), 'sha-256', member);
    const file = folder.write(`detached-${++count}.eml`, bytes);
    run('openssl', ['smime', '-verify', '-noverify', '-in', file, '-out', folder.path(`content-${count}`)]);
    const read = run('/usr/bin/python3', ['-c', `import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
print(m.get_content_type(), m.get_param('micalg'), len(list(m.iter_parts())))`, file]).toString().trim();
    assert.equal(read, 'multipart/signed sha-256 2', member);
  }
});
