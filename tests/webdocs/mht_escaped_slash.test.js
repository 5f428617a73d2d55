'use strict';

// A file: URL's path is parted at its '/' before its names are decoded, as node's fileURLToPath refuses an
// escaped '/': a page, a base or a link whose path holds "%2F" names no file, so no file outside the folder
// that it names is read through it. The same names without the escape read the file.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { fileURLToPath } = require('node:url');
const { test } = require('node:test');
const { quorvan, tempFolder } = require('../support');

const folder = tempFolder();
const root = `${folder.path('')}/`.replace(/\/+$/, '/');
fs.mkdirSync(folder.path('a/b'), { recursive: true });
folder.write('s.png', 'SECRETPNG');
folder.write('s.html', '<html><body>SECRETPAGE<img src="s.png"></body></html>');
const holdsSecret = (text) => /SECRET|U0VDUkVU/.test(text ?? '');
const written = (make) => {
  const file = folder.path(`${folder.count = (folder.count ?? 0) + 1}.out`);
  make(file);
  return fs.existsSync(file) ? fs.readFileSync(file, 'latin1') : null;
};
const zipped = (make) => {
  const file = folder.path(`${folder.count = (folder.count ?? 0) + 1}.zip`);
  make(file);
  return fs.existsSync(file) ? fs.readFileSync(file, 'latin1') + require('node:child_process').execFileSync('/usr/bin/unzip', ['-p', file]).toString('latin1') : null;
};

// Every member that reads a page by its file: URL, and every one that reads names against a base.
const pageReaders = [
  ['GetMHT', (url) => new quorvan.Mht().GetMHT(url)],
  ['GetEML', (url) => new quorvan.Mht().GetEML(url)],
  ['GetAndSaveMHT', (url) => written((f) => new quorvan.Mht().GetAndSaveMHT(url, f))],
  ['GetAndSaveEML', (url) => written((f) => new quorvan.Mht().GetAndSaveEML(url, f))],
  ['GetAndZipMHT', (url) => zipped((f) => new quorvan.Mht().GetAndZipMHT(url, 'p.mht', f))],
  ['GetAndZipEML', (url) => zipped((f) => new quorvan.Mht().GetAndZipEML(url, 'p.eml', f))],
];
const baseReaders = [
  ['HtmlToMHT', (mht, html) => mht.HtmlToMHT(html)],
  ['HtmlToEML', (mht, html) => mht.HtmlToEML(html)],
  ['HtmlToMHTFile', (mht, html) => written((f) => mht.HtmlToMHTFile(html, f))],
  ['HtmlToEMLFile', (mht, html) => written((f) => mht.HtmlToEMLFile(html, f))],
  // In a folder without s.png, which a base that is not used leaves the folder of its names.
  ['GetMHT of a page', (mht, html) => mht.GetMHT(folder.write(`a/b/p${folder.count = (folder.count ?? 0) + 1}.html`, html))],
];

// Each way to the folder of s.png and s.html: [how, escaped folder, plain folder].
const ways = [
  ['%2F', `file://${root}a/b%2F..%2F..%2F`, `file://${root}a/b/../../`],
  ['%2f', `file://${root}a/b%2f..%2f..%2f`, `file://${root}a/b/../../`],
  ['%2F after localhost', `file://localhost${root}a/b%2F..%2F..%2F`, `file://localhost${root}a/b/../../`],
  // A local path is parted at '\\' too, so an escaped one names no separator either.
  ['%5C', `file://${root}a/b%5C..%5C..%5C`, `file://${root}a/b/../../`],
  ['%5c', `file://${root}a/b%5c..%5c..%5c`, `file://${root}a/b/../../`],
  ['%5C after localhost', `file://localhost${root}a/b%5C..%5C..%5C`, `file://localhost${root}a/b/../../`],
];

test('a file: page, base or link whose path holds an escaped slash reads no file through it, on every reader', () => {
  const wrong = [];
  for (const [how, escaped, plain] of ways) {
    if (how.includes('%2')) assert.throws(() => fileURLToPath(`${escaped}s.html`), /must not include encoded \/ characters/);
    for (const [member, read] of pageReaders) {
      if (!holdsSecret(read(`${plain}s.html`))) wrong.push(`${member} ${how}: the plain page is not read`);
      if (holdsSecret(read(`${escaped}s.html`))) wrong.push(`${member} ${how}: the page is read`);
    }
    for (const [member, read] of baseReaders) {
      const page = (base) => `<html><head><base href="${base}"></head><body><img src="s.png"></body></html>`;
      const baseUrl = (base) => Object.assign(new quorvan.Mht(), { BaseUrl: base });
      if (!holdsSecret(read(baseUrl(plain), '<img src="s.png">'))) wrong.push(`${member} ${how}: BaseUrl, plain, reads nothing`);
      if (holdsSecret(read(baseUrl(escaped), '<img src="s.png">'))) wrong.push(`${member} ${how}: BaseUrl reads the file`);
      if (!holdsSecret(read(new quorvan.Mht(), page(plain)))) wrong.push(`${member} ${how}: <base>, plain, reads nothing`);
      if (holdsSecret(read(new quorvan.Mht(), page(escaped)))) wrong.push(`${member} ${how}: <base> reads the file`);
      const link = `<img src="${escaped}s.png">`;
      if (holdsSecret(read(new quorvan.Mht(), link))) wrong.push(`${member} ${how}: a link reads the file`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('a BaseUrl or a page with an escaped separator fails the call with a log line', () => {
  folder.write('a/page2.html', '<html><body>OTHERFILE</body></html>');
  for (const escape of ['%2F', '%5C', '%5c']) {
    const mht = Object.assign(new quorvan.Mht(), { BaseUrl: `file://${root}a/b${escape}..${escape}..${escape}` });
    assert.equal(mht.HtmlToMHT('<img src="s.png">'), null, escape);
    assert.match(mht.LastErrorText, /escaped '\/' or '\\' names no file/, escape);
    // "a\page2.html" in the folder above is no name of a/page2.html.
    const page = new quorvan.Mht();
    assert.equal(page.GetMHT(`file://localhost${root}a${escape}page2.html`), null, escape);
    assert.match(page.LastErrorText, /names no file/, escape);
  }
  assert.match(new quorvan.Mht().GetMHT(`file://${root}a/page2.html`), /T1RIRVJGSUxF|OTHERFILE/);
});
