'use strict';

// Finding and changing the elements of a shared tree.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan } = require('../../support');
const { generator } = require('../generate');
const { load, compact } = require('./support');

const sample = `<root><a x='1'><b>one</b><b y='2'>two &amp; 2</b><c:d>3</c:d></a></root>`;

test('follows paths', () => {
  const xml = Object.assign(load(sample), { I: 1 });
  const paths = {
    one: ['a|b|*', 'a|b[1]|--|*', '/T/b|*', 'a||0|*'],
    2: ['a|b[i]|(y)', 'a|1|(y)', 'a|[1]|(y)', 'a|b|++|(y)', '/C/b,tw*|(y)', '/A/b,y,*|(y)', 'a|any{two & 2}|(y)'],
    3: ['a|*:d|*', '/T/*:d|..|2|*'],
    '': ['*', 'a|', '/T/root|$'],
  };
  for (const [result, list] of Object.entries(paths)) {
    for (const path of list) assert.equal(xml.QuorvanPath(path), result, path);
  }
  for (const path of ['a|d|*', 'a|b[2]|*', 'a|b[x]|*', 'a|b[*]|*', '/A/b,y|*', '..|*', '(x)', 'a|x']) {
    assert.equal(xml.QuorvanPath(path), null, path);
  }

  assert.equal(xml.FindChild('a').I, 0);
  xml.QuorvanPath('a|b[i]|$');
  assert.equal(xml.TagPath, 'a|b[1]');
});

test('answers questions', () => {
  const xml = load(sample);
  for (const [answer, expected] of [
    [xml.NumChildrenHavingTag('a|b'), 2],
    [xml.NumChildrenHavingTag('a|b[1]'), 1],
    [xml.NumChildrenAt('z'), -1],
    [xml.TagIndex('a|*:d'), 2],
    [xml.GetNthChildWithTag('a|b', 1).Content, 'two & 2'],
    [xml.GetChildWithAttr('a|b', 'y', '*').TagPath, 'a|b[1]'],
    [xml.GetChildWithAttr('a|b[1]', 'y', '*'), null],
    [xml.HasChildWithTagAndContent('a|b', 'two & 2'), true],
    [xml.ChildContentMatches('a|b', 'O*', false), true],
    [xml.GetChildBoolValue('a|c:d'), true],
    [xml.GetChildAttrValue('a', 'x'), '1'],
    [xml.FindNextRecord('a|b', 'o*').Tag, 'a'],
    [xml.TagContent('*:d'), '3'],
    [xml.AccumulateTagContent('*', ''), 'one two & 2 3'],
    [xml.AccumulateTagContent('b', 'a'), ''],
    [xml.GetChildTag(9), ''],
    [xml.GetAttributeValue(0), null],
    [xml.GetParent(), null],
  ]) {
    assert.equal(answer, expected);
  }
});

test('edits elements', () => {
  for (const [edit, expected] of [
    [(x) => x.NewChild2('b|p|first name', '<'), '<r><a n="1">1</a><b><p><first_name>&lt;</first_name></p></b></r>'],
    [(x) => x.NewChild2('a,n', ''), '<r><a n="1">1</a><n/><b/></r>'],
    [(x) => x.NewChildBefore(-3, 'n', ''), '<r><n/><a n="1">1</a><b/></r>'],
    [(x) => x.NewChildAfter(0, 'n', ''), '<r><a n="1">1</a><n/><b/></r>'],
    [(x) => x.UpdateAttrAt('b[7]', true, 'k', 'v'), '<r><a n="1">1</a><b/><b k="v"/></r>'],
    [(x) => x.UpdateAt('c', false, 'v'), '<r><a n="1">1</a><b/></r>'],
    [(x) => x.AddToChildContent('a', 4), '<r><a n="1">5</a><b/></r>'],
    [(x) => x.FirstChild().AddToAttribute('n', -3), '<r><a n="-2">1</a><b/></r>'],
    [(x) => x.LastChild().Copy(x.FirstChild()), '<r><a n="1">1</a><a n="1">1</a></r>'],
    [(x) => x.SwapNode(x.LastChild()), '<b><a n="1">1</a><r/></b>'],
    [(x) => x.InsertChildTreeBefore(0, x.LastChild()), '<r><b/><a n="1">1</a></r>'],
    [(x) => x.RemoveChildWithContent('1'), '<r><b/></r>'],
    [(x) => x.PruneAttribute('n'), '<r><a>1</a><b/></r>'],
    [(x) => x.ExtractChildByName('a', 'n', '*'), '<r><b/></r>'],
    [(x) => Object.assign(x, { TagNsPrefix: 'p"', TagUnprefixed: 'q><s' }), '<p:qs><a n="1">1</a><b/></p:qs>'],
    [(x) => x.UpdateAttribute('1 x="y', 'v'), '<r A1xy="v"><a n="1">1</a><b/></r>'],
  ]) {
    const xml = load('<r><a n="1">1</a><b/></r>');
    edit(xml);
    assert.equal(compact(xml), expected, `${edit}`);
  }

  const xml = load(`<r${' a="1"'.repeat(200)}/>`);
  xml.RemoveAttribute('a');
  assert.equal(xml.NumAttributes, 0);
});

test('a subtree lives on for whoever stands in it', () => {
  for (const remove of [
    (x) => x.RemoveChild('a'),
    (x) => x.RemoveChild('a[0]'),
    (x) => x.RemoveChildByIndex(0),
    (x) => x.RemoveAllChildren(),
    (x) => x.PruneTag('a'),
    (x) => x.ExtractChildByIndex(0),
    (x) => x.FirstChild().RemoveFromTree(),
  ]) {
    const xml = load('<r><a><b/></a></r>');
    const held = xml.FindChild('a|b');
    remove(xml);
    assert.equal(compact(xml), '<r/>');
    xml.Clear();
    assert.equal(compact(held.GetRoot()), '<a><b/></a>');
  }

  const alone = load('<r><a/><a/></r>');
  alone.FirstChild2();
  alone.RemoveChild('++|..|a');
  assert.equal(alone.GetParent(), null);
});

test('cursors follow their elements into other trees', () => {
  const left = load('<l><a><b/></a></l>');
  const right = load('<r/>');
  const b = left.FindChild('a|b');

  assert.ok(!b.AddChildTree(left) && !b.SwapTree(left) && !left.SwapTree(b) && !left.AddChildTree(left));
  assert.ok(left.SwapTree(right));
  assert.deepEqual([b.TreeId, compact(left)], [right.TreeId, '<r></r>']);

  assert.ok(left.AddChildTree(right));
  right.Clear();
  assert.equal(compact(b.GetRoot()), '<r><l><a><b/></a></l></r>');
});

test('indexed paths into a long list follow its changes', () => {
  const xml = load(`<r>${Array.from({ length: 100 }, (_, i) => `<x/><item>${i}</item>`).join('')}</r>`);
  const state = () => [xml.NumChildrenHavingTag('item'), xml.GetChildContent('item[99]')];

  assert.deepEqual(state(), [100, '99']);
  xml.NewChild2('item', 'new');
  assert.deepEqual(state(), [101, '99']);
  xml.FirstChild().Tag = 'item';
  assert.deepEqual(state(), [102, '98']);
  xml.RemoveChildByIndex(1);
  assert.deepEqual(state(), [101, '99']);
});

test('searches resume breadth-first, and traversal goes depth-first', () => {
  const random = generator(3);
  const preOrder = [];
  const element = (depth) => {
    const id = preOrder.push({ depth, id: preOrder.length }) - 1;
    const children = depth === 0 ? [1, 1, 1, 1].map(element) : random.some(6 - depth, () => element(depth + 1));
    return `<e id="${id}">${children.join('')}</e>`;
  };
  const xml = load(element(0));

  const found = [];
  for (let hit = null; (hit = xml.SearchForAttribute(hit, '*', 'id', '*')); ) found.push(hit.GetAttrValueInt('id'));
  assert.deepEqual(found, [...preOrder].sort((a, b) => a.depth - b.depth).map(({ id }) => id));
  assert.equal(xml.FirstChild().SearchForTag(xml.LastChild(), 'e'), null);

  const visited = [0];
  for (const state = new quorvan.StringBuilder(); xml.NextInTraversal2(state); ) visited.push(xml.GetAttrValueInt('id'));
  assert.deepEqual(visited, preOrder.map(({ id }) => id));
  assert.equal(xml.GetParent(), null);
});

test('sorts stably', () => {
  const text = `<r><b id="0" n="10">z<k v="2">2147483647</k></b><C id="1" n="9">y<k v="1">-5</k></C>
    <a id="2" n="100">y</a></r>`;
  for (const [sort, order] of [
    [(x) => x.SortByTag(true), '120'],
    [(x) => Object.assign(x, { SortCaseInsensitive: true }).SortByTag(true), '201'],
    [(x) => x.SortByContent(false), '012'],
    [(x) => x.SortByAttribute('n', true), '021'],
    [(x) => x.SortByAttributeInt('n', true), '102'],
    [(x) => x.SortRecordsByContent('k', true), '210'],
    [(x) => x.SortRecordsByContentInt('k', true), '120'],
    [(x) => x.SortRecordsByAttribute('k', 'v', true), '210'],
  ]) {
    const xml = load(text);
    sort(xml);
    let ids = '';
    for (let more = xml.FirstChild2(); more; more = xml.NextSibling2()) ids += xml.GetAttrValue('id');
    assert.equal(ids, order, `${sort}`);
  }
});

test('scrubs', () => {
  const xml = load('<R A=" x \t y\x01"><B> p\x01\n q </B></R>', false);
  xml.Scrub('ContentTrimEnds,RemoveCtrl');
  assert.equal(compact(xml), '<R A=" x &#x9; y\x01"><B>p\n q</B></R>');
  xml.Scrub('contenttriminside attrtrimends attrtriminside removectrl lowercasetags lowercaseattrs');
  assert.equal(compact(xml), '<r a="x y"><b>p q</b></r>');
});
