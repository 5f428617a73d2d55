'use strict';

// Writes a small log, reads it back line by line, and lists the folder with its dates.

const { tmpdir } = require('os');
const { DirTree, FileAccess, Stream } = require('quorvan');

const files = new FileAccess();
const folder = files.GetTempFilename(tmpdir(), 'example.d');
if (!files.DirCreate(folder)) throw new Error(files.LastErrorText);

files.WriteEntireTextFile(`${folder}/visits.log`, 'Zoë\r\nRené\r\n', 'windows-1252', false);

const log = new Stream();
log.SourceFile = `${folder}/visits.log`;
log.StringCharset = 'windows-1252';
for (let line; (line = log.ReadToCRLF()) !== null; ) console.log(line.trim());

const tree = new DirTree();
tree.BaseDir = folder;
for (tree.BeginIterate(); !tree.DoneIterating; tree.AdvancePosition()) {
  console.log(tree.RelativePath, tree.FileSize64, files.GetLastModified(tree.FullPath).GetAsTimestamp(true));
}

files.TreeDelete(folder);
