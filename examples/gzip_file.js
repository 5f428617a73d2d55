'use strict';

// Compresses a file with gzip, looks at its header, and reads it back as text.
const fs = require('node:fs');
const { tmpdir } = require('node:os');
const { join } = require('node:path');
const { Gzip } = require('quorvan');

// The files go to a folder of their own, which is removed at the end.
const folder = fs.mkdtempSync(join(tmpdir(), 'quorvan-example-'));
process.on('exit', () => fs.rmSync(folder, { recursive: true }));
const [notes, compressed] = [join(folder, 'notes.txt'), join(folder, 'notes.txt.gz')];
fs.writeFileSync(notes, 'Buy more disks.\n'.repeat(100));

const writer = new Gzip();
writer.Comment = 'A reminder';
if (!writer.CompressFile(notes, compressed)) throw new Error(writer.LastErrorText);

const reader = new Gzip();
const text = reader.UncompressFileToString(compressed, 'utf-8');
if (text === null) throw new Error(reader.LastErrorText);
console.log(`${reader.Filename} (${reader.Comment}): ${text.length} characters`);
