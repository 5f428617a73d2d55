'use strict';

const { quorvan, patternBytes, python, succeeds, tempFolder } = require('../../support');

const samples = {
  'text.txt': Buffer.from('All work and no play.\n'.repeat(5000)),
  'deep/er/noise.bin': patternBytes(300_000),
  'empty': Buffer.alloc(0),
};

/** A folder that holds the samples below `in/`. */
function sampleFolder() {
  const folder = tempFolder();
  for (const [name, bytes] of Object.entries(samples)) folder.write(`in/${name}`, bytes);
  return folder;
}

function newZip(settings = {}, files = {}) {
  const zip = Object.assign(new quorvan.Zip(), settings);
  for (const [name, content] of Object.entries(files)) succeeds(zip, zip.AppendData(name, Buffer.from(content)));
  return zip;
}

function openZip(path, settings) {
  const zip = newZip(settings);
  succeeds(zip, zip.OpenZip(path));
  return zip;
}

function entriesOf(zip) {
  const entries = [];
  for (let entry = zip.FirstEntry(); entry; entry = entry.NextEntry()) entries.push(entry);
  return entries;
}

const contentsOf = (zip) =>
  Object.fromEntries(
    entriesOf(zip)
      .filter((entry) => !entry.IsDirectory)
      .map((entry) => [entry.FileName, succeeds(entry, entry.Inflate())]),
  );

/** The texts in an archive, as Python reads them. */
const textsByPython = (path) =>
  python(
    `import zipfile
archive = zipfile.ZipFile(data)
print(json.dumps({name: archive.read(name).decode() for name in archive.namelist()}))`,
    path,
  );

module.exports = { contentsOf, entriesOf, newZip, openZip, sampleFolder, samples, textsByPython };
