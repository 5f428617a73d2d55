'use strict';

// Certificates made by openssl:
//
//   const root = makeRoot();
//   const intermediate = root.issueCa('/CN=Issuing CA');
//   const server = intermediate.issue('/CN=localhost', { key: 'rsa', san: 'DNS:localhost,IP:127.0.0.1' });
//   tls.createServer({ key: server.keyPem, cert: server.chainPem });
//   trustRoots(root);

const crypto = require('node:crypto');
const { quorvan, run, succeeds, tempFolder } = require('.');

const folder = tempFolder();
const day = 24 * 60 * 60 * 1000;
let count = 0;

const keyKinds = {
  ec: ['ec', { namedCurve: 'P-256' }],
  p384: ['ec', { namedCurve: 'P-384' }],
  p521: ['ec', { namedCurve: 'P-521' }],
  rsa: ['rsa', { modulusLength: 2048 }],
  rsa1024: ['rsa', { modulusLength: 1024 }],
  'rsa-pss': ['rsa-pss', { modulusLength: 2048 }],
  dsa: ['dsa', { modulusLength: 1024, divisorLength: 160 }],
  ed25519: ['ed25519', {}],
};

/** A new private key as PKCS#8 PEM. `kind` is a name of `keyKinds`. */
function makeKeyPem(kind = 'ec') {
  return crypto.generateKeyPairSync(...keyKinds[kind]).privateKey.export({ type: 'pkcs8', format: 'pem' });
}

const asnTime = (date) => `${date.toISOString().replace(/\D/g, '').slice(0, 14)}Z`;

function configFor(name, { san, extensions = [], sections = '' }) {
  return `
[req]
distinguished_name = empty
string_mask = utf8only
[empty]
[ca]
default_ca = issuer
[issuer]
database = ${folder.write(`${name}/index.txt`, '')}
new_certs_dir = ${folder.path(name)}
serial = ${folder.path(name, 'serial')}
policy = empty
[extensions]
${[...(san ? [`subjectAltName = ${san}`] : []), ...extensions].join('\n')}
${sections}
`;
}

/** A certificate with its key: `pem`, `der`, `path`, `keyPem`, `keyPath`, `issuer` (null for a root). */
class TestCertificate {
  /**
   * `subject` is as openssl writes it: '/O=Example/CN=Name'. The options:
   *   key         a name of `keyKinds`, or the PEM of a key to use again; 'ec' is the default, and quick
   *   san         'DNS:localhost,IP:127.0.0.1,email:a@example.com'
   *   extensions  lines of an openssl configuration, and `sections` that they refer to
   *   version1    no extensions at all
   *   notBefore, notAfter, serial (hexadecimal), digest ('sha256'), signOptions (['rsa_padding_mode:pss'])
   */
  constructor(subject, issuer, options = {}) {
    const { key = 'ec', digest = 'sha256', signOptions = [], version1 = false } = options;
    const { notBefore = new Date(Date.now() - day), notAfter = new Date(Date.now() + 365 * day) } = options;
    const name = `certificate-${++count}`;

    this.issuer = issuer;
    this.keyPem = key in keyKinds ? makeKeyPem(key) : key;
    this.keyPath = folder.write(`${name}/key.pem`, this.keyPem);
    this.path = folder.path(name, 'certificate.pem');

    const config = ['-config', folder.write(`${name}/openssl.cnf`, configFor(name, options)), '-utf8'];
    const request = folder.path(name, 'request.pem');
    folder.write(`${name}/serial`, options.serial ?? `1${crypto.randomBytes(8).toString('hex').slice(1)}`);
    run('openssl', ['req', '-new', ...config, '-key', this.keyPath, '-multivalue-rdn', '-subj', subject, '-out', request]);
    run('openssl', [
      ...['ca', '-batch', '-notext', '-preserveDN', ...config, '-in', request, '-out', this.path, '-md', digest],
      ...['-startdate', asnTime(notBefore), '-enddate', asnTime(notAfter)],
      ...(issuer ? ['-cert', issuer.path, '-keyfile', issuer.keyPath] : ['-selfsign', '-keyfile', this.keyPath]),
      ...(version1 ? [] : ['-extensions', 'extensions']),
      ...signOptions.flatMap((option) => ['-sigopt', option]),
    ]);

    this.pem = folder.read(`${name}/certificate.pem`, 'latin1');
    this.der = Buffer.from(this.pem.replace(/-----.*-----/g, ''), 'base64');
  }

  /** An end-entity certificate signed by this one. */
  issue(subject, options = {}) {
    return new TestCertificate(subject, this, { extensions: ['basicConstraints = CA:FALSE'], ...options });
  }

  /** An intermediate CA signed by this one. `extensions` are added to those of a CA. */
  issueCa(subject, options = {}) {
    return new TestCertificate(subject, this, asCa(options));
  }

  /** This certificate and its issuers, up to and including the root. */
  get chain() {
    return [this, ...(this.issuer?.chain ?? [])];
  }

  /** What a server sends: the chain without its root. */
  get chainPem() {
    return pemOf(this.issuer ? this.chain.slice(0, -1) : [this]);
  }

  get chainPath() {
    return folder.write(`chain-${++count}.pem`, this.chainPem);
  }

  /** The path of a new PKCS#12 file with the key and the whole chain. `args` go to `openssl pkcs12`. */
  pfxPath(password, args = []) {
    const chain = folder.write(`chain-${++count}.pem`, pemOf(this.chain));
    const path = folder.path(`${count}.pfx`);
    const files = ['-in', chain, '-inkey', this.keyPath, '-out', path];
    run('openssl', ['pkcs12', '-export', ...files, '-passout', `pass:${password}`, ...args]);
    return path;
  }

  /** A new `Cert` that knows its issuers. */
  cert({ withKey = false } = {}) {
    const cert = new quorvan.Cert();
    for (const member of this.chain.reverse()) succeeds(cert, cert.SetFromEncoded(member.pem));
    if (withKey) succeeds(cert, cert.SetPrivateKeyPem(this.keyPem));
    return cert;
  }
}

const pemOf = (certificates) => certificates.map(({ pem }) => pem).join('');

function asCa({ pathLength, extensions = [], ...options }) {
  const limit = pathLength === undefined ? '' : `, pathlen:${pathLength}`;
  const ofCa = [`basicConstraints = critical, CA:TRUE${limit}`, 'keyUsage = keyCertSign, cRLSign, digitalSignature'];
  return { ...options, extensions: [...ofCa, ...extensions] };
}

/** A self-signed CA. */
const makeRoot = (subject = '/CN=Test Root', options = {}) => new TestCertificate(subject, null, asCa(options));

/** A self-signed certificate that is no CA. */
const makeSelfSigned = (subject, options = {}) =>
  new TestCertificate(subject, null, { extensions: ['basicConstraints = CA:FALSE'], ...options });

/** Makes these the activated roots of this process. `Deactivate()` on the result undoes it. */
function trustRoots(...roots) {
  const trusted = new quorvan.TrustedRoots();
  for (const root of roots) succeeds(trusted, trusted.AddCert(root.cert()));
  succeeds(trusted, trusted.Activate());
  return trusted;
}

/** The `notBefore` and `notAfter` of a certificate that has expired. */
const expired = { notBefore: new Date(Date.now() - 30 * day), notAfter: new Date(Date.now() - day) };

/**
 * Subjects whose values hold what a DN text must quote or escape, as `openssl req -subj` takes them, each with
 * the `SubjectDN` that gives it. `xmlsecFinds` marks the names by which xmlsec1 finds a certificate: it finds
 * none by a multi-valued RDN, a value that ends in a blank, or one with non-ASCII or control characters, not
 * even in the signatures that it writes itself.
 */
const awkwardNames = [
  { subject: '/C=US/OU=Roots+O=Example\\, Inc./CN=Root "Q" #1', dn: 'C=US, OU=Roots + O="Example, Inc.", CN="Root \\"Q\\" #1"' },
  { subject: '/CN=trail ', dn: 'CN="trail "' },
  { subject: '/CN=comma,here ', dn: 'CN="comma,here "' },
  { subject: '/O=  lead/OU=#hash/CN=x=y', dn: 'O="  lead", OU="#hash", CN=x=y', xmlsecFinds: true },
  { subject: '/O=a\\+b/OU=semi;colon/CN=<angle>', dn: 'O="a+b", OU="semi;colon", CN="<angle>"', xmlsecFinds: true },
  { subject: '/O=back\\\\slash/CN="q" \\\\', dn: 'O="back\\\\slash", CN="\\"q\\" \\\\"', xmlsecFinds: true },
  { subject: '/O=Zoë Ünïcode/CN=日本 名前', dn: 'O=Zoë Ünïcode, CN=日本 名前' },
  // DER sorts the attributes of an RDN.
  { subject: '/DC=org/DC=example+L=Town/CN=multi+OU=r d+ST=S', dn: 'DC=org, L=Town + DC=example, ST=S + OU=r d + CN=multi' },
  { subject: '/CN=line\nnext\t', dn: 'CN="line\\0Anext\\09"' },
];

/** The DER of a certificate's subject: the sixth item of its TBSCertificate, or the fifth without a version. */
function subjectDer(certificateDer) {
  const item = (bytes, at) => {
    let length = bytes[at + 1];
    let header = 2;
    if (length & 0x80) {
      header += length & 0x7f;
      length = [...bytes.subarray(at + 2, at + header)].reduce((sum, byte) => sum * 256 + byte, 0);
    }
    return { start: at, content: at + header, end: at + header + length };
  };
  const tbs = item(certificateDer, item(certificateDer, 0).content);
  let field = item(certificateDer, tbs.content);
  const skip = certificateDer[field.start] === 0xa0 ? 5 : 4;
  for (let i = 0; i < skip; i++) field = item(certificateDer, field.end);
  return certificateDer.subarray(field.start, field.end);
}

module.exports = { awkwardNames, expired, makeKeyPem, makeRoot, makeSelfSigned, pemOf, subjectDer, trustRoots };
