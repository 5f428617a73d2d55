'use strict';

// Mht against Python's email: a local page that names 400 images of 16 KB becomes one multipart/related
// message. Python reads the same files, finds the same img tags with a regular expression, and composes the
// same parts. Python stays up across rounds and times its own work; both sides read the files within the time.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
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
    "result = mht_python.run_under_base(data[1]) if isinstance(data, list) else mht_python.run(data)",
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

  // A page whose relative base is 3,000 bytes long, naming 20,000 images that lie below it: the base is read
  // once, and each name costs its own length, where a join that copied the base for each name would cost
  // 60 MB of copying.
  const baseDepth = 1500;
  const longBase = 'a/'.repeat(baseDepth);
  const underCount = 20_000;
  for (let i = 0; i < underCount; i++) folder.write(`${longBase}q${i}.gif`, Buffer.concat([Buffer.from('GIF89a'), patternBytes(64, i + 1)]));
  const underBase = folder.write(
    'under.html',
    `<html><head><base href="${longBase}"></head><body>${Array.from({ length: underCount }, (_, i) => `<img src="q${i}.gif">`).join('')}</body></html>`,
  );
  await compare(`an MHT of a local page naming ${underCount} images below a relative base of 3 KB`, {
    ours: () => {
      const text = mht.GetMHT(underBase);
      if (!text) throw new Error(mht.LastErrorText);
      const parts = text.split('\r\nContent-Location: ').length;
      assert.equal(parts, underCount + 1, 'every image below the base is read');
      return `${parts} true`;
    },
    peer: () => python.run(['under', underBase]),
    peerName: "Python's email",
    floor: 1,
    bytes: underCount * 70,
    rounds: 3,
  });
  await python.close();

  // An archive of framed pages, each in windows-1252 naming the next page and one image of its own, unpacked
  // to a folder with every page's links rewritten. Python's email parses the same archive, writes the same
  // files and rewrites the same src attributes by their resolved locations.
  const frameCount = 2000;
  const at = 'http://example.test/d/';
  const part = (type, location, body) =>
    `--B\r\nContent-Type: ${type}\r\nContent-Location: ${at}${location}\r\nContent-Transfer-Encoding: base64\r\n\r\n` +
    `${Buffer.from(body).toString('base64')}\r\n`;
  const parts = [part('text/html; charset=utf-8', 'page.html', '<html><body><iframe src="f0.html"></iframe></body></html>')];
  for (let i = 0; i < frameCount; i++) {
    parts.push(
      part(
        'text/html; charset=windows-1252',
        `f${i}.html`,
        `<html><head><meta charset="windows-1252"></head><body><iframe src="f${i + 1}.html"></iframe><img src="i${i}.png"></body></html>`,
      ),
    );
  }
  for (let i = 0; i < frameCount; i++) parts.push(part('image/png', `i${i}.png`, `PNG ${i}`));
  const archive = folder.write(
    'framed.mht',
    `MIME-Version: 1.0\r\nContent-Type: multipart/related; type="text/html"; boundary="B"\r\n\r\n${parts.join('')}--B--\r\n`,
  );
  const text = fs.readFileSync(archive, 'latin1');
  const unpacker = new quorvan.Mht();
  const unpackPeer = await pythonPeer(
    `import sys\nsys.path.insert(0, ${JSON.stringify(__dirname)})\nimport mht_unpack_python`,
    'result = mht_unpack_python.run(data)',
  );
  let round = 0;
  const out = () => folder.path(`unpacked${round++}`);
  const unpackedTo = (archiveText) => () => {
    const to = out();
    if (!unpacker.UnpackMHTString(archiveText, to, 'page.html', 'parts')) throw new Error(unpacker.LastErrorText);
    return to;
  };
  await compare(`unpacking an archive of ${frameCount} framed pages and their images`, {
    ours: unpackedTo(text),
    peer: () => unpackPeer.run([archive, out()]),
    // Every link but the last page's to a next one is rewritten, on both sides.
    check: (to, peer) => {
      assert.equal(peer, `${2 * frameCount + 1} ${2 * frameCount}`);
      assert.match(fs.readFileSync(path.join(to, 'parts', 'f5.html'), 'latin1'), /src="f6\.html".*src="i5\.png"/);
    },
    peerName: "Python's email",
    bytes: text.length,
    rounds: 3,
  });

  // The same number of framed pages, each in a folder of its own with an image of the same name as every
  // other's: a site whose folders all hold "index.html" and "logo.png".
  const sameNames = [
    part('text/html; charset=utf-8', 'page.html',
      `<html><body>${Array.from({ length: frameCount }, (_, i) => `<iframe src="s${i}/page.html"></iframe>`).join('')}</body></html>`),
  ];
  for (let i = 0; i < frameCount; i++)
    sameNames.push(part('text/html; charset=utf-8', `s${i}/page.html`, '<html><body><img src="a.png"></body></html>'));
  for (let i = 0; i < frameCount; i++) sameNames.push(part('image/png', `s${i}/a.png`, `PNG ${i}`));
  const sameArchive = folder.write(
    'samenames.mht',
    `MIME-Version: 1.0\r\nContent-Type: multipart/related; type="text/html"; boundary="B"\r\n\r\n${sameNames.join('')}--B--\r\n`,
  );
  const sameText = fs.readFileSync(sameArchive, 'latin1');
  await compare(`unpacking an archive of ${frameCount} framed pages in their own folders, each naming a.png`, {
    ours: unpackedTo(sameText),
    peer: () => unpackPeer.run([sameArchive, out()]),
    // Each frame's image is its own folder's, on both sides.
    check: (to, peer) => {
      assert.equal(peer, `${2 * frameCount + 1} ${2 * frameCount}`);
      const frame = [...fs.readFileSync(path.join(to, 'page.html'), 'latin1').matchAll(/src="([^"]*)"/g)][5][1];
      const image = fs.readFileSync(path.join(to, frame), 'latin1').match(/src="([^"]*)"/)[1];
      assert.equal(fs.readFileSync(path.join(to, path.dirname(frame), image), 'latin1'), 'PNG 5');
    },
    peerName: "Python's email",
    bytes: sameText.length,
    rounds: 3,
  });

  // The same number of framed pages in one folder, each naming "img.png", which only the other folders hold,
  // one each: a link that names no part at its URL, and a name that every image shares.
  const elsewhere = [
    part('text/html; charset=utf-8', 'page.html',
      `<html><body>${Array.from({ length: frameCount }, (_, i) => `<iframe src="f/frame${i}.html"></iframe>`).join('')}</body></html>`),
  ];
  for (let i = 0; i < frameCount; i++)
    elsewhere.push(part('text/html; charset=utf-8', `f/frame${i}.html`, '<html><body><img src="img.png"></body></html>'));
  for (let i = 0; i < frameCount; i++) elsewhere.push(part('image/png', `p${i}/img.png`, `PNG ${i}`));
  const elsewhereArchive = folder.write(
    'elsewhere.mht',
    `MIME-Version: 1.0\r\nContent-Type: multipart/related; type="text/html"; boundary="B"\r\n\r\n${elsewhere.join('')}--B--\r\n`,
  );
  const elsewhereText = fs.readFileSync(elsewhereArchive, 'latin1');
  await compare(`unpacking an archive of ${frameCount} framed pages, each naming img.png that only other folders hold`, {
    ours: unpackedTo(elsewhereText),
    peer: () => unpackPeer.run([elsewhereArchive, out()]),
    // The root page's links are rewritten on both sides; the frames' name no part, and stay (here, the URL
    // that they name).
    check: (to, peer) => {
      assert.equal(peer, `${2 * frameCount + 1} ${frameCount}`);
      const frame = [...fs.readFileSync(path.join(to, 'page.html'), 'latin1').matchAll(/src="([^"]*)"/g)][5][1];
      assert.match(fs.readFileSync(path.join(to, frame), 'latin1'), /src="http:\/\/example\.test\/d\/f\/img\.png"/);
    },
    peerName: "Python's email",
    bytes: elsewhereText.length,
    rounds: 3,
  });
  await unpackPeer.close();
};
