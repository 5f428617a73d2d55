'use strict';

const { quorvan, tempFolder } = require('../support');

function builder(text = '') {
  const made = new quorvan.StringBuilder();
  made.Append(text);
  return made;
}

// The path of a new file, which exists only if it is given content.
const scratchFile = (content) => (content ? tempFolder().write('file', content) : tempFolder().path('file'));

module.exports = { builder, scratchFile };
