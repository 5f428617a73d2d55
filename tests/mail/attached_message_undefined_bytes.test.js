'use strict';

// 8-bit text under no Content-Type that holds the five bytes windows-1252 leaves undefined, at the top level
// and inside an attached message, sent to Postfix at its defaults by every member that writes the message:
// text that holds windows-1252's characters at 0x80-0x9F beside them goes in UTF-8, as the top level sends
// it, and text that holds only the five under iso-8859-1, at every depth, so that Python's email reads it.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { attached, head, inner, mixed, startAttachedMessageSends, twoDeep, utf8Part } = require('../support/attached_message');

let sends;
before(async () => {
  sends = await startAttachedMessageSends();
});
after(async () => sends?.stop());

// Strings are Latin-1 bytes. Each shape gives the texts that Python is to read, leaf by leaf.
const shapes = {
  'text holding 0x80 and 0x81, at the top level': [(id) => `${head(id)}\r\nMARK \x80 and \x81 caf\xe9\r\n`,
    ['MARK € and \x81 café']],
  'text holding 0x80 and 0x81': [(id) => mixed(id, attached(`${inner}MARK \x80 and \x81 caf\xe9`)),
    ['MARK € and \x81 café']],
  'the five undefined bytes with quotes': [(id) => mixed(id, utf8Part,
    attached(`${inner}x \x81\x8d\x8f\x90\x9d \x93q\x94 y`)), ['ü outer', 'x \x81\x8d\x8f\x90\x9d “q” y']],
  'the five undefined bytes alone': [(id) => mixed(id, attached(`${inner}x \x81\x8d\x8f\x90\x9d caf\xe9`)),
    ['x \x81\x8d\x8f\x90\x9d café']],
  'text holding 0x9D and 0x80, two messages deep': [(id) => mixed(id, twoDeep('deep \x9d\x80 caf\xe9', 'no type \x90\x9f')),
    ['deep \x9d€ café', 'no type \x90Ÿ']],
};

test('8-bit text holding the bytes windows-1252 leaves undefined arrives labelled with a charset that reads it, from every writer', async () => {
  assert.deepEqual((await sends.everyWriter(shapes)).wrong, []);
});
