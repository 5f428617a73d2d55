'use strict';

// Repeatable random choices, for documents that nobody would write by hand.
function generator(seed) {
  let state = seed;
  const below = (limit) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return Math.floor((state / 2 ** 32) * limit);
  };
  const pick = (choices) => choices[below(choices.length)];
  const some = (limit, make) => Array.from({ length: below(limit) }, make);
  const pieces = ['a', 'Z', ' ', '\t', '\n', '"', "'", '\\', '/', '&', '<', '>', ']]>', '&amp;', '{', 'é', '€', '😀'];
  return { below, pick, some, text: () => some(6, () => pick(pieces)).join('') };
}

module.exports = { generator };
