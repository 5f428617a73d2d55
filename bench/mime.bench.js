'use strict';

// The MIME engine has no class of its own yet, so a small program drives it: bench/mime_bench reads one message
// file and times its own work once the file is in memory. Python's email, in a process that stays up across
// rounds with bench/mime_email.py imported, does the same on the same bytes, also in memory, and times it too.
const assert = require('node:assert/strict');
const path = require('node:path');
const { compare, pythonPeer, selfTimed } = require('./harness');
const { quorvan, run, tempFolder } = require('../tests/support');

const build = path.resolve(__dirname, '..', process.env.QUORVAN_BUILD ?? 'build/release');
function ours(operation, file) {
  const fields = run(path.join(build, 'bench', 'mime_bench'), [operation, file]).toString().trim().split(' ');
  return selfTimed(fields.slice(0, -1).join(' '), Number(fields.at(-1)));
}

// The same entities and nearly the same decoded bytes: Python's email keeps fewer line ends of 8-bit text.
function sameTree(oursOutput, peerOutput) {
  const [ourEntities, ourBytes, ...ourRest] = oursOutput.trim().split(' ');
  const [peerEntities, peerBytes, ...peerRest] = peerOutput.trim().split(' ');
  assert.equal(ourEntities, peerEntities);
  assert.deepEqual(ourRest, peerRest);
  assert.ok(Math.abs(ourBytes - peerBytes) <= 2 * ourEntities, `${ourBytes} and ${peerBytes} decoded bytes`);
}

function base64Lines(bytes) {
  return bytes.toString('base64').replace(/.{76}/g, '$&\r\n');
}

// About 50 MB: a text part and three binary attachments.
function largeMessage() {
  const parts = ['Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nGrüße\r\n'];
  for (let i = 0; i < 3; i++) {
    const bytes = Buffer.alloc(12_500_000, `attachment ${i} \u00e9\u0000\u00ff`);
    parts.push(
      'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n' +
        `Content-Disposition: attachment; filename="part${i}.bin"\r\n\r\n${base64Lines(bytes)}`,
    );
  }
  return multipart(parts);
}

// 5,000 small parts, in quoted-printable, base64 and 8-bit text.
function manyParts() {
  const parts = [];
  for (let i = 0; i < 5000; i++) {
    const text = `Part ${i}: caf\u00e9 cr\u00e8me ${'lorem ipsum '.repeat(20)}\r\n`;
    if (i % 3 === 0) {
      parts.push(`Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n${base64Lines(Buffer.from(text))}`);
    } else if (i % 3 === 1) {
      const qp = text.replace(/é/g, '=C3=A9').replace(/è/g, '=C3=A8');
      parts.push(`Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n${qp}`);
    } else {
      parts.push(`Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${text}`);
    }
  }
  return multipart(parts);
}

function multipart(parts) {
  const boundary = '------------010203040506070809000102';
  const body = parts.map((part) => `--${boundary}\r\n${part}\r\n`).join('');
  return Buffer.from(
    `From: a@example.org\r\nTo: b@example.org\r\nSubject: bench\r\nMIME-Version: 1.0\r\n` +
      `Content-Type: multipart/mixed; boundary="${boundary}"\r\n\r\n${body}--${boundary}--\r\n`,
  );
}

module.exports = async () => {
  const python = await pythonPeer(
    `import sys\nsys.path.insert(0, ${JSON.stringify(__dirname)})\nimport mime_email`,
    "result = mime_email.run(data['operation'], data['file'])",
  );
  const peer = (operation, file) => python.run({ operation, file });
  const folder = tempFolder();
  for (const [name, message, floors] of [
    ['a 50 MB message', largeMessage(), { parse: 31, emit: 14 }],
    ['a message of 5,000 parts', manyParts(), { parse: 3.5, emit: 5.6 }],
  ]) {
    const file = folder.write(name.replace(/\W+/g, '_'), message);
    for (const operation of ['parse', 'emit']) {
      await compare(`${operation === 'parse' ? 'parse' : 'parse and write'} ${name}`, {
        ours: () => ours(operation, file),
        peer: () => peer(operation, file),
        peerName: "Python's email",
        floor: floors[operation],
        bytes: message.length,
        rounds: 3,
        check: sameTree,
      });
    }
  }

  // A loaded message signed in its own header is written with its body as it came while the tree stands; the
  // tree is written again only after an edit, so writing it costs about what writing an unsigned one does.
  // Both sides load it before the rounds and time the writing alone.
  const attachment = Buffer.alloc(6_000_000, 'signed attachment \u00e9\u0000');
  const signed = Buffer.concat([
    Buffer.from('DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=sel;\r\n' +
      ' h=from:to:subject; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=; b=AAAA\r\n'),
    multipart(['Content-Type: text/plain; charset=us-ascii\r\n\r\nsigned\r\n',
      `Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n${
        attachment.toString('base64').replace(/.{72}/g, '$&\r\n')}`]),
  ]);
  const signedFile = folder.write('signed.eml', signed);
  const loaded = new quorvan.Mime();
  if (!loaded.LoadMimeBytes(signed)) throw new Error(loaded.LastErrorText);
  await compare('write a loaded 8 MB message signed in its header', {
    ours: () => (loaded.GetMimeBytes().length > 0 ? '1' : '0'),
    peer: () => peer('write-loaded', signedFile),
    peerName: "Python's email",
    bytes: signed.length,
    floor: 34,
    rounds: 5,
  });

  // What a signature in the header covers is read once for each writing of it and judged field by field
  // from there: a header of very many distinct fields beside a DomainKey signature without h=, or an h= of
  // very many names, costs about what the same header unsigned does. Both sides load the message before the
  // rounds where they time the writing alone.
  const domainKey = 'DomainKey-Signature: a=rsa-sha1; c=nofws; d=example.com; s=sel; q=dns; b=AAAA\r\n';
  const xFoo = Array.from({ length: 200_000 }, (_, i) => `X-Foo: u${i}@example.org\r\n`).join('');
  const longList = Array.from({ length: 1_000_000 }, (_, i) => `x${i.toString(36)}`).join(':');
  const ending = 'MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello\r\n';
  for (const [what, text, floors] of [
    ['200,000 fields above a DomainKey without h=', `From: a@example.com\r\n${xFoo}${domainKey}${ending}`, { bytes: 20, bd: 20 }],
    ['200,000 fields below a DomainKey without h=', `${domainKey}From: a@example.com\r\n${xFoo}${ending}`, { bytes: 20, bd: 20 }],
    ['an h= of 1,000,000 names', `DKIM-Signature: v=1; d=example.com; s=s; h=${longList}:to; bh=AA; b=AA\r\n` +
      `From: a@example.com\r\nTo: a@example.org\r\nTo: b@example.org\r\n${ending}`, { bytes: 8, bd: 8, email: 0.15 }],
  ]) {
    const bytes = Buffer.from(text, 'latin1');
    const file = folder.write('fields.eml', bytes);
    const part = new quorvan.Mime();
    if (!part.LoadMimeBytes(bytes)) throw new Error(part.LastErrorText);
    const bd = new quorvan.BinData();
    for (const [how, write] of [['bytes', () => part.GetMimeBytes().length > 0], ['bd', () => part.GetMimeBd(bd) && bd.NumBytes > 0]]) {
      await compare(`write a loaded message of ${what} (${how === 'bytes' ? 'GetMimeBytes' : 'GetMimeBd'})`, {
        ours: () => (write() ? '1' : '0'),
        peer: () => peer('write-loaded', file),
        peerName: "Python's email",
        bytes: bytes.length,
        floor: floors[how],
        rounds: 3,
      });
    }
    if (!floors.email) continue;
    await compare(`load an e-mail of ${what} and write it`, {
      ours: () => {
        const email = new quorvan.Email();
        if (!email.SetFromMimeBytes(bytes)) throw new Error(email.LastErrorText);
        return email.GetMimeBinary().length > 0 ? '1' : '0';
      },
      peer: () => peer('read-write', file),
      peerName: "Python's email",
      bytes: bytes.length,
      floor: floors.email,
      rounds: 3,
    });
  }
  // A Content-Type of many parameters that open comments no ')' closes is cut in one pass, whatever their
  // number, and one that names no boundary is given one there. Python's email (compat32: policy.default
  // recurses into each '(' and stops at its depth limit) replaces the field and reads its parameters.
  const openComments = `multipart/mixed${';('.repeat(100_000)}`;
  const typeFile = folder.write('type.txt', openComments);
  const small = new quorvan.Mime();
  if (!small.LoadMime('Content-Type: text/plain\r\n\r\nx\r\n')) throw new Error(small.LastErrorText);
  await compare('set a Content-Type of 100,000 unclosed comments (SetHeaderField)', {
    ours: () => {
      small.SetHeaderField('Content-Type', openComments);
      return small.LastMethodSuccess && small.Boundary !== '' ? '1' : '0';
    },
    peer: () => peer('set-type', typeFile),
    peerName: "Python's email",
    bytes: openComments.length,
    floor: 34,
    rounds: 5,
  });
  // A Content-Type of very many parameters on one line is written in time linear in its length: the column
  // of each piece is found without looking back along the whole line.
  const parameters = Buffer.from('From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; ' +
    `boundary=bb${'; a=b'.repeat(200_000)} \r\n\r\n--bb\r\nContent-Type: text/plain\r\n\r\nx\r\n--bb--\r\n`);
  const parametersFile = folder.write('parameters.eml', parameters);
  await compare('load and write an e-mail whose Content-Type holds 200,000 parameters (GetMime)', {
    ours: () => {
      const email = new quorvan.Email();
      if (!email.SetFromMimeBytes(parameters)) throw new Error(email.LastErrorText);
      return email.GetMime() !== null ? '1' : '0';
    },
    peer: () => peer('read-write', parametersFile),
    peerName: "Python's email",
    bytes: parameters.length,
    floor: 20,
    rounds: 3,
  });
  // A setter of one parameter over a loaded Content-Type of very many keeps the others as they stand, in time
  // linear in their number: each is looked up by its name once.
  const shortParameters = 'Content-Type: text/plain; charset=utf-8; ' +
    `${Array.from({ length: 40_000 }, (_, i) => `p${i}=v${i}`).join('; ')}\r\n\r\nbody\r\n`;
  const shortParametersFile = folder.write('short-parameters.eml', shortParameters);
  await compare('load a part whose Content-Type holds 40,000 parameters and set its charset (Charset)', {
    ours: () => {
      const part = new quorvan.Mime();
      if (!part.LoadMime(shortParameters)) throw new Error(part.LastErrorText);
      part.Charset = 'iso-8859-1';
      return part.Charset === 'iso-8859-1' ? '1' : '0';
    },
    peer: () => peer('set-charset', shortParametersFile),
    peerName: "Python's email",
    bytes: shortParameters.length,
    floor: 10,
    rounds: 3,
  });
  await python.close();
};
