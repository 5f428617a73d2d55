'use strict';

const assert = require('node:assert/strict');
const { quorvan } = require('../../support');

function load(text, autoTrim = true) {
  const xml = new quorvan.Xml();
  assert.ok(xml.LoadXml2(text, autoTrim), xml.LastErrorText);
  return xml;
}

// The element alone, on one line.
function compact(xml) {
  return Object.assign(xml.GetSelf(), { EmitCompact: true, EmitXmlDecl: false }).GetXml();
}

module.exports = { load, compact };
