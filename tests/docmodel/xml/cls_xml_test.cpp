// What the library uses of ClsXml and scripts cannot reach.

#include "docmodel/xml/cls_xml.h"

#include <thread>

#include "docmodel/xml/xml_parser.h"
#include "docmodel/xml/xml_writer.h"
#include "support/test_support.h"

namespace quorvan::test {

TEST(ClsXml, FindsCompleteSignaturesBreadthFirst) {
  ClsXml xml;
  // `outer` is complete although only one of its children has the prefix `ds`, which is also its
  // own. `unsigned` lacks a SignatureValue. `prefixed` has both children, but with a prefix that
  // its own tag doesn't have, and isn't found.
  xml.loadXml(R"(<r>
      <ds:Signature id="outer"><ds:SignedInfo/><SignatureValue/>
        <Signature id="inner"><SignedInfo/><SignatureValue/></Signature>
      </ds:Signature>
      <Signature id="unsigned"><SignedInfo/></Signature>
      <Signature id="prefixed"><ds:SignedInfo/><ds:SignatureValue/></Signature></r>)");

  TestLog log;
  const auto signatures = xml.findSignatures(log);
  ASSERT_EQ(signatures.size(), 2U);
  EXPECT_EQ(signatures[0]->getAttrValue("id"), "outer");
  EXPECT_EQ(signatures[1]->getAttrValue("id"), "inner");
}

TEST(ClsXml, CarriesBytesAndSecrets) {
  ClsXml xml;
  xml.loadXml("<r><a>YWJj</a><b src='ext'>1</b><secret>cw==</secret></r>");
  // `cw==` decodes to `s`. Were the content still in the tree, the joined bytes below would
  // contain that letter.
  EXPECT_EQ(xml.takeChildContent("secret"), "cw==");

  // `YWJj` decodes to `abc`. The child with `src` adds the second of these buffers.
  const DataBuffer external[] = {{'0'}, {'1'}};
  EXPECT_EQ(xml.accumulateBase64Content(external).text(), "abc1");

  const DataBuffer bytes = patternBytes(100);
  ASSERT_TRUE(xml.appendNewChildBase64("x|y", bytes));
  EXPECT_EQ(xml.getChildContentBase64("x|y"), bytes);
}

TEST(XmlParser, CanFoldAttributesAsHtmlDoes) {
  // In lower case `ID` and `id` are duplicates. The later value wins and stands in the later
  // place, after `class`.
  const auto root = parseXml("<p ID='1' class='c' id='2'/>",
                             {.replaceDuplicateAttributes = true, .lowercaseAttributeNames = true});
  EXPECT_EQ(createXml(*root, {.compact = true, .declaration = false}), R"(<p class="c" id="2"/>)");
}

// Parsed elements live in the memory of their parse, which must last as long as any of them.
TEST(XmlParser, KeepsElementsThatOutliveTheirDocument) {
  const auto compact = [](const TreeNode& node) {
    return createXml(node, {.compact = true, .declaration = false});
  };
  // Held in optionals so that each tree can be let go at a chosen moment.
  std::optional<TreeNodeRef> first =
      parseXml("<r><a k='1'>one<x/></a><a>two</a><long-tag-of-many-bytes/></r>");
  std::optional<TreeNodeRef> second = parseXml("<s><b>three</b><c>four</c></s>");

  // From here each tree holds an element parsed for the other: `b` is in the first, and `a` with
  // its child `x` in the second. The next line swaps `c` and the long tag in the same way.
  ASSERT_TRUE((*first)->getChild(0)->swapTree(*(*second)->getChild(0)));
  (*second)->getChild(1)->swapNode(*(*first)->getChild(2));
  (*first)->getChild(1)->setTag("renamed");
  (*first)->getChild(1)->editStoredContent().append("!");
  const TreeNodeRef kept = (*second)->getChild(0)->removeFromTree();
  // With `a` removed, child 0 is the long tag that came from the first tree.
  const TreeNodeRef swapped{*(*second)->getChild(0)};
  // `c` in the first tree still uses memory from this parse, and `swapped` must still reach its
  // root `s`.
  second.reset();

  EXPECT_EQ(compact(**first), "<r><b>three</b><renamed>two!</renamed><c>four</c></r>");
  first.reset();
  EXPECT_EQ(compact(*kept), compact(*parseXml("<a k='1'>one<x/></a>")));
  EXPECT_EQ(compact(swapped->getRoot()), "<s><long-tag-of-many-bytes/></s>");
}

TEST(ClsXml, LetsThreadsMoveAnElementBetweenTrees) {
  ClsXml first;
  ClsXml second;
  // Both threads work on this one element, each with its own home tree.
  const auto shared = first.NewChild("shared", "0");
  const auto work = [&](ClsXml& home) {
    for (int i = 0; i < 500; ++i) {
      const auto cursor = shared->GetSelf();
      // This may pull the element out of the other thread's tree, so that thread can find its home
      // already empty when it removes the children.
      home.AddChildTree(*cursor);
      cursor->AddToContent(1);
      home.RemoveAllChildren();
    }
  };

  std::thread other{work, std::ref(second)};
  work(first);
  other.join();
  // Two threads add 1 five hundred times each, so a lower number would mean that an update was
  // lost. The join has to come first.
  EXPECT_EQ(shared->get_ContentInt(), 1000);
}

}  // namespace quorvan::test
