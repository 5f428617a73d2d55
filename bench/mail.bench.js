'use strict';

// DKIM signing of a 10 MB message, relaxed/relaxed and rsa-sha256: ours and python3-dkim's. Both have the
// message and the key in memory; Python stays up across rounds and times its own `dkim.sign`.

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
};
