// Fills in a template, and turns the result into bytes and Base64.
'use strict';

const { BinData, StringBuilder, Url } = require('quorvan');

const url = new Url();
url.ParseUrl('https://example.com:8443/welcome?lang=de');

const text = new StringBuilder();
text.Append('Grüße from HOST');
text.ReplaceWord('HOST', url.Host);

const bytes = new BinData();
bytes.AppendSb(text, 'utf-8');
console.log(text.GetAsString(), bytes.GetEncoded('base64'));
