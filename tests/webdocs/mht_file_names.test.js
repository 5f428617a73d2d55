'use strict';

// A file that a page names several ways is one part of the archive, and every link to it names that part;
// a part's location is a URL, whose escapes name the file that an unpacker writes. Python's email reads each
// archive, html5lib each page, and node's URL reads each link and location as a browser does.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { fileURLToPath, pathToFileURL } = require('node:url');
const { test } = require('node:test');
const { jsonLinesFromChild, python, quorvan, run, succeeds, tempFolder } = require('../support');

// Every part of each archive named, and the src of each img and iframe of its HTML parts, in order, then the
// url()s of their style elements.
const readArchives = (files) => python(`
import email, html5lib, re
from email import policy
out = []
for name in data:
    message = email.message_from_bytes(open(name, 'rb').read(), policy=policy.compat32)
    parts = []
    for part in message.walk():
        if part.is_multipart():
            continue
        body = part.get_payload(decode=True)
        links = []
        if part.get_content_type() == 'text/html':
            tree = html5lib.parse(body.decode(part.get_content_charset() or 'utf-8'), treebuilder='dom')
            links = [e.getAttribute('src') for e in tree.getElementsByTagName('*') if e.tagName in ('img', 'iframe')]
            for style in tree.getElementsByTagName('style'):
                links += [url.strip('"\\'') for url in re.findall(r'url\\(([^)]*)\\)', ''.join(node.data for node in style.childNodes))]
        parts.append({'type': part.get_content_type(), 'location': part.get('Content-Location'),
                      'cid': (part.get('Content-ID') or '').strip('<>'), 'body': body.decode('latin-1'), 'links': links})
    out.append(parts)
print(json.dumps(out))
`, files);

// The src of each img and iframe of a page written to disk, as html5lib reads it.
const linksOfFiles = (files) => python(`
import html5lib
out = []
for name in data:
    tree = html5lib.parse(open(name, 'rb').read(), treebuilder='dom')
    out.append([e.getAttribute('src') for e in tree.getElementsByTagName('*') if e.tagName in ('img', 'iframe')])
print(json.dumps(out))
`, files);

const withoutHash = (url) => Object.assign(new URL(url), { hash: '' }).href;

// The page names k.png seven ways, and its sheet and frame page once more each, a file in a folder named with
// '#' twice, one in a folder named with '\\', and its frame page twice; what each link opens, in order.
const files = { 'k.png': 'K', 'f#1/j.png': 'J', 'm\\1/i.png': 'I', 'fr.html': '<html><body><img src="k%2Epng#x"></body></html>',
  'css/s.css': 'p{background:url(../k%2Epng#x)}' };
const body = (dir) => '<img src="k.png"><img src="k.png#top"><img src="k%2Epng"><img src="./k.png"><img src="k.png?v=2">' +
  `<img src="${dir}/k.png"><img src="file://${dir}/k%2Epng#f">` +
  '<img src="f%231/j.png"><img src="f%231/j.png#x"><img src="m%5C1/i.png">' +
  '<iframe src="fr.html"></iframe><iframe src="fr%2Ehtml#top"></iframe>';
const opens = ['K', 'K', 'K', 'K', 'K', 'K', 'K', 'J', 'J', 'I', 'FRAME', 'FRAME'];
// The sheet's url(), written into the page's style.
const styleOpens = ['K'];
const frameOpens = ['K'];

const builders = {
  GetMHT: (mht, page) => mht.GetMHT(page),
  GetAndSaveMHT: (mht, page) => (mht.GetAndSaveMHT(page, `${page}.mht`) ? fs.readFileSync(`${page}.mht`, 'latin1') : null),
  HtmlToMHT: (mht, page) => {
    mht.BaseUrl = `${path.dirname(page)}/`;
    return mht.HtmlToMHT(fs.readFileSync(page, 'utf8'));
  },
  HtmlToMHTFile: (mht, page) => {
    mht.BaseUrl = `${path.dirname(page)}/`;
    return mht.HtmlToMHTFile(fs.readFileSync(page, 'utf8'), `${page}.mht`) ? fs.readFileSync(`${page}.mht`, 'latin1') : null;
  },
};

// Every builder of an archive or an e-mail from a local page.
const everyBuilder = {
  ...builders,
  HtmlToEML: (mht, page) => {
    mht.BaseUrl = `${path.dirname(page)}/`;
    return mht.HtmlToEML(fs.readFileSync(page, 'utf8'));
  },
  GetAndZipMHT: (mht, page) => (mht.GetAndZipMHT(page, 'e.mht', `${page}.zip`)
    ? python("import zipfile\nprint(json.dumps(zipfile.ZipFile(data).read('e.mht').decode('latin-1')))", `${page}.zip`) : null),
};

// Each unpacker writes the archive under `dir` and gives the root page's file.
const unpackers = {
  'Mht.UnpackMHT': (archive, dir) => {
    fs.writeFileSync(`${dir}.mht`, archive, 'latin1');
    const m = new quorvan.Mht();
    return m.UnpackMHT(`${dir}.mht`, dir, 'n.html', 'parts') && path.join(dir, 'n.html');
  },
  'Mht.UnpackMHTString': (archive, dir) => new quorvan.Mht().UnpackMHTString(archive, dir, 'n.html', 'parts') && path.join(dir, 'n.html'),
  'Email.UnpackHtml': (archive, dir) => {
    const email = new quorvan.Email();
    return email.SetFromMimeText(archive) && email.UnpackHtml(dir, 'n.html', 'parts') && path.join(dir, 'n.html');
  },
  // The page's links as they stand lead to the parts written at their locations (not under UseCids).
  'Mht.UnpackMHTString, UnpackDirect': (archive, dir, useCids) => (useCids ? null :
    Object.assign(new quorvan.Mht(), { UnpackDirect: true }).UnpackMHTString(archive, dir, 'n.html', '') && path.join(dir, 'n.html')),
};

// What the file that `link` names from the file `from` holds, as a browser opens it.
const opened = (from, link) => {
  try {
    const text = fs.readFileSync(new URL(link, pathToFileURL(from)));
    return text.toString().includes('<html') ? 'FRAME' : text.toString();
  } catch {
    return `nothing at ${link}`;
  }
};

test('a file that a page names several ways is one part, and each link, frames too, names that part', () => {
  const rows = [];
  const archives = [];
  for (const [builder, build] of Object.entries(builders)) {
    for (const useCids of [false, true]) {
      const folder = tempFolder();
      for (const [name, text] of Object.entries(files)) folder.write(path.join('pg', name), text);
      const page = folder.write('pg/n.html', `<html><head><title>t</title><link rel="stylesheet" href="css/s.css"></head><body>${body(folder.path('pg'))}</body></html>`);
      const mht = Object.assign(new quorvan.Mht(), { UseCids: useCids });
      const archive = succeeds(mht, build(mht, page));
      rows.push({ row: `${builder} (UseCids ${useCids})`, useCids, folder, archive });
      archives.push(folder.write('a.mht', Buffer.from(archive, 'latin1')));
    }
  }
  const read = readArchives(archives);
  const wrong = [];
  rows.forEach(({ row, useCids, folder, archive }, i) => {
    const parts = read[i];
    const root = 'http://archive.test/pg/n.html';
    const [top, ...others] = parts;
    const locationOf = (part) => part.location && withoutHash(new URL(part.location, root).href);
    // Each file is one part, and no two parts share a location.
    const bodies = others.map((part) => (part.type === 'text/html' ? 'FRAME' : part.body));
    if (JSON.stringify([...bodies].sort()) !== JSON.stringify(['FRAME', 'I', 'J', 'K'])) wrong.push(`${row}: parts ${bodies}`);
    const locations = parts.map(locationOf).filter(Boolean);
    if (new Set(locations).size !== locations.length) wrong.push(`${row}: locations ${locations}`);
    // Each link names the part of the file that it opened, by cid: or by the location a browser reads.
    const named = (link, base) => (link.startsWith('cid:') ? others.find((part) => part.cid === link.slice(4))
      : others.find((part) => locationOf(part) === withoutHash(new URL(link, base).href)));
    const check = (links, base, want, where) => (links.length !== want.length ? wrong.push(`${row} ${where}: links ${links}`) : links).forEach?.((link, j) => {
      const part = named(link, base);
      const got = part ? (part.type === 'text/html' ? 'FRAME' : part.body) : `no part for ${link}`;
      if (got !== want[j]) wrong.push(`${row} ${where} link ${j}: ${got}`);
    });
    check(top.links, root, [...opens, ...styleOpens], 'page');
    const frame = others.find((part) => part.type === 'text/html');
    if (frame) check(frame.links, new URL(frame.location, root).href, frameOpens, 'frame');
    // Each unpacker writes files that each link of the page opens.
    for (const [unpacker, unpack] of Object.entries(unpackers)) {
      const written = unpack(archive, folder.path(unpacker.replace(/\W+/g, '_')), useCids);
      if (written === false) wrong.push(`${row} ${unpacker}: failed`);
      if (!written) continue;
      linksOfFiles([written])[0].forEach((link, j) => {
        if (opened(written, link) !== opens[j]) wrong.push(`${row} ${unpacker} link ${j}: ${opened(written, link)}`);
      });
    }
  });
  assert.deepEqual(wrong, []);
});

// A part's location is a URL: UnpackDirect writes it at the path that its elements spell once their escapes
// are read, as a file: URL of the unpack folder names it; one that would leave the folder, or whose escapes
// spell a '/' or a NUL inside an element, is not written. The other unpackers name a part's file by what its
// location's last element spells.
test('a part is written at the name that the escapes of its location spell', () => {
  const b64 = (text) => Buffer.from(text).toString('base64');
  const archiveOf = (location) => 'MIME-Version: 1.0\r\nContent-Type: multipart/related; type="text/html"; boundary="B"\r\n\r\n' +
    `--B\r\nContent-Type: text/html\r\nContent-Location: n.html\r\nContent-Transfer-Encoding: base64\r\n\r\n${b64('<p>x</p>')}\r\n` +
    `--B\r\nContent-Type: image/png\r\nContent-Location: ${location}\r\nContent-Transfer-Encoding: base64\r\n\r\n${b64('PART')}\r\n--B--\r\n`;
  const locations = ['f%5C1/k.png', 'a%20b.png', 'k%2Epng', 'e%C3%A9/%C3%A9.png', 'd/h%23i.png', 'x.png?q=%2F#f', 'p/%2E/q.png',
    '%2E%2E/x.png', 'd/%2e%2E/x.png', 'a%2Fb.png', 'a%00b.png', '%2F/x.png'];
  const walk = (dir, prefix = '') => (fs.existsSync(dir) ? fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    (entry.isDirectory() ? walk(path.join(dir, entry.name), `${prefix}${entry.name}/`) : [`${prefix}${entry.name}`])) : []);
  const wrong = [];
  for (const location of locations) {
    // The file that a browser opens for the location, from the page in the unpack folder; none where an
    // element spells a '/' or NUL, or a "..", which the checked join refuses wherever it leads.
    const url = new URL(location, 'file:///u/n.html');
    const elements = url.pathname.slice(1).split('/').map(decodeURIComponent);
    const spelled = location.split(/[?#]/)[0].split('/').map(decodeURIComponent);
    const expected = url.pathname.startsWith('/u/') && !elements.some((e) => /[/\0]/.test(e)) && !spelled.includes('..')
      ? elements.slice(1).join('/') : null;
    const folder = tempFolder();
    const direct = Object.assign(new quorvan.Mht(), { UnpackDirect: true });
    const ok = direct.UnpackMHTString(archiveOf(location), folder.path('out'), 'n.html', '');
    const got = walk(folder.path('out')).filter((name) => name !== 'n.html');
    if (expected === null ? ok || got.length > 0 : !ok || JSON.stringify(got) !== JSON.stringify([expected]))
      wrong.push(`UnpackDirect ${location}: ${ok} ${got} (want ${expected})`);
    // The others save the last element's name, as it spells a file's name.
    const last = decodeURIComponent(location.split(/[?#]/)[0].split('/').pop());
    if (expected !== null) {
      const m = new quorvan.Mht();
      succeeds(m, m.UnpackMHTString(archiveOf(location), folder.path('rw'), 'n.html', 'parts'));
      const saved = walk(folder.path('rw', 'parts'));
      if (JSON.stringify(saved) !== JSON.stringify([last])) wrong.push(`UnpackMHTString ${location}: ${saved} (want ${last})`);
    }
  }
  assert.deepEqual(wrong, []);
});

// The file that `link` names from the page file `from`, as node's URL reads it, or null.
const fileAt = (from, link) => {
  try {
    return fs.readFileSync(new URL(link, pathToFileURL(from))).toString('latin1');
  } catch {
    return null;
  }
};

// Where a frame part's own links are read from: its location as a file beside the page.
const fileURLToPathOr = (page, location) => (location ? fileURLToPath(new URL(location, pathToFileURL(page))) : page);

// A name written from a file's own name (a page's escaped name, a file: URL's path) keeps escaped what a URL
// reader drops or trims, and what a header line cannot hold: a control character anywhere, a blank at either
// end. Each link and each location opens the file that the page named, and the conversion succeeds.
test('a name written from a file\'s name escapes the control characters and end blanks that a URL reader drops', () => {
  const names = { 'n\nk.png': 'NL', 'c\rk.png': 'CR', ' k.png': 'LEAD', 'k.png ': 'TRAIL', 't\tk.png': 'TAB', '\x01k.png': 'SOH' };
  const files = { ...names, 'k.png': 'K', 'tk.png': 'TK', 'n\nf.html': '<html><body><img src="t%09k.png"></body></html>',
    'css/s.css': 'p{background:url(../n%0Ak.png)} q{background:url(../%20k.png)}' };
  const wrong = [];
  for (const [builder, build] of Object.entries(everyBuilder)) {
    for (const useCids of [false, true]) {
      const row = `${builder} (UseCids ${useCids})`;
      const folder = tempFolder();
      for (const [name, text] of Object.entries(files)) folder.write(path.join('pg', name), text);
      const dir = folder.path('pg');
      const links = Object.keys(names).flatMap((name) => [encodeURIComponent(name), `file://${dir}/${encodeURIComponent(name)}`]);
      const page = folder.write('pg/n.html', '<html><head><title>t</title><link rel="stylesheet" href="css/s.css"></head><body>' +
        `${[...links, 'k.png', 'tk.png'].map((link) => `<img src="${link}">`).join('')}<iframe src="n%0Af.html"></iframe></body></html>`);
      const mht = Object.assign(new quorvan.Mht(), { UseCids: useCids });
      const archive = build(mht, page);
      if (!archive) {
        wrong.push(`${row}: ${mht.LastErrorText.match(/A header field value[^\n]*/)?.[0] ?? 'failed'}`);
        continue;
      }
      const [top, ...others] = readArchives([folder.write('a.mht', Buffer.from(archive, 'latin1'))])[0];
      // Each location, as a URL reader takes it from the page's file, is the file that the part holds.
      const locations = others.map((part) => part.location).filter(Boolean);
      if (new Set(locations).size !== locations.length) wrong.push(`${row}: locations ${JSON.stringify(locations)}`);
      for (const part of others) {
        const at = part.location && fileAt(page, part.location);
        if (part.location && at !== part.body && !(part.type === 'text/html' && at?.startsWith('<html')))
          wrong.push(`${row}: ${JSON.stringify(part.location)} opens ${JSON.stringify(at)}, the part holds ${JSON.stringify(part.body)}`);
      }
      // Each link names the part of its file, or, where the file became no part, opens it.
      const check = (found, from, want, where) => found.forEach((link, j) => {
        const part = link.startsWith('cid:') ? others.find((p) => p.cid === link.slice(4))
          : others.find((p) => p.location && new URL(p.location, pathToFileURL(page)).href === new URL(link, pathToFileURL(from)).href);
        const got = part ? (part.type === 'text/html' ? 'FRAME' : part.body) : fileAt(from, link);
        if (got !== want[j] && !(want[j] === 'FRAME' && got?.startsWith('<html'))) wrong.push(`${row} ${where} ${JSON.stringify(link)}: ${JSON.stringify(got)}`);
      });
      const eml = builder === 'HtmlToEML';
      const imgs = Object.values(names).flatMap((text) => [text, text]).concat(['K', 'TK']);
      // An e-mail has no inline frames, and leaves a sheet's url()s as the sheet wrote them.
      check(eml ? top.links.slice(0, imgs.length) : top.links, page, [...imgs, ...(eml ? [] : ['FRAME', 'NL', 'LEAD'])], 'page');
      if (!eml && others.filter((part) => part.type !== 'text/html').length !== 8) wrong.push(`${row}: ${others.length} parts`);
      const frame = others.find((part) => part.type === 'text/html');
      if (!eml && !frame) wrong.push(`${row}: no frame part`);
      if (frame) check(frame.links, fileURLToPathOr(page, frame.location), ['TAB'], 'frame');
    }
  }
  assert.deepEqual(wrong, []);
});

// A local name becomes a part only where a regular file stands there: a pipe (also behind a link), a socket
// or a device becomes none, and the conversion goes on without waiting for the pipe's other end. The rows run in
// a process of their own, so that a wait fails them rather than holding the tests.
test('a pipe, a socket or a device that a page names becomes no part, and nothing waits for it', () => {
  const folder = tempFolder();
  const kinds = { img: '<img src="f.png">', 'img through a link': '<img src="l.png">', socket: '<img src="s.png">', sheet: '<link rel="stylesheet" href="f.css">',
    import: '<style>@import "f.css";</style>', 'sheet url()': '<style>p{background:url(f.png)}</style>',
    background: '<table background="f.png"><tr><td>x</td></tr></table>', script: '<script src="f.js"></script>',
    iframe: '<iframe src="f.html"></iframe>', include: '<!--#include file="f.txt" -->', device: '<img src="/dev/null">',
    'device by a file: URL': '<img src="file:///dev/null">' };
  const rows = [];
  for (const builder of Object.keys(everyBuilder)) {
    for (const useCids of [false, true]) {
      for (const [kind, html] of Object.entries(kinds)) {
        const dir = folder.path(`r${rows.length}`);
        fs.mkdirSync(dir);
        fs.writeFileSync(path.join(dir, 'k.png'), 'K');
        for (const name of ['f.png', 'f.css', 'f.js', 'f.html', 'f.txt']) run('mkfifo', [path.join(dir, name)]);
        fs.symlinkSync(path.join(dir, 'f.png'), path.join(dir, 'l.png'));
        run('/usr/bin/python3', ['-c', 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', path.join(dir, 's.png')]);
        fs.writeFileSync(path.join(dir, 'n.html'), `<html><head><title>t</title></head><body>${html}<img src="k.png"></body></html>`);
        rows.push({ row: `${builder} (UseCids ${useCids}) ${kind}`, builder, useCids, page: path.join(dir, 'n.html'),
          // What an e-mail leaves out is never read; what only a page file includes is read only from one.
          reads: !(builder === 'HtmlToEML' && /script|iframe|url/.test(kind)) && (kind !== 'include' || builder.startsWith('Get')) && !kind.startsWith('device') });
      }
    }
  }
  const child = `
    const fs = require('node:fs'), path = require('node:path');
    const quorvan = require(${JSON.stringify(path.join(__dirname, '..', '..'))});
    const builders = { ${Object.entries(everyBuilder).map(([name, fn]) => `${name}: ${fn}`).join(',\n')} };
    const python = (program, file) => JSON.parse(require('node:child_process').execFileSync('/usr/bin/python3', ['-c',
      'import json, sys\\ndata = json.load(sys.stdin)\\n' + program], { input: JSON.stringify(file) }));
    for (const row of ${JSON.stringify(rows)}) {
      const mht = Object.assign(new quorvan.Mht(), { UseCids: row.useCids });
      const archive = builders[row.builder](mht, row.page);
      console.log(JSON.stringify({ row: row.row, archive: archive || null, log: mht.LastErrorText }));
    }`;
  const ran = jsonLinesFromChild(child);
  const results = new Map(ran.lines.map((line) => [line.row, line]));
  const archives = rows.filter((r) => results.get(r.row)?.archive).map((r, i) => folder.write(`a${i}.mht`, Buffer.from(results.get(r.row).archive, 'latin1')));
  const read = readArchives(archives);
  const wrong = [];
  let next = 0;
  for (const { row, reads } of rows) {
    const result = results.get(row);
    if (!result) {
      wrong.push(`${row}: no answer${ran.error ? ` (${ran.error.code})` : ''}`);
      continue;
    }
    if (!result.archive) {
      wrong.push(`${row}: failed`);
      continue;
    }
    const parts = read[next++].slice(1);
    // The page's other image is a part still, and nothing else but what the page names is.
    const bodies = parts.map((part) => (part.type === 'text/html' ? 'FRAME' : part.body));
    if (JSON.stringify(bodies) !== '["K"]') wrong.push(`${row}: parts ${JSON.stringify(bodies)}`);
    if (reads && !result.log.includes('A pipe, a socket or a device stands at the file\'s name')) wrong.push(`${row}: the log says nothing of the pipe`);
  }
  assert.deepEqual(wrong, []);
});

// A frame page is a frame however the page names it: by a name that reads it only as a URL, by its path or
// by a file: URL with escapes. Its part is HTML with a location that the frame tag names, also under UseCids,
// and what it names is embedded.
test('a frame named by any spelling of its file is a frame part that its tag names', () => {
  const wrong = [];
  const spellings = (dir) => ['fr.html', 'fr%2Ehtml', 'fr.htm%6C#top', `${dir}/fr.html`, `file://${dir}/fr.html`,
    `file://${dir}/fr%2Ehtml`, `file://${dir}/fr.htm%6C#top`];
  for (const [builder, build] of Object.entries(builders)) {
    for (const useCids of [false, true]) {
      for (let i = 0; i < spellings('').length; ++i) {
        const folder = tempFolder();
        folder.write('pg/fr.html', '<html><body><img src="fk.png"></body></html>');
        folder.write('pg/fk.png', 'FK');
        const src = spellings(folder.path('pg'))[i];
        const row = `${builder} (UseCids ${useCids}) ${spellings('D')[i]}`;
        const page = folder.write('pg/n.html', `<html><head><title>t</title></head><body><iframe src="${src}"></iframe></body></html>`);
        const mht = Object.assign(new quorvan.Mht(), { UseCids: useCids });
        const archive = succeeds(mht, build(mht, page));
        const [top, ...others] = readArchives([folder.write('a.mht', Buffer.from(archive, 'latin1'))])[0];
        const frame = others.find((part) => part.type === 'text/html');
        const image = others.find((part) => part.body === 'FK');
        if (!frame || !frame.location) {
          wrong.push(`${row}: frame part ${JSON.stringify(others.map((part) => `${part.type} ${part.location}`))}`);
          continue;
        }
        const root = 'http://archive.test/pg/n.html';
        const named = withoutHash(new URL(top.links[0] ?? '', root).href);
        if (named !== withoutHash(new URL(frame.location, root).href)) wrong.push(`${row}: the tag names ${top.links[0]}, the frame is ${frame.location}`);
        const link = frame.links[0] ?? '';
        const linked = link.startsWith('cid:') ? image?.cid === link.slice(4)
          : image?.location && withoutHash(new URL(link, new URL(frame.location, root)).href) === withoutHash(new URL(image.location, root).href);
        if (!linked) wrong.push(`${row}: the frame's image ${link} names no part`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

// A file: URL whose path holds an escaped '/' names no file, as node's URL reader says, and a relative name
// with one names none below the page: neither becomes a part, and the link stays as the page wrote it. A
// name that finds a file as written (k%2Epng) where a URL reader would read another (k.png) is written escaped
// (k%252Epng), so that each location and each link opens its own file, and UnpackDirect writes both.
test('an escaped \'/\' names no file, and a name as written is escaped where a URL would read another file', () => {
  const wrong = [];
  for (const [builder, build] of Object.entries(builders)) {
    for (const useCids of [false, true]) {
      const row = `${builder} (UseCids ${useCids})`;
      const folder = tempFolder();
      const files = { 'k.png': 'K', 'k%2Epng': 'AS WRITTEN', 'sub/k.png': 'SUB', 'sub/g.html': '<html><body>G</body></html>' };
      for (const [name, text] of Object.entries(files)) folder.write(path.join('pg', name), text);
      const dir = folder.path('pg');
      const kept = [`file://${dir}/sub%2Fk.png`, 'sub%2Fk.png', `file://${dir}/sub%2Fg.html`];
      assert.throws(() => fileURLToPath(kept[0]), { code: 'ERR_INVALID_FILE_URL_PATH' });
      const page = folder.write('pg/n.html', '<html><head><title>t</title></head><body><img src="k.png"><img src="k%2Epng">' +
        `<img src="${kept[0]}"><img src="${kept[1]}"><iframe src="${kept[2]}"></iframe></body></html>`);
      const mht = Object.assign(new quorvan.Mht(), { UseCids: useCids });
      const archive = build(mht, page);
      if (!archive) {
        wrong.push(`${row}: failed`);
        continue;
      }
      const [top, ...others] = readArchives([folder.write('a.mht', Buffer.from(archive, 'latin1'))])[0];
      const bodies = others.map((part) => part.body);
      if (JSON.stringify(bodies) !== '["K","AS WRITTEN"]') wrong.push(`${row}: parts ${JSON.stringify(bodies)}`);
      for (const part of others) {
        if (!useCids && fileAt(page, part.location) !== part.body) wrong.push(`${row}: ${part.location} opens ${fileAt(page, part.location)}`);
      }
      const [k, written, ...rest] = top.links;
      const partOf = (link) => others.find((p) => (link.startsWith('cid:') ? p.cid === link.slice(4) : p.location === link))?.body;
      if (partOf(k) !== 'K' || partOf(written) !== 'AS WRITTEN') wrong.push(`${row}: links ${k} ${written}`);
      if (JSON.stringify(rest) !== JSON.stringify(kept)) wrong.push(`${row}: kept ${JSON.stringify(rest)}`);
      if (!useCids) {
        const out = folder.path('direct');
        if (!unpackers['Mht.UnpackMHTString, UnpackDirect'](archive, out, false)) wrong.push(`${row}: UnpackDirect failed`);
        else if (fileAt(path.join(out, 'n.html'), written) !== 'AS WRITTEN' || fileAt(path.join(out, 'n.html'), k) !== 'K')
          wrong.push(`${row}: UnpackDirect ${JSON.stringify(fs.readdirSync(out))}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});
