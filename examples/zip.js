'use strict';

// Writes an archive encrypted with AES-256, and reads it back.

const { Zip } = require('quorvan');

const zip = new Zip();
zip.NewZip('reports.zip');
zip.Encryption = 4;
zip.EncryptKeyLength = 256;
zip.SetPassword('a long passphrase');
zip.AppendString('2024/summary.txt', 'All is well.');
if (!zip.WriteZipAndClose()) throw new Error(zip.LastErrorText);

if (!zip.OpenZip('reports.zip') || zip.Unzip('unpacked') < 0) throw new Error(zip.LastErrorText);
for (let entry = zip.FirstEntry(); entry; entry = entry.NextEntry()) {
  console.log(entry.FileName, entry.UnzipToString(0, 'utf-8'));
}
