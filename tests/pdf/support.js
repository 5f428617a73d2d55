'use strict';

// PDF files for the tests: small ones written here, the rest made from them by qpdf and openssl.

const fs = require('node:fs');
const { run } = require('../support');

/** A PDF with a classic cross-reference table. `objects[i]` is the text of object i + 1. */
function pdfOf(objects, { trailer = '', header = '%PDF-1.7\n%\xE2\xE3\xCF\xD3\n' } = {}) {
  let text = header;
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(text, 'latin1'));
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(text, 'latin1');
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) text += `${String(offset).padStart(10, '0')} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R ${trailer}>>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(text, 'latin1');
}

/**
 * A PDF with a cross-reference stream. `objects` maps numbers to the text of those in the file; `compressed`
 * maps numbers to [object stream, index] for those that an object stream holds.
 */
function pdfWithXrefStream(objects, compressed = {}) {
  let text = '%PDF-1.5\n';
  const rows = new Map();
  for (const [number, body] of Object.entries(objects)) {
    rows.set(Number(number), [1, Buffer.byteLength(text, 'latin1'), 0]);
    text += `${number} 0 obj\n${body}\nendobj\n`;
  }
  for (const [number, [holder, index]] of Object.entries(compressed)) rows.set(Number(number), [2, holder, index]);
  const size = Math.max(...rows.keys()) + 2;
  rows.set(size - 1, [1, Buffer.byteLength(text, 'latin1'), 0]);
  const data = Buffer.alloc(size * 7);
  for (const [number, [type, field2, field3]] of rows) {
    data[number * 7] = type;
    data.writeUInt32BE(field2, number * 7 + 1);
    data.writeUInt16BE(field3, number * 7 + 5);
  }
  const at = Buffer.byteLength(text, 'latin1');
  text += `${size - 1} 0 obj\n<< /Type /XRef /Size ${size} /W [1 4 2] /Root 1 0 R /Length ${data.length} >>\nstream\n`;
  text += `${data.toString('latin1')}\nendstream\nendobj\nstartxref\n${at}\n%%EOF\n`;
  return Buffer.from(text, 'latin1');
}

const stream = (content, extra = '') => `<< /Length ${Buffer.byteLength(content, 'latin1')} ${extra}>>\nstream\n${content}\nendstream`;

/** `pages` pages of text, and the extra objects from number 4 + pages on. */
function simplePdf(pages = 1, { catalog = '', extra = [] } = {}) {
  const first = 3;
  const kids = Array.from({ length: pages }, (_, i) => `${first + 2 * i} 0 R`).join(' ');
  const objects = [`<< /Type /Catalog /Pages 2 0 R ${catalog}>>`, `<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`];
  for (let i = 0; i < pages; i++) {
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${first + 2 * i + 1} 0 R >>`);
    objects.push(stream(`BT /F1 12 Tf 72 720 Td (Page ${i + 1}) Tj ET`));
  }
  return pdfOf([...objects, ...extra]);
}

/** Runs qpdf, which answers 3 for warnings: those count as failures here too. */
function qpdf(args) {
  return run('qpdf', args);
}

/**
 * Appends a signed revision to `base` whose signature the callback `sign(bytes)` makes over the byte ranges,
 * with openssl for instance. `fields` writes the AcroForm; the signature dictionary is object `sigNumber`.
 */
function appendSignature(base, sign, { subFilter = '/adbe.pkcs7.detached', size = 8192, mutate } = {}) {
  const text = base.toString('latin1');
  const startxref = Number(/startxref\s+(\d+)\s+%%EOF\s*$/.exec(text)[1]);
  const sizeMatch = [...text.matchAll(/\/Size (\d+)/g)].pop();
  const next = Number(sizeMatch[1]);
  const [sig, field] = [next, next + 1];
  const placeholder = `<${'0'.repeat(size * 2)}>`;
  const rangeSlot = '/ByteRange [0 0000000000 0000000000 0000000000]';
  const objects = [
    `${sig} 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter ${subFilter} ${rangeSlot} /Contents ${placeholder} /M (D:20260101000000Z) /Name (Tester) /Reason (Approval) >>\nendobj\n`,
    `${field} 0 obj\n<< /FT /Sig /T (Signature1) /V ${sig} 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 /P 3 0 R >>\nendobj\n`,
    `1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [${field} 0 R] /SigFlags 3 >> >>\nendobj\n`,
  ];
  let out = text;
  const offsets = [];
  for (const body of objects) {
    offsets.push(Buffer.byteLength(out, 'latin1'));
    out += body;
  }
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 1\n0000000000 65535 f \n1 1\n${String(offsets[2]).padStart(10, '0')} 00000 n \n${sig} 2\n`;
  out += `${String(offsets[0]).padStart(10, '0')} 00000 n \n${String(offsets[1]).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${field + 1} /Root 1 0 R /Prev ${startxref} >>\nstartxref\n${xref}\n%%EOF\n`;
  const contentsAt = out.indexOf(placeholder);
  const ranges = [0, contentsAt, contentsAt + placeholder.length, Buffer.byteLength(out, 'latin1') - contentsAt - placeholder.length];
  const rangeText = `/ByteRange [${ranges.map((n) => String(n).padStart(10, '0')).join(' ')}]`.replace('[0000000000', '[0');
  out = out.replace(rangeSlot, rangeText.padEnd(rangeSlot.length));
  const bytes = Buffer.from(out, 'latin1');
  const signed = Buffer.concat([bytes.subarray(0, ranges[1]), bytes.subarray(ranges[2])]);
  const der = sign(signed);
  if (der.length > size) throw new Error('the signature outgrew its room');
  bytes.write(der.toString('hex').toUpperCase(), contentsAt + 1, 'latin1');
  return mutate ? mutate(bytes, { ranges, contentsAt, placeholderLength: placeholder.length }) : bytes;
}

/** Appends an incremental update that writes `objects`, a map from object number to its text. */
function appendRevision(base, objects, trailer = '') {
  let out = base.toString('latin1');
  const prev = Number([...out.matchAll(/startxref\s+(\d+)/g)].pop()[1]);
  const size = Math.max(...[...out.matchAll(/\/Size (\d+)/g)].map((m) => Number(m[1])), ...Object.keys(objects).map((n) => Number(n) + 1));
  let xref = 'xref\n0 1\n0000000000 65535 f \n';
  for (const [number, body] of Object.entries(objects)) {
    xref += `${number} 1\n${String(Buffer.byteLength(out, 'latin1')).padStart(10, '0')} 00000 n \n`;
    out += `${number} 0 obj\n${body}\nendobj\n`;
  }
  const at = Buffer.byteLength(out, 'latin1');
  out += `${xref}trailer\n<< /Size ${size} /Root 1 0 R /Prev ${prev} ${trailer}>>\nstartxref\n${at}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

/** Rewrites the signature's /ByteRange in place, keeping its length. */
function setByteRange(bytes, values) {
  const text = bytes.toString('latin1');
  const match = /\/ByteRange \[[^\]]*\]/.exec(text);
  const replacement = `/ByteRange [${values.join(' ')}]`;
  if (replacement.length > match[0].length) throw new Error('the new /ByteRange is longer');
  const out = Buffer.from(bytes);
  out.write(replacement.padEnd(match[0].length), match.index, 'latin1');
  return out;
}

/** A detached CMS of `data` made by openssl; `options` are more arguments, such as ['-keyopt', 'rsa_padding_mode:pss']. */
function opensslSign(folder, cert, options = []) {
  return (data) => {
    const input = folder.write('ranges.bin', data);
    run('openssl', ['cms', '-sign', '-binary', '-in', input, '-signer', cert.path, '-inkey', cert.keyPath,
      '-outform', 'DER', '-out', folder.path('sig.der'), '-md', 'sha256', ...options]);
    return fs.readFileSync(folder.path('sig.der'));
  };
}

module.exports = { appendRevision, appendSignature, pdfWithXrefStream, setByteRange, opensslSign, pdfOf, qpdf, simplePdf, stream };
