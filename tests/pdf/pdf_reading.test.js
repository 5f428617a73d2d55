'use strict';

// Loading PDF files that qpdf writes in each of its forms, and files damaged on purpose.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, fails, succeeds, tempFolder } = require('../support');
const { appendRevision, appendSignature, pdfOf, pdfWithXrefStream, qpdf, simplePdf, stream } = require('./support');

const { Pdf, BinData, JsonObject } = quorvan;

const fromHex = (text) => Buffer.from(text.replace(/^<|>$/g, ''), 'hex').toString('latin1');

function loaded(bytes) {
  const pdf = new Pdf();
  const data = new BinData();
  data.AppendBinary(bytes);
  succeeds(pdf, pdf.LoadBd(data));
  return pdf;
}

function refused(bytes, reason) {
  const pdf = new Pdf();
  const data = new BinData();
  data.AppendBinary(bytes);
  fails(pdf, pdf.LoadBd(data), reason);
  return pdf;
}

// The signature dictionary as the verifier shows it; its strings were decrypted when the file was encrypted.
function signatureStrings(pdf) {
  const json = new JsonObject();
  pdf.VerifySignature(0, json);
  const text = (name) => {
    const value = json.StringOf(`signatureDictionary./${name}`);
    return value.startsWith('<') ? fromHex(value) : value;
  };
  return { name: text('Name'), reason: text('Reason') };
}

test('reads every form that qpdf writes, encrypted ones with an empty user password', () => {
  const folder = tempFolder();
  const unsigned = appendSignature(simplePdf(3), () => Buffer.from('3003020100', 'hex'));
  const source = folder.write('source.pdf', unsigned);
  const forms = [
    [],
    ['--object-streams=generate'],
    ['--linearize'],
    ['--linearize', '--object-streams=generate'],
    ['--allow-weak-crypto', '--encrypt', '', 'owner', '40', '--'],
    ['--allow-weak-crypto', '--object-streams=generate', '--encrypt', '', 'owner', '128', '--use-aes=n', '--'],
    ['--object-streams=generate', '--encrypt', '', 'owner', '128', '--use-aes=y', '--'],
    ['--object-streams=generate', '--encrypt', '', 'owner', '256', '--'],
    ['--object-streams=generate', '--encrypt', '', 'owner', '256', '--cleartext-metadata', '--'],
  ];
  for (const form of forms) {
    const target = folder.path('out.pdf');
    qpdf([source, ...form, target]);
    const pdf = new Pdf();
    assert.ok(pdf.LoadFile(target), `${form.join(' ')}\n${pdf.LastErrorText}`);
    assert.equal(pdf.NumPages, 3, form.join(' '));
    assert.equal(pdf.NumSignatures, 1, form.join(' '));
    assert.deepEqual(signatureStrings(pdf), { name: 'Tester', reason: 'Approval' }, form.join(' '));
  }
});

test('a user password other than the empty one leaves the strings as stored', () => {
  const folder = tempFolder();
  const source = folder.write('source.pdf', appendSignature(simplePdf(1), () => Buffer.from('3003020100', 'hex')));
  qpdf([source, '--encrypt', 'secret', 'owner', '256', '--', folder.path('locked.pdf')]);
  const pdf = new Pdf();
  succeeds(pdf, pdf.LoadFile(folder.path('locked.pdf')));
  assert.match(pdf.LastErrorText, /The user password is incorrect\./);
  assert.notEqual(signatureStrings(pdf).name, 'Tester');
});

test('syntax: white space, line ends after "stream", empty streams, continued strings, "trailer<<"', () => {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>',
    '<</Type/Pages/Kids[3 0 R]\f/Count 1>>',
    '<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>',
    '<< /Length 0 >>\r\nstream\r\n\r\nendstream',
    '<< /FT /Sig /V 6 0 R /P 3 0 R >>',
    '<<\0/Type /Sig /ByteRange [0 1 2 3] /Contents <00> /Name (Te\\\nster) /Reason (Appr\\157val) >>',
  ];
  const bytes = pdfOf(objects);
  const pdf = loaded(Buffer.from(bytes.toString('latin1').replace('trailer\n<<', 'trailer<<'), 'latin1'));
  assert.equal(pdf.NumPages, 1);
  assert.deepEqual(signatureStrings(pdf), { name: 'Tester', reason: 'Approval' });
});

test('fields under /Kids count, with /FT inherited from their parent', () => {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R >>',
    '<< /FT /Sig /T (group) /Kids [5 0 R 6 0 R] >>',
    '<< /Parent 4 0 R /V 7 0 R /P 3 0 R >>',
    '<< /Parent 4 0 R /P 3 0 R >>',
    '<< /Type /Sig /ByteRange [0 1 2 3] /Contents <00> >>',
  ];
  assert.equal(loaded(pdfOf(objects)).NumSignatures, 1);
});

test('an update that frees an object hides its older copy', () => {
  const updated = appendRevision(simplePdf(2), { 2: '<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>' });
  assert.equal(loaded(updated).NumPages, 2);
  // The newest section frees page 5, which an older one still has.
  const text = updated.toString('latin1').replace(/(xref\n0 1\n0000000000 65535 f \n)(2 1\n\d+ 00000 n \n)(trailer)(?![\s\S]*\nxref\n)/, '$1$25 1\n0000000000 00001 f \n$3');
  assert.equal(loaded(Buffer.from(text, 'latin1')).NumPages, 0);
});

test('a hybrid file\'s /XRefStm adds the objects that its table lacks', () => {
  const parts = ['%PDF-1.5\n'];
  const offsets = {};
  const add = (number, body) => {
    offsets[number] = Buffer.byteLength(parts.join(''), 'latin1');
    parts.push(`${number} 0 obj\n${body}\nendobj\n`);
  };
  add(1, '<< /Type /Catalog /Pages 2 0 R >>');
  add(2, '<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>');
  add(3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>');
  add(4, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>');
  const row = Buffer.from([1, 0, 0, 0, 0, 0, 0]);
  row.writeUInt32BE(offsets[4], 1);
  const streamAt = Buffer.byteLength(parts.join(''), 'latin1');
  parts.push(`5 0 obj\n<< /Type /XRef /Size 6 /W [1 4 2] /Index [4 1] /Length ${row.length} >>\nstream\n${row.toString('latin1')}\nendstream\nendobj\n`);
  const tableAt = Buffer.byteLength(parts.join(''), 'latin1');
  const entry = (offset) => `${String(offset).padStart(10, '0')} 00000 n \n`;
  parts.push(`xref\n0 4\n0000000000 65535 f \n${entry(offsets[1])}${entry(offsets[2])}${entry(offsets[3])}5 1\n${entry(streamAt)}`);
  parts.push(`trailer\n<< /Size 6 /Root 1 0 R /XRefStm ${streamAt} >>\nstartxref\n${tableAt}\n%%EOF\n`);
  const folder = tempFolder();
  const file = folder.write('hybrid.pdf', Buffer.from(parts.join(''), 'latin1'));
  qpdf(['--check', file]);
  assert.equal(loaded(require('node:fs').readFileSync(file)).NumPages, 2);
});

test('the caller\'s BinData stays as it was', () => {
  const bytes = simplePdf(1);
  const data = new BinData();
  data.AppendBinary(bytes);
  const pdf = new Pdf();
  succeeds(pdf, pdf.LoadBd(data));
  assert.deepEqual(data.GetBinary(), bytes);
});

test('hostile files fail with a reason, without hanging or crashing', () => {
  // A section whose /Prev names itself.
  const selfLoop = (() => {
    const objects = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [] /Count 0 >>'];
    const xref = /startxref\n(\d+)/.exec(pdfOf(objects).toString('latin1'))[1];
    return pdfOf(objects, { trailer: `/Prev ${xref} ` });
  })();
  const cases = [
    ['a /Prev loop', selfLoop, 'loop back on themselves'],
    ['a claimed count beyond the file', Buffer.from(simplePdf(1).toString('latin1').replace('xref\n0 5', 'xref\n0 99999999'), 'latin1'), 'more entries than the file holds'],
    ['no startxref', Buffer.from('%PDF-1.4\n1 0 obj << >> endobj\n'), 'startxref'],
    ['not a PDF', Buffer.from('hello'), 'PDF does not begin with %PDF-'],
    ['a startxref beyond the file', Buffer.from(simplePdf(1).toString('latin1').replace(/startxref\n\d+/, 'startxref\n99999999'), 'latin1'), 'beyond the file'],
  ];
  for (const [what, bytes, reason] of cases) {
    const pdf = new Pdf();
    const data = new BinData();
    data.AppendBinary(bytes);
    assert.equal(pdf.LoadBd(data), false, what);
    assert.ok(pdf.LastErrorText.includes(reason), `${what}\n${pdf.LastErrorText}`);
  }

  // Object streams: one whose /Length lies inside itself, and an entry claiming a stream that is no stream.
  const catalog = { 1: '<< /Type /Catalog /Pages 2 0 R >>', 2: '<< /Type /Pages /Kids [3 0 R] /Count 1 >>' };
  const objStm = (length, body = '3 0 << /Type /Page >>') => `<< /Type /ObjStm /N 1 /First 4 /Length ${length} >>\nstream\n${body}\nendstream`;
  const streamCases = [
    ['a /Length inside its own object stream', pdfWithXrefStream({ ...catalog, 5: objStm('7 0 R') }, { 3: [5, 0], 7: [5, 1] }), 0],
    ['an object stream that holds itself', pdfWithXrefStream({ ...catalog }, { 3: [5, 0], 5: [5, 1] }), 0],
    ['a sound object stream', pdfWithXrefStream({ ...catalog, 5: objStm(21) }, { 3: [5, 0] }), 1],
  ];
  for (const [what, bytes, pages] of streamCases) assert.equal(loaded(bytes).NumPages, pages, what);

  const objectCases = [
    ['a /Length that refers to its own stream', ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>', '<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>', stream('x').replace(/\/Length 1/, '/Length 4 0 R')]],
    ['a page tree with a cycle', ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>', '<< /Type /Pages /Kids [2 0 R] >>']],
    ['deep nesting', ['<< /Type /Catalog /Pages 2 0 R >>', `<< /Type /Pages /Kids [3 0 R] /X ${'['.repeat(5000)}${']'.repeat(5000)} >>`, '<< /Type /Page >>']],
  ];
  for (const [what, objects] of objectCases) {
    const pdf = new Pdf();
    const data = new BinData();
    data.AppendBinary(pdfOf(objects));
    pdf.LoadBd(data);
    assert.ok(pdf.NumPages <= 1, what);
  }
});

test('a page tree that loops or repeats a node gives the pages it reaches, each once', () => {
  const folder = tempFolder();
  const page = (parent) => `<< /Type /Page /Parent ${parent} 0 R /MediaBox [0 0 612 792] >>`;
  const catalog = '<< /Type /Catalog /Pages 2 0 R >>';
  // What qpdf says of each file, and the page objects that the tree reaches.
  const cases = [
    ['a repeated page', [catalog, '<< /Type /Pages /Kids [3 0 R 3 0 R 4 0 R] /Count 3 >>', page(2), page(2)], /appears more than once/, 2],
    ['a loop back to the root', [catalog, '<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>', page(2),
      '<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 5 0 R] /Count 1 >>', page(4)], /Loop detected/, 2],
    ['a repeated branch', [catalog, '<< /Type /Pages /Kids [4 0 R 4 0 R] /Count 4 >>', page(4),
      '<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 5 0 R] /Count 2 >>', page(4)], /Loop detected/, 2],
    ['a root that is its own kid', [catalog, '<< /Type /Pages /Kids [2 0 R] /Count 1 >>'], /Loop detected/, 0],
  ];
  for (const [what, objects, damage, pages] of cases) {
    const file = folder.write(`${pages}-${what}.pdf`, pdfOf(objects));
    const check = require('node:child_process').spawnSync('qpdf', ['--check', file]);
    assert.notEqual(check.status, 0, what);
    assert.match(check.stdout.toString() + check.stderr.toString(), damage, what);
    const pdf = new Pdf();
    succeeds(pdf, pdf.LoadFile(file));
    assert.equal(pdf.NumPages, pages, what);
    assert.match(pdf.LastErrorText, /holds a node more than once/, what);
  }
  // A sound tree counts as qpdf counts it, and logs nothing of the kind.
  const sound = folder.write('sound.pdf', simplePdf(3));
  const pdf = new Pdf();
  succeeds(pdf, pdf.LoadFile(sound));
  assert.equal(pdf.NumPages, Number(qpdf(['--show-npages', sound]).toString().trim()));
  assert.doesNotMatch(pdf.LastErrorText, /more than once/);
});
