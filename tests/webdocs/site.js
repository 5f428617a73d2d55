'use strict';

// A small web site on loopback for the spider and the feed downloads. `pages` maps a path to
// `{ status, headers, body }`, or to a text served as HTML; "/slow" sends half a page and then waits. The site
// answers "/requests" with the paths asked for so far.

const { startNodePeer } = require('../support');

async function startSite(pages) {
  const site = await startNodePeer((pages) => {
    const asked = [];
    return require('node:http').createServer((request, response) => {
      const path = request.url;
      if (path === '/requests') return response.end(JSON.stringify(asked));
      asked.push({ path, agent: request.headers['user-agent'] });
      if (path === '/slow') return response.writeHead(200, { 'Content-Length': 1000 }).write('<html>');
      const page = pages[path];
      if (page === undefined) return response.writeHead(404).end('missing');
      const { status = 200, headers = { 'Content-Type': 'text/html' }, body = '' } =
        typeof page === 'string' ? { body: page } : page;
      response.writeHead(status, headers).end(body);
    });
  }, pages);
  site.url = `http://127.0.0.1:${site.port}`;
  site.requests = async () => (await (await fetch(`${site.url}/requests`)).json());
  return site;
}

module.exports = { startSite };
