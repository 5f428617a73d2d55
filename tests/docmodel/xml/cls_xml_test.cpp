// What the library uses of ClsXml and scripts cannot reach.

#include "docmodel/xml/cls_xml.h"

#include <thread>

#include "docmodel/xml/xml_parser.h"
#include "docmodel/xml/xml_writer.h"
#include "support/test_support.h"

namespace quorvan::test {

TEST(ClsXml, FindsCompleteSignaturesBreadthFirst) {
  ClsXml xml;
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
  EXPECT_EQ(xml.takeChildContent("secret"), "cw==");

  const DataBuffer external[] = {{'0'}, {'1'}};
  EXPECT_EQ(xml.accumulateBase64Content(external).text(), "abc1");

  const DataBuffer bytes = patternBytes(100);
  ASSERT_TRUE(xml.appendNewChildBase64("x|y", bytes));
  EXPECT_EQ(xml.getChildContentBase64("x|y"), bytes);
}

TEST(XmlParser, CanFoldAttributesAsHtmlDoes) {
  const auto root = parseXml("<p ID='1' class='c' id='2'/>",
                             {.replaceDuplicateAttributes = true, .lowercaseAttributeNames = true});
  EXPECT_EQ(createXml(*root, {.compact = true, .declaration = false}), R"(<p class="c" id="2"/>)");
}

TEST(ClsXml, LetsThreadsMoveAnElementBetweenTrees) {
  ClsXml first;
  ClsXml second;
  const auto shared = first.NewChild("shared", "0");
  const auto work = [&](ClsXml& home) {
    for (int i = 0; i < 500; ++i) {
      const auto cursor = shared->GetSelf();
      home.AddChildTree(*cursor);
      cursor->AddToContent(1);
      home.RemoveAllChildren();
    }
  };

  std::thread other{work, std::ref(second)};
  work(first);
  other.join();
  EXPECT_EQ(shared->get_ContentInt(), 1000);
}

}  // namespace quorvan::test
