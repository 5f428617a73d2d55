// Searching, sorting and scrubbing the subtree of a ClsXml.

#include "docmodel/xml/tree_cleanup.h"
#include "docmodel/xml/tree_search.h"
#include "docmodel/xml/xml_frame.h"

namespace quorvan {

namespace {

using Source = SortKey::Source;

// An empty tag or "*" stands for any.
NodeTest attributeTest(std::string_view tag, std::string_view name, std::string_view valuePattern,
                       Case nameRule = Case::Sensitive) {
  // The tag is trimmed before the comparison, so " * " also stands for any tag. The name is
  // trimmed too, but the value pattern is passed on as given, because spaces may be part of what
  // it has to match.
  tag = trimmed(tag);
  const bool anyTag = tag.empty() || tag == "*";
  return hasAttributeLike(anyTag ? std::nullopt : std::optional{tag}, trimmed(name), valuePattern, nameRule);
}

}  // namespace

// A null `after` starts at the beginning of the subtree of this element; otherwise the search goes
// on from the element of `after`. It takes no lock and returns a raw pointer, so the calling
// methods guard the tree and wrap the result.
TreeNode* ClsXml::search(const ClsXml* after, const NodeTest& test) const {
  return searchTree(node(), test, after ? &after->node() : nullptr);
}

Ref<ClsXml> ClsXml::searchForTag(const ClsXml* after, Text tag) const {
  XmlTreeLock lock;
  return createFromTn(search(after, hasTag(trimmed(tag))));
}

// The caller chooses whether the case of the attribute name matters. SearchForAttribute leaves
// this to the default of attributeTest, which is case-sensitive.
Ref<ClsXml> ClsXml::searchForAttribute(const ClsXml* after, Text tag, Text name, Case nameRule,
                                       Text valuePattern) const {
  XmlTreeLock lock;
  return createFromTn(search(after, attributeTest(tag, name, valuePattern, nameRule)));
}

std::vector<Ref<ClsXml>> ClsXml::findSignatures(LogBase& log) const {
  XmlTreeLock lock;
  LogContextExitor context{log, "findSignatures"};

  std::vector<Ref<ClsXml>> signatures;
  // The namespace selects the free function, since the member of the same name hides it. The
  // objects are created while the lock is held, because the list holds raw pointers into the tree.
  for (TreeNode* signature : quorvan::findSignatures(node())) signatures.push_back(createFromTn(signature));
  log.logDataLong("numSignaturesFound", static_cast<int64_t>(signatures.size()));
  return signatures;
}

// To visit all matches, pass the last result as `after` and keep calling on the same object, whose
// subtree sets the bounds of the search.
Ref<ClsXml> ClsXml::SearchForTag(ClsXml* after, Text tag) {
  XmlFrame call{*this, "SearchForTag"};
  return createFromTn(search(after, hasTag(trimmed(tag))));
}

// After a match this object stands on the element found, so a further search covers the subtree of
// that element and no longer the one searched before. Use SearchForTag to go through several
// matches.
bool ClsXml::SearchForTag2(ClsXml* after, Text tag) {
  XmlFrame call{*this, "SearchForTag2"};
  return moveTo(search(after, hasTag(trimmed(tag))));
}

// The tag is trimmed and must match exactly, while the content is compared with a pattern that is
// used untrimmed.
Ref<ClsXml> ClsXml::SearchForContent(ClsXml* after, Text tag, Text pattern) {
  XmlFrame call{*this, "SearchForContent"};
  return createFromTn(search(after, hasExactTagAndContentLike(trimmed(tag), pattern)));
}

bool ClsXml::SearchForContent2(ClsXml* after, Text tag, Text pattern) {
  XmlFrame call{*this, "SearchForContent2"};
  return moveTo(search(after, hasExactTagAndContentLike(trimmed(tag), pattern)));
}

Ref<ClsXml> ClsXml::SearchAllForContent(ClsXml* after, Text pattern) {
  XmlFrame call{*this, "SearchAllForContent"};
  return createFromTn(search(after, hasContentLike(pattern)));
}

bool ClsXml::SearchAllForContent2(ClsXml* after, Text pattern) {
  XmlFrame call{*this, "SearchAllForContent2"};
  return moveTo(search(after, hasContentLike(pattern)));
}

Ref<ClsXml> ClsXml::SearchForAttribute(ClsXml* after, Text tag, Text name, Text valuePattern) {
  XmlFrame call{*this, "SearchForAttribute"};
  return createFromTn(search(after, attributeTest(tag, name, valuePattern)));
}

bool ClsXml::SearchForAttribute2(ClsXml* after, Text tag, Text name, Text valuePattern) {
  XmlFrame call{*this, "SearchForAttribute2"};
  return moveTo(search(after, attributeTest(tag, name, valuePattern)));
}

// The member stores the opposite of what caseRule expects, hence the negation. The rule affects
// text keys only; numeric keys are compared as integers.
void ClsXml::sortChildren(const SortKey& key, bool ascending) {
  XmlTreeLock lock;
  quorvan::sortChildren(node(), key, ascending, caseRule(!m_sortCaseInsensitive));
}

void ClsXml::SortByTag(bool ascending) {
  XmlFrame call{*this, "SortByTag"};
  sortChildren({.source = Source::Tag}, ascending);
}

void ClsXml::SortByContent(bool ascending) {
  XmlFrame call{*this, "SortByContent"};
  sortChildren({.source = Source::Content}, ascending);
}

void ClsXml::SortByAttribute(Text name, bool ascending) {
  XmlFrame call{*this, "SortByAttribute"};
  sortChildren({.source = Source::Attribute, .attributeName = name}, ascending);
}

// Compares the values as integers, so 9 comes before 10. SortByAttribute compares them as text and
// puts "10" before "9".
void ClsXml::SortByAttributeInt(Text name, bool ascending) {
  XmlFrame call{*this, "SortByAttributeInt"};
  sortChildren({.source = Source::Attribute, .attributeName = name, .numeric = true}, ascending);
}

// The children of this element are what gets reordered. The content compared is that of each one's
// first child with `recordTag`, and a child without it sorts as if it were empty.
void ClsXml::SortRecordsByContent(Text recordTag, bool ascending) {
  XmlFrame call{*this, "SortRecordsByContent"};
  sortChildren({.source = Source::Content, .recordTag = recordTag}, ascending);
}

void ClsXml::SortRecordsByContentInt(Text recordTag, bool ascending) {
  XmlFrame call{*this, "SortRecordsByContentInt"};
  sortChildren({.source = Source::Content, .recordTag = recordTag, .numeric = true}, ascending);
}

void ClsXml::SortRecordsByAttribute(Text recordTag, Text name, bool ascending) {
  XmlFrame call{*this, "SortRecordsByAttribute"};
  sortChildren({.source = Source::Attribute, .attributeName = name, .recordTag = recordTag}, ascending);
}

void ClsXml::Scrub(Text directives) {
  XmlFrame call{*this, "Scrub"};
  scrubTree(node(), directives);
}

}  // namespace quorvan
