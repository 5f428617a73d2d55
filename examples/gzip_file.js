'use strict';

// Compresses a file with gzip, looks at its header, and reads it back as text.
const fs = require('node:fs');
const { Gzip } = require('quorvan');

fs.writeFileSync('notes.txt', 'Buy more disks.\n'.repeat(100));

const writer = new Gzip();
writer.Comment = 'A reminder';
if (!writer.CompressFile('notes.txt', 'notes.txt.gz')) throw new Error(writer.LastErrorText);

const reader = new Gzip();
const text = reader.UncompressFileToString('notes.txt.gz', 'utf-8');
if (text === null) throw new Error(reader.LastErrorText);
console.log(`${reader.Filename} (${reader.Comment}): ${text.length} characters`);
