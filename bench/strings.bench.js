'use strict';

const { BinData, Hashtable, StringBuilder } = require('..');
const { compare } = require('./harness');

const words = Array.from({ length: 1_000_000 }, (_, i) => `key${i}`);
const megabyte = 1 << 20;

const fillHashtable = () => {
  const table = new Hashtable();
  for (const word of words) table.AddStr(word, word);
  return table.LookupStr('key7');
};

const fillMap = () => {
  const map = new Map();
  for (const word of words) map.set(word, word);
  return map.get('key7');
};

const appendWords = () => {
  const text = new StringBuilder();
  for (const word of words) text.Append(word);
  return text.GetAsString();
};

const joinWords = () => {
  const pieces = [];
  for (const word of words) pieces.push(word);
  return pieces.join('');
};

// Growth is linear if one object of 256 MB costs about as much as eight of 32 MB.
function compareGrowth(name, Class, method, piece, floor) {
  const fill = (objects) => () => {
    for (let i = 0; i < objects; i++) {
      const object = new Class();
      for (let size = 0; size < (256 * megabyte) / objects; size += piece.length) object[method](piece);
    }
  };
  return compare(name, { ours: fill(1), peer: fill(8), peerName: 'eight of 32 MB', floor, bytes: 256 * megabyte, rounds: 3 });
}

module.exports = async () => {
  await compare('Hashtable: a million keys', { ours: fillHashtable, peer: fillMap, peerName: 'Map', floor: 0.67 });
  await compare('StringBuilder: a million appends', { ours: appendWords, peer: joinWords, peerName: 'Array.join', floor: 0.59 });
  await compareGrowth('StringBuilder: 256 MB', StringBuilder, 'Append', 'x'.repeat(4096), 0.64);
  await compareGrowth('BinData: 256 MB', BinData, 'AppendBinary', Buffer.alloc(4096), 2.6);
};
