// Lists the links of a page as CSV, and prints the page as text.
const { Csv, HtmlToText, HtmlToXml, Xml } = require('quorvan');

const page = `<html><body><h1>Shop</h1><p>Tea &amp; cake, <a href="/tea">tea</a> and
<a href="/cake?size=big&amp;n=2">cakes</a>.<ul><li>Open daily<li>Closed on holidays</ul></body></html>`;

const converter = new HtmlToXml();
converter.Html = page;
const xml = new Xml();
if (!xml.LoadXml(converter.ToXml())) throw new Error(xml.LastErrorText);

const csv = new Csv();
csv.SetColumnName(0, 'url');
csv.SetColumnName(1, 'text');
for (let link = xml.SearchForTag(null, 'a'), row = 0; link; link = xml.SearchForTag(link, 'a'), row++) {
  csv.SetCellByName(row, 'url', link.GetAttrValue('href'));
  csv.SetCellByName(row, 'text', link.GetChildContent('text'));
}
csv.SortByColumn('text', true, false);
console.log(csv.SaveToString());

console.log(new HtmlToText().ToText(page));
