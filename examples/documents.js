// Turns an order that arrives as XML into JSON.
const { Xml, JsonObject } = require('quorvan');

const xml = new Xml();
xml.LoadXml('<order id="17"><item sku="A1">Tea &amp; biscuits</item><item sku="B2">Milk</item></order>');

const json = new JsonObject();
json.UpdateInt('id', xml.GetAttrValueInt('id'));

for (let i = 0; i < xml.NumChildrenHavingTag('item'); i++) {
  xml.I = json.I = i;
  json.UpdateString('items[i].sku', xml.GetChildAttrValue('item[i]', 'sku'));
  json.UpdateString('items[i].name', xml.GetChildContent('item[i]'));
}

console.log(json.Emit());
console.log(json.FindRecordString('items', 'sku', 'B*', true, 'name')); // Milk
