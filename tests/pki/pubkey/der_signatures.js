'use strict';

// Copies of a DER signature SEQUENCE { INTEGER r, INTEGER s } that a lenient reader takes for the same two
// numbers, and strict DER does not. The signature must be short enough for one-byte lengths, and r or s
// must begin with the zero byte in front of a top bit that is set.
function lenientCopies(der) {
  const integers = [];
  for (let at = 2; at < der.length; at += 2 + der[at + 1]) integers.push(der.subarray(at + 2, at + 2 + der[at + 1]));
  const item = (content, long = false) =>
    Buffer.concat([Buffer.from(long ? [0x02, 0x81, content.length] : [0x02, content.length]), content]);
  const sequence = (...items) => {
    const body = Buffer.concat(items);
    return Buffer.concat([Buffer.from([0x30, body.length]), body]);
  };
  const unsigned = integers.map((content) => (content[0] === 0 ? content.subarray(1) : content));
  return {
    'a negative INTEGER': sequence(item(unsigned[0]), item(unsigned[1])),
    'a length in long form': sequence(item(integers[0], true), item(integers[1])),
    'a byte after the SEQUENCE': Buffer.concat([der, Buffer.from([0])]),
    'a byte after s': sequence(item(integers[0]), item(integers[1]), Buffer.from([0x05, 0x00])),
  };
}

// Signs until r or s needs the zero byte, which half of all signatures do.
function signWithSignOctet(sign) {
  for (;;) {
    const der = sign();
    if (der[4] === 0 || der[4 + der[3] + 2] === 0) return der;
  }
}

module.exports = { lenientCopies, signWithSignOctet };
