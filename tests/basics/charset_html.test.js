'use strict';

// The HTML members of Charset, against Python's table of HTML 4 entities and xmllint's HTML parser.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, run, tempFolder } = require('../support');

// Those of Windows-1252, the characters the decoder has rows for. A no-break space reads as a blank, and
// "&fnof;" has no row.
const entities = python(`
import html.entities
known = {}
for name, code in html.entities.name2codepoint.items():
    try:
        chr(code).encode("cp1252")
        known[name] = chr(code)
    except UnicodeEncodeError:
        pass
print(json.dumps(known))`);
const unlike = { nbsp: ' ', fnof: '&fnof;' };
// HTML 4's other names, for characters that windows-1252 lacks.
const beyond = python(`
import html.entities
names = html.entities.name2codepoint
assert len(names) == 252
print(json.dumps(sorted(name for name, code in names.items() if chr(code).encode("cp1252", "ignore") == b"")))`);

test('each named entity of Windows-1252 decodes as Python reads it, into text and into bytes', () => {
  assert.ok(Object.keys(entities).length > 120);
  const charset = Object.assign(new quorvan.Charset(), { FromCharset: 'utf-8', ToCharset: 'utf-8' });
  const wrong = Object.entries(entities).filter(([name, character]) => {
    const expected = unlike[name] ?? character;
    const text = charset.HtmlDecodeToStr(`<&${name};>`);
    const bytes = charset.HtmlEntityDecode(Buffer.from(`<&${name};>`)).toString();
    return text !== `<${expected}>` || bytes !== `<${expected}>`;
  });
  assert.deepEqual(wrong, []);

  // All of them in one text, with the numeric forms between them.
  const names = Object.keys(entities).filter((name) => !(name in unlike));
  const text = names.map((name) => `&${name};&#${entities[name].codePointAt(0)};`).join('');
  assert.equal(charset.HtmlDecodeToStr(text), names.map((name) => entities[name].repeat(2)).join(''));
});

test('the names of characters beyond windows-1252 stay as written, in every decoder', () => {
  assert.ok(['hearts', 'rarr', 'Omega', 'thetasym'].every((name) => beyond.includes(name)));
  // The spacing and joining names read as a blank.
  const blank = ['ensp', 'emsp', 'thinsp', 'zwnj', 'zwj', 'lrm', 'rlm'];
  assert.ok(blank.every((name) => beyond.includes(name)));
  const text = beyond.map((name) => `&${name};`).join('') + '&euro;&mdash;&eacute;';
  const expected = beyond.map((name) => (blank.includes(name) ? ' ' : `&${name};`)).join('') + '€—é';
  const charset = Object.assign(new quorvan.Charset(), { FromCharset: 'utf-8', ToCharset: 'utf-8' });
  const folder = tempFolder();
  assert.ok(charset.HtmlEntityDecodeFile(folder.write('in.html', text), folder.path('out.html')));
  const builder = new quorvan.StringBuilder();
  builder.Append(text);
  builder.EntityDecode();
  const results = {
    HtmlDecodeToStr: charset.HtmlDecodeToStr(text),
    HtmlEntityDecode: charset.HtmlEntityDecode(Buffer.from(text)).toString(),
    HtmlEntityDecodeFile: folder.read('out.html').toString().replace(/^\uFEFF/, ''),
    EntityDecode: builder.GetAsString(),
  };
  for (const [member, result] of Object.entries(results)) assert.equal(result, expected, member);
});

test('a converted page reads the same to xmllint, under its new declaration', () => {
  const folder = tempFolder();
  const head = '<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">';
  const page = Buffer.from(`<html><head>${head}<title>\xc4\xe0</title></head><body><p>\xcf\xf0\xe8 &eacute; \x80</p></body></html>`, 'latin1');
  const textOf = (path) => run('xmllint', ['--html', '--xpath', 'string(/html)', path]).toString().trim();
  const expected = textOf(folder.write('page.html', page));
  assert.equal(expected, 'ДаПри é Ђ');

  for (const ToCharset of ['utf-8', 'iso-8859-5']) {
    const charset = Object.assign(new quorvan.Charset(), { ToCharset });
    const out = folder.path(`${ToCharset}.html`);
    assert.ok(charset.ConvertHtmlFile(folder.path('page.html'), out), charset.LastErrorText);
    assert.equal(charset.GetHtmlFileCharset(out), ToCharset);
    assert.equal(textOf(out), expected, ToCharset);
  }
});
