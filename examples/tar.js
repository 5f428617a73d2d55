'use strict';

// Packs a folder into a .tar.gz, and extracts its text files elsewhere.

const fs = require('node:fs');
const { Tar } = require('quorvan');

fs.mkdirSync('project', { recursive: true });
fs.writeFileSync('project/notes.txt', 'Hello!');
fs.writeFileSync('project/build.sh', 'make');

const tar = new Tar();
tar.WriteFormat = 'pax';
if (!tar.AddDirRoot2('project-1.0', 'project') || !tar.WriteTarGz('project.tar.gz')) throw new Error(tar.LastErrorText);

tar.UntarFromDir = 'unpacked';
tar.MustMatch = '*.txt';
if (!tar.UntarGz('project.tar.gz')) throw new Error(tar.LastErrorText);
console.log(fs.readdirSync('unpacked/project-1.0'));
