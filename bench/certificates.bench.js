'use strict';

const { X509Certificate } = require('node:crypto');
const fs = require('node:fs');
const { quorvan } = require('../tests/support');
const { makeRoot, trustRoots } = require('../tests/support/certificates');
const { compare } = require('./harness');

const repeat = (count, work) => () => Array.from({ length: count }, work);

module.exports = async () => {
  const pems = fs.readFileSync('/etc/ssl/certs/ca-certificates.crt', 'latin1').match(/-----BEGIN[^]+?END CERTIFICATE-----/g);
  const subjectOf = (pem) => {
    const cert = new quorvan.Cert();
    return cert.LoadPem(pem) && cert.SubjectDN;
  };
  await compare('load the system roots and read their subjects', {
    ours: repeat(10, () => pems.map(subjectOf).every(Boolean)),
    peer: repeat(10, () => pems.map((pem) => new X509Certificate(pem).subject).every(Boolean)),
    peerName: 'X509Certificate',
    floor: 9.2,
  });

  // Node has no path validation, so the peer checks only the names and signatures.
  const root = makeRoot('/CN=Root', { key: 'rsa' });
  const leaf = root.issueCa('/CN=Intermediate', { key: 'rsa' }).issue('/CN=Leaf');
  const trusted = trustRoots(root);
  const peerRoot = new X509Certificate(root.pem);
  const isLink = (cert, issuer) => cert.checkIssued(issuer) && cert.verify(issuer.publicKey);
  await compare('load and validate a chain of three', {
    ours: repeat(300, () => {
      const cert = new quorvan.Cert();
      return cert.SetFromEncoded(leaf.issuer.pem) && cert.SetFromEncoded(leaf.pem) && cert.TrustedRoot;
    }),
    peer: repeat(300, () => {
      const intermediate = new X509Certificate(leaf.issuer.pem);
      return isLink(new X509Certificate(leaf.pem), intermediate) && isLink(intermediate, peerRoot);
    }),
    peerName: 'X509Certificate',
    floor: 3.4,
  });
  trusted.Deactivate();
};
