'use strict';

// Email against Python's email: loading a large message and extracting its attachments, and loading many
// small messages. Python stays up across rounds with bench/email_python.py imported, and times each run of its
// work itself. The large message is read from its file within the time on both sides; the small ones are in
// memory on both.
const path = require('node:path');
const { compare, pythonPeer } = require('./harness');
const { quorvan, tempFolder } = require('../tests/support');

const base64Lines = (bytes) => bytes.toString('base64').replace(/.{76}/g, '$&\r\n');

function message(subject, attachments) {
  const boundary = '------------010203040506070809000102';
  const parts = [`Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nGrüße ${subject}\r\n`];
  attachments.forEach((bytes, i) =>
    parts.push(
      'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n' +
        `Content-Disposition: attachment; filename="part${i}.bin"\r\n\r\n${base64Lines(bytes)}`,
    ),
  );
  const body = parts.map((part) => `--${boundary}\r\n${part}\r\n`).join('');
  return Buffer.from(
    `From: a@example.org\r\nTo: b@example.org\r\nSubject: ${subject}\r\nMIME-Version: 1.0\r\n` +
      `Content-Type: multipart/mixed; boundary="${boundary}"\r\n\r\n${body}--${boundary}--\r\n`,
  );
}

function attachmentBytes(email) {
  let size = 0;
  for (let i = 0; i < email.NumAttachments; i++) size += email.GetAttachmentData(i).length;
  return size;
}

module.exports = async () => {
  const python = await pythonPeer(
    `import sys\nsys.path.insert(0, ${JSON.stringify(__dirname)})\nimport email_python`,
    "result = email_python.run(data['operation'], data['file'])",
  );
  const peer = (operation, file) => python.run({ operation, file });
  const folder = tempFolder();
  const large = message('large', [0, 1, 2].map((i) => Buffer.alloc(7_500_000, `attachment ${i} \u00e9\u0000\u00ff`)));
  const largeFile = folder.write('large.eml', large);
  await compare('load a 30 MB e-mail and extract its attachments', {
    ours: () => {
      const email = new quorvan.Email();
      if (!email.LoadEml(largeFile)) throw new Error(email.LastErrorText);
      return `1 ${attachmentBytes(email)}`;
    },
    peer: () => peer('large', largeFile),
    peerName: "Python's email",
    bytes: large.length,
    floor: 14,
    rounds: 3,
  });

  await compare('load and save a 30 MB e-mail', {
    ours: () => {
      const email = new quorvan.Email();
      if (!email.LoadEml(largeFile)) throw new Error(email.LastErrorText);
      return email.GetMimeBinary().length > 0 ? '1' : '0';
    },
    peer: () => peer('write-large', largeFile),
    peerName: "Python's email",
    bytes: large.length,
    floor: 12,
    rounds: 3,
  });

  // A received message signed in its own header goes out with its body as it came, while nothing that its
  // writing shows has changed: writing it must cost about what writing an unsigned one does. Both sides load
  // it before the rounds and time the writing alone.
  const signed = Buffer.concat([
    Buffer.from('DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=sel;\r\n' +
      ' h=from:to:subject; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=; b=AAAA\r\n'),
    message('signed', [Buffer.alloc(6_000_000, 'signed attachment \u00e9\u0000')]),
  ]);
  const signedFile = folder.write('signed.eml', signed);
  const loaded = new quorvan.Email();
  if (!loaded.SetFromMimeBytes(signed)) throw new Error(loaded.LastErrorText);
  await compare('write a loaded 8 MB e-mail signed in its header', {
    ours: () => (loaded.GetMimeBinary().length > 0 ? '1' : '0'),
    peer: () => peer('write-loaded', signedFile),
    peerName: "Python's email",
    bytes: signed.length,
    floor: 7,
    rounds: 5,
  });

  // A text result of such a message whose body is 8-bit text gives that body as it came, once it has read it
  // whole in its charset: that reading is done once for the body that was kept, not at each writing. Python
  // gives the text of the same message, parsed before the rounds.
  const line = 'signed text caf\u00e9 \u65e5\u672c 0123456789 abcdefghijklmnopqrstuvwxyz\r\n';
  const signedText = Buffer.concat([
    Buffer.from('DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=sel;\r\n' +
      ' h=from:to:subject; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=; b=AAAA\r\n'),
    Buffer.from('From: a@example.org\r\nTo: b@example.org\r\nSubject: text\r\nMIME-Version: 1.0\r\n' +
      'Content-Type: multipart/mixed; boundary="B"\r\n\r\n--B\r\nContent-Type: text/plain; charset=utf-8\r\n' +
      `Content-Transfer-Encoding: 8bit\r\n\r\n${line.repeat(Math.ceil(8e6 / Buffer.byteLength(line)))}--B--\r\n`),
  ]);
  const signedTextFile = folder.write('signed-text.eml', signedText);
  const loadedText = new quorvan.Email();
  if (!loadedText.SetFromMimeBytes(signedText)) throw new Error(loadedText.LastErrorText);
  await compare('text of a loaded 8 MB e-mail signed in its header, its body 8-bit text', {
    ours: () => (loadedText.GetMime()?.length > 0 ? '1' : '0'),
    peer: () => peer('text-loaded', signedTextFile),
    peerName: "Python's email",
    bytes: signedText.length,
    rounds: 5,
  });

  // Its XML form read back: the body that it came with is kept only where the tree writes the same body, which
  // the load checks. Python reads and writes the MIME of the same message.
  const signedXml = loaded.GetXml();
  await compare('load a signed 8 MB e-mail from its XML form and write it', {
    ours: () => {
      const email = new quorvan.Email();
      if (!email.SetFromXmlText(signedXml)) throw new Error(email.LastErrorText);
      return email.GetMimeBinary().length > 0 ? '1' : '0';
    },
    peer: () => peer('write-large', signedFile),
    peerName: "Python's email",
    bytes: signed.length,
    floor: 1.5,
    rounds: 5,
  });

  // The MIME object's XML form of the same message, read back the same way.
  const signedPart = new quorvan.Mime();
  if (!signedPart.LoadMimeBytes(signed)) throw new Error(signedPart.LastErrorText);
  const signedPartXml = signedPart.GetXml();
  await compare('load a signed 8 MB MIME message from its XML form and write it', {
    ours: () => {
      const part = new quorvan.Mime();
      if (!part.LoadXml(signedPartXml)) throw new Error(part.LastErrorText);
      return part.GetMimeBytes().length > 0 ? '1' : '0';
    },
    peer: () => peer('write-large', signedFile),
    peerName: "Python's email",
    bytes: signed.length,
    floor: 0.8,
    rounds: 5,
  });

  // Very many fields that a signature covers: the To fields below a DomainKey signature without h= stay
  // apart, and the fields above one are judged by it too. Each field is judged without a pass over the whole
  // header, so this costs about what the same header unsigned does. Python reads and writes the same message.
  const fieldsOf = (count, line) => Array.from({ length: count }, (_, i) => line(i)).join('');
  const domainKey = 'DomainKey-Signature: a=rsa-sha1; q=dns; c=simple; d=example.com; s=sel;\r\n b=AAAA\r\n';
  const ending = 'From: a@example.org\r\nSubject: fields\r\n\r\nbody\r\n';
  for (const [what, text] of [
    ['100,000 To fields below a DomainKey signature without h=', domainKey + fieldsOf(100_000, (i) => `To: u${i}@example.org\r\n`) + ending],
    ['80,000 fields above a DomainKey signature without h=', fieldsOf(80_000, (i) => `X-Foo: ${i}\r\n`) + domainKey + ending],
  ]) {
    const bytes = Buffer.from(text, 'latin1');
    const file = folder.write('fields.eml', bytes);
    await compare(`load an e-mail of ${what} and write it`, {
      ours: () => {
        const email = new quorvan.Email();
        if (!email.SetFromMimeBytes(bytes)) throw new Error(email.LastErrorText);
        return email.GetMimeBinary().length > 0 ? '1' : '0';
      },
      peer: () => peer('write-large', file),
      peerName: "Python's email",
      bytes: bytes.length,
      rounds: 3,
    });
  }

  // Attached messages one inside the other, read in the caller's charset for unlabelled text: each level is
  // read and written again once, its bytes held once. Python reads and writes the same message.
  let deep = `Subject: d\r\nContent-Type: text/plain\r\n\r\n${'caf\xe9 au lait\r\n'.repeat(700_000)}`;
  for (let level = 0; level < 40; level++) deep = `Subject: c${level}\r\nContent-Type: message/rfc822\r\n\r\n${deep}`;
  const deepBytes = Buffer.from(deep, 'latin1');
  const deepFile = folder.write('deep.eml', deepBytes);
  await compare('load a 10 MB e-mail 40 attached messages deep in a given charset and write it', {
    ours: () => {
      const email = new quorvan.Email();
      if (!email.SetFromMimeBytes2(deepBytes, 'windows-1252')) throw new Error(email.LastErrorText);
      return email.GetMimeBinary().length > 0 ? '1' : '0';
    },
    peer: () => peer('write-large', deepFile),
    peerName: "Python's email",
    bytes: deepBytes.length,
    rounds: 3,
  });

  // Many attachments in one message: reading each by its index must not walk the tree each time.
  const many = message('many attachments', Array.from({ length: 3000 }, (_, i) => Buffer.from(`attachment ${i}`)));
  const manyFile = folder.write('many-attachments.eml', many);
  await compare('load an e-mail with 3,000 attachments and extract them', {
    ours: () => {
      const email = new quorvan.Email();
      if (!email.LoadEml(manyFile)) throw new Error(email.LastErrorText);
      return `1 ${attachmentBytes(email)}`;
    },
    peer: () => peer('large', manyFile),
    peerName: "Python's email",
    floor: 26,
    rounds: 3,
  });

  const small = Array.from({ length: 5000 }, (_, i) => message(`message ${i}`, [Buffer.from(`small ${i} `.repeat(40))]));
  const smallFile = folder.write('small.eml', Buffer.concat(small.flatMap((m, i) => (i ? [Buffer.from('\x00\r\n'), m] : [m]))));
  await compare('load 5,000 small e-mails', {
    ours: () => {
      let size = 0;
      const email = new quorvan.Email();
      for (const mime of small) {
        if (!email.SetFromMimeBytes(mime)) throw new Error(email.LastErrorText);
        size += attachmentBytes(email);
      }
      return `${small.length} ${size}`;
    },
    peer: () => peer('many', smallFile),
    peerName: "Python's email",
    floor: 48,
    rounds: 3,
  });

  // A bundle of them: added, written as XML and read back, against Python reading and writing each message.
  await compare('save and load a bundle of 5,000 small e-mails', {
    ours: () => {
      const bundle = new quorvan.EmailBundle();
      const email = new quorvan.Email();
      for (const mime of small) {
        email.SetFromMimeBytes(mime);
        bundle.AddEmail(email);
      }
      const again = new quorvan.EmailBundle();
      again.LoadXmlString(bundle.GetXml());
      return String(again.MessageCount);
    },
    peer: () => peer('write-many', smallFile),
    peerName: "Python's email",
    floor: 11,
    rounds: 3,
  });
  // HTML bodies: the head is read and given its charset META in a time that grows with the page, for an
  // ordinary 1 MB page and for one whose script the page leaves open (html5lib's time for that one grows
  // faster than the page, so it is small, as is the nested one). html5lib builds the same page's tree.
  const pages = {
    'a 1 MB HTML body': `<html><head><title>t</title></head><body>${
      '<p class="x">caf\u00e9 <a href="/a">link</a> <b>bold</b></p>\n'.repeat(20_000)}</body></html>`,
    'a 120 KB HTML body whose script is left open': `<html><head><script><!--<script>${'</script x'.repeat(12_000)}`,
    // Each div opens inside the MathML of the one before, whose SVG and MathML it ends: the walk keeps a
    // short stack, where html5lib's scope checks grow with the depth.
    'a body of 2,000 nested div, svg and math elements': `<html><head><title>t</title></head><body>${
      '<div><svg><math>'.repeat(2_000)}x</body></html>`,
  };
  for (const [name, page] of Object.entries(pages)) {
    const pageFile = folder.write('page.html', page);
    await compare(`set and write ${name}`, {
      ours: () => {
        const email = new quorvan.Email();
        email.Charset = 'iso-8859-1';
        email.SetHtmlBody(page);
        return email.GetMime() ? '1' : '0';
      },
      peer: () => peer('parse-html', pageFile),
      peerName: 'html5lib',
      bytes: page.length,
      rounds: 3,
    });
  }
  await python.close();
};
