'use strict';

// Every member that takes a URL reads it as the others do: one leading U+FEFF is passed over as the blanks
// around a URL are, after CR, LF and NUL are refused anywhere in the text; a second mark is the URL's own
// character. Pages and feeds come from a node:http server, and a signature is checked with node:crypto.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { test } = require('node:test');
const { generateKeyPair, quorvan, run, startNodePeer, tempFolder } = require('../support');

const mark = '\uFEFF';
const folder = tempFolder();
const page = folder.write('page.html', '<html><body><p>page</p><img src="k.png"></body></html>');
folder.write('k.png', 'K');
const sheet = folder.write('s.css', 'p{color:red}');
const noStamps = (text) => text?.replace(/boundary=.*|--.*|Date:.*|Message-ID:.*|X-.*|Content-ID:.*|cid:[^"]*/g, '');
const fileOut = (write) => {
  const file = folder.path(`${folder.count = (folder.count ?? 0) + 1}.out`);
  return [write(file), fs.existsSync(file) ? noStamps(fs.readFileSync(file, 'latin1')) : null];
};
const zipOut = (write) => {
  const file = folder.path(`${folder.count = (folder.count ?? 0) + 1}.zip`);
  return [write(file), fs.existsSync(file) ? noStamps(run('/usr/bin/unzip', ['-p', file]).toString('latin1')) : null];
};
const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
const walmartPem = privateKey.export({ type: 'pkcs8', format: 'pem' });

// [member, url, read(url), keepsBlanks]; `server` is the http://127.0.0.1:port of the peer, which serves an RSS
// feed at /rss, an Atom feed at /atom, and a page at any other path.
const rows = (server) => [
  ['Spider.Initialize', `${server}/a`, (v) => { const x = new quorvan.Spider(); x.Initialize(v); return [x.LastMethodSuccess, x.Domain, x.GetUnspideredUrl(0)]; }],
  ['Spider.AddUnspidered', `${server}/a`, (v) => { const x = new quorvan.Spider(); x.AddUnspidered(v); return [x.LastMethodSuccess, x.Domain, x.GetUnspideredUrl(0)]; }],
  ['Spider.CanonicalizeUrl', 'HTTP://A.test:80/x/../y?b', (v) => [new quorvan.Spider().CanonicalizeUrl(v)]],
  ['Spider.GetUrlDomain', 'http://a.test/x', (v) => [new quorvan.Spider().GetUrlDomain(v)]],
  ['Socket.BuildHttpGetRequest', 'http://a.test:81/x?q=1', (v) => [new quorvan.Socket().BuildHttpGetRequest(v)]],
  ['Url.ParseUrl', 'http://a.test/x', (v) => { const x = new quorvan.Url(); return [x.ParseUrl(v), x.Host, x.Path]; }],
  ['Http.QuickGetStr', `${server}/q`, (v) => [new quorvan.Http().QuickGetStr(v)]],
  ['Rest.Connect', server.replace(/:\d+$/, ''), (v) => {
    const x = new quorvan.Rest();
    const connected = x.Connect(v, Number(server.split(':').pop()), false, false);
    return [connected, connected && x.FullRequestNoBody('GET', '/r')];
  }],
  ['Rss.DownloadRss', `${server}/rss`, (v) => { const x = new quorvan.Rss(); return [x.DownloadRss(v), x.GetChannel(0)?.GetString('title')]; }],
  ['Atom.DownloadAtom', `${server}/atom`, (v) => { const x = new quorvan.Atom(); return [x.DownloadAtom(v), x.GetElement('title', 0)]; }],
  ['Mht.GetMHT http', `${server}/m`, (v) => [noStamps(new quorvan.Mht().GetMHT(v))]],
  ['Mht.GetMHT', `file://${page}`, (v) => [noStamps(new quorvan.Mht().GetMHT(v))]],
  ['Mht.GetEML', `file://${page}`, (v) => [noStamps(new quorvan.Mht().GetEML(v))]],
  ['Mht.GetAndSaveMHT', `file://${page}`, (v) => fileOut((f) => new quorvan.Mht().GetAndSaveMHT(v, f))],
  // It alone keeps the blanks around its URL.
  ['Mht.GetAndSaveEML', `file://${page}`, (v) => fileOut((f) => new quorvan.Mht().GetAndSaveEML(v, f)), 'keeps blanks'],
  ['Mht.GetAndZipMHT', `file://${page}`, (v) => zipOut((f) => new quorvan.Mht().GetAndZipMHT(v, 'p.mht', f))],
  ['Mht.GetAndZipEML', `file://${page}`, (v) => zipOut((f) => new quorvan.Mht().GetAndZipEML(v, 'p.eml', f))],
  ['Mht.BaseUrl', `file://${folder.path('')}`, (v) => [noStamps(Object.assign(new quorvan.Mht(), { BaseUrl: v }).HtmlToMHT('<img src="k.png">'))]],
  ['Mht.AddExternalStyleSheet', `file://${sheet}`, (v) => { const x = new quorvan.Mht(); x.AddExternalStyleSheet(v); return [noStamps(x.HtmlToMHT('<p>x</p>'))]; }],
  ['AuthUtil.WalmartSignature', 'https://marketplace.test/v3/items?limit=1', (v) => {
    const signed = JSON.parse(new quorvan.AuthUtil().WalmartSignature(v, 'consumer', walmartPem, 'GET') ?? '{}');
    const text = `consumer\nhttps://marketplace.test/v3/items?limit=1\nGET\n${signed.timestamp}\n`;
    return [Boolean(signed.signature) && crypto.verify('sha256', Buffer.from(text), publicKey, Buffer.from(signed.signature, 'base64'))];
  }],
];

const serve = () => require('node:http').createServer((request, response) => {
  if (request.url === '/rss') return response.end('<rss><channel><title>R</title></channel></rss>');
  if (request.url === '/atom') return response.end('<feed xmlns="http://www.w3.org/2005/Atom"><title>A</title></feed>');
  response.setHeader('Content-Type', 'text/html');
  response.end(`<html><body>got ${request.url} at ${request.headers.host}</body></html>`);
});

test('every member that takes a URL reads it with one leading U+FEFF as without, and refuses CR, LF and NUL around the mark', async () => {
  const peer = await startNodePeer(serve);
  try {
    const wrong = [];
    for (const [member, url, read, keepsBlanks] of rows(`http://127.0.0.1:${peer.port}`)) {
      const plain = JSON.stringify(read(url));
      if (!JSON.parse(plain).every(Boolean)) wrong.push(`${member}: reads nothing`);
      const marked = JSON.stringify(read(`${mark}${url}`));
      if (marked !== plain) wrong.push(`${member}: ${marked.slice(0, 160)} for ${plain.slice(0, 160)}`);
      if (!keepsBlanks && JSON.stringify(read(`  ${mark}${url} `)) !== plain) wrong.push(`${member}: blanks around the mark`);
      // The second mark is the URL's own character: no URL of this table reads as it did.
      if (JSON.stringify(read(`${mark}${mark}${url}`)) === plain) wrong.push(`${member}: two marks read as one`);
      for (const end of ['\r', '\n', '\0']) {
        for (const given of [`${end}${mark}${url}`, `${mark}${end}${url}`, `${mark}${url}${end}`]) {
          // The binding refuses a NUL in some arguments by throwing, which refuses the URL as well.
          let refused;
          try { refused = JSON.stringify(read(given)); } catch (error) { continue; }
          if (refused === plain || JSON.parse(refused)[0]) wrong.push(`${member}: ${JSON.stringify(given)} read as ${refused.slice(0, 100)}`);
        }
      }
    }
    assert.deepEqual(wrong, []);
  } finally {
    await peer.stop();
  }
});
