'use strict';

// DKIM signing of a 10 MB message, relaxed/relaxed and rsa-sha256: ours and python3-dkim's. Both have the
// message and the key in memory; Python stays up across rounds and times its own `dkim.sign`. Then the
// verification of a forged signature whose h= names 40,000 fields of 50 names, over a header that holds them:
// ours and `dkim.verify`, each with the key given ahead.

const crypto = require('node:crypto');
const { compare, pythonPeer } = require('./harness');
const { quorvan, tempFolder } = require('../tests/support');

module.exports = async () => {
  const folder = tempFolder();
  const { privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  const keyPem = privateKey.export({ type: 'pkcs8', format: 'pem' });
  const keyPath = folder.write('key.pem', keyPem);

  // Text lines with runs of blanks and trailing white space, which the relaxed form rewrites.
  const line = 'Lorem ipsum  dolor sit amet,\tconsectetur   adipiscing elit, sed do eiusmod tempor  \r\n';
  const body = line.repeat(Math.ceil(10e6 / line.length));
  const message = Buffer.from(`From: ann@example.com\r\nTo: bob@example.org\r\nSubject: large\r\n\r\n${body}`);
  const messagePath = folder.write('message.eml', message);

  const key = new quorvan.PrivateKey();
  if (!key.LoadPem(keyPem)) throw new Error(key.LastErrorText);
  const dkim = Object.assign(new quorvan.Dkim(), { DkimDomain: 'example.com', DkimSelector: 'sel', DkimHeaders: 'from:to:subject' });
  dkim.SetDkimPrivateKey(key);
  const ours = () => {
    const data = new quorvan.BinData();
    data.AppendBinary(message);
    if (!dkim.DkimSign(data)) throw new Error(dkim.LastErrorText);
    // The field is at the front: read it, as the peer's result is the field alone.
    return /bh=([^;]+);/.exec(data.GetBinaryChunk(0, 1024).toString())[1];
  };

  const python = await pythonPeer(
    `import re, dkim\nmessage = open(${JSON.stringify(messagePath)}, 'rb').read()\nkey = open(${JSON.stringify(keyPath)}, 'rb').read()`,
    "field = dkim.sign(message, b'sel', b'example.com', key, canonicalize=(b'relaxed', b'relaxed'), " +
      "include_headers=[b'from', b'to', b'subject'])\nresult = re.search(rb'bh=([^;]+);', field).group(1).decode()",
  );
  await compare('DkimSign of 10 MB, relaxed', {
    ours,
    peer: () => python.run(),
    peerName: 'python3-dkim',
    floor: 19,
    bytes: message.length,
    rounds: 3,
  });
  await python.close();

  // Every field is named by h=, and the signature is no signature: both read the fields and then fail.
  const fields = Array.from({ length: 40_000 }, (_, i) => `X${i % 50}: v\r\n`).join('');
  const names = Array.from({ length: 40_000 }, (_, i) => `x${i % 50}`).join(':');
  const forged = Buffer.from('DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; ' +
    `h=from:${names}; bh=AAAA; b=AAAA\r\nFrom: a@example.com\r\n${fields}\r\nbody\r\n`);
  const forgedPath = folder.write('forged.eml', forged);
  const publicDer = crypto.createPublicKey(privateKey).export({ type: 'spki', format: 'der' }).toString('base64');
  const verifier = new quorvan.Dkim();
  if (!verifier.LoadPublicKey('sel', 'example.com', publicDer)) throw new Error(verifier.LastErrorText);
  const forgedData = new quorvan.BinData();
  forgedData.AppendBinary(forged);
  const verifyingPeer = await pythonPeer(
    `import dkim\nmessage = open(${JSON.stringify(forgedPath)}, 'rb').read()\n` +
      `record = b'v=DKIM1; k=rsa; p=${publicDer}'`,
    'result = dkim.verify(message, dnsfunc=lambda name, timeout=5: record)',
  );
  await compare('DkimVerify of a forged h= of 40,000 names', {
    ours: () => verifier.DkimVerify(0, forgedData),
    peer: () => verifyingPeer.run(),
    peerName: 'python3-dkim',
    floor: 3.6,
    bytes: forged.length,
    rounds: 5,
  });
  await verifyingPeer.close();
};
