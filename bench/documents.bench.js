'use strict';

const assert = require('node:assert/strict');
const { quorvan, inFreshNode, run, tempFolder } = require('../tests/support');
const { commandPeer, compare, report, selfTimed, timed } = require('./harness');

const count = 100_000;

const record = (id) => ({
  id,
  name: `Customer number ${id}`,
  email: `customer${id}@mail.example.com`,
  active: id % 2 === 0,
  balance: id * 1.25,
  tags: ['red', 'green'],
  address: { street: `${id} High Street`, city: 'Oslo' },
});

const element = ({ id, active, name, email, balance, address }) =>
  `<item id="${id}" active="${active}"><name>${name}</name><email>${email}</email><balance>${balance}</balance>` +
  `<address><street>${address.street}</street><city>${address.city}</city></address></item>\n`;

// Prints the seconds that loading (and saving) took, from the call to the freed document, or -1 on failure.
function timeXml({ Xml }, [from, to]) {
  const start = process.hrtime.bigint();
  const xml = new Xml();
  const done = xml.LoadXmlFile(from) && (!to || xml.SaveXml(to));
  xml.Clear();
  console.log(done ? Number(process.hrtime.bigint() - start) / 1e9 : -1);
}

// Each side starts cold, in a process of its own, and is timed from its first byte read to its document freed.
// Our side times itself, because Node's start-up is not part of loading XML; xmllint's start-up, and the cost of
// starting any program from this large process, are what a run on a tiny document takes, and are subtracted.
async function compareWithXmllint(name, { path, to, xmllintArgs, floor, bytes }) {
  const tiny = path.replace(/[^/]*$/, 'tiny.xml');
  require('node:fs').writeFileSync(tiny, '<a/>');
  const ours = () => {
    const seconds = Number(inFreshNode(timeXml, [path, to]));
    assert.ok(seconds > 0);
    return selfTimed(true, seconds);
  };
  const xmllint = (file) => () => run('xmllint', [...xmllintArgs, file]) && true;
  const peer = (await commandPeer(xmllint(tiny))).time(xmllint(path));
  await compare(name, { ours, peer, peerName: 'xmllint', floor, bytes });
}

function reportMemory(name, className, load, path) {
  const growth = inFreshNode(
    (module, { className, load, path }) => {
      const document = new module[className]();
      const before = process.memoryUsage().rss;
      document[load](path);
      console.log((process.memoryUsage().rss - before) / require('fs').statSync(path).size);
    },
    { className, load, path },
  );
  report(name, `${Number(growth).toFixed(1)} x its text (at most 12)`);
}

// Ten times the records should take ten times as long.
async function reportIndexedReads(name, document, readName) {
  const read = (records) =>
    timed(() => {
      for (document.I = 0; document.I < records; document.I++) assert.ok(readName());
    });
  const all = await read(count);
  const tenth = await read(count / 10);
  report(name, `${(all.seconds * 1e3).toFixed(0)} ms, ${(all.seconds / tenth.seconds).toFixed(1)} x the first tenth`);
}

module.exports = async () => {
  const folder = tempFolder();
  const value = { items: Array.from({ length: count }, (_, id) => record(id)) };
  const text = JSON.stringify(value);
  const json = new quorvan.JsonObject();

  await compare('Load JSON', {
    ours: () => json.Load(text) && json.SizeOfArray('items'),
    peer: () => JSON.parse(text).items.length,
    peerName: 'JSON.parse',
    floor: 1.5,
    bytes: text.length,
  });
  await compare('Emit JSON', {
    ours: () => json.Emit(),
    peer: () => JSON.stringify(value),
    peerName: 'JSON.stringify',
    floor: 2.8,
    bytes: text.length,
  });
  await reportIndexedReads('100,000 JSON records by path', json, () => json.StringOf('items[i].name'));
  reportMemory('Memory of loaded JSON', 'JsonObject', 'LoadFile', folder.write('in.json', text));

  const markup = `<items>\n${value.items.map(element).join('')}</items>`;
  const file = folder.write('in.xml', markup);
  const xml = new quorvan.Xml();

  await compareWithXmllint('Load XML', { path: file, xmllintArgs: ['--noout'], floor: 2.1, bytes: markup.length });
  await compareWithXmllint('Load and save XML', {
    path: file,
    to: folder.path('ours.xml'),
    xmllintArgs: ['--format', '--output', folder.path('peer.xml')],
    floor: 1.9,
    bytes: markup.length,
  });

  assert.ok(xml.LoadXmlFile(file));
  await reportIndexedReads('100,000 XML records by path', xml, () => xml.GetChildContent('item[i]|name'));
  reportMemory('Memory of loaded XML', 'Xml', 'LoadXmlFile', file);
};
