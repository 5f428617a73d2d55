'use strict';

// Writes an archive encrypted with AES-256, and reads it back.

const { mkdtempSync, rmSync } = require('node:fs');
const { tmpdir } = require('node:os');
const { join } = require('node:path');
const { Zip } = require('quorvan');

// The files go to a folder of their own, which is removed at the end.
const folder = mkdtempSync(join(tmpdir(), 'quorvan-example-'));
process.on('exit', () => rmSync(folder, { recursive: true }));
const archive = join(folder, 'reports.zip');

const zip = new Zip();
zip.NewZip(archive);
zip.Encryption = 4;
zip.EncryptKeyLength = 256;
zip.SetPassword('a long passphrase');
zip.AppendString('2024/summary.txt', 'All is well.');
if (!zip.WriteZipAndClose()) throw new Error(zip.LastErrorText);

if (!zip.OpenZip(archive) || zip.Unzip(join(folder, 'unpacked')) < 0) throw new Error(zip.LastErrorText);
for (let entry = zip.FirstEntry(); entry; entry = entry.NextEntry()) {
  console.log(entry.FileName, entry.UnzipToString(0, 'utf-8'));
}
