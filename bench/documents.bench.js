'use strict';

const assert = require('node:assert/strict');
const { quorvan, inFreshNode, run, tempFolder } = require('../tests/support');
const { compare, report, timed } = require('./harness');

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

function copyXml({ Xml }, [from, to]) {
  const xml = new Xml();
  console.log(xml.LoadXmlFile(from) && (!to || xml.SaveXml(to)));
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
    floor: 1,
    bytes: text.length,
  });
  await compare('Emit JSON', {
    ours: () => json.Emit(),
    peer: () => JSON.stringify(value),
    peerName: 'JSON.stringify',
    floor: 1,
    bytes: text.length,
  });
  await reportIndexedReads('100,000 JSON records by path', json, () => json.StringOf('items[i].name'));
  reportMemory('Memory of loaded JSON', 'JsonObject', 'LoadFile', folder.write('in.json', text));

  const markup = `<items>\n${value.items.map(element).join('')}</items>`;
  const file = folder.write('in.xml', markup);
  const xml = new quorvan.Xml();
  const againstXmllint = { peerName: 'xmllint', bytes: markup.length, check: (loaded) => assert.ok(loaded) };

  // Both sides get a fresh process. Starting xmllint from this one makes it fault on every page of its heap.
  await compare('Load XML', {
    ours: () => inFreshNode(copyXml, [file]) === 'true',
    peer: () => run('xmllint', ['--noout', file]),
    floor: 1.5,
    ...againstXmllint,
  });
  await compare('Load and save XML', {
    ours: () => inFreshNode(copyXml, [file, folder.path('ours.xml')]) === 'true',
    peer: () => run('xmllint', ['--format', '--output', folder.path('peer.xml'), file]),
    ...againstXmllint,
  });

  assert.ok(xml.LoadXmlFile(file));
  await reportIndexedReads('100,000 XML records by path', xml, () => xml.GetChildContent('item[i]|name'));
  reportMemory('Memory of loaded XML', 'Xml', 'LoadXmlFile', file);
};
