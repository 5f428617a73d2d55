'use strict';

const crypto = require('node:crypto');

// RFC 4870, section 3.4: each signed field, a CR LF, then the body, less trailing empty lines. The fields are
// those that `names` lists, the last of each name, or without it every field in the order they stand.
function domainKeyCanonical(text, nofws, names) {
  const [head, ...rest] = text.split('\r\n\r\n');
  const fields = head.split(/\r\n(?![ \t])/);
  let body = rest.join('\r\n\r\n');
  const signed = names ? names.map((name) => fields.findLast((f) => f.toLowerCase().startsWith(`${name}:`))) : fields;
  const lines = signed.map((field) => (nofws ? field.replace(/[ \t\r\n]/g, '') : field) + '\r\n');
  if (nofws) body = body.replace(/[ \t]/g, '');
  while (body.endsWith('\r\n\r\n')) body = body.slice(0, -2);
  if (body === '\r\n') body = '';
  return lines.join('') + '\r\n' + body;
}

/**
 * A DomainKey-Signature without h= over `text`, made by node:crypto with `privateKey` over the canonical text
 * of all its fields, put before it; with `names`, the signature lists them in h= and signs only those.
 */
function domainKeySignedWithoutList(privateKey, text, canon, domain = 'example.com', names = undefined) {
  const own = crypto.sign('sha1', Buffer.from(domainKeyCanonical(text, canon === 'nofws', names)), privateKey);
  const list = names ? ` h=${names.join(':')};` : '';
  return `DomainKey-Signature: a=rsa-sha1; q=dns; c=${canon}; d=${domain}; s=sel;${list}\r\n b=${own.toString('base64')}\r\n${text}`;
}

/**
 * The DomainKey-Signatures without h= in the message `text` that `publicKey` does not verify, by their rank
 * from the top: each is checked over the canonical text of the fields below it and the body.
 */
function domainKeysFailing(text, publicKey) {
  const [head, ...rest] = text.split('\r\n\r\n');
  const fields = head.split(/\r\n(?![ \t])/);
  const failing = [];
  fields.forEach((field, at) => {
    if (!/^DomainKey-Signature:/i.test(field)) return;
    const nofws = /c=nofws/.test(field);
    const signature = Buffer.from(/b=([^;]*)/.exec(field)[1].replace(/[ \t\r\n]/g, ''), 'base64');
    const below = [fields.slice(at + 1).join('\r\n'), ...rest].join('\r\n\r\n');
    const rank = fields.slice(0, at).filter((each) => /^DomainKey-Signature:/i.test(each)).length;
    if (!crypto.verify('sha1', Buffer.from(domainKeyCanonical(below, nofws)), publicKey, signature)) failing.push(rank);
  });
  return failing;
}

module.exports = { domainKeyCanonical, domainKeySignedWithoutList, domainKeysFailing };
