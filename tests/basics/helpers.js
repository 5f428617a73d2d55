'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { StringBuilder } = require('../..');

function builder(text = '') {
  const made = new StringBuilder();
  made.Append(text);
  return made;
}

// A path in a folder that is removed when the test ends.
function scratchFile(t, content) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvan-'));
  t.after(() => fs.rmSync(folder, { recursive: true }));
  const file = path.join(folder, 'file');
  if (content !== undefined) fs.writeFileSync(file, content);
  return file;
}

module.exports = { builder, scratchFile };
