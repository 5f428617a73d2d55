'use strict';

// Mht against Python's email: a local page that names 400 images of 16 KB becomes one multipart/related
// message. Python reads the same files, finds the same img tags with a regular expression, and composes the
// same parts. Python stays up across rounds and times its own work; both sides read the files within the time.
const { compare, pythonPeer } = require('./harness');
const { patternBytes, quorvan, tempFolder } = require('../tests/support');

const imageCount = 400;

module.exports = async () => {
  const folder = tempFolder();
  const rows = [];
  for (let i = 0; i < imageCount; i++) {
    folder.write(`img/p${i}.gif`, Buffer.concat([Buffer.from('GIF89a'), patternBytes(16_384, i + 1)]));
    rows.push(`<tr><td>Picture ${i}</td><td><img src="img/p${i}.gif" alt="p${i}"></td></tr>`);
  }
  const page = folder.write(
    'page.html',
    `<html><head><meta charset="utf-8"><title>Gallery</title></head><body><table>${rows.join('\n')}</table></body></html>`,
  );

  const mht = new quorvan.Mht();
  const python = await pythonPeer(
    `import sys\nsys.path.insert(0, ${JSON.stringify(__dirname)})\nimport mht_python`,
    'result = mht_python.run(data)',
  );
  await compare(`an MHT of a local page with ${imageCount} images`, {
    ours: () => {
      const text = mht.GetMHT(page);
      if (!text) throw new Error(mht.LastErrorText);
      return `${text.split('\r\nContent-Location: ').length} true`;
    },
    peer: () => python.run(page),
    peerName: "Python's email",
    floor: 11,
    bytes: imageCount * 16_384,
    rounds: 3,
  });
  await python.close();
};
