'use strict';

// Packs a folder into a .tar.gz, and extracts its text files elsewhere.

const fs = require('node:fs');
const { tmpdir } = require('node:os');
const { join } = require('node:path');
const { Tar } = require('quorvan');

// The files go to a folder of their own, which is removed at the end.
const folder = fs.mkdtempSync(join(tmpdir(), 'quorvan-example-'));
process.on('exit', () => fs.rmSync(folder, { recursive: true }));
const [project, archive, unpacked] = ['project', 'project.tar.gz', 'unpacked'].map((name) => join(folder, name));
fs.mkdirSync(project);
fs.writeFileSync(join(project, 'notes.txt'), 'Hello!');
fs.writeFileSync(join(project, 'build.sh'), 'make');

const tar = new Tar();
tar.WriteFormat = 'pax';
if (!tar.AddDirRoot2('project-1.0', project) || !tar.WriteTarGz(archive)) throw new Error(tar.LastErrorText);

tar.UntarFromDir = unpacked;
tar.MustMatch = '*.txt';
if (!tar.UntarGz(archive)) throw new Error(tar.LastErrorText);
console.log(fs.readdirSync(join(unpacked, 'project-1.0')));
