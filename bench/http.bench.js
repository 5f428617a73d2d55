'use strict';

const { once } = require('node:events');
const { newHttp, startNginx } = require('../tests/net/http/peers');
const { inFreshNode, patternBytes, run, succeeds } = require('../tests/support');
const { commandPeer, compare, report } = require('./harness');

// Our client and Node's keep their connections across rounds. curl connects in each run: what a run that
// fetches one small page takes is its start-up, and is subtracted.

const count = 2000;
const check = () => {};

async function smallRequests(name, client, { url }, floors) {
  const page = `${url}/index.txt`;
  const http = newHttp();
  const ours = () => {
    for (let i = 0; i < count; i++) succeeds(http, http.QuickGet(page));
  };
  const agent = new client.Agent({ keepAlive: true, rejectUnauthorized: false });
  const node = async () => {
    for (let i = 0; i < count; i++) await (await once(client.get(page, { agent }), 'response'))[0].toArray();
  };
  const curlGet = (range) => () => run('curl', ['-sk', `${page}?[1-${range}]`]);
  const curl = (await commandPeer(curlGet(1))).time(curlGet(count));

  await compare(`${count} GETs, ${name}`, { ours, peer: node, peerName: 'Node', floor: floors.node, rounds: 3, check });
  await compare(`${count} GETs, ${name}`, { ours, peer: curl, peerName: 'curl', floor: floors.curl, rounds: 3, check });
  agent.destroy();
}

function downloadGrowth({ Http }, [url, path]) {
  const http = new Http();
  const idle = process.memoryUsage.rss();
  if (!http.Download(url, path)) throw new Error(http.LastErrorText);
  const peak = /VmHWM:\s*(\d+)/.exec(require('fs').readFileSync('/proc/self/status', 'utf8'))[1] * 1024;
  console.log(((peak - idle) / 1e6).toFixed(1));
}

// The log of a URL that begins as a login with a refused port and runs on with a megabyte of '@' is masked as
// fast as that of the same URL with a letter in place of each '@'. Neither reaches the network.
async function maskedLongUrl() {
  const http = Object.assign(newHttp(), { MaxUrlLen: 1 << 22, VerboseLogging: true });
  const url = (piece) => `http://u:S3cr/${piece.repeat(1 << 20)}`;
  const [hostile, plain] = [url('@'), url('a')];
  await compare('Log masking, 1 MB URL of "@"', {
    ours: () => http.QuickGetStr(hostile),
    peer: () => http.QuickGetStr(plain),
    ...{ peerName: 'the URL without "@"', floor: 1.3, bytes: hostile.length },
  });
}

module.exports = async () => {
  await maskedLongUrl();
  const plain = await startNginx();
  await smallRequests('plain', require('node:http'), plain, { node: 2.0, curl: 1.7 });
  await smallRequests('TLS', require('node:https'), await startNginx({ tls: true }), { node: 2.0, curl: 1.6 });

  const bytes = 200 << 20;
  plain.folder.write('www/large', patternBytes(bytes));
  plain.folder.write('www/small', 'small');
  const http = newHttp();
  const curlGet = (name) => () => run('curl', ['-s', '-o', plain.folder.path('peer'), `${plain.url}/${name}`]);
  succeeds(http, http.Download(`${plain.url}/small`, plain.folder.path('ours')));
  await compare('Download', {
    ours: () => succeeds(http, http.Download(`${plain.url}/large`, plain.folder.path('ours'))),
    peer: (await commandPeer(curlGet('small'))).time(curlGet('large')),
    ...{ peerName: 'curl', floor: 1.5, rounds: 3, bytes, check },
  });
  const growth = inFreshNode(downloadGrowth, [`${plain.url}/large`, plain.folder.path('ours')]);
  report('Memory of the download', `${growth} MB above idle (at most 64)`);
};
