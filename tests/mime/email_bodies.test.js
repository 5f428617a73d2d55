'use strict';

// The body readers against what Python's email package reads in the same bytes, one shape of message each.

const assert = require('node:assert/strict');
const path = require('node:path');
const test = require('node:test');
const { fails, python, quorvan, run, succeeds } = require('../support');

const shapes = JSON.parse(run('/usr/bin/python3', [path.join(__dirname, 'python_email.py'), 'bodies']));

const crlf = (text) => text.replace(/\r?\n/g, '\r\n');

function loaded(shape) {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeBytes(Buffer.from(shapes[shape].mime, 'latin1')));
  return email;
}

// What Python reads in what we write.
function pythonBodies(email) {
  return python(
    `
import email, email.policy
m = email.message_from_bytes(data.encode('latin-1'), policy=email.policy.default)
body = lambda subtype: (lambda part: part.get_content() if part else None)(m.get_body(preferencelist=(subtype,)))
print(json.dumps({'plain': body('plain'), 'html': body('html')}))`,
    email.GetMimeBinary().toString('latin1'),
  );
}

const cases = {
  alternative(email, read) {
    assert.equal(email.Body, crlf(read.html));
    assert.equal(succeeds(email, email.GetPlainTextBody()), crlf(read.plain));
    assert.equal(succeeds(email, email.GetHtmlBody()), crlf(read.html));
    assert.equal(email.HasPlainTextBody(), true);
    assert.equal(email.HasHtmlBody(), true);
    assert.equal(email.NumAlternatives, 2);
    assert.deepEqual(
      [0, 1].map((i) => [email.GetAlternativeContentType(i), email.GetAlternativeBody(i)]),
      read.leaves.map((leaf) => [leaf.type, crlf(leaf.text)]),
    );
    assert.equal(email.GetAlternativeBody(2), null);
    fails(email, email.GetAlternativeBody(2));
    assert.equal(email.GetAltHeaderField(1, ' content-type '), 'text/html; charset="utf-8"');
    fails(email, email.GetAltHeaderField(0, '  '), 'Field name is missing');
    fails(email, email.GetAltHeaderField(5, 'Content-Type'), 'Alternative does not exist');
    fails(email, email.GetAltHeaderField(0, 'X-Absent'), 'Header field does not exist');
    assert.equal(email.GetAlternativeBodyByContentType('text/html'), crlf(read.html));
    assert.match(email.LastErrorText, /altBodyIndex/);

    // In the plain text's charset; a charset name nobody knows fails, naming it, as its bytes would be UTF-8.
    assert.deepEqual(email.GetMbPlainTextBody('iso-8859-1'), Buffer.from(read.plain, 'latin1'));
    assert.equal(email.GetMbPlainTextBody('x-no-such-charset').length, 0);
    assert.equal(email.LastMethodSuccess, false);
    assert.match(email.LastErrorText, /Charset: x-no-such-charset/);
    const cp1252 = email.GetMbHtmlBody('Windows-1252');
    assert.ok(cp1252.includes(Buffer.from('Grüße \x80', 'latin1')));
    assert.match(cp1252.toString('latin1'), /charset="?windows-1252/i);
    assert.doesNotMatch(cp1252.toString('latin1'), /charset="?utf-8/i);
    assert.deepEqual(email.GetMbHtmlBody('utf-8'), Buffer.from(read.html));
    assert.equal(email.GetMbHtmlBody('x-no-such-charset').length, 0);
    assert.equal(email.LastMethodSuccess, false);
    assert.match(email.LastErrorText, /Charset: x-no-such-charset/);

    // Appending goes to the body that Body reads, and the plain text stays as it was.
    email.AppendToBody('<p>more</p>');
    const after = pythonBodies(email);
    assert.equal(after.plain, read.plain);
    assert.match(after.html, /<\/html>\r?\n<p>more<\/p>$/);
  },

  'html-only'(email, read) {
    assert.equal(succeeds(email, email.GetHtmlBody()), crlf(read.html));
    assert.match(email.LastErrorText, /This is an HTML-only email\. {2}It is not multipart\/alternative\./);
    assert.equal(email.Body, crlf(read.html));
    assert.equal(email.HasHtmlBody(), true);
    assert.equal(email.HasPlainTextBody(), false);
    fails(email, email.GetPlainTextBody(), 'Did not find alternative based on content-type');
    assert.equal(email.GetAlternativeBodyByContentType('text/plain'), null);
    fails(email, email.GetMbPlainTextBody('utf-8'), 'No plain-text body found. (2)');
    assert.deepEqual(email.GetMbHtmlBody('utf-8'), Buffer.from(read.html));
  },

  mixed(email, read) {
    const texts = read.leaves.filter((leaf) => leaf.type === 'text/plain' && !leaf.attachment);
    assert.equal(texts.length, 2);
    const joined = texts.map((leaf) => crlf(leaf.text)).join('\r\n');
    assert.equal(succeeds(email, email.GetPlainTextBody()), joined);
    assert.match(email.LastErrorText, /Found text body \(3\)/);
    assert.equal(email.Body, joined);
    fails(email, email.GetHtmlBody(), 'No HTML alternative.');
    assert.equal(email.HasHtmlBody(), false);
  },

  report(email, read) {
    assert.equal(email.HasPlainTextBody(), true);
    assert.match(email.LastErrorText, /This is a multipart\/report email\./);
    assert.equal(succeeds(email, email.GetPlainTextBody()), crlf(read.leaves[0].text));
    assert.match(email.LastErrorText, /Found text body \(1\)/);
    assert.deepEqual(email.GetMbPlainTextBody('utf-8'), Buffer.from(read.leaves[0].text));
  },

  'mixed-report'(email, read) {
    const first = read.leaves.find((leaf) => leaf.type === 'text/plain');
    assert.equal(succeeds(email, email.GetPlainTextBody()), crlf(first.text));
    assert.match(email.LastErrorText, /This is a multipart\/report email\.\./);
    assert.match(email.LastErrorText, /Found text body \(5\)/);
  },

  nul(email, read) {
    assert.ok(read.plain.includes('\0'));
    assert.equal(email.Body, crlf(read.plain));
    assert.equal(email.GetPlainTextBody(), crlf(read.plain));
    const bd = new quorvan.BinData();
    succeeds(email, email.GetAlternativeBodyBd(0, bd));
    assert.deepEqual(bd.GetBinary(), Buffer.from(read.leaves[0].hex, 'hex'));
    // A single part is the one part of its type.
    assert.equal(email.GetNumPartsOfType('text/plain', false, false), 1);
    assert.equal(email.GetNthTextPartOfType(0, 'text/plain', false, false), read.plain);
    assert.equal(email.GetNthTextPartOfType(1, 'text/plain', false, false), null);
  },

  pictures(email, read) {
    const pngs = read.leaves.filter((leaf) => leaf.type === 'image/png');
    assert.deepEqual(
      [
        [false, false],
        [true, false],
        [false, true],
        [true, true],
      ].map(([inlineOnly, excludeAttachments]) => email.GetNumPartsOfType('IMAGE/PNG', inlineOnly, excludeAttachments)),
      [3, 1, 1, 1],
    );
    assert.equal(pngs.length, 3);
    // Numbered breadth first: the attachments of the top level before the image inside the HTML's enclosure.
    pngs.forEach((leaf, i) => {
      assert.deepEqual(email.GetNthBinaryPartOfType(i, 'image/png', false, false), Buffer.from(leaf.hex, 'hex'));
    });
    const inline = pngs.findIndex((leaf) => leaf.disposition === 'inline');
    assert.deepEqual(email.GetNthBinaryPartOfType(0, 'image/png', true, false), Buffer.from(pngs[inline].hex, 'hex'));
    assert.equal(email.GetNthBinaryPartOfType(3, 'image/png', false, false).length, 0);
    assert.equal(email.Body, crlf(read.html));
    assert.equal(email.GetPlainTextBody(), crlf(read.plain));
  },
};

test('each body shape reads as Python reads it', () => {
  assert.deepEqual(Object.keys(cases).sort(), Object.keys(shapes).sort());
  for (const [shape, check] of Object.entries(cases)) {
    try {
      check(loaded(shape), shapes[shape]);
    } catch (error) {
      error.message = `${shape}: ${error.message}`;
      throw error;
    }
  }
});

test('an empty object has no bodies, and Body still succeeds', () => {
  const email = new quorvan.Email();
  assert.equal(email.Body, '');
  assert.equal(email.HasHtmlBody(), false);
  fails(email, email.GetHtmlBody(), 'No HTML alternative.');
});
