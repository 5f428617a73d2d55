'use strict';

// DKIM signing of a 10 MB message: ours and python3-dkim's, each in a process of its own, with its start
// counted.

const crypto = require('node:crypto');
const path = require('node:path');
const { compare } = require('./harness');
const { run, tempFolder } = require('../tests/support');

const root = path.join(__dirname, '..');

function ourSign(messagePath, keyPath) {
  const program = `
    const q = require(${JSON.stringify(root)});
    const fs = require('node:fs');
    const key = new q.PrivateKey();
    key.LoadPem(fs.readFileSync(${JSON.stringify(keyPath)}, 'utf8'));
    const dkim = Object.assign(new q.Dkim(), { DkimDomain: 'example.com', DkimSelector: 'sel', DkimHeaders: 'from:to:subject' });
    dkim.SetDkimPrivateKey(key);
    const data = new q.BinData();
    data.AppendBinary(fs.readFileSync(${JSON.stringify(messagePath)}));
    if (!dkim.DkimSign(data)) throw new Error(dkim.LastErrorText);
    process.stdout.write(/bh=([^;]+);/.exec(data.GetBinary().subarray(0, 1024).toString())[1]);`;
  return run(process.execPath, ['-e', program]).toString().trim();
}

module.exports = async () => {
  const folder = tempFolder();
  const { privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  const keyPath = folder.write('key.pem', privateKey.export({ type: 'pkcs8', format: 'pem' }));

  // Text lines with runs of blanks and trailing white space, which the relaxed form rewrites.
  const line = 'Lorem ipsum  dolor sit amet,\tconsectetur   adipiscing elit, sed do eiusmod tempor  \r\n';
  const body = line.repeat(Math.ceil(10e6 / line.length));
  const message = `From: ann@example.com\r\nTo: bob@example.org\r\nSubject: large\r\n\r\n${body}`;
  const messagePath = folder.write('message.eml', message);

  await compare('DkimSign of 10 MB, relaxed', {
    ours: () => ourSign(messagePath, keyPath),
    peer: () => run('/usr/bin/python3', [path.join(__dirname, 'dkim_sign.py'), messagePath, keyPath]).toString().trim(),
    peerName: 'python3-dkim',
    floor: 5,
    bytes: message.length,
    rounds: 3,
  });
};
