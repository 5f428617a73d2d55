'use strict';

// The tour's HTTPS server. It prints its port, and ends when its standard input closes.

const { readFileSync } = require('node:fs');
const { createServer } = require('node:https');

const [key, cert] = process.argv.slice(2).map((path) => readFileSync(path));
const order = JSON.stringify({ order: 1042, customer: 'Ada Lovelace', items: ['brass gears', 'punched cards'] });

const server = createServer({ key, cert }, (request, response) => {
  response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': order.length }).end(order);
});
server.listen(0, '127.0.0.1', () => {
  console.log(/** @type {import('node:net').AddressInfo} */ (server.address()).port);
});
process.stdin.resume().on('end', () => process.exit());
