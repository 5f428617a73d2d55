'use strict';

const assert = require('node:assert/strict');
const { quorvan, run, tempFolder } = require('../tests/support');
const { commandPeer, pythonPeer, report, timed } = require('./harness');

const folder = tempFolder();

// Ten megabytes of ordinary pages: headings, paragraphs with inline markup and entities, lists, tables, links.
function makeHtml(bytes) {
  const parts = ['<!DOCTYPE html><html><head><title>Bench</title><style>p { margin: 0 }</style></head><body>'];
  let size = parts[0].length;
  for (let i = 0; size < bytes; ++i) {
    const part =
      `<h2 id="s${i}">Section ${i}</h2><p class="lead">Text of section ${i} with <b>bold</b>, <i>italic</i> &amp; ` +
      `<a href="/page/${i}?a=1&amp;b=2">a link</a>&nbsp;&mdash; and more words to read.<p>Second paragraph ` +
      `<span title="t${i}">here</span><br>next line<ul><li>one<li>two<li>three</ul><table><tr><td>${i}<td>` +
      `cell<td><img src="i${i}.png" alt=x></table><!-- note ${i} -->\n`;
    parts.push(part);
    size += part.length;
  }
  parts.push('</body></html>');
  return parts.join('');
}

function makeCsv(rows) {
  const lines = [];
  for (let i = 0; i < rows; ++i) {
    const key = ((i * 7919) % rows).toString(36);
    lines.push(`${i},${key},"Name, number ${i}",${(i * 1.5).toFixed(2)},"a ""quoted"" word",plain text ${i % 97}`);
  }
  return lines.join('\r\n') + '\r\n';
}

// Python stays up across rounds with the text in memory, as ours has it, and times the three steps itself:
// loading, reading every cell, sorting.
const pythonCsvSetup = `
import csv, io, time
texts = {}
def steps(path):
    if path not in texts:
        texts[path] = open(path, newline="").read()
    start = time.perf_counter()
    rows = list(csv.reader(io.StringIO(texts[path], newline="")))
    loaded = time.perf_counter()
    cells = 0
    for row in rows:
        for cell in row:
            cells += len(cell)
    read = time.perf_counter()
    rows.sort(key=lambda row: row[1])
    return [loaded - start, read - loaded, time.perf_counter() - read, cells, rows[0][0]]
`;

// Each side reports its own seconds, without the cost of starting it.
async function sideBySide(name, { ours, peer, peerName, floor, figure, rounds = 5 }) {
  const ratios = [];
  const times = [];
  for (let round = 0; round < rounds; ++round) {
    const seconds = await ours();
    times.push(seconds);
    ratios.push((await peer()) / seconds);
  }
  const middle = (values) => [...values].sort((x, y) => x - y)[values.length >> 1];
  const ratio = middle(ratios);
  const verdict = `floor ${floor}${ratio < floor ? '  BELOW' : ''}`;
  report(name, `${figure(middle(times)).padStart(11)} ${ratio.toFixed(2).padStart(7)} x ${peerName.padEnd(22)} ${verdict}`);
}

module.exports = async () => {
  const html = makeHtml(10 * 1024 * 1024);
  const htmlFile = folder.write('page.html', html);
  folder.write('tiny.html', '<p>x');
  // xmllint's start-up, what a run on a tiny page takes, is deducted.
  const converter = new quorvan.HtmlToXml();
  const xmllint = (file) => () => run('xmllint', ['--html', '--xmlout', file]);
  const xmllintPeer = await commandPeer(xmllint(folder.path('tiny.html')));
  const xmllintTime = xmllintPeer.time(xmllint(htmlFile));
  const toXml = () =>
    timed(() => {
      assert.ok(converter.SetHtmlFromFile(htmlFile));
      return converter.ToXml();
    });
  assert.ok((await toXml()).result.length > html.length);
  await sideBySide('10 MB of HTML to XML', {
    ours: async () => (await toXml()).seconds,
    peer: async () => (await xmllintTime()).seconds,
    peerName: 'xmllint --html',
    floor: 0.99,
    figure: (seconds) => `${(html.length / seconds / 1e6).toFixed(0)} MB/s`,
  });

  const csvText = makeCsv(200_000);
  const csvFile = folder.write('rows.csv', csvText);
  const csv = new quorvan.Csv();
  const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;
  const ours = () => {
    let start = process.hrtime.bigint();
    assert.ok(csv.LoadFromString(csvText));
    const load = seconds(start);
    start = process.hrtime.bigint();
    let cells = 0;
    for (let row = 0, rows = csv.NumRows; row < rows; ++row) {
      for (let column = 0, columns = csv.GetNumCols(row); column < columns; ++column) cells += csv.GetCell(row, column).length;
    }
    const read = seconds(start);
    start = process.hrtime.bigint();
    assert.ok(csv.SortByColumnIndex(1, true, true));
    return { times: [load, read, seconds(start)], cells, first: csv.GetCell(0, 0) };
  };
  const python = await pythonPeer(pythonCsvSetup, 'result = steps(data)');
  const peer = async () => {
    const [load, read, sort, cells, first] = (await python.run(csvFile)).result;
    return { times: [load, read, sort], cells, first };
  };
  const a = ours();
  const b = await peer();
  assert.deepEqual([a.cells, a.first], [b.cells, b.first]);

  // The whole, which has the floor, and its parts. Reading crosses into the module once for every cell.
  const runs = [];
  for (let round = 0; round < 5; ++round) runs.push([ours().times, (await peer()).times]);
  await python.close();
  const middle = (values) => [...values].sort((x, y) => x - y)[values.length >> 1];
  const sum = (values) => values.reduce((x, y) => x + y, 0);
  const row = (name, pick, floor) => {
    const ratio = middle(runs.map(([mine, theirs]) => pick(theirs) / pick(mine)));
    const time = middle(runs.map(([mine]) => pick(mine)));
    const verdict = floor === undefined ? '' : `floor ${floor}${ratio < floor ? '  BELOW' : ''}`;
    report(name, `${`${(time * 1e3).toFixed(1)} ms`.padStart(11)} ${ratio.toFixed(2).padStart(7)} x ${"Python's csv".padEnd(22)} ${verdict}`);
  };
  row('load, read and sort 200,000 CSV rows', sum, 1.0);
  row('  of which loading', (times) => times[0]);
  row('  of which reading every cell', (times) => times[1]);
  row('  of which sorting', (times) => times[2]);
};
