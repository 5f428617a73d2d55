/*
 * Loads document type declarations, then asks for attribute defaults, attribute types and expanded
 * entities. `loadDtd` comes first and returns the text after the declaration; later calls on the
 * same object use what it stored. Two tests take their expected output from `xmllint`, in
 * canonical form. The last one checks that expansion stops at cycles, deep nesting and too much
 * output.
 */
#include "docmodel/xml/xml_dtd.h"

#include "support/test_support.h"

namespace quorvan::test {

namespace {

using Context = _qvXmlDtd::Context;

// Gives no value when the expansion is refused, and drops whatever had been written by then.
std::optional<std::string> expand(_qvXmlDtd& dtd, std::string_view reference, Context context, LogBase& log) {
  std::string out;
  if (!dtd.emitEntityRef(reference, context, out, log)) return std::nullopt;
  return out;
}

}  // namespace

TEST(XmlDtd, FindsTheEndOfTheDeclaration) {
  // A `]>` inside a quoted value or a comment doesn't end the declaration, and text before
  // `<!DOCTYPE` is skipped.
  for (const char* text : {"<!DOCTYPE a><a/>", "x<!DOCTYPE a [<!ENTITY b 'c]>'>]><a/>",
                           "<!DOCTYPE a[<!-- ]> --><!ELEMENT a ANY>] ><a/>"}) {
    TestLog log;
    EXPECT_EQ(_qvXmlDtd{}.loadDtd(text, log), "<a/>") << text;
  }

  // A SYSTEM or PUBLIC identifier is refused, even with an internal subset beside it. The messages
  // are fragments, each enough to tell one refusal from another.
  const std::pair<const char*, const char*> broken[] = {{"<a/>", "Did not find <!DOCTYPE"},
                                                        {"<!DOCTYPE a", "Unclosed DOCTYPE"},
                                                        {"<!DOCTYPE a SYSTEM 'b>c'><a/>", "outside it"},
                                                        {"<!DOCTYPE a PUBLIC 'p' 'b' [ ]><a/>", "outside it"},
                                                        {"<!DOCTYPE a [ <!ENTITY b 'c", "not well-formed"},
                                                        {"<!DOCTYPE a [ <!-- ]>", "Unterminated comment"}};
  for (const auto& [text, message] : broken) {
    TestLog log;
    EXPECT_FALSE(_qvXmlDtd{}.loadDtd(text, log));
    EXPECT_TRUE(log.says(message));
  }
}

TEST(XmlDtd, KeepsTheFirstDefaultOfEachAttribute) {
  TestLog log;
  _qvXmlDtd dtd;
  // The first declaration of an attribute counts even when it sets no default: `id` is #IMPLIED at
  // first, so the later default is not taken up.
  ASSERT_TRUE(dtd.loadDtd(R"(<!DOCTYPE a [
      <!ATTLIST a id ID #IMPLIED given CDATA "0" choice (x|y) 'x' fixed NOTATION (n) #FIXED "n">
      <!ATTLIST a choice CDATA "later" id CDATA "later">]>)",
                          log));

  // `given` is already present, so its default of 0 must not be added or replace the 1.
  std::vector<StringPair> attributes{{"given", "1"}};
  ASSERT_TRUE(dtd.getDefaultAttrs("a", attributes, log));
  std::string listed;
  for (const auto& [name, value] : attributes) listed += name + '=' + value + ' ';

  EXPECT_EQ(listed, "given=1 choice=x fixed=n ");
  EXPECT_EQ(dtd.getAttrType("a", "id"), "ID");
  // A CDATA attribute has no type to report, though it is declared.
  EXPECT_FALSE(dtd.getAttrType("a", "given"));
}

TEST(XmlDtd, ExpandsEntitiesAsXmllintDoes) {
  // The value of `in` holds both `>` and `"`, which canonical form escapes in different places:
  // `>` in text, `"` in attributes. `out` brings in a nested entity as well.
  const std::string doctype =
      R"(<!DOCTYPE a [<!ENTITY in 'x>"y'><!ENTITY in "later"><!ENTITY out "[&in;&amp;]">]>)";
  TestLog log;
  _qvXmlDtd dtd;
  ASSERT_TRUE(dtd.loadDtd(doctype, log));

  const TempFolder folder;
  // `&#9;` shows why the context matters: it is written as `&#x9;` in an attribute and as a plain
  // tab in text.
  for (const std::string reference :
       {"&out;", "&#9;", "&#xD;", "&#60;", "&#233;", "&gt;", "&quot;", "&apos;"}) {
    const std::string path =
        folder.write("a.xml", doctype + "<a b='" + reference + "'>" + reference + "</a>");
    EXPECT_EQ("<a b=\"" + expand(dtd, reference, Context::Attribute, log).value() + "\">" +
                  expand(dtd, reference, Context::Text, log).value() + "</a>",
              runPeer("xmllint --c14n " + path));
  }
}

TEST(XmlDtd, NormalisesAttributeValuesAsXmllintDoes) {
  const std::string doctype = "<!DOCTYPE a [<!ENTITY sp ' x\t'><!ATTLIST a t NMTOKENS #IMPLIED>]>\n";
  // Mixes literal white space, which becomes spaces, with `&#9;` and `&#10;`, which must survive
  // as characters. `&sp;` brings in a literal tab, and `\r\n` counts as one line break.
  const std::string raw = "  x&#9;&sp; \r\n\ty&#10;\r ";
  TestLog log;
  _qvXmlDtd dtd;
  ASSERT_TRUE(dtd.loadDtd(doctype, log));
  std::string tokens;
  std::string text;
  // `t` is declared NMTOKENS, so its spaces are also trimmed and collapsed. `c` isn't declared and
  // is treated as CDATA, which keeps them.
  ASSERT_TRUE(dtd.appendAttrValue("a", "t", raw, tokens, log));
  ASSERT_TRUE(dtd.appendAttrValue("a", "c", raw, text, log));

  const TempFolder folder;
  const std::string path = folder.write("a.xml", doctype + "<a t='" + raw + "' c='" + raw + "'/>");
  // Canonical form sorts attributes by name, so `c` comes before `t` although it was written after
  // it.
  EXPECT_EQ("<a c=\"" + text + "\" t=\"" + tokens + "\"></a>", runPeer("xmllint --c14n " + path));
}

TEST(XmlDtd, RefusesWhatIsUnknownExternalOrExplosive) {
  std::string doctype = R"(<!DOCTYPE a [<!ENTITY self "&self;"><!ENTITY one "1"><!ENTITY twice "&one;&one;">
                           <!ENTITY file SYSTEM "/etc/passwd"><!ENTITY big ")" +
                        std::string(1 << 20, 'x') + "\">";
  // Each entity refers to the next, and the last to `e100`, which isn't defined. The depth limit
  // must stop the chain before that, or the message would be about a missing definition.
  for (int i = 0; i < 100; ++i)
    doctype += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i + 1) + ";'>";
  LogNull quiet;
  _qvXmlDtd dtd;
  ASSERT_TRUE(dtd.loadDtd(doctype + "]>", quiet));

  // `&twice;` contains no cycle, but using one entity twice within an expansion is refused with
  // the same message. An external entity is reported as not defined, and its file is not read.
  const std::pair<const char*, const char*> cases[] = {{"&self;", "Recursive entity reference."},
                                                       {"&twice;", "Recursive entity reference."},
                                                       {"&file;", "No entity definition found"},
                                                       {"&one", "Non-terminated entity."},
                                                       {"&e0;", "nested too deeply"}};
  for (const auto& [reference, message] : cases) {
    TestLog log;
    EXPECT_FALSE(expand(dtd, reference, Context::Text, log));
    EXPECT_TRUE(log.says(message));
  }

  // Each use adds 2^20 bytes to a fresh string, so the running total has to be kept across calls.
  // 63 uses pass, 66,060,288 bytes in all, and the 64th is refused.
  int uses = 0;
  while (uses < 100 && expand(dtd, "&big;", Context::Text, quiet)) ++uses;
  EXPECT_EQ(uses, 63);
}

}  // namespace quorvan::test
