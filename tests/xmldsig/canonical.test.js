'use strict';

// Canonical XML and its exclusive form, byte for byte against xmllint, and what xmllint cannot select.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');
const { quorvan, fails, succeeds } = require('../support');

const awkward = [
  // Line ends, white space in tags and values, quotes, empty elements, end tags with blanks.
  '<?xml version="1.0"?>\r\n<?pi   some data ?>\n<!-- before -->\r\n<doc>\r\n<e1   />\n<e2 b="2"  a="1"></e2   >\r' +
    '<e3 c=\'say "hi"\' t="a\tb\nc\rd" r="&#9;&#xA;&#xD;&#x20;"/></doc>\n<!-- after\r\nend\r-->\n<?pi2?>',
  '<doc><![CDATA[<a> & b ]]]]><![CDATA[>]]>x &gt; y &#62; &#x26; &#60; &#xD; &#x1F600;</doc>',
  '<doc a="&lt;&gt;&amp;&quot;&apos;">&lt;&gt;&amp;&quot;&apos;\u00e9\u4e2d</doc>',
  '<doc>\r\n\r<e\r\na="1"\r/><?pi inside?><!--c--></doc>',
  // Empty comments, and comments that begin with a dash.
  '<!---->\n<a>t<!---->u<!--->--><!-- - --></a>\n<!---->',
  // A DTD: defaults, tokenised types, entities in text and in values.
  '<!DOCTYPE doc [<!ATTLIST e2 x CDATA "def" id ID #IMPLIED tok NMTOKENS #IMPLIED><!ENTITY ent "v&amp;lue">]>\n' +
    '<doc><e2 id="  a  b " tok=" x   y&#32;z "/>&ent;<e2 x="given"/></doc>',
  '<!DOCTYPE a [<!ENTITY sp "x&#9;y">]><a v="&sp;" w="a\n b"/>',
  '<!DOCTYPE a [<!ATTLIST a xmlns:z CDATA "http://z"><!ATTLIST b z:q CDATA "1">]><a><b xmlns:z="http://z"/></a>',
  // A tag of many attributes, some of them also given by a default.
  '<!DOCTYPE a [<!ATTLIST a a3 CDATA "d3" z CDATA "dz">]><a a9="9" a8="8" a7="7" a6="6" a5="5" a4="4" a3="3" ' +
    'a2="2" a1="1" a0="0"><b xml:lang="en" b="1" c="2" d="3" e="4" f="5" g="6" h="7" i="8" j="9"/></a>',
  // Namespaces: defaults undone and redone, rebound prefixes, attribute order by namespace.
  '<a:doc xmlns:a="http://a" xmlns:b="http://b" xmlns="http://d"><e xmlns=""><f xmlns="http://d" b:at="1" ' +
    'a:at="2" at="3"/></e><a:g xmlns:a="http://a"/><h xmlns:a="http://other"/></a:doc>',
  '<doc xmlns=""><e xmlns:x="http://x" xmlns:y="http://y"><x:f><g x:a="1"/></x:f><y:h/></e></doc>',
  '<a xmlns:p="http://1"><b xmlns:p="http://2"><p:c/></b><p:d><e xmlns:p="http://1"><p:f/></e></p:d></a>',
  '<p:a xmlns:p="http://1"><b xmlns:p="http://2"><c xmlns:p="http://1"><p:d/></c></b></p:a>',
  '<a xmlns="http://d"><b xmlns=""><c xmlns="http://d"/></b></a>',
  '<doc xml:lang="en" xmlns:xml="http://www.w3.org/XML/1998/namespace"><e xml:space="preserve" xml:lang="fr"/></doc>',
];

const malformed = [
  ['<a/><b/>', 'second document element'],
  ['x<a/>', 'Text outside'],
  ['<a/>x', 'Text outside'],
  ['<a><b></a></b>', 'Mismatched end tag'],
  ['<a b="1" b="2"/>', 'repeated'],
  [`<a ${Array.from({ length: 12 }, (_, i) => `a${i}="${i}"`).join(' ')} a3="x"/>`, 'repeated'],
  ['<a b="1"c="2"/>', 'separated'],
  ['<a><b>', 'ends inside an element'],
  ['<a b="x', 'Unterminated attribute'],
  ['<a>&undef;</a>', 'No entity definition found'],
  ['<a b="&undef;"/>', 'No entity definition found'],
  ['<a>&amp</a>', 'Non-terminated entity'],
  ['<a>\u0000</a>', ''],
  ['<a><!-- x -- y --></a>', '--'],
  ['<a><!-----></a>', '--'],
  ['<a><![CDATA[x</a>', 'CDATA'],
  ['<a b="<"/>', "'<'"],
];

function xmllint(flag, xml) {
  const result = spawnSync('xmllint', [flag, '-'], { input: xml });
  assert.equal(result.status, 0, result.stderr.toString());
  return result.stdout.toString();
}

test('whole documents match xmllint byte for byte', () => {
  const dsig = new quorvan.XmlDSig();
  for (const xml of awkward) {
    for (const [flag, version] of [['--c14n', 'C14N'], ['--exc-c14n', 'EXCL_C14N']]) {
      assert.equal(succeeds(dsig, dsig.CanonicalizeXml(xml, version, true)), xmllint(flag, xml), `${version} ${xml}`);
    }
  }
});

test('comments go, and what stood beside them', () => {
  const dsig = new quorvan.XmlDSig();
  const xml = '<!-- a --><?p?>\n<r><!-- b -->x</r><!-- c -->';
  assert.equal(dsig.CanonicalizeXml(xml, 'c14n', false), '<?p?>\n<r>x</r>');
  assert.equal(dsig.CanonicalizeXml(xml, ' Excl_C14N ', true), '<!-- a -->\n<?p?>\n<r><!-- b -->x</r>\n<!-- c -->');
});

test('malformed documents fail', () => {
  const dsig = new quorvan.XmlDSig();
  for (const [xml, reason] of malformed) {
    for (const version of ['C14N', 'EXCL_C14N']) {
      fails(dsig, dsig.CanonicalizeXml(xml, version, true), reason);
      assert.equal(dsig.CanonicalizeXml(xml, version, true), null, xml);
    }
    fails(dsig, dsig.CanonicalizeFragment(xml, 'none', 'C14N', '', false));
  }
});

test('a processing instruction begins with a target that is a name, as xmllint has it', () => {
  const dsig = new quorvan.XmlDSig();
  const cases = [
    '<?><a/><?>', '<?><%/><?>', '<a><?></a>', '<? x?><a/>', '<?a?b?><a/>', '<?a<b?><a/>', '<?1a?><a/>', '<a><?-x?></a>',
    '<?\u00e9 x?><a/>', '<a><?p?></a>', '<?p   data  ?>\n<a><?q\tx ?></a>',
  ];
  for (const xml of cases) {
    const peer = spawnSync('xmllint', ['--c14n', '-'], { input: xml });
    for (const version of ['C14N', 'EXCL_C14N']) {
      const ours = dsig.CanonicalizeXml(xml, version, false);
      if (peer.status === 0) assert.equal(ours, peer.stdout.toString(), xml);
      else fails(dsig, ours, 'processing instruction');
    }
    // Signatures are read through the same rule.
    assert.equal(dsig.LoadSignature(xml), peer.status === 0, xml);
  }
});

test('a comment ends at a "-->" after its "<!--", where signatures are located too', () => {
  const dsig = new quorvan.XmlDSig();
  const signature = '<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo/><SignatureValue/></Signature>';
  // What xmllint reads as a comment holds no signature; a comment that holds "--" is no comment.
  const cases = [
    [`<doc><!---> ${signature} --></doc>`, 0],
    [`<doc><!----> ${signature}</doc>`, 1],
    [`<doc><!-- a -- b --> ${signature}</doc>`, null],
    [`<doc><!-- a ---> ${signature}</doc>`, null],
  ];
  for (const [xml, signatures] of cases) {
    const peer = spawnSync('xmllint', ['--c14n', '-'], { input: xml });
    assert.equal(peer.status === 0, signatures !== null, xml);
    assert.equal(dsig.LoadSignature(xml), signatures !== null, xml);
    if (signatures !== null) {
      assert.equal(dsig.NumSignatures, signatures, xml);
      assert.equal(dsig.CanonicalizeXml(xml, 'C14N', true), peer.stdout.toString(), xml);
    }
  }
});

test('an entity that holds markup stands for that markup, as xmllint has it', () => {
  const dsig = new quorvan.XmlDSig();
  const expanded = [
    '<!DOCTYPE a [<!ENTITY r "<b>x</b>">]><a>&r;</a>',
    // Nested, used twice, beside text entities, and the example of XML 1.0 appendix D.
    '<!DOCTYPE a [<!ENTITY r "<b>x</b>"><!ENTITY s "<c>&r;&r;</c> &t;"><!ENTITY t "t&#38;#60;">]><a>&s; &r;</a>',
    '<!DOCTYPE p [<!ENTITY example "<p>An ampersand (&#38;#38;) may be escaped numerically (&#38;#38;#38;) or ' +
      'with a general entity (&amp;amp;).</p>" >]><r>&example;</r>',
    '<!DOCTYPE a [<!ENTITY lt2 "&#60;e/>">]><a>&lt2;</a>',
    // Attributes, comments, instructions and CDATA inside; namespaces and defaults from where it is used.
    '<!DOCTYPE a [<!ENTITY r "<b z=\'1&#10;2\' c=\'&q;\'>y<!--c--><?pi d?><![CDATA[<&#38;>]]></b>"><!ENTITY q "v&#9;w">]>' +
      '<a xmlns:x="http://x" xmlns="http://d"><m>&r;</m></a>',
    '<!DOCTYPE a [<!ENTITY e "<b xmlns=\'urn:e\'><c/></b>">]><a xmlns="urn:a" xmlns:p="urn:p"><p:d>&e;</p:d></a>',
    '<!DOCTYPE a [<!ATTLIST b q CDATA "dflt"><!ENTITY e "<b/>">]><a>&e;</a>',
    '<!DOCTYPE a [<!ENTITY r "<b>x</b>">]><a><!-- &r; --><c v="1">&r;</c><![CDATA[&r;]]></a>',
    // A CR that a reference in the entity's literal gives is one in content, where xmllint makes an LF of it:
    // verify.test.js holds those cases against expat. This one is read through the entity.
    // In an attribute, xmllint makes a blank of the CR that this reference gives; verify.test.js holds that case
    // against expat, which keeps the character as XML 1.0 section 3.3.3 has it.
    '<!DOCTYPE a [<!ENTITY cr "a&#38;#13;b">]><a>&cr;</a>',
    // In a comment or processing instruction of the replacement text, a CR or CR LF from a reference is one LF.
    '<!DOCTYPE a [<!ENTITY e "<?p a&#13;b&#13;&#10;c?><!--d&#13;e&#13;&#10;f-->t">]><a>&e;</a>',
    '<!DOCTYPE a [<!ENTITY r "<b>x</b>">]>\r\n<a>\r\n&r;\r\n</a>',
    // The "]]>" that ends a CDATA section of the replacement text, and "]]&gt;" in its character data.
    '<!DOCTYPE a [<!ENTITY m "<![CDATA[x]]>]]&gt;">]><a>&m;</a>',
  ];
  for (const xml of expanded) {
    for (const [flag, version] of [['--c14n', 'C14N'], ['--exc-c14n', 'EXCL_C14N']]) {
      assert.equal(succeeds(dsig, dsig.CanonicalizeXml(xml, version, true)), xmllint(flag, xml), `${version} ${xml}`);
    }
  }
  // What xmllint refuses: replacements that are no balanced content, loops, markup in a value or before the root.
  const refused = [
    ['<!DOCTYPE a [<!ENTITY s "<b>">]><a>&s;</b></a>', 'does not end'],
    ['<!DOCTYPE a [<!ENTITY s "</b>">]><a><b>&s;</a>', 'did not start'],
    ['<!DOCTYPE a [<!ENTITY s "<b">]><a>&s;></a>', 'incomplete markup'],
    ['<!DOCTYPE a [<!ENTITY m "<x>&m;</x>">]><a>&m;</a>', 'Recursive entity reference'],
    ['<!DOCTYPE a [<!ENTITY m "<x>&n;</x>"><!ENTITY n "&m;">]><a>&m;</a>', 'Recursive entity reference'],
    ['<!DOCTYPE a [<!ENTITY m "<x/>">]><a v="&m;"/>', "holds '<'"],
    ['<!DOCTYPE a [<!ENTITY m "<x/>">]>&m;<a/>', 'Text outside'],
    ['<!DOCTYPE a [<!ENTITY m "<x/>&#38;">]><a>&m;</a>', 'Non-terminated entity'],
  ];
  for (const [xml, reason] of refused) {
    assert.notEqual(spawnSync('xmllint', ['--c14n', '-'], { input: xml }).status, 0, xml);
    for (const version of ['C14N', 'EXCL_C14N']) fails(dsig, dsig.CanonicalizeXml(xml, version, true), reason);
  }
});

// A parameter entity was skipped, so that the entity or default it declared first was lost, and a declaration
// in a processing instruction of the subset was read. Then a subset that referred to one was refused, though
// xmllint reads it.
test('parameter entities between declarations read as xmllint expands them; one inside a declaration, or external, is refused', () => {
  const dsig = new quorvan.XmlDSig();
  const same = [
    '<!DOCTYPE a [<!ENTITY % p "<!ENTITY t \'pe\'>"><!ENTITY t "lit">]><a>&t;</a>',
    '<!DOCTYPE a [<!ENTITY % x SYSTEM "x%20.dtd"><!ENTITY t SYSTEM "a%20b"><!ATTLIST a c CDATA "50%"><!ENTITY u "lit">]><a>&u;</a>',
    '<!DOCTYPE a [<?x <!ENTITY t "evil">?><!ENTITY t "lit"><?y 50% ?><!-- %p; -->]><a>&t;</a>',
    // The first declaration binds, also when a parameter entity makes it.
    '<!DOCTYPE a [<!ENTITY % p "<!ENTITY t \'pe\'>">%p;<!ENTITY t "lit">]><a>&t;</a>',
    '<!DOCTYPE a [<!ENTITY % p "<!ATTLIST a currency CDATA \'BTC\'>">%p;]><a>b</a>',
    '<!DOCTYPE a [<!ENTITY % p "<!-- c --><?pi x?> <!ENTITY &#37; q \'<!ENTITY t &#34;deep&#34;>\'>">%p; %q;]><a>&t;</a>',
    '<!DOCTYPE a [<!ENTITY e "v"><!ENTITY % p "<!ATTLIST a b CDATA \'&e;&#38;amp;\'>"> %p; ]><a/>',
  ];
  const refused = [
    '<!DOCTYPE a [<!ENTITY % at "c CDATA \'d\'"><!ATTLIST a %at;>]><a>b</a>',
    '<!DOCTYPE a [<!ENTITY % q "\'x\'"><!ENTITY % p "<!ATTLIST a b CDATA %q;>">%p;]><a/>',
    '<!DOCTYPE a [<!ENTITY % p "x"><!ENTITY e "%p;">]><a>&e;</a>',
    '<!DOCTYPE a [<!ENTITY d "50% off">]><a>&d;</a>',
    '<!DOCTYPE a [<!ELEMENT a %m;>]><a>b</a>',
    '<!DOCTYPE a [<!ENTITY %p; "x">]><a>b</a>',
    '<!DOCTYPE a [ % ]><a>b</a>',
    '<!DOCTYPE a [%p;]><a>b</a>',
    '<!DOCTYPE a [<!ENTITY % p "<!ENTITY &#37; q \'&#37;p;\'>">%p;%q;]><a>b</a>',
    // xmllint reads on after a parameter entity that it cannot fetch; a reader that fetches it may not.
    '<!DOCTYPE a [<!ENTITY % x SYSTEM "x.dtd">%x;<!ENTITY t "lit">]><a>&t;</a>',
  ];
  for (const xml of [...same, ...refused]) {
    const peer = spawnSync('xmllint', ['--noent', '--dtdattr', '--c14n', '-'], { input: xml });
    for (const version of ['C14N', 'EXCL_C14N']) {
      const ours = dsig.CanonicalizeXml(xml, version, false);
      if (same.includes(xml)) assert.equal(ours, peer.stdout.toString(), xml);
      else fails(dsig, ours, 'parameter entity');
    }
    assert.equal(dsig.LoadSignature(xml), same.includes(xml), xml);
  }
});

test('the expansion of entities is bounded in depth and in size', () => {
  const dsig = new quorvan.XmlDSig();
  let laughs = '<!ENTITY a0 "<x>lol</x>">';
  for (let i = 1; i < 10; i++) laughs += `<!ENTITY a${i} "${`&a${i - 1};`.repeat(10)}">`;
  let deep = '';
  for (let i = 0; i < 70; i++) deep += `<!ENTITY d${i} "<e>${i < 69 ? `&d${i + 1};` : ''}</e>">`;
  // Parameter entities, whose references in their replacement texts are read as declarations too.
  let parameterLaughs = '<!ENTITY % a0 "<!-- lol -->">';
  for (let i = 1; i < 10; i++) parameterLaughs += `<!ENTITY % a${i} "${`&#37;a${i - 1};`.repeat(10)}">`;
  let parameterDeep = '';
  for (let i = 0; i < 70; i++) parameterDeep += `<!ENTITY % d${i} "${i < 69 ? `&#37;d${i + 1};` : ''}">`;
  const cases = [
    [`<!DOCTYPE a [${laughs}]><a>&a9;</a>`, 'expands the document by too much'],
    [`<!DOCTYPE a [${deep}]><a>&d0;</a>`, 'nested too deeply'],
    [`<!DOCTYPE a [${parameterLaughs}%a9;]><a/>`, 'expands the document by too much'],
    [`<!DOCTYPE a [${parameterDeep}%d0;]><a/>`, 'nested too deeply'],
    ['<!DOCTYPE a [<!ENTITY % p "&#37;q;"><!ENTITY % q "&#37;p;">%p;]><a/>', 'Recursive parameter entity'],
  ];
  for (const [xml, reason] of cases) {
    fails(dsig, dsig.CanonicalizeXml(xml, 'C14N', false), reason);
    fails(dsig, dsig.LoadSignature(xml), reason);
  }
});

test('fragments carry what is in scope', () => {
  const dsig = new quorvan.XmlDSig();
  const xml =
    '<r xmlns="http://d" xmlns:a="http://a" xmlns:u="http://u" xml:lang="en" xml:space="preserve" a:z="1">' +
    '<s xml:lang="fr"><t ID="T" b="2"><a:x/><u:y/></t><t Id="T2">second</t></s></r>';
  const cases = [
    // Inclusive: every namespace in scope, and the xml: attributes of the ancestors, the nearest first.
    ['C14N', '', '<t xmlns="http://d" xmlns:a="http://a" xmlns:u="http://u" ID="T" b="2" xml:lang="fr" ' +
      'xml:space="preserve"><a:x></a:x><u:y></u:y></t>'],
    // Exclusive: only what is used, where it is first used, and what the PrefixList names.
    ['EXCL_C14N', '', '<t xmlns="http://d" ID="T" b="2"><a:x xmlns:a="http://a"></a:x><u:y xmlns:u="http://u"></u:y></t>'],
    ['EXCL_C14N', 'u #default', '<t xmlns="http://d" xmlns:u="http://u" ID="T" b="2"><a:x xmlns:a="http://a"></a:x><u:y></u:y></t>'],
  ];
  for (const [version, prefixes, expected] of cases) {
    assert.equal(succeeds(dsig, dsig.CanonicalizeFragment(xml, 'T', version, prefixes, false)), expected);
  }

  const unused = '<r xmlns:p="http://p"><e Id="E" xmlns:q="http://q"/></r>';
  assert.equal(dsig.CanonicalizeFragment(unused, 'E', 'EXCL_C14N', 'q', false), '<e xmlns:q="http://q" Id="E"></e>');
  assert.equal(dsig.CanonicalizeFragment(unused, 'E', 'EXCL_C14N', '', false), '<e Id="E"></e>');
  assert.equal(dsig.CanonicalizeFragment(unused, 'E', 'EXCL_C14N', 'p', false), '<e xmlns:p="http://p" Id="E"></e>');
  assert.equal(dsig.CanonicalizeFragment('<r><e AssertionID="A"><!--c--></e></r>', 'A', 'C14N', '', true),
    '<e AssertionID="A"><!--c--></e>');
  // An empty id is the whole document.
  assert.equal(dsig.CanonicalizeFragment('<r><e/></r>', '', 'C14N', '', true), '<r><e></e></r>');

  fails(dsig, dsig.CanonicalizeFragment(xml, 'missing', 'C14N', '', false), 'Fragment Id was not found.');
  fails(dsig, dsig.CanonicalizeFragment('<r Id="x"/>&bad;', 'x', 'C14N', '', false));
});

// However a document spells an element's id, the element is the one that a signature's reference finds, and
// its canonical form is the one that xmllint writes for it.
test('a fragment is found by its id as the canonical form writes it, and an id that two elements carry fails', () => {
  const dsig = new quorvan.XmlDSig();
  const spellings = [
    ['', '<e Id="o&#x31;">'],
    ['', '<e Id="&#111;1">'],
    ['', '<e xmlns:w="urn:w" w:Id="o&#49;">'],
    ['<!DOCTYPE r [<!ENTITY i "o1">]>', '<e Id="&i;">'],
    ['<!DOCTYPE r [<!ENTITY o "o"><!ENTITY i "&o;1">]>', '<e Id="&i;">'],
    ['<!DOCTYPE r [<!ATTLIST e Id CDATA "o1">]>', '<e>'],
    ['<!DOCTYPE r [<!ATTLIST e Id CDATA #FIXED "o1">]>', '<e>'],
    ['<!DOCTYPE r [<!ENTITY i "o1"><!ATTLIST e Id CDATA "&i;">]>', '<e>'],
    ['<!DOCTYPE r [<!ATTLIST e Id ID #IMPLIED>]>', '<e Id="  o1 ">'],
    ['<!DOCTYPE r [<!ATTLIST e Id NMTOKEN #IMPLIED>]>', '<e Id="\r\no1\t">'],
    ['<!DOCTYPE r [<!ATTLIST e Id NMTOKEN #IMPLIED>]>', '<e Id="&#32;o1&#x20;">'],
  ];
  for (const [dtd, tag] of spellings) {
    // Nothing is in scope at the element, so its canonical form is the one it has in the whole document.
    const xml = `${dtd}<r><s><f Id="o2"/>${tag}<x b="2" a="1">t &amp; u</x></e></s></r>`;
    for (const [version, flag] of [['C14N', '--c14n'], ['EXCL_C14N', '--exc-c14n']]) {
      const expected = xmllint(flag, xml).match(/<e[ >].*<\/e>/s)[0];
      assert.equal(dsig.CanonicalizeFragment(xml, 'o1', version, '', false), expected, `${version} ${xml}`);
    }
  }

  // Two elements carry the id when the canonical form writes it twice, whoever spells it how.
  const twice = [
    ['', '<e Id="o1"/><e Id="o&#x31;"/>'],
    ['', '<e ID="o1"/><e xmlns:w="urn:w" w:Id="o1"/>'],
    ['<!DOCTYPE r [<!ENTITY i "o1">]>', '<e Id="&i;"/><e Id="o1"/>'],
    ['<!DOCTYPE r [<!ATTLIST f Id CDATA "o1">]>', '<e Id="o1"/><f/>'],
    ['<!DOCTYPE r [<!ATTLIST f Id NMTOKEN #IMPLIED>]>', '<e Id="o1"/><f Id=" o1 "/>'],
  ];
  for (const [dtd, content] of twice) {
    fails(dsig, dsig.CanonicalizeFragment(`${dtd}<r>${content}</r>`, 'o1', 'C14N', '', false),
      'Two elements carry the referenced id.');
  }
  // A character reference is no blank: the NMTOKEN keeps it, and that id is another one.
  const kept = '<!DOCTYPE r [<!ATTLIST f Id NMTOKEN #IMPLIED>]><r><e Id="o1"/><f Id="o1&#10;"/></r>';
  assert.equal(dsig.CanonicalizeFragment(kept, 'o1', 'C14N', '', false), '<e Id="o1"></e>');
  fails(dsig, dsig.CanonicalizeFragment(kept, 'o2', 'C14N', '', false), 'Fragment Id was not found.');
});

// Every declared type but CDATA collapses the blanks of its value, enumerations and notation types too, and
// the element is found by the id that the canonical form then writes.
test('each declared attribute type normalises its value as xmllint does, and the fragment is found by it', () => {
  const dsig = new quorvan.XmlDSig();
  const types = ['CDATA', 'ID', 'IDREF', 'IDREFS', 'ENTITY', 'ENTITIES', 'NMTOKEN', 'NMTOKENS', '(o1|x)',
    '( o1 | x )', 'NOTATION (o1|x)', 'NOTATION ( o1 |x)'];
  for (const type of types) {
    for (const value of [' o1 ', '\to1\r\n', 'o1  x']) {
      const xml = `<!DOCTYPE r [<!ATTLIST e Id ${type} #IMPLIED b CDATA #IMPLIED>]>\n` +
        `<r><s><e b=" ${value} " Id="${value}"><x a="1"/></e></s></r>`;
      for (const [version, flag] of [['C14N', '--c14n'], ['EXCL_C14N', '--exc-c14n']]) {
        const expected = xmllint(flag, xml);
        assert.equal(dsig.CanonicalizeXml(xml, version, false), expected, `${version} ${JSON.stringify(xml)}`);
        const id = expected.match(/ Id="([^"]*)"/)[1];
        // A fragment id is trimmed, so a CDATA id with blanks at its ends names no element.
        if (id !== id.trim()) continue;
        assert.equal(dsig.CanonicalizeFragment(xml, id, version, '', false), expected.match(/<e[ >].*<\/e>/s)[0],
          `${version} ${type} ${JSON.stringify(value)}`);
      }
    }
  }
});

test('a default namespace undone at the root is not written', () => {
  const dsig = new quorvan.XmlDSig();
  for (const version of ['C14N', 'EXCL_C14N']) {
    assert.equal(dsig.CanonicalizeXml('<r xmlns=""><e xmlns=""/></r>', version, false), '<r><e></e></r>');
  }
  // Exclusive: a prefix declared again, unrendered, on an ancestor is written with its own value.
  const rebound = '<p:r xmlns:p="http://1"><s xmlns:p="http://2"><p:t/></s></p:r>';
  assert.equal(dsig.CanonicalizeXml(rebound, 'EXCL_C14N', false),
    '<p:r xmlns:p="http://1"><s><p:t xmlns:p="http://2"></p:t></s></p:r>');
});

test('a fragment by offset can be the document element', () => {
  // A signature's SignedInfo may be the root; so may a referenced element after a prolog.
  const gen = new quorvan.XmlDSigGen();
  succeeds(gen, gen.SetHmacKey('secret', 'ascii'));
  gen.KeyInfoType = 'None';
  gen.SigLocation = 'r';
  succeeds(gen, gen.AddSameDocRef('x', 'sha256', 'C14N', '', ''));
  const signed = gen.CreateXmlDSig('<?xml version="1.0"?>\n<!-- c -->\n<r Id="x"><e/></r>');
  assert.ok(signed, gen.LastErrorText);
  const dsig = new quorvan.XmlDSig();
  succeeds(dsig, dsig.LoadSignature(signed));
  succeeds(dsig, dsig.SetHmacKey('secret', 'ascii'));
  succeeds(dsig, dsig.VerifySignature(true));
});
