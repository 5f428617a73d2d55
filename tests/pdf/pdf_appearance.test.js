'use strict';

// Visible signatures: pdfsig must find them valid, pdftoppm must draw them where their rectangle says,
// pdftotext must read their text back through the font's encoding, and the layer streams must hold the
// sizes of the layout.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, fails, run, runText, succeeds, tempFolder } = require('../support');
const { makeRoot } = require('../support/certificates');
const { pdfOf, qpdf, simplePdf } = require('./support');

const { Pdf, Cert, PrivateKey, JsonObject, BinData } = quorvan;

const folder = tempFolder();
const root = makeRoot();
const ann = root.issue('/CN=Ann Example/O=Example Org', { key: 'rsa' });

// Option paths with dots become nested members, as the signing options are read.
function nested(values) {
  const out = {};
  for (const [path, value] of Object.entries(values)) {
    const names = path.split('.');
    let at = out;
    for (const name of names.slice(0, -1)) at = at[name] ??= {};
    at[names.at(-1)] = value;
  }
  return out;
}

let count = 0;
function signVisible(input, values, { jpeg, who = ann } = {}) {
  const pdf = new Pdf();
  succeeds(pdf, pdf.LoadFile(input));
  const cert = new Cert();
  const key = new PrivateKey();
  assert.ok(cert.LoadFromFile(who.path) && key.LoadPemFile(who.keyPath));
  succeeds(pdf, pdf.SetSigningCert2(cert, key));
  if (jpeg) {
    const data = new BinData();
    data.AppendBinary(jpeg);
    assert.ok(pdf.SetSignatureJpeg(data));
  }
  const json = new JsonObject();
  assert.ok(json.Load(JSON.stringify(nested({ signingAlgorithm: 'pkcs1', ...values }))));
  const output = folder.path(`visible${++count}.pdf`);
  succeeds(pdf, pdf.SignPdf(json, output));
  qpdf(['--check', output]);
  return output;
}

const pdfsigVerdicts = (file) => [...runText('pdfsig', [file]).matchAll(/Signature Validation: (.*)/g)].map((m) => m[1]);

// The objects of a file as qpdf writes them with every stream decoded: number, dictionary and data.
function objectsOf(file) {
  const plain = folder.path('plain.pdf');
  qpdf(['--qdf', '--object-streams=disable', '--normalize-content=n', '--decode-level=generalized', file, plain]);
  const text = fs.readFileSync(plain, 'latin1');
  const objects = new Map();
  for (const [, number, body] of text.matchAll(/\n(\d+) 0 obj\n([\s\S]*?)\nendobj/g)) {
    const at = body.indexOf('\nstream\n');
    objects.set(Number(number), at < 0 ? { dict: body } : { dict: body.slice(0, at), data: body.slice(at + 8, body.lastIndexOf('endstream')) });
  }
  return objects;
}

// The newest signature widget, and the layers and frame of its appearance.
function appearanceOf(file) {
  const objects = objectsOf(file);
  const ref = (dict, key) => Number(new RegExp(`${key} (\\d+) 0 R`).exec(dict)?.[1]);
  const widget = [...objects.values()].filter((o) => /\/FT \/Sig/.test(o.dict)).pop();
  const numbers = (text) => text.trim().split(/\s+/).map(Number);
  const rect = numbers(/\/Rect \[([^\]]*)\]/.exec(widget.dict)[1]);
  if (!/\/AP/.test(widget.dict)) return { widget, rect };
  const top = objects.get(Number(/\/N (\d+) 0 R/.exec(widget.dict)[1]));
  const frame = objects.get(ref(top.dict, '/FRM'));
  return { widget, rect, top, frame, n0: objects.get(ref(frame.dict, '/n0')), n2: objects.get(ref(frame.dict, '/n2')), objects };
}

// Page 1 rendered in grey at 72 dots an inch, so that a pixel is a point: a function from page coordinates to
// the darkness of the pixel there.
function rendered(file) {
  const prefix = folder.path(`page${count}`);
  run('pdftoppm', ['-gray', '-r', '72', '-f', '1', '-l', '1', file, prefix]);
  const bytes = fs.readFileSync(fs.readdirSync(folder.path('')).map((n) => folder.path(n)).find((p) => p.startsWith(`${prefix}-`) && p.endsWith('.pgm')));
  const header = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.toString('latin1', 0, 32));
  const [width, height] = [Number(header[1]), Number(header[2])];
  const pixels = bytes.subarray(header[0].length);
  const ink = (x0, y0, x1, y1) => {
    let dark = 0;
    for (let y = Math.max(0, Math.floor(height - y1)); y < Math.min(height, Math.ceil(height - y0)); y++)
      for (let x = Math.max(0, Math.floor(x0)); x < Math.min(width, Math.ceil(x1)); x++) if (pixels[y * width + x] < 160) dark++;
    return dark;
  };
  return { width, height, ink };
}

const normalRect = ([a, b, c, d]) => [Math.min(a, c), Math.min(b, d), Math.max(a, c), Math.max(b, d)];

test('a default visible signature: valid for pdfsig, drawn inside its rectangle, its text readable', () => {
  const file = signVisible(folder.write('plain.pdf', simplePdf(1)), { 'appearance.text': [] });
  assert.deepEqual(pdfsigVerdicts(file), ['Signature is Valid.']);
  const { rect, n2, widget } = appearanceOf(file);
  // Top left, 10 points in and 20 down from the corner of a Letter page.
  assert.equal(rect[0], 10);
  assert.equal(rect[1], 772);
  assert.match(widget.dict, /\/DA \(\/Helvetica 0 Tf 0 Tz 0 g\)/);
  assert.match(n2.data, /\(Ann Example\) Tj\n0 -14\.39 Td\n\(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d [+-]\d\d'\d\d'\) Tj\nET\nQ\n$/);
  const page = rendered(file);
  const [x0, y0, x1, y1] = normalRect(rect);
  assert.ok(page.ink(x0, y0, x1, y1) > 50, 'the appearance is drawn');
  assert.equal(page.ink(0, 0, page.width, y0 - 2) + page.ink(x1 + 2, 0, page.width, page.height), 0, 'nothing outside it');
  const text = runText('pdftotext', ['-f', '1', '-l', '1', file, '-']);
  assert.match(text, /Ann Example/);
});

test('the layout: automatic and fitted sizes, two-decimal truncated numbers, frame and layer boxes', () => {
  const input = folder.write('layout.pdf', simplePdf(1));
  const cases = [
    // One line of ten capitals at 12 points: 10 * 25 * 12 / 36 wide, 12 * 1.45 high (17.4 just below, so 17.39).
    [{ 'appearance.text': ['AAAAAAAAAA'] }, 'q 0 0 83.33 17.39 re W n BT\n/T1_0 12.00 Tf\n0 g\n0 3.00 Td\n(AAAAAAAAAA) Tj\nET\nQ\n', '[0 0 81.33 15.39]'],
    // A box of 200 by 50 with one short line: the font fills the height and the width shrinks to the text.
    [{ 'appearance.text': ['Hi'], 'appearance.width': '200', 'appearance.height': '50' }, /^q 0 0 32\.56 50\.00 re W n BT\n\/T1_0 34\.48 Tf\n/, null],
    // Escapes, and a width under 20 is raised to 20.
    [{ 'appearance.text': ['a(b)c\\d'], 'appearance.width': '5', 'appearance.height': '30' }, /\(a\\\(b\\\)c\\\\d\) Tj/, null],
    // Without lines the text layer is empty.
    [{ 'appearance.fontScale': '20' }, /^\n?$/, null],
  ];
  for (const [values, expected, bbox] of cases) {
    const file = signVisible(input, values);
    const { n2, frame, top, rect } = appearanceOf(file);
    if (typeof expected === 'string') assert.equal(n2.data, expected, JSON.stringify(values));
    else assert.match(n2.data, expected, JSON.stringify(values));
    if (bbox) assert.ok(n2.dict.replace(/\s+/g, ' ').includes(`/BBox ${bbox.replace(/\s+/g, ' ').replace('[', '[ ').replace(']', ' ]')}`), n2.dict);
    assert.equal(/\/BBox \[([^\]]*)\]/.exec(frame.dict)[1], /\/BBox \[([^\]]*)\]/.exec(top.dict)[1]);
    assert.equal(top.data.trim(), '/FRM Do');
    assert.equal(frame.data, 'q 1 0 0 1 0 0 cm /n0 Do Q\nq 1 0 0 1 0 0 cm /n2 Do Q\n');
    assert.deepEqual(pdfsigVerdicts(file), ['Signature is Valid.']);
  }
});

test('keywords of the certificate and the signing time are expanded', () => {
  const who = root.issue('/CN=Ann/O=Example Org/C=NO', { key: 'rsa' });
  const file = signVisible(folder.write('keywords.pdf', simplePdf(1)), {
    'appearance.text': ['Signed by cert_cn on current_dt', 'cert_organization cert_country [cert_email]', 'current_timestamp_gmt', 'current_dt_local'],
  }, { who });
  const shown = [...appearanceOf(file).n2.data.matchAll(/\((.*)\) Tj/g)].map((m) => m[1]);
  assert.match(shown[0], /^Signed by Ann on \d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d [+-]\d\d'\d\d'$/);
  assert.equal(shown[1], 'Example Org NO []');
  assert.match(shown[2], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.equal(shown[3], shown[0].slice('Signed by Ann on '.length));
});

test('text beyond ASCII chooses a code page whose glyph names pdftotext reads back', () => {
  const input = folder.write('scripts.pdf', simplePdf(1));
  const cases = [
    ['Подписано', 1251, /\/afii10033/],
    ['Çağrı Подписано', 1254, /\/gbreve/],
    ['Zażółć gęślą', 1250, /\/zdotaccent/],
    ['Grüße', 1252, /\/udieresis/],
  ];
  for (const [line, codePage, glyph] of cases) {
    const file = signVisible(input, { 'appearance.text': [line] });
    const { n2, objects } = appearanceOf(file);
    const font = objects.get(Number(/\/T1_0 (\d+) 0 R/.exec(n2.dict)[1]));
    const encoding = objects.get(Number(/\/Encoding (\d+) 0 R/.exec(font.dict)[1]));
    assert.match(encoding.dict, glyph, `${codePage}`);
    // Five code pages put a blank after each high byte.
    const spaced = [1250, 1251, 1253, 1255, 1256].includes(codePage);
    assert.equal(!/[\x80-\xFF](?! )/.test(n2.data), spaced, `${codePage}`);
    const text = runText('pdftotext', ['-f', '1', '-l', '1', file, '-']).replace(/\s+/g, spaced ? '' : ' ');
    const expected = Buffer.from(line, 'latin1').length && (codePage === 1254 ? 'Çağrı' : line);
    assert.ok(text.includes(spaced ? expected.replace(/\s+/g, '') : expected), `${codePage}: ${text}`);
    assert.deepEqual(pdfsigVerdicts(file), ['Signature is Valid.']);
  }
});

test('text that needs a code page adds its font beside the form\'s own fonts', () => {
  const bytes = simplePdf(1, {
    catalog: '/AcroForm << /Fields [] /DR << /Font << /Helv 5 0 R /ZaDb 6 0 R >> >> /DA (/Helv 0 Tf 0 g) >>',
    extra: ['<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>', '<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>'],
  });
  const file = signVisible(folder.write('form-fonts.pdf', bytes), { 'appearance.text': ['Подпись'] });
  const { objects, n2 } = appearanceOf(file);
  const form = [...objects.values()].find((o) => /\/SigFlags 3/.test(o.dict));
  const fonts = /\/Font <<([\s\S]*?)>>/.exec(form.dict)[1];
  assert.deepEqual([...fonts.matchAll(/\/(\w+) \d+ 0 R/g)].map((m) => m[1]).sort(), ['Helv', 'Helv1', 'ZaDb']);
  // The text layer uses the new one, whose encoding is that of code page 1251.
  const font = objects.get(Number(/\/T1_0 (\d+) 0 R/.exec(n2.dict)[1]));
  assert.match(objects.get(Number(/\/Encoding (\d+) 0 R/.exec(font.dict)[1])).dict, /\/afii10033/);
  assert.deepEqual(pdfsigVerdicts(file), ['Signature is Valid.']);
});

test('a JPEG beside the text, and a built-in image with placement and opacity', () => {
  // A red JPEG of 120 by 60 pixels, made by pdftoppm from a page of that size.
  const red = folder.write('red.pdf', pdfOf(['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 60] /Contents 4 0 R >>', '<< /Length 22 >>\nstream\n1 0 0 rg 0 0 120 60 re f\nendstream']));
  run('pdftoppm', ['-jpeg', '-r', '72', '-singlefile', red, folder.path('red')]);
  const jpeg = fs.readFileSync(folder.path('red.jpg'));
  const file = signVisible(folder.write('jpeg.pdf', simplePdf(1)), { 'appearance.text': ['With a picture'], 'appearance.image': 'jpeg' }, { jpeg });
  const { n0, n2, objects, rect } = appearanceOf(file);
  const image = objects.get(Number(/\/Im0 (\d+) 0 R/.exec(n0.dict)[1]));
  assert.match(image.dict, /\/Subtype \/Image/);
  assert.match(image.dict, /\/Width 120/);
  assert.match(image.dict, /\/ColorSpace \/DeviceRGB/);
  // The image area is twice the height wide, and the text starts 5 points after it.
  const [, w, h] = /q\n0 0 ([\d.]+) ([\d.]+) re\nW\* n\nq\n/.exec(n0.data).map(Number);
  assert.ok(Math.abs(w - 2 * h) < 0.02, n0.data);
  assert.match(n2.data, new RegExp(`^q ${(Math.trunc((w + 5) * 100) / 100).toFixed(2)} 0 `));
  assert.deepEqual(pdfsigVerdicts(file), ['Signature is Valid.']);
  const page = rendered(file);
  const [x0, y0, , y1] = normalRect(rect);
  assert.ok(page.ink(x0 + 2, y0 + 2, x0 + w - 4, y1 - 4) > 150, 'the picture is drawn');

  const icon = signVisible(folder.write('icon.pdf', simplePdf(1)), {
    'appearance.text': ['Approved'], 'appearance.image': 'Blue-Check-Mark', 'appearance.imagePlacement': 'right', 'appearance.imageOpacity': '-40',
  });
  const drawn = appearanceOf(icon);
  assert.match(drawn.n0.dict.replace(/\s+/g, ''), /\/ExtGState<<\/GS0<<\/CA0\.40\/Type\/ExtGState\/ca0\.40>>>>/);
  assert.match(drawn.n0.data, / cm\n\/GS0 gs\n 0\.203922 0\.572549 0\.964706 rg 0 39\.66 m 17\.012 39\.434 l /);
  assert.match(drawn.n0.data, / 0 39\.66 m f\*\nQ\nQ\n$/);
  // On the right, the text starts at 0.
  assert.match(drawn.n2.data, /^q 0\.00 0 /);
  assert.deepEqual(pdfsigVerdicts(icon), ['Signature is Valid.']);
});

test('every built-in image draws something of its own', () => {
  const names = ['green-check-green-circle', 'application-approved', 'application-rejected', 'document-accepted', 'approved',
    'blue-check-mark', 'green-check-mark', 'green-check-grey-circle', 'red-x-red-circle', 'rejected', 'result-failure',
    'result-pass', 'signature', 'document-check', 'document-x', 'red-x-grey-circle'];
  const input = folder.write('icons.pdf', simplePdf(1));
  const drawings = new Set();
  for (const name of names) {
    const file = signVisible(input, { 'appearance.image': name, 'appearance.width': '100', 'appearance.height': '100' });
    const { n0, rect } = appearanceOf(file);
    drawings.add(n0.data.replace(/^[\s\S]*? cm\n/, '').replace(/(\d+\.\d+) (\d+\.\d+) (\d+\.\d+) rg/, ''));
    const [x0, y0, x1, y1] = normalRect(rect);
    assert.ok(rendered(file).ink(x0, y0, x1, y1) > 100, name);
  }
  // Two check marks share a drawing and differ in colour only.
  assert.equal(drawings.size, names.length - 1);
});

test('positions: right and bottom on a smaller inherited page box, under an earlier signature, invisible', () => {
  // The page inherits an A6 /MediaBox from its parent.
  const small = pdfOf(['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 298 420] >>',
    '<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>', '<< /Length 0 >>\nstream\n\nendstream']);
  const corner = signVisible(folder.write('small.pdf', small), { 'appearance.text': ['Corner'], 'appearance.x': 'right', 'appearance.y': 'bottom' });
  const placed = normalRect(appearanceOf(corner).rect);
  assert.ok(placed[2] <= 298 - 10 + 1 && placed[2] > 250, `${placed}`);
  assert.ok(placed[1] >= 19 && placed[1] < 30, `${placed}`);
  const page = rendered(corner);
  assert.ok(page.ink(...placed) > 20);

  const under = signVisible(corner, { 'appearance.text': ['Below'], 'appearance.y': 'under' });
  const second = normalRect(appearanceOf(under).rect);
  assert.ok(second[3] <= placed[1] + 0.01 && Math.abs(second[0] - placed[0]) < 0.1, `${second} under ${placed}`);
  assert.deepEqual(pdfsigVerdicts(under), ['Signature is Valid.', 'Signature is Valid.']);

  const hidden = signVisible(folder.write('hidden.pdf', simplePdf(1)), { invisibleSignature: true });
  const { widget, rect } = appearanceOf(hidden);
  assert.deepEqual(rect, [0, 0, 0, 0]);
  assert.ok(!/\/AP|\/DA/.test(widget.dict));
  assert.deepEqual(pdfsigVerdicts(hidden), ['Signature is Valid.']);
});

test('filling an empty field keeps its name, page, flags and look, and takes its rectangle', () => {
  const bytes = simplePdf(1, {
    catalog: '/AcroForm << /Fields [5 0 R] /DR << /Font << /Helv 6 0 R >> >> >>',
    extra: ['<< /FT /Sig /T (Empty) /Type /Annot /Subtype /Widget /Rect [100 100 300 150] /P 3 0 R /F 4 /MK << /BG [1 1 0] >> /TU (Sign here) >>',
      '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'],
  });
  const file = signVisible(folder.write('empty.pdf', bytes), { 'appearance.fillUnsignedSignatureField': true, 'appearance.text': ['Filled'] });
  const { widget, rect, n2 } = appearanceOf(file);
  assert.match(widget.dict, /\/T \(Empty\)/);
  assert.match(widget.dict, /\/F 4\b/);
  assert.match(widget.dict, /\/BG \[\s*1\s+1\s+0\s*\]/);
  assert.ok(!/Sign here/.test(widget.dict));
  assert.deepEqual(rect.slice(0, 2), [100, 100]);
  // The form's own Helvetica serves the text.
  assert.match(n2.dict, /\/T1_0 \d+ 0 R/);
  assert.match(runText('pdfsig', [file]), /Signature Field Name: Empty/);
  assert.deepEqual(pdfsigVerdicts(file), ['Signature is Valid.']);
});

test('an image that cannot be drawn fails the signing', () => {
  const pdf = new Pdf();
  succeeds(pdf, pdf.LoadFile(folder.write('no-image.pdf', simplePdf(1))));
  const cert = new Cert();
  const key = new PrivateKey();
  assert.ok(cert.LoadFromFile(ann.path) && key.LoadPemFile(ann.keyPath));
  succeeds(pdf, pdf.SetSigningCert2(cert, key));
  const json = new JsonObject();
  json.UpdateString('appearance.image', 'my-logo');
  fails(pdf, pdf.SignPdf(json, folder.path('none.pdf')), 'no JPEG was set');
  const junk = new BinData();
  junk.AppendEncoded('not a jpeg', 'ascii');
  pdf.SetSignatureJpeg(junk);
  fails(pdf, pdf.SignPdf(json, folder.path('none.pdf')), 'Unable to parse JPEG.');
  assert.equal(fs.existsSync(folder.path('none.pdf')), false);
});
