'use strict';

// XMP in JPEG and TIFF files, against exiftool and the tools of libjpeg and libtiff.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, tempFolder, runText } = require('../../support');
const { load } = require('../xml/support');

const { Xmp } = quorvan;

function workshop() {
  const at = tempFolder().path;
  const pixels = Buffer.from(Array.from({ length: 40 * 36 * 3 }, (_, i) => (i * 7) % 251));
  fs.writeFileSync(at('in.ppm'), Buffer.concat([Buffer.from('P6 40 36 255\n'), pixels]));
  runText('cjpeg', ['-outfile', at('plain.jpg'), at('in.ppm')]);
  runText('ppm2tiff', [at('in.ppm'), at('plain.tif')]);
  return at;
}

function pixelsOf(file) {
  if (file.endsWith('.jpg')) runText('djpeg', ['-outfile', `${file}.raw`, file]);
  else runText('tiff2rgba', ['-c', 'none', file, `${file}.raw`]);
  return fs.readFileSync(`${file}.raw`);
}

function loadBuffer(bytes, type) {
  const xmp = new Xmp();
  assert.ok(xmp.LoadFromBuffer(bytes, type), xmp.LastErrorText);
  return xmp;
}

function append(xmp, format) {
  const document = xmp.NewXmp();
  assert.ok(xmp.AddSimpleStr(document, 'dc:format', format) && xmp.Append(document));
}

const formats = (xmp) => Array.from({ length: xmp.NumEmbedded }, (_, i) => xmp.GetSimpleStr(xmp.GetEmbedded(i), 'dc:format'));

// A little-endian file with one directory of [tag, type, count, value], at offset 8.
function tiffOf(entries, next = 0) {
  const bytes = Buffer.alloc(14 + 12 * entries.length);
  bytes.write('II*\0\x08', 'latin1');
  bytes.writeUInt16LE(entries.length, 8);
  entries.forEach(([tag, type, count, value], i) => {
    bytes.writeUInt16LE(tag, 10 + 12 * i);
    bytes.writeUInt16LE(type, 12 + 12 * i);
    bytes.writeUInt32LE(count, 14 + 12 * i);
    bytes.writeUInt32LE(value, 18 + 12 * i);
  });
  bytes.writeUInt32LE(next, bytes.length - 4);
  return bytes;
}

test('edits what exiftool wrote, and leaves pixels and Exif intact', () => {
  const at = workshop();
  fs.copyFileSync(at('plain.jpg'), at('photo.jpg'));
  runText('tiffcp', ['-L', '-r', '4', at('plain.tif'), at('strips.tif')]);
  runText('tiffcp', ['-B', '-t', '-w', '16', '-l', '16', '-c', 'lzw', at('plain.tif'), at('plain.tif'), at('tiles.tif')]);
  const files = ['photo.jpg', 'strips.tif', 'tiles.tif'].map((name) => at(name));
  const tags = ['-XMP-dc:Subject=a', '-XMP-dc:Subject=b', '-ExifIFD:ISO=200', '-GPSAltitude=12.5', '-InteropIndex=R98'];
  runText('exiftool', ['-q', '-n', '-overwrite_original', ...tags, ...files]);

  for (const file of files) {
    const pixels = pixelsOf(file);
    const xmp = new Xmp();
    assert.ok(xmp.LoadAppFile(file), xmp.LastErrorText);
    const document = xmp.GetEmbedded(0);
    assert.equal(xmp.GetArray(document, 'dc:subject').GetString(1), 'b');

    xmp.AddSimpleStr(document, 'dc:subject', 'é & c');
    xmp.AddSimpleStr(document, 'photoshop:City', 'Oslo');
    assert.ok(xmp.SaveAppFile(file), xmp.LastErrorText);
    assert.ok(pixelsOf(file).equals(pixels), file);
  }

  const wanted = { Subject: ['a', 'b', 'é & c'], City: 'Oslo', ISO: 200, GPSAltitude: 12.5, InteropIndex: 'R98' };
  const seen = runText('exiftool', ['-j', '-n', '-Warning', ...Object.keys(wanted).map((tag) => `-${tag}`), ...files]);
  assert.deepEqual(JSON.parse(seen), files.map((SourceFile) => ({ SourceFile, ...wanted })));
});

test('adds and removes packets, however often it saves', () => {
  const at = workshop();

  for (const type of ['jpg', 'tif']) {
    const file = at(`out.${type}`);
    const adding = loadBuffer(fs.readFileSync(at(`plain.${type}`)), ` ${type.toUpperCase()} `);
    append(adding, 'old');
    assert.ok(adding.SaveAppFile(file));
    assert.equal(runText('exiftool', ['-s3', '-Warning', '-XMP:Format', file]).trim(), 'old');

    const inMemory = loadBuffer(fs.readFileSync(file), type);
    const onDisk = new Xmp();
    assert.ok(onDisk.LoadAppFile(file));
    for (const xmp of [inMemory, onDisk]) {
      xmp.RemoveAllEmbedded();
      append(xmp, 'first');
      append(xmp, 'second');
    }

    const saved = inMemory.SaveToBuffer();
    assert.deepEqual(formats(loadBuffer(saved, type)), ['first', 'second']);
    assert.ok(inMemory.SaveToBuffer().equals(saved));
    assert.ok(onDisk.SaveAppFile(file) && onDisk.SaveAppFile(file) && fs.readFileSync(file).equals(saved));
  }
});

// Without its SOI, an image begins with the next marker and its length, which "\xFF\xCE\0*" makes a TIFF header.
test('an image without its start marker is saved with one, and what is saved loads again', () => {
  const at = workshop();
  const plain = fs.readFileSync(at('plain.jpg'));
  const tiffLike = Buffer.from(
    'ACoAAAAIAAYBGgAFvCdqAHBhAAAAADUBG10BgAAAADx4OnhhcG1ldGEgAf/OACoAAAAIAAYBGgAFvCdqAHBhAAAAADUBGwABgAAAAAAFAIH/AQAAAAAAAf/Z',
    'base64',
  );
  for (const image of [plain.subarray(2), Buffer.concat([Buffer.from('junk'), plain.subarray(2)]), tiffLike]) {
    const xmp = loadBuffer(image, 'jpg');
    append(xmp, 'new');
    const saved = xmp.SaveToBuffer();
    assert.ok(saved.subarray(0, 2).equals(Buffer.from('ffd8', 'hex')), xmp.LastErrorText);
    assert.deepEqual(formats(loadBuffer(saved, 'jpg')), ['new']);
  }

  const xmp = loadBuffer(plain.subarray(2), 'jpg');
  append(xmp, 'new');
  fs.writeFileSync(at('mended.jpg'), xmp.SaveToBuffer());
  assert.ok(pixelsOf(at('mended.jpg')).equals(pixelsOf(at('plain.jpg'))));
  assert.equal(runText('exiftool', ['-s3', '-Warning', '-XMP:Format', at('mended.jpg')]).trim(), 'new');
});

test('a new packet goes to the last page, whatever is removed before it', () => {
  const at = workshop();
  runText('tiffcp', [at('plain.tif'), at('plain.tif'), at('pages.tif')]);
  runText('exiftool', ['-q', '-overwrite_original', '-XMP-dc:Format=old', at('pages.tif')]);

  const xmp = loadBuffer(fs.readFileSync(at('pages.tif')), 'png');
  xmp.RemoveAllEmbedded();
  append(xmp, 'new');
  assert.ok(xmp.SaveAppFile(at('out.tif')));
  const pages = runText('tiffdump', [at('out.tif')]).split(/^Directory/m).slice(1);
  assert.deepEqual(pages.map((page) => /^(XMLPacket \()?700\b/m.test(page)), [false, true]);
});

test('a bare rdf:RDF is edited in place, and other roots fail the save', () => {
  const adding = loadBuffer(fs.readFileSync(workshop()('plain.jpg')), 'jpg');
  append(adding, 'old');
  const image = adding.SaveToBuffer().toString('latin1');
  const bare = image.replace(/<\/?x:xmpmeta.*?>/g, (tag) => ' '.repeat(tag.length));

  const xmp = loadBuffer(Buffer.from(bare, 'latin1'), 'jpg');
  assert.ok(xmp.AddSimpleStr(xmp.GetEmbedded(0), 'dc:format', 'new'));
  assert.equal(xmp.SaveToBuffer().toString('latin1'), bare.replace('>old<', '>new<'));

  xmp.Append(load('<other/>'));
  assert.equal(xmp.SaveToBuffer().length, 0);
  assert.match(xmp.LastErrorText, /XML is missing x:xmpmeta/);

  append(adding, 'x'.repeat(65000));
  assert.equal(adding.SaveToBuffer().length, 0);
  assert.match(adding.LastErrorText, /XMP is too large for a JPG segment/);
});

test('SHORT strip tables and thumbnails are carried over', () => {
  const entries = [[273, 3, 1, 62], [279, 3, 1, 5], [513, 4, 1, 67], [514, 4, 1, 5]];
  const xmp = loadBuffer(Buffer.concat([tiffOf(entries), Buffer.from('stripthumb')]), 'tif');
  append(xmp, 'x'.repeat(70000));

  const saved = xmp.SaveToBuffer();
  const target = (entry) => saved.subarray(saved.readUInt32LE(18 + 12 * entry)).toString('latin1', 0, 5);
  assert.deepEqual([target(0), target(2)], ['strip', 'thumb']);
});

test('damaged images fail', () => {
  for (const [bytes, message] of [
    [tiffOf([[256, 3, 1, 1]], 8), /form a loop/],
    [tiffOf([[700, 1, 5000001, 8]]), /Invalid XMP byte count/],
    [tiffOf([[700, 1, 100, 0xfffffff0]]), /Failed to read XMP data/],
    [tiffOf([[270, 5, 0x20000001, 8]]), /beyond its end/],
    [tiffOf([[273, 3, 2, 0], [279, 3, 1, 1]]), /strip counts do not match/],
    [tiffOf([[330, 4, 1, 8]]), /cannot be moved/],
    [tiffOf([[34665, 4, 1, 8]]), /nested too deeply/],
    [Buffer.from('ffd8ffe000104a46', 'hex'), /JPEG parse error 5b/],
    [Buffer.from('ffd8', 'hex'), /JPEG parse error 1/],
  ]) {
    const xmp = new Xmp();
    assert.ok(!xmp.LoadFromBuffer(bytes, 'jpg') || xmp.SaveToBuffer().length === 0);
    assert.match(xmp.LastErrorText, message);
  }
});
